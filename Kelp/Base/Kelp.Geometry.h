#pragma once
// Integer rectangle, margin and size arithmetic of the drawing and layout code. Pure computations
// on values: nothing keeps state, nothing raises.
//
// Rectangles are RECT (Right and Bottom exclusive). Margins travel in a RECT whose four fields are
// the left, top, right and bottom widths. Results that do not fit 32 bits are clamped to it.
#include "Platform.Config.h"

#include <cstdint>
#include <initializer_list>

// ---- Borders and ranges -------------------------------------------------------------------

enum TKelpBorder : uint8_t { mLeft, mTop, mRight, mBottom };

// A set of TKelpBorder: bit 0 mLeft, bit 1 mTop, bit 2 mRight, bit 3 mBottom.
enum class TKelpBorders : uint8_t {};

constexpr TKelpBorders kpBorders(std::initializer_list<TKelpBorder> borders) noexcept {
  uint8_t bits = 0;
  for (TKelpBorder border : borders)
    bits = static_cast<uint8_t>(bits | (1u << border));
  return static_cast<TKelpBorders>(bits);
}
constexpr TKelpBorders kpAllBorders = kpBorders({mLeft, mTop, mRight, mBottom});
constexpr TKelpBorders operator|(TKelpBorders a, TKelpBorders b) noexcept {
  return static_cast<TKelpBorders>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool kpHasBorder(TKelpBorders set, TKelpBorder border) noexcept {
  return (static_cast<uint8_t>(set) & (1u << border)) != 0;
}

// Two values, start and finish: text ranges, selections, minimum and maximum scans.
struct TKelpRange {
  int32_t Start = 0;
  int32_t Finish = 0;
  static constexpr TKelpRange Create(int32_t a, int32_t b) noexcept { return TKelpRange{a, b}; }
  bool operator==(const TKelpRange&) const = default;
};

// ---- Rectangles and margins ---------------------------------------------------------------

constexpr int kpRectWidth(const RECT& r) noexcept { return r.right - r.left; }
constexpr int kpRectHeight(const RECT& r) noexcept { return r.bottom - r.top; }

// R grows to cover R2 (no test for empty rectangles).
void kpRectUnion(RECT& r, const RECT& r2);
// Left := floor((Left + Right - Width) / 2), an odd difference rounding towards minus infinity;
// Right := Left + Width. The vertical form does the same with Top, Bottom and Height.
void kpRectCenterHorz(RECT& r, int width);
void kpRectCenterVert(RECT& r, int height);
void kpRectCenter(RECT& r, SIZE size);
// Every side moves inwards by its margin.
void kpRectDeflate(RECT& r, const RECT& margins);
RECT kpRectContent(const RECT& r, const RECT& margins);  // a deflated copy
// Only the sides in Borders move inwards, by their margin or by Value.
void kpRectDeflateBorders(RECT& r, const RECT& margins, TKelpBorders borders);
void kpRectDeflateBordersBy(RECT& r, int value, TKelpBorders borders);
RECT kpMarginsAll(int value);
// The margins that deflate Outer to Inner.
RECT kpMarginsBetween(const RECT& outer, const RECT& inner);
RECT kpRectFromSize(SIZE size);  // (0, 0, cx, cy)
RECT kpSizeToRect(SIZE size);    // the same
RECT kpRectFromPointSize(POINT origin, SIZE size);
SIZE kpSquareSize(int value);
bool kpRectSameSize(const RECT& r1, const RECT& r2);
// Mirrors R horizontally inside Parent (right-to-left layout), keeping its width.
void kpRectMirror(RECT& r, const RECT& parent);
// Every coordinate := kpMulDiv(coordinate, Numerator, Denominator).
void kpRectScale(RECT& r, int numerator, int denominator);
RECT kpRectOffset(const RECT& r, POINT delta);

// ---- Strips -------------------------------------------------------------------------------

// Sides of the strip routines, an order of their own.
constexpr int kpStripLeft = 0;
constexpr int kpStripRight = 1;
constexpr int kpStripTop = 2;
constexpr int kpStripBottom = 3;

// The band of R of thickness Size along Side; any other Side gives R.
RECT kpRectStrip(const RECT& r, int side, int size);
// A band across R at a coordinate: left from Position to Position + Size, right from
// Position - Size to Position (both with R's Top and Bottom); top and bottom likewise vertically
// with R's Left and Right. Any other Side gives R.
RECT kpRectStripAt(const RECT& r, int side, int position, int size);

// A div B, plus 1 when there is a remainder; 0 when A <= 0 or B = 0 (tile counts).
int kpDivCeil(int a, int b);

// ---- Fitting and framed textures ----------------------------------------------------------

// How a picture occupies a box.
constexpr uint8_t kpResizeNone = 0;         // its own size
constexpr uint8_t kpResizeStretch = 1;      // the box's size
constexpr uint8_t kpResizeFit = 2;          // scaled by the smaller ratio
constexpr uint8_t kpResizeShrinkToFit = 3;  // as fit when larger than the box, else its own size
constexpr uint8_t kpResizeFill = 4;         // scaled by the larger ratio

// The rectangle that a Width x Height picture occupies in Bounds by Mode (any other value is
// kpResizeNone); sizes round to the nearest integer, halves to the even one. A picture without
// area gives a size of 0 x 0. With Center the result is centred in Bounds, otherwise it keeps
// Bounds' top-left corner.
RECT kpRectProportionalResize(const RECT& bounds, int width, int height, uint8_t mode, bool center);

// The texture layout mode in which the centre of a framed texture keeps its size in Source.
constexpr uint8_t kpLayoutKeepCenter = 2;

// The nine parts of a framed texture in Bounds: 0 top-left corner, 1 left edge, 2 bottom-left
// corner, 3 top edge, 4 bottom edge, 5 right edge, 6 top-right corner, 7 bottom-right corner,
// 8 centre (Bounds deflated by the margins). With kpLayoutKeepCenter the margins are first
// shared out so that the centre is as large as Source deflated by the given margins.
void kpRectSplitNineParts(RECT (&parts)[9], const RECT& margins, const RECT& bounds, const RECT& source, uint8_t mode);

// ---- World transforms ---------------------------------------------------------------------

XFORM kpXForm(float m11, float m12, float m21, float m22, float dx, float dy);
XFORM kpXFormScale(float scaleX, float scaleY);
XFORM kpXFormTranslate(float dx, float dy);
