#pragma once
// Painting a calculated text layout: the painters that walk its rows and send the visible blocks
// to a render, the shadow painter, and the pixel work behind them (white-on-black coverage
// turned into premultiplied, tinted text with alpha, the blur of text shadows, and one word drawn
// with per-pixel alpha through a scratch DIB).
//
// The scratch DIB and the shadows' blur filter are shared by every layout: made on first use,
// freed by kpStopGraphicsServices (kpTextLayoutFreePaintState). Main thread only; they are used
// without a lock.
#include "Kelp.Graphics.h"
#include "Kelp.Graphics.TextLayout.h"

#include <functional>

class TKelpBlurFilter;

// ---- Painters ---------------------------------------------------------------------------------

// Sends the visible blocks of a walk over the rows to a render: backgrounds (DrawBackground),
// text and underlined spaces (DrawContent), or both in one walk. Text colour follows the colour
// and link switches; a walk ends at the first word that starts below the render's clip box.
// Lifecycle: New (construction, then the render takes the font in the text colour and no fill),
// one walk, kpFree. Every operation raises what the render raises.
class TKelpTextLayoutPainter : public TKelpTextLayoutVisualExporter {
  PLATFORM_CLASS(TKelpTextLayoutPainter, TKelpTextLayoutVisualExporter)
public:
  TKelpTextLayoutPainter(TKelpTextLayout* owner, TKelpTextLayoutRender* render, bool drawBackground = true,
                         bool drawContent = true);
  void AfterConstruction() override;

  // The render's clip box at creation; without one the whole coordinate range.
  const RECT& ClipBox() const noexcept { return FClipBox; }

  // Background switches set the render's fill (only while drawing backgrounds).
  bool OnFillColor(TKelpTextLayoutBlockFillColor* block) override;
  bool OnFontColor(TKelpTextLayoutBlockFontColor* block) override;
  // Underlines and colours in the layout's link colour; an explicit colour inside a link wins.
  bool OnHyperlink(TKelpTextLayoutBlockHyperlink* block) override;
  // A space with width inside the clip box: its underline with content, else its background.
  bool OnSpace(TKelpTextLayoutBlockSpace* block) override;
  // A word with visible characters inside the clip box: drawn with content, else its background.
  // False for a word that starts at or below the clip box's bottom.
  bool OnText(TKelpTextLayoutBlockText* block) override;

  // The font takes the innermost colour switch, or the layout's default text colour.
  virtual void UpdateTextColor();

private:
  RECT FClipBox;
  TColor FDefaultTextColor;
  bool FDrawBackground;
  bool FDrawContent;
  bool FHasFill = false;
  TOwned<TKelpTextLayoutValueStack<TColor>> FFillColors;
  TOwned<TKelpTextLayoutValueStack<TColor>> FFontColors;

  bool IsVisible(const RECT& bounds) const noexcept;
};

// Paints the shadow of a layout whose font is a TKelpFont with an assigned shadow: every word in
// white into a DIB over the rows' bounds (grown by the shadow's extents, cut to the target's clip
// box), at each step of the shadow's direction; Finish then blurs it, tints it with the shadow's
// colour and has the target render blend it in.
// Lifecycle: Create, one walk over the rows, Finish, kpFree. Finish is a step of its own because
// blurring and drawing can raise, and freeing never does.
class TKelpTextLayoutShadowPainter : public TKelpTextLayoutVisualExporter {
  PLATFORM_CLASS(TKelpTextLayoutShadowPainter, TKelpTextLayoutVisualExporter)
public:
  // The painter for Owner's rows (already calculated) onto TargetRender (not owned).
  // EInvalidOperation when Owner's font is no TKelpFont; ENotEnoughGraphicResources when the DIB
  // cannot be made.
  static TOwned<TKelpTextLayoutShadowPainter> Create(TKelpTextLayout* owner, TKelpTextLayoutRender* targetRender);
  TKelpTextLayoutShadowPainter(TKelpTextLayout* owner, TKelpTextLayoutRender* targetRender, TOwned<TKelpDib> dib,
                               POINT dibOrigin, TOwned<TKelpTextLayoutRender> dibRender);
  ~TKelpTextLayoutShadowPainter() override;
  void AfterConstruction() override;

  TKelpDib* Dib() const noexcept { return FDib.get(); }
  // Where the DIB's top left lies on the target.
  POINT DibOrigin() const noexcept { return FDibOrigin; }

  // A word with width at every shadow offset: i x the direction's step for i = 1..Size, or all
  // around, every (dx, dy) within Size except dx = dy. True.
  bool OnText(TKelpTextLayoutBlockText* block) override;

  // Blurs and tints the DIB and blends it onto the target at DibOrigin. Raises what the blur and
  // the target render raise.
  void Finish();

private:
  TOwned<TKelpDib> FDib;  // before the render, which draws on the DIB's canvas
  POINT FDibOrigin;
  TOwned<TKelpTextLayoutRender> FDibRender;
  TKelpFontShadow* FShadow;
  POINT FStep;
  int FSteps;
  bool FAllAround;
  TKelpTextLayoutRender* FTargetRender;
};

// ---- Pixel steps ------------------------------------------------------------------------------

// Turns white-on-black text coverage in the colour bytes into Color's text: each pixel whose
// colour bytes are not all 0 gets the alpha of its gamma-corrected luminance times Color's
// alpha and Color's premultiplied bytes at that alpha; every other pixel becomes 0. Color is
// not premultiplied. Nothing for an empty DIB. Raises nothing.
void kpTextColorize(TKelpBaseDib* dib, const TKelpPixel32& color);
// The same for the pixels of Part (cut to the DIB) only.
void kpTextColorizePart(TKelpBaseDib* dib, const RECT& part, const TKelpPixel32& color);

// The blur radius of a shadow: Blur / 10, rounded half to even (15 gives 2, 25 gives 2).
int kpTextShadowBlurRadius(int blur) noexcept;
// Blurs the DIB with the shared blur filter at the shadow's radius; nothing for a Blur below 1.
// Raises what making the filter's core raises (EOutOfMemory).
void kpTextShadowBlur(TKelpBaseDib* dib, const TKelpFontShadow* shadow);

// Receives the scratch DIB and its Part (0, 0, Width, Height) that holds the finished word
// (premultiplied text) to blend onto the target; the DIB may be larger, and outside Part it
// holds whatever earlier words left.
using TKelpTextLayoutAlphaTextDrawStep = std::function<void(TKelpDib* dib, const RECT& part)>;

// Draws Count characters of Text with Font into the top left Width x Height of the scratch DIB
// (which grows to hold it and never shrinks), tinted with the font's colour (clDefault as black)
// at its ColorAlpha, and hands that part to DrawStep. Nothing for a Width or Height below 1 or a
// ColorAlpha of 0. Raises ENotEnoughGraphicResources when the DIB cannot be made, and what
// DrawStep raises.
void kpTextLayoutDrawAlphaText(const wchar_t* text, int count, int width, int height, TKelpFont* font,
                               const TKelpTextLayoutAlphaTextDrawStep& drawStep);

// The shared blur filter of text shadows, made on first use.
TKelpBlurFilter* kpTextShadowBlurFilter();
// Frees the scratch DIB and the blur filter; the graphics stop calls it. Never raises.
void kpTextLayoutFreePaintState() noexcept;
