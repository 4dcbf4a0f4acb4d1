#pragma once
// The platform's colour value and its names, and the names of alpha colours.
//
// TColor is a signed 32-bit value: 0x00BBGGRR for an explicit colour, 0xFF000000 + a COLOR_*
// index for a system colour, and two special values that are neither: clNone (draw nothing)
// and clDefault (use the context's default). Language files and skins name colours by the
// identifiers below ("clRed", "clBtnFace").
#include "Platform.Config.h"

#include <cstdint>
#include <string>
#include <string_view>

using TColor = int32_t;

namespace PlatformColorsDetail {
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index)); }
}  // namespace PlatformColorsDetail

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clScrollBar = PlatformColorsDetail::SystemColor(COLOR_SCROLLBAR);
constexpr TColor clBackground = PlatformColorsDetail::SystemColor(COLOR_BACKGROUND);
constexpr TColor clActiveCaption = PlatformColorsDetail::SystemColor(COLOR_ACTIVECAPTION);
constexpr TColor clInactiveCaption = PlatformColorsDetail::SystemColor(COLOR_INACTIVECAPTION);
constexpr TColor clMenu = PlatformColorsDetail::SystemColor(COLOR_MENU);
constexpr TColor clWindow = PlatformColorsDetail::SystemColor(COLOR_WINDOW);
constexpr TColor clWindowFrame = PlatformColorsDetail::SystemColor(COLOR_WINDOWFRAME);
constexpr TColor clMenuText = PlatformColorsDetail::SystemColor(COLOR_MENUTEXT);
constexpr TColor clWindowText = PlatformColorsDetail::SystemColor(COLOR_WINDOWTEXT);
constexpr TColor clCaptionText = PlatformColorsDetail::SystemColor(COLOR_CAPTIONTEXT);
constexpr TColor clActiveBorder = PlatformColorsDetail::SystemColor(COLOR_ACTIVEBORDER);
constexpr TColor clInactiveBorder = PlatformColorsDetail::SystemColor(COLOR_INACTIVEBORDER);
constexpr TColor clAppWorkSpace = PlatformColorsDetail::SystemColor(COLOR_APPWORKSPACE);
constexpr TColor clHighlight = PlatformColorsDetail::SystemColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = PlatformColorsDetail::SystemColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = PlatformColorsDetail::SystemColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = PlatformColorsDetail::SystemColor(COLOR_BTNSHADOW);
constexpr TColor clGrayText = PlatformColorsDetail::SystemColor(COLOR_GRAYTEXT);
constexpr TColor clBtnText = PlatformColorsDetail::SystemColor(COLOR_BTNTEXT);
constexpr TColor clInactiveCaptionText = PlatformColorsDetail::SystemColor(COLOR_INACTIVECAPTIONTEXT);
constexpr TColor clBtnHighlight = PlatformColorsDetail::SystemColor(COLOR_BTNHIGHLIGHT);
constexpr TColor cl3DDkShadow = PlatformColorsDetail::SystemColor(COLOR_3DDKSHADOW);
constexpr TColor cl3DLight = PlatformColorsDetail::SystemColor(COLOR_3DLIGHT);
constexpr TColor clInfoText = PlatformColorsDetail::SystemColor(COLOR_INFOTEXT);
constexpr TColor clInfoBk = PlatformColorsDetail::SystemColor(COLOR_INFOBK);
constexpr TColor clHotLight = PlatformColorsDetail::SystemColor(COLOR_HOTLIGHT);
constexpr TColor clGradientActiveCaption = PlatformColorsDetail::SystemColor(COLOR_GRADIENTACTIVECAPTION);
constexpr TColor clGradientInactiveCaption = PlatformColorsDetail::SystemColor(COLOR_GRADIENTINACTIVECAPTION);
constexpr TColor clMenuHighlight = PlatformColorsDetail::SystemColor(COLOR_MENUHILIGHT);
constexpr TColor clMenuBar = PlatformColorsDetail::SystemColor(COLOR_MENUBAR);

// A system colour (top bit set) as the system's current RGB of its low byte; every other value,
// clNone and clDefault included, unchanged. Never fails.
TColor ColorToRGB(TColor color);

// The colour named Ident ("clRed", compared ignoring ASCII case); false, Color unchanged, for an
// unknown name.
bool IdentToColor(std::wstring_view ident, TColor& color);
// The name of Color; false, Ident unchanged, for a value that has none.
bool ColorToIdent(TColor color, std::wstring& ident);

// Alpha colours are 32-bit ARGB values (alpha in the top byte, not premultiplied). Their
// identifiers are "cla" and a standard colour keyword ("claBlack", "claWhitesmoke", "claNull" for
// transparent black), or "x" and eight hexadecimal digits AARRGGBB ("x80FF0000").

// The alpha colour of Ident, ASCII case ignored; false, Color unchanged, for anything else (a
// digit count other than eight included).
bool IdentToAlphaColor(std::wstring_view ident, uint32_t& color);
// The name of Color when it has one, else "x" and eight upper-case digits. Never fails.
std::wstring AlphaColorToIdent(uint32_t color);
