/*
 * Checks the menu items, their container kinds, the styles that draw a popup menu and the popup
 * menu itself. The item cases build small trees with AddItemOf, note clicks and shows in a
 * TEventLog and open containers through Expand. The style cases run on the light skin: they load
 * textures whose frames have known flat colours, draw into a TKelpDib and read single pixels to
 * learn which frame was used. The popup cases use subclasses that record calls. A click sent
 * through the popup list arrives once the message queue is pumped, so those cases check before and
 * after pumping.
 */
#include "Kelp.UI.Menus.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Platform.Forms.h"
#include "TestSupport.h"
#include "TextureTestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Notes what happens to the items it is bound to: "<caption> click" with the list's ItemIndex
// where there is one, "<caption> show".
struct TEventLog {
  std::vector<std::wstring> Events;
  // The sender has to be a TMenuItem, since the cast is not checked. The index is read at the
  // moment of the event, so the noted text shows whether a list item had its new index by then.
  void Click(TObject* sender) {
    auto* item = static_cast<TMenuItem*>(sender);
    std::wstring text = item->Caption() + L" click";
    if (auto* list = kpDynamicCast<TKelpMenuListItem>(item))
      text += L" " + std::to_wstring(list->ItemIndex());
    Events.push_back(text);
  }
  void Show(TObject* sender) { Events.push_back(static_cast<TMenuItem*>(sender)->Caption() + L" show"); }
  // The event holds a pointer to this log, so the log has to exist for as long as the items can
  // fire.
  TNotifyEvent ClickEvent() { return TNotifyEvent::Bind<&TEventLog::Click>(this); }
  TNotifyEvent ShowEvent() { return TNotifyEvent::Bind<&TEventLog::Show>(this); }
};

// The parent both owns the new item and holds it in its list, so the returned pointer lives no
// longer than the parent.
template <class T = TMenuItem>
T* AddItemOf(TMenuItem* parent, const std::wstring& caption) {
  T* item = New<T>(parent);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}

// Gathers the items that the container hands over, in their order. A list item makes new ones each
// time it expands, so pointers from an earlier call must not be used after the next.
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
  // The first row passes the flags in another order than the text shows them: the order of the
  // text is fixed. A key without modifiers is its plain virtual key code, which for a letter is
  // the capital letter itself.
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
  // The brackets appear only when there is a text to put before them; a shortcut on its own stands
  // bare, and without one the text is unchanged.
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
  // The hidden item and the separator are added ahead of the first ordinary item, so the search
  // for the first visible item has to pass over both.
  TMenuItem* hidden = kpMenuAddItem(parent.get(), L"hidden", 7, log.ClickEvent(), kpShortCut('H', scCtrl));
  hidden->SetVisible(false);
  TMenuItem* separator = kpMenuAddSeparator(parent.get());
  TMenuItem* first = kpMenuAddItem(parent.get(), L"first", 0, nullptr);
  TMenuItem* byDefault = kpMenuAddItem(parent.get(), L"default", 0, nullptr);
  byDefault->SetDefault(true);

  EXPECT_EQ(parent.get(), hidden->Owner());
  EXPECT_EQ(7, hidden->Tag());
  EXPECT_EQ(kpShortCut('H', scCtrl), hidden->ShortCut());
  // Being invisible does not keep an item from firing when it is clicked by code.
  hidden->Click();
  EXPECT_EQ((std::vector<std::wstring>{L"hidden click"}), log.Events);
  EXPECT_TRUE(separator->IsLine());
  EXPECT_EQ(first, kpMenuGetFirstVisibleItem(parent.get()));
  EXPECT_EQ(byDefault, kpMenuGetDefaultItem(parent.get()));
  // A parent without children yields null from both searches.
  TOwned<TMenuItem> empty = MakeOwned<TMenuItem>();
  EXPECT_EQ(nullptr, kpMenuGetFirstVisibleItem(empty.get()));
  EXPECT_EQ(nullptr, kpMenuGetDefaultItem(empty.get()));

  // Checkable: any of the three flags. Sub-menu: children, or a container that expands into one.
  first->SetRadioItem(true);
  // One flag is set on each of three items, which shows that any one of them is enough; the hidden
  // item has none and is not checkable.
  byDefault->SetAutoCheck(true);
  separator->SetChecked(true);
  EXPECT_TRUE(kpMenuItemIsCheckable(first));
  EXPECT_TRUE(kpMenuItemIsCheckable(byDefault));
  EXPECT_TRUE(kpMenuItemIsCheckable(separator));
  EXPECT_FALSE(kpMenuItemIsCheckable(hidden));
  EXPECT_TRUE(kpMenuItemHasSubMenu(parent.get()));
  EXPECT_FALSE(kpMenuItemHasSubMenu(first));
  // In its initial mode the list item does not count as a submenu. It does once it expands into
  // one, even before it has any entries.
  TKelpMenuListItem* list = AddItemOf<TKelpMenuListItem>(parent.get(), L"list");
  EXPECT_FALSE(kpMenuItemHasSubMenu(list));
  list->SetExpandMode(lemExpandInSubMenu);
  EXPECT_TRUE(kpMenuItemHasSubMenu(list));
}

TEST(KelpUIMenus, ShowingALevelTellsItsLibraryItems) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TEventLog log;
  // An item of the platform's class has no show handler and is passed over.
  AddItemOf(parent.get(), L"plain");
  TKelpMenuItem* one = AddItemOf<TKelpMenuItem>(parent.get(), L"one");
  TKelpMenuItem* two = AddItemOf<TKelpMenuItem>(parent.get(), L"two");
  TKelpMenuItem* nested = AddItemOf<TKelpMenuItem>(two, L"nested");
  for (TKelpMenuItem* item : {one, two, nested})
    item->OnShow = log.ShowEvent();
  // One level is told at a time: the nested item has a handler too, but it belongs to the level
  // below and must not appear in the log.
  kpMenuNotifyShow(parent.get());
  EXPECT_EQ((std::vector<std::wstring>{L"one show", L"two show"}), log.Events);
  EXPECT_EQ(L"one", one->ToString());
}

TEST(KelpUIMenus, TheShowHandlerAnswersToItsPublishedGuid) {
  // What a component written for these menus asks for, and answers, to be told of a shown level.
  constexpr GUID published{0x82B0E75A, 0x647F, 0x43C9, {0xB0, 0x5A, 0x54, 0xE3, 0x4D, 0x0E, 0xBD, 0x85}};
  // The identifier is written out a second time on purpose: a change to the declared one fails
  // here, before components that ask for the published value stop being recognised.
  EXPECT_TRUE(IsEqualGUID(published, __uuidof(IKelpMenuShowHandler)));
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TKelpMenuItem* item = AddItemOf<TKelpMenuItem>(parent.get(), L"item");
  void* found = nullptr;
  EXPECT_EQ(S_OK, item->QueryInterface(published, &found));
  // The interface has an address of its own within the item, so the item is cast to it before the
  // pointers are compared.
  EXPECT_EQ(static_cast<IKelpMenuShowHandler*>(item), found);
}

TEST(KelpUIMenus, AListItemExpandsIntoRadioItemsAndSetsItsIndexBeforeItsOnClick) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TEventLog log;
  TKelpMenuListItem* list = AddItemOf<TKelpMenuListItem>(parent.get(), L"list");
  // The handler sits on the list item, not on the generated entries, so a click on an entry has to
  // be passed up to it.
  list->OnClick = log.ClickEvent();
  for (const wchar_t* text : {L"A", L"B", L"C"})
    list->Items()->Add(text);
  list->SetAutoCheck(true);
  list->SetItemIndex(1);
  EXPECT_TRUE(list->HasSubItems());

  std::vector<TMenuItem*> items = Expand(list);
  ASSERT_EQ(3u, items.size());
  // Each entry carries its index in Tag, and AutoCheck turns the entries into radio items with the
  // one at ItemIndex checked, here B.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list, items[i]->Parent());
    EXPECT_TRUE(items[i]->RadioItem());
    EXPECT_EQ(i == 1, items[i]->Checked()) << i;
    EXPECT_EQ(i, items[i]->Tag());
  }
  EXPECT_EQ(L"C", items[2]->Caption());
  // The noted text ends in 2, not 1: the index was already changed when the handler ran.
  items[2]->Click();
  EXPECT_EQ(2, list->ItemIndex());
  EXPECT_EQ((std::vector<std::wstring>{L"list click 2"}), log.Events);

  // Choosing the container itself does nothing; expanding again replaces the generated items.
  list->Click();
  EXPECT_EQ(1u, log.Events.size());
  list->SetAutoCheck(false);
  items = Expand(list);
  // Three and not six: the entries of the first expansion are gone.
  EXPECT_EQ(3, list->Count());
  // Entry 2 is still the chosen index, but without AutoCheck no mark is shown for it.
  EXPECT_FALSE(items[2]->RadioItem());
  EXPECT_FALSE(items[2]->Checked());
  list->SetCaption(L"Fruit");
  // The name for display puts the caption in brackets and falls back to a fixed word when the
  // caption is empty.
  EXPECT_EQ(L"(Fruit)", list->ToString());
  list->SetCaption(L"");
  EXPECT_EQ(L"(list)", list->ToString());
  list->Items()->Clear();
  EXPECT_FALSE(list->HasSubItems());
}

TEST(KelpUIMenus, AListItemsClickArrivesThroughThePopupList) {
  TOwned<TPopupMenu> menu = MakeOwned<TPopupMenu>();
  TEventLog log;
  TKelpMenuListItem* list = AddItemOf<TKelpMenuListItem>(menu->Items(), L"list");
  list->OnClick = log.ClickEvent();
  list->Items()->Add(L"A");
  list->Items()->Add(L"B");
  std::vector<TMenuItem*> items = Expand(list);
  // Posting does no more than queue the click. The index is still at its initial -1 until the
  // messages are pumped, and then the entry's click reaches the list item.
  TPopupList::PostClick(items[1]);
  EXPECT_EQ(-1, list->ItemIndex());
  PumpPendingMessages();
  EXPECT_EQ((std::vector<std::wstring>{L"list click 1"}), log.Events);
}

TEST(KelpUIMenus, ALinkStandsForAnItemOrTheVisibleItemsOfAPopupMenu) {
  TOwned<TPopupMenu> own = MakeOwned<TPopupMenu>();
  TOwned<TPopupMenu> linked = MakeOwned<TPopupMenu>();
  // The name is what the link shows in its own text below.
  linked->SetName(L"EditMenu");
  TKelpMenuItemLink* link = AddItemOf<TKelpMenuItemLink>(own->Items(), L"link");
  EXPECT_EQ(L"[unassigned]", link->ToString());
  EXPECT_FALSE(link->HasSubItems());
  EXPECT_TRUE(Expand(link).empty());

  // A popup menu whose items are all hidden or separators has nothing to stand for.
  link->SetLink(linked.get());
  EXPECT_EQ(L"[EditMenu]", link->ToString());
  AddItemOf(linked->Items(), L"-");
  AddItemOf(linked->Items(), L"hidden")->SetVisible(false);
  EXPECT_FALSE(link->HasSubItems());
  TKelpMenuItem* shown = AddItemOf<TKelpMenuItem>(linked->Items(), L"shown");
  EXPECT_TRUE(link->HasSubItems());

  // Expanding tells the linked items' show handlers first, then hands over every root item.
  TEventLog log;
  shown->OnShow = log.ShowEvent();
  std::vector<TMenuItem*> items = Expand(link);
  // The separator and the hidden item are handed over as well. Their visibility decides whether
  // the link has anything to show, not what is passed on, so the shown item comes third.
  EXPECT_EQ(3u, items.size());
  EXPECT_EQ(shown, items[2]);
  EXPECT_EQ((std::vector<std::wstring>{L"shown show"}), log.Events);
  // A disabled link expands to nothing, although its target is unchanged.
  link->SetEnabled(false);
  EXPECT_TRUE(Expand(link).empty());
  link->SetEnabled(true);

  // A linked item stands for itself while visible; a freed link is forgotten.
  TOwned<TKelpMenuItem> single = MakeOwned<TKelpMenuItem>();
  single->SetCaption(L"single");
  single->OnShow = log.ShowEvent();
  // With a single item as target, the item itself is handed over instead of its children, and
  // DoShow on the link reaches the handler of that item.
  link->SetLink(single.get());
  EXPECT_EQ((std::vector<TMenuItem*>{single.get()}), Expand(link));
  link->DoShow();
  EXPECT_EQ(L"single show", log.Events.back());
  single->SetVisible(false);
  EXPECT_FALSE(link->HasSubItems());
  // Freeing the target has to clear the link, which would otherwise keep a pointer to a freed
  // item.
  single.reset();
  EXPECT_EQ(nullptr, link->Link());

  TOwned<TComponent> other = MakeOwned<TComponent>();
  // A component that is neither a menu item nor a popup menu is refused, and the link stays empty.
  EXPECT_THROW(link->SetLink(other.get()), EInvalidArgument);
  EXPECT_EQ(nullptr, link->Link());
}

TEST(KelpUIMenus, AssigningAnItemCopiesWhatItsClassAdds) {
  TOwned<TMenuItem> parent = MakeOwned<TMenuItem>();
  TOwned<TPopupMenu> linked = MakeOwned<TPopupMenu>();
  TKelpMenuListItem* source = AddItemOf<TKelpMenuListItem>(parent.get(), L"source");
  // The values are set on the source before Assign, so a member missing from the copy would show
  // up as a difference below.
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
  // The copy takes over the properties but not the place in the menu.
  EXPECT_EQ(nullptr, copy->Parent());

  TOwned<TKelpMenuItemLink> linkSource = MakeOwned<TKelpMenuItemLink>();
  linkSource->SetLink(linked.get());
  TOwned<TKelpMenuItemLink> linkCopy = MakeOwned<TKelpMenuItemLink>();
  linkCopy->Assign(linkSource.get());
  EXPECT_EQ(linked.get(), linkCopy->Link());
  // Both links have to let go. The copy was never given its target through SetLink by this test,
  // so Assign must also arrange for it to hear of the freeing.
  linked.reset();
  EXPECT_EQ(nullptr, linkSource->Link());
  EXPECT_EQ(nullptr, linkCopy->Link());
}

TEST(KelpUIMenus, TheItemClassesAreRegisteredAndTellTheirDpi) {
  for (const wchar_t* name : {L"TKelpMenuItem", L"TKelpMenuItemLink", L"TKelpMenuListItem"}) {
    TClass cls = kpGetClass(name);
    ASSERT_NE(nullptr, cls) << name;
    // Created through the class found by name, as a reader of stored components would do it, and
    // owned here as a plain object.
    TOwned<TObject> item(cls->Create());
    EXPECT_NE(nullptr, kpDynamicCast<TKelpMenuItem>(item.get())) << name;
  }
  // The base class of the containers is deliberately not to be found by name.
  EXPECT_EQ(nullptr, kpGetClass(L"TKelpMenuContainerItem"));

  TOwned<TKelpMenuItem> loose = MakeOwned<TKelpMenuItem>();
  // An item that belongs to no menu has nothing to ask for a DPI and answers with that of the
  // screen.
  EXPECT_EQ(kpDpiForScreen(), loose->GetCurrentDpi());
  EXPECT_EQ(loose->Glyph(), kpSupports<IKelpGlyph>(static_cast<TObject*>(loose.get()))->GetGlyph());
  const TPropInfo& glyph = kpGetPropInfo(loose->ClassType(), L"Glyph");
  // A glyph that has not been given a picture is not worth storing.
  EXPECT_FALSE(kpIsStoredProp(loose.get(), glyph));
  // The platform's properties stay published beside it.
  EXPECT_EQ(L"", kpGetStrProp(loose.get(), kpGetPropInfo(loose->ClassType(), L"Caption")));
}

// ---- Styles and the popup menu -------------------------------------------------------------------

namespace {

// Frame I of a test texture is one flat colour of its own.
TColor MenuFrameColour(int frame) { return RGB(20 + 20 * frame, 230 - 20 * frame, 90); }

// Fills a texture with flat frames. Red rises by 20 and green falls by 20 from one frame to the
// next, so frame 4 is (100, 150, 90) and a single pixel tells which frame was drawn. Up to the ten
// frames used here the values stay within a byte.
void LoadFrames(TKelpResourceTexture* texture, SIZE frame, int frameCount) {
  LoadFlatFrames(texture, frame, frameCount, MenuFrameColour);
}

// Hears the changes of the resources it listens to.
class TChangeCounter : public TKelpUnknownObject, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TChangeCounter, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  int Changes = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    // The listener interface is answered here and anything else is left to the base class.
    return kpFindInterface<IKelpResourceChangeListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject*, TKelpResource*) override { ++Changes; }
};

// A component that tells its DPI, as a control on a monitor of that DPI would.
class TDpiComponent : public TKelpComponent, public IKelpCurrentDpi {
  PLATFORM_CLASS(TDpiComponent, TKelpComponent)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpComponent::TKelpComponent;
  // A plain field, so a test can move the component to another DPI between two popups.
  int Dpi = 96;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpCurrentDpi>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return Dpi; }
};

// A menu that notes its popups and can pretend that its window is open.
class TTestPopupMenu : public TKelpPopupMenu {
  PLATFORM_CLASS(TTestPopupMenu, TKelpPopupMenu)
public:
  using TKelpPopupMenu::TKelpPopupMenu;
  std::vector<RECT> Shown;
  int Popups = 0;
  int Closes = 0;

  // Makes the menu believe that it is open without showing anything. The window is not the menu's
  // own, so it has to be taken back with nullptr before the window is destroyed.
  void PretendOpen(TWinControl* window) { SetWindow(window); }
  // The call is noted and then passed on, as in the two methods below, so the menu behaves as it
  // would without this class.
  void PopupAt(const RECT& rect) override {
    Shown.push_back(rect);
    inherited::PopupAt(rect);
  }
  void DoPopup(TObject* sender) override {
    ++Popups;
    inherited::DoPopup(sender);
  }
  void DoClose() override {
    ++Closes;
    inherited::DoClose();
  }
};

// A style class of its own, to see that the menu makes its style through CreateStyle.
class TOwnStyle : public TKelpStylePopupMenu {
  PLATFORM_CLASS(TOwnStyle, TKelpStylePopupMenu)
public:
  using TKelpStylePopupMenu::TKelpStylePopupMenu;
};
class TOwnStyleMenu : public TKelpPopupMenu {
  PLATFORM_CLASS(TOwnStyleMenu, TKelpPopupMenu)
public:
  using TKelpPopupMenu::TKelpPopupMenu;
  // The menu is passed as the owner of the style, which a case below checks.
  TOwned<TKelpStylePopupMenu> CreateStyle() override { return MakeOwned<TOwnStyle>(this); }
};

// Measures the full height of a line in the given font. The font is copied so that adding bold
// does not change the style's resource.
int TextHeight(TKelpResourceFont* font, bool bold) {
  TFont copy;
  font->AssignTo(&copy);
  if (bold)
    copy.SetStyle(copy.Style() | fsBold);
  TCanvas* canvas = kpMeasureCanvas();
  canvas->Font()->Assign(&copy);
  TEXTMETRICW metrics{};
  GetTextMetricsW(canvas->Handle(), &metrics);
  return metrics.tmHeight;
}

// RECT has no comparison operator of its own.
bool RectEqual(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

}  // namespace

// Every case starts with the light skin.
class KelpUIMenusStyles : public TForcedThemeTest {
protected:
  void SetUp() override { SetDark(false); }
};

TEST_F(KelpUIMenusStyles, TheStylesBindTheirResourcesToTheSkinIDs) {
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  struct TRow {
    const wchar_t* Property;
    const wchar_t* ID;
  };
  const TRow rows[] = {{L"ColorItem", L"Popup.Colors.Item"},
                       {L"ColorItemSelected", L"Popup.Colors.ItemSelected"},
                       {L"CornerRadiusItem", L"Popup.Margins.CornerRadiusItem"},
                       {L"Font", L"Popup.Fonts.Default"},
                       {L"FontDisabled", L"Popup.Fonts.Disabled"},
                       {L"FontSelected", L"Popup.Fonts.Selected"},
                       {L"Texture", L"Popup.Textures.General"},
                       {L"Borders", L"Popup.Margins.Borders"},
                       {L"ColorBorder1", L"Popup.Colors.Border1"},
                       {L"ColorBorder2", L"Popup.Colors.Border2"},
                       {L"CornerRadius", L"Popup.Margins.CornerRadius"},
                       {L"TextureGutter", L"Popup.Textures.Gutter"},
                       {L"TextureScrollBar", L"Popup.Textures.ScrollBar"},
                       {L"TextureScrollBarButtons", L"Popup.Textures.ScrollBarButtons"},
                       {L"TextureScrollBarThumb", L"Popup.Textures.ScrollBarThumb"},
                       {L"TextureSeparator", L"Popup.Textures.Separator"}};
  for (const TRow& row : rows) {
    // The resource is reached through the published property, so a row checks the published name
    // as well as the ID. The cast relies on each listed property being a resource.
    auto* resource =
        static_cast<TKelpResource*>(kpGetObjectProp(style.get(), kpGetPropInfo(style->ClassType(), row.Property)));
    EXPECT_EQ(row.ID, resource->ID()) << row.Property;
  }
  EXPECT_EQ(4, style->Borders()->GetValue().left);  // resolved from the light skin

  // AllowTextFormatting travels with an assignment and goes with a reset.
  style->SetAllowTextFormatting(true);
  TOwned<TKelpStylePopupMenu> copy = MakeOwned<TKelpStylePopupMenu>();
  copy->Assign(style.get());
  EXPECT_TRUE(copy->AllowTextFormatting());
  // Reset has to undo a plain flag too, not just the resources.
  copy->Reset();
  EXPECT_FALSE(copy->AllowTextFormatting());
}

TEST_F(KelpUIMenusStyles, TheItemHeightFollowsTheTextAndTheGutterAtEachDpi) {
  TOwned<TKelpStyleMenu> plain = MakeOwned<TKelpStyleMenu>();
  TOwned<TKelpStylePopupMenu> popup = MakeOwned<TKelpStylePopupMenu>();
  for (int dpi : {96, 144}) {
    plain->SetTargetDPI(dpi);
    popup->SetTargetDPI(dpi);
    // The margin grows with the DPI: 2 pixels at 96 and 3 at 144.
    const int indent = MulDiv(2, dpi, 96);
    // The bold text with four margins, or a 16-pixel picture with 2 pixels to spare, whichever is
    // taller. At 144 DPI the picture asks for 24 + 2 = 26.
    int expected = std::max(TextHeight(plain->Font(), true) + 4 * indent, MulDiv(16, dpi, 96) + 2);
    // An odd height goes up to the next even one: 27 becomes 28.
    expected += expected & 1;
    EXPECT_EQ(expected, plain->GetItemHeight()) << dpi;
    EXPECT_EQ(0, plain->GetItemHeight() % 2) << dpi;
    // The light skin has no item texture: the text with its margins, or the gutter's height.
    ASSERT_EQ(0, popup->Texture()->GetFrameSize().cy);
    EXPECT_EQ(std::max(TextHeight(popup->Font(), true) + 4 * indent, int(popup->TextureGutter()->GetFrameSize().cy)),
              popup->GetItemHeight())
        << dpi;
    EXPECT_EQ(popup->TextureGutter()->GetFrameSize().cx, popup->GutterWidth());
  }
  // The loop ended at 144 DPI, so the gutter of 24 pixels is 36 wide here.
  EXPECT_EQ(MulDiv(24, 144, 96), popup->GutterWidth());
}

TEST_F(KelpUIMenusStyles, ALayeredWindowIsNeededForRoundCornersOrATranslucentBorder) {
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  ASSERT_EQ(2, style->CornerRadius()->GetValue());
  EXPECT_TRUE(style->NeedsLayeredWindow());
  // The round corners are removed first; while they are there they ask for a layered window
  // whatever the borders are.
  style->CornerRadius()->SetValue(0);
  ASSERT_EQ(0, style->CornerRadius()->GetValue());
  EXPECT_FALSE(style->NeedsLayeredWindow());  // the skin's borders are opaque
  struct TRow {
    uint32_t Border1;
    uint32_t Border2;
    bool Layered;
  };
  // The second border decides when it has a colour: translucent needs a layered window, and opaque
  // does not even if the first is translucent. When the second is fully transparent, the first
  // decides. A first border left at the default counts as opaque.
  const TRow rows[] = {{0xFF000000, 0x80FFFFFF, true},  {0x80000000, 0xFFFFFFFF, false},
                       {0x80000000, 0x00000000, true},  {TAlphaColor::Default, 0x00000000, false},
                       {0xFF102030, 0x00000000, false}};
  for (const TRow& row : rows) {
    style->ColorBorder1()->SetValue(row.Border1);
    style->ColorBorder2()->SetValue(row.Border2);
    EXPECT_EQ(row.Layered, style->NeedsLayeredWindow()) << std::hex << row.Border1 << " " << row.Border2;
  }
}

TEST_F(KelpUIMenusStyles, ACheckMarkBorrowsTheSkinsCheckBoxWithoutTellingItsListeners) {
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  TKelpResourceCollectionItem* item = collection->Items()->Add();
  item->SetResourceClassName(L"Texture");
  auto* box = static_cast<TKelpResourceTexture*>(item->Resource());
  LoadFrames(box, SIZE{16, 16}, 10);
  item->SetID(L"Buttons.Textures.CheckBox");
  TChangeCounter counter;
  // The counter starts to listen after the frames and the ID are set, so what it would hear are
  // changes made by drawing.
  box->ListenerAdd(&counter);

  // The style finds its resources in that collection only; its gutter is a picture of its own.
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  style->SetCollection(collection.get());
  // A gutter of one frame has no marks in it, which is what makes the style look for a check box
  // elsewhere.
  LoadFrames(style->TextureGutter(), SIZE{24, 16}, 1);
  style->SetTargetDPI(144);
  ASSERT_EQ(36, style->GutterWidth());
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(80, 40);
  const RECT row{0, 0, 80, 40};
  const RECT offsets = style->TextureGutter()->GetContentOffsets();
  // The mark is centred in the part of the gutter inside its content offsets. Without offsets that
  // is 36 / 2 = 18 across, and 20 is half the height of the row.
  const POINT centre{(offsets.left + style->GutterWidth() - offsets.right) / 2, 20};
  struct TCase {
    bool Checked;
    bool Selected;
    bool Enabled;
    int Frame;
  };
  // A checked state lies five frames after the unchecked one: 4 and 9 normally, 1 and 6 selected,
  // 3 and 8 disabled. The last case is both selected and disabled, and disabled wins.
  const TCase cases[] = {{false, false, true, 4}, {true, false, true, 9}, {false, true, true, 1},
                         {true, true, true, 6},   {false, false, false, 3}, {true, true, false, 8}};
  for (const TCase& c : cases) {
    dib->Reset();
    style->DrawCheckMark(dib->GetCanvas(), row, c.Checked, false, c.Selected, c.Enabled);
    EXPECT_EQ(MenuFrameColour(c.Frame), PixelAt(dib.get(), centre.x, centre.y)) << c.Frame;
  }
  // The style draws at 144 DPI, but the borrowed texture is shared, so it has to be back at 96
  // afterwards and its listeners must not have been called.
  EXPECT_EQ(96, box->TargetDPI());
  EXPECT_EQ(0, counter.Changes);
  // The counter is destroyed before the collection, which must not keep a pointer to it.
  box->ListenerRemove(&counter);

  // A radio item looks for the radio box, which this collection lacks: nothing is drawn.
  dib->Reset();
  style->DrawCheckMark(dib->GetCanvas(), row, true, true, false, true);
  EXPECT_EQ(0u, dib->Pixels()[centre.y * dib->Width() + centre.x].A);
}

TEST_F(KelpUIMenusStyles, AGutterWithMarkFramesDrawsTheMarksItself) {
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  // Ten frames are enough for the gutter to hold the marks, so no check box is looked up.
  LoadFrames(style->TextureGutter(), SIZE{20, 20}, 10);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(60, 20);
  struct TCase {
    bool Checked;
    bool Radio;
    bool Selected;
    int Frame;
  };
  // Unchecked items have a frame too: 6 for an ordinary item and 8 for a radio item. Selection
  // moves a checked item on to the next frame, as 2 and 3 show.
  const TCase cases[] = {{false, false, false, 6}, {true, false, false, 2}, {true, false, true, 3},
                         {false, true, false, 8},  {true, true, true, 5}};
  for (const TCase& c : cases) {
    dib->Reset();
    style->DrawCheckMark(dib->GetCanvas(), RECT{0, 0, 60, 20}, c.Checked, c.Radio, c.Selected, true);
    // The gutter is 20 pixels wide, so column 10 is its middle and column 30 lies beyond it.
    EXPECT_EQ(MenuFrameColour(c.Frame), PixelAt(dib.get(), 10, 10)) << c.Frame;
    EXPECT_EQ(0u, dib->Pixels()[10 * 60 + 30].A) << "outside the gutter";
  }
}

TEST_F(KelpUIMenusStyles, ASeparatorAbove96DpiKeepsTheGuttersEdgeSharp) {
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  // A gutter of 8 pixels whose last three columns are red, green and blue.
  const TColor edge[] = {clRed, clLime, clBlue};
  // Columns 5, 6 and 7 take the three edge colours and the rest is grey, so a blended or widened
  // column can be told at once.
  TOwned<TBitmap> gutter = OpaquePicture(8, 4, [&edge](int x, int) { return x >= 5 ? edge[x - 5] : clGray; });
  style->TextureGutter()->LoadFromBitmap(gutter.get(), 96);
  // The separator has a single black row, number 4 of 9, on white.
  TOwned<TBitmap> line = OpaquePicture(8, 9, [](int, int y) { return y == 4 ? clBlack : clWhite; });
  style->TextureSeparator()->LoadFromBitmap(line.get(), 96);
  style->SetTargetDPI(144);
  ASSERT_EQ(12, style->GutterWidth());

  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(60, 14);
  style->DrawSeparator(dib->GetCanvas(), RECT{0, 0, 60, 14});
  // The gutter is now 12 wide, and its last three columns 9 to 11 must hold the edge colours
  // unmixed. Stretched evenly, each colour would cover one and a half columns. The top, middle and
  // bottom rows are checked.
  for (int y : {0, 6, 13})
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(edge[i], PixelAt(dib.get(), 9 + i, y)) << y << " " << i;
  EXPECT_EQ(clGray, PixelAt(dib.get(), 2, 6));
  // Row 4 of 9 covers about 6.2 to 7.8 of the 14 rows, so row 7 is black.
  EXPECT_EQ(clBlack, PixelAt(dib.get(), 40, 7));  // the line, stretched from 9 rows to 14
  EXPECT_EQ(clWhite, PixelAt(dib.get(), 40, 1));

  dib->Reset();
  style->DrawSeparator(dib->GetCanvas(), RECT{0, 0, 0, 14});  // empty: nothing
  EXPECT_EQ(0u, dib->Pixels()[7 * 60 + 40].A);
}

TEST_F(KelpUIMenusStyles, TheLightSkinsRowsShowTheirBorderSelectionMarksAndStates) {
  // A border and rows of a menu at 144 and 96 DPI; the picture is kept for a person to look at.
  TOwned<TKelpStylePopupMenu> style = MakeOwned<TKelpStylePopupMenu>();
  TOwned<TMenuItem> root = MakeOwned<TMenuItem>();
  TMenuItem* open = AddItemOf(root.get(), L"&Open");
  open->SetShortCut(kpShortCut('O', scCtrl));
  TMenuItem* wrap = AddItemOf(root.get(), L"Word wrap");
  wrap->SetChecked(true);
  AddItemOf(root.get(), L"-");
  TMenuItem* recent = AddItemOf(root.get(), L"Recent files");
  AddItemOf(recent, L"one");
  TMenuItem* disabled = AddItemOf(root.get(), L"Disabled");
  disabled->SetEnabled(false);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(520, 200);
  // An opaque white ground, so that anything other than white was drawn by the style.
  kpFillRectAlpha(dib->GetCanvas(), dib->GetClientRect(), 0xFFFFFFFF, 0);
  struct TLayout {
    int Dpi;
    int Height;
    int Gutter;
    RECT Border;
    RECT Rows[5];  // one per item; the separator's is its line
  };
  std::vector<TLayout> layouts;
  int left = 0;
  for (int dpi : {144, 96}) {
    style->SetTargetDPI(dpi);
    TLayout layout{dpi, style->GetItemHeight(), style->GutterWidth(), {}, {}};
    // The menu is 200 pixels wide at 96 DPI and 300 at 144. Five full rows are allowed for, though
    // the separator is lower than a row. The first menu ends at 300 and the second starts at 320,
    // so both end within the 520 pixels.
    layout.Border = RECT{left, 0, left + MulDiv(200, dpi, 96), 8 + 5 * layout.Height};
    style->DrawBorder(dib->GetCanvas(), layout.Border);
    int top = 4;
    for (int i = 0; i < root->Count(); ++i) {
      TMenuItem* item = root->Items(i);
      const RECT& border = layout.Border;
      if (item->IsLine()) {
        const int lineHeight = style->TextureSeparator()->GetFrameSize().cy;
        // The line keeps the height of its texture rather than that of a row, so the rows after it
        // are placed from the running top.
        layout.Rows[i] = RECT{border.left + 4, top, border.right - 4, top + lineHeight};
        style->DrawSeparator(dib->GetCanvas(), layout.Rows[i]);
        top += lineHeight;
        continue;
      }
      const RECT rowRect{border.left + 4, top, border.right - 4, top + layout.Height};
      layout.Rows[i] = rowRect;
      const bool selected = i == 0;
      // The background comes first because it would cover the text and the mark if it were drawn
      // later.
      style->DrawBackground(dib->GetCanvas(), rowRect, selected);
      style->DrawText(dib->GetCanvas(), rowRect, item->Caption(), item->ShortCut(), selected, false, item->Enabled(),
                      kpMenuItemHasSubMenu(item));
      // The image is confined to the gutter at the left of the row.
      style->DrawItemImage(dib->GetCanvas(),
                           RECT{rowRect.left, rowRect.top, rowRect.left + style->GutterWidth(), rowRect.bottom}, item,
                           selected);
      top += layout.Height;
    }
    layouts.push_back(layout);
    left = layout.Border.right + 20;
  }
  // Plain GDI drawing can leave the alpha of the pixels it touches at 0, so the picture is made
  // opaque before it is written.
  dib->MakeOpaque();
  WriteSamplePicture(dib.get(), L"KelpUIMenusStyles.Rows.png");

  // Brightness weighted by channel and scaled by 100: black is 0 and white is 255 * 100 = 25500.
  auto luma = [&](int x, int y) {
    const TColor c = PixelAt(dib.get(), x, y);
    return GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11;
  };
  // The darkest pixel of R, and how many of its pixels differ from Colour.
  auto darkest = [&](const RECT& r) {
    // Starts from white, the highest value luma can give, so any drawn pixel can only lower it.
    int value = 255 * 100;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        value = std::min(value, luma(x, y));
    return value;
  };
  auto differing = [&](const RECT& r, TColor colour) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        count += PixelAt(dib.get(), x, y) != colour ? 1 : 0;
    return count;
  };
  // The first layout is the one for 144 DPI and the second that for 96, hence the factor of 3 / 2.
  // The one pixel allows for rounding.
  EXPECT_NEAR(layouts[1].Height * 3 / 2, layouts[0].Height, 1) << "the rows grow with the DPI";
  for (const TLayout& layout : layouts) {
    SCOPED_TRACE(layout.Dpi);
    const RECT& border = layout.Border;
    const int gutter = layout.Gutter;
    const int middleY = (border.top + border.bottom) / 2;
    // Where a row's caption lies (right of the gutter, its left half), and its right end (the
    // shortcut or the submenu arrow).
    auto textPart = [&](const RECT& row) {
      return RECT{row.left + gutter, row.top, row.left + (row.right - row.left) / 2, row.bottom};
    };
    // A piece as wide as the row is high, which takes in the shortcut or arrow. Two pixels are
    // left out at the top, right and bottom so that the edge of a row does not count.
    auto endPart = [&](const RECT& row) {
      return RECT{row.right - layout.Height, row.top + 2, row.right - 2, row.bottom - 2};
    };
    // The background colour for comparison comes from an unselected row, near its top edge and
    // right of the middle, where no caption reaches.
    const TColor menu = PixelAt(dib.get(), (border.left + border.right) / 2 + 20, layout.Rows[1].top + 1);
    EXPECT_NE(clWhite, PixelAt(dib.get(), border.left, middleY)) << "the border's left edge";
    EXPECT_NE(clWhite, PixelAt(dib.get(), border.right - 1, middleY)) << "the border's right edge";
    EXPECT_LT(luma(border.left, middleY), luma(border.left + 2, middleY)) << "the border is darker than inside";

    const RECT& selectedRow = layout.Rows[0];
    const TColor selectedBackground =
        PixelAt(dib.get(), (selectedRow.left + selectedRow.right) / 2 + 20, selectedRow.top + 1);
    EXPECT_NE(menu, selectedBackground) << "the selected row has its own background";
    EXPECT_GT(differing(textPart(selectedRow), selectedBackground), 0) << "the selected row's caption";
    EXPECT_GT(differing(endPart(selectedRow), selectedBackground), 0) << "its shortcut at the right";

    // Three quarters of the gutter, so that the line at its right edge is not taken for a mark.
    auto gutterOf = [&](const RECT& row) { return RECT{row.left, row.top, row.left + gutter * 3 / 4, row.bottom}; };
    const RECT checked = gutterOf(layout.Rows[1]);
    const RECT unchecked = gutterOf(layout.Rows[3]);
    const TColor gutterColour = PixelAt(dib.get(), unchecked.left + 1, unchecked.top + 1);
    // More differing pixels than the gutter is wide, so a few stray ones do not pass for a check
    // mark.
    EXPECT_GT(differing(checked, gutterColour), gutter) << "the check mark of the checked row";
    EXPECT_EQ(0, differing(unchecked, gutterColour)) << "nothing in an unchecked row's gutter";

    const RECT& line = layout.Rows[2];
    EXPECT_GT(differing(RECT{line.left + gutter + 4, line.top, line.right - 4, line.bottom}, menu), 0)
        << "the separator's line";
    EXPECT_GT(differing(endPart(layout.Rows[3]), menu), 0) << "the submenu arrow";
    EXPECT_EQ(0, differing(endPart(layout.Rows[1]), menu)) << "no arrow or shortcut without them";
    // Brightness is scaled by 100, so the darkest pixel has to be below 100 on a scale of 255, and
    // the disabled caption at least 20 lighter.
    EXPECT_LT(darkest(textPart(layout.Rows[1])), 100 * 100) << "an enabled caption is dark";
    EXPECT_GT(darkest(textPart(layout.Rows[4])), darkest(textPart(layout.Rows[1])) + 20 * 100)
        << "a disabled caption is lighter";
  }
}

TEST(KelpUIMenus, APopupMenuMakesLibraryItemsAndItsStyleAfterConstruction) {
  TOwned<TOwnStyleMenu> menu = MakeOwned<TOwnStyleMenu>();
  EXPECT_TRUE(menu->Items()->InheritsFrom(TKelpMenuItem::StaticClassType()));
  // The style is of the derived class, so the virtual CreateStyle cannot have been called from the
  // base constructor, where the override is not yet in force.
  EXPECT_TRUE(menu->Style()->InheritsFrom(TOwnStyle::StaticClassType()));
  EXPECT_EQ(menu.get(), menu->Style()->Owner());
  EXPECT_TRUE(menu->AutoScale());
  EXPECT_TRUE(menu->Options()->CloseMenuOnItemCheck());
  EXPECT_EQ(smAuto, menu->Options()->ScrollMode());
  EXPECT_EQ(96, menu->CurrentDpi());
  EXPECT_NE(nullptr, kpSupports<IKelpPopup>(static_cast<TObject*>(menu.get())));
  EXPECT_EQ(96, static_cast<TKelpMenuItem*>(menu->Items())->GetCurrentDpi());

  // Options assign CloseMenuOnItemCheck only.
  TOwned<TKelpPopupMenuOptions> options = MakeOwned<TKelpPopupMenuOptions>();
  options->SetCloseMenuOnItemCheck(false);
  options->SetScrollMode(smScrollBars);
  // The source differs from the menu in both options, so the check that ScrollMode is still smAuto
  // shows that it was not copied.
  menu->SetOptions(options.get());
  EXPECT_FALSE(menu->Options()->CloseMenuOnItemCheck());
  EXPECT_EQ(smAuto, menu->Options()->ScrollMode());
}

TEST(KelpUIMenus, APopupMenuIsScaledForItsControlButNeverBelow96) {
  TOwned<TDpiComponent> owner = MakeOwned<TDpiComponent>();
  // The owner owns both the control and the menu, and the menu asks the control for its DPI first
  // when it is the popup component.
  TDpiComponent* control = New<TDpiComponent>(owner.get());
  TTestPopupMenu* menu = New<TTestPopupMenu>(owner.get());
  struct TRow {
    int OwnerDpi;
    int ControlDpi;  // 0: no popup component
    bool AutoScale;
    int Expected;
  };
  // An owner at 72 is raised to 96. The 192 of the control goes before the 120 of its owner. With
  // AutoScale off the 144 of the owner is ignored.
  const TRow rows[] = {{72, 0, true, 96}, {144, 0, true, 144}, {120, 192, true, 192},
                       {96, 0, true, 96}, {144, 0, false, 96}};
  for (const TRow& row : rows) {
    // Each row starts from 96 again; otherwise the last row could show the result of an earlier
    // one.
    menu->UpdateCurrentDpi(96);
    owner->Dpi = row.OwnerDpi;
    control->Dpi = row.ControlDpi;
    menu->SetPopupComponent(row.ControlDpi != 0 ? control : nullptr);
    menu->SetAutoScale(row.AutoScale);
    menu->Popup(10, 20);
    EXPECT_EQ(row.Expected, menu->CurrentDpi()) << row.OwnerDpi << " " << row.ControlDpi;
    // The style has to follow the menu, since it does the measuring and drawing.
    EXPECT_EQ(row.Expected, menu->Style()->TargetDPI()) << row.OwnerDpi << " " << row.ControlDpi;
  }
  // A freed popup component leaves the menu.
  kpFree(control);
  EXPECT_EQ(nullptr, menu->PopupComponent());
}

TEST(KelpUIMenus, APopupOpensAtARectangleOnlyWhileNoWindowIsOpen) {
  TOwned<TTestPopupMenu> menu = MakeOwned<TTestPopupMenu>();
  menu->Popup(10, 20);
  menu->PopupAtRect(RECT{5, 6, 50, 30});
  kpSupports<IKelpPopup>(static_cast<TObject*>(menu.get()))->PopupUnderControl(RECT{1, 2, 3, 4});
  ASSERT_EQ(3u, menu->Shown.size());
  // A popup at a point is passed on as a rectangle of no size at that point.
  EXPECT_TRUE(RectEqual(RECT{10, 20, 10, 20}, menu->Shown[0]));
  EXPECT_TRUE(RectEqual(RECT{5, 6, 50, 30}, menu->Shown[1]));
  EXPECT_TRUE(RectEqual(RECT{1, 2, 3, 4}, menu->Shown[2]));
  EXPECT_EQ(4, menu->PopupPoint().y);  // the last rectangle's bottom left
  EXPECT_EQ(1, menu->PopupPoint().x);
  EXPECT_EQ(3, menu->Popups);
  EXPECT_EQ(3, menu->Closes);  // an empty menu shows no window: each popup ends at once

  TOwned<TWinControl> window = MakeOwned<TWinControl>();
  menu->PretendOpen(window.get());
  EXPECT_TRUE(menu->IsOpen());
  // Both ways of opening are tried while the menu counts as open, and neither may reach PopupAt or
  // DoPopup: the counts stay at three.
  menu->PopupAtRect(RECT{0, 0, 10, 10});
  menu->Popup(1, 1);
  EXPECT_EQ(3u, menu->Shown.size());
  EXPECT_EQ(3, menu->Popups);
  // The window is destroyed before the menu because it was declared later, so the menu has to let
  // go of it first.
  menu->PretendOpen(nullptr);
}

TEST(KelpUIMenus, AnItemClickIsDeliveredOnlyWhenTheLoopTakesItsPostedCommand) {
  TOwned<TKelpPopupMenu> menu = MakeOwned<TKelpPopupMenu>();
  TEventLog log;
  TMenuItem* item = kpMenuAddItem(menu->Items(), L"item", 0, log.ClickEvent());
  // Queues the click, so the handler must not have run when the log is checked on the next line.
  menu->DoItemClick(item);
  EXPECT_TRUE(log.Events.empty());
  PumpPendingMessages();
  EXPECT_EQ(1u, log.Events.size());

  HWND window = TPopupList::Window();
  const WPARAM command = item->Command();
  // Sends the same command to the window directly, without DoItemClick. The number was used up by
  // the first delivery, so it must not fire the item a second time.
  PostMessageW(window, WM_COMMAND, command, 0);  // the delivered number again
  // The same from another thread. Joining it first makes certain that its message is already in
  // the queue when the messages are pumped.
  std::thread([window, command] { PostMessageW(window, WM_COMMAND, command, 0); }).join();
  PumpPendingMessages();
  EXPECT_EQ(1u, log.Events.size());
}
