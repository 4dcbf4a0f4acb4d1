/*
 * Applies a form's taskbar and topmost settings to its live window, and carries a drop-down popup
 * from opening to closing. Both ways of opening run Prepare, then ApplyConstraints, then ShowAt,
 * because the constraints read the size Prepare arrived at. Messages pass through
 * HandlePopupMessage before the inherited handling, and its reasons for closing end in ClosePopup.
 * FShowing, set only while ShowAt makes the window visible, keeps the activation changes of
 * opening from closing the popup again. FMenuOwnerWindow pairs the menu-loop message sent on
 * opening with the one sent on closing.
 */
#include "Kelp.UI.Forms.h"

#include "Kelp.ObjectLinks.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.Screen.h"

#include <algorithm>

namespace {

constexpr std::wstring_view ShowInTaskbarNames[] = {L"stDefault", L"stAlways", L"stNever"};

POINT RectCenter(const RECT& rect) { return {rect.left + kpRectWidth(rect) / 2, rect.top + kpRectHeight(rect) / 2}; }

// The window messages a popup answers before the form does.
constexpr UINT PopupDialogCode = DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;

}  // namespace

// ---- TKelpForm

const TPublishedProperties* TKelpForm::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TKelpCustomForm::Padding, &TKelpCustomForm::SetPadding>(L"Padding"),
      kpEnumProperty<&TKelpCustomForm::ShowInTaskBar, &TKelpCustomForm::SetShowInTaskBar>(L"ShowInTaskBar",
                                                                                          ShowInTaskbarNames),
      kpProperty<&TKelpCustomForm::StayOnTop, &TKelpCustomForm::SetStayOnTop>(L"StayOnTop"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpForm::SetShowInTaskBar(TShowInTaskbar value) {
  if (value == ShowInTaskBar())
    return;
  StoreShowInTaskBar(value);
  if (!HandleAllocated() || (ComponentState() & csDesigning) != 0)
    return;
  const LONG_PTR exStyle = GetWindowLongPtrW(Handle(), GWL_EXSTYLE);
  const LONG_PTR wanted = value == stAlways ? exStyle | WS_EX_APPWINDOW : exStyle & ~LONG_PTR{WS_EX_APPWINDOW};
  // stDefault and stNever both clear the bit, so a change between them leaves the window
  // untouched.
  if (wanted != exStyle)
    SetWindowLongPtrW(Handle(), GWL_EXSTYLE, wanted);
}

void TKelpForm::SetStayOnTop(bool value) {
  if (value == StayOnTop())
    return;
  StoreStayOnTop(value);
  TKelpStayOnTopHelper::Refresh();
  StayOnTopChanged();
}

// ---- TKelpPopupWindow

TKelpPopupWindow::TKelpPopupWindow(TComponent* owner) : TKelpBasicForm(owner) {
  SetDoubleBuffered(true);
  SetVisible(false);
  SetBorderStyle(bsNone);
  SetDefaultMonitor(dmDesktop);
  SetPosition(poDesigned);
  InitPopupMode(kpDynamicCast<TWinControl>(owner));
  SetScaled(false);
}

void TKelpPopupWindow::BeforeDestruction() {
  TKelpObjectLinks::Release(this);
  inherited::BeforeDestruction();
}

void TKelpPopupWindow::DoPopup() {
  if (OnPopup)
    OnPopup(this);
}

void TKelpPopupWindow::DoClosePopup() {
  if (OnClosePopup)
    OnClosePopup(this);
}

void TKelpPopupWindow::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  // Read when the window is created, so a later SetNonActivating does not restyle an existing
  // window. Here the inherited Style is replaced, not added to.
  if (FNonActivating) {
    params.ExStyle |= WS_EX_NOACTIVATE;
    params.Style = WS_POPUP;
  } else {
    params.ExStyle |= WS_EX_TOOLWINDOW;
  }
  params.WindowClass.style |= CS_DROPSHADOW | CS_HREDRAW | CS_VREDRAW;
}

void TKelpPopupWindow::Prepare() {
  // What the other controls are in the middle of (a drag, a pressed button) ends before the
  // popup takes the mouse.
  if (TCustomForm* form = TScreen::ActiveCustomForm(); form != nullptr && form != this)
    if (TWinControl* control = form->ActiveControl())
      control->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(static_cast<TControl*>(this)));
  const int ownerDpi = kpDpiForObject(Owner());
  if (ownerDpi != 0) {
    DoScaleForPPI(ownerDpi, nullptr);
    if (auto* control = kpDynamicCast<TControl>(Owner())) {
      SetFont(control->Font());
      // The owner's font height counts in the owner's DPI. At equal PPI it passes unchanged; a
      // height of -12 at 96 becomes -18 if the popup stands at 144.
      Font()->SetHeight(MulDiv(control->Font()->Height(), CurrentPPI(), ownerDpi));
    }
  }
  DoPopup();
  if (AutoSize())
    HandleNeeded();
  AdjustSize();
}

// The maximum is applied last and so wins over the minimum and the auto size; a maximum of 0 means
// no limit. A rectangle 200 wide with minimum 250, auto width 300 and maximum 280 comes out 280
// wide. The top left stays.
void TKelpPopupWindow::ApplyConstraints(RECT& rect) {
  const TSizeConstraints* limits = Constraints();
  int height = std::max(kpRectHeight(rect), limits->MinHeight());
  int width = std::max(kpRectWidth(rect), limits->MinWidth());
  if (AutoSize()) {
    height = std::max(height, Height());
    width = std::max(width, Width());
  }
  if (limits->MaxWidth() != 0)
    width = std::min(width, limits->MaxWidth());
  if (limits->MaxHeight() != 0)
    height = std::min(height, limits->MaxHeight());
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
}

void TKelpPopupWindow::Popup(const RECT& rect) {
  Prepare();
  RECT bounds = rect;
  ApplyConstraints(bounds);
  ShowAt(kpFitRectToMonitor(bounds));
}

void TKelpPopupWindow::PopupUnderControl(const RECT& controlBounds, TAlignment alignment) {
  Prepare();
  RECT bounds{0, 0, kpRectWidth(controlBounds), Height()};
  ApplyConstraints(bounds);
  // Negative when the constraints made the popup wider than the control: for a control of 200 and
  // a popup of 300 it is -100, so right alignment starts 100 to the left and centring 50.
  const int spare = kpRectWidth(controlBounds) - kpRectWidth(bounds);
  const int offset = alignment == taRightJustify ? spare : alignment == taCenter ? spare / 2 : 0;
  OffsetRect(&bounds, controlBounds.left + offset, controlBounds.bottom + 2);

  const RECT workArea = kpGetMonitorInfoFromPoint(RectCenter(bounds)).WorkareaRect;
  // With a control from 480 to 500 and a popup 100 high, the popup lies at 502 to 602. Moving it
  // up by 100 + 20 + 4 gives 378 to 478, and a later cut at the top edge leaves the gap as it is.
  if (bounds.bottom > workArea.bottom) {
    // Above the control, 2 pixels clear of it, and shorter when it does not fit there either.
    OffsetRect(&bounds, 0, -(kpRectHeight(bounds) + kpRectHeight(controlBounds) + 4));
    bounds.top = std::max(bounds.top, workArea.top);
  }
  if (bounds.left < workArea.left)
    OffsetRect(&bounds, workArea.left - bounds.left, 0);
  else if (bounds.right > workArea.right)
    OffsetRect(&bounds, workArea.right - bounds.right, 0);
  ShowAt(bounds);
}

void TKelpPopupWindow::ShowAt(const RECT& rect) {
  // A press inside a popup that holds the capture itself must not take the capture away.
  if (FNonActivating)
    SetControlStyle(ControlStyle() & ~csCaptureMouse);
  else
    SetControlStyle(ControlStyle() | csCaptureMouse);
  SetBoundsRect(rect);
  // Looked up before the popup shows, since an activating popup would afterwards be the active
  // form itself.
  TCustomForm* opener = TScreen::ActiveCustomForm();
  FMenuOwnerWindow = opener != nullptr && opener != this && opener->HandleAllocated() ? opener->Handle() : nullptr;
  if (FMenuOwnerWindow != nullptr)
    SendMessageW(FMenuOwnerWindow, WM_ENTERMENULOOP, 0, 0);
  FShowing = true;
  try {
    SetVisible(true);
  } catch (...) {
    // Left set, the flag would make the popup ignore deactivation from then on.
    FShowing = false;
    throw;
  }
  FShowing = false;
  // This popup is not activated and so gets no deactivation to close on; the capture brings it the
  // presses made outside.
  if (FNonActivating)
    SetCapture(Handle());
}

void TKelpPopupWindow::ClosePopup() {
  // Releasing sends WM_CAPTURECHANGED, which for a NonActivating popup calls back into here. That
  // inner call does the hiding, and the outer one then finds Visible false, so OnClosePopup runs
  // once.
  if (HandleAllocated() && GetCapture() == Handle())
    ReleaseCapture();
  if (Visible()) {
    // Runs on both paths, so the opener leaves its menu state even when hiding throws.
    auto afterHiding = [this] {
      if (FMenuOwnerWindow != nullptr)
        SendMessageW(FMenuOwnerWindow, WM_EXITMENULOOP, 0, 0);
      DoClosePopup();
    };
    try {
      SetVisible(false);
    } catch (...) {
      afterHiding();
      throw;
    }
    afterHiding();
  }
  NotifyWindowUnderCursor();
}

void TKelpPopupWindow::NotifyWindowUnderCursor() {
  HWND window = kpWindowFromCursor();
  if (window == nullptr || FindControl(window) == nullptr)
    return;
  POINT point = kpMouseCursorPos();
  ::ScreenToClient(window, &point);
  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
}

// Takes the cursor where it is now, not the point in a message. With a width of 200, x from 0 to
// 199 is inside.
bool TKelpPopupWindow::IsMouseInside() {
  const POINT point = ScreenToClient(kpMouseCursorPos());
  return point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
}

// Null ends the walk at once and gives false, so a cancel notice without a sender closes the
// popup.
bool TKelpPopupWindow::IsInside(TControl* control) {
  for (; control != nullptr; control = control->Parent())
    if (control == this)
      return true;
  return false;
}

void TKelpPopupWindow::WndProc(TMessage& message) {
  if (HandlePopupMessage(message))
    return;
  inherited::WndProc(message);
  // The popup takes every key itself, whatever the default handling answered.
  if (message.Msg == WM_GETDLGCODE)
    message.Result = PopupDialogCode;
}

// True when the message goes no further.
bool TKelpPopupWindow::HandlePopupMessage(TMessage& message) {
  switch (message.Msg) {
    case WM_ACTIVATE:
      // A popup destroyed while active loses the activation inside its own destruction: a close
      // queued then would outlive it.
      if (!Visible() || IsDestroying())
        return false;
      if (LOWORD(message.WParam) != WA_INACTIVE) {
        // The window that loses the activation to the popup keeps its caption active.
        if (message.LParam != 0)
          SendMessageW(reinterpret_cast<HWND>(message.LParam), WM_NCACTIVATE, TRUE, 0);
      } else if (!FShowing) {
        // Closing inside the activation change would hide a window the system is still busy with.
        TKelpMainThread::QueueProc([this] { ClosePopup(); }, this);
      }
      return false;
    case WM_ACTIVATEAPP:
      if (!FShowing)
        ClosePopup();
      return false;
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case CM_MOUSEWHEEL:
      return true;
    case WM_KEYDOWN:
    case CM_DIALOGKEY:
    case CM_WANTSPECIALKEY:
      return HandleKey(message);
    // Windows sends no WM_SETCURSOR while the mouse is captured, so the cursor shape is updated
    // here.
    case WM_MOUSEMOVE:
      if (FNonActivating)
        UpdateCursor();
      return false;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!IsMouseInside())
        ClosePopup();
      return false;
    // Without the capture the popup would no longer hear of presses outside it, so losing it
    // closes the popup.
    case WM_CAPTURECHANGED:
      if (FNonActivating && (!HandleAllocated() || GetCapture() != Handle()))
        ClosePopup();
      return false;
    // LParam carries the sending control as a TControl pointer, the same form in which Prepare
    // sends it.
    case CM_CANCELMODE:
      if (Visible() && !FShowing && !IsInside(reinterpret_cast<TControl*>(message.LParam)))
        ClosePopup();
      return false;
    case CN_KEYDOWN:
      return HandleKeyNotification(message);
    default:
      return false;
  }
}

bool TKelpPopupWindow::HandleKey(TMessage& message) {
  if (!Visible() || message.WParam != VK_ESCAPE)
    return false;
  ClosePopup();
  // A zero key and a result of 1 tell the caller that Esc has been used up.
  message.WParam = 0;
  message.Result = 1;
  return true;
}

// A popup that holds the capture gets the keys of the form it serves: Tab still moves that
// form's focus, and every other key but Esc is the popup's alone.
bool TKelpPopupWindow::HandleKeyNotification(TMessage& message) {
  if (!FNonActivating || PopupParent() == nullptr)
    return false;
  if (message.WParam == VK_TAB)
    message.Result = PopupParent()->Perform(message.Msg, message.WParam, message.LParam);
  // Esc is let through so that it can still reach HandleKey as an ordinary key message.
  return message.WParam != VK_ESCAPE;
}

// ---- Free routines

TCustomForm* kpGetActiveForm() {
  if (TCustomForm* form = TScreen::ActiveForm())
    return form;
  return Application() != nullptr ? Application()->MainForm() : nullptr;
}

HWND kpGetActiveFormHandle() {
  TCustomForm* form = kpGetActiveForm();
  return form != nullptr && form->HandleAllocated() ? form->Handle() : nullptr;
}
