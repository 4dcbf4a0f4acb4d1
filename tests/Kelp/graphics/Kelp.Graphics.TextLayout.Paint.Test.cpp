#include "Kelp.Graphics.TextLayout.Paint.h"

#include "Kelp.Graphics.Ex.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr TKelpPixel32 kWhite{255, 255, 255, 0};  // GDI's coverage leaves the alpha byte 0
constexpr TKelpPixel32 kOpaqueRed{0, 0, 255, 255};

TOwned<TKelpDib> DibOf(int width, int height, const TKelpPixel32& fill) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  std::fill(dib->Pixels(), dib->Pixels() + dib->Count(), fill);
  return dib;
}

void ExpectPixel(const TKelpPixel32& expected, const TKelpPixel32& actual) {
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
      {"white under opaque red", kWhite, kOpaqueRed, {0, 0, 254, 254}},
      {"black stays clear", {0, 0, 0, 0}, kOpaqueRed, {0, 0, 0, 0}},
      {"black with an alpha is cleared", {0, 0, 0, 200}, kOpaqueRed, {0, 0, 0, 0}},
      // gamma[128] is 95: (256 x 95 + 128) x 255 >> 16 gives 95 again.
      {"mid grey under opaque white", {128, 128, 128, 0}, {255, 255, 255, 255}, {95, 95, 95, 95}},
      {"white under half-opaque blue", kWhite, {255, 0, 0, 128}, {127, 0, 0, 127}},
      // Only the red byte carries coverage: 77 x 255 + 128 gives alpha 76.
      {"red coverage alone", {0, 0, 255, 0}, {255, 255, 255, 255}, {76, 76, 76, 76}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpDib> dib = DibOf(2, 1, row.Coverage);
    kpTextColorize(dib.get(), row.Color);
    ExpectPixel(row.Expected, dib->Pixels()[0]);
    ExpectPixel(row.Expected, dib->Pixels()[1]);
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
    TOwned<TKelpDib> dib = DibOf(11, 11, TKelpPixel32{});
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
  TOwned<TKelpDib> dib = DibOf(3, 3, TKelpPixel32{});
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
  kpTextLayoutDrawAlphaText(text, int(wcslen(text)), width, height, font.get(), [&](TKelpDib* dib) {
    ++drawn.Calls;
    drawn.Size = dib->GetSize();
    for (int i = 0; i < dib->Count(); ++i) {
      const TKelpPixel32 p = dib->Pixels()[i];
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

// The scratch DIB is reused: a second, smaller word of the same size starts from clear pixels,
// and a default colour is drawn black.
TEST(KelpGraphicsTextLayoutPaint, AlphaTextReusesAClearedScratchDib) {
  DrawAlphaText(L"WWWW", 12, 12, clRed, 255);
  const TAlphaTextDrawn blank = DrawAlphaText(L" ", 12, 12, clRed, 255);
  EXPECT_EQ(1, blank.Calls);
  EXPECT_EQ(0, blank.MaxAlpha);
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

}  // namespace
