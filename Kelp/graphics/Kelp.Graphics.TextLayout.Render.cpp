/*
 * Measures words with GDI and draws measured blocks, either straight on a canvas or blended with
 * per-pixel alpha for 32-bit surfaces. Measure leaves one width per character in CharWidths behind
 * a count in element 0; the hit test, the character bounds and the cut work from these numbers
 * alone, and the GDI drawing hands them back as advances. Measuring therefore comes first, with
 * the font that will draw. The 32-bit render keeps the measuring and replaces the drawing; it
 * needs a SetFont before its first word, because it draws with its own copy of the font.
 */
#include "Kelp.Graphics.TextLayout.Render.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.TextLayout.Paint.h"
#include "Kelp.Graphics.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// The characters whose widths CharWidths holds: element 0, never more than the array has.
int MeasuredCount(const TKelpTextLayoutBlockText* block) {
  // Element 0 is clamped to the number of elements behind it, which keeps widths[1] to
  // widths[count] inside the array: a count of 9 in an array of 4 gives 3, a negative one gives 0.
  const std::vector<int>& widths = block->CharWidths;
  if (widths.size() < 2)
    return 0;
  return std::clamp(widths[0], 0, static_cast<int>(widths.size()) - 1);
}

// Index must not be negative. A high half that is the last counted character makes no pair, so
// after a true result the widths of both halves can be read.
bool IsPairAt(const TKelpTextLayoutBlockText* block, int index, int count) {
  return index + 1 < count && IS_HIGH_SURROGATE(block->Text[index]) && IS_LOW_SURROGATE(block->Text[index + 1]);
}

}  // namespace

// ---- Render class -----------------------------------------------------------------------------

const TKelpTextLayoutCanvasRenderClass& TKelpTextLayoutCanvasRenderClass::Instance() {
  static const TKelpTextLayoutCanvasRenderClass instance;
  return instance;
}

TKelpTextLayoutRender* TKelpTextLayoutCanvasRenderClass::Create(TCanvas* canvas) const {
  return New<TKelpTextLayoutCanvasRender>(canvas);
}

// A surrogate pair is weighed as one character with the widths of both halves, wherever GDI put
// the pair's width, so a point on its left half stops before it and one on its right half after.
const wchar_t* TKelpTextLayoutCanvasRenderClass::GetCharIndex(const TKelpTextLayoutBlockText* block,
                                                              int& offset) const {
  const int count = MeasuredCount(block);
  if (count == 0) {
    offset = 0;
    return block->Text;
  }
  const std::vector<int>& widths = block->CharWidths;
  int64_t remaining = offset;
  int64_t x = 0;
  int index = 0;
  while (index < count) {
    const int length = IsPairAt(block, index, count) ? 2 : 1;
    const int64_t width = widths[index + 1] + (length == 2 ? widths[index + 2] : 0);
    // With widths 10 and 6, offset 12 passes the first character (12 is not below 5) and stops at
    // the second (2 is below 3), giving index 1 and offset 10. A negative offset stops at the
    // first character with offset 0.
    if (remaining < width / 2)
      break;
    remaining -= width;
    x += width;
    index += length;
  }
  offset = static_cast<int>(std::min<int64_t>(x, INT_MAX));
  return block->Text + index;
}

RECT TKelpTextLayoutCanvasRenderClass::GetCharBounds(const TKelpTextLayoutBlockText* block, int charIndex) const {
  RECT bounds = block->GetBounds();
  const int count = MeasuredCount(block);
  if (count == 0)
    return bounds;
  charIndex = std::max(charIndex, 0);
  const std::vector<int>& widths = block->CharWidths;
  // The left edge is the block's own plus the widths of the characters before the index, so an
  // index past the end adds up all measured widths and no more.
  const int passed = std::min(charIndex, count);
  for (int i = 0; i < passed; ++i)
    bounds.left += widths[i + 1];
  if (charIndex >= count) {
    bounds.right = bounds.left;
    return bounds;
  }
  bounds.right = bounds.left + widths[charIndex + 1];
  // On the low half the left edge already lies past the high half, so moving it to the right edge
  // skips the low half's width too and leaves the rectangle empty at the end of the pair.
  if (charIndex > 0 && IsPairAt(block, charIndex - 1, count))
    bounds.left = bounds.right;
  else if (IsPairAt(block, charIndex, count))
    bounds.right += widths[charIndex + 2];
  return bounds;
}

void TKelpTextLayoutCanvasRenderClass::Shrink(TKelpTextLayoutBlockText* block, int maxWidth) const {
  std::vector<int>& widths = block->CharWidths;
  // Without character widths there is nowhere to cut, so a block that is too wide disappears
  // whole.
  if (widths.size() < 2) {
    if (block->Width > maxWidth) {
      block->VisibleLength = 0;
      block->Width = 0;
    }
    return;
  }
  int count = MeasuredCount(block);
  int64_t width = 0;
  for (int i = 1; i <= count; ++i)
    width += widths[i];
  // Widths 5, 6 and 7 with a limit of 12 go from 18 to 11 and leave two characters. A negative
  // limit ends with none.
  while (count > 0 && width > maxWidth) {
    const int length = count >= 2 && IsPairAt(block, count - 2, count) ? 2 : 1;
    for (int i = 0; i < length; ++i)
      width -= widths[count--];
  }
  // Lowering element 0 is what makes later hit tests, bounds and GDI drawing stop at the cut; the
  // widths behind it stay in the array, and Length is not changed.
  widths[0] = count;
  block->SetWidth(static_cast<int>(std::clamp<int64_t>(width, 0, INT_MAX)));
  block->VisibleLength = static_cast<uint16_t>(count);
}

// ---- Canvas render ----------------------------------------------------------------------------

const TKelpTextLayoutRenderClass& TKelpTextLayoutCanvasRender::RenderClass() const {
  return TKelpTextLayoutCanvasRenderClass::Instance();
}

TKelpTextLayoutRender* TKelpTextLayoutCanvasRender::CreateCompatibleRender(TKelpDib* dib) {
  // RenderClass is virtual, so a descendant that overrides it gets a render of its own kind here.
  return RenderClass().Create(dib->GetCanvas());
}

void TKelpTextLayoutCanvasRender::DrawImage(TKelpDib* dib, const RECT& rect) {
  dib->DrawBlend(FCanvas, rect, 255, false);
}

void TKelpTextLayoutCanvasRender::DrawText(TKelpTextLayoutBlockText* block, int x, int y) {
  // The smaller count makes sure that GDI finds an advance for every character it is given; the
  // advances start behind element 0.
  const int count = std::min<int>(block->VisibleLength, MeasuredCount(block));
  if (count == 0)
    return;
  ExtTextOutW(FCanvas->Handle(), x, y, 0, nullptr, block->Text, static_cast<UINT>(count), block->CharWidths.data() + 1);
}

void TKelpTextLayoutCanvasRender::DrawUnderline(const RECT& rect) {
  const INT advance = rect.right - rect.left;
  ExtTextOutW(FCanvas->Handle(), rect.left, rect.top, ETO_CLIPPED, &rect, L" ", 1, &advance);
}

void TKelpTextLayoutCanvasRender::FillBackground(const RECT& rect) {
  if (FCanvas->Brush()->Style() != bsClear)
    FCanvas->FillRect(rect);
}

// An empty clip region is no failure: GDI answers NULLREGION with an empty rectangle, and the
// result is true.
bool TKelpTextLayoutCanvasRender::GetClipBox(RECT& rect) { return ::GetClipBox(FCanvas->Handle(), &rect) != ERROR; }

void TKelpTextLayoutCanvasRender::GetMetrics(int& baseline, int& lineHeight, int& spaceWidth) {
  TEXTMETRICW metrics{};
  if (!GetTextMetricsW(FCanvas->Handle(), &metrics))
    RaiseLastOSError();
  // A height of 16 with a descent of 3 and an external leading of 1 gives a baseline of 13 and a
  // line height of 17.
  baseline = metrics.tmHeight - metrics.tmDescent;
  lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
  spaceWidth = FCanvas->TextWidth(L" ");
}

// GDI answers cumulative extents, one per character; the block keeps single widths so a cut or a
// hit test needs no DC.
void TKelpTextLayoutCanvasRender::Measure(TKelpTextLayoutBlockText* block) {
  const int length = block->Length;
  std::vector<int>& widths = block->CharWidths;
  if (widths.size() != static_cast<size_t>(length) + 1)
    widths.assign(static_cast<size_t>(length) + 1, 0);
  SIZE extent{};
  // GDI writes the number of characters that fit into element 0, and with INT_MAX as the limit
  // that is all of them. The cumulative extents follow from element 1. A failure raises before the
  // block's VisibleLength, Height and Width change.
  if (length > 0 && !GetTextExtentExPointW(FCanvas->Handle(), block->Text, length, INT_MAX, widths.data(), widths.data() + 1,
                             &extent))
    RaiseLastOSError();
  // Measuring again makes characters visible that an earlier Shrink had cut.
  block->VisibleLength = static_cast<uint16_t>(length);
  block->Height = static_cast<uint16_t>(std::clamp<LONG>(extent.cy, 0, kpTextLayoutMaxBlockLength));
  block->SetWidth(extent.cx);
  // Runs backwards because each step needs its left neighbour still cumulative: 5, 11, 18 becomes
  // 5, 6, 7. Element 1 is already a single width.
  for (int i = length; i >= 2; --i)
    widths[i] -= widths[i - 1];
}

void TKelpTextLayoutCanvasRender::SetFill(TColor color) {
  TBrush* brush = FCanvas->Brush();
  if (color == clNone || color == clDefault) {
    brush->SetStyle(bsClear);
    return;
  }
  brush->SetColor(color);
  brush->SetStyle(bsSolid);
}

void TKelpTextLayoutCanvasRender::SetFont(TFont* font) { kpCanvasSetFont(FCanvas, font); }

// ---- 32-bit render ----------------------------------------------------------------------------

const TKelpTextLayoutCanvasRender32Class& TKelpTextLayoutCanvasRender32Class::Instance() {
  static const TKelpTextLayoutCanvasRender32Class instance;
  return instance;
}

TKelpTextLayoutRender* TKelpTextLayoutCanvasRender32Class::Create(TCanvas* canvas) const {
  return New<TKelpTextLayoutCanvasRender32>(canvas);
}

TKelpTextLayoutCanvasRender32::~TKelpTextLayoutCanvasRender32() = default;

const TKelpTextLayoutRenderClass& TKelpTextLayoutCanvasRender32::RenderClass() const {
  return TKelpTextLayoutCanvasRender32Class::Instance();
}

// A word blended onto the surface covers only its ink; unlike GDI's opaque text cells it brings
// no background, so a background switch is filled in first.
void TKelpTextLayoutCanvasRender32::DrawAlphaText(const wchar_t* text, int count, const RECT& cell) {
  // Before the first SetFont nothing is drawn, not even the background.
  if (!FFontCopy)
    return;
  FillBackground(cell);
  kpTextLayoutDrawAlphaText(text, count, cell.right - cell.left, cell.bottom - cell.top, FFontCopy.get(),
                            [&](TKelpDib* dib, const RECT& part) { dib->DrawBlendPart(Canvas(), cell, part, 255, false); });
}

void TKelpTextLayoutCanvasRender32::DrawText(TKelpTextLayoutBlockText* block, int x, int y) {
  // After a Shrink the cell has the cut width, and since just that part of the scratch DIB is
  // blended, characters beyond it do not show although Length passes them.
  DrawAlphaText(block->Text, block->Length, RECT{x, y, x + block->Width, y + block->Height});
}

void TKelpTextLayoutCanvasRender32::DrawUnderline(const RECT& rect) { DrawAlphaText(L" ", 1, rect); }

void TKelpTextLayoutCanvasRender32::FillBackground(const RECT& rect) {
  TBrush* brush = Canvas()->Brush();
  // A plain GDI fill would leave alpha 0 on the DIB, so the brush colour goes through the alpha
  // fill as opaque.
  if (brush->Style() != bsClear)
    kpFillRectAlpha(Canvas(), rect, TAlphaColor::FromColor(brush->Color(), 255), 0);
}

void TKelpTextLayoutCanvasRender32::SetFont(TFont* font) {
  inherited::SetFont(font);
  if (!FFontCopy)
    FFontCopy = MakeOwned<TKelpFont>();
  kpFontAssign(FFontCopy.get(), font, font->Color());
  // A plain font has no ColorAlpha of its own, and the copy is reused from call to call, so it is
  // made opaque here.
  if (kpDynamicCast<TKelpFont>(font) == nullptr)
    FFontCopy->SetColorAlpha(255);
  // Resets the copy's shadow, not that of the font passed in, which the shadow painter still
  // reads.
  FFontCopy->Shadow()->Reset();
}
