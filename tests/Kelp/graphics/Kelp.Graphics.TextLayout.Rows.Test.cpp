/*
 * Checks the exporter that turns size and style switches into font changes on a render, and the
 * rows that hold laid-out blocks. A fake render supplies fixed heights and widths, so the results
 * are exact numbers. The exporter tests pass switch blocks straight to its handlers, then compare
 * its font with what reached the render. The row tests place the blocks of a short text side by
 * side and then cut, move, rebase or export the row.
 */
#include "Kelp.Graphics.TextLayout.Rows.h"

#include "Kelp.Graphics.TextLayout.h"
#include "TestSupport.h"
#include "TextLayoutFakeRender.h"
#include "TextLayoutTestSupport.h"

#include <climits>
#include <string>

namespace {

using TSize = TKelpTextLayoutFontSizeValue;
using TStyle = TKelpTextLayoutFontStyle;

// The exporter works with the fixture's layout and render, so each test declares the fixture first
// and lets it outlive the exporter.
TOwned<TKelpTextLayoutVisualExporter> NewExporter(const TFakeLayout& fake) {
  return MakeOwned<TKelpTextLayoutVisualExporter>(fake.Layout(), fake.Render());
}

TEST(KelpGraphicsTextLayoutRows, ExporterHandsItsOwnFontToTheRenderOnce) {
  TFakeLayout fixture;
  TOwned<TKelpTextLayoutVisualExporter> exporter = NewExporter(fixture);
  EXPECT_EQ(1, fixture.Render()->SetFontCount);
  // The switches change the exporter's font, so sharing the layout's font would alter the layout
  // while it is being exported.
  EXPECT_NE(fixture.Layout()->Font(), exporter->Font());
  EXPECT_EQ(TFakeTextRender::NominalHeight, fixture.Render()->FontHeight);
  EXPECT_EQ(fixture.Render(), exporter->Render());
}

TEST(KelpGraphicsTextLayoutRows, SizeSwitchesStackHeights) {
  TFakeLayout fixture;
  TOwned<TKelpTextLayoutVisualExporter> exporter = NewExporter(fixture);
  struct TStep {
    TSize Value;
    bool Include;
    int Height;
  };
  // An opening switch works on the height in force, not on the base height: with -16 in force a
  // factor of 2.0 gives -32, and its close returns to -16. A whole number is a size in points, so
  // 12 becomes 12 * 96 / 72 = 16. A close with nothing open leaves the base height of -12.
  const TStep steps[] = {
      {TSize::FromDouble(1.125), true, -14},    // -13.5: halves go to the even neighbour
      {TSize::FromDouble(1.0), false, -12},
      {TSize::FromCurrency(1.375), true, -16},  // -16.5
      {TSize::FromInteger(12), true, -16},      // 12 points at 96 DPI
      {TSize::FromInteger(0), false, -16},      // a close pops the latest height, not its value
      {TSize::FromDouble(2.0), true, -32},
      {TSize::FromDouble(1.0), false, -16},
      {TSize::FromInteger(1), false, -12},
      {TSize::FromInteger(1), false, -12},  // nothing left to close
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Height);
    TKelpTextLayoutBlockFontSize block(step.Value, step.Include);
    EXPECT_TRUE(exporter->OnFontSize(&block));
    EXPECT_EQ(step.Height, exporter->Font()->Height());
    // The render must get the changed font after each switch, or words would be measured at the
    // old size.
    EXPECT_EQ(step.Height, fixture.Render()->FontHeight);
  }
}

TEST(KelpGraphicsTextLayoutRows, SizeSwitchesStayWithinTheHeightLimit) {
  struct TCase {
    std::vector<TSize> Values;
    int Height;
  };
  // Three factors of 1000 on a height of 12 would make 12,000,000,000, more than an int holds, so
  // the result has to be limited. A negative size in points turns the sign of the height around,
  // hence the positive limit for INT_MIN. Factor 0.01 gives 0.12, which would round to 0 and is
  // kept at -1.
  const TCase cases[] = {
      {{TSize::FromDouble(1000), TSize::FromDouble(1000), TSize::FromDouble(1000)}, -kpTextLayoutMaxFontHeight},
      {{TSize::FromDouble(1e300), TSize::FromDouble(1e300)}, -kpTextLayoutMaxFontHeight},
      {{TSize::FromInteger(INT_MAX)}, -kpTextLayoutMaxFontHeight},
      {{TSize::FromInteger(INT_MIN)}, kpTextLayoutMaxFontHeight},
      {{TSize::FromDouble(0)}, -1},  // 0 would be the system's default height
      {{TSize::FromDouble(0.01)}, -1},
      {{TSize::FromInteger(0)}, -1},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Height);
    // A new fixture for each row, so that heights opened by one case don't multiply into the next.
    TFakeLayout fixture;
    TOwned<TKelpTextLayoutVisualExporter> exporter = NewExporter(fixture);
    for (const TSize& value : row.Values) {
      TKelpTextLayoutBlockFontSize block(value, true);
      exporter->OnFontSize(&block);
    }
    EXPECT_EQ(row.Height, exporter->Font()->Height());
  }
}

TEST(KelpGraphicsTextLayoutRows, StyleSwitchesCountAndKeepTheFontsOwnStyles) {
  TFakeLayout fixture;
  // Set before the exporter is made, so that bold belongs to the font it starts from and not to a
  // switch.
  fixture.Font()->SetStyle(fsBold);
  TOwned<TKelpTextLayoutVisualExporter> exporter = NewExporter(fixture);
  struct TStep {
    TStyle Style;
    bool Include;
    TFontStyles Styles;
  };
  // Each style has its own counter. Two opens of italic need two closes before it goes, and bold
  // stays on with no switch open because the font brought it along.
  const TStep steps[] = {
      {TStyle::Italic, true, fsBold | fsItalic},
      {TStyle::Italic, true, fsBold | fsItalic},
      {TStyle::Italic, false, fsBold | fsItalic},  // one switch is still open
      {TStyle::Underline, true, fsBold | fsItalic | fsUnderline},
      {TStyle::Italic, false, fsBold | fsUnderline},
      {TStyle::Italic, false, fsBold | fsUnderline},  // unmatched: nothing
      {TStyle::Bold, false, fsBold | fsUnderline},    // the font's own bold stays
      {TStyle::Bold, true, fsBold | fsUnderline},
      {TStyle::Bold, false, fsBold | fsUnderline},
      {TStyle::StrikeOut, true, fsBold | fsUnderline | fsStrikeOut},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(step.Style) << step.Include);
    TKelpTextLayoutBlockFontStyle block(step.Style, step.Include);
    EXPECT_TRUE(exporter->OnFontStyle(&block));
    EXPECT_EQ(step.Styles, exporter->Font()->Style());
    EXPECT_EQ(step.Styles, fixture.Render()->FontStyle);
  }
}

TEST(KelpGraphicsTextLayoutRows, StyleCountersSaturate) {
  TFakeLayout fixture;
  TOwned<TKelpTextLayoutVisualExporter> exporter = NewExporter(fixture);
  TKelpTextLayoutBlockFontStyle open(TStyle::Italic, true);
  // More opens than the 16-bit counter can hold. If it wrapped around after 32767 it would turn
  // negative and the style would be lost in the middle of the text.
  for (int i = 0; i < 40000; ++i)
    exporter->OnFontStyle(&open);
  EXPECT_EQ(INT16_MAX, exporter->StyleCounter(TStyle::Italic));
  EXPECT_EQ(fsItalic, exporter->Font()->Style());
}

TEST(KelpGraphicsTextLayoutRows, AssignStateCopiesFontSizesAndCounters) {
  TFakeLayout fixture;
  TOwned<TKelpTextLayoutVisualExporter> source = NewExporter(fixture);
  TKelpTextLayoutBlockFontSize big(TSize::FromDouble(2.0), true);
  TKelpTextLayoutBlockFontStyle bold(TStyle::Bold, true);
  source->OnFontSize(&big);
  source->OnFontStyle(&bold);

  TOwned<TKelpTextLayoutVisualExporter> copy = NewExporter(fixture);
  copy->AssignState(source.get());
  // The copy was still at its own base height of -12 before the call; -24 is the source's doubled
  // height.
  EXPECT_EQ(-24, copy->Font()->Height());
  EXPECT_EQ(fsBold, copy->Font()->Style());
  EXPECT_EQ(1, copy->StyleCounter(TStyle::Bold));
  // The copied stack closes what the source opened.
  TKelpTextLayoutBlockFontSize close(TSize::FromDouble(1.0), false);
  copy->OnFontSize(&close);
  EXPECT_EQ(-12, copy->Font()->Height());
}

// The blocks of Text measured by the fake render and laid out from x = 0 one after another, in
// one row with the baseline 12.
class TMeasuredRow {
public:
  // Words are measured before their bounds are read, because the right edge of one block is where
  // the next one starts. Spaces aren't measured and get a fixed width of 4.
  explicit TMeasuredRow(const std::wstring& text) {
    FLayout.Layout()->SetText(text, TKelpTextImporterSettings::Default());
    int x = 0;
    TKelpTextLayoutBlockList* blocks = FLayout.Layout()->Blocks();
    for (int i = 0; i < blocks->Count(); ++i) {
      TKelpTextLayoutBlock* block = blocks->Item(i);
      if (auto* word = kpDynamicCast<TKelpTextLayoutBlockText>(block))
        FLayout.Render()->Measure(word);
      if (auto* space = kpDynamicCast<TKelpTextLayoutBlockSpace>(block))
        space->Width = 4;
      block->Position = {x, 0};
      block->Height = 16;
      x = block->GetBounds().right;
      FRow->Add(block);
    }
    FRow->TextStart = FLayout.Layout()->Text().data();
    // Counts the whole text, including the characters of a line break. A test that needs the end
    // before the break moves it back itself.
    FRow->TextEnd = FRow->TextStart + text.size();
    FRow->Bounds = FRow->GetBounds();
    FRow->Baseline = 12;
  }

  TKelpTextLayoutRow* Row() const { return FRow.get(); }
  TFakeTextRender* Render() const { return FLayout.Render(); }
  // A measured ellipsis, 7 pixels wide.
  TKelpTextLayoutBlockText* NewEllipsis() {
    TKelpTextLayoutBlockText* block = New<TKelpTextLayoutBlockText>();
    // The block only points at its characters, so they live in a member of the fixture and not in
    // a local string.
    block->Text = FEllipsisText.data();
    block->Length = 1;
    FLayout.Render()->Measure(block);
    return block;
  }

private:
  // Declared before the row, so the row is destroyed while the layout's text and blocks still
  // exist.
  TFakeLayout FLayout;
  TOwned<TKelpTextLayoutRow> FRow{New<TKelpTextLayoutRow>()};
  std::wstring FEllipsisText = L"\u2026";
};

TEST(KelpGraphicsTextLayoutRows, EllipsisFollowsTheLastBlockLeftOfTheLimit) {
  // "abc" 0..21, a space 21..25, "defg" 25..53; the ellipsis is 7 wide.
  struct TCase {
    int MaxRight;
    const wchar_t* Texts;
    int EllipsisX;
  };
  // The blocks must end by MaxRight less the ellipsis width. For 40 that is 33: "d" ends at 32 and
  // the ellipsis follows one pixel later at 33. For 30 it is 23: "defg" starts at 25 and goes, the
  // space is cut to 23 and the ellipsis stands at 24. For 5 it is -2, so no block keeps any width
  // and the ellipsis moves to 0.
  const TCase cases[] = {
      {60, L"abc|_|defg", 54},  // everything fits: one pixel after the last block
      {40, L"abc|_|d", 33},     // "defg" cut to the limit 33: "d" stays
      {30, L"abc|_|", 24},      // "defg" gone, the space cut to 21..23
      {5, L"|_|", 0},           // nothing starts left of the limit
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.MaxRight);
    TMeasuredRow fixture(L"abc defg");
    TKelpTextLayoutRow* line = fixture.Row();
    line->SetEllipsis(fixture.Render(), row.MaxRight, fixture.NewEllipsis());
    ASSERT_NE(nullptr, line->Ellipsis());
    EXPECT_EQ(row.EllipsisX, line->Ellipsis()->Position.x);
    EXPECT_EQ(row.EllipsisX + 7, line->Bounds.right);
    EXPECT_EQ(line->Ellipsis(), line->Item(line->Count() - 1));
    std::wstring texts;
    // The three original blocks stay in the row even when cut to nothing, so their indexes hold in
    // each case. An emptied word reads as an empty string, while a space still reads as a space.
    for (int i = 0; i < 3; ++i) {
      if (i > 0)
        texts += L'|';
      const std::wstring text = line->Item(i)->ToString();
      texts += text == L" " ? L"_" : text;
    }
    EXPECT_EQ(row.Texts, texts);
    EXPECT_LE(line->Item(2)->GetBounds().right, std::max(line->Ellipsis()->Position.x, 0L));
  }
}

TEST(KelpGraphicsTextLayoutRows, RowKeepsItsFirstEllipsis) {
  TMeasuredRow fixture(L"abc defg");
  TKelpTextLayoutRow* line = fixture.Row();
  line->SetEllipsis(fixture.Render(), 40, fixture.NewEllipsis());
  TKelpTextLayoutBlockText* first = line->Ellipsis();
  // A tighter limit would normally cut more, but a row that already has an ellipsis is left as it
  // is. The count of 4 is the three original blocks and one ellipsis.
  line->SetEllipsis(fixture.Render(), 20, fixture.NewEllipsis());
  EXPECT_EQ(first, line->Ellipsis());
  EXPECT_EQ(4, line->Count());
  EXPECT_EQ(L"abc d\u2026", line->ToString());
}

TEST(KelpGraphicsTextLayoutRows, RebasingKeepsTheEllipsisText) {
  TMeasuredRow fixture(L"abc defg");
  TKelpTextLayoutRow* line = fixture.Row();
  line->SetEllipsis(fixture.Render(), 40, fixture.NewEllipsis());
  // The same characters in another buffer, so only the pointers can tell whether the row was moved
  // over.
  const std::wstring moved = L"abc defg";
  line->RebaseText(line->TextStart, moved.data());
  EXPECT_EQ(moved.data(), line->TextStart);
  EXPECT_EQ(moved.data(), line->Item(0)->Text);
  // The ellipsis has its own string outside the row's text. Shifting its pointer along with the
  // others would make it point at unrelated memory.
  EXPECT_EQ(L"abc d\u2026", line->ToString());
}

TEST(KelpGraphicsTextLayoutRows, BaselineEndPositionAndText) {
  TMeasuredRow fixture(L"ab cd\r\n");
  TKelpTextLayoutRow* line = fixture.Row();
  line->TextEnd -= 2;  // a row's text ends before its line break
  // Going from baseline 12 to 20 moves each block down by the difference of 8.
  line->SetBaseline(20);
  for (int i = 0; i < line->Count(); ++i)
    EXPECT_EQ(8, line->Item(i)->Position.y);
  EXPECT_EQ(20, line->Baseline);

  ASSERT_NE(nullptr, line->FindLineBreak());
  EXPECT_EQ(line->TextEnd, line->GetEndPosition(false));
  // The two characters of the break are added only on request, which takes the end from 5 to 7
  // characters after the start.
  EXPECT_EQ(line->TextEnd + 2, line->GetEndPosition(true));
  EXPECT_EQ(L"ab cd", line->ToString());

  line->Offset(5, 7);
  EXPECT_EQ(5, line->Bounds.left);
  // 7 and not 15: SetBaseline moved the blocks down but left the row's Bounds at 0.
  EXPECT_EQ(7, line->Bounds.top);
  EXPECT_EQ(5, line->Item(0)->Position.x);

  // A row without blocks must still answer with an empty text and no line break.
  TOwned<TKelpTextLayoutRow> empty(New<TKelpTextLayoutRow>());
  EXPECT_EQ(L"", empty->ToString());
  EXPECT_EQ(nullptr, empty->FindLineBreak());
}

// Counts the words it sees and stops at the word Stop; counts its own freeing.
class TRowCountingExporter : public TKelpTextLayoutExporter {
public:
  // The base class gets no layout, since this exporter only looks at the blocks handed to it. The
  // counter must outlive the exporter, because the destructor writes to it.
  TRowCountingExporter(const std::wstring& stop, int* freed) : TKelpTextLayoutExporter(nullptr), FStop(stop), FFreed(freed) {}
  ~TRowCountingExporter() override { ++*FFreed; }
  bool OnText(TKelpTextLayoutBlockText* block) override {
    // Counted before the comparison, so the word that stops the export is included.
    ++Words;
    return block->ToString() != FStop;
  }
  int Words = 0;

private:
  std::wstring FStop;
  int* FFreed;
};

TEST(KelpGraphicsTextLayoutRows, RowsExportInOrderAndStop) {
  TMeasuredRow first(L"ab cd");
  TMeasuredRow second(L"ef gh");
  // Puts the second row below the first. Each row is 14 + 4 + 14 = 32 wide and 16 high, so
  // together they span 32 by 32.
  second.Row()->Offset(0, 16);
  TOwned<TKelpTextLayoutRows> rows(New<TKelpTextLayoutRows>());
  EXPECT_EQ(RECT{}, rows->GetBoundingRect());
  // The rows own nothing of the fixtures' rows' blocks: they take the fixtures' rows over.
  TKelpTextLayoutRow* a = New<TKelpTextLayoutRow>();
  TKelpTextLayoutRow* b = New<TKelpTextLayoutRow>();
  for (int i = 0; i < first.Row()->Count(); ++i)
    a->Add(first.Row()->Item(i));
  for (int i = 0; i < second.Row()->Count(); ++i)
    b->Add(second.Row()->Item(i));
  a->Bounds = first.Row()->Bounds;
  b->Bounds = second.Row()->Bounds;
  rows->Add(a);
  rows->Add(b);
  EXPECT_EQ((RECT{0, 0, 32, 32}), rows->GetBoundingRect());

  int freed = 0;
  // With true the rows free the exporter when they are done, so it has to come from New.
  EXPECT_TRUE(rows->Export(New<TRowCountingExporter>(L"", &freed), true));
  EXPECT_EQ(1, freed);
  TRowCountingExporter stopping(L"ef", &freed);
  // With false the caller keeps the exporter, as it must for one on the stack. The export runs
  // through "ab" and "cd", stops at "ef" as the third word and never reaches "gh".
  EXPECT_FALSE(rows->Export(&stopping, false));
  EXPECT_EQ(3, stopping.Words);
  EXPECT_EQ(1, freed);
}

}  // namespace
