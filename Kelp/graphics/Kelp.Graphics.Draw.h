#pragma once
// Simple shapes drawn with GDI on a canvas or DC: solid and checkered fills, frames with chosen
// borders, the focus rectangle, the arrow glyph, and stretched or tiled copies between DCs.
//
// Whatever a routine changes in a DC for its own drawing (clip region, brush origin) is put back
// when it ends, also when it raises. Routines that take a canvas use its DC, which the canvas
// makes when it has none: they raise what TCanvas::Handle raises (EInvalidOperation,
// EOutOfResources); the routines on DCs raise EOutOfResources where they make a GDI object and
// GDI refuses. Main thread only.
#include "Kelp.Geometry.h"
#include "Platform.Graphics.h"

// ---- Fills and frames ---------------------------------------------------------------------

// Nothing for clNone; otherwise the canvas's brush becomes solid in Color and fills Rect.
void kpFillRect(TCanvas* canvas, const RECT& rect, TColor color);
// Fills Rect with a checkerboard of CellSize square cells anchored at Rect's top left, whose
// top-left cell has Color2 and its neighbours Color1. Nothing for a CellSize below 1.
void kpFillRectWithPattern(HDC dc, const RECT& rect, TColor color1, TColor color2, int cellSize);
// Fills the bands of Thickness along the chosen Borders of Rect, inside it, with kpFillRect;
// nothing for clNone.
void kpDrawFrameBorders(TCanvas* canvas, const RECT& rect, TColor color, TKelpBorders borders, int thickness);
void kpDrawFrame(TCanvas* canvas, const RECT& rect, TColor color, int thickness);
// A dotted 1-pixel frame along Rect's edge whose top-left pixel has Color, its neighbours the
// colour found at that pixel. clDefault is the canvas font's colour (the system's window text
// colour when that is clDefault too); clNone draws nothing.
void kpDrawFocusRect(TCanvas* canvas, const RECT& rect, TColor color);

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

// ---- Blits between device contexts --------------------------------------------------------

// StretchBlt with SRCCOPY; nothing when GDI refuses.
void kpStretchBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect);
// Covers DestRect with copies of SourceRect, row by row from its top left, the last row and
// column cut at DestRect's edge. Nothing when either rectangle is empty or DestRect is not
// visible on DestDC.
void kpTileBlt(HDC destDC, HDC sourceDC, const RECT& destRect, const RECT& sourceRect);
