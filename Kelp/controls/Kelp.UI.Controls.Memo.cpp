/*
 * Implements a multi-line text editing control: a window control, an engine that holds text,
 * selection, undo history and style, and a view that scrolls and draws. Input handlers turn keys
 * and mouse hits into a text position and pass it to SetSelection, or replace the selection
 * through SetSelText. Both report change flags, from which the view recomputes its caret rectangle
 * and selection region, and ProcessChanges then scrolls and fires events. A selection is the caret
 * plus a signed length, so its other end is caret + length. Rows and hit tests come from the text
 * layout, which has to be calculated first; EnsureLayout does that on demand.
 */
#include "Kelp.UI.Controls.Memo.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.UI.Controls.Base.h"
#include "Platform.Clipboard.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

constexpr wchar_t kLineBreak[] = L"\r\n";
const std::wstring kMemoViewInfoKey = L"ViewInfo";
// A row of no width (an empty line) still shows that it is selected.
constexpr int kEmptyRowSelectionWidth = 4;

// Callers form sums and differences of positions in 64 bits and narrow them here, so an extreme
// value stops at the limit instead of wrapping: 2147483648 becomes 2147483647.
int32_t ClampToInt32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// UTF-16 stores a character above U+FFFF as a high surrogate followed by a low one (U+1F600 is
// D83D DE00). NextCharPos uses the two tests to keep the caret from stopping between the halves.
bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsLineBreakChar(wchar_t c) { return c == L'\r' || c == L'\n'; }

// Null counts as no style block, so a FindBlock result can be passed on untested.
bool IsStyleBlock(const TKelpTextLayoutBlock* block) {
  return block != nullptr && block->InheritsFrom(TKelpTextLayoutBlockStyle::StaticClassType());
}

bool IsTextBlock(const TKelpTextLayoutBlock* block) {
  return block != nullptr && block->InheritsFrom(TKelpTextLayoutBlockText::StaticClassType());
}

RECT OffsetBy(RECT r, POINT delta) {
  OffsetRect(&r, delta.x, delta.y);
  return r;
}

// The least change of a viewport coordinate that brings [Low, High) into [ClientLow, ClientHigh);
// the start wins when the range is the longer one.
int ScrollDelta(int low, int high, int clientLow, int clientHigh) {
  // A range that begins before the client area gives a negative step: low 30 with clientLow 50
  // gives -20.
  if (low < clientLow)
    return low - clientLow;
  // With a client range of 0 to 100, the range 90 to 120 gives min(20, 90) = 20. The range 50 to
  // 250 is too long to fit and gives min(150, 50) = 50, which puts its start at 0.
  if (high > clientHigh)
    return std::min(high - clientHigh, low - clientLow);
  return 0;
}

}  // namespace

// ---- TKelpStyleMemo ----------------------------------------------------------------------------

void TKelpStyleMemo::InitializeResources() {
  inherited::InitializeResources();
  GetColor(10)->InitializeDefaults(L"Labels.Colors.TextHyperlink", false);
}

// ---- TKelpMemoTextLayout -----------------------------------------------------------------------

TKelpMemoTextLayout::TKelpMemoTextLayout(TKelpMemoSubClass* engine, TFont* font)
    : TKelpTextLayout(font), FEngine(engine) {
  SetOption(TKelpTextLayoutOption::NoClip, true);
}

// The style is made after the layout and freed before it: the font's colours stand in meanwhile.
TColor TKelpMemoTextLayout::GetDefaultTextColor() const {
  if (FEngine->MemoStyle() == nullptr)
    return inherited::GetDefaultTextColor();
  return FEngine->MemoStyle()->GetTextColor(FEngine->Enabled());
}

TColor TKelpMemoTextLayout::GetDefaultHyperlinkColor() const {
  TKelpStyleMemo* style = FEngine->MemoStyle();
  if (style == nullptr)
    return inherited::GetDefaultHyperlinkColor();
  // A disabled memo shows its links in the disabled text colour; the link colour is kept for the
  // enabled state.
  return (FEngine->Enabled() ? style->ColorTextHyperlink() : style->ColorTextDisabled())->GetAsColor();
}

// ---- TKelpMemoTextSelectionPainter -------------------------------------------------------------

TKelpMemoTextSelectionPainter::TKelpMemoTextSelectionPainter(TKelpMemoTextLayout* owner,
                                                             TKelpTextLayoutRender* render)
    : TKelpTextLayoutPainter(owner, render, false, true),
      FColor(owner->Engine()->MemoStyle()->ColorTextSelected()->GetAsColor()) {}

// Sets the one colour read from the style at construction, whatever colour the block itself would
// have, so links and coloured markup inside the selection look like the rest of the selected text.
void TKelpMemoTextSelectionPainter::UpdateTextColor() { Font()->SetColor(FColor); }

// ---- TKelpMemoViewInfo -------------------------------------------------------------------------

TKelpMemoViewInfo::TKelpMemoViewInfo(TKelpMemoSubClass* engine)
    : TKelpCompoundControlScrollContainerViewInfo(engine), FEngine(engine), FSelectionRegion(New<TKelpRegion>()) {}

// The width comes from the system's setting and falls back to 1 when the query fails. The result
// lies between 1 and 1000, so the caret rectangle has some width.
int TKelpMemoViewInfo::CaretWidth() {
  DWORD width = 1;
  if (!SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &width, 0))
    width = 1;
  // The upper limit is applied while the value is still unsigned: a huge DWORD cast to int first
  // could turn negative.
  return std::max<int>(1, static_cast<int>(std::min<DWORD>(width, 1000)));
}

// Repaints just the caret's own rectangle, which keeps blinking cheap. An empty rectangle means
// that no caret has been calculated yet, so the flag changes without any repaint.
void TKelpMemoViewInfo::SetCaretVisible(bool value) {
  if (FCaretVisible == value)
    return;
  FCaretVisible = value;
  if (!IsRectEmpty(&FCaretRect))
    SubClass()->InvalidateRect(ContentToClient(FCaretRect));
}

// This is where the content's point (0, 0) lies in client coordinates. With ClientBounds().left at
// 2 and the viewport at 30 it is -28, so content x 50 appears at client x 22.
POINT TKelpMemoViewInfo::GetScrollOrigin() const {
  return POINT{ClientBounds().left - ViewportX(), ClientBounds().top - ViewportY()};
}

POINT TKelpMemoViewInfo::ContentToClient(POINT p) const {
  const POINT origin = GetScrollOrigin();
  return POINT{p.x + origin.x, p.y + origin.y};
}

// The exact inverse of ContentToClient: with an origin of -28, client x 22 gives 22 + 28 = 50.
// Mouse points need this before they reach the layout, which knows nothing of scrolling.
POINT TKelpMemoViewInfo::ClientToContent(POINT p) const {
  const POINT origin = GetScrollOrigin();
  return POINT{p.x - origin.x, p.y - origin.y};
}

RECT TKelpMemoViewInfo::ContentToClient(const RECT& r) const { return OffsetBy(r, GetScrollOrigin()); }

void TKelpMemoViewInfo::Calculate(const RECT& rect, TKelpCompoundControlChanges changes) {
  inherited::Calculate(rect, changes);
  if (changes & (cccnLayout | cccnStruct | mcnSelection)) {
    // The caret goes first, because CalculateSelection takes FCaretRect as one end of the
    // selection.
    CalculateCaret();
    CalculateSelection();
  }
}

bool TKelpMemoViewInfo::GetScrollInfo(TScrollBarKind kind, TKelpCompoundControlScrollInfo& info) {
  const bool needed = inherited::GetScrollInfo(kind, info);
  // One scroll line is the height of a text line in the layout's font, so the line scroll codes
  // move by about one row.
  info.LineSize = kpFontTextHeight(FEngine->TextLayout()->Font());
  return needed;
}

void TKelpMemoViewInfo::CalculateContentLayout() {
  TKelpMemoTextLayout* layout = FEngine->TextLayout();
  // The bounds start at (0, 0), which makes the layout's coordinates the content coordinates that
  // the caret, the selection region and the hit test share. The width of the client area is what
  // the text wraps at.
  layout->SetBounds(RECT{0, 0, kpRectWidth(ClientBounds()), kpRectHeight(ClientBounds())});
  // The height of the bounds must not limit the text: what does not fit is reached by scrolling,
  // not cut off or ended with an ellipsis.
  layout->SetOption(TKelpTextLayoutOption::UnlimitedHeight, true);
  layout->SetOption(TKelpTextLayoutOption::EndEllipsis, false);
  layout->SetOption(TKelpTextLayoutOption::EditControl, true);
  layout->Calculate(kpMeasureCanvas());
  // The measured size is what the scroll bars work with, so it can be read only after the layout
  // has been calculated.
  SetContentSize(layout->MeasureSize());
}

// Finds the caret's rectangle in content coordinates by trying four cases in turn: the end of a
// soft row, the character at the caret, a text without rows, and a position after the last
// character.
void TKelpMemoViewInfo::CalculateCaret() {
  FEngine->EnsureLayout();
  const TKelpMemoTextLayout* layout = FEngine->TextLayout();
  const int width = CaretWidth();
  const int32_t caret = FEngine->CaretPos();
  RECT r{};
  // A position where a line wraps has two places on screen. With the flag set the caret belongs to
  // the upper row, so it goes to the right edge of the character before it: for caret 10 that is
  // character 9, and with its right edge at 80 and a width of 1 the caret's left is 79.
  if (FEngine->RowEndCaret() && caret > 0 && layout->FindCharBounds(caret - 1, r)) {
    r.left = r.right - width;
  } else if (layout->FindCharBounds(caret, r)) {
    r.right = r.left + width;
  } else if (layout->GetRowCount() == 0) {
    // There is no row to take a height from, so the caret gets the font's text height at the top
    // left corner.
    const RECT& bounds = layout->Bounds();
    r = RECT{bounds.left, bounds.top, bounds.left + width, bounds.top + kpFontTextHeight(layout->Font())};
  } else {
    // No character stands at the caret, so it is placed at the right edge of the last row.
    r = layout->Rows()->Item(layout->GetRowCount() - 1)->Bounds;
    r.left = r.right;
    // A caret beyond the layout's right edge could never be scrolled to.
    if (r.left + width > layout->Bounds().right && r.left - width >= layout->Bounds().left)
      r.left -= width;
  }
  r.right = r.left + width;
  FCaretRect = r;
  // The point halfway up the caret is where vertical moves start. Each recalculation sets it anew,
  // which is why MoveVertically and MovePage put their own x back after they have moved the caret.
  FCaretPoint = POINT{r.left, (r.top + r.bottom) / 2};
}

// Builds the selected area row by row. A selection from x 30 in the first row to x 50 in the third
// covers the first row from 30 on, the second row whole and the third up to 50.
void TKelpMemoViewInfo::CalculateSelection() {
  FSelectionRegion->Reset();
  const int32_t length = FEngine->SignedSelLength();
  if (length == 0)
    return;
  FEngine->EnsureLayout();
  const TKelpMemoTextLayout* layout = FEngine->TextLayout();
  const int64_t n = FEngine->TextLength();
  // The end away from the caret: before it when the signed length is negative, after it when
  // positive. The sum is formed in 64 bits.
  const int64_t other = int64_t{FEngine->CaretPos()} + length;
  RECT otherRect{};
  // The other end may be the position after the last character, which has no bounds of its own.
  // With n = 5, other = 5 asks for character min(6, 5) - 1 = 4, and other = 3 asks for character
  // 3.
  if (!layout->FindCharBounds(static_cast<int>(std::min(other + 1, n) - 1), otherRect))
    return;
  // The selection reaches the end of the text: it ends after the last character.
  if (other + 1 > n)
    otherRect.left = otherRect.right;
  // The sign tells which end comes first in the text: with a positive length the caret is the
  // start, otherwise it is the end.
  const RECT& start = length > 0 ? FCaretRect : otherRect;
  const RECT& end = length > 0 ? otherRect : FCaretRect;
  const TKelpTextLayoutRows* rows = layout->Rows();
  for (int i = 0; i < rows->Count(); ++i) {
    RECT r = rows->Item(i)->Bounds;
    // Rows are matched by their vertical centre, not by equal tops, since a character's bounds
    // need not be as high as the row it stands in.
    const int centre = (r.top + r.bottom) / 2;
    if (centre < start.top || centre > end.bottom)
      continue;
    // This has to come before the two cuts below, so that an empty row inside the selection keeps
    // its marker while one that the selection merely ends at loses it.
    if (r.right == r.left)
      r.right = r.left + kEmptyRowSelectionWidth;
    if (centre >= start.top && centre < start.bottom)
      r.left = start.left;
    if (centre >= end.top && centre < end.bottom)
      r.right = end.left;
    // Nothing is left of a row when the selection ends at its left edge; an empty or reversed
    // rectangle must not enter the region.
    if (r.right > r.left)
      FSelectionRegion->Combine(r, 0);
  }
}

void TKelpMemoViewInfo::DoDrawCells(TCanvas* canvas) {
  inherited::DoDrawCells(canvas);
  const POINT origin = GetScrollOrigin();
  // From here on the canvas takes content coordinates, so the layout, the selection and the caret
  // are drawn without converting each of them.
  TKelpWindowOrgShift shift(canvas->Handle(), origin.x, origin.y);
  FEngine->TextLayout()->Draw(canvas);
  // The order is a stack: the plain text, then the selection's fill with the selected text drawn
  // again over it, then the caret on top. The selection shows only while the memo is enabled and
  // focused, so a focus change has to repaint it.
  if (FEngine->Enabled() && FEngine->GetFocused() && !FSelectionRegion->IsEmpty())
    DrawSelection(canvas);
  if (FCaretVisible)
    kpFillRect(canvas, FCaretRect, FEngine->MemoStyle()->ColorText()->GetAsColor());
}

// The region is in content coordinates, which the shifted origin makes the DC's logical ones.
void TKelpMemoViewInfo::DrawSelection(TCanvas* canvas) {
  TKelpSavedClipRegion saved(canvas->Handle());
  // The clip is what confines the drawing below to the selection. Without it the fill would cover
  // the whole bounding box and the second pass would recolour all the text, so a false result ends
  // the drawing here.
  if (!kpCombineClipRegion(canvas->Handle(), FSelectionRegion->Handle(), RGN_AND))
    return;
  kpFillRect(canvas, FSelectionRegion->GetBounds(), FEngine->MemoStyle()->ColorContentSelected()->GetAsColor());
  TKelpMemoTextLayout* layout = FEngine->TextLayout();
  TOwned<TKelpTextLayoutRender> render(layout->GetRenderClass().Create(canvas));
  // All rows are drawn again in the selection's colour and the clip shows just the selected parts.
  // A character that is selected by half of its width therefore changes colour exactly at the
  // edge.
  layout->Rows()->Export(New<TKelpMemoTextSelectionPainter>(layout, render.get()), true);
}

// ---- TKelpMemoDragObject -----------------------------------------------------------------------

bool TKelpMemoDragObject::DragStart() {
  // The caret's position when the drag begins stays the fixed end of the selection for the whole
  // drag.
  FStartPos = FEngine->CaretPos();
  return true;
}

void TKelpMemoDragObject::DragMove(POINT p, int&, int&) {
  // The engine's hit test is read here, not the point: UpdateHitTest keeps the point inside the
  // text area while a text drag is active. With the start at 5 and a hit at 9, the caret goes to 9
  // with length -4. A negative index leaves the selection as it is.
  const TKelpTextLayoutHitTest* hit = FEngine->TextHitTest();
  if (hit->HitCharIndex() >= 0)
    FEngine->SetSelection(hit->HitCharIndex(), ClampToInt32(int64_t{FStartPos} - hit->HitCharIndex()),
                          hit->IsRowEnd(), true);
  const TKelpMemoViewInfo* view = FEngine->MemoViewInfo();
  // Runs also when no character was hit, so that scrolling does not depend on the hit test.
  UpdateAutoScroll(p, view->ClientBounds(), view->ContentSize());
}

// ---- TKelpMemoLines ----------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseIndexOutOfBounds() { throw EInvalidArgument(L"Index out of bounds"); }

}  // namespace

// The lines are the rows of the layout, not the paragraphs of the text: with word wrap a long line
// counts as several, and the count changes with the width of the memo.
int TKelpMemoLines::GetCount() const {
  FEngine->EnsureLayout();
  return FEngine->TextLayout()->GetRowCount();
}

// GetCount brings the layout up to date before the row is read. The row belongs to the layout, so
// it must not be kept across a change of text. An index outside the rows throws.
const TKelpTextLayoutRow* TKelpMemoLines::Row(int index) const {
  if (index < 0 || index >= GetCount())
    RaiseIndexOutOfBounds();
  return FEngine->TextLayout()->Rows()->Item(index);
}

// Turns the row's pointers into offsets in the engine's text. For "ab\r\ncd" row 0 gives 0, 2 and
// 4, and row 1 gives 4, 6 and 6. The offsets hold only until the text changes.
void TKelpMemoLines::RowSpan(int index, size_t& start, size_t& end, size_t& endWithBreak) const {
  const TKelpTextLayoutRow* row = Row(index);
  const wchar_t* base = FEngine->GetText().data();
  // The row of an empty text has no characters at all.
  start = row->TextStart != nullptr ? static_cast<size_t>(row->TextStart - base) : 0;
  end = row->TextEnd != nullptr ? static_cast<size_t>(row->TextEnd - base) : start;
  const wchar_t* withBreak = row->GetEndPosition(true);
  endWithBreak = withBreak != nullptr ? static_cast<size_t>(withBreak - base) : end;
}

std::wstring TKelpMemoLines::Get(int index) const { return Row(index)->ToString(); }

std::wstring TKelpMemoLines::GetText() const { return FEngine->GetText(); }

void TKelpMemoLines::SetText(const std::wstring& value) { FEngine->SetText(value); }

// Takes over just the text, from a string list or from another memo's lines; a source of another
// kind is left to the base class.
void TKelpMemoLines::Assign(TPersistent* source) {
  if (auto* list = kpDynamicCast<TKelpStringList>(source)) {
    SetText(list->GetText());
    return;
  }
  if (auto* lines = kpDynamicCast<TKelpMemoLines>(source)) {
    SetText(lines->GetText());
    return;
  }
  inherited::Assign(source);
}

// Replaces the characters of one row and keeps its line break: putting "x" at index 0 of
// "ab\r\ncd" gives "x\r\ncd". The whole text is set again, not just the row.
void TKelpMemoLines::Put(int index, const std::wstring& s) {
  size_t start = 0, end = 0, endWithBreak = 0;
  RowSpan(index, start, end, endWithBreak);
  const std::wstring& text = FEngine->GetText();
  SetText(text.substr(0, start) + s + text.substr(end));
}

// Removes the row together with its line break: deleting index 0 of "ab\r\ncd" leaves "cd". A row
// that ends by wrapping has no break, so just its characters go.
void TKelpMemoLines::Delete(int index) {
  size_t start = 0, end = 0, endWithBreak = 0;
  RowSpan(index, start, end, endWithBreak);
  const std::wstring& text = FEngine->GetText();
  SetText(text.substr(0, start) + text.substr(endWithBreak));
}

void TKelpMemoLines::Insert(int index, const std::wstring& s) {
  const int count = GetCount();
  // An index equal to the count is allowed and adds a row after the last one.
  if (index < 0 || index > count)
    RaiseIndexOutOfBounds();
  const std::wstring text = FEngine->GetText();
  if (index == 0) {
    // An empty text takes the new line without a break, which would otherwise leave an empty row
    // below it.
    SetText(text.empty() ? s : s + kLineBreak + text);
    return;
  }
  size_t start = 0, end = 0, endWithBreak = 0;
  RowSpan(index - 1, start, end, endWithBreak);
  // The line goes in after the characters of the row before and ahead of that row's own break:
  // inserting "x" at 1 into "ab\r\ncd" gives "ab\r\nx\r\ncd".
  SetText(text.substr(0, end) + kLineBreak + s + text.substr(end));
}

// ---- TKelpMemoHistoryCommand -------------------------------------------------------------------

// The state stored before is taken back whole, its caret and selection with its text: the state
// left now goes into the command for the next swap.
void TKelpMemoHistoryCommand::Execute(TKelpHistoryCommandMode mode) {
  // Swapping makes one command serve both directions. If it holds "a" and the memo now shows "ab",
  // undo shows "a" and keeps "ab", and redo swaps them back.
  std::wstring text = std::exchange(FText, FEngine->GetText());
  const int32_t caret = std::exchange(FCaretPos, FEngine->CaretPos());
  const int32_t length = std::exchange(FSelLength, FEngine->SignedSelLength());
  const bool rowEnd = std::exchange(FRowEndCaret, FEngine->RowEndCaret());
  // In this mode the command just records the state before the edit; SetSelText makes the edit
  // itself afterwards.
  if (mode == hcmDo)
    return;
  kpUpdating(*FEngine, [&] {
    // Has to be compared before the text is replaced, as afterwards the two would be equal.
    const bool changed = text != FEngine->GetText();
    // A new text is shown from its start; a state taken back keeps the view where the user was.
    TKelpMemoViewInfo* view = FEngine->MemoViewInfo();
    const POINT viewport = view->GetViewport();
    FEngine->SetText(text);
    view->SetViewport(viewport);
    // The selection follows the text because SetSelection limits its values to the length of the
    // current text.
    FEngine->SetSelection(caret, length, rowEnd, true);
    if (changed)
      FEngine->Changed(mcnText);
  });
}

// ---- TKelpMemoSubClass: construction -----------------------------------------------------------

TKelpMemoSubClass::TKelpMemoSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpCompoundControlSubClass(container),
      FHistory(New<TKelpCustomHistoryManager>(HistoryCapacity)),
      FTextLayout(New<TKelpMemoTextLayout>(this, LayoutFont(container))),
      FTextHitTest(New<TKelpTextLayoutHitTest>(FTextLayout.get())),
      FLines(New<TKelpMemoLines>(this)) {
  // Without a container, or when it has no control, the engine itself stands in as the style's
  // owner.
  TComponent* styleOwner = container != nullptr ? container->GetControl() : nullptr;
  FMemoStyle.reset(New<TKelpStyleMemo>(styleOwner != nullptr ? styleOwner : static_cast<TComponent*>(this)));
  FTextLayout->SetOption(TKelpTextLayoutOption::UnlimitedHeight, true);
  FTextLayout->SetOption(TKelpTextLayoutOption::EditControl, true);
  FTextLayout->SetText(std::wstring(), FImportSettings);
}

TKelpMemoSubClass::~TKelpMemoSubClass() = default;

// Runs in the constructor's initialiser list. A font made here is kept in FOwnFont, so that the
// pointer given to the layout stays valid; FOwnFont therefore has to be declared before
// FTextLayout.
TFont* TKelpMemoSubClass::LayoutFont(IKelpCompoundControlSubClassContainer* container) {
  TFont* font = container != nullptr ? container->GetFont() : nullptr;
  if (font != nullptr)
    return font;
  FOwnFont = MakeOwned<TFont>();
  return FOwnFont.get();
}

// Frees the parts in order of dependence: the hit test was built on the layout and goes before it,
// and the layout takes its colours from the style and goes before that. The timer is dropped
// before the layout, so no tick comes from it after that.
void TKelpMemoSubClass::BeforeDestruction() {
  inherited::BeforeDestruction();
  FLines.reset();
  FHistory.reset();
  FCaretTimer.reset();
  FTextHitTest.reset();
  FTextLayout.reset();
  FMemoStyle.reset();
}

HRESULT STDMETHODCALLTYPE TKelpMemoSubClass::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpDraggableObject, IKelpEditActions>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpCompoundControlDragObject* STDMETHODCALLTYPE TKelpMemoSubClass::CreateDragObject(TKelpHitTestInfo*) {
  return New<TKelpMemoDragObject>(this);
}

TKelpCompoundControlCustomViewInfo* TKelpMemoSubClass::CreateViewInfo() { return New<TKelpMemoViewInfo>(this); }

// ---- Text and selection ------------------------------------------------------------------------

int32_t TKelpMemoSubClass::TextLength() const noexcept {
  // Positions are 32-bit, so a longer text counts as INT32_MAX characters.
  return static_cast<int32_t>(std::min<size_t>(GetText().size(), INT32_MAX));
}

// Relies on SetSelection having kept the range within the text: substr throws when the start lies
// beyond the end.
std::wstring TKelpMemoSubClass::GetSelText() const {
  return GetText().substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength()));
}

bool TKelpMemoSubClass::WordWrap() const {
  return (FTextLayout->Options() & TKelpTextLayoutOption::WordWrap) != 0;
}

void TKelpMemoSubClass::SetWordWrap(bool value) {
  if (WordWrap() == value)
    return;
  FTextLayout->SetOption(TKelpTextLayoutOption::WordWrap, value);
  // Wrapping moves rows but no text positions, so the selection stays as it is; the layout flag is
  // enough to have the caret and the selection region calculated again.
  Changed(cccnLayout);
}

// Replaces the whole text and starts afresh at its beginning. The flags leave out mcnText, so this
// method by itself does not fire OnChange.
void TKelpMemoSubClass::SetTextWithSettings(const std::wstring& value, const TKelpTextImporterSettings& settings) {
  // Setting the same text with the same settings leaves the caret, the selection and the scroll
  // position alone.
  if (settings == FImportSettings && value == GetText())
    return;
  kpUpdating(*this, [&] {
    // The settings are kept because later edits import their text with them, and because the word
    // search tests them for markup.
    FImportSettings = settings;
    FTextLayout->SetText(value, settings);
    // The selection is new also when the caret stood at 0 before.
    Changed(cccnLayout | cccnStruct | mcnSelection);
    SetSelection(0, 0, false, true);
    // The caret goes to the start, and so does the view also without the focus: a page that
    // fills its memo anew must not show the new text from where the old one was scrolled to.
    if (TKelpMemoViewInfo* view = MemoViewInfo())
      view->SetViewport(POINT{0, 0});
  });
}

void TKelpMemoSubClass::SetSelection(int32_t caret, int32_t length, bool rowEnd, bool makeVisible) {
  const int32_t n = TextLength();
  caret = std::clamp(caret, 0, n);
  // Both ends must lie within the text. With n = 10 and the caret at 8 the length may run from -8
  // to 2, so 5 becomes 2.
  length = ClampToInt32(std::clamp<int64_t>(length, -int64_t{caret}, int64_t{n} - caret));
  // Only a soft row boundary has an earlier row of the same line to show the caret at the end of:
  // after a line break (a selected empty row) the end of the row above would be the wrong line.
  if (rowEnd && (caret == 0 || IsLineBreakChar(GetText()[size_t(caret) - 1])))
    rowEnd = false;
  // An unchanged selection ends here, without flags, events or a restart of the blinking.
  if (caret == FCaretPos && length == FSelLength && rowEnd == FRowEndCaret)
    return;
  // The fields are set before Changed is called, since the view and the event handlers read them
  // from there.
  FCaretPos = caret;
  FSelLength = length;
  FRowEndCaret = rowEnd;
  Changed(makeVisible ? mcnMakeCaretVisible | mcnSelection : mcnSelection);
  // A caret that has just moved is shown at once instead of waiting for the next blink. Without
  // the focus this would bring up a caret in a memo that takes no typing.
  if (GetFocused())
    ShowCaretNow();
}

void TKelpMemoSubClass::SelectRange(int32_t start, int32_t length, bool caretAtEnd) {
  const int32_t n = TextLength();
  start = std::clamp(start, 0, n);
  // A negative length becomes 0, and one that runs past the end stops there.
  length = std::clamp(length, 0, n - start);
  // Both forms select the same characters. For start 2 and length 3 the first puts the caret at 5
  // with length -3, the second at 2 with length 3.
  if (caretAtEnd)
    SetSelection(start + length, -length, false, true);
  else
    SetSelection(start, length, false, true);
}

// Replaces the selection, or inserts at the caret when nothing is selected. FReadOnly is not
// tested here: the keyboard and the edit actions test it before they call.
void TKelpMemoSubClass::SetSelText(const std::wstring& value) {
  // Nothing to remove and nothing to insert: leaving here keeps a step without effect out of the
  // history.
  if (FSelLength == 0 && value.empty())
    return;
  kpUpdating(*this, [&] {
    // The command has to be added before the text is replaced, as it records the state to return
    // to. Edits made without the focus are not recorded.
    if (FHistory->CanRecord() && GetFocused())
      FHistory->Add(New<TKelpMemoHistoryCommand>(this));
    const int32_t start = SelStart();
    FTextLayout->ReplaceText(start, SelLength(), value, FImportSettings);
    Changed(cccnLayout | cccnStruct);
    // The caret goes behind the inserted text: with start 3 and two characters it stands at 5.
    SetSelection(ClampToInt32(int64_t{start} + static_cast<int64_t>(value.size())), 0, false, true);
    Changed(mcnText);
  });
}

void TKelpMemoSubClass::EnsureLayout() {
  // Calculates only a layout marked dirty, so callers can ask before each use of rows or hit tests
  // at little cost.
  if (FTextLayout->IsDirty())
    FTextLayout->Calculate(kpMeasureCanvas());
}

// ---- Rows, characters and words ----------------------------------------------------------------

TKelpMemoRowInfo TKelpMemoSubClass::GetRowInfo(int32_t pos) {
  // A RowIndex of -1 tells the caller that no row was found; start and finish are then the
  // position itself.
  TKelpMemoRowInfo info{pos, pos, false, -1};
  EnsureLayout();
  const int32_t n = TextLength();
  const int rowCount = FTextLayout->GetRowCount();
  const wchar_t* base = GetText().data();
  // The end of a text whose last line is empty lies on that empty row, not on the line before.
  if (pos >= n && n > 0 && rowCount > 0) {
    // For "ab\r\n" and position 4 the last row has no blocks and starts at 4, so the result is row
    // 1 from 4 to 4. The lookup below would take character 3, the line break, and give row 0.
    const TKelpTextLayoutRow* last = FTextLayout->Rows()->Item(rowCount - 1);
    if (last->Count() == 0 && last->TextStart == base + n)
      return TKelpMemoRowInfo{n, n, true, rowCount - 1};
  }
  // The position after the last character has no block of its own and is looked up through the
  // last character.
  TKelpTextLayoutBlock* block = FTextLayout->FindBlock(std::min(pos, n - 1), true);
  if (block == nullptr)
    return info;
  const int rowIndex = FTextLayout->FindRowIndex(block);
  if (rowIndex < 0)
    return info;
  const TKelpTextLayoutRow* row = FTextLayout->Rows()->Item(rowIndex);
  info.RowIndex = rowIndex;
  // A row ends hard at a line break or at the end of the text. Otherwise the line goes on in the
  // next row, and one position is both the end of this row and the start of that one.
  info.EndsHard = row->FindLineBreak() != nullptr || rowIndex == rowCount - 1;
  if (row->TextStart != nullptr)
    info.Start = static_cast<int32_t>(row->TextStart - base);
  // The finish leaves out the line break, so End and the selection of a row stop before it.
  if (const wchar_t* end = row->GetEndPosition(false))
    info.Finish = static_cast<int32_t>(end - base);
  return info;
}

// Gives the next place where the caret may stop. Style blocks are passed over, a surrogate pair
// counts as one character, and a block that is neither text nor style is crossed in one step.
int32_t TKelpMemoSubClass::NextCharPos(int32_t pos, bool right) {
  const std::wstring& text = GetText();
  const int32_t n = TextLength();
  pos = std::clamp(pos, 0, n);
  if (right) {
    while (pos < n) {
      TKelpTextLayoutBlock* block = FTextLayout->FindBlock(pos);
      if (block == nullptr)
        return pos;
      const int32_t blockEnd = static_cast<int32_t>(block->TextEnd() - text.data());
      if (IsStyleBlock(block)) {
        // Goes on at least one position, so that a block without characters cannot keep the loop
        // running forever.
        pos = std::max(blockEnd, pos + 1);
        continue;
      }
      if (IsTextBlock(block))
        return pos + (pos + 1 < n && IsHighSurrogate(text[size_t(pos)]) && IsLowSurrogate(text[size_t(pos) + 1]) ? 2 : 1);
      return std::max(blockEnd, pos + 1);
    }
    return pos;
  }
  while (pos > 0) {
    // Going left, the step back comes first and the block is looked up where it lands. For a block
    // that is not text the position then moves to the block's start, and the loop goes on only for
    // a style block.
    pos -= pos >= 2 && IsLowSurrogate(text[size_t(pos) - 1]) && IsHighSurrogate(text[size_t(pos) - 2]) ? 2 : 1;
    TKelpTextLayoutBlock* block = FTextLayout->FindBlock(pos);
    if (block == nullptr || IsTextBlock(block))
      return pos;
    pos = static_cast<int32_t>(block->Text - text.data());
    if (!IsStyleBlock(block))
      return pos;
  }
  return pos;
}

bool TKelpMemoSubClass::IsStyleBlockAt(int32_t index) const { return IsStyleBlock(FTextLayout->FindBlock(index)); }

int32_t TKelpMemoSubClass::NextWord(int32_t pos, bool right) {
  // Plain text has no style blocks, so the delimiter test runs only for imported markup.
  TKelpIsDelimiterFunc isDelimiter;
  if (!(FImportSettings == TKelpTextImporterSettings::Default()))
    isDelimiter = [this](int index) { return IsStyleBlockAt(index); };
  const TKelpRange range = FindWordBoundary(GetText(), pos, right ? 1 : -1, isDelimiter);
  // This value stands for no boundary, so the caret stays where it is.
  if (range == TKelpRange{0, -1})
    return pos;
  return right ? range.Finish : range.Start;
}

// ---- Caret and focus ---------------------------------------------------------------------------

void TKelpMemoSubClass::ShowCaretNow() {
  MemoViewInfo()->SetCaretVisible(true);
  // Restarting gives the caret a full interval before it is hidden, so it stays visible while keys
  // are held down. There is no timer when the caret does not blink.
  if (FCaretTimer)
    FCaretTimer->Restart();
}

void TKelpMemoSubClass::CaretTimerTick(TObject*) {
  TKelpMemoViewInfo* viewInfo = MemoViewInfo();
  viewInfo->SetCaretVisible(!viewInfo->CaretVisible());
}

void TKelpMemoSubClass::FocusChanged() {
  // Undo steps last only as long as the focus does; SetSelText records none without it either.
  FHistory->Clear();
  inherited::FocusChanged();
  FCaretTimer.reset();
  const bool focused = GetFocused();
  const UINT blinkTime = kpCaretBlinkTime();
  // A blink time of 0 or INFINITE means no blinking: no timer is made, and the caret stays visible
  // while the memo has the focus.
  if (focused && blinkTime != 0 && blinkTime != INFINITE) {
    FCaretTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpMemoSubClass::CaretTimerTick>(this), blinkTime));
    FCaretTimer->Start();
  }
  MemoViewInfo()->SetCaretVisible(focused);
}

// The base class goes first, because scrolling needs the new caret rectangle. The events come
// last, so a handler sees the memo already scrolled. Without the focus the caret is not scrolled
// to.
void TKelpMemoSubClass::ProcessChanges(TKelpCompoundControlChanges changes) {
  inherited::ProcessChanges(changes);
  if ((changes & mcnMakeCaretVisible) && GetFocused())
    MakeCaretVisible();
  if ((changes & mcnText) && OnChange)
    OnChange(this);
  if ((changes & mcnSelection) && OnSelectionChanged)
    OnSelectionChanged(this);
}

void TKelpMemoSubClass::MakeCaretVisible() {
  TKelpMemoViewInfo* viewInfo = MemoViewInfo();
  if (IsRectEmpty(&viewInfo->CaretRect()))
    return;
  // The caret is compared with the client area in client coordinates. In an area from 0 to 100, a
  // caret from 110 to 125 gives dy = 25, which is added to the viewport.
  const RECT caret = viewInfo->ContentToClient(viewInfo->CaretRect());
  const RECT& client = viewInfo->ClientBounds();
  const int dx = ScrollDelta(caret.left, caret.right, client.left, client.right);
  const int dy = ScrollDelta(caret.top, caret.bottom, client.top, client.bottom);
  if (dx != 0 || dy != 0)
    viewInfo->SetViewport(POINT{viewInfo->ViewportX() + dx, viewInfo->ViewportY() + dy});
}

void TKelpMemoSubClass::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  FMemoStyle->SetTargetDPI(value);
  FTextLayout->SetTargetDpi(value);
  // The layout still holds measurements made for the old DPI and has to drop them.
  FTextLayout->FlushCalculatedValues();
}

void TKelpMemoSubClass::ScrollHorizontally(int scrollCode) { MemoViewInfo()->ScrollHorizontally(scrollCode); }

void TKelpMemoSubClass::ScrollVertically(int scrollCode) { MemoViewInfo()->ScrollVertically(scrollCode); }

void TKelpMemoSubClass::ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) {
  MemoViewInfo()->ScrollByMouseWheel(direction, shift);
}

// ---- Moving ------------------------------------------------------------------------------------

void TKelpMemoSubClass::MoveTo(int32_t pos, TShiftState shift, WORD key) {
  // The limit lets callers pass INT32_MAX for the end of the text.
  pos = std::clamp(pos, 0, TextLength());
  // With Shift the anchor stays and the caret moves: anchor 3 and position 7 give length -4, which
  // selects 3 to 7.
  if (shift & ssShift) {
    SetSelection(pos, ClampToInt32(int64_t{FSelAnchor} - pos), false, true);
    return;
  }
  // Without Shift, Left and Right close a selection at the edge they point to, and the position
  // passed in is not used.
  if (FSelLength != 0 && key == VK_LEFT)
    pos = SelStart();
  else if (FSelLength != 0 && key == VK_RIGHT)
    pos = SelStart() + SelLength();
  SetSelection(pos, 0, false, true);
}

// Like MoveTo, but it passes on whether the caret belongs to the end of the upper row, and it has
// no special case for Left and Right.
void TKelpMemoSubClass::MoveToEx(int32_t pos, TShiftState shift, bool rowEnd) {
  pos = std::clamp(pos, 0, TextLength());
  SetSelection(pos, (shift & ssShift) ? ClampToInt32(int64_t{FSelAnchor} - pos) : 0, rowEnd, true);
}

// At the end of a soft row the row's end is where the caret stands already; End then goes on to
// the end of the next row of the line.
void TKelpMemoSubClass::MoveEnd(TShiftState shift) {
  TKelpMemoRowInfo row = GetRowInfo(FCaretPos);
  if (row.Finish == FCaretPos && FRowEndCaret && !row.EndsHard)
    row = GetRowInfo(row.Finish + 1);
  // At a soft end the flag keeps the caret on this row. For a row from 0 to 10 it stands at 10,
  // after character 9; without the flag it would appear at the start of the next row.
  if (row.RowIndex >= 0)
    MoveToEx(row.Finish, shift, !row.EndsHard);
}

// At the start of a row that continues a line, Home goes on to the start of the row before.
void TKelpMemoSubClass::MoveHome(TShiftState shift) {
  // A caret shown at a row's end shares its position with the next row's start, so the character
  // before it is what tells the right row.
  TKelpMemoRowInfo row = GetRowInfo(FRowEndCaret ? FCaretPos - 1 : FCaretPos);
  if (row.Start == FCaretPos) {
    // A row before that ends hard belongs to another line, so Home stays where it is.
    const TKelpMemoRowInfo before = GetRowInfo(row.Start - 1);
    if (before.RowIndex >= 0 && !before.EndsHard)
      row = before;
  }
  MoveTo(row.Start, shift, 0);
}

// Moves by geometry, not by counting characters: it finds the row at the caret's point and then
// hits the neighbouring row at the same x.
void TKelpMemoSubClass::MoveVertically(bool down, TShiftState shift) {
  TKelpMemoViewInfo* viewInfo = MemoViewInfo();
  if (IsRectEmpty(&viewInfo->CaretRect()))
    return;
  EnsureLayout();
  FTextHitTest->Calculate(viewInfo->CaretPoint(), true);
  const int row = FTextHitTest->GetRowIndex();
  const int target = row + (down ? 1 : -1);
  // Above the first or below the last row there is nowhere to go. The caret keeps its position,
  // and MoveTo still closes the selection when Shift is not held.
  if (row < 0 || target < 0 || target >= FTextLayout->GetRowCount()) {
    MoveTo(FCaretPos, shift, 0);
    return;
  }
  const RECT& bounds = FTextLayout->Rows()->Item(target)->Bounds;
  const POINT p{viewInfo->CaretPoint().x, (bounds.top + bounds.bottom) / 2};
  FTextHitTest->Calculate(p, true);
  const int pos = FTextHitTest->HitCharIndex();
  if (pos < 0)
    return;
  MoveToEx(pos, shift, FTextHitTest->IsRowEnd());
  // Puts the original x back after the move has reset it. Starting at x 200, a short row may stop
  // the caret at 50, yet the next long row is hit at 200 again.
  viewInfo->SetCaretPoint(p);
}

void TKelpMemoSubClass::MovePage(bool down, TShiftState shift) {
  TKelpMemoViewInfo* viewInfo = MemoViewInfo();
  if (IsRectEmpty(&viewInfo->CaretRect()))
    return;
  // The caret's place on screen is noted before scrolling and turned back into a content point
  // afterwards, so the caret stays at about the same height in the window.
  const POINT client = viewInfo->ContentToClient(viewInfo->CaretPoint());
  const int before = viewInfo->ViewportY();
  ScrollVertically(down ? SB_PAGEDOWN : SB_PAGEUP);
  const POINT p = viewInfo->ClientToContent(client);
  // Scrolling by less than a full page means that the text's edge was reached, and the caret goes
  // to the very start or end. With a client height of 300, a move from 900 to 1000 is such a case.
  if (std::abs(viewInfo->ViewportY() - before) < kpRectHeight(viewInfo->ClientBounds())) {
    MoveTo(down ? INT32_MAX : 0, shift, 0);
  } else {
    EnsureLayout();
    FTextHitTest->Calculate(p, true);
    if (FTextHitTest->HitCharIndex() >= 0)
      MoveToEx(FTextHitTest->HitCharIndex(), shift, FTextHitTest->IsRowEnd());
  }
  // Keeps the x from before the move, as vertical moves do, with the height of the row reached.
  viewInfo->SetCaretPoint(POINT{p.x, viewInfo->CaretPoint().y});
}

// ---- Keyboard ----------------------------------------------------------------------------------

void TKelpMemoSubClass::DeleteChar(TShiftState shift, bool right) {
  if (FReadOnly)
    return;
  kpUpdating(*this, [&] {
    // With no selection, the character or word beside the caret is selected first and then removed
    // like any selection. Backspace at 5 gives caret 4 with length 1. At the edge of the text the
    // length is 0 and SetSelText does nothing.
    if (FSelLength == 0) {
      const int32_t pos = (shift & ssCtrl) ? NextWord(FCaretPos, right) : NextCharPos(FCaretPos, right);
      SetSelection(pos, FCaretPos - pos, false, true);
    }
    SetSelText(std::wstring());
  });
}

// At the start of a row that continues a line one line break would only end the line where it
// wraps already: two make the empty line the user asked for.
void TKelpMemoSubClass::InsertLineBreak() {
  bool twice = false;
  if (WordWrap() && !FRowEndCaret) {
    const TKelpMemoRowInfo row = GetRowInfo(FCaretPos);
    // With row 0 wrapping at 10 and the caret shown at the start of row 1, position 9 lies in a
    // row that does not end hard, so two breaks go in. A row index above 0 comes first, so that a
    // row before exists.
    twice = row.RowIndex > 0 && row.Start == FCaretPos && !GetRowInfo(FCaretPos - 1).EndsHard;
  }
  SetSelText(twice ? std::wstring(kLineBreak) + kLineBreak : std::wstring(kLineBreak));
}

// A key that is handled becomes 0 at the end. The cases that return early leave it untouched for
// others to handle.
void TKelpMemoSubClass::ProcessKeyDown(WORD& key, TShiftState shift) {
  const bool ctrl = (shift & ssCtrl) != 0;
  const bool ctrlAlone = kpIsShiftPressed(ssCtrl, shift);
  const bool shiftAlone = kpIsShiftPressed(ssShift, shift);
  switch (key) {
    case VK_BACK:
      DeleteChar(shift, false);
      break;
    case VK_DELETE:
      // Shift with Delete is the older shortcut for Cut, as Ctrl and Shift with Insert are for
      // Copy and Paste.
      if (shiftAlone)
        Execute(eaCut);
      else
        DeleteChar(shift, true);
      break;
    case VK_RETURN:
      if (!FReadOnly)
        InsertLineBreak();
      break;
    case VK_SHIFT:
      // The selection's fixed end; a selection made without Shift (Select All, a double click)
      // keeps its own.
      FSelAnchor = FCaretPos + FSelLength;
      break;
    case VK_PRIOR:
    case VK_NEXT:
      MovePage(key == VK_NEXT, shift);
      break;
    case VK_END:
      if (ctrl)
        MoveTo(INT32_MAX, shift, 0);
      else
        MoveEnd(shift);
      break;
    case VK_HOME:
      if (ctrl)
        MoveTo(0, shift, 0);
      else
        MoveHome(shift);
      break;
    case VK_LEFT:
    case VK_RIGHT: {
      const bool right = key == VK_RIGHT;
      // The key goes along so that MoveTo can close a selection at its left or right edge.
      MoveTo(ctrl ? NextWord(FCaretPos, right) : NextCharPos(FCaretPos, right), shift, key);
      break;
    }
    case VK_UP:
    case VK_DOWN:
      // With Ctrl the view scrolls by a line and the caret stays where it is in the text.
      if (ctrl)
        ScrollVertically(key == VK_UP ? SB_LINEUP : SB_LINEDOWN);
      else
        MoveVertically(key == VK_DOWN, shift);
      break;
    case VK_INSERT:
      if (!ctrlAlone && !shiftAlone)
        return;
      Execute(ctrlAlone ? eaCopy : eaPaste);
      break;
    case 'A':
    case 'C':
    case 'V':
    case 'X': {
      if (!ctrlAlone)
        return;
      static constexpr TKelpEditAction kActions[] = {eaSelectAll, eaCopy, eaPaste, eaCut};
      // The two arrays are read with the same index, so their order has to match.
      static constexpr WORD kKeys[] = {'A', 'C', 'V', 'X'};
      for (size_t i = 0; i < std::size(kKeys); ++i)
        if (kKeys[i] == key)
          Execute(kActions[i]);
      break;
    }
    case 'Z':
      if (kpIsShiftPressed(ssCtrl | ssShift, shift))
        FHistory->Redo(1);
      else if (ctrlAlone)
        FHistory->Undo(1);
      else
        return;
      break;
    default:
      return;
  }
  key = 0;
}

void TKelpMemoSubClass::ProcessKeyPress(wchar_t& key) {
  if (!FReadOnly) {
    // Windows sends character 127 for Ctrl+Backspace. ProcessKeyDown has already deleted the word,
    // and the character itself must not go into the text.
    if (key == 127)
      return;
    // Characters below 32, such as those of Enter and Backspace, are not inserted: the keys that
    // edit are handled in ProcessKeyDown.
    if (key >= 32)
      SetSelText(std::wstring(1, key));
  }
  key = 0;
}

// Tells which keys the memo keeps for itself. Tab is left to move the focus, and Escape is kept
// only while a drag is active.
bool TKelpMemoSubClass::WantSpecialKey(WORD key, TShiftState) {
  if (key == VK_TAB)
    return false;
  // Enter breaks no line of a read-only text: it is the form's, for its default button.
  if (key == VK_RETURN)
    return !FReadOnly;
  if (key == VK_ESCAPE)
    return DragAndDropController()->IsActive();
  return true;
}

// ---- Mouse -------------------------------------------------------------------------------------

void TKelpMemoSubClass::UpdateHitTest(POINT p, TShiftState shift, bool calcHint) {
  TKelpMemoViewInfo* view = MemoViewInfo();
  // Only a text drag keeps to the text area: a scroll bar's thumb is dragged anywhere.
  const TKelpCompoundControlDragAndDropController* controller = DragAndDropController();
  if (view != nullptr && controller != nullptr && controller->IsActive() &&
      kpDynamicCast<TKelpMemoDragObject>(controller->DragObject()) != nullptr) {
    const RECT& client = view->ClientBounds();
    // The right and bottom edges are exclusive, hence the minus one: in a client area from 2 to
    // 102, x 150 becomes 101. The inner max keeps the range valid for std::clamp when the area is
    // empty.
    p.x = std::clamp<LONG>(p.x, client.left, std::max(client.left, client.right - 1));
    p.y = std::clamp<LONG>(p.y, client.top, std::max(client.top, client.bottom - 1));
  }
  inherited::UpdateHitTest(p, shift, calcHint);
  if (view == nullptr || !FTextHitTest)
    return;
  // Reset first: a press on a scroll bar must not find the text's last position.
  FTextHitTest->Reset();
  TKelpHitTestInfo* hitTest = HitTest();
  // Something other than the text lies under the mouse, so it keeps its hit and the text hit test
  // stays reset.
  if (hitTest->HitObject != nullptr && hitTest->HitObject != view)
    return;
  EnsureLayout();
  FTextHitTest->Calculate(view->ClientToContent(p), true);
  hitTest->HitObject = FTextHitTest->HitBlock();
  hitTest->SetData(kMemoViewInfoKey, static_cast<TObject*>(this));
  // The hand shows over a link, the text cursor elsewhere in the text.
  hitTest->Cursor = FTextHitTest->GetHyperlink() != nullptr ? crHandPoint : crIBeam;
}

void TKelpMemoSubClass::ProcessMouseDown(TMouseButton button, TShiftState shift) {
  inherited::ProcessMouseDown(button, shift);
  const int32_t pos = FTextHitTest->HitCharIndex();
  // A negative index means that no text was hit, for instance on a scroll bar, and the selection
  // stays as it is.
  if (pos < 0)
    return;
  const bool rowEnd = FTextHitTest->IsRowEnd();
  if (button == mbLeft) {
    // Later clicks of a series select in ProcessMouseClick.
    if (ClickCount() > 1)
      return;
    // Shift extends from the anchor, as with the keys: anchor 3 and a press at 8 give caret 8 with
    // length -5. A negative anchor counts as none.
    const bool extend = (shift & ssShift) != 0 && FSelAnchor >= 0;
    SetSelection(pos, extend ? ClampToInt32(int64_t{FSelAnchor} - pos) : 0, rowEnd, true);
  } else if (button == mbRight) {
    // A right click inside the selection keeps it for the context menu.
    if (pos < SelStart() || pos > SelStart() + SelLength())
      SetSelection(pos, 0, rowEnd, true);
  }
}

void TKelpMemoSubClass::ProcessMouseClick(TShiftState shift) {
  const int32_t pos = FTextHitTest->HitCharIndex();
  const TKelpTextLayoutBlockHyperlink* link = FTextHitTest->GetHyperlink();
  // A hit at a row's end shares its position with the start of the next row, so the character
  // before it is used to find the row that was clicked.
  if (ClickCount() >= 3)
    SelectRow(FTextHitTest->IsRowEnd() ? pos - 1 : pos);
  else if (ClickCount() == 2)
    SelectNearestWord(pos);
  else if (link != nullptr && pos >= 0 && pos == FCaretPos)
    kpOpenHyperlink(this, OnHyperlink, link->Hyperlink);
  else
    inherited::ProcessMouseClick(shift);
  // A later Shift+click extends from the left end of what this click selected.
  FSelAnchor = SelStart();
}

void TKelpMemoSubClass::SelectNearestWord(int32_t pos) {
  if (pos < 0)
    return;
  TKelpIsDelimiterFunc isDelimiter;
  if (!(FImportSettings == TKelpTextImporterSettings::Default()))
    isDelimiter = [this](int index) { return IsStyleBlockAt(index); };
  const TKelpRange word = FindWordBoundary(GetText(), pos, 0, isDelimiter);
  // An empty or reversed range holds no word, and the selection stays as it is.
  if (word.Finish <= word.Start)
    return;
  // A word whose blanks reach a soft row boundary ends at the end of its own row.
  const bool rowEnd = GetRowInfo(word.Start).RowIndex != GetRowInfo(word.Finish).RowIndex;
  // The caret goes behind the word: for 4 to 9 it stands at 9 with length -5.
  SetSelection(word.Finish, word.Start - word.Finish, rowEnd, true);
}

void TKelpMemoSubClass::SelectRow(int32_t pos) {
  if (pos < 0)
    return;
  const TKelpMemoRowInfo row = GetRowInfo(pos);
  // The caret goes to the end of the row that was clicked. The flag can be passed for any row,
  // since SetSelection clears it at the start of the text and after a line break.
  SetSelection(row.Finish, row.Start - row.Finish, true, true);
}

// ---- Edit actions ------------------------------------------------------------------------------

bool STDMETHODCALLTYPE TKelpMemoSubClass::CanExecute(TKelpEditAction action) {
  switch (action) {
    case eaCopy:
      return FSelLength != 0;
    case eaCut:
    case eaDelete:
      return FSelLength != 0 && !FReadOnly;
    case eaPaste: {
      if (FReadOnly)
        return false;
      TClipboard clipboard;
      return kpClipboardHasText(clipboard);
    }
    case eaUndo:
      return FHistory->CanUndo();
    case eaSelectAll:
      // Offered only while some of the text is still unselected.
      return TextLength() > 0 && SelLength() != TextLength();
  }
  return false;
}

void STDMETHODCALLTYPE TKelpMemoSubClass::Execute(TKelpEditAction action) {
  switch (action) {
    case eaCopy:
      // Copying without a selection leaves the clipboard's contents alone.
      if (FSelLength != 0) {
        TClipboard clipboard;
        kpClipboardSetText(clipboard, GetSelText());
      }
      break;
    case eaCut:
      if (!FReadOnly && FSelLength != 0) {
        // The copy has to come before the deletion, which takes the selection away.
        Execute(eaCopy);
        SetSelText(std::wstring());
      }
      break;
    case eaPaste:
      if (!FReadOnly)
        Paste();
      break;
    case eaUndo:
      FHistory->Undo(1);
      break;
    case eaSelectAll:
      // Selects from the end back to 0 with the caret at the end. The caret is not scrolled to, so
      // the view stays where the user was reading.
      SetSelection(TextLength(), -TextLength(), false, false);
      break;
    case eaDelete:
      if (!FReadOnly)
        SetSelText(std::wstring());
      break;
  }
}

void TKelpMemoSubClass::Paste() {
  // Unreadable is not empty: deleting the selection would lose text the user meant to keep.
  std::wstring text;
  if (kpTryClipboardText(text))
    SetSelText(text);
}

// ---- TKelpCustomMemo ---------------------------------------------------------------------------

TKelpCustomMemo::TKelpCustomMemo(TComponent* owner) : TKelpCompoundControl(owner) {
  SetBounds(Left(), Top(), DefaultMemoWidth, DefaultMemoHeight);
  SetFocusOnClick(true);
  SetTabStop(true);
}

HRESULT STDMETHODCALLTYPE TKelpCustomMemo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpTextEdit, IKelpEditActions>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpCompoundControlSubClass* TKelpCustomMemo::CreateSubClass() { return New<TKelpMemoSubClass>(this); }

void TKelpCustomMemo::SetBorders(bool value) {
  if (FBorders == value)
    return;
  FBorders = value;
  // The borders take room from the content through GetContentOffset, so a repaint alone would not
  // do.
  FullRefresh();
}

RECT TKelpCustomMemo::GetContentOffset() {
  if (!FBorders)
    return RECT{};
  // The offset is 2 pixels at 96 DPI and grows with the scale: at 144 DPI it is 3.
  const int border = MulDiv(2, CurrentPPI(), 96);
  return RECT{border, border, border, border};
}

void TKelpCustomMemo::InvalidateBorders() {
  if (FBorders && HandleAllocated() && !IsDestroying())
    kpInvalidateBorders(this, ClientRect(), RECT{2, 2, 2, 2}, true);
}

void TKelpCustomMemo::Paint() {
  const RECT client = ClientRect();
  // The background goes first, then the borders, and the base class paints last, on top of both.
  if (!Transparent())
    kpFillRect(Canvas(), client, Style()->GetContentColor(Enabled()));
  if (FBorders)
    Style()->DrawBorders(Canvas(), client, Enabled() && MouseInControl(), Focused());
  inherited::Paint();
}

void TKelpCustomMemo::FocusChanged() {
  inherited::FocusChanged();
  if (IsDestroying())
    return;
  // The selection is drawn only with the focus, so gaining or losing it changes the text area as
  // well; otherwise just the borders look different.
  if (Engine()->SelLength() != 0)
    Invalidate();
  else
    InvalidateBorders();
}

void TKelpCustomMemo::FullRefresh() {
  // The layout's measurements are dropped before the base class refreshes, so that the refresh
  // measures the text again. The engine may not exist yet or may be going away, hence the tests.
  if (SubClass() != nullptr && !IsDestroying())
    Engine()->TextLayout()->FlushCalculatedValues();
  inherited::FullRefresh();
}

void STDMETHODCALLTYPE TKelpCustomMemo::MouseEnter() {
  inherited::MouseEnter();
  InvalidateBorders();
}

void STDMETHODCALLTYPE TKelpCustomMemo::MouseLeave() {
  inherited::MouseLeave();
  InvalidateBorders();
}

void TKelpCustomMemo::DoContextPopup(POINT mousePos, bool& handled) {
  inherited::DoContextPopup(mousePos, handled);
  // When the base class reports the request as handled, the standard edit menu does not open as
  // well.
  if (handled)
    return;
  POINT point = mousePos;
  if (point.x == -1 && point.y == -1) {
    // The menu key: the menu opens under the caret.
    const TKelpMemoViewInfo* view = Engine()->MemoViewInfo();
    const RECT caret = view->ContentToClient(view->CaretRect());
    point = POINT{caret.left, caret.bottom};
  }
  TKelpEditContextMenu::Popup(this, Engine(), point, handled);
}

void TKelpCustomMemo::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCustomMemo> Handlers[] = {
      {WM_GETDLGCODE, &TKelpCustomMemo::WMGetDlgCode},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// Typed characters are the memo's before any accelerator of the form.
void TKelpCustomMemo::WMGetDlgCode(TMessage& message) { message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }

// ---- TKelpMemo ---------------------------------------------------------------------------------

const TPublishedProperties* TKelpMemo::PublishedProperties() {
  using C = TKelpMemo;
  // Lines is not stored, since it is the same content as Text seen row by row; storing both would
  // write the text twice.
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Borders, &C::SetBorders>(L"Borders"),
      kpProperty<&C::FocusOnClick, static_cast<void (TKelpCustomControl::*)(bool) noexcept>(
                                       &TKelpCustomControl::SetFocusOnClick)>(L"FocusOnClick"),
      kpProperty<&C::Padding, &C::SetPadding>(L"Padding"),
      kpProperty<&C::ReadOnly, &C::SetReadOnly>(L"ReadOnly"),
      kpNotStored(kpProperty<&C::Lines, &C::SetLines>(L"Lines")),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::StyleScrollBox, &C::SetStyleScrollBox>(L"StyleScrollBox"),
      kpProperty<&C::Text, &C::SetText>(L"Text"),
      kpProperty<&C::Transparent, &C::SetTransparent>(L"Transparent"),
      kpProperty<&C::WordWrap, &C::SetWordWrap>(L"WordWrap"),
  };
  // Both tables are static because the returned pointer outlives the call, and constinit makes
  // sure that the table needs no initialisation at run time.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}
