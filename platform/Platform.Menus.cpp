/*
 * Keeps trees of menu items, each holding a 16-bit command number, and builds a native popup menu
 * from a tree when it is shown. The number chosen there is posted to a hidden window, whose
 * procedure looks up the item and clicks it, so the handler runs from the message loop after the
 * menu has closed. A shared table maps numbers to living items and counts the posted clicks;
 * freeing an item drops both entries, so a late message no longer reaches it. Shortcuts bypass the
 * window and click directly. TPopupList must be started before a click can be posted.
 */
#include "Platform.Menus.h"

#include "Platform.Format.h"
#include "Platform.MessageFilter.h"
#include "Platform.Threads.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// The command numbers of the living items and the clicks posted for them and not delivered yet.
// Made with the first item and freed with the last, so nothing is left for a static destructor.
struct TCommandTable {
  std::vector<uint16_t> Returned;  // numbers of freed items, taken again first
  // Starts at 1 because 0 stands for no command, in ReturnCommand as in the result of
  // TrackPopupMenu. It is wider than the numbers so that it can pass 0xFFFF, which marks them as
  // used up.
  uint32_t Next = 1;
  // Does not own the items: an entry lasts from TakeCommand in the constructor to ReturnCommand in
  // the destructor.
  std::unordered_map<uint16_t, TMenuItem*> Items;
  std::unordered_map<uint16_t, int> Pending;  // posted clicks per number
};
constexpr uint32_t MaxCommand = 0xFFFF;  // WM_COMMAND carries the number in its low word
TCommandTable* GCommands = nullptr;

uint16_t TakeCommand(TMenuItem* item) {
  if (GCommands == nullptr)
    GCommands = new TCommandTable();
  uint16_t command;
  if (!GCommands->Returned.empty()) {
    command = GCommands->Returned.back();
    GCommands->Returned.pop_back();
  } else if (GCommands->Next <= MaxCommand) {
    command = static_cast<uint16_t>(GCommands->Next++);
  } else {
    throw EMenuError(L"Too many menu items");
  }
  GCommands->Items.emplace(command, item);
  return command;
}

void ReturnCommand(uint16_t command) noexcept {
  if (GCommands == nullptr || command == 0)
    return;
  GCommands->Items.erase(command);
  // Without this, the next item to get the number would inherit clicks posted for the old one.
  GCommands->Pending.erase(command);
  GCommands->Returned.push_back(command);
  // Deleting the table also forgets the returned numbers, so the next item made starts again at 1.
  if (GCommands->Items.empty()) {
    delete GCommands;
    GCommands = nullptr;
  }
}

// The item of a posted click that was not delivered yet; the click counts as delivered.
TMenuItem* TakePendingClick(uint16_t command) {
  if (GCommands == nullptr)
    return nullptr;
  // A command without a count has no click waiting: its item was freed, the list was stopped, or
  // PostClick did not send it. It is dropped.
  auto pending = GCommands->Pending.find(command);
  if (pending == GCommands->Pending.end())
    return nullptr;
  // Two clicks posted for one item give a count of 2; each message takes one, and the entry goes
  // with the last.
  if (--pending->second == 0)
    GCommands->Pending.erase(pending);
  auto item = GCommands->Items.find(command);
  return item != GCommands->Items.end() ? item->second : nullptr;
}

// ---- Key texts --------------------------------------------------------------------------------

const wchar_t* NamedKeyText(uint8_t key) noexcept {
  // Keys not listed give null, on which kpShortCutKeyText asks the keyboard layout for a name.
  switch (key) {
    case VK_BACK: return L"BkSp";
    case VK_TAB: return L"Tab";
    case VK_ESCAPE: return L"Esc";
    case VK_RETURN: return L"Enter";
    case VK_SPACE: return L"Space";
    case VK_PRIOR: return L"PgUp";
    case VK_NEXT: return L"PgDn";
    case VK_END: return L"End";
    case VK_HOME: return L"Home";
    case VK_LEFT: return L"Left";
    case VK_UP: return L"Up";
    case VK_RIGHT: return L"Right";
    case VK_DOWN: return L"Down";
    case VK_INSERT: return L"Ins";
    case VK_DELETE: return L"Del";
    default: return nullptr;
  }
}

std::wstring LayoutKeyName(uint8_t key) {
  const UINT scanCode = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // The key has no scan code in the current layout, so there is no name to ask for.
  if (scanCode == 0)
    return {};
  std::array<wchar_t, 64> name{};
  // The function expects the scan code where a key message carries it in LParam, from bit 16 up.
  const int length = GetKeyNameTextW(static_cast<LONG>(scanCode << 16), name.data(), static_cast<int>(name.size()));
  return length > 0 ? std::wstring(name.data(), static_cast<size_t>(length)) : std::wstring();
}

// ---- The popup list's window ------------------------------------------------------------------

constexpr wchar_t PopupListWindowClass[] = L"PlatformPopupList";
TWindowHandle* GPopupList = nullptr;  // made on first use while started
// While this is false Window makes nothing and returns null, so PostClick raises.
bool GPopupListStarted = false;

void DeliverClick(WPARAM wParam, LPARAM lParam) {
  // A menu's WM_COMMAND has a zero high word and no control window.
  if (HIWORD(wParam) != 0 || lParam != 0)
    return;
  if (TMenuItem* item = TakePendingClick(LOWORD(wParam)))
    item->Click();
}

LRESULT CALLBACK PopupListWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Refused messages end here, before the click and before the default handling.
  if (kpIsRefusedByServiceWindow(window, message))
    return 0;
  if (message != WM_COMMAND)
    return DefWindowProcW(window, message, wParam, lParam);
  // An exception must not pass through the system's frames that called this procedure, so a
  // failing click handler is reported here and the message still counts as handled.
  try {
    DeliverClick(wParam, lParam);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  return 0;
}

// ---- Native menus -----------------------------------------------------------------------------

std::wstring NativeCaption(const TMenuItem* item) {
  // The tab makes the native menu set the shortcut text in a column of its own.
  if (item->ShortCut() == scNone)
    return item->Caption();
  return item->Caption() + L'\t' + kpShortCutToText(item->ShortCut());
}

// Calls itself for submenus. Hidden items are left out together with their children, so native
// positions can differ from item indexes; the command number ties the two together.
void FillNativeMenu(HMENU menu, const TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i) {
    const TMenuItem* item = parent->Items(i);
    if (!item->Visible())
      continue;
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE;
    // The number that TrackPopupMenu returns when this item is chosen.
    info.wID = item->Command();
    // A line gets neither text nor state, and children it may have are not shown.
    if (item->IsLine()) {
      info.fType = MFT_SEPARATOR;
    } else {
      info.fMask |= MIIM_STRING;
      info.fType = item->RadioItem() ? MFT_RADIOCHECK : MFT_STRING;
      info.fState = (item->Checked() ? MFS_CHECKED : 0u) | (item->Enabled() ? 0u : MFS_DISABLED) |
                    (item->Default() ? MFS_DEFAULT : 0u);
    }
    // Declared at loop level because dwTypeData points into it until InsertMenuItemW has copied
    // the text. For a line the mask has no MIIM_STRING, and the pointer is not read.
    std::wstring caption = NativeCaption(item);
    info.dwTypeData = caption.data();
    // Owns the submenu until it is inserted, so an exception on the way destroys it; after the
    // insertion it has to let go, or the menu would be destroyed twice.
    TMenuHandle subMenu;
    if (item->Count() > 0 && !item->IsLine()) {
      subMenu.Reset(CreatePopupMenu());
      if (!subMenu)
        RaiseOSError(L"CreatePopupMenu", GetLastError());
      FillNativeMenu(subMenu.Get(), item);
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = subMenu.Get();
    }
    // The current item count as position appends the item.
    if (!InsertMenuItemW(menu, static_cast<UINT>(GetMenuItemCount(menu)), TRUE, &info))
      RaiseOSError(L"InsertMenuItem", GetLastError());
    (void)subMenu.Release();  // the parent menu destroys it now
  }
}

}  // namespace

std::wstring kpShortCutKeyText(uint8_t key) {
  if (key == 0)
    return {};
  // The virtual key codes of letters and digits equal their character codes.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
    return std::wstring(1, static_cast<wchar_t>(key));
  // The function keys are numbered in a row: VK_F1 + 4 gives F5.
  if (key >= VK_F1 && key <= VK_F24)
    return Format(L"F%d", key - VK_F1 + 1);
  if (const wchar_t* name = NamedKeyText(key))
    return name;
  return LayoutKeyName(key);
}

std::wstring kpShortCutToText(TShortCut shortCut, std::wstring (*keyText)(uint8_t key)) {
  // The key S with scShift and scCtrl gives Shift+Ctrl+S, whatever the order the flags were
  // combined in.
  std::wstring text;
  // The key stage reads modifiers in this order too.
  if (shortCut & scShift)
    text += L"Shift+";
  if (shortCut & scCtrl)
    text += L"Ctrl+";
  if (shortCut & scAlt)
    text += L"Alt+";
  return text + keyText(static_cast<uint8_t>(shortCut & 0xFF));
}

// ---- TMenuItem ----------------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), FCommand(TakeCommand(this)) {}

TMenuItem::~TMenuItem() {
  // The children go first, while this item still has the list they remove themselves from.
  Clear();
  // The parent's Clear relies on this: its loop ends only because each freed child leaves the
  // list.
  if (FParent != nullptr)
    FParent->Remove(this);
  ReturnCommand(FCommand);
}

const TPublishedProperties* TMenuItem::PublishedProperties() {
  using C = TMenuItem;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AutoCheck, &C::SetAutoCheck>(L"AutoCheck"),
      kpProperty<&C::Caption, &C::SetCaption>(L"Caption"),
      kpProperty<&C::Checked, &C::SetChecked>(L"Checked"),
      kpProperty<&C::Default, &C::SetDefault>(L"Default"),
      kpProperty<&C::Enabled, &C::SetEnabled>(L"Enabled"),
      kpProperty<&C::Hint, &C::SetHint>(L"Hint"),
      kpProperty<&C::ImageIndex, &C::SetImageIndex>(L"ImageIndex"),
      kpProperty<&C::RadioItem, &C::SetRadioItem>(L"RadioItem"),
      kpProperty<&C::Visible, &C::SetVisible>(L"Visible"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TMenuItem::AssignTo(TPersistent* dest) {
  auto* item = kpDynamicCast<TMenuItem>(dest);
  if (item == nullptr) {
    inherited::AssignTo(dest);
    return;
  }
  // Parent, children, command number, bitmap and action link are not copied; the target keeps its
  // own.
  item->FCaption = FCaption;
  item->FHint = FHint;
  item->FEnabled = FEnabled;
  item->FVisible = FVisible;
  item->FAutoCheck = FAutoCheck;
  item->FDefault = FDefault;
  item->FShortCut = FShortCut;
  item->FTag = FTag;
  item->FImageIndex = FImageIndex;
  item->OnClick = OnClick;
  item->FGroupIndex = FGroupIndex;
  item->FRadioItem = FRadioItem;
  // Comes last and through the setter: the radio flag and group index are in place by now, so a
  // checked radio item unchecks the right siblings of the target.
  item->SetChecked(FChecked);
}

void TMenuItem::SetChecked(bool value) {
  FChecked = value;
  if (value && FRadioItem)
    UncheckGroupSiblings();
}

void TMenuItem::SetRadioItem(bool value) {
  FRadioItem = value;
  // An item that was checked before it became a radio item now takes over its group.
  if (value && FChecked)
    UncheckGroupSiblings();
}

void TMenuItem::SetGroupIndex(uint8_t value) {
  FGroupIndex = value;
  // Likewise, a checked radio item that changes group unchecks the one checked there.
  if (FRadioItem && FChecked)
    UncheckGroupSiblings();
}

void TMenuItem::UncheckGroupSiblings() {
  if (FParent == nullptr)
    return;
  // Writes the field directly, since unchecking has no effect on other items. Siblings that are
  // not radio items keep their check even with the same group index.
  for (TMenuItem* sibling : FParent->FItems)
    if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex)
      sibling->FChecked = false;
}

TBitmap* TMenuItem::Bitmap() {
  // Made on the first call, so items without a picture carry none; the item owns it.
  if (!FBitmap)
    FBitmap = MakeOwned<TBitmap>();
  return FBitmap.get();
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count())
    kpListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

// An item without a parent, such as a menu's root, gives -1.
int TMenuItem::MenuIndex() const { return FParent != nullptr ? FParent->IndexOf(this) : -1; }

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  // All the checks come before the first change, so a refused insertion leaves both items as they
  // were.
  if (item == nullptr)
    throw EArgumentNilException(L"A menu item is missing");
  if (item->FParent != nullptr)
    throw EMenuError(L"Menu inserted twice");
  // Walks from this item to the root. Taking in itself or one of its ancestors would close a ring,
  // and loops that climb the parents, such as the one in GetParentMenu, would not end.
  for (const TMenuItem* ancestor = this; ancestor != nullptr; ancestor = ancestor->FParent)
    if (ancestor == item)
      throw EMenuError(L"A menu item cannot hold itself");
  if (index < 0 || index > Count())
    kpListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
  // The newcomer wins: a radio item that arrives checked unchecks the one checked in its group
  // before.
  if (item->FRadioItem && item->FChecked)
    item->UncheckGroupSiblings();
}

// Only unlinks the item and does not free it; Items raises for a bad index before anything
// changes.
void TMenuItem::Delete(int index) {
  TMenuItem* item = Items(index);
  FItems.erase(FItems.begin() + index);
  item->FParent = nullptr;
}

void TMenuItem::Remove(TMenuItem* item) {
  const int index = IndexOf(item);
  if (index >= 0)
    Delete(index);
}

// Takes the last child anew each time, because every kpFree shortens the list and would invalidate
// an iterator.
void TMenuItem::Clear() {
  // A freed child leaves the list itself.
  while (!FItems.empty())
    kpFree(FItems.back());
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it != FItems.end() ? static_cast<int>(it - FItems.begin()) : -1;
}

void TMenuItem::Click() {
  if (!FEnabled)
    return;
  // Toggled before the handler runs, so OnClick sees the new state.
  if (FAutoCheck)
    SetChecked(!FChecked);
  TBasicAction* action = Action();
  // SetAction copies the action's OnExecute into OnClick. While the two are still equal the click
  // goes through the link, so the action itself executes; a handler set on the item since then
  // takes precedence.
  if (OnClick && (action == nullptr || OnClick != action->OnExecute()))
    OnClick(this);
  else if (FActionLink)
    FActionLink->Execute();
}

TBasicAction* TMenuItem::Action() const { return FActionLink ? FActionLink->Action() : nullptr; }

void TMenuItem::SetAction(TBasicAction* value) {
  // The lines below use both value and the link, so a true result has to mean a link to an action
  // that is not null.
  if (!kpRelinkAction(this, FActionLink, value, [this] { return MakeOwned<TMenuActionLink>(this); }))
    return;
  OnClick = value->OnExecute();
  // A basic action without the custom properties gives only its handler, and the item keeps its
  // own caption and state.
  if (TCustomAction* action = FActionLink->CustomAction()) {
    SetCaption(action->Caption());
    SetEnabled(action->Enabled());
    SetVisible(action->Visible());
    SetHint(action->Hint());
    SetImageIndex(action->ImageIndex());
    SetChecked(action->Checked());
    SetShortCut(action->ShortCut());
  }
}

void TMenuItem::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Unlinks from an action that is going away, so that the link does not keep a dangling pointer.
  if (operation == opRemove && FActionLink && component == FActionLink->Action())
    SetAction(nullptr);
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* top = this;
  while (top->FParent != nullptr)
    top = top->FParent;
  auto* menu = kpDynamicCast<TMenu>(top->Owner());
  // A menu can own items that are not its root, so ownership alone is not enough: the top item
  // must be the menu's own root. A loose tree gives null.
  return menu != nullptr && menu->Items() == top ? menu : nullptr;
}

TMenuItem* TMenuItem::FindEnabledShortCut(TShortCut shortCut) {
  // Items without a shortcut hold scNone, so a search for it would match the first of them.
  if (shortCut == scNone)
    return nullptr;
  for (TMenuItem* item : FItems) {
    // A disabled item shuts off its whole submenu. Visibility is not tested, so the shortcut of a
    // hidden item still works.
    if (!item->FEnabled)
      continue;
    // The item comes before its children and earlier items before later ones, so the first of
    // several equal shortcuts wins.
    if (item->FShortCut == shortCut)
      return item;
    if (TMenuItem* found = item->FindEnabledShortCut(shortCut))
      return found;
  }
  return nullptr;
}

// ---- TMenuActionLink ----------------------------------------------------------------------------

bool TMenuActionLink::IsImageIndexLinked() { return Agrees<&TMenuItem::ImageIndex, &TCustomAction::ImageIndex>(); }

bool TMenuActionLink::IsCheckedLinked() { return Agrees<&TMenuItem::Checked, &TCustomAction::Checked>(); }

bool TMenuActionLink::IsShortCutLinked() { return Agrees<&TMenuItem::ShortCut, &TCustomAction::ShortCut>(); }

void TMenuActionLink::SetImageIndex(int value) {
  // An item whose value was set apart from the action's keeps its own; the two setters below
  // follow the same rule.
  if (IsImageIndexLinked())
    Client()->SetImageIndex(value);
}

void TMenuActionLink::SetChecked(bool value) {
  if (IsCheckedLinked())
    Client()->SetChecked(value);
}

void TMenuActionLink::SetShortCut(TShortCut value) {
  if (IsShortCutLinked())
    Client()->SetShortCut(value);
}

// ---- TMenu --------------------------------------------------------------------------------------

TMenu::~TMenu() { kpFree(std::exchange(FItems, nullptr)); }

void TMenu::AfterConstruction() {
  inherited::AfterConstruction();
  // CreateMenuItem makes this menu the owner of the root, which is how GetParentMenu gets from the
  // tree back to the menu.
  FItems = CreateMenuItem();
}

TMenuItem* TMenu::CreateMenuItem() { return New<TMenuItem>(this); }

void TMenu::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The images are only referred to, so the pointer is dropped when they are freed.
  if (operation == opRemove && component == FImages)
    FImages = nullptr;
}

bool TMenu::IsShortCut(TMessage& message) {
  if ((message.Msg != WM_KEYDOWN && message.Msg != WM_SYSKEYDOWN) || FItems == nullptr)
    return false;
  const auto key = static_cast<uint8_t>(message.WParam);
  // A modifier pressed alone is no shortcut, only part of the next key's.
  if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU)
    return false;
  TShortCut modifiers = scNone;
  if (GetKeyState(VK_SHIFT) < 0)
    modifiers |= scShift;
  if (GetKeyState(VK_CONTROL) < 0)
    modifiers |= scCtrl;
  // Bit 29 of the key data says that Alt was down when the key was pressed; the keyboard state
  // covers messages without that bit.
  if ((message.LParam & (LPARAM{1} << 29)) != 0 || GetKeyState(VK_MENU) < 0)
    modifiers |= scAlt;
  // Ctrl+S arrives as key 0x53 with scCtrl and is looked up as 0x4053. The modifiers must match
  // exactly, so Ctrl+Shift+S does not find it.
  TMenuItem* item = FItems->FindEnabledShortCut(kpShortCut(key, modifiers));
  if (item == nullptr)
    return false;
  item->InitiateAction();
  // Click tests Enabled again, so an item that InitiateAction has disabled does not run; the key
  // still counts as handled.
  item->Click();
  return true;
}

// ---- TPopupMenu ---------------------------------------------------------------------------------

void TPopupMenu::SetPopupComponent(TComponent* value) { SetReference(FPopupComponent, value); }

void TPopupMenu::DoPopup(TObject* sender) {
  if (OnPopup)
    OnPopup(sender);
}

void TPopupMenu::DoClose() {
  if (OnClose)
    OnClose(this);
}

TMenuHandle TPopupMenu::BuildNativeMenu() const {
  // The handle owns the menu while it is filled, so an exception there destroys what was built so
  // far.
  TMenuHandle menu(CreatePopupMenu());
  if (!menu)
    RaiseOSError(L"CreatePopupMenu", GetLastError());
  FillNativeMenu(menu.Get(), Items());
  return menu;
}

void TPopupMenu::Popup(int x, int y) {
  FPopupPoint = POINT{x, y};
  // Runs before the native menu is built, so the handler can still add, hide or change items for
  // this showing.
  DoPopup(this);
  // Stays 0 when the menu has no visible items or the user dismisses it. TPM_RETURNCMD makes the
  // call return the number instead of sending WM_COMMAND, which leaves the posting to the code
  // below.
  UINT command = 0;
  try {
    TMenuHandle menu = BuildNativeMenu();
    if (GetMenuItemCount(menu.Get()) > 0)
      command = static_cast<UINT>(TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN,
                                                 x, y, 0, TPopupList::Window(), nullptr));
  } catch (...) {
    DoClose();
    throw;
  }
  DoClose();
  // The table itself is gone if OnClose freed the last item.
  if (command == 0 || GCommands == nullptr)
    return;
  // OnClose may have freed the chosen item; only a living one is posted.
  auto item = GCommands->Items.find(static_cast<uint16_t>(command));
  if (item != GCommands->Items.end())
    TPopupList::PostClick(item->second);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FPopupComponent)
    FPopupComponent = nullptr;
}

// ---- TPopupList ---------------------------------------------------------------------------------

void TPopupList::Start() { GPopupListStarted = true; }

void TPopupList::Stop() noexcept {
  GPopupListStarted = false;
  // The pointer is cleared before the window is destroyed, so messages sent during the destruction
  // find no popup list.
  delete std::exchange(GPopupList, nullptr);
  // Clicks still queued for the destroyed window will not arrive, so their counts must not remain
  // for a later start.
  if (GCommands != nullptr)
    GCommands->Pending.clear();
}

// The window arises with the first menu or click: a run that shows nothing makes no top-level
// window, and so runs where there is no display at all.
HWND TPopupList::Window() {
  if (!GPopupListStarted)
    return nullptr;
  if (GPopupList != nullptr)
    return GPopupList->Get();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  // The class outlives the window: after Stop and another Start it is still registered, and
  // registering it again would fail.
  if (!GetClassInfoW(instance, PopupListWindowClass, &windowClass)) {
    windowClass.lpfnWndProc = &PopupListWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = PopupListWindowClass;
    if (RegisterClassW(&windowClass) == 0)
      RaiseOSError(L"RegisterClass", GetLastError());
  }
  // A hidden top-level window rather than a message-only one: it also owns the system menus
  // that TrackPopupMenu shows.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, PopupListWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (window == nullptr)
    RaiseOSError(L"CreateWindowEx", GetLastError());
  // Kept until Stop deletes it; later calls return the same window.
  GPopupList = new TWindowHandle(window);
  return window;
}

void TPopupList::PostClick(TMenuItem* item) {
  if (item == nullptr)
    throw EArgumentNilException(L"A menu item is missing");
  HWND window = Window();
  if (window == nullptr)
    throw EInvalidOperation(L"The popup list is not started");
  // GCommands exists: the item holds a number.
  const uint16_t command = item->Command();
  int& pending = GCommands->Pending[command];
  // Counted before posting, as DeliverClick ignores a command without a count; a failed post takes
  // the count back.
  ++pending;
  if (!PostMessageW(window, WM_COMMAND, MAKEWPARAM(command, 0), 0)) {
    // Saved at once, because the clean-up that follows could change the thread's last error.
    const DWORD error = GetLastError();
    if (--pending == 0)
      GCommands->Pending.erase(command);
    RaiseOSError(L"PostMessage", error);
  }
}
