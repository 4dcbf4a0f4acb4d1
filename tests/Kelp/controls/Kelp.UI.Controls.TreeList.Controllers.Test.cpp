#include "Kelp.UI.Controls.TreeList.Controllers.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"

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
