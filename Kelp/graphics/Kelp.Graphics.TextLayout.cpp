/*
 * Holds a text as blocks that point into its one character buffer, lays them out in rows on demand
 * and paints those rows, with helpers for a font shadow and for DrawText-style calls. Setters that
 * change something mark the layout dirty; the next calculation walks the blocks through the
 * calculator to build the rows, and drawing then walks the rows through the painters. Queries that
 * need finished rows raise while the layout is dirty. Because rows point at blocks and blocks
 * point into the text, a change drops rows before blocks and moves surviving blocks to the new
 * buffer. The DrawText entry translates flags into these calls.
 */
#include "Kelp.Graphics.TextLayout.h"

#include "Kelp.Graphics.TextLayout.Calculator.h"
#include "Kelp.Graphics.TextLayout.Paint.h"
#include "Kelp.Graphics.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <utility>

// --- Font shadow -------------------------------------------------------------------------------

namespace {

constexpr int MaxShadowBlur = 50;
constexpr int MaxShadowDirection = 8;
constexpr int MaxShadowSize = 3;

// The sides a shadow direction casts onto.
bool CastsLeft(int direction) { return direction <= 2 || direction == 8; }
bool CastsTop(int direction) { return direction == 0 || direction == 3 || direction == 6 || direction == 8; }
// Direction 8 (all around) falls in this range too, which relies on SetDirection clamping to 8.
bool CastsRight(int direction) { return direction >= 5; }
bool CastsBottom(int direction) { return direction == 2 || direction == 4 || direction == 7 || direction == 8; }

}  // namespace

void TKelpFontShadow::AfterConstruction() {
  inherited::AfterConstruction();
  // Calling the virtual Reset here, not in a constructor, lets an override in a derived class take
  // part.
  Reset();
}

void TKelpFontShadow::Assign(TPersistent* source) {
  auto* shadow = kpDynamicCast<TKelpFontShadow>(source);
  if (shadow == nullptr) {
    inherited::Assign(source);
    return;
  }
  // Each setter notifies by itself, so one assignment can raise up to four changes, and none when
  // the two shadows already match. OnChange is not copied; the target keeps its own listener.
  SetColor(shadow->GetColor());
  SetDirection(shadow->GetDirection());
  SetSize(shadow->GetSize());
  SetBlur(shadow->GetBlur());
}

void TKelpFontShadow::Changed() {
  if (OnChange)
    OnChange(this);
}

void TKelpFontShadow::SetBlur(int value) {
  value = std::clamp(value, 0, MaxShadowBlur);
  if (value == FBlur)
    return;
  FBlur = value;
  // Rounds up: 20 gives 2, 25 gives 3, 50 gives 5. It is stored before Changed, so a listener that
  // asks for GetExtents already sees the new reach.
  FBlurExtent = value / 10 + (value % 10 != 0 ? 1 : 0);
  Changed();
}

void TKelpFontShadow::SetColor(uint32_t value) {
  if (value == FColor)
    return;
  FColor = value;
  Changed();
}

void TKelpFontShadow::SetDirection(int value) {
  // Clamped while still an int: cast first, 256 would wrap to 0 instead of ending at 8.
  value = std::clamp(value, 0, MaxShadowDirection);
  if (value == FDirection)
    return;
  FDirection = static_cast<uint8_t>(value);
  Changed();
}

void TKelpFontShadow::SetSize(int value) {
  value = std::clamp(value, 1, MaxShadowSize);
  if (value == FSize)
    return;
  FSize = value;
  Changed();
}

void TKelpFontShadow::Reset() {
  // The fields are written directly so that a reset raises one change, not four; it is raised even
  // when the values were already the defaults.
  FColor = TAlphaColor::None;
  FDirection = 7;
  FBlur = 0;
  FBlurExtent = 0;
  FSize = 1;
  Changed();
}

bool TKelpFontShadow::Equals(const TKelpFontShadow* other) const {
  // FBlurExtent is left out because it follows from FBlur. A shadow of a derived class is unequal
  // even with the same values.
  return other != nullptr && other->ClassType() == ClassType() && other->FBlur == FBlur && other->FColor == FColor &&
         other->FSize == FSize && other->FDirection == FDirection;
}

bool TKelpFontShadow::IsAssigned() const noexcept { return FSize > 0 && TAlphaColor(FColor).IsValid(); }

RECT TKelpFontShadow::GetExtents() const {
  if (!IsAssigned())
    return RECT{};
  // The reach on a side the shadow falls on; other sides get just the blur. Size 2 with blur 15
  // has extent 2, so the cast is 2 + 2 + 2 = 6, and direction 7 gives left 2, top 2, right 6,
  // bottom 6. The RECT carries four widths, not a position.
  const int cast = FSize + FBlurExtent + (FBlurExtent > 0 ? FSize : 0);
  auto side = [&](bool casts) { return casts ? cast : FBlurExtent; };
  return RECT{side(CastsLeft(FDirection)), side(CastsTop(FDirection)), side(CastsRight(FDirection)),
              side(CastsBottom(FDirection))};
}

// --- Font --------------------------------------------------------------------------------------

TKelpFont::TKelpFont() : FShadow(New<TKelpFontShadow>()) {
  // Bound after New has already run the shadow's Reset, so that first change does not reach a font
  // still under construction.
  FShadow->OnChange = TNotifyEvent::Bind<&TKelpFont::ShadowChanged>(this);
}

TKelpFont::~TKelpFont() { kpFree(FShadow); }

void TKelpFont::SetColorAlpha(uint8_t value) { SetField(FColorAlpha, value); }

void TKelpFont::Assign(TPersistent* source) {
  inherited::Assign(source);
  // The values are copied into this font's own shadow object, so the pointer callers got from
  // Shadow and its link to ShadowChanged stay valid.
  if (auto* font = kpDynamicCast<TKelpFont>(source); font != nullptr && font != this) {
    SetColorAlpha(font->ColorAlpha());
    FShadow->Assign(font->Shadow());
  }
}

SIZE TKelpFont::ExpandByShadow(SIZE size) const {
  // An empty text stays empty instead of taking on the size of a shadow. Otherwise 100 x 20 with
  // an assigned shadow of size 1, no blur and direction 7 becomes 101 x 21.
  if (size.cx <= 0 || size.cy <= 0)
    return size;
  const RECT extents = GetShadowExtents();
  return SIZE{size.cx + extents.left + extents.right, size.cy + extents.top + extents.bottom};
}

void TKelpFont::ShadowChanged(TObject*) { Changed(); }

// --- Layout ------------------------------------------------------------------------------------

TKelpTextLayout::TKelpTextLayout(TFont* font)
    : FFont(font), FTargetDpi(font->PixelsPerInch()), FBlocks(New<TKelpTextLayoutBlockList>(true)),
      FRows(New<TKelpTextLayoutRows>()) {}

TKelpTextLayout::~TKelpTextLayout() = default;

void TKelpTextLayout::ClearLayout() {
  FIsDirty = true;
  // Rows go first, since they hold plain pointers to the blocks freed next.
  FRows->Clear();
  FBlocks->Clear();
}

void TKelpTextLayout::Import(const wchar_t* p, int count, const TKelpTextImporterSettings& settings,
                             TKelpTextLayoutBlockList* target) {
  // The blocks put into target keep pointers into p's buffer, so p must belong to the string the
  // layout will hold. The context is freed also when Run raises.
  TOwned<TKelpTextImporter::TContext> context(TKelpTextImporter::CreateContext(settings, target));
  context->Run(p, count);
}

void TKelpTextLayout::SetText(const std::wstring& text, const TKelpTextImporterSettings& settings) {
  ClearLayout();
  FText = text;
  // Imports from the member copy, not from the argument, because the blocks must point into a
  // buffer that lives as long as they do.
  Import(FText.data(), static_cast<int>(FText.size()), settings, FBlocks.get());
}

void TKelpTextLayout::ReplaceText(int start, int length, const std::wstring& newText,
                                  const TKelpTextImporterSettings& settings) {
  const int textLength = static_cast<int>(FText.size());
  // The part of the asked range that lies inside the text; a range before the text inserts at
  // its start, one after it appends.
  const int64_t rangeEnd = std::clamp<int64_t>(static_cast<int64_t>(start) + std::max(length, 0), 0, textLength);
  // Clamped after rangeEnd, which needs the start as it was asked. With 10 characters, start -3
  // and length 5 give rangeEnd 2, then start 0 and length 2, so only the part inside the text is
  // replaced. The 64-bit sum above cannot overflow.
  start = std::clamp(start, 0, textLength);
  length = static_cast<int>(std::max<int64_t>(rangeEnd - start, 0));
  const std::wstring replaced = FText.substr(0, start) + newText + FText.substr(start + length);

  // Typing at the end is the common edit: its right boundary is the last block, so the text is
  // not imported again from the start.
  const int last = start + length < textLength ? start + length : textLength - 1;
  int firstIndex = -1;
  int lastIndex = -1;
  TKelpTextLayoutBlock* firstBlock = nullptr;
  TKelpTextLayoutBlock* lastBlock = nullptr;
  if (textLength > 0) {
    // Starts at the character before the edit, because new text may join the word that ends there.
    firstBlock = FBlocks->FindBlock(FText.data() + std::max(start - 1, 0), &firstIndex);
    lastBlock = FBlocks->FindBlock(FText.data() + last, &lastIndex);
  }
  // Without a block at both ends, as with an empty text, there is nothing to splice into and the
  // whole text is imported.
  if (firstBlock == nullptr || lastBlock == nullptr) {
    SetText(replaced, settings);
    return;
  }
  if (firstIndex < 0 || lastIndex < firstIndex)
    throw EInvalidOperation(std::wstring(ClassName()) + L": bad indexes in ReplaceText");
  WidenToWholeRuns(firstIndex, lastIndex);
  // Fetched again because widening may have moved both indexes.
  firstBlock = FBlocks->Item(firstIndex);
  lastBlock = FBlocks->Item(lastIndex);
  // first is the same offset in the old and new text, while importEnd is shifted by delta. In "one
  // two six", with words and spaces as separate blocks, replacing "two" (start 4, length 3) by
  // "four" finds the two spaces: first is 3, delta is 1, importEnd is 8 + 1 = 9, and " four " is
  // imported again.
  const int first = static_cast<int>(firstBlock->Text - FText.data());
  const int delta = static_cast<int>(newText.size()) - length;
  const int importEnd = static_cast<int>(lastBlock->TextEnd() - FText.data()) + delta;

  // The old buffer stays alive until every block has moved to the new one.
  const wchar_t* oldBase = FText.data();
  std::wstring oldText = std::exchange(FText, replaced);
  const wchar_t* newBase = FText.data();

  // Does not own its blocks, since they pass to FBlocks at the end; until then a failure must free
  // them by hand, as the handler below does.
  TOwned<TKelpTextLayoutBlockList> imported(New<TKelpTextLayoutBlockList>(false));
  imported->SetCapacity(lastIndex - firstIndex + 2);
  try {
    Import(newBase + first, importEnd - first, settings, imported.get());
  } catch (...) {
    for (int i = 0; i < imported->Count(); ++i)
      kpFree(imported->Item(i));
    // Up to here only FText has changed, so putting it back leaves blocks, rows and the dirty
    // state as they were before the call.
    FText = std::move(oldText);
    throw;
  }

  FIsDirty = true;
  // Must come before DeleteRange, which frees blocks the rows still point at.
  FRows->Clear();
  FBlocks->DeleteRange(firstIndex, lastIndex - firstIndex + 1);
  // Blocks before the edit keep their offset, those after it shift by delta. This runs before
  // InsertRange because the imported blocks already point into the new buffer and must not be
  // moved again.
  for (int i = 0; i < FBlocks->Count(); ++i)
    FBlocks->Item(i)->RebaseText(oldBase, i < firstIndex ? newBase : newBase + delta);
  FBlocks->InsertRange(firstIndex, imported->ToArray(), imported->Count());
}

namespace {

bool IsRunBreak(const TKelpTextLayoutBlock* block) {
  return kpDynamicCast<TKelpTextLayoutBlockSpace>(block) != nullptr ||
         kpDynamicCast<TKelpTextLayoutBlockLineBreak>(block) != nullptr;
}

}  // namespace

// An edit next to a word glued to other words and tags (a span, or a word with a switch beside
// it) may join them into one unit or part them; importing from the space or line break before
// the edit to the one after it gives the blocks a fresh import of the whole text would give.
void TKelpTextLayout::WidenToWholeRuns(int& firstIndex, int& lastIndex) const {
  // The run stops beside a break and does not take it in; an index already on a break stays. In
  // word, space, word, switch, word, index 4 moves to 2.
  while (firstIndex > 0 && !IsRunBreak(FBlocks->Item(firstIndex)) && !IsRunBreak(FBlocks->Item(firstIndex - 1)))
    --firstIndex;
  const int last = FBlocks->Count() - 1;
  while (lastIndex < last && !IsRunBreak(FBlocks->Item(lastIndex)) && !IsRunBreak(FBlocks->Item(lastIndex + 1)))
    ++lastIndex;
}

bool TKelpTextLayout::SetBounds(const RECT& rect) {
  if (EqualRect(&rect, &FBounds))
    return false;
  FBounds = rect;
  // The blocks keep their measured widths, so the next calculation only has to arrange them anew.
  FIsDirty = true;
  return true;
}

void TKelpTextLayout::SetHorzAlignment(TAlignment value) {
  if (value == FHorzAlignment)
    return;
  FHorzAlignment = value;
  FIsDirty = true;
}

void TKelpTextLayout::SetVertAlignment(TVerticalAlignment value) {
  if (value == FVertAlignment)
    return;
  FVertAlignment = value;
  FIsDirty = true;
}

void TKelpTextLayout::SetOptions(int value) {
  if (value == FOptions)
    return;
  FOptions = value;
  FIsDirty = true;
}

// Goes through SetOptions, so setting a bit that is already set keeps the calculated rows.
void TKelpTextLayout::SetOption(int bit, bool enabled) { SetOptions(enabled ? FOptions | bit : FOptions & ~bit); }

void TKelpTextLayout::SetTargetDpi(int value) {
  if (value < 1)
    value = 96;
  if (value == FTargetDpi)
    return;
  FTargetDpi = value;
  // Heights from size tags depend on the DPI, so marking the layout dirty alone would reuse widths
  // measured at the old one.
  FlushCalculatedValues();
}

TKelpTextLayoutBlock* TKelpTextLayout::FindBlock(int charIndex) const {
  if (charIndex < 0 || charIndex >= static_cast<int>(FText.size()))
    return nullptr;
  return FBlocks->FindBlock(FText.data() + charIndex);
}

void TKelpTextLayout::FlushCalculatedValues() {
  for (int i = 0; i < FBlocks->Count(); ++i)
    FBlocks->Item(i)->FlushCalculatedValues();
  FIsDirty = true;
}

TColor TKelpTextLayout::GetDefaultHyperlinkColor() const {
  uint8_t hue = 0;
  uint8_t saturation = 0;
  uint8_t lightness = 0;
  TKelpColors::RGBtoHSL(GetDefaultTextColor(), hue, saturation, lightness);
  // Black text has saturation 0 and lightness 0, so its link colour gets 154 and 100 and remains
  // visibly coloured.
  return TKelpColors::HSLtoRGB(154, std::max<uint8_t>(saturation, 154), std::clamp<uint8_t>(lightness, 100, 200));
}

TColor TKelpTextLayout::GetDefaultTextColor() const { return FFont->Color(); }

const TKelpTextLayoutRenderClass& TKelpTextLayout::GetRenderClass() const {
  return TKelpTextLayoutCanvasRenderClass::Instance();
}

// --- Calculation -------------------------------------------------------------------------------

void TKelpTextLayout::Calculate(TCanvas* canvas) {
  // Tested here as well as in CalculateCore, to avoid creating a render when nothing has to be
  // done.
  if (!FIsDirty)
    return;
  TOwned<TKelpTextLayoutRender> render(GetRenderClass().Create(canvas));
  CalculateCore(render.get());
}

// The calculator is finished explicitly: finishing measures and may raise, which its destructor
// must not.
void TKelpTextLayout::CalculateCore(TKelpTextLayoutRender* render) {
  if (!FIsDirty)
    return;
  // Cleared before the walk because the calculator sets it when something does not fit.
  FIsTruncated = false;
  FRows->Clear();
  if (FBlocks->Count() > 0) {
    try {
      TOwned<TKelpTextLayoutCalculator> calculator(New<TKelpTextLayoutCalculator>(this, render));
      FBlocks->Export(calculator.get(), false);
      calculator->Finish();
    } catch (...) {
      // Drops half-built rows. The exception also skips the last line of this method, so the
      // layout stays dirty and the next call tries again.
      FRows->Clear();
      throw;
    }
  }
  // Also reached without blocks: an empty text counts as calculated, with 0 rows.
  FIsDirty = false;
}

void TKelpTextLayout::CheckCalculated() const {
  // The bounds, alignment and option setters leave the old rows in place, so without this check
  // callers would read positions of the previous layout.
  if (FIsDirty)
    throw EInvalidOperation(std::wstring(ClassName()) + L" is not yet calculated");
}

int TKelpTextLayout::GetRowCount() const {
  CheckCalculated();
  return FRows->Count();
}

int TKelpTextLayout::FindRowIndex(const TKelpTextLayoutBlock* block) const {
  CheckCalculated();
  for (int i = 0; i < FRows->Count(); ++i)
    if (FRows->Item(i)->Contains(const_cast<TKelpTextLayoutBlock*>(block)))
      return i;
  return -1;
}

SIZE TKelpTextLayout::MeasureSize() const {
  CheckCalculated();
  const RECT bounds = FRows->GetBoundingRect();
  const SIZE size{bounds.right - bounds.left, bounds.bottom - bounds.top};
  if (auto* font = kpDynamicCast<TKelpFont>(FFont))
    return font->ExpandByShadow(size);
  return size;
}

TKelpTextLayoutBlock* TKelpTextLayout::FindBlock(int charIndex, bool inRows) const {
  if (!inRows)
    return FindBlock(charIndex);
  if (charIndex < 0 || charIndex >= static_cast<int>(FText.size()))
    return nullptr;
  const wchar_t* p = FText.data() + charIndex;
  // No CheckCalculated here: while the layout is dirty this searches the rows that are left, which
  // are none after a text change.
  for (int r = 0; r < FRows->Count(); ++r) {
    const TKelpTextLayoutRow* row = FRows->Item(r);
    // The end includes the line break, so its character belongs to the row it ends. A row without
    // blocks has no TextStart and is passed over.
    if (row->TextStart == nullptr || p < row->TextStart || p >= row->GetEndPosition(true))
      continue;
    for (int i = 0; i < row->Count(); ++i) {
      TKelpTextLayoutBlock* block = row->Item(i);
      // The ellipsis is the row's own addition and answers for no character of the text.
      if (block != row->Ellipsis() && block->Contains(p))
        return block;
    }
  }
  return nullptr;
}

bool TKelpTextLayout::FindCharBounds(int charIndex, RECT& rect) const {
  TKelpTextLayoutBlock* block = FindBlock(charIndex, true);
  if (block == nullptr)
    return false;
  // A word is measured to the single character, counted from the start of the block found, which
  // for a broken word may be its remainder. Other blocks answer with their whole bounds. When
  // nothing is found, rect is left untouched.
  if (auto* word = kpDynamicCast<TKelpTextLayoutBlockText>(block))
    rect = GetRenderClass().GetCharBounds(word, static_cast<int>(FText.data() + charIndex - word->Text));
  else
    rect = block->GetBounds();
  return true;
}

// --- Drawing -----------------------------------------------------------------------------------

void TKelpTextLayout::Draw(TCanvas* canvas) {
  if ((FOptions & TKelpTextLayoutOption::NoClip) == 0) {
    DrawClipped(canvas, FBounds);
    return;
  }
  TOwned<TKelpTextLayoutRender> render(GetRenderClass().Create(canvas));
  DrawCore(render.get());
}

void TKelpTextLayout::DrawClipped(TCanvas* canvas, const RECT& clipRect) {
  // Declared before the render so that it is destroyed after it: the clipping is restored once the
  // render is gone. When nothing can be drawn the method leaves before calculating, and a dirty
  // layout stays dirty.
  TKelpClippedDraw clipped(canvas, clipRect);
  if (!clipped.Active())
    return;
  TOwned<TKelpTextLayoutRender> render(GetRenderClass().Create(canvas));
  DrawCore(render.get());
}

void TKelpTextLayout::DrawCore(TKelpTextLayoutRender* render) {
  CalculateCore(render);
  auto* font = kpDynamicCast<TKelpFont>(FFont);
  if (font == nullptr || !font->Shadow()->IsAssigned()) {
    // Export frees the painter, also when painting raises.
    FRows->Export(New<TKelpTextLayoutPainter>(this, render), true);
    return;
  }
  // With a shadow, all backgrounds are painted first; in a single walk the background of a later
  // block could cover the shadow or text of an earlier one.
  FRows->Export(New<TKelpTextLayoutPainter>(this, render, true, false), true);
  TOwned<TKelpTextLayoutShadowPainter> shadow = TKelpTextLayoutShadowPainter::Create(this, render);
  // Not freed by Export, because Finish has to be called on it after the walk.
  FRows->Export(shadow.get(), false);
  shadow->Finish();
  // Freed now and not at the end of the scope, so it no longer exists while the text is painted on
  // the same render.
  shadow.reset();
  FRows->Export(New<TKelpTextLayoutPainter>(this, render, false, true), true);
}

const TKelpTextLayoutRenderClass& TKelpTextLayout32::GetRenderClass() const {
  // Calculate, Draw and FindCharBounds all ask this method, so measuring and painting switch to
  // the 32-bit render together.
  return TKelpTextLayoutCanvasRender32Class::Instance();
}

// --- The DrawText-compatible entry -------------------------------------------------------------

void kpTextLayoutConvertPrefixes(std::wstring& text, int& options, bool hidePrefix) {
  if (text.find(L'&') == std::wstring::npos)
    return;
  const int length = static_cast<int>(text.size());
  // One underlined character adds 7 characters of tags and loses its "&", hence 6 more at most.
  auto builder = kpGetStringBuilder(length + 6);
  // Starting as already underlined sends every prefix down the plain branch, which is all that
  // hiding takes.
  bool underlined = hidePrefix;
  // "&File && E&xit" becomes "[u]F[/u]ile & Exit"; with hidePrefix it becomes "File & Exit" and
  // options stay as they were.
  for (int i = 0; i < length; ++i) {
    if (text[i] != L'&') {
      builder->Append(text[i]);
      continue;
    }
    // Steps onto the character after the "&", so the second half of "&&" is consumed here and not
    // read as a new prefix.
    if (++i == length)
      break;
    if (text[i] == L'&' || underlined) {
      builder->Append(text[i]);
      continue;
    }
    // Limited to what is left, so a character cut off at the end of the text is not read past it.
    const int charLength = std::min(kpGetCharLength(text.data() + i), length - i);
    builder->Append(L"[u]").Append(text.data() + i, charLength).Append(L"[/u]");
    // The loop's own increment covers the last unit, so a surrogate pair adds 1 here.
    i += charLength - 1;
    options |= kpTextLayoutDrawMarkup;
    underlined = true;
  }
  text = builder->ToString();
}

TOwned<TKelpTextLayout> kpTextLayoutCreateForDrawText(TCanvas* canvas, const std::wstring& text, const RECT& rect,
                                                      UINT flags, int options) {
  TFont* font = canvas->Font();
  TOwned<TKelpTextLayout> layout((options & kpTextLayoutDrawAlpha32) != 0 ? New<TKelpTextLayout32>(font)
                                                                           : New<TKelpTextLayout>(font));
  std::wstring source = text;
  // Runs before the importer settings are chosen, because the conversion may switch markup on in
  // options; with the default settings its tags would not be honoured.
  if ((flags & DT_NOPREFIX) == 0)
    kpTextLayoutConvertPrefixes(source, options, (flags & DT_HIDEPREFIX) != 0);
  layout->SetText(source, (options & kpTextLayoutDrawMarkup) != 0 ? TKelpTextImporterSettings::Formatted()
                                                                  : TKelpTextImporterSettings::Default());
  // Measuring needs just the size of the rows, so alignment keeps its defaults. When flags
  // conflict, DT_CENTER wins over DT_RIGHT and DT_VCENTER over DT_BOTTOM.
  if ((flags & DT_CALCRECT) == 0) {
    layout->SetHorzAlignment((flags & DT_CENTER) != 0 ? taCenter : (flags & DT_RIGHT) != 0 ? taRightJustify : taLeftJustify);
    layout->SetVertAlignment((flags & DT_VCENTER) != 0  ? taVerticalCenter
                             : (flags & DT_BOTTOM) != 0 ? taAlignBottom
                                                        : taAlignTop);
  }
  using TOption = TKelpTextLayoutOption;
  int layoutOptions = 0;
  // The rectangle's height limits the rows only for these two flags. DT_WORDBREAK alone gives 1 +
  // 64 = 65; together with DT_EDITCONTROL it gives 4 + 64 + 128 = 196. UnlimitedWidth is not set
  // for any flag, so the rectangle's width applies also when measuring.
  if ((flags & (DT_EDITCONTROL | DT_END_ELLIPSIS)) == 0)
    layoutOptions |= TOption::UnlimitedHeight;
  if ((flags & DT_EDITCONTROL) != 0)
    layoutOptions |= TOption::EditControl;
  if ((flags & DT_END_ELLIPSIS) != 0)
    layoutOptions |= TOption::EndEllipsis;
  if ((flags & (DT_EDITCONTROL | DT_WORDBREAK)) == (DT_EDITCONTROL | DT_WORDBREAK))
    layoutOptions |= TOption::BreakLongWords;
  if ((flags & DT_NOCLIP) != 0)
    layoutOptions |= TOption::NoClip;
  if ((flags & DT_SINGLELINE) != 0)
    layoutOptions |= TOption::SingleLine;
  if ((flags & DT_WORDBREAK) != 0)
    layoutOptions |= TOption::WordWrap;
  layout->SetOptions(layoutOptions);
  // An all-zero rectangle equals the initial bounds and changes nothing, but SetText has already
  // marked the layout dirty.
  layout->SetBounds(rect);
  return layout;
}

void kpTextLayoutDrawText(TCanvas* canvas, const std::wstring& text, RECT& rect, UINT flags, int options) {
  TOwned<TKelpTextLayout> layout = kpTextLayoutCreateForDrawText(canvas, text, rect, flags, options);
  if ((flags & DT_CALCRECT) == 0) {
    layout->Draw(canvas);
    return;
  }
  layout->Calculate(canvas);
  const SIZE size = layout->MeasureSize();
  // The size includes the shadow when the canvas font is a TKelpFont. An empty text measures 0 x
  // 0, so right and bottom fall onto left and top.
  rect.right = rect.left + size.cx;
  rect.bottom = rect.top + size.cy;
}
