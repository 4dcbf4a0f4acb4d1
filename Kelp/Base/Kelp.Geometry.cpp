/*
 * Moves, sizes and splits integer rectangles, and fills in world transform matrices. The edge and
 * size arithmetic widens to 64 bits and comes back through the clamp helpers, while scaling goes
 * through kpMulDiv. Larger operations are built from smaller ones: the border variants reduce to
 * kpRectDeflate, picture fitting ends in kpRectCenter, and the nine-part split starts from
 * kpRectContent. Functions taking a non-const RECT& change it in place, so several of them must
 * read an old edge before overwriting it.
 */
#include "Kelp.Geometry.h"

#include "Kelp.Math.h"

#include <algorithm>
#include <cmath>

namespace {

// Sums and differences of coordinates are taken in 64 bits and clamped back, so rectangles near
// the ends of the range give clamped results instead of wrapped ones.
LONG Clamp32(int64_t value) {
  return static_cast<LONG>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

LONG Clamp32(double value) {
  // NaN fails every comparison, so the negated test catches it here and it becomes INT32_MIN. Both
  // range checks must come before the cast, because converting an out-of-range double to an
  // integer is undefined.
  if (!(value >= INT32_MIN))  // also NaN
    return value > 0 ? INT32_MAX : INT32_MIN;
  return value >= INT32_MAX ? INT32_MAX : static_cast<LONG>(value);
}

// Widening the left operand first makes the subtraction 64-bit; a full-range rectangle is 2^32 - 1
// wide, which a LONG cannot hold. An inverted rectangle gives a negative width.
int64_t Width(const RECT& r) {
  return static_cast<int64_t>(r.right) - r.left;
}

int64_t Height(const RECT& r) {
  return static_cast<int64_t>(r.bottom) - r.top;
}

// floor((Low + High - Size) / 2): the low edge of a span of Size centred on Low .. High.
LONG CenteredStart(LONG low, LONG high, int size) {
  int64_t twice = static_cast<int64_t>(low) + high - size;
  // Integer division truncates towards zero, so negative values are lowered by one first to get
  // the floor. A size of 10 centred on 0..5 gives twice = -5, then -6 / 2 = -3.
  return Clamp32(twice >= 0 ? twice / 2 : (twice - 1) / 2);
}

// Round to the nearest integer, halves to the even one.
LONG RoundHalfEven(double value) {
  // nearbyint follows the current floating-point rounding mode; halves go to even only under the
  // default mode, where 2.5 gives 2 and 3.5 gives 4.
  return Clamp32(std::nearbyint(value));
}

}  // namespace

void kpRectUnion(RECT& r, const RECT& r2) {
  r.left = std::min(r.left, r2.left);
  r.top = std::min(r.top, r2.top);
  r.right = std::max(r.right, r2.right);
  r.bottom = std::max(r.bottom, r2.bottom);
}

void kpRectCenterHorz(RECT& r, int width) {
  r.left = CenteredStart(r.left, r.right, width);
  // Derived from the new left edge, so the width is exact even when centring had to round, unless
  // the sum is clamped.
  r.right = Clamp32(static_cast<int64_t>(r.left) + width);
}

void kpRectCenterVert(RECT& r, int height) {
  r.top = CenteredStart(r.top, r.bottom, height);
  r.bottom = Clamp32(static_cast<int64_t>(r.top) + height);
}

void kpRectCenter(RECT& r, SIZE size) {
  kpRectCenterHorz(r, size.cx);
  kpRectCenterVert(r, size.cy);
}

// Negative margins enlarge the rectangle. Margins wider than the rectangle leave it inverted, with
// right below left, since the edges are not checked against each other.
void kpRectDeflate(RECT& r, const RECT& margins) {
  r.left = Clamp32(static_cast<int64_t>(r.left) + margins.left);
  r.top = Clamp32(static_cast<int64_t>(r.top) + margins.top);
  r.right = Clamp32(static_cast<int64_t>(r.right) - margins.right);
  r.bottom = Clamp32(static_cast<int64_t>(r.bottom) - margins.bottom);
}

RECT kpRectContent(const RECT& r, const RECT& margins) {
  RECT result = r;
  kpRectDeflate(result, margins);
  return result;
}

void kpRectDeflateBorders(RECT& r, const RECT& margins, TKelpBorders borders) {
  // A side that is not selected gets margin 0, which leaves its edge where it was.
  RECT selected{kpHasBorder(borders, mLeft) ? margins.left : 0, kpHasBorder(borders, mTop) ? margins.top : 0,
                kpHasBorder(borders, mRight) ? margins.right : 0, kpHasBorder(borders, mBottom) ? margins.bottom : 0};
  kpRectDeflate(r, selected);
}

void kpRectDeflateBordersBy(RECT& r, int value, TKelpBorders borders) {
  kpRectDeflateBorders(r, kpMarginsAll(value), borders);
}

RECT kpMarginsAll(int value) {
  return RECT{value, value, value, value};
}

// The subtraction order flips for right and bottom so that inward distances are positive: outer
// 0..100 with inner 10..80 gives left 10 and right 20.
RECT kpMarginsBetween(const RECT& outer, const RECT& inner) {
  return RECT{Clamp32(static_cast<int64_t>(inner.left) - outer.left), Clamp32(static_cast<int64_t>(inner.top) - outer.top),
              Clamp32(static_cast<int64_t>(outer.right) - inner.right),
              Clamp32(static_cast<int64_t>(outer.bottom) - inner.bottom)};
}

RECT kpRectFromSize(SIZE size) {
  return RECT{0, 0, size.cx, size.cy};
}

RECT kpSizeToRect(SIZE size) {
  return kpRectFromSize(size);
}

RECT kpRectFromPointSize(POINT origin, SIZE size) {
  return RECT{origin.x, origin.y, Clamp32(static_cast<int64_t>(origin.x) + size.cx),
              Clamp32(static_cast<int64_t>(origin.y) + size.cy)};
}

SIZE kpSquareSize(int value) {
  return SIZE{value, value};
}

bool kpRectSameSize(const RECT& r1, const RECT& r2) {
  return Width(r1) == Width(r2) && Height(r1) == Height(r2);
}

void kpRectMirror(RECT& r, const RECT& parent) {
  // The width must be taken before left is overwritten. With parent 0..100, a span of 10..30
  // becomes left = 0 + 100 - 30 = 70 and right = 90.
  int64_t width = Width(r);
  r.left = Clamp32(static_cast<int64_t>(parent.left) + parent.right - r.right);
  r.right = Clamp32(r.left + width);
}

// Edges are scaled rather than the size, so rectangles that share an edge coordinate still share
// it afterwards.
void kpRectScale(RECT& r, int numerator, int denominator) {
  r.left = kpMulDiv(r.left, numerator, denominator);
  r.top = kpMulDiv(r.top, numerator, denominator);
  r.right = kpMulDiv(r.right, numerator, denominator);
  r.bottom = kpMulDiv(r.bottom, numerator, denominator);
}

RECT kpRectOffset(const RECT& r, POINT delta) {
  return RECT{Clamp32(static_cast<int64_t>(r.left) + delta.x), Clamp32(static_cast<int64_t>(r.top) + delta.y),
              Clamp32(static_cast<int64_t>(r.right) + delta.x), Clamp32(static_cast<int64_t>(r.bottom) + delta.y)};
}

// The band is not limited to the rectangle: a size larger than its extent reaches past the
// opposite edge.
RECT kpRectStrip(const RECT& r, int side, int size) {
  RECT result = r;
  switch (side) {
    case kpStripLeft:
      result.right = Clamp32(static_cast<int64_t>(r.left) + size);
      break;
    case kpStripRight:
      result.left = Clamp32(static_cast<int64_t>(r.right) - size);
      break;
    case kpStripTop:
      result.bottom = Clamp32(static_cast<int64_t>(r.top) + size);
      break;
    case kpStripBottom:
      result.top = Clamp32(static_cast<int64_t>(r.bottom) - size);
      break;
    default:
      break;
  }
  return result;
}

RECT kpRectStripAt(const RECT& r, int side, int position, int size) {
  LONG after = Clamp32(static_cast<int64_t>(position) + size);
  LONG before = Clamp32(static_cast<int64_t>(position) - size);
  switch (side) {
    case kpStripLeft:
      return RECT{position, r.top, after, r.bottom};
    case kpStripRight:
      return RECT{before, r.top, position, r.bottom};
    case kpStripTop:
      return RECT{r.left, position, r.right, after};
    case kpStripBottom:
      return RECT{r.left, before, r.right, position};
    default:
      return r;
  }
}

int kpDivCeil(int a, int b) {
  if (a <= 0 || b == 0)
    return 0;
  // Adding the remainder test to the quotient avoids the overflow that a + b - 1 could cause; 10
  // by 4 gives 2 + 1 = 3.
  return a / b + (a % b != 0 ? 1 : 0);
}

RECT kpRectProportionalResize(const RECT& bounds, int width, int height, uint8_t mode, bool center) {
  SIZE size{0, 0};
  // This guard also keeps the ratio divisions below away from zero; a picture without area keeps
  // the 0 x 0 size.
  if (width > 0 && height > 0) {
    LONG boxWidth = Clamp32(Width(bounds));
    LONG boxHeight = Clamp32(Height(bounds));
    double rx = static_cast<double>(boxWidth) / width;
    double ry = static_cast<double>(boxHeight) / height;
    SIZE byWidth{boxWidth, RoundHalfEven(height * rx)};   // scaled to the box's width
    SIZE byHeight{RoundHalfEven(width * ry), boxHeight};  // scaled to the box's height
    switch (mode) {
      case kpResizeStretch:
        size = SIZE{boxWidth, boxHeight};
        break;
      case kpResizeFit:
        // The smaller ratio decides. A 200 x 200 picture in a 100 x 50 box has rx = 0.5 and ry =
        // 0.25, so fit gives 50 x 50, whereas fill gives 100 x 100.
        size = rx > ry ? byHeight : byWidth;
        break;
      case kpResizeFill:
        size = rx > ry ? byWidth : byHeight;
        break;
      case kpResizeShrinkToFit:
        // One ratio below 1 means the picture exceeds the box in that direction, so it is scaled
        // as for fit; otherwise it is never enlarged.
        if (std::min(rx, ry) < 1)
          size = ry > rx ? byWidth : byHeight;
        else
          size = SIZE{width, height};
        break;
      default:
        size = SIZE{width, height};
        break;
    }
  }
  RECT result = bounds;
  if (center) {
    kpRectCenter(result, size);
  } else {
    result.right = Clamp32(static_cast<int64_t>(result.left) + size.cx);
    result.bottom = Clamp32(static_cast<int64_t>(result.top) + size.cy);
  }
  return result;
}

namespace {

// Shares out Near and Far so that Bounds keeps the centre of Source between them: D may be
// smaller than the given margins, or negative, when Bounds is smaller than Source.
void ShareMargins(LONG& nearMargin, LONG& farMargin, int64_t boundsExtent, int64_t sourceCenterExtent) {
  // With both margins zero there is no proportion to share by and the divisor would be zero, so
  // they stay zero and the centre takes the whole extent.
  if (nearMargin == 0 && farMargin == 0)
    return;
  LONG spare = Clamp32(boundsExtent - sourceCenterExtent);
  // Margins 10 and 30 around a source centre of 80 in bounds of 100 leave spare = 20, so near
  // becomes 10 * 20 / 40 = 5 and far 15. Far takes the remainder rather than its own rounded
  // share, so the two add up to spare.
  nearMargin = kpMulDiv(nearMargin, spare, Clamp32(static_cast<int64_t>(nearMargin) + farMargin));
  farMargin = Clamp32(static_cast<int64_t>(spare) - nearMargin);
}

}  // namespace

void kpRectSplitNineParts(RECT (&parts)[9], const RECT& margins, const RECT& bounds, const RECT& source, uint8_t mode) {
  RECT m = margins;
  if (mode == kpLayoutKeepCenter) {
    // Uses the margins as given, since m is rewritten below. The source rectangle matters only in
    // this mode.
    RECT sourceCenter = kpRectContent(source, margins);
    ShareMargins(m.left, m.right, Width(bounds), Width(sourceCenter));
    ShareMargins(m.top, m.bottom, Height(bounds), Height(sourceCenter));
  }
  RECT c = kpRectContent(bounds, m);
  // Neighbouring parts take their common edge from the same array entry, so no gap or overlap can
  // arise from rounding.
  const LONG columns[4] = {bounds.left, c.left, c.right, bounds.right};
  const LONG rows[4] = {bounds.top, c.top, c.bottom, bounds.bottom};
  auto cell = [&](int column, int row) {
    return RECT{columns[column], rows[row], columns[column + 1], rows[row + 1]};
  };
  parts[0] = cell(0, 0);
  parts[1] = cell(0, 1);
  parts[2] = cell(0, 2);
  parts[3] = cell(1, 0);
  parts[4] = cell(1, 2);
  parts[5] = cell(2, 1);
  parts[6] = cell(2, 0);
  parts[7] = cell(2, 2);
  parts[8] = c;
}

// XFORM works on row vectors: x' = x * m11 + y * m21 + dx and y' = x * m12 + y * m22 + dy.
XFORM kpXForm(float m11, float m12, float m21, float m22, float dx, float dy) {
  return XFORM{m11, m12, m21, m22, dx, dy};
}

XFORM kpXFormScale(float scaleX, float scaleY) {
  return kpXForm(scaleX, 0, 0, scaleY, 0, 0);
}

XFORM kpXFormTranslate(float dx, float dy) {
  return kpXForm(1, 0, 0, 1, dx, dy);
}
