#pragma once
// The model side of the library's own popup menus. A menu's content stays the platform's item tree
// (TMenuItem under a TPopupMenu), so captions, shortcuts, check marks and OnClick work as usual and
// a choice arrives the platform's way, through the popup list's posted WM_COMMAND. This unit adds
// the helpers over that tree, items with a glyph and an OnShow event, and container items that
// stand for another menu or for a list of texts when the menu is shown.
//
// Container items are expanded by whoever lists a menu level: ExpandItems hands each item the
// container stands for to the caller, who lists it in place of the container (lemExpandInplace) or
// in a sub-menu of it (lemExpandInSubMenu).
//
// Main thread only.
#include "Kelp.Classes.StringList.h"
#include "Kelp.UI.Resources.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Menus.h"

#include <functional>
#include <string>

enum TKelpMenuItemLinkExpandMode : uint8_t { lemExpandInplace, lemExpandInSubMenu, lemNoExpand };
enum TKelpPopupMenuScrollMode : uint8_t { smAuto, smScrollButtons, smScrollBars };

// Told just before a menu level that holds the object is shown.
struct IKelpMenuShowHandler : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE DoShow() = 0;
};
PLATFORM_INTERFACE_GUID(IKelpMenuShowHandler, 0x82B0E75A, 0x647F, 0x43C9, 0xB0, 0x5D, 0x54, 0xE3, 0x4D, 0x0E, 0xBD,
                        0x85)

// An item that answers this shows a check mark place whatever its own flags say.
struct IKelpMenuItemCheckMark : public IPlatformUnknown {};
PLATFORM_INTERFACE_GUID(IKelpMenuItemCheckMark, 0x2766C127, 0xC0D6, 0x462E, 0xB6, 0x32, 0xD4, 0x1D, 0x71, 0x86, 0xFA,
                        0x87)

// ---- Routines ----------------------------------------------------------------------------------

// A new platform item owned by Parent with these values and an empty hint, appended to Parent.
TMenuItem* kpMenuAddItem(TMenuItem* parent, const std::wstring& caption, intptr_t tag, TNotifyEvent onClick,
                         TShortCut shortCut = scNone);
// Appends an item with the caption "-".
TMenuItem* kpMenuAddSeparator(TMenuItem* parent);
// The first child whose Default is set; null when none is.
TMenuItem* kpMenuGetDefaultItem(TMenuItem* parent);
// The first child that is visible and no separator; null when none is.
TMenuItem* kpMenuGetFirstVisibleItem(TMenuItem* parent);
// InitiateAction of Item when it has an action, then of each child that has one, so the actions'
// states are current before a level is shown.
void kpMenuInitiateActions(TMenuItem* item);
// DoShow of every child that answers IKelpMenuShowHandler.
void kpMenuNotifyShow(TMenuItem* item);
// Checked, AutoCheck or RadioItem, or the item answers IKelpMenuItemCheckMark.
bool kpMenuItemIsCheckable(TMenuItem* item);
// The item has children, or is a container item that expands into a sub-menu.
bool kpMenuItemHasSubMenu(TMenuItem* item);
// Text without a shortcut; "Text (Shortcut)" with one; the shortcut's text alone for an empty Text.
std::wstring kpMenuFormatHint(const std::wstring& text, TShortCut shortCut);

// ---- Shortcut texts ----------------------------------------------------------------------------

class TKelpShortCut {
public:
  TKelpShortCut() = delete;

  // The text of a key alone: "" for 0, "Break", "Apps", "Num 0" .. "Num 9", "Num Lock", the browser,
  // volume, media and launch keys by name, "Play"; any other key as the platform names it
  // (kpShortCutKeyText).
  static std::wstring KeyToText(uint8_t key);
  // KeyToText of the low byte with "Alt+", then "Ctrl+", then "Shift+" put in front: Ctrl+Shift+S
  // reads "Shift+Ctrl+S". "" for scNone.
  static std::wstring ShortCutToText(TShortCut shortCut);
};

// ---- Items -------------------------------------------------------------------------------------

// An item with a glyph of its own and an OnShow event.
class TKelpMenuItem : public TMenuItem, public IKelpMenuShowHandler, public IKelpCurrentDpi, public IKelpGlyph {
  PLATFORM_CLASS(TKelpMenuItem, TMenuItem)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpMenuItem(TComponent* owner = nullptr);
  ~TKelpMenuItem() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpGlyph* Glyph() const noexcept { return FGlyph.get(); }
  void SetGlyph(TKelpGlyph* value) { FGlyph->Assign(value); }
  TNotifyEvent OnShow;

  // OnShow.
  void STDMETHODCALLTYPE DoShow() override;
  // The item has children.
  virtual bool HasSubItems();
  // The DPI of the item's menu, else the screen's.
  int STDMETHODCALLTYPE GetCurrentDpi() override;
  TKelpGlyph* STDMETHODCALLTYPE GetGlyph() override { return FGlyph.get(); }
  // The caption.
  virtual std::wstring ToString();

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TOwned<TKelpGlyph> FGlyph;

  bool IsGlyphStored() const { return FGlyph->Image() != nullptr && !FGlyph->Image()->IsEmpty(); }
};

// An item that stands for other items when its level is shown (see the unit's head).
class TKelpMenuContainerItem : public TKelpMenuItem {
  PLATFORM_CLASS(TKelpMenuContainerItem, TKelpMenuItem)
public:
  using TKelpMenuItem::TKelpMenuItem;
  static const TPublishedProperties* PublishedProperties();

  TKelpMenuItemLinkExpandMode ExpandMode() const noexcept { return FExpandMode; }
  void SetExpandMode(TKelpMenuItemLinkExpandMode value) noexcept { FExpandMode = value; }

  using TExpandProc = std::function<void(TMenuItem* item)>;
  // Hands each item the container stands for to Proc, in order.
  virtual void ExpandItems(const TExpandProc& proc) = 0;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TKelpMenuItemLinkExpandMode FExpandMode = lemExpandInplace;

  bool IsExpandModeStored() const { return FExpandMode != lemExpandInplace; }
};

// Stands for another item, or for the root items of a popup menu (Link); a freed Link is forgotten.
class TKelpMenuItemLink : public TKelpMenuContainerItem {
  PLATFORM_CLASS(TKelpMenuItemLink, TKelpMenuContainerItem)
public:
  using TKelpMenuContainerItem::TKelpMenuContainerItem;
  ~TKelpMenuItemLink() override;
  static const TPublishedProperties* PublishedProperties();

  TComponent* Link() const noexcept { return FLink; }
  // A TMenuItem, a TPopupMenu or null. EInvalidArgument for another component.
  void SetLink(TComponent* value);

  // The linked object's DoShow when it answers IKelpMenuShowHandler (a linked popup menu sees this
  // menu's PopupComponent meanwhile), then OnShow.
  void STDMETHODCALLTYPE DoShow() override;
  // A linked item's Visible; for a linked popup menu whether it has a visible item that is no
  // separator; False without a link.
  bool HasSubItems() override;
  // Nothing while this item is disabled. A linked item itself; for a linked popup menu, after its
  // items' show handlers, each of its root items.
  void ExpandItems(const TExpandProc& proc) override;
  // Also the actions of a linked popup menu's items while this item is enabled.
  void InitiateAction() override;
  // "[" + the linked component's name + "]", or "[unassigned]".
  std::wstring ToString() override;

protected:
  void AssignTo(TPersistent* dest) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TComponent* FLink = nullptr;
};

// Stands for one generated item per line of Items; choosing one sets ItemIndex to its line and then
// runs this item's OnClick. With AutoCheck the generated items are radio items and the one at
// ItemIndex is checked.
class TKelpMenuListItem : public TKelpMenuContainerItem {
  PLATFORM_CLASS(TKelpMenuListItem, TKelpMenuContainerItem)
public:
  explicit TKelpMenuListItem(TComponent* owner = nullptr);
  ~TKelpMenuListItem() override;
  static const TPublishedProperties* PublishedProperties();

  int ItemIndex() const noexcept { return FItemIndex; }
  void SetItemIndex(int value) noexcept { FItemIndex = value; }
  // The texts (the tree's children stay TMenuItem::Items (Index)).
  using TKelpMenuContainerItem::Items;
  TKelpStringList* Items() const noexcept { return FItems.get(); }
  void SetItems(TKelpStringList* value) { FItems->Assign(value); }

  // Items is not empty.
  bool HasSubItems() override;
  // Frees the item's children, then makes one child per line (Tag = the line's index) and hands
  // each to Proc.
  void ExpandItems(const TExpandProc& proc) override;
  // Nothing: choosing the container itself has no effect.
  void Click() override;
  // "(" + Caption + ")", or "(list)" without a caption.
  std::wstring ToString() override;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  TOwned<TKelpStringList> FItems;
  int FItemIndex = -1;

  TKelpStringList* GetItems() const noexcept { return FItems.get(); }
  bool IsItemIndexStored() const { return FItemIndex != -1; }
  void ListItemClick(TObject* sender);
};
