#include "Platform.Colors.h"

#include "TestSupport.h"

namespace {

TEST(PlatformColors, ColorToRGBResolvesOnlySystemColors) {
  // Wine's system colours are not Windows': compare with what the system says now.
  EXPECT_EQ(TColor(GetSysColor(COLOR_BTNFACE)), ColorToRGB(clBtnFace));
  EXPECT_EQ(TColor(GetSysColor(COLOR_MENUBAR)), ColorToRGB(clMenuBar));
  EXPECT_EQ(0x123456, ColorToRGB(0x123456));
  EXPECT_EQ(clNone, ColorToRGB(clNone));
  EXPECT_EQ(clDefault, ColorToRGB(clDefault));
}

TEST(PlatformColors, IdentToColor) {
  struct TRow {
    const wchar_t* Ident;
    bool Found;
    TColor Color;
  };
  const TRow rows[] = {
      {L"clRed", true, 0x0000FF},
      {L"CLRED", true, 0x0000FF},  // names ignore ASCII case
      {L"clmoneygreen", true, 0xC0DCC0},
      {L"clWindowText", true, TColor(0xFF000008)},
      {L"clMenuBar", true, TColor(0xFF00001E)},  // the last system colour, index 30
      {L"cl3DDkShadow", true, TColor(0xFF000015)},
      {L"clNone", true, 0x1FFFFFFF},
      {L"clDefault", true, 0x20000000},
      {L"Red", false, 0},    // the bare name is the caller's second try
      {L"clRedd", false, 0},  // a known name as a prefix is not enough
      {L"", false, 0},
      {L"cl\u0130nfoBk", false, 0},  // only ASCII letters fold
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Ident));
    TColor color = 0x424242;
    EXPECT_EQ(row.Found, IdentToColor(row.Ident, color));
    EXPECT_EQ(row.Found ? row.Color : 0x424242, color);
  }
}

TEST(PlatformColors, ColorToIdentNamesEveryColorItKnows) {
  const TColor named[] = {clBlack, clMedGray, clFuchsia, clNone, clDefault, clScrollBar, clInfoBk, clHotLight, clMenuBar};
  for (TColor color : named) {
    SCOPED_TRACE(color);
    std::wstring ident;
    ASSERT_TRUE(ColorToIdent(color, ident));
    TColor back = 0;
    EXPECT_TRUE(IdentToColor(ident, back));
    EXPECT_EQ(color, back);
  }
  std::wstring ident = L"kept";
  EXPECT_FALSE(ColorToIdent(0x123456, ident));
  EXPECT_FALSE(ColorToIdent(TColor(0xFF000019), ident));  // index 25 has no colour
  EXPECT_EQ(L"kept", ident);
  ASSERT_TRUE(ColorToIdent(clBtnFace, ident));
  EXPECT_EQ(L"clBtnFace", ident);
}

}  // namespace
