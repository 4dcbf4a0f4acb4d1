#pragma once
// The geometry of the desktop that popups, hints, menus and drag and drop ask about: the monitor
// under a point, a rectangle pushed back onto its monitor, the part of a monitor beside the
// taskbar, the taskbar itself and the mouse cursor. Monitors come from the platform's screen
// object (TScreen's monitor list). Main thread; nothing here raises.
#include "Platform.Config.h"

#include <cstdint>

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

// The part of Monitor that Taskbar leaves free: Monitor itself when the taskbar hides itself, is
// empty or lies elsewhere; otherwise, of the strips above, left of, right of
// and below the taskbar, the largest; the earlier in that order on a tie.
RECT kpGetWorkAreaBesideTaskbar(const RECT& monitor, const TKelpTaskbarInfo& taskbar);

// GetCursorPos; (-1, -1) when it fails.
POINT kpMouseCursorPos();
// SM_CXCURSOR and SM_CYCURSOR.
SIZE kpGetCursorSize();
// The window under kpMouseCursorPos (WindowFromPoint); 0 for none.
HWND kpWindowFromCursor();
