/*
 * Lays out tree list engines and checks what comes out: the rectangles of the column bar, headers
 * and rows, then hit tests, hints, drags, scroll offsets and painted pixels. A test sets up its
 * columns, nodes and options, calls Layout, and reads the result through helpers such as Bar,
 * Header, Cell and Content; after a later change it usually calls Changed or Layout again before
 * it reads. Painting tests load flat textures with one colour for each frame, so that a single
 * pixel tells which frame was drawn. The tests of headers and hit tests come first, on
 * TTreeListEngineTest; the tests of rows follow on TTreeListRowsTest. Sizes that depend on the
 * skin or font are worked out from the same style objects the engine uses, not written as
 * constants.
 */
#include "Kelp.UI.Controls.TreeList.ViewInfos.h"

#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Format.h"
#include "Platform.Screen.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using KelpUIControlsTreeListViewInfos = TTreeListEngineTest;

// Reads the Width of the headers in display order. A hidden column has no header, so it leaves no
// entry here, and an index into the result is a header index and not a column index.
std::vector<int> Widths(TKelpTreeListColumnBarViewInfo* bar) {
  std::vector<int> widths;
  for (int i = 0; i < bar->HeaderCount(); ++i)
    widths.push_back(bar->Headers(i)->Width);
  return widths;
}

int Sum(const std::vector<int>& values) {
  int sum = 0;
  for (int value : values)
    sum += value;
  return sum;
}

// Frame 1 gives (80, 160, 170) and frame 3 gives (180, 160, 70). The check box test goes up to 15
// frames, where the sums leave the byte range: frame 5 has red 280 and blue -30, which RGB cuts to
// 24 and 226. Steps of 50 repeat modulo 256 only after 128 frames, so the colours stay distinct.
TColor ArrowColour(int frame) { return RGB(30 + 50 * frame, 160, 220 - 50 * frame); }
constexpr TColor kHeaderColour = RGB(200, 200, 200);
// Must differ from the header colour, because the custom draw test tells a drawn header from an
// undrawn one by these two colours alone.
constexpr TColor kBackgroundColour = RGB(250, 240, 230);

// The sort arrow's frames told apart by colour, 8 x 10; a flat header without margins.
void LoadFlatHeaderTextures(TKelpStyleTreeList* style) {
  LoadFlatFrames(style->ColumnHeaderSortingArrow(), SIZE{8, 10}, 4, ArrowColour);
  // A single frame serves every header state, so hovering or pressing cannot change the colour
  // that a test looks for.
  LoadFlatFrames(style->ColumnHeader(), SIZE{16, 16}, 1, [](int) { return kHeaderColour; });
  style->BackgroundColor()->SetAsColor(kBackgroundColour);
}

// Repeats the measurement of the small number beside a sort arrow, so that the expected size
// follows the skin's font. A font height of -12, for instance, becomes -8.
SIZE SortIndexTextSize(TKelpStyleTreeList* style, const std::wstring& text) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  // The font is assigned anew on each call before it is shrunk. Without this a second call on the
  // same canvas would take two thirds of an already reduced height.
  canvas->AssignFont(style->ColumnHeaderFont()->GetFont());
  canvas->Font()->SetHeight(MulDiv(canvas->Font()->Height(), 2, 3));
  return kpTextSize(canvas, text);
}

// A content whose rows are always taller than the client area, so the vertical bar shows.
class TTallContentViewInfo : public TKelpTreeListContentViewInfo {
public:
  using TKelpTreeListContentViewInfo::TKelpTreeListContentViewInfo;
  void CalculateContentLayout() override {
    TKelpTreeListContentViewInfo::CalculateContentLayout();
    // Has to follow the base call, which works out the width that is kept here. Just the height is
    // replaced, and 10000 exceeds the 200 pixel high control that the test lays out.
    SetContentSize(SIZE{ContentSize().cx, 10000});
  }
};

// A link in the chain that brings in the tall content: TTallEngine creates this view info, and
// this one creates TTallContentViewInfo in place of the standard content.
class TTallViewInfo : public TKelpTreeListViewInfo {
public:
  using TKelpTreeListViewInfo::TKelpTreeListViewInfo;
  TKelpTreeListContentViewInfo* CreateContentViewInfo() override { return New<TTallContentViewInfo>(TreeList()); }
};

class TTallEngine : public TKelpTreeListSubClass {
public:
  using TKelpTreeListSubClass::TKelpTreeListSubClass;
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override { return New<TTallViewInfo>(this); }
};

// Takes over the whole column bar.
struct TBarDrawHandler {
  // Starts empty, so the comparison with the bar's bounds fails if the handler is never called.
  RECT Seen{};
  void Draw(TObject*, TCanvas*, const RECT& r, bool& handled) {
    Seen = r;
    // Tells the engine that the bar is painted already. The handler itself paints nothing, so what
    // remains visible is the background.
    handled = true;
  }
};

}  // namespace

// ---- Outer view info and column bar ----------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, ContentLiesTwoUnscaledPixelsInsideEachBorder) {
  // Borders on two sides show that each side is inset on its own: left and bottom move in by 2,
  // giving 2 and 200 - 2 = 198, while top and right stay at 0 and 300. The same rectangle is
  // expected at 144 DPI, where a scaled border would be 3 pixels wide.
  Engine->OptionsView()->SetBorders(kpBorders({mLeft, mBottom}));
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Layout(RECT{0, 0, 300, 200}, dpi);
    const RECT expected{2, 0, 300, 198};
    EXPECT_TRUE(EqualRect(&expected, &Engine->ContentViewInfo()->Bounds()));
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, HeadersFollowTheDrawOrderOfTheVisibleColumns) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* b = AddColumn(L"B");
  TKelpTreeListColumn* c = AddColumn(L"C");
  b->SetVisible(false);
  // Moves the column added last to the front. With B hidden the display order is C, A, so the
  // index in the collection and the index among the visible headers differ for both headers.
  c->SetDrawIndex(0);
  Layout(RECT{0, 0, 400, 200});
  ASSERT_EQ(2, Bar()->HeaderCount());
  EXPECT_EQ(c, Header(0)->Column());
  // AbsoluteIndex stays the column's place in the collection, 2 for C, while VisibleIndex counts
  // the shown headers from the left.
  EXPECT_EQ(2, Header(0)->AbsoluteIndex);
  EXPECT_EQ(0, Header(0)->VisibleIndex);
  EXPECT_EQ(a, Header(1)->Column());
  EXPECT_EQ(0, Header(1)->AbsoluteIndex);
  EXPECT_EQ(1, Header(1)->VisibleIndex);
  EXPECT_EQ(nullptr, Bar()->FindHeader(b));
  // Side by side from the bar's left, each as wide as its column.
  EXPECT_EQ(Bar()->Bounds().left, Header(0)->Bounds().left);
  EXPECT_EQ(Header(0)->Bounds().right, Header(1)->Bounds().left);
  EXPECT_EQ(100, kpRectWidth(Header(1)->Bounds()));
  EXPECT_EQ(200, Bar()->GetTotalWidth());
}

TEST_F(KelpUIControlsTreeListViewInfos, AutomaticBarHeightIsTheHeaderOffsetsAndTheTallerOfTextAndCheckBox) {
  AddColumn(L"A");
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Layout(RECT{0, 0, 400, 200}, dpi);
    TKelpStyleTreeList* style = Engine->TreeListStyle();
    const RECT offsets = style->ColumnHeader()->GetContentOffsets();
    const int text = kpFontTextHeight(style->ColumnHeaderFont()->GetFont());
    const int box = style->CheckMark()->GetFrameSize().cy;
    ASSERT_GT(text, 0);
    ASSERT_GT(box, 0);
    // Text and check box stand side by side in a header, so the taller one decides and their
    // heights are not added. The style is read again in each pass because its sizes depend on the
    // DPI of the layout.
    EXPECT_EQ(offsets.top + offsets.bottom + std::max(text, box), Bar()->GetHeight());
    EXPECT_EQ(Bar()->GetHeight(), kpRectHeight(Bar()->Bounds()));
    EXPECT_EQ(kpRectHeight(Bar()->Bounds()), kpRectHeight(Header(0)->Bounds()));
  }
  Engine->OptionsView()->Columns()->SetHeight(30);
  Layout(RECT{0, 0, 400, 200}, 144);
  // 30 pixels at 96 DPI become 30 * 144 / 96 = 45.
  EXPECT_EQ(45, Bar()->GetHeight()) << "a set height is scaled";
}

TEST_F(KelpUIControlsTreeListViewInfos, WithoutAutoWidthTheBarScrollsWithTheContent) {
  AddColumn(L"A", 300);
  AddColumn(L"B", 300);
  // The 2 pixel borders leave 404 - 4 = 400 pixels for 600 pixels of columns, so the horizontal
  // scroll bar has to show.
  Layout(RECT{0, 0, 404, 200});
  TKelpTreeListContentViewInfo* content = Engine->ContentViewInfo();
  EXPECT_EQ(600, content->ContentWidth());
  EXPECT_EQ(2, Bar()->Bounds().left);
  EXPECT_EQ(602, Bar()->Bounds().right);
  ASSERT_TRUE(content->HScrollBar()->Visible());
  content->SetViewportX(50);
  Engine->Changed(0);
  // The bar starts at 2, inside the left border, and moves with the rows: 2 - 50 = -48. Headers
  // that stayed behind would no longer stand above their cells.
  EXPECT_EQ(-48, Bar()->Bounds().left);
  EXPECT_EQ(-48, Header(0)->Bounds().left);
}

// ---- AutoWidth -------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, AutoWidthSharesTheBarWidthOutAndTheLastHeaderLosesItsRightBorder) {
  for (int i = 0; i < 3; ++i)
    AddColumn(L"C" + IntToStr(i), 100);
  Engine->OptionsView()->Columns()->SetAutoWidth(true);
  // 404 less the two borders of 2 leaves 400, which three columns cannot share evenly: 133 each
  // makes 399. The sum of 400 checked below therefore shows that the odd pixel is given out as
  // well.
  Layout(RECT{0, 0, 404, 200});
  ASSERT_EQ(400, kpRectWidth(Bar()->Bounds()));
  EXPECT_EQ(400, Sum(Widths(Bar())));
  EXPECT_EQ(Bar()->Bounds().right, Header(2)->Bounds().right);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(0)->Borders);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(1)->Borders);
  // The last header ends exactly at the bar's edge here, so it has no neighbour to be separated
  // from.
  EXPECT_EQ(kpBorders({mBottom}), Header(2)->Borders);

  Engine->OptionsView()->Columns()->SetAutoWidth(false);
  Engine->Changed(0);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(2)->Borders) << "without AutoWidth the last keeps it";
}

TEST_F(KelpUIControlsTreeListViewInfos, AutoWidthKeepsMinimumsAndStopsWhenAPassChangesNothing) {
  const struct {
    const char* Name;
    std::vector<int> MinWidths;
    // The width wanted for the bar itself; the 2 pixel borders on both sides are added when the
    // test lays out.
    int BarWidth;
    std::vector<int> Expected;
  } cases[] = {
      // Three minimums of 200 cannot fit 400: the first pass changes nothing.
      {"unreachable", {200, 200, 200}, 400, {200, 200, 200}},
      // One minimum holds; the others take the rest between them.
      {"one minimum", {150, 0, 0}, 200, {150, 25, 25}},
      // Nothing goes below 2 pixels.
      {"two pixels", {0, 0, 0}, 4, {2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Destroys the old engine before the next one is made on the same Host. With the assignment
    // alone the new engine would be constructed while the old one still existed.
    Engine.reset();
    Engine = MakeOwned<TKelpTreeListSubClass>(&Host);
    for (int minWidth : c.MinWidths)
      AddColumn(L"C", 100)->SetMinWidth(minWidth);
    Engine->OptionsView()->Columns()->SetAutoWidth(true);
    Layout(RECT{0, 0, c.BarWidth + 4, 200});
    EXPECT_EQ(c.Expected, Widths(Bar()));
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, AutoWidthLeavesOutColumnsThatCannotResize) {
  AddColumn(L"Fixed", 100)->SetCanResize(false);
  AddColumn(L"A", 100);
  AddColumn(L"B", 100);
  Engine->OptionsView()->Columns()->SetAutoWidth(true);
  // The bar is 504 - 4 = 500 wide. The fixed column keeps its 100, and the other two share the
  // remaining 400.
  Layout(RECT{0, 0, 504, 200});
  EXPECT_EQ((std::vector<int>{100, 200, 200}), Widths(Bar()));
}

// Builds its own host and engine instead of using the fixture, because the tall content has to
// come from an engine that overrides CreateViewInfo.
TEST(KelpUIControlsTreeListViewInfosScrollBar, AutoWidthStopsAtTheVerticalScrollBar) {
  TOffCursorContainer host;
  // Declared after the host, so it is destroyed before the host it was built on.
  TOwned<TTallEngine> engine = MakeOwned<TTallEngine>(&host);
  for (int i = 0; i < 3; ++i)
    engine->Columns()->Add();
  engine->OptionsView()->Columns()->SetAutoWidth(true);
  engine->Calculate(RECT{0, 0, 404, 200});
  engine->FullRefresh();
  TKelpTreeListContentViewInfo* content = engine->ContentViewInfo();
  ASSERT_TRUE(content->VScrollBar()->Visible());
  TKelpTreeListColumnBarViewInfo* bar = engine->ColumnBarViewInfo();
  // The comparison is with the client bounds, which leave out the visible vertical scroll bar.
  // Columns shared out over the full bar would run on beneath it.
  EXPECT_EQ(kpRectWidth(content->ClientBounds()), Sum(Widths(bar)));
  EXPECT_EQ(content->ClientBounds().right, bar->Headers(2)->Bounds().right);
}

// ---- Headers ---------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, HeadersGetTheTopBorderOnlyWhenTheControlHasNone) {
  AddColumn(L"A");
  Layout(RECT{0, 0, 400, 200});
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(0)->Borders);
  // Leaves out just the top side. The control's border no longer closes the headers at the top, so
  // they have to draw that line themselves.
  Engine->OptionsView()->SetBorders(kpBorders({mLeft, mRight, mBottom}));
  Engine->Changed(0);
  EXPECT_EQ(kpBorders({mTop, mRight, mBottom}), Header(0)->Borders);
}

TEST_F(KelpUIControlsTreeListViewInfos, OneSortedColumnDrawsTheArrowAndNoNumberTwoDrawTheirPositions) {
  LoadFlatHeaderTextures(Engine->TreeListStyle());
  TKelpTreeListColumn* a = AddColumn(L"Name", 150);
  TKelpTreeListColumn* b = AddColumn(L"Size", 150);
  AddColumn(L"Type", 90);
  a->SetSortDirection(tlsdAscending);
  Engine->SortBy()->Add(a);
  Layout(RECT{0, 0, 404, 200});

  EXPECT_EQ(0, Header(0)->SortByIndex);
  EXPECT_EQ(-1, Header(2)->SortByIndex);
  EXPECT_EQ(8, kpRectWidth(Header(0)->SortArrowRect));
  EXPECT_EQ(10, kpRectHeight(Header(0)->SortArrowRect));
  // A lone sort column needs no position. The number appears once a second column joins the sort
  // order.
  EXPECT_TRUE(IsRectEmpty(&Header(0)->SortIndexRect)) << "one sorted column shows no number";
  EXPECT_EQ(0, kpRectWidth(Header(2)->SortArrowRect));
  // The text stops 5 pixels before the arrow.
  EXPECT_EQ(Header(0)->SortArrowRect.left - 5, Header(0)->TextRect.right);

  b->SetSortDirection(tlsdDescending);
  Engine->SortBy()->Add(b);
  // The second sort column changes what the first header shows too, so both headers are checked
  // again below.
  Engine->Changed(cccnStruct);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TKelpTreeListColumnViewInfo* header = Header(i);
    EXPECT_EQ(i, header->SortByIndex);
    // SortByIndex counts from 0 while the number drawn counts from 1: the second sort column has
    // index 1 and shows a 2.
    const SIZE number = SortIndexTextSize(Engine->TreeListStyle(), IntToStr(i + 1));
    EXPECT_EQ(number.cx, kpRectWidth(header->SortIndexRect));
    EXPECT_EQ(number.cy, kpRectHeight(header->SortIndexRect));
    // The number stands right of the arrow, 4 pixels below its top.
    EXPECT_EQ(header->SortArrowRect.right, header->SortIndexRect.left);
    EXPECT_EQ(header->SortArrowRect.top + 4, header->SortIndexRect.top);
    // Arrow and number are placed from the right as a pair: the number ends where the header's
    // content ends, and the arrow stands to its left.
    EXPECT_EQ(header->SortIndexRect.right, header->Bounds().right -
                                               Engine->TreeListStyle()->ColumnHeader()->GetContentOffsets().right);
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, SortArrowFramesFollowTheDirection) {
  LoadFlatHeaderTextures(Engine->TreeListStyle());
  TKelpTreeListColumn* a = AddColumn(L"Name", 150);
  Engine->SortBy()->Add(a);
  const struct {
    TKelpTreeListSortDirection Direction;
    // The frame of the arrow texture expected for the direction. Its colour from ArrowColour
    // identifies it in the picture.
    int Frame;
  } cases[] = {{tlsdAscending, 3}, {tlsdDescending, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    a->SetSortDirection(c.Direction);
    Layout(RECT{0, 0, 300, 100});
    // A new bitmap for each direction, so that an arrow left over from the previous pass cannot
    // satisfy the check.
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
    Engine->Draw(dib->GetCanvas());
    const POINT p = MiddleOf(Header(0)->SortArrowRect);
    EXPECT_EQ(ArrowColour(c.Frame), PixelAt(dib.get(), p.x, p.y));
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, ColumnBarCustomDrawAndFreeSpace) {
  LoadFlatHeaderTextures(Engine->TreeListStyle());
  AddColumn(L"A", 100);
  Layout(RECT{0, 0, 300, 100});
  // The column covers x from 2 to 102 and the bar runs on to the right border, so x = 250 lies on
  // the bar but on no column.
  const POINT freeSpace{250, MiddleOf(Bar()->Bounds()).y};
  {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
    Engine->Draw(dib->GetCanvas());
    EXPECT_EQ(kHeaderColour, PixelAt(dib.get(), freeSpace.x, freeSpace.y)) << "the free space is a header too";
  }
  TBarDrawHandler handler;
  Engine->OnCustomDrawColumnBar = TKelpTreeListCustomDrawColumnBarEvent::Bind<&TBarDrawHandler::Draw>(&handler);
  // The first picture already has the header colour at these points, so drawing with the handler
  // needs a bitmap of its own.
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
  Engine->Draw(dib->GetCanvas());
  EXPECT_TRUE(EqualRect(&handler.Seen, &Bar()->Bounds()));
  EXPECT_EQ(kBackgroundColour, PixelAt(dib.get(), freeSpace.x, freeSpace.y));
  const POINT header = MiddleOf(Header(0)->Bounds());
  EXPECT_EQ(kBackgroundColour, PixelAt(dib.get(), header.x, header.y)) << "a handled bar draws no header";
}

TEST_F(KelpUIControlsTreeListViewInfos, ImageAndTextShareTheHeader) {
  TOwned<TCustomImageList> images(New<TImageList>(nullptr));
  // The list gets a size but no pictures. The test reads rectangles and never draws, so the 16 x
  // 12 size and the image indexes are enough.
  images->SetSize(16, 12);
  Engine->OptionsView()->Columns()->SetImages(images.get());
  TKelpTreeListColumn* withText = AddColumn(L"A", 150);
  TKelpTreeListColumn* imageOnly = AddColumn(L"B", 150);
  AddColumn(L"C", 150);
  withText->SetImageIndex(0);
  imageOnly->SetImageIndex(0);
  // Leaves the image as the only part of this header, which switches it from the left edge to the
  // centre.
  imageOnly->SetTextVisible(false);
  Layout(RECT{0, 0, 500, 100});
  const RECT offsets = Engine->TreeListStyle()->ColumnHeader()->GetContentOffsets();

  TKelpTreeListColumnViewInfo* first = Header(0);
  EXPECT_EQ(first->Bounds().left + offsets.left, first->ImageRect.left);
  EXPECT_EQ(16, kpRectWidth(first->ImageRect));
  EXPECT_EQ(12, kpRectHeight(first->ImageRect));
  EXPECT_EQ(first->ImageRect.right + 5, first->TextRect.left);

  TKelpTreeListColumnViewInfo* second = Header(1);
  // The centre is that of the content inside the header's offsets, not of the whole header; the
  // two differ when the left and right offsets are unequal. Half of the 16 pixel image then lies
  // to its left.
  const POINT centre = MiddleOf(kpRectContent(second->Bounds(), offsets));
  EXPECT_EQ(centre.x - 8, second->ImageRect.left) << "without text the image is centred";
  EXPECT_EQ(0, kpRectWidth(second->TextRect));

  TKelpTreeListColumnViewInfo* third = Header(2);
  EXPECT_EQ(third->Bounds().left + offsets.left, third->TextRect.left) << "no image index, no image";
  // The fixture's engine outlives this function's variables, so the list is taken out of the
  // options before it is freed here.
  Engine->OptionsView()->Columns()->SetImages(nullptr);
}

TEST_F(KelpUIControlsTreeListViewInfos, OnlyTheFirstHeaderHasTheCheckBoxWithTheTopLevelState) {
  AddColumn(L"A");
  AddColumn(L"B");
  TKelpTreeListNode* root = Engine->RootNode();
  TKelpTreeListNode* one = root->AddChild({L"one"});
  root->AddChild({L"two"});
  Layout(RECT{0, 0, 400, 200});
  EXPECT_TRUE(IsRectEmpty(&Header(0)->CheckBoxRect)) << "only with CheckBoxes";

  Engine->OptionsView()->SetCheckBoxes(true);
  // One of the two top-level nodes is checked and the other is not, which makes the header's state
  // cbGrayed.
  one->SetChecked(true);
  Engine->Changed(0);
  EXPECT_FALSE(IsRectEmpty(&Header(0)->CheckBoxRect));
  EXPECT_TRUE(IsRectEmpty(&Header(1)->CheckBoxRect));
  EXPECT_EQ(cbGrayed, Header(0)->HeaderCheckState);
  const SIZE box = Engine->TreeListStyle()->CheckMark()->GetFrameSize();
  EXPECT_EQ(box.cx, kpRectWidth(Header(0)->CheckBoxRect));
  EXPECT_EQ(box.cy, kpRectHeight(Header(0)->CheckBoxRect));
  EXPECT_EQ(Header(0)->CheckBoxRect.right + 5, Header(0)->TextRect.left);

  // Sets both top-level nodes at once, which turns the mixed state into cbChecked. No call to
  // Changed follows, so the header has to take up the new state by itself.
  root->SetChildrenCheckState(cbChecked);
  EXPECT_EQ(cbChecked, Header(0)->HeaderCheckState) << "a check-state change renews it";

  TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->CheckBoxRect));
  EXPECT_EQ(Header(0), hit->HitObject);
  EXPECT_TRUE(hit->HasFlag(chtCheckBox));
  EXPECT_TRUE(hit->HitAtActionArea());
  EXPECT_EQ(crHandPoint, hit->Cursor);
  // The sub-part is a small number kept in a pointer-sized slot, hence the cast. The value 1
  // stands for the check box, and the hover test below reads the same 1 from HoveredObjectSubPart.
  EXPECT_EQ(reinterpret_cast<void*>(intptr_t{1}), hit->GetData(L"SubPart"));
}

// ---- Hit test --------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, ResizeZoneAtTheHeadersRightEdge) {
  // The zone is 6 pixels wide at 96 DPI and 6 * 144 / 96 = 9 at 144. The pairs 6 and 7, and 9 and
  // 10, lie on either side of its inner edge. The later cases all use a point 2 pixels from the
  // edge, well inside the zone, so that just the options decide.
  const struct {
    const char* Name;
    int Dpi;
    int FromRight;  // how far left of the header's right edge the point lies
    bool ColumnWidth;
    bool CanResize;
    bool AutoWidth;
    int Columns;
    bool Expected;
  } cases[] = {
      {"last pixel", 96, 1, true, true, false, 1, true},
      {"6 at 96 DPI", 96, 6, true, true, false, 1, true},
      {"7 at 96 DPI", 96, 7, true, true, false, 1, false},
      {"9 at 144 DPI", 144, 9, true, true, false, 1, true},
      {"10 at 144 DPI", 144, 10, true, true, false, 1, false},
      {"no width customizing", 96, 2, false, true, false, 1, false},
      {"column cannot resize", 96, 2, true, false, false, 1, false},
      {"AutoWidth, one column", 96, 2, true, true, true, 1, false},
      {"AutoWidth, two columns", 96, 2, true, true, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine.reset();
    Engine = MakeOwned<TKelpTreeListSubClass>(&Host);
    for (int i = 0; i < c.Columns; ++i)
      AddColumn(L"C", 100)->SetCanResize(c.CanResize);
    Engine->OptionsCustomizing()->SetColumnWidth(c.ColumnWidth);
    Engine->OptionsView()->Columns()->SetAutoWidth(c.AutoWidth);
    Layout(RECT{0, 0, 500, 200}, c.Dpi);
    const RECT bounds = Header(0)->Bounds();
    // A rectangle's right edge is exclusive, so a distance of 1 is the header's last pixel.
    TKelpTreeListHitTest* hit = HitAt(POINT{bounds.right - c.FromRight, MiddleOf(bounds).y});
    ASSERT_EQ(Header(0), hit->HitObject);
    EXPECT_EQ(c.Expected, hit->HasFlag(tlhtColumnResize));
    EXPECT_EQ(c.Expected, hit->HitAtActionArea());
    // Flag, action area and cursor are checked together because they have to agree: the split
    // cursor may show just where a press would start a resize.
    EXPECT_EQ(c.Expected ? crHSplit : crDefault, hit->Cursor);
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, AccessorsNameWhatLiesUnderThePoint) {
  TKelpTreeListColumn* a = AddColumn(L"A", 100);
  Layout(RECT{0, 0, 400, 200});
  TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->Bounds()));
  EXPECT_TRUE(hit->HitAtColumn());
  EXPECT_FALSE(hit->HitAtColumnBar());
  EXPECT_FALSE(hit->HitAtContentArea());
  EXPECT_FALSE(hit->HitAtNode());
  EXPECT_EQ(Header(0), hit->GetColumnViewInfo());
  EXPECT_EQ(a, hit->GetColumn());

  // The column ends at x = 102, so this point is on the bar's free space. It counts as the bar and
  // carries no column.
  hit = HitAt(POINT{300, MiddleOf(Bar()->Bounds()).y});
  EXPECT_TRUE(hit->HitAtColumnBar());
  EXPECT_EQ(nullptr, hit->GetColumn());

  // There are no nodes, so a point below the bar finds the content area itself and no row.
  hit = HitAt(POINT{200, 150});
  EXPECT_TRUE(hit->HitAtContentArea());
  EXPECT_FALSE(hit->HitAtColumn());
  EXPECT_EQ(nullptr, hit->GetColumnViewInfo());

  hit = HitAt(POINT{1, 1});
  EXPECT_EQ(Engine->TreeListViewInfo(), hit->HitObject) << "the border belongs to the outer view info";
}

TEST_F(KelpUIControlsTreeListViewInfos, ColumnViewInfoDataOnlyWhileTheHitObjectIsANode) {
  AddColumn(L"A", 100);
  TKelpTreeListColumn* b = AddColumn(L"B", 100);
  Layout(RECT{0, 0, 400, 200});
  TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->Bounds()));
  // While the hit object is a header, it is itself the column view info, and a second one stored
  // beside it could contradict it. The setter therefore throws and leaves the result as it was.
  EXPECT_THROW_MSG(hit->SetColumnViewInfo(Header(1)), EInvalidOperation, L"TKelpTreeListHitTest");
  EXPECT_EQ(Header(0), hit->GetColumnViewInfo()) << "nothing changed";

  TKelpTreeListNode* node = Engine->RootNode()->AddChild({L"one"});
  // Turns the result into a hit on a node. The header found earlier no longer counts, and the
  // column view info is null until it is set explicitly.
  hit->HitObject = node;
  EXPECT_TRUE(hit->HitAtNode());
  EXPECT_EQ(node, hit->Node());
  EXPECT_EQ(nullptr, hit->GetColumnViewInfo());
  hit->SetColumnViewInfo(Header(1));
  EXPECT_EQ(Header(1), hit->GetColumnViewInfo());
  EXPECT_EQ(b, hit->GetColumn());
  // The header set above belongs to B and this entry names A, so the result shows which source
  // GetColumn prefers. The value is stored as TObject*, because an untyped pointer has to be read
  // back through the same type it was stored with.
  hit->SetData(L"Column", static_cast<TObject*>(Engine->Columns()->Items(0)));
  EXPECT_EQ(Engine->Columns()->Items(0), hit->GetColumn()) << "the column data wins";
}

TEST_F(KelpUIControlsTreeListViewInfos, HiddenTextShowsItsCaptionAsHintANarrowHeaderOnlyForAHintTest) {
  TKelpTreeListColumn* hidden = AddColumn(L"Hidden caption", 300);
  hidden->SetTextVisible(false);
  AddColumn(L"A caption far too long for a narrow header", 30);
  Layout(RECT{0, 0, 500, 200});

  for (bool calcHint : {false, true}) {
    SCOPED_TRACE(calcHint);
    // Both kinds of hit test must give this hint: the caption can be read nowhere else, whatever
    // the width of the header.
    TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->Bounds()), calcHint);
    // Rules out the other reason for a hint. The header is wide enough, so the caption can come
    // just from the hidden text.
    ASSERT_GE(kpRectWidth(Header(0)->Bounds()), Header(0)->MeasureHeaderWidth()) << "wide enough";
    EXPECT_EQ(L"Hidden caption", hit->HintData.Text);
    EXPECT_TRUE(EqualRect(&hit->HintData.Area, &Header(0)->Bounds()));
    EXPECT_TRUE(EqualRect(&hit->HintData.TextRect, &Header(0)->Bounds()));
  }

  TKelpTreeListColumnViewInfo* narrow = Header(1);
  ASSERT_LT(kpRectWidth(narrow->Bounds()), narrow->MeasureHeaderWidth());
  // Whether a caption is cut off is looked at just when a hint is asked for, so the same point
  // gives no hint here and one below.
  TKelpTreeListHitTest* hit = HitAt(MiddleOf(narrow->Bounds()), false);
  EXPECT_EQ(L"", hit->HintData.Text) << "not for a plain hit test";
  hit = HitAt(MiddleOf(narrow->Bounds()), true);
  EXPECT_EQ(L"A caption far too long for a narrow header", hit->HintData.Text);
  EXPECT_TRUE(EqualRect(&hit->HintData.Area, &narrow->Bounds()));
  EXPECT_FALSE(hit->HintData.FontText.empty());
  // The hint's text starts and ends where the header's text does, but it is as high as one line of
  // the header font and not as high as the header's text area.
  EXPECT_EQ(narrow->TextRect.left, hit->HintData.TextRect.left);
  EXPECT_EQ(narrow->TextRect.right, hit->HintData.TextRect.right);
  const int textHeight = kpFontTextHeight(Engine->TreeListStyle()->ColumnHeaderFont()->GetFont());
  EXPECT_EQ(textHeight, kpRectHeight(hit->HintData.TextRect));

  AddColumn(L"Short", 300);
  // The three columns need 300 + 30 + 300 = 630 pixels, so the control is widened to keep the new
  // header in view.
  Layout(RECT{0, 0, 700, 200});
  hit = HitAt(MiddleOf(Header(2)->Bounds()), true);
  EXPECT_EQ(L"", hit->HintData.Text) << "a wide header needs no hint";
}

TEST_F(KelpUIControlsTreeListViewInfos, HeaderWidthMeasuresTheCaptionBesideTheParts) {
  TKelpTreeListColumn* a = AddColumn(L"Caption", 200);
  Layout(RECT{0, 0, 400, 200});
  TKelpTreeListColumnViewInfo* header = Header(0);
  // What the header uses for everything but its caption. Taken from the layout, it holds for any
  // skin and does not depend on the column's width of 200.
  const int parts = kpRectWidth(header->Bounds()) - kpRectWidth(header->TextRect);
  const int caption = Engine->TreeListStyle()->ColumnHeaderFont()->MeasureSize(L"Caption").cx;
  EXPECT_EQ(parts + caption, header->MeasureHeaderWidth());
  // There are no rows here, so the best fit depends on the header alone. The content tests below
  // add rows that are wider than their header.
  EXPECT_EQ(header->MeasureBestFitWidth(), Engine->CalculateBestFit(a));
  a->SetTextVisible(false);
  Engine->Changed(0);
  // The rectangles are read again rather than reusing the earlier value, because hiding the text
  // lays the header out anew. Without a caption just the other parts are left to measure.
  EXPECT_EQ(kpRectWidth(header->Bounds()) - kpRectWidth(header->TextRect), header->MeasureHeaderWidth());
}

TEST_F(KelpUIControlsTreeListViewInfos, DragsOfAHeaderResizeInTheZoneAndMoveElsewhere) {
  TKelpTreeListColumn* a = AddColumn(L"A", 100);
  Layout(RECT{0, 0, 400, 200});
  const RECT bounds = Header(0)->Bounds();
  TKelpTreeListHitTest* hit = HitAt(POINT{bounds.right - 2, MiddleOf(bounds).y});
  // CreateDragObject hands over a new object that the caller has to free, so it goes straight into
  // an owner.
  TOwned<TKelpCompoundControlDragObject> resize(hit->CreateDragObject());
  // The assertion also guards the static_cast below, which would be undefined for an object of
  // another type.
  ASSERT_NE(nullptr, kpDynamicCast<TKelpTreeListColumnDragResizeObject>(resize.get()));
  auto* resizeObject = static_cast<TKelpTreeListColumnDragResizeObject*>(resize.get());
  EXPECT_EQ(a, resizeObject->Column());
  EXPECT_EQ(Header(0), resizeObject->ColumnViewInfo());
  EXPECT_EQ(Engine.get(), resizeObject->TreeList());
  EXPECT_TRUE(resize->DragStart());

  // The middle of a 100 pixel header is far outside the 6 pixel resize zone, so the same header
  // now gives a move.
  hit = HitAt(MiddleOf(bounds));
  TOwned<TKelpCompoundControlDragObject> move(hit->CreateDragObject());
  ASSERT_NE(nullptr, kpDynamicCast<TKelpTreeListColumnDragMoveObject>(move.get()));
  // The drag object is created even when moving is not allowed; the option is looked at when the
  // drag starts. That is why the same object can start below once the option is set.
  EXPECT_FALSE(move->DragStart()) << "only with ColumnOrder";
  Engine->OptionsCustomizing()->SetColumnOrder(true);
  // The controller that runs a drag is set before it starts; the header becomes its image.
  move->SetController(Engine->DragAndDropController());
  EXPECT_TRUE(move->DragStart());
  EXPECT_NE(nullptr, move->DragImage());
}

TEST_F(KelpUIControlsTreeListViewInfos, HeaderStripInTheDefaultSkinForAPersonToLookAt) {
  TKelpTreeListColumn* name = AddColumn(L"Name", 140);
  TKelpTreeListColumn* size = AddColumn(L"Size", 80);
  AddColumn(L"A caption too long for its header", 70);
  name->SetSortDirection(tlsdAscending);
  size->SetSortDirection(tlsdDescending);
  Engine->SortBy()->Add(name);
  Engine->SortBy()->Add(size);
  Engine->OptionsView()->SetCheckBoxes(true);
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    // The columns take 140 + 80 + 70 = 290 of the 360 pixels, so free bar space shows as well. At
    // 144 DPI the picture is 540 x 90.
    const int width = kpDpiScale(360, dpi);
    const int height = kpDpiScale(60, dpi);
    Layout(RECT{0, 0, width, height}, dpi);
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
    Engine->Draw(dib->GetCanvas());
    // GDI does not maintain the alpha channel, so the picture is made opaque before its pixels are
    // compared and written out.
    kpMakeGdiDrawnOpaque(dib->GetCanvas(), RECT{0, 0, width, height});
    // The header texture differs from the content's background somewhere in every header.
    const TColor background = PixelAt(dib.get(), width / 2, height - 5);
    for (int i = 0; i < Bar()->HeaderCount(); ++i) {
      const RECT r = Header(i)->Bounds();
      bool differs = false;
      // Looks down a whole pixel column, because a shaded header may match the background at some
      // heights. One differing pixel is enough.
      for (int y = r.top; y < r.bottom && !differs; ++y)
        differs = PixelAt(dib.get(), r.left + 2, y) != background;
      EXPECT_TRUE(differs) << "header " << i;
    }
    WriteSamplePicture(dib.get(), dpi == 96 ? L"treelist-headers-96.png" : L"treelist-headers-144.png");
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, HoveringTheHeaderCheckBoxRepaintsItInTheHoveredFrame) {
  // One colour for each combination of check state and view state, so the pixel in the middle of
  // the box tells both.
  LoadFlatFrames(Engine->TreeListStyle()->CheckMark(), SIZE{13, 13}, 15, ArrowColour);
  Engine->OptionsView()->SetCheckBoxes(true);
  AddColumn(L"A", 150);
  Layout(RECT{0, 0, 300, 100});
  const struct {
    const char* Name;
    POINT Point;
    intptr_t SubPart;
    int Frame;
  } cases[] = {
      {"over the box", MiddleOf(Header(0)->CheckBoxRect), 1, kpTextureFrame(cbUnchecked, vsHover)},
      {"over the caption", MiddleOf(Header(0)->TextRect), 0, kpTextureFrame(cbUnchecked, vsNormal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared before each move, so that a rectangle from the layout or the previous case cannot
    // count as this repaint.
    Host.Invalidated.clear();
    Engine->MouseMove(0, c.Point);
    EXPECT_EQ(Header(0), Engine->HoveredObject());
    EXPECT_EQ(c.SubPart, Engine->HoveredObjectSubPart());
    const RECT bounds = Header(0)->Bounds();
    EXPECT_TRUE(std::any_of(Host.Invalidated.begin(), Host.Invalidated.end(),
                            [&](const RECT& r) { return EqualRect(&r, &bounds) != 0; }))
        << "the header repaints";
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
    Engine->Draw(dib->GetCanvas());
    const POINT box = MiddleOf(Header(0)->CheckBoxRect);
    EXPECT_EQ(ArrowColour(c.Frame), PixelAt(dib.get(), box.x, box.y));
  }
}

// ---- Content: rows ---------------------------------------------------------------------------

namespace {

using KelpUIControlsTreeListViewInfosContent = TTreeListRowsTest;

// Hides the nodes whose caption is Hidden.
struct TFilterHandler {
  std::wstring Hidden;
  // Looks at one node at a time and knows nothing of parents, so children vanish with a hidden
  // parent through the engine's own doing.
  void Filter(TObject*, TKelpTreeListNode* node, bool& accept) { accept = node->Values(0) != Hidden; }
};

// Puts groups in brackets, so that one list of strings shows the order and the kind of the rows.
// Any other object gives a question mark, which makes a comparison fail with readable text.
std::wstring CaptionOf(TObject* data) {
  if (auto* node = kpDynamicCast<TKelpTreeListNode>(data))
    return node->Values(0);
  if (auto* group = kpDynamicCast<TKelpTreeListGroup>(data))
    return L"[" + group->Caption() + L"]";
  return L"?";
}

// Flattens the rows into their captions from top to bottom, group headers included.
std::vector<std::wstring> CellCaptions(TKelpTreeListContentViewInfo* content) {
  std::vector<std::wstring> captions;
  for (int i = 0; i < content->Cells()->Count(); ++i)
    captions.push_back(CaptionOf(content->Cells()->Items(i)->Data()));
  return captions;
}

// A point of the row near its right end, away from anything but the background.
POINT BackgroundOf(const RECT& row) { return POINT{row.right - 3, (row.top + row.bottom) / 2}; }

}  // namespace

TEST_F(KelpUIControlsTreeListViewInfosContent, GroupHeadersComeOnlyBeforeShownNodes) {
  AddColumn(L"Name", 150);
  TKelpTreeListNode* a1 = AddNode(L"a1");
  TKelpTreeListNode* a2 = AddNode(L"a2");
  TKelpTreeListNode* b1 = AddNode(L"b1");
  TKelpTreeListNode* c1 = AddNode(L"c1");
  AddNode(L"x1", a1);
  a1->SetExpanded(true);
  // The group A is added here and again for the next node, yet the expected lists have a single
  // [A] header above both nodes.
  a1->SetGroup(Engine->Groups()->Add(L"A"));
  a2->SetGroup(Engine->Groups()->Add(L"A"));
  b1->SetGroup(Engine->Groups()->Add(L"B"));
  c1->SetGroup(Engine->Groups()->Add(L"C"));
  TFilterHandler handler;
  Engine->OnFilter = TKelpTreeListFilterEvent::Bind<&TFilterHandler::Filter>(&handler);
  // The search compares the values of the first column, which is where AddNode puts the captions
  // looked for below.
  Engine->OptionsBehavior()->SetIncSearchColumnIndex(0);
  const struct {
    const char* Name;
    std::wstring Hidden;
    std::wstring Search;  // filter text; empty for none
    std::vector<std::wstring> Expected;
  } cases[] = {
      {"everything", L"", L"", {L"[A]", L"a1", L"x1", L"a2", L"[B]", L"b1", L"[C]", L"c1"}},
      // The only node of B is filtered out: B has no header.
      {"OnFilter hides b1", L"b1", L"", {L"[A]", L"a1", L"x1", L"a2", L"[C]", L"c1"}},
      // A hidden parent takes its children with it.
      {"OnFilter hides a1", L"a1", L"", {L"[A]", L"a2", L"[B]", L"b1", L"[C]", L"c1"}},
      {"search filter", L"", L"c", {L"[C]", L"c1"}},
      // a1 shows for the sake of its child.
      {"search filter in a child", L"", L"x", {L"[A]", L"a1", L"x1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    handler.Hidden = c.Hidden;
    // Mode and text are set again in each case, so a search from an earlier case does not carry
    // over.
    Engine->IncSearch()->SetMode(ismFilter);
    Engine->IncSearch()->SetText(c.Search);
    Layout(RECT{0, 0, 300, 400});
    EXPECT_EQ(c.Expected, CellCaptions(Content()));
    int nodes = 0;
    // AbsoluteVisibleNodes leaves the group headers out, so the bracketed captions are skipped.
    // The first case has 8 rows with 3 headers and therefore 5 nodes.
    for (const std::wstring& caption : c.Expected)
      nodes += caption[0] != L'[' ? 1 : 0;
    EXPECT_EQ(nodes, Content()->AbsoluteVisibleNodes()->Count());
  }
}

TEST_F(KelpUIControlsTreeListViewInfosContent, GroupHeadersRestartTheStripingAndFillerRowsContinueIt) {
  // Without grid lines a row consists of its striped background where the pixels are read.
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  // Three nodes in the first group make the restart visible. Striping that ran on from node to
  // node would give b1, the fourth node, the second colour.
  for (const wchar_t* name : {L"a1", L"a2", L"a3"})
    PutInGroup(AddNode(name), L"A");
  for (const wchar_t* name : {L"b1", L"b2"})
    PutInGroup(AddNode(name), L"B");
  const struct {
    TKelpTreeListGroupStyle Style;
    TColor FirstRow;
    TColor SecondRow;
  } cases[] = {{gsClassic, kRow1, kRow2}, {gsExplorer, kRow2, kRow1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Style == gsClassic ? "classic" : "explorer");
    Engine->OptionsView()->SetGroupStyle(c.Style);
    Layout(RECT{0, 0, 300, 400});
    ASSERT_EQ(7, CellCount());  // [A] a1 a2 a3 [B] b1 b2
    TOwned<TKelpDib> dib = Paint(300, 400);
    // The indexes of the rows [A] and [B]; the two rows after each are compared.
    for (int header : {0, 4}) {
      SCOPED_TRACE(header);
      POINT p = BackgroundOf(CellRect(header + 1));
      EXPECT_EQ(c.FirstRow, PixelAt(dib.get(), p.x, p.y));
      p = BackgroundOf(CellRect(header + 2));
      EXPECT_EQ(c.SecondRow, PixelAt(dib.get(), p.x, p.y));
    }
    // b1, b2, then filler rows of the node height down to the bottom, striped on.
    const RECT last = CellRect(6);
    const int height = kpRectHeight(last);
    const RECT area = Content()->GetViewItemsArea();
    ASSERT_GT(area.bottom - last.bottom, 3 * height) << "room for filler rows";
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      const RECT filler{last.left, last.top + i * height, last.right, last.bottom + i * height};
      const POINT p = BackgroundOf(filler);
      // b2 has the second colour, so the first filler row takes the first colour again, and they
      // alternate from there.
      EXPECT_EQ(i % 2 == 1 ? c.FirstRow : c.SecondRow, PixelAt(dib.get(), p.x, p.y));
    }
    // The last pixel row of the area. A filler row cut off at the bottom has to be painted too, or
    // a strip of background would be left.
    const POINT bottom{BackgroundOf(area).x, area.bottom - 1};
    EXPECT_NE(kBackground, PixelAt(dib.get(), bottom.x, bottom.y)) << "filler rows reach the bottom";
  }
}

TEST_F(KelpUIControlsTreeListViewInfosContent, ACollapsedGroupHidesItsNodesOnlyWhileGroupsCanCollapse) {
  PutInGroup(AddNode(L"a1"), L"A");
  TKelpTreeListGroup* a = PutInGroup(AddNode(L"a2"), L"A");
  a->SetExpanded(false);
  const struct {
    bool AllowCollapse;
    std::vector<std::wstring> Expected;
  } cases[] = {{true, {L"[A]"}}, {false, {L"[A]", L"a1", L"a2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.AllowCollapse);
    Engine->OptionsBehavior()->SetGroupsAllowCollapse(c.AllowCollapse);
    Layout(RECT{0, 0, 300, 300});
    EXPECT_EQ(c.Expected, CellCaptions(Content()));
    TKelpTreeListGroupViewInfo* header = Content()->GroupViewInfo();
    // The content draws its group rows through one view info that is filled in for a row when
    // needed. It has to be initialised for this row before its rectangles are read.
    header->Initialize(Cell(0)->Data(), Cell(0)->Height, Cell(0)->Flags);
    EXPECT_EQ(c.AllowCollapse, header->ExpandButtonVisible);
    EXPECT_EQ(c.AllowCollapse, !IsRectEmpty(&header->ExpandButtonRect));
    // The button sits at the right of the header, the frame's size, whatever the caption.
    TOwned<TKelpDib> dib = Paint(300, 300);
    const RECT row = CellRect(0);
    // The view info's rectangles are relative to the row, so the row's left edge is added to get
    // control coordinates.
    const int right = row.left + header->ContentRect.right;
    const POINT button{right - kGroupExpandButtonSize.cx / 2, (row.top + row.bottom) / 2};
    if (c.AllowCollapse) {
      // The button lies outside the content rectangle: first the indent, then the button's own
      // width. This is why the caption has no influence on its place.
      EXPECT_EQ(header->ContentRect.right + header->Indent + kGroupExpandButtonSize.cx, header->ExpandButtonRect.right);
      const POINT p{row.left + (header->ExpandButtonRect.left + header->ExpandButtonRect.right) / 2,
                    row.top + (header->ExpandButtonRect.top + header->ExpandButtonRect.bottom) / 2};
      EXPECT_EQ(kExpandButton, PixelAt(dib.get(), p.x, p.y));
    } else {
      // When groups cannot collapse there is no button rectangle to go by, so a point at the right
      // end of the content is used instead.
      EXPECT_NE(kExpandButton, PixelAt(dib.get(), button.x, button.y)) << "no button at all";
    }
  }
}

TEST_F(KelpUIControlsTreeListViewInfosContent, ExpandedNodesShowTheirChildrenAndTopLevelChildrenMakeSubLevels) {
  TKelpTreeListNode* p = AddNode(L"p");
  AddNode(L"c", p);
  TKelpTreeListNode* q = AddNode(L"q");
  Layout(RECT{0, 0, 300, 300});
  EXPECT_EQ((std::vector<std::wstring>{L"p", L"q"}), CellCaptions(Content()));
  // True although p is collapsed: the question is whether a top-level node has children, not
  // whether any are shown. Opening a node therefore does not shift the indent of the rows.
  EXPECT_TRUE(Content()->HasSubLevels());
  p->SetExpanded(true);
  Engine->Changed(0);
  EXPECT_EQ((std::vector<std::wstring>{L"p", L"c", L"q"}), CellCaptions(Content()));
  EXPECT_EQ(1, p->Children(0)->AbsoluteVisibleIndex());
  // The lowest bit of the flags holds the stripe. The rows p, c, q get 0, 1, 0, so a child takes
  // part in the striping like any other row.
  EXPECT_EQ(0, Cell(0)->Flags & 1);
  EXPECT_EQ(1, Cell(1)->Flags & 1) << "children stripe on";
  EXPECT_EQ(0, Cell(2)->Flags & 1);

  p->DeleteChildren();
  Engine->Changed(0);
  EXPECT_FALSE(Content()->HasSubLevels());
  q->SetHasChildrenFlag(true);
  Engine->Changed(cccnStruct);
  EXPECT_TRUE(Content()->HasSubLevels()) << "children not loaded yet count";
  EXPECT_EQ(nullptr, q->SubNodes()) << "and are not loaded for it";
}

TEST_F(KelpUIControlsTreeListViewInfosContent, RowsScrollByRowsAndTheBarStepsByARow) {
  // Takes away what would disturb the sums: with no borders, bar or grid lines, rows of exactly 20
  // pixels fill an area of 100. Twenty rows are 400 high, so the viewport runs from 0 to 300.
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  Engine->OptionsView()->Columns()->SetVisible(false);
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  Engine->OptionsView()->Nodes()->SetHeight(20);
  for (int i = 0; i < 20; ++i)
    AddNode(L"n" + IntToStr(i));
  Layout(RECT{0, 0, 300, 100});
  TKelpTreeListContentViewInfo* content = Content();
  ASSERT_EQ(100, kpRectHeight(content->GetViewItemsArea()));
  ASSERT_TRUE(content->VScrollBar()->Visible());
  const TKelpCompoundControlScrollInfo& info = content->VScrollBar()->ScrollInfo();
  EXPECT_EQ(20, info.LineSize) << "a line is a row";
  EXPECT_EQ(100, info.Page);
  const struct {
    const char* Name;
    int Viewport;
    bool Up;
    int Expected;
  } cases[] = {
      {"down from inside a row goes to the next row's top", 30, false, 40},
      {"down from a row's top goes to the next one's", 40, false, 60},
      {"up from inside a row goes to its top", 30, true, 20},
      {"up from a row's top goes to the row above", 40, true, 20},
      {"up at the top stays", 0, true, 0},
      {"down at the end stays", 300, false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    content->SetViewportY(c.Viewport);
    // The viewport must have taken the value unchanged; a start that was limited to the range
    // would make the expected step meaningless.
    ASSERT_EQ(c.Viewport, content->ViewportY());
    content->ScrollOneRow(c.Up);
    EXPECT_EQ(c.Expected, content->ViewportY());
    // Each step ends on a row's top edge, so the first visible row is the viewport divided by 20:
    // 40 / 20 = 2.
    EXPECT_EQ(c.Expected / 20, content->Cells()->FirstVisible);
  }
}

TEST_F(KelpUIControlsTreeListViewInfosContent, MakeVisibleOffsetsInTheThreeModes) {
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  Engine->OptionsView()->Columns()->SetVisible(false);
  Engine->OptionsView()->Nodes()->SetGridLines(0);
  Engine->OptionsView()->Nodes()->SetHeight(20);
  std::vector<TKelpTreeListNode*> nodes;
  for (int i = 0; i < 20; ++i)
    nodes.push_back(AddNode(L"n" + IntToStr(i)));
  Layout(RECT{0, 0, 300, 100});
  TKelpTreeListContentViewInfo* content = Content();
  // From here a row's top is its index * 20 - 100 relative to the view.
  content->SetViewportY(100);  // rows 5 to 9 show
  const struct {
    const char* Name;
    int Row;
    int Mode;
    int Expected;
  } cases[] = {
      {"above, minimal", 2, 0, -60},  {"above, start", 2, 1, -60},   {"above, centre", 2, 2, -100},
      {"inside, minimal", 7, 0, 0},   {"inside, start", 7, 1, 40},   {"inside, centre", 7, 2, 0},
      {"below, minimal", 12, 0, 60},  {"below, start", 12, 1, 140},  {"below, centre", 12, 2, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const POINT delta = content->CalculateMakeVisibleDelta(nodes[static_cast<size_t>(c.Row)], c.Mode, nullptr);
    EXPECT_EQ(c.Expected, delta.y);
    EXPECT_EQ(0, delta.x) << "no column, no horizontal offset";
  }
  TKelpTreeListNode* detached = Engine->CreateNode();
  const POINT none = content->CalculateMakeVisibleDelta(detached, 1, nullptr);
  EXPECT_EQ(0, none.x);
  EXPECT_EQ(0, none.y) << "a node without a row";
  // The node was never put into the tree, so the test has to free it itself.
  kpFree(detached);
}

TEST_F(KelpUIControlsTreeListViewInfosContent, MakeVisibleScrollsHorizontallyToTheColumn) {
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  AddColumn(L"A", 300);
  AddColumn(L"B", 300);
  TKelpTreeListNode* node = AddNode(L"n");
  Layout(RECT{0, 0, 400, 200});
  const RECT area = Content()->GetViewItemsArea();
  const POINT delta = Content()->CalculateMakeVisibleDelta(node, 0, Header(1));
  // The second column ends at 300 + 300 = 600. With the area's right edge at 400 the offset would
  // be 200; scrolling to the column's left edge would move 300.
  EXPECT_EQ(600 - area.right, delta.x) << "just enough to show its right edge";
  EXPECT_EQ(0, delta.y);
  // The first column covers 0 to 300 and is in view already, so nothing moves.
  EXPECT_EQ(0, Content()->CalculateMakeVisibleDelta(node, 0, Header(0)).x);
}

TEST_F(KelpUIControlsTreeListViewInfosContent, TheHeaderCheckBoxLinesUpWithTheTopLevelRows) {
  // A header texture without margins: its content starts nearer the left than the rows' text.
  LoadFlatFrames(Engine->TreeListStyle()->ColumnHeader(), SIZE{16, 16}, 1, [](int) { return kBackground; });
  Engine->OptionsView()->SetCheckBoxes(true);
  AddColumn(L"Name", 200);
  TKelpTreeListNode* top = AddNode(L"top");
  // The pass without sub-levels has to come first, because the child added in the second pass
  // stays. The sub-levels make room for expand buttons, which moves the rows' check boxes and has
  // to move the header's as well.
  for (bool subLevels : {false, true}) {
    if (subLevels)
      AddNode(L"child", top);
    for (int dpi : {96, 144}) {
      SCOPED_TRACE(testing::Message() << "sub-levels " << subLevels << ", " << dpi << " DPI");
      Layout(RECT{0, 0, kpDpiScale(400, dpi), kpDpiScale(200, dpi)}, dpi);
      ASSERT_EQ(subLevels, Content()->HasSubLevels());
      const RECT row = CellRect(0);
      const RECT rowBox = RowOf(0)->CheckBoxRect;
      const RECT headerBox = Header(0)->CheckBoxRect;
      // The row's box is relative to the row and the header's box is not, so the row's left edge
      // is added before they are compared.
      EXPECT_EQ(row.left + rowBox.left, headerBox.left);
      EXPECT_EQ(row.left + rowBox.right, headerBox.right);
      EXPECT_EQ(kpRectHeight(rowBox), kpRectHeight(headerBox));
      EXPECT_EQ(headerBox.right + kpDpiScale(5, dpi), Header(0)->TextRect.left);
    }
  }
}

TEST_F(KelpUIControlsTreeListViewInfosContent, BestFitTakesTheWidestRowOfTheColumn) {
  TKelpTreeListColumn* name = AddColumn(L"N", 60);
  AddColumn(L"Second", 60);
  TKelpTreeListNode* top = AddNode(L"top");
  TKelpTreeListNode* child = AddNode(L"a rather long value of a child", top);
  child->SetValues(1, L"x");
  // The widest text belongs to a child, which gets a row just while its parent is expanded.
  top->SetExpanded(true);
  Layout(RECT{0, 0, 400, 200});
  TKelpTreeListColumnViewInfo* header = Header(0);
  // Makes sure that the rows decide the best fit here, otherwise the exact sum below would test
  // the header's width instead.
  ASSERT_GT(header->MeasureBestFitWidth(), header->MeasureHeaderWidth());
  // The child's text in the control's font beside its first cell's insets (indented one level).
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(Host.Font.get());
  const int text = kpTextSize(canvas, L"a rather long value of a child").cx;
  const RECT offsets = Engine->TreeListStyle()->RowContentOffsets()->GetValue();
  const int indent = kRowExpandButtonSize.cx + 5;
  // The indent counts twice for the child: once for its level and once for the space of an expand
  // button, which a row keeps even without children.
  EXPECT_EQ(offsets.left + indent + indent + text + offsets.right, header->MeasureBestFitWidth());
  EXPECT_EQ(header->MeasureBestFitWidth(), Engine->CalculateBestFit(name));
  EXPECT_EQ(Header(1)->MeasureHeaderWidth(), Header(1)->MeasureBestFitWidth()) << "short values";
}

TEST_F(KelpUIControlsTreeListViewInfosContent, AutoBestFitWithoutColumnsWidensTheContentToTheWidestRow) {
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  // Sixty wide letters are meant to exceed the 200 pixel control, which the visible horizontal
  // scroll bar confirms below.
  const std::wstring text(60, L'W');
  AddNode(text);
  AddNode(L"short");
  Layout(RECT{0, 0, 200, 200});
  EXPECT_EQ(200, Content()->ContentWidth()) << "without AutoBestFit, the client width";
  Engine->OptionsBehavior()->SetAutoBestFit(true);
  Layout(RECT{0, 0, 200, 200});
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(Host.Font.get());
  const RECT offsets = Engine->TreeListStyle()->RowContentOffsets()->GetValue();
  EXPECT_EQ(offsets.left + kpTextSize(canvas, text).cx + offsets.right, Content()->ContentWidth());
  EXPECT_TRUE(Content()->HScrollBar()->Visible());
  EXPECT_EQ(Content()->ContentWidth(), kpRectWidth(CellRect(1))) << "every row is as wide";
}

TEST_F(KelpUIControlsTreeListViewInfosContent, TheWidestRowIsMeasuredAgainForANewTextButNotForAScroll) {
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  Engine->OptionsBehavior()->SetAutoBestFit(true);
  Engine->OptionsSelection()->SetMultiSelect(true);
  std::vector<TKelpTreeListNode*> nodes;
  // Groups the hundred additions into one update, so that the engine need not react to each of
  // them.
  kpUpdating(*Engine, [&] {
    for (int i = 0; i < 100; ++i)
      nodes.push_back(AddNode(L"row " + std::to_wstring(i)));
  });
  Layout(RECT{0, 0, 200, 200});
  TKelpTreeListNode* last = nodes.back();
  struct TCount {
    TKelpTreeListNode* Node;
    // Counts the requests for the text of the last node, which lies far below the 200 pixel view.
    // Painting or laying out the shown rows does not need that text, so a request for it means
    // that the rows are being measured.
    int Asked = 0;
    void Text(TObject*, TKelpTreeListNode* node, int, std::wstring&) { Asked += node == Node ? 1 : 0; }
  } count{last};
  // Bound after the first layout, so the measuring done there is not counted.
  Engine->OnGetNodeCellDisplayText = TKelpTreeListGetNodeCellDisplayTextEvent::Bind<&TCount::Text>(&count);
  const struct {
    const char* Name;
    std::function<void()> Change;
    bool Measured;
  } cases[] = {
      {"wheel notches", [&] { for (int notch = 0; notch < 5; ++notch) Engine->MouseWheel(mwdDown, 0); }, false},
      {"a new focus and selection", [&] { Engine->SetFocusedObject(nodes[20]); nodes[21]->SetSelected(true); }, false},
      {"a check state", [&] { nodes[22]->SetChecked(true); }, false},
      {"another row's text", [&] { nodes[23]->SetValues(0, std::wstring(40, L'W')); }, true},
      {"the row's own text", [&] { last->SetValues(0, std::wstring(60, L'W')); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    count.Asked = 0;
    c.Change();
    // Whether the text was asked for is what counts, not how often, so the test does not fix the
    // number of passes.
    EXPECT_EQ(c.Measured, count.Asked > 0);
  }
  // Shows that the wheel really moved the rows, since the first case would also pass if nothing
  // had happened.
  EXPECT_GT(Content()->GetViewport().y, 0) << "the rows scrolled";
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->AssignFont(Host.Font.get());
  const RECT offsets = Engine->TreeListStyle()->RowContentOffsets()->GetValue();
  EXPECT_EQ(offsets.left + kpTextSize(canvas, std::wstring(60, L'W')).cx + offsets.right, Content()->ContentWidth())
      << "the content follows the new widest row";
}

TEST_F(KelpUIControlsTreeListViewInfosContent, HitTestFindsTheColumnBarThenTheRows) {
  AddColumn(L"A", 100);
  TKelpTreeListNode* node = AddNode(L"n");
  TKelpTreeListGroup* group = PutInGroup(node, L"G");
  Layout(RECT{0, 0, 300, 300});
  ASSERT_EQ(2, CellCount());
  EXPECT_TRUE(HitAt(MiddleOf(Header(0)->Bounds()))->HitAtColumn());
  TKelpTreeListHitTest* hit = HitAt(MiddleOf(CellRect(0)));
  EXPECT_EQ(group, hit->Group());
  // Group rows share one view info, so the hit result names that object, and the group itself
  // tells which row was hit.
  EXPECT_EQ(static_cast<TObject*>(Content()->GroupViewInfo()), static_cast<TObject*>(hit->GetData(L"ViewInfo")));
  // 50 pixels in is inside the 100 pixel column, and 150 is past it but still on the row, which is
  // as wide as the content.
  hit = HitAt(POINT{CellRect(1).left + 50, MiddleOf(CellRect(1)).y});
  EXPECT_EQ(node, hit->Node());
  EXPECT_EQ(Header(0), hit->GetColumnViewInfo());
  hit = HitAt(POINT{CellRect(1).left + 150, MiddleOf(CellRect(1)).y});
  EXPECT_EQ(node, hit->Node()) << "the row goes on right of the last column";
  EXPECT_EQ(nullptr, hit->GetColumnViewInfo());
  hit = HitAt(POINT{150, CellRect(1).bottom + 20});
  EXPECT_TRUE(hit->HitAtContentArea());
  TOwned<TKelpCompoundControlDragObject> band(hit->CreateDragObject());
  EXPECT_NE(nullptr, kpDynamicCast<TKelpTreeListSelectionRectDragObject>(band.get()));

  // The node leaves its group before it is freed, and with it goes the last row of both kinds.
  node->SetGroup(nullptr);
  kpFree(node);
  Engine->Changed(0);
  hit = HitAt(POINT{150, 150});
  ASSERT_TRUE(hit->HitAtContentArea());
  EXPECT_EQ(nullptr, hit->CreateDragObject()) << "no rows, no rubber band";
}

TEST_F(KelpUIControlsTreeListViewInfosContent, TheRubberBandRepaintsWhereItWasAndWhereItGoes) {
  Engine->OptionsView()->SetBorders(TKelpBorders{});
  for (int i = 0; i < 5; ++i)
    AddNode(L"n");
  Layout(RECT{0, 0, 300, 200});
  const POINT origin = Content()->GetViewItemsOrigin();
  const RECT first{10, 10, 60, 40};
  Host.Invalidated.clear();
  Content()->SetSelectionRect(first);
  // The band is given in the coordinates of the rows' area, while the repaint request and the
  // bitmap use those of the control, hence the offset.
  const RECT shown = kpRectOffset(first, origin);
  EXPECT_TRUE(std::any_of(Host.Invalidated.begin(), Host.Invalidated.end(),
                          [&](const RECT& r) { return EqualRect(&r, &shown) != 0; }));
  TOwned<TKelpDib> dib = Paint(300, 200);
  EXPECT_EQ(kSelectionRect, PixelAt(dib.get(), shown.left, (shown.top + shown.bottom) / 2)) << "its frame";

  Host.Invalidated.clear();
  // An empty rectangle ends the band. The area to repaint is then the old one, which has to be
  // remembered until this call.
  Content()->SetSelectionRect(RECT{});
  EXPECT_TRUE(std::any_of(Host.Invalidated.begin(), Host.Invalidated.end(),
                          [&](const RECT& r) { return EqualRect(&r, &shown) != 0; }))
      << "the old one goes";
  dib = Paint(300, 200);
  EXPECT_NE(kSelectionRect, PixelAt(dib.get(), shown.left, (shown.top + shown.bottom) / 2));
}

TEST_F(KelpUIControlsTreeListViewInfosContent, LockedRowsKeepTheirPlacesUntilTheyAreMadeAnew) {
  struct THeights {
    int Extra = 0;
    // Adds to the height it is given, so with Extra at 0 the rows keep their usual height.
    void Get(TObject*, TKelpTreeListNode*, int& height) { height += Extra; }
  } heights;
  Engine->OnGetNodeHeight = TKelpTreeListGetNodeHeightEvent::Bind<&THeights::Get>(&heights);
  for (int i = 0; i < 3; ++i)
    AddNode(L"n" + IntToStr(i));
  Layout(RECT{0, 0, 300, 300});
  const int top = Cell(2)->Top;
  // Changed before the lock, but no layout runs in between, so the rows still have their old
  // places when they are locked.
  heights.Extra = 10;
  Content()->LockCellPositions();
  Engine->Changed(cccnLayout);
  EXPECT_EQ(top, Cell(2)->Top) << "a layout while locked keeps the rows";
  AddNode(L"n3");
  // Two rows lie above the third and each grew by 10, so it moves down by 20. The new node makes
  // the rows anew, and these have no earlier places to keep.
  EXPECT_EQ(top + 2 * 10, Cell(2)->Top) << "rows made anew are placed all the same";
  EXPECT_EQ(Cell(2)->Top + Cell(2)->Height, Cell(3)->Top);
  heights.Extra = 0;
  Engine->Changed(cccnLayout);
  // The lock still holds and now keeps the places of the new rows, although their heights have
  // gone back.
  EXPECT_EQ(top + 2 * 10, Cell(2)->Top);
  Content()->UnlockCellPositions();
  Engine->Changed(cccnLayout);
  // The first layout after unlocking places the rows by their current heights, which brings the
  // third back to where it started.
  EXPECT_EQ(top, Cell(2)->Top);
  // The content ends exactly where the last row ends, so the scroll range matches the rows after
  // the lock is gone.
  EXPECT_EQ(Content()->ContentHeight(), Cell(3)->Top + Cell(3)->Height);
}
