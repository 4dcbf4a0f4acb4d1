#include "Kelp.UI.Controls.TreeList.Editing.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KelpUIControlsTreeListEditing : public TTreeListEngineTest {
public:
  TKelpTreeListColumn* Column = nullptr;
  TKelpTreeListNode* First = nullptr;
  TKelpTreeListNode* Second = nullptr;

  void SetUp() override {
    TTreeListEngineTest::SetUp();
    Column = AddColumn(L"Name");
    kpUpdating(*Engine, [&] {
      First = Engine->RootNode()->AddChild({L"first"});
      Second = Engine->RootNode()->AddChild({L"second"});
    });
    Layout(RECT{0, 0, 300, 200});
  }
  TKelpTreeListEditingController* Controller() const { return Engine->EditingController(); }
  TKelpTreeListSubClass* TheEngine() const { return Engine.get(); }
};

}  // namespace

TEST_F(KelpUIControlsTreeListEditing, ADelayedStartWaitsForTheDoubleClickTime) {
  Controller()->StartEditing(First, Column, true);
  ASSERT_NE(nullptr, Controller()->DelayTimer());
  EXPECT_EQ(GetDoubleClickTime(), Controller()->DelayTimer()->Interval());
  EXPECT_TRUE(Controller()->DelayTimer()->Enabled());
  EXPECT_EQ(First, Controller()->PendingNode());
  EXPECT_EQ(Column, Controller()->PendingColumn());
  EXPECT_FALSE(Controller()->IsEditing());
}

TEST_F(KelpUIControlsTreeListEditing, ADelayedStartIsCancelledByAnotherStartCloseOrAChange) {
  const struct {
    const char* Name;
    void (*Cancel)(KelpUIControlsTreeListEditing& test);
    TKelpTreeListNode* KelpUIControlsTreeListEditing::*Pending;
  } cases[] = {
      {"another delayed start",
       [](KelpUIControlsTreeListEditing& t) { t.Controller()->StartEditing(t.Second, nullptr, true); },
       &KelpUIControlsTreeListEditing::Second},
      {"a start without a node", [](KelpUIControlsTreeListEditing& t) { t.Controller()->StartEditing(nullptr); },
       nullptr},
      {"Close", [](KelpUIControlsTreeListEditing& t) { t.Controller()->Close(); }, nullptr},
      {"a change of the engine", [](KelpUIControlsTreeListEditing& t) { t.TheEngine()->Changed(cccnLayout); }, nullptr},
      // Last: the node is gone afterwards.
      {"the node going", [](KelpUIControlsTreeListEditing& t) { kpFree(t.First); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Controller()->StartEditing(First, Column, true);
    ASSERT_NE(nullptr, Controller()->DelayTimer());
    c.Cancel(*this);
    if (c.Pending == nullptr) {
      EXPECT_EQ(nullptr, Controller()->DelayTimer());
      EXPECT_EQ(nullptr, Controller()->PendingNode());
      EXPECT_EQ(nullptr, Controller()->PendingColumn());
    } else {
      EXPECT_EQ(this->*c.Pending, Controller()->PendingNode());
      EXPECT_EQ(nullptr, Controller()->PendingColumn());
    }
    EXPECT_FALSE(Controller()->IsEditing());
  }
}

TEST_F(KelpUIControlsTreeListEditing, ARepaintKeepsADelayedStart) {
  Controller()->StartEditing(First, Column, true);
  Engine->Changed(cccnContent);
  EXPECT_EQ(First, Controller()->PendingNode());
}

TEST_F(KelpUIControlsTreeListEditing, TheEngineStartsOnlyWithEditingOn) {
  Engine->StartEditing(First, Column);
  EXPECT_FALSE(Controller()->IsEditing());
  EXPECT_EQ(nullptr, Engine->FocusedColumn()) << "nothing was tried";
}
