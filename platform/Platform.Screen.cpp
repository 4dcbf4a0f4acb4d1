#include "Platform.Screen.h"

#include "Platform.Exceptions.h"
#include "Platform.Format.h"

#include <atomic>

namespace {

// crDefault .. crSizeAll, then the two drag cursors that the library loads, -31 and -32.
const int CursorTableSize = 33;

// Trivially destructible on purpose: nothing to do at exit. Null means "not set".
HCURSOR GCursors[CursorTableSize] = {};

// The screen's LOGPIXELSY once read; 0 until then and after a reset.
std::atomic<int> GPixelsPerInch{0};

// The system cursor behind a standard number; null for crNone.
const wchar_t* DefaultCursorName(TCursor cursor) {
  switch (cursor) {
    case crNone:
      return nullptr;
    case crCross:
      return IDC_CROSS;
    case crIBeam:
      return IDC_IBEAM;
    case crSizeNESW:
      return IDC_SIZENESW;
    case crSizeNS:
      return IDC_SIZENS;
    case crSizeNWSE:
      return IDC_SIZENWSE;
    case crSizeWE:
      return IDC_SIZEWE;
    case crUpArrow:
      return IDC_UPARROW;
    case crHourGlass:
      return IDC_WAIT;
    case crNo:
      return IDC_NO;
    case crAppStart:
      return IDC_APPSTARTING;
    case crHelp:
      return IDC_HELP;
    case crHandPoint:
      return IDC_HAND;
    case crSizeAll:
      return IDC_SIZEALL;
    default:
      return IDC_ARROW;
  }
}

bool IsStandard(TCursor cursor) {
  return cursor <= crDefault && cursor >= crSizeAll;
}

// The numbers the table takes: the standard ones and the library's two drag cursors.
bool IsInTable(TCursor cursor) {
  return IsStandard(cursor) || cursor == -31 || cursor == -32;
}

}  // namespace

HCURSOR TScreen::Cursor(TCursor cursor) {
  if (IsInTable(cursor) && GCursors[-cursor] != nullptr)
    return GCursors[-cursor];
  const wchar_t* name = DefaultCursorName(IsStandard(cursor) ? cursor : crDefault);
  return name != nullptr ? LoadCursorW(nullptr, name) : nullptr;
}

void TScreen::SetCursor(TCursor cursor, HCURSOR handle) {
  if (!IsInTable(cursor))
    RaiseFmt<EArgumentOutOfRangeException>(L"Cursor %d is not a standard cursor", cursor);
  GCursors[-cursor] = handle;
}

int TScreen::PixelsPerInch() {
  // Concurrent first calls store the same value.
  int value = GPixelsPerInch.load(std::memory_order_relaxed);
  if (value == 0) {
    value = 96;
    if (HDC dc = GetDC(nullptr)) {
      value = GetDeviceCaps(dc, LOGPIXELSY);
      ReleaseDC(nullptr, dc);
    }
    if (value <= 0)
      value = 96;
    GPixelsPerInch.store(value, std::memory_order_relaxed);
  }
  return value;
}

void TScreen::ResetPixelsPerInch() noexcept { GPixelsPerInch.store(0, std::memory_order_relaxed); }
