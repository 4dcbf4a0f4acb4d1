#pragma once
// The colour vocabulary of the library and its off-screen surfaces.
//
// Colours: alpha colours, 32-bit pixels, colour schemas, and TKelpColors, whose class operations
// convert between RGB and HSL and premultiply, grey, blend and tint pixels. All byte arithmetic
// of TKelpColors goes through three 256 x 256 byte tables that kpStartGraphicsServices builds
// once (Kelp.Graphics.Services.h); the byte-form HSL conversions, the tinting and every pixel
// routine need them, so they run only between the graphics start and the end of the process.
// They are read-only afterwards: every colour operation is re-entrant and may run on any thread,
// and none raises except ClonePixels.
//
// Surfaces: TKelpDib (a 32-bit top-down DIB section with premultiplied pixels and its own memory
// DC), its canvas, TKelpBitmap, the shared measuring canvas, owned regions and a pool of spare
// ones, and the clip and window helpers. These belong to the thread that made them (the main
// thread); only TKelpRegionManager may be used from any thread.
#include "Kelp.Classes.h"
#include "Platform.Colors.h"
#include "Platform.Graphics.Bitmap.h"
#include "Platform.Graphics.Icon.h"
#include "Platform.Graphics.h"
#include "Platform.Interfaces.h"
#include "Platform.TypInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Four bytes in memory order B, G, R, A; read as a little-endian word the same layout as an
// alpha colour. Pixels that DIBs and skin images hold are premultiplied (B, G, R <= A).
struct TKelpPixel32 {
  uint8_t B;
  uint8_t G;
  uint8_t R;
  uint8_t A;

  // B, G, R of ColorToRGB(Color) and A = Alpha.
  static TKelpPixel32 Create(TColor color, uint8_t alpha);
  // The low 24 bits, B + G * 256 + R * 65536.
  constexpr uint32_t Rgb() const { return B | (G << 8) | (uint32_t(R) << 16); }
  constexpr bool operator==(const TKelpPixel32&) const = default;
};
static_assert(sizeof(TKelpPixel32) == 4 && offsetof(TKelpPixel32, B) == 0 && offsetof(TKelpPixel32, G) == 1 &&
              offsetof(TKelpPixel32, R) == 2 && offsetof(TKelpPixel32, A) == 3);

using TKelpPixel32DynArray = std::vector<TKelpPixel32>;

// The transparency key of the pixel routines: a pixel whose low 24 bits are magenta.
constexpr uint32_t kpMaskColor = 0xFF00FF;

// 32-bit ARGB, not premultiplied: bits 24-31 alpha, 16-23 red, 8-15 green, 0-7 blue. Two values
// are special: None (0, draw nothing; so fully transparent black is None) and Default
// (0x00010203, the context's default). A colour is valid when it is neither.
struct TAlphaColor {
  static constexpr uint32_t None = 0;
  static constexpr uint32_t Default = 0x00010203;

  uint32_t Value = None;

  constexpr TAlphaColor() = default;
  constexpr TAlphaColor(uint32_t value) : Value(value) {}
  constexpr bool operator==(const TAlphaColor&) const = default;

  static constexpr TAlphaColor FromARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  }
  // clDefault gives Default, clNone None, any other colour its RGB with Alpha.
  static TAlphaColor FromColor(TColor color, uint8_t alpha);
  static constexpr TAlphaColor FromPixel(const TKelpPixel32& pixel) {
    return FromARGB(pixel.A, pixel.R, pixel.G, pixel.B);
  }

  // Default gives clDefault, None clNone, others R + G * 256 + B * 65536 (alpha dropped).
  TColor ToColor() const;
  // The four bytes with the alpha of GetAlpha, so Default becomes an opaque pixel.
  TKelpPixel32 ToPixel() const;
  // 255 for Default, else the top byte.
  constexpr uint8_t GetAlpha() const { return IsDefault() ? 255 : uint8_t(Value >> 24); }
  // The raw byte Index (0 blue, 1 green, 2 red, 3 alpha); 0 for any other index.
  constexpr uint8_t GetComponent(int index) const {
    return index >= 0 && index <= 3 ? uint8_t(Value >> (8 * index)) : 0;
  }
  constexpr bool IsDefault() const { return Value == Default; }
  constexpr bool IsValid() const { return Value != None && Value != Default; }
  // "None", "Default", else eight upper-case hexadecimal digits AARRGGBB.
  std::wstring ToString() const;
};

// Published properties of this type are alpha colours: their text forms are the identifiers of
// IdentToAlphaColor and AlphaColorToIdent (Platform.Colors.h).
template <>
struct TIsPublishedAlphaColor<TAlphaColor> : std::true_type {};

// Hue, hue intensity and lightness by which skins are tinted. Hue 0 means no schema; the
// intensity scales the saturation (out of 255); lightness 100 keeps it, lower darkens, higher
// (up to 200) lightens.
struct TKelpColorSchema {
  uint8_t Hue;
  uint8_t HueIntensity;
  uint8_t Lightness;

  static constexpr TKelpColorSchema Create(uint8_t hue, uint8_t hueIntensity, uint8_t lightness) {
    return {hue, hueIntensity, lightness};
  }
  static constexpr TKelpColorSchema Default() { return {0, 255, 100}; }
  // The schema of an accent colour: None and Default give the default schema; otherwise the
  // byte HSL of its RGB, with a hue of 0 raised to 1 so the schema counts as assigned and the
  // lightness scaled to 0..200.
  static TKelpColorSchema CreateFromColor(TAlphaColor accentColor);

  constexpr bool IsAssigned() const { return Hue != 0; }
  // Hue * 65536 + HueIntensity * 256 + Lightness when assigned, else 0.
  constexpr int32_t ToInteger() const { return IsAssigned() ? (Hue << 16) | (HueIntensity << 8) | Lightness : 0; }
  constexpr bool operator==(const TKelpColorSchema&) const = default;
};
static_assert(sizeof(TKelpColorSchema) == 3);

// Objects that recolour themselves (bitmaps, skin images, styles, resources, controls).
struct IKelpColorSchema : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) = 0;
protected:
  ~IKelpColorSchema() = default;
};
PLATFORM_INTERFACE_GUID(IKelpColorSchema, 0x19F1214B, 0x9BE2, 0x4E0A, 0xB7, 0x0C, 0x28, 0x77, 0x16, 0x71, 0xAB, 0xAF)

// One 256 x 256 byte table, indexed (x, y).
struct TKelpColorTable {
  uint8_t Items[256 * 256];
  constexpr uint8_t operator()(int x, int y) const { return Items[(x << 8) | y]; }
};

// Class operations only. Pixel routines work in place in one pass, without allocating; a
// Count of 0 or less does nothing.
class TKelpColors {
public:
  TKelpColors() = delete;

  // Builds the three tables; kpStartGraphicsServices calls it before anything draws.
  static void BuildTables();
  // Premultiply: (x, y) = MulDiv(x, y, 255), symmetric.
  static const TKelpColorTable& PremultiplyTable();
  // Unpremultiply: (c, a) = MulDiv(c, 255, a) for 0 < c <= a; 255 for c > a, 0 for a = 0.
  static const TKelpColorTable& UnpremultiplyTable();
  // Lightness: (l, s) is l scaled by schema lightness s (s = 100 keeps l); 0 and 255 stay.
  static const TKelpColorTable& LightnessTable();

  // The float lightness of the colour is below 0.45.
  static bool IsDark(TColor color);
  // L of RGBtoHSLFloat, 0..1.
  static float Lightness(TColor color);

  // Byte HSL on the byte hue circle (red 0, green 85, blue 170).
  static void RGBtoHSL(uint8_t r, uint8_t g, uint8_t b, uint8_t& h, uint8_t& s, uint8_t& l);
  static void RGBtoHSL(TColor color, uint8_t& h, uint8_t& s, uint8_t& l);  // through ColorToRGB
  // HSL of 0..1 each.
  static void RGBtoHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& h, float& s, float& l);
  static void RGBtoHSLFloat(TColor color, float& h, float& s, float& l);  // through ColorToRGB
  static void HSLtoRGB(uint8_t h, uint8_t s, uint8_t l, uint8_t& r, uint8_t& g, uint8_t& b);
  static TColor HSLtoRGB(uint8_t h, uint8_t s, uint8_t l);  // R + G * 256 + B * 65536

  static constexpr bool IsMask(const TKelpPixel32& pixel) { return pixel.Rgb() == kpMaskColor; }

  // Premultiplied Source over Dest with the constant Alpha.
  static void AlphaBlend(TKelpPixel32& dest, const TKelpPixel32& source, uint8_t alpha);
  // Which alphas occur: 0 sets HasTransparent, 255 HasOpaque; the first other alpha sets
  // HasSemiTransparent and ends the scan.
  static void DetectAlpha(const TKelpPixel32* pixels, int count, bool& hasTransparent, bool& hasSemiTransparent,
                          bool& hasOpaque);

  // Tints every pixel but mask pixels and greys (saturation 5 or less) to the schema's hue;
  // alpha is neither read nor changed. Nothing for an unassigned schema.
  static void ApplyColorSchema(TKelpPixel32* pixels, int count, const TKelpColorSchema& schema);
  // The same for one valid colour; a colour whose RGB is magenta is left alone.
  static void ApplyColorSchemaToColor(TAlphaColor& color, const TKelpColorSchema& schema);

  // R = G = B = the grey value (weights 76, 150, 29 out of 255); alpha unchanged.
  static void Grayscale(TKelpPixel32& pixel);
  // A grey image at about half the opacity, premultiplied again. Transparent pixels stay, and
  // mask pixels too unless IncludeMask.
  static void MakeDisabled(TKelpPixel32* pixels, int count, bool includeMask);
  static void MakeOpaque(TKelpPixel32* pixels, int count);  // alpha 255
  // Pixels whose low 24 bits equal Key's become 0; every other pixel gets alpha 255.
  static void MakeTransparent(TKelpPixel32* pixels, int count, const TKelpPixel32& key);
  // Alpha 0 clears the whole pixel, alpha 255 keeps it, others scale B, G, R by alpha.
  static void Premultiply(TKelpPixel32* pixels, int count);
  // Only for 0 < A < 255: B, G, R divided by alpha again.
  static void Unpremultiply(TKelpPixel32& pixel);
  static void Unpremultiply(TKelpPixel32* pixels, int count);
  // Alpha 255 for every pixel that has a colour but alpha 0.
  static void RepairAlpha(TKelpPixel32* pixels, int count);

  // Bits becomes a new block from malloc holding a copy of the Width * Height pixels it pointed
  // at (null for no pixels); the old block stays with its owner, the new one's owner frees it
  // with std::free. A negative dimension, a size above 2^31 - 1 bytes or a failed allocation
  // raises EOutOfMemory and leaves Bits as it was.
  static void ClonePixels(void*& bits, int width, int height);
};

// Replacement when Color is clDefault, else Color.
constexpr TColor kpResolveColor(TColor color, TColor replacement) { return color == clDefault ? replacement : color; }
// Replacement when Color is Default, else Color.
constexpr TAlphaColor kpResolveAlphaColor(TAlphaColor color, TAlphaColor replacement) {
  return color.IsDefault() ? replacement : color;
}
// A colour name ("clRed", or "Red" through a second look-up with "cl" in front), else the
// hexadecimal digits of S read as RRGGBB (other characters dropped, padded with "0"). Never fails.
TColor kpStringToColor(std::wstring_view s);
// Color tinted by TKelpColors::ApplyColorSchemaToColor.
TAlphaColor kpApplyColorSchema(TAlphaColor color, const TKelpColorSchema& schema);
// The colour of Font unless it is clDefault, else Replacement.
TColor kpResolveFontColor(const TFont* font, TColor replacement);

// The font as "Name,Colour,Height,StyleInteger" (Kelp.Utils.Strings.h has the text form).
std::wstring kpFontToString(const TFont* font);
// Name, colour, height and style read from S as kpStringToFont of Kelp.Utils.Strings.h reads
// them (missing or malformed numbers give 0), then set on Font. Never raises.
void kpStringToFont(const std::wstring& s, TFont* font);

// One GDI object of the process, as kpGdiObjects finds it: its place in the handle table (a
// handle without its upper bits, which every GDI call takes for the object living in that place)
// and its kind, GetObjectType's answer (OBJ_PEN ... OBJ_COLORSPACE).
struct TKelpGdiObject {
  HGDIOBJ Handle;
  DWORD Kind;
};
// The GDI objects the process holds, stock objects included, in the order of their places: the
// walk asks every place of the process's handle table for its kind. That works where the handle
// table is the process's own and a handle's low 16 bits are its place (Wine, where GetGuiResources
// answers 0); where the system checks a handle's upper bits as well the walk finds nothing.
// Objects made or freed by other threads during the walk may or may not be in it.
std::vector<TKelpGdiObject> kpGdiObjects();
// The GDI objects the process holds: GetGuiResources, or where that counts nothing (under Wine)
// the size of kpGdiObjects.
int kpGdiObjectCount() noexcept;

// Font copies that keep the pixel height exact. Two fonts share one handle only when they are
// one font object.

// The canvas's font takes Font and then exactly Font's height, whatever the pixels per inch of
// the two font objects.
void kpCanvasSetFont(TCanvas* canvas, TFont* font);
// Target takes Source with Source's exact height (unless they are one font), then Color.
void kpFontAssign(TFont* target, TFont* source, TColor color);
// Target takes Source (unless they are one font) with Source's height moved from SourceDpi to
// TargetDpi.
void kpFontAssignScaled(TFont* target, TFont* source, int sourceDpi, int targetDpi);
// Font's Size := MulDiv(Size, TargetDpi, Font's PixelsPerInch).
void kpFontSetSize(TFont* font, int size, int targetDpi);
// A new font of Font's class, made by its class record, with Font's pixels per inch, then
// assigned from Font. EInvalidOperation when the class cannot be made without arguments.
TOwned<TFont> kpFontClone(TFont* font);

// ---- Errors -------------------------------------------------------------------------------

// A DIB section, memory DC or image-list bitmap that could not be made: "Failed to create %s
// (%dx%d), <last error>, gdi: <GDI objects>.\r\nMaybe not enough memory or swap capacity.". The
// thread's last error is read first, before anything else can change it.
class ENotEnoughGraphicResources : public EOutOfResources {
public:
  ENotEnoughGraphicResources(std::wstring_view objectName, int width, int height);
  const wchar_t* ClassName() const noexcept override { return L"ENotEnoughGraphicResources"; }
};

// ---- Bitmap bits --------------------------------------------------------------------------

// A header of size 40 for a top-down 32-bit BI_RGB picture of Width x Height, all else 0.
void kpInitBitmapInfo(BITMAPINFO& info, int width, int height);
// The bitmap's pixels, top row first, read at 32 bits through the measuring canvas's DC.
// EOutOfResources when GDI cannot read them.
TKelpPixel32DynArray kpGetBitmapBits(TBitmap* bitmap);
// Writes Height rows of Pixels (top row first) into the bitmap, then raises its change
// notification. EOutOfResources when GDI cannot write them.
void kpSetBitmapBits(TBitmap* bitmap, const TKelpPixel32* pixels);
// A top-down 32-bit DIB section; ENotEnoughGraphicResources for "DIB" when it yields no bits
// (a bitmap made all the same is deleted first).
void kpCreateDibSection(int width, int height, void*& bits, TGdiObject<HBITMAP>& bitmap);

// ---- DIBs ---------------------------------------------------------------------------------

// The abstract 32-bit pixel store: Count = Width x Height pixels, row-major from the top row,
// pixel (x, y) at y * Width + x. Empty means Count 0, Width = Height = 0 and no Pixels.
//
// Lifecycle: New<TKelpDib>(width, height) (or a rectangle, a size, nothing) constructs, then
// AfterConstruction sizes the DIB through Resize, which makes the subclass's handles with full
// virtual dispatch; kpFree frees them through FreeHandles in BeforeDestruction.
class TKelpBaseDib : public TObject {
  PLATFORM_CLASS(TKelpBaseDib, TObject)
public:
  TKelpBaseDib() = default;
  TKelpBaseDib(int width, int height) : FInitialSize{width, height} {}
  explicit TKelpBaseDib(const RECT& rect) : FInitialSize{rect.right - rect.left, rect.bottom - rect.top} {}
  explicit TKelpBaseDib(SIZE size) : FInitialSize(size) {}
  void AfterConstruction() override;
  void BeforeDestruction() override;

  int Count() const noexcept { return FCount; }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  // Written directly; after GDI drew into the DIB, GdiFlush first.
  TKelpPixel32* Pixels() const noexcept { return FPixels; }
  bool IsEmpty() const noexcept { return FCount == 0; }
  RECT GetClientRect() const noexcept { return {0, 0, FWidth, FHeight}; }
  SIZE GetSize() const noexcept { return {FWidth, FHeight}; }

  // False, and nothing else, for the current size. Otherwise frees the handles, and for a
  // positive size makes new ones and clears every pixel; True. A size whose Width x Height x 4
  // bytes do not fit 31 bits raises ENotEnoughGraphicResources for "DIB" before any GDI call;
  // any failure leaves the DIB empty.
  bool Resize(int width, int height);
  // The same object, or a DIB of equal size and equal pixel bytes.
  bool Equals(const TObject* other) const;

  // The TKelpColors routines over all pixels (Kelp.Graphics.h above).
  void ApplyColorSchema(const TKelpColorSchema& schema);  // only when not empty and assigned
  void MakeDisabled(bool includeMask);
  void MakeOpaque();
  void MakeTransparentPixel(const TKelpPixel32& key);
  void MakeTransparent(TColor color);  // key: TKelpPixel32::Create(Color, 255)
  void Premultiply();
  void Unpremultiply();
  // The stack blur of a temporary blur filter of Radius (Kelp.Graphics.Ex.h); nothing when the
  // DIB is empty or Radius is 0 or less.
  void Blur(int radius);

  // Bitmap becomes 32 bits per pixel of the DIB's size and receives the pixels.
  virtual void AssignTo(TBitmap* bitmap);
  // Every pixel 0 / the pixels inside Rect (cut to the DIB) 0.
  virtual void Reset();
  virtual void ResetRect(const RECT& rect);

protected:
  // Makes the handles for Width x Height and sets FPixels.
  virtual void CreateHandles() = 0;
  // Frees the handles; the base clears Count, Width, Height and Pixels. Never raises.
  virtual void FreeHandles() noexcept;

  TKelpPixel32* FPixels = nullptr;

private:
  int FCount = 0;
  int FWidth = 0;
  int FHeight = 0;
  SIZE FInitialSize{};
};

class TKelpDibCanvas;

// The library's DIB: a DIB section selected into a memory DC compatible with the screen, so GDI
// and pixel code work on the same memory.
//
// Alpha: GDI's own drawing (FillRect and the canvas's fills and frames, text, lines, pattern
// brushes) writes alpha 0 into every pixel it touches, whatever the colour, which is no
// premultiplied pixel: blended with per-pixel alpha later, its colour wraps (red over grey 128
// came out 127, 128, 128). GDI+ (the alpha routines of Kelp.Graphics.Draw.h and the renders),
// GdiAlphaBlend, BitBlt and StretchBlt from another 32-bit DIB and the pixel routines keep a
// proper alpha. So whatever GDI drew is made opaque (kpMakeGdiDrawnOpaque, MakeOpaque) before the
// DIB, or something blended over those pixels, is composed with per-pixel alpha.
class TKelpDib : public TKelpBaseDib {
  PLATFORM_CLASS(TKelpDib, TKelpBaseDib)
public:
  using TKelpBaseDib::TKelpBaseDib;
  ~TKelpDib() override;

  HBITMAP Bitmap() const noexcept { return FBitmap.Get(); }
  HDC DC() const noexcept { return FDC.Get(); }
  // The DIB's canvas, made on first use; given the DIB's DC again whenever it has none.
  TKelpDibCanvas* GetCanvas();

  // The bitmap becomes 32 bits per pixel of the DIB's size and gets a copy of it.
  void AssignTo(TBitmap* bitmap) override;
  // Fills with the stock black brush (all four bytes 0): the whole DIB with the window origin at
  // (0, 0) for the fill / Rect in the DC's current coordinates.
  void Reset() override;
  void ResetRect(const RECT& rect) override;

  // Null or an empty graphic empties the DIB; otherwise the DIB takes the graphic's size and
  // picture: an icon through AssignIcon, a partially transparent graphic as it draws, a
  // transparent one with its transparent parts 0 and the rest opaque, others made opaque.
  void Assign(TGraphic* graphic);
  // The icon drawn at the DIB's size with an alpha channel: the icon's own, or one taken from
  // its mask (alpha 255 where the mask is 0).
  void AssignIcon(TIcon* icon);

  // BitBlt of the whole DIB with its top left at Point.
  void DrawCopy(TCanvas* canvas, POINT point);
  // DrawBlendPart with the whole DIB / into the DIB-sized rectangle at Point, unsmoothed.
  void DrawBlend(TCanvas* canvas, const RECT& destRect, uint8_t alpha, bool smooth);
  void DrawBlendAt(TCanvas* canvas, POINT point, uint8_t alpha);
  // Blends SourceRect of the DIB into DestRect with per-pixel alpha times Alpha: GdiAlphaBlend
  // (stretching) for equal sizes or without Smooth, else a GDI+ draw with low-quality
  // interpolation and half-pixel offset, which draws nothing when GDI+ cannot make a graphics
  // for the DC. EGdipException when a GDI+ draw fails.
  void DrawBlendPart(TCanvas* canvas, const RECT& destRect, const RECT& sourceRect, uint8_t alpha, bool smooth);

  // The window shape of the DIB: every pixel whose colour is not the mask colour, row by row.
  // Null when there is none; EOutOfResources when GDI cannot make the region.
  TGdiObject<HRGN> ToRegion() const;

protected:
  // ENotEnoughGraphicResources for "DIB-DC" or "DIB"; the DIB is then left without handles.
  void CreateHandles() override;
  void FreeHandles() noexcept override;

private:
  TMemoryDC FDC;
  TGdiObject<HBITMAP> FBitmap;
  HGDIOBJ FReplacedBitmap = nullptr;
  TOwned<TKelpDibCanvas> FCanvas;
};

// After GDI drew into Rect (the canvas's logical coordinates): when the canvas draws into a
// TKelpDib, the pixels of Rect that the DC's clipping let GDI reach get alpha 255. Nothing for
// other canvases, whose surfaces carry no alpha. EOutOfResources when GDI makes no region.
void kpMakeGdiDrawnOpaque(TCanvas* canvas, const RECT& rect);

// The canvas of a TKelpDib. ClipRect is the area the canvas is limited to (at first the whole
// DIB); it is this canvas's own rectangle and hides the DC clip box of TCanvas::ClipRect.
class TKelpDibCanvas : public TCanvas {
  PLATFORM_CLASS(TKelpDibCanvas, TCanvas)
public:
  explicit TKelpDibCanvas(TKelpDib* dib) : FDib(dib), FClipRect(dib->GetClientRect()) {}

  TKelpDib* Dib() const noexcept { return FDib; }
  const RECT& ClipRect() const noexcept { return FClipRect; }
  void SetClipRect(const RECT& rect) noexcept { FClipRect = rect; }

protected:
  // Takes the DIB's DC and, when ClipRect is not the whole DIB, narrows the DC's clip to it.
  void CreateHandle() override;

private:
  TKelpDib* FDib;
  RECT FClipRect;
};

// ---- Bitmaps and the measuring canvas -----------------------------------------------------

// The platform bitmap with size forms, tinting and BMP loading that drops the colour-table count
// of direct-colour files.
class TKelpBitmap : public TBitmap, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpBitmap, TBitmap)
  KELP_NONCOUNTED_UNKNOWN
public:
  // A bitmap of Format and size; with Reset filled with the stock black brush. EOutOfResources
  // when GDI cannot make it.
  static TOwned<TKelpBitmap> CreateEx(int width, int height, TPixelFormat format, bool reset);
  static TOwned<TKelpBitmap> CreateForSize(SIZE size, TPixelFormat format, bool reset);
  static TOwned<TKelpBitmap> CreateForRect(const RECT& rect, TPixelFormat format, bool reset);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  RECT GetClientRect() const noexcept { return {0, 0, Width(), Height()}; }
  // The whole bitmap filled with the stock black brush.
  void Reset();
  // The rectangle's width and height, negatives as 0.
  void SetSizeByRect(const RECT& rect);

  // With an assigned schema: the pixels read, tinted and written back (the write-back also when
  // tinting raises). Raises what kpGetBitmapBits and kpSetBitmapBits raise.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // Alpha 255 in every pixel.
  void MakeOpaque();

  // The inherited load; then, above 16 bits per pixel, the kept header's colour-table count is 0.
  void LoadFromStream(TStream* stream) override;
};

// The one window-less canvas: text measuring and a screen-compatible DC for pixel transfers.
// A 1 x 1 bitmap in a memory DC of its own, made when the handle is first needed.
class TKelpMeasureCanvas : public TCanvas {
  PLATFORM_CLASS(TKelpMeasureCanvas, TCanvas)
public:
  ~TKelpMeasureCanvas() override;

  // kpCanvasSetFont on this canvas.
  void AssignFont(TFont* font) { kpCanvasSetFont(this, font); }

protected:
  // ENotEnoughGraphicResources for "DIB-DC" when no DC can be made.
  void CreateHandle() override;

private:
  TMemoryDC FDC;
  TGdiObject<HBITMAP> FBitmap;
  HGDIOBJ FReplacedBitmap = nullptr;
};

// The process-wide measuring canvas, made on first use and freed by kpStopGraphicsServices.
// Main thread only.
TKelpMeasureCanvas* kpMeasureCanvas();
// Frees it; the graphics stop calls it. Never raises.
void kpFreeMeasureCanvas() noexcept;

// ---- Regions ------------------------------------------------------------------------------

// An owned GDI region.
class TKelpRegion : public TObject {
  PLATFORM_CLASS(TKelpRegion, TObject)
public:
  // The region of the empty rectangle / of Rect. EOutOfResources when GDI refuses.
  TKelpRegion();
  explicit TKelpRegion(const RECT& rect);

  HRGN Handle() const noexcept { return FHandle.Get(); }
  // The bounding box; the empty rectangle for an empty region.
  RECT GetBounds() const;
  bool IsEmpty() const;
  // Operation 0 union, 1 intersection, 2 exclusive or, 3 difference, 4 copy (Rect's region
  // replaces this one).
  void Combine(const RECT& rect, int operation);
  // The region becomes (0, 0, 0, 0).
  void Reset();

private:
  TGdiObject<HRGN> FHandle;
};

// Eight process-wide slots of spare regions, each read and written by atomic exchanges only, so
// any thread may use it.
class TKelpRegionManager {
public:
  TKelpRegionManager() = delete;

  // The first spare region (its content is whatever it held), else a new empty one.
  // EOutOfResources when none can be made.
  static HRGN Get();
  // Pushes Region into slot 0, what comes out of each slot into the next, and deletes what
  // comes out of slot 7; Region is null afterwards. Nothing for null.
  static void Release(HRGN& region) noexcept;
  // Deletes the regions of all slots; the graphics stop calls it.
  static void Clear() noexcept;
};

// ---- Clipping and windows -----------------------------------------------------------------

// A region from the manager with the DC's clip region: True and null when the DC has none;
// False and null when GetClipRgn fails.
bool kpGetClipRegion(HDC dc, HRGN& region);
// kpGetClipRegion's region (null: no clipping); when that fails an empty region, so that
// restoring it clips everything.
HRGN kpSaveClipRegion(HDC dc);
// Selects Region as the clip region (null removes clipping) and releases it to the manager.
void kpRestoreClipRegion(HDC dc, HRGN& region);

// kpSaveClipRegion for a scope: the DC's clip region comes back with the scope's end, also when
// drawing inside it raises.
class TKelpSavedClipRegion {
public:
  explicit TKelpSavedClipRegion(HDC dc) : FDC(dc), FRegion(kpSaveClipRegion(dc)) {}
  ~TKelpSavedClipRegion() { kpRestoreClipRegion(FDC, FRegion); }
  TKelpSavedClipRegion(const TKelpSavedClipRegion&) = delete;
  TKelpSavedClipRegion& operator=(const TKelpSavedClipRegion&) = delete;

private:
  HDC FDC;
  HRGN FRegion;
};
// Combines Region (in the DC's logical coordinates) into the DC's clip region with the RGN_*
// Mode; a DC without clipping starts from (-32767, -32767, 32767, 32767). False when the clip
// region cannot be read; else whether the result is not empty.
bool kpCombineClipRegion(HDC dc, HRGN region, int mode);
// ExcludeClipRect unless Rect is empty.
void kpExcludeClipRect(HDC dc, const RECT& rect);
// IntersectClipRect; True when something is left.
bool kpIntersectClipRect(HDC dc, const RECT& rect);
// False for an empty Rect; for a DIB canvas without a DC whether Rect meets its ClipRect;
// otherwise RectVisible on the canvas's DC.
bool kpRectVisible(TCanvas* canvas, const RECT& rect);
// Narrows the canvas's clipping to Rect and keeps what it was in SavedRegion: False (and
// SavedRegion untouched) when nothing of Rect can be drawn. A DIB canvas without a DC narrows
// its ClipRect instead. Only after True, kpEndClippedDraw puts the clipping back.
bool kpStartClippedDraw(TCanvas* canvas, const RECT& rect, HRGN& savedRegion);
void kpEndClippedDraw(TCanvas* canvas, HRGN& savedRegion);

// kpStartClippedDraw for a scope: Active() tells whether to draw; the end comes with the scope.
class TKelpClippedDraw {
public:
  TKelpClippedDraw(TCanvas* canvas, const RECT& rect)
      : FCanvas(canvas), FActive(kpStartClippedDraw(canvas, rect, FSaved)) {}
  ~TKelpClippedDraw() {
    if (FActive)
      kpEndClippedDraw(FCanvas, FSaved);
  }
  TKelpClippedDraw(const TKelpClippedDraw&) = delete;
  TKelpClippedDraw& operator=(const TKelpClippedDraw&) = delete;

  bool Active() const noexcept { return FActive; }

private:
  TCanvas* FCanvas;
  HRGN FSaved = nullptr;
  bool FActive;
};

// SetWindowRgn without redraw (the window owns the region from then on), then with Redraw a
// RedrawWindow with RDW_INVALIDATE | RDW_UPDATENOW. The region is null afterwards.
void kpSetWindowRegion(HWND window, TGdiObject<HRGN>& region, bool redraw);
// Moves the window origin so that later drawing shifts by (DX, DY); returns the old origin.
POINT kpMoveWindowOrg(HDC dc, int dx, int dy);
POINT kpMoveWindowOrgByPoint(HDC dc, POINT delta);
void kpSetWindowOrg(HDC dc, POINT origin);

// kpMoveWindowOrg for a scope: the old origin comes back with the scope's end.
class TKelpWindowOrgShift {
public:
  TKelpWindowOrgShift(HDC dc, int dx, int dy) : FDC(dc), FOrigin(kpMoveWindowOrg(dc, dx, dy)) {}
  ~TKelpWindowOrgShift() { kpSetWindowOrg(FDC, FOrigin); }
  TKelpWindowOrgShift(const TKelpWindowOrgShift&) = delete;
  TKelpWindowOrgShift& operator=(const TKelpWindowOrgShift&) = delete;

private:
  HDC FDC;
  POINT FOrigin;
};

// Makes the window layered when it is not, then shows Rect.Size of SourceDC from (0, 0) at
// Rect.TopLeft with per-pixel alpha times Alpha. False when UpdateLayeredWindow fails.
bool kpUpdateLayeredWindow(HWND window, HDC sourceDC, const RECT& rect, uint8_t alpha);
