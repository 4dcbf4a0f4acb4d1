/*
 * Implements the library's windowless control base, along with helpers for switching resource
 * collections, tearing a control down and showing hints. Changes of collection, font or DPI arrive
 * through listeners, messages or ChangeScale and lead to a new layout, new margins or a repaint. A
 * control draws on its parent's surface, so its invalidation is passed to the parent. Destruction
 * first unhooks the control from the collection, mouse tracker, object links and animations, which
 * would otherwise keep a pointer to it.
 */
#include "Kelp.UI.Controls.Graphic.h"

#include "Kelp.UI.Animation.h"
#include "Kelp.UI.HintWindow.h"
#include "Kelp.UI.Styles.h"
#include "Platform.Threads.h"

// ---- Shared by the library's control bases ------------------------------------------------------

bool kpMoveResourceCollection(TComponent* control, IKelpResourceChangeListener* listener,
                              TKelpCustomResourceCollection*& field, TKelpCustomResourceCollection* value) {
  // False tells the caller that nothing changed, so it skips its refresh; assigning null again to
  // an empty field ends here too.
  if (value == field)
    return false;
  if (field != nullptr) {
    field->ListenerRemove(listener);
    field->RemoveFreeNotification(control);
  }
  // Set before ListenerAdd, and before the caller's refresh, so code that reads the field from
  // there on finds the new collection.
  field = value;
  if (field != nullptr) {
    field->FreeNotification(control);
    field->ListenerAdd(listener);
  }
  return true;
}

void kpDetachLibraryControl(TControl* control) noexcept {
  TKelpMouseTracker::RemoveControl(control);
  // The function is noexcept, so an escaping exception would end the process; reporting it here
  // also lets the animations still be removed.
  try {
    kpObjectLinksRelease(control);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  if (kpAnimationManagerExists())
    AnimationManager()->RemoveOwner(control);
}

void kpLibraryHintShow(TMessage& message, const std::function<void(POINT point, std::wstring& hint)>& getHint) {
  auto* info = reinterpret_cast<THintInfo*>(message.LParam);
  if (info == nullptr)
    return;
  // Only the platform's default class is replaced, so a hint window chosen earlier in the message
  // handling stays.
  if (info->HintWindowClass == THintWindow::StaticClassType())
    info->HintWindowClass = TKelpHintWindow::StaticClassType();
  getHint(info->CursorPos, info->HintStr);
}

// ---- TKelpGraphicControl ------------------------------------------------------------------------

TKelpGraphicControl::TKelpGraphicControl(TComponent* owner)
    : TGraphicControl(owner), FMargins(MakeOwned<TKelpMargins>(0)) {
  FMargins->OnChanged = TNotifyEvent::Bind<&TKelpGraphicControl::MarginsChanged>(this);
}

TKelpGraphicControl::~TKelpGraphicControl() = default;

void TKelpGraphicControl::AfterConstruction() {
  inherited::AfterConstruction();
  // Each zero dimension is replaced on its own: 80 x 0 becomes 80 x DefaultHeight.
  if (Width() == 0 || Height() == 0)
    SetBounds(Left(), Top(), Width() == 0 ? DefaultWidth : Width(), Height() == 0 ? DefaultHeight : Height());
  // Made at a system DPI other than 96, the control never scales there: its looks follow now.
  if (CurrentPPI() != 96)
    SetTargetDPI(CurrentPPI());
  ApplyMargins();
  DoRecalculate();
}

void TKelpGraphicControl::BeforeDestruction() {
  inherited::BeforeDestruction();
  RemoveFreeNotifications();
  // Goes through the setter so that the listener and the free notification are both withdrawn
  // while the field still names the collection.
  SetResourceCollection(nullptr);
  kpDetachLibraryControl(this);
}

const TPublishedProperties* TKelpGraphicControl::PublishedProperties() {
  // AlignWithMargins is only a shortcut that writes Margins, so Margins alone is stored, and only
  // when IsMarginsStored says so.
  static constexpr TPropInfo own[] = {
      kpProperty<&TKelpGraphicControl::AlignOrder, &TKelpGraphicControl::SetAlignOrder>(L"AlignOrder"),
      kpNotStored(kpProperty<&TKelpGraphicControl::AlignWithMargins, &TKelpGraphicControl::SetAlignWithMargins>(
          L"AlignWithMargins")),
      kpStored<&TKelpGraphicControl::IsMarginsStored>(
          kpProperty<&TKelpGraphicControl::Margins, &TKelpGraphicControl::SetMargins>(L"Margins")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpGraphicControl::QueryInterface(REFIID iid, void** obj) {
  // IUnknown is reached through several bases, so a plain cast would be ambiguous; going through
  // IKelpControl each time gives one stable identity pointer.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpControl*>(this));
    return S_OK;
  }
  return kpFindInterface<IKelpResourceCollection, IKelpResourceChangeListener, IKelpObjectLinksSupport,
                         IKelpMouseTracking, IKelpCurrentDpi, IKelpControl, IKelpColorSchema>(this, iid, obj)
             ? S_OK
             : E_NOINTERFACE;
}

void TKelpGraphicControl::SetAlignOrder(int value) {
  // Clamped before the comparison: -5 on a control already at 0 counts as no change and requests
  // no alignment.
  value = std::max(value, 0);
  if (value == FAlignOrder)
    return;
  FAlignOrder = value;
  RequestAlign();
}

void TKelpGraphicControl::SetAlignWithMargins(bool value) { FMargins->SetAll(value ? 3 : 0); }

void TKelpGraphicControl::SetResourceCollection(TKelpCustomResourceCollection* value) {
  // The field already equals value here, so ResourceChanged sees its own collection as sender and
  // rereads the styles, even when value is null.
  if (kpMoveResourceCollection(this, this, FResourceCollection, value))
    ResourceChanged(value, nullptr);
}

void TKelpGraphicControl::ApplyMargins() {
  TKelpControls::ApplyMargins(this, FMargins->GetScaledMargins(CurrentPPI()));
}

void TKelpGraphicControl::MarginsChanged(TObject*) { ApplyMargins(); }

// ---- Platform overrides

void TKelpGraphicControl::SetBounds(int left, int top, int width, int height) {
  inherited::SetBounds(left, top, width, height);
  // Runs on each call, even with unchanged bounds, and Resize calls it as well, so OnBoundsChanged
  // handlers must bear repeats.
  BoundsChanged();
}

void TKelpGraphicControl::Resize() {
  inherited::Resize();
  if (!IsDestroying())
    BoundsChanged();
}

void TKelpGraphicControl::AdjustSize() {
  inherited::AdjustSize();
  if (AutoSize())
    RequestAlign();
}

void TKelpGraphicControl::Loaded() {
  inherited::Loaded();
  AdjustSize();
}

void TKelpGraphicControl::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == FResourceCollection)
    SetResourceCollection(nullptr);
}

void TKelpGraphicControl::ChangeScale(int m, int d, bool isDpiChange) {
  // The platform scales first, so CurrentPPI below is read afterwards; margins are computed again
  // from FMargins, not from the previously applied ones.
  inherited::ChangeScale(m, d, isDpiChange);
  SetTargetDPI(CurrentPPI());
  ApplyMargins();
}

void TKelpGraphicControl::MouseMove(TShiftState shift, int x, int y) {
  inherited::MouseMove(shift, x, y);
  TKelpMouseTracker::Instance()->Add(this);
}

void TKelpGraphicControl::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpGraphicControl> Handlers[] = {
      {CM_FONTCHANGED, &TKelpGraphicControl::CMFontChanged},
      {CM_TEXTCHANGED, &TKelpGraphicControl::CMTextChanged},
      {CM_HINTSHOW, &TKelpGraphicControl::CMHintShow},
      {WM_ERASEBKGND, &TKelpGraphicControl::WMEraseBkgnd},
  };
  // A handler in the table replaces the platform's handling unless it calls inherited::Dispatch
  // itself, as all but WMEraseBkgnd do.
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpGraphicControl::CMFontChanged(TMessage& message) {
  inherited::Dispatch(message);
  FullRefresh();
}

void TKelpGraphicControl::CMTextChanged(TMessage& message) {
  inherited::Dispatch(message);
  Invalidate();
}

void TKelpGraphicControl::CMHintShow(TMessage& message) {
  inherited::Dispatch(message);
  kpLibraryHintShow(message, [this](POINT point, std::wstring& hint) { DoGetHint(point, hint); });
}

// A result of 1 reports the background as erased, so nothing is filled before painting.
void TKelpGraphicControl::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

// ---- Interfaces and overridables

void STDMETHODCALLTYPE TKelpGraphicControl::ResourceChanged(TObject* sender, TKelpResource*) {
  if (sender == FResourceCollection)
    ResourceCollectionChanged();
  FullRefresh();
}

void TKelpGraphicControl::BoundsChanged() {
  if (OnBoundsChanged)
    OnBoundsChanged(this);
}

void TKelpGraphicControl::DoGetHint(POINT point, std::wstring& hint) {
  if (OnGetHint)
    OnGetHint(this, point.x, point.y, hint);
}

void TKelpGraphicControl::SetTargetDPI(int) {}

void TKelpGraphicControl::DoRecalculate() {}

bool STDMETHODCALLTYPE TKelpGraphicControl::IsMouseAtControl() {
  return TKelpControls::IsMouseAtControl(this, Parent());
}

void STDMETHODCALLTYPE TKelpGraphicControl::MouseEnter() {
  FMouseInControl = true;
  if (OnMouseEnter)
    OnMouseEnter(this);
}

void STDMETHODCALLTYPE TKelpGraphicControl::MouseLeave() {
  // The flag is cleared after the event, so an OnMouseLeave handler still reads the mouse as
  // inside, as an OnMouseEnter handler does.
  if (OnMouseLeave)
    OnMouseLeave(this);
  FMouseInControl = false;
}

void TKelpGraphicControl::FullRefresh() {
  if (IsDestroying())
    return;
  // Size comes first, so DoRecalculate works with the adjusted bounds and the repaint follows
  // both.
  AdjustSize();
  DoRecalculate();
  Invalidate();
}

void TKelpGraphicControl::ResourceCollectionChanged() { TKelpStyle::Refresh(this); }

TKelpCustomResourceCollection* TKelpGraphicControl::GetResourceCollection() { return FResourceCollection; }

void STDMETHODCALLTYPE TKelpGraphicControl::ApplyColorSchema(const TKelpColorSchema& schema) {
  kpApplyColorSchemaToPublished(this, schema);
}

void STDMETHODCALLTYPE TKelpGraphicControl::InvalidateRect(const RECT& rect) {
  if (Parent() == nullptr)
    return;
  // Client coordinates become the parent's: with Left 20 and Top 30, (0, 0, 10, 10) turns into
  // (20, 30, 30, 40).
  RECT moved = rect;
  OffsetRect(&moved, Left(), Top());
  kpInvalidateRect(Parent(), moved, true);
}
