#pragma once
// The pixel work behind painted text: white-on-black coverage turned into premultiplied, tinted
// text with alpha, the blur of text shadows, and one word drawn with per-pixel alpha through a
// scratch DIB.
//
// The scratch DIB and the shadows' blur filter are shared by every layout: made on first use,
// freed by kpStopGraphicsServices (kpTextLayoutFreePaintState). Main thread only; they are used
// without a lock.
#include "Kelp.Graphics.h"
#include "Kelp.Graphics.TextLayout.h"

#include <functional>

class TKelpBlurFilter;

// Turns white-on-black text coverage in the colour bytes into Color's text: each pixel whose
// colour bytes are not all 0 gets the alpha of its gamma-corrected luminance times Color's
// alpha and Color's premultiplied bytes at that alpha; every other pixel becomes 0. Color is
// not premultiplied. Nothing for an empty DIB. Raises nothing.
void kpTextColorize(TKelpBaseDib* dib, const TKelpPixel32& color);

// The blur radius of a shadow: Blur / 10, rounded half to even (15 gives 2, 25 gives 2).
int kpTextShadowBlurRadius(int blur) noexcept;
// Blurs the DIB with the shared blur filter at the shadow's radius; nothing for a Blur below 1.
// Raises what making the filter's core raises (EOutOfMemory).
void kpTextShadowBlur(TKelpBaseDib* dib, const TKelpFontShadow* shadow);

// Receives the finished scratch DIB (premultiplied text at the word's size) to blend it onto the
// target.
using TKelpTextLayoutAlphaTextDrawStep = std::function<void(TKelpDib* dib)>;

// Draws Count characters of Text with Font into the scratch DIB resized to Width x Height,
// tinted with the font's colour (clDefault as black) at its ColorAlpha, and hands the DIB to
// DrawStep. Nothing for a Width or Height below 1 or a ColorAlpha of 0. Raises
// ENotEnoughGraphicResources when the DIB cannot be made, and what DrawStep raises.
void kpTextLayoutDrawAlphaText(const wchar_t* text, int count, int width, int height, TKelpFont* font,
                               const TKelpTextLayoutAlphaTextDrawStep& drawStep);

// The shared blur filter of text shadows, made on first use.
TKelpBlurFilter* kpTextShadowBlurFilter();
// Frees the scratch DIB and the blur filter; the graphics stop calls it. Never raises.
void kpTextLayoutFreePaintState() noexcept;
