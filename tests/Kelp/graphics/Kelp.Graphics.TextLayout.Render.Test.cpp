#include "Kelp.Graphics.TextLayout.Render.h"

#include "Kelp.Graphics.h"
#include "TestSupport.h"
#include "TextLayoutTestSupport.h"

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
    FRender.reset(CanvasClass().Create(FDib->GetCanvas()));
  }

  TKelpDib* Dib() const { return FDib.get(); }
  TKelpTextLayoutCanvasRender* Render() const { return static_cast<TKelpTextLayoutCanvasRender*>(FRender.get()); }

private:
  TOwned<TKelpDib> FDib;
  TOwned<TKelpTextLayoutRender> FRender;
};

// A word over Text (kept alive by the caller) with the given widths, as a measuring leaves it.
TOwned<TKelpTextLayoutBlockText> WordWithWidths(const std::wstring& text, const std::vector<int>& widths) {
  TOwned<TKelpTextLayoutBlockText> block(New<TKelpTextLayoutBlockText>());
  block->Text = text.data();
  block->Length = static_cast<uint16_t>(text.size());
  block->CharWidths = {static_cast<int>(widths.size())};
  block->CharWidths.insert(block->CharWidths.end(), widths.begin(), widths.end());
  block->VisibleLength = block->Length;
  block->SetWidth(std::accumulate(widths.begin(), widths.end(), 0));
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

  ASSERT_EQ(text.size() + 1, block.CharWidths.size());
  EXPECT_EQ(static_cast<int>(text.size()), block.CharWidths[0]);
  EXPECT_EQ(block.Length, block.VisibleLength);
  TCanvas* canvas = page.Dib()->GetCanvas();
  // Each prefix measures as the sum of its single widths.
  int sum = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    SCOPED_TRACE(i);
    sum += block.CharWidths[i];
    EXPECT_EQ(canvas->TextWidth(text.substr(0, i)), sum);
  }
  EXPECT_EQ(sum, block.Width);
  EXPECT_EQ(canvas->TextHeight(text), block.Height);

  // A bigger font gives a wider word: the widths follow SetFont.
  TOwned<TFont> big(New<TFont>());
  big->Assign(canvas->Font());
  big->SetHeight(-28);
  const int small = block.Width;
  page.Render()->SetFont(big.get());
  page.Render()->Measure(&block);
  EXPECT_GT(block.Width, small);
}

TEST(KelpGraphicsTextLayoutRender, WidthIsClampedTo16Bits) {
  TDibRender page;
  const std::wstring text(20000, L'W');
  TKelpTextLayoutBlockText block;
  block.Text = text.data();
  block.Length = static_cast<uint16_t>(text.size());
  page.Render()->Measure(&block);
  const long long sum = std::accumulate(block.CharWidths.begin() + 1, block.CharWidths.end(), 0LL);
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
  EXPECT_EQ(metrics.tmHeight - metrics.tmDescent, baseline);
  EXPECT_EQ(metrics.tmHeight + metrics.tmExternalLeading, lineHeight);
  EXPECT_EQ(page.Dib()->GetCanvas()->TextWidth(L" "), spaceWidth);
  EXPECT_GT(spaceWidth, 0);

  RECT clip{};
  EXPECT_TRUE(page.Render()->GetClipBox(clip));
  EXPECT_EQ((RECT{0, 0, 200, 60}), clip);
}

TEST(KelpGraphicsTextLayoutRender, RendersOfTheClassOnCanvasAndDib) {
  TDibRender page;
  EXPECT_EQ(page.Dib()->GetCanvas(), page.Render()->Canvas());
  EXPECT_EQ(&CanvasClass(), &page.Render()->RenderClass());

  TOwned<TKelpDib> other(MakeOwned<TKelpDib>(10, 10));
  TOwned<TKelpTextLayoutRender> compatible(page.Render()->CreateCompatibleRender(other.get()));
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
    page.Render()->SetFill(clRed);
    page.Render()->SetFill(none);
    EXPECT_EQ(bsClear, brush->Style());
  }
}

// "a" 5, "b" 8, a surrogate pair 10 (its width on either half), "c" 6.
const std::wstring PairWord = L"ab\U0001F600c";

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
    int offset = row.Offset;
    EXPECT_EQ(PairWord.data() + row.Index, CanvasClass().GetCharIndex(block.get(), offset));
    EXPECT_EQ(row.Edge, offset);
  }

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
    EXPECT_EQ((RECT{row.Left, 20, row.Right, 36}), CanvasClass().GetCharBounds(block.get(), row.Index));
  }
}

TEST(KelpGraphicsTextLayoutRender, ShrinkCutsWholeCharactersFromTheEnd) {
  struct TCase {
    int MaxWidth;
    int Visible;
    int Width;
  };
  const TCase cases[] = {
      {29, 5, 29}, {28, 4, 23},
      {22, 2, 13},  // the pair goes whole
      {13, 2, 13}, {12, 1, 5}, {0, 0, 0}, {-5, 0, 0},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.MaxWidth);
    TOwned<TKelpTextLayoutBlockText> block = WordWithWidths(PairWord, {5, 8, 10, 0, 6});
    CanvasClass().Shrink(block.get(), row.MaxWidth);
    EXPECT_EQ(row.Visible, block->VisibleLength);
    EXPECT_EQ(row.Visible, block->CharWidths[0]);
    EXPECT_EQ(row.Width, block->Width);
  }
}

}  // namespace
