#pragma once
// The calculation of a text layout: the exporter that turns the layout's blocks into rows.
//
// It measures every word through the render, places the blocks of a row on one baseline, wraps
// words, breaks words that are too long, cuts rows with the end ellipsis, stops under the height
// limit, mirrors right-to-left runs and aligns the rows inside the layout's bounds (made smaller
// by a TKelpFont's shadow extents). Text that does not fit is never an error: the layout's
// IsTruncated tells the caller.
//
// Lifecycle (TKelpTextLayout::CalculateCore runs it): New on the layout and a render, Export of
// the layout's blocks into it, Finish (finishes the last row and aligns the rows; it measures
// and may raise), kpFree (only frees). Main thread only.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Geometry.h"
#include "Kelp.Graphics.TextLayout.Rows.h"

#include <climits>
#include <string>
#include <vector>

// The text that cut rows end with: "…".
const std::wstring& kpTextLayoutEllipsisText();

class TKelpTextLayoutCalculator : public TKelpTextLayoutVisualExporter {
  PLATFORM_CLASS(TKelpTextLayoutCalculator, TKelpTextLayoutVisualExporter)
public:
  // A calculator that fills Owner's rows with the layout's options and bounds. Raises what the
  // visual exporter raises.
  TKelpTextLayoutCalculator(TKelpTextLayout* owner, TKelpTextLayoutRender* render);
  ~TKelpTextLayoutCalculator() override;
  void AfterConstruction() override;

  // Finishes the last row and aligns the rows; once. Raises what the render raises.
  void Finish();

  // Takes the render's metrics of the current font.
  void FontChanged() override;

  // Each answers False once the calculation stopped (the text does not fit any more).
  bool OnFillColor(TKelpTextLayoutBlockFillColor* block) override;
  bool OnFontColor(TKelpTextLayoutBlockFontColor* block) override;
  bool OnFontSize(TKelpTextLayoutBlockFontSize* block) override;
  bool OnFontStyle(TKelpTextLayoutBlockFontStyle* block) override;
  bool OnHyperlink(TKelpTextLayoutBlockHyperlink* block) override;
  bool OnLineBreak(TKelpTextLayoutBlockLineBreak* block) override;
  bool OnSpace(TKelpTextLayoutBlockSpace* block) override;
  bool OnSpan(TKelpTextLayoutBlockSpan* block) override;
  bool OnText(TKelpTextLayoutBlockText* block) override;

  // The scratch calculator that measures a span for Parent: Parent's font state, no limits, no
  // options, no rows.
  explicit TKelpTextLayoutCalculator(TKelpTextLayoutCalculator* parent);

private:
  TKelpTextLayoutCalculator* FParent = nullptr;
  bool FBreakLongWords = false;
  int FRowsLeft = INT_MAX;
  bool FEditControl = false;
  bool FEndEllipsis = false;
  int FMaxHeight = INT_MAX;
  int FMaxWidth = INT_MAX;
  bool FSingleLine = false;
  bool FWordWrap = false;
  int FBaseline = 0;
  int FLineHeight = 0;
  int FSpaceWidth = 0;
  RECT FBounds{};
  int FX = 0;
  int FY = 0;
  TOwned<TKelpTextLayoutRow> FCurrentRow;
  bool FRowFull = false;
  int FRowBaseline = 0;  // the highest baseline of the current row's blocks
  bool FInRtlRun = false;
  TOwned<TKelpListOf<TKelpRange>> FRtlRanges;
  TKelpTextLayoutRows* FRows = nullptr;
  TOwned<TKelpTextLayoutBlockText> FEllipsisBlock;
  bool FFinished = false;

  void StartRow(const wchar_t* text);
  void Place(TKelpTextLayoutBlock* block);
  bool NewRow(TKelpTextLayoutBlockLineBreak* lineBreak);
  bool FinishRow();
  void Stop();
  void AddEllipsis();
  TKelpTextLayoutBlockText* NewEllipsisBlock();
  void TrackDirection(const TKelpTextLayoutBlockText* block);
  void MirrorRtlRanges(TKelpTextLayoutRow* row) const;
  // A word cut over rows. Its widths are measured once, into its first block; each rest piece
  // takes only the widths of what its own row can show, so the pieces together hold each width
  // once, however many rows the word needs.
  struct TBrokenWord {
    const std::vector<int>* Widths = nullptr;  // the first block's: element 0 a count, widths after
    size_t RestStart = 0;                      // the element of the rest's first character
    int64_t RestWidth = 0;                     // the width of the whole rest
    const TKelpTextLayoutBlockText* Rest = nullptr;
  };
  bool LayOutWord(TKelpTextLayoutBlockText* block, TKelpTextLayoutBlockText*& rest, TBrokenWord& word);
  bool TooWide(const TKelpTextLayoutBlockText* block, const TBrokenWord& word) const;
  TKelpTextLayoutBlockText* BreakWord(TKelpTextLayoutBlockText* block, TBrokenWord& word) const;
  void TakeHiddenWidths(const TKelpTextLayoutBlockText& block, TKelpTextLayoutBlockText& rest, TBrokenWord& word) const;
  int MeasureSpan(TKelpTextLayoutBlockSpan* span);
  void Align() const;
};
