#pragma once
// The platform's menus: the item tree (TMenuItem), the menu that owns a root item (TMenu) and the
// popup menu a control names as its PopupMenu (TPopupMenu). A control's context-menu handling pops
// the menu up, and the key stage asks it for its shortcuts.
//
// Ownership: an item's children belong to it in the tree: freeing an item frees its children
// (whatever component owns them), and a child that is freed leaves its parent. The root item is
// made by the menu's item factory (CreateMenuItem) after construction and freed with the menu.
//
// A chosen item is not clicked at once: its command number is posted as WM_COMMAND to the popup
// list's hidden window (TPopupList), which calls the item's Click when the thread's loop takes the
// message. The window acts only on numbers this process posted through TPopupList::PostClick and
// has not delivered yet; any other WM_COMMAND (another process may post to any window of the
// desktop) does nothing.
//
// Main thread only.
#include "Platform.Classes.h"
#include "Platform.Graphics.Bitmap.h"
#include "Platform.Handles.h"
#include "Platform.ImageList.h"
#include "Platform.Messages.h"
#include "Platform.TypInfo.h"

#include <cstdint>
#include <string>
#include <vector>

PLATFORM_DECLARE_EXCEPTION(EMenuError, Exception)

// A shortcut: the virtual key in the low byte, the modifiers as flags.
using TShortCut = uint16_t;
constexpr TShortCut scNone = 0;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// Key (its low byte) with Modifiers (scShift, scCtrl, scAlt).
constexpr TShortCut kpShortCut(uint8_t key, TShortCut modifiers) noexcept {
  return static_cast<TShortCut>(key | (modifiers & (scShift | scCtrl | scAlt)));
}

// The text of a key alone, as menus show it: letters and digits as themselves, "F1" .. "F24",
// "BkSp", "Tab", "Esc", "Enter", "Space", "PgUp", "PgDn", "End", "Home", "Left", "Up", "Right",
// "Down", "Ins", "Del"; any other key the keyboard layout's name of it (GetKeyNameTextW), empty
// when the layout has none. 0 gives an empty text.
std::wstring kpShortCutKeyText(uint8_t key);

// A system menu handle; DestroyMenu also destroys the sub-menus it holds.
using TMenuHandle = TUniqueHandle<PlatformDetail::TNullHandleTraits<HMENU, &DestroyMenu>>;

class TMenu;

class TMenuItem : public TComponent {
  PLATFORM_CLASS(TMenuItem, TComponent)
public:
  // Takes a command number of its own. EMenuError "Too many menu items" when the process holds
  // 65535 items already.
  explicit TMenuItem(TComponent* owner = nullptr);
  // Frees the children, leaves the parent and gives back the command number (a click of the item
  // still waiting in the queue does nothing then).
  ~TMenuItem() override;
  static const TPublishedProperties* PublishedProperties();

  // --- Properties ---
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value) { FCaption = value; }
  // The caption "-".
  bool IsLine() const noexcept { return FCaption == L"-"; }
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value) noexcept { FEnabled = value; }
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value) noexcept { FVisible = value; }
  bool Checked() const noexcept { return FChecked; }
  // Checking a radio item unchecks the radio items of its group among its siblings.
  void SetChecked(bool value);
  // Click toggles Checked first.
  bool AutoCheck() const noexcept { return FAutoCheck; }
  void SetAutoCheck(bool value) noexcept { FAutoCheck = value; }
  bool Default() const noexcept { return FDefault; }
  void SetDefault(bool value) noexcept { FDefault = value; }
  bool RadioItem() const noexcept { return FRadioItem; }
  // A checked item that becomes a radio item unchecks the others of its group.
  void SetRadioItem(bool value);
  uint8_t GroupIndex() const noexcept { return FGroupIndex; }
  // A checked radio item that moves into a group unchecks the others of that group.
  void SetGroupIndex(uint8_t value);
  TShortCut ShortCut() const noexcept { return FShortCut; }
  void SetShortCut(TShortCut value) noexcept { FShortCut = value; }
  intptr_t Tag() const noexcept { return FTag; }
  void SetTag(intptr_t value) noexcept { FTag = value; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value) noexcept { FImageIndex = value; }
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  // The item's own picture, made empty on first use (load it or give it a handle).
  TBitmap* Bitmap();
  // Whether the item has a picture (without making the bitmap).
  bool HasBitmap() const noexcept { return FBitmap && !FBitmap->Empty(); }

  TNotifyEvent OnClick;

  // --- The tree ---
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // EListError "List index out of bounds (%d)" outside 0 .. Count - 1.
  TMenuItem* Items(int index) const;
  TMenuItem* Parent() const noexcept { return FParent; }
  // The position among the parent's children; -1 without a parent.
  int MenuIndex() const;
  // Appends Item; Insert puts it at Index (0 .. Count). EMenuError "Menu inserted twice" when Item
  // has a parent already, "A menu item cannot hold itself" for the item itself or one of its
  // ancestors; EListError for an Index outside 0 .. Count; EArgumentNilException for null.
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  // Takes the child at Index out of the tree without freeing it. EListError outside 0 .. Count - 1.
  void Delete(int index);
  // Takes Item out of the tree without freeing it; nothing when it is not a child.
  void Remove(TMenuItem* item);
  // Frees every child.
  void Clear();
  // The position of Item among the children; -1 when it is none of them.
  int IndexOf(const TMenuItem* item) const;

  // --- Operations ---
  // For an enabled item: toggles Checked when AutoCheck, then OnClick. A disabled item: nothing.
  virtual void Click();
  // The number the item's WM_COMMAND carries; unique among the process's living items (1..65535).
  uint16_t Command() const noexcept { return FCommand; }
  // The menu whose root item is the top of this item's tree; null when that root belongs to no menu.
  TMenu* GetParentMenu() const;
  // Whether an action drives the item; the action links answer (False here).
  virtual bool HasAction() const { return false; }
  // Lets the item's action update the item's state; nothing here.
  virtual void InitiateAction() {}

  // The first item of the tree below this one (depth first, children in order) whose ShortCut is
  // ShortCut, looking only into enabled items; null when none is. scNone finds nothing.
  TMenuItem* FindEnabledShortCut(TShortCut shortCut);

protected:
  // To another item: the caption, hint, states, shortcut, group, tag, image index and OnClick (not
  // the children nor the picture).
  void AssignTo(TPersistent* dest) override;

private:
  std::wstring FCaption;
  std::wstring FHint;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  TOwned<TBitmap> FBitmap;
  intptr_t FTag = 0;
  int FImageIndex = -1;
  TShortCut FShortCut = scNone;
  uint16_t FCommand = 0;
  uint8_t FGroupIndex = 0;
  bool FEnabled = true;
  bool FVisible = true;
  bool FChecked = false;
  bool FAutoCheck = false;
  bool FDefault = false;
  bool FRadioItem = false;

  void UncheckGroupSiblings();
};

class TMenu : public TComponent {
  PLATFORM_CLASS(TMenu, TComponent)
public:
  using TComponent::TComponent;
  ~TMenu() override;
  // Makes the root item through CreateMenuItem, so an override's item class is the root's.
  void AfterConstruction() override;

  // The root item: its children are the menu's items.
  TMenuItem* Items() const noexcept { return FItems; }
  // The pictures that the items' ImageIndex names; a freed list leaves the property.
  TCustomImageList* Images() const noexcept { return FImages; }
  void SetImages(TCustomImageList* value) { SetReference(FImages, value); }
  // A new item owned by this menu, of the class the menu's items take.
  virtual TMenuItem* CreateMenuItem();

  // Whether the key message (WM_KEYDOWN or WM_SYSKEYDOWN, the modifiers read from the keyboard
  // state and the message's Alt bit) is the shortcut of an enabled item, which then was clicked.
  virtual bool IsShortCut(TMessage& message);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TMenuItem* FItems = nullptr;
  TCustomImageList* FImages = nullptr;
};

class TPopupMenu : public TMenu {
  PLATFORM_CLASS(TPopupMenu, TMenu)
public:
  using TMenu::TMenu;

  // Whether a control's context-menu handling pops the menu up on its own (True at creation).
  bool AutoPopup() const noexcept { return FAutoPopup; }
  void SetAutoPopup(bool value) noexcept { FAutoPopup = value; }
  // The control the menu was popped up for last; a freed component leaves the property.
  TComponent* PopupComponent() const noexcept { return FPopupComponent; }
  void SetPopupComponent(TComponent* value);
  // The screen point of the last popup.
  POINT PopupPoint() const noexcept { return FPopupPoint; }

  TNotifyEvent OnPopup;
  TNotifyEvent OnClose;

  // Shows the menu at (X, Y), screen coordinates: OnPopup, the system menu of the visible items
  // (BuildNativeMenu) tracked until it closes, OnClose (also when showing raised), then the chosen
  // item's click is posted to the popup list. Raises what the handlers and the post raise.
  virtual void Popup(int x, int y);
  // A system popup menu of the visible items, in order: a caption "-" is a separator, an item
  // with children a sub-menu; each carries its Command, check (radio mark for a radio item),
  // disabled and default states, and the shortcut's text after a tab. EOSError when the system
  // refuses a menu.
  TMenuHandle BuildNativeMenu() const;

protected:
  void SetPopupPoint(POINT value) noexcept { FPopupPoint = value; }
  // OnPopup.
  virtual void DoPopup(TObject* sender);
  // OnClose.
  virtual void DoClose();
  void Notification(TComponent* component, TOperation operation) override;

private:
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
  POINT FPopupPoint{};
};

// The popup list: the hidden window that turns a posted WM_COMMAND into the item's Click.
class TPopupList {
public:
  TPopupList() = delete;

  // Start opens the list on the calling thread (the main thread, at the start of the forms layer);
  // its window is made there on first use. Stop destroys it and forgets the clicks not delivered
  // yet. Start again while it runs: nothing.
  static void Start();
  static void Stop() noexcept;
  // The window, made on first use; null while stopped. EOSError when it cannot be made (a
  // process without a display).
  static HWND Window();
  // Records Item's command number and posts WM_COMMAND (the number, LParam 0) to the window.
  // EInvalidOperation "The popup list is not started" while stopped, EOSError when the post fails
  // (nothing is recorded then).
  static void PostClick(TMenuItem* item);
};
