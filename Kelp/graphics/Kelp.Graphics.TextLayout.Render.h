#pragma once
// The device side of the text layout: what measures words for the calculation and draws the
// blocks of a calculated layout.
//
// A render class (TKelpTextLayoutRenderClass) is one process-wide object per kind of render. It
// makes renders for a canvas and answers the questions that need only a block's stored widths:
// which character lies at an offset, the bounds of one character, and cutting a word to a width.
// A render itself is made for one calculation or one drawing on one canvas and freed right after.
// Main thread only.
#include "Kelp.Graphics.TextLayout.Blocks.h"
#include "Platform.Graphics.h"

class TKelpDib;
class TKelpFont;
class TKelpTextLayoutRender;

class TKelpTextLayoutRenderClass {
public:
  // A new render of this class on Canvas (not owned by the render).
  virtual TKelpTextLayoutRender* Create(TCanvas* canvas) const = 0;
  // The character at Offset pixels from the block's left edge; Offset becomes that character's
  // left edge. The block's text when it has no widths.
  virtual const wchar_t* GetCharIndex(const TKelpTextLayoutBlockText* block, int& offset) const = 0;
  // The bounds of the character CharIndex (0-based) of the block.
  virtual RECT GetCharBounds(const TKelpTextLayoutBlockText* block, int charIndex) const = 0;
  // Cuts characters from the end until the block is at most MaxWidth wide.
  virtual void Shrink(TKelpTextLayoutBlockText* block, int maxWidth) const = 0;

protected:
  virtual ~TKelpTextLayoutRenderClass() = default;
};

class TKelpTextLayoutRender : public TObject {
  PLATFORM_CLASS(TKelpTextLayoutRender, TObject)
public:
  virtual const TKelpTextLayoutRenderClass& RenderClass() const = 0;

  // A render of the same class on the DIB's canvas.
  virtual TKelpTextLayoutRender* CreateCompatibleRender(TKelpDib* dib) = 0;
  // Blends a premultiplied DIB into Rect.
  virtual void DrawImage(TKelpDib* dib, const RECT& rect) = 0;
  // Draws the block's visible characters at (X, Y).
  virtual void DrawText(TKelpTextLayoutBlockText* block, int x, int y) = 0;
  // Draws the underline of a space over Rect.
  virtual void DrawUnderline(const RECT& rect) = 0;
  // Fills Rect with the current fill.
  virtual void FillBackground(const RECT& rect) = 0;
  virtual bool GetClipBox(RECT& rect) = 0;
  virtual void GetMetrics(int& baseline, int& lineHeight, int& spaceWidth) = 0;
  // Fills the block's CharWidths, VisibleLength, Width and Height.
  virtual void Measure(TKelpTextLayoutBlockText* block) = 0;
  virtual void SetFill(TColor color) = 0;
  virtual void SetFont(TFont* font) = 0;
};

// ---- The GDI canvas render --------------------------------------------------------------------

// The class of the canvas render. Its width operations read only a block's CharWidths (element 0
// the count of measured characters, then one width per character) and never split a surrogate
// pair; a render class of a descendant render derives from it and makes its own renders.
class TKelpTextLayoutCanvasRenderClass : public TKelpTextLayoutRenderClass {
public:
  static const TKelpTextLayoutCanvasRenderClass& Instance();

  // A TKelpTextLayoutCanvasRender on Canvas.
  TKelpTextLayoutRender* Create(TCanvas* canvas) const override;
  // Passes every character whose left half lies left of Offset (a surrogate pair as one
  // character); without widths the block's text and an Offset of 0.
  const wchar_t* GetCharIndex(const TKelpTextLayoutBlockText* block, int& offset) const override;
  // The block's bounds narrowed to the character; on the low half of a surrogate pair an empty
  // rectangle at the pair's right edge, on the high half the whole pair. An index past the
  // measured characters gives an empty rectangle at the block's right edge.
  RECT GetCharBounds(const TKelpTextLayoutBlockText* block, int charIndex) const override;
  // Drops characters (a surrogate pair whole) from the end, lowering element 0 of CharWidths,
  // until the rest is at most MaxWidth wide; Width and VisibleLength follow. Never raises.
  void Shrink(TKelpTextLayoutBlockText* block, int maxWidth) const override;

protected:
  constexpr TKelpTextLayoutCanvasRenderClass() = default;
  ~TKelpTextLayoutCanvasRenderClass() = default;
};

// Measures and draws with GDI on a canvas (not owned). The canvas's DC is taken at every call,
// which brings the canvas's font and brush into it: a brush with a colour gives text cells an
// opaque background of that colour, a clear brush transparent text. Every operation that needs
// the DC raises what TCanvas::Handle raises. On a DIB what it draws has alpha 0, as all GDI
// drawing (Kelp.Graphics.h, TKelpDib): a surface that is blended later takes the 32-bit render.
class TKelpTextLayoutCanvasRender : public TKelpTextLayoutRender {
  PLATFORM_CLASS(TKelpTextLayoutCanvasRender, TKelpTextLayoutRender)
public:
  explicit TKelpTextLayoutCanvasRender(TCanvas* canvas) : FCanvas(canvas) {}

  TCanvas* Canvas() const noexcept { return FCanvas; }

  const TKelpTextLayoutRenderClass& RenderClass() const override;

  // RenderClass().Create on the DIB's canvas.
  TKelpTextLayoutRender* CreateCompatibleRender(TKelpDib* dib) override;
  // Blends the DIB into Rect with alpha 255, unsmoothed.
  void DrawImage(TKelpDib* dib, const RECT& rect) override;
  // ExtTextOutW of the visible characters with the measured widths as advances; nothing for a
  // block that was never measured.
  void DrawText(TKelpTextLayoutBlockText* block, int x, int y) override;
  // One space clipped to Rect with Rect's width as its advance: the font's underline over Rect.
  void DrawUnderline(const RECT& rect) override;
  // FillRect with the canvas brush unless the brush is clear.
  void FillBackground(const RECT& rect) override;
  // GetClipBox of the DC; False when it fails.
  bool GetClipBox(RECT& rect) override;
  // Baseline tmHeight - tmDescent, line height tmHeight + tmExternalLeading, the width of " ".
  // EOSError when the metrics cannot be read.
  void GetMetrics(int& baseline, int& lineHeight, int& spaceWidth) override;
  // Widths of every character with the canvas's font; Width clamped to 16 bits, VisibleLength
  // := Length. EOSError when GDI cannot measure.
  void Measure(TKelpTextLayoutBlockText* block) override;
  // clNone and clDefault clear the brush; any other colour becomes a solid brush.
  void SetFill(TColor color) override;
  // kpCanvasSetFont.
  void SetFont(TFont* font) override;

private:
  TCanvas* FCanvas;
};

// ---- The 32-bit alpha render ------------------------------------------------------------------

// The class of the 32-bit render: the canvas render's width operations, its own renders.
class TKelpTextLayoutCanvasRender32Class : public TKelpTextLayoutCanvasRenderClass {
public:
  static const TKelpTextLayoutCanvasRender32Class& Instance();

  // A TKelpTextLayoutCanvasRender32 on Canvas.
  TKelpTextLayoutRender* Create(TCanvas* canvas) const override;

protected:
  constexpr TKelpTextLayoutCanvasRender32Class() = default;
  ~TKelpTextLayoutCanvasRender32Class() = default;
};

// Draws with correct per-pixel alpha on 32-bit premultiplied surfaces (the library's DIBs): each
// word is drawn white into the shared scratch DIB, tinted with the font's colour at its
// ColorAlpha and blended in (kpTextLayoutDrawAlphaText); backgrounds are alpha fills. A shadow of
// the font is left to the shadow painter. Measures as the canvas render does.
class TKelpTextLayoutCanvasRender32 : public TKelpTextLayoutCanvasRender {
  PLATFORM_CLASS(TKelpTextLayoutCanvasRender32, TKelpTextLayoutCanvasRender)
public:
  using TKelpTextLayoutCanvasRender::TKelpTextLayoutCanvasRender;
  ~TKelpTextLayoutCanvasRender32() override;

  // The font words are drawn with: the last font set, without its shadow; null before.
  TKelpFont* FontCopy() const noexcept { return FFontCopy.get(); }

  const TKelpTextLayoutRenderClass& RenderClass() const override;

  // The word's cell (Width x Height at X, Y) filled with the current fill, when there is one,
  // then all its characters blended on. Raises what kpTextLayoutDrawAlphaText raises.
  void DrawText(TKelpTextLayoutBlockText* block, int x, int y) override;
  // Rect filled with the current fill, when there is one, then one space blended at its top
  // left at its size: the font's underline over Rect.
  void DrawUnderline(const RECT& rect) override;
  // Rect filled with the brush colour at full opacity, unless the brush is clear.
  void FillBackground(const RECT& rect) override;
  // The canvas takes Font; the font copy takes it too and drops its shadow.
  void SetFont(TFont* font) override;

private:
  TOwned<TKelpFont> FFontCopy;

  void DrawAlphaText(const wchar_t* text, int count, const RECT& cell);
};
