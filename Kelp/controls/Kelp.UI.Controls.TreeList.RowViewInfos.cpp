/*
 * Lays out, measures, paints and hit-tests the group headers and rows of a tree list, and places
 * the marker that shows where a drag would drop. A view info is reused: initializing it loads a
 * node, a group or nothing, and the geometry is rebuilt when the size, or for a row the level,
 * differs from the last layout. Painting and hit testing then read the stored rectangles, which
 * are relative to the row's own top left corner. The row view info is shared with the group header
 * and the drop marker, which load it to borrow its check box position, so its content lasts until
 * the next initialization.
 */
#include "Kelp.UI.Controls.TreeList.RowViewInfos.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.Utils.DPIAware.h"

#include <algorithm>

namespace {

// The gap between a group header's parts.
constexpr int kGroupIndent = 5;
// How far a group's caption frame lies outside the caption.
constexpr int kTextFrameOffset = 2;
// The drop target marker's line.
constexpr int kDropTargetThickness = 2;

// The colour of a font resource's platform font, RowColorText while it has none of its own.
TColor ResolvedFontColor(TKelpStyleTreeList* style, TKelpResourceFont* font) {
  return kpResolveFontColor(font->GetFont(), style->RowColorText()->GetAsColor());
}

}  // namespace

// ---- TKelpTreeListContentCell ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpTreeListContentCell::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpHotTrackObject>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpCompoundControlBaseContentCell* TKelpTreeListContentCell::NewCell(
    TObject* data, TKelpCompoundControlBaseContentCellViewInfo* viewInfo) {
  return New<TKelpTreeListContentCell>(data, viewInfo);
}

// Repaints just this cell's area. A part switch repaints even while HotTrack is off; a cell whose
// view info is of another type is left alone.
void STDMETHODCALLTYPE TKelpTreeListContentCell::UpdateHotTrack(TKelpHotTrackAction action) {
  auto* viewInfo = kpDynamicCast<TKelpTreeListContentCellViewInfo>(ViewInfo());
  if (viewInfo == nullptr)
    return;
  TKelpTreeListSubClass* treeList = viewInfo->TreeList();
  if (treeList->OptionsBehavior()->HotTrack() || action == htaSwitchPart)
    treeList->InvalidateRect(GetDisplayBounds());
}

// ---- TKelpTreeListContentCellViewInfo --------------------------------------------------------

TKelpTreeListContentCellViewInfo::TKelpTreeListContentCellViewInfo(TKelpTreeListContentViewInfo* owner)
    : TKelpCompoundControlBaseCheckableContentCellViewInfo(static_cast<IKelpCompoundControlSubClassContent*>(owner)),
      FOwnerContent(owner),
      FTreeList(owner->TreeList()) {}

int TKelpTreeListContentCellViewInfo::CurrentDpi() const { return FTreeList->GetCurrentDpi(); }

bool TKelpTreeListContentCellViewInfo::IsFocused() const {
  // Without the null test, a row without data would count as focused whenever the list has no
  // focused object.
  return Data() != nullptr && Data() == FTreeList->FocusedObject() && FTreeList->GetFocused();
}

TColor TKelpTreeListContentCellViewInfo::GetFocusRectColor() {
  return FTreeList->TreeListStyle()->FocusRectColor()->GetAsColor();
}

// ---- TKelpTreeListGroupViewInfo --------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpTreeListGroupViewInfo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpDraggableObject>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// Null when the view info holds no data or something other than a group; caption layout and
// painting then do nothing.
TKelpTreeListGroup* TKelpTreeListGroupViewInfo::Group() const { return kpDynamicCast<TKelpTreeListGroup>(Data()); }

bool TKelpTreeListGroupViewInfo::IsExplorerStyle() { return TreeList()->OptionsView()->GroupStyle() == gsExplorer; }

RECT TKelpTreeListGroupViewInfo::GetContentOffsets() {
  return kpDpiScaleRect(TreeList()->TreeListStyle()->GroupHeaderContentOffsets()->GetValue(), CurrentDpi());
}

// The height the header needs by itself: the scaled top and bottom padding plus one line of the
// header font, so 4 + 4 + 16 gives 24. GetHeight, in contrast, returns the height the content has
// settled on.
int TKelpTreeListGroupViewInfo::MeasureHeight() {
  const RECT offsets = GetContentOffsets();
  return offsets.top + offsets.bottom + kpFontTextHeight(TreeList()->TreeListStyle()->GroupHeaderFont()->GetFont());
}

int TKelpTreeListGroupViewInfo::GetHeight() { return OwnerContent()->GetGroupHeight(); }

void TKelpTreeListGroupViewInfo::DoInitialize(TObject* data) {
  inherited::DoInitialize(data);
  // The scroll offset is added so that the header still reaches the right edge of the view: with
  // an area of 300 scrolled by 50 the width is 350, and the content part, moved right by 50, again
  // covers 300.
  const int width = kpRectWidth(OwnerContent()->GetViewItemsArea()) + OwnerContent()->ViewportX();
  // Everything but the caption depends on the size, not on the group, so it is kept from one group
  // to the next. The caption is rebuilt for each group, and after SetBounds, because it needs the
  // final ContentRect.
  if (width != FLaidOutWidth || FHeight != FLaidOutHeight)
    SetBounds(width, FHeight);
  CalculateCaption();
}

void TKelpTreeListGroupViewInfo::SetBounds(int width, int height) {
  inherited::SetBounds(width, height);
  TKelpTreeListSubClass* treeList = TreeList();
  ExplorerStyle = IsExplorerStyle();
  Indent = kpDpiScale(kGroupIndent, CurrentDpi());
  DrawBottomLine =
      ExplorerStyle && (treeList->OptionsView()->Nodes()->GridLines() & kpTreeListGridLineBit(tlglHorzontal)) != 0;
  ExpandButtonVisible = treeList->OptionsBehavior()->GroupsAllowCollapse();
  // The header spans the visible width; its content starts at the visible left edge.
  ContentRect = kpRectContent(RECT{0, 0, width, height}, GetContentOffsets());
  ContentRect.left += OwnerContent()->ViewportX();
  // Both calls take ContentRect by reference and cut their part off it, the button on the right
  // and the check box on the left. What remains is the room for the caption.
  CalculateExpandButton(ContentRect);
  CalculateCheckBox(ContentRect);
  FLaidOutWidth = width;
  FLaidOutHeight = height;
}

void TKelpTreeListGroupViewInfo::CalculateExpandButton(RECT& content) {
  ExpandButtonRect = RECT{};
  if (!ExpandButtonVisible)
    return;
  // With a content right edge of 300, a 16 wide frame and an indent of 5, the button takes 284 to
  // 300 and the content now ends at 279. A hidden button leaves the content as it was.
  const SIZE frame = TreeList()->TreeListStyle()->GroupHeaderExpandButton()->GetFrameSize();
  ExpandButtonRect = RECT{content.right - frame.cx, content.top, content.right, content.bottom};
  kpRectCenterVert(ExpandButtonRect, frame.cy);
  content.right = ExpandButtonRect.left - Indent;
}

void TKelpTreeListGroupViewInfo::CalculateCheckBox(RECT& content) {
  CheckBoxRect = RECT{};
  // Borrows the shared row, loaded without a node and so at level 0, to put the header's box at
  // the same horizontal place as the box of a top-level row. The grid line pixel is added because
  // Initialize takes it off again. Afterwards the row holds no node, so its next user has to
  // initialize it.
  TKelpTreeListNodeViewInfo* row = OwnerContent()->NodeViewInfo();
  row->Initialize(nullptr, OwnerContent()->GetNodeHeight() + row->GridLinePixel(), 0);
  const RECT box = row->CheckBoxRect;
  // The box is empty while the check boxes option is off; the caption then starts at the unchanged
  // content edge.
  if (IsRectEmpty(&box))
    return;
  CheckBoxRect = RECT{box.left, content.top, box.right, content.bottom};
  kpRectCenterVert(CheckBoxRect, kpRectHeight(box));
  content.left = CheckBoxRect.right + Indent;
}

void TKelpTreeListGroupViewInfo::CalculateCaption() {
  // Cleared first, because the early returns below must not leave the previous group's caption
  // behind. An empty TextFrameRect also turns off the focus rectangle and the selection frame.
  FCaptionText.clear();
  FCaptionRect = RECT{};
  TextFrameRect = RECT{};
  TKelpTreeListGroup* group = Group();
  if (group == nullptr)
    return;
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(TreeList()->TreeListStyle()->GroupHeaderFont()->GetFont());
  std::wstring text = group->Caption();
  SIZE size = kpTextSize(canvas, text);
  // A caption taller than the content area is dropped altogether, not cut off.
  if (kpRectHeight(ContentRect) < size.cy)
    return;
  // The button and the check box can take more than the header is wide, which makes the content
  // width negative; the limit is therefore kept at 0 or above.
  kpTextEllipsize(canvas, text, size, std::max(0, kpRectWidth(ContentRect)));
  FCaptionText = std::move(text);
  FCaptionRect = RECT{ContentRect.left, ContentRect.top, ContentRect.left + size.cx, ContentRect.bottom};
  kpRectCenterVert(FCaptionRect, size.cy);
  // The frame surrounds the caption text, not the whole header: a caption from 10 to 60 gets a
  // frame from 8 to 62.
  TextFrameRect = FCaptionRect;
  InflateRect(&TextFrameRect, kTextFrameOffset, kTextFrameOffset);
}

void TKelpTreeListGroupViewInfo::DoDraw(TCanvas* canvas) {
  TKelpTreeListGroup* group = Group();
  if (group == nullptr)
    return;
  TKelpTreeListSubClass* treeList = TreeList();
  TKelpStyleTreeList* style = treeList->TreeListStyle();
  // The band's top border lies on the row above, so that two headers in a row share a line.
  if (!ExplorerStyle)
    style->DrawGroupHeader(canvas, RECT{0, -1, FWidth, FHeight}, kpBorders({mTop, mBottom}));
  style->DrawCheckBox(canvas, CheckBoxRect, static_cast<TKelpVisualState>(treeList->CalculateState(group, 1)),
                      group->CheckBoxState());
  if (ExpandButtonVisible)
    style->DrawGroupExpandButton(canvas, ExpandButtonRect, group->Expanded());
  // The overridden GetFocusRectColor gives the header font's colour, so the caption, its selection
  // frame and the focus rectangle match.
  const TColor fontColor = GetFocusRectColor();
  if (!FCaptionText.empty()) {
    // The colour scope has to follow PrepareCanvas, so that the header's colour replaces whatever
    // colour the canvas was prepared with.
    treeList->PrepareCanvas(canvas, 1, false);
    TKelpFontColorScope color(canvas, fontColor);
    kpTextOutString(canvas, FCaptionRect.left, FCaptionRect.top, FCaptionText, nullptr);
  }
  if (!group->Expanded() && group->GetSelected() && !IsRectEmpty(&TextFrameRect))
    kpDrawFrame(canvas, TextFrameRect, fontColor, 1);
  if (ExplorerStyle) {
    // The explorer style's line fills the room right of the caption: a frame ending at 62 with an
    // indent of 5 starts it at 67. Without a caption it starts at the content's left edge.
    const int left = IsRectEmpty(&TextFrameRect) ? ContentRect.left : TextFrameRect.right + Indent;
    RECT line{left, ContentRect.top, ContentRect.right, ContentRect.bottom};
    kpRectCenterVert(line, 1);
    kpFillRectAlpha(canvas, line, style->GroupHeaderColorBorder()->GetValue(), 0);
  }
  // DrawBottomLine already implies the explorer style; the classic style gets its bottom border
  // from the band above.
  if (DrawBottomLine && group->Expanded())
    style->DrawGridline(canvas, RECT{0, 0, FWidth, FHeight}, mBottom);
}

bool TKelpTreeListGroupViewInfo::HasFocusRect() { return Group() != nullptr && IsFocused() && !IsRectEmpty(&TextFrameRect); }

TColor TKelpTreeListGroupViewInfo::GetFocusRectColor() {
  TKelpStyleTreeList* style = TreeList()->TreeListStyle();
  return ResolvedFontColor(style, style->GroupHeaderFont());
}

TKelpCompoundControlDragObject* STDMETHODCALLTYPE TKelpTreeListGroupViewInfo::CreateDragObject(
    TKelpHitTestInfo* hitTest) {
  // Shift turns the drag into a selection rectangle. Without Shift, or without hit test data, the
  // group itself is dragged.
  if (hitTest != nullptr && kpIsShiftPressed(ssShift, hitTest->Shift))
    return New<TKelpTreeListSelectionRectDragObject>(TreeList());
  return New<TKelpTreeListGroupDragObject>(TreeList(), Group());
}

// ---- TKelpTreeListNodeViewInfo ---------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpTreeListNodeViewInfo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpDraggableObject>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

TKelpTreeListNode* TKelpTreeListNodeViewInfo::Node() const { return kpDynamicCast<TKelpTreeListNode>(Data()); }

// The reference points into FCells, which the next SetBounds rebuilds, so it must not be kept
// across an initialization of the view info.
const RECT& TKelpTreeListNodeViewInfo::CellBounds(int index) const {
  if (index < 0 || index >= CellCount())
    kpListArgumentOutOfRange();
  return FCells[static_cast<size_t>(index)].Bounds;
}

TKelpTreeListColumnViewInfo* TKelpTreeListNodeViewInfo::CellColumnViewInfo(int index) const {
  if (index < 0 || index >= CellCount())
    kpListArgumentOutOfRange();
  return FCells[static_cast<size_t>(index)].Header;
}

// A null header finds the single cell of a list without columns, index 0; where there are columns
// it gives -1, as does a header that has no cell.
int TKelpTreeListNodeViewInfo::FindCell(const TKelpTreeListColumnViewInfo* header) const {
  for (int i = 0; i < CellCount(); ++i)
    if (FCells[static_cast<size_t>(i)].Header == header)
      return i;
  return -1;
}

bool TKelpTreeListNodeViewInfo::IsFirstCell(const TKelpTreeListColumnViewInfo* header) const {
  // A null header stands for the single cell used without columns, which carries the expand
  // button, check box and image like any first cell.
  return header == nullptr || header->IsFirst();
}

RECT TKelpTreeListNodeViewInfo::FirstCellBounds() const {
  return FCells.empty() ? RECT{0, 0, FWidth, FHeight} : FCells.front().Bounds;
}

void TKelpTreeListNodeViewInfo::DoInitialize(TObject* data) {
  inherited::DoInitialize(data);
  TKelpTreeListNode* node = Node();
  // Button visibility changes from node to node, but the room for the button does not, so this
  // needs no new layout.
  ExpandButtonVisible = node != nullptr && node->GetHasChildren();
  Odd = false;
  // The level must be known before the comparison, because the indent of the first cell depends on
  // it. Going from a level 1 node to a level 2 node of the same size therefore does a new layout,
  // while a sibling reuses the old one.
  Level = node != nullptr ? node->Level() : 0;
  if (Level != FLaidOutLevel || FWidth != FLaidOutWidth || FHeight != FLaidOutHeight)
    SetBounds(FWidth, FHeight);
}

void TKelpTreeListNodeViewInfo::Initialize(TObject* data, int height, uint16_t flags) {
  // FHeight leaves out the grid line: a height of 21 with a grid line pixel of 1 stores 20.
  // GetHeight and DoDraw add the pixel again, so the three must stay in step.
  inherited::Initialize(data, std::max(0, height - GridLinePixel()), flags);
  // Set after the base call because DoInitialize clears Odd.
  Odd = (flags & 1) != 0;
}

void TKelpTreeListNodeViewInfo::SetBounds(int width, int height) {
  inherited::SetBounds(width, height);
  TKelpTreeListSubClass* treeList = TreeList();
  // Without a valid grid colour no line is drawn, whatever the GridLines option says.
  const bool gridColor = treeList->TreeListStyle()->GridColor()->GetValue().IsValid();
  const TKelpTreeListGridLines gridLines = treeList->OptionsView()->Nodes()->GridLines();
  DrawHorzGridLines = gridColor && (gridLines & kpTreeListGridLineBit(tlglHorzontal)) != 0;
  DrawVertGridLines = gridColor && (gridLines & kpTreeListGridLineBit(tlglVertical)) != 0;
  // The order counts. The cells come first because the boxes are placed in the first one; the text
  // extents are then reset to the plain padding, and the button, check box and image in turn take
  // their room from FirstCellTextExtends. Reordering the three calls would reorder the parts on
  // screen.
  CalculateCells(width, height);
  CellTextExtends = GetContentOffsets();
  FirstCellTextExtends = CellTextExtends;
  CalculateExpandButton();
  CalculateCheckBox();
  CalculateImage();
  FLaidOutWidth = width;
  FLaidOutHeight = height;
  FLaidOutLevel = Level;
}

void TKelpTreeListNodeViewInfo::CalculateCells(int width, int height) {
  FCells.clear();
  TKelpTreeListColumnBarViewInfo* bar = OwnerContent()->ColumnBarViewInfo();
  // Without columns the row is one cell over the full width, with a null header. Code that reads a
  // cell's header has to allow for that; such a cell shows value 0.
  if (bar == nullptr || bar->HeaderCount() == 0) {
    FCells.push_back(TCell{RECT{0, 0, width, height}, nullptr});
    return;
  }
  for (int i = 0; i < bar->HeaderCount(); ++i) {
    TKelpTreeListColumnViewInfo* header = bar->Headers(i);
    // Relative to the bar, so that scrolling the bar does not shift the cells within the row: a
    // header at 70 in a bar at -50 gives a cell at 120.
    const int left = header->Bounds().left - bar->Bounds().left;
    FCells.push_back(TCell{RECT{left, 0, left + kpRectWidth(header->Bounds()), height}, header});
  }
}

RECT TKelpTreeListNodeViewInfo::GetContentOffsets() {
  return kpDpiScaleRect(TreeList()->TreeListStyle()->RowContentOffsets()->GetValue(), CurrentDpi());
}

// Puts a box at the left edge of the room still free in the first cell, centred vertically, and
// moves that edge past the box and its indent. With a cell at 0, an extent of 4 and a width of 16,
// the box covers 4 to 20 and the next part starts at 20 plus the indent. An empty size takes no
// room, but the returned rectangle still has the valid left edge, which the drop marker relies on.
RECT TKelpTreeListNodeViewInfo::PlaceBox(SIZE size) {
  const RECT cell = FirstCellBounds();
  const int left = cell.left + FirstCellTextExtends.left;
  RECT box{left, cell.top, left + std::max<LONG>(0, size.cx), cell.bottom};
  kpRectCenterVert(box, std::max<LONG>(0, size.cy));
  if (!IsRectEmpty(&box))
    FirstCellTextExtends.left = kpInflateByIndent(box, CurrentDpi()).right - cell.left;
  return box;
}

void TKelpTreeListNodeViewInfo::CalculateExpandButton() {
  SIZE size{};
  // Once the list has sublevels, the room for the button is reserved in leaf rows too, so that the
  // texts of one level line up; DrawCell decides whether a button is painted. At level 2, with a
  // frame of 16 and a scaled indent of 2, the button moves right by 36.
  if (OwnerContent()->HasSubLevels()) {
    const SIZE frame = TreeList()->TreeListStyle()->RowExpandButton()->GetFrameSize();
    FirstCellTextExtends.left += Level * (frame.cx + kpDpiScale(kBoxIndent, CurrentDpi()));
    size = frame;
  }
  ExpandButtonRect = PlaceBox(size);
}

void TKelpTreeListNodeViewInfo::CalculateCheckBox() {
  const bool shown = TreeList()->OptionsView()->CheckBoxes();
  CheckBoxRect = PlaceBox(shown ? TreeList()->TreeListStyle()->CheckMark()->GetFrameSize() : SIZE{});
}

SIZE TKelpTreeListNodeViewInfo::GetImageSize() {
  return kpGetImageListSize(TreeList()->OptionsView()->Nodes()->Images(), CurrentDpi());
}

void TKelpTreeListNodeViewInfo::CalculateImage() {
  const SIZE size = GetImageSize();
  const RECT cell = FirstCellBounds();
  switch (TreeList()->OptionsView()->Nodes()->ImageAlignment()) {
    case taRightJustify: {
      // Takes its room from the right side of the text: with a cell ending at 200, a right extent
      // of 4 and a width of 16, the image covers 180 to 196, and the text has to end before 180
      // less the indent.
      const int right = cell.right - FirstCellTextExtends.right;
      ImageRect = RECT{right - size.cx, cell.top, right, cell.bottom};
      kpRectCenterVert(ImageRect, size.cy);
      if (!IsRectEmpty(&ImageRect))
        FirstCellTextExtends.right = cell.right - kpInflateByIndent(ImageRect, CurrentDpi()).left;
      break;
    }
    case taCenter:
      // A centred image takes no room from the text; both share the area left by the button and
      // check box.
      ImageRect = kpRectContent(cell, FirstCellTextExtends);
      kpRectCenter(ImageRect, size);
      break;
    default:
      ImageRect = PlaceBox(size);
      break;
  }
}

RECT TKelpTreeListNodeViewInfo::GetCellTextExtends(const TKelpTreeListColumnViewInfo* header) {
  return IsFirstCell(header) ? FirstCellTextExtends : CellTextExtends;
}

// The padding plus the taller of one text line and the image: 3 + 3 with a text of 15 and an image
// of 16 gives 22. The grid line pixel is not included.
int TKelpTreeListNodeViewInfo::CalculateAutoHeight() {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  TreeList()->PrepareCanvas(canvas, -1, false);
  const RECT offsets = GetContentOffsets();
  return offsets.top + offsets.bottom + std::max<int>(kpTextHeight(canvas), GetImageSize().cy);
}

int TKelpTreeListNodeViewInfo::GetHeight() {
  int height = OwnerContent()->GetNodeHeight();
  // The height goes in by reference, so a node can get a height of its own. A negative result
  // counts as 0 before the grid line pixel is added.
  if (TKelpTreeListNode* node = Node())
    TreeList()->DoGetNodeHeight(node, height);
  return std::max(0, height) + GridLinePixel();
}

bool TKelpTreeListNodeViewInfo::IsCheckBoxEnabled() {
  TKelpTreeListNode* node = Node();
  return node == nullptr || node->CheckBoxEnabled();
}

// The caller must have set data.ValueIndex. The node's value is fetched first, then passed on for
// the display text and the style. The style step also receives the canvas and may alter its font,
// so prepare the canvas before the call and expect a changed font after it.
void TKelpTreeListNodeViewInfo::PrepareCellText(TCanvas* canvas, TKelpTreeListNode* node,
                                                TKelpTreeListColumnViewInfo* header,
                                                TKelpTreeListNodeCustomDrawData& data) {
  data.Column = header != nullptr ? header->Column() : nullptr;
  data.ColumnViewInfo = header;
  data.Text = node->Values(data.ValueIndex);
  TreeList()->DoGetNodeCellDisplayText(node, data.ValueIndex, data.Text);
  TreeList()->DoGetNodeCellStyle(canvas, node, data.Column, data.TextAlignment);
}

int TKelpTreeListNodeViewInfo::MeasureCellWidth(TCanvas* canvas, TKelpTreeListNode* node, int valueIndex,
                                                TKelpTreeListColumnViewInfo* header) {
  // Loads the node because the first cell's extents depend on its level. The view info holds this
  // node afterwards, with Odd cleared. A text of 80 with extents of 24 and 4 measures 108.
  DoInitialize(node);
  TreeList()->PrepareCanvas(canvas, -1, false);
  TKelpTreeListNodeCustomDrawData data;
  data.ValueIndex = valueIndex;
  PrepareCellText(canvas, node, header, data);
  const RECT extends = GetCellTextExtends(header);
  return kpTextSize(canvas, data.Text).cx + extends.left + extends.right;
}

void TKelpTreeListNodeViewInfo::FillRow(TCanvas* canvas, const RECT& rect, TAlphaColor color, int radius) {
  // The plain fill handles neither rounding nor transparency, so it is used for square corners and
  // a fully opaque colour; everything else, an invalid colour included, goes to the alpha fill.
  if (radius == 0 && color.IsValid() && color.GetAlpha() == 255)
    kpFillRect(canvas, rect, color.ToColor());
  else
    kpFillRectAlpha(canvas, rect, color, radius);
}

void TKelpTreeListNodeViewInfo::DrawGridLines(TCanvas* canvas, const RECT& row) {
  if (!DrawVertGridLines)
    return;
  // The right border belongs to the column header, so the single cell of a list without columns
  // gets no vertical line.
  for (const TCell& cell : FCells)
    if (cell.Header != nullptr && kpHasBorder(cell.Header->Borders, mRight))
      TreeList()->TreeListStyle()->DrawGridline(canvas, RECT{cell.Bounds.left, row.top, cell.Bounds.right, row.bottom},
                                                mRight);
}

void TKelpTreeListNodeViewInfo::DoDraw(TCanvas* canvas) {
  TKelpTreeListSubClass* treeList = TreeList();
  TKelpStyleTreeList* style = treeList->TreeListStyle();
  TKelpTreeListNode* node = Node();
  TAlphaColor background;
  TColor textColor = clDefault;
  treeList->GetNodeColors(Odd, background, textColor, node);
  // Includes the grid line pixel that FHeight leaves out, so the background and the bottom line
  // reach the row's real end.
  const RECT row{0, 0, FWidth, FHeight + GridLinePixel()};
  const int radius = kpDpiScale(style->RowCornerRadius()->GetValue(), CurrentDpi());
  FillRow(canvas, row, background, radius);
  // The focused cell is painted over the row's background but under the grid lines and the text,
  // and just while the control has the focus.
  if (node != nullptr && node == treeList->FocusedObject() && treeList->FocusedColumn() != nullptr &&
      treeList->GetFocused()) {
    TKelpTreeListColumnBarViewInfo* bar = OwnerContent()->ColumnBarViewInfo();
    const int focused = FindCell(bar->FindHeader(treeList->FocusedColumn()));
    if (focused >= 0)
      FillRow(canvas, FCells[static_cast<size_t>(focused)].Bounds, style->RowColorFocused()->GetValue(), radius);
  }
  if (DrawHorzGridLines)
    style->DrawGridline(canvas, row, mBottom);
  // A row without a node still gets its background and grid lines, but there is no text to prepare
  // and nothing to custom draw.
  if (node == nullptr) {
    DrawGridLines(canvas, row);
    return;
  }
  treeList->PrepareCanvas(canvas, -1, false);
  canvas->Font()->SetColor(textColor);
  // A handler that returns true has replaced the content of the row; the cells and the vertical
  // lines are then skipped, while the background and the bottom line are already there.
  if (treeList->DoCustomDrawNode(canvas, row, node))
    return;
  // Preparing a cell may change the font style, so the row's style is put back before each cell;
  // otherwise bold set for one column would carry over to the next.
  const TFontStyles rowStyles = canvas->Font()->Style();
  for (const TCell& cell : FCells) {
    TKelpClippedDraw clip(canvas, cell.Bounds);
    // Cells outside the clipping area are skipped before their text and style are fetched.
    if (!clip.Active())
      continue;
    canvas->Font()->SetStyle(rowStyles);
    DrawCell(canvas, cell.Bounds, cell.Header);
  }
  DrawGridLines(canvas, row);
}

// Needs a node: DoDraw returns earlier for a row without one.
void TKelpTreeListNodeViewInfo::DrawCell(TCanvas* canvas, const RECT& rect, TKelpTreeListColumnViewInfo* header) {
  TKelpTreeListSubClass* treeList = TreeList();
  TKelpStyleTreeList* style = treeList->TreeListStyle();
  TKelpTreeListNode* node = Node();
  TKelpTreeListNodeCustomDrawData data;
  data.Node = node;
  data.NodeViewInfo = this;
  data.ImageIndex = node->ImageIndex();
  data.ImageList = treeList->OptionsView()->Nodes()->Images();
  data.ValueIndex = header != nullptr && header->Column() != nullptr ? header->Column()->Index() : 0;
  data.Bounds = kpRectContent(rect, GetCellTextExtends(header));
  PrepareCellText(canvas, node, header, data);
  // Runs after data is completely filled in. True skips the button, check box, image and text of
  // this cell; otherwise painting goes on with data as the call left it.
  if (treeList->DoCustomDrawNodeCell(canvas, data))
    return;
  if (IsFirstCell(header)) {
    if (ExpandButtonVisible && !IsRectEmpty(&ExpandButtonRect))
      style->DrawRowExpandButton(canvas, ExpandButtonRect, node->Expanded(), node->Selected());
    const int state = node->CheckBoxEnabled() ? treeList->CalculateState(node, 1) : vsDisabled;
    style->DrawCheckBox(canvas, CheckBoxRect, static_cast<TKelpVisualState>(state), node->CheckState());
    DrawCellImage(canvas, data);
  }
  DrawCellText(canvas, data);
}

void TKelpTreeListNodeViewInfo::DrawCellImage(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data) {
  kpDrawImage(canvas, ImageRect, data.ImageList, data.ImageIndex, true, true);
}

void TKelpTreeListNodeViewInfo::DrawCellText(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data) {
  TKelpTreeListSubClass* treeList = TreeList();
  if (treeList->DoCustomDrawNodeCellValue(canvas, data))
    return;
  int start = 0;
  int finish = 0;
  // The found part of the text is highlighted in the search column of the focused node alone, and
  // while the control has the focus. When GetHighlightBounds finds nothing, the text is drawn
  // plainly.
  const bool searched = data.Column != nullptr && data.Column->Index() == treeList->IncSearchColumn();
  if (searched && data.Node == treeList->FocusedObject() && treeList->GetFocused() &&
      treeList->IncSearch()->GetHighlightBounds(data.Text, start, finish)) {
    TKelpStyleTreeList* style = treeList->TreeListStyle();
    kpTextDrawHighlight(canvas, data.Text, data.Bounds, data.TextAlignment, taVerticalCenter, true, start, finish,
                        style->IncSearchColor()->GetAsColor(), style->IncSearchColorText()->GetAsColor());
    return;
  }
  kpTextDraw(canvas, data.Text, data.Bounds, data.TextAlignment, taVerticalCenter, true, false, false);
}

void TKelpTreeListNodeViewInfo::CalculateHitTest(POINT p, const RECT& bounds, TKelpHitTestInfo* hitTest) {
  int index = -1;
  for (int i = 0; i < CellCount() && index < 0; ++i)
    if (p.x >= FCells[static_cast<size_t>(i)].Bounds.left && p.x < FCells[static_cast<size_t>(i)].Bounds.right)
      index = i;
  if (index >= 0) {
    TKelpTreeListColumnViewInfo* header = FCells[static_cast<size_t>(index)].Header;
    auto* treeListHitTest = kpDynamicCast<TKelpTreeListHitTest>(hitTest);
    if (treeListHitTest != nullptr && treeListHitTest->HitAtNode())
      treeListHitTest->SetColumnViewInfo(header);
    const RECT text = kpRectContent(FCells[static_cast<size_t>(index)].Bounds, GetCellTextExtends(header));
    // The text area is tested before the image. A centred image lies inside that area, so a hit on
    // it is reported as text. Points in neither, such as those on the check box, are left to the
    // base class.
    if (PtInRect(&text, p)) {
      hitTest->SetFlag(tlhtText, true);
      CalculateCellHint(index, bounds, hitTest);
    } else if (IsFirstCell(header) && PtInRect(&ImageRect, p)) {
      hitTest->SetFlag(tlhtImage, true);
    } else {
      inherited::CalculateHitTest(p, bounds, hitTest);
    }
  }
  // Also runs for a point right of the last cell, where no text or image flag is set.
  DoCalculateCellHitTest(p, bounds, hitTest);
}

void TKelpTreeListNodeViewInfo::CalculateCellHint(int cell, const RECT& bounds, TKelpHitTestInfo* hitTest) {
  TKelpTreeListNode* node = Node();
  if (!hitTest->CalcHint || !TreeList()->OptionsBehavior()->CellHints() || node == nullptr)
    return;
  // A copy, not a reference: the measuring below initializes the view info, which can rebuild
  // FCells.
  const TCell entry = FCells[static_cast<size_t>(cell)];
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  TKelpTreeListNodeCustomDrawData data;
  data.ValueIndex = entry.Header != nullptr && entry.Header->Column() != nullptr ? entry.Header->Column()->Index() : 0;
  // A hint is given just when the text and its extents do not fit: 180 + 8 in a cell of 150 gets
  // one, in a cell of 188 it does not.
  if (MeasureCellWidth(canvas, node, data.ValueIndex, entry.Header) <= kpRectWidth(entry.Bounds))
    return;
  PrepareCellText(canvas, node, entry.Header, data);
  TKelpHintData& hint = hitTest->HintData;
  hint.Text = data.Text;
  if (TFont* font = TreeList()->GetFont())
    hint.FontText = kpFontToString(font);
  hint.Area = entry.Bounds;
  // The cell's rectangles are relative to the row; the hint needs them moved by the row's position
  // in bounds.
  OffsetRect(&hint.Area, bounds.left, bounds.top);
  hint.TextRect = kpRectContent(entry.Bounds, GetCellTextExtends(entry.Header));
  OffsetRect(&hint.TextRect, bounds.left, bounds.top);
  kpRectCenterVert(hint.TextRect, kpTextHeight(canvas));
}

bool TKelpTreeListNodeViewInfo::HasFocusRect() {
  TKelpTreeListNode* node = Node();
  // A selected row gets no focus rectangle, even when it is the focused one.
  return node != nullptr && IsFocused() && !node->Selected();
}

void TKelpTreeListNodeViewInfo::GetFocusRect(RECT& rect) {
  rect = RECT{0, 0, FWidth, FHeight};
  TKelpTreeListSubClass* treeList = TreeList();
  if (treeList->FocusedColumn() == nullptr)
    return;
  // With a focused column the rectangle shrinks to that column's cell; if the column has no cell
  // in the row, the whole row is kept.
  const int focused = FindCell(OwnerContent()->ColumnBarViewInfo()->FindHeader(treeList->FocusedColumn()));
  if (focused >= 0)
    rect = FCells[static_cast<size_t>(focused)].Bounds;
}

TKelpCompoundControlDragObject* STDMETHODCALLTYPE TKelpTreeListNodeViewInfo::CreateDragObject(TKelpHitTestInfo*) {
  return New<TKelpTreeListNodeDragObject>(TreeList(), Node());
}

// ---- TKelpTreeListDropTargetViewInfo ---------------------------------------------------------

namespace {

// The row a drop after Object lands under: the last of its shown descendants.
TObject* LastShownDescendant(TObject* object, bool groupsAllowCollapse) {
  if (auto* group = kpDynamicCast<TKelpTreeListGroup>(object)) {
    // While collapsing is not allowed the nodes are shown whatever Expanded says, so a group
    // counts as closed only when collapsing is allowed and it is not expanded. A closed or empty
    // group is its own last row.
    const bool nodesShown = group->Expanded() || !groupsAllowCollapse;
    if (!nodesShown || group->Links()->Count() == 0)
      return group;
    object = group->Links()->Last();
  }
  if (auto* node = kpDynamicCast<TKelpTreeListNode>(object))
    return node->LastVisibleDescendant();
  return object;
}

}  // namespace

int TKelpTreeListDropTargetViewInfo::GetThickness() {
  return kpDpiScale(kDropTargetThickness, FOwner->TreeList()->GetCurrentDpi());
}

void TKelpTreeListDropTargetViewInfo::Calculate() {
  // Cleared first, so that no marker remains when there is no controller or the drop target has no
  // cell.
  FBounds = RECT{};
  TKelpTreeListSubClass* treeList = FOwner->TreeList();
  TKelpTreeListDragAndDropController* controller = treeList->TreeListDragAndDropController();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (controller == nullptr || !FOwner->FindCell(controller->DropTargetObject(), cell))
    return;
  RECT rect = cell->GetDisplayBounds();
  if (auto* node = kpDynamicCast<TKelpTreeListNode>(cell->Data())) {
    // Loads the shared row with the target node to learn its indent. The marker then starts where
    // the check box would be, which shows the level of the drop; this works without check boxes
    // too, as the empty rectangle keeps its left edge.
    TKelpTreeListNodeViewInfo* row = FOwner->NodeViewInfo();
    row->Initialize(node, kpRectHeight(rect), cell->Flags);
    rect.left += row->CheckBoxRect.left;
  }
  if (controller->InsertMode() == dtimAfter) {
    // Dropping after a node with open children lands below all of them, so the rectangle is
    // stretched to the last shown descendant. If that one has no cell, the marker stays at the
    // target's own bottom edge.
    TObject* last = LastShownDescendant(cell->Data(), treeList->OptionsBehavior()->GroupsAllowCollapse());
    TKelpCompoundControlBaseContentCell* lastCell = nullptr;
    if (last != cell->Data() && FOwner->FindCell(last, lastCell))
      rect.bottom = lastCell->GetDisplayBounds().bottom;
  }
  SetBounds(rect);
}

void TKelpTreeListDropTargetViewInfo::SetBounds(const RECT& rect) {
  TKelpTreeListDragAndDropController* controller = FOwner->TreeList()->TreeListDragAndDropController();
  const TKelpTreeListDropTargetInsertMode mode = controller != nullptr ? controller->InsertMode() : dtimInto;
  if (mode == dtimInto) {
    FBounds = rect;
    return;
  }
  const int thickness = GetThickness();
  const int edge = mode == dtimBefore ? rect.top : rect.bottom;
  // Centres the line on the edge between two rows: an edge at 40 with a thickness of 2 gives 39 to
  // 41, with a thickness of 3 it gives 39 to 42.
  FBounds = RECT{rect.left, edge - thickness / 2, rect.right, edge - thickness / 2 + thickness};
}

void TKelpTreeListDropTargetViewInfo::Draw(TCanvas* canvas) {
  if (IsRectEmpty(&FBounds))
    return;
  const TColor color = FOwner->TreeList()->TreeListStyle()->RowColorText()->GetAsColor();
  const int thickness = GetThickness();
  // The height tells the two forms apart: a line before or after a row is exactly as high as the
  // thickness and is filled, while the taller rectangle of a drop into the target is framed.
  if (kpRectHeight(FBounds) > thickness)
    kpDrawFrame(canvas, FBounds, color, thickness);
  else
    kpFillRect(canvas, FBounds, color);
}

// Repaints the bounds as they are now, so to erase an old marker this has to be called before
// Calculate moves it.
void TKelpTreeListDropTargetViewInfo::Invalidate() { FOwner->TreeList()->InvalidateRect(FBounds); }
