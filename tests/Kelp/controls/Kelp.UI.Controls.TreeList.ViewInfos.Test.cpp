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
#include <string>
#include <vector>

namespace {

using KelpUIControlsTreeListViewInfos = TTreeListEngineTest;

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

TColor ArrowColour(int frame) { return RGB(30 + 50 * frame, 160, 220 - 50 * frame); }
constexpr TColor kHeaderColour = RGB(200, 200, 200);
constexpr TColor kBackgroundColour = RGB(250, 240, 230);

// The sort arrow's frames told apart by colour, 8 x 10; a flat header without margins.
void LoadFlatHeaderTextures(TKelpStyleTreeList* style) {
  LoadFlatFrames(style->ColumnHeaderSortingArrow(), SIZE{8, 10}, 4, ArrowColour);
  LoadFlatFrames(style->ColumnHeader(), SIZE{16, 16}, 1, [](int) { return kHeaderColour; });
  style->BackgroundColor()->SetAsColor(kBackgroundColour);
}

SIZE SortIndexTextSize(TKelpStyleTreeList* style, const std::wstring& text) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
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
    SetContentSize(SIZE{ContentSize().cx, 10000});
  }
};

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
  RECT Seen{};
  void Draw(TObject*, TCanvas*, const RECT& r, bool& handled) {
    Seen = r;
    handled = true;
  }
};

}  // namespace

// ---- Outer view info and column bar ----------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, ContentLiesTwoUnscaledPixelsInsideEachBorder) {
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
  c->SetDrawIndex(0);
  Layout(RECT{0, 0, 400, 200});
  ASSERT_EQ(2, Bar()->HeaderCount());
  EXPECT_EQ(c, Header(0)->Column());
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
    EXPECT_EQ(offsets.top + offsets.bottom + std::max(text, box), Bar()->GetHeight());
    EXPECT_EQ(Bar()->GetHeight(), kpRectHeight(Bar()->Bounds()));
    EXPECT_EQ(kpRectHeight(Bar()->Bounds()), kpRectHeight(Header(0)->Bounds()));
  }
  Engine->OptionsView()->Columns()->SetHeight(30);
  Layout(RECT{0, 0, 400, 200}, 144);
  EXPECT_EQ(45, Bar()->GetHeight()) << "a set height is scaled";
}

TEST_F(KelpUIControlsTreeListViewInfos, WithoutAutoWidthTheBarScrollsWithTheContent) {
  AddColumn(L"A", 300);
  AddColumn(L"B", 300);
  Layout(RECT{0, 0, 404, 200});
  TKelpTreeListContentViewInfo* content = Engine->ContentViewInfo();
  EXPECT_EQ(600, content->ContentWidth());
  EXPECT_EQ(2, Bar()->Bounds().left);
  EXPECT_EQ(602, Bar()->Bounds().right);
  ASSERT_TRUE(content->HScrollBar()->Visible());
  content->SetViewportX(50);
  Engine->Changed(0);
  EXPECT_EQ(-48, Bar()->Bounds().left);
  EXPECT_EQ(-48, Header(0)->Bounds().left);
}

// ---- AutoWidth -------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, AutoWidthSharesTheBarWidthOutAndTheLastHeaderLosesItsRightBorder) {
  for (int i = 0; i < 3; ++i)
    AddColumn(L"C" + IntToStr(i), 100);
  Engine->OptionsView()->Columns()->SetAutoWidth(true);
  Layout(RECT{0, 0, 404, 200});
  ASSERT_EQ(400, kpRectWidth(Bar()->Bounds()));
  EXPECT_EQ(400, Sum(Widths(Bar())));
  EXPECT_EQ(Bar()->Bounds().right, Header(2)->Bounds().right);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(0)->Borders);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(1)->Borders);
  EXPECT_EQ(kpBorders({mBottom}), Header(2)->Borders);

  Engine->OptionsView()->Columns()->SetAutoWidth(false);
  Engine->Changed(0);
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(2)->Borders) << "without AutoWidth the last keeps it";
}

TEST_F(KelpUIControlsTreeListViewInfos, AutoWidthKeepsMinimumsAndStopsWhenAPassChangesNothing) {
  const struct {
    const char* Name;
    std::vector<int> MinWidths;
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
  Layout(RECT{0, 0, 504, 200});
  EXPECT_EQ((std::vector<int>{100, 200, 200}), Widths(Bar()));
}

TEST(KelpUIControlsTreeListViewInfosScrollBar, AutoWidthStopsAtTheVerticalScrollBar) {
  TOffCursorContainer host;
  TOwned<TTallEngine> engine = MakeOwned<TTallEngine>(&host);
  for (int i = 0; i < 3; ++i)
    engine->Columns()->Add();
  engine->OptionsView()->Columns()->SetAutoWidth(true);
  engine->Calculate(RECT{0, 0, 404, 200});
  engine->FullRefresh();
  TKelpTreeListContentViewInfo* content = engine->ContentViewInfo();
  ASSERT_TRUE(content->VScrollBar()->Visible());
  TKelpTreeListColumnBarViewInfo* bar = engine->ColumnBarViewInfo();
  EXPECT_EQ(kpRectWidth(content->ClientBounds()), Sum(Widths(bar)));
  EXPECT_EQ(content->ClientBounds().right, bar->Headers(2)->Bounds().right);
}

// ---- Headers ---------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, HeadersGetTheTopBorderOnlyWhenTheControlHasNone) {
  AddColumn(L"A");
  Layout(RECT{0, 0, 400, 200});
  EXPECT_EQ(kpBorders({mRight, mBottom}), Header(0)->Borders);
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
  EXPECT_TRUE(IsRectEmpty(&Header(0)->SortIndexRect)) << "one sorted column shows no number";
  EXPECT_EQ(0, kpRectWidth(Header(2)->SortArrowRect));
  // The text stops 5 pixels before the arrow.
  EXPECT_EQ(Header(0)->SortArrowRect.left - 5, Header(0)->TextRect.right);

  b->SetSortDirection(tlsdDescending);
  Engine->SortBy()->Add(b);
  Engine->Changed(cccnStruct);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TKelpTreeListColumnViewInfo* header = Header(i);
    EXPECT_EQ(i, header->SortByIndex);
    const SIZE number = SortIndexTextSize(Engine->TreeListStyle(), IntToStr(i + 1));
    EXPECT_EQ(number.cx, kpRectWidth(header->SortIndexRect));
    EXPECT_EQ(number.cy, kpRectHeight(header->SortIndexRect));
    // The number stands right of the arrow, 4 pixels below its top.
    EXPECT_EQ(header->SortArrowRect.right, header->SortIndexRect.left);
    EXPECT_EQ(header->SortArrowRect.top + 4, header->SortIndexRect.top);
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
    int Frame;
  } cases[] = {{tlsdAscending, 3}, {tlsdDescending, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    a->SetSortDirection(c.Direction);
    Layout(RECT{0, 0, 300, 100});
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
  const POINT freeSpace{250, MiddleOf(Bar()->Bounds()).y};
  {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
    Engine->Draw(dib->GetCanvas());
    EXPECT_EQ(kHeaderColour, PixelAt(dib.get(), freeSpace.x, freeSpace.y)) << "the free space is a header too";
  }
  TBarDrawHandler handler;
  Engine->OnCustomDrawColumnBar = TKelpTreeListCustomDrawColumnBarEvent::Bind<&TBarDrawHandler::Draw>(&handler);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 100);
  Engine->Draw(dib->GetCanvas());
  EXPECT_TRUE(EqualRect(&handler.Seen, &Bar()->Bounds()));
  EXPECT_EQ(kBackgroundColour, PixelAt(dib.get(), freeSpace.x, freeSpace.y));
  const POINT header = MiddleOf(Header(0)->Bounds());
  EXPECT_EQ(kBackgroundColour, PixelAt(dib.get(), header.x, header.y)) << "a handled bar draws no header";
}

TEST_F(KelpUIControlsTreeListViewInfos, ImageAndTextShareTheHeader) {
  TOwned<TCustomImageList> images(New<TImageList>(nullptr));
  images->SetSize(16, 12);
  Engine->OptionsView()->Columns()->SetImages(images.get());
  TKelpTreeListColumn* withText = AddColumn(L"A", 150);
  TKelpTreeListColumn* imageOnly = AddColumn(L"B", 150);
  AddColumn(L"C", 150);
  withText->SetImageIndex(0);
  imageOnly->SetImageIndex(0);
  imageOnly->SetTextVisible(false);
  Layout(RECT{0, 0, 500, 100});
  const RECT offsets = Engine->TreeListStyle()->ColumnHeader()->GetContentOffsets();

  TKelpTreeListColumnViewInfo* first = Header(0);
  EXPECT_EQ(first->Bounds().left + offsets.left, first->ImageRect.left);
  EXPECT_EQ(16, kpRectWidth(first->ImageRect));
  EXPECT_EQ(12, kpRectHeight(first->ImageRect));
  EXPECT_EQ(first->ImageRect.right + 5, first->TextRect.left);

  TKelpTreeListColumnViewInfo* second = Header(1);
  const POINT centre = MiddleOf(kpRectContent(second->Bounds(), offsets));
  EXPECT_EQ(centre.x - 8, second->ImageRect.left) << "without text the image is centred";
  EXPECT_EQ(0, kpRectWidth(second->TextRect));

  TKelpTreeListColumnViewInfo* third = Header(2);
  EXPECT_EQ(third->Bounds().left + offsets.left, third->TextRect.left) << "no image index, no image";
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
  one->SetChecked(true);
  Engine->Changed(0);
  EXPECT_FALSE(IsRectEmpty(&Header(0)->CheckBoxRect));
  EXPECT_TRUE(IsRectEmpty(&Header(1)->CheckBoxRect));
  EXPECT_EQ(cbGrayed, Header(0)->HeaderCheckState);
  const SIZE box = Engine->TreeListStyle()->CheckMark()->GetFrameSize();
  EXPECT_EQ(box.cx, kpRectWidth(Header(0)->CheckBoxRect));
  EXPECT_EQ(box.cy, kpRectHeight(Header(0)->CheckBoxRect));
  EXPECT_EQ(Header(0)->CheckBoxRect.right + 5, Header(0)->TextRect.left);

  root->SetChildrenCheckState(cbChecked);
  EXPECT_EQ(cbChecked, Header(0)->HeaderCheckState) << "a check-state change renews it";

  TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->CheckBoxRect));
  EXPECT_EQ(Header(0), hit->HitObject);
  EXPECT_TRUE(hit->HasFlag(chtCheckBox));
  EXPECT_TRUE(hit->HitAtActionArea());
  EXPECT_EQ(crHandPoint, hit->Cursor);
  EXPECT_EQ(reinterpret_cast<void*>(intptr_t{1}), hit->GetData(L"SubPart"));
}

// ---- Hit test --------------------------------------------------------------------------------

TEST_F(KelpUIControlsTreeListViewInfos, ResizeZoneAtTheHeadersRightEdge) {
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
    TKelpTreeListHitTest* hit = HitAt(POINT{bounds.right - c.FromRight, MiddleOf(bounds).y});
    ASSERT_EQ(Header(0), hit->HitObject);
    EXPECT_EQ(c.Expected, hit->HasFlag(tlhtColumnResize));
    EXPECT_EQ(c.Expected, hit->HitAtActionArea());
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

  hit = HitAt(POINT{300, MiddleOf(Bar()->Bounds()).y});
  EXPECT_TRUE(hit->HitAtColumnBar());
  EXPECT_EQ(nullptr, hit->GetColumn());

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
  EXPECT_THROW_MSG(hit->SetColumnViewInfo(Header(1)), EInvalidOperation, L"TKelpTreeListHitTest");
  EXPECT_EQ(Header(0), hit->GetColumnViewInfo()) << "nothing changed";

  TKelpTreeListNode* node = Engine->RootNode()->AddChild({L"one"});
  hit->HitObject = node;
  EXPECT_TRUE(hit->HitAtNode());
  EXPECT_EQ(node, hit->Node());
  EXPECT_EQ(nullptr, hit->GetColumnViewInfo());
  hit->SetColumnViewInfo(Header(1));
  EXPECT_EQ(Header(1), hit->GetColumnViewInfo());
  EXPECT_EQ(b, hit->GetColumn());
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
    TKelpTreeListHitTest* hit = HitAt(MiddleOf(Header(0)->Bounds()), calcHint);
    ASSERT_GE(kpRectWidth(Header(0)->Bounds()), Header(0)->MeasureHeaderWidth()) << "wide enough";
    EXPECT_EQ(L"Hidden caption", hit->HintData.Text);
    EXPECT_TRUE(EqualRect(&hit->HintData.Area, &Header(0)->Bounds()));
    EXPECT_TRUE(EqualRect(&hit->HintData.TextRect, &Header(0)->Bounds()));
  }

  TKelpTreeListColumnViewInfo* narrow = Header(1);
  ASSERT_LT(kpRectWidth(narrow->Bounds()), narrow->MeasureHeaderWidth());
  TKelpTreeListHitTest* hit = HitAt(MiddleOf(narrow->Bounds()), false);
  EXPECT_EQ(L"", hit->HintData.Text) << "not for a plain hit test";
  hit = HitAt(MiddleOf(narrow->Bounds()), true);
  EXPECT_EQ(L"A caption far too long for a narrow header", hit->HintData.Text);
  EXPECT_TRUE(EqualRect(&hit->HintData.Area, &narrow->Bounds()));
  EXPECT_FALSE(hit->HintData.FontText.empty());
  EXPECT_EQ(narrow->TextRect.left, hit->HintData.TextRect.left);
  EXPECT_EQ(narrow->TextRect.right, hit->HintData.TextRect.right);
  const int textHeight = kpFontTextHeight(Engine->TreeListStyle()->ColumnHeaderFont()->GetFont());
  EXPECT_EQ(textHeight, kpRectHeight(hit->HintData.TextRect));

  AddColumn(L"Short", 300);
  Layout(RECT{0, 0, 700, 200});
  hit = HitAt(MiddleOf(Header(2)->Bounds()), true);
  EXPECT_EQ(L"", hit->HintData.Text) << "a wide header needs no hint";
}

TEST_F(KelpUIControlsTreeListViewInfos, HeaderWidthMeasuresTheCaptionBesideTheParts) {
  TKelpTreeListColumn* a = AddColumn(L"Caption", 200);
  Layout(RECT{0, 0, 400, 200});
  TKelpTreeListColumnViewInfo* header = Header(0);
  const int parts = kpRectWidth(header->Bounds()) - kpRectWidth(header->TextRect);
  const int caption = Engine->TreeListStyle()->ColumnHeaderFont()->MeasureSize(L"Caption").cx;
  EXPECT_EQ(parts + caption, header->MeasureHeaderWidth());
  EXPECT_EQ(header->MeasureBestFitWidth(), Engine->CalculateBestFit(a));
  a->SetTextVisible(false);
  Engine->Changed(0);
  EXPECT_EQ(kpRectWidth(header->Bounds()) - kpRectWidth(header->TextRect), header->MeasureHeaderWidth());
}

TEST_F(KelpUIControlsTreeListViewInfos, DragsOfAHeaderResizeInTheZoneAndMoveElsewhere) {
  TKelpTreeListColumn* a = AddColumn(L"A", 100);
  Layout(RECT{0, 0, 400, 200});
  const RECT bounds = Header(0)->Bounds();
  TKelpTreeListHitTest* hit = HitAt(POINT{bounds.right - 2, MiddleOf(bounds).y});
  TOwned<TKelpCompoundControlDragObject> resize(hit->CreateDragObject());
  ASSERT_NE(nullptr, dynamic_cast<TKelpTreeListColumnDragResizeObject*>(resize.get()));
  auto* resizeObject = static_cast<TKelpTreeListColumnDragResizeObject*>(resize.get());
  EXPECT_EQ(a, resizeObject->Column());
  EXPECT_EQ(Header(0), resizeObject->ColumnViewInfo());
  EXPECT_EQ(Engine.get(), resizeObject->TreeList());
  EXPECT_TRUE(resize->DragStart());

  hit = HitAt(MiddleOf(bounds));
  TOwned<TKelpCompoundControlDragObject> move(hit->CreateDragObject());
  ASSERT_NE(nullptr, dynamic_cast<TKelpTreeListColumnDragMoveObject*>(move.get()));
  EXPECT_FALSE(move->DragStart()) << "only with ColumnOrder";
  Engine->OptionsCustomizing()->SetColumnOrder(true);
  EXPECT_TRUE(move->DragStart());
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
    const int width = kpDpiScale(360, dpi);
    const int height = kpDpiScale(60, dpi);
    Layout(RECT{0, 0, width, height}, dpi);
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
    Engine->Draw(dib->GetCanvas());
    kpMakeGdiDrawnOpaque(dib->GetCanvas(), RECT{0, 0, width, height});
    // The header texture differs from the content's background somewhere in every header.
    const TColor background = PixelAt(dib.get(), width / 2, height - 5);
    for (int i = 0; i < Bar()->HeaderCount(); ++i) {
      const RECT r = Header(i)->Bounds();
      bool differs = false;
      for (int y = r.top; y < r.bottom && !differs; ++y)
        differs = PixelAt(dib.get(), r.left + 2, y) != background;
      EXPECT_TRUE(differs) << "header " << i;
    }
    WriteSamplePicture(dib.get(), dpi == 96 ? L"treelist-headers-96.png" : L"treelist-headers-144.png");
  }
}

TEST_F(KelpUIControlsTreeListViewInfos, HoveringTheHeaderCheckBoxRepaintsItInTheHoveredFrame) {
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
