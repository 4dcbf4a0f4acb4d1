/*
 * Builds font cache keys, converts and scales font heights, and classifies characters by text
 * direction. kpFontSetHeight calls kpFontGetCharHeight for heights of 0 and above. That function
 * measures on a shared canvas, so a measurement leaves its font on the canvas.
 */
#include "Kelp.Graphics.Fonts.h"

#include "Kelp.Graphics.BidiClasses.h"
#include "Kelp.Graphics.h"
#include "Kelp.Math.h"
#include "Platform.Format.h"

#include <cstdlib>

namespace {

// Puts a font's pixels per inch back at scope end.
class TPixelsPerInchKeeper {
public:
  explicit TPixelsPerInchKeeper(TFont* font) noexcept : FFont(font), FPixelsPerInch(font->PixelsPerInch()) {}
  ~TPixelsPerInchKeeper() { FFont->SetPixelsPerInch(FPixelsPerInch); }
  TPixelsPerInchKeeper(const TPixelsPerInchKeeper&) = delete;
  TPixelsPerInchKeeper& operator=(const TPixelsPerInchKeeper&) = delete;

private:
  TFont* FFont;
  int FPixelsPerInch;
};

}  // namespace

std::wstring kpFontGetKey(const TFont* font) {
  return Format(L"%s,%d,%d,%d,%d,%d", font->Name(), font->Charset(), font->Height(), font->Orientation(),
                int(font->Pitch()), int(font->Style()));
}

int kpFontGetCharHeight(TFont* font, int height) {
  if (height == 0) {
    LOGFONTW logFont{};
    if (GetObjectW(font->Handle(), sizeof(logFont), &logFont) == 0)
      return 0;
    return -std::abs(int(logFont.lfHeight));
  }
  if (height < 0)
    return height;
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  TFont* canvasFont = canvas->Font();
  // Created before Assign, so it records the pixels per inch that the canvas font had before the
  // measurement.
  TPixelsPerInchKeeper keeper(canvasFont);
  canvasFont->Assign(font);
  canvasFont->SetPixelsPerInch(96);
  canvasFont->SetHeight(height);
  TEXTMETRICW metrics{};
  GetTextMetricsW(canvas->Handle(), &metrics);
  // tmHeight includes the internal leading, so the result is negative: a cell of 16 with a leading
  // of 3 gives 3 - 16 = -13.
  return metrics.tmInternalLeading - metrics.tmHeight;
}

void kpFontSetHeight(TFont* font, int height, int targetDpi) {
  if (targetDpi > 0 && targetDpi != 96) {
    // Zero is resolved too, since scaling 0 would stay 0. A height of -12 at 144 DPI becomes -12 *
    // 144 / 96 = -18.
    if (height >= 0)
      height = kpFontGetCharHeight(font, height);
    height = kpMulDiv(height, targetDpi, 96);
  }
  font->SetHeight(height);
}

int kpGetCharDirection(wchar_t ch) {
  switch (kpBidiClassOf(ch)) {
    case bcL:
    case bcLRE:
    case bcLRO:
      return 1;
    case bcR:
    case bcAL:
    case bcRLE:
    case bcRLO:
      return 2;
    default:
      return 0;
  }
}
