/*
 * Keeps a picture as one GDI bitmap handle and moves it between the screen, a canvas and BMP
 * streams. New, resized, converted, loaded and adopted images all reach TBitmap through TakeImage,
 * which swaps handle, pixel pointer, header, size and format together. GDI lets a bitmap sit in
 * only one DC at a time, so code that selects or reads the handle elsewhere first calls
 * FreeContext to take it out of the canvas's DC. Images are built completely before TakeImage
 * runs, so a failure on the way leaves the old picture in place. BMP input is measured against the
 * stream before the DIB section is made.
 */
#include "Platform.Graphics.Bitmap.h"

#include "Platform.Records.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

// The canvas of a bitmap: a memory DC of its own with the bitmap selected.
class TBitmapCanvas : public TCanvas {
  PLATFORM_CLASS(TBitmapCanvas, TCanvas)
public:
  explicit TBitmapCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}
  ~TBitmapCanvas() override { FreeDC(); }

  // Detaches and deletes the DC, the bitmap selected out of it first.
  void FreeDC() noexcept;

protected:
  void CreateHandle() override;

private:
  // Not owned: the bitmap owns this canvas and outlives it.
  TBitmap* FBitmap;
  TMemoryDC FDC;
  // What the DC held before the bitmap was selected. It stays null while there is no DC or when
  // the bitmap was empty at creation.
  HGDIOBJ FReplacedBitmap = nullptr;
};

// The DC is held in a local until the bitmap is selected, so a failure to create it leaves the
// members untouched. An empty bitmap still gets a DC, holding only the default bitmap GDI puts
// there.
void TBitmapCanvas::CreateHandle() {
  TMemoryDC dc(CreateCompatibleDC(nullptr));
  if (!dc)
    OutOfResourcesError();
  if (FBitmap->FHandle)
    FReplacedBitmap = SelectObject(dc.Get(), FBitmap->FHandle.Get());
  FDC = std::move(dc);
  SetHandle(FDC.Get());
}

void TBitmapCanvas::FreeDC() noexcept {
  if (!FDC)
    return;
  // The canvas drops the handle before the DC is deleted, so it is not left with a dead one.
  SetHandle(nullptr);
  // GDI will not delete a bitmap that is still selected in a DC, so the earlier object goes back
  // first. The exchange clears the field for the next DC.
  if (FReplacedBitmap != nullptr)
    SelectObject(FDC.Get(), std::exchange(FReplacedBitmap, nullptr));
  FDC.Reset();
}

namespace {

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic(L"Bitmap image is not valid"); }

void Check(bool condition) {
  if (!condition)
    InvalidBitmap();
}

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
static_assert(kInfoHeaderSize == 40);

// A BITMAPINFO with room for the largest colour table, or for the three masks of BI_BITFIELDS.
struct TBitmapInfo {
  // Header must stay first with the table directly behind it, because Get presents the whole
  // struct as a BITMAPINFO. Colors and Masks may share storage: masks are used only at 16 and 32
  // bits, colour tables only up to 8.
  BITMAPINFOHEADER Header{};
  union {
    RGBQUAD Colors[256];
    DWORD Masks[3];
  };
  TBitmapInfo() : Colors{} {}
  const BITMAPINFO* Get() const noexcept { return reinterpret_cast<const BITMAPINFO*>(this); }
};

int BitCountOf(TPixelFormat format) {
  // Indexed by the enum value, so a new pixel format needs its entry at the same position.
  // pfDevice gives 0, as its depth is the device's choice.
  constexpr int kBits[] = {0, 1, 4, 8, 16, 24, 32};
  return kBits[format];
}

// The reverse of BitCountOf for DIB depths; any other depth becomes pfDevice.
TPixelFormat FormatOfBitCount(int bits) {
  switch (bits) {
    case 1:
      return pf1bit;
    case 4:
      return pf4bit;
    case 8:
      return pf8bit;
    case 16:
      return pf16bit;
    case 24:
      return pf24bit;
    case 32:
      return pf32bit;
    default:
      return pfDevice;
  }
}

// Bytes in one row, rounded up to a multiple of four as DIBs require. Ten pixels at 24 bits are
// 240 bits: (240 + 31) / 32 = 8 words, so 32 bytes. The 64-bit arguments keep width * bits from
// overflowing.
uint64_t StrideOf(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// The colours a new paletted bitmap starts with: black and white; the 16 VGA colours; those
// followed by a 6 x 6 x 6 colour cube and a ramp of 24 greys.
void FillDefaultPalette(TBitmapInfo& info, int bits) {
  constexpr RGBQUAD kVga[16] = {{0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
                                {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
                                {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
                                {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};
  // The entries are zero on arrival, so black at index 0 is already there for the two-colour case.
  RGBQUAD* colors = info.Colors;
  if (bits == 1) {
    colors[1] = {255, 255, 255, 0};
    return;
  }
  std::copy(std::begin(kVga), std::end(kVga), colors);
  if (bits != 8)
    return;
  // 16 + 216 + 24 fills exactly 256 entries. The cube's six levels are 51 apart, from 0 to 255,
  // and the greys run from 8 to 238 in steps of 10.
  int index = 16;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        colors[index++] = {BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0};
  for (int i = 0; i < 24; ++i) {
    const BYTE grey = BYTE(8 + i * 10);
    colors[index++] = {grey, grey, grey, 0};
  }
}

// A DIB section or a DDB with the header it was made with (biSize 0 for a DDB).
struct TImage {
  TGdiObject<HBITMAP> Handle;
  // Memory of the DIB section itself: it is valid only as long as Handle and is not freed
  // separately. Null for a DDB.
  void* Bits = nullptr;
  BITMAPINFOHEADER Header{};
};

TImage CreateDibSection(const TBitmapInfo& info) {
  TImage image;
  image.Handle.Reset(CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, &image.Bits, nullptr, 0));
  // A section without a pixel pointer counts as a failure too, since loading and alpha conversion
  // write straight through Bits.
  if (!image.Handle || image.Bits == nullptr)
    OutOfResourcesError();
  image.Header = info.Header;
  return image;
}

TImage CreateImage(int width, int height, TPixelFormat format) {
  if (format == pfDevice) {
    // The screen DC sets the colour depth. A fresh memory DC would not do, as it holds a
    // monochrome bitmap and the result would be monochrome too.
    TWindowDC screen;
    TImage image;
    image.Handle.Reset(CreateCompatibleBitmap(screen.Get(), width, height));
    if (!image.Handle)
      OutOfResourcesError();
    return image;
  }
  TBitmapInfo info;
  const int bits = BitCountOf(format);
  info.Header.biSize = kInfoHeaderSize;
  info.Header.biWidth = width;
  info.Header.biHeight = -height;  // top-down
  info.Header.biPlanes = 1;
  info.Header.biBitCount = static_cast<WORD>(bits);
  info.Header.biCompression = BI_RGB;
  if (bits <= 8) {
    // The table is always full here: 2, 16 or 256 entries for 1, 4 or 8 bits.
    info.Header.biClrUsed = 1u << bits;
    FillDefaultPalette(info, bits);
  }
  return CreateDibSection(info);
}

// Both bitmaps must be out of every other DC, or selecting them fails; callers therefore free the
// canvas's DC first. BitBlt converts between the two pixel formats, which is how a format change
// carries the picture over.
void CopyPicture(HBITMAP from, HBITMAP to, int width, int height) {
  TMemoryDC source(CreateCompatibleDC(nullptr));
  TMemoryDC dest(CreateCompatibleDC(nullptr));
  if (!source || !dest)
    OutOfResourcesError();
  TSelectedObject selectedSource(source.Get(), from);
  TSelectedObject selectedDest(dest.Get(), to);
  BitBlt(dest.Get(), 0, 0, width, height, source.Get(), 0, 0, SRCCOPY);
}

// Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
uint8_t Premultiplied(uint8_t color, uint8_t alpha) { return static_cast<uint8_t>((color * alpha + 127) / 255); }

// Alpha must not be 0, as it is the divisor. The doubled terms round to nearest: colour 100 at
// alpha 128 gives (51000 + 128) / 256 = 199, so a round trip from 200 loses one step. A colour
// above its alpha would pass 255 and is capped.
uint8_t Unpremultiplied(uint8_t color, uint8_t alpha) {
  return static_cast<uint8_t>(std::min(255, (color * 255 * 2 + alpha) / (2 * alpha)));
}

// Pixels are B, G, R, A in memory.
void PremultiplyPixels(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i, pixels += 4)
    for (int c = 0; c < 3; ++c)
      pixels[c] = Premultiplied(pixels[c], pixels[3]);
}

void UnpremultiplyPixels(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i, pixels += 4)
    if (pixels[3] != 0)
      for (int c = 0; c < 3; ++c)
        pixels[c] = Unpremultiplied(pixels[c], pixels[3]);
}

// The constant alpha of 255 adds no fading of its own; only the alpha of each pixel counts.
constexpr BLENDFUNCTION kPerPixelAlpha = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};

// ---- BMP files ----------------------------------------------------------------------------

// What a BMP file says about its picture, checked against the bytes the stream holds.
struct TBmpLayout {
  // Built from the file's header, but with the colour count set to the entries really filled in.
  TBitmapInfo Info;           // what the DIB section is made from
  BITMAPINFOHEADER FileHeader;  // the file's own header in its 40-byte form
  uint32_t BitsOffset = 0;
  uint32_t ImageSize = 0;
};

bool IsValidBitCount(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The 12-byte header has 16-bit unsigned sides and no compression or colour count. The fields not
// set here keep the zeros the caller put in, so a paletted file gets a full colour table.
void ReadCoreHeader(TRecordReader& reader, BITMAPINFOHEADER& header) {
  header.biWidth = reader.U16();
  header.biHeight = reader.U16();
  header.biPlanes = reader.U16();
  header.biBitCount = reader.U16();
  header.biCompression = BI_RGB;
}

void ReadInfoHeader(TRecordReader& reader, BITMAPINFOHEADER& header) {
  header.biWidth = reader.I32();
  header.biHeight = reader.I32();
  header.biPlanes = reader.U16();
  header.biBitCount = reader.U16();
  header.biCompression = reader.U32();
  header.biSizeImage = reader.U32();
  header.biXPelsPerMeter = reader.I32();
  header.biYPelsPerMeter = reader.I32();
  header.biClrUsed = reader.U32();
  header.biClrImportant = reader.U32();
}

// A short stream is expected to surface as EReadError, which LoadFromStream turns into an
// invalid-bitmap error.
std::vector<uint8_t> ReadBytes(TStream& stream, size_t count) {
  std::vector<uint8_t> bytes(count);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
  return bytes;
}

// Reads the headers, the masks and the colour table; the stream is left before the bits.
TBmpLayout ReadBmpLayout(TStream& stream, int64_t available) {
  // The four extra bytes are the info header's own size field, which decides how much to read
  // next.
  Check(available >= kFileHeaderSize + 4);
  const std::vector<uint8_t> start = ReadBytes(stream, kFileHeaderSize + 4);
  TRecordReader fileHeader(start);
  Check(fileHeader.U16() == kBmpSignature);
  fileHeader.Skip(8);  // file size and reserved words: often wrong, never needed
  TBmpLayout layout;
  layout.BitsOffset = fileHeader.U32();
  const uint32_t headerSize = fileHeader.U32();
  const bool core = headerSize == sizeof(BITMAPCOREHEADER);
  Check(core || headerSize == kInfoHeaderSize || headerSize == sizeof(BITMAPV4HEADER) ||
        headerSize == sizeof(BITMAPV5HEADER));
  Check(available >= kFileHeaderSize + headerSize);
  const std::vector<uint8_t> headerBytes = ReadBytes(stream, headerSize - 4);
  TRecordReader reader(headerBytes);
  BITMAPINFOHEADER& header = layout.FileHeader;
  header = {};
  // Whatever header the file has, it is kept in the 40-byte form, so the size is set to match.
  header.biSize = kInfoHeaderSize;
  if (core)
    ReadCoreHeader(reader, header);
  else
    ReadInfoHeader(reader, header);

  const uint32_t bits = header.biBitCount;
  const bool bitFields = header.biCompression == BI_BITFIELDS;
  Check(header.biPlanes == 1 && IsValidBitCount(bits));
  Check(header.biCompression == BI_RGB || (bitFields && (bits == 16 || bits == 32)));
  // A negative height means top-down rows. INT32_MIN has no positive counterpart, so it is refused
  // along with 0.
  Check(header.biWidth >= 1 && header.biHeight != 0 && header.biHeight != INT32_MIN);
  // Keeps the colour table within the 256 entries of Info.Colors. Above 8 bits the count is not
  // used, so any value passes.
  Check(bits > 8 || header.biClrUsed <= (1u << bits));

  TBitmapInfo& info = layout.Info;
  info.Header = header;
  // A count given by a high-colour file is dropped, because no table is read for it; paletted
  // files get theirs back below.
  info.Header.biClrUsed = 0;
  info.Header.biClrImportant = 0;
  // Follows the end of what has been read so far, counted from the file's start: 54 after a
  // 40-byte header, 66 once separate masks are added.
  uint64_t tableOffset = kFileHeaderSize + headerSize;
  if (bitFields) {
    if (headerSize == kInfoHeaderSize) {
      Check(available >= static_cast<int64_t>(tableOffset + 12));
      const std::vector<uint8_t> maskBytes = ReadBytes(stream, 12);
      reader = TRecordReader(maskBytes);
      tableOffset += 12;
      for (DWORD& mask : info.Masks)
        mask = reader.U32();
    } else {
      // The reader is still on the header bytes, just past the 40-byte part, so nothing more is
      // taken from the stream.
      for (DWORD& mask : info.Masks)
        mask = reader.U32();  // V4 and V5 headers carry them after the 40-byte part
    }
  }
  // Core headers are followed by three-byte colours, the others by four-byte ones.
  const uint32_t entrySize = core ? 3 : 4;
  const uint32_t colors = bits > 8 ? 0 : header.biClrUsed != 0 ? header.biClrUsed : 1u << bits;
  const uint64_t tableSize = uint64_t(colors) * entrySize;
  // Cannot wrap: the sides stay below 2^31, so even at 32 bits the product is under 2^64. The
  // height is widened before abs, and its sign plays no part in the size.
  const uint64_t imageSize = StrideOf(header.biWidth, bits) * uint64_t(std::abs(int64_t(header.biHeight)));
  Check(imageSize <= INT32_MAX);
  // The bits may not overlap the headers or the table. An 8-bit file with a 40-byte header and 256
  // colours needs an offset of at least 54 + 1024 = 1078. A larger offset is allowed, and
  // LoadFromStream skips the gap.
  Check(layout.BitsOffset >= tableOffset + tableSize);
  Check(uint64_t(layout.BitsOffset) + imageSize <= uint64_t(available));
  layout.ImageSize = static_cast<uint32_t>(imageSize);

  if (colors > 0) {
    const std::vector<uint8_t> table = ReadBytes(stream, static_cast<size_t>(tableSize));
    reader = TRecordReader(table);
    for (uint32_t i = 0; i < colors; ++i) {
      RGBQUAD& color = info.Colors[i];
      color.rgbBlue = reader.U8();
      color.rgbGreen = reader.U8();
      color.rgbRed = reader.U8();
      color.rgbReserved = 0;
      // Skips the fourth byte of a four-byte entry, and nothing for a core one.
      reader.Skip(entrySize - 3);
    }
    info.Header.biClrUsed = colors;
  }
  return layout;
}

// Writes 54 bytes: a 14-byte file header and a 40-byte info header. No colour table follows, so
// this suits only the 24 and 32 bits SaveToStream uses.
void WriteBmpHeaders(TStream& stream, int width, int height, int bits, uint32_t imageSize) {
  const uint32_t bitsOffset = kFileHeaderSize + kInfoHeaderSize;
  TRecordWriter()
      .U16(kBmpSignature)
      .U32(bitsOffset + imageSize)
      .U32(0)
      .U32(bitsOffset)
      .U32(kInfoHeaderSize)
      .I32(width)
      .I32(height)  // bottom-up
      .U16(1)
      .U16(static_cast<uint16_t>(bits))
      .U32(BI_RGB)
      .U32(imageSize)
      .I32(0)
      .I32(0)
      .U32(0)
      .U32(0)
      .WriteTo(stream);
}

}  // namespace

// --- TBitmap -----------------------------------------------------------------------------------

TBitmap::TBitmap() = default;
// Members are destroyed in reverse order of declaration, so FCanvas goes before FHandle and the
// bitmap is out of its DC when it is deleted. Moving FCanvas above FHandle would break that.
TBitmap::~TBitmap() = default;

// The one place where the image's fields change together. The DC is freed first because assigning
// FHandle disposes of the old bitmap, which must not be selected then. The size comes from GDI,
// not the header, whose height may be negative; without a handle both sides become 0. Changed
// comes last, when all fields agree.
void TBitmap::TakeImage(TGdiObject<HBITMAP> handle, void* bits, const BITMAPINFOHEADER& header, TPixelFormat format) {
  FreeContext();
  BITMAP info{};
  if (handle)
    GetObjectW(handle.Get(), sizeof(info), &info);
  FHandle = std::move(handle);
  FBits = bits;
  FInfoHeader = header;
  FWidth = info.bmWidth;
  FHeight = info.bmHeight;
  FPixelFormat = format;
  Changed();
}

void TBitmap::Recreate(int width, int height, TPixelFormat format) {
  if (width <= 0 || height <= 0) {
    TakeImage(TGdiObject<HBITMAP>(), nullptr, BITMAPINFOHEADER{}, format);
    return;
  }
  // Made before anything of the old image is touched, so a failure here leaves the bitmap as it
  // was.
  TImage image = CreateImage(width, height, format);
  // Only the part common to both sizes is copied: going from 100 x 50 to 80 x 60 copies 80 x 50.
  if (FHandle) {
    FreeContext();
    CopyPicture(FHandle.Get(), image.Handle.Get(), std::min(width, FWidth), std::min(height, FHeight));
  }
  TakeImage(std::move(image.Handle), image.Bits, image.Header, format);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width != FWidth || height != FHeight)
    Recreate(width, height, FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
  if (value == FPixelFormat)
    return;
  // With no picture to convert, the format is only noted, for a later SetSize to use.
  if (Empty())
    FPixelFormat = value;
  else
    Recreate(FWidth, FHeight, value);
}

void TBitmap::SetAlphaFormat(TAlphaFormat value) {
  if (value == FAlphaFormat)
    return;
  if (FPixelFormat == pf32bit && FBits != nullptr) {
    // GDI may still hold drawing calls in its batch; they must reach the pixels before these are
    // changed directly.
    GdiFlush();
    // At 32 bits a row is exactly width * 4 bytes with no padding, so the pixels can be walked as
    // one run.
    const size_t count = size_t(FWidth) * size_t(FHeight);
    if (FAlphaFormat == afDefined && value == afPremultiplied)
      PremultiplyPixels(static_cast<uint8_t*>(FBits), count);
    else if (FAlphaFormat == afPremultiplied && value == afDefined)
      UnpremultiplyPixels(static_cast<uint8_t*>(FBits), count);
  }
  FAlphaFormat = value;
  Changed();
}

TColor TBitmap::TransparentColor() {
  if (FTransparentMode == tmFixed || Empty())
    return FTransparentColor;
  // The last row is the bottom one in DC coordinates, whichever way the rows lie in memory.
  return static_cast<TColor>(GetPixel(Canvas()->Handle(), 0, FHeight - 1));
}

void TBitmap::SetTransparentColor(TColor value) {
  FTransparentColor = value;
  FTransparentMode = tmFixed;
  Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode value) {
  if (value == FTransparentMode)
    return;
  FTransparentMode = value;
  Changed();
}

HBITMAP TBitmap::Handle() {
  // A DC handle taken from the canvas earlier is no longer valid after this; ask the canvas again.
  FreeContext();
  return FHandle.Get();
}

void TBitmap::SetHandle(HBITMAP bitmap) {
  // Taking the same handle again would make a second owner for it, and replacing the first would
  // delete the bitmap just stored.
  if (bitmap == FHandle.Get())
    return;
  if (bitmap == nullptr) {
    TakeImage(TGdiObject<HBITMAP>(), nullptr, BITMAPINFOHEADER{}, FPixelFormat);
    return;
  }
  DIBSECTION section{};
  // GetObject returns the number of bytes it filled in, which tells a DIB section from a plain
  // bitmap.
  const int size = GetObjectW(bitmap, sizeof(section), &section);
  if (size == sizeof(DIBSECTION) && section.dsBm.bmBits != nullptr)
    TakeImage(TGdiObject<HBITMAP>(bitmap), section.dsBm.bmBits, section.dsBmih,
              FormatOfBitCount(section.dsBmih.biBitCount));
  else if (size >= int(sizeof(BITMAP)) && GetObjectType(bitmap) == OBJ_BITMAP)
    TakeImage(TGdiObject<HBITMAP>(bitmap), nullptr, BITMAPINFOHEADER{}, pfDevice);
  else
    InvalidBitmap();
}

HBITMAP TBitmap::ReleaseHandle() {
  FreeContext();
  // Released before TakeImage, which would otherwise delete the bitmap being handed out.
  HBITMAP handle = FHandle.Release();
  TakeImage(TGdiObject<HBITMAP>(), nullptr, BITMAPINFOHEADER{}, FPixelFormat);
  return handle;
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas)
    FCanvas = MakeOwned<TBitmapCanvas>(this);
  return FCanvas.get();
}

void TBitmap::FreeContext() {
  // The cast holds because Canvas is the only place that sets FCanvas, and it makes a
  // TBitmapCanvas.
  if (FCanvas)
    static_cast<TBitmapCanvas*>(FCanvas.get())->FreeDC();
}

void TBitmap::Draw(TCanvas* canvas, const RECT& rect) {
  if (Empty())
    return;
  HDC dest = canvas->Handle();
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Handled before the source DC is fetched, because the copy frees the canvas's DC. Both alpha
  // formats take precedence over the transparent colour.
  if (FPixelFormat == pf32bit && FAlphaFormat == afDefined) {
    DrawPremultipliedCopy(dest, rect);
    return;
  }
  HDC source = Canvas()->Handle();
  if (FPixelFormat == pf32bit && FAlphaFormat == afPremultiplied)
    GdiAlphaBlend(dest, rect.left, rect.top, width, height, source, 0, 0, FWidth, FHeight, kPerPixelAlpha);
  else if (Transparent())
    GdiTransparentBlt(dest, rect.left, rect.top, width, height, source, 0, 0, FWidth, FHeight,
                      ColorToRGB(TransparentColor()));
  else
    StretchBlt(dest, rect.left, rect.top, width, height, source, 0, 0, FWidth, FHeight, SRCCOPY);
}

// AlphaBlend takes premultiplied pixels only: straight alpha is blended from a premultiplied
// copy, so the bitmap itself keeps its pixels.
void TBitmap::DrawPremultipliedCopy(HDC dest, const RECT& rect) {
  TImage copy = CreateImage(FWidth, FHeight, pf32bit);
  // The bitmap is about to be selected into another DC, so it must leave the canvas's first.
  FreeContext();
  CopyPicture(FHandle.Get(), copy.Handle.Get(), FWidth, FHeight);
  // The copy may still be waiting in GDI's batch; it has to be finished before the pixels are
  // multiplied in memory.
  GdiFlush();
  PremultiplyPixels(static_cast<uint8_t*>(copy.Bits), size_t(FWidth) * size_t(FHeight));
  TMemoryDC source(CreateCompatibleDC(nullptr));
  if (!source)
    OutOfResourcesError();
  TSelectedObject selected(source.Get(), copy.Handle.Get());
  GdiAlphaBlend(dest, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, source.Get(), 0, 0, FWidth,
                FHeight, kPerPixelAlpha);
}

void TBitmap::LoadFromStream(TStream* stream) {
  const int64_t start = stream->Position();
  // Offsets in the file count from the stream's position on entry, so a BMP may sit inside a
  // larger stream.
  const int64_t available = stream->Size() - start;
  if (available <= 0) {
    TakeImage(TGdiObject<HBITMAP>(), nullptr, BITMAPINFOHEADER{}, FPixelFormat);
    return;
  }
  try {
    const TBmpLayout layout = ReadBmpLayout(*stream, available);
    // Everything goes into a local image, and TakeImage runs only once all bits are read; a short
    // or damaged file leaves the current picture untouched.
    TImage image = CreateDibSection(layout.Info);
    stream->SetPosition(start + layout.BitsOffset);
    // File rows have the same padding and order as the section's, since both follow the same
    // header, so they are read in one piece.
    stream->ReadBuffer(image.Bits, layout.ImageSize);
    TakeImage(std::move(image.Handle), image.Bits, layout.FileHeader, FormatOfBitCount(layout.FileHeader.biBitCount));
  } catch (const EReadError&) {
    InvalidBitmap();
  }
}

void TBitmap::SaveToStream(TStream* stream) {
  if (Empty())
    return;
  // Formats other than pf32bit are widened or reduced to 24 bits, so no colour table has to be
  // written.
  const int bits = FPixelFormat == pf32bit ? 32 : 24;
  const uint64_t imageSize = StrideOf(FWidth, bits) * uint64_t(FHeight);
  // Keeps the whole file, headers included, within INT32_MAX, so the 32-bit size fields hold it.
  if (imageSize > INT32_MAX - kFileHeaderSize - kInfoHeaderSize)
    OutOfMemoryError();
  std::vector<uint8_t> pixels(static_cast<size_t>(imageSize));
  TBitmapInfo info;
  info.Header.biSize = kInfoHeaderSize;
  info.Header.biWidth = FWidth;
  // A positive height asks GetDIBits for bottom-up rows, matching the header written below even
  // when the section is top-down.
  info.Header.biHeight = FHeight;
  info.Header.biPlanes = 1;
  info.Header.biBitCount = static_cast<WORD>(bits);
  info.Header.biCompression = BI_RGB;
  HBITMAP handle = Handle();  // out of the canvas's DC, as GetDIBits needs
  TWindowDC screen;
  // Runs before any output, so if not all rows are delivered, nothing has been written to the
  // stream.
  if (GetDIBits(screen.Get(), handle, 0, FHeight, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS) != FHeight)
    OutOfResourcesError();
  WriteBmpHeaders(*stream, FWidth, FHeight, bits, static_cast<uint32_t>(imageSize));
  stream->WriteBuffer(pixels.data(), static_cast<int64_t>(pixels.size()));
}
