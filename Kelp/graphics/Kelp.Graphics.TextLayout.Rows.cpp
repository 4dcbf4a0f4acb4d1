/*
 * Tracks the font through a walk over the blocks of a layout, and keeps the rows of that layout:
 * moving them, rebasing their text pointers and cutting them for an ellipsis. A walk goes row by
 * row and hands the blocks to one exporter until one of them answers false. Size and style
 * switches met on the way change the exporter's private clone of the layout's font, and the
 * clone's change event passes it on to the render. This state belongs to the exporter and not to a
 * row, so a switch opened in one row still holds in the next.
 */
#include "Kelp.Graphics.TextLayout.Rows.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.DPIAware.h"

#include <algorithm>
#include <cmath>

// ---- Visual exporter --------------------------------------------------------------------------

namespace {

// Style 0 gives 1 and style 2 gives 4, so the block styles must be numbered in the bit order of
// TFontStyles.
TFontStyles StyleBit(int style) { return static_cast<TFontStyles>(1 << style); }

// A height that GDI reads as a character or cell height of at most the limit; 0 (the system's
// default height) becomes one pixel of the sign of Current.
int BoundedHeight(double height, int current) {
  // std::clamp lets a NaN through, and casting one to int is undefined, so the current height
  // stays.
  if (std::isnan(height))
    return current;
  const int bounded = static_cast<int>(
      std::nearbyint(std::clamp<double>(height, -kpTextLayoutMaxFontHeight, kpTextLayoutMaxFontHeight)));
  if (bounded != 0)
    return bounded;
  // A current height of -3 with a factor of 0.1 rounds to 0 and becomes -1; a current height of 0
  // gives 1.
  return current < 0 ? -1 : 1;
}

}  // namespace

TKelpTextLayoutVisualExporter::TKelpTextLayoutVisualExporter(TKelpTextLayout* owner, TKelpTextLayoutRender* render)
    : TKelpTextLayoutExporter(owner),
      FFont(kpFontClone(owner->Font())),
      FFontSizes(New<TKelpTextLayoutValueStack<int>>()),
      FRender(render) {
  FOwnStyles = FFont->Style();
  // The font's own height goes in first, so there is a height to peek at before any size switch
  // opens.
  FFontSizes->Push(FFont->Height(), nullptr);
  // Bound to the clone, so the layout's own font is neither changed nor watched.
  FFont->OnChange = TNotifyEvent::Bind<&TKelpTextLayoutVisualExporter::FontChangeEvent>(this);
}

TKelpTextLayoutVisualExporter::~TKelpTextLayoutVisualExporter() = default;

void TKelpTextLayoutVisualExporter::AfterConstruction() {
  inherited::AfterConstruction();
  // Gives the render its starting font; the change event covers later changes.
  FontChanged();
}

void TKelpTextLayoutVisualExporter::FontChangeEvent(TObject*) { FontChanged(); }

void TKelpTextLayoutVisualExporter::FontChanged() { FRender->SetFont(FFont.get()); }

// Lets this exporter go on from the middle of another's walk: closing switches find the openings
// the source has counted. The render stays this exporter's own.
void TKelpTextLayoutVisualExporter::AssignState(const TKelpTextLayoutVisualExporter* source) {
  FFontSizes->Assign(*source->FFontSizes);
  std::copy(std::begin(source->FStyleCounters), std::end(source->FStyleCounters), std::begin(FStyleCounters));
  FOwnStyles = source->FOwnStyles;
  kpFontAssign(FFont.get(), source->FFont.get(), source->FFont->Color());
}

bool TKelpTextLayoutVisualExporter::OnFontSize(TKelpTextLayoutBlockFontSize* block) {
  const TClass tag = block->ClassType();
  if (block->Include) {
    // A factor applies to the height in force, so nested factors multiply: -20 with 1.5 gives -30,
    // and 0.5 inside that gives -15.
    const int current = FFontSizes->Peek();
    const TKelpTextLayoutFontSizeValue& value = block->Value;
    // A point size beyond any height is cut first, so the conversion cannot overflow.
    const double height =
        value.IsFactor() ? current * value.Factor()
                         : kpDpiFontSizeToHeight(std::clamp(value.Integer, -kpTextLayoutMaxBlockLength, kpTextLayoutMaxBlockLength),
                                                 Owner()->TargetDpi());
    FFontSizes->Push(BoundedHeight(height, current), tag);
  } else {
    // Closing brings back the height below on the stack, so nothing has to be divided back and no
    // rounding adds up.
    FFontSizes->Pop(tag);
  }
  FFont->SetHeight(FFontSizes->Peek());
  return true;
}

// The font's own styles stay whatever the switches say: a closing switch ends only what its
// opening one added.
bool TKelpTextLayoutVisualExporter::OnFontStyle(TKelpTextLayoutBlockFontStyle* block) {
  // Openings are counted, so after two bold switches and one closing the text is still bold. A
  // closing without an opening is ignored, and the cap keeps the counter from overflowing.
  int16_t& counter = FStyleCounters[static_cast<int>(block->Style)];
  if (block->Include) {
    if (counter < INT16_MAX)
      ++counter;
  } else if (counter > 0) {
    --counter;
  }
  TFontStyles styles = FOwnStyles;
  for (int style = 0; style < kpTextLayoutFontStyleCount; ++style)
    if (FStyleCounters[style] > 0)
      styles |= StyleBit(style);
  FFont->SetStyle(styles);
  return true;
}

// ---- Row --------------------------------------------------------------------------------------

TKelpTextLayoutRow::~TKelpTextLayoutRow() = default;

void TKelpTextLayoutRow::Offset(int dx, int dy) {
  // Bounds is stored apart from the blocks and has to move by the same amounts.
  inherited::Offset(dx, dy);
  OffsetRect(&Bounds, dx, dy);
}

// The ellipsis points into the process-wide ellipsis text, not into the layout's.
void TKelpTextLayoutRow::RebaseText(const wchar_t* oldBase, const wchar_t* newBase) {
  for (int i = 0; i < Count(); ++i)
    if (Item(i) != FEllipsis.get())
      Item(i)->RebaseText(oldBase, newBase);
  // Keeps each pointer's distance from the base: oldBase + 7 becomes newBase + 7. Null stays null.
  auto rebased = [&](const wchar_t* p) { return p == nullptr ? nullptr : newBase + (p - oldBase); };
  TextStart = rebased(TextStart);
  TextEnd = rebased(TextEnd);
}

void TKelpTextLayoutRow::SetBaseline(int value) {
  // Blocks move by the difference, so going from 12 to 15 shifts each one 3 down. Bounds stays as
  // it is.
  const int dy = value - Baseline;
  if (dy != 0)
    for (int i = 0; i < Count(); ++i)
      Item(i)->Offset(0, dy);
  Baseline = value;
}

void TKelpTextLayoutRow::SetSplitBlock(TKelpTextLayoutBlockText* block) {
  // The row takes ownership, and its text range starts out empty at the block's text. The block
  // must not be null, and it is not added to the row's list here.
  FSplitBlock.reset(block);
  TextStart = block->Text;
  TextEnd = block->Text;
}

// A row without any block left of the limit shows the ellipsis at its left edge, where its cut
// blocks now end.
void TKelpTextLayoutRow::SetEllipsis(TKelpTextLayoutRender* render, int maxRight, TKelpTextLayoutBlockText* block) {
  // Owned from the start, so the block is also freed when the row already has an ellipsis.
  TOwned<TKelpTextLayoutBlockText> ellipsis(block);
  if (FEllipsis)
    return;
  // With maxRight 100 and an ellipsis 12 wide the limit is 88. Going from the end, a block at 90
  // is cut and passed over; one at 80 is cut and takes the ellipsis one pixel past its new right
  // edge.
  const int limit = maxRight - ellipsis->Width;
  ellipsis->Position.x = Bounds.left;
  for (int i = Count() - 1; i >= 0; --i) {
    TKelpTextLayoutBlock* item = Item(i);
    item->Shrink(render, limit);
    if (item->Position.x < limit) {
      ellipsis->Position.x = item->GetBounds().right + 1;
      break;
    }
  }
  ellipsis->Position.y = Count() > 0 ? Item(Count() - 1)->Position.y : Bounds.top;
  // The ellipsis is in the list like any other block, while FEllipsis owns it; RebaseText tells it
  // apart by that pointer.
  Add(ellipsis.get());
  FEllipsis = std::move(ellipsis);
  Bounds.right = FEllipsis->GetBounds().right;
}

TKelpTextLayoutBlockLineBreak* TKelpTextLayoutRow::FindLineBreak() const {
  for (int i = Count() - 1; i >= 0; --i)
    if (auto* lineBreak = kpDynamicCast<TKelpTextLayoutBlockLineBreak>(Item(i)))
      return lineBreak;
  return nullptr;
}

const wchar_t* TKelpTextLayoutRow::GetEndPosition(bool includeLineBreak) const {
  // A row without a line break block answers TextEnd even when the break is asked for.
  if (includeLineBreak)
    if (const TKelpTextLayoutBlockLineBreak* lineBreak = FindLineBreak())
      return lineBreak->TextEnd();
  return TextEnd;
}

std::wstring TKelpTextLayoutRow::ToString() const {
  if (TextStart == nullptr)
    return std::wstring();
  // A cut row no longer shows its whole text range, so the text is put together from the blocks,
  // ellipsis included and line breaks left out.
  if (FEllipsis) {
    std::wstring text;
    for (int i = 0; i < Count(); ++i)
      if (kpDynamicCast<TKelpTextLayoutBlockLineBreak>(Item(i)) == nullptr)
        text += Item(i)->ToString();
    return text;
  }
  // A TextEnd before TextStart would turn into a huge length when cast, so it counts as empty.
  return std::wstring(TextStart, static_cast<size_t>(std::max<ptrdiff_t>(TextEnd - TextStart, 0)));
}

// ---- Rows -------------------------------------------------------------------------------------

bool TKelpTextLayoutRows::Export(TKelpTextLayoutExporter* exporter, bool freeExporter) {
  // Frees the exporter on every way out, an early false or an exception included. The rows get
  // false for the same flag, so it is freed once.
  TOwned<TKelpTextLayoutExporter> owned(freeExporter ? exporter : nullptr);
  for (int i = 0; i < Count(); ++i)
    if (!Item(i)->Export(exporter, false))
      return false;
  return true;
}

RECT TKelpTextLayoutRows::GetBoundingRect() const {
  if (Count() == 0)
    return RECT{};
  // Starts from the first row, because a union begun at an empty rectangle could pull in the
  // origin.
  RECT bounds = Item(0)->Bounds;
  for (int i = 1; i < Count(); ++i)
    kpRectUnion(bounds, Item(i)->Bounds);
  return bounds;
}
