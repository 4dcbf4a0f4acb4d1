#pragma once
// Textures of flat test pictures, whose pixels a test can predict.
#include "Kelp.Graphics.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Graphics.Bitmap.h"

#include <functional>

// A 32-bit picture whose pixel (X, Y) is Colour (X, Y), opaque.
inline TOwned<TBitmap> OpaquePicture(int width, int height, const std::function<TColor(int x, int y)>& colour) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      dib->Pixels()[y * width + x] = TKelpPixel32::Create(colour(x, y), 255);
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  dib->AssignTo(bitmap.get());
  return bitmap;
}

// Texture's own picture at 96 DPI: FrameCount frames of Frame's size side by side (with Stacked,
// one above the other), frame I in the one colour FrameColour (I).
inline void LoadFlatFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount,
                           const std::function<TColor(int frame)>& frameColour, bool stacked = false) {
  TOwned<TBitmap> bitmap =
      stacked ? OpaquePicture(frame.cx, frame.cy * frameCount, [&](int, int y) { return frameColour(y / frame.cy); })
              : OpaquePicture(frame.cx * frameCount, frame.cy, [&](int x, int) { return frameColour(x / frame.cx); });
  texture->LoadFromBitmap(bitmap.get(), 96);
  if (stacked)
    texture->Image()->SetLayout(TKelpSkinImage::kLayoutVertical);
  texture->Image()->SetFrameCount(frameCount);
}

// The colour of the pixel at (X, Y), without its alpha.
inline TColor PixelAt(TKelpDib* dib, int x, int y) {
  const TKelpPixel32& pixel = dib->Pixels()[y * dib->Width() + x];
  return RGB(pixel.R, pixel.G, pixel.B);
}
