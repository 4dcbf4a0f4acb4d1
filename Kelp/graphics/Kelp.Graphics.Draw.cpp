/*
 * Fills, frames, arrows and tiled blits, painted on a canvas or directly on a device context.
 * Plain colours go through GDI brushes, while colours with alpha go through one shared paint
 * canvas, opened and closed by a scope object around each operation. The frame routines are fills
 * too: they cut the inside out of the clip region and then fill the whole rectangle. The alpha
 * routines therefore need the graphics services running. Clip and brush-origin changes are undone
 * by scope objects, except in the colour preview, which deliberately leaves its area excluded.
 */
#include "Kelp.Graphics.Draw.h"

#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Graphics.Ex.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "Kelp.Math.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The brush origin of a DC for a scope.
class TBrushOriginScope {
public:
  // SetBrushOrgEx hands back the previous origin in FSaved, which the destructor puts back, so the
  // DC must outlive this object.
  TBrushOriginScope(HDC dc, POINT origin) noexcept : FDC(dc) { SetBrushOrgEx(dc, origin.x, origin.y, &FSaved); }
  ~TBrushOriginScope() { SetBrushOrgEx(FDC, FSaved.x, FSaved.y, nullptr); }
  TBrushOriginScope(const TBrushOriginScope&) = delete;
  TBrushOriginScope& operator=(const TBrushOriginScope&) = delete;

private:
  HDC FDC;
  POINT FSaved{};
};

// Painting on a canvas through the shared paint canvas, from the scope's start to its end.
class TSharedPaint {
public:
  // SharedRender runs first and may throw. BeginPaintCanvas is then never reached and the
  // destructor does not run, so EndPaint is not called for a paint that never began.
  explicit TSharedPaint(TCanvas* canvas) : FRender(SharedRender()) { FRender->BeginPaintCanvas(canvas); }
  ~TSharedPaint() { FRender->EndPaint(); }
  TSharedPaint(const TSharedPaint&) = delete;
  TSharedPaint& operator=(const TSharedPaint&) = delete;

  TKelp2DRender* Render() const noexcept { return FRender; }
  TKelp2DRender* operator->() const noexcept { return FRender; }

private:
  TKelp2DRender* FRender;

  static TKelp2DRender* SharedRender() {
    TKelp2DRender* render = kpGdiplusPaintCanvas();
    if (render == nullptr)
      throw EInvalidOperation(L"The shared paint canvas exists only while the graphics services run");
    return render;
  }
};

void FillRectangle(TKelp2DRender* render, const RECT& rect, TAlphaColor color) {
  render->FillRectangle(float(rect.left), float(rect.top), float(rect.right), float(rect.bottom), color);
}

// Fill fills Rect with the clip region narrowed to the bands of Thickness along Borders.
template <class TFill>
void FillBorders(TCanvas* canvas, const RECT& rect, TKelpBorders borders, int thickness, TFill fill) {
  // For a rectangle of (0, 0, 10, 10), thickness 1 and all borders, the inner part is (1, 1, 9,
  // 9), and excluding it leaves a ring one pixel wide. Because Fill paints the ring in one go, a
  // translucent colour is blended once at the corners, where four separate strips could overlap
  // and look darker.
  HDC dc = canvas->Handle();
  TKelpSavedClipRegion savedClip(dc);
  RECT inner = rect;
  kpRectDeflateBordersBy(inner, thickness, borders);
  kpExcludeClipRect(dc, inner);
  fill();
}

// A packed 24-bit DIB of 2 x 2 cells: Top-left and bottom-right cells in Color2, the others in
// Color1.
std::vector<uint8_t> CheckerPattern(TColor color1, TColor color2, int cellSize) {
  const int side = 2 * cellSize;
  // DIB rows must start on a four-byte boundary. With cells of 1 the side is 2 pixels, so the 6
  // bytes of a row are rounded up to 8.
  const int stride = (side * 3 + 3) & ~3;
  std::vector<uint8_t> packed(sizeof(BITMAPINFOHEADER) + size_t(stride) * size_t(side));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = side;
  header.biHeight = -side;  // top-down
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  // A packed DIB is the header with the pixels right behind it. At 24 bits there is no colour
  // table between them.
  std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof(header), packed.begin());
  const COLORREF colors[2] = {COLORREF(ColorToRGB(color1)), COLORREF(ColorToRGB(color2))};
  uint8_t* bits = packed.data() + sizeof(header);
  for (int y = 0; y < side; ++y) {
    uint8_t* pixel = bits + size_t(y) * size_t(stride);
    for (int x = 0; x < side; ++x, pixel += 3) {
      // The two tests agree in the top-left cell (both true) and in the bottom-right one (both
      // false), which picks Color2. They differ in the other two cells.
      const COLORREF color = colors[(x < cellSize) == (y < cellSize) ? 1 : 0];
      // A 24-bit DIB stores blue first, then green, then red.
      pixel[0] = GetBValue(color);
      pixel[1] = GetGValue(color);
      pixel[2] = GetRValue(color);
    }
  }
  return packed;
}

// Calls Line for each line of the arrow, from the back of its box to the tip; false for an
// unknown kind.
template <class TLine>
bool ForEachArrowLine(const RECT& rect, int kind, int dpi, TLine line) {
  const SIZE size = kpGetArrowSize(kind, dpi);
  if (size.cx == 0)
    return false;
  RECT box = rect;
  kpRectCenter(box, size);
  // One line per pixel of the arrow's depth, matching kpGetArrowSize. At 96 DPI a right arrow has
  // a box of 4 x 7 and four lines, whose heights are 7, 5, 3 and 1 because each step trims one
  // pixel at both ends.
  const int count = kpMulDiv(3, dpi, 96) + 1;
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case kpArrowRight:
        line(RECT{box.left + i, box.top + i, box.left + i + 1, box.bottom - i});
        break;
      case kpArrowLeft:
        line(RECT{box.right - i - 1, box.top + i, box.right - i, box.bottom - i});
        break;
      case kpArrowDown:
        line(RECT{box.left + i, box.top + i, box.right - i, box.top + i + 1});
        break;
      default:  // kpArrowUp
        line(RECT{box.left + i, box.bottom - i - 1, box.right - i, box.bottom - i});
        break;
    }
  }
  return true;
}

}  // namespace

// ---- Fills and frames ----------------------------------------------------------------------

void kpFillRect(TCanvas* canvas, const RECT& rect, TColor color) {
  if (color == clNone)
    return;
  // A clear brush would fill nothing.
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(color);
  canvas->FillRect(rect);
}

// A colour that is not valid paints nothing, and the paint canvas is not touched. A radius below 1
// takes the plain rectangle path, so only rounded corners pay for a path and smoothing.
void kpFillRectAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int cornerRadius) {
  if (!color.IsValid())
    return;
  TSharedPaint paint(canvas);
  if (cornerRadius < 1) {
    FillRectangle(paint.Render(), rect, color);
    return;
  }
  TOwned<TKelp2DRenderPath> path(paint->CreatePath());
  const float radius = float(cornerRadius);
  path->AddRoundRect(TKelpRectF{float(rect.left), float(rect.top), float(rect.right), float(rect.bottom)}, radius,
                     radius);
  paint->SetGeometrySmoothing(TKelpRenderSmoothing::HighQuality);
  paint->SetPixelOffset(TKelpRenderPixelOffset::Half);
  paint->FillPath(path.get(), color);
}

// clNone on one side gives a solid fill of the other colour, and clNone on both paints nothing,
// since kpFillRect ignores it. Solid fills stay in GDI; only a real gradient needs the shared
// paint canvas.
void kpFillRectGradient(TCanvas* canvas, const RECT& rect, TColor color1, TColor color2, bool vertical) {
  if (color1 == clNone || color1 == color2)
    kpFillRect(canvas, rect, color2);
  else if (color2 == clNone)
    kpFillRect(canvas, rect, color1);
  else
    kpFillRectGradientAlpha(canvas, rect, TAlphaColor::FromColor(color1, 255), TAlphaColor::FromColor(color2, 255),
                            vertical);
}

void kpFillRectGradientAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color1, TAlphaColor color2,
                             bool vertical) {
  // When both colours are invalid this branch is taken as well, and kpFillRectAlpha then returns
  // without painting.
  if (color1 == color2 || !color1.IsValid()) {
    kpFillRectAlpha(canvas, rect, color2, 0);
  } else if (!color2.IsValid()) {
    kpFillRectAlpha(canvas, rect, color1, 0);
  } else {
    TSharedPaint paint(canvas);
    paint->FillRectangleByGradient(rect, color1, color2, vertical);
  }
}

void kpFillRectWithPattern(HDC dc, const RECT& rect, TColor color1, TColor color2, int cellSize) {
  if (cellSize < 1 || IsRectEmpty(&rect))
    return;
  // The pattern starts at Rect's top left, so cells beyond Rect's size look the same as cells of
  // its size: the pattern need not be larger than that.
  cellSize = std::min<int>(cellSize, std::max(rect.right - rect.left, rect.bottom - rect.top));
  // The brush gets the colours as RGB values, which is why it is created with DIB_RGB_COLORS.
  // Clamping the cell size above also bounds the memory that this buffer takes.
  const std::vector<uint8_t> pattern = CheckerPattern(color1, color2, cellSize);
  TGdiObject<HBRUSH> brush(CreateDIBPatternBrushPt(pattern.data(), DIB_RGB_COLORS));
  if (!brush)
    OutOfResourcesError();
  // The brush origin is in device units, Rect in the DC's logical ones.
  POINT windowOrigin{};
  GetWindowOrgEx(dc, &windowOrigin);
  TBrushOriginScope origin(dc, POINT{rect.left - windowOrigin.x, rect.top - windowOrigin.y});
  FillRect(dc, &rect, brush.Get());
}

// Rect is filled whole; the clip set by FillBorders keeps the colour to the chosen bands.
void kpDrawFrameBorders(TCanvas* canvas, const RECT& rect, TColor color, TKelpBorders borders, int thickness) {
  if (color != clNone)
    FillBorders(canvas, rect, borders, thickness, [&] { kpFillRect(canvas, rect, color); });
}

void kpDrawFrame(TCanvas* canvas, const RECT& rect, TColor color, int thickness) {
  kpDrawFrameBorders(canvas, rect, color, kpAllBorders, thickness);
}

// The clip is narrowed on the DC before kpFillRectAlpha opens its paint scope, so keep that order.
void kpDrawFrameBordersAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, TKelpBorders borders,
                             int thickness) {
  if (color.IsValid())
    FillBorders(canvas, rect, borders, thickness, [&] { kpFillRectAlpha(canvas, rect, color, 0); });
}

void kpDrawFrameAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int thickness) {
  kpDrawFrameBordersAlpha(canvas, rect, color, kpAllBorders, thickness);
}

// The colour's own alpha is dropped: the inside is blended at 100 of 255 and the one-pixel frame
// is drawn opaque. The frame comes second, so it covers the fill's edge.
void kpDrawSelectionRect(TCanvas* canvas, const RECT& rect, TAlphaColor color) {
  if (IsRectEmpty(&rect))
    return;
  kpFillRectAlpha(canvas, rect, TAlphaColor::FromColor(color.ToColor(), 100), 0);
  kpDrawFrameAlpha(canvas, rect, TAlphaColor::FromColor(color.ToColor(), 255), 1);
}

// Two rings of one pixel, grey then white, surround the sample. For (0, 0, 20, 20) the sample
// itself covers (2, 2, 18, 18).
void kpDrawColorPreview(TCanvas* canvas, const RECT& rect, TAlphaColor color) {
  constexpr TColor frameGrey = 0x808080;
  RECT area = rect;
  kpDrawFrame(canvas, area, frameGrey, 1);
  InflateRect(&area, -1, -1);
  kpDrawFrame(canvas, area, clWhite, 1);
  InflateRect(&area, -1, -1);
  // The default colour has no fixed value to show, so a question mark on white takes the place of
  // a sample.
  if (color.IsDefault()) {
    kpFillRect(canvas, area, clWhite);
    TKelpFontColorScope textColor(canvas, frameGrey);
    kpTextDraw(canvas, L"?", area, taCenter, taVerticalCenter, false, false, false);
    kpMakeGdiDrawnOpaque(canvas, rect);
  } else {
    kpFillRectWithPattern(canvas->Handle(), area, clWhite, 0xBFBFBF, 4);
    kpMakeGdiDrawnOpaque(canvas, rect);  // the colour is blended over the checkerboard
    kpFillRectAlpha(canvas, area, color, 0);
  }
  // Undoes the two deflations, so the whole preview is excluded from the clip. This outlasts the
  // call: what the caller paints next on this DC, such as a background, leaves the preview alone.
  InflateRect(&area, 2, 2);
  kpExcludeClipRect(canvas->Handle(), area);
}

void kpDrawFocusRect(TCanvas* canvas, const RECT& rect, TColor color) {
  // clDefault follows the canvas font's colour, with clWindowText as the fallback. The test for
  // clNone comes afterwards so that it also covers the resolved colour.
  if (color == clDefault)
    color = kpResolveColor(canvas->Font()->Color(), clWindowText);
  if (color == clNone)
    return;
  HDC dc = canvas->Handle();
  TKelpSavedClipRegion savedClip(dc);
  RECT inner = rect;
  InflateRect(&inner, -1, -1);
  kpExcludeClipRect(dc, inner);
  // Cells of one pixel make a dotted outline. Its second colour is the pixel already at the top
  // left, read before anything is drawn, so on a plain background only the dots of Color stand
  // out.
  kpFillRectWithPattern(dc, rect, TColor(GetPixel(dc, rect.left, rect.top)), color, 1);
}

// ---- Arrows --------------------------------------------------------------------------------

SIZE kpGetArrowSize(int kind, int dpi) {
  // At 96 DPI n is 3 and a left or right arrow measures 4 x 7; at 192 DPI n is 6 and it measures 7
  // x 13. The long side is always odd, so the tip ends in a single pixel. A width of 0 tells
  // callers that the kind is unknown.
  const int n = kpMulDiv(3, dpi, 96);
  switch (kind) {
    case kpArrowLeft:
    case kpArrowRight:
      return SIZE{n + 1, 2 * n + 1};
    case kpArrowUp:
    case kpArrowDown:
      return SIZE{2 * n + 1, n + 1};
    default:
      return SIZE{0, 0};
  }
}

void kpDrawArrow(TCanvas* canvas, const RECT& rect, TColor color, int kind, int dpi) {
  ForEachArrowLine(rect, kind, dpi, [&](const RECT& line) { kpFillRect(canvas, line, color); });
}

void kpDrawArrowAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int kind, int dpi) {
  if (!color.IsValid() || kpGetArrowSize(kind, dpi).cx == 0)
    return;
  // One paint scope serves all lines of the arrow. The kind was checked before, so no scope is
  // opened for an arrow that has no lines.
  TSharedPaint paint(canvas);
  ForEachArrowLine(rect, kind, dpi, [&](const RECT& line) { FillRectangle(paint.Render(), line, color); });
}

// ---- Blits between device contexts ---------------------------------------------------------

void kpStretchBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect) {
  // The source is scaled whenever the two sizes differ, under the stretch mode already set on the
  // destination DC.
  StretchBlt(destDC, destRect.left, destRect.top, destRect.right - destRect.left, destRect.bottom - destRect.top,
             sourceDC, sourceRect.left, sourceRect.top, sourceRect.right - sourceRect.left,
             sourceRect.bottom - sourceRect.top, SRCCOPY);
}

void kpTileBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect) {
  // Empty rectangles must leave here, because the source's width and height are divisors below.
  if (IsRectEmpty(&destRect) || IsRectEmpty(&sourceRect) || !RectVisible(destDC, &destRect))
    return;
  const int width = sourceRect.right - sourceRect.left;
  const int height = sourceRect.bottom - sourceRect.top;
  // Rounded up so that a partial cell still counts: 100 pixels with tiles of 30 give 4 columns.
  // The last one would reach 120, and the clip to DestRect cuts it off.
  const int columns = kpDivCeil(destRect.right - destRect.left, width);
  const int rows = kpDivCeil(destRect.bottom - destRect.top, height);
  TKelpSavedClipRegion savedClip(destDC);
  if (!kpIntersectClipRect(destDC, destRect))
    return;
  // Only the cells that meet the clip box are copied: the cost follows what is visible.
  RECT visible;
  if (GetClipBox(destDC, &visible) == ERROR)
    visible = destRect;
  // With tiles of 30 from 0 and a visible span of 35 to 70, the first column is 35 / 30 = 1 and
  // the end is 70 / 30 rounded up, 3. Columns 1 and 2 are copied; the end is exclusive.
  const int firstColumn = std::max<int>(0, (visible.left - destRect.left) / width);
  const int lastColumn = std::min(columns, kpDivCeil(visible.right - destRect.left, width));
  const int firstRow = std::max<int>(0, (visible.top - destRect.top) / height);
  const int lastRow = std::min(rows, kpDivCeil(visible.bottom - destRect.top, height));
  for (int row = firstRow; row < lastRow; ++row)
    for (int column = firstColumn; column < lastColumn; ++column)
      BitBlt(destDC, destRect.left + column * width, destRect.top + row * height, width, height, sourceDC,
             sourceRect.left, sourceRect.top, SRCCOPY);
}
