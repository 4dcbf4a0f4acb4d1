#pragma once
// The form: a top-level window that holds controls and keeps their focus. It knows its active
// control (the one that has the focus while the form has it, and takes it when the form shows),
// tells the controls the focus leaves CM_EXIT and those it enters CM_ENTER, and takes the dialog
// keys and characters its focused control leaves: Tab and the arrows move the focus, the rest is
// offered to every control (Default and Cancel buttons, accelerators). Main thread only.
#include "Platform.Controls.h"

class TCustomForm : public TWinControl {
  PLATFORM_CLASS(TCustomForm, TWinControl)
public:
  // Starts hidden.
  explicit TCustomForm(TComponent* owner = nullptr);

  TWinControl* ActiveControl() const noexcept { return FActiveControl; }
  // EInvalidOperation "Cannot focus a disabled or invisible window" unless Control is null or one
  // of the form's controls that is visible and enabled up to the form (the form itself may be
  // hidden; anything goes while loading). While the form has the focus, Control takes it.
  void SetActiveControl(TWinControl* control);
  // Control becomes the active control (see SetActiveControl for the error), and the form takes
  // the focus if it has not got it (see SetFocus).
  void FocusControl(TWinControl* control);
  // The focus arrived at Control's window: CM_EXIT to the control that had it and its parents up
  // to the one that holds Control, CM_ENTER from below that one down to Control, then
  // CM_FOCUSCHANGED (LParam: Control) to the form, which passes it to all its controls. False
  // when a handler moved the focus on meanwhile (that move finishes the work), or while the
  // focus is already on its way to Control.
  bool SetFocusedControl(TWinControl* control);
  // Control leaves the form (Removing) or can no longer have the focus: when it holds the active
  // control, the form's window takes the focus; with Removing the focus chain forgets it too, so
  // it is told no CM_EXIT.
  void DefocusControl(TWinControl* control, bool removing);
  // Whether the key message (WM_KEYDOWN, WM_SYSKEYDOWN) is a shortcut of the form, which then
  // ran; False here.
  virtual bool IsShortCut(TMessage& message);
  // Focuses the active control, else the form's window, unless the focus is in the form already.
  // EInvalidOperation "Cannot focus a disabled or invisible window" for a hidden or disabled form.
  void SetFocus() override;
  void Dispatch(TMessage& message) override;

protected:
  // The form's first say on a dialog key (CM_DIALOGKEY, WParam the key); True consumes it.
  // False here.
  virtual bool ProcessDialogKey(TMessage& message);
  bool IsWindowRoot() const override { return true; }

private:
  TWinControl* FActiveControl = nullptr;
  // The end of the chain of controls that had CM_ENTER last; null before the first focus.
  TWinControl* FFocusedControl = nullptr;
  // Counts focus arrivals, so a step can tell that a handler moved the focus meanwhile.
  unsigned FFocusCount = 0;

  bool HasFocus();
  void SetWindowFocus();
  bool PerformFocusMessage(TWinControl* control, UINT msg);
  void CMDialogKey(TMessage& message);
  void CMShowingChanged(TMessage& message);
};

// The form at the top of Control's parent chain (Control itself when it is a form); null when
// the top is no form, and for null.
TCustomForm* GetParentForm(TControl* control);
