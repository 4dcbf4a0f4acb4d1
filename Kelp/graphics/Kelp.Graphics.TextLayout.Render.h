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
  ~TKelpTextLayoutRenderClass() = default;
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
