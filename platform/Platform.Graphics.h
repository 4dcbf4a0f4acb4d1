#pragma once
// The drawing objects of the platform class library: the font, brush and pen that a canvas
// selects into its device context, the canvas, and TGraphic, the base of every picture. Bitmaps
// and icons have units of their own (Platform.Graphics.Bitmap.h, Platform.Graphics.Icon.h).
//
// Every GDI handle is held by an owner of Platform.Handles.h, so none outlives its object and
// none is deleted twice. A font, brush or pen makes its handle when first asked for it. A change
// that needs a new handle drops the old one only after OnChange ran: the canvas that listens
// takes the object out of its DC first, so no DC ever holds a deleted object.
//
// Main thread only, like all painting.
#include "Platform.Classes.h"
#include "Platform.Colors.h"
#include "Platform.Handles.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <string>
#include <utility>

PLATFORM_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
PLATFORM_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)
PLATFORM_DECLARE_EXCEPTION(EOutOfResources, EOutOfMemory)

// "Out of system resources" as EOutOfResources: GDI refused to make an object.
[[noreturn]] void OutOfResourcesError();

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TVerticalAlignment : uint8_t { taAlignTop, taAlignBottom, taVerticalCenter };

// ---- Scope objects --------------------------------------------------------------------------

// The DC of a window (the screen's for null), released at scope end. Get() is null when the
// system gave none.
class TWindowDC {
public:
  explicit TWindowDC(HWND window = nullptr) noexcept : FWindow(window), FDC(GetDC(window)) {}
  ~TWindowDC() {
    if (FDC != nullptr)
      ReleaseDC(FWindow, FDC);
  }
  TWindowDC(const TWindowDC&) = delete;
  TWindowDC& operator=(const TWindowDC&) = delete;

  HDC Get() const noexcept { return FDC; }

private:
  HWND FWindow;
  HDC FDC;
};

// Selects Object into DC and selects what it replaced back at scope end.
class TSelectedObject {
public:
  TSelectedObject(HDC dc, HGDIOBJ object) noexcept : FDC(dc), FOld(SelectObject(dc, object)) {}
  ~TSelectedObject() {
    if (FOld != nullptr && FOld != HGDI_ERROR)
      SelectObject(FDC, FOld);
  }
  TSelectedObject(const TSelectedObject&) = delete;
  TSelectedObject& operator=(const TSelectedObject&) = delete;

private:
  HDC FDC;
  HGDIOBJ FOld;
};

// The state of DC (origin, clip, selected objects) saved for the scope and restored at its end.
class TSavedDC {
public:
  explicit TSavedDC(HDC dc) noexcept : FDC(dc), FIndex(SaveDC(dc)) {}
  ~TSavedDC() {
    if (FIndex != 0)
      RestoreDC(FDC, FIndex);
  }
  TSavedDC(const TSavedDC&) = delete;
  TSavedDC& operator=(const TSavedDC&) = delete;

private:
  HDC FDC;
  int FIndex;
};

// ---- Font, brush and pen ------------------------------------------------------------------

// The base of font, brush and pen: a change raises OnChange with the object as sender.
class TGraphicsObject : public TPersistent {
  PLATFORM_CLASS(TGraphicsObject, TPersistent)
public:
  TNotifyEvent OnChange;

protected:
  virtual void Changed();

  // Takes the handle out of its owner, raises OnChange, and only then deletes it.
  template <class THandle>
  void DropHandle(THandle& handle) {
    THandle old = std::move(handle);
    Changed();
  }
  // Field := Value and OnChange, or nothing when it already holds Value; the HandleField form
  // also drops Handle.
  template <class T>
  void SetField(T& field, const T& value) {
    if (field == value)
      return;
    field = value;
    Changed();
  }
  template <class T, class THandle>
  void SetHandleField(T& field, const T& value, THandle& handle) {
    if (field == value)
      return;
    field = value;
    DropHandle(handle);
  }
};

// A set of font styles: bold 1, italic 2, underline 4, strike-out 8.
using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1;
constexpr TFontStyles fsItalic = 2;
constexpr TFontStyles fsUnderline = 4;
constexpr TFontStyles fsStrikeOut = 8;

enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
enum TFontQuality : uint8_t {
  fqDefault,
  fqDraft,
  fqProof,
  fqNonAntialiased,
  fqAntialiased,
  fqClearType,
  fqClearTypeNatural
};
using TFontCharset = uint8_t;

// A font: "Segoe UI", 9 points at the screen's pixels per inch, no style, default quality,
// colour clWindowText. Height follows GDI: negative is the character height in pixels, positive
// the cell height, 0 the system default. Size is in points: Height = -MulDiv(Size, PixelsPerInch,
// 72). A colour change keeps the handle; a change of anything else makes a new one. Setting a
// value the font already has changes nothing and raises no OnChange.
class TFont : public TGraphicsObject {
  PLATFORM_CLASS(TFont, TGraphicsObject)
  PLATFORM_CREATABLE_BY_CLASS
public:
  TFont();

  const std::wstring& Name() const noexcept { return FName; }
  void SetName(const std::wstring& value);
  int Height() const noexcept { return FHeight; }
  void SetHeight(int value);
  int Size() const;
  void SetSize(int value);
  // The DPI the height is meant for: the screen's at creation. Setting it keeps the height; a
  // value of 0 or less is ignored.
  int PixelsPerInch() const noexcept { return FPixelsPerInch; }
  void SetPixelsPerInch(int value) noexcept {
    if (value > 0)
      FPixelsPerInch = value;
  }
  TFontStyles Style() const noexcept { return FStyle; }
  void SetStyle(TFontStyles value);
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);
  TFontCharset Charset() const noexcept { return FCharset; }
  void SetCharset(TFontCharset value);
  TFontPitch Pitch() const noexcept { return FPitch; }
  void SetPitch(TFontPitch value);
  // Tenths of a degree, counter-clockwise.
  int Orientation() const noexcept { return FOrientation; }
  void SetOrientation(int value);
  TFontQuality Quality() const noexcept { return FQuality; }
  void SetQuality(TFontQuality value);

  // The LOGFONT the handle is made from.
  LOGFONTW LogFont() const;
  // The font's HFONT, made on first use and owned by the font. EOutOfResources when GDI
  // refuses.
  HFONT Handle();
  bool HandleAllocated() const noexcept { return FHandle.Valid(); }

  // Copies everything but PixelsPerInch from another font, with one OnChange. Between fonts of
  // different PixelsPerInch the point size is kept: the height is scaled by the two values.
  // Other sources: the inherited conversion error.
  void Assign(TPersistent* source) override;

private:
  std::wstring FName;
  int FHeight;
  int FPixelsPerInch;
  TFontStyles FStyle = 0;
  TColor FColor = clWindowText;
  TFontCharset FCharset = DEFAULT_CHARSET;
  TFontPitch FPitch = fpDefault;
  int FOrientation = 0;
  TFontQuality FQuality = fqDefault;
  TGdiObject<HFONT> FHandle;
};

enum TBrushStyle : uint8_t { bsSolid, bsClear };

// A brush: white and solid. A clear brush's handle is the stock null brush.
class TBrush : public TGraphicsObject {
  PLATFORM_CLASS(TBrush, TGraphicsObject)
public:
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);
  TBrushStyle Style() const noexcept { return FStyle; }
  void SetStyle(TBrushStyle value);

  // The solid brush of ColorToRGB(Color), owned, made on first use; the stock null brush for
  // bsClear. EOutOfResources when GDI refuses.
  HBRUSH Handle();

  // Copies colour and style from another brush; other sources: the inherited conversion error.
  void Assign(TPersistent* source) override;

private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
  TGdiObject<HBRUSH> FHandle;
};

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// The raster operations of a pen, in the platform's order.
enum TPenMode : uint8_t {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};

// A pen: black, 1 pixel, solid, pmCopy. The mode is DC state (SetROP2), so changing it keeps the
// handle.
class TPen : public TGraphicsObject {
  PLATFORM_CLASS(TPen, TGraphicsObject)
public:
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);
  int Width() const noexcept { return FWidth; }
  void SetWidth(int value);
  TPenStyle Style() const noexcept { return FStyle; }
  void SetStyle(TPenStyle value);
  TPenMode Mode() const noexcept { return FMode; }
  void SetMode(TPenMode value);
  // The R2_* value of Mode.
  int RasterOperation() const noexcept;

  // The pen, owned, made on first use. EOutOfResources when GDI refuses.
  HPEN Handle();

  // Copies colour, width, style and mode from another pen; other sources: the inherited
  // conversion error.
  void Assign(TPersistent* source) override;

private:
  TColor FColor = clBlack;
  int FWidth = 1;
  TPenStyle FStyle = psSolid;
  TPenMode FMode = pmCopy;
  TGdiObject<HPEN> FHandle;
};

// ---- Canvas -------------------------------------------------------------------------------

class TGraphic;

// A device context with its font, brush and pen. Reading Handle creates the DC when there is
// none (the virtual CreateHandle) and then selects each of font, brush and pen that is not
// selected yet: the font with its colour as the text colour, the brush with its colour as the
// background colour and OPAQUE (TRANSPARENT for a clear brush), the pen with its raster
// operation. So every use of Handle brings the canvas's font and brush into the DC. A change of
// font, brush or pen takes that object out of the DC again (what the DC held before comes back)
// until the next use of Handle.
//
// The canvas does not own a DC it is given (SetHandle); canvases that make their own DC free it
// themselves.
class TCanvas : public TPersistent {
  PLATFORM_CLASS(TCanvas, TPersistent)
public:
  TCanvas();
  // Detaches the DC, so it keeps nothing of this canvas.
  ~TCanvas() override;

  TFont* Font() const noexcept { return FFont.get(); }
  TBrush* Brush() const noexcept { return FBrush.get(); }
  TPen* Pen() const noexcept { return FPen.get(); }

  // The DC with font, brush and pen selected (see above). EInvalidOperation "Canvas does not
  // allow drawing" when the canvas has no DC and cannot make one; EOutOfResources when a font,
  // brush or pen cannot be made.
  HDC Handle();
  // Detaches the current DC (its own objects selected back) and takes DC (null: none).
  void SetHandle(HDC dc);
  bool HandleAllocated() const noexcept { return FHandle != nullptr; }
  // Takes font, brush and pen out of the DC; the next use of Handle selects them again.
  void Refresh();

  // Fills with the brush / frames with the brush, one pixel wide.
  void FillRect(const RECT& rect);
  void FrameRect(const RECT& rect);
  void TextOut(int x, int y, const std::wstring& text);
  SIZE TextExtent(const std::wstring& text);
  int TextWidth(const std::wstring& text) { return TextExtent(text).cx; }
  int TextHeight(const std::wstring& text) { return TextExtent(text).cy; }
  // Graphic at its own size with its top left at (X, Y) / stretched into Rect; nothing for a
  // null or empty graphic.
  void Draw(int x, int y, TGraphic* graphic);
  void StretchDraw(const RECT& rect, TGraphic* graphic);
  // The DC's clip box (GetClipBox).
  RECT ClipRect();

protected:
  // Makes a DC and sets it with SetHandle. The base has none to make and raises
  // EInvalidOperation "Canvas does not allow drawing".
  virtual void CreateHandle();

private:
  enum TSelected : uint8_t { selFont, selBrush, selPen, selCount };

  HDC FHandle = nullptr;
  // What each of font, brush and pen replaced in the DC; null while that one is not selected.
  HGDIOBJ FReplaced[selCount] = {};
  TOwned<TFont> FFont;
  TOwned<TBrush> FBrush;
  TOwned<TPen> FPen;

  void Select(TSelected which, HGDIOBJ object);
  void Deselect(TSelected which);
  void DeselectAll();
  void FontChanged(TObject* sender);
  void BrushChanged(TObject* sender);
  void PenChanged(TObject* sender);
};

// ---- Graphic ------------------------------------------------------------------------------

// The base of every picture: a size, transparency, drawing onto a canvas and a stream form.
class TGraphic : public TPersistent {
  PLATFORM_CLASS(TGraphic, TPersistent)
public:
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;
  // Drawn with a transparent colour or mask.
  virtual bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool value);
  // Carries per-pixel alpha that drawing honours.
  virtual bool SupportsPartialTransparency() const { return false; }

  // Draws the picture stretched into Rect on Canvas.
  virtual void Draw(TCanvas* canvas, const RECT& rect) = 0;
  // Read and written at the stream's position; each class says how a damaged stream fails.
  virtual void LoadFromStream(TStream* stream) = 0;
  virtual void SaveToStream(TStream* stream) = 0;

  TNotifyEvent OnChange;
  // Raises OnChange; the picture's content or size changed.
  virtual void Changed();

protected:
  bool FTransparent = false;
};
