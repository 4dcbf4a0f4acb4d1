#include "Platform.Forms.h"

namespace {

const wchar_t* const CannotFocusText = L"Cannot focus a disabled or invisible window";

// Control and its parents up to Stop (not included) visible and enabled.
bool VisibleAndEnabledBelow(const TControl* control, const TControl* stop) {
  for (; control != nullptr && control != stop; control = control->Parent())
    if (!control->Visible() || !control->Enabled())
      return false;
  return true;
}

}  // namespace

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) { SetVisible(false); }

void TCustomForm::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TCustomForm> Handlers[] = {
      {CM_DIALOGKEY, &TCustomForm::CMDialogKey},
      {CM_SHOWINGCHANGED, &TCustomForm::CMShowingChanged},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

bool TCustomForm::IsShortCut(TMessage&) { return false; }

bool TCustomForm::ProcessDialogKey(TMessage&) { return false; }

// ---- Focus

bool TCustomForm::HasFocus() {
  if (!HandleAllocated())
    return false;
  const HWND focus = GetFocus();
  return focus != nullptr && (focus == Handle() || IsChild(Handle(), focus));
}

void TCustomForm::SetWindowFocus() {
  if (IsDestroying())
    return;
  ::SetFocus(FActiveControl != nullptr ? FActiveControl->Handle() : Handle());
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  if (control != nullptr &&
      (control == this || GetParentForm(control) != this || !(IsLoading() || VisibleAndEnabledBelow(control, this))))
    throw EInvalidOperation(CannotFocusText);
  FActiveControl = control;
  if (!IsLoading() && HasFocus())
    SetWindowFocus();
}

void TCustomForm::FocusControl(TWinControl* control) {
  const bool hadFocus = HasFocus();
  SetActiveControl(control);
  if (!hadFocus)
    SetFocus();
}

void TCustomForm::SetFocus() {
  if (HasFocus())
    return;
  if (!Visible() || !Enabled())
    throw EInvalidOperation(CannotFocusText);
  SetWindowFocus();
}

bool TCustomForm::PerformFocusMessage(TWinControl* control, UINT msg) {
  const unsigned count = FFocusCount;
  control->Perform(msg);
  return FFocusCount == count;
}

bool TCustomForm::SetFocusedControl(TWinControl* control) {
  ++FFocusCount;
  FActiveControl = control != this ? control : nullptr;
  if (control->ControlState() & csFocusing)
    return false;
  control->SetControlState(control->ControlState() | csFocusing);
  struct TFocusingScope {
    TWinControl* Control;
    ~TFocusingScope() { Control->SetControlState(Control->ControlState() & ~csFocusing); }
  } focusing{control};
  if (FFocusedControl == nullptr)
    FFocusedControl = this;
  if (FFocusedControl == control)
    return true;
  while (FFocusedControl != nullptr && !FFocusedControl->ContainsControl(control)) {
    TWinControl* leaving = FFocusedControl;
    FFocusedControl = leaving->Parent();
    if (!PerformFocusMessage(leaving, CM_EXIT))
      return false;
  }
  while (FFocusedControl != control) {
    TWinControl* entering = control;
    while (entering->Parent() != FFocusedControl)
      entering = entering->Parent();
    FFocusedControl = entering;
    if (!PerformFocusMessage(entering, CM_ENTER))
      return false;
  }
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(control));
  return true;
}

void TCustomForm::DefocusControl(TWinControl* control, bool removing) {
  if (removing && control->ContainsControl(FFocusedControl))
    FFocusedControl = control->Parent();
  if (control->ContainsControl(FActiveControl))
    SetActiveControl(nullptr);
}

// ---- Message handlers

void TCustomForm::CMDialogKey(TMessage& message) {
  if (ProcessDialogKey(message)) {
    message.Result = 1;
    return;
  }
  // Alt with one of these keys is somebody's accelerator, not a move.
  if (!kpKeyPressed(VK_MENU)) {
    switch (message.WParam) {
      case VK_TAB:
        if (kpKeyPressed(VK_CONTROL))
          break;
        SelectNext(FActiveControl, !kpKeyPressed(VK_SHIFT), true);
        message.Result = 1;
        return;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        if (FActiveControl != nullptr) {
          FActiveControl->Parent()->SelectNext(FActiveControl, message.WParam == VK_RIGHT || message.WParam == VK_DOWN,
                                               false);
          message.Result = 1;
        }
        return;
      default:
        break;
    }
  }
  inherited::Dispatch(message);
}

void TCustomForm::CMShowingChanged(TMessage& message) {
  inherited::Dispatch(message);
  if (Showing())
    SetWindowFocus();
}

TCustomForm* GetParentForm(TControl* control) {
  if (control == nullptr)
    return nullptr;
  while (control->Parent() != nullptr)
    control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}
