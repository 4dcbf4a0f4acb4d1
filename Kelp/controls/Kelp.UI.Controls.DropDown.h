#pragma once
// Drop-down controls: a text edit with a button that opens a popup window under the control.
//
// TKelpAbstractDropDownEdit owns the button engine and the popup. The popup is a TKelpPopupWindow
// made by CreateDropDownWindow each time it opens and freed when it closes. It closes itself
// (deactivation, Esc, a press outside it) and reports it; the control then frees it through the
// main-thread queue, never inside the popup's own handler, and keeps a second opening away for
// 200 ms, so the click that closed the popup does not open it again. Disabling or destroying the
// control closes the popup at once. The text cannot be edited here; the combo boxes switch it on.
//
// TKelpCustomDropDown turns the whole control into one button with a caption, an image and an
// arrow; TKelpDropDown shows any control of the form (Control) inside its popup. The UI search
// finds what that control holds through TKelpDropDownUIInsightAdapter, which the controls'
// services register.
//
// Lifecycle: New<T>(owner) constructs; AfterConstruction makes the button (CreateDropDownButton)
// and registers it as the control's element. Main thread only.
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Forms.h"
#include "Kelp.UI.Insight.h"

#include <cstdint>

class TKelpAbstractDropDownEdit : public TKelpCustomTextEdit {
  PLATFORM_CLASS(TKelpAbstractDropDownEdit, TKelpCustomTextEdit)
public:
  // A second opening within this many milliseconds of a close opens nothing.
  static constexpr DWORD ReopenGuard = 200;

  explicit TKelpAbstractDropDownEdit(TComponent* owner = nullptr);
  // An in-place editor of a list control (see TKelpCustomEdit).
  explicit TKelpAbstractDropDownEdit(const TKelpInplaceInfo& info);
  ~TKelpAbstractDropDownEdit() override;
  void AfterConstruction() override;
  // Frees the popup and drops every call still queued for the control on the main thread.
  void BeforeDestruction() override;

  // ---- Properties.
  // How the popup lines up with the control: left edges, right edges or centred.
  TAlignment DropDownAlignment() const noexcept { return FDropDownAlignment; }
  void SetDropDownAlignment(TAlignment value) noexcept { FDropDownAlignment = value; }
  TKelpButtonSubClass* DropDownButton() const noexcept { return FDropDownButton; }
  // The open popup, or null.
  TKelpPopupWindow* DropDownWindow() const noexcept { return FDropDownWindow.get(); }
  // TKelpThread::GetTickCount at the popup's last close of its own; 0 before the first.
  DWORD LastCloseTick() const noexcept { return FLastCloseTick; }
  // True while the popup exists. True opens it: nothing while disabled, when OnDropDown disables
  // the control, within ReopenGuard of the last close or without a popup to show. False closes
  // it. Raises what OnDropDown and showing the popup raise (the control is closed again then).
  bool DroppedDown() const noexcept { return static_cast<bool>(FDropDownWindow); }
  void SetDroppedDown(bool value);
  // Before each opening; the handler may fill or change what the popup shows.
  TNotifyEvent OnDropDown;

  // ---- Overrides.
  // Also while the window with the focus lies inside the open popup, so the box keeps its
  // focused frame while the user works there.
  bool Focused() override;
  // The drop-down button takes ButtonsImages too.
  void UpdateButtonsImages() override;
  void Dispatch(TMessage& message) override;

  // ---- Overridables, in slot order.
  // A button engine on the control, painted with StyleButton.
  virtual TKelpButtonSubClass* CreateDropDownButton();
  // A plain popup owned by the control; null shows nothing.
  virtual TOwned<TKelpPopupWindow> CreateDropDownWindow();
  // Fires OnDropDown.
  virtual void DoDropDown();
  // Closes and frees the popup; unless the control is being destroyed the button comes up and the
  // frame is repainted.
  virtual void CloseUp();
  // The popup under the control's client area in screen coordinates, by DropDownAlignment.
  virtual void ShowDropDown();

protected:
  // The button's click: SetDroppedDown(True).
  void ButtonClick(TObject* sender);
  // The popup closed itself: the time is noted and CloseUp queued with the control as sender.
  void PopupClosed(TObject* sender);

private:
  TAlignment FDropDownAlignment = taLeftJustify;
  TKelpButtonSubClass* FDropDownButton = nullptr;
  DWORD FLastCloseTick = 0;
  TOwned<TKelpPopupWindow> FDropDownWindow;
  // Counts the popups opened, so a queued close meets only the popup that asked for it.
  uint32_t FDropDownCount = 0;

  void CMEnabledChanged(TMessage& message);
  void WMChar(TMessage& message);
};

// The whole control is one button with a caption, an image and an arrow, in the plain button
// skin; Enter (while focused) and the caption's accelerator open the popup like a click.
class TKelpCustomDropDown : public TKelpAbstractDropDownEdit, public IKelpGlyph {
  PLATFORM_CLASS(TKelpCustomDropDown, TKelpAbstractDropDownEdit)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultDropDownWidth = 100;
  static constexpr int DefaultDropDownHeight = 25;

  // 100 x 25, the hand cursor, no auto size.
  explicit TKelpCustomDropDown(TComponent* owner = nullptr);
  ~TKelpCustomDropDown() override;
  void AfterConstruction() override;
  // Caption, Cursor, Glyph (stored when it holds a picture), ImageIndex, Images,
  // ResourceCollection, Style.
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties. The control's Caption is the button's.
  // Assigning copies the picture.
  TKelpGlyph* Glyph() const noexcept { return FGlyph.get(); }
  void SetGlyph(TKelpGlyph* value) { FGlyph->Assign(value); }
  // The button's image in Images; -1 for none.
  int ImageIndex() const noexcept { return DropDownButton()->ImageIndex(); }
  void SetImageIndex(int value) { DropDownButton()->SetImageIndex(value); }
  // ButtonsImages.
  TCustomImageList* Images() const noexcept { return ButtonsImages(); }
  void SetImages(TCustomImageList* value) { SetButtonsImages(value); }
  // StyleButton.
  TKelpStyleButton* Style() const noexcept { return StyleButton(); }
  void SetStyle(TKelpStyleButton* value) { SetStyleButton(value); }

  // The Glyph when it holds a picture.
  TKelpGlyph* STDMETHODCALLTYPE GetGlyph() override;

  // ---- Overrides.
  // The button takes the whole of R: there is no text area.
  void Calculate(const RECT& rect) override;
  // The plain button skin, not the edit buttons'.
  TOwned<TKelpStyleButton> CreateStyleButton() override;
  // Enter while focused, or the caption's accelerator while the control can take the focus: the
  // control takes the focus and the button is clicked.
  bool DialogChar(TMessage& message) override;
  // The button shows the focus as the control has it.
  void FocusChanged() override;
  void SetTargetDPI(int value) override;
  // Opaque unless the button's texture has transparent pixels.
  void UpdateTransparency() override;
  void Dispatch(TMessage& message) override;

protected:
  // The button alone, without the edit box.
  void Paint() override;

private:
  TOwned<TKelpGlyph> FGlyph;

  bool IsGlyphStored() const noexcept;
};

// Shows Control inside the popup: parented there while the popup is open, and back on the
// drop-down, hidden and unaligned, once it closes.
class TKelpDropDown : public TKelpCustomDropDown {
  PLATFORM_CLASS(TKelpDropDown, TKelpCustomDropDown)
public:
  using TKelpCustomDropDown::TKelpCustomDropDown;
  // Control, DropDownAlignment.
  static const TPublishedProperties* PublishedProperties();

  // Not owned; a freed control leaves the property. The drop-down itself, a control inside it
  // and a control that holds it raise EInvalidArgument "The <name> cannot be used as child", and
  // the property keeps its value. A new control closes an open popup first, which gives the old
  // one back.
  TControl* Control() const noexcept { return FControl; }
  void SetControl(TControl* value);

  // Null while designing or without Control; otherwise a popup that sizes itself to Control,
  // which it shows.
  TOwned<TKelpPopupWindow> CreateDropDownWindow() override;
  // Unless the drop-down is being destroyed or designed, Control comes back (see above) first.
  void CloseUp() override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TControl* FControl = nullptr;
};

// The UI search finds the controls shown in a drop-down's popup: the children of its Control,
// under the drop-down's caption.
class TKelpDropDownUIInsightAdapter : public TKelpUIInsightAdapterWinControl {
  PLATFORM_CLASS(TKelpDropDownUIInsightAdapter, TKelpUIInsightAdapterWinControl)
public:
  void AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const override;
};

// Registers the drop-down's insight adapter (inside kpStartControlsServices); raises what
// TKelpUIInsight::Register raises.
void kpRegisterDropDownInsightAdapter();
// Unregisters it (inside kpStopControlsServices). Never raises.
void kpUnregisterDropDownInsightAdapter() noexcept;
