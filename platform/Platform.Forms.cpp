/*
 * Runs the forms, the application object and the message loops. File-level lists and pointers
 * record which forms exist, which was activated last and where the focus is; forms join them in
 * AfterConstruction and leave them when destroyed. Messages pass from TApplication::ProcessMessage
 * through the hint hook and the key check to their window, and a form's own handlers sit in
 * TCustomForm::Dispatch. Run, ShowModal and ProcessMessages share that path, and the inner loops
 * post a quit again for the loops around them. kpStartPlatformForms creates the application object
 * that ShowModal requires, and kpStopPlatformForms frees the forms before it.
 */
#include "Platform.Forms.h"

#include "Platform.Format.h"
#include "Platform.MessageFilter.h"

#include <algorithm>
#include <utility>

namespace {

const wchar_t* const CannotFocusText = L"Cannot focus a disabled or invisible window";
const wchar_t* const ApplicationWindowClass = L"TApplication";
// The timers share the application's window, and WindowProcedure tells them apart by these
// numbers, so each must stay different.
const UINT_PTR ActionTimerID = 1;
const UINT_PTR HintShowTimerID = 2;
const UINT_PTR HintHideTimerID = 3;
const UINT_PTR HintReshowTimerID = 4;

// Null before kpStartPlatformForms and again from the moment kpStopPlatformForms begins to free
// the object, so code that may run at those times tests it.
TApplication* GApplication = nullptr;

// ---- The screen's form lists: every custom form, and the TForm ones, in creation order with
// the form activated last moved to the front.
std::vector<TCustomForm*> GCustomForms;
std::vector<TForm*> GForms;
// Stays set when the form is deactivated, and is cleared when the form leaves the lists.
TCustomForm* GActiveCustomForm = nullptr;
TCustomForm* GFocusedForm = nullptr;
// May be the form itself, when its own window has the focus; the form's FActiveControl is null in
// that case.
TWinControl* GActiveControl = nullptr;
std::vector<TApplicationEvents*> GApplicationEvents;

// The others keep their order: moving C in A, B, C gives C, A, B. An item that is not in the list
// changes nothing.
template <class T>
void MoveToFront(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end())
    std::rotate(list.begin(), it, it + 1);
}

// A missing item is ignored, which lets RemoveForm run twice for one form.
template <class T>
void Remove(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end())
    list.erase(it);
}

template <class T>
T* Item(const std::vector<T*>& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size()))
    RaiseFmt<EListError>(L"List index out of bounds (%d)", index);
  return list[static_cast<size_t>(index)];
}

void AddForm(TCustomForm* form) {
  GCustomForms.push_back(form);
  if (form->InheritsFrom(TForm::StaticClassType()))
    GForms.push_back(static_cast<TForm*>(form));
}

void RemoveForm(TCustomForm* form) {
  Remove(GCustomForms, form);
  Remove(GForms, static_cast<TForm*>(form));
  if (GActiveCustomForm == form)
    GActiveCustomForm = nullptr;
  // The active control belongs to the focused form, so both are forgotten together.
  if (GFocusedForm == form) {
    GFocusedForm = nullptr;
    GActiveControl = nullptr;
  }
}

void FormActivated(TCustomForm* form) {
  GActiveCustomForm = form;
  MoveToFront(GCustomForms, form);
  if (form->InheritsFrom(TForm::StaticClassType()))
    MoveToFront(GForms, static_cast<TForm*>(form));
}

// Control and its parents up to Stop (not included) visible and enabled.
bool VisibleAndEnabledBelow(const TControl* control, const TControl* stop) {
  for (; control != nullptr && control != stop; control = control->Parent())
    if (!control->Visible() || !control->Enabled())
      return false;
  return true;
}

}  // namespace

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner), FPixelsPerInch(TScreen::PixelsPerInch()) {
  SetVisible(false);
  SetColor(clBtnFace);
  if (GApplication != nullptr)
    SetFont(GApplication->DefaultFont());
}

TCustomForm::~TCustomForm() { RemoveForm(this); }

void TCustomForm::AfterConstruction() {
  // Listed before InitializeNewForm runs, so code called from there already finds the form through
  // TScreen.
  AddForm(this);
  InitializeNewForm();
  inherited::AfterConstruction();
}

// Leaves the lists first, so nothing that runs during the rest of the destruction finds the form
// there. FormClosing then makes the application forget it as main form.
void TCustomForm::BeforeDestruction() {
  RemoveForm(this);
  if (GApplication != nullptr)
    GApplication->FormClosing(this);
  inherited::BeforeDestruction();
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Without this the pointer would outlive the popup parent, and OwnerWindow would call into a
  // freed form.
  if (operation == opRemove && component == FPopupParent)
    FPopupParent = nullptr;
}

// Messages outside the table go to the inherited class. A handler in the table replaces that step,
// so one that still wants the standard treatment calls inherited::Dispatch itself.
void TCustomForm::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TCustomForm> Handlers[] = {
      {CM_DIALOGKEY, &TCustomForm::CMDialogKey},
      {CM_SHOWINGCHANGED, &TCustomForm::CMShowingChanged},
      {CM_RELEASE, &TCustomForm::CMRelease},
      {WM_CLOSE, &TCustomForm::WMClose},
      {WM_SYSCOMMAND, &TCustomForm::WMSysCommand},
      {WM_ACTIVATE, &TCustomForm::WMActivate},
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
  // The focus usually sits in a child control's window, so children count as well.
  return focus != nullptr && (focus == Handle() || IsChild(Handle(), focus));
}

void TCustomForm::SetWindowFocus() {
  if (IsDestroying())
    return;
  ::SetFocus(FActiveControl != nullptr ? FActiveControl->Handle() : Handle());
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  // Refuses the form itself, a control of another form and, unless the form is loading, a control
  // that is hidden or disabled somewhere below the form. The form's own state is not asked, so an
  // active control can be chosen before the form is shown.
  if (control != nullptr &&
      (control == this || GetParentForm(control) != this || !(IsLoading() || VisibleAndEnabledBelow(control, this))))
    throw EInvalidOperation(CannotFocusText);
  FActiveControl = control;
  // A form without the focus just remembers the control; SetWindowFocus goes to it when the form
  // is shown or activated.
  if (!IsLoading() && HasFocus())
    SetWindowFocus();
}

void TCustomForm::FocusControl(TWinControl* control) {
  // Read first, because SetActiveControl already moves the focus inside a form that has it.
  // Otherwise SetFocus must follow, and it raises for a hidden or disabled form.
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

// Tells whether the focus stayed put while the control handled the message. If the count is 5 and
// an exit handler focuses another control, the nested SetFocusedControl makes it 6, and the outer
// walk must stop.
bool TCustomForm::PerformFocusMessage(TWinControl* control, UINT msg) {
  const unsigned count = FFocusCount;
  control->Perform(msg);
  return FFocusCount == count;
}

// Walks from the control focused before up to the first parent that also holds the new one,
// sending CM_EXIT, then down to the new one with CM_ENTER. From an edit in panel A to one in panel
// B, the edit and A are left, then B and its edit are entered. False means that another focus
// change took over or that this control is already being focused.
bool TCustomForm::SetFocusedControl(TWinControl* control) {
  ++FFocusCount;
  FActiveControl = control != this ? control : nullptr;
  GFocusedForm = this;
  GActiveControl = control;
  if (control->ControlState() & csFocusing)
    return false;
  control->SetControlState(control->ControlState() | csFocusing);
  // Clears the flag on each way out, including an exception from a handler; a flag left set would
  // make later calls for this control return false.
  struct TFocusingScope {
    TWinControl* Control;
    ~TFocusingScope() { Control->SetControlState(Control->ControlState() & ~csFocusing); }
  } focusing{control};
  // The first walk starts at the form, which therefore gets no CM_ENTER of its own.
  if (FFocusedControl == nullptr)
    FFocusedControl = this;
  if (FFocusedControl == control)
    return true;
  while (FFocusedControl != nullptr && !FFocusedControl->ContainsControl(control)) {
    TWinControl* leaving = FFocusedControl;
    // Moved on before the message is sent, so a nested focus change starts from the right place
    // and does not leave this control twice.
    FFocusedControl = leaving->Parent();
    if (!PerformFocusMessage(leaving, CM_EXIT))
      return false;
  }
  while (FFocusedControl != control) {
    // Finds the next step down: the child of FFocusedControl that holds the new control or is it.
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

// When a control is being removed, the focus records move to its parent and to the form, so no
// later walk sends CM_EXIT to it. In both cases an active control inside it is given up.
void TCustomForm::DefocusControl(TWinControl* control, bool removing) {
  if (removing && control->ContainsControl(FFocusedControl))
    FFocusedControl = control->Parent();
  if (removing && control->ContainsControl(GActiveControl))
    GActiveControl = this;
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
        // Ctrl+Tab is left to the inherited handler.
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
          // The parent is asked, so the arrows move among the active control's neighbours; Right
          // and Down go forward.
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
  if (!Showing()) {
    inherited::Dispatch(message);
    DoHide();
    return;
  }
  // OnShow runs before the form is placed and its window shown, so a handler can still change the
  // size, the position or the window state.
  DoShow();
  PlaceForShowing();
  // ShowWindow sets the other two states directly; the minimized one leaves the active window as
  // it is.
  if (FWindowState == wsNormal)
    inherited::Dispatch(message);
  else
    ShowWindow(Handle(), FWindowState == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWMINNOACTIVE);
  SetWindowFocus();
}

// Only the form's own Release frees it: anyone on the desktop can post the message.
void TCustomForm::CMRelease(TMessage&) {
  // Freeing must stay the last step, since the object is gone afterwards.
  if (FReleasePending)
    kpFree(this);
}

// The message is not passed on, because the default procedure would destroy the window without
// asking CloseQuery or OnClose.
void TCustomForm::WMClose(TMessage&) { Close(); }

// The frame's buttons decide: a window without a maximize or minimize button is never maximized
// or minimized through a command, whoever sends it.
void TCustomForm::WMSysCommand(TMessage& message) {
  // Windows uses the low four bits for itself: 0xF032 must be read as SC_MAXIMIZE, 0xF030.
  const WPARAM command = message.WParam & 0xFFF0;
  const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  if ((command == SC_MAXIMIZE && (style & WS_MAXIMIZEBOX) == 0) ||
      (command == SC_MINIMIZE && (style & WS_MINIMIZEBOX) == 0))
    return;
  inherited::Dispatch(message);
}

void TCustomForm::WMActivate(TMessage& message) {
  // The default procedure would focus the form's window and lose the active control.
  FActive = LOWORD(message.WParam) != WA_INACTIVE;
  if (!FActive) {
    if (OnDeactivate)
      OnDeactivate(this);
    return;
  }
  FormActivated(this);
  // On an activation with no active control yet, the search starts from the beginning of the form.
  if (FActiveControl == nullptr)
    FActiveControl = FindNextControl(nullptr, true, true, false);
  // The high word is set for a minimized window, which should not take the focus.
  if (HIWORD(message.WParam) == 0 && IsWindowVisible(Handle()) && !HasFocus())
    SetWindowFocus();
  if (OnActivate)
    OnActivate(this);
}

// ---- Window appearance

void TCustomForm::WindowStyles(DWORD& style, DWORD& exStyle) const {
  // CreateParams builds the window from these values and FrameSize measures the frame from them
  // before a window exists, so a style added in one place alone would make client sizes wrong.
  style = 0;
  exStyle = 0;
  TBorderIcons icons = FBorderIcons;
  switch (FBorderStyle) {
    case bsNone:
      style = WS_POPUP;
      // Without a caption there is no place for buttons; dialogs and tool windows below keep at
      // most the system menu.
      icons = 0;
      break;
    case bsSingle:
    case bsToolWindow:
      style = WS_CAPTION | WS_BORDER;
      break;
    case bsSizeable:
    case bsSizeToolWin:
      style = WS_CAPTION | WS_THICKFRAME;
      break;
    case bsDialog:
      style = WS_POPUP | WS_CAPTION;
      exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      icons &= biSystemMenu;
      break;
  }
  if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) {
    exStyle |= WS_EX_TOOLWINDOW;
    icons &= biSystemMenu;
  }
  if (icons & biMinimize)
    style |= WS_MINIMIZEBOX;
  if (icons & biMaximize)
    style |= WS_MAXIMIZEBOX;
  if (icons & biSystemMenu)
    style |= WS_SYSMENU;
  if (FFormStyle == fsStayOnTop)
    exStyle |= WS_EX_TOPMOST;
}

void TCustomForm::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  if (Parent() != nullptr || ParentWindow() != nullptr)
    return;  // a form inside another window keeps the child's styles
  DWORD style = 0;
  DWORD exStyle = 0;
  WindowStyles(style, exStyle);
  // The inherited parameters may describe a child window. Both kinds are cleared, and WS_POPUP
  // comes back if the border style asked for it.
  params.Style = (params.Style & ~(WS_POPUP | WS_CHILD)) | style;
  params.ExStyle |= exStyle;
  params.WndParent = OwnerWindow();
  // A window without an owner gets its own taskbar button through this style.
  if (params.WndParent == nullptr)
    params.ExStyle |= WS_EX_APPWINDOW;
}

// Windows keeps an owned window above its owner. The first match wins: no owner for the main form,
// then an explicit popup parent, the active form in automatic mode, the main form, and last the
// application's own window.
HWND TCustomForm::OwnerWindow() {
  if (GApplication == nullptr || GApplication->MainForm() == this)
    return nullptr;
  if (FPopupMode == pmExplicit && FPopupParent != nullptr && FPopupParent != this)
    return FPopupParent->Handle();
  if (FPopupMode == pmAuto) {
    TCustomForm* active = GActiveCustomForm;
    if (active != nullptr && active != this && active->HandleAllocated())
      return active->Handle();
  }
  if (TCustomForm* mainForm = GApplication->MainForm())
    return mainForm->Handle();
  return GApplication->Handle();
}

SIZE TCustomForm::FrameSize() {
  DWORD style = 0;
  DWORD exStyle = 0;
  if (HandleAllocated() || Parent() != nullptr || ParentWindow() != nullptr) {
    const RECT client = inherited::GetClientRect();
    // A window smaller than its frame has an empty client area, which tells nothing of the
    // frame; its own styles do.
    if (!HandleAllocated() || (client.right > 0 && client.bottom > 0))
      return SIZE{Width() - client.right, Height() - client.bottom};
    style = static_cast<DWORD>(GetWindowLongW(Handle(), GWL_STYLE));
    exStyle = static_cast<DWORD>(GetWindowLongW(Handle(), GWL_EXSTYLE));
  } else {
    WindowStyles(style, exStyle);
  }
  // Growing an empty rectangle leaves the frame alone: edges of -8, -31, 8 and 8 make a frame of
  // 16 by 39.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

RECT TCustomForm::GetClientRect() {
  if (HandleAllocated() || Parent() != nullptr || ParentWindow() != nullptr)
    return inherited::GetClientRect();
  // With no window to ask, the client area is the outer size less the computed frame, and not
  // below zero: a width of 300 with a frame of 16 leaves 284.
  const SIZE frame = FrameSize();
  return RECT{0, 0, std::max(0, Width() - static_cast<int>(frame.cx)), std::max(0, Height() - static_cast<int>(frame.cy))};
}

// The reverse of GetClientRect: a client width of 300 with a frame of 16 asks for an outer width
// of 316.
void TCustomForm::SetClientWidth(int value) { SetWidth(value + FrameSize().cx); }

void TCustomForm::SetClientHeight(int value) { SetHeight(value + FrameSize().cy); }

// Border, icons and owner are given when a window is created, so an existing one must be made
// anew. Without one the stored values wait for CreateParams.
void TCustomForm::RecreateIfAllocated() {
  if (HandleAllocated())
    RecreateWnd();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle)
    return;
  FBorderStyle = value;
  RecreateIfAllocated();
}

void TCustomForm::SetBorderIcons(TBorderIcons value) {
  // Foreign bits go before the comparison, so they alone cannot cause a new window.
  value &= biSystemMenu | biMinimize | biMaximize;
  if (value == FBorderIcons)
    return;
  FBorderIcons = value;
  RecreateIfAllocated();
}

void TCustomForm::SetFormStyle(TFormStyle value) {
  if (value == FFormStyle)
    return;
  FFormStyle = value;
  // The topmost state can be changed on a living window, so none is created here.
  if (HandleAllocated())
    SetWindowPos(Handle(), value == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TCustomForm::SetPopupMode(TPopupMode value) {
  if (value == FPopupMode)
    return;
  FPopupMode = value;
  RecreateIfAllocated();
}

void TCustomForm::SetPopupParent(TCustomForm* value) {
  if (value == this)
    value = nullptr;
  // The same parent is still a change when the mode is not yet pmExplicit, since OwnerWindow would
  // ignore it. Setting null leaves the mode alone.
  if (value == FPopupParent && (value == nullptr || FPopupMode == pmExplicit))
    return;
  SetReference(FPopupParent, value);
  if (value != nullptr)
    FPopupMode = pmExplicit;
  RecreateIfAllocated();
}

void TCustomForm::SetPixelsPerInch(int value) noexcept {
  if (value > 0)
    FPixelsPerInch = value;
}

TWindowState TCustomForm::WindowState() {
  // The user can maximize or minimize through the frame, so a visible window is asked; the stored
  // state answers for the rest.
  if (HandleAllocated() && IsWindowVisible(Handle())) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (GetWindowPlacement(Handle(), &placement))
      return placement.showCmd == SW_SHOWMAXIMIZED   ? wsMaximized
             : placement.showCmd == SW_SHOWMINIMIZED ? wsMinimized
                                                     : wsNormal;
  }
  return FWindowState;
}

void TCustomForm::SetWindowState(TWindowState value) {
  // Stored in any case: for a form that is not showing, CMShowingChanged applies it later.
  FWindowState = value;
  if (!HandleAllocated() || !Showing())
    return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(Handle(), &placement))
    return;
  placement.showCmd = value == wsMaximized   ? SW_SHOWMAXIMIZED
                      : value == wsMinimized ? SW_SHOWMINIMIZED
                                             : SW_SHOWNORMAL;
  SetWindowPlacement(Handle(), &placement);
}

// ---- Placement

RECT TCustomForm::CenteringArea() {
  // The work area of the monitor a form stands on, or the screen's when there is no form, no
  // window or no monitor.
  auto workAreaOf = [](TCustomForm* form) -> RECT {
    if (form != nullptr && form->HandleAllocated())
      if (const TMonitor* monitor = TScreen::MonitorFromWindow(form->Handle()))
        return monitor->WorkareaRect();
    return TScreen::WorkAreaRect();
  };
  switch (FDefaultMonitor) {
    case dmPrimary:
      if (const TMonitor* monitor = TScreen::PrimaryMonitor())
        return monitor->WorkareaRect();
      return TScreen::WorkAreaRect();
    case dmMainForm:
      return workAreaOf(GApplication != nullptr ? GApplication->MainForm() : nullptr);
    case dmActiveForm:
      return workAreaOf(GActiveCustomForm != this ? GActiveCustomForm : nullptr);
    case dmDesktop:
      break;
  }
  return TScreen::WorkAreaRect();
}

void TCustomForm::PlaceForShowing() {
  // A designed position is kept, and a maximized or minimized form has no use for centring.
  if (FPosition == poDesigned || FWindowState != wsNormal)
    return;
  TCustomForm* around = nullptr;
  if (FPosition == poOwnerFormCenter)
    around = kpDynamicCast<TCustomForm>(Owner());
  // An owner that is not a form, or none at all, falls back to the main form.
  if (FPosition == poMainFormCenter || (FPosition == poOwnerFormCenter && around == nullptr))
    around = GApplication != nullptr ? GApplication->MainForm() : nullptr;
  // Centring on itself or on a form that is not showing makes no sense; the area is used instead.
  if (around == this || (around != nullptr && !around->Showing()))
    around = nullptr;
  const RECT area = CenteringArea();
  const RECT target = around != nullptr ? around->BoundsRect() : area;
  int left = target.left + (target.right - target.left - Width()) / 2;
  int top = target.top + (target.bottom - target.top - Height()) / 2;
  // The caption stays reachable.
  left = std::max(static_cast<int>(area.left), std::min(left, static_cast<int>(area.right) - Width()));
  // The lower limit is applied last, so it wins for a form too tall for the area: with an area
  // from 0 to 1040 and a height of 1200, the minimum gives -160 and the maximum brings it back to
  // 0.
  top = std::max(static_cast<int>(area.top), std::min(top, static_cast<int>(area.bottom) - Height()));
  SetBounds(left, top, Width(), Height());
}

// ---- Showing and closing

void TCustomForm::Show() {
  SetVisible(true);
  // Needed for a form that is already visible, where setting Visible again would not raise it.
  BringToFront();
}

void TCustomForm::DoShow() {
  if (OnShow)
    OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide)
    OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose)
    OnClose(this, action);
}

void TCustomForm::DoBeforeMonitorDpiChanged(int oldDPI, int newDPI) {
  if (OnBeforeMonitorDpiChanged)
    OnBeforeMonitorDpiChanged(this, oldDPI, newDPI);
}

void TCustomForm::DoAfterMonitorDpiChanged(int oldDPI, int newDPI) {
  if (OnAfterMonitorDpiChanged)
    OnAfterMonitorDpiChanged(this, oldDPI, newDPI);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery)
    OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // A modal form just gets a result here; the loop in ShowModal sees it and asks CloseQuery and
  // OnClose through CloseModal.
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery())
    return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone)
    return;
  // Closing the main form ends the program whatever the action, except for caNone, which has
  // already returned.
  if (GApplication != nullptr && GApplication->MainForm() == this) {
    GApplication->Terminate();
    return;
  }
  switch (action) {
    case caHide:
      Hide();
      break;
    case caMinimize:
      SetWindowState(wsMinimized);
      break;
    case caFree:
      Release();
      break;
    case caNone:
      break;
  }
}

// Frees the form later, from the message loop, so that a handler of this form still running can
// finish first.
void TCustomForm::Release() {
  FReleasePending = true;
  PostMessageW(Handle(), CM_RELEASE, 0, 0);
}

// Runs in ShowModal's loop once a result is set. A refusal by CloseQuery or caNone puts the result
// back to mrNone, which keeps the loop going; caFree posts the release.
void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  if (action == caNone)
    FModalResult = mrNone;
  else if (action == caFree)
    Release();
}

namespace {

// What ShowModal undoes, whichever way its loop ends.
struct TModalState {
  TApplication* Application;
  TTaskWindowList Windows;
  HWND ActiveWindow;
};

}  // namespace

// Shows the form and runs its own message loop until a result stands. The checks come before any
// change, so a refused call leaves nothing to undo.
TModalResult TCustomForm::ShowModal() {
  TApplication* application = GApplication;
  if (application == nullptr)
    throw EInvalidOperation(L"The application has not started");
  if (Visible() || FModal)
    throw EInvalidOperation(L"Cannot make a visible window modal");
  if (!Enabled())
    throw EInvalidOperation(L"Cannot make a disabled window modal");
  // Ends a drag or menu in progress, whose window would otherwise keep receiving the mouse.
  if (HWND capture = GetCapture())
    SendMessageW(capture, WM_CANCELMODE, 0, 0);
  ReleaseCapture();
  application->ModalStarted();
  FModal = true;
  TModalState state{application, {}, GetActiveWindow()};
  // The one place that undoes the modal state. It is noexcept, so what Hide or the end events
  // raise is reported here and cannot keep the other steps from running.
  auto finish = [this, &state](bool hide) noexcept {
    if (hide)
      try {
        Hide();
      } catch (...) {
        kpReportException(std::current_exception());
      }
    // Enabling comes before activating, because a disabled window cannot take the user's input.
    EnableTaskWindows(state.Windows);
    if (state.ActiveWindow != nullptr && IsWindow(state.ActiveWindow))
      SetActiveWindow(state.ActiveWindow);
    FModal = false;
    try {
      state.Application->ModalFinished();
    } catch (...) {
      kpReportException(std::current_exception());
    }
  };
  try {
    // Taken while this form is still hidden: DisableTaskWindow looks at visible windows, so the
    // form does not disable itself.
    state.Windows = DisableTaskWindows(nullptr);
    Show();
    SetActiveWindow(Handle());
    SetWindowFocus();
    // Reset so that the result of an earlier run does not end the loop at once.
    FModalResult = mrNone;
    const unsigned quits = application->FQuitsTaken;
    while (FModalResult == mrNone) {
      if (application->Terminated()) {
        FModalResult = mrCancel;
        break;
      }
      application->HandleMessage();
      // Termination skips CloseModal, so CloseQuery cannot hold up the end of the program.
      if (application->Terminated())
        FModalResult = mrCancel;
      else if (FModalResult != mrNone)
        CloseModal();
    }
    // The quit was meant for the loops around this one too.
    if (application->FQuitsTaken != quits)
      PostQuitMessage(application->ExitCode());
    Hide();
  } catch (...) {
    // The exception may have come while the form was showing, so this path hides it as well.
    finish(true);
    throw;
  }
  finish(false);
  return FModalResult;
}

TCustomForm* GetParentForm(TControl* control) {
  if (control == nullptr)
    return nullptr;
  // Climbs to the topmost control, so for a form placed inside another form the outer one is the
  // answer. Null when the top is not a form.
  while (control->Parent() != nullptr)
    control = control->Parent();
  return kpDynamicCast<TCustomForm>(control);
}

// ---- The screen's forms

int TScreen::CustomFormCount() { return static_cast<int>(GCustomForms.size()); }
TCustomForm* TScreen::CustomForms(int index) { return Item(GCustomForms, index); }
int TScreen::FormCount() { return static_cast<int>(GForms.size()); }
TForm* TScreen::Forms(int index) { return Item(GForms, index); }
TCustomForm* TScreen::ActiveCustomForm() noexcept { return GActiveCustomForm; }

TForm* TScreen::ActiveForm() noexcept {
  if (GActiveCustomForm == nullptr || !GActiveCustomForm->InheritsFrom(TForm::StaticClassType()))
    return nullptr;
  return static_cast<TForm*>(GActiveCustomForm);
}

TCustomForm* TScreen::FocusedForm() noexcept { return GFocusedForm; }
TWinControl* TScreen::ActiveControl() noexcept { return GActiveControl; }

namespace {

// The screen's forms at one moment; a form freed since is null.
class TFormsSnapshot : public TComponent {
  PLATFORM_CLASS(TFormsSnapshot, TComponent)
public:
  std::vector<TCustomForm*> Forms = GCustomForms;

  TFormsSnapshot() {
    for (TCustomForm* form : Forms)
      form->FreeNotification(this);
  }

protected:
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    // The entry becomes null and is not erased, because kpForEachForm may be in the middle of its
    // loop over this list.
    if (operation == opRemove)
      std::replace(Forms.begin(), Forms.end(), static_cast<TCustomForm*>(component), static_cast<TCustomForm*>(nullptr));
  }
};

}  // namespace

void kpForEachForm(const std::function<void(TCustomForm* form)>& proc) {
  // The callback may create or free forms. New ones are not visited, and freed ones are skipped as
  // null.
  TOwned<TFormsSnapshot> snapshot = MakeOwned<TFormsSnapshot>();
  for (TCustomForm* form : snapshot->Forms)
    if (form != nullptr)
      proc(form);
}

// ---- Task windows

namespace {

BOOL CALLBACK DisableTaskWindow(HWND window, LPARAM data) {
  auto* list = reinterpret_cast<std::pair<HWND, TTaskWindowList*>*>(data);
  // Just the windows disabled here are recorded. One that was disabled before, by an outer modal
  // form for instance, is therefore not enabled too early by EnableTaskWindows.
  if (window != list->first && IsWindowVisible(window) && IsWindowEnabled(window)) {
    list->second->push_back(window);
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

}  // namespace

TTaskWindowList DisableTaskWindows(HWND except) {
  TTaskWindowList windows;
  std::pair<HWND, TTaskWindowList*> data{except, &windows};
  EnumThreadWindows(GetCurrentThreadId(), &DisableTaskWindow, reinterpret_cast<LPARAM>(&data));
  return windows;
}

void EnableTaskWindows(const TTaskWindowList& windows) {
  for (HWND window : windows)
    if (IsWindow(window))
      EnableWindow(window, TRUE);
}

// ---- Application events

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) { GApplicationEvents.push_back(this); }

TApplicationEvents::~TApplicationEvents() { Remove(GApplicationEvents, this); }

// ---- Application

namespace {

std::wstring ExecutableTitle() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring title(path, length);
  // A path ending in "\Demo.exe" becomes "Demo.exe", then "Demo". Without a separator npos + 1 is
  // 0, and nothing is erased.
  title.erase(0, title.find_last_of(L"\\/") + 1);
  if (const size_t dot = title.find_last_of(L'.'); dot != std::wstring::npos && dot > 0)
    title.erase(dot);
  return title;
}

std::wstring ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    const std::string narrow = e.what();
    return std::wstring(narrow.begin(), narrow.end());
  } catch (...) {
    return L"Unknown exception";
  }
}

bool IsAbort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

TApplication::TApplication(TComponent* owner)
    : TComponent(owner), FTitle(ExecutableTitle()), FDefaultFont(MakeOwned<TFont>()),
      FHintWindowClass(THintWindow::StaticClassType()) {
  FDefaultFont->SetName(L"Segoe UI");
  FDefaultFont->SetSize(9);
  // Kept so that HandleException can call it first and the destructor can put it back.
  FPreviousHandler = ApplicationHandleException;
  ApplicationHandleException = &TApplication::RouteException;
  ApplicationHintHook = &TApplication::HintStage;
}

TApplication::~TApplication() {
  // Takes back just its own hooks; one installed later by other code stays.
  if (ApplicationHintHook == &TApplication::HintStage)
    ApplicationHintHook = nullptr;
  if (ApplicationHandleException == &TApplication::RouteException)
    ApplicationHandleException = FPreviousHandler;
}

HWND TApplication::Handle() {
  if (FHandle)
    return FHandle.Get();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  if (!GetClassInfoW(instance, ApplicationWindowClass, &windowClass)) {
    windowClass.lpfnWndProc = &TApplication::WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = ApplicationWindowClass;
    if (RegisterClassW(&windowClass) == 0)
      RaiseOSError(L"RegisterClass", GetLastError());
  }
  // Has no size and is not shown. It carries the timers and serves as the last choice of owner for
  // forms.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, ApplicationWindowClass, FTitle.c_str(),
                                WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr)
    RaiseOSError(L"CreateWindowEx", GetLastError());
  // Made on first use, it would lie right below the form that asked for it: a form it owns is
  // kept right above it, and a stay-on-top one could not step down out of the topmost band.
  SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  // Set after creation, so messages sent during CreateWindowExW find null here, which
  // WindowProcedure allows for.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FHandle.Reset(window);
  return window;
}

LRESULT CALLBACK TApplication::WindowProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (kpIsRefusedByServiceWindow(window, msg))
    return 0;
  auto* application = reinterpret_cast<TApplication*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // An exception must not travel through the system's code that called this procedure.
  try {
    switch (msg) {
      case WM_TIMER:
        if (application != nullptr && wParam == ActionTimerID) {
          // A window timer repeats until it is killed, so stopping it first makes each of these
          // fire once per start.
          KillTimer(window, ActionTimerID);
          // Cleared before the update, so Idle can start the timer again even if an action handler
          // raises.
          application->FActionTimerRunning = false;
          application->UpdateActions();
          return 0;
        }
        if (application != nullptr && wParam == HintShowTimerID) {
          KillTimer(window, HintShowTimerID);
          application->ShowHintNow();
          return 0;
        }
        if (application != nullptr && wParam == HintHideTimerID) {
          KillTimer(window, HintHideTimerID);
          application->HideHint();
          return 0;
        }
        if (application != nullptr && wParam == HintReshowTimerID) {
          KillTimer(window, HintReshowTimerID);
          application->ReshowHint();
          return 0;
        }
        break;
      case WM_DISPLAYCHANGE:
        TScreen::RefreshMonitors();
        break;
      default:
        break;
    }
  } catch (...) {
    kpReportException(std::current_exception());
    return 0;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

// ---- Hints

namespace {

// Its own ShowHint, or, while it takes its parent's, the parent's, up the chain.
bool EffectiveShowHint(TControl* control) {
  while (control->ParentShowHint() && control->Parent() != nullptr)
    control = control->Parent();
  return control->ShowHint();
}

// The control's hint, with its action's shortcut after it when there are both.
std::wstring HintWithShortCut(TControl* control) {
  std::wstring hint = control->Hint();
  TBasicAction* action = control->Action();
  if (hint.empty() || action == nullptr || !action->InheritsFrom(TCustomAction::StaticClassType()))
    return hint;
  const TShortCut shortCut = static_cast<TCustomAction*>(action)->ShortCut();
  return shortCut == scNone ? hint : Format(L"%s (%s)", hint, kpShortCutToText(shortCut));
}

}  // namespace

void TApplication::SetShowHint(bool value) {
  if (value == FShowHint)
    return;
  FShowHint = value;
  if (!value) {
    TOwned<THintWindow> window = std::move(FHintWindow);  // freed also when hiding raises
    CancelHint();
  }
}

void TApplication::SetHintWindowClass(THintWindowClass value) {
  if (value == nullptr || !value->InheritsFrom(THintWindow::StaticClassType()))
    throw EInvalidCast(L"Invalid class typecast");
  FHintWindowClass = value;
}

// Sees messages before they are dispatched and answers false, so none is held back.
bool TApplication::HintStage(MSG& message) {
  TApplication* application = Application();
  if (application == nullptr)
    return false;
  switch (message.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
      application->HintMouseMoved(message.pt);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEWHEEL:
      application->CancelHint();
      break;
    default:
      break;
  }
  return false;
}

void TApplication::HintMouseMoved(POINT cursor) {
  if (!FShowHint)
    return;
  TControl* control = FindDragTarget(cursor, true);
  if (control == FHintControl) {
    // The control is kept after its hint goes, so moving on inside it does not start a new one.
    if (FHintShown && !PtInRect(&FHintCursorRect, cursor))
      HideHint();
    return;
  }
  // Read before HideHint clears it: with a hint already open, the next control's hint comes after
  // the short pause.
  const bool moveOn = FHintShown;
  HideHint();
  SetHintControl(control);
  if (control != nullptr && EffectiveShowHint(control))
    StartHintTimer(HintShowTimerID, moveOn ? FHintShortPause : FHintPause);
}

// The free notification must follow the pointer, so that Notification hears when this control is
// freed during the pause.
void TApplication::SetHintControl(TControl* control) {
  if (FHintControl != nullptr)
    FHintControl->RemoveFreeNotification(this);
  FHintControl = control;
  if (FHintControl != nullptr)
    FHintControl->FreeNotification(this);
}

void TApplication::StartHintTimer(UINT_PTR id, unsigned milliseconds) {
  // Setting a timer with a number already in use restarts it and adds no second one.
  SetTimer(Handle(), id, std::max(milliseconds, 1u), nullptr);
}

void TApplication::ShowHintNow() {
  TControl* control = FHintControl;
  // Checked again, since the settings or the control may have changed during the pause.
  if (!FShowHint || control == nullptr || !EffectiveShowHint(control)) {
    HideHint();
    return;
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  THintInfo info;
  info.HintControl = control;
  info.HintWindowClass = FHintWindowClass;
  info.HintPos = POINT{cursor.x, cursor.y + GetSystemMetrics(SM_CYCURSOR)};
  info.HintMaxWidth = TScreen::Width();
  info.CursorRect = control->ClientRect();
  info.CursorPos = control->ScreenToClient(cursor);
  info.HideTimeout = static_cast<int>(FHintHidePause);
  info.HintStr = FHintShortCuts ? HintWithShortCut(control) : control->Hint();
  // The control may change the fields of the record or refuse the hint with a non-zero answer, so
  // they are used only after this call.
  if (control->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) != 0 || info.HintStr.empty()) {
    HideHint();
    return;
  }
  // The window is reused from hint to hint and replaced when another class is asked for.
  if (FHintWindow == nullptr || FHintWindow->ClassType() != info.HintWindowClass) {
    FHintWindow.reset();
    FHintWindow.reset(kpCreateAs<THintWindow>(info.HintWindowClass));
  }
  RECT rect = FHintWindow->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
  OffsetRect(&rect, info.HintPos.x, info.HintPos.y);
  FHintWindow->ActivateHintData(rect, info.HintStr, info.HintData);
  const POINT origin = control->ClientOrigin();
  FHintCursorRect = info.CursorRect;
  // Moved to screen coordinates, in which HintMouseMoved tests the pointer: 80 by 25 at origin
  // 100, 200 becomes 100, 200 to 180, 225.
  OffsetRect(&FHintCursorRect, origin.x, origin.y);
  FHintShown = true;
  if (info.HideTimeout > 0)
    StartHintTimer(HintHideTimerID, static_cast<unsigned>(info.HideTimeout));
  if (info.ReshowTimeout > 0)
    StartHintTimer(HintReshowTimerID, static_cast<unsigned>(info.ReshowTimeout));
}

void TApplication::ReshowHint() {
  if (FHintShown)
    ShowHintNow();
}

void TApplication::HideHint() {
  // Asks the stored handle and not Handle(), which would create the window just to stop timers on
  // it.
  if (FHandle) {
    KillTimer(FHandle.Get(), HintShowTimerID);
    KillTimer(FHandle.Get(), HintHideTimerID);
    KillTimer(FHandle.Get(), HintReshowTimerID);
  }
  FHintShown = false;
  if (FHintWindow != nullptr && FHintWindow->HandleAllocated())
    FHintWindow->SetVisible(false);
}

// Unlike HideHint it also forgets the control, so the next mouse move over the same one starts a
// new pause.
void TApplication::CancelHint() {
  HideHint();
  SetHintControl(nullptr);
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FHintControl) {
    // Cleared directly, as SetHintControl would call back into the control being freed.
    FHintControl = nullptr;
    HideHint();
  }
}

void TApplication::SetMainForm(TCustomForm* form) {
  if (form == FMainForm)
    return;
  // Changed before the windows are made anew, because OwnerWindow compares against it while they
  // are created.
  TCustomForm* previous = std::exchange(FMainForm, form);
  // Owner windows and the taskbar button follow.
  if (previous != nullptr && previous->HandleAllocated())
    previous->RecreateWnd();
  if (form != nullptr && form->HandleAllocated())
    form->RecreateWnd();
}

void TApplication::FormClosing(TCustomForm* form) {
  if (FMainForm == form)
    FMainForm = nullptr;
}

// ---- Loops

void TApplication::Run() {
  if (FMainForm != nullptr)
    FMainForm->Show();
  while (!FTerminated)
    HandleMessage();
}

// The loops end when ProcessMessage takes the quit message, not at this call.
void TApplication::Terminate() { kpPostQuitMessage(0); }

bool TApplication::ProcessMessage(MSG& message) {
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    return false;
  if (message.message == WM_QUIT) {
    FTerminated = true;
    FExitCode = static_cast<int>(message.wParam);
    // ShowModal compares this count before and after its loop to learn whether a quit was taken
    // inside it.
    ++FQuitsTaken;
    return true;
  }
  if (ApplicationHintHook != nullptr && ApplicationHintHook(message))
    return true;
  if (kpIsKeyMessage(message))
    return true;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

void TApplication::ProcessMessages() {
  MSG message;
  while (ProcessMessage(message))
    if (message.message == WM_QUIT) {
      // This loop has taken the quit out of the queue, so it is posted again for the loop that
      // called.
      kpPostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
}

void TApplication::HandleMessage() {
  try {
    MSG message;
    if (!ProcessMessage(message))
      Idle();
  } catch (...) {
    // One failed handler is reported here and the loop goes on with the next message.
    HandleException(this, std::current_exception());
  }
}

void TApplication::Idle() {
  // Idle sleeps in WaitMessage unless OnIdle clears this or CheckSynchronize reports work done;
  // then the loop comes straight round again.
  bool done = true;
  if (OnIdle)
    OnIdle(this, done);
  if (FActionUpdateDelay == 0)
    UpdateActions();
  else if (!FActionTimerRunning) {
    if (SetTimer(Handle(), ActionTimerID, FActionUpdateDelay, nullptr) == 0)
      RaiseOSError(L"SetTimer", GetLastError());
    FActionTimerRunning = true;
  }
  if (MainThreadID() == GetCurrentThreadId() && CheckSynchronize())
    done = false;
  if (done)
    WaitMessage();
}

void TApplication::UpdateActions() {
  kpForEachForm([](TCustomForm* form) {
    // Forms disabled behind a modal one are left out until they are enabled again.
    if (form->Visible() && form->HandleAllocated() && IsWindowEnabled(form->Handle()))
      form->Perform(CM_ACTIONUPDATE);
  });
}

// ---- Exceptions

void TApplication::RouteException(std::exception_ptr error) {
  if (GApplication != nullptr)
    GApplication->HandleException(GApplication, error);
}

void TApplication::HandleException(TObject* sender, std::exception_ptr error) {
  // Inside a catch block a caller may pass null, and the exception being handled is taken.
  if (error == nullptr)
    error = std::current_exception();
  if (error == nullptr)
    return;
  try {
    // The earlier handler hears of each error first, EAbort included, and an exception of its own
    // is dropped so the report goes on.
    if (FPreviousHandler != nullptr)
      FPreviousHandler(error);
  } catch (...) {
  }
  // EAbort is the silent exception: it ends an operation and tells nobody.
  if (IsAbort(error))
    return;
  try {
    if (OnException)
      OnException(sender, error);
    else
      ShowException(error);
  } catch (...) {
  }
}

void TApplication::ShowException(std::exception_ptr error) {
  const std::wstring text = ExceptionText(error);
  MessageBoxW(GetActiveWindow(), text.c_str(), FTitle.c_str(), MB_OK | MB_ICONSTOP);
}

// ---- Modal state

namespace {

// Every events object's Event; one freed by an earlier handler is left out.
void FireApplicationEvents(TNotifyEvent TApplicationEvents::*event) {
  // A copy, because handlers may create or free events objects while the loop runs; ones added
  // meanwhile are not called.
  const std::vector<TApplicationEvents*> listeners = GApplicationEvents;
  for (TApplicationEvents* listener : listeners)
    if (std::find(GApplicationEvents.begin(), GApplicationEvents.end(), listener) != GApplicationEvents.end() &&
        listener->*event)
      (listener->*event)(listener);
}

}  // namespace

void TApplication::ModalStarted() {
  // Nested modal forms count as one: with a second opened from the first, the begin event fires
  // for the first alone, and the end event when the level is back at 0.
  if (++FModalLevel != 1)
    return;
  if (OnModalBegin)
    OnModalBegin(this);
  FireApplicationEvents(&TApplicationEvents::OnModalBegin);
}

void TApplication::ModalFinished() {
  if (FModalLevel == 0 || --FModalLevel != 0)
    return;
  if (OnModalEnd)
    OnModalEnd(this);
  FireApplicationEvents(&TApplicationEvents::OnModalEnd);
}

// ---- The layer's start and stop

TApplication* Application() noexcept { return GApplication; }

void kpStartPlatformForms() {
  if (GApplication != nullptr)
    return;
  kpStartMessageFilter();
  GApplication = MakeOwned<TApplication>().release();
  TPopupList::Start();
}

void kpStopPlatformForms() noexcept {
  if (GApplication == nullptr)
    return;
  // Each freed form takes itself out of the list, which ends the loop. The last entry is read anew
  // each time because one form may free others with it.
  while (!GCustomForms.empty())
    kpFree(GCustomForms.back());
  // The global is null before the destructor runs, and the forms are already gone, as their
  // destruction still calls the application.
  kpFree(std::exchange(GApplication, nullptr));
  TPopupList::Stop();
  TScreen::FreeResources();
  kpStopMessageFilter();
}
