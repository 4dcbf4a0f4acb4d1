/*
 * Edits one line of text in an engine that lives inside a host control, and builds the edit
 * controls, their buttons, the context menu and an incremental search around it. Keys, mouse and
 * edit actions end in SetSelection, MoveCaret or SetSelText; these mark the layout as outdated,
 * and Calculate later turns text, selection and caret into rectangles that Draw and HitTest use.
 * Positions are 0-based UTF-16 code units, and steps and cuts keep surrogate pairs whole. The host
 * makes the engine in AfterConstruction, so host code that may run earlier tests for null. Typed
 * and pasted text passes OnValidate, where the text edit enforces its number rules. The context
 * menu works only between kpStartEditContextMenu and kpStopEditContextMenu.
 */
#include "Kelp.UI.Controls.Edit.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "Kelp.MUI.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.UI.HintWindow.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.UI.Menus.h"
#include "Platform.Clipboard.h"
#include "Platform.Format.h"
#include "Platform.HintWindow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace {

UINT SystemCaretBlinkTime() noexcept { return GetCaretBlinkTime(); }

// Holds the function behind kpCaretBlinkTime. It is never null: kpSetCaretBlinkTimeFunc puts
// SystemCaretBlinkTime back when it is given null.
TKelpCaretBlinkTimeFunc gCaretBlinkTime = &SystemCaretBlinkTime;

// Positions are kept in 32 bits, so a longer string counts as INT_MAX units instead of turning
// into a negative length.
int32_t LengthOf(const std::wstring& text) { return int32_t(std::min<size_t>(text.size(), INT_MAX)); }

// UTF-16 stores a character beyond U+FFFF as a high unit (D800 to DBFF) followed by a low one
// (DC00 to DFFF). The helpers below build on these two tests to avoid cutting such a pair.
bool IsHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code units of the character that starts at Index (0-based): 2 for a whole surrogate pair.
int CharLengthAt(const std::wstring& text, int index) {
  const int n = LengthOf(text);
  // An index outside the text counts as one unit, so a caller that steps by the result still moves
  // on.
  if (index < 0 || index >= n)
    return 1;
  return IsHigh(text[index]) && index + 1 < n && IsLow(text[index + 1]) ? 2 : 1;
}

// The code units of the character that ends just before position Pos (0-based).
int CharLengthBefore(const std::wstring& text, int pos) {
  // With "a" followed by a surrogate pair, three units in all, position 3 gives 2 and position 1
  // gives 1. A lone low half also counts as one unit.
  if (pos >= 2 && pos <= LengthOf(text) && IsLow(text[pos - 1]) && IsHigh(text[pos - 2]))
    return 2;
  return 1;
}

// Whether position Pos lies inside a surrogate pair.
bool SplitsPair(const std::wstring& text, int pos) {
  return pos > 0 && pos < LengthOf(text) && IsHigh(text[pos - 1]) && IsLow(text[pos]);
}

// A typed character arrives one code unit at a time, an astral one (an emoji) as two: the high
// half waits in Pending for the low one, so that the pair is taken or refused whole. True, with
// Character, once a whole character is there; a half without its partner is dropped.
bool JoinTypedUnits(wchar_t& pending, wchar_t unit, std::wstring& character) {
  // The waiting half is taken out before the new unit is looked at, so it can only join a low half
  // that follows directly. The units D83D, 'a', DE00 therefore yield just 'a': the first is
  // dropped by the letter, and the last finds no partner.
  const wchar_t high = std::exchange(pending, wchar_t{0});
  if (IsHigh(unit)) {
    pending = unit;
    return false;
  }
  if (IsLow(unit)) {
    if (high == 0)
      return false;
    character = {high, unit};
    return true;
  }
  character.assign(1, unit);
  return true;
}

// Where GDI places each character boundary of Text in one line: Edges[i] is the advance over
// the first i code units (Edges[0] = 0), measured in one call, so laying out a long text stays
// linear. These are raw advances: a width correction would shift every caret position.
std::vector<int> CharacterEdges(TCanvas* canvas, const std::wstring& text) {
  const int n = LengthOf(text);
  // One entry more than there are units, so the end of the text has an edge as well and a
  // selection that reaches the end can be looked up like the others.
  std::vector<int> edges(size_t(n) + 1, 0);
  if (n == 0)
    return edges;
  // Without a fit count the maximum extent is ignored and every character's extent is given.
  SIZE ignored{};
  // The results go in from the second entry on, because the first is the fixed 0. When the call
  // fails all edges become 0 and the vector keeps its size, so indexing stays valid although every
  // position falls on the left edge.
  if (GetTextExtentExPointW(canvas->Handle(), text.data(), n, 0, nullptr, edges.data() + 1, &ignored) == 0)
    std::fill(edges.begin(), edges.end(), 0);
  return edges;
}

// Count is 1 or 2, and the buffer has room for both types because GetStringTypeW writes one for
// each unit. A failed call gives 0, which is neither space nor letter nor digit.
WORD CharacterTypes(const wchar_t* units, int count) {
  WORD types[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE1, units, count, types))
    return 0;
  return types[0];
}

// The word routine's character tests on the 1-based index I.
class TWordTester {
public:
  // Keeps references to the text and the delimiter function, so a tester may not outlive either.
  // FindWordBoundary makes one on its stack for a single call.
  TWordTester(const std::wstring& text, const TKelpIsDelimiterFunc& isDelimiter)
      : FText(text), FIsDelimiter(isDelimiter), FLength(LengthOf(text)) {}

  int Length() const { return FLength; }
  bool IsLineBreak(int i) const { return Unit(i) == L'\r' || Unit(i) == L'\n'; }
  // A delimiter counts as space here but not in IsBlank. Skipping therefore runs over delimiters,
  // while the final choice between the two word routines looks at real white space. Line breaks
  // are neither, so that they can be a stop of their own.
  bool IsSpace(int i) const { return !IsLineBreak(i) && (IsWhite(i) || IsDelimiter(i)); }
  bool IsBlank(int i) const { return !IsLineBreak(i) && IsWhite(i); }
  // Letters and digits form one class, all other visible characters the second, and white space
  // belongs to none. In "ab+=" this gives the words "ab" and "+=". A delimiter passes for either
  // class.
  bool IsSameClass(int i, bool letterOrDigit) const {
    const WORD types = CodePointTypes(i);
    if ((types & C1_SPACE) != 0)
      return false;
    return (((types & (C1_ALPHA | C1_DIGIT)) != 0) == letterOrDigit) || IsDelimiter(i);
  }
  // The code units of the character at I, and of the one before I.
  int LengthAt(int i) const { return CharLengthAt(FText, i - 1); }
  int LengthBefore(int i) const { return CharLengthBefore(FText, i - 1); }
  // I itself, or the high half when I is the low half of a pair.
  int FirstUnitOf(int i) const { return SplitsPair(FText, i - 1) ? i - 1 : i; }

private:
  const std::wstring& FText;
  const TKelpIsDelimiterFunc& FIsDelimiter;
  int FLength;

  wchar_t Unit(int i) const { return FText[size_t(i - 1)]; }
  bool IsWhite(int i) const { return (CharacterTypes(&FText[size_t(i - 1)], 1) & C1_SPACE) != 0; }
  // The callback is asked with a 0-based index; without a callback there are no delimiters.
  bool IsDelimiter(int i) const { return FIsDelimiter && FIsDelimiter(i - 1); }
  // The types of the code point at I, a surrogate pair taken whole from either half.
  WORD CodePointTypes(int i) const {
    // Both halves of a pair must get the same answer, or a walk that meets the low half first
    // would end a word in the middle of a character.
    const int first = FirstUnitOf(i);
    return CharacterTypes(&FText[size_t(first - 1)], CharLengthAt(FText, first - 1));
  }
};

// Stands for "no word". Finish lies before Start, so it cannot be mistaken for an empty but valid
// range such as {0, 0}, and a test for a length above 0 rejects it too.
constexpr TKelpRange kEmptyRange{0, -1};

// Moves P one character left (by the length of the character before it, at least 1) or right.
int StepLeft(const TWordTester& t, int p) { return p - t.LengthBefore(p); }
int StepRight(const TWordTester& t, int p) { return p + t.LengthAt(p); }

// Turns the 1-based walk into a 0-based range with an exclusive end. Start is the character before
// the word, or 0 when the word opens the text; finish is the character after it. For "ab cd" with
// start 3 and finish 6 the result is {3, 5}. When the character before the word is a surrogate
// pair, its second unit has to be stepped over, hence the added length.
TKelpRange FinishWord(const TWordTester& t, int start, int finish) {
  --finish;
  if (start > 0)
    start += t.LengthAt(start) - 1;
  return TKelpRange{start, finish};
}

// On a blank the word is the one before it, together with the whole run of blanks. In "ab  cd"
// with p = 3, finish runs to 5 and start runs back to 0, which gives {0, 4}.
TKelpRange WordFromBlank(const TWordTester& t, int p) {
  int finish = p;
  while (finish <= t.Length() && t.IsSpace(finish))
    ++finish;
  int start = p;
  while (start >= 1 && t.IsSpace(start))
    start = StepLeft(t, start);
  while (start >= 1 && t.IsSameClass(start, true))
    start = StepLeft(t, start);
  return FinishWord(t, start, finish);
}

// Walks out both ways from p while the class stays the same, then takes the blanks behind the word
// along. In "ab cd" with p = 2, start ends at 0 and finish at 4, so the range is {0, 3}, "ab" with
// its blank.
TKelpRange WordFromCharacter(const TWordTester& t, int p) {
  int start = t.FirstUnitOf(p);
  int finish = start;
  const bool letterOrDigit = t.IsSameClass(start, true);
  while (start >= 1 && t.IsSameClass(start, letterOrDigit))
    start = StepLeft(t, start);
  while (finish <= t.Length() && t.IsSameClass(finish, letterOrDigit))
    finish = StepRight(t, finish);
  while (finish <= t.Length() && t.IsSpace(finish))
    ++finish;
  return FinishWord(t, start, finish);
}

RECT Offset(RECT r, int dx) {
  r.left += dx;
  r.right += dx;
  return r;
}


}  // namespace

// ---- Caret blink time --------------------------------------------------------------------------

UINT kpCaretBlinkTime() noexcept { return gCaretBlinkTime(); }

TKelpCaretBlinkTimeFunc kpSetCaretBlinkTimeFunc(TKelpCaretBlinkTimeFunc func) noexcept {
  // The function being replaced is handed back, so a caller can reinstate it later.
  const TKelpCaretBlinkTimeFunc previous = gCaretBlinkTime;
  gCaretBlinkTime = func != nullptr ? func : &SystemCaretBlinkTime;
  return previous;
}

// ---- Word boundaries ---------------------------------------------------------------------------

TKelpRange FindWordBoundary(const std::wstring& text, int pos, int direction, const TKelpIsDelimiterFunc& isDelimiter) {
  // Works on p, the 1-based character to look at, and answers in 0-based positions. A positive
  // direction looks at the character after pos, the others at the one before it. In "ab cd", pos 2
  // with direction 1 skips the blank and gives {3, 5}; pos 3 with direction -1 gives {0, 3}.
  const TWordTester t(text, isDelimiter);
  const int n = t.Length();
  if (n == 0)
    return kEmptyRange;
  int p = std::max(std::clamp(direction > 0 ? pos + 1 : pos, 0, n), 1);
  if (direction != 0) {
    while (p >= 1 && p <= n && t.IsSpace(p))
      p = direction > 0 ? StepRight(t, p) : StepLeft(t, p);
    // Nothing but blanks lay to the right, so there is no next word to go to.
    if (p > n)
      return kEmptyRange;
    // Off the start of the text: the first character goes on.
    p = std::max(p, 1);
  }
  // A run of line breaks is a stop of its own. In "ab", line feed, "cd", going right from 2 gives
  // {3, 3}, the start of the next line, and going left from 3 gives {2, 2}, the end of the line
  // before. With direction 0 the search goes on to the word after the breaks, if there is one.
  if (t.IsLineBreak(p)) {
    const int step = direction == 0 ? 1 : direction;
    while (p >= 1 && p <= n && t.IsLineBreak(p))
      p += step;
    if (direction >= 0)
      while (p >= 1 && p <= n && t.IsBlank(p))
        ++p;
    if (direction > 0)
      return TKelpRange{p - 1, p - 1};
    if (direction < 0)
      return TKelpRange{p, p};
    if (p > n)
      return kEmptyRange;
  }
  return t.IsBlank(p) ? WordFromBlank(t, p) : WordFromCharacter(t, p);
}

// ---- TKelpStyleEdit ----------------------------------------------------------------------------

const TPublishedProperties* TKelpStyleEdit::PublishedProperties() {
  // The number in each entry is the colour's slot. InitializeResources fills the same slots by
  // number, so a change of order here has to be made there too.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorBorder"),
      kpStyleColor<1>(L"ColorBorderFocused"),
      kpStyleColor<2>(L"ColorBorderHovered"),
      kpStyleColor<3>(L"ColorContent"),
      kpStyleColor<4>(L"ColorContentDisabled"),
      kpStyleColor<5>(L"ColorContentSelected"),
      kpStyleColor<6>(L"ColorText"),
      kpStyleColor<7>(L"ColorTextDisabled"),
      kpStyleColor<8>(L"ColorTextHint"),
      kpStyleColor<9>(L"ColorTextSelected"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleEdit::InitializeResources() {
  GetColor(0)->InitializeDefaults(L"EditBox.Colors.Border", false);
  GetColor(1)->InitializeDefaults(L"EditBox.Colors.BorderFocused", false);
  GetColor(2)->InitializeDefaults(L"EditBox.Colors.BorderFocused", false);
  GetColor(3)->InitializeDefaults(L"EditBox.Colors.Content", false);
  GetColor(4)->InitializeDefaults(L"EditBox.Colors.ContentDisabled", false);
  // The three colours set through InitializeDefaultColor also name a system colour, so selection
  // and hint have a value of their own to start from.
  GetColor(5)->InitializeDefaultColor(L"EditBox.Colors.ContentSelected", clHighlight);
  GetColor(6)->InitializeDefaults(L"EditBox.Colors.Text", false);
  GetColor(7)->InitializeDefaults(L"EditBox.Colors.TextDisabled", false);
  GetColor(8)->InitializeDefaultColor(L"EditBox.Colors.TextHint", clGrayText);
  GetColor(9)->InitializeDefaultColor(L"EditBox.Colors.TextSelected", clHighlightText);
}

TColor TKelpStyleEdit::GetBorderColor(bool hovered, bool focused) const {
  // Focus wins over hover: a focused edit keeps its focused frame while the mouse passes over it.
  if (focused)
    return ColorBorderFocused()->GetAsColor();
  return (hovered ? ColorBorderHovered() : ColorBorder())->GetAsColor();
}

TColor TKelpStyleEdit::GetContentColor(bool enabled) const {
  return (enabled ? ColorContent() : ColorContentDisabled())->GetAsColor();
}

TColor TKelpStyleEdit::GetTextColor(bool enabled) const {
  return (enabled ? ColorText() : ColorTextDisabled())->GetAsColor();
}

void TKelpStyleEdit::DrawBorders(TCanvas* canvas, const RECT& rect, bool hovered, bool focused) const {
  kpDrawFrame(canvas, rect, GetBorderColor(hovered, focused), 1);
}

// ---- TKelpStyleEditButton ----------------------------------------------------------------------

void TKelpStyleEditButton::InitializeResources() {
  GetColor(0)->InitializeDefaults(L"EditBox.Colors.ButtonText", false);
  GetColor(1)->InitializeDefaults(L"EditBox.Colors.ButtonTextHover", false);
  GetColor(2)->InitializeDefaults(L"EditBox.Colors.ButtonTextPressed", false);
  GetColor(3)->InitializeDefaults(L"EditBox.Colors.ButtonTextDisabled", false);
  InitializeTextures();
}

void TKelpStyleEditButton::InitializeTextures() { GetTexture(0)->InitializeDefaults(L"EditBox.Textures.Button"); }

// ---- TKelpEditSubClass: state ------------------------------------------------------------------

TKelpEditSubClass::TKelpEditSubClass(IKelpControl* host, TKelpStyleEdit* style)
    : TKelpControlSubClass(host), FFlags(uint8_t((1u << esfCalculationNeeded) | (1u << esfEditable))), FStyle(style) {}

HRESULT STDMETHODCALLTYPE TKelpEditSubClass::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpUpdateLock, IKelpEditActions>(this, iid, obj))
    return S_OK;
  // The engine inherits IUnknown through more than one interface. COM wants one identity per
  // object, so IUnknown is handed out by the same path each time.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpEditActions*>(this));
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TKelpEditSubClass::TextLength() const noexcept { return LengthOf(FText); }

// Changes the flag silently. SetFlag also calls Changed, so code that must not trigger a layout,
// such as the caret blinking or Calculate itself, uses this one.
void TKelpEditSubClass::SetBit(TKelpEditSubClassFlag flag, bool value) noexcept {
  FFlags = value ? uint8_t(FFlags | (1u << flag)) : uint8_t(FFlags & ~(1u << flag));
}

void TKelpEditSubClass::SetFlag(TKelpEditSubClassFlag flag, bool value) {
  if (HasFlag(flag) == value)
    return;
  SetBit(flag, value);
  Changed();
}

void TKelpEditSubClass::SetMaxLength(int32_t value) {
  // A negative limit becomes 0, and 0 means no limit.
  value = std::max(value, 0);
  if (FMaxLength == value)
    return;
  FMaxLength = value;
  // Sends the present text through the setter again, so that a lower limit also applies to what is
  // already there.
  SetText(FText);
}

void TKelpEditSubClass::SetPasswordChar(wchar_t value) {
  if (FPasswordChar == value)
    return;
  FPasswordChar = value;
  Changed();
}

void TKelpEditSubClass::SetTextHint(const std::wstring& value) {
  if (FTextHint == value)
    return;
  FTextHint = value;
  Changed();
}

void STDMETHODCALLTYPE TKelpEditSubClass::BeginUpdate() { ++FUpdateCount; }

void STDMETHODCALLTYPE TKelpEditSubClass::EndUpdate() {
  // A surplus EndUpdate is ignored, so the count cannot drop below zero and block later refreshes.
  if (FUpdateCount == 0)
    return;
  // Changes made inside the update left just the flag behind; however many there were, one refresh
  // follows, and none if nothing changed.
  if (--FUpdateCount == 0 && HasFlag(esfCalculationNeeded))
    Refresh();
}

void TKelpEditSubClass::Changed() {
  // The flag is set even while updates are held back, since it is what EndUpdate looks at. Without
  // it Calculate would return early for unchanged bounds and keep the old layout.
  SetBit(esfCalculationNeeded, true);
  if (FUpdateCount == 0)
    Refresh();
}

// Reports a change of the text alone. Changed above concerns the layout and also runs for
// selection, caret and flags.
void TKelpEditSubClass::DoChanged() {
  if (OnChange)
    OnChange(this);
}

// ---- Selection, caret and text -----------------------------------------------------------------

void TKelpEditSubClass::SetSelection(int32_t start, int32_t length, bool caretAtEnd) {
  // Text that cannot be edited has no selection; any request collapses to position 0.
  if (!HasFlag(esfEditable)) {
    start = 0;
    length = 0;
  }
  const int32_t n = TextLength();
  start = std::clamp(start, 0, n);
  // The length is cut to what is left after start: in a text of 5 units, start 3 and length 10
  // select 2. Callers rely on this and pass INT_MAX for "to the end".
  length = std::clamp(length, 0, n - start);
  const int32_t caret = caretAtEnd ? start + length : start;
  // The caret is compared as well, because the same selection can have its caret at either end.
  if (start == FSelStart && length == FSelLength && caret == FCaretPos)
    return;
  FSelStart = start;
  FSelLength = length;
  FCaretPos = caret;
  Changed();
}

void TKelpEditSubClass::MoveCaret(int32_t pos) {
  // Caret and selection change together inside one update, so no layout is made with the caret
  // moved and the old selection still standing.
  kpUpdating(*this, [&] {
    // Callers may pass positions outside the text: the End key passes INT_MAX, and a HitTest
    // result of -1 lands on 0.
    pos = std::clamp(pos, 0, TextLength());
    if (pos != FCaretPos) {
      FCaretPos = pos;
      // A caret that moves is shown at once and its blink period starts over; otherwise it could
      // be invisible just while the user watches it travel.
      SetBit(esfCaretVisible, true);
      if (FCaretTimer)
        FCaretTimer->Restart();
      Changed();
    }
    // Collapses the selection even when the caret stays where it is, so a click on the caret's own
    // place also clears a selection.
    SetSelection(FCaretPos, 0, true);
  });
}

std::wstring TKelpEditSubClass::GetSelText() const { return FText.substr(size_t(FSelStart), size_t(FSelLength)); }

std::wstring TKelpEditSubClass::GetTextBeforeSelection() const { return FText.substr(0, size_t(FSelStart)); }

std::wstring TKelpEditSubClass::GetTextAfterSelection() const {
  return FText.substr(std::min(FText.size(), size_t(FSelStart) + size_t(FSelLength)));
}

void TKelpEditSubClass::AssignText(const std::wstring& value, int32_t caretPos) {
  std::wstring text = value;
  if (FMaxLength > 0 && LengthOf(text) > FMaxLength)
    // A cut never leaves half of a surrogate pair behind.
    text.resize(size_t(SplitsPair(text, FMaxLength) ? FMaxLength - 1 : FMaxLength));
  // The same text raises no change event. Replacing a selection by an equal string still has to
  // put the caret behind it, which is what a positive caretPos asks for.
  if (text == FText) {
    if (caretPos > 0)
      MoveCaret(caretPos);
    return;
  }
  kpUpdating(*this, [&] {
    FText = std::move(text);
    // A negative caretPos means "keep the selection". It is set again to be clamped to the new
    // text, and the comparison tells which end the caret was on.
    if (caretPos < 0)
      SetSelection(FSelStart, FSelLength, FSelStart != FCaretPos);
    else
      SetSelection(caretPos, 0, true);
    // The handler runs after text and selection are both in place, but still inside the update, so
    // further changes it makes share the same refresh.
    DoChanged();
    Changed();
  });
}

bool TKelpEditSubClass::DoValidate(std::wstring& text, const std::wstring& prefix, const std::wstring& suffix) {
  // Measured over the whole text that would result, in 64 bits so that the sum cannot overflow. An
  // insertion that is too long is refused whole instead of being cut. With a limit of 5, "abc"
  // takes "de" but not "def".
  bool accept = !(FMaxLength > 0 && int64_t(prefix.size()) + int64_t(text.size()) + int64_t(suffix.size()) > FMaxLength);
  if (accept && OnValidate)
    OnValidate(text, prefix, suffix, accept);
  return accept;
}

void TKelpEditSubClass::SetSelText(const std::wstring& value) {
  // The text on both sides is copied before validation, because a handler judges the result as
  // prefix, insertion and suffix, and may also rewrite the insertion.
  const std::wstring prefix = GetTextBeforeSelection();
  const std::wstring suffix = GetTextAfterSelection();
  std::wstring inserted = value;
  if (!DoValidate(inserted, prefix, suffix))
    return;
  kpUpdating(*this, [&] {
    const int32_t prefixLength = LengthOf(prefix);
    const int32_t suffixLength = LengthOf(suffix);
    // The undo record holds the old text and the lengths left untouched at both ends, so the
    // changed part of the present text runs from PrefixLength to here. This must be worked out
    // before AssignText replaces the text.
    const int32_t changedEnd = TextLength() - FUndoInfo.SuffixLength;
    const auto withinChanged = [&](int32_t pos) { return pos >= FUndoInfo.PrefixLength && pos <= changedEnd; };
    if (FUndoInfo.Active && !FUndoInfo.Undone &&
        (withinChanged(prefixLength) || withinChanged(prefixLength + FSelLength))) {
      // An edit that touches the changed part joins the record, which keeps the older text. From
      // "abcd", typing X at 2 stores prefix 2 and suffix 2; the changed part of "abXcd" is 2 to 3,
      // so Y typed at 3 joins, and a single undo brings "abcd" back. A backspace across the left
      // end lowers the prefix instead.
      FUndoInfo.PrefixLength = std::min(FUndoInfo.PrefixLength, prefixLength);
      FUndoInfo.SuffixLength = std::min(FUndoInfo.SuffixLength, suffixLength);
    } else {
      // An edit elsewhere, or the first one after an undo, starts a new record. There is a single
      // record, so the earlier one is lost.
      FUndoInfo = TUndoInfo{prefixLength, false, suffixLength, FText, true};
    }
    AssignText(prefix + inserted + suffix, prefixLength + LengthOf(inserted));
  });
}

void TKelpEditSubClass::Undo() {
  if (!FUndoInfo.Active)
    return;
  kpUpdating(*this, [&] {
    // The record is swapped with the present text, not used up, so a second undo redoes the
    // change. The lengths hold for both texts. After "abcd" became "abXYcd", undo restores "abcd"
    // with the caret at 2; undoing again brings "abXYcd" back with XY selected, as 6 - 2 - 2 = 2.
    const TUndoInfo record = FUndoInfo;
    FUndoInfo.Text = FText;
    FUndoInfo.Undone = true;
    SetText(record.Text);
    SetSelection(record.PrefixLength, TextLength() - record.SuffixLength - record.PrefixLength, true);
  });
}

// ---- Focus and caret ---------------------------------------------------------------------------

void TKelpEditSubClass::FocusChanged(bool focused) {
  // An engine that cannot be edited never counts as focused, so it shows neither caret nor
  // selection.
  focused = focused && HasFlag(esfEditable);
  if (focused == HasFlag(esfFocused))
    return;
  SetBit(esfCaretVisible, focused);
  SetBit(esfFocused, focused);
  FCaretTimer.reset();
  const UINT blinkTime = kpCaretBlinkTime();
  // GetCaretBlinkTime gives INFINITE when the caret shall not blink and 0 when it fails. Without a
  // timer the caret just stays visible.
  if (focused && blinkTime != 0 && blinkTime != INFINITE) {
    FCaretTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpEditSubClass::CaretTimerTick>(this), blinkTime));
    FCaretTimer->Start();
  }
  // Undo does not reach across a change of focus, in either direction.
  FUndoInfo = TUndoInfo{};
  Changed();
}

void TKelpEditSubClass::CaretTimerTick(TObject*) {
  // Only a repaint is needed here. Going through SetFlag would lay the whole text out again on
  // each blink.
  SetBit(esfCaretVisible, !HasFlag(esfCaretVisible));
  Invalidate();
}

// ---- Layout and painting -----------------------------------------------------------------------

std::wstring TKelpEditSubClass::GetDisplayText() {
  // One mask for each code unit, not for each character, so caret and selection positions in the
  // real text also fit the mask.
  if (FPasswordChar != 0)
    return std::wstring(FText.size(), FPasswordChar);
  std::wstring text = FText;
  // The handler may return a text of another length. While focused, the text itself is shown,
  // because caret and selection are indexes into it.
  if (!HasFlag(esfFocused) && OnGetDisplayText)
    OnGetDisplayText(text);
  return text;
}

void TKelpEditSubClass::PrepareCanvas(TCanvas* canvas) {
  canvas->Brush()->SetStyle(bsClear);
  // Calculate, HitTest and Draw all prepare their canvas here. They have to agree on the font, or
  // clicks and caret would miss the drawn characters.
  if (Host() != nullptr && Host()->GetFont() != nullptr)
    kpCanvasSetFont(canvas, Host()->GetFont());
  canvas->Font()->SetColor(FStyle->GetTextColor(Host() == nullptr || Host()->GetEnabled()));
}

RECT TKelpEditSubClass::GetTextMargins() { return RECT{0, 0, 0, 0}; }

int TKelpEditSubClass::MeasureHeight() {
  TCanvas* canvas = kpMeasureCanvas();
  PrepareCanvas(canvas);
  const RECT margins = GetTextMargins();
  return kpTextHeight(canvas) + margins.top + margins.bottom;
}

void TKelpEditSubClass::Calculate(const RECT& rect) {
  // The layout is kept until something marks it or the bounds change. Repeated calls with the same
  // rectangle cost nothing.
  if (!HasFlag(esfCalculationNeeded) && EqualRect(&rect, &Bounds()))
    return;
  inherited::Calculate(rect);
  SetBit(esfCalculationNeeded, false);

  TCanvas* canvas = kpMeasureCanvas();
  PrepareCanvas(canvas);
  const RECT m = GetTextMargins();
  const std::wstring shown = GetDisplayText();
  const std::vector<int> edges = CharacterEdges(canvas, shown);

  // Two rectangles are built: the text area is the visible strip, one line high and centred in the
  // bounds, and the text rectangle holds the whole text, which may be much wider. The difference
  // between them is what scrolling covers.
  FTextAreaRect = Bounds();
  kpRectCenterVert(FTextAreaRect, m.top + m.bottom + kpTextHeight(canvas));
  FTextRect = FTextAreaRect;
  // The whole drawn width, which under Wine reaches a little beyond the last advance.
  FTextRect.right = FTextRect.left + m.left + m.right + kpTextSize(canvas, shown).cx;
  IntersectRect(&FTextAreaRect, &FTextAreaRect, &Bounds());

  const int textLeft = FTextRect.left + m.left;
  FSelectionRect = RECT{};
  // A selection is shown only while focused. That also makes the two lookups valid, since the
  // shown text then has as many units as the real one.
  if (FSelLength > 0 && HasFlag(esfFocused)) {
    FSelectionRect = FTextRect;
    FSelectionRect.left = textLeft + edges[size_t(FSelStart)];
    FSelectionRect.right = textLeft + edges[size_t(FSelStart + FSelLength)];
  }
  // The caret stands where the text starts, also at position 0, so text margins move it too.
  // Clamped to the shown text: an unfocused engine may show a shorter text than it holds.
  FCaretRect = FTextRect;
  FCaretRect.left = textLeft + edges[size_t(std::min(FCaretPos, LengthOf(shown)))];
  // One pixel at 96 dpi, more on denser screens.
  FCaretRect.right = FCaretRect.left + kpDpiScale(1, Host() != nullptr ? Host()->GetCurrentDpi() : 96);

  // The caret's own width is included, so it still fits behind the last character. A text 300 wide
  // with a caret of 1 in an area of 200 can scroll by 101.
  FMaxScroll = std::max(0, kpRectWidth(FTextRect) + kpRectWidth(FCaretRect) - kpRectWidth(FTextAreaRect));
  // Scrolls just enough to bring the caret back, plus one text height, so that some text beyond it
  // is visible. In an area from 0 to 200 with a line height of 16, a caret ending at 251 gives 251
  // - 200 + 16 = 67 and is drawn ending at 184. While a click is giving the focus this is skipped.
  if (HasFlag(esfFocused) && !HasFlag(esfClickFocusing)) {
    if (FCaretRect.right - FScrollOffset > FTextAreaRect.right)
      FScrollOffset = FCaretRect.right - FTextAreaRect.right + kpRectHeight(FTextRect);
    if (FCaretRect.left - FScrollOffset < FTextAreaRect.left)
      FScrollOffset = FCaretRect.left - FTextAreaRect.left - kpRectHeight(FTextRect);
  }
  // Keeps the old offset if it still fits. When the text has become short enough the maximum is 0
  // and it moves back to its start.
  FScrollOffset = std::min(std::max(FScrollOffset, int32_t(FTextRect.left - FTextAreaRect.left)), FMaxScroll);
  // Everything above was worked out unscrolled; the three rectangles are shifted together at the
  // very end, so that Draw and HitTest need not know the offset.
  FCaretRect = Offset(FCaretRect, -FScrollOffset);
  FSelectionRect = Offset(FSelectionRect, -FScrollOffset);
  FTextRect = Offset(FTextRect, -FScrollOffset);
}

void TKelpEditSubClass::Draw(TCanvas* canvas) {
  TKelpClippedDraw clipped(canvas, FTextAreaRect);
  if (!clipped.Active())
    return;
  PrepareCanvas(canvas);
  const RECT m = GetTextMargins();
  const std::wstring shown = GetDisplayText();
  const int x = FTextRect.left + m.left;
  const int y = FTextRect.top + m.top;
  const bool focused = HasFlag(esfFocused);
  if (FSelLength > 0 && focused) {
    // The whole string is drawn three times from the same origin, clipped to the parts before,
    // after and inside the selection. Drawing separate pieces could move glyphs where the font
    // places them by their neighbours.
    const RECT before{FTextAreaRect.left, FTextAreaRect.top, FSelectionRect.left, FTextAreaRect.bottom};
    const RECT after{FSelectionRect.right, FTextAreaRect.top, FTextAreaRect.right, FTextAreaRect.bottom};
    kpTextOutString(canvas, x, y, shown, &before);
    kpTextOutString(canvas, x, y, shown, &after);
    kpFillRect(canvas, FSelectionRect, FStyle->ColorContentSelected()->GetAsColor());
    TKelpFontColorScope selected(canvas, FStyle->ColorTextSelected()->GetAsColor());
    kpTextOutString(canvas, x, y, shown, &FSelectionRect);
  } else if (!shown.empty() || focused) {
    kpTextOutString(canvas, x, y, shown, nullptr);
  } else {
    TKelpFontColorScope hint(canvas, FStyle->ColorTextHint()->GetAsColor());
    // The hint starts at the text area and not at the text rectangle, so a scroll offset does not
    // move it.
    kpTextOutString(canvas, FTextAreaRect.left + m.left, FTextAreaRect.top + m.top, FTextHint, nullptr);
  }
  if (focused && HasFlag(esfCaretVisible))
    kpFillRect(canvas, FCaretRect, FStyle->ColorText()->GetAsColor());
}

int TKelpEditSubClass::HitTest(int x, int y, bool clamp) {
  // The text rectangle is already scrolled, so a point in client coordinates can be compared
  // directly.
  RECT r = kpRectContent(FTextRect, GetTextMargins());
  // Used for clicks and drags, where a point beside the text means its nearest end. The right edge
  // is exclusive, hence the subtraction of 1.
  if (clamp) {
    x = std::max(std::min(x, int(r.right) - 1), int(r.left));
    y = std::max(std::min(y, int(r.bottom) - 1), int(r.top));
  }
  if (!PtInRect(&r, POINT{x, y}))
    return -1;
  const std::wstring shown = GetDisplayText();
  // An empty text has no character to hit even when clamped. MoveCaret turns the -1 into 0, while
  // MouseMove ignores it.
  if (shown.empty())
    return -1;
  TCanvas* canvas = kpMeasureCanvas();
  PrepareCanvas(canvas);
  const std::vector<int> edges = CharacterEdges(canvas, shown);
  // Masks stand one per code unit; grouping the cells by the real text's pairs keeps a click
  // between an emoji's two masks from splitting the pair.
  const std::wstring& characters = FPasswordChar != 0 ? FText : shown;
  const int n = LengthOf(shown);
  for (int i = 0; i < n;) {
    // The length is limited to the shown text, so that the next edge can be read without passing
    // the end of the vector.
    const int length = std::min(CharLengthAt(characters, i), n - i);
    const int cellLeft = r.left + edges[size_t(i)];
    const int cellRight = r.left + edges[size_t(i + length)];
    // The nearer boundary wins. In a cell from 10 to 20 the middle is 15: x = 15 gives the
    // position before the character, x = 16 the one after it.
    if (x >= cellLeft && x < cellRight)
      return x > (cellLeft + cellRight) / 2 ? i + length : i;
    i += length;
  }
  // Right of the last advance but inside the drawn text: after the last character.
  return x >= r.left + edges[size_t(n)] ? n : -1;
}

// ---- Keyboard ----------------------------------------------------------------------------------

void TKelpEditSubClass::KeyChar(wchar_t& key) {
  if (!HasFlag(esfEditable))
    return;
  // The key is used up without effect, so a read-only text does not let typing fall through to
  // someone else.
  if (HasFlag(esfReadOnly)) {
    key = 0;
    return;
  }
  // 127 is the ASCII delete character, which Ctrl+Backspace sends besides its key message. KeyDown
  // has done the work by then, so it must not be inserted as text.
  if (key == 127)
    return;
  std::wstring character;
  // Control characters such as the 8 of Backspace are no text; they also break up a pair that is
  // still waiting for its second half.
  if (key < 32)
    FPendingHighSurrogate = 0;
  else if (JoinTypedUnits(FPendingHighSurrogate, key, character))
    SetSelText(character);
  key = 0;
}

int TKelpEditSubClass::GetCaretDelta(bool right, TShiftState shift) {
  // With Ctrl the step goes to a word boundary. From 0 in "ab cd" a step right is 3, past the
  // blank; from 5 a step left is -2.
  if ((shift & ssCtrl) != 0) {
    const TKelpRange range = FindWordBoundary(FText, FCaretPos, right ? 1 : -1);
    if (range == kEmptyRange)
      return 0;
    return (right ? range.Finish : range.Start) - FCaretPos;
  }
  const int delta = right ? 1 : -1;
  // At the ends the plain step of one is returned, even when it leads outside the text. MoveTo
  // needs its direction to tell which side of a selection to go to.
  if (FCaretPos + delta <= 0 || FCaretPos + delta > TextLength())
    return delta;
  return right ? CharLengthAt(FText, FCaretPos) : -CharLengthBefore(FText, FCaretPos);
}

void TKelpEditSubClass::MoveTo(int32_t pos, bool arrow, TShiftState shift) {
  // Three cases: with Shift the selection runs between the anchor and pos; an arrow without Shift
  // on a selection just collapses it; anything else moves the caret. With 2 to 5 selected and the
  // caret at 5, Left goes to 2 and Right to 5, not to 4 and 6.
  if ((shift & ssShift) != 0)
    SetSelection(std::min(pos, FSelAnchor), std::abs(pos - FSelAnchor), pos >= FSelAnchor);
  else if (arrow && FSelLength > 0)
    SetSelection(pos > FCaretPos ? FSelStart + FSelLength : FSelStart, 0, true);
  else
    MoveCaret(pos);
}

void TKelpEditSubClass::KeyDown(WORD& key, TShiftState shift) {
  if (!HasFlag(esfEditable))
    return;
  // One update around the whole key, since Backspace, for example, first selects and then deletes;
  // nothing in between is laid out.
  kpUpdating(*this, [&] { KeyDownEditable(key, shift); });
}

void TKelpEditSubClass::KeyDownEditable(WORD& key, TShiftState shift) {
  const bool ctrlAlone = kpIsShiftPressed(ssCtrl, shift);
  const bool shiftAlone = kpIsShiftPressed(ssShift, shift);
  const bool readOnly = HasFlag(esfReadOnly);
  // Leaving the switch by break marks the key as used, while return leaves it for the host. Enter
  // without an OnReturn handler thus stays available, and a forbidden Delete on a read-only text
  // is still swallowed.
  switch (key) {
    case VK_BACK:
      if (!readOnly && (FSelLength > 0 || FSelStart > 0)) {
        if (FSelLength == 0) {
          // Without a selection the character or, with Ctrl, the word before the caret is selected
          // first, and deletion then goes the same way as for a selection. That way it passes
          // validation and the undo record.
          const int delta = GetCaretDelta(false, shift);
          SetSelection(FSelStart + delta, std::abs(delta), false);
        }
        SetSelText(L"");
      }
      break;
    case VK_DELETE:
      if (readOnly)
        break;
      if (shiftAlone) {
        Execute(eaCut);
        break;
      }
      if (FSelLength == 0)
        SetSelLength(GetCaretDelta(true, shift));
      SetSelText(L"");
      break;
    case VK_RETURN:
      if (!OnReturn)
        return;
      OnReturn();
      break;
    case VK_SHIFT:
      // The anchor is set when Shift goes down, before any movement. An existing selection keeps
      // the anchor it was made with.
      if (FSelLength == 0)
        FSelAnchor = FSelStart;
      break;
    case VK_HOME:
      MoveTo(0, false, shift);
      break;
    case VK_END:
      // INT_MAX stands for the end of the text; MoveCaret and SetSelection cut it back.
      MoveTo(INT_MAX, false, shift);
      break;
    case VK_LEFT:
    case VK_RIGHT:
      MoveTo(FCaretPos + GetCaretDelta(key == VK_RIGHT, shift), true, shift);
      break;
    case VK_INSERT:
      if (!ctrlAlone && !shiftAlone)
        return;
      Execute(ctrlAlone ? eaCopy : eaPaste);
      break;
    case 'A':
    case 'C':
    case 'V':
    case 'X':
    case 'Z': {
      if (!ctrlAlone)
        return;
      static constexpr struct {
        WORD Key;
        TKelpEditAction Action;
      } kShortcuts[] = {{'A', eaSelectAll}, {'C', eaCopy}, {'V', eaPaste}, {'X', eaCut}, {'Z', eaUndo}};
      for (const auto& shortcut : kShortcuts)
        if (shortcut.Key == key)
          Execute(shortcut.Action);
      break;
    }
    default:
      return;
  }
  key = 0;
}

void TKelpEditSubClass::WantKey(WORD key, TShiftState shift, bool& result) {
  if (!HasFlag(esfEditable))
    return;
  const bool ctrlAlone = kpIsShiftPressed(ssCtrl, shift);
  // Tells the host which keys the engine wants, matching what KeyDownEditable handles: Insert
  // counts only with Ctrl or Shift alone.
  if (key == VK_INSERT) {
    result = ctrlAlone || kpIsShiftPressed(ssShift, shift);
  } else if (ctrlAlone) {
    result = key == VK_LEFT || key == VK_RIGHT || key == 'A' || key == 'C' || key == 'V' || key == 'X' || key == 'Z';
  } else if ((shift & (ssCtrl | ssAlt)) == 0) {
    // Without Ctrl and Alt nearly every key may be typing or movement. Enter, the modifier keys
    // and the function keys stay with the host, so default buttons and shortcuts go on working.
    result = key != VK_RETURN && key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_LWIN &&
             !(key >= VK_F1 && key <= VK_F24);
  } else {
    result = false;
  }
}

// ---- Mouse -------------------------------------------------------------------------------------

void TKelpEditSubClass::MouseDown(TMouseButton button, TShiftState shift, POINT point) {
  if (!HasFlag(esfEditable) || !PtInRect(&Bounds(), point))
    return;
  kpUpdating(*this, [&] {
    if (button == mbRight) {
      const int pos = HitTest(point.x, point.y, true);
      // A right click inside the selection keeps it for the context menu.
      if (pos < FSelStart || pos > FSelStart + FSelLength)
        MoveCaret(pos);
      return;
    }
    if (button != mbLeft)
      return;
    // A click in an empty text gives -1 here, which MoveCaret takes as position 0.
    MoveCaret(HitTest(point.x, point.y, true));
    if ((shift & ssDouble) != 0) {
      const TKelpRange word = FindWordBoundary(FText, FCaretPos, 0);
      // The selected word includes the blanks behind it, as FindWordBoundary reports them. A
      // result without a word has a length of -1 and leaves the caret where the click put it.
      if (word.Finish - word.Start > 0)
        SetSelection(word.Start, word.Finish - word.Start, true);
      // The anchor goes to the start of the word, so a later extension with Shift grows from
      // there. Dragging is started by single clicks only.
      FSelAnchor = FSelStart;
    } else {
      SetBit(esfMouseSelecting, true);
      FSelAnchor = FCaretPos;
    }
  });
}

void TKelpEditSubClass::MouseMove(TShiftState, POINT point) {
  if (!HasFlag(esfEditable) || !HasFlag(esfMouseSelecting))
    return;
  const int pos = HitTest(point.x, point.y, true);
  // The anchor stays where the button went down, and the caret follows the mouse, also when it
  // passes to the left of the anchor.
  if (pos >= 0)
    SetSelection(std::min(pos, FSelAnchor), std::abs(pos - FSelAnchor), pos >= FSelAnchor);
}

void TKelpEditSubClass::MouseUp(TMouseButton, TShiftState, POINT) { SetBit(esfMouseSelecting, false); }

// ---- Edit actions ------------------------------------------------------------------------------

bool STDMETHODCALLTYPE TKelpEditSubClass::CanExecute(TKelpEditAction action) {
  const bool readOnly = HasFlag(esfReadOnly);
  switch (action) {
    case eaCopy:
      // The conditions for copy, cut and delete match those in Execute, so a menu offers what
      // would really happen.
      return FPasswordChar == 0 && FSelLength > 0;
    case eaCut:
      return FPasswordChar == 0 && FSelLength > 0 && !readOnly;
    case eaPaste: {
      if (readOnly)
        return false;
      TClipboard clipboard;
      return kpClipboardHasText(clipboard);
    }
    case eaUndo:
      return FUndoInfo.Active;
    case eaSelectAll:
      // Nothing to do when the whole text is already selected.
      return !FText.empty() && (FSelStart != 0 || FSelLength != TextLength());
    case eaDelete:
      return FSelLength > 0 && !readOnly;
  }
  return false;
}

void STDMETHODCALLTYPE TKelpEditSubClass::Execute(TKelpEditAction action) {
  const bool readOnly = HasFlag(esfReadOnly);
  switch (action) {
    case eaCopy:
      // The hidden text of a password never reaches the clipboard.
      if (FPasswordChar == 0 && FSelLength > 0) {
        TClipboard clipboard;
        kpClipboardSetText(clipboard, GetSelText());
      }
      break;
    case eaCut:
      if (FPasswordChar == 0 && !readOnly && FSelLength > 0) {
        // The copy must be made first; SetSelText removes the very text it reads.
        Execute(eaCopy);
        SetSelText(L"");
      }
      break;
    case eaPaste:
      if (!readOnly)
        Paste();
      break;
    case eaUndo:
      Undo();
      break;
    case eaSelectAll:
      SetSelection(0, TextLength(), true);
      break;
    case eaDelete:
      if (!readOnly)
        SetSelText(L"");
      break;
  }
}

void TKelpEditSubClass::Paste() {
  // Unreadable is not empty: deleting the selection would lose text the user meant to keep. A
  // text that cannot fit is refused whole, as SetSelText would, but without reading all of it
  // (another program may have put megabytes there).
  const size_t room = FMaxLength > 0 ? size_t(std::max(0, FMaxLength - (TextLength() - FSelLength))) : SIZE_MAX;
  std::wstring text;
  if (kpTryClipboardText(text, room))
    SetSelText(text);
}

// ---- The edit host -----------------------------------------------------------------------------

namespace {

// Two pixels at 96 dpi, which makes 3 at 144.
int ScaledTextPadding(int ppi) { return MulDiv(2, ppi, 96); }

}  // namespace

TKelpCustomEdit::TKelpCustomEdit(TComponent* owner) : TKelpCustomEdit(owner, false) {}

TKelpCustomEdit::TKelpCustomEdit(const TKelpInplaceInfo& info) : TKelpCustomEdit(info.Parent, true) {
  OnKeyDown = info.OnKeyDown;
  OnExit = info.OnExit;
  FInplaceParent = info.Parent;
  FInplaceBounds = info.Bounds;
  // Kept as a distance and not as a position: a cell at 100 whose text starts at 104 gives 4.
  // AfterConstruction uses it as the left padding, so the edited text stands where the list drew
  // it.
  FInplaceTextLeft = info.TextBounds.left - info.Bounds.left;
}

// An in-place editor is one before anything else is made, so nothing sizes or selects on its own.
TKelpCustomEdit::TKelpCustomEdit(TComponent* owner, bool inplace)
    : TKelpCustomControl(owner), FAutoSelect(!inplace), FBorders(!inplace), FInplace(inplace) {
  ScaleTextPadding(CurrentPPI());
  SetBounds(Left(), Top(), DefaultEditWidth, DefaultEditHeight);
  FStyle = MakeOwned<TKelpStyleEdit>(this);
  SetControlStyle(ControlStyle() | csOpaque);
  SetFocusOnClick(true);
  SetAutoSize(!inplace);
  SetTabStop(true);
}

TKelpCustomEdit::~TKelpCustomEdit() = default;

void TKelpCustomEdit::AfterConstruction() {
  // Made here so that a descendant's CreateStyleButton and CreateEditBox are the ones called.
  FStyleButton = CreateStyleButton();
  TKelpEditSubClass* editBox = CreateEditBox();
  editBox->OnChange = TNotifyEvent::Bind<&TKelpCustomEdit::EditBoxChanged>(this);
  RegisterSubClass(FEditBox, editBox);
  // The engine and the button style are in place before the inherited step, so code reached from
  // there can use them.
  inherited::AfterConstruction();
  if (FInplace) {
    SetParent(FInplaceParent);
    // Set before the bounds, because a change of bounds lays the edit box out with this padding.
    FTextPadding = RECT{FInplaceTextLeft, 0, 0, 0};
    SetBoundsRect(FInplaceBounds);
  }
  // CanAutoSize refuses as long as there is no edit box, so the size can first be settled here.
  AdjustSize();
  Calculate(ClientRect());
}

const TPublishedProperties* TKelpCustomEdit::PublishedProperties() {
  using C = TKelpCustomEdit;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoSize, &C::SetAutoSize>(L"AutoSize"),
      kpProperty<&C::AutoSelect, &C::SetAutoSelect>(L"AutoSelect"),
      kpProperty<&C::FocusOnClick, static_cast<void (TKelpCustomControl::*)(bool) noexcept>(
                                       &TKelpCustomControl::SetFocusOnClick)>(L"FocusOnClick"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpCustomEdit::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpEditActions, IKelpCursorProvider>(this, iid, obj) ? S_OK
                                                                                 : inherited::QueryInterface(iid, obj);
}

void TKelpCustomEdit::ScaleTextPadding(int ppi) {
  const int padding = ScaledTextPadding(ppi);
  FTextPadding = RECT{padding, padding, padding, padding};
}

void TKelpCustomEdit::SetBorders(bool value) {
  if (FBorders == value)
    return;
  FBorders = value;
  // Also without a window: nothing else sizes the edit again when the window comes.
  AdjustSize();
  Calculate(ClientRect());
  Invalidate();
}

bool STDMETHODCALLTYPE TKelpCustomEdit::CanExecute(TKelpEditAction action) {
  return FEditBox != nullptr && FEditBox->CanExecute(action);
}

void STDMETHODCALLTYPE TKelpCustomEdit::Execute(TKelpEditAction action) {
  if (FEditBox != nullptr)
    FEditBox->Execute(action);
}

TCursor STDMETHODCALLTYPE TKelpCustomEdit::GetCursor(const POINT& point) {
  // The text cursor appears over the edit box alone; over padding, frame or a text that cannot be
  // edited the control's own cursor stays.
  if (FEditBox != nullptr && FEditBox->HasFlag(esfEditable) && PtInRect(&FEditBox->Bounds(), point))
    return crIBeam;
  return Cursor();
}

void TKelpCustomEdit::Calculate(const RECT& rect) {
  // Works from the outside in: one pixel for the frame, then the buttons, which take their share
  // from r, then one more pixel and the text. CanAutoSize adds 4 to the height for these two
  // pixels at top and bottom, so the numbers have to change together.
  RECT r = rect;
  if (FBorders)
    InflateRect(&r, -1, -1);
  // The indent is a whole number of pixels: 1 at 96 and at 144 dpi, 2 at 192.
  CalculateButtons(r, CurrentPPI() / 96);
  if (FBorders)
    InflateRect(&r, -1, -1);
  CalculateEditBox(r);
}

void TKelpCustomEdit::CalculateButtons(RECT&, int) {}

void TKelpCustomEdit::CalculateEditBox(const RECT& rect) {
  if (FEditBox == nullptr)
    return;
  const RECT r{rect.left + FTextPadding.left, rect.top + FTextPadding.top, rect.right - FTextPadding.right,
               rect.bottom - FTextPadding.bottom};
  // Changed alone would refresh at once with the old bounds. Inside the update the refresh waits
  // until Calculate has the new ones, and by then the flag is already cleared.
  kpUpdating(*FEditBox, [&] {
    // The engine caches its layout: new bounds alone must lay it out again.
    FEditBox->Changed();
    FEditBox->Calculate(r);
  });
}

TOwned<TKelpStyleEdit> TKelpCustomEdit::CreateStyle() { return MakeOwned<TKelpStyleEdit>(this); }

TOwned<TKelpStyleButton> TKelpCustomEdit::CreateStyleButton() { return MakeOwned<TKelpStyleEditButton>(this); }

TKelpEditSubClass* TKelpCustomEdit::CreateEditBox() {
  return New<TKelpEditSubClass>(static_cast<IKelpControl*>(this), FStyle.get());
}

void TKelpCustomEdit::InvalidateBorders() {
  if (FBorders && HandleAllocated() && !IsDestroying())
    kpInvalidateBorders(this, ClientRect(), RECT{2, 2, 2, 2}, true);
}

void TKelpCustomEdit::Changed() {
  // The change travels as a message, so descendants can handle it before CMChanged fires OnChange.
  // While loading it is held back; TKelpCustomTextEdit reports once in Loaded.
  if (!IsLoading())
    Perform(CM_CHANGED, 0, reinterpret_cast<LPARAM>(static_cast<TControl*>(this)));
}

void TKelpCustomEdit::EditBoxChanged(TObject*) { Changed(); }

void TKelpCustomEdit::DrawContent(TCanvas* canvas) { TKelpControlSubClasses::Draw(SubClasses(), canvas); }

void TKelpCustomEdit::BoundsChanged() {
  if (!IsDestroying())
    Calculate(ClientRect());
  inherited::BoundsChanged();
}

bool TKelpCustomEdit::CanAutoSize(int& width, int& height) {
  if (FEditBox == nullptr)
    return false;
  // Only the height follows the text; the width stays as the user set it.
  if (AutoSize())
    height = FEditBox->MeasureHeight() + FTextPadding.top + FTextPadding.bottom + (FBorders ? 4 : 0);
  (void)width;
  return true;
}

void TKelpCustomEdit::Paint() {
  const RECT client = ClientRect();
  TCanvas* canvas = Canvas();
  // Solid whatever the engine left on the canvas: its text goes out with a clear brush, and a box
  // filled with that would keep the glyphs of the last paint under the new ones.
  kpFillRect(canvas, client, FStyle->GetContentColor(Enabled()));
  if (FBorders)
    FStyle->DrawBorders(canvas, client, MouseInControl(), Focused());
  DrawContent(canvas);
  if (OnPaint)
    OnPaint(this);
}

void TKelpCustomEdit::FocusChanged() {
  inherited::FocusChanged();
  // Focused is virtual here. A descendant that counts a popup's focus as its own keeps the engine
  // and the frame in the focused state.
  if (FEditBox != nullptr)
    FEditBox->FocusChanged(Focused());
  InvalidateBorders();
}

// The focus a click gives must not scroll the text to the caret before the click places it.
bool TKelpCustomEdit::SetFocusOnClick() {
  if (FEditBox == nullptr)
    return inherited::SetFocusOnClick();
  FEditBox->SetClickFocusing(true);
  bool focused = false;
  try {
    focused = inherited::SetFocusOnClick();
  } catch (...) {
    FEditBox->SetClickFocusing(false);
    throw;
  }
  FEditBox->SetClickFocusing(false);
  return focused;
}

void TKelpCustomEdit::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  // The padding of an in-place editor came from the list's cell and is not rescaled.
  if (!FInplace)
    ScaleTextPadding(value);
  FStyle->SetTargetDPI(value);
  if (FStyleButton)
    FStyleButton->SetTargetDPI(value);
}

void STDMETHODCALLTYPE TKelpCustomEdit::MouseEnter() {
  inherited::MouseEnter();
  InvalidateBorders();
}

void STDMETHODCALLTYPE TKelpCustomEdit::MouseLeave() {
  inherited::MouseLeave();
  InvalidateBorders();
}

void TKelpCustomEdit::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCustomEdit> Handlers[] = {
      {CM_CHANGED, &TKelpCustomEdit::CMChanged},
      {CM_ENTER, &TKelpCustomEdit::CMEnter},
      {CM_WANTSPECIALKEY, &TKelpCustomEdit::CMWantSpecialKey},
      {WM_GETDLGCODE, &TKelpCustomEdit::WMGetDlgCode},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpCustomEdit::CMChanged(TMessage&) {
  if (OnChange)
    OnChange(this);
}

void TKelpCustomEdit::CMEnter(TMessage& message) {
  // The inherited handling comes first, so that the selection is made after the focus has been
  // dealt with.
  inherited::Dispatch(message);
  if (FAutoSelect)
    Execute(eaSelectAll);
}

// An in-place editor keeps every key (Escape, Enter, Tab, the arrows) for its list control.
void TKelpCustomEdit::CMWantSpecialKey(TMessage& message) {
  if (FInplace)
    message.Result = 1;
  else
    inherited::Dispatch(message);
}

// Arrows and characters are asked for; Tab is not, so it goes on moving the focus.
void TKelpCustomEdit::WMGetDlgCode(TMessage& message) { message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }

void TKelpCustomEdit::DoContextPopup(POINT mousePos, bool& handled) {
  inherited::DoContextPopup(mousePos, handled);
  // A handler that has dealt with the request wins. Text that cannot be edited has no use for the
  // edit menu.
  if (handled || FEditBox == nullptr || !FEditBox->HasFlag(esfEditable))
    return;
  POINT point = mousePos;
  if (point.x == -1 && point.y == -1) {
    // The menu key: the menu opens in the middle of the text.
    const RECT& box = FEditBox->Bounds();
    point = POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
  }
  TKelpEditContextMenu::Popup(this, FEditBox, point, handled);
}

// ---- The text edit: buttons --------------------------------------------------------------------

TKelpEditButton::TKelpEditButton(TCollection* collection) : TKelpCollectionItem(nullptr) {
  // Placed from here, so that the check and the view of this class's SetCollection take part.
  SetCollection(collection);
}

TKelpEditButton::~TKelpEditButton() { DropView(); }

const TPublishedProperties* TKelpEditButton::PublishedProperties() {
  using C = TKelpEditButton;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"), kpProperty<&C::Enabled, &C::SetEnabled>(L"Enabled"),
      kpProperty<&C::Hint, &C::SetHint>(L"Hint"),          kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex"),
      kpProperty<&C::Index, &C::SetIndex>(L"Index"),       kpProperty<&C::Visible, &C::SetVisible>(L"Visible"),
      kpProperty<&C::Width, &C::SetWidth>(L"Width"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TKelpCustomTextEdit* TKelpEditButton::Edit() const noexcept {
  auto* buttons = static_cast<TKelpEditButtons*>(Collection());
  // The owner is reached through the collection, so a button outside any collection has no edit.
  // DropView depends on this while it still belongs to the old one.
  return buttons != nullptr ? buttons->Owner() : nullptr;
}

void TKelpEditButton::SetCollection(TCollection* collection) {
  if (collection == Collection())
    return;
  TKelpEditButtons* buttons = nullptr;
  // The type is checked before anything changes; a refused collection leaves button and view as
  // they were.
  if (collection != nullptr) {
    buttons = kpDynamicCast<TKelpEditButtons>(collection);
    if (buttons == nullptr)
      throw EInvalidArgument(std::wstring(L"TKelpEditButton cannot be placed on ") + collection->ClassName());
  }
  // The old view has to go while Collection still names the old edit, because DropView finds the
  // edit through it. The inherited call, which changes that, comes last.
  DropView();
  if (buttons != nullptr && buttons->Owner() != nullptr)
    MakeView(buttons->Owner());
  inherited::SetCollection(collection);
}

// An edit that is being destroyed frees its elements itself, after its buttons.
void TKelpEditButton::DropView() noexcept {
  // FView is cleared first, so nothing reached during the removal can use the view any more.
  TKelpButtonSubClass* view = std::exchange(FView, nullptr);
  TKelpCustomTextEdit* edit = Edit();
  if (view != nullptr && edit != nullptr && !edit->IsDestroying() && edit->SubClasses() != nullptr)
    edit->SubClasses()->Remove(view);
}

void TKelpEditButton::MakeView(TKelpCustomTextEdit* edit) {
  auto* view = New<TKelpButtonSubClass>(static_cast<IKelpControl*>(edit), edit->StyleButton());
  edit->RegisterSubClass(FView, view);
  // A button can have its properties set long before it has a view, so all of its stored state is
  // passed on here.
  view->OnClick = FOnClick;
  view->SetState(TKelpSimpleButtonSubClass::sbsEnabled, FEnabled);
  view->SetImages(edit->ButtonsImages());
  view->SetImageIndex(FImageIndex);
  UpdateViewCaption();
}

void TKelpEditButton::UpdateViewCaption() {
  // Image and caption share the same small place: a button with an image index shows no caption.
  // That is why SetImageIndex also comes through here.
  if (FView != nullptr)
    FView->SetCaption(FImageIndex < 0 ? FCaption : std::wstring());
}

void TKelpEditButton::SetCaption(const std::wstring& value) {
  if (FCaption == value)
    return;
  FCaption = value;
  UpdateViewCaption();
  Changed(false);
}

void TKelpEditButton::SetEnabled(bool value) {
  if (FEnabled == value)
    return;
  FEnabled = value;
  if (FView != nullptr)
    FView->SetState(TKelpSimpleButtonSubClass::sbsEnabled, value);
  Changed(false);
}

void TKelpEditButton::SetImageIndex(int value) {
  if (FImageIndex == value)
    return;
  FImageIndex = value;
  if (FView != nullptr)
    FView->SetImageIndex(value);
  UpdateViewCaption();
  Changed(false);
}

void TKelpEditButton::SetVisible(bool value) {
  if (FVisible == value)
    return;
  FVisible = value;
  Changed(true);
}

void TKelpEditButton::SetWidth(int value) {
  if (FWidth == value)
    return;
  FWidth = value;
  Changed(true);
}

void TKelpEditButton::SetOnClick(const TNotifyEvent& value) {
  // The event is kept in both places, as the view fires its own copy and a view made later takes
  // the stored one.
  FOnClick = value;
  if (FView != nullptr)
    FView->OnClick = value;
}

void TKelpEditButton::AssignTo(TPersistent* dest) {
  auto* button = kpDynamicCast<TKelpEditButton>(dest);
  if (button == nullptr) {
    inherited::AssignTo(dest);
    return;
  }
  // The setters are used and not the fields, so the target's view and its edit follow.
  button->SetCaption(FCaption);
  button->SetHint(FHint);
  button->SetImageIndex(FImageIndex);
  button->SetVisible(FVisible);
  button->SetWidth(FWidth);
}

TKelpEditButtons::TKelpEditButtons(TKelpCustomTextEdit* owner)
    : TCollection(kpCollectionItemFactory<TKelpEditButton>()), FOwner(owner) {}

// The buttons go while this part still stands: each asks its edit (Owner) to take its view back.
// The update that is never ended keeps the edit from laying itself out for every one of them.
TKelpEditButtons::~TKelpEditButtons() {
  BeginUpdate();
  while (Count() > 0)
    kpFree(Items(Count() - 1));
}

TKelpEditButton* TKelpEditButtons::Add(const std::wstring& caption) {
  // Adding and captioning count as one change, so the edit is laid out once. The lock has to be
  // released on failure as well, or the edit would stop following its buttons.
  BeginUpdate();
  TKelpEditButton* button = nullptr;
  try {
    button = static_cast<TKelpEditButton*>(TCollection::Add());
    button->SetCaption(caption);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return button;
}

bool TKelpEditButtons::HitTest(POINT point, TKelpEditButton*& button) const {
  // Hidden buttons need no test of their own: CalculateButtons gives them a strip of width 0, and
  // no point lies in an empty rectangle.
  for (int i = Count() - 1; i >= 0; --i) {
    TKelpEditButton* candidate = Items(i);
    if (candidate->View() != nullptr && PtInRect(&candidate->View()->Bounds(), point)) {
      button = candidate;
      return true;
    }
  }
  button = nullptr;
  return false;
}

void TKelpEditButtons::Update(TCollectionItem* item) {
  inherited::Update(item);
  // Any change, to one button or to all, passes the images on and lays the edit out again, since
  // one width moves its neighbours too.
  if (FOwner != nullptr)
    FOwner->UpdateButtonsImages();
}

// ---- The text edit -----------------------------------------------------------------------------

namespace {

// A 32-bit integer: an optional sign and ASCII digits, nothing else.
bool TryTextToInt32(const std::wstring& text, int32_t& value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == L'-';
  if (!text.empty() && (text[0] == L'-' || text[0] == L'+'))
    i = 1;
  // An empty text or a lone sign is no number. ValidateInput lets the lone sign through
  // separately.
  if (i == text.size())
    return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9')
      return false;
    magnitude = magnitude * 10 + (text[i] - L'0');
    // One more than INT32_MAX is let through, because -2147483648 is valid; the test after the
    // loop refuses the same digits without the minus. Stopping here also keeps a long row of
    // digits from overflowing 64 bits.
    if (magnitude > int64_t(INT32_MAX) + 1)
      return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX)
    return false;
  value = int32_t(signedValue);
  return true;
}

}  // namespace

TKelpCustomTextEdit::TKelpCustomTextEdit(TComponent* owner) : TKelpCustomEdit(owner) { InitializeTextEdit(); }

TKelpCustomTextEdit::TKelpCustomTextEdit(const TKelpInplaceInfo& info) : TKelpCustomEdit(info) { InitializeTextEdit(); }

void TKelpCustomTextEdit::InitializeTextEdit() {
  FButtons = MakeOwned<TKelpEditButtons>(this);
  FButtonsImagesChangeLink = MakeOwned<TChangeLink>();
  FButtonsImagesChangeLink->OnChange = TNotifyEvent::Bind<&TKelpCustomTextEdit::ButtonsImagesChanged>(this);
}

TKelpCustomTextEdit::~TKelpCustomTextEdit() = default;

void TKelpCustomTextEdit::AfterConstruction() {
  inherited::AfterConstruction();
  // The engine is made in the inherited AfterConstruction, so this cannot be bound earlier.
  EditBox()->OnValidate = [this](std::wstring& text, const std::wstring& prefix, const std::wstring& suffix,
                                 bool& accept) { ValidateInput(text, prefix, suffix, accept); };
}

void TKelpCustomTextEdit::BeforeDestruction() {
  // The image list may outlive the edit, so the tie is cut while the edit is still whole.
  SetButtonsImages(nullptr);
  inherited::BeforeDestruction();
}

const TPublishedProperties* TKelpCustomTextEdit::PublishedProperties() {
  using C = TKelpCustomTextEdit;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Color, &C::SetColor>(L"Color"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpCustomTextEdit::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpTextEdit, IKelpInplaceControl>(this, iid, obj) ? S_OK
                                                                              : inherited::QueryInterface(iid, obj);
}

void TKelpCustomTextEdit::SetButtonsImages(TCustomImageList* value) {
  kpSetImageList(value, FButtonsImages, FButtonsImagesChangeLink.get(), this);
}

void TKelpCustomTextEdit::ButtonsImagesChanged(TObject*) { UpdateButtonsImages(); }

void TKelpCustomTextEdit::SetNumbersOnly(TKelpEditNumberOptions value) {
  // The other options only refine Digits; without it they are dropped, and the edit takes any
  // text.
  if (!kpHasNumberOption(value, TKelpEditNumberOption::Digits))
    value = TKelpEditNumberOptions{};
  if (value == FNumbersOnly)
    return;
  FNumbersOnly = value;
  // The present text may break the new rules. Going through the value turns it into a number that
  // fits, for example "abc" into 0, or into 1 when zeros are not allowed.
  SetTextCore(ValueToText(TextToValue(Text())));
}

void STDMETHODCALLTYPE TKelpCustomTextEdit::SetText(const std::wstring& value) {
  // Set text is normalised, not refused: with Digits alone, "007" becomes 7 and is shown as "7".
  if (value != Text())
    SetTextCore(ValueToText(TextToValue(value)));
}

TVariant TKelpCustomTextEdit::GetValue() { return TextToValue(Text()); }

void TKelpCustomTextEdit::SetValue(const TVariant& value) { SetText(ValueToText(value)); }

bool TKelpCustomTextEdit::TryTextToNumber(const std::wstring& s, TVariant& value) {
  // Only the number's own characters: a blank typed around it would pass the conversion.
  if (s.find(L' ') != std::wstring::npos)
    return false;
  TVariant number;
  if (HasNumberOption(TKelpEditNumberOption::Decimals)) {
    double parsed = 0;
    // The user's separator is tried first, then the invariant one, so numbers written by a program
    // are understood in any locale.
    if (!kpTryTextToFloat(s, kpDecimalSeparator(), parsed) &&
        !kpTryTextToFloat(s, InvariantFormatSettings().DecimalSeparator, parsed))
      return false;
    number = parsed;
  } else {
    int32_t parsed = 0;
    if (!TryTextToInt32(s, parsed))
      return false;
    number = parsed;
  }
  const double magnitude = number.AsFloat();
  // Despite its name magnitude still has its sign. Without Signs a negative number is refused, and
  // without Zeros a zero is.
  if (!HasNumberOption(TKelpEditNumberOption::Signs) && magnitude < 0)
    return false;
  if (!HasNumberOption(TKelpEditNumberOption::Zeros) && magnitude == 0)
    return false;
  value = std::move(number);
  return true;
}

void TKelpCustomTextEdit::ValidateInput(std::wstring& text, const std::wstring& prefix, const std::wstring& suffix,
                                        bool& accept) {
  if (FNumbersOnly == TKelpEditNumberOptions{})
    return;
  const wchar_t separator = kpDecimalSeparator();
  // A typed point stands for the local separator: where that is a comma, "1.5" is inserted as
  // "1,5".
  if (HasNumberOption(TKelpEditNumberOption::Decimals) && separator != L'.')
    text = kpReplaceChar(text, L'.', separator);
  const std::wstring whole = prefix + text + suffix;
  TVariant value;
  // The result is judged as a whole, not the typed part. A lone sign is no number yet but has to
  // be accepted, or "-5" could not be typed from the left.
  accept = TryTextToNumber(whole, value) ||
           (HasNumberOption(TKelpEditNumberOption::Signs) && (whole == L"-" || whole == L"+"));
}

TVariant TKelpCustomTextEdit::TextToValue(const std::wstring& text) {
  if (FNumbersOnly == TKelpEditNumberOptions{})
    return TVariant(text);
  TVariant value;
  if (TryTextToNumber(text, value))
    return value;
  // Text that is no valid number falls back to the smallest value the options allow: 0, or 1 when
  // zeros are ruled out.
  return TVariant(HasNumberOption(TKelpEditNumberOption::Zeros) ? 0 : 1);
}

std::wstring TKelpCustomTextEdit::ValueToText(const TVariant& value) { return value.ToString(); }

void TKelpCustomTextEdit::SetTextCore(const std::wstring& text) { EditBox()->SetText(text); }

void TKelpCustomTextEdit::UpdateButtonsImages() {
  for (int i = 0; i < FButtons->Count(); ++i)
    if (TKelpButtonSubClass* view = FButtons->Items(i)->View())
      view->SetImages(FButtonsImages);
  // Needed even when no button has a view, since the number, width or visibility of buttons may be
  // what changed.
  Recalculate();
}

void TKelpCustomTextEdit::CalculateButtons(RECT& rect, int indent) {
  if (!FButtons)
    return;
  // Places the buttons from the right edge inwards, so the last one stands outermost. With a
  // rectangle 100 wide and 24 high and an indent of 1, box runs from 1 to 99 and is 22 high; one
  // button without a width becomes a square from 77 to 99, and the text gets everything up to 77.
  RECT box = rect;
  InflateRect(&box, -indent, -indent);
  for (int i = FButtons->Count() - 1; i >= 0; --i) {
    TKelpEditButton* button = FButtons->Items(i);
    int width = 0;
    // A width of 0 means a square button. A hidden one gets neither width nor gap, yet still has
    // its view placed, so that its old area no longer counts.
    if (button->Visible())
      width = button->Width() > 0 ? kpDpiScale(button->Width(), CurrentPPI()) : kpRectHeight(box);
    const RECT strip{box.right - width, box.top, box.right, box.bottom};
    if (button->View() != nullptr)
      button->View()->Calculate(strip);
    box.right = strip.left;
    if (button->Visible())
      box.right -= indent;
  }
  // Gives back the indent taken at the start: without buttons the rectangle keeps its full width.
  rect.right = box.right + indent;
}

TCursor STDMETHODCALLTYPE TKelpCustomTextEdit::GetCursor(const POINT& point) {
  TKelpEditButton* button = nullptr;
  if (FButtons && FButtons->HitTest(point, button) && button->Enabled())
    return crHandPoint;
  return inherited::GetCursor(point);
}

std::wstring STDMETHODCALLTYPE TKelpCustomTextEdit::InplaceGetValue() { return GetValue().ToString(); }

void STDMETHODCALLTYPE TKelpCustomTextEdit::InplaceSetFocus() {
  SetFocus();
  // The whole value is selected, so the first typed character replaces it.
  Execute(eaSelectAll);
}

void STDMETHODCALLTYPE TKelpCustomTextEdit::InplaceSetValue(const std::wstring& value) { SetValue(TVariant(value)); }

void TKelpCustomTextEdit::Localize(const std::wstring& section, const std::wstring& name) {
  inherited::Localize(section, name);
  SetTextHint(LangGet(section, L"th", TextHint()));
  // The buttons' captions have a section of their own, with the keys b[0], b[1] and so on. A
  // missing section leaves them unchanged.
  if (FButtons->Count() == 0)
    return;
  const std::wstring buttonsSection = LangSubSection(section, name);
  if (!LangFile()->ExistsSection(buttonsSection))
    return;
  // All captions change within one update, so the edit is laid out once; the lock is released on
  // failure too.
  FButtons->BeginUpdate();
  try {
    for (int i = 0; i < FButtons->Count(); ++i) {
      TKelpEditButton* button = FButtons->Items(i);
      button->SetCaption(LangGet(buttonsSection, L"b[" + IntToStr(i) + L"]", button->Caption()));
    }
  } catch (...) {
    FButtons->EndUpdate();
    throw;
  }
  FButtons->EndUpdate();
}

void TKelpCustomTextEdit::Loaded() {
  inherited::Loaded();
  // Changed stays silent while loading, so a text that came with the form is reported once now.
  if (!Text().empty())
    Changed();
}

void TKelpCustomTextEdit::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The list is being freed elsewhere; keeping the pointer would leave the buttons painting from
  // it.
  if (operation == opRemove && component != nullptr && component == FButtonsImages)
    SetButtonsImages(nullptr);
}

void TKelpCustomTextEdit::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCustomTextEdit> Handlers[] = {
      {CM_HINTSHOW, &TKelpCustomTextEdit::CMHintShow},
      {CM_WANTSPECIALKEY, &TKelpCustomTextEdit::CMWantSpecialKey},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// ---- The text edit: the buttons' keyboard

bool TKelpCustomTextEdit::CanFocusButton(int index) const {
  if (!FButtons || index < 0 || index >= FButtons->Count())
    return false;
  const TKelpEditButton* button = FButtons->Items(index);
  return button->Visible() && button->Enabled() && button->View() != nullptr;
}

TKelpButtonSubClass* TKelpCustomTextEdit::FocusedButtonView() {
  if (FFocusedButton < 0)
    return nullptr;
  // The focused button may have been hidden, disabled or removed since. The focus then goes back
  // to the text, and the caller sees no button.
  if (!CanFocusButton(FFocusedButton)) {
    FocusButton(-1);
    return nullptr;
  }
  return FButtons->Items(FFocusedButton)->View();
}

int TKelpCustomTextEdit::NextButtonFocus(bool forward) const {
  // Answers with a button's index, with -1 for the text, or with kNoButtonMove when the focus
  // should leave the control. With three buttons and the middle one disabled, going forward leads
  // from the text to 0, then to 2, then out; going back from 0 returns to the text.
  if (Inplace() || !FButtons)
    return kNoButtonMove;
  if (forward) {
    for (int i = std::max(FFocusedButton, -1) + 1; i < FButtons->Count(); ++i)
      if (CanFocusButton(i))
        return i;
    return kNoButtonMove;
  }
  if (FFocusedButton < 0)
    return kNoButtonMove;
  for (int i = FFocusedButton - 1; i >= 0; --i)
    if (CanFocusButton(i))
      return i;
  return -1;
}

void TKelpCustomTextEdit::FocusButton(int index) {
  if (index == FFocusedButton)
    return;
  if (FFocusedButton >= 0 && FButtons && FFocusedButton < FButtons->Count())
    if (TKelpButtonSubClass* view = FButtons->Items(FFocusedButton)->View()) {
      // Pressed is cleared too, or a button left while its key is down would stay pressed. The
      // bounds test before covers buttons removed in the meantime.
      view->SetState(TKelpSimpleButtonSubClass::sbsPressed, false);
      view->SetState(TKelpSimpleButtonSubClass::sbsFocused, false);
    }
  FFocusedButton = index;
  // The view is used without a test, so index must come from CanFocusButton or be -1.
  if (index >= 0)
    FButtons->Items(index)->View()->SetState(TKelpSimpleButtonSubClass::sbsFocused, true);
  // While a button has the focus the text must not show a caret, although the control itself is
  // still focused. This also ends the engine's undo record.
  EditBox()->FocusChanged(index < 0 && Focused());
}

void TKelpCustomTextEdit::CMWantSpecialKey(TMessage& message) {
  const auto key = static_cast<WORD>(message.WParam);
  const TShiftState shift = KeyDataToShiftState(message.LParam);
  // Tab is claimed only while there is a button to move to. At either end it stays a dialog key
  // and takes the focus out of the control.
  const bool tabInside = key == VK_TAB && (shift & (ssCtrl | ssAlt)) == 0 &&
                         NextButtonFocus((shift & ssShift) == 0) != kNoButtonMove;
  if (tabInside || (key == VK_RETURN && FocusedButtonView() != nullptr)) {
    message.Result = 1;
    return;
  }
  inherited::Dispatch(message);
}

void TKelpCustomTextEdit::KeyDown(WORD& key, TShiftState shift) {
  // Uses the same test as CMWantSpecialKey. The two have to agree, or a claimed Tab would do
  // nothing.
  if (key == VK_TAB && (shift & (ssCtrl | ssAlt)) == 0) {
    const int next = NextButtonFocus((shift & ssShift) == 0);
    if (next != kNoButtonMove) {
      FocusButton(next);
      key = 0;
      return;
    }
  }
  TKelpButtonSubClass* focused = FocusedButtonView();
  if (focused == nullptr) {
    inherited::KeyDown(key, shift);
  } else {
    // The control's own key events, but not the text's keys.
    TKelpCustomControl::inherited::KeyDown(key, shift);
    // Enter clicks here directly; other keys go to the button, unless an event handler has used
    // them up by setting key to 0.
    if (key == VK_RETURN && shift == 0) {
      focused->Click();
      key = 0;
    } else if (key != 0) {
      focused->KeyDown(key, shift);
    }
  }
  // The drop-down key opens the outermost button that can be used, whether the text or a button
  // has the focus.
  if (key == 0 || !kpIsDropDownKey(key, shift))
    return;
  for (int i = FButtons->Count() - 1; i >= 0; --i)
    if (CanFocusButton(i)) {
      FButtons->Items(i)->View()->Click();
      key = 0;
      return;
    }
}

void TKelpCustomTextEdit::KeyUp(WORD& key, TShiftState shift) {
  TKelpButtonSubClass* focused = FocusedButtonView();
  if (focused == nullptr) {
    inherited::KeyUp(key, shift);
    return;
  }
  TKelpCustomControl::inherited::KeyUp(key, shift);
  if (key != 0)
    focused->KeyUp(key, shift);
}

void TKelpCustomTextEdit::KeyPress(wchar_t& key) {
  if (FocusedButtonView() == nullptr) {
    inherited::KeyPress(key);
    return;
  }
  TKelpCustomControl::inherited::KeyPress(key);
  // Characters typed while a button has the focus must not end up in the text.
  key = 0;
}

void TKelpCustomTextEdit::FocusChanged() {
  // The text has the focus when it comes and nothing has it when it goes.
  if (FFocusedButton >= 0)
    FocusButton(-1);
  inherited::FocusChanged();
}

void TKelpCustomTextEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TKelpEditButton* hit = nullptr;
  // A click beside the buttons belongs to the text, so the text takes the focus back before the
  // click is handled there.
  if (FFocusedButton >= 0 && !(FButtons && FButtons->HitTest(POINT{x, y}, hit)))
    FocusButton(-1);
  inherited::MouseDown(button, shift, x, y);
}

// Over a button with a hint of its own the hint is the button's, and it goes once the mouse leaves
// the button.
void TKelpCustomTextEdit::CMHintShow(TMessage& message) {
  auto* info = reinterpret_cast<THintInfo*>(message.LParam);
  TKelpEditButton* button = nullptr;
  if (info == nullptr || !FButtons->HitTest(info->CursorPos, button) || button->Hint().empty()) {
    inherited::Dispatch(message);
    return;
  }
  info->HintStr = button->Hint();
  info->HintWindowClass = TKelpHintWindow::StaticClassType();
  // Limits the hint to the button's own area.
  info->CursorRect = button->View()->Bounds();
}

const TPublishedProperties* TKelpEdit::PublishedProperties() {
  using C = TKelpEdit;
  static constexpr std::wstring_view numberOptionNames[] = {L"Digits", L"Decimals", L"Signs", L"Zeros"};
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Borders, &C::SetBorders>(L"Borders"),
      kpProperty<&C::Buttons, &C::SetButtons>(L"Buttons"),
      kpProperty<&C::ButtonsImages, &C::SetButtonsImages>(L"ButtonsImages"),
      kpSetProperty<&C::NumbersOnly, &C::SetNumbersOnly>(L"NumbersOnly", numberOptionNames),
      kpProperty<&C::MaxLength, &C::SetMaxLength>(L"MaxLength"),
      kpProperty<&C::PasswordChar, &C::SetPasswordChar>(L"PasswordChar"),
      kpProperty<&C::ReadOnly, &C::SetReadOnly>(L"ReadOnly"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::StyleButton, &C::SetStyleButton>(L"StyleButton"),
      kpProperty<&C::Text, &C::SetText>(L"Text"),
      kpProperty<&C::TextHint, &C::SetTextHint>(L"TextHint"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// ---- The edit context menu ---------------------------------------------------------------------

namespace {

// The shared menu and the watcher that forgets it when its owner frees it.
class TEditContextMenuState {
public:
  // Bound once for the lifetime of the state; each menu made later is added to the same notifier.
  TEditContextMenuState() : FNotifier(MakeOwned<TKelpComponentFreeNotifier>()) {
    FNotifier->OnFreeNotification = TKelpComponentEvent::Bind<&TEditContextMenuState::MenuFreed>(this);
  }
  ~TEditContextMenuState() {
    // The owner would free the menu later, with its handlers bound to this state.
    if (TKelpPopupMenu* menu = std::exchange(Menu, nullptr))
      kpFree(menu);
  }

  TKelpPopupMenu* Menu = nullptr;

  TKelpPopupMenu* GetMenu(TComponent* owner) {
    // One menu serves all edits. It belongs to the engine that used it last and is made anew when
    // another one asks.
    if (Menu != nullptr && Menu->Owner() == owner)
      return Menu;
    if (Menu != nullptr)
      kpFree(Menu);  // MenuFreed forgets it
    TKelpPopupMenu* menu = New<TKelpPopupMenu>(owner);
    Menu = menu;
    menu->FreeNotification(FNotifier.get());
    menu->OnPopup = TNotifyEvent::Bind<&TEditContextMenuState::BuildMenu>(this);
    return menu;
  }

private:
  TOwned<TKelpComponentFreeNotifier> FNotifier;

  // The target is read from the menu's owner and not stored, so it cannot be left pointing to an
  // earlier edit.
  IKelpEditActions* Actions() const { return Menu != nullptr ? kpSupports<IKelpEditActions>(Menu->Owner()) : nullptr; }

  void MenuFreed(TComponent* component) {
    if (component == Menu)
      Menu = nullptr;
  }

  // Every opening asks the owner afresh which actions it can run now.
  void BuildMenu(TObject*) {
    IKelpEditActions* actions = Actions();
    if (actions == nullptr)
      return;
    TMenuItem* items = Menu->Items();
    items->Clear();
    // Each action serves as the index of its caption and goes with its item; ItemClick turns the
    // item's Tag back into the action.
    const auto add = [&](TKelpEditAction action) {
      TMenuItem* item = kpMenuAddItem(items, EditActionCaptions[action], action,
                                      TNotifyEvent::Bind<&TEditContextMenuState::ItemClick>(this));
      item->SetEnabled(actions->CanExecute(action));
    };
    add(eaUndo);
    kpMenuAddSeparator(items);
    add(eaCut);
    add(eaCopy);
    add(eaPaste);
    add(eaDelete);
    kpMenuAddSeparator(items);
    add(eaSelectAll);
  }

  void ItemClick(TObject* sender) {
    IKelpEditActions* actions = Actions();
    auto* item = kpDynamicCast<TMenuItem>(sender);
    // The tag is checked against the first and last action before it is cast.
    if (actions == nullptr || item == nullptr || item->Tag() < eaCopy || item->Tag() > eaDelete)
      return;
    actions->Execute(static_cast<TKelpEditAction>(item->Tag()));
  }
};

TEditContextMenuState* gEditContextMenu = nullptr;

}  // namespace

void TKelpEditContextMenu::Popup(TControl* sender, TComponent* owner, POINT point, bool& handled) {
  if (handled || sender == nullptr || gEditContextMenu == nullptr)
    return;
  // A menu assigned to the control takes precedence over the built-in one.
  if (sender->GetPopupMenu() != nullptr)
    return;
  // Ends a running mouse operation and gives up the capture, which would otherwise keep the mouse
  // from the menu. The focus is set next, so the edit the menu acts on is also the active one.
  sender->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(sender));
  if (sender->MouseCapture())
    sender->SetMouseCapture(false);
  if (auto* control = kpDynamicCast<TWinControl>(sender))
    kpSafeSetFocus(control);
  TKelpPopupMenu* menu = GetMenu(owner);
  menu->SetPopupComponent(sender);
  const POINT screen = sender->ClientToScreen(point);
  menu->Popup(screen.x, screen.y);
  handled = true;
}

TKelpPopupMenu* TKelpEditContextMenu::GetMenu(TComponent* owner) {
  // Popup has tested this quietly before; a direct call without the services is a programming
  // error and is reported.
  if (gEditContextMenu == nullptr)
    throw EInvalidOperation(L"The edit context menu is used before the controls' services started");
  return gEditContextMenu->GetMenu(owner);
}

TKelpPopupMenu* TKelpEditContextMenu::Menu() noexcept {
  return gEditContextMenu != nullptr ? gEditContextMenu->Menu : nullptr;
}

void kpStartEditContextMenu() {
  // The captions are looked up by TKelpEditAction, so their order has to follow that type.
  const wchar_t* const captions[] = {L"Copy", L"Cut", L"Paste", L"Undo", L"SelectAll", L"Delete"};
  std::copy(std::begin(captions), std::end(captions), std::begin(EditActionCaptions));
  if (gEditContextMenu == nullptr)
    gEditContextMenu = new TEditContextMenuState();
}

void kpStopEditContextMenu() noexcept {
  // The pointer is cleared before the state is destroyed, so a call arriving during the cleanup
  // finds the menu switched off.
  delete std::exchange(gEditContextMenu, nullptr);
  for (std::wstring& caption : EditActionCaptions)
    caption.clear();
}

// ---- Incremental search ------------------------------------------------------------------------

namespace {

bool IsControlCharacter(wchar_t c) {
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & C1_CNTRL) != 0;
}

}  // namespace

void TKelpIncrementalSearch::SetMode(TKelpIncrementalSearchMode value) {
  if (FMode == value)
    return;
  FMode = value;
  // Without an active search the mode makes no visible difference yet, so nobody is told.
  if (Active())
    Changed();
}

void TKelpIncrementalSearch::Changed() {
  if (OnChange)
    OnChange(this);
}

void TKelpIncrementalSearch::SetText(const std::wstring& value) {
  // The lock keeps a handler called below from changing the text again while this change is still
  // under way.
  if (FLocked || value == FText)
    return;
  FLocked = true;
  try {
    std::wstring previous = std::exchange(FText, value);
    // The lookup sees the new text already in place. In search mode a text that finds nothing is
    // taken back, so the search never runs past the last match. An empty text is not looked up,
    // which lets the search be cleared.
    if (FMode == ismSearch && !value.empty() && OnLookup) {
      bool found = false;
      OnLookup(this, found);
      if (!found)
        FText = std::move(previous);
    }
    Changed();
  } catch (...) {
    // The lock must go even when a handler throws, or the search would ignore all later input.
    FLocked = false;
    throw;
  }
  FLocked = false;
}

bool TKelpIncrementalSearch::ProcessKeyChar(wchar_t key) {
  // A space counts only once a search is running; before that it is left to the host. Backspace is
  // refused here because ProcessKeyDown deals with it.
  const bool taken = !IsControlCharacter(key) && key != L'\b' && (key != L' ' || Active());
  std::wstring character;
  if (!taken)
    FPendingHighSurrogate = 0;
  else if (JoinTypedUnits(FPendingHighSurrogate, key, character))
    SetText(FText + character);
  // The first half of a surrogate pair reports as taken although the text has not changed yet;
  // otherwise the host would handle half a character.
  return taken;
}

bool TKelpIncrementalSearch::ProcessKeyDown(WORD key, TShiftState shift) {
  switch (key) {
    case VK_BACK:
      // The last character goes whole, a surrogate pair too.
      SetText(FText.substr(0, FText.size() - size_t(FText.empty() ? 0 : CharLengthBefore(FText, LengthOf(FText)))));
      return true;
    case VK_ESCAPE:
      Cancel();
      return true;
    case VK_SPACE:
      // Only claims the key; the space itself arrives through ProcessKeyChar. Without this the
      // host could use Space for an action of its own in the middle of a search.
      return Active() && (shift & (ssAlt | ssCtrl)) == 0;
    default:
      return false;
  }
}

bool TKelpIncrementalSearch::Contains(const std::wstring& s) {
  int start = 0;
  int finish = 0;
  // Without an active search each string counts as a match, so a filter shows everything.
  return !Active() || GetHighlightBounds(s, start, finish);
}

bool TKelpIncrementalSearch::GetHighlightBounds(const std::wstring& s, int& start, int& finish) {
  if (!Active())
    return false;
  // 1-based, 0 for no match.
  const int position = FMode == ismFilter ? kpPos(FText, s, true) : (kpStartsWith(s, FText, true) ? 1 : 0);
  if (position == 0)
    return false;
  // The result is 0-based with an exclusive end. Filtering for "an" in "banana" finds position 2
  // and marks 1 to 3; in search mode the string has to begin with the text, so the start is then
  // 0.
  start = position - 1;
  finish = start + int(FText.size());
  return true;
}
