/*
 * Opens, shows and frees a popup under an edit that acts as a button, and keeps button, focus and
 * popup in step. A click or key ends in SetDroppedDown, which fires the event, asks the virtual
 * CreateDropDownWindow for a popup and shows it; the way back is CloseUp, called directly or from
 * a queued call after the popup has closed itself. FDropDownWindow is the shared state: while it
 * is set, the control counts as dropped down. The button exists from AfterConstruction on, so code
 * that may run earlier tests it for null. Descendants draw the control as one button and lend
 * another control to the popup, which their own CloseUp takes back before the popup is freed.
 */
#include "Kelp.UI.Controls.DropDown.h"

#include "Kelp.Threading.MainThread.h"
#include "Platform.Format.h"
#include "Platform.Input.h"

#include <utility>

namespace {

bool IsDesigning(const TComponent* component) { return (component->ComponentState() & csDesigning) != 0; }

}  // namespace

// ---- TKelpAbstractDropDownEdit -----------------------------------------------------------------

TKelpAbstractDropDownEdit::TKelpAbstractDropDownEdit(TComponent* owner) : TKelpCustomTextEdit(owner) {}

TKelpAbstractDropDownEdit::TKelpAbstractDropDownEdit(const TKelpInplaceInfo& info) : TKelpCustomTextEdit(info) {}

TKelpAbstractDropDownEdit::~TKelpAbstractDropDownEdit() = default;

void TKelpAbstractDropDownEdit::AfterConstruction() {
  inherited::AfterConstruction();
  // Made here, after the edit's StyleButton, so that a descendant's CreateDropDownButton is called.
  TKelpButtonSubClass* button = CreateDropDownButton();
  button->OnClick = TNotifyEvent::Bind<&TKelpAbstractDropDownEdit::ButtonClick>(this);
  RegisterSubClass(FDropDownButton, button);
  button->SetImages(ButtonsImages());
  EditBox()->SetFlag(esfEditable, false);
  // The inherited AfterConstruction has already laid the control out, but without this button. A
  // Calculate override that places the button, such as the one in TKelpCustomDropDown, can do so
  // only from here on.
  Calculate(ClientRect());
}

void TKelpAbstractDropDownEdit::BeforeDestruction() {
  FDropDownWindow.reset();
  // PopupClosed queues a lambda that holds this control's bare pointer; it must not run once the
  // object is gone.
  TKelpMainThread::RemoveQueuedEvents(this);
  inherited::BeforeDestruction();
}

void TKelpAbstractDropDownEdit::SetDroppedDown(bool value) {
  if (value == DroppedDown())
    return;
  // A refused opening of a disabled control takes the closing path too. With no popup there,
  // CloseUp just brings the button up and refreshes the frame.
  if (!value || !Enabled()) {
    CloseUp();
    return;
  }
  DoDropDown();
  // Enabled is asked a second time because the OnDropDown handler has run since the first test and
  // may have disabled the control.
  if (!Enabled() || !kpIsTimeout(FLastCloseTick, ReopenGuard))
    return;
  FDropDownWindow = CreateDropDownWindow();
  if (!FDropDownWindow)
    return;
  // Gives this popup its own number. PopupClosed captures the number, so a close that is still
  // queued when the next popup opens no longer matches and leaves the new one alone.
  ++FDropDownCount;
  FDropDownWindow->OnClosePopup = TNotifyEvent::Bind<&TKelpAbstractDropDownEdit::PopupClosed>(this);
  FDropDownButton->SetState(TKelpSimpleButtonSubClass::sbsDown, true);
  try {
    ShowDropDown();
  } catch (...) {
    // Half open is no state to leave behind: the popup goes and the button comes up.
    CloseUp();
    throw;
  }
}

void TKelpAbstractDropDownEdit::ButtonClick(TObject*) { SetDroppedDown(true); }

void TKelpAbstractDropDownEdit::PopupClosed(TObject*) {
  // The time is taken now and not in the queued call, so the reopen guard counts from the moment
  // the popup closed, however late the queue runs.
  FLastCloseTick = TKelpThread::GetTickCount();
  // Freed later: the popup is still inside its own handling here.
  const uint32_t closed = FDropDownCount;
  TKelpMainThread::QueueProc(
      [this, closed] {
        // Example: popup 1 closes and queues with closed = 1. If CloseUp has freed it meanwhile,
        // the window is null; if popup 2 is open, the count is 2. In both cases nothing is left to
        // do.
        if (FDropDownWindow && closed == FDropDownCount)
          CloseUp();
      },
      this);
}

TKelpButtonSubClass* TKelpAbstractDropDownEdit::CreateDropDownButton() {
  return New<TKelpButtonSubClass>(static_cast<IKelpControl*>(this), StyleButton());
}

TOwned<TKelpPopupWindow> TKelpAbstractDropDownEdit::CreateDropDownWindow() { return MakeOwned<TKelpPopupWindow>(this); }

void TKelpAbstractDropDownEdit::DoDropDown() {
  if (OnDropDown)
    OnDropDown(this);
}

void TKelpAbstractDropDownEdit::CloseUp() {
  // Taking the popup out of the field first makes DroppedDown false before ClosePopup runs, so
  // code called from there sees a closed control and a nested CloseUp finds no window to free
  // twice.
  TOwned<TKelpPopupWindow> window = std::move(FDropDownWindow);
  if (window) {
    // Closed by the control: hidden properly (the opener's menu state ends), without reporting a
    // close of its own.
    window->OnClosePopup = TNotifyEvent();
    if (window->Visible())
      window->ClosePopup();
    window.reset();
  }
  // During destruction the button and the frame are left alone; freeing the popup is all that is
  // still needed.
  if (IsDestroying())
    return;
  FDropDownButton->SetState(TKelpSimpleButtonSubClass::sbsDown, false);
  InvalidateBorders();
  // The focus the popup borrowed has gone elsewhere: the control tells no longer that it has it.
  if (!inherited::Focused())
    FocusChanged();
}

void TKelpAbstractDropDownEdit::ShowDropDown() {
  // Both corners are converted separately, because PopupUnderControl wants a screen rectangle and
  // ClientToScreen maps one point at a time.
  const RECT client = ClientRect();
  const POINT topLeft = ClientToScreen(POINT{client.left, client.top});
  const POINT bottomRight = ClientToScreen(POINT{client.right, client.bottom});
  FDropDownWindow->PopupUnderControl(RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, FDropDownAlignment);
}

bool TKelpAbstractDropDownEdit::Focused() {
  if (inherited::Focused())
    return true;
  // HandleAllocated is asked before Handle, so a mere question about focus does not depend on the
  // popup having a window. IsChild then also accepts a control nested deeper inside the popup.
  if (!FDropDownWindow || !FDropDownWindow->HandleAllocated())
    return false;
  const HWND focus = ::GetFocus();
  const HWND popup = FDropDownWindow->Handle();
  return focus != nullptr && (focus == popup || IsChild(popup, focus));
}

void TKelpAbstractDropDownEdit::UpdateButtonsImages() {
  if (FDropDownButton != nullptr)
    FDropDownButton->SetImages(ButtonsImages());
  inherited::UpdateButtonsImages();
}

void TKelpAbstractDropDownEdit::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpAbstractDropDownEdit> Handlers[] = {
      {CM_ENABLEDCHANGED, &TKelpAbstractDropDownEdit::CMEnabledChanged},
      {WM_CHAR, &TKelpAbstractDropDownEdit::WMChar},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpAbstractDropDownEdit::CMEnabledChanged(TMessage& message) {
  // The popup goes before the inherited handling, so the rest of the change already meets a closed
  // control.
  CloseUp();
  inherited::Dispatch(message);
}

// The Esc that closed the popup is the popup's, never the text's.
void TKelpAbstractDropDownEdit::WMChar(TMessage& message) {
  if (DroppedDown() && message.WParam == VK_ESCAPE) {
    message.Result = 0;
    return;
  }
  inherited::Dispatch(message);
}

// ---- TKelpCustomDropDown -----------------------------------------------------------------------

TKelpCustomDropDown::TKelpCustomDropDown(TComponent* owner) : TKelpAbstractDropDownEdit(owner) {
  SetBounds(Left(), Top(), DefaultDropDownWidth, DefaultDropDownHeight);
  FGlyph = MakeOwned<TKelpGlyph>(this);
  SetCursor(crHandPoint);
  SetAutoSize(false);
}

TKelpCustomDropDown::~TKelpCustomDropDown() = default;

void TKelpCustomDropDown::AfterConstruction() {
  inherited::AfterConstruction();
  DropDownButton()->SetHasArrow(true);
  // Caption changes that arrived before the button was made were skipped in Dispatch, so the
  // current caption is handed over here. The transparency can also be worked out only now that
  // there is a button to ask.
  DropDownButton()->SetCaption(Caption());
  UpdateTransparency();
}

const TPublishedProperties* TKelpCustomDropDown::PublishedProperties() {
  using C = TKelpCustomDropDown;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"),
      kpProperty<&C::Cursor, &C::SetCursor>(L"Cursor"),
      kpStored<&C::IsGlyphStored>(kpProperty<&C::Glyph, &C::SetGlyph>(L"Glyph")),
      kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex"),
      kpProperty<&C::Images, &C::SetImages>(L"Images"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpCustomDropDown::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpGlyph>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

bool TKelpCustomDropDown::IsGlyphStored() const noexcept {
  return FGlyph && FGlyph->Image() != nullptr && !FGlyph->Image()->IsEmpty();
}

TKelpGlyph* STDMETHODCALLTYPE TKelpCustomDropDown::GetGlyph() {
  return FGlyph && FGlyph->Image() != nullptr && !FGlyph->Image()->IsEmpty() ? FGlyph.get() : nullptr;
}

void TKelpCustomDropDown::Calculate(const RECT& rect) {
  // The inherited construction calls Calculate before the button exists; that pass has nothing to
  // place.
  if (DropDownButton() != nullptr)
    DropDownButton()->Calculate(rect);
}

TOwned<TKelpStyleButton> TKelpCustomDropDown::CreateStyleButton() { return MakeOwned<TKelpStyleButton>(this); }

bool TKelpCustomDropDown::DialogChar(TMessage& message) {
  const auto key = static_cast<wchar_t>(message.WParam);
  if (DropDownButton() != nullptr &&
      ((key == VK_RETURN && Focused()) || (IsAccel(key, Caption()) && CanFocus()))) {
    // Focus comes first and the click second, so that the popup opens from a control that has
    // already had its chance to take the focus.
    SetFocusOnClick();
    DropDownButton()->Click();
    return true;
  }
  return inherited::DialogChar(message);
}

void TKelpCustomDropDown::FocusChanged() {
  inherited::FocusChanged();
  if (DropDownButton() != nullptr)
    DropDownButton()->SetState(TKelpSimpleButtonSubClass::sbsFocused, Focused());
}

void TKelpCustomDropDown::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  if (FGlyph)
    FGlyph->SetTargetDPI(value);
}

void TKelpCustomDropDown::UpdateTransparency() {
  const bool transparent = DropDownButton() != nullptr && DropDownButton()->HasTransparency();
  // csOpaque promises that the control fills its whole area. With a see-through button the promise
  // has to be withdrawn, or what lies behind would not be painted.
  SetControlStyle(transparent ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
}

void TKelpCustomDropDown::Paint() {
  if (DropDownButton() != nullptr)
    DropDownButton()->Draw(Canvas());
}

void TKelpCustomDropDown::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_TEXTCHANGED:
      // The message still goes on to the inherited handling afterwards, unlike WM_GETDLGCODE
      // below, which is answered here for good.
      if (DropDownButton() != nullptr)
        DropDownButton()->SetCaption(Caption());
      break;
    case WM_GETDLGCODE:
      // A button wants no keys of its own: Enter and the caption's letters come as dialog
      // characters, the arrows and Tab move the focus.
      message.Result = 0;
      return;
    default:
      break;
  }
  inherited::Dispatch(message);
}

// ---- TKelpDropDown -----------------------------------------------------------------------------

const TPublishedProperties* TKelpDropDown::PublishedProperties() {
  using C = TKelpDropDown;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::Control, &C::SetControl>(L"Control"),
      kpEnumProperty<&C::DropDownAlignment, &C::SetDropDownAlignment>(L"DropDownAlignment", AlignmentNames),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpDropDown::SetControl(TControl* value) {
  if (value == FControl)
    return;
  // A control that holds the drop-down would end up inside its own child.
  if (value != nullptr && (kpIsChild(this, value) || kpIsChild(value, this)))
    throw EInvalidArgument(Format(L"The %s cannot be used as child", value->Name()));
  // The open popup gives the old control back first; freed with the popup, it would be lost.
  if (DroppedDown())
    CloseUp();
  // Passing this along ties the field to the component's lifetime; Notification clears FControl
  // when the control is freed elsewhere.
  kpComponentFieldSet(FControl, this, value);
}

TOwned<TKelpPopupWindow> TKelpDropDown::CreateDropDownWindow() {
  if (IsDesigning(this) || FControl == nullptr)
    return nullptr;
  TOwned<TKelpPopupWindow> window = inherited::CreateDropDownWindow();
  window->SetAutoSize(true);
  // From here until CloseUp the control is a child of the popup. Whoever frees the popup has to
  // move the control out first, which is what the order in CloseUp is for.
  FControl->SetParent(window.get());
  FControl->SetVisible(true);
  return window;
}

void TKelpDropDown::CloseUp() {
  if (!IsDestroying() && !IsDesigning(this) && FControl != nullptr) {
    // The alignment goes first: an aligned control would be stretched over the drop-down as soon
    // as it becomes its child. This runs on every close, also when no popup was open, and ends in
    // the same state each time.
    FControl->SetAlign(alNone);
    FControl->SetParent(this);
    FControl->SetVisible(false);
  }
  // Only now may the popup be freed, since it no longer holds the control.
  inherited::CloseUp();
}

void TKelpDropDown::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == FControl)
    FControl = nullptr;
}

// ---- TKelpDropDownUIInsightAdapter -------------------------------------------------------------

void TKelpDropDownUIInsightAdapter::AddChildren(TObject* object, TKelpUIInsightBuilder& builder) const {
  if (auto* dropDown = kpDynamicCast<TKelpDropDown>(object))
    builder.AddChildren(dropDown->Control());
}

void kpRegisterDropDownInsightAdapter() {
  TKelpUIInsight::Register(TKelpDropDown::StaticClassType(), TKelpDropDownUIInsightAdapter::StaticClassType());
}

void kpUnregisterDropDownInsightAdapter() noexcept { TKelpUIInsight::Unregister(TKelpDropDown::StaticClassType()); }
