/*
 * Checks how a tree list's drag and drop controller behaves while nodes, groups, column headers
 * and OLE data are dragged over the list. Most cases run without a window: a fixture builds rows
 * with a known order, works out points from the laid-out cells, feeds MouseDown, MouseMove and
 * MouseUp to the engine, and reads the controller's target, insert mode and cursor before it looks
 * at the resulting order. The layout has to come before any point is computed, and a press has to
 * be matched by a release or a cancel before the next drag. The last fixture moves the real cursor
 * over a shown form instead, and there GTick and GTicks let a timer act while OLE's drag loop
 * blocks the test.
 */
#include "Kelp.UI.Controls.TreeList.Controllers.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.UI.Controls.TreeList.h"
#include "Kelp/controls/FocusTestSupport.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.MessageFilter.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using KelpUIControlsTreeListControllers = TTreeListRowsTest;

// Only an exactly equal rectangle counts. One larger invalidation that covers both markers would
// not be found, which is how the test tells a narrow repaint from a wide one.
bool IsInvalidated(const std::vector<RECT>& rects, const RECT& rect) {
  return std::any_of(rects.begin(), rects.end(), [&](const RECT& r) { return EqualRect(&r, &rect) != 0; });
}

}  // namespace

TEST_F(KelpUIControlsTreeListControllers, ANewDropTargetRepaintsTheOldAndTheNewMarkerOnly) {
  TKelpTreeListNode* one = AddNode(L"one");
  TKelpTreeListNode* two = AddNode(L"two");
  Layout(RECT{0, 0, 300, 200});
  TKelpTreeListDragAndDropController* controller = Engine->TreeListDragAndDropController();
  TKelpTreeListDropTargetViewInfo* marker = Content()->DropTargetViewInfo();
  EXPECT_TRUE(controller->SetDropTarget(one, dtimInto));
  // Copied, because the same marker object serves every target and its bounds move on with the
  // next SetDropTarget.
  const RECT first = marker->Bounds();
  // Emptied so that what the list holds afterwards comes from the calls that follow, not from the
  // layout or the first target.
  Host.Invalidated.clear();
  EXPECT_FALSE(controller->SetDropTarget(one, dtimInto));
  EXPECT_TRUE(Host.Invalidated.empty()) << "nothing changed";
  EXPECT_TRUE(controller->SetDropTarget(two, dtimInto));
  EXPECT_TRUE(IsInvalidated(Host.Invalidated, first));
  EXPECT_TRUE(IsInvalidated(Host.Invalidated, marker->Bounds()));
  EXPECT_EQ(two, controller->DropTargetObject());
  // The controller has to drop its pointer by itself when the node is freed; nobody calls
  // SetDropTarget in between.
  kpFree(two);
  EXPECT_EQ(nullptr, controller->DropTargetObject()) << "a node that goes is no target any more";
}

// ---- The controller's drag state ------------------------------------------------------------

namespace {

// A controller whose default OLE drop target is a plain one, counted.
class TCountingDragAndDropController : public TKelpTreeListDragAndDropController {
  PLATFORM_CLASS(TCountingDragAndDropController, TKelpTreeListDragAndDropController)
public:
  using TKelpTreeListDragAndDropController::TKelpTreeListDragAndDropController;
  // The count stands at 1 once the list exists. A virtual call from the base constructor would not
  // reach this override, so the first target has to be made after the controller is fully
  // constructed.
  int Made = 0;
  TKelpDropTarget* CreateDefaultDropTarget() override {
    ++Made;
    return New<TKelpDropTarget>();
  }
};

class TCountingTreeList : public TKelpTreeListSubClass {
  PLATFORM_CLASS(TCountingTreeList, TKelpTreeListSubClass)
public:
  using TKelpTreeListSubClass::TKelpTreeListSubClass;
  // The list gets its controller from this override, and that is what makes the static_cast in the
  // fixture's Controller() valid.
  TKelpCompoundControlDragAndDropController* CreateDragAndDropController() override {
    return New<TCountingDragAndDropController>(this);
  }
};

class KelpUIControlsTreeListDragAndDropController : public TTreeListEngineTest {
protected:
  TKelpTreeListNode* One = nullptr;
  TKelpTreeListNode* Two = nullptr;

  // The counting list replaces Engine first, because the options, columns and nodes below go to
  // whichever engine is current. Column ordering is switched on so that a header can be dragged.
  void SetUp() override {
    Engine = MakeOwned<TCountingTreeList>(&Host);
    Engine->OptionsCustomizing()->SetColumnOrder(true);
    AddColumn(L"A");
    AddColumn(L"B");
    kpUpdating(*Engine, [&] {
      One = Engine->RootNode()->AddChild({L"one"});
      Two = Engine->RootNode()->AddChild({L"two"});
    });
    Layout(RECT{0, 0, 300, 200});
  }
  // The cast is unchecked. It holds only while Engine is the TCountingTreeList made in SetUp.
  TCountingDragAndDropController* Controller() const {
    return static_cast<TCountingDragAndDropController*>(Engine->TreeListDragAndDropController());
  }
  // A header drag past the threshold: a drag that runs until the release.
  void StartHeaderDrag() {
    // The second header is dragged 40 pixels to the right. It serves as a plain running drag that
    // has nothing to do with nodes, so a node target can be set or freed independently of it.
    const POINT start = MiddleOf(Header(1)->Bounds());
    Engine->MouseDown(mbLeft, ssLeft, start);
    Engine->MouseMove(ssLeft, POINT{start.x + 40, start.y});
  }
  void EndHeaderDrag() {
    // The point is worked out again from the header, so it matches the last move of
    // StartHeaderDrag only as long as the header has not moved in between.
    const POINT start = MiddleOf(Header(1)->Bounds());
    Engine->MouseUp(mbLeft, 0, POINT{start.x + 40, start.y});
  }
};

}  // namespace

// The number of targets made is followed through the whole case: 1 with the controller, 2 after
// the option is set, still 2 during the drag, 3 after it, still 3 while dropping and 4 at the end.
// A new target is due only when the option has changed, and it waits while the present one is in
// use.
TEST_F(KelpUIControlsTreeListDragAndDropController, TheDropTargetOptionMakesTheOleTargetAnewButNotDuringADrag) {
  EXPECT_EQ(1, Controller()->Made) << "made with the controller";
  TKelpDropTarget* first = Controller()->DropTarget();
  Engine->OptionsBehavior()->SetDropTarget(true);
  EXPECT_EQ(2, Controller()->Made);
  EXPECT_NE(first, Controller()->DropTarget());
  // A layout change alone is no reason for a new target, because the option is the same as when
  // the present one was made.
  Engine->Changed(cccnLayout);
  EXPECT_EQ(2, Controller()->Made) << "other changes keep it";

  StartHeaderDrag();
  ASSERT_TRUE(Controller()->IsActive());
  // The change is held back, not lost: the count stays at 2 here and reaches 3 at the first
  // Changed call after the release.
  Engine->OptionsBehavior()->SetDropTarget(false);
  EXPECT_EQ(2, Controller()->Made) << "the target in use stays while the drag runs";
  EndHeaderDrag();
  ASSERT_FALSE(Controller()->IsActive());
  // The end of the drag does not make the new target by itself in this case; some change has to
  // come along to bring it up to date.
  Engine->Changed(cccnLayout);
  EXPECT_EQ(3, Controller()->Made) << "made at the first change after the drag";

  // The dropping flag blocks the renewal just as a running drag does, although no drag is active
  // here.
  Controller()->SetDropping(true);
  Engine->OptionsBehavior()->SetDropTarget(true);
  EXPECT_EQ(3, Controller()->Made) << "nor while a drop is processed";
  Controller()->SetDropping(false);
  Engine->Changed(cccnLayout);
  EXPECT_EQ(4, Controller()->Made);
}

// The same event, the target node being freed, is tried with and without the dropping flag. With
// it only the pointer is cleared and the drag goes on; without it the drag is reset as well.
TEST_F(KelpUIControlsTreeListDragAndDropController, AnObjectThatGoesCancelsTheDragUnlessADropIsProcessed) {
  Controller()->SetDropTarget(Two, dtimAfter);
  Controller()->SetDropping(true);
  StartHeaderDrag();
  ASSERT_TRUE(Controller()->IsActive());
  kpFree(Two);
  EXPECT_TRUE(Controller()->IsActive()) << "a drop frees what it likes";
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  Controller()->SetDropping(false);
  // Only the object is forgotten when the node goes. The insert mode keeps its last value, so it
  // means nothing unless DropTargetObject is not null.
  EXPECT_EQ(dtimAfter, Controller()->InsertMode());

  Controller()->SetDropTarget(One, dtimBefore);
  kpFree(One);
  EXPECT_FALSE(Controller()->IsActive()) << "the drag is reset";
  EXPECT_FALSE(Controller()->IsPressed());
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  // The drag is already gone here, so this merely gives the engine the release that belongs to the
  // earlier press.
  EndHeaderDrag();
}

TEST_F(KelpUIControlsTreeListDragAndDropController, ADragStartsAfterTheDelayedEditGoes) {
  // With the last argument true the editor is only scheduled: a delay timer waits, and the
  // assertion below makes sure that there is something for the drag to cancel.
  Engine->EditingController()->StartEditing(One, nullptr, true);
  ASSERT_NE(nullptr, Engine->EditingController()->DelayTimer());
  StartHeaderDrag();
  EXPECT_TRUE(Controller()->IsActive());
  EXPECT_EQ(nullptr, Engine->EditingController()->DelayTimer()) << "the editor closes before the drag";
  EndHeaderDrag();
}

// ---- Drags driven through the engine -------------------------------------------------------

namespace {

// A list with flat rows of known sizes whose drags a case drives with presses and moves.
class TTreeListDragTest : public TTreeListRowsTest {
protected:
  TKelpTreeListDragAndDropController* Controller() const { return Engine->TreeListDragAndDropController(); }

  // The point X pixels into the row of the cell, in its upper or lower quarter.
  POINT InRow(int cell, int x, bool lower) const {
    // A quarter of the height keeps the point clear of the middle, where the upper and lower
    // halves meet. In a row from 20 to 40 the upper point is at 25 and the lower one at 35.
    const RECT row = CellRect(cell);
    return POINT{row.left + x, lower ? row.bottom - kpRectHeight(row) / 4 : row.top + kpRectHeight(row) / 4};
  }
  // Where the content of the row starts (its check box column), client coordinates.
  int ContentLeft(int cell) const { return CellRect(cell).left + RowOf(cell)->CheckBoxRect.left; }
  // A press at From and one move to To (past the threshold): the drag runs with the button held.
  void PressAndMove(POINT from, POINT to, TShiftState shift = 0) {
    // Shift holds only the modifier keys; the left button is added to both events, because a move
    // without it would not belong to a held press.
    Engine->MouseDown(mbLeft, ssLeft | shift, from);
    Engine->MouseMove(ssLeft | shift, to);
  }
  void Release(POINT p) { Engine->MouseUp(mbLeft, 0, p); }
  // One node in each group of Captions, in their order, laid out.
  std::vector<TKelpTreeListGroup*> MakeGroups(std::initializer_list<const wchar_t*> captions) {
    // Each group ends up with one node, so group i has its header at cell 2 * i and its node at
    // cell 2 * i + 1. With three captions the headers are cells 0, 2 and 4.
    std::vector<TKelpTreeListNode*> nodes;
    for (const wchar_t* caption : captions)
      nodes.push_back(AddNode(std::wstring(L"in ") + caption));
    Layout(RECT{0, 0, 300, 300});
    std::vector<TKelpTreeListGroup*> groups;
    for (size_t i = 0; i < nodes.size(); ++i)
      groups.push_back(PutInGroup(nodes[i], captions.begin()[i]));
    // Laid out once more, because putting nodes into groups adds header rows, and callers take
    // their points from the cells.
    Layout(RECT{0, 0, 300, 300});
    return groups;
  }
  // Reads the direct children only, in their present order, which makes the list a record of where
  // a drop has put them.
  static std::vector<std::wstring> Captions(TKelpTreeListNode* parent) {
    std::vector<std::wstring> captions;
    for (int i = 0; i < parent->ChildrenCount(); ++i)
      captions.push_back(parent->Children(i)->Values(0));
    return captions;
  }
};

using KelpUIControlsTreeListGroupDragSorting = TTreeListDragTest;

// a (expanded: a1, a2), b, c, d in a multi-select list with drag sorting.
class KelpUIControlsTreeListDragSorting : public TTreeListDragTest {
protected:
  TKelpTreeListNode *A = nullptr, *A1 = nullptr, *A2 = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
  // The rows' cells.
  static constexpr int kA = 0, kA1 = 1, kA2 = 2, kB = 3, kC = 4, kD = 5;

  void SetUp() override {
    TTreeListDragTest::SetUp();
    Engine->OptionsBehavior()->SetDragSorting(true);
    Engine->OptionsSelection()->SetMultiSelect(true);
    AddColumn(L"Name", 200);
    // The nodes are added as one update, with the expansion inside it, so the layout below sees
    // the finished tree.
    kpUpdating(*Engine, [&] {
      A = AddNode(L"a");
      A1 = AddNode(L"a1", A);
      A2 = AddNode(L"a2", A);
      B = AddNode(L"b");
      C = AddNode(L"c");
      D = AddNode(L"d");
      // The cell constants depend on this: with a collapsed, b would be cell 1 and not 3.
      A->SetExpanded(true);
    });
    Layout(RECT{0, 0, 300, 300});
  }
  // Adds to the selection and clears nothing, so a case that selects repeatedly has to call
  // SelectNone first.
  void Select(std::initializer_list<TKelpTreeListNode*> nodes) {
    kpUpdating(*Engine, [&] {
      for (TKelpTreeListNode* node : nodes)
        node->SetSelected(true);
    });
  }
};

}  // namespace

// A drop below the last child is ambiguous: it can mean after that child or after its parent. The
// horizontal position settles it, with the start of the child's content as the boundary.
TEST_F(KelpUIControlsTreeListDragSorting, LeftOfTheIndentationAtTheBottomOfASubtreeTheDropClimbsToItsParent) {
  Engine->OptionsBehavior()->SetDragSortingAllowChangeLevel(true);
  Select({C, D});
  // The press is on c, but c and d are both selected, so both travel. The target is 2 pixels left
  // of a2's content in the lower part of its row.
  PressAndMove(InRow(kC, 20, false), InRow(kA2, ContentLeft(kA2) - 2, true));
  ASSERT_TRUE(Controller()->IsActive());
  EXPECT_EQ(A, Controller()->DropTargetObject()) << "a2's parent, not a2";
  EXPECT_EQ(dtimAfter, Controller()->InsertMode());
  EXPECT_EQ(crDrag, Controller()->Cursor());
  // The marker lies under the whole subtree.
  const RECT marker = Content()->DropTargetViewInfo()->Bounds();
  // The marker is centred on the row's bottom edge, so its middle is compared and its thickness
  // does not matter.
  EXPECT_EQ(CellRect(kA2).bottom, (marker.top + marker.bottom) / 2);
  // The marker starts at a's content, which shows the user the level at which the nodes will land.
  EXPECT_EQ(ContentLeft(kA), marker.left);

  // Right of a2's content start the drop stays at a2's level.
  Engine->MouseMove(ssLeft, InRow(kA2, ContentLeft(kA2) + 4, true));
  EXPECT_EQ(A2, Controller()->DropTargetObject());

  // Moved back first, because the step before has made a2 the target and the release should drop
  // after a.
  Engine->MouseMove(ssLeft, InRow(kA2, ContentLeft(kA2) - 2, true));
  Release(InRow(kA2, ContentLeft(kA2) - 2, true));
  EXPECT_FALSE(Controller()->IsActive());
  // c and d land after a and its whole subtree, before b, and keep their own order.
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"c", L"d", L"b"}), Captions(Engine->RootNode()));
  EXPECT_EQ((std::vector<std::wstring>{L"a1", L"a2"}), Captions(A));
  EXPECT_EQ(nullptr, Controller()->DropTargetObject()) << "the marker goes with the drag";
}

TEST_F(KelpUIControlsTreeListDragSorting, ChangingTheLevelMovesTheNodesIntoTheSubtree) {
  Engine->OptionsBehavior()->SetDragSortingAllowChangeLevel(true);
  Select({C, D});
  // Right of the content start a1 itself is the target, so the nodes go after it as a's children
  // and a2 moves to the end.
  const POINT target = InRow(kA1, ContentLeft(kA1) + 4, true);
  PressAndMove(InRow(kC, 20, false), target);
  EXPECT_EQ(A1, Controller()->DropTargetObject());
  Release(target);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), Captions(Engine->RootNode()));
  EXPECT_EQ((std::vector<std::wstring>{L"a1", L"c", L"d", L"a2"}), Captions(A));
  EXPECT_TRUE(A->Expanded());
}

// In three of these cases b would stay where it is: before c and after a both describe its present
// place, and it cannot go into itself. The remaining case fails because a1 and b have different
// parents.
TEST_F(KelpUIControlsTreeListDragSorting, RefusedDropsShowTheNoDropCursorAndChangeNothing) {
  const struct {
    const char* Name;
    bool DifferentParents;
    int Cell;
    bool Lower;
  } cases[] = {
      // without DragSortingAllowChangeLevel the dragged nodes must share one parent
      {"different parents", true, kD, true},
      {"before the next sibling", false, kC, false},
      {"after the previous sibling", false, kA, true},
      {"into the node itself", false, kB, true},
  };
  int x = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Selections would otherwise pile up from case to case, and a leftover a1 would turn the later
    // cases into refusals for different parents.
    Engine->SelectNone();
    Select(c.DifferentParents ? std::initializer_list<TKelpTreeListNode*>{A1, B}
                              : std::initializer_list<TKelpTreeListNode*>{B});
    // Each press lies apart from the one before: no case makes a double click.
    x += 10;
    const POINT target = InRow(c.Cell, x, c.Lower);
    PressAndMove(InRow(kB, x, false), target);
    // A refusal does not end the drag. It stays active with another cursor, since the next move
    // may reach an allowed place.
    ASSERT_TRUE(Controller()->IsActive());
    EXPECT_EQ(crNoDrop, Controller()->Cursor());
    Release(target);
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c", L"d"}), Captions(Engine->RootNode()));
    EXPECT_EQ((std::vector<std::wstring>{L"a1", L"a2"}), Captions(A));
  }
}

// Destroying the list must cancel the drag and not complete it, even though the cursor is over a
// place where a drop would be possible.
TEST_F(KelpUIControlsTreeListDragSorting, FreeingTheListDuringADragEndsItWithoutADrop) {
  int sorted = 0;
  struct TCount {
    int* Sorted;
    void Count(TObject*) { ++*Sorted; }
  } count{&sorted};
  Engine->OnDragSorting = TNotifyEvent::Bind<&TCount::Count>(&count);
  Select({B});
  PressAndMove(InRow(kB, 20, false), InRow(kD, 20, true));
  // Without a drop target at this moment the count of 0 below would prove nothing, because there
  // would be no drop to suppress.
  ASSERT_NE(nullptr, kpDynamicCast<TKelpTreeListCustomDragSortingObject>(Controller()->DragObject())->DropTarget());
  // The list goes while count and sorted still exist, so an event raised from its destructor would
  // be counted.
  Engine.reset();
  EXPECT_EQ(0, sorted);
}

// Follows the order of the events in one sorted move: the node is asked about while hovering,
// again at the drop, and OnDragSorting comes last. The handlers leave the bool they are given
// untouched, so the move keeps the list's own verdict.
TEST_F(KelpUIControlsTreeListDragSorting, AnAllowedMoveShowsTheDragCursorAndRaisesTheEvents) {
  std::vector<std::wstring> events;
  struct TLog {
    std::vector<std::wstring>* Events;
    void Over(TObject*, TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode, bool&) {
      Events->push_back(L"over " + node->Values(0) + L" " + std::to_wstring(mode));
    }
    void Drop(TObject*, TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode, bool&) {
      Events->push_back(L"drop " + node->Values(0) + L" " + std::to_wstring(mode));
    }
    void Sorted(TObject*) { Events->push_back(L"sorting"); }
  } log{&events};
  Engine->OnDragSortingNodeOver = TKelpTreeListDragSortingNodeOverEvent::Bind<&TLog::Over>(&log);
  Engine->OnDragSortingNodeDrop = TKelpTreeListDragSortingNodeDropEvent::Bind<&TLog::Drop>(&log);
  Engine->OnDragSorting = TNotifyEvent::Bind<&TLog::Sorted>(&log);
  Select({B});
  const POINT target = InRow(kD, 20, true);
  PressAndMove(InRow(kB, 20, false), target);
  EXPECT_EQ(crDrag, Controller()->Cursor());
  Release(target);
  // The 1 is dtimAfter, from the lower part of d's row. There is one over event for one move; the
  // release adds none.
  EXPECT_EQ((std::vector<std::wstring>{L"over d 1", L"drop d 1", L"sorting"}), events);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"c", L"d", L"b"}), Captions(Engine->RootNode()));
}

// Groups are sorted by their headers. The drag begins on the third header with the second group
// selected too, so both move and keep their order: 1, 2, 3 becomes 2, 3, 1.
TEST_F(KelpUIControlsTreeListGroupDragSorting, DraggingTheSelectedGroupsBeforeAnotherReordersThem) {
  Engine->OptionsBehavior()->SetDragSorting(true);
  Engine->OptionsSelection()->SetMultiSelect(true);
  const std::vector<TKelpTreeListGroup*> groups = MakeGroups({L"1", L"2", L"3"});
  TKelpTreeListGroup *one = groups[0], *two = groups[1], *three = groups[2];
  ASSERT_EQ(6, CellCount());
  // Makes sure that cell 4 really is the third group's header, because the press below relies on
  // it.
  ASSERT_EQ(three, Cell(4)->Data());
  kpUpdating(*Engine, [&] {
    two->SetSelected(true);
    three->SetSelected(true);
  });
  const POINT target = InRow(0, 30, false);
  PressAndMove(InRow(4, 30, false), target);
  ASSERT_TRUE(Controller()->IsActive());
  EXPECT_EQ(one, Controller()->DropTargetObject());
  EXPECT_EQ(dtimBefore, Controller()->InsertMode());
  EXPECT_EQ(crDrag, Controller()->Cursor());
  Release(target);
  ASSERT_EQ(3, Engine->Groups()->Count());
  EXPECT_EQ(two, Engine->Groups()->GetItem(0));
  EXPECT_EQ(three, Engine->Groups()->GetItem(1));
  EXPECT_EQ(one, Engine->Groups()->GetItem(2));
  // The groups-reordered change brings the rows into the groups' new order.
  EXPECT_EQ(two, Cell(0)->Data());
  EXPECT_EQ(three, Cell(2)->Data());
  EXPECT_EQ(one, Cell(4)->Data());
}

// A node inside a group stands for the whole group as a target, so dropping the second header on
// the first group's node is judged as a group move.
TEST_F(KelpUIControlsTreeListGroupDragSorting, GroupDropsThatChangeNothingAreRefused) {
  Engine->OptionsBehavior()->SetDragSorting(true);
  TKelpTreeListGroup* one = MakeGroups({L"1", L"2"})[0];
  // The second group's header (cell 2) dragged onto the first group's node: after the first
  // group, where it is already.
  const POINT target = InRow(1, 30, false);
  PressAndMove(InRow(2, 30, false), target);
  ASSERT_TRUE(Controller()->IsActive());
  EXPECT_EQ(crNoDrop, Controller()->Cursor());
  Release(target);
  EXPECT_EQ(one, Engine->Groups()->GetItem(0));
}

// OLE's drag loop reads the real buttons: on the display, where no other case holds one.
using KelpUIControlsTreeListGroupDragSortingOnDisplay = TTreeListDragTest;

TEST_F(KelpUIControlsTreeListGroupDragSortingOnDisplay, AnOleDragOfAGroupSelectsItFirst) {
  Engine->OptionsBehavior()->SetDropSource(true);
  Engine->OptionsBehavior()->SetDragSorting(true);
  Engine->OptionsSelection()->SetMultiSelect(true);
  const std::vector<TKelpTreeListGroup*> groups = MakeGroups({L"1", L"2"});
  // A node of the other group is selected beforehand, so the case shows that the drag replaces the
  // selection and does not add to it.
  groups[0]->Links()->First()->SetSelected(true);
  // In place before the press, because PressAndMove does not return until the drag loop inside it
  // has ended.
  THangGuard guard;
  // Under Wine the drag loop runs inside the start; with no real button held it ends at once.
  PressAndMove(InRow(2, 30, false), InRow(0, 30, false));
  EXPECT_TRUE(groups[1]->GetSelected());
  EXPECT_FALSE(groups[0]->GetSelected()) << "the group alone";
  EXPECT_FALSE(Controller()->IsActive()) << "the drag ended with its loop";
  // The pointer to the running OLE operation has to be gone with the loop, or the controller would
  // keep hold of a finished drag.
  EXPECT_EQ(nullptr, Controller()->DropSourceOperation());
  Release(InRow(0, 30, false));
}

namespace {

// Five rows in a multi-select list with one column 200 wide.
class KelpUIControlsTreeListSelectionRect : public TTreeListDragTest {
protected:
  void SetUp() override {
    TTreeListDragTest::SetUp();
    Engine->OptionsSelection()->SetMultiSelect(true);
    AddColumn(L"Name", 200);
    kpUpdating(*Engine, [&] {
      for (const wchar_t* caption : {L"one", L"two", L"three", L"four", L"five"})
        AddNode(caption);
    });
    Layout(RECT{0, 0, 300, 300});
  }
  // Sorted by caption, so the comparison does not depend on the order in which the band picked the
  // rows up. This is why the expected lists read five, four, three.
  std::vector<std::wstring> Selected() const {
    std::vector<std::wstring> captions;
    for (int i = 0; i < Engine->Selection()->Count(); ++i)
      captions.push_back(Engine->Selection()->Items(i)->Values(0));
    std::sort(captions.begin(), captions.end());
    return captions;
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListSelectionRect, AShiftDragFromTheEmptyAreaSelectsTheRowsTheBandMeets) {
  Engine->RootNode()->Children(0)->SetSelected(true);  // a selection before the band goes
  // The start is 30 pixels below the last row. Nothing lies under the press, so the drag cannot
  // take hold of a row.
  const POINT start{60, CellRect(4).bottom + 30};
  PressAndMove(start, InRow(2, 20, false), ssShift);
  ASSERT_TRUE(Controller()->IsActive());
  EXPECT_EQ((std::vector<std::wstring>{L"five", L"four", L"three"}), Selected()) << "rows 2 to 4";
  const RECT band = Content()->SelectionRect();
  EXPECT_FALSE(IsRectEmpty(&band));

  // The band grows up into the second row's lower part. Touching a row is enough; it need not be
  // covered completely.
  Engine->MouseMove(ssLeft | ssShift, InRow(1, 20, true));
  EXPECT_EQ((std::vector<std::wstring>{L"five", L"four", L"three", L"two"}), Selected());
  // Now the band spans only 5 pixels, from 25 to 30 below the last row. The rows it had met are
  // deselected again, so the selection follows the present band and does not accumulate.
  Engine->MouseMove(ssLeft | ssShift, POINT{60, start.y - 5});
  EXPECT_TRUE(Selected().empty()) << "a band that meets no row selects nothing";
  Engine->MouseMove(ssLeft | ssShift, InRow(2, 20, false));
  Release(InRow(2, 20, false));
  EXPECT_EQ((std::vector<std::wstring>{L"five", L"four", L"three"}), Selected());
  const RECT after = Content()->SelectionRect();
  EXPECT_TRUE(IsRectEmpty(&after)) << "the band goes at the end";
}

// The column is 200 wide, so its right quarter starts at 150: 180 lies within it, while 40, 50 and
// 60 do not and need Shift alone to start a band. The presses are also apart from each other, so
// no two of them pass for a double click.
TEST_F(KelpUIControlsTreeListSelectionRect, ARowDragStartsTheBandFromTheColumnsRightQuarterOrWithShift) {
  const struct {
    const char* Name;
    int X;
    TShiftState Shift;
    bool Band;
  } cases[] = {
      {"left part", 40, 0, false},
      {"right quarter", 180, 0, true},
      {"left part with Shift", 50, ssShift, true},
      // exactly Shift: with Ctrl too the row moves
      {"left part with Shift and Ctrl", 60, ssShift | ssCtrl, false},
  };
  Engine->OptionsBehavior()->SetDragSorting(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->SelectNone();
    // Every case starts with the first row selected, so that without a band there is a selected
    // row to move.
    Engine->RootNode()->Children(0)->SetSelected(true);
    PressAndMove(InRow(0, c.X, false), InRow(2, c.X, true), c.Shift);
    auto* drag = kpDynamicCast<TKelpTreeListNodeDragObject>(Controller()->DragObject());
    ASSERT_NE(nullptr, drag);
    EXPECT_EQ(c.Band, drag->IsSelectionRect());
    // A drag is either a band or a move of rows, and only a move has a place to drop.
    EXPECT_EQ(c.Band, drag->DropTarget() == nullptr);
    if (c.Band) {
      EXPECT_EQ((std::vector<std::wstring>{L"one", L"three", L"two"}), Selected());
    }
    WORD escape = VK_ESCAPE;
    // Cancelled before the release because drag sorting is on: a completed move would reorder the
    // rows and spoil the following cases.
    Engine->KeyDown(escape, 0);
    EXPECT_FALSE(Controller()->IsActive());
    Release(InRow(2, c.X, true));
  }
}

// ---- Column drags ------------------------------------------------------------------------------

namespace {

class KelpUIControlsTreeListColumnDrag : public TTreeListDragTest {
protected:
  void SetUp() override {
    TTreeListDragTest::SetUp();
    Engine->OptionsCustomizing()->SetColumnWidth(true);
    Engine->OptionsCustomizing()->SetColumnOrder(true);
    for (const wchar_t* caption : {L"A", L"B", L"C"})
      AddColumn(caption, 80);
    AddNode(L"one");
  }
  // Inside the resize zone at the header's right edge.
  POINT ResizeZone(int visibleIndex) const {
    // Two pixels inside the right edge, at mid-height. A press at the middle of the same header
    // starts a move of the column instead.
    const RECT r = Header(visibleIndex)->Bounds();
    return POINT{r.right - 2, (r.top + r.bottom) / 2};
  }
  TKelpTreeListColumn* Column(int index) const { return Engine->Columns()->Items(index); }
};

}  // namespace

// The list is laid out at 144 dpi, where a stored width of 80 is shown as 80 * 144 / 96 = 120. The
// drag works in shown pixels, and the column stores the result converted back to 96 dpi.
TEST_F(KelpUIControlsTreeListColumnDrag, WithoutAutoWidthTheStoredWidthIsTheUnscaledResult) {
  Layout(RECT{0, 0, 600, 300}, 144);
  ASSERT_EQ(120, Header(0)->Width);
  const POINT start = ResizeZone(0);
  PressAndMove(start, POINT{start.x + 25, start.y});
  ASSERT_TRUE(kpDynamicCast<TKelpTreeListColumnDragResizeObject>(Controller()->DragObject()) != nullptr);
  // 145 shown pixels are about 96.7 at 96 dpi, so the stored whole number cannot give back exactly
  // 145.
  EXPECT_EQ(kpDpiUnscale(120 + 25, 144), Column(0)->Width());
  EXPECT_EQ(80, Column(1)->Width()) << "the next column keeps its width";
  // The width made (145 unscaled and scaled again) is what the drag moved; the next move goes on
  // from there.
  Engine->MouseMove(ssLeft, POINT{start.x + 40, start.y});
  // The 40 is counted from the press and not from the previous move. The rounding of the first
  // step must not add up in the second.
  EXPECT_EQ(kpDpiUnscale(120 + 40, 144), Column(0)->Width());
  Release(POINT{start.x + 40, start.y});
}

// With auto width the dragged edge only shifts space between the two columns beside it; the third
// is not touched.
TEST_F(KelpUIControlsTreeListColumnDrag, WithAutoWidthTheNeighboursKeepTheirTotal) {
  Engine->OptionsView()->Columns()->SetAutoWidth(true);
  Layout(RECT{0, 0, 304, 300});
  const int shownTotal = Header(0)->Width + Header(1)->Width;
  const int others = Header(2)->Width;
  for (const int move : {30, -50}) {
    SCOPED_TRACE(move);
    // Taken anew in each pass, because the drag before has moved the edge.
    const POINT start = ResizeZone(0);
    PressAndMove(start, POINT{start.x + move, start.y});
    // Read after the first move and not before the press. The stored total is expected to hold
    // from one move of a drag to the next, whatever the first move made of it.
    const int storedTotal = Column(0)->Width() + Column(1)->Width();
    Engine->MouseMove(ssLeft, POINT{start.x + move - 7, start.y});
    Release(POINT{start.x + move - 7, start.y});
    EXPECT_EQ(storedTotal, Column(0)->Width() + Column(1)->Width());
    EXPECT_EQ(shownTotal, Header(0)->Width + Header(1)->Width);
    EXPECT_EQ(others, Header(2)->Width);
  }
  // The first pass ends 30 - 7 = 23 pixels to the right and the second 50 + 7 = 57 to the left, so
  // the edge finishes 34 pixels left of where it began.
  EXPECT_LT(Header(0)->Width, Header(1)->Width) << "the last move shrank the first column";
}

TEST_F(KelpUIControlsTreeListColumnDrag, AHeaderDroppedOnAnotherTakesItsPlaceAndOffTheStripIsHiddenOnlyWithVisibility) {
  Layout(RECT{0, 0, 400, 300});
  // Onto the third header: the mark at its right edge.
  POINT start = MiddleOf(Header(0)->Bounds());
  POINT target = MiddleOf(Header(2)->Bounds());
  PressAndMove(start, target);
  auto* drag = kpDynamicCast<TKelpTreeListColumnDragMoveObject>(Controller()->DragObject());
  ASSERT_NE(nullptr, drag);
  // The mark is one pixel wide and covers the last pixel column of the target header, which says
  // that the dragged column will go behind it.
  EXPECT_EQ(Header(2)->Bounds().right - 1, drag->InsertMarkRect().left);
  EXPECT_EQ(1, kpRectWidth(drag->InsertMarkRect()));
  EXPECT_EQ(crDefault, Controller()->Cursor());
  {
    // Painted before the release, since the mark exists only while the drag runs.
    TOwned<TKelpDib> dib = Paint(400, 300);
    // GDI does not fill in the alpha of 32-bit pixels, so this has to come before the picture is
    // written and its pixels are compared.
    kpMakeGdiDrawnOpaque(dib->GetCanvas(), RECT{0, 0, 400, 300});
    WriteSamplePicture(dib.get(), L"treelist-column-insert-mark.png");
    const RECT mark = drag->InsertMarkRect();
    // The arrow at the top reaches out of the line on both sides.
    EXPECT_EQ(PixelAt(dib.get(), mark.left, mark.top + 1), PixelAt(dib.get(), mark.left - 2, mark.top + 1));
    // Halfway down there is only the thin line, so two pixels to its left the header's own colour
    // shows.
    EXPECT_NE(PixelAt(dib.get(), mark.left, (mark.top + mark.bottom) / 2),
              PixelAt(dib.get(), mark.left - 2, (mark.top + mark.bottom) / 2));
  }
  Release(target);
  // The column keeps its index in the collection and only its draw index changes, from 0 to 2.
  // That is why Column(0) is still A although Header(0) now shows B.
  EXPECT_EQ(2, Column(0)->DrawIndex());
  EXPECT_EQ(L"B", Header(0)->Column()->Caption());

  // The pass without visibility comes first, as its drop is refused and leaves B in front for the
  // second pass, which then hides it.
  for (const bool visibility : {false, true}) {
    SCOPED_TRACE(visibility);
    Engine->OptionsCustomizing()->SetColumnVisibility(visibility);
    start = MiddleOf(Header(0)->Bounds());
    // Apart from the press before: no double click.
    start.x += visibility ? 10 : 20;
    target = POINT{start.x, Bar()->Bounds().bottom + 60};
    PressAndMove(start, target);
    EXPECT_EQ(visibility ? crDragRemove : crNoDrop, Controller()->Cursor());
    // Away from the header strip there is no position between headers to point at, so the mark is
    // empty whether or not the drop would hide the column.
    EXPECT_TRUE(IsRectEmpty(&static_cast<TKelpTreeListColumnDragMoveObject*>(Controller()->DragObject())->InsertMarkRect()));
    Release(target);
    // Column(1) is B, the header dragged in both passes.
    EXPECT_EQ(!visibility, Column(1)->Visible());
  }
}

TEST_F(KelpUIControlsTreeListColumnDrag, DeletingTheDraggedColumnEndsItsDrag) {
  // The start points are functions so that they are worked out inside the loop, after each pass
  // has laid the list out again.
  const struct {
    const char* Name;
    std::function<POINT()> Start;
  } drags[] = {
      {"resize", [&] { return ResizeZone(0); }},
      {"move", [&] { return MiddleOf(Header(0)->Bounds()); }},
  };
  for (const auto& drag : drags) {
    SCOPED_TRACE(drag.Name);
    Layout(RECT{0, 0, 400, 300});
    // Focused so that the case also covers the focus: it must not keep pointing at the column
    // freed below.
    Engine->SetFocusedColumn(Column(0));
    ASSERT_EQ(Column(0), Engine->FocusedColumn());
    const POINT start = drag.Start();
    PressAndMove(start, POINT{start.x + 20, start.y});
    ASSERT_TRUE(Controller()->IsActive());
    const int secondWidth = Column(1)->Width();
    kpFree(Column(0));
    EXPECT_FALSE(Controller()->IsActive()) << "the drag of a column that went ends with it";
    EXPECT_EQ(nullptr, Engine->FocusedColumn());
    // The mouse goes on after the column has gone. If the resize were still alive, this move could
    // reach the column that now has index 0.
    Engine->MouseMove(ssLeft, POINT{start.x + 40, start.y});
    Release(POINT{start.x + 40, start.y});
    // Column(0) is the former second column here, because the indexes moved down when the first
    // one was freed.
    EXPECT_EQ(secondWidth, Column(0)->Width()) << "the next column stays as it was";
    // Brings the list back to three columns for the second pass; the Layout at its start gives the
    // new one a header.
    Engine->Columns()->Add()->SetWidth(80);
  }
}

// ---- The list as an OLE drop target ------------------------------------------------------------

namespace {

// a (expanded: a1, a2), b (collapsed, with b1) in a list that takes OLE drops.
class KelpUIControlsTreeListDropTarget : public TTreeListDragTest {
protected:
  TKelpTreeListNode *A = nullptr, *A2 = nullptr, *B = nullptr;
  std::vector<std::wstring> Events;

  // The option is set before any case asks for Target(), because changing it replaces the
  // controller's drop target. The rows shown are a, a1, a2 and b as cells 0 to 3; b1 stays hidden
  // until b expands.
  void SetUp() override {
    TTreeListDragTest::SetUp();
    Engine->OptionsBehavior()->SetDropTarget(true);
    AddColumn(L"Name", 250);
    kpUpdating(*Engine, [&] {
      A = AddNode(L"a");
      AddNode(L"a1", A);
      A2 = AddNode(L"a2", A);
      B = AddNode(L"b");
      AddNode(L"b1", B);
      A->SetExpanded(true);
    });
    Layout(RECT{0, 0, 300, 300});
    Engine->OnDropOver = TKelpTreeListDropOverEvent::Bind<&KelpUIControlsTreeListDropTarget::DropOver>(this);
    Engine->OnDrop = TKelpTreeListDropEvent::Bind<&KelpUIControlsTreeListDropTarget::Drop>(this);
  }
  TKelpTreeListDropTarget* Target() const { return kpDynamicCast<TKelpTreeListDropTarget>(Controller()->DropTarget()); }
  bool Over(POINT client) {
    std::wstring hint;
    // Starts as allowed, so a false result comes from the target's own refusal. The point is
    // converted because DoOver expects screen coordinates, as OLE supplies them.
    bool allow = true;
    TKelpDropAction action = daCopy;
    Target()->DoOver(0, Engine->ClientToScreen(client), hint, allow, action);
    return allow;
  }
  // A null target is a valid place: it stands for the end of the list, as when the cursor is over
  // the empty area.
  static std::wstring Name(TKelpTreeListNode* node) { return node != nullptr ? node->Values(0) : L"(end)"; }
  // Target and mode arrive by reference, so a handler could redirect the drop. This one only
  // records them and leaves the list's own choice in force.
  void DropOver(TObject*, TKelpDropTarget*, TShiftState, TKelpTreeListNode*& target,
                TKelpTreeListDropTargetInsertMode& mode, bool&) {
    Events.push_back(L"over " + Name(target) + L" " + std::to_wstring(mode));
  }
  void Drop(TObject*, TKelpDropTarget* data, TKelpDropAction, TKelpTreeListNode* target,
            TKelpTreeListDropTargetInsertMode mode) {
    // The extra words record the state during the event: " dropping" must appear, as the flag is
    // set only around the drop, and " (other data)" must not, as the data handed over should be
    // the list's own target.
    Events.push_back(L"drop " + Name(target) + L" " + std::to_wstring(mode) +
                     (Controller()->IsDropping() ? L" dropping" : L"") + (data == Target() ? L"" : L" (other data)"));
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListDropTarget, TheRowUnderTheCursorAndItsHalfChooseWhereADropLands) {
  ASSERT_NE(nullptr, Target());
  const RECT a2 = CellRect(2);
  const int a2Content = ContentLeft(2);
  // The points are computed once for the whole table, which works because no case changes the
  // layout. The last two are one pixel left and right of a2's content start, so they pin the exact
  // boundary between a drop after a and one after a2.
  const struct {
    const char* Name;
    bool CreateLevel;
    POINT Point;
    bool Allowed;
    TKelpTreeListNode* Target;
    TKelpTreeListDropTargetInsertMode Mode;
  } cases[] = {
      {"empty area: the end", false, POINT{50, 250}, true, nullptr, dtimAfter},
      {"upper half", false, InRow(3, 40, false), true, B, dtimBefore},
      {"lower half", false, InRow(3, 40, true), true, B, dtimAfter},
      {"expanded node, lower half", false, InRow(0, 40, true), true, A, dtimAfter},
      {"a header", false, MiddleOf(Header(0)->Bounds()), false, nullptr, dtimInto},
      {"expanded node, lower half, levels", true, InRow(0, 40, true), true, A, dtimInto},
      {"far right of the text", true, POINT{a2Content + 3 * kpRectHeight(a2), a2.top + 2}, true, A2, dtimInto},
      {"left of the content at a subtree's bottom", true, POINT{a2Content - 1, a2.bottom - 2}, true, A, dtimAfter},
      {"right of the content at a subtree's bottom", true, POINT{a2Content + 1, a2.bottom - 2}, true, A2, dtimAfter},
  };
  Target()->DoEnter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The option decides whether a drop may go into a node. The lower half of the expanded a means
    // after it when the option is off and into it when it is on.
    Engine->OptionsBehavior()->SetDropTargetAllowCreateLevel(c.CreateLevel);
    Events.clear();
    EXPECT_EQ(c.Allowed, Over(c.Point));
    EXPECT_EQ(c.Target, Controller()->DropTargetObject());
    EXPECT_EQ(c.Mode, Controller()->InsertMode());
    if (c.Allowed) {
      EXPECT_EQ(std::vector<std::wstring>{L"over " + Name(c.Target) + L" " + std::to_wstring(c.Mode)}, Events);
    } else {
      EXPECT_TRUE(Events.empty()) << "OnDropOver only for an allowed place";
    }
  }
  // The last case of the table has left a2 as the target, so the cursor is brought over b before
  // the drop.
  Over(InRow(3, 40, true));
  // Cleared after the hover, so that the comparison below covers the drop alone.
  Events.clear();
  Target()->DoDrop(0, Engine->ClientToScreen(InRow(3, 40, true)), daCopy);
  EXPECT_EQ(std::vector<std::wstring>{L"drop b 1 dropping"}, Events);
  EXPECT_FALSE(Controller()->IsDropping());
  // Leaving has to clean up what entering and hovering set up: the target with its marker, and the
  // expand timer.
  Target()->DoLeave();
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  EXPECT_EQ(nullptr, Target()->ExpandTimer());
}

TEST_F(KelpUIControlsTreeListDropTarget, HoveringACollapsedNodeForTheExpandTimeExpandsIt) {
  Target()->DoEnter();
  ASSERT_NE(nullptr, Target()->ExpandTimer());
  EXPECT_FALSE(Target()->ExpandTimer()->Enabled()) << "made stopped";
  EXPECT_EQ(1000u, Target()->ExpandTimer()->Interval());
  Over(InRow(3, 40, false));
  TKelpTimer* timer = Target()->ExpandTimer();
  EXPECT_TRUE(timer->Enabled()) << "restarted by the new target";
  // The handler is called directly, so the case does not wait for the interval of 1000 or need a
  // message loop.
  timer->OnTimer()(timer);
  EXPECT_TRUE(B->Expanded());
  // The timer stops itself after expanding the node, so it works once for each new target.
  EXPECT_FALSE(timer->Enabled());
  Target()->DoLeave();
}

TEST_F(KelpUIControlsTreeListDropTarget, ADragOfThisListIsRefusedWithoutDragSorting) {
  Engine->OptionsCustomizing()->SetColumnOrder(true);
  const POINT start = MiddleOf(Header(0)->Bounds());
  // A header drag serves as a drag that comes from this list itself. Drag sorting is off, so the
  // drop target refuses it even though the same point on b accepts data from elsewhere.
  PressAndMove(start, POINT{start.x + 30, start.y});
  ASSERT_TRUE(Controller()->IsActive());
  Target()->DoEnter();
  EXPECT_FALSE(Over(InRow(3, 40, true)));
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  // A refused place does not even reach OnDropOver, so a handler has no chance to allow it.
  EXPECT_TRUE(Events.empty());
  Target()->DoLeave();
  Release(POINT{start.x + 30, start.y});
}

// ---- Real drags on the display ---------------------------------------------------------------

namespace {

// Told of the drag's begin and end; the drag loop runs while it is there.
class TDropOperation : public TKelpUnknownObject, public IKelpDropSourceOperation {
  // The object is a local variable of the test, so its lifetime must not depend on references that
  // OLE takes and releases.
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    // The operation's own interface is tried first; any other request goes on to the base class.
    return kpFindInterface<IKelpDropSourceOperation>(this, iid, obj) ? S_OK : TKelpUnknownObject::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE DropSourceBegin() override {}
  // Kept for the test to read after the loop. It stays 0 if the drag ends without an accepted
  // drop.
  void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState) override { Actions = actions; }
  TKelpDropActions Actions = 0;
};

// What the thread timer does at each tick of OLE's loop.
std::function<void(int)> GTick;
int GTicks = 0;
// Called when the drag loop dispatches the timer's message, on the thread that is blocked in the
// drag. Ticks are numbered from 1 and counted only while GTick is set.
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  if (GTick)
    GTick(++GTicks);
}

// A tree list on a form: a (expanded: a1, a2), b (collapsed, with b1), c, d.
class KelpUIControlsTreeListDragAndDropOnDisplay : public testing::Test {
protected:
  THangGuard Guard{60000};
  TOwned<TForm> Form;
  // List is created with the form as its owner and Engine comes from List, so neither pointer may
  // be used once TearDown has reset Form.
  TKelpCustomTreeList* List = nullptr;
  TKelpTreeListSubClass* Engine = nullptr;
  TKelpTreeListNode *A = nullptr, *A2 = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
  std::vector<std::wstring> Events;

  void SetUp() override {
    // Parked away from the place where the form will appear, so no row is under the cursor when it
    // opens.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(700, 300, 320, 300);
    List = New<TKelpCustomTreeList>(Form.get());
    List->SetParent(Form.get());
    List->SetBounds(0, 0, 320, 300);
    Engine = List->TreeList();
    TKelpTreeListColumn* column = Engine->Columns()->Add();
    column->SetWidth(280);
    kpUpdating(*Engine, [&] {
      A = Engine->RootNode()->AddChild({L"a"});
      A->AddChild({L"a1"});
      A2 = A->AddChild({L"a2"});
      B = Engine->RootNode()->AddChild({L"b"});
      B->AddChild({L"b1"});
      C = Engine->RootNode()->AddChild({L"c"});
      D = Engine->RootNode()->AddChild({L"d"});
      A->SetExpanded(true);
    });
    Engine->OnDropOver = TKelpTreeListDropOverEvent::Bind<&KelpUIControlsTreeListDragAndDropOnDisplay::DropOver>(this);
    Engine->OnDrop = TKelpTreeListDropEvent::Bind<&KelpUIControlsTreeListDragAndDropOnDisplay::Drop>(this);
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    // Cleared first, because the function holds references to locals of a test that has already
    // returned.
    GTick = nullptr;
    // A case that stopped at a failed assertion may still hold the real button, and that would
    // reach the cases after it. It is released while the form still exists.
    SendLeftButton(false);
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }

  RECT RowOf(TObject* object) {
    // Pending messages are handled first, so the bounds belong to the present layout. An object
    // without a cell records a failure and gives an empty rectangle.
    PumpPendingMessages();
    TKelpCompoundControlBaseContentCell* cell = nullptr;
    EXPECT_TRUE(Engine->ContentViewInfo()->FindCell(object, cell));
    return cell != nullptr ? cell->GetDisplayBounds() : RECT{};
  }
  // Where Node's row content starts (its check box column), client coordinates.
  int ContentLeft(TKelpTreeListNode* node) {
    const RECT row = RowOf(node);
    TKelpTreeListNodeViewInfo* view = Engine->ContentViewInfo()->NodeViewInfo();
    // The view info is shared by all nodes and describes only the one it was last initialized
    // with, so it has to be set to this node before the rectangle is read.
    view->Initialize(node, kpRectHeight(row), 0);
    return row.left + view->CheckBoxRect.left;
  }
  POINT Screen(POINT client) const { return List->ClientToScreen(client); }
  // The real cursor moves there in steps of 4 pixels at most, so the list sees the way.
  bool SlideTo(POINT client) {
    const POINT target = Screen(client);
    POINT from{};
    GetCursorPos(&from);
    // The longer axis decides the number of steps: 40 pixels across and 12 down make 10 steps.
    // There is at least one, so a cursor already in place is still moved once.
    const LONG distance = std::max(std::abs(target.x - from.x), std::abs(target.y - from.y));
    const int steps = std::max(1, static_cast<int>(distance / 4));
    for (int i = 1; i <= steps; ++i)
      if (!MoveCursorTo(POINT{from.x + (target.x - from.x) * i / steps, from.y + (target.y - from.y) * i / steps}))
        return false;
    // The moves are only queued as input until the messages are handled, so the list catches up
    // here.
    PumpPendingMessages();
    return true;
  }
  std::vector<std::wstring> Captions(TKelpTreeListNode* parent) {
    std::vector<std::wstring> captions;
    for (int i = 0; i < parent->ChildrenCount(); ++i)
      captions.push_back(parent->Children(i)->Values(0));
    return captions;
  }
  static std::wstring Name(TKelpTreeListNode* node) { return node != nullptr ? node->Values(0) : L"(end)"; }
  void DropOver(TObject*, TKelpDropTarget*, TShiftState, TKelpTreeListNode*& target,
                TKelpTreeListDropTargetInsertMode& mode, bool&) {
    const std::wstring event = L"over " + Name(target) + L" " + std::to_wstring(mode);
    // OLE repeats its over call while the cursor rests, so equal events in a row are recorded
    // once. Otherwise their number would depend on timing.
    if (Events.empty() || Events.back() != event)
      Events.push_back(event);
  }
  void Drop(TObject*, TKelpDropTarget*, TKelpDropAction, TKelpTreeListNode* target,
            TKelpTreeListDropTargetInsertMode mode) {
    Events.push_back(L"drop " + Name(target) + L" " + std::to_wstring(mode));
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListDragAndDropOnDisplay, SiblingsDraggedLeftOfASubtreesIndentationLandAfterItsParent) {
  Engine->OptionsBehavior()->SetDragSorting(true);
  Engine->OptionsBehavior()->SetDragSortingAllowChangeLevel(true);
  Engine->OptionsSelection()->SetMultiSelect(true);
  kpUpdating(*Engine, [&] {
    C->SetSelected(true);
    D->SetSelected(true);
  });
  const RECT c = RowOf(C);
  // The cursor has to be on c before the button goes down, because the press decides which row the
  // drag takes hold of.
  ASSERT_TRUE(SlideTo(POINT{c.left + 30, (c.top + c.bottom) / 2}));
  ASSERT_TRUE(SendLeftButton(true));
  const RECT a2 = RowOf(A2);
  // Two pixels left of a2's content and two above the row's bottom: the place where the drop
  // climbs from a2 to a.
  const POINT target{ContentLeft(A2) - 2, a2.bottom - 2};
  ASSERT_TRUE(SlideTo(target));
  // Real input arrives in its own time, so the case waits for the target and does not check it
  // right after the move.
  ASSERT_TRUE(PumpMessagesUntil([&] { return Engine->TreeListDragAndDropController()->DropTargetObject() == A; }));
  EXPECT_EQ(dtimAfter, Engine->TreeListDragAndDropController()->InsertMode());
  {
    // The picture is taken with the button still held, as the marker goes with the drag.
    TTestDib dib(Form->Width(), Form->Height());
    Form->PaintTo(dib.DC(), 0, 0);
    WriteSamplePicture(dib, L"treelist-drag-sorting-marker.png");
  }
  ASSERT_TRUE(SendLeftButton(false));
  // The order may be read only after the list has handled the release and ended the drag.
  ASSERT_TRUE(PumpMessagesUntil([&] { return !Engine->TreeListDragAndDropController()->IsActive(); }));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"c", L"d", L"b"}), Captions(Engine->RootNode()));
}

TEST_F(KelpUIControlsTreeListDragAndDropOnDisplay, AnOleDragFromOutsideAsksOnDropOverAndDropsOnTheRow) {
  Engine->OptionsBehavior()->SetDropTarget(true);
  ASSERT_NE(nullptr, kpDynamicCast<TKelpTreeListDropTarget>(Engine->TreeListDragAndDropController()->DropTarget()));
  TDropOperation operation;
  // Declared before the source and kept until the end of the case, because the provider is given a
  // plain pointer to it.
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  config->WriteString(L"Drag", L"Item", L"x");
  TKelpDropSource* source = kpCreateDropSource(&operation, Form.get());
  source->Providers()->Add(New<TKelpDragDropDataProviderConfig>(config.get()));
  const RECT c = RowOf(C);
  const RECT b = RowOf(B);
  ASSERT_TRUE(SlideTo(POINT{c.left + 40, c.bottom - 3}));
  // The real button has to be down before Execute, because OLE's loop ends as soon as it finds no
  // button held.
  ASSERT_TRUE(SendLeftButton(true));
  // Inside OLE's loop: over c's lower half, then b's, then the drop.
  GTicks = 0;
  // Execute blocks the test, so the rest of the gesture runs from the timer. At 30 ms a tick the
  // cursor goes to b after about 90 ms and the button is released after about 240, which leaves
  // time for an over event on each row.
  GTick = [&](int tick) {
    if (tick == 3)
      SetCursorPos(Screen(POINT{b.left + 40, b.bottom - 3}).x, Screen(POINT{b.left + 40, b.bottom - 3}).y);
    if (tick == 8)
      SendLeftButton(false);
  };
  // A timer without a window belongs to this thread, and the drag loop dispatches its messages
  // while it runs.
  const UINT_PTR timer = kpSetTimer(nullptr, 0, 30, &OnTick);
  source->Execute();
  kpKillTimer(nullptr, timer);
  // Cleared as soon as the loop is over, since the function refers to locals of this test.
  GTick = nullptr;
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(L"over c 1", Events.front());
  // Only the last two events are compared, as the cursor may report other places on its way. The
  // minimum keeps the start of the range valid when there is just one event.
  EXPECT_EQ((std::vector<std::wstring>{L"over b 1", L"drop b 1"}),
            std::vector<std::wstring>(Events.end() - std::min<size_t>(2, Events.size()), Events.end()));
  EXPECT_NE(0, operation.Actions) << "the drop was taken";
  EXPECT_EQ(nullptr, Engine->TreeListDragAndDropController()->DropTargetObject()) << "the marker goes at the end";
}
