#pragma once
// What a calculated layout is made of, and the exporter that tracks the font along a walk.
//
// TKelpTextLayoutVisualExporter is the base of every exporter that needs the font in effect at
// each block (the calculator, the painters): it owns a clone of the layout's font, applies the
// size and style switches to it and hands every change to its render.
//
// A row (TKelpTextLayoutRow) lists the blocks laid out on one line, in order; it does not own
// them (the layout's block list and its spans do), except its split block and its ellipsis. The
// rows (TKelpTextLayoutRows) belong to the layout until its next calculation or text change.
// Main thread only.
#include "Kelp.Graphics.TextLayout.Blocks.h"
#include "Kelp.Graphics.TextLayout.Render.h"

#include <cstdint>
#include <string>

// Tracks the font of a walk. Lifecycle: New (construction, then one FontChanged, so the render
// starts with the layout's font), one walk, kpFree.
class TKelpTextLayoutVisualExporter : public TKelpTextLayoutExporter {
  PLATFORM_CLASS(TKelpTextLayoutVisualExporter, TKelpTextLayoutExporter)
public:
  // Clones Owner's font; Render is not owned. Raises what kpFontClone raises.
  TKelpTextLayoutVisualExporter(TKelpTextLayout* owner, TKelpTextLayoutRender* render);
  ~TKelpTextLayoutVisualExporter() override;
  void AfterConstruction() override;

  // The owned clone; its changes reach FontChanged.
  TFont* Font() const noexcept { return FFont.get(); }
  TKelpTextLayoutRender* Render() const noexcept { return FRender; }
  // The counter of open switches of Style (0 when none is open).
  int StyleCounter(TKelpTextLayoutFontStyle style) const noexcept {
    return FStyleCounters[static_cast<int>(style)];
  }

  // The font, the size stack and the style counters of Source.
  virtual void AssignState(const TKelpTextLayoutVisualExporter* source);
  // Hands the font to the render (SetFont).
  virtual void FontChanged();

  // An opening switch pushes a height (a factor of the current height, halves to even, or a
  // point size at the layout's TargetDpi), a closing one pops the latest height it pushed; the
  // font takes the top height. Heights stay within +-kpTextLayoutMaxFontHeight and never become
  // 0 (the system's default height). True.
  bool OnFontSize(TKelpTextLayoutBlockFontSize* block) override;
  // Opening switches count up (saturating), closing ones down to 0; the style is in the font
  // while its counter is above 0, and always when the layout's font has it. True.
  bool OnFontStyle(TKelpTextLayoutBlockFontStyle* block) override;

private:
  TOwned<TFont> FFont;
  TOwned<TKelpTextLayoutValueStack<int>> FFontSizes;
  int16_t FStyleCounters[kpTextLayoutFontStyleCount] = {};
  TFontStyles FOwnStyles = 0;  // the layout font's styles, which no switch removes
  TKelpTextLayoutRender* FRender;

  void FontChangeEvent(TObject* sender);
};

// The largest font height, in pixels, that size switches can reach.
constexpr int kpTextLayoutMaxFontHeight = 0x3FFF;

// One line of a calculated layout: its blocks (not owned) at their final positions.
class TKelpTextLayoutRow : public TKelpTextLayoutBlockList {
  PLATFORM_CLASS(TKelpTextLayoutRow, TKelpTextLayoutBlockList)
public:
  TKelpTextLayoutRow() : TKelpTextLayoutBlockList(false) {}
  ~TKelpTextLayoutRow() override;

  int Baseline = 0;  // from the row's top
  RECT Bounds{};
  // The row's characters, without the line break that ends it; null before the first block.
  const wchar_t* TextStart = nullptr;
  const wchar_t* TextEnd = nullptr;

  // The remainder of a word broken at the end of the row before (owned), or null.
  TKelpTextLayoutBlockText* SplitBlock() const noexcept { return FSplitBlock.get(); }
  // The end ellipsis (owned), or null.
  TKelpTextLayoutBlockText* Ellipsis() const noexcept { return FEllipsis.get(); }

  // Also moves Bounds.
  void Offset(int dx, int dy) override;
  // Also moves TextStart and TextEnd.
  void RebaseText(const wchar_t* oldBase, const wchar_t* newBase) override;

  // Moves every block down by Value - Baseline, then stores Value.
  void SetBaseline(int value);
  // Takes Block and sets TextStart and TextEnd to its text.
  void SetSplitBlock(TKelpTextLayoutBlockText* block);
  // Takes Block (measured) as the ellipsis and places it one pixel right of the last block that
  // still starts left of MaxRight - its width (at the row's left edge when none does); every
  // block from the end down to that one is cut to that limit. The row's right edge becomes the
  // ellipsis's. A row that has an ellipsis keeps it and frees Block. Never raises.
  void SetEllipsis(TKelpTextLayoutRender* render, int maxRight, TKelpTextLayoutBlockText* block);
  // The last line-break block, or null.
  TKelpTextLayoutBlockLineBreak* FindLineBreak() const;
  // TextEnd; with IncludeLineBreak and a line-break block, the end of its characters.
  const wchar_t* GetEndPosition(bool includeLineBreak) const;
  // Empty without TextStart; with an ellipsis the blocks' texts but the line break's; else
  // TextStart to TextEnd.
  std::wstring ToString() const;

private:
  TOwned<TKelpTextLayoutBlockText> FSplitBlock;
  TOwned<TKelpTextLayoutBlockText> FEllipsis;
};

// The rows of a layout, owned.
class TKelpTextLayoutRows : public TKelpObjectListOf<TKelpTextLayoutRow> {
  PLATFORM_CLASS(TKelpTextLayoutRows, TKelpObjectListOf<TKelpTextLayoutRow>)
public:
  TKelpTextLayoutRows() : TKelpObjectListOf<TKelpTextLayoutRow>(true) {}

  // The row at Index; the list's range error outside the rows.
  TKelpTextLayoutRow* Item(int index) const { return GetItem(index); }

  // Every row exports its blocks in order; False at the first block that answers False. With
  // FreeExporter the exporter is freed afterwards, also when an exception passes.
  bool Export(TKelpTextLayoutExporter* exporter, bool freeExporter);
  // The union of the rows' Bounds; an empty rectangle without rows.
  RECT GetBoundingRect() const;
};
