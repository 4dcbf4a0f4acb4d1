#pragma once
// Textures made in a test: pictures of flat-coloured frames, and pixel probes of what was drawn.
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
inline TColor FrameColour(int frame) { return RGB(20 + 20 * frame, 230 - 20 * frame, 90); }

// FrameCount frames of Frame's size at 96 DPI, side by side or, with Stacked, one above the other.
inline void LoadFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount, bool stacked = false) {
  TOwned<TBitmap> bitmap =
      stacked ? Picture(frame.cx, frame.cy * frameCount, [frame](int, int y) { return FrameColour(y / frame.cy); })
              : Picture(frame.cx * frameCount, frame.cy, [frame](int x, int) { return FrameColour(x / frame.cx); });
  texture->LoadFromBitmap(bitmap.get(), 96);
  if (stacked)
    texture->Image()->SetLayout(TKelpSkinImage::kLayoutVertical);
  texture->Image()->SetFrameCount(frameCount);
}

inline TColor PixelAt(TKelpDib* dib, int x, int y) {
  const TKelpPixel32& pixel = dib->Pixels()[y * dib->Width() + x];
  return RGB(pixel.R, pixel.G, pixel.B);
}
