#include "Kelp.UI.Controls.TreeList.Controllers.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using KelpUIControlsTreeListControllers = TTreeListRowsTest;

bool Invalidated(const std::vector<RECT>& rects, const RECT& rect) {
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
  const RECT first = marker->Bounds();
  Host.Invalidated.clear();
  EXPECT_FALSE(controller->SetDropTarget(one, dtimInto));
  EXPECT_TRUE(Host.Invalidated.empty()) << "nothing changed";
  EXPECT_TRUE(controller->SetDropTarget(two, dtimInto));
  EXPECT_TRUE(Invalidated(Host.Invalidated, first));
  EXPECT_TRUE(Invalidated(Host.Invalidated, marker->Bounds()));
  EXPECT_EQ(two, controller->DropTargetObject());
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
  TKelpCompoundControlDragAndDropController* CreateDragAndDropController() override {
    return New<TCountingDragAndDropController>(this);
  }
};

class KelpUIControlsTreeListDragAndDropController : public TTreeListEngineTest {
protected:
  TKelpTreeListNode* One = nullptr;
  TKelpTreeListNode* Two = nullptr;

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
  TCountingDragAndDropController* Controller() const {
    return static_cast<TCountingDragAndDropController*>(Engine->TreeListDragAndDropController());
  }
  // A header drag past the threshold: a drag that runs until the release.
  void StartHeaderDrag() {
    const POINT start = MiddleOf(Header(1)->Bounds());
    Engine->MouseDown(mbLeft, ssLeft, start);
    Engine->MouseMove(ssLeft, POINT{start.x + 40, start.y});
  }
  void EndHeaderDrag() {
    const POINT start = MiddleOf(Header(1)->Bounds());
    Engine->MouseUp(mbLeft, 0, POINT{start.x + 40, start.y});
  }
};

}  // namespace

TEST_F(KelpUIControlsTreeListDragAndDropController, TheDropTargetOptionMakesTheOleTargetAnewButNotDuringADrag) {
  EXPECT_EQ(1, Controller()->Made) << "made with the controller";
  TKelpDropTarget* first = Controller()->DropTarget();
  Engine->OptionsBehavior()->SetDropTarget(true);
  EXPECT_EQ(2, Controller()->Made);
  EXPECT_NE(first, Controller()->DropTarget());
  Engine->Changed(cccnLayout);
  EXPECT_EQ(2, Controller()->Made) << "other changes keep it";

  StartHeaderDrag();
  ASSERT_TRUE(Controller()->IsActive());
  Engine->OptionsBehavior()->SetDropTarget(false);
  EXPECT_EQ(2, Controller()->Made) << "the target in use stays while the drag runs";
  EndHeaderDrag();
  ASSERT_FALSE(Controller()->IsActive());
  Engine->Changed(cccnLayout);
  EXPECT_EQ(3, Controller()->Made) << "made at the first change after the drag";

  Controller()->SetDropping(true);
  Engine->OptionsBehavior()->SetDropTarget(true);
  EXPECT_EQ(3, Controller()->Made) << "nor while a drop is processed";
  Controller()->SetDropping(false);
  Engine->Changed(cccnLayout);
  EXPECT_EQ(4, Controller()->Made);
}

TEST_F(KelpUIControlsTreeListDragAndDropController, AnObjectThatGoesCancelsTheDragUnlessADropIsProcessed) {
  Controller()->SetDropTarget(Two, dtimAfter);
  Controller()->SetDropping(true);
  StartHeaderDrag();
  ASSERT_TRUE(Controller()->IsActive());
  kpFree(Two);
  EXPECT_TRUE(Controller()->IsActive()) << "a drop frees what it likes";
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  Controller()->SetDropping(false);
  EXPECT_EQ(dtimAfter, Controller()->InsertMode());

  Controller()->SetDropTarget(One, dtimBefore);
  kpFree(One);
  EXPECT_FALSE(Controller()->IsActive()) << "the drag is reset";
  EXPECT_FALSE(Controller()->IsPressed());
  EXPECT_EQ(nullptr, Controller()->DropTargetObject());
  EndHeaderDrag();
}

TEST_F(KelpUIControlsTreeListDragAndDropController, ADragStartsAfterTheDelayedEditGoes) {
  Engine->EditingController()->StartEditing(One, nullptr, true);
  ASSERT_NE(nullptr, Engine->EditingController()->DelayTimer());
  StartHeaderDrag();
  EXPECT_TRUE(Controller()->IsActive());
  EXPECT_EQ(nullptr, Engine->EditingController()->DelayTimer()) << "the editor closes before the drag";
  EndHeaderDrag();
}
