#pragma once
// The blur filter and the stack blur behind it, the device-independent 2D render with its
// resources, and the software blend modes.
//
// TKelpBlurFilter takes its core for a radius from a cache of eight cores shared by all filters
// (the oldest radius evicted first); a core is made by the factory that
// TKelpSoftwareImplStackBlur::Register installs. kpStartGraphicsServices registers it and
// kpStopGraphicsServices drops the cache and the factory (TKelpBlurFilter::ReleaseClassState).
//
// A core keeps its working stack in itself: one core must not blur on two threads at once, and
// the filters and their cache are for the main thread.
#include "Kelp.Graphics.h"
#include "Kelp.Threading.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

struct IKelpBlurFilterCore : public IPlatformUnknown {
  // Blurs Width x Height premultiplied pixels in place, row-major; nothing for an empty picture.
  virtual void STDMETHODCALLTYPE Apply(TKelpPixel32* bits, int width, int height) = 0;
  virtual int STDMETHODCALLTYPE GetRadius() = 0;
protected:
  ~IKelpBlurFilterCore() = default;
};
PLATFORM_INTERFACE_GUID(IKelpBlurFilterCore, 0x89DD6E84, 0xC6CB, 0x4367, 0x90, 0xEC, 0x39, 0x43, 0xD5, 0x59, 0x33, 0x72)

// The stack blur: each channel of a pixel becomes the average of its neighbours up to Radius
// away with triangle weights (Radius + 1 - distance), first along the rows, then along the
// columns, edge pixels repeated beyond the edges. It costs the same for every radius, divides
// through a table, and keeps the pixels premultiplied (all four channels get the same weights).
// Counted: it frees itself when its last holder releases it.
class TKelpSoftwareImplStackBlur : public TInterfacedObject, public IKelpBlurFilterCore {
  PLATFORM_CLASS(TKelpSoftwareImplStackBlur, TInterfacedObject)
public:
  static constexpr int MaxRadius = 32;

  // Builds the tables for Radius, clamped to 0..MaxRadius. Radius 0 blurs nothing.
  explicit TKelpSoftwareImplStackBlur(int radius);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  void STDMETHODCALLTYPE Apply(TKelpPixel32* bits, int width, int height) override;
  int STDMETHODCALLTYPE GetRadius() override { return FRadius; }

  // Makes this class the blur filter's core factory.
  static void Register();

private:
  using TChannels = std::array<int, 4>;  // B, G, R, A

  int FRadius;
  int FWindow;                   // 2 x Radius + 1 pixels
  std::vector<int> FDivision;    // entry i: i div (Radius + 1)^2, for every weighted sum
  std::vector<int> FModulo;      // entry i: i mod Window, for i < 2 x Window
  std::vector<TChannels> FStack;  // the Window pixels around the current one
  int FWeights[2 * MaxRadius + 1] = {};

  // One pass along Count values: Read(i) gives value i, Write(i, v) takes result i.
  template <class TRead, class TWrite>
  void BlurLine(int count, TRead read, TWrite write);
};

using TKelpBlurFilterCoreFactory = TInterfacePtr<IKelpBlurFilterCore> (*)(int radius);

class TKelpBlurFilter : public TObject {
  PLATFORM_CLASS(TKelpBlurFilter, TObject)
public:
  static constexpr int DefaultRadius = 20;

  // Radius 20.
  TKelpBlurFilter();

  int Radius() const noexcept { return FRadius; }
  // Value clamped to 0..32; a new radius takes its core from the cache, or from the factory
  // (and into the cache). Without a factory there is no core and Apply does nothing.
  void SetRadius(int value);
  // The core's own radius; 0 without a core.
  int CoreRadius() const noexcept { return FCoreRadius; }
  IKelpBlurFilterCore* Core() const noexcept { return FCore.Get(); }

  // Blurs the DIB's pixels in place; nothing while CoreRadius is 0 or the DIB is empty.
  void Apply(TKelpBaseDib* dib);

  // Installs Factory (null removes it) and makes the core cache when there is none.
  static void SetCoreFactory(TKelpBlurFilterCoreFactory factory);
  // Frees the cache (cores still held by filters live on) and drops the factory. Never raises.
  static void ReleaseClassState() noexcept;

private:
  TInterfacePtr<IKelpBlurFilterCore> FCore;
  int FRadius = -1;
  int FCoreRadius = 0;
};

// ---- 2D render ------------------------------------------------------------------------------
//
// TKelp2DRender is the device-independent drawing interface; Kelp.Graphics.Ex.Gdip.h has the one
// back end over GDI+. A render is idle or painting (between BeginPaint and EndPaint); drawing
// operations need a painting render. Colours are alpha colours (None and Default draw nothing),
// every coordinate given to a drawing operation is moved by minus Origin first, and a resource
// (image, attributes, path) is drawn only by the render that made it: one of another render, or
// of a render freed and replaced at the same address, is ignored without error.
// Main thread only, like all painting; renders that lock while painting say so.

class TKelp2DRender;
class TKelpImage;

struct TKelpPointF {
  float X = 0;
  float Y = 0;
};

struct TKelpRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
};

enum class TKelpRenderSmoothing : uint8_t { Default = 0, Off = 1, HighQuality = 2 };  // geometry and images
enum class TKelpRenderPixelOffset : uint8_t { Default = 0, Half = 1, None = 2 };
enum class TKelpRenderTextHint : uint8_t { Default = 0, AntialiasGridFit = 1, Antialias = 2, ClearTypeGridFit = 3 };
enum class TKelpRenderLineStyle : uint8_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4 };
// The alpha of image bits: none (32-bit RGB), straight, premultiplied.
enum class TKelpRenderAlphaFormat : uint8_t { None = 0, Straight = 1, Premultiplied = 2 };
// Who keeps image bits alive: Copy, the image makes and owns a private copy; Reference, the caller
// keeps them alive; Owned, the image frees them (bits from malloc), or, for a DIB or an image,
// frees that object, their source.
enum class TKelpRenderOwnership : uint8_t { Copy = 0, Reference = 1, Owned = 2 };

// Opaque states handed out by a render and given back to it: a saved clip, a saved world transform.
using TKelpRenderClip = void*;
using TKelpRenderTransform = void*;

// Lends the render's device context for plain GDI drawing between render calls.
struct IKelp2DRenderGdiCompatible : public IPlatformUnknown {
  using TGdiDrawProc = std::function<void(HDC dc)>;
  // Raises what lending the DC raises and what Proc raises; the DC is given back in every case.
  virtual void STDMETHODCALLTYPE GdiDraw(const TGdiDrawProc& proc) = 0;
protected:
  ~IKelp2DRenderGdiCompatible() = default;
};
PLATFORM_INTERFACE_GUID(IKelp2DRenderGdiCompatible, 0xD4065B50, 0xE628, 0x4E99, 0xAD, 0x58, 0xDF, 0x77, 0x12, 0x93, 0xC5, 0x51)

// What a render makes for its own drawing; it remembers the render and the render's id.
class TKelp2DRenderResource : public TObject {
  PLATFORM_CLASS(TKelp2DRenderResource, TObject)
public:
  explicit TKelp2DRenderResource(TKelp2DRender* owner);

  TKelp2DRender* Owner() const noexcept { return FOwner; }
  int32_t OwnerId() const noexcept { return FOwnerId; }
  // Forgets owner and id: no render draws the resource afterwards.
  virtual void Release();

private:
  TKelp2DRender* FOwner;
  int32_t FOwnerId;
};

// A picture a render can draw. It owns its source object and its pixel copy (std::free) and
// frees them with itself.
class TKelp2DRenderImage : public TKelp2DRenderResource {
  PLATFORM_CLASS(TKelp2DRenderImage, TKelp2DRenderResource)
public:
  using TKelp2DRenderResource::TKelp2DRenderResource;
  ~TKelp2DRenderImage() override;

  TObject* SourceObject() const noexcept { return FSourceObject.get(); }
  void SetSourceObject(TOwned<TObject> value) noexcept { FSourceObject = std::move(value); }
  void* BitsCopy() const noexcept { return FBitsCopy; }
  // Takes Bits (from malloc) to free with the image.
  void SetBitsCopy(void* bits) noexcept;
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }

protected:
  int FWidth = 0;
  int FHeight = 0;

private:
  TOwned<TObject> FSourceObject;
  void* FBitsCopy = nullptr;
};

// How an image is drawn: a constant alpha and a tint that paints every covered pixel.
class TKelp2DRenderImageAttributes : public TKelp2DRenderResource {
  PLATFORM_CLASS(TKelp2DRenderImageAttributes, TKelp2DRenderResource)
public:
  using TKelp2DRenderResource::TKelp2DRenderResource;

  uint8_t Alpha() const noexcept { return FAlpha; }  // 255 at first
  virtual void SetAlpha(uint8_t value) { FAlpha = value; }
  TAlphaColor TintColor() const noexcept { return FTintColor; }  // None at first
  virtual void SetTintColor(TAlphaColor value) { FTintColor = value; }

protected:
  uint8_t FAlpha = 255;
  TAlphaColor FTintColor = TAlphaColor::None;
};

// A figure list for DrawPath and FillPath. The back end says how its calls fail.
class TKelp2DRenderPath : public TKelp2DRenderResource {
  PLATFORM_CLASS(TKelp2DRenderPath, TKelp2DRenderResource)
public:
  using TKelp2DRenderResource::TKelp2DRenderResource;

  // The arc of the ellipse of radii RX, RY around (CX, CY), angles in degrees clockwise from
  // the positive x axis.
  virtual void AddArc(float cx, float cy, float rx, float ry, float startAngle, float sweepAngle) = 0;
  virtual void AddLine(float x1, float y1, float x2, float y2) = 0;
  // A figure of the top, right and bottom lines, closed also when an exception passes.
  virtual void AddRect(const TKelpRectF& rect);
  virtual void FigureClose() = 0;
  virtual void FigureStart() = 0;

  // The radii are limited to a third of the width and height; with both above 0 one closed
  // figure of four lines and four quarter arcs (closed also when an exception passes), else
  // AddRect.
  void AddRoundRect(const TKelpRectF& rect, float rx, float ry);
};

class TKelp2DRender : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelp2DRender, TKelpUnknownObject)
public:
  // A random RenderId in 1..2^31 - 1 and a lock of its own.
  TKelp2DRender();

  int32_t RenderId() const noexcept { return FRenderId; }
  TKelpCriticalSection& Lock() noexcept { return FLock; }
  POINT Origin() const noexcept { return FOrigin; }
  // Resource was made by this render (and not by one before it at the same address).
  bool Owns(const TKelp2DRenderResource* resource) const noexcept {
    return resource != nullptr && resource->Owner() == this && resource->OwnerId() == FRenderId;
  }

  // Painting: BeginPaint paints the DC's clip box; BeginPaintCanvas the canvas's DC.
  virtual void BeginPaint(HDC dc);
  virtual void BeginPaintRect(HDC dc, const RECT& updateRect) = 0;
  virtual void BeginPaintCanvas(TCanvas* canvas);
  virtual void EndPaint() = 0;
  virtual std::wstring GetDescription() = 0;
  virtual std::wstring GetName() = 0;

  // Clipping: False when Rect is not visible (nothing is saved then); after True the saved clip
  // goes back to RestoreClipRegion, which frees it.
  virtual bool IntersectClipRect(const RECT& rect, TKelpRenderClip& savedClip) = 0;
  virtual void RestoreClipRegion(TKelpRenderClip savedClip) = 0;
  virtual bool IsVisible(const RECT& rect) = 0;

  // Point lists are given with their highest index (Lines takes a count).
  // The base draws the curve as lines through its points; nothing for a HighIndex of 2^31 - 1.
  virtual void DrawCurve(TAlphaColor color, const POINT* points, int highIndex, float tension, float width);
  virtual void FillCurve(TAlphaColor color, const POINT* points, int highIndex, float tension);  // base: FillPolygon
  virtual void DrawEllipse(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                           TKelpRenderLineStyle style) = 0;
  virtual void FillEllipse(float x1, float y1, float x2, float y2, TAlphaColor color) = 0;
  virtual void Line(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                    TKelpRenderLineStyle style) = 0;
  virtual void Lines(const POINT* points, int count, TAlphaColor color, float width, TKelpRenderLineStyle style) = 0;

  // Images, owned by the caller. CreateImage takes Width x Height pixels of AlphaFormat.
  virtual TKelp2DRenderImage* CreateImage(void* bits, int width, int height, TKelpRenderAlphaFormat alphaFormat,
                                          TKelpRenderOwnership ownership) = 0;
  // Null for an empty DIB; otherwise an image of its premultiplied pixels, which are referenced
  // unless Ownership is Copy; with Owned the image also takes the DIB and frees it.
  virtual TKelp2DRenderImage* CreateImageFromDib(TKelpBaseDib* dib, TKelpRenderOwnership ownership);
  // The image's pixels locked as 32 bits and copied; with Owned the image also takes Image and
  // frees it. Null when the pixels cannot be locked; EInvalidArgument "Unexpected pixel format"
  // when the locked format is not a 32-bit one.
  virtual TKelp2DRenderImage* CreateImageFromImage(TKelpImage* image, TKelpRenderOwnership ownership);
  virtual TKelp2DRenderImageAttributes* CreateImageAttributes();
  // The whole DIB into DestRect at alpha 255. With a cache, an image there that this render did
  // not make is freed and replaced by one that references the DIB; without, a temporary image.
  virtual void DrawDib(TKelpBaseDib* dib, const RECT& destRect, TOwned<TKelp2DRenderImage>* cachedImage = nullptr);
  virtual void DrawImage(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect, uint8_t alpha) = 0;
  virtual void DrawImageWithAttributes(TKelp2DRenderImage* image, const RECT& destRect, const RECT& sourceRect,
                                       TKelp2DRenderImageAttributes* attributes) = 0;
  // TileRect of the image repeated from DestRect's top left, clipped to DestRect.
  virtual void DrawImageTiled(TKelp2DRenderImage* image, const RECT& destRect, const RECT& tileRect,
                              TKelp2DRenderImageAttributes* attributes);

  virtual void DrawRectangle(float x1, float y1, float x2, float y2, TAlphaColor color, float width,
                             TKelpRenderLineStyle style) = 0;
  // A two-colour checker of CellSize squares.
  virtual void FillRectangleByTexture(const RECT& rect, TAlphaColor color1, TAlphaColor color2, int cellSize) = 0;
  virtual void FillRectangle(float x1, float y1, float x2, float y2, TAlphaColor color) = 0;
  virtual void FillRectangleByGradient(const RECT& rect, TAlphaColor color1, TAlphaColor color2, bool vertical) = 0;

  // Rect becomes the bounding box of Text laid out inside it.
  virtual void MeasureText(const std::wstring& text, TFont* font, RECT& rect, bool wordWrap) = 0;
  virtual void DrawText(const std::wstring& text, const RECT& rect, TAlphaColor color, TFont* font,
                        TAlignment horzAlignment, TVerticalAlignment vertAlignment, bool wordWrap) = 0;

  virtual TKelp2DRenderPath* CreatePath() = 0;  // owned by the caller
  virtual void DrawPath(TKelp2DRenderPath* path, TAlphaColor color, float width, TKelpRenderLineStyle style) = 0;
  virtual void FillPath(TKelp2DRenderPath* path, TAlphaColor color) = 0;

  // FillPolygon with FillColor, then DrawPolygon with the line values.
  virtual void Polygon(const POINT* points, int highIndex, TAlphaColor fillColor, TAlphaColor lineColor, float width,
                       TKelpRenderLineStyle style);
  virtual void DrawPolygon(const POINT* points, int highIndex, TAlphaColor color, float width,
                           TKelpRenderLineStyle style) = 0;
  virtual void FillPolygon(const POINT* points, int highIndex, TAlphaColor color) = 0;

  // World transform: a saved state goes back to RestoreWorldTransform, which frees it; Modify
  // prepends XForm; Scale and Translate prepend kpXFormScale and kpXFormTranslate.
  virtual void SaveWorldTransform(TKelpRenderTransform& state) = 0;
  virtual void RestoreWorldTransform(TKelpRenderTransform state) = 0;
  virtual void ModifyWorldTransform(const XFORM& xform) = 0;
  virtual void ScaleWorldTransform(float sx, float sy);
  virtual void SetWorldTransform(const XFORM& xform) = 0;
  virtual void TransformPoints(TKelpPointF* points, int count) = 0;
  virtual void TranslateWorldTransform(float dx, float dy);

  // Returns the old origin and moves it by (-DX, -DY), so later drawing lands DX, DY further.
  virtual POINT ModifyOrigin(int dx, int dy);
  virtual void SetOrigin(POINT origin);

  // The base ignores them.
  virtual void SetGeometrySmoothing(TKelpRenderSmoothing mode);
  virtual void SetImageSmoothing(TKelpRenderSmoothing mode);
  virtual void SetPixelOffset(TKelpRenderPixelOffset mode);
  virtual void SetTextRenderingHint(TKelpRenderTextHint mode);

protected:
  // Rect moved by minus Origin.
  RECT Shifted(const RECT& rect) const noexcept;

private:
  int32_t FRenderId;
  TKelpCriticalSection FLock;
  POINT FOrigin{};
};

// ---- Blend modes ----------------------------------------------------------------------------

enum class TKelpBlendMode : uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Addition,
  Subtract,
  Difference,
  Divide,
  Lighten,
  Darken,
  Grayscale
};

// Blends premultiplied DIBs pixel by pixel. One blend at a time in the process; a large one
// (640,000 pixels and more) splits over the processors on the thread pool. Its state is made by
// CreateClassState (the graphics start) and freed by ReleaseClassState (the graphics stop).
class TKelpSoftwareImplBlendMode {
public:
  TKelpSoftwareImplBlendMode() = delete;

  // A run of pixels one thread blends.
  class TChunk : public TObject {
    PLATFORM_CLASS(TChunk, TObject)
  public:
    int Count = 0;
    const TKelpPixel32* Source = nullptr;
    TKelpPixel32* Target = nullptr;
  };

  static constexpr int SingleChunkLimit = 640000;

  // Source drawn onto Target with Mode and the constant Alpha. EInvalidOperation "Cannot blend
  // DIBs with different sizes"; nothing for empty DIBs. Raises EInvalidOperation "Blend modes are
  // not started" outside the graphics start and stop, EOSError when the pool refuses work.
  static void Blend(TKelpBaseDib* target, TKelpBaseDib* source, TKelpBlendMode mode, uint8_t alpha);

  static void CreateClassState();
  // Frees chunks, tables and lock. Never raises.
  static void ReleaseClassState() noexcept;
};
