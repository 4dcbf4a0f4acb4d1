#pragma once
// The layout of a tree list, computed by a tree of view infos that its engine
// (TKelpTreeListSubClass) owns:
// - TKelpTreeListViewInfo: the whole control (background and borders) holding the content;
// - TKelpTreeListContentViewInfo: the scrolling area, with the column bar on top;
// - TKelpTreeListColumnBarViewInfo: the header strip, one TKelpTreeListColumnViewInfo per visible
//   column in drawing order;
// - TKelpTreeListHitTest: the engine's hit-test record with typed accessors.
// Sizes are designed at 96 DPI and scaled (kpDpiScale) to the engine's DPI unless a comment says
// otherwise. Drawing raises what the style's drawing raises. Main thread only.
#include "Kelp.UI.Controls.CompoundControl.ScrollBars.h"
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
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
// (OptionsView.Columns.AutoWidth), where it spans the area. Measures its content as the column
// bar's width and height.
class TKelpTreeListContentViewInfo : public TKelpCompoundControlScrollContainerViewInfo {
  PLATFORM_CLASS(TKelpTreeListContentViewInfo, TKelpCompoundControlScrollContainerViewInfo)
public:
  explicit TKelpTreeListContentViewInfo(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListContentViewInfo() override;
  // The column bar from CreateColumnBarViewInfo.
  void AfterConstruction() override;

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  TKelpTreeListColumnBarViewInfo* ColumnBarViewInfo() const noexcept { return FColumnBar.get(); }
  // The visible nodes in display order.
  TKelpTreeListNodeList* AbsoluteVisibleNodes() const noexcept { return FAbsoluteVisibleNodes.get(); }
  int ContentWidth() const noexcept { return FContentWidth; }

  virtual TKelpTreeListColumnBarViewInfo* CreateColumnBarViewInfo();
  // The content bounds' top strip of GetColumnBarHeight; without AutoWidth from Bounds.Left less
  // the horizontal scroll position, ContentWidth wide and at least as far right as Bounds.Right.
  virtual RECT GetColumnBarBounds();
  // The column bar's height; 0 while OptionsView.Columns.Visible is off.
  virtual int GetColumnBarHeight();
  // The larger of the client width and the column bar's total width.
  virtual int GetContentWidth();

  // The column bar takes every change the content is calculated with.
  void Calculate(const RECT& rect, TKelpCompoundControlChanges changes) override;
  void CalculateContentLayout() override;
  // The scroll bars, then the column bar, then the rest.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The column bar inside the client area, then the rest and the scroll bars.
  void DoDraw(TCanvas* canvas) override;

private:
  TKelpTreeListSubClass* FTreeList;
  TOwned<TKelpTreeListNodeList> FAbsoluteVisibleNodes;
  TOwned<TKelpTreeListColumnBarViewInfo> FColumnBar;
  TKelpCompoundControlChanges FCalculatingChanges = 0;
  int FContentWidth = 0;

  void CalculateColumnBar(TKelpCompoundControlChanges changes);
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
  // Only the first header with OptionsView.CheckBoxes: the CheckMark frame's size at R's left
  // (the left content offset of a row, where the rows' boxes sit), centred vertically; R's left
  // then moves 5 past it. Otherwise CheckBoxRect is empty.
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
  // The width the header needs; at least MeasureHeaderWidth.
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

// ---- Column drag objects ---------------------------------------------------------------------

// A drag of a column header; the header, its column and the engine are fixed when it is made.
class TKelpTreeListColumnCustomDragObject : public TKelpCompoundControlDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnCustomDragObject, TKelpCompoundControlDragObject)
public:
  explicit TKelpTreeListColumnCustomDragObject(TKelpTreeListColumnViewInfo* columnViewInfo);

  TKelpTreeListColumn* Column() const noexcept { return FColumn; }
  TKelpTreeListColumnViewInfo* ColumnViewInfo() const noexcept { return FColumnViewInfo; }
  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

  // Nothing here.
  void DragMove(POINT p, int& deltaX, int& deltaY) override {}

private:
  TKelpTreeListColumn* FColumn;
  TKelpTreeListColumnViewInfo* FColumnViewInfo;
  TKelpTreeListSubClass* FTreeList;
};

// Moves a column to another place in the drawing order.
class TKelpTreeListColumnDragMoveObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragMoveObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  RECT InsertMarkRect{};

  // Only with OptionsCustomizing.ColumnOrder.
  bool DragStart() override;
};

// Changes a column's width.
class TKelpTreeListColumnDragResizeObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragResizeObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  // Only when the column can be resized.
  bool DragStart() override;
};
