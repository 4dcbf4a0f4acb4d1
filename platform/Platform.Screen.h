#pragma once
// The screen object of the class library: its cursor table (standard cursor numbers to cursor
// handles) and its pixels per inch. Main thread only.
#include "Platform.Exceptions.h"

using TCursor = int;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

class TScreen {
public:
  TScreen() = delete;

  // The handle set last for Cursor, else its default: the system cursor of the same meaning (none
  // for crNone), the arrow for the numbers the class library draws itself (drag, no-drop, split,
  // multi-drag, SQL wait) and for every other number.
  static HCURSOR Cursor(TCursor cursor);
  // Replaces the entry of Cursor; 0 brings its default back (the arrow for -31 and -32, the
  // library's drag cursors). EArgumentOutOfRangeException "Cursor %d is not a standard cursor"
  // outside crSizeAll .. crDefault, -31 and -32.
  static void SetCursor(TCursor cursor, HCURSOR handle);

  // LOGPIXELSY of the screen, read on first use and kept until ResetPixelsPerInch; 96 when no
  // screen DC can be had.
  static int PixelsPerInch();
  // Drops the kept value, so the next PixelsPerInch reads the screen again (the system DPI can
  // change while a process runs: a settings change announces it). Fonts and controls made before
  // keep the value they took; only what is made afterwards reads the new one.
  static void ResetPixelsPerInch() noexcept;
};
