/*
 * Ties a window to the engine held in FSubClass, which does the layout, drawing and scrolling. The
 * engine exists only from AfterConstruction until the destructor body ends, so resizing, refresh,
 * focus and DPI changes test the pointer for null, while painting, input and message handlers use
 * it directly. Size changes reach the engine as the client rectangle after AdjustClientRect. Input
 * is shared with the base class, and which of the two is asked first differs from one handler to
 * the next.
 */
#include "Kelp.UI.Controls.CompoundControl.h"

#include "Kelp.MUI.h"
#include "Platform.Input.h"

#include <iterator>

TKelpCompoundControl::TKelpCompoundControl(TComponent* owner) : TKelpCustomControl(owner) {
  SetDoubleBuffered(true);
  // No engine exists yet, so a BoundsChanged reached from here returns at its null test.
  SetBounds(Left(), Top(), DefaultWidth, DefaultHeight);
}

// The engine goes here, not with the other elements in the base's destructor: its last calls
// (the editor closed, the rows cleared) reach this control as their container, which must still
// be one.
TKelpCompoundControl::~TKelpCompoundControl() {
  // Still null if construction stopped before AfterConstruction, for instance when a descendant's
  // constructor threw.
  if (FSubClass == nullptr)
    return;
  // The pointer is cleared only after the removal: calls arriving meanwhile still find the engine,
  // later ones from the base's destructor find null.
  SubClasses()->Remove(FSubClass);
  FSubClass = nullptr;
}

void TKelpCompoundControl::AfterConstruction() {
  // Made here so that a descendant's CreateSubClass is the one called.
  RegisterSubClass(FSubClass, CreateSubClass());
  inherited::AfterConstruction();
  // DoRecalculate does nothing without an engine, so this must come after the registration.
  Recalculate();
}

HRESULT STDMETHODCALLTYPE TKelpCompoundControl::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpCursorProvider, IKelpCompoundControlSubClassContainer>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

bool TKelpCompoundControl::Focused() {
  if (!HandleAllocated())
    return false;
  HWND focus = ::GetFocus();
  // IsChild is false for the window itself, hence the separate comparison; it is true for nested
  // children too.
  return focus != nullptr && (focus == Handle() || IsChild(Handle(), focus));
}

POINT STDMETHODCALLTYPE TKelpCompoundControl::ClientToScreen(const POINT& point) {
  return HandleAllocated() ? TControl::ClientToScreen(point) : point;
}

POINT STDMETHODCALLTYPE TKelpCompoundControl::ScreenToClient(const POINT& point) {
  return HandleAllocated() ? TControl::ScreenToClient(point) : point;
}

void TKelpCompoundControl::Localize(const std::wstring& section, const std::wstring& name) {
  inherited::Localize(section, name);
  // There is no null test, so this may be called only once AfterConstruction has registered the
  // engine.
  FSubClass->Localize(LangSubSection(section, name));
}

void TKelpCompoundControl::CreateWnd() {
  inherited::CreateWnd();
  if (!FPanGestures)
    return;
  // Order matters: the first entry blocks all gestures, the second turns panning back on. Blocking
  // the gutter lets a pan leave the axis it began on.
  GESTURECONFIG config[] = {
      {0, 0, GC_ALLGESTURES},
      {GID_PAN, GC_PAN | GC_PAN_WITH_SINGLE_FINGER_VERTICALLY | GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY | GC_PAN_WITH_INERTIA,
       GC_PAN_WITH_GUTTER},
  };
  // A system without touch support refuses; the control works without gestures then.
  SetGestureConfig(Handle(), 0, static_cast<UINT>(std::size(config)), config, sizeof(GESTURECONFIG));
}

void TKelpCompoundControl::Paint() { FSubClass->Draw(Canvas()); }

void TKelpCompoundControl::BoundsChanged() {
  if (FSubClass == nullptr || IsDestroying())
    return;
  RECT client = ClientRect();
  AdjustClientRect(client);
  // The engine lays itself out before the base reacts to the new bounds.
  FSubClass->Calculate(client);
  inherited::BoundsChanged();
}

void TKelpCompoundControl::DoRecalculate() {
  if (FSubClass != nullptr)
    FSubClass->FullRefresh();
}

void TKelpCompoundControl::FullRefresh() {
  if (FSubClass == nullptr || IsDestroying())
    return;
  kpUpdating(*FSubClass, [this] {
    FSubClass->ResourceChanged(nullptr, nullptr);
    inherited::FullRefresh();
  });
}

void TKelpCompoundControl::FocusChanged() {
  inherited::FocusChanged();
  if (FSubClass != nullptr && !IsDestroying())
    FSubClass->FocusChanged();
}

void TKelpCompoundControl::SetTargetDPI(int value) {
  if (FSubClass == nullptr) {
    inherited::SetTargetDPI(value);
    return;
  }
  kpUpdating(*FSubClass, [&] {
    inherited::SetTargetDPI(value);
    FSubClass->SetTargetDPI(value);
    // Comes last, so that the layout is rebuilt with the base and the engine both at the new DPI.
    FSubClass->FullRefresh();
  });
}

bool TKelpCompoundControl::MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos) {
  if (!inherited::MouseWheel(direction, shift, mousePos))
    FSubClass->MouseWheel(direction, shift);
  return true;
}

void TKelpCompoundControl::DoContextPopup(POINT mousePos, bool& handled) {
  // The engine goes first here, the reverse of MouseWheel and DoGesture.
  FSubClass->ContextPopup(mousePos, handled);
  if (!handled)
    inherited::DoContextPopup(mousePos, handled);
}

void TKelpCompoundControl::DoGesture(const TGestureEventInfo& eventInfo, bool& handled) {
  inherited::DoGesture(eventInfo, handled);
  if (!handled)
    FSubClass->Gesture(eventInfo, handled);
}

bool TKelpCompoundControl::CanAutoSize(int& width, int& height) {
  // While the engine's updates are locked, the proposed size is left untouched.
  if (!AutoSize() || FSubClass->IsUpdateLocked())
    return false;
  CalculateAutoSize(width, height);
  return true;
}

void TKelpCompoundControl::CalculateAutoSize(int& width, int& height) {
  const RECT client = ClientRect();
  RECT content = client;
  AdjustClientRect(content);
  // The borders are the difference of the two rectangles: a client width of 320 with 2 taken off
  // each side leaves 316, so 4.
  const int extraWidth = (client.right - client.left) - (content.right - content.left);
  const int extraHeight = (client.bottom - client.top) - (content.bottom - content.top);
  width += extraWidth;
  height += extraHeight;
  FSubClass->CalculateAutoSize(width, height);
  width -= extraWidth;
  height -= extraHeight;
}

// ---- Messages

void TKelpCompoundControl::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpCompoundControl> Handlers[] = {
      {CM_ENABLEDCHANGED, &TKelpCompoundControl::CMEnabledChanged},
      {CM_HINTSHOW, &TKelpCompoundControl::CMHintShow},
      {CM_WANTSPECIALKEY, &TKelpCompoundControl::CMWantSpecialKey},
      {WM_HSCROLL, &TKelpCompoundControl::WMHScroll},
      {WM_VSCROLL, &TKelpCompoundControl::WMVScroll},
  };
  // Handlers that also want the base's handling call inherited::Dispatch themselves, which
  // bypasses this table and so can't recurse.
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpCompoundControl::CMEnabledChanged(TMessage& message) {
  inherited::Dispatch(message);
  FSubClass->SetEnabled(Enabled());
}

void TKelpCompoundControl::CMHintShow(TMessage& message) {
  TKelpControlSubClasses::Broadcast(SubClasses(), message);
  inherited::Dispatch(message);
}

void TKelpCompoundControl::CMWantSpecialKey(TMessage& message) {
  inherited::Dispatch(message);
  // A nonzero answer from the base stands; the engine is asked only about keys the base didn't
  // claim.
  if (message.Result == 0)
    message.Result = FSubClass->WantSpecialKey(static_cast<WORD>(message.WParam), KeyDataToShiftState(message.LParam)) ? 1 : 0;
}

void TKelpCompoundControl::WMHScroll(TMessage& message) {
  // Only the scroll request is passed on. With WParam 0x00320005 the engine gets 5
  // (SB_THUMBTRACK), and the position 50 in the high word is dropped.
  FSubClass->ScrollHorizontally(LOWORD(message.WParam));
  message.Result = 1;
}

void TKelpCompoundControl::WMVScroll(TMessage& message) {
  FSubClass->ScrollVertically(LOWORD(message.WParam));
  message.Result = 1;
}
