/*
 * Gives a windowed control its layout, painting, input and DPI behaviour, and passes input on to
 * the windowless elements added through AddSubClass. Changes of padding, font, resources or scale
 * meet in FullRefresh, which sets the opacity style, runs Recalculate and realigns the children.
 * It does nothing during destruction or between CM_SCALECHANGING and CM_SCALECHANGED, so those two
 * messages must stay paired. Messages pass from WndProc to the table in Dispatch, and the handlers
 * decide whether the platform acts before, after or not at all. Mouse enter and leave come from
 * the shared mouse tracker, which WMMouseMove feeds.
 */
#include "Kelp.UI.Controls.Custom.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.UI.Styles.h"
#include "Platform.Drag.h"
#include "Platform.Forms.h"

// ---- TCustomScalableControl ---------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TCustomScalableControl::QueryInterface(REFIID iid, void** obj) {
  // COM compares IUnknown pointers to tell whether two interfaces belong to one object, so the
  // answer uses one fixed cast, through IKelpCurrentDpi.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpCurrentDpi*>(this));
    return S_OK;
  }
  return kpFindInterface<IKelpCurrentDpi>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TCustomScalableControl::ScaleForPPI(int newPPI) {
  // The closing message is sent on the exception path too. A missed one would leave the scale
  // count of TKelpCustomControl above 0 and block FullRefresh for good.
  Perform(CM_SCALECHANGING);
  try {
    inherited::ScaleForPPI(newPPI);
  } catch (...) {
    Perform(CM_SCALECHANGED);
    throw;
  }
  Perform(CM_SCALECHANGED);
}

// ---- TKelpCustomControl: construction -------------------------------------------------------------

TKelpCustomControl::TKelpCustomControl(TComponent* owner)
    : TCustomScalableControl(owner), FMargins(MakeOwned<TKelpMargins>(0)) {
  FMargins->OnChanged = TNotifyEvent::Bind<&TKelpCustomControl::MarginsChanged>(this);
}

// The elements go first: they may still reach the padding and margins of their host.
TKelpCustomControl::~TKelpCustomControl() { FSubClasses.reset(); }

void TKelpCustomControl::AfterConstruction() {
  // CreatePadding is virtual: a descendant's padding needs the whole object.
  FPadding.reset(CreatePadding());
  // Bound before the inherited call and the sizing below, so a padding change from there on
  // already reaches PaddingChanged.
  FPadding->OnChanged = TNotifyEvent::Bind<&TKelpCustomControl::PaddingChanged>(this);
  inherited::AfterConstruction();
  // A zero dimension is replaced by its default and the other is kept: 0 by 20 becomes
  // DefaultWidth by 20.
  if (Width() == 0 || Height() == 0)
    SetBounds(Left(), Top(), Width() == 0 ? DefaultWidth : Width(), Height() == 0 ? DefaultHeight : Height());
  // Made at a system DPI other than 96, the control never scales there: its looks follow now.
  if (CurrentPPI() != 96)
    SetTargetDPI(CurrentPPI());
  ApplyMargins();
  UpdateTransparency();
}

// Everything process-wide lets go of the control before the platform takes its window and its
// children away; marked as destroying first, so none of it repaints or lays out.
void TKelpCustomControl::BeforeDestruction() {
  Destroying();
  RemoveFreeNotifications();
  SetResourceCollection(nullptr);
  if (Parent() != nullptr)
    if (TCustomForm* form = GetParentForm(this))
      form->DefocusControl(this, true);
  kpDetachLibraryControl(this);
  inherited::BeforeDestruction();
}

// AlignWithMargins is published but not stored, because it is a shorthand that writes Margins.
// Stored beside Margins, it could overwrite the separate side values on loading.
const TPublishedProperties* TKelpCustomControl::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TKelpCustomControl::AlignOrder, &TKelpCustomControl::SetAlignOrder>(L"AlignOrder"),
      kpNotStored(kpProperty<&TKelpCustomControl::AlignWithMargins, &TKelpCustomControl::SetAlignWithMargins>(
          L"AlignWithMargins")),
      kpProperty<&TKelpCustomControl::DragCursor, &TKelpCustomControl::SetDragCursor>(L"DragCursor"),
      kpEnumProperty<&TKelpCustomControl::DragKind, &TKelpCustomControl::SetDragKind>(L"DragKind", DragKindNames),
      kpEnumProperty<&TKelpCustomControl::DragMode, &TKelpCustomControl::SetDragMode>(L"DragMode", DragModeNames),
      kpStored<&TKelpCustomControl::IsMarginsStored>(
          kpProperty<&TKelpCustomControl::Margins, &TKelpCustomControl::SetMargins>(L"Margins")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpCustomControl::QueryInterface(REFIID iid, void** obj) {
  // The interfaces of this class are tried first; the inherited call then answers for IUnknown and
  // IKelpCurrentDpi.
  if (kpFindInterface<IKelpResourceCollection, IKelpResourceChangeListener, IKelpObjectLinksSupport,
                      IKelpMouseTracking, IKelpLocalizableComponent, IKelpFocusableControl, IKelpControl,
                      IKelpColorSchema>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// ---- Properties

void TKelpCustomControl::SetAlignOrder(int value) {
  // A negative order becomes 0, which is also the order TKelpOrderedAlign gives a child without
  // the property.
  value = std::max(value, 0);
  if (value == FAlignOrder)
    return;
  FAlignOrder = value;
  RequestAlign();
}

// Overwrites all four margins, even when the sides were set separately. The 3 is a 96 DPI value:
// at 144 DPI it gives 4.5, truncated to 4 pixels.
void TKelpCustomControl::SetAlignWithMargins(bool value) { FMargins->SetAll(value ? 3 : 0); }

void TKelpCustomControl::SetResourceCollection(TKelpCustomResourceCollection* value) {
  // The new collection is passed as the sender, so that ResourceChanged takes this for a change of
  // the whole collection and refreshes the style as well.
  if (kpMoveResourceCollection(this, this, FResourceCollection, value))
    ResourceChanged(value, nullptr);
}

void TKelpCustomControl::SetTransparent(bool value) {
  if (value == FTransparent)
    return;
  FTransparent = value;
  UpdateTransparency();
}

void TKelpCustomControl::ApplyMargins() {
  // Alignment is held while the platform margins and AlignWithMargins are set, so the layout does
  // not run on half-changed margins. It is released on failure too, since the calls must balance.
  DisableAlign();
  try {
    TKelpControls::ApplyMargins(this, FMargins->GetScaledMargins(CurrentPPI()));
  } catch (...) {
    EnableAlign();
    throw;
  }
  EnableAlign();
}

void TKelpCustomControl::MarginsChanged(TObject*) { ApplyMargins(); }

// Padding moves the control's own content and children, so it needs a full refresh, whereas
// margins concern just the control's place in its parent.
void TKelpCustomControl::PaddingChanged(TObject*) { FullRefresh(); }

void TKelpCustomControl::AddSubClass(TKelpControlSubClass* subClass) {
  // The list is made with the first element. Until then FSubClasses.get() is null, and that null
  // is what the forwarding calls below pass on.
  if (!FSubClasses)
    FSubClasses = MakeOwned<TKelpControlSubClasses>();
  FSubClasses->Add(subClass);
}

// ---- Layout

void TKelpCustomControl::Recalculate() {
  // While loading, the work is put off until Loaded, which calls this method itself.
  if (IsLoading() || IsDestroying())
    return;
  BoundsChanged();
  AdjustSize();
  // AdjustSize may have changed an auto-sized control, so the bounds are reported again before
  // DoRecalculate relies on them.
  if (AutoSize())
    BoundsChanged();
  DoRecalculate();
  Invalidate();
}

void TKelpCustomControl::Loaded() {
  inherited::Loaded();
  DoLoaded();
  Recalculate();
}

void TKelpCustomControl::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Drops the pointer to a collection that is being removed. The null test matters because a null
  // component would equal an unset FResourceCollection.
  if (operation == opRemove && component != nullptr && component == FResourceCollection)
    SetResourceCollection(nullptr);
}

void TKelpCustomControl::AdjustClientRect(RECT& rect) {
  inherited::AdjustClientRect(rect);
  const RECT offset = GetContentOffset();
  // A descendant's constructor may lay the control out before AfterConstruction made the padding.
  const RECT padding = FPadding ? FPadding->GetScaledMargins(CurrentPPI()) : RECT{};
  // Offset and padding add up on each side. With no offset and a padding of 5 at 144 DPI (7
  // pixels), a rectangle of 0,0,200,100 becomes 7,7,193,93.
  rect.left += offset.left + padding.left;
  rect.top += offset.top + padding.top;
  rect.right -= offset.right + padding.right;
  rect.bottom -= offset.bottom + padding.bottom;
}

void TKelpCustomControl::AlignControls(TControl*, RECT& rect) { TKelpOrderedAlign::AlignControls(this, rect); }

void TKelpCustomControl::AdjustSize() {
  // Sends the current bounds through SetBounds once more. This is skipped under csAligning, when
  // the control is just being placed and a second SetBounds would interfere.
  if (!(ControlState() & csAligning))
    SetBounds(Left(), Top(), Width(), Height());
  inherited::AdjustSize();
}

// A window reports its size through WM_SIZE, which runs BoundsChanged; without one this is the
// only news of a new size.
void TKelpCustomControl::Resize() {
  inherited::Resize();
  if (!HandleAllocated() && !IsDestroying())
    BoundsChanged();
}

void TKelpCustomControl::WMSize(TMessage& message) {
  if (!IsDestroying()) {
    // Width and Height must hold the window's new size before BoundsChanged, whose handlers may
    // read them.
    UpdateBounds();
    BoundsChanged();
  }
  inherited::Dispatch(message);
  if (Parent() != nullptr && Parent()->AutoSize())
    Parent()->AdjustSize();
}

// ---- Scale changes

void TKelpCustomControl::ChangeScale(int m, int d, bool isDpiChange) {
  Perform(CM_SCALECHANGING);
  try {
    inherited::ChangeScale(m, d, isDpiChange);
    // Both steps read CurrentPPI, so they follow the inherited call that changes it.
    SetTargetDPI(CurrentPPI());
    ApplyMargins();
  } catch (...) {
    Perform(CM_SCALECHANGED);
    throw;
  }
  Perform(CM_SCALECHANGED);
}

void TKelpCustomControl::CMScaleChanging(TMessage&) {
  // Scale changes may nest, and the first one alone saves AutoSize; an inner one would save the
  // value already switched off. With one nested change the count runs 1, 2, 1, 0.
  if (++FScaleChangeCount == 1)
    TKelpControls::ScaleChanging(this, FSavedAutoSize);
}

void TKelpCustomControl::CMScaleChanged(TMessage&) {
  // An end without a beginning is ignored, and an inner end just lowers the count. It has to reach
  // 0 before FullRefresh, which would otherwise return at once.
  if (FScaleChangeCount == 0 || --FScaleChangeCount > 0)
    return;
  FullRefresh();
  TKelpControls::ScaleChanged(this, FSavedAutoSize);
}

// ---- Painting

void TKelpCustomControl::WMPaint(TMessage& message) {
  // BufferedPaint sends WM_PAINT back with a DC to fill its buffer. Such a message must be painted
  // directly, or the two would call each other endlessly.
  if (TWMPaint(message).DC() != nullptr || !DoubleBuffered())
    inherited::Dispatch(message);
  else
    TKelpControls::BufferedPaint(this);
}

// Reports the background as erased without drawing, which avoids flicker; PaintWindow and Paint
// supply it instead.
void TKelpCustomControl::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

void TKelpCustomControl::PaintWindow(HDC dc) {
  // Without csOpaque the control may leave pixels unpainted, so the parent's picture is laid down
  // first.
  if (!(ControlStyle() & csOpaque))
    kpDrawParentBackground(this, dc, ClientRect(), false);
  inherited::PaintWindow(dc);
}

void TKelpCustomControl::Paint() {
  if (FTransparent)
    return;
  // Solid whatever the last paint left on the canvas: a clear brush would fill nothing.
  kpFillRect(Canvas(), ClientRect(), Color());
}

void TKelpCustomControl::Invalidate() { InvalidateRect(ClientRect()); }

// ---- Messages

void TKelpCustomControl::WndProc(TMessage& message) {
  if (!TKelpControls::WndProc(this, message))
    inherited::WndProc(message);
}

void TKelpCustomControl::Dispatch(TMessage& message) {
  // Handlers that want the platform's part call inherited::Dispatch. Calling Dispatch on this
  // class would find the same table entry again and recurse.
  static constexpr TMessageHandler<TKelpCustomControl> Handlers[] = {
      {WM_PAINT, &TKelpCustomControl::WMPaint},
      {WM_ERASEBKGND, &TKelpCustomControl::WMEraseBkgnd},
      {WM_SIZE, &TKelpCustomControl::WMSize},
      {WM_LBUTTONDOWN, &TKelpCustomControl::WMButtonDown},
      {WM_RBUTTONDOWN, &TKelpCustomControl::WMButtonDown},
      {WM_LBUTTONUP, &TKelpCustomControl::WMLButtonUp},
      {WM_SETFOCUS, &TKelpCustomControl::WMFocusChanged},
      {WM_KILLFOCUS, &TKelpCustomControl::WMFocusChanged},
      {WM_MOUSEMOVE, &TKelpCustomControl::WMMouseMove},
      {WM_CAPTURECHANGED, &TKelpCustomControl::WMCaptureChanged},
      {WM_MOUSEHWHEEL, &TKelpCustomControl::WMMouseHWheel},
      {CM_CANCELMODE, &TKelpCustomControl::CMCancelMode},
      {CM_ENABLEDCHANGED, &TKelpCustomControl::CMEnabledChanged},
      {CM_FONTCHANGED, &TKelpCustomControl::CMFontChanged},
      {CM_HINTSHOW, &TKelpCustomControl::CMHintShow},
      {CM_DIALOGCHAR, &TKelpCustomControl::CMDialogChar},
      {CM_SCALECHANGING, &TKelpCustomControl::CMScaleChanging},
      {CM_SCALECHANGED, &TKelpCustomControl::CMScaleChanged},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpCustomControl::WMButtonDown(TMessage& message) {
  // Focus moves before the press is handled, so mouse handlers already find the control focused. A
  // failed attempt does not stop the click.
  if (FFocusOnClick)
    SetFocusOnClick();
  inherited::Dispatch(message);
}

void TKelpCustomControl::WMLButtonUp(TMessage& message) {
  FLeftButtonUpInProgress = true;
  try {
    inherited::Dispatch(message);
  } catch (...) {
    // Left set after an exception, the flag would make WMCaptureChanged overlook later losses of
    // the capture.
    FLeftButtonUpInProgress = false;
    throw;
  }
  FLeftButtonUpInProgress = false;
}

void TKelpCustomControl::WMFocusChanged(TMessage& message) {
  inherited::Dispatch(message);
  FocusChanged();
}

void TKelpCustomControl::WMMouseMove(TMessage& message) {
  // The tracker calls MouseEnter when it accepts the control, then polls it and calls MouseLeave
  // once the cursor is gone.
  TKelpMouseTracker::Instance()->Add(this);
  inherited::Dispatch(message);
}

// The release of a press hands the capture back itself; any other loss (another window took the
// mouse) ends what the press began.
void TKelpCustomControl::WMCaptureChanged(TMessage& message) {
  // LParam is the window gaining the capture. If that is this control's own window, nothing was
  // lost and nothing is cancelled.
  if (!FLeftButtonUpInProgress && reinterpret_cast<HWND>(message.LParam) != (HandleAllocated() ? Handle() : nullptr))
    Perform(CM_CANCELMODE);
  inherited::Dispatch(message);
}

void TKelpCustomControl::WMMouseHWheel(TMessage& message) {
  TKelpMouseWheel::HWheelToWheel(message);
  // Sent through WindowProc, not straight to Dispatch, so that a replaced window procedure also
  // sees the converted wheel message. A delta of 120 arrives there as -120 with MK_SHIFT.
  WindowProc()(message);
}

void TKelpCustomControl::CMCancelMode(TMessage& message) {
  TKelpControlSubClasses::Broadcast(FSubClasses.get(), message);
  inherited::Dispatch(message);
}

void TKelpCustomControl::CMEnabledChanged(TMessage& message) {
  // The platform goes first here, while CMCancelMode tells the elements first.
  inherited::Dispatch(message);
  TKelpControlSubClasses::Broadcast(FSubClasses.get(), message);
  Invalidate();
  UpdateCursor();
}

void TKelpCustomControl::CMFontChanged(TMessage& message) {
  inherited::Dispatch(message);
  FullRefresh();
}

void TKelpCustomControl::CMHintShow(TMessage& message) {
  // The platform fills in the hint before DoGetHint gets the chance to change it.
  inherited::Dispatch(message);
  kpLibraryHintShow(message, [this](POINT point, std::wstring& hint) { DoGetHint(point, hint); });
}

void TKelpCustomControl::CMDialogChar(TMessage& message) {
  if (DialogChar(message))
    message.Result = 1;
  else
    inherited::Dispatch(message);
}

void TKelpCustomControl::UpdateCursor() {
  // Imitates the message Windows sends on a mouse move over the client area, so the cursor changes
  // without one. With the mouse elsewhere it would alter another window's cursor.
  if (FMouseInControl && HandleAllocated() && !IsDestroying())
    Perform(WM_SETCURSOR, reinterpret_cast<WPARAM>(Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

// ---- Input forwarded to the elements

void TKelpCustomControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  inherited::MouseDown(button, shift, x, y);
  TKelpControlSubClasses::MouseDown(ElementsUnderMouse(), button, shift, POINT{x, y});
}

void TKelpCustomControl::MouseMove(TShiftState shift, int x, int y) {
  inherited::MouseMove(shift, x, y);
  TKelpControlSubClasses::MouseMove(ElementsUnderMouse(), shift, POINT{x, y});
}

void TKelpCustomControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The reverse of MouseDown: elements finish the release before the inherited handling runs.
  TKelpControlSubClasses::MouseUp(ElementsUnderMouse(), button, shift, POINT{x, y});
  inherited::MouseUp(button, shift, x, y);
}

void TKelpCustomControl::KeyDown(WORD& key, TShiftState shift) {
  // The key is passed by reference, so the elements receive whatever the inherited handling left
  // in it.
  inherited::KeyDown(key, shift);
  TKelpControlSubClasses::KeyDown(FSubClasses.get(), key, shift);
}

void TKelpCustomControl::KeyUp(WORD& key, TShiftState shift) {
  inherited::KeyUp(key, shift);
  TKelpControlSubClasses::KeyUp(FSubClasses.get(), key, shift);
}

void TKelpCustomControl::KeyPress(wchar_t& key) {
  inherited::KeyPress(key);
  KeyChar(key);
}

bool TKelpCustomControl::DoMouseWheelDown(TShiftState shift, POINT mousePos) {
  return MouseWheel(mwdDown, shift, mousePos);
}

bool TKelpCustomControl::DoMouseWheelUp(TShiftState shift, POINT mousePos) {
  return MouseWheel(mwdUp, shift, mousePos);
}

// ---- Interfaces and overridables

void STDMETHODCALLTYPE TKelpCustomControl::ResourceChanged(TObject* sender, TKelpResource*) {
  // A sender other than the collection means a change inside it, which needs a refresh but no new
  // style.
  if (sender == FResourceCollection)
    ResourceCollectionChanged();
  FullRefresh();
}

void STDMETHODCALLTYPE TKelpCustomControl::Localize(const std::wstring& section) { Localize(section, Name()); }

void TKelpCustomControl::BoundsChanged() {
  if (OnBoundsChanged)
    OnBoundsChanged(this);
}

TKelpPadding* TKelpCustomControl::CreatePadding() { return New<TKelpPadding>(0); }

bool TKelpCustomControl::DialogChar(TMessage&) { return false; }

RECT TKelpCustomControl::GetContentOffset() { return RECT{}; }

void TKelpCustomControl::DoRecalculate() {}

void TKelpCustomControl::DoGetHint(POINT point, std::wstring& hint) {
  if (OnGetHint)
    OnGetHint(this, point.x, point.y, hint);
}

void TKelpCustomControl::DoLoaded() {}

void TKelpCustomControl::FocusChanged() {}

bool TKelpCustomControl::SetFocusOnClick() { return Focused() || kpSafeSetFocus(this); }

void TKelpCustomControl::SetTargetDPI(int) {}

void TKelpCustomControl::UpdateTransparency() {
  // PaintWindow reads this flag to decide whether to draw the parent's background.
  SetControlStyle(FTransparent ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
}

void TKelpCustomControl::KeyChar(wchar_t& key) { TKelpControlSubClasses::KeyChar(FSubClasses.get(), key); }

bool STDMETHODCALLTYPE TKelpCustomControl::IsMouseAtControl() { return TKelpControls::IsMouseAtControl(this, this); }

void STDMETHODCALLTYPE TKelpCustomControl::MouseEnter() {
  // Set before UpdateCursor, which does nothing while the flag is False.
  FMouseInControl = true;
  UpdateCursor();
}

void STDMETHODCALLTYPE TKelpCustomControl::MouseLeave() {
  // A leave without a preceding enter is not passed to the elements.
  if (!FMouseInControl)
    return;
  FMouseInControl = false;
  TKelpControlSubClasses::MouseLeave(FSubClasses.get());
}

bool TKelpCustomControl::MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos) {
  // Without an event handler the result stays False, which reports the wheel step as not handled.
  bool handled = false;
  const TMouseWheelUpDownEvent& event = direction == mwdUp ? OnMouseWheelUp : OnMouseWheelDown;
  if (event)
    event(this, shift, mousePos, handled);
  return handled;
}

TKelpCustomResourceCollection* TKelpCustomControl::GetResourceCollection() { return FResourceCollection; }

void TKelpCustomControl::FullRefresh() {
  // A refresh asked for during a scale change is dropped, not queued; CMScaleChanged runs one for
  // all of them at the end.
  if (IsDestroying() || FScaleChangeCount > 0)
    return;
  UpdateTransparency();
  Recalculate();
  Realign();
}

void TKelpCustomControl::ResourceCollectionChanged() { TKelpStyle::Refresh(this); }

void STDMETHODCALLTYPE TKelpCustomControl::InvalidateRect(const RECT& rect) {
  if (!IsDestroying())
    kpInvalidateRect(this, rect, true);
}

void STDMETHODCALLTYPE TKelpCustomControl::ApplyColorSchema(const TKelpColorSchema& schema) {
  kpApplyColorSchemaToPublished(this, schema);
}

void TKelpCustomControl::Localize(const std::wstring&, const std::wstring&) {}
