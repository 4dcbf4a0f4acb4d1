#include "Kelp.Graphics.TextLayout.HitTest.h"

#include "Kelp.Graphics.TextLayout.h"
#include "TestSupport.h"
#include "TextLayoutFakeRender.h"
#include "TextLayoutTestSupport.h"

#include <string>

namespace {

using TOption = TKelpTextLayoutOption;

// With the fake render every character is 7 pixels wide, a space 4, a row 16 high.
struct THit {
  int Index;
  bool RowEnd;
};

THit HitAt(TKelpTextLayout* layout, POINT point, bool findNearest) {
  TOwned<TKelpTextLayoutHitTest> hit(New<TKelpTextLayoutHitTest>(layout));
  hit->Calculate(point, findNearest);
  return THit{hit->HitCharIndex(), hit->IsRowEnd()};
}

TEST(KelpGraphicsTextLayoutHitTest, PositionsBetweenCharacters) {
  TFakeLayout fake;
  // "abc" 0..21, a space 21..25, "def" 25..46; then "xy" on the second row.
  TKelpTextLayout* layout = fake.Calculate(L"abc def\nxy", TOption::UnlimitedHeight, RECT{0, 0, 100, 0});
  struct TCase {
    int X, Y;
    bool FindNearest;
    int Index;
    bool RowEnd;
  };
  const TCase cases[] = {
      {2, 5, false, 0, false},
      {3, 5, false, 1, false},   // half of 7 is 3: from there on the right half of "a"
      {18, 5, false, 3, false},  // right half of "c": before the space
      {22, 5, false, 3, false},  // left half of the space
      {23, 5, false, 4, false},  // right half of the space
      {40, 5, false, 6, false},
      {45, 5, false, 7, true},   // right half of the row's last character
      {80, 5, false, -1, false},  // nothing there
      {80, 5, true, 7, false},    // the row's end; the row ends with a line break
      {80, 20, true, 10, true},   // the last row ends without one
      {10, -5, true, 0, false},   // above every row
      {10, 200, true, 10, false},  // below every row
      {10, 200, false, -1, false},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.X << "," << row.Y << " " << row.FindNearest);
    const THit hit = HitAt(layout, POINT{row.X, row.Y}, row.FindNearest);
    EXPECT_EQ(row.Index, hit.Index);
    EXPECT_EQ(row.RowEnd, hit.RowEnd);
  }

  // Left of a right-aligned row: its start.
  layout->SetHorzAlignment(taRightJustify);
  layout->CalculateCore(fake.Render());
  const THit start = HitAt(layout, POINT{10, 20}, true);
  EXPECT_EQ(8, start.Index);
}

TEST(KelpGraphicsTextLayoutHitTest, HitInAWordReportsItsBlockRowAndEdge) {
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(L"ab\ncd ef", TOption::UnlimitedHeight, RECT{0, 0, 100, 0});
  TOwned<TKelpTextLayoutHitTest> hit(New<TKelpTextLayoutHitTest>(layout));
  hit->Calculate(POINT{26, 20}, false);  // the left half of "f" (25..32)
  EXPECT_EQ(fake.FindInRows(L"ef"), hit->HitBlock());
  EXPECT_EQ(7, hit->HitCharIndex());
  EXPECT_EQ(25, hit->HitPoint().x);
  EXPECT_EQ(1, hit->GetRowIndex());
  EXPECT_EQ(nullptr, hit->HitSpan());

  hit->Reset();
  EXPECT_EQ(nullptr, hit->HitBlock());
  EXPECT_EQ(-1, hit->HitCharIndex());
  EXPECT_EQ(-1, hit->GetRowIndex());
}

TEST(KelpGraphicsTextLayoutHitTest, NeverBetweenTheHalvesOfASurrogatePair) {
  TFakeLayout fake;
  // "a" 0..7, the pair 7..14, "b" 14..21.
  TKelpTextLayout* layout = fake.Calculate(L"a\U0001F600b", TOption::UnlimitedHeight, RECT{0, 0, 100, 0});
  for (int x = 7; x < 14; ++x) {
    SCOPED_TRACE(x);
    const THit hit = HitAt(layout, POINT{x, 5}, false);
    EXPECT_EQ(x < 10 ? 1 : 3, hit.Index);
  }
  RECT low{};
  ASSERT_TRUE(layout->FindCharBounds(2, low));
  EXPECT_EQ(14, low.left);
  EXPECT_EQ(14, low.right);
}

TEST(KelpGraphicsTextLayoutHitTest, LinkUnderThePoint) {
  TFakeLayout fake;
  // "see " 0..25, "link" 25..53, " " 53..57, "here" 57..85.
  TKelpTextLayout* layout = fake.Calculate(L"see [url=x]link[/url] here", TOption::UnlimitedHeight, RECT{0, 0, 200, 0});
  TOwned<TKelpTextLayoutHitTest> hit(New<TKelpTextLayoutHitTest>(layout));
  hit->Calculate(POINT{30, 5}, false);
  ASSERT_NE(nullptr, hit->GetHyperlink());
  EXPECT_EQ(L"x", hit->GetHyperlink()->Hyperlink);
  for (int x : {5, 60, 150}) {
    SCOPED_TRACE(x);
    hit->Calculate(POINT{x, 5}, true);
    EXPECT_EQ(nullptr, hit->GetHyperlink());
  }
}

TEST(KelpGraphicsTextLayoutHitTest, CharBoundsMatchTheHitEdges) {
  TFakeLayout fake;
  const std::wstring text = L"abi de\nfig";
  TKelpTextLayout* layout = fake.Calculate(text, TOption::UnlimitedHeight, RECT{0, 0, 100, 0});
  TOwned<TKelpTextLayoutHitTest> hit(New<TKelpTextLayoutHitTest>(layout));
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    SCOPED_TRACE(i);
    RECT bounds{};
    if (text[i] == L'\n') {
      ASSERT_TRUE(layout->FindCharBounds(i, bounds));
      EXPECT_EQ(bounds.left, bounds.right);
      continue;
    }
    ASSERT_TRUE(layout->FindCharBounds(i, bounds));
    EXPECT_GT(bounds.right, bounds.left);
    hit->Calculate(POINT{bounds.left, bounds.top + 1}, false);
    EXPECT_EQ(i, hit->HitCharIndex());
    EXPECT_EQ(bounds.left, hit->HitPoint().x);
  }
}

}  // namespace
