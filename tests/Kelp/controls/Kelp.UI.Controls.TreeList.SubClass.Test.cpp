/*
 * The tests drive the tree list engine without a real window: a fake host stands in for the
 * control, and the cases call the engine directly or send it key and wheel input. They then read
 * back its selection, focus, sort columns, paths, colours and scroll position. Many cases depend
 * on the update batch: changes made between BeginUpdate and EndUpdate are collected as flags, and
 * the pending work and events follow when the batch ends. The first part checks the bare engine,
 * and the second adds a fixture that lays out rows and builds trees from paths.
 */
#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using KelpUIControlsTreeListSubClass = TTreeListEngineTest;

// A host whose control font a case can read back.
class TFontContainer final : public TOffCursorContainer {
public:
  // The host owns the font and hands out a bare pointer, so the host must outlive an engine that
  // uses it.
  TOwned<TFont> Font = MakeOwned<TFont>();
  TFont* STDMETHODCALLTYPE GetFont() override { return Font.get(); }
};

}  // namespace

TEST_F(KelpUIControlsTreeListSubClass, MakesItsPartsAndAnswersTheDataThroughItsInterfaces) {
  EXPECT_NE(nullptr, Engine->Columns());
  EXPECT_NE(nullptr, Engine->Groups());
  EXPECT_NE(nullptr, Engine->TreeListStyle());
  EXPECT_NE(nullptr, Engine->StyleInplaceEdit());
  EXPECT_NE(nullptr, Engine->StyleInplaceEditButton());
  EXPECT_NE(nullptr, Engine->StyleMenu());
  EXPECT_NE(nullptr, Engine->TreeListViewInfo());
  EXPECT_NE(nullptr, Engine->ContentViewInfo());
  EXPECT_NE(nullptr, Engine->ColumnBarViewInfo());
  EXPECT_NE(nullptr, Engine->TreeListHitTest());
  // The query starts from the plain object pointer and must arrive at the same interface pointer
  // as the direct cast.
  EXPECT_EQ(static_cast<IKelpTreeList*>(Engine.get()), kpSupports<IKelpTreeList>(static_cast<TObject*>(Engine.get())));
  EXPECT_NE(nullptr, kpSupports<IKelpTreeListOptionsListener>(static_cast<TObject*>(Engine.get())));
  EXPECT_EQ(Engine.get(), Engine->Columns()->TreeList()->GetObject());

  TKelpTreeListNode* root = Engine->RootNode();
  EXPECT_EQ(root, Engine->RootNode()) << "made once";
  EXPECT_TRUE(root->Expanded());
  EXPECT_TRUE(root->HasChildrenFlag());
  // The new node belongs to the caller and hangs under no parent, so it is put into an owning
  // pointer here.
  TOwned<TKelpTreeListNode> node(Engine->CreateNode());
  EXPECT_NE(nullptr, kpDynamicCast<TKelpTreeListStringNode>(node.get()));
  EXPECT_EQ(Engine.get(), node->TreeList()->GetObject());
}

TEST_F(KelpUIControlsTreeListSubClass, SelectionFollowsTheOptionsAndTheEnabledState) {
  TKelpTreeListNode* root = Engine->RootNode();
  TKelpTreeListNode* one = root->AddChild({L"one"});
  TKelpTreeListNode* two = root->AddChild({L"two"});
  one->SetSelected(true);
  two->SetSelected(true);
  // The second SetSelected(true) takes the first node out, so the node chosen last wins.
  ASSERT_EQ(1, Engine->Selection()->Count()) << "single selection drops the others";
  EXPECT_EQ(two, Engine->Selection()->First());
  EXPECT_FALSE(one->Selected());

  // With multiple selection on, the same two calls add up instead of replacing each other.
  Engine->OptionsSelection()->SetMultiSelect(true);
  one->SetSelected(true);
  two->SetSelected(true);
  EXPECT_EQ(2, Engine->Selection()->Count());
  Engine->SelectNone();
  EXPECT_EQ(0, Engine->Selection()->Count());
  EXPECT_FALSE(two->Selected());

  Engine->SetEnabled(false);
  one->SetSelected(true);
  EXPECT_FALSE(one->Selected()) << "nothing is selected while disabled";
  Engine->SetEnabled(true);

  one->SetSelected(true);
  // The node is freed while still selected, so the engine has to drop its entry by itself. After
  // this line the pointer must not be used.
  kpFree(one);
  EXPECT_EQ(0, Engine->Selection()->Count()) << "a node that goes leaves the selection";
}

TEST_F(KelpUIControlsTreeListSubClass, FocusedColumnIsAVisibleOneOfAnEnabledEngine) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* hidden = AddColumn(L"Hidden");
  hidden->SetVisible(false);
  Layout(RECT{0, 0, 300, 200});

  // The open batch keeps the collected flags readable through Changes() before they are processed.
  Engine->BeginUpdate();
  Engine->SetFocusedColumn(a);
  EXPECT_EQ(a, Engine->FocusedColumn());
  // The mask limits the check to the three flags of interest, so other flags raised on the way do
  // not matter.
  EXPECT_EQ(tlcnFocusedColumn | cccnContent | tlcnMakeVisible,
            Engine->Changes() & (tlcnFocusedColumn | cccnContent | tlcnMakeVisible));
  Engine->EndUpdate();

  // Column a is still focused at this point. Asking for a hidden column therefore clears the focus
  // rather than leaving it where it was.
  Engine->SetFocusedColumn(hidden);
  EXPECT_EQ(nullptr, Engine->FocusedColumn()) << "a hidden column is not focused";
  Engine->SetFocusedColumn(a);
  Engine->SetEnabled(false);
  Engine->SetFocusedColumn(a);
  EXPECT_EQ(nullptr, Engine->FocusedColumn()) << "a disabled engine focuses no column";
}

TEST_F(KelpUIControlsTreeListSubClass, ColumnValueChangesAskForRegroupingAndResortingWhereNeeded) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* b = AddColumn(L"B");
  Engine->SortBy()->Add(a);
  Engine->GroupBy()->Add(b);
  // Column 0 is sorted and column 1 is grouped, so each index asks only for the work its own
  // column needs. Index -1 stands for all columns and asks for both. Index 5 matches no column and
  // adds neither flag.
  const struct {
    int ColumnIndex;
    TKelpCompoundControlChanges Expected;
  } cases[] = {{0, 0x21 | tlcnSorting}, {1, 0x21 | tlcnGrouping}, {-1, 0x21 | tlcnSorting | tlcnGrouping}, {5, 0x21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ColumnIndex);
    // Each case opens a batch of its own, so the flags can be read before the engine acts on them.
    Engine->BeginUpdate();
    Engine->ColumnValuesChanged(c.ColumnIndex);
    EXPECT_EQ(c.Expected, Engine->Changes() & (0x21 | tlcnSorting | tlcnGrouping));
    Engine->AbandonUpdate();
    Engine->Changed(0);
  }
}

// This is a plain test rather than a fixture test because the engine needs a host with a font of
// its own. The host is declared before the engine, so it is destroyed after it.
TEST(KelpUIControlsTreeListSubClassCanvas, PrepareCanvasTakesTheControlFontOrAStyleFont) {
  TFontContainer host;
  host.Font->SetHeight(-21);
  TOwned<TKelpTreeListSubClass> engine = MakeOwned<TKelpTreeListSubClass>(&host);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  TCanvas* canvas = dib->GetCanvas();
  TKelpStyleTreeList* style = engine->TreeListStyle();
  // Index -1 takes the control font, 0 the column header font and 1 the group header font. Small
  // scales the height by two thirds and keeps the style: -21 becomes -21 * 2 / 3 = -14.
  const struct {
    int FontIndex;
    bool Small;
    int Height;
    TFontStyles Style;
  } cases[] = {
      {-1, false, -21, host.Font->Style()},
      {-1, true, MulDiv(-21, 2, 3), host.Font->Style()},
      {0, false, style->ColumnHeaderFont()->GetFont()->Height(), style->ColumnHeaderFont()->GetFont()->Style()},
      {1, false, style->GroupHeaderFont()->GetFont()->Height(), style->GroupHeaderFont()->GetFont()->Style()},
      {1, true, MulDiv(style->GroupHeaderFont()->GetFont()->Height(), 2, 3), style->GroupHeaderFont()->GetFont()->Style()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.FontIndex) + (c.Small ? " small" : ""));
    // The brush is made solid before each call, so finding it clear afterwards proves that
    // PrepareCanvas set it.
    canvas->Brush()->SetStyle(bsSolid);
    engine->PrepareCanvas(canvas, c.FontIndex, c.Small);
    EXPECT_EQ(c.Height, canvas->Font()->Height());
    EXPECT_EQ(c.Style, canvas->Font()->Style());
    EXPECT_EQ(bsClear, canvas->Brush()->Style());
  }
  // If both style fonts had the same style, the cases for index 0 and 1 could not tell one from
  // the other by it.
  EXPECT_NE(style->ColumnHeaderFont()->GetFont()->Style(), style->GroupHeaderFont()->GetFont()->Style())
      << "the group header's font is bold";
}

// Setting the DPI once on the engine has to reach its four styles, or parts of the control would
// be scaled differently.
TEST_F(KelpUIControlsTreeListSubClass, TargetDpiReachesEveryStyle) {
  Engine->SetTargetDPI(144);
  EXPECT_EQ(144, Engine->GetCurrentDpi());
  EXPECT_EQ(144, Engine->TreeListStyle()->TargetDPI());
  EXPECT_EQ(144, Engine->StyleInplaceEdit()->TargetDPI());
  EXPECT_EQ(144, Engine->StyleInplaceEditButton()->TargetDPI());
  EXPECT_EQ(144, Engine->StyleMenu()->TargetDPI());
}

TEST_F(KelpUIControlsTreeListSubClass, FreeingTheEngineFreesItsNodesWhileItAnswersThem) {
  TKelpTreeListNode* root = Engine->RootNode();
  TKelpTreeListNode* parent = root->AddChild({L"parent"});
  // A nested, selected child and a sorted column leave the engine with references into its own
  // nodes and columns when it is destroyed.
  parent->AddChild({L"child"})->SetSelected(true);
  AddColumn(L"A");
  Engine->SortBy()->Add(Engine->Columns()->Items(0));
  // The check is that destruction completes: nodes may still call their tree list while they are
  // being freed, so it has to be able to answer until they are gone.
  Engine.reset();
  SUCCEED();
}

// ---- The engine's operations over rows laid out on the fake host ------------------------------

namespace {

// Counts the nodes alive of the engine's node class (asked through OnGetNodeClass).
class TCountedNode : public TKelpTreeListStringNode {
  PLATFORM_CLASS(TCountedNode, TKelpTreeListStringNode)
public:
  // The counters are shared by all nodes of this class, so a test has to reset them before it
  // makes its engine.
  static inline int Alive = 0;
  static inline std::vector<std::wstring> Freed;
  explicit TCountedNode(IKelpTreeList* treeList) : TKelpTreeListStringNode(treeList) { ++Alive; }
  ~TCountedNode() override {
    --Alive;
    // The caption can still be read here because the base class part of the node is destroyed only
    // after this body has run.
    Freed.push_back(Values(0));
  }
};

// An engine whose nodes are counted.
class TCountingEngine : public TKelpTreeListSubClass {
  PLATFORM_CLASS(TCountingEngine, TKelpTreeListSubClass)
public:
  using TKelpTreeListSubClass::TKelpTreeListSubClass;
  // The node class is a pointer to a factory function, so the engine makes counted nodes without
  // knowing their type.
  void DoGetNodeClass(TKelpTreeListNodeClass& nodeClass) override { nodeClass = &kpNewTreeListNode<TCountedNode>; }
};

class KelpUIControlsTreeListSubClassRows : public TTreeListEngineTest {
protected:
  void SetUp() override {
    TTreeListEngineTest::SetUp();
    // The rows need an area to be laid out in; tests that replace the engine or need another
    // height call Layout again.
    Layout(RECT{0, 0, 300, 400});
  }
  TKelpTreeListNode* Add(const std::wstring& caption, TKelpTreeListNode* parent = nullptr) {
    // Without a parent the node goes under the root.
    TKelpTreeListNode* node = (parent != nullptr ? parent : Engine->RootNode())->AddChild({caption});
    // Nodes are expanded at once, so children added later become visible rows without further
    // calls.
    node->SetExpanded(true);
    return node;
  }
  // "a/b" from the root; the nodes are made when missing.
  TKelpTreeListNode* Tree(std::initializer_list<const wchar_t*> paths) {
    TKelpTreeListNode* last = nullptr;
    for (const wchar_t* path : paths) {
      TKelpTreeListNode* parent = Engine->RootNode();
      std::wstring rest = path;
      // Each round takes one part off the front: "P/C/G" yields P and leaves "C/G", then C, then
      // G, after which the rest is empty and the loop ends.
      while (!rest.empty()) {
        const size_t slash = rest.find(L'/');
        // For the last part no slash is found, and substr with npos as its length takes the whole
        // remainder.
        const std::wstring part = rest.substr(0, slash);
        rest = slash == std::wstring::npos ? L"" : rest.substr(slash + 1);
        TKelpTreeListNode* child = nullptr;
        // Looking for the part first lets paths share their beginnings: "A/B/C" followed by
        // "A/Bee" makes A only once.
        if (!parent->Find(child, part, 0, false))
          child = Add(part, parent);
        parent = child;
      }
      last = parent;
    }
    return last;
  }
  // The lookup is exact and case-sensitive, so a path that does not fully exist gives null rather
  // than an ancestor.
  TKelpTreeListNode* Node(const std::wstring& path) { return Engine->FindByPath(path, false, true); }
  static std::wstring CaptionOf(TObject* object) {
    if (auto* node = kpDynamicCast<TKelpTreeListNode>(object))
      return node->Values(0);
    if (auto* group = kpDynamicCast<TKelpTreeListGroup>(object))
      return L"group " + group->Caption();
    // Null ends up here as well, which lets a test compare a missing focus with a readable text.
    return L"(none)";
  }
  std::wstring SelectionText() const {
    std::wstring text;
    // The captions appear in the order of the selection list, which need not be the order of the
    // rows.
    for (int i = 0; i < Engine->Selection()->Count(); ++i)
      text += (i > 0 ? L"," : L"") + Engine->Selection()->Items(i)->Values(0);
    return text;
  }
  void KeyDown(WORD key, TShiftState shift = 0) { Engine->KeyDown(key, shift); }
};

}  // namespace

TEST_F(KelpUIControlsTreeListSubClassRows, PathsFindNodesByEitherDelimiterAndFocusTheDeepestExistingOne) {
  TKelpTreeListNode* c = Tree({L"A/B/C"});
  Tree({L"A/Bee", L"X"});
  // The path ends with a delimiter after the last caption, while the root and null give an empty
  // path.
  EXPECT_EQ(L"A\\B\\C\\", Engine->GetPath(c));
  EXPECT_EQ(L"", Engine->GetPath(Engine->RootNode()));
  EXPECT_EQ(L"", Engine->GetPath(nullptr));
  // A trailing delimiter makes no difference to the search. When Exact is off, the deepest part
  // that exists is returned, so "A\D"-like misses end at the parent: A\B\D gives B. If even the
  // first part is missing, as in Q\R, the result is null. Captions must match as a whole, so "Be"
  // does not find "Bee".
  const struct {
    const wchar_t* Path;
    bool IgnoreCase;
    bool Exact;
    const wchar_t* Expected;  // the caption found, null for none
  } cases[] = {
      {L"A\\B\\C", false, true, L"C"},   {L"A/B/C", false, true, L"C"},    {L"A\\B/C\\", false, true, L"C"},
      {L"A/B/C/", false, true, L"C"},    {L"A\\B\\D", false, true, nullptr}, {L"A\\B\\D", false, false, L"B"},
      {L"a\\b", false, true, nullptr},   {L"a\\b", true, true, L"B"},      {L"A\\Be", false, true, nullptr},
      {L"A\\Bee", false, true, L"Bee"},  {L"Q\\R", false, false, nullptr}, {L"", false, false, nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Path);
    TKelpTreeListNode* found = Engine->FindByPath(t.Path, t.IgnoreCase, t.Exact);
    // Null is tested on its own because CaptionOf would turn it into a text.
    if (t.Expected == nullptr)
      EXPECT_EQ(nullptr, found);
    else
      EXPECT_EQ(t.Expected, CaptionOf(found));
  }

  // The path is in lower case, so this also shows that focusing by path ignores case. The node
  // found becomes the selection too.
  Engine->SetFocusedPath(L"a/b/missing/deeper");
  EXPECT_EQ(Node(L"A\\B"), Engine->FocusedObject()) << "the deepest existing node";
  EXPECT_EQ(L"B", SelectionText());
}

TEST_F(KelpUIControlsTreeListSubClassRows, ReloadDataAsksForTheRowsAgainAndKeepsTheFocusedPath) {
  int loads = 0;
  std::function<void(TKelpTreeListNode*)> fill = [&](TKelpTreeListNode* node) {
    // The event can come for nodes other than the root, and those must get no rows, or the tree
    // would grow with each level.
    if (node != Engine->RootNode())
      return;
    ++loads;
    TKelpTreeListNode* a = node->AddChild({L"A"});
    a->AddChild({L"B"});
    a->AddChild({L"C"});
    node->AddChild({L"D"});
  };
  // The event binds a member function to an object, so the lambda is wrapped in a small struct.
  struct TLoader {
    std::function<void(TKelpTreeListNode*)>* Fill;
    void Load(TObject*, TKelpTreeListNode* node) { (*Fill)(node); }
  } loader{&fill};
  Engine->OnGetNodeChildren = TKelpTreeListNodeEvent::Bind<&TLoader::Load>(&loader);
  Engine->ReloadData();
  ASSERT_EQ(1, loads);
  Engine->SetFocusedPath(L"A\\C");
  TKelpTreeListNode* before = kpDynamicCast<TKelpTreeListNode>(Engine->FocusedObject());
  ASSERT_NE(nullptr, before);
  ASSERT_EQ(L"C", before->Values(0));

  Engine->ReloadData();
  EXPECT_EQ(2, loads);
  // The reload replaces the nodes, so the focus is compared by path; the pointer taken before
  // would refer to a freed node.
  EXPECT_EQ(L"A\\C\\", Engine->GetPath(kpDynamicCast<TKelpTreeListNode>(Engine->FocusedObject())));
  EXPECT_EQ(L"C", SelectionText());
  // Two children instead of four show that the old rows were removed before the new ones were
  // added.
  EXPECT_EQ(2, Engine->RootNode()->ChildrenCount());
}

TEST_F(KelpUIControlsTreeListSubClassRows, DeletingASelectedParentWithItsSelectedDescendantsFreesEachNodeOnce) {
  // The fixture's engine goes first and the counters are cleared after it, so only nodes of the
  // counting engine are counted.
  Engine.reset();
  TCountedNode::Alive = 0;
  TCountedNode::Freed.clear();
  Engine = MakeOwned<TCountingEngine>(&Host);
  Layout(RECT{0, 0, 300, 400});
  ASSERT_NE(nullptr, kpDynamicCast<TCountedNode>(Engine->RootNode())) << "the class is asked once, for every node";
  Engine->OptionsSelection()->SetMultiSelect(true);
  Engine->OptionsBehavior()->SetDeleting(true);
  bool asked = false;
  struct TAsk {
    bool* Asked;
    // The handler records the value it is given and leaves it unchanged, which reveals the default
    // answer.
    void Ask(TObject*, bool& canDelete) { *Asked = canDelete; }
  } ask{&asked};
  Engine->OnCanDeleteSelected = TKelpTreeListCanDeleteSelectedEvent::Bind<&TAsk::Ask>(&ask);
  // Freeing a parent frees its descendants with it, so a deletion that simply walked the selection
  // would meet nodes that are already gone. Both cases select the grandchild before its ancestors.
  const struct {
    const wchar_t* Name;
    std::initializer_list<const wchar_t*> Selected;  // in selection order
  } cases[] = {
      {L"the whole chain", {L"P\\C\\G", L"P", L"P\\C"}},
      // The grandchild's own parent is not selected; its grandparent, freed first, takes it along.
      {L"grandparent and grandchild", {L"P\\C\\G", L"P"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->Clear();
    Tree({L"P/C/G", L"Q"});
    // P, C, G and Q together with the root make five.
    ASSERT_EQ(5, TCountedNode::Alive);
    // In the second round Clear has just freed the Q left from the first, so the log is emptied
    // only after the new tree is built.
    TCountedNode::Freed.clear();
    for (const wchar_t* path : c.Selected)
      Node(path)->SetSelected(true);
    asked = false;
    KeyDown(VK_DELETE);
    EXPECT_TRUE(asked) << "asked, allowed by default";
    EXPECT_EQ(2, TCountedNode::Alive) << "the root and Q stay";
    // The order in which the nodes are freed is not part of the check, so the log is sorted before
    // comparing.
    std::sort(TCountedNode::Freed.begin(), TCountedNode::Freed.end());
    EXPECT_EQ((std::vector<std::wstring>{L"C", L"G", L"P"}), TCountedNode::Freed) << "each freed once";
    EXPECT_EQ(0, Engine->Selection()->Count());
    EXPECT_EQ(1, Engine->RootNode()->ChildrenCount());
    TKelpTreeListNodeList* visible = Engine->GetAbsoluteVisibleNodes();
    ASSERT_EQ(1, visible->Count()) << "the visible nodes are listed anew";
    EXPECT_EQ(L"Q", CaptionOf(visible->First()));
  }
}

TEST_F(KelpUIControlsTreeListSubClassRows, DeletingTheFocusedNodeMovesTheFocusToANeighbourOrItsParentLink) {
  // The next sibling is preferred, then the previous one, then the parent. With B deleted from A,
  // B, C the focus goes to C; without C it goes to A. A lone top-level node leaves no focus, since
  // the root itself is never a target.
  const struct {
    const wchar_t* Name;
    std::initializer_list<const wchar_t*> Tree;
    const wchar_t* Deleted;
    const wchar_t* Expected;  // the caption focused afterwards
  } cases[] = {
      {L"next sibling", {L"P/A", L"P/B", L"P/C"}, L"P\\B", L"C"},
      {L"previous sibling", {L"P/A", L"P/B"}, L"P\\B", L"A"},
      {L"parent", {L"P/A"}, L"P\\A", L"P"},
      {L"nothing for the root", {L"A"}, L"A", L"(none)"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    Engine->Clear();
    Tree(t.Tree);
    Engine->OptionsSelection()->SetMultiSelect(true);
    // P is selected as well where it exists, so the last check proves that the old selection is
    // replaced. The case without a P skips this.
    if (TKelpTreeListNode* other = Node(L"P"))
      other->SetSelected(true);
    Engine->SetFocus(Node(t.Deleted), false, false);
    kpFree(Node(t.Deleted));
    EXPECT_EQ(t.Expected, CaptionOf(Engine->FocusedObject()));
    // When nothing is focused, the selection must be empty too.
    EXPECT_EQ(Engine->FocusedObject() != nullptr ? std::wstring(t.Expected) : L"", SelectionText())
        << "the new focused object is the only one selected";
  }
}

TEST_F(KelpUIControlsTreeListSubClassRows, DeletingAGroupedTopLevelNodeFocusesItsGroup) {
  TKelpTreeListNode* only = Add(L"only");
  TKelpTreeListGroup* group = PutInGroup(only, L"G");
  ASSERT_NE(nullptr, group);
  Engine->SetFocusedObject(only);
  // The batch holds back the removal of the emptied group, so the state in between can be seen:
  // the group has the focus, and because it is not a node the selection is empty.
  Engine->BeginUpdate();
  kpFree(only);
  EXPECT_EQ(static_cast<TObject*>(group), Engine->FocusedObject());
  EXPECT_EQ(0, Engine->Selection()->Count());
  Engine->EndUpdate();
  EXPECT_EQ(0, Engine->Groups()->Count()) << "the emptied group goes";
  EXPECT_EQ(nullptr, Engine->FocusedObject()) << "and with it the focus";
}

TEST_F(KelpUIControlsTreeListSubClassRows, SortingRequestsFollowTheSortingMode) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* b = AddColumn(L"B");
  for (const wchar_t* caption : {L"2", L"3", L"1"})
    Add(caption);
  int resets = 0;
  struct TCount {
    int* Resets;
    void Reset(TObject*) { ++*Resets; }
  } count{&resets};
  Engine->OnSortReset = TNotifyEvent::Bind<&TCount::Reset>(&count);

  // Repeated toggles of one column go from ascending to descending and then to none. Column a is
  // ascending after this call, and the third call, also for a, turns it to descending without
  // changing its place beside b.
  Engine->ToggleSort(a, false);
  Engine->ToggleSort(b, false);
  EXPECT_EQ(2, Engine->SortBy()->Count()) << "multi-column sorting keeps the others";
  EXPECT_EQ(L"1", Engine->RootNode()->Children(0)->Values(0)) << "sorted at once";
  Engine->ToggleSort(a, false);
  EXPECT_EQ(tlsdDescending, a->SortDirection());
  EXPECT_EQ(L"3", Engine->RootNode()->Children(0)->Values(0));

  Engine->OptionsBehavior()->SetSortingMode(tlsmSingle);
  EXPECT_EQ(0, Engine->SortBy()->Count()) << "a new sorting mode clears the sort columns";
  EXPECT_EQ(tlsdNone, a->SortDirection());
  // In single mode the second toggle drops a and leaves only b.
  Engine->ToggleSort(a, false);
  Engine->ToggleSort(b, false);
  ASSERT_EQ(1, Engine->SortBy()->Count()) << "single sorting replaces the column";
  EXPECT_EQ(b, Engine->SortBy()->GetItem(0));
  // Column b is ascending here, so two more toggles take it through descending to none and empty
  // the list.
  Engine->ToggleSort(b, false);
  Engine->ToggleSort(b, false);
  EXPECT_EQ(0, Engine->SortBy()->Count());
  // The change of mode above emptied the list as well, yet the count is 1, so only toggling the
  // last column away raises the event.
  EXPECT_EQ(1, resets) << "OnSortReset when the last sort column goes";

  TOwned<TKelpTreeListSubClass> other = MakeOwned<TKelpTreeListSubClass>(&Host);
  // The column belongs to the other engine, which takes it along when it is destroyed.
  TKelpTreeListColumn* foreign = other->Columns()->Add();
  try {
    Engine->SetSortDirection(foreign, tlsdAscending, true);
    FAIL() << "a foreign column is refused";
  } catch (const EInvalidArgument& e) {
    EXPECT_EQ(L"Column that you specified not owned by this TreeList.", e.Message());
  }
}

TEST_F(KelpUIControlsTreeListSubClassRows, LoadingColumnsDataWithSortingDisabledDropsTheStoredSort) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  AddColumn(L"B");
  Engine->SetSortDirection(a, tlsdDescending, true);
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  Engine->ConfigSave(ini.get(), L"Tree", L"List");
  EXPECT_NE(L"", ini->ReadString(L"Tree", L"List.ColumnsData", L""));

  // Sorting is reset before loading, so a direction found afterwards can only come from the stored
  // data.
  Engine->ResetSorting();
  Engine->ConfigLoad(ini.get(), L"Tree", L"List");
  EXPECT_EQ(tlsdDescending, a->SortDirection()) << "sorting allowed: the stored sort comes back";

  Engine->ResetSorting();
  // The stored data still holds the descending sort, so the load has to discard it because the
  // mode forbids sorting.
  Engine->OptionsBehavior()->SetSortingMode(tlsmDisabled);
  Engine->ConfigLoad(ini.get(), L"Tree", L"List");
  EXPECT_EQ(0, Engine->SortBy()->Count());
  EXPECT_EQ(tlsdNone, a->SortDirection());
}

TEST_F(KelpUIControlsTreeListSubClassRows, CtrlShiftArrowsMoveTheSelectedSiblingsTogether) {
  for (const wchar_t* caption : {L"a", L"b", L"c", L"d"})
    Add(caption);
  Engine->OptionsSelection()->SetMultiSelect(true);
  Engine->OptionsBehavior()->SetDragSorting(true);
  int sorted = 0;
  struct TCount {
    int* Count;
    void Sorted(TObject*) { ++*Count; }
  } count{&sorted};
  Engine->OnDragSorting = TNotifyEvent::Bind<&TCount::Sorted>(&count);
  auto order = [&] {
    std::wstring text;
    for (int i = 0; i < Engine->RootNode()->ChildrenCount(); ++i)
      text += Engine->RootNode()->Children(i)->Values(0);
    return text;
  };
  // Focusing a also selects it, so together with c the selection has a gap between its two nodes.
  Engine->SetFocusedObject(Node(L"a"));
  Node(L"c")->SetSelected(true);

  // The selected nodes move as one block or not at all. Node a is already first, so c stays too
  // although there is room above it.
  KeyDown(VK_UP, ssCtrl | ssShift);
  EXPECT_EQ(L"abcd", order()) << "no room above the first";
  EXPECT_EQ(0, sorted);

  // Each selected node moves down by one: a goes from 0 to 1 and c from 2 to 3, and b and d fill
  // the places left free.
  KeyDown(VK_DOWN, ssCtrl | ssShift);
  EXPECT_EQ(L"badc", order());
  EXPECT_EQ(1, sorted);
  EXPECT_EQ(L"a,c", SelectionText()) << "the selection moves with the nodes";
  KeyDown(VK_DOWN, ssCtrl | ssShift);
  EXPECT_EQ(L"badc", order()) << "no room below the last";
  // Home moves both nodes by the same distance, here one place, so the gap between them survives.
  // Packing them together at the top would give "acbd" instead.
  KeyDown(VK_HOME, ssCtrl | ssShift);
  EXPECT_EQ(L"abcd", order()) << "up by the room above the first";
  // Only the two moves that changed the order raise the event; the two refused ones do not.
  EXPECT_EQ(2, sorted);
}

TEST_F(KelpUIControlsTreeListSubClassRows, ADisabledEngineFocusesAndSelectsNothingAndDropsItsSelectionOnRepaint) {
  Engine->OptionsSelection()->SetMultiSelect(true);
  TKelpTreeListNode* a = Add(L"a");
  TKelpTreeListNode* b = Add(L"b");
  Engine->SetFocusedObject(a);
  b->SetSelected(true);
  ASSERT_EQ(L"a,b", SelectionText());

  // Inside the batch the disabled state is set but not yet acted on, so the selection can be
  // checked before and after the work is done.
  Engine->BeginUpdate();
  Engine->SetEnabled(false);
  EXPECT_EQ(L"a,b", SelectionText()) << "kept until the repaint is processed";
  Engine->EndUpdate();
  EXPECT_EQ(L"", SelectionText());
  EXPECT_EQ(nullptr, Engine->FocusedObject());

  Engine->SetFocusedObject(b);
  EXPECT_EQ(nullptr, Engine->FocusedObject());
  Engine->SelectAll();
  a->SetSelected(true);
  EXPECT_EQ(L"", SelectionText());
  // Key input must not bring the focus back either.
  KeyDown(VK_DOWN);
  EXPECT_EQ(nullptr, Engine->FocusedObject());
}

TEST_F(KelpUIControlsTreeListSubClassRows, RowColoursFollowSelectionFocusAndHover) {
  TKelpStyleTreeList* style = Engine->TreeListStyle();
  // Each colour has its own value, so the result shows which rule decided it.
  const TAlphaColor row1 = 0xFF000001, row2 = 0xFF000002, selected = 0xFF000003, inactive = 0xFF000004,
                    focusedColor = 0xFF000005, hovered = 0xFF000006, custom = 0xFF000007;
  style->RowColor1()->SetValue(row1);
  style->RowColor2()->SetValue(row2);
  style->RowColorSelected()->SetValue(selected);
  style->RowColorSelectedInactive()->SetValue(inactive);
  style->RowColorFocused()->SetValue(focusedColor);
  style->RowColorHovered()->SetValue(hovered);
  style->RowColorText()->SetAsColor(RGB(1, 1, 1));
  style->RowColorSelectedText()->SetAsColor(RGB(2, 2, 2));
  style->RowColorSelectedTextInactive()->SetAsColor(RGB(3, 3, 3));
  style->RowColorFocusedText()->SetAsColor(RGB(4, 4, 4));
  // The default marker means the hover rule gives no text colour, so the colour chosen before it
  // stays.
  style->RowColorHoveredText()->SetValue(TAlphaColor(TAlphaColor::Default));
  Engine->OptionsSelection()->SetMultiSelect(true);
  TKelpTreeListNode* plain = Add(L"plain");
  TKelpTreeListNode* chosen = Add(L"chosen");
  TKelpTreeListNode* focused = Add(L"focused");
  Engine->SetFocusedObject(focused);
  chosen->SetSelected(true);
  TAlphaColor lastWord = TAlphaColor::None;
  struct TBackground {
    // None stands for no answer, in which case the handler leaves the colour as the engine
    // computed it.
    TAlphaColor* Color;
    void Answer(TObject*, TKelpTreeListNode*, TAlphaColor& color) {
      if (Color->Value != TAlphaColor::None)
        color = *Color;
    }
  } background{&lastWord};
  Engine->OnGetNodeBackground = TKelpTreeListGetNodeBackgroundEvent::Bind<&TBackground::Answer>(&background);

  // Later rules override earlier ones: odd or even row, selected, focused, hovered with HotTrack,
  // and last the event. In an unfocused control both the selected and the focused node take the
  // inactive colour. A null node, used for filler rows, gets the row colour only. The event
  // changes the background and not the text, so the last case keeps the text of a selected row.
  const struct {
    const wchar_t* Name;
    TKelpTreeListNode* Node;
    bool Odd;
    bool HasFocus;
    bool HotTrack;
    bool Hovered;
    TAlphaColor Custom;
    TAlphaColor Background;
    TColor Text;
  } cases[] = {
      {L"even", plain, false, true, false, false, TAlphaColor::None, row1, RGB(1, 1, 1)},
      {L"odd", plain, true, true, false, false, TAlphaColor::None, row2, RGB(1, 1, 1)},
      {L"filler row", nullptr, true, true, false, false, TAlphaColor::None, row2, RGB(1, 1, 1)},
      {L"selected, focused control", chosen, false, true, false, false, TAlphaColor::None, selected, RGB(2, 2, 2)},
      {L"selected and focused", focused, false, true, false, false, TAlphaColor::None, focusedColor, RGB(4, 4, 4)},
      {L"selected, unfocused control", chosen, false, false, false, false, TAlphaColor::None, inactive, RGB(3, 3, 3)},
      {L"focused, unfocused control", focused, false, false, false, false, TAlphaColor::None, inactive, RGB(3, 3, 3)},
      {L"hovered without HotTrack", plain, false, true, false, true, TAlphaColor::None, row1, RGB(1, 1, 1)},
      {L"hovered with HotTrack (default text kept)", plain, false, true, true, true, TAlphaColor::None, hovered,
       RGB(1, 1, 1)},
      {L"hovered selected with HotTrack", chosen, false, true, true, true, TAlphaColor::None, hovered, RGB(2, 2, 2)},
      {L"OnGetNodeBackground last", chosen, false, true, true, true, custom, custom, RGB(2, 2, 2)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    // The state is set in full for each case, so nothing remains from the case before.
    Host.Focused = t.HasFocus;
    Engine->OptionsBehavior()->SetHotTrack(t.HotTrack);
    Engine->SetHoveredObject(t.Hovered ? t.Node : nullptr, 0);
    lastWord = t.Custom;
    TAlphaColor color;
    TColor text = clNone;
    Engine->GetNodeColors(t.Odd, color, text, t.Node);
    EXPECT_EQ(t.Background.Value, color.Value);
    EXPECT_EQ(t.Text, text);
  }
}

TEST_F(KelpUIControlsTreeListSubClassRows, OneChangePassRaisesTheEventsInOrderAfterTheRowsAreLaidOut) {
  AddColumn(L"A");
  Add(L"b");
  std::vector<std::wstring> events;
  struct TRecorder {
    TKelpTreeListSubClass* Engine;
    std::vector<std::wstring>* Events;
    void Note(const wchar_t* name) {
      // The row count is noted together with the name, which shows whether the layout was already
      // up to date when the event came.
      Events->push_back(std::wstring(name) + L" rows " + std::to_wstring(Engine->ContentViewInfo()->Cells()->Count()));
    }
    void Selection(TObject*) { Note(L"selection"); }
    void Node(TObject*) { Note(L"node"); }
    void Column(TObject*) { Note(L"column"); }
  } recorder{Engine.get(), &events};
  // The handlers are bound after the first column and row are added, so the preparation leaves no
  // entries in the list.
  Engine->OnSelectionChanged = TNotifyEvent::Bind<&TRecorder::Selection>(&recorder);
  Engine->OnFocusedNodeChanged = TNotifyEvent::Bind<&TRecorder::Node>(&recorder);
  Engine->OnFocusedColumnChanged = TNotifyEvent::Bind<&TRecorder::Column>(&recorder);

  Engine->BeginUpdate();
  // Sorting is requested before a is added, so the new node has to be sorted in at the end of the
  // batch.
  Engine->SetSortDirection(Engine->Columns()->Items(0), tlsdAscending, true);
  TKelpTreeListNode* a = Add(L"a");
  Engine->SetFocusedObject(a);
  Engine->SetFocusedColumn(Engine->Columns()->Items(0));
  Engine->EndUpdate();
  // There was one row before the batch and there are two after it. A count of 2 in each entry
  // therefore means the layout came before the events, and each event came once.
  EXPECT_EQ((std::vector<std::wstring>{L"selection rows 2", L"node rows 2", L"column rows 2"}), events);
  EXPECT_EQ(L"a", Engine->RootNode()->Children(0)->Values(0));
}

TEST_F(KelpUIControlsTreeListSubClassRows, TheColumnMenuListsEveryColumnAndShowsOrHidesIt) {
  AddColumn(L"Name");
  TKelpTreeListColumn* size = AddColumn(L"Size");
  // Hiding the column before the menu is made gives one checked and one unchecked item.
  size->SetVisible(false);
  TKelpPopupMenu* menu = Engine->CreateColumnsCustomizationMenu();
  ASSERT_EQ(menu, Engine->ColumnsCustomizationMenu());
  ASSERT_EQ(2, menu->Items()->Count());
  const struct {
    const wchar_t* Caption;
    bool Checked;
  } items[] = {{L"Name", true}, {L"Size", false}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].Caption, menu->Items()->Items(i)->Caption());
    EXPECT_EQ(items[i].Checked, menu->Items()->Items(i)->Checked());
    // The tag holds the index of the column, which ties an item to its column.
    EXPECT_EQ(i, menu->Items()->Items(i)->Tag());
  }
  // Clicking the unchecked item shows its column. The menu is not updated by this check; the next
  // call refills it.
  menu->Items()->Items(1)->Click();
  EXPECT_TRUE(size->Visible());
  EXPECT_EQ(menu, Engine->CreateColumnsCustomizationMenu()) << "made once, filled anew";
  // The items are replaced on refilling; if they were appended there would be four.
  EXPECT_EQ(2, menu->Items()->Count());
  EXPECT_TRUE(menu->Items()->Items(1)->Checked());
}

TEST_F(KelpUIControlsTreeListSubClassRows, TheWheelScrollsByTheConfiguredLines) {
  for (int i = 0; i < 60; ++i)
    Add(L"row " + std::to_wstring(i));
  // The layout runs again after the rows are added, with a lower area, so that the 60 rows do not
  // fit and there is room to scroll.
  Layout(RECT{0, 0, 300, 200});
  // The height is measured from a laid out row, so the test does not depend on the font or the
  // DPI.
  const int rowHeight = kpRectHeight(Engine->ContentViewInfo()->Cells()->Items(1)->GetDisplayBounds());
  TKelpTreeListContentViewInfo* content = Engine->ContentViewInfo();
  Engine->OptionsBehavior()->SetMouseWheelScrollLines(3);
  Engine->MouseWheel(mwdDown, 0);
  EXPECT_EQ(3 * rowHeight, content->GetViewport().y);
  Engine->MouseWheel(mwdUp, 0);
  // Scrolling up by the same number of lines returns exactly to the top.
  EXPECT_EQ(0, content->GetViewport().y);
}
