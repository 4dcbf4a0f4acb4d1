#pragma once
// Helpers shared by the graphics tests.
#include <windows.h>

// Whether the DC has a clip region selected (GetClipRgn answers 1 only then).
inline bool HasClipRegion(HDC dc) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const bool has = GetClipRgn(dc, region) == 1;
  DeleteObject(region);
  return has;
}
