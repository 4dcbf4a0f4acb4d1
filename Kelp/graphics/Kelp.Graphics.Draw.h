#pragma once
// Simple shapes drawn on a canvas or DC: solid, alpha, gradient and checkered fills, frames with
// chosen borders, the selection and focus rectangles, the colour swatch, the arrow glyph, and
// stretched or tiled copies between DCs. The alpha routines paint through the shared paint canvas
// (kpGdiplusPaintCanvas, Kelp.Graphics.Ex.Gdip.h), everything else with GDI.
//
// Whatever a routine changes in a DC for its own drawing (clip region, brush origin) is put back
// when it ends, also when it raises. Routines that take a canvas use its DC, which the canvas
// makes when it has none: they raise what TCanvas::Handle raises (EInvalidOperation,
// EOutOfResources); the routines on DCs raise EOutOfResources where they make a GDI object and
// GDI refuses. The alpha routines raise EInvalidOperation outside the graphics services (no
// shared paint canvas) and what the paint canvas raises (EGdipException). Main thread only.
#include "Kelp.Geometry.h"
#include "Kelp.Graphics.h"
#include "Platform.Graphics.h"

// ---- Fills and frames ---------------------------------------------------------------------

// Nothing for clNone; otherwise the canvas's brush becomes solid in Color and fills Rect.
void kpFillRect(TCanvas* canvas, const RECT& rect, TColor color);
// Nothing unless Color is valid; otherwise Rect filled with Color over what is there, with
// smoothed corners of CornerRadius when it is 1 or more.
void kpFillRectAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int cornerRadius);
// A gradient from Color1 to Color2, top to bottom when Vertical, else left to right. clNone on
// one side, or two equal colours, fill solidly with the other.
void kpFillRectGradient(TCanvas* canvas, const RECT& rect, TColor color1, TColor color2, bool vertical);
// The same for alpha colours: an invalid side, or two equal colours, fill with the other.
void kpFillRectGradientAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color1, TAlphaColor color2,
                             bool vertical);
// Fills Rect with a checkerboard of CellSize square cells anchored at Rect's top left, whose
// top-left cell has Color2 and its neighbours Color1. Nothing for a CellSize below 1.
void kpFillRectWithPattern(HDC dc, const RECT& rect, TColor color1, TColor color2, int cellSize);
// Fills the bands of Thickness along the chosen Borders of Rect, inside it, with kpFillRect;
// nothing for clNone.
void kpDrawFrameBorders(TCanvas* canvas, const RECT& rect, TColor color, TKelpBorders borders, int thickness);
void kpDrawFrame(TCanvas* canvas, const RECT& rect, TColor color, int thickness);
// The same bands with kpFillRectAlpha; nothing unless Color is valid.
void kpDrawFrameBordersAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, TKelpBorders borders,
                             int thickness);
void kpDrawFrameAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int thickness);
// The rubber band: Rect filled with Color's RGB at alpha 100 and framed, 1 pixel, with it opaque.
// Nothing for an empty Rect.
void kpDrawSelectionRect(TCanvas* canvas, const RECT& rect, TAlphaColor color);
// A dotted 1-pixel frame along Rect's edge whose top-left pixel has Color, its neighbours the
// colour found at that pixel. clDefault is the canvas font's colour (the system's window text
// colour when that is clDefault too); clNone draws nothing.
void kpDrawFocusRect(TCanvas* canvas, const RECT& rect, TColor color);

// The colour swatch: a grey and inside it a white 1-pixel frame around, for Default, a white
// field with a grey "?", else Color over a white and light grey checkerboard of 4-pixel cells.
// Rect is then excluded from the canvas's clip region, so later painting leaves it alone. On a
// DIB the swatch is opaque (its GDI-drawn pixels are made so before the colour is blended on).
void kpDrawColorPreview(TCanvas* canvas, const RECT& rect, TAlphaColor color);

// ---- Arrows -------------------------------------------------------------------------------

// Arrow kinds: where the tip points.
constexpr int kpArrowLeft = 0;
constexpr int kpArrowRight = 1;
constexpr int kpArrowUp = 2;
constexpr int kpArrowDown = 3;

// For n = MulDiv(3, Dpi, 96): (n + 1) x (2n + 1) for left and right, (2n + 1) x (n + 1) for up
// and down; (0, 0) for any other kind.
SIZE kpGetArrowSize(int kind, int dpi);
// A solid triangle of kpGetArrowSize centred in Rect: n + 1 lines, each one pixel nearer the tip
// and one pixel shorter at both ends than the one before, filled with kpFillRect. Nothing for
// an unknown kind.
void kpDrawArrow(TCanvas* canvas, const RECT& rect, TColor color, int kind, int dpi);
// The same lines in Color over what is there; nothing unless Color is valid.
void kpDrawArrowAlpha(TCanvas* canvas, const RECT& rect, TAlphaColor color, int kind, int dpi);

// ---- Blits between device contexts --------------------------------------------------------

// StretchBlt with SRCCOPY; nothing when GDI refuses.
void kpStretchBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect);
// Covers DestRect with copies of SourceRect, row by row from its top left, the last row and
// column cut at DestRect's edge. Nothing when either rectangle is empty or DestRect is not
// visible on DestDC.
void kpTileBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect);
