#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using KelpUIControlsTreeListSubClass = TTreeListEngineTest;

// A host whose control font a case can read back.
class TFontContainer : public TOffCursorContainer {
public:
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
  EXPECT_EQ(static_cast<IKelpTreeList*>(Engine.get()), kpSupports<IKelpTreeList>(static_cast<TObject*>(Engine.get())));
  EXPECT_NE(nullptr, kpSupports<IKelpTreeListOptionsListener>(static_cast<TObject*>(Engine.get())));
  EXPECT_EQ(Engine.get(), Engine->Columns()->TreeList()->GetObject());

  TKelpTreeListNode* root = Engine->RootNode();
  EXPECT_EQ(root, Engine->RootNode()) << "made once";
  EXPECT_TRUE(root->Expanded());
  EXPECT_TRUE(root->HasChildrenFlag());
  TOwned<TKelpTreeListNode> node(Engine->CreateNode());
  EXPECT_NE(nullptr, dynamic_cast<TKelpTreeListStringNode*>(node.get()));
  EXPECT_EQ(Engine.get(), node->TreeList()->GetObject());
}

TEST_F(KelpUIControlsTreeListSubClass, SelectionFollowsTheOptionsAndTheEnabledState) {
  TKelpTreeListNode* root = Engine->RootNode();
  TKelpTreeListNode* one = root->AddChild({L"one"});
  TKelpTreeListNode* two = root->AddChild({L"two"});
  one->SetSelected(true);
  two->SetSelected(true);
  ASSERT_EQ(1, Engine->Selection()->Count()) << "single selection drops the others";
  EXPECT_EQ(two, Engine->Selection()->First());
  EXPECT_FALSE(one->Selected());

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
  kpFree(one);
  EXPECT_EQ(0, Engine->Selection()->Count()) << "a node that goes leaves the selection";
}

TEST_F(KelpUIControlsTreeListSubClass, FocusedColumnIsAVisibleOneOfAnEnabledEngine) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* hidden = AddColumn(L"Hidden");
  hidden->SetVisible(false);
  Layout(RECT{0, 0, 300, 200});

  Engine->BeginUpdate();
  Engine->SetFocusedColumn(a);
  EXPECT_EQ(a, Engine->FocusedColumn());
  EXPECT_EQ(tlcnFocusedColumn | cccnContent | tlcnMakeVisible,
            Engine->Changes() & (tlcnFocusedColumn | cccnContent | tlcnMakeVisible));
  Engine->EndUpdate();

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
  const struct {
    int ColumnIndex;
    TKelpCompoundControlChanges Expected;
  } cases[] = {{0, 0x21 | tlcnSorting}, {1, 0x21 | tlcnGrouping}, {-1, 0x21 | tlcnSorting | tlcnGrouping}, {5, 0x21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ColumnIndex);
    Engine->BeginUpdate();
    Engine->ColumnValuesChanged(c.ColumnIndex);
    EXPECT_EQ(c.Expected, Engine->Changes() & (0x21 | tlcnSorting | tlcnGrouping));
    Engine->AbandonUpdate();
    Engine->Changed(0);
  }
}

TEST(KelpUIControlsTreeListSubClassCanvas, PrepareCanvasTakesTheControlFontOrAStyleFont) {
  TFontContainer host;
  host.Font->SetHeight(-21);
  TOwned<TKelpTreeListSubClass> engine = MakeOwned<TKelpTreeListSubClass>(&host);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  TCanvas* canvas = dib->GetCanvas();
  TKelpStyleTreeList* style = engine->TreeListStyle();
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
    canvas->Brush()->SetStyle(bsSolid);
    engine->PrepareCanvas(canvas, c.FontIndex, c.Small);
    EXPECT_EQ(c.Height, canvas->Font()->Height());
    EXPECT_EQ(c.Style, canvas->Font()->Style());
    EXPECT_EQ(bsClear, canvas->Brush()->Style());
  }
  EXPECT_NE(style->ColumnHeaderFont()->GetFont()->Style(), style->GroupHeaderFont()->GetFont()->Style())
      << "the group header's font is bold";
}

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
  parent->AddChild({L"child"})->SetSelected(true);
  AddColumn(L"A");
  Engine->SortBy()->Add(Engine->Columns()->Items(0));
  Engine.reset();
  SUCCEED();
}
