/*
 * Draws with the kp drawing routines on small 32-bit DIBs and checks the result pixel by pixel. A
 * sheet starts with one paper value in all its pixels, so a test can tell what was painted from
 * what was left alone. The sheet turns its pixels into text pictures, one string per pixel row,
 * which ExpectRows compares with the picture a case gives. Table cases get a new sheet each, so
 * neither paint nor canvas state passes from one case to the next. Where a test sets pixels
 * directly, it does so before drawing on that sheet, and reads flush GDI first.
 */
#include "Kelp.Graphics.Draw.h"

#include "Kelp.Graphics.h"
#include "GraphicsTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// TColor keeps red in its low byte, so 0x0000FF is red. TAlphaColor has it the other way round,
// with blue in the low byte.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
// The members go blue, green, red, alpha. The four values differ and none is 0 or 255, so a change
// in just one channel, alpha included, is noticed.
constexpr TKelpPixel32 kPaper{0x11, 0x22, 0x33, 0x44};  // what every pixel holds before drawing

// A DIB whose pixels all start as kPaper, drawn on through its canvas.
class TSheet {
public:
  TSheet(int width, int height) : FDib(MakeOwned<TKelpDib>(width, height)) {
    // Written into the bits and not painted through GDI, which would leave alpha 0 instead of the
    // paper's 0x44.
    std::fill(FDib->Pixels(), FDib->Pixels() + FDib->Count(), kPaper);
  }

  TKelpDib* Dib() const { return FDib.get(); }
  TCanvas* Canvas() const { return FDib->GetCanvas(); }
  HDC DC() const { return FDib->DC(); }
  // GDI may hold calls back in a batch; the flush makes them reach the bits before the read. Row 0
  // is the top row: on a sheet 5 wide, (1, 2) is pixel 2 * 5 + 1 = 11. The position is not
  // checked, so it must lie on the sheet.
  TKelpPixel32 At(int x, int y) const {
    GdiFlush();
    return FDib->Pixels()[y * FDib->Width() + x];
  }
  // One text row per pixel row: 'X' where the pixel has Color's RGB, '.' where it still holds the
  // paper, '?' for anything else.
  std::vector<std::string> Rows(TColor color) const {
    std::vector<std::string> rows;
    for (int y = 0; y < FDib->Height(); ++y) {
      std::string row;
      for (int x = 0; x < FDib->Width(); ++x) {
        const TKelpPixel32 pixel = At(x, y);
        // The colour is compared without alpha, because GDI drawing leaves alpha 0 and an opaque
        // GDI+ drawing leaves 255. The paper is compared with alpha, so a paper pixel whose alpha
        // alone changed becomes '?'.
        row += pixel.Rgb() == uint32_t(TKelpPixel32::Create(color, 0).Rgb()) ? 'X' : pixel == kPaper ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

private:
  TOwned<TKelpDib> FDib;
};

// Compares the pictures in printed form, so a single mismatch shows both of them whole in the
// failure message.
void ExpectRows(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  EXPECT_EQ(testing::PrintToString(expected), testing::PrintToString(actual));
}

// One drawing on a 5 x 4 sheet and the red pixels it leaves; the clip region is put back.
struct TDrawingRow {
  const char* Name;
  // A plain function pointer is enough: the cases' lambdas capture nothing and work on the canvas
  // alone.
  void (*Draw)(TCanvas* canvas);
  std::vector<std::string> Expected;
};

// Reads back kRed only, so a case that should show something has to draw in it. The clip check
// after each case catches a routine that narrows the clipping for its work and leaves it so.
void ExpectDrawings(const std::vector<TDrawingRow>& rows) {
  for (const TDrawingRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSheet sheet(5, 4);
    row.Draw(sheet.Canvas());
    ExpectRows(row.Expected, sheet.Rows(kRed));
    EXPECT_FALSE(HasClipRegion(sheet.DC()));
  }
}

// ---- Fills and frames ---------------------------------------------------------------------------

TEST(KelpGraphicsDraw, FillsAndFramesColourExactlyTheirBands) {
  // The last argument of the frame calls is the thickness, and the right and bottom edges of a
  // RECT are exclusive: {1, 0, 5, 4} covers columns 1 to 4.
  ExpectDrawings({
      {"frame in clNone changes nothing",
       [](TCanvas* c) { kpDrawFrame(c, RECT{0, 0, 5, 4}, clNone, 1); },
       {".....", ".....", ".....", "....."}},
      {"fill in clNone changes nothing",
       [](TCanvas* c) { kpFillRect(c, RECT{0, 0, 5, 4}, clNone); },
       {".....", ".....", ".....", "....."}},
      {"top border only, two thick",
       [](TCanvas* c) { kpDrawFrameBorders(c, RECT{0, 0, 5, 4}, kRed, kpBorders({mTop}), 2); },
       {"XXXXX", "XXXXX", ".....", "....."}},
      {"left and bottom borders",
       [](TCanvas* c) { kpDrawFrameBorders(c, RECT{0, 0, 5, 4}, kRed, kpBorders({mLeft, mBottom}), 1); },
       {"X....", "X....", "X....", "XXXXX"}},
      {"all borders inside a part of the sheet",
       [](TCanvas* c) { kpDrawFrame(c, RECT{1, 0, 5, 4}, kRed, 1); },
       {".XXXX", ".X..X", ".X..X", ".XXXX"}},
      // Thicker than half the rectangle: nothing is left inside, so all of it is frame.
      {"a frame thicker than the rectangle fills it",
       [](TCanvas* c) { kpDrawFrame(c, RECT{0, 0, 3, 3}, kRed, 2); },
       {"XXX..", "XXX..", "XXX..", "....."}},
      {"a clear brush still fills",
       [](TCanvas* c) {
         // A clear brush paints nothing in GDI, so the fill must depend on the colour it is given
         // and not on the style the canvas's brush happens to have.
         c->Brush()->SetStyle(bsClear);
         kpFillRect(c, RECT{2, 1, 4, 3}, kRed);
       },
       {".....", "..XX.", "..XX.", "....."}},
  });
}

// Fills the same logical rectangle with the window origin unmoved and moved. The pattern has to
// start at the rectangle's own corner both times, and the brush origin set by the caller has to be
// back afterwards.
TEST(KelpGraphicsDraw, PatternIsAnchoredAtTheRectangleWhateverTheWindowOrigin) {
  for (POINT shift : {POINT{0, 0}, POINT{3, 1}}) {
    SCOPED_TRACE(std::to_string(shift.x) + "," + std::to_string(shift.y));
    TSheet sheet(9, 6);
    HDC dc = sheet.Canvas()->Handle();
    POINT brushOrigin{};
    // An origin other than the default (0, 0) serves two checks: it would shift the pattern if the
    // fill relied on it, and its return can be told from a plain reset.
    SetBrushOrgEx(dc, 1, 1, &brushOrigin);
    {
      TKelpWindowOrgShift origin(dc, shift.x, shift.y);
      // Logical (1, 1) is the device pixel (1 + shift.x, 1 + shift.y).
      kpFillRectWithPattern(dc, RECT{1, 1, 7, 5}, kGreen, kRed, 2);
    }
    GetBrushOrgEx(dc, &brushOrigin);
    EXPECT_EQ(1, brushOrigin.x);
    EXPECT_EQ(1, brushOrigin.y);

    // Cells are 2 x 2, counted from the rectangle's corner, and red where the cell's column plus
    // row is even. At x = 2, y = 0 the sum is 1 + 0, so green; at x = 2, y = 2 it is 1 + 1, so red
    // again.
    std::vector<std::string> expected(6, std::string(9, '.'));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        expected[1 + shift.y + y][1 + shift.x + x] = ((x / 2 + y / 2) % 2 == 0) ? 'X' : 'g';
    // Rows knows one colour at a time and shows green as '?' when asked for red. The second
    // reading, asked for green, tells where to put 'g' in the first, and a pixel of neither colour
    // stays visible as a mismatch.
    std::vector<std::string> actual = sheet.Rows(kRed);
    const std::vector<std::string> green = sheet.Rows(kGreen);
    for (size_t y = 0; y < actual.size(); ++y)
      for (size_t x = 0; x < actual[y].size(); ++x)
        if (green[y][x] == 'X')
          actual[y][x] = 'g';
    ExpectRows(expected, actual);
  }
}

// Zero and a negative cell size are both tried. Not even one of the two colours may be laid down
// as a ground, so the sheet stays all paper.
TEST(KelpGraphicsDraw, PatternWithoutCellsDrawsNothing) {
  TSheet sheet(4, 4);
  kpFillRectWithPattern(sheet.Canvas()->Handle(), RECT{0, 0, 4, 4}, kGreen, kRed, 0);
  kpFillRectWithPattern(sheet.Canvas()->Handle(), RECT{0, 0, 4, 4}, kGreen, kRed, -3);
  ExpectRows({"....", "....", "....", "...."}, sheet.Rows(kRed));
}

TEST(KelpGraphicsDraw, FocusRectIsADottedFrameInTheFocusColour) {
  TSheet sheet(7, 5);
  TCanvas* canvas = sheet.Canvas();
  // A solid ground, so that the gaps between the dots can be checked against a known colour; it
  // appears as '?' in the picture below.
  kpFillRect(canvas, RECT{0, 0, 7, 5}, kGreen);
  // A frame pixel is red when its distance from the corner (1, 0), across plus down, is even. (3,
  // 0) is 2 away and red; (6, 0) is 5 away and keeps the ground; (6, 1) is 6 away and red.
  kpDrawFocusRect(canvas, RECT{1, 0, 7, 5}, kRed);
  ExpectRows({"?X?X?X?", "??????X", "?X?????", "??????X", "?X?X?X?"}, sheet.Rows(kRed));
  // The gaps keep the colour that was at the frame's corner, and the inside is left alone.
  EXPECT_EQ(TKelpPixel32::Create(kGreen, 0).Rgb(), sheet.At(2, 0).Rgb());
  EXPECT_EQ(TKelpPixel32::Create(kGreen, 0).Rgb(), sheet.At(3, 2).Rgb());
  EXPECT_FALSE(HasClipRegion(sheet.DC()));

  TSheet none(4, 4);
  kpDrawFocusRect(none.Canvas(), RECT{0, 0, 4, 4}, clNone);
  ExpectRows({"....", "....", "....", "...."}, none.Rows(kRed));

  // clDefault stands for the canvas's font colour, so the font is made red first. (0, 0) and (2,
  // 0) are both dots, being 0 and 2 away from the corner.
  TSheet byFont(4, 4);
  byFont.Canvas()->Font()->SetColor(kRed);
  kpDrawFocusRect(byFont.Canvas(), RECT{0, 0, 4, 4}, clDefault);
  EXPECT_EQ(TKelpPixel32::Create(kRed, 0).Rgb(), byFont.At(0, 0).Rgb());
  EXPECT_EQ(TKelpPixel32::Create(kRed, 0).Rgb(), byFont.At(2, 0).Rgb());
}

// ---- Arrows -------------------------------------------------------------------------------------

TEST(KelpGraphicsDraw, ArrowSizes) {
  struct TRow {
    int Kind;
    int Dpi;
    SIZE Expected;
  };
  // The long side is twice the short one less 1, which lets the arrow end in a single pixel: 4
  // gives 7 at 96 dpi, and 4 * 1.5 = 6 gives 11 at 144. Kinds 4 and -1 are no arrows and have size
  // 0 x 0.
  const TRow rows[] = {
      {kpArrowLeft, 96, {4, 7}},  {kpArrowLeft, 144, {6, 11}}, {kpArrowRight, 96, {4, 7}},
      {kpArrowUp, 96, {7, 4}},    {kpArrowDown, 144, {11, 6}}, {4, 96, {0, 0}},
      {-1, 96, {0, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Kind) + " at " + std::to_string(row.Dpi));
    const SIZE size = kpGetArrowSize(row.Kind, row.Dpi);
    EXPECT_EQ(row.Expected.cx, size.cx);
    EXPECT_EQ(row.Expected.cy, size.cy);
  }
}

TEST(KelpGraphicsDraw, ArrowsShrinkFromTheBackOfTheirBoxToTheTip) {
  struct TRow {
    int Kind;
    RECT Rect;
    std::vector<std::string> Expected;
  };
  // At 96 dpi the lines from back to tip are 7, 5, 3 and 1 pixels long, one pixel less at either
  // end each time. Left and right arrows are centred by the same rule, so they begin at column 1.
  // Kind 9 is no arrow and leaves the paper.
  const TRow rows[] = {
      {kpArrowDown, {0, 0, 7, 4}, {"XXXXXXX", ".XXXXX.", "..XXX..", "...X...", ".......", ".......", "......."}},
      // Centred in a larger rectangle: the 4-pixel side starts at floor((7 - 4) / 2) = 1.
      {kpArrowDown, {0, 0, 7, 7}, {".......", "XXXXXXX", ".XXXXX.", "..XXX..", "...X...", ".......", "......."}},
      {kpArrowUp, {0, 0, 7, 7}, {".......", "...X...", "..XXX..", ".XXXXX.", "XXXXXXX", ".......", "......."}},
      {kpArrowRight, {0, 0, 7, 7}, {".X.....", ".XX....", ".XXX...", ".XXXX..", ".XXX...", ".XX....", ".X....."}},
      {kpArrowLeft, {0, 0, 7, 7}, {"....X..", "...XX..", "..XXX..", ".XXXX..", "..XXX..", "...XX..", "....X.."}},
      {9, {0, 0, 7, 7}, std::vector<std::string>(7, ".......")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Kind) + " in " + std::to_string(row.Rect.bottom) + " rows");
    TSheet sheet(7, 7);
    kpDrawArrow(sheet.Canvas(), row.Rect, kRed, row.Kind, 96);
    ExpectRows(row.Expected, sheet.Rows(kRed));
  }
}

// ---- Alpha fills and frames ----------------------------------------------------------------------

constexpr TAlphaColor kOpaqueRed = TAlphaColor::FromARGB(255, 255, 0, 0);

// None and Default count as no colour here, also with a corner radius of 2. A gradient with clNone
// at one end does not fade out: it is filled evenly with the other colour.
TEST(KelpGraphicsDraw, AlphaFillsAndFramesCoverTheirBands) {
  ExpectDrawings({
      {"None draws nothing", [](TCanvas* c) { kpFillRectAlpha(c, RECT{0, 0, 5, 4}, TAlphaColor::None, 0); },
       {".....", ".....", ".....", "....."}},
      {"Default draws nothing", [](TCanvas* c) { kpFillRectAlpha(c, RECT{0, 0, 5, 4}, TAlphaColor::Default, 2); },
       {".....", ".....", ".....", "....."}},
      {"an opaque fill", [](TCanvas* c) { kpFillRectAlpha(c, RECT{1, 1, 4, 3}, kOpaqueRed, 0); },
       {".....", ".XXX.", ".XXX.", "....."}},
      {"top border only, two thick",
       [](TCanvas* c) { kpDrawFrameBordersAlpha(c, RECT{0, 0, 5, 4}, kOpaqueRed, kpBorders({mTop}), 2); },
       {"XXXXX", "XXXXX", ".....", "....."}},
      {"all borders", [](TCanvas* c) { kpDrawFrameAlpha(c, RECT{0, 0, 5, 4}, kOpaqueRed, 1); },
       {"XXXXX", "X...X", "X...X", "XXXXX"}},
      {"a frame in Default draws nothing",
       [](TCanvas* c) { kpDrawFrameAlpha(c, RECT{0, 0, 5, 4}, TAlphaColor::Default, 1); },
       {".....", ".....", ".....", "....."}},
      {"gradient of equal colours", [](TCanvas* c) { kpFillRectGradient(c, RECT{0, 0, 5, 2}, kRed, kRed, true); },
       {"XXXXX", "XXXXX", ".....", "....."}},
      {"gradient from clNone", [](TCanvas* c) { kpFillRectGradient(c, RECT{0, 2, 5, 4}, clNone, kRed, false); },
       {".....", ".....", "XXXXX", "XXXXX"}},
      {"gradient to clNone", [](TCanvas* c) { kpFillRectGradient(c, RECT{0, 0, 2, 4}, kRed, clNone, false); },
       {"XX...", "XX...", "XX...", "XX..."}},
  });
}

TEST(KelpGraphicsDraw, RoundedFillLeavesTheCornersAndAGradientRunsBetweenItsColours) {
  TSheet rounded(12, 12);
  kpFillRectAlpha(rounded.Canvas(), RECT{0, 0, 12, 12}, kOpaqueRed, 4);
  // With a radius of 4 the outermost corner pixels lie outside the curve and keep the paper, while
  // the middle takes the full colour with alpha 255.
  EXPECT_EQ(kPaper, rounded.At(0, 0));
  EXPECT_EQ(kPaper, rounded.At(11, 11));
  EXPECT_EQ((TKelpPixel32{0, 0, 255, 255}), rounded.At(6, 6));

  TSheet gradient(3, 10);
  kpFillRectGradient(gradient.Canvas(), RECT{0, 0, 3, 10}, clBlack, clWhite, true);
  // Starts below 0 so that a black first row passes. Later rows may repeat the brightness of the
  // row before but not fall below it.
  int previous = -1;
  for (int y = 0; y < 10; ++y) {
    const TKelpPixel32 pixel = gradient.At(1, y);
    EXPECT_EQ(pixel, gradient.At(0, y)) << "row " << y << " is one colour";
    EXPECT_GE(int(pixel.R), previous) << "row " << y;
    previous = pixel.R;
  }
  // How the render interpolates is its own; the ends lie near their colours.
  EXPECT_LT(gradient.At(0, 0).R, 64);
  EXPECT_GT(gradient.At(0, 9).R, 192);
}

// At 144 dpi the long side is 11 pixels, more than the 9 of the sheet, so the two routines must
// also agree on how the arrow overhangs its rectangle.
TEST(KelpGraphicsDraw, AlphaArrowCoversThePixelsOfThePlainOne) {
  for (int kind : {kpArrowLeft, kpArrowRight, kpArrowUp, kpArrowDown}) {
    SCOPED_TRACE(kind);
    TSheet plain(9, 9);
    kpDrawArrow(plain.Canvas(), RECT{0, 0, 9, 9}, kRed, kind, 144);
    TSheet alpha(9, 9);
    kpDrawArrowAlpha(alpha.Canvas(), RECT{0, 0, 9, 9}, kOpaqueRed, kind, 144);
    ExpectRows(plain.Rows(kRed), alpha.Rows(kRed));
  }
}

TEST(KelpGraphicsDraw, SelectionRectIsATranslucentFieldInAnOpaqueFrame) {
  TSheet sheet(6, 5);
  const TKelpPixel32 black{0, 0, 0, 0};
  // Transparent black makes the blended values easy to work out; over the paper, its own colour
  // and alpha would be mixed in.
  std::fill(sheet.Dib()->Pixels(), sheet.Dib()->Pixels() + sheet.Dib()->Count(), black);
  // The alpha of 7 in the given colour has no effect: the frame comes out with 255 and the field
  // with 100. In the field blue is 255 * 100 / 255 = 100, being premultiplied.
  kpDrawSelectionRect(sheet.Canvas(), RECT{0, 0, 6, 5}, TAlphaColor::FromARGB(7, 0, 0, 255));
  EXPECT_EQ((TKelpPixel32{255, 0, 0, 255}), sheet.At(0, 0));
  EXPECT_EQ((TKelpPixel32{255, 0, 0, 255}), sheet.At(5, 2));
  // Alpha 100 over transparent black, premultiplied; GDI+ may round one step down.
  const TKelpPixel32 inside = sheet.At(2, 2);
  EXPECT_NEAR(100, inside.A, 1);
  EXPECT_NEAR(100, inside.B, 1);
  EXPECT_EQ(0, inside.R);

  TSheet empty(3, 3);
  // Left equals right, so the rectangle is empty and not even a frame line may appear.
  kpDrawSelectionRect(empty.Canvas(), RECT{1, 1, 1, 3}, kOpaqueRed);
  ExpectRows({"...", "...", "..."}, empty.Rows(kRed));
}

TEST(KelpGraphicsDraw, ColorPreviewOfDefaultShowsAGreyQuestionMarkOnWhite) {
  TSheet sheet(21, 21);
  TCanvas* canvas = sheet.Canvas();
  canvas->Font()->SetName(L"Arial");
  canvas->Font()->SetHeight(-12);
  // Red and the clear brush are settings the preview has to work around: a question mark in the
  // font's colour would fail the grey check, and the font must be red again afterwards.
  canvas->Font()->SetColor(kRed);
  canvas->Brush()->SetStyle(bsClear);
  kpDrawColorPreview(canvas, RECT{0, 0, 21, 21}, TAlphaColor::Default);
  EXPECT_EQ(kRed, canvas->Font()->Color());
  EXPECT_EQ(0x808080u, sheet.At(0, 10).Rgb());
  EXPECT_EQ(0xFFFFFFu, sheet.At(1, 10).Rgb());
  // Starts inside out, so the first pixel with ink sets all four sides. Right and bottom are kept
  // exclusive by the + 1.
  RECT ink{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  // Begins at 2 to pass the grey frame in column 0 and the white one in column 1.
  for (int y = 2; y < 19; ++y)
    for (int x = 2; x < 19; ++x) {
      const TKelpPixel32 pixel = sheet.At(x, y);
      // Equal channels allow smoothed edges but neither the red of the canvas's font nor the
      // coloured fringes of subpixel smoothing.
      ASSERT_TRUE(pixel.R == pixel.G && pixel.G == pixel.B) << "grey at " << x << "," << y;
      if (pixel.Rgb() != 0xFFFFFF)
        ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
               std::max<LONG>(ink.bottom, y + 1)};
    }
  ASSERT_LT(ink.left, ink.right) << "the question mark has ink";
  // Left plus right is twice the middle of the ink, 21 when it is centred on 21 pixels. A
  // tolerance of 4 lets the middle be 2 pixels off, and 6 lets it be 3 off vertically.
  EXPECT_NEAR(21, ink.left + ink.right, 4);
  EXPECT_NEAR(21, ink.top + ink.bottom, 6);
}

TEST(KelpGraphicsDraw, ColorPreviewShowsTheColourOverACheckerAndKeepsLaterPaintOut) {
  TSheet sheet(16, 16);
  TCanvas* canvas = sheet.Canvas();
  kpDrawColorPreview(canvas, RECT{2, 2, 14, 14}, TAlphaColor::FromARGB(128, 255, 0, 0));
  // The inner area starts at (4, 4): its first 4-pixel cell is light grey, the next white.
  const TKelpPixel32 onGrey = sheet.At(5, 5);
  const TKelpPixel32 onWhite = sheet.At(9, 5);
  // Half-transparent red keeps some of what is below it: more red than green over the grey, and
  // more green over the white than over the grey. (9, 9) is in cell (1, 1), which is grey like
  // cell (0, 0).
  EXPECT_GT(onGrey.R, onGrey.G);
  EXPECT_GT(onWhite.G, onGrey.G);
  EXPECT_EQ(onGrey, sheet.At(9, 9));

  std::vector<TKelpPixel32> before;
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x)
      before.push_back(sheet.At(x, y));
  // Covers the whole sheet, yet the swatch must not change, as the preview takes its rectangle out
  // of the canvas's clipping. Pixels outside, such as (0, 0), do turn green.
  kpFillRect(canvas, RECT{0, 0, 16, 16}, kGreen);
  std::vector<TKelpPixel32> after;
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x)
      after.push_back(sheet.At(x, y));
  EXPECT_EQ(before, after);
  EXPECT_EQ(TKelpPixel32::Create(kGreen, 0).Rgb(), sheet.At(0, 0).Rgb());
  EXPECT_EQ(TKelpPixel32::Create(kGreen, 0).Rgb(), sheet.At(15, 8).Rgb());
}

// GDI leaves alpha 0 in a DIB; a swatch drawn with GDI and then blended with its per-pixel alpha
// would wrap its colours (white over grey 128 came out 127). Its GDI-drawn pixels are made opaque,
// as far as the clipping let GDI draw.
TEST(KelpGraphicsDraw, ASwatchOnADibBlendsWithoutWrapping) {
  TOwned<TKelpDib> swatch = MakeOwned<TKelpDib>(16, 16);
  // Cuts a 4 x 4 hole into the swatch's corner. GDI draws nothing there, so making the swatch
  // opaque must pass over those pixels and leave their alpha at 0.
  ExcludeClipRect(swatch->GetCanvas()->Handle(), 2, 2, 6, 6);
  kpDrawColorPreview(swatch->GetCanvas(), RECT{2, 2, 14, 14}, TAlphaColor::FromARGB(128, 255, 0, 0));
  TSheet grey(16, 16);
  std::fill(grey.Dib()->Pixels(), grey.Dib()->Pixels() + 256, TKelpPixel32{128, 128, 128, 255});
  GdiFlush();
  swatch->DrawBlend(grey.Canvas(), swatch->GetClientRect(), 255, false);
  GdiFlush();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const TKelpPixel32 drawn = swatch->Pixels()[y * 16 + x];
      const bool clippedAway = x >= 2 && x < 6 && y >= 2 && y < 6;
      const bool inSwatch = x >= 2 && x < 14 && y >= 2 && y < 14 && !clippedAway;
      ASSERT_EQ(inSwatch ? 255 : 0, drawn.A) << x << "," << y;
      // With alpha 255 the blend amounts to a copy, and with alpha 0 it leaves the ground as it
      // was; no pixel may hold anything between the two.
      const TKelpPixel32 expected = inSwatch ? drawn : TKelpPixel32{128, 128, 128, 255};
      ASSERT_EQ(expected, grey.At(x, y)) << x << "," << y;
    }
  EXPECT_EQ(0xFFFFFFu, grey.At(3, 8).Rgb());  // the white frame
  EXPECT_EQ(0x808080u, grey.At(2, 8).Rgb());  // the grey one
}

// ---- Blits --------------------------------------------------------------------------------------

TEST(KelpGraphicsDraw, TileBltRepeatsTheSourceAndCutsTheLastTiles) {
  struct TRow {
    const char* Name;
    RECT Source;
    RECT Dest;
  };
  const TRow rows[] = {
      {"three columns of ten, the third cut after five", {0, 0, 10, 1}, {0, 0, 25, 1}},
      {"a part of the source into a part of the sheet", {1, 1, 4, 3}, {2, 1, 9, 6}},
      {"a source larger than the destination", {0, 0, 10, 3}, {1, 0, 4, 2}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSheet source(10, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x)
        source.Dib()->Pixels()[y * 10 + x] = TKelpPixel32{uint8_t(x), uint8_t(y), 0x80, 0};
    TSheet dest(26, 7);
    kpTileBlt(dest.DC(), source.DC(), row.Dest, row.Source);
    EXPECT_FALSE(HasClipRegion(dest.DC()));

    const int width = row.Source.right - row.Source.left;
    const int height = row.Source.bottom - row.Source.top;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 26; ++x) {
        const bool inside = PtInRect(&row.Dest, POINT{x, y}) != FALSE;
        // The position within the destination wraps at the source's size. In the second case,
        // destination (6, 4) takes column 1 + (6 - 2) % 3 = 2 and row 1 + (4 - 1) % 2 = 2.
        const TKelpPixel32 expected =
            inside ? source.At(row.Source.left + (x - row.Dest.left) % width, row.Source.top + (y - row.Dest.top) % height)
                   : kPaper;
        ASSERT_EQ(expected, dest.At(x, y)) << "at " << x << "," << y;
      }
  }
}

TEST(KelpGraphicsDraw, TileBltOfEmptyRectanglesAndStretchBlt) {
  TSheet source(2, 1);
  source.Dib()->Pixels()[0] = TKelpPixel32{1, 2, 3, 4};
  source.Dib()->Pixels()[1] = TKelpPixel32{5, 6, 7, 8};
  TSheet dest(4, 1);
  // A source 0 pixels wide can fill nothing however often it is repeated, so the call has to
  // return without drawing; the next one has an empty destination instead.
  kpTileBlt(dest.DC(), source.DC(), RECT{0, 0, 4, 1}, RECT{0, 0, 0, 1});
  kpTileBlt(dest.DC(), source.DC(), RECT{0, 0, 0, 1}, RECT{0, 0, 2, 1});
  EXPECT_EQ(kPaper, dest.At(0, 0));

  // Two pixels become four, each simply doubled without mixing, and alpha is copied along with the
  // colours.
  kpStretchBlt(dest.DC(), source.DC(), RECT{0, 0, 4, 1}, RECT{0, 0, 2, 1});
  const TKelpPixel32 expected[] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7, 8}, {5, 6, 7, 8}};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(expected[x], dest.At(x, 0)) << "at " << x;
}

}  // namespace
