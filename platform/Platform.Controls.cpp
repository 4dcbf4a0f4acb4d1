/*
 * Implements the tree of controls: windowless ones, which a parent window paints and feeds with
 * mouse messages, and windowed ones, which own a system window. A system message enters at
 * WindowProcedure, passes the replaceable WindowProc to WndProc and Dispatch, and falls through
 * the handler tables from the derived class towards the base. Setters store a value and then
 * announce it with a CM_ message through Perform, so derived classes react in handlers and no
 * window is needed. New bounds go to the parent, which arranges its children again; flags in the
 * control state and in the parent stop that circle. The list of children runs from bottom to top,
 * and painting, hit testing and window order all rely on it.
 */
#include "Platform.Controls.h"

#include "Platform.Drag.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"
#include "Platform.MessageFilter.h"
#include "Platform.Threads.h"
#include "Platform.TypInfo.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The control whose window CreateWindowExW is making on this thread: the window's first message
// binds it, before CreateWindowExW returns.
thread_local TWinControl* GCreatingControl = nullptr;

// Null for a windowless control, which is how the code below tells the two kinds apart.
TWinControl* AsWindowed(TControl* control) noexcept { return kpDynamicCast<TWinControl>(control); }

// Moves DC's origin so that (0, 0) falls on (DX, DY) of what it was.
void MoveWindowOrg(HDC dc, int dx, int dy) {
  POINT origin{};
  GetWindowOrgEx(dc, &origin);
  // A smaller window origin moves the drawing right and down: from origin 0, a DX of 10 gives -10,
  // so logical 0 falls on device 10. Moves add up, as the present origin is read first: a further
  // 5 gives -15.
  SetWindowOrgEx(dc, origin.x - dx, origin.y - dy, nullptr);
}

// A canvas drawing on DC for the scope.
class TCanvasOnDC {
public:
  TCanvasOnDC(TCanvas& canvas, HDC dc) noexcept : FCanvas(canvas) { FCanvas.SetHandle(dc); }
  // Runs also when the painting throws, so the canvas does not keep a DC that belongs to the
  // caller and is good only for this one painting.
  ~TCanvasOnDC() { FCanvas.SetHandle(nullptr); }
  TCanvasOnDC(const TCanvasOnDC&) = delete;
  TCanvasOnDC& operator=(const TCanvasOnDC&) = delete;

private:
  TCanvas& FCanvas;
};

// Field := Value; false when it held Value already.
template <class T>
bool StoreChanged(T& field, T value) noexcept {
  // The setters' guard against idle work: on an equal value they return before they send a message
  // or ask for a new layout. Field and value must have the same type, hence the cast in
  // SetAnchors.
  if (field == value)
    return false;
  field = value;
  return true;
}

[[noreturn]] void NoParentWindowError(const TControl* control) {
  RaiseFmt<EInvalidOperation>(L"Control '%s' has no parent window", control->Name());
}

// Each of a rectangle's four numbers (margins, padding) by M / D.
RECT ScaledEdges(const RECT& edges, int m, int d) noexcept {
  // MulDiv rounds to the nearest whole number, each edge on its own: 3 at 144 / 96 is 4.5 and
  // becomes 5.
  return RECT{MulDiv(edges.left, m, d), MulDiv(edges.top, m, d), MulDiv(edges.right, m, d), MulDiv(edges.bottom, m, d)};
}

// The order in which a parent arranges its children: by kind, then by position in the kind.
int AlignRank(TAlign align) noexcept {
  // Indexed by the TAlign value, so the entries must stay in the order of the enumeration. Top and
  // bottom children take their strips over the full width first, left and right ones share the
  // height that is left, and alClient gets the rest. Unaligned children come last.
  constexpr int kRanks[] = {/* alNone */ 6, /* alTop */ 0, /* alBottom */ 1, /* alLeft */ 2,
                            /* alRight */ 3, /* alClient */ 4, /* alCustom */ 5};
  return kRanks[align];
}

// Smaller comes first within a kind. Bottom and right are negated so that the child nearest that
// edge is placed first: of two bottom children with Top 300 and 340, the keys -300 and -340 put
// the one at 340 first, and it keeps the edge.
int AlignPosition(const TControl* control) noexcept {
  switch (control->Align()) {
    case alTop:
      return control->Top();
    case alBottom:
      return -control->Top();
    case alLeft:
      return control->Left();
    case alRight:
      return -control->Left();
    default:
      return 0;
  }
}

// The same order as the ranks above: a new alignment needs its place in both.
constexpr std::wstring_view AlignNames[] = {L"alNone",  L"alTop",    L"alBottom", L"alLeft",
                                            L"alRight", L"alClient", L"alCustom"};

constexpr std::wstring_view AnchorNames[] = {L"akLeft", L"akTop", L"akRight", L"akBottom"};

}  // namespace

// --- TControl ----------------------------------------------------------------------------------

TControl::TControl(TComponent* owner)
    : TComponent(owner),
      FFont(MakeOwned<TFont>()),
      FWindowProc(TKelpWndMethod::Bind<&TControl::WndProc>(this)),
      FCurrentPPI(TScreen::PixelsPerInch()),
      FMargins(MakeOwned<TMargins>()),
      FConstraints(MakeOwned<TSizeConstraints>()) {
  // From here on a change made on the font object itself, not only one through SetFont, reaches
  // FontChanged, which ends the following of the parent's font and sends CM_FONTCHANGED.
  FFont->OnChange = TNotifyEvent::Bind<&TControl::FontChanged>(this);
  FMargins->OnChange = TNotifyEvent::Bind<&TControl::MarginsChanged>(this);
  FConstraints->OnChange = TNotifyEvent::Bind<&TControl::ConstraintsChanged>(this);
}

TControl::~TControl() {
  // Reached without BeforeDestruction only when the control was deleted without kpFree.
  if (FParent != nullptr)
    FParent->RemoveControl(this);
}

void TControl::BeforeDestruction() {
  inherited::BeforeDestruction();
  // All of this happens while the object is still whole: RemoveControl casts it to TWinControl and
  // calls its methods, which the base destructor could no longer do. It also clears FParent, so
  // the destructor then finds nothing left to do.
  TControlDrag::ControlFreed(this);
  FActionLink.reset();
  if (FParent != nullptr)
    FParent->RemoveControl(this);
}

const TPublishedProperties* TControl::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TControl::Enabled, &TControl::SetEnabled>(L"Enabled"),
      kpProperty<&TControl::Visible, &TControl::SetVisible>(L"Visible"),
  };
  // Both tables have static storage, so the returned pointer stays good for the whole run.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TControl::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TControl> Handlers[] = {
      {WM_SETTEXT, &TControl::WMSetText},
      {CM_VISIBLECHANGED, &TControl::CMVisibleChanged},
      {CM_ENABLEDCHANGED, &TControl::CMEnabledChanged},
      {CM_FONTCHANGED, &TControl::CMFontChanged},
      {CM_COLORCHANGED, &TControl::CMColorChanged},
      {CM_PARENTFONTCHANGED, &TControl::CMParentFontChanged},
      {CM_PARENTCOLORCHANGED, &TControl::CMParentColorChanged},
      {CM_PARENTSHOWHINTCHANGED, &TControl::CMParentShowHintChanged},
      {CM_HITTEST, &TControl::CMHitTest},
  };
  // The first table that has the message ends the search. A handler that wants the base class's
  // behaviour as well must call inherited::Dispatch itself, and where it places that call decides
  // which of the two comes first.
  if (!kpDispatchMessage(this, Handlers, message) && !DispatchInput(message))
    inherited::Dispatch(message);
}

// For each of the three buttons the double-click message is the press message plus 2, so one
// subtraction serves them all: WM_RBUTTONDBLCLK, 0x0206, becomes 0x0204, WM_RBUTTONDOWN.
void TControl::WndProc(TMessage& message) {
  // Without double clicks a second press is a press like the first.
  if (!(FControlStyle & csDoubleClicks) &&
      (message.Msg == WM_LBUTTONDBLCLK || message.Msg == WM_RBUTTONDBLCLK || message.Msg == WM_MBUTTONDBLCLK))
    message.Msg -= WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
  Dispatch(message);
}

// Calls the control directly and not through the system, so it works for a windowless control and
// before a window exists, and it returns when the handlers are done. It goes by FWindowProc, so a
// replaced procedure sees these messages too. The result starts at 0, which many callers read as
// not handled.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  FWindowProc(message);
  return message.Result;
}

// An empty value brings back the control's own WndProc, so FWindowProc stays callable and Perform
// needs no check.
void TControl::SetWindowProc(TKelpWndMethod value) {
  FWindowProc = value ? value : TKelpWndMethod::Bind<&TControl::WndProc>(this);
}

// ---- Bounds

bool TControl::StoreBounds(int left, int top, int width, int height) noexcept {
  // Only stores: no message, no repaint, no layout. The comparison has to come before the
  // assignments. A mere move returns false, and the callers use that to leave out Realign and
  // Resize.
  const bool resized = width != FWidth || height != FHeight;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  return resized;
}

void TControl::BoundsChanged(bool resized) {
  // The lParam is null here, unlike in the system's message, so a handler must not read a
  // WINDOWPOS through it.
  Perform(WM_WINDOWPOSCHANGED, 0, 0);
  if (resized && !IsLoading())
    Resize();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // The request is turned into the final size before the comparison. A control already held at its
  // minimum width of 50 and asked for 40 comes out at 50 again, and nothing happens.
  AdjustRequestedSize(width, height);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight)
    return;
  // The old place has to be invalidated while the fields still describe it; the Invalidate after
  // StoreBounds covers the new place. The erase is asked for because the parent's background shows
  // again where the control was.
  if (FVisible)
    InvalidateControl(true);
  const bool resized = StoreBounds(left, top, width, height);
  Invalidate();
  BoundsChanged(resized);
  BoundsSet();
}

RECT TControl::GetClientRect() { return RECT{0, 0, FWidth, FHeight}; }

// Climbs until it meets a windowed parent, whose own version asks the system and makes its window
// if there is none yet. With the parent's client area at (100, 200) and this control at (10, 5)
// the answer is (110, 205). Without a parent there is no answer, so it throws.
POINT TControl::ClientOrigin() {
  if (FParent == nullptr)
    NoParentWindowError(this);
  POINT origin = FParent->ClientOrigin();
  origin.x += FLeft;
  origin.y += FTop;
  return origin;
}

POINT TControl::ClientToScreen(POINT point) {
  const POINT origin = ClientOrigin();
  return POINT{point.x + origin.x, point.y + origin.y};
}

POINT TControl::ScreenToClient(POINT point) {
  const POINT origin = ClientOrigin();
  return POINT{point.x - origin.x, point.y - origin.y};
}

void TControl::Resize() {
  if (OnResize)
    OnResize(this);
}

// ---- Tree

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent)
    return;
  // Walks from the new parent to the root, which catches the control itself as well as one of its
  // own descendants. It is done before the old parent is left, so a refusal leaves the tree as it
  // was.
  for (TControl* above = parent; above != nullptr; above = above->FParent)
    if (above == this)
      throw EInvalidOperation(L"A control cannot be a child of itself");
  if (FParent != nullptr)
    FParent->RemoveControl(this);
  if (parent == nullptr)
    return;
  // A control made at another DPI (a page built before it has a parent) takes its parent's.
  if (parent->CurrentPPI() != FCurrentPPI)
    ScaleForPPI(parent->CurrentPPI());
  // Last, after the scale: the control has no parent while it is scaled, so its new bounds ask no
  // one for a layout, and InsertControl takes the anchor reference from bounds that are already in
  // the parent's DPI.
  parent->InsertControl(this);
}

void TControl::SetZOrder(bool topMost) {
  if (FParent == nullptr)
    return;
  // The list runs from bottom to top: PaintControls draws from its start and ControlAtPos searches
  // from its end, so topmost means last.
  std::vector<TControl*>& siblings = FParent->FControls;
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  siblings.insert(topMost ? siblings.end() : siblings.begin(), this);
  if (FVisible)
    InvalidateControl(!(FControlStyle & csOpaque));
}

// The menu and the action belong to other components and may be freed first. Dropping the
// reference here keeps later clicks and context menus from using a freed object.
void TControl::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FPopupMenu)
    FPopupMenu = nullptr;
  if (operation == opRemove && FActionLink && component == FActionLink->Action())
    SetAction(nullptr);
}

// ---- State

bool TControl::Showing() const { return FVisible && FParent != nullptr && FParent->Showing(); }

void TControl::SetVisible(bool value) {
  if (!StoreChanged(FVisible, value))
    return;
  // The message goes first, so the handlers have shown or hidden the control before the layout.
  // The layout is needed because a hidden aligned child takes no space and its strip passes to its
  // siblings.
  Perform(CM_VISIBLECHANGED, value);
  if (FAlign != alNone)
    RequestAlign();
}

void TControl::SetEnabled(bool value) {
  if (StoreChanged(FEnabled, value))
    Perform(CM_ENABLEDCHANGED, value);
}

// The text takes the road of WM_SETTEXT so that a window gets its copy too. FText is not set here
// but by the handler, which ends in StoreText.
void TControl::SetText(const std::wstring& value) {
  if (value != FText)
    Perform(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

// Null counts as empty. The text is copied into a string of its own before FText is replaced, and
// an equal text sends no CM_TEXTCHANGED.
void TControl::StoreText(const wchar_t* text) {
  std::wstring value = text != nullptr ? text : L"";
  if (value == FText)
    return;
  FText = std::move(value);
  Perform(CM_TEXTCHANGED);
}

// Copies the contents: the control keeps its own font object with its OnChange, and the one passed
// in stays the caller's.
void TControl::SetFont(TFont* value) { FFont->Assign(value); }

void TControl::FontChanged(TObject*) {
  FParentFont = false;
  Perform(CM_FONTCHANGED);
}

// Setting a parent-following property on the control itself ends the following; following
// again takes the parent's value at once.
void TControl::SetParentFont(bool value) {
  // Without a parent only the flag is stored; InsertControl sends CM_PARENTFONTCHANGED later, and
  // the parent's font is taken then.
  if (StoreChanged(FParentFont, value) && value && FParent != nullptr)
    Perform(CM_PARENTFONTCHANGED);
}

void TControl::SetColor(TColor value) {
  // A colour equal to the present one returns here, before FParentColor is touched, so it does not
  // end the following of the parent.
  if (!StoreChanged(FColor, value))
    return;
  FParentColor = false;
  Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool value) {
  if (StoreChanged(FParentColor, value) && value && FParent != nullptr)
    Perform(CM_PARENTCOLORCHANGED);
}

void TControl::SetShowHint(bool value) {
  if (!StoreChanged(FShowHint, value))
    return;
  FParentShowHint = false;
  Perform(CM_SHOWHINTCHANGED);
}

void TControl::SetParentShowHint(bool value) {
  if (StoreChanged(FParentShowHint, value) && value && FParent != nullptr)
    Perform(CM_PARENTSHOWHINTCHANGED);
}

void TControl::SetCursor(TCursor value) {
  if (StoreChanged(FCursor, value))
    Perform(CM_CURSORCHANGED);
}

void TControl::SetPopupMenu(TPopupMenu* value) { SetReference(FPopupMenu, value); }

// ---- Painting

void TControl::InvalidateControl(bool erase) {
  // A parent without a window has nothing on the screen to renew. FHandle is read directly because
  // Handle() would make the window just to invalidate it. The bounds need no conversion: they are
  // in the parent's client coordinates, as InvalidateRect wants them.
  if (FParent == nullptr || !FParent->HandleAllocated() || FParent->IsDestroying())
    return;
  const RECT bounds = BoundsRect();
  InvalidateRect(FParent->FHandle.Get(), &bounds, erase);
}

void TControl::Invalidate() {
  if (FVisible)
    InvalidateControl(!(FControlStyle & csOpaque));
}

// Goes up to the nearest window, which then paints its whole pending region at once, with the
// parts of siblings that lie in it.
void TControl::Update() {
  if (FParent != nullptr)
    FParent->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// ---- Message handlers

void TControl::WMSetText(TMessage& message) {
  StoreText(TWMSetText(message).Text());
  message.Result = TRUE;
}

// Uses InvalidateControl because Invalidate does nothing once FVisible is false, and a control
// just hidden must still be wiped off the parent. Only an opaque control that has just appeared
// can do without the erase.
void TControl::CMVisibleChanged(TMessage&) { InvalidateControl(!(FVisible && (FControlStyle & csOpaque))); }

void TControl::CMEnabledChanged(TMessage&) { Invalidate(); }

void TControl::CMFontChanged(TMessage&) { Invalidate(); }

void TControl::CMColorChanged(TMessage&) { Invalidate(); }

// A parent-following property takes the parent's value through its setter, which clears the
// following, and follows again afterwards.
void TControl::CMParentFontChanged(TMessage&) {
  if (!FParentFont || FParent == nullptr)
    return;
  FFont->Assign(FParent->Font());
  FParentFont = true;
}

void TControl::CMParentColorChanged(TMessage&) {
  if (!FParentColor || FParent == nullptr)
    return;
  SetColor(FParent->Color());
  FParentColor = true;
}

void TControl::CMParentShowHintChanged(TMessage&) {
  if (!FParentShowHint || FParent == nullptr)
    return;
  SetShowHint(FParent->ShowHint());
  FParentShowHint = true;
}

// A result other than 0 means that the point belongs to the control. A derived class answers 0 for
// points it wants to let through to what lies below.
void TControl::CMHitTest(TMessage& message) { message.Result = HTCLIENT; }

// --- TControl: input ---------------------------------------------------------------------------

namespace {

// The windowless control that captured the mouse through its parent's window; null otherwise.
TControl* GCaptureControl = nullptr;

// A mouse message's point (client coordinates; screen coordinates for the wheel and the context
// menu), signed: with the capture it can lie left of or above the window.
POINT MessagePoint(const TMessage& message) {
  // LOWORD is unsigned, so without the cast a point 5 pixels left of the window, 0xFFFB, would
  // read as 65531 and not as -5.
  return POINT{static_cast<SHORT>(LOWORD(message.LParam)), static_cast<SHORT>(HIWORD(message.LParam))};
}

// The system sends WM_CONTEXTMENU with both coordinates at -1 when the menu was asked for with the
// keyboard.
bool IsMenuKeyPoint(POINT point) { return point.x == -1 && point.y == -1; }

}  // namespace

bool TControl::DispatchInput(TMessage& message) {
  static constexpr TMessageHandler<TControl> Handlers[] = {
      {WM_LBUTTONDOWN, &TControl::WMLButtonDown},
      {WM_LBUTTONDBLCLK, &TControl::WMLButtonDblClk},
      {WM_LBUTTONUP, &TControl::WMLButtonUp},
      {WM_RBUTTONDOWN, &TControl::WMRButtonDown},
      {WM_RBUTTONDBLCLK, &TControl::WMRButtonDblClk},
      {WM_RBUTTONUP, &TControl::WMRButtonUp},
      {WM_MBUTTONDOWN, &TControl::WMMButtonDown},
      {WM_MBUTTONDBLCLK, &TControl::WMMButtonDblClk},
      {WM_MBUTTONUP, &TControl::WMMButtonUp},
      {WM_MOUSEMOVE, &TControl::WMMouseMove},
      {WM_MOUSEWHEEL, &TControl::WMMouseWheel},
      {WM_CAPTURECHANGED, &TControl::WMCaptureChanged},
      {WM_CONTEXTMENU, &TControl::WMContextMenu},
      {CM_MOUSEWHEEL, &TControl::CMMouseWheel},
  };
  return kpDispatchMessage(this, Handlers, message);
}

bool TControl::MouseCapture() const { return GetCaptureControl() == this; }

// The comparison also protects others: a control that gives up a capture it does not hold must not
// release another control's.
void TControl::SetMouseCapture(bool value) {
  if (MouseCapture() != value)
    SetCaptureControl(value ? this : nullptr);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown)
    OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove)
    OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp)
    OnMouseUp(this, button, shift, x, y);
}

// An OnClick that is the action's own OnExecute does not run directly but through the link, which
// executes the action, so the handler is not called a second time. An OnClick of the control's own
// takes the place of the action.
void TControl::Click() {
  TBasicAction* action = Action();
  if (OnClick && (action == nullptr || OnClick != action->OnExecute()))
    OnClick(this);
  else if (FActionLink)
    FActionLink->Execute();
}

void TControl::SetAction(TBasicAction* value) {
  if (!kpRelinkAction(this, FActionLink, value, [this] { return CreateActionLink(); }))
    return;
  ActionChange(value, IsLoading());
}

TOwned<TActionLink> TControl::CreateActionLink() { return MakeOwned<TActionLink>(this); }

// ---- Dragging

bool TControl::Dragging() const { return TControlDrag::Control() == this; }

void TControl::BeginDrag(bool immediate, int threshold) { TControlDrag::Begin(this, immediate, threshold); }

void TControl::EndDrag(bool drop) {
  if (Dragging())
    TControlDrag::End(drop);
}

void TControl::DoStartDrag(TDragObject*& dragObject) {
  if (OnStartDrag)
    OnStartDrag(this, dragObject);
}

void TControl::DoStartDock(TDragDockObject*& dragObject) {
  if (OnStartDock)
    OnStartDock(this, dragObject);
}

// Without a handler the control refuses the drop. With one it accepts unless the handler says
// otherwise.
void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  accept = static_cast<bool>(OnDragOver);
  if (OnDragOver)
    OnDragOver(this, source, x, y, state, accept);
}

void TControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop)
    OnDragDrop(this, source, x, y);
}

void TControl::DoEndDrag(TObject* target, int x, int y) {
  if (OnEndDrag)
    OnEndDrag(this, target, x, y);
}

void TControl::DoEndDock(TObject* target, int x, int y) {
  if (OnEndDock)
    OnEndDock(this, target, x, y);
}

void TControl::DblClick() {
  if (OnDblClick)
    OnDblClick(this);
}

bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, POINT mousePos) {
  bool handled = false;
  if (OnMouseWheel)
    OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (handled)
    return true;
  // Fine wheels send parts of a step, so turns are added up until they make a whole WHEEL_DELTA of
  // 120: three turns of 40 make one step up, and a single turn of 250 makes two and leaves 10 for
  // the next time. A turn that OnMouseWheel has handled is not added.
  FWheelAccumulator += wheelDelta;
  while (std::abs(FWheelAccumulator) >= WHEEL_DELTA) {
    const bool down = FWheelAccumulator < 0;
    FWheelAccumulator += down ? WHEEL_DELTA : -WHEEL_DELTA;
    handled = down ? DoMouseWheelDown(shift, mousePos) : DoMouseWheelUp(shift, mousePos);
  }
  // The answer of the last step made. When the turn did not complete a step it is false, and the
  // caller passes the turn on.
  return handled;
}

bool TControl::DoMouseWheelDown(TShiftState shift, POINT mousePos) {
  bool handled = false;
  if (OnMouseWheelDown)
    OnMouseWheelDown(this, shift, mousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState shift, POINT mousePos) {
  bool handled = false;
  if (OnMouseWheelUp)
    OnMouseWheelUp(this, shift, mousePos, handled);
  return handled;
}

void TControl::DoContextPopup(POINT mousePos, bool& handled) {
  if (OnContextPopup)
    OnContextPopup(this, mousePos, handled);
}

void TControl::DoMouseDown(const TMessage& message, TMouseButton button, TShiftState extra) {
  const POINT point = MessagePoint(message);
  MouseDown(button, MouseKeysToShiftState(message.WParam) | extra, point.x, point.y);
}

void TControl::DoMouseUp(const TMessage& message, TMouseButton button) {
  const POINT point = MessagePoint(message);
  MouseUp(button, MouseKeysToShiftState(message.WParam), point.x, point.y);
}

// Each handler lets the default handling (a window's default procedure) run first.
void TControl::WMLButtonDown(TMessage& message) {
  // An automatic drag takes the whole press: neither the default handling nor OnMouseDown sees it,
  // and no click is started.
  if (FDragMode == dmAutomatic) {
    BeginDrag(true);
    return;
  }
  inherited::Dispatch(message);
  // The capture comes first and the flag after it, since a WM_CAPTURECHANGED that reached this
  // control during the switch would clear csClicked again.
  if (FControlStyle & csCaptureMouse)
    SetMouseCapture(true);
  if (FControlStyle & csClickEvents)
    FControlState |= csClicked;
  DoMouseDown(message, mbLeft, 0);
}

void TControl::WMLButtonDblClk(TMessage& message) {
  if (FDragMode == dmAutomatic) {
    BeginDrag(true);
    return;
  }
  inherited::Dispatch(message);
  if (FControlStyle & csCaptureMouse)
    SetMouseCapture(true);
  // The second press calls DblClick and does not set csClicked, so its release makes no second
  // click. A full double click therefore runs as MouseDown, Click, MouseUp, DblClick, MouseDown
  // with ssDouble, MouseUp.
  if (FControlStyle & csClickEvents)
    DblClick();
  DoMouseDown(message, mbLeft, ssDouble);
}

void TControl::WMLButtonUp(TMessage& message) {
  inherited::Dispatch(message);
  // Releasing the capture reports WM_CAPTURECHANGED, which ends a click: decide first.
  const bool clicked = (FControlState & csClicked) != 0;
  FControlState &= ~csClicked;
  if (FControlStyle & csCaptureMouse)
    SetMouseCapture(false);
  const RECT client = ClientRect();
  const POINT point = MessagePoint(message);
  // A press that is released outside the client area is no click. Click runs before OnMouseUp, and
  // at that point the capture is already given back.
  if (clicked && PtInRect(&client, point))
    Click();
  DoMouseUp(message, mbLeft);
}

void TControl::WMRButtonDown(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseDown(message, mbRight, 0);
}

void TControl::WMRButtonDblClk(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseDown(message, mbRight, ssDouble);
}

void TControl::WMRButtonUp(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseUp(message, mbRight);
}

void TControl::WMMButtonDown(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseDown(message, mbMiddle, 0);
}

void TControl::WMMButtonDblClk(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseDown(message, mbMiddle, ssDouble);
}

void TControl::WMMButtonUp(TMessage& message) {
  inherited::Dispatch(message);
  DoMouseUp(message, mbMiddle);
}

void TControl::WMMouseMove(TMessage& message) {
  inherited::Dispatch(message);
  const POINT point = MessagePoint(message);
  MouseMove(MouseKeysToShiftState(message.WParam), point.x, point.y);
}

// The wheel goes up the parent chain as CM_MOUSEWHEEL; a window's default procedure would hand
// it to the parent window once more.
void TControl::WMMouseWheel(TMessage& message) { message.Result = Perform(CM_MOUSEWHEEL, message.WParam, message.LParam); }

void TControl::CMMouseWheel(TMessage& message) {
  const TShiftState shift = MouseKeysToShiftState(message.WParam);
  const int delta = static_cast<SHORT>(HIWORD(message.WParam));
  // A turn that is not handled climbs the parents with its parameters unchanged, which works
  // because the point is in screen coordinates. Each control it passes adds it to an accumulator
  // of its own.
  if (DoMouseWheel(shift, delta, MessagePoint(message)))
    message.Result = 1;
  else if (FParent != nullptr)
    message.Result = FParent->Perform(CM_MOUSEWHEEL, message.WParam, message.LParam);
}

void TControl::WMCaptureChanged(TMessage& message) {
  // Whoever takes the capture away during a press ends the click, so a later release does not call
  // Click.
  FControlState &= ~csClicked;
  inherited::Dispatch(message);
}

void TControl::WMContextMenu(TMessage& message) {
  if (message.Result != 0)
    return;
  POINT screen = MessagePoint(message);
  const bool fromKey = IsMenuKeyPoint(screen);
  // For the keyboard the point stays (-1, -1), and OnContextPopup can tell from it that no mouse
  // position exists.
  POINT local = screen;
  if (!fromKey) {
    local = ScreenToClient(screen);
    const RECT client = ClientRect();
    // A point on the frame or a scroll bar is outside the client area and is left to the default
    // handling, which has menus of its own there.
    if (!PtInRect(&client, local)) {
      inherited::Dispatch(message);
      return;
    }
  }
  bool handled = false;
  DoContextPopup(local, handled);
  if (handled) {
    message.Result = 1;
    return;
  }
  // Reached only when OnContextPopup did not take the request. With no menu that opens by itself
  // the message goes on to the default handling at the end.
  TPopupMenu* menu = GetPopupMenu();
  if (menu != nullptr && menu->AutoPopup()) {
    if (fromKey) {
      // A menu asked for with the keyboard opens at the middle of the client area: for 200 by 100
      // that is (100, 50), turned into screen coordinates.
      const RECT client = ClientRect();
      screen = ClientToScreen(POINT{client.right / 2, client.bottom / 2});
    }
    menu->SetPopupComponent(this);
    menu->Popup(screen.x, screen.y);
    message.Result = 1;
    return;
  }
  inherited::Dispatch(message);
}

// The system knows only the window that holds the capture. The remembered windowless control
// counts only while its parent is that window; otherwise the window's control is the answer, or
// null when the window is not one of ours.
TControl* GetCaptureControl() {
  TControl* control = FindControl(GetCapture());
  if (control != nullptr && GCaptureControl != nullptr && GCaptureControl->Parent() == control)
    return GCaptureControl;
  return control;
}

void SetCaptureControl(TControl* control) {
  // Release first and clear afterwards: ReleaseCapture sends WM_CAPTURECHANGED at once, and
  // TWinControl::WMCaptureChanged needs GCaptureControl to pass it on to the windowless control
  // that loses the mouse.
  ReleaseCapture();
  GCaptureControl = nullptr;
  if (control == nullptr)
    return;
  TWinControl* window = kpDynamicCast<TWinControl>(control);
  if (window == nullptr) {
    if (control->Parent() == nullptr)
      return;
    // Set before SetCapture, so that mouse messages arriving from then on are routed to this
    // control by RouteMouseToControl.
    GCaptureControl = control;
    window = control->Parent();
  }
  SetCapture(window->Handle());
}

TControl* FindDragTarget(POINT pos, bool allowDisabled) {
  TWinControl* window = nullptr;
  // The window under the point may be an inner part of a system control that has no TWinControl,
  // so the search climbs to the first window that has one.
  for (HWND handle = WindowFromPoint(pos); handle != nullptr && window == nullptr;
       handle = GetAncestor(handle, GA_PARENT))
    window = FindControl(handle);
  if (window == nullptr)
    return nullptr;
  // The system skips disabled windows; they count when allowed.
  while (allowDisabled) {
    POINT local = pos;
    ::ScreenToClient(window->Handle(), &local);
    // Without a child at the point the system returns the window itself, which ends the descent.
    // Otherwise the loop goes one level deeper each time, down to the innermost control.
    HWND child = ChildWindowFromPointEx(window->Handle(), local, CWP_SKIPINVISIBLE);
    TWinControl* inner = child != window->Handle() ? FindControl(child) : nullptr;
    if (inner == nullptr)
      break;
    window = inner;
  }
  // A windowless child at the point goes before the window that carries it.
  if (TControl* control = window->ControlAtPos(window->ScreenToClient(pos), allowDisabled))
    return control;
  return window;
}

// ---- Layout and scaling

void TControl::SetAlign(TAlign value) {
  if (!StoreChanged(FAlign, value))
    return;
  // Leaving an alignment keeps the control where the alignment put it.
  if (value == alNone)
    TakeAnchorReference();
  RequestAlign();
}

void TControl::SetAnchors(TAnchors value) {
  // Bits outside the four anchors are dropped. New anchors count from where the control stands
  // now, hence the fresh reference.
  if (StoreChanged(FAnchors, static_cast<TAnchors>(value & (akLeft | akTop | akRight | akBottom))))
    TakeAnchorReference();
}

void TControl::SetAlignWithMargins(bool value) {
  if (StoreChanged(FAlignWithMargins, value) && FAlign != alNone)
    RequestAlign();
}

void TControl::MarginsChanged(TObject*) {
  if (FAlignWithMargins && FAlign != alNone)
    RequestAlign();
}

// A scale sets the bounds after it scaled the constraints, and applies them then.
void TControl::ConstraintsChanged(TObject*) {
  // Asks for the present bounds again: AdjustRequestedSize applies the new limits to them, and if
  // they still fit, SetBounds finds nothing changed.
  if (!(FControlState & csScaling))
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAutoSize(bool value) {
  if (StoreChanged(FAutoSize, value) && value)
    AdjustSize();
}

// Requesting the present bounds is enough, because SetBounds lets AdjustRequestedSize work out the
// automatic size. Nothing is measured while loading, when children may still be to come.
void TControl::AdjustSize() {
  if (!IsLoading())
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

bool TControl::CanAutoSize(int&, int&) { return true; }

void TControl::AdjustRequestedSize(int& width, int& height) {
  // CanAutoSize may well reach AdjustSize, and so SetBounds, again: the guard ends that there.
  if (FAutoSize && !FAutoSizing && !IsLoading()) {
    int wantedWidth = width;
    int wantedHeight = height;
    FAutoSizing = true;
    bool sized = false;
    try {
      sized = CanAutoSize(wantedWidth, wantedHeight);
    } catch (...) {
      FAutoSizing = false;
      throw;
    }
    FAutoSizing = false;
    if (sized) {
      // The parent's alignment decides one or both sizes, and the automatic size may set only the
      // others: a control at the top keeps the width it is given and chooses its height, and
      // alClient chooses neither.
      if (FAlign != alTop && FAlign != alBottom && FAlign != alClient)
        width = wantedWidth;
      if (FAlign != alLeft && FAlign != alRight && FAlign != alClient)
        height = wantedHeight;
    }
  }
  // Negative sizes become 0, and the constraints come last, so they win over the automatic size as
  // well as over the caller's.
  width = std::max(width, 0);
  height = std::max(height, 0);
  FConstraints->Constrain(width, height);
}

// Decides what new bounds mean. Under csAligning the parent itself is placing the control, and a
// request for another layout would run in a circle. During an anchor move or a scale the anchor
// reference stays. In other cases the caller has chosen a new place, which becomes the reference.
void TControl::BoundsSet() {
  if (FControlState & csAligning)
    return;
  if (!(FControlState & (csAnchorMove | csScaling)))
    TakeAnchorReference();
  if (FAlign != alNone)
    RequestAlign();
}

// The bounds and the parent's size belong together and must be taken at the same moment, since
// later anchor moves are worked out from this pair. A size of 0 by 0 stands for no reference, and
// ArrangeControl then leaves the control alone.
void TControl::TakeAnchorReference() {
  FAnchorReference = BoundsRect();
  FAnchorParentSize = FParent != nullptr ? FParent->AnchorParentSize() : SIZE{0, 0};
}

// Takes the reference even in states in which BoundsSet would keep the old one.
void TControl::UpdateBoundsRect(const RECT& rect) {
  SetBoundsRect(rect);
  TakeAnchorReference();
}

void TControl::RequestAlign() {
  if (FParent != nullptr)
    FParent->AlignControl(this);
}

void TControl::ScaleForPPI(int newPPI) {
  // The csScaling test ignores a call that comes back from within a running scale, which would
  // otherwise scale the control twice.
  if (newPPI <= 0 || newPPI == FCurrentPPI || (FControlState & csScaling))
    return;
  // The parent arranges its children once, after the scale.
  TWinControl* parent = FParent;
  if (parent != nullptr)
    parent->DisableAlign();
  try {
    TControlStateScope scaling(*this, csScaling);
    ChangeScale(newPPI, FCurrentPPI, true);
  } catch (...) {
    // The parent's count must come down on this road too. Left raised, it would keep the parent
    // from arranging its children from then on.
    if (parent != nullptr)
      parent->EnableAlign();
    throw;
  }
  if (parent != nullptr)
    parent->EnableAlign();
}

void TControl::ChangeScale(int m, int d, bool isDpiChange) {
  if (m <= 0 || d <= 0)
    return;
  TControlStateScope scaling(*this, csScaling);
  ScaleMetrics(m, d, isDpiChange);
  // Only now, after ScaleMetrics has stored the new DPI and font, does the automatic size measure
  // anything.
  if (FAutoSize)
    AdjustSize();
}

void TControl::ScaleMetrics(int m, int d, bool isDpiChange) {
  // The place and the size are scaled each on their own, not the right and bottom edges: at 144 /
  // 96 a left of 10 becomes 15 and a width of 75 becomes 113 (112.5 rounded up).
  const int left = MulDiv(FLeft, m, d);
  const int top = MulDiv(FTop, m, d);
  const int width = MulDiv(FWidth, m, d);
  const int height = MulDiv(FHeight, m, d);
  // The limits first, so that they do not hold the new size back.
  FConstraints->SetLimits(MulDiv(FConstraints->MinWidth(), m, d), MulDiv(FConstraints->MinHeight(), m, d),
                          MulDiv(FConstraints->MaxWidth(), m, d), MulDiv(FConstraints->MaxHeight(), m, d));
  const RECT margins = ScaledEdges(FMargins->AsRect(), m, d);
  FMargins->SetBounds(margins.left, margins.top, margins.right, margins.bottom);
  // Children that follow this font copy it while both fonts still have the old DPI, so the copy
  // keeps the height; each takes the new DPI in its own scale.
  if (!FParentFont)
    FFont->SetHeight(MulDiv(FFont->Height(), m, d));
  // A scale that is no change of DPI only enlarges or shrinks; the font's DPI and FCurrentPPI stay
  // as they are.
  if (isDpiChange)
    FFont->SetPixelsPerInch(m);
  // The reference and the parent size it belongs to grow by the same factor, so anchored controls
  // keep their distances. BoundsSet takes no new reference during a scale, so this pair stays in
  // force.
  if (FAnchorParentSize.cx > 0 || FAnchorParentSize.cy > 0) {
    const RECT& reference = FAnchorReference;
    const int referenceLeft = MulDiv(reference.left, m, d);
    const int referenceTop = MulDiv(reference.top, m, d);
    // The new rectangle is complete before it is assigned, which matters because reference is
    // FAnchorReference itself.
    FAnchorReference = RECT{referenceLeft, referenceTop, referenceLeft + MulDiv(reference.right - reference.left, m, d),
                            referenceTop + MulDiv(reference.bottom - reference.top, m, d)};
    FAnchorParentSize = SIZE{MulDiv(FAnchorParentSize.cx, m, d), MulDiv(FAnchorParentSize.cy, m, d)};
  }
  // The auto size waits for the new DPI.
  const bool autoSizing = std::exchange(FAutoSizing, true);
  try {
    SetBounds(left, top, width, height);
  } catch (...) {
    FAutoSizing = autoSizing;
    throw;
  }
  // Puts back the earlier value rather than false, in case the scale was started from within an
  // automatic size.
  FAutoSizing = autoSizing;
  if (isDpiChange)
    FCurrentPPI = m;
}

// --- TWinControl -------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner)
    : TControl(owner), FBrush(MakeOwned<TBrush>()), FPadding(MakeOwned<TPadding>()) {
  // The brush fills the background in WMEraseBkgnd and must match the colour from the start;
  // CMColorChanged keeps the two together later.
  FBrush->SetColor(Color());
  FPadding->OnChange = TNotifyEvent::Bind<&TWinControl::PaddingChanged>(this);
}

TWinControl::~TWinControl() {
  // Reached with a window or children only when the control was deleted without kpFree: no
  // message may reach what is left of the object.
  if (FHandle) {
    SetWindowLongPtrW(FHandle.Get(), GWLP_USERDATA, 0);
    FHandle.Reset();
  }
  FreeControls();
}

// Asks the whole subtree, because freeing this control frees its children with it.
void TWinControl::CheckFree() const {
  inherited::CheckFree();
  for (const TControl* control : FControls)
    control->CheckFree();
}

void TWinControl::BeforeDestruction() {
  // Leaves the parent first, which already destroys the window of a control that has one. The
  // DestroyHandle at the end is for a root control, whose window is still there when the children
  // have gone.
  inherited::BeforeDestruction();
  FreeControls();
  DestroyHandle();
}

void TWinControl::FreeControls() {
  // Each child leaves the list itself when it is freed, also when another component owns it.
  while (!FControls.empty())
    kpFree(FControls.back());
}

void TWinControl::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TWinControl> Handlers[] = {
      {WM_PAINT, &TWinControl::WMPaint},
      {WM_PRINTCLIENT, &TWinControl::WMPrintClient},
      {WM_ERASEBKGND, &TWinControl::WMEraseBkgnd},
      {WM_SIZE, &TWinControl::WMSize},
      {WM_MOVE, &TWinControl::WMMove},
      {WM_SETTEXT, &TWinControl::WMSetText},
      {WM_NOTIFY, &TWinControl::WMNotify},
      {WM_MOUSEWHEEL, &TWinControl::WMMouseWheel},
      {WM_CLOSE, &TWinControl::WMClose},
      {WM_SYSCOMMAND, &TWinControl::WMSysCommand},
      {CM_VISIBLECHANGED, &TWinControl::CMVisibleChanged},
      {CM_ENABLEDCHANGED, &TWinControl::CMEnabledChanged},
      {CM_SHOWINGCHANGED, &TWinControl::CMShowingChanged},
      {CM_FONTCHANGED, &TWinControl::CMFontChanged},
      {CM_COLORCHANGED, &TWinControl::CMColorChanged},
      {CM_SHOWHINTCHANGED, &TWinControl::CMShowHintChanged},
      {CM_RECREATEWND, &TWinControl::CMRecreateWnd},
  };
  if (!kpDispatchMessage(this, Handlers, message) && !DispatchInput(message))
    inherited::Dispatch(message);
}

// A window over a system class scrolls with the wheel itself: the control's wheel events have
// the turn first, then the class's procedure, which hands a turn it does not use to the parent
// window. Every other window sends the turn up the parent chain (TControl).
void TWinControl::WMMouseWheel(TMessage& message) {
  if (FDefWndProc == &DefWindowProcW) {
    inherited::Dispatch(message);
    return;
  }
  // The wrapped class scrolls only when the events left the turn unhandled. The result for a
  // handled turn is 0, as the system expects for WM_MOUSEWHEEL, unlike the 1 of CM_MOUSEWHEEL.
  const TShiftState shift = MouseKeysToShiftState(message.WParam);
  if (DoMouseWheel(shift, static_cast<SHORT>(HIWORD(message.WParam)), MessagePoint(message)))
    message.Result = 0;
  else
    DefaultHandler(message);
}

// The end of the road for messages nobody took. Private messages stop here, since a system class
// could read their numbers as messages of its own. Without a window nothing is done and the result
// stays as it is.
void TWinControl::DefaultHandler(TMessage& message) {
  if (FHandle && !kpIsPrivateMessage(message.Msg))
    message.Result = CallWindowProcW(FDefWndProc, FHandle.Get(), message.Msg, message.WParam, message.LParam);
}

// ---- Children

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    kpListIndexError(index);
  return FControls[index];
}

void TWinControl::InsertControl(TControl* control) {
  // The parent is set before the three CM_PARENT messages, because their handlers read the colour,
  // font and hint setting from it and do nothing without one.
  control->FParent = this;
  FControls.push_back(control);
  InputControlInserted(control);
  control->Perform(CM_PARENTCOLORCHANGED);
  control->Perform(CM_PARENTFONTCHANGED);
  control->Perform(CM_PARENTSHOWHINTCHANGED);
  // Comes after the inherited values, so a window made here starts with the right font and colour.
  // UpdateControlState makes it only if this parent is showing.
  if (TWinControl* windowed = AsWindowed(control))
    windowed->UpdateControlState();
  else
    control->Invalidate();
  // The reference is taken before the layout, from the place the control was given.
  control->TakeAnchorReference();
  if (control->FAlign != alNone && control->FVisible)
    AlignControl(control);
}

void TWinControl::RemoveControl(TControl* control) {
  // Focus and capture are taken away while the control still has its parent and its window. The
  // window goes next, and only then the entry in the list and the parent link, which
  // InvalidateControl also needs.
  InputControlRemoving(control);
  if (TWinControl* windowed = AsWindowed(control))
    windowed->DestroyHandle();
  else if (control->FVisible)
    control->InvalidateControl(true);
  FControls.erase(std::find(FControls.begin(), FControls.end(), control));
  control->FParent = nullptr;
  // The strip of an aligned child is free now, and the others move up.
  if (control->FAlign != alNone && control->FVisible)
    AlignControl(nullptr);
}

void TWinControl::NotifyControls(UINT msg) {
  // A handler may change the list: walk by index, re-reading the count.
  for (size_t i = 0; i < FControls.size(); ++i)
    FControls[i]->Perform(msg);
}

// Searches from the top down and returns the first hit, in client coordinates of this window.
// Windowed children are passed over because the system sends them their own mouse messages, and a
// disabled control lets the one below it answer.
TControl* TWinControl::ControlAtPos(POINT pos, bool allowDisabled) {
  for (size_t i = FControls.size(); i-- > 0;) {
    TControl* control = FControls[i];
    if (AsWindowed(control) != nullptr || !control->Visible() || !(control->Enabled() || allowDisabled))
      continue;
    const RECT bounds = control->BoundsRect();
    if (!PtInRect(&bounds, pos))
      continue;
    // The control is asked in its own coordinates: with the control at (20, 10), the point (30,
    // 25) becomes (10, 15).
    const POINT local{pos.x - bounds.left, pos.y - bounds.top};
    if (control->Perform(CM_HITTEST, 0, TCMHitTest::Pack(local)) != 0)
      return control;
  }
  return nullptr;
}

// SetWindowPos puts a window below the one it is given, so the right neighbour is the next sibling
// above that already has a window. The control must be in the list, since the search starts one
// place after it. With none above it goes to the top.
HWND TWinControl::PrecedingWindow(const TControl* control) const {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  for (++it; it != FControls.end(); ++it)
    if (TWinControl* windowed = AsWindowed(*it); windowed != nullptr && windowed->HandleAllocated())
      return windowed->FHandle.Get();
  return HWND_TOP;
}

// ---- Window

HWND TWinControl::Handle() {
  HandleNeeded();
  return FHandle.Get();
}

void TWinControl::HandleNeeded() {
  // A control that is being destroyed gets no new window, so Handle() can return null then.
  if (FHandle || IsDestroying())
    return;
  // A child window can only be made inside an existing parent window, so the chain is built from
  // the root down.
  if (Parent() != nullptr)
    Parent()->HandleNeeded();
  CreateHandle();
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = Text();
  params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (Parent() != nullptr || FParentWindow != nullptr ? WS_CHILD : WS_POPUP);
  if (!Enabled())
    params.Style |= WS_DISABLED;
  params.X = Left();
  params.Y = Top();
  params.Width = Width();
  params.Height = Height();
  params.WndParent = Parent() != nullptr ? Parent()->Handle() : FParentWindow;
  params.WindowClass.style = CS_HREDRAW | CS_VREDRAW | ((ControlStyle() & csDoubleClicks) ? CS_DBLCLKS : 0);
  // This procedure is not the one the window gets: CreateWnd keeps it in FDefWndProc for the
  // default handling, and RegisterWindowClass puts WindowProcedure in its place.
  params.WindowClass.lpfnWndProc = &DefWindowProcW;
  params.WindowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  params.WinClassName = ClassName();
}

void TWinControl::CreateSubClass(TCreateParams& params, const wchar_t* className) {
  // The DC kinds would share one DC among the windows of our class and the system's, and the
  // global flag belongs to the library that registered the class.
  constexpr UINT kStylesOff = CS_OWNDC | CS_CLASSDC | CS_PARENTDC | CS_GLOBALCLASS;
  constexpr UINT kStylesOn = CS_HREDRAW | CS_VREDRAW;
  WNDCLASSW system{};
  if (!GetClassInfoW(GetModuleHandleW(nullptr), className, &system))
    RaiseFmt<EInvalidOperation>(L"Window class %s is not registered", className);
  // Everything else stays, the extra bytes included: the class's own procedure becomes FDefWndProc
  // and goes on using them. The class name is cleared because RegisterWindowClass fills in ours.
  system.style = (system.style & ~kStylesOff) | kStylesOn;
  system.lpszMenuName = nullptr;
  system.lpszClassName = nullptr;
  params.WindowClass = system;
}

void TWinControl::RegisterWindowClass(TCreateParams& params) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW registered{};
  // The class is registered once, by the first control with this name, and its style, cursor and
  // brush hold for later ones. A class of that name with another procedure is refused, since its
  // messages would not reach the control.
  if (GetClassInfoW(instance, params.WinClassName.c_str(), &registered)) {
    if (registered.lpfnWndProc != &TWinControl::WindowProcedure)
      RaiseFmt<EInvalidOperation>(L"Window class %s belongs to another window procedure", params.WinClassName);
    return;
  }
  params.WindowClass.lpfnWndProc = &TWinControl::WindowProcedure;
  params.WindowClass.hInstance = instance;
  params.WindowClass.lpszClassName = params.WinClassName.c_str();
  if (RegisterClassW(&params.WindowClass) == 0)
    RaiseOSError(L"RegisterClass", GetLastError());
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  if ((params.Style & WS_CHILD) != 0 && params.WndParent == nullptr)
    NoParentWindowError(this);
  // Must be read before RegisterWindowClass, which overwrites lpfnWndProc.
  FDefWndProc = params.WindowClass.lpfnWndProc != nullptr ? params.WindowClass.lpfnWndProc : &DefWindowProcW;
  RegisterWindowClass(params);
  GCreatingControl = this;
  HWND window = CreateWindowExW(params.ExStyle, params.WinClassName.c_str(), params.Caption.c_str(), params.Style,
                                params.X, params.Y, params.Width, params.Height, params.WndParent, nullptr,
                                GetModuleHandleW(nullptr), params.Param);
  // Read at once, before another call can replace the thread's last error.
  const DWORD error = GetLastError();
  GCreatingControl = nullptr;
  if (window == nullptr)
    RaiseOSError(L"CreateWindowEx", error);
  // Only needed when no message came through WindowProcedure during the creation to bind the
  // window there.
  if (!FHandle)
    BindWindow(window);
}

void TWinControl::CreateHandle() {
  if (FHandle)
    return;
  CreateWnd();
  // Windows are made when they are needed and not in the order of the list, so each new one is
  // moved to its place among the siblings. Then UpdateBounds reads back the bounds that the system
  // really gave.
  if (Parent() != nullptr)
    SetWindowPos(FHandle.Get(), Parent()->PrecedingWindow(this), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  UpdateBounds();
}

void TWinControl::BindWindow(HWND window) noexcept {
  FHandle.Reset(window);
  // The way back from a window to its control: WindowProcedure and FindControl read it, so
  // GWLP_USERDATA of these windows must not be used for anything else.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Cuts the link in both directions without destroying the window, which is already on its way out.
// FShowing is reset so that a window made later is announced with CM_SHOWINGCHANGED again.
void TWinControl::WindowDestroyed() noexcept {
  SetWindowLongPtrW(FHandle.Get(), GWLP_USERDATA, 0);
  static_cast<void>(FHandle.Release());
  FShowing = false;
}

void TWinControl::DestroyWnd() {
  if (!FHandle)
    return;
  // Kept aside because FHandle is normally empty by the time DestroyWindow returns, and the test
  // at the end compares with it.
  const HWND window = FHandle.Get();
  SetControlState(ControlState() | csDestroyingHandle);
  // WM_NCDESTROY lets go of the handle (WindowProcedure).
  DestroyWindow(window);
  SetControlState(ControlState() & ~csDestroyingHandle);
  // A window of another thread outlives the call: it is cut off from the control instead.
  if (FHandle.Get() == window)
    WindowDestroyed();
}

// The children's windows go first, each through its own control. The system would destroy them
// along with the parent, but without the children's DestroyWnd and its csDestroyingHandle state.
void TWinControl::DestroyHandle() {
  if (!FHandle)
    return;
  for (size_t i = 0; i < FControls.size(); ++i)
    if (TWinControl* windowed = AsWindowed(FControls[i]))
      windowed->DestroyHandle();
  DestroyWnd();
}

void TWinControl::RecreateWnd() {
  if (HandleAllocated())
    Perform(CM_RECREATEWND);
}

void TWinControl::SetParentWindow(HWND value) {
  if (Parent() != nullptr || value == FParentWindow)
    return;
  // The foreign parent is given to the system at creation, so the old window has to go and a new
  // one is made if the control is to show. While the control has a Parent the value is ignored.
  DestroyHandle();
  FParentWindow = value;
  UpdateControlState();
}

void TWinControl::UpdateBounds() {
  if (!FHandle)
    return;
  RECT bounds{};
  GetWindowRect(FHandle.Get(), &bounds);
  // The system reports screen coordinates, but a child's bounds count from its parent's client
  // area: with that at (100, 100), a window at (110, 120) gets Left 10 and Top 20. Other windows
  // keep screen coordinates.
  if ((GetWindowLongPtrW(FHandle.Get(), GWL_STYLE) & WS_CHILD) != 0)
    MapWindowPoints(HWND_DESKTOP, ::GetParent(FHandle.Get()), reinterpret_cast<POINT*>(&bounds), 2);
  StoreBounds(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  AdjustRequestedSize(width, height);
  if (left == Left() && top == Top() && width == Width() && height == Height())
    return;
  if (FHandle) {
    // The window reports its new size with WM_SIZE, which realigns and runs Resize.
    SetWindowPos(FHandle.Get(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateBounds();
  } else {
    // Without a window no WM_SIZE will come, so the layout of the children, the notification and
    // Resize are done here, the layout first.
    const bool resized = StoreBounds(left, top, width, height);
    if (resized)
      Realign();
    BoundsChanged(resized);
  }
  BoundsSet();
}

RECT TWinControl::GetClientRect() {
  if (!FHandle)
    return TControl::GetClientRect();
  RECT rect{};
  ::GetClientRect(FHandle.Get(), &rect);
  return rect;
}

// Ends the climb of TControl::ClientOrigin. Asking for Handle() makes the window if there is none
// yet, and with it the windows of the parents.
POINT TWinControl::ClientOrigin() {
  POINT origin{0, 0};
  ::ClientToScreen(Handle(), &origin);
  return origin;
}

void TWinControl::SetZOrder(bool topMost) {
  TControl::SetZOrder(topMost);
  if (FHandle)
    SetWindowPos(FHandle.Get(), topMost ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Catches up on what had to wait: while loading, AlignControl only notes its request and
// UpdateShowing counts the control as hidden.
void TWinControl::Loaded() {
  inherited::Loaded();
  if (FAlignPending)
    Realign();
  UpdateControlState();
}

// ---- Showing

void TWinControl::UpdateControlState() { UpdateShowing(Parent() != nullptr ? Parent()->Showing() : IsWindowRoot()); }

void TWinControl::UpdateShowing(bool parentShowing) {
  // The parent's state comes in as an argument, because children are shown before their parent has
  // set FShowing and asking the parent would still give the old answer.
  const bool show = parentShowing && Visible() && !IsLoading() && !IsDestroying();
  auto updateChildren = [this](bool shown) {
    for (size_t i = 0; i < FControls.size(); ++i)
      if (TWinControl* windowed = AsWindowed(FControls[i]))
        windowed->UpdateShowing(shown);
  };
  // Children show before their parent and hide after it, so the parent never appears half-built.
  if (show) {
    if (!FHandle)
      CreateHandle();
    updateChildren(true);
  }
  if (FHandle && FShowing != show) {
    // Set before the message, since CMShowingChanged reads it to choose between showing and
    // hiding, and turned back if a handler throws, so that the next call tries again.
    FShowing = show;
    try {
      Perform(CM_SHOWINGCHANGED);
    } catch (...) {
      FShowing = !show;
      throw;
    }
  }
  if (!show)
    updateChildren(false);
}

// ---- Painting

void TWinControl::Invalidate() {
  if (!FHandle)
    return;
  // Such a control draws in its frame as well, and InvalidateRect reaches only the client area;
  // RDW_FRAME adds the rest.
  if (ControlStyle() & csNeedsBorderPaint)
    RedrawWindow(FHandle.Get(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | ((ControlStyle() & csOpaque) ? 0 : RDW_ERASE));
  else
    InvalidateRect(FHandle.Get(), nullptr, !(ControlStyle() & csOpaque));
}

void TWinControl::Update() {
  if (FHandle)
    UpdateWindow(FHandle.Get());
}

void TWinControl::PaintHandler(HDC dc) {
  {
    // Opaque children are cut out of the clip region only while the window paints itself, which
    // avoids painting the same pixels twice. The block ends before PaintControls so that the
    // restored DC lets those children draw.
    TSavedDC saved(dc);
    for (TControl* control : FControls)
      if (AsWindowed(control) == nullptr && control->Visible() && (control->ControlStyle() & csOpaque)) {
        const RECT bounds = control->BoundsRect();
        ExcludeClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
      }
    PaintWindow(dc);
  }
  PaintControls(dc, nullptr);
}

void TWinControl::PaintWindow(HDC dc) {
  // The system's default procedure would validate the update region and paint nothing; a wrapped
  // system class paints its client area into the DC (WM_PRINTCLIENT: a WM_PAINT with a DC is
  // taken as a plain WM_PAINT by some classes).
  if (FDefWndProc == &DefWindowProcW)
    return;
  TMessage message{WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT, 0};
  DefaultHandler(message);
}

bool TWinControl::HasWindowlessChild() const noexcept {
  return std::any_of(FControls.begin(), FControls.end(), [](TControl* control) { return AsWindowed(control) == nullptr; });
}

void TWinControl::PaintControls(HDC dc, TControl* first) {
  auto it = first != nullptr ? std::find(FControls.begin(), FControls.end(), first) : FControls.begin();
  for (; it != FControls.end(); ++it) {
    TControl* control = *it;
    const RECT bounds = control->BoundsRect();
    if (AsWindowed(control) != nullptr || !control->Visible() || !RectVisible(dc, &bounds))
      continue;
    // Each child gets the DC with its own corner at (0, 0) and clipped to its size, and the next
    // child gets it back unchanged. The clip comes after the move because its coordinates are
    // logical ones.
    TSavedDC saved(dc);
    MoveWindowOrg(dc, bounds.left, bounds.top);
    IntersectClipRect(dc, 0, 0, control->Width(), control->Height());
    control->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  }
}

// Draws the control and everything in it into a foreign DC without help from the system.
// Windowless children come with WM_PAINT through PaintHandler; the windowed ones, which that
// leaves out, follow recursively at their own places.
void TWinControl::PaintTo(HDC dc, int x, int y) {
  TSavedDC saved(dc);
  MoveWindowOrg(dc, x, y);
  IntersectClipRect(dc, 0, 0, Width(), Height());
  Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  for (size_t i = 0; i < FControls.size(); ++i)
    if (TWinControl* windowed = AsWindowed(FControls[i]); windowed != nullptr && windowed->Visible())
      windowed->PaintTo(dc, windowed->Left(), windowed->Top());
}

// ---- The window procedure

LRESULT CALLBACK TWinControl::WindowProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (control == nullptr) {
    // Taken and cleared in one step: another window made while this one is being created must not
    // be bound to the same control. Without a candidate the window is one that was already cut
    // off, and the system's default serves it.
    control = std::exchange(GCreatingControl, nullptr);
    if (control == nullptr)
      return DefWindowProcW(window, msg, wParam, lParam);
    control->BindWindow(window);
  }
  // Any process on the desktop can send to this window; private messages come through Perform.
  if (kpIsPrivateMessage(msg) && msg != CM_RELEASE)
    return 0;
  if (kpIsSentFromAnotherThread(window, msg) && !control->TakesFromAnotherThread(msg))
    return 0;
  TMessage message{msg, wParam, lParam, 0};
  // An exception must not run on through the system's code that called this procedure. It is
  // reported here, and the result holds whatever the handlers had set.
  try {
    control->WindowProc()(message);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  // The last message a window gets. The control lets go of it only afterwards, so its handlers
  // still have the handle.
  if (msg == WM_NCDESTROY)
    control->WindowDestroyed();
  return message.Result;
}

// The process's own threads send a control nothing of these; the system sends them on the
// window's thread. A wrapped system class reads pointers from the messages of its own range.
bool TWinControl::TakesFromAnotherThread(UINT msg) const noexcept {
  if (kpIsOwnThreadMessage(msg))
    return false;
  return !(WrapsSystemClass() && msg >= WM_USER && msg < WM_APP);
}

TWinControl* FindControl(HWND window) {
  if (window == nullptr)
    return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The stored value is a pointer only within this process.
  if (process != GetCurrentProcessId())
    return nullptr;
  // Only a window with our procedure is sure to hold a control in its user data. After
  // WindowDestroyed the value is 0, so even then the answer can be null.
  if (GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&TWinControl::WindowProcedure))
    return nullptr;
  return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// ---- Message handlers

void TWinControl::WMPaint(TMessage& message) {
  // A DC in the message comes from Perform, as in PaintTo, and is drawn on directly. Without one
  // this is the system's paint request, which needs BeginPaint.
  if (HDC dc = TWMPaint(message).DC()) {
    PaintHandler(dc);
    return;
  }
  // A system class may take its update region with a BeginPaint of its own (the rich edit does),
  // which would find nothing left after ours; without windowless children to paint it has the
  // whole message.
  if (FDefWndProc != &DefWindowProcW && !HasWindowlessChild()) {
    DefaultHandler(message);
    return;
  }
  TPaintScope paint(FHandle.Get());
  if (paint.DC() != nullptr)
    PaintHandler(paint.DC());
}

void TWinControl::WMPrintClient(TMessage& message) {
  const TWMPaint print(message);
  if (print.DC() == nullptr || ((print.Flags() & PRF_CHECKVISIBLE) != 0 && !Visible()))
    return;
  PaintHandler(print.DC());
}

void TWinControl::WMEraseBkgnd(TMessage& message) {
  HDC dc = TWMPaint(message).DC();
  if (dc == nullptr)
    return;
  const RECT client = GetClientRect();
  FillRect(dc, &client, FBrush->Handle());
  // Tells BeginPaint that the background is done; without a DC the result stays 0.
  message.Result = 1;
}

void TWinControl::WMSize(TMessage& message) {
  // The fields are brought up to date first, so the handlers that follow see the new size. The
  // children are arranged before Resize, so OnResize finds them in place.
  UpdateBounds();
  inherited::Dispatch(message);
  Realign();
  if (!IsLoading())
    Resize();
}

void TWinControl::WMMove(TMessage& message) {
  UpdateBounds();
  inherited::Dispatch(message);
}

void TWinControl::WMSetText(TMessage& message) {
  // The window keeps its own copy; the control's follows, also when someone else set the text.
  DefaultHandler(message);
  inherited::Dispatch(message);
}

// A control closes with its form, never by itself: the default procedure would destroy the window
// under the control.
void TWinControl::WMClose(TMessage&) {}

// A window command changes a window as its frame and window menu would: a child has neither, and
// a hidden window shows only when its control shows it (restored, maximized or minimized, the
// system would show it). Closing a hidden form goes its own road (WM_CLOSE, Close).
void TWinControl::WMSysCommand(TMessage& message) {
  if (!FHandle || (GetWindowLongPtrW(FHandle.Get(), GWL_STYLE) & WS_CHILD) != 0)
    return;
  // The system uses the low four bits of the command for itself: 0xF012, say, is SC_MOVE, 0xF010,
  // with such bits.
  const WPARAM command = message.WParam & 0xFFF0;
  const bool shows = command == SC_RESTORE || command == SC_MAXIMIZE || command == SC_MINIMIZE;
  if (shows && !IsWindowVisible(FHandle.Get()))
    return;
  DefaultHandler(message);
}

void TWinControl::WMNotify(TMessage& message) {
  // A notification sent from another thread may come from another process, where its pointer
  // means nothing; the system's controls notify on their own thread, and a posted one never
  // arrives (Platform.MessageFilter.h).
  const auto* header = reinterpret_cast<const NMHDR*>(message.LParam);
  if (header != nullptr && !kpIsSentFromAnotherThread(FHandle.Get(), WM_NOTIFY)) {
    TWinControl* child = FindControl(header->hwndFrom);
    // Sent back only to a direct child, which then handles its own notification as CN_NOTIFY.
    // Others, such as one from a window deeper inside, get the default handling.
    if (child != nullptr && child->Parent() == this) {
      message.Result = child->Perform(CN_NOTIFY, message.WParam, message.LParam);
      return;
    }
  }
  inherited::Dispatch(message);
}

void TWinControl::CMVisibleChanged(TMessage&) { UpdateControlState(); }

void TWinControl::CMEnabledChanged(TMessage&) {
  if (FHandle)
    EnableWindow(FHandle.Get(), Enabled());
}

void TWinControl::CMShowingChanged(TMessage&) {
  SetWindowPos(FHandle.Get(), nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (FShowing ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TWinControl::CMFontChanged(TMessage& message) {
  inherited::Dispatch(message);
  NotifyControls(CM_PARENTFONTCHANGED);
}

void TWinControl::CMColorChanged(TMessage& message) {
  // The inherited handler only marks the window for repainting, so the brush set after it is
  // already the new one when the background is erased.
  inherited::Dispatch(message);
  FBrush->SetColor(Color());
  NotifyControls(CM_PARENTCOLORCHANGED);
}

void TWinControl::CMShowHintChanged(TMessage&) { NotifyControls(CM_PARENTSHOWHINTCHANGED); }

void TWinControl::CMRecreateWnd(TMessage&) {
  if (!FHandle)
    return;
  // The new window is made here only if the control is showing; otherwise it waits until someone
  // asks for the handle.
  DestroyHandle();
  UpdateControlState();
}

// --- TWinControl: input ------------------------------------------------------------------------

namespace {

bool IsRoutedMouseMessage(UINT msg) {
  // The wheel carries screen coordinates and belongs to the focused control.
  return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL && msg != WM_MOUSEHWHEEL;
}

// The dialog code a control must answer to keep Key from the form.
UINT DialogCodeForKey(WPARAM key) {
  // A result of 0 stands for a key the form is not asked about; CNKeyDown lets it go straight to
  // the control.
  switch (key) {
    case VK_TAB:
      return DLGC_WANTTAB;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      return DLGC_WANTARROWS;
    case VK_RETURN:
    case VK_EXECUTE:
    case VK_ESCAPE:
    case VK_CANCEL:
      return DLGC_WANTALLKEYS;
    default:
      return 0;
  }
}

}  // namespace

bool TWinControl::DispatchInput(TMessage& message) {
  static constexpr TMessageHandler<TWinControl> Handlers[] = {
      {WM_SETFOCUS, &TWinControl::WMSetFocus},
      {WM_KEYDOWN, &TWinControl::WMKeyDown},
      {WM_SYSKEYDOWN, &TWinControl::WMKeyDown},
      {WM_KEYUP, &TWinControl::WMKeyUp},
      {WM_SYSKEYUP, &TWinControl::WMKeyUp},
      {WM_CHAR, &TWinControl::WMChar},
      {WM_SETCURSOR, &TWinControl::WMSetCursor},
      {WM_CAPTURECHANGED, &TWinControl::WMCaptureChanged},
      {WM_CONTEXTMENU, &TWinControl::WMContextMenu},
      {WM_GESTURE, &TWinControl::WMGesture},
      {CN_KEYDOWN, &TWinControl::CNKeyDown},
      {CN_SYSKEYDOWN, &TWinControl::CNKeyDown},
      {CN_CHAR, &TWinControl::CNChar},
      {CN_SYSCHAR, &TWinControl::CNSysChar},
      {CM_DIALOGKEY, &TWinControl::CMBroadcast},
      {CM_DIALOGCHAR, &TWinControl::CMBroadcast},
      {CM_FOCUSCHANGED, &TWinControl::CMBroadcast},
      {CM_ENTER, &TWinControl::CMEnter},
      {CM_EXIT, &TWinControl::CMExit},
  };
  return kpDispatchMessage(this, Handlers, message);
}

// Windowless children have their turn before this control's own handlers: a mouse message that one
// of them takes does not reach Dispatch here.
void TWinControl::WndProc(TMessage& message) {
  if (IsRoutedMouseMessage(message.Msg) && RouteMouseToControl(message)) {
    // The window's default handling still follows a child's, as for its own messages (a right
    // release makes WM_CONTEXTMENU there).
    if (message.Result == 0 && FHandle)
      DefaultHandler(message);
    return;
  }
  inherited::WndProc(message);
}

bool TWinControl::RouteMouseToControl(TMessage& message) {
  TControl* control = nullptr;
  POINT point = MessagePoint(message);
  // With the capture on this window, position does not count: the capturing child gets the
  // message, or the window itself if none of its children captured.
  if (FHandle && GetCapture() == FHandle.Get())
    control = GCaptureControl != nullptr && GCaptureControl->Parent() == this ? GCaptureControl : nullptr;
  else
    control = ControlAtPos(point, false);
  if (control == nullptr)
    return false;
  // Turned into the child's coordinates. With a capture they can be negative: the point (5, 5) is
  // (-15, -5) for a child at (20, 10), and MessagePoint reads it back as signed.
  point.x -= control->Left();
  point.y -= control->Top();
  message.Result = control->Perform(message.Msg, message.WParam, TCMHitTest::Pack(point));
  return true;
}

void TWinControl::Broadcast(TMessage& message) {
  // A handler may change the list: walk by index, re-reading the count.
  for (size_t i = 0; i < FControls.size(); ++i) {
    // A copy, because the handler may replace the control's procedure while it runs. The first
    // child that answers with something other than 0 ends the round.
    const TKelpWndMethod road = FControls[i]->WindowProc();
    road(message);
    if (message.Result != 0)
      return;
  }
}

void TWinControl::InputControlInserted(TControl* control) {
  TWinControl* windowed = AsWindowed(control);
  if (windowed == nullptr)
    return;
  FTabList.push_back(windowed);
  // A tab order set before there was a parent waits in FWantedTabOrder, where -1 means none, and
  // is applied once the control is in the list.
  if (windowed->FWantedTabOrder >= 0)
    windowed->SetTabOrder(std::exchange(windowed->FWantedTabOrder, -1));
}

void TWinControl::InputControlRemoving(TControl* control) {
  if (GCaptureControl == control)
    SetCaptureControl(nullptr);
  TWinControl* windowed = AsWindowed(control);
  if (windowed == nullptr)
    return;
  // Before its window goes: the form must not send a control that leaves CM_EXIT.
  if (TCustomForm* form = GetParentForm(control))
    form->DefocusControl(windowed, true);
  FTabList.erase(std::find(FTabList.begin(), FTabList.end(), windowed));
}

// ---- Focus

bool TWinControl::CanFocus() {
  if (GetParentForm(this) == nullptr)
    return false;
  // Goes up to and including the root, since one hidden or disabled parent is enough to keep the
  // focus out.
  for (const TControl* control = this; control != nullptr; control = control->Parent())
    if (!control->Visible() || !control->Enabled())
      return false;
  return true;
}

bool TWinControl::Focused() { return FHandle && GetFocus() == FHandle.Get(); }

void TWinControl::SetFocus() {
  if (TCustomForm* form = GetParentForm(this)) {
    form->FocusControl(this);
    return;
  }
  // Without a form the control may still live in a foreign window, which the root must then have.
  // The system's focus is set directly in that case.
  TWinControl* root = this;
  while (root->Parent() != nullptr)
    root = root->Parent();
  if (root->ParentWindow() == nullptr)
    NoParentWindowError(this);
  ::SetFocus(Handle());
}

bool TWinControl::ContainsControl(const TControl* control) const {
  for (; control != nullptr; control = control->Parent())
    if (control == this)
      return true;
  return false;
}

int TWinControl::TabOrder() const {
  if (Parent() == nullptr)
    return -1;
  const std::vector<TWinControl*>& list = Parent()->FTabList;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TWinControl::SetTabOrder(int value) {
  if (Parent() == nullptr) {
    FWantedTabOrder = value;
    return;
  }
  std::vector<TWinControl*>& list = Parent()->FTabList;
  // The list holds this control, so the range is not empty. In a list of four, 10 becomes 3 and -1
  // becomes 0.
  const int wanted = std::clamp(value, 0, static_cast<int>(list.size()) - 1);
  // Taken out first, so the index counts in the finished list: moving A to 1 in A, B, C leaves B,
  // C and then gives B, A, C.
  list.erase(list.begin() + TabOrder());
  list.insert(list.begin() + wanted, this);
}

// Depth first: a container stands directly before its own children, so the order runs through one
// container before the next.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) {
  for (TWinControl* control : FTabList) {
    list.push_back(control);
    control->GetTabOrderList(list);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* from, bool forward, bool checkTabStop, bool checkParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  const int count = static_cast<int>(list.size());
  if (count == 0)
    return nullptr;
  int start = static_cast<int>(std::find(list.begin(), list.end(), from) - list.begin());
  // An unknown or null control starts so that the first step lands on the end wanted: forward from
  // count - 1 to 0, backward from 0 to count - 1.
  if (start == count)
    start = forward ? count - 1 : 0;
  int i = start;
  do {
    // Adding count - 1 steps back without a negative remainder. The loop ends after it has tested
    // the start itself, so the same control can come back when it is the only one that fits.
    i = forward ? (i + 1) % count : (i + count - 1) % count;
    TWinControl* control = list[i];
    if (control->CanFocus() && (!checkTabStop || control->TabStop()) && (!checkParent || control->Parent() == this))
      return control;
  } while (i != start);
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* from, bool forward, bool checkTabStop) {
  // When tab stops count, the whole subtree is searched; when they do not, only direct children of
  // this control are candidates.
  if (TWinControl* next = FindNextControl(from, forward, checkTabStop, !checkTabStop))
    next->SetFocus();
}

void TWinControl::DoEnter() {
  if (OnEnter)
    OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit)
    OnExit(this);
}

void TWinControl::WMSetFocus(TMessage& message) {
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && !form->SetFocusedControl(this))
    return;
  inherited::Dispatch(message);
}

void TWinControl::CMEnter(TMessage&) { DoEnter(); }

void TWinControl::CMExit(TMessage&) { DoExit(); }

// A windowed child handles these messages the same way, so they travel down the tree until a
// control answers.
void TWinControl::CMBroadcast(TMessage& message) { Broadcast(message); }

// ---- Keyboard

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown)
    OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp)
    OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(wchar_t& key) {
  if (OnKeyPress)
    OnKeyPress(this, key);
}

// A key that KeyDown (KeyUp, KeyPress) sets to 0 is consumed: the default procedure never sees it.
void TWinControl::WMKeyDown(TMessage& message) {
  WORD key = static_cast<WORD>(message.WParam);
  KeyDown(key, KeyDataToShiftState(message.LParam));
  // The handler may also put another key in place of the first, and the default procedure then
  // works with that one.
  message.WParam = key;
  if (key != 0)
    inherited::Dispatch(message);
}

void TWinControl::WMKeyUp(TMessage& message) {
  WORD key = static_cast<WORD>(message.WParam);
  KeyUp(key, KeyDataToShiftState(message.LParam));
  message.WParam = key;
  if (key != 0)
    inherited::Dispatch(message);
}

void TWinControl::WMChar(TMessage& message) {
  wchar_t key = static_cast<wchar_t>(message.WParam);
  KeyPress(key);
  message.WParam = key;
  if (key != 0)
    inherited::Dispatch(message);
}

LRESULT TWinControl::PerformOnForm(UINT msg, const TMessage& message) {
  TCustomForm* form = GetParentForm(this);
  // Without a form the answer is 0, the same as from a form that did not want the key.
  return form != nullptr ? form->Perform(msg, message.WParam, message.LParam) : 0;
}

bool TWinControl::IsMenuKey(TMessage& message) {
  // The nearest menu wins: the control's own, then those of its parents outwards, and last the
  // form's shortcuts.
  for (TControl* control = this; control != nullptr; control = control->Parent())
    if (control->PopupMenu() != nullptr && control->PopupMenu()->IsShortCut(message))
      return true;
  TCustomForm* form = GetParentForm(this);
  return form != nullptr && form->IsShortCut(message);
}

// The key stage: a result of 1 keeps the key from the loop's translation and dispatch.
void TWinControl::CNKeyDown(TMessage& message) {
  // Set in advance for the two early returns, which both mean that the key is used up.
  message.Result = 1;
  if (IsMenuKey(message))
    return;
  const UINT wanted = DialogCodeForKey(message.WParam);
  // The form gets the key only if the control declines twice, by CM_WANTSPECIALKEY and by its
  // dialog code. A control that answers WM_GETDLGCODE with DLGC_WANTTAB thus keeps Tab, and the
  // form is not asked.
  if (wanted != 0 && Perform(CM_WANTSPECIALKEY, message.WParam, message.LParam) == 0 &&
      (Perform(WM_GETDLGCODE) & wanted) == 0 && PerformOnForm(CM_DIALOGKEY, message) != 0)
    return;
  message.Result = 0;
}

void TWinControl::CNChar(TMessage& message) {
  message.Result = 1;
  // A control that takes characters keeps them; for the others the form may treat the character as
  // an accelerator.
  if ((Perform(WM_GETDLGCODE) & DLGC_WANTCHARS) == 0 && PerformOnForm(CM_DIALOGCHAR, message) != 0)
    return;
  message.Result = 0;
}

// Alt and a character is an accelerator wherever the focus is; Alt and Space opens the system
// menu.
void TWinControl::CNSysChar(TMessage& message) {
  if (message.WParam != VK_SPACE)
    message.Result = PerformOnForm(CM_DIALOGCHAR, message);
}

// For the message loop, before it translates: true means that the key is used up and must not be
// dispatched. A running drag is asked first, then the control of the window with the capture or
// else of the message's window, found by climbing to the first window that has one.
bool kpIsKeyMessage(const MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST)
    return false;
  if (TControlDrag::IsKeyMessage(message))
    return true;
  HWND window = GetCapture();
  if (window == nullptr)
    window = message.hwnd;
  TWinControl* control = nullptr;
  for (; window != nullptr && control == nullptr; window = GetAncestor(window, GA_PARENT))
    control = FindControl(window);
  // The private key messages lie at a fixed distance from the system's, so WM_KEYDOWN arrives as
  // CN_KEYDOWN.
  return control != nullptr && control->Perform(CN_BASE + message.message, message.wParam, message.lParam) != 0;
}

// ---- Mouse

void TWinControl::WMCaptureChanged(TMessage& message) {
  if (GCaptureControl != nullptr && GCaptureControl->Parent() == this) {
    // Cleared before the call, so the control already counts as without the capture while its
    // handler runs.
    std::exchange(GCaptureControl, nullptr)->Perform(message.Msg, message.WParam, message.LParam);
    return;
  }
  inherited::Dispatch(message);
}

void TWinControl::WMContextMenu(TMessage& message) {
  if (message.Result != 0)
    return;
  const POINT screen = MessagePoint(message);
  // With the mouse, a windowless child under the pointer is asked first. A request from the
  // keyboard has no position and belongs to this control. The answer 0 leaves the request to this
  // control's own handling.
  if (!IsMenuKeyPoint(screen))
    if (TControl* control = ControlAtPos(ScreenToClient(screen), false))
      message.Result = control->Perform(WM_CONTEXTMENU, message.WParam, message.LParam);
  if (message.Result == 0)
    inherited::Dispatch(message);
}

// A handled gesture's record is closed here; an unhandled one goes on to the system's handling,
// which closes it.
void TWinControl::WMGesture(TMessage& message) {
  GESTUREINFO info{};
  info.cbSize = sizeof(info);
  const auto handle = reinterpret_cast<HGESTUREINFO>(message.LParam);
  bool handled = false;
  // If the record cannot be read, handled stays false and the message takes the ordinary way.
  if (GetGestureInfo(handle, &info)) {
    TGestureEventInfo eventInfo;
    eventInfo.GestureID = info.dwID;
    eventInfo.Flags = info.dwFlags;
    eventInfo.Location = ScreenToClient(POINT{info.ptsLocation.x, info.ptsLocation.y});
    eventInfo.Arguments = info.ullArguments;
    DoGesture(eventInfo, handled);
  }
  if (handled) {
    TGestureInfoHandle closed(handle);
    message.Result = 0;
  } else {
    inherited::Dispatch(message);
  }
}

void TWinControl::WMSetCursor(TMessage& message) {
  const bool overClient = FHandle && reinterpret_cast<HWND>(message.WParam) == FHandle.Get() &&
                          static_cast<SHORT>(LOWORD(message.LParam)) == HTCLIENT;
  // The first that applies wins: the cursor set for the whole screen, the hook, the windowless
  // child under the pointer, this control, and last the default handling. A result of 1 tells the
  // system that the cursor is set.
  if (overClient && TScreen::Cursor() != crDefault) {
    ::SetCursor(TScreen::Cursors(TScreen::Cursor()));
    message.Result = 1;
    return;
  }
  if (ControlCursorHook != nullptr && ControlCursorHook(this, message))
    return;
  if (overClient) {
    POINT cursorPos{};
    // The message carries no position, so the pointer is asked for its own.
    GetCursorPos(&cursorPos);
    TCursor cursor = crDefault;
    if (TControl* control = ControlAtPos(ScreenToClient(cursorPos), false))
      cursor = control->Cursor();
    if (cursor == crDefault)
      cursor = Cursor();
    if (cursor != crDefault) {
      ::SetCursor(TScreen::Cursors(cursor));
      message.Result = 1;
      return;
    }
  }
  inherited::Dispatch(message);
}

// ---- Layout of the children

void TWinControl::PaddingChanged(TObject*) { Realign(); }

void TWinControl::EnableAlign() {
  // Calls must pair with DisableAlign, and one too many is ignored. With two levels open the first
  // call only counts down; the second makes the layout, and only if one was asked for meanwhile.
  if (FAlignLevel == 0)
    return;
  if (--FAlignLevel == 0 && FAlignPending)
    Realign();
}

void TWinControl::Realign() { AlignControl(nullptr); }

void TWinControl::AlignControl(TControl* control) {
  if (IsDestroying())
    return;
  if (FAlignLevel > 0 || IsLoading()) {
    // Only noted: EnableAlign or Loaded makes up for it later, once for however many requests came
    // in.
    FAlignPending = true;
    return;
  }
  if (FAligning) {
    // Reached from within a running layout, as when a child or the control itself changes size.
    // Starting anew here would nest without end, so the running loop is told to go round again.
    FRealignAgain = true;
    return;
  }
  FAligning = true;
  FAlignPending = false;
  try {
    // A second pass for what the first one asked for (an auto-sized parent that grew); a third
    // could go on for ever.
    for (int pass = 0; pass < 2; ++pass) {
      FRealignAgain = false;
      RECT rect = GetClientRect();
      AlignControls(pass == 0 ? control : nullptr, rect);
      if (!FRealignAgain)
        break;
    }
  } catch (...) {
    // Left set, the flag would turn each later request into a mere note and the children would not
    // be arranged again.
    FAligning = false;
    throw;
  }
  FAligning = false;
}

// Narrows the area to what the children may use: 200 by 100 with a padding of 8 leaves 8 to 192
// across and 8 to 92 down. CanAutoSize uses it too, so a derived class that narrows further gets
// the right automatic size as well.
void TWinControl::AdjustClientRect(RECT& rect) {
  rect.left += FPadding->Left();
  rect.top += FPadding->Top();
  rect.right -= FPadding->Right();
  rect.bottom -= FPadding->Bottom();
}

void TWinControl::AlignControls(TControl*, RECT& rect) {
  AdjustClientRect(rect);
  std::vector<TControl*> order;
  order.reserve(FControls.size());
  // Hidden aligned children take no space. Hidden children without alignment stay in, so that
  // their anchors keep them in place until they are shown.
  for (TControl* child : FControls)
    if (child->Visible() || child->Align() == alNone)
      order.push_back(child);
  // Stable, so children with equal rank and position keep the order of the list.
  std::stable_sort(order.begin(), order.end(), [](const TControl* a, const TControl* b) {
    const int rankA = AlignRank(a->Align());
    const int rankB = AlignRank(b->Align());
    return rankA != rankB ? rankA < rankB : AlignPosition(a) < AlignPosition(b);
  });
  // Each aligned child takes its strip out of the rectangle, so the next one sees only what is
  // left.
  for (TControl* child : order)
    ArrangeControl(child, rect);
  ControlsAligned();
  // After the children, whose places the automatic size is measured from. If it changes the size,
  // the new layout request finds FAligning set and becomes the second pass.
  if (AutoSize())
    AdjustSize();
}

void TWinControl::ArrangeControl(TControl* control, RECT& remaining) {
  const TAlign align = control->Align();
  if (align == alCustom)
    return;
  if (align == alNone) {
    const SIZE reference = control->FAnchorParentSize;
    // Default anchors need no move. Without a reference there is no distance to keep, so the
    // control also stays where it is.
    if (control->Anchors() == DefaultAnchors || (reference.cx <= 0 && reference.cy <= 0))
      return;
    // Worked out from the stored reference and not from the last bounds, so rounding does not add
    // up over many size changes, and a control squeezed by a small parent gets its size back.
    const RECT target = kpAnchorRect(control->Anchors(), control->FAnchorReference, reference, AnchorParentSize());
    TControlStateScope moving(*control, csAligning | csAnchorMove);
    control->SetBoundsRect(target);
    return;
  }
  const RECT margins = control->AlignWithMargins() ? control->Margins()->AsRect() : RECT{};
  // Kept because the first calculation already takes the strip out of remaining; a control of
  // another size needs it done again from the same start.
  const RECT available = remaining;
  const RECT target = kpAlignRect(align, control->BoundsRect(), margins, remaining);
  {
    TControlStateScope aligning(*control, csAligning);
    control->SetBoundsRect(target);
  }
  // Constraints or the auto size may have given it another size: its strip follows that, and a
  // control kept at the bottom or the right moves to that side of its strip again.
  const RECT placed = control->BoundsRect();
  if (placed.right - placed.left != target.right - target.left || placed.bottom - placed.top != target.bottom - target.top) {
    remaining = available;
    const RECT again = kpAlignRect(align, placed, margins, remaining);
    // In an area that ends at 300, a bottom child wanted 20 high is placed at 280. If its
    // constraints make it 30, it reaches to 310, and the second calculation moves it up to 270.
    if ((align == alBottom || align == alRight) && !EqualRect(&again, &placed)) {
      TControlStateScope aligning(*control, csAligning);
      control->SetBoundsRect(again);
    }
  }
}

// The plain client area without the padding: anchors measure from the window's edge, and only
// alignment respects the padding.
SIZE TWinControl::AnchorParentSize() {
  const RECT client = GetClientRect();
  return SIZE{client.right - client.left, client.bottom - client.top};
}

bool TWinControl::CanAutoSize(int& width, int& height) {
  bool any = false;
  LONG right = 0;
  LONG bottom = 0;
  for (const TControl* child : FControls) {
    if (!child->Visible())
      continue;
    any = true;
    RECT bounds = child->BoundsRect();
    if (child->AlignWithMargins() && child->Align() != alNone) {
      bounds.right += child->Margins()->Right();
      bounds.bottom += child->Margins()->Bottom();
    }
    right = std::max(right, bounds.right);
    bottom = std::max(bottom, bounds.bottom);
  }
  // Without a visible child there is nothing to measure, and the requested size stands.
  if (!any)
    return false;
  // What lies right of and below the shared area: padding, borders, the frame.
  RECT area = GetClientRect();
  AdjustClientRect(area);
  // For a width of 200 and a shared area that ends at 188, 12 pixels are border and padding; a
  // child that ends at 100 then gives a width of 112.
  width = right + Width() - area.right;
  height = bottom + Height() - area.bottom;
  return true;
}

void TWinControl::ChangeScale(int m, int d, bool isDpiChange) {
  if (m <= 0 || d <= 0)
    return;
  TControlStateScope scaling(*this, csScaling);
  // Holds the layout back until the children are scaled as well; the padding and the new size
  // would otherwise arrange children that still have their old sizes.
  DisableAlign();
  try {
    const RECT padding = ScaledEdges(FPadding->AsRect(), m, d);
    FPadding->SetBounds(padding.left, padding.top, padding.right, padding.bottom);
    // Not the inherited ChangeScale, which would run the automatic size before the children have
    // been scaled. It stands before the loop, and the children's share follows.
    ScaleMetrics(m, d, isDpiChange);
    for (size_t i = 0; i < FControls.size(); ++i)
      FControls[i]->ChangeScale(m, d, isDpiChange);
  } catch (...) {
    EnableAlign();
    throw;
  }
  // Makes the one layout that was held back. The automatic size comes after it, since it measures
  // the children where they finally stand.
  EnableAlign();
  if (AutoSize())
    AdjustSize();
}

// --- TGraphicControl ---------------------------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), FCanvas(MakeOwned<TCanvas>()) {}

const TPublishedProperties* TGraphicControl::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&TGraphicControl::Align, &TGraphicControl::SetAlign>(L"Align", AlignNames),
      kpSetProperty<&TGraphicControl::Anchors, &TGraphicControl::SetAnchors>(L"Anchors", AnchorNames),
      kpProperty<&TGraphicControl::Hint, &TGraphicControl::SetHint>(L"Hint"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TGraphicControl::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TGraphicControl> Handlers[] = {
      {WM_PAINT, &TGraphicControl::WMPaint},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TGraphicControl::WMPaint(TMessage& message) {
  HDC dc = TWMPaint(message).DC();
  if (dc == nullptr)
    return;
  // PaintControls has already moved and clipped the DC, so Paint draws from (0, 0) in the
  // control's own size.
  TCanvasOnDC canvas(*FCanvas, dc);
  Paint();
}

// --- TCustomControl ----------------------------------------------------------------------------

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), FCanvas(MakeOwned<TCanvas>()) {}

const TPublishedProperties* TCustomControl::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpEnumProperty<&TCustomControl::Align, &TCustomControl::SetAlign>(L"Align", AlignNames),
      kpSetProperty<&TCustomControl::Anchors, &TCustomControl::SetAnchors>(L"Anchors", AnchorNames),
      kpProperty<&TCustomControl::Constraints, &TCustomControl::SetConstraints>(L"Constraints"),
      kpProperty<&TCustomControl::DoubleBuffered, &TCustomControl::SetDoubleBuffered>(L"DoubleBuffered"),
      kpProperty<&TCustomControl::Font, &TCustomControl::SetFont>(L"Font"),
      kpProperty<&TCustomControl::ParentColor, &TCustomControl::SetParentColor>(L"ParentColor"),
      kpProperty<&TCustomControl::ParentFont, &TCustomControl::SetParentFont>(L"ParentFont"),
      kpProperty<&TCustomControl::ParentShowHint, &TCustomControl::SetParentShowHint>(L"ParentShowHint"),
      kpProperty<&TCustomControl::PopupMenu, &TCustomControl::SetPopupMenu>(L"PopupMenu"),
      kpProperty<&TCustomControl::ShowHint, &TCustomControl::SetShowHint>(L"ShowHint"),
      kpProperty<&TCustomControl::TabOrder, &TCustomControl::SetTabOrder>(L"TabOrder"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Called by PaintHandler with the opaque windowless children clipped out. It does not call the
// inherited method, so the control's whole picture has to come from Paint.
void TCustomControl::PaintWindow(HDC dc) {
  TCanvasOnDC canvas(*FCanvas, dc);
  Paint();
}
