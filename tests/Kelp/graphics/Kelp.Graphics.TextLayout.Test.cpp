/*
 * Tests the text layout from its parts to its pixels: the font shadow, the import of tagged text
 * into blocks, edits of that text, the mapping of DrawText flags, and drawing. The earlier tests
 * compare plain values or block lists, which DescribeBlocks writes out as short strings. The
 * drawing tests paint on a TPaintSheet and look at the inked pixels. Where a shortcut is tested,
 * such as a partial import or a one-call measurement, a second layout built step by step gives the
 * expected result. Apart from the constant import settings the tests share no objects.
 */
#include "Kelp.Graphics.TextLayout.h"

#include "Kelp.Graphics.h"
#include "TestSupport.h"
#include "TextLayoutTestSupport.h"
#include "TextPaintTestSupport.h"
#include "GraphicsTestSupport.h"

namespace {

// With these settings [b], [u] and [size=12] are read as tags.
const TKelpTextImporterSettings Formatted = TKelpTextImporterSettings::Formatted();

// Counts OnChange.
struct TChangeCounter {
  int Count = 0;
  void Changed(TObject*) { ++Count; }
};

TEST(KelpGraphicsTextLayout, ShadowValuesAndExtents) {
  TOwned<TKelpFontShadow> shadow(New<TKelpFontShadow>());
  EXPECT_EQ(TAlphaColor::None, shadow->GetColor());
  EXPECT_EQ(7, shadow->GetDirection());
  EXPECT_EQ(1, shadow->GetSize());
  EXPECT_FALSE(shadow->IsAssigned());

  // Values out of range move to the nearest limit and are not refused: blur 60 becomes 50, size 7
  // becomes 3, size 0 becomes 1 and direction 200 becomes 8.
  shadow->SetBlur(60);
  EXPECT_EQ(50, shadow->GetBlur());
  EXPECT_EQ(5, shadow->BlurExtent());
  shadow->SetSize(7);
  EXPECT_EQ(3, shadow->GetSize());
  shadow->SetSize(0);
  EXPECT_EQ(1, shadow->GetSize());
  shadow->SetDirection(200);
  EXPECT_EQ(8, shadow->GetDirection());
  // Color None: no extents whatever the rest says.
  EXPECT_EQ(RECT{}, shadow->GetExtents());

  struct TCase {
    int Size, Blur, Direction;
    RECT Extents;
  };
  // Extents tell how far the shadow reaches past the text on the left, top, right and bottom.
  // Without blur only the sides of the direction grow: size 2 in direction 6 gives top 2 and right
  // 2. Blur adds room on all four sides: 2/15/7 gives 2 + 6 = 8 pixels across and 8 down.
  const TCase cases[] = {
      {2, 15, 7, {2, 2, 6, 6}},
      {1, 0, 7, {0, 0, 1, 1}},
      {1, 0, 0, {1, 1, 0, 0}},
      {3, 10, 8, {7, 7, 7, 7}},
      {1, 1, 1, {3, 1, 1, 1}},
      {2, 0, 4, {0, 0, 0, 2}},
      {2, 0, 6, {0, 2, 2, 0}},
  };
  // The colour has to come first, since without one each row would give an empty rectangle.
  shadow->SetColor(0xFF000000);
  for (const TCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.Size << "/" << row.Blur << "/" << row.Direction);
    shadow->SetSize(row.Size);
    shadow->SetBlur(row.Blur);
    shadow->SetDirection(row.Direction);
    EXPECT_EQ(row.Extents, shadow->GetExtents());
  }
  // Default counts as no shadow, just like None.
  shadow->SetColor(TAlphaColor::Default);
  EXPECT_FALSE(shadow->IsAssigned());
}

TEST(KelpGraphicsTextLayout, ShadowChangesAssignAndEquality) {
  TOwned<TKelpFontShadow> a(New<TKelpFontShadow>());
  TOwned<TKelpFontShadow> b(New<TKelpFontShadow>());
  TChangeCounter changes;
  // Only a reports to the counter; the setters called on b below leave it at 0.
  a->OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&changes);
  EXPECT_TRUE(a->Equals(b.get()));
  b->SetColor(0xFF112233);
  b->SetBlur(15);
  b->SetDirection(2);
  b->SetSize(3);
  EXPECT_FALSE(a->Equals(b.get()));
  a->Assign(b.get());
  EXPECT_TRUE(a->Equals(b.get()));
  // Assign reports each value that differs, here colour, blur, direction and size, so one call
  // raises four events.
  EXPECT_EQ(4, changes.Count);
  a->Assign(b.get());  // nothing differs: nothing changes
  EXPECT_EQ(4, changes.Count);
  a->Reset();
  // Reset puts several values back at once but raises a single event, unlike Assign: 4 becomes 5.
  EXPECT_EQ(5, changes.Count);
  EXPECT_EQ(0, a->BlurExtent());
  EXPECT_FALSE(a->Equals(nullptr));
}

TEST(KelpGraphicsTextLayout, FontCarriesAlphaAndShadow) {
  TOwned<TKelpFont> font(New<TKelpFont>());
  EXPECT_EQ(255, font->ColorAlpha());
  TChangeCounter changes;
  font->OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&changes);
  // A change in the shadow reaches the OnChange of the font that holds it.
  font->Shadow()->SetColor(0xFF000000);
  EXPECT_EQ(1, changes.Count);
  font->SetColorAlpha(128);
  // The same alpha again is no change, so the count ends at 2 and not at 3.
  font->SetColorAlpha(128);
  EXPECT_EQ(2, changes.Count);

  font->Shadow()->SetSize(2);
  font->Shadow()->SetBlur(15);
  // The direction is still the initial 7, so size 2 with blur 15 adds 2 + 6 on each axis: 10 + 8 =
  // 18 and 5 + 8 = 13.
  EXPECT_EQ((SIZE{18, 13}.cx), font->ExpandByShadow(SIZE{10, 5}).cx);
  EXPECT_EQ(13, font->ExpandByShadow(SIZE{10, 5}).cy);
  // A size without width stays as it is, on both axes, so empty text takes no room for a shadow.
  EXPECT_EQ(0, font->ExpandByShadow(SIZE{0, 5}).cx);
  EXPECT_EQ(5, font->ExpandByShadow(SIZE{0, 5}).cy);

  // The clone is made through a TFont pointer, yet it must come out as a TKelpFont; a plain TFont
  // would lose the alpha and the shadow.
  TOwned<TFont> clone = kpFontClone(font.get());
  auto* kelpClone = kpDynamicCast<TKelpFont>(clone.get());
  ASSERT_NE(nullptr, kelpClone);
  EXPECT_EQ(128, kelpClone->ColorAlpha());
  EXPECT_TRUE(kelpClone->Shadow()->Equals(font->Shadow()));

  // A plain font takes the platform part only, and gives it.
  TOwned<TFont> plain = MakeOwned<TFont>();
  plain->SetName(L"Arial");
  font->Assign(plain.get());
  EXPECT_EQ(L"Arial", font->Name());
  EXPECT_EQ(128, font->ColorAlpha());
  plain->Assign(font.get());
  EXPECT_EQ(L"Arial", plain->Name());
}

TEST(KelpGraphicsTextLayout, SetTextAndSetters) {
  TOwned<TFont> font = MakeOwned<TFont>();
  // The DPI is set before the layout is built, because a new layout starts with its font's DPI as
  // the target.
  font->SetPixelsPerInch(144);
  TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
  EXPECT_EQ(144, layout->TargetDpi());
  EXPECT_FALSE(layout->IsDirty());
  EXPECT_EQ(0, layout->Blocks()->Count());

  // Setting a text marks the layout dirty even when the text is as empty as before.
  layout->SetText(L"", Formatted);
  EXPECT_TRUE(layout->IsDirty());
  EXPECT_EQ(0, layout->Blocks()->Count());
  layout->SetText(L"a [b]b", Formatted);
  // "T:" is a word, "_" a space and "+B" an opening bold tag. The tag is not closed in the text,
  // and no closing block is made up for it.
  EXPECT_EQ("T:a _ +B T:b", DescribeBlocks(layout->Blocks()));
  // Blocks point into the layout's string and hold no copy, so their pointers are good only while
  // that string stays in place.
  EXPECT_EQ(layout->Text().data(), layout->Blocks()->Item(0)->Text);

  // The result tells whether the bounds changed.
  EXPECT_TRUE(layout->SetBounds(RECT{0, 0, 10, 10}));
  EXPECT_FALSE(layout->SetBounds(RECT{0, 0, 10, 10}));
  layout->SetOption(TKelpTextLayoutOption::WordWrap, true);
  layout->SetOption(TKelpTextLayoutOption::EndEllipsis, true);
  // Options are bits, and SetOption touches only those it is given: EndEllipsis stays when
  // WordWrap goes.
  layout->SetOption(TKelpTextLayoutOption::WordWrap, false);
  EXPECT_EQ(TKelpTextLayoutOption::EndEllipsis, layout->Options());

  struct TCase {
    int CharIndex;
    const char* Block;
  };
  // Indexes count characters of the source text, tags included: in "a [b]b" the tag covers 2 to 4
  // and the word after it is at 5. The text has 6 characters, so -1 and 6 lie outside and find
  // nothing.
  const TCase cases[] = {{-1, nullptr}, {0, "T:a"}, {1, "_"}, {2, "+B"}, {4, "+B"}, {5, "T:b"}, {6, nullptr}};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.CharIndex);
    TKelpTextLayoutBlock* block = layout->FindBlock(row.CharIndex);
    EXPECT_EQ(row.Block == nullptr, block == nullptr);
    // A failed EXPECT does not end the test, so both pointers are checked again before they are
    // used.
    if (block != nullptr && row.Block != nullptr) {
      EXPECT_EQ(row.Block, DescribeBlock(block));
    }
  }

  // The cast is unchecked and relies on block 0 being the word "a". The values are written by hand
  // because nothing has been measured here.
  auto* word = static_cast<TKelpTextLayoutBlockText*>(layout->Blocks()->Item(0));
  word->Width = 9;
  word->VisibleLength = 1;
  layout->FlushCalculatedValues();
  EXPECT_EQ(0, word->Width);
  EXPECT_EQ(0, word->VisibleLength);
}

// Point sizes of size tags are heights at the target DPI: a new DPI drops the measured widths,
// and the next calculation lays the text out at the new sizes.
TEST(KelpGraphicsTextLayout, TargetDpiScalesSizeTagsAndRemeasures) {
  TOwned<TFont> font = MakeOwned<TFont>();
  font->SetPixelsPerInch(96);
  font->SetHeight(-12);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(8, 8);
  TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
  // Without limits the measured size follows from the text alone; this test sets no bounds.
  layout->SetOption(TKelpTextLayoutOption::UnlimitedWidth | TKelpTextLayoutOption::UnlimitedHeight, true);
  layout->SetText(L"[size=12]Zorb installer[/size]", Formatted);
  layout->Calculate(dib->GetCanvas());
  const SIZE at96 = layout->MeasureSize();
  ASSERT_GT(at96.cx, 0);

  // The same DPI is no change. The layout is clean here because Calculate cleared the flag that
  // SetText had set.
  layout->SetTargetDpi(96);
  EXPECT_FALSE(layout->IsDirty());
  layout->SetTargetDpi(192);
  EXPECT_EQ(192, layout->TargetDpi());
  EXPECT_TRUE(layout->IsDirty());
  // A width kept from the old DPI would be wrong at the new one, so each must be back at 0. The
  // cast passes over blocks that are not words.
  for (int i = 0; i < layout->Blocks()->Count(); ++i)
    if (auto* word = kpDynamicCast<TKelpTextLayoutBlockText>(layout->Blocks()->Item(i))) {
      EXPECT_EQ(0, word->Width);
    }
  layout->Calculate(dib->GetCanvas());
  const SIZE at192 = layout->MeasureSize();
  // Twice the DPI gives about twice the size; the tolerance leaves room for glyph sizes rounded to
  // whole pixels.
  EXPECT_NEAR(2.0, double(at192.cx) / at96.cx, 0.25);
  EXPECT_NEAR(2.0, double(at192.cy) / at96.cy, 0.25);

  layout->SetTargetDpi(0);  // unknown: the design DPI
  EXPECT_EQ(96, layout->TargetDpi());
}

struct TReplaceCase {
  const char* Name;
  std::wstring Text;
  // Both count characters of the source text, tags included.
  int Start, Length;
  std::wstring NewText;
  bool KeepsFirst;  // the far block that must stay the same object: the first one, else the last
};

TEST(KelpGraphicsTextLayout, ReplaceTextReimportsOnlyTheEditedBlocks) {
  // In "replace across a tag" the 9 characters from index 8 are "wo[/b] th". With "ip" in their
  // place the text is "one [b]tipree five", so the edit also takes away the closing tag and bold
  // runs on to the end.
  const TReplaceCase cases[] = {
      {"insert inside a word", L"one two three four five", 10, 0, L"XX", true},
      {"delete the space between two words", L"one two three four five", 7, 1, L"", true},
      {"replace across a tag", L"one [b]two[/b] three five", 8, 9, L"ip", true},
      {"replace at the start", L"one two three four five", 0, 3, L"zero", false},
      {"replace at the end", L"one two three four five", 19, 4, L"six", true},
      {"append at the end", L"one two three four five", 23, 0, L"!", true},
      // The new word joins the tagged word after it into one unit.
      {"grow a word into a span", L"one two [b]x[/b] four five", 8, 0, L"s", true},
      // The unit parts in two when a space comes between its words.
      {"split a span", L"one a[b]b[/b]c five", 5, 0, L" ", true},
  };
  TOwned<TFont> font = MakeOwned<TFont>();
  for (const TReplaceCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
    layout->SetText(row.Text, Formatted);
    TKelpTextLayoutBlockList* blocks = layout->Blocks();
    // Taken before the edit, so the check below compares the object itself and not just its
    // contents.
    TKelpTextLayoutBlock* kept = row.KeepsFirst ? blocks->Item(0) : blocks->Item(blocks->Count() - 1);
    layout->ReplaceText(row.Start, row.Length, row.NewText, Formatted);

    std::wstring expectedText = row.Text;
    expectedText.replace(row.Start, row.Length, row.NewText);
    EXPECT_EQ(expectedText, layout->Text());
    TOwned<TKelpTextLayout> fresh(New<TKelpTextLayout>(font.get()));
    // A full import of the edited text is the reference: the partial import must end with the same
    // blocks.
    fresh->SetText(expectedText, Formatted);
    EXPECT_EQ(DescribeBlocks(fresh->Blocks()), DescribeBlocks(blocks));
    EXPECT_EQ(kept, row.KeepsFirst ? blocks->Item(0) : blocks->Item(blocks->Count() - 1));
    EXPECT_TRUE(layout->IsDirty());
    // Every block points into the layout's own text, in order.
    const wchar_t* expected = layout->Text().data();
    for (int i = 0; i < blocks->Count(); ++i) {
      // Each block must start where the one before it ended, so a gap, an overlap or a pointer
      // into an old buffer fails here. This holds for the kept blocks too, though the string
      // around them has changed.
      EXPECT_EQ(expected, blocks->Item(i)->Text);
      expected = blocks->Item(i)->TextEnd();
    }
    // The last block ends with the text, so no tail is left without a block.
    EXPECT_EQ(layout->Text().data() + layout->Text().size(), expected);
  }
}

TEST(KelpGraphicsTextLayout, ReplaceTextClampsItsRange) {
  TOwned<TFont> font = MakeOwned<TFont>();
  TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
  layout->SetText(L"ab cd", Formatted);
  // A range before the text inserts at its start; one past its end appends.
  layout->ReplaceText(-4, 3, L"x", Formatted);
  EXPECT_EQ(L"xab cd", layout->Text());
  // Only the part past the end is cut off: from index 4 of "xab cd" just "cd" is left to replace.
  layout->ReplaceText(4, 1000, L"y", Formatted);
  EXPECT_EQ(L"xab y", layout->Text());
  layout->ReplaceText(50, 2, L" z", Formatted);
  EXPECT_EQ(L"xab y z", layout->Text());
  // A negative length counts as 0, so with no new text nothing changes.
  layout->ReplaceText(2, -5, L"", Formatted);
  EXPECT_EQ(L"xab y z", layout->Text());
  EXPECT_EQ("T:xab _ T:y _ T:z", DescribeBlocks(layout->Blocks()));
  layout->SetText(L"", Formatted);
  // There are no blocks to keep or to start from here, and the new text must still be imported.
  layout->ReplaceText(0, 0, L"new", Formatted);
  EXPECT_EQ("T:new", DescribeBlocks(layout->Blocks()));
}

TEST(KelpGraphicsTextLayout, HyperlinkColourOfTheTextColour) {
  TOwned<TFont> font = MakeOwned<TFont>();
  TOwned<TKelpTextLayout> layout(New<TKelpTextLayout>(font.get()));
  // The layout refers to the font and does not keep its colour, so colours set after the layout
  // was built count.
  font->SetColor(clBlack);
  EXPECT_EQ(clBlack, layout->GetDefaultTextColor());
  // TColor holds blue, green and red from the high byte down, so this is red 40, green 85, blue
  // 160.
  EXPECT_EQ(TColor(0xA05528), layout->GetDefaultHyperlinkColor());
  // A light text colour keeps its lightness up to 200.
  font->SetColor(clWhite);
  uint8_t h = 0, s = 0, l = 0;
  TKelpColors::RGBtoHSL(layout->GetDefaultHyperlinkColor(), h, s, l);
  // This is the hue of the link colour on black text: red 40, green 85, blue 160 lie at 217.5
  // degrees, which is 154 on a scale of 255. Only the lightness follows the text colour.
  EXPECT_NEAR(154, h, 1);
  EXPECT_NEAR(200, l, 1);
}

TEST(KelpGraphicsTextLayout, ConvertPrefixes) {
  struct TCase {
    std::wstring Text;
    bool HidePrefix;
    std::wstring Expected;
    bool Markup;
  };
  // Reading goes from left to right: in "a&&&b" the first two signs make one literal "&" and the
  // third marks "b". Only the first hotkey is underlined, later single signs just vanish, and so
  // does one at the end. A surrogate pair is wrapped whole, since a tag between its halves would
  // break the character.
  const TCase cases[] = {
      {L"&File", false, L"[u]F[/u]ile", true},
      {L"&&File", false, L"&File", false},
      {L"&a&b", false, L"[u]a[/u]b", true},
      {L"&File", true, L"File", false},
      {L"File&", false, L"File", false},
      {L"&\U0001F600x", false, L"[u]\U0001F600[/u]x", true},
      {L"a&&&b", false, L"a&[u]b[/u]", true},
      {L"plain [b]", false, L"plain [b]", false},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(Narrow(row.Text));
    std::wstring text = row.Text;
    // Starts with another bit set, to show that the call adds the markup bit and keeps the rest.
    int options = kpTextLayoutDrawAlpha32;
    kpTextLayoutConvertPrefixes(text, options, row.HidePrefix);
    EXPECT_EQ(row.Expected, text);
    // Markup is switched on only when tags were put in. For "plain [b]" it stays off, so the
    // brackets remain ordinary text.
    EXPECT_EQ(row.Markup ? kpTextLayoutDrawAlpha32 | kpTextLayoutDrawMarkup : kpTextLayoutDrawAlpha32, options);
  }
}

TEST(KelpGraphicsTextLayout, DrawTextFlagsBecomeLayoutSettings) {
  using TOption = TKelpTextLayoutOption;
  struct TCase {
    const char* Name;
    UINT Flags;
    int Options;
    int LayoutOptions;
    TAlignment Horz;
    TVerticalAlignment Vert;
    const char* Blocks;
  };
  // Where flags compete, centring wins over right and bottom. The DT_CALCRECT row ends up left and
  // top in spite of its alignment flags. The height is unlimited except in the edit control and
  // end ellipsis rows. Braces in Blocks enclose words that join without a space into one unit; a
  // null Blocks is not checked.
  const TCase cases[] = {
      {"plain", 0, 0, TOption::UnlimitedHeight, taLeftJustify, taAlignTop, "{T:a +U T:F -U T:ile}"},
      {"no prefix", DT_NOPREFIX, 0, TOption::UnlimitedHeight, taLeftJustify, taAlignTop, "T:a&File"},
      {"markup without prefix", DT_NOPREFIX, kpTextLayoutDrawMarkup, TOption::UnlimitedHeight, taLeftJustify,
       taAlignTop, "T:a&File"},
      {"centred", DT_CENTER | DT_VCENTER | DT_RIGHT | DT_BOTTOM, 0, TOption::UnlimitedHeight, taCenter,
       taVerticalCenter, nullptr},
      {"right bottom", DT_RIGHT | DT_BOTTOM, 0, TOption::UnlimitedHeight, taRightJustify, taAlignBottom, nullptr},
      {"calculating keeps alignment", DT_CALCRECT | DT_CENTER | DT_BOTTOM, 0, TOption::UnlimitedHeight, taLeftJustify,
       taAlignTop, nullptr},
      {"edit control word break", DT_EDITCONTROL | DT_WORDBREAK, 0,
       TOption::EditControl | TOption::WordWrap | TOption::BreakLongWords, taLeftJustify, taAlignTop, nullptr},
      {"ellipsis single line", DT_END_ELLIPSIS | DT_SINGLELINE | DT_NOCLIP, 0,
       TOption::EndEllipsis | TOption::SingleLine | TOption::NoClip, taLeftJustify, taAlignTop, nullptr},
  };
  TCanvas canvas;
  const RECT rect{1, 2, 30, 40};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpTextLayout> layout = kpTextLayoutCreateForDrawText(&canvas, L"a&File", rect, row.Flags, row.Options);
    EXPECT_EQ(canvas.Font(), layout->Font());
    EXPECT_STREQ(L"TKelpTextLayout", layout->ClassName());
    EXPECT_EQ(row.LayoutOptions, layout->Options());
    EXPECT_EQ(row.Horz, layout->HorzAlignment());
    EXPECT_EQ(row.Vert, layout->VertAlignment());
    EXPECT_EQ(rect, layout->Bounds());
    if (row.Blocks != nullptr) {
      EXPECT_EQ(row.Blocks, DescribeBlocks(layout->Blocks()));
    }
  }
  // Neither a prefix nor the markup option is given, so "[b]" is drawn as text and comes out as
  // separate words.
  TOwned<TKelpTextLayout> alpha = kpTextLayoutCreateForDrawText(&canvas, L"[b]x", rect, 0, kpTextLayoutDrawAlpha32);
  EXPECT_STREQ(L"TKelpTextLayout32", alpha->ClassName());
  EXPECT_EQ("T:[ T:b T:] T:x", DescribeBlocks(alpha->Blocks()));
}

// ---- Drawing ----------------------------------------------------------------------------------

TOwned<TFont> LayoutDrawingFont() {
  TOwned<TFont> font = MakeOwned<TFont>();
  // A negative height is the character height in pixels, so the glyph size does not depend on the
  // screen DPI.
  font->SetHeight(-16);
  font->SetColor(clRed);
  return font;
}

TEST(KelpGraphicsTextLayout, DrawIsClippedToBoundsUnlessNoClip) {
  struct TRow {
    const char* Name;
    int Options;
    bool InkRightOfBounds;
  } rows[] = {{"clipped", 0, false}, {"no clip", TKelpTextLayoutOption::NoClip, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPaintSheet sheet(120, 30);
    TOwned<TFont> font = LayoutDrawingFont();
    TKelpTextLayout layout(font.get());
    layout.SetText(L"WWWWWWWW", TKelpTextImporterSettings::Default());
    // This replaces the whole set, so the "clipped" row has no options at all and its word is not
    // wrapped.
    layout.SetOptions(row.Options);
    layout.SetBounds(RECT{4, 4, 24, 28});  // narrower than the word, which runs past its right edge
    layout.Draw(sheet.Canvas());
    const RECT ink = sheet.InkBounds();
    EXPECT_GE(ink.left, 4);
    EXPECT_EQ(row.InkRightOfBounds, ink.right > 24);
    EXPECT_FALSE(HasClipRegion(sheet.Dib()->DC()));  // the canvas's clipping is back
  }
}

// A layout whose painting fails, to show that the clipping comes back all the same.
class TFailingLayout : public TKelpTextLayout {
  PLATFORM_CLASS(TFailingLayout, TKelpTextLayout)
public:
  using TKelpTextLayout::TKelpTextLayout;
  int Paintings = 0;
  void DrawCore(TKelpTextLayoutRender*) override {
    // Counted before the throw, so the test can tell a painting that failed from one that was not
    // tried.
    ++Paintings;
    throw EInvalidOperation(L"painting failed");
  }
};

TEST(KelpGraphicsTextLayout, DrawClippedPutsTheClippingBackAlsoWhenPaintingRaises) {
  TPaintSheet sheet(40, 20);
  TOwned<TFont> font = LayoutDrawingFont();
  TFailingLayout layout(font.get());
  EXPECT_THROW_MSG(layout.DrawClipped(sheet.Canvas(), RECT{2, 2, 10, 10}), EInvalidOperation, L"painting failed");
  EXPECT_EQ(1, layout.Paintings);
  EXPECT_FALSE(HasClipRegion(sheet.Dib()->DC()));
  // The rectangle lies outside the 40 by 20 sheet. DrawCore throws whenever it runs, so returning
  // normally already shows that it was skipped.
  layout.DrawClipped(sheet.Canvas(), RECT{50, 50, 60, 60});  // nothing of it can be drawn
  EXPECT_EQ(1, layout.Paintings);
}

TEST(KelpGraphicsTextLayout, DrawTextCalcRectKeepsTheCornerAndTakesTheMeasuredSize) {
  TPaintSheet sheet(10, 10);
  // The font is a temporary and is gone after this statement.
  kpCanvasSetFont(sheet.Canvas(), LayoutDrawingFont().get());
  for (UINT flags : {UINT(DT_CALCRECT), UINT(DT_CALCRECT | DT_WORDBREAK)}) {
    SCOPED_TRACE(flags);
    RECT rect{5, 7, 45, 7};
    kpTextLayoutDrawText(sheet.Canvas(), L"ab cd ef gh", rect, flags, 0);
    // The drawing call has changed rect, so the reference layout gets the original rectangle
    // written out again.
    TOwned<TKelpTextLayout> layout =
        kpTextLayoutCreateForDrawText(sheet.Canvas(), L"ab cd ef gh", RECT{5, 7, 45, 7}, flags, 0);
    layout->Calculate(sheet.Canvas());
    const SIZE size = layout->MeasureSize();
    EXPECT_GT(size.cx, 0);
    // The extra parentheses keep the macro from splitting its arguments at the commas in the
    // braces.
    EXPECT_EQ((RECT{5, 7, 5 + size.cx, 7 + size.cy}), rect);
    EXPECT_TRUE(sheet.Inked().empty());  // measuring draws nothing
  }
}

// "&File" underlines "F": the lowest ink under "F" lies below all ink under "ile", which has no
// descender.
TEST(KelpGraphicsTextLayout, DrawTextUnderlinesTheHotkeyOnly) {
  TPaintSheet sheet(80, 30);
  kpCanvasSetFont(sheet.Canvas(), LayoutDrawingFont().get());
  RECT rect{4, 4, 76, 28};
  kpTextLayoutDrawText(sheet.Canvas(), L"&File", rect, 0, 0);
  TOwned<TKelpTextLayout> layout = kpTextLayoutCreateForDrawText(sheet.Canvas(), L"&File", rect, 0, 0);
  layout->Calculate(sheet.Canvas());
  RECT f{};
  RECT e{};
  // Indexes refer to the converted text: "[u]" takes 0 to 2, F is 3, "[/u]" takes 4 to 7, and
  // "ile" takes 8 to 10.
  ASSERT_TRUE(layout->FindCharBounds(3, f));  // "[u]F[/u]ile": F is character 3
  ASSERT_TRUE(layout->FindCharBounds(10, e));  // the last character, "e"
  int bottomUnderF = 0;
  int bottomUnderRest = 0;
  for (const POINT& p : sheet.Inked()) {
    // The right edge of F divides the ink: what lies left of it, underline included, counts for F
    // and the remainder for "ile".
    int& bottom = p.x < f.right ? bottomUnderF : bottomUnderRest;
    bottom = std::max<int>(bottom, p.y);
  }
  EXPECT_GT(bottomUnderF, bottomUnderRest);
  // An underline running on past the word would show here; one pixel of overhang is allowed.
  EXPECT_LE(sheet.InkBounds().right, e.right + 1);
}

// GDI leaves the alpha byte 0; the 32-bit render blends text with alpha.
TEST(KelpGraphicsTextLayout, DrawTextOptionOneDrawsThroughThe32BitRender) {
  for (int options : {0, kpTextLayoutDrawAlpha32}) {
    SCOPED_TRACE(options);
    TPaintSheet sheet(80, 30);
    kpCanvasSetFont(sheet.Canvas(), LayoutDrawingFont().get());
    RECT rect{4, 4, 76, 28};
    kpTextLayoutDrawText(sheet.Canvas(), L"Wg", rect, 0, options);
    int maxAlpha = 0;
    for (const POINT& p : sheet.Inked())
      maxAlpha = std::max<int>(maxAlpha, sheet.At(p.x, p.y).A);
    // Without this check a sheet with no ink would pass for options 0, where the highest alpha is
    // expected to be 0.
    EXPECT_FALSE(sheet.Inked().empty());
    EXPECT_EQ(options != 0, maxAlpha > 0);
  }
}

// The words are drawn white into a scratch canvas, whose own font is the default one: a first
// word in exactly that font is inked too, and so is every word after it.
TEST(KelpGraphicsTextLayout, The32BitRenderInksTextInTheDefaultFont) {
  TOwned<TFont> standard = MakeOwned<TFont>();
  TOwned<TFont> larger = MakeOwned<TFont>();
  larger->SetHeight(-16);
  // The default font comes first and again after the larger one, so it is tried both fresh and
  // after a change of font.
  for (TFont* font : {standard.get(), larger.get(), standard.get()}) {
    SCOPED_TRACE(font->Height());
    TPaintSheet sheet(80, 30);
    kpCanvasSetFont(sheet.Canvas(), font);
    RECT rect{4, 4, 76, 28};
    kpTextLayoutDrawText(sheet.Canvas(), L"Wg", rect, 0, kpTextLayoutDrawAlpha32);
    EXPECT_FALSE(sheet.Inked().empty());
  }
}

}  // namespace

