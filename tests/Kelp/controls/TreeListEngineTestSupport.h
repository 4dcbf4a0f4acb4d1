#pragma once
// A tree list engine on a fake host without a window (TRecordingContainer), laid out at the size
// and DPI a case sets, with helpers to add columns and reach the headers. Measuring runs on the
// shared measuring canvas.
//
// The host has a font of its own and a resource collection that answers what it holds and hands
// every other skin ID on to the root collection. TTreeListRowsTest fills it with flat row, grid
// and group colours and gives the check box and expand buttons flat textures of known sizes, so
// that a case can probe row backgrounds on a DIB.
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp/controls/CompoundControlTestSupport.h"
#include "Kelp/ui/ResourceTestSupport.h"
#include "Kelp/ui/TextureTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// A collection whose missing IDs come from the root, as a form's collection does.
class TRootBackedResourceCollection : public TKelpCustomResourceCollection {
public:
  using TKelpCustomResourceCollection::TKelpCustomResourceCollection;

protected:
  TObject* DoGetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override {
    return TKelpRootResourceCollection::GetResource(id, resourceClass, requester);
  }
};

// The cursor stays off the control, wherever the real one is: the control lies far from every
// screen position, and a point taken to the screen and back stays where it was. The host's font
// and collection are its own.
class TOffCursorContainer : public TRecordingContainer {
public:
  TOffCursorContainer() : Font(MakeOwned<TFont>()), Collection(MakeOwned<TRootBackedResourceCollection>()) {}

  TOwned<TFont> Font;
  TOwned<TRootBackedResourceCollection> Collection;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (iid == __uuidof(IKelpResourceCollection)) {
      *obj = static_cast<IKelpResourceCollection*>(&FCollectionAnswer);
      return S_OK;
    }
    return TRecordingContainer::QueryInterface(iid, obj);
  }
  static constexpr POINT kScreenOrigin{-20000, -20000};
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& p) override {
    return POINT{p.x + kScreenOrigin.x, p.y + kScreenOrigin.y};
  }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& p) override {
    return POINT{p.x - kScreenOrigin.x, p.y - kScreenOrigin.y};
  }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font.get(); }

private:
  struct TCollectionAnswer final : IKelpResourceCollection {
    TOffCursorContainer* Owner;
    explicit TCollectionAnswer(TOffCursorContainer* owner) : Owner(owner) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
      return Owner->QueryInterface(iid, obj);
    }
    TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return Owner->Collection.get(); }
  };
  TCollectionAnswer FCollectionAnswer{this};
};

class TTreeListEngineTest : public testing::Test {
protected:
  TOffCursorContainer Host;
  TOwned<TKelpTreeListSubClass> Engine;

  void SetUp() override { Engine = MakeOwned<TKelpTreeListSubClass>(&Host); }
  void TearDown() override { Engine.reset(); }

  // The engine at Bounds and Dpi, laid out anew.
  void Layout(const RECT& bounds, int dpi = 96) {
    Engine->SetTargetDPI(dpi);
    Engine->Calculate(bounds);
    Engine->FullRefresh();
  }
  TKelpTreeListColumn* AddColumn(const std::wstring& caption, int width = 100) {
    TKelpTreeListColumn* column = Engine->Columns()->Add();
    column->SetCaption(caption);
    column->SetWidth(width);
    return column;
  }
  TKelpTreeListColumnBarViewInfo* Bar() const { return Engine->ColumnBarViewInfo(); }
  TKelpTreeListColumnViewInfo* Header(int visibleIndex) const { return Bar()->Headers(visibleIndex); }
  TKelpTreeListHitTest* HitAt(POINT p, bool calcHint = false) {
    Engine->UpdateHitTest(p, 0, calcHint);
    return Engine->TreeListHitTest();
  }
  static POINT MiddleOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // Node (top-level) joins the group of Caption the way the engine groups rows: grouping is on
  // (OptionsBehavior.Groups) and OnGetNodeGroup answers the captions given here (empty for the
  // other rows); the rows regroup at once. The group of that caption. A group made by hand does
  // not last: the engine's next regrouping empties it.
  TKelpTreeListGroup* PutInGroup(TKelpTreeListNode* node, const std::wstring& caption) {
    FGroupCaptions[node] = caption;
    Engine->OnGetNodeGroup = TKelpTreeListGetNodeGroupEvent::Bind<&TTreeListEngineTest::GroupCaptionOf>(this);
    Engine->OptionsBehavior()->SetGroups(true);
    Engine->Changed(tlcnGrouping);
    TKelpTreeListGroup* group = nullptr;
    Engine->Groups()->TryGetGroup(caption, group);
    return group;
  }
  void GroupCaptionOf(TObject*, TKelpTreeListNode* node, std::wstring& caption) {
    const auto found = FGroupCaptions.find(node);
    if (found != FGroupCaptions.end())
      caption = found->second;
  }

private:
  std::map<TKelpTreeListNode*, std::wstring> FGroupCaptions;
};

// Flat colours of the rows, grid and group headers (from the host's collection) and flat
// textures: a 13 x 13 check box, a 9 x 9 row expand button and an 11 x 11 group expand button.
class TTreeListRowsTest : public TTreeListEngineTest {
protected:
  static constexpr TColor kBackground = RGB(250, 250, 250);
  static constexpr TColor kRow1 = RGB(200, 220, 240);
  static constexpr TColor kRow2 = RGB(240, 220, 200);
  static constexpr TColor kSelected = RGB(100, 150, 250);
  static constexpr TColor kSelectedInactive = RGB(150, 150, 150);
  static constexpr TColor kFocused = RGB(50, 100, 200);
  static constexpr TColor kGrid = RGB(255, 0, 0);
  static constexpr TColor kGroupHeader = RGB(180, 240, 180);
  static constexpr TColor kGroupBorder = RGB(0, 128, 0);
  static constexpr TColor kText = RGB(20, 20, 120);
  static constexpr TColor kSelectionRect = RGB(0, 0, 255);
  static constexpr TColor kIncSearch = RGB(255, 255, 0);
  static constexpr TColor kCheckBox = RGB(90, 90, 90);
  static constexpr TColor kExpandButton = RGB(60, 160, 60);
  static constexpr SIZE kCheckBoxSize{13, 13};
  static constexpr SIZE kRowExpandButtonSize{9, 9};
  static constexpr SIZE kGroupExpandButtonSize{11, 11};

  void SetUp() override {
    TKelpCustomResourceCollection* collection = Host.Collection.get();
    const struct {
      const wchar_t* Id;
      TColor Color;
    } colours[] = {
        {L"EditBox.Colors.Content", kBackground},    {L"TreeList.Colors.Row1", kRow1},
        {L"TreeList.Colors.Row2", kRow2},            {L"TreeList.Colors.RowSelected", kSelected},
        {L"TreeList.Colors.RowSelectedInactive", kSelectedInactive},
        {L"TreeList.Colors.RowFocused", kFocused},   {L"TreeList.Colors.Grid", kGrid},
        {L"TreeList.Colors.GroupHeader", kGroupHeader}, {L"TreeList.Colors.GroupHeaderBorder", kGroupBorder},
        {L"EditBox.Colors.Text", kText},             {L"TreeList.Colors.SelectionRect", kSelectionRect},
        {L"TreeList.Colors.IncSearch", kIncSearch},
    };
    for (const auto& c : colours)
      AddColor(collection, c.Id, 0xFF000000u | (GetRValue(c.Color) << 16) | (GetGValue(c.Color) << 8) | GetBValue(c.Color));
    AddColor(collection, L"TreeList.Colors.RowHovered", 0);
    TTreeListEngineTest::SetUp();
    TKelpStyleTreeList* style = Engine->TreeListStyle();
    LoadFlatFrames(style->CheckMark(), kCheckBoxSize, 15, [](int) { return kCheckBox; });
    LoadFlatFrames(style->RowExpandButton(), kRowExpandButtonSize, 4, [](int) { return kExpandButton; });
    LoadFlatFrames(style->GroupHeaderExpandButton(), kGroupExpandButtonSize, 2, [](int) { return kExpandButton; });
  }

  TKelpTreeListContentViewInfo* Content() const { return Engine->ContentViewInfo(); }
  TKelpTreeListNodeViewInfo* Rows() const { return Content()->NodeViewInfo(); }
  int CellCount() const { return Content()->Cells()->Count(); }
  TKelpCompoundControlBaseContentCell* Cell(int index) const { return Content()->Cells()->Items(index); }
  RECT CellRect(int index) const { return Cell(index)->GetDisplayBounds(); }
  TKelpTreeListNode* AddNode(const std::wstring& text, TKelpTreeListNode* parent = nullptr) {
    return (parent != nullptr ? parent : Engine->RootNode())->AddChild({text});
  }
  // The row's view info initialized for the cell, as a paint or hit test does.
  TKelpTreeListNodeViewInfo* RowOf(int cellIndex) const {
    TKelpCompoundControlBaseContentCell* cell = Cell(cellIndex);
    Rows()->Initialize(cell->Data(), cell->Height, cell->Flags);
    return Rows();
  }
  TOwned<TKelpDib> Paint(int width, int height) {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
    Engine->Draw(dib->GetCanvas());
    return dib;
  }
};
