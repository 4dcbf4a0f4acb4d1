/*
 * Checks how the rows of the tree list are measured, painted and hit-tested, along with group
 * headers and the drop marker. A test sets engine options, adds columns and nodes, and calls
 * Layout; after that it reads rectangles from the view infos or single pixels from a painted
 * bitmap. View infos keep their rectangles relative to the row, while hit tests and pixels need
 * control coordinates, so Offset with CellRect joins the two. Cell indexes follow the laid-out
 * rows: a group header takes an index, and children of a collapsed node take none. Expected
 * positions are mostly built from the style's own offsets and sizes, so they hold at different
 * DPIs.
 */
#include "Kelp.UI.Controls.TreeList.RowViewInfos.h"

#include "Kelp.Graphics.Text.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Platform.Colors.h"
#include "Platform.Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using KelpUIControlsTreeListRowViewInfos = TTreeListRowsTest;

// A point three pixels in from the right edge at half height, where the short texts of these tests
// leave plain row background.
POINT RowBackgroundOf(const RECT& row) { return POINT{row.right - 3, (row.top + row.bottom) / 2}; }

// Moves r by the top left corner of by; the size of by plays no part. A box at left 10 in a row at
// left 5 ends up at left 15.
RECT Offset(const RECT& r, const RECT& by) { return kpRectOffset(r, POINT{by.left, by.top}); }

// Needs an exact match with one of the rectangles. An invalidation that merely covers the row, or
// a union of several rows, does not count.
bool Invalidated(const std::vector<RECT>& rects, const RECT& rect) {
  return std::any_of(rects.begin(), rects.end(), [&](const RECT& r) { return EqualRect(&r, &rect) != 0; });
}

// The rectangle is clipped to the bitmap first, so a cell reaching past its edge is fine, and
// right and bottom are exclusive. Only exact colours count; blended text edges do not.
int CountRowPixels(TKelpDib* dib, const RECT& r, TColor colour) {
  int count = 0;
  for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(dib->Height(), r.bottom); ++y)
    for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(dib->Width(), r.right); ++x)
      count += PixelAt(dib, x, y) == colour ? 1 : 0;
  return count;
}

// Sees the height a row asks for and makes it taller.
struct THeightHandler {
  // Stays -1 until the event has fired, which no measured height can equal.
  int Seen = -1;
  int Extra = 0;
  // Seen is taken before Extra is added, so it holds the height exactly as the engine passed it
  // in.
  void GetHeight(TObject*, TKelpTreeListNode*, int& height) {
    Seen = height;
    height += Extra;
  }
};

// Records what the cell events get; Handled says what they answer.
struct TCellEvents {
  bool HandleNode = false;
  bool HandleCell = false;
  int NodeCalls = 0;
  // Copies of the records, so the tests can look at them after painting has returned. They pile up
  // over several paints until a test clears them.
  std::vector<TKelpTreeListNodeCustomDrawData> Cells;
  void DrawNode(TObject*, TCanvas*, const RECT&, TKelpTreeListNode*, bool& handled) {
    ++NodeCalls;
    handled = HandleNode;
  }
  void DrawCell(TObject*, TCanvas*, TKelpTreeListNodeCustomDrawData& data, bool& handled) {
    Cells.push_back(data);
    handled = HandleCell;
  }
  // Puts the value index into the text, which shows both that the event ran and for which cell:
  // "first" in cell 0 becomes "<first:0>".
  void DisplayText(TObject*, TKelpTreeListNode*, int valueIndex, std::wstring& text) {
    text = L"<" + text + L":" + IntToStr(valueIndex) + L">";
  }
  // Changes the second column only. For the others the alignment passed in stays as it was, and
  // column may be null, hence the test before Index().
  void CellStyle(TObject*, TKelpTreeListNode*, TKelpTreeListColumn* column, TFontStyles&, TAlignment& alignment) {
    if (column != nullptr && column->Index() == 1)
      alignment = taRightJustify;
  }
};

}  // namespace

// ---- Layout of a node row --------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, HorizontalGridLinesAddAPixelThatOnGetNodeHeightDoesNotSee) {
  TKelpTreeListNode* node = AddNode(L"node");
  AddNode(L"next");
  THeightHandler handler;
  // Six extra pixels keep the handler's share apart from the single pixel of the grid line in the
  // sums below.
  handler.Extra = 6;
  Engine->OnGetNodeHeight = TKelpTreeListGetNodeHeightEvent::Bind<&THeightHandler::GetHeight>(&handler);
  const struct {
    const char* Name;
    TKelpTreeListGridLines Lines;
    bool GridColour;
    // The pixel row the line adds to the cell. It takes both the horizontal bit and a grid colour:
    // with vertical lines only, or with the default colour, no room is set aside.
    int Pixel;
  } cases[] = {
      {"horizontal lines", kpTreeListGridLineBit(tlglHorzontal), true, 1},
      {"vertical lines only", kpTreeListGridLineBit(tlglVertical), true, 0},
      {"no grid colour", kpTreeListGridLinesAll, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->OptionsView()->Nodes()->SetGridLines(c.Lines);
    Engine->TreeListStyle()->GridColor()->SetValue(c.GridColour ? TAlphaColor::FromColor(kGrid, 255)
                                                                 : TAlphaColor(TAlphaColor::Default));
    Layout(RECT{0, 0, 300, 200});
    const int measured = Content()->GetNodeHeight();
    // The handler gets the height before its own addition and without the grid line.
    EXPECT_EQ(measured, handler.Seen);
    // With a measured height of 20 the cell would be 20 + 6 + 1 = 27 high with a line and 26
    // without one, while the row's own Height() is 26 in both cases.
    EXPECT_EQ(measured + 6 + c.Pixel, Cell(0)->Height);
    EXPECT_EQ(c.Pixel == 1, RowOf(0)->DrawHorzGridLines);
    EXPECT_EQ(measured + 6, RowOf(0)->Height()) << "the row is laid out without the line's pixel";
    EXPECT_EQ(node, RowOf(0)->Node());
    TOwned<TKelpDib> dib = Paint(300, 200);
    const RECT row = CellRect(0);
    const POINT p = RowBackgroundOf(row);
    // The line takes the last pixel row of the cell, and the row above it must still show the
    // background; together the two checks pin the line to one pixel.
    EXPECT_EQ(c.Pixel == 1 ? kGrid : kRow1, PixelAt(dib.get(), p.x, row.bottom - 1)) << "the row's last pixel row";
    EXPECT_EQ(kRow1, PixelAt(dib.get(), p.x, row.bottom - 2));
  }
}

TEST_F(KelpUIControlsTreeListRowViewInfos, VerticalGridLinesFollowTheHeadersRightBorders) {
  AddColumn(L"A", 100);
  AddColumn(L"B", 100);
  AddNode(L"n");
  Engine->OptionsView()->Nodes()->SetGridLines(kpTreeListGridLineBit(tlglVertical));
  Layout(RECT{0, 0, 300, 200});
  TOwned<TKelpDib> dib = Paint(300, 200);
  const RECT row = CellRect(0);
  const int y = (row.top + row.bottom) / 2;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // CellBounds is relative to the row, so the row's left is added. The line is the last pixel
    // column inside the cell, at right - 1, because right itself is exclusive.
    const int right = row.left + RowOf(0)->CellBounds(i).right;
    EXPECT_EQ(kGrid, PixelAt(dib.get(), right - 1, y));
    EXPECT_EQ(kRow1, PixelAt(dib.get(), right - 2, y));
  }
}

TEST_F(KelpUIControlsTreeListRowViewInfos, ImagesAndLevelsMoveTheFirstCellsTextInsets) {
  TOwned<TCustomImageList> images(New<TImageList>(nullptr));
  images->SetSize(16, 12);
  Engine->OptionsView()->Nodes()->SetImages(images.get());
  AddColumn(L"A", 200);
  AddColumn(L"B", 100);
  TKelpTreeListNode* top = AddNode(L"top");
  TKelpTreeListNode* flat = AddNode(L"flat");
  const struct {
    const char* Name;
    TAlignment Alignment;
    int Dpi;
  } cases[] = {
      {"left, 96", taLeftJustify, 96},   {"left, 144", taLeftJustify, 144}, {"right, 96", taRightJustify, 96},
      {"right, 144", taRightJustify, 144}, {"centre, 96", taCenter, 96},
  };
  // The order of the passes matters: the second adds a child to the same tree, and nothing takes
  // it away again. From then on the rows have to make room for expand buttons.
  for (bool subLevels : {false, true}) {
    if (subLevels) {
      AddNode(L"child", top);
      top->SetExpanded(true);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (subLevels ? ", with sub-levels" : ""));
      Engine->OptionsView()->Nodes()->SetImageAlignment(c.Alignment);
      Layout(RECT{0, 0, 500, 300}, c.Dpi);
      // The expected insets are computed here from the style and the DPI, independently of the row
      // view info that they are compared with.
      const RECT offsets = kpDpiScaleRect(Engine->TreeListStyle()->RowContentOffsets()->GetValue(), c.Dpi);
      const int gap = kpDpiScale(5, c.Dpi);
      const SIZE image = kpGetImageListSize(images.get(), c.Dpi);
      // One expand button and its gap. The same width serves twice: as the button's column, once
      // there are sub-levels, and as the indent for each level of depth.
      const int level = Engine->TreeListStyle()->RowExpandButton()->GetFrameSize().cx + gap;
      const int expand = subLevels ? level : 0;
      // An image at the left pushes the text's left inset, one at the right pushes the right
      // inset, and a centred one changes neither.
      const int imageLeft = c.Alignment == taLeftJustify ? image.cx + gap : 0;
      const int imageRight = c.Alignment == taRightJustify ? image.cx + gap : 0;
      // Top-level rows, and the child one level further in.
      for (int depth = 0; depth <= (subLevels ? 1 : 0); ++depth) {
        SCOPED_TRACE(depth);
        TKelpTreeListNodeViewInfo* row = RowOf(depth == 0 ? 0 : 1);
        ASSERT_EQ(depth, row->Level);
        // For the child with a left image this adds up to the offset, one level of indent, the
        // button column, and the image with its gap. For a top-level row without sub-levels only
        // the offset and the image remain.
        EXPECT_EQ(offsets.left + depth * level + expand + imageLeft, row->FirstCellTextExtends.left);
        EXPECT_EQ(offsets.right + imageRight, row->FirstCellTextExtends.right);
        EXPECT_TRUE(EqualRect(&offsets, &row->CellTextExtends)) << "the other cells keep the offsets";
        EXPECT_EQ(image.cx, kpRectWidth(row->ImageRect));
        EXPECT_EQ(image.cy, kpRectHeight(row->ImageRect));
        const RECT first = row->CellBounds(0);
        if (c.Alignment == taRightJustify) {
          EXPECT_EQ(first.right - offsets.right, row->ImageRect.right);
        }
        if (c.Alignment == taLeftJustify) {
          EXPECT_EQ(offsets.left + depth * level + expand, row->ImageRect.left);
        }
      }
      // Two top-level rows, plus the child in the second pass; this shows that the expanded child
      // really was laid out.
      EXPECT_EQ(subLevels ? 3 : 2, CellCount());
      (void)flat;
    }
  }
  // Takes the list out of the options while it still exists. The local list is destroyed at the
  // end of the test body, before the fixture takes down the engine.
  Engine->OptionsView()->Nodes()->SetImages(nullptr);
}

// The boxes of a row line up from the left: content offset, expand button, 5 pixels, check box, 5
// pixels, text.
TEST_F(KelpUIControlsTreeListRowViewInfos, BoxesFollowEachOtherFiveApartAndHiddenOnesTakeNoRoom) {
  Engine->OptionsView()->SetCheckBoxes(true);
  TKelpTreeListNode* top = AddNode(L"top");
  AddNode(L"child", top);
  AddNode(L"leaf");
  // The top node stays collapsed, so its child gets no cell and "leaf" is the second one.
  Layout(RECT{0, 0, 300, 200});
  const RECT offsets = Engine->TreeListStyle()->RowContentOffsets()->GetValue();
  TKelpTreeListNodeViewInfo* row = RowOf(1);  // "leaf": no children, but room for the button
  EXPECT_FALSE(row->ExpandButtonVisible);
  EXPECT_EQ(offsets.left, row->ExpandButtonRect.left);
  EXPECT_EQ(kRowExpandButtonSize.cx, kpRectWidth(row->ExpandButtonRect));
  EXPECT_EQ(row->ExpandButtonRect.right + 5, row->CheckBoxRect.left);
  EXPECT_EQ(kCheckBoxSize.cx, kpRectWidth(row->CheckBoxRect));
  EXPECT_EQ(row->CheckBoxRect.right + 5, row->FirstCellTextExtends.left);
  // Centred vertically in the row (without the grid line's pixel).
  EXPECT_EQ((row->Height() - kCheckBoxSize.cy) / 2, row->CheckBoxRect.top);
  // The cell's rectangle includes the grid line's pixel and the row's Height() does not, so the
  // difference has to be exactly that pixel.
  EXPECT_EQ(kpRectHeight(CellRect(1)) - row->GridLinePixel(), row->Height());
  EXPECT_TRUE(RowOf(0)->ExpandButtonVisible);

  Engine->OptionsView()->SetCheckBoxes(false);
  Engine->Changed(0);
  // Asked for again, so that the rectangles come from the layout without check boxes.
  row = RowOf(1);
  EXPECT_TRUE(IsRectEmpty(&row->CheckBoxRect));
  // The gap disappears together with the box: the text follows the button after one gap of 5, not
  // two.
  EXPECT_EQ(row->ExpandButtonRect.right + 5, row->FirstCellTextExtends.left) << "no box, no room";
}

// ---- Drawing a node row ----------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, RowColoursFollowSelectionFocusAndTheFocusedCell) {
  TKelpTreeListColumn* a = AddColumn(L"A", 100);
  TKelpTreeListColumn* b = AddColumn(L"B", 100);
  // The colours are sampled close to the right edges of the cells, so grid lines are kept out of
  // the way.
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  TKelpTreeListNode* node = AddNode(L"n");
  Engine->OptionsSelection()->SetMultiSelect(true);
  const struct {
    const char* Name;
    bool Selected;
    bool Focused;  // the engine's focused object
    bool HostFocus;
    bool FocusCell;
    TKelpTreeListColumn* FocusedColumn;
    TColor CellA;
    TColor CellB;
  } cases[] = {
      {"plain", false, false, true, false, nullptr, kRow1, kRow1},
      {"focused, not selected", false, true, true, false, nullptr, kRow1, kRow1},
      {"selected", true, false, true, false, nullptr, kSelected, kSelected},
      {"selected and focused", true, true, true, false, nullptr, kFocused, kFocused},
      {"selected without the control's focus", true, true, false, false, nullptr, kSelectedInactive,
       kSelectedInactive},
      // With a focused cell only that cell shows the focus colour.
      {"focused cell", true, true, true, true, b, kSelected, kFocused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Focused = c.HostFocus;
    Engine->OptionsSelection()->SetFocusCell(c.FocusCell);
    // Focusing selects: the selection is set afterwards.
    Engine->SetFocusedObject(c.Focused ? node : nullptr);
    node->SetSelected(c.Selected);
    Engine->SetFocusedColumn(c.FocusedColumn);
    Layout(RECT{0, 0, 300, 200});
    TOwned<TKelpDib> dib = Paint(300, 200);
    const RECT row = CellRect(0);
    const int y = (row.top + row.bottom) / 2;
    // The columns are 100 wide, so x 97 and x 197 lie three pixels before the right edge of A and
    // of B, clear of the short text.
    EXPECT_EQ(c.CellA, PixelAt(dib.get(), row.left + 97, y));
    EXPECT_EQ(c.CellB, PixelAt(dib.get(), row.left + 197, y));
    // A selected row already shows the focus by its colour, so the rectangle belongs to a focused
    // row that is not selected, and only while the control has the focus. Of the cases here just
    // "focused, not selected" meets this.
    const bool focusRect = c.Focused && c.HostFocus && !c.Selected;
    EXPECT_EQ(focusRect, RowOf(0)->HasFocusRect());
  }
  (void)a;
}

TEST_F(KelpUIControlsTreeListRowViewInfos, TheFocusRectangleIsTheFocusedCellElseTheRow) {
  AddColumn(L"A", 100);
  TKelpTreeListColumn* b = AddColumn(L"B", 100);
  TKelpTreeListNode* node = AddNode(L"n");
  Host.Focused = true;
  Engine->SetFocusedObject(node);
  Layout(RECT{0, 0, 300, 200});
  RECT focus{};
  RowOf(0)->GetFocusRect(focus);
  // The focus rectangle is relative to the row, so the whole row starts at 0, 0.
  const RECT whole{0, 0, RowOf(0)->Width(), RowOf(0)->Height()};
  EXPECT_TRUE(EqualRect(&whole, &focus));
  Engine->SetFocusedColumn(b);
  // No new Layout is needed in between: the rectangle is worked out from the focused column at the
  // time of the call.
  RowOf(0)->GetFocusRect(focus);
  EXPECT_TRUE(EqualRect(&RowOf(0)->CellBounds(1), &focus));
  Host.Focused = false;
  EXPECT_FALSE(RowOf(0)->HasFocusRect()) << "only while the control has the focus";
}

TEST_F(KelpUIControlsTreeListRowViewInfos, CellEventsGetTheCellsRecordAndCanTakeTheDrawingOver) {
  Engine->OptionsView()->SetCheckBoxes(true);
  AddColumn(L"A", 120);
  TKelpTreeListColumn* b = AddColumn(L"B", 120);
  TKelpTreeListNode* node = AddNode(L"first");
  node->SetValues(1, L"second");
  // No image list is set in this test; the index has to reach the event's record all the same.
  node->SetImageIndex(3);
  TCellEvents events;
  Engine->OnCustomDrawNode = TKelpTreeListCustomDrawNodeEvent::Bind<&TCellEvents::DrawNode>(&events);
  Engine->OnCustomDrawNodeCell = TKelpTreeListCustomDrawNodeCellEvent::Bind<&TCellEvents::DrawCell>(&events);
  Engine->OnGetNodeCellDisplayText =
      TKelpTreeListGetNodeCellDisplayTextEvent::Bind<&TCellEvents::DisplayText>(&events);
  Engine->OnGetNodeCellStyle = TKelpTreeListGetNodeCellStyleEvent::Bind<&TCellEvents::CellStyle>(&events);
  Layout(RECT{0, 0, 300, 200});
  TOwned<TKelpDib> dib = Paint(300, 200);
  // Asserted, not merely expected, because the loop below indexes the recorded cells.
  ASSERT_EQ(1, events.NodeCalls);
  ASSERT_EQ(2u, events.Cells.size());
  TKelpTreeListNodeViewInfo* row = RowOf(0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TKelpTreeListNodeCustomDrawData& data = events.Cells[static_cast<size_t>(i)];
    EXPECT_EQ(node, data.Node);
    EXPECT_EQ(row, data.NodeViewInfo);
    EXPECT_EQ(Header(i), data.ColumnViewInfo);
    EXPECT_EQ(Header(i)->Column(), data.Column);
    EXPECT_EQ(i, data.ValueIndex);
    EXPECT_EQ(3, data.ImageIndex);
    // The record's bounds are the text area, the cell less its insets, in coordinates of the row.
    // The first cell has insets of its own, which is why the header is passed along.
    const RECT text = kpRectContent(row->CellBounds(i), row->GetCellTextExtends(Header(i)));
    EXPECT_TRUE(EqualRect(&text, &data.Bounds));
  }
  // By the time a cell is drawn, the display text and style events have already been applied, so
  // the record carries their results: the decorated text here and the right alignment of the
  // second column below.
  EXPECT_EQ(L"<first:0>", events.Cells[0].Text);
  EXPECT_EQ(L"<second:1>", events.Cells[1].Text);
  EXPECT_EQ(taLeftJustify, events.Cells[0].TextAlignment);
  EXPECT_EQ(taRightJustify, events.Cells[1].TextAlignment);
  const RECT box = Offset(row->CheckBoxRect, CellRect(0));
  EXPECT_EQ(kCheckBox, PixelAt(dib.get(), MiddleOf(box).x, MiddleOf(box).y));

  // A handled cell draws nothing of its own: no check box.
  events.HandleCell = true;
  // Painting appends to the list, so it is emptied before the next paint. NodeCalls is left to run
  // on.
  events.Cells.clear();
  dib = Paint(300, 200);
  EXPECT_EQ(2u, events.Cells.size());
  EXPECT_EQ(kRow1, PixelAt(dib.get(), MiddleOf(box).x, MiddleOf(box).y));

  // A handled row never reaches its cells.
  events.HandleNode = true;
  events.Cells.clear();
  dib = Paint(300, 200);
  // One call for each of the three paints: the row event comes first even when the row is then
  // handled and its cells are skipped.
  EXPECT_EQ(3, events.NodeCalls);
  EXPECT_TRUE(events.Cells.empty());
  (void)b;
}

TEST_F(KelpUIControlsTreeListRowViewInfos, TheSearchMatchIsHighlightedOnlyInTheFocusedRowsSearchedCell) {
  AddColumn(L"A", 150);
  AddColumn(L"B", 150);
  TKelpTreeListNode* node = AddNode(L"alpha");
  node->SetValues(1, L"alphabet");
  AddNode(L"alpine");
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  // The search runs in the second column. Both cells of the first row contain "pha", so a
  // highlight in column A would mean that the column is ignored.
  Engine->OptionsBehavior()->SetIncSearchColumnIndex(1);
  Engine->IncSearch()->SetMode(ismFilter);
  Engine->IncSearch()->SetText(L"pha");
  Host.Focused = true;
  Engine->SetFocusedObject(node);
  Layout(RECT{0, 0, 340, 200});
  // "alpine" has no value in the searched column, so the filter removes that row.
  ASSERT_EQ(1, CellCount()) << "the filter leaves the match";
  const RECT row = CellRect(0);
  const RECT cellA = Offset(RowOf(0)->CellBounds(0), row);
  const RECT cellB = Offset(RowOf(0)->CellBounds(1), row);
  TOwned<TKelpDib> dib = Paint(340, 200);
  EXPECT_GT(CountRowPixels(dib.get(), cellB, kIncSearch), 0) << "the searched column";
  EXPECT_EQ(0, CountRowPixels(dib.get(), cellA, kIncSearch)) << "another column";
  // Only the host's focus changes, then the same layout is painted again.
  Host.Focused = false;
  dib = Paint(340, 200);
  EXPECT_EQ(0, CountRowPixels(dib.get(), cellB, kIncSearch)) << "without the focus";
}

// ---- Hit test --------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, HitTestNamesTheCellAndThePartUnderThePoint) {
  TOwned<TCustomImageList> images(New<TImageList>(nullptr));
  images->SetSize(16, 12);
  Engine->OptionsView()->Nodes()->SetImages(images.get());
  Engine->OptionsView()->SetCheckBoxes(true);
  AddColumn(L"A", 150);
  AddColumn(L"B", 100);
  TKelpTreeListNode* node = AddNode(L"node");
  // The child gives the row an expand button, which the last case needs as a target.
  AddNode(L"child", node);
  Layout(RECT{0, 0, 400, 200});
  const RECT row = CellRect(0);
  TKelpTreeListNodeViewInfo* view = RowOf(0);
  const struct {
    const char* Name;
    POINT Point;
    int Flag;  // 0: none
    int Header;
  } cases[] = {
      {"text of the first cell", MiddleOf(Offset(kpRectContent(view->CellBounds(0), view->FirstCellTextExtends), row)),
       tlhtText, 0},
      {"text of the second cell", MiddleOf(Offset(kpRectContent(view->CellBounds(1), view->CellTextExtends), row)),
       tlhtText, 1},
      {"image", MiddleOf(Offset(view->ImageRect, row)), tlhtImage, 0},
      {"check box", MiddleOf(Offset(view->CheckBoxRect, row)), chtCheckBox, 0},
      {"expand button", MiddleOf(Offset(view->ExpandButtonRect, row)), chtExpandButton, 0},
  };
  // The points come from the row's own rectangles, moved to control coordinates, so the cases hold
  // whatever the insets and box sizes are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKelpTreeListHitTest* hit = HitAt(c.Point);
    ASSERT_EQ(node, hit->Node());
    EXPECT_EQ(Header(c.Header), hit->GetColumnViewInfo());
    // Checks the flags that must be absent too: a point on the check box may not count as text or
    // image as well.
    for (int flag : {tlhtText, tlhtImage, chtCheckBox, chtExpandButton})
      EXPECT_EQ(flag == c.Flag, hit->HasFlag(flag)) << flag;
  }
  // The caller owns the drag object it asks for. A drag begun on a row's text is a node drag
  // carrying that node.
  TOwned<TKelpCompoundControlDragObject> drag(HitAt(cases[0].Point)->CreateDragObject());
  auto* nodeDrag = kpDynamicCast<TKelpTreeListNodeDragObject>(drag.get());
  ASSERT_NE(nullptr, nodeDrag);
  EXPECT_EQ(node, nodeDrag->Node());
  // As above, the local image list is taken out of the options before it is destroyed.
  Engine->OptionsView()->Nodes()->SetImages(nullptr);
}

TEST_F(KelpUIControlsTreeListRowViewInfos, ACutValueGetsItsHintOnlyWithCellHintsInAHintTest) {
  // Column A is far too narrow for its text and column B is wide enough for "short", so one row
  // provides both a cut value and one that fits.
  AddColumn(L"A", 60);
  AddColumn(L"B", 200);
  TKelpTreeListNode* node = AddNode(L"a value far too long for its cell");
  node->SetValues(1, L"short");
  Layout(RECT{0, 0, 400, 200});
  const RECT row = CellRect(0);
  TKelpTreeListNodeViewInfo* view = RowOf(0);
  const RECT text = Offset(kpRectContent(view->CellBounds(0), view->FirstCellTextExtends), row);
  const POINT cut = MiddleOf(text);
  Engine->OptionsBehavior()->SetCellHints(false);
  // A hint takes three things: the option, a hit test made for hints, and a text that does not
  // fit. The checks take away one of them at a time.
  EXPECT_EQ(L"", HitAt(cut, true)->HintData.Text) << "without CellHints";
  Engine->OptionsBehavior()->SetCellHints(true);
  EXPECT_EQ(L"", HitAt(cut, false)->HintData.Text) << "not for a plain hit test";
  TKelpTreeListHitTest* hit = HitAt(cut, true);
  EXPECT_EQ(L"a value far too long for its cell", hit->HintData.Text);
  // The hint's area is the whole cell, while its text rectangle spans only the text part of it.
  const RECT area = Offset(view->CellBounds(0), row);
  EXPECT_TRUE(EqualRect(&area, &hit->HintData.Area));
  EXPECT_EQ(text.left, hit->HintData.TextRect.left);
  EXPECT_EQ(text.right, hit->HintData.TextRect.right);
  // The text rectangle is one line of the host's font high, not as high as the cell.
  EXPECT_EQ(kpFontTextHeight(Host.Font.get()), kpRectHeight(hit->HintData.TextRect));
  EXPECT_FALSE(hit->HintData.FontText.empty());
  const RECT second = Offset(kpRectContent(view->CellBounds(1), view->CellTextExtends), row);
  EXPECT_EQ(L"", HitAt(MiddleOf(second), true)->HintData.Text) << "a value that fits";
}

TEST_F(KelpUIControlsTreeListRowViewInfos, HoveringARowRepaintsItOnlyWithHotTrack) {
  AddNode(L"one");
  AddNode(L"two");
  Layout(RECT{0, 0, 300, 200});
  for (bool hotTrack : {false, true}) {
    SCOPED_TRACE(hotTrack);
    Engine->OptionsBehavior()->SetHotTrack(hotTrack);
    // Puts the pointer on the first row, and the repaints this causes are then dropped, so that
    // only the step from the first row to the second is measured.
    Engine->MouseMove(0, MiddleOf(CellRect(0)));
    Host.Invalidated.clear();
    Engine->MouseMove(0, MiddleOf(CellRect(1)));
    // The hovered object is tracked with or without hot tracking; the option decides only whether
    // the rows are repainted.
    ASSERT_EQ(Cell(1)->Data(), Engine->HoveredObject());
    EXPECT_EQ(hotTrack, Invalidated(Host.Invalidated, CellRect(0))) << "the row left";
    EXPECT_EQ(hotTrack, Invalidated(Host.Invalidated, CellRect(1))) << "the row entered";
  }
}

// ---- Group header ----------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, GroupHeadersInTheClassicAndTheExplorerStyle) {
  Engine->OptionsView()->SetCheckBoxes(true);
  Engine->OptionsBehavior()->SetGroupsAllowCollapse(true);
  // The header becomes cell 0, which moves the node's own row to cell 1.
  TKelpTreeListGroup* group = PutInGroup(AddNode(L"n"), L"Group");
  for (TKelpTreeListGroupStyle style : {gsClassic, gsExplorer}) {
    SCOPED_TRACE(style == gsClassic ? "classic" : "explorer");
    Engine->OptionsView()->SetGroupStyle(style);
    Layout(RECT{0, 0, 300, 200});
    TKelpTreeListGroupViewInfo* header = Content()->GroupViewInfo();
    // Initialize works out the header's rectangles for this group and height, so it has to run
    // before they are read.
    header->Initialize(group, Cell(0)->Height, 0);
    const RECT cell = CellRect(0);
    EXPECT_EQ(style == gsExplorer, header->ExplorerStyle);
    const RECT offsets = Engine->TreeListStyle()->GroupHeaderContentOffsets()->GetValue();
    // With GroupHeight left at 0 the header is as high as one line of its font plus the top and
    // bottom offsets.
    EXPECT_EQ(kpFontTextHeight(Engine->TreeListStyle()->GroupHeaderFont()->GetFont()) + offsets.top + offsets.bottom,
              Cell(0)->Height);
    // The check box in the rows' check box column, the caption after it, the button at the right.
    EXPECT_EQ(RowOf(1)->CheckBoxRect.left, header->CheckBoxRect.left);
    // The box is as wide as those in the rows and the caption follows after the same gap of 5, so
    // header and rows line up. The expand button is placed from the right edge instead.
    EXPECT_EQ(kCheckBoxSize.cx, kpRectWidth(header->CheckBoxRect));
    EXPECT_EQ(header->CheckBoxRect.right + 5, header->CaptionRect().left);
    EXPECT_EQ(L"Group", header->CaptionText());
    EXPECT_EQ(kpRectWidth(cell) - offsets.right, header->ExpandButtonRect.right);
    EXPECT_EQ(kGroupExpandButtonSize.cx, kpRectWidth(header->ExpandButtonRect));
    header->Initialize(group, Cell(0)->Height, 0);
    TOwned<TKelpDib> dib = Paint(300, 200);
    const int y = (cell.top + cell.bottom) / 2;
    // Halfway between the caption's frame and the expand button, where nothing but the band or the
    // line is drawn.
    const int gapX = cell.left + (header->TextFrameRect.right + header->ExpandButtonRect.left) / 2;
    if (style == gsClassic) {
      EXPECT_EQ(kGroupHeader, PixelAt(dib.get(), gapX, y)) << "the band";
      EXPECT_EQ(kGroupBorder, PixelAt(dib.get(), gapX, cell.bottom - 1)) << "its bottom border";
    } else {
      // The line runs through the middle pixel row of the content. Bottom is exclusive, hence the
      // - 1: a content from 4 to 21 puts it at (4 + 21 - 1) / 2 = 12.
      const int lineY = cell.top + (header->ContentRect.top + header->ContentRect.bottom - 1) / 2;
      EXPECT_EQ(kGroupBorder, PixelAt(dib.get(), gapX, lineY)) << "the line";
      EXPECT_EQ(kBackground, PixelAt(dib.get(), gapX, cell.top + 1)) << "no band";
      EXPECT_TRUE(header->DrawBottomLine);
      EXPECT_EQ(kGrid, PixelAt(dib.get(), gapX, cell.bottom - 1)) << "the grid line of an expanded group";
    }
    const RECT button = Offset(header->ExpandButtonRect, cell);
    EXPECT_EQ(kExpandButton, PixelAt(dib.get(), MiddleOf(button).x, MiddleOf(button).y));
    const RECT box = Offset(header->CheckBoxRect, cell);
    EXPECT_EQ(kCheckBox, PixelAt(dib.get(), MiddleOf(box).x, MiddleOf(box).y));
  }
}

TEST_F(KelpUIControlsTreeListRowViewInfos, ALongCaptionIsShortenedAndACollapsedSelectedGroupIsFramed) {
  TKelpTreeListNode* node = AddNode(L"n");
  TKelpTreeListGroup* group = PutInGroup(node, L"A caption of a group much longer than its header");
  Engine->OptionsBehavior()->SetGroupsAllowCollapse(true);
  // A width of 160 is too small for the caption, which forces it to be shortened.
  Layout(RECT{0, 0, 160, 200});
  TKelpTreeListGroupViewInfo* header = Content()->GroupViewInfo();
  header->Initialize(group, Cell(0)->Height, 0);
  EXPECT_LE(kpRectWidth(header->CaptionRect()), kpRectWidth(header->ContentRect));
  // The shortened text itself ends in the ellipsis character, so CaptionText is what is shown and
  // not the group's full caption.
  EXPECT_EQ(kpEllipsis, header->CaptionText().back());
  RECT frame = header->CaptionRect();
  // The frame is the caption's rectangle, already shortened, grown by 2 pixels on each side.
  InflateRect(&frame, 2, 2);
  EXPECT_TRUE(EqualRect(&frame, &header->TextFrameRect));

  // The node is selected first and then hidden by collapsing its group, so the header is the only
  // place left to show the selection.
  node->SetSelected(true);
  group->SetExpanded(false);
  Engine->Changed(0);
  // Collapsing changed the layout, so the header is worked out again before its frame is used.
  header->Initialize(group, Cell(0)->Height, 0);
  TOwned<TKelpDib> dib = Paint(160, 200);
  const RECT shown = Offset(header->TextFrameRect, CellRect(0));
  // Samples the frame's left edge at half height. ColorToRGB turns a possible system colour into
  // the plain RGB value that a pixel holds.
  EXPECT_EQ(ColorToRGB(header->GetFocusRectColor()), PixelAt(dib.get(), shown.left, (shown.top + shown.bottom) / 2));

  Host.Focused = true;
  Engine->SetFocusedObject(group);
  header->Initialize(group, Cell(0)->Height, 0);
  EXPECT_TRUE(header->HasFocusRect());
  RECT focus{};
  header->GetFocusRect(focus);
  // A focused group is framed around its caption, not over the full width of the header as a node
  // row would be.
  EXPECT_TRUE(EqualRect(&focus, &header->TextFrameRect));
}

TEST_F(KelpUIControlsTreeListRowViewInfos, GroupDragsTakeTheRubberBandWithShiftAlone) {
  TKelpTreeListGroup* group = PutInGroup(AddNode(L"n"), L"G");
  Layout(RECT{0, 0, 300, 200});
  const struct {
    TShiftState Shift;
    // Shift has to be the only key: Shift with Ctrl gives a group drag again, so a check for the
    // Shift bit alone would be wrong.
    bool Band;
  } cases[] = {{0, false}, {ssShift, true}, {ssShift | ssCtrl, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shift);
    // The modifier keys go in with the hit test, and the drag object is chosen from that hit test
    // afterwards.
    Engine->UpdateHitTest(MiddleOf(CellRect(0)), c.Shift, false);
    TOwned<TKelpCompoundControlDragObject> drag(Engine->HitTest()->CreateDragObject());
    if (c.Band) {
      EXPECT_NE(nullptr, kpDynamicCast<TKelpTreeListSelectionRectDragObject>(drag.get()));
    } else {
      auto* groupDrag = kpDynamicCast<TKelpTreeListGroupDragObject>(drag.get());
      ASSERT_NE(nullptr, groupDrag);
      EXPECT_EQ(group, groupDrag->Group());
    }
    EXPECT_FALSE(drag->DragStart()) << "row drags do not start yet";
  }
}

// ---- Drop target marker ----------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, TheDropMarkerLiesBeforeAfterTheSubtreeOrAroundTheRow) {
  Engine->OptionsView()->SetCheckBoxes(true);
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  TKelpTreeListNode* parent = AddNode(L"parent");
  AddNode(L"c1", parent);
  TKelpTreeListNode* c2 = AddNode(L"c2", parent);
  AddNode(L"c3", c2);
  AddNode(L"next");
  // Both levels are expanded so that the subtree covers four rows and its end differs from the
  // parent's own bottom edge.
  parent->SetExpanded(true);
  c2->SetExpanded(true);
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Layout(RECT{0, 0, kpDpiScale(300, dpi), kpDpiScale(300, dpi)}, dpi);
    ASSERT_EQ(5, CellCount());  // parent c1 c2 c3 next
    // Two pixels at 96 DPI and three at 144. The line is centred on the row edge with integer
    // division: top - 1 to top + 1 at 96, and top - 1 to top + 2 at 144.
    const int thickness = kpDpiScale(2, dpi);
    const RECT row = CellRect(0);
    // The marker starts at the check box, so the expand button's column to its left stays free.
    const int left = row.left + RowOf(0)->CheckBoxRect.left;
    TKelpTreeListDragAndDropController* controller = Engine->TreeListDragAndDropController();
    TKelpTreeListDropTargetViewInfo* marker = Content()->DropTargetViewInfo();
    const struct {
      const char* Name;
      TKelpTreeListDropTargetInsertMode Mode;
      RECT Expected;
    } cases[] = {
        {"before", dtimBefore, RECT{left, row.top - thickness / 2, row.right, row.top - thickness / 2 + thickness}},
        // Below c3, the last row of the parent's subtree.
        {"after", dtimAfter,
         RECT{left, CellRect(3).bottom - thickness / 2, row.right, CellRect(3).bottom - thickness / 2 + thickness}},
        {"into", dtimInto, RECT{left, row.top, row.right, row.bottom}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      // The marker's bounds follow the controller directly; there is no new Layout between setting
      // the target and reading them.
      controller->SetDropTarget(parent, c.Mode);
      EXPECT_TRUE(EqualRect(&c.Expected, &marker->Bounds()));
    }
    // "into" frames the row in the text colour.
    TOwned<TKelpDib> dib = Paint(kpDpiScale(300, dpi), kpDpiScale(300, dpi));
    // The picture was painted with the last case still set, so "into" has to stay at the end of
    // the table.
    const int y = (row.top + row.bottom) / 2;
    EXPECT_EQ(kText, PixelAt(dib.get(), left, y));
    EXPECT_EQ(kText, PixelAt(dib.get(), left + thickness - 1, y));
    // Three thicknesses in from the right edge, well past the frame's right side: the top edge
    // must be coloured there and the middle of the row must not.
    const int inside = row.right - 3 * thickness;
    EXPECT_EQ(kText, PixelAt(dib.get(), inside, row.top));
    EXPECT_EQ(kRow1, PixelAt(dib.get(), inside, y)) << "a frame, not a fill";
    // Without a target node the marker is empty, whatever the mode says.
    controller->SetDropTarget(nullptr, dtimInto);
    EXPECT_TRUE(IsRectEmpty(&marker->Bounds()));
  }
}

// ---- A picture -------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListRowViewInfos, RowsInTheDefaultSkinForAPersonToLookAt) {
  // The default skin's own colours and textures, at both DPIs.
  Engine.reset();
  // The old engine is already gone when the collection is emptied, and the new one is built only
  // afterwards, so it starts without the entries that the other tests draw with.
  Host.Collection->Items()->Clear();
  Engine = MakeOwned<TKelpTreeListSubClass>(&Host);
  Engine->OptionsView()->SetCheckBoxes(true);
  Engine->OptionsView()->SetGroupStyle(gsExplorer);
  Engine->OptionsBehavior()->SetGroupsAllowCollapse(true);
  AddColumn(L"Name", 170);
  AddColumn(L"Size", 80);
  TKelpTreeListNode* folder = AddNode(L"Folder");
  PutInGroup(folder, L"Files");
  AddNode(L"Inner file", folder)->SetValues(1, L"12 KB");
  AddNode(L"Second inner file", folder)->SetChecked(true);
  folder->SetExpanded(true);
  TKelpTreeListNode* file = AddNode(L"File");
  PutInGroup(file, L"Files");
  file->SetValues(1, L"3 KB");
  PutInGroup(AddNode(L"Other"), L"More");
  file->SetSelected(true);
  Host.Focused = true;
  Engine->SetFocusedObject(file);
  // Marks the place after the first child, so that the picture also shows a drop line at an inner
  // level.
  Engine->TreeListDragAndDropController()->SetDropTarget(folder->Children(0), dtimAfter);
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    // The host's font does not follow the DPI given to Layout, so it is scaled here, before the
    // rows are measured with it.
    Host.Font->SetHeight(MulDiv(-11, dpi, 96));
    const int width = kpDpiScale(300, dpi);
    const int height = kpDpiScale(220, dpi);
    Layout(RECT{0, 0, width, height}, dpi);
    TOwned<TKelpDib> dib = Paint(width, height);
    // GDI text leaves the alpha channel of a 32-bit bitmap at zero, which would show as holes in a
    // PNG, so those pixels are made opaque before saving.
    kpMakeGdiDrawnOpaque(dib->GetCanvas(), RECT{0, 0, width, height});
    ASSERT_EQ(7, CellCount());  // [Files] Folder, its two children, File, [More] Other
    // One file for each DPI, so the second pass does not overwrite the first. The colours are left
    // to the eye; the test itself asserts only the number of cells.
    WriteSamplePicture(dib.get(), dpi == 96 ? L"treelist-rows-96.png" : L"treelist-rows-144.png");
  }
}

TEST_F(KelpUIControlsTreeListRowViewInfos, TheCheckBoxShowsTheNodesStateHoverAndDisabledFrames) {
  // Gives each of the 15 frames its own colour, so one pixel tells which frame was drawn: frame 0
  // is RGB(10, 200, 240) and frame 14 is RGB(220, 200, 30), both within the range of a byte.
  const auto frameColour = [](int frame) { return RGB(10 + 15 * frame, 200, 240 - 15 * frame); };
  LoadFlatFrames(Engine->TreeListStyle()->CheckMark(), kCheckBoxSize, 15, frameColour);
  Engine->OptionsView()->SetCheckBoxes(true);
  TKelpTreeListNode* node = AddNode(L"n");
  AddNode(L"other");
  Layout(RECT{0, 0, 300, 200});
  const RECT box = Offset(RowOf(0)->CheckBoxRect, CellRect(0));
  const struct {
    const char* Name;
    bool Checked;
    bool Enabled;
    bool Hovered;
    int Frame;
  } cases[] = {
      {"unchecked", false, true, false, kpTextureFrame(cbUnchecked, vsNormal)},
      {"checked", true, true, false, kpTextureFrame(cbChecked, vsNormal)},
      {"hovered", true, true, true, kpTextureFrame(cbChecked, vsHover)},
      {"disabled", false, false, false, kpTextureFrame(cbUnchecked, vsDisabled)},
      // A disabled box shows no hover.
      {"disabled and hovered", true, false, true, kpTextureFrame(cbChecked, vsDisabled)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    node->SetChecked(c.Checked);
    node->SetCheckBoxEnabled(c.Enabled);
    // For the cases without hover the pointer is moved to the other row, which also clears the
    // hover left by an earlier case.
    Engine->MouseMove(0, c.Hovered ? MiddleOf(box) : MiddleOf(CellRect(1)));
    TOwned<TKelpDib> dib = Paint(300, 200);
    // The frame depends on the check state and the view state together, and a disabled node wins
    // over the pointer being on its box.
    EXPECT_EQ(frameColour(c.Frame), PixelAt(dib.get(), MiddleOf(box).x, MiddleOf(box).y));
  }
}

TEST_F(KelpUIControlsTreeListRowViewInfos, ARowCornerRadiusRoundsTheRowsBackground) {
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  AddNode(L"n");
  Layout(RECT{0, 0, 300, 200});
  const RECT row = CellRect(0);
  TOwned<TKelpDib> dib = Paint(300, 200);
  // Makes sure the corner pixel belongs to the row at first, so that its change below can only
  // come from the radius.
  EXPECT_EQ(kRow1, PixelAt(dib.get(), row.left, row.top)) << "square corners";
  // The picture is painted again without calling Layout, since the radius rounds the background
  // and leaves the row where it is.
  Engine->TreeListStyle()->RowCornerRadius()->SetValue(6);
  dib = Paint(300, 200);
  EXPECT_NE(kRow1, PixelAt(dib.get(), row.left, row.top)) << "a rounded corner";
  const POINT p = RowBackgroundOf(row);
  EXPECT_EQ(kRow1, PixelAt(dib.get(), p.x, p.y));
}

// Text and image share the same room, so the larger of the two counts and not their sum; the top
// and bottom offsets are added to it.
TEST_F(KelpUIControlsTreeListRowViewInfos, AutoHeightIsTheTallerOfTextAndImageInsideTheOffsets) {
  AddNode(L"n");
  const RECT offsets = Engine->TreeListStyle()->RowContentOffsets()->GetValue();
  const int text = kpFontTextHeight(Host.Font.get());
  TOwned<TCustomImageList> images(New<TImageList>(nullptr));
  const struct {
    const char* Name;
    int ImageHeight;  // 0: no images
    int Expected;
  } cases[] = {
      {"text only", 0, offsets.top + offsets.bottom + text},
      {"a small image", 4, offsets.top + offsets.bottom + text},
      {"a tall image", text + 10, offsets.top + offsets.bottom + text + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ImageHeight > 0)
      images->SetSize(16, c.ImageHeight);
    Engine->OptionsView()->Nodes()->SetImages(c.ImageHeight > 0 ? images.get() : nullptr);
    Layout(RECT{0, 0, 300, 200});
    EXPECT_EQ(c.Expected, Content()->GetNodeHeight());
    // GetNodeHeight leaves out the grid line, and the cell adds its pixel.
    EXPECT_EQ(c.Expected + RowOf(0)->GridLinePixel(), Cell(0)->Height);
  }
  Engine->OptionsView()->Nodes()->SetHeight(30);
  // A height of 30 is meant at 96 DPI, so at 144 it becomes 30 * 144 / 96 = 45. It also overrides
  // the tall image that is still set from the last case.
  Layout(RECT{0, 0, 300, 200}, 144);
  EXPECT_EQ(45, Content()->GetNodeHeight()) << "a set height is scaled";
  Engine->OptionsView()->Nodes()->SetImages(nullptr);
}
