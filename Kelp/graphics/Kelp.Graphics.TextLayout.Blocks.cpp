/*
 * Implements the blocks of a laid-out text and the walks over them. AddBlock gives a block its
 * stretch of characters and moves the cursor on, and AddRun transfers a finished run, joined into
 * a span when it holds several words. Position and size are filled in later; Shrink, Offset and
 * GetBounds work on those, while FindBlock and RebaseText work on the text pointers. Export sends
 * each block to the exporter operation for its class, and a False from there stops the walk
 * through spans and lists alike.
 */
#include "Kelp.Graphics.TextLayout.Blocks.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.TextLayout.Render.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <algorithm>
#include <cmath>

namespace {

const wchar_t* Rebased(const wchar_t* p, const wchar_t* oldBase, const wchar_t* newBase) noexcept {
  // Keeps the offset: a pointer 5 characters into the old buffer ends up 5 characters into the new
  // one. Nothing is read through either pointer, but P must belong to OldBase's buffer for the
  // difference to mean anything.
  return p == nullptr ? nullptr : newBase + (p - oldBase);
}

RECT BoundsOfWidth(const TKelpTextLayoutBlock& block, int width) {
  return RECT{block.Position.x, block.Position.y, block.Position.x + width, block.Position.y + block.Height};
}

// Blocks in character order, ends included, as one text; Visible asks for ToString of each.
template <class TBlocks>
std::wstring JoinedText(const TBlocks& blocks, int count) {
  // Text blocks contribute only their visible characters, so before measuring, or after a flush,
  // the words are missing from the joined text.
  auto builder = kpGetStringBuilder(64);
  for (int i = 0; i < count; ++i)
    builder->Append(blocks(i)->ToString());
  return builder->ToString();
}

}  // namespace

// --- Font size values --------------------------------------------------------------------------

TKelpTextLayoutFontSizeValue TKelpTextLayoutFontSizeValue::FromInteger(int32_t points) {
  // The fields of the other kinds keep their defaults, because the defaulted equality compares
  // them too.
  TKelpTextLayoutFontSizeValue value;
  value.Kind = TKind::Integer;
  value.Integer = points;
  return value;
}

TKelpTextLayoutFontSizeValue TKelpTextLayoutFontSizeValue::FromDouble(double factor) {
  TKelpTextLayoutFontSizeValue value;
  value.Kind = TKind::Double;
  value.Double = factor;
  return value;
}

TKelpTextLayoutFontSizeValue TKelpTextLayoutFontSizeValue::FromCurrency(double factor) {
  TKelpTextLayoutFontSizeValue value;
  value.Kind = TKind::Currency;
  // 1.23456 is stored as 12346 and comes back from Factor as 1.2346.
  value.Currency = std::llround(factor * 10000);
  return value;
}

double TKelpTextLayoutFontSizeValue::Factor() const noexcept {
  switch (Kind) {
    case TKind::Double:
      return Double;
    case TKind::Currency:
      return static_cast<double>(Currency) / 10000;
    case TKind::Integer:
      break;
  }
  // Points also answer 1.0, so a caller has to ask IsFactor to tell them from a real factor of 1.
  return 1.0;
}

TKelpTextLayoutFontSizeValue TKelpTextLayoutFontSizeValue::FromText(std::wstring_view text) {
  int32_t points = 0;
  // The order decides the meaning: "2" is 2 points and never a factor of 2, while "1.5" fails here
  // and becomes a factor where the decimal separator is a point.
  if (kpTryStrToInt(std::wstring(text), points))
    return FromInteger(points);
  double factor = 0;
  if (kpTryTextToFloat(text, kpDecimalSeparator(), factor))
    return FromDouble(factor);
  return FromCurrency(1.0);
}

// --- Blocks ------------------------------------------------------------------------------------

RECT TKelpTextLayoutBlock::GetBounds() const { return BoundsOfWidth(*this, 0); }

// A plain block has no exporter operation of its own; True lets the walk go on past it.
bool TKelpTextLayoutBlock::Export(TKelpTextLayoutExporter*) { return true; }

void TKelpTextLayoutBlock::Shrink(TKelpTextLayoutRender*, int maxRight) {
  Position.x = std::min<LONG>(Position.x, maxRight);
}

void TKelpTextLayoutBlock::Offset(int dx, int dy) {
  Position.x += dx;
  Position.y += dy;
}

void TKelpTextLayoutBlock::RebaseText(const wchar_t* oldBase, const wchar_t* newBase) {
  Text = Rebased(Text, oldBase, newBase);
}

std::wstring TKelpTextLayoutBlock::ToString() const {
  return Text == nullptr ? std::wstring() : std::wstring(Text, Length);
}

bool TKelpTextLayoutBlockLineBreak::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnLineBreak(this); }

RECT TKelpTextLayoutBlockSpace::GetBounds() const { return BoundsOfWidth(*this, Width); }

bool TKelpTextLayoutBlockSpace::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnSpace(this); }

void TKelpTextLayoutBlockSpace::Shrink(TKelpTextLayoutRender* render, int maxRight) {
  // The subtraction is done in 64 bits, so that extreme coordinates cannot overflow.
  const int64_t room = static_cast<int64_t>(maxRight) - Position.x;
  // At x 70 with MaxRight 100 the room is 30, so a width of 50 becomes 30 and a width of 20 stays.
  // A block that starts beyond MaxRight has negative room and gets width 0.
  Width = static_cast<uint16_t>(std::clamp<int64_t>(room, 0, Width));
  inherited::Shrink(render, maxRight);
}

void TKelpTextLayoutBlockText::SetWidth(int value) noexcept {
  // Without the clamp the 16-bit cast would wrap, and a width of 65536 would be stored as 0.
  Width = static_cast<uint16_t>(std::clamp(value, 0, kpTextLayoutMaxBlockLength));
}

RECT TKelpTextLayoutBlockText::GetBounds() const { return BoundsOfWidth(*this, Width); }

bool TKelpTextLayoutBlockText::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnText(this); }

void TKelpTextLayoutBlockText::FlushCalculatedValues() {
  // CharWidths is left alone, so its storage can serve the next measuring.
  VisibleLength = 0;
  Height = 0;
  Width = 0;
}

void TKelpTextLayoutBlockText::Shrink(TKelpTextLayoutRender* render, int maxRight) {
  const int64_t room = static_cast<int64_t>(maxRight) - Position.x;
  // At x 120 with MaxRight 100 the block loses its characters and width here, and the base step
  // then moves it to 100. Height stays as measured.
  if (room <= 0) {
    VisibleLength = 0;
    Width = 0;
  } else if (Width > room) {
    // The room is smaller than a 16-bit width at this point, so the cast to int loses nothing. A
    // block that fits is not touched.
    render->RenderClass().Shrink(this, static_cast<int>(room));
  }
  inherited::Shrink(render, maxRight);
}

std::wstring TKelpTextLayoutBlockText::ToString() const {
  return Text == nullptr ? std::wstring() : std::wstring(Text, VisibleLength);
}

bool TKelpTextLayoutBlockFillColor::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnFillColor(this); }

// The class derives from the fill colour block; without this override a text colour would reach
// the exporter as a background colour.
bool TKelpTextLayoutBlockFontColor::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnFontColor(this); }

bool TKelpTextLayoutBlockFontSize::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnFontSize(this); }

bool TKelpTextLayoutBlockFontStyle::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnFontStyle(this); }

// A link goes to OnHyperlink and not to OnFontStyle, although it derives from the style block. An
// exporter that tracks underlining has to count links there as well.
bool TKelpTextLayoutBlockHyperlink::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnHyperlink(this); }

TKelpTextLayoutBlockSpan::TKelpTextLayoutBlockSpan(std::vector<TKelpTextLayoutBlock*> blocks)
    : FBlocks(std::move(blocks)) {
  // An empty span keeps a null Text and Length 0.
  if (FBlocks.empty())
    return;
  Text = FBlocks.front()->Text;
  // Measured through TextEnd, not by adding up lengths. A span of 70,000 characters stores Length
  // 65,535, but its own TextEnd still asks the last block and gives the true end.
  const int64_t length = FBlocks.back()->TextEnd() - Text;
  Length = static_cast<uint16_t>(std::clamp<int64_t>(length, 0, kpTextLayoutMaxBlockLength));
}

TKelpTextLayoutBlockSpan::~TKelpTextLayoutBlockSpan() {
  for (TKelpTextLayoutBlock* block : FBlocks)
    kpFree(block);
}

RECT TKelpTextLayoutBlockSpan::GetBounds() const {
  if (FBlocks.empty())
    return inherited::GetBounds();
  // Starting from the first block, not from an empty rectangle, keeps the point (0, 0) from being
  // drawn into the union.
  RECT bounds = FBlocks.front()->GetBounds();
  for (const TKelpTextLayoutBlock* block : FBlocks)
    kpRectUnion(bounds, block->GetBounds());
  return bounds;
}

bool TKelpTextLayoutBlockSpan::Export(TKelpTextLayoutExporter* exporter) { return exporter->OnSpan(this); }

void TKelpTextLayoutBlockSpan::FlushCalculatedValues() {
  for (TKelpTextLayoutBlock* block : FBlocks)
    block->FlushCalculatedValues();
}

void TKelpTextLayoutBlockSpan::Offset(int dx, int dy) {
  // Inner positions are absolute, not relative to the span, so the span and its blocks all move by
  // the same amount.
  inherited::Offset(dx, dy);
  for (TKelpTextLayoutBlock* block : FBlocks)
    block->Offset(dx, dy);
}

void TKelpTextLayoutBlockSpan::RebaseText(const wchar_t* oldBase, const wchar_t* newBase) {
  // The span's own Text has to move along with the inner ones, since Contains compares it with an
  // end taken from the last block.
  inherited::RebaseText(oldBase, newBase);
  for (TKelpTextLayoutBlock* block : FBlocks)
    block->RebaseText(oldBase, newBase);
}

const wchar_t* TKelpTextLayoutBlockSpan::TextEnd() const noexcept {
  return FBlocks.empty() ? inherited::TextEnd() : FBlocks.back()->TextEnd();
}

std::wstring TKelpTextLayoutBlockSpan::ToString() const {
  return JoinedText([this](int i) { return FBlocks[i]; }, static_cast<int>(FBlocks.size()));
}

// --- Block list --------------------------------------------------------------------------------

RECT TKelpTextLayoutBlockList::GetBounds() const {
  if (Count() == 0)
    return RECT{};
  RECT bounds = Item(0)->GetBounds();
  for (int i = 1; i < Count(); ++i)
    kpRectUnion(bounds, Item(i)->GetBounds());
  return bounds;
}

bool TKelpTextLayoutBlockList::Export(TKelpTextLayoutExporter* exporter, bool freeExporter) {
  // Holds the exporter only when it is to be freed, and is set up before the walk so that the
  // early return frees it too.
  TOwned<TKelpTextLayoutExporter> owned(freeExporter ? exporter : nullptr);
  for (int i = 0; i < Count(); ++i)
    if (!Item(i)->Export(exporter))
      return false;
  return true;
}

void TKelpTextLayoutBlockList::Offset(int dx, int dy) {
  for (int i = 0; i < Count(); ++i)
    Item(i)->Offset(dx, dy);
}

void TKelpTextLayoutBlockList::RebaseText(const wchar_t* oldBase, const wchar_t* newBase) {
  for (int i = 0; i < Count(); ++i)
    Item(i)->RebaseText(oldBase, newBase);
}

void TKelpTextLayoutBlockList::AddBlock(TKelpTextLayoutBlock* block, const wchar_t*& cursor, int count) {
  block->Text = cursor;
  // Count must lie within 0 to kpTextLayoutMaxBlockLength, so a longer word has to be cut by the
  // caller: 65,536 would be stored as Length 0 while the cursor still moved the full distance.
  // Count 0 places a switch at the cursor without using up characters.
  block->Length = static_cast<uint16_t>(count);
  cursor += count;
  Add(block);
}

void TKelpTextLayoutBlockList::AddRun(TKelpTextLayoutBlockList* pending) {
  const int count = pending->Count();
  if (count == 0)
    return;
  // A word, a colour switch and another word become one span; one word with a switch beside it
  // needs none and goes over block by block.
  if (count >= 2 && pending->CountOfClass(TKelpTextLayoutBlockText::StaticClassType()) >= 2) {
    std::vector<TKelpTextLayoutBlock*> blocks = pending->ToArray();
    // Pending must be a list that does not own its blocks, since clearing an owning list would
    // free the blocks just taken over.
    pending->Clear();
    // Until Add has succeeded the span is held here, so an exception frees it together with its
    // blocks. Releasing it before Add would leak them, and not releasing it afterwards would free
    // a block that the list holds.
    TOwned<TKelpTextLayoutBlockSpan> span(New<TKelpTextLayoutBlockSpan>(std::move(blocks)));
    Add(span.get());
    (void)span.release();
    return;
  }
  for (int i = 0; i < count; ++i)
    Add(pending->Item(i));
  pending->Clear();
}

int TKelpTextLayoutBlockList::CountOfClass(TClass cls) const {
  int result = 0;
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->ClassType() == cls)
      ++result;
  return result;
}

// The blocks' texts never decrease along the list; zero-length blocks (switches made by the
// detectors) share their position with a neighbour, so the search steps back over them.
TKelpTextLayoutBlock* TKelpTextLayoutBlockList::FindBlock(const wchar_t* p, int* index) const {
  // Finds the first block that starts after P, so the candidate is the one before it. With a space
  // at 5 (length 1), a switch at 5 (length 0) and a word at 6, P = 5 ends with low = 2; the switch
  // at index 1 contains nothing, and the step back finds the space at index 0.
  int low = 0;
  int high = Count();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (Item(middle)->Text <= p)
      low = middle + 1;
    else
      high = middle;
  }
  for (int i = low - 1; i >= 0; --i) {
    TKelpTextLayoutBlock* block = Item(i);
    if (block->Contains(p)) {
      if (index != nullptr)
        *index = i;
      return block;
    }
    // A block with characters that starts at or before P but does not contain it ends before P,
    // and so do the blocks in front of it; looking further is pointless.
    if (block->Length != 0)
      break;
  }
  if (index != nullptr)
    *index = -1;
  return nullptr;
}

std::wstring TKelpTextLayoutBlockList::ToString() const {
  return JoinedText([this](int i) { return Item(i); }, Count());
}

// --- Exporter ----------------------------------------------------------------------------------

bool TKelpTextLayoutExporter::OnFillColor(TKelpTextLayoutBlockFillColor*) { return true; }
bool TKelpTextLayoutExporter::OnFontColor(TKelpTextLayoutBlockFontColor*) { return true; }
bool TKelpTextLayoutExporter::OnFontSize(TKelpTextLayoutBlockFontSize*) { return true; }
bool TKelpTextLayoutExporter::OnFontStyle(TKelpTextLayoutBlockFontStyle*) { return true; }
bool TKelpTextLayoutExporter::OnHyperlink(TKelpTextLayoutBlockHyperlink*) { return true; }
bool TKelpTextLayoutExporter::OnLineBreak(TKelpTextLayoutBlockLineBreak*) { return true; }
bool TKelpTextLayoutExporter::OnSpace(TKelpTextLayoutBlockSpace*) { return true; }
bool TKelpTextLayoutExporter::OnText(TKelpTextLayoutBlockText*) { return true; }

bool TKelpTextLayoutExporter::OnSpan(TKelpTextLayoutBlockSpan* block) {
  // Each inner block calls back into this same exporter, so a descendant that overrides only
  // OnText also sees the words inside spans. One that overrides OnSpan has to walk the inner
  // blocks itself or they are skipped.
  for (TKelpTextLayoutBlock* inner : block->Blocks())
    if (!inner->Export(this))
      return false;
  return true;
}

void kpTextLayoutStackEmptyError() { throw Exception(L"Stack is empty"); }
