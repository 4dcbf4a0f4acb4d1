/*
 * Wraps the GDI+ flat API: free functions for bitmaps, image drawing, saving and fonts, then a
 * render that turns shape, text, image and transform calls into calls on one GpGraphics. A paint
 * makes that graphics from a DC and ends by deleting it; drawing belongs in between. Coordinates
 * are moved by the render's origin on the way, either in the numbers or, for point lists and
 * paths, by moving the world. Pens, brushes and fonts come as loans, borrowed from caches on the
 * main thread and owned on other threads. A failed GDI+ status mostly becomes an EGdipException
 * through kpGdipCheck.
 */
#include "Kelp.Graphics.Ex.Gdip.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Fonts.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.Common.h"
#include "Platform.Format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

using Gdiplus::GpBitmap;
using Gdiplus::GpGraphics;
using Gdiplus::GpImage;
using Gdiplus::GpImageAttributes;
using Gdiplus::GpStatus;
using Gdiplus::GpTexture;

namespace {

using TGdipTexture = TKelpGdipObject<GpTexture, &TGdiplusFunctions::GdipDeleteBrush>;


// Only the left and top of source are read here; the size to take comes separately, so that the
// tiling code can pass a cut tile with its own width and height. A box that is clipped away, or
// whose visibility GDI+ cannot tell, is skipped without an error.
void DrawStretched(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, int x, int y, int width,
                   int height, const RECT& source, int sourceWidth, int sourceHeight) {
  TGdiplusFunctions& gdip = kpGdiplus();
  BOOL visible = FALSE;
  if (gdip.GdipIsVisibleRectI(graphics, x, y, width, height, &visible) != Gdiplus::Ok || !visible)
    return;
  Gdiplus::PixelOffsetMode offsetMode;
  kpGdipCheck(gdip.GdipGetPixelOffsetMode(graphics, &offsetMode));
  // Without the half-pixel offset an enlarging filter samples half a pixel beyond the part's
  // last row and column; one pixel less keeps it inside.
  if (offsetMode != Gdiplus::PixelOffsetModeHalf) {
    // A part 10 pixels wide drawn 40 wide is sampled over 9 columns. A part of 1 pixel stays as it
    // is, since 0 would leave nothing to sample, and a copy at equal or smaller size keeps its
    // full width.
    if (width > sourceWidth && sourceWidth > 1)
      --sourceWidth;
    if (height > sourceHeight && sourceHeight > 1)
      --sourceHeight;
  }
  kpGdipCheck(gdip.GdipDrawImageRectRectI(graphics, image, x, y, width, height, source.left, source.top, sourceWidth,
                                          sourceHeight, Gdiplus::UnitPixel, attributes, nullptr, nullptr));
}

void DrawStretched(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& dest,
                   const RECT& source) {
  DrawStretched(graphics, image, attributes, dest.left, dest.top, kpRectWidth(dest), kpRectHeight(dest), source,
                kpRectWidth(source), kpRectHeight(source));
}

// One fill of a destination-sized bitmap by a texture brush; false when no brush can be made.
// The bitmap anchors the pattern at the destination's top left, which a fill of the graphics
// itself would anchor at the graphics' origin.
bool TryDrawTiledByTexture(GpGraphics* graphics, GpImage* image, const RECT& dest, const RECT& source) {
  TGdiplusFunctions& gdip = kpGdiplus();
  TGdipTexture texture;
  // A refusal at this point is the one that gives false and lets the caller tile in another way.
  // Failures in the later steps raise instead, so they do not lead to a second attempt.
  if (gdip.GdipCreateTexture2I(image, Gdiplus::WrapModeTile, source.left, source.top, kpRectWidth(source),
                               kpRectHeight(source), texture.Receive()) != Gdiplus::Ok)
    return false;
  TKelpGdipBitmap bitmap;
  // With null bits GDI+ allocates the pixels itself, so there is no block to keep alive beside the
  // bitmap. The format is premultiplied, which keeps the transparent parts of the tiles intact for
  // the final draw.
  kpGdipCheck(gdip.GdipCreateBitmapFromScan0(kpRectWidth(dest), kpRectHeight(dest), 0, PixelFormat32bppPARGB, nullptr,
                                             bitmap.Receive()));
  {
    // The block ends the graphics on the bitmap before the bitmap is used as a source below, so
    // the texture fill is complete by then.
    TKelpGdipGraphics canvas;
    kpGdipCheck(gdip.GdipGetImageGraphicsContext(bitmap.Get(), canvas.Receive()));
    kpGdipCheck(gdip.GdipFillRectangleI(canvas.Get(), texture.Get(), 0, 0, kpRectWidth(dest), kpRectHeight(dest)));
  }
  kpGdipCheck(
      gdip.GdipDrawImageRectI(graphics, bitmap.Get(), dest.left, dest.top, kpRectWidth(dest), kpRectHeight(dest)));
  return true;
}

// Draws tile by tile and cuts the last row and column instead of squeezing them. For a destination
// 100 wide and tiles of 30 there are 4 columns, at offsets 0, 30, 60 and 90, and the last is
// min(30, 100 - 90) = 10 wide.
void DrawTiledByGrid(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& dest,
                     const RECT& source) {
  const int tileWidth = kpRectWidth(source);
  const int tileHeight = kpRectHeight(source);
  const int columns = kpDivCeil(kpRectWidth(dest), tileWidth);
  const int rows = kpDivCeil(kpRectHeight(dest), tileHeight);
  for (int row = 0; row < rows; ++row) {
    const int y = dest.top + row * tileHeight;
    const int height = std::min(tileHeight, int(dest.bottom - y));
    for (int column = 0; column < columns; ++column) {
      const int x = dest.left + column * tileWidth;
      const int width = std::min(tileWidth, int(dest.right - x));
      // The cut size serves as both target and source size, so a tile is copied one to one and the
      // correction for enlarging in DrawStretched does not come into play.
      DrawStretched(graphics, image, attributes, x, y, width, height, source, width, height);
    }
  }
}

// The attributes object shared by the main thread's alpha draws, with the alpha its matrix holds
// at the moment. Handle stays null until the first draw that needs it, and Alpha says nothing
// while Handle is null.
struct TAlphaBlendAttributes {
  GpImageAttributes* Handle = nullptr;
  uint8_t Alpha = 255;
};
TAlphaBlendAttributes GAlphaBlend;

// The identity with Alpha / 255 in the alpha-scale entry, given to Attributes.
void SetAlphaMatrix(GpImageAttributes* attributes, uint8_t alpha) {
  Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};
  // Alpha 128 gives about 0.502, so a source pixel of alpha 200 is drawn with about 100. The
  // colour entries stay 1, which leaves red, green and blue as they are.
  matrix.m[3][3] = alpha / 255.0f;
  kpGdipCheck(kpGdiplus().GdipSetImageAttributesColorMatrix(attributes, Gdiplus::ColorAdjustTypeBitmap, TRUE, &matrix,
                                                            nullptr, Gdiplus::ColorMatrixFlagsDefault));
}

// Asks GDI+ for its encoder list on each call and takes the first one whose mime type matches.
// Without a match clsid is left untouched; a failing query raises rather than answering false.
bool TryFindEncoder(std::wstring_view mimeType, CLSID& clsid) {
  TGdiplusFunctions& gdip = kpGdiplus();
  UINT count = 0;
  UINT size = 0;
  kpGdipCheck(gdip.GdipGetImageEncodersSize(&count, &size));
  // The size covers the records and their strings together, so an answer smaller than the records
  // alone cannot be walked by the loop below.
  if (count == 0 || size < count * sizeof(Gdiplus::ImageCodecInfo))
    return false;
  // The records come first, the strings they point at follow in the same block.
  std::unique_ptr<Gdiplus::ImageCodecInfo[]> codecs(
      new Gdiplus::ImageCodecInfo[(size + sizeof(Gdiplus::ImageCodecInfo) - 1) / sizeof(Gdiplus::ImageCodecInfo)]);
  // The array above is rounded up to whole records so that it holds at least size bytes. If a
  // record took 104 bytes, a size of 1000 would give (1000 + 103) / 104 = 10 records, or 1040
  // bytes.
  kpGdipCheck(gdip.GdipGetImageEncoders(count, size, codecs.get()));
  for (UINT i = 0; i < count; ++i) {
    const wchar_t* type = codecs[i].MimeType;
    if (type != nullptr && kpSameTextASCII(type, mimeType.data(), std::wcslen(type), mimeType.size())) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------------

EGdipException::EGdipException(GpStatus status)
    : Exception(Format(L"Invalid operation in GDI+ (Code: %d)", int(status))), FStatus(status) {}

void kpGdipCheck(GpStatus status) {
  if (status != Gdiplus::Ok)
    throw EGdipException(status);
}

// ---- Stream adapter ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpGdiplusStream::Stat(STATSTG* stat, DWORD flags) {
  // Clearing the structure first means that a field the inherited method does not fill reaches the
  // caller as zero and not as leftover memory.
  if (stat != nullptr)
    std::memset(stat, 0, sizeof(*stat));
  return inherited::Stat(stat, flags);
}

// ---- Bitmaps and drawing -----------------------------------------------------------------------

GpBitmap* kpGdipCreateBitmap(int width, int height, void* bits, Gdiplus::PixelFormat pixelFormat) {
  // GDI+ does not copy the pixels it is given: bits must stay valid until the returned bitmap is
  // disposed of, which is up to the caller. Failure is reported as null, not by an EGdipException.
  GpBitmap* bitmap = nullptr;
  try {
    // The stride of 4 * width expects 32-bit pixels in rows without padding, first row first.
    if (kpGdiplus().GdipCreateBitmapFromScan0(width, height, 4 * width, pixelFormat, static_cast<BYTE*>(bits),
                                              &bitmap) != Gdiplus::Ok)
      return nullptr;
  } catch (const Exception&) {
    return nullptr;  // GDI+ itself could not start
  }
  return bitmap;
}

// Picks one of three ways to draw. Without tiling, or when a single tile has exactly the size of
// the destination, one stretched draw does the job; otherwise the texture brush is tried and the
// grid of single draws is the fallback. A rectangle with zero width or height draws nothing.
void kpGdipDrawImage(GpGraphics* graphics, GpImage* image, GpImageAttributes* attributes, const RECT& destRect,
                     const RECT& sourceRect, bool tile) {
  const auto hasNoArea = [](const RECT& r) { return kpRectWidth(r) == 0 || kpRectHeight(r) == 0; };
  if (hasNoArea(sourceRect) || hasNoArea(destRect))
    return;
  if (!tile || kpRectSameSize(destRect, sourceRect)) {
    DrawStretched(graphics, image, attributes, destRect, sourceRect);
    return;
  }
  // The texture brush is made from the image alone and would lose the colour matrix, so a draw
  // with attributes goes straight to the grid.
  if (attributes == nullptr && TryDrawTiledByTexture(graphics, image, destRect, sourceRect))
    return;
  DrawTiledByGrid(graphics, image, attributes, destRect, sourceRect);
}

void kpGdipDrawImageAlpha(GpGraphics* graphics, GpImage* image, const RECT& destRect, const RECT& sourceRect,
                          bool tile, uint8_t alpha) {
  // The loan is a temporary that lives until this whole statement ends. Attributes made for
  // another thread are therefore still there during the draw and are given up right after it.
  kpGdipDrawImage(graphics, image, TKelpGdiplusAlphaBlendAttributes::Get(alpha), destRect, sourceRect, tile);
}

// ---- Constant-alpha attributes -----------------------------------------------------------------

TKelpGdipAttributesLoan TKelpGdiplusAlphaBlendAttributes::Get(uint8_t alpha) {
  // Full alpha needs no matrix. Answering null also keeps the faster texture path of
  // kpGdipDrawImage open, which is taken only when there are no attributes.
  if (alpha == 255)
    return TKelpGdipAttributesLoan::Borrowed(nullptr);
  TGdiplusFunctions& gdip = kpGdiplus();
  // The shared object is changed in place and has no lock, so other threads get one of their own.
  // The local owner frees it if setting the matrix raises; on success it passes to the loan.
  if (!kpIsMainThread()) {
    TKelpGdipObject<GpImageAttributes, &TGdiplusFunctions::GdipDisposeImageAttributes> own;
    kpGdipCheck(gdip.GdipCreateImageAttributes(own.Receive()));
    SetAlphaMatrix(own.Get(), alpha);
    return TKelpGdipAttributesLoan::Owned(own.Release());
  }
  // A borrowed handle is the same object for different alphas. A later call with another alpha
  // rewrites its matrix, so a loan has to be used before the next one is asked for.
  if (alpha == GAlphaBlend.Alpha && GAlphaBlend.Handle != nullptr)
    return TKelpGdipAttributesLoan::Borrowed(GAlphaBlend.Handle);
  if (GAlphaBlend.Handle == nullptr)
    kpGdipCheck(gdip.GdipCreateImageAttributes(&GAlphaBlend.Handle));
  SetAlphaMatrix(GAlphaBlend.Handle, alpha);
  // Noted only after the matrix has been set, so a raise above leaves the old number beside the
  // old matrix. The initial 255 cannot match by mistake, because 255 has already returned at the
  // top.
  GAlphaBlend.Alpha = alpha;
  return TKelpGdipAttributesLoan::Borrowed(GAlphaBlend.Handle);
}

// Once GDI+ has stopped, the handle can no longer be passed to it and is just forgotten. The
// record is reset in both cases, so a later Get starts with a new object.
void TKelpGdiplusAlphaBlendAttributes::Release() noexcept {
  if (GAlphaBlend.Handle != nullptr && kpGdiplusStarted())
    kpGdiplus().GdipDisposeImageAttributes(GAlphaBlend.Handle);
  GAlphaBlend = TAlphaBlendAttributes();
}

// ---- Encoders ----------------------------------------------------------------------------------

bool kpGdipGetEncoderClsid(std::wstring_view mimeType, CLSID& clsid) {
  if (TryFindEncoder(mimeType, clsid))
    return true;
  // GDI+ lists its JPEG encoder as image/jpeg, so the common short spelling is translated. The
  // name as given is tried first, and an encoder registered under the short name would win.
  constexpr std::wstring_view jpg = L"image/jpg";
  return kpSameTextASCII(mimeType.data(), jpg.data(), mimeType.size(), jpg.size()) &&
         TryFindEncoder(L"image/jpeg", clsid);
}

void kpGdipSaveImageToStream(GpImage* image, TStream* stream, std::wstring_view mimeType,
                             const Gdiplus::EncoderParameters* encoderParameters) {
  CLSID clsid;
  // The encoder is looked up before the stream is wrapped, so an unknown mime type raises with
  // nothing written to the stream.
  if (!kpGdipGetEncoderClsid(mimeType, clsid))
    RaiseFmt<EKelpImageFormatError>(L"GDI+ has no codec for the \"%s\" mime-type", mimeType);
  // With soReference the adapter does not take over the stream, which stays the caller's. The
  // adapter itself goes when the interface pointer leaves scope.
  TInterfacePtr<IStream> adapter(New<TStreamAdapter>(stream, soReference));
  kpGdipCheck(kpGdiplus().GdipSaveImageToStream(image, adapter.Get(), &clsid, encoderParameters));
}

// ---- The GDI+ render ---------------------------------------------------------------------------

namespace {

using Gdiplus::GpBrush;
using Gdiplus::GpFont;
using Gdiplus::GpMatrix;
using Gdiplus::GpPath;
using Gdiplus::GpPen;
using Gdiplus::GpRegion;
using Gdiplus::GpStringFormat;

// AsGdipPoints and TransformPoints reinterpret whole arrays of these types instead of converting
// point by point. The assertion covers the sizes; the order of the two coordinates in the
// structures has to match as well.
static_assert(sizeof(TKelpPointF) == sizeof(Gdiplus::PointF) && sizeof(POINT) == sizeof(Gdiplus::Point));

constexpr GpStatus kFontFamilyNotFound = Gdiplus::FontFamilyNotFound;  // 14
constexpr GpStatus kNotTrueTypeFont = Gdiplus::NotTrueTypeFont;        // 16
constexpr int kStringFormatMeasureTrailingSpaces = 0x800;
constexpr int kStringFormatNoWrap = 0x1000;

using TGdipMatrix = TKelpGdipObject<GpMatrix, &TGdiplusFunctions::GdipDeleteMatrix>;
using TGdipStringFormat = TKelpGdipObject<GpStringFormat, &TGdiplusFunctions::GdipDeleteStringFormat>;
using TGdipBrush = TKelpGdipObject<GpBrush, &TGdiplusFunctions::GdipDeleteBrush>;

Gdiplus::DashStyle DashStyleOf(TKelpRenderLineStyle style) {
  // The entries stand in the order of TKelpRenderLineStyle, whose value is the index. A change to
  // that enumeration needs the same change here; values from 5 up fall back to a solid line.
  static constexpr Gdiplus::DashStyle styles[] = {Gdiplus::DashStyleSolid, Gdiplus::DashStyleDash,
                                                  Gdiplus::DashStyleDot, Gdiplus::DashStyleDashDot,
                                                  Gdiplus::DashStyleDashDotDot};
  return int(style) < 5 ? styles[int(style)] : Gdiplus::DashStyleSolid;
}

Gdiplus::PixelFormat PixelFormatOf(TKelpRenderAlphaFormat format) {
  switch (format) {
    case TKelpRenderAlphaFormat::Straight:
      return PixelFormat32bppARGB;
    case TKelpRenderAlphaFormat::Premultiplied:
      return PixelFormat32bppPARGB;
    default:
      // Any other format counts as opaque: GDI+ ignores the fourth byte of each pixel in this one.
      return PixelFormat32bppRGB;
  }
}

Gdiplus::StringAlignment HorzAlignmentOf(TAlignment alignment) {
  // Near means the left edge here, because DrawText makes its string format without the
  // right-to-left flag.
  return alignment == taRightJustify ? Gdiplus::StringAlignmentFar
         : alignment == taCenter     ? Gdiplus::StringAlignmentCenter
                                     : Gdiplus::StringAlignmentNear;
}

Gdiplus::StringAlignment VertAlignmentOf(TVerticalAlignment alignment) {
  return alignment == taAlignBottom      ? Gdiplus::StringAlignmentFar
         : alignment == taVerticalCenter ? Gdiplus::StringAlignmentCenter
                                         : Gdiplus::StringAlignmentNear;
}

// Both sides must be strictly positive. A coordinate that is not a number fails as well, since
// comparisons with it are false.
bool IsValidArea(float x1, float y1, float x2, float y2) { return x2 > x1 && y2 > y1; }

Gdiplus::RectF LayoutRect(const RECT& r) {
  return Gdiplus::RectF(float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top));
}

void CreateMatrix(const XFORM& x, TGdipMatrix& matrix) {
  kpGdipCheck(kpGdiplus().GdipCreateMatrix2(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy, matrix.Receive()));
}

void GetWorldMatrix(GpGraphics* graphics, TGdipMatrix& matrix) {
  TGdiplusFunctions& gdip = kpGdiplus();
  kpGdipCheck(gdip.GdipCreateMatrix(matrix.Receive()));
  kpGdipCheck(gdip.GdipGetWorldTransform(graphics, matrix.Get()));
}

const Gdiplus::Point* AsGdipPoints(const POINT* points) { return reinterpret_cast<const Gdiplus::Point*>(points); }

// A cache whose evicted and cleared values are GDI+ objects deleted through Delete.
template <class K, class V, auto Delete>
class TGdipObjectCache : public TKelpValueCacheManager<K, V> {
  using TBase = TKelpValueCacheManager<K, V>;
  PLATFORM_CLASS_NAMED(TGdipObjectCache, TBase, L"TGdipObjectCache")
public:
  using TBase::TBase;

protected:
  void DoRemove(const V& value) override {
    // After GDI+ has shut down its delete functions must not be called, so the value is then
    // dropped without a call.
    if (kpGdiplusStarted())
      (kpGdiplus().*Delete)(value);
  }
};

using TBrushCache = TGdipObjectCache<uint32_t, GpBrush*, &TGdiplusFunctions::GdipDeleteBrush>;
using TFontCache = TGdipObjectCache<std::wstring, GpFont*, &TGdiplusFunctions::GdipDeleteFont>;
using TPenCache =
    TGdipObjectCache<TKelpGdiplusResourcesCache::TPenKey, GpPen*, &TGdiplusFunctions::GdipDeletePen>;

// The caches belong to the main thread and have no lock. CacheOf makes one at its first use, and
// Clear frees them and sets the pointers back to null, after which the next request starts over.
TBrushCache* GBrushes = nullptr;
TFontCache* GFonts = nullptr;
TPenCache* GPens = nullptr;
TKelpGdiplusPaintCanvas* GPaintCanvas = nullptr;

template <class TCache>
TCache& CacheOf(TCache*& cache, int capacity) {
  // The capacity counts only for the call that creates the cache; later calls get the existing
  // one, whatever they pass.
  if (cache == nullptr)
    cache = New<TCache>(capacity);
  return *cache;
}

TKelpGdiplusRenderImage* GdipImageOf(TKelp2DRender* render, TKelp2DRenderImage* image) {
  // Handles of another render, or of another class, give null, which the drawing methods take as
  // nothing to draw.
  return render->Owns(image) ? kpDynamicCast<TKelpGdiplusRenderImage>(image) : nullptr;
}

}  // namespace

// Makes a new GDI+ font that the caller has to delete or hand to an owner; GetFont puts it into
// the cache or into a loan. The description is read from the GDI font itself, and the TFont's own
// record steps in when GDI returns nothing.
Gdiplus::GpFont* kpGdipCreateFont(TFont* font) {
  LOGFONTW logFont{};
  if (GetObjectW(font->Handle(), sizeof(logFont), &logFont) == 0)
    logFont = font->LogFont();
  TGdiplusFunctions& gdip = kpGdiplus();
  // GDI+ selects the font into the DC it is given: the measuring canvas is the main thread's.
  TMemoryDC ownDC;
  HDC dc = nullptr;
  if (kpIsMainThread()) {
    dc = kpMeasureCanvas()->Handle();
  } else {
    // Another thread works on a memory DC of its own, which is deleted when the function returns.
    // The DC is needed only while the font is being created.
    ownDC.Reset(CreateCompatibleDC(nullptr));
    if (!ownDC)
      throw ENotEnoughGraphicResources(L"DIB-DC", 1, 1);
    dc = ownDC.Get();
  }
  GpFont* result = nullptr;
  GpStatus status = gdip.GdipCreateFontFromLogfontW(dc, &logFont, &result);
  // Both answers mean the face cannot be used as GDI+ font, so another face is safe to try.
  if (status == kNotTrueTypeFont || status == kFontFamilyNotFound) {
    // Only the face name changes; height, weight and style stay as asked. A raster font, for
    // example, ends up here. If the second attempt fails too, the check below raises its status.
    wcsncpy_s(logFont.lfFaceName, L"Tahoma", _TRUNCATE);
    status = gdip.GdipCreateFontFromLogfontW(dc, &logFont, &result);
  }
  kpGdipCheck(status);
  return result;
}

// ---- Resources cache ----

namespace {

GpBrush* CreateBrush(TAlphaColor color) {
  Gdiplus::GpSolidFill* fill = nullptr;
  kpGdipCheck(kpGdiplus().GdipCreateSolidFill(color.Value, &fill));
  return fill;
}

GpPen* CreatePen(const TKelpGdiplusResourcesCache::TPenKey& key) {
  TGdiplusFunctions& gdip = kpGdiplus();
  GpPen* pen = nullptr;
  kpGdipCheck(gdip.GdipCreatePen1(key.Color.Value, key.Width, Gdiplus::UnitPixel, &pen));
  // The status is tested by hand because kpGdipCheck raises at once and the pen, still a bare
  // pointer, would be lost. It is deleted first and the same status is raised afterwards.
  if (const GpStatus status = gdip.GdipSetPenDashStyle(pen, DashStyleOf(key.Style)); status != Gdiplus::Ok) {
    gdip.GdipDeletePen(pen);
    kpGdipCheck(status);
  }
  return pen;
}

// The main thread's cached object of Key, made by Create on a miss; another thread's own one.
template <class TLoan, class TCache, class TKey, class TCreate>
TLoan Lend(TCache*& cache, int capacity, const TKey& key, TCreate create) {
  // Other threads do not touch the caches: they get a fresh object which their loan owns.
  if (!kpIsMainThread())
    return TLoan::Owned(create());
  TCache& items = CacheOf(cache, capacity);
  decltype(create()) value = nullptr;
  if (!items.Get(key, value)) {
    // Made before anything is added, so a raise in create leaves the cache as it was.
    value = create();
    items.Add(key, value);
  }
  // The object remains the cache's and dies when it is evicted or when Clear runs. A borrowed loan
  // is therefore meant for the drawing at hand and not for keeping. DrawText can hold a font and a
  // brush together because they live in different caches.
  return TLoan::Borrowed(value);
}

}  // namespace

TKelpGdipBrushLoan TKelpGdiplusResourcesCache::GetBrush(TAlphaColor color) {
  return Lend<TKelpGdipBrushLoan>(GBrushes, BrushCapacity, color.Value, [&] { return CreateBrush(color); });
}

TKelpGdipFontLoan TKelpGdiplusResourcesCache::GetFont(TFont* font) {
  return Lend<TKelpGdipFontLoan>(GFonts, FontCapacity, kpFontGetKey(font), [&] { return kpGdipCreateFont(font); });
}

TKelpGdipPenLoan TKelpGdiplusResourcesCache::GetPen(TAlphaColor color, float width, TKelpRenderLineStyle style) {
  // The three values together decide which pen it is: the same colour at widths 1 and 2 takes two
  // entries. A cached pen is not altered after its creation, so it can serve many draws.
  const TPenKey key{color, width, style};
  return Lend<TKelpGdipPenLoan>(GPens, PenCapacity, key, [&] { return CreatePen(key); });
}

// Invalidates borrowed pens, brushes and fonts, so no loan from the caches may still be in use.
// Drawing afterwards works again, with new caches.
void TKelpGdiplusResourcesCache::Clear() noexcept {
  kpFreeAndNil(GBrushes);
  kpFreeAndNil(GFonts);
  kpFreeAndNil(GPens);
}

// ---- Render ----

TKelpGdiplusRender::~TKelpGdiplusRender() {
  // There is still a graphics at this point only when a paint was begun and not ended.
  if (FGraphics != nullptr)
    kpGdiplus().GdipDeleteGraphics(FGraphics);
}

HRESULT STDMETHODCALLTYPE TKelpGdiplusRender::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelp2DRenderGdiCompatible>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpGdiplusRender::BeginPaintRect(HDC dc, const RECT& /*updateRect*/) {
  // This render knows one paint at a time: a second graphics would overwrite the pointer to the
  // first and leak it. The paint canvas overrides the method and allows nesting.
  if (FGraphics != nullptr)
    throw EInvalidGraphicOperation(L"Render is already in paint stage");
  kpGdipCheck(kpGdiplus().GdipCreateFromHDC(dc, &FGraphics));
  FPixelSize = 1.0f;  // a new graphics starts without a world transform
}

void TKelpGdiplusRender::EndPaint() {
  // Without a running paint this does nothing. After GDI+ has stopped, the pointer is cleared
  // without a call.
  if (FGraphics != nullptr && kpGdiplusStarted())
    kpGdiplus().GdipDeleteGraphics(FGraphics);
  FGraphics = nullptr;
}

// False means that nothing of rect can be seen: the clip is unchanged, savedClip is not set, and
// there is nothing to restore. After true, savedClip holds a region that has to go to
// RestoreClipRegion exactly once.
bool TKelpGdiplusRender::IntersectClipRect(const RECT& rect, TKelpRenderClip& savedClip) {
  if (!IsVisible(rect))
    return false;
  TGdiplusFunctions& gdip = kpGdiplus();
  TKelpGdipObject<GpRegion, &TGdiplusFunctions::GdipDeleteRegion> region;
  kpGdipCheck(gdip.GdipCreateRegion(region.Receive()));
  kpGdipCheck(gdip.GdipGetClip(FGraphics, region.Get()));
  const RECT r = Shifted(rect);
  kpGdipCheck(gdip.GdipSetClipRectI(FGraphics, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                    Gdiplus::CombineModeIntersect));
  // Ownership passes out as the last step. If narrowing the clip raises, the local owner still
  // frees the region and the caller has received nothing.
  savedClip = region.Release();
  return true;
}

void TKelpGdiplusRender::RestoreClipRegion(TKelpRenderClip savedClip) {
  auto* region = static_cast<GpRegion*>(savedClip);
  if (region == nullptr)
    return;
  TGdiplusFunctions& gdip = kpGdiplus();
  // The status is not looked at, so the region is deleted whether or not the clip could be set.
  // The value of savedClip is dead afterwards and must not be restored again.
  gdip.GdipSetClipRegion(FGraphics, region, Gdiplus::CombineModeReplace);
  gdip.GdipDeleteRegion(region);
}

bool TKelpGdiplusRender::IsVisible(const RECT& rect) {
  // Outside a paint nothing is visible, and a failing query counts the same way. IntersectClipRect
  // relies on this to return before it uses a missing graphics.
  if (FGraphics == nullptr)
    return false;
  const RECT r = Shifted(rect);
  BOOL visible = FALSE;
  return kpGdiplus().GdipIsVisibleRectI(FGraphics, r.left, r.top, r.right - r.left, r.bottom - r.top, &visible) ==
             Gdiplus::Ok &&
         visible;
}

// Integer point lists cannot be shifted in place, so the world moves under them instead.
template <class TDraw>
void TKelpGdiplusRender::WithPointsShifted(TDraw draw) {
  const POINT origin = Origin();
  if (origin.x == 0 && origin.y == 0) {
    draw();
    return;
  }
  TGdiplusFunctions& gdip = kpGdiplus();
  // Prepending applies the move to the points before the existing transform, which matches the
  // subtraction done by the methods with float coordinates. With origin (10, 5) the point (12, 9)
  // becomes (2, 4), and under a scale of 2 it lands at (4, 8).
  gdip.GdipTranslateWorldTransform(FGraphics, float(-origin.x), float(-origin.y), Gdiplus::MatrixOrderPrepend);
  try {
    draw();
  } catch (...) {
    // The world is moved back on a raise too; otherwise later drawing in the same paint would be
    // displaced. A move leaves the scale alone, so FPixelSize needs no update here.
    gdip.GdipTranslateWorldTransform(FGraphics, float(origin.x), float(origin.y), Gdiplus::MatrixOrderPrepend);
    throw;
  }
  gdip.GdipTranslateWorldTransform(FGraphics, float(origin.x), float(origin.y), Gdiplus::MatrixOrderPrepend);
}

// The parameter highIndex is the index of the last point, so four points come as 3 and GDI+ is
// told 3 + 1. Fewer than two points draw nothing, and INT_MAX is refused because adding 1 would
// overflow.
void TKelpGdiplusRender::DrawCurve(TAlphaColor color, const POINT* points, int highIndex, float tension, float width) {
  if (!color.IsValid() || width <= 0 || highIndex < 1 || highIndex == INT_MAX)
    return;
  const TKelpGdipPenLoan pen = TKelpGdiplusResourcesCache::GetPen(color, width, TKelpRenderLineStyle::Solid);
  WithPointsShifted([&] {
    kpGdipCheck(kpGdiplus().GdipDrawCurve2I(FGraphics, pen, AsGdipPoints(points), highIndex + 1, tension));
  });
}

void TKelpGdiplusRender::FillCurve(TAlphaColor color, const POINT* points, int highIndex, float tension) {
  if (!color.IsValid() || highIndex < 1 || highIndex == INT_MAX)
    return;
  const TKelpGdipBrushLoan brush = TKelpGdiplusResourcesCache::GetBrush(color);
  WithPointsShifted([&] {
    // GDI+ joins the last point to the first. Winding mode fills places where the outline overlaps
    // itself in the same direction, while FillPolygon uses the alternate mode, which leaves an
    // area crossed twice empty.
    kpGdipCheck(kpGdiplus().GdipFillClosedCurve2I(FGraphics, brush, AsGdipPoints(points), highIndex + 1, tension,
                                                  Gdiplus::FillModeWinding));
  });
}

void TKelpGdiplusRender::DrawEllipse(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                                     TKelpRenderLineStyle style) {
  if (!IsValidArea(x1, y1, x2, y2) || !color.IsValid() || width <= 0)
    return;
  kpGdipCheck(kpGdiplus().GdipDrawEllipse(FGraphics, TKelpGdiplusResourcesCache::GetPen(color, width, style),
                                          x1 - Origin().x, y1 - Origin().y, x2 - x1, y2 - y1));
}

void TKelpGdiplusRender::FillEllipse(float x1, float y1, float x2, float y2, TAlphaColor color) {
  if (!IsValidArea(x1, y1, x2, y2) || !color.IsValid())
    return;
  kpGdipCheck(kpGdiplus().GdipFillEllipse(FGraphics, TKelpGdiplusResourcesCache::GetBrush(color), x1 - Origin().x,
                                          y1 - Origin().y, x2 - x1, y2 - y1));
}

void TKelpGdiplusRender::Line(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                              TKelpRenderLineStyle style) {
  // There is no area test as for the other shapes, since a horizontal or vertical line has none
  // and must still be drawn.
  if (!color.IsValid() || width <= 0)
    return;
  const float dx = float(Origin().x), dy = float(Origin().y);
  kpGdipCheck(kpGdiplus().GdipDrawLine(FGraphics, TKelpGdiplusResourcesCache::GetPen(color, width, style), x1 - dx,
                                       y1 - dy, x2 - dx, y2 - dy));
}

// Takes the number of points, unlike the curve and polygon methods, which take the highest index.
// The line is left open at its ends.
void TKelpGdiplusRender::Lines(const POINT* points, int count, TAlphaColor color, float width,
                               TKelpRenderLineStyle style) {
  if (count <= 0 || !color.IsValid() || width <= 0)
    return;
  const TKelpGdipPenLoan pen = TKelpGdiplusResourcesCache::GetPen(color, width, style);
  WithPointsShifted([&] { kpGdipCheck(kpGdiplus().GdipDrawLinesI(FGraphics, pen, AsGdipPoints(points), count)); });
}

TKelp2DRenderImage* TKelpGdiplusRender::CreateImage(void* bits, int width, int height,
                                                    TKelpRenderAlphaFormat alphaFormat,
                                                    TKelpRenderOwnership ownership) {
  // GDI+ uses the pixels in place, so they must outlive the bitmap. With Copy a clone is made and
  // kept with the image; with Reference the caller has to keep bits alive as long as the image
  // exists.
  void* pixels = bits;
  if (ownership == TKelpRenderOwnership::Copy)
    TKelpColors::ClonePixels(pixels, width, height);
  // Guards only the clone. If a step below raises, the clone is freed, while bits that came from
  // the caller are not touched and stay the caller's.
  std::unique_ptr<void, decltype(&std::free)> copy(ownership == TKelpRenderOwnership::Copy ? pixels : nullptr,
                                                   &std::free);
  TKelpGdipBitmap bitmap;
  kpGdipCheck(kpGdiplus().GdipCreateBitmapFromScan0(width, height, 4 * width, PixelFormatOf(alphaFormat),
                                                    static_cast<BYTE*>(pixels), bitmap.Receive()));
  // From here the image disposes of the bitmap, as the last argument says. The two local owners
  // let go only after the image exists, so a raise while making it frees the bitmap and the clone.
  TOwned<TKelpGdiplusRenderImage> image(New<TKelpGdiplusRenderImage>(this, bitmap.Get(), true));
  (void)bitmap.Release();
  (void)copy.release();
  if (ownership != TKelpRenderOwnership::Reference)
    image->SetBitsCopy(pixels);
  return image.release();
}

TKelp2DRenderImage* TKelpGdiplusRender::CreateImageFromImage(TKelpImage* image, TKelpRenderOwnership ownership) {
  if (image == nullptr || image->IsEmpty())
    return nullptr;
  TOwned<TKelpImage> source;
  // The clone is held by source, which frees it if making the render image raises.
  if (ownership == TKelpRenderOwnership::Copy) {
    source = image->Clone();
    image = source.get();
  }
  // The GDI+ handle remains the property of the TKelpImage, hence false. The render image is
  // usable only as long as that TKelpImage lives.
  TOwned<TKelpGdiplusRenderImage> result(New<TKelpGdiplusRenderImage>(this, image->Handle(), false));
  // An image handed over is taken only now, after the step that can fail, so a raise before this
  // leaves it with the caller.
  if (ownership == TKelpRenderOwnership::Owned)
    source.reset(image);
  // A clone or a handed-over image travels with the result and lives as long as it does. With
  // Reference source is empty, and the caller must keep the image alive.
  if (source)
    result->SetSourceObject(TOwned<TObject>(source.release()));
  return result.release();
}

TKelp2DRenderImageAttributes* TKelpGdiplusRender::CreateImageAttributes() {
  return New<TKelpGdiplusRenderImageAttributes>(this);
}

void TKelpGdiplusRender::DrawImage(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect,
                                   uint8_t alpha) {
  if (TKelpGdiplusRenderImage* own = GdipImageOf(this, image))
    kpGdipDrawImage(FGraphics, own->Handle(), TKelpGdiplusAlphaBlendAttributes::Get(alpha), Shifted(destRect),
                    sourceRect, false);
}

void TKelpGdiplusRender::DrawImageWithAttributes(TKelp2DRenderImage* image, const RECT& destRect,
                                                 const RECT& sourceRect, TKelp2DRenderImageAttributes* attributes) {
  TKelpGdiplusRenderImage* own = GdipImageOf(this, image);
  if (own == nullptr)
    return;
  // Attributes of another render or class are left out and the image is drawn without them,
  // whereas a foreign image is not drawn at all.
  auto* ownAttributes = Owns(attributes) ? kpDynamicCast<TKelpGdiplusRenderImageAttributes>(attributes) : nullptr;
  kpGdipDrawImage(FGraphics, own->Handle(), ownAttributes != nullptr ? ownAttributes->Handle() : nullptr,
                  Shifted(destRect), sourceRect, false);
}

void TKelpGdiplusRender::DrawRectangle(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                                       TKelpRenderLineStyle style) {
  // GDI+ draws the right and bottom lines at the far coordinates themselves, so these move in by
  // one device pixel. At scale 1 a box from 0 to 10 gets its lines at 0 and 9; at scale 2
  // FPixelSize is 0.5 and the far line is at 9.5. A box one pixel wide or high has no area left
  // and draws nothing.
  x2 -= FPixelSize;
  y2 -= FPixelSize;
  if (!IsValidArea(x1, y1, x2, y2) || !color.IsValid() || width <= 0)
    return;
  kpGdipCheck(kpGdiplus().GdipDrawRectangle(FGraphics, TKelpGdiplusResourcesCache::GetPen(color, width, style),
                                            x1 - Origin().x, y1 - Origin().y, x2 - x1, y2 - y1));
}

// Above this a checker bitmap of 2 x CellSize squared would take more than 256 MiB.
constexpr int kMaxTextureCell = 4096;

// Cells so large that a rectangle meets only a few of them are filled one by one, each with its
// colour, as far as the rectangle is visible; the checker stays anchored at the graphics' origin.
void TKelpGdiplusRender::FillCheckerCells(const RECT& rect, TAlphaColor color1, TAlphaColor color2, int cellSize) {
  Gdiplus::Rect visible;
  if (kpGdiplus().GdipGetVisibleClipBoundsI(FGraphics, &visible) != Gdiplus::Ok)
    return;
  RECT area = Shifted(rect);
  // The clip bounds come in world coordinates, like the shifted rectangle, so the two can be
  // intersected directly. This limits the loops to cells that can be seen, however large rect is.
  const RECT bounds{visible.X, visible.Y, visible.X + visible.Width, visible.Y + visible.Height};
  if (!IntersectRect(&area, &area, &bounds))
    return;
  // Rounds down, not towards zero. With cells of 5000 the coordinate -1 belongs to cell -1; plain
  // integer division would give 0 and merge the cells on both sides of the origin. The 64-bit
  // result keeps the products with cellSize from overflowing.
  const auto cellOf = [cellSize](LONG coordinate) { return int64_t(std::floor(double(coordinate) / cellSize)); };
  for (int64_t row = cellOf(area.top); row * cellSize < area.bottom; ++row)
    for (int64_t column = cellOf(area.left); column * cellSize < area.right; ++column) {
      // Cell (0, 0) gets color2 and its direct neighbours color1, as in the texture version.
      // Negative sums work too: -1 % 2 is -1, which is not 0 and gives color1, and -2 % 2 is 0.
      const TAlphaColor color = (row + column) % 2 == 0 ? color2 : color1;
      if (!color.IsValid())
        continue;
      // The first and last cells are cut to the visible part of the rectangle, so nothing is
      // painted beyond it.
      const float x1 = float(std::max<int64_t>(column * cellSize, area.left));
      const float y1 = float(std::max<int64_t>(row * cellSize, area.top));
      const float x2 = float(std::min<int64_t>((column + 1) * cellSize, area.right));
      const float y2 = float(std::min<int64_t>((row + 1) * cellSize, area.bottom));
      kpGdiplus().GdipFillRectangle(FGraphics, TKelpGdiplusResourcesCache::GetBrush(color), x1, y1, x2 - x1, y2 - y1);
    }
}

void TKelpGdiplusRender::FillRectangleByTexture(const RECT& rect, TAlphaColor color1, TAlphaColor color2,
                                                int cellSize) {
  if (cellSize < 1)
    return;
  // Both ways give the same pattern with the same anchor; this limit only decides whether a bitmap
  // of two by two cells is made or the cells are filled directly.
  if (cellSize > kMaxTextureCell) {
    FillCheckerCells(rect, color1, color2, cellSize);
    return;
  }
  TGdiplusFunctions& gdip = kpGdiplus();
  TKelpGdipBitmap checker;
  kpGdipCheck(gdip.GdipCreateBitmapFromScan0(2 * cellSize, 2 * cellSize, 0, PixelFormat32bppPARGB, nullptr,
                                             checker.Receive()));
  {
    TKelpGdipGraphics canvas;
    kpGdipCheck(gdip.GdipGetImageGraphicsContext(checker.Get(), canvas.Receive()));
    // One period of the pattern: color2 on the diagonal and color1 on the other two cells. With
    // cells of 8 the bitmap is 16 x 16 and repeats seamlessly. A cell whose colour is not valid is
    // left out and stays transparent.
    const struct {
      int X, Y;
      TAlphaColor Color;
    } cells[] = {{0, 0, color2}, {cellSize, cellSize, color2}, {0, cellSize, color1}, {cellSize, 0, color1}};
    for (const auto& cell : cells)
      if (cell.Color.IsValid())
        kpGdipCheck(gdip.GdipFillRectangleI(canvas.Get(), TKelpGdiplusResourcesCache::GetBrush(cell.Color), cell.X,
                                            cell.Y, cellSize, cellSize));
  }
  TKelpGdipObject<GpTexture, &TGdiplusFunctions::GdipDeleteBrush> texture;
  kpGdipCheck(gdip.GdipCreateTexture(checker.Get(), Gdiplus::WrapModeTile, texture.Receive()));
  const RECT r = Shifted(rect);
  kpGdipCheck(gdip.GdipFillRectangle(FGraphics, texture.Get(), float(r.left), float(r.top), float(r.right - r.left),
                                     float(r.bottom - r.top)));
}

void TKelpGdiplusRender::FillRectangle(float x1, float y1, float x2, float y2, TAlphaColor color) {
  if (!IsValidArea(x1, y1, x2, y2) || !color.IsValid())
    return;
  // The status of the fill is not checked: a fill that GDI+ refuses is passed over, while
  // FillEllipse raises. Making the brush can still raise.
  kpGdiplus().GdipFillRectangle(FGraphics, TKelpGdiplusResourcesCache::GetBrush(color), x1 - Origin().x,
                                y1 - Origin().y, x2 - x1, y2 - y1);
}

// The brush spans one pixel more on every side, so the first and last rows or columns of the
// fill are the end colours themselves rather than where the brush wraps.
void TKelpGdiplusRender::FillRectangleByGradient(const RECT& rect, TAlphaColor color1, TAlphaColor color2,
                                                 bool vertical) {
  const RECT r = Shifted(rect);
  // For a rectangle from 10 to 110 the brush runs from 9 to 111, while the fill below covers just
  // 10 to 110.
  const Gdiplus::Rect grown(r.left - 1, r.top - 1, r.right - r.left + 2, r.bottom - r.top + 2);
  if (grown.Width < 1 || grown.Height < 1)
    return;
  TGdiplusFunctions& gdip = kpGdiplus();
  Gdiplus::GpLineGradient* brush = nullptr;
  if (gdip.GdipCreateLineBrushFromRectI(&grown, color1.Value, color2.Value,
                                        vertical ? Gdiplus::LinearGradientModeVertical
                                                 : Gdiplus::LinearGradientModeHorizontal,
                                        Gdiplus::WrapModeTile, &brush) != Gdiplus::Ok)
    return;
  // Takes the brush over right after its creation, so it is deleted on leaving, after the fill.
  TGdipBrush owner(brush);
  gdip.GdipFillRectangleI(FGraphics, brush, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// On entry rect gives the space the text may use, on return the space it needs. The origin is not
// applied, so the result is in the coordinates that were passed in. Trailing spaces count, and
// without wordWrap lines are not broken at the layout's width.
void TKelpGdiplusRender::MeasureText(const std::wstring& text, TFont* font, RECT& rect, bool wordWrap) {
  TGdiplusFunctions& gdip = kpGdiplus();
  TGdipStringFormat format;
  kpGdipCheck(gdip.GdipCreateStringFormat(kStringFormatMeasureTrailingSpaces | (wordWrap ? 0 : kStringFormatNoWrap),
                                          LANG_NEUTRAL, format.Receive()));
  const Gdiplus::RectF layout = LayoutRect(rect);
  Gdiplus::RectF bounds;
  kpGdipCheck(gdip.GdipMeasureString(FGraphics, text.c_str(), int(text.size()), TKelpGdiplusResourcesCache::GetFont(font),
                                     &layout, format.Get(), &bounds, nullptr, nullptr));
  // The conversion cuts off fractions separately for position and size: X 2.6 and width 41.7 give
  // a left of 2 and a right of 2 + 41 = 43.
  rect = RECT{LONG(bounds.X), LONG(bounds.Y), LONG(bounds.X) + LONG(bounds.Width), LONG(bounds.Y) + LONG(bounds.Height)};
}

void TKelpGdiplusRender::DrawText(const std::wstring& text, const RECT& rect, TAlphaColor color, TFont* font,
                                  TAlignment horzAlignment, TVerticalAlignment vertAlignment, bool wordWrap) {
  if (!color.IsValid() || text.empty() || rect.right <= rect.left || rect.bottom <= rect.top)
    return;
  // The loans are named so that font and brush last until the text is drawn. Making them can
  // raise, whereas the statuses of the format and drawing calls below do not lead to an exception.
  const TKelpGdipFontLoan gpFont = TKelpGdiplusResourcesCache::GetFont(font);
  const TKelpGdipBrushLoan brush = TKelpGdiplusResourcesCache::GetBrush(color);
  TGdiplusFunctions& gdip = kpGdiplus();
  TGdipStringFormat format;
  if (gdip.GdipCreateStringFormat(wordWrap ? 0 : kStringFormatNoWrap, LANG_NEUTRAL, format.Receive()) != Gdiplus::Ok)
    return;
  gdip.GdipSetStringFormatAlign(format.Get(), HorzAlignmentOf(horzAlignment));
  gdip.GdipSetStringFormatLineAlign(format.Get(), VertAlignmentOf(vertAlignment));
  const Gdiplus::RectF layout = LayoutRect(Shifted(rect));
  gdip.GdipDrawString(FGraphics, text.c_str(), int(text.size()), gpFont, &layout, format.Get(), brush);
}

TKelp2DRenderPath* TKelpGdiplusRender::CreatePath() { return New<TKelpGdiplusRenderPath>(this); }

void TKelpGdiplusRender::DrawPath(TKelp2DRenderPath* path, TAlphaColor color, float width,
                                  TKelpRenderLineStyle style) {
  auto* own = Owns(path) ? kpDynamicCast<TKelpGdiplusRenderPath>(path) : nullptr;
  if (own == nullptr || !color.IsValid() || width <= 0)
    return;
  const TKelpGdipPenLoan pen = TKelpGdiplusResourcesCache::GetPen(color, width, style);
  // The path was recorded in the caller's coordinates without the origin, so it needs the moved
  // world just as the point lists do.
  WithPointsShifted([&] { kpGdipCheck(kpGdiplus().GdipDrawPath(FGraphics, pen, own->Handle())); });
}

void TKelpGdiplusRender::FillPath(TKelp2DRenderPath* path, TAlphaColor color) {
  auto* own = Owns(path) ? kpDynamicCast<TKelpGdiplusRenderPath>(path) : nullptr;
  if (own == nullptr || !color.IsValid())
    return;
  const TKelpGdipBrushLoan brush = TKelpGdiplusResourcesCache::GetBrush(color);
  WithPointsShifted([&] { kpGdipCheck(kpGdiplus().GdipFillPath(FGraphics, brush, own->Handle())); });
}

void TKelpGdiplusRender::DrawPolygon(const POINT* points, int highIndex, TAlphaColor color, float width,
                                     TKelpRenderLineStyle style) {
  // The same rule for highIndex as in DrawCurve. GDI+ closes the outline itself, so the first
  // point need not be repeated at the end.
  if (highIndex < 1 || highIndex == INT_MAX || !color.IsValid() || width <= 0)
    return;
  const TKelpGdipPenLoan pen = TKelpGdiplusResourcesCache::GetPen(color, width, style);
  WithPointsShifted(
      [&] { kpGdipCheck(kpGdiplus().GdipDrawPolygonI(FGraphics, pen, AsGdipPoints(points), highIndex + 1)); });
}

void TKelpGdiplusRender::FillPolygon(const POINT* points, int highIndex, TAlphaColor color) {
  if (highIndex < 1 || highIndex == INT_MAX || !color.IsValid())
    return;
  const TKelpGdipBrushLoan brush = TKelpGdiplusResourcesCache::GetBrush(color);
  WithPointsShifted([&] {
    kpGdipCheck(kpGdiplus().GdipFillPolygonI(FGraphics, brush, AsGdipPoints(points), highIndex + 1,
                                             Gdiplus::FillModeAlternate));
  });
}

void TKelpGdiplusRender::SaveWorldTransform(TKelpRenderTransform& state) {
  TGdipMatrix matrix;
  GetWorldMatrix(FGraphics, matrix);
  // The state is a matrix that now belongs to the caller. It has to go back to
  // RestoreWorldTransform once, which deletes it; a state that is dropped leaks.
  state = matrix.Release();
}

void TKelpGdiplusRender::RestoreWorldTransform(TKelpRenderTransform state) {
  // Takes ownership at once, so the matrix is deleted even if setting it raises. A null state
  // changes nothing.
  TGdipMatrix matrix(static_cast<GpMatrix*>(state));
  if (!matrix)
    return;
  kpGdipCheck(kpGdiplus().GdipSetWorldTransform(FGraphics, matrix.Get()));
  UpdatePixelSize();
}

void TKelpGdiplusRender::ModifyWorldTransform(const XFORM& xform) {
  TGdipMatrix matrix;
  CreateMatrix(xform, matrix);
  // Prepending makes the new transform act on coordinates before the existing one. Under a scale
  // of 2, an added move of 10 shifts the drawing by 20 device pixels. SetWorldTransform replaces
  // the existing transform instead.
  kpGdipCheck(kpGdiplus().GdipMultiplyWorldTransform(FGraphics, matrix.Get(), Gdiplus::MatrixOrderPrepend));
  UpdatePixelSize();
}

void TKelpGdiplusRender::ScaleWorldTransform(float sx, float sy) {
  kpGdipCheck(kpGdiplus().GdipScaleWorldTransform(FGraphics, sx, sy, Gdiplus::MatrixOrderPrepend));
  UpdatePixelSize();
}

void TKelpGdiplusRender::SetWorldTransform(const XFORM& xform) {
  TGdipMatrix matrix;
  CreateMatrix(xform, matrix);
  kpGdipCheck(kpGdiplus().GdipSetWorldTransform(FGraphics, matrix.Get()));
  UpdatePixelSize();
}

// Overwrites the points with their positions under the current world transform. The origin is not
// subtracted, so a caller that wants it considered has to do so beforehand.
void TKelpGdiplusRender::TransformPoints(TKelpPointF* points, int count) {
  if (count <= 0)
    return;
  TGdipMatrix matrix;
  GetWorldMatrix(FGraphics, matrix);
  kpGdipCheck(kpGdiplus().GdipTransformMatrixPoints(matrix.Get(), reinterpret_cast<Gdiplus::PointF*>(points), count));
}

void TKelpGdiplusRender::TranslateWorldTransform(float dx, float dy) {
  // Needs no UpdatePixelSize, because a move does not change the length of anything.
  kpGdiplus().GdipTranslateWorldTransform(FGraphics, dx, dy, Gdiplus::MatrixOrderPrepend);
}

void TKelpGdiplusRender::UpdatePixelSize() {
  TKelpPointF corners[2] = {{0, 0}, {1, 1}};
  TransformPoints(corners, 2);
  // Measures the diagonal of a unit square after the transform. At scale 2 it is about 2.83 long,
  // and 1.414 / 2.83 gives 0.5, the world length of one device pixel that DrawRectangle uses.
  // Uneven scaling yields one value between the two directions, and a transform that collapses the
  // diagonal falls back to 1.
  const float distance = std::hypot(corners[1].X - corners[0].X, corners[1].Y - corners[0].Y);
  FPixelSize = distance == 0 ? 1.0f : std::sqrt(2.0f) / distance;
}

void TKelpGdiplusRender::SetGeometrySmoothing(TKelpRenderSmoothing mode) {
  // Indexed by the value of the mode, so the order has to follow TKelpRenderSmoothing. Values past
  // the end take the last entry; the three setters below work the same way with their own tables.
  static constexpr Gdiplus::SmoothingMode modes[] = {Gdiplus::SmoothingModeDefault, Gdiplus::SmoothingModeNone,
                                                     Gdiplus::SmoothingModeHighQuality};
  kpGdipCheck(kpGdiplus().GdipSetSmoothingMode(FGraphics, modes[std::min(int(mode), 2)]));
}

void TKelpGdiplusRender::SetImageSmoothing(TKelpRenderSmoothing mode) {
  static constexpr Gdiplus::InterpolationMode modes[] = {Gdiplus::InterpolationModeDefault,
                                                         Gdiplus::InterpolationModeNearestNeighbor,
                                                         Gdiplus::InterpolationModeHighQuality};
  kpGdipCheck(kpGdiplus().GdipSetInterpolationMode(FGraphics, modes[std::min(int(mode), 2)]));
}

void TKelpGdiplusRender::SetPixelOffset(TKelpRenderPixelOffset mode) {
  // The half-pixel mode set here also affects images: DrawStretched reads the offset back and then
  // leaves the source size of an enlarged part alone.
  static constexpr Gdiplus::PixelOffsetMode modes[] = {Gdiplus::PixelOffsetModeDefault, Gdiplus::PixelOffsetModeHalf,
                                                       Gdiplus::PixelOffsetModeNone};
  kpGdipCheck(kpGdiplus().GdipSetPixelOffsetMode(FGraphics, modes[std::min(int(mode), 2)]));
}

void TKelpGdiplusRender::SetTextRenderingHint(TKelpRenderTextHint mode) {
  static constexpr Gdiplus::TextRenderingHint hints[] = {
      Gdiplus::TextRenderingHintSystemDefault, Gdiplus::TextRenderingHintAntiAliasGridFit,
      Gdiplus::TextRenderingHintAntiAlias, Gdiplus::TextRenderingHintClearTypeGridFit};
  kpGdipCheck(kpGdiplus().GdipSetTextRenderingHint(FGraphics, hints[std::min(int(mode), 3)]));
}

void STDMETHODCALLTYPE TKelpGdiplusRender::GdiDraw(const TGdiDrawProc& proc) {
  TGdiplusFunctions& gdip = kpGdiplus();
  HDC dc = nullptr;
  // Until the DC is released GDI+ treats the graphics as busy, so proc has to draw on the DC and
  // must not call the render's own drawing methods.
  kpGdipCheck(gdip.GdipGetDC(FGraphics, &dc));
  try {
    proc(dc);
  } catch (...) {
    // Released without a check, so that the exception from proc is the one that reaches the
    // caller. On the normal way out a failing release does raise.
    gdip.GdipReleaseDC(FGraphics, dc);
    throw;
  }
  kpGdipCheck(gdip.GdipReleaseDC(FGraphics, dc));
}

// ---- Paint canvas ----

TKelpGdiplusPaintCanvas::~TKelpGdiplusPaintCanvas() {
  // Reached with entries only when paints were not ended. It frees the graphics of the outer
  // levels; the current one is left to the base destructor. The outermost level was saved with
  // null, as no paint came before it.
  for (const TLevel& level : FSavedGraphics)
    if (level.Graphics != nullptr)
      kpGdiplus().GdipDeleteGraphics(level.Graphics);
}

// The graphics is made before the lock is taken, so a failure leaves nothing to undo.
void TKelpGdiplusPaintCanvas::BeginPaint(HDC dc) {
  if (dc == nullptr)
    throw EInvalidArgument(L"TKelpGdiplusPaintCanvas.BeginPaint(0)");
  GpGraphics* graphics = nullptr;
  kpGdipCheck(kpGdiplus().GdipCreateFromHDC(dc, &graphics));
  // The lock is entered once per level and left once in EndPaint, so each BeginPaint needs its
  // EndPaint on the same thread. Other threads wait until the outermost level has ended.
  Lock().Enter();
  // The state of the surrounding paint is put aside before it is overwritten. After an outer paint
  // A and an inner paint B the stack holds null and A. The origin is saved but not reset, so the
  // inner paint starts with the outer one's.
  FSavedGraphics.push_back({FGraphics, FPixelSize, Origin()});
  FGraphics = graphics;
  FPixelSize = 1.0f;
}

void TKelpGdiplusPaintCanvas::BeginPaintRect(HDC dc, const RECT& /*updateRect*/) { BeginPaint(dc); }

void TKelpGdiplusPaintCanvas::EndPaint() {
  if (FGraphics != nullptr && kpGdiplusStarted())
    kpGdiplus().GdipDeleteGraphics(FGraphics);
  FGraphics = nullptr;
  // An empty stack means that no paint was begun here and the lock is not held, so it must not be
  // left.
  if (FSavedGraphics.empty())
    return;
  FGraphics = FSavedGraphics.back().Graphics;
  FPixelSize = FSavedGraphics.back().PixelSize;
  SetOrigin(FSavedGraphics.back().Origin);
  // The outer state is completely back before the lock is left, so another thread cannot begin a
  // paint on a half-restored canvas. A failure to leave is swallowed, and EndPaint does not raise
  // because of it.
  FSavedGraphics.pop_back();
  try {
    Lock().Leave();
  } catch (...) {
  }
}

TKelpGdiplusPaintCanvas* kpGdiplusPaintCanvas() noexcept { return GPaintCanvas; }

// A repeated call keeps the existing canvas. Before this call, and after the canvas has been
// freed, kpGdiplusPaintCanvas answers null.
void kpCreateGdiplusPaintCanvas() {
  if (GPaintCanvas == nullptr)
    GPaintCanvas = New<TKelpGdiplusPaintCanvas>();
}

void kpFreeGdiplusPaintCanvas() noexcept { kpFreeAndNil(GPaintCanvas); }

// ---- Render resources ----

TKelpGdiplusRenderImage::TKelpGdiplusRenderImage(TKelp2DRender* owner, GpImage* handle, bool ownsHandle)
    : TKelp2DRenderImage(owner), FHandle(handle), FOwnsHandle(ownsHandle) {
  // The size is read once and kept. When GDI+ cannot tell one of the two, both fields keep their
  // initial values and the image is still created.
  TGdiplusFunctions& gdip = kpGdiplus();
  UINT width = 0, height = 0;
  if (gdip.GdipGetImageWidth(handle, &width) == Gdiplus::Ok && gdip.GdipGetImageHeight(handle, &height) == Gdiplus::Ok) {
    FWidth = int(width);
    FHeight = int(height);
  }
}

TKelpGdiplusRenderImage::~TKelpGdiplusRenderImage() {
  if (FOwnsHandle && FHandle != nullptr)
    kpGdiplus().GdipDisposeImage(FHandle);
}

TKelpGdiplusRenderImageAttributes::TKelpGdiplusRenderImageAttributes(TKelp2DRender* owner)
    : TKelp2DRenderImageAttributes(owner) {
  kpGdipCheck(kpGdiplus().GdipCreateImageAttributes(&FHandle));
  // A destructor does not run for an object whose constructor raises, so the handle has to be
  // disposed of here.
  try {
    ApplyMatrix();
  } catch (...) {
    kpGdiplus().GdipDisposeImageAttributes(FHandle);
    throw;
  }
}

TKelpGdiplusRenderImageAttributes::~TKelpGdiplusRenderImageAttributes() {
  if (FHandle != nullptr)
    kpGdiplus().GdipDisposeImageAttributes(FHandle);
}

void TKelpGdiplusRenderImageAttributes::SetAlpha(uint8_t value) {
  if (value == FAlpha)
    return;
  FAlpha = value;
  ApplyMatrix();
}

void TKelpGdiplusRenderImageAttributes::SetTintColor(TAlphaColor value) {
  if (value == FTintColor)
    return;
  FTintColor = value;
  ApplyMatrix();
}

// Builds the whole matrix anew from the alpha and the tint, so the order in which the two are set
// does not matter.
void TKelpGdiplusRenderImageAttributes::ApplyMatrix() {
  FColorMatrix = Gdiplus::ColorMatrix{};
  if (FTintColor.IsValid()) {
    const TKelpPixel32 tint = FTintColor.ToPixel();
    // With a tint the rows for the source's red, green and blue stay zero and the last row adds a
    // constant colour. A tint of (255, 128, 0) adds 1, 0.502 and 0, so the pixels take that colour
    // and keep their own alpha as the shape.
    FColorMatrix.m[4][0] = tint.R / 255.0f;
    FColorMatrix.m[4][1] = tint.G / 255.0f;
    FColorMatrix.m[4][2] = tint.B / 255.0f;
    FColorMatrix.m[4][4] = tint.A / 255.0f;
  } else {
    for (int i = 0; i < 5; ++i)
      FColorMatrix.m[i][i] = 1;
  }
  // Comes after both branches, because the identity loop has just put 1 here and the tint branch
  // has left 0. Alpha 255 gives 1, which keeps the source's alpha.
  FColorMatrix.m[3][3] = FAlpha / 255.0f;
  kpGdipCheck(kpGdiplus().GdipSetImageAttributesColorMatrix(FHandle, Gdiplus::ColorAdjustTypeBitmap, TRUE,
                                                            &FColorMatrix, nullptr, Gdiplus::ColorMatrixFlagsDefault));
}

TKelpGdiplusRenderPath::TKelpGdiplusRenderPath(TKelp2DRender* owner) : TKelp2DRenderPath(owner) {
  // In alternate mode an area enclosed by two figures of the path is left empty, so a rectangle
  // inside another one cuts a hole when the path is filled.
  kpGdipCheck(kpGdiplus().GdipCreatePath(Gdiplus::FillModeAlternate, &FHandle));
}

TKelpGdiplusRenderPath::~TKelpGdiplusRenderPath() {
  if (FHandle != nullptr)
    kpGdiplus().GdipDeletePath(FHandle);
}

void TKelpGdiplusRenderPath::AddArc(float cx, float cy, float rx, float ry, float startAngle, float sweepAngle) {
  // GDI+ wants the ellipse's bounding box, not its centre: cx 50 with rx 20 gives a left of 30 and
  // a width of 40. Angles are in degrees, clockwise from the x axis. In an open figure, a line
  // joins the previous end to the arc's start.
  kpGdipCheck(kpGdiplus().GdipAddPathArc(FHandle, cx - rx, cy - ry, 2 * rx, 2 * ry, startAngle, sweepAngle));
}

void TKelpGdiplusRenderPath::AddLine(float x1, float y1, float x2, float y2) {
  // If the figure is open and its last point differs from (x1, y1), GDI+ adds a connecting line
  // between them.
  kpGdipCheck(kpGdiplus().GdipAddPathLine(FHandle, x1, y1, x2, y2));
}

void TKelpGdiplusRenderPath::AddRect(const TKelpRectF& rect) {
  kpGdipCheck(kpGdiplus().GdipAddPathRectangle(FHandle, rect.Left, rect.Top, rect.Width(), rect.Height()));
}

// Joins the last point of the current figure to its first; what is added next begins a new figure.
void TKelpGdiplusRenderPath::FigureClose() { kpGdipCheck(kpGdiplus().GdipClosePathFigure(FHandle)); }

// Begins a new figure and leaves the previous one open, so no line connects the two.
void TKelpGdiplusRenderPath::FigureStart() { kpGdipCheck(kpGdiplus().GdipStartPathFigure(FHandle)); }
