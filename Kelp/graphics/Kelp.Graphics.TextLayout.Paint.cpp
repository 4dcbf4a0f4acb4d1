/*
 * Draws a calculated layout's words, backgrounds and shadows. The painter follows the block walk,
 * keeps open colours on stacks and sets the font colour or fill before the words they apply to.
 * Shadows and translucent words share another path: white ink is drawn into a DIB, its brightness
 * is read as coverage, and colorizing turns that into premultiplied pixels for the target. For a
 * shadow, the walk must be complete before Finish blurs, colours and draws the DIB. The scratch
 * DIB and the blur filter are shared by all calls without a lock, so their uses must not overlap.
 */
#include "Kelp.Graphics.TextLayout.Paint.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Ex.h"
#include "Kelp.Graphics.Text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Both are made on first use and live until kpTextLayoutFreePaintState. Pointers to them must not
// be kept beyond that call.
TOwned<TKelpDib> GScratchDib;
TOwned<TKelpBlurFilter> GShadowBlurFilter;

// Coverage raised to the power 1 / 0.7: faint anti-aliasing pixels at the glyphs' edges lose more
// of their opacity than the strokes do, which keeps tinted words from looking blurred.
using TGammaTable = std::array<uint8_t, 256>;

// Built once, on the first call. The ends stay fixed, 0 at 0 and 255 at 255, while the middle
// drops: 128 becomes 95.
const TGammaTable& GammaTable() {
  static const TGammaTable table = [] {
    TGammaTable entries{};
    for (int i = 0; i < 256; ++i)
      entries[i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1.0 / 0.7)));
    return entries;
  }();
  return table;
}

// 4 MiB of pixels: any text's words at sizes a screen shows.
constexpr int64_t kMaxGrownScratchPixels = 1 << 20;

TKelpDib* ScratchDib() {
  if (!GScratchDib)
    GScratchDib = MakeOwned<TKelpDib>();
  return GScratchDib.get();
}

TColor TextColorOf(const TFont* font) { return kpResolveFontColor(font, clBlack); }

// The two fonts make the same GDI font.
bool SameLogFont(const TFont* a, const TFont* b) {
  const LOGFONTW first = a->LogFont();
  const LOGFONTW second = b->LogFont();
  // A LOGFONTW holds no colour, so equal fonts may still differ in ink; the caller has to set that
  // separately. Bytes behind the face name's end are compared too.
  return std::memcmp(&first, &second, sizeof(LOGFONTW)) == 0;
}

// The offset of one shadow step for each direction.
constexpr POINT kShadowSteps[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}, {1, -1}, {1, 1}, {0, 0}};

// Right and bottom edges are exclusive: rectangles that merely touch do not intersect.
bool Intersects(const RECT& a, const RECT& b) noexcept {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TKelpFont* KelpFontOf(TKelpTextLayout* layout) {
  auto* font = kpDynamicCast<TKelpFont>(layout->Font());
  if (font == nullptr)
    throw EInvalidOperation(L"A text shadow needs a TKelpFont");
  return font;
}

// The rows' bounds grown by the shadow's reach, cut to the clip box; never empty, so the DIB
// always has a pixel.
RECT ShadowArea(TKelpTextLayout* owner, TKelpTextLayoutRender* targetRender) {
  // The extents are negated because kpRectContent takes margins off a rectangle; negative margins
  // make it grow.
  const RECT extents = KelpFontOf(owner)->GetShadowExtents();
  // Rows of a hostile text may reach the ends of the coordinate range: the growth saturates.
  RECT area = kpRectContent(owner->Rows()->GetBoundingRect(),
                            RECT{-extents.left, -extents.top, -extents.right, -extents.bottom});
  if (RECT clip{}; targetRender->GetClipBox(clip))
    area = RECT{std::max(area.left, clip.left), std::max(area.top, clip.top), std::min(area.right, clip.right),
                std::min(area.bottom, clip.bottom)};
  if (area.right <= area.left || area.bottom <= area.top)
    area = RECT{area.left, area.top, area.left + 1, area.top + 1};
  return area;
}

}  // namespace

// ---- Painter ----------------------------------------------------------------------------------

TKelpTextLayoutPainter::TKelpTextLayoutPainter(TKelpTextLayout* owner, TKelpTextLayoutRender* render,
                                               bool drawBackground, bool drawContent)
    : TKelpTextLayoutVisualExporter(owner, render),
      FClipBox{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      FDefaultTextColor(owner->GetDefaultTextColor()),
      FDrawBackground(drawBackground),
      FDrawContent(drawContent),
      FFillColors(New<TKelpTextLayoutValueStack<TColor>>()),
      FFontColors(New<TKelpTextLayoutValueStack<TColor>>()) {
  // Without a clip box the limits stay at the ends of the int range, so the visibility test holds
  // nothing back.
  if (RECT clip{}; render->GetClipBox(clip))
    FClipBox = clip;
}

// With both stacks still empty, this gives words before the first colour tag the layout's default
// colour and no fill.
void TKelpTextLayoutPainter::AfterConstruction() {
  inherited::AfterConstruction();
  UpdateTextColor();
  Render()->SetFill(clNone);
}

bool TKelpTextLayoutPainter::IsVisible(const RECT& bounds) const noexcept { return Intersects(bounds, FClipBox); }

bool TKelpTextLayoutPainter::OnFillColor(TKelpTextLayoutBlockFillColor* block) {
  if (block->Include)
    FFillColors->Push(block->Color, block->ClassType());
  else
    FFillColors->Pop(block->ClassType());
  // The stack is kept up to date in either mode, but the render's fill changes only when
  // backgrounds are to be drawn.
  if (FDrawBackground) {
    FHasFill = FFillColors->Count() > 0;
    Render()->SetFill(FHasFill ? FFillColors->Peek() : clNone);
  }
  return true;
}

// Colour tags and links share one stack. The block's class goes along with each push and pop so
// that a closing tag can be matched to its own kind.
bool TKelpTextLayoutPainter::OnFontColor(TKelpTextLayoutBlockFontColor* block) {
  if (block->Include)
    FFontColors->Push(block->Color, block->ClassType());
  else
    FFontColors->Pop(block->ClassType());
  UpdateTextColor();
  return true;
}

bool TKelpTextLayoutPainter::OnHyperlink(TKelpTextLayoutBlockHyperlink* block) {
  // A link counts as a font style as well as a colour, so both have to be opened and closed
  // together.
  OnFontStyle(block);
  if (block->Include)
    FFontColors->Push(Owner()->GetDefaultHyperlinkColor(), block->ClassType());
  else
    FFontColors->Pop(block->ClassType());
  UpdateTextColor();
  return true;
}

bool TKelpTextLayoutPainter::OnSpace(TKelpTextLayoutBlockSpace* block) {
  const RECT bounds = block->GetBounds();
  if (block->Width == 0 || !IsVisible(bounds))
    return true;
  // An underlined space goes to DrawUnderline when content is drawn, even with a fill active;
  // FillBackground is then not called. A space never ends the walk.
  if ((Font()->Style() & fsUnderline) != 0 && FDrawContent)
    Render()->DrawUnderline(bounds);
  else if (FHasFill)
    Render()->FillBackground(bounds);
  return true;
}

bool TKelpTextLayoutPainter::OnText(TKelpTextLayoutBlockText* block) {
  const RECT bounds = block->GetBounds();
  if (block->VisibleLength > 0 && IsVisible(bounds)) {
    if (FDrawContent)
      Render()->DrawText(block, block->Position.x, block->Position.y);
    else if (FHasFill)
      Render()->FillBackground(bounds);
  }
  // The first word that starts at or below the clip's bottom ends the walk: with a bottom of 100,
  // a word at y 99 lets it go on and one at y 100 stops it. Words above or beside the clip box are
  // merely skipped.
  return block->Position.y < FClipBox.bottom;
}

// An empty stack yields clDefault, which is resolved against the default text colour. This has to
// run after every push or pop on FFontColors.
void TKelpTextLayoutPainter::UpdateTextColor() {
  const TColor color = FFontColors->Count() > 0 ? FFontColors->Peek() : clDefault;
  Font()->SetColor(kpResolveColor(color, FDefaultTextColor));
}

// ---- Shadow painter ---------------------------------------------------------------------------

TOwned<TKelpTextLayoutShadowPainter> TKelpTextLayoutShadowPainter::Create(TKelpTextLayout* owner,
                                                                         TKelpTextLayoutRender* targetRender) {
  // The area is cut to the clip box before the DIB is made, so the DIB's size follows what can be
  // seen and not the length of the text.
  const RECT area = ShadowArea(owner, targetRender);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(area);
  TOwned<TKelpTextLayoutRender> dibRender(targetRender->CreateCompatibleRender(dib.get()));
  return MakeOwned<TKelpTextLayoutShadowPainter>(owner, targetRender, std::move(dib), POINT{area.left, area.top},
                                                 std::move(dibRender));
}

// The base is initialised before the members, so it reads dibRender before ownership moves into
// FDibRender. The target render is not owned and must last until Finish. Directions index
// kShadowSteps and are capped at 8, the entry {0, 0}, which stands for a shadow on all sides.
TKelpTextLayoutShadowPainter::TKelpTextLayoutShadowPainter(TKelpTextLayout* owner,
                                                           TKelpTextLayoutRender* targetRender, TOwned<TKelpDib> dib,
                                                           POINT dibOrigin, TOwned<TKelpTextLayoutRender> dibRender)
    : TKelpTextLayoutVisualExporter(owner, dibRender.get()),
      FDib(std::move(dib)),
      FDibOrigin(dibOrigin),
      FDibRender(std::move(dibRender)),
      FShadow(KelpFontOf(owner)->Shadow()),
      FStep(kShadowSteps[std::min<int>(FShadow->GetDirection(), 8)]),
      FSteps(FShadow->GetSize()),
      FAllAround(FStep.x == 0 && FStep.y == 0),
      FTargetRender(targetRender) {}

TKelpTextLayoutShadowPainter::~TKelpTextLayoutShadowPainter() = default;

// White ink without a fill makes the DIB a coverage mask; the shadow's own colour is applied in
// Finish.
void TKelpTextLayoutShadowPainter::AfterConstruction() {
  inherited::AfterConstruction();
  Font()->SetColor(clWhite);
  Render()->SetFill(clNone);
}

bool TKelpTextLayoutShadowPainter::OnText(TKelpTextLayoutBlockText* block) {
  if (block->Width == 0)
    return true;
  // Positions are in layout coordinates and the DIB starts at FDibOrigin: a block at x 40 moved by
  // 2 lands at x 12 in a DIB whose origin is 30.
  auto drawAt = [&](int dx, int dy) {
    Render()->DrawText(block, block->Position.x + dx - FDibOrigin.x, block->Position.y + dy - FDibOrigin.y);
  };
  if (FAllAround) {
    for (int dy = -FSteps; dy <= FSteps; ++dy)
      for (int dx = -FSteps; dx <= FSteps; ++dx)
        if (dx != dy)
          drawAt(dx, dy);
  } else {
    // Each step gets its own copy, so the shadow is a continuous streak: size 3 with step {1, 1}
    // draws at (1, 1), (2, 2) and (3, 3). The word's own place is left out.
    for (int i = 1; i <= FSteps; ++i)
      drawAt(i * FStep.x, i * FStep.y);
  }
  return true;
}

void TKelpTextLayoutShadowPainter::Finish() {
  // GDI may still hold batched drawing, which must reach the DIB before its pixels are accessed
  // directly.
  GdiFlush();
  // The blur has to come first, while the pixels are still a white mask. Colorizing replaces that
  // mask, so Finish can be run just once for a walk.
  kpTextShadowBlur(FDib.get(), FShadow);
  kpTextColorize(FDib.get(), TAlphaColor(FShadow->GetColor()).ToPixel());
  FTargetRender->DrawImage(FDib.get(), kpRectFromPointSize(FDibOrigin, FDib->GetSize()));
}

// ---- Pixel steps ------------------------------------------------------------------------------

void kpTextColorize(TKelpBaseDib* dib, const TKelpPixel32& color) { kpTextColorizePart(dib, dib->GetClientRect(), color); }

// Works in place: the colour channels are read as coverage and overwritten with the premultiplied
// result, so a second pass over the same pixels would take colour for coverage. A part reaching
// outside the DIB is cut to it, and one wholly outside changes nothing.
void kpTextColorizePart(TKelpBaseDib* dib, const RECT& part, const TKelpPixel32& color) {
  RECT area;
  const RECT bounds = dib->GetClientRect();
  if (!IntersectRect(&area, &part, &bounds))
    return;
  const TGammaTable& gamma = GammaTable();
  const TKelpColorTable& premultiply = TKelpColors::PremultiplyTable();
  for (LONG y = area.top; y < area.bottom; ++y) {
    TKelpPixel32* pixel = dib->Pixels() + ptrdiff_t(y) * dib->Width() + area.left;
    for (TKelpPixel32* end = pixel + (area.right - area.left); pixel != end; ++pixel) {
      // A black pixel has no ink and becomes fully transparent, whatever its alpha byte held
      // before.
      if ((pixel->B | pixel->G | pixel->R) == 0) {
        *pixel = TKelpPixel32{};
        continue;
      }
      // The weights add up to 256, so the sum is coverage times 256, plus 128 for rounding. White
      // gives 65408; times an opaque alpha of 255 and shifted by 16 bits, that is 254. The largest
      // product is below 2^24 and fits in 32 bits.
      const uint32_t luminance = 77u * gamma[pixel->R] + 151u * gamma[pixel->G] + 28u * gamma[pixel->B] + 128u;
      const uint8_t alpha = static_cast<uint8_t>((color.A * luminance) >> 16);
      *pixel =
          TKelpPixel32{premultiply(color.B, alpha), premultiply(color.G, alpha), premultiply(color.R, alpha), alpha};
    }
  }
}

// Divides by 10 and rounds to the nearest whole number, with halves going to the even one: 15 and
// 25 both give 2, 26 gives 3 and 5 gives 0.
int kpTextShadowBlurRadius(int blur) noexcept {
  const int quotient = blur / 10;
  const int remainder = blur % 10;
  return remainder > 5 || (remainder == 5 && quotient % 2 != 0) ? quotient + 1 : quotient;
}

void kpTextShadowBlur(TKelpBaseDib* dib, const TKelpFontShadow* shadow) {
  if (shadow->GetBlur() < 1)
    return;
  TKelpBlurFilter* filter = kpTextShadowBlurFilter();
  // The filter is shared, so its radius is set anew for each shadow.
  filter->SetRadius(kpTextShadowBlurRadius(shadow->GetBlur()));
  filter->Apply(dib);
}

void kpTextLayoutDrawAlphaText(const wchar_t* text, int count, int width, int height, TKelpFont* font,
                               const TKelpTextLayoutAlphaTextDrawStep& drawStep) {
  if (width < 1 || height < 1)
    return;
  // A fully transparent colour returns before the scratch DIB is touched, and drawStep is not
  // called.
  const TKelpPixel32 color = TKelpPixel32::Create(TextColorOf(font), font->ColorAlpha());
  if (color.A == 0)
    return;
  // The DIB only grows: making a DIB section and its DC for every word's size would cost far
  // more than the word itself. Each word uses its part at the top left, cleared first. Growing
  // in both directions stops at a bound, beyond which the DIB takes the word's own size.
  TKelpDib* dib = ScratchDib();
  // Each side grows by itself: a 100 x 20 DIB and a 60 x 30 word give 100 x 30. With a 2000 x 20
  // DIB and a 10 x 600 word the product of 1200000 exceeds the bound of 1048576, so the DIB
  // shrinks to 10 x 600. The product is taken in 64 bits because two large int sides could
  // overflow.
  if (width > dib->Width() || height > dib->Height()) {
    int newWidth = std::max(width, dib->Width());
    int newHeight = std::max(height, dib->Height());
    if (int64_t(newWidth) * newHeight > kMaxGrownScratchPixels) {
      newWidth = width;
      newHeight = height;
    }
    dib->Resize(newWidth, newHeight);
  }
  const RECT part{0, 0, width, height};
  // Remains of an earlier word would otherwise count as coverage in this one.
  dib->ResetRect(part);
  TCanvas* canvas = dib->GetCanvas();
  // Taking the font again for every word would select it into the DC anew each time, which costs
  // more than drawing the word. The ink is white whatever font came first: the scratch canvas's
  // own font may already be the one asked for, and its black would colour nothing.
  if (!SameLogFont(canvas->Font(), font))
    kpCanvasSetFont(canvas, font);
  if (canvas->Font()->Color() != clWhite)
    canvas->Font()->SetColor(clWhite);
  // A filled text background would be read as ink by the colorizing step.
  canvas->Brush()->SetStyle(bsClear);
  kpTextOut(canvas, 0, 0, text, count, &part);
  // The text must have reached the pixels before they are read below.
  GdiFlush();
  kpTextColorizePart(dib, part, color);
  // The DIB is lent for this call only: the next word overwrites the same part, so drawStep must
  // be done with the pixels when it returns.
  drawStep(dib, part);
}

TKelpBlurFilter* kpTextShadowBlurFilter() {
  if (!GShadowBlurFilter)
    GShadowBlurFilter = MakeOwned<TKelpBlurFilter>();
  return GShadowBlurFilter.get();
}

// May be called when nothing was made yet. Later drawing simply makes both objects again.
void kpTextLayoutFreePaintState() noexcept {
  GShadowBlurFilter.reset();
  GScratchDib.reset();
}
