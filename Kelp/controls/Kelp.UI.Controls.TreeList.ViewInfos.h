#pragma once
// The layout of a tree list, computed by a tree of view infos that its engine
// (TKelpTreeListSubClass) owns:
// - TKelpTreeListViewInfo: the whole control (background and borders) holding the content;
// - TKelpTreeListContentViewInfo: the scrolling area, with the column bar on top and the rows
//   below (the rows' view infos are in Kelp.UI.Controls.TreeList.RowViewInfos);
// - TKelpTreeListColumnBarViewInfo: the header strip, one TKelpTreeListColumnViewInfo per visible
//   column in drawing order;
// - TKelpTreeListHitTest: the engine's hit-test record with typed accessors.
// Sizes are designed at 96 DPI and scaled (kpDpiScale) to the engine's DPI unless a comment says
// otherwise. Drawing raises what the style's drawing raises. Main thread only.
#include "Kelp.UI.Controls.CompoundControl.ScrollBars.h"
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.TreeList.Controllers.h"
#include "Kelp.UI.Controls.TreeList.RowViewInfos.h"
#include "Kelp.UI.Controls.TreeList.Types.h"

class TKelpTreeListColumnBarViewInfo;
class TKelpTreeListColumnViewInfo;
class TKelpTreeListContentViewInfo;
class TKelpTreeListSubClass;

// Hit flags of the tree list, beside chtCheckBox (1) and chtExpandButton (2).
constexpr int tlhtColumnResize = 3;  // the resize zone at a header's right edge
constexpr int tlhtImage = 6;         // a row's image
constexpr int tlhtText = 7;          // a cell's text area

// ---- Hit test --------------------------------------------------------------------------------

// Named data: "SubPart" (1 on a check box), "ColumnViewInfo" (the header of the cell under the
// point, only while the hit object is a node) and "Column".
class TKelpTreeListHitTest : public TKelpHitTestInfo {
  PLATFORM_CLASS(TKelpTreeListHitTest, TKelpHitTestInfo)
public:
  // TreeList is the engine; it outlives the record.
  explicit TKelpTreeListHitTest(TKelpTreeListSubClass* treeList) : FTreeList(treeList) {}

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

  // A check box, an expand button or a column's resize zone lies under the point.
  virtual bool HitAtActionArea() const;

  bool HitAtColumn() const;       // a column header
  bool HitAtColumnBar() const;    // the column bar's own area, right of the last header
  bool HitAtContentArea() const;  // the content's empty space
  bool HitAtGroup() const;
  bool HitAtNode() const;
  // The hit object as a group or node; null when it is none.
  TKelpTreeListGroup* Group() const;
  TKelpTreeListNode* Node() const;
  // The "Column" data when it holds a column, else the column of GetColumnViewInfo; null when
  // neither.
  TKelpTreeListColumn* GetColumn() const;
  // Over a node the "ColumnViewInfo" data; over a header the header; else null.
  TKelpTreeListColumnViewInfo* GetColumnViewInfo() const;
  // Stores "ColumnViewInfo". EInvalidOperation with the record's class name unless the hit
  // object is a node.
  void SetColumnViewInfo(TKelpTreeListColumnViewInfo* value);

private:
  TKelpTreeListSubClass* FTreeList;
};

// ---- View infos ------------------------------------------------------------------------------

// A view info of the tree list engine.
class TKelpTreeListCustomViewInfo : public TKelpCompoundControlCustomViewInfo {
  PLATFORM_CLASS(TKelpTreeListCustomViewInfo, TKelpCompoundControlCustomViewInfo)
public:
  explicit TKelpTreeListCustomViewInfo(TKelpTreeListSubClass* treeList);

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

private:
  TKelpTreeListSubClass* FTreeList;
};

// The whole control: the background with the borders of OptionsView.Borders, and the content
// 2 pixels (not scaled) inside each of those borders.
class TKelpTreeListViewInfo : public TKelpTreeListCustomViewInfo {
  PLATFORM_CLASS(TKelpTreeListViewInfo, TKelpTreeListCustomViewInfo)
public:
  using TKelpTreeListCustomViewInfo::TKelpTreeListCustomViewInfo;
  ~TKelpTreeListViewInfo() override;
  // The content from CreateContentViewInfo.
  void AfterConstruction() override;

  TKelpTreeListContentViewInfo* Content() const noexcept { return FContent.get(); }

  virtual TKelpTreeListContentViewInfo* CreateContentViewInfo();
  virtual RECT GetContentBounds();

  // The content at GetContentBounds with the same changes.
  void DoCalculate(TKelpCompoundControlChanges changes) override;
  // The content decides inside Bounds.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The style's background, then the content.
  void DoDraw(TCanvas* canvas) override;

private:
  TOwned<TKelpTreeListContentViewInfo> FContent;
};

// The scrolling area: the column bar on top, as wide as the columns (at least the client area)
// and moved with the horizontal scroll position, unless the columns share the width out
// (OptionsView.Columns.AutoWidth), where it spans the area; below it the rows (content cells) of
// the shown groups and nodes, each drawn, measured and hit-tested by the shared group or node
// view info. Rows lie in content coordinates: (0, 0) is the first row's top left, shown at
// GetViewItemsOrigin. The vertical scroll bar steps by rows and pages by the rows' area.
//
// The rows are made anew on a structure change (PopulateCells) and laid out on a size or
// structure change; a viewport change renews the visible range.
class TKelpTreeListContentViewInfo : public TKelpCompoundControlScrollContainerViewInfo,
                                     public IKelpCompoundControlSubClassContent,
                                     public IKelpDraggableObject {
  PLATFORM_CLASS(TKelpTreeListContentViewInfo, TKelpCompoundControlScrollContainerViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpTreeListContentViewInfo(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListContentViewInfo() override;
  // The column bar, the drop target marker, the group and node view infos and the cell list from
  // their factories.
  void AfterConstruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  TKelpTreeListColumnBarViewInfo* ColumnBarViewInfo() const noexcept { return FColumnBar.get(); }
  TKelpTreeListDropTargetViewInfo* DropTargetViewInfo() const noexcept { return FDropTarget.get(); }
  TKelpTreeListGroupViewInfo* GroupViewInfo() const noexcept { return FGroupViewInfo.get(); }
  TKelpTreeListNodeViewInfo* NodeViewInfo() const noexcept { return FNodeViewInfo.get(); }
  // The rows: group headers and nodes in display order.
  TKelpCompoundControlContentCellList* Cells() const noexcept { return FCells.get(); }
  // The visible nodes in display order.
  TKelpTreeListNodeList* AbsoluteVisibleNodes() const noexcept { return FAbsoluteVisibleNodes.get(); }
  int ContentWidth() const noexcept { return FContentWidth; }
  // The rows' total height.
  int ContentHeight() const noexcept { return FContentHeight; }
  // Some top-level node has children: every row keeps room for an expand button.
  bool HasSubLevels() const noexcept { return FHasSubLevels; }
  // The rubber band in content coordinates; empty for none. A new one repaints the old and the
  // new rectangle.
  const RECT& SelectionRect() const noexcept { return FSelectionRect; }
  void SetSelectionRect(const RECT& value);
  // While locked (nested), a layout keeps the rows where they are (a column being resized);
  // rows made anew are placed all the same.
  void LockCellPositions() noexcept { ++FCellPositionsLock; }
  void UnlockCellPositions() noexcept { --FCellPositionsLock; }
  // The row of Object (a node or a group); False (and null) when it has none.
  bool FindCell(TObject* object, TKelpCompoundControlBaseContentCell*& cell) const;
  // One row up or down (GetScrollUpDelta, GetScrollDownDelta), the visible range renewed.
  void ScrollOneRow(bool up);

  // --- Factories ---
  virtual TKelpTreeListColumnBarViewInfo* CreateColumnBarViewInfo();
  virtual TKelpTreeListDropTargetViewInfo* CreateDropTargetViewInfo();
  virtual TKelpTreeListGroupViewInfo* CreateGroupViewInfo();
  virtual TKelpTreeListNodeViewInfo* CreateNodeViewInfo();
  // Cells of TKelpTreeListContentCell.
  virtual TKelpCompoundControlContentCellList* CreateContentCells();

  // --- Overridables ---
  // The node view info without a node laid out at (ContentWidth, GetNodeHeight), the group view
  // info likewise with GetGroupHeight.
  virtual void CalculateCellViewInfos();
  // HasSubLevels from the loaded top-level nodes (nothing is loaded for it).
  virtual void CalculateHasSubLevels();
  // Each row's top from the heights of the rows above, each row as high as its view info
  // measures it for its object.
  virtual void CalculateCellPositions();
  // The content bounds' top strip of GetColumnBarHeight; without AutoWidth from Bounds.Left less
  // the horizontal scroll position, ContentWidth wide and at least as far right as Bounds.Right.
  virtual RECT GetColumnBarBounds();
  // The width the content needs, at least the client width: without column headers and with
  // OptionsBehavior.AutoBestFit the widest visible node's value 0, else the columns' total width.
  // The rows are measured again only after a change that can move their width (not a scroll, a
  // new selection, focus or check state).
  virtual int CalculateContentWidth();
  // The distance the viewport moves for one row down: to the bottom of the first visible row
  // (0 when there is none).
  virtual int GetScrollDownDelta();
  // For one row up: to the top of the first visible row, or, when the viewport is there already,
  // the height of the row above it.
  virtual int GetScrollUpDelta();
  // The rows of the shown nodes, walking the root's children depth-first: a node shows when the
  // incremental search's filter (ismFilter with a text: the node or a loaded descendant holds it
  // in the searched column) and OnFilter accept it; a group header comes before the first shown
  // node of a group and starts the striping anew (on the second phase in explorer style); a
  // node's row is left out while its group is collapsed and OptionsBehavior.GroupsAllowCollapse
  // is set; an expanded node's children follow it. Then CalculateHasSubLevels.
  virtual void PopulateCells();
  // The visible rows, then filler rows of the node height down to the bottom, striped on.
  virtual void DrawCells(TCanvas* canvas);
  // The viewport move that shows Object's row (a node or group): vertically by Mode (0 just
  // enough, 1 at the top, 2 centred), horizontally, only with a header, just enough for it.
  // (0, 0) for an object without a row.
  virtual POINT CalculateMakeVisibleDelta(TObject* object, int mode, TKelpTreeListColumnViewInfo* header);
  // The column bar's height; 0 while OptionsView.Columns.Visible is off.
  virtual int GetColumnBarHeight();
  // OptionsView.GroupHeight scaled, else the group view info's measure (kept until the next
  // size change).
  virtual int GetGroupHeight();
  // OptionsView.Nodes.Height scaled, else the node view info's CalculateAutoHeight (kept until
  // the next size change). Without the grid line's pixel.
  virtual int GetNodeHeight();

  // Size changes forget the measured heights; the column bar takes every change, the visible
  // range follows viewport, size and structure changes, the drop target marker every change.
  void Calculate(const RECT& rect, TKelpCompoundControlChanges changes) override;
  void CalculateContentLayout() override;
  // The rows' line size, their area's page.
  bool GetScrollInfo(TScrollBarKind kind, TKelpCompoundControlScrollInfo& info) override;
  // The scroll bars, then the column bar, then the rows.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The column bar, the rows, the rubber band and the drop target marker inside the client area,
  // then the scroll bars.
  void DoDraw(TCanvas* canvas) override;
  // The base, then PopulateCells.
  void RecreateSubCells() override;

  // --- IKelpCompoundControlSubClassContent ---
  int STDMETHODCALLTYPE GetContentWidth() override { return FContentWidth; }
  // The client area below the column bar.
  RECT STDMETHODCALLTYPE GetViewItemsArea() override;
  POINT STDMETHODCALLTYPE GetViewItemsOrigin() override;

  // --- IKelpDraggableObject (the empty area) ---
  // The rubber band while there are rows; else null.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;

private:
  TKelpTreeListSubClass* FTreeList;
  int FContentWidth = 0;
  int FContentHeight = 0;
  TOwned<TKelpTreeListNodeList> FAbsoluteVisibleNodes;
  TOwned<TKelpTreeListColumnBarViewInfo> FColumnBar;
  TOwned<TKelpTreeListDropTargetViewInfo> FDropTarget;
  TOwned<TKelpTreeListGroupViewInfo> FGroupViewInfo;
  TOwned<TKelpTreeListNodeViewInfo> FNodeViewInfo;
  int FCellPositionsLock = 0;
  int FGroupHeightCache = -1;
  int FNodeHeightCache = -1;
  RECT FSelectionRect{};
  TOwned<TKelpCompoundControlContentCellList> FCells;
  bool FHasSubLevels = false;
  bool FCellsPopulated = false;  // made anew since they were last placed
  bool FFillerOdd = false;       // the phase of the first row after the last one
  TKelpCompoundControlChanges FCalculatingChanges = 0;
  int FRowsWidth = -1;  // the widest row as last measured; -1 until the rows are measured again

  void CalculateColumnBar(TKelpCompoundControlChanges changes);
  struct TPopulation;
  void PopulateChildren(TKelpTreeListNode* parent, TPopulation& population);
  RECT ToClient(const RECT& rect);
};

// The header strip: one header per visible column, in drawing order.
class TKelpTreeListColumnBarViewInfo : public TKelpCompoundControlContainerViewInfo {
  PLATFORM_CLASS(TKelpTreeListColumnBarViewInfo, TKelpCompoundControlContainerViewInfo)
public:
  // Owner is the content that lays the bar out; null for a bar of its own.
  TKelpTreeListColumnBarViewInfo(TKelpTreeListSubClass* treeList, TKelpTreeListContentViewInfo* owner);

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  TKelpTreeListContentViewInfo* Owner() const noexcept { return FOwner; }
  int HeaderCount() const noexcept { return ChildCount(); }
  // The list's "Argument out of range" outside 0..HeaderCount-1.
  TKelpTreeListColumnViewInfo* Headers(int visibleIndex) const;
  // The header of Column; null when the column shows none.
  TKelpTreeListColumnViewInfo* FindHeader(const TKelpTreeListColumn* column) const;

  virtual TKelpTreeListColumnViewInfo* CreateColumnViewInfo(TKelpTreeListColumn* column);
  // The header texture's content offsets, top and bottom, plus the larger of the header font's
  // text height (on the measuring canvas) and the CheckMark frame's height.
  virtual int CalculateAutoHeight();
  // Shares R's width out among the headers of resizable columns, pass by pass, until a pass
  // changes nothing: each at least 2 pixels and its column's MinWidth.
  virtual void CalculateAutoWidth(const RECT& rect);
  // Every header's InitializeWidth; with AutoWidth, R narrowed to the client area while the
  // vertical scroll bar shows, then CalculateAutoWidth; then the headers side by side from R's
  // left, each with its width and R's height. The right edge of the last header (R's left
  // without headers).
  virtual int CalculateColumns(const RECT& rect, TKelpCompoundControlChanges changes);
  // OptionsView.Columns.Height (scaled) when set, else CalculateAutoHeight.
  virtual int GetHeight();
  // The sum of the headers' widths.
  virtual int GetTotalWidth();

  // The base, then CalculateColumns with Bounds.
  void DoCalculate(TKelpCompoundControlChanges changes) override;
  // Nothing more when the engine's OnCustomDrawColumnBar handles it; else the headers, then the
  // free space right of the last one as a header with the bottom border (and the top one while
  // the control has no top border).
  void DoDraw(TCanvas* canvas) override;
  // A header for every visible column of the collection, in drawing order.
  void RecreateSubCells() override;

private:
  TKelpTreeListSubClass* FTreeList;
  TKelpTreeListContentViewInfo* FOwner;
};

// One column's header. The rectangles are in the engine's client coordinates.
class TKelpTreeListColumnViewInfo : public TKelpTreeListCustomViewInfo,
                                    public IKelpDraggableObject,
                                    public IKelpHotTrackObject {
  PLATFORM_CLASS(TKelpTreeListColumnViewInfo, TKelpTreeListCustomViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The width of the resize zone at the right edge.
  static constexpr int kResizeZoneWidth = 6;

  TKelpTreeListColumnViewInfo(TKelpTreeListColumnBarViewInfo* owner, TKelpTreeListColumn* column);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListColumnBarViewInfo* Owner() const noexcept { return FOwner; }
  TKelpTreeListColumn* Column() const noexcept { return FColumn; }

  int Width = 0;  // at the engine's DPI
  // The first header's check box: the combined state of the top-level nodes.
  TCheckBoxState HeaderCheckState = cbUnchecked;
  TKelpBorders Borders = kpBorders({mRight, mBottom});
  int AbsoluteIndex = -1;  // the column's index in the collection
  RECT CheckBoxRect{};
  RECT ImageRect{};
  RECT SortIndexRect{};
  RECT SortArrowRect{};
  RECT TextRect{};
  int SortByIndex = -1;  // the position in the sort-by list, -1 when the column does not sort
  int VisibleIndex = -1;  // the position in the column bar

  bool IsFirst() const noexcept { return VisibleIndex == 0; }
  bool IsLast() const;
  // The column's CanResize and, with AutoWidth, more than one column in the collection.
  bool CanResize() const;
  // The size of the sort position text (SortByIndex + 1 in the header font at 2/3 height) while
  // the column sorts and more than one column does; else empty. Measured once per structure
  // change or new SortByIndex.
  SIZE GetSortIndexTextSize();

  // --- Overridables ---
  // R is Bounds deflated by the header texture's content offsets, shared out in turn by the
  // check box, the sort area and the image; TextRect is what is left.
  virtual void CalculateContent(const RECT& bounds);
  // Only the first header with OptionsView.CheckBoxes: over the check boxes of the top-level rows
  // (the node view info's box without a node, from the header's left), as high as theirs and
  // centred vertically in R; R's left then moves 5 past it. Otherwise CheckBoxRect is empty.
  virtual void CalculateCheckBox(RECT& rect);
  // The image of OptionsView.Columns.Images (none when ImageIndex < 0): with HasText at R's left,
  // R's left then past it and an indent; without text centred in R, which is then used up.
  virtual void CalculateImage(RECT& rect, bool hasText);
  // SortIndexRect and SortArrowRect at R's right (the arrow only while the column sorts); R's
  // right then stops 5 before the arrow.
  virtual void CalculateSortArea(RECT& rect);
  // While the column sorts: the arrow (ascending unless the column sorts descending) and, with
  // a sort position, its number, at 2/3 of the header font's height.
  virtual void DrawSortMark(TCanvas* canvas);
  // Width := the column's Width, scaled.
  virtual void InitializeWidth();
  // Bounds width less TextRect width, plus the caption's width in the header font while the
  // column shows its text.
  virtual int MeasureHeaderWidth();
  // The larger of MeasureHeaderWidth and the widest cell of the column among the visible nodes.
  virtual int MeasureBestFitWidth();

  // Borders, the content and the first header's check state, each on the changes it depends on.
  void DoCalculate(TKelpCompoundControlChanges changes) override;
  // The hint, then the check box (hand cursor, chtCheckBox, "SubPart" 1) or the resize zone
  // (split cursor, tlhtColumnResize) while OptionsCustomizing.ColumnWidth and CanResize allow it.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // Header, check box, image, caption (end ellipsis) and sort mark, clipped to Bounds.
  void DoDraw(TCanvas* canvas) override;
  // A column resize drag object over the resize zone, else a column move drag object.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;
  // Repaints the header.
  void STDMETHODCALLTYPE UpdateHotTrack(TKelpHotTrackAction action) override { Invalidate(); }

private:
  TKelpTreeListColumnBarViewInfo* FOwner;
  TKelpTreeListColumn* FColumn;
  SIZE FSortIndexTextSize{-1, 0};

  void CalculateHint(TKelpHitTestInfo* hitTest);
};
