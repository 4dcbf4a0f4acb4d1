/*
 * Measures and draws text through GDI on the canvas's DC. Single-line sizes come from
 * kpTextSizeBuffer, which adds the width correction, so cutting and aligning work with the same
 * widths. A line is measured, cut with an ellipsis if asked, placed by AlignedOrigin and output
 * clipped to its rectangle, while wrapped text and text with a carriage return go to DrawText.
 * Highlighting outputs one line twice, first around the field and then inside it. Placing must
 * follow cutting, because the cut changes the size.
 */
#include "Kelp.Graphics.Text.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Common.h"

#include <algorithm>
#include <climits>

namespace {

// GDI takes its character counts as int, so a longer text is cut to INT_MAX instead of wrapping to
// a wrong count.
int LengthOf(const std::wstring& text) { return int(std::min<size_t>(text.size(), INT_MAX)); }

// What the text extent of the DC's font falls short of the drawn width.
int WidthCorrection(HDC dc) {
  TEXTMETRICW metrics{};
  if (!GetTextMetricsW(dc, &metrics))
    return 0;
  // The division is an integer one: an average width of 7 adds 3 pixels.
  return kpIsWine() || metrics.tmItalic != 0 ? metrics.tmAveCharWidth / 2 : 0;
}

// The width GDI advances over the first Length characters, without the correction: where a
// character inside a drawn line starts.
int AdvanceWidth(HDC dc, const wchar_t* text, int length) {
  SIZE size{0, 0};
  // Length 0 leaves the width at 0, so a highlight from the first character starts exactly at the
  // line's origin.
  if (length > 0)
    GetTextExtentPoint32W(dc, text, length, &size);
  return size.cx;
}

UINT HorzFlags(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify:
      return DT_RIGHT;
    case taCenter:
      return DT_CENTER;
    default:
      return DT_LEFT;
  }
}

// DrawText honours DT_VCENTER and DT_BOTTOM only together with DT_SINGLELINE.
UINT VertFlags(TVerticalAlignment alignment) {
  switch (alignment) {
    case taAlignBottom:
      return DT_BOTTOM;
    case taVerticalCenter:
      return DT_VCENTER;
    default:
      return DT_TOP;
  }
}

// Where a one-line text of Size starts in Rect; division truncates toward zero.
POINT AlignedOrigin(const RECT& rect, SIZE size, TAlignment horzAlignment, TVerticalAlignment vertAlignment,
                    bool preventTopLeftExceed) {
  // Centring 31 pixels between 10 and 110 gives (10 + 110 - 31) / 2 = 44. A text larger than Rect
  // gets an origin before it: 31 pixels between 0 and 20 give -11 / 2 = -5.
  POINT origin{rect.left, rect.top};
  if (horzAlignment == taRightJustify)
    origin.x = rect.right - size.cx;
  else if (horzAlignment == taCenter)
    origin.x = (rect.left + rect.right - size.cx) / 2;
  if (vertAlignment == taAlignBottom)
    origin.y = rect.bottom - size.cy;
  else if (vertAlignment == taVerticalCenter)
    origin.y = (rect.top + rect.bottom - size.cy) / 2;
  // Raises such a -5 to 0, so the start of an oversized text stays visible and clipping takes its
  // end.
  if (preventTopLeftExceed) {
    origin.x = std::max(origin.x, rect.left);
    origin.y = std::max(origin.y, rect.top);
  }
  return origin;
}

}  // namespace

SIZE kpTextSizeBuffer(TCanvas* canvas, const wchar_t* text, int length) {
  if (length <= 0)
    return SIZE{0, 0};
  HDC dc = canvas->Handle();
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text, length, &size);
  size.cx += WidthCorrection(dc);
  return size;
}

SIZE kpTextSize(TCanvas* canvas, const std::wstring& text) {
  return kpTextSizeBuffer(canvas, text.data(), LengthOf(text));
}

int kpTextHeight(TCanvas* canvas) { return kpTextSize(canvas, L"Qq").cy; }

SIZE kpFontTextSize(TFont* font, const std::wstring& text) {
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  // The font must be set first, since kpTextSize measures with whatever font the canvas holds.
  canvas->AssignFont(font);
  return kpTextSize(canvas, text);
}

int kpFontTextHeight(TFont* font) { return kpFontTextSize(font, L"Qq").cy; }

void kpDrawText(TCanvas* canvas, RECT& rect, const std::wstring& text, UINT flags) {
  HDC dc = canvas->Handle();
  // DT_MODIFYSTRING would write the shortened text, up to four characters past its end, into a
  // buffer that is not ours to change.
  flags &= ~UINT(DT_MODIFYSTRING);
  DrawTextW(dc, text.data(), LengthOf(text), &rect, flags);
  // Only DT_CALCRECT makes Rect a measured result; otherwise it is the caller's layout rectangle
  // and must keep its width.
  if ((flags & DT_CALCRECT) != 0)
    rect.right += WidthCorrection(dc);
}

SIZE kpTextSizeMultiline(TCanvas* canvas, const std::wstring& text, int maxWidth) {
  // 65535 stands in for "no limit". The bottom of 2 is only a start value, which DT_CALCRECT
  // replaces with the height of the broken lines.
  RECT rect{0, 0, maxWidth > 0 ? maxWidth : 65535, 2};
  kpDrawText(canvas, rect, text, DT_CALCRECT | DT_WORDBREAK);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void kpTextOut(TCanvas* canvas, int x, int y, const wchar_t* text, int length, const RECT* clipRect) {
  // A negative length becomes 0 before the cast, as -1 would turn into a count of over four
  // billion.
  ExtTextOutW(canvas->Handle(), x, y, clipRect != nullptr ? ETO_CLIPPED : 0, clipRect, text,
              UINT(std::max(length, 0)), nullptr);
}

void kpTextOutString(TCanvas* canvas, int x, int y, const std::wstring& text, const RECT* clipRect) {
  kpTextOut(canvas, x, y, text.data(), LengthOf(text), clipRect);
}

int kpTextEllipsize(TCanvas* canvas, std::wstring& text, SIZE& textSize, int maxWidth) {
  // TextSize must come from the same canvas and font, or this comparison decides wrongly.
  if (maxWidth >= textSize.cx || text.empty())
    return LengthOf(text);
  const wchar_t ellipsis[] = {kpEllipsis};
  // With MaxWidth 100 and an ellipsis of 12, the characters get 88 pixels. When not even the
  // ellipsis fits, they get 0 and the text becomes the ellipsis alone, which may still be wider
  // than MaxWidth.
  const int available = std::max<int>(0, maxWidth - kpTextSizeBuffer(canvas, ellipsis, 1).cx);
  int fit = 0;
  SIZE ignored{};
  GetTextExtentExPointW(canvas->Handle(), text.data(), LengthOf(text), available, &fit, nullptr, &ignored);
  // Keeps the count within the text, so that resize can only shorten it.
  fit = std::clamp(fit, 0, LengthOf(text));
  text.resize(size_t(fit));
  text += kpEllipsis;
  textSize = kpTextSize(canvas, text);
  return fit;
}

void kpTextDraw(TCanvas* canvas, const std::wstring& text, const RECT& rect, TAlignment horzAlignment,
                TVerticalAlignment vertAlignment, bool endEllipsis, bool preventTopLeftExceed, bool wordWrap) {
  if (text.empty() || !kpRectVisible(canvas, rect))
    return;
  if (wordWrap || text.find(L'\r') != std::wstring::npos) {
    RECT target = rect;
    UINT flags = HorzFlags(horzAlignment) | VertFlags(vertAlignment);
    if (endEllipsis)
      flags |= DT_END_ELLIPSIS;
    // DT_SINGLELINE keeps DrawText from breaking the line at the carriage return.
    flags |= wordWrap ? DT_WORDBREAK : DT_SINGLELINE;
    kpDrawText(canvas, target, text, flags);
    return;
  }
  // The origin is Rect's own corner here, so the text needs no measuring.
  if (horzAlignment == taLeftJustify && vertAlignment == taAlignTop && !endEllipsis) {
    kpTextOutString(canvas, rect.left, rect.top, text, &rect);
    return;
  }
  std::wstring line = text;
  SIZE size = kpTextSize(canvas, line);
  if (endEllipsis)
    kpTextEllipsize(canvas, line, size, rect.right - rect.left);
  const POINT origin = AlignedOrigin(rect, size, horzAlignment, vertAlignment, preventTopLeftExceed);
  kpTextOutString(canvas, origin.x, origin.y, line, &rect);
}

void kpTextDrawHighlight(TCanvas* canvas, const std::wstring& text, const RECT& rect, TAlignment horzAlignment,
                         TVerticalAlignment vertAlignment, bool endEllipsis, int highlightStart, int highlightFinish,
                         TColor highlightColor, TColor highlightTextColor) {
  highlightStart = std::clamp(highlightStart, 0, LengthOf(text));
  highlightFinish = std::clamp(highlightFinish, 0, LengthOf(text));
  // Also catches a finish before the start, and a range wholly past the end: 12 to 15 in a text of
  // 10 becomes 10 to 10.
  if (highlightStart >= highlightFinish) {
    kpTextDraw(canvas, text, rect, horzAlignment, vertAlignment, endEllipsis, false, false);
    return;
  }
  std::wstring line = text;
  SIZE size = kpTextSize(canvas, line);
  if (endEllipsis)
    highlightFinish = std::min(highlightFinish, kpTextEllipsize(canvas, line, size, rect.right - rect.left));
  const POINT origin = AlignedOrigin(rect, size, horzAlignment, vertAlignment, true);
  HDC dc = canvas->Handle();
  // The field spans Rect's full height. With the origin at 20 and widths of 24 and 56 before the
  // two bounds, it runs from 44 to 76.
  const RECT highlight{origin.x + AdvanceWidth(dc, line.data(), highlightStart), rect.top,
                       origin.x + AdvanceWidth(dc, line.data(), highlightFinish), rect.bottom};
  {
    // This scope must close before the second pass, which draws into the very area excluded here.
    TKelpSavedClipRegion savedClip(dc);
    kpExcludeClipRect(dc, highlight);
    kpTextOutString(canvas, origin.x, origin.y, line, &rect);
  }
  TKelpClippedDraw clipped(canvas, highlight);
  if (!clipped.Active())
    return;
  kpFillRect(canvas, highlight, highlightColor);
  TKelpFontColorScope textColor(canvas, highlightTextColor);
  // The whole line is output again at the same origin, not just the highlighted part, so the
  // characters meet those of the first pass at the field's edges.
  kpTextOutString(canvas, origin.x, origin.y, line, &rect);
}
