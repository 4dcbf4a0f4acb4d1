/*
 * Checks the colour, pixel, font, DIB, bitmap, region and clipping helpers against worked values,
 * exactly where the arithmetic is fixed and within one step where GDI does the blending. Three
 * colour layouts meet here: a pixel lists blue, green, red, alpha; TColor is 0xBBGGRR; TAlphaColor
 * is 0xAARRGGBB. DibOf writes pixels straight into a DIB and PixelsOf reads them back after
 * flushing GDI, so drawing in between goes through the DIB's canvas or DC. The blend tests also
 * route one GDI+ entry through a recorder with global counters, which their fixture resets and
 * removes.
 */
#include "Kelp.Graphics.h"

#include "Kelp.Geometry.h"
#include "Kelp.Math.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Gdiplus.h"
#include "GraphicsTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

namespace {

// Comparing pixels as text makes a failed check print all four channels. The longest text, with
// 255 in each channel, has 19 characters and fits the buffer.
std::string PixelTextOf(const TKelpPixel32& p) {
  char text[32];
  std::snprintf(text, sizeof(text), "B%d G%d R%d A%d", p.B, p.G, p.R, p.A);
  return text;
}

void ExpectPixel(const TKelpPixel32& expected, const TKelpPixel32& actual) {
  EXPECT_EQ(PixelTextOf(expected), PixelTextOf(actual));
}

// The mask colour: tinting leaves it alone, MakeDisabled does so on request, and ToRegion cuts it
// out.
constexpr TKelpPixel32 kMagenta{255, 0, 255, 255};

// ---- Alpha colours -----------------------------------------------------------------------------

TEST(KelpGraphics, AlphaColorConversions) {
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), TAlphaColor::FromColor(clBlack, 0));  // transparent black is None
  // The alpha argument has no effect on clDefault, nor on clNone below; both map to fixed marks.
  EXPECT_EQ(TAlphaColor(TAlphaColor::Default), TAlphaColor::FromColor(clDefault, 7));
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), TAlphaColor::FromColor(clNone, 255));
  // Red and blue change places: 0x0080FF has red FF, green 80 and blue 00, which gives FF8000
  // behind the alpha byte 80.
  EXPECT_EQ(TAlphaColor(0x80FF8000), TAlphaColor::FromColor(0x0080FF, 0x80));
  // A system colour is looked up first. Swapping all four bytes of 0x00BBGGRR gives 0xRRGGBB00,
  // and the shift by 8 brings it to 0x00RRGGBB, below the opaque alpha.
  EXPECT_EQ(TAlphaColor(0xFF000000 | kpSwap32(GetSysColor(COLOR_BTNFACE)) >> 8), TAlphaColor::FromColor(clBtnFace, 255));

  EXPECT_EQ(clDefault, TAlphaColor(TAlphaColor::Default).ToColor());
  EXPECT_EQ(clNone, TAlphaColor(TAlphaColor::None).ToColor());
  // TColor has no alpha, so the 0x12 is lost.
  EXPECT_EQ(0x0080FF, TAlphaColor(0x12FF8000).ToColor());

  // Default is the value 0x00010203, so its stored alpha byte is 0; ToPixel and GetAlpha answer
  // 255 for it all the same.
  ExpectPixel({3, 2, 1, 255}, TAlphaColor(TAlphaColor::Default).ToPixel());  // Default draws opaque
  ExpectPixel({0x33, 0x22, 0x11, 0x44}, TAlphaColor(0x44112233).ToPixel());
  EXPECT_EQ(TAlphaColor(0x44112233), TAlphaColor::FromPixel({0x33, 0x22, 0x11, 0x44}));
  EXPECT_EQ(TAlphaColor(0x44112233), TAlphaColor::FromARGB(0x44, 0x11, 0x22, 0x33));

  EXPECT_EQ(255, TAlphaColor(TAlphaColor::Default).GetAlpha());
  EXPECT_EQ(0x44, TAlphaColor(0x44112233).GetAlpha());
  // Component 0 is the lowest byte, blue, and 3 is alpha; an index past that gives 0.
  EXPECT_EQ(0x33, TAlphaColor(0x44112233).GetComponent(0));
  EXPECT_EQ(0x44, TAlphaColor(0x44112233).GetComponent(3));
  EXPECT_EQ(0, TAlphaColor(0x44112233).GetComponent(4));
  EXPECT_FALSE(TAlphaColor(TAlphaColor::None).IsValid());
  EXPECT_FALSE(TAlphaColor(TAlphaColor::Default).IsValid());
  // One above Default is an ordinary colour, even with alpha 0: only the two exact marks are
  // invalid.
  EXPECT_TRUE(TAlphaColor(0x00010204).IsValid());
}

TEST(KelpGraphics, AlphaColorToString) {
  EXPECT_EQ(L"80FF0000", TAlphaColor::FromARGB(128, 255, 0, 0).ToString());
  EXPECT_EQ(L"None", TAlphaColor(0).ToString());
  EXPECT_EQ(L"Default", TAlphaColor(0x00010203).ToString());
  // An ordinary value is padded to eight digits, so a zero alpha stays visible.
  EXPECT_EQ(L"0000ABCD", TAlphaColor(0xABCD).ToString());
}

// Published the way skin resources publish their colours.
class TSwatchResource : public TPersistent {
  PLATFORM_CLASS(TSwatchResource, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  TAlphaColor Value() const { return FValue; }
  void SetValue(TAlphaColor value) { FValue = value; }

private:
  TAlphaColor FValue = TAlphaColor::Default;
};

const TPublishedProperties* TSwatchResource::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TSwatchResource::Value, &TSwatchResource::SetValue>(L"Value"),
  };
  // The table is constant-initialised, so it does not depend on start-up order, and being static
  // it outlives each caller that keeps the pointer.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(KelpGraphics, AlphaColorsArePublishedWithTheirIdentifiers) {
  TSwatchResource swatch;
  const TPropInfo& value = kpGetPropInfo(swatch.ClassType(), L"Value");
  EXPECT_EQ(TTypeKind::AlphaColor, value.Kind());
  // Default has no colour identifier, so it is written as x and eight hexadecimal digits; a named
  // colour such as claNavy is written by its name.
  EXPECT_EQ(L"x00010203", AlphaColorToIdent(uint32_t(kpGetOrdProp(&swatch, value))));
  uint32_t color = 0;
  ASSERT_TRUE(IdentToAlphaColor(L"claNavy", color));
  kpSetOrdProp(&swatch, value, color);
  EXPECT_EQ(TAlphaColor(0xFF000080), swatch.Value());
  EXPECT_EQ(L"claNavy", AlphaColorToIdent(uint32_t(kpGetOrdProp(&swatch, value))));
}

TEST(KelpGraphics, ResolveColors) {
  // Only Default gives way to the fallback. None means no colour and has to survive, or an element
  // without colour would be painted.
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
  // Names are tried before digits: read as hexadecimal, Red would keep only e and d and give
  // 0x0000ED. Digits are in red, green, blue order and are padded with zeros on the right, so
  // x-1-y-2 becomes 120000, which is red 0x12.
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
  // All three results run from 0 to 255. Pure green has hue 510 / 6 = 85 and pure blue 1020 / 6 =
  // 170. Lightness is half of max + min, rounded: 255 / 2 = 127.5 gives 128. Greys have neither
  // hue nor saturation.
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
  // Greys return here, before the divisions by max - min below.
  h = s = 0;
  if (max == min)
    return;
  const int d = max - min;
  // Neither divisor can be 0: max and min differ, so their sum lies between 1 and 509. For (255,
  // 250, 250) it is 510 - 505 = 5, and the saturation is 255 * 5 / 5 = 255.
  s = l < 128 ? kpMulDiv(255, d, max + min) : kpMulDiv(255, d, 510 - max - min);
  // Red is tested first and green second, which settles ties. The offsets 510 and 1020 put the
  // green and blue parts one third and two thirds around a circle of 1530 units.
  if (r == max)
    h = kpMulDiv(255, g - b, d);
  else if (g == max)
    h = kpMulDiv(255, b - r, d) + 510;
  else
    h = kpMulDiv(255, r - g, d) + 1020;
  // The division cuts towards zero before the wrap: -10 / 6 is -1 and becomes 254, while -5 / 6 is
  // 0 and stays 0. Wrapping first would give other bytes.
  h /= 6;
  if (h < 0)
    h += 255;
}

TEST(KelpGraphics, RGBtoHSLMatchesTheMulDivDefinition) {
  // Red and green take all 256 values. Blue goes in steps of 7 up to 252 and then singly to 255,
  // which is 40 values and about 2.6 million colours in all.
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; b += (b < 250 ? 7 : 1)) {
        int rh, rs, rl;
        ReferenceHSL(r, g, b, rh, rs, rl);
        uint8_t h, s, l;
        TKelpColors::RGBtoHSL(uint8_t(r), uint8_t(g), uint8_t(b), h, s, l);
        // One comparison for each colour keeps the loop quick; the message is built only for the
        // first mismatch, which ends the test.
        if (h != rh || s != rs || l != rl)
          FAIL() << r << "," << g << "," << b << ": " << int(h) << "," << int(s) << "," << int(l) << " instead of "
                 << rh << "," << rs << "," << rl;
      }
}

TEST(KelpGraphics, HSLtoRGB) {
  for (int level : {0, 1, 127, 128, 129, 254, 255}) {
    SCOPED_TRACE(level);
    uint8_t r, g, b;
    // The hue of 77 must have no influence when the saturation is 0.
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
  // The float form runs from 0 to 1, so blue is at 4 / 6, where the byte form has 170.
  EXPECT_FLOAT_EQ(4.0f / 6, h);
  TKelpColors::RGBtoHSLFloat(255, 0, 1, h, s, l);
  EXPECT_NEAR(1.0f - 1.0f / (6 * 255), h, 1e-6);  // negative hues wrap to just below 1
  TKelpColors::RGBtoHSLFloat(64, 64, 64, h, s, l);
  EXPECT_FLOAT_EQ(0.0f, s);

  EXPECT_TRUE(TKelpColors::IsDark(clNavy));
  EXPECT_FALSE(TKelpColors::IsDark(clWhite));
  // The border for dark lies between 114 / 255 = 0.447, which still counts as dark, and 115 / 255.
  EXPECT_FALSE(TKelpColors::IsDark(0x737373));  // 115 / 255 is 0.451
  EXPECT_TRUE(TKelpColors::IsDark(0x727272));
  EXPECT_FLOAT_EQ(1.0f, TKelpColors::Lightness(clWhite));
}

// ---- Tables ------------------------------------------------------------------------------------

TEST(KelpGraphics, Tables) {
  // The first two tables hold x * y / 255 and x * 255 / y, rounded; the third moves a lightness by
  // a percentage.
  const TKelpColorTable& t = TKelpColors::PremultiplyTable();
  const TKelpColorTable& u = TKelpColors::UnpremultiplyTable();
  const TKelpColorTable& lt = TKelpColors::LightnessTable();
  for (int x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(x, t(x, 255));
    EXPECT_EQ(0, t(x, 0));
    // An intensity of 100 changes nothing, and black and white stay as they are at any intensity.
    EXPECT_EQ(x, lt(x, 100));
    EXPECT_EQ(0, lt(0, x));
    EXPECT_EQ(255, lt(255, x));
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(t(x, y), t(y, x)) << y;
      ASSERT_EQ(kpMulDiv(x, y, 255), t(x, y)) << y;
      // The quotient is checked only for x <= y, the range of a premultiplied channel under its
      // alpha, where it cannot exceed 255. A y of 0 would divide by zero.
      if (x <= y && y > 0) {
        ASSERT_EQ(kpMulDiv(x, 255, y), u(x, y)) << y;
      }
    }
  }
  EXPECT_EQ(128, t(255, 128));
  EXPECT_EQ(255, u(128, 128));
  // 255 - 128 = 127 leaves a reach of 63 to either side: 128 - 63 = 65 and 128 + 63 = 191.
  EXPECT_EQ(65, lt(128, 0));     // l - b with b = 127 div 2: darkest
  EXPECT_EQ(191, lt(128, 200));  // l + b: lightest
  EXPECT_EQ(191, lt(128, 255));  // beyond 200 it stays at l + b
}

// ---- Colour schemas ----------------------------------------------------------------------------

TEST(KelpGraphics, ColorSchemaValues) {
  EXPECT_EQ(0, TKelpColorSchema::Default().ToInteger());
  EXPECT_FALSE(TKelpColorSchema::Default().IsAssigned());
  // The bytes are packed with the hue highest, then the saturation, then the intensity. Hue 0
  // marks an unassigned schema, so the next line gives 0 whatever the other two are.
  EXPECT_EQ(0x0102FF, TKelpColorSchema::Create(1, 2, 255).ToInteger());
  EXPECT_EQ(0, TKelpColorSchema::Create(0, 2, 3).ToInteger());
  EXPECT_TRUE(TKelpColorSchema::Create(1, 2, 3) == TKelpColorSchema::Create(1, 2, 3));
  EXPECT_TRUE(TKelpColorSchema::Create(1, 2, 3) != TKelpColorSchema::Create(1, 2, 4));

  // A red accent has hue 0; it is raised to 1 so that the schema counts as assigned.
  EXPECT_EQ(TKelpColorSchema::Create(1, 255, 100), TKelpColorSchema::CreateFromColor(0xFFFF0000));
  EXPECT_EQ(TKelpColorSchema::Create(170, 255, 100), TKelpColorSchema::CreateFromColor(0xFF0000FF));
  // Half-strength green keeps hue 85 and full saturation; only the intensity falls, to 50, where
  // full blue gives 100.
  EXPECT_EQ(TKelpColorSchema::Create(85, 255, 50), TKelpColorSchema::CreateFromColor(0xFF008000));
  EXPECT_EQ(TKelpColorSchema::Default(), TKelpColorSchema::CreateFromColor(TAlphaColor::None));
  EXPECT_EQ(TKelpColorSchema::Default(), TKelpColorSchema::CreateFromColor(TAlphaColor::Default));
}

TEST(KelpGraphics, Tinting) {
  const TKelpColorSchema green = TKelpColorSchema::Create(85, 255, 100);
  // Saturation decides what is tinted. For (100, 102, 98) it is 255 * 4 / 200, rounded to 5, and
  // the colour stays; for (100, 103, 98) it is 255 * 5 / 201, rounded to 6, and the colour
  // changes.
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
  EXPECT_NE(PixelTextOf(before[4]), PixelTextOf(pixels[4]));

  pixels = before;
  // Saturation and intensity are set here, yet hue 0 alone turns the call into a no-op.
  TKelpColors::ApplyColorSchema(pixels.data(), int(pixels.size()), TKelpColorSchema::Create(0, 255, 200));
  for (size_t i = 0; i < pixels.size(); ++i)
    ExpectPixel(before[i], pixels[i]);  // hue 0 is no schema

  // Half intensity and darker: the saturation and lightness go through their tables.
  TKelpPixel32 pixel{0, 0, 255, 255};
  TKelpColors::ApplyColorSchema(&pixel, 1, TKelpColorSchema::Create(170, 128, 50));
  uint8_t h, s, l;
  TKelpColors::RGBtoHSL(pixel.R, pixel.G, pixel.B, h, s, l);
  // The tinted colour was rounded to bytes and is converted back here, so hue and saturation may
  // be a step or two off.
  EXPECT_NEAR(170, h, 1);
  EXPECT_NEAR(128, s, 2);
  EXPECT_EQ(97, l);  // 128 - 63 + 63 * 50 / 100
}

TEST(KelpGraphics, TintingAColor) {
  const TKelpColorSchema green = TKelpColorSchema::Create(85, 255, 100);
  EXPECT_EQ(TAlphaColor(0x8000FF00), kpApplyColorSchema(0x80FF0000, green));
  EXPECT_EQ(TAlphaColor(0x80FF00FF), kpApplyColorSchema(0x80FF00FF, green));  // magenta is the mask
  // The two marks have to pass through unchanged; tinted, they would turn into real colours and no
  // longer be recognised.
  EXPECT_EQ(TAlphaColor(TAlphaColor::Default), kpApplyColorSchema(TAlphaColor::Default, green));
  EXPECT_EQ(TAlphaColor(TAlphaColor::None), kpApplyColorSchema(TAlphaColor::None, green));
  EXPECT_EQ(TAlphaColor(0x80FF0000), kpApplyColorSchema(0x80FF0000, TKelpColorSchema::Default()));
}

// ---- Pixels ------------------------------------------------------------------------------------

TEST(KelpGraphics, PremultiplyAndUnpremultiply) {
  // The first pixel has colour but no alpha. Premultiplying clears it, and nothing can bring the
  // 255 back, so it is still zero after the way back.
  std::vector<TKelpPixel32> pixels = {{255, 0, 0, 0}, {10, 20, 30, 255}, {255, 255, 128, 128}};
  TKelpColors::Premultiply(pixels.data(), int(pixels.size()));
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({10, 20, 30, 255}, pixels[1]);
  // 255 * 128 / 255 = 128, and 128 * 128 / 255 = 64.25 gives 64.
  ExpectPixel({128, 128, 64, 128}, pixels[2]);

  TKelpColors::Unpremultiply(pixels.data(), int(pixels.size()));
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({10, 20, 30, 255}, pixels[1]);
  ExpectPixel({255, 255, 128, 128}, pixels[2]);  // 64 * 255 / 128 = 127.5 rounds up

  TKelpPixel32 one{1, 2, 3, 4};
  TKelpColors::Unpremultiply(one);
  // At alpha 4 each step is worth 63.75: 1 gives 64, 2 gives 127.5 and so 128, and 3 gives 191.25
  // and so 191.
  ExpectPixel({64, 128, 191, 4}, one);
}

TEST(KelpGraphics, MakeDisabled) {
  std::vector<TKelpPixel32> pixels = {kMagenta, {10, 20, 30, 0}, {255, 255, 255, 255}, {0, 0, 128, 128}};
  // Pixels go in and come out premultiplied; grey is taken from the straight colour and the alpha
  // is halved. The last argument is false here, which spares the mask colour. White ends as 128 in
  // every channel, grey 255 under alpha 128.
  TKelpColors::MakeDisabled(pixels.data(), int(pixels.size()), false);
  ExpectPixel(kMagenta, pixels[0]);
  ExpectPixel({10, 20, 30, 0}, pixels[1]);  // transparent pixels keep their bytes
  ExpectPixel({128, 128, 128, 128}, pixels[2]);
  // Red at half alpha: straight red 255, grey 76, alpha 64, grey premultiplied 19.
  ExpectPixel({19, 19, 19, 64}, pixels[3]);

  // With true, magenta is greyed like other colours. The count of 1 limits the call to the first
  // pixel.
  TKelpColors::MakeDisabled(pixels.data(), 1, true);
  ExpectPixel({53, 53, 53, 128}, pixels[0]);  // grey of magenta: 76 + 29 = 105, times 128
}

TEST(KelpGraphics, AlphaBlend) {
  TKelpPixel32 dest{1, 2, 3, 4};
  // An opaque source at full constant alpha replaces the destination, including its alpha.
  TKelpColors::AlphaBlend(dest, {10, 20, 30, 255}, 255);
  ExpectPixel({10, 20, 30, 255}, dest);

  dest = {255, 255, 255, 255};
  TKelpColors::AlphaBlend(dest, {0, 0, 0, 255}, 128);
  // The destination keeps 255 - 128 = 127 parts of 255: white falls to 127, and its alpha is 128 +
  // 127 = 255.
  ExpectPixel({127, 127, 127, 255}, dest);

  // A half-transparent source at full constant alpha: k = 255 - 128.
  dest = {0, 0, 200, 255};
  TKelpColors::AlphaBlend(dest, {128, 0, 0, 128}, 255);
  // The source is premultiplied already, so its 128 is added as it is; the old red becomes 200 *
  // 127 / 255 = 99.6, rounded to 100.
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
    // The flags start as true, so the empty row shows that the routine clears them even when there
    // is no pixel to look at.
    bool transparent = true, semi = true, opaque = true;
    TKelpColors::DetectAlpha(pixels.data(), int(pixels.size()), transparent, semi, opaque);
    EXPECT_EQ(row.Transparent, transparent);
    EXPECT_EQ(row.Semi, semi);
    EXPECT_EQ(row.Opaque, opaque);
  }
}

TEST(KelpGraphics, OpaqueTransparentAndRepairedAlpha) {
  std::vector<TKelpPixel32> pixels = {kMagenta, {255, 0, 255, 7}, {1, 2, 3, 0}, {0, 0, 0, 9}};
  // A matching pixel loses all four bytes, so it is a valid premultiplied zero. The others become
  // opaque, even the one that had alpha 0.
  TKelpColors::MakeTransparent(pixels.data(), int(pixels.size()), kMagenta);
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({0, 0, 0, 0}, pixels[1]);  // the key compares the colour only
  ExpectPixel({1, 2, 3, 255}, pixels[2]);
  ExpectPixel({0, 0, 0, 255}, pixels[3]);

  pixels = {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 5, 80}};
  // Only alpha 0 combined with some colour counts as lost alpha and becomes 255. Partial alpha,
  // such as the 80, is left alone.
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
  // The weights give 76, 150 and 29 for full red, green and blue. They add up to 255, so white
  // stays white.
  const TRow rows[] = {
      {{255, 255, 255, 255}, 255}, {{0, 0, 255, 255}, 76}, {{0, 255, 0, 255}, 150}, {{255, 0, 0, 255}, 29},
      {{0, 0, 0, 17}, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(PixelTextOf(row.Pixel));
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
      // Many of the routines would change this pixel at a count of 1: MakeOpaque its alpha,
      // Premultiply its red from 255 to 100. Unchanged bytes therefore show that zero and negative
      // counts do no work.
      TKelpPixel32 pixel{0, 0, 255, 100};
      routines[i](&pixel, count);
      ExpectPixel({0, 0, 255, 100}, pixel);
    }
}

TEST(KelpGraphics, ClonePixels) {
  TKelpPixel32 source[6] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}};
  void* bits = source;
  // The pointer is passed by reference and replaced by a malloc'ed copy, which the caller releases
  // with free. The source array is on the stack, so the routine must not free what it was given.
  TKelpColors::ClonePixels(bits, 3, 2);
  ASSERT_NE(static_cast<void*>(source), bits);
  EXPECT_EQ(0, std::memcmp(source, bits, sizeof(source)));
  std::free(bits);

  bits = source;
  TKelpColors::ClonePixels(bits, 0, 2);
  // A zero side gives null rather than an empty block.
  EXPECT_EQ(nullptr, bits);

  // 16384 x 32768 pixels are 2^31 bytes: in 32-bit arithmetic the size would wrap to a negative
  // value, and 32768 x 32768 to 0.
  for (const auto& [width, height] : {std::pair{16384, 32768}, std::pair{32768, 32768}, std::pair{-3, 2}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    bits = source;
    EXPECT_THROW_MSG(TKelpColors::ClonePixels(bits, width, height), EOutOfMemory, L"Out of memory");
    // On failure the pointer still names the source, so a caller keeps its pixels. The negative
    // width is reported as out of memory as well.
    EXPECT_EQ(static_cast<void*>(source), bits);
  }
}

// ---- Font helpers -------------------------------------------------------------------------------

// A font class of the test's own, as the library's TKelpFont is one.
class TTestFont : public TFont {
  PLATFORM_CLASS(TTestFont, TFont)
};

TEST(KelpGraphics, FontCopiesKeepThePixelHeight) {
  TOwned<TFont> source = MakeOwned<TTestFont>();
  source->SetPixelsPerInch(144);
  source->SetName(L"Tahoma");
  source->SetHeight(-18);
  source->SetStyle(fsItalic);

  TOwned<TFont> clone = kpFontClone(source.get());
  // The clone has the class of its source, not plain TFont.
  EXPECT_EQ(TTestFont::StaticClassType(), clone->ClassType());
  EXPECT_EQ(144, clone->PixelsPerInch());
  EXPECT_EQ(-18, clone->Height());
  EXPECT_EQ(fsItalic, clone->Style());

  // Assign alone would keep the point size: -12 at 96 pixels per inch.
  TOwned<TCanvas> canvas = MakeOwned<TCanvas>();
  canvas->Font()->SetPixelsPerInch(96);
  kpCanvasSetFont(canvas.get(), source.get());
  EXPECT_EQ(-18, canvas->Font()->Height());
  EXPECT_EQ(L"Tahoma", canvas->Font()->Name());
  kpMeasureCanvas()->AssignFont(source.get());
  EXPECT_EQ(-18, kpMeasureCanvas()->Font()->Height());

  TOwned<TFont> target = MakeOwned<TFont>();
  target->SetPixelsPerInch(96);
  // The target's own resolution is 96, yet it takes over the 18 pixels; the colour comes from the
  // argument.
  kpFontAssign(target.get(), source.get(), clRed);
  EXPECT_EQ(-18, target->Height());
  EXPECT_EQ(clRed, target->Color());
  kpFontAssign(target.get(), target.get(), clBlue);  // one font: only the colour
  EXPECT_EQ(-18, target->Height());
  EXPECT_EQ(clBlue, target->Color());

  // Heights scale by the two DPI values: -18 * 96 / 144 = -12. Equal values copy the height
  // unchanged.
  kpFontAssignScaled(target.get(), source.get(), 144, 96);
  EXPECT_EQ(-12, target->Height());
  kpFontAssignScaled(target.get(), source.get(), 120, 120);
  EXPECT_EQ(-18, target->Height());
  // Source and target are one font here, so the height has to be read before it is overwritten:
  // -18 * 192 / 96 = -36.
  kpFontAssignScaled(target.get(), target.get(), 96, 192);
  EXPECT_EQ(-36, target->Height());

  kpFontSetSize(target.get(), 9, 144);  // 13.5 points rounded to 14, at 96 pixels per inch
  EXPECT_EQ(14, target->Size());
  // 14 points at 96 pixels per inch are 14 * 96 / 72 = 18.67 pixels, rounded to 19; the sign marks
  // a character height without internal leading.
  EXPECT_EQ(-19, target->Height());
}

TEST(KelpGraphics, FontColourAndTextForm) {
  TOwned<TFont> font = MakeOwned<TFont>();
  font->SetColor(clDefault);
  EXPECT_EQ(clRed, kpResolveFontColor(font.get(), clRed));
  font->SetColor(clBlue);
  EXPECT_EQ(clBlue, kpResolveFontColor(font.get(), clRed));

  font->SetName(L"Tahoma");
  font->SetHeight(-13);
  font->SetStyle(fsBold | fsUnderline);
  // The fields are name, colour, height and style. clBlue is 0xFF0000, in decimal 16711680. With
  // the swap bold counts 2, and with underline's 4 that makes 6.
  EXPECT_EQ(L"Tahoma,16711680,-13,6", kpFontToString(font.get()));  // the stored style swaps bold and italic

  TOwned<TFont> read = MakeOwned<TFont>();
  kpStringToFont(L"Tahoma,16711680,-13,6", read.get());
  EXPECT_EQ(L"Tahoma", read->Name());
  EXPECT_EQ(clBlue, read->Color());
  EXPECT_EQ(-13, read->Height());
  EXPECT_EQ(fsBold | fsUnderline, read->Style());
  // Text that is no number and fields that are absent both give 0; the blue and the -13 from the
  // call before do not linger.
  kpStringToFont(L"Arial,x", read.get());
  EXPECT_EQ(L"Arial", read->Name());
  EXPECT_EQ(0, read->Color());
  EXPECT_EQ(0, read->Height());
}

}  // namespace

namespace {

// ---- DIBs ---------------------------------------------------------------------------------------

TOwned<TKelpDib> DibOf(int width, int height, const std::vector<TKelpPixel32>& pixels) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(width, height);
  // Nothing limits the copy, so the list must not be longer than width * height. The rows run from
  // the top down, so the first pixel is the top left one.
  std::copy(pixels.begin(), pixels.end(), dib->Pixels());
  return dib;
}

std::vector<TKelpPixel32> PixelsOf(const TKelpBaseDib& dib) {
  // GDI batches its drawing; without the flush the bits might be read before earlier calls have
  // reached them.
  GdiFlush();
  return std::vector<TKelpPixel32>(dib.Pixels(), dib.Pixels() + dib.Count());
}

TEST(KelpGraphicsDib, ResizeClearsOrKeepsAndEqualsComparesBytes) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(3, 2);
  EXPECT_EQ(6, dib->Count());
  dib->Pixels()[4] = {1, 2, 3, 4};
  // An unchanged size returns false and keeps the pixels; a new size returns true and starts from
  // zero.
  EXPECT_FALSE(dib->Resize(3, 2));
  ExpectPixel({1, 2, 3, 4}, dib->Pixels()[4]);

  TOwned<TKelpDib> other = MakeOwned<TKelpDib>(RECT{10, 10, 13, 12});
  EXPECT_FALSE(dib->Equals(other.get()));
  other->Pixels()[4] = {1, 2, 3, 4};
  EXPECT_TRUE(dib->Equals(other.get()));
  EXPECT_TRUE(dib->Equals(dib.get()));
  EXPECT_FALSE(dib->Equals(MakeOwned<TKelpDib>(SIZE{2, 3}).get()));  // same count, other shape

  EXPECT_TRUE(dib->Resize(4, 4));
  const std::vector<TKelpPixel32> cleared = PixelsOf(*dib);
  EXPECT_TRUE(
      std::all_of(cleared.begin(), cleared.end(), [](const TKelpPixel32& p) { return p.Rgb() == 0 && p.A == 0; }));
  // One zero side empties the DIB: both sides read 0, and neither bits nor a DC remain.
  EXPECT_TRUE(dib->Resize(0, 5));
  EXPECT_TRUE(dib->IsEmpty());
  EXPECT_EQ(0, dib->Count());
  EXPECT_EQ(0, dib->Width());
  EXPECT_EQ(0, dib->Height());
  EXPECT_EQ(nullptr, dib->Pixels());
  EXPECT_EQ(nullptr, dib->DC());
}

TEST(KelpGraphicsDib, TooLargeADibRaisesBeforeAnyGdiCallAndStaysEmpty) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(2, 2);
  // 32768 x 16384 x 4 bytes are 2^31: in 32 bits the count of bytes would wrap.
  EXPECT_THROW(dib->Resize(32768, 16384), ENotEnoughGraphicResources);
  // The old 2 x 2 bitmap is given up before the failure, so the DIB ends up empty and not at its
  // former size.
  EXPECT_TRUE(dib->IsEmpty());
  EXPECT_EQ(0, dib->Width());
  EXPECT_THROW(MakeOwned<TKelpDib>(100000, 100000), ENotEnoughGraphicResources);
}

TEST(KelpGraphicsDib, NotEnoughGraphicResourcesReportsTheErrorAndTheGdiCount) {
  // The message must carry this error, number 8, so the exception has to read it before its own
  // count of GDI objects can overwrite it.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  const std::wstring message = ENotEnoughGraphicResources(L"DIB", 100, 50).Message();
  const std::wstring prefix = L"Failed to create DIB (100x50), ";
  const std::wstring suffix = L".\r\nMaybe not enough memory or swap capacity.";
  ASSERT_EQ(0u, message.find(prefix)) << Narrow(message);
  ASSERT_GT(message.size(), prefix.size() + suffix.size());
  ASSERT_EQ(message.size() - suffix.size(), message.rfind(suffix)) << Narrow(message);
  const std::wstring middle = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
  const size_t gdi = middle.find(L", gdi: ");
  ASSERT_NE(std::wstring::npos, gdi) << Narrow(message);
  EXPECT_EQ(L"8", middle.substr(0, gdi));  // the last error, read first
  // The 7 is the length of the separator. The count differs from run to run, so only its being
  // made of digits is checked.
  const std::wstring count = middle.substr(gdi + 7);
  EXPECT_FALSE(count.empty());
  EXPECT_TRUE(std::all_of(count.begin(), count.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }));
  static_assert(std::is_base_of_v<EOutOfResources, ENotEnoughGraphicResources>);
}

// The census that the leak checks read: each kind the process makes is found once, by its kind,
// and is gone once freed.
TEST(KelpGraphicsGdiObjects, TheWalkFindsEachObjectByItsKindUntilItIsFreed) {
  // Each call takes a new snapshot, so counts before and after a change can be compared.
  const auto count = [](DWORD kind) {
    const std::vector<TKelpGdiObject> objects = kpGdiObjects();
    return std::count_if(objects.begin(), objects.end(), [&](const TKelpGdiObject& object) {
      return object.Kind == kind;
    });
  };
  TWindowDC screen;
  LOGFONTW face{};
  face.lfHeight = -11;
  // The rows hold functions rather than handles, so each object is made only after its kind has
  // been counted.
  struct TRow {
    const char* Name;
    DWORD Kind;
    std::function<HGDIOBJ()> Make;
  } rows[] = {
      {"pen", OBJ_PEN, [] { return CreatePen(PS_SOLID, 1, RGB(1, 2, 3)); }},
      {"brush", OBJ_BRUSH, [] { return CreateSolidBrush(RGB(1, 2, 3)); }},
      {"font", OBJ_FONT, [&] { return CreateFontIndirectW(&face); }},
      {"bitmap", OBJ_BITMAP, [&] { return CreateCompatibleBitmap(screen.Get(), 3, 2); }},
      {"region", OBJ_REGION, [] { return CreateRectRgn(0, 0, 3, 2); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto before = count(row.Kind);
    const HGDIOBJ object = row.Make();
    ASSERT_NE(nullptr, object);
    const std::vector<TKelpGdiObject> objects = kpGdiObjects();
    const auto place = std::find_if(objects.begin(), objects.end(), [&](const TKelpGdiObject& found) {
      // The low word of a GDI handle is its index in the handle table, which identifies the object
      // while it exists.
      return LOWORD(reinterpret_cast<uintptr_t>(found.Handle)) == LOWORD(reinterpret_cast<uintptr_t>(object));
    });
    ASSERT_NE(objects.end(), place);
    EXPECT_EQ(row.Kind, place->Kind);
    EXPECT_EQ(before + 1, count(row.Kind));
    DeleteObject(object);
    EXPECT_EQ(before, count(row.Kind));
  }
  const int before = kpGdiObjectCount();
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_EQ(before + 1, kpGdiObjectCount());
  DeleteDC(memory);
  EXPECT_EQ(before, kpGdiObjectCount());
}

TEST(KelpGraphicsDib, ResetRectAndPixelOperations) {
  TOwned<TKelpDib> dib = DibOf(3, 2, std::vector<TKelpPixel32>(6, {10, 20, 30, 40}));
  // The right edge of 5 is cut to the width of 3, so only pixels 1 and 2 of the top row are
  // cleared.
  dib->ResetRect({1, 0, 5, 1});  // cut to the DIB
  const std::vector<TKelpPixel32> pixels = PixelsOf(*dib);
  ExpectPixel({10, 20, 30, 40}, pixels[0]);
  ExpectPixel({0, 0, 0, 0}, pixels[1]);
  ExpectPixel({0, 0, 0, 0}, pixels[2]);
  ExpectPixel({10, 20, 30, 40}, pixels[3]);

  dib->MakeOpaque();
  EXPECT_EQ(255, dib->Pixels()[1].A);
  dib->Pixels()[0] = kMagenta;
  dib->MakeTransparent(clFuchsia);
  ExpectPixel({0, 0, 0, 0}, dib->Pixels()[0]);
  EXPECT_EQ(255, dib->Pixels()[3].A);
  dib->Reset();
  EXPECT_EQ(0u, dib->Pixels()[3].Rgb());
  EXPECT_EQ(0, dib->Pixels()[3].A);
}

TEST(KelpGraphicsDib, AssignOfGraphics) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(2, 2);
  dib->Assign(nullptr);
  EXPECT_TRUE(dib->IsEmpty());

  // A transparent 24-bit bitmap: its key colour becomes 0, the rest opaque.
  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(3, 1, pf24bit, true);
  const TKelpPixel32 green{0, 255, 0, 0};
  // The values are given with alpha 0, and a 24-bit bitmap cannot store alpha in any case; the 255
  // found below comes from Assign.
  kpSetBitmapBits(bitmap.get(), std::vector<TKelpPixel32>{{255, 0, 0, 0}, green, {255, 0, 0, 0}}.data());
  bitmap->SetTransparent(true);  // the bottom-left pixel, blue, is the key
  dib->Assign(bitmap.get());
  ASSERT_EQ(3, dib->Width());
  std::vector<TKelpPixel32> pixels = PixelsOf(*dib);
  ExpectPixel({0, 0, 0, 0}, pixels[0]);
  ExpectPixel({0, 255, 0, 255}, pixels[1]);
  ExpectPixel({0, 0, 0, 0}, pixels[2]);

  // An opaque one, into the same size: what the DIB held before must not show through.
  dib->Pixels()[1] = {9, 9, 9, 9};
  bitmap->SetTransparent(false);
  dib->Assign(bitmap.get());
  pixels = PixelsOf(*dib);
  ExpectPixel({255, 0, 0, 255}, pixels[0]);
  ExpectPixel({0, 255, 0, 255}, pixels[1]);

  // A premultiplied 32-bit bitmap is drawn as it is, over zero.
  TOwned<TKelpBitmap> alpha = TKelpBitmap::CreateEx(3, 1, pf32bit, true);
  kpSetBitmapBits(alpha.get(), std::vector<TKelpPixel32>{{0, 0, 64, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}}.data());
  alpha->SetAlphaFormat(afPremultiplied);
  // The middle pixel of the bitmap is fully transparent. Blended over these old bytes it would
  // leave the 9s, so Assign has to clear the DIB first.
  dib->Pixels()[1] = {9, 9, 9, 9};
  dib->Assign(alpha.get());
  pixels = PixelsOf(*dib);
  ExpectPixel({0, 0, 64, 128}, pixels[0]);
  ExpectPixel({0, 0, 0, 0}, pixels[1]);
  ExpectPixel({255, 255, 255, 255}, pixels[2]);
}

// A 4 x 4 icon without alpha: a 24-bit colour bitmap, red on the left half and black under the
// mask's transparent right half.
TIconHandle IconWithoutAlpha() {
  BITMAPINFO info;
  kpInitBitmapInfo(info, 4, 4);
  // 24 bits leave no room for alpha, so the icon has to rely on its mask. An image size of 0 is
  // allowed for uncompressed bitmaps.
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biSizeImage = 0;
  void* bits = nullptr;
  TGdiObject<HBITMAP> color(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  auto* bytes = static_cast<uint8_t*>(bits);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x)
      bytes[y * 12 + x * 3 + 2] = 255;  // red; rows are 12 bytes
  // 0x30 is 00110000 in binary, which sets columns 2 and 3. Rows of a one-bit bitmap passed to
  // CreateBitmap are padded to two bytes.
  const uint8_t maskRows[4 * 2] = {0x30, 0, 0x30, 0, 0x30, 0, 0x30, 0};  // 1 = transparent: columns 2 and 3
  TGdiObject<HBITMAP> mask(CreateBitmap(4, 4, 1, 1, maskRows));
  // CreateIconIndirect copies both bitmaps, so their owners can delete them when this function
  // returns.
  ICONINFO icon{TRUE, 0, 0, mask.Get(), color.Get()};
  return TIconHandle(CreateIconIndirect(&icon));
}

TEST(KelpGraphicsDib, IconsGetTheirAlphaFromTheMaskOrKeepTheirOwn) {
  TOwned<TIcon> icon = MakeOwned<TIcon>();
  // Release hands the icon over to TIcon; otherwise both owners would destroy it.
  icon->SetHandle(IconWithoutAlpha().Release());
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>();
  dib->Assign(icon.get());
  ASSERT_EQ(4, dib->Width());
  const std::vector<TKelpPixel32> pixels = PixelsOf(*dib);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(x < 2 ? 255 : 0, pixels[y * 4 + x].A);
      EXPECT_EQ(x < 2 ? 255 : 0, pixels[y * 4 + x].R);
    }

  // The system's warning icon has soft edges of its own (Wine's too).
  icon->SetHandle(CopyIcon(LoadIconW(nullptr, IDI_WARNING)));
  dib->Assign(icon.get());
  ASSERT_FALSE(dib->IsEmpty());
  const std::vector<TKelpPixel32> warning = PixelsOf(*dib);
  EXPECT_TRUE(std::any_of(warning.begin(), warning.end(), [](const TKelpPixel32& p) { return p.A > 0 && p.A < 255; }));
  EXPECT_TRUE(std::any_of(warning.begin(), warning.end(), [](const TKelpPixel32& p) { return p.A == 255; }));
  // No channel exceeds its alpha, so the result is premultiplied.
  EXPECT_TRUE(std::all_of(warning.begin(), warning.end(),
                          [](const TKelpPixel32& p) { return p.R <= p.A && p.G <= p.A && p.B <= p.A; }));
}

std::vector<RECT> RectsOf(HRGN region) {
  // The first call, without a buffer, only asks for the size. The rectangles follow the header,
  // whose own size is in dwSize.
  const DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<uint8_t> data(size);
  GetRegionData(region, size, reinterpret_cast<RGNDATA*>(data.data()));
  const auto* header = reinterpret_cast<const RGNDATAHEADER*>(data.data());
  const auto* rects = reinterpret_cast<const RECT*>(data.data() + header->dwSize);
  return std::vector<RECT>(rects, rects + header->nCount);
}

TEST(KelpGraphicsDib, ToRegionKeepsEveryPixelButTheMaskColour) {
  EXPECT_FALSE(DibOf(2, 2, std::vector<TKelpPixel32>(4, kMagenta))->ToRegion().Valid());
  // Only the colour matters: the fully transparent black pixel belongs to the region, and the
  // magenta one splits the row into two rectangles.
  TGdiObject<HRGN> region = DibOf(3, 1, {{0, 0, 0, 0}, kMagenta, {1, 2, 3, 255}})->ToRegion();
  ASSERT_TRUE(region.Valid());
  const std::vector<RECT> rects = RectsOf(region.Get());
  ASSERT_EQ(2u, rects.size());
  EXPECT_TRUE(EqualRect(&rects[0], std::array<RECT, 1>{RECT{0, 0, 1, 1}}.data()));
  EXPECT_TRUE(EqualRect(&rects[1], std::array<RECT, 1>{RECT{2, 0, 3, 1}}.data()));

  // A magenta pixel with another alpha is still the mask colour.
  constexpr TKelpPixel32 kOne{1, 0, 0, 0};
  TGdiObject<HRGN> ring = DibOf(3, 3, {kOne, kOne, kOne, kOne, {255, 0, 255, 7}, kOne, kOne, kOne, kOne})->ToRegion();
  EXPECT_TRUE(PtInRegion(ring.Get(), 0, 0));
  EXPECT_FALSE(PtInRegion(ring.Get(), 1, 1));
  EXPECT_TRUE(PtInRegion(ring.Get(), 2, 2));
}

// ---- Blending -----------------------------------------------------------------------------------

decltype(TGdiplusFunctions::GdipCreateFromHDC) GCreateFromHdc = nullptr;
// The counters are globals because the recorder is a plain function called through the table and
// has no object to keep them in.
int GCreateFromHdcCalls = 0;
bool GRefuseGraphics = false;

Gdiplus::GpStatus WINGDIPAPI RecordingCreateFromHdc(HDC dc, Gdiplus::GpGraphics** graphics) {
  ++GCreateFromHdcCalls;
  // The refusal comes after the counting, so a refused attempt still shows as a call.
  if (GRefuseGraphics)
    return Gdiplus::GenericError;
  return GCreateFromHdc(dc, graphics);
}

// Swaps the GDI+ table's GdipCreateFromHDC for a recorder for the test's lifetime.
class KelpGraphicsBlend : public testing::Test {
protected:
  void SetUp() override {
    // The real function is saved before the entry is replaced; in the other order the recorder
    // would call itself without end.
    GCreateFromHdc = kpGdiplus().GdipCreateFromHDC;
    kpGdiplus().GdipCreateFromHDC = &RecordingCreateFromHdc;
    GCreateFromHdcCalls = 0;
    GRefuseGraphics = false;
  }
  // Later tests share the table, so the real entry has to come back.
  void TearDown() override { kpGdiplus().GdipCreateFromHDC = GCreateFromHdc; }
};

TEST_F(KelpGraphicsBlend, EqualSizesBlendLikeThePixelRoutine) {
  // The pixels are premultiplied and cover alpha 0, partial alpha and alpha 255; the destinations
  // do likewise, so the alpha result is checked as well.
  const std::vector<TKelpPixel32> source = {{0, 0, 0, 0}, {40, 80, 120, 128}, {255, 255, 255, 255}, {0, 100, 0, 200}};
  const std::vector<TKelpPixel32> dest = {{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 0, 0, 0}, {60, 60, 60, 128}};
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "plain");
    TOwned<TKelpDib> from = DibOf(4, 1, source);
    TOwned<TKelpDib> to = DibOf(4, 1, dest);
    from->DrawBlendPart(to->GetCanvas(), {0, 0, 4, 1}, {0, 0, 4, 1}, 200, smooth);
    const std::vector<TKelpPixel32> blended = PixelsOf(*to);
    for (size_t i = 0; i < source.size(); ++i) {
      TKelpPixel32 expected = dest[i];
      TKelpColors::AlphaBlend(expected, source[i], 200);
      SCOPED_TRACE(i);
      // One step of difference is allowed, because GDI may round the products differently from the
      // tables.
      EXPECT_LE(std::abs(expected.B - blended[i].B), 1);
      EXPECT_LE(std::abs(expected.G - blended[i].G), 1);
      EXPECT_LE(std::abs(expected.R - blended[i].R), 1);
      EXPECT_LE(std::abs(expected.A - blended[i].A), 1);
    }
  }
  EXPECT_EQ(0, GCreateFromHdcCalls);  // equal sizes never need GDI+
}

TEST_F(KelpGraphicsBlend, SmoothEnlargementGoesThroughGdiplusAndStaysPremultiplied) {
  TOwned<TKelpDib> from = DibOf(2, 2, {{0, 0, 200, 200}, {50, 50, 50, 100}, {255, 0, 0, 255}, {0, 0, 0, 0}});
  TOwned<TKelpDib> to = MakeOwned<TKelpDib>(4, 4);
  from->DrawBlend(to->GetCanvas(), {0, 0, 4, 4}, 255, true);
  EXPECT_EQ(1, GCreateFromHdcCalls);
  const std::vector<TKelpPixel32> pixels = PixelsOf(*to);
  // Without this check an empty result would pass the loop below, since zero pixels are
  // premultiplied too.
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](const TKelpPixel32& p) { return p.A != 0; }));
  for (const TKelpPixel32& p : pixels)
    EXPECT_TRUE(p.R <= p.A && p.G <= p.A && p.B <= p.A) << PixelTextOf(p);

  // Without a GDI+ graphics for the DC nothing is drawn.
  GRefuseGraphics = true;
  TOwned<TKelpDib> untouched = MakeOwned<TKelpDib>(4, 4);
  from->DrawBlend(untouched->GetCanvas(), {0, 0, 4, 4}, 255, true);
  // The result is compared with a fresh DIB, which is all zeros.
  EXPECT_TRUE(untouched->Equals(MakeOwned<TKelpDib>(4, 4).get()));

  // Without Smooth a stretch is GDI's.
  GCreateFromHdcCalls = 0;
  from->DrawBlend(untouched->GetCanvas(), {0, 0, 4, 4}, 255, false);
  EXPECT_EQ(0, GCreateFromHdcCalls);
  // GDI's stretch repeats source pixels, so the corner keeps alpha 200 exactly instead of a
  // mixture with its neighbours.
  EXPECT_EQ(200, PixelsOf(*untouched)[0].A);
}

TEST(KelpGraphicsDib, CopyBlendAtAndAssignToBitmaps) {
  TOwned<TKelpDib> from = DibOf(2, 1, {{0, 0, 128, 128}, {1, 2, 3, 255}});
  TOwned<TKelpDib> to = DibOf(3, 1, std::vector<TKelpPixel32>(3, {255, 255, 255, 255}));
  from->DrawBlendAt(to->GetCanvas(), {1, 0}, 255);
  std::vector<TKelpPixel32> pixels = PixelsOf(*to);
  ExpectPixel({255, 255, 255, 255}, pixels[0]);
  EXPECT_NEAR(255, pixels[1].R, 1);
  // White keeps 127 / 255 of itself under alpha 128, so green is 127, while red gets the source's
  // 128 on top and reaches 255.
  EXPECT_NEAR(127, pixels[1].G, 1);
  ExpectPixel({1, 2, 3, 255}, pixels[2]);
  from->DrawCopy(to->GetCanvas(), {0, 0});
  // A copy replaces all four bytes, so the alpha of 128 lands in the white DIB, where blending
  // would have kept it at 255.
  ExpectPixel({0, 0, 128, 128}, PixelsOf(*to)[0]);

  // Both roads into a bitmap give the DIB's pixels.
  TOwned<TBitmap> copied = MakeOwned<TBitmap>();
  from->AssignTo(copied.get());
  TOwned<TBitmap> written = MakeOwned<TBitmap>();
  // The qualified name bypasses the override, so the base class's own way of filling a bitmap runs
  // as well.
  from->TKelpBaseDib::AssignTo(written.get());
  for (TBitmap* bitmap : {copied.get(), written.get()}) {
    EXPECT_EQ(pf32bit, bitmap->PixelFormat());
    const TKelpPixel32DynArray bits = kpGetBitmapBits(bitmap);
    ASSERT_EQ(2u, bits.size());
    ExpectPixel({0, 0, 128, 128}, bits[0]);
    ExpectPixel({1, 2, 3, 255}, bits[1]);
  }
}

// ---- Bitmaps ------------------------------------------------------------------------------------

TEST(KelpGraphicsBitmap, BitsRoundTripAndTinting) {
  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateForRect({5, 5, 8, 7}, pf32bit, true);
  ASSERT_EQ(3, bitmap->Width());
  ASSERT_EQ(2, bitmap->Height());
  const TKelpPixel32DynArray zero = kpGetBitmapBits(bitmap.get());
  EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](const TKelpPixel32& p) { return p == TKelpPixel32{}; }));

  const TKelpPixel32DynArray pixels = {{0, 0, 200, 255}, {0, 160, 0, 255}, {120, 120, 120, 255},
                                       kMagenta,         {10, 20, 30, 40},  {255, 0, 0, 128}};
  // The call has no count, so the array must hold width * height pixels, here six.
  kpSetBitmapBits(bitmap.get(), pixels.data());
  EXPECT_EQ(pixels, kpGetBitmapBits(bitmap.get()));

  const TKelpColorSchema schema = TKelpColorSchema::Create(170, 200, 120);
  TKelpPixel32DynArray tinted = pixels;
  TKelpColors::ApplyColorSchema(tinted.data(), int(tinted.size()), schema);
  bitmap->ApplyColorSchema(schema);
  EXPECT_EQ(tinted, kpGetBitmapBits(bitmap.get()));
  // This shows that the schema did change something; otherwise the equality above would prove
  // little.
  EXPECT_NE(pixels, tinted);

  IKelpColorSchema* asSchema = kpSupports<IKelpColorSchema>(static_cast<TObject*>(bitmap.get()));
  ASSERT_NE(nullptr, asSchema);
  asSchema->ApplyColorSchema(TKelpColorSchema::Default());  // unassigned: nothing
  EXPECT_EQ(tinted, kpGetBitmapBits(bitmap.get()));

  bitmap->MakeOpaque();
  const TKelpPixel32DynArray opaque = kpGetBitmapBits(bitmap.get());
  EXPECT_TRUE(std::all_of(opaque.begin(), opaque.end(), [](const TKelpPixel32& p) { return p.A == 255; }));

  bitmap->SetSizeByRect({4, 4, 2, 9});  // negative width: 0
  EXPECT_TRUE(bitmap->Empty());
}

TEST(KelpGraphicsBitmap, LoadingADirectColourFileDropsItsColourTableCount) {
  TOwned<TKelpBitmap> source = TKelpBitmap::CreateEx(2, 2, pf32bit, true);
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  source->SaveToStream(stream.get());
  const uint32_t colorsUsed = 5;
  // The file header has 14 bytes and the field lies 32 bytes into the info header: 14 + 32 = 46.
  stream->SetPosition(46);  // biClrUsed
  stream->WriteBuffer(&colorsUsed, sizeof(colorsUsed));

  TOwned<TBitmap> plain = MakeOwned<TBitmap>();
  stream->SetPosition(0);
  plain->LoadFromStream(stream.get());
  // The plain bitmap keeps the 5, so the 0 further down is the work of TKelpBitmap's loading.
  EXPECT_EQ(5u, plain->InfoHeader().biClrUsed);
  TOwned<TKelpBitmap> bitmap = MakeOwned<TKelpBitmap>();
  stream->SetPosition(0);
  bitmap->LoadFromStream(stream.get());
  EXPECT_EQ(2, bitmap->Width());
  EXPECT_EQ(0u, bitmap->InfoHeader().biClrUsed);
}

TEST(KelpGraphicsBitmap, MeasureCanvasMeasuresWithoutAWindow) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  EXPECT_EQ(canvas, kpMeasureCanvas());
  EXPECT_EQ(DWORD(OBJ_MEMDC), GetObjectType(canvas->Handle()));
  EXPECT_GT(canvas->TextWidth(L"measure"), canvas->TextWidth(L"m"));
}

// ---- Regions ------------------------------------------------------------------------------------

TEST(KelpGraphicsRegion, CombineBoundsAndReset) {
  TOwned<TKelpRegion> region = MakeOwned<TKelpRegion>();
  EXPECT_TRUE(region->IsEmpty());
  EXPECT_TRUE(IsRectEmpty(std::array<RECT, 1>{region->GetBounds()}.data()));
  struct TCase {
    int Operation;
    RECT Bounds;
  };
  // Each row starts from (0, 0, 10, 10) and combines (5, 5, 20, 20).
  const TCase cases[] = {{0, {0, 0, 20, 20}}, {1, {5, 5, 10, 10}}, {2, {0, 0, 20, 20}}, {3, {0, 0, 10, 10}},
                         {4, {5, 5, 20, 20}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Operation);
    region = MakeOwned<TKelpRegion>(RECT{0, 0, 10, 10});
    region->Combine({5, 5, 20, 20}, c.Operation);
    const RECT bounds = region->GetBounds();
    EXPECT_TRUE(EqualRect(&bounds, &c.Bounds));
  }
  // The last row replaced the region, so the point (2, 2) of the first rectangle is no longer
  // inside.
  EXPECT_FALSE(PtInRegion(region->Handle(), 2, 2));
  EXPECT_THROW(region->Combine({0, 0, 1, 1}, 5), EArgumentOutOfRangeException);
  region->Reset();
  EXPECT_TRUE(region->IsEmpty());
}

TEST(KelpGraphicsRegion, ManagerKeepsEightNewestFirstAndDeletesTheOldest) {
  // The slots are shared by the whole process, so regions left by earlier code have to go before
  // the order can be checked.
  TKelpRegionManager::Clear();
  HRGN fresh = TKelpRegionManager::Get();  // all slots empty: a new region
  EXPECT_EQ(DWORD(OBJ_REGION), GetObjectType(fresh));
  DeleteObject(fresh);

  std::vector<HRGN> regions;
  // Nine regions meet eight slots, so releasing the last one pushes out the first.
  for (int i = 0; i < 9; ++i)
    regions.push_back(CreateRectRgn(0, 0, i, i));
  for (HRGN region : regions) {
    HRGN released = region;
    TKelpRegionManager::Release(released);
    // Release takes over the region and clears the caller's variable, so the handle cannot be used
    // or released again by mistake.
    EXPECT_EQ(nullptr, released);
  }
  EXPECT_EQ(0u, GetObjectType(regions[0]));
  for (int i = 8; i >= 1; --i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(regions[i], TKelpRegionManager::Get());
    // Get passes ownership back, so each region has to be deleted here.
    DeleteObject(regions[i]);
  }
  HRGN none = nullptr;
  TKelpRegionManager::Release(none);  // nothing
  HRGN another = TKelpRegionManager::Get();
  EXPECT_EQ(DWORD(OBJ_REGION), GetObjectType(another));
  DeleteObject(another);
}

// ---- Clipping -----------------------------------------------------------------------------------

RECT ClipBoxOf(HDC dc) {
  RECT box{};
  GetClipBox(dc, &box);
  return box;
}

void ExpectRect(const RECT& expected, const RECT& actual) {
  EXPECT_EQ(kpRectToString(expected), kpRectToString(actual));
}

TEST(KelpGraphicsClipping, StartAndEndPutTheClipBack) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  TCanvas* canvas = dib->GetCanvas();
  HDC dc = canvas->Handle();

  // A recognisable dummy value shows whether a refused call writes to the variable. It is not a
  // real region and is only compared.
  HRGN saved = reinterpret_cast<HRGN>(0x1234);
  EXPECT_FALSE(kpStartClippedDraw(canvas, {3, 3, 3, 8}, saved));
  EXPECT_EQ(reinterpret_cast<HRGN>(0x1234), saved);  // untouched

  for (const bool clippedBefore : {false, true}) {
    SCOPED_TRACE(clippedBefore ? "with a clip region" : "without a clip region");
    if (clippedBefore)
      IntersectClipRect(dc, 1, 1, 8, 8);
    const RECT before = ClipBoxOf(dc);
    {
      TKelpClippedDraw clipped(canvas, {2, 2, 5, 20});
      ASSERT_TRUE(clipped.Active());
      // The new rectangle is intersected with the clip already there: its bottom of 20 is cut to
      // 8, or to the DIB's 10.
      ExpectRect({2, 2, 5, clippedBefore ? 8 : 10}, ClipBoxOf(dc));
    }
    ExpectRect(before, ClipBoxOf(dc));
    // The box alone would not tell a missing clip region from one that covers the whole DIB, so
    // its existence is checked too.
    EXPECT_EQ(clippedBefore, HasClipRegion(dc));
  }
  // Outside what is visible: nothing to draw, and the clip stays as it is.
  EXPECT_FALSE(kpStartClippedDraw(canvas, {8, 8, 9, 9}, saved));
  // The second round's clip is still in place. Its right and bottom edges are exclusive, so a
  // rectangle that starts at (8, 8) does not touch it.
  ExpectRect({1, 1, 8, 8}, ClipBoxOf(dc));
  SelectClipRgn(dc, nullptr);
}

TEST(KelpGraphicsClipping, DibCanvasWithoutHandleNarrowsItsClipRect) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  TKelpDibCanvas* canvas = dib->GetCanvas();
  canvas->SetHandle(nullptr);
  // The canvas has no DC now, so the answer comes from its ClipRect. Pixel 9 is the last one
  // inside and 10 is already outside.
  EXPECT_TRUE(kpRectVisible(canvas, {9, 9, 12, 12}));
  EXPECT_FALSE(kpRectVisible(canvas, {10, 0, 12, 12}));
  HRGN saved = nullptr;
  ASSERT_TRUE(kpStartClippedDraw(canvas, {2, 3, 20, 20}, saved));
  ExpectRect({2, 3, 10, 10}, canvas->ClipRect());
  // Clipping must not create a DC on the way; only the stored rectangle is narrowed, and the end
  // call restores it.
  EXPECT_FALSE(canvas->HandleAllocated());
  kpEndClippedDraw(canvas, saved);
  EXPECT_EQ(nullptr, saved);
  ExpectRect({0, 0, 10, 10}, canvas->ClipRect());

  // Made again from the DIB, the DC is narrowed to the ClipRect.
  canvas->SetClipRect({1, 1, 4, 4});
  ExpectRect({1, 1, 4, 4}, ClipBoxOf(canvas->Handle()));
}

TEST(KelpGraphicsClipping, CombineClipRegionFollowsTheWindowOrigin) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(10, 10);
  TCanvas* canvas = dib->GetCanvas();
  HDC dc = canvas->Handle();
  TKelpWindowOrgShift shift(dc, 3, 3);  // logical (0, 0) is device (3, 3)
  TGdiObject<HRGN> region(CreateRectRgn(0, 0, 2, 2));
  // Clip regions are in device units while this one is in logical units, so it has to be moved by
  // the origin: (0, 0, 2, 2) becomes (3, 3, 5, 5).
  EXPECT_TRUE(kpCombineClipRegion(dc, region.Get(), RGN_AND));
  RECT box{};
  GetRgnBox(region.Get(), &box);
  ExpectRect({0, 0, 2, 2}, box);  // the caller's region is left as it was
  canvas->Brush()->SetColor(clRed);
  // In logical units this is the whole DIB, so only the clip can keep pixels from turning red.
  canvas->FillRect({-3, -3, 7, 7});
  const std::vector<TKelpPixel32> pixels = PixelsOf(*dib);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(x >= 3 && x < 5 && y >= 3 && y < 5 ? 255 : 0, pixels[y * 10 + x].R);
    }
  TGdiObject<HRGN> elsewhere(CreateRectRgn(50, 50, 60, 60));
  // No overlap leaves an empty clip, which the function reports as false.
  EXPECT_FALSE(kpCombineClipRegion(dc, elsewhere.Get(), RGN_AND));
}

TEST(KelpGraphicsClipping, WindowOriginMovesAndComesBack) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(4, 4);
  HDC dc = dib->DC();
  SetWindowOrgEx(dc, 1, 2, nullptr);
  // Moving drawing to the right and down lowers the window origin: 1 - 5 = -4 and 2 - 7 = -5. The
  // old origin is returned for putting it back.
  const POINT old = kpMoveWindowOrgByPoint(dc, {5, 7});
  EXPECT_EQ(1, old.x);
  EXPECT_EQ(2, old.y);
  POINT now{};
  GetWindowOrgEx(dc, &now);
  EXPECT_EQ(-4, now.x);
  EXPECT_EQ(-5, now.y);
  kpSetWindowOrg(dc, old);
  GetWindowOrgEx(dc, &now);
  EXPECT_EQ(1, now.x);
  // Reset fills the whole DIB whatever the origin, and puts the origin back.
  dib->Pixels()[0] = {1, 1, 1, 1};
  dib->Reset();
  EXPECT_EQ(0, PixelsOf(*dib)[0].A);
  GetWindowOrgEx(dc, &now);
  EXPECT_EQ(2, now.y);
}

// ---- Windows ------------------------------------------------------------------------------------

TEST(KelpGraphicsWindows, LayeredWindowAndWindowRegion) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  TOwned<TKelpDib> dib = DibOf(10, 10, std::vector<TKelpPixel32>(100, {0, 0, 128, 128}));
  // No compositor runs here: the check is the call's answer and the style, not the screen.
  EXPECT_TRUE(kpUpdateLayeredWindow(window, dib->DC(), {5, 5, 15, 15}, 200));
  // The window was made without this style, and a window needs it before it can be updated as
  // layered, so the function adds it.
  EXPECT_NE(0, GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);

  TGdiObject<HRGN> region(CreateRectRgn(0, 0, 4, 4));
  kpSetWindowRegion(window, region, false);
  // The system owns a region once it is set on a window, so the wrapper has to let go of its
  // handle or it would delete it later.
  EXPECT_FALSE(region.Valid());  // the window's now
  // GetWindowRgn copies into an existing region, so an empty one has to be made first.
  TGdiObject<HRGN> shape(CreateRectRgn(0, 0, 0, 0));
  EXPECT_EQ(SIMPLEREGION, GetWindowRgn(window, shape.Get()));
  DestroyWindow(window);
}

}  // namespace
