/*
 * Exercises the memo control and its engine: each case sets text, caret or selection through the
 * control or the engine, sends input where it needs some, and then reads back caret, signed
 * selection length, layout rows, viewport, history or pixels. Cases that need no window work on a
 * memo made on its own. The others use a fixture that shows a form with two memos, because input
 * and caret state depend on the focus. Expected positions are offsets in UTF-16 units, so CR LF
 * and a surrogate pair count two each, and wrap widths and row heights are measured from the font
 * at run time. Helpers that pump messages have to finish before a case reads the engine again.
 */
#include "Kelp.UI.Controls.Memo.h"

#include "FocusTestSupport.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.UI.Menus.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Kelp/ui/MenuTestSupport.h"
#include "Platform.Format.h"
#include "Kelp.Utils.Clipboard.h"
#include "Platform.Clipboard.h"
#include "Platform.Forms.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

// Answers of the caret blink seam.
UINT Blink500() noexcept { return 500; }
// Zero and INFINITE both have to leave the focused memo without a caret timer while its caret
// stays visible; the blink case runs through both.
UINT BlinkNever() noexcept { return 0; }
UINT BlinkInfinite() noexcept { return INFINITE; }
// A caret timer that exists but never ticks by itself within a case.
UINT BlinkHour() noexcept { return 3600000; }

// Puts a caret blink function in place for the length of a scope. Scopes nest: a case may open one
// inside the fixture's, and the inner one, destroyed first, gives back the fixture's function.
class TCaretBlinkScope {
public:
  // The setter hands back the function that was in place before, and the destructor passes that
  // one in again. A copy of the scope would restore the same function a second time, at its own
  // end.
  explicit TCaretBlinkScope(TKelpCaretBlinkTimeFunc func) : FSaved(kpSetCaretBlinkTimeFunc(func)) {}
  ~TCaretBlinkScope() { kpSetCaretBlinkTimeFunc(FSaved); }

private:
  TKelpCaretBlinkTimeFunc FSaved;
};

// Counts the memo's change and selection events. The handlers hold the counter's address, so it
// must stay where it is for as long as the memo can still raise them.
struct TEventCounter {
  int Changes = 0;
  int SelectionChanges = 0;
  void Changed(TObject*) { ++Changes; }
  void SelectionChanged(TObject*) { ++SelectionChanges; }
  // Counting starts with this call; text set earlier is not in the totals. The methods are bound
  // to this object, not to a copy.
  void Attach(TKelpCustomMemo* memo) {
    memo->OnChange() = TNotifyEvent::Bind<&TEventCounter::Changed>(this);
    memo->OnSelectionChanged() = TNotifyEvent::Bind<&TEventCounter::SelectionChanged>(this);
  }
};

// Opens its own clipboard object for each call, so the result is what the clipboard holds at that
// moment, not what it held when the case began.
std::wstring ClipboardNow() {
  TClipboard clipboard;
  return kpClipboardGetText(clipboard);
}

void SetClipboardNow(const std::wstring& text) {
  TClipboard clipboard;
  kpClipboardSetText(clipboard, text);
}

// The rows the engine's layout shows, as the texts of their characters.
std::vector<std::wstring> RowTexts(TKelpMemoSubClass* engine) {
  // The layout has to be brought up to date first, as the text or the width may have changed since
  // it was last built. The row texts come without their line breaks: a text that ends in CR LF
  // gives one more row, an empty one.
  engine->EnsureLayout();
  std::vector<std::wstring> rows;
  for (int i = 0; i < engine->TextLayout()->GetRowCount(); ++i)
    rows.push_back(engine->TextLayout()->Rows()->Item(i)->ToString());
  return rows;
}

// The height of one row of the memo's layout, read from a laid-out one-line text.
int RowHeight(TKelpCustomMemo* memo) {
  // The memo's text is swapped for a sample and put back, and setting a text moves the caret to 0
  // and drops the selection. Callers therefore measure before they place the caret or begin a
  // drag.
  const std::wstring saved = memo->Text();
  memo->SetText(L"Qq");
  memo->Engine()->EnsureLayout();
  const int height = kpRectHeight(memo->Engine()->TextLayout()->Rows()->Item(0)->Bounds);
  memo->SetText(saved);
  return height;
}

// A word-wrapped text, and a width that wraps it after its second word (measured at run time).
const std::wstring kWrapped = L"alpha beta gamma";

// Measures with the memo's present font, so it must be called after a change of font, and the
// result holds only for 2-pixel borders. With 60 pixels for two words and 100 for three, the
// engine gets 80 and the control 84: the first two words fit and the third goes to the next row.
int WidthThatWrapsAfterBeta(TKelpCustomMemo* memo) {
  const int twoWords = kpFontTextSize(memo->Font(), L"alpha beta ").cx;
  const int threeWords = kpFontTextSize(memo->Font(), L"alpha beta gamma").cx;
  // The engine's width, in the middle between the two; the borders (2 each side) come on top.
  return (twoWords + threeWords) / 2 + 4;
}

}  // namespace

// ---- Without a display -------------------------------------------------------------------------

TEST(KelpMemo, ANewMemoIsAFocusableTabStopWithBordersAndItsEngine) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  EXPECT_EQ(300, memo->Width());
  EXPECT_EQ(300, memo->Height());
  EXPECT_TRUE(memo->TabStop());
  EXPECT_TRUE(memo->FocusOnClick());
  EXPECT_TRUE(memo->Borders());
  EXPECT_FALSE(memo->ReadOnly());
  EXPECT_FALSE(memo->WordWrap());
  // The engine's area is the control's 300 by 300 less 2 pixels on each side, hence 2 to 298.
  // Without borders it takes the whole control.
  EXPECT_EQ(Edges(RECT{2, 2, 298, 298}), Edges(memo->Engine()->Bounds())) << "inside the 2-pixel borders";
  memo->SetBorders(false);
  EXPECT_EQ(Edges(RECT{0, 0, 300, 300}), Edges(memo->Engine()->Bounds()));
  memo->SetBorders(true);
  // 144 is one and a half times 96, so the 2-pixel border becomes 3. The right edge is compared
  // with the memo's own width, read after scaling, so that no scaled width has to be assumed.
  memo->ScaleForPPI(144);
  const RECT bounds = memo->Engine()->Bounds();
  EXPECT_EQ(3, bounds.left) << "the borders scale";
  EXPECT_EQ(memo->Width() - 3, bounds.right);

  // Starting from a plain TObject pointer forces the lookup to happen at run time. It must find
  // the same interface pointer as the static cast, on the memo as well as on its engine.
  EXPECT_EQ(static_cast<IKelpEditActions*>(memo.get()), kpSupports<IKelpEditActions>(static_cast<TObject*>(memo.get())));
  EXPECT_EQ(static_cast<IKelpEditActions*>(memo->Engine()),
            kpSupports<IKelpEditActions>(static_cast<TObject*>(memo->Engine())));
  // The answer leaves out DLGC_WANTTAB, so in a dialog the Tab key still moves on to the next
  // control.
  EXPECT_EQ(LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS), memo->Perform(WM_GETDLGCODE));
  EXPECT_EQ(TKelpMemoSubClass::HistoryCapacity, memo->Engine()->History()->Capacity());
  EXPECT_EQ(L"Labels.Colors.TextHyperlink", memo->Style()->ColorTextHyperlink()->ID());
  EXPECT_EQ(L"EditBox.Colors.Text", memo->Style()->ColorText()->ID());
}

TEST(KelpMemo, TheMemoPublishesItsTextAndSwitchesAndTheLayoutTakesTheStylesColours) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  // The values go in through the property information and come out through the ordinary getters,
  // which proves that the published property and the accessor share one state. Ordinal properties
  // take 1 for true.
  kpSetStrProp(memo.get(), kpGetPropInfo(TKelpMemo::StaticClassType(), L"Text"), L"one\r\ntwo");
  EXPECT_EQ(L"one\r\ntwo", memo->Text());
  kpSetOrdProp(memo.get(), kpGetPropInfo(TKelpMemo::StaticClassType(), L"WordWrap"), 1);
  EXPECT_TRUE(memo->WordWrap());
  kpSetOrdProp(memo.get(), kpGetPropInfo(TKelpMemo::StaticClassType(), L"ReadOnly"), 1);
  EXPECT_TRUE(memo->ReadOnly());
  for (const wchar_t* name : {L"Borders", L"FocusOnClick", L"Padding", L"ResourceCollection", L"Style",
                              L"StyleScrollBox", L"Transparent"})
    EXPECT_NE(nullptr, kpFindPropInfo(TKelpMemo::StaticClassType(), name)) << kpWideToUtf8(name);
  EXPECT_EQ(memo->Style(), kpGetObjectProp(memo.get(), kpGetPropInfo(TKelpMemo::StaticClassType(), L"Style")));

  // The three colours differ from one another, so a layout that took the wrong style entry would
  // show it.
  memo->Style()->ColorText()->SetAsColor(RGB(1, 2, 3));
  memo->Style()->ColorTextDisabled()->SetAsColor(RGB(4, 5, 6));
  memo->Style()->ColorTextHyperlink()->SetAsColor(RGB(7, 8, 9));
  const TKelpMemoTextLayout* layout = memo->Engine()->TextLayout();
  EXPECT_EQ(RGB(1, 2, 3), layout->GetDefaultTextColor());
  EXPECT_EQ(RGB(7, 8, 9), layout->GetDefaultHyperlinkColor());
  EXPECT_NE(0, layout->Options() & TKelpTextLayoutOption::NoClip);
  // The layout pointer fetched above is used again without a new fetch: it must follow the memo's
  // state by itself. Disabled, links lose their own colour and take the disabled text colour too.
  memo->SetEnabled(false);
  EXPECT_EQ(RGB(4, 5, 6), layout->GetDefaultTextColor());
  EXPECT_EQ(RGB(4, 5, 6), layout->GetDefaultHyperlinkColor());

  memo->ScaleForPPI(144);
  EXPECT_EQ(144, memo->Style()->TargetDPI());
  EXPECT_EQ(144, layout->TargetDpi());
}

TEST(KelpMemo, TheTextEditInterfaceReachesTheEngine) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  IKelpTextEdit* edit = kpSupports<IKelpTextEdit>(static_cast<TObject*>(memo.get()));
  ASSERT_NE(nullptr, edit);
  // Text set through the interface follows the same path as the memo's own setter: it arrives in
  // the engine and leaves nothing to undo.
  edit->SetText(L"one two");
  EXPECT_EQ(L"one two", memo->Engine()->GetText());
  EXPECT_FALSE(memo->Engine()->History()->CanUndo());
  // In "one two" offset 4 with length 3 is "two". Replacing it by "2" leaves "one 2", which has 5
  // characters, the length that Select All must give afterwards.
  edit->SetSelStart(4);
  edit->SetSelLength(3);
  EXPECT_EQ(4, edit->GetSelStart());
  EXPECT_EQ(3, edit->GetSelLength());
  EXPECT_EQ(L"two", edit->GetSelText());
  edit->SetSelText(L"2");
  EXPECT_EQ(L"one 2", edit->GetText());
  EXPECT_TRUE(edit->CanExecute(eaSelectAll));
  edit->Execute(eaSelectAll);
  EXPECT_EQ(5, edit->GetSelLength());
}

TEST(KelpMemo, TheMemoWantsEveryKeyButTabAndEscapeOnlyWhileDragging) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  const struct {
    WORD Key;
    LRESULT Wanted;
  } rows[] = {{VK_TAB, 0}, {VK_ESCAPE, 0}, {VK_RETURN, 1}, {VK_LEFT, 1}, {VK_DOWN, 1}, {VK_PRIOR, 1}, {'A', 1}};
  // A zero answer leaves the key to the form, so Tab can move the focus and Escape can reach the
  // dialog. No drag is under way here, so Escape is among the keys not wanted.
  for (const auto& row : rows)
    EXPECT_EQ(row.Wanted, memo->Perform(CM_WANTSPECIALKEY, row.Key)) << row.Key;
}

TEST(KelpMemo, ProgrammaticTextIsNoEditAndPutsTheCaretAtTheStart) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TEventCounter events;
  events.Attach(memo.get());
  // The caret is at 0 before and after this call, yet one selection event is expected: a new text
  // reports its selection even when the numbers stay the same.
  memo->SetText(L"first\r\nsecond");
  EXPECT_EQ(0, events.Changes);
  EXPECT_EQ(1, events.SelectionChanges) << "also with the caret at 0 before";
  memo->Engine()->SetSelection(8, 2, false, false);
  EXPECT_EQ(2, events.SelectionChanges);
  // This raises the third selection event, although the total is read only further down. That
  // later check covers two things at once: this call counted, and the repeated call with the same
  // text did not.
  memo->SetText(L"other");
  EXPECT_EQ(0, memo->Engine()->CaretPos());
  EXPECT_EQ(0, memo->GetSelLength());
  EXPECT_EQ(0, events.Changes);
  EXPECT_FALSE(memo->Engine()->History()->CanUndo());
  EXPECT_FALSE(memo->CanExecute(eaUndo));
  memo->SetText(L"other");
  EXPECT_EQ(3, events.SelectionChanges) << "the same text changes nothing";
}

TEST(KelpMemo, SelectionsAreClampedToTheTextAndKeepTheirDirection) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  memo->SetText(L"hello world");
  // The length is signed and measured from the caret to the anchor: 5 with -3 selects 2 to 5 with
  // the caret on the right. The caret is clamped first and the length from there: -5 with 4
  // becomes 0 with 4, and 9 with 10 would reach 19, is cut at 11 and leaves 2.
  const struct {
    const char* Name;
    int Caret, Length;
    int WantCaret, WantSigned, WantStart, WantLength;
  } rows[] = {
      {"to the right", 2, 3, 2, 3, 2, 3},
      {"to the left", 5, -3, 5, -3, 2, 3},
      {"past the end", 9, 10, 9, 2, 9, 2},
      {"past the start", 3, -10, 3, -3, 0, 3},
      {"caret outside", 50, 0, 11, 0, 11, 0},
      {"caret before", -5, 4, 0, 4, 0, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    e->SetSelection(row.Caret, row.Length, false, false);
    EXPECT_EQ(row.WantCaret, e->CaretPos());
    EXPECT_EQ(row.WantSigned, e->SignedSelLength());
    EXPECT_EQ(row.WantStart, memo->GetSelStart());
    EXPECT_EQ(row.WantLength, memo->GetSelLength());
  }
  // Start 6 and length 99 are cut to the 11 characters of the text, which leaves "world".
  memo->SetSelStart(6);
  memo->SetSelLength(99);
  EXPECT_EQ(L"world", memo->GetSelText());
  EXPECT_EQ(11, e->CaretPos()) << "SetSelLength puts the caret at the end";
  // With the last argument false the caret goes to the start of the range, here 1, while the
  // selected text is the same as it would be with true.
  e->SelectRange(1, 3, false);
  EXPECT_EQ(1, e->CaretPos());
  EXPECT_EQ(L"ell", memo->GetSelText());
}

TEST(KelpMemo, CharacterStepsTakeLineBreaksAndSurrogatePairsWhole) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  // "ab", CR LF, "c", a surrogate pair, "d".
  memo->SetText(L"ab\r\nc\U0001F600d");
  // The offsets are a 0, b 1, CR 2, LF 3, c 4, the pair 5 and 6, d 7, and 8 is the end. A caret
  // left at 3 or 6 would let the next edit split a line break or a character.
  const struct {
    int Pos;
    bool Right;
    int Want;
  } rows[] = {
      {2, true, 4},    // before the CR: past both characters
      {4, false, 2},   // after the LF: before the CR
      {3, false, 2},   // between CR and LF: before the CR
      {5, true, 7},    // before the pair: past both halves
      {7, false, 5},   // after the pair: before both halves
      {0, false, 0},   // the start
      {8, true, 8},    // the end
      {1, true, 2},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.Want, e->NextCharPos(row.Pos, row.Right)) << row.Pos << (row.Right ? " right" : " left");
  // The columns are the start, the direction (1 for right, -1 for left) and the wanted position.
  // The line break is a stop of its own: from 0 the step ends at 2, before the CR, and only the
  // next one passes to 4.
  const int words[][3] = {{0, 1, 2}, {2, 1, 4}, {4, -1, 2}, {2, -1, 0}};
  for (const auto& word : words)
    EXPECT_EQ(word[2], e->NextWord(word[0], word[1] > 0)) << word[0] << " " << word[1];
}

TEST(KelpMemo, RowInfoTellsTheVisualRowsOfWrappedAndHardLines) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  memo->SetWordWrap(true);
  // The width is measured and set before the text, and the assertion on the row texts makes sure
  // that the wrap falls after the second word. The offsets below rest on that.
  memo->SetWidth(WidthThatWrapsAfterBeta(memo.get()));
  memo->SetText(kWrapped + L"\r\nlast\r\n");
  ASSERT_EQ((std::vector<std::wstring>{L"alpha beta ", L"gamma", L"last", L""}), RowTexts(e));
  const int soft = static_cast<int>(std::wstring(L"alpha beta ").size());  // 11
  const int gammaEnd = soft + 5;                                             // 16
  const int last = gammaEnd + 2;                                             // 18
  const int end = last + 6;                                                  // 24
  // Each expected entry gives the row's upper bound before its lower one, so the first row reads
  // 11, then 0. The upper bound leaves out the line break: "last" runs from 18 to 22 although the
  // next row starts at 24. A row ends hard at a line break or at the end of the text, not at a
  // wrap. A position before the text gives -1 for both bounds and for the index.
  const struct {
    const char* Name;
    int Pos;
    TKelpMemoRowInfo Want;
  } rows[] = {
      {"inside the first row", 3, {soft, 0, false, 0}},
      {"a soft boundary belongs to the later row", soft, {gammaEnd, soft, true, 1}},
      {"a hard row end", gammaEnd, {gammaEnd, soft, true, 1}},
      {"the next line", last, {last + 4, last, true, 2}},
      {"the end after a final line break", end, {end, end, true, 3}},
      {"before the text", -1, {-1, -1, false, -1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const TKelpMemoRowInfo info = e->GetRowInfo(row.Pos);
    EXPECT_EQ(row.Want.Start, info.Start);
    EXPECT_EQ(row.Want.Finish, info.Finish);
    EXPECT_EQ(row.Want.EndsHard, info.EndsHard);
    EXPECT_EQ(row.Want.RowIndex, info.RowIndex);
  }
}

TEST(KelpMemo, TheCaretStandsAtTheRowEndAtTheLineStartOrAtTheTopLeftOfNoText) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  TKelpMemoViewInfo* view = e->MemoViewInfo();
  const int width = TKelpMemoViewInfo::CaretWidth();
  EXPECT_EQ(1, width) << "SPI_GETCARETWIDTH under Wine";

  // Taken before the expectation below calls RowHeight, which replaces the text for a moment. An
  // empty text still needs a caret one row high, though no character gives it a height.
  const RECT empty = view->CaretRect();
  EXPECT_EQ(Edges(RECT{0, 0, width, RowHeight(memo.get())}), Edges(empty)) << "no text: top-left, one line high";
  EXPECT_EQ(0, view->CaretPoint().x);
  EXPECT_EQ(empty.bottom / 2, view->CaretPoint().y);

  memo->SetWordWrap(true);
  memo->SetWidth(WidthThatWrapsAfterBeta(memo.get()));
  memo->SetText(kWrapped);
  ASSERT_EQ(2u, RowTexts(e).size());
  const RECT first = e->TextLayout()->Rows()->Item(0)->Bounds;
  const RECT second = e->TextLayout()->Rows()->Item(1)->Bounds;
  // Position 11 is both the end of "alpha beta " and the start of "gamma". The third argument
  // decides which is meant: true shows the caret at the end of the upper row, false at the start
  // of the lower one.
  e->SetSelection(11, 0, true, false);
  EXPECT_EQ(Edges(RECT{first.right - width, first.top, first.right, first.bottom}), Edges(view->CaretRect()))
      << "a row-end caret: the right end of the earlier row";
  e->SetSelection(11, 0, false, false);
  EXPECT_EQ(Edges(RECT{second.left, second.top, second.left + width, second.bottom}), Edges(view->CaretRect()))
      << "the same position shown at the start of the later row";
  // The caret at the end of the text begins at the row's right edge, while the row-end caret above
  // lies inside it, one caret width to the left of that edge.
  e->SetSelection(16, 0, false, false);
  EXPECT_EQ(second.right, view->CaretRect().left) << "after the last character";
  EXPECT_EQ(second.top, view->CaretRect().top);
}

TEST(KelpMemo, SelectingAnEmptyRowKeepsTheCaretOnThatRow) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  TKelpMemoViewInfo* view = e->MemoViewInfo();
  // The offsets are abc 0 to 2, CR LF 3 and 4, the empty row at 5, its CR LF 5 and 6, and "def"
  // from 7 on.
  memo->SetText(L"abc\r\n\r\ndef");
  ASSERT_EQ((std::vector<std::wstring>{L"abc", L"", L"def"}), RowTexts(e));
  const RECT empty = e->TextLayout()->Rows()->Item(1)->Bounds;
  // The row to select has no characters, so start and end are both 5 and the selection stays
  // empty. Without the check on the top edge, a caret drawn at the end of the row above would go
  // unnoticed.
  e->SelectRow(5);
  EXPECT_EQ(5, e->CaretPos());
  EXPECT_EQ(0, e->SignedSelLength());
  EXPECT_EQ(empty.top, view->CaretRect().top) << "not at the end of the row above";
  EXPECT_EQ(empty.left, view->CaretRect().left);
  // A row-end caret asked for after a hard line break is shown where the line starts.
  e->SetSelection(7, 0, true, false);
  const RECT last = e->TextLayout()->Rows()->Item(2)->Bounds;
  EXPECT_EQ(last.top, view->CaretRect().top);
  EXPECT_EQ(last.left, view->CaretRect().left);
}

TEST(KelpMemo, ANewTextIsShownFromItsStart) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoViewInfo* view = memo->Engine()->MemoViewInfo();
  // A low memo with forty lines has enough text below the view to scroll by 200. The assertion
  // after the scroll confirms that the position was not cut back, as the case would otherwise
  // prove nothing.
  memo->SetHeight(100);
  std::wstring lines = L"1";
  for (int i = 2; i <= 40; ++i)
    lines += L"\r\n" + std::to_wstring(i);
  memo->SetText(lines);
  memo->Engine()->EnsureLayout();
  view->SetViewportY(200);
  ASSERT_EQ(200, view->ViewportY());
  // The text has to differ, because setting the same one again does nothing. It is also longer
  // than before, so a view at 0 cannot come from content that became too short to scroll.
  memo->SetText(lines + L"\r\nmore");
  EXPECT_EQ(0, view->ViewportY()) << "the caret went to 0, so does the view";
  EXPECT_EQ(0, memo->Engine()->CaretPos());
}

// ---- On a form, with the focus and posted keys -------------------------------------------------

namespace {

// A borderless form of its own with a memo and a second control to take the focus away.
class KelpMemoOnDisplay : public ::testing::Test {
protected:
  // As the first member it is built before the others and destroyed after them, so it also covers
  // the building and the closing of the form.
  THangGuard Guard{60000};
  // With no blink time there is no caret timer, so the caret's state does not change between two
  // checks. Cases that need a timer open a scope of their own and then move the focus away and
  // back.
  TCaretBlinkScope Blink{&BlinkNever};
  // Owns both memos, which are made with it as their owner. The raw pointers below are good only
  // until TearDown resets the form.
  TOwned<TForm> Form;
  TKelpMemo* Memo = nullptr;
  TKelpMemo* Other = nullptr;
  TEventCounter Events;

  void SetUp() override {
    // The cursor is put away from the form, whose corner is at 560, 330, so that no case starts
    // with the memo hovered.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(560, 330, 440, 340);
    Memo = Add(10, 10, 300, 300);
    Other = Add(320, 10, 100, 100);
    Events.Attach(Memo);
    Form->Show();
    PumpPendingMessages();
    // Without the focus the key helpers would reach another control. A fatal failure here keeps
    // the case's body from running.
    ASSERT_TRUE(FocusToStay(Form.get(), Memo));
  }
  // The form goes first, while the counter its memo reports to still exists. Left to the members'
  // own order, the counter would be destroyed before the form.
  void TearDown() override {
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }
  TKelpMemo* Add(int left, int top, int width, int height) {
    auto* memo = New<TKelpMemo>(Form.get());
    memo->SetParent(Form.get());
    memo->SetBounds(left, top, width, height);
    return memo;
  }
  TKelpMemoSubClass* E() { return Memo->Engine(); }
  // Posts one WM_CHAR for each UTF-16 unit straight to the memo's window, without key-down
  // messages, and processes them all before it returns. Keys that act on key-down, such as the
  // arrows, need PressKey instead.
  void Type(const std::wstring& text) {
    for (wchar_t c : text)
      PostMessageW(Memo->Handle(), WM_CHAR, c, 0);
    ProcessInput();
  }
  // Shift goes down first, as on a keyboard: it sets the anchor.
  void ShiftPress(WORD key) {
    PressKey(VK_SHIFT, ssShift);
    PressKey(key, ssShift);
  }
  // The length is signed as in SetSelection: 5 with -5 selects the first five characters with the
  // caret after them. A rowEnd of true asks for the caret at the end of the upper row where two
  // rows share a position.
  void Caret(int caret, int length = 0, bool rowEnd = false) { E()->SetSelection(caret, length, rowEnd, false); }
};

}  // namespace

TEST_F(KelpMemoOnDisplay, KeysMoveTheCaretByCharactersLinesAndPages) {
  // "ab", CR LF, "cd", a surrogate pair, "e".
  Memo->SetText(L"ab\r\ncd\U0001F600e");
  // The offsets are a 0, b 1, CR 2, LF 3, c 4, d 5, the pair 6 and 7, e 8, and the end is 9. Down
  // from 1 keeps column 1 of a line that starts at 4, hence 5. All of the text fits the view, so
  // Page Up and Page Down have nothing to scroll and go to the ends.
  const struct {
    const char* Name;
    int Caret, Length;
    WORD Key;
    bool Shift;
    int WantCaret, WantLength;
  } rows[] = {
      {"Right from before CR LF passes both", 2, 0, VK_RIGHT, false, 4, 0},
      {"Left from after them stops before the CR", 4, 0, VK_LEFT, false, 2, 0},
      {"Right over a surrogate pair", 6, 0, VK_RIGHT, false, 8, 0},
      {"Left over a surrogate pair", 8, 0, VK_LEFT, false, 6, 0},
      {"Left with a selection goes to its start", 3, -2, VK_LEFT, false, 1, 0},
      {"Right with a selection goes to its end", 1, 2, VK_RIGHT, false, 3, 0},
      {"Up from the first row stays", 1, 0, VK_UP, false, 1, 0},
      {"Down from the last row stays", 5, 0, VK_DOWN, false, 5, 0},
      {"Down keeps the column", 1, 0, VK_DOWN, false, 5, 0},
      {"Ctrl+End", 1, 0, VK_END, false, 9, 0},
      {"Page Down where the view cannot scroll goes to the end", 1, 0, VK_NEXT, false, 9, 0},
      {"Page Up where the view cannot scroll goes to the start", 7, 0, VK_PRIOR, false, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each entry sets its own caret and selection, so no entry depends on where the one before it
    // ended.
    Caret(row.Caret, row.Length);
    // The name chooses the modifier: only the entry called exactly "Ctrl+End" is pressed with
    // Ctrl. Renaming it would send a plain End.
    PressKey(row.Key, std::string(row.Name) == "Ctrl+End" ? ssCtrl : 0);
    EXPECT_EQ(row.WantCaret, E()->CaretPos());
    EXPECT_EQ(row.WantLength, E()->SignedSelLength());
  }

  // With Shift the selection runs from the anchor, also where the caret cannot move.
  Caret(0);
  // The anchor is at 0, so the signed length is minus the caret position throughout this sequence:
  // 1 with -1, 5 with -5, and 0 with 0 once Ctrl+Shift+Home brings the caret back to the anchor.
  ShiftPress(VK_RIGHT);
  EXPECT_EQ(1, E()->CaretPos());
  EXPECT_EQ(-1, E()->SignedSelLength());
  PressKey(VK_UP, ssShift);
  EXPECT_EQ(1, E()->CaretPos());
  EXPECT_EQ(-1, E()->SignedSelLength()) << "Up from the first row: the selection stays the anchor's";
  PressKey(VK_DOWN, ssShift);
  EXPECT_EQ(5, E()->CaretPos());
  EXPECT_EQ(-5, E()->SignedSelLength());
  PressKey(VK_DOWN, ssShift);
  EXPECT_EQ(-5, E()->SignedSelLength()) << "Down from the last row";
  PressKey(VK_HOME, ssShift | ssCtrl);
  EXPECT_EQ(0, E()->CaretPos());
  EXPECT_EQ(0, E()->SignedSelLength());

  // Select All, then Shift: the anchor is the selection's far end.
  PressKey('A', ssCtrl);
  EXPECT_EQ(9, E()->CaretPos());
  EXPECT_EQ(-9, E()->SignedSelLength());
  ShiftPress(VK_LEFT);
  EXPECT_EQ(8, E()->CaretPos());
  EXPECT_EQ(-8, E()->SignedSelLength());
}

TEST_F(KelpMemoOnDisplay, UpAndDownKeepTheColumnOverAShorterRow) {
  // The lines start at 0, 8 and 12. Column 5 does not exist in "ab", so the caret stops at its
  // end, 10, but the wanted column is remembered: the next Down gives 12 + 5 = 17, and two Ups
  // lead back to 5.
  Memo->SetText(L"abcdef\r\nab\r\nabcdef");
  Caret(5);
  PressKey(VK_DOWN);
  EXPECT_EQ(10, E()->CaretPos()) << "the end of the short row";
  PressKey(VK_DOWN);
  EXPECT_EQ(17, E()->CaretPos()) << "back in the column";
  PressKey(VK_UP);
  PressKey(VK_UP);
  EXPECT_EQ(5, E()->CaretPos());
}

TEST_F(KelpMemoOnDisplay, SoftRowsHaveTheirOwnEndHomeAndEnter) {
  Memo->SetWordWrap(true);
  Memo->SetWidth(WidthThatWrapsAfterBeta(Memo));
  Memo->SetText(kWrapped);
  ASSERT_EQ((std::vector<std::wstring>{L"alpha beta ", L"gamma"}), RowTexts(E()));
  // End has to set the row-end flag along with position 11. Home then starts from the upper row
  // and goes to 0; without the flag, 11 would count as the start of "gamma".
  Caret(2);
  PressKey(VK_END);
  EXPECT_EQ(11, E()->CaretPos()) << "the end of the visual row";
  EXPECT_TRUE(E()->RowEndCaret());
  PressKey(VK_HOME);
  EXPECT_EQ(0, E()->CaretPos()) << "from there the row's start";
  EXPECT_FALSE(E()->RowEndCaret());

  // At the end of a soft row End goes on to the end of the next row, and Home at the start of a
  // continuing row to the start of the row before.
  Caret(11, 0, true);
  PressKey(VK_END);
  EXPECT_EQ(16, E()->CaretPos());
  EXPECT_FALSE(E()->RowEndCaret()) << "the last row ends hard";
  Caret(11);
  PressKey(VK_HOME);
  EXPECT_EQ(0, E()->CaretPos());

  // Here the caret stands at the start of "gamma", where only a wrap divides the rows. A single
  // line break would turn the soft end into a hard one and leave the rows looking the same, so two
  // go in, and the caret moves from 11 to 15.
  Caret(11);
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\ngamma", Memo->Text()) << "at the start of a soft row two line breaks";
  EXPECT_EQ(15, E()->CaretPos());
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\n\r\ngamma", Memo->Text()) << "after a hard line break one";
  // The same offset as before, but asked for as the end of the upper row, so one more break is
  // enough. Together with the three already there it makes four.
  Caret(11, 0, true);
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\n\r\n\r\ngamma", Memo->Text()) << "a row-end caret ends the earlier row: one";
}

TEST_F(KelpMemoOnDisplay, EachTypedCharacterIsOneUndoStepUntilTheFocusMoves) {
  // Three characters give three change events and three undo steps, so one Ctrl+Z takes back only
  // the "c".
  Type(L"abc");
  EXPECT_EQ(L"abc", Memo->Text());
  EXPECT_EQ(3, Events.Changes);
  EXPECT_TRUE(Memo->CanExecute(eaUndo));
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"ab", Memo->Text()) << "only the last character";
  EXPECT_EQ(2, E()->CaretPos());
  EXPECT_EQ(4, Events.Changes) << "an undo is an edit too";
  PressKey('Z', ssCtrl | ssShift);
  EXPECT_EQ(L"abc", Memo->Text());
  EXPECT_EQ(3, E()->CaretPos());

  // A deletion comes back with its selection.
  PressKey('A', ssCtrl);
  PressKey(VK_DELETE);
  EXPECT_EQ(L"", Memo->Text());
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"abc", Memo->Text());
  EXPECT_EQ(3, E()->CaretPos());
  EXPECT_EQ(-3, E()->SignedSelLength());

  // Losing the focus empties the history, and an edit made before the focus returns is not
  // recorded either. Ctrl+Z afterwards must therefore leave the "x" in place.
  ASSERT_TRUE(FocusToStay(Form.get(), Other));
  EXPECT_FALSE(E()->History()->CanUndo()) << "leaving clears the history";
  Memo->Engine()->SetSelection(3, 0, false, false);
  Memo->SetSelText(L"x");
  EXPECT_EQ(L"abcx", Memo->Text());
  EXPECT_FALSE(E()->History()->CanUndo()) << "edits without the focus are not recorded";
  ASSERT_TRUE(FocusToStay(Form.get(), Memo));
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"abcx", Memo->Text()) << "nothing to undo after the focus came back";

  Memo->SetText(L"set");
  EXPECT_FALSE(E()->History()->CanUndo()) << "programmatic text is no step";
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"set", Memo->Text());
}

TEST_F(KelpMemoOnDisplay, DeletingKeysTakeACharacterAWordOrTheSelection) {
  Memo->SetText(L"one two\r\nthree");
  // The offsets are one 0 to 2, a blank 3, two 4 to 6, CR LF 7 and 8, three from 9 on. The word
  // keys differ: Ctrl+Backspace at 7 leaves the blank before the word, while Ctrl+Delete at 0
  // takes the blank after it. Start 2 with length 3 removes "e t".
  const struct {
    const char* Name;
    int Caret, Length;
    WORD Key;
    TShiftState Shift;
    const wchar_t* Want;
  } rows[] = {
      {"Backspace", 3, 0, VK_BACK, 0, L"on two\r\nthree"},
      {"Delete", 0, 0, VK_DELETE, 0, L"ne two\r\nthree"},
      {"Delete before CR LF takes both", 7, 0, VK_DELETE, 0, L"one twothree"},
      {"Backspace after CR LF takes both", 9, 0, VK_BACK, 0, L"one twothree"},
      {"Ctrl+Backspace takes the word", 7, 0, VK_BACK, ssCtrl, L"one \r\nthree"},
      {"Ctrl+Delete takes the word and its blank", 0, 0, VK_DELETE, ssCtrl, L"two\r\nthree"},
      {"a selection goes whole", 2, 3, VK_BACK, 0, L"onwo\r\nthree"},
      {"Backspace at the start", 0, 0, VK_BACK, 0, L"one two\r\nthree"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // The text is set anew for each entry, as the one before may have deleted from it; the wanted
    // texts all start from the full one.
    Memo->SetText(L"one two\r\nthree");
    Caret(row.Caret, row.Length);
    PressKey(row.Key, row.Shift);
    EXPECT_EQ(row.Want, Memo->Text());
  }
}

TEST_F(KelpMemoOnDisplay, AReadOnlyMemoSwallowsTypingButCopiesAndSelectsAll) {
  Memo->SetText(L"hello");
  Memo->SetReadOnly(true);
  // With text on the clipboard, Ctrl+V has something to insert, so an unchanged memo shows that
  // the read-only state stopped the paste.
  SetClipboardNow(L"pasted");
  Type(L"xy");
  PressKey(VK_RETURN);
  PressKey(VK_BACK);
  Caret(0);
  PressKey(VK_DELETE);
  PressKey('V', ssCtrl);
  EXPECT_EQ(L"hello", Memo->Text());
  EXPECT_EQ(0, Events.Changes);
  EXPECT_FALSE(Memo->CanExecute(eaPaste));
  EXPECT_FALSE(Memo->CanExecute(eaCut));
  EXPECT_TRUE(Memo->CanExecute(eaSelectAll));
  // With everything selected, Copy must be on offer, while Delete stays refused although there is
  // a selection. Select All itself is no longer on offer, since it would change nothing.
  PressKey('A', ssCtrl);
  EXPECT_EQ(L"hello", Memo->GetSelText());
  EXPECT_FALSE(Memo->CanExecute(eaSelectAll)) << "all is selected";
  EXPECT_TRUE(Memo->CanExecute(eaCopy));
  EXPECT_FALSE(Memo->CanExecute(eaDelete));
  PressKey('C', ssCtrl);
  EXPECT_EQ(L"hello", ClipboardNow());
  // On a read-only memo the cut key must not remove the selection, which still covers the whole
  // text here.
  PressKey('X', ssCtrl);
  EXPECT_EQ(L"hello", Memo->Text());
}

TEST_F(KelpMemoOnDisplay, ClipboardKeysCopyCutAndPasteAndAnUnreadableClipboardChangesNothing) {
  Memo->SetText(L"hello world");
  // The older key set is checked first: Ctrl+Insert copies, Shift+Delete cuts and Shift+Insert
  // pastes. The copy is made with the caret at the right end, the cut with it at the left end.
  Caret(5, -5);
  PressKey(VK_INSERT, ssCtrl);
  EXPECT_EQ(L"hello", ClipboardNow());
  Caret(6, 5);
  PressKey(VK_DELETE, ssShift);
  EXPECT_EQ(L"world", ClipboardNow());
  EXPECT_EQ(L"hello ", Memo->Text());
  EXPECT_TRUE(Memo->CanExecute(eaPaste));
  PressKey(VK_INSERT, ssShift);
  EXPECT_EQ(L"hello world", Memo->Text());
  EXPECT_EQ(11, E()->CaretPos());
  // The pasted text holds a line break, so the memo must show two rows, yet one Ctrl+Z has to take
  // both lines away again.
  SetClipboardNow(L"line\r\nbreak");
  PressKey('V', ssCtrl);
  EXPECT_EQ(L"hello worldline\r\nbreak", Memo->Text());
  EXPECT_EQ(2u, RowTexts(E()).size());
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"hello world", Memo->Text()) << "a paste is one step";

  Caret(0, 5);
  // While another window holds the clipboard open, the memo cannot open it and the paste must
  // fail. The text and the five selected characters have to survive, so the selection may not be
  // deleted before the clipboard has been read. The clipboard is closed again before the checks.
  HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, holder);
  ASSERT_TRUE(OpenClipboard(holder));
  Memo->Execute(eaPaste);
  CloseClipboard();
  DestroyWindow(holder);
  EXPECT_EQ(L"hello world", Memo->Text());
  EXPECT_EQ(5, Memo->GetSelLength());
}

TEST_F(KelpMemoOnDisplay, TheCaretBlinksOnlyWhileFocusedAndOnlyWithABlinkTime) {
  const struct {
    const char* Name;
    TKelpCaretBlinkTimeFunc Func;
    bool Timer;
  } rows[] = {{"500 ms", &Blink500, true}, {"never", &BlinkNever, false}, {"infinite", &BlinkInfinite, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // The function goes in before the focus moves away and back, so that the memo gains the focus
    // with this entry's blink time in force. Unfocused, there is neither a timer nor a visible
    // caret; focused, the caret shows even where no timer runs.
    TCaretBlinkScope blink(row.Func);
    ASSERT_TRUE(FocusToStay(Form.get(), Other));
    EXPECT_EQ(nullptr, E()->CaretTimer());
    EXPECT_FALSE(E()->MemoViewInfo()->CaretVisible());
    ASSERT_TRUE(FocusToStay(Form.get(), Memo));
    EXPECT_TRUE(E()->MemoViewInfo()->CaretVisible());
    ASSERT_EQ(row.Timer, E()->CaretTimer() != nullptr);
    // Two of the three entries expect no timer, so the interval may be read only where one exists.
    if (row.Timer) {
      EXPECT_EQ(500u, E()->CaretTimer()->Interval());
    }
  }
}

TEST_F(KelpMemoOnDisplay, TypingPastTheBottomScrollsTheCaretRowJustIntoView) {
  const int rowHeight = RowHeight(Memo);
  // Five rows and the 2-pixel borders above and below, so the sixth row is the first that does not
  // fit.
  Memo->SetHeight(4 + 5 * rowHeight);
  TKelpMemoViewInfo* view = E()->MemoViewInfo();
  // Enter comes before each line but the first, so the text does not end in a line break and five
  // lines make five rows.
  for (const wchar_t* line : {L"1", L"2", L"3", L"4", L"5"}) {
    if (line[0] != L'1')
      PressKey(VK_RETURN);
    Type(line);
  }
  EXPECT_EQ(0, view->ViewportY()) << "five rows fit";
  // The sixth row makes the content one row taller than the view. The caret's lower edge must then
  // meet the lower edge of the view exactly, which rules out scrolling further than needed.
  PressKey(VK_RETURN);
  Type(L"6");
  EXPECT_EQ(rowHeight, view->ViewportY()) << "one row up, and no more";
  EXPECT_EQ(kpFontTextHeight(Memo->Font()), view->VScrollBar()->ScrollInfo().LineSize) << "a line of Qq";
  const RECT caret = view->ContentToClient(view->CaretRect());
  EXPECT_EQ(view->ClientBounds().bottom, caret.bottom);
  EXPECT_GE(caret.top, view->ClientBounds().top);

  // Five lines of one digit and a CR LF take 15 characters and the "6" ends at 16. Ctrl+Up moves
  // only the view, so the caret may end up outside it.
  PressKey(VK_UP, ssCtrl);
  EXPECT_EQ(0, view->ViewportY()) << "Ctrl+Up scrolls a line";
  EXPECT_EQ(16, E()->CaretPos()) << "and leaves the caret";
  PressKey(VK_HOME, ssCtrl);
  EXPECT_EQ(0, view->ViewportY());
  // With six rows, five of them in view, the view can move by one row only. That is less than a
  // page, so the caret goes to the end of the text instead of keeping its place in the view.
  PressKey(VK_NEXT);
  EXPECT_EQ(rowHeight, view->ViewportY()) << "the view moved less than a page";
  EXPECT_EQ(16, E()->CaretPos()) << "so the caret went to the end";

  // Twenty lines of "Lnn": a whole page down keeps the caret's place in the view.
  std::wstring lines;
  for (int i = 0; i < 20; ++i)
    lines += (i > 0 ? L"\r\n" : L"") + std::wstring(L"L") + wchar_t(L'0' + i / 10) + wchar_t(L'0' + i % 10);
  Memo->SetText(lines);
  Caret(1);
  PressKey(VK_NEXT);
  EXPECT_EQ(5 * rowHeight, view->ViewportY());
  EXPECT_EQ(5 * 5 + 1, E()->CaretPos()) << "row 5, the same column";
  // An undo takes the text back without moving the view to the start (and from there to the
  // caret in the middle of the view).
  Caret(7 * 5 + 1);
  Type(L"x");
  PressKey('Z', ssCtrl);
  EXPECT_EQ(lines, Memo->Text());
  EXPECT_EQ(5 * rowHeight, view->ViewportY()) << "the view stays";
  Caret(5 * 5 + 1);
  // A picture for a person to look at: the scrolled memo with its bar.
  WriteSamplePicture(*PaintControl(Memo), L"KelpMemo.Scrolled.png");
  PressKey(VK_PRIOR);
  EXPECT_EQ(0, view->ViewportY());
  EXPECT_EQ(1, E()->CaretPos());
}

// ---- Lines, selection region and the text hit test ---------------------------------------------

namespace {

// A word-wrapped memo without a window: "alpha beta " and "gamma", then a hard line "delta".
class KelpMemoRows : public ::testing::Test {
protected:
  // Made anew for each case and never given a window; layout, selection region and hit test are
  // read without one.
  TOwned<TKelpMemo> Memo = MakeOwned<TKelpMemo>();

  void SetUp() override {
    Memo->SetWordWrap(true);
    Memo->SetWidth(WidthThatWrapsAfterBeta(Memo.get()));
    Memo->SetText(kWrapped + L"\r\ndelta");
    ASSERT_EQ((std::vector<std::wstring>{L"alpha beta ", L"gamma", L"delta"}), RowTexts(Memo->Engine()));
  }
  TKelpMemoLines* Lines() { return Memo->Lines(); }
  RECT RowBounds(int index) { return Memo->Engine()->TextLayout()->Rows()->Item(index)->Bounds; }
  // Takes content coordinates, the same ones the row and character bounds use, so no conversion is
  // needed. The region is asked for again on each call, as the selection may have changed.
  bool InRegion(int x, int y) { return PtInRegion(Memo->Engine()->MemoViewInfo()->SelectionRegion()->Handle(), x, y); }
};

}  // namespace

TEST_F(KelpMemoRows, LinesAreTheVisualRowsAndEveryChangeSetsTheWholeText) {
  // Two lines of text make three entries, because the first one wraps. Indexes into Lines
  // therefore depend on the memo's width and font.
  EXPECT_EQ(3, Lines()->Count());
  EXPECT_EQ(L"gamma", Lines()->Get(1));
  EXPECT_EQ(nullptr, Lines()->GetObject(1));
  Lines()->PutObject(1, Memo.get());
  EXPECT_EQ(kWrapped + L"\r\ndelta", Lines()->GetText());

  // Only the characters of the visual row are replaced. "GAMMA" still wraps, so "delta" keeps
  // index 2 for the next call.
  Lines()->Put(1, L"GAMMA");
  EXPECT_EQ(L"alpha beta GAMMA\r\ndelta", Memo->Text()) << "the row's line break stays";
  Lines()->Put(2, L"x");
  EXPECT_EQ(L"alpha beta GAMMA\r\nx", Memo->Text());
  // Deleting the row takes "GAMMA" and the line break behind it, which joins "x" to the soft row
  // above.
  Lines()->Delete(1);
  EXPECT_EQ(L"alpha beta x", Memo->Text()) << "the row and its line break";

  Memo->SetText(L"one\r\ntwo");
  Lines()->Insert(0, L"zero");
  EXPECT_EQ(L"zero\r\none\r\ntwo", Memo->Text());
  EXPECT_EQ(3, Lines()->Count());
  // An index equal to Count appends, with the line break before the new text instead of after it.
  Lines()->Insert(3, L"three");
  EXPECT_EQ(L"zero\r\none\r\ntwo\r\nthree", Memo->Text());
  Lines()->Insert(1, L"half");
  EXPECT_EQ(L"zero\r\nhalf\r\none\r\ntwo\r\nthree", Memo->Text());
  // Insert accepts 0 to Count, so the first index beyond that is Count + 1. For reading, Count
  // itself is already out of bounds, as the next check shows.
  for (int index : {-1, Lines()->Count() + 1}) {
    SCOPED_TRACE(index);
    EXPECT_THROW_MSG(Lines()->Insert(index, L"x"), EInvalidArgument, L"Index out of bounds");
  }
  EXPECT_THROW_MSG(Lines()->Get(Lines()->Count()), EInvalidArgument, L"Index out of bounds");
  EXPECT_THROW_MSG(Lines()->Put(-1, L"x"), EInvalidArgument, L"Index out of bounds");
  EXPECT_THROW_MSG(Lines()->Delete(99), EInvalidArgument, L"Index out of bounds");
  EXPECT_EQ(L"zero\r\nhalf\r\none\r\ntwo\r\nthree", Memo->Text()) << "a refused change changes nothing";

  Lines()->Clear();
  EXPECT_EQ(L"", Memo->Text());
  Lines()->Insert(0, L"only");
  EXPECT_EQ(L"only", Memo->Text()) << "no line break into an empty text";

  // A list's text puts a line break after its last entry too, and the memo keeps it. The
  // assignment to the other memo must carry it over as well.
  TOwned<TKelpStringList> list = MakeOwned<TKelpStringList>();
  list->Add(L"first");
  list->Add(L"second");
  Memo->SetLines(list.get());
  EXPECT_EQ(L"first\r\nsecond\r\n", Memo->Text()) << "a string list's text ends every line";
  TOwned<TKelpMemo> other = MakeOwned<TKelpMemo>();
  other->Lines()->Assign(Lines());
  EXPECT_EQ(Memo->Text(), other->Text());
  EXPECT_NE(nullptr, kpFindPropInfo(TKelpMemo::StaticClassType(), L"Lines"));
  // The property is published but not marked as stored; its content is the same text that the Text
  // property holds.
  EXPECT_FALSE(kpIsStoredProp(Memo.get(), kpGetPropInfo(TKelpMemo::StaticClassType(), L"Lines")));
}

TEST_F(KelpMemoRows, TheSelectionRegionRunsRowByRowBetweenItsEnds) {
  TKelpMemoSubClass* e = Memo->Engine();
  // Counting from 0, index 3 is the "h" of "alpha" and index 13 the first "m" of "gamma", whose
  // row starts at 11. These two give the left and right limits of the region.
  RECT third{};
  ASSERT_TRUE(e->TextLayout()->FindCharBounds(3, third));
  RECT m{};
  ASSERT_TRUE(e->TextLayout()->FindCharBounds(13, m));  // the "m" of "gamma"
  const RECT first = RowBounds(0), second = RowBounds(1);
  const int firstY = (first.top + first.bottom) / 2, secondY = (second.top + second.bottom) / 2;

  // From the "p" of "alpha" to the first "m" of "gamma", made either way.
  for (bool caretAtEnd : {true, false}) {
    SCOPED_TRACE(caretAtEnd ? "caret at the end" : "caret at the start");
    // Start 3 and length 10 cover offsets 3 to 12, so character 13 lies just outside. The region
    // may not depend on which end holds the caret, hence the two passes.
    e->SelectRange(3, 10, caretAtEnd);
    EXPECT_FALSE(InRegion(third.left - 1, firstY)) << "left of the start";
    EXPECT_TRUE(InRegion(third.left, firstY));
    EXPECT_TRUE(InRegion(first.right - 1, firstY)) << "the start row's right part";
    EXPECT_TRUE(InRegion(second.left, secondY)) << "the end row's left part";
    EXPECT_TRUE(InRegion(m.left - 1, secondY));
    EXPECT_FALSE(InRegion(m.left, secondY)) << "right of the end";
    EXPECT_FALSE(InRegion(first.right - 1, RowBounds(2).top + 1)) << "the row after";
  }
  // The length is cut at the end of the text. The region is half open: the last pixel column
  // before the right edge belongs to it, the edge itself does not.
  e->SelectRange(13, 99, false);
  EXPECT_TRUE(InRegion(RowBounds(2).right - 1, RowBounds(2).top + 1)) << "to the end: the last character's right edge";
  EXPECT_FALSE(InRegion(RowBounds(2).right, RowBounds(2).top + 1));
  e->SetSelection(5, 0, false, false);
  EXPECT_TRUE(e->MemoViewInfo()->SelectionRegion()->IsEmpty());

  // The empty row has no character to give it a width, so a strip of 4 pixels stands for the
  // selected line break: columns 0 to 3 are in, column 4 is out.
  Memo->SetText(L"a\r\n\r\nb");
  e->SelectRange(0, 6, true);
  const RECT empty = RowBounds(1);
  EXPECT_TRUE(InRegion(empty.left + 3, (empty.top + empty.bottom) / 2)) << "an empty row counts 4 pixels";
  EXPECT_FALSE(InRegion(empty.left + 4, (empty.top + empty.bottom) / 2));
}

TEST_F(KelpMemoRows, TheTextHitTestNamesTheEngineAndShowsTheIBeamOrTheHandOverALink) {
  TKelpMemoSubClass* e = Memo->Engine();
  const POINT inText = e->MemoViewInfo()->ContentToClient(POINT{1, (RowBounds(0).top + RowBounds(0).bottom) / 2});
  // Asking for the cursor also runs the hit test, and the next two checks read what it left
  // behind. They must follow this call for the same point.
  EXPECT_EQ(crIBeam, Memo->GetCursor(inText));
  EXPECT_EQ(static_cast<TObject*>(e), static_cast<TObject*>(e->HitTest()->GetData(L"viewinfo")));
  EXPECT_EQ(0, e->TextHitTest()->HitCharIndex());
  // The point is below the last row and near its left edge, yet the hit index is the end of the
  // text, not the start of that row.
  const POINT below = e->MemoViewInfo()->ContentToClient(POINT{1, RowBounds(2).bottom + 20});
  EXPECT_EQ(crIBeam, Memo->GetCursor(below));
  EXPECT_EQ(e->TextLength(), e->TextHitTest()->HitCharIndex()) << "the nearest position: the end";

  TKelpTextImporterSettings links;
  // Links are found only when the importer is told to look for them. "see " takes offsets 0 to 3,
  // so index 6 is well inside the address.
  links.DetectURLs = true;
  e->SetTextWithSettings(L"see www.example.com now", links);
  RECT linkChar{};
  ASSERT_TRUE(e->TextLayout()->FindCharBounds(6, linkChar));
  const POINT overLink = e->MemoViewInfo()->ContentToClient(POINT{linkChar.left + 1, (linkChar.top + linkChar.bottom) / 2});
  EXPECT_EQ(crHandPoint, Memo->GetCursor(overLink));

  // The wheel scrolls lines of "Qq".
  Memo->SetWordWrap(false);
  std::wstring lines = L"1";
  for (int i = 2; i <= 40; ++i)
    lines += L"\r\n" + std::to_wstring(i);
  Memo->SetText(lines);
  e->MouseWheel(mwdDown, 0);
  // The number of lines per step is read at run time, because it can differ from one system to
  // another.
  EXPECT_EQ(TKelpMouseWheel::GetScrollLines(0) * kpFontTextHeight(Memo->Font()), e->MemoViewInfo()->ViewportY());
}

// ---- Painting, the mouse and the context menu on a form ----------------------------------------

namespace {

// Four colours that are far apart, so that a counted pixel can belong to only one of background,
// text, selection and selected text.
constexpr TColor kContent = RGB(255, 255, 255);
constexpr TColor kMemoText = RGB(0, 0, 255);
constexpr TColor kSelected = RGB(0, 160, 0);
constexpr TColor kSelectedText = RGB(255, 255, 0);

// Counts exact matches only, so the blended pixels at smoothed glyph edges are left out. The
// rectangle is half open, like the bounds it is given.
int CountPixels(const TTestDib& dib, const RECT& r, TColor colour) {
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      count += dib.Pixel(x, y) == DibColor(colour) ? 1 : 0;
  return count;
}

// Keeps each address and reports the event as handled, so that the click goes no further than the
// recorder.
struct THyperlinkRecorder {
  std::vector<std::wstring> Urls;
  void Hyperlink(TObject*, const std::wstring& url, bool& handled) {
    Urls.push_back(url);
    handled = true;
  }
};

// Counts the requests and reports them as handled, so that no menu opens and no menu loop holds up
// the case.
struct TContextPopupTaker {
  int Calls = 0;
  void Popup(TObject*, POINT, bool& handled) {
    ++Calls;
    handled = true;
  }
};

// The memo wrapped after "beta" with "alpha beta gamma", then "delta" on a line of its own.
class KelpMemoMouseOnDisplay : public KelpMemoOnDisplay {
protected:
  void SetUp() override {
    // The base fixture has to come first, as it creates the memo, the form and the focus that the
    // rest relies on.
    KelpMemoOnDisplay::SetUp();
    Memo->SetWordWrap(true);
    Memo->SetWidth(WidthThatWrapsAfterBeta(Memo));
    Memo->SetText(kWrapped + L"\r\ndelta");
    ASSERT_EQ((std::vector<std::wstring>{L"alpha beta ", L"gamma", L"delta"}), RowTexts(E()));
  }
  // The client point in the middle of the character at Index.
  POINT AtChar(int index) {
    // Returns a value, so it cannot use a fatal assertion; a failed lookup is recorded and the
    // point comes from an empty rectangle. The result holds for the present scroll position and
    // must be asked for again after the view has moved.
    RECT r{};
    EXPECT_TRUE(E()->TextLayout()->FindCharBounds(index, r));
    return E()->MemoViewInfo()->ContentToClient(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  // The real cursor to Point first; then Count presses and releases of Button in place.
  void Click(POINT point, int count = 1, TMouseButton button = mbLeft) {
    // The messages alone would not make the memo hovered, so the cursor goes there first and the
    // memo has to notice it before anything is posted.
    ASSERT_TRUE(MoveCursorTo(Memo->ClientToScreen(point)));
    ASSERT_TRUE(PumpMessagesUntil([&] { return Memo->MouseInControl(); }));
    const UINT down = button == mbLeft ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    const WPARAM held = button == mbLeft ? MK_LBUTTON : MK_RBUTTON;
    for (int i = 0; i < count; ++i) {
      PostMessageW(Memo->Handle(), down, held, MAKELPARAM(point.x, point.y));
      // For both buttons the release message has the value directly after the press, so adding 1
      // gives the matching one.
      PostMessageW(Memo->Handle(), down + 1, 0, MAKELPARAM(point.x, point.y));
    }
    ProcessInput();
    PumpPendingMessages();
  }
};

}  // namespace

TEST_F(KelpMemoMouseOnDisplay, ClicksPlaceTheCaretAndTwoOrThreeSelectAWordOrARow) {
  // The click is at the middle of the character, where rounding may put the caret on either side
  // of it, so 1 and 2 are both accepted.
  Click(AtChar(1));
  EXPECT_TRUE(E()->CaretPos() == 1 || E()->CaretPos() == 2) << E()->CaretPos();
  EXPECT_EQ(0, E()->SignedSelLength());

  // Three clicks take the visual row, 0 to 11, not the whole line up to the line break. Position
  // 11 also starts the next row, so the row-end flag must be set to show the caret where the
  // selection ends.
  Click(AtChar(2), 3);
  EXPECT_EQ(3, E()->ClickCount());
  EXPECT_EQ(11, E()->CaretPos()) << "the visual row, the caret at its end";
  EXPECT_EQ(-11, E()->SignedSelLength());
  EXPECT_TRUE(E()->RowEndCaret());

  Click(AtChar(13), 3);
  EXPECT_EQ(16, E()->CaretPos());
  EXPECT_EQ(-5, E()->SignedSelLength()) << "exactly the second row";

  // Index 7 is the "e" of "beta". The word runs from 6 to 10 and the blank after it makes 11, the
  // shared position once more.
  Click(AtChar(7), 2);
  EXPECT_EQ(L"beta ", Memo->GetSelText()) << "the word and the space after it";
  EXPECT_EQ(11, E()->CaretPos());
  EXPECT_TRUE(E()->RowEndCaret()) << "shown at the end of its row";
  EXPECT_EQ(6, E()->SelAnchor());

  // With Shift a click extends from the anchor.
  Click(AtChar(18));
  const int caret = E()->CaretPos();
  // Sets the anchor at a known place, as the click may have left the caret at either side of the
  // character.
  E()->SetSelection(caret, 0, false, false);
  PressKey(VK_SHIFT, ssShift);
  // Both the modifier state and the flags in the messages say that Shift is down. The state may be
  // reset only after ProcessInput, since the memo handles the posted messages there.
  SetModifiers(ssShift);
  PostMessageW(Memo->Handle(), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(AtChar(3).x, AtChar(3).y));
  PostMessageW(Memo->Handle(), WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(AtChar(3).x, AtChar(3).y));
  ProcessInput();
  SetModifiers(0);
  // The signed length is the anchor less the caret. This holds whichever side of character 3 the
  // caret landed on.
  EXPECT_EQ(caret - E()->CaretPos(), E()->SignedSelLength());
  EXPECT_LT(E()->CaretPos(), 5);
}

TEST_F(KelpMemoMouseOnDisplay, ARightClickKeepsTheSelectionInsideItAndMovesTheCaretOutside) {
  TContextPopupTaker taker;
  Memo->OnContextPopup = TContextPopupEvent::Bind<&TContextPopupTaker::Popup>(&taker);
  // Offsets 6 to 9 are "beta". Index 7 lies inside, so the right click must keep the selection;
  // index 13 lies outside, so the selection must go and the caret land on one side of that
  // character.
  E()->SelectRange(6, 4, true);
  Click(AtChar(7), 1, mbRight);
  EXPECT_EQ(1, taker.Calls);
  EXPECT_EQ(L"beta", Memo->GetSelText()) << "inside: kept";
  Click(AtChar(13), 1, mbRight);
  EXPECT_EQ(2, taker.Calls);
  EXPECT_EQ(0, Memo->GetSelLength()) << "outside: the caret moved";
  EXPECT_GE(E()->CaretPos(), 13);
  EXPECT_LE(E()->CaretPos(), 14);
}

TEST_F(KelpMemoMouseOnDisplay, AClickOnALinkWhereTheCaretStandsOpensIt) {
  THyperlinkRecorder links;
  Memo->OnHyperlink() = TKelpHyperlinkEvent::Bind<&THyperlinkRecorder::Hyperlink>(&links);
  TKelpTextImporterSettings settings;
  settings.DetectURLs = true;
  // Without wrapping the text stays on one row, so a narrow width cannot split the link.
  Memo->SetWordWrap(false);
  E()->SetTextWithSettings(L"see www.example.com now", settings);
  Click(AtChar(0));
  EXPECT_TRUE(links.Urls.empty()) << "no link there";
  Click(AtChar(8));
  ASSERT_EQ(1u, links.Urls.size());
  // Only part of the address is looked for, so that a scheme put in front of it by the detection
  // does no harm.
  EXPECT_NE(std::wstring::npos, links.Urls[0].find(L"www.example.com")) << kpWideToUtf8(links.Urls[0]);
}

TEST_F(KelpMemoMouseOnDisplay, DraggingBelowTheViewScrollsItAndExtendsTheSelection) {
  std::wstring text;
  for (int i = 0; i < 60; ++i)
    text += (i > 0 ? L"\r\n" : L"") + std::wstring(L"line ") + std::to_wstring(i);
  Memo->SetWordWrap(false);
  Memo->SetText(text);
  // Measured before the drag begins, because the measuring resets the caret and the view.
  const int rowHeight = RowHeight(Memo);
  TKelpMemoViewInfo* view = E()->MemoViewInfo();
  ASSERT_TRUE(view->VScrollBar()->Visible());
  const POINT start = AtChar(1);
  ASSERT_TRUE(MoveCursorTo(Memo->ClientToScreen(start)));
  ASSERT_TRUE(PumpMessagesUntil([&] { return Memo->MouseInControl(); }));
  // The drag uses the button helper and cursor moves instead of Click's posted messages, as the
  // button must stay down while the view scrolls.
  ASSERT_TRUE(SendLeftButton(true));
  const int anchor = E()->CaretPos();
  // Down through the view to a few pixels above its bottom edge, inside the auto-scroll zone.
  const int bottom = view->ClientBounds().bottom - 4;
  for (int y = start.y + 10; y < bottom; y += 20)
    ASSERT_TRUE(MoveCursorTo(Memo->ClientToScreen(POINT{start.x, y})));
  ASSERT_TRUE(MoveCursorTo(Memo->ClientToScreen(POINT{start.x, bottom})));
  // The result is kept and checked only after the button is released, so that a view that did not
  // scroll does not leave the button held down for the following cases.
  const bool scrolled = PumpMessagesUntil([&] { return view->ViewportY() > 3 * rowHeight; });
  EXPECT_NE(nullptr, E()->DragAndDropController()->AutoScrollTimer());
  ASSERT_TRUE(SendLeftButton(false));
  EXPECT_TRUE(scrolled) << "the auto-scroll timer moved the view";
  // The caret plus the signed length gives the anchor, which must still be where the press put it,
  // however far the view has scrolled.
  EXPECT_EQ(anchor, E()->CaretPos() + E()->SignedSelLength()) << "from where the drag started";
  const RECT caret = view->ContentToClient(view->CaretRect());
  EXPECT_GT(E()->CaretPos(), 100) << "to rows that were below the view";
  EXPECT_LE(caret.bottom, view->ClientBounds().bottom) << "the caret row in view";
  EXPECT_EQ(nullptr, E()->DragAndDropController()->DragObject()) << "the drag ended with the release";
}

TEST_F(KelpMemoMouseOnDisplay, TheSelectionIsPaintedOnlyWhileFocusedAndTheCaretInItsVisiblePhase) {
  // A timer must exist for its handler to be called by hand below, but it may not tick by itself.
  // The focus goes away and back so that the memo starts one with this blink time.
  TCaretBlinkScope blink(&BlinkHour);
  ASSERT_TRUE(FocusToStay(Form.get(), Other));
  ASSERT_TRUE(FocusToStay(Form.get(), Memo));
  ASSERT_NE(nullptr, E()->CaretTimer());
  TKelpStyleMemo* style = Memo->Style();
  style->ColorContent()->SetAsColor(kContent);
  style->ColorText()->SetAsColor(kMemoText);
  style->ColorContentSelected()->SetAsColor(kSelected);
  style->ColorTextSelected()->SetAsColor(kSelectedText);
  TKelpMemoViewInfo* view = E()->MemoViewInfo();
  const auto rowOnClient = [&](int index) { return view->ContentToClient(E()->TextLayout()->Rows()->Item(index)->Bounds); };
  const auto charOnClient = [&](int index) {
    RECT r{};
    EXPECT_TRUE(E()->TextLayout()->FindCharBounds(index, r));
    return view->ContentToClient(r);
  };

  // From the "h" of "alpha" to the first "m" of "gamma".
  E()->SelectRange(3, 10, true);
  const RECT first = rowOnClient(0), second = rowOnClient(1), start = charOnClient(3), end = charOnClient(13);
  // The measured areas keep a pixel or two away from the characters at both ends, so a glyph that
  // reaches over its bounds does not count against the result.
  const RECT startRowRight{start.right + 2, first.top, first.right, first.bottom};
  const RECT endRowLeft{second.left, second.top, end.left - 1, second.bottom};
  const RECT leftOfStart{first.left, first.top, start.left, first.bottom};
  const RECT rightOfEnd{end.left + 1, second.top, second.right + 10, second.bottom};
  const auto area = [](const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); };
  {
    std::unique_ptr<TTestDib> dib = PaintControl(Memo);
    WriteSamplePicture(*dib, L"KelpMemo.Selection.png");
    // More than half is asked for, not the whole area: the glyphs are drawn over the selection and
    // take some of its pixels.
    EXPECT_GT(CountPixels(*dib, startRowRight, kSelected), area(startRowRight) / 2) << "the start row's right part";
    EXPECT_GT(CountPixels(*dib, endRowLeft, kSelected), area(endRowLeft) / 2) << "the end row's left part";
    EXPECT_EQ(0, CountPixels(*dib, leftOfStart, kSelected));
    EXPECT_EQ(0, CountPixels(*dib, rightOfEnd, kSelected));
  }
  ASSERT_TRUE(FocusToStay(Form.get(), Other));
  EXPECT_EQ(0, CountPixels(*PaintControl(Memo), Memo->ClientRect(), kSelected)) << "unfocused, no selection shows";

  // The caret on the empty last row, where no glyph is.
  ASSERT_TRUE(FocusToStay(Form.get(), Memo));
  // "abc" and its CR LF take 5 characters, so the caret at 5 stands on an empty row and each
  // text-coloured pixel in its rectangle is its own. An exact count is possible there.
  Memo->SetText(L"abc\r\n");
  E()->SetSelection(5, 0, false, false);
  const RECT caret = view->ContentToClient(view->CaretRect());
  ASSERT_TRUE(view->CaretVisible());
  EXPECT_EQ(area(caret), CountPixels(*PaintControl(Memo), caret, kMemoText)) << "the visible phase";
  TKelpTimer* timer = E()->CaretTimer();
  // Calling the handler stands for one tick: the first hides the caret, the second shows it again.
  timer->OnTimer()(timer);
  EXPECT_FALSE(view->CaretVisible());
  EXPECT_EQ(0, CountPixels(*PaintControl(Memo), caret, kMemoText)) << "the other phase";
  timer->OnTimer()(timer);
  EXPECT_EQ(area(caret), CountPixels(*PaintControl(Memo), caret, kMemoText));
}

// On the screen, not in a DIB painted on purpose: what the memo invalidates shows there.
TEST_F(KelpMemoMouseOnDisplay, TheBordersShowTheFocusAndTheHoverAndTheSelectionOnlyTheFocus) {
  constexpr TColor kBorder = RGB(200, 0, 0), kHovered = RGB(0, 200, 0), kFocused = RGB(0, 0, 200);
  TKelpStyleMemo* style = Memo->Style();
  style->ColorBorder()->SetAsColor(kBorder);
  style->ColorBorderHovered()->SetAsColor(kHovered);
  style->ColorBorderFocused()->SetAsColor(kFocused);
  style->ColorContent()->SetAsColor(kContent);
  style->ColorContentSelected()->SetAsColor(kSelected);
  E()->SelectRange(0, 5, true);
  Memo->Invalidate();
  const POINT topLeft = Memo->ClientToScreen(POINT{0, 0});
  const RECT screen{topLeft.x, topLeft.y, topLeft.x + Memo->Width(), topLeft.y + Memo->Height()};
  // Painting arrives with the messages, so a single shot could come too early. The screen is
  // captured again while messages are pumped, until the test accepts a shot or the wait gives up.
  const auto shows = [&](const char* name, const std::function<bool(const TTestDib&)>& test) {
    const bool shown = PumpMessagesUntil([&] { return test(*CaptureScreen(screen)); });
    EXPECT_TRUE(shown) << name;
    return shown;
  };
  // The inner function keeps its own copy of the colour, as it is called after the outer one has
  // returned.
  const auto border = [](TColor colour) {
    return [colour](const TTestDib& shot) { return shot.Pixel(0, 0) == DibColor(colour); };
  };
  // A shot starts at the memo's top-left corner, so client coordinates can be used as pixel
  // positions in it.
  const RECT selection = E()->MemoViewInfo()->ContentToClient(E()->TextLayout()->Rows()->Item(0)->Bounds);
  const auto selectionShows = [&](bool shown) {
    return [&, shown](const TTestDib& shot) { return (CountPixels(shot, selection, kSelected) > 0) == shown; };
  };

  shows("focused", border(kFocused));
  shows("the selection while focused", selectionShows(true));
  EXPECT_EQ(DibColor(kContent), CaptureScreen(screen)->Pixel(Memo->Width() - 10, Memo->Height() - 10));
  // The cursor has been away from the memo since the fixture's set-up, so losing the focus must
  // lead to the plain border and not to the hovered one.
  ASSERT_TRUE(FocusToStay(Form.get(), Other));
  shows("unfocused", border(kBorder));
  shows("no selection unfocused", selectionShows(false));

  // The other memo has the focus here; with its own, the memo could show the focused border
  // instead of the hovered one.
  ASSERT_TRUE(MoveCursorTo(Memo->ClientToScreen(POINT{Memo->Width() / 2, Memo->Height() / 2})));
  ASSERT_TRUE(PumpMessagesUntil([&] { return Memo->MouseInControl(); }));
  shows("hovered", border(kHovered));
  ASSERT_TRUE(MoveCursorTo(POINT{5, 5}));
  ASSERT_TRUE(PumpMessagesUntil([&] { return !Memo->MouseInControl(); }));
  shows("left", border(kBorder));

  // A transparent memo leaves its content to the form behind it.
  Form->SetColor(RGB(90, 90, 90));
  Memo->SetTransparent(true);
  Memo->Invalidate();
  shows("transparent", [&](const TTestDib& shot) {
    return shot.Pixel(Memo->Width() - 10, Memo->Height() - 10) == DibColor(RGB(90, 90, 90));
  });
}

TEST_F(KelpMemoMouseOnDisplay, LinesChangesAreNoUndoSteps) {
  Type(L"x");
  ASSERT_TRUE(E()->History()->CanUndo());
  // The typed character leaves a known number of steps. After one change, one insertion and one
  // deletion the count must be the same: nothing added and nothing cleared.
  const int steps = E()->History()->UndoCount();
  Memo->Lines()->Put(0, L"new first row");
  Memo->Lines()->Insert(0, L"top");
  Memo->Lines()->Delete(1);
  EXPECT_EQ(steps, E()->History()->UndoCount()) << "none of them recorded";
}

namespace {

// What the menu showed, copied while it was open. Both lists have one entry for each item,
// separators included, so the same index means the same item.
struct TMemoShownMenu {
  std::vector<std::wstring> Captions;
  std::vector<bool> Enabled;
  TComponent* Owner = nullptr;
};

// A right click at Point of Memo, the real cursor there first; the menu that opens is read from
// inside its loop, then Escape closes it.
TMemoShownMenu MemoRightClickAndRead(TKelpCustomMemo* memo, POINT point) {
  TMemoShownMenu shown;
  bool read = false;
  // The script runs inside the menu's own loop and returns false until the menu's window is
  // visible, so it is tried again. Items and owner are read before Escape is posted, as the menu
  // closes after that. It writes to locals declared before it, which therefore outlive it.
  TMenuScript script({[&] {
    TKelpPopupMenu* menu = TKelpEditContextMenu::Menu();
    if (menu == nullptr || menu->Window() == nullptr || !IsWindowVisible(menu->Window()->Handle()))
      return false;
    shown.Owner = menu->Owner();
    for (int i = 0; i < menu->Items()->Count(); ++i) {
      shown.Captions.push_back(menu->Items()->Items(i)->Caption());
      shown.Enabled.push_back(menu->Items()->Items(i)->Enabled());
    }
    read = true;
    PostKey(VK_ESCAPE);
    return true;
  }});
  EXPECT_TRUE(MoveCursorTo(memo->ClientToScreen(point)));
  PostMessageW(memo->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(point.x, point.y));
  PostMessageW(memo->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(point.x, point.y));
  // Before the right click is handled there is no menu window either, so a closed menu alone does
  // not end the wait; the script must also have read it.
  PumpMessagesUntil([&] {
    TKelpPopupMenu* menu = TKelpEditContextMenu::Menu();
    return read && (menu == nullptr || menu->Window() == nullptr);
  });
  PumpPendingMessages();
  return shown;
}

}  // namespace

TEST_F(KelpMemoMouseOnDisplay, TheContextMenuOffersTheEnginesEditActions) {
  const std::vector<std::wstring> captions = {L"Undo", L"-", L"Cut", L"Copy", L"Paste", L"Delete", L"-", L"Select All"};
  // Paste is enabled only with something to paste, so the clipboard is filled before the menu is
  // asked for.
  SetClipboardNow(L"pasted");
  E()->SelectRange(6, 4, true);
  TMemoShownMenu shown = MemoRightClickAndRead(Memo, AtChar(7));
  EXPECT_EQ(captions, shown.Captions);
  // Separators count as enabled items.
  EXPECT_EQ((std::vector<bool>{false, true, true, true, true, true, true, true}), shown.Enabled) << "no Undo before an edit";
  EXPECT_EQ(static_cast<TComponent*>(E()), shown.Owner);
  EXPECT_EQ(L"beta", Memo->GetSelText()) << "the right click kept the selection";

  // The typed letter replaces the selected "beta" and gives Undo a step. A new selection is then
  // needed for Cut, Copy and Delete, and the click at index 2 falls inside it, so it is kept.
  Type(L"B");
  E()->SelectRange(0, 5, true);
  shown = MemoRightClickAndRead(Memo, AtChar(2));
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true, true, true, true}), shown.Enabled) << "Undo after an edit";
}
