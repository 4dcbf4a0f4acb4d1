#include "Kelp.UI.Menus.h"

#include "Platform.Format.h"

#include <array>

// ---- Routines ------------------------------------------------------------------------------------

TMenuItem* kpMenuAddItem(TMenuItem* parent, const std::wstring& caption, intptr_t tag, TNotifyEvent onClick,
                         TShortCut shortCut) {
  TOwned<TMenuItem> item = MakeOwned<TMenuItem>(parent);
  item->SetShortCut(shortCut);
  item->SetCaption(caption);
  item->OnClick = onClick;
  item->SetTag(tag);
  item->SetHint(L"");
  parent->Add(item.get());
  return item.release();
}

TMenuItem* kpMenuAddSeparator(TMenuItem* parent) { return kpMenuAddItem(parent, L"-", 0, nullptr); }

TMenuItem* kpMenuGetDefaultItem(TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i)
    if (parent->Items(i)->Default())
      return parent->Items(i);
  return nullptr;
}

TMenuItem* kpMenuGetFirstVisibleItem(TMenuItem* parent) {
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* item = parent->Items(i);
    if (item->Visible() && !item->IsLine())
      return item;
  }
  return nullptr;
}

void kpMenuInitiateActions(TMenuItem* item) {
  if (item->HasAction())
    item->InitiateAction();
  for (int i = 0; i < item->Count(); ++i)
    if (item->Items(i)->HasAction())
      item->Items(i)->InitiateAction();
}

void kpMenuNotifyShow(TMenuItem* item) {
  for (int i = 0; i < item->Count(); ++i)
    if (auto* handler = kpSupports<IKelpMenuShowHandler>(item->Items(i)))
      handler->DoShow();
}

bool kpMenuItemIsCheckable(TMenuItem* item) {
  return item->Checked() || item->AutoCheck() || item->RadioItem() ||
         kpSupports<IKelpMenuItemCheckMark>(item) != nullptr;
}

bool kpMenuItemHasSubMenu(TMenuItem* item) {
  if (item->Count() > 0)
    return true;
  auto* container = dynamic_cast<TKelpMenuContainerItem*>(item);
  return container != nullptr && container->ExpandMode() == lemExpandInSubMenu;
}

std::wstring kpMenuFormatHint(const std::wstring& text, TShortCut shortCut) {
  if (shortCut == scNone)
    return text;
  if (text.empty())
    return TKelpShortCut::ShortCutToText(shortCut);
  return Format(L"%s (%s)", text, TKelpShortCut::ShortCutToText(shortCut));
}

// ---- TKelpShortCut -------------------------------------------------------------------------------

namespace {

// VK_BROWSER_BACK (166) .. VK_LAUNCH_APP2 (183).
constexpr uint8_t FirstNamedMediaKey = 166;
constexpr std::array<const wchar_t*, 18> MediaKeyNames = {
    L"Browser Back",       L"Browser Forward",  L"Browser Refresh",  L"Browser Stop",       L"Browser Search",
    L"Browser Favorites",  L"Browser Home",     L"Volume Mute",      L"Volume Down",        L"Volume Up",
    L"Media Next Track",   L"Media Prev Track", L"Media Stop",       L"Media Play/Pause",   L"Launch Mail",
    L"Launch Media Select", L"Launch App1",     L"Launch App2"};

}  // namespace

std::wstring TKelpShortCut::KeyToText(uint8_t key) {
  switch (key) {
    case 0: return {};
    case VK_PAUSE: return L"Break";
    case VK_APPS: return L"Apps";
    case VK_NUMLOCK: return L"Num Lock";
    case VK_PLAY: return L"Play";
    default: break;
  }
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
    return Format(L"Num %d", key - VK_NUMPAD0);
  if (key >= FirstNamedMediaKey && key < FirstNamedMediaKey + MediaKeyNames.size())
    return MediaKeyNames[key - FirstNamedMediaKey];
  return kpShortCutKeyText(key);
}

std::wstring TKelpShortCut::ShortCutToText(TShortCut shortCut) {
  std::wstring text = KeyToText(static_cast<uint8_t>(shortCut & 0xFF));
  if (shortCut & scAlt)
    text.insert(0, L"Alt+");
  if (shortCut & scCtrl)
    text.insert(0, L"Ctrl+");
  if (shortCut & scShift)
    text.insert(0, L"Shift+");
  return text;
}

// ---- TKelpMenuItem -------------------------------------------------------------------------------

TKelpMenuItem::TKelpMenuItem(TComponent* owner) : TMenuItem(owner), FGlyph(MakeOwned<TKelpGlyph>(this)) {}

TKelpMenuItem::~TKelpMenuItem() = default;

const TPublishedProperties* TKelpMenuItem::PublishedProperties() {
  using C = TKelpMenuItem;
  static const TPublishedProperties table(
      StaticClassType(), {
                             kpStored<&C::IsGlyphStored>(kpProperty<&C::Glyph, &C::SetGlyph>(L"Glyph")),
                         });
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpMenuItem::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpMenuShowHandler, IKelpCurrentDpi, IKelpGlyph>(this, iid, obj))
    return S_OK;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(static_cast<IKelpMenuShowHandler*>(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

void STDMETHODCALLTYPE TKelpMenuItem::DoShow() {
  if (OnShow)
    OnShow(this);
}

bool TKelpMenuItem::HasSubItems() { return Count() > 0; }

int STDMETHODCALLTYPE TKelpMenuItem::GetCurrentDpi() {
  const int dpi = kpDpiForObject(GetParentMenu());
  return dpi != 0 ? dpi : kpDpiForScreen();
}

std::wstring TKelpMenuItem::ToString() { return Caption(); }

void TKelpMenuItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = dynamic_cast<TKelpMenuItem*>(dest))
    item->SetGlyph(FGlyph.get());
}

// ---- TKelpMenuContainerItem ----------------------------------------------------------------------

namespace {

const TValueNames& ExpandModeNames() {
  static const TValueNames names{L"lemExpandInplace", L"lemExpandInSubMenu", L"lemNoExpand"};
  return names;
}

}  // namespace

const TPublishedProperties* TKelpMenuContainerItem::PublishedProperties() {
  using C = TKelpMenuContainerItem;
  static const TPublishedProperties table(
      StaticClassType(), {
                             kpStored<&C::IsExpandModeStored>(kpEnumProperty<&C::ExpandMode, &C::SetExpandMode>(
                                 L"ExpandMode", ExpandModeNames())),
                         });
  return &table;
}

void TKelpMenuContainerItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = dynamic_cast<TKelpMenuContainerItem*>(dest))
    item->SetExpandMode(FExpandMode);
}

// ---- TKelpMenuItemLink ---------------------------------------------------------------------------

TKelpMenuItemLink::~TKelpMenuItemLink() { SetLink(nullptr); }

const TPublishedProperties* TKelpMenuItemLink::PublishedProperties() {
  using C = TKelpMenuItemLink;
  static const TPublishedProperties table(StaticClassType(), {
                                                                 kpProperty<&C::Link, &C::SetLink>(L"Link"),
                                                             });
  return &table;
}

void TKelpMenuItemLink::SetLink(TComponent* value) {
  if (value != nullptr && dynamic_cast<TMenuItem*>(value) == nullptr && dynamic_cast<TPopupMenu*>(value) == nullptr)
    throw EInvalidArgument(L"A menu item link stands for a menu item or a popup menu");
  SetReference(FLink, value);
}

void TKelpMenuItemLink::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FLink)
    FLink = nullptr;
}

void STDMETHODCALLTYPE TKelpMenuItemLink::DoShow() {
  if (auto* handler = kpSupports<IKelpMenuShowHandler>(FLink)) {
    auto* linkedMenu = dynamic_cast<TPopupMenu*>(FLink);
    auto* ownMenu = dynamic_cast<TPopupMenu*>(GetParentMenu());
    if (linkedMenu != nullptr && ownMenu != nullptr) {
      // The linked menu's show handler sees which control this menu was opened for.
      linkedMenu->SetPopupComponent(ownMenu->PopupComponent());
      try {
        handler->DoShow();
      } catch (...) {
        linkedMenu->SetPopupComponent(nullptr);
        throw;
      }
      linkedMenu->SetPopupComponent(nullptr);
    } else {
      handler->DoShow();
    }
  }
  inherited::DoShow();
}

bool TKelpMenuItemLink::HasSubItems() {
  if (auto* item = dynamic_cast<TMenuItem*>(FLink))
    return item->Visible();
  if (auto* menu = dynamic_cast<TPopupMenu*>(FLink))
    return kpMenuGetFirstVisibleItem(menu->Items()) != nullptr;
  return false;
}

void TKelpMenuItemLink::ExpandItems(const TExpandProc& proc) {
  if (!Enabled())
    return;
  if (auto* item = dynamic_cast<TMenuItem*>(FLink)) {
    proc(item);
  } else if (auto* menu = dynamic_cast<TPopupMenu*>(FLink)) {
    kpMenuNotifyShow(menu->Items());
    for (int i = 0; i < menu->Items()->Count(); ++i)
      proc(menu->Items()->Items(i));
  }
}

void TKelpMenuItemLink::InitiateAction() {
  inherited::InitiateAction();
  if (auto* menu = dynamic_cast<TPopupMenu*>(FLink); menu != nullptr && Enabled())
    kpMenuInitiateActions(menu->Items());
}

std::wstring TKelpMenuItemLink::ToString() {
  return FLink != nullptr ? L"[" + FLink->Name() + L"]" : std::wstring(L"[unassigned]");
}

void TKelpMenuItemLink::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = dynamic_cast<TKelpMenuItemLink*>(dest))
    item->SetLink(FLink);
}

// ---- TKelpMenuListItem ---------------------------------------------------------------------------

TKelpMenuListItem::TKelpMenuListItem(TComponent* owner)
    : TKelpMenuContainerItem(owner), FItems(MakeOwned<TKelpStringList>()) {}

TKelpMenuListItem::~TKelpMenuListItem() = default;

const TPublishedProperties* TKelpMenuListItem::PublishedProperties() {
  using C = TKelpMenuListItem;
  static const TPublishedProperties table(
      StaticClassType(), {
                             kpStored<&C::IsItemIndexStored>(kpProperty<&C::ItemIndex, &C::SetItemIndex>(L"ItemIndex")),
                             kpProperty<&C::GetItems, &C::SetItems>(L"Items"),
                         });
  return &table;
}

bool TKelpMenuListItem::HasSubItems() { return FItems->Count() > 0; }

void TKelpMenuListItem::ExpandItems(const TExpandProc& proc) {
  Clear();
  for (int32_t i = 0; i < FItems->Count(); ++i) {
    TMenuItem* item = kpMenuAddItem(this, FItems->GetString(i), i,
                                    TNotifyEvent::Bind<&TKelpMenuListItem::ListItemClick>(this));
    if (AutoCheck()) {
      item->SetRadioItem(true);
      item->SetChecked(i == FItemIndex);
    }
    proc(item);
  }
}

void TKelpMenuListItem::ListItemClick(TObject* sender) {
  FItemIndex = static_cast<int>(static_cast<TMenuItem*>(sender)->Tag());
  // The platform's click: this class's own Click does nothing.
  TMenuItem::Click();
}

void TKelpMenuListItem::Click() {}

std::wstring TKelpMenuListItem::ToString() {
  return Caption().empty() ? std::wstring(L"(list)") : L"(" + Caption() + L")";
}

void TKelpMenuListItem::AssignTo(TPersistent* dest) {
  inherited::AssignTo(dest);
  if (auto* item = dynamic_cast<TKelpMenuListItem*>(dest)) {
    item->SetAutoCheck(AutoCheck());
    item->SetItems(FItems.get());
    item->SetItemIndex(FItemIndex);
  }
}
