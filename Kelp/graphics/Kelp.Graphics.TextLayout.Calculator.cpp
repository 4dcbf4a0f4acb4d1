#include "Kelp.Graphics.TextLayout.Calculator.h"

#include "Kelp.Graphics.Fonts.h"
#include "Kelp.Graphics.TextLayout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

const std::wstring& kpTextLayoutEllipsisText() {
  static const std::wstring text(1, L'\u2026');
  return text;
}

namespace {

constexpr int LeftToRight = 1;
constexpr int RightToLeft = 2;

int Clamp32(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// Pen positions saturate: a hostile text of many very wide words cannot wrap them around.
int Advanced(int position, int distance) { return Clamp32(static_cast<int64_t>(position) + distance); }

int64_t Width(const RECT& r) { return static_cast<int64_t>(r.right) - r.left; }
int64_t Height(const RECT& r) { return static_cast<int64_t>(r.bottom) - r.top; }

uint16_t BlockHeight(int height) { return static_cast<uint16_t>(std::clamp(height, 0, kpTextLayoutMaxBlockLength)); }

RECT ReducedByShadow(RECT bounds, TFont* font) {
  auto* kelpFont = kpDynamicCast<TKelpFont>(font);
  if (kelpFont == nullptr)
    return bounds;
  return kpRectContent(bounds, kelpFont->GetShadowExtents());
}

int LimitOf(int64_t size, bool unlimited) { return unlimited ? INT_MAX : Clamp32(size); }

}  // namespace

// ---- Construction -----------------------------------------------------------------------------

TKelpTextLayoutCalculator::TKelpTextLayoutCalculator(TKelpTextLayout* owner, TKelpTextLayoutRender* render)
    : TKelpTextLayoutVisualExporter(owner, render), FRtlRanges(New<TKelpListOf<TKelpRange>>()) {
  using TOption = TKelpTextLayoutOption;
  const int options = owner->Options();
  FSingleLine = (options & TOption::SingleLine) != 0;
  FWordWrap = (options & TOption::WordWrap) != 0 && !FSingleLine;
  FBreakLongWords = (options & TOption::BreakLongWords) != 0 && FWordWrap;
  FEditControl = (options & TOption::EditControl) != 0;
  FEndEllipsis = (options & TOption::EndEllipsis) != 0;
  FBounds = ReducedByShadow(owner->Bounds(), owner->Font());
  FMaxHeight = LimitOf(Height(FBounds), (options & TOption::UnlimitedHeight) != 0);
  FMaxWidth = LimitOf(Width(FBounds), (options & TOption::UnlimitedWidth) != 0);
  FRows = owner->Rows();
  FRtlRanges->SetCapacity(8);
}

TKelpTextLayoutCalculator::TKelpTextLayoutCalculator(TKelpTextLayoutCalculator* parent)
    : TKelpTextLayoutVisualExporter(parent->Owner(), parent->Render()),
      FParent(parent),
      FRtlRanges(New<TKelpListOf<TKelpRange>>()) {}

TKelpTextLayoutCalculator::~TKelpTextLayoutCalculator() = default;

// The font state is complete only here: the first FontChanged has run, and a span's scratch
// calculator has taken its parent's state.
void TKelpTextLayoutCalculator::AfterConstruction() {
  inherited::AfterConstruction();
  if (FParent != nullptr)
    AssignState(FParent);
  StartRow(nullptr);
}

void TKelpTextLayoutCalculator::FontChanged() {
  inherited::FontChanged();
  Render()->GetMetrics(FBaseline, FLineHeight, FSpaceWidth);
}

// ---- Rows -------------------------------------------------------------------------------------

void TKelpTextLayoutCalculator::StartRow(const wchar_t* text) {
  FCurrentRow.reset(New<TKelpTextLayoutRow>());
  FCurrentRow->TextStart = text;
  FCurrentRow->TextEnd = text;
  FCurrentRow->Bounds = RECT{FX, FY, FX, Advanced(FY, FLineHeight)};
  FRowFull = false;
  FRowBaseline = 0;
}

// Blocks stand on the baseline at the row's top until the row is finished; then one move puts
// them on the row's baseline, so a row whose sizes grow block by block still costs one pass.
void TKelpTextLayoutCalculator::Place(TKelpTextLayoutBlock* block) {
  TKelpTextLayoutRow* row = FCurrentRow.get();
  if (row == nullptr)
    return;
  if (row->TextStart == nullptr)
    row->TextStart = block->Text;
  if (block->Length > 0)
    row->TextEnd = block->TextEnd();
  FRowBaseline = std::max(FRowBaseline, FBaseline);
  block->Position = POINT{FX, Advanced(FY, -FBaseline)};
  block->Height = BlockHeight(FLineHeight);
  row->Add(block);
}

// Finishes the current row and starts the next one after LineBreak (null: a wrap); False when
// the text stops here.
bool TKelpTextLayoutCalculator::NewRow(TKelpTextLayoutBlockLineBreak* lineBreak) {
  if (!FinishRow())
    return false;
  --FRowsLeft;
  if (FY < FMaxHeight && FRowsLeft > 0) {
    StartRow(lineBreak != nullptr ? lineBreak->TextEnd() : nullptr);
    return true;
  }
  Stop();
  return false;
}

bool TKelpTextLayoutCalculator::FinishRow() {
  TOwned<TKelpTextLayoutRow> row = std::move(FCurrentRow);
  row->SetBaseline(FRowBaseline);
  if (row->Count() > 0)
    row->Bounds = row->GetBounds();
  if (FRows == nullptr)
    return true;
  if ((FEditControl && row->Bounds.bottom > FMaxHeight) || row->Bounds.top > FMaxHeight) {
    Stop();
    return false;
  }
  FX = 0;
  FY = row->Bounds.bottom;
  MirrorRtlRanges(row.get());
  FRtlRanges->SetCount(0);
  FInRtlRun = false;
  FRows->Add(row.get());
  (void)row.release();
  if (FEndEllipsis && !FEllipsisBlock)
    FEllipsisBlock.reset(NewEllipsisBlock());
  return true;
}

void TKelpTextLayoutCalculator::Stop() {
  Owner()->FIsTruncated = true;
  FCurrentRow.reset();
  if (!FEndEllipsis || !FEllipsisBlock || FRows == nullptr || FRows->Count() == 0)
    return;
  TKelpTextLayoutRow* last = FRows->Item(FRows->Count() - 1);
  if (last->Ellipsis() == nullptr)
    last->SetEllipsis(Render(), FMaxWidth, FEllipsisBlock.release());
}

TKelpTextLayoutBlockText* TKelpTextLayoutCalculator::NewEllipsisBlock() {
  TOwned<TKelpTextLayoutBlockText> block(New<TKelpTextLayoutBlockText>());
  block->Text = kpTextLayoutEllipsisText().data();
  block->Length = static_cast<uint16_t>(kpTextLayoutEllipsisText().size());
  Render()->Measure(block.get());
  return block.release();
}

// The current row became too wide and does not wrap.
void TKelpTextLayoutCalculator::AddEllipsis() {
  Owner()->FIsTruncated = true;
  if (!FEndEllipsis)
    return;
  TKelpTextLayoutRow* row = FCurrentRow.get();
  if (row->Ellipsis() == nullptr)
    row->SetEllipsis(Render(), FMaxWidth, NewEllipsisBlock());
  FX = row->Ellipsis()->Position.x;
  FRowFull = true;
}

void TKelpTextLayoutCalculator::TrackDirection(const TKelpTextLayoutBlockText* block) {
  if (block->Length == 0)
    return;
  const int direction = kpGetCharDirection(block->Text[0]);
  const int index = FCurrentRow->Count();
  if (direction == LeftToRight) {
    FInRtlRun = false;
  } else if (FInRtlRun) {
    TKelpRange range = FRtlRanges->GetItem(FRtlRanges->Count() - 1);
    range.Finish = index;
    FRtlRanges->SetItem(FRtlRanges->Count() - 1, range);
  } else if (direction == RightToLeft) {
    FRtlRanges->Add(TKelpRange::Create(index, index));
    FInRtlRun = true;
  }
}

// Right-to-left words read from right to left: each block of a run takes the mirrored place
// inside the run's bounds.
void TKelpTextLayoutCalculator::MirrorRtlRanges(TKelpTextLayoutRow* row) const {
  for (int r = 0; r < FRtlRanges->Count(); ++r) {
    const TKelpRange range = FRtlRanges->GetItem(r);
    RECT run = row->Item(range.Start)->GetBounds();
    for (int i = range.Start + 1; i <= range.Finish; ++i)
      kpRectUnion(run, row->Item(i)->GetBounds());
    for (int i = range.Start; i <= range.Finish; ++i) {
      TKelpTextLayoutBlock* block = row->Item(i);
      const int64_t left = static_cast<int64_t>(run.left) + run.right - block->GetBounds().right;
      block->Offset(Clamp32(left - block->Position.x), 0);
    }
  }
}

void TKelpTextLayoutCalculator::Finish() {
  if (FFinished)
    return;
  FFinished = true;
  if (FCurrentRow)
    FinishRow();
  if (FRows != nullptr)
    Align();
}

void TKelpTextLayoutCalculator::Align() const {
  const RECT all = FRows->GetBoundingRect();
  const int64_t spareHeight = Height(FBounds) - all.bottom;
  int64_t dy = FBounds.top;
  switch (Owner()->VertAlignment()) {
    case taAlignBottom:
      dy += std::max<int64_t>(0, spareHeight);
      break;
    case taVerticalCenter:
      dy += std::max<int64_t>(0, spareHeight / 2);
      break;
    case taAlignTop:
      break;
  }
  const int64_t width = std::max(Width(FBounds), Width(all));
  const int64_t left = FBounds.left;
  for (int i = 0; i < FRows->Count(); ++i) {
    TKelpTextLayoutRow* row = FRows->Item(i);
    int64_t dx = left - row->Bounds.left;
    if (Owner()->HorzAlignment() == taRightJustify)
      dx = left + std::max<int64_t>(0, width - row->Bounds.right);
    else if (Owner()->HorzAlignment() == taCenter)
      dx = left + std::max<int64_t>(0, (width - row->Bounds.right) / 2);
    row->Offset(Clamp32(dx), Clamp32(dy));
  }
}

// ---- Blocks -----------------------------------------------------------------------------------

bool TKelpTextLayoutCalculator::OnFillColor(TKelpTextLayoutBlockFillColor* block) {
  Place(block);
  return FCurrentRow != nullptr;
}

bool TKelpTextLayoutCalculator::OnFontColor(TKelpTextLayoutBlockFontColor* block) {
  Place(block);
  return FCurrentRow != nullptr;
}

bool TKelpTextLayoutCalculator::OnHyperlink(TKelpTextLayoutBlockHyperlink* block) {
  Place(block);
  return FCurrentRow != nullptr;
}

bool TKelpTextLayoutCalculator::OnFontStyle(TKelpTextLayoutBlockFontStyle* block) {
  if (!FCurrentRow)
    return false;
  inherited::OnFontStyle(block);
  Place(block);
  return true;
}

// An opening switch takes the new metrics itself; a closing one still stands in the old size.
bool TKelpTextLayoutCalculator::OnFontSize(TKelpTextLayoutBlockFontSize* block) {
  if (!FCurrentRow)
    return false;
  if (block->Include) {
    inherited::OnFontSize(block);
    Place(block);
  } else {
    Place(block);
    inherited::OnFontSize(block);
  }
  return true;
}

bool TKelpTextLayoutCalculator::OnLineBreak(TKelpTextLayoutBlockLineBreak* block) {
  if (!FCurrentRow)
    return false;
  Place(block);
  if (FSingleLine) {
    FX = Advanced(FX, FSpaceWidth);
    return true;
  }
  FCurrentRow->TextEnd = block->Text;
  return NewRow(block);
}

bool TKelpTextLayoutCalculator::OnSpace(TKelpTextLayoutBlockSpace* block) {
  if (!FCurrentRow)
    return false;
  if (FRowFull)
    return true;
  // A space at the wrap point takes no room, so right-aligned rows end at the edge.
  const bool atWrap = FWordWrap && static_cast<int64_t>(FX) + FSpaceWidth > FMaxWidth;
  block->Width = static_cast<uint16_t>(atWrap ? 0 : std::clamp(FSpaceWidth, 0, kpTextLayoutMaxBlockLength));
  Place(block);
  FX = Advanced(FX, block->Width);
  return true;
}

bool TKelpTextLayoutCalculator::OnText(TKelpTextLayoutBlockText* block) {
  // The parts of a broken word are laid out one after another rather than by recursion, so a
  // word over thousands of rows needs no deeper stack.
  TBrokenWord word;
  TKelpTextLayoutBlockText* part = block;
  while (part != nullptr) {
    TKelpTextLayoutBlockText* rest = nullptr;
    if (!LayOutWord(part, rest, word))
      return false;
    part = rest;
  }
  return true;
}

// Rest receives the remainder of a broken word, laid out next on a row of its own.
bool TKelpTextLayoutCalculator::LayOutWord(TKelpTextLayoutBlockText* block, TKelpTextLayoutBlockText*& rest,
                                           TBrokenWord& word) {
  if (!FCurrentRow)
    return false;
  if (block->Width == 0 || block->VisibleLength < block->Length)
    Render()->Measure(block);
  if (FWordWrap) {
    if (FX > 0 && (FRowFull || static_cast<int64_t>(FX) + block->Width > FMaxWidth) && !NewRow(nullptr))
      return false;
  } else {
    if (FX >= FMaxWidth && !FBreakLongWords)
      AddEllipsis();
    if (FRowFull)
      return !FSingleLine;
  }
  if (FRowFull)
    return true;
  TrackDirection(block);
  Place(block);
  FX = Advanced(FX, block->Width);
  if (FX > FMaxWidth && !FBreakLongWords)
    AddEllipsis();
  if (!FBreakLongWords || !TooWide(block, word))
    return true;

  TOwned<TKelpTextLayoutBlockText> hidden(BreakWord(block, word));
  if (!hidden)
    return true;
  FCurrentRow->TextEnd = block->Text + block->VisibleLength;
  if (!NewRow(nullptr))
    return false;
  rest = hidden.get();
  FCurrentRow->SetSplitBlock(hidden.release());
  return true;
}

// A rest piece knows the width of all it covers even where its width field is saturated, and
// its widths reach only as far as its row.
bool TKelpTextLayoutCalculator::TooWide(const TKelpTextLayoutBlockText* block, const TBrokenWord& word) const {
  if (block == word.Rest)
    return word.RestWidth > FMaxWidth;
  return block->Width > FMaxWidth;
}

// Cuts Block to the row's width, keeping at least its first character; a new block over the
// characters it no longer shows, or null when it shows them all.
TKelpTextLayoutBlockText* TKelpTextLayoutCalculator::BreakWord(TKelpTextLayoutBlockText* block, TBrokenWord& word) const {
  if (block == word.Rest) {
    // A rest piece shows at most the characters whose widths it took.
    const int count = block->CharWidths.empty() ? 0 : block->CharWidths[0];
    int64_t width = 0;
    for (int i = 1; i <= count; ++i)
      width += block->CharWidths[static_cast<size_t>(i)];
    block->VisibleLength = static_cast<uint16_t>(count);
    block->SetWidth(static_cast<int>(std::clamp<int64_t>(width, 0, INT_MAX)));
  }
  block->Shrink(Render(), Advanced(block->Position.x, FMaxWidth));
  if (block->VisibleLength == 0 && block->CharWidths.size() > 1) {
    const int first = std::min<int>(block->Length > 1 && IS_HIGH_SURROGATE(block->Text[0]) ? 2 : 1,
                                     static_cast<int>(block->CharWidths.size()) - 1);
    int width = 0;
    for (int i = 1; i <= first; ++i)
      width += block->CharWidths[static_cast<size_t>(i)];
    block->CharWidths[0] = first;
    block->VisibleLength = static_cast<uint16_t>(first);
    block->SetWidth(width);
  }
  if (block->VisibleLength == 0 || block->VisibleLength >= block->Length)
    return nullptr;
  TKelpTextLayoutBlockText* hidden = New<TKelpTextLayoutBlockText>();
  hidden->Text = block->Text + block->VisibleLength;
  hidden->Length = static_cast<uint16_t>(block->Length - block->VisibleLength);
  TakeHiddenWidths(*block, *hidden, word);
  return hidden;
}

namespace {

// The characters from Text on (Widths one per character) that fit Room side by side, a surrogate
// pair whole; at least the first one.
int CharsFitting(const wchar_t* text, int length, const int* widths, int room) {
  int count = 0;
  int64_t width = 0;
  while (count < length) {
    const int unit = count + 1 < length && IS_HIGH_SURROGATE(text[count]) && IS_LOW_SURROGATE(text[count + 1]) ? 2 : 1;
    const int64_t unitWidth = widths[count] + (unit == 2 ? widths[count + 1] : 0);
    if (count > 0 && width + unitWidth > room)
      break;
    width += unitWidth;
    count += unit;
  }
  return count;
}

}  // namespace

// The rest of a broken word keeps the widths measured for the whole word, so a word cut over
// many rows is measured once rather than once per row. It copies only the widths its next row can
// show; the width of all it covers comes from a running total.
void TKelpTextLayoutCalculator::TakeHiddenWidths(const TKelpTextLayoutBlockText& block, TKelpTextLayoutBlockText& rest,
                                                 TBrokenWord& word) const {
  if (word.Widths == nullptr) {
    const std::vector<int>& widths = block.CharWidths;
    if (widths.size() != static_cast<size_t>(block.Length) + 1)
      return;  // not measured whole: the rest is measured on its own
    word.Widths = &widths;
    word.RestStart = 1 + static_cast<size_t>(block.VisibleLength);
    word.RestWidth = 0;
    for (size_t i = word.RestStart; i < widths.size(); ++i)
      word.RestWidth += widths[i];
  } else {
    int64_t shown = 0;
    for (size_t i = 1; i <= block.VisibleLength && i < block.CharWidths.size(); ++i)
      shown += block.CharWidths[i];
    word.RestStart += block.VisibleLength;
    word.RestWidth -= shown;
  }
  const int* first = word.Widths->data() + word.RestStart;
  const int count = CharsFitting(rest.Text, rest.Length, first, FMaxWidth);
  rest.CharWidths.reserve(static_cast<size_t>(count) + 1);
  rest.CharWidths.push_back(count);
  rest.CharWidths.insert(rest.CharWidths.end(), first, first + count);
  rest.VisibleLength = rest.Length;
  rest.Height = block.Height;
  rest.SetWidth(static_cast<int>(std::clamp<int64_t>(word.RestWidth, 0, INT_MAX)));
  word.Rest = &rest;
}

// The width of the span's blocks in one row, measured by a scratch calculator in this one's
// font state; the render takes this calculator's font again afterwards.
int TKelpTextLayoutCalculator::MeasureSpan(TKelpTextLayoutBlockSpan* span) {
  int width = 0;
  {
    TOwned<TKelpTextLayoutCalculator> scratch(New<TKelpTextLayoutCalculator>(this));
    for (TKelpTextLayoutBlock* inner : span->Blocks())
      inner->Export(scratch.get());
    width = scratch->FX;
  }
  FontChanged();
  return width;
}

bool TKelpTextLayoutCalculator::OnSpan(TKelpTextLayoutBlockSpan* block) {
  if (!FCurrentRow)
    return false;
  if (!FWordWrap)
    return inherited::OnSpan(block);
  const int width = MeasureSpan(block);
  const bool fits = FX <= 0 || (!FRowFull && static_cast<int64_t>(FX) + width <= FMaxWidth);
  if (!fits && !NewRow(nullptr))
    return false;
  const bool wrapInside = FBreakLongWords && width > FMaxWidth;
  FWordWrap = wrapInside;
  const bool result = inherited::OnSpan(block);
  FWordWrap = true;
  return result;
}
