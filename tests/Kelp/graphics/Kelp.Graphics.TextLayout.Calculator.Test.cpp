#include "Kelp.Graphics.TextLayout.Calculator.h"

#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Graphics.h"
#include "TestSupport.h"
#include "TextLayoutFakeRender.h"
#include "TextLayoutTestSupport.h"

#include <string>
#include <vector>

namespace {

using TOption = TKelpTextLayoutOption;
using TTexts = std::vector<std::wstring>;

constexpr int Unlimited = TOption::UnlimitedHeight;

RECT Box(int width, int height) { return RECT{0, 0, width, height}; }

// With the fake render every character is 7 pixels wide ("i" 3), a space 4, a row 16 high with
// the baseline at 12.

TEST(KelpGraphicsTextLayoutCalculator, WordWrapAndTheSpaceAtTheWrapPoint) {
  TFakeLayout fake;
  // "aaa " ends at 25, "bbb" at 46; the space after it would end at 50 > 48: width 0.
  TKelpTextLayout* layout = fake.Calculate(L"aaa bbb ccc", Unlimited | TOption::WordWrap, Box(48, 0));
  EXPECT_EQ((TTexts{L"aaa bbb ", L"ccc"}), fake.RowTexts());
  EXPECT_EQ(46, layout->Rows()->Item(0)->Bounds.right);
  EXPECT_EQ(16, fake.FindInRows(L"ccc")->Position.y);
  EXPECT_FALSE(layout->IsTruncated());

  // Right-aligned, the first row ends exactly at the right edge.
  layout->SetHorzAlignment(taRightJustify);
  layout->CalculateCore(fake.Render());
  EXPECT_EQ(48, layout->Rows()->Item(0)->Bounds.right);
  EXPECT_EQ(48, layout->Rows()->Item(1)->Bounds.right);
}

TEST(KelpGraphicsTextLayoutCalculator, WordWiderThanTheRow) {
  struct TCase {
    int Options;
    TTexts Rows;
    bool Truncated;
  };
  const int wrap = Unlimited | TOption::WordWrap;
  const TCase cases[] = {
      // Its own row, running past the edge.
      {wrap, {L"ab ", L"wwwwwwwwww ", L"cd"}, true},
      // Cut at 40 - 7 (the ellipsis): four characters stay.
      {wrap | TOption::EndEllipsis, {L"ab ", L"wwww\u2026", L"cd"}, true},
      // Broken into parts of five characters (35 <= 40).
      {wrap | TOption::BreakLongWords, {L"ab ", L"wwwww", L"wwwww ", L"cd"}, false},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Options);
    TFakeLayout fake;
    TKelpTextLayout* layout = fake.Calculate(L"ab wwwwwwwwww cd", row.Options, Box(40, 0));
    EXPECT_EQ(row.Rows, fake.RowTexts());
    EXPECT_EQ(row.Truncated, layout->IsTruncated());
  }
}

TEST(KelpGraphicsTextLayoutCalculator, BrokenWordKeepsOneCharacterPerRow) {
  for (int width : {1, 7, 13, 20}) {
    SCOPED_TRACE(width);
    TFakeLayout fake;
    const std::wstring word = L"abcdefghkm";  // no "i": every character is 7 wide
    fake.Calculate(word, Unlimited | TOption::WordWrap | TOption::BreakLongWords, Box(width, 0));
    std::wstring joined;
    for (const std::wstring& text : fake.RowTexts()) {
      SCOPED_TRACE(testing::Message() << std::string(text.begin(), text.end()).c_str());
      EXPECT_FALSE(text.empty());
      EXPECT_LE(static_cast<int>(text.size()), std::max(1, width / 7));
      joined += text;
    }
    EXPECT_EQ(word, joined);
    // Every part but the first is a split block owned by its row, with the word's widths.
    for (int i = 1; i < fake.Layout()->Rows()->Count(); ++i)
      EXPECT_NE(nullptr, fake.Layout()->Rows()->Item(i)->SplitBlock());
    EXPECT_EQ(1, fake.Render()->MeasureCount);
  }
}

// Cut greedily from the front into rows of at most Width pixels (at least one character each, a
// surrogate pair whole) with the fake render's widths.
TTexts GreedyRows(const std::wstring& word, int width) {
  TTexts rows;
  size_t at = 0;
  while (at < word.size()) {
    size_t end = at;
    int used = 0;
    while (end < word.size()) {
      const size_t unit = IS_HIGH_SURROGATE(word[end]) && end + 1 < word.size() ? 2 : 1;
      const int w = word[end] == L'i' ? 3 : 7;
      if (end > at && used + w > width)
        break;
      used += w;
      end += unit;
    }
    rows.push_back(word.substr(at, end - at));
    at = end;
  }
  return rows;
}

// Each part of a word broken over thousands of rows holds only the widths of its own row: the
// widths of all the parts together grow with the word, not with the word times its rows.
TEST(KelpGraphicsTextLayoutCalculator, ALongBrokenWordHoldsEachWidthOnce) {
  std::wstring word;
  while (word.size() < 32000)
    word += L"abcdefghi\U0001F600km";
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(word, Unlimited | TOption::WordWrap | TOption::BreakLongWords, Box(20, 0));
  EXPECT_EQ(GreedyRows(word, 20), fake.RowTexts());
  EXPECT_EQ(1, fake.Render()->MeasureCount);
  size_t held = 0;
  for (int i = 1; i < layout->Rows()->Count(); ++i) {
    TKelpTextLayoutBlockText* part = layout->Rows()->Item(i)->SplitBlock();
    ASSERT_NE(nullptr, part);
    held += part->CharWidths.capacity();
  }
  EXPECT_LE(held, 2 * word.size());
  // The last character's bounds come from the widths its part holds.
  RECT bounds{};
  ASSERT_TRUE(layout->FindCharBounds(static_cast<int>(word.size()) - 1, bounds));
  EXPECT_EQ(7, bounds.right - bounds.left);
}

TEST(KelpGraphicsTextLayoutCalculator, LongRowWithoutWrap) {
  TFakeLayout fake;
  // "aaaa " ends at 32, "bbbb" would end at 60 > 50.
  TKelpTextLayout* layout = fake.Calculate(L"aaaa bbbb cccc\ndd", Unlimited | TOption::EndEllipsis, Box(50, 0));
  EXPECT_EQ((TTexts{L"aaaa b\u2026", L"dd"}), fake.RowTexts());
  EXPECT_TRUE(layout->IsTruncated());
  TKelpTextLayoutRow* first = layout->Rows()->Item(0);
  ASSERT_NE(nullptr, first->Ellipsis());
  EXPECT_EQ(fake.FindInRows(L"b")->GetBounds().right + 1, first->Ellipsis()->Position.x);
  EXPECT_LE(first->Bounds.right, 50);

  layout = fake.Calculate(L"aaaa bbbb cccc", Unlimited, Box(50, 0));
  EXPECT_EQ((TTexts{L"aaaa bbbb cccc"}), fake.RowTexts());
  EXPECT_EQ(nullptr, layout->Rows()->Item(0)->Ellipsis());
  EXPECT_TRUE(layout->IsTruncated());
}

TEST(KelpGraphicsTextLayoutCalculator, HeightLimit) {
  struct TCase {
    const wchar_t* Text;
    int Options;
    TTexts Rows;
    bool Truncated;
  };
  const TCase cases[] = {
      // The third row starts at 32, within 40, and ends at 48.
      {L"a\nb\nc", 0, {L"a", L"b", L"c"}, false},
      {L"a\nb\nc", TOption::EditControl, {L"a", L"b"}, true},
      // No row starts at 48 or lower.
      {L"a\nb\nc\nd", 0, {L"a", L"b", L"c"}, true},
      {L"a\nb\nc\nd", TOption::EditControl, {L"a", L"b"}, true},
      {L"a\nb\nc\nd", TOption::EndEllipsis, {L"a", L"b", L"c\u2026"}, true},
      {L"a\nb\nc\nd", TOption::EditControl | TOption::EndEllipsis, {L"a", L"b\u2026"}, true},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.Options << " " << row.Rows.size());
    TFakeLayout fake;
    TKelpTextLayout* layout = fake.Calculate(row.Text, row.Options, Box(100, 40));
    EXPECT_EQ(row.Rows, fake.RowTexts());
    EXPECT_EQ(row.Truncated, layout->IsTruncated());
  }
}

TEST(KelpGraphicsTextLayoutCalculator, SingleLineTurnsLineBreaksIntoSpaces) {
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(L"ab\ncd\r\nef", Unlimited | TOption::SingleLine | TOption::WordWrap, Box(20, 0));
  EXPECT_EQ(1, layout->GetRowCount());
  EXPECT_EQ(18, fake.FindInRows(L"cd")->Position.x);
  EXPECT_EQ(36, fake.FindInRows(L"ef")->Position.x);
}

TEST(KelpGraphicsTextLayoutCalculator, MixedSizesShareTheBaseline) {
  TFakeLayout fake;
  // 24 points at 96 DPI: height -32, baseline 32, line height 43.
  TKelpTextLayout* layout = fake.Calculate(L"small [size=24]BIG[/size] end", Unlimited, Box(0, 0));
  ASSERT_EQ(1, layout->GetRowCount());
  TKelpTextLayoutBlock* small = fake.FindInRows(L"small");
  TKelpTextLayoutBlock* big = fake.FindInRows(L"BIG");
  TKelpTextLayoutBlock* end = fake.FindInRows(L"end");
  EXPECT_EQ(20, small->Position.y);
  EXPECT_EQ(0, big->Position.y);
  EXPECT_EQ(20, end->Position.y);
  EXPECT_EQ(32, layout->Rows()->Item(0)->Baseline);
  EXPECT_EQ(43, layout->Rows()->Item(0)->Bounds.bottom);
  EXPECT_EQ(3 * 19, static_cast<TKelpTextLayoutBlockText*>(big)->Width);  // 7 scaled by 32 / 12
}

TEST(KelpGraphicsTextLayoutCalculator, HostileSizesStayBounded) {
  std::wstring text;
  for (int i = 0; i < 40; ++i)
    text += L"[size=100.0]x";
  text += L"[size=0.0]y[size=2147483647]z";
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(text, Unlimited | TOption::WordWrap, Box(100, 0));
  ASSERT_GT(layout->GetRowCount(), 0);
  for (int r = 0; r < layout->GetRowCount(); ++r) {
    const RECT bounds = layout->Rows()->Item(r)->Bounds;
    EXPECT_GT(bounds.bottom, bounds.top);
    EXPECT_GE(bounds.top, 0);
  }
  EXPECT_LE(-kpTextLayoutMaxFontHeight, fake.Render()->FontHeight);
}

TEST(KelpGraphicsTextLayoutCalculator, RightToLeftRunsAreMirrored) {
  TFakeLayout fake;
  // abc 0..21, space, first Hebrew word 25..46, space 46..50, second 50..71, space, xyz 75..96.
  fake.Calculate(L"abc \u05d0\u05d1\u05d2 \u05d3\u05d4\u05d5 xyz", Unlimited, Box(0, 0));
  EXPECT_EQ(0, fake.FindInRows(L"abc")->Position.x);
  EXPECT_EQ(50, fake.FindInRows(L"\u05d0\u05d1\u05d2")->Position.x);
  EXPECT_EQ(25, fake.FindInRows(L"\u05d3\u05d4\u05d5")->Position.x);
  TKelpTextLayoutRow* row = fake.Layout()->Rows()->Item(0);
  EXPECT_EQ(46, row->Item(3)->Position.x);  // the space between them, mirrored inside the run
  EXPECT_EQ(21, row->Item(1)->Position.x);
  EXPECT_EQ(75, fake.FindInRows(L"xyz")->Position.x);
}

TEST(KelpGraphicsTextLayoutCalculator, AlignmentInsideTheShadowReducedBounds) {
  struct TCase {
    TAlignment Horz;
    TVerticalAlignment Vert;
    bool Shadow;
    int FirstLeft, SecondLeft, Top;
  };
  // Rows "aaa" (21) and "a" (7), 32 high, in (10, 20, 110, 120).
  const TCase cases[] = {
      {taLeftJustify, taAlignTop, false, 10, 10, 20},
      {taRightJustify, taAlignTop, false, 89, 103, 20},
      {taCenter, taAlignTop, false, 49, 56, 20},
      {taLeftJustify, taAlignBottom, false, 10, 10, 88},
      {taLeftJustify, taVerticalCenter, false, 10, 10, 54},
      // A shadow of size 2 down and right takes 2 from the right and the bottom.
      {taRightJustify, taAlignBottom, true, 87, 101, 86},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.Horz << "/" << row.Vert << "/" << row.Shadow);
    TOwned<TKelpFont> font(New<TKelpFont>());
    font->SetPixelsPerInch(96);
    font->SetHeight(TFakeTextRender::NominalHeight);
    if (row.Shadow) {
      font->Shadow()->SetColor(0xFF000000);
      font->Shadow()->SetSize(2);
    }
    TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
    TOwned<TFakeTextRender> render(New<TFakeTextRender>());
    layout->SetText(L"aaa\na", TKelpTextImporterSettings::Default());
    layout->SetBounds(RECT{10, 20, 110, 120});
    layout->SetHorzAlignment(row.Horz);
    layout->SetVertAlignment(row.Vert);
    layout->CalculateCore(render.get());
    ASSERT_EQ(2, layout->GetRowCount());
    EXPECT_EQ(row.FirstLeft, layout->Rows()->Item(0)->Bounds.left);
    EXPECT_EQ(row.SecondLeft, layout->Rows()->Item(1)->Bounds.left);
    EXPECT_EQ(row.Top, layout->Rows()->Item(0)->Bounds.top);
    const SIZE size = layout->MeasureSize();
    EXPECT_EQ(row.Shadow ? 23 : 21, size.cx);
    EXPECT_EQ(row.Shadow ? 34 : 32, size.cy);
  }
}

TEST(KelpGraphicsTextLayoutCalculator, SpanMovesWholeToTheNextRow) {
  TFakeLayout fake;
  // "aa " ends at 18; the span "bb[b]cc[/b]dd" is 42 wide and does not fit into 50.
  fake.Calculate(L"aa bb[b]cc[/b]dd", Unlimited | TOption::WordWrap, Box(50, 0));
  EXPECT_EQ((TTexts{L"aa ", L"bb[b]cc[/b]dd"}), fake.RowTexts());
  for (const wchar_t* part : {L"bb", L"cc", L"dd"}) {
    SCOPED_TRACE(testing::Message() << std::string(part, part + 2).c_str());
    EXPECT_EQ(16, fake.FindInRows(part)->Position.y);
  }
  EXPECT_EQ(14, fake.FindInRows(L"cc")->Position.x);
  // Bold does not change the fake widths; the bold switch reached the render and was closed.
  EXPECT_EQ(0, fake.Render()->FontStyle & fsBold);
}

// Fails to measure the word "boom".
class TFailingRender : public TFakeTextRender {
public:
  void Measure(TKelpTextLayoutBlockText* block) override {
    if (std::wstring(block->Text, block->Length) == L"boom")
      throw EOutOfResources(L"no measure");
    TFakeTextRender::Measure(block);
  }
};

TEST(KelpGraphicsTextLayoutCalculator, FailedCalculationLeavesNoRows) {
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(L"ab\ncd", 0, Box(100, 100));
  layout->SetText(L"ab\ncd\nboom", TKelpTextImporterSettings::Formatted());
  TOwned<TFailingRender> failing(New<TFailingRender>());
  EXPECT_THROW_MSG(layout->CalculateCore(failing.get()), EOutOfResources, L"no measure");
  EXPECT_TRUE(layout->IsDirty());
  EXPECT_EQ(0, layout->Rows()->Count());
  layout->CalculateCore(fake.Render());
  EXPECT_EQ(3, layout->GetRowCount());
}

TEST(KelpGraphicsTextLayoutCalculator, RowQueriesNeedACalculation) {
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Layout();
  layout->SetText(L"ab", TKelpTextImporterSettings::Default());
  EXPECT_THROW_MSG(layout->GetRowCount(), EInvalidOperation, L"TKelpTextLayout is not yet calculated");
  EXPECT_THROW_MSG(layout->MeasureSize(), EInvalidOperation, L"TKelpTextLayout is not yet calculated");
  EXPECT_THROW_MSG(layout->FindRowIndex(nullptr), EInvalidOperation, L"TKelpTextLayout is not yet calculated");

  fake.Calculate(L"", Unlimited, Box(10, 10));
  EXPECT_FALSE(layout->IsDirty());
  EXPECT_EQ(0, layout->GetRowCount());
  EXPECT_EQ(0, layout->MeasureSize().cx);
  // A text change drops the rows with the blocks.
  fake.Calculate(L"a b", Unlimited, Box(10, 10));
  ASSERT_EQ(1, layout->GetRowCount());
  layout->SetText(L"c", TKelpTextImporterSettings::Default());
  EXPECT_EQ(0, layout->Rows()->Count());
}

TEST(KelpGraphicsTextLayoutCalculator, BlocksAndCharactersFoundInRows) {
  TFakeLayout fake;
  TKelpTextLayout* layout = fake.Calculate(L"ab [b]cd[/b]e wwwwwwwwww",
                                           Unlimited | TOption::WordWrap | TOption::BreakLongWords, Box(40, 0));
  // In the block list "cd" lies inside a span; the rows hold the span's blocks one by one.
  TKelpTextLayoutBlock* inList = layout->FindBlock(7, false);
  TKelpTextLayoutBlock* inRows = layout->FindBlock(7, true);
  ASSERT_NE(nullptr, inList);
  ASSERT_NE(nullptr, inRows);
  EXPECT_TRUE(inList->InheritsFrom(TKelpTextLayoutBlockSpan::StaticClassType()));
  EXPECT_EQ(L"cd", inRows->ToString());
  EXPECT_EQ(0, layout->FindRowIndex(inRows));

  // The last character of the broken word is in its rest, on the next row.
  const int last = static_cast<int>(layout->Text().size()) - 1;
  TKelpTextLayoutBlock* rest = layout->FindBlock(last, true);
  ASSERT_NE(nullptr, rest);
  EXPECT_EQ(layout->Rows()->Item(2)->SplitBlock(), rest);
  EXPECT_EQ(2, layout->FindRowIndex(rest));
  RECT bounds{};
  ASSERT_TRUE(layout->FindCharBounds(last, bounds));
  EXPECT_EQ((RECT{28, 32, 35, 48}), bounds);
  EXPECT_FALSE(layout->FindCharBounds(last + 1, bounds));
  EXPECT_EQ(nullptr, layout->FindBlock(-1, true));
}

// ---- With the canvas render --------------------------------------------------------------------

class TCanvasLayout {
public:
  TCanvasLayout() : FDib(MakeOwned<TKelpDib>(300, 300)), FFont(New<TFont>()) {
    FFont->SetName(L"Arial");
    FFont->SetHeight(-15);
    FLayout.reset(New<TKelpTextLayout>(FFont.get()));
  }
  TKelpTextLayout* Calculate(const std::wstring& text, int options, const RECT& bounds) {
    FLayout->SetText(text, TKelpTextImporterSettings::Formatted());
    FLayout->SetOptions(options);
    FLayout->SetBounds(bounds);
    FLayout->Calculate(FDib->GetCanvas());
    return FLayout.get();
  }

private:
  TOwned<TKelpDib> FDib;
  TOwned<TFont> FFont;
  TOwned<TKelpTextLayout> FLayout;
};

const wchar_t* const Prose =
    L"The quick brown fox jumps over the lazy dog; [b]Pneumonoultramicroscopicsilicovolcanoconiosis[/b] is "
    L"a [size=20]long[/size] word, and [i]so[/i] is antidisestablishmentarianism.";

TEST(KelpGraphicsTextLayoutCalculator, CanvasRowsStayWithinTheWidth) {
  TCanvasLayout canvas;
  for (int width : {60, 90, 140}) {
    SCOPED_TRACE(width);
    TKelpTextLayout* layout =
        canvas.Calculate(Prose, Unlimited | TOption::WordWrap | TOption::BreakLongWords, RECT{5, 5, 5 + width, 5});
    ASSERT_GT(layout->GetRowCount(), 3);
    RECT all{};
    for (int r = 0; r < layout->GetRowCount(); ++r) {
      const RECT bounds = layout->Rows()->Item(r)->Bounds;
      EXPECT_LE(bounds.right - bounds.left, width);
      if (r == 0) {
        all = bounds;
      } else {
        EXPECT_EQ(layout->Rows()->Item(r - 1)->Bounds.bottom, bounds.top);
        kpRectUnion(all, bounds);
      }
    }
    const SIZE size = layout->MeasureSize();
    EXPECT_EQ(all.right - all.left, size.cx);
    EXPECT_EQ(all.bottom - all.top, size.cy);
    EXPECT_FALSE(layout->IsTruncated());
  }
}

TEST(KelpGraphicsTextLayoutCalculator, CanvasEllipsisFollowsTheLastVisiblePart) {
  TCanvasLayout canvas;
  TKelpTextLayout* layout = canvas.Calculate(Prose, TOption::EndEllipsis | TOption::SingleLine, RECT{0, 0, 150, 40});
  ASSERT_EQ(1, layout->GetRowCount());
  EXPECT_TRUE(layout->IsTruncated());
  TKelpTextLayoutRow* row = layout->Rows()->Item(0);
  ASSERT_NE(nullptr, row->Ellipsis());
  int lastRight = 0;
  for (int i = 0; i < row->Count() - 1; ++i)
    if (row->Item(i)->Position.x < row->Ellipsis()->Position.x)
      lastRight = std::max<int>(lastRight, row->Item(i)->GetBounds().right);
  EXPECT_EQ(lastRight + 1, row->Ellipsis()->Position.x);
  EXPECT_LE(row->Bounds.right, 151);
  // The words share the baseline of the biggest one.
  EXPECT_GT(row->Baseline, 0);
}

}  // namespace
