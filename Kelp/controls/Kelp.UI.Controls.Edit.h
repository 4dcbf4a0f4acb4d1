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
// its element; the host forwards its focus changes, keys and mouse input. The library's host is
// TKelpCustomEdit, the base of the edit controls. A right click in an edit opens the shared edit
// context menu (TKelpEditContextMenu). The list controls' type-to-find buffer,
// TKelpIncrementalSearch, lives here too. Main thread only.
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

// ---- The edit host -----------------------------------------------------------------------------

// The edit box: the content colour and a one-pixel border around one engine (EditBox), sized to
// the font with AutoSize. Made with New<T>(owner), or as a list control's in-place editor with
// New<T>(info) (no borders, no auto size or auto select, every special key its own).
class TKelpCustomEdit : public TKelpCustomControl, public IKelpEditActions, public IKelpCursorProvider {
  PLATFORM_CLASS(TKelpCustomEdit, TKelpCustomControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultEditWidth = 121;
  static constexpr int DefaultEditHeight = 21;

  explicit TKelpCustomEdit(TComponent* owner = nullptr);
  // An in-place editor on Info's parent at Info's bounds, its text starting at Info's text left
  // edge; OnKeyDown and OnExit come from Info.
  explicit TKelpCustomEdit(const TKelpInplaceInfo& info);
  ~TKelpCustomEdit() override;
  void AfterConstruction() override;
  // AutoSize, AutoSelect, FocusOnClick, besides the base's.
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // Entering the control selects the whole text.
  bool AutoSelect() const noexcept { return FAutoSelect; }
  void SetAutoSelect(bool value) noexcept { FAutoSelect = value; }
  bool Borders() const noexcept { return FBorders; }
  void SetBorders(bool value);
  bool Inplace() const noexcept { return FInplace; }
  // Assigning copies into the owned style.
  TKelpStyleEdit* Style() const noexcept { return FStyle.get(); }
  void SetStyle(TKelpStyleEdit* value) { FStyle->Assign(value); }
  TKelpStyleButton* StyleButton() const noexcept { return FStyleButton.get(); }
  void SetStyleButton(TKelpStyleButton* value) { FStyleButton->Assign(value); }
  // The insets between the box and the engine.
  const RECT& TextPadding() const noexcept { return FTextPadding; }
  TKelpEditSubClass* EditBox() const noexcept { return FEditBox; }

  // Fired by CM_CHANGED, which every change of the engine's text sends.
  TNotifyEvent OnChange;
  // At the end of painting.
  TNotifyEvent OnPaint;

  // ---- Interfaces: the actions are the engine's; the I-beam over an editable engine.
  bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) override;
  void STDMETHODCALLTYPE Execute(TKelpEditAction action) override;
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override;

  // ---- Overrides.
  void BoundsChanged() override;
  // With AutoSize the height is the engine's text height with the padding, and 4 more with borders.
  bool CanAutoSize(int& width, int& height) override;
  void FocusChanged() override;
  using TKelpCustomControl::SetFocusOnClick;
  bool SetFocusOnClick() override;
  void SetTargetDPI(int value) override;
  void STDMETHODCALLTYPE MouseEnter() override;
  void STDMETHODCALLTYPE MouseLeave() override;
  void Dispatch(TMessage& message) override;

  // ---- Overridables, in slot order.
  // The borders, the buttons and the engine laid out in R.
  virtual void Calculate(const RECT& rect);
  // Takes the room of buttons placed inside the box off R; none here.
  virtual void CalculateButtons(RECT& rect, int indent);
  // The engine laid out afresh in R less the text padding.
  virtual void CalculateEditBox(const RECT& rect);
  virtual TOwned<TKelpStyleEdit> CreateStyle();
  virtual TOwned<TKelpStyleButton> CreateStyleButton();
  // The engine on this host with Style; the host registers and owns it.
  virtual TKelpEditSubClass* CreateEditBox();
  // Repaints the two-pixel frame (borders and focus), not the text.
  virtual void InvalidateBorders();
  // CM_CHANGED (not while loading).
  virtual void Changed();
  // Every registered element.
  virtual void DrawContent(TCanvas* canvas);

protected:
  void Paint() override;
  void DoContextPopup(POINT mousePos, bool& handled) override;

private:
  bool FAutoSelect = true;
  bool FBorders = true;
  bool FInplace = false;
  TOwned<TKelpStyleEdit> FStyle;
  TOwned<TKelpStyleButton> FStyleButton;
  RECT FTextPadding{};
  TKelpEditSubClass* FEditBox = nullptr;
  // What an in-place editor takes from its info once the base is built.
  TWinControl* FInplaceParent = nullptr;
  RECT FInplaceBounds{};
  int FInplaceTextLeft = 0;

  TKelpCustomEdit(TComponent* owner, bool inplace);
  void EditBoxChanged(TObject* sender);
  void ScaleTextPadding(int ppi);
  void CMEnter(TMessage& message);
  void CMChanged(TMessage& message);
  void CMWantSpecialKey(TMessage& message);
  void WMGetDlgCode(TMessage& message);
};

// ---- The edit context menu ---------------------------------------------------------------------

class TKelpPopupMenu;

// One shared library menu of the edit actions for every edit-like control. It belongs to the
// object that offers the actions (an engine), so it goes with it; a right click in another
// control makes a new one. Started and stopped with the controls' services.
class TKelpEditContextMenu {
public:
  TKelpEditContextMenu() = delete;

  // Shows the menu for Sender at P (Sender's client coordinates) with Owner's actions, unless
  // Handled already or Sender has a popup menu of its own; Handled := True when it showed.
  // Returns when the menu has closed (the choice runs later). Raises what showing the menu raises.
  static void Popup(TControl* sender, TComponent* owner, POINT point, bool& handled);
  // The shared menu when Owner owns it; else the old one is freed and a new one made for Owner.
  static TKelpPopupMenu* GetMenu(TComponent* owner);
  // The shared menu, or null.
  static TKelpPopupMenu* Menu() noexcept;
};

// Fills the captions of the edit actions and makes the shared menu's watcher; the dialog strings'
// defaults come after. Never raises but for memory.
void kpStartEditContextMenu();
// Frees the watcher and forgets the menu (its owner frees it); clears the captions.
void kpStopEditContextMenu() noexcept;

// ---- Incremental search ------------------------------------------------------------------------

enum TKelpIncrementalSearchMode : uint8_t { ismSearch, ismFilter };

using TKelpIncrementalSearchLookupEvent = TDelegate<void(TObject* sender, bool& found)>;

// The type-to-find buffer of the list controls: typed characters build Text; in search mode the
// owner's OnLookup refuses a character that matches nothing. Never raises but for what the
// events raise.
class TKelpIncrementalSearch : public TObject {
  PLATFORM_CLASS(TKelpIncrementalSearch, TObject)
public:
  TKelpIncrementalSearchMode Mode() const noexcept { return FMode; }
  // An active search reports the change so that a list filters again.
  void SetMode(TKelpIncrementalSearchMode value);
  const std::wstring& Text() const noexcept { return FText; }
  // Nothing while a change is under way (from OnLookup or OnChange) or for the same text; in
  // search mode a text that OnLookup does not find is refused. OnChange after every change asked for.
  void SetText(const std::wstring& value);
  bool Active() const noexcept { return !FText.empty(); }
  void Cancel() { SetText(std::wstring()); }

  // A printable character joins the text (a space only once the search is active); True when taken.
  bool ProcessKeyChar(wchar_t key);
  // Backspace shortens the text and Escape cancels (both taken); a space is taken while the search
  // is active and neither Alt nor Ctrl is held.
  bool ProcessKeyDown(WORD key, TShiftState shift);
  // Whether S matches, or no search is active.
  bool Contains(const std::wstring& s);
  // The matching part of S, Start inclusive and Finish exclusive (0-based): the first occurrence
  // ignoring case in filter mode, the prefix in search mode. False when none or inactive.
  bool GetHighlightBounds(const std::wstring& s, int& start, int& finish);

  TKelpIncrementalSearchLookupEvent OnLookup;
  TNotifyEvent OnChange;

protected:
  // OnChange.
  virtual void Changed();

private:
  bool FLocked = false;
  TKelpIncrementalSearchMode FMode = ismSearch;
  std::wstring FText;
};
