/*
 * Checks the text layout renders against real drawing surfaces: measuring, hit testing, bounds and
 * shrinking first, then the pixels that drawing leaves behind. The measuring tests compare a
 * render with what its own canvas reports, while the tests of the block functions use hand-written
 * widths, so their numbers depend on no font. The drawing tests share a page that joins a 32-bit
 * sheet with a render and sets the font before a word is measured and drawn. Renders are made
 * through their class objects, which lets one test body run over both the plain and the 32-bit
 * kind.
 */
#include "Kelp.Graphics.TextLayout.Render.h"

#include "Kelp.Graphics.h"
#include "TestSupport.h"
#include "TextLayoutTestSupport.h"
#include "TextPaintTestSupport.h"

#include <numeric>
#include <string>
#include <vector>

namespace {

const TKelpTextLayoutCanvasRenderClass& CanvasClass() { return TKelpTextLayoutCanvasRenderClass::Instance(); }

// A DIB canvas with a canvas render on it.
class TDibRender {
public:
  TDibRender() : FDib(MakeOwned<TKelpDib>(200, 60)) {
    FDib->GetCanvas()->Font()->SetName(L"Arial");
    FDib->GetCanvas()->Font()->SetHeight(-14);
    // The canvas font is set up before the render exists, because most tests here measure without
    // a SetFont call and compare the result with this font.
    FRender.reset(CanvasClass().Create(FDib->GetCanvas()));
  }

  TKelpDib* Dib() const { return FDib.get(); }
  TKelpTextLayoutCanvasRender* Render() const { return static_cast<TKelpTextLayoutCanvasRender*>(FRender.get()); }

private:
  // The DIB is declared before the render, so the render is destroyed first, while its canvas
  // still exists.
  TOwned<TKelpDib> FDib;
  TOwned<TKelpTextLayoutRender> FRender;
};

// A word over Text (kept alive by the caller) with the given widths, as a measuring leaves it.
TOwned<TKelpTextLayoutBlockText> WordWithWidths(const std::wstring& text, const std::vector<int>& widths) {
  TOwned<TKelpTextLayoutBlockText> block(New<TKelpTextLayoutBlockText>());
  block->Text = text.data();
  block->Length = static_cast<uint16_t>(text.size());
  // Slot 0 holds the number of widths and character i has its width in slot i + 1. The widths {5,
  // 8, 10, 0, 6} are stored as {5, 5, 8, 10, 0, 6} and give a block width of 29.
  block->CharWidths = {static_cast<int>(widths.size())};
  block->CharWidths.insert(block->CharWidths.end(), widths.begin(), widths.end());
  block->VisibleLength = block->Length;
  block->SetWidth(std::accumulate(widths.begin(), widths.end(), 0));
  // A position away from the origin shows whether a result is relative to the word or to the
  // surface. With the height of 16 the word spans 20 to 36 vertically.
  block->Position = {100, 20};
  block->Height = 16;
  return block;
}

TEST(KelpGraphicsTextLayoutRender, MeasuresSingleWidthsOfTheCanvasFont) {
  TDibRender page;
  const std::wstring text = L"Wide word";
  TKelpTextLayoutBlockText block;
  block.Text = text.data();
  block.Length = static_cast<uint16_t>(text.size());
  page.Render()->Measure(&block);

  // One entry more than there are characters, for the count in slot 0.
  ASSERT_EQ(text.size() + 1, block.CharWidths.size());
  EXPECT_EQ(static_cast<int>(text.size()), block.CharWidths[0]);
  EXPECT_EQ(block.Length, block.VisibleLength);
  TCanvas* canvas = page.Dib()->GetCanvas();
  // Each prefix measures as the sum of its single widths.
  int sum = 0;
  // Starts at 1 to skip the count. Checking each prefix catches a width that is wrong for one
  // character and made up for by the next, which a check of the total alone would miss.
  for (size_t i = 1; i <= text.size(); ++i) {
    SCOPED_TRACE(i);
    sum += block.CharWidths[i];
    EXPECT_EQ(canvas->TextWidth(text.substr(0, i)), sum);
  }
  EXPECT_EQ(sum, block.Width);
  EXPECT_EQ(canvas->TextHeight(text), block.Height);

  // A bigger font gives a wider word: the widths follow SetFont.
  TOwned<TFont> big(New<TFont>());
  // Works on a copy, so the canvas font read by the checks above isn't changed directly and only
  // the height differs between the two measurings.
  big->Assign(canvas->Font());
  big->SetHeight(-28);
  // Saved before the second Measure, which overwrites the width of the same block.
  const int small = block.Width;
  page.Render()->SetFont(big.get());
  page.Render()->Measure(&block);
  EXPECT_GT(block.Width, small);
}

TEST(KelpGraphicsTextLayoutRender, WidthIsClampedTo16Bits) {
  TDibRender page;
  // 20000 characters still fit the 16-bit Length, while their total passes 65535 as soon as a
  // character is wider than about 3.3 pixels. Only the width can run over, not the length.
  const std::wstring text(20000, L'W');
  TKelpTextLayoutBlockText block;
  block.Text = text.data();
  block.Length = static_cast<uint16_t>(text.size());
  page.Render()->Measure(&block);
  // Skips the count slot. The single widths stay unclamped, so their sum shows the real extent.
  const long long sum = std::accumulate(block.CharWidths.begin() + 1, block.CharWidths.end(), 0LL);
  // Without this the clamp check below could fail for a font that is simply too narrow.
  ASSERT_GT(sum, 0xFFFF);
  EXPECT_EQ(0xFFFF, block.Width);
}

TEST(KelpGraphicsTextLayoutRender, MetricsAndClipBoxOfTheCanvas) {
  TDibRender page;
  int baseline = 0;
  int lineHeight = 0;
  int spaceWidth = 0;
  page.Render()->GetMetrics(baseline, lineHeight, spaceWidth);
  TEXTMETRICW metrics{};
  ASSERT_TRUE(GetTextMetricsW(page.Dib()->GetCanvas()->Handle(), &metrics));
  // The baseline is the distance from the top of the cell down to the line the letters stand on: a
  // height of 16 with a descent of 3 would give 13.
  EXPECT_EQ(metrics.tmHeight - metrics.tmDescent, baseline);
  EXPECT_EQ(metrics.tmHeight + metrics.tmExternalLeading, lineHeight);
  EXPECT_EQ(page.Dib()->GetCanvas()->TextWidth(L" "), spaceWidth);
  EXPECT_GT(spaceWidth, 0);

  RECT clip{};
  EXPECT_TRUE(page.Render()->GetClipBox(clip));
  // No clip region is set, so the box is the whole 200 by 60 bitmap.
  EXPECT_EQ((RECT{0, 0, 200, 60}), clip);
}

TEST(KelpGraphicsTextLayoutRender, RendersOfTheClassOnCanvasAndDib) {
  TDibRender page;
  EXPECT_EQ(page.Dib()->GetCanvas(), page.Render()->Canvas());
  // Compared by address: a render refers back to the one shared class object, not to a copy of it.
  EXPECT_EQ(&CanvasClass(), &page.Render()->RenderClass());

  TOwned<TKelpDib> other(MakeOwned<TKelpDib>(10, 10));
  TOwned<TKelpTextLayoutRender> compatible(page.Render()->CreateCompatibleRender(other.get()));
  // An assertion and not an expectation, since the static_cast in the next check relies on it.
  ASSERT_TRUE(compatible->InheritsFrom(TKelpTextLayoutCanvasRender::StaticClassType()));
  EXPECT_EQ(other->GetCanvas(), static_cast<TKelpTextLayoutCanvasRender*>(compatible.get())->Canvas());
}

TEST(KelpGraphicsTextLayoutRender, FillColoursSetTheBrush) {
  TDibRender page;
  TBrush* brush = page.Dib()->GetCanvas()->Brush();
  page.Render()->SetFill(clRed);
  EXPECT_EQ(bsSolid, brush->Style());
  EXPECT_EQ(clRed, brush->Color());
  for (TColor none : {clNone, clDefault}) {
    // Back to a solid brush before each empty colour. Otherwise the clear style left by clNone
    // would let clDefault pass without doing anything.
    page.Render()->SetFill(clRed);
    page.Render()->SetFill(none);
    EXPECT_EQ(bsClear, brush->Style());
  }
}

// "a" 5, "b" 8, a surrogate pair 10 (its width on either half), "c" 6.
const std::wstring PairWord = L"ab\U0001F600c";

// The position after a character is chosen once the offset reaches half its width, rounded down.
// For offset 18, "a" and "b" take 13, and the remaining 5 reaches half of the pair's 10, so the
// index jumps over both halves to 4 and the edge is 13 + 10 = 23. For offset 16 only 3 remain, so
// the index stays at 2 and the edge at 13.
TEST(KelpGraphicsTextLayoutRender, CharIndexStopsAtHalvesAndNeverInsideAPair) {
  struct TCase {
    std::vector<int> Widths;
    int Offset;
    int Index;
    int Edge;
  };
  const TCase cases[] = {
      {{5, 8, 10, 0, 6}, 0, 0, 0},
      {{5, 8, 10, 0, 6}, 1, 0, 0},    // left half of "a"
      {{5, 8, 10, 0, 6}, 2, 1, 5},    // half of 5 is 2: from there on the right half
      {{5, 8, 10, 0, 6}, 3, 1, 5},    // right half of "a": the position after it
      {{5, 8, 10, 0, 6}, 16, 2, 13},  // left half of the pair
      {{5, 8, 10, 0, 6}, 18, 4, 23},  // right half of the pair: after both halves
      {{5, 8, 0, 10, 6}, 16, 2, 13},  // the pair's width on its low half
      {{5, 8, 0, 10, 6}, 18, 4, 23},
      {{5, 8, 10, 0, 6}, 500, 5, 29},  // past the end
      {{5, 8, 10, 0, 6}, -3, 0, 0},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.Widths[2] << "/" << row.Offset);
    TOwned<TKelpTextLayoutBlockText> block = WordWithWidths(PairWord, row.Widths);
    // The offset goes in as a distance from the word's left edge and comes back as the edge of the
    // position found, so each row needs its own variable.
    int offset = row.Offset;
    EXPECT_EQ(PairWord.data() + row.Index, CanvasClass().GetCharIndex(block.get(), offset));
    EXPECT_EQ(row.Edge, offset);
  }

  // Nothing has filled in widths here, so there is nothing to walk: the result is the start of the
  // text, and the offset of 12 is reset to 0.
  TKelpTextLayoutBlockText unmeasured;
  unmeasured.Text = PairWord.data();
  int offset = 12;
  EXPECT_EQ(PairWord.data(), CanvasClass().GetCharIndex(&unmeasured, offset));
  EXPECT_EQ(0, offset);
}

TEST(KelpGraphicsTextLayoutRender, CharBoundsFollowTheWidths) {
  TOwned<TKelpTextLayoutBlockText> block = WordWithWidths(PairWord, {5, 8, 10, 0, 6});
  struct TCase {
    int Index;
    int Left;
    int Right;
  };
  const TCase cases[] = {
      {0, 100, 105}, {1, 105, 113},
      {2, 113, 123},  // the high half takes the whole pair
      {3, 123, 123},  // the low half collapses to the pair's right edge
      {4, 123, 129},
      {5, 129, 129},  // past the measured characters
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Index);
    // Left is the block's x plus the widths before the index, right adds the character's own.
    // Index 4 gives 100 + 5 + 8 + 10 + 0 = 123 and 123 + 6 = 129.
    EXPECT_EQ((RECT{row.Left, 20, row.Right, 36}), CanvasClass().GetCharBounds(block.get(), row.Index));
  }
}

TEST(KelpGraphicsTextLayoutRender, ShrinkCutsWholeCharactersFromTheEnd) {
  struct TCase {
    int MaxWidth;
    int Visible;
    int Width;
  };
  // Characters go from the end until the rest fits. For 28, dropping "c" leaves 23. For 22 that is
  // still too wide, and the pair's two halves go together, leaving 13. A negative limit acts like
  // 0.
  const TCase cases[] = {
      {29, 5, 29}, {28, 4, 23},
      {22, 2, 13},  // the pair goes whole
      {13, 2, 13}, {12, 1, 5}, {0, 0, 0}, {-5, 0, 0},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.MaxWidth);
    // A new block for each row, because Shrink changes the block it is given.
    TOwned<TKelpTextLayoutBlockText> block = WordWithWidths(PairWord, {5, 8, 10, 0, 6});
    CanvasClass().Shrink(block.get(), row.MaxWidth);
    EXPECT_EQ(row.Visible, block->VisibleLength);
    // The count in slot 0 must drop together with VisibleLength, or a walk over the widths would
    // still reach characters that were cut.
    EXPECT_EQ(row.Visible, block->CharWidths[0]);
    EXPECT_EQ(row.Width, block->Width);
  }
}

// ---- Drawing ----------------------------------------------------------------------------------

// A render of Class on a fresh 32-bit sheet (all pixels 0) with Font and no fill, as a painter
// sets it up.
struct TDrawingPage {
  // Takes the class object, so one page type serves both kinds of render. The font has to be set
  // here, before Word measures with it.
  TDrawingPage(const TKelpTextLayoutRenderClass& renderClass, TFont* font) : Sheet(120, 40) {
    Render.reset(renderClass.Create(Sheet.Canvas()));
    Render->SetFont(font);
    Render->SetFill(clNone);
  }

  // A measured word over Text (kept alive by the caller).
  TOwned<TKelpTextLayoutBlockText> Word(const std::wstring& text) {
    TOwned<TKelpTextLayoutBlockText> block(New<TKelpTextLayoutBlockText>());
    block->Text = text.data();
    block->Length = static_cast<uint16_t>(text.size());
    Render->Measure(block.get());
    return block;
  }

  // Declared before the render that draws on it, so it is destroyed after it.
  TPaintSheet Sheet;
  TOwned<TKelpTextLayoutRender> Render;
};

TOwned<TKelpFont> DrawingFont(TColor color, uint8_t alpha, TFontStyles style = 0) {
  TOwned<TKelpFont> font = MakeOwned<TKelpFont>();
  // A negative height asks GDI for the character height without internal leading, not for the
  // height of the whole cell.
  font->SetHeight(-16);
  font->SetColor(color);
  font->SetColorAlpha(alpha);
  font->SetStyle(style);
  return font;
}

// The right and bottom edges lie outside, as in GDI: {0, 0, 10, 10} contains x = 9 but not x = 10.
bool Contains(const RECT& r, const POINT& p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

RECT Grown(const RECT& r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// Both flags start as true and only an inked pixel can clear them. An empty sheet therefore passes
// both, and a test that needs ink must also look at the pixel count or the alpha.
struct TInk {
  int Pixels = 0;
  int MaxAlpha = 0;
  bool PremultipliedRed = true;  // R > 0, G = B = 0, no colour byte above alpha
  bool InsideCell = true;        // within the word's cell, one pixel of slack
};

TInk InkOf(const TPaintSheet& sheet, const RECT& cell) {
  TInk ink;
  for (const POINT& p : sheet.Inked()) {
    const TKelpPixel32 pixel = sheet.At(p.x, p.y);
    ++ink.Pixels;
    ink.MaxAlpha = std::max<int>(ink.MaxAlpha, pixel.A);
    ink.PremultipliedRed = ink.PremultipliedRed && pixel.R > 0 && pixel.G == 0 && pixel.B == 0 && pixel.R <= pixel.A;
    ink.InsideCell = ink.InsideCell && Contains(Grown(cell, 1), p);
  }
  return ink;
}

TEST(KelpGraphicsTextLayoutRender, Render32DrawsPremultipliedTextAtTheFontsOpacity) {
  const std::wstring text = L"Wg";
  TInk opaque;
  // The opaque pass has to come first, because the pass at 128 compares itself with the result
  // kept from it.
  for (uint8_t alpha : {255, 128, 0}) {
    SCOPED_TRACE(alpha);
    TOwned<TKelpFont> font = DrawingFont(clRed, alpha);
    TDrawingPage page(TKelpTextLayoutCanvasRender32Class::Instance(), font.get());
    TOwned<TKelpTextLayoutBlockText> word = page.Word(text);
    page.Render->DrawText(word.get(), 10, 5);
    const TInk ink = InkOf(page.Sheet, RECT{10, 5, 10 + word->Width, 5 + word->Height});
    EXPECT_TRUE(ink.PremultipliedRed);
    EXPECT_TRUE(ink.InsideCell);
    if (alpha == 255) {
      opaque = ink;
      EXPECT_GT(ink.MaxAlpha, 200);
    } else if (alpha == 128) {
      // Half opacity should halve the strongest alpha, give or take a tenth of the opaque value:
      // an opaque maximum of 250 allows 100 to 150.
      EXPECT_NEAR(opaque.MaxAlpha / 2.0, ink.MaxAlpha, opaque.MaxAlpha * 0.1);
    } else {
      EXPECT_EQ(0, ink.Pixels);
    }
  }
}

// GDI leaves the alpha byte 0, so plain text on a 32-bit surface is coverage without alpha.
TEST(KelpGraphicsTextLayoutRender, CanvasRenderDrawsTheWordWithGdiAtItsMeasuredWidths) {
  const std::wstring text = L"Wg";
  TOwned<TKelpFont> font = DrawingFont(clRed, 255);
  TDrawingPage page(CanvasClass(), font.get());
  TOwned<TKelpTextLayoutBlockText> word = page.Word(text);
  page.Render->DrawText(word.get(), 10, 5);
  const RECT cell{10, 5, 10 + word->Width, 5 + word->Height};
  const std::vector<POINT> inked = page.Sheet.Inked();
  // Guards the loop below, which would pass without checking anything if no pixel was drawn.
  EXPECT_FALSE(inked.empty());
  for (const POINT& p : inked) {
    EXPECT_TRUE(Contains(Grown(cell, 1), p)) << p.x << "," << p.y;
    EXPECT_EQ(0, page.Sheet.At(p.x, p.y).A);
  }
}

// The fill of a background switch: GDI's opaque text cell with the plain render, an alpha fill
// under the blended word with the 32-bit one.
TEST(KelpGraphicsTextLayoutRender, AWordOnAFillShowsTheFillAroundItsInk) {
  // Pixels are listed as blue, green, red, alpha. The two yellows differ only in alpha: GDI leaves
  // it at 0, the 32-bit fill sets it to 255.
  struct TRow {
    const char* Name;
    const TKelpTextLayoutRenderClass* Class;
    TKelpPixel32 Yellow;
  } rows[] = {{"canvas render", &CanvasClass(), {0, 255, 255, 0}},
              {"32-bit render", &TKelpTextLayoutCanvasRender32Class::Instance(), {0, 255, 255, 255}}};
  const std::wstring text = L"ab";
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpFont> font = DrawingFont(clBlack, 255);
    TDrawingPage page(*row.Class, font.get());
    page.Render->SetFill(clYellow);
    TOwned<TKelpTextLayoutBlockText> word = page.Word(text);
    page.Render->DrawText(word.get(), 10, 5);
    int yellow = 0;
    for (int y = 5; y < 5 + word->Height; ++y)
      for (int x = 10; x < 10 + word->Width; ++x)
        yellow += page.Sheet.At(x, y) == row.Yellow ? 1 : 0;
    // Only exact yellow counts, so the letters and their smoothed edges are left out. Two thin
    // letters leave more than half of the cell.
    EXPECT_GT(yellow, word->Width * word->Height / 2);
    // The columns just left and right of the cell must stay untouched, which shows that the fill
    // ends at the word's measured width.
    EXPECT_EQ(TKelpPixel32{}, page.Sheet.At(9, 5));
    EXPECT_EQ(TKelpPixel32{}, page.Sheet.At(10 + word->Width, 5));
  }
}

// The underline of a space is the underlined font's line across the space's rectangle.
TEST(KelpGraphicsTextLayoutRender, UnderlineStaysInsideItsRectangle) {
  // The casts give both entries the same pointer type, which a braced list in a range-based for
  // needs.
  for (const TKelpTextLayoutRenderClass* renderClass :
       {static_cast<const TKelpTextLayoutRenderClass*>(&CanvasClass()),
        static_cast<const TKelpTextLayoutRenderClass*>(&TKelpTextLayoutCanvasRender32Class::Instance())}) {
    TOwned<TKelpFont> font = DrawingFont(clRed, 255, fsUnderline);
    TDrawingPage page(*renderClass, font.get());
    const int spaceWidth = page.Sheet.Canvas()->TextWidth(L" ");  // a space block's width
    const RECT rect{20, 5, 20 + spaceWidth, 25};
    page.Render->DrawUnderline(rect);
    const RECT ink = page.Sheet.InkBounds();
    // The line must fill the space from edge to edge, so that it joins the underlines of the
    // neighbouring words without a gap.
    EXPECT_EQ(rect.left, ink.left);
    EXPECT_EQ(rect.right, ink.right);
    EXPECT_GE(ink.top, rect.top + (rect.bottom - rect.top) / 2);  // a line low in the cell
    EXPECT_LE(ink.bottom, rect.bottom);
  }
}

// A blended space brings no background of its own, so an underlined space on a fill is filled
// first, as GDI's opaque cell is.
TEST(KelpGraphicsTextLayoutRender, Render32UnderlinesASpaceOverItsFill) {
  TOwned<TKelpFont> font = DrawingFont(clBlack, 255, fsUnderline);
  TDrawingPage page(TKelpTextLayoutCanvasRender32Class::Instance(), font.get());
  page.Render->SetFill(clYellow);
  const int spaceWidth = page.Sheet.Canvas()->TextWidth(L" ");
  page.Render->DrawUnderline(RECT{20, 5, 20 + spaceWidth, 25});
  // Row 6 is the second row of the rectangle, far above the underline, so its colour can only come
  // from the fill.
  EXPECT_EQ((TKelpPixel32{0, 255, 255, 255}), page.Sheet.At(20, 6));
  EXPECT_LT(page.Sheet.InkBounds().top, 7);
}

TEST(KelpGraphicsTextLayoutRender, BackgroundsAndImages) {
  TOwned<TKelpFont> font = DrawingFont(clBlack, 255);
  for (const TKelpTextLayoutRenderClass* renderClass :
       {static_cast<const TKelpTextLayoutRenderClass*>(&CanvasClass()),
        static_cast<const TKelpTextLayoutRenderClass*>(&TKelpTextLayoutCanvasRender32Class::Instance())}) {
    TDrawingPage page(*renderClass, font.get());
    page.Render->FillBackground(RECT{0, 0, 10, 10});
    EXPECT_TRUE(page.Sheet.Inked().empty());  // a clear brush fills nothing
    page.Render->SetFill(clBlue);
    page.Render->FillBackground(RECT{0, 0, 10, 10});
    // (9, 9) is the last pixel inside the rectangle and (10, 10) the first beyond its corner.
    EXPECT_EQ(255, page.Sheet.At(9, 9).B);
    EXPECT_EQ(TKelpPixel32{}, page.Sheet.At(10, 10));

    TOwned<TKelpDib> image(MakeOwned<TKelpDib>(2, 2));
    // Half-transparent red with its colour already multiplied by alpha, hence 128 in both red and
    // alpha. Blended onto an empty pixel it must arrive unchanged, alpha included.
    std::fill(image->Pixels(), image->Pixels() + image->Count(), TKelpPixel32{0, 0, 128, 128});
    page.Render->DrawImage(image.get(), RECT{50, 20, 52, 22});
    EXPECT_EQ((TKelpPixel32{0, 0, 128, 128}), page.Sheet.At(51, 21));
  }
}

TEST(KelpGraphicsTextLayoutRender, Render32DrawsWithAShadowlessCopyOfTheFont) {
  TOwned<TKelpFont> font = DrawingFont(clRed, 77);
  // Giving the shadow a colour is what makes it count as assigned, as the check on the original
  // font below confirms.
  font->Shadow()->SetColor(0xFF0000FF);
  TDrawingPage page(TKelpTextLayoutCanvasRender32Class::Instance(), font.get());
  auto* render = static_cast<TKelpTextLayoutCanvasRender32*>(page.Render.get());
  ASSERT_NE(nullptr, render->FontCopy());
  // The shadow is removed from the render's copy only. The caller's font keeps its shadow, while
  // opacity, height and colour carry over to the copy.
  EXPECT_FALSE(render->FontCopy()->Shadow()->IsAssigned());
  EXPECT_TRUE(font->Shadow()->IsAssigned());
  EXPECT_EQ(77, render->FontCopy()->ColorAlpha());
  EXPECT_EQ(font->Height(), render->FontCopy()->Height());
  EXPECT_EQ(clRed, render->FontCopy()->Color());
  EXPECT_EQ(&TKelpTextLayoutCanvasRender32Class::Instance(), &render->RenderClass());
  TOwned<TKelpDib> other(MakeOwned<TKelpDib>(4, 4));
  TOwned<TKelpTextLayoutRender> compatible(render->CreateCompatibleRender(other.get()));
  // The compatible render must be of the 32-bit kind too, or text drawn through it would lose its
  // alpha.
  EXPECT_TRUE(compatible->InheritsFrom(TKelpTextLayoutCanvasRender32::StaticClassType()));
}

}  // namespace
