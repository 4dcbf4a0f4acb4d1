#pragma once
// A render with exact numbers, so rows, positions and hits in the text layout tests are known in
// advance: at the font height -12 every character is 7 pixels wide, "i" 3, a space 4, the line
// height 16 and the baseline 12; another height scales all of them (-24 doubles them). It draws
// nothing; it counts the fonts it was given.
#include "Kelp.Graphics.TextLayout.Render.h"

class TFakeTextRenderClass : public TKelpTextLayoutCanvasRenderClass {
public:
  static const TFakeTextRenderClass& Instance();
  // A TFakeTextRender; Canvas is ignored.
  TKelpTextLayoutRender* Create(TCanvas* canvas) const override;
};

class TFakeTextRender : public TKelpTextLayoutRender {
  PLATFORM_CLASS(TFakeTextRender, TKelpTextLayoutRender)
public:
  static constexpr int NominalHeight = -12;

  const TKelpTextLayoutRenderClass& RenderClass() const override { return TFakeTextRenderClass::Instance(); }

  TKelpTextLayoutRender* CreateCompatibleRender(TKelpDib*) override { return New<TFakeTextRender>(); }
  void DrawImage(TKelpDib*, const RECT&) override {}
  void DrawText(TKelpTextLayoutBlockText*, int, int) override {}
  void DrawUnderline(const RECT&) override {}
  void FillBackground(const RECT&) override {}
  bool GetClipBox(RECT&) override { return false; }
  void GetMetrics(int& baseline, int& lineHeight, int& spaceWidth) override;
  void Measure(TKelpTextLayoutBlockText* block) override;
  void SetFill(TColor) override {}
  void SetFont(TFont* font) override;

  // A width of the nominal font scaled to the current one.
  int Scaled(int nominal) const;

  int FontHeight = NominalHeight;
  TFontStyles FontStyle = 0;
  int SetFontCount = 0;
  int MeasureCount = 0;
};

#include "Kelp.Graphics.TextLayout.h"

#include <string>
#include <vector>

// A layout on a font of the nominal height at 96 DPI, calculated with the fake render.
class TFakeLayout {
public:
  TFakeLayout();

  TKelpTextLayout* Layout() const { return FLayout.get(); }
  TFont* Font() const { return FFont.get(); }
  TFakeTextRender* Render() const { return FRender.get(); }

  // Formatted text, options and bounds set, then calculated.
  TKelpTextLayout* Calculate(const std::wstring& text, int options, const RECT& bounds);
  // Each row's ToString.
  std::vector<std::wstring> RowTexts() const;
  // The first block in the rows whose visible text is Text (null when none).
  TKelpTextLayoutBlock* FindInRows(const std::wstring& text) const;

private:
  TOwned<TFont> FFont;
  TOwned<TFakeTextRender> FRender;
  TOwned<TKelpTextLayout> FLayout;
};
