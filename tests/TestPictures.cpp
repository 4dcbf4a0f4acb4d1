/*
 * Paints controls into memory bitmaps, reads their pixels back and writes them as PNG files
 * assembled by hand around zlib's compression. PaintControl, PaintWindowless and CaptureScreen
 * each hand back a new TTestDib, which a test probes through Pixel. WriteSamplePicture reads the
 * whole bitmap through that same call, passes the pixels to EncodePng and stores the bytes at
 * SamplePicturePath.
 */
#include "TestPictures.h"

#include "Platform.Controls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

namespace {

void PutBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the four type letters as well. So the
// empty IEND chunk has length 0 but still a CRC, taken over its four letters.
void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

TTestDib::TTestDib(int width, int height) : FWidth(width), FHeight(height), FDC(CreateCompatibleDC(nullptr)) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down: row 0 comes first in memory, which Pixel relies on
  // when it indexes y * FWidth + x.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  FBitmap = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  FBits = static_cast<uint32_t*>(bits);
  FOldBitmap = SelectObject(FDC, FBitmap);
}

TTestDib::~TTestDib() {
  // A bitmap cannot be deleted while it is selected into a DC, so the DC's first bitmap goes back
  // before the deletions.
  SelectObject(FDC, FOldBitmap);
  DeleteObject(FBitmap);
  DeleteDC(FDC);
}

uint32_t TTestDib::Pixel(int x, int y) const {
  // GDI may batch drawing calls, so they are flushed before the memory is read directly.
  GdiFlush();
  return FBits[static_cast<size_t>(y) * FWidth + x] & 0xFFFFFF;
}

std::unique_ptr<TTestDib> PaintControl(TWinControl* control) {
  auto dib = std::make_unique<TTestDib>(control->Width(), control->Height());
  control->PaintTo(dib->DC(), 0, 0);
  return dib;
}

std::unique_ptr<TTestDib> PaintWindowless(TControl* control, uint32_t background) {
  auto dib = std::make_unique<TTestDib>(control->Width(), control->Height());
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, control->Width(), control->Height()};
  FillRect(dib->DC(), &all, brush);
  DeleteObject(brush);
  control->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dib->DC()), 0);
  GdiFlush();
  return dib;
}

std::unique_ptr<TTestDib> CaptureScreen(const RECT& rect) {
  auto dib = std::make_unique<TTestDib>(rect.right - rect.left, rect.bottom - rect.top);
  HDC screen = GetDC(nullptr);
  BitBlt(dib->DC(), 0, 0, dib->Width(), dib->Height(), screen, rect.left, rect.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return dib;
}

std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels) {
  std::string rows;
  // Each row is a filter byte and four bytes a pixel: a picture 2 wide and 3 high takes 3 * (1 +
  // 8) = 27 bytes.
  rows.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    rows += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
      // PNG wants red, green, blue, alpha: 0x80112233 goes out as 11 22 33 80.
      rows += static_cast<char>((pixel >> 16) & 0xFF);
      rows += static_cast<char>((pixel >> 8) & 0xFF);
      rows += static_cast<char>(pixel & 0xFF);
      rows += static_cast<char>(pixel >> 24);
    }
  }
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  // The buffer had zlib's worst-case size; compress has set packedSize to the bytes it used.
  packed.resize(packedSize);
  std::string header;
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1A\n";
  PngChunk(png, "IHDR", header);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", "");
  return png;
}

void WriteSamplePicture(const TTestDib& dib, const wchar_t* fileName) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(dib.Width()) * dib.Height());
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0; x < dib.Width(); ++x)
      pixels.push_back(0xFF000000u | dib.Pixel(x, y));
  const std::string png = EncodePng(dib.Width(), dib.Height(), pixels);
  FILE* file = _wfopen(SamplePicturePath(fileName).c_str(), L"wb");
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(png.size(), std::fwrite(png.data(), 1, png.size(), file));
  std::fclose(file);
}
