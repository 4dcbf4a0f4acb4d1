#pragma once
// The geometry of the desktop that popups, hints, menus and drag and drop ask about: the monitor
// under a point, a rectangle pushed back onto its monitor, the part of a monitor beside the
// taskbar, the taskbar itself and the mouse cursor. Monitors come from the platform's screen
// object (TScreen's monitor list). Main thread; nothing here raises.
#include "Platform.Config.h"

#include <cstdint>

class TMonitor;

// A zeroed record stands for no monitor.
struct TKelpMonitorInfo {
  RECT BoundsRect{};    // screen coordinates
  int32_t MonitorNum = 0;
  RECT WorkareaRect{};  // without the taskbar and app bars
};

struct TKelpTaskbarInfo {
  bool AutoHide = false;
  RECT Bounds{};
  RECT MonitorBounds{};  // of the monitor that holds the taskbar's centre
  int32_t Edge = 0;      // as the shell says: left 0, top 1, right 2, bottom 3
};

// Null gives kpGetPrimaryMonitorInfo; otherwise the monitor's number and rectangles as the
// screen's monitor list read them (GetMonitorInfo, or what a test's monitor source gave).
TKelpMonitorInfo kpGetMonitorInfo(const TMonitor* monitor);
// Of the monitor nearest to Point.
TKelpMonitorInfo kpGetMonitorInfoFromPoint(POINT point);
// With fewer than two monitors the first, otherwise the primary one (else the first); zeroed
// when there is none.
TKelpMonitorInfo kpGetPrimaryMonitorInfo();

// Rect moved, not resized, into the bounds of the monitor under its centre: the top edge down,
// the left edge right, the right edge left, the bottom edge up, in that order, so a rectangle
// larger than the monitor ends at its right and bottom edges.
RECT kpFitRectToMonitor(const RECT& rect);
// The largest part of the monitor under Point that the taskbar leaves free (the monitor itself
// when the taskbar hides itself, is empty or lies elsewhere).
RECT kpGetWorkAreaBesideTaskbar(POINT point);
// The same over a given monitor rectangle and taskbar: of the strips above, left of, right of
// and below the taskbar, the largest; the earlier in that order on a tie.
RECT kpGetWorkAreaBesideTaskbar(const RECT& monitor, const TKelpTaskbarInfo& taskbar);

// The shell's taskbar ("Shell_TrayWnd"): its rectangle and edge, whether it hides itself and its
// monitor's bounds; zeroed when there is no taskbar.
TKelpTaskbarInfo kpGetTaskbarInfo();

// GetCursorPos; (-1, -1) when it fails.
POINT kpMouseCursorPos();
// SM_CXCURSOR and SM_CYCURSOR.
SIZE kpGetCursorSize();
// The window under kpMouseCursorPos (WindowFromPoint); 0 for none.
HWND kpWindowFromCursor();
