#include "Kelp.UI.Controls.Memo.h"

#include "FocusTestSupport.h"
#include "Kelp.Graphics.Text.h"
#include "Platform.Format.h"
#include "Kelp.Utils.Clipboard.h"
#include "Platform.Clipboard.h"
#include "Platform.Forms.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

std::array<LONG, 4> Edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Answers of the caret blink seam.
UINT Blink500() noexcept { return 500; }
UINT BlinkNever() noexcept { return 0; }
UINT BlinkInfinite() noexcept { return INFINITE; }

class TCaretBlinkScope {
public:
  explicit TCaretBlinkScope(TKelpCaretBlinkTimeFunc func) : FSaved(kpSetCaretBlinkTimeFunc(func)) {}
  ~TCaretBlinkScope() { kpSetCaretBlinkTimeFunc(FSaved); }

private:
  TKelpCaretBlinkTimeFunc FSaved;
};

struct TEventCounter {
  int Changes = 0;
  int SelectionChanges = 0;
  void Changed(TObject*) { ++Changes; }
  void SelectionChanged(TObject*) { ++SelectionChanges; }
  void Attach(TKelpCustomMemo* memo) {
    memo->OnChange() = TNotifyEvent::Bind<&TEventCounter::Changed>(this);
    memo->OnSelectionChanged() = TNotifyEvent::Bind<&TEventCounter::SelectionChanged>(this);
  }
};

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
  engine->EnsureLayout();
  std::vector<std::wstring> rows;
  for (int i = 0; i < engine->TextLayout()->GetRowCount(); ++i)
    rows.push_back(engine->TextLayout()->Rows()->Item(i)->ToString());
  return rows;
}

// The height of one row of the memo's layout, read from a laid-out one-line text.
int RowHeight(TKelpCustomMemo* memo) {
  const std::wstring saved = memo->Text();
  memo->SetText(L"Qq");
  memo->Engine()->EnsureLayout();
  const int height = kpRectHeight(memo->Engine()->TextLayout()->Rows()->Item(0)->Bounds);
  memo->SetText(saved);
  return height;
}

// A word-wrapped text, and a width that wraps it after its second word (measured at run time).
const std::wstring kWrapped = L"alpha beta gamma";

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
  EXPECT_EQ(Edges(RECT{2, 2, 298, 298}), Edges(memo->Engine()->Bounds())) << "inside the 2-pixel borders";
  memo->SetBorders(false);
  EXPECT_EQ(Edges(RECT{0, 0, 300, 300}), Edges(memo->Engine()->Bounds()));
  memo->SetBorders(true);
  memo->ScaleForPPI(144);
  const RECT bounds = memo->Engine()->Bounds();
  EXPECT_EQ(3, bounds.left) << "the borders scale";
  EXPECT_EQ(memo->Width() - 3, bounds.right);

  EXPECT_EQ(static_cast<IKelpEditActions*>(memo.get()), kpSupports<IKelpEditActions>(static_cast<TObject*>(memo.get())));
  EXPECT_EQ(static_cast<IKelpEditActions*>(memo->Engine()),
            kpSupports<IKelpEditActions>(static_cast<TObject*>(memo->Engine())));
  EXPECT_EQ(LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS), memo->Perform(WM_GETDLGCODE));
  EXPECT_EQ(TKelpMemoSubClass::HistoryCapacity, memo->Engine()->History()->Capacity());
  EXPECT_EQ(L"Labels.Colors.TextHyperlink", memo->Style()->ColorTextHyperlink()->ID());
  EXPECT_EQ(L"EditBox.Colors.Text", memo->Style()->ColorText()->ID());
}

TEST(KelpMemo, TheMemoPublishesItsTextAndSwitchesAndTheLayoutTakesTheStylesColours) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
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

  memo->Style()->ColorText()->SetAsColor(RGB(1, 2, 3));
  memo->Style()->ColorTextDisabled()->SetAsColor(RGB(4, 5, 6));
  memo->Style()->ColorTextHyperlink()->SetAsColor(RGB(7, 8, 9));
  const TKelpMemoTextLayout* layout = memo->Engine()->TextLayout();
  EXPECT_EQ(RGB(1, 2, 3), layout->GetDefaultTextColor());
  EXPECT_EQ(RGB(7, 8, 9), layout->GetDefaultHyperlinkColor());
  EXPECT_NE(0, layout->Options() & TKelpTextLayoutOption::NoClip);
  memo->SetEnabled(false);
  EXPECT_EQ(RGB(4, 5, 6), layout->GetDefaultTextColor());
  EXPECT_EQ(RGB(4, 5, 6), layout->GetDefaultHyperlinkColor());

  memo->ScaleForPPI(144);
  EXPECT_EQ(144, memo->Style()->TargetDPI());
  EXPECT_EQ(144, layout->TargetDpi());
}

TEST(KelpMemo, TheMemoWantsEveryKeyButTabAndEscapeOnlyWhileDragging) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  const struct {
    WORD Key;
    LRESULT Wanted;
  } rows[] = {{VK_TAB, 0}, {VK_ESCAPE, 0}, {VK_RETURN, 1}, {VK_LEFT, 1}, {VK_DOWN, 1}, {VK_PRIOR, 1}, {'A', 1}};
  for (const auto& row : rows)
    EXPECT_EQ(row.Wanted, memo->Perform(CM_WANTSPECIALKEY, row.Key)) << row.Key;
}

TEST(KelpMemo, ProgrammaticTextIsNoEditAndPutsTheCaretAtTheStart) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TEventCounter events;
  events.Attach(memo.get());
  memo->SetText(L"first\r\nsecond");
  EXPECT_EQ(0, events.Changes);
  EXPECT_EQ(1, events.SelectionChanges) << "also with the caret at 0 before";
  memo->Engine()->SetSelection(8, 2, false, false);
  EXPECT_EQ(2, events.SelectionChanges);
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
  memo->SetSelStart(6);
  memo->SetSelLength(99);
  EXPECT_EQ(L"world", memo->GetSelText());
  EXPECT_EQ(11, e->CaretPos()) << "SetSelLength puts the caret at the end";
  e->SelectRange(1, 3, false);
  EXPECT_EQ(1, e->CaretPos());
  EXPECT_EQ(L"ell", memo->GetSelText());
}

TEST(KelpMemo, CharacterStepsTakeLineBreaksAndSurrogatePairsWhole) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  // "ab", CR LF, "c", a surrogate pair, "d".
  memo->SetText(L"ab\r\nc\U0001F600d");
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
  const int words[][3] = {{0, 1, 2}, {2, 1, 4}, {4, -1, 2}, {2, -1, 0}};
  for (const auto& word : words)
    EXPECT_EQ(word[2], e->NextWord(word[0], word[1] > 0)) << word[0] << " " << word[1];
}

TEST(KelpMemo, RowInfoTellsTheVisualRowsOfWrappedAndHardLines) {
  TOwned<TKelpMemo> memo = MakeOwned<TKelpMemo>();
  TKelpMemoSubClass* e = memo->Engine();
  memo->SetWordWrap(true);
  memo->SetWidth(WidthThatWrapsAfterBeta(memo.get()));
  memo->SetText(kWrapped + L"\r\nlast\r\n");
  ASSERT_EQ((std::vector<std::wstring>{L"alpha beta ", L"gamma", L"last", L""}), RowTexts(e));
  const int soft = static_cast<int>(std::wstring(L"alpha beta ").size());  // 11
  const int gammaEnd = soft + 5;                                             // 16
  const int last = gammaEnd + 2;                                             // 18
  const int end = last + 6;                                                  // 24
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
  e->SetSelection(11, 0, true, false);
  EXPECT_EQ(Edges(RECT{first.right - width, first.top, first.right, first.bottom}), Edges(view->CaretRect()))
      << "a row-end caret: the right end of the earlier row";
  e->SetSelection(11, 0, false, false);
  EXPECT_EQ(Edges(RECT{second.left, second.top, second.left + width, second.bottom}), Edges(view->CaretRect()))
      << "the same position shown at the start of the later row";
  e->SetSelection(16, 0, false, false);
  EXPECT_EQ(second.right, view->CaretRect().left) << "after the last character";
  EXPECT_EQ(second.top, view->CaretRect().top);
}

// ---- On a form, with the focus and posted keys -------------------------------------------------

namespace {

// A borderless form of its own with a memo and a second control to take the focus away.
class KelpMemoOnDisplay : public ::testing::Test {
protected:
  THangGuard Guard{60000};
  TCaretBlinkScope Blink{&BlinkNever};
  TOwned<TForm> Form;
  TKelpMemo* Memo = nullptr;
  TKelpMemo* Other = nullptr;
  TEventCounter Events;

  void SetUp() override {
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(560, 330, 440, 340);
    Memo = Add(10, 10, 300, 300);
    Other = Add(320, 10, 100, 100);
    Events.Attach(Memo);
    Form->Show();
    PumpPendingMessages();
    ASSERT_TRUE(FocusToStay(Form.get(), Memo));
  }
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
  void Caret(int caret, int length = 0, bool rowEnd = false) { E()->SetSelection(caret, length, rowEnd, false); }
};

}  // namespace

TEST_F(KelpMemoOnDisplay, KeysMoveTheCaretByCharactersLinesAndPages) {
  // "ab", CR LF, "cd", a surrogate pair, "e".
  Memo->SetText(L"ab\r\ncd\U0001F600e");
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
    Caret(row.Caret, row.Length);
    PressKey(row.Key, std::string(row.Name) == "Ctrl+End" ? ssCtrl : 0);
    EXPECT_EQ(row.WantCaret, E()->CaretPos());
    EXPECT_EQ(row.WantLength, E()->SignedSelLength());
  }

  // With Shift the selection runs from the anchor, also where the caret cannot move.
  Caret(0);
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

  Caret(11);
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\ngamma", Memo->Text()) << "at the start of a soft row two line breaks";
  EXPECT_EQ(15, E()->CaretPos());
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\n\r\ngamma", Memo->Text()) << "after a hard line break one";
  Caret(11, 0, true);
  PressKey(VK_RETURN);
  EXPECT_EQ(L"alpha beta \r\n\r\n\r\n\r\ngamma", Memo->Text()) << "a row-end caret ends the earlier row: one";
}

TEST_F(KelpMemoOnDisplay, EachTypedCharacterIsOneUndoStepUntilTheFocusMoves) {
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
    Memo->SetText(L"one two\r\nthree");
    Caret(row.Caret, row.Length);
    PressKey(row.Key, row.Shift);
    EXPECT_EQ(row.Want, Memo->Text());
  }
}

TEST_F(KelpMemoOnDisplay, AReadOnlyMemoSwallowsTypingButCopiesAndSelectsAll) {
  Memo->SetText(L"hello");
  Memo->SetReadOnly(true);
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
  PressKey('A', ssCtrl);
  EXPECT_EQ(L"hello", Memo->GetSelText());
  EXPECT_FALSE(Memo->CanExecute(eaSelectAll)) << "all is selected";
  EXPECT_TRUE(Memo->CanExecute(eaCopy));
  EXPECT_FALSE(Memo->CanExecute(eaDelete));
  PressKey('C', ssCtrl);
  EXPECT_EQ(L"hello", ClipboardNow());
  PressKey('X', ssCtrl);
  EXPECT_EQ(L"hello", Memo->Text());
}

TEST_F(KelpMemoOnDisplay, ClipboardKeysCopyCutAndPasteAndAnUnreadableClipboardChangesNothing) {
  Memo->SetText(L"hello world");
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
  SetClipboardNow(L"line\r\nbreak");
  PressKey('V', ssCtrl);
  EXPECT_EQ(L"hello worldline\r\nbreak", Memo->Text());
  EXPECT_EQ(2u, RowTexts(E()).size());
  PressKey('Z', ssCtrl);
  EXPECT_EQ(L"hello world", Memo->Text()) << "a paste is one step";

  Caret(0, 5);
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
    TCaretBlinkScope blink(row.Func);
    ASSERT_TRUE(FocusToStay(Form.get(), Other));
    EXPECT_EQ(nullptr, E()->CaretTimer());
    EXPECT_FALSE(E()->MemoViewInfo()->CaretVisible());
    ASSERT_TRUE(FocusToStay(Form.get(), Memo));
    EXPECT_TRUE(E()->MemoViewInfo()->CaretVisible());
    ASSERT_EQ(row.Timer, E()->CaretTimer() != nullptr);
    if (row.Timer) {
      EXPECT_EQ(500u, E()->CaretTimer()->Interval());
    }
  }
}

TEST_F(KelpMemoOnDisplay, TypingPastTheBottomScrollsTheCaretRowJustIntoView) {
  const int rowHeight = RowHeight(Memo);
  Memo->SetHeight(4 + 5 * rowHeight);
  TKelpMemoViewInfo* view = E()->MemoViewInfo();
  for (const wchar_t* line : {L"1", L"2", L"3", L"4", L"5"}) {
    if (line[0] != L'1')
      PressKey(VK_RETURN);
    Type(line);
  }
  EXPECT_EQ(0, view->ViewportY()) << "five rows fit";
  PressKey(VK_RETURN);
  Type(L"6");
  EXPECT_EQ(rowHeight, view->ViewportY()) << "one row up, and no more";
  EXPECT_EQ(kpFontTextHeight(Memo->Font()), view->VScrollBar()->ScrollInfo().LineSize) << "a line of Qq";
  const RECT caret = view->ContentToClient(view->CaretRect());
  EXPECT_EQ(view->ClientBounds().bottom, caret.bottom);
  EXPECT_GE(caret.top, view->ClientBounds().top);

  PressKey(VK_UP, ssCtrl);
  EXPECT_EQ(0, view->ViewportY()) << "Ctrl+Up scrolls a line";
  EXPECT_EQ(16, E()->CaretPos()) << "and leaves the caret";
  PressKey(VK_HOME, ssCtrl);
  EXPECT_EQ(0, view->ViewportY());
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
  PressKey(VK_PRIOR);
  EXPECT_EQ(0, view->ViewportY());
  EXPECT_EQ(1, E()->CaretPos());
}
