#pragma once
// Font helpers: the font-cache key, cell heights turned into character heights, DPI-aware font
// heights, and the strong text direction of a character.
#include "Platform.Graphics.h"

#include <string>

// Name, character set, raw height, orientation, pitch and style bits, joined by ",".
std::wstring kpFontGetKey(const TFont* font);
// The character height (negative) of a height of Font: 0 reads the height of the font's handle
// (0 when it cannot be read); a cell height (positive) is measured with the font at 96 DPI on the
// measuring canvas, whose pixels per inch are put back also when measuring raises; a negative
// height is returned as it is. Main thread only. Raises what the canvas raises.
int kpFontGetCharHeight(TFont* font, int height);
// Sets Height, meant for 96 DPI, scaled to TargetDpi (a cell height becomes the character
// height first); unchanged at 96 or for a TargetDpi of 0 or less.
void kpFontSetHeight(TFont* font, int height, int targetDpi);

// The strong direction of a UTF-16 code unit by its bidirectional class: 1 left-to-right (L, LRE,
// LRO), 2 right-to-left (R, AL, RLE, RLO), 0 for every other class.
int kpGetCharDirection(wchar_t ch);
