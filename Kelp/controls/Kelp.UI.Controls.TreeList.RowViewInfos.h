#pragma once
// The rows of a tree list: the content cell of one row, the shared view infos that lay out, paint
// and hit-test a group header or a node row, the record the custom-draw events get, and the
// marker of a drop target.
//
// A row's view info is a flyweight: the content (TKelpTreeListContentViewInfo) keeps one group and
// one node view info, and every use (measuring, hit test, paint) first initializes it with the
// row's object, height and flags. Everything then runs in the row's own coordinates, (0, 0) at its
// top left, content width wide. Sizes are designed at 96 DPI and scaled (kpDpiScale) to the
// engine's DPI. Drawing raises what the style's and the text routines' drawing raises. Main
// thread only.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Platform.ImageList.h"

#include <string>
#include <vector>

class TKelpTreeListColumnViewInfo;
class TKelpTreeListContentViewInfo;
class TKelpTreeListNodeViewInfo;
class TKelpTreeListSubClass;

// What OnCustomDrawNodeCell and OnCustomDrawNodeCellValue get of a cell.
struct TKelpTreeListNodeCustomDrawData {
  RECT Bounds{};  // the cell's text rectangle: the cell less its text extends
  TKelpTreeListColumn* Column = nullptr;                // null without columns
  TKelpTreeListColumnViewInfo* ColumnViewInfo = nullptr;  // its header; null without columns
  TKelpTreeListNode* Node = nullptr;
  TKelpTreeListNodeViewInfo* NodeViewInfo = nullptr;  // the painter
  int ImageIndex = -1;                                // the node's
  TCustomImageList* ImageList = nullptr;              // OptionsView.Nodes.Images
  std::wstring Text;                                  // the displayed value
  TAlignment TextAlignment = taLeftJustify;
  int ValueIndex = 0;  // the column's collection index (0 without columns): the value shown
};

// ---- Content cells ---------------------------------------------------------------------------

// One row of the content: a group header or a node. Flags bit 0 holds a node row's striping
// phase. Hovering the row repaints it while OptionsBehavior.HotTrack is set; moving between its
// parts repaints it always.
class TKelpTreeListContentCell : public TKelpCompoundControlBaseContentCell, public IKelpHotTrackObject {
  PLATFORM_CLASS(TKelpTreeListContentCell, TKelpCompoundControlBaseContentCell)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpCompoundControlBaseContentCell::TKelpCompoundControlBaseContentCell;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // The cell of a content cell list (its cell factory).
  static TKelpCompoundControlBaseContentCell* NewCell(TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo);

  void STDMETHODCALLTYPE UpdateHotTrack(TKelpHotTrackAction action) override;
};

// The base of the group and node view infos.
class TKelpTreeListContentCellViewInfo : public TKelpCompoundControlBaseCheckableContentCellViewInfo {
  PLATFORM_CLASS(TKelpTreeListContentCellViewInfo, TKelpCompoundControlBaseCheckableContentCellViewInfo)
public:
  explicit TKelpTreeListContentCellViewInfo(TKelpTreeListContentViewInfo* owner);

  TKelpTreeListContentViewInfo* OwnerContent() const noexcept { return FOwnerContent; }
  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  int CurrentDpi() const;

  // The row's object is the engine's focused object and the control has the keyboard focus.
  bool IsFocused() const;
  // The style's FocusRectColor.
  TColor GetFocusRectColor() override;

private:
  TKelpTreeListContentViewInfo* FOwnerContent;
  TKelpTreeListSubClass* FTreeList;
};

// ---- Group header ----------------------------------------------------------------------------

// The header of a group: classic (a filled band) or explorer style (a caption and a line). It
// spans the visible width, its content moved with the horizontal scroll position so it stays in
// sight: the check box in the rows' check box column, the caption (end ellipsis), the expand
// button at the right while groups can collapse.
class TKelpTreeListGroupViewInfo : public TKelpTreeListContentCellViewInfo, public IKelpDraggableObject {
  PLATFORM_CLASS(TKelpTreeListGroupViewInfo, TKelpTreeListContentCellViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpTreeListContentCellViewInfo::TKelpTreeListContentCellViewInfo;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListGroup* Group() const;

  RECT TextFrameRect{};  // the caption's rectangle inflated by 2; empty without a caption
  bool DrawBottomLine = false;
  int Indent = 0;  // 5, scaled
  bool ExplorerStyle = false;
  RECT ContentRect{};

  // The caption as drawn (shortened with an ellipsis to fit) and where.
  const std::wstring& CaptionText() const noexcept { return FCaptionText; }
  const RECT& CaptionRect() const noexcept { return FCaptionRect; }

  // --- Overridables ---
  // The rows' check box column (the node view info's box of a top-level row); when the rows show
  // none, nothing. Else the box is centred vertically in Content, whose left moves past it.
  virtual void CalculateCheckBox(RECT& content);
  // While the expand button shows: a GroupHeaderExpandButton frame wide at Content's right,
  // centred vertically; Content's right then stops an indent before it.
  virtual void CalculateExpandButton(RECT& content);
  // GroupHeaderContentOffsets, scaled.
  virtual RECT GetContentOffsets();
  // OptionsView.GroupStyle is gsExplorer.
  virtual bool IsExplorerStyle();
  // The group font's text height and the content offsets' top and bottom.
  virtual int MeasureHeight();

  // The width the header needs (the visible width plus the horizontal scroll position) lays it
  // out again when it changed; then the caption's place for the group.
  void DoInitialize(TObject* data) override;
  // The style, the expand button (with GroupsAllowCollapse), the check box and ContentRect.
  void SetBounds(int width, int height) override;
  // The content's group height.
  int GetHeight() override;
  void DoDraw(TCanvas* canvas) override;
  // TextFrameRect, in the group font's colour, while the group is focused with the control.
  bool HasFocusRect() override;
  void GetFocusRect(RECT& rect) override { rect = TextFrameRect; }
  TColor GetFocusRectColor() override;
  // With exactly Shift held the rubber band, else a drag of the group.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;

private:
  int FLaidOutWidth = -1;
  int FLaidOutHeight = -1;
  std::wstring FCaptionText;
  RECT FCaptionRect{};

  void CalculateCaption();
};

// ---- Node row --------------------------------------------------------------------------------

// A node's row: one cell per column header (at the header's place in the column bar, the row's
// height high), or one cell over the row without columns. The first cell holds, from its left
// text inset, the level's indentation, the expand button (while any top-level node has
// children), the check box (OptionsView.CheckBoxes) and the image (left of the text, right of
// it or centred, OptionsView.Nodes.ImageAlignment), each 5 pixels from the next. With horizontal
// grid lines the row is one pixel higher than its measured height, that pixel holding the line.
class TKelpTreeListNodeViewInfo : public TKelpTreeListContentCellViewInfo, public IKelpDraggableObject {
  PLATFORM_CLASS(TKelpTreeListNodeViewInfo, TKelpTreeListContentCellViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  // The gap after each box of the first cell.
  static constexpr int kBoxIndent = 5;

  using TKelpTreeListContentCellViewInfo::TKelpTreeListContentCellViewInfo;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListNode* Node() const;

  bool Odd = false;  // the row's striping phase
  bool DrawHorzGridLines = false;
  bool DrawVertGridLines = false;
  RECT ImageRect{};
  int Level = 0;  // the node's depth, top-level nodes 0
  RECT CellTextExtends{};       // the text insets of every cell but the first
  RECT FirstCellTextExtends{};  // those of the first cell, with its boxes taken off

  // The cells of the last layout, in column bar order; each one's header, null without columns.
  int CellCount() const noexcept { return static_cast<int>(FCells.size()); }
  // The list's "Argument out of range" outside 0..CellCount-1.
  const RECT& CellBounds(int index) const;
  TKelpTreeListColumnViewInfo* CellColumnViewInfo(int index) const;
  // The cell of Header; -1 when the row has none for it.
  int FindCell(const TKelpTreeListColumnViewInfo* header) const;
  // The cell of the first header (or the only cell).
  bool IsFirstCell(const TKelpTreeListColumnViewInfo* header) const;
  // The pixel row that holds the horizontal grid line: 1 with DrawHorzGridLines, else 0.
  int GridLinePixel() const noexcept { return DrawHorzGridLines ? 1 : 0; }

  // --- Overridables ---
  // While any top-level node has children: the level's indentation (a RowExpandButton frame and
  // 5 pixels per level), then a RowExpandButton frame's box; otherwise an empty box.
  virtual void CalculateExpandButton();
  // A CheckMark frame's box with OptionsView.CheckBoxes, else an empty one.
  virtual void CalculateCheckBox();
  // The image's box by OptionsView.Nodes.ImageAlignment (none without images).
  virtual void CalculateImage();
  // A hook after the hit test of a row; nothing here.
  virtual void DoCalculateCellHitTest(POINT p, const RECT& bounds, TKelpHitTestInfo* hitTest) {}
  // FirstCellTextExtends for the first cell (and without columns), else CellTextExtends.
  virtual RECT GetCellTextExtends(const TKelpTreeListColumnViewInfo* header);
  // RowContentOffsets, scaled.
  virtual RECT GetContentOffsets();
  // The size of OptionsView.Nodes.Images at the DPI; (0, 0) without images.
  virtual SIZE GetImageSize();
  // One cell (R, in row coordinates) of the node: OnCustomDrawNodeCell may take it over; else the
  // first cell's expand button, check box and image, then the text.
  virtual void DrawCell(TCanvas* canvas, const RECT& rect, TKelpTreeListColumnViewInfo* header);
  virtual void DrawCellImage(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data);
  // OnCustomDrawNodeCellValue may take it over; else one line, centred vertically, with end
  // ellipsis, the incremental search's match highlighted in the focused row's searched cell.
  virtual void DrawCellText(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data);
  // The content offsets' top and bottom and the larger of the control font's text height and the
  // image height.
  virtual int CalculateAutoHeight();
  // The width Node's value ValueIndex needs in Header's cell: the displayed text in the control
  // font and its cell style, plus the cell's text extends left and right (the first cell's grow
  // with the node's level). Canvas is a measuring canvas; its font changes.
  virtual int MeasureCellWidth(TCanvas* canvas, TKelpTreeListNode* node, int valueIndex,
                               TKelpTreeListColumnViewInfo* header);

  // ExpandButtonVisible (the node has children), Odd off and Level; a new level, width or height
  // lays the row out again.
  void DoInitialize(TObject* data) override;
  // Height less the grid line's pixel; Odd from bit 0 of Flags.
  void Initialize(TObject* data, int height, uint16_t flags) override;
  // Grid lines, the cells, the text extends and the boxes.
  void SetBounds(int width, int height) override;
  // The content's node height through OnGetNodeHeight, plus the grid line's pixel.
  int GetHeight() override;
  // The node's check box can be used (always without a node).
  bool IsCheckBoxEnabled() override;
  // The background in the engine's row colours (a focused cell in RowColorFocused), the grid
  // lines, then OnCustomDrawNode or the cells, each clipped to itself. Without a node (a filler
  // row below the last one) only the background and the grid lines.
  void DoDraw(TCanvas* canvas) override;
  // The cell under P becomes "ColumnViewInfo"; its text area gives tlhtText, the first cell's
  // image tlhtImage, else the check box or expand button test. A hint test with CellHints gives a
  // cut value its hint. Then DoCalculateCellHitTest.
  void CalculateHitTest(POINT p, const RECT& bounds, TKelpHitTestInfo* hitTest) override;
  // Only for the focused row of a focused control whose node is not selected.
  bool HasFocusRect() override;
  // The focused column's cell, else the row.
  void GetFocusRect(RECT& rect) override;
  // A drag of the node.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;

private:
  struct TCell {
    RECT Bounds;
    TKelpTreeListColumnViewInfo* Header;
  };
  std::vector<TCell> FCells;
  int FLaidOutWidth = -1;
  int FLaidOutHeight = -1;
  int FLaidOutLevel = -1;

  void CalculateCells(int width, int height);
  RECT FirstCellBounds() const;
  // A box of Size at the first cell's left text inset, centred vertically; the inset then moves
  // past it and an indent. An empty size takes no room.
  RECT PlaceBox(SIZE size);
  // The displayed text and the alignment of one cell; the canvas font takes the cell's styles.
  void PrepareCellText(TCanvas* canvas, TKelpTreeListNode* node, TKelpTreeListColumnViewInfo* header,
                       TKelpTreeListNodeCustomDrawData& data);
  void FillRow(TCanvas* canvas, const RECT& rect, TAlphaColor color, int radius);
  void DrawGridLines(TCanvas* canvas, const RECT& row);
  void CalculateCellHint(int cell, const RECT& bounds, TKelpHitTestInfo* hitTest);
};

// ---- Drop target marker ----------------------------------------------------------------------

// Where a drop lands, in client coordinates: a line 2 pixels thick at the top of the target's row
// (before) or at the bottom of its last visible descendant (after), or a frame around the row
// (into); from the row's check box column rightwards for a node. Empty without a drop target.
class TKelpTreeListDropTargetViewInfo : public TObject {
  PLATFORM_CLASS(TKelpTreeListDropTargetViewInfo, TObject)
public:
  explicit TKelpTreeListDropTargetViewInfo(TKelpTreeListContentViewInfo* owner) : FOwner(owner) {}

  TKelpTreeListContentViewInfo* Owner() const noexcept { return FOwner; }
  const RECT& Bounds() const noexcept { return FBounds; }

  // The marker of R by the controller's insert mode.
  virtual void SetBounds(const RECT& rect);
  // 2, scaled.
  virtual int GetThickness();
  // From the controller's drop target: empty unless it has a row.
  virtual void Calculate();
  // RowColorText: a frame when higher than the thickness, else a bar.
  virtual void Draw(TCanvas* canvas);

  // The engine repaints Bounds.
  void Invalidate();

private:
  TKelpTreeListContentViewInfo* FOwner;
  RECT FBounds{};
};
