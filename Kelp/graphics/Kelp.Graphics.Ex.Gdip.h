#pragma once
// GDI+ helpers shared by the DIBs, the image classes and the GDI+ render: the status check and
// its exception, the stream adapter GDI+ reads images from, bitmaps over pixel memory, drawing
// an image part stretched or tiled, cached constant-alpha image attributes, and saving through
// an encoder chosen by MIME type. Every GDI+ call goes through the table of Platform.Gdiplus,
// so the first one loads GDI+. Any thread may draw into surfaces of its own; what the process
// shares (the caches, the constant-alpha attributes) is lent as TKelpGdipLoan below.
#include "Kelp.Graphics.Ex.h"
#include "Platform.Gdiplus.h"
#include "Platform.Generics.h"
#include "Platform.StreamAdapter.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

// A GDI+ call that did not answer Ok: "Invalid operation in GDI+ (Code: %d)".
class EGdipException : public Exception {
public:
  explicit EGdipException(Gdiplus::GpStatus status);
  Gdiplus::GpStatus Status() const noexcept { return FStatus; }
  const wchar_t* ClassName() const noexcept override { return L"EGdipException"; }

private:
  Gdiplus::GpStatus FStatus;
};

// Saving in a MIME type that no GDI+ encoder takes: "GDI+ has no codec for the \"%s\" mime-type".
PLATFORM_DECLARE_EXCEPTION(EKelpImageFormatError, Exception)

// Raises EGdipException for any status but Ok.
void kpGdipCheck(Gdiplus::GpStatus status);

// Owner of one GDI+ object for a scope; Dispose names its entry of the GDI+ table.
template <class T, auto Dispose>
class TKelpGdipObject {
public:
  TKelpGdipObject() = default;
  explicit TKelpGdipObject(T* handle) noexcept : FHandle(handle) {}
  ~TKelpGdipObject() {
    if (FHandle != nullptr)
      (kpGdiplus().*Dispose)(FHandle);
  }
  TKelpGdipObject(const TKelpGdipObject&) = delete;
  TKelpGdipObject& operator=(const TKelpGdipObject&) = delete;

  T* Get() const noexcept { return FHandle; }
  explicit operator bool() const noexcept { return FHandle != nullptr; }
  T** Receive() noexcept { return &FHandle; }  // for the creating call; the owner is empty
  // Hands the object to the caller, who disposes it from now on.
  [[nodiscard]] T* Release() noexcept { return std::exchange(FHandle, nullptr); }

private:
  T* FHandle = nullptr;
};

// A GDI+ object lent for one use. The process-wide caches and the constant-alpha attributes
// belong to the main thread: there the loan is the cached object, which the cache keeps; on any
// other thread it is an object made for this use alone and deleted with the loan. So no thread
// meets an object that another one evicts or changes, and no GDI+ object is used by two threads
// at once (GDI+ refuses an object that another thread is using). Hold the loan as long as the
// object is used: a call that takes it as a temporary argument is the usual form.
template <class T, auto Dispose>
class TKelpGdipLoan {
public:
  // The cache's object, kept by the cache.
  static TKelpGdipLoan Borrowed(T* handle) noexcept { return TKelpGdipLoan(handle, nullptr); }
  // An object of this loan alone.
  static TKelpGdipLoan Owned(T* handle) noexcept { return TKelpGdipLoan(handle, handle); }

  T* Get() const noexcept { return FHandle; }
  operator T*() const noexcept { return FHandle; }

private:
  TKelpGdipLoan(T* handle, T* owned) noexcept : FHandle(handle), FOwned(owned) {}

  T* FHandle;
  TKelpGdipObject<T, Dispose> FOwned;
};

using TKelpGdipBitmap = TKelpGdipObject<Gdiplus::GpBitmap, &TGdiplusFunctions::GdipDisposeImage>;
using TKelpGdipBrushLoan = TKelpGdipLoan<Gdiplus::GpBrush, &TGdiplusFunctions::GdipDeleteBrush>;
using TKelpGdipFontLoan = TKelpGdipLoan<Gdiplus::GpFont, &TGdiplusFunctions::GdipDeleteFont>;
using TKelpGdipPenLoan = TKelpGdipLoan<Gdiplus::GpPen, &TGdiplusFunctions::GdipDeletePen>;
using TKelpGdipAttributesLoan =
    TKelpGdipLoan<Gdiplus::GpImageAttributes, &TGdiplusFunctions::GdipDisposeImageAttributes>;
using TKelpGdipGraphics = TKelpGdipObject<Gdiplus::GpGraphics, &TGdiplusFunctions::GdipDeleteGraphics>;

// The stream adapter for GDI+: Stat clears the whole record before filling it, so no field
// GDI+ reads is left undefined.
class TKelpGdiplusStream : public TStreamAdapter {
  PLATFORM_CLASS(TKelpGdiplusStream, TStreamAdapter)
public:
  using TStreamAdapter::TStreamAdapter;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
};

// A GDI+ bitmap over Bits (stride 4 * Width); the caller keeps Bits alive as long as the bitmap
// and disposes the bitmap. Null when GDI+ refuses; never raises.
Gdiplus::GpBitmap* kpGdipCreateBitmap(int width, int height, void* bits, Gdiplus::PixelFormat pixelFormat);

// Draws SourceRect of Image into DestRect in pixel units with Attributes (may be null).
// Nothing when either rectangle is 0 wide or high. Without Tile, or when the sizes are equal,
// one stretched draw; with Tile the source part is repeated from the destination's top left and
// cut at its right and bottom. A stretched draw that enlarges uses one source pixel less in that
// direction unless the pixel offset mode is half, so interpolation pulls in nothing from beyond
// the part. Failing GDI+ calls raise EGdipException; a destination that is not visible draws
// nothing.
void kpGdipDrawImage(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, Gdiplus::GpImageAttributes* attributes,
                     const RECT& destRect, const RECT& sourceRect, bool tile);
// The same with the constant-alpha attributes of TKelpGdiplusAlphaBlendAttributes::Get(Alpha).
void kpGdipDrawImageAlpha(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, const RECT& destRect,
                          const RECT& sourceRect, bool tile, uint8_t alpha);

// One image-attributes object for a constant alpha, reused on the main thread while the alpha
// stays the same.
class TKelpGdiplusAlphaBlendAttributes {
public:
  TKelpGdiplusAlphaBlendAttributes() = delete;

  // Null for 255 (draw without attributes); otherwise attributes whose colour matrix scales
  // alpha by Alpha / 255: on the main thread the shared object, made on first need; elsewhere
  // one of the loan's own. Raises EGdipException when GDI+ refuses.
  static TKelpGdipAttributesLoan Get(uint8_t alpha);
  // Disposes the attributes; the graphics services' stop calls it. Never raises.
  static void Release() noexcept;
};

// The CLSID of the encoder whose MIME type equals MimeType ignoring case; "image/jpg" also finds
// the "image/jpeg" encoder. False when there is none; a failing GDI+ query raises EGdipException.
bool kpGdipGetEncoderClsid(std::wstring_view mimeType, CLSID& clsid);
// Saves Image into Stream at its position with the encoder of MimeType and the parameters (may
// be null). Raises EKelpImageFormatError when no encoder takes the type, EGdipException when
// saving fails (a stream that fails inside GDI+ included).
void kpGdipSaveImageToStream(Gdiplus::GpImage* image, TStream* stream, std::wstring_view mimeType,
                             const Gdiplus::EncoderParameters* encoderParameters);

// ---- The GDI+ render ------------------------------------------------------------------------
//
// TKelp2DRender over GDI+. Lifecycle: New, then BeginPaint (or BeginPaintRect, BeginPaintCanvas)
// ... drawing ... EndPaint, any number of times; kpFree. Operations that draw nothing for
// invalid input: an invalid colour (None, Default), a width of 0 or less, X2 <= X1 or Y2 <= Y1,
// fewer than two points. Raising GDI+ calls raise EGdipException; the end of painting, the clip
// restore, text drawing, rectangle and gradient fills and translation ignore GDI+ failures.
// Point lists and paths are shifted by a translated world transform, put back afterwards.

// The font's LOGFONT as a GDI+ font on the measuring canvas's DC (off the main thread on a
// screen-compatible DC of the call's own); a face GDI+ cannot use is replaced by "Tahoma". The
// caller deletes it. EGdipException when GDI+ refuses.
Gdiplus::GpFont* kpGdipCreateFont(TFont* font);

class TKelpGdiplusRender : public TKelp2DRender, public IKelp2DRenderGdiCompatible {
  PLATFORM_CLASS(TKelpGdiplusRender, TKelp2DRender)
  KELP_NONCOUNTED_UNKNOWN
public:
  TKelpGdiplusRender() = default;
  // Deletes a graphics still held.
  ~TKelpGdiplusRender() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // One device pixel in world units: 1 at first, recomputed after each world transform change
  // but a translation.
  float PixelSize() const noexcept { return FPixelSize; }
  // While painting, else null.
  Gdiplus::GpGraphics* Graphics() const noexcept { return FGraphics; }

  // EInvalidGraphicOperation "Render is already in paint stage" while painting.
  void BeginPaintRect(HDC dc, const RECT& updateRect) override;
  // Deletes the graphics and clears it in every case; never raises.
  void EndPaint() override;
  std::wstring GetDescription() override { return L"GDI+"; }
  std::wstring GetName() override { return L"GDI+"; }

  bool IntersectClipRect(const RECT& rect, TKelpRenderClip& savedClip) override;
  void RestoreClipRegion(TKelpRenderClip savedClip) override;
  bool IsVisible(const RECT& rect) override;  // false also when GDI+ fails

  void DrawCurve(TAlphaColor color, const POINT* points, int highIndex, float tension, float width) override;
  void FillCurve(TAlphaColor color, const POINT* points, int highIndex, float tension) override;
  void DrawEllipse(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                   TKelpRenderLineStyle style) override;
  void FillEllipse(float x1, float y1, float x2, float y2, TAlphaColor color) override;
  void Line(float x1, float y1, float x2, float y2, TAlphaColor color, float width, TKelpRenderLineStyle style) override;
  void Lines(const POINT* points, int count, TAlphaColor color, float width, TKelpRenderLineStyle style) override;

  // Copy clones the bits first (EOutOfMemory); the image owns its bitmap, and the bits unless
  // Ownership is Reference. When GDI+ refuses, nothing is taken and EGdipException raised.
  TKelp2DRenderImage* CreateImage(void* bits, int width, int height, TKelpRenderAlphaFormat alphaFormat,
                                  TKelpRenderOwnership ownership) override;
  // Draws with the image's own GDI+ bitmap: Copy works on a clone, Owned on Image itself (either
  // becomes the source object), Reference only refers to it. Null for a null or empty image.
  TKelp2DRenderImage* CreateImageFromImage(TKelpImage* image, TKelpRenderOwnership ownership) override;
  TKelp2DRenderImageAttributes* CreateImageAttributes() override;
  void DrawImage(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect, uint8_t alpha) override;
  void DrawImageWithAttributes(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect,
                               TKelp2DRenderImageAttributes* attributes) override;

  // X2 and Y2 move in by PixelSize first, so the outline lies inside as GDI's rectangles do.
  void DrawRectangle(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                     TKelpRenderLineStyle style) override;
  // The checker is anchored at the graphics' origin; nothing for a cell size below 1. Cells
  // above 4096 pixels are filled one by one within the visible part of Rect.
  void FillRectangleByTexture(const RECT& rect, TAlphaColor color1, TAlphaColor color2, int cellSize) override;
  void FillRectangle(float x1, float y1, float x2, float y2, TAlphaColor color) override;
  void FillRectangleByGradient(const RECT& rect, TAlphaColor color1, TAlphaColor color2, bool vertical) override;

  // Trailing spaces count; no wrapping without WordWrap.
  void MeasureText(const std::wstring& text, TFont* font, RECT& rect, bool wordWrap) override;
  void DrawText(const std::wstring& text, const RECT& rect, TAlphaColor color, TFont* font, TAlignment horzAlignment,
                TVerticalAlignment vertAlignment, bool wordWrap) override;

  TKelp2DRenderPath* CreatePath() override;
  void DrawPath(TKelp2DRenderPath* path, TAlphaColor color, float width, TKelpRenderLineStyle style) override;
  void FillPath(TKelp2DRenderPath* path, TAlphaColor color) override;
  void DrawPolygon(const POINT* points, int highIndex, TAlphaColor color, float width,
                   TKelpRenderLineStyle style) override;
  void FillPolygon(const POINT* points, int highIndex, TAlphaColor color) override;

  void SaveWorldTransform(TKelpRenderTransform& state) override;
  void RestoreWorldTransform(TKelpRenderTransform state) override;
  void ModifyWorldTransform(const XFORM& xform) override;
  void ScaleWorldTransform(float sx, float sy) override;
  void SetWorldTransform(const XFORM& xform) override;
  void TransformPoints(TKelpPointF* points, int count) override;
  void TranslateWorldTransform(float dx, float dy) override;

  void SetGeometrySmoothing(TKelpRenderSmoothing mode) override;
  void SetImageSmoothing(TKelpRenderSmoothing mode) override;
  void SetPixelOffset(TKelpRenderPixelOffset mode) override;
  void SetTextRenderingHint(TKelpRenderTextHint mode) override;

  // The graphics' DC for Proc, given back also when Proc raises. EGdipException when GDI+
  // lends or takes back no DC.
  void STDMETHODCALLTYPE GdiDraw(const TGdiDrawProc& proc) override;

protected:
  Gdiplus::GpGraphics* FGraphics = nullptr;
  float FPixelSize = 1.0f;

private:
  void UpdatePixelSize();
  void FillCheckerCells(const RECT& rect, TAlphaColor color1, TAlphaColor color2, int cellSize);
  template <class TDraw>
  void WithPointsShifted(TDraw draw);
};

// A GDI+ render that code already painting with it may enter again on the same thread (each
// level with its own graphics), while other threads wait until the outermost EndPaint: the
// render's Lock is held from each BeginPaint to its EndPaint. A level starts with the origin the
// canvas has and pixel size 1; its EndPaint puts back the graphics, the pixel size and the
// origin of the level before, so an origin moved while painting never outlives its level.
class TKelpGdiplusPaintCanvas : public TKelpGdiplusRender {
  PLATFORM_CLASS(TKelpGdiplusPaintCanvas, TKelpGdiplusRender)
public:
  ~TKelpGdiplusPaintCanvas() override;

  // EInvalidArgument "TKelpGdiplusPaintCanvas.BeginPaint(0)" for no DC; EGdipException when no
  // graphics can be made (the lock is not taken then).
  void BeginPaint(HDC dc) override;
  void BeginPaintRect(HDC dc, const RECT& updateRect) override;
  // Ends the innermost level: its graphics goes, the level before it comes back, the lock is
  // left. Never raises.
  void EndPaint() override;

private:
  struct TLevel {
    Gdiplus::GpGraphics* Graphics;
    float PixelSize;
    POINT Origin;
  };
  std::vector<TLevel> FSavedGraphics;
};

// The shared paint canvas, which the alpha drawing routines paint through; made by the graphics
// start, freed by the graphics stop (kpStartGraphicsServices, kpStopGraphicsServices). Null
// outside them.
TKelpGdiplusPaintCanvas* kpGdiplusPaintCanvas() noexcept;
void kpCreateGdiplusPaintCanvas();
void kpFreeGdiplusPaintCanvas() noexcept;

class TKelpGdiplusRenderImage : public TKelp2DRenderImage {
  PLATFORM_CLASS(TKelpGdiplusRenderImage, TKelp2DRenderImage)
public:
  // Width and height come from GDI+ (0 when it cannot say).
  TKelpGdiplusRenderImage(TKelp2DRender* owner, Gdiplus::GpImage* handle, bool ownsHandle);
  // Disposes the handle when owned; then the source object and the bits go.
  ~TKelpGdiplusRenderImage() override;

  Gdiplus::GpImage* Handle() const noexcept { return FHandle; }
  bool OwnsHandle() const noexcept { return FOwnsHandle; }

private:
  Gdiplus::GpImage* FHandle;
  bool FOwnsHandle;
};

// Its colour matrix: the identity, or with a valid tint every pixel the tint colour; the alpha
// scaled by Alpha / 255 in both cases.
class TKelpGdiplusRenderImageAttributes : public TKelp2DRenderImageAttributes {
  PLATFORM_CLASS(TKelpGdiplusRenderImageAttributes, TKelp2DRenderImageAttributes)
public:
  // EGdipException when GDI+ makes no attributes.
  explicit TKelpGdiplusRenderImageAttributes(TKelp2DRender* owner);
  ~TKelpGdiplusRenderImageAttributes() override;

  Gdiplus::GpImageAttributes* Handle() const noexcept { return FHandle; }
  const Gdiplus::ColorMatrix& ColorMatrix() const noexcept { return FColorMatrix; }
  // A changed value rebuilds the matrix; EGdipException when GDI+ refuses it.
  void SetAlpha(uint8_t value) override;
  void SetTintColor(TAlphaColor value) override;

private:
  Gdiplus::GpImageAttributes* FHandle = nullptr;
  Gdiplus::ColorMatrix FColorMatrix{};

  void ApplyMatrix();
};

// A GDI+ path in alternate fill mode. Every call raises EGdipException when GDI+ refuses.
class TKelpGdiplusRenderPath : public TKelp2DRenderPath {
  PLATFORM_CLASS(TKelpGdiplusRenderPath, TKelp2DRenderPath)
public:
  explicit TKelpGdiplusRenderPath(TKelp2DRender* owner);
  ~TKelpGdiplusRenderPath() override;

  Gdiplus::GpPath* Handle() const noexcept { return FHandle; }

  void AddArc(float cx, float cy, float rx, float ry, float startAngle, float sweepAngle) override;
  void AddLine(float x1, float y1, float x2, float y2) override;
  void AddRect(const TKelpRectF& rect) override;
  void FigureClose() override;
  void FigureStart() override;

private:
  Gdiplus::GpPath* FHandle = nullptr;
};

// Process-wide first-in-first-out caches of solid brushes (256, by colour), fonts (16, by
// kpFontGetKey) and pens (64, by colour, width and style), made on first use; evicting or
// clearing deletes the GDI+ object. They belong to the main thread, which they serve without a
// lock; another thread gets an object of its loan's own (TKelpGdipLoan).
class TKelpGdiplusResourcesCache {
public:
  TKelpGdiplusResourcesCache() = delete;

  struct TPenKey {
    TAlphaColor Color;
    float Width;
    TKelpRenderLineStyle Style;
    bool operator==(const TPenKey&) const = default;
  };

  static constexpr int BrushCapacity = 256;
  static constexpr int FontCapacity = 16;
  static constexpr int PenCapacity = 64;

  // The cached object, made on a miss; EGdipException when GDI+ makes none.
  static TKelpGdipBrushLoan GetBrush(TAlphaColor color);
  static TKelpGdipFontLoan GetFont(TFont* font);
  // Width in pixels, the dash style of Style.
  static TKelpGdipPenLoan GetPen(TAlphaColor color, float width, TKelpRenderLineStyle style);
  // Frees the three caches; the graphics stop calls it on the main thread. Never raises.
  static void Clear() noexcept;
};

template <>
struct TDefaultEquality<TKelpGdiplusResourcesCache::TPenKey> {
  static bool Equals(const TKelpGdiplusResourcesCache::TPenKey& a, const TKelpGdiplusResourcesCache::TPenKey& b) {
    return a == b;
  }
  static int32_t GetHashCode(const TKelpGdiplusResourcesCache::TPenKey& key) {
    const float width = key.Width == 0 ? 0.0f : key.Width;  // 0 and -0 are one key
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(width));
    std::memcpy(&bits, &width, sizeof(bits));
    return int32_t(key.Color.Value * 31u ^ bits * 17u ^ uint32_t(key.Style));
  }
};
