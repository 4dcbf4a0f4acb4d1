/*
 * Follows menu items from the tree that holds them to the native menu that Windows shows. An item
 * can be clicked directly, by a short cut or through a number posted to the popup list, and the
 * recorders show which handler ran, in which order and with which sender. Ownership runs through
 * the tests as well: parents free their children, while freed actions, image lists and items must
 * leave nothing behind that still points at them. SetModifiers and PumpPendingMessages stand in
 * for the keyboard and the message loop, so a test has to reset the one and call the other itself.
 */
#include "Platform.Menus.h"

#include "ControlsTestSupport.h"
#include "Platform.Forms.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the clicks of the items it is bound to and notes the Checked each one saw.
struct TClickRecorder {
  std::vector<std::wstring> Clicks;
  void Click(TObject* sender) {
    // The cast holds only while the event is bound to menu items alone; an action's handler gets
    // the action as its sender and needs the other recorder.
    auto* item = static_cast<TMenuItem*>(sender);
    // The sign shows the state at the moment of the click, so "toggle+" means that the item was
    // already checked when its handler ran.
    Clicks.push_back(item->Caption() + (item->Checked() ? L"+" : L"-"));
  }
  // The event keeps the recorder's address, so the recorder must stay in place while a bound item
  // can still be clicked.
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TClickRecorder::Click>(this); }
};

// An action's handler: its sender is the action itself.
struct TSenderRecorder {
  std::vector<TObject*> Senders;
  void Record(TObject* sender) { Senders.push_back(sender); }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TSenderRecorder::Record>(this); }
};

// The parent becomes both the owner and the place in the tree. The caller gets a borrowed pointer
// and must not use it once the parent is freed.
TMenuItem* AddItem(TMenuItem* parent, const std::wstring& caption) {
  TMenuItem* item = New<TMenuItem>(parent);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}

// Hears when a component it watches is freed.
class TFreeWatch : public TComponent {
  PLATFORM_CLASS(TFreeWatch, TComponent)
public:
  using TComponent::TComponent;
  // These components are being destroyed when they are noted, so the pointers serve for comparison
  // only.
  std::vector<TComponent*> Freed;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    if (operation == opRemove)
      Freed.push_back(component);
  }
};

// A menu whose items are of its own class.
class TTaggedItem : public TMenuItem {
  PLATFORM_CLASS(TTaggedItem, TMenuItem)
public:
  using TMenuItem::TMenuItem;
};
class TTaggedMenu : public TPopupMenu {
  PLATFORM_CLASS(TTaggedMenu, TPopupMenu)
public:
  using TPopupMenu::TPopupMenu;
  // A virtual call from a base constructor would not reach this override. The root item must
  // therefore be made after construction, which the test on the class of Items() checks.
  TMenuItem* CreateMenuItem() override { return New<TTaggedItem>(this); }
};

}  // namespace

TEST(PlatformMenus, TheTreeAddsInsertsTakesOutAndFreesItsChildren) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TMenuItem* root = menu->Items();
  TMenuItem* a = AddItem(root, L"A");
  TMenuItem* c = AddItem(root, L"C");
  // Without an owner, b is freed by the test's own pointer. It may sit in the tree only for a
  // while, as a parent frees its children.
  TOwned<TMenuItem> b = MakeOwned<TMenuItem>();
  root->Insert(1, b.get());
  ASSERT_EQ(3, root->Count());
  EXPECT_EQ(b.get(), root->Items(1));
  EXPECT_EQ(root, b->Parent());
  // Inserting at 1 moved C from 1 to 2. The root has no parent, hence no index.
  EXPECT_EQ(2, c->MenuIndex());
  EXPECT_EQ(-1, root->MenuIndex());

  root->Delete(1);  // out of the tree, not freed
  EXPECT_EQ(nullptr, b->Parent());
  EXPECT_EQ(-1, root->IndexOf(b.get()));
  root->Remove(b.get());  // not a child: nothing
  EXPECT_EQ(2, root->Count());

  // A freed child leaves its parent; a freed parent frees its children, whoever owns them.
  TFreeWatch watch;
  TMenuItem* sub = AddItem(a, L"A1");
  // No owner at all: only its place below A can get it freed.
  TMenuItem* notOwned = New<TMenuItem>();
  a->Add(notOwned);
  sub->FreeNotification(&watch);
  notOwned->FreeNotification(&watch);
  kpFree(c);
  EXPECT_EQ(1, root->Count());
  kpFree(a);
  EXPECT_EQ(0, root->Count());
  // The watch hears of both children but not of A and C, for which it never asked.
  EXPECT_EQ((std::vector<TComponent*>{notOwned, sub}), watch.Freed);  // the last child first
}

TEST(PlatformMenus, ATreeRefusesWhatWouldBreakIt) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TMenuItem* child = AddItem(parent.get(), L"child");
  TMenuItem* grandChild = AddItem(child, L"grand child");
  TOwned<TMenuItem> loose = MakeOwned<TMenuItem>();
  // The child still has a parent; it would have to be taken out before it can be added again.
  EXPECT_THROW_MSG(parent->Add(child), EMenuError, L"Menu inserted twice");
  // The check has to climb the whole chain. Putting an ancestor below its own grandchild would
  // close a ring, and a walk up to the root would never end.
  EXPECT_THROW_MSG(grandChild->Add(parent.get()), EMenuError, L"A menu item cannot hold itself");
  EXPECT_THROW_MSG(parent->Add(parent.get()), EMenuError, L"A menu item cannot hold itself");
  // With one child, 0 and 1 are the places to insert at, while 0 is the only index to read or
  // delete.
  EXPECT_THROW(parent->Insert(3, loose.get()), EListError);
  EXPECT_THROW(parent->Insert(-1, loose.get()), EListError);
  EXPECT_THROW(parent->Delete(1), EListError);
  EXPECT_THROW(parent->Items(1), EListError);
  EXPECT_THROW(parent->Add(nullptr), EArgumentNilException);
  // None of the refusals left a trace in the tree.
  EXPECT_EQ(1, parent->Count());
  EXPECT_EQ(nullptr, loose->Parent());
}

TEST(PlatformMenus, CheckingARadioItemUnchecksItsGroupAndAClickTogglesBeforeOnClick) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  struct TRow {
    const wchar_t* Caption;
    bool Radio;
    uint8_t Group;
  };
  // The plain item shares group 1 with two radio items but takes no part: it neither loses its
  // check to them nor clears theirs.
  const TRow rows[] = {{L"r1", true, 1}, {L"r2", true, 1}, {L"other group", true, 2}, {L"plain", false, 1}};
  std::vector<TMenuItem*> items;
  for (const TRow& row : rows) {
    TMenuItem* item = AddItem(parent.get(), row.Caption);
    // Kind and group come first, so that the check already acts on the right group.
    item->SetRadioItem(row.Radio);
    item->SetGroupIndex(row.Group);
    item->SetChecked(true);
    items.push_back(item);
  }
  // Each radio item checked in turn left only the last of group 1 checked.
  EXPECT_FALSE(items[0]->Checked());
  EXPECT_TRUE(items[1]->Checked());
  EXPECT_TRUE(items[2]->Checked());
  EXPECT_TRUE(items[3]->Checked());
  items[0]->SetChecked(true);
  EXPECT_FALSE(items[1]->Checked());
  // A checked radio item moving into another group unchecks that group.
  items[0]->SetGroupIndex(2);
  EXPECT_FALSE(items[2]->Checked());

  TClickRecorder recorder;
  TMenuItem* toggle = AddItem(parent.get(), L"toggle");
  // The toggle happens before the handler runs, hence "+" for the first click and "-" for the
  // second. The third click meets a disabled item and does neither.
  toggle->SetAutoCheck(true);
  toggle->OnClick = recorder.Event();
  toggle->Click();
  toggle->Click();
  toggle->SetEnabled(false);
  toggle->Click();
  EXPECT_EQ((std::vector<std::wstring>{L"toggle+", L"toggle-"}), recorder.Clicks);
}

TEST(PlatformMenus, AnItemShowsItsActionWhileItAgreesAndAClickRunsIt) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  TSenderRecorder executed;
  action->SetCaption(L"&Open");
  action->SetHint(L"Opens it");
  action->SetImageIndex(3);
  action->SetChecked(true);
  action->SetShortCut(kpShortCut('O', scCtrl));
  action->SetOnExecute(executed.Event());
  TMenuItem* item = AddItem(parent.get(), L"plain");
  EXPECT_FALSE(item->HasAction());
  // The action's values replace the item's own, including the caption "plain".
  item->SetAction(action.get());
  EXPECT_TRUE(item->HasAction());
  EXPECT_EQ(L"&Open", item->Caption());
  EXPECT_EQ(L"Opens it", item->Hint());
  EXPECT_EQ(3, item->ImageIndex());
  EXPECT_TRUE(item->Checked());
  EXPECT_EQ(kpShortCut('O', scCtrl), item->ShortCut());
  item->Click();
  EXPECT_EQ((std::vector<TObject*>{action.get()}), executed.Senders) << "the action ran, itself the sender";

  // Each property is linked by itself: it follows the action as long as the item's value equals
  // the action's value before the change.
  action->SetChecked(false);
  action->SetShortCut(kpShortCut('P', scCtrl));
  action->SetEnabled(false);
  EXPECT_FALSE(item->Checked());
  EXPECT_EQ(kpShortCut('P', scCtrl), item->ShortCut());
  EXPECT_FALSE(item->Enabled());
  // 7 differs from the action's 3, which cuts the link for the picture alone. The action's later
  // change to 4 therefore passes the item by.
  item->SetImageIndex(7);
  action->SetImageIndex(4);
  EXPECT_EQ(7, item->ImageIndex()) << "set by hand: unlinked";

  // An OnClick of its own runs instead of the action.
  action->SetEnabled(true);
  TClickRecorder own;
  item->OnClick = own.Event();
  item->Click();
  EXPECT_EQ(1u, own.Clicks.size());
  // Still the one run from the first click: the item's own handler kept the action from running.
  EXPECT_EQ(1u, executed.Senders.size());

  action.reset();
  EXPECT_EQ(nullptr, item->Action()) << "a freed action leaves the item";
  EXPECT_FALSE(item->HasAction());
}

TEST(PlatformMenus, AShortCutsTextNamesItsModifiersInTheKeyStagesOrder) {
  EXPECT_EQ(L"", kpShortCutToText(scNone));
  EXPECT_EQ(L"Ctrl+O", kpShortCutToText(kpShortCut('O', scCtrl)));
  // The modifiers are passed as Alt, Ctrl, Shift but read Shift, Ctrl, Alt, so the order in the
  // text does not depend on the caller.
  EXPECT_EQ(L"Shift+Ctrl+Alt+F5", kpShortCutToText(kpShortCut(VK_F5, scAlt | scCtrl | scShift)));
  // Key 8 would read BkSp by default. The function passed in replaces the key's text only; the
  // modifiers stay as they are.
  EXPECT_EQ(L"Alt+<8>", kpShortCutToText(kpShortCut(8, scAlt), [](uint8_t key) { return L"<" + std::to_wstring(key) + L">"; }));
}

TEST(PlatformMenus, ItemsHaveUniqueCommandNumbersAndFindTheirMenu) {
  TOwned<TTaggedMenu> menu = MakeOwned<TTaggedMenu>();
  EXPECT_TRUE(menu->Items()->InheritsFrom(TTaggedItem::StaticClassType()));
  EXPECT_EQ(menu.get(), menu->Items()->GetParentMenu());
  TMenuItem* child = AddItem(menu->Items(), L"child");
  TMenuItem* grandChild = AddItem(child, L"grand child");
  EXPECT_EQ(menu.get(), grandChild->GetParentMenu());
  TOwned<TMenuItem> loose = MakeOwned<TMenuItem>(menu.get());  // owned by the menu, in no tree of it
  EXPECT_EQ(nullptr, loose->GetParentMenu());

  // A freed image list leaves the menu.
  TOwned<TImageList> images = MakeOwned<TImageList>();
  menu->SetImages(images.get());
  EXPECT_EQ(images.get(), menu->Images());
  images.reset();
  EXPECT_EQ(nullptr, menu->Images());

  std::vector<uint16_t> numbers{menu->Items()->Command(), child->Command(), grandChild->Command(),
                                loose->Command()};
  // Sorting puts equal numbers next to each other, where adjacent_find sees them, and the smallest
  // in front, so one look at the front rules out 0 for the whole set.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers.end(), std::adjacent_find(numbers.begin(), numbers.end()));
  EXPECT_NE(0, numbers.front());
}

TEST(PlatformMenus, KeyTextsOfSingleKeys) {
  struct TRow {
    uint8_t Key;
    const wchar_t* Text;
  };
  const TRow rows[] = {{0, L""},          {'A', L"A"},          {'Z', L"Z"},          {'0', L"0"},
                       {'9', L"9"},       {VK_F1, L"F1"},       {VK_F12, L"F12"},     {VK_F24, L"F24"},
                       {VK_BACK, L"BkSp"}, {VK_TAB, L"Tab"},    {VK_ESCAPE, L"Esc"},  {VK_RETURN, L"Enter"},
                       {VK_SPACE, L"Space"}, {VK_PRIOR, L"PgUp"}, {VK_NEXT, L"PgDn"}, {VK_END, L"End"},
                       {VK_HOME, L"Home"}, {VK_LEFT, L"Left"},  {VK_UP, L"Up"},       {VK_RIGHT, L"Right"},
                       {VK_DOWN, L"Down"}, {VK_INSERT, L"Ins"}, {VK_DELETE, L"Del"}};
  // The key is streamed as an int because a uint8_t would print as a character.
  for (const TRow& row : rows)
    EXPECT_EQ(row.Text, kpShortCutKeyText(row.Key)) << int(row.Key);
  // The rest comes from the keyboard layout.
  EXPECT_FALSE(kpShortCutKeyText(VK_OEM_COMMA).empty());
}

TEST(PlatformMenus, TheKeyStageClicksTheFirstEnabledItemWithTheShortCut) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TClickRecorder recorder;
  TMenuItem* disabled = AddItem(menu->Items(), L"disabled");
  disabled->SetShortCut(kpShortCut('O', scCtrl));
  disabled->SetEnabled(false);
  // The sub item has no short cut itself; the search has to go down through it to find the items
  // below.
  TMenuItem* sub = AddItem(menu->Items(), L"sub");
  TMenuItem* open = AddItem(sub, L"open");
  open->SetShortCut(kpShortCut('O', scCtrl));
  TMenuItem* save = AddItem(sub, L"save");
  save->SetShortCut(kpShortCut('S', scCtrl | scShift));
  TMenuItem* hiddenDelete = AddItem(menu->Items(), L"delete");
  hiddenDelete->SetShortCut(kpShortCut(VK_DELETE, scNone));
  // Hidden but enabled: the item still answers its short cut.
  hiddenDelete->SetVisible(false);
  for (TMenuItem* item : {disabled, open, save, hiddenDelete})
    item->OnClick = recorder.Event();

  struct TRow {
    WORD Key;
    TShiftState Shift;
    bool Taken;
  };
  // Modifiers must match exactly: Ctrl+S is not taken where Shift+Ctrl+S is asked for, nor a bare
  // O for Ctrl+O. Ctrl pressed alone is no short cut either.
  const TRow rows[] = {{'O', ssCtrl, true}, {'O', 0, false},          {'S', ssCtrl, false},
                       {'S', ssCtrl | ssShift, true}, {VK_DELETE, 0, true}, {VK_CONTROL, ssCtrl, false}};
  for (const TRow& row : rows) {
    SetModifiers(row.Shift);
    TMessage message{WM_KEYDOWN, row.Key, 0, 0};
    EXPECT_EQ(row.Taken, menu->IsShortCut(message)) << row.Key;
  }
  SetModifiers(0);
  // The disabled item comes first in the tree and has the same Ctrl+O, yet "open" got the click.
  EXPECT_EQ((std::vector<std::wstring>{L"open-", L"save-", L"delete-"}), recorder.Clicks);

  // The Alt bit of a system key message counts as Alt.
  open->SetShortCut(kpShortCut('O', scAlt));
  // Bit 29 is the context bit. The modifiers are cleared at this point, so Alt can come from the
  // message only.
  TMessage alt{WM_SYSKEYDOWN, 'O', LPARAM{1} << 29, 0};
  EXPECT_TRUE(menu->IsShortCut(alt));
  sub->SetEnabled(false);  // nothing below a disabled item is reached
  EXPECT_FALSE(menu->IsShortCut(alt));
  EXPECT_EQ(4u, recorder.Clicks.size());
}

TEST(PlatformMenus, ThePopupListClicksOnlyWhatThisProcessPostedAndOnlyOnce) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TClickRecorder recorder;
  TMenuItem* item = AddItem(menu->Items(), L"item");
  item->OnClick = recorder.Event();
  HWND window = TPopupList::Window();
  ASSERT_NE(nullptr, window);
  const WPARAM command = item->Command();

  // The click waits for the loop.
  TPopupList::PostClick(item);
  // PostClick returns before the handler has run, so a caller may still change or free the item.
  EXPECT_TRUE(recorder.Clicks.empty());
  PumpPendingMessages();
  EXPECT_EQ(1u, recorder.Clicks.size());

  // The delivered number posted again, a number posted by someone else (here and from another
  // thread), a control's notification carrying the number: nothing.
  PostMessageW(window, WM_COMMAND, command, 0);
  // Joined before pumping, so the message is already in the queue when the loop looks.
  std::thread([window, command] { PostMessageW(window, WM_COMMAND, command, 0); }).join();
  // BN_CLICKED is 0, which makes the WPARAM equal to the bare command. Only the window in LPARAM
  // marks it as a control's notification.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), reinterpret_cast<LPARAM>(window));
  PumpPendingMessages();
  EXPECT_EQ(1u, recorder.Clicks.size());

  // Two posts deliver two clicks; an item freed before delivery is not clicked.
  TPopupList::PostClick(item);
  TPopupList::PostClick(item);
  TMenuItem* doomed = AddItem(menu->Items(), L"doomed");
  doomed->OnClick = recorder.Event();
  TPopupList::PostClick(doomed);
  // The message for this item is still waiting. Its number must no longer lead to an item when it
  // arrives.
  kpFree(doomed);
  PumpPendingMessages();
  // One click from the first post and two from the pair, which are not merged into one; the freed
  // item adds none.
  EXPECT_EQ((std::vector<std::wstring>{L"item-", L"item-", L"item-"}), recorder.Clicks);
}

TEST(PlatformMenus, TheNativeMenuHoldsTheVisibleItemsWithTheirStates) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TMenuItem* open = AddItem(menu->Items(), L"&Open");
  open->SetShortCut(kpShortCut('O', scCtrl));
  open->SetDefault(true);
  // A caption of a single dash makes a separator.
  AddItem(menu->Items(), L"-");
  TMenuItem* checked = AddItem(menu->Items(), L"Checked");
  checked->SetChecked(true);
  TMenuItem* radio = AddItem(menu->Items(), L"Radio");
  radio->SetRadioItem(true);
  radio->SetChecked(true);
  AddItem(menu->Items(), L"Hidden")->SetVisible(false);
  TMenuItem* disabled = AddItem(menu->Items(), L"Disabled");
  disabled->SetEnabled(false);
  TMenuItem* sub = AddItem(menu->Items(), L"Sub");
  TMenuItem* inner = AddItem(sub, L"Inner");

  TMenuHandle native = menu->BuildNativeMenu();
  // Seven items were added and the hidden one is left out, so native positions differ from tree
  // indexes behind it: Sub is 6 in the tree and 5 here.
  ASSERT_EQ(6, GetMenuItemCount(native.Get()));
  struct TRow {
    const wchar_t* Text;
    UINT Type;
    UINT State;
    const TMenuItem* Item;
  };
  // The tab in the first text puts the short cut into the menu's right-hand column. Unlike the
  // recorder's rows, a null item here marks the separator, whose text and number are not compared.
  const TRow rows[] = {{L"&Open\tCtrl+O", MFT_STRING, MFS_DEFAULT, open},
                       {L"", MFT_SEPARATOR, 0, nullptr},
                       {L"Checked", MFT_STRING, MFS_CHECKED, checked},
                       {L"Radio", MFT_RADIOCHECK, MFS_CHECKED, radio},
                       {L"Disabled", MFT_STRING, MFS_DISABLED, disabled},
                       {L"Sub", MFT_STRING, 0, sub}};
  for (UINT i = 0; i < std::size(rows); ++i) {
    wchar_t text[64] = {};
    // Filled anew for each item, because the call overwrites cch with the length of the text it
    // found.
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = std::size(text);
    ASSERT_TRUE(GetMenuItemInfoW(native.Get(), i, TRUE, &info)) << i;
    // MFT_STRING is 0, so a plain item shows neither of the two masked bits.
    EXPECT_EQ(rows[i].Type, info.fType & (MFT_SEPARATOR | MFT_RADIOCHECK)) << i;
    // The mask keeps the three states that the rows speak of and ignores others, such as
    // highlighting.
    EXPECT_EQ(rows[i].State, info.fState & (MFS_CHECKED | MFS_DISABLED | MFS_DEFAULT)) << i;
    if (rows[i].Item != nullptr) {
      EXPECT_EQ(std::wstring(rows[i].Text), text) << i;
      EXPECT_EQ(rows[i].Item->Command(), info.wID) << i;
    }
    EXPECT_EQ(rows[i].Item == sub, info.hSubMenu != nullptr) << i;
  }
  // GetSubMenu lends the handle: the submenu belongs to the outer menu, and DestroyMenu on that
  // one destroys both.
  HMENU subMenu = GetSubMenu(native.Get(), 5);
  ASSERT_EQ(1, GetMenuItemCount(subMenu));
  EXPECT_EQ(inner->Command(), GetMenuItemID(subMenu, 0));
}
