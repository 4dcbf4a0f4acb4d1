#pragma once
// The colour vocabulary of the library: alpha colours, 32-bit pixels, colour schemas, and
// TKelpColors, whose class operations convert between RGB and HSL and premultiply, grey, blend
// and tint pixels.
//
// All byte arithmetic of TKelpColors goes through three 256 x 256 byte tables that
// kpStartGraphicsServices builds once (Kelp.Graphics.Services.h); the byte-form HSL conversions,
// the tinting and every pixel routine need them, so they run only between the graphics start
// and the end of the process. They are read-only afterwards: every operation here is re-entrant
// and may run on any thread. Nothing here raises except ClonePixels.
#include "Platform.Colors.h"
#include "Platform.Graphics.h"
#include "Platform.Interfaces.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Four bytes in memory order B, G, R, A; read as a little-endian word the same layout as an
// alpha colour. Pixels that DIBs and skin images hold are premultiplied (B, G, R <= A).
struct TKelpPixel32 {
  uint8_t B;
  uint8_t G;
  uint8_t R;
  uint8_t A;

  // B, G, R of ColorToRGB(Color) and A = Alpha.
  static TKelpPixel32 Create(TColor color, uint8_t alpha);
  // The low 24 bits, B + G * 256 + R * 65536.
  constexpr uint32_t Rgb() const { return B | (G << 8) | (uint32_t(R) << 16); }
  constexpr bool operator==(const TKelpPixel32&) const = default;
};
static_assert(sizeof(TKelpPixel32) == 4 && offsetof(TKelpPixel32, B) == 0 && offsetof(TKelpPixel32, G) == 1 &&
              offsetof(TKelpPixel32, R) == 2 && offsetof(TKelpPixel32, A) == 3);

using TKelpPixel32DynArray = std::vector<TKelpPixel32>;

// The transparency key of the pixel routines: a pixel whose low 24 bits are magenta.
constexpr uint32_t kpMaskColor = 0xFF00FF;

// 32-bit ARGB, not premultiplied: bits 24-31 alpha, 16-23 red, 8-15 green, 0-7 blue. Two values
// are special: None (0, draw nothing; so fully transparent black is None) and Default
// (0x00010203, the context's default). A colour is valid when it is neither.
struct TAlphaColor {
  static constexpr uint32_t None = 0;
  static constexpr uint32_t Default = 0x00010203;

  uint32_t Value = None;

  constexpr TAlphaColor() = default;
  constexpr TAlphaColor(uint32_t value) : Value(value) {}
  constexpr bool operator==(const TAlphaColor&) const = default;

  static constexpr TAlphaColor FromARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  }
  // clDefault gives Default, clNone None, any other colour its RGB with Alpha.
  static TAlphaColor FromColor(TColor color, uint8_t alpha);
  static constexpr TAlphaColor FromPixel(const TKelpPixel32& pixel) {
    return FromARGB(pixel.A, pixel.R, pixel.G, pixel.B);
  }

  // Default gives clDefault, None clNone, others R + G * 256 + B * 65536 (alpha dropped).
  TColor ToColor() const;
  // The four bytes with the alpha of GetAlpha, so Default becomes an opaque pixel.
  TKelpPixel32 ToPixel() const;
  // 255 for Default, else the top byte.
  constexpr uint8_t GetAlpha() const { return IsDefault() ? 255 : uint8_t(Value >> 24); }
  // The raw byte Index (0 blue, 1 green, 2 red, 3 alpha); 0 for any other index.
  constexpr uint8_t GetComponent(int index) const {
    return index >= 0 && index <= 3 ? uint8_t(Value >> (8 * index)) : 0;
  }
  constexpr bool IsDefault() const { return Value == Default; }
  constexpr bool IsValid() const { return Value != None && Value != Default; }
  // "None", "Default", else eight upper-case hexadecimal digits AARRGGBB.
  std::wstring ToString() const;
};

// Hue, hue intensity and lightness by which skins are tinted. Hue 0 means no schema; the
// intensity scales the saturation (out of 255); lightness 100 keeps it, lower darkens, higher
// (up to 200) lightens.
struct TKelpColorSchema {
  uint8_t Hue;
  uint8_t HueIntensity;
  uint8_t Lightness;

  static constexpr TKelpColorSchema Create(uint8_t hue, uint8_t hueIntensity, uint8_t lightness) {
    return {hue, hueIntensity, lightness};
  }
  static constexpr TKelpColorSchema Default() { return {0, 255, 100}; }
  // The schema of an accent colour: None and Default give the default schema; otherwise the
  // byte HSL of its RGB, with a hue of 0 raised to 1 so the schema counts as assigned and the
  // lightness scaled to 0..200.
  static TKelpColorSchema CreateFromColor(TAlphaColor accentColor);

  constexpr bool IsAssigned() const { return Hue != 0; }
  // Hue * 65536 + HueIntensity * 256 + Lightness when assigned, else 0.
  constexpr int32_t ToInteger() const { return IsAssigned() ? (Hue << 16) | (HueIntensity << 8) | Lightness : 0; }
  constexpr bool operator==(const TKelpColorSchema&) const = default;
};
static_assert(sizeof(TKelpColorSchema) == 3);

// Objects that recolour themselves (bitmaps, skin images, styles, resources, controls).
struct IKelpColorSchema : public IUnknown {
  virtual void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) = 0;
};
PLATFORM_INTERFACE_GUID(IKelpColorSchema, 0x19F1214B, 0x9BE2, 0x4E0A, 0xB7, 0x0C, 0x28, 0x77, 0x16, 0x71, 0xAB, 0xAF)

// One 256 x 256 byte table, indexed (x, y).
struct TKelpColorTable {
  uint8_t Items[256 * 256];
  constexpr uint8_t operator()(int x, int y) const { return Items[(x << 8) | y]; }
};

// Class operations only. Pixel routines work in place in one pass, without allocating; a
// Count of 0 or less does nothing.
class TKelpColors {
public:
  TKelpColors() = delete;

  // Builds the three tables; kpStartGraphicsServices calls it before anything draws.
  static void BuildTables();
  // Premultiply: (x, y) = MulDiv(x, y, 255), symmetric.
  static const TKelpColorTable& PremultiplyTable();
  // Unpremultiply: (c, a) = MulDiv(c, 255, a) for 0 < c <= a; 255 for c > a, 0 for a = 0.
  static const TKelpColorTable& UnpremultiplyTable();
  // Lightness: (l, s) is l scaled by schema lightness s (s = 100 keeps l); 0 and 255 stay.
  static const TKelpColorTable& LightnessTable();

  // The float lightness of the colour is below 0.45.
  static bool IsDark(TColor color);
  // L of RGBtoHSLFloat, 0..1.
  static float Lightness(TColor color);

  // Byte HSL on the byte hue circle (red 0, green 85, blue 170).
  static void RGBtoHSL(uint8_t r, uint8_t g, uint8_t b, uint8_t& h, uint8_t& s, uint8_t& l);
  static void RGBtoHSL(TColor color, uint8_t& h, uint8_t& s, uint8_t& l);  // through ColorToRGB
  // HSL of 0..1 each.
  static void RGBtoHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& h, float& s, float& l);
  static void RGBtoHSLFloat(TColor color, float& h, float& s, float& l);  // through ColorToRGB
  static void HSLtoRGB(uint8_t h, uint8_t s, uint8_t l, uint8_t& r, uint8_t& g, uint8_t& b);
  static TColor HSLtoRGB(uint8_t h, uint8_t s, uint8_t l);  // R + G * 256 + B * 65536

  static constexpr bool IsMask(const TKelpPixel32& pixel) { return pixel.Rgb() == kpMaskColor; }

  // Premultiplied Source over Dest with the constant Alpha.
  static void AlphaBlend(TKelpPixel32& dest, const TKelpPixel32& source, uint8_t alpha);
  // Which alphas occur: 0 sets HasTransparent, 255 HasOpaque; the first other alpha sets
  // HasSemiTransparent and ends the scan.
  static void DetectAlpha(const TKelpPixel32* pixels, int count, bool& hasTransparent, bool& hasSemiTransparent,
                          bool& hasOpaque);

  // Tints every pixel but mask pixels and greys (saturation 5 or less) to the schema's hue;
  // alpha is neither read nor changed. Nothing for an unassigned schema.
  static void ApplyColorSchema(TKelpPixel32* pixels, int count, const TKelpColorSchema& schema);
  // The same for one valid colour; a colour whose RGB is magenta is left alone.
  static void ApplyColorSchemaToColor(TAlphaColor& color, const TKelpColorSchema& schema);

  // R = G = B = the grey value (weights 76, 150, 29 out of 255); alpha unchanged.
  static void Grayscale(TKelpPixel32& pixel);
  // A grey image at about half the opacity, premultiplied again. Transparent pixels stay, and
  // mask pixels too unless IncludeMask.
  static void MakeDisabled(TKelpPixel32* pixels, int count, bool includeMask);
  static void MakeOpaque(TKelpPixel32* pixels, int count);  // alpha 255
  // Pixels whose low 24 bits equal Key's become 0; every other pixel gets alpha 255.
  static void MakeTransparent(TKelpPixel32* pixels, int count, const TKelpPixel32& key);
  // Alpha 0 clears the whole pixel, alpha 255 keeps it, others scale B, G, R by alpha.
  static void Premultiply(TKelpPixel32* pixels, int count);
  // Only for 0 < A < 255: B, G, R divided by alpha again.
  static void Unpremultiply(TKelpPixel32& pixel);
  static void Unpremultiply(TKelpPixel32* pixels, int count);
  // Alpha 255 for every pixel that has a colour but alpha 0.
  static void RepairAlpha(TKelpPixel32* pixels, int count);

  // Bits becomes a new block from malloc holding a copy of the Width * Height pixels it pointed
  // at (null for no pixels); the old block stays with its owner, the new one's owner frees it
  // with std::free. A negative dimension, a size above 2^31 - 1 bytes or a failed allocation
  // raises EOutOfMemory and leaves Bits as it was.
  static void ClonePixels(void*& bits, int width, int height);
};

// Replacement when Color is clDefault, else Color.
constexpr TColor kpResolveColor(TColor color, TColor replacement) { return color == clDefault ? replacement : color; }
// Replacement when Color is Default, else Color.
constexpr TAlphaColor kpResolveAlphaColor(TAlphaColor color, TAlphaColor replacement) {
  return color.IsDefault() ? replacement : color;
}
// A colour name ("clRed", or "Red" through a second look-up with "cl" in front), else the
// hexadecimal digits of S read as RRGGBB (other characters dropped, padded with "0"). Never fails.
TColor kpStringToColor(std::wstring_view s);
// Color tinted by TKelpColors::ApplyColorSchemaToColor.
TAlphaColor kpApplyColorSchema(TAlphaColor color, const TKelpColorSchema& schema);
// The colour of Font unless it is clDefault, else Replacement.
TColor kpResolveFontColor(const TFont* font, TColor replacement);

// The font as "Name,Colour,Height,StyleInteger" (Kelp.Utils.Strings.h has the text form).
std::wstring kpFontToString(const TFont* font);
// Name, colour, height and style read from S as kpStringToFont of Kelp.Utils.Strings.h reads
// them (missing or malformed numbers give 0), then set on Font. Never raises.
void kpStringToFont(const std::wstring& s, TFont* font);

// The GDI objects the process holds (GetGuiResources); 0 where the system does not count them.
int kpGdiObjectCount() noexcept;
