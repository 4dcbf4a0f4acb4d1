#pragma once
// The platform bitmap: a DIB section of 1, 4, 8, 16, 24 or 32 bits per pixel, or a device-
// dependent bitmap (pfDevice, and any DDB handle it is given), with a canvas on a memory DC
// made on first use, alpha formats, transparency and the BMP file format.
//
// A bitmap in a DC cannot be read or written with GetDIBits and SetDIBits: Handle frees the
// canvas's DC first, so code that takes the handle for them always finds the bitmap free. The
// next use of the canvas makes a new DC. Main thread only.
#include "Platform.Graphics.h"

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };
// How a 32-bit bitmap's fourth byte is drawn: not at all, as straight alpha, or premultiplied.
enum TAlphaFormat : uint8_t { afIgnored, afDefined, afPremultiplied };
// tmAuto takes the bottom-left pixel as the transparent colour; tmFixed the colour set.
enum TTransparentMode : uint8_t { tmAuto, tmFixed };

class TBitmap : public TGraphic {
  PLATFORM_CLASS(TBitmap, TGraphic)
public:
  TBitmap();
  ~TBitmap() override;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return !FHandle.Valid(); }
  // A new size (a side of 0 or less empties the bitmap) in the same pixel format; what fits of
  // the old picture is kept, top left. EOutOfResources when GDI cannot make the bitmap (the old
  // one stays).
  void SetSize(int width, int height);
  void SetWidth(int value) { SetSize(value, FHeight); }
  void SetHeight(int value) { SetSize(FWidth, value); }

  TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
  // Converts the picture to Value (a DIB section, or a DDB for pfDevice); EOutOfResources as
  // for SetSize.
  void SetPixelFormat(TPixelFormat value);
  TAlphaFormat AlphaFormat() const noexcept { return FAlphaFormat; }
  // On a 32-bit bitmap afDefined to afPremultiplied premultiplies the pixels and the reverse
  // unpremultiplies them; every other change only sets the format.
  void SetAlphaFormat(TAlphaFormat value);
  bool SupportsPartialTransparency() const override { return FPixelFormat == pf32bit && FAlphaFormat != afIgnored; }

  // tmAuto: the bottom-left pixel's colour (the colour set when empty); tmFixed: the colour set.
  TColor TransparentColor();
  // Sets the colour and tmFixed.
  void SetTransparentColor(TColor value);
  TTransparentMode TransparentMode() const noexcept { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode value);

  // The bitmap, in no DC (the canvas's DC is freed first); null when empty.
  HBITMAP Handle();
  // Takes ownership of Bitmap (null empties) and reads its size and format from it: a DIB
  // section keeps its format, any other bitmap becomes pfDevice. EInvalidGraphic "Bitmap image
  // is not valid" when it is no bitmap; the caller keeps it then.
  void SetHandle(HBITMAP bitmap);
  // Hands the bitmap to the caller and leaves this one empty.
  [[nodiscard]] HBITMAP ReleaseHandle();
  // The DIB header the bitmap was made or loaded with (biSize 0 for a DDB or an empty bitmap).
  const BITMAPINFOHEADER& InfoHeader() const noexcept { return FInfoHeader; }

  // A canvas on a memory DC with the bitmap selected, made on first use.
  TCanvas* Canvas();
  // Deletes the canvas's DC (the canvas stays and makes a new one when next used).
  void FreeContext();

  // Alpha formats blend with GdiAlphaBlend (afDefined through a premultiplied copy), a
  // transparent bitmap leaves its transparent colour out (GdiTransparentBlt), anything else is
  // copied (StretchBlt).
  void Draw(TCanvas* canvas, const RECT& rect) override;

  // A BMP file at the stream's position: info headers of 12, 40, 108 and 124 bytes, BI_RGB at
  // 1, 4, 8, 16, 24 and 32 bits, BI_BITFIELDS at 16 and 32, bottom-up or top-down; the info
  // header is kept. Every field is checked against what the stream holds before anything is
  // allocated: a damaged file raises EInvalidGraphic "Bitmap image is not valid" and leaves the
  // bitmap as it was. No bytes at all give an empty bitmap. The stream ends up after the bits.
  void LoadFromStream(TStream* stream) override;
  // A BMP file: 32 bits per pixel for pf32bit, else 24, BI_RGB, bottom-up; nothing for an empty
  // bitmap. EWriteError when the stream takes less.
  void SaveToStream(TStream* stream) override;

protected:
  BITMAPINFOHEADER& MutableInfoHeader() noexcept { return FInfoHeader; }

private:
  friend class TBitmapCanvas;

  TGdiObject<HBITMAP> FHandle;
  BITMAPINFOHEADER FInfoHeader{};
  void* FBits = nullptr;  // the DIB section's pixels; null for a DDB
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  TAlphaFormat FAlphaFormat = afIgnored;
  TTransparentMode FTransparentMode = tmAuto;
  TColor FTransparentColor = clDefault;
  TOwned<TCanvas> FCanvas;

  void Recreate(int width, int height, TPixelFormat format);
  void TakeImage(TGdiObject<HBITMAP> handle, void* bits, const BITMAPINFOHEADER& header, TPixelFormat format);
  void DrawPremultipliedCopy(HDC dest, const RECT& rect);
};
