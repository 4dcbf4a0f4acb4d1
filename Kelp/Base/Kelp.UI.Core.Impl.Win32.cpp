/*
 * Replaces entries of the screen's cursor table with system cursors and switches windows in and
 * out of the topmost band. Cursor loads pass through one null check, so a failed load leaves the
 * previous entry in place.
 */
#include "Kelp.UI.Core.Impl.Win32.h"

#include "Kelp.Utils.Common.h"
#include "Platform.Screen.h"

namespace {

// ole32's own drag cursor; the resource number is the one the system's drag loop uses.
const WORD OleDragCursor = 3;

void ReplaceCursor(TCursor cursor, HCURSOR handle) {
  if (handle != nullptr)
    TScreen::SetCursors(cursor, handle);
}

void ReplaceBySystemCursor(TCursor cursor, const wchar_t* systemCursor) {
  ReplaceCursor(cursor, LoadCursorW(nullptr, systemCursor));
}

}  // namespace

void kpLoadSystemCursors() {
  ReplaceBySystemCursor(crNo, IDC_NO);
  ReplaceBySystemCursor(crAppStart, IDC_APPSTARTING);
  if (HMODULE ole = kpLoadLibrary(L"ole32.dll"))
    ReplaceCursor(crDrag, LoadCursorW(ole, MAKEINTRESOURCEW(OleDragCursor)));
  ReplaceBySystemCursor(crHandPoint, IDC_HAND);
  ReplaceBySystemCursor(crHourGlass, IDC_WAIT);
  ReplaceBySystemCursor(crSizeAll, IDC_SIZEALL);
  ReplaceBySystemCursor(crSizeNESW, IDC_SIZENESW);
  ReplaceBySystemCursor(crSizeNS, IDC_SIZENS);
  ReplaceBySystemCursor(crSizeNWSE, IDC_SIZENWSE);
  ReplaceBySystemCursor(crSizeWE, IDC_SIZEWE);
  ReplaceBySystemCursor(crNoDrop, IDC_NO);
  // The split cursors follow the direction of dragging: crHSplit gets the west-east arrows,
  // crVSplit the north-south ones.
  ReplaceBySystemCursor(crHSplit, IDC_SIZEWE);
  ReplaceBySystemCursor(crVSplit, IDC_SIZENS);
}

void kpSetWindowTopmost(HWND window, bool topmost) {
  if (window == nullptr)
    return;
  bool isTopmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  if (isTopmost == topmost)
    return;
  // SWP_NOMOVE and SWP_NOSIZE make the four zeros ignored; SWP_NOACTIVATE leaves the active window
  // alone, and SWP_NOOWNERZORDER keeps the owner's place in the Z order.
  SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

bool kpIsLayeredWindowSupported() {
  return true;
}
