#pragma once
// Pictures that tests paint, probe and write for a person to look at: a 32-bit DIB with a DC, a
// control painted into one, the screen's pixels, and PNG files in the test's working folder
// (build/tests/).
#include "Platform.Config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TControl;
class TWinControl;

// A top-down 32-bit DIB section selected into a memory DC of its own.
class TTestDib {
public:
  TTestDib(int width, int height);
  ~TTestDib();
  TTestDib(const TTestDib&) = delete;
  TTestDib& operator=(const TTestDib&) = delete;

  HDC DC() const noexcept { return FDC; }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  // The pixel as 0xRRGGBB (GDI leaves the fourth byte 0, so it is dropped).
  uint32_t Pixel(int x, int y) const;

private:
  int FWidth;
  int FHeight;
  HDC FDC;
  HBITMAP FBitmap;
  HGDIOBJ FOldBitmap;
  uint32_t* FBits = nullptr;
};

// 0xRRGGBB of a colour value as a DIB holds it (a TColor is 0x00BBGGRR).
constexpr uint32_t DibColor(int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The control painted into a new DIB of its size through WM_ERASEBKGND and WM_PAINT with the
// DIB's DC (TWinControl::PaintTo), its windowed children included.
std::unique_ptr<TTestDib> PaintControl(TWinControl* control);
// A windowless control painted through WM_PAINT into a new DIB of its size that was filled with
// Background (a COLORREF) first.
std::unique_ptr<TTestDib> PaintWindowless(TControl* control, uint32_t background);
// The screen's pixels inside Rect.
std::unique_ptr<TTestDib> CaptureScreen(const RECT& rect);

// A PNG of Width x Height pixels given top-down as 0xAARRGGBB.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels);
// Writes the DIB, opaque, as a PNG named FileName beside the test executable (SamplePicturePath).
void WriteSamplePicture(const TTestDib& dib, const wchar_t* fileName);
