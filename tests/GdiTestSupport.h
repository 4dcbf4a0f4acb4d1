#pragma once
// The process's GDI objects as a case sees them (the graphics layer and above): a census taken
// through kpGdiObjects (Kelp.Graphics.h), which works under Wine, where GetGuiResources answers 0.
// A case compares two censuses per kind, and a failure names each object the later one has more
// of, with what it holds (a bitmap's size, a font's face and height, a brush's or pen's colour,
// a region's box), which usually says who made it.
#include "Kelp.Graphics.h"
#include "Platform.Format.h"

#include <map>
#include <string>
#include <vector>

inline const wchar_t* GdiKindName(DWORD kind) {
  switch (kind) {
    case OBJ_PEN: return L"pen";
    case OBJ_BRUSH: return L"brush";
    case OBJ_DC: return L"DC";
    case OBJ_METADC: return L"metafile DC";
    case OBJ_PAL: return L"palette";
    case OBJ_FONT: return L"font";
    case OBJ_BITMAP: return L"bitmap";
    case OBJ_REGION: return L"region";
    case OBJ_METAFILE: return L"metafile";
    case OBJ_MEMDC: return L"memory DC";
    case OBJ_EXTPEN: return L"extended pen";
    case OBJ_ENHMETADC: return L"enhanced metafile DC";
    case OBJ_ENHMETAFILE: return L"enhanced metafile";
    case OBJ_COLORSPACE: return L"colour space";
    default: return L"object";
  }
}

// What an object holds, in a few words.
inline std::wstring DescribeGdiObject(const TKelpGdiObject& object) {
  std::wstring text = Format(L"%s %x", GdiKindName(object.Kind), static_cast<unsigned>(
                                                                       reinterpret_cast<uintptr_t>(object.Handle)));
  switch (object.Kind) {
    case OBJ_BITMAP: {
      DIBSECTION section{};
      const int size = GetObjectW(object.Handle, sizeof(section), &section);
      if (size >= static_cast<int>(sizeof(BITMAP)))
        text += Format(L" %dx%d, %d bits%s", section.dsBm.bmWidth, section.dsBm.bmHeight,
                       static_cast<int>(section.dsBm.bmBitsPixel), size == sizeof(DIBSECTION) ? L", DIB" : L"");
      break;
    }
    case OBJ_FONT: {
      LOGFONTW font{};
      if (GetObjectW(object.Handle, sizeof(font), &font) != 0)
        text += Format(L" \"%s\" %d, weight %d", std::wstring(font.lfFaceName), static_cast<int>(font.lfHeight),
                       static_cast<int>(font.lfWeight));
      break;
    }
    case OBJ_BRUSH: {
      LOGBRUSH brush{};
      if (GetObjectW(object.Handle, sizeof(brush), &brush) != 0)
        text += Format(L" style %u, colour %x", brush.lbStyle, static_cast<unsigned>(brush.lbColor));
      break;
    }
    case OBJ_PEN: {
      LOGPEN pen{};
      if (GetObjectW(object.Handle, sizeof(pen), &pen) != 0)
        text += Format(L" style %u, width %d, colour %x", pen.lopnStyle, static_cast<int>(pen.lopnWidth.x),
                       static_cast<unsigned>(pen.lopnColor));
      break;
    }
    case OBJ_REGION: {
      RECT box{};
      if (GetRgnBox(static_cast<HRGN>(object.Handle), &box) != ERROR)
        text += Format(L" (%d, %d, %d, %d)", static_cast<int>(box.left), static_cast<int>(box.top),
                       static_cast<int>(box.right), static_cast<int>(box.bottom));
      break;
    }
    case OBJ_DC:
    case OBJ_MEMDC: {
      const HDC dc = static_cast<HDC>(object.Handle);
      if (HWND window = WindowFromDC(dc)) {
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        text += Format(L" of a \"%s\" window", std::wstring(className));
      }
      BITMAP selected{};
      if (GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof(selected), &selected) != 0)
        text += Format(L", holding %dx%d", static_cast<int>(selected.bmWidth), static_cast<int>(selected.bmHeight));
      break;
    }
    default:
      break;
  }
  return text;
}

// The process's GDI objects at one moment.
class TGdiCensus {
public:
  static TGdiCensus Take() {
    TGdiCensus census;
    census.FObjects = kpGdiObjects();
    for (const TKelpGdiObject& object : census.FObjects)
      ++census.FByKind[object.Kind];
    return census;
  }
  int Count() const { return static_cast<int>(FObjects.size()); }
  int Count(DWORD kind) const {
    const auto found = FByKind.find(kind);
    return found != FByKind.end() ? found->second : 0;
  }
  // Each kind this census has more of than Earlier, and its objects in places Earlier had empty
  // or held another kind in (a place freed and taken again by the same kind is not told apart):
  // empty when nothing grew.
  std::wstring GrowthSince(const TGdiCensus& earlier) const {
    std::wstring text;
    for (const auto& [kind, count] : FByKind)
      if (const int grown = count - earlier.Count(kind); grown > 0) {
        text += Format(L"%d more %s:\n", grown, GdiKindName(kind));
        for (const TKelpGdiObject& object : FObjects)
          if (object.Kind == kind && !earlier.Holds(object))
            text += L"  " + DescribeGdiObject(object) + L"\n";
      }
    return text;
  }

private:
  bool Holds(const TKelpGdiObject& object) const {
    for (const TKelpGdiObject& held : FObjects)
      if (held.Handle == object.Handle)
        return held.Kind == object.Kind;
    return false;
  }

  std::vector<TKelpGdiObject> FObjects;
  std::map<DWORD, int> FByKind;
};
