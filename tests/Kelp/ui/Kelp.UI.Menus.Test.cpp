#include "Kelp.UI.Menus.h"

#include "Kelp.Utils.DPIAware.h"
#include "Platform.Forms.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Notes what happens to the items it is bound to: "<caption> click" with the list's ItemIndex
// where there is one, "<caption> show".
struct TEventLog {
  std::vector<std::wstring> Events;
  void Click(TObject* sender) {
    auto* item = static_cast<TMenuItem*>(sender);
    std::wstring text = item->Caption() + L" click";
    if (auto* list = dynamic_cast<TKelpMenuListItem*>(item))
      text += L" " + std::to_wstring(list->ItemIndex());
    Events.push_back(text);
  }
  void Show(TObject* sender) { Events.push_back(static_cast<TMenuItem*>(sender)->Caption() + L" show"); }
  TNotifyEvent ClickEvent() { return TNotifyEvent::Bind<&TEventLog::Click>(this); }
  TNotifyEvent ShowEvent() { return TNotifyEvent::Bind<&TEventLog::Show>(this); }
};

template <class T = TMenuItem>
T* AddItem(TMenuItem* parent, const std::wstring& caption) {
  T* item = New<T>(parent);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}

std::vector<TMenuItem*> Expand(TKelpMenuContainerItem* container) {
  std::vector<TMenuItem*> items;
  container->ExpandItems([&items](TMenuItem* item) { items.push_back(item); });
  return items;
}

}  // namespace

TEST(KelpUIMenus, ShortCutTextsPutShiftCtrlAltBeforeTheKeyAndNameTheSpecialKeys) {
  struct TRow {
    TShortCut ShortCut;
    const wchar_t* Text;
  };
  const TRow rows[] = {
      {scNone, L""},
      {kpShortCut(VK_F5, scCtrl | scAlt | scShift), L"Shift+Ctrl+Alt+F5"},
      {kpShortCut('S', scCtrl | scShift), L"Shift+Ctrl+S"},
      {kpShortCut(VK_NUMPAD7, scCtrl), L"Ctrl+Num 7"},
      {kpShortCut(VK_NUMPAD0, scAlt), L"Alt+Num 0"},
      {VK_PAUSE, L"Break"},
      {VK_APPS, L"Apps"},
      {VK_NUMLOCK, L"Num Lock"},
      {VK_BROWSER_BACK, L"Browser Back"},
      {VK_VOLUME_MUTE, L"Volume Mute"},
      {VK_MEDIA_PLAY_PAUSE, L"Media Play/Pause"},
      {VK_LAUNCH_APP2, L"Launch App2"},
      {VK_PLAY, L"Play"},
      {kpShortCut(VK_DELETE, scShift), L"Shift+Del"},
      {'A', L"A"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(row.Text, TKelpShortCut::ShortCutToText(row.ShortCut)) << row.ShortCut;
}

TEST(KelpUIMenus, AHintCarriesItsShortCut) {
  struct TRow {
    const wchar_t* Text;
    TShortCut ShortCut;
    const wchar_t* Hint;
  };
  const TRow rows[] = {{L"Open", kpShortCut('O', scCtrl), L"Open (Ctrl+O)"},
                       {L"", kpShortCut('O', scCtrl), L"Ctrl+O"},
                       {L"Open", scNone, L"Open"},
                       {L"", scNone, L""}};
  for (const TRow& row : rows)
    EXPECT_EQ(row.Hint, kpMenuFormatHint(row.Text, row.ShortCut)) << row.Text;
}

TEST(KelpUIMenus, TheRoutinesFindAddAndClassifyItems) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TEventLog log;
  TMenuItem* hidden = kpMenuAddItem(parent.get(), L"hidden", 7, log.ClickEvent(), kpShortCut('H', scCtrl));
  hidden->SetVisible(false);
  TMenuItem* separator = kpMenuAddSeparator(parent.get());
  TMenuItem* first = kpMenuAddItem(parent.get(), L"first", 0, nullptr);
  TMenuItem* byDefault = kpMenuAddItem(parent.get(), L"default", 0, nullptr);
  byDefault->SetDefault(true);

  EXPECT_EQ(parent.get(), hidden->Owner());
  EXPECT_EQ(7, hidden->Tag());
  EXPECT_EQ(kpShortCut('H', scCtrl), hidden->ShortCut());
  hidden->Click();
  EXPECT_EQ((std::vector<std::wstring>{L"hidden click"}), log.Events);
  EXPECT_TRUE(separator->IsLine());
  EXPECT_EQ(first, kpMenuGetFirstVisibleItem(parent.get()));
  EXPECT_EQ(byDefault, kpMenuGetDefaultItem(parent.get()));
  TOwned<TMenuItem> empty = MakeOwned<TMenuItem>();
  EXPECT_EQ(nullptr, kpMenuGetFirstVisibleItem(empty.get()));
  EXPECT_EQ(nullptr, kpMenuGetDefaultItem(empty.get()));

  // Checkable: any of the three flags. Sub-menu: children, or a container that expands into one.
  first->SetRadioItem(true);
  byDefault->SetAutoCheck(true);
  separator->SetChecked(true);
  EXPECT_TRUE(kpMenuItemIsCheckable(first));
  EXPECT_TRUE(kpMenuItemIsCheckable(byDefault));
  EXPECT_TRUE(kpMenuItemIsCheckable(separator));
  EXPECT_FALSE(kpMenuItemIsCheckable(hidden));
  EXPECT_TRUE(kpMenuItemHasSubMenu(parent.get()));
  EXPECT_FALSE(kpMenuItemHasSubMenu(first));
  TKelpMenuListItem* list = AddItem<TKelpMenuListItem>(parent.get(), L"list");
  EXPECT_FALSE(kpMenuItemHasSubMenu(list));
  list->SetExpandMode(lemExpandInSubMenu);
  EXPECT_TRUE(kpMenuItemHasSubMenu(list));
}

TEST(KelpUIMenus, ShowingALevelTellsItsLibraryItems) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TEventLog log;
  AddItem(parent.get(), L"plain");
  TKelpMenuItem* one = AddItem<TKelpMenuItem>(parent.get(), L"one");
  TKelpMenuItem* two = AddItem<TKelpMenuItem>(parent.get(), L"two");
  TKelpMenuItem* nested = AddItem<TKelpMenuItem>(two, L"nested");
  for (TKelpMenuItem* item : {one, two, nested})
    item->OnShow = log.ShowEvent();
  kpMenuNotifyShow(parent.get());
  EXPECT_EQ((std::vector<std::wstring>{L"one show", L"two show"}), log.Events);
  EXPECT_EQ(L"one", one->ToString());
}

TEST(KelpUIMenus, AListItemExpandsIntoRadioItemsAndSetsItsIndexBeforeItsOnClick) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TEventLog log;
  TKelpMenuListItem* list = AddItem<TKelpMenuListItem>(parent.get(), L"list");
  list->OnClick = log.ClickEvent();
  for (const wchar_t* text : {L"A", L"B", L"C"})
    list->Items()->Add(text);
  list->SetAutoCheck(true);
  list->SetItemIndex(1);
  EXPECT_TRUE(list->HasSubItems());

  std::vector<TMenuItem*> items = Expand(list);
  ASSERT_EQ(3u, items.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list, items[i]->Parent());
    EXPECT_TRUE(items[i]->RadioItem());
    EXPECT_EQ(i == 1, items[i]->Checked()) << i;
    EXPECT_EQ(i, items[i]->Tag());
  }
  EXPECT_EQ(L"C", items[2]->Caption());
  items[2]->Click();
  EXPECT_EQ(2, list->ItemIndex());
  EXPECT_EQ((std::vector<std::wstring>{L"list click 2"}), log.Events);

  // Choosing the container itself does nothing; expanding again replaces the generated items.
  list->Click();
  EXPECT_EQ(1u, log.Events.size());
  list->SetAutoCheck(false);
  items = Expand(list);
  EXPECT_EQ(3, list->Count());
  EXPECT_FALSE(items[2]->RadioItem());
  EXPECT_FALSE(items[2]->Checked());
  list->SetCaption(L"Fruit");
  EXPECT_EQ(L"(Fruit)", list->ToString());
  list->SetCaption(L"");
  EXPECT_EQ(L"(list)", list->ToString());
  list->Items()->Clear();
  EXPECT_FALSE(list->HasSubItems());
}

TEST(KelpUIMenus, AListItemsClickArrivesThroughThePopupList) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TEventLog log;
  TKelpMenuListItem* list = AddItem<TKelpMenuListItem>(menu->Items(), L"list");
  list->OnClick = log.ClickEvent();
  list->Items()->Add(L"A");
  list->Items()->Add(L"B");
  std::vector<TMenuItem*> items = Expand(list);
  TPopupList::PostClick(items[1]);
  EXPECT_EQ(-1, list->ItemIndex());
  PumpPendingMessages();
  EXPECT_EQ((std::vector<std::wstring>{L"list click 1"}), log.Events);
}

TEST(KelpUIMenus, ALinkStandsForAnItemOrTheVisibleItemsOfAPopupMenu) {
  TOwned<TPopupMenu> own = MakeOwned<TPopupMenu>();
  TOwned<TPopupMenu> linked = MakeOwned<TPopupMenu>();
  linked->SetName(L"EditMenu");
  TKelpMenuItemLink* link = AddItem<TKelpMenuItemLink>(own->Items(), L"link");
  EXPECT_EQ(L"[unassigned]", link->ToString());
  EXPECT_FALSE(link->HasSubItems());
  EXPECT_TRUE(Expand(link).empty());

  // A popup menu whose items are all hidden or separators has nothing to stand for.
  link->SetLink(linked.get());
  EXPECT_EQ(L"[EditMenu]", link->ToString());
  AddItem(linked->Items(), L"-");
  AddItem(linked->Items(), L"hidden")->SetVisible(false);
  EXPECT_FALSE(link->HasSubItems());
  TKelpMenuItem* shown = AddItem<TKelpMenuItem>(linked->Items(), L"shown");
  EXPECT_TRUE(link->HasSubItems());

  // Expanding tells the linked items' show handlers first, then hands over every root item.
  TEventLog log;
  shown->OnShow = log.ShowEvent();
  std::vector<TMenuItem*> items = Expand(link);
  EXPECT_EQ(3u, items.size());
  EXPECT_EQ(shown, items[2]);
  EXPECT_EQ((std::vector<std::wstring>{L"shown show"}), log.Events);
  link->SetEnabled(false);
  EXPECT_TRUE(Expand(link).empty());
  link->SetEnabled(true);

  // A linked item stands for itself while visible; a freed link is forgotten.
  TOwned<TKelpMenuItem> single = MakeOwned<TKelpMenuItem>();
  single->SetCaption(L"single");
  single->OnShow = log.ShowEvent();
  link->SetLink(single.get());
  EXPECT_EQ((std::vector<TMenuItem*>{single.get()}), Expand(link));
  link->DoShow();
  EXPECT_EQ(L"single show", log.Events.back());
  single->SetVisible(false);
  EXPECT_FALSE(link->HasSubItems());
  single.reset();
  EXPECT_EQ(nullptr, link->Link());

  TOwned<TComponent> other = MakeOwned<TComponent>();
  EXPECT_THROW(link->SetLink(other.get()), EInvalidArgument);
  EXPECT_EQ(nullptr, link->Link());
}

TEST(KelpUIMenus, AssigningAnItemCopiesWhatItsClassAdds) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TOwned<TPopupMenu> linked = MakeOwned<TPopupMenu>();
  TKelpMenuListItem* source = AddItem<TKelpMenuListItem>(parent.get(), L"source");
  source->SetExpandMode(lemExpandInSubMenu);
  source->SetAutoCheck(true);
  source->SetItemIndex(2);
  source->SetShortCut(kpShortCut('L', scCtrl));
  source->Items()->Add(L"x");
  TOwned<TKelpMenuListItem> copy = MakeOwned<TKelpMenuListItem>();
  copy->Assign(source);
  EXPECT_EQ(L"source", copy->Caption());
  EXPECT_EQ(kpShortCut('L', scCtrl), copy->ShortCut());
  EXPECT_EQ(lemExpandInSubMenu, copy->ExpandMode());
  EXPECT_TRUE(copy->AutoCheck());
  EXPECT_EQ(2, copy->ItemIndex());
  EXPECT_EQ(1, copy->Items()->Count());
  EXPECT_EQ(nullptr, copy->Parent());

  TOwned<TKelpMenuItemLink> linkSource = MakeOwned<TKelpMenuItemLink>();
  linkSource->SetLink(linked.get());
  TOwned<TKelpMenuItemLink> linkCopy = MakeOwned<TKelpMenuItemLink>();
  linkCopy->Assign(linkSource.get());
  EXPECT_EQ(linked.get(), linkCopy->Link());
  linked.reset();
  EXPECT_EQ(nullptr, linkSource->Link());
  EXPECT_EQ(nullptr, linkCopy->Link());
}

TEST(KelpUIMenus, TheItemClassesAreRegisteredAndTellTheirDpi) {
  for (const wchar_t* name : {L"TKelpMenuItem", L"TKelpMenuItemLink", L"TKelpMenuListItem"}) {
    TClass cls = kpGetClass(name);
    ASSERT_NE(nullptr, cls) << name;
    TOwned<TObject> item(cls->Create());
    EXPECT_NE(nullptr, dynamic_cast<TKelpMenuItem*>(item.get())) << name;
  }
  EXPECT_EQ(nullptr, kpGetClass(L"TKelpMenuContainerItem"));

  TOwned<TKelpMenuItem> loose = MakeOwned<TKelpMenuItem>();
  EXPECT_EQ(kpDpiForScreen(), loose->GetCurrentDpi());
  EXPECT_EQ(loose->Glyph(), kpSupports<IKelpGlyph>(static_cast<TObject*>(loose.get()))->GetGlyph());
  const TPropInfo& glyph = kpGetPropInfo(loose->ClassType(), L"Glyph");
  EXPECT_FALSE(kpIsStoredProp(loose.get(), glyph));
  // The platform's properties stay published beside it.
  EXPECT_EQ(L"", kpGetStrProp(loose.get(), kpGetPropInfo(loose->ClassType(), L"Caption")));
}
