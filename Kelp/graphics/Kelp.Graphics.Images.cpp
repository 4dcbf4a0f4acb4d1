/*
 * Loads, converts, draws, compares and saves pictures held as GDI+ handles, and recognises a file
 * format from its first bytes. On loading, the repository matches a signature and the format's
 * Load makes a handle for SetImage, which settles the format and may redraw the picture into a
 * premultiplied bitmap. Pixels given directly go through SetBits instead and stay in the image,
 * because the GDI+ bitmap draws from them. Both ways reach ReplaceHandle, which keeps the handle
 * and its pixel block in step. Formats have to be registered before a stream can be recognised;
 * until then the BMP format does the loading.
 */
#include "Kelp.Graphics.Images.h"

#include "Platform.Format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

using Gdiplus::BitmapData;
using Gdiplus::GpBitmap;
using Gdiplus::GpImage;

namespace {

// GDI+'s raw-format identifiers and the quality parameter of its JPEG encoder. They are data of
// the GDI+ import library, which is never linked: gdiplus.dll is loaded at run time.
constexpr GUID kRawFormatMemoryBMP = {0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kRawFormatJPEG = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kRawFormatPNG = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kRawFormatGIF = {0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kEncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};

// Made by the first Register and freed by Clear, so null means that no format is registered. The
// signature size below changes together with the list and sets how many bytes are read for a
// match.
std::vector<TKelpImageFormatClass>* GFormats = nullptr;
int GMaxSignatureSize = 0;

// ---- Reading headers ----------------------------------------------------------------------

bool ReadBytes(TStream* stream, uint8_t* buffer, int count) { return stream->Read(buffer, count) == count; }

// Starts at the last byte, so that byte ends up highest: 34 12 gives 0x12, then 0x1234. Count may
// be 4 at most, or the high bytes are shifted out of the result.
uint32_t LittleEndian(const uint8_t* p, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | p[i];
  return value;
}

// The first byte ends up highest: 01 02 gives 0x0102 = 258. The limit of four bytes holds here as
// well.
uint32_t BigEndian(const uint8_t* p, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i)
    value = (value << 8) | p[i];
  return value;
}

// Size is written only when both dimensions are positive. A 32-bit value with its top bit set has
// become negative in the caller's cast and is refused like a zero.
bool SizeOf(int32_t width, int32_t height, SIZE& size) {
  if (width <= 0 || height <= 0)
    return false;
  size = {width, height};
  return true;
}

// C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding conditioning) lie in the range of
// the frame markers but carry no picture size. Accepting them would read table data as width and
// height.
bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// ---- The picture ----------------------------------------------------------------------------

GpBitmap* AsBitmap(GpImage* image) { return static_cast<GpBitmap*>(image); }

// The default setting does not get here, because TDrawModes leaves the offset alone for it. What
// remains besides half and none becomes high speed.
Gdiplus::PixelOffsetMode GdipPixelOffsetMode(uint8_t mode) {
  switch (mode) {
    case kpImagePixelOffsetHalf:
      return Gdiplus::PixelOffsetModeHalf;
    case kpImagePixelOffsetNone:
      return Gdiplus::PixelOffsetModeNone;
    default:
      return Gdiplus::PixelOffsetModeHighSpeed;
  }
}

// Sets the graphics' pixel offset and interpolation from an image's settings and puts them back
// at scope end (also when drawing raises).
class TDrawModes {
public:
  TDrawModes(Gdiplus::GpGraphics* graphics, uint8_t pixelOffsetMode, TKelpBoolean interpolation)
      : FGraphics(graphics), FSetOffset(pixelOffsetMode != kpImagePixelOffsetDefault),
        FSetInterpolation(interpolation != TKelpBoolean::Default) {
    TGdiplusFunctions& gdip = kpGdiplus();
    // The old mode is read before the new one is set, as the destructor needs it. With the default
    // setting the mode is neither read nor changed.
    if (FSetOffset) {
      kpGdipCheck(gdip.GdipGetPixelOffsetMode(graphics, &FOffset));
      kpGdipCheck(gdip.GdipSetPixelOffsetMode(graphics, GdipPixelOffsetMode(pixelOffsetMode)));
    }
    if (FSetInterpolation) {
      kpGdipCheck(gdip.GdipGetInterpolationMode(graphics, &FInterpolation));
      kpGdipCheck(gdip.GdipSetInterpolationMode(graphics, interpolation == TKelpBoolean::True
                                                              ? Gdiplus::InterpolationModeHighQuality
                                                              : Gdiplus::InterpolationModeNearestNeighbor));
    }
  }
  ~TDrawModes() {
    TGdiplusFunctions& gdip = kpGdiplus();
    if (FSetOffset)
      gdip.GdipSetPixelOffsetMode(FGraphics, FOffset);
    if (FSetInterpolation)
      gdip.GdipSetInterpolationMode(FGraphics, FInterpolation);
  }
  TDrawModes(const TDrawModes&) = delete;
  TDrawModes& operator=(const TDrawModes&) = delete;

private:
  Gdiplus::GpGraphics* FGraphics;
  // These two flags tell the destructor which of the saved modes below were really read from the
  // graphics; the others hold just their initial values and must not be written back.
  bool FSetOffset;
  bool FSetInterpolation;
  Gdiplus::PixelOffsetMode FOffset = Gdiplus::PixelOffsetModeDefault;
  Gdiplus::InterpolationMode FInterpolation = Gdiplus::InterpolationModeDefault;
};

}  // namespace

// --- Formats -------------------------------------------------------------------------------------

// GDI+ keeps reading the adapter while the image lives, so the copy belongs to the adapter and
// the adapter to the last of its holders.
void TKelpImageFormat::Load(TStream* stream, TKelpImage* image) const {
  // The copy holds the bytes from the current position to the end, so a picture may start in the
  // middle of a stream. With nothing left to read, the copy stays empty.
  TOwned<TMemoryStream> copy = MakeOwned<TMemoryStream>();
  const int64_t rest = stream->Size() - stream->Position();
  if (rest > 0)
    copy->CopyFrom(stream, rest);
  copy->SetPosition(0);
  // The TOwned gives up the copy after the adapter exists. If creating the adapter raises, the
  // copy still has an owner that frees it.
  TInterfacePtr<IStream> adapter(New<TKelpGdiplusStream>(copy.get(), soOwned));
  static_cast<void>(copy.release());  // the adapter's now
  TGdiplusFunctions& gdip = kpGdiplus();
  GpImage* loaded = nullptr;
  // The first attempt applies the colour management of GDI+. It may have read part of the stream
  // before failing, so the adapter is rewound for the second attempt, whose failure is reported
  // through kpGdipCheck.
  if (gdip.GdipLoadImageFromStreamICM(adapter.Get(), &loaded) != Gdiplus::Ok) {
    const LARGE_INTEGER start{};
    adapter->Seek(start, STREAM_SEEK_SET, nullptr);
    GpBitmap* bitmap = nullptr;
    kpGdipCheck(gdip.GdipCreateBitmapFromStream(adapter.Get(), &bitmap));
    loaded = bitmap;
  }
  // Hands the new handle over to the image. The format passed here is a proposal that SetImage
  // replaces when GDI+ reports GIF, JPEG or PNG.
  image->SetImage(loaded, this);
}

// Passes no encoder parameters, so the encoder found by GetMimeType works with its defaults. The
// JPEG format overrides this to pass a quality.
void TKelpImageFormat::Save(TStream* stream, TKelpImage* image) const {
  kpGdipSaveImageToStream(image->Handle(), stream, GetMimeType(), nullptr);
}

// Builds one shared object on the first call. SetImage compares format pointers, so a second PNG
// object would not be recognised there as PNG.
TKelpImageFormatClass TKelpImageFormatPNG::Class() {
  static const TKelpImageFormatPNG format;
  return &format;
}

// Leaves out byte 0 and compares the three letters; GetSize checks the full eight-byte signature.
// Header needs at least four bytes, which the repository covers by comparing GetSignatureSize with
// the bytes it has.
bool TKelpImageFormatPNG::CheckSignature(const uint8_t* header) const {
  return header[1] == 'P' && header[2] == 'N' && header[3] == 'G';
}

// Windows returns the same number for the same name throughout a session, so one registration is
// enough and its result is kept.
int TKelpImageFormatPNG::GetClipboardFormat() const {
  static const int format = static_cast<int>(RegisterClipboardFormatW(L"PNG"));
  return format;
}

// IHDR has to be the first chunk, which fixes the offsets: 8 bytes of signature, 4 of length and 4
// of type put the width at 16 and the height at 20. Width bytes 00 00 02 80 give 640.
bool TKelpImageFormatPNG::GetSize(TStream* stream, SIZE& size) const {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t header[24];  // signature, chunk length, "IHDR", width, height
  if (!ReadBytes(stream, header, sizeof(header)) || std::memcmp(header, kSignature, 8) != 0 ||
      std::memcmp(header + 12, "IHDR", 4) != 0)
    return false;
  return SizeOf(static_cast<int32_t>(BigEndian(header + 16, 4)), static_cast<int32_t>(BigEndian(header + 20, 4)),
                size);
}

TKelpImageFormatClass TKelpImageFormatBMP::Class() {
  static const TKelpImageFormatBMP format;
  return &format;
}

bool TKelpImageFormatBMP::CheckSignature(const uint8_t* header) const { return header[0] == 'B' && header[1] == 'M'; }

// The header size at offset 14 decides the layout. The old core header, 12 bytes long, stores
// width and height in 16 bits each, while the later ones use 32 bits. In both cases the stream
// stands at offset 18 after the first read, exactly where the width begins.
bool TKelpImageFormatBMP::GetSize(TStream* stream, SIZE& size) const {
  uint8_t header[18];  // the file header and the info header's size
  if (!ReadBytes(stream, header, sizeof(header)) || header[0] != 'B' || header[1] != 'M')
    return false;
  if (LittleEndian(header + 14, 4) == sizeof(BITMAPCOREHEADER)) {
    uint8_t core[4];
    return ReadBytes(stream, core, sizeof(core)) &&
           SizeOf(int32_t(LittleEndian(core, 2)), int32_t(LittleEndian(core + 2, 2)), size);
  }
  uint8_t info[40];
  return ReadBytes(stream, info, sizeof(info)) &&
         SizeOf(static_cast<int32_t>(LittleEndian(info, 4)), static_cast<int32_t>(LittleEndian(info + 4, 4)), size);
}

TKelpImageFormatClass TKelpImageFormatGIF::Class() {
  static const TKelpImageFormatGIF format;
  return &format;
}

bool TKelpImageFormatGIF::CheckSignature(const uint8_t* header) const {
  return header[0] == 'G' && header[1] == 'I' && header[2] == 'F';
}

// The position set below is absolute, so the picture has to begin at the start of the stream,
// while the other GetSize methods here read from the current position. Screen bytes 40 01 F0 00
// give 320 by 240.
bool TKelpImageFormatGIF::GetSize(TStream* stream, SIZE& size) const {
  uint8_t screen[4];
  stream->SetPosition(6);  // the logical screen follows the 6-byte signature and version
  return ReadBytes(stream, screen, sizeof(screen)) &&
         SizeOf(int32_t(LittleEndian(screen, 2)), int32_t(LittleEndian(screen + 2, 2)), size);
}

TKelpImageFormatClass TKelpImageFormatJPEG::Class() {
  static const TKelpImageFormatJPEG format;
  return &format;
}

// FF D8 is the start-of-image marker, and the third byte, FF, opens the marker that follows it.
bool TKelpImageFormatJPEG::CheckSignature(const uint8_t* header) const {
  return header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF;
}

void TKelpImageFormatJPEG::Save(TStream* stream, TKelpImage* image) const {
  // The encoder parameter holds a pointer to this variable and not the number itself, so the
  // variable has to live until the save has returned.
  ULONG quality = Quality;
  Gdiplus::EncoderParameters parameters{};
  // EncoderParameters has room for a single entry in its declared array. A second parameter would
  // need a larger allocation, not just a higher count.
  parameters.Count = 1;
  parameters.Parameter[0].Guid = kEncoderQuality;
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Type = Gdiplus::EncoderParameterValueTypeLong;
  parameters.Parameter[0].Value = &quality;
  kpGdipSaveImageToStream(image->Handle(), stream, GetMimeType(), &parameters);
}

// Every step reads at least four bytes or stops, so a damaged file ends the walk in bounded
// time; a segment shorter than its own length field would move backwards and is refused.
bool TKelpImageFormatJPEG::GetSize(TStream* stream, SIZE& size) const {
  // Walks from segment to segment until a frame header gives the size. Each segment is the byte
  // FF, a marker code and a big-endian length.
  for (;;) {
    uint8_t marker[2];
    if (!ReadBytes(stream, marker, sizeof(marker)) || marker[0] != 0xFF)
      return false;
    if (marker[1] == 0xD8)
      continue;  // start of image: no length
    if (marker[1] == 0xD9 || marker[1] == 0xDA)
      return false;  // the end, or the scan, before any frame
    uint8_t length[2];
    if (!ReadBytes(stream, length, sizeof(length)))
      return false;
    const int segment = int(BigEndian(length, 2));
    if (segment < 2)
      return false;
    if (IsStartOfFrame(marker[1])) {
      // The height comes before the width: 08 01 E0 02 80 is a picture of 8-bit precision, 640
      // wide and 480 high.
      uint8_t frame[5];  // precision, height, width
      return ReadBytes(stream, frame, sizeof(frame)) &&
             SizeOf(int32_t(BigEndian(frame + 3, 2)), int32_t(BigEndian(frame + 1, 2)), size);
    }
    // The length counts its own two bytes, which are already read. A segment of 16 whose length
    // ended at position 6 is followed by the next marker at 6 + 16 - 2 = 20. A target beyond the
    // end of the stream stops the walk.
    const int64_t next = stream->Position() + segment - 2;
    if (next > stream->Size())
      return false;
    stream->SetPosition(next);
  }
}

TKelpImageFormatClass TKelpImageFormatJPEG2::Class() {
  static const TKelpImageFormatJPEG2 format;
  return &format;
}

// SetImage gives this format to pictures that GDI+ reports as JPEG, whichever format's Load made
// the handle.
TKelpImageFormatClass TKelpImageFormatJPG::Class() {
  static const TKelpImageFormatJPG format;
  return &format;
}

// --- TKelpImageFormatRepository -----------------------------------------------------------------

void TKelpImageFormatRepository::Register(TKelpImageFormatClass format) {
  // An unsupported format is left out entirely, so it neither matches a header nor raises the
  // number of bytes that a stream must supply.
  if (!format->IsSupported())
    return;
  if (GFormats == nullptr)
    GFormats = new std::vector<TKelpImageFormatClass>();
  // The order of registration counts, since GetFormat returns the first match. The list holds
  // plain pointers, so a format object has to live as long as it is registered.
  GFormats->push_back(format);
  GMaxSignatureSize = std::max(GMaxSignatureSize, format->GetSignatureSize());
}

TKelpImageFormatClass TKelpImageFormatRepository::GetFormat(const uint8_t* header, int size) {
  if (GFormats == nullptr)
    return nullptr;
  // The size is tested first, because CheckSignature gets no length and reads the header
  // unchecked.
  for (TKelpImageFormatClass format : *GFormats)
    if (format->GetSignatureSize() <= size && format->CheckSignature(header))
      return format;
  return nullptr;
}

// Looks ahead without consuming: the position is put back so that Load sees the header again,
// which needs a stream that can seek. A stream with fewer bytes left than the longest registered
// signature gives null.
TKelpImageFormatClass TKelpImageFormatRepository::GetFormat(TStream* stream) {
  if (GMaxSignatureSize <= 0)
    return nullptr;
  std::vector<uint8_t> header(static_cast<size_t>(GMaxSignatureSize));
  const int64_t position = stream->Position();
  const int32_t read = stream->Read(header.data(), GMaxSignatureSize);
  stream->SetPosition(position);
  return read == GMaxSignatureSize ? GetFormat(header.data(), read) : nullptr;
}

int TKelpImageFormatRepository::MaxSignatureSize() noexcept { return GMaxSignatureSize; }

// Frees the list but not the formats in it. The size returns to 0 as well, so that GetFormat on a
// stream stops early until something is registered again.
void TKelpImageFormatRepository::Clear() noexcept {
  delete GFormats;
  GFormats = nullptr;
  GMaxSignatureSize = 0;
}

// --- TKelpImage ----------------------------------------------------------------------------------

TKelpImage::~TKelpImage() {
  // The handle goes in the destructor's body, before the members are destroyed, so FBits still
  // exists while GDI+ lets go of a bitmap that draws from it.
  if (FHandle != nullptr)
    kpGdiplus().GdipDisposeImage(FHandle);
}

TOwned<TKelpImage> TKelpImage::CreateFromStream(TStream* stream) {
  TOwned<TKelpImage> image = MakeOwned<TKelpImage>();
  // Reads from the beginning wherever the stream stands, unlike LoadFromStream, which starts at
  // the current position.
  stream->SetPosition(0);
  image->LoadFromStream(stream);
  return image;
}

TOwned<TKelpImage> TKelpImage::CreateFromBitmap(TBitmap* bitmap, TAlphaFormat alphaFormat) {
  // 32-bit pixels are copied directly to keep their alpha, which the import from an HBITMAP
  // further down does not carry over. An empty bitmap gives an image without a handle on both
  // ways.
  if (bitmap->PixelFormat() == pf32bit) {
    const TKelpPixel32DynArray pixels = kpGetBitmapBits(bitmap);
    return CreateFromBits(pixels.data(), bitmap->Width(), bitmap->Height(), alphaFormat);
  }
  TOwned<TKelpImage> image = MakeOwned<TKelpImage>();
  if (bitmap->Empty())
    return image;
  GpBitmap* imported = nullptr;
  kpGdipCheck(kpGdiplus().GdipCreateBitmapFromHBITMAP(bitmap->Handle(), nullptr, &imported));
  image->SetImage(imported, TKelpImageFormatBMP::Class());
  return image;
}

TOwned<TKelpImage> TKelpImage::CreateFromBits(const TKelpPixel32* pixels, int width, int height,
                                              TAlphaFormat alphaFormat) {
  // An empty area gives an image without a handle. The upper limit is INT32_MAX bytes: 32768 by
  // 16384 pixels at 4 bytes make 2147483648, one too many.
  TOwned<TKelpImage> image = MakeOwned<TKelpImage>();
  if (width <= 0 || height <= 0)
    return image;
  // The byte size is checked wide: in 32 bits a large picture would wrap to a small copy.
  if (int64_t(width) * height * int64_t(sizeof(TKelpPixel32)) > INT32_MAX)
    OutOfMemoryError();
  // The image needs a block of its own, since its bitmap goes on drawing from it after the
  // caller's pixels may be gone.
  TKelpPixel32DynArray bits(pixels, pixels + size_t(width) * size_t(height));
  // With ignored alpha the fourth byte can hold anything, often 0, which the ARGB format below
  // would show as fully transparent.
  if (alphaFormat == afIgnored)
    for (TKelpPixel32& pixel : bits)
      pixel.A = 255;
  // The pixel format just tells GDI+ whether the colours are already multiplied by alpha; the
  // values themselves are not converted here.
  image->SetBits(std::move(bits), width, height,
                 alphaFormat == afPremultiplied ? PixelFormat32bppPARGB : PixelFormat32bppARGB);
  return image;
}

TOwned<TKelpImage> TKelpImage::CreateFromDib(TKelpBaseDib* dib, TAlphaFormat alphaFormat) {
  // GDI may batch drawing calls. Without the flush, reading the DIB's memory directly could miss
  // drawing that is still pending.
  GdiFlush();
  return CreateFromBits(dib->Pixels(), dib->Width(), dib->Height(), alphaFormat);
}

TOwned<TKelpImage> TKelpImage::CreateFromGraphic(TGraphic* graphic) {
  // The DIB is temporary: CreateFromBits copies its pixels, so it can be freed on return.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>();
  dib->Assign(graphic);
  return CreateFromDib(dib.get(), afPremultiplied);
}

TOwned<TKelpImage> TKelpImage::CreateFromHBitmap(HBITMAP bitmap, HPALETTE palette) {
  TOwned<TKelpImage> image = MakeOwned<TKelpImage>();
  GpBitmap* imported = nullptr;
  // A failed import leaves the image empty instead of raising, so callers have to check for an
  // empty result.
  if (kpGdiplus().GdipCreateBitmapFromHBITMAP(bitmap, palette, &imported) == Gdiplus::Ok)
    image->SetImage(imported, TKelpImageFormatBMP::Class());
  return image;
}

void TKelpImage::ReplaceHandle(GpImage* handle, TKelpPixel32DynArray bits) {
  // The old bitmap is disposed of before FBits is overwritten, because it may still draw from the
  // old block. The image owns the new handle from here on. FFormat is not touched, so callers that
  // need another format set it themselves.
  if (handle != FHandle) {
    if (FHandle != nullptr)
      kpGdiplus().GdipDisposeImage(FHandle);
    FHandle = handle;
  }
  FBits = std::move(bits);
  Changed();
}

// The bitmap draws from Bits, which move into the image with it: a vector keeps its block when
// moved, so the pointer GDI+ holds stays valid.
void TKelpImage::SetBits(TKelpPixel32DynArray bits, int width, int height, Gdiplus::PixelFormat pixelFormat) {
  // If GDI+ refuses the bitmap, the check raises before the image has changed, and the old picture
  // stays. The stride is given without padding, as four bytes a pixel already align each row.
  GpBitmap* bitmap = nullptr;
  kpGdipCheck(kpGdiplus().GdipCreateBitmapFromScan0(width, height, width * int(sizeof(TKelpPixel32)), pixelFormat,
                                                    reinterpret_cast<BYTE*>(bits.data()), &bitmap));
  ReplaceHandle(bitmap, std::move(bits));
  FFormat = TKelpImageFormatBMP::Class();
}

void TKelpImage::SetImage(GpImage* handle, TKelpImageFormatClass format) {
  // For the current handle only the change is announced. Going through ReplaceHandle with empty
  // bits would free the block from which that same bitmap may still draw.
  if (handle != FHandle)
    ReplaceHandle(handle, {});
  else
    Changed();
  FFormat = format != nullptr ? format : TKelpImageFormatBMP::Class();
  if (handle == nullptr)
    return;
  TGdiplusFunctions& gdip = kpGdiplus();
  GUID rawFormat{};
  // What GDI+ reports overrides the caller's format. A memory bitmap was not decoded from a file,
  // so it keeps the given format and needs no redrawing.
  if (gdip.GdipGetImageRawFormat(handle, &rawFormat) == Gdiplus::Ok) {
    if (IsEqualGUID(rawFormat, kRawFormatGIF))
      FFormat = TKelpImageFormatGIF::Class();
    else if (IsEqualGUID(rawFormat, kRawFormatJPEG))
      FFormat = TKelpImageFormatJPG::Class();
    else if (IsEqualGUID(rawFormat, kRawFormatPNG))
      FFormat = TKelpImageFormatPNG::Class();
    else if (IsEqualGUID(rawFormat, kRawFormatMemoryBMP))
      return;
  }
  // PNG pictures keep the decoded handle; what gets past this point is redrawn into a
  // premultiplied 32-bit bitmap. FFormat stays as it is, so a JPEG is still saved as JPEG later.
  if (FFormat == TKelpImageFormatPNG::Class())
    return;
  const int width = GetWidth();
  const int height = GetHeight();
  GpBitmap* converted = nullptr;
  if (gdip.GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &converted) != Gdiplus::Ok)
    throw Exception(L"Internal Error");
  // Frees the new bitmap if getting its graphics or drawing raises; Release then passes it on to
  // the image.
  TKelpGdipBitmap owner(converted);
  {
    // The inner block ends the graphics before the bitmap is handed over, so no drawing object is
    // attached to it when Changed runs.
    TKelpGdipGraphics graphics;
    kpGdipCheck(gdip.GdipGetImageGraphicsContext(converted, graphics.Receive()));
    kpGdipCheck(gdip.GdipDrawImageRectI(graphics.Get(), handle, 0, 0, width, height));
  }
  // This disposes of the handle passed in, so neither this method nor its caller may use that
  // handle afterwards.
  ReplaceHandle(owner.Release(), {});
}

void TKelpImage::Clear() { ReplaceHandle(nullptr, {}); }

void TKelpImage::LoadFromStream(TStream* stream) {
  // An unrecognised stream is not refused but handed to the BMP format's Load.
  TKelpImageFormatClass format = TKelpImageFormatRepository::GetFormat(stream);
  (format != nullptr ? format : TKelpImageFormatBMP::Class())->Load(stream, this);
}

void TKelpImage::SaveToStream(TStream* stream) {
  // The formats pass the handle on without testing it, so an empty image is stopped here.
  if (IsEmpty())
    throw EInvalidOperation(L"Image is empty");
  FFormat->Save(stream, this);
}

// Returns 0 for an empty image and also when GDI+ fails, so callers need no test for a handle.
// GetHeight does the same.
int TKelpImage::GetWidth() const {
  UINT width = 0;
  return FHandle != nullptr && kpGdiplus().GdipGetImageWidth(FHandle, &width) == Gdiplus::Ok ? int(width) : 0;
}

int TKelpImage::GetHeight() const {
  UINT height = 0;
  return FHandle != nullptr && kpGdiplus().GdipGetImageHeight(FHandle, &height) == Gdiplus::Ok ? int(height) : 0;
}

// GDI+ gives this size as floating-point numbers, and the casts cut off a fraction. Draw uses the
// result as the source area.
RECT TKelpImage::GetBounds() const {
  Gdiplus::REAL width = 0;
  Gdiplus::REAL height = 0;
  if (FHandle == nullptr || kpGdiplus().GdipGetImageDimension(FHandle, &width, &height) != Gdiplus::Ok)
    return {};
  return {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
}

// Locks the whole picture. A pixelFormat of 0 asks for the picture's own format, so nothing is
// converted. Each successful call needs an UnlockBits with the same data; after false there is
// nothing to unlock.
bool TKelpImage::LockBits(BitmapData& data, Gdiplus::PixelFormat pixelFormat, UINT mode) const {
  if (FHandle == nullptr)
    return false;
  const Gdiplus::GpRect area(0, 0, GetWidth(), GetHeight());
  return kpGdiplus().GdipBitmapLockBits(AsBitmap(FHandle), &area, mode,
                                        pixelFormat != 0 ? pixelFormat : GetPixelFormat(), &data) == Gdiplus::Ok;
}

bool TKelpImage::UnlockBits(BitmapData& data) const {
  return FHandle != nullptr && kpGdiplus().GdipBitmapUnlockBits(AsBitmap(FHandle), &data) == Gdiplus::Ok;
}

// 0 stands for no handle or a failed query. It matches none of the formats that ToBitmap copies
// directly.
Gdiplus::PixelFormat TKelpImage::GetPixelFormat() const {
  Gdiplus::PixelFormat format = 0;
  if (FHandle == nullptr || kpGdiplus().GdipGetImagePixelFormat(FHandle, &format) != Gdiplus::Ok)
    return 0;
  return format;
}

TOwned<TKelpBitmap> TKelpImage::ToBitmap(TAlphaFormat alphaFormat) const {
  const Gdiplus::PixelFormat format = GetPixelFormat();
  BitmapData data{};
  // These three formats have 32 bits a pixel and can be copied without conversion. Other formats,
  // or a failed lock, take the GDI+ conversion at the end, where alphaFormat plays no part.
  if ((format == PixelFormat32bppRGB || format == PixelFormat32bppPARGB || format == PixelFormat32bppARGB) &&
      LockBits(data, format, Gdiplus::ImageLockModeRead)) {
    const int width = int(data.Width);
    const int height = int(data.Height);
    TKelpPixel32DynArray pixels(size_t(width) * size_t(height));
    const auto* rows = static_cast<const uint8_t*>(data.Scan0);
    // Copies row by row because Stride is the distance between rows in the source and can be
    // negative for a picture stored bottom-up; ptrdiff_t keeps its sign. The target rows are
    // packed at width * 4 bytes.
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels.data() + size_t(y) * width, rows + ptrdiff_t(y) * data.Stride,
                  size_t(width) * sizeof(TKelpPixel32));
    // Unlocked as soon as the pixels are copied, so an exception while making the bitmap cannot
    // leave the picture locked.
    UnlockBits(data);
    TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(width, height, pf32bit, false);
    // The fourth byte carries no meaning in this format, so it is set to opaque and the
    // alphaFormat asked for is not applied.
    if (format == PixelFormat32bppRGB) {
      TKelpColors::MakeOpaque(pixels.data(), int(pixels.size()));
      kpSetBitmapBits(bitmap.get(), pixels.data());
      bitmap->SetAlphaFormat(afIgnored);
    } else {
      kpSetBitmapBits(bitmap.get(), pixels.data());
      // First names the form in which the pixels are stored, then asks for the wanted one, so that
      // the second call starts from what the pixels really are.
      bitmap->SetAlphaFormat(format == PixelFormat32bppPARGB ? afPremultiplied : afDefined);
      bitmap->SetAlphaFormat(alphaFormat);
    }
    return bitmap;
  }
  HBITMAP handle = nullptr;
  kpGdipCheck(kpGdiplus().GdipCreateHBITMAPFromBitmap(AsBitmap(FHandle), &handle, 0));
  TOwned<TKelpBitmap> bitmap = MakeOwned<TKelpBitmap>();
  bitmap->SetHandle(handle);
  return bitmap;
}

void TKelpImage::Draw(TCanvas* canvas, const RECT& rect, uint8_t alpha, bool tile) const {
  if (IsEmpty())
    return;
  TKelpGdipGraphics graphics;
  kpGdipCheck(kpGdiplus().GdipCreateFromHDC(canvas->Handle(), graphics.Receive()));
  // Declared after the graphics and therefore destroyed before it, so the modes are put back while
  // the graphics still exists.
  TDrawModes modes(graphics.Get(), FPixelOffsetMode, FInterpolation);
  kpGdipDrawImageAlpha(graphics.Get(), FHandle, rect, GetBounds(), tile, alpha);
}

void TKelpImage::Assign(TPersistent* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  TOwned<TKelpImage> made;
  // The tests run from the special to the general: a TBitmap is also a TGraphic and would
  // otherwise take the detour through a DIB.
  if (auto* image = kpDynamicCast<TKelpImage>(source)) {
    AssignImage(image);
    return;
  }
  if (auto* bitmap = kpDynamicCast<TBitmap>(source))
    made = CreateFromBitmap(bitmap, afPremultiplied);
  else if (auto* graphic = kpDynamicCast<TGraphic>(source))
    made = CreateFromGraphic(graphic);
  else {
    inherited::Assign(source);
    return;
  }
  // Takes the handle out of the temporary image, whose destructor then finds null and does not
  // dispose of it. The bits move along in the same call, because the bitmap draws from that block.
  ReplaceHandle(std::exchange(made->FHandle, nullptr), std::move(made->FBits));
  FFormat = made->FFormat;
}

void TKelpImage::AssignImage(const TKelpImage* source) {
  if (source == this)
    return;
  // The drawing settings are taken over even when the source has no picture.
  FPixelOffsetMode = source->FPixelOffsetMode;
  FInterpolation = source->FInterpolation;
  if (source->IsEmpty()) {
    Clear();
  } else if (source->FBits.empty()) {
    // A picture without a pixel block can be cloned by GDI+. If that fails, the image ends up
    // empty rather than keeping its former picture.
    GpImage* clone = nullptr;
    if (kpGdiplus().GdipCloneImage(source->FHandle, &clone) == Gdiplus::Ok)
      ReplaceHandle(clone, {});
    else
      Clear();
  } else {
    // SetBits copies the source's pixels, so neither image depends on the other's block. It also
    // sets FFormat to BMP, which is why the earlier format is remembered and put back.
    const TKelpImageFormatClass saved = FFormat;
    SetBits(source->FBits, source->GetWidth(), source->GetHeight(), source->GetPixelFormat());
    FFormat = saved;
  }
}

bool TKelpImage::Equals(const TKelpImage* other) const {
  if (other == this)
    return true;
  if (other == nullptr || other->GetWidth() != GetWidth() || other->GetHeight() != GetHeight())
    return false;
  // Empty images have a size of 0 by 0 and so pass the size test; two of them count as equal.
  if (IsEmpty() || other->IsEmpty())
    return IsEmpty() && other->IsEmpty();
  BitmapData mine{};
  BitmapData theirs{};
  // The 0 locks each picture in its own format, so raw bytes are compared and not colours. At a
  // width of 10, a 24-bit row takes 32 bytes and a 32-bit row 40, so the strides differ and the
  // result is false.
  if (!LockBits(mine, 0, Gdiplus::ImageLockModeRead))
    return false;
  bool equal = false;
  // The second picture is unlocked inside this branch and the first one after it, so each lock
  // taken is released once, whatever the comparison gives.
  if (other->LockBits(theirs, 0, Gdiplus::ImageLockModeRead)) {
    equal = mine.Width == theirs.Width && mine.Height == theirs.Height && mine.Stride == theirs.Stride;
    for (UINT y = 0; equal && y < mine.Height; ++y)
      equal = std::memcmp(static_cast<const uint8_t*>(mine.Scan0) + ptrdiff_t(y) * mine.Stride,
                          static_cast<const uint8_t*>(theirs.Scan0) + ptrdiff_t(y) * theirs.Stride,
                          size_t(std::abs(mine.Stride))) == 0;
    other->UnlockBits(theirs);
  }
  UnlockBits(mine);
  return equal;
}

// AssignImage gives the new image its own handle or pixel block, so changing or freeing one of the
// two leaves the other intact.
TOwned<TKelpImage> TKelpImage::Clone() const {
  TOwned<TKelpImage> clone = MakeOwned<TKelpImage>();
  clone->AssignImage(this);
  return clone;
}
