#pragma once
// The skin's texture: one 32-bit picture that holds several frames of the same element (the
// states of a button, say), with the layout that says how a frame stretches into any rectangle
// (nine-part margins, up to two tile areas along one axis, or centring), a cached analysis of
// each frame (transparent, partly transparent, opaque or one uniform colour), tinting by a colour
// schema, and sleep: the pixels compressed with zlib while nobody uses them, restored on the next
// use.
//
// An image is empty (Count 0), awake (pixels in a top-down DIB section) or asleep (only the
// compressed pixels; sizes and every property known). Every use of the pixels wakes it.
//
// Its stream form, "KLPIMG32", is a list of typed chunks, so that readers skip what they do not
// know and subclasses add chunks through WriteChunks and ReadChunk. Two older record forms
// ("QVXIMG32", "ViRadUri") are read too, and a stream that is none of them is read as a BMP or
// another image format. Streams come from skin files: every size and count is checked against
// what the stream holds before anything is allocated, and a chunk's fields are read only from
// its own payload.
//
// Main thread only (or one thread at a time); the pixels of a shared image are only read. Drawing
// is the exception: every Draw runs under one process-wide lock, so several threads may draw
// images (also the same one) into their own canvases, one draw at a time.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Common.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <span>
#include <vector>

// "Skin image stream is damaged", "InvalidState", "Dormant data has been corrupted".
PLATFORM_DECLARE_EXCEPTION(EKelpSkinImageException, Exception)
// zlib's text for the failing return code.
PLATFORM_DECLARE_EXCEPTION(EZLibError, Exception)
PLATFORM_DECLARE_EXCEPTION(EZLibCompressError, EZLibError)
PLATFORM_DECLARE_EXCEPTION(EZLibDecompressError, EZLibError)

// The zlib level of the skin images' compression; None makes SaveToStream write plain pixels.
enum class TKelpSkinImageCompressionLevel : int8_t { None = 0, Fastest = 1, Default = -1, Maximum = 9 };

// Process-wide, Fastest at first.
TKelpSkinImageCompressionLevel kpSkinImageCompressionLevel() noexcept;
void kpSetSkinImageCompressionLevel(TKelpSkinImageCompressionLevel level) noexcept;

// The analysis of one frame: 0 fully transparent, 1 partly transparent, 2 fully opaque; a value
// of 0x01000000 or more is the frame's one colour as an alpha colour (not premultiplied).
using TKelpSkinImageFrameState = uint32_t;
constexpr TKelpSkinImageFrameState kpFrameTransparent = 0;
constexpr TKelpSkinImageFrameState kpFrameTranslucent = 1;
constexpr TKelpSkinImageFrameState kpFrameOpaque = 2;
constexpr bool kpFrameIsUniform(TKelpSkinImageFrameState state) noexcept { return state >= 0x01000000; }
using TKelpSkinImageFrameStateArray = std::vector<TKelpSkinImageFrameState>;

// The analysis of Width x Height premultiplied pixels read with Stride pixels per row, as above
// (an empty area is transparent).
TKelpSkinImageFrameState kpAnalyzePixels(const TKelpPixel32* pixels, int width, int height, int stride) noexcept;

// The drawing lock and the renderer's shared memory DC: made by kpStartGraphicsServices, freed by
// kpStopGraphicsServices (the lock must then be free). Drawing outside them raises
// EInvalidOperation.
void kpCreateSkinImageRenderer();
void kpFreeSkinImageRenderer() noexcept;

// The zlib stream of a pixel array.
class TKelpSkinFrameDormantData : public TObject {
  PLATFORM_CLASS(TKelpSkinFrameDormantData, TObject)
public:
  // Deflates Count pixels at kpSkinImageCompressionLevel (None stores them uncompressed in a
  // zlib stream). SizeHint > 0 is the expected packed size. EZLibCompressError when zlib fails.
  TKelpSkinFrameDormantData(const TKelpPixel32* pixels, int count, uint32_t sizeHint);
  // A copy of Source's bytes.
  explicit TKelpSkinFrameDormantData(const TKelpSkinFrameDormantData& source);
  // Takes the packed bytes as they are (checked only when they are unpacked).
  explicit TKelpSkinFrameDormantData(std::vector<uint8_t> packed) : FData(std::move(packed)) {}
  // An Int32 size and that many bytes. EReadError when the size is negative or more than the
  // stream holds (before anything is allocated).
  static TOwned<TKelpSkinFrameDormantData> CreateFromStream(TStream& stream);

  const uint8_t* Data() const noexcept { return FData.data(); }
  uint32_t Size() const noexcept { return static_cast<uint32_t>(FData.size()); }
  std::span<const uint8_t> Bytes() const noexcept { return FData; }

  // The Int32 size and the bytes. EWriteError on a short write.
  void SaveToStream(TStream& stream) const;
  // Inflates into exactly Count pixels: EKelpSkinImageException "Dormant data has been
  // corrupted" when the stream holds fewer or more bytes, EZLibDecompressError with zlib's text
  // for a damaged or truncated stream. Never writes past the pixels.
  void Unpack(TKelpPixel32* pixels, int count) const;
  // The same class, size and bytes.
  bool Equals(const TKelpSkinFrameDormantData* other) const noexcept;
  // CRC-32 of the bytes.
  uint32_t GetHashCode() const;

private:
  std::vector<uint8_t> FData;
};

// How a frame occupies a larger rectangle.
constexpr uint8_t kpSkinStretch = 0;
constexpr uint8_t kpSkinTile = 1;
constexpr uint8_t kpSkinCenter = 2;
// Which layout rules apply.
constexpr uint8_t kpSkinSizingAuto = 0;
constexpr uint8_t kpSkinSizingMarginsOnly = 1;
constexpr uint8_t kpSkinSizingTileAreasOnly = 2;

// The drawing mode that the layout selects.
enum class TKelpSkinDrawMode : uint8_t { Plain, NinePart, TileAreas };

// Two tile areas along one axis: Left = Tile1Start, Top = Tile1Length, Right = Tile2Start,
// Bottom = Tile2Length. Empty when both lengths are 0.
constexpr bool kpTileAreasEmpty(const RECT& t) noexcept { return t.top == 0 && t.bottom == 0; }

class TKelpSkinImage : public TKelpUnknownPersistent, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpSkinImage, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr uint8_t kLayoutHorizontal = 0;
  static constexpr uint8_t kLayoutVertical = 1;

  // --- Construction ---
  // AllowColoration True, FrameCount 1, everything else zero.
  TKelpSkinImage();
  ~TKelpSkinImage() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  int Count() const noexcept { return FWidth * FHeight; }
  bool IsEmpty() const noexcept { return Count() == 0; }
  // Asleep: only dormant data, no pixels.
  bool IsDormant() const noexcept { return FDormantData != nullptr && FBits == nullptr; }
  HBITMAP Bitmap() const noexcept { return FBitmap.Get(); }
  // The pixels, woken first (null when empty).
  TKelpPixel32* Bits();
  const TKelpSkinFrameDormantData* DormantData() const noexcept { return FDormantData.get(); }
  bool IsPremultiplied() const noexcept { return FIsPremultiplied; }
  bool Loading() const noexcept { return FLoading; }
  int UpdateCount() const noexcept { return FUpdateCount; }

  bool AllowColoration() const noexcept { return FAllowColoration; }
  void SetAllowColoration(bool value);
  int FrameCount() const noexcept { return FFrameCount; }
  // Limited to 1..Height (vertical layout) or 1..Width (horizontal).
  void SetFrameCount(int value);
  uint8_t FrameOption() const noexcept { return FFrameOption; }
  void SetFrameOption(uint8_t value);
  int32_t FrameData() const noexcept { return FFrameData; }
  void SetFrameData(int32_t value);
  uint8_t Layout() const noexcept { return FLayout; }
  void SetLayout(uint8_t value);
  const RECT& Margins() const noexcept { return FMargins; }
  void SetMargins(const RECT& value);
  const RECT& ContentOffsets() const noexcept { return FContentOffsets; }
  void SetContentOffsets(const RECT& value);
  uint8_t StretchMode() const noexcept { return FStretchMode; }
  void SetStretchMode(uint8_t value);
  uint8_t SizingMode() const noexcept { return FSizingMode; }
  void SetSizingMode(uint8_t value);
  const RECT& TileAreas() const noexcept { return FTileAreas; }
  void SetTileAreas(const RECT& value);
  bool TileAreasVertical() const noexcept { return FTileAreasVertical; }
  void SetTileAreasVertical(bool value);
  // Tile areas when SizingMode is not margins-only and they are not empty; else nine-part when
  // SizingMode is not tile-areas-only and some margin is set; else plain.
  TKelpSkinDrawMode DrawMode() const noexcept;

  // --- Changes ---
  // Nest; the outermost EndUpdate calls Changed. AbandonUpdate ends one level without it.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  void AbandonUpdate() noexcept { --FUpdateCount; }
  // Unless loading, drops the frame analysis and HasAlpha; then, when not updating, calls every
  // listener with the image (what a listener raises reaches the caller).
  void Changed();
  void ListenerAdd(const TNotifyEvent& event);
  void ListenerRemove(const TNotifyEvent& event);

  // --- Frames ---
  int GetFrameWidth() const noexcept;
  int GetFrameHeight() const noexcept;
  // An index outside the frames gives frame 0; remainder pixels belong to no frame.
  RECT GetFrameRect(int index) const noexcept;
  // Analyses the frames when needed. EInvalidArgument "%s: %d is invalid FrameInfo index".
  TKelpSkinImageFrameState GetFrameInfo(int index);
  // The same for the frame's part inside the margins.
  TKelpSkinImageFrameState GetFrameContentInfo(int index);
  bool FramesInfoValid() const noexcept { return FFramesInfoValid; }
  const TKelpSkinImageFrameStateArray& FramesInfo() const noexcept { return FFramesInfo; }
  const TKelpSkinImageFrameStateArray& FramesInfoContent() const noexcept { return FFramesInfoContent; }
  // Analyses every frame (the pixels are premultiplied first).
  void CalculateFramesInfo();
  // Known, or found by analysing all pixels: pixels that carry no alpha at all (every alpha 0)
  // are keyed by the mask colour first (mask pixels 0, others opaque).
  bool GetHasAlpha();
  TKelpBoolean HasAlphaState() const noexcept { return FHasAlpha; }

  // --- Pixels ---
  // Clears, stores the sizes and, for Count > 0, makes the DIB section (ENotEnoughGraphicResources);
  // a side of 0 leaves the image 0 x 0.
  // A negative side or more than 2^31 - 1 bytes raises EKelpSkinImageException "Skin image
  // stream is damaged" and leaves the image empty.
  void SetSize(int width, int height);
  // Frees the pixels and the dormant data; sizes 0, HasAlpha unknown, not premultiplied, no
  // analysis. The layout properties stay.
  virtual void Clear();
  // The bitmap's size and pixels: 1 to 24 bits per pixel keyed by magenta, 32-bit and device
  // bitmaps with their alpha; a premultiplied alpha format sets IsPremultiplied. Raises what
  // kpGetBitmapBits and SetSize raise.
  void LoadFromBitmap(TBitmap* bitmap);
  // Wakes the pixels, then premultiplies or unpremultiplies them when the image has alpha.
  void SetPremultiplied(bool value);
  // Only for a non-empty image with AllowColoration and an assigned schema: unpremultiplied,
  // tinted, Changed.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // Puts the pixels to sleep when there are 256 or more. EZLibCompressError leaves it awake.
  virtual void Dormant();
  // Wakes the pixels: errors of TKelpSkinFrameDormantData::Unpack, after which the dormant data
  // is gone and the pixels stay as far as they were restored.
  void CheckUnpacked();

  // --- Drawing ---
  // Frame FrameIndex (outside the frames: frame 0) into Rect by the drawing mode, blended with
  // Alpha; a transparent frame draws nothing and a frame of one colour is filled with it (Alpha
  // does not apply). Without Enabled the frame is drawn into a temporary DIB, greyed and blended
  // into Rect with Alpha. Nothing for an empty image or when Rect is not visible. Wakes and
  // premultiplies the pixels; raises what waking raises, EInvalidOperation outside the graphics
  // services, and what the canvas and the alpha fills raise.
  // The picture's layout is drawn at ScaleDpi (96: as it is): margins, the centred frame's size,
  // the tile areas' fixed parts and tiles are scaled by ScaleDpi / 96 (kpDpiScale), so an image
  // made for 96 DPI draws its borders as wide as a texture scaled to ScaleDpi reports them.
  // Margins wider together than Rect shrink in proportion, so the borders never overlap. Tiles
  // cost what the canvas shows of Rect, not Rect's size.
  void Draw(TCanvas* canvas, const RECT& rect, int frameIndex, bool enabled, uint8_t alpha, int scaleDpi = 96);

  // --- Copies and comparison ---
  // Nothing for the image itself; else DoAssign and Changed inside one update.
  void Assign(TPersistent* source) override;
  // Same class and properties and equal pixels; two asleep images compare their packed bytes,
  // an asleep and an awake one are compared awake.
  virtual bool Equals(TKelpSkinImage* other);
  // ENotSupportedException "TKelpSkinImage.GetHashCode".
  [[noreturn]] int GetHashCode() const;

  // --- Streams ---
  // The chunk form. Raises what the stream and the compression raise.
  virtual void SaveToStream(TStream& stream);
  // Any of the forms from the stream's position. EReadError for a stream shorter than it
  // announces, EKelpSkinImageException "Skin image stream is damaged" for impossible sizes,
  // "InvalidState" for a second pixel chunk, and the picture readers' errors for other data.
  // Loading and the update lock are restored on every way out; listeners hear one change.
  void LoadFromStream(TStream& stream);

protected:
  // --- Overridables ---
  // A TBitmap goes to LoadFromBitmap, another skin image is copied (asleep stays asleep); the
  // analysis is not copied. Anything else raises the inherited conversion error.
  virtual void DoAssign(TPersistent* source);
  // AllowColoration and SizingMode, then through the setters FrameOption, Layout, Margins,
  // StretchMode, TileAreas, TileAreasVertical, ContentOffsets, FrameCount, FrameData.
  virtual void DoAssignParams(TKelpSkinImage* source);
  // One chunk's payload: Payload holds exactly Size bytes (reads past them raise EReadError).
  // Unknown IDs are ignored; an override handles its own and passes the rest on.
  virtual void ReadChunk(TStream& payload, int32_t id, int32_t size);
  // Appends this class's chunks and adds their number to Count.
  virtual void WriteChunks(TStream& stream, int& count);

private:
  TGdiObject<HBITMAP> FBitmap;
  TKelpPixel32* FBits = nullptr;
  int FWidth = 0;
  int FHeight = 0;
  bool FAllowColoration = true;
  bool FIsPremultiplied = false;
  TKelpBoolean FHasAlpha = TKelpBoolean::Default;
  int FFrameCount = 1;
  uint8_t FLayout = kLayoutHorizontal;
  RECT FMargins{};
  RECT FContentOffsets{};
  uint8_t FStretchMode = kpSkinStretch;
  uint8_t FSizingMode = kpSkinSizingAuto;
  RECT FTileAreas{};
  bool FTileAreasVertical = false;
  uint8_t FFrameOption = 0;
  int32_t FFrameData = 0;
  TKelpSkinImageFrameStateArray FFramesInfo;
  TKelpSkinImageFrameStateArray FFramesInfoContent;
  bool FFramesInfoValid = false;
  TOwned<TKelpSkinFrameDormantData> FDormantData;
  uint32_t FLastPackedSize = 0;
  int FUpdateCount = 0;
  bool FLoading = false;
  TOwned<TKelpListOf<TNotifyEvent>> FListeners;

  void EnsureFramesInfo();
  void DrawFrame(TCanvas* canvas, RECT rect, int frameIndex, uint8_t alpha, int scaleDpi);
  template <class T>
  void SetField(T& field, const T& value);
  void ReadChunkList(TStream& stream);
  void ReadRecordForm(TStream& stream, bool skipFrameBytes, bool stretchModePlusOne);
  void ReadPicture(TStream& stream);
  void ReadPixelChunk(TStream& payload, int32_t size);
  void ReadPackedPixelChunk(TStream& payload, int32_t size);
  void ReadFrameStates(TStream& payload, int32_t size);
  void WritePixelChunk(TStream& stream);
};

// The chunk ID of four ASCII characters in stream order.
constexpr int32_t kpSkinChunkId(const char (&name)[5]) noexcept {
  return static_cast<int32_t>(uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 |
                              uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[3])) << 24);
}
