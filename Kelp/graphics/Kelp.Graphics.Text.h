#pragma once
// Measuring and drawing plain text on a canvas with the canvas's current font: sizes, single
// lines with alignment and end ellipsis, and text with a highlighted range.
//
// Measured widths carry one correction: under Wine, and for an italic font, a text is drawn
// wider than GetTextExtentPoint32 says, so every width measured here (and every DT_CALCRECT
// rectangle) grows by half the font's average character width.
//
// Each routine uses the canvas's DC, which the canvas makes when it has none: they raise what
// TCanvas::Handle raises (EInvalidOperation, EOutOfResources) and nothing else. Main thread only.
#include "Platform.Graphics.h"

#include <string>

// The ellipsis that shortened texts end with.
constexpr wchar_t kpEllipsis = L'\u2026';

// The size of the first Length characters of Text; (0, 0) when Length is 0 or less.
SIZE kpTextSizeBuffer(TCanvas* canvas, const wchar_t* text, int length);
SIZE kpTextSize(TCanvas* canvas, const std::wstring& text);
// The height of "Qq".
int kpTextHeight(TCanvas* canvas);
// The same measures with Font taken by the measuring canvas.
SIZE kpFontTextSize(TFont* font, const std::wstring& text);
int kpFontTextHeight(TFont* font);

// DrawText of Text into Rect with Flags; with DT_CALCRECT, Rect.Right then takes the width
// correction. DT_MODIFYSTRING is never passed on: Text is not written to.
void kpDrawText(TCanvas* canvas, RECT& rect, const std::wstring& text, UINT flags);
// The size of Text broken into lines at word ends within MaxWidth (none when 0 or less).
SIZE kpTextSizeMultiline(TCanvas* canvas, const std::wstring& text, int maxWidth);

// ExtTextOut of Length characters at (X, Y), clipped to ClipRect when it is given.
void kpTextOut(TCanvas* canvas, int x, int y, const wchar_t* text, int length, const RECT* clipRect);
void kpTextOutString(TCanvas* canvas, int x, int y, const std::wstring& text, const RECT* clipRect);

// Shortens Text to fit MaxWidth: when it is wider than MaxWidth (TextSize.cx, measured before),
// Text becomes the characters that fit beside an ellipsis followed by the ellipsis, TextSize its
// new size. Returns the number of Text's own characters kept (the whole length when it fits).
int kpTextEllipsize(TCanvas* canvas, std::wstring& text, SIZE& textSize, int maxWidth);

// Draws Text aligned in Rect, clipped to it: nothing for an empty text or an invisible Rect.
// With WordWrap, or for a text with a carriage return, DrawText draws it (broken at word ends
// only with WordWrap, else as one line); otherwise it is one line at its aligned origin, cut
// with an ellipsis to Rect's width with EndEllipsis. PreventTopLeftExceed keeps that origin
// inside Rect's top left when the text is larger than Rect.
void kpTextDraw(TCanvas* canvas, const std::wstring& text, const RECT& rect, TAlignment horzAlignment,
                TVerticalAlignment vertAlignment, bool endEllipsis, bool preventTopLeftExceed, bool wordWrap);
// Draws Text as one line like kpTextDraw (origin kept inside Rect), with the characters from
// HighlightStart (counted from 0) up to HighlightFinish on a HighlightColor field in
// HighlightTextColor. The bounds are cut to the text; an empty range draws plain text. The
// field's edges are where GDI places those characters in the line: the widths of the characters
// before them, without the width correction.
void kpTextDrawHighlight(TCanvas* canvas, const std::wstring& text, const RECT& rect, TAlignment horzAlignment,
                         TVerticalAlignment vertAlignment, bool endEllipsis, int highlightStart, int highlightFinish,
                         TColor highlightColor, TColor highlightTextColor);

// The canvas font's colour for a scope: Color while it lives, the old colour again at its end.
class TKelpFontColorScope {
public:
  TKelpFontColorScope(TCanvas* canvas, TColor color) : FFont(canvas->Font()), FSaved(FFont->Color()) {
    FFont->SetColor(color);
  }
  ~TKelpFontColorScope() { FFont->SetColor(FSaved); }
  TKelpFontColorScope(const TKelpFontColorScope&) = delete;
  TKelpFontColorScope& operator=(const TKelpFontColorScope&) = delete;

private:
  TFont* FFont;
  TColor FSaved;
};
