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

TEST(PlatformColors, AlphaColorIdentifiers) {
  struct TRow {
    const wchar_t* Ident;
    bool Found;
    uint32_t Color;
  };
  const TRow rows[] = {
      {L"claBlack", true, 0xFF000000},
      {L"CLAWHITE", true, 0xFFFFFFFF},  // names ignore ASCII case
      {L"claGray", true, 0xFF808080},
      {L"claSilver", true, 0xFFC0C0C0},
      {L"claNavy", true, 0xFF000080},
      {L"claYellow", true, 0xFFFFFF00},
      {L"claWhitesmoke", true, 0xFFF5F5F5},
      {L"claLightgray", true, 0xFFD3D3D3},
      {L"claNull", true, 0x00000000},
      {L"claYellowgreen", true, 0xFF9ACD32},  // the last name
      {L"x80FF0000", true, 0x80FF0000},
      {L"XffDE8c33", true, 0xFFDE8C33},
      {L"x00010203", true, 0x00010203},
      {L"x8FF0000", false, 0},    // seven digits
      {L"x80FF00001", false, 0},  // nine
      {L"x80FG0000", false, 0},
      {L"$80FF0000", false, 0},
      {L"Black", false, 0},
      {L"clBlack", false, 0},  // a colour's name, not an alpha colour's
      {L"", false, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Ident));
    uint32_t color = 0x42424242;
    EXPECT_EQ(row.Found, IdentToAlphaColor(row.Ident, color));
    EXPECT_EQ(row.Found ? row.Color : 0x42424242, color);
  }
}

TEST(PlatformColors, AlphaColorToIdentNamesOrWritesTheDigits) {
  EXPECT_EQ(L"claBlack", AlphaColorToIdent(0xFF000000));
  EXPECT_EQ(L"claNull", AlphaColorToIdent(0));
  EXPECT_EQ(L"claAqua", AlphaColorToIdent(0xFF00FFFF));  // before its other name, claCyan
  EXPECT_EQ(L"claGray", AlphaColorToIdent(0xFF808080));  // before claGrey
  EXPECT_EQ(L"x80FF0000", AlphaColorToIdent(0x80FF0000));
  EXPECT_EQ(L"x00010203", AlphaColorToIdent(0x00010203));
  EXPECT_EQ(L"xFEFFFFFF", AlphaColorToIdent(0xFEFFFFFF));  // a named colour's RGB at another alpha
  for (uint32_t color : {0xFF000000u, 0xFFFFFFFFu, 0x12345678u, 0xFFDE8C33u, 0u}) {
    uint32_t back = 1;
    ASSERT_TRUE(IdentToAlphaColor(AlphaColorToIdent(color), back));
    EXPECT_EQ(color, back);
  }
}

}  // namespace
