// Graphics benchmarks, each figure beside its reference from the same run:
// - text paint: 10,000 words of a calculated layout painted with the 32-bit alpha render against
//   DrawTextW of the same text into the same DIB plus one tint and one blend of the whole DIB,
//   which gives the same output (target: at most 2);
// - tiled skin areas: a 2 x 2 tile over 1920 x 1080 on a canvas that shows 100 x 100 of it, against
//   the same tile drawn over 100 x 100 (target: about 1, the cost follows what is visible), and
//   the whole 1920 x 1080 tiled beside it stretched.
#include "Kelp.Graphics.Services.h"
#include "Kelp.Graphics.SkinImage.h"
#include "Kelp.Graphics.TextLayout.Paint.h"
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Graphics.h"
#include "Kelp.Services.h"
#include "Platform.Format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

// The best of five runs of Proc, in seconds.
template <class TProc>
double BestOfFive(TProc&& proc) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    proc();
    GdiFlush();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Count words of 2 to 10 lower-case letters from a fixed seed, separated by single spaces.
std::wstring Words(int count) {
  std::mt19937 random(48);
  std::uniform_int_distribution<int> length(2, 10);
  std::uniform_int_distribution<int> letter(0, 25);
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    if (i > 0)
      text += L' ';
    for (int n = length(random); n > 0; --n)
      text += wchar_t(L'a' + letter(random));
  }
  return text;
}

void PrintTextPaint() {
  constexpr int kWords = 10000;
  // Room for every row, so all the words are painted.
  const RECT bounds{0, 0, 1600, 4800};
  const std::wstring text = Words(kWords);
  TOwned<TKelpFont> font = MakeOwned<TKelpFont>();
  font->SetName(L"Arial");
  font->SetHeight(-12);
  font->SetColor(clBlack);
  TOwned<TKelpDib> target = MakeOwned<TKelpDib>(bounds);
  TOwned<TKelpTextLayout> layout(New<TKelpTextLayout32>(font.get()));
  layout->SetOptions(TKelpTextLayoutOption::WordWrap);
  layout->SetBounds(bounds);
  layout->SetText(text, TKelpTextImporterSettings::Formatted());
  layout->Calculate(target->GetCanvas());
  if (layout->IsTruncated())
    throw EInvalidOperation(L"the benchmark text does not fit its page");
  const double paint = BestOfFive([&] { layout->Draw(target->GetCanvas()); });
  const double layoutAndPaint = BestOfFive([&] {
    layout->FlushCalculatedValues();
    layout->Draw(target->GetCanvas());
  });

  TOwned<TKelpDib> scratch = MakeOwned<TKelpDib>(bounds);
  TCanvas* canvas = scratch->GetCanvas();
  kpCanvasSetFont(canvas, font.get());
  canvas->Font()->SetColor(clWhite);
  canvas->Brush()->SetStyle(bsClear);
  const double reference = BestOfFive([&] {
    scratch->Reset();
    RECT r = bounds;
    DrawTextW(canvas->Handle(), text.data(), int(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
    GdiFlush();
    kpTextColorize(scratch.get(), TKelpPixel32::Create(clBlack, 255));
    scratch->DrawBlend(target->GetCanvas(), bounds, 255, false);
  });
  std::printf("text paint, %d words with the 32-bit alpha render   DrawTextW + tint + blend\n", kWords);
  std::printf("  %-34s %8.1f ms   %8.1f ms   ratio %.2f (target: at most 2)\n", "paint of the calculated layout",
              paint * 1000, reference * 1000, paint / reference);
  std::printf("  %-34s %8.1f ms   %8.1f ms   ratio %.2f\n", "layout and paint", layoutAndPaint * 1000,
              reference * 1000, layoutAndPaint / reference);
}

void PrintTiledSkinArea() {
  TOwned<TKelpSkinImage> tile = MakeOwned<TKelpSkinImage>();
  tile->SetSize(2, 2);
  const TKelpPixel32 pixels[4] = {{40, 60, 80, 200}, {10, 20, 30, 120}, {0, 90, 0, 160}, {50, 50, 50, 220}};
  std::copy(pixels, pixels + 4, tile->Bits());
  tile->SetStretchMode(kpSkinTile);
  const RECT full{0, 0, 1920, 1080};
  const RECT small{0, 0, 100, 100};

  TOwned<TKelpDib> screen = MakeOwned<TKelpDib>(full);
  TOwned<TKelpDib> window = MakeOwned<TKelpDib>(full);
  IntersectClipRect(window->DC(), 900, 500, 1000, 600);
  const double clipped = BestOfFive([&] {
    for (int i = 0; i < 20; ++i)
      tile->Draw(window->GetCanvas(), full, 0, true, 255);
  });
  const double visible = BestOfFive([&] {
    for (int i = 0; i < 20; ++i)
      tile->Draw(screen->GetCanvas(), small, 0, true, 255);
  });
  const double tiled = BestOfFive([&] { tile->Draw(screen->GetCanvas(), full, 0, true, 255); });
  tile->SetStretchMode(kpSkinStretch);
  const double stretched = BestOfFive([&] { tile->Draw(screen->GetCanvas(), full, 0, true, 255); });
  std::printf("tiled skin area, a 2 x 2 translucent tile                          reference\n");
  std::printf("  %-34s %8.3f ms   %8.3f ms   ratio %.2f (100 x 100 drawn; target: about 1)\n",
              "1920 x 1080 clipped to 100 x 100", clipped / 20 * 1000, visible / 20 * 1000, clipped / visible);
  std::printf("  %-34s %8.1f ms   %8.1f ms   ratio %.2f (stretched)\n", "1920 x 1080 tiled", tiled * 1000,
              stretched * 1000, tiled / stretched);
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  int result = 0;
  kpStartLibraryServices();
  try {
    kpStartGraphicsServices();
    try {
      PrintTextPaint();
      PrintTiledSkinArea();
    } catch (const Exception& e) {
      std::fputs(("error: " + kpWideToUtf8(e.Message()) + "\n").c_str(), stdout);
      result = 1;
    }
    kpStopGraphicsServices();
  } catch (const Exception& e) {
    std::fputs(("error: " + kpWideToUtf8(e.Message()) + "\n").c_str(), stdout);
    result = 1;
  }
  kpStopLibraryServices();
  return result;
}
