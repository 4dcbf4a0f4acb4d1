#pragma once
// The library's single-line text editing, drawn entirely by the library (no system edit window):
// a windowless engine (TKelpEditSubClass) owns the text, the caret, the selection, a one-step
// undo, the clipboard actions and the keyboard and mouse behaviour, and paints the text, the
// selection, the hint text and the caret into the rectangle its host lays it out in. The styles
// carry the colours of the edit box (TKelpStyleEdit) and of buttons placed inside edits
// (TKelpStyleEditButton). FindWordBoundary is shared with the multi-line editor.
//
// Positions are 0-based offsets in UTF-16 code units between characters (0 = before the first);
// a surrogate pair counts as one character for caret moves, hit tests and word tests.
//
// Lifecycle: the host makes the engine with its style (which it keeps owning) and registers it as
// its element; the host forwards its focus changes, keys and mouse input. Main thread only.
#include "Kelp.Geometry.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.SubClass.h"
#include "Kelp.UI.Styles.h"

#include <cstdint>
#include <functional>
#include <string>

// ---- Edit actions ------------------------------------------------------------------------------

enum TKelpEditAction : uint8_t { eaCopy, eaCut, eaPaste, eaUndo, eaSelectAll, eaDelete };

// What every edit-like control offers its context menu.
struct IKelpEditActions : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) = 0;
  virtual void STDMETHODCALLTYPE Execute(TKelpEditAction action) = 0;
};
PLATFORM_INTERFACE_GUID(IKelpEditActions, 0xA385EC42, 0xBAE6, 0x495F, 0xB3, 0xD7, 0x17, 0x3B, 0x62, 0xA9, 0x01, 0xAD)

// ---- Caret blink time --------------------------------------------------------------------------

// The system's caret blink time in milliseconds (0 or INFINITE: the caret does not blink), read
// through one replaceable function so that tests can give any answer. Only tests replace it.
using TKelpCaretBlinkTimeFunc = UINT (*)() noexcept;
UINT kpCaretBlinkTime() noexcept;
// Makes Func the source (null puts the system's back); answers the one it replaced.
TKelpCaretBlinkTimeFunc kpSetCaretBlinkTimeFunc(TKelpCaretBlinkTimeFunc func) noexcept;

// ---- Word boundaries ---------------------------------------------------------------------------

// Marks the character at Index (0-based) as a delimiter besides white space.
using TKelpIsDelimiterFunc = std::function<bool(int index)>;

// The word at, left of (Direction -1) or right of (+1) position Pos of Text, with the blanks
// behind it: Start is the position before its first character, Finish the position after the
// last one taken. Line breaks (CR, LF) stop a move: going right the result is the position after
// the break and the blanks behind it, going left the position before the break. White space and
// letters or digits are the system's character types; IsDelimiter (optional) marks more
// characters as spaces. An empty text, or a move right off the end, gives (0, -1).
TKelpRange FindWordBoundary(const std::wstring& text, int pos, int direction,
                            const TKelpIsDelimiterFunc& isDelimiter = nullptr);

// ---- Styles ------------------------------------------------------------------------------------

// The colours of an edit box, on "EditBox.Colors.*"; selection and hint fall back to the
// system's highlight, highlight-text and grey-text colours.
class TKelpStyleEdit : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleEdit, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorBorder() const { return GetColor(0); }
  TKelpResourceColor* ColorBorderFocused() const { return GetColor(1); }
  // The hovered border shares the focused border's skin ID.
  TKelpResourceColor* ColorBorderHovered() const { return GetColor(2); }
  TKelpResourceColor* ColorContent() const { return GetColor(3); }
  TKelpResourceColor* ColorContentDisabled() const { return GetColor(4); }
  TKelpResourceColor* ColorContentSelected() const { return GetColor(5); }
  TKelpResourceColor* ColorText() const { return GetColor(6); }
  TKelpResourceColor* ColorTextDisabled() const { return GetColor(7); }
  TKelpResourceColor* ColorTextHint() const { return GetColor(8); }
  TKelpResourceColor* ColorTextSelected() const { return GetColor(9); }

  // Focused before hovered before the plain border.
  TColor GetBorderColor(bool hovered, bool focused) const;
  TColor GetContentColor(bool enabled) const;
  TColor GetTextColor(bool enabled) const;
  // A one-pixel frame on the four sides of R.
  void DrawBorders(TCanvas* canvas, const RECT& rect, bool hovered, bool focused) const;

protected:
  void InitializeResources() override;
};

// Buttons inside edits: the button look on "EditBox.Colors.Button*" and "EditBox.Textures.Button".
class TKelpStyleEditButton : public TKelpStyleButton {
  PLATFORM_CLASS(TKelpStyleEditButton, TKelpStyleButton)
public:
  using TKelpStyleButton::TKelpStyleButton;

protected:
  void InitializeResources() override;
  void InitializeTextures() override;
};

// ---- The engine --------------------------------------------------------------------------------

enum TKelpEditSubClassFlag : uint8_t {
  esfCaretVisible,       // the blink phase
  esfCalculationNeeded,  // the layout is stale
  esfMouseSelecting,     // the left button drags a selection
  esfFocused,
  esfReadOnly,
  esfEditable,       // caret, selection and input are allowed at all
  esfClickFocusing,  // the host is taking the focus because of a click: no scroll to the caret
};

class TKelpEditSubClass : public TKelpControlSubClass, public IKelpUpdateLock, public IKelpEditActions {
  PLATFORM_CLASS(TKelpEditSubClass, TKelpControlSubClass)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The one-step undo record. Active tells that it holds a record, so that an edit of an empty
  // text can be undone too.
  struct TUndoInfo {
    int32_t PrefixLength = 0;  // leading characters that the recorded edits did not touch
    bool Undone = false;
    int32_t SuffixLength = 0;  // trailing characters not touched
    std::wstring Text;         // the whole text before the edits
    bool Active = false;
  };

  // Starts with esfCalculationNeeded and esfEditable. Style stays the host's.
  TKelpEditSubClass(IKelpControl* host, TKelpStyleEdit* style);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  int32_t CaretPos() const noexcept { return FCaretPos; }
  int32_t SelStart() const noexcept { return FSelStart; }
  void SetSelStart(int32_t value) { SetSelection(value, FSelLength, false); }
  int32_t SelLength() const noexcept { return FSelLength; }
  void SetSelLength(int32_t value) { SetSelection(FSelStart, value, true); }
  // The fixed end of a selection made with Shift or the mouse.
  int32_t SelAnchor() const noexcept { return FSelAnchor; }
  // 0 = unlimited; a negative value is stored as 0; a new limit cuts the text.
  int32_t MaxLength() const noexcept { return FMaxLength; }
  void SetMaxLength(int32_t value);
  // 0 = none; otherwise every character shows as this one and the text never reaches the
  // clipboard.
  wchar_t PasswordChar() const noexcept { return FPasswordChar; }
  void SetPasswordChar(wchar_t value);
  const std::wstring& Text() const noexcept { return FText; }
  void SetText(const std::wstring& value) { AssignText(value, 0); }
  // Shown in the hint colour while the text is empty and the engine has no focus.
  const std::wstring& TextHint() const noexcept { return FTextHint; }
  void SetTextHint(const std::wstring& value);
  bool HasFlag(TKelpEditSubClassFlag flag) const noexcept { return (FFlags & (1u << flag)) != 0; }
  // A change of the bit calls Changed (hosts switch esfReadOnly and esfEditable).
  void SetFlag(TKelpEditSubClassFlag flag, bool value);
  void SetClickFocusing(bool value) noexcept { SetBit(esfClickFocusing, value); }
  TKelpStyleEdit* Style() const noexcept { return FStyle; }
  const TUndoInfo& UndoInfo() const noexcept { return FUndoInfo; }
  // Exists only while focused and while the caret blinks.
  TKelpTimer* CaretTimer() const noexcept { return FCaretTimer.get(); }

  // The layout, in host client coordinates.
  const RECT& CaretRect() const noexcept { return FCaretRect; }
  const RECT& SelectionRect() const noexcept { return FSelectionRect; }
  const RECT& TextAreaRect() const noexcept { return FTextAreaRect; }
  const RECT& TextRect() const noexcept { return FTextRect; }
  int32_t ScrollOffset() const noexcept { return FScrollOffset; }
  int32_t MaxScroll() const noexcept { return FMaxScroll; }

  // After every change of the text.
  TNotifyEvent OnChange;
  // The text to show while unfocused without a password character.
  std::function<void(std::wstring& text)> OnGetDisplayText;
  // Asked before text is inserted between Prefix and Suffix; may change Text or refuse.
  std::function<void(std::wstring& text, const std::wstring& prefix, const std::wstring& suffix, bool& accept)>
      OnValidate;
  // When set, Enter calls it and is consumed.
  std::function<void()> OnReturn;

  // ---- Operations.
  // One layout and one repaint at the end of the outermost update.
  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;
  // Ends one level without the layout (a change inside raised).
  void AbandonUpdate() noexcept { --FUpdateCount; }
  // The layout is stale; outside an update it is redone and repainted at once.
  void Changed();
  // Clamped to the text; the caret at the end or at the start. Without esfEditable all is 0.
  void SetSelection(int32_t start, int32_t length, bool caretAtEnd);
  // Clamped; shows the caret at once and drops the selection.
  void MoveCaret(int32_t pos);
  std::wstring GetSelText() const;
  std::wstring GetTextBeforeSelection() const;
  std::wstring GetTextAfterSelection() const;
  // Replaces the selection (typing, pasting, cutting and deleting all come here): refused by
  // DoValidate, nothing changes; else the undo record grows or starts anew and the caret stands
  // after the inserted text.
  void SetSelText(const std::wstring& value);
  // Value, cut to MaxLength; CaretPos < 0 keeps the selection as far as it fits.
  void AssignText(const std::wstring& value, int32_t caretPos);
  // Swaps the text with the undo record's and selects the restored stretch; twice redoes.
  void Undo();
  // Focus counts only while editable; gaining it shows the caret and starts its blinking.
  void FocusChanged(bool focused);
  // The text as shown: masked, or OnGetDisplayText's while unfocused.
  std::wstring GetDisplayText();
  // The position at the point (host client coordinates), the nearer edge of the character cell
  // under it; -1 outside the text (Clamp pulls the point into it first) or for an empty text.
  int HitTest(int x, int y, bool clamp);

  bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) override;
  void STDMETHODCALLTYPE Execute(TKelpEditAction action) override;

  // ---- Element overrides.
  void Calculate(const RECT& rect) override;
  void Draw(TCanvas* canvas) override;
  void KeyChar(wchar_t& key) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, POINT point) override;
  void MouseMove(TShiftState shift, POINT point) override;
  void MouseUp(TMouseButton button, TShiftState shift, POINT point) override;

  // ---- Overridables, in slot order.
  // Clear brush, the host's font, the text colour for the host's enabled state.
  virtual void PrepareCanvas(TCanvas* canvas);
  // MaxLength, then OnValidate.
  virtual bool DoValidate(std::wstring& text, const std::wstring& prefix, const std::wstring& suffix);
  // Insets of the text inside TextRect; none here.
  virtual RECT GetTextMargins();
  // Fires OnChange.
  virtual void DoChanged();
  // The text height in the host's font with the top and bottom text margins.
  virtual int MeasureHeight();
  // For hosts that ask whether the engine takes a key; Result keeps its value when not editable.
  virtual void WantKey(WORD key, TShiftState shift, bool& result);

protected:
  // The caret's step from CaretPos: a character (a surrogate pair at once) or, with Ctrl, a word.
  int GetCaretDelta(bool right, TShiftState shift);

private:
  TOwned<TKelpTimer> FCaretTimer;
  int32_t FCaretPos = 0;
  int32_t FMaxLength = 0;
  int32_t FScrollOffset = 0;
  int32_t FMaxScroll = 0;
  wchar_t FPasswordChar = 0;
  int32_t FSelLength = 0;
  int32_t FSelAnchor = 0;
  int32_t FSelStart = 0;
  uint8_t FFlags;
  TKelpStyleEdit* FStyle;
  std::wstring FText;
  std::wstring FTextHint;
  TUndoInfo FUndoInfo;
  uint8_t FUpdateCount = 0;
  RECT FCaretRect{};
  RECT FTextAreaRect{};
  RECT FTextRect{};
  RECT FSelectionRect{};

  void SetBit(TKelpEditSubClassFlag flag, bool value) noexcept;
  void CaretTimerTick(TObject* sender);
  void MoveTo(int32_t pos, bool arrow, TShiftState shift);
  void KeyDownEditable(WORD& key, TShiftState shift);
  void Paste();
  int32_t TextLength() const noexcept;
};
