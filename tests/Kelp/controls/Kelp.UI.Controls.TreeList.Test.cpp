/*
 * Exercises a tree list control in three settings: alone without a window, on a shown form that is
 * sent mouse messages directly, and on the same form with mouse and keyboard events put into the
 * system's input queue. Most tests act through the control, then read the result back from the
 * engine object that its TreeList() returns: focused object, selection, columns, groups. The
 * helpers pump pending messages before they read cell positions, so that clicks aim at the current
 * layout. The fixture for real input builds on the message-based one and replaces the list for
 * each table case, so no case inherits the state of the one before.
 */
#include "Kelp.UI.Controls.TreeList.h"

#include "Kelp/controls/FocusTestSupport.h"
#include "Platform.Forms.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// ---- Without a window ---------------------------------------------------------------------------

TEST(KelpUIControlsTreeList, OpacityFollowsTheStyleBackgroundsAlpha) {
  TOwned<TKelpCustomTreeList> list = MakeOwned<TKelpCustomTreeList>(nullptr);
  EXPECT_NE(nullptr, kpDynamicCast<TKelpTreeListSubClass>(list->SubClass()));
  EXPECT_TRUE(list->TabStop());
  EXPECT_TRUE(list->FocusOnClick());
  EXPECT_NE(nullptr, kpSupports<IKelpFocusableControl2>(static_cast<TObject*>(list.get())));
  const struct {
    const wchar_t* Name;
    TAlphaColor Background;
    bool Opaque;
  } cases[] = {
      {L"default colour", TAlphaColor(TAlphaColor::Default), true},
      {L"half transparent", TAlphaColor::FromARGB(128, 255, 255, 255), false},
      {L"fully opaque", TAlphaColor::FromARGB(255, 10, 20, 30), true},
  };
  // The order of the cases counts: the transparent colour has to clear csOpaque, and the opaque
  // one after it has to set the flag again. With the two opaque cases side by side, a flag that
  // never comes back would pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    list->Style()->BackgroundColor()->SetValue(c.Background);
    list->SetStyle(list->Style());
    static_cast<TKelpCustomControl*>(list.get())->FullRefresh();
    EXPECT_EQ(c.Opaque, (list->ControlStyle() & csOpaque) != 0);
  }
}

TEST(KelpUIControlsTreeList, ThePanGestureScrollsByTheFingersMoves) {
  TOwned<TKelpCustomTreeList> list = MakeOwned<TKelpCustomTreeList>(nullptr);
  list->SetBounds(0, 0, 200, 100);
  TKelpTreeListSubClass* engine = list->TreeList();
  // Forty rows overfill the 100 pixel high list. The viewport needs room to move by the 30 pixels
  // expected below.
  for (int i = 0; i < 40; ++i)
    engine->RootNode()->AddChild({L"row " + std::to_wstring(i)});
  TKelpTreeListContentViewInfo* content = engine->ContentViewInfo();
  ASSERT_EQ(0, content->GetViewport().y);
  auto pan = [&](DWORD flags, int y) {
    TGestureEventInfo info;
    info.GestureID = 260;
    info.Flags = flags;
    info.Location = POINT{50, y};
    // Starts as false, so a true result can only come from the engine.
    bool handled = false;
    engine->Gesture(info, handled);
    return handled;
  };
  EXPECT_TRUE(pan(GF_BEGIN, 80));
  EXPECT_TRUE(pan(0, 60));
  EXPECT_EQ(20, content->GetViewport().y) << "the finger moved up by 20";
  // The end of the gesture scrolls too: from 60 to 50 adds 10 to the 20 already scrolled, which
  // makes 30.
  EXPECT_TRUE(pan(GF_END, 50));
  EXPECT_EQ(30, content->GetViewport().y);
  TGestureEventInfo zoom;
  zoom.GestureID = GID_ZOOM;
  bool handled = false;
  engine->Gesture(zoom, handled);
  EXPECT_FALSE(handled) << "only the pan gesture";
}

// ---- On a form ----------------------------------------------------------------------------------

namespace {

// A borderless form filled by one list, with helpers that turn rows and groups into mouse messages
// and the resulting state into short strings. List is created with Form as its owner, and TearDown
// frees only the form, so List and Engine must not be used after that. Groups work through
// GroupOf: Add records a node's group name there and the engine asks for it through Group.
class KelpUIControlsTreeListOnDisplay : public testing::Test {
protected:
  // Declared first, so it is constructed before the form and destroyed after it, and covers the
  // whole life of the other members.
  THangGuard Guard{60000};
  TOwned<TForm> Form;
  TKelpCustomTreeList* List = nullptr;
  TKelpTreeListSubClass* Engine = nullptr;
  std::map<TKelpTreeListNode*, std::wstring> GroupOf;

  void SetUp() override {
    // Parks the cursor away from the form, which starts at 600, 300, so that no row is under the
    // mouse when a test begins.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    // Without a border the client area is the full 320 by 300, which the list's bounds then fill
    // exactly.
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(600, 300, 320, 300);
    List = New<TKelpCustomTreeList>(Form.get());
    List->SetParent(Form.get());
    List->SetBounds(0, 0, 320, 300);
    Engine = List->TreeList();
    Form->Show();
    PumpPendingMessages();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs its
    // key presses against a list that lacks the focus.
    ASSERT_TRUE(FocusToStay(Form.get(), List));
  }
  void TearDown() override {
    // This runs after a failed test as well, so modifiers left set by an early return do not reach
    // the next test.
    SetModifiers(0);
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }

  // Adds a top-level node. A non-empty group name also switches grouping on, so one call with a
  // name is enough to make the whole list grouped; tests without groups leave the name out.
  TKelpTreeListNode* Add(const std::wstring& caption, const std::wstring& group = L"") {
    TKelpTreeListNode* node = Engine->RootNode()->AddChild({caption});
    if (!group.empty()) {
      // Recorded before the grouping change is signalled, because the handler finds the name in
      // this map.
      GroupOf[node] = group;
      Engine->OnGetNodeGroup = TKelpTreeListGetNodeGroupEvent::Bind<&KelpUIControlsTreeListOnDisplay::Group>(this);
      Engine->OptionsBehavior()->SetGroups(true);
      Engine->Changed(tlcnGrouping);
    }
    return node;
  }
  // Answers the engine's question for a node's group. A node without an entry leaves the caption
  // as it was passed in.
  void Group(TObject*, TKelpTreeListNode* node, std::wstring& caption) {
    const auto found = GroupOf.find(node);
    if (found != GroupOf.end())
      caption = found->second;
  }
  // Returns null when the lookup leaves the variable untouched, so tests check the result before
  // they rely on a group.
  TKelpTreeListGroup* GroupNamed(const std::wstring& caption) {
    TKelpTreeListGroup* group = nullptr;
    Engine->Groups()->TryGetGroup(caption, group);
    return group;
  }
  void Rows(std::initializer_list<const wchar_t*> captions) {
    for (const wchar_t* caption : captions)
      Add(caption);
  }
  // Finds the node by its caption on each call instead of keeping a pointer, so captions within a
  // test have to be distinct.
  TKelpTreeListNode* Row(const std::wstring& caption) { return Engine->FindByPath(caption, false, true); }
  // A point inside Object's row, in client coordinates, away from its buttons.
  int XOffset = 0;
  POINT PointOf(TObject* object) {
    // Rows just added or regrouped may still have layout work pending; without this the cell could
    // be missing or have old bounds.
    PumpPendingMessages();
    TKelpCompoundControlBaseContentCell* cell = nullptr;
    EXPECT_TRUE(Engine->ContentViewInfo()->FindCell(object, cell));
    // A missing cell has already been reported as a failure; the empty rectangle only avoids a
    // null dereference, and the point becomes 120 + XOffset, 0.
    const RECT r = cell != nullptr ? cell->GetDisplayBounds() : RECT{};
    return POINT{r.left + 120 + XOffset, (r.top + r.bottom) / 2};
  }
  // The real cursor goes to the row; the button messages carry the modifiers as Windows sends them.
  void MoveTo(TObject* object) {
    const POINT p = PointOf(object);
    // A fatal assertion in a helper returns from the helper only. The calling test carries on,
    // though it is marked as failed.
    ASSERT_TRUE(MoveCursorTo(List->ClientToScreen(p)));
    PumpPendingMessages();
  }
  // Sends one button message straight to the list's window. The position is worked out anew for
  // each message, since an earlier one may have moved the row.
  void Button(UINT message, TObject* object, TShiftState shift) {
    const POINT p = PointOf(object);
    WPARAM keys = 0;
    if (shift & ssShift)
      keys |= MK_SHIFT;
    if (shift & ssCtrl)
      keys |= MK_CONTROL;
    // The button's own bit is set for presses and double clicks but not for releases, as the key
    // flags describe the state after the event. Alt has no MK_ flag, so ssAlt is passed on through
    // SetModifiers alone.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)
      keys |= MK_LBUTTON;
    if (message == WM_RBUTTONDOWN)
      keys |= MK_RBUTTON;
    SetModifiers(shift);
    // SendMessageW returns only after the window has handled the message, so the modifiers can be
    // cleared right afterwards. A posted message would be handled too late to see them.
    SendMessageW(List->Handle(), message, keys, MAKELPARAM(p.x, p.y));
    SetModifiers(0);
  }
  void Click(TObject* object, TShiftState shift = 0) {
    MoveTo(object);
    Button(WM_LBUTTONDOWN, object, shift);
    Button(WM_LBUTTONUP, object, shift);
  }
  void RightClick(TObject* object) {
    MoveTo(object);
    Button(WM_RBUTTONDOWN, object, 0);
    Button(WM_RBUTTONUP, object, 0);
  }
  void DoubleClick(TObject* object, TShiftState shift) {
    MoveTo(object);
    // The sequence Windows produces for a double click: the second press arrives as
    // WM_LBUTTONDBLCLK in place of a second WM_LBUTTONDOWN, and each press has its release.
    Button(WM_LBUTTONDOWN, object, shift);
    Button(WM_LBUTTONUP, object, shift);
    Button(WM_LBUTTONDBLCLK, object, shift);
    Button(WM_LBUTTONUP, object, shift);
  }
  void Type(const std::wstring& text) {
    // Only the characters are posted, with no key-down messages, so this reaches the incremental
    // search but does not act as navigation keys do.
    for (wchar_t c : text)
      PostMessageW(List->Handle(), WM_CHAR, c, 0);
    ProcessInput();
  }
  // Joins the captions in the selection's own order, which is the order of selecting and not of
  // the rows: adding a to b and c gives "b,c,a".
  std::wstring SelectionText() const {
    std::wstring text;
    for (int i = 0; i < Engine->Selection()->Count(); ++i)
      text += (i > 0 ? L"," : L"") + Engine->Selection()->Items(i)->Values(0);
    return text;
  }
  // Puts "group " before a group's caption so that a group can't be taken for a row of the same
  // name. Anything else in focus, or nothing, gives "(none)".
  std::wstring Focused() const {
    if (auto* node = kpDynamicCast<TKelpTreeListNode>(Engine->FocusedObject()))
      return node->Values(0);
    if (auto* group = kpDynamicCast<TKelpTreeListGroup>(Engine->FocusedObject()))
      return L"group " + group->Caption();
    return L"(none)";
  }
  // A multi-selection of b and c with c focused.
  void SelectBAndC() {
    // Focusing b makes it the whole selection, and the SetFocus call then adds c to it. This needs
    // multi-selection switched on and rows named b and c.
    Engine->SetFocusedObject(Row(L"b"));
    Engine->SetFocus(Row(L"c"), false, false);
    ASSERT_EQ(L"b,c", SelectionText());
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListOnDisplay, ClicksBuildAndKeepAMultiSelection) {
  Engine->OptionsSelection()->SetMultiSelect(true);
  Rows({L"a", L"b", L"c", L"d"});

  SelectBAndC();
  RightClick(Row(L"b"));
  EXPECT_EQ(L"b,c", SelectionText()) << "a right click into the selection keeps it";
  RightClick(Row(L"d"));
  EXPECT_EQ(L"d", SelectionText()) << "a right click elsewhere selects only that row";
  EXPECT_EQ(L"d", Focused());

  SelectBAndC();
  MoveTo(Row(L"b"));
  // Press and release are sent separately here, because the selection has to be examined between
  // them: the focus moves at once, while the selection shrinks only on release.
  Button(WM_LBUTTONDOWN, Row(L"b"), 0);
  EXPECT_EQ(L"b,c", SelectionText()) << "kept while the button is down, for a drag";
  EXPECT_EQ(L"b", Focused());
  Button(WM_LBUTTONUP, Row(L"b"), 0);
  EXPECT_EQ(L"b", SelectionText()) << "released without a drag: only the clicked row";

  SelectBAndC();
  Engine->SetFocus(Row(L"a"), false, false);
  ASSERT_EQ(L"b,c,a", SelectionText());
  // From b,c,a the click removes b and leaves c,a. The later Ctrl+click on d appends it, giving
  // c,a,d; the focus follows the click even onto a row that was just deselected.
  Click(Row(L"b"), ssCtrl);
  EXPECT_EQ(L"c,a", SelectionText()) << "Ctrl+click deselects only that row";
  EXPECT_EQ(L"b", Focused());
  Click(Row(L"d"), ssCtrl);
  EXPECT_EQ(L"c,a,d", SelectionText());
}

TEST_F(KelpUIControlsTreeListOnDisplay, ShiftWithNothingFocusedAnchorsAtTheFirstSelectedNodesVisibleAncestor) {
  Engine->OptionsSelection()->SetMultiSelect(true);
  Rows({L"a", L"b", L"c", L"d", L"e"});
  TKelpTreeListNode* inner = Row(L"b")->AddChild({L"inner"});
  PumpPendingMessages();
  // Selects a node that has no visible row and focuses nothing, so the anchor can come neither
  // from the focus nor from the selected node itself.
  inner->SetSelected(true);
  ASSERT_EQ(nullptr, Engine->FocusedObject());
  ASSERT_EQ(L"inner", SelectionText()) << "b is collapsed: its child has no row";

  SetModifiers(ssShift);
  // Pressing Shift alone sets the anchor. inner lies inside the collapsed b, so b stands in for
  // it, and the Shift+click on d then selects from b to d.
  PostMessageW(List->Handle(), WM_KEYDOWN, VK_SHIFT, 0);
  ProcessInput();
  EXPECT_EQ(static_cast<TObject*>(Row(L"b")), Engine->SelectionAnchor());
  Click(Row(L"d"), ssShift);
  EXPECT_EQ(L"b,c,d", SelectionText());
  EXPECT_EQ(L"d", Focused());
  // Click ended with the modifiers cleared, so Shift is set again for its own release.
  SetModifiers(ssShift);
  PostMessageW(List->Handle(), WM_KEYUP, VK_SHIFT, 0);
  ProcessInput();
  SetModifiers(0);
  EXPECT_EQ(nullptr, Engine->SelectionAnchor()) << "released Shift clears the anchor";
}

TEST_F(KelpUIControlsTreeListOnDisplay, NavigationKeysStartAtTheFirstRowAndSkipWhatCannotTakeTheFocus) {
  Rows({L"a", L"b", L"c", L"d"});
  const struct {
    WORD Key;
    const wchar_t* Expected;
  } fromNothing[] = {{VK_DOWN, L"a"}, {VK_UP, L"a"}, {VK_HOME, L"a"}, {VK_PRIOR, L"a"}, {VK_NEXT, L"d"}, {VK_END, L"d"}};
  // The focus is cleared before each key, so each one starts from nothing. Page Down reaches d
  // because the four rows fit into the view.
  for (const auto& c : fromNothing) {
    SCOPED_TRACE(c.Key);
    Engine->SetFocusedObject(nullptr);
    PressKey(c.Key);
    EXPECT_EQ(c.Expected, Focused());
  }
  // Continues from the table's last entry: End left the focus on d, so Up gives c. Another entry
  // at the end of the table would change this expectation.
  PressKey(VK_UP);
  EXPECT_EQ(L"c", Focused());
  PressKey(VK_HOME);
  EXPECT_EQ(L"a", Focused());
}

TEST_F(KelpUIControlsTreeListOnDisplay, GroupHeadersTakeTheFocusOnlyWhereTheyMay) {
  Add(L"a", L"G1");
  Add(L"b", L"G1");
  Add(L"c", L"G2");
  PumpPendingMessages();
  ASSERT_NE(nullptr, GroupNamed(L"G1"));

  Engine->SetFocusedObject(Row(L"b"));
  PumpPendingMessages();
  // Paints the grouped list into a picture for viewing; no expectation depends on it.
  TTestDib dib(Form->Width(), Form->Height());
  Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpUIControlsTreeList.Groups.png");
  PressKey(VK_HOME);
  EXPECT_EQ(L"a", Focused()) << "Home passes an expanded first group";
  PressKey(VK_UP);
  EXPECT_EQ(L"group G1", Focused()) << "with GroupsFocus a group takes the focus";

  Engine->OptionsBehavior()->SetGroupsFocus(false);
  PumpPendingMessages();
  Engine->SetFocusedObject(Row(L"a"));
  PressKey(VK_UP);
  EXPECT_EQ(L"a", Focused()) << "only a group that cannot take the focus lies above";
  // The rows stand as G1, a, b, G2, c. The first Down goes from a to b, the second passes the
  // header of G2 and lands on c.
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  EXPECT_EQ(L"c", Focused()) << "the second group's header is passed";
}

TEST_F(KelpUIControlsTreeListOnDisplay, RightWithFocusCellFocusesTheColumnAfterTheFirstInDrawingOrder) {
  Engine->OptionsSelection()->SetFocusCell(true);
  TKelpTreeListColumn* first = Engine->Columns()->Add();
  TKelpTreeListColumn* second = Engine->Columns()->Add();
  TKelpTreeListColumn* third = Engine->Columns()->Add();
  first->SetCaption(L"First");
  second->SetCaption(L"Second");
  third->SetCaption(L"Third");
  third->SetDrawIndex(0);  // drawn: Third, First, Second
  Rows({L"a"});
  PressKey(VK_RIGHT);
  EXPECT_EQ(nullptr, Engine->FocusedColumn()) << "the first press only focuses the row";
  EXPECT_EQ(L"a", Focused());
  // With no column focused yet, the step counts from First. It is drawn second, so Right leads to
  // Second, and the two Left presses then go back through First to Third, the leftmost.
  PressKey(VK_RIGHT);
  EXPECT_EQ(second, Engine->FocusedColumn());
  PressKey(VK_LEFT);
  EXPECT_EQ(first, Engine->FocusedColumn());
  PressKey(VK_LEFT);
  EXPECT_EQ(third, Engine->FocusedColumn());
  PressKey(VK_DOWN);
  EXPECT_EQ(third, Engine->FocusedColumn()) << "moving rows keeps the column";
}

TEST_F(KelpUIControlsTreeListOnDisplay, TypingSearchesOrFiltersTheRows) {
  Engine->Columns()->Add()->SetCaption(L"Name");
  Engine->OptionsBehavior()->SetIncSearchColumnIndex(0);
  Rows({L"alpha", L"beta", L"gamma", L"delta"});
  PumpPendingMessages();

  // A character that no row can match is dropped and does not stay in the search text. The same
  // holds after "be", where "bex" would match nothing.
  Type(L"x");
  EXPECT_EQ(L"", Engine->IncSearch()->Text()) << "no row starts with x";
  Type(L"be");
  EXPECT_EQ(L"be", Engine->IncSearch()->Text());
  EXPECT_EQ(L"beta", Focused());
  Type(L"x");
  EXPECT_EQ(L"be", Engine->IncSearch()->Text());

  EXPECT_EQ(1, List->Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0)) << "Escape is the control's while searching";
  PressKey(VK_ESCAPE);
  EXPECT_EQ(L"", Engine->IncSearch()->Text());
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(0, List->Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0)) << "not without a search";

  Engine->OptionsBehavior()->SetIncSearchMode(ismFilter);
  PumpPendingMessages();
  // The filter looks anywhere in the caption and not just at its start: "e" keeps beta and delta,
  // and "el" keeps only delta.
  Type(L"e");
  Type(L"l");
  TKelpTreeListNodeList* visible = Engine->GetAbsoluteVisibleNodes();
  ASSERT_EQ(1, visible->Count());
  EXPECT_EQ(L"delta", visible->First()->Values(0));
  EXPECT_EQ(L"delta", Focused()) << "the first visible row is focused";
  // The same list object is read again after Backspace, so the count of 2 also shows that it
  // follows the filter.
  PressKey(VK_BACK);
  EXPECT_EQ(L"e", Engine->IncSearch()->Text());
  EXPECT_EQ(2, visible->Count()) << "beta and delta hold an e";
}

TEST_F(KelpUIControlsTreeListOnDisplay, AltDoubleClickOnAGroupGivesEveryGroupItsState) {
  Add(L"a", L"G1");
  Add(L"b", L"G2");
  Add(L"c", L"G3");
  PumpPendingMessages();
  TKelpTreeListGroup* g2 = GroupNamed(L"G2");
  ASSERT_NE(nullptr, g2);
  // Collapsed first, so that the Alt double click has a state to hand on that differs from that of
  // the other groups.
  g2->SetExpanded(false);
  PumpPendingMessages();

  DoubleClick(g2, ssAlt);
  EXPECT_FALSE(g2->Expanded()) << "the clicked group keeps its state";
  EXPECT_FALSE(GroupNamed(L"G1")->Expanded());
  EXPECT_FALSE(GroupNamed(L"G3")->Expanded());

  XOffset = 40;  // away from the first double click, so that a new series starts
  // G1 is still collapsed from the first double click. It staying so shows that a plain double
  // click acts on g2 alone.
  DoubleClick(g2, 0);
  EXPECT_TRUE(g2->Expanded()) << "without Alt only the group toggles";
  EXPECT_FALSE(GroupNamed(L"G1")->Expanded());
}

TEST_F(KelpUIControlsTreeListOnDisplay, FocusFirstItemAndTheEditorsFocusCountAsTheLists) {
  auto* other = New<TKelpCustomTreeList>(Form.get());
  other->SetParent(Form.get());
  other->SetBounds(0, 250, 100, 50);
  // Moves the focus to a second list, so that FocusFirstItem has a focus to take back.
  ASSERT_TRUE(FocusToStay(Form.get(), other));
  List->FocusFirstItem();
  EXPECT_TRUE(PumpMessagesUntil([&] { return List->Focused(); })) << "an empty list only takes the focus";
  EXPECT_EQ(nullptr, Engine->FocusedObject());

  Engine->Columns()->Add()->SetCaption(L"Name");
  Rows({L"a", L"b"});
  PumpPendingMessages();
  // Starts on b, so that landing on a is the work of FocusFirstItem.
  Engine->SetFocusedObject(Row(L"b"));
  List->FocusFirstItem();
  EXPECT_EQ(L"a", Focused());

  Engine->OptionsBehavior()->SetEditing(true);
  Engine->StartEditing(Row(L"a"), Engine->Columns()->Items(0));
  TWinControl* edit = List->EditingController()->Edit();
  ASSERT_NE(nullptr, edit);
  // The editor is a control of its own and takes the keyboard focus. The checks below need that to
  // have happened, or the list would simply be focused itself.
  ASSERT_TRUE(PumpMessagesUntil([&] { return edit->Focused(); }));
  EXPECT_TRUE(List->Focused());
  EXPECT_TRUE(List->EditingController()->IsEditing()) << "the editor's focus is no focus loss";
}

// ---- The real mouse and keyboard -------------------------------------------------------------

namespace {

// The list of KelpUIControlsTreeListOnDisplay, made anew for each case of a table: the columns
// "Name" and "Size", check boxes, a multi-selection, and the rows c, a (with a1 and a2, collapsed)
// and b. The cursor and the keys go through the system's input queue, as a person's do.
class KelpUIControlsTreeListRealInputOnDisplay : public KelpUIControlsTreeListOnDisplay {
protected:
  // Frees the current list and builds the next one on the same form. Engine has to be fetched
  // again, as the old one went with its list, and node, column or header pointers taken before
  // this call must not be used after it.
  void Fresh() {
    SetModifiers(0);
    kpFree(List);
    List = New<TKelpCustomTreeList>(Form.get());
    List->SetParent(Form.get());
    List->SetBounds(0, 0, 320, 300);
    Engine = List->TreeList();
    Engine->OptionsView()->SetCheckBoxes(true);
    Engine->OptionsSelection()->SetMultiSelect(true);
    Engine->Columns()->Add()->SetCaption(L"Name");
    Engine->Columns()->Items(0)->SetWidth(150);
    Engine->Columns()->Add()->SetCaption(L"Size");
    Engine->Columns()->Items(1)->SetWidth(100);
    kpUpdating(*Engine, [&] {
      Add(L"c");
      TKelpTreeListNode* a = Add(L"a");
      a->AddChild({L"a1"});
      a->AddChild({L"a2"});
      Add(L"b");
    });
    PumpPendingMessages();
    // The freed list took the focus with it, so the new one needs it before keys are sent.
    ASSERT_TRUE(FocusToStay(Form.get(), List));
  }
  TKelpTreeListColumn* Column(int index) const { return Engine->Columns()->Items(index); }
  TKelpTreeListColumnViewInfo* Header(int index) const {
    return Engine->ColumnBarViewInfo()->FindHeader(Column(index));
  }
  static POINT MiddleOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The first point along the middle of Node's row whose hit has Flag, client coordinates.
  POINT FindInRow(TKelpTreeListNode* node, int flag) {
    PumpPendingMessages();
    TKelpCompoundControlBaseContentCell* cell = nullptr;
    EXPECT_TRUE(Engine->ContentViewInfo()->FindCell(node, cell));
    const RECT r = cell != nullptr ? cell->GetDisplayBounds() : RECT{};
    for (int x = r.left; x < r.right; ++x) {
      const POINT p{x, (r.top + r.bottom) / 2};
      // Each probe overwrites the engine's hit test, so afterwards it holds the last point tried.
      // The node is compared too, so that a hit on another row doesn't count.
      Engine->UpdateHitTest(p, 0, false);
      if (Engine->TreeListHitTest()->HasFlag(flag) && Engine->TreeListHitTest()->Node() == node)
        return p;
    }
    // The failure is not fatal: the caller still gets the point 0, 0 and goes on to click there.
    ADD_FAILURE() << "no such place in the row";
    return POINT{};
  }
  // Reads top-level nodes only. A fresh list gives "cab"; a1 and a2 never appear.
  std::wstring Order() {
    std::wstring text;
    for (int i = 0; i < Engine->RootNode()->ChildrenCount(); ++i)
      text += Engine->RootNode()->Children(i)->Values(0);
    return text;
  }

  // One SendInput call inserts the whole series without other input coming in between, which keeps
  // modifiers and their key together.
  static void Send(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }
  static INPUT Mouse(DWORD flags) {
    // The zeroed movement fields mean that a button event happens wherever the cursor already is.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
  }
  // The real cursor to P (client coordinates) in steps, as a hand moves it.
  void MoveTo(POINT p) { ASSERT_TRUE(MoveCursorTo(List->ClientToScreen(p))); }
  void Press(bool down) {
    Send({Mouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP)});
    // GetKeyState follows the messages this thread has taken from its queue, so the wait ends only
    // once the button event has arrived here and not merely been sent.
    ASSERT_TRUE(PumpMessagesUntil([down] { return ((GetKeyState(VK_LBUTTON) & 0x8000) != 0) == down; }));
    PumpPendingMessages();
  }
  // Clicks times the left button at P: two quick clicks make the system's double click.
  void ClickAt(POINT p, int clicks) {
    // This is the overload for a point; declared in this class, it hides the inherited one that
    // takes a row.
    MoveTo(p);
    PumpPendingMessages();
    // Nothing slow belongs in this loop: a second press after the system's double-click time would
    // count as another single click.
    for (int i = 0; i < clicks; ++i) {
      Press(true);
      Press(false);
    }
  }
  // Pressed at From, moved to To in a few steps with the button down, released there.
  void DragFromTo(POINT from, POINT to) {
    MoveTo(from);
    Press(true);
    for (int step = 1; step <= 4; ++step) {
      // Multiplying before dividing makes the last step land exactly on To: from 100 to 140 the
      // stops are 110, 120, 130 and 140. Pumping after each step keeps Windows from merging the
      // moves into one message.
      MoveTo(POINT{from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
      PumpPendingMessages();
    }
    Press(false);
  }
  // The key pressed and released with Shift's modifiers through the input queue, then handled as
  // the application's loop handles it, until its release was seen.
  void Key(WORD key, TShiftState shift = 0) {
    // Modifiers go down before the key and come up after it in reverse order. Ctrl+A becomes Ctrl
    // down, A down, A up, Ctrl up. Only Ctrl and Shift are sent; other bits of Shift are ignored.
    std::vector<INPUT> inputs;
    auto add = [&inputs](WORD vk, bool up) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = vk;
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(input);
    };
    const WORD modifiers[] = {VK_CONTROL, VK_SHIFT};
    const bool held[] = {(shift & ssCtrl) != 0, (shift & ssShift) != 0};
    for (int i = 0; i < 2; ++i)
      if (held[i])
        add(modifiers[i], false);
    add(key, false);
    add(key, true);
    for (int i = 1; i >= 0; --i)
      if (held[i])
        add(modifiers[i], true);
    // The wait is for the final release, which is the modifier's when one is held: for Ctrl+A that
    // is Ctrl, so the call can't return with Ctrl still down.
    const WORD last = inputs.back().ki.wVk;
    Send(inputs);
    bool released = false;
    ASSERT_TRUE(PumpMessagesUntil([&] {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Noted before the message is offered to kpIsKeyMessage, since a message taken there skips
        // the rest of the loop.
        if (message.message == WM_KEYUP && message.wParam == last)
          released = true;
        if (kpIsKeyMessage(message))
          continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      return released;
    }));
    PumpPendingMessages();
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListRealInputOnDisplay, ClicksOnHeadersAndRowsActWhereTheyLand) {
  // The functions look up rows, columns and headers when they run, which is after Fresh has built
  // the list for their case. Pointers fetched while the table is set up would belong to a list
  // that is freed before use.
  const struct {
    const char* Name;
    std::function<void()> Prepare;
    std::function<POINT()> Where;
    int Clicks;
    std::function<void()> Check;
  } cases[] = {
      {"a header sorts by its column", [] {}, [&] { return MiddleOf(Header(0)->TextRect); }, 1,
       [&] {
         // The rows start as c, a, b, so "abc" can only come from sorting.
         EXPECT_EQ(tlsdAscending, Column(0)->SortDirection());
         EXPECT_EQ(L"abc", Order());
       }},
      {"the header's check box checks every top-level row", [] {},
       [&] { return MiddleOf(Header(0)->CheckBoxRect); }, 1,
       [&] {
         for (const wchar_t* caption : {L"a", L"b", L"c"})
           EXPECT_TRUE(Row(caption)->Checked()) << caption;
       }},
      {"a double click on the resize zone fits the column", [&] { Column(0)->SetWidth(40); },
       [&] { return POINT{Header(0)->Bounds().right - 2, MiddleOf(Header(0)->Bounds()).y}; }, 2,
       [&] {
         // The column was set to 40 beforehand, so the growth shows that the double click did the
         // fitting and that the width did not merely happen to be right.
         EXPECT_GT(Column(0)->Width(), 40);
         EXPECT_EQ(Engine->CalculateBestFit(Column(0)), Column(0)->Width());
       }},
      {"a row's check box", [] {}, [&] { return FindInRow(Row(L"b"), chtCheckBox); }, 1,
       [&] {
         EXPECT_TRUE(Row(L"b")->Checked());
         EXPECT_FALSE(Row(L"c")->Checked());
       }},
      {"a row's expand button", [] {}, [&] { return FindInRow(Row(L"a"), chtExpandButton); }, 1,
       [&] { EXPECT_TRUE(Row(L"a")->Expanded()); }},
      {"a double click on a row's text", [] {}, [&] { return FindInRow(Row(L"a"), tlhtText); }, 2,
       [&] {
         // Editing is off here, so the double click toggles the node. The next case switches
         // editing on, and the same gesture opens the editor instead.
         EXPECT_TRUE(Row(L"a")->Expanded());
         EXPECT_FALSE(List->EditingController()->IsEditing());
       }},
      {"a double click that starts editing",
       [&] {
         Engine->OptionsBehavior()->SetEditing(true);
         Engine->OptionsBehavior()->SetEditingStartingMode(esmOnDoubleClick);
       },
       [&] { return FindInRow(Row(L"a"), tlhtText); }, 2,
       [&] {
         EXPECT_TRUE(List->EditingController()->IsEditingCell(Row(L"a"), Column(0)));
         EXPECT_FALSE(Row(L"a")->Expanded()) << "the editor takes the double click";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    c.Prepare();
    PumpPendingMessages();
    // The target is worked out only now, after Prepare and the pumping, because a changed column
    // width moves the header's edges.
    ClickAt(c.Where(), c.Clicks);
    c.Check();
    MoveCursorTo(POINT{5, 5});
  }
}

TEST_F(KelpUIControlsTreeListRealInputOnDisplay, KeysActOnTheFocusedRowAndTheSelection) {
  // SetFocusedObject selects the row it focuses as well. Inverting from a therefore leaves c and
  // b; the children of the collapsed a are not included.
  const struct {
    const char* Name;
    std::function<void()> Prepare;
    WORD Key;
    TShiftState Shift;
    std::function<void()> Check;
  } cases[] = {
      {"Space checks the focused row", [&] { Engine->SetFocusedObject(Row(L"b")); }, VK_SPACE, 0,
       [&] {
         EXPECT_TRUE(Row(L"b")->Checked());
         EXPECT_FALSE(Row(L"a")->Checked());
       }},
      {"Ctrl+A selects every row", [&] { Engine->SetFocusedObject(Row(L"b")); }, 'A', ssCtrl,
       [&] {
         for (const wchar_t* caption : {L"a", L"b", L"c"})
           EXPECT_TRUE(Row(caption)->Selected()) << caption;
       }},
      {"numpad * inverts the selection", [&] { Engine->SetFocusedObject(Row(L"a")); }, VK_MULTIPLY, 0,
       [&] { EXPECT_EQ(L"c,b", SelectionText()); }},
      {"Ctrl+numpad + fits every column",
       [&] {
         // Both columns are made narrower than their contents, so that fitting has to widen them.
         Engine->SetFocusedObject(Row(L"a"));
         Column(0)->SetWidth(20);
         Column(1)->SetWidth(20);
       },
       VK_ADD, ssCtrl,
       [&] {
         for (int i = 0; i < 2; ++i)
           EXPECT_EQ(Engine->CalculateBestFit(Column(i)), Column(i)->Width()) << i;
         EXPECT_GT(Column(0)->Width(), 20);
       }},
      {"Enter edits the focused row",
       [&] {
         Engine->OptionsBehavior()->SetEditing(true);
         Engine->SetFocusedObject(Row(L"b"));
       },
       VK_RETURN, 0, [&] { EXPECT_TRUE(List->EditingController()->IsEditingCell(Row(L"b"), Column(0))); }},
      {"F2 edits the focused row",
       [&] {
         Engine->OptionsBehavior()->SetEditing(true);
         Engine->SetFocusedObject(Row(L"c"));
       },
       VK_F2, 0, [&] { EXPECT_TRUE(List->EditingController()->IsEditingCell(Row(L"c"), Column(0))); }},
      {"Down moves the focus and the selection", [&] { Engine->SetFocusedObject(Row(L"c")); }, VK_DOWN, 0,
       [&] {
         // In the order c, a, b the row below c is a.
         EXPECT_EQ(L"a", Focused());
         EXPECT_EQ(L"a", SelectionText());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    // A click on the empty area below the rows: the system sends the keys to the window a person
    // clicked last.
    ClickAt(POINT{200, 260}, 1);
    // Comes after the click on the empty area, which could otherwise disturb the focus and
    // selection prepared here.
    c.Prepare();
    PumpPendingMessages();
    Key(c.Key, c.Shift);
    c.Check();
  }
}

TEST_F(KelpUIControlsTreeListRealInputOnDisplay, TheRealCursorDragsHeadersAndTheSelectionBand) {
  const struct {
    const char* Name;
    std::function<void()> Prepare;
    std::function<std::pair<POINT, POINT>()> Path;
    std::function<void()> Check;
  } cases[] = {
      {"a header onto the next one", [&] { Engine->OptionsCustomizing()->SetColumnOrder(true); },
       [&] {
         // The drop point lies 10 pixels inside the right end of the next header, well past its
         // middle, so the dragged column goes behind it and the two swap places.
         const RECT next = Header(1)->Bounds();
         return std::pair{MiddleOf(Header(0)->TextRect), POINT{next.right - 10, MiddleOf(next).y}};
       },
       [&] {
         EXPECT_EQ(1, Column(0)->DrawIndex());
         EXPECT_EQ(0, Column(1)->DrawIndex());
       }},
      {"a header's resize zone", [] {},
       [&] {
         // Grabbed 2 pixels inside the edge and released 38 beyond it, the edge moves by 40, and
         // the width of 150 becomes 190.
         const RECT r = Header(0)->Bounds();
         return std::pair{POINT{r.right - 2, MiddleOf(r).y}, POINT{r.right + 38, MiddleOf(r).y}};
       },
       [&] { EXPECT_EQ(190, Column(0)->Width()); }},
      {"the band from the empty area up to the second row", [] {},
       [&] {
         TKelpCompoundControlBaseContentCell* cell = nullptr;
         Engine->ContentViewInfo()->FindCell(Row(L"a"), cell);
         const RECT a = cell != nullptr ? cell->GetDisplayBounds() : RECT{};
         // The band starts below b and ends in the middle of a, so it leaves out c. It is drawn
         // upwards, yet the selection reads "a,b".
         return std::pair{POINT{200, a.bottom + 80}, POINT{200, (a.top + a.bottom) / 2}};
       },
       [&] { EXPECT_EQ(L"a,b", SelectionText()) << "the rows the band meets, top down"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    c.Prepare();
    PumpPendingMessages();
    const auto [from, to] = c.Path();
    DragFromTo(from, to);
    c.Check();
    MoveCursorTo(POINT{5, 5});
  }
}
