#include "Kelp.Graphics.TextLayout.Paint.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Ex.h"
#include "SamplePicture.h"
#include "TestSupport.h"
#include "TextPaintTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

namespace {

constexpr TKelpPixel32 kWhite{255, 255, 255, 0};  // GDI's coverage leaves the alpha byte 0
constexpr TKelpPixel32 kPaintOpaqueRed{0, 0, 255, 255};

TOwned<TKelpDib> FilledDib(int width, int height, const TKelpPixel32& fill) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  std::fill(dib->Pixels(), dib->Pixels() + dib->Count(), fill);
  return dib;
}

void ExpectPaintPixel(const TKelpPixel32& expected, const TKelpPixel32& actual) {
  EXPECT_EQ(expected.B, actual.B);
  EXPECT_EQ(expected.G, actual.G);
  EXPECT_EQ(expected.R, actual.R);
  EXPECT_EQ(expected.A, actual.A);
}

TEST(KelpGraphicsTextLayoutPaint, ColorizeTurnsCoverageIntoPremultipliedTint) {
  struct TRow {
    const char* Name;
    TKelpPixel32 Coverage;
    TKelpPixel32 Color;
    TKelpPixel32 Expected;
  } rows[] = {
      // The luminance weights add up to 256 and the rounding term keeps full coverage below 255.
      {"white under opaque red", kWhite, kPaintOpaqueRed, {0, 0, 254, 254}},
      {"black stays clear", {0, 0, 0, 0}, kPaintOpaqueRed, {0, 0, 0, 0}},
      {"black with an alpha is cleared", {0, 0, 0, 200}, kPaintOpaqueRed, {0, 0, 0, 0}},
      // gamma[128] is 95: (256 x 95 + 128) x 255 >> 16 gives 95 again.
      {"mid grey under opaque white", {128, 128, 128, 0}, {255, 255, 255, 255}, {95, 95, 95, 95}},
      {"white under half-opaque blue", kWhite, {255, 0, 0, 128}, {127, 0, 0, 127}},
      // Only the red byte carries coverage: 77 x 255 + 128 gives alpha 76.
      {"red coverage alone", {0, 0, 255, 0}, {255, 255, 255, 255}, {76, 76, 76, 76}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpDib> dib = FilledDib(2, 1, row.Coverage);
    kpTextColorize(dib.get(), row.Color);
    ExpectPaintPixel(row.Expected, dib->Pixels()[0]);
    ExpectPaintPixel(row.Expected, dib->Pixels()[1]);
  }
}

TEST(KelpGraphicsTextLayoutPaint, ShadowBlurRadiusIsTheBlurByTenRoundedHalfToEven) {
  struct TRow {
    int Blur;
    int Radius;
  } rows[] = {{0, 0}, {4, 0}, {5, 0}, {6, 1}, {15, 2}, {25, 2}, {35, 4}, {45, 4}, {50, 5}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Blur);
    EXPECT_EQ(row.Radius, kpTextShadowBlurRadius(row.Blur));
  }
}

// The shared filter takes the shadow's radius and blurs: one lit pixel in the middle of a dark
// DIB spreads to its neighbours exactly when the radius is above 0.
TEST(KelpGraphicsTextLayoutPaint, ShadowBlurAppliesTheSharedFilterAtTheShadowsRadius) {
  struct TRow {
    int Blur;
    int Radius;
  } rows[] = {{5, 0}, {15, 2}, {25, 2}, {35, 4}, {50, 5}};
  TOwned<TKelpFontShadow> shadow(New<TKelpFontShadow>());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Blur);
    TOwned<TKelpDib> dib = FilledDib(11, 11, TKelpPixel32{});
    dib->Pixels()[5 * 11 + 5] = TKelpPixel32{255, 255, 255, 255};
    shadow->SetBlur(row.Blur);
    kpTextShadowBlur(dib.get(), shadow.get());
    if (row.Radius > 0) {
      EXPECT_EQ(row.Radius, kpTextShadowBlurFilter()->Radius());
    }
    EXPECT_EQ(row.Radius > 0, dib->Pixels()[5 * 11 + 6].A > 0);
    EXPECT_EQ(row.Radius > 0, dib->Pixels()[5 * 11 + 5].A < 255);
  }
}

TEST(KelpGraphicsTextLayoutPaint, ShadowWithoutBlurLeavesTheDibAlone) {
  TOwned<TKelpFontShadow> shadow(New<TKelpFontShadow>());
  TOwned<TKelpDib> dib = FilledDib(3, 3, TKelpPixel32{});
  dib->Pixels()[4] = TKelpPixel32{255, 255, 255, 255};
  kpTextShadowBlur(dib.get(), shadow.get());
  EXPECT_EQ(0, dib->Pixels()[3].A);
  EXPECT_EQ(255, dib->Pixels()[4].A);
}

// What the drawing step of kpTextLayoutDrawAlphaText received.
struct TAlphaTextDrawn {
  int Calls = 0;
  SIZE Size{};
  int MaxAlpha = 0;
  bool OnlyRed = true;          // every pixel has G = B = 0
  bool Premultiplied = true;    // no colour byte above the alpha
  bool InkInWhiteBytes = false;  // some pixel has R > 0
};

TAlphaTextDrawn DrawAlphaText(const wchar_t* text, int width, int height, TColor color, uint8_t alpha) {
  TOwned<TKelpFont> font = MakeOwned<TKelpFont>();
  font->SetHeight(-16);
  font->SetColor(color);
  font->SetColorAlpha(alpha);
  TAlphaTextDrawn drawn;
  kpTextLayoutDrawAlphaText(text, int(wcslen(text)), width, height, font.get(), [&](TKelpDib* dib, const RECT& part) {
    ++drawn.Calls;
    drawn.Size = SIZE{part.right - part.left, part.bottom - part.top};
    EXPECT_EQ(0, part.left);
    EXPECT_EQ(0, part.top);
    EXPECT_GE(dib->Width(), part.right);
    EXPECT_GE(dib->Height(), part.bottom);
    for (int y = part.top; y < part.bottom; ++y)
      for (int x = part.left; x < part.right; ++x) {
        const TKelpPixel32 p = dib->Pixels()[y * dib->Width() + x];
        drawn.MaxAlpha = std::max<int>(drawn.MaxAlpha, p.A);
        drawn.OnlyRed = drawn.OnlyRed && p.G == 0 && p.B == 0;
        drawn.Premultiplied = drawn.Premultiplied && p.R <= p.A && p.G <= p.A && p.B <= p.A;
        drawn.InkInWhiteBytes = drawn.InkInWhiteBytes || p.R > 0;
      }
  });
  return drawn;
}

TEST(KelpGraphicsTextLayoutPaint, AlphaTextHandsOverTintedPremultipliedInkAtTheWordsSize) {
  const TAlphaTextDrawn drawn = DrawAlphaText(L"Wg", 30, 20, clRed, 255);
  EXPECT_EQ(1, drawn.Calls);
  EXPECT_EQ(30, drawn.Size.cx);
  EXPECT_EQ(20, drawn.Size.cy);
  EXPECT_TRUE(drawn.InkInWhiteBytes);
  EXPECT_TRUE(drawn.OnlyRed);
  EXPECT_TRUE(drawn.Premultiplied);
  EXPECT_GT(drawn.MaxAlpha, 200);
}

// The scratch DIB is reused: a later word, of the same size or smaller, starts from clear pixels,
// and a default colour is drawn black.
TEST(KelpGraphicsTextLayoutPaint, AlphaTextReusesAClearedScratchDib) {
  DrawAlphaText(L"WWWW", 12, 12, clRed, 255);
  const TAlphaTextDrawn blank = DrawAlphaText(L" ", 12, 12, clRed, 255);
  EXPECT_EQ(1, blank.Calls);
  EXPECT_EQ(0, blank.MaxAlpha);
  DrawAlphaText(L"WWWWWWWW", 90, 30, clRed, 255);
  const TAlphaTextDrawn smaller = DrawAlphaText(L" ", 10, 12, clRed, 255);
  EXPECT_EQ(10, smaller.Size.cx);
  EXPECT_EQ(0, smaller.MaxAlpha);
  const TAlphaTextDrawn black = DrawAlphaText(L"W", 12, 12, clDefault, 255);
  EXPECT_GT(black.MaxAlpha, 0);
  EXPECT_FALSE(black.InkInWhiteBytes);  // black: all colour bytes 0 beside a real alpha
}

TEST(KelpGraphicsTextLayoutPaint, AlphaTextDrawsNothingWithoutRoomOrOpacity) {
  struct TRow {
    const char* Name;
    int Width;
    int Height;
    uint8_t Alpha;
  } rows[] = {{"no width", 0, 20, 255}, {"no height", 30, 0, 255}, {"negative width", -5, 20, 255},
              {"transparent colour", 30, 20, 0}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(0, DrawAlphaText(L"Wg", row.Width, row.Height, clRed, row.Alpha).Calls);
  }
}

// ---- Painters through a recording render ------------------------------------------------------

constexpr uint32_t kOpaqueBlue = 0xFF0000FF;

// A layout of Text with markup on Font, laid out by the recording render from (0, 0): at the fake
// render's numbers every character is 7 pixels wide, a space 4, a row 16 high.
class TPaintedLayout {
public:
  explicit TPaintedLayout(const wchar_t* text, TFont* font = nullptr) {
    FOwnFont = MakeOwned<TKelpFont>();
    FOwnFont->SetHeight(TFakeTextRender::NominalHeight);
    FOwnFont->SetColor(clBlack);
    FLayout = MakeOwned<TKelpTextLayout>(font != nullptr ? font : FOwnFont.get());
    FLayout->SetOptions(TKelpTextLayoutOption::UnlimitedHeight | TKelpTextLayoutOption::UnlimitedWidth);
    FLayout->SetText(text, TKelpTextImporterSettings::Formatted());
    FLayout->CalculateCore(&FRender);
    FRender.ClearLog();
  }

  TKelpTextLayout* Layout() const { return FLayout.get(); }
  TKelpFont* Font() const { return FOwnFont.get(); }
  TRecordingRender& Render() { return FRender; }
  // DrawCore with the recording render; what it drew.
  const TPaintLog& Draw() {
    FRender.ClearLog();
    FLayout->DrawCore(&FRender);
    return FRender.Log();
  }

private:
  TOwned<TKelpFont> FOwnFont;
  TOwned<TKelpTextLayout> FLayout;
  TRecordingRender FRender;
};

void ExpectLog(const TPaintLog& expected, const TPaintLog& actual) {
  EXPECT_EQ(testing::PrintToString(expected), testing::PrintToString(actual));
}

TEST(KelpGraphicsTextLayoutPaint, OnePainterDrawsWordsAndFillsTheSpacesBetweenColouredWords) {
  TPaintedLayout painted(L"[backcolor=yellow]ab cd[/backcolor] ef");
  // The words' cells take the fill from the render's brush as they are drawn; only the space
  // needs a fill of its own.
  ExpectLog({"text ab 0,0 000000", "fill 14,0,18,16 00FFFF", "text cd 18,0 000000", "text ef 36,0 000000"},
            painted.Draw());
}

TEST(KelpGraphicsTextLayoutPaint, AShadowIsPaintedBetweenTheBackgroundsAndTheText) {
  TPaintedLayout painted(L"[backcolor=yellow]ab cd[/backcolor] ef");
  painted.Font()->Shadow()->SetColor(kOpaqueBlue);
  ExpectLog({"fill 0,0,14,16 00FFFF", "fill 14,0,18,16 00FFFF", "fill 18,0,32,16 00FFFF",
             // The shadow's DIB covers the rows and reaches one pixel further right and down.
             "dib text ab 1,1 FFFFFF", "dib text cd 19,1 FFFFFF", "dib text ef 37,1 FFFFFF", "image 0,0,51,17",
             "text ab 0,0 000000", "text cd 18,0 000000", "text ef 36,0 000000"},
            painted.Draw());
}

TEST(KelpGraphicsTextLayoutPaint, ShadowStepsFollowSizeAndDirection) {
  struct TRow {
    const char* Name;
    int Direction;
    int Size;
    TPaintLog Expected;  // where "ab" at (0, 0) is drawn in the DIB
  } rows[] = {
      {"down right, two steps", 7, 2, {"dib text ab 1,1 FFFFFF", "dib text ab 2,2 FFFFFF"}},
      {"up left, one step; the DIB starts one pixel up left", 0, 1, {"dib text ab 0,0 FFFFFF"}},
      {"right, three steps", 5, 3, {"dib text ab 1,0 FFFFFF", "dib text ab 2,0 FFFFFF", "dib text ab 3,0 FFFFFF"}},
      // All around: the 3 x 3 square without its diagonal (dx = dy), the DIB from (-1, -1).
      {"all around",
       8,
       1,
       {"dib text ab 1,0 FFFFFF", "dib text ab 2,0 FFFFFF", "dib text ab 0,1 FFFFFF", "dib text ab 2,1 FFFFFF",
        "dib text ab 0,2 FFFFFF", "dib text ab 1,2 FFFFFF"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPaintedLayout painted(L"ab cd");
    painted.Font()->Shadow()->SetColor(kOpaqueBlue);
    painted.Font()->Shadow()->SetDirection(row.Direction);
    painted.Font()->Shadow()->SetSize(row.Size);
    ExpectLog(row.Expected, EntriesStartingWith(painted.Draw(), "dib text ab "));
  }
}

// The shadow's DIB covers the rows grown by the shadow's reach (0,0,51,17 here), cut to the clip
// box, and never less than one pixel.
TEST(KelpGraphicsTextLayoutPaint, TheShadowsPictureIsCutToTheClipBox) {
  struct TRow {
    const char* Name;
    RECT Clip;
    const char* Image;
  } rows[] = {{"inside", {-10, -10, 100, 100}, "image 0,0,51,17"},
              {"cut", {5, 2, 20, 10}, "image 5,2,20,10"},
              {"outside", {200, 200, 210, 210}, "image 200,200,201,201"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPaintedLayout painted(L"ab cd ef");
    painted.Font()->Shadow()->SetColor(kOpaqueBlue);
    painted.Render().SetClipBox(row.Clip);
    ExpectLog({row.Image}, EntriesStartingWith(painted.Draw(), "image "));
  }
}

TEST(KelpGraphicsTextLayoutPaint, TextColourFollowsColourAndLinkSwitches) {
  struct TRow {
    const wchar_t* Text;
    bool LinkColour;  // else red
  } rows[] = {
      {L"[color=red]a[/color]", false},
      {L"[url=x][color=red]a[/color][/url]", false},  // an explicit colour inside a link wins
      {L"[color=red][url=x]a[/url][/color]", true},   // a link inside a colour shows the link colour
      {L"[url=x]a[/url]", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.Text)));
    TPaintedLayout painted(row.Text);
    const TColor expected = row.LinkColour ? painted.Layout()->GetDefaultHyperlinkColor() : clRed;
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06X", unsigned(expected) & 0xFFFFFF);
    ExpectLog({std::string("text a 0,0 ") + colour}, EntriesStartingWith(painted.Draw(), "text "));
  }
  TPaintedLayout after(L"[color=red]a[/color] b");
  ExpectLog({"text a 0,0 0000FF", "text b 11,0 000000"}, after.Draw());
}

TEST(KelpGraphicsTextLayoutPaint, UnderlinedSpacesAreUnderlinedUnlessTheyTakeNoRoom) {
  TPaintedLayout painted(L"[u]ab cd[/u] ef");
  ExpectLog({"text ab 0,0 000000", "under 14,0,18,16", "text cd 18,0 000000", "text ef 36,0 000000"},
            painted.Draw());
  // A space at a wrap point is given no width.
  for (int i = 0; i < painted.Layout()->Rows()->Item(0)->Count(); ++i)
    if (auto* space = kpDynamicCast<TKelpTextLayoutBlockSpace>(painted.Layout()->Rows()->Item(0)->Item(i)))
      space->Width = 0;
  ExpectLog({}, EntriesStartingWith(painted.Draw(), "under "));
}

TEST(KelpGraphicsTextLayoutPaint, TheWalkSkipsWhatLiesOutsideTheClipBoxAndEndsBelowIt) {
  struct TRow {
    const char* Name;
    RECT Clip;
    TPaintLog Expected;
    bool WalkedToTheEnd;
  } rows[] = {
      {"all inside", {0, 0, 100, 100}, {"text ab 0,0 000000", "text cd 0,16 000000", "text ef 0,32 000000"}, true},
      {"the third row below", {0, 0, 100, 20}, {"text ab 0,0 000000", "text cd 0,16 000000"}, false},
      {"the first row below", {0, -50, 100, -10}, {}, false},
      {"right of the text", {200, 0, 300, 100}, {}, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPaintedLayout painted(L"ab\ncd\nef");
    painted.Render().SetClipBox(row.Clip);
    painted.Render().ClearLog();
    const bool walked =
        painted.Layout()->Rows()->Export(New<TKelpTextLayoutPainter>(painted.Layout(), &painted.Render()), true);
    EXPECT_EQ(row.WalkedToTheEnd, walked);
    ExpectLog(row.Expected, painted.Render().Log());
  }
}

// ---- Painted pixels ---------------------------------------------------------------------------

TOwned<TKelpFont> PixelFont(TColor color) {
  TOwned<TKelpFont> font = MakeOwned<TKelpFont>();
  font->SetHeight(-16);
  font->SetColor(color);
  return font;
}

// A layout of Text with markup on Font (32-bit render with Alpha32) from (X, Y) without limits,
// calculated and drawn on Sheet's canvas.
TOwned<TKelpTextLayout> DrawOnSheet(TPaintSheet& sheet, TFont* font, const wchar_t* text, bool alpha32, int x = 4,
                                    int y = 4) {
  TOwned<TKelpTextLayout> layout(alpha32 ? New<TKelpTextLayout32>(font) : New<TKelpTextLayout>(font));
  using TOption = TKelpTextLayoutOption;
  layout->SetOptions(TOption::UnlimitedHeight | TOption::UnlimitedWidth | TOption::NoClip);
  layout->SetBounds(RECT{x, y, x, y});
  layout->SetText(text, TKelpTextImporterSettings::Formatted());
  TOwned<TKelpTextLayoutRender> render(layout->GetRenderClass().Create(sheet.Canvas()));
  layout->CalculateCore(render.get());
  layout->Draw(sheet.Canvas());
  return layout;
}

// The cells of the words and spaces of the first row, in order.
std::vector<RECT> CellsOfFirstRow(TKelpTextLayout* layout) {
  std::vector<RECT> cells;
  TKelpTextLayoutRow* row = layout->Rows()->Item(0);
  for (int i = 0; i < row->Count(); ++i)
    if (kpDynamicCast<TKelpTextLayoutBlockText>(row->Item(i)) != nullptr ||
        kpDynamicCast<TKelpTextLayoutBlockSpace>(row->Item(i)) != nullptr)
      cells.push_back(row->Item(i)->GetBounds());
  return cells;
}

int CountIn(const TPaintSheet& sheet, const RECT& cell, const std::function<bool(const TKelpPixel32&)>& test) {
  int count = 0;
  for (int y = cell.top; y < cell.bottom; ++y)
    for (int x = cell.left; x < cell.right; ++x)
      count += test(sheet.At(x, y)) ? 1 : 0;
  return count;
}

int Area(const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); }

TEST(KelpGraphicsTextLayoutPaint, BackgroundColourLiesBehindTheColouredWordsAndTheirSpace) {
  struct TRow {
    const char* Name;
    bool Alpha32;
    TKelpPixel32 Yellow;  // GDI leaves alpha 0; the alpha fill is opaque
  } rows[] = {{"plain render", false, {0, 255, 255, 0}}, {"32-bit render", true, {0, 255, 255, 255}}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPaintSheet sheet(120, 30);
    TOwned<TKelpFont> font = PixelFont(clBlack);
    TOwned<TKelpTextLayout> layout = DrawOnSheet(sheet, font.get(), L"[backcolor=yellow]ab cd[/backcolor] ef", row.Alpha32);
    const std::vector<RECT> cells = CellsOfFirstRow(layout.get());  // ab, space, cd, space, ef
    ASSERT_EQ(5u, cells.size());
    auto isYellow = [&](const TKelpPixel32& p) { return p == row.Yellow; };
    for (int i : {0, 1, 2}) {
      SCOPED_TRACE(i);
      EXPECT_GT(CountIn(sheet, cells[i], isYellow), Area(cells[i]) / 2);
    }
    EXPECT_EQ(0, CountIn(sheet, cells[3], isYellow));
    EXPECT_EQ(0, CountIn(sheet, cells[4], isYellow));
  }
}

TEST(KelpGraphicsTextLayoutPaint, TheShadowLiesOverTheBackgroundColour) {
  TPaintSheet sheet(120, 30);
  TOwned<TKelpFont> font = PixelFont(clBlack);
  font->Shadow()->SetColor(kOpaqueBlue);
  font->Shadow()->SetSize(2);
  TOwned<TKelpTextLayout> layout = DrawOnSheet(sheet, font.get(), L"[backcolor=yellow]ab[/backcolor]", true);
  const RECT cell = CellsOfFirstRow(layout.get())[0];
  EXPECT_GT(CountIn(sheet, cell, [](const TKelpPixel32& p) { return p == TKelpPixel32{0, 255, 255, 255}; }), 0);
  // Blue blended over yellow: a fill painted after the shadow would have covered it.
  EXPECT_GT(CountIn(sheet, cell, [](const TKelpPixel32& p) { return p.B > 0 && p.G > 0 && p.A == 255; }), 0);
}

TEST(KelpGraphicsTextLayoutPaint, AShadowDownRightFallsBelowAndRightOfTheInk) {
  TPaintSheet sheet(80, 40);
  TOwned<TKelpFont> font = PixelFont(clRed);
  font->Shadow()->SetColor(kOpaqueBlue);
  font->Shadow()->SetSize(2);
  DrawOnSheet(sheet, font.get(), L"Wg", true, 10, 10);
  RECT ink{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  RECT shadow = ink;
  for (const POINT& p : sheet.Inked()) {
    RECT& bounds = sheet.At(p.x, p.y).R > 0 ? ink : shadow;
    bounds = RECT{std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x + 1),
                  std::max(bounds.bottom, p.y + 1)};
    if (sheet.At(p.x, p.y).R == 0) {
      EXPECT_GT(sheet.At(p.x, p.y).B, 0);
    }
  }
  ASSERT_LT(ink.left, ink.right);
  ASSERT_LT(shadow.left, shadow.right);
  EXPECT_GT(shadow.left, ink.left);
  EXPECT_GT(shadow.top, ink.top);
  EXPECT_GT(shadow.right, ink.right);
  EXPECT_GT(shadow.bottom, ink.bottom);
}

// For a person to look at: build/tests/text-layout-sample.png. Everything goes through the 32-bit
// render: GDI leaves the alpha byte 0, so plain GDI text would be transparent in the picture. Each
// line is checked for what it must show.
TEST(KelpGraphicsTextLayoutPaint, SamplePictureForAPerson) {
  TPaintSheet sheet(420, 110);
  kpFillRectAlpha(sheet.Canvas(), RECT{0, 0, 420, 110}, 0xFFFFFFFF, 0);
  TOwned<TKelpFont> font = PixelFont(clBlack);
  DrawOnSheet(sheet, font.get(),
              L"[b]Zorb[/b] [i]installer[/i] [u]underlined[/u] [s]struck[/s] [color=red]red[/color] "
              L"[big]big[/big] [small]small[/small]",
              true, 8, 6);
  DrawOnSheet(sheet, font.get(), L"[backcolor=yellow]marked words[/backcolor] and [url=https://example.org]a link[/url]",
              true, 8, 32);
  TOwned<TKelpFont> shadowed = PixelFont(clWhite);
  shadowed->SetHeight(-22);
  shadowed->Shadow()->SetColor(0xFF202080);
  shadowed->Shadow()->SetSize(2);
  shadowed->Shadow()->SetBlur(20);
  DrawOnSheet(sheet, shadowed.get(), L"A [b]shadowed[/b] title", true, 8, 62);
  WriteSamplePicture(sheet.Dib(), L"text-layout-sample.png");

  const RECT styles{0, 0, 420, 30}, marked{0, 30, 420, 60}, title{0, 60, 420, 110};
  auto black = [](const TKelpPixel32& p) { return p.A == 255 && p.R < 0x40 && p.G < 0x40 && p.B < 0x40; };
  auto red = [](const TKelpPixel32& p) { return p.R > 0xC0 && p.G < 0x40 && p.B < 0x40; };
  auto yellow = [](const TKelpPixel32& p) { return p == TKelpPixel32{0, 255, 255, 255}; };
  auto white = [](const TKelpPixel32& p) { return p == TKelpPixel32{255, 255, 255, 255}; };
  auto shadow = [](const TKelpPixel32& p) { return p.B > p.R + 30 && p.B > p.G + 30; };
  EXPECT_GT(CountIn(sheet, styles, black), 100);
  EXPECT_GT(CountIn(sheet, styles, red), 10);  // "red"
  EXPECT_GT(CountIn(sheet, marked, yellow), 100);  // behind "marked words"
  EXPECT_GT(CountIn(sheet, marked, black), 50);
  EXPECT_GT(CountIn(sheet, title, shadow), 100);  // the blurred blue shadow around the white title
  // The title's white strokes lie inside the shadow: shadow on both sides within a few pixels.
  auto shadowNear = [&](int x, int y, int step) {
    for (int d = 1; d <= 4; ++d)
      if (x + d * step >= 0 && x + d * step < 420 && shadow(sheet.At(x + d * step, y)))
        return true;
    return false;
  };
  int strokes = 0;
  for (int y = title.top; y < title.bottom; ++y)
    for (int x = title.left; x < title.right; ++x)
      strokes += white(sheet.At(x, y)) && shadowNear(x, y, -1) && shadowNear(x, y, 1) ? 1 : 0;
  EXPECT_GT(strokes, 20);
}

}  // namespace
