#include "Kelp.Graphics.Fonts.h"

#include "Kelp.Graphics.h"
#include "TestSupport.h"

namespace {

TOwned<TFont> FontOf(const wchar_t* name, int height, TFontStyles style = 0) {
  TOwned<TFont> font = MakeOwned<TFont>();
  font->SetPixelsPerInch(96);
  font->SetName(name);
  font->SetHeight(height);
  font->SetStyle(style);
  return font;
}

// tmInternalLeading - tmHeight of Font at the cell height CellHeight, measured on a DC of the test.
int MeasuredCharHeight(TFont* font, int cellHeight) {
  LOGFONTW logFont = font->LogFont();
  logFont.lfHeight = cellHeight;
  TGdiObject<HFONT> handle(CreateFontIndirectW(&logFont));
  TMemoryDC dc(CreateCompatibleDC(nullptr));
  TSelectedObject selected(dc.Get(), handle.Get());
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc.Get(), &metrics);
  return metrics.tmInternalLeading - metrics.tmHeight;
}

TEST(KelpGraphicsFonts, KeyJoinsTheSixFields) {
  TOwned<TFont> font = FontOf(L"Tahoma", 0, fsBold);
  font->SetSize(9);
  EXPECT_EQ(L"Tahoma,1,-12,0,0,1", kpFontGetKey(font.get()));
  font->SetStyle(fsItalic | fsStrikeOut);
  font->SetPitch(fpFixed);
  font->SetCharset(ANSI_CHARSET);
  font->SetOrientation(900);
  EXPECT_EQ(L"Tahoma,0,-12,900,2,10", kpFontGetKey(font.get()));
}

TEST(KelpGraphicsFonts, CharHeightOfCellHeights) {
  TOwned<TFont> font = FontOf(L"Segoe UI", -15);
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  canvas->Font()->SetPixelsPerInch(120);
  // Wine answers with its one face: the reference is measured here too, never a fixed number.
  const int expected = MeasuredCharHeight(font.get(), 16);
  EXPECT_LT(expected, 0);
  EXPECT_EQ(expected, kpFontGetCharHeight(font.get(), 16));
  EXPECT_EQ(120, canvas->Font()->PixelsPerInch());  // put back

  EXPECT_EQ(-15, kpFontGetCharHeight(font.get(), 0));  // the handle's own height
  font->SetHeight(20);
  EXPECT_EQ(-20, kpFontGetCharHeight(font.get(), 0));
  EXPECT_EQ(-7, kpFontGetCharHeight(font.get(), -7));
  canvas->Font()->SetPixelsPerInch(96);
}

TEST(KelpGraphicsFonts, SetHeightScalesFromNinetySixDpi) {
  TOwned<TFont> font = FontOf(L"Segoe UI", -9);
  kpFontSetHeight(font.get(), -12, 96);
  EXPECT_EQ(-12, font->Height());
  kpFontSetHeight(font.get(), -12, 192);
  EXPECT_EQ(-24, font->Height());
  kpFontSetHeight(font.get(), -12, 0);  // unknown DPI: as given
  EXPECT_EQ(-12, font->Height());
  kpFontSetHeight(font.get(), 16, 96);  // a cell height at 96 stays one
  EXPECT_EQ(16, font->Height());
  const int charHeight = kpFontGetCharHeight(font.get(), 16);
  kpFontSetHeight(font.get(), 16, 192);
  EXPECT_EQ(2 * charHeight, font->Height());
}

TEST(KelpGraphicsFonts, CharDirection) {
  struct TCase {
    wchar_t Char;
    int Direction;
  };
  const TCase cases[] = {
      {L'A', 1},      {0x05D0, 2}, {0x0627, 2},  // Latin, Hebrew and Arabic letters
      {0x202A, 1},    {0x202D, 1},               // LRE, LRO
      {0x202B, 2},    {0x202E, 2},               // RLE, RLO
      {L'1', 0},      {L' ', 0},   {L',', 0},    {0x202C, 0},  // EN, WS, CS, PDF
      {0xD83D, 1},                                             // a surrogate: L like any unlisted unit
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Char));
    EXPECT_EQ(c.Direction, kpGetCharDirection(c.Char));
  }
}

}  // namespace
