#include "Kelp.UI.FormBase.h"

#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.SystemApi.h"
#include "Kelp.Utils.Common.h"

#include <vector>

// ---- Window manager helpers

namespace {

constexpr int DarkTitleBarBuild = 18985;
constexpr int CornerPreferenceBuild = 22000;
constexpr int LowestScalingDpi = 48;

bool SetDwmAttribute(HWND window, DWORD attribute, DWORD value) {
  return kpDwmApi().DwmSetWindowAttribute(window, attribute, &value, sizeof(value)) == S_OK;
}

}  // namespace

void kpUpdateDarkTitleBar(HWND window) {
  if (window == nullptr || !kpIsWindowsVersionOrLater(10, 0, DarkTitleBarBuild))
    return;
  SetDwmAttribute(window, kpDwmUseImmersiveDarkMode, TKelpApplication::IsDarkMode() ? 0xFFFFFFFFu : 0u);
  RECT bounds{};
  if (!GetWindowRect(window, &bounds))
    return;
  constexpr UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  SetWindowPos(window, nullptr, 0, 0, width + 1, height, flags);
  SetWindowPos(window, nullptr, 0, 0, width, height, flags);
}

bool kpSetWindowCornerPreference(HWND window, int preference) {
  if (preference < 0 || preference > 3 || !kpIsWindowsVersionOrLater(10, 0, CornerPreferenceBuild))
    return false;
  return SetDwmAttribute(window, kpDwmWindowCornerPreference, static_cast<DWORD>(preference));
}

void kpSystemForceForegroundWindow(HWND window) {
  // An input event of our own makes this process the last one that had input, which the system
  // asks before it lets a process change the foreground window.
  INPUT input{};
  input.type = INPUT_MOUSE;
  SendInput(1, &input, sizeof(input));
  SetForegroundWindow(window);
  SetFocus(window);
}

TKelpForceForegroundWindowProc kpForceForegroundWindowProc = &kpSystemForceForegroundWindow;

void kpForceForegroundWindow(HWND window) { kpForceForegroundWindowProc(window); }

// ---- TKelpBasicForm

namespace {

// The form and every control below it, parents before their children.
void CollectControls(TControl* control, std::vector<TControl*>& controls) {
  controls.push_back(control);
  if (auto* parent = dynamic_cast<TWinControl*>(control))
    for (int i = 0; i < parent->ControlCount(); ++i)
      CollectControls(parent->Controls(i), controls);
}

RECT ClientRectOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

RECT WindowRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

}  // namespace

HRESULT STDMETHODCALLTYPE TKelpBasicForm::QueryInterface(REFIID iid, void** obj) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpCurrentDpi*>(this));
    return S_OK;
  }
  return kpFindInterface<IKelpCurrentDpi, IKelpApplicationListener>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpBasicForm::AfterConstruction() {
  TKelpApplication::ListenerAdd(this);
  inherited::AfterConstruction();
  ApplyApplicationColorSchema();
}

void TKelpBasicForm::BeforeDestruction() {
  TKelpMainThread::RemoveQueuedEvents(this);
  TKelpApplication::ListenerRemove(this);
  inherited::BeforeDestruction();
}

void TKelpBasicForm::ApplyApplicationColorSchema() {
  const TKelpColorSchema schema = TKelpApplication::ColorSchema();
  if (!schema.IsAssigned())
    return;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* target = kpSupports<IKelpColorSchema>(static_cast<TObject*>(Components(i))))
      target->ApplyColorSchema(schema);
}

void STDMETHODCALLTYPE TKelpBasicForm::Changed(uint8_t changes) {
  if ((changes & kpAppChangedTargetDpi) != 0 && Scaled())
    ScaleForCurrentDPI();
  if ((changes & kpAppChangedColorSchema) != 0)
    ApplyApplicationColorSchema();
}

void TKelpBasicForm::DoScaleForPPI(int newPPI, const RECT* suggestedRect) {
  if ((ControlState() & csScaling) != 0 || newPPI < LowestScalingDpi)
    return;
  HWND window = Handle();
  std::vector<TControl*> controls;
  CollectControls(this, controls);
  for (TControl* control : controls)
    control->Perform(CM_SCALECHANGING);
  const bool redrawOff = kpIsWindowsVersionOrLater(6, 0) && IsWindowVisible(window);
  if (redrawOff)
    SendMessageW(window, WM_SETREDRAW, FALSE, 0);
  DisableAlign();
  try {
    const int oldPPI = CurrentPPI();
    const RECT oldBounds = WindowRectOf(window);
    const RECT oldClient = ClientRectOf(window);
    const bool parentFont = ParentFont();
    const bool scaled = Scaled();
    SetScaled(true);
    try {
      inherited::ScaleForPPI(newPPI);
    } catch (...) {
      SetScaled(scaled);
      throw;
    }
    SetScaled(scaled);
    SetPixelsPerInch(newPPI);
    SetParentFont(parentFont);
    if (suggestedRect != nullptr) {
      SetBoundsRect(*suggestedRect);
    } else if (WindowState() == wsMaximized) {
      SetBoundsRect(oldBounds);
    } else if (oldPPI > 0) {
      const int clientWidth = oldClient.right - oldClient.left;
      const int clientHeight = oldClient.bottom - oldClient.top;
      SetBounds(oldBounds.left, oldBounds.top,
                oldBounds.right - oldBounds.left + MulDiv(clientWidth, newPPI, oldPPI) - clientWidth,
                oldBounds.bottom - oldBounds.top + MulDiv(clientHeight, newPPI, oldPPI) - clientHeight);
    }
  } catch (...) {
    // The end steps run whatever failed, so no control stays in its scaling bracket.
    EndScaling(controls, redrawOff);
    throw;
  }
  EndScaling(controls, redrawOff);
}

void TKelpBasicForm::EndScaling(const std::vector<TControl*>& controls, bool redrawWasOff) {
  HWND window = Handle();
  DpiChanged();
  EnableAlign();
  Realign();
  if (redrawWasOff)
    SendMessageW(window, WM_SETREDRAW, TRUE, 0);
  for (auto it = controls.rbegin(); it != controls.rend(); ++it)
    (*it)->Perform(CM_SCALECHANGED);
  if (redrawWasOff)
    RedrawWindow(window, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
}

void TKelpBasicForm::ScaleForCurrentDPI() {
  DisableAlign();
  try {
    if (Scaled() && Parent() == nullptr && ParentWindow() == nullptr)
      ScaleForPPI(TKelpApplication::GetTargetDPI(this));
  } catch (...) {
    EnableAlign();
    throw;
  }
  EnableAlign();
}

void TKelpBasicForm::DoShow() {
  inherited::DoShow();
  ScaleForCurrentDPI();
}

void TKelpBasicForm::ChangeScale(int m, int d, bool isDpiChange) { inherited::ChangeScale(m, d, isDpiChange); }

void TKelpBasicForm::AlignControls(TControl*, RECT& rect) { TKelpOrderedAlign::AlignControls(this, rect); }

void TKelpBasicForm::AdjustSize() {
  // A maximized window has the monitor's size: its content adapts instead.
  if (Parent() == nullptr && !AutoSize() && HandleAllocated() && WindowState() == wsMaximized) {
    RequestAlign();
    return;
  }
  inherited::AdjustSize();
}

void TKelpBasicForm::InitPopupMode(TControl* ownerControl) {
  if (ownerControl == nullptr) {
    SetPopupMode(pmNone);
    return;
  }
  TCustomForm* ownerForm = GetParentForm(ownerControl);
  if (ownerForm != nullptr && ownerForm != this)
    SetPopupParent(ownerForm);
  else
    SetPopupMode(pmAuto);
}

void TKelpBasicForm::UpdateCursor() {
  if (!HandleAllocated())
    return;
  POINT cursor{};
  GetCursorPos(&cursor);
  HWND window = Handle();
  ::ScreenToClient(window, &cursor);
  const RECT client = ClientRectOf(window);
  if (PtInRect(&client, cursor))
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
}

void TKelpBasicForm::SetClientWidth(int value) { inherited::SetClientWidth(value); }
void TKelpBasicForm::SetClientHeight(int value) { inherited::SetClientHeight(value); }

void TKelpBasicForm::WndProc(TMessage& message) {
  if (message.Msg == WM_SETCURSOR && TKelpControls::WndProc(this, message))
    return;
  inherited::WndProc(message);
}

void TKelpBasicForm::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpBasicForm> Handlers[] = {
      {WM_ERASEBKGND, &TKelpBasicForm::WMEraseBkgnd},       {CM_DIALOGKEY, &TKelpBasicForm::CMDialogKey},
      {CM_SHOWINGCHANGED, &TKelpBasicForm::CMShowingChanged}, {WM_APPCOMMAND, &TKelpBasicForm::WMAppCommand},
      {WM_DPICHANGED, &TKelpBasicForm::WMDpiChanged},       {WM_SYSKEYUP, &TKelpBasicForm::WMSysKeyUp},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpBasicForm::WMEraseBkgnd(TMessage& message) {
  if ((ControlState() & csDestroyingHandle) == 0)
    inherited::Dispatch(message);
}

void TKelpBasicForm::CMDialogKey(TMessage& message) {
  if (ProcessDialogKey(message))
    message.Result = 1;
  else
    inherited::Dispatch(message);
}

void TKelpBasicForm::CMShowingChanged(TMessage& message) {
  if (!HandleAllocated() || (GetWindowLongW(Handle(), GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0) {
    inherited::Dispatch(message);
    return;
  }
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                   (Showing() ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TKelpBasicForm::WMAppCommand(TMessage& message) {
  // The application's window answers the media and browser keys for the whole program.
  message.Result = SendMessageW(Application()->Handle(), WM_APPCOMMAND, message.WParam, message.LParam);
}

void TKelpBasicForm::WMDpiChanged(TMessage& message) {
  message.Result = 0;
  const int newDPI = LOWORD(message.WParam);
  if (newDPI == 0 || !Scaled() || IsLoading())
    return;
  if (newDPI == CurrentPPI() || TKelpApplication::TargetDPIOverride() != 0)
    return;
  const int oldDPI = CurrentPPI();
  DoBeforeMonitorDpiChanged(oldDPI, newDPI);
  DoScaleForPPI(newDPI, reinterpret_cast<const RECT*>(message.LParam));
  DoAfterMonitorDpiChanged(oldDPI, newDPI);
}

void TKelpBasicForm::WMSysKeyUp(TMessage& message) {
  // Releasing Alt alone would open the window menu; the library's forms have none to show.
  if (message.WParam == VK_MENU)
    return;
  inherited::Dispatch(message);
}
