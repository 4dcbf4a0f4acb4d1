/*
 * Builds BMP files in memory, loads them into TBitmap and compares the pixels that GDI reports
 * with the ones put in. BuildBmp turns a TBmpLayout into file bytes, Load reads them, and PixelsOf
 * and ExpectColors check the result, independently of the class's own pixel access. The later
 * tests start from BitmapOf, which writes pixels straight into a sized bitmap, and cover alpha
 * formats, resizing, handle ownership and drawing.
 */
#include "Platform.Graphics.Bitmap.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// ---- Helpers ------------------------------------------------------------------------------

// What a test BMP file holds. Colours are 0xAARRGGBB; a paletted file stores indices into
// Palette, the others their colours in the file's own pixel layout.
struct TBmpLayout {
  // 12 selects the short core header. Above 40, the masks are written inside the header instead of
  // after it.
  uint32_t HeaderSize = 40;
  int32_t Width = 5;
  int32_t Height = 3;  // negative: top-down
  uint16_t BitCount = 24;
  uint32_t Compression = BI_RGB;
  // 0 stands for the full table that BitCount allows, such as 256 colours at 8 bits.
  uint32_t ClrUsed = 0;
  std::vector<uint32_t> Palette;
  std::vector<uint32_t> Masks;  // BI_BITFIELDS: red, green, blue
  // Pixel values, top row first: palette indices, or the raw 16, 24 or 32-bit values.
  std::vector<uint32_t> Pixels;
};

// Packs one row as the file stores it. Pixels under 8 bits fill each byte from its high end: the
// 1-bit row 1,0,1,0,1 becomes 10101000, or 0xA8, followed by three zero bytes of padding.
std::string PackRow(const TBmpLayout& layout, int y) {
  std::string row;
  uint32_t accumulator = 0;
  int bitsHeld = 0;
  for (int x = 0; x < layout.Width; ++x) {
    const uint32_t value = layout.Pixels[size_t(y) * layout.Width + x];
    if (layout.BitCount < 8) {
      accumulator = (accumulator << layout.BitCount) | value;
      bitsHeld += layout.BitCount;
      // Works because 1, 2 and 4 bits divide 8 evenly, so no pixel straddles two bytes.
      if (bitsHeld == 8) {
        row += char(accumulator);
        accumulator = 0;
        bitsHeld = 0;
      }
    } else {
      // Low byte first: a 24-bit 0xRRGGBB value is written as blue, green, red.
      for (int b = 0; b < layout.BitCount / 8; ++b)
        row += char((value >> (8 * b)) & 0xFF);
    }
  }
  if (bitsHeld > 0)
    row += char(accumulator << (8 - bitsHeld));
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and are stored as
  // 16.
  while (row.size() % 4 != 0)
    row += '\0';
  return row;
}

// Joins file header, info header, masks, palette and bits in that order. It checks nothing, so a
// test can describe an invalid picture and still get a file whose offsets and sizes agree with
// each other.
std::string BuildBmp(const TBmpLayout& layout) {
  const bool core = layout.HeaderSize == 12;
  std::string header;
  // The core header has 16-bit sizes and no fields for compression or colours used, so those
  // layout values are not written.
  if (core) {
    AppendLE16(header, layout.Width);
    AppendLE16(header, layout.Height);
    AppendLE16(header, 1);
    AppendLE16(header, layout.BitCount);
  } else {
    AppendLE32(header, layout.Width);
    AppendLE32(header, uint32_t(layout.Height));
    AppendLE16(header, 1);
    AppendLE16(header, layout.BitCount);
    AppendLE32(header, layout.Compression);
    AppendLE32(header, 0);
    AppendLE32(header, 0);
    AppendLE32(header, 0);
    AppendLE32(header, layout.ClrUsed);
    AppendLE32(header, 0);
  }
  std::string masks;
  for (uint32_t mask : layout.Masks)
    AppendLE32(masks, mask);
  // The header string holds 36 bytes here. With the size field put in front of it later, the masks
  // land at offset 40 of the header, where V4 and V5 expect them.
  if (layout.HeaderSize > 40) {
    header += masks;  // V4 and V5 headers carry their masks
    masks.clear();
  }
  // The size field is appended separately below, hence the 4 bytes less. Longer headers get zeros
  // for the fields not set here.
  header.resize(layout.HeaderSize - 4, '\0');
  std::string palette;
  for (uint32_t color : layout.Palette) {
    // Palette entries are blue, green, red, with a fourth zero byte except after a core header.
    palette += char(color & 0xFF);
    palette += char((color >> 8) & 0xFF);
    palette += char((color >> 16) & 0xFF);
    if (!core)
      palette += '\0';
  }
  std::string bits;
  const int rows = std::abs(layout.Height);
  for (int i = 0; i < rows; ++i)
    bits += PackRow(layout, layout.Height > 0 ? rows - 1 - i : i);  // bottom-up files start at the bottom
  // 14 is the size of the file header. With 256 colours and a 40-byte header the bits start at 14
  // + 40 + 1024 = 1078; with a core header at 14 + 12 + 768 = 794.
  const uint32_t offset = 14 + layout.HeaderSize + uint32_t(masks.size() + palette.size());
  std::string file = "BM";
  AppendLE32(file, offset + uint32_t(bits.size()));
  AppendLE32(file, 0);
  AppendLE32(file, offset);
  AppendLE32(file, layout.HeaderSize);
  return file + header + masks + palette + bits;
}

BITMAPINFOHEADER InfoHeader(int width, int height, int bits) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = WORD(bits);
  header.biCompression = BI_RGB;
  return header;
}

// The bitmap's pixels as 0xAARRGGBB, top row first, read with GetDIBits at 32 bits.
std::vector<uint32_t> PixelsOf(TBitmap& bitmap) {
  std::vector<uint32_t> pixels(size_t(bitmap.Width()) * bitmap.Height());
  BITMAPINFO info{};
  // The negative height asks for top-down rows, which matches the order of the vector.
  info.bmiHeader = InfoHeader(bitmap.Width(), -bitmap.Height(), 32);
  TWindowDC screen;
  // GetDIBits returns the number of rows copied. The bitmap must not be selected into a DC
  // meanwhile, which Handle() sees to. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  EXPECT_EQ(bitmap.Height(),
            GetDIBits(screen.Get(), bitmap.Handle(), 0, bitmap.Height(), pixels.data(), &info, DIB_RGB_COLORS));
  return pixels;
}

void SetPixelsOf(TBitmap& bitmap, const std::vector<uint32_t>& pixels) {
  BITMAPINFO info{};
  info.bmiHeader = InfoHeader(bitmap.Width(), -bitmap.Height(), 32);
  TWindowDC screen;
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the pixels
  // unset.
  ASSERT_EQ(bitmap.Height(),
            SetDIBits(screen.Get(), bitmap.Handle(), 0, bitmap.Height(), pixels.data(), &info, DIB_RGB_COLORS));
}

TOwned<TBitmap> BitmapOf(TPixelFormat format, int width, int height, const std::vector<uint32_t>& pixels) {
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->SetPixelFormat(format);
  // The size must be set before the pixels: SetPixelsOf takes its row count and width from the
  // bitmap.
  bitmap->SetSize(width, height);
  SetPixelsOf(*bitmap, pixels);
  return bitmap;
}

TOwned<TBitmap> Load(const std::string& bytes) {
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  // The stream is gone after this statement, so the bitmap must have read what it needs by then.
  bitmap->LoadFromStream(StreamOf(bytes).get());
  return bitmap;
}

// Compares byte by byte, so the tolerance applies to each colour channel alone and a difference
// cannot carry into the next one. A zero byte in the mask leaves that channel out, as for alpha
// that a format does not keep.
void ExpectColors(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual, uint32_t mask,
                  int tolerance = 0) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8) {
      if (((mask >> shift) & 0xFF) == 0)
        continue;
      const int e = int((expected[i] >> shift) & 0xFF);
      const int a = int((actual[i] >> shift) & 0xFF);
      EXPECT_LE(std::abs(e - a), tolerance) << "pixel " << i << " byte " << shift / 8;
    }
}

// Steps by 7, which shares no factor with 2, 16, 20 or 256, so neighbouring pixels differ and a
// shifted or swapped row shows up. With 16 colours the run starts 3, 10, 1, 8, 15.
std::vector<uint32_t> Indices(int count, int colors) {
  std::vector<uint32_t> indices;
  for (int i = 0; i < count; ++i)
    indices.push_back(uint32_t((i * 7 + 3) % colors));
  return indices;
}

// ---- Loading and saving -------------------------------------------------------------------

struct TLoadCase {
  const char* Name;
  TBmpLayout Layout;
  TPixelFormat Format;
  std::vector<uint32_t> Expected;  // 0xAARRGGBB, top row first
  uint32_t Mask = 0xFFFFFF;        // the bytes compared
  int Tolerance = 0;
};

std::vector<TLoadCase> LoadCases() {
  std::vector<TLoadCase> cases;
  const std::vector<uint32_t> palette16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                           0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  auto paletted = [&](const char* name, uint16_t bits, int colors, int32_t height, uint32_t headerSize) {
    // The empty braces keep the layout's defaults, 5 x 3 pixels; the lines below change what the
    // case needs.
    TLoadCase c{name, {}, bits == 1 ? pf1bit : bits == 4 ? pf4bit : pf8bit, {}};
    c.Layout.HeaderSize = headerSize;
    c.Layout.BitCount = bits;
    c.Layout.Height = height;
    // Colours past the 16 basic ones follow a formula that keeps them apart: number 17 is
    // 0x112233.
    for (int i = 0; i < colors; ++i)
      c.Layout.Palette.push_back(i < 16 ? palette16[i] : uint32_t(i * 0x010203));
    // The height may be negative for a top-down file, but the number of pixels may not.
    c.Layout.Pixels = Indices(c.Layout.Width * std::abs(height), colors);
    for (uint32_t index : c.Layout.Pixels)
      c.Expected.push_back(c.Layout.Palette[index]);
    return c;
  };
  cases.push_back(paletted("1 bit", 1, 2, 3, 40));
  cases.push_back(paletted("4 bits", 4, 16, 3, 40));
  cases.push_back(paletted("8 bits", 8, 256, 3, 40));
  cases.push_back(paletted("8 bits, top-down", 8, 256, -3, 40));
  cases.push_back(paletted("8 bits, core header", 8, 256, 3, 12));
  {
    // A shorter colour table than the bit count allows, announced by biClrUsed.
    TLoadCase c = paletted("8 bits, 20 colours", 8, 20, 3, 40);
    // The table then takes 80 bytes instead of 1024. A loader that assumed 256 entries would take
    // the bits for colours.
    c.Layout.ClrUsed = 20;
    cases.push_back(c);
  }
  auto direct = [&](const char* name, uint16_t bits, uint32_t headerSize) {
    TLoadCase c{name, {}, bits == 24 ? pf24bit : pf32bit, {}};
    c.Layout.HeaderSize = headerSize;
    c.Layout.BitCount = bits;
    // Each pixel gets its own colour: pixel 1 is 0x0B1C2D + 0x102030 = 0x1B3C5D. Alpha rises by 17
    // a pixel and ends at 14 * 17 = 238, so it stays within its byte.
    for (int i = 0; i < c.Layout.Width * c.Layout.Height; ++i) {
      const uint32_t color = uint32_t(i * 0x0B1C2D + 0x102030) & 0xFFFFFF;
      const uint32_t alpha = bits == 32 ? uint32_t(i * 17) << 24 : 0;
      c.Layout.Pixels.push_back(color | alpha);
      c.Expected.push_back(color | alpha);
    }
    c.Mask = bits == 32 ? 0xFFFFFFFF : 0xFFFFFF;
    return c;
  };
  cases.push_back(direct("24 bits", 24, 40));
  cases.push_back(direct("32 bits", 32, 40));
  cases.push_back(direct("32 bits, V4 header", 32, 108));
  cases.push_back(direct("24 bits, V5 header", 24, 124));
  {
    TLoadCase c = direct("32 bits, bit fields", 32, 40);
    c.Layout.Compression = BI_BITFIELDS;
    c.Layout.Masks = {0xFF0000, 0x00FF00, 0x0000FF};
    // The masks name only red, green and blue, so alpha is not compared.
    c.Mask = 0xFFFFFF;
    cases.push_back(c);
  }
  // A sixth green bit moves red up by one, from bit 10 to bit 11.
  auto rgb16 = [](uint32_t r, uint32_t g, uint32_t b, int greenBits) {
    return greenBits == 6 ? (r << 11) | (g << 5) | b : (r << 10) | (g << 5) | b;
  };
  for (int greenBits : {5, 6}) {
    TLoadCase c{greenBits == 5 ? "16 bits, 5-5-5" : "16 bits, 5-6-5 bit fields V5", {}, pf16bit, {}};
    c.Layout.BitCount = 16;
    if (greenBits == 6) {
      c.Layout.HeaderSize = 124;
      c.Layout.Compression = BI_BITFIELDS;
      c.Layout.Masks = {0xF800, 0x07E0, 0x001F};
    }
    for (int i = 0; i < c.Layout.Width * c.Layout.Height; ++i) {
      const uint32_t r = (i * 3) % 32;
      const uint32_t g = (i * 5) % (greenBits == 6 ? 64 : 32);
      const uint32_t b = (i * 7) % 32;
      c.Layout.Pixels.push_back(rgb16(r, g, b, greenBits));
      // Scales each channel to 0..255 so that its largest value becomes 255: red 3 of 31 gives 3 *
      // 255 / 31 = 24.
      c.Expected.push_back((r * 255 / 31) << 16 | (g * 255 / ((1u << greenBits) - 1)) << 8 | (b * 255 / 31));
    }
    // A plain shift would turn 31 into 248 where 255 is expected, a difference of 7.
    c.Tolerance = 8;  // GDI widens 5 and 6 bits its own way
    cases.push_back(c);
  }
  return cases;
}

TEST(PlatformGraphicsBitmap, LoadsEveryFormAndRoundTripsThroughSave) {
  for (const TLoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.Name);
    TOwned<TBitmap> bitmap = Load(BuildBmp(c.Layout));
    EXPECT_EQ(c.Format, bitmap->PixelFormat());
    EXPECT_EQ(c.Layout.Width, bitmap->Width());
    EXPECT_EQ(std::abs(c.Layout.Height), bitmap->Height());
    EXPECT_EQ(c.Layout.BitCount, bitmap->InfoHeader().biBitCount);
    ExpectColors(c.Expected, PixelsOf(*bitmap), c.Mask, c.Tolerance);

    TOwned<TMemoryStream> saved = MakeOwned<TMemoryStream>();
    bitmap->SaveToStream(saved.get());
    const std::string bytes = BytesOf(*saved);
    // 54 bytes are the file header (14) and the info header (40), so a saved picture must hold
    // more than that.
    ASSERT_GT(bytes.size(), 54u);
    // Byte 28 lies 14 bytes into the info header. Paletted and 16-bit pictures are saved at 24
    // bits; only pf32bit keeps its depth.
    EXPECT_EQ(c.Format == pf32bit ? 32 : 24, uint8_t(bytes[28]));  // biBitCount
    TOwned<TBitmap> again = Load(bytes);
    // No tolerance here: both sides are read through GDI, and 24 bits hold the widened 16-bit
    // colours exactly.
    ExpectColors(PixelsOf(*bitmap), PixelsOf(*again), c.Mask);
  }
}

TEST(PlatformGraphicsBitmap, LoadingLeavesTheStreamAfterTheBitsAndEmptyStreamsGiveEmptyBitmaps) {
  TBmpLayout layout;
  // 15 is the default 5 x 3 pixels.
  layout.Pixels.assign(15, 0x123456);
  const std::string bytes = BuildBmp(layout) + "tail";
  TOwned<TMemoryStream> stream = StreamOf(bytes);
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->LoadFromStream(stream.get());
  // Only the four bytes of "tail" may remain unread, so a picture can be followed by other data in
  // one stream.
  EXPECT_EQ(int64_t(bytes.size() - 4), stream->Position());

  // The bitmap still holds the first picture, so this also shows that an empty stream clears it
  // rather than being ignored.
  bitmap->LoadFromStream(StreamOf("").get());
  EXPECT_TRUE(bitmap->Empty());
  TOwned<TMemoryStream> saved = MakeOwned<TMemoryStream>();
  bitmap->SaveToStream(saved.get());
  EXPECT_EQ(0, saved->Size());
}

TEST(PlatformGraphicsBitmap, DamagedFilesAreRefusedAndKeepTheBitmap) {
  TBmpLayout valid;
  valid.BitCount = 8;
  valid.Palette.assign(256, 0x123456);
  valid.Pixels.assign(15, 1);
  const std::string good = BuildBmp(valid);
  // Rebuilds the whole file from a changed layout, so offsets and sizes agree and only the changed
  // property is wrong.
  auto with = [&](auto change) {
    TBmpLayout layout = valid;
    change(layout);
    return BuildBmp(layout);
  };
  // Overwrites four bytes and leaves the rest, so that one field contradicts the file around it.
  auto patched = [&](size_t offset, uint32_t value) { return WithLE32(good, offset, value); };
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // Patched offsets count from the start of the file: 10 is bfOffBits, 14 the header size, 18 the
  // width, 22 the height and 46 biClrUsed. The colour table fills bytes 54 to 1077, so an offset
  // of 60 points into it.
  const TCase cases[] = {
      {"short header", good.substr(0, 12)},
      {"header cut short", good.substr(0, 30)},
      {"no BM signature", "XY" + good.substr(2)},
      {"unknown header size", patched(14, 64)},
      {"biClrUsed 1,000,000", patched(46, 1000000)},
      {"bfOffBits past the end", patched(10, uint32_t(good.size()) + 1)},
      {"bfOffBits inside the colour table", patched(10, 60)},
      {"width 0", with([](TBmpLayout& s) { s.Width = 0; })},
      {"height 0", with([](TBmpLayout& s) { s.Height = 0; })},
      {"height -2^31", patched(22, 0x80000000u)},
      // Width x height whose bits would not fit 32 bits.
      {"huge picture", patched(18, 0x7FFFFFFF)},
      {"missing bits", good.substr(0, good.size() - 1)},
      {"2 bits per pixel", with([](TBmpLayout& s) { s.BitCount = 2; })},
      {"run-length compression", with([](TBmpLayout& s) { s.Compression = BI_RLE8; })},
      {"bit fields at 24 bits", with([](TBmpLayout& s) {
         // The palette goes and the masks are well formed, so the pairing of bit fields with 24
         // bits is the only reason to refuse the file.
         s.BitCount = 24;
         s.Palette.clear();
         s.Compression = BI_BITFIELDS;
         s.Masks = {0xFF0000, 0xFF00, 0xFF};
       })},
  };
  // One bitmap serves all cases, so each refusal must leave it intact for the next.
  TOwned<TBitmap> bitmap = Load(good);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW_MSG(bitmap->LoadFromStream(StreamOf(c.Bytes).get()), EInvalidGraphic, L"Bitmap image is not valid");
    EXPECT_EQ(5, bitmap->Width());
    EXPECT_EQ(pf8bit, bitmap->PixelFormat());
  }
}

// ---- Formats, handles and drawing ---------------------------------------------------------

TEST(PlatformGraphicsBitmap, AlphaFormatChangesPremultiplyAndUnpremultiply) {
  TOwned<TBitmap> bitmap = BitmapOf(pf32bit, 1, 1, {0x80FF0000});
  bitmap->SetAlphaFormat(afDefined);
  EXPECT_EQ(0x80FF0000u, PixelsOf(*bitmap)[0]);  // setting the flag alone changes no pixel
  // Premultiplying scales colour by alpha: red 255 * 128 / 255 = 128, or 0x80. Going back to
  // afDefined divides it out again.
  bitmap->SetAlphaFormat(afPremultiplied);
  EXPECT_EQ(0x80800000u, PixelsOf(*bitmap)[0]);
  bitmap->SetAlphaFormat(afDefined);
  EXPECT_EQ(0x80FF0000u, PixelsOf(*bitmap)[0]);
  // Pixels are converted only on a direct change between afDefined and afPremultiplied. By way of
  // afIgnored the same end format leaves them as they were.
  bitmap->SetAlphaFormat(afIgnored);
  bitmap->SetAlphaFormat(afPremultiplied);
  EXPECT_EQ(0x80FF0000u, PixelsOf(*bitmap)[0]);
}

TEST(PlatformGraphicsBitmap, SizeAndFormatChangesKeepThePicture) {
  TOwned<TBitmap> bitmap = BitmapOf(pf24bit, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  // The top-left part is kept: the top row stays, the new third column is black and the bottom row
  // is lost.
  bitmap->SetSize(3, 1);
  ExpectColors({0xFF0000, 0x00FF00, 0}, PixelsOf(*bitmap), 0xFFFFFF);
  bitmap->SetPixelFormat(pf32bit);
  EXPECT_EQ(32, bitmap->InfoHeader().biBitCount);
  ExpectColors({0xFF0000, 0x00FF00, 0}, PixelsOf(*bitmap), 0xFFFFFF);
  bitmap->SetPixelFormat(pfDevice);
  // A device-dependent bitmap has no DIB header, so the header comes back zeroed.
  EXPECT_EQ(0u, bitmap->InfoHeader().biSize);
  ExpectColors({0xFF0000, 0x00FF00, 0}, PixelsOf(*bitmap), 0xFFFFFF);
  // One zero side empties the bitmap, and the width reads 0 as well.
  bitmap->SetSize(0, 4);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(0, bitmap->Width());
}

TEST(PlatformGraphicsBitmap, HandlesAreTakenReleasedAndFreedOfTheCanvas) {
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  BITMAPINFO info{};
  info.bmiHeader = InfoHeader(7, 3, 8);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bitmap->SetHandle(dib);
  EXPECT_EQ(pf8bit, bitmap->PixelFormat());
  EXPECT_EQ(7, bitmap->Width());
  EXPECT_EQ(3, bitmap->Height());

  // Asking for the canvas's DC selects the bitmap into it.
  HDC dc = bitmap->Canvas()->Handle();
  EXPECT_EQ(dib, GetCurrentObject(dc, OBJ_BITMAP));
  EXPECT_EQ(dib, bitmap->Handle());  // frees the canvas's DC, as GetDIBits needs
  EXPECT_FALSE(bitmap->Canvas()->HandleAllocated());

  TWindowDC screen;
  HBITMAP ddb = CreateCompatibleBitmap(screen.Get(), 4, 5);
  bitmap->SetHandle(ddb);
  EXPECT_EQ(0u, GetObjectType(dib));  // the old bitmap was the bitmap's own
  EXPECT_EQ(pfDevice, bitmap->PixelFormat());
  EXPECT_EQ(4, bitmap->Width());
  // Ownership passes to the caller, who must delete the handle; the bitmap forgets it.
  HBITMAP released = bitmap->ReleaseHandle();
  EXPECT_EQ(ddb, released);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(DWORD(OBJ_BITMAP), GetObjectType(released));
  DeleteObject(released);

  // A valid GDI handle of the wrong kind, so a mere null check would let it through.
  HBRUSH brush = CreateSolidBrush(0);
  EXPECT_THROW_MSG(bitmap->SetHandle(reinterpret_cast<HBITMAP>(brush)), EInvalidGraphic, L"Bitmap image is not valid");
  EXPECT_EQ(DWORD(OBJ_BRUSH), GetObjectType(brush));  // still the caller's
  DeleteObject(brush);
}

TEST(PlatformGraphicsBitmap, DrawBlendsAlphaAndLeavesTheTransparentColourOut) {
  const uint32_t white = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    uint32_t Pixel;
    TAlphaFormat Format;
  };
  // Half-transparent red over opaque white, as premultiplied and as straight alpha.
  const TCase cases[] = {{"premultiplied", 0x80800000, afPremultiplied}, {"defined", 0x80FF0000, afDefined}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TBitmap> source = BitmapOf(pf32bit, 1, 1, {c.Pixel});
    source->SetAlphaFormat(c.Format);
    TOwned<TBitmap> dest = BitmapOf(pf32bit, 2, 1, {white, white});
    // Drawn at x = 1, so pixel 0 must stay untouched white.
    dest->Canvas()->Draw(1, 0, source.get());
    // Red keeps 128 + 127 = 255, while green and blue keep only the 127 that white shows through.
    // The tolerance of 1 allows for rounding.
    ExpectColors({white, 0xFFFF7F7F}, PixelsOf(*dest), 0xFFFFFFFF, 1);
    EXPECT_EQ(c.Pixel, PixelsOf(*source)[0]);  // drawing left the source alone
  }

  const uint32_t magenta = 0xFF00FF;
  TOwned<TBitmap> source = BitmapOf(pf24bit, 3, 1, {magenta, 0x00FF00, magenta});
  source->SetTransparent(true);
  // Magenta has equal red and blue, so it reads the same as 0xAARRGGBB and as a TColor.
  EXPECT_EQ(TColor(0xFF00FF), source->TransparentColor());  // the bottom-left pixel
  TOwned<TBitmap> dest = BitmapOf(pf24bit, 3, 1, {0x0000FF, 0x0000FF, 0x0000FF});
  dest->Canvas()->Draw(0, 0, source.get());
  ExpectColors({0x0000FF, 0x00FF00, 0x0000FF}, PixelsOf(*dest), 0xFFFFFF);

  source->SetTransparent(false);
  // The target has the source's size, so nothing is scaled and the colours can be compared
  // exactly.
  dest->Canvas()->StretchDraw({0, 0, 3, 1}, source.get());
  ExpectColors({magenta, 0x00FF00, magenta}, PixelsOf(*dest), 0xFFFFFF);
}

}  // namespace
