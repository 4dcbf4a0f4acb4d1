/*
 * Shows a popup menu as a stack of topmost windows, the root at the bottom and one window per open
 * sub-menu above it, and runs a modal message loop until a choice or a cancel. Init turns a parent
 * menu item into rows, UpdateBounds sizes and places the window, and Popup on the root creates the
 * looper whose Run pumps messages. Mouse and keys change the selection, the looper hears of it
 * through CM_MENUSELECTIONCHANGED and opens a sub-menu after a delay. A click is posted as
 * CM_MENUITEMCLICK, stored in the looper, and carried out while the looper is being destroyed,
 * after the sub-menus are gone.
 */
#include "Kelp.UI.Menus.Windows.h"

#include "Kelp.Graphics.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Animation.h"
#include "Kelp.UI.FormBase.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.Forms.h"
#include "Platform.MessageFilter.h"
#include "Platform.Threads.h"

#include <algorithm>
#include <utility>

namespace {

constexpr UINT MenuShowDelayFallback = 400;
constexpr int RootGap = 4;
// Room for the shadow at the right and bottom edges only; it counts into the window size and is
// taken off again in CalculateLayout and DrawContent.
constexpr RECT LayeredShadowMargins{0, 0, 4, 4};
constexpr int DoNotRoundCorners = 1;

// Four zeros mean "no rectangle given". A zero-size rectangle at (100, 200) is empty but not null,
// so Popup still takes it as an owner position.
bool IsNullMenuRect(const RECT& r) noexcept { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
bool IsEmptyMenuRect(const RECT& r) noexcept { return r.right <= r.left || r.bottom <= r.top; }

// For example, {0, 0, 100, 50} less {0, 0, 4, 4} gives {0, 0, 96, 46}. Margins larger than the
// rectangle turn it inside out, which IsEmptyMenuRect reports as empty.
RECT Deflated(const RECT& r, const RECT& by) noexcept {
  return RECT{r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
}

// R moved, keeping its size, inside Area; the left and top edges win for a rectangle larger than
// the area.
RECT MovedInto(RECT r, const RECT& area) noexcept {
  // Right is tested before left: in an area from 0 to 1000, a rectangle 100..1300 first moves to
  // -200..1000 and then to 0..1200.
  if (r.right > area.right)
    OffsetRect(&r, area.right - r.right, 0);
  if (r.left < area.left)
    OffsetRect(&r, area.left - r.left, 0);
  if (r.bottom > area.bottom)
    OffsetRect(&r, 0, area.bottom - r.bottom);
  if (r.top < area.top)
    OffsetRect(&r, 0, area.top - r.top);
  return r;
}

bool HasPicture(const TKelpResourceTexture* texture) {
  return texture->Image() != nullptr && !texture->Image()->IsEmpty();
}

// The long part of a "short|long" hint.
std::wstring LongHint(const std::wstring& hint) {
  // "Open|Opens a file" gives "Opens a file", "Open|" gives an empty text, and a hint with no bar
  // is returned whole.
  const size_t bar = hint.find(L'|');
  return bar == std::wstring::npos ? hint : hint.substr(bar + 1);
}

// One bit per button, so FMouseButtonsDown can hold several presses at once; the button with
// ordinal 2 gives 4.
uint8_t ButtonBit(TMouseButton button) noexcept { return static_cast<uint8_t>(1u << static_cast<unsigned>(button)); }

UINT ButtonDownMessage(TMouseButton button) noexcept {
  switch (button) {
  case mbRight: return WM_RBUTTONDOWN;
  case mbMiddle: return WM_MBUTTONDOWN;
  default: return WM_LBUTTONDOWN;
  }
}

UINT ButtonUpMessage(TMouseButton button) noexcept {
  switch (button) {
  case mbRight: return WM_RBUTTONUP;
  case mbMiddle: return WM_MBUTTONUP;
  default: return WM_LBUTTONUP;
  }
}

// Rebuilds the wParam of a mouse message from the shift state, because ForwardMouse has only the
// decoded state at hand when it sends the message on.
WPARAM ShiftToMouseKeys(TShiftState shift) noexcept {
  WPARAM keys = 0;
  if (shift & ssShift) keys |= MK_SHIFT;
  if (shift & ssCtrl) keys |= MK_CONTROL;
  if (shift & ssLeft) keys |= MK_LBUTTON;
  if (shift & ssRight) keys |= MK_RBUTTON;
  if (shift & ssMiddle) keys |= MK_MBUTTON;
  return keys;
}

bool IsThisProcesssWindow(HWND window) noexcept {
  // Stays 0 if the window is already gone, and 0 does not match the current process, so the answer
  // is then false.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// Another process's foreground window is no owner: it may close before the menu makes its window,
// and then the menu could not open at all.
HWND DefaultOwnerWindow() {
  if (HWND foreground = GetForegroundWindow(); foreground != nullptr && IsThisProcesssWindow(foreground))
    return foreground;
  // Fallbacks in order: the active form, the focused form, the main form. With none of them the
  // result is null and the menu gets no owner window.
  TCustomForm* form = TScreen::ActiveCustomForm();
  if (form == nullptr)
    form = TScreen::FocusedForm();
  if (form == nullptr && Application() != nullptr)
    form = Application()->MainForm();
  return form != nullptr ? form->Handle() : nullptr;
}

}  // namespace

UINT kpMenuShowDelay() {
  DWORD delay = 0;
  if (!SystemParametersInfoW(SPI_GETMENUSHOWDELAY, 0, &delay, 0))
    delay = MenuShowDelayFallback;
  // At least 1, so a system delay of 0 does not give the looper's timer a zero interval.
  return std::max<UINT>(delay, 1);
}

// Hands the plain and the layered window class to the style. OpenSubMenu asks the style for a
// class instead of naming one, so this has to run before menus are opened.
void kpRegisterMenuWindowClasses() noexcept {
  TKelpStylePopupMenu::RegisterPopupWindowClasses(TKelpMenuPopupWindow::StaticClassType(),
                                                  TKelpMenuPopupLayeredWindow::StaticClassType());
}

// ---- TKelpMenuWindow ------------------------------------------------------------------------------

TKelpMenuWindow::TKelpMenuWindow(TComponent* owner) : TCustomScalableControl(owner) { SetDoubleBuffered(true); }

TKelpMenuWindow::~TKelpMenuWindow() = default;

void TKelpMenuWindow::BeforeDestruction() {
  // The tracker was given this control in MouseMove and must drop it before the object goes away.
  TKelpMouseTracker::RemoveControl(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpMenuWindow::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpMouseTracking>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// Rebuilds the rows from parentItem, which must not be null. The old TItemInfo objects are
// destroyed here, so no sub-menu may be open on this window: it would keep a pointer to one of
// them. A disabled parent leaves the list empty.
void TKelpMenuWindow::Init(TMenuItem* parentItem) {
  FItems.clear();
  FDefaultIndex = -1;
  FDefaultRow = -1;
  kpMenuInitiateActions(parentItem);
  if (!parentItem->Enabled())
    return;
  // Comes before the items are read, so that changes made to them during this call are in the
  // list.
  kpMenuNotifyShow(parentItem);
  auto* container = kpDynamicCast<TKelpMenuContainerItem>(parentItem);
  // A container that expands in its own sub-menu was one row in the parent's window; now that it
  // is the parent itself, its expanded items become the rows.
  if (container != nullptr && container->ExpandMode() == lemExpandInSubMenu)
    container->ExpandItems([this](TMenuItem* item) { AddMenuItem(item); });
  else
    for (int i = 0; i < parentItem->Count(); ++i)
      AddMenuItem(parentItem->Items(i));
  // AddMenuItem lets a separator in after a normal row without knowing what follows. One pop is
  // enough, since it does not let two in a row through.
  if (!FItems.empty() && FItems.back()->Item->IsLine())
    FItems.pop_back();
  if (TMenuItem* item = kpMenuGetDefaultItem(parentItem)) {
    // Two positions for the same item: FDefaultIndex counts in the parent item, FDefaultRow in the
    // listed rows. If a hidden item precedes the default one, they are 1 and 0. A default item
    // that is not listed has row -1.
    FDefaultIndex = parentItem->IndexOf(item);
    FDefaultRow = RowOf(item);
  }
}

int TKelpMenuWindow::RowOf(const TMenuItem* item) const noexcept {
  const auto found =
      std::find_if(FItems.begin(), FItems.end(), [item](const TOwned<TItemInfo>& info) { return info->Item == item; });
  return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

// Filters one item into FItems. Hidden items, empty containers and separators that would come
// first or follow another separator are dropped. It calls itself for the children of a container
// expanded in place, so they pass the same tests.
void TKelpMenuWindow::AddMenuItem(TMenuItem* item) {
  if (ComponentState() & csDesigning)
    return;
  if (!item->Visible())
    return;
  if (item->IsLine() && (FItems.empty() || FItems.back()->Item->IsLine()))
    return;
  if (auto* container = kpDynamicCast<TKelpMenuContainerItem>(item)) {
    if (!container->HasSubItems())
      return;
    if (container->ExpandMode() == lemExpandInplace) {
      // The container gets no row of its own either way; a disabled one contributes nothing to the
      // menu.
      if (container->Enabled())
        container->ExpandItems([this](TMenuItem* child) { AddMenuItem(child); });
      return;
    }
  }
  FItems.push_back(MakeOwned<TItemInfo>(item));
}

bool TKelpMenuWindow::ListsItem(const TMenuItem* item) const noexcept {
  return item != nullptr && RowOf(item) >= 0;
}

// Looks only at the rows laid out now, FTopIndex up to FTopIndex + FVisibleCount; rows scrolled
// out of view have empty bounds. Gives -1 when no row is hit.
int TKelpMenuWindow::HitTest(POINT point) const {
  const int last = std::min(ItemCount(), FTopIndex + FVisibleCount);
  for (int i = FTopIndex; i < last; ++i)
    if (PtInRect(&FItems[static_cast<size_t>(i)]->Bounds, point))
      return i;
  return -1;
}

// The one place that changes the selection; -1 means none. An unchanged index returns early, so
// repeated mouse moves over a row do not restart the sub-menu delay.
void TKelpMenuWindow::SetSelectedIndex(int index, int mode) {
  index = std::clamp(index, -1, ItemCount() - 1);
  if (index == FSelectedIndex)
    return;
  FSelectedIndex = index;
  MakeVisible(index);
  // The silent mode lets the looper highlight a parent's row without being notified in turn, which
  // would schedule another sub-menu.
  if (mode != kpMenuSelectSilent) {
    // Raised while the window delivers its own notification, so that this one can be told from a
    // CM_MENUSELECTIONCHANGED that comes from elsewhere.
    TKelpRaisedFlag notifying(FNotifyingSelection);
    Perform(CM_MENUSELECTIONCHANGED, static_cast<WPARAM>(mode), index);
  }
  Invalidate();
}

void TKelpMenuWindow::MakeVisible(int index) {
  if (index < 0 || index >= ItemCount())
    return;
  // Each SetTopIndex lays the items out again, which may change how many fit.
  for (int guard = ItemCount(); guard > 0; --guard) {
    if (index < FTopIndex)
      SetTopIndex(index);
    else if (FVisibleCount > 0 && index > FTopIndex + FVisibleCount - 1)
      SetTopIndex(FTopIndex + (index - (FTopIndex + FVisibleCount - 1)));
    else
      return;
  }
}

void TKelpMenuWindow::SetTopIndex(int value) {
  // The upper limit keeps the last page full: 10 items with 4 visible allow tops from 0 to 6. If
  // everything fits, the top stays 0.
  value = std::clamp(value, 0, std::max(0, ItemCount() - FVisibleCount));
  if (value == FTopIndex)
    return;
  FTopIndex = value;
  CalculateLayout();
  Invalidate();
}

// Moves the selection by one row, passing over separators and wrapping once at the end. Disabled
// rows can be selected; ClickSelected is what refuses them.
void TKelpMenuWindow::SelectNext(bool down) {
  const int count = ItemCount();
  if (count == 0)
    return;
  const int step = down ? 1 : -1;
  int index = FSelectedIndex;
  bool wrapped = false;
  for (;;) {
    // With no selection the start is -1: down reaches row 0 directly, up reaches -2 and wraps to
    // the last row.
    index += step;
    if (index < 0 || index >= count) {
      // A second run past the end means that there is nothing but separators, so the search stops
      // and the selection stays as it was.
      if (wrapped)
        return;
      wrapped = true;
      index = down ? 0 : count - 1;
    }
    if (!FItems[static_cast<size_t>(index)]->Item->IsLine())
      break;
  }
  SetSelectedIndex(index, kpMenuSelectByKeyboard);
}

void TKelpMenuWindow::CalculateSizes() {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->Font()->Assign(Font());
  for (const TOwned<TItemInfo>& info : FItems)
    info->Size = MeasureItem(canvas, info->Item);
}

WORD TKelpMenuWindow::TranslateKey(WORD key, TShiftState) { return key; }

void STDMETHODCALLTYPE TKelpMenuWindow::MouseLeave() {
  // An impossible position, so that the cursor coming back to the very same point is not taken by
  // MouseMove for a repeat.
  FLastMousePos = POINT{-1, -1};
  HotTrack(-1);
}

// Starts a click on the selected row; separators, disabled items and an empty selection are
// ignored. What the click does is decided later, when the posted message reaches the looper and
// MenuItemClick.
void TKelpMenuWindow::ClickSelected(int mode) {
  TItemInfo* info = GetSelectedItemInfo();
  if (info == nullptr || info->Item->IsLine() || !info->Item->Enabled())
    return;
  // An action of a group is checked at the click, which unchecks the rest of its group.
  TBasicAction* action = info->Item->Action();
  if (action != nullptr && action->InheritsFrom(TCustomAction::StaticClassType())) {
    auto* custom = static_cast<TCustomAction*>(action);
    if (custom->GroupIndex() > 0 && !custom->Checked())
      custom->SetChecked(true);
  }
  // Posted, so the mouse or key handler has returned before the click is handled. The item may
  // have left the list by then, and so the receivers check the pointer with ListsItem before using
  // it.
  PostMessageW(Handle(), CM_MENUITEMCLICK, static_cast<WPARAM>(mode), reinterpret_cast<LPARAM>(info->Item));
}

void TKelpMenuWindow::HotTrack(int index) { SetSelectedIndex(index, kpMenuSelectByMouse); }

bool STDMETHODCALLTYPE TKelpMenuWindow::IsMouseAtControl() {
  if (!HandleAllocated())
    return false;
  POINT cursor{};
  if (!GetCursorPos(&cursor))
    return false;
  const POINT local = ScreenToClient(cursor);
  const RECT client = ClientRect();
  return PtInRect(&client, local) != FALSE;
}

// A handled key is set to 0 for the caller; other keys pass through unchanged. Init leaves no
// separator at either end of the list, so Home and End need not look for one.
void TKelpMenuWindow::KeyDown(WORD& key, TShiftState shift) {
  key = TranslateKey(key, shift);
  switch (key) {
  case VK_RETURN: ClickSelected(kpMenuSelectByKeyboard); break;
  case VK_END: SetSelectedIndex(ItemCount() - 1, kpMenuSelectByKeyboard); break;
  case VK_HOME: SetSelectedIndex(0, kpMenuSelectByKeyboard); break;
  case VK_UP: SelectNext(false); break;
  case VK_DOWN: SelectNext(true); break;
  default: return;
  }
  key = 0;
}

void TKelpMenuWindow::MouseDown(TMouseButton, TShiftState, int x, int y) {
  SetSelectedIndex(HitTest(POINT{x, y}), kpMenuSelectByMouse);
}

void TKelpMenuWindow::MouseMove(TShiftState, int x, int y) {
  TKelpMouseTracker::Instance()->Add(static_cast<IKelpMouseTracking*>(this));
  const POINT point{x, y};
  // A move message can arrive with the cursor standing still. Acting on it would take the
  // selection back from a row chosen by keyboard.
  if (point.x == FLastMousePos.x && point.y == FLastMousePos.y)
    return;
  FLastMousePos = point;
  const RECT client = ClientRect();
  HotTrack(PtInRect(&client, point) ? HitTest(point) : -1);
}

// The button must be released over the selected row. MouseDown and MouseMove keep the selection
// under the cursor, so a release over empty space chooses nothing.
void TKelpMenuWindow::MouseUp(TMouseButton, TShiftState, int x, int y) {
  if (HasSelection() && HitTest(POINT{x, y}) == FSelectedIndex)
    ClickSelected(kpMenuSelectByMouse);
}

// Delta counts rows. The rows move under a resting cursor, so the stored position is cleared and a
// move is played by hand to select the row now beneath it.
void TKelpMenuWindow::WheelBy(int delta) {
  SetTopIndex(FTopIndex + delta);
  FLastMousePos = POINT{-1, -1};
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    const POINT local = ScreenToClient(cursor);
    MouseMove(0, local.x, local.y);
  }
}

bool TKelpMenuWindow::DoMouseWheelDown(TShiftState, POINT) {
  WheelBy(1);
  return true;
}

bool TKelpMenuWindow::DoMouseWheelUp(TShiftState, POINT) {
  WheelBy(-1);
  return true;
}

void TKelpMenuWindow::WndProc(TMessage& message) {
  if (IsForeignSelectionChange(message))
    return;
  inherited::WndProc(message);
}

// ---- TKelpMenuPopupWindow -------------------------------------------------------------------------

TKelpMenuPopupWindow::TKelpMenuPopupWindow(TComponent* owner) : TKelpMenuWindow(owner) {
  SetControlStyle(0);
  SetVisible(false);
  FScrollTimer = MakeOwned<TKelpTimer>();
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetInterval(kScrollInterval);
  FScrollTimer->SetOnTimer(TNotifyEvent::Bind<&TKelpMenuPopupWindow::ScrollTimerTick>(this));
}

TKelpMenuPopupWindow::~TKelpMenuPopupWindow() = default;

void TKelpMenuPopupWindow::BeforeDestruction() {
  // The timer goes first, so no tick can reach a window being torn down. The scroll bar goes
  // before its style because it was built with a pointer to that style.
  FScrollTimer.reset();
  FScrollBar.reset();
  FScrollBarStyle.reset();
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpMenuPopupWindow::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpScrollBar, IKelpControl>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// Must run before the window is used: styles, options and clicks are reached through FPopupMenu.
void TKelpMenuPopupWindow::InitPopup(TKelpPopupMenu* popupMenu) {
  FPopupMenu = popupMenu;
  popupMenu->InsertComponent(this);
}

// Makes a window of a class known only at run time, which must descend from this one, otherwise
// EInvalidArgument is thrown. The caller owns the result.
TOwned<TKelpMenuPopupWindow> TKelpMenuPopupWindow::Create(TClass cls, TKelpPopupMenu* popupMenu) {
  if (cls == nullptr || !cls->InheritsFrom(StaticClassType()))
    throw EInvalidArgument(L"A menu window class is needed");
  TOwned<TKelpMenuPopupWindow> window(static_cast<TKelpMenuPopupWindow*>(cls->Create()));
  window->InitPopup(popupMenu);
  window->SetParentWindow(DefaultOwnerWindow());
  return window;
}

// Makes the window for one row of parentWindow and fills it at once. An empty result is possible,
// and OpenSubMenu discards it.
TOwned<TKelpMenuPopupWindow> TKelpMenuPopupWindow::CreateSubMenu(TClass cls, TKelpMenuPopupWindow* parentWindow,
                                                                  TItemInfo* parentItemInfo) {
  TOwned<TKelpMenuPopupWindow> window = Create(cls, parentWindow->PopupMenu());
  window->FParentWindow = parentWindow;
  // Sharing the looper is what marks a sub-menu in Popup: with FLooper set, the window is shown
  // without a loop of its own.
  window->FLooper = parentWindow->FLooper;
  // Points into the parent's FItems, so the parent's rows must outlive this window.
  window->FParentItemInfo = parentItemInfo;
  // Owned by the parent's window, yet a popup of its own: its bounds stay screen coordinates.
  window->SetParentWindow(parentWindow->Handle());
  window->Init(parentItemInfo->Item);
  return window;
}

void TKelpMenuPopupWindow::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  // Replaces the inherited style altogether, so no child, caption or border bits remain; the style
  // object draws the frame instead.
  params.Style = WS_POPUP;
  params.ExStyle |= WS_EX_TOPMOST;
  params.WindowClass.style |= CS_DROPSHADOW;
}

void TKelpMenuPopupWindow::CreateWnd() {
  inherited::CreateWnd();
  kpSetWindowCornerPreference(Handle(), DoNotRoundCorners);
}

void TKelpMenuPopupWindow::WndProc(TMessage& message) {
  // A click must not activate the menu, or the form beneath would lose its active state. Keys need
  // no focus here, because Run sends them to the top window itself.
  if (message.Msg == WM_MOUSEACTIVATE) {
    message.Result = MA_NOACTIVATE;
    return;
  }
  // Tested before the looper is asked, so a change filtered out here neither moves the parents'
  // selection nor starts the sub-menu timer.
  if (IsForeignSelectionChange(message))
    return;
  // The looper sees messages ahead of the window. True means it has dealt with the message; false
  // lets it go on, which is how a click on a plain item arrives at MenuItemClick.
  if (FLooper != nullptr && FLooper->ProcessMessage(this, message))
    return;
  inherited::WndProc(message);
}

void TKelpMenuPopupWindow::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case CM_MENUITEMCLICK: MenuItemClick(message); return;
  case CM_SHOWINGCHANGED: CMShowingChanged(message); return;
  default: inherited::Dispatch(message);
  }
}

void TKelpMenuPopupWindow::CMShowingChanged(TMessage& message) {
  // Shown without activation, for the same reason as the answer to WM_MOUSEACTIVATE.
  if (Showing())
    ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  else
    inherited::Dispatch(message);
}

void TKelpMenuPopupWindow::MenuItemClick(TMessage& message) {
  auto* item = reinterpret_cast<TMenuItem*>(message.LParam);
  if (!ListsItem(item))
    return;
  // An auto-check item may leave the menu open if the options say so; it is then clicked right
  // here and the rows redrawn. Any other item is left with the looper, which closes the menu first
  // and clicks afterwards.
  if (FPopupMenu->Options()->CloseMenuOnItemCheck() || !item->AutoCheck()) {
    if (FLooper != nullptr)
      FLooper->SetClickedItem(item);
    return;
  }
  FPopupMenu->DoItemClick(item);
  Invalidate();
}

// Asks up the chain of parents, so a whole stack of menus is scaled alike, with the value of its
// root window.
int STDMETHODCALLTYPE TKelpMenuPopupWindow::GetCurrentDpi() {
  return FParentWindow != nullptr ? FParentWindow->GetCurrentDpi() : inherited::GetCurrentDpi();
}

void STDMETHODCALLTYPE TKelpMenuPopupWindow::Scroll(TScrollCode, int& position) {
  SetTopIndex(position);
  // Hands back the position really taken, as SetTopIndex may have limited it.
  position = FTopIndex;
}

void STDMETHODCALLTYPE TKelpMenuPopupWindow::InvalidateRect(const RECT& rect) { kpInvalidateRect(this, rect, true); }

void TKelpMenuPopupWindow::Invalidate() { InvalidateRect(ClientRect()); }

// The capture sends mouse input to the top window even when the cursor is over another menu
// window. True means that window is a different one and x, y have been converted to its client
// coordinates. False covers both no window and this window, with x, y untouched.
bool TKelpMenuPopupWindow::FindWindowAtCursor(TKelpMenuPopupWindow*& window, int& x, int& y) {
  window = nullptr;
  if (FLooper == nullptr)
    return false;
  POINT cursor{};
  if (!GetCursorPos(&cursor))
    return false;
  for (int i = 0; i < FLooper->WindowCount(); ++i) {
    TKelpMenuPopupWindow* candidate = FLooper->Windows(i);
    if (!candidate->HandleAllocated() || !candidate->Showing())
      continue;
    RECT bounds{};
    GetWindowRect(candidate->Handle(), &bounds);
    if (!PtInRect(&bounds, cursor))
      continue;
    window = candidate;
    if (candidate == this)
      return false;
    const POINT screen = ClientToScreen(POINT{x, y});
    const POINT local = candidate->ScreenToClient(screen);
    x = local.x;
    y = local.y;
    return true;
  }
  return false;
}

bool TKelpMenuPopupWindow::ForwardMouse(UINT msg, TShiftState shift, int x, int y) {
  TKelpMenuPopupWindow* other = nullptr;
  if (!FindWindowAtCursor(other, x, y))
    return false;
  // The casts to SHORT keep the sign of a coordinate left of or above the window: -5 is packed as
  // 0xFFFB.
  other->Perform(msg, ShiftToMouseKeys(shift), MAKELPARAM(static_cast<SHORT>(x), static_cast<SHORT>(y)));
  return true;
}

void TKelpMenuPopupWindow::KeyDown(WORD& key, TShiftState shift) {
  // Alt closes the whole menu, Escape just this level, which for the root is the whole menu too.
  // Left closes a sub-menu and does nothing in the root. Right takes the same way as Enter, but
  // only for an enabled item with a sub-menu.
  switch (key) {
  case VK_MENU:
  case VK_LMENU:
  case VK_RMENU:
    if (FLooper != nullptr)
      FLooper->CloseMenu(nullptr);
    break;
  case VK_ESCAPE:
    if (FLooper != nullptr)
      FLooper->CloseMenu(this);
    break;
  case VK_LEFT:
    if (FParentWindow != nullptr && FLooper != nullptr)
      FLooper->CloseMenu(this);
    break;
  case VK_RIGHT:
    if (TItemInfo* info = GetSelectedItemInfo(); info != nullptr && kpMenuItemHasSubMenu(info->Item) &&
                                                 info->Item->Enabled())
      ClickSelected(kpMenuSelectByKeyboard);
    break;
  default: inherited::KeyDown(key, shift); return;
  }
  key = 0;
}

void TKelpMenuPopupWindow::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Recorded before forwarding, so both the window with the capture and the one under the cursor
  // know of the press when the release comes.
  FMouseButtonsDown |= ButtonBit(button);
  if (FScrollBar) {
    FScrollBar->MouseDown(button, shift, POINT{x, y});
    // A pressed part means that the scroll bar owns the drag, and no row may be selected or window
    // changed until the release.
    if (FScrollBar->PressedPart() != sbpNone)
      return;
  }
  if (ForwardMouse(ButtonDownMessage(button), shift, x, y))
    return;
  inherited::MouseDown(button, shift, x, y);
}

void TKelpMenuPopupWindow::MouseMove(TShiftState shift, int x, int y) {
  if (FScrollBar) {
    FScrollBar->MouseMove(shift, POINT{x, y});
    if (FScrollBar->PressedPart() != sbpNone)
      return;
  }
  if (ForwardMouse(WM_MOUSEMOVE, shift, x, y))
    return;
  inherited::MouseMove(shift, x, y);
  UpdateScrollButtons(POINT{x, y});
}

void TKelpMenuPopupWindow::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The release of the press that opened the menu happened in no menu window: no choice.
  if ((FMouseButtonsDown & ButtonBit(button)) == 0)
    return;
  FMouseButtonsDown &= static_cast<uint8_t>(~ButtonBit(button));
  if (FScrollBar && FScrollBar->PressedPart() != sbpNone) {
    FScrollBar->MouseUp(button, shift, POINT{x, y});
    return;
  }
  if (ForwardMouse(ButtonUpMessage(button), shift, x, y))
    return;
  const RECT client = ClientRect();
  // A release outside the menu cancels it. Forwarding was tried first, so the cursor is not over
  // another window of the stack here.
  if (!PtInRect(&client, POINT{x, y})) {
    if (FLooper != nullptr)
      FLooper->CloseMenu(nullptr);
    return;
  }
  inherited::MouseUp(button, shift, x, y);
}

void STDMETHODCALLTYPE TKelpMenuPopupWindow::MouseLeave() {
  if (FScrollBar)
    FScrollBar->MouseLeave();
  inherited::MouseLeave();
}

void TKelpMenuPopupWindow::HotTrack(int index) {
  // Leaving the items clears the selection only in the top-most level, so a parent keeps the
  // path to its open sub-menu highlighted.
  if (index < 0 && FLooper != nullptr && FLooper->WindowCount() > 0 && FLooper->TopWindow() != this)
    return;
  inherited::HotTrack(index);
}

SIZE TKelpMenuPopupWindow::MeasureItem(TCanvas* canvas, TMenuItem* item) {
  TKelpStylePopupMenu* style = GetStyle();
  if (item->IsLine()) {
    TKelpResourceTexture* separator = style->TextureSeparator();
    // Width 0 keeps a separator from widening the menu; it is stretched to the common width in
    // CalculateLayout.
    return SIZE{0, separator->GetFrameSize().cy};
  }
  return SIZE{style->MeasureWidth(canvas, item->Caption(), item->ShortCut(), item->Default()), style->GetItemHeight()};
}

void TKelpMenuPopupWindow::CalculateSizes() {
  // Read before the rows are measured and kept, since size, layout, drawing and sub-menu placement
  // all have to use the same borders.
  FBorders = GetStyle()->Borders()->GetValue();
  inherited::CalculateSizes();
}

// The size needed to show every row: the widest row plus the scroll bar if there is one, and the
// sum of the heights. An empty menu stays 0 by 0, without borders or shadow.
SIZE TKelpMenuPopupWindow::CalculateSize() {
  SIZE size{0, 0};
  for (const TOwned<TItemInfo>& info : FItems) {
    size.cx = std::max(size.cx, info->Size.cx);
    size.cy += info->Size.cy;
  }
  if (FScrollBar)
    size.cx += FScrollBar->Bounds().right - FScrollBar->Bounds().left;
  if (size.cx > 0 && size.cy > 0) {
    size.cx += FShadowMargins.left + FShadowMargins.right + FBorders.left + FBorders.right;
    size.cy += FShadowMargins.top + FShadowMargins.bottom + FBorders.top + FBorders.bottom;
  }
  return size;
}

// Decides between nothing, two scroll buttons and a scroll bar, and takes the space for them out
// of rect, which on return is the area left for rows.
void TKelpMenuPopupWindow::UpdateScrollBar(RECT& rect) {
  FScrollUpRect = RECT{};
  FScrollDownRect = RECT{};
  // The window has its height already, so a height below the needed one means that the placement
  // cut it. The width plays no part in this test.
  if (Height() >= CalculateSize().cy) {
    FScrollBar.reset();
    return;
  }
  TKelpStylePopupMenu* style = GetStyle();
  TKelpPopupMenuScrollMode mode = FPopupMenu->Options()->ScrollMode();
  // Automatic mode uses a scroll bar if the style has a picture for one, and buttons if not.
  if (mode == smAuto)
    mode = HasPicture(style->TextureScrollBar()) ? smScrollBars : smScrollButtons;
  if (mode == smScrollButtons) {
    FScrollBar.reset();
    FScrollBarStyle.reset();
    const int height = style->GetItemHeight();
    FScrollUpRect = RECT{rect.left, rect.top, rect.right, rect.top + height};
    FScrollDownRect = RECT{rect.left, rect.bottom - height, rect.right, rect.bottom};
    rect.top += height;
    rect.bottom -= height;
    return;
  }
  if (!FScrollBarStyle) {
    FScrollBarStyle = MakeOwned<TKelpStyleScrollBox>(this);
    // The style is built once and kept for later layouts. Every path out of the assignments has to
    // reach EndUpdate, hence the catch.
    FScrollBarStyle->BeginUpdate();
    try {
      FScrollBarStyle->SetCollection(style->Collection());
      FScrollBarStyle->TextureBackgroundVert()->Assign(style->TextureScrollBar());
      FScrollBarStyle->TextureButtonsVert()->Assign(style->TextureScrollBarButtons());
      FScrollBarStyle->TextureThumbVert()->Assign(style->TextureScrollBarThumb());
      FScrollBarStyle->SetTargetDPI(style->TargetDPI());
    } catch (...) {
      FScrollBarStyle->EndUpdate();
      throw;
    }
    FScrollBarStyle->EndUpdate();
  }
  if (!FScrollBar)
    FScrollBar = MakeOwned<TKelpScrollBarSubClass>(static_cast<IKelpScrollBar*>(this),
                                                   static_cast<IKelpScrollBarAppearance*>(FScrollBarStyle.get()),
                                                   sbVertical);
  const int width = style->TextureScrollBar()->GetFrameSize().cx;
  FScrollBar->Calculate(RECT{rect.right - width, rect.top, rect.right, rect.bottom});
  // FVisibleCount is still that of the previous layout here; CalculateLayout sets the values again
  // once the rows are counted.
  FScrollBar->SetScrollParams(0, ItemCount() - 1, FTopIndex, FVisibleCount, true);
  rect.right -= width;
}

// Places the rows from FTopIndex downwards until one does not fit. With 30-pixel rows in an area
// of 100, three are placed and the fourth, ending at 120, is not.
void TKelpMenuPopupWindow::CalculateLayout() {
  RECT r = Deflated(Deflated(ClientRect(), FBorders), FShadowMargins);
  UpdateScrollBar(r);
  FVisibleCount = 0;
  int top = r.top;
  bool passEnded = false;
  for (int i = 0; i < ItemCount(); ++i) {
    TItemInfo* info = Items(i);
    info->Bounds = RECT{};
    if (i < FTopIndex || passEnded)
      continue;
    if (top + info->Size.cy > r.bottom) {
      // After the first row that does not fit, shorter ones are refused as well. The visible rows
      // must be one unbroken run, since HitTest and DrawContent take them from FTopIndex and
      // FVisibleCount.
      passEnded = true;
      continue;
    }
    info->Bounds = RECT{r.left, top, r.right, top + info->Size.cy};
    top += info->Size.cy;
    ++FVisibleCount;
  }
  if (IsEmptyMenuRect(r))
    FTailRect = RECT{};
  else
    FTailRect = RECT{r.left, top, r.right, top + GetStyle()->GetItemHeight()};
  // The bar's page follows the count of items that fit.
  if (FScrollBar)
    FScrollBar->SetScrollParams(0, ItemCount() - 1, FTopIndex, FVisibleCount, true);
}

RECT TKelpMenuPopupWindow::WorkArea() { return kpGetWorkAreaBesideTaskbar(ClientOrigin()); }

// Places a window of the given size. For a sub-menu it is called on the parent, which knows where
// the row is; for the root the window places itself by FOwnerRect. The height may come out smaller
// than asked, and the rows then scroll.
void TKelpMenuPopupWindow::CalculatePopupRect(RECT& rect, const SIZE& size, TKelpMenuWindow* childWindow) {
  const RECT area = WorkArea();
  int height = size.cy;
  if (auto* child = kpDynamicCast<TKelpMenuPopupWindow>(childWindow)) {
    const RECT item = child->ParentItemInfo()->Bounds;
    const POINT topLeft = ClientToScreen(POINT{item.left, item.top});
    RECT anchor{topLeft.x, topLeft.y, topLeft.x + (item.right - item.left), topLeft.y + (item.bottom - item.top)};
    // Moves the anchor up by border and shadow, so that the sub-menu's first row lines up with the
    // parent's row when both have the same borders.
    OffsetRect(&anchor, -FShadowMargins.left, -(FBorders.top + FShadowMargins.top));
    rect.left = anchor.right;
    rect.top = anchor.top;
    // No room at the right puts the sub-menu at the left: with an anchor 700..900, a width of 250
    // and an area ending at 1000, 1150 is too far, so left becomes 450 and the right edge touches
    // 700.
    if (rect.left + size.cx > area.right)
      rect.left = anchor.left - size.cx;
    if (rect.top + size.cy > area.bottom)
      rect.top = anchor.bottom - size.cy;
  } else {
    rect = BoundsRect();
    if (rect.left + size.cx > area.right)
      rect.left = area.right - size.cx;
    if (rect.top + size.cy > area.bottom) {
      const RECT& owner = FOwnerRect;
      // The owner is a mere point, as for a menu opened at the cursor: there is nothing to keep
      // uncovered, so the menu just moves up.
      if (owner.left == owner.right && owner.top == owner.bottom)
        rect.top = area.bottom - size.cy;
      else if (size.cy < owner.top - area.top)
        rect.top = owner.top - size.cy - RootGap;
      else if (area.bottom - rect.top < owner.top - area.top || rect.top < owner.top) {
        rect.top = area.top;
        height = owner.top - area.top - RootGap;
      }
    }
  }
  // Holds for all cases above: the window keeps inside the area vertically, if need be by being
  // cut at the bottom.
  rect.top = std::max<LONG>(rect.top, area.top);
  rect.bottom = std::min<LONG>(rect.top + height, area.bottom);
  rect.right = rect.left + size.cx;
}

void TKelpMenuPopupWindow::UpdateBounds() {
  CalculateSizes();
  // Size and scroll bar depend on one another: a height that was cut brings the bar, and the bar
  // makes the window wider. It is repeated until the bar stays as it was, with three passes as the
  // limit.
  for (int pass = 0; pass < 3; ++pass) {
    const bool hadScrollBar = HasScrollBar();
    const SIZE size = CalculateSize();
    RECT rect = BoundsRect();
    if (FParentWindow != nullptr)
      FParentWindow->CalculatePopupRect(rect, size, this);
    else
      CalculatePopupRect(rect, size, nullptr);
    SetBoundsRect(rect);
    CalculateLayout();
    if (HasScrollBar() == hadScrollBar)
      break;
  }
}

// For the root this returns when the menu has closed, for a sub-menu as soon as it is shown. A
// null rect leaves FOwnerRect as it is.
void TKelpMenuPopupWindow::Popup(const RECT& rect) {
  // The handle comes before the sizes, because CreateParams of the layered window sets the shadow
  // margins that are part of them.
  HandleNeeded();
  if (!IsNullMenuRect(rect))
    FOwnerRect = MovedInto(rect, kpGetWorkAreaBesideTaskbar(POINT{rect.left, rect.bottom}));
  // Starts with no size just under the owner; UpdateBounds reads this position back as the wanted
  // one.
  SetBounds(FOwnerRect.left, FOwnerRect.bottom, 0, 0);
  UpdateBounds();
  MakeVisible(DefaultRow());
  SetVisible(true);
  if (FLooper != nullptr)
    return;
  auto hide = [this] {
    SetVisible(false);
    if (HandleAllocated() && GetCapture() == Handle())
      ReleaseCapture();
  };
  try {
    TOwned<TKelpMenuPopupLooperImpl> looper(New<TKelpMenuPopupLooperImpl>(this));
    // Set once the looper is fully built, and cleared only after it is destroyed, because
    // sub-menus are still being freed and messages handled during its destruction.
    FLooper = looper.get();
    try {
      looper->Run();
    } catch (...) {
      looper.reset();
      FLooper = nullptr;
      throw;
    }
    looper.reset();
    FLooper = nullptr;
  } catch (...) {
    hide();
    throw;
  }
  // The looper is gone by now, so the click on the chosen item, made in its BeforeDestruction,
  // comes before this.
  hide();
}

// Scrolling by hovering: the timer runs while the cursor is over a scroll button. With a scroll
// bar, or if all rows fit, both rectangles are empty and contain no point, so the timer stays off.
void TKelpMenuPopupWindow::UpdateScrollButtons(POINT point) {
  int step = 0;
  if (PtInRect(&FScrollDownRect, point))
    step = 1;
  else if (PtInRect(&FScrollUpRect, point))
    step = -1;
  FScrollStep = step;
  FScrollTimer->SetEnabled(step != 0);
}

void TKelpMenuPopupWindow::ScrollTimerTick(TObject*) {
  SetTopIndex(FTopIndex + FScrollStep);
  POINT cursor{};
  // Looks at the cursor again on each tick, since no mouse move may tell that it has left the
  // button.
  if (GetCursorPos(&cursor))
    UpdateScrollButtons(ScreenToClient(cursor));
}

void TKelpMenuPopupWindow::Resize() {
  inherited::Resize();
  if (ComponentState() & csDestroying)
    return;
  if (!HandleAllocated())
    return;
  // Rounded corners need a window region. The style's border is drawn on a fuchsia ground and the
  // region is made from that picture, so the window's shape follows the border.
  if (GetStyle()->CornerRadius()->GetValue() > 0 && Width() > 0 && Height() > 0) {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(Width(), Height());
    TCanvas* canvas = dib->GetCanvas();
    canvas->Brush()->SetColor(clFuchsia);
    canvas->Brush()->SetStyle(bsSolid);
    const RECT client{0, 0, Width(), Height()};
    canvas->FillRect(client);
    GetStyle()->DrawBorder(canvas, client);
    TGdiObject<HRGN> region = dib->ToRegion();
    // The window owns the region from here on.
    if (SetWindowRgn(Handle(), region.Get(), TRUE) != 0)
      static_cast<void>(region.Release());
  } else {
    // Takes away a region left from an earlier size or style.
    SetWindowRgn(Handle(), nullptr, TRUE);
  }
  Invalidate();
}

void TKelpMenuPopupWindow::Paint() {
  if (ComponentState() & csDestroying)
    return;
  DrawContent(Canvas());
}

void TKelpMenuPopupWindow::DrawContent(TCanvas* canvas) {
  TKelpStylePopupMenu* style = GetStyle();
  RECT r = ClientRect();
  style->DrawShadow(canvas, r, FShadowMargins, FShadowCache);
  r = Deflated(r, FShadowMargins);
  style->DrawBorder(canvas, r);
  r = Deflated(r, FBorders);
  // From here on the rows, the tail and the scroll parts are clipped to the inside of the borders,
  // so an oversized tail cannot paint over the frame.
  TKelpSavedClipRegion clip(canvas->Handle());
  IntersectClipRect(canvas->Handle(), r.left, r.top, r.right, r.bottom);
  const int gutter = style->GutterWidth();
  const int last = std::min(ItemCount(), FTopIndex + FVisibleCount);
  for (int i = FTopIndex; i < last; ++i) {
    TItemInfo* info = Items(i);
    TMenuItem* item = info->Item;
    if (item->IsLine()) {
      style->DrawSeparator(canvas, info->Bounds);
      continue;
    }
    const bool selected = i == SelectedIndex();
    style->DrawBackground(canvas, info->Bounds, selected);
    style->DrawText(canvas, info->Bounds, item->Caption(), item->ShortCut(), selected, item->Default(), item->Enabled(),
                    kpMenuItemHasSubMenu(item));
    // Drawn after the background and text, in the gutter at the row's left edge.
    style->DrawItemImage(canvas, RECT{info->Bounds.left, info->Bounds.top, info->Bounds.left + gutter, info->Bounds.bottom},
                         item, selected);
  }
  if (FScrollBar) {
    style->DrawBackground(canvas, FScrollBar->Bounds(), false);
    FScrollBar->Draw(canvas);
  }
  if (!IsNullMenuRect(FTailRect))
    style->DrawBackground(canvas, FTailRect, false);
  if (!IsNullMenuRect(FScrollUpRect)) {
    style->DrawBackground(canvas, FScrollUpRect, false);
    style->DrawScrollButton(canvas, FScrollUpRect, true, FTopIndex > 0);
  }
  if (!IsNullMenuRect(FScrollDownRect)) {
    style->DrawBackground(canvas, FScrollDownRect, false);
    style->DrawScrollButton(canvas, FScrollDownRect, false, FTopIndex + FVisibleCount < ItemCount());
  }
}

// ---- TKelpMenuPopupLayeredWindow ------------------------------------------------------------------

void TKelpMenuPopupLayeredWindow::CreateParams(TCreateParams& params) {
  inherited::CreateParams(params);
  // The system shadow is given up, as this window draws its own into the margins reserved here.
  params.WindowClass.style &= ~static_cast<UINT>(CS_DROPSHADOW);
  params.ExStyle |= WS_EX_LAYERED;
  FShadowMargins = LayeredShadowMargins;
}

// The rectangle is ignored because a layered window is replaced as a whole. WM_PAINT is posted by
// hand, and Dispatch leads it to WMPaint.
void STDMETHODCALLTYPE TKelpMenuPopupLayeredWindow::InvalidateRect(const RECT&) {
  if (HandleAllocated())
    PostMessageW(Handle(), WM_PAINT, 0, 0);
}

void TKelpMenuPopupLayeredWindow::Resize() {
  // Passes over the popup window's own Resize, which would set a region; here the picture's alpha
  // gives the shape.
  TKelpMenuWindow::Resize();
  Invalidate();
}

void TKelpMenuPopupLayeredWindow::Dispatch(TMessage& message) {
  if (message.Msg == WM_PAINT) {
    WMPaint(message);
    return;
  }
  inherited::Dispatch(message);
}

void TKelpMenuPopupLayeredWindow::CMShowingChanged(TMessage& message) {
  inherited::CMShowingChanged(message);
  // A layered window shows nothing until it has been given a picture.
  if (Showing())
    Invalidate();
}

TOwned<TKelpDib> TKelpMenuPopupLayeredWindow::RenderImage() {
  auto dib = MakeOwned<TKelpDib>(std::max(Width(), 1), std::max(Height(), 1));
  dib->Reset();
  DrawContent(dib->GetCanvas());
  return dib;
}

void TKelpMenuPopupLayeredWindow::WMPaint(TMessage& message) {
  message.Result = 0;
  if (!HandleAllocated())
    return;
  // Nothing is painted through the update region: validate it, then push the whole picture.
  ValidateRect(Handle(), nullptr);
  if (ComponentState() & csDestroying || Width() <= 0 || Height() <= 0)
    return;
  TOwned<TKelpDib> dib = RenderImage();
  kpUpdateLayeredWindow(Handle(), dib->DC(), BoundsRect(), 255);
}

// ---- TKelpMenuPopupLooper -------------------------------------------------------------------------

TKelpMenuPopupLooper::TKelpMenuPopupLooper(TKelpMenuPopupWindow* rootWindow)
    : TComponent(nullptr), FRootWindow(rootWindow) {
  // Counted down again in BeforeDestruction; the two must stay paired, whichever way the menu
  // ends.
  ++TKelpStayOnTopHelper::PopupMenuLoopCount;
  FShowTimer = MakeOwned<TKelpTimer>();
  FShowTimer->SetEnabled(false);
  FShowTimer->SetInterval(kpMenuShowDelay());
  FShowTimer->SetOnTimer(TNotifyEvent::Bind<&TKelpMenuPopupLooper::ShowTimerTick>(this));
  FWindows.push_back(rootWindow);
  TComponent* owner = rootWindow->PopupMenu()->Owner();
  FNotifyForm = kpDynamicCast<TCustomForm>(owner);
  if (FNotifyForm == nullptr)
    FNotifyForm = TScreen::ActiveCustomForm();
  if (FNotifyForm != nullptr) {
    // The form may be destroyed while the menu is open. Notification then clears the pointer, so
    // no exit message goes to a dead form.
    FNotifyForm->FreeNotification(this);
    FNotifyForm->Perform(WM_ENTERMENULOOP, 0, 0);
  }
  FActive = true;
  // FLooper of the root is not set yet at this point, so messages caused by taking the capture do
  // not come back to this looper.
  UpdateCapture();
}

TKelpMenuPopupLooper::~TKelpMenuPopupLooper() = default;

// Order matters: timers and queued calls are stopped before windows are freed, the sub-menus go
// before the form hears of the end, and the chosen item is clicked last, with the menu loop
// already over for the form.
void TKelpMenuPopupLooper::BeforeDestruction() {
  FActive = false;
  FShowTimer.reset();
  FPendingWindow = nullptr;
  TKelpMainThread::RemoveQueuedEvents(this);
  {
    TKelpRaisedFlag updating(FCaptureUpdating);
    // The root is left alone, as it belongs to whoever called Popup.
    while (FWindows.size() > 1)
      PopAndFree();
  }
  --TKelpStayOnTopHelper::PopupMenuLoopCount;
  if (FNotifyForm != nullptr) {
    FNotifyForm->Perform(WM_EXITMENULOOP, 0, 0);
    FNotifyForm->RemoveFreeNotification(this);
    FNotifyForm = nullptr;
  }
  // Emptied before the call, so the click cannot be made a second time.
  if (TMenuItem* item = std::exchange(FClickedItem, nullptr))
    FRootWindow->PopupMenu()->DoItemClick(item);
  FWindows.clear();
  inherited::BeforeDestruction();
}

void TKelpMenuPopupLooper::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != opRemove)
    return;
  if (component == FNotifyForm)
    FNotifyForm = nullptr;
  if (component == FPendingWindow)
    FPendingWindow = nullptr;
}

void TKelpMenuPopupLooper::PopAndFree() {
  TKelpMenuPopupWindow* window = FWindows.back();
  FWindows.pop_back();
  // Both pointers to the window are dropped before it is freed. ScheduleShow still calls a method
  // of the window, so it cannot come later.
  if (window == FPendingClose)
    FPendingClose = nullptr;
  if (window == FPendingWindow)
    ScheduleShow(nullptr);
  kpFree(window);
}

// Null ends the whole menu, by making ContinueLoop fail at its next test. A window closes that
// level and those above it, but later: the caller is often a key handler of the very window that
// would be freed.
void TKelpMenuPopupLooper::CloseMenu(TKelpMenuPopupWindow* window) {
  if (window == nullptr) {
    FActive = false;
    return;
  }
  FPendingClose = window;
  TKelpMainThread::QueueProc(
      [this] {
        if (TKelpMenuPopupWindow* pending = std::exchange(FPendingClose, nullptr))
          CloseWindowsAbove(pending);
      },
      this);
}

void TKelpMenuPopupLooper::CloseWindowsAbove(TKelpMenuPopupWindow* window) {
  const auto found = std::find(FWindows.begin(), FWindows.end(), window);
  if (found == FWindows.end())
    return;
  {
    TKelpRaisedFlag updating(FCaptureUpdating);
    while (FWindows.back() != window)
      PopAndFree();
    // Closing the root is not a matter of freeing it but of ending the loop; a sub-menu is freed
    // and its parent becomes the top window.
    if (FWindows.size() == 1)
      FActive = false;
    else
      PopAndFree();
  }
  UpdateCapture();
}

void TKelpMenuPopupLooper::SetClickedItem(TMenuItem* item) {
  FClickedItem = item;
  CloseMenu(nullptr);
}

// The top window holds the capture, so clicks outside the menu arrive there and can close it. The
// flag keeps ProcessMessage from taking the change of capture for a loss.
void TKelpMenuPopupLooper::UpdateCapture() {
  if (FWindows.empty())
    return;
  TKelpRaisedFlag updating(FCaptureUpdating);
  SetCapture(TopWindow()->Handle());
}

bool TKelpMenuPopupLooper::IsItemOpen(TKelpMenuWindow::TItemInfo* itemInfo) const {
  return std::any_of(FWindows.begin(), FWindows.end(),
                     [itemInfo](TKelpMenuPopupWindow* window) { return window->ParentItemInfo() == itemInfo; });
}

// Makes the selected row's sub-menu the only one above window. It returns true if that sub-menu is
// open already or opens now. For a plain row it still closes the deeper levels and returns false,
// so that a click goes on to MenuItemClick.
bool TKelpMenuPopupLooper::OpenSubMenu(TKelpMenuPopupWindow* window) {
  ScheduleShow(nullptr);
  TKelpMenuWindow::TItemInfo* info = window->GetSelectedItemInfo();
  if (info != nullptr && IsItemOpen(info))
    return true;
  bool opened = false;
  {
    TKelpRaisedFlag updating(FCaptureUpdating);
    // Sub-menus of another row are closed first; the capture may be lost on the way and is taken
    // again at the end.
    while (!FWindows.empty() && FWindows.back() != window && FWindows.size() > 1)
      PopAndFree();
  }
  if (info != nullptr && kpMenuItemHasSubMenu(info->Item)) {
    // The item's own click comes first: it may fill the sub-menu.
    info->Item->Click();
    TOwned<TKelpMenuPopupWindow> sub = TKelpMenuPopupWindow::CreateSubMenu(
        window->GetStyle()->GetPopupWindowClass(), window, info);
    if (sub->ItemCount() > 0) {
      TKelpMenuPopupWindow* shown = sub.release();
      // From here the looper frees the window, in PopAndFree. It is on the stack before Popup, so
      // that it counts as the top window while being shown.
      FWindows.push_back(shown);
      shown->Popup(RECT{});
      opened = true;
    }
  }
  UpdateCapture();
  return opened;
}

// Starts the delay afresh for window, or just cancels it for null. The earlier pending window is
// released first, so a quick run over several rows opens only the last one.
void TKelpMenuPopupLooper::ScheduleShow(TKelpMenuPopupWindow* window) {
  if (FShowTimer)
    FShowTimer->Stop();
  if (FPendingWindow != nullptr)
    FPendingWindow->RemoveFreeNotification(this);
  FPendingWindow = nullptr;
  if (window == nullptr || !FShowTimer)
    return;
  FPendingWindow = window;
  window->FreeNotification(this);
  FPendingIndex = window->SelectedIndex();
  FShowTimer->Start();
}

void TKelpMenuPopupLooper::ShowTimerTick(TObject*) {
  FShowTimer->Stop();
  // The delay counts only for the row it was started for; if the selection has moved in the
  // meantime, nothing opens.
  if (TKelpMenuPopupWindow* window = FPendingWindow;
      window != nullptr && window->HasSelection() && window->SelectedIndex() == FPendingIndex)
    OpenSubMenu(window);
  ScheduleShow(nullptr);
}

void TKelpMenuPopupLooper::SyncParentSelection(TKelpMenuPopupWindow* window) {
  // Walks from the window down to the root and selects in each parent the row that opened the
  // child, so the path stays highlighted even if the mouse crossed other rows on its way.
  for (TKelpMenuPopupWindow* w = window; w->ParentWindow() != nullptr && w->ParentItemInfo() != nullptr;
       w = w->ParentWindow()) {
    TKelpMenuPopupWindow* parent = w->ParentWindow();
    for (int i = 0; i < parent->ItemCount(); ++i)
      if (parent->Items(i) == w->ParentItemInfo()) {
        parent->SetSelectedIndex(i, kpMenuSelectSilent);
        break;
      }
  }
}

// Also ends the loop if the root was hidden or lost its handle by other means than CloseMenu.
bool TKelpMenuPopupLooper::ContinueLoop() {
  return FActive && FRootWindow->HandleAllocated() && IsWindowVisible(FRootWindow->Handle()) &&
         (Application() == nullptr || !Application()->Terminated());
}

bool TKelpMenuPopupLooper::ProcessMessage(TKelpMenuPopupWindow* window, TMessage& message) {
  switch (message.Msg) {
  case WM_CAPTURECHANGED:
    // Someone else took the capture, for instance another window or program, so the menu closes.
    // Changes the looper makes itself have the flag raised.
    if (!FCaptureUpdating && FActive)
      CloseMenu(FRootWindow);
    return false;
  case CM_MENUITEMCLICK:
    // A posted item pointer is only trusted when the window lists it.
    if (!window->ListsItem(reinterpret_cast<TMenuItem*>(message.LParam)))
      return true;
    return OpenSubMenu(window);
  case CM_MENUSELECTIONCHANGED:
    // Parents first, then the delay for the new row. Both also happen with no selection, which
    // cancels a sub-menu still waiting.
    SyncParentSelection(window);
    ScheduleShow(window);
    return false;
  default: return false;
  }
}

void TKelpMenuPopupLooper::Idle() {
  TApplication* application = Application();
  if (application == nullptr)
    return;
  TKelpMenuWindow::TItemInfo* info = TopWindow()->GetSelectedItemInfo();
  if (info == nullptr) {
    application->CancelHint();
    return;
  }
  const std::wstring hint = LongHint(info->Item->Hint());
  application->SetHint(application->HintShortCuts() ? kpMenuFormatHint(hint, info->Item->ShortCut()) : hint);
}

// ---- TKelpMenuPopupLooperImpl ---------------------------------------------------------------------

TKelpMenuPopupLooperImpl::TKelpMenuPopupLooperImpl(TKelpMenuPopupWindow* rootWindow)
    : TKelpMenuPopupLooper(rootWindow) {
  FActionTimer = MakeOwned<TKelpTimer>();
  FActionTimer->SetEnabled(false);
  FActionTimer->SetOnTimer(TNotifyEvent::Bind<&TKelpMenuPopupLooperImpl::ActionTimerTick>(this));
}

TKelpMenuPopupLooperImpl::~TKelpMenuPopupLooperImpl() = default;

void TKelpMenuPopupLooperImpl::UpdateActions() {
  for (int i = 0; i < TScreen::CustomFormCount(); ++i) {
    TCustomForm* form = TScreen::CustomForms(i);
    if (TKelpControls::IsControlVisible(form) && IsWindowEnabled(form->Handle()))
      form->Perform(CM_ACTIONUPDATE);
  }
}

void TKelpMenuPopupLooperImpl::ActionTimerTick(TObject*) {
  FActionTimer->Stop();
  try {
    UpdateActions();
  } catch (...) {
    // Application() is not null here, as Idle starts this timer only with an application present.
    Application()->HandleException(this, std::current_exception());
  }
}

// Stands in for the application's idle work while the menu has its own loop: hints, OnIdle, action
// updates and calls from other threads. Exceptions go to the application, so a faulty handler does
// not tear down the menu.
void TKelpMenuPopupLooperImpl::Idle() {
  inherited::Idle();
  TApplication* application = Application();
  bool done = true;
  if (application != nullptr) {
    try {
      if (application->OnIdle)
        application->OnIdle(this, done);
    } catch (...) {
      application->HandleException(this, std::current_exception());
    }
    if (done) {
      if (application->ActionUpdateDelay() > 0) {
        // A running timer is left alone; starting it anew on each idle turn would push the update
        // back again and again.
        if (!FActionTimer->Enabled()) {
          FActionTimer->SetInterval(application->ActionUpdateDelay());
          FActionTimer->Start();
        }
      } else {
        try {
          UpdateActions();
        } catch (...) {
          application->HandleException(this, std::current_exception());
        }
      }
    }
  }
  // Work was done for another thread and may have changed something, so the loop looks for
  // messages again before it waits.
  if (MainThreadID() == GetCurrentThreadId() && CheckSynchronize())
    done = false;
  if (done)
    WaitMessage();
}

void TKelpMenuPopupLooperImpl::Run() {
  while (ContinueLoop()) {
    MSG message{};
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      Idle();
      continue;
    }
    if (message.message == WM_QUIT) {
      // The application's loop must see the quit too: put it back for it.
      CloseMenu(nullptr);
      kpPostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // The message is still dispatched below; the loop ends at the next test of ContinueLoop.
    if (message.message == WM_CLOSE || message.message == CM_RELEASE)
      CloseMenu(nullptr);
    if (message.message >= WM_KEYFIRST && message.message <= WM_UNICHAR) {
      // Keys belong to the open menu, whichever window had the focus.
      try {
        // Bypasses TranslateMessage, so key presses make no WM_CHAR here and none reaches the form
        // that has the focus.
        TopWindow()->Perform(message.message, message.wParam, message.lParam);
      } catch (...) {
        if (Application() != nullptr)
          Application()->HandleException(this, std::current_exception());
      }
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
// Both classes are created through a class reference, where a pure virtual method left open would
// not show up at compile time; these lines make it do so.
static_assert(!std::is_abstract_v<TKelpMenuPopupWindow>);
static_assert(!std::is_abstract_v<TKelpMenuPopupLayeredWindow>);
