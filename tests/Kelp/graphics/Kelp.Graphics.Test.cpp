#include "Kelp.Graphics.h"

#include "Kelp.Math.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

std::string PixelText(const TKelpPixel32& p) {
  char text[32];
  std::snprintf(text, sizeof(text), "B%d G%d R%d A%d", p.B, p.G, p.R, p.A);
  return text;
}

void ExpectPixel(const TKelpPixel32& expected, const TKelpPixel32& actual) {
  EXPECT_EQ(PixelText(expected), PixelText(actual));
}

constexpr TKelpPixel32 kMagenta{255, 0, 255, 255};

// ---- Alpha colours -----------------------------------------------------------------------------

TEST(KelpGraphics, AlphaColorConversions) {
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), TAlphaColor::FromColor(clBlack, 0));  // transparent black is None
  EXPECT_EQ(TAlphaColor(TAlphaColor::Default), TAlphaColor::FromColor(clDefault, 7));
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), TAlphaColor::FromColor(clNone, 255));
  EXPECT_EQ(TAlphaColor(0x80FF8000), TAlphaColor::FromColor(0x0080FF, 0x80));
  EXPECT_EQ(TAlphaColor(0xFF000000 | kpSwap32(GetSysColor(COLOR_BTNFACE)) >> 8), TAlphaColor::FromColor(clBtnFace, 255));

  EXPECT_EQ(clDefault, TAlphaColor(TAlphaColor::Default).ToColor());
  EXPECT_EQ(clNone, TAlphaColor(TAlphaColor::None).ToColor());
  EXPECT_EQ(0x0080FF, TAlphaColor(0x12FF8000).ToColor());

  ExpectPixel({3, 2, 1, 255}, TAlphaColor(TAlphaColor::Default).ToPixel());  // Default draws opaque
  ExpectPixel({0x33, 0x22, 0x11, 0x44}, TAlphaColor(0x44112233).ToPixel());
  EXPECT_EQ(TAlphaColor(0x44112233), TAlphaColor::FromPixel({0x33, 0x22, 0x11, 0x44}));
  EXPECT_EQ(TAlphaColor(0x44112233), TAlphaColor::FromARGB(0x44, 0x11, 0x22, 0x33));

  EXPECT_EQ(255, TAlphaColor(TAlphaColor::Default).GetAlpha());
  EXPECT_EQ(0x44, TAlphaColor(0x44112233).GetAlpha());
  EXPECT_EQ(0x33, TAlphaColor(0x44112233).GetComponent(0));
  EXPECT_EQ(0x44, TAlphaColor(0x44112233).GetComponent(3));
  EXPECT_EQ(0, TAlphaColor(0x44112233).GetComponent(4));
  EXPECT_FALSE(TAlphaColor(TAlphaColor::None).IsValid());
  EXPECT_FALSE(TAlphaColor(TAlphaColor::Default).IsValid());
  EXPECT_TRUE(TAlphaColor(0x00010204).IsValid());
}

TEST(KelpGraphics, AlphaColorToString) {
  EXPECT_EQ(L"80FF0000", TAlphaColor::FromARGB(128, 255, 0, 0).ToString());
  EXPECT_EQ(L"None", TAlphaColor(0).ToString());
  EXPECT_EQ(L"Default", TAlphaColor(0x00010203).ToString());
  EXPECT_EQ(L"0000ABCD", TAlphaColor(0xABCD).ToString());
}

TEST(KelpGraphics, ResolveColors) {
  EXPECT_EQ(clRed, kpResolveColor(clDefault, clRed));
  EXPECT_EQ(clNone, kpResolveColor(clNone, clRed));
  EXPECT_EQ(TAlphaColor(5), kpResolveAlphaColor(TAlphaColor::Default, 5));
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), kpResolveAlphaColor(TAlphaColor::None, 5));
}

TEST(KelpGraphics, StringToColor) {
  struct TRow {
    const wchar_t* Text;
    TColor Color;
  };
  const TRow rows[] = {
      {L"abc", 0x00BC0A},  // odd length: "0abc", padded to "0abc00"
      {L"Red", 0x0000FF},  // a bare name through the "cl" retry
      {L"clWindowText", TColor(0xFF000008)},
      {L"CLBLUE", 0xFF0000},
      {L"#FF8000", 0x0080FF},
      {L"", 0},
      {L"12345678", 0x563412},  // digits beyond the sixth are ignored
      {L"x-1-y-2", 0x000012},  // only hexadecimal digits count
      {L"None", 0x1FFFFFFF},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    EXPECT_EQ(row.Color, kpStringToColor(row.Text));
  }
}

// ---- HSL ---------------------------------------------------------------------------------------

TEST(KelpGraphics, RGBtoHSL) {
  struct TRow {
    uint8_t R, G, B, H, S, L;
  };
  const TRow rows[] = {
      {255, 0, 0, 0, 255, 128},
      {0, 255, 0, 85, 255, 128},
      {0, 0, 255, 170, 255, 128},
      {128, 128, 128, 0, 0, 128},
      {0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 255},
      {255, 0, 10, 254, 255, 128},  // a hue just below red wraps to the top of the circle
      {255, 255, 0, 42, 255, 128},  // a tie of red and green goes to red
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.R) + "," + std::to_string(row.G) + "," + std::to_string(row.B));
    uint8_t h, s, l;
    TKelpColors::RGBtoHSL(row.R, row.G, row.B, h, s, l);
    EXPECT_EQ(row.H, h);
    EXPECT_EQ(row.S, s);
    EXPECT_EQ(row.L, l);
  }
  uint8_t h, s, l;
  TKelpColors::RGBtoHSL(clLime, h, s, l);
  EXPECT_EQ(85, h);
}

// The byte form by its defining MulDiv arithmetic; the library's form replaces every division
// by a table look-up and must give the same bytes.
void ReferenceHSL(int r, int g, int b, int& h, int& s, int& l) {
  const int max = std::max({r, g, b}), min = std::min({r, g, b});
  l = kpMulDiv(255, max + min, 510);
  h = s = 0;
  if (max == min)
    return;
  const int d = max - min;
  s = l < 128 ? kpMulDiv(255, d, max + min) : kpMulDiv(255, d, 510 - max - min);
  if (r == max)
    h = kpMulDiv(255, g - b, d);
  else if (g == max)
    h = kpMulDiv(255, b - r, d) + 510;
  else
    h = kpMulDiv(255, r - g, d) + 1020;
  h /= 6;
  if (h < 0)
    h += 255;
}

TEST(KelpGraphics, RGBtoHSLMatchesTheMulDivDefinition) {
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; b += (b < 250 ? 7 : 1)) {
        int rh, rs, rl;
        ReferenceHSL(r, g, b, rh, rs, rl);
        uint8_t h, s, l;
        TKelpColors::RGBtoHSL(uint8_t(r), uint8_t(g), uint8_t(b), h, s, l);
        if (h != rh || s != rs || l != rl)
          FAIL() << r << "," << g << "," << b << ": " << int(h) << "," << int(s) << "," << int(l) << " instead of "
                 << rh << "," << rs << "," << rl;
      }
}

TEST(KelpGraphics, HSLtoRGB) {
  for (int level : {0, 1, 127, 128, 129, 254, 255}) {
    SCOPED_TRACE(level);
    uint8_t r, g, b;
    TKelpColors::HSLtoRGB(77, 0, uint8_t(level), r, g, b);  // no saturation: grey of the lightness
    EXPECT_EQ(level, r);
    EXPECT_EQ(level, g);
    EXPECT_EQ(level, b);
  }
  EXPECT_EQ(clRed, TKelpColors::HSLtoRGB(0, 255, 128));  // 256 at full lightness clips to 255
  EXPECT_EQ(clLime, TKelpColors::HSLtoRGB(85, 255, 128));
  EXPECT_EQ(clBlue, TKelpColors::HSLtoRGB(170, 255, 128));
}

TEST(KelpGraphics, FloatHSLAndDarkness) {
  float h, s, l;
  TKelpColors::RGBtoHSLFloat(255, 0, 0, h, s, l);
  EXPECT_FLOAT_EQ(0.0f, h);
  EXPECT_FLOAT_EQ(1.0f, s);
  EXPECT_FLOAT_EQ(0.5f, l);
  TKelpColors::RGBtoHSLFloat(clBlue, h, s, l);
  EXPECT_FLOAT_EQ(4.0f / 6, h);
  TKelpColors::RGBtoHSLFloat(255, 0, 1, h, s, l);
  EXPECT_NEAR(1.0f - 1.0f / (6 * 255), h, 1e-6);  // negative hues wrap to just below 1
  TKelpColors::RGBtoHSLFloat(64, 64, 64, h, s, l);
  EXPECT_FLOAT_EQ(0.0f, s);

  EXPECT_TRUE(TKelpColors::IsDark(clNavy));
  EXPECT_FALSE(TKelpColors::IsDark(clWhite));
  EXPECT_FALSE(TKelpColors::IsDark(0x737373));  // 115 / 255 is 0.451
  EXPECT_TRUE(TKelpColors::IsDark(0x727272));
  EXPECT_FLOAT_EQ(1.0f, TKelpColors::Lightness(clWhite));
}

// ---- Tables ------------------------------------------------------------------------------------

TEST(KelpGraphics, Tables) {
  const TKelpColorTable& t = TKelpColors::PremultiplyTable();
  const TKelpColorTable& u = TKelpColors::UnpremultiplyTable();
  const TKelpColorTable& lt = TKelpColors::LightnessTable();
  for (int x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(x, t(x, 255));
    EXPECT_EQ(0, t(x, 0));
    EXPECT_EQ(x, lt(x, 100));
    EXPECT_EQ(0, lt(0, x));
    EXPECT_EQ(255, lt(255, x));
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(t(x, y), t(y, x)) << y;
      ASSERT_EQ(kpMulDiv(x, y, 255), t(x, y)) << y;
      if (x <= y && y > 0) {
        ASSERT_EQ(kpMulDiv(x, 255, y), u(x, y)) << y;
      }
    }
  }
  EXPECT_EQ(128, t(255, 128));
  EXPECT_EQ(255, u(128, 128));
  EXPECT_EQ(65, lt(128, 0));     // l - b with b = 127 div 2: darkest
  EXPECT_EQ(191, lt(128, 200));  // l + b: lightest
  EXPECT_EQ(191, lt(128, 255));  // beyond 200 it stays at l + b
}

// ---- Colour schemas ----------------------------------------------------------------------------

TEST(KelpGraphics, ColorSchemaValues) {
  EXPECT_EQ(0, TKelpColorSchema::Default().ToInteger());
  EXPECT_FALSE(TKelpColorSchema::Default().IsAssigned());
  EXPECT_EQ(0x0102FF, TKelpColorSchema::Create(1, 2, 255).ToInteger());
  EXPECT_EQ(0, TKelpColorSchema::Create(0, 2, 3).ToInteger());
  EXPECT_TRUE(TKelpColorSchema::Create(1, 2, 3) == TKelpColorSchema::Create(1, 2, 3));
  EXPECT_TRUE(TKelpColorSchema::Create(1, 2, 3) != TKelpColorSchema::Create(1, 2, 4));

  // A red accent has hue 0; it is raised to 1 so that the schema counts as assigned.
  EXPECT_EQ(TKelpColorSchema::Create(1, 255, 100), TKelpColorSchema::CreateFromColor(0xFFFF0000));
  EXPECT_EQ(TKelpColorSchema::Create(170, 255, 100), TKelpColorSchema::CreateFromColor(0xFF0000FF));
  EXPECT_EQ(TKelpColorSchema::Create(85, 255, 50), TKelpColorSchema::CreateFromColor(0xFF008000));
  EXPECT_EQ(TKelpColorSchema::Default(), TKelpColorSchema::CreateFromColor(TAlphaColor::None));
  EXPECT_EQ(TKelpColorSchema::Default(), TKelpColorSchema::CreateFromColor(TAlphaColor::Default));
}

TEST(KelpGraphics, Tinting) {
  const TKelpColorSchema green = TKelpColorSchema::Create(85, 255, 100);
  std::vector<TKelpPixel32> pixels = {
      {0, 0, 255, 200},      // pure red: becomes pure green, alpha kept
      {100, 100, 100, 255},  // grey
      {100, 102, 98, 255},   // near-grey: saturation 5 keeps its colour
      kMagenta,              // mask pixel
      {100, 103, 98, 255},   // saturation 6 is tinted
  };
  const std::vector<TKelpPixel32> before = pixels;
  TKelpColors::ApplyColorSchema(pixels.data(), int(pixels.size()), green);
  ExpectPixel({0, 255, 0, 200}, pixels[0]);
  ExpectPixel(before[1], pixels[1]);
  ExpectPixel(before[2], pixels[2]);
  ExpectPixel(before[3], pixels[3]);
  EXPECT_NE(PixelText(before[4]), PixelText(pixels[4]));

  pixels = before;
  TKelpColors::ApplyColorSchema(pixels.data(), int(pixels.size()), TKelpColorSchema::Create(0, 255, 200));
  for (size_t i = 0; i < pixels.size(); ++i)
    ExpectPixel(before[i], pixels[i]);  // hue 0 is no schema

  // Half intensity and darker: the saturation and lightness go through their tables.
  TKelpPixel32 pixel{0, 0, 255, 255};
  TKelpColors::ApplyColorSchema(&pixel, 1, TKelpColorSchema::Create(170, 128, 50));
  uint8_t h, s, l;
  TKelpColors::RGBtoHSL(pixel.R, pixel.G, pixel.B, h, s, l);
  EXPECT_NEAR(170, h, 1);
  EXPECT_NEAR(128, s, 2);
  EXPECT_EQ(97, l);  // 128 - 63 + 63 * 50 / 100
}

TEST(KelpGraphics, TintingAColor) {
  const TKelpColorSchema green = TKelpColorSchema::Create(85, 255, 100);
  EXPECT_EQ(TAlphaColor(0x8000FF00), kpApplyColorSchema(0x80FF0000, green));
  EXPECT_EQ(TAlphaColor(0x80FF00FF), kpApplyColorSchema(0x80FF00FF, green));  // magenta is the mask
  EXPECT_EQ(TAlphaColor(TAlphaColor::Default), kpApplyColorSchema(TAlphaColor::Default, green));
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), kpApplyColorSchema(TAlphaColor::None, green));
  EXPECT_EQ(TAlphaColor(0x80FF0000), kpApplyColorSchema(0x80FF0000, TKelpColorSchema::Default()));
}

// ---- Pixels ------------------------------------------------------------------------------------

TEST(KelpGraphics, PremultiplyAndUnpremultiply) {
  std::vector<TKelpPixel32> pixels = {{255, 0, 0, 0}, {10, 20, 30, 255}, {255, 255, 128, 128}};
  TKelpColors::Premultiply(pixels.data(), int(pixels.size()));
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({10, 20, 30, 255}, pixels[1]);
  ExpectPixel({128, 128, 64, 128}, pixels[2]);

  TKelpColors::Unpremultiply(pixels.data(), int(pixels.size()));
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({10, 20, 30, 255}, pixels[1]);
  ExpectPixel({255, 255, 128, 128}, pixels[2]);  // 64 * 255 / 128 = 127.5 rounds up

  TKelpPixel32 one{1, 2, 3, 4};
  TKelpColors::Unpremultiply(one);
  ExpectPixel({64, 128, 191, 4}, one);
}

TEST(KelpGraphics, MakeDisabled) {
  std::vector<TKelpPixel32> pixels = {kMagenta, {10, 20, 30, 0}, {255, 255, 255, 255}, {0, 0, 128, 128}};
  TKelpColors::MakeDisabled(pixels.data(), int(pixels.size()), false);
  ExpectPixel(kMagenta, pixels[0]);
  ExpectPixel({10, 20, 30, 0}, pixels[1]);  // transparent pixels keep their bytes
  ExpectPixel({128, 128, 128, 128}, pixels[2]);
  // Red at half alpha: straight red 255, grey 76, alpha 64, grey premultiplied 19.
  ExpectPixel({19, 19, 19, 64}, pixels[3]);

  TKelpColors::MakeDisabled(pixels.data(), 1, true);
  ExpectPixel({53, 53, 53, 128}, pixels[0]);  // grey of magenta: 76 + 29 = 105, times 128
}

TEST(KelpGraphics, AlphaBlend) {
  TKelpPixel32 dest{1, 2, 3, 4};
  TKelpColors::AlphaBlend(dest, {10, 20, 30, 255}, 255);
  ExpectPixel({10, 20, 30, 255}, dest);

  dest = {255, 255, 255, 255};
  TKelpColors::AlphaBlend(dest, {0, 0, 0, 255}, 128);
  ExpectPixel({127, 127, 127, 255}, dest);

  // A half-transparent source at full constant alpha: k = 255 - 128.
  dest = {0, 0, 200, 255};
  TKelpColors::AlphaBlend(dest, {128, 0, 0, 128}, 255);
  ExpectPixel({128, 0, 100, 255}, dest);
}

TEST(KelpGraphics, DetectAlpha) {
  struct TRow {
    std::vector<uint8_t> Alphas;
    bool Transparent, Semi, Opaque;
  };
  const TRow rows[] = {
      {{}, false, false, false},
      {{0, 255, 0}, true, false, true},
      {{255, 7, 0}, false, true, true},  // the scan ends at the semi-transparent pixel
      {{128, 0, 255}, false, true, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.Alphas));
    std::vector<TKelpPixel32> pixels;
    for (uint8_t alpha : row.Alphas)
      pixels.push_back({0, 0, 0, alpha});
    bool transparent = true, semi = true, opaque = true;
    TKelpColors::DetectAlpha(pixels.data(), int(pixels.size()), transparent, semi, opaque);
    EXPECT_EQ(row.Transparent, transparent);
    EXPECT_EQ(row.Semi, semi);
    EXPECT_EQ(row.Opaque, opaque);
  }
}

TEST(KelpGraphics, OpaqueTransparentAndRepairedAlpha) {
  std::vector<TKelpPixel32> pixels = {kMagenta, {255, 0, 255, 7}, {1, 2, 3, 0}, {0, 0, 0, 9}};
  TKelpColors::MakeTransparent(pixels.data(), int(pixels.size()), kMagenta);
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({0, 0, 0, 0}, pixels[1]);  // the key compares the colour only
  ExpectPixel({1, 2, 3, 255}, pixels[2]);
  ExpectPixel({0, 0, 0, 255}, pixels[3]);

  pixels = {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 5, 80}};
  TKelpColors::RepairAlpha(pixels.data(), int(pixels.size()));
  ExpectPixel({1, 0, 0, 255}, pixels[0]);
  ExpectPixel({0, 0, 0, 0}, pixels[1]);  // black without alpha stays transparent
  ExpectPixel({0, 0, 5, 80}, pixels[2]);

  TKelpColors::MakeOpaque(pixels.data(), int(pixels.size()));
  for (const TKelpPixel32& pixel : pixels)
    EXPECT_EQ(255, pixel.A);
}

TEST(KelpGraphics, Grayscale) {
  struct TRow {
    TKelpPixel32 Pixel;
    uint8_t Grey;
  };
  const TRow rows[] = {
      {{255, 255, 255, 255}, 255}, {{0, 0, 255, 255}, 76}, {{0, 255, 0, 255}, 150}, {{255, 0, 0, 255}, 29},
      {{0, 0, 0, 17}, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(PixelText(row.Pixel));
    TKelpPixel32 pixel = row.Pixel;
    TKelpColors::Grayscale(pixel);
    ExpectPixel({row.Grey, row.Grey, row.Grey, row.Pixel.A}, pixel);
  }
}

TEST(KelpGraphics, PixelRoutinesIgnoreEmptyCounts) {
  const TKelpColorSchema schema = TKelpColorSchema::Create(85, 255, 100);
  const std::function<void(TKelpPixel32*, int)> routines[] = {
      [&](TKelpPixel32* p, int n) { TKelpColors::ApplyColorSchema(p, n, schema); },
      [](TKelpPixel32* p, int n) { TKelpColors::MakeDisabled(p, n, true); },
      [](TKelpPixel32* p, int n) { TKelpColors::MakeOpaque(p, n); },
      [](TKelpPixel32* p, int n) { TKelpColors::MakeTransparent(p, n, {0, 0, 255, 0}); },
      [](TKelpPixel32* p, int n) { TKelpColors::Premultiply(p, n); },
      [](TKelpPixel32* p, int n) { TKelpColors::Unpremultiply(p, n); },
      [](TKelpPixel32* p, int n) { TKelpColors::RepairAlpha(p, n); },
  };
  for (size_t i = 0; i < std::size(routines); ++i)
    for (int count : {0, -1}) {
      SCOPED_TRACE("routine " + std::to_string(i) + ", count " + std::to_string(count));
      TKelpPixel32 pixel{0, 0, 255, 100};
      routines[i](&pixel, count);
      ExpectPixel({0, 0, 255, 100}, pixel);
    }
}

TEST(KelpGraphics, ClonePixels) {
  TKelpPixel32 source[6] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}};
  void* bits = source;
  TKelpColors::ClonePixels(bits, 3, 2);
  ASSERT_NE(static_cast<void*>(source), bits);
  EXPECT_EQ(0, std::memcmp(source, bits, sizeof(source)));
  std::free(bits);

  bits = source;
  TKelpColors::ClonePixels(bits, 0, 2);
  EXPECT_EQ(nullptr, bits);

  // 16384 x 32768 pixels are 2^31 bytes: in 32-bit arithmetic the size would wrap to a negative
  // value, and 32768 x 32768 to 0.
  for (const auto& [width, height] : {std::pair{16384, 32768}, std::pair{32768, 32768}, std::pair{-3, 2}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    bits = source;
    EXPECT_THROW_MSG(TKelpColors::ClonePixels(bits, width, height), EOutOfMemory, L"Out of memory");
    EXPECT_EQ(static_cast<void*>(source), bits);
  }
}

// ---- Font helpers -------------------------------------------------------------------------------

TEST(KelpGraphics, FontColourAndTextForm) {
  TOwned<TFont> font = MakeOwned<TFont>();
  font->SetColor(clDefault);
  EXPECT_EQ(clRed, kpResolveFontColor(font.get(), clRed));
  font->SetColor(clBlue);
  EXPECT_EQ(clBlue, kpResolveFontColor(font.get(), clRed));

  font->SetName(L"Tahoma");
  font->SetHeight(-13);
  font->SetStyle(fsBold | fsUnderline);
  EXPECT_EQ(L"Tahoma,16711680,-13,6", kpFontToString(font.get()));  // the stored style swaps bold and italic

  TOwned<TFont> read = MakeOwned<TFont>();
  kpStringToFont(L"Tahoma,16711680,-13,6", read.get());
  EXPECT_EQ(L"Tahoma", read->Name());
  EXPECT_EQ(clBlue, read->Color());
  EXPECT_EQ(-13, read->Height());
  EXPECT_EQ(fsBold | fsUnderline, read->Style());
  kpStringToFont(L"Arial,x", read.get());
  EXPECT_EQ(L"Arial", read->Name());
  EXPECT_EQ(0, read->Color());
  EXPECT_EQ(0, read->Height());
}

}  // namespace
