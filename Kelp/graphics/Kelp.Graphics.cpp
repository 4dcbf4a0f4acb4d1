/*
 * Does colour arithmetic on 32-bit pixels, keeps those pixels in DIB sections that both GDI and
 * plain memory code can reach, and manages clip regions and fonts for canvases. Pixel routines
 * look products and quotients up in byte tables, so TKelpColors::BuildTables has to run before any
 * of them. A DIB's pixel methods hand its memory to the TKelpColors array routines, after a
 * GdiFlush so that batched GDI drawing has landed. Creation failures become exceptions that carry
 * the last system error, which is why several paths set or preserve that error first. Temporary
 * regions travel through a small shared pool: a handle taken from it goes back with Release.
 */
#include "Kelp.Graphics.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.Ex.h"
#include "Kelp.Math.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Each table holds 65536 bytes, indexed by the first operand in the high byte and the second in
// the low one. The operand order matters for Unpremultiply (component, alpha) and Lightness
// (lightness, intensity), which are not symmetric.
struct TColorTables {
  TKelpColorTable Premultiply;
  TKelpColorTable Unpremultiply;
  TKelpColorTable Lightness;
};

PLATFORM_ZERO_FILLED TColorTables GTableStorage;
// Null until the tables are built, so a use before the graphics start fails at once instead of
// drawing with zeros.
const TColorTables* GTables = nullptr;

uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

void BuildTable(TKelpColorTable& table, int (*entry)(int x, int y)) {
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      table.Items[(x << 8) | y] = LowByte(entry(x, y));
}

// Rounds to nearest: 200 at alpha 128 is 25600 / 255 = 100.4, stored as 100.
int PremultiplyEntry(int x, int y) { return kpMulDiv(x, y, 255); }

// A premultiplied component cannot exceed its alpha, so a larger one is capped at 255 rather than
// wrapping in the byte table. Component 64 at alpha 128 gives 127.5, which rounds to 128. Alpha 0
// has no colour to recover and yields 0.
int UnpremultiplyEntry(int c, int a) {
  if (a == 0)
    return 0;
  return c > a ? 255 : kpMulDiv(c, 255, a);
}

// An intensity of 100 leaves the lightness alone, 0 lowers it by b and 200 raises it by b;
// anything above 200 is clamped. As b is at most half the distance to the nearer end, the result
// stays within 0..255. For l = 100, b is 50, so the results run from 50 to 150.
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

// Integer HSL with all three parts in 0..255, so a full hue circle is 255 and not 360. Pure green
// has d = 255 and h = (0 + 510) / 6 = 85, with S = 255 and L = 128. Greys return early because d
// would be a zero divisor; they get hue and saturation 0.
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
  // Hue is summed in sixths of the circle, each worth 255: the green sector starts at 2 * 255 and
  // the blue one at 4 * 255. Dividing by 6 afterwards brings it back to byte range.
  int h;
  if (r == max)
    h = ScaledRatio(unpremultiply, g - b, d);
  else if (g == max)
    h = ScaledRatio(unpremultiply, b - r, d) + 510;
  else
    h = ScaledRatio(unpremultiply, r - g, d) + 1020;
  h /= 6;
  // Only the red sector can go negative, when blue exceeds green; adding 255 moves it to the top
  // end of the circle.
  if (h < 0)
    h += 255;
  return {LowByte(h), LowByte(s), l};
}

// One channel as a function of hue: it climbs from m1 to m2 below 42, holds m2 up to 127, falls
// back to m1 by 170 and stays there. Callers shift the hue by a third of the circle either way, so
// h arrives in -85..340 and one wrap is enough.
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
  // The integer steps can overshoot: m2 itself reaches 256 for l = 128 and s = 255, and the
  // falling slope starts at 258/255 for h = 127. Without the cap such a channel would wrap to
  // almost black.
  return value >= 255 ? 255 : LowByte(value);
}

// The reverse of HslOf, up to rounding. For h = 85, s = 255, l = 128: m2 = 128 * 510 / 255 = 256
// and m1 = 0, so red reads hue 170 and gets 0, green reads 85 and gets 255, blue reads 0 and gets
// 0.
TRgb RgbOf(const TKelpColorTable& premultiply, int h, int s, int l) {
  if (s == 0)
    return {LowByte(l), LowByte(l), LowByte(l)};
  const int m2 = l <= 128 ? l * (s + 255) / 255 : l + s - premultiply(l, s);
  const int m1 = 2 * l - m2;
  return {HueChannel(m1, m2, h + 85), HueChannel(m1, m2, h), HueChannel(m1, m2, h - 85)};
}

// Replaces the hue, scales the saturation by HueIntensity / 255 and shifts the lightness through
// the table. Alpha is not touched, and the colour components are used as stored, without
// unpremultiplying them.
void TintPixel(const TColorTables& tables, TKelpPixel32& pixel, const TKelpColorSchema& schema) {
  const THsl hsl = HslOf(tables.Unpremultiply, pixel.R, pixel.G, pixel.B);
  // Greys and near-greys stay as they are, so neutral parts of an image do not pick up the
  // schema's hue.
  if (hsl.S <= 5)
    return;
  const TRgb rgb = RgbOf(tables.Premultiply, schema.Hue, tables.Premultiply(hsl.S, schema.HueIntensity),
                         tables.Lightness(hsl.L, schema.Lightness));
  pixel.R = rgb.R;
  pixel.G = rgb.G;
  pixel.B = rgb.B;
}

// The weights add up to 255, so white gives exactly 76 + 150 + 29 = 255 and the sum cannot wrap.
uint8_t GreyOf(const TKelpColorTable& premultiply, const TKelpPixel32& pixel) {
  return LowByte(premultiply(pixel.R, 76) + premultiply(pixel.G, 150) + premultiply(pixel.B, 29));
}

void UnpremultiplyWith(const TKelpColorTable& unpremultiply, TKelpPixel32& pixel) {
  // Opaque pixels need no change. Fully transparent ones keep their stored colour, which the table
  // would turn into 0.
  if (pixel.A == 0 || pixel.A == 255)
    return;
  pixel.B = unpremultiply(pixel.B, pixel.A);
  pixel.G = unpremultiply(pixel.G, pixel.A);
  pixel.R = unpremultiply(pixel.R, pixel.A);
}

void SplitColor(TColor color, uint8_t& r, uint8_t& g, uint8_t& b) {
  // Symbolic colours, such as system ones, are resolved to real components first; red is then in
  // the lowest byte.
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
  // The components are stored straight, not premultiplied by the alpha.
  SplitColor(color, pixel.R, pixel.G, pixel.B);
  pixel.A = alpha;
  return pixel;
}

// The two special colours are matched before anything is resolved, so they survive a round trip
// through ToColor. The alpha argument is ignored for them.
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
  // The alpha is lost here. Components count from blue at 0 to red at 2, the reverse of TColor's
  // byte order.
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
  // The hue is at least 1, so pure red, whose hue is 0, comes out as 1. The lightness is rescaled
  // to 0..200 to suit the lightness table, where 100 means no change: a medium accent with l = 128
  // gives 200 * 128 / 255 = 100.
  return {std::max<uint8_t>(h, 1), s, LowByte(kpMulDiv(200, l, 255))};
}

// ---- TKelpColors -------------------------------------------------------------------------------

void TKelpColors::BuildTables() {
  BuildTable(GTableStorage.Premultiply, &PremultiplyEntry);
  BuildTable(GTableStorage.Unpremultiply, &UnpremultiplyEntry);
  BuildTable(GTableStorage.Lightness, &LightnessEntry);
  // Set last, so the pointer is never seen non-null with a table still unfilled by the building
  // thread. It is a plain pointer without a lock, so building has to finish before other threads
  // use the tables.
  GTables = &GTableStorage;
}

const TKelpColorTable& TKelpColors::PremultiplyTable() { return GTables->Premultiply; }
const TKelpColorTable& TKelpColors::UnpremultiplyTable() { return GTables->Unpremultiply; }
const TKelpColorTable& TKelpColors::LightnessTable() { return GTables->Lightness; }

// Needs no tables, as the lightness is computed in floating point. A grey of 110 has 220 / 510 =
// 0.43 and counts as dark, a grey of 128 has 0.50 and does not.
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

// The same model as HslOf but with parts in 0..1 and real division, so it works before
// BuildTables. Pure green gives hue 2 / 6 = 0.333, where the byte version gives 85.
void TKelpColors::RGBtoHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& h, float& s, float& l) {
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const double lightness = (max + min) / 510.0;
  l = static_cast<float>(lightness);
  if (max == min) {
    h = s = 0;
    return;
  }
  // Past the grey check the extremes differ, so d and both saturation divisors are above zero.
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

// Source-over blending of premultiplied pixels, with alpha as an extra opacity for the whole
// source. When each source component is at most its own alpha, the two terms add up to at most k +
// (255 - k) and cannot wrap. A source of R = 128, A = 128 over R = 255 at alpha 255 has k = 127
// and gives 127 + 128 = 255.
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
      // One such pixel settles the matter, so the scan stops. The other two flags then describe
      // only the pixels before it, and a caller should test hasSemiTransparent first, as
      // AssignIcon does.
      return;
    }
  }
}

// Mask pixels are skipped so that later mask tests, such as the one in ToRegion, still recognise
// them.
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
  // A single colour goes through the array routine as a one-pixel image, so it follows the same
  // grey and mask exceptions and keeps its alpha.
  TKelpPixel32 pixel = color.ToPixel();
  ApplyColorSchema(&pixel, 1, schema);
  color = TAlphaColor::FromPixel(pixel);
}

void TKelpColors::Grayscale(TKelpPixel32& pixel) {
  const uint8_t grey = GreyOf(GTables->Premultiply, pixel);
  pixel.R = pixel.G = pixel.B = grey;
}

// Turns premultiplied pixels into grey at about half their opacity. Opaque white becomes alpha 128
// with grey 255 * 128 / 255 = 128 in each channel.
void TKelpColors::MakeDisabled(TKelpPixel32* pixels, int count, bool includeMask) {
  const TColorTables& tables = *GTables;
  for (int i = 0; i < count; ++i) {
    TKelpPixel32& pixel = pixels[i];
    if (pixel.A == 0 || (!includeMask && IsMask(pixel)))
      continue;
    // The grey has to come from the true colour, so a copy is unpremultiplied first. Taken from
    // the stored components, translucent pixels would be darkened by their alpha twice.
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

// Only the colour is compared; the alpha of the key and of the pixels plays no part. A match is
// zeroed entirely, which is the premultiplied form of transparent, and whatever else was there
// becomes opaque.
void TKelpColors::MakeTransparent(TKelpPixel32* pixels, int count, const TKelpPixel32& key) {
  const uint32_t keyColor = key.Rgb();
  for (int i = 0; i < count; ++i) {
    if (pixels[i].Rgb() == keyColor)
      pixels[i] = {0, 0, 0, 0};
    else
      pixels[i].A = 255;
  }
}

// Expects straight pixels: running it twice would darken translucent ones again. Pixels with alpha
// 0 lose their colour, which keeps each component at or below its alpha.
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

// A premultiplied pixel with alpha 0 has no colour, so one that does was drawn by something that
// left the alpha at zero, as plain GDI calls do. It is made opaque. Black with alpha 0 cannot be
// told from transparent and stays.
void TKelpColors::RepairAlpha(TKelpPixel32* pixels, int count) {
  for (int i = 0; i < count; ++i)
    if (pixels[i].A == 0 && pixels[i].Rgb() != 0)
      pixels[i].A = 255;
}

// Replaces the caller's pointer with a malloc block holding a copy. The old block is not freed
// here, so its owner must still hold another pointer to it, and the copy has to be released with
// free. An empty image gives null.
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
  // Assigned only after the copy is complete, so a failed allocation leaves the caller's pointer
  // as it was.
  bits = copy;
}

// ---- Free routines -----------------------------------------------------------------------------

TColor kpStringToColor(std::wstring_view s) {
  TColor color;
  if (IdentToColor(s, color))
    return color;
  // Names win over digits: the text is tried as given, then with the "cl" prefix, so that "Red"
  // finds clRed. Only text that is no name either way is read as hexadecimal, and that reading has
  // no failure result.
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
  // Parsed in full before the font is touched, so the setters below work from one finished
  // description.
  kpStringToFont(s, text);
  font->SetName(text.Name);
  font->SetColor(text.Color);
  font->SetHeight(text.Height);
  font->SetStyle(text.Style);
}

// Under Wine a handle's low 16 bits are its place in the process's GDI table, and a value
// without the upper bits names whatever lives in that place.
std::vector<TKelpGdiObject> kpGdiObjects() {
  std::vector<TKelpGdiObject> objects;
  // Each possible place is probed, starting at 1 because 0 is the null handle; GetObjectType
  // answers 0 for an unused one. That is 65535 calls, so the list is meant for diagnosis. The
  // handles in it are only observed, not owned.
  for (uintptr_t place = 1; place <= 0xFFFF; ++place) {
    const HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(place);
    if (const DWORD kind = GetObjectType(handle); kind != 0)
      objects.push_back(TKelpGdiObject{handle, kind});
  }
  return objects;
}

int kpGdiObjectCount() noexcept {
  // A count of 0 is taken as no answer, and the objects are then counted by probing. That needs
  // memory for the list, hence the catch in a function that must not throw.
  if (const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); counted != 0)
    return static_cast<int>(counted);
  try {
    return static_cast<int>(kpGdiObjects().size());
  } catch (...) {
    return 0;  // no memory for the list: nothing can be told
  }
}

void kpCanvasSetFont(TCanvas* canvas, TFont* font) {
  canvas->Font()->Assign(font);
  // Set again after Assign so that the canvas font ends with exactly the source's pixel height,
  // whatever Assign does about differing resolutions.
  canvas->Font()->SetHeight(font->Height());
}

void kpFontAssign(TFont* target, TFont* source, TColor color) {
  // When both are the same object only the colour changes.
  if (target != source) {
    target->Assign(source);
    target->SetHeight(source->Height());
  }
  target->SetColor(color);
}

void kpFontAssignScaled(TFont* target, TFont* source, int sourceDpi, int targetDpi) {
  // Read before Assign, so the scaling starts from the source's own height even if Assign adjusts
  // the target's.
  const int height = source->Height();
  if (target != source)
    target->Assign(source);
  // With equal DPI the height is taken as it is, which avoids the rounding of unscaling and
  // scaling again.
  target->SetHeight(sourceDpi == targetDpi ? height : kpDpiScale(kpDpiUnscale(height, sourceDpi), targetDpi));
}

void kpFontSetSize(TFont* font, int size, int targetDpi) {
  // SetSize converts points to pixels with the font's own PixelsPerInch, so the size is corrected
  // by the ratio of the two resolutions. Size 9 for 144 DPI on a 96 DPI font becomes 13.5, rounded
  // to 14.
  font->SetSize(kpMulDiv(size, targetDpi, font->PixelsPerInch()));
}

TOwned<TFont> kpFontClone(TFont* font) {
  // Created through the run-time class, so a descendant of TFont is cloned as that descendant. The
  // resolution is set before Assign so that both fonts agree on it while the values are copied.
  TOwned<TFont> clone(kpAs<TFont>(font->ClassType()->Create()));
  clone->SetPixelsPerInch(font->PixelsPerInch());
  clone->Assign(font);
  return clone;
}

// ---- Errors ------------------------------------------------------------------------------------

namespace {

std::wstring GraphicResourcesMessage(DWORD lastError, std::wstring_view objectName, int width, int height) {
  return Format(L"Failed to create %s (%dx%d), %s.\r\nMaybe not enough memory or swap capacity.", objectName, width,
                height, Format(L"%u, gdi: %d", lastError, kpGdiObjectCount()));
}

}  // namespace

// GetLastError is the first call: the other arguments are plain values.
ENotEnoughGraphicResources::ENotEnoughGraphicResources(std::wstring_view objectName, int width, int height)
    : EOutOfResources(GraphicResourcesMessage(GetLastError(), objectName, width, height)) {}

// ---- Bitmap bits -------------------------------------------------------------------------------

void kpInitBitmapInfo(BITMAPINFO& info, int width, int height) {
  info = {};
  BITMAPINFOHEADER& header = info.bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  // A negative height asks for top-down rows. Pixel (x, y) is then at y * width + x, which the
  // pixel loops and region code rely on.
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  // Rows of 32-bit pixels are already aligned to four bytes, so no padding enters the size.
  header.biSizeImage = static_cast<DWORD>(int64_t(width) * height * 4);
}

// Returns a top-down 32-bit copy whatever the bitmap's own format, since GetDIBits converts.
// Changes to the array reach the bitmap only through kpSetBitmapBits.
TKelpPixel32DynArray kpGetBitmapBits(TBitmap* bitmap) {
  TKelpPixel32DynArray pixels(size_t(bitmap->Width()) * size_t(bitmap->Height()));
  if (pixels.empty())
    return pixels;
  BITMAPINFO info;
  kpInitBitmapInfo(info, bitmap->Width(), bitmap->Height());
  HBITMAP handle = bitmap->Handle();  // out of the bitmap's own DC, as GetDIBits needs
  // The call returns the number of rows copied, so anything but the full height counts as failure.
  if (GetDIBits(kpMeasureCanvas()->Handle(), handle, 0, bitmap->Height(), pixels.data(), &info, DIB_RGB_COLORS) !=
      bitmap->Height())
    OutOfResourcesError();
  return pixels;
}

// The array must hold width * height pixels in top-down order; its length is not passed and cannot
// be checked here.
void kpSetBitmapBits(TBitmap* bitmap, const TKelpPixel32* pixels) {
  if (bitmap->Empty())
    return;
  BITMAPINFO info;
  kpInitBitmapInfo(info, bitmap->Width(), bitmap->Height());
  HBITMAP handle = bitmap->Handle();
  if (SetDIBits(kpMeasureCanvas()->Handle(), handle, 0, bitmap->Height(), pixels, &info, DIB_RGB_COLORS) !=
      bitmap->Height())
    OutOfResourcesError();
  // The bits were written past the bitmap object, so it has to be told that its picture is
  // different.
  bitmap->Changed();
}

// The pixel memory behind bits belongs to the bitmap: it is valid while that handle lives and must
// not be freed separately.
void kpCreateDibSection(int width, int height, void*& bits, TGdiObject<HBITMAP>& bitmap) {
  BITMAPINFO info;
  kpInitBitmapInfo(info, width, height);
  bits = nullptr;
  bitmap.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (bits == nullptr) {
    // Freeing the handle may overwrite the last error, and the exception's constructor reads it.
    // It is therefore saved across the Reset and put back.
    const DWORD lastError = GetLastError();
    bitmap.Reset();
    SetLastError(lastError);
    throw ENotEnoughGraphicResources(L"DIB", width, height);
  }
}

// ---- TKelpBaseDib ------------------------------------------------------------------------------

void TKelpBaseDib::AfterConstruction() {
  inherited::AfterConstruction();
  // Resize calls the virtual CreateHandles, which a base class constructor could not dispatch to
  // the descendant. The requested size therefore waits in FInitialSize until construction is over.
  Resize(FInitialSize.cx, FInitialSize.cy);
}

void TKelpBaseDib::BeforeDestruction() {
  // Called while the object is still whole, so the descendant's FreeHandles runs. A later call
  // from a destructor finds the handles empty and does nothing more.
  FreeHandles();
  inherited::BeforeDestruction();
}

// Returns true when the size differed, in which case the old pixels are gone and the new ones are
// zero. An equal size keeps the contents and returns false. A width or height of zero or less
// leaves an empty 0 x 0 DIB.
bool TKelpBaseDib::Resize(int width, int height) {
  if (width == FWidth && height == FHeight)
    return false;
  FreeHandles();
  if (width > 0 && height > 0) {
    // Count and the byte size are 32-bit: a larger picture would wrap to a small one.
    if (int64_t(width) * height * int64_t(sizeof(TKelpPixel32)) > INT32_MAX) {
      // No system call has failed at this point, so the error the exception will report is set by
      // hand. A picture of 30000 x 20000 needs 2.4 billion bytes and ends up here.
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      throw ENotEnoughGraphicResources(L"DIB", width, height);
    }
    // The fields are filled before CreateHandles because it reads Width and Height to create the
    // section.
    FCount = width * height;
    FWidth = width;
    FHeight = height;
    try {
      CreateHandles();
      Reset();
    } catch (...) {
      // A half-built DIB is turned back into an empty one, so the fields never describe pixels
      // that are not there.
      FreeHandles();
      throw;
    }
  }
  return true;
}

// Only forgets the pointer and size. The memory belongs to whatever CreateHandles made, and the
// descendant frees that before calling here.
void TKelpBaseDib::FreeHandles() noexcept {
  FCount = 0;
  FWidth = 0;
  FHeight = 0;
  FPixels = nullptr;
}

bool TKelpBaseDib::Equals(const TObject* other) const {
  if (other == this)
    return true;
  if (other == nullptr || !other->InheritsFrom(TKelpBaseDib::StaticClassType()))
    return false;
  const auto* dib = static_cast<const TKelpBaseDib*>(other);
  if (dib->FWidth != FWidth || dib->FHeight != FHeight)
    return false;
  // GDI may hold drawing calls in a batch; until they are flushed, the memory can still show the
  // older picture. The same applies wherever pixels are read or written directly.
  GdiFlush();
  return FCount == 0 || std::memcmp(FPixels, dib->FPixels, size_t(FCount) * sizeof(TKelpPixel32)) == 0;
}

void TKelpBaseDib::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (IsEmpty() || !schema.IsAssigned())
    return;
  GdiFlush();
  TKelpColors::ApplyColorSchema(FPixels, FCount, schema);
}

void TKelpBaseDib::MakeDisabled(bool includeMask) {
  GdiFlush();
  TKelpColors::MakeDisabled(FPixels, FCount, includeMask);
}

void TKelpBaseDib::MakeOpaque() {
  GdiFlush();
  TKelpColors::MakeOpaque(FPixels, FCount);
}

void TKelpBaseDib::MakeTransparentPixel(const TKelpPixel32& key) {
  GdiFlush();
  TKelpColors::MakeTransparent(FPixels, FCount, key);
}

void TKelpBaseDib::MakeTransparent(TColor color) { MakeTransparentPixel(TKelpPixel32::Create(color, 255)); }

void TKelpBaseDib::Premultiply() {
  GdiFlush();
  TKelpColors::Premultiply(FPixels, FCount);
}

void TKelpBaseDib::Unpremultiply() {
  GdiFlush();
  TKelpColors::Unpremultiply(FPixels, FCount);
}

void TKelpBaseDib::Blur(int radius) {
  if (IsEmpty() || radius <= 0)
    return;
  // The filter works on the DIB in place and is dropped with this scope.
  TOwned<TKelpBlurFilter> filter = MakeOwned<TKelpBlurFilter>();
  filter->SetRadius(radius);
  filter->Apply(this);
}

void TKelpBaseDib::AssignTo(TBitmap* bitmap) {
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(FWidth, FHeight);
  if (!IsEmpty())
    kpSetBitmapBits(bitmap, FPixels);
}

void TKelpBaseDib::Reset() {
  if (!IsEmpty())
    std::memset(FPixels, 0, size_t(FCount) * sizeof(TKelpPixel32));
}

void TKelpBaseDib::ResetRect(const RECT& rect) {
  RECT area;
  const RECT client = GetClientRect();
  // Clipping to the DIB keeps the memset inside the pixel memory, and a rectangle fully outside it
  // changes nothing.
  if (!IntersectRect(&area, &rect, &client))
    return;
  for (int y = area.top; y < area.bottom; ++y)
    std::memset(FPixels + size_t(y) * FWidth + area.left, 0, size_t(area.right - area.left) * sizeof(TKelpPixel32));
}

// ---- TKelpDib ----------------------------------------------------------------------------------

TKelpDib::~TKelpDib() { FreeHandles(); }

// Everything is held in local owners until the last step has succeeded, so an exception on the way
// frees what was made and leaves the fields unset.
void TKelpDib::CreateHandles() {
  TMemoryDC dc(CreateCompatibleDC(nullptr));
  if (!dc)
    throw ENotEnoughGraphicResources(L"DIB-DC", Width(), Height());
  void* bits = nullptr;
  TGdiObject<HBITMAP> bitmap;
  kpCreateDibSection(Width(), Height(), bits, bitmap);
  // The DC's initial bitmap is remembered because it must be selected back before ours can be
  // deleted.
  FReplacedBitmap = SelectObject(dc.Get(), bitmap.Get());
  FDC = std::move(dc);
  FBitmap = std::move(bitmap);
  FPixels = static_cast<TKelpPixel32*>(bits);
}

// The order matters: the canvas goes first because it uses the DC, then the bitmap is selected
// out, since GDI does not delete one that is still selected into a DC. Then the DC and bitmap go,
// and the base class clears the size.
void TKelpDib::FreeHandles() noexcept {
  FCanvas.reset();
  if (FDC && FReplacedBitmap != nullptr)
    SelectObject(FDC.Get(), FReplacedBitmap);
  FReplacedBitmap = nullptr;
  FDC.Reset();
  FBitmap.Reset();
  inherited::FreeHandles();
}

// Created on first use and attached again if it has lost its handle. The canvas belongs to the DIB
// and goes with the next FreeHandles, so a pointer to it must not be kept across a Resize to
// another size.
TKelpDibCanvas* TKelpDib::GetCanvas() {
  if (!FCanvas)
    FCanvas = MakeOwned<TKelpDibCanvas>(this);
  if (!FCanvas->HandleAllocated())
    FCanvas->SetHandle(FDC.Get());
  return FCanvas.get();
}

void TKelpDib::AssignTo(TBitmap* bitmap) {
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(Width(), Height());
  if (!IsEmpty())
    DrawCopy(bitmap->Canvas(), POINT{0, 0});
}

void TKelpDib::Reset() {
  if (IsEmpty())
    return;
  POINT origin;
  // The client rectangle is in device units, so a shifted window origin is set to 0 for the fill
  // and restored after it. Filling with the black brush writes zero to all four bytes, alpha
  // included, and keeps its place among batched GDI calls without a flush.
  SetWindowOrgEx(FDC.Get(), 0, 0, &origin);
  const RECT client = GetClientRect();
  FillRect(FDC.Get(), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetWindowOrgEx(FDC.Get(), origin.x, origin.y, nullptr);
}

void TKelpDib::ResetRect(const RECT& rect) {
  // Unlike the base version, the rectangle is in the DC's logical units, and GDI does the
  // clipping.
  if (!IsEmpty())
    FillRect(FDC.Get(), &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void TKelpDib::Assign(TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) {
    Resize(0, 0);
    return;
  }
  // What follows draws over the DIB, so a DIB that keeps its size must start from zero too.
  if (!Resize(graphic->Width(), graphic->Height()))
    Reset();
  // Icons carry their transparency in a mask or in their own alpha, so they get their own path
  // instead of the canvas drawing below.
  if (auto* icon = kpDynamicCast<TIcon>(graphic)) {
    AssignIcon(icon);
    return;
  }
  TKelpDibCanvas* canvas = GetCanvas();
  // Three ways to obtain alpha. A graphic with partial transparency supplies its own over the
  // zeroed pixels. A merely transparent one is drawn over the mask colour, and whatever still
  // shows that colour is cleared. An opaque one is drawn plainly and then made opaque, since GDI
  // drawing leaves the alpha at zero.
  if (graphic->SupportsPartialTransparency()) {
    canvas->Draw(0, 0, graphic);
  } else if (graphic->Transparent()) {
    TGdiObject<HBRUSH> mask(CreateSolidBrush(kpMaskColor));
    const RECT client = GetClientRect();
    FillRect(FDC.Get(), &client, mask ? mask.Get() : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    canvas->Draw(0, 0, graphic);
    // A picture pixel that happens to have exactly the mask colour becomes transparent as well.
    MakeTransparent(static_cast<TColor>(kpMaskColor));
  } else {
    canvas->Draw(0, 0, graphic);
    MakeOpaque();
  }
}

void TKelpDib::AssignIcon(TIcon* icon) {
  if (IsEmpty() || icon == nullptr || icon->Empty())
    return;
  HICON source = icon->Handle();
  // Asks for the icon at the DIB's size, reloaded from its resource where possible, which is
  // sharper than stretching. If the size already fits, the call may return the very handle it was
  // given.
  TIconHandle sized(static_cast<HICON>(
      CopyImage(source, IMAGE_ICON, Width(), Height(), LR_COPYFROMRESOURCE | LR_COPYRETURNORG)));
  if (sized.Get() == source)
    static_cast<void>(sized.Release());  // the icon's own handle: not ours to destroy
  // When no sized copy could be made, the original is drawn and stretched by DrawIconEx.
  HICON drawn = sized ? sized.Get() : source;
  DrawIconEx(FDC.Get(), 0, 0, drawn, Width(), Height(), 0, nullptr, DI_NORMAL);
  GdiFlush();
  bool hasTransparent, hasSemiTransparent, hasOpaque;
  TKelpColors::DetectAlpha(FPixels, Count(), hasTransparent, hasSemiTransparent, hasOpaque);
  if (hasSemiTransparent) {
    TKelpColors::RepairAlpha(FPixels, Count());  // the icon carried its own alpha
    return;
  }
  // With neither partial nor full transparency found, the pixels are opaque already and no mask is
  // needed.
  if (!hasTransparent)
    return;
  // An icon without alpha leaves zeros in that byte, so its shape is read from the mask, drawn
  // into a second DIB of the same size to keep the pixel indexes equal.
  TOwned<TKelpDib> mask = MakeOwned<TKelpDib>(Width(), Height());
  DrawIconEx(mask->DC(), 0, 0, drawn, Width(), Height(), 0, nullptr, DI_MASK);
  GdiFlush();
  const TKelpPixel32* maskPixels = mask->Pixels();
  const bool hasMask =
      std::any_of(maskPixels, maskPixels + Count(), [](const TKelpPixel32& p) { return p.Rgb() != 0; });
  if (hasMask) {
    for (int i = 0; i < Count(); ++i)
      if (maskPixels[i].Rgb() == 0)  // black in the mask: the opaque part
        FPixels[i].A = 255;
  } else if (hasOpaque) {
    // The mask is black throughout and tells nothing, but some pixels came out opaque; so only
    // coloured pixels with zero alpha are corrected.
    TKelpColors::RepairAlpha(FPixels, Count());
  } else {
    // Neither the mask nor the alpha marks a transparent part, so the icon is taken as a solid
    // rectangle.
    TKelpColors::MakeOpaque(FPixels, Count());
  }
}

void kpMakeGdiDrawnOpaque(TCanvas* canvas, const RECT& rect) {
  // Other canvases have no pixel memory to correct, so for them the call does nothing.
  auto* dibCanvas = kpDynamicCast<TKelpDibCanvas>(canvas);
  if (dibCanvas == nullptr || dibCanvas->Dib()->IsEmpty() || IsRectEmpty(&rect))
    return;
  TKelpDib* dib = dibCanvas->Dib();
  HDC dc = canvas->Handle();
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  // The rectangle comes in logical units and the pixels are in device ones. Sorting the corners
  // afterwards covers mappings that flip an axis, where left would end up beyond right.
  LPtoDP(dc, corners, 2);
  RECT device{std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
              std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)};
  const RECT bounds = dib->GetClientRect();
  if (!IntersectRect(&device, &device, &bounds))
    return;
  // Only what the clip region let GDI reach was drawn; the clip region is in device units.
  TGdiObject<HRGN> area(CreateRectRgnIndirect(&device));
  if (!area)
    OutOfResourcesError();
  HRGN clip = nullptr;
  // A true result with a null region means that no clipping is set, and the whole area then counts
  // as drawn.
  if (kpGetClipRegion(dc, clip) && clip != nullptr) {
    CombineRgn(area.Get(), area.Get(), clip, RGN_AND);
    TKelpRegionManager::Release(clip);
  }
  // The first call reports the size needed, the second fills the buffer.
  const DWORD size = GetRegionData(area.Get(), 0, nullptr);
  if (size < sizeof(RGNDATAHEADER))
    return;
  std::vector<uint8_t> data(size);
  auto* region = reinterpret_cast<RGNDATA*>(data.data());
  if (GetRegionData(area.Get(), size, region) == 0)
    return;
  // Batched drawing has to land before the alpha is written, or it would put zeros over it later.
  GdiFlush();
  // The area was cut to the DIB's bounds before the clip was applied, so its rectangles stay
  // inside the pixel memory and the loops need no checks.
  const RECT* parts = reinterpret_cast<const RECT*>(region->Buffer);
  for (DWORD i = 0; i < region->rdh.nCount; ++i)
    for (LONG y = parts[i].top; y < parts[i].bottom; ++y) {
      TKelpPixel32* row = dib->Pixels() + ptrdiff_t(y) * dib->Width();
      for (LONG x = parts[i].left; x < parts[i].right; ++x)
        row[x].A = 255;
    }
}

void TKelpDib::DrawCopy(TCanvas* canvas, POINT point) {
  // Copies all four bytes as they are, with no blending.
  if (!IsEmpty())
    BitBlt(canvas->Handle(), point.x, point.y, Width(), Height(), FDC.Get(), 0, 0, SRCCOPY);
}

void TKelpDib::DrawBlend(TCanvas* canvas, const RECT& destRect, uint8_t alpha, bool smooth) {
  DrawBlendPart(canvas, destRect, GetClientRect(), alpha, smooth);
}

void TKelpDib::DrawBlendAt(TCanvas* canvas, POINT point, uint8_t alpha) {
  DrawBlend(canvas, kpRectFromPointSize(point, GetSize()), alpha, false);
}

void TKelpDib::DrawBlendPart(TCanvas* canvas, const RECT& destRect, const RECT& sourceRect, uint8_t alpha,
                             bool smooth) {
  if (IsEmpty())
    return;
  // Plain AlphaBlend serves unscaled drawing and calls that do not ask for smoothing; GDI+ is used
  // only for smooth scaling. Both expect premultiplied pixels, and alpha fades the whole picture
  // on top of their own.
  if (!smooth || kpRectSameSize(destRect, sourceRect)) {
    const BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    GdiAlphaBlend(canvas->Handle(), destRect.left, destRect.top, destRect.right - destRect.left,
                  destRect.bottom - destRect.top, FDC.Get(), sourceRect.left, sourceRect.top,
                  sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top, blend);
    return;
  }
  // GDI+ is given the pixel memory and not the DC, so pending GDI drawing must be in it first.
  GdiFlush();
  TKelpGdipBitmap bitmap(kpGdipCreateBitmap(Width(), Height(), FPixels, PixelFormat32bppPARGB));
  if (!bitmap)
    return;
  TGdiplusFunctions& gdip = kpGdiplus();
  TKelpGdipGraphics graphics;
  if (gdip.GdipCreateFromHDC(canvas->Handle(), graphics.Receive()) != Gdiplus::Ok)
    return;
  kpGdipCheck(gdip.GdipSetCompositingMode(graphics.Get(), Gdiplus::CompositingModeSourceOver));
  kpGdipCheck(gdip.GdipSetInterpolationMode(graphics.Get(), Gdiplus::InterpolationModeLowQuality));
  kpGdipCheck(gdip.GdipSetPixelOffsetMode(graphics.Get(), Gdiplus::PixelOffsetModeHalf));
  kpGdipDrawImageAlpha(graphics.Get(), bitmap.Get(), destRect, sourceRect, false, alpha);
}

TGdiObject<HRGN> TKelpDib::ToRegion() const {
  GdiFlush();
  // The runs are collected first and the region made in one call: ORing them in one by one
  // would rebuild an ever larger region for every run.
  std::vector<RECT> runs;
  // Each row is split into runs of pixels that are not mask, each a rectangle one pixel high. In a
  // row of six with mask at 0, 1 and 5, the single run is left 2, right 5. Mask pixels at the end
  // of a row produce no run.
  for (int y = 0; y < Height(); ++y) {
    const TKelpPixel32* row = FPixels + size_t(y) * Width();
    int x = 0;
    while (x < Width()) {
      while (x < Width() && TKelpColors::IsMask(row[x]))
        ++x;
      const int start = x;
      while (x < Width() && !TKelpColors::IsMask(row[x]))
        ++x;
      if (x > start)
        runs.push_back({start, y, x, y + 1});
    }
  }
  // With nothing visible the result is an empty owner without a handle, not a region of zero area,
  // so callers have to allow for null.
  if (runs.empty())
    return {};
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(runs.size());
  header->nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  header->rcBound = GetClientRect();
  std::memcpy(data.data() + sizeof(RGNDATAHEADER), runs.data(), runs.size() * sizeof(RECT));
  TGdiObject<HRGN> region(
      ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<const RGNDATA*>(data.data())));
  if (!region)
    OutOfResourcesError();
  return region;
}

// ---- TKelpDibCanvas ----------------------------------------------------------------------------

void TKelpDibCanvas::CreateHandle() {
  HDC dc = FDib->DC();
  if (dc == nullptr)
    return;  // an empty DIB: the canvas refuses to draw
  SetHandle(dc);
  const RECT client = FDib->GetClientRect();
  // A ClipRect narrowed while there was no DC is carried over to the new handle as a real clip.
  // The full rectangle needs none.
  if (!EqualRect(&FClipRect, &client))
    IntersectClipRect(dc, FClipRect.left, FClipRect.top, FClipRect.right, FClipRect.bottom);
}

// ---- TKelpBitmap -------------------------------------------------------------------------------

TOwned<TKelpBitmap> TKelpBitmap::CreateEx(int width, int height, TPixelFormat format, bool reset) {
  TOwned<TKelpBitmap> bitmap = MakeOwned<TKelpBitmap>();
  // The format is set before the size, so the pixels are allocated once and in the right format.
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  if (reset)
    bitmap->Reset();
  return bitmap;
}

TOwned<TKelpBitmap> TKelpBitmap::CreateForSize(SIZE size, TPixelFormat format, bool reset) {
  return CreateEx(size.cx, size.cy, format, reset);
}

TOwned<TKelpBitmap> TKelpBitmap::CreateForRect(const RECT& rect, TPixelFormat format, bool reset) {
  return CreateEx(rect.right - rect.left, rect.bottom - rect.top, format, reset);
}

HRESULT STDMETHODCALLTYPE TKelpBitmap::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpColorSchema, IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpBitmap::Reset() {
  if (Empty())
    return;
  const RECT client = GetClientRect();
  FillRect(Canvas()->Handle(), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void TKelpBitmap::SetSizeByRect(const RECT& rect) {
  // An inverted rectangle gives zero rather than a negative size.
  SetSize(std::max(0, int(rect.right - rect.left)), std::max(0, int(rect.bottom - rect.top)));
}

void STDMETHODCALLTYPE TKelpBitmap::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (!schema.IsAssigned() || Empty())
    return;
  // The bitmap is tinted in a 32-bit copy that is then written back whole, so its own format does
  // not matter to the colour code.
  TKelpPixel32DynArray pixels = kpGetBitmapBits(this);
  try {
    TKelpColors::ApplyColorSchema(pixels.data(), static_cast<int>(pixels.size()), schema);
  } catch (...) {
    kpSetBitmapBits(this, pixels.data());
    throw;
  }
  kpSetBitmapBits(this, pixels.data());
}

void TKelpBitmap::MakeOpaque() {
  if (Empty())
    return;
  TKelpPixel32DynArray pixels = kpGetBitmapBits(this);
  TKelpColors::MakeOpaque(pixels.data(), static_cast<int>(pixels.size()));
  kpSetBitmapBits(this, pixels.data());
}

void TKelpBitmap::LoadFromStream(TStream* stream) {
  inherited::LoadFromStream(stream);
  // Above 16 bits the pixels hold their colours themselves, so a colour count left in the loaded
  // header is reset to mean no table.
  if (!Empty() && InfoHeader().biBitCount > 16)
    MutableInfoHeader().biClrUsed = 0;
}

// ---- TKelpMeasureCanvas ------------------------------------------------------------------------

TKelpMeasureCanvas::~TKelpMeasureCanvas() {
  // The canvas lets go of the DC before the bitmap is selected out and the members free both
  // handles.
  SetHandle(nullptr);
  if (FDC && FReplacedBitmap != nullptr)
    SelectObject(FDC.Get(), FReplacedBitmap);
}

void TKelpMeasureCanvas::CreateHandle() {
  TMemoryDC dc(CreateCompatibleDC(nullptr));
  if (!dc)
    throw ENotEnoughGraphicResources(L"DIB-DC", 1, 1);
  TWindowDC screen;
  // Made from the screen DC because a fresh memory DC holds a monochrome bitmap, and one
  // compatible with it would be monochrome too.
  TGdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(screen.Get(), 1, 1));
  if (!bitmap)
    throw ENotEnoughGraphicResources(L"DIB", 1, 1);
  FReplacedBitmap = SelectObject(dc.Get(), bitmap.Get());
  FDC = std::move(dc);
  FBitmap = std::move(bitmap);
  SetHandle(FDC.Get());
}

namespace {
TKelpMeasureCanvas* GMeasureCanvas = nullptr;
}  // namespace

TKelpMeasureCanvas* kpMeasureCanvas() {
  // Created on first use and kept until kpFreeMeasureCanvas; callers borrow it and must not free
  // it. The check has no lock, so first use must not race between threads.
  if (GMeasureCanvas == nullptr)
    GMeasureCanvas = New<TKelpMeasureCanvas>();
  return GMeasureCanvas;
}

void kpFreeMeasureCanvas() noexcept { kpFreeAndNil(GMeasureCanvas); }

// ---- Regions -----------------------------------------------------------------------------------

namespace {

HRGN CheckedRegion(HRGN region) {
  if (region == nullptr)
    OutOfResourcesError();
  return region;
}

constexpr int kRegionSlots = 8;
// Trivially destructible: the graphics stop empties the slots, nothing runs at exit.
std::atomic<HRGN> GRegionSlots[kRegionSlots] = {};

}  // namespace

TKelpRegion::TKelpRegion() : FHandle(CheckedRegion(CreateRectRgn(0, 0, 0, 0))) {}
TKelpRegion::TKelpRegion(const RECT& rect) : FHandle(CheckedRegion(CreateRectRgnIndirect(&rect))) {}

RECT TKelpRegion::GetBounds() const {
  RECT box{};
  // Both an empty region and a failed query give a zero rectangle.
  const int kind = GetRgnBox(FHandle.Get(), &box);
  return kind == NULLREGION || kind == ERROR ? RECT{} : box;
}

bool TKelpRegion::IsEmpty() const {
  RECT box;
  return GetRgnBox(FHandle.Get(), &box) == NULLREGION;
}

void TKelpRegion::Combine(const RECT& rect, int operation) {
  constexpr int kModes[] = {RGN_OR, RGN_AND, RGN_XOR, RGN_DIFF};
  if (operation < 0 || operation > 4)
    throw EArgumentOutOfRangeException(L"Argument out of range");
  TGdiObject<HRGN> other(CheckedRegion(CreateRectRgnIndirect(&rect)));
  // Operation 4 replaces the region with the rectangle and has no entry in the mode table, so it
  // is handled before the table is indexed.
  if (operation == 4)
    FHandle = std::move(other);
  else
    CombineRgn(FHandle.Get(), FHandle.Get(), other.Get(), kModes[operation]);
}

void TKelpRegion::Reset() { SetRectRgn(FHandle.Get(), 0, 0, 0, 0); }

// A pooled region still has the shape its last user left, so a caller must set it before reading
// it. The atomic exchange empties the slot as it reads, so two threads cannot get the same handle.
HRGN TKelpRegionManager::Get() {
  for (std::atomic<HRGN>& slot : GRegionSlots)
    if (HRGN region = slot.exchange(nullptr))
      return region;
  return CheckedRegion(CreateRectRgn(0, 0, 0, 0));
}

// Takes the handle over and sets the caller's variable to null; null is accepted. Each exchange
// stores the carried handle and picks up the slot's old one until an empty slot ends the chain.
// With slots A, B, empty, releasing C gives C, A, B. If the slots are full, the last handle
// carried out is deleted.
void TKelpRegionManager::Release(HRGN& region) noexcept {
  HRGN carried = std::exchange(region, nullptr);
  for (std::atomic<HRGN>& slot : GRegionSlots) {
    if (carried == nullptr)
      return;
    carried = slot.exchange(carried);
  }
  if (carried != nullptr)
    DeleteObject(carried);
}

void TKelpRegionManager::Clear() noexcept {
  for (std::atomic<HRGN>& slot : GRegionSlots)
    if (HRGN region = slot.exchange(nullptr))
      DeleteObject(region);
}

// ---- Clipping and windows ----------------------------------------------------------------------

bool kpGetClipRegion(HDC dc, HRGN& region) {
  // GetClipRgn answers 1 for a clip, 0 for none and -1 for an error. The caller gets true with a
  // region it must release, true with null for no clipping, or false with null on error.
  region = TKelpRegionManager::Get();
  const int result = GetClipRgn(dc, region);
  if (result == 1)
    return true;
  TKelpRegionManager::Release(region);
  return result == 0;
}

HRGN kpSaveClipRegion(HDC dc) {
  HRGN region;
  if (kpGetClipRegion(dc, region))
    return region;
  region = TKelpRegionManager::Get();
  // After a failed query the region is emptied explicitly, since one from the pool may hold an old
  // shape. A null result is different: it means that no clip was set.
  SetRectRgn(region, 0, 0, 0, 0);
  return region;
}

void kpRestoreClipRegion(HDC dc, HRGN& region) {
  // SelectClipRgn copies the region, so the handle can go back to the pool at once. A null region
  // removes the clipping, which matches what kpSaveClipRegion returns for an unclipped DC.
  SelectClipRgn(dc, region);
  TKelpRegionManager::Release(region);
}

bool kpCombineClipRegion(HDC dc, HRGN region, int mode) {
  HRGN clip;
  if (!kpGetClipRegion(dc, clip))
    return false;
  if (clip == nullptr) {
    clip = TKelpRegionManager::Get();
    // An unclipped DC has no region to combine with, so a rectangle larger than usual surfaces
    // stands in for it.
    SetRectRgn(clip, -32767, -32767, 32767, 32767);
  }
  // The clip region is in device units, Region in the DC's logical ones.
  POINT origin;
  GetWindowOrgEx(dc, &origin);
  // Subtracting the window origin gives device units: with an origin of 10, logical x = 15 is
  // device x = 5. The shift is undone after combining, so the caller's region returns unchanged.
  OffsetRgn(region, -origin.x, -origin.y);
  const int result = CombineRgn(clip, clip, region, mode);
  OffsetRgn(region, origin.x, origin.y);
  SelectClipRgn(dc, clip);
  TKelpRegionManager::Release(clip);
  // False means that nothing is left to draw in, or that combining failed.
  return result != NULLREGION && result != ERROR;
}

void kpExcludeClipRect(HDC dc, const RECT& rect) {
  if (!IsRectEmpty(&rect))
    ExcludeClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
}

bool kpIntersectClipRect(HDC dc, const RECT& rect) {
  const int result = IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  return result != NULLREGION && result != ERROR;
}

namespace {

// The DIB canvas that clips by its ClipRect alone, having no DC; null for every other canvas.
TKelpDibCanvas* DibCanvasWithoutHandle(TCanvas* canvas) {
  auto* dibCanvas = kpDynamicCast<TKelpDibCanvas>(canvas);
  return dibCanvas != nullptr && !dibCanvas->HandleAllocated() ? dibCanvas : nullptr;
}

}  // namespace

bool kpRectVisible(TCanvas* canvas, const RECT& rect) {
  if (IsRectEmpty(&rect))
    return false;
  // Asking such a canvas for its handle would try to create one, so the test uses the ClipRect
  // alone.
  if (TKelpDibCanvas* dibCanvas = DibCanvasWithoutHandle(canvas)) {
    RECT common;
    return IntersectRect(&common, &rect, &dibCanvas->ClipRect()) != FALSE;
  }
  return RectVisible(canvas->Handle(), &rect) != FALSE;
}

// On true the caller must pass the saved region to kpEndClippedDraw. On false nothing is visible,
// the clipping is as before and there is nothing to undo.
bool kpStartClippedDraw(TCanvas* canvas, const RECT& rect, HRGN& savedRegion) {
  if (IsRectEmpty(&rect))
    return false;
  if (TKelpDibCanvas* dibCanvas = DibCanvasWithoutHandle(canvas)) {
    RECT common;
    if (!IntersectRect(&common, &rect, &dibCanvas->ClipRect()))
      return false;
    savedRegion = TKelpRegionManager::Get();
    const RECT& old = dibCanvas->ClipRect();
    // The old rectangle is stored as a region so that both kinds of canvas save their state in one
    // handle. It has to be read before SetClipRect, because old refers to the canvas's live value.
    SetRectRgn(savedRegion, old.left, old.top, old.right, old.bottom);
    dibCanvas->SetClipRect(common);
    return true;
  }
  HDC dc = canvas->Handle();
  if (!RectVisible(dc, &rect))
    return false;
  savedRegion = kpSaveClipRegion(dc);
  if (!kpIntersectClipRect(dc, rect)) {
    // RectVisible passed, yet the intersection came out empty or failed, so the old clip is put
    // back before giving up.
    kpRestoreClipRegion(dc, savedRegion);
    return false;
  }
  return true;
}

void kpEndClippedDraw(TCanvas* canvas, HRGN& savedRegion) {
  if (canvas->HandleAllocated()) {
    kpRestoreClipRegion(canvas->Handle(), savedRegion);
    return;
  }
  if (auto* dibCanvas = kpDynamicCast<TKelpDibCanvas>(canvas)) {
    RECT box{};
    // The saved region was made from one rectangle, so its bounding box restores the ClipRect
    // exactly. A null or empty region restores an empty one.
    const int kind = savedRegion != nullptr ? GetRgnBox(savedRegion, &box) : NULLREGION;
    dibCanvas->SetClipRect(kind == NULLREGION || kind == ERROR ? RECT{} : box);
  }
  TKelpRegionManager::Release(savedRegion);
}

void kpSetWindowRegion(HWND window, TGdiObject<HRGN>& region, bool redraw) {
  // On success the system owns the region, so it is released without deleting. On failure the
  // caller's owner keeps it and frees it as usual.
  if (SetWindowRgn(window, region.Get(), FALSE) != 0)
    static_cast<void>(region.Release());  // the window's now
  if (redraw)
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

POINT kpMoveWindowOrg(HDC dc, int dx, int dy) {
  POINT origin{};
  GetWindowOrgEx(dc, &origin);
  // The origin moves against the drawing: from 0 with dx = 10 it becomes -10, and logical 0 lands
  // 10 pixels to the right. The old origin is returned so that kpSetWindowOrg can restore it.
  SetWindowOrgEx(dc, origin.x - dx, origin.y - dy, nullptr);
  return origin;
}

POINT kpMoveWindowOrgByPoint(HDC dc, POINT delta) { return kpMoveWindowOrg(dc, delta.x, delta.y); }

void kpSetWindowOrg(HDC dc, POINT origin) { SetWindowOrgEx(dc, origin.x, origin.y, nullptr); }

bool kpUpdateLayeredWindow(HWND window, HDC sourceDC, const RECT& rect, uint8_t alpha) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  // UpdateLayeredWindow fails on a window without this style, so it is added first, and only when
  // absent.
  if ((style & WS_EX_LAYERED) == 0)
    SetWindowLongPtrW(window, GWL_EXSTYLE, style | WS_EX_LAYERED);
  POINT position{rect.left, rect.top};
  SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  POINT sourceOrigin{0, 0};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  // Moves and sizes the window to rect, in screen coordinates, as well as painting it. The source
  // DC must hold premultiplied pixels, read from its corner at 0, 0, and alpha fades the window as
  // a whole.
  return UpdateLayeredWindow(window, nullptr, &position, &size, sourceDC, &sourceOrigin, 0, &blend, ULW_ALPHA) != FALSE;
}
