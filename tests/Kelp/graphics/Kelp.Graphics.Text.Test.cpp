/*
 * Checks the text measuring, shortening and drawing functions against plain GDI calls and against
 * pixels drawn into a bitmap in memory. Each test draws or measures on its own white page, so
 * whatever is not white afterwards came from the call under test. Measuring tests take their
 * expected values from GDI and add the width correction where it applies; drawing tests compare
 * two pages or look at the bounds and colours of the ink. Tests that depend on the Wine answer
 * swap the global hook for a scope, and this has to happen before the first measurement.
 */
#include "Kelp.Graphics.Text.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.h"
#include "Kelp.Host.h"
#include "GraphicsTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <string>

namespace {

// TColor keeps blue in the high byte, while Rgb() of a pixel has it in the low byte, so this
// colour is read back as 0x0000FF in BlueSpan.
constexpr TColor kTextBlue = 0xFF0000;

bool FakeWine() { return true; }
bool FakeWindows() { return false; }

// The host's Wine answer for a scope.
class TWineAnswer {
public:
  // The old hook is saved before it is replaced, and the destructor puts it back. Nested scopes
  // therefore unwind correctly, and a failed ASSERT that leaves the test early restores it too.
  explicit TWineAnswer(bool isWine) : FSaved(kpHostIsWine) { kpHostIsWine = isWine ? FakeWine : FakeWindows; }
  ~TWineAnswer() { kpHostIsWine = FSaved; }
  // A copy would write the saved hook back a second time, possibly after another scope has set its
  // own.
  TWineAnswer(const TWineAnswer&) = delete;
  TWineAnswer& operator=(const TWineAnswer&) = delete;

private:
  TKelpHostIsWine FSaved;
};

// White paper with black text in a clear brush.
class TPage {
public:
  TPage(int width, int height) : FDib(MakeOwned<TKelpDib>(width, height)) {
    std::fill(FDib->Pixels(), FDib->Pixels() + FDib->Count(), TKelpPixel32{255, 255, 255, 0});
    TCanvas* canvas = Canvas();
    canvas->Font()->SetName(L"Arial");
    canvas->Font()->SetHeight(-14);
    canvas->Font()->SetColor(clBlack);
    canvas->Brush()->SetStyle(bsClear);
  }

  TCanvas* Canvas() const { return FDib->GetCanvas(); }
  // GDI may batch drawing calls, so the flush is needed before the bitmap memory is read directly.
  // Rows follow each other without padding and nothing checks the range: x and y must lie on the
  // page.
  TKelpPixel32 At(int x, int y) const {
    GdiFlush();
    return FDib->Pixels()[y * FDib->Width() + x];
  }
  // Grey edge pixels from smoothed glyphs count as ink too, not just pure black.
  bool IsInk(int x, int y) const { return At(x, y).Rgb() != 0xFFFFFF; }
  // The bounding box of every pixel that is not white; empty when there is none.
  RECT InkBounds() const {
    // The box starts inside out, so the first ink pixel sets all four edges. Right and bottom are
    // exclusive: a single pixel at (3, 5) gives {3, 5, 4, 6}.
    RECT bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < FDib->Height(); ++y)
      for (int x = 0; x < FDib->Width(); ++x)
        if (IsInk(x, y))
          bounds = {std::min<LONG>(bounds.left, x), std::min<LONG>(bounds.top, y), std::max<LONG>(bounds.right, x + 1),
                    std::max<LONG>(bounds.bottom, y + 1)};
    // The left edge can keep its start value only if no pixel was ink.
    return bounds.left == INT_MAX ? RECT{} : bounds;
  }
  // The other page must be of the same size, since the number of pixels compared comes from this
  // one. One flush is enough for both pages.
  bool SamePixels(const TPage& other) const {
    GdiFlush();
    return std::equal(FDib->Pixels(), FDib->Pixels() + FDib->Count(), other.FDib->Pixels());
  }
  HDC DC() const { return FDib->DC(); }

private:
  TOwned<TKelpDib> FDib;
};

// The reference width straight from GDI, without the correction that the kp functions may add.
SIZE PlainExtent(TCanvas* canvas, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(canvas->Handle(), text.data(), int(text.size()), &size);
  return size;
}

// The expected width correction. The division rounds down, so an average width of 7 gives 3.
int HalfAverageWidth(TCanvas* canvas) {
  TEXTMETRICW metrics{};
  GetTextMetricsW(canvas->Handle(), &metrics);
  return metrics.tmAveCharWidth / 2;
}

// ---- Measuring ----------------------------------------------------------------------------------

TEST(KelpGraphicsText, SizeTakesTheCorrectionOnceUnderWineOrForItalics) {
  struct TRow {
    bool Wine;
    bool Italic;
    bool Corrected;
  };
  // The last row has both reasons for a correction at once and still expects it a single time, not
  // doubled.
  const TRow rows[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Wine ? "Wine" : "Windows") + (row.Italic ? ", italic" : ", plain"));
    TWineAnswer wine(row.Wine);
    TPage page(4, 4);
    TCanvas* canvas = page.Canvas();
    canvas->Font()->SetStyle(row.Italic ? fsItalic : 0);
    const std::wstring text = L"Measured text";
    const SIZE plain = PlainExtent(canvas, text);
    const int correction = row.Corrected ? HalfAverageWidth(canvas) : 0;
    // With a correction of zero, the corrected and uncorrected rows could not be told apart.
    ASSERT_GT(HalfAverageWidth(canvas), 0);

    const SIZE size = kpTextSize(canvas, text);
    EXPECT_EQ(plain.cx + correction, size.cx);
    EXPECT_EQ(plain.cy, size.cy);
    // Four characters carry the same correction as the whole text: it is added per measurement,
    // not per character.
    const SIZE part = kpTextSizeBuffer(canvas, text.data(), 4);
    EXPECT_EQ(PlainExtent(canvas, text.substr(0, 4)).cx + correction, part.cx);
    // Empty text and a negative count measure zero in every row, so the correction must not be
    // added to nothing.
    EXPECT_EQ(0, kpTextSize(canvas, L"").cx);
    EXPECT_EQ(0, kpTextSize(canvas, L"").cy);
    EXPECT_EQ(0, kpTextSizeBuffer(canvas, text.data(), -1).cx);
    EXPECT_EQ(PlainExtent(canvas, L"Qq").cy, kpTextHeight(canvas));

    // DT_CALCRECT resizes the rectangle instead of drawing. With left at 0 the right edge is the
    // width, and only that edge takes the correction.
    RECT calculated{0, 0, 1000, 100};
    kpDrawText(canvas, calculated, text, DT_CALCRECT | DT_SINGLELINE);
    RECT reference{0, 0, 1000, 100};
    DrawTextW(canvas->Handle(), text.data(), int(text.size()), &reference, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(reference.right + correction, calculated.right);
    EXPECT_EQ(reference.bottom, calculated.bottom);

    // Measuring from the font alone, without a canvas, has to agree with the canvas results,
    // correction included.
    const SIZE byFont = kpFontTextSize(canvas->Font(), text);
    EXPECT_EQ(size.cx, byFont.cx);
    EXPECT_EQ(size.cy, byFont.cy);
    EXPECT_EQ(size.cy, kpFontTextHeight(canvas->Font()));
  }
}

TEST(KelpGraphicsText, MultilineSizeBreaksWithinTheWidth) {
  TPage page(4, 4);
  TCanvas* canvas = page.Canvas();
  const std::wstring text = L"one two three four five six";
  const int lineHeight = kpTextHeight(canvas);

  // A width of 0 means no limit, so the text stays on one line.
  const SIZE unbounded = kpTextSizeMultiline(canvas, text, 0);
  EXPECT_EQ(lineHeight, unbounded.cy);
  EXPECT_EQ(kpTextSize(canvas, text).cx, unbounded.cx);

  // Just wide enough for the longest word, so breaks can fall between words but the whole text
  // needs several lines.
  const int narrow = kpTextSize(canvas, L"three").cx + 2;
  const SIZE wrapped = kpTextSizeMultiline(canvas, text, narrow);
  EXPECT_GE(wrapped.cy, 3 * lineHeight);
  // The measured width may include the correction, hence the allowance beyond the limit.
  EXPECT_LE(wrapped.cx, narrow + HalfAverageWidth(canvas));
}

TEST(KelpGraphicsText, DrawTextNeverWritesIntoTheText) {
  TPage page(40, 20);
  const std::wstring text = L"A text far too long for its rectangle";
  const std::wstring copy = text;
  RECT rect{0, 0, 40, 20};
  // DT_MODIFYSTRING together with an ellipsis flag lets DrawText write the shortened string back
  // into its buffer, which must not reach the caller's text.
  kpDrawText(page.Canvas(), rect, text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  EXPECT_EQ(copy, text);
}

TEST(KelpGraphicsText, EllipsizeKeepsWhatFitsBesideTheEllipsis) {
  TPage page(4, 4);
  TCanvas* canvas = page.Canvas();
  const std::wstring original = L"Ellipsized caption";
  const SIZE full = kpTextSize(canvas, original);
  const int ellipsisWidth = kpTextSize(canvas, std::wstring(1, kpEllipsis)).cx;

  {
    SCOPED_TRACE("fits");
    std::wstring text = original;
    // Size goes in as the measured size of the full text and comes out as that of the resulting
    // text. A limit equal to the full width still counts as fitting.
    SIZE size = full;
    EXPECT_EQ(int(original.size()), kpTextEllipsize(canvas, text, size, full.cx));
    EXPECT_EQ(original, text);
    EXPECT_EQ(full.cx, size.cx);
  }
  {
    SCOPED_TRACE("narrower than the ellipsis");
    std::wstring text = original;
    SIZE size = full;
    // No character is kept, yet the text becomes the lone ellipsis and the size reports its real
    // width, which is more than the limit.
    EXPECT_EQ(0, kpTextEllipsize(canvas, text, size, ellipsisWidth / 2));
    EXPECT_EQ(std::wstring(1, kpEllipsis), text);
    EXPECT_EQ(ellipsisWidth, size.cx);
  }
  {
    SCOPED_TRACE("cut in the middle");
    const int maxWidth = full.cx / 2;
    std::wstring text = original;
    SIZE size = full;
    const int kept = kpTextEllipsize(canvas, text, size, maxWidth);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, int(original.size()));
    // The result counts original characters without the ellipsis: 7 would mean "Ellipsi" plus the
    // ellipsis, and the last check below would then try "Ellipsiz".
    EXPECT_EQ(original.substr(0, size_t(kept)) + kpEllipsis, text);
    EXPECT_EQ(kpTextSize(canvas, text).cx, size.cx);
    EXPECT_LE(size.cx, maxWidth);
    // One character more would not have fitted.
    EXPECT_GT(kpTextSize(canvas, original.substr(0, size_t(kept) + 1) + kpEllipsis).cx, maxWidth);
  }
}

// ---- Drawing ------------------------------------------------------------------------------------

TEST(KelpGraphicsText, DrawPlacesALineAtItsAlignedOrigin) {
  struct TRow {
    const char* Name;
    TAlignment Horz;
    TVerticalAlignment Vert;
    bool PreventTopLeftExceed;
    const wchar_t* Text;
  };
  const TRow rows[] = {
      {"left, top", taLeftJustify, taAlignTop, false, L"Aligned"},
      {"right, top", taRightJustify, taAlignTop, false, L"Aligned"},
      {"centre, centre", taCenter, taVerticalCenter, false, L"Aligned"},
      {"left, bottom", taLeftJustify, taAlignBottom, false, L"Aligned"},
      // Wider than the rectangle: right alignment starts left of it unless the guard holds it.
      {"right, too wide", taRightJustify, taAlignTop, false, L"A caption wider than the box"},
      {"right, too wide, guarded", taRightJustify, taAlignTop, true, L"A caption wider than the box"},
  };
  // For a text 50 wide and 16 high, centring gives x = (10 + 90 - 50) / 2 = 25 and y = (5 + 45 -
  // 16) / 2 = 17. A text 100 wide, aligned right, starts at 90 - 100 = -10, and the guard moves
  // that to 10.
  const RECT rect{10, 5, 90, 45};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPage drawn(120, 50);
    kpTextDraw(drawn.Canvas(), row.Text, rect, row.Horz, row.Vert, false, row.PreventTopLeftExceed, false);

    const SIZE size = kpTextSize(drawn.Canvas(), row.Text);
    POINT origin{rect.left, rect.top};
    if (row.Horz == taRightJustify)
      origin.x = rect.right - size.cx;
    if (row.Horz == taCenter)
      origin.x = (rect.left + rect.right - size.cx) / 2;
    if (row.Vert == taAlignBottom)
      origin.y = rect.bottom - size.cy;
    if (row.Vert == taVerticalCenter)
      origin.y = (rect.top + rect.bottom - size.cy) / 2;
    if (row.PreventTopLeftExceed)
      origin = {std::max(origin.x, rect.left), std::max(origin.y, rect.top)};
    TPage expected(120, 50);
    // The same text is put out directly at the computed origin, so a shift of a single pixel makes
    // the two pages differ.
    kpTextOutString(expected.Canvas(), origin.x, origin.y, row.Text, &rect);

    EXPECT_TRUE(drawn.SamePixels(expected));
    const RECT ink = drawn.InkBounds();
    // Two blank pages would also be equal, so this makes sure that something was drawn.
    EXPECT_FALSE(IsRectEmpty(&ink));
    EXPECT_GE(ink.left, rect.left);
    EXPECT_LE(ink.right, rect.right);
  }
}

TEST(KelpGraphicsText, DrawWithEllipsisStaysInsideTheRectangle) {
  TPage page(120, 30);
  const RECT rect{0, 0, 60, 30};
  kpTextDraw(page.Canvas(), L"A caption much wider than sixty pixels", rect, taRightJustify, taAlignTop, true, false,
             false);
  const RECT ink = page.InkBounds();
  EXPECT_FALSE(IsRectEmpty(&ink));
  EXPECT_LE(ink.right, rect.right);
  // A clip region set for the drawing must not stay behind on the device context.
  EXPECT_FALSE(HasClipRegion(page.DC()));
}

TEST(KelpGraphicsText, LineBreaksMakeTwoLinesOnlyWithWordWrap) {
  const std::wstring text = L"ab\r\ncd";
  for (bool wordWrap : {false, true}) {
    SCOPED_TRACE(wordWrap ? "word wrap" : "one line");
    TPage page(100, 60);
    // This splits the two cases: the bottom of the ink is exclusive, so a value up to the line
    // height means that no ink reached a second line.
    const int lineHeight = kpTextHeight(page.Canvas());
    kpTextDraw(page.Canvas(), text, RECT{0, 0, 100, 60}, taLeftJustify, taAlignTop, false, false, wordWrap);
    const RECT ink = page.InkBounds();
    ASSERT_FALSE(IsRectEmpty(&ink));
    if (wordWrap)
      EXPECT_GT(ink.bottom, lineHeight);
    else
      EXPECT_LE(ink.bottom, lineHeight);
  }
}

TEST(KelpGraphicsText, NothingIsDrawnForAnEmptyTextOrAnInvisibleRectangle) {
  // All three calls share one page, so ink from any of them fails the single check at the end.
  TPage page(40, 20);
  kpTextDraw(page.Canvas(), L"", RECT{0, 0, 40, 20}, taCenter, taVerticalCenter, true, false, false);
  kpTextDraw(page.Canvas(), L"Text", RECT{0, 0, 0, 20}, taCenter, taVerticalCenter, true, false, false);
  kpTextDraw(page.Canvas(), L"Text", RECT{50, 0, 90, 20}, taLeftJustify, taAlignTop, false, false, false);
  const RECT ink = page.InkBounds();
  EXPECT_TRUE(IsRectEmpty(&ink));
}

// ---- Highlight ----------------------------------------------------------------------------------

// The columns of row Y whose pixels are pure blue, as a range [first, last + 1); (0, 0) for none.
std::pair<int, int> BlueSpan(const TPage& page, int y, int width) {
  // Only the outermost blue columns are recorded: blue from column 40 to 71 gives (40, 72). A gap
  // between them goes unnoticed here; the pixel loop in the highlight test looks at every column.
  int first = -1;
  int last = -1;
  for (int x = 0; x < width; ++x)
    if (page.At(x, y).Rgb() == 0x0000FF) {  // blue in B, G, R order read as a word
      if (first < 0)
        first = x;
      last = x;
    }
  return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

// Where GDI starts the character Count of Text in a line: the plain extent of the ones before.
int Advance(TCanvas* canvas, const std::wstring& text, int count) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(canvas->Handle(), text.data(), count, &size);
  return size.cx;
}

// The edges are the characters' places in the line, also where measured sizes carry the width
// correction (under Wine, and for italic fonts): a corrected edge sat half a character to the
// right.
TEST(KelpGraphicsText, HighlightFillsTheRangeAndDrawsItsTextInTheHighlightColour) {
  // Wine is forced so that measured widths carry the correction and differ from the real character
  // positions.
  TWineAnswer wine(true);
  struct TRow {
    const char* Name;
    int Start;
    int Finish;
    int ExpectedStart;  // characters before the highlight
    int ExpectedFinish;
  };
  const std::wstring text = L"Hello world";
  // Bounds outside the text are clamped to 0 and 11. An expected finish of 0 stands for no
  // highlight at all.
  const TRow rows[] = {
      {"the second word", 6, 11, 6, 11},
      {"bounds beyond the text", -5, 1000, 0, 11},
      {"an empty range", 3, 3, 0, 0},
      {"a reversed range", 8, 2, 0, 0},
  };
  // The page is wider than the rectangle on both sides, so colour spilling over its left or right
  // edge is seen.
  const int width = 160;
  const RECT rect{4, 2, 150, 30};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPage page(width, 32);
    TCanvas* canvas = page.Canvas();
    kpTextDrawHighlight(canvas, text, rect, taLeftJustify, taAlignTop, false, row.Start, row.Finish, kTextBlue, clWhite);
    // The clip region and the font colour used for the highlighted text must both be undone after
    // the call.
    EXPECT_FALSE(HasClipRegion(page.DC()));
    EXPECT_EQ(clBlack, canvas->Font()->Color());

    const std::pair<int, int> span = BlueSpan(page, rect.bottom - 1, width);  // below the text's ink
    if (row.ExpectedFinish == 0) {
      EXPECT_EQ(0, span.second);
      continue;
    }
    const int left = rect.left + Advance(canvas, text, row.ExpectedStart);
    const int right = rect.left + Advance(canvas, text, row.ExpectedFinish);
    if (row.ExpectedStart > 0) {
      // Proves that a measured width would put the edge elsewhere; otherwise the edge checks below
      // could pass by accident. A start of 0 is left out because no characters measure zero either
      // way.
      ASSERT_GT(kpTextSizeBuffer(canvas, text.data(), row.ExpectedStart).cx, Advance(canvas, text, row.ExpectedStart));
    }
    EXPECT_EQ(left, span.first);
    EXPECT_EQ(right, span.second);
    // Inside the field: blue or the white text (its edges a mix of the two, so blue stays full);
    // outside it: black text on white, shades of grey only.
    bool textInField = false;
    for (int y = rect.top; y < rect.bottom; ++y)
      for (int x = 0; x < width; ++x) {
        const TKelpPixel32 pixel = page.At(x, y);
        if (x >= left && x < right) {
          ASSERT_EQ(255, pixel.B) << "at " << x << "," << y;
          textInField |= pixel.R > 0;
        } else {
          ASSERT_TRUE(pixel.R == pixel.G && pixel.G == pixel.B) << "at " << x << "," << y;
        }
      }
    // A plain blue field would pass the loop above, so some red is needed as proof that the white
    // text was drawn over it.
    EXPECT_TRUE(textInField);
  }
}

TEST(KelpGraphicsText, HighlightEndsWhereTheEllipsisCutsTheText) {
  TPage page(200, 24);
  TCanvas* canvas = page.Canvas();
  const std::wstring text = L"A highlighted caption that is cut";
  const RECT rect{0, 0, kpTextSize(canvas, text).cx / 2, 24};
  std::wstring shortened = text;
  SIZE size = kpTextSize(canvas, text);
  // Shortens a copy the way the drawing is expected to, which tells how many characters remain in
  // front of the ellipsis.
  const int kept = kpTextEllipsize(canvas, shortened, size, rect.right);

  // The range runs to the end of the full text, 33 characters, but the blue must stop after the
  // kept ones and leave the ellipsis out. As the rectangle starts at 0, the advances are page
  // columns directly.
  kpTextDrawHighlight(canvas, text, rect, taLeftJustify, taAlignTop, true, 2, int(text.size()), kTextBlue, clWhite);
  const std::pair<int, int> span = BlueSpan(page, rect.bottom - 1, 200);
  EXPECT_EQ(Advance(canvas, shortened, 2), span.first);
  EXPECT_EQ(Advance(canvas, shortened, kept), span.second);
}

}  // namespace
