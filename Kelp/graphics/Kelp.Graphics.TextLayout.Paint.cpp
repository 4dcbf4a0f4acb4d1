#include "Kelp.Graphics.TextLayout.Paint.h"

#include "Kelp.Graphics.Ex.h"
#include "Kelp.Graphics.Text.h"

#include <array>
#include <cmath>

namespace {

TOwned<TKelpDib> GScratchDib;
TOwned<TKelpBlurFilter> GShadowBlurFilter;

// GDI's grey coverage is close to linear; lifting it by 1 / 0.7 thins the edges, so tinted text
// looks as heavy as text GDI draws itself.
using TGammaTable = std::array<uint8_t, 256>;

const TGammaTable& GammaTable() {
  static const TGammaTable table = [] {
    TGammaTable entries{};
    for (int i = 0; i < 256; ++i)
      entries[i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1.0 / 0.7)));
    return entries;
  }();
  return table;
}

TKelpDib* ScratchDib() {
  if (!GScratchDib)
    GScratchDib = MakeOwned<TKelpDib>();
  return GScratchDib.get();
}

TColor TextColorOf(const TFont* font) { return kpResolveFontColor(font, clBlack); }

}  // namespace

void kpTextColorize(TKelpBaseDib* dib, const TKelpPixel32& color) {
  const TGammaTable& gamma = GammaTable();
  const TKelpColorTable& premultiply = TKelpColors::PremultiplyTable();
  TKelpPixel32* pixel = dib->Pixels();
  for (TKelpPixel32* end = pixel + dib->Count(); pixel != end; ++pixel) {
    if ((pixel->B | pixel->G | pixel->R) == 0) {
      *pixel = TKelpPixel32{};
      continue;
    }
    const uint32_t luminance = 77u * gamma[pixel->R] + 151u * gamma[pixel->G] + 28u * gamma[pixel->B] + 128u;
    const uint8_t alpha = static_cast<uint8_t>((color.A * luminance) >> 16);
    *pixel = TKelpPixel32{premultiply(color.B, alpha), premultiply(color.G, alpha), premultiply(color.R, alpha), alpha};
  }
}

int kpTextShadowBlurRadius(int blur) noexcept {
  const int quotient = blur / 10;
  const int remainder = blur % 10;
  return remainder > 5 || (remainder == 5 && quotient % 2 != 0) ? quotient + 1 : quotient;
}

void kpTextShadowBlur(TKelpBaseDib* dib, const TKelpFontShadow* shadow) {
  if (shadow->GetBlur() < 1)
    return;
  TKelpBlurFilter* filter = kpTextShadowBlurFilter();
  filter->SetRadius(kpTextShadowBlurRadius(shadow->GetBlur()));
  filter->Apply(dib);
}

void kpTextLayoutDrawAlphaText(const wchar_t* text, int count, int width, int height, TKelpFont* font,
                               const TKelpTextLayoutAlphaTextDrawStep& drawStep) {
  if (width < 1 || height < 1)
    return;
  const TKelpPixel32 color = TKelpPixel32::Create(TextColorOf(font), font->ColorAlpha());
  if (color.A == 0)
    return;
  TKelpDib* dib = ScratchDib();
  if (!dib->Resize(width, height))
    dib->Reset();  // a new size starts cleared; the same size holds the last word
  TCanvas* canvas = dib->GetCanvas();
  kpCanvasSetFont(canvas, font);
  canvas->Font()->SetColor(clWhite);
  canvas->Brush()->SetStyle(bsClear);
  kpTextOut(canvas, 0, 0, text, count, nullptr);
  GdiFlush();
  kpTextColorize(dib, color);
  drawStep(dib);
}

TKelpBlurFilter* kpTextShadowBlurFilter() {
  if (!GShadowBlurFilter)
    GShadowBlurFilter = MakeOwned<TKelpBlurFilter>();
  return GShadowBlurFilter.get();
}

void kpTextLayoutFreePaintState() noexcept {
  GShadowBlurFilter.reset();
  GScratchDib.reset();
}
