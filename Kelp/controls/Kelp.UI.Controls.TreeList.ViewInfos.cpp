/*
 * Lays out, hit-tests and draws a tree list: a frame holds the content, and the content holds a
 * column bar with headers above rows of groups and nodes. Population walks the expanded nodes into
 * cells, layout then sets header widths, row heights and positions, and drawing and hit tests read
 * the results. Cells are positioned in content coordinates and shifted by the scroll offset, while
 * header bounds already include it. One group view info and one node view info serve all cells, so
 * their state belongs to whatever they were last initialized for. The change flags passed down
 * decide which cached measurements survive a recalculation.
 */
#include "Kelp.UI.Controls.TreeList.ViewInfos.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Format.h"
#include "Platform.Screen.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {

const std::wstring kColumnKey = L"Column";
const std::wstring kColumnViewInfoKey = L"ColumnViewInfo";
const std::wstring kViewInfoSubPartKey = L"SubPart";

// The gap between the parts of a header: check box, sort arrow, text.
constexpr int kIndent = 5;
// How far below the arrow's top the sort position starts (not scaled).
constexpr int kSortIndexTopOffset = 4;
// The outer view info's content lies this far inside each border (not scaled).
constexpr int kBorderWidth = 2;

// The stored pointer is read back as TObject* first and only then cast dynamically, so writers
// have to store a TObject*, as SetColumnViewInfo does. The value under kViewInfoSubPartKey is a
// plain number and must not be read this way.
template <class T>
T* DataAs(const TKelpHitTestInfo* hitTest, const std::wstring& name) {
  return kpDynamicCast<T>(static_cast<TObject*>(hitTest->GetData(name)));
}

int SignOfDelta(int value) { return (value > 0) - (value < 0); }

// Saturates instead of wrapping, so the height of a very long list stops at INT_MAX rather than
// turning negative.
int ClampViewToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

// ---- TKelpTreeListHitTest --------------------------------------------------------------------

bool TKelpTreeListHitTest::HitAtActionArea() const {
  return HasFlag(chtCheckBox) || HasFlag(chtExpandButton) || HasFlag(tlhtColumnResize);
}

bool TKelpTreeListHitTest::HitAtColumn() const { return kpDynamicCast<TKelpTreeListColumnViewInfo>(HitObject) != nullptr; }

bool TKelpTreeListHitTest::HitAtColumnBar() const {
  return kpDynamicCast<TKelpTreeListColumnBarViewInfo>(HitObject) != nullptr;
}

// Compares identity, not type: it is true only where neither a header, the bar nor a row has
// claimed the point.
bool TKelpTreeListHitTest::HitAtContentArea() const {
  return HitObject != nullptr && HitObject == FTreeList->ContentViewInfo();
}

bool TKelpTreeListHitTest::HitAtGroup() const { return Group() != nullptr; }

bool TKelpTreeListHitTest::HitAtNode() const { return Node() != nullptr; }

TKelpTreeListGroup* TKelpTreeListHitTest::Group() const { return kpDynamicCast<TKelpTreeListGroup>(HitObject); }

TKelpTreeListNode* TKelpTreeListHitTest::Node() const { return kpDynamicCast<TKelpTreeListNode>(HitObject); }

// A column stored with the hit wins; otherwise the column comes from the header. The result is
// null when there is neither, or when the header has no column.
TKelpTreeListColumn* TKelpTreeListHitTest::GetColumn() const {
  if (auto* column = DataAs<TKelpTreeListColumn>(this, kColumnKey))
    return column;
  TKelpTreeListColumnViewInfo* header = GetColumnViewInfo();
  return header != nullptr ? header->Column() : nullptr;
}

// For a node the header comes from the hit's data, since the hit object is the row itself; for
// other hits the hit object has to be the header.
TKelpTreeListColumnViewInfo* TKelpTreeListHitTest::GetColumnViewInfo() const {
  if (HitAtNode())
    return DataAs<TKelpTreeListColumnViewInfo>(this, kColumnViewInfoKey);
  return kpDynamicCast<TKelpTreeListColumnViewInfo>(HitObject);
}

// Throws unless the hit object is already a node, because GetColumnViewInfo reads this entry only
// for node hits. Set HitObject first.
void TKelpTreeListHitTest::SetColumnViewInfo(TKelpTreeListColumnViewInfo* value) {
  if (!HitAtNode())
    throw EInvalidOperation(ClassName());
  // The cast to TObject* before storing matters: DataAs reads the pointer back as exactly that
  // type.
  SetData(kColumnViewInfoKey, static_cast<TObject*>(value));
}

// ---- TKelpTreeListCustomViewInfo -------------------------------------------------------------

TKelpTreeListCustomViewInfo::TKelpTreeListCustomViewInfo(TKelpTreeListSubClass* treeList)
    : TKelpCompoundControlCustomViewInfo(treeList), FTreeList(treeList) {}

// ---- TKelpTreeListViewInfo -------------------------------------------------------------------

TKelpTreeListViewInfo::~TKelpTreeListViewInfo() = default;

// FContent is null until this has run, which is why calculation, hit test and drawing test it.
void TKelpTreeListViewInfo::AfterConstruction() {
  inherited::AfterConstruction();
  FContent.reset(CreateContentViewInfo());
}

TKelpTreeListContentViewInfo* TKelpTreeListViewInfo::CreateContentViewInfo() {
  return New<TKelpTreeListContentViewInfo>(TreeList());
}

RECT TKelpTreeListViewInfo::GetContentBounds() {
  RECT bounds = Bounds();
  kpRectDeflateBordersBy(bounds, kBorderWidth, TreeList()->OptionsView()->Borders());
  return bounds;
}

void TKelpTreeListViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  if (FContent)
    FContent->Calculate(GetContentBounds(), changes);
}

void TKelpTreeListViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  if (FContent)
    FContent->CalculateHitTest(hitTest);
}

void TKelpTreeListViewInfo::DoDraw(TCanvas* canvas) {
  TreeList()->TreeListStyle()->DrawBackground(canvas, Bounds(), TreeList()->OptionsView()->Borders());
  if (FContent)
    FContent->Draw(canvas);
}

// ---- TKelpTreeListContentViewInfo ------------------------------------------------------------

// What one population walk carries: the striping phase and the incremental search's filter,
// whose answer for a subtree is found once per node.
struct TKelpTreeListContentViewInfo::TPopulation {
  // The phase of the next row to be added. It is carried through the recursion, so the stripes
  // alternate across levels and not per parent.
  bool Odd = false;
  bool ExplorerStyle = false;
  bool GroupsAllowCollapse = false;
  TKelpIncrementalSearch* Filter = nullptr;  // null while no filter applies
  int FilterColumn = -1;
  std::unordered_map<TKelpTreeListNode*, bool> FilterAnswers;

  // The node or one of its loaded descendants holds the search text in the searched column.
  bool PassesFilter(TKelpTreeListNode* node) {
    if (Filter == nullptr)
      return true;
    // PopulateChildren asks again for each child of an expanded parent, after the parent's own
    // answer may have walked the same subtree. Without the stored answers, deep trees would be
    // searched once more per level.
    if (auto found = FilterAnswers.find(node); found != FilterAnswers.end())
      return found->second;
    bool passes = Filter->Contains(node->Values(FilterColumn));
    // The search stops at the first matching child, whose parent is then kept to show the way to
    // it. A matching parent does not keep its children: each of them is asked on its own.
    if (TKelpTreeListNodeList* children = node->SubNodes())
      for (int i = 0; i < children->Count() && !passes; ++i)
        passes = PassesFilter(children->Items(i));
    FilterAnswers.emplace(node, passes);
    return passes;
  }
};

TKelpTreeListContentViewInfo::TKelpTreeListContentViewInfo(TKelpTreeListSubClass* treeList)
    : TKelpCompoundControlScrollContainerViewInfo(treeList),
      FTreeList(treeList),
      FAbsoluteVisibleNodes(MakeOwned<TKelpTreeListNodeList>()) {}

TKelpTreeListContentViewInfo::~TKelpTreeListContentViewInfo() = default;

// The cells receive plain pointers to the group and node view infos while ownership stays here, so
// both must outlive the cells that use them.
void TKelpTreeListContentViewInfo::AfterConstruction() {
  inherited::AfterConstruction();
  FColumnBar.reset(CreateColumnBarViewInfo());
  FDropTarget.reset(CreateDropTargetViewInfo());
  FGroupViewInfo.reset(CreateGroupViewInfo());
  FNodeViewInfo.reset(CreateNodeViewInfo());
  FCells.reset(CreateContentCells());
}

HRESULT STDMETHODCALLTYPE TKelpTreeListContentViewInfo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpCompoundControlSubClassContent, IKelpDraggableObject>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpTreeListColumnBarViewInfo* TKelpTreeListContentViewInfo::CreateColumnBarViewInfo() {
  return New<TKelpTreeListColumnBarViewInfo>(FTreeList, this);
}

TKelpTreeListDropTargetViewInfo* TKelpTreeListContentViewInfo::CreateDropTargetViewInfo() {
  return New<TKelpTreeListDropTargetViewInfo>(this);
}

TKelpTreeListGroupViewInfo* TKelpTreeListContentViewInfo::CreateGroupViewInfo() {
  return New<TKelpTreeListGroupViewInfo>(this);
}

TKelpTreeListNodeViewInfo* TKelpTreeListContentViewInfo::CreateNodeViewInfo() {
  return New<TKelpTreeListNodeViewInfo>(this);
}

TKelpCompoundControlContentCellList* TKelpTreeListContentViewInfo::CreateContentCells() {
  return New<TKelpCompoundControlContentCellList>(static_cast<IKelpCompoundControlSubClassContent*>(this),
                                                   &TKelpTreeListContentCell::NewCell);
}

// A null object is answered without a search, and the cell is cleared so that the caller is not
// left with an old pointer.
bool TKelpTreeListContentViewInfo::FindCell(TObject* object, TKelpCompoundControlBaseContentCell*& cell) const {
  return object != nullptr ? FCells->Find(object, cell) : (cell = nullptr, false);
}

// The rectangle is kept in content coordinates. Both its old and its new place are invalidated,
// the old one before the value is overwritten; otherwise traces of the former frame would stay on
// screen.
void TKelpTreeListContentViewInfo::SetSelectionRect(const RECT& value) {
  if (EqualRect(&value, &FSelectionRect))
    return;
  FTreeList->InvalidateRect(ToClient(FSelectionRect));
  FSelectionRect = value;
  FTreeList->InvalidateRect(ToClient(FSelectionRect));
}

RECT TKelpTreeListContentViewInfo::ToClient(const RECT& rect) { return kpRectOffset(rect, GetViewItemsOrigin()); }

RECT STDMETHODCALLTYPE TKelpTreeListContentViewInfo::GetViewItemsArea() {
  RECT area = ClientBounds();
  // The top is held at the bottom edge, so a control lower than its column bar gets an empty area
  // and not an inverted one.
  area.top = std::min<LONG>(area.bottom, area.top + kpRectHeight(FColumnBar->Bounds()));
  return area;
}

// Where content position 0,0 lies in client coordinates. With the rows' area starting at 20 and a
// vertical scroll of 50, the origin is at -30, and a cell with Top 60 appears at 30.
POINT STDMETHODCALLTYPE TKelpTreeListContentViewInfo::GetViewItemsOrigin() {
  const RECT area = GetViewItemsArea();
  return POINT{area.left - ViewportX(), area.top - ViewportY()};
}

// ---- Population

void TKelpTreeListContentViewInfo::RecreateSubCells() {
  inherited::RecreateSubCells();
  PopulateCells();
}

void TKelpTreeListContentViewInfo::PopulateCells() {
  FCells->Clear();
  FAbsoluteVisibleNodes->Clear();
  // Tells CalculateContentLayout that the cells are new and need positions even while positions
  // are locked.
  FCellsPopulated = true;
  TPopulation population;
  population.ExplorerStyle = FGroupViewInfo->IsExplorerStyle();
  population.GroupsAllowCollapse = FTreeList->OptionsBehavior()->GroupsAllowCollapse();
  TKelpIncrementalSearch* search = FTreeList->IncSearch();
  population.FilterColumn = FTreeList->IncSearchColumn();
  // The filter applies only in filter mode, with an active search and a valid column; otherwise
  // Filter stays null and every node passes.
  if (search->Mode() == ismFilter && search->Active() && population.FilterColumn >= 0)
    population.Filter = search;
  PopulateChildren(FTreeList->RootNode(), population);
  // The empty rows drawn below the last cell carry on the stripes from here.
  FFillerOdd = population.Odd;
  CalculateHasSubLevels();
}

// Adds the accepted children of one parent in order, and goes down into the expanded ones. A
// group's cell is added where the group changes between neighbours, so the nodes of a group have
// to be adjacent or its header would appear again.
void TKelpTreeListContentViewInfo::PopulateChildren(TKelpTreeListNode* parent, TPopulation& population) {
  TKelpTreeListGroup* previousGroup = nullptr;
  const int count = parent->ChildrenCount();
  for (int i = 0; i < count; ++i) {
    TKelpTreeListNode* node = parent->Children(i);
    // Rejected nodes are skipped before the group is looked at, so a group whose nodes are all
    // rejected gets no header. Their descendants are skipped with them.
    if (!population.PassesFilter(node))
      continue;
    bool accept = true;
    if (FTreeList->OnFilter)
      FTreeList->OnFilter(FTreeList, node, accept);
    if (!accept)
      continue;
    TKelpTreeListGroup* group = node->Group();
    if (group != previousGroup && group != nullptr) {
      FCells->Add(group, FGroupViewInfo.get());
      // Each group restarts the stripes: its first row is odd in explorer style and even
      // otherwise.
      population.Odd = population.ExplorerStyle;
    }
    // Has to be set before the test for a collapsed group below; otherwise each hidden node of
    // that group would add the header again.
    previousGroup = group;
    if (group != nullptr && !group->Expanded() && population.GroupsAllowCollapse)
      continue;
    TKelpCompoundControlBaseContentCell* cell = FCells->Add(node, FNodeViewInfo.get());
    // DrawCells passes the same 1 or 0 for the empty rows.
    cell->Flags = population.Odd ? 1 : 0;
    // Lists the nodes that have a row, whether scrolled into view or not. The best fit measures
    // exactly these.
    FAbsoluteVisibleNodes->Add(node);
    population.Odd = !population.Odd;
    if (node->Expanded())
      PopulateChildren(node, population);
  }
}

// Asks only the top level and stops at the first node with children, since one is enough.
void TKelpTreeListContentViewInfo::CalculateHasSubLevels() {
  FHasSubLevels = false;
  TKelpTreeListNodeList* topLevel = FTreeList->RootNode()->SubNodes();
  for (int i = 0; topLevel != nullptr && i < topLevel->Count() && !FHasSubLevels; ++i)
    FHasSubLevels = topLevel->Items(i)->GetHasChildren();
}

// ---- Calculation

void TKelpTreeListContentViewInfo::Calculate(const RECT& rect, TKelpCompoundControlChanges changes) {
  // Kept in a field because CalculateContentLayout, which hands the changes to the column bar,
  // takes no parameter.
  FCalculatingChanges = changes;
  // A negative height means not measured. The caches are dropped before the inherited call,
  // because the layout it leads to asks for these heights.
  if (changes & cccnLayout) {
    FGroupHeightCache = -1;
    FNodeHeightCache = -1;
  }
  inherited::Calculate(rect, changes);
  // A layout or structure change reaches the bar through CalculateContentLayout; the others
  // (a scroll, new check states) have to be handed on here.
  if (changes != 0 && !(changes & (cccnLayout | cccnStruct)))
    CalculateColumnBar(changes);
  // Runs after the inherited calculation, as the visible range depends on the new cell positions
  // and scroll offset.
  if (changes & (cccnViewport | cccnLayout | cccnStruct))
    FCells->UpdateVisibleBounds();
  FDropTarget->Calculate();
}

void TKelpTreeListContentViewInfo::CalculateContentLayout() {
  // The header check box and the best fit measure with the rows' layout: it has to follow the
  // options before the bar is laid out; the rows then take the width the bar leaves them.
  FContentWidth = std::max(FContentWidth, kpRectWidth(ClientBounds()));
  CalculateCellViewInfos();
  CalculateColumnBar(FCalculatingChanges | cccnLayout);
  CalculateCellViewInfos();
  // A lock keeps the present positions, but not for freshly populated cells, which have none yet.
  if (FCellPositionsLock == 0 || FCellsPopulated)
    CalculateCellPositions();
  FCellsPopulated = false;
  const int count = FCells->Count();
  // The cells are stacked without gaps, so the bottom of the last one is the height of all rows.
  FContentHeight = count > 0 ? FCells->Items(count - 1)->Top + FCells->Items(count - 1)->Height : 0;
  // The size includes the column bar, which GetScrollInfo takes off again for the vertical range.
  // The sum is made in 64 bits because FContentHeight may already be at INT_MAX.
  SetContentSize(SIZE{FContentWidth, ClampViewToInt(int64_t{kpRectHeight(FColumnBar->Bounds())} + FContentHeight)});
}

// The headers' widths do not depend on the bar's width (but with AutoWidth, where the bar's
// width is the content's own), so the bar is laid out once to learn the width it needs and once
// more when that moves its right edge.
void TKelpTreeListContentViewInfo::CalculateColumnBar(TKelpCompoundControlChanges changes) {
  // These changes leave the measured row width valid. Any other flag sets it to -1, and
  // CalculateContentWidth measures again when it needs it.
  constexpr TKelpCompoundControlChanges kKeepRowWidths =
      cccnContent | cccnViewport | tlcnCheckState | tlcnSelection | tlcnFocusedNode | tlcnFocusedColumn | tlcnMakeVisible;
  if (changes & ~kKeepRowWidths)
    FRowsWidth = -1;
  // Starts from the client width, not the previous content width, so the content can become
  // narrower again. With a client width of 300 and headers of 450 in total, the first pass uses
  // 300, the width comes out as 450, and the bar is laid out again.
  FContentWidth = kpRectWidth(ClientBounds());
  FColumnBar->Calculate(GetColumnBarBounds(), changes);
  const int width = CalculateContentWidth();
  if (width == FContentWidth)
    return;
  FContentWidth = width;
  FColumnBar->Calculate(GetColumnBarBounds(), cccnLayout);
}

// Without headers and with AutoBestFit, the widest row sets the width, measured for column index
// 0; otherwise the headers' sum does. The result is never below the client width, so rows reach
// the right edge.
int TKelpTreeListContentViewInfo::CalculateContentWidth() {
  int width = FColumnBar->GetTotalWidth();
  if (FColumnBar->HeaderCount() == 0 && FTreeList->OptionsBehavior()->AutoBestFit()) {
    // Measuring walks all listed nodes, so the result is kept until CalculateColumnBar resets it.
    if (FRowsWidth < 0) {
      FRowsWidth = 0;
      TKelpMeasureCanvas* canvas = kpMeasureCanvas();
      for (int i = 0; i < FAbsoluteVisibleNodes->Count(); ++i)
        FRowsWidth =
            std::max(FRowsWidth, FNodeViewInfo->MeasureCellWidth(canvas, FAbsoluteVisibleNodes->Items(i), 0, nullptr));
    }
    width = FRowsWidth;
  }
  return std::max(kpRectWidth(ClientBounds()), width);
}

// Called twice in a layout pass. Heights measured by the first call are cached, so the second one
// only brings in the width the column bar settled on.
void TKelpTreeListContentViewInfo::CalculateCellViewInfos() {
  FNodeViewInfo->DoInitialize(nullptr);
  FNodeViewInfo->SetBounds(FContentWidth, GetNodeHeight());
  FGroupViewInfo->DoInitialize(nullptr);
  FGroupViewInfo->SetBounds(FContentWidth, GetGroupHeight());
}

void TKelpTreeListContentViewInfo::CalculateCellPositions() {
  int top = 0;
  for (int i = 0; i < FCells->Count(); ++i) {
    TKelpCompoundControlBaseContentCell* cell = FCells->Items(i);
    cell->Top = top;
    // The height is stored in 16 bits: a measured 40000 is cut to 32767, and a negative one
    // becomes 0.
    cell->Height = static_cast<int16_t>(std::clamp(cell->MeasureHeight(), 0, int{INT16_MAX}));
    top = ClampViewToInt(int64_t{top} + cell->Height);
  }
}

RECT TKelpTreeListContentViewInfo::GetColumnBarBounds() {
  RECT bounds = ClientBounds();
  bounds.bottom = std::min<LONG>(bounds.bottom, bounds.top + GetColumnBarHeight());
  // With AutoWidth the bar stays on the client area. Otherwise it moves with the horizontal scroll
  // but still reaches the client's right edge: with a client of 0 to 300, a content width of 450
  // and a scroll of 200, it spans -200 to 300, not 250.
  if (!FTreeList->OptionsView()->Columns()->AutoWidth()) {
    bounds.left = ClientBounds().left - ViewportX();
    bounds.right = std::max<LONG>(bounds.left + FContentWidth, ClientBounds().right);
  }
  return bounds;
}

// A hidden bar has height 0, so the rows' area begins at the top of the client area.
int TKelpTreeListContentViewInfo::GetColumnBarHeight() {
  return FTreeList->OptionsView()->Columns()->Visible() ? FColumnBar->GetHeight() : 0;
}

// A height set in the options wins and is scaled to the current DPI. Zero means automatic:
// measured once and kept until the next layout change. GetNodeHeight works the same way.
int TKelpTreeListContentViewInfo::GetGroupHeight() {
  const int height = FTreeList->OptionsView()->GroupHeight();
  if (height != 0)
    return kpDpiScale(height, FTreeList->GetCurrentDpi());
  if (FGroupHeightCache < 0)
    FGroupHeightCache = FGroupViewInfo->MeasureHeight();
  return FGroupHeightCache;
}

int TKelpTreeListContentViewInfo::GetNodeHeight() {
  const int height = FTreeList->OptionsView()->Nodes()->Height();
  if (height != 0)
    return kpDpiScale(height, FTreeList->GetCurrentDpi());
  if (FNodeHeightCache < 0)
    FNodeHeightCache = FNodeViewInfo->CalculateAutoHeight();
  return FNodeHeightCache;
}

bool TKelpTreeListContentViewInfo::GetScrollInfo(TScrollBarKind kind, TKelpCompoundControlScrollInfo& info) {
  const bool needed = inherited::GetScrollInfo(kind, info);
  if (kind != sbVertical)
    return needed;
  // The column bar stays where it is: only the rows' area scrolls.
  info.LineSize = GetNodeHeight() + FNodeViewInfo->GridLinePixel();
  // Max is the last position, hence the -1. Rows of 200 in an area of 200 give Max 199 and Page
  // 200, so no bar is needed; one pixel more makes it necessary.
  info.Max = ContentSize().cy - kpRectHeight(FColumnBar->Bounds()) - 1;
  info.Page = kpRectHeight(GetViewItemsArea());
  return info.Max >= info.Page && info.Min < info.Max;
}

// ---- Scrolling

int TKelpTreeListContentViewInfo::GetScrollDownDelta() {
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (!FCells->GetCell(FCells->FirstVisible, cell))
    return 0;
  // The distance that brings the next row to the top: with a row at 100, 20 high, and a scroll of
  // 105, it is 15.
  return std::max(0, cell->Top + cell->Height - ViewportY());
}

int TKelpTreeListContentViewInfo::GetScrollUpDelta() {
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (!FCells->GetCell(FCells->FirstVisible, cell))
    return 0;
  // A partly hidden first row is aligned first: at scroll 105 with its top at 100, the step is 5.
  // Only when it is already aligned does the step cover the previous row's whole height, or 0 when
  // there is none.
  const int delta = ViewportY() - cell->Top;
  if (delta != 0)
    return delta;
  TKelpCompoundControlBaseContentCell* previous = nullptr;
  return FCells->GetCell(FCells->FirstVisible - 1, previous) ? previous->Height : 0;
}

void TKelpTreeListContentViewInfo::ScrollOneRow(bool up) {
  SetViewportY(up ? ViewportY() - GetScrollUpDelta() : ViewportY() + GetScrollDownDelta());
  // Both deltas start from the first visible cell, so the visible range is refreshed at once for
  // the next step.
  FCells->UpdateVisibleBounds();
}

// Returns how far to scroll, without scrolling. An object without a cell, such as a node below a
// collapsed parent, gives a zero delta.
POINT TKelpTreeListContentViewInfo::CalculateMakeVisibleDelta(TObject* object, int mode,
                                                              TKelpTreeListColumnViewInfo* header) {
  POINT delta{};
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (!FindCell(object, cell))
    return delta;
  const RECT area = GetViewItemsArea();
  delta.y = kpCalculateScrollOffset(cell->Top, cell->Top + cell->Height, ViewportY(),
                                    ViewportY() + kpRectHeight(area), mode);
  // Header bounds already contain the horizontal scroll, so they are compared with the area in
  // client coordinates, while the vertical part above compares content positions with ViewportY.
  // The mode applies to the vertical direction only.
  if (header != nullptr)
    delta.x = kpCalculateScrollOffset(header->Bounds().left, header->Bounds().right, area.left, area.right, 0);
  return delta;
}

// ---- Hit test and drawing

void TKelpTreeListContentViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  // Goes on only while the content itself is the hit object, and gives the column bar the first
  // chance.
  if (hitTest->HitObject != this || FColumnBar->CalculateHitTest(hitTest))
    return;
  const RECT area = GetViewItemsArea();
  // Rows scrolled up behind the column bar still have bounds there; this test keeps them from
  // being hit through it.
  if (PtInRect(&area, hitTest->HitPoint))
    FCells->CalculateHitTest(hitTest);
}

// A drag that starts on the content itself draws a selection rectangle; with no cells there is
// nothing to select and no drag.
TKelpCompoundControlDragObject* STDMETHODCALLTYPE TKelpTreeListContentViewInfo::CreateDragObject(
    TKelpHitTestInfo* hitTest) {
  if (FCells->Count() == 0)
    return nullptr;
  return New<TKelpTreeListSelectionRectDragObject>(FTreeList);
}

void TKelpTreeListContentViewInfo::DoDraw(TCanvas* canvas) {
  {
    TKelpClippedDraw clip(canvas, ClientBounds());
    if (clip.Active())
      FColumnBar->Draw(canvas);
  }
  {
    // Clipped apart from the bar, so partly scrolled rows cannot paint over the headers. The
    // selection rectangle and the drop mark come after the rows to lie on top of them.
    TKelpClippedDraw clip(canvas, GetViewItemsArea());
    if (clip.Active()) {
      DrawCells(canvas);
      if (!IsRectEmpty(&FSelectionRect))
        kpDrawSelectionRect(canvas, ToClient(FSelectionRect), FTreeList->TreeListStyle()->SelectionRectColor()->GetValue());
      FDropTarget->Draw(canvas);
    }
  }
  inherited::DoDraw(canvas);
}

void TKelpTreeListContentViewInfo::DrawCells(TCanvas* canvas) {
  FCells->Draw(canvas);
  const RECT area = GetViewItemsArea();
  const POINT origin = GetViewItemsOrigin();
  const int count = FCells->Count();
  // Empty rows fill the space below the last cell. With a bottom at 130, an area ending at 200 and
  // a row height of 20, they start at 130, 150, 170 and 190, and the clipping cuts the last one.
  int top = count > 0 ? FCells->Items(count - 1)->GetDisplayBounds().bottom : area.top;
  const int height = GetNodeHeight() + FNodeViewInfo->GridLinePixel();
  // A step of zero or less would never reach the bottom, and the loop below would not end.
  if (height <= 0)
    return;
  bool odd = FFillerOdd;
  for (; top < area.bottom; top += height, odd = !odd) {
    const RECT row{origin.x, top, origin.x + FContentWidth, top + height};
    // A null node makes this an empty row; it gets the same width and stripe flag as a real one.
    FNodeViewInfo->Draw(canvas, row, nullptr, odd ? 1 : 0);
  }
}

// ---- TKelpTreeListColumnBarViewInfo ----------------------------------------------------------

TKelpTreeListColumnBarViewInfo::TKelpTreeListColumnBarViewInfo(TKelpTreeListSubClass* treeList,
                                                               TKelpTreeListContentViewInfo* owner)
    : TKelpCompoundControlContainerViewInfo(treeList), FTreeList(treeList), FOwner(owner) {}

// Takes the position among the shown headers, not the column's index. The cast is unchecked, so
// the bar's children have to be column view infos, as RecreateSubCells makes them.
TKelpTreeListColumnViewInfo* TKelpTreeListColumnBarViewInfo::Headers(int visibleIndex) const {
  return static_cast<TKelpTreeListColumnViewInfo*>(Children(visibleIndex));
}

// Returns null for a column without a header, such as a hidden one.
TKelpTreeListColumnViewInfo* TKelpTreeListColumnBarViewInfo::FindHeader(const TKelpTreeListColumn* column) const {
  for (int i = 0; i < HeaderCount(); ++i)
    if (Headers(i)->Column() == column)
      return Headers(i);
  return nullptr;
}

TKelpTreeListColumnViewInfo* TKelpTreeListColumnBarViewInfo::CreateColumnViewInfo(TKelpTreeListColumn* column) {
  return New<TKelpTreeListColumnViewInfo>(this, column);
}

void TKelpTreeListColumnBarViewInfo::RecreateSubCells() {
  inherited::RecreateSubCells();
  TKelpTreeListColumnList* drawOrder = FTreeList->Columns()->DrawOrder();
  for (int i = 0; i < drawOrder->Count(); ++i) {
    TKelpTreeListColumn* column = drawOrder->GetItem(i);
    if (!column->Visible())
      continue;
    TKelpTreeListColumnViewInfo* header = CreateColumnViewInfo(column);
    header->AbsoluteIndex = column->Index();
    // Taken before the header is added, so the first one gets 0. With columns 0, 1 and 2 drawn as
    // 2, 0, 1 and column 0 hidden, column 2 gets visible index 0 and column 1 gets 1.
    header->VisibleIndex = ChildCount();
    ChildList()->Add(header);
  }
}

int TKelpTreeListColumnBarViewInfo::GetHeight() {
  const int height = FTreeList->OptionsView()->Columns()->Height();
  return height != 0 ? kpDpiScale(height, FTreeList->GetCurrentDpi()) : CalculateAutoHeight();
}

int TKelpTreeListColumnBarViewInfo::CalculateAutoHeight() {
  TKelpStyleTreeList* style = FTreeList->TreeListStyle();
  const RECT offsets = style->ColumnHeader()->GetContentOffsets();
  const int textHeight = kpFontTextHeight(style->ColumnHeaderFont()->GetFont());
  // The check mark's height counts even when no check boxes are shown, so switching them on does
  // not change the bar's height.
  return offsets.top + offsets.bottom + std::max<int>(textHeight, style->CheckMark()->GetFrameSize().cy);
}

int TKelpTreeListColumnBarViewInfo::GetTotalWidth() {
  int total = 0;
  for (int i = 0; i < HeaderCount(); ++i)
    total += Headers(i)->Width;
  return total;
}

// Spreads the difference between the bar's width and the headers' sum over the resizable headers,
// in passes, until one changes nothing. For a width of 100 and three headers of 30, the first pass
// adds 3 to each, the second gives the last pixel to the first header, and the third finds nothing
// left.
void TKelpTreeListColumnBarViewInfo::CalculateAutoWidth(const RECT& rect) {
  const int dpi = FTreeList->GetCurrentDpi();
  std::vector<TKelpTreeListColumnViewInfo*> resizable;
  for (int i = 0; i < HeaderCount(); ++i)
    if (Headers(i)->Column()->CanResize())
      resizable.push_back(Headers(i));
  if (resizable.empty())
    return;
  const int count = static_cast<int>(resizable.size());
  for (;;) {
    const int deltaBefore = kpRectWidth(rect) - GetTotalWidth();
    int delta = deltaBefore;
    // Division drops the remainder; once the share falls to zero, single pixels are handed out,
    // with the sign of the difference.
    int share = delta / count;
    if (share == 0)
      share = SignOfDelta(delta);
    for (TKelpTreeListColumnViewInfo* header : resizable) {
      if (delta == 0)
        break;
      const int minWidth = kpDpiScale(header->Column()->MinWidth(), dpi);
      // A header at its minimum takes no part in shrinking, and later passes take the rest from
      // the others. When all are at their minimum, the loop ends with the sum still wider than the
      // bar.
      const int width = std::max({2, header->Width + share, minWidth});
      delta -= width - header->Width;
      header->Width = width;
    }
    if (delta == deltaBefore)
      return;
  }
}

int TKelpTreeListColumnBarViewInfo::CalculateColumns(const RECT& rect, TKelpCompoundControlChanges changes) {
  // Starts again from the columns' own widths, because CalculateAutoWidth changes Width in place;
  // otherwise each layout would build on the previous distribution.
  for (int i = 0; i < HeaderCount(); ++i)
    Headers(i)->InitializeWidth();
  RECT area = rect;
  if (FTreeList->OptionsView()->Columns()->AutoWidth()) {
    if (FOwner != nullptr && FOwner->VScrollBar()->Visible())
      area.right = FOwner->ClientBounds().right;
    CalculateAutoWidth(area);
  }
  int left = area.left;
  for (int i = 0; i < HeaderCount(); ++i) {
    TKelpTreeListColumnViewInfo* header = Headers(i);
    header->Calculate(RECT{left, area.top, left + header->Width, area.bottom}, changes);
    left += header->Width;
  }
  return left;
}

void TKelpTreeListColumnBarViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  CalculateColumns(Bounds(), changes);
}

void TKelpTreeListColumnBarViewInfo::DoDraw(TCanvas* canvas) {
  TKelpClippedDraw clip(canvas, Bounds());
  // When the custom drawing reports the bar as done, neither the headers nor the free space are
  // drawn here.
  if (!clip.Active() || FTreeList->DoCustomDrawColumnBar(canvas, Bounds()))
    return;
  DoDrawCells(canvas);
  // The space right of the last header, or the whole bar without headers, is drawn as an empty
  // header.
  RECT freeSpace = Bounds();
  if (HeaderCount() > 0)
    freeSpace.left = Headers(HeaderCount() - 1)->Bounds().right;
  if (IsRectEmpty(&freeSpace))
    return;
  // The top line is left out when the control has its own top border, so the two do not lie side
  // by side. The headers follow the same rule in DoCalculate.
  const bool topBorder = kpHasBorder(FTreeList->OptionsView()->Borders(), mTop);
  FTreeList->TreeListStyle()->DrawHeader(canvas, freeSpace, topBorder ? kpBorders({mBottom}) : kpBorders({mTop, mBottom}));
}

// ---- TKelpTreeListColumnViewInfo -------------------------------------------------------------

TKelpTreeListColumnViewInfo::TKelpTreeListColumnViewInfo(TKelpTreeListColumnBarViewInfo* owner,
                                                         TKelpTreeListColumn* column)
    : TKelpTreeListCustomViewInfo(owner->TreeList()), FOwner(owner), FColumn(column) {}

HRESULT STDMETHODCALLTYPE TKelpTreeListColumnViewInfo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpDraggableObject, IKelpHotTrackObject>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

bool TKelpTreeListColumnViewInfo::IsLast() const { return VisibleIndex == FOwner->HeaderCount() - 1; }

bool TKelpTreeListColumnViewInfo::CanResize() const {
  if (FColumn == nullptr || !FColumn->CanResize())
    return false;
  // With AutoWidth a single column has no neighbour to trade width with, so it cannot be resized.
  return !TreeList()->OptionsView()->Columns()->AutoWidth() || TreeList()->Columns()->Count() > 1;
}

void TKelpTreeListColumnViewInfo::InitializeWidth() {
  Width = FColumn != nullptr ? kpDpiScale(FColumn->Width(), TreeList()->GetCurrentDpi()) : 0;
}

void TKelpTreeListColumnViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  // A negative width marks the text size as not measured.
  if (changes & cccnStruct)
    FSortIndexTextSize = SIZE{-1, 0};
  if (changes & (cccnLayout | cccnStruct)) {
    Borders = kpBorders({mRight, mBottom});
    // The last header of an AutoWidth bar ends at the bar's edge and needs no dividing line on its
    // right.
    if (IsLast() && TreeList()->OptionsView()->Columns()->AutoWidth())
      Borders = kpBorders({mBottom});
    if (!kpHasBorder(TreeList()->OptionsView()->Borders(), mTop))
      Borders = Borders | kpBorders({mTop});
  }
  // A scroll counts too, because it moves the header's bounds and with them all the part
  // rectangles.
  if (changes & (cccnViewport | cccnLayout | cccnStruct))
    CalculateContent(Bounds());
  // Only the first header can show the check box, so only it collects the combined state of the
  // top-level nodes.
  if ((changes & (cccnStruct | tlcnCheckState)) && IsFirst())
    HeaderCheckState = TreeList()->RootNode()->ChildrenCheckState();
}

// Each step cuts its part off the rectangle and passes on the rest: check box from the left, sort
// mark from the right, then the image, and the text takes what remains. The order of the calls
// therefore decides the order of the parts.
void TKelpTreeListColumnViewInfo::CalculateContent(const RECT& bounds) {
  RECT rect = kpRectContent(bounds, TreeList()->TreeListStyle()->ColumnHeader()->GetContentOffsets());
  CalculateCheckBox(rect);
  CalculateSortArea(rect);
  CalculateImage(rect, FColumn == nullptr || FColumn->TextVisible());
  TextRect = rect;
}

void TKelpTreeListColumnViewInfo::CalculateCheckBox(RECT& rect) {
  // Cleared first, so a header that no longer has a box leaves no area that could be hit.
  CheckBoxRect = RECT{};
  TKelpTreeListContentViewInfo* content = FOwner->Owner();
  if (!IsFirst() || !TreeList()->OptionsView()->CheckBoxes() || content == nullptr)
    return;
  // The first header starts where the rows' first cell does: the box of a top-level row, taken
  // from the header's left, lies right above theirs.
  TKelpTreeListNodeViewInfo* row = content->NodeViewInfo();
  // Borrows the node view info shared by all rows and leaves it initialized for no node, so it
  // must be initialized again before it serves a particular one.
  row->Initialize(nullptr, content->GetNodeHeight() + row->GridLinePixel(), 0);
  const RECT rowBox = row->CheckBoxRect;
  // The shift from row to header coordinates. With the first cell at 0, a row box from 6 to 19 and
  // the header scrolled to -100, the header's box spans -94 to -81.
  const int left = Bounds().left - row->CellBounds(0).left;
  CheckBoxRect = RECT{left + rowBox.left, rect.top, left + rowBox.right, rect.bottom};
  kpRectCenterVert(CheckBoxRect, kpRectHeight(rowBox));
  rect.left = CheckBoxRect.right + kpDpiScale(kIndent, TreeList()->GetCurrentDpi());
}

SIZE TKelpTreeListColumnViewInfo::GetSortIndexTextSize() {
  if (FSortIndexTextSize.cx >= 0)
    return FSortIndexTextSize;
  FSortIndexTextSize = SIZE{0, 0};
  // The number appears only when sorting by more than one column; otherwise the size stays 0,0,
  // which counts as measured.
  if (SortByIndex >= 0 && TreeList()->SortBy()->Count() > 1) {
    TKelpMeasureCanvas* canvas = kpMeasureCanvas();
    canvas->AssignFont(TreeList()->TreeListStyle()->ColumnHeaderFont()->GetFont());
    // Two thirds of the header font's height: -12 becomes -8, the sign being kept.
    canvas->Font()->SetHeight(MulDiv(canvas->Font()->Height(), 2, 3));
    FSortIndexTextSize = kpTextSize(canvas, IntToStr(SortByIndex + 1));
  }
  return FSortIndexTextSize;
}

void TKelpTreeListColumnViewInfo::CalculateSortArea(RECT& rect) {
  const int sortByIndex = FColumn != nullptr ? FColumn->GetSortByIndex() : -1;
  // A new place in the sort order may need a wider number, so the cached size is dropped.
  if (sortByIndex != SortByIndex) {
    SortByIndex = sortByIndex;
    FSortIndexTextSize = SIZE{-1, 0};
  }
  const SIZE textSize = GetSortIndexTextSize();
  // Works from the right: with the right edge at 200, a number 6 wide takes 194 to 200, an arrow 8
  // wide takes 186 to 194, and the rest ends at 181 after an unscaled gap of 5.
  SortIndexRect = RECT{rect.right - textSize.cx, rect.top, rect.right, rect.top + textSize.cy};
  rect.right = SortIndexRect.left;

  const SIZE arrow = TreeList()->TreeListStyle()->ColumnHeaderSortingArrow()->GetFrameSize();
  const int arrowWidth = SortByIndex >= 0 ? arrow.cx : 0;
  SortArrowRect = RECT{rect.right - arrowWidth, rect.top, rect.right, rect.bottom};
  kpRectCenterVert(SortArrowRect, arrow.cy);
  rect.right = SortArrowRect.left;

  // The number is tied to the arrow's top, so it can be moved into place only after the arrow is
  // centred.
  OffsetRect(&SortIndexRect, 0, SortArrowRect.top + kSortIndexTopOffset - SortIndexRect.top);
  if (arrowWidth > 0)
    rect.right = SortArrowRect.left - kpDpiScale(kIndent, TreeList()->GetCurrentDpi());
}

void TKelpTreeListColumnViewInfo::CalculateImage(RECT& rect, bool hasText) {
  const int dpi = TreeList()->GetCurrentDpi();
  const bool hasImage = FColumn != nullptr && FColumn->ImageIndex() >= 0;
  const SIZE size =
      hasImage ? kpGetImageListSize(TreeList()->OptionsView()->Columns()->Images(), dpi) : SIZE{0, 0};
  if (hasText) {
    ImageRect = RECT{rect.left, rect.top, rect.left + size.cx, rect.bottom};
    kpRectCenterVert(ImageRect, size.cy);
    // The gap after the image is added only when there is an image, so a plain caption starts at
    // the left edge.
    rect.left = IsRectEmpty(&ImageRect) ? ImageRect.right : kpInflateByIndent(ImageRect, dpi).right;
  } else {
    // Without text the image is centred in all the remaining space, and the rectangle is left
    // empty so that no text area remains.
    ImageRect = rect;
    kpRectCenter(ImageRect, size);
    rect.left = rect.right;
  }
}

// Replaces the present text area by the caption's full width: bounds of 100 with a text area of 60
// and a caption of 75 give 115. It reads Bounds and TextRect, so the header must have been laid
// out before.
int TKelpTreeListColumnViewInfo::MeasureHeaderWidth() {
  int width = kpRectWidth(Bounds()) - kpRectWidth(TextRect);
  if (FColumn != nullptr && FColumn->TextVisible())
    width += TreeList()->TreeListStyle()->ColumnHeaderFont()->MeasureSize(FColumn->Caption()).cx;
  return width;
}

int TKelpTreeListColumnViewInfo::MeasureBestFitWidth() {
  int width = MeasureHeaderWidth();
  TKelpTreeListContentViewInfo* content = FOwner->Owner();
  if (content == nullptr || FColumn == nullptr)
    return width;
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  TKelpTreeListNodeList* nodes = content->AbsoluteVisibleNodes();
  // Covers the rows scrolled out of view as well, but not nodes that are filtered out or lie in
  // collapsed branches.
  for (int i = 0; i < nodes->Count(); ++i)
    width = std::max(width, content->NodeViewInfo()->MeasureCellWidth(canvas, nodes->Items(i), FColumn->Index(), this));
  return width;
}

void TKelpTreeListColumnViewInfo::CalculateHint(TKelpHitTestInfo* hitTest) {
  TKelpHintData& hint = hitTest->HintData;
  // A header without visible text offers its caption as a hint in any case, as nothing else names
  // the column.
  if (FColumn == nullptr || !FColumn->TextVisible()) {
    hint.Text = FColumn != nullptr ? FColumn->Caption() : std::wstring();
    hint.Area = Bounds();
    hint.TextRect = Bounds();
    return;
  }
  // A header with text gets a hint only on request and only when the caption is cut off, which is
  // when the full width exceeds the bounds.
  if (!hitTest->CalcHint || kpRectWidth(Bounds()) >= MeasureHeaderWidth())
    return;
  TFont* font = TreeList()->TreeListStyle()->ColumnHeaderFont()->GetFont();
  hint.Text = FColumn->Caption();
  hint.FontText = kpFontToString(font);
  hint.Area = Bounds();
  hint.TextRect = TextRect;
  kpRectCenterVert(hint.TextRect, kpFontTextHeight(font));
}

void TKelpTreeListColumnViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  CalculateHint(hitTest);
  const POINT p = hitTest->HitPoint;
  // The check box is tested before the resize zone, so it wins where a narrow header makes them
  // overlap. An empty rectangle contains no point, so headers without a box fall through.
  if (PtInRect(&CheckBoxRect, p)) {
    hitTest->Cursor = crHandPoint;
    hitTest->SetFlag(chtCheckBox, true);
    // The part number is stored in the pointer itself. DoDraw passes the same 1 to CalculateState
    // for the box's visual state, so the two must agree.
    hitTest->SetData(kViewInfoSubPartKey, reinterpret_cast<void*>(intptr_t{1}));
  } else if (TreeList()->OptionsCustomizing()->ColumnWidth() && CanResize() &&
             p.x >= Bounds().right - kpDpiScale(kResizeZoneWidth, TreeList()->GetCurrentDpi())) {
    hitTest->Cursor = crHSplit;
    hitTest->SetFlag(tlhtColumnResize, true);
  }
}

void TKelpTreeListColumnViewInfo::DoDraw(TCanvas* canvas) {
  TKelpClippedDraw clip(canvas, Bounds());
  if (!clip.Active())
    return;
  TKelpTreeListSubClass* treeList = TreeList();
  TKelpStyleTreeList* style = treeList->TreeListStyle();
  treeList->PrepareCanvas(canvas, 0, false);
  style->DrawHeader(canvas, Bounds(), Borders);
  style->DrawCheckBox(canvas, CheckBoxRect, static_cast<TKelpVisualState>(treeList->CalculateState(this, 1)),
                      HeaderCheckState);
  if (FColumn == nullptr)
    return;
  kpDrawImage(canvas, ImageRect, treeList->OptionsView()->Columns()->Images(), FColumn->ImageIndex(), true, true);
  kpTextDraw(canvas, FColumn->Caption(), TextRect, FColumn->TextAlign(), taVerticalCenter, true, false, false);
  // Comes after the caption, because DrawSortMark prepares the canvas anew for its number.
  DrawSortMark(canvas);
}

void TKelpTreeListColumnViewInfo::DrawSortMark(TCanvas* canvas) {
  if (SortByIndex < 0)
    return;
  TreeList()->PrepareCanvas(canvas, 0, true);
  // Anything but an explicit descending order shows as ascending, a header without a column
  // included.
  const bool ascending = FColumn == nullptr || FColumn->SortDirection() != tlsdDescending;
  TreeList()->TreeListStyle()->DrawHeaderSortingArrow(canvas, SortArrowRect, ascending, true);
  // The rectangle is empty when a single column sorts, and then the arrow stands alone. Positions
  // count from 0 but are shown from 1.
  if (!IsRectEmpty(&SortIndexRect))
    kpTextOutString(canvas, SortIndexRect.left, SortIndexRect.top, IntToStr(SortByIndex + 1), nullptr);
}

TKelpCompoundControlDragObject* STDMETHODCALLTYPE TKelpTreeListColumnViewInfo::CreateDragObject(
    TKelpHitTestInfo* hitTest) {
  // The flag set by DoCalculateHitTest in the zone at the right edge chooses resizing; a drag from
  // elsewhere, or without hit data, moves the column.
  if (hitTest != nullptr && hitTest->HasFlag(tlhtColumnResize))
    return New<TKelpTreeListColumnDragResizeObject>(this);
  return New<TKelpTreeListColumnDragMoveObject>(this);
}
