#pragma once
// Test textures whose frames are flat colours of their own, so a drawn frame is told by one pixel.
#include "Kelp.Graphics.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Graphics.Bitmap.h"

#include <functional>

// A 32-bit picture whose pixel (X, Y) is Colour (X, Y), opaque.
inline TOwned<TBitmap> Picture(int width, int height, const std::function<TColor(int x, int y)>& colour) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      dib->Pixels()[y * width + x] = TKelpPixel32::Create(colour(x, y), 255);
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  dib->AssignTo(bitmap.get());
  return bitmap;
}

// Frame I of a test texture is one flat colour of its own.
inline TColor FrameColour(int frame) { return RGB(20 + 12 * frame, 230 - 12 * frame, 90); }

// FrameCount frames of Frame's size side by side, one colour each, at 96 DPI.
inline void LoadFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount) {
  TOwned<TBitmap> bitmap =
      Picture(frame.cx * frameCount, frame.cy, [frame](int x, int) { return FrameColour(x / frame.cx); });
  texture->LoadFromBitmap(bitmap.get(), 96);
  texture->Image()->SetFrameCount(frameCount);
}

inline TColor PixelAt(TKelpDib* dib, int x, int y) {
  const TKelpPixel32& pixel = dib->Pixels()[y * dib->Width() + x];
  return RGB(pixel.R, pixel.G, pixel.B);
}
