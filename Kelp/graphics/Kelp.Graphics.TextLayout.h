#pragma once
// Formatted text: the font with a text opacity and a shadow, and TKelpTextLayout, which holds one
// text cut into blocks (Kelp.Graphics.TextLayout.Blocks.h) by the importer
// (Kelp.Graphics.TextLayout.Importer.h), with the rectangle, alignment and options it is laid out
// with.
//
// Lifecycle of a layout: Create on a font (not owned; it must outlive the layout), SetText or
// ReplaceText, the setters; every change marks it dirty. The layout owns exactly one copy of the
// text, and every block points into it. A font change needs FlushCalculatedValues, since
// measured widths stay in the blocks. Main thread only.
#include "Kelp.Graphics.TextLayout.Importer.h"
#include "Kelp.Graphics.TextLayout.Render.h"
#include "Kelp.Graphics.TextLayout.Rows.h"
#include "Platform.Graphics.h"

#include <cstdint>
#include <string>

// ---- Font shadow and font ---------------------------------------------------------------------

// The shadow of a TKelpFont: Blur 0..50, Color (an alpha colour, None by default), Direction
// 0..8 (the step of one shadow pixel: 0 up left, 1 left, 2 down left, 3 up, 4 down, 5 right,
// 6 up right, 7 down right, 8 all around; 7 by default) and Size 1..3. Setters clamp their value
// into range and call Changed (which calls the change callback) only when something changed.
class TKelpFontShadow : public TPersistent {
  PLATFORM_CLASS(TKelpFontShadow, TPersistent)
public:
  // Resets, so a new shadow holds the defaults.
  void AfterConstruction() override;

  // From another shadow: Color, Direction, Size and Blur in that order through the setters;
  // other sources: the inherited conversion error.
  void Assign(TPersistent* source) override;
  virtual void Changed();
  virtual int GetBlur() const { return FBlur; }
  virtual uint32_t GetColor() const { return FColor; }
  virtual uint8_t GetDirection() const { return FDirection; }
  virtual int GetSize() const { return FSize; }
  virtual void SetBlur(int value);
  virtual void SetColor(uint32_t value);
  virtual void SetDirection(int value);
  virtual void SetSize(int value);
  // Color None, Direction 7, Blur 0, Size 1, then Changed.
  virtual void Reset();
  // The same class and equal Blur, Color, Size and Direction.
  bool Equals(const TKelpFontShadow* other) const;

  // Blur div 10, rounded up: 0..5.
  int BlurExtent() const noexcept { return FBlurExtent; }
  // Size > 0 and a colour that is neither None nor Default.
  bool IsAssigned() const noexcept;
  // How far the shadow reaches past the text on each side (all 0 unless assigned).
  RECT GetExtents() const;

  TNotifyEvent OnChange;

private:
  int FBlur = 0;
  int FBlurExtent = 0;
  uint32_t FColor = 0;
  uint8_t FDirection = 7;
  int FSize = 1;
};

// A platform font with ColorAlpha (the opacity of the text colour, 255 by default) and an owned
// Shadow, whose changes are changes of the font.
class TKelpFont : public TFont {
  PLATFORM_CLASS(TKelpFont, TFont)
public:
  TKelpFont();
  ~TKelpFont() override;

  uint8_t ColorAlpha() const noexcept { return FColorAlpha; }
  void SetColorAlpha(uint8_t value);
  TKelpFontShadow* Shadow() const noexcept { return FShadow; }

  // The platform font assignment; from another TKelpFont also ColorAlpha and the shadow.
  void Assign(TPersistent* source) override;
  RECT GetShadowExtents() const { return FShadow->GetExtents(); }
  // A size with both sides above 0 grown by the shadow's extents; any other size unchanged.
  SIZE ExpandByShadow(SIZE size) const;

private:
  uint8_t FColorAlpha = 255;
  TKelpFontShadow* FShadow;

  void ShadowChanged(TObject* sender);
};

// ---- Layout -----------------------------------------------------------------------------------

// The option bits of a layout.
struct TKelpTextLayoutOption {
  static constexpr int UnlimitedHeight = 1;  // no vertical limit (else the height of Bounds)
  static constexpr int UnlimitedWidth = 2;   // no horizontal limit (else the width of Bounds)
  static constexpr int EditControl = 4;      // a row whose bottom passes the limit is dropped
  static constexpr int EndEllipsis = 8;      // cut rows end with the ellipsis
  static constexpr int NoClip = 16;          // drawing is not clipped to Bounds
  static constexpr int SingleLine = 32;      // one row; line breaks count as spaces
  static constexpr int WordWrap = 64;        // rows wrap at break opportunities
  static constexpr int BreakLongWords = 128; // a word wider than the row is broken (with WordWrap)
};

class TKelpTextLayout : public TObject {
  PLATFORM_CLASS(TKelpTextLayout, TObject)
public:
  // Keeps Font (not owned) and its pixels per inch as TargetDpi; no text, not dirty.
  explicit TKelpTextLayout(TFont* font);
  ~TKelpTextLayout() override;

  const RECT& Bounds() const noexcept { return FBounds; }
  TFont* Font() const noexcept { return FFont; }
  int Options() const noexcept { return FOptions; }
  TAlignment HorzAlignment() const noexcept { return FHorzAlignment; }
  TVerticalAlignment VertAlignment() const noexcept { return FVertAlignment; }
  int TargetDpi() const noexcept { return FTargetDpi; }
  const std::wstring& Text() const noexcept { return FText; }
  TKelpTextLayoutBlockList* Blocks() const noexcept { return FBlocks.get(); }
  // The rows of the last calculation; cleared with the blocks on every text change.
  TKelpTextLayoutRows* Rows() const noexcept { return FRows.get(); }
  bool IsDirty() const noexcept { return FIsDirty; }
  bool IsTruncated() const noexcept { return FIsTruncated; }

  // Replaces the text and its blocks with Text imported with Settings. Raises only EOutOfMemory.
  void SetText(const std::wstring& text, const TKelpTextImporterSettings& settings);
  // Replaces Length characters from the 0-based Start with NewText, importing again only the
  // blocks from the one before Start to the one at its end, widened to whole words (from the
  // space or line break before to the one after); blocks outside keep their objects. Only the
  // part of the range inside the text is replaced. EInvalidOperation "<class>: bad indexes in
  // ReplaceText" when the blocks cannot be mapped to the text.
  void ReplaceText(int start, int length, const std::wstring& newText, const TKelpTextImporterSettings& settings);
  // True (and dirty) when Rect differs from Bounds; an equal rectangle changes nothing.
  bool SetBounds(const RECT& rect);
  void SetHorzAlignment(TAlignment value);
  void SetVertAlignment(TVerticalAlignment value);
  void SetOptions(int value);
  void SetOption(int bit, bool enabled);
  // The DPI the text is shown at (below 1: 96): point sizes of size tags become heights at it.
  // A change drops every measured width and marks the layout dirty, so the next calculation
  // measures at the new sizes. The font is the caller's, who scales it with the DPI as well.
  void SetTargetDpi(int value);
  // The block holding the 0-based character CharIndex (a span as the span); null outside the
  // text.
  TKelpTextLayoutBlock* FindBlock(int charIndex) const;
  // InRows False: FindBlock. InRows True: the block of the first row that shows the character
  // (between the row's start and its end with its line break) and holds it, so the inner block
  // of a span, or the rest of a broken word; null when no row does.
  TKelpTextLayoutBlock* FindBlock(int charIndex, bool inRows) const;
  // Drops every block's measured values and marks the layout dirty (after a font change).
  void FlushCalculatedValues();

  // When dirty: lays the blocks out in rows with a render of GetRenderClass on Canvas (freed
  // afterwards). Raises what the render raises; the layout then stays dirty.
  void Calculate(TCanvas* canvas);
  // When dirty: lays the blocks out in rows with Render (not owned); IsTruncated tells whether
  // something did not fit. Raises what Render raises; the layout then has no rows and stays
  // dirty.
  void CalculateCore(TKelpTextLayoutRender* render);
  // The number of rows. EInvalidOperation "<class> is not yet calculated" while dirty.
  int GetRowCount() const;
  // The index of the first row holding Block, -1 when none; raises like GetRowCount.
  int FindRowIndex(const TKelpTextLayoutBlock* block) const;
  // The size of the rows' bounding rectangle, grown by a TKelpFont's shadow when both sides are
  // above 0; raises like GetRowCount.
  SIZE MeasureSize() const;
  // The bounds of the 0-based character CharIndex in the rows, from the stored widths (no
  // canvas); False when no row shows it.
  bool FindCharBounds(int charIndex, RECT& rect) const;

  // Calculates when dirty and paints on Canvas with a render of GetRenderClass: with NoClip
  // unclipped, otherwise through DrawClipped to Bounds. Raises what the render raises.
  void Draw(TCanvas* canvas);
  // Paints clipped to ClipRect; nothing when none of it can be drawn. The canvas's clipping comes
  // back afterwards, also when painting raises.
  void DrawClipped(TCanvas* canvas, const RECT& clipRect);
  // Calculates with Render when dirty, then paints the rows: the backgrounds, the shadow of a
  // TKelpFont whose shadow is assigned, and the text, in that order (backgrounds and text in one
  // walk without a shadow). Raises what Render raises.
  virtual void DrawCore(TKelpTextLayoutRender* render);

  // The default text colour turned into the link colour: hue 154, saturation at least 154,
  // lightness within 100..200 (byte HSL).
  virtual TColor GetDefaultHyperlinkColor() const;
  // The class of the renders that calculate and draw the layout on a canvas: the canvas render's.
  virtual const TKelpTextLayoutRenderClass& GetRenderClass() const;
  // The font's colour.
  virtual TColor GetDefaultTextColor() const;

protected:
  void MarkDirty() noexcept { FIsDirty = true; }

private:
  RECT FBounds{};
  TFont* FFont;
  int FOptions = 0;
  TAlignment FHorzAlignment = taLeftJustify;
  int FTargetDpi;
  std::wstring FText;
  TVerticalAlignment FVertAlignment = taAlignTop;
  TOwned<TKelpTextLayoutBlockList> FBlocks;
  TOwned<TKelpTextLayoutRows> FRows;  // after FBlocks: rows point at blocks and go first
  bool FIsDirty = false;
  bool FIsTruncated = false;

  friend class TKelpTextLayoutCalculator;  // sets IsTruncated

  void ClearLayout();
  void CheckCalculated() const;
  void WidenToWholeRuns(int& firstIndex, int& lastIndex) const;
  void Import(const wchar_t* p, int count, const TKelpTextImporterSettings& settings,
              TKelpTextLayoutBlockList* target);
};

// A layout drawn through the 32-bit alpha render.
class TKelpTextLayout32 : public TKelpTextLayout {
  PLATFORM_CLASS(TKelpTextLayout32, TKelpTextLayout)
public:
  using TKelpTextLayout::TKelpTextLayout;

  // The 32-bit render's class.
  const TKelpTextLayoutRenderClass& GetRenderClass() const override;
};

// ---- The DrawText-compatible entry ------------------------------------------------------------

// The Options bits of the DrawText-compatible entry.
constexpr int kpTextLayoutDrawAlpha32 = 1;  // the 32-bit alpha render
constexpr int kpTextLayoutDrawMarkup = 2;   // markup tags are honoured

// Hotkey prefixes: "&&" gives "&"; a single "&" is dropped and the character after it (both
// halves of a surrogate pair) is wrapped in "[u]" and "[/u]", which switches kpTextLayoutDrawMarkup
// on in Options, for the first such character and only without HidePrefix; later ones, and all
// with HidePrefix, stay plain; a trailing "&" is dropped. A text without "&" is left alone.
void kpTextLayoutConvertPrefixes(std::wstring& text, int& options, bool hidePrefix);

// The layout that DrawText with Flags (DT_*) and Options would draw on Canvas's font (not owned):
// a TKelpTextLayout32 for kpTextLayoutDrawAlpha32, prefixes converted unless DT_NOPREFIX, the
// text imported formatted with kpTextLayoutDrawMarkup, alignment (unless DT_CALCRECT), options
// and bounds set from Flags and Rect.
TOwned<TKelpTextLayout> kpTextLayoutCreateForDrawText(TCanvas* canvas, const std::wstring& text, const RECT& rect,
                                                      UINT flags, int options);

// DrawText through a layout (kpTextLayoutCreateForDrawText): with DT_CALCRECT, Rect keeps its
// left and top and takes the measured size of the text; otherwise the text is drawn on Canvas.
// Raises what the render raises.
void kpTextLayoutDrawText(TCanvas* canvas, const std::wstring& text, RECT& rect, UINT flags, int options);
