/*
 * Converts colours to and from their identifiers and resolves system colours to actual ones. Two
 * constant tables drive the work, one for TColor values and one for 32-bit alpha colours; each is
 * scanned from the top in both directions, so table order decides which name a shared value gets.
 * Names match without regard to ASCII case, and results are written in the table's spelling. Alpha
 * colours also have a hexadecimal form, used when a value has no name, so any of them can be
 * written as text and read back. The functions keep no state between calls.
 */
#include "Platform.Colors.h"

namespace {

// One row of the TColor table. The name is a view of a string literal, so it stays valid for the
// whole run and building the table allocates nothing.
struct TColorName {
  TColor Value;
  std::wstring_view Name;
};

// Searched by name in IdentToColor and by value in ColorToIdent. If two rows hold the same value,
// the upper one supplies the name, so a new alias belongs below the name that should be written
// out.
constexpr TColorName kColorNames[] = {
    {clBlack, L"clBlack"},
    {clMaroon, L"clMaroon"},
    {clGreen, L"clGreen"},
    {clOlive, L"clOlive"},
    {clNavy, L"clNavy"},
    {clPurple, L"clPurple"},
    {clTeal, L"clTeal"},
    {clGray, L"clGray"},
    {clSilver, L"clSilver"},
    {clRed, L"clRed"},
    {clLime, L"clLime"},
    {clYellow, L"clYellow"},
    {clBlue, L"clBlue"},
    {clFuchsia, L"clFuchsia"},
    {clAqua, L"clAqua"},
    {clWhite, L"clWhite"},
    {clMoneyGreen, L"clMoneyGreen"},
    {clSkyBlue, L"clSkyBlue"},
    {clCream, L"clCream"},
    {clMedGray, L"clMedGray"},
    {clNone, L"clNone"},
    {clDefault, L"clDefault"},
    {clScrollBar, L"clScrollBar"},
    {clBackground, L"clBackground"},
    {clActiveCaption, L"clActiveCaption"},
    {clInactiveCaption, L"clInactiveCaption"},
    {clMenu, L"clMenu"},
    {clWindow, L"clWindow"},
    {clWindowFrame, L"clWindowFrame"},
    {clMenuText, L"clMenuText"},
    {clWindowText, L"clWindowText"},
    {clCaptionText, L"clCaptionText"},
    {clActiveBorder, L"clActiveBorder"},
    {clInactiveBorder, L"clInactiveBorder"},
    {clAppWorkSpace, L"clAppWorkSpace"},
    {clHighlight, L"clHighlight"},
    {clHighlightText, L"clHighlightText"},
    {clBtnFace, L"clBtnFace"},
    {clBtnShadow, L"clBtnShadow"},
    {clGrayText, L"clGrayText"},
    {clBtnText, L"clBtnText"},
    {clInactiveCaptionText, L"clInactiveCaptionText"},
    {clBtnHighlight, L"clBtnHighlight"},
    {cl3DDkShadow, L"cl3DDkShadow"},
    {cl3DLight, L"cl3DLight"},
    {clInfoText, L"clInfoText"},
    {clInfoBk, L"clInfoBk"},
    {clHotLight, L"clHotLight"},
    {clGradientActiveCaption, L"clGradientActiveCaption"},
    {clGradientInactiveCaption, L"clGradientInactiveCaption"},
    {clMenuHighlight, L"clMenuHighlight"},
    {clMenuBar, L"clMenuBar"},
};

// One row of the alpha table, with alpha in the top byte, then red, green and blue: claRed is
// 0xFFFF0000. A Windows COLORREF keeps red in the lowest byte, where pure red is 0x000000FF, so
// the two kinds of value cannot be exchanged without swapping red and blue.
struct TAlphaColorName {
  uint32_t Value;
  std::wstring_view Name;
};

// The named alpha colours: the standard colour keywords, opaque, and claNull (transparent black).
// Values with two names are named by the first.
constexpr TAlphaColorName kAlphaColorNames[] = {
    {0x00000000, L"claNull"},
    {0xFFF0F8FF, L"claAliceblue"},
    {0xFFFAEBD7, L"claAntiquewhite"},
    {0xFF00FFFF, L"claAqua"},
    {0xFF7FFFD4, L"claAquamarine"},
    {0xFFF0FFFF, L"claAzure"},
    {0xFFF5F5DC, L"claBeige"},
    {0xFFFFE4C4, L"claBisque"},
    {0xFF000000, L"claBlack"},
    {0xFFFFEBCD, L"claBlanchedalmond"},
    {0xFF0000FF, L"claBlue"},
    {0xFF8A2BE2, L"claBlueviolet"},
    {0xFFA52A2A, L"claBrown"},
    {0xFFDEB887, L"claBurlywood"},
    {0xFF5F9EA0, L"claCadetblue"},
    {0xFF7FFF00, L"claChartreuse"},
    {0xFFD2691E, L"claChocolate"},
    {0xFFFF7F50, L"claCoral"},
    {0xFF6495ED, L"claCornflowerblue"},
    {0xFFFFF8DC, L"claCornsilk"},
    {0xFFDC143C, L"claCrimson"},
    {0xFF00FFFF, L"claCyan"},
    {0xFF00008B, L"claDarkblue"},
    {0xFF008B8B, L"claDarkcyan"},
    {0xFFB8860B, L"claDarkgoldenrod"},
    {0xFFA9A9A9, L"claDarkgray"},
    {0xFF006400, L"claDarkgreen"},
    {0xFFA9A9A9, L"claDarkgrey"},
    {0xFFBDB76B, L"claDarkkhaki"},
    {0xFF8B008B, L"claDarkmagenta"},
    {0xFF556B2F, L"claDarkolivegreen"},
    {0xFFFF8C00, L"claDarkorange"},
    {0xFF9932CC, L"claDarkorchid"},
    {0xFF8B0000, L"claDarkred"},
    {0xFFE9967A, L"claDarksalmon"},
    {0xFF8FBC8F, L"claDarkseagreen"},
    {0xFF483D8B, L"claDarkslateblue"},
    {0xFF2F4F4F, L"claDarkslategray"},
    {0xFF2F4F4F, L"claDarkslategrey"},
    {0xFF00CED1, L"claDarkturquoise"},
    {0xFF9400D3, L"claDarkviolet"},
    {0xFFFF1493, L"claDeeppink"},
    {0xFF00BFFF, L"claDeepskyblue"},
    {0xFF696969, L"claDimgray"},
    {0xFF696969, L"claDimgrey"},
    {0xFF1E90FF, L"claDodgerblue"},
    {0xFFB22222, L"claFirebrick"},
    {0xFFFFFAF0, L"claFloralwhite"},
    {0xFF228B22, L"claForestgreen"},
    {0xFFFF00FF, L"claFuchsia"},
    {0xFFDCDCDC, L"claGainsboro"},
    {0xFFF8F8FF, L"claGhostwhite"},
    {0xFFFFD700, L"claGold"},
    {0xFFDAA520, L"claGoldenrod"},
    {0xFF808080, L"claGray"},
    {0xFF808080, L"claGrey"},
    {0xFF008000, L"claGreen"},
    {0xFFADFF2F, L"claGreenyellow"},
    {0xFFF0FFF0, L"claHoneydew"},
    {0xFFFF69B4, L"claHotpink"},
    {0xFFCD5C5C, L"claIndianred"},
    {0xFF4B0082, L"claIndigo"},
    {0xFFFFFFF0, L"claIvory"},
    {0xFFF0E68C, L"claKhaki"},
    {0xFFE6E6FA, L"claLavender"},
    {0xFFFFF0F5, L"claLavenderblush"},
    {0xFF7CFC00, L"claLawngreen"},
    {0xFFFFFACD, L"claLemonchiffon"},
    {0xFFADD8E6, L"claLightblue"},
    {0xFFF08080, L"claLightcoral"},
    {0xFFE0FFFF, L"claLightcyan"},
    {0xFFFAFAD2, L"claLightgoldenrodyellow"},
    {0xFFD3D3D3, L"claLightgray"},
    {0xFF90EE90, L"claLightgreen"},
    {0xFFD3D3D3, L"claLightgrey"},
    {0xFFFFB6C1, L"claLightpink"},
    {0xFFFFA07A, L"claLightsalmon"},
    {0xFF20B2AA, L"claLightseagreen"},
    {0xFF87CEFA, L"claLightskyblue"},
    {0xFF778899, L"claLightslategray"},
    {0xFF778899, L"claLightslategrey"},
    {0xFFB0C4DE, L"claLightsteelblue"},
    {0xFFFFFFE0, L"claLightyellow"},
    {0xFF00FF00, L"claLime"},
    {0xFF32CD32, L"claLimegreen"},
    {0xFFFAF0E6, L"claLinen"},
    {0xFFFF00FF, L"claMagenta"},
    {0xFF800000, L"claMaroon"},
    {0xFF66CDAA, L"claMediumaquamarine"},
    {0xFF0000CD, L"claMediumblue"},
    {0xFFBA55D3, L"claMediumorchid"},
    {0xFF9370DB, L"claMediumpurple"},
    {0xFF3CB371, L"claMediumseagreen"},
    {0xFF7B68EE, L"claMediumslateblue"},
    {0xFF00FA9A, L"claMediumspringgreen"},
    {0xFF48D1CC, L"claMediumturquoise"},
    {0xFFC71585, L"claMediumvioletred"},
    {0xFF191970, L"claMidnightblue"},
    {0xFFF5FFFA, L"claMintcream"},
    {0xFFFFE4E1, L"claMistyrose"},
    {0xFFFFE4B5, L"claMoccasin"},
    {0xFFFFDEAD, L"claNavajowhite"},
    {0xFF000080, L"claNavy"},
    {0xFFFDF5E6, L"claOldlace"},
    {0xFF808000, L"claOlive"},
    {0xFF6B8E23, L"claOlivedrab"},
    {0xFFFFA500, L"claOrange"},
    {0xFFFF4500, L"claOrangered"},
    {0xFFDA70D6, L"claOrchid"},
    {0xFFEEE8AA, L"claPalegoldenrod"},
    {0xFF98FB98, L"claPalegreen"},
    {0xFFAFEEEE, L"claPaleturquoise"},
    {0xFFDB7093, L"claPalevioletred"},
    {0xFFFFEFD5, L"claPapayawhip"},
    {0xFFFFDAB9, L"claPeachpuff"},
    {0xFFCD853F, L"claPeru"},
    {0xFFFFC0CB, L"claPink"},
    {0xFFDDA0DD, L"claPlum"},
    {0xFFB0E0E6, L"claPowderblue"},
    {0xFF800080, L"claPurple"},
    {0xFFFF0000, L"claRed"},
    {0xFFBC8F8F, L"claRosybrown"},
    {0xFF4169E1, L"claRoyalblue"},
    {0xFF8B4513, L"claSaddlebrown"},
    {0xFFFA8072, L"claSalmon"},
    {0xFFF4A460, L"claSandybrown"},
    {0xFF2E8B57, L"claSeagreen"},
    {0xFFFFF5EE, L"claSeashell"},
    {0xFFA0522D, L"claSienna"},
    {0xFFC0C0C0, L"claSilver"},
    {0xFF87CEEB, L"claSkyblue"},
    {0xFF6A5ACD, L"claSlateblue"},
    {0xFF708090, L"claSlategray"},
    {0xFF708090, L"claSlategrey"},
    {0xFFFFFAFA, L"claSnow"},
    {0xFF00FF7F, L"claSpringgreen"},
    {0xFF4682B4, L"claSteelblue"},
    {0xFFD2B48C, L"claTan"},
    {0xFF008080, L"claTeal"},
    {0xFFD8BFD8, L"claThistle"},
    {0xFFFF6347, L"claTomato"},
    {0xFF40E0D0, L"claTurquoise"},
    {0xFFEE82EE, L"claViolet"},
    {0xFFF5DEB3, L"claWheat"},
    {0xFFFFFFFF, L"claWhite"},
    {0xFFF5F5F5, L"claWhitesmoke"},
    {0xFFFFFF00, L"claYellow"},
    {0xFF9ACD32, L"claYellowgreen"},
};

// Compares two names, treating A to Z as equal to a to z and other characters exactly. The result
// therefore does not depend on the user's locale.
bool SameNameIgnoringASCIICase(std::wstring_view a, std::wstring_view b) {
  // Equal lengths are also what makes indexing b by a's length valid in the loop below.
  if (a.size() != b.size())
    return false;
  // Upper and lower case ASCII letters lie 32 apart: C is 67 and becomes 99, which is c.
  auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i]))
      return false;
  return true;
}

}  // namespace

TColor ColorToRGB(TColor color) {
  // System colours are the negative values, with the GetSysColor index in the low byte. For
  // example, 0xFF00000F as a signed 32-bit number is negative, and its low byte 15 is
  // COLOR_BTNFACE. The answer follows the current system settings, so a stored result can go out
  // of date. Values of zero or more come back unchanged.
  if (color < 0)
    return static_cast<TColor>(GetSysColor(color & 0xFF));
  return color;
}

// Finds the value by scanning the table. The whole identifier must match, its cl prefix included.
// When nothing matches, color keeps its old value, so a caller can set a default beforehand.
bool IdentToColor(std::wstring_view ident, TColor& color) {
  for (const TColorName& entry : kColorNames)
    if (SameNameIgnoringASCIICase(ident, entry.Name)) {
      color = entry.Value;
      return true;
    }
  return false;
}

// Looks for the exact stored value and does not resolve system colours first. A system colour is
// thus found under its own name, while the result of ColorToRGB for it may match a fixed colour or
// nothing. When nothing matches, ident is left as it was, and the caller has to choose another way
// to write the value.
bool ColorToIdent(TColor color, std::wstring& ident) {
  for (const TColorName& entry : kColorNames)
    if (entry.Value == color) {
      ident = entry.Name;
      return true;
    }
  return false;
}

// Accepts the two forms that AlphaColorToIdent writes: a table name, or x followed by eight
// hexadecimal digits. On failure color is untouched.
bool IdentToAlphaColor(std::wstring_view ident, uint32_t& color) {
  // The names in the table start with cla, so an identifier that starts with x cannot be one of
  // them, and the two forms do not collide. A shorter form such as xFF fails the length test,
  // falls through to the table and is not found.
  if (ident.size() == 9 && (ident[0] == L'x' || ident[0] == L'X')) {
    // Collected in a local, so a bad digit halfway through does not leave a partial value in
    // color.
    uint32_t value = 0;
    for (wchar_t ch : ident.substr(1)) {
      const int digit = ch >= L'0' && ch <= L'9'   ? ch - L'0'
                        : ch >= L'a' && ch <= L'f' ? ch - L'a' + 10
                        : ch >= L'A' && ch <= L'F' ? ch - L'A' + 10
                                                   : -1;
      if (digit < 0)
        return false;
      // Each digit moves the earlier ones up by four bits. For x80FF0000 the value goes 0x8, 0x80,
      // 0x80F, 0x80FF and ends as 0x80FF0000. Eight digits fill the 32 bits exactly, so nothing is
      // shifted out.
      value = value << 4 | uint32_t(digit);
    }
    color = value;
    return true;
  }
  for (const TAlphaColorName& entry : kAlphaColorNames)
    if (SameNameIgnoringASCIICase(ident, entry.Name)) {
      color = entry.Value;
      return true;
    }
  return false;
}

// Writes a name where the table has one and the hexadecimal form otherwise; IdentToAlphaColor
// reads either back to the same value.
std::wstring AlphaColorToIdent(uint32_t color) {
  // The first row wins for shared values: 0xFF00FFFF gives claAqua although claCyan has the same
  // value. The alpha byte takes part in the comparison, so a half transparent red, 0x80FF0000,
  // does not match claRed.
  for (const TAlphaColorName& entry : kAlphaColorNames)
    if (entry.Value == color)
      return std::wstring(entry.Name);
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  // Starts as nine x characters; the loop overwrites the last eight and leaves the first as the
  // prefix.
  std::wstring ident(9, L'x');
  // Fills from the right, lowest four bits first: i = 0 writes position 8 and i = 7 writes
  // position 1. Leading zeros are kept, so 0x0000000A becomes x0000000A, the fixed length that
  // IdentToAlphaColor requires.
  for (int i = 0; i < 8; ++i)
    ident[size_t(8 - i)] = kDigits[(color >> (4 * i)) & 0xF];
  return ident;
}
