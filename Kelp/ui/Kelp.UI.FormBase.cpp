/*
 * Provides the forms' common behaviour: they follow the application's DPI and colours, and on top
 * of that carry padding, style, icons, a stay-on-top state and a saved window place. Application
 * changes arrive in Changed, and window messages arrive in the Dispatch tables, whose handlers
 * call the inherited Dispatch where the platform should act too. Rescaling is done in
 * DoScaleForPPI between notices to all controls, and EndScaling closes that bracket also after a
 * failure. FConstructionState tells whether the style may be used to recolour the form. The
 * stay-on-top events and the mouse wheel hook are shared by the process and last until
 * kpStopFormHelpers.
 */
#include "Kelp.UI.FormBase.h"

#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.Core.Impl.Win32.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp.UI.SystemApi.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "Platform.TypInfo.h"

#include <vector>

// ---- Window manager helpers

namespace {

constexpr int DarkTitleBarBuild = 18985;
constexpr int CornerPreferenceBuild = 22000;
// Half of the standard 96 DPI; DoScaleForPPI ignores requests below it.
constexpr int LowestScalingDpi = 48;

bool SetDwmAttribute(HWND window, DWORD attribute, DWORD value) {
  // The attributes set here are a BOOL and an enumeration, both four bytes like DWORD, and the
  // size passed must match.
  return kpDwmApi().DwmSetWindowAttribute(window, attribute, &value, sizeof(value)) == S_OK;
}

// The show command that leaves Window as it is: hidden stays hidden, and a shown window keeps its
// state without taking the activation.
UINT ShowCommandOf(HWND window) {
  // Visibility is tested first, because a hidden window can still carry the minimized or maximized
  // style and would be shown by those commands.
  if (!IsWindowVisible(window))
    return SW_HIDE;
  if (IsIconic(window))
    return SW_SHOWMINNOACTIVE;
  return IsZoomed(window) ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE;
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
  // Growing the window by one pixel and shrinking it back makes the system draw the frame again
  // with the new attribute: a width of 800 becomes 801, then 800. The flags keep its place, order
  // and activation.
  SetWindowPos(window, nullptr, 0, 0, width + 1, height, flags);
  SetWindowPos(window, nullptr, 0, 0, width, height, flags);
}

bool kpSetWindowCornerPreference(HWND window, int preference) {
  // The range covers the window manager's four preferences: default, not rounded, rounded and
  // slightly rounded. False also stands for a system that lacks the attribute or refuses it.
  if (preference < 0 || preference > 3 || !kpIsWindowsVersionOrLater(10, 0, CornerPreferenceBuild))
    return false;
  return SetDwmAttribute(window, kpDwmWindowCornerPreference, static_cast<DWORD>(preference));
}

void kpSystemForceForegroundWindow(HWND window) {
  // An input event of our own makes this process the last one that had input, which the system
  // asks before it lets a process change the foreground window.
  INPUT input{};
  // The other fields stay zero, so the event carries neither movement nor a button and the cursor
  // stays where it is.
  input.type = INPUT_MOUSE;
  SendInput(1, &input, sizeof(input));
  SetForegroundWindow(window);
  SetFocus(window);
}

// Can be pointed at another function. kpForceForegroundWindow calls it without a test, so it must
// not be null.
TKelpForceForegroundWindowProc kpForceForegroundWindowProc = &kpSystemForceForegroundWindow;

void kpForceForegroundWindow(HWND window) { kpForceForegroundWindowProc(window); }

// ---- TKelpBasicForm

namespace {

// The form and every control below it, parents before their children.
void CollectControls(TControl* control, std::vector<TControl*>& controls) {
  // A parent's place before its children is what lets EndScaling walk the list backwards and
  // finish the children first. The list holds plain pointers, so the controls must outlive the
  // scaling.
  controls.push_back(control);
  if (auto* parent = kpDynamicCast<TWinControl>(control))
    for (int i = 0; i < parent->ControlCount(); ++i)
      CollectControls(parent->Controls(i), controls);
}

RECT ClientRectOf(HWND window) {
  // Zeroed first, so a failed call gives an empty rectangle and not stray values.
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
  // COM requires one fixed IUnknown pointer per object. The form has several interface bases, so
  // one path is named here.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpCurrentDpi*>(this));
    return S_OK;
  }
  return kpFindInterface<IKelpCurrentDpi, IKelpApplicationListener>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpBasicForm::AfterConstruction() {
  TKelpApplication::ListenerAdd(this);
  inherited::AfterConstruction();
  // Changed reports later changes; the scheme already in force has to be applied once here.
  ApplyApplicationColorSchema();
}

void TKelpBasicForm::BeforeDestruction() {
  // Calls still queued for this form would otherwise run after it is gone, so they are taken out
  // before anything is torn down.
  TKelpMainThread::RemoveQueuedEvents(this);
  TThread::RemoveQueuedEvents(this);
  TKelpApplication::ListenerRemove(this);
  inherited::BeforeDestruction();
}

void TKelpBasicForm::ApplyApplicationColorSchema() {
  const TKelpColorSchema schema = TKelpApplication::ColorSchema();
  if (!schema.IsAssigned())
    return;
  // Reaches the components that the form owns directly. An unassigned scheme has returned above,
  // so they keep their own colours.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* target = kpSupports<IKelpColorSchema>(static_cast<TObject*>(Components(i))))
      target->ApplyColorSchema(schema);
}

void STDMETHODCALLTYPE TKelpBasicForm::Changed(uint8_t changes) {
  // One call may carry several bits, so each is tested by itself.
  if ((changes & kpAppChangedTargetDpi) != 0 && Scaled())
    ScaleForCurrentDPI();
  if ((changes & kpAppChangedColorSchema) != 0)
    ApplyApplicationColorSchema();
}

void TKelpBasicForm::DoScaleForPPI(int newPPI, const RECT* suggestedRect) {
  // The inherited scaling sets csScaling, and a request that arrives during it is dropped here, so
  // scaling does not nest.
  if ((ControlState() & csScaling) != 0 || newPPI < LowestScalingDpi)
    return;
  HWND window = Handle();
  std::vector<TControl*> controls;
  CollectControls(this, controls);
  // Opens the bracket that EndScaling closes with CM_SCALECHANGED for the same list.
  for (TControl* control : controls)
    control->Perform(CM_SCALECHANGING);
  // Limited to visible windows, because turning redraw on again gives a window the visible style
  // and would show a hidden one.
  const bool redrawOff = kpIsWindowsVersionOrLater(6, 0) && IsWindowVisible(window);
  if (redrawOff)
    SendMessageW(window, WM_SETREDRAW, FALSE, 0);
  DisableAlign();
  try {
    // The old DPI and sizes are read before the inherited scaling alters them; the new bounds
    // below are calculated from them.
    const int oldPPI = CurrentPPI();
    const RECT oldBounds = WindowRectOf(window);
    const RECT oldClient = ClientRectOf(window);
    const bool parentFont = ParentFont();
    const bool scaled = Scaled();
    // Switched on for the inherited call whatever the form's setting, and put back on both ways
    // out.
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
    // The system's suggested rectangle comes first and a maximized form keeps its bounds.
    // Otherwise the size is calculated, provided that the old DPI is known.
    if (suggestedRect != nullptr) {
      SetBoundsRect(*suggestedRect);
    } else if (WindowState() == wsMaximized) {
      SetBoundsRect(oldBounds);
    } else if (oldPPI > 0) {
      // The client area scales and the frame keeps its size. A window 816 wide with a client width
      // of 800, going from 96 to 144 DPI, becomes 816 + 1200 - 800 = 1216.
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
  // Runs while alignment is still off, so whatever it changes is covered by the one Realign below.
  DpiChanged();
  EnableAlign();
  Realign();
  if (redrawWasOff)
    SendMessageW(window, WM_SETREDRAW, TRUE, 0);
  // Sent after redraw is on again, with children before their parents, the reverse of the opening
  // notices.
  for (auto it = controls.rbegin(); it != controls.rend(); ++it)
    (*it)->Perform(CM_SCALECHANGED);
  // Changes made while redraw was off were not drawn, so the frame and all children are
  // invalidated together.
  if (redrawWasOff)
    RedrawWindow(window, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
}

void TKelpBasicForm::ScaleForCurrentDPI() {
  DisableAlign();
  try {
    // A form placed inside a parent or a foreign window is not scaled from here; its size belongs
    // to its host.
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
  // The target DPI is asked for at each show, which catches a change that came while the form was
  // hidden.
  ScaleForCurrentDPI();
}

void TKelpBasicForm::ChangeScale(int m, int d, bool isDpiChange) {
  // The platform's own rescale reaches here with csScaling set: that one scales the controls.
  if ((ControlState() & csScaling) != 0 || d == 0) {
    inherited::ChangeScale(m, d, isDpiChange);
    return;
  }
  // The ratio becomes an absolute DPI: 3/2 at 96 asks for 144.
  ScaleForPPI(MulDiv(CurrentPPI(), m, d));
}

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
  // The owner control may sit on this very form, and a form cannot be its own popup parent. That
  // case, and a control without a form, fall back to pmAuto.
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
  // The system sends WM_SETCURSOR when the mouse moves. Sending it here shows a changed cursor at
  // once, provided that the mouse is over the client area.
  if (PtInRect(&client, cursor))
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
}

void TKelpBasicForm::SetClientWidth(int value) { inherited::SetClientWidth(value); }
void TKelpBasicForm::SetClientHeight(int value) { inherited::SetClientHeight(value); }

void TKelpBasicForm::WndProc(TMessage& message) {
  // TKelpControls gets the first chance at the cursor; a true answer ends the message here.
  if (message.Msg == WM_SETCURSOR && TKelpControls::WndProc(this, message))
    return;
  inherited::WndProc(message);
}

void TKelpBasicForm::Dispatch(TMessage& message) {
  // An entry takes the place of the inherited handling, so a handler that also wants the
  // platform's behaviour has to call inherited::Dispatch itself.
  static constexpr TMessageHandler<TKelpBasicForm> Handlers[] = {
      {WM_ERASEBKGND, &TKelpBasicForm::WMEraseBkgnd},       {CM_DIALOGKEY, &TKelpBasicForm::CMDialogKey},
      {CM_SHOWINGCHANGED, &TKelpBasicForm::CMShowingChanged}, {WM_APPCOMMAND, &TKelpBasicForm::WMAppCommand},
      {WM_DPICHANGED, &TKelpBasicForm::WMDpiChanged},       {WM_SYSKEYUP, &TKelpBasicForm::WMSysKeyUp},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpBasicForm::WMEraseBkgnd(TMessage& message) {
  // While the handle is being destroyed the message ends here, so no drawing starts on a window
  // that is going away.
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
  // Shows or hides a no-activate window without the inherited handling, which could activate it.
  // SWP_NOACTIVATE keeps the focus where it was.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                   (Showing() ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TKelpBasicForm::WMAppCommand(TMessage& message) {
  // The application's window answers the media and browser keys for the whole program, when
  // nothing on the way here (a descendant, a window procedure's replacer) has answered them.
  if (message.Result != 0)
    return;
  if (TApplication* application = Application())
    message.Result = SendMessageW(application->Handle(), WM_APPCOMMAND, message.WParam, message.LParam);
}

void TKelpBasicForm::WMDpiChanged(TMessage& message) {
  message.Result = 0;
  const int newDPI = LOWORD(message.WParam);
  // A form that is still loading, or does not scale, keeps its DPI.
  if (newDPI == 0 || !Scaled() || IsLoading())
    return;
  // An override fixes the DPI for the whole application, so the monitor's value does not count
  // then.
  if (newDPI == CurrentPPI() || TKelpApplication::TargetDPIOverride() != 0)
    return;
  // Kept apart because DoScaleForPPI changes CurrentPPI before the second notice needs the old
  // value.
  const int oldDPI = CurrentPPI();
  DoBeforeMonitorDpiChanged(oldDPI, newDPI);
  // LParam points to the rectangle the system proposes for the new DPI; using it keeps the window
  // in place under the mouse while it is dragged between monitors.
  DoScaleForPPI(newDPI, reinterpret_cast<const RECT*>(message.LParam));
  DoAfterMonitorDpiChanged(oldDPI, newDPI);
}

void TKelpBasicForm::WMSysKeyUp(TMessage& message) {
  // Releasing Alt alone would open the window menu; the library's forms have none to show.
  if (message.WParam != VK_MENU) {
    inherited::Dispatch(message);
    return;
  }
  // The form's own key handling still learns of the release, although the inherited handling is
  // skipped.
  WORD key = VK_MENU;
  KeyUp(key, KeyDataToShiftState(message.LParam));
}

// ---- TKelpStyleForm

const TPublishedProperties* TKelpStyleForm::PublishedProperties() {
  // The number in each entry is a slot of the style and must match the one used in
  // InitializeResources, or the property shows another element's colour. Slot 2 is not used here.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorBorder1"), kpStyleColor<1>(L"ColorBorder2"),         kpStyleColor<3>(L"ColorContent"),
      kpStyleColor<4>(L"ColorCaption"), kpStyleColor<5>(L"ColorCaptionInactive"), kpStyleColor<6>(L"ColorText"),
      kpStyleTexture<0>(L"Glyphs"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleForm::InitializeResources() {
  inherited::InitializeResources();
  GetColor(0)->InitializeDefaults(L"Form.Colors.Border", false);
  GetColor(1)->InitializeDefaults(L"Form.Colors.BorderInactive", false);
  GetColor(3)->InitializeDefaults(L"Form.Colors.Background", true);
  GetColor(4)->InitializeDefaults(L"Form.Colors.CaptionText", true);
  GetColor(5)->InitializeDefaults(L"Form.Colors.CaptionTextInactive", true);
  GetColor(6)->InitializeDefaults(L"Form.Colors.Text", true);
  GetTexture(0)->InitializeDefaults(L"Form.Textures.Glyphs");
}

// ---- TKelpCustomForm

namespace {

constexpr wchar_t WindowRectKey[] = L"WindowRect";
constexpr wchar_t WindowMaximizedKey[] = L"WindowMaximized";

// The high bit tells whether the key is down; the low bit is the toggle state, so a plain test for
// non-zero would be wrong.
bool IsPressed(int key) { return (GetKeyState(key) & 0x8000) != 0; }

}  // namespace

TKelpCustomForm::~TKelpCustomForm() {
  FConstructionState = 0;  // no colour follows the style from here on
  // With the padding gone, AdjustClientRect takes its early return, so a late layout does not
  // touch freed margins.
  FPadding.reset();
  FStyle.reset();
  // A closed window leaves pages behind that the process will not touch again soon.
  kpTrimWorkingSet();
}

TComponent* TKelpCustomForm::DialogOwner(HWND ownerWindow, TControl*& ownerControl) {
  // A window that belongs to no control of this program leaves ownerControl null, and the
  // application then owns the dialog.
  ownerControl = ownerWindow != nullptr ? FindControl(ownerWindow) : nullptr;
  if (ownerControl == nullptr)
    return Application();
  // A form embedded in another is replaced by the outer form; a control that is not a form is
  // returned as it is.
  if (auto* form = kpDynamicCast<TCustomForm>(ownerControl))
    if (TCustomForm* parentForm = GetParentForm(form))
      ownerControl = parentForm;
  return ownerControl;
}

HRESULT STDMETHODCALLTYPE TKelpCustomForm::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpResourceProvider, IKelpResourceChangeListener>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

void TKelpCustomForm::AfterConstruction() {
  // Here rather than in the constructor, so that a descendant's overrides are the ones called.
  CreatePaddingAndStyle();
  InitializeForm();
  // Comes after the padding and style exist, because DpiChanged uses the style without testing it.
  inherited::AfterConstruction();
  // From here on resource, font and DPI changes recolour the form. Those reported during the steps
  // above were skipped, and UpdateColors makes up for them once.
  FConstructionState = 1;
  UpdateColors();
  UpdateImageLists();
}

void TKelpCustomForm::InitializeForm() {
  SetDoubleBuffered(true);
  TKelpFormMouseWheelHelper::Install();
}

void TKelpCustomForm::CreatePaddingAndStyle() {
  // State 2 means the parts are being made, 1 that the form is ready, and 0 that it is being
  // destroyed. Colours follow the style in state 1.
  FConstructionState = 2;
  FPadding = MakeOwned<TKelpPadding>(0);
  FPadding->OnChanged = TNotifyEvent::Bind<&TKelpCustomForm::PaddingChanged>(this);
  FStyle = MakeOwned<TKelpStyleForm>(this);
}

void TKelpCustomForm::PaddingChanged(TObject*) { Realign(); }

void TKelpCustomForm::InitializeNewForm() {
  inherited::InitializeNewForm();
  SetPopupMode(pmAuto);
}

void TKelpCustomForm::SetShowInTaskBar(TShowInTaskbar value) {
  if (value == FShowInTaskBar)
    return;
  FShowInTaskBar = value;
  // The setting takes effect in CreateParams, so an existing window must be made again; a form
  // without one picks it up at creation.
  if (HandleAllocated())
    RecreateWnd();
}

void TKelpCustomForm::SetStayOnTop(bool value) {
  if (value == FStayOnTop)
    return;
  // Stored before the calls below, since Update reads it back through GetStayOnTop.
  FStayOnTop = value;
  StayOnTopChanged();
  TKelpStayOnTopHelper::Update(this);
}

void TKelpCustomForm::UpdateImageLists() { kpReplaceImageLists(CurrentPPI(), this); }

bool TKelpCustomForm::GetStayOnTop() {
  if (FStayOnTop)
    return true;
  // A form owned by a stay-on-top form counts as one too, or it could end up behind its owner.
  // IsStayOnTop calls this method for the owner, so the test climbs the chain of owners.
  return HandleAllocated() && TKelpStayOnTopHelper::IsStayOnTop(GetWindow(Handle(), GW_OWNER));
}

void TKelpCustomForm::UpdateColors() { SetColor(FStyle->ColorContent()->GetAsColor()); }

TObject* STDMETHODCALLTYPE TKelpCustomForm::GetResource(const std::wstring& id, TClass resourceClass,
                                                         TObject* requester) {
  return TKelpRootResourceCollection::GetResource(id, resourceClass, requester);
}

void STDMETHODCALLTYPE TKelpCustomForm::Changed(uint8_t changes) {
  inherited::Changed(changes);
  if ((changes & kpAppChangedDarkMode) == 0)
    return;
  // A form without a window needs nothing now: CreateHandle sets the title bar when the window is
  // made.
  if (HandleAllocated())
    kpUpdateDarkTitleBar(Handle());
  UpdateImageLists();
}

void STDMETHODCALLTYPE TKelpCustomForm::ResourceChanged(TObject*, TKelpResource*) {
  // Creating the style can already report changes, at a time when FStyle is not yet assigned;
  // UpdateColors would use it.
  if (FConstructionState == 1 && !IsDestroying())
    UpdateColors();
}

void TKelpCustomForm::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  // Taskbar and owner settings concern top-level windows; an embedded form keeps the inherited
  // parameters.
  if (Parent() != nullptr || ParentWindow() != nullptr)
    return;
  // This style gives a window a taskbar button even when it has an owner, which would otherwise
  // suppress it.
  if (FShowInTaskBar == stAlways)
    params.ExStyle |= WS_EX_APPWINDOW;
  // For a top-level window WndParent names the owner, so this replaces the one that the popup mode
  // chose.
  if (FOwnerWindow != nullptr)
    params.WndParent = FOwnerWindow;
}

void TKelpCustomForm::CreateHandle() {
  inherited::CreateHandle();
  // The title bar attribute and the icons belong to the window and not to the form, so each newly
  // made window needs them again.
  kpUpdateDarkTitleBar(Handle());
  UpdateIcons();
}

void TKelpCustomForm::UpdateIcons() {
  if (!HandleAllocated())
    return;
  const int dpi = CurrentPPI();
  const auto load = [](int size) {
    return TIconHandle(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  };
  // At 144 DPI the sizes 32 and 16 become 48 and 24, so the icons are loaded in the size needed
  // and not stretched afterwards.
  TIconHandle bigIcon = load(kpDpiScale(32, dpi));
  TIconHandle smallIcon = load(kpDpiScale(16, dpi));
  // Both or none: when one fails to load, the window keeps its present pair.
  if (!bigIcon || !smallIcon)
    return;
  // The window uses these handles without owning them, so the form has to keep them for as long as
  // they are shown.
  SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.Get()));
  SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.Get()));
  // The window no longer shows the old ones.
  FBigIcon = std::move(bigIcon);
  FSmallIcon = std::move(smallIcon);
}

void TKelpCustomForm::AdjustClientRect(RECT& rect) {
  inherited::AdjustClientRect(rect);
  if (!FPadding)
    return;  // the platform lays the form out before AfterConstruction made the padding
  // Margins are scaled to the form's DPI. At 96, margins of 10 turn (0, 0, 400, 300) into (10, 10,
  // 390, 290).
  const RECT padding = FPadding->GetScaledMargins(CurrentPPI());
  rect.left += padding.left;
  rect.top += padding.top;
  rect.right -= padding.right;
  rect.bottom -= padding.bottom;
}

void TKelpCustomForm::DpiChanged() {
  inherited::DpiChanged();
  UpdateIcons();
  // The style gets the new DPI before the colours and image lists are refreshed.
  FStyle->SetTargetDPI(CurrentPPI());
  if (FConstructionState == 1)
    UpdateColors();
  UpdateImageLists();
}

bool TKelpCustomForm::ProcessDialogKey(TMessage& message) {
  // Modifiers have to match exactly: Ctrl+Enter confirms a modal form, while Ctrl+Shift+Enter goes
  // on to the inherited handling.
  const bool shift = IsPressed(VK_SHIFT);
  const bool control = IsPressed(VK_CONTROL);
  const bool alt = IsPressed(VK_MENU);
  if (message.WParam == VK_RETURN && control && !shift && !alt && Modal()) {
    SetModalResult(mrOk);
    return true;
  }
  if (message.WParam == VK_ESCAPE && !control && !shift && !alt) {
    if (Modal()) {
      SetModalResult(mrCancel);
      return true;
    }
    // Without a modal loop there is no result to set, so Escape closes the form itself, if
    // CanCloseByEscape agrees.
    if (CanCloseByEscape()) {
      Close();
      return true;
    }
  }
  return false;
}

bool TKelpCustomForm::IsResizable() const { return BorderStyle() == bsSizeable || BorderStyle() == bsSizeToolWin; }

void TKelpCustomForm::ConfigLoad(TKelpIniFile& config) {
  // A counter and not a flag, so nested loads keep the window until the outermost one ends; both
  // ways out count it down.
  ++FConfigLoadLock;
  try {
    const std::wstring section = GetConfigSection();
    RECT rect = config.ReadRect(section, WindowRectKey);
    // ReadRect gives a rectangle of no size for a damaged value: the designed place stays.
    if (config.ExistsKey(section, WindowRectKey) && rect.right > rect.left && rect.bottom > rect.top) {
      // ConfigSave stores sizes for 96 DPI, so a stored 800 by 600 becomes 1200 by 900 at 144.
      // Left and top are taken as they are. A form of fixed size takes over its place and keeps
      // its size.
      const int width = IsResizable() ? kpDpiScale(rect.right - rect.left, CurrentPPI()) : Width();
      const int height = IsResizable() ? kpDpiScale(rect.bottom - rect.top, CurrentPPI()) : Height();
      WINDOWPLACEMENT placement{};
      placement.length = sizeof(placement);
      // SetWindowPlacement also sets the show state; this command keeps a form hidden that has not
      // been shown yet.
      placement.showCmd = ShowCommandOf(Handle());
      placement.rcNormalPosition = RECT{rect.left, rect.top, rect.left + width, rect.top + height};
      SetWindowPlacement(Handle(), &placement);
      // With these two settings the platform does not place the form anew when it is shown.
      SetPosition(poDesigned);
      SetDefaultMonitor(dmDesktop);
      // The stored place may lie on a monitor that is gone or has another size.
      FitOnMonitor();
    }
    // Maximized after the placement is set, so restoring the window later returns it to the stored
    // rectangle.
    if (IsResizable() && config.ReadBool(section, WindowMaximizedKey, false))
      SetWindowState(wsMaximized);
  } catch (...) {
    --FConfigLoadLock;
    throw;
  }
  --FConfigLoadLock;
}

void TKelpCustomForm::FitOnMonitor() {
  const RECT bounds = BoundsRect();
  // The monitor is the one at the top left corner. On a screen 1920 wide, a form 400 wide at 1800
  // has just 120 in common with it, so the rectangles differ and the form is moved.
  const RECT monitor = kpGetMonitorInfoFromPoint(POINT{bounds.left, bounds.top}).BoundsRect;
  RECT common{};
  IntersectRect(&common, &monitor, &bounds);
  if (!EqualRect(&common, &bounds))
    SetBoundsRect(kpFitRectToMonitor(bounds));
}

void TKelpCustomForm::ConfigSave(TKelpIniFile& config) {
  if (!HandleAllocated())
    return;
  const std::wstring section = GetConfigSection();
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(Handle(), &placement);
  // The placement holds the restored rectangle also while the window is maximized or minimized,
  // which the current bounds would not give.
  RECT rect = placement.rcNormalPosition;
  // The inverse of the scaling in ConfigLoad: a width of 1200 at 144 DPI is stored as 800.
  rect.right = rect.left + kpDpiUnscale(rect.right - rect.left, CurrentPPI());
  rect.bottom = rect.top + kpDpiUnscale(rect.bottom - rect.top, CurrentPPI());
  const TWindowState state = WindowState();
  const bool maximized =
      state == wsMinimized ? (placement.flags & WPF_RESTORETOMAXIMIZED) != 0 : state == wsMaximized;
  config.WriteBool(section, WindowMaximizedKey, maximized);
  config.WriteRect(section, WindowRectKey, rect);
}

void TKelpCustomForm::UpdateStayOnTop() {
  if (Visible())
    TKelpStayOnTopHelper::Update(this);
}

void TKelpCustomForm::Dispatch(TMessage& message) {
  // Messages missing here go on to the table of TKelpBasicForm. CM_SHOWINGCHANGED is in both: the
  // handler here calls that one first and then adds its own steps.
  static constexpr TMessageHandler<TKelpCustomForm> Handlers[] = {
      {CM_FONTCHANGED, &TKelpCustomForm::CMFontChanged},
      {CM_RECREATEWND, &TKelpCustomForm::CMRecreateWnd},
      {CM_SHOWINGCHANGED, &TKelpCustomForm::CMShowingChanged},
      {WM_ENTERMENULOOP, &TKelpCustomForm::WMEnterMenuLoop},
      {WM_EXITMENULOOP, &TKelpCustomForm::WMExitMenuLoop},
      {WM_NCACTIVATE, &TKelpCustomForm::WMNCActivate},
      {WM_PAINT, &TKelpCustomForm::WMPaint},
      {WM_ACTIVATE, &TKelpCustomForm::WMStayOnTopTrigger},
      {WM_SHOWWINDOW, &TKelpCustomForm::WMStayOnTopTrigger},
      {WM_WINDOWPOSCHANGED, &TKelpCustomForm::WMStayOnTopTrigger},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpCustomForm::CMFontChanged(TMessage& message) {
  if (FConstructionState == 1)
    UpdateColors();
  inherited::Dispatch(message);
}

void TKelpCustomForm::CMRecreateWnd(TMessage& message) {
  // ConfigLoad changes several properties in a row; one of them must not remake the window
  // between the others.
  if (FConfigLoadLock == 0)
    inherited::Dispatch(message);
}

void TKelpCustomForm::CMShowingChanged(TMessage& message) {
  // The platform shows the window first, because Update ignores one that is not visible.
  inherited::Dispatch(message);
  if (!Visible())
    return;
  if (GetStayOnTop())
    TKelpStayOnTopHelper::Update(this);
  // Centring on a form near the screen's edge can push this one partly off the monitor.
  if (Position() == poMainFormCenter || Position() == poOwnerFormCenter)
    FitOnMonitor();
}

void TKelpCustomForm::WMEnterMenuLoop(TMessage& message) {
  // Counted up before the inherited handler and down after it, so the handlers themselves run with
  // the menu counted as open.
  ++FMenuLoopDepth;
  inherited::Dispatch(message);
}

void TKelpCustomForm::WMExitMenuLoop(TMessage& message) {
  inherited::Dispatch(message);
  --FMenuLoopDepth;
}

void TKelpCustomForm::WMNCActivate(TMessage& message) {
  // The caption stays active while one of the form's menus is open.
  if (FMenuLoopDepth > 0 && message.WParam == 0)
    message.WParam = static_cast<WPARAM>(-1);
  inherited::Dispatch(message);
}

void TKelpCustomForm::WMPaint(TMessage& message) {
  // A device context in the message means that the caller wants the picture drawn there, so the
  // buffered painting to the window is left out.
  if (TWMPaint(message).DC() != nullptr || !DoubleBuffered())
    inherited::Dispatch(message);
  else
    TKelpControls::BufferedPaint(this);
}

void TKelpCustomForm::WMStayOnTopTrigger(TMessage& message) {
  inherited::Dispatch(message);
  // Position changes of a hidden form are skipped here. The other two messages go on to Update,
  // which tests the window's visibility itself.
  if (message.Msg != WM_WINDOWPOSCHANGED || Visible())
    TKelpStayOnTopHelper::Update(this);
}

// ---- TKelpStayOnTopHelper

namespace {

// Both modal events run Refresh.
class TStayOnTopEvents : public TApplicationEvents {
  PLATFORM_CLASS(TStayOnTopEvents, TApplicationEvents)
public:
  // Made without an owner component, so GStayOnTopEvents alone decides when it is freed.
  TStayOnTopEvents() : TApplicationEvents(nullptr) {
    OnModalBegin = TNotifyEvent::Bind<&TStayOnTopEvents::ModalChanged>(this);
    OnModalEnd = TNotifyEvent::Bind<&TStayOnTopEvents::ModalChanged>(this);
  }
  void ModalChanged(TObject*) { TKelpStayOnTopHelper::Refresh(); }
};

TOwned<TStayOnTopEvents> GStayOnTopEvents;

using THookHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HHOOK, &UnhookWindowsHookEx>>;
THookHandle GWheelHook;

}  // namespace

void TKelpStayOnTopHelper::Update(TKelpCustomForm* form) {
  // The order is left alone while a popup menu is open, since raising a form then could cover the
  // menu. Forms at design time or without a visible window are skipped too.
  if (PopupMenuLoopCount > 0 || form == nullptr || (form->ComponentState() & csDesigning) != 0 ||
      !form->HandleAllocated() || !IsWindowVisible(form->Handle()))
    return;
  const bool modalOpen = Application() != nullptr && Application()->ModalLevel() > 0;
  // During a modal dialog a form that is on top through GetStayOnTop steps down, so it cannot hide
  // the dialog; one with fsStayOnTop stays up.
  const bool topmost = form->FormStyle() == fsStayOnTop || (!modalOpen && form->GetStayOnTop());
  // The events are needed once some form is topmost; before that, a modal dialog has nothing to
  // lower.
  if (topmost && !GStayOnTopEvents)
    GStayOnTopEvents = MakeOwned<TStayOnTopEvents>();
  kpSetWindowTopmost(form->Handle(), topmost);
}

void TKelpStayOnTopHelper::Refresh() {
  // Goes through all forms of the screen; the cast gives null for other classes, which Update
  // ignores.
  for (int i = TScreen::FormCount() - 1; i >= 0; --i)
    Update(kpDynamicCast<TKelpCustomForm>(TScreen::Forms(i)));
}

bool TKelpStayOnTopHelper::IsStayOnTop(HWND window) {
  auto* form = window != nullptr ? kpDynamicCast<TKelpCustomForm>(FindControl(window)) : nullptr;
  return form != nullptr && form->GetStayOnTop();
}

// ---- TKelpFormMouseWheelHelper

namespace {

constexpr wchar_t TrackCursorWindowClass[] = L"SynTrackCursorWindowClass";

bool IsTrackCursorWindow(HWND window) {
  wchar_t className[64]{};
  // A length of zero means that the name could not be read, which counts as no match.
  return window != nullptr && GetClassNameW(window, className, 64) > 0 && wcscmp(className, TrackCursorWindowClass) == 0;
}

// From Control down through the enabled windowed children under Point (screen coordinates) to
// the deepest one; a windowless child met on the way is the answer.
TControl* DeepestControlAt(TWinControl* control, POINT point) {
  TWinControl* current = control;
  for (;;) {
    TControl* found = nullptr;
    // Converted anew at each level, because a child's bounds are relative to the client area of
    // its own parent.
    const POINT local = current->ScreenToClient(point);
    // Runs from the last child to the first, since later children lie on top of earlier ones.
    for (int i = current->ControlCount() - 1; i >= 0 && found == nullptr; --i) {
      TControl* child = current->Controls(i);
      const RECT bounds = child->BoundsRect();
      if (child->Visible() && child->Enabled() && PtInRect(&bounds, local))
        found = child;
    }
    auto* windowed = kpDynamicCast<TWinControl>(found);
    if (windowed == nullptr)
      return found != nullptr ? found : current;
    current = windowed;
  }
}

WORD WheelKeyState() {
  // The hook's data has no key flags, so the low word of a wheel message is put together from the
  // current key states.
  WORD keys = 0;
  if (IsPressed(VK_SHIFT))
    keys |= MK_SHIFT;
  if (IsPressed(VK_CONTROL))
    keys |= MK_CONTROL;
  if (IsPressed(VK_LBUTTON))
    keys |= MK_LBUTTON;
  if (IsPressed(VK_RBUTTON))
    keys |= MK_RBUTTON;
  if (IsPressed(VK_MBUTTON))
    keys |= MK_MBUTTON;
  return keys;
}

}  // namespace

void TKelpFormMouseWheelHelper::Install() {
  // Each form calls this, but one hook serves them all. It is bound to the calling thread, so it
  // has to be installed on the thread that runs the forms.
  if (GWheelHook || kpIsWindowsVersionOrLater(10, 0))
    return;
  GWheelHook.Reset(SetWindowsHookExW(WH_MOUSE, &HookProc, nullptr, GetCurrentThreadId()));
}

LRESULT CALLBACK TKelpFormMouseWheelHelper::HookProc(int code, WPARAM wParam, LPARAM lParam) {
  // The hook rules require that a negative code is passed on unhandled.
  if (code < 0 || (wParam != WM_MOUSEWHEEL && wParam != WM_MOUSEHWHEEL) || GetSystemMetrics(SM_MOUSEWHEELPRESENT) == 0)
    return CallNextHookEx(GWheelHook.Get(), code, wParam, lParam);
  const auto* hook = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
  TWinControl* receiver = FindControl(hook->hwnd);
  if (receiver == nullptr)
    return 0;
  POINT point = hook->pt;
  // A point of (-1, -1) is taken as no position and replaced by the cursor's present place.
  if (point.x == -1 && point.y == -1)
    GetCursorPos(&point);
  // A tracking window under the cursor would be found in place of the control beneath it, so in
  // that case the search goes down from the receiver.
  TControl* target = IsTrackCursorWindow(WindowFromPoint(point)) ? DeepestControlAt(receiver, point)
                                                                  : FindDragTarget(point, false);
  if (target == nullptr || target == receiver)
    return 0;
  // The wheel distance is in the high word of mouseData. One notch forward with Shift held gives a
  // high word of 120 and a low word of 4.
  const WPARAM wheel = MAKEWPARAM(WheelKeyState(), HIWORD(hook->mouseData));
  try {
    // A non-zero result makes the system drop the original message, so the receiver does not
    // scroll as well.
    return target->Perform(CM_MOUSEWHEEL, wheel, MAKELPARAM(point.x, point.y));
  } catch (...) {
    // The system's hook chain called this: nothing may unwind through it.
    kpReportException(std::current_exception());
    return 0;
  }
}

void kpStopFormHelpers() noexcept {
  // Freed by an explicit call, because the order in which globals of different source files are
  // destroyed is not defined. A later Update or Install would make them again.
  GStayOnTopEvents.reset();
  GWheelHook.Reset();
}
