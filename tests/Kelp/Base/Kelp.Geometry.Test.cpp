/*
 * Checks helpers for rectangles, margins, strips, picture sizes and transforms against results
 * worked out by hand. Rectangles are built with Rect and compared through Box as left, top, right
 * and bottom. Some helpers return a new rectangle while others change the one passed in, so the
 * latter work on a local copy that is set again before the next check. The tests share no state
 * and can run in any order.
 */
#include "Kelp.Geometry.h"

#include "TestSupport.h"

#include <array>

namespace {

using TBox = std::array<LONG, 4>;

// RECT has no equality operator, while std::array has one and can be printed, so a failed
// comparison shows the four edges.
TBox Box(const RECT& r) {
  return TBox{r.left, r.top, r.right, r.bottom};
}

// As a function call this can stand inside a test macro: its parentheses protect the commas, which
// the braces of RECT{...} would not.
RECT Rect(LONG left, LONG top, LONG right, LONG bottom) {
  return RECT{left, top, right, bottom};
}

TEST(KelpGeometry, CenteringRoundsTowardsMinusInfinity) {
  struct TCase {
    RECT R;
    int Width;
    LONG Left;
  };
  // The expected left edge is floor((left + right - width) / 2): the first row gives (0 + 11 - 4)
  // / 2 = 3.5, so 3. A width larger than the rectangle overhangs both sides.
  const TCase cases[] = {
      {Rect(0, 0, 11, 0), 4, 3},    // floor of 3.5
      {Rect(-11, 0, 0, 0), 4, -8},  // floor of -7.5, not the -7 of a truncating division
      {Rect(-10, 0, 0, 0), 4, -7},
      {Rect(0, 0, 4, 0), 10, -3},   // wider than the rectangle
      {Rect(INT32_MAX - 1, 0, INT32_MAX, 0), 0, INT32_MAX - 1},  // the sum does not wrap
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Width);
    RECT r = c.R;
    kpRectCenterHorz(r, c.Width);
    EXPECT_EQ(c.Left, r.left);
    EXPECT_EQ(c.Left + c.Width, r.right);
  }
  RECT r = Rect(0, -11, 11, 0);
  kpRectCenter(r, SIZE{4, 4});
  EXPECT_EQ((TBox{3, -8, 7, -4}), Box(r));
}

TEST(KelpGeometry, MarginsDeflateAndMeasure) {
  RECT outer = Rect(10, 20, 110, 220);
  RECT margins = Rect(1, 2, 3, 4);
  EXPECT_EQ((TBox{11, 22, 107, 216}), Box(kpRectContent(outer, margins)));
  EXPECT_EQ(Box(margins), Box(kpMarginsBetween(outer, kpRectContent(outer, margins))));
  RECT r = outer;
  kpRectDeflateBorders(r, margins, kpBorders({mLeft, mBottom}));
  EXPECT_EQ((TBox{11, 20, 110, 216}), Box(r));
  r = outer;
  kpRectDeflateBordersBy(r, 5, kpBorders({mTop, mRight}));
  EXPECT_EQ((TBox{10, 25, 105, 220}), Box(r));
  EXPECT_EQ((TBox{7, 7, 7, 7}), Box(kpMarginsAll(7)));
  EXPECT_EQ(0x0F, static_cast<int>(kpAllBorders));
}

TEST(KelpGeometry, SimpleConstructionsAndMoves) {
  EXPECT_EQ((TBox{0, 0, 3, 4}), Box(kpRectFromSize(SIZE{3, 4})));
  EXPECT_EQ(Box(kpRectFromSize(SIZE{3, 4})), Box(kpSizeToRect(SIZE{3, 4})));
  EXPECT_EQ((TBox{5, 6, 8, 10}), Box(kpRectFromPointSize(POINT{5, 6}, SIZE{3, 4})));
  EXPECT_EQ((TBox{7, 8, 10, 12}), Box(kpRectOffset(Rect(5, 6, 8, 10), POINT{2, 2})));
  EXPECT_TRUE(kpRectSameSize(Rect(0, 0, 3, 4), Rect(10, 10, 13, 14)));
  EXPECT_FALSE(kpRectSameSize(Rect(0, 0, 3, 4), Rect(0, 0, 4, 3)));
  SIZE square = kpSquareSize(9);
  EXPECT_EQ(9, square.cx);
  EXPECT_EQ(9, square.cy);

  RECT r = Rect(10, 0, 30, 5);
  // The edges swap roles: the new left is 100 - 30 = 70 and the new right is 100 - 10 = 90.
  kpRectMirror(r, Rect(0, 0, 100, 5));
  EXPECT_EQ((TBox{70, 0, 90, 5}), Box(r));
  r = Rect(10, 20, 31, 40);
  kpRectScale(r, 3, 2);
  EXPECT_EQ((TBox{15, 30, 47, 60}), Box(r));  // 46.5 rounds away from zero, as MulDiv
  r = Rect(0, 5, 10, 6);
  kpRectUnion(r, Rect(-2, 7, 3, 9));
  EXPECT_EQ((TBox{-2, 5, 10, 9}), Box(r));
  EXPECT_EQ(TKelpRange::Create(2, 5), (TKelpRange{2, 5}));
}

TEST(KelpGeometry, StripsAlongAndAcross) {
  const RECT r = Rect(10, 20, 110, 220);
  struct TCase {
    int Side;
    TBox Along;
    TBox Across;  // at position 50, size 5
  };
  // Left and top strips start at the given position, whereas right and bottom strips end there: at
  // 50 with size 5, right covers 45 to 50.
  const TCase cases[] = {
      {kpStripLeft, {10, 20, 15, 220}, {50, 20, 55, 220}},
      {kpStripRight, {105, 20, 110, 220}, {45, 20, 50, 220}},
      {kpStripTop, {10, 20, 110, 25}, {10, 50, 110, 55}},
      {kpStripBottom, {10, 215, 110, 220}, {10, 45, 110, 50}},
      {7, {10, 20, 110, 220}, {10, 20, 110, 220}},  // an unknown side gives R
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Side);
    EXPECT_EQ(c.Along, Box(kpRectStrip(r, c.Side, 5)));
    EXPECT_EQ(c.Across, Box(kpRectStripAt(r, c.Side, 50, 5)));
  }
}

TEST(KelpGeometry, DivCeil) {
  struct TCase {
    int A, B, Result;
  };
  // A negative dividend gives 0, not the -1 of rounding -5 / 3 up, and a zero divisor also gives
  // 0.
  const TCase cases[] = {{10, 3, 4}, {9, 3, 3}, {1, 3, 1}, {0, 3, 0}, {-5, 3, 0}, {5, 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << " / " << c.B);
    EXPECT_EQ(c.Result, kpDivCeil(c.A, c.B));
  }
}

TEST(KelpGeometry, ProportionalResizeByMode) {
  struct TCase {
    int Width, Height;
    uint8_t Mode;
    SIZE Size;
  };
  // Fit uses the smaller of the two scales and fill the larger: 200x100 in a 100x100 area has
  // scales 0.5 and 1. Shrink-to-fit does not enlarge, so 50x20 stays as it is. Halves go to the
  // even number, unlike in kpRectScale.
  const TCase cases[] = {
      {200, 100, kpResizeFit, {100, 50}},
      {200, 100, kpResizeFill, {200, 100}},
      {200, 100, kpResizeShrinkToFit, {100, 50}},
      {200, 100, kpResizeNone, {200, 100}},
      {200, 100, kpResizeStretch, {100, 100}},
      {200, 100, 9, {200, 100}},  // an unknown mode keeps the picture's size
      {50, 20, kpResizeShrinkToFit, {50, 20}},
      {50, 20, kpResizeFit, {100, 40}},
      {0, 20, kpResizeStretch, {0, 0}},  // no area, no size
      {3, 8, kpResizeFit, {38, 100}},    // 37.5 goes to the even 38
      {8, 200, kpResizeFit, {4, 100}},   // 4.0 exactly
      {5, 200, kpResizeFit, {2, 100}},   // 2.5 goes to the even 2
  };
  const RECT bounds = Rect(10, 10, 110, 110);
  for (const TCase& c : cases) {
    // Without the cast the uint8_t mode would be printed as a character.
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " mode " << int(c.Mode));
    RECT r = kpRectProportionalResize(bounds, c.Width, c.Height, c.Mode, false);
    EXPECT_EQ((TBox{10, 10, 10 + c.Size.cx, 10 + c.Size.cy}), Box(r));
  }
  RECT centred = kpRectProportionalResize(bounds, 200, 100, kpResizeFit, true);
  EXPECT_EQ((TBox{10, 35, 110, 85}), Box(centred));
}

TEST(KelpGeometry, NinePartSplit) {
  RECT parts[9];
  const RECT bounds = Rect(0, 0, 200, 50);
  kpRectSplitNineParts(parts, Rect(0, 0, 0, 0), bounds, Rect(0, 0, 100, 50), 0);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(IsRectEmpty(&parts[i]));
  }
  EXPECT_EQ(Box(bounds), Box(parts[8]));

  kpRectSplitNineParts(parts, Rect(10, 5, 20, 15), bounds, Rect(0, 0, 100, 50), 0);
  const TBox expected[9] = {
      {0, 0, 10, 5},      {0, 5, 10, 35},     {0, 35, 10, 50},     // left column
      {10, 0, 180, 5},    {10, 35, 180, 50},  {180, 5, 200, 35},   // top, bottom, right edge
      {180, 0, 200, 5},   {180, 35, 200, 50}, {10, 5, 180, 35},    // right corners, centre
  };
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], Box(parts[i]));
  }

  // The centre keeps the 80 pixels it has in the source; the margins take the rest.
  kpRectSplitNineParts(parts, Rect(10, 0, 10, 0), Rect(0, 0, 200, 10), Rect(0, 0, 100, 10), kpLayoutKeepCenter);
  // The spare 200 - 80 = 120 is shared in proportion to the margins, 10 to 10, so each side gets
  // 60.
  EXPECT_EQ((TBox{60, 0, 140, 10}), Box(parts[8]));
  EXPECT_EQ((TBox{0, 0, 60, 10}), Box(parts[1]));
  // Smaller than the source: the centre still keeps its size and the margins shrink.
  kpRectSplitNineParts(parts, Rect(10, 0, 30, 0), Rect(0, 0, 70, 10), Rect(0, 0, 100, 10), kpLayoutKeepCenter);
  // The source centre is 100 - 10 - 30 = 60 wide, which leaves 10 to share as 10 to 30.
  EXPECT_EQ((TBox{3, 0, 63, 10}), Box(parts[8]));  // 2.5 of the 10 spare go left, rounded as MulDiv
}

TEST(KelpGeometry, Transforms) {
  XFORM scale = kpXFormScale(2, 3);
  EXPECT_EQ(2.0f, scale.eM11);
  EXPECT_EQ(0.0f, scale.eM12);
  EXPECT_EQ(3.0f, scale.eM22);
  XFORM move = kpXFormTranslate(4, 5);
  EXPECT_EQ(1.0f, move.eM11);
  EXPECT_EQ(4.0f, move.eDx);
  EXPECT_EQ(5.0f, move.eDy);
  // Distinct values make a mixed-up order visible: the third argument lands in eM21 and the sixth
  // in eDy.
  XFORM any = kpXForm(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(3.0f, any.eM21);
  EXPECT_EQ(6.0f, any.eDy);
}

}  // namespace
