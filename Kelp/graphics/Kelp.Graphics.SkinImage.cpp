/*
 * Keeps a skin picture as 32-bit pixels in a DIB section, loads and saves it in several stream
 * forms, and draws one of its frames onto a canvas. The pixels are either awake in the bitmap or
 * asleep as a deflate stream, and code that touches them wakes them first. Setters go through a
 * change routine that drops the cached alpha flag and frame states, unless a stream is being
 * loaded, and then tells the listeners. Drawing premultiplies the picture, analyses its frames to
 * choose between skipping, filling, copying and blending, and uses one process-wide renderer
 * behind a lock, which must be created before the first draw.
 */
#include "Kelp.Graphics.SkinImage.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Hashes.h"
#include "Kelp.Math.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Stream.h"
#include "Platform.Format.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace {

// Atomic, so the level can be set on one thread while another packs. The value goes to deflateInit
// as an int, so an enumerator has to be a level that zlib accepts; any other makes the TDeflater
// constructor raise.
std::atomic<TKelpSkinImageCompressionLevel> GCompressionLevel{TKelpSkinImageCompressionLevel::Fastest};

// Smaller pictures are never put to sleep: 16 x 15 is 240 pixels and stays awake, 16 x 16 is 256
// and is packed.
constexpr int kMinDormantPixels = 256;
constexpr int64_t kMaxPixelBytes = std::numeric_limits<int32_t>::max();
constexpr int32_t kCurrentVersion = 1;
// Eight letters that name the form, then a 4-byte version.
constexpr int kHeaderSize = 12;
// The sum of the fields that ReadRecordForm takes in turn: five 4-byte numbers (20 bytes), six
// single bytes and two rectangles of 16 bytes each (32). A change to the fields read there must
// change this number too.
constexpr int kRecordSize = 58;

// The first two ids carry the picture, as plain pixels or as a deflate stream. The last two carry
// the frame option and data, without and with the analysed frame states.
constexpr int32_t kChunkBits = kpSkinChunkId("bits");
constexpr int32_t kChunkBitz = kpSkinChunkId("bitz");
constexpr int32_t kChunkDraw = kpSkinChunkId("draw");
constexpr int32_t kChunkLayt = kpSkinChunkId("layt");
constexpr int32_t kChunkFram = kpSkinChunkId("fram");
constexpr int32_t kChunkIfam = kpSkinChunkId("ifam");

constexpr int32_t kFlagHasAlpha = 1;
constexpr int32_t kFlagPremultiplied = 2;
// When neither of the two "only" bits is set, the sizing mode is automatic. When a stream sets
// both, ReadChunk lets the margins win.
constexpr int32_t kDrawAllowColoration = 1;
constexpr int32_t kDrawMarginsOnly = 2;
constexpr int32_t kDrawTileAreasOnly = 4;

// Marked noreturn, so a check can call it as its last word and the code below may rely on what was
// checked.
[[noreturn]] void StreamDamaged() { throw EKelpSkinImageException(L"Skin image stream is damaged"); }

// Widens zlib's message byte by byte. The cast through unsigned char keeps a byte above 127 from
// being sign-extended into a wrong wide character.
std::wstring ZLibText(int code) {
  const char* text = zError(code);
  std::wstring result;
  for (const char* p = text != nullptr ? text : ""; *p != 0; ++p)
    result += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return result;
}

// The byte count of Width x Height pixels; damaged when a side is negative or the bytes do not
// fit 31 bits. Two sides of 31 bits multiply within 64 bits, but four bytes for each of their
// pixels may not: the pixel count is bounded before it is scaled.
int32_t PixelBytes(int32_t width, int32_t height) {
  if (width < 0 || height < 0)
    StreamDamaged();
  const int64_t pixels = int64_t(width) * height;
  // The limit is 2147483647 / 4 = 536870911 pixels. 23170 x 23170 passes with 2147395600 bytes,
  // while 16384 x 32768 is 536870912 pixels, one too many.
  if (pixels > kMaxPixelBytes / int64_t(sizeof(TKelpPixel32)))
    StreamDamaged();
  return static_cast<int32_t>(pixels * int64_t(sizeof(TKelpPixel32)));
}

// The readers compare a declared length with this before they allocate, so a false length in a
// short stream raises instead of claiming memory.
int64_t Remaining(TStream& stream) { return stream.Size() - stream.Position(); }

uint8_t ReadByte(TStream& stream) {
  uint8_t value;
  stream.ReadBuffer(&value, 1);
  return value;
}

RECT ReadRect(TStream& stream) {
  RECT r;
  r.left = TKelpStreamHelper::ReadInt32(stream);
  r.top = TKelpStreamHelper::ReadInt32(stream);
  r.right = TKelpStreamHelper::ReadInt32(stream);
  r.bottom = TKelpStreamHelper::ReadInt32(stream);
  return r;
}

void WriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

void WriteRect(TStream& stream, const RECT& r) {
  TKelpStreamHelper::WriteInt32(stream, r.left);
  TKelpStreamHelper::WriteInt32(stream, r.top);
  TKelpStreamHelper::WriteInt32(stream, r.right);
  TKelpStreamHelper::WriteInt32(stream, r.bottom);
}

// RECT has no comparison operator of its own, so SetField and Equals compare the four sides here.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The deflate stream of one compression, ended on every way out.
class TDeflater {
public:
  explicit TDeflater(int level) {
    if (const int result = deflateInit(&FStream, level); result != Z_OK)
      throw EZLibCompressError(ZLibText(result));
  }
  ~TDeflater() { deflateEnd(&FStream); }
  // zlib's internal state points back at the z_stream it was started with, so a copied object
  // would hold a stream that zlib no longer accepts, and both copies would end the same state.
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Packs all of Data in one go and returns exactly the packed bytes. SizeHint only sets the first
  // buffer size: a poor hint costs a reallocation, not a wrong result. Use one TDeflater for each
  // call, because total_out counts from the start of the stream.
  std::vector<uint8_t> Pack(const uint8_t* data, uInt size, size_t sizeHint) {
    // At least 16 bytes, so next_out never points at an empty buffer.
    std::vector<uint8_t> out(std::max<size_t>(sizeHint, 16));
    FStream.next_in = const_cast<Bytef*>(data);
    FStream.avail_in = size;
    for (;;) {
      // Set again in each round because the resize below may move the buffer. total_out is the
      // number of bytes written so far, so output goes on right behind them.
      FStream.next_out = out.data() + FStream.total_out;
      FStream.avail_out = static_cast<uInt>(out.size() - FStream.total_out);
      const int result = deflate(&FStream, Z_FINISH);
      if (result == Z_STREAM_END)
        break;
      // With Z_FINISH, Z_OK and Z_BUF_ERROR both mean that the output room ran out before the end.
      // They lead to a larger buffer; other codes are real failures.
      if (result != Z_OK && result != Z_BUF_ERROR)
        throw EZLibCompressError(ZLibText(result));
      // A full buffer grows once to zlib's bound, so incompressible pixels cost one copy.
      out.resize(std::max<size_t>(out.size() + 256, deflateBound(&FStream, size)));
    }
    // Cuts off the unused tail. The vector's size is later saved as the packed length and used as
    // the next size hint, so it must be the exact count.
    out.resize(FStream.total_out);
    out.shrink_to_fit();
    return out;
  }

private:
  // Zeroed before the init call, which makes zlib use its own allocation routines.
  z_stream FStream{};
};

// The inflate stream of one unpacking, ended on every way out.
class TInflater {
public:
  TInflater() {
    if (const int result = inflateInit(&FStream); result != Z_OK)
      throw EZLibDecompressError(ZLibText(result));
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Inflates Data into exactly Size bytes of Out: False when the stream ends early or holds more;
  // EZLibDecompressError when it is damaged or cut short.
  bool UnpackExactly(const uint8_t* data, uInt dataSize, uint8_t* out, uInt size) {
    // zlib declares next_in without const in common builds, hence the cast; inflate only reads
    // from it.
    FStream.next_in = const_cast<Bytef*>(data);
    FStream.avail_in = dataSize;
    FStream.next_out = out;
    FStream.avail_out = size;
    // The end was reached in the first step: the result fits only when no output room is left
    // over. For 256 pixels, a stream that ends after 1000 of the 1024 bytes leaves 24 and gives
    // False.
    if (Step())
      return FStream.avail_out == 0;
    // The output is full but the stream goes on: one more byte proves whether it holds more.
    uint8_t probe;
    // A stream can fill the last output byte while its end mark and checksum are still unread. The
    // second step reads them into a one-byte room: if that byte stays unused, the stream held
    // exactly Size bytes; if it is filled, the stream held more.
    FStream.next_out = &probe;
    FStream.avail_out = 1;
    return Step() && FStream.avail_out == 1;
  }

private:
  z_stream FStream{};

  // True at the stream's end, False when the output is full before it.
  bool Step() {
    const int result = inflate(&FStream, Z_FINISH);
    if (result == Z_STREAM_END)
      return true;
    // Only a full output buffer counts as a normal stop. With room left over, inflate must have
    // run out of input, which falls through to the exception.
    if ((result == Z_OK || result == Z_BUF_ERROR) && FStream.avail_out == 0)
      return false;
    // Input used up before the end: a truncated stream.
    throw EZLibDecompressError(ZLibText(result == Z_OK ? Z_BUF_ERROR : result));
  }
};

// The analysis of one frame area. The alpha state ends the scan at the first different alpha:
// the frame then is partly transparent whatever follows.
TKelpSkinImageFrameState Analyze(const TKelpPixel32* pixels, int width, int height, int stride) noexcept {
  if (width <= 0 || height <= 0)
    return kpFrameTransparent;
  // The first pixel is the yardstick for the whole area: alpha that differs from it ends the scan,
  // colour that differs is only noted, because a later alpha may still decide the result.
  const TKelpPixel32 first = pixels[0];
  bool mixedColor = false;
  for (int y = 0; y < height; ++y) {
    const TKelpPixel32* row = pixels + ptrdiff_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x].A != first.A)
        return kpFrameTranslucent;
      mixedColor = mixedColor || !(row[x] == first);
    }
  }
  // Tested before the colours: pixels with alpha 0 show nothing, whatever colour they carry.
  // GetHasAlpha relies on this to recognise a picture whose alpha bytes were never filled in.
  if (first.A == 0)
    return kpFrameTransparent;
  // One alpha but several colours: with alpha 255 the frame is opaque and can be copied, with
  // alpha 128 throughout it has to be blended.
  if (mixedColor)
    return first.A == 255 ? kpFrameOpaque : kpFrameTranslucent;
  // A single colour is returned as the state itself, so a draw can fill with it and leave the
  // bitmap alone. The pixels are taken as premultiplied, and the colour is turned back to its
  // plain form because fills expect that.
  TKelpPixel32 color = first;
  TKelpColors::Unpremultiply(color);
  return TAlphaColor::FromPixel(color).Value;
}

}  // namespace

TKelpSkinImageCompressionLevel kpSkinImageCompressionLevel() noexcept { return GCompressionLevel.load(); }
void kpSetSkinImageCompressionLevel(TKelpSkinImageCompressionLevel level) noexcept { GCompressionLevel.store(level); }

// Stride counts pixels, not bytes, from one row to the next, so it can be larger than Width when
// the area is part of a wider picture.
TKelpSkinImageFrameState kpAnalyzePixels(const TKelpPixel32* pixels, int width, int height, int stride) noexcept {
  return Analyze(pixels, width, height, stride);
}

// ---- TKelpSkinFrameDormantData ------------------------------------------------------------------

TKelpSkinFrameDormantData::TKelpSkinFrameDormantData(const TKelpPixel32* pixels, int count, uint32_t sizeHint) {
  // A negative count packs as no pixels at all. Each pixel is four bytes.
  const size_t n = size_t(std::max(count, 0)) * 4;
  size_t hint = sizeHint;
  // Without an earlier packed size the guess is half the pixels plus a little for zlib's own
  // bytes. 256 pixels are 1024 bytes and give 524; 16 pixels are 64 bytes and give 32 + 12 + 21 =
  // 65, since small input hardly shrinks.
  if (hint == 0)
    hint = n / 2 + 12 + (n < 100 ? n / 3 : 0);
  TDeflater deflater(static_cast<int>(kpSkinImageCompressionLevel()));
  FData = deflater.Pack(reinterpret_cast<const uint8_t*>(pixels), static_cast<uInt>(n), hint);
}

// Copies the packed bytes, so two images never share one block and either may wake or be freed
// alone.
TKelpSkinFrameDormantData::TKelpSkinFrameDormantData(const TKelpSkinFrameDormantData& source)
    : TObject(), FData(source.FData) {}

TOwned<TKelpSkinFrameDormantData> TKelpSkinFrameDormantData::CreateFromStream(TStream& stream) {
  // The length comes from the stream and is checked against what is left before the buffer is
  // made. The form is the one SaveToStream writes: a 4-byte length, then the bytes.
  const int32_t size = TKelpStreamHelper::ReadInt32(stream);
  if (size < 0 || size > Remaining(stream))
    throw EReadError(L"Stream read error");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadBuffer(bytes.data(), size);
  return MakeOwned<TKelpSkinFrameDormantData>(std::move(bytes));
}

void TKelpSkinFrameDormantData::SaveToStream(TStream& stream) const {
  TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(FData.size()));
  TKelpStreamHelper::WriteBytes(stream, FData);
}

// Pixels must have room for Count pixels, and Count must be the number that was packed: a stream
// that unpacks to fewer or more is reported as corrupted, not cut or padded.
void TKelpSkinFrameDormantData::Unpack(TKelpPixel32* pixels, int count) const {
  TInflater inflater;
  if (!inflater.UnpackExactly(FData.data(), static_cast<uInt>(FData.size()), reinterpret_cast<uint8_t*>(pixels),
                              static_cast<uInt>(std::max(count, 0)) * 4))
    throw EKelpSkinImageException(L"Dormant data has been corrupted");
}

// Compares packed bytes without unpacking either side. The class test keeps a descendant from
// being equal to its base.
bool TKelpSkinFrameDormantData::Equals(const TKelpSkinFrameDormantData* other) const noexcept {
  return other != nullptr && other->ClassType() == ClassType() && other->FData == FData;
}

// Hashes the same packed bytes that Equals compares, so equal objects give equal hashes.
uint32_t TKelpSkinFrameDormantData::GetHashCode() const {
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::UpdateBytes(state, FData);
  return TKelpHashCRC32::Finalize(state);
}

// ---- TKelpSkinImage: life and state -------------------------------------------------------------

TKelpSkinImage::TKelpSkinImage() : FListeners(MakeOwned<TKelpListOf<TNotifyEvent>>()) {}

TKelpSkinImage::~TKelpSkinImage() { Clear(); }

// Answers for the colour schema interface first and leaves any other request to the base class.
HRESULT STDMETHODCALLTYPE TKelpSkinImage::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpColorSchema>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

// Empties the picture but keeps the drawing settings, the frame count and the listeners, and does
// not call Changed. The frame state arrays also stay and are only marked invalid, which lets
// CheckUnpacked bring them back to use.
void TKelpSkinImage::Clear() {
  FDormantData.reset();
  FBitmap.Reset();
  FBits = nullptr;
  FWidth = 0;
  FHeight = 0;
  FHasAlpha = TKelpBoolean::Default;
  FIsPremultiplied = false;
  FFramesInfoValid = false;
}

// The counter goes down first, so the Changed call of an inner block only resets the caches, and
// the outermost one also calls the listeners. That happens even if nothing was changed in between.
void TKelpSkinImage::EndUpdate() {
  --FUpdateCount;
  Changed();
}

void TKelpSkinImage::Changed() {
  // While a stream loads, the alpha flag and the frame states come from the stream itself. The
  // setters called for the later fields must not throw them away, or they would be worked out
  // again from the pixels.
  if (!FLoading) {
    FFramesInfoValid = false;
    FHasAlpha = TKelpBoolean::Default;
  }
  if (FUpdateCount > 0)
    return;
  // A copy, so a listener may add or remove listeners while it is called.
  for (const TNotifyEvent& listener : FListeners->ToArray())
    listener(this);
}

void TKelpSkinImage::ListenerAdd(const TNotifyEvent& event) { FListeners->Add(event); }
void TKelpSkinImage::ListenerRemove(const TNotifyEvent& event) { FListeners->Remove(event); }

// The common path of the setters: an equal value is dropped without a notification, and a new one
// is stored before Changed runs, so listeners already see it.
template <class T>
void TKelpSkinImage::SetField(T& field, const T& value) {
  if constexpr (std::is_same_v<T, RECT>) {
    if (SameRect(field, value))
      return;
  } else if (field == value) {
    return;
  }
  field = value;
  Changed();
}

void TKelpSkinImage::SetAllowColoration(bool value) { SetField(FAllowColoration, value); }
void TKelpSkinImage::SetFrameOption(uint8_t value) { SetField(FFrameOption, value); }
void TKelpSkinImage::SetFrameData(int32_t value) { SetField(FFrameData, value); }
void TKelpSkinImage::SetLayout(uint8_t value) { SetField(FLayout, value); }
void TKelpSkinImage::SetMargins(const RECT& value) { SetField(FMargins, value); }
void TKelpSkinImage::SetContentOffsets(const RECT& value) { SetField(FContentOffsets, value); }
void TKelpSkinImage::SetStretchMode(uint8_t value) { SetField(FStretchMode, value); }
void TKelpSkinImage::SetSizingMode(uint8_t value) { SetField(FSizingMode, value); }
void TKelpSkinImage::SetTileAreas(const RECT& value) { SetField(FTileAreas, value); }
void TKelpSkinImage::SetTileAreasVertical(bool value) { SetField(FTileAreasVertical, value); }

// The count is kept between 1 and the picture's length along the layout axis: asking for 200
// frames of a horizontal picture 90 pixels wide gives 90. An empty picture gives 1, and the lower
// bound protects the divisions in GetFrameWidth and GetFrameHeight. Size and layout must therefore
// be set before the count.
void TKelpSkinImage::SetFrameCount(int value) {
  const int limit = FLayout == kLayoutVertical ? FHeight : FWidth;
  SetField(FFrameCount, std::max(1, std::min(value, limit)));
}

// Tile areas come before margins: in automatic sizing a picture that has both is drawn by its tile
// areas. A sizing mode limited to one kind makes the other ignored, and a picture left with
// neither is drawn plainly.
TKelpSkinDrawMode TKelpSkinImage::DrawMode() const noexcept {
  if (FSizingMode != kpSkinSizingMarginsOnly && !kpTileAreasEmpty(FTileAreas))
    return TKelpSkinDrawMode::TileAreas;
  if (FSizingMode != kpSkinSizingTileAreasOnly &&
      (FMargins.left != 0 || FMargins.top != 0 || FMargins.right != 0 || FMargins.bottom != 0))
    return TKelpSkinDrawMode::NinePart;
  return TKelpSkinDrawMode::Plain;
}

// ---- Frames -------------------------------------------------------------------------------------

int TKelpSkinImage::GetFrameWidth() const noexcept {
  // Integer division: 100 pixels in 3 frames gives frames of 33, and the last column belongs to no
  // frame.
  return FLayout == kLayoutVertical ? FWidth : FWidth / FFrameCount;
}

int TKelpSkinImage::GetFrameHeight() const noexcept {
  return FLayout == kLayoutVertical ? FHeight / FFrameCount : FHeight;
}

// An index out of range gives frame 0 here, whereas GetFrameInfo raises for it. In the example of
// width 100 with 3 frames, index 2 gives the columns 66 to 99.
RECT TKelpSkinImage::GetFrameRect(int index) const noexcept {
  if (index < 0 || index >= FFrameCount)
    index = 0;
  if (FLayout == kLayoutVertical) {
    const int fh = GetFrameHeight();
    return {0, index * fh, FWidth, (index + 1) * fh};
  }
  const int fw = GetFrameWidth();
  return {index * fw, 0, (index + 1) * fw, FHeight};
}

void TKelpSkinImage::EnsureFramesInfo() {
  // A stream may set the frame count after its frame states: states of another count are stale.
  if (!FFramesInfoValid || FFramesInfo.size() != size_t(FFrameCount) ||
      FFramesInfoContent.size() != size_t(FFrameCount))
    CalculateFramesInfo();
}

// May wake the picture and premultiply its pixels, as the states are worked out on first use and
// kept until the next change.
TKelpSkinImageFrameState TKelpSkinImage::GetFrameInfo(int index) {
  EnsureFramesInfo();
  if (index < 0 || size_t(index) >= FFramesInfo.size())
    RaiseFmt<EInvalidArgument>(L"%s: %d is invalid FrameInfo index", ClassName(), index);
  return FFramesInfo[size_t(index)];
}

// The state of the frame's inner part, which the nine-part drawing uses to choose between leaving
// the centre out, filling it and drawing it.
TKelpSkinImageFrameState TKelpSkinImage::GetFrameContentInfo(int index) {
  EnsureFramesInfo();
  if (index < 0 || size_t(index) >= FFramesInfoContent.size())
    RaiseFmt<EInvalidArgument>(L"%s: %d is invalid FrameInfo index", ClassName(), index);
  return FFramesInfoContent[size_t(index)];
}

void TKelpSkinImage::CalculateFramesInfo() {
  FFramesInfo.assign(size_t(FFrameCount), kpFrameTransparent);
  FFramesInfoContent.assign(size_t(FFrameCount), kpFrameTransparent);
  // Needed before the analysis: it wakes a sleeping picture, so FBits is set, and Analyze reads a
  // uniform colour as premultiplied. Without it a half-transparent single colour would be stored
  // wrongly.
  SetPremultiplied(true);
  const bool ninePart = DrawMode() == TKelpSkinDrawMode::NinePart;
  for (int i = 0; i < FFrameCount && FBits != nullptr; ++i) {
    const RECT frame = GetFrameRect(i);
    // The area is cut to the picture before its pixels are read, because margins taken from a
    // stream can push the content rectangle outside. What is cut away entirely counts as
    // transparent.
    const auto analyze = [this](const RECT& r) {
      const int w = std::min<int>(r.right, FWidth) - std::max<int>(r.left, 0);
      const int h = std::min<int>(r.bottom, FHeight) - std::max<int>(r.top, 0);
      if (w <= 0 || h <= 0)
        return kpFrameTransparent;
      return Analyze(FBits + ptrdiff_t(std::max<int>(r.top, 0)) * FWidth + std::max<int>(r.left, 0), w, h, FWidth);
    };
    FFramesInfo[size_t(i)] = analyze(frame);
    const TKelpSkinImageFrameState state = FFramesInfo[size_t(i)];
    // The inside is analysed only for nine-part frames with mixed pixels. A frame that is
    // transparent or of one colour is so in each of its parts, and the other draw modes have no
    // separate centre, so there the state of the whole frame is reused.
    FFramesInfoContent[size_t(i)] =
        ninePart && (state == kpFrameTranslucent || state == kpFrameOpaque) ? analyze(kpRectContent(frame, FMargins))
                                                                           : state;
  }
  FFramesInfoValid = true;
}

// Not a plain getter: when the answer is unknown it wakes the picture, and pixels without any
// alpha are handed to the mask colour routine. Call it before reading or writing pixels that
// depend on that step.
bool TKelpSkinImage::GetHasAlpha() {
  if (FHasAlpha != TKelpBoolean::Default)
    return FHasAlpha == TKelpBoolean::True;
  CheckUnpacked();
  bool result = false;
  if (FBits != nullptr) {
    const TKelpSkinImageFrameState state = Analyze(FBits, FWidth, FHeight, FWidth);
    if (state == kpFrameTransparent) {
      // Pixels without any alpha are keyed by the mask colour.
      bool foundMask = false;
      // The search has to come before MakeTransparent, as the answer depends on the mask colour
      // still being in the pixels.
      for (int i = 0, n = Count(); i < n && !foundMask; ++i)
        foundMask = TKelpColors::IsMask(FBits[i]);
      TKelpColors::MakeTransparent(FBits, Count(), TKelpPixel32{255, 0, 255, 255});
      result = foundMask;
    } else {
      // Free of alpha are a picture of mixed colours at alpha 255 and one of a single colour at
      // alpha 255. A single colour at alpha 128 does have alpha.
      result = !(state == kpFrameOpaque || (kpFrameIsUniform(state) && TAlphaColor(state).GetAlpha() == 255));
    }
  }
  // The answer is kept until Changed or Clear resets it, so the scan runs once for each state of
  // the picture.
  FHasAlpha = TKelpBooleanHelper::From(result);
  return result;
}

// ---- Pixels -------------------------------------------------------------------------------------

TKelpPixel32* TKelpSkinImage::Bits() {
  CheckUnpacked();
  return FBits;
}

void TKelpSkinImage::SetSize(int width, int height) {
  // The old picture goes first, so a size that PixelBytes refuses leaves the image empty. Clear
  // also resets the alpha and premultiplied flags, so callers set these after SetSize.
  Clear();
  PixelBytes(width, height);
  // A picture without area is empty whatever its one side says, as its saved form is.
  if (int64_t(width) * height == 0)
    return;
  void* bits = nullptr;
  // The section's memory belongs to FBitmap, and FBits is only a view into it, so the two are
  // always dropped together. Callers fill the pixels themselves and call Changed where it is
  // needed.
  kpCreateDibSection(width, height, bits, FBitmap);
  FBits = static_cast<TKelpPixel32*>(bits);
  FWidth = width;
  FHeight = height;
}

void TKelpSkinImage::LoadFromBitmap(TBitmap* bitmap) {
  const TKelpPixel32DynArray pixels = bitmap->Empty() ? TKelpPixel32DynArray() : kpGetBitmapBits(bitmap);
  SetSize(bitmap->Empty() ? 0 : bitmap->Width(), bitmap->Empty() ? 0 : bitmap->Height());
  // Copies only when the source delivered at least a full picture, so the copy never reads past
  // the end of a shorter buffer.
  if (FBits != nullptr && pixels.size() >= size_t(Count()))
    std::memcpy(FBits, pixels.data(), size_t(Count()) * sizeof(TKelpPixel32));
  // The formats from 1 to 24 bits carry no alpha, so transparency can come only from the mask
  // colour.
  const TPixelFormat format = bitmap->PixelFormat();
  if (FBits != nullptr && format >= pf1bit && format <= pf24bit)
    TKelpColors::MakeTransparent(FBits, Count(), TKelpPixel32{255, 0, 255, 255});
  // Set after SetSize, which clears the flag.
  FIsPremultiplied = bitmap->AlphaFormat() == afPremultiplied;
  Changed();
}

void TKelpSkinImage::SetPremultiplied(bool value) {
  CheckUnpacked();
  if (FIsPremultiplied == value)
    return;
  // With alpha 255 throughout, both forms have the same bytes, so only the flag changes. With
  // alpha 128, a red of 255 becomes about 128 when premultiplied. GetHasAlpha runs while the flag
  // still tells the old form.
  if (GetHasAlpha()) {
    if (value)
      TKelpColors::Premultiply(FBits, Count());
    else
      TKelpColors::Unpremultiply(FBits, Count());
  }
  FIsPremultiplied = value;
}

void STDMETHODCALLTYPE TKelpSkinImage::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (IsEmpty() || !FAllowColoration || !schema.IsAssigned())
    return;
  // The schema works on plain colours, so the pixels are taken out of the premultiplied form,
  // which also wakes them. The next draw premultiplies them again.
  SetPremultiplied(false);
  TKelpColors::ApplyColorSchema(FBits, Count(), schema);
  Changed();
}

void TKelpSkinImage::Dormant() {
  if (FBits == nullptr || Count() < kMinDormantPixels)
    return;
  // Packed in full before the bitmap is let go: if packing raises, the picture stays awake and
  // whole. Size, flags and frame states stay as they are, so a sleeping image still answers for
  // them.
  auto packed = MakeOwned<TKelpSkinFrameDormantData>(FBits, Count(), FLastPackedSize);
  // Serves as the buffer size the next time. A picture that sleeps again with similar content then
  // usually needs no second allocation.
  FLastPackedSize = packed->Size();
  FDormantData = std::move(packed);
  FBitmap.Reset();
  FBits = nullptr;
}

// Does nothing for a picture that is awake or empty. Waking is no change: Changed is not called,
// and the caches and listeners stay as they were.
void TKelpSkinImage::CheckUnpacked() {
  if (FBits != nullptr || FDormantData == nullptr)
    return;
  // SetSize begins with Clear, which would reset these three although the pixels come back the
  // same. They are saved here and put back after it.
  const TKelpBoolean hasAlpha = FHasAlpha;
  const bool premultiplied = FIsPremultiplied;
  const bool framesInfoValid = FFramesInfoValid;
  FLastPackedSize = FDormantData->Size();
  // Moved out to a local first, because the Clear inside SetSize would otherwise free the packed
  // bytes before they are unpacked.
  TOwned<TKelpSkinFrameDormantData> data = std::move(FDormantData);
  // The sizes are passed by value, so Clear may set both fields to 0 without harm to the
  // arguments.
  SetSize(FWidth, FHeight);
  FHasAlpha = hasAlpha;
  FIsPremultiplied = premultiplied;
  FFramesInfoValid = framesInfoValid;
  data->Unpack(FBits, Count());
}

// ---- Copies and comparison ----------------------------------------------------------------------

void TKelpSkinImage::Assign(TPersistent* source) {
  // Without this test, the Clear in DoAssign would empty the picture before it is copied onto
  // itself.
  if (source == this)
    return;
  kpUpdating(*this, [&] {
    DoAssign(source);
    // DoAssign copies pixels and some fields directly, which the setters do not notice, so the
    // change is reported here.
    Changed();
  });
}

void TKelpSkinImage::DoAssign(TPersistent* source) {
  if (auto* bitmap = kpDynamicCast<TBitmap>(source)) {
    LoadFromBitmap(bitmap);
    return;
  }
  auto* image = kpDynamicCast<TKelpSkinImage>(source);
  if (image == nullptr) {
    inherited::Assign(source);
    return;
  }
  Clear();
  // A sleeping source is copied asleep: its packed bytes are duplicated and neither image is
  // unpacked. The sizes are set by hand because SetSize would make a bitmap.
  if (image->IsDormant()) {
    FWidth = image->FWidth;
    FHeight = image->FHeight;
    FDormantData = MakeOwned<TKelpSkinFrameDormantData>(*image->FDormantData);
  } else {
    SetSize(image->FWidth, image->FHeight);
    if (FBits != nullptr)
      std::memcpy(FBits, image->FBits, size_t(Count()) * sizeof(TKelpPixel32));
  }
  FIsPremultiplied = image->FIsPremultiplied;
  FHasAlpha = image->FHasAlpha;
  // Comes after the size is known, because SetFrameCount limits the count by this image's own
  // width or height.
  DoAssignParams(image);
}

void TKelpSkinImage::DoAssignParams(TKelpSkinImage* source) {
  FAllowColoration = source->FAllowColoration;
  FSizingMode = source->FSizingMode;
  SetFrameOption(source->FFrameOption);
  // The layout decides whether the frame count is limited by the height or by the width, so it is
  // set before SetFrameCount. In the wrong order, a vertical strip 16 wide with 20 frames would be
  // cut to 16.
  SetLayout(source->FLayout);
  SetMargins(source->FMargins);
  SetStretchMode(source->FStretchMode);
  SetTileAreas(source->FTileAreas);
  SetTileAreasVertical(source->FTileAreasVertical);
  SetContentOffsets(source->FContentOffsets);
  SetFrameCount(source->FFrameCount);
  SetFrameData(source->FFrameData);
}

bool TKelpSkinImage::Equals(TKelpSkinImage* other) {
  if (other == this)
    return true;
  if (other == nullptr || other->ClassType() != ClassType())
    return false;
  // The cheap fields come first, so most different images are told apart without unpacking pixels.
  // Equal sizes here also make the memcmp at the end valid for both buffers.
  if (FHeight != other->FHeight || FWidth != other->FWidth || !SameRect(FMargins, other->FMargins) ||
      FAllowColoration != other->FAllowColoration || FFrameOption != other->FFrameOption ||
      FFrameData != other->FFrameData || FLayout != other->FLayout || FStretchMode != other->FStretchMode ||
      !SameRect(FTileAreas, other->FTileAreas) || FTileAreasVertical != other->FTileAreasVertical ||
      !SameRect(FContentOffsets, other->FContentOffsets) || FSizingMode != other->FSizingMode ||
      FFrameCount != other->FFrameCount)
    return false;
  // Two sleeping images are compared by their packed bytes, so both stay asleep.
  if (IsDormant() && other->IsDormant())
    return FDormantData->Equals(other->FDormantData.get());
  // An asleep image equals its awake copy: both are compared awake.
  CheckUnpacked();
  other->CheckUnpacked();
  // A picture without pixels has a null pointer: two of them are equal, and one of them never
  // equals a picture with pixels.
  if (FBits == nullptr || other->FBits == nullptr)
    return FBits == other->FBits;
  return std::memcmp(FBits, other->FBits, size_t(Count()) * sizeof(TKelpPixel32)) == 0;
}

int TKelpSkinImage::GetHashCode() const { throw ENotSupportedException(L"TKelpSkinImage.GetHashCode"); }

// ---- Writing ------------------------------------------------------------------------------------

void TKelpSkinImage::SaveToStream(TStream& stream) {
  // The stream holds the eight letters, the version at byte 8, the chunk count at byte 12 and the
  // first chunk at byte 16.
  stream.WriteBuffer("KLPIMG32", 8);
  TKelpStreamHelper::WriteInt32(stream, kCurrentVersion);
  const int64_t countPosition = stream.Position();
  // The count is known only after the chunks are written, so a 0 keeps its place and is
  // overwritten below. This needs a stream that can go back to an earlier position.
  TKelpStreamHelper::WriteInt32(stream, 0);
  int count = 0;
  WriteChunks(stream, count);
  const int64_t end = stream.Position();
  stream.SetPosition(countPosition);
  TKelpStreamHelper::WriteInt32(stream, count);
  stream.SetPosition(end);
}

void TKelpSkinImage::WritePixelChunk(TStream& stream) {
  const bool compressed = kpSkinImageCompressionLevel() != TKelpSkinImageCompressionLevel::None;
  // The plain form writes straight from FBits, which is null while the picture sleeps.
  if (!compressed)
    CheckUnpacked();
  // Asked before any pixel is written: GetHasAlpha may wake the picture and pass its pixels
  // through the mask colour step, and the flags have to describe the pixels that are saved.
  const int32_t flags = (GetHasAlpha() ? kFlagHasAlpha : 0) | (FIsPremultiplied ? kFlagPremultiplied : 0);
  const int64_t chunk = TKelpStreamHelper::BeginWriteChunk(stream, compressed ? kChunkBitz : kChunkBits);
  TKelpStreamHelper::WriteInt32(stream, flags);
  TKelpStreamHelper::WriteInt32(stream, FWidth);
  TKelpStreamHelper::WriteInt32(stream, FHeight);
  if (!compressed) {
    // Tested only now, because GetHasAlpha may have woken the image. One that still sleeps is
    // saved with the bytes it already has; an awake one is packed into a temporary and stays
    // awake.
    stream.WriteBuffer(FBits, int64_t(Count()) * 4);
  } else if (IsDormant()) {
    FDormantData->SaveToStream(stream);
  } else {
    TKelpSkinFrameDormantData(FBits, Count(), FLastPackedSize).SaveToStream(stream);
  }
  TKelpStreamHelper::EndWriteChunk(stream, chunk);
}

void TKelpSkinImage::WriteChunks(TStream& stream, int& count) {
  // The pixels go first. On loading, SetFrameCount limits the count by the picture's size, so a
  // layout chunk read before the pixels would end up with one frame. An empty picture writes no
  // pixel chunk at all.
  if (!IsEmpty()) {
    WritePixelChunk(stream);
    ++count;
  }

  int64_t chunk = TKelpStreamHelper::BeginWriteChunk(stream, kChunkDraw);
  TKelpStreamHelper::WriteInt32(stream, (FAllowColoration ? kDrawAllowColoration : 0) |
                                            (FSizingMode == kpSkinSizingMarginsOnly ? kDrawMarginsOnly : 0) |
                                            (FSizingMode == kpSkinSizingTileAreasOnly ? kDrawTileAreasOnly : 0));
  WriteByte(stream, FStretchMode);
  TKelpStreamHelper::EndWriteChunk(stream, chunk);

  chunk = TKelpStreamHelper::BeginWriteChunk(stream, kChunkLayt);
  WriteByte(stream, FLayout == kLayoutVertical ? 1 : 0);
  // The layout byte stands before the count because ReadChunk sets them in this order, and the
  // limit of the count depends on the layout.
  TKelpStreamHelper::WriteInt32(stream, FFrameCount);
  WriteRect(stream, FMargins);
  WriteRect(stream, FContentOffsets);
  WriteByte(stream, FTileAreasVertical ? 1 : 0);
  WriteRect(stream, FTileAreas);
  TKelpStreamHelper::EndWriteChunk(stream, chunk);

  // States are written only when they are valid and match the present frame count; otherwise the
  // shorter chunk is written, and a reader works them out from the pixels. With 3 frames the long
  // payload is 5 + 2 * 3 * 4 = 29 bytes.
  const bool withStates = FFramesInfoValid && FFramesInfo.size() == size_t(FFrameCount) &&
                          FFramesInfoContent.size() == size_t(FFrameCount);
  chunk = TKelpStreamHelper::BeginWriteChunk(stream, withStates ? kChunkIfam : kChunkFram);
  WriteByte(stream, FFrameOption);
  TKelpStreamHelper::WriteInt32(stream, FFrameData);
  if (withStates) {
    for (TKelpSkinImageFrameState state : FFramesInfo)
      TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(state));
    for (TKelpSkinImageFrameState state : FFramesInfoContent)
      TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(state));
  }
  TKelpStreamHelper::EndWriteChunk(stream, chunk);
  // The draw, layout and frame chunks are always written, so the count is 3 for an empty picture
  // and 4 for one with pixels.
  count += 3;
}

// ---- Reading ------------------------------------------------------------------------------------

void TKelpSkinImage::LoadFromStream(TStream& stream) {
  const bool wasLoading = FLoading;
  // Makes Changed keep the alpha flag and the frame states that come from the stream. The old
  // value is put back at the end instead of false, so a nested load does not end the outer one's
  // loading state.
  FLoading = true;
  BeginUpdate();
  try {
    // The pixel chunks demand an empty image and raise otherwise, so the old picture goes before
    // anything is read. A failed load therefore does not bring it back.
    if (!IsEmpty() || FDormantData != nullptr)
      Clear();
    char header[kHeaderSize];
    const int32_t got = stream.Read(header, kHeaderSize);
    // A stream with fewer than 12 bytes left gives an empty image without an error.
    if (got == kHeaderSize) {
      const std::string_view magic(header, 8);
      int32_t version;
      std::memcpy(&version, header + 8, 4);
      // The letters choose the reader, and the version must be 1 for each form. Anything else goes
      // back 12 bytes and is tried as an ordinary picture file.
      if (version == kCurrentVersion && magic == "KLPIMG32")
        ReadChunkList(stream);
      else if (version == kCurrentVersion && magic == "QVXIMG32")
        ReadRecordForm(stream, true, false);
      else if (version == kCurrentVersion && magic == "ViRadUri")
        ReadRecordForm(stream, false, true);
      else {
        stream.Seek(-kHeaderSize, soFromCurrent);
        ReadPicture(stream);
      }
    }
  } catch (...) {
    AbandonUpdate();
    FLoading = wasLoading;
    throw;
  }
  try {
    // Runs while FLoading is still set, so the final Changed calls the listeners without dropping
    // the loaded states. A listener may raise, hence a second block that puts FLoading back.
    EndUpdate();
  } catch (...) {
    FLoading = wasLoading;
    throw;
  }
  FLoading = wasLoading;
}

void TKelpSkinImage::ReadPicture(TStream& stream) {
  char signature[2] = {};
  const int32_t got = stream.Read(signature, 2);
  // Only a peek: the stream goes back by the number of bytes really read, so the decoder starts at
  // the signature.
  stream.Seek(-got, soFromCurrent);
  if (got == 2 && signature[0] == 'B' && signature[1] == 'M') {
    TOwned<TKelpBitmap> bitmap = MakeOwned<TKelpBitmap>();
    bitmap->LoadFromStream(&stream);
    LoadFromBitmap(bitmap.get());
    return;
  }
  TKelpImage image;
  image.LoadFromStream(&stream);
  // Pictures that are not bitmaps are decoded by TKelpImage and taken premultiplied, which
  // LoadFromBitmap then notes from the bitmap's alpha format.
  TOwned<TKelpBitmap> bitmap = image.ToBitmap(afPremultiplied);
  LoadFromBitmap(bitmap.get());
}

void TKelpSkinImage::ReadChunkList(TStream& stream) {
  const int32_t chunkCount = TKelpStreamHelper::ReadInt32(stream);
  for (int32_t i = 0; i < chunkCount; ++i) {
    const int32_t id = TKelpStreamHelper::ReadInt32(stream);
    const int32_t size = TKelpStreamHelper::ReadInt32(stream);
    // A negative size ends the list quietly and keeps what was read so far, while a size beyond
    // the end of the stream raises.
    if (size < 0)
      return;
    const int64_t start = stream.Position();
    if (size > Remaining(stream))
      throw EReadError(L"Stream read error");
    // The chunk reads only its own payload: a short field raises instead of reading the next chunk.
    TKelpSubStream payload(&stream, start, size, false);
    ReadChunk(payload, id, size);
    // Goes to the end of the chunk by its declared size, however much of it was read. This steps
    // over chunks with unknown ids and over extra bytes at the end of known ones.
    stream.SetPosition(start + size);
  }
}

void TKelpSkinImage::ReadChunk(TStream& payload, int32_t id, int32_t size) {
  switch (id) {
    case kChunkBits:
      ReadPixelChunk(payload, size);
      break;
    case kChunkBitz:
      ReadPackedPixelChunk(payload, size);
      break;
    case kChunkDraw: {
      const int32_t flags = TKelpStreamHelper::ReadInt32(payload);
      SetAllowColoration((flags & kDrawAllowColoration) != 0);
      SetStretchMode(ReadByte(payload));
      SetSizingMode((flags & kDrawMarginsOnly)     ? kpSkinSizingMarginsOnly
                    : (flags & kDrawTileAreasOnly) ? kpSkinSizingTileAreasOnly
                                                   : kpSkinSizingAuto);
      break;
    }
    case kChunkLayt:
      // The layout is set before the count, whose limit depends on it. Both also need the
      // picture's size, which comes from a pixel chunk earlier in the list.
      SetLayout(ReadByte(payload) != 0 ? kLayoutVertical : kLayoutHorizontal);
      SetFrameCount(TKelpStreamHelper::ReadInt32(payload));
      SetMargins(ReadRect(payload));
      SetContentOffsets(ReadRect(payload));
      SetTileAreasVertical(ReadByte(payload) != 0);
      SetTileAreas(ReadRect(payload));
      break;
    case kChunkFram:
      SetFrameOption(ReadByte(payload));
      SetFrameData(TKelpStreamHelper::ReadInt32(payload));
      break;
    case kChunkIfam:
      ReadFrameStates(payload, size);
      break;
    default:
      break;
  }
}

void TKelpSkinImage::ReadPixelChunk(TStream& payload, int32_t size) {
  // A second pixel chunk in one stream is refused instead of replacing the first.
  if (!IsEmpty() || FDormantData != nullptr)
    throw EKelpSkinImageException(L"InvalidState");
  const int32_t flags = TKelpStreamHelper::ReadInt32(payload);
  const int32_t width = TKelpStreamHelper::ReadInt32(payload);
  const int32_t height = TKelpStreamHelper::ReadInt32(payload);
  const int32_t bytes = PixelBytes(width, height);
  // Three 4-byte fields stand before the pixels: a picture of 10 x 10 needs 12 + 400 = 412 bytes.
  // The check comes before SetSize, so no memory is taken for pixels that the chunk cannot hold.
  if (int64_t(size) < 12 + int64_t(bytes))
    StreamDamaged();
  SetSize(width, height);
  payload.ReadBuffer(FBits, bytes);
  // Set after SetSize, whose Clear resets both flags.
  FHasAlpha = TKelpBooleanHelper::From((flags & kFlagHasAlpha) != 0);
  FIsPremultiplied = (flags & kFlagPremultiplied) != 0;
}

void TKelpSkinImage::ReadPackedPixelChunk(TStream& payload, int32_t size) {
  if (!IsEmpty() || FDormantData != nullptr)
    throw EKelpSkinImageException(L"InvalidState");
  // Four 4-byte fields stand before the packed bytes: flags, width, height and the packed length.
  if (size < 16)
    StreamDamaged();
  const int32_t flags = TKelpStreamHelper::ReadInt32(payload);
  const int32_t width = TKelpStreamHelper::ReadInt32(payload);
  const int32_t height = TKelpStreamHelper::ReadInt32(payload);
  // Called only for its check: the sizes must describe a picture that can be unpacked later.
  PixelBytes(width, height);
  const int32_t packedSize = TKelpStreamHelper::ReadInt32(payload);
  // A picture with a size always comes with packed bytes, so it never exists without pixels.
  if (packedSize < 0 || packedSize > size - 16 || (packedSize == 0 && int64_t(width) * height > 0))
    StreamDamaged();
  if (int64_t(width) * height > 0) {
    std::vector<uint8_t> packed(static_cast<size_t>(packedSize));
    payload.ReadBuffer(packed.data(), packedSize);
    // The picture is loaded asleep and unpacked on first use. Damaged packed bytes are therefore
    // noticed only then, by the exception from Unpack.
    FDormantData = MakeOwned<TKelpSkinFrameDormantData>(std::move(packed));
  }
  if (FDormantData != nullptr) {
    FWidth = width;
    FHeight = height;
  }
  FHasAlpha = TKelpBooleanHelper::From((flags & kFlagHasAlpha) != 0);
  FIsPremultiplied = (flags & kFlagPremultiplied) != 0;
}

void TKelpSkinImage::ReadFrameStates(TStream& payload, int32_t size) {
  SetFrameOption(ReadByte(payload));
  SetFrameData(TKelpStreamHelper::ReadInt32(payload));
  // The number of states is not stored, so the layout chunk must have set the frame count before
  // this one is read.
  const size_t count = size_t(FFrameCount);
  // One byte of option and four of data stand before the states. With 3 frames, 17 bytes hold one
  // list and 29 hold both.
  if (int64_t(size) < 5 + 4 * int64_t(count))
    throw EReadError(L"Stream read error");
  TKelpSkinImageFrameStateArray states(count), content;
  for (size_t i = 0; i < count; ++i)
    states[i] = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(payload));
  // Anything beyond the first list is taken as a full second list, and a short one raises when its
  // fields are read. Without a second list the inside of each frame is taken to be like the frame
  // itself.
  if (int64_t(size) > 5 + 4 * int64_t(count)) {
    content.resize(count);
    for (size_t i = 0; i < count; ++i)
      content[i] = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(payload));
  } else {
    content = states;
  }
  // Stored only after all reads succeeded, so a short chunk leaves no half-filled arrays marked as
  // valid.
  FFramesInfo = std::move(states);
  FFramesInfoContent = std::move(content);
  FFramesInfoValid = true;
}

void TKelpSkinImage::ReadRecordForm(TStream& stream, bool skipFrameBytes, bool stretchModePlusOne) {
  uint8_t record[kRecordSize];
  stream.ReadBuffer(record, kRecordSize);
  // The fixed record is read in one piece and then parsed from memory, so the main stream already
  // stands at the pixels while the fields are taken apart.
  TOwned<TMemoryStream> fields = MakeOwned<TMemoryStream>();
  fields->WriteBuffer(record, kRecordSize);
  fields->SetPosition(0);
  TStream& r = *fields;
  // The reading order is the record's layout. Each value goes to a local first, because most can
  // be applied only after the picture has its size.
  const int32_t pixelBytes = TKelpStreamHelper::ReadInt32(r);
  const bool premultiplied = ReadByte(r) != 0;
  const bool hasAlpha = ReadByte(r) != 0;
  const int32_t frameCount = TKelpStreamHelper::ReadInt32(r);
  const uint8_t frameOption = ReadByte(r);
  const int32_t frameData = TKelpStreamHelper::ReadInt32(r);
  const uint8_t layout = ReadByte(r) != 0 ? kLayoutVertical : kLayoutHorizontal;
  const RECT margins = ReadRect(r);
  uint8_t stretchMode = ReadByte(r);
  const RECT tileAreas = ReadRect(r);
  const bool tileAreasVertical = ReadByte(r) != 0;
  const int32_t width = TKelpStreamHelper::ReadInt32(r);
  const int32_t height = TKelpStreamHelper::ReadInt32(r);
  // In this form the mode is stored one higher: 0 and 1 both give plain stretching, 2 becomes 1
  // and 3 becomes 2.
  if (stretchModePlusOne)
    stretchMode = stretchMode <= 1 ? kpSkinStretch : uint8_t(stretchMode - 1);

  // The record gives both a byte count and the sizes. The count may be smaller than the picture
  // but never larger, or the read would run past the bitmap's memory.
  const int32_t pictureBytes = PixelBytes(width, height);
  if (pixelBytes < 0 || pixelBytes > pictureBytes)
    StreamDamaged();
  // The picture is made before its pixels are read: a stream that cannot hold the picture it
  // declares must not get its memory first.
  if (pictureBytes > Remaining(stream))
    throw EReadError(L"Stream read error");
  SetSize(width, height);
  if (pixelBytes > 0)
    stream.ReadBuffer(FBits, pixelBytes);

  // The same order as elsewhere: the size is already set, the layout comes next, and then the
  // frame count that depends on both.
  SetLayout(layout);
  SetFrameCount(frameCount);
  SetTileAreas(tileAreas);
  SetTileAreasVertical(tileAreasVertical);
  SetMargins(margins);
  SetFrameData(frameData);
  SetFrameOption(frameOption);
  SetStretchMode(stretchMode);
  FHasAlpha = TKelpBooleanHelper::From(hasAlpha);
  FIsPremultiplied = premultiplied;

  if (skipFrameBytes) {
    if (frameCount < 0)
      StreamDamaged();
    // Steps over one byte for each frame, by the count in the record and not by the limited
    // FFrameCount, and never past the end of the stream.
    stream.Seek(std::min<int64_t>(frameCount, Remaining(stream)), soFromCurrent);
  }
  // The offsets follow the pixels and may be absent: with fewer than 16 bytes left they are all 0.
  SetContentOffsets(Remaining(stream) >= 16 ? ReadRect(stream) : RECT{});
}

// ---- Drawing ------------------------------------------------------------------------------------

namespace {

using TPartProc = void (*)(const RECT& dest, const RECT& source);
using TFillProc = void (*)(const RECT& dest, TAlphaColor color);

// The renderer's process-wide state. The per-draw fields belong to the thread that holds Lock.
struct TRendererState {
  TKelpCriticalSection Lock{nullptr, L"SkinImageRender"};
  // Made by the first draw that needs it and kept for later ones, until kpFreeSkinImageRenderer
  // deletes the state.
  TMemoryDC SharedDC;
  TKelpSkinImage* Image = nullptr;
  int FrameIndex = 0;
  RECT FrameRect{};
  TCanvas* Canvas = nullptr;
  // The object that was in the shared DC before the image's bitmap. GDI lets a bitmap be selected
  // into only one DC at a time, so it must be put back after each draw.
  HGDIOBJ PreviousObject = nullptr;
  // AC_SRC_ALPHA makes GDI read the source as premultiplied, which is why DrawFrame calls
  // SetPremultiplied(true). The constant alpha is set anew by each draw.
  BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  bool Tiled = false;
  int ScaleDpi = 96;
  TPartProc DrawPart = nullptr;
  TFillProc FillPart = nullptr;
};
TRendererState* GRenderer = nullptr;

// The one checked way to the state. The drawing helpers below use GRenderer directly, because they
// run only inside a TRenderer, whose constructor has come through here.
TRendererState& Renderer() {
  if (GRenderer == nullptr)
    throw EInvalidOperation(L"Skin images are drawn only while the graphics services run");
  return *GRenderer;
}

bool IsEmptyPart(const RECT& r) noexcept { return kpRectWidth(r) <= 0 || kpRectHeight(r) <= 0; }

// A length of the picture as drawn at the draw's scale.
int Scaled(int value) { return kpDpiScale(value, GRenderer->ScaleDpi); }

// Makes no test for empty rectangles; the callers leave them out or make their cells at least one
// pixel large.
void AlphaBlendPart(HDC destDC, const RECT& dest, const RECT& source) {
  GdiAlphaBlend(destDC, dest.left, dest.top, kpRectWidth(dest), kpRectHeight(dest), GRenderer->SharedDC.Get(),
                source.left, source.top, kpRectWidth(source), kpRectHeight(source), GRenderer->Blend);
}

void CopyPart(HDC destDC, const RECT& dest, HDC sourceDC, const RECT& source) {
  // Equal sizes are copied pixel for pixel, and only different ones go through the stretching
  // routine.
  if (kpRectSameSize(dest, source))
    BitBlt(destDC, dest.left, dest.top, kpRectWidth(dest), kpRectHeight(dest), sourceDC, source.left, source.top,
           SRCCOPY);
  else
    kpStretchBlt(destDC, sourceDC, dest, source);
}

void AlphaStretch(const RECT& dest, const RECT& source) {
  if (IsEmptyPart(dest) || IsEmptyPart(source))
    return;
  AlphaBlendPart(GRenderer->Canvas->Handle(), dest, source);
}

// Up to this many visible cells are put on one by one; more are composed off screen first.
constexpr int kMaxDirectTiles = 10;

// The part of Dest that the DC can show; false when there is none.
bool VisiblePart(HDC dc, const RECT& dest, RECT& visible) {
  RECT clip;
  const int kind = GetClipBox(dc, &clip);
  if (kind == NULLREGION)
    return false;
  // When the clip box cannot be had, the whole of Dest counts as visible: more is drawn than
  // needed, but nothing is lost.
  if (kind == ERROR)
    clip = dest;
  return IntersectRect(&visible, &dest, &clip) != FALSE;
}

// Tiles Width x Height from the cell drawn at its top left: each copy doubles what is filled,
// first along the top row, then the whole width downwards.
void FillFromFirstCell(HDC dc, int width, int height, SIZE cell) {
  // A row 100 wide with cells of 16 takes three copies: 16 pixels at 16, 32 at 32 and the last 36
  // at 64. Source and target never overlap, since each copy starts where the filled part ends. A
  // cell side of 0 would never end the loop.
  for (int filled = cell.cx; filled < width; filled *= 2)
    BitBlt(dc, filled, 0, std::min(filled, width - filled), cell.cy, dc, 0, 0, SRCCOPY);
  for (int filled = cell.cy; filled < height; filled *= 2)
    BitBlt(dc, 0, filled, width, std::min(filled, height - filled), dc, 0, 0, SRCCOPY);
}

// The composed band of tiles is at least this high: a few calls cover any height.
constexpr int kMinBandHeight = 64;

// Covers Dest with copies of Source at the draw's scale, row by row from Dest's top left, as far
// as the canvas shows Dest: the work follows what is visible, not Dest's size. A few cells are
// put on one by one; more are composed once into a band of whole cell rows as wide as the visible
// part (from one cell by doubling copies), which then goes on band after band. Blend blends with
// the draw's alpha, else copies.
void TilePart(const RECT& dest, const RECT& source, bool blend) {
  if (IsEmptyPart(dest) || IsEmptyPart(source))
    return;
  // A side scaled down to nothing is raised to 1, since the cell size is a divisor and a loop step
  // below.
  const SIZE cell{std::max(Scaled(kpRectWidth(source)), 1), std::max(Scaled(kpRectHeight(source)), 1)};
  const HDC destDC = GRenderer->Canvas->Handle();
  RECT visible;
  if (!VisiblePart(destDC, dest, visible))
    return;
  // The top left of the first cell that the visible part touches.
  const LONG left = dest.left + (visible.left - dest.left) / cell.cx * cell.cx;
  const LONG top = dest.top + (visible.top - dest.top) / cell.cy * cell.cy;
  // Rounded up, so a partly visible cell counts. With Dest starting at 0, the columns 50 to 130
  // visible and cells of 16, left is 48 and there are (130 - 48 + 15) / 16 = 6 columns. The sums
  // are made in 64 bits so that they cannot overflow.
  const int64_t columns = (int64_t(visible.right) - left + cell.cx - 1) / cell.cx;
  const int64_t rows = (int64_t(visible.bottom) - top + cell.cy - 1) / cell.cy;
  const HDC sourceDC = GRenderer->SharedDC.Get();
  if (columns * rows <= kMaxDirectTiles) {
    // The cells start on the grid and may stick out over the visible part, so the canvas is
    // clipped to it while they are drawn.
    TKelpClippedDraw clip(GRenderer->Canvas, visible);
    if (!clip.Active())
      return;
    for (LONG y = top; y < visible.bottom; y += cell.cy)
      for (LONG x = left; x < visible.right; x += cell.cx) {
        const RECT target{x, y, x + cell.cx, y + cell.cy};
        if (blend)
          AlphaBlendPart(destDC, target, source);
        else
          CopyPart(destDC, target, sourceDC, source);
      }
    return;
  }
  // Whole rows of cells, so the next band continues the pattern without a seam: cells 16 high give
  // 64, cells 40 high give 80. It is cut when less than that is to be covered, and then one band
  // is enough.
  const int bandHeight = int(std::min<int64_t>(kpDivCeil(kMinBandHeight, cell.cy) * int64_t(cell.cy),
                                               int64_t(visible.bottom) - top));
  TOwned<TKelpDib> band = MakeOwned<TKelpDib>(visible.right - left, bandHeight);
  // The cell goes into the band as a plain copy, also for a blended draw. Blending takes place
  // once, when the band is put on the canvas.
  CopyPart(band->DC(), RECT{0, 0, cell.cx, cell.cy}, sourceDC, source);
  FillFromFirstCell(band->DC(), band->Width(), band->Height(), cell);
  // The band starts at a cell edge, which may lie left of the visible part. In the example with 50
  // and 48, its first 2 columns are skipped.
  const int x = visible.left - left;
  const int width = kpRectWidth(visible);
  for (LONG bandTop = top; bandTop < visible.bottom; bandTop += bandHeight) {
    // The first band may begin above the visible part. The rows above it are left out, both on the
    // canvas and, through y0 - bandTop, in the band.
    const LONG y0 = std::max(bandTop, visible.top);
    const int height = int(std::min<LONG>(bandTop + bandHeight, visible.bottom) - y0);
    if (blend)
      GdiAlphaBlend(destDC, visible.left, y0, width, height, band->DC(), x, y0 - bandTop, width, height,
                    GRenderer->Blend);
    else
      BitBlt(destDC, visible.left, y0, width, height, band->DC(), x, y0 - bandTop, SRCCOPY);
  }
}

void AlphaTile(const RECT& dest, const RECT& source) { TilePart(dest, source, true); }

void OpaqueCopy(const RECT& dest, const RECT& source) {
  // One routine serves both stretch modes for opaque frames, so the choice in TRenderer's
  // constructor needs no separate opaque tiling. TilePart tests for empty parts itself.
  if (GRenderer->Tiled) {
    TilePart(dest, source, false);
    return;
  }
  if (IsEmptyPart(dest) || IsEmptyPart(source))
    return;
  kpStretchBlt(GRenderer->Canvas->Handle(), GRenderer->SharedDC.Get(), dest, source);
}

void FillPart(const RECT& dest, TAlphaColor color) { kpFillRectAlpha(GRenderer->Canvas, dest, color, 0); }

bool FrameIsOpaque(TKelpSkinImageFrameState state) noexcept {
  // A uniform state is the colour itself with its alpha in the top byte, so shifting by 24 leaves
  // the alpha.
  return state == kpFrameOpaque || (kpFrameIsUniform(state) && state >> 24 == 255);
}

// One axis of a rectangle as [Start, End).
struct TSpan {
  int Start;
  int End;
};

// Head, tile 1, middle, tile 2 and tail of [S, E) for a frame of Length along the axis: on the
// frame itself the parts are exactly the tile areas' pieces; on a longer span the tiles take the
// extra length and the middle keeps its size, centred between them when there are two.
void SplitFiveParts(TSpan (&parts)[5], int s, int e, int length, const RECT& tileAreas) {
  // The rectangle is used as four numbers, not as an area: the start and length of the first tile,
  // then the start and length of the second, counted from the frame's start.
  const int tile1Start = tileAreas.left, tile1Length = tileAreas.top;
  const int tile2Start = tileAreas.right, tile2Length = tileAreas.bottom;
  const int headEnd = s + tile1Start;
  const int tailLength = length - tile2Start - tile2Length;
  const int tailStart = e - tailLength;
  // A frame of 100 with tiles of 20 at 10 and at 60 has a head of 10, a tail of 20 and a middle of
  // 30. From 0 to 200 the middle is centred between 30 and 160, which gives the parts 0-10, 10-80,
  // 80-110, 110-180 and 180-200.
  const int middleLength = length - tile1Start - tailLength - tile2Length - tile1Length;
  TSpan middle{headEnd, tailStart};
  if (tile1Length > 0 && tile2Length > 0) {
    RECT span{headEnd + tile1Length, 0, tailStart - tile2Length, 0};
    kpRectCenterHorz(span, middleLength);
    middle = {span.left, span.right};
  } else if (tile1Length > 0) {
    middle = {tailStart - middleLength, tailStart};
  } else if (tile2Length > 0) {
    middle = {headEnd, headEnd + middleLength};
  }
  parts[0] = {s, headEnd};
  parts[1] = {headEnd, middle.Start};
  parts[2] = middle;
  parts[3] = {middle.End, tailStart};
  parts[4] = {tailStart, e};
}

// The tile areas and the frame's Length along their axis as drawn at the draw's scale: the head,
// the tiles, the middle and the tail are scaled one by one, so they still add up.
void ScaleTileAreas(RECT& tileAreas, int& length) {
  const int head = Scaled(tileAreas.left);
  const int tile1 = Scaled(tileAreas.top);
  const int middle = Scaled(tileAreas.right - tileAreas.left - tileAreas.top);
  const int tile2 = Scaled(tileAreas.bottom);
  const int tail = Scaled(length - tileAreas.right - tileAreas.bottom);
  // Packed again as start, length, start, length, the form that SplitFiveParts reads. The second
  // start is built from the scaled pieces, so rounding leaves no gap or overlap between them.
  tileAreas = RECT{head, tile1, head + tile1 + middle, tile2};
  length = head + tile1 + middle + tile2 + tail;
}

// Rect with its extent along one axis replaced by Span.
RECT WithSpan(RECT rect, const TSpan& span, bool vertical) noexcept {
  (vertical ? rect.top : rect.left) = span.Start;
  (vertical ? rect.bottom : rect.right) = span.End;
  return rect;
}

void CenterFrame(RECT& rect, int frameWidth, int frameHeight) {
  kpRectCenterHorz(rect, frameWidth);
  kpRectCenterVert(rect, frameHeight);
}

// Near and Far shrunk in proportion when together they exceed Extent, so the two borders meet
// instead of overlapping (which would blend the overlap twice).
void FitMarginPair(LONG& nearMargin, LONG& farMargin, LONG extent) {
  const int64_t sum = int64_t(nearMargin) + farMargin;
  if (sum <= extent || sum <= 0)
    return;
  if (extent <= 0) {
    nearMargin = farMargin = 0;
    return;
  }
  // Margins of 30 and 10 in an extent of 20 become 30 * 20 / 40 = 15 and the remaining 5. The far
  // one is the remainder and not scaled itself, so the two always fill the extent exactly.
  nearMargin = LONG(kpMulDiv(nearMargin, extent, LONG(std::min<int64_t>(sum, INT32_MAX))));
  farMargin = extent - nearMargin;
}

RECT FitMargins(RECT margins, const RECT& rect) {
  FitMarginPair(margins.left, margins.right, kpRectWidth(rect));
  FitMarginPair(margins.top, margins.bottom, kpRectHeight(rect));
  return margins;
}

// The renderer: one draw at a time. Construction takes the lock and selects the image's bitmap
// into the shared DC; destruction puts the DC's previous object back, clears the per-draw state
// and releases the lock, also when drawing raises.
class TRenderer {
public:
  TRenderer(TKelpSkinImage* image, TCanvas* canvas, int frameIndex, TKelpSkinImageFrameState state, uint8_t alpha,
            int scaleDpi)
      : FState(Renderer()), FGuard(FState.Lock) {
    FState.Image = image;
    FState.FrameIndex = frameIndex;
    FState.FrameRect = image->GetFrameRect(frameIndex);
    FState.Canvas = canvas;
    if (!FState.SharedDC) {
      FState.SharedDC.Reset(CreateCompatibleDC(nullptr));
      if (!FState.SharedDC)
        throw EOutOfResources(L"Out of system resources");
    }
    // The image must be awake here, since a sleeping one has no bitmap. DrawFrame sees to that
    // before it makes the renderer.
    FState.PreviousObject = SelectObject(FState.SharedDC.Get(), image->Bitmap());
    FState.Blend.SourceConstantAlpha = alpha;
    FState.Tiled = image->StretchMode() == kpSkinTile;
    FState.ScaleDpi = scaleDpi;
    // Plain copying is chosen only when neither the frame nor the draw's alpha lets anything show
    // through. Otherwise the part is blended, tiled or stretched as the image says.
    FState.DrawPart = alpha == 255 && FrameIsOpaque(state) ? OpaqueCopy : FState.Tiled ? AlphaTile : AlphaStretch;
    FState.FillPart = FillPart;
  }
  // The guard is a member and is destroyed after this body, so the state is cleared while the lock
  // is still held.
  ~TRenderer() {
    if (FState.PreviousObject != nullptr)
      SelectObject(FState.SharedDC.Get(), FState.PreviousObject);
    FState.Image = nullptr;
    FState.FrameIndex = 0;
    FState.FrameRect = {};
    FState.Canvas = nullptr;
    FState.PreviousObject = nullptr;
    FState.ScaleDpi = 96;
    FState.DrawPart = nullptr;
    FState.FillPart = nullptr;
  }
  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  void Draw(RECT rect) {
    switch (FState.Image->DrawMode()) {
      case TKelpSkinDrawMode::Plain:
        if (FState.Image->StretchMode() == kpSkinCenter)
          CenterFrame(rect, Scaled(FState.Image->GetFrameWidth()), Scaled(FState.Image->GetFrameHeight()));
        FState.DrawPart(rect, FState.FrameRect);
        break;
      case TKelpSkinDrawMode::NinePart:
        DrawNineParts(rect);
        break;
      case TKelpSkinDrawMode::TileAreas:
        DrawTileAreas(rect);
        break;
    }
  }

private:
  // Declared before the guard because members are initialised in this order: Renderer() first
  // raises if there is no state, and only then is its lock taken.
  TRendererState& FState;
  TKelpSectionGuard FGuard;

  // The borders are drawn at the draw's scale; in a rectangle smaller than two of them they
  // shrink in proportion. In centre mode the centre keeps the frame centre's scaled size.
  void DrawNineParts(const RECT& rect) {
    TKelpSkinImage& image = *FState.Image;
    const RECT& frame = FState.FrameRect;
    const uint8_t mode = image.StretchMode();
    RECT dest[9], source[9];
    // The source is cut in the picture's own pixels, with margins that are not scaled. Only the
    // destination margins below follow the draw's scale.
    kpRectSplitNineParts(source, FitMargins(image.Margins(), frame), frame, frame, mode);
    const RECT margins = image.Margins();
    const RECT scaled{Scaled(margins.left), Scaled(margins.top), Scaled(margins.right), Scaled(margins.bottom)};
    // In this mode the centre's size comes from the frame rectangle, so a scaled one is passed for
    // the destination.
    if (mode == kpLayoutKeepCenter)
      kpRectSplitNineParts(dest, scaled, rect, RECT{0, 0, Scaled(kpRectWidth(frame)), Scaled(kpRectHeight(frame))},
                           mode);
    else
      kpRectSplitNineParts(dest, FitMargins(scaled, rect), rect, frame, mode);
    // The parts 0 to 7 are the borders, and 8 is the centre, handled below by its own state.
    for (int i = 0; i < 8; ++i)
      FState.DrawPart(dest[i], source[i]);
    const TKelpSkinImageFrameState centre = image.GetFrameContentInfo(FState.FrameIndex);
    if (centre == kpFrameTransparent)
      return;
    // A centre of one colour is filled, which saves stretching or tiling the bitmap over the
    // largest part.
    if (kpFrameIsUniform(centre))
      FState.FillPart(dest[8], TAlphaColor(centre));
    else
      FState.DrawPart(dest[8], source[8]);
  }

  void DrawTileAreas(const RECT& rect) {
    TKelpSkinImage& image = *FState.Image;
    const bool vertical = image.TileAreasVertical();
    const RECT& frame = FState.FrameRect;
    const int length = vertical ? image.GetFrameHeight() : image.GetFrameWidth();
    // Only the destination's copy is scaled. The source is split with the image's own tile areas
    // and length, so each part matches its piece of the frame.
    RECT destAreas = image.TileAreas();
    int destLength = length;
    ScaleTileAreas(destAreas, destLength);
    TSpan dest[5], source[5];
    if (vertical) {
      SplitFiveParts(dest, rect.top, rect.bottom, destLength, destAreas);
      SplitFiveParts(source, frame.top, frame.bottom, length, image.TileAreas());
    } else {
      SplitFiveParts(dest, rect.left, rect.right, destLength, destAreas);
      SplitFiveParts(source, frame.left, frame.right, length, image.TileAreas());
    }
    // Only the extent along the tile axis is split; across it, each part keeps the full side of
    // the frame and of the rectangle. Parts without length are dropped by the drawing routine.
    for (int i = 0; i < 5; ++i)
      FState.DrawPart(WithSpan(rect, dest[i], vertical), WithSpan(frame, source[i], vertical));
  }
};

}  // namespace

// A second call keeps the existing state, so a lock that may be held is not replaced.
void kpCreateSkinImageRenderer() {
  if (GRenderer == nullptr)
    GRenderer = new TRendererState();
}

void kpFreeSkinImageRenderer() noexcept {
  // Must not run while a draw is going on, because the lock goes with the state. Draws that need
  // the renderer afterwards raise in Renderer().
  delete GRenderer;
  GRenderer = nullptr;
}

void TKelpSkinImage::Draw(TCanvas* canvas, const RECT& rect, int frameIndex, bool enabled, uint8_t alpha,
                          int scaleDpi) {
  if (enabled) {
    DrawFrame(canvas, rect, frameIndex, alpha, scaleDpi);
    return;
  }
  if (IsEmpty() || !kpRectVisible(canvas, rect))
    return;
  // A disabled image is first drawn at full alpha into a bitmap of its own, then changed to its
  // disabled look and blended onto the canvas. The draw's alpha is used only in that last step, so
  // it does not count twice.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(kpRectWidth(rect), kpRectHeight(rect));
  DrawFrame(dib->GetCanvas(), dib->GetClientRect(), frameIndex, 255, scaleDpi);
  dib->MakeDisabled(false);
  dib->DrawBlend(canvas, rect, alpha, false);
}

void TKelpSkinImage::DrawFrame(TCanvas* canvas, RECT rect, int frameIndex, uint8_t alpha, int scaleDpi) {
  // Tested before the lock is taken, so an empty or invisible image costs nothing and needs no
  // renderer.
  if (IsEmpty() || !kpRectVisible(canvas, rect))
    return;
  // The lock covers the waking and the analysis too: both change the image.
  TKelpSectionGuard guard(Renderer().Lock);
  // Wakes a sleeping picture and brings the pixels into the form that the alpha blending expects.
  // It comes before the frame state, which is read from these pixels.
  SetPremultiplied(true);
  // GetFrameInfo raises for an index out of range, so such an index is turned into frame 0 first,
  // as GetFrameRect does.
  if (frameIndex < 0 || frameIndex >= FFrameCount)
    frameIndex = 0;
  const TKelpSkinImageFrameState state = GetFrameInfo(frameIndex);
  if (state == kpFrameTransparent)
    return;
  // A frame of one colour is filled without the shared DC. Centre mode still has to be applied
  // here, since TRenderer::Draw, which does it for other frames, is not reached.
  if (kpFrameIsUniform(state)) {
    if (FStretchMode == kpSkinCenter && DrawMode() == TKelpSkinDrawMode::Plain)
      CenterFrame(rect, kpDpiScale(GetFrameWidth(), scaleDpi), kpDpiScale(GetFrameHeight(), scaleDpi));
    kpFillRectAlpha(canvas, rect, TAlphaColor(state), 0);
    return;
  }
  // Its guard takes the lock that this method already holds, so the lock must allow the same
  // thread to enter twice.
  TRenderer renderer(this, canvas, frameIndex, state, alpha, scaleDpi);
  renderer.Draw(rect);
}
