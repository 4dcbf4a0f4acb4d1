#include "Kelp.Graphics.h"

#include "Kelp.Math.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct TColorTables {
  TKelpColorTable Premultiply;
  TKelpColorTable Unpremultiply;
  TKelpColorTable Lightness;
};

TColorTables GTableStorage;
// Null until the tables are built, so a use before the graphics start fails at once instead of
// drawing with zeros.
const TColorTables* GTables = nullptr;

uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

void BuildTable(TKelpColorTable& table, int (*entry)(int x, int y)) {
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      table.Items[(x << 8) | y] = LowByte(entry(x, y));
}

int PremultiplyEntry(int x, int y) { return kpMulDiv(x, y, 255); }

int UnpremultiplyEntry(int c, int a) {
  if (a == 0)
    return 0;
  return c > a ? 255 : kpMulDiv(c, 255, a);
}

int LightnessEntry(int l, int s) {
  const int b = std::min(l, 255 - l) / 2;
  return std::clamp(l - b + kpMulDiv(b, s, 100), l - b, l + b);
}

struct THsl {
  uint8_t H, S, L;
};

struct TRgb {
  uint8_t R, G, B;
};

// MulDiv(255, X, D) for |X| <= D <= 255: an entry of the unpremultiply table, so the per-pixel
// path never divides. MulDiv rounds halves away from zero, symmetrically around 0.
int ScaledRatio(const TKelpColorTable& unpremultiply, int x, int d) {
  return x >= 0 ? unpremultiply(x, d) : -unpremultiply(-x, d);
}

THsl HslOf(const TKelpColorTable& unpremultiply, int r, int g, int b) {
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const int sum = max + min;
  const uint8_t l = static_cast<uint8_t>((sum + 1) / 2);  // MulDiv(255, sum, 510)
  if (max == min)
    return {0, 0, l};
  const int d = max - min;
  // The divisor is at most 255 on either side: L < 128 means sum < 255, else 510 - sum <= 255.
  const int s = ScaledRatio(unpremultiply, d, l < 128 ? sum : 510 - sum);
  int h;
  if (r == max)
    h = ScaledRatio(unpremultiply, g - b, d);
  else if (g == max)
    h = ScaledRatio(unpremultiply, b - r, d) + 510;
  else
    h = ScaledRatio(unpremultiply, r - g, d) + 1020;
  h /= 6;
  if (h < 0)
    h += 255;
  return {LowByte(h), LowByte(s), l};
}

uint8_t HueChannel(int m1, int m2, int h) {
  if (h < 0)
    h += 255;
  else if (h > 255)
    h -= 255;
  int value;
  if (h < 42)
    value = m1 + (m2 - m1) * h / 42;
  else if (h < 127)
    value = m2;
  else if (h < 170)
    value = m1 + (m2 - m1) * (1020 - 6 * h) / 255;
  else
    value = m1;
  return value >= 255 ? 255 : LowByte(value);
}

TRgb RgbOf(const TKelpColorTable& premultiply, int h, int s, int l) {
  if (s == 0)
    return {LowByte(l), LowByte(l), LowByte(l)};
  const int m2 = l <= 128 ? l * (s + 255) / 255 : l + s - premultiply(l, s);
  const int m1 = 2 * l - m2;
  return {HueChannel(m1, m2, h + 85), HueChannel(m1, m2, h), HueChannel(m1, m2, h - 85)};
}

void TintPixel(const TColorTables& tables, TKelpPixel32& pixel, const TKelpColorSchema& schema) {
  const THsl hsl = HslOf(tables.Unpremultiply, pixel.R, pixel.G, pixel.B);
  if (hsl.S <= 5)
    return;
  const TRgb rgb = RgbOf(tables.Premultiply, schema.Hue, tables.Premultiply(hsl.S, schema.HueIntensity),
                         tables.Lightness(hsl.L, schema.Lightness));
  pixel.R = rgb.R;
  pixel.G = rgb.G;
  pixel.B = rgb.B;
}

uint8_t GreyOf(const TKelpColorTable& premultiply, const TKelpPixel32& pixel) {
  return LowByte(premultiply(pixel.R, 76) + premultiply(pixel.G, 150) + premultiply(pixel.B, 29));
}

void UnpremultiplyWith(const TKelpColorTable& unpremultiply, TKelpPixel32& pixel) {
  if (pixel.A == 0 || pixel.A == 255)
    return;
  pixel.B = unpremultiply(pixel.B, pixel.A);
  pixel.G = unpremultiply(pixel.G, pixel.A);
  pixel.R = unpremultiply(pixel.R, pixel.A);
}

void SplitColor(TColor color, uint8_t& r, uint8_t& g, uint8_t& b) {
  const TColor rgb = ColorToRGB(color);
  r = LowByte(rgb);
  g = LowByte(rgb >> 8);
  b = LowByte(rgb >> 16);
}

TColor ColorOf(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }

// The hexadecimal reading of kpStringToColor: the digits of S, an odd count led by "0", padded
// with "0" to six, read as RRGGBB.
TColor HexToColor(std::wstring_view s) {
  std::wstring digits;
  digits.reserve(std::max<size_t>(s.size() + 1, 6));
  uint8_t unused;
  for (wchar_t c : s)
    if (TKelpHexcode::TryDecodeDigit(c, unused))
      digits += c;
  if (digits.size() % 2 != 0)
    digits.insert(digits.begin(), L'0');
  if (digits.size() < 6)
    digits.append(6 - digits.size(), L'0');
  return ColorOf(TKelpHexcode::DecodeByte(digits[0], digits[1]), TKelpHexcode::DecodeByte(digits[2], digits[3]),
                 TKelpHexcode::DecodeByte(digits[4], digits[5]));
}

}  // namespace

// ---- Pixels and alpha colours ------------------------------------------------------------------

TKelpPixel32 TKelpPixel32::Create(TColor color, uint8_t alpha) {
  TKelpPixel32 pixel;
  SplitColor(color, pixel.R, pixel.G, pixel.B);
  pixel.A = alpha;
  return pixel;
}

TAlphaColor TAlphaColor::FromColor(TColor color, uint8_t alpha) {
  if (color == clDefault)
    return Default;
  if (color == clNone)
    return None;
  return FromPixel(TKelpPixel32::Create(color, alpha));
}

TColor TAlphaColor::ToColor() const {
  if (IsDefault())
    return clDefault;
  if (Value == None)
    return clNone;
  return ColorOf(GetComponent(2), GetComponent(1), GetComponent(0));
}

TKelpPixel32 TAlphaColor::ToPixel() const { return {GetComponent(0), GetComponent(1), GetComponent(2), GetAlpha()}; }

std::wstring TAlphaColor::ToString() const {
  if (Value == None)
    return L"None";
  if (IsDefault())
    return L"Default";
  return IntToHex(Value, 8);
}

// ---- Colour schemas ----------------------------------------------------------------------------

TKelpColorSchema TKelpColorSchema::CreateFromColor(TAlphaColor accentColor) {
  if (!accentColor.IsValid())
    return Default();
  uint8_t h, s, l;
  TKelpColors::RGBtoHSL(accentColor.GetComponent(2), accentColor.GetComponent(1), accentColor.GetComponent(0), h, s, l);
  return {std::max<uint8_t>(h, 1), s, LowByte(kpMulDiv(200, l, 255))};
}

// ---- TKelpColors -------------------------------------------------------------------------------

void TKelpColors::BuildTables() {
  BuildTable(GTableStorage.Premultiply, &PremultiplyEntry);
  BuildTable(GTableStorage.Unpremultiply, &UnpremultiplyEntry);
  BuildTable(GTableStorage.Lightness, &LightnessEntry);
  GTables = &GTableStorage;
}

const TKelpColorTable& TKelpColors::PremultiplyTable() { return GTables->Premultiply; }
const TKelpColorTable& TKelpColors::UnpremultiplyTable() { return GTables->Unpremultiply; }
const TKelpColorTable& TKelpColors::LightnessTable() { return GTables->Lightness; }

bool TKelpColors::IsDark(TColor color) { return Lightness(color) < 0.45f; }

float TKelpColors::Lightness(TColor color) {
  float h, s, l;
  RGBtoHSLFloat(color, h, s, l);
  return l;
}

void TKelpColors::RGBtoHSL(uint8_t r, uint8_t g, uint8_t b, uint8_t& h, uint8_t& s, uint8_t& l) {
  const THsl hsl = HslOf(GTables->Unpremultiply, r, g, b);
  h = hsl.H;
  s = hsl.S;
  l = hsl.L;
}

void TKelpColors::RGBtoHSL(TColor color, uint8_t& h, uint8_t& s, uint8_t& l) {
  uint8_t r, g, b;
  SplitColor(color, r, g, b);
  RGBtoHSL(r, g, b, h, s, l);
}

void TKelpColors::RGBtoHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& h, float& s, float& l) {
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const double lightness = (max + min) / 510.0;
  l = static_cast<float>(lightness);
  if (max == min) {
    h = s = 0;
    return;
  }
  const double d = max - min;
  s = static_cast<float>(lightness < 0.5 ? d / (max + min) : d / (510 - max - min));
  double hue;
  if (r == max)
    hue = (g - b) / d;
  else if (g == max)
    hue = (b - r) / d + 2;
  else
    hue = (r - g) / d + 4;
  hue /= 6;
  if (hue < 0)
    hue += 1;
  h = static_cast<float>(hue);
}

void TKelpColors::RGBtoHSLFloat(TColor color, float& h, float& s, float& l) {
  uint8_t r, g, b;
  SplitColor(color, r, g, b);
  RGBtoHSLFloat(r, g, b, h, s, l);
}

void TKelpColors::HSLtoRGB(uint8_t h, uint8_t s, uint8_t l, uint8_t& r, uint8_t& g, uint8_t& b) {
  const TRgb rgb = RgbOf(GTables->Premultiply, h, s, l);
  r = rgb.R;
  g = rgb.G;
  b = rgb.B;
}

TColor TKelpColors::HSLtoRGB(uint8_t h, uint8_t s, uint8_t l) {
  const TRgb rgb = RgbOf(GTables->Premultiply, h, s, l);
  return ColorOf(rgb.R, rgb.G, rgb.B);
}

void TKelpColors::AlphaBlend(TKelpPixel32& dest, const TKelpPixel32& source, uint8_t alpha) {
  if (alpha == 255 && source.A == 255) {
    dest = source;
    return;
  }
  const TKelpColorTable& t = GTables->Premultiply;
  const int k = 255 - t(source.A, alpha);
  dest.R = LowByte(t(dest.R, k) + t(source.R, alpha));
  dest.B = LowByte(t(dest.B, k) + t(source.B, alpha));
  dest.G = LowByte(t(dest.G, k) + t(source.G, alpha));
  dest.A = LowByte(t(dest.A, k) + t(source.A, alpha));
}

void TKelpColors::DetectAlpha(const TKelpPixel32* pixels, int count, bool& hasTransparent, bool& hasSemiTransparent,
                              bool& hasOpaque) {
  hasTransparent = hasSemiTransparent = hasOpaque = false;
  for (int i = 0; i < count; ++i) {
    const uint8_t alpha = pixels[i].A;
    if (alpha == 0) {
      hasTransparent = true;
    } else if (alpha == 255) {
      hasOpaque = true;
    } else {
      hasSemiTransparent = true;
      return;
    }
  }
}

void TKelpColors::ApplyColorSchema(TKelpPixel32* pixels, int count, const TKelpColorSchema& schema) {
  if (!schema.IsAssigned())
    return;
  const TColorTables& tables = *GTables;
  for (int i = 0; i < count; ++i)
    if (!IsMask(pixels[i]))
      TintPixel(tables, pixels[i], schema);
}

void TKelpColors::ApplyColorSchemaToColor(TAlphaColor& color, const TKelpColorSchema& schema) {
  if (!color.IsValid() || !schema.IsAssigned())
    return;
  TKelpPixel32 pixel = color.ToPixel();
  ApplyColorSchema(&pixel, 1, schema);
  color = TAlphaColor::FromPixel(pixel);
}

void TKelpColors::Grayscale(TKelpPixel32& pixel) {
  const uint8_t grey = GreyOf(GTables->Premultiply, pixel);
  pixel.R = pixel.G = pixel.B = grey;
}

void TKelpColors::MakeDisabled(TKelpPixel32* pixels, int count, bool includeMask) {
  const TColorTables& tables = *GTables;
  for (int i = 0; i < count; ++i) {
    TKelpPixel32& pixel = pixels[i];
    if (pixel.A == 0 || (!includeMask && IsMask(pixel)))
      continue;
    TKelpPixel32 straight = pixel;
    UnpremultiplyWith(tables.Unpremultiply, straight);
    const uint8_t alpha = tables.Premultiply(pixel.A, 128);
    const uint8_t grey = tables.Premultiply(GreyOf(tables.Premultiply, straight), alpha);
    pixel = {grey, grey, grey, alpha};
  }
}

void TKelpColors::MakeOpaque(TKelpPixel32* pixels, int count) {
  for (int i = 0; i < count; ++i)
    pixels[i].A = 255;
}

void TKelpColors::MakeTransparent(TKelpPixel32* pixels, int count, const TKelpPixel32& key) {
  const uint32_t keyColor = key.Rgb();
  for (int i = 0; i < count; ++i) {
    if (pixels[i].Rgb() == keyColor)
      pixels[i] = {0, 0, 0, 0};
    else
      pixels[i].A = 255;
  }
}

void TKelpColors::Premultiply(TKelpPixel32* pixels, int count) {
  const TKelpColorTable& t = GTables->Premultiply;
  for (int i = 0; i < count; ++i) {
    TKelpPixel32& pixel = pixels[i];
    if (pixel.A == 0) {
      pixel = {0, 0, 0, 0};
    } else if (pixel.A != 255) {
      pixel.B = t(pixel.B, pixel.A);
      pixel.G = t(pixel.G, pixel.A);
      pixel.R = t(pixel.R, pixel.A);
    }
  }
}

void TKelpColors::Unpremultiply(TKelpPixel32& pixel) { UnpremultiplyWith(GTables->Unpremultiply, pixel); }

void TKelpColors::Unpremultiply(TKelpPixel32* pixels, int count) {
  const TKelpColorTable& u = GTables->Unpremultiply;
  for (int i = 0; i < count; ++i)
    UnpremultiplyWith(u, pixels[i]);
}

void TKelpColors::RepairAlpha(TKelpPixel32* pixels, int count) {
  for (int i = 0; i < count; ++i)
    if (pixels[i].A == 0 && pixels[i].Rgb() != 0)
      pixels[i].A = 255;
}

void TKelpColors::ClonePixels(void*& bits, int width, int height) {
  const int64_t size = int64_t(width) * height * int64_t(sizeof(TKelpPixel32));
  // The size is computed wide: in 32 bits a large image would wrap to a small block and the copy
  // would run past it.
  if (width < 0 || height < 0 || size > INT_MAX)
    OutOfMemoryError();
  if (size == 0) {
    bits = nullptr;
    return;
  }
  void* copy = std::malloc(static_cast<size_t>(size));
  if (copy == nullptr)
    OutOfMemoryError();
  std::memcpy(copy, bits, static_cast<size_t>(size));
  bits = copy;
}

// ---- Free routines -----------------------------------------------------------------------------

TColor kpStringToColor(std::wstring_view s) {
  TColor color;
  if (IdentToColor(s, color))
    return color;
  if (IdentToColor(L"cl" + std::wstring(s), color))
    return color;
  return HexToColor(s);
}

TAlphaColor kpApplyColorSchema(TAlphaColor color, const TKelpColorSchema& schema) {
  TKelpColors::ApplyColorSchemaToColor(color, schema);
  return color;
}

TColor kpResolveFontColor(const TFont* font, TColor replacement) { return kpResolveColor(font->Color(), replacement); }

std::wstring kpFontToString(const TFont* font) {
  return kpFontToString(font->Name(), font->Color(), font->Height(), font->Style());
}

void kpStringToFont(const std::wstring& s, TFont* font) {
  TKelpFontText text;
  kpStringToFont(s, text);
  font->SetName(text.Name);
  font->SetColor(text.Color);
  font->SetHeight(text.Height);
  font->SetStyle(text.Style);
}

int kpGdiObjectCount() noexcept { return static_cast<int>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)); }
