/*
 * Gives the layout tests made-up text metrics in place of those of a real font. TFakeTextRender
 * scales fixed widths by the height of the last font set and writes the results into the blocks it
 * measures. TFakeLayout owns a font, such a render and a layout, runs the calculation on them and
 * searches the resulting rows.
 */
#include "TextLayoutFakeRender.h"

const TFakeTextRenderClass& TFakeTextRenderClass::Instance() {
  static const TFakeTextRenderClass instance;
  return instance;
}

TKelpTextLayoutRender* TFakeTextRenderClass::Create(TCanvas*) const { return New<TFakeTextRender>(); }

// Both heights are negative, so the signs cancel: 7 at height -24 is 7 * -24 / -12 = 14.
int TFakeTextRender::Scaled(int nominal) const { return MulDiv(nominal, FontHeight, NominalHeight); }

void TFakeTextRender::GetMetrics(int& baseline, int& lineHeight, int& spaceWidth) {
  baseline = Scaled(12);
  lineHeight = Scaled(16);
  spaceWidth = Scaled(4);
}

void TFakeTextRender::Measure(TKelpTextLayoutBlockText* block) {
  ++MeasureCount;
  // Slot 0 holds the number of characters and the widths start at slot 1: "wi" at the nominal
  // height gives 2, 7, 3 and a total width of 10.
  block->CharWidths.assign(static_cast<size_t>(block->Length) + 1, 0);
  block->CharWidths[0] = block->Length;
  int width = 0;
  for (int i = 0; i < block->Length; ++i) {
    const wchar_t ch = block->Text[i];
    // A surrogate pair is one character: its width sits on the high half.
    const int w = IS_LOW_SURROGATE(ch) ? 0 : Scaled(ch == L'i' ? 3 : 7);
    block->CharWidths[static_cast<size_t>(i) + 1] = w;
    width += w;
  }
  block->VisibleLength = block->Length;
  block->SetWidth(width);
  block->Height = static_cast<uint16_t>(Scaled(16));
}

void TFakeTextRender::SetFont(TFont* font) {
  ++SetFontCount;
  FontHeight = font->Height();
  FontStyle = font->Style();
}

TFakeLayout::TFakeLayout() : FFont(New<TFont>()), FRender(New<TFakeTextRender>()) {
  FFont->SetPixelsPerInch(96);
  FFont->SetHeight(TFakeTextRender::NominalHeight);
  // Built only now, when the font already has its DPI and height.
  FLayout.reset(New<TKelpTextLayout>(FFont.get()));
}

TKelpTextLayout* TFakeLayout::Calculate(const std::wstring& text, int options, const RECT& bounds) {
  FLayout->SetText(text, TKelpTextImporterSettings::Formatted());
  FLayout->SetOptions(options);
  FLayout->SetBounds(bounds);
  // Calling the core directly puts the fake render in use without a canvas.
  FLayout->CalculateCore(FRender.get());
  return FLayout.get();
}

std::vector<std::wstring> TFakeLayout::RowTexts() const {
  std::vector<std::wstring> texts;
  for (int i = 0; i < FLayout->Rows()->Count(); ++i)
    texts.push_back(FLayout->Rows()->Item(i)->ToString());
  return texts;
}

TKelpTextLayoutBlock* TFakeLayout::FindInRows(const std::wstring& text) const {
  for (int r = 0; r < FLayout->Rows()->Count(); ++r) {
    TKelpTextLayoutRow* row = FLayout->Rows()->Item(r);
    for (int i = 0; i < row->Count(); ++i)
      if (row->Item(i)->ToString() == text)
        return row->Item(i);
  }
  return nullptr;
}
