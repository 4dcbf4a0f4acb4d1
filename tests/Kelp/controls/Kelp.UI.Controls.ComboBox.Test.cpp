/*
 * Checks how the text-item and image-item combo boxes keep index, text and events in step, first
 * on boxes driven by direct calls, then through real keys and clicks on a shown form. A change of
 * the index or text is seen in the box at once, while a choice from the popup goes through
 * SelectNode into the main-thread queue and lands when ProcessQueue runs. Most cases attach a
 * recorder after filling the box, so its log holds just the events of the steps under test. The
 * queue, the language file, the clipboard and the cursor are shared by the whole process, so cases
 * drain or reset what later ones could trip over.
 */
#include "Kelp.UI.Controls.ComboBox.h"

#include "FocusTestSupport.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Kelp.MUI.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp.Utils.Clipboard.h"
#include "Platform.Clipboard.h"
#include "Platform.Forms.h"
#include "Platform.ImageList.h"
#include "Platform.Streams.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// What a combo box reports, in order.
struct TComboEvents {
  std::vector<std::wstring> Log;
  // Not owned. The handlers read it while an event runs, so it has to point to a living box
  // whenever one fires.
  TKelpBasicComboBox* Combo = nullptr;

  // The events are bound to this recorder's address, so it must stay in place while the box can
  // still fire.
  void Attach(TKelpBasicComboBox* combo) {
    Combo = combo;
    combo->OnSelect = TNotifyEvent::Bind<&TComboEvents::Select>(this);
    combo->OnChange = TNotifyEvent::Bind<&TComboEvents::Change>(this);
    combo->OnDeleteItemObject = TKelpComboBoxDeleteItemObjectEvent::Bind<&TComboEvents::DeleteObject>(this);
  }
  // The index is read from the box during the event, so the entry also proves that the new index
  // is already set when OnSelect fires.
  void Select(TObject*) { Log.push_back(L"select " + std::to_wstring(Combo->ItemIndex())); }
  void Change(TObject*) { Log.push_back(L"change " + Combo->Text()); }
  void DeleteObject(TObject*, TObject* object) {
    // Both casts are unchecked: a case that expects this event must attach TComponent objects and
    // use a TKelpComboBox, although Attach takes the base class. The count shows whether the item
    // is still in the list at the time of the call.
    Log.push_back(L"delete object " + static_cast<TComponent*>(object)->Name() + L" of " +
                  std::to_wstring(static_cast<TKelpComboBox*>(Combo)->Items()->Count()));
  }
};

// The items go in before a recorder can be attached, so filling the box leaves no trace in a log.
// The box has no parent form; cases that need a window build their own.
TOwned<TKelpComboBox> MakeCombo(std::initializer_list<const wchar_t*> items) {
  TOwned<TKelpComboBox> combo = MakeOwned<TKelpComboBox>();
  for (const wchar_t* item : items)
    combo->Items()->Add(item);
  return combo;
}

// Unchecked cast, and null as long as the box has no popup. Callers first wait until the popup is
// visible.
TKelpBasicComboBoxDropDown* PopupOf(TKelpBasicComboBox* combo) {
  return static_cast<TKelpBasicComboBoxDropDown*>(combo->DropDownWindow());
}

}  // namespace

// ---- Without a display --------------------------------------------------------------------------

TEST(KelpUIControlsComboBox, TheListSizeIsClampedToOneToTwentyFive) {
  TOwned<TKelpComboBox> combo = MakeCombo({});
  EXPECT_EQ(8, combo->DropDownListSize());
  // Both limits map to themselves and values beyond them go to the nearer one: 30 gives 25, 0 and
  // -4 give 1.
  const struct {
    int Value, Stored;
  } cases[] = {{30, 25}, {25, 25}, {1, 1}, {0, 1}, {-4, 1}, {12, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    combo->SetDropDownListSize(c.Value);
    EXPECT_EQ(c.Stored, combo->DropDownListSize());
  }
}

TEST(KelpUIControlsComboBox, AnItemIndexIsClampedAndFiresSelectThenChangeOnceUnlessLocked) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"One", L"Two", L"Three"});
  TComboEvents events;
  events.Attach(combo.get());
  // Three items end at index 2, so 7 is clamped to 2. The log entries carry the final index and
  // text, which shows that both are in place before the events.
  combo->SetItemIndexProperty(7);
  EXPECT_EQ(2, combo->ItemIndex());
  EXPECT_EQ(L"Three", combo->Text());
  EXPECT_EQ((std::vector<std::wstring>{L"select 2", L"change Three"}), events.Log);

  events.Log.clear();
  combo->SetItemIndexProperty(2);
  EXPECT_TRUE(events.Log.empty()) << "the same index changes nothing";
  // A negative index means no choice and is stored as -1. That is still a change from 2, so both
  // events fire, the second with an empty text after "change ".
  combo->SetItemIndexProperty(-5);
  EXPECT_EQ(-1, combo->ItemIndex());
  EXPECT_EQ(L"", combo->Text());
  EXPECT_EQ((std::vector<std::wstring>{L"select -1", L"change "}), events.Log);

  events.Log.clear();
  // The lock silences the events but not the change itself: the text becomes "One" while the log
  // stays empty.
  combo->BeginSelectLock();
  combo->SetItemIndexProperty(0);
  combo->EndSelectLock();
  EXPECT_EQ(L"One", combo->Text());
  EXPECT_TRUE(events.Log.empty());

  // A typed text that is an item names its index.
  combo->SetText(L"Two");
  EXPECT_EQ(1, combo->ItemIndex());
  combo->SetText(L"Four");
  EXPECT_EQ(-1, combo->ItemIndex());
  EXPECT_EQ(L"Four", combo->Text()) << "free text in cbmEdit";
}

TEST(KelpUIControlsComboBox, InListModeATextThatIsNoItemLeavesTheBoxEmpty) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"One", L"Two"});
  EXPECT_TRUE(combo->EditBox()->HasFlag(esfEditable)) << "free text by default";
  combo->SetMode(cbmList);
  EXPECT_FALSE(combo->EditBox()->HasFlag(esfEditable));
  combo->SetText(L"Two");
  EXPECT_EQ(1, combo->ItemIndex());
  // The earlier choice "Two" is not kept: a text outside the items clears both the text and the
  // index in this mode.
  combo->SetText(L"Nine");
  EXPECT_EQ(L"", combo->Text());
  EXPECT_EQ(-1, combo->ItemIndex());
  combo->SetMode(cbmEdit);
  EXPECT_TRUE(combo->EditBox()->HasFlag(esfEditable));
}

TEST(KelpUIControlsComboBox, TheItemsFindPrefixesCaseSensitivelyAndFollowTheText) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"Abc", L"abd", L"ab"});
  // The first match in list order wins, even over an exact one: "ab" gives 1 for "abd", not 2 for
  // "ab". "a" passes over "Abc" because of its case, and the empty prefix matches nothing.
  const struct {
    const wchar_t* Prefix;
    int Index;
  } cases[] = {{L"a", 1}, {L"ab", 1}, {L"A", 0}, {L"abd", 1}, {L"abdx", -1}, {L"", -1}, {L"B", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Prefix);
    EXPECT_EQ(c.Index, combo->Items()->FindPrefix(c.Prefix));
  }

  // A change of the items outside an update finds the text among them again.
  combo->SetText(L"new");
  EXPECT_EQ(-1, combo->ItemIndex());
  combo->Items()->Add(L"new");
  EXPECT_EQ(3, combo->ItemIndex());
  combo->Items()->BeginUpdate();
  // Moves "new" from index 3 to 2. The index stays at the outdated 3 until EndUpdate searches for
  // the text again.
  combo->Items()->Delete(0);
  EXPECT_EQ(3, combo->ItemIndex()) << "inside the update nothing follows";
  combo->Items()->EndUpdate();
  EXPECT_EQ(2, combo->ItemIndex());
}

TEST(KelpUIControlsComboBox, TheItemIndexFollowsEveryChangeOfTheItemsOutsideAnUpdate) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"x"});
  TKelpComboBoxStrings* items = combo->Items();
  combo->SetText(L"b");
  // The steps build on each other's list, so their order matters. The first ones give x, a with no
  // match, then x, a, b with index 2, then a second b that leaves the first match at 2.
  const struct {
    const wchar_t* Name;
    std::function<void()> Change;
  } steps[] = {
      {L"an item after", [&] { items->Add(L"a"); }},
      {L"the text added", [&] { items->Add(L"b"); }},
      {L"the text again, later", [&] { items->Add(L"b"); }},
      // IgnoreCase: an earlier line of another case is the first match.
      {L"the text inserted first", [&] { items->Insert(0, L"B"); }},
      {L"a line before it", [&] { items->Insert(0, L"c"); }},
      {L"the match deleted", [&] { items->Delete(1); }},
      {L"a line renamed to the text", [&] { items->SetString(0, L"b"); }},
      {L"sorted", [&] { items->Sort(); }},
      {L"duplicates removed", [&] { items->RemoveDuplicates(); }},
      {L"cleared and filled", [&] { items->SetText(L"q\r\nb\r\n"); }},
      {L"case counts", [&] {
         items->SetIgnoreCase(false);
         items->Insert(0, L"B");
       }},
      // An EndUpdate without its BeginUpdate must not hold the later changes back.
      {L"an unmatched EndUpdate", [&] {
         items->EndUpdate();
         // Renames the very line the text matches, so the index must drop to -1. This needs the
         // text to be among the items when the step starts.
         items->SetString(items->IndexOf(combo->Text()), L"other");
       }},
      {L"the text again after it", [&] { items->Insert(0, combo->Text()); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change();
    EXPECT_FALSE(items->IsUpdating());
    // The list's own search supplies the expected index, so one check covers every step, including
    // those where the text is no item and both sides are -1.
    EXPECT_EQ(items->IndexOf(combo->Text()), combo->ItemIndex());
  }
  // The last step put the text at the front, so a fixed 0 is due here. It rules out that both
  // sides of the comparison above merely failed to find the text.
  EXPECT_EQ(0, combo->ItemIndex());
}

TEST(KelpUIControlsComboBox, AnItemsObjectIsHandedOverBeforeItsItemGoesTheLastFirstOnClear) {
  TOwned<TKelpComboBox> combo = MakeCombo({});
  // The list only refers to these components and the case keeps ownership. That is why "first" can
  // be attached again after its item was deleted.
  TOwned<TComponent> first = MakeOwned<TComponent>(), second = MakeOwned<TComponent>();
  first->SetName(L"first");
  second->SetName(L"second");
  combo->Items()->Add(L"a", first.get());
  combo->Items()->Add(L"b");
  combo->Items()->Add(L"c", second.get());
  TComboEvents events;
  events.Attach(combo.get());

  EXPECT_TRUE(combo->Items()->Delete(1));
  EXPECT_TRUE(events.Log.empty()) << "an item without an object hands nothing over";
  // With "b" gone, two items are left. The logged "of 2" shows that the object is handed over
  // while its item still counts.
  EXPECT_TRUE(combo->Items()->Delete(0));
  EXPECT_EQ((std::vector<std::wstring>{L"delete object first of 2"}), events.Log);
  EXPECT_FALSE(combo->Items()->Delete(5));

  // The list is now z with "first" and c with "second". Clear reports both with a count of 2, so
  // no item is removed until the last object has been handed over.
  combo->Items()->Insert(0, L"z", first.get());
  events.Log.clear();
  combo->Items()->Clear();
  EXPECT_EQ((std::vector<std::wstring>{L"delete object second of 2", L"delete object first of 2"}), events.Log);
  EXPECT_EQ(0, combo->Items()->Count());
}

TEST(KelpUIControlsComboBox, APopupIsExactlyAsHighAsItsRowsUpToTheListSize) {
  TOwned<TKelpComboBox> combo = MakeCombo({});
  {
    // The window is created but never shown, which is enough to measure it. The block frees it
    // before the loop below changes the items.
    TOwned<TKelpPopupWindow> popup = combo->CreateDropDownWindow();
    EXPECT_EQ(2, static_cast<TKelpBasicComboBoxDropDown*>(popup.get())->CalculateListHeight()) << "no items";
  }
  const struct {
    // Rows is the smaller of the two other values: 10 items at size 8 show 8 rows, at size 25 all
    // 10.
    int Items, ListSize, Rows;
  } cases[] = {{3, 8, 3}, {10, 8, 8}, {10, 25, 10}, {1, 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Items << " items, size " << c.ListSize);
    combo->Items()->Clear();
    for (int i = 0; i < c.Items; ++i)
      combo->Items()->Add(L"Item " + std::to_wstring(i));
    combo->SetDropDownListSize(c.ListSize);
    // Choosing the last item before the window is created makes the focus check meaningful, as a
    // list that simply focused its first node would fail it wherever there is more than one item.
    combo->SetItemIndexProperty(c.Items - 1);
    TOwned<TKelpPopupWindow> window = combo->CreateDropDownWindow();
    auto* popup = static_cast<TKelpBasicComboBoxDropDown*>(window.get());
    EXPECT_EQ(c.Items - 1, popup->List()->FocusedNode()->Tag()) << "the node of the item index is focused";
    const int height = popup->CalculateListHeight();
    // Nothing lays out a popup that is not shown, so the case gives it the computed height and
    // calculates the list by hand. The cells and client bounds read below come from this step.
    popup->SetBounds(0, 0, combo->Width(), height);
    popup->List()->Calculate(popup->ClientRect());
    TKelpTreeListContentViewInfo* content = popup->List()->ContentViewInfo();
    TKelpCompoundControlContentCellList* cells = content->Cells();
    // Rows scrolled out of view have cells too, so 10 items give 10 cells even when 8 rows fit.
    // The check is fatal because the first cell is read next.
    ASSERT_EQ(c.Items, cells->Count());
    const int rowHeight = cells->GetItem(0)->Height;
    EXPECT_GT(rowHeight, 0);
    EXPECT_EQ(c.Rows * rowHeight, kpRectHeight(content->ClientBounds())) << "the rows fill the content area";
    EXPECT_EQ(c.Rows < c.Items, (content->GetScrollBarsVisibility() & 2) != 0) << "scrolls only past the size";
  }
}

TEST(KelpUIControlsComboBox, AChoiceLandsOnlyWhenTheQueueRunsAndGoesWithTheBox) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"One", L"Two", L"Three"});
  TComboEvents events;
  events.Attach(combo.get());
  TOwned<TKelpPopupWindow> window = combo->CreateDropDownWindow();
  auto* popup = static_cast<TKelpBasicComboBoxDropDown*>(window.get());
  TKelpTreeListNode* two = popup->List()->RootNode()->Children(1);
  EXPECT_EQ(L"Two", two->Values(0));
  EXPECT_EQ(1, two->Tag()) << "the node's tag is the item's index";

  // SelectNode just queues the choice. Index, text and log stay untouched until ProcessQueue
  // below.
  combo->SelectNode(two);
  EXPECT_EQ(-1, combo->ItemIndex());
  EXPECT_TRUE(events.Log.empty());
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(1, combo->ItemIndex());
  EXPECT_EQ(L"Two", combo->Text());
  EXPECT_EQ(3, combo->SelLength()) << "the chosen text is selected";
  EXPECT_EQ((std::vector<std::wstring>{L"select 1", L"change Two"}), events.Log);

  // A node that names no item gives its caption as free text.
  TKelpTreeListNode* extra = popup->List()->AddItem(L"Other");
  combo->SelectNode(extra);
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(L"Other", combo->Text());
  EXPECT_EQ(-1, combo->ItemIndex());

  events.Log.clear();
  // The order is the point: the choice is queued, then the popup and its box are destroyed, then
  // the queue runs. An entry that outlived the box would work on freed memory.
  combo->SelectNode(popup->List()->RootNode()->Children(2));
  window.reset();
  combo.reset();
  TKelpMainThread::ProcessQueue();
  EXPECT_TRUE(events.Log.empty()) << "the destroyed box's choice never ran";
}

TEST(KelpUIControlsComboBox, TheWheelOverAClosedBoxStepsWithinTheItems) {
  TOwned<TForm> form = MakeOwned<TForm>();
  // The form owns the box and gives it a parent, which it needs for a window handle that can
  // receive the message.
  TKelpComboBox* combo = New<TKelpComboBox>(form.get());
  combo->SetParent(form.get());
  for (const wchar_t* item : {L"One", L"Two", L"Three"})
    combo->Items()->Add(item);
  // The message carries the rotation in the high word, so one notch towards the user is -120 cut
  // to 16 bits. Negative notches step down the list, positive ones up.
  const auto wheel = [&](int notches) {
    return SendMessageW(combo->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA), 0);
  };
  // From no choice at -1 the first notch lands on index 0. The three after it go to 1, to 2 and
  // then stay at 2.
  EXPECT_NE(0, wheel(-1)) << "handled";
  EXPECT_EQ(0, combo->ItemIndex());
  wheel(-1);
  wheel(-1);
  wheel(-1);
  EXPECT_EQ(2, combo->ItemIndex()) << "no further than the last";
  wheel(1);
  EXPECT_EQ(1, combo->ItemIndex());
  wheel(1);
  wheel(1);
  EXPECT_EQ(0, combo->ItemIndex()) << "never below the first";
}

TEST(KelpUIControlsComboBox, ImageItemsReapplyTheClampedIndexAndReportEachUpdate) {
  TOwned<TKelpImageComboBox> combo = MakeOwned<TKelpImageComboBox>();
  TComboEvents events;
  events.Attach(combo.get());
  combo->Items()->Add(L"English", 0, 1033);
  combo->Items()->Add(L"Deutsch", 1, 1031);
  // Adding an image item reports a change even while nothing is chosen, with an empty text and no
  // select entry.
  EXPECT_EQ((std::vector<std::wstring>{L"change ", L"change "}), events.Log);
  events.Log.clear();

  combo->SetItemIndexProperty(1);
  EXPECT_EQ(L"Deutsch", combo->Text());
  EXPECT_EQ((std::vector<std::wstring>{L"select 1", L"change Deutsch"}), events.Log);

  events.Log.clear();
  // The new item pushes "English" from 0 to 1, under the unchanged index, so the text switches
  // from "Deutsch" to "English". A text-item box would keep its text and move the index instead.
  TKelpImageComboBoxItem* inserted = combo->Items()->Insert(0);
  inserted->SetText(L"Русский");
  EXPECT_EQ(1, combo->ItemIndex()) << "the index stays, another item is under it";
  EXPECT_EQ(L"English", combo->Text());
  combo->Items()->Items(1)->SetText(L"English (US)");
  EXPECT_EQ(L"English (US)", combo->Text()) << "the text follows its item";
  // "Deutsch" goes first, from the end, so index 1 still names the chosen "English" for the second
  // call. One item then remains and the index 1 is clamped to 0.
  combo->Items()->Delete(2);
  combo->Items()->Delete(1);
  EXPECT_EQ(0, combo->ItemIndex()) << "clamped";
  EXPECT_EQ(L"Русский", combo->Text());
  EXPECT_EQ(0, std::count(events.Log.begin(), events.Log.end(), std::wstring(L"select 0"))) << "no choice";
  EXPECT_EQ(L"change " + combo->Text(), events.Log.back()) << "each update reports the change";

  // Copies take the three values; Data stays with its item.
  TOwned<TKelpImageComboBox> other = MakeOwned<TKelpImageComboBox>();
  // Any pointer that is not null would do as Data. It makes the null in the copy below a proof
  // that Data was left behind.
  other->Items()->Add(L"Polski", 3, 1045)->SetData(combo.get());
  // The assigned items replace the old ones, so one item is left and not two.
  combo->SetItems(other->Items());
  ASSERT_EQ(1, combo->Items()->Count());
  EXPECT_EQ(L"Polski", combo->Items()->Items(0)->Text());
  EXPECT_EQ(3, combo->Items()->Items(0)->ImageIndex());
  EXPECT_EQ(1045, combo->Items()->Items(0)->Tag());
  EXPECT_EQ(nullptr, combo->Items()->Items(0)->Data());
}

TEST(KelpUIControlsComboBox, TheImageSitsLeftOfTheTextFiveScaledPixelsApart) {
  TOwned<TKelpImageComboBox> combo = MakeOwned<TKelpImageComboBox>();
  combo->SetBounds(0, 0, 160, 24);
  EXPECT_TRUE(IsRectEmpty(&combo->ImageRect())) << "no images, no image rectangle";
  const int plainLeft = combo->EditBox()->TextAreaRect().left;

  // Created without an owner, so the case frees it itself further down.
  TImageList* images = New<TImageList>(nullptr);
  images->SetSize(16, 16);
  combo->SetImages(images);
  combo->SetBounds(0, 0, 160, 25);
  const RECT image = combo->ImageRect();
  EXPECT_EQ(16, kpRectWidth(image));
  EXPECT_EQ(16, kpRectHeight(image));
  EXPECT_GE(image.left, 2) << "inside the borders";
  EXPECT_EQ(image.right + 5, combo->EditBox()->TextAreaRect().left);
  EXPECT_GT(combo->EditBox()->TextAreaRect().left, plainLeft);
  const RECT editBox = combo->EditBoxRect();
  // The division rounds down, so an odd difference in height leaves the spare pixel below the
  // image.
  EXPECT_EQ(editBox.top + (kpRectHeight(editBox) - 16) / 2, image.top) << "centred vertically";

  // The box must notice that its list was freed, or the property would keep a dangling pointer.
  kpFree(images);
  EXPECT_EQ(nullptr, combo->Images()) << "a freed list leaves the property";
}

TEST(KelpUIControlsComboBox, TheDropDownListsBorderIsTheFocusedEditBorder) {
  TOwned<TKelpComboBox> combo = MakeCombo({});
  TKelpStyleEdit* edit = combo->Style();
  EXPECT_EQ(edit->ColorBorderFocused()->GetAsColor(), combo->StyleDropDownList()->BorderColor()->GetAsColor());
  // Shows that the normal and the focused border differ in colour, without which the equality
  // above could not tell which of them the list uses.
  EXPECT_NE(edit->ColorBorder()->GetAsColor(), combo->StyleDropDownList()->BorderColor()->GetAsColor());
  EXPECT_EQ(TKelpButtonSubClass::pkDropDown, static_cast<TKelpButtonSubClass*>(combo->DropDownButton())->PartKind());
  EXPECT_NE(nullptr, kpDynamicCast<TKelpStyleEditButton>(combo->StyleButton()));
}

TEST(KelpUIControlsComboBox, TheUISearchFindsTheItemsAndTheFreeText) {
  TOwned<TForm> form = MakeOwned<TForm>();
  TKelpComboBox* combo = New<TKelpComboBox>(form.get());
  combo->SetParent(form.get());
  combo->Items()->Add(L"Red");
  combo->Items()->Add(L"Blue");
  combo->SetText(L"Teal");
  TKelpImageComboBox* images = New<TKelpImageComboBox>(form.get());
  images->SetParent(form.get());
  images->Items()->Add(L"English");
  images->SetItemIndexProperty(0);

  // Builds the candidates afresh on each call and returns their keywords in order. Each candidate
  // must lead to one of the two boxes, not to a part inside them.
  const auto found = [&] {
    TKelpUIInsightBuilder builder;
    builder.Add(form.get());
    std::vector<std::wstring> keywords;
    for (int i = 0; i < builder.Candidates.Count(); ++i) {
      const TKelpUIInsightCandidate* candidate = builder.Candidates.GetItem(i);
      EXPECT_TRUE(candidate->ObjectPath.back() == combo || candidate->ObjectPath.back() == images);
      keywords.push_back(candidate->Keywords);
    }
    return keywords;
  };
  EXPECT_EQ((std::vector<std::wstring>{L"Teal", L"Red", L"Blue", L"English"}), found());
  // "Red" is now the chosen item, so it is listed once, as an item. "Teal" came first before
  // because it was free text that no item covers.
  combo->SetText(L"Red");
  EXPECT_EQ((std::vector<std::wstring>{L"Red", L"Blue", L"English"}), found())
      << "a chosen item is no caption of its own";
}

TEST(KelpUIControlsComboBox, LocalizeTranslatesTheItemsAndKeepsTheChosenOne) {
  TOwned<TKelpComboBox> combo = MakeCombo({L"Red", L"Green", L"Blue"});
  combo->SetName(L"Colour");
  combo->SetItemIndexProperty(1);
  TComboEvents events;
  events.Attach(combo.get());
  {
    TMemoryStream stream;
    // The section joins the two names passed to Localize, and each key holds an item's index.
    // Index 2 is left out so that "Blue" shows what happens to an item without a translation.
    const std::wstring text = L"[Page.Colour]\r\ni[0]=Rot\r\ni[1]=Gr\u00FCn\r\n";
    // The UTF-16 little-endian byte order mark. The text after it is written as two bytes per
    // character, the size of wchar_t on Windows.
    stream.WriteBuffer("\xFF\xFE", 2);
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size() * 2));
    // Writing leaves the position at the end, so without the rewind the load would find nothing to
    // read.
    stream.SetPosition(0);
    LangFile()->LoadFromStream(stream);
    combo->Localize(L"Page", L"Colour");
    // The language file is shared, and translations left in it would reach later cases.
    LangFile()->Clear();
    LangFile()->SetFileName(L"");
  }
  EXPECT_EQ(L"Rot", combo->Items()->GetString(0));
  EXPECT_EQ(L"Blue", combo->Items()->GetString(2)) << "a missing key keeps the item";
  // The choice is kept by index. "Green" no longer exists after the translation, so a search for
  // the old text would have given -1.
  EXPECT_EQ(1, combo->ItemIndex());
  EXPECT_EQ(L"Gr\u00FCn", combo->Text());
  EXPECT_TRUE(events.Log.empty()) << "a translation is no choice";
}

// ---- On the display -----------------------------------------------------------------------------

namespace {

// Virtual key codes of letters equal their capitals, so the raw code of a small letter would press
// another key: "p" is 0x70, which is F1. Suits letters and digits; other characters have different
// key codes.
void TypeComboText(const std::wstring& text) {
  for (wchar_t c : text)
    PressKey(static_cast<WORD>(towupper(c)), iswupper(c) ? ssShift : 0);
}

void SetComboClipboardText(const std::wstring& text) {
  TClipboard clipboard;
  kpClipboardSetText(clipboard, text);
}

}  // namespace

// A topmost borderless form away from the other cases' windows with one focused combo box.
class KelpUIControlsComboBoxOnDisplay : public testing::Test {
protected:
  THangGuard Guard{60000};
  TOwned<TForm> Form = MakeOwned<TForm>();
  // Owned by Form. A case that frees it early also sets it to null.
  TKelpComboBox* Combo = nullptr;
  TComboEvents Events;

  void SetUp() override {
    // Parks the cursor far from the form, so that hovering cannot affect a case before it moves
    // the mouse itself.
    MoveCursorTo(POINT{5, 5});
    Form->SetBorderStyle(bsNone);
    Form->SetFormStyle(fsStayOnTop);
    Form->SetBounds(900, 200, 220, 40);
    Combo = New<TKelpComboBox>(Form.get());
    Combo->SetParent(Form.get());
    Combo->SetBounds(10, 8, 160, 24);
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    // A case that stops in the middle of a click may still hold the mouse capture, which would
    // disturb the next one.
    ReleaseCapture();
    MoveCursorTo(POINT{5, 5});
  }

  void AddItems(std::initializer_list<const wchar_t*> items) {
    for (const wchar_t* item : items)
      Combo->Items()->Add(item);
  }
  // A fatal failure here leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the case as well. The same goes for Click.
  void Focus() { ASSERT_TRUE(FocusToStay(Form.get(), Combo)); }
  bool PopupVisible() const {
    // A popup can exist without a handle or be hidden, so its mere presence does not count as
    // open.
    TKelpPopupWindow* popup = Combo->DropDownWindow();
    return popup != nullptr && popup->HandleAllocated() && IsWindowVisible(popup->Handle());
  }
  void Click(POINT screen) {
    ASSERT_TRUE(MoveCursorTo(screen));
    ASSERT_TRUE(SendLeftButton(true));
    ASSERT_TRUE(SendLeftButton(false));
  }
  std::wstring SelText() const { return Combo->SelText(); }
};

TEST_F(KelpUIControlsComboBoxOnDisplay, TypingCompletesCaseSensitivelyButNeverAfterDeletingOrPasting) {
  AddItems({L"Abc", L"abd"});
  ASSERT_NO_FATAL_FAILURE(Focus());
  // After "a" the box completes to "abd" with "bd" selected, as "Abc" differs in case. The "b"
  // then replaces that selection and the completion adds "d" again.
  TypeComboText(L"ab");
  EXPECT_EQ(L"abd", Combo->Text());
  EXPECT_EQ(L"d", SelText()) << "the completed rest is selected";
  EXPECT_EQ(1, Combo->ItemIndex());

  // Removes just the selected "d". Completing at this point would bring it straight back and make
  // the text impossible to shorten.
  PressKey(VK_BACK);
  EXPECT_EQ(L"ab", Combo->Text()) << "the selection goes, nothing completes it again";
  EXPECT_EQ(L"", SelText());
  PressKey(VK_BACK);
  EXPECT_EQ(L"a", Combo->Text());

  Combo->SetText(L"");
  SetComboClipboardText(L"ab");
  PressKey('V', ssCtrl);
  EXPECT_EQ(L"ab", Combo->Text()) << "a paste is not completed";

  Combo->SetText(L"");
  Combo->SetAutoComplete(TKelpComboBoxAutoCompleteMode::False);
  TypeComboText(L"ab");
  EXPECT_EQ(L"ab", Combo->Text());
}

TEST_F(KelpUIControlsComboBoxOnDisplay, UpAndDownStepAClosedBoxFromTheFirstItemOn) {
  AddItems({L"One", L"Two"});
  ASSERT_NO_FATAL_FAILURE(Focus());
  Events.Attach(Combo);
  PressKey(VK_DOWN);
  EXPECT_EQ(0, Combo->ItemIndex());
  EXPECT_EQ(L"One", Combo->Text());
  EXPECT_EQ(L"One", SelText());
  PressKey(VK_UP);
  EXPECT_EQ(0, Combo->ItemIndex()) << "Up on the first item keeps it";
  // The first press moves to index 1, the second finds no further item and changes nothing. That
  // is why the log ends after four entries.
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  EXPECT_EQ(1, Combo->ItemIndex());
  EXPECT_FALSE(Combo->DroppedDown());
  EXPECT_EQ((std::vector<std::wstring>{L"select 0", L"change One", L"select 1", L"change Two"}), Events.Log);
}

TEST_F(KelpUIControlsComboBoxOnDisplay, InListModeAClickOnTheTextOpensTheList) {
  AddItems({L"One", L"Two"});
  Combo->SetMode(cbmList);
  const RECT text = Combo->EditBox()->Bounds();
  ASSERT_NO_FATAL_FAILURE(Click(Combo->ClientToScreen(POINT{text.left + 10, (text.top + text.bottom) / 2})));
  EXPECT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  Combo->SetDroppedDown(false);

  // In edit mode the same click only places the caret.
  TKelpMainThread::ProcessQueue();
  // Waits out the time in which a list that has just closed may not open again. Without it, the
  // closed list below would prove nothing about edit mode.
  Sleep(TKelpAbstractDropDownEdit::ReopenGuard + 50);
  Combo->SetMode(cbmEdit);
  ASSERT_NO_FATAL_FAILURE(Click(Combo->ClientToScreen(POINT{text.left + 10, (text.top + text.bottom) / 2})));
  // An opening that was merely posted would show up only after the messages have run, so they are
  // handled before the check.
  PumpPendingMessages();
  EXPECT_FALSE(Combo->DroppedDown());
}

TEST_F(KelpUIControlsComboBoxOnDisplay, AMouseChoiceClosesAtOnceAndLandsWhenTheQueueRuns) {
  AddItems({L"One", L"Two", L"Three"});
  ASSERT_NO_FATAL_FAILURE(Focus());
  Events.Attach(Combo);
  Combo->DropDownButton()->Click();
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  TKelpBasicComboBoxDropDown* popup = PopupOf(Combo);
  TKelpCompoundControlContentCellList* cells = popup->List()->ContentViewInfo()->Cells();
  ASSERT_EQ(3, cells->Count());
  // Copied while the popup is open, because the click computed from it closes the list.
  const RECT row = cells->GetItem(1)->GetDisplayBounds();
  // The bottom of the third row meets the bottom of the client area, so there is neither a gap nor
  // a cut row.
  EXPECT_EQ(cells->GetItem(2)->GetBounds().bottom, kpRectHeight(popup->List()->ContentViewInfo()->ClientBounds()))
      << "three rows high";
  {
    // For a person to look at: the box with its open list.
    PumpPendingMessages();
    const POINT topLeft = Combo->ClientToScreen(POINT{-4, -4});
    const POINT bottomRight = popup->ClientToScreen(POINT{popup->ClientWidth() + 4, popup->ClientHeight() + 4});
    WriteSamplePicture(*CaptureScreen(RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}), L"combo-box-open.png");
  }
  ASSERT_NO_FATAL_FAILURE(Click(popup->ClientToScreen(POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2})));
  EXPECT_FALSE(PopupVisible()) << "closed at once";
  // The popup is already gone here, but the choice is still waiting in the queue.
  EXPECT_EQ(-1, Combo->ItemIndex());
  EXPECT_EQ(L"", Combo->Text());
  EXPECT_TRUE(Events.Log.empty());
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(1, Combo->ItemIndex());
  EXPECT_EQ(L"Two", Combo->Text());
  EXPECT_EQ((std::vector<std::wstring>{L"select 1", L"change Two"}), Events.Log);
  EXPECT_FALSE(Combo->DroppedDown());

  // Destroyed before the queue runs: the choice goes with the box.
  Sleep(TKelpAbstractDropDownEdit::ReopenGuard + 50);
  Events.Log.clear();
  Combo->DropDownButton()->Click();
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); }));
  const RECT first = PopupOf(Combo)->List()->ContentViewInfo()->Cells()->GetItem(0)->GetDisplayBounds();
  ASSERT_NO_FATAL_FAILURE(
      Click(PopupOf(Combo)->ClientToScreen(POINT{(first.left + first.right) / 2, (first.top + first.bottom) / 2})));
  EXPECT_FALSE(PopupVisible());
  // Frees the box while its choice is still queued. Running the queue and the pending messages
  // afterwards must not reach it.
  kpFree(Combo);
  Combo = nullptr;
  TKelpMainThread::ProcessQueue();
  PumpPendingMessages();
  EXPECT_TRUE(Events.Log.empty());
}

TEST_F(KelpUIControlsComboBoxOnDisplay, LookupFiltersTheOpenListWhileTheTextKeepsWhatWasTyped) {
  AddItems({L"Apple", L"Banana", L"Cherry", L"Grape"});
  Combo->SetAutoComplete(TKelpComboBoxAutoCompleteMode::Lookup);
  ASSERT_NO_FATAL_FAILURE(Focus());
  Events.Attach(Combo);
  TypeComboText(L"a");
  ASSERT_TRUE(PumpMessagesUntil([&] { return PopupVisible(); })) << "typing opens the list";
  TKelpBasicDropDownList* list = nullptr;
  ASSERT_TRUE(Combo->GetDropDownList(list));
  // The filter looks for the text anywhere in an item and ignores case, so just "Cherry" drops
  // out. With "ap" typed, "Grape" still matches in its middle and "Banana" no longer does.
  EXPECT_EQ(3, list->ContentViewInfo()->Cells()->Count()) << "Apple, Banana, Grape";
  TypeComboText(L"p");
  EXPECT_EQ(L"ap", Combo->Text());
  ASSERT_EQ(2, list->ContentViewInfo()->Cells()->Count()) << "Apple, Grape";
  const int twoRows = PopupOf(Combo)->Height();
  EXPECT_EQ(PopupOf(Combo)->CalculateListHeight(), twoRows) << "the popup follows the filter";

  EXPECT_EQ((std::vector<std::wstring>{L"change a", L"change ap"}), Events.Log) << "typing is no choice";
  Events.Log.clear();
  // With no row focused, the first Down takes "Apple" and the second "Grape". Starting from a
  // focused row, two presses would not end at a known place.
  list->SetFocusedObject(nullptr);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  EXPECT_EQ(L"ap", Combo->Text()) << "the keys went to the list";
  TKelpTreeListNode* focused = list->FocusedNode();
  ASSERT_NE(nullptr, focused);
  EXPECT_EQ(L"Grape", focused->Values(0)) << "the second shown row";
  EXPECT_TRUE(Events.Log.empty());
  PressKey(VK_RETURN);
  EXPECT_FALSE(PopupVisible());
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(L"Grape", Combo->Text());
  // The index counts in the full list, where "Grape" is at 3, although it was the second row
  // shown.
  EXPECT_EQ(3, Combo->ItemIndex());
  // The choice also sets the text, and typing a text opens the list in this mode, so the two must
  // be told apart.
  EXPECT_FALSE(Combo->DroppedDown()) << "the choice did not open the list again";
  EXPECT_EQ((std::vector<std::wstring>{L"select 3", L"change Grape"}), Events.Log);
}
