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
#include "Platform.Variants.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// ---- Edit actions ------------------------------------------------------------------------------

enum TKelpEditAction : uint8_t { eaCopy, eaCut, eaPaste, eaUndo, eaSelectAll, eaDelete };

// What every edit-like control offers its context menu.
struct IKelpEditActions : public IPlatformUnknown {
  virtual bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) = 0;
  virtual void STDMETHODCALLTYPE Execute(TKelpEditAction action) = 0;
protected:
  ~IKelpEditActions() = default;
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
  // A printable character replaces the selection (DoValidate deciding); the two halves of a
  // surrogate pair arrive one by one and are inserted or refused together.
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
  wchar_t FPendingHighSurrogate = 0;  // a typed pair's first half, until its second arrives
  RECT FCaretRect{};
  RECT FTextAreaRect{};
  RECT FTextRect{};
  RECT FSelectionRect{};

  void SetBit(TKelpEditSubClassFlag flag, bool value) noexcept;
  void CaretTimerTick(TObject* sender);
  void MoveTo(int32_t pos, bool arrow, TShiftState shift);
  void KeyDownEditable(WORD& key, TShiftState shift);
  // The clipboard's text in place of the selection, as SetSelText takes it; a text longer than
  // MaxLength leaves room for is refused whole, before more of it than that room is read.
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

// ---- The text edit -----------------------------------------------------------------------------

// The number-only input modes of a text edit.
enum class TKelpEditNumberOption : uint8_t {
  Digits,    // the text must be a number; a set without it counts as empty
  Decimals,  // with a fractional part (floating point); otherwise a 32-bit integer
  Signs,     // negative numbers, and a lone "-" or "+" while typing
  Zeros,     // the value 0
};
// A set of TKelpEditNumberOption: bit i = option i.
enum class TKelpEditNumberOptions : uint8_t {};

constexpr TKelpEditNumberOptions kpEditNumberOptions(std::initializer_list<TKelpEditNumberOption> options) noexcept {
  uint8_t bits = 0;
  for (TKelpEditNumberOption option : options)
    bits = static_cast<uint8_t>(bits | (1u << static_cast<uint8_t>(option)));
  return static_cast<TKelpEditNumberOptions>(bits);
}
constexpr bool kpHasNumberOption(TKelpEditNumberOptions set, TKelpEditNumberOption option) noexcept {
  return (static_cast<uint8_t>(set) & (1u << static_cast<uint8_t>(option))) != 0;
}

// A single- or multi-line text editor as other controls drive it; every call goes to the editor's
// operation of the same name.
struct IKelpTextEdit : public IKelpEditActions {
  virtual int STDMETHODCALLTYPE GetSelLength() = 0;
  virtual int STDMETHODCALLTYPE GetSelStart() = 0;
  virtual std::wstring STDMETHODCALLTYPE GetSelText() = 0;
  virtual std::wstring STDMETHODCALLTYPE GetText() = 0;
  virtual void STDMETHODCALLTYPE SetSelLength(int value) = 0;
  virtual void STDMETHODCALLTYPE SetSelStart(int value) = 0;
  virtual void STDMETHODCALLTYPE SetSelText(const std::wstring& value) = 0;
  virtual void STDMETHODCALLTYPE SetText(const std::wstring& value) = 0;
protected:
  ~IKelpTextEdit() = default;
};
PLATFORM_INTERFACE_GUID(IKelpTextEdit, 0x254D369B, 0x2B0F, 0x4D04, 0xAD, 0x4F, 0x13, 0x6F, 0x5B, 0x93, 0xF3, 0x38)

class TKelpCustomTextEdit;
class TKelpEditButtons;

// A button inside a text edit, at its right end. Its view (a button engine painted with the
// edit's StyleButton) is an element of the edit while the button is in the edit's collection.
// A button shows either its image (ImageIndex >= 0 in the edit's ButtonsImages) or its caption.
class TKelpEditButton : public TKelpCollectionItem {
  PLATFORM_CLASS(TKelpEditButton, TKelpCollectionItem)
public:
  // Joins Collection as SetCollection does (and raises as it does).
  explicit TKelpEditButton(TCollection* collection);
  // Leaves its edit's elements, unless the edit is being destroyed.
  ~TKelpEditButton() override;
  // Caption, Enabled, Hint, ImageIndex, Visible, Width.
  static const TPublishedProperties* PublishedProperties();

  // ---- Properties; a change of the look lays the edit out again.
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  // Shown as the edit's hint while the mouse is over the button.
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value);
  // At 96 DPI; 0 or less: a square as high as the button row.
  int Width() const noexcept { return FWidth; }
  void SetWidth(int value);
  // Fired by the view when the button is clicked.
  const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
  void SetOnClick(const TNotifyEvent& value);
  // The view; null while the button is in no collection.
  TKelpButtonSubClass* View() const noexcept { return FView; }
  // The edit of the collection; null while in none.
  TKelpCustomTextEdit* Edit() const noexcept;

  // Only into a TKelpEditButtons (or none): any other collection raises EInvalidArgument
  // "TKelpEditButton cannot be placed on " + its class name, and the button stays where it was.
  // The view leaves the old edit and a new one joins the new edit.
  void SetCollection(TCollection* collection) override;

protected:
  // Caption, Hint, ImageIndex, Visible and Width into another TKelpEditButton.
  void AssignTo(TPersistent* dest) override;

private:
  std::wstring FCaption;
  bool FEnabled = true;
  std::wstring FHint;
  int FImageIndex = -1;
  bool FVisible = true;
  int FWidth = 0;
  TNotifyEvent FOnClick;
  TKelpButtonSubClass* FView = nullptr;

  void DropView() noexcept;
  void MakeView(TKelpCustomTextEdit* edit);
  // The view shows the caption only without an image.
  void UpdateViewCaption();
};

// The buttons of one text edit, which owns the collection. Every change lays the edit out again.
class TKelpEditButtons : public TCollection {
  PLATFORM_CLASS(TKelpEditButtons, TCollection)
public:
  explicit TKelpEditButtons(TKelpCustomTextEdit* owner);
  // Frees the buttons (their views leave the edit unless it is being destroyed).
  ~TKelpEditButtons() override;

  TKelpCustomTextEdit* Owner() const noexcept { return FOwner; }
  // A new last button with Caption, added inside one update.
  TKelpEditButton* Add(const std::wstring& caption = std::wstring());
  TKelpEditButton* Items(int index) const { return static_cast<TKelpEditButton*>(TCollection::Items(index)); }
  // The last button (highest index first) whose view contains P (the edit's client coordinates);
  // False, Button null, when none does.
  bool HitTest(POINT point, TKelpEditButton*& button) const;

protected:
  // The edit's UpdateButtonsImages.
  void Update(TCollectionItem* item) override;

private:
  TKelpCustomTextEdit* FOwner;
};

// The library's single-line text edit: buttons inside the box at its right end, number-only
// input modes, read-only, a password mask, the text hint and their localisation. Made like the
// custom edit: New<T>(owner), or New<T>(info) as an in-place editor.
class TKelpCustomTextEdit : public TKelpCustomEdit, public IKelpTextEdit, public IKelpInplaceControl {
  PLATFORM_CLASS(TKelpCustomTextEdit, TKelpCustomEdit)
  PLATFORM_CREATABLE_BY_CLASS
  KELP_NONCOUNTED_UNKNOWN
public:
  // The mask of PasswordChar: a black circle.
  static constexpr wchar_t PasswordMask = 0x25CF;

  explicit TKelpCustomTextEdit(TComponent* owner = nullptr);
  explicit TKelpCustomTextEdit(const TKelpInplaceInfo& info);
  ~TKelpCustomTextEdit() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Color, besides the custom edit's.
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // Assigning copies the given buttons' captions, hints, images, visibility and widths.
  TKelpEditButtons* Buttons() const noexcept { return FButtons.get(); }
  void SetButtons(TKelpEditButtons* value) { FButtons->Assign(value); }
  // Not owned; its changes and its destruction reach the edit.
  TCustomImageList* ButtonsImages() const noexcept { return FButtonsImages; }
  void SetButtonsImages(TCustomImageList* value);
  // A set without Digits is stored as the empty set; a change converts the current text at once.
  TKelpEditNumberOptions NumbersOnly() const noexcept { return FNumbersOnly; }
  void SetNumbersOnly(TKelpEditNumberOptions value);
  // The engine's text. Assigning a different text normalises it through TextToValue and
  // ValueToText (in a number mode a text that is no number becomes 1, or 0 with Zeros) and puts
  // the caret at 0.
  const std::wstring& Text() const noexcept { return EditBox()->Text(); }
  void STDMETHODCALLTYPE SetText(const std::wstring& value) override;
  // TextToValue(Text) / SetText(ValueToText(Value)).
  TVariant GetValue();
  void SetValue(const TVariant& value);
  int SelStart() const noexcept { return EditBox()->SelStart(); }
  void STDMETHODCALLTYPE SetSelStart(int value) override { EditBox()->SetSelStart(value); }
  int SelLength() const noexcept { return EditBox()->SelLength(); }
  void STDMETHODCALLTYPE SetSelLength(int value) override { EditBox()->SetSelLength(value); }
  std::wstring SelText() const { return EditBox()->GetSelText(); }
  // Replaces the selection as typing does (the number mode may refuse it).
  void STDMETHODCALLTYPE SetSelText(const std::wstring& value) override { EditBox()->SetSelText(value); }
  void SetSelection(int start, int length, bool caretAtEnd) { EditBox()->SetSelection(start, length, caretAtEnd); }
  // 0 = unlimited; a new limit cuts the text.
  int MaxLength() const noexcept { return EditBox()->MaxLength(); }
  void SetMaxLength(int value) { EditBox()->SetMaxLength(value); }
  bool ReadOnly() const noexcept { return EditBox()->HasFlag(esfReadOnly); }
  void SetReadOnly(bool value) { EditBox()->SetFlag(esfReadOnly, value); }
  // True shows every character as PasswordMask.
  bool PasswordChar() const noexcept { return EditBox()->PasswordChar() != 0; }
  void SetPasswordChar(bool value) { EditBox()->SetPasswordChar(value ? PasswordMask : 0); }
  const std::wstring& TextHint() const noexcept { return EditBox()->TextHint(); }
  void SetTextHint(const std::wstring& value) { EditBox()->SetTextHint(value); }

  // ---- Operations.
  // The number in S by the number mode: with Decimals a double in the locale's format
  // (kpDecimalSeparator), else in the invariant one ("."); without, a 32-bit integer. Only an
  // optional sign, ASCII digits, one separator and an exponent take part; a trailing separator
  // is allowed, so that a decimal number can be typed one character at a time. False for no
  // number, for a negative one without Signs and for 0 without Zeros.
  bool TryTextToNumber(const std::wstring& s, TVariant& value);

  // ---- Interfaces.
  bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) override { return TKelpCustomEdit::CanExecute(action); }
  void STDMETHODCALLTYPE Execute(TKelpEditAction action) override { TKelpCustomEdit::Execute(action); }
  int STDMETHODCALLTYPE GetSelLength() override { return SelLength(); }
  int STDMETHODCALLTYPE GetSelStart() override { return SelStart(); }
  std::wstring STDMETHODCALLTYPE GetSelText() override { return SelText(); }
  std::wstring STDMETHODCALLTYPE GetText() override { return Text(); }
  // The text of GetValue; Focused; SetFocus then select all; SetValue of the text.
  std::wstring STDMETHODCALLTYPE InplaceGetValue() override;
  bool STDMETHODCALLTYPE InplaceIsFocused() override { return Focused(); }
  void STDMETHODCALLTYPE InplaceSetFocus() override;
  void STDMETHODCALLTYPE InplaceSetValue(const std::wstring& value) override;
  // The hand over an enabled button; else the custom edit's.
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override;

  // ---- Keyboard: the buttons take the keyboard too. Tab moves the focus from the text to each
  // shown, enabled button in turn before the form moves it on, Shift+Tab back towards the text; a
  // focused button shows its focus frame, clicks on Space (on its release) and Enter and keeps
  // every other key from the text. F4 and Alt+Down click the last such button wherever the focus
  // is in the edit. The focus comes back to the text with a click into the edit and whenever the
  // edit gains the focus.
  // The focused button's index in Buttons; -1 while the text has the focus.
  int FocusedButton() const noexcept { return FFocusedButton; }
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  void KeyPress(wchar_t& key) override;
  void FocusChanged() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

  // ---- Overrides.
  // The buttons from the last to the first at the right end of R inset by Indent, Indent apart;
  // a hidden button takes no room. R ends at the first shown button's left edge.
  void CalculateButtons(RECT& rect, int indent) override;
  using TKelpCustomControl::Localize;
  // TextHint from key "th" of Section; with buttons, their captions from keys "b[i]" (i from 0) of
  // the sub-section for Name when the language file has it.
  void Localize(const std::wstring& section, const std::wstring& name) override;
  void Dispatch(TMessage& message) override;

  // ---- Overridables, in slot order.
  // Every button's view takes ButtonsImages; the edit is laid out again.
  virtual void UpdateButtonsImages();
  // The engine's check of typed and pasted text: the number mode's filter.
  virtual void ValidateInput(std::wstring& text, const std::wstring& prefix, const std::wstring& suffix, bool& accept);
  // The text without a number mode; else its number, or 1 (0 with Zeros) when it is none.
  virtual TVariant TextToValue(const std::wstring& text);
  // The value's text (TVariant::ToString).
  virtual std::wstring ValueToText(const TVariant& value);
  // The engine's SetText.
  virtual void SetTextCore(const std::wstring& text);

protected:
  // A streamed text that is not empty reports the change.
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TOwned<TKelpEditButtons> FButtons;
  TCustomImageList* FButtonsImages = nullptr;
  TOwned<TChangeLink> FButtonsImagesChangeLink;
  TKelpEditNumberOptions FNumbersOnly{};
  int FFocusedButton = -1;

  void InitializeTextEdit();
  // Whether button Index is shown, enabled and has a view.
  bool CanFocusButton(int index) const;
  // The focused button's view; null while the text has the focus (or the button can no longer
  // take it, which gives the focus back to the text).
  TKelpButtonSubClass* FocusedButtonView();
  // Where Tab (Forward) or Shift+Tab moves the focus inside the edit: a button's index, -1 for
  // the text, or kNoButtonMove when it leaves the edit.
  static constexpr int kNoButtonMove = -2;
  int NextButtonFocus(bool forward) const;
  // Index -1 gives the focus to the text; the engine shows its caret only then.
  void FocusButton(int index);
  void ButtonsImagesChanged(TObject* sender);
  bool HasNumberOption(TKelpEditNumberOption option) const noexcept { return kpHasNumberOption(FNumbersOnly, option); }
  void CMHintShow(TMessage& message);
  void CMWantSpecialKey(TMessage& message);
};

// The text edit with its properties published.
class TKelpEdit : public TKelpCustomTextEdit {
  PLATFORM_CLASS(TKelpEdit, TKelpCustomTextEdit)
public:
  using TKelpCustomTextEdit::TKelpCustomTextEdit;
  // Borders, Buttons, ButtonsImages, NumbersOnly, MaxLength, PasswordChar, ReadOnly,
  // ResourceCollection, Style, StyleButton, Text, TextHint, besides the inherited.
  static const TPublishedProperties* PublishedProperties();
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
  // Handled already, Sender has a popup menu of its own or the services are not started; sets
  // Handled when it showed. Returns when the menu has closed (the choice runs later). Raises what
  // showing the menu raises.
  static void Popup(TControl* sender, TComponent* owner, POINT point, bool& handled);
  // The shared menu when Owner owns it; else the old one is freed and a new one made for Owner.
  // Raises EInvalidOperation before kpStartEditContextMenu.
  static TKelpPopupMenu* GetMenu(TComponent* owner);
  // The shared menu, or null.
  static TKelpPopupMenu* Menu() noexcept;
};

// Fills the captions of the edit actions and makes the shared menu's watcher; the dialog strings'
// defaults come after. Never raises but for memory.
void kpStartEditContextMenu();
// Frees the shared menu if it is still alive (its handlers are bound to the state freed here) and
// the watcher; clears the captions.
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

  // A printable character joins the text (a space only once the search is active; a surrogate
  // pair once both halves are typed); True when taken.
  bool ProcessKeyChar(wchar_t key);
  // Backspace takes the last character off the text (a surrogate pair whole) and Escape cancels
  // (both taken); a space is taken while the search is active and neither Alt nor Ctrl is held.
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
  wchar_t FPendingHighSurrogate = 0;  // a typed pair's first half, until its second arrives
};
