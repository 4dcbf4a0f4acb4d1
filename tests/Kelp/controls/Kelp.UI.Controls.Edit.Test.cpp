#include "Kelp.UI.Controls.Edit.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "FocusTestSupport.h"
#include "Kelp.MUI.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.UI.HintWindow.h"
#include "Kelp.UI.Menus.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Kelp/ui/MenuTestSupport.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Clipboard.h"
#include "Platform.Forms.h"
#include "Platform.HintWindow.h"
#include "Platform.ImageList.h"
#include "Platform.Screen.h"
#include "Platform.Streams.h"
#include "Platform.TypInfo.h"
#include "Platform.Variants.h"
#include "Kelp.Utils.Strings.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A host that is no control: a real font, a DPI, and a count of the repaints its engine asks for.
class TEditHost final : public IKelpControl {
public:
  TOwned<TFont> Font = MakeOwned<TFont>();
  bool Enabled = true;
  // Counts calls of InvalidateRect, whatever rectangle they carry. It runs on from the fixture's
  // setup, so a case that checks it sets it to 0 just before the action it measures.
  int Invalidations = 0;

  // The reference count is a constant, so taking or dropping interface references does not end the
  // host's life. The host belongs to the fixture and has to outlive the engine that was given its
  // address.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  // Answers for what kpFindInterface finds from IKelpControl; other interface ids get
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpControl>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  // A fixed 96 DPI keeps the expected pixel numbers of the engine cases free of the display's real
  // scaling.
  int STDMETHODCALLTYPE GetCurrentDpi() override { return 96; }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font.get(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled; }
  void STDMETHODCALLTYPE InvalidateRect(const RECT&) override { ++Invalidations; }
  void STDMETHODCALLTYPE Update() override {}
  // Client and screen coordinates are the same here, as no window stands behind the host. Points
  // in the cases can therefore be given straight in the engine's own coordinates.
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return point; }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return point; }
  // No control exists behind this host, so the engine cases also show that typing, drawing and the
  // caret timer work without one.
  TControl* STDMETHODCALLTYPE GetControl() override { return nullptr; }
};

// The texts of the word and caret tables: two five-letter words, and a line break before blanks.
const std::wstring kTwoWords = L"hello world";
// The positions used by the tables are a 0, b 1, the carriage return 2, the line feed 3, the
// blanks 4 and 5, c 6 and d 7, with the end at 8.
const std::wstring kLineBreak = L"ab\r\n  cd";

// These colours are compared exactly with drawn pixels, so text, hint and selection need values
// that differ from each other and from the white background. A shared value would make CountPixels
// mix two of them up.
constexpr TColor kText = RGB(0, 0, 255);
constexpr TColor kHint = RGB(255, 0, 0);
constexpr TColor kSelectedContent = RGB(0, 160, 0);
// SetUp uses this colour for selected text as well as for the background. Within a filled
// selection, pixels of this colour are therefore glyphs and not background.
constexpr TColor kEditBackground = RGB(255, 255, 255);

// Answers of the caret blink seam.
UINT EditBlink500() noexcept { return 500; }
// Zero and INFINITE are two answers that both have to lead to a steady caret without a timer.
UINT EditBlinkNever() noexcept { return 0; }
UINT EditBlinkInfinite() noexcept { return INFINITE; }

// Swaps the function that answers the caret's blink time and puts the former one back on
// destruction. Scopes may nest: a case can open one inside the fixture's own, and leaving it
// brings back the 500 ms answer.
class TEditCaretBlinkScope {
public:
  explicit TEditCaretBlinkScope(TKelpCaretBlinkTimeFunc func) : FSaved(kpSetCaretBlinkTimeFunc(func)) {}
  ~TEditCaretBlinkScope() { kpSetCaretBlinkTimeFunc(FSaved); }

private:
  TKelpCaretBlinkTimeFunc FSaved;
};

// The advance of the first Length characters of Text in the host's font, as the engine lays
// characters out.
int Advance(TFont* font, const std::wstring& text) {
  // Measures the whole string it is handed, so callers pass the prefix they mean: "hello wo" gives
  // the distance from the text's left edge to caret position 8. The font is assigned before
  // measuring because the extent is taken with whatever font the canvas holds.
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(canvas->Handle(), text.data(), int(text.size()), &size);
  return size.cx;
}

class KelpEdit : public ::testing::Test {
protected:
  TEditCaretBlinkScope Blink{&EditBlink500};
  TEditHost Host;
  TOwned<TKelpStyleEdit> Style = MakeOwned<TKelpStyleEdit>();
  TOwned<TKelpEditSubClass> Engine;

  // The four colours are set before the engine is made, and the engine is then laid out in a box
  // 200 wide and 24 high. Expected values such as (24 - height) / 2 come from that box.
  void SetUp() override {
    Style->ColorText()->SetAsColor(kText);
    Style->ColorTextHint()->SetAsColor(kHint);
    Style->ColorContentSelected()->SetAsColor(kSelectedContent);
    Style->ColorTextSelected()->SetAsColor(kEditBackground);
    Engine.reset(New<TKelpEditSubClass>(&Host, Style.get()));
    Engine->Calculate(RECT{0, 0, 200, 24});
  }

  TKelpEditSubClass* E() { return Engine.get(); }

  // Hands over UTF-16 units one by one, as WM_CHAR does, so an emoji reaches the engine as two
  // calls. The copy is needed because KeyChar takes its key by reference and sets it to 0 when it
  // consumes it.
  void Type(const std::wstring& text) {
    for (wchar_t c : text) {
      wchar_t key = c;
      E()->KeyChar(key);
    }
  }
  // The key as the engine leaves it: 0 when consumed.
  WORD Press(WORD key, TShiftState shift = 0) {
    E()->KeyDown(key, shift);
    return key;
  }
  // The last argument puts the caret at the selection's end: Select(2, 3) leaves it at 5. With
  // false it would stand at the start, which changes where a following key moves from.
  void Select(int start, int length) { E()->SetSelection(start, length, true); }
  int MiddleY() { return (E()->TextRect().top + E()->TextRect().bottom) / 2; }

  // The engine drawn over white into a DIB of its bounds.
  TOwned<TKelpDib> Drawn() {
    // The picture's size is taken from the right and bottom edges, which fits because the engine's
    // box starts at 0, 0. Filling first gives pixels the engine leaves alone a known colour.
    const RECT bounds = E()->Bounds();
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(bounds.right, bounds.bottom);
    kpFillRect(dib->GetCanvas(), bounds, kEditBackground);
    E()->Draw(dib->GetCanvas());
    return dib;
  }
  // Counts exact matches only; right and bottom are exclusive, as usual for a RECT. Blended glyph
  // edges do not count, which is why the cases ask for more than 0 text pixels instead of a fixed
  // number.
  static int CountPixels(TKelpDib* dib, const RECT& r, TColor colour) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        count += PixelAt(dib, x, y) == colour ? 1 : 0;
    return count;
  }
};

}  // namespace

// ---- Word boundaries ---------------------------------------------------------------------------

TEST(KelpEditWords, FindWordBoundaryTakesTheWordAndTheBlanksBehindIt) {
  const std::wstring& twoWords = kTwoWords;
  const std::wstring& lineBreak = kLineBreak;
  const std::wstring emojis = L"a\U0001F600\U0001F600 b";
  const struct {
    const char* Name;
    // A reference, so the named strings have to outlive the table. The temporary in the last row
    // lives as long as the table itself, because it is bound to a member in a braced
    // initialisation.
    const std::wstring& Text;
    int Pos;
    int Direction;
    // Start is inclusive and Finish exclusive. In "hello world" the first word covers 0 to 4 and
    // its blank is 5, hence {0, 6}. In the emoji text the two pairs take units 1 to 4 and the
    // blank 5, hence {1, 6}. A Finish of -1 is the answer when a move right runs out of text over
    // blanks, and for an empty text.
    TKelpRange Expected;
  } cases[] = {
      {"right from the start", twoWords, 0, 1, {0, 6}},
      {"left from the end", twoWords, 11, -1, {6, 11}},
      {"the word at a position", twoWords, 2, 0, {0, 6}},
      {"the word at its end", twoWords, 5, 0, {0, 6}},
      {"the blank at a position joins the word before it", twoWords, 6, 0, {0, 6}},
      {"left from the start", twoWords, 0, -1, {0, 6}},
      {"right over a line break and the blanks behind it", lineBreak, 2, 1, {6, 6}},
      {"left stops before the line break", lineBreak, 6, -1, {2, 2}},
      {"at a line break the next line's word", lineBreak, 3, 0, {6, 8}},
      {"emojis are one class apart from letters", emojis, 1, 1, {1, 6}},
      {"from the low half of a pair", emojis, 3, 0, {1, 6}},
      {"right off the end over blanks", std::wstring(L"ab  "), 3, 1, {0, -1}},
  };
  for (const auto& c : cases) {
    const TKelpRange r = FindWordBoundary(c.Text, c.Pos, c.Direction);
    EXPECT_EQ(c.Expected.Start, r.Start) << c.Name;
    EXPECT_EQ(c.Expected.Finish, r.Finish) << c.Name;
  }
  EXPECT_EQ((TKelpRange{0, -1}), FindWordBoundary(L"", 0, 0));
}

TEST(KelpEditWords, ADelimiterCountsAsASpaceWhenMoving) {
  // "a;;b": punctuation is a word of its own, but delimiters are skipped like blanks going right.
  const auto semicolon = [](int index) { return std::wstring(L"a;;b")[size_t(index)] == L';'; };
  // From position 1 the two semicolons form a word that ends at 3. With the predicate they no
  // longer stop the move, and the end becomes 4, the length of the text.
  EXPECT_EQ(3, FindWordBoundary(L"a;;b", 1, 1).Finish);
  EXPECT_EQ(4, FindWordBoundary(L"a;;b", 1, 1, semicolon).Finish);
}

// ---- Styles ------------------------------------------------------------------------------------

TEST(KelpEditStyles, ColoursAreBoundToTheEditSkinIDs) {
  TOwned<TKelpStyleEdit> style = MakeOwned<TKelpStyleEdit>();
  EXPECT_EQ(L"EditBox.Colors.Border", style->ColorBorder()->ID());
  EXPECT_EQ(L"EditBox.Colors.BorderFocused", style->ColorBorderFocused()->ID());
  // Hover and focus share one skin ID, so a skin that changes this colour changes both borders.
  // The two remain separate properties, and code can still give them different colours.
  EXPECT_EQ(L"EditBox.Colors.BorderFocused", style->ColorBorderHovered()->ID());
  EXPECT_EQ(L"EditBox.Colors.Content", style->ColorContent()->ID());
  EXPECT_EQ(L"EditBox.Colors.ContentDisabled", style->ColorContentDisabled()->ID());
  EXPECT_EQ(L"EditBox.Colors.ContentSelected", style->ColorContentSelected()->ID());
  EXPECT_EQ(L"EditBox.Colors.Text", style->ColorText()->ID());
  EXPECT_EQ(L"EditBox.Colors.TextDisabled", style->ColorTextDisabled()->ID());
  EXPECT_EQ(L"EditBox.Colors.TextHint", style->ColorTextHint()->ID());
  EXPECT_EQ(L"EditBox.Colors.TextSelected", style->ColorTextSelected()->ID());
  // The default skins have no hint colour: the system's grey text stands in.
  EXPECT_EQ(ColorToRGB(clGrayText), ColorToRGB(style->ColorTextHint()->GetAsColor()));

  TOwned<TKelpStyleEditButton> button = MakeOwned<TKelpStyleEditButton>();
  EXPECT_EQ(L"EditBox.Colors.ButtonText", button->ColorText()->ID());
  EXPECT_EQ(L"EditBox.Colors.ButtonTextHover", button->ColorTextHover()->ID());
  EXPECT_EQ(L"EditBox.Colors.ButtonTextPressed", button->ColorTextPressed()->ID());
  EXPECT_EQ(L"EditBox.Colors.ButtonTextDisabled", button->ColorTextDisabled()->ID());
  EXPECT_EQ(L"EditBox.Textures.Button", button->Texture()->ID());
}

TEST(KelpEditStyles, TheBorderFollowsFocusThenHoverAndTheContentTheEnabledState) {
  TOwned<TKelpStyleEdit> style = MakeOwned<TKelpStyleEdit>();
  style->ColorBorder()->SetAsColor(clGray);
  style->ColorBorderFocused()->SetAsColor(clBlue);
  style->ColorBorderHovered()->SetAsColor(clRed);
  style->ColorContent()->SetAsColor(clWhite);
  style->ColorContentDisabled()->SetAsColor(clSilver);
  // The arguments are hovered and then focused. With both true the result is the focused colour,
  // so focus outranks hover.
  EXPECT_EQ(clGray, style->GetBorderColor(false, false));
  EXPECT_EQ(clRed, style->GetBorderColor(true, false));
  EXPECT_EQ(clBlue, style->GetBorderColor(true, true));
  EXPECT_EQ(clBlue, style->GetBorderColor(false, true));
  EXPECT_EQ(clWhite, style->GetContentColor(true));
  EXPECT_EQ(clSilver, style->GetContentColor(false));

  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  kpFillRect(dib->GetCanvas(), RECT{0, 0, 10, 10}, clWhite);
  // Drawn as hovered and not focused, so the frame is red. The pixels checked show a frame one
  // pixel wide that includes the corner at 9, 9, while 1, 1 keeps the white fill: drawing borders
  // does not paint the content.
  style->DrawBorders(dib->GetCanvas(), RECT{0, 0, 10, 10}, true, false);
  EXPECT_EQ(clRed, PixelAt(dib.get(), 0, 5));
  EXPECT_EQ(clRed, PixelAt(dib.get(), 9, 9));
  EXPECT_EQ(clWhite, PixelAt(dib.get(), 1, 1));
}

// ---- Caret moves and keys ----------------------------------------------------------------------

TEST_F(KelpEdit, CaretMovesFollowTheKeyTable) {
  const std::wstring& twoWords = kTwoWords;
  const std::wstring& lineBreak = kLineBreak;
  // The pair takes units 1 and 2 and "b" is 3, so the text's end is 4. A step right from 1 has to
  // land on 3, as 2 would split the pair.
  const std::wstring emoji = L"a\U0001F600b";
  const struct {
    const char* Name;
    const std::wstring& Text;
    int SelStart;
    int SelLength;  // the caret at the selection's end
    WORD Key;
    TShiftState Shift;
    int Caret;
    int ExpectedStart;
    int ExpectedLength;
  } cases[] = {
      {"Ctrl+Right over a word and its space", twoWords, 0, 0, VK_RIGHT, ssCtrl, 6, 6, 0},
      {"Ctrl+Left to the word start", twoWords, 11, 0, VK_LEFT, ssCtrl, 6, 6, 0},
      {"Ctrl+Right after a line break's blanks", lineBreak, 2, 0, VK_RIGHT, ssCtrl, 6, 6, 0},
      {"Ctrl+Left before a line break", lineBreak, 6, 0, VK_LEFT, ssCtrl, 2, 2, 0},
      {"Right crosses a surrogate pair", emoji, 1, 0, VK_RIGHT, 0, 3, 3, 0},
      {"Left crosses a surrogate pair", emoji, 3, 0, VK_LEFT, 0, 1, 1, 0},
      {"Left stops at 0", emoji, 0, 0, VK_LEFT, 0, 0, 0, 0},
      {"Right stops at the end", emoji, 4, 0, VK_RIGHT, 0, 4, 4, 0},
      {"Home", twoWords, 4, 0, VK_HOME, 0, 0, 0, 0},
      {"End", twoWords, 4, 0, VK_END, 0, 11, 11, 0},
      {"Left collapses a selection to its left end", twoWords, 2, 3, VK_LEFT, 0, 2, 2, 0},
      {"Right collapses a selection to its right end", twoWords, 2, 3, VK_RIGHT, 0, 5, 5, 0},
      {"Shift+End selects from the caret", twoWords, 4, 0, VK_END, ssShift, 11, 4, 7},
      {"Shift+Ctrl+Left selects back to the word start", twoWords, 9, 0, VK_LEFT, ssShift | ssCtrl, 6, 6, 3},
      {"Shift+Left over a pair selects the pair", emoji, 3, 0, VK_LEFT, ssShift, 1, 1, 2},
  };
  for (const auto& c : cases) {
    // The text is set again for each row and the selection placed afterwards, so that no row
    // depends on the caret or selection left by the one before.
    E()->SetText(c.Text);
    Select(c.SelStart, c.SelLength);
    // On a keyboard Shift goes down before the key it modifies, and the row replays that order.
    // For Shift+Ctrl+Left from 9 the fixed end stays at 9 and the caret goes to 6, which gives
    // start 6 and length 3.
    if ((c.Shift & ssShift) != 0) {
      EXPECT_EQ(0, Press(VK_SHIFT, ssShift)) << c.Name;
    }
    EXPECT_EQ(0, Press(c.Key, c.Shift)) << c.Name;
    EXPECT_EQ(c.Caret, E()->CaretPos()) << c.Name;
    EXPECT_EQ(c.ExpectedStart, E()->SelStart()) << c.Name;
    EXPECT_EQ(c.ExpectedLength, E()->SelLength()) << c.Name;
  }
}

TEST_F(KelpEdit, DeletingKeysAreConsumedAndChangeOnlyWhatTheyMay) {
  // Setting the text leaves the caret at 0, so Backspace finds nothing before it. The key still
  // counts as consumed, and no undo record may appear for an edit that changed nothing.
  E()->SetText(L"abc");
  EXPECT_EQ(0, Press(VK_BACK));
  EXPECT_EQ(L"abc", E()->Text());
  EXPECT_FALSE(E()->UndoInfo().Active);

  // The caret at 3 stands right behind the pair in units 1 and 2. Backspace removes both units and
  // leaves the caret at 1, in front of "y", which is what the Delete after it removes.
  E()->SetText(L"x\U0001F600y");
  E()->MoveCaret(3);
  EXPECT_EQ(0, Press(VK_BACK));
  EXPECT_EQ(L"xy", E()->Text()) << "the pair goes at once";
  EXPECT_EQ(0, Press(VK_DELETE));
  EXPECT_EQ(L"x", E()->Text());
  E()->SetText(L"hello world");
  E()->MoveCaret(11);
  EXPECT_EQ(0, Press(VK_BACK, ssCtrl));
  EXPECT_EQ(L"hello ", E()->Text());

  // A read-only engine still reports the deleting keys and typed characters as consumed, with the
  // key set to 0, though the text stays. A selection is made first so that the keys would have
  // something to delete.
  E()->SetFlag(esfReadOnly, true);
  Select(0, 3);
  EXPECT_EQ(0, Press(VK_DELETE));
  EXPECT_EQ(0, Press(VK_BACK));
  wchar_t key = L'z';
  E()->KeyChar(key);
  EXPECT_EQ(0, key);
  EXPECT_EQ(L"hello ", E()->Text());
}

TEST_F(KelpEdit, CharactersAreInsertedControlCharactersSwallowedAndEnterOnlyTakenWithOnReturn) {
  // The key's value after the call is the answer to the caller: 0 means taken, an unchanged value
  // means that others may handle it. Tab is swallowed without being inserted, while 127 comes back
  // as it was.
  wchar_t key = L'\t';
  E()->KeyChar(key);
  EXPECT_EQ(0, key);
  key = 127;
  E()->KeyChar(key);
  EXPECT_EQ(127, key) << "Ctrl+Backspace's character is left to others";
  Type(L"ab");
  EXPECT_EQ(L"ab", E()->Text());

  // Without an OnReturn handler Enter comes back untouched, which leaves it to a dialog's default
  // button. Once a handler is set the same key is consumed and the handler runs once.
  EXPECT_EQ(VK_RETURN, Press(VK_RETURN));
  int returns = 0;
  E()->OnReturn = [&] { ++returns; };
  EXPECT_EQ(0, Press(VK_RETURN));
  EXPECT_EQ(1, returns);
  // Ctrl with a letter that is no shortcut keeps its key code, so an accelerator elsewhere can
  // still have it.
  EXPECT_EQ('Q', Press('Q', ssCtrl));
  EXPECT_EQ('A', Press('A', ssCtrl | ssShift)) << "Ctrl alone only";
}

TEST_F(KelpEdit, WantKeyAnswersForTheKeysTheEngineTakes) {
  const struct {
    WORD Key;
    TShiftState Shift;
    bool Expected;
  } cases[] = {
      {VK_INSERT, ssCtrl, true}, {VK_INSERT, ssShift, true}, {VK_INSERT, 0, false}, {VK_LEFT, ssCtrl, true},
      {'Z', ssCtrl, true},       {'Q', ssCtrl, false},       {'Q', 0, true},        {VK_RETURN, 0, false},
      {VK_F4, 0, false},         {VK_F24, ssShift, false},   {VK_LEFT, ssAlt, false},
  };
  for (const auto& c : cases) {
    // Starts from the opposite of the expected answer, so a WantKey that leaves the variable alone
    // fails its row instead of passing by chance.
    bool result = !c.Expected;
    E()->WantKey(c.Key, c.Shift, result);
    EXPECT_EQ(c.Expected, result) << c.Key << " " << c.Shift;
  }
  E()->SetFlag(esfEditable, false);
  bool result = true;
  E()->WantKey('Q', 0, result);
  EXPECT_TRUE(result) << "kept when not editable";
}

TEST_F(KelpEdit, AReadOnlyEngineStillCopiesAndSelectsAll) {
  E()->SetText(L"abc");
  E()->SetFlag(esfReadOnly, true);
  EXPECT_TRUE(E()->CanExecute(eaSelectAll));
  E()->Execute(eaSelectAll);
  EXPECT_EQ(3, E()->SelLength());
  EXPECT_FALSE(E()->CanExecute(eaSelectAll)) << "already wholly selected";
  EXPECT_TRUE(E()->CanExecute(eaCopy));
  EXPECT_FALSE(E()->CanExecute(eaPaste));
  EXPECT_FALSE(E()->CanExecute(eaCut));
  EXPECT_FALSE(E()->CanExecute(eaDelete));
  // Execute is called although CanExecute has just said no. It has to check for itself and do
  // nothing, as callers may run an action without asking first.
  E()->Execute(eaDelete);
  E()->Execute(eaCut);
  EXPECT_EQ(L"abc", E()->Text());
}

TEST_F(KelpEdit, EachKeyCostsOneRepaint) {
  E()->SetText(L"hello world");
  Select(0, 5);
  // The actions build on each other, so their order matters. The selected "hello" becomes "x",
  // Backspace removes the "x", Ctrl+Right and Shift+End then move and select, and Ctrl+Z undoes
  // the edit. Inserting a row changes what the later ones start from.
  const struct {
    const char* Name;
    std::function<void()> Act;
  } actions[] = {
      {"a typed character over a selection", [&] { Type(L"x"); }},
      {"backspace", [&] { Press(VK_BACK); }},
      {"Ctrl+Right", [&] { Press(VK_RIGHT, ssCtrl); }},
      {"Shift+End", [&] { Press(VK_END, ssShift); }},
      {"Ctrl+Z", [&] { Press('Z', ssCtrl); }},
  };
  for (const auto& a : actions) {
    // Clearing the counter here leaves out the repaints of the setup and of the action before. One
    // key may change text, caret and selection together, yet the host should be asked to repaint
    // once.
    Host.Invalidations = 0;
    a.Act();
    EXPECT_EQ(1, Host.Invalidations) << a.Name;
  }
}

// ---- Undo and validation -----------------------------------------------------------------------

TEST_F(KelpEdit, UndoRestoresTheTextAndASecondUndoRedoesIt) {
  // One record serves both directions: the first undo swaps the typed text out and the second
  // swaps it back in. The text that returns is selected, hence start 0 and length 3.
  Type(L"abc");
  EXPECT_TRUE(E()->CanExecute(eaUndo));
  EXPECT_EQ(0, Press('Z', ssCtrl));
  EXPECT_EQ(L"", E()->Text());
  EXPECT_EQ(0, Press('Z', ssCtrl));
  EXPECT_EQ(L"abc", E()->Text());
  EXPECT_EQ(0, E()->SelStart());
  EXPECT_EQ(3, E()->SelLength());
}

TEST_F(KelpEdit, TypingOnExtendsTheRecordAndTypingElsewhereStartsANewOne) {
  // "ab" covers 5 to 7 and "cd" continues right at its end, so both calls of Type fall into one
  // record. That is why a single Undo goes back to "hello".
  E()->SetText(L"hello");
  E()->MoveCaret(5);
  Type(L"ab");
  Type(L"cd");
  E()->Undo();
  EXPECT_EQ(L"hello", E()->Text()) << "one undo takes all that was typed on";

  E()->SetText(L"hello");
  E()->FocusChanged(true);  // a focus change forgets the record
  E()->FocusChanged(false);
  EXPECT_FALSE(E()->CanExecute(eaUndo));
  // The typed "ab" changes the stretch from 5 to 7. An "x" typed at 0 lies outside it and starts a
  // new record that replaces the first, so Undo removes the "x" and "ab" stays.
  E()->MoveCaret(5);
  Type(L"ab");
  E()->MoveCaret(0);
  Type(L"x");
  E()->Undo();
  EXPECT_EQ(L"helloab", E()->Text()) << "only the edit outside the changed stretch";
}

TEST_F(KelpEdit, ATypedSurrogatePairIsTakenOrRefusedWhole) {
  const std::wstring smile = L"\U0001F600";  // two code units
  ASSERT_EQ(2u, smile.size());
  // "ab" already uses two units and the emoji needs two more. A limit of 3 therefore has room for
  // one half only and refuses the pair, a limit of 4 takes it, and 0 means no limit. In the last
  // row the waiting high half is dropped when "c" arrives in place of its partner, and "c" itself
  // is inserted.
  const struct {
    const char* Name;
    int MaxLength;
    std::wstring Keys;
    std::wstring Text;
  } rows[] = {
      {"one unit short of room: refused whole", 3, smile, L"ab"},
      {"room for both halves", 4, smile, L"ab" + smile},
      {"a low half alone is dropped", 0, std::wstring(1, smile[1]), L"ab"},
      {"a high half without its partner is dropped", 0, std::wstring(1, smile[0]) + L"c", L"abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // The limit of the row before is lifted first, so that preparing the text does not depend on
    // the order of the rows. The row's own limit is set once the text stands.
    E()->SetMaxLength(0);
    E()->SetText(L"ab");
    E()->SetMaxLength(row.MaxLength);
    E()->MoveCaret(2);
    Type(row.Keys);
    EXPECT_EQ(row.Text, E()->Text());
    // The caret counts UTF-16 units, not visible characters: after "ab" and the emoji it stands at
    // 4.
    EXPECT_EQ(int(row.Text.size()), E()->CaretPos());
  }
}

TEST_F(KelpEdit, MaxLengthAndOnValidateRefuseWithoutChangingAnything) {
  int changes = 0;
  // Holds a reference to the counter outside, and the event is bound to this object. Both have to
  // live as long as the engine may still report changes.
  struct TCounter {
    int& Count;
    void Changed(TObject*) { ++Count; }
  } counter{changes};
  E()->OnChange = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  E()->SetText(L"abc");
  E()->SetMaxLength(3);
  E()->MoveCaret(1);
  Type(L"d");
  EXPECT_EQ(L"abc", E()->Text());
  EXPECT_EQ(1, changes) << "only the text that was set";
  EXPECT_EQ(1, E()->CaretPos());
  EXPECT_FALSE(E()->UndoInfo().Active);

  // Replacing two of three characters by three would give 3 - 2 + 3 = 4, over the limit of 3, so
  // the whole replacement is refused and the selection kept. With "xy" the length stays 3 and the
  // text is taken.
  Select(0, 2);
  E()->SetSelText(L"xyz");
  EXPECT_EQ(L"abc", E()->Text());
  EXPECT_EQ(2, E()->SelLength());
  E()->SetSelText(L"xy");
  EXPECT_EQ(L"xyc", E()->Text());

  E()->SetMaxLength(2);
  EXPECT_EQ(L"xy", E()->Text()) << "a new limit cuts the text";
  E()->SetMaxLength(-5);
  EXPECT_EQ(0, E()->MaxLength());

  // The handler sees the new text, what stands before and behind it, and a flag to refuse it. It
  // decides before it rewrites: "!" is compared first and only then extended. At caret 0 the
  // prefix is empty, so "q" goes in as "q-". For "!" the text is rewritten too, but the refusal
  // wins.
  E()->OnValidate = [](std::wstring& text, const std::wstring& prefix, const std::wstring&, bool& accept) {
    accept = text != L"!";
    text = prefix.empty() ? text + L"-" : text;
  };
  E()->MoveCaret(0);
  Type(L"!");
  EXPECT_EQ(L"xy", E()->Text());
  Type(L"q");
  EXPECT_EQ(L"q-xy", E()->Text());
}

// ---- Mouse -------------------------------------------------------------------------------------

TEST_F(KelpEdit, MouseClicksDragsAndDoubleClicks) {
  E()->SetText(L"hello world");
  // The text was set after the last layout, so it is laid out again before TextRect and the
  // positions derived from it are read.
  E()->Calculate(E()->Bounds());
  const int left = E()->TextRect().left;
  const int y = MiddleY();
  // Mouse points are derived from measured prefixes, so they hold for whatever font the host has.
  // This one lies on the edge behind position 5 and the next on the edge behind position 8.
  const int afterHello = left + Advance(Host.Font.get(), L"hello");
  const int afterWo = left + Advance(Host.Font.get(), L"hello wo");

  E()->MouseDown(mbLeft, ssLeft | ssDouble, POINT{left + 2, y});
  EXPECT_EQ(0, E()->SelStart());
  EXPECT_EQ(6, E()->SelLength()) << "the word and its space";
  E()->MouseUp(mbLeft, 0, POINT{left + 2, y});

  // The press sets the fixed end of the drag at 5. Moving to 8 selects 5 to 8. Moving past the
  // left edge turns the selection round to 0 to 5, with 5 still fixed.
  E()->MouseDown(mbLeft, ssLeft, POINT{afterHello, y});
  EXPECT_EQ(5, E()->CaretPos());
  E()->MouseMove(ssLeft, POINT{afterWo, y});
  EXPECT_EQ(5, E()->SelStart());
  EXPECT_EQ(3, E()->SelLength());
  E()->MouseMove(ssLeft, POINT{-50, y});
  EXPECT_EQ(0, E()->SelStart()) << "a drag beyond the left edge clamps to the start";
  EXPECT_EQ(5, E()->SelLength());
  E()->MouseUp(mbLeft, 0, POINT{-50, y});
  // The button is reported up before this move. A move without a drag in progress must leave the
  // selection from 0 to 5 as it is.
  E()->MouseMove(0, POINT{afterWo, y});
  EXPECT_EQ(5, E()->SelLength()) << "no selecting after the button is up";

  // The selection still covers 0 to 5. A right press within it keeps it, so that a context menu
  // can act on it; the press at 8 lies outside, drops the selection and moves the caret there.
  E()->MouseDown(mbRight, ssRight, POINT{left + 2, y});
  EXPECT_EQ(5, E()->SelLength()) << "a right click inside the selection keeps it";
  E()->MouseDown(mbRight, ssRight, POINT{afterWo, y});
  EXPECT_EQ(0, E()->SelLength());
  EXPECT_EQ(8, E()->CaretPos());

  E()->MouseDown(mbLeft, ssLeft, POINT{E()->Bounds().right - 1, y});
  EXPECT_EQ(11, E()->CaretPos()) << "a click right of the text goes to its end";
}

TEST_F(KelpEdit, HitTestTakesTheNearerEdgeAndAnswersMinusOneOutside) {
  E()->SetText(L"ab");
  E()->Calculate(E()->Bounds());
  const int left = E()->TextRect().left;
  // The width of "a" gives the edge between positions 0 and 1. One pixel left of that edge is
  // still nearer to it than to the text's start, so the answer is already 1.
  const int a = Advance(Host.Font.get(), L"a");
  const int y = MiddleY();
  EXPECT_EQ(0, E()->HitTest(left, y, false));
  EXPECT_EQ(1, E()->HitTest(left + a - 1, y, false));
  EXPECT_EQ(1, E()->HitTest(left + a, y, false));
  // With the last argument false a point outside gives -1, and the bottom edge already counts as
  // outside. With true the point is clamped to the text and gives 0. An empty text has no
  // character to hit, so it gives -1 even when clamping.
  EXPECT_EQ(-1, E()->HitTest(left - 1, y, false));
  EXPECT_EQ(-1, E()->HitTest(left, E()->TextRect().bottom, false));
  EXPECT_EQ(0, E()->HitTest(left - 1, y, true));
  E()->SetText(L"");
  EXPECT_EQ(-1, E()->HitTest(left, y, true));
}

TEST_F(KelpEdit, TheTextAreaIsCentredToTheFontHeightAndUnfocusedTextMayBeReplaced) {
  const int height = kpFontTextHeight(Host.Font.get());
  EXPECT_EQ(height, E()->MeasureHeight());
  const RECT area = E()->TextAreaRect();
  EXPECT_EQ(height, area.bottom - area.top);
  // The engine's box is 24 high and the spare height is split evenly above and below the text.
  EXPECT_EQ((24 - height) / 2, area.top);

  E()->SetText(L"1234");
  // The handler changes what is shown and leaves the stored text alone. It is asked while the
  // engine has no focus; once focused, the user has to see and edit the text as it is stored.
  E()->OnGetDisplayText = [](std::wstring& text) { text = L"$" + text; };
  EXPECT_EQ(L"$1234", E()->GetDisplayText());
  E()->FocusChanged(true);
  EXPECT_EQ(L"1234", E()->GetDisplayText()) << "the real text while editing";
}

TEST_F(KelpEdit, ACaretBeyondAShorterUnfocusedTextStandsAtItsEnd) {
  E()->SetText(L"12345678");
  // The caret stands at 8 in the stored text while one character is shown. Its place on screen has
  // to be limited to the shown text, or it would be measured past the end of "*".
  E()->MoveCaret(8);
  E()->OnGetDisplayText = [](std::wstring& text) { text = L"*"; };
  // The handler was attached after the text was set, so the engine is told of a change and laid
  // out again before the caret's place is read.
  E()->Changed();
  E()->Calculate(E()->Bounds());
  EXPECT_EQ(E()->TextRect().left + Advance(Host.Font.get(), L"*"), E()->CaretRect().left)
      << "after the one shown character";
}

// ---- Display, scrolling and the caret ----------------------------------------------------------

TEST_F(KelpEdit, AnEmptyEngineShowsItsHintUntilFocusedThenOnlyTheCaret) {
  E()->SetTextHint(L"Search");
  TOwned<TKelpDib> unfocused = Drawn();
  const RECT area = E()->TextAreaRect();
  EXPECT_GT(CountPixels(unfocused.get(), area, kHint), 0);
  EXPECT_EQ(0, CountPixels(unfocused.get(), area, kText));

  E()->FocusChanged(true);
  TOwned<TKelpDib> focused = Drawn();
  EXPECT_EQ(0, CountPixels(focused.get(), area, kHint));
  // The caret is one pixel wide and drawn in the text colour. Comparing the count in its rectangle
  // with the count in the whole text area shows that the column is filled and that nothing else is
  // drawn in that colour.
  const RECT caret = E()->CaretRect();
  ASSERT_EQ(1, caret.right - caret.left);
  EXPECT_EQ(caret.bottom - caret.top, CountPixels(focused.get(), caret, kText)) << "the whole caret column";
  EXPECT_EQ(caret.bottom - caret.top, CountPixels(focused.get(), area, kText)) << "and nothing else";
}

TEST_F(KelpEdit, ASelectionIsDrawnOnlyWhileFocused) {
  E()->SetText(L"hello world");
  E()->FocusChanged(true);
  Select(0, 5);
  const RECT selection = E()->SelectionRect();
  EXPECT_EQ(Advance(Host.Font.get(), L"hello"), selection.right - selection.left);
  TOwned<TKelpDib> dib = Drawn();
  {
    // Four times as large, for a person to look at.
    TOwned<TKelpDib> large = MakeOwned<TKelpDib>(dib->Width() * 4, dib->Height() * 4);
    // The enlarged copy is for the sample file alone. The checks below read the picture in its
    // original size.
    StretchBlt(large->DC(), 0, 0, large->Width(), large->Height(), dib->DC(), 0, 0, dib->Width(), dib->Height(),
               SRCCOPY);
    large->MakeOpaque();
    WriteSamplePicture(large.get(), L"KelpEdit.Selection.png");
  }
  // The top left pixel of the selection belongs to no glyph, so it shows the fill. Pixels in the
  // background colour within the rectangle must then be the selected text, whose colour SetUp made
  // the same.
  EXPECT_EQ(PixelAt(dib.get(), selection.left, selection.top), kSelectedContent);
  EXPECT_GT(CountPixels(dib.get(), selection, kEditBackground), 0) << "the selected text";
  // Starts one pixel behind the selection, so that a pixel right at its edge does not count for
  // the unselected text.
  EXPECT_GT(CountPixels(dib.get(), RECT{selection.right + 1, selection.top, 200, selection.bottom}, kText), 0);

  E()->FocusChanged(false);
  EXPECT_EQ(0, E()->SelectionRect().right - E()->SelectionRect().left);
  TOwned<TKelpDib> unfocused = Drawn();
  EXPECT_EQ(0, CountPixels(unfocused.get(), E()->TextAreaRect(), kSelectedContent));
}

TEST_F(KelpEdit, APasswordShowsMasksAndNeverReachesCopyOrCut) {
  // The text has four units: "a", the two halves of the emoji and "b". Masks are counted per unit,
  // so four are shown, and position 2 lies between the two masks of one character.
  E()->SetText(L"a\U0001F600b");
  E()->SetPasswordChar(L'*');
  EXPECT_EQ(L"****", E()->GetDisplayText());
  E()->Calculate(E()->Bounds());
  const RECT text = E()->TextRect();
  EXPECT_EQ(kpTextSize(kpMeasureCanvas(), L"****").cx, text.right - text.left);
  Select(0, 4);
  // Copy and Cut would carry the hidden text out and are refused even with everything selected.
  // Delete reveals nothing and stays available.
  EXPECT_FALSE(E()->CanExecute(eaCopy));
  EXPECT_FALSE(E()->CanExecute(eaCut));
  EXPECT_TRUE(E()->CanExecute(eaDelete));

  // The boundary between the emoji's two masks, and a pixel either side of it.
  const int left = text.left;
  const int middle = left + Advance(Host.Font.get(), L"**");
  const int y = MiddleY();
  // The middle of the pair, position 2, must not come out of a click. Depending on rounding the
  // nearest whole position is 1 or 3, and the check accepts either one.
  for (int x : {middle - 1, middle, middle + 1}) {
    const int pos = E()->HitTest(x, y, true);
    EXPECT_TRUE(pos == 1 || pos == 3) << x << " gave " << pos;
  }
  E()->MouseDown(mbLeft, ssLeft, POINT{middle, y});
  E()->MouseMove(ssLeft, POINT{middle + 1, y});
  EXPECT_TRUE(E()->CaretPos() == 1 || E()->CaretPos() == 3);
  E()->MouseUp(mbLeft, 0, POINT{middle + 1, y});
}

TEST_F(KelpEdit, ACaretPastTheRightEdgeScrollsOneTextHeightInside) {
  // A box 100 wide is far too narrow for sixty letters, so moving the caret right has to scroll at
  // some point.
  E()->Calculate(RECT{0, 0, 100, 24});
  E()->SetText(std::wstring(60, L'a'));
  E()->FocusChanged(true);
  E()->MoveCaret(0);
  EXPECT_EQ(0, E()->ScrollOffset());
  int lastRight = E()->CaretRect().right;
  // Steps right until the first scroll. lastRight keeps the caret's right edge from before the
  // step that scrolled, the last one reached without scrolling, and it has to lie inside the area.
  // The bound of 60 ends the loop if no scroll ever happens.
  while (E()->ScrollOffset() == 0 && E()->CaretPos() < 60) {
    lastRight = E()->CaretRect().right;
    Press(VK_RIGHT);
  }
  const int textHeight = E()->TextRect().bottom - E()->TextRect().top;
  ASSERT_GT(E()->ScrollOffset(), 0);
  EXPECT_LE(lastRight, E()->TextAreaRect().right) << "no scroll while the caret is inside";
  // A scroll does not stop with the caret at the very edge. It leaves one text height of room to
  // the right, so the next few characters can be typed without scrolling again.
  EXPECT_EQ(E()->TextAreaRect().right - textHeight, E()->CaretRect().right);

  Press(VK_END);
  EXPECT_EQ(E()->MaxScroll(), E()->ScrollOffset()) << "never beyond MaxScroll";
  Press(VK_HOME);
  EXPECT_EQ(0, E()->ScrollOffset()) << "never below 0";

  // A short text replaces the long one after scrolling. With nothing wider than the area,
  // MaxScroll falls to 0 and the offset must follow it.
  E()->SetText(L"short");
  E()->MoveCaret(5);
  EXPECT_EQ(0, E()->MaxScroll());
  EXPECT_EQ(0, E()->ScrollOffset());
}

TEST_F(KelpEdit, TheCaretTimerExistsOnlyWhileFocusedAndWhileTheCaretBlinks) {
  E()->FocusChanged(true);
  // The interval is the 500 that the fixture's blink function returns. Losing the focus removes
  // the timer altogether instead of just disabling it.
  ASSERT_NE(nullptr, E()->CaretTimer());
  EXPECT_EQ(500u, E()->CaretTimer()->Interval());
  EXPECT_TRUE(E()->CaretTimer()->Enabled());
  E()->FocusChanged(false);
  EXPECT_EQ(nullptr, E()->CaretTimer());
  EXPECT_FALSE(E()->HasFlag(esfCaretVisible));

  for (TKelpCaretBlinkTimeFunc func : {&EditBlinkNever, &EditBlinkInfinite}) {
    // Replaces the fixture's 500 ms answer for this pass of the loop. It has to be in place before
    // the focus arrives, because that is when the engine decides about the timer.
    TEditCaretBlinkScope blink(func);
    E()->FocusChanged(true);
    EXPECT_EQ(nullptr, E()->CaretTimer());
    EXPECT_TRUE(E()->HasFlag(esfCaretVisible));
    TOwned<TKelpDib> dib = Drawn();
    EXPECT_EQ(kText, PixelAt(dib.get(), E()->CaretRect().left, MiddleY()));
    E()->FocusChanged(false);
  }

  // Without esfEditable the engine behaves as part of a button: a focus change neither marks it
  // focused nor starts a timer.
  E()->SetFlag(esfEditable, false);
  E()->FocusChanged(true);
  EXPECT_FALSE(E()->HasFlag(esfFocused)) << "a button-like engine takes no focus";
  EXPECT_EQ(nullptr, E()->CaretTimer());
}

// ---- The clipboard (one for the whole desktop) -------------------------------------------------

namespace {

std::wstring ClipboardText() {
  TClipboard clipboard;
  return kpClipboardGetText(clipboard);
}

void SetClipboardText(const std::wstring& text) {
  TClipboard clipboard;
  kpClipboardSetText(clipboard, text);
}

}  // namespace

// Adds nothing to its base. The separate suite name lets a test filter pick or leave out the cases
// that read and write the desktop's clipboard.
class KelpEditOnDisplay : public KelpEdit {};

TEST_F(KelpEditOnDisplay, CopyCutAndPasteGoThroughTheClipboard) {
  E()->SetText(L"hello world");
  Select(0, 5);
  EXPECT_EQ(0, Press('C', ssCtrl));
  EXPECT_EQ(L"hello", ClipboardText());
  Select(6, 5);
  // Shift+Delete is the older shortcut for Cut and Shift+Insert the one for Paste. After the cut
  // the caret stands at 6, so pasting "world" there restores the text and ends at 11.
  EXPECT_EQ(0, Press(VK_DELETE, ssShift));
  EXPECT_EQ(L"world", ClipboardText());
  EXPECT_EQ(L"hello ", E()->Text());
  EXPECT_TRUE(E()->CanExecute(eaPaste));
  EXPECT_EQ(0, Press(VK_INSERT, ssShift));
  EXPECT_EQ(L"hello world", E()->Text());
  EXPECT_EQ(11, E()->CaretPos());
}

TEST_F(KelpEditOnDisplay, APasteMustFitMaxLength) {
  E()->SetText(L"abc");
  E()->SetMaxLength(3);
  // Two of three characters are selected. Pasting three would make 4 and is refused as a whole,
  // not shortened; pasting two keeps the length at 3.
  Select(0, 2);
  SetClipboardText(L"xyz");
  E()->Execute(eaPaste);
  EXPECT_EQ(L"abc", E()->Text());
  SetClipboardText(L"xy");
  E()->Execute(eaPaste);
  EXPECT_EQ(L"xyc", E()->Text());
}

TEST_F(KelpEditOnDisplay, APasswordLeavesTheClipboardAlone) {
  // A known text goes in first, so a write by one of the shortcuts below would show. The three
  // shortcuts cover both ways to copy as well as the cut.
  SetClipboardText(L"kept");
  E()->SetText(L"secret");
  E()->SetPasswordChar(L'*');
  Select(0, 6);
  Press('C', ssCtrl);
  Press('X', ssCtrl);
  Press(VK_INSERT, ssCtrl);
  EXPECT_EQ(L"kept", ClipboardText());
  EXPECT_EQ(L"secret", E()->Text());
}

TEST_F(KelpEditOnDisplay, AClipboardThatCannotBeReadPastesNothing) {
  E()->SetText(L"hello world");
  Select(0, 5);
  SetClipboardText(L"new");
  // A message-only window takes the part of another program. While it holds the clipboard open,
  // Windows refuses to open it for a different window.
  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, other);
  ASSERT_TRUE(OpenClipboard(other));
  // The paste has to fail without deleting the selection first, or the text to be replaced would
  // be lost. The clipboard is closed before the checks, so that a failed one cannot leave it
  // locked for later cases.
  E()->Execute(eaPaste);
  CloseClipboard();
  DestroyWindow(other);
  EXPECT_EQ(L"hello world", E()->Text());
  EXPECT_EQ(0, E()->SelStart());
  EXPECT_EQ(5, E()->SelLength());
}

// ---- The edit host -----------------------------------------------------------------------------

namespace {

// The text height of Font as the engine measures it.
int TextHeightOf(TFont* font) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(font);
  return kpTextHeight(canvas);
}

// The event is bound to this object's address, so the counter must stay where it is and outlive
// the events it is attached to.
struct TChangeCounter {
  int Changes = 0;
  void Changed(TObject*) { ++Changes; }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TChangeCounter::Changed>(this); }
};

// Plays the list control that owns an in-place editor. It notes the keys without changing them and
// counts how often the editor was left.
struct TKeyRecorder {
  std::vector<WORD> Keys;
  int Exits = 0;
  void KeyDown(TObject*, WORD& key, TShiftState) { Keys.push_back(key); }
  void Exit(TObject*) { ++Exits; }
  // What a list control would tell its in-place editor, with this recorder's events.
  TKelpInplaceInfo Info(TWinControl* parent, const RECT& bounds, int textInset) {
    TKelpInplaceInfo info;
    info.Parent = parent;
    info.Bounds = bounds;
    // The text starts textInset pixels right of the editor's left edge and otherwise shares its
    // bounds. For a left edge of 20 and an inset of 7 the text starts at 27, which the editor
    // turns into a left padding of 7.
    info.TextBounds = RECT{bounds.left + textInset, bounds.top, bounds.right, bounds.bottom};
    info.OnKeyDown = TKeyEvent::Bind<&TKeyRecorder::KeyDown>(this);
    info.OnExit = TNotifyEvent::Bind<&TKeyRecorder::Exit>(this);
    return info;
  }
};

// A borderless form at a place of its own with two edits, so that the focus can move between them.
struct TEditForm {
  TOwned<TForm> Form = MakeOwned<TForm>();
  // Both edits are owned by the form and go with it; these are plain pointers for the cases to
  // use.
  TKelpCustomEdit* First;
  TKelpCustomEdit* Second;

  TEditForm() {
    // The cursor is parked in the screen's corner, away from the form, before and after a case.
    // Resting over an edit, it could change hover states or show a hint.
    MoveCursorTo(POINT{5, 5});
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(640, 420, 300, 120);
    First = Add(10);
    Second = Add(50);
  }
  ~TEditForm() { MoveCursorTo(POINT{5, 5}); }
  TKelpCustomEdit* Add(int top) {
    auto* edit = New<TKelpCustomEdit>(Form.get());
    edit->SetParent(Form.get());
    edit->SetBounds(10, top, 200, 21);
    return edit;
  }
  void Show() {
    Form->Show();
    PumpPendingMessages();
  }
};

}  // namespace

TEST(KelpCustomEdit, ANewEditIsATabStopSizedToItsFontWithBordersAndPadding) {
  TOwned<TKelpCustomEdit> edit = MakeOwned<TKelpCustomEdit>();
  EXPECT_EQ(TKelpCustomEdit::DefaultEditWidth, edit->Width());
  // The height is the text's, plus 2 of padding above and below, plus 4 for the borders, which
  // take 2 at either end.
  EXPECT_EQ(TextHeightOf(edit->Font()) + 2 + 2 + 4, edit->Height());
  EXPECT_TRUE(edit->TabStop());
  EXPECT_TRUE(edit->AutoSelect());
  EXPECT_TRUE(edit->AutoSize());
  EXPECT_TRUE(edit->Borders());
  EXPECT_TRUE(edit->FocusOnClick());
  EXPECT_FALSE(edit->Inplace());
  EXPECT_NE(0u, edit->ControlStyle() & csOpaque);
  EXPECT_TRUE(edit->StyleButton()->InheritsFrom(TKelpStyleEditButton::StaticClassType()));
  EXPECT_EQ(edit.get(), static_cast<TObject*>(edit->EditBox()->Owner()));
  EXPECT_EQ(static_cast<IKelpEditActions*>(edit.get()), kpSupports<IKelpEditActions>(static_cast<TObject*>(edit.get())));
  // The edit asks for arrows and characters but not for Tab or Enter, so a form can still move the
  // focus and press its default button.
  EXPECT_EQ(LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS), edit->Perform(WM_GETDLGCODE));
  EXPECT_EQ(0, edit->Perform(CM_WANTSPECIALKEY, VK_ESCAPE));

  // The engine lies inside the border (1 + 1) and the padding (2).
  edit->SetAutoSize(false);
  // Auto size is off, or the height would go back to what the font needs. With 4 taken off at each
  // side, 121 by 30 leaves the engine the area from 4, 4 to 117, 26.
  edit->SetBounds(0, 0, 121, 30);
  EXPECT_EQ(Edges(RECT{4, 4, 117, 26}), Edges(edit->EditBox()->Bounds()));
  edit->SetBorders(false);
  edit->SetAutoSize(true);
  EXPECT_EQ(TextHeightOf(edit->Font()) + 2 + 2, edit->Height()) << "no borders, 4 less";
}

TEST(KelpCustomEdit, BordersChangedBeforeTheWindowExistsResizeTheEditAndMoveTheEngine) {
  TOwned<TKelpCustomEdit> edit = MakeOwned<TKelpCustomEdit>();
  ASSERT_FALSE(edit->HandleAllocated());
  // No window exists, so no resize message arrives to move things along. The property itself has
  // to change the height and lay out the engine, in both directions.
  edit->SetBorders(false);
  EXPECT_EQ(TextHeightOf(edit->Font()) + 2 + 2, edit->Height());
  EXPECT_EQ(Edges(RECT{2, 2, TKelpCustomEdit::DefaultEditWidth - 2, edit->Height() - 2}),
            Edges(edit->EditBox()->Bounds()));
  edit->SetBorders(true);
  EXPECT_EQ(TextHeightOf(edit->Font()) + 2 + 2 + 4, edit->Height());
  EXPECT_EQ(Edges(RECT{4, 4, TKelpCustomEdit::DefaultEditWidth - 4, edit->Height() - 4}),
            Edges(edit->EditBox()->Bounds()));
}

TEST(KelpCustomEdit, AtAnotherDpiThePaddingAndTheAutoSizeHeightScale) {
  TOwned<TKelpCustomEdit> edit = MakeOwned<TKelpCustomEdit>();
  // The padding is 2 at 96 DPI and so 2 * 144 / 96 = 3 at 144, while the 4 for the borders does
  // not grow. Going back to 96 has to give 2 again, so scaling may not drift.
  const struct {
    int Ppi;
    int Padding;
  } rows[] = {{144, 3}, {96, 2}};
  for (const auto& row : rows) {
    edit->ScaleForPPI(row.Ppi);
    EXPECT_EQ(row.Ppi, edit->CurrentPPI());
    EXPECT_EQ(Edges(RECT{row.Padding, row.Padding, row.Padding, row.Padding}), Edges(edit->TextPadding())) << row.Ppi;
    EXPECT_EQ(TextHeightOf(edit->Font()) + 2 * row.Padding + 4, edit->Height()) << row.Ppi;
  }
}

TEST(KelpCustomEdit, TextChangesReachOnChangeAndTheCursorIsAnIBeamOverAnEditableEngine) {
  TOwned<TKelpCustomEdit> edit = MakeOwned<TKelpCustomEdit>();
  edit->SetCursor(crHandPoint);
  TChangeCounter changes;
  edit->OnChange = changes.Event();
  edit->EditBox()->SetText(L"abc");
  EXPECT_EQ(1, changes.Changes);
  // Setting an equal text has to be noticed before the event fires, or handlers that write the
  // text back would be called again and again.
  edit->EditBox()->SetText(L"abc");
  EXPECT_EQ(1, changes.Changes) << "the same text is no change";

  const RECT box = edit->EditBox()->Bounds();
  EXPECT_EQ(crIBeam, edit->GetCursor(POINT{box.left + 1, box.top + 1}));
  EXPECT_EQ(crHandPoint, edit->GetCursor(POINT{0, 0})) << "on the border";
  // The I-beam tells the user that text can be edited at that place. Without esfEditable the same
  // point shows the control's own cursor.
  edit->EditBox()->SetFlag(esfEditable, false);
  EXPECT_EQ(crHandPoint, edit->GetCursor(POINT{box.left + 1, box.top + 1}));
}

TEST(KelpCustomEdit, AnInPlaceEditorTakesItsInfoAndEveryKeyAndHasNoBorders) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TKeyRecorder recorder;
  // The bounds from 20, 30 to 140, 48 make the editor 120 wide and 18 high. With the text inset of
  // 7 the engine gets the area from 7, 0 to 120, 18.
  const TKelpInplaceInfo info = recorder.Info(form.get(), RECT{20, 30, 140, 48}, 7);
  auto* edit = New<TKelpCustomEdit>(info);
  EXPECT_TRUE(edit->Inplace());
  EXPECT_EQ(form.get(), edit->Parent());
  EXPECT_EQ(form.get(), static_cast<TWinControl*>(edit->Owner()));
  EXPECT_EQ(Edges(info.Bounds), Edges(edit->BoundsRect())) << "no auto size";
  EXPECT_FALSE(edit->AutoSize());
  EXPECT_FALSE(edit->AutoSelect());
  EXPECT_FALSE(edit->Borders());
  EXPECT_EQ(Edges(RECT{7, 0, 0, 0}), Edges(edit->TextPadding()));
  EXPECT_EQ(Edges(RECT{7, 0, 120, 18}), Edges(edit->EditBox()->Bounds()));
  // In place, the keys that a dialog would take for itself have to reach the editor, so that the
  // list can end or cancel the editing and move on. An ordinary edit answers 0 for Escape.
  for (WORD key : {VK_ESCAPE, VK_RETURN, VK_TAB, VK_LEFT})
    EXPECT_EQ(1, edit->Perform(CM_WANTSPECIALKEY, key)) << key;
  edit->ScaleForPPI(144);
  EXPECT_EQ(Edges(RECT{7, 0, 0, 0}), Edges(edit->TextPadding())) << "an in-place editor keeps its list's inset";
  EXPECT_TRUE(edit->OnExit == info.OnExit);
}

TEST(KelpCustomEditOnDisplay, EnteringSelectsAllWithAutoSelectAndTypedTextArrives) {
  TEditForm f;
  f.Second->SetAutoSelect(false);
  f.Show();
  // The first visit finds the edit empty, so AutoSelect has nothing to select and the typed
  // letters follow each other. The second visit further down finds "abc" and selects it.
  ASSERT_TRUE(FocusToStay(f.Form.get(), f.First));
  // Characters are posted, not handed to the engine, so they take the way through the message loop
  // and the window. They have to be dispatched before the text is read.
  for (wchar_t c : std::wstring(L"abc"))
    PostMessageW(f.First->Handle(), WM_CHAR, c, 0);
  PumpPendingMessages();
  ASSERT_EQ(L"abc", f.First->EditBox()->Text());
  EXPECT_EQ(0, f.First->EditBox()->SelLength());
  f.Second->EditBox()->SetText(L"xyz");

  ASSERT_TRUE(FocusToStay(f.Form.get(), f.Second));
  EXPECT_EQ(0, f.Second->EditBox()->SelLength()) << "without AutoSelect";
  ASSERT_TRUE(FocusToStay(f.Form.get(), f.First));
  EXPECT_EQ(0, f.First->EditBox()->SelStart());
  EXPECT_EQ(3, f.First->EditBox()->SelLength()) << "with AutoSelect";
  EXPECT_TRUE(f.First->EditBox()->HasFlag(esfFocused));
  EXPECT_FALSE(f.Second->EditBox()->HasFlag(esfFocused));

  // A picture for a person to look at: the focused first edit with its text selected.
  TTestDib dib(f.Form->Width(), f.Form->Height());
  f.Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpCustomEdit.Form.png");
}

// Two edits of one size side by side on a shown form, neither focused.
struct TTwoEditsOnScreen {
  TOwned<TForm> Form = MakeOwned<TForm>();
  // Changed receives its final text later and Fresh has it from the start. If both look alike on
  // screen, nothing of the old text was left behind.
  TKelpEdit* Changed = nullptr;
  TKelpEdit* Fresh = nullptr;

  TTwoEditsOnScreen(const std::wstring& first, const std::wstring& fresh) {
    Form->SetBorderStyle(bsNone);
    Form->SetFormStyle(fsStayOnTop);
    // The edits are 195 wide and stand at 10 and 215, so 10 pixels lie between them and neither
    // covers the other. Their equal size lets the pictures be compared pixel by pixel.
    Form->SetBounds(700, 560, 420, 60);
    Changed = Add(10, first);
    Fresh = Add(215, fresh);
    Form->Show();
    PumpPendingMessages();
  }
  TKelpEdit* Add(int left, const std::wstring& text) {
    auto* edit = New<TKelpEdit>(Form.get());
    edit->SetParent(Form.get());
    edit->SetAutoSize(false);
    edit->SetBounds(left, 10, 195, 24);
    edit->SetText(text);
    return edit;
  }
  // The edit's pixels on the screen once it has painted.
  std::unique_ptr<TTestDib> Shot(TKelpEdit* edit) {
    // The picture is taken from the screen and not drawn anew, since a fresh drawing would hide
    // what a partial repaint left. So it first waits until no area is due for painting, then gives
    // the screen a moment and handles what came in meanwhile.
    PumpMessagesUntil([&] { return !GetUpdateRect(edit->Handle(), nullptr, FALSE); });
    Sleep(120);
    PumpPendingMessages();
    RECT bounds{};
    GetWindowRect(edit->Handle(), &bounds);
    return CaptureScreen(bounds);
  }
};

// Compares the area both pictures have in common. For two edits of one size that is the whole
// picture.
int Differences(const TTestDib& a, const TTestDib& b) {
  int count = 0;
  for (int y = 0; y < std::min(a.Height(), b.Height()); ++y)
    for (int x = 0; x < std::min(a.Width(), b.Width()); ++x)
      count += a.Pixel(x, y) != b.Pixel(x, y);
  return count;
}

// An edit repaints every pixel it owns when its text changes: after a shorter text, and after a
// text longer than it is wide, it shows what an edit given that text at once shows.
TEST(KelpCustomEditOnDisplay, ANewTextLeavesNothingOfTheOldOnTheScreen) {
  TTwoEditsOnScreen shorter(L"C:\\Program Files\\Zorb\\A longer path", L"D:\\Zorb");
  shorter.Changed->SetText(L"D:\\Zorb");
  std::unique_ptr<TTestDib> changed = shorter.Shot(shorter.Changed);
  std::unique_ptr<TTestDib> fresh = shorter.Shot(shorter.Fresh);
  WriteSamplePicture(*changed, L"KelpCustomEdit.ShorterText.png");
  EXPECT_EQ(0, Differences(*changed, *fresh)) << "a shorter text";

  const std::wstring longer = L"C:\\Program Files\\Zorb\\A folder whose name is longer than the edit is wide";
  TTwoEditsOnScreen typed(L"C:\\Program Files\\Zorb", longer);
  // The rest of the text is inserted at the end through the engine, as typing would do, so the
  // edit scrolls while it grows. The caret of the fresh edit is put at the end as well, as
  // otherwise it would show the beginning and the two would differ for that reason alone.
  typed.Changed->EditBox()->SetSelStart(static_cast<int32_t>(typed.Changed->Text().size()));
  typed.Changed->EditBox()->SetSelText(longer.substr(typed.Changed->Text().size()));
  typed.Fresh->EditBox()->SetSelStart(static_cast<int32_t>(longer.size()));
  ASSERT_EQ(longer, typed.Changed->Text());
  changed = typed.Shot(typed.Changed);
  fresh = typed.Shot(typed.Fresh);
  WriteSamplePicture(*changed, L"KelpCustomEdit.TypedPastItsWidth.png");
  EXPECT_EQ(0, Differences(*changed, *fresh)) << "a text past the edit's width";
}

TEST(KelpCustomEditOnDisplay, EscapeAndLeavingReachTheEventsOfAnInPlaceEditor) {
  TEditForm f;
  TKeyRecorder recorder;
  auto* edit = New<TKelpCustomEdit>(recorder.Info(f.Form.get(), RECT{10, 90, 200, 108}, 0));
  f.Show();
  ASSERT_TRUE(FocusToStay(f.Form.get(), edit));
  // Escape is passed to the list's key event and does not count as leaving the editor. The exit is
  // reported when another control takes the focus.
  PressKey(VK_ESCAPE);
  EXPECT_EQ((std::vector<WORD>{VK_ESCAPE}), recorder.Keys);
  EXPECT_EQ(0, recorder.Exits);
  ASSERT_TRUE(FocusToStay(f.Form.get(), f.First));
  EXPECT_EQ(1, recorder.Exits) << "leaving it reaches the list's OnExit";
}

// ---- The edit context menu ---------------------------------------------------------------------

namespace {

// What the open edit menu shows: the captions, and for each item whether it is enabled.
struct TShownMenu {
  // Copies of what the menu showed, so they can be checked after the menu has closed. Captions and
  // Enabled run in step, one entry per item, with separators included.
  std::vector<std::wstring> Captions;
  std::vector<bool> Enabled;
  TComponent* Owner = nullptr;
  POINT PopupPoint{};
};

TShownMenu ReadMenu(TKelpPopupMenu* menu) {
  TShownMenu shown;
  shown.Owner = menu->Owner();
  shown.PopupPoint = menu->PopupPoint();
  for (int i = 0; i < menu->Items()->Count(); ++i) {
    shown.Captions.push_back(menu->Items()->Items(i)->Caption());
    shown.Enabled.push_back(menu->Items()->Items(i)->Enabled());
  }
  return shown;
}

// The window row of the menu item with Caption.
int WindowRowOf(TKelpMenuPopupWindow* window, const std::wstring& caption) {
  // The rows of the window are searched rather than the menu's items, because a click needs the
  // place of the row on screen. The result is -1 when no row has the caption.
  for (int i = 0; i < window->ItemCount(); ++i)
    if (window->Items(i)->Item->Caption() == caption)
      return i;
  return -1;
}

// A right click at Point of Edit, the real cursor there first; the menu that opens is read from
// inside its loop (and painted into Picture when named), then Choice is clicked through its row,
// or Escape closes the menu.
TShownMenu RightClickAndRead(TKelpCustomEdit* edit, POINT point, const std::wstring& choice = std::wstring(),
                             const wchar_t* picture = nullptr) {
  TShownMenu shown;
  bool read = false;
  // The open menu runs a message loop of its own, so the calling code stands still meanwhile and
  // this step has to do its work from inside that loop. Returning false asks for another try
  // later, while the window is not visible yet; true ends the step.
  TMenuScript script({[&] {
    TKelpPopupMenu* menu = TKelpEditContextMenu::Menu();
    if (menu == nullptr || menu->Window() == nullptr || !IsWindowVisible(menu->Window()->Handle()))
      return false;
    shown = ReadMenu(menu);
    read = true;
    if (picture != nullptr) {
      // A layered window is composed from an image of its own, which is written directly. The
      // other kind of window can be painted into a bitmap.
      if (auto* layered = kpDynamicCast<TKelpMenuPopupLayeredWindow>(menu->Window())) {
        WriteSamplePicture(layered->RenderImage().get(), picture);
      } else {
        TTestDib dib(menu->Window()->Width(), menu->Window()->Height());
        menu->Window()->PaintTo(dib.DC(), 0, 0);
        WriteSamplePicture(dib, picture);
      }
    }
    if (choice.empty()) {
      PostKey(VK_ESCAPE);
    } else {
      const int row = WindowRowOf(RootOf(menu), choice);
      EXPECT_GE(row, 0) << "no row for " << testing::PrintToString(choice);
      // Press and release are posted and handled by the menu's loop after this step has returned,
      // as with a real click.
      PostButton(menu, RootOf(menu), row, WM_LBUTTONDOWN);
      PostButton(menu, RootOf(menu), row, WM_LBUTTONUP);
    }
    return true;
  }});
  EXPECT_TRUE(MoveCursorTo(edit->ClientToScreen(point)));
  // Both messages are posted, so this function goes on to the pump below, and the menu opens from
  // inside that pump.
  PostMessageW(edit->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(point.x, point.y));
  PostMessageW(edit->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(point.x, point.y));
  // Waits for the snapshot and then for the menu's window to go. The menu object may still exist
  // then, since it is kept for its owner, so a missing menu and a missing window both count as
  // closed.
  PumpMessagesUntil([&] {
    TKelpPopupMenu* menu = TKelpEditContextMenu::Menu();
    return read && (menu == nullptr || menu->Window() == nullptr);
  });
  PumpPendingMessages();
  return shown;
}

POINT CentreOfRect(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::wstring EditClipboardNow() {
  TClipboard clipboard;
  return kpClipboardGetText(clipboard);
}

// Another menu of the control's own: records where it was asked to pop up.
class TRecordingPopupMenu : public TPopupMenu {
  PLATFORM_CLASS(TRecordingPopupMenu, TPopupMenu)
public:
  using TPopupMenu::TPopupMenu;
  // Does not call the base, so no window opens and no menu loop starts. The case can go on at once
  // and check the recorded point.
  void Popup(int x, int y) override { Points.push_back(POINT{x, y}); }
  std::vector<POINT> Points;
};

// Claims the request for a context menu as handled, which has to keep the edit from opening its
// own menu.
struct THandlingContextPopup {
  int Calls = 0;
  void Popup(TObject*, POINT, bool& handled) {
    ++Calls;
    handled = true;
  }
};

// The expected captions in order, with "-" for the separators at 1 and 6. The rows of enabled
// flags in the menu case follow the same order.
const std::vector<std::wstring> kEditMenu = {L"Undo", L"-", L"Cut", L"Copy", L"Paste", L"Delete", L"-", L"Select All"};

class KelpEditContextMenuOnDisplay : public ::testing::Test {
protected:
  THangGuard Guard{60000};
  TEditForm F;
  THandlingContextPopup Handling;

  void SetUp() override {
    ASSERT_EQ(nullptr, TKelpEditContextMenu::Menu()) << "left by an earlier case";
    // Paste is enabled only while the clipboard holds text. Putting some there makes the expected
    // flags independent of what ran before.
    TClipboard clipboard;
    kpClipboardSetText(clipboard, L"pasted");
    F.Show();
  }
  // "abc" with "b" selected in the focused first edit; the point in the middle of the "b".
  POINT SelectB(TKelpCustomEdit* edit) {
    // The focus has to come first, because SelectionRect is empty without it and the returned
    // point would miss the "b". The check is an EXPECT since gtest's ASSERT macros cannot be used
    // in a function that returns a value. The point is in the edit's client coordinates.
    EXPECT_TRUE(FocusToStay(F.Form.get(), edit));
    edit->EditBox()->SetText(L"abc");
    edit->EditBox()->SetSelection(1, 1, true);
    return CentreOfRect(edit->EditBox()->SelectionRect());
  }
};

}  // namespace

TEST_F(KelpEditContextMenuOnDisplay, TheMenuListsTheActionsEnabledByWhatTheEditCanDoAndCopyCopies) {
  const struct {
    const char* Name;
    std::function<void(TKelpEditSubClass*)> Prepare;
    // One flag per entry of kEditMenu. Read-only turns off Cut, Paste and Delete, at 2, 4 and 5,
    // and leaves Copy and Select All, at 3 and 7. Undo, at 0, needs an edit first.
    std::vector<bool> Enabled;
  } rows[] = {
      {"b selected", [](TKelpEditSubClass*) {}, {false, true, true, true, true, true, true, true}},
      {"read-only: Copy and Select All", [](TKelpEditSubClass* e) { e->SetFlag(esfReadOnly, true); },
       {false, true, false, true, false, false, true, true}},
      {"after an edit, Undo", [](TKelpEditSubClass* e) {
         // Typing over the selected "b" gives "axc" and an undo record, but it ends the selection.
         // Selecting one character again brings Cut, Copy and Delete back.
         wchar_t key = L'x';
         e->KeyChar(key);
         e->SetSelection(1, 1, true);
       },
       {true, true, true, true, true, true, true, true}},
  };
  for (const auto& row : rows) {
    TKelpCustomEdit* edit = F.First;
    // The row before may have left the edit read-only, so the flag is cleared before the next one
    // is prepared.
    edit->EditBox()->SetFlag(esfReadOnly, false);
    const POINT point = SelectB(edit);
    row.Prepare(edit->EditBox());
    // The first makes a picture for a person to look at: Undo disabled, the rest enabled.
    const TShownMenu shown =
        RightClickAndRead(edit, point, std::wstring(), &row == &rows[0] ? L"KelpEditContextMenu.png" : nullptr);
    EXPECT_EQ(kEditMenu, shown.Captions) << row.Name;
    // Separators count as enabled items.
    EXPECT_EQ(row.Enabled, shown.Enabled) << row.Name;
    EXPECT_EQ(edit->EditBox(), shown.Owner) << row.Name;
    EXPECT_EQ(1, edit->EditBox()->SelLength()) << row.Name << ": the right click keeps the selection";
  }

  F.First->EditBox()->SetFlag(esfReadOnly, false);
  const POINT point = SelectB(F.First);
  RightClickAndRead(F.First, point, L"Copy");
  // The chosen command may run a little after the menu's window has gone, so the clipboard is
  // polled instead of being read once.
  EXPECT_TRUE(PumpMessagesUntil([] { return EditClipboardNow() == L"b"; })) << testing::PrintToString(EditClipboardNow());
  EXPECT_EQ(L"abc", F.First->EditBox()->Text());
}

TEST_F(KelpEditContextMenuOnDisplay, OwnMenusAndHandledEventsOpenNothingAndTheMenuGoesWithItsEdit) {
  TOwned<TRecordingPopupMenu> own = MakeOwned<TRecordingPopupMenu>();
  F.Second->SetPopupMenu(own.get());
  const POINT inSecond = SelectB(F.Second);
  MoveCursorTo(F.Second->ClientToScreen(inSecond));
  PostMessageW(F.Second->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(inSecond.x, inSecond.y));
  ASSERT_TRUE(PumpMessagesUntil([&] { return own->Points.size() == 1; })) << "its own menu shows";
  EXPECT_EQ(nullptr, TKelpEditContextMenu::Menu()) << "not the edit menu";
  // Takes the recording menu away again, because the edit menu is expected on this same edit
  // further down.
  F.Second->SetPopupMenu(nullptr);

  F.First->OnContextPopup = TContextPopupEvent::Bind<&THandlingContextPopup::Popup>(&Handling);
  const POINT inFirst = SelectB(F.First);
  PostMessageW(F.First->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(inFirst.x, inFirst.y));
  ASSERT_TRUE(PumpMessagesUntil([&] { return Handling.Calls == 1; }));
  PumpPendingMessages();
  EXPECT_EQ(nullptr, TKelpEditContextMenu::Menu()) << "a handled event opens nothing";
  // An empty event removes the handler. With it still attached, the right clicks that follow would
  // be claimed and the edit menu would not open.
  F.First->OnContextPopup = TContextPopupEvent();

  RightClickAndRead(F.First, SelectB(F.First));
  // The menu's window is closed by now, yet the object is still there and owned by the edit's
  // engine. The next click on the same edit must find this object instead of making a second one.
  TKelpPopupMenu* first = TKelpEditContextMenu::Menu();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(F.First->EditBox(), first->Owner());
  RightClickAndRead(F.First, SelectB(F.First));
  EXPECT_EQ(first, TKelpEditContextMenu::Menu()) << "kept for the same owner";

  // A click in the other edit needs a menu with another owner. One menu exists at a time, so the
  // old one is freed, which shows in the first engine having no components left.
  const TShownMenu shown = RightClickAndRead(F.Second, SelectB(F.Second));
  EXPECT_EQ(F.Second->EditBox(), shown.Owner);
  EXPECT_EQ(F.Second->EditBox(), TKelpEditContextMenu::Menu()->Owner());
  EXPECT_EQ(0, F.First->EditBox()->ComponentCount()) << "the first menu was freed";

  // The menu is a component of the engine and so is freed along with the edit. Menu() must answer
  // null afterwards and not hand out a pointer to a freed object.
  kpFree(F.Second);
  EXPECT_EQ(nullptr, TKelpEditContextMenu::Menu()) << "freed with its owner, and forgotten";
}

TEST_F(KelpEditContextMenuOnDisplay, TheMenuKeyOpensTheMenuInTheMiddleOfTheText) {
  ASSERT_TRUE(FocusToStay(F.Form.get(), F.First));
  TShownMenu shown;
  TMenuScript script({[&] {
    TKelpPopupMenu* menu = TKelpEditContextMenu::Menu();
    if (menu == nullptr || menu->Window() == nullptr)
      return false;
    shown = ReadMenu(menu);
    PostKey(VK_ESCAPE);
    return true;
  }});
  // Windows sends WM_CONTEXTMENU with -1, -1 when the request comes from the keyboard, so there is
  // no mouse point to use and the middle of the text area stands in. Perform returns after the
  // menu has closed, hence the script must already be finished.
  F.First->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(F.First->Handle()), MAKELPARAM(-1, -1));
  EXPECT_TRUE(script.Finished());
  const POINT centre = F.First->ClientToScreen(CentreOfRect(F.First->EditBox()->Bounds()));
  EXPECT_EQ(centre.x, shown.PopupPoint.x);
  EXPECT_EQ(centre.y, shown.PopupPoint.y);
}

TEST(KelpEditContextMenu, TheCaptionsStartAsTheActionNamesAndTheDialogDefaultsSpellSelectAll) {
  // The captions live in one table for the process, and this call sets them to their starting
  // names. ResetDefaults then supplies the wording for display, which differs for "SelectAll" and
  // is the same for "Undo".
  kpStartEditContextMenu();
  EXPECT_EQ((std::vector<std::wstring>{L"Copy", L"Cut", L"Paste", L"Undo", L"SelectAll", L"Delete"}),
            std::vector<std::wstring>(std::begin(EditActionCaptions), std::end(EditActionCaptions)));
  TKelpDialogsStrs::ResetDefaults();
  EXPECT_EQ(L"Select All", EditActionCaptions[eaSelectAll]);
  EXPECT_EQ(L"Undo", EditActionCaptions[eaUndo]);
}

// ---- Incremental search ------------------------------------------------------------------------

namespace {

// The owner of a search over a list: finds an item that starts with the text; may try to change
// the text from inside the lookup.
struct TSearchOwner {
  std::vector<std::wstring> Items{L"alpha", L"beta", L"gamma"};
  int Changes = 0;
  bool ChangeInsideLookup = false;

  void Lookup(TObject* sender, bool& found) {
    auto* search = static_cast<TKelpIncrementalSearch*>(sender);
    // A search that acted on this call would start another lookup from within the running one. The
    // case that sets the flag expects the call to be ignored.
    if (ChangeInsideLookup)
      search->SetText(L"gamma");
    // An earlier match is kept, so the result is true once one of the items starts with the typed
    // text.
    for (const std::wstring& item : Items)
      found = found || kpStartsWith(item, search->Text(), true);
  }
  void Changed(TObject*) { ++Changes; }
  void Attach(TKelpIncrementalSearch* search) {
    search->OnLookup = TKelpIncrementalSearchLookupEvent::Bind<&TSearchOwner::Lookup>(this);
    search->OnChange = TNotifyEvent::Bind<&TSearchOwner::Changed>(this);
  }
};

std::wstring Typed(TKelpIncrementalSearch* search, const std::wstring& keys) {
  for (wchar_t key : keys)
    search->ProcessKeyChar(key);
  return search->Text();
}

}  // namespace

TEST(KelpIncrementalSearch, TypedCharactersBuildTheTextAndANonMatchingOneIsRefused) {
  const struct {
    const char* Name;
    // The mode decides whether an unmatched text is refused. With ismSearch "bex" stops at "be",
    // since "beta" does not start with "bex". With ismFilter "b a" is kept although none of the
    // three items starts with it.
    TKelpIncrementalSearchMode Mode;
    std::wstring Keys;
    std::wstring Text;
  } rows[] = {
      {"a character that finds nothing", ismSearch, L"x", L""},
      {"matching characters extend it", ismSearch, L"be", L"be"},
      {"x after be finds nothing", ismSearch, L"bex", L"be"},
      {"a leading space starts nothing", ismSearch, L" b", L"b"},
      {"a space once active is part of it", ismFilter, L"b a", L"b a"},
      {"control characters and Backspace stay out", ismFilter, L"a\b\t\x1B", L"a"},
      {"a surrogate pair joins whole", ismFilter, L"b\U0001F600", L"b\U0001F600"},
  };
  for (const auto& row : rows) {
    TOwned<TKelpIncrementalSearch> search = MakeOwned<TKelpIncrementalSearch>();
    TSearchOwner owner;
    owner.Attach(search.get());
    search->SetMode(row.Mode);
    EXPECT_EQ(row.Text, Typed(search.get(), row.Keys)) << row.Name;
    // Being active means having a text: a refused first character or a lone space must not leave a
    // search running with nothing in it.
    EXPECT_EQ(!row.Text.empty(), search->Active()) << row.Name;
  }
}

TEST(KelpIncrementalSearch, KeysShortenCancelAndTakeASpaceOnlyWhileActive) {
  TOwned<TKelpIncrementalSearch> search = MakeOwned<TKelpIncrementalSearch>();
  TSearchOwner owner;
  owner.Attach(search.get());
  // A space belongs to the list while no search runs, where it may select or check an item. After
  // the first character the same key is claimed as part of the search.
  EXPECT_FALSE(search->ProcessKeyDown(VK_SPACE, 0)) << "inactive";
  EXPECT_FALSE(search->ProcessKeyChar(L' '));
  Typed(search.get(), L"b");
  // Taken after typing, so the comparison further down counts the change that Backspace makes and
  // nothing earlier.
  const int changes = owner.Changes;
  EXPECT_TRUE(search->ProcessKeyDown(VK_SPACE, 0));
  EXPECT_FALSE(search->ProcessKeyDown(VK_SPACE, ssCtrl));
  EXPECT_FALSE(search->ProcessKeyDown(VK_SPACE, ssAlt));
  EXPECT_FALSE(search->ProcessKeyDown(VK_DOWN, 0));
  EXPECT_TRUE(search->ProcessKeyDown(VK_BACK, 0));
  EXPECT_FALSE(search->Active()) << "Backspace on one character ends the search";
  EXPECT_EQ(changes + 1, owner.Changes) << "and reports it";

  // The filter mode is needed for this text, because no item starts with it and the search mode
  // would refuse the emoji. The search is cancelled before the mode goes back.
  search->SetMode(ismFilter);
  Typed(search.get(), L"b\U0001F600");
  EXPECT_TRUE(search->ProcessKeyDown(VK_BACK, 0));
  EXPECT_EQ(L"b", search->Text()) << "Backspace takes a surrogate pair whole";
  search->Cancel();
  search->SetMode(ismSearch);

  Typed(search.get(), L"ga");
  EXPECT_TRUE(search->ProcessKeyDown(VK_ESCAPE, 0));
  EXPECT_EQ(L"", search->Text());
  EXPECT_TRUE(search->Contains(L"anything")) << "an inactive search matches everything";
}

TEST(KelpIncrementalSearch, HighlightBoundsDependOnTheModeAndASetTextInsideTheLookupIsIgnored) {
  TOwned<TKelpIncrementalSearch> search = MakeOwned<TKelpIncrementalSearch>();
  int start = -1;
  int finish = -1;
  EXPECT_FALSE(search->GetHighlightBounds(L"bAr", start, finish)) << "inactive";
  search->SetMode(ismFilter);
  // No owner is attached yet, so the text is accepted without a lookup. "a" is found in "bAr"
  // regardless of case, at 1 with the exclusive end 2.
  search->SetText(L"a");
  ASSERT_TRUE(search->GetHighlightBounds(L"bAr", start, finish));
  EXPECT_EQ(1, start);
  EXPECT_EQ(2, finish);
  EXPECT_FALSE(search->Contains(L"bxr"));
  // In this mode a match has to stand at the start of the item. "bAr" contains the letter but does
  // not begin with it, while "Alpha" does and gives 0 to 1.
  search->SetMode(ismSearch);
  EXPECT_FALSE(search->GetHighlightBounds(L"bAr", start, finish));
  ASSERT_TRUE(search->GetHighlightBounds(L"Alpha", start, finish));
  EXPECT_EQ(0, start);
  EXPECT_EQ(1, finish);

  TSearchOwner owner;
  owner.Attach(search.get());
  // The text "a" is still set, so the mode changes while a search is active and this has to be
  // reported, as other items may match now. After Cancel the same switches report nothing.
  search->SetMode(ismFilter);
  EXPECT_EQ(1, owner.Changes) << "a mode change of an active search";
  search->SetMode(ismSearch);
  search->Cancel();
  owner.Changes = 0;
  search->SetMode(ismFilter);
  search->SetMode(ismSearch);
  EXPECT_EQ(0, owner.Changes) << "not while inactive";

  owner.ChangeInsideLookup = true;
  // The lookup tries to set "gamma" while this call is still running. Expected are the text from
  // outside and one change, so the inner call neither wins nor reports.
  search->SetText(L"b");
  EXPECT_EQ(L"b", search->Text()) << "the lookup's own SetText is ignored";
  EXPECT_EQ(1, owner.Changes);
}

// ---- The text edit -----------------------------------------------------------------------------

namespace {

using O = TKelpEditNumberOption;

TKelpEditNumberOptions Only(std::initializer_list<O> options) { return kpEditNumberOptions(options); }

// A borderless, never shown form with one text edit 200 x 21 whose window exists, so that posted
// keys reach it.
struct TTextEditForm {
  TOwned<TForm> Form = MakeOwned<TForm>();
  TKelpEdit* Edit;

  // The edit's size is fixed at 200 by 21 with auto size off, because the button cases compute
  // positions from it. The window is created without being shown, which is enough to receive
  // posted messages.
  TTextEditForm() {
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(600, 300, 320, 120);
    Edit = New<TKelpEdit>(Form.get());
    Edit->SetParent(Form.get());
    Edit->SetAutoSize(false);
    Edit->SetBounds(10, 10, 200, 21);
    Edit->HandleNeeded();
  }

  // Posts each character as WM_CHAR ("\b" as the Backspace key down, as the keyboard sends it) and
  // dispatches them.
  void Type(const std::wstring& keys) {
    for (wchar_t c : keys) {
      // For a Backspace both messages are sent. The key down does the deleting and the character
      // that follows is swallowed by the engine, so each "\b" removes one character, not two.
      if (c == L'\b')
        PostMessageW(Edit->Handle(), WM_KEYDOWN, VK_BACK, 0);
      PostMessageW(Edit->Handle(), WM_CHAR, c, 0);
    }
    PumpPendingMessages();
  }
};

// The index counts hidden buttons as well; such a button keeps its place in the list and has a
// width of 0.
RECT ViewBounds(TKelpEdit* edit, int index) { return edit->Buttons()->Items(index)->View()->Bounds(); }

struct TEditClickCounter {
  int Clicks = 0;
  TObject* Sender = nullptr;
  void Click(TObject* sender) {
    ++Clicks;
    Sender = sender;
  }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TEditClickCounter::Click>(this); }
};

// An edit that counts how often its buttons take their images.
class TImagesCountingEdit : public TKelpEdit {
  PLATFORM_CLASS(TImagesCountingEdit, TKelpEdit)
public:
  using TKelpEdit::TKelpEdit;
  int Updates = 0;
  // Counts the call and then lets the base do the real work, so the buttons behave as in an
  // ordinary edit.
  void UpdateButtonsImages() override {
    ++Updates;
    inherited::UpdateButtonsImages();
  }
};

// Loads Text (UTF-16) as the process's language file and forgets it at scope end.
class TLanguageScope {
public:
  // Builds the file in memory: the two bytes FF FE mark UTF-16 in little-endian order, and the
  // text follows with two bytes per wchar_t. The stream has to go back to 0, since writing left
  // its position at the end and loading would find nothing there.
  explicit TLanguageScope(const std::wstring& text) {
    TMemoryStream stream;
    stream.WriteBuffer("\xFF\xFE", 2);
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size() * 2));
    stream.SetPosition(0);
    LangFile()->LoadFromStream(stream);
  }
  // The language file is one object for the process. Without clearing it here, later cases would
  // find this text's keys.
  ~TLanguageScope() {
    LangFile()->Clear();
    LangFile()->SetFileName(L"");
  }
  // A copy would have a destructor of its own and clear the language file while the first scope is
  // still in use.
  TLanguageScope(const TLanguageScope&) = delete;
  TLanguageScope& operator=(const TLanguageScope&) = delete;
};

}  // namespace

TEST(KelpTextEdit, TypedKeysFollowTheNumberMode) {
  const struct {
    const char* Name;
    // The options decide which half-typed texts are allowed. "50" with two Backspaces stops at
    // "5", because deleting the last digit would leave no number. "2147483648" loses its final 8,
    // as 2147483647 is the largest 32-bit value. A lone "-" is allowed with Signs since a number
    // may follow, but a zero after it is refused without Zeros.
    TKelpEditNumberOptions Options;
    bool Comma;  // the locale's separator is a comma
    const wchar_t* Keys;
    const wchar_t* Expected;
  } rows[] = {
      {"a zero is refused without Zeros", Only({O::Digits}), false, L"0", L""},
      {"five, then zero", Only({O::Digits}), false, L"50", L"50"},
      {"the last digit cannot be deleted", Only({O::Digits}), false, L"50\b\b", L"5"},
      {"letters are refused", Only({O::Digits}), false, L"5a", L"5"},
      {"a blank is refused", Only({O::Digits}), false, L"5 ", L"5"},
      {"a minus without Signs", Only({O::Digits}), false, L"-", L""},
      {"beyond 32 bits", Only({O::Digits}), false, L"2147483648", L"214748364"},
      {"a lone minus with Signs", Only({O::Digits, O::Signs}), false, L"-", L"-"},
      {"then a negative number", Only({O::Digits, O::Signs}), false, L"-5", L"-5"},
      {"a lone plus with Signs", Only({O::Digits, O::Signs}), false, L"+", L"+"},
      {"never the text 0", Only({O::Digits, O::Signs}), false, L"0", L""},
      {"nor minus zero", Only({O::Digits, O::Signs}), false, L"-0", L"-"},
      {"a sign only in front", Only({O::Digits, O::Signs}), false, L"5-", L"5"},
      {"a zero with Zeros", Only({O::Digits, O::Zeros}), false, L"0", L"0"},
      {"an integer takes no separator", Only({O::Digits, O::Zeros}), false, L"1.", L"1"},
      {"a full stop becomes the locale's comma", Only({O::Digits, O::Decimals, O::Zeros}), true, L"1.", L"1,"},
      {"and the number goes on", Only({O::Digits, O::Decimals, O::Zeros}), true, L"1.5", L"1,5"},
      {"one separator only", Only({O::Digits, O::Decimals, O::Zeros}), true, L"1.5.", L"1,5"},
      {"with a full stop for the locale", Only({O::Digits, O::Decimals}), false, L"2.25", L"2.25"},
      {"without a mode anything goes", Only({}), false, L"a-0 .", L"a-0 ."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Set before the edit exists and restored at the end of the pass, so the machine's own
    // regional setting has no influence on a row.
    TDecimalSeparatorScope separator(row.Comma ? L',' : L'.');
    TTextEditForm f;
    f.Edit->SetNumbersOnly(row.Options);
    // The engine's own text, past the mode's conversion: the edit starts empty.
    f.Edit->EditBox()->SetText(L"");
    f.Type(row.Keys);
    EXPECT_EQ(row.Expected, f.Edit->Text());
  }
}

TEST(KelpTextEdit, ASetWithoutDigitsIsStoredEmpty) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  EXPECT_EQ(TKelpEditNumberOptions{}, edit->NumbersOnly()) << "the default";
  // Signs, Decimals and Zeros only refine a number mode and mean nothing without Digits. The
  // setter stores the empty set instead, so the rest of the code can tell from an empty set that
  // no mode is on.
  edit->SetNumbersOnly(kpEditNumberOptions({O::Signs}));
  EXPECT_EQ(TKelpEditNumberOptions{}, edit->NumbersOnly());
  edit->SetNumbersOnly(kpEditNumberOptions({O::Decimals, O::Signs, O::Zeros}));
  EXPECT_EQ(TKelpEditNumberOptions{}, edit->NumbersOnly());
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits, O::Signs}));
  EXPECT_EQ(kpEditNumberOptions({O::Digits, O::Signs}), edit->NumbersOnly());
  // Through the published property, as a set's bits: Signs alone.
  kpSetOrdProp(edit.get(), kpGetPropInfo(TKelpEdit::StaticClassType(), L"NumbersOnly"), 1 << 2);
  EXPECT_EQ(TKelpEditNumberOptions{}, edit->NumbersOnly());
}

TEST(KelpTextEdit, AssignedTextsAreNormalisedByTheNumberMode) {
  const struct {
    const char* Name;
    // A text that is no number allowed by the options is replaced by 1, or by 0 where Zeros
    // permits it. That also goes for "-5" without Signs. Otherwise the number is written in its
    // plain form: "007" becomes 7, "1,50" becomes 1,5 and "1e3" becomes 1000.
    TKelpEditNumberOptions Options;
    const wchar_t* Text;
    const wchar_t* Expected;
  } rows[] = {
      {"no number becomes 1", Only({O::Digits}), L"abc", L"1"},
      {"or 0 with Zeros", Only({O::Digits, O::Zeros}), L"abc", L"0"},
      {"leading zeros go", Only({O::Digits}), L"007", L"7"},
      {"a negative number without Signs", Only({O::Digits}), L"-5", L"1"},
      {"a negative number with Signs", Only({O::Digits, O::Signs}), L"-5", L"-5"},
      {"zero without Zeros", Only({O::Digits}), L"0", L"1"},
      {"the invariant full stop with a comma locale", Only({O::Digits, O::Decimals}), L"1.5", L"1,5"},
      {"the locale's comma", Only({O::Digits, O::Decimals}), L"1,50", L"1,5"},
      {"a trailing separator", Only({O::Digits, O::Decimals}), L"2,", L"2"},
      {"an exponent", Only({O::Digits, O::Decimals}), L"1e3", L"1000"},
      {"hexadecimal is no number here", Only({O::Digits}), L"$10", L"1"},
      {"without a mode the text stays", Only({}), L"abc", L"abc"},
  };
  // With a comma as the locale's separator, "1.5" and "1,5" are both read as the same number and
  // written back with the comma.
  TDecimalSeparatorScope separator(L',');
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
    edit->SetNumbersOnly(row.Options);
    // Puts the caret at 2 beforehand, so that finding it at 0 afterwards proves that the
    // assignment moved it.
    edit->EditBox()->SetText(L"99");
    edit->EditBox()->SetSelection(2, 0, true);
    edit->SetText(row.Text);
    EXPECT_EQ(row.Expected, edit->Text());
    EXPECT_EQ(0, edit->EditBox()->CaretPos()) << "assigning puts the caret at 0";
  }
}

TEST(KelpTextEdit, SwitchingAModeOnConvertsTheTextAtOnce) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  edit->SetText(L"abc");
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits}));
  EXPECT_EQ(L"1", edit->Text());
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits, O::Zeros}));
  EXPECT_EQ(L"1", edit->Text()) << "a number stays";
  edit->SetNumbersOnly(TKelpEditNumberOptions{});
  edit->SetText(L"12.5");
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits, O::Decimals}));
  EXPECT_EQ(L"12.5", edit->Text());
  // The text "12.5" is no integer, so the switch replaces it by the fallback 1 and does not cut it
  // down to 12.
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits}));
  EXPECT_EQ(L"1", edit->Text()) << "an integer mode takes no fraction";
  edit->SetNumbersOnly(TKelpEditNumberOptions{});
  EXPECT_EQ(L"1", edit->Text()) << "switching off keeps the text";
}

TEST(KelpTextEdit, ValuesHoldAnOrdinalOrAFloatOrTheText) {
  TDecimalSeparatorScope separator(L',');
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  edit->SetText(L"12");
  EXPECT_TRUE(edit->GetValue().IsString()) << "without a mode the value is the text";
  // The same text "12" gives three kinds of value depending on the mode: a string without one, an
  // ordinal for integers and a float once decimals are allowed.
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits}));
  TVariant value = edit->GetValue();
  ASSERT_TRUE(value.IsOrdinal());
  EXPECT_EQ(12, value.AsInteger());
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits, O::Decimals}));
  edit->SetText(L"1,5");
  value = edit->GetValue();
  ASSERT_TRUE(value.IsFloat());
  // 1.5 has an exact binary form, as has 2.25 below, so a comparison without tolerance is
  // reliable.
  EXPECT_EQ(1.5, value.AsFloat());
  edit->SetValue(TVariant(2.25));
  EXPECT_EQ(L"2,25", edit->Text());
  edit->SetValue(TVariant(7));
  EXPECT_EQ(L"7", edit->Text());
  EXPECT_TRUE(edit->GetValue().IsFloat()) << "a decimal mode reads every number as a float";

  // The in-place editor's face: the value's text in and out.
  IKelpInplaceControl* inplace = kpSupports<IKelpInplaceControl>(static_cast<TObject*>(edit.get()));
  ASSERT_NE(nullptr, inplace);
  // The list hands over a number with a full stop. The edit shows it with the locale's comma, and
  // what it gives back is the shown text and not the one it was given.
  inplace->InplaceSetValue(L"3.5");
  EXPECT_EQ(L"3,5", edit->Text());
  EXPECT_EQ(L"3,5", inplace->InplaceGetValue());
  EXPECT_FALSE(inplace->InplaceIsFocused());
}

TEST(KelpTextEdit, TheTextEditInterfaceReachesTheEngine) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  IKelpTextEdit* text = kpSupports<IKelpTextEdit>(static_cast<TObject*>(edit.get()));
  ASSERT_NE(nullptr, text);
  // The edit carries the interface through TKelpCustomEdit, so the comparison goes by way of that
  // base. Both routes have to lead to the same pointer.
  EXPECT_EQ(static_cast<IKelpEditActions*>(static_cast<TKelpCustomEdit*>(edit.get())),
            kpSupports<IKelpEditActions>(static_cast<TObject*>(edit.get())));
  text->SetText(L"hello world");
  EXPECT_EQ(L"hello world", text->GetText());
  text->SetSelStart(6);
  text->SetSelLength(5);
  EXPECT_EQ(6, text->GetSelStart());
  EXPECT_EQ(5, text->GetSelLength());
  EXPECT_EQ(L"world", text->GetSelText());
  text->SetSelText(L"there");
  EXPECT_EQ(L"hello there", edit->Text());
  EXPECT_TRUE(text->CanExecute(eaSelectAll));
  text->Execute(eaSelectAll);
  EXPECT_EQ(11, edit->SelLength());
  // With false as the last argument the caret goes to the selection's start: 0 to 5 is selected
  // and the caret is at 0.
  edit->SetSelection(0, 5, false);
  EXPECT_EQ(L"hello", edit->SelText());
  EXPECT_EQ(0, edit->EditBox()->CaretPos());

  // Switching the mode on has already turned "hello there" into a number, so "42" is set afresh.
  // Inserting "x" at its end goes through the check for typed text and is refused; it does not
  // fall back to 1 as an assigned text would.
  edit->SetNumbersOnly(kpEditNumberOptions({O::Digits}));
  text->SetText(L"42");
  text->SetSelStart(2);
  text->SetSelText(L"x");
  EXPECT_EQ(L"42", edit->Text()) << "a selection replaced in code is typed text to the number mode";
}

TEST(KelpTextEdit, ReadOnlyMaxLengthPasswordAndHintAreTheEngines) {
  TTextEditForm f;
  TKelpEdit* edit = f.Edit;
  EXPECT_FALSE(edit->ReadOnly());
  EXPECT_FALSE(edit->PasswordChar());
  EXPECT_EQ(0, edit->MaxLength());
  EXPECT_TRUE(edit->AutoSelect());
  edit->SetText(L"abc");
  // The edit has a simple switch where the engine has a character: on stands for U+25CF and off
  // for 0, which shows the text itself again.
  edit->SetPasswordChar(true);
  EXPECT_TRUE(edit->PasswordChar());
  EXPECT_EQ(wchar_t(0x25CF), edit->EditBox()->PasswordChar());
  EXPECT_EQ(std::wstring(3, wchar_t(0x25CF)), edit->EditBox()->GetDisplayText()) << "a black circle per character";
  edit->SetPasswordChar(false);
  EXPECT_EQ(wchar_t(0), edit->EditBox()->PasswordChar());
  EXPECT_EQ(L"abc", edit->EditBox()->GetDisplayText());

  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->EditBox()->HasFlag(esfReadOnly));
  f.Type(L"d");
  EXPECT_EQ(L"abc", edit->Text());
  edit->SetReadOnly(false);
  // The text has three characters and the limit is 4, so "d" fits and "e" is refused. The limit of
  // 2 further down cuts the existing text to "ab".
  edit->SetMaxLength(4);
  edit->SetSelStart(3);
  f.Type(L"de");
  EXPECT_EQ(L"abcd", edit->Text());
  edit->SetMaxLength(2);
  EXPECT_EQ(L"ab", edit->Text()) << "a new limit cuts the text";
  edit->SetTextHint(L"Type here");
  EXPECT_EQ(L"Type here", edit->EditBox()->TextHint());
}

TEST(KelpTextEdit, PublishedPropertiesGoThroughTheEdit) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  const TClass cls = TKelpEdit::StaticClassType();
  for (const wchar_t* name : {L"AutoSize", L"Borders", L"Buttons", L"ButtonsImages", L"NumbersOnly", L"MaxLength",
                              L"PasswordChar", L"ReadOnly", L"ResourceCollection", L"Style", L"StyleButton", L"Text",
                              L"TextHint", L"Color"})
    EXPECT_NE(nullptr, kpFindPropInfo(cls, name)) << Narrow(name);
  EXPECT_EQ(clWindow, edit->Color());
  // Bit 0 stands for Digits. Assigning "x" as the text through the published property then has to
  // run the same conversion as SetText and give "1", so loaded and typed-in property values follow
  // one path.
  kpSetOrdProp(edit.get(), kpGetPropInfo(cls, L"NumbersOnly"), 1 << 0);
  kpSetStrProp(edit.get(), kpGetPropInfo(cls, L"Text"), L"x");
  EXPECT_EQ(L"1", kpGetStrProp(edit.get(), kpGetPropInfo(cls, L"Text")));
  kpSetOrdProp(edit.get(), kpGetPropInfo(cls, L"PasswordChar"), 1);
  EXPECT_TRUE(edit->PasswordChar());
  EXPECT_EQ(TTypeKind::Set, kpGetPropInfo(cls, L"NumbersOnly").Kind());
  // The set's elements are numbered from 0 and Zeros is number 3. Stored sets depend on this
  // numbering, so moving an option would change their meaning.
  EXPECT_EQ(L"Zeros", kpGetEnumName(kpGetPropInfo(cls, L"NumbersOnly"), 3));

  // A button's own, in their order.
  edit->Buttons()->Add(L"a");
  TKelpEditButton* button = edit->Buttons()->Add(L"b");
  std::vector<std::wstring> names;
  for (const TPropInfo* prop : kpGetPublishedProperties(TKelpEditButton::StaticClassType())->Properties())
    names.emplace_back(prop->Name());
  EXPECT_EQ((std::vector<std::wstring>{L"Caption", L"Enabled", L"Hint", L"ImageIndex", L"Index", L"Visible", L"Width"}),
            names);
  // Writing the Index property moves the button within its collection: "b", added second, comes to
  // stand first.
  kpSetOrdProp(button, kpGetPropInfo(TKelpEditButton::StaticClassType(), L"Index"), 0);
  EXPECT_EQ(button, edit->Buttons()->Items(0));
}

TEST(KelpTextEdit, AStreamedTextReportsOneChangeWhenLoaded) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  TChangeCounter changes;
  edit->OnChange = changes.Event();
  // While loading, the change is held back, as handlers might otherwise run before the form is
  // complete. EndLoading reports it once, and does not report when the text it ends with is empty.
  edit->BeginLoading();
  edit->SetText(L"abc");
  EXPECT_EQ(0, changes.Changes);
  edit->EndLoading();
  EXPECT_EQ(1, changes.Changes);
  edit->BeginLoading();
  edit->SetText(L"");
  edit->EndLoading();
  EXPECT_EQ(1, changes.Changes) << "an empty streamed text is no change";
}

// ---- The text edit's buttons -------------------------------------------------------------------

TEST(KelpTextEditButtons, TwoSquareButtonsAt96DpiStandOnePixelApartAtTheRightEnd) {
  TTextEditForm f;
  TKelpEdit* edit = f.Edit;
  ASSERT_EQ(96, edit->CurrentPPI());
  edit->Buttons()->Add(L"a");
  edit->Buttons()->Add(L"b");
  // Inside the border (1) and the indent (1): a row 17 high, so two squares of 17.
  EXPECT_EQ(Edges(RECT{181, 2, 198, 19}), Edges(ViewBounds(edit, 1)));
  // Buttons are placed from the right end. The last one covers 181 to 198; one pixel of gap puts
  // the next right edge at 180, and 180 - 17 = 163 is its left edge.
  EXPECT_EQ(Edges(RECT{163, 2, 180, 19}), Edges(ViewBounds(edit, 0)));
  // The rectangle is passed by reference and comes back with its right edge moved to where the
  // text area ends. The second argument is the indent in pixels.
  RECT inBorders{1, 1, 199, 20};
  edit->CalculateButtons(inBorders, 1);
  EXPECT_EQ(163, inBorders.right) << "the text area ends at the first button's left edge";
  // From the buttons' left edge at 163 one pixel goes to the indent and two to the padding, which
  // leaves 160.
  EXPECT_EQ(163 - 1 - 2, edit->EditBox()->Bounds().right) << "the engine lies inside the border and the padding";

  // A hidden button takes no room and leaves no gap.
  edit->Buttons()->Add(L"c");
  // The middle button disappears from the layout together with its gap, so the first one takes the
  // place next to the last, at the same coordinates as with two buttons.
  edit->Buttons()->Items(1)->SetVisible(false);
  EXPECT_EQ(Edges(RECT{181, 2, 198, 19}), Edges(ViewBounds(edit, 2)));
  EXPECT_EQ(0, kpRectWidth(ViewBounds(edit, 1)));
  EXPECT_EQ(Edges(RECT{163, 2, 180, 19}), Edges(ViewBounds(edit, 0)));
  EXPECT_EQ(160, edit->EditBox()->Bounds().right);

  // A width of its own, and no borders.
  edit->Buttons()->Items(0)->SetWidth(25);
  // The right edge stays at 180 and the button grows to the left: 180 - 25 = 155. Its height is
  // still that of the row.
  EXPECT_EQ(Edges(RECT{155, 2, 180, 19}), Edges(ViewBounds(edit, 0)));
  edit->SetBorders(false);
  // Without the border the row runs from 1 to 20 and is 19 high, so the square last button covers
  // 180 to 199. The first ends at 179 and, being 25 wide, starts at 154.
  EXPECT_EQ(Edges(RECT{180, 1, 199, 20}), Edges(ViewBounds(edit, 2)));
  EXPECT_EQ(Edges(RECT{154, 1, 179, 20}), Edges(ViewBounds(edit, 0)));
}

TEST(KelpTextEditButtons, At144DpiTheIndentIsOneAndWidthsScale) {
  TTextEditForm f;
  TKelpEdit* edit = f.Edit;
  edit->ScaleForPPI(144);
  ASSERT_EQ(144, edit->CurrentPPI());
  edit->SetAutoSize(false);
  // The bounds are set after scaling, so 300 by 32 are real pixels at 144 DPI and are not scaled
  // themselves.
  edit->SetBounds(0, 0, 300, 32);
  edit->Buttons()->Add(L"a")->SetWidth(20);
  edit->Buttons()->Add(L"b");
  // Trunc(144 / 96) = 1: the row is 32 - 2 - 2 = 28 high; 20 at 96 DPI is 30 here.
  EXPECT_EQ(Edges(RECT{270, 2, 298, 30}), Edges(ViewBounds(edit, 1)));
  // The last button is a square of 28, from 270 to 298. After the gap of one pixel the first ends
  // at 269 and starts at 269 - 30 = 239.
  EXPECT_EQ(Edges(RECT{239, 2, 269, 30}), Edges(ViewBounds(edit, 0)));
  RECT inBorders{1, 1, 299, 31};
  edit->CalculateButtons(inBorders, 144 / 96);
  EXPECT_EQ(239, inBorders.right);
}

TEST(KelpTextEditButtons, AButtonShowsItsCaptionOnlyWithoutAnImage) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  TKelpEditButton* button = edit->Buttons()->Add(L"...");
  TKelpButtonSubClass* view = button->View();
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(edit->StyleButton(), view->Style()) << "painted with the edit's button style";
  EXPECT_EQ(L"...", view->Caption());
  EXPECT_EQ(-1, view->ImageIndex());
  // An image index hides the caption in the view alone. The button keeps its own caption, even one
  // set meanwhile, and the view shows it again once the index is back at -1.
  button->SetImageIndex(0);
  EXPECT_EQ(L"", view->Caption());
  EXPECT_EQ(0, view->ImageIndex());
  button->SetCaption(L"Go");
  EXPECT_EQ(L"", view->Caption()) << "a new caption stays hidden behind the image";
  button->SetImageIndex(-1);
  EXPECT_EQ(L"Go", view->Caption());

  // The image list reaches every view, through its change link too, and leaves when freed.
  TOwned<TImagesCountingEdit> counting = MakeOwned<TImagesCountingEdit>();
  TKelpEditButton* first = counting->Buttons()->Add();
  // Adding the button may already have updated the images, so the count starts here. Assigning the
  // list makes 1, the new image index 2 and the list's changed size 3.
  counting->Updates = 0;
  TImageList* images = New<TImageList>(nullptr);
  counting->SetButtonsImages(images);
  EXPECT_EQ(1, counting->Updates);
  EXPECT_EQ(images, first->View()->Images());
  first->SetImageIndex(0);
  EXPECT_TRUE(first->View()->HasGlyph());
  images->SetSize(24, 24);
  EXPECT_EQ(3, counting->Updates) << "the image change, after the image index's";
  // The edit does not own the list, so it has to drop its pointer when the list is freed
  // elsewhere, and the buttons' views have to drop theirs too.
  kpFree(images);
  EXPECT_EQ(nullptr, counting->ButtonsImages());
  EXPECT_EQ(nullptr, first->View()->Images());
}

TEST(KelpTextEditButtons, EnabledAndOnClickLiveInTheView) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  TKelpEditButton* button = edit->Buttons()->Add(L"...");
  TEditClickCounter counter;
  button->SetOnClick(counter.Event());
  button->View()->Click();
  EXPECT_EQ(1, counter.Clicks);
  EXPECT_EQ(button->View(), counter.Sender) << "the view fires it";
  // Enabled has no copy in the button that could differ: the state is read back from the view,
  // where it also decides how the button is drawn.
  button->SetEnabled(false);
  EXPECT_FALSE(button->View()->HasState(TKelpSimpleButtonSubClass::sbsEnabled));
  EXPECT_EQ(bvsDisabled, button->View()->VisualState());
  button->SetEnabled(true);
  EXPECT_TRUE(button->View()->HasState(TKelpSimpleButtonSubClass::sbsEnabled));
}

TEST(KelpTextEditButtons, AButtonGoesOnlyIntoEditButtonsAndItsViewMovesWithIt) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  TOwned<TKelpEdit> other = MakeOwned<TKelpEdit>();
  TKelpEditButton* button = edit->Buttons()->Add(L"...");
  ASSERT_EQ(2, edit->SubClasses()->Count()) << "the engine and the view";
  TOwned<TCollection> foreign = MakeOwned<TCollection>(kpCollectionItemFactory<TCollectionItem>());
  // The refusal has to come before the button leaves its old collection. Afterwards both the
  // collection and the number of the edit's sub-classes are as before.
  EXPECT_THROW_MSG(button->SetCollection(foreign.get()), EInvalidArgument,
                   L"TKelpEditButton cannot be placed on TCollection");
  EXPECT_EQ(edit->Buttons(), button->Collection()) << "the button stays where it was";
  EXPECT_EQ(2, edit->SubClasses()->Count());
  // The constructor puts a new button into its collection, so it has to refuse a foreign one as
  // well, and the failed object must not remain in the list.
  EXPECT_THROW((void)New<TKelpEditButton>(foreign.get()), EInvalidArgument);
  EXPECT_EQ(0, foreign->Count());

  TEditClickCounter counter;
  button->SetOnClick(counter.Event());
  button->SetEnabled(false);
  // Moving the button takes its view out of the first edit and puts one into the other. The
  // caption, the click handler and the disabled state were set before the move and are expected on
  // the new host.
  button->SetCollection(other->Buttons());
  EXPECT_EQ(1, edit->SubClasses()->Count());
  EXPECT_EQ(0, edit->Buttons()->Count());
  ASSERT_EQ(2, other->SubClasses()->Count());
  // Read again after the move rather than kept from before it, since the view may be another
  // object now.
  TKelpButtonSubClass* view = button->View();
  EXPECT_EQ(static_cast<IKelpControl*>(other.get()), view->Host());
  EXPECT_EQ(other.get(), button->Edit());
  EXPECT_EQ(L"...", view->Caption());
  EXPECT_FALSE(view->HasState(TKelpSimpleButtonSubClass::sbsEnabled)) << "what the button keeps goes with it";
  view->Click();
  EXPECT_EQ(1, counter.Clicks);

  other->Buttons()->Delete(0);
  EXPECT_EQ(1, other->SubClasses()->Count()) << "a deleted button's view leaves the edit";
}

TEST(KelpTextEditButtons, AssigningCopiesTheLookAndHitTestFindsTheLastButton) {
  TTextEditForm f;
  TKelpEdit* edit = f.Edit;
  TKelpEditButton* first = edit->Buttons()->Add(L"a");
  first->SetHint(L"First");
  first->SetWidth(30);
  first->SetImageIndex(2);
  first->SetEnabled(false);
  TKelpEditButton* second = edit->Buttons()->Add(L"b");
  second->SetVisible(false);

  TOwned<TKelpEdit> copy = MakeOwned<TKelpEdit>();
  copy->Buttons()->Add(L"old");
  // Assigning replaces what was there, so the button "old" goes along with its view.
  copy->SetButtons(edit->Buttons());
  ASSERT_EQ(2, copy->Buttons()->Count());
  TKelpEditButton* copied = copy->Buttons()->Items(0);
  EXPECT_EQ(L"a", copied->Caption());
  EXPECT_EQ(L"First", copied->Hint());
  EXPECT_EQ(30, copied->Width());
  EXPECT_EQ(2, copied->ImageIndex());
  EXPECT_TRUE(copied->Enabled()) << "Enabled is not copied";
  EXPECT_FALSE(copy->Buttons()->Items(1)->Visible());
  // The engine and one view for each of the two buttons; the hidden one has a view too.
  EXPECT_EQ(3, copy->SubClasses()->Count());

  TKelpEditButton* hit = nullptr;
  const RECT r = ViewBounds(edit, 0);
  // The left and top edges belong to the button, while one pixel further left does not. A miss
  // also sets the result to null, so a caller cannot go on with the hit of an earlier call.
  EXPECT_TRUE(edit->Buttons()->HitTest(POINT{r.left, r.top}, hit));
  EXPECT_EQ(first, hit);
  EXPECT_FALSE(edit->Buttons()->HitTest(POINT{r.left - 1, r.top}, hit));
  EXPECT_EQ(nullptr, hit);
  // Views that overlap: the last one wins.
  second->SetVisible(true);
  // Showing the second button moved the first to 150 to 180. Giving the second the same bounds
  // makes them overlap, and the point tested, taken earlier at 168, lies in both.
  second->View()->Calculate(ViewBounds(edit, 0));
  EXPECT_TRUE(edit->Buttons()->HitTest(POINT{r.left, r.top}, hit));
  EXPECT_EQ(second, hit);
}

TEST(KelpTextEditButtons, TheHintAndTheCursorFollowTheButtonUnderThePoint) {
  TTextEditForm f;
  TKelpEdit* edit = f.Edit;
  edit->SetHint(L"Type a path");
  edit->SetCursor(crSizeAll);
  TKelpEditButton* browse = edit->Buttons()->Add(L"...");
  browse->SetHint(L"Browse");
  TKelpEditButton* plain = edit->Buttons()->Add(L"x");
  // These points are taken while both buttons are visible and enabled. They stay the same when the
  // layout changes further down.
  const POINT overBrowse = CentreOfRect(ViewBounds(edit, 0));
  const POINT overPlain = CentreOfRect(ViewBounds(edit, 1));
  const POINT overText = CentreOfRect(edit->EditBox()->Bounds());

  // Fills in the record as the application does before it shows a hint, hands it over by
  // CM_HINTSHOW and returns what the edit made of it. The edit changes the record in place through
  // the pointer in the last argument.
  const auto hintAt = [&](POINT point) {
    THintInfo info;
    info.HintControl = edit;
    info.HintWindowClass = THintWindow::StaticClassType();
    info.CursorRect = edit->ClientRect();
    info.CursorPos = point;
    info.HintStr = edit->Hint();
    edit->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
    return info;
  };
  THintInfo info = hintAt(overBrowse);
  EXPECT_EQ(L"Browse", info.HintStr);
  EXPECT_EQ(TKelpHintWindow::StaticClassType(), info.HintWindowClass);
  EXPECT_EQ(Edges(ViewBounds(edit, 0)), Edges(info.CursorRect)) << "the hint goes once the mouse leaves the button";
  info = hintAt(overPlain);
  EXPECT_EQ(L"Type a path", info.HintStr) << "a button without a hint of its own";
  EXPECT_EQ(Edges(edit->ClientRect()), Edges(info.CursorRect));
  info = hintAt(overText);
  EXPECT_EQ(L"Type a path", info.HintStr);
  EXPECT_EQ(TKelpHintWindow::StaticClassType(), info.HintWindowClass);

  EXPECT_EQ(crHandPoint, edit->GetCursor(overBrowse));
  EXPECT_EQ(crIBeam, edit->GetCursor(overText));
  browse->SetEnabled(false);
  EXPECT_EQ(crSizeAll, edit->GetCursor(overBrowse)) << "over a disabled button the edit's own";
  // Hiding the last button moves the first to the right end, where this point lies. The first is
  // disabled by then, so the edit's own cursor is the answer here as well.
  plain->SetVisible(false);
  EXPECT_EQ(crSizeAll, edit->GetCursor(overPlain)) << "where a hidden button would stand";
}

TEST(KelpTextEdit, LocalizeReadsTheHintAndTheButtonCaptionsOfItsSubSection) {
  TOwned<TKelpEdit> edit = MakeOwned<TKelpEdit>();
  edit->SetName(L"Path");
  edit->Buttons()->Add(L"...");
  edit->Buttons()->Add(L"x");
  {
    TLanguageScope lang(L"[Page]\r\nth=Type\r\n[Page.Path]\r\nb[0]=Browse\r\n");
    // The hint is read from the section named here. The captions come from the sub-section that
    // adds the edit's name, "Page.Path", under the button's index: b[0] is the first button, and
    // b[1] is not given.
    kpSupports<IKelpLocalizableComponent>(static_cast<TObject*>(edit.get()))->Localize(L"Page");
  }
  EXPECT_EQ(L"Type", edit->TextHint());
  EXPECT_EQ(L"Browse", edit->Buttons()->Items(0)->Caption());
  EXPECT_EQ(L"x", edit->Buttons()->Items(1)->Caption()) << "a missing key keeps the caption";
  {
    TLanguageScope lang(L"[Other]\r\nb[1]=Clear\r\n");
    // The edit's name is passed in this time. The key b[1] stands in "Other" itself and not in
    // "Other.Path", so it must not reach the button.
    edit->Localize(L"Other", L"Path");
  }
  EXPECT_EQ(L"Type", edit->TextHint()) << "a missing key keeps the hint";
  EXPECT_EQ(L"x", edit->Buttons()->Items(1)->Caption()) << "without the sub-section no caption changes";
}

TEST(KelpTextEdit, APictureOfEditsWithButtonsForAPersonToLookAt) {
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(600, 300, 240, 100);
  const auto add = [&](int top) {
    auto* edit = New<TKelpEdit>(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(10, top, 220, 21);
    return edit;
  };
  TKelpEdit* path = add(10);
  path->SetText(L"C:\\Program Files\\Zorb");
  path->Buttons()->Add(L"...");
  path->Buttons()->Add(L"x")->SetEnabled(false);
  TKelpEdit* password = add(40);
  password->SetText(L"secret");
  password->SetPasswordChar(true);
  TKelpEdit* hint = add(70);
  hint->SetTextHint(L"Type a number");
  hint->SetNumbersOnly(kpEditNumberOptions({O::Digits, O::Zeros}));
  // The number mode has put a number into the empty edit. Emptying the engine directly goes past
  // that conversion, and the hint appears in the picture.
  hint->EditBox()->SetText(L"");
  hint->Buttons()->Add(L"+")->SetWidth(30);
  std::unique_ptr<TTestDib> dib = PaintControl(form.get());
  WriteSamplePicture(*dib, L"KelpTextEdit.Buttons.png");
  // The last edit's button stands 30 pixels wide at its right end, inside the border and the indent.
  const RECT plus = hint->Buttons()->Items(0)->View()->Bounds();
  EXPECT_EQ(30, kpRectWidth(plus));
  // The border and the indent take one pixel each, so the button ends 2 pixels before the edit's
  // right edge.
  EXPECT_EQ(hint->Width() - 2, plus.right);
}

// ---- With the real cursor ----------------------------------------------------------------------

namespace {

// A topmost borderless form away from the others with one edit of two buttons: an enabled one with
// a hint and a disabled one; the hint pause short and the cursor kept away. The edit's own cursor
// is one the library loads at its start: the system makes drawing objects for a cursor's first load.
class KelpTextEditOnDisplay : public ::testing::Test {
protected:
  TOwned<TForm> Form = MakeOwned<TForm>();
  TKelpEdit* Edit = nullptr;
  TKelpEditButton* Browse = nullptr;
  TKelpEditButton* Clear = nullptr;
  TEditClickCounter BrowseClicks;
  TEditClickCounter ClearClicks;

  void SetUp() override {
    MoveCursorTo(POINT{5, 5});
    Form->SetBorderStyle(bsNone);
    Form->SetFormStyle(fsStayOnTop);
    Form->SetBounds(900, 640, 260, 60);
    Edit = New<TKelpEdit>(Form.get());
    Edit->SetParent(Form.get());
    Edit->SetAutoSize(false);
    Edit->SetBounds(10, 10, 220, 24);
    Edit->SetCursor(crSizeAll);
    Edit->SetHint(L"Type a path");
    Browse = Edit->Buttons()->Add(L"...");
    Browse->SetHint(L"Browse");
    Browse->SetOnClick(BrowseClicks.Event());
    Clear = Edit->Buttons()->Add(L"x");
    Clear->SetEnabled(false);
    Clear->SetOnClick(ClearClicks.Event());
    // A short pause keeps the hint cases quick. It is a setting of the whole application, so
    // TearDown puts 500 back.
    Application()->SetHintPause(100);
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    // A hint still showing or pending would outlast the form it belongs to, so it is cancelled
    // before the pause is reset and the cursor moved away.
    Application()->CancelHint();
    Application()->SetHintPause(500);
    MoveCursorTo(POINT{5, 5});
  }

  POINT Centre(TKelpEditButton* button) { return CentreOfRect(button->View()->Bounds()); }
  POINT TextCentre() { return CentreOfRect(Edit->EditBox()->Bounds()); }

  // The real cursor at Point, the move handed to the edit, and the cursor it then shows.
  HCURSOR CursorAt(POINT point) {
    EXPECT_TRUE(MoveCursorTo(Edit->ClientToScreen(point)));
    // The posted move lets the edit find out which button is under the cursor. WM_SETCURSOR is
    // then sent directly, as Windows does after a move in the client area, so the cursor has been
    // chosen when GetCursor is read.
    PostMessageW(Edit->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
    PumpPendingMessages();
    SendMessageW(Edit->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Edit->Handle()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  }
  // The move comes before the press, as with a real mouse, so the button is already hovered when
  // the press arrives. Points are in client coordinates for the messages and converted for the
  // real cursor.
  void Click(POINT point) {
    ASSERT_TRUE(MoveCursorTo(Edit->ClientToScreen(point)));
    PostMessageW(Edit->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
    PostMessageW(Edit->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    PostMessageW(Edit->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
    PumpPendingMessages();
  }
  static bool HintVisible() {
    THintWindow* window = Application()->HintWindow();
    // The hint window object may exist without a handle, and its handle without being visible, so
    // the three conditions are checked in this order. Asking for the handle too early could create
    // one.
    return window != nullptr && window->HandleAllocated() && IsWindowVisible(window->Handle());
  }
  // The real cursor at Point and moves for the application's loop, which it runs until a hint
  // shows (or for four pauses at most). A button that turns hovered cancels the hint that the
  // first move started; the next move starts it again.
  bool HoverUntilHint(POINT point) {
    if (!MoveCursorTo(Edit->ClientToScreen(point)))
      return false;
    // With the fixture's pause of 100 this allows 4 * 100 + 500 = 900 ms before the search for a
    // hint is given up.
    const ULONGLONG until = GetTickCount64() + 4 * Application()->HintPause() + 500;
    for (int moves = 0; GetTickCount64() < until; ++moves) {
      // Two moves are enough, one to turn the button hovered and one to start the hint again.
      // Moving on and on could keep the hint from ever coming up.
      if (moves < 2)
        PostMessageW(Edit->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
      Application()->ProcessMessages();
      if (HintVisible())
        return true;
      // Waits for the next message, but 10 ms at the longest, so the loop neither burns processor
      // time nor misses its deadline.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return false;
  }
};

}  // namespace

TEST_F(KelpTextEditOnDisplay, TheCursorIsTheHandOnlyOverAnEnabledButton) {
  EXPECT_EQ(TScreen::Cursors(crHandPoint), CursorAt(Centre(Browse)));
  EXPECT_EQ(TScreen::Cursors(crSizeAll), CursorAt(Centre(Clear))) << "over the disabled button the edit's own";
  EXPECT_EQ(TScreen::Cursors(crIBeam), CursorAt(TextCentre()));
  Browse->SetEnabled(false);
  EXPECT_EQ(TScreen::Cursors(crSizeAll), CursorAt(Centre(Browse)));
}

TEST_F(KelpTextEditOnDisplay, AClickOnAnEnabledButtonFiresItsOnClick) {
  Click(Centre(Browse));
  EXPECT_EQ(1, BrowseClicks.Clicks);
  EXPECT_EQ(Browse->View(), BrowseClicks.Sender);
  // The disabled button is clicked while its handler is attached, so the count of 0 is due to its
  // state. Enabling it later makes the same click count.
  Click(Centre(Clear));
  EXPECT_EQ(0, ClearClicks.Clicks) << "a disabled button";
  Click(TextCentre());
  EXPECT_EQ(1, BrowseClicks.Clicks) << "the text area";
  Clear->SetEnabled(true);
  Click(Centre(Clear));
  EXPECT_EQ(1, ClearClicks.Clicks);
}

// The keyboard reaches the enabled buttons: Tab from the text goes to the next one (a disabled
// one is passed over), Shift+Tab back; Space and Enter press the focused one, which shows its
// focus frame; F4 and Alt+Down press the last one from the text.
TEST_F(KelpTextEditOnDisplay, TabReachesTheButtonsAndTheirKeysPressThem) {
  Clear->SetEnabled(true);
  ASSERT_TRUE(FocusToStay(Form.get(), Edit));
  ASSERT_EQ(-1, Edit->FocusedButton());
  const RECT bounds = Browse->View()->Bounds();
  // Painted before and after the focus arrives. The focused button is recognised by the difference
  // between the two pictures, without fixing how its frame has to look.
  const std::unique_ptr<TTestDib> before = PaintControl(Edit);
  PressKey(VK_TAB);
  EXPECT_EQ(0, Edit->FocusedButton());
  // The buttons have no windows of their own. The edit keeps the keyboard focus throughout and
  // just remembers which button is current, with -1 for the text.
  EXPECT_TRUE(Edit->Focused());
  const std::unique_ptr<TTestDib> focused = PaintControl(Edit);
  WriteSamplePicture(*focused, L"KelpTextEdit.ButtonFocused.png");
  int framed = 0;
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x)
      framed += before->Pixel(x, y) != focused->Pixel(x, y);
  EXPECT_GT(framed, 0) << "the focused button's frame";
  PressKey(VK_SPACE);
  EXPECT_EQ(1, BrowseClicks.Clicks);
  PressKey(VK_RETURN);
  EXPECT_EQ(2, BrowseClicks.Clicks);
  EXPECT_EQ(L"", Edit->Text()) << "the keys stay out of the text";
  PressKey(VK_TAB);
  EXPECT_EQ(1, Edit->FocusedButton());
  // From button 1 the first step back leads to button 0 and the second to the text.
  PressKey(VK_TAB, ssShift);
  PressKey(VK_TAB, ssShift);
  EXPECT_EQ(-1, Edit->FocusedButton()) << "back in the text";
  Clear->SetEnabled(false);
  PressKey(VK_TAB);
  EXPECT_EQ(0, Edit->FocusedButton()) << "the disabled button passed over";
  PressKey(VK_TAB, ssShift);
  ASSERT_EQ(-1, Edit->FocusedButton());
  // The last button is disabled at this point, so the key goes to the one before it. The two
  // clicks from Space and Enter are already counted, which makes 3 here and 4 after Alt+Down.
  PressKey(VK_F4);
  EXPECT_EQ(3, BrowseClicks.Clicks) << "F4 presses the last enabled button";
  PressKey(VK_DOWN, ssAlt);
  EXPECT_EQ(4, BrowseClicks.Clicks) << "Alt+Down too";
  EXPECT_EQ(0, ClearClicks.Clicks);
}

TEST_F(KelpTextEditOnDisplay, AButtonsHintShowsOverItAndTheEditsElsewhere) {
  // Hints are off until the form asks for them; the edit and its buttons take the setting from
  // there.
  Form->SetShowHint(true);
  ASSERT_TRUE(HoverUntilHint(Centre(Browse)));
  THintWindow* window = Application()->HintWindow();
  EXPECT_EQ(TKelpHintWindow::StaticClassType(), window->ClassType());
  EXPECT_EQ(L"Browse", window->Caption());
  // The hint has to be gone before the next place is tried. HoverUntilHint accepts whatever hint
  // is visible and would otherwise return at once with the old one.
  Application()->CancelHint();
  ASSERT_TRUE(HoverUntilHint(TextCentre()));
  EXPECT_EQ(L"Type a path", Application()->HintWindow()->Caption());
  Application()->CancelHint();
  ASSERT_TRUE(HoverUntilHint(Centre(Clear)));
  EXPECT_EQ(L"Type a path", Application()->HintWindow()->Caption()) << "a button without a hint of its own";
}
