/*
 * Answers geometry questions about monitors, the taskbar and the cursor. Monitor lookups end in
 * one conversion of a screen monitor to a plain record, falling back to the primary monitor. The
 * rectangle fitting and the taskbar query both pick their monitor by a rectangle's centre, and the
 * work area calculation combines a monitor's bounds with the taskbar record.
 */
#include "Kelp.Utils.Desktop.h"

#include "Platform.Screen.h"

#include <shellapi.h>

#include <array>

namespace {

// Widened before multiplying, so large areas do not overflow 32 bits. An inverted rectangle gives
// a negative area.
int64_t AreaOf(const RECT& rect) {
  return int64_t(rect.right - rect.left) * int64_t(rect.bottom - rect.top);
}

// Adds half the extent to the near edge, which also works left of the primary monitor: -1920 to 0
// gives -960.
POINT CenterOf(const RECT& rect) {
  return {rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
}

// Rect moved, edge by edge, into Bounds.
RECT FitRectToBounds(RECT rect, const RECT& bounds) {
  // Right and bottom are corrected last, so they win when the rectangle is larger than the bounds:
  // 10..130 in 0..100 becomes -20..100.
  if (rect.top < bounds.top)
    OffsetRect(&rect, 0, bounds.top - rect.top);
  if (rect.left < bounds.left)
    OffsetRect(&rect, bounds.left - rect.left, 0);
  if (rect.right > bounds.right)
    OffsetRect(&rect, bounds.right - rect.right, 0);
  if (rect.bottom > bounds.bottom)
    OffsetRect(&rect, 0, bounds.bottom - rect.bottom);
  return rect;
}

}  // namespace

RECT kpGetWorkAreaBesideTaskbar(const RECT& monitor, const TKelpTaskbarInfo& taskbar) {
  const RECT& bar = taskbar.Bounds;
  RECT overlap{};
  if (taskbar.AutoHide || IsRectEmpty(&bar) || !IntersectRect(&overlap, &monitor, &bar))
    return monitor;
  const std::array<RECT, 4> candidates = {{
      {monitor.left, monitor.top, monitor.right, bar.top},     // above
      {monitor.left, bar.top, bar.left, bar.bottom},           // left
      {bar.right, bar.top, monitor.right, bar.bottom},         // right
      {monitor.left, bar.bottom, monitor.right, monitor.bottom}  // below
  }};
  // For a monitor of 1920 x 1080 with a bar from y 1040 to 1080, the strip above has 1920 x 1040
  // and the other three have no area. A bar reaching past the monitor's edge gives a negative
  // strip, which loses.
  const RECT* best = &candidates[0];
  for (const RECT& candidate : candidates)
    if (AreaOf(candidate) > AreaOf(*best))
      best = &candidate;
  return *best;
}

POINT kpMouseCursorPos() {
  POINT point{};
  if (!GetCursorPos(&point))
    return {-1, -1};
  return point;
}

SIZE kpGetCursorSize() { return {GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR)}; }

HWND kpWindowFromCursor() { return WindowFromPoint(kpMouseCursorPos()); }

TKelpMonitorInfo kpGetMonitorInfo(const TMonitor* monitor) {
  // This function and kpGetPrimaryMonitorInfo call each other, so that one must pass a non-null
  // monitor or the calls would never end.
  if (monitor == nullptr)
    return kpGetPrimaryMonitorInfo();
  TKelpMonitorInfo info;
  info.MonitorNum = monitor->MonitorNum();
  info.BoundsRect = monitor->BoundsRect();
  info.WorkareaRect = monitor->WorkareaRect();
  return info;
}

TKelpMonitorInfo kpGetMonitorInfoFromPoint(POINT point) { return kpGetMonitorInfo(TScreen::MonitorFromPoint(point)); }

TKelpMonitorInfo kpGetPrimaryMonitorInfo() {
  const int count = TScreen::MonitorCount();
  if (count == 0)
    return {};
  const TMonitor* monitor = count < 2 ? TScreen::Monitors(0) : TScreen::PrimaryMonitor();
  return kpGetMonitorInfo(monitor != nullptr ? monitor : TScreen::Monitors(0));
}

RECT kpFitRectToMonitor(const RECT& rect) {
  // Fits to the full bounds, not the work area, so the result may lie under the taskbar.
  return FitRectToBounds(rect, kpGetMonitorInfoFromPoint(CenterOf(rect)).BoundsRect);
}

RECT kpGetWorkAreaBesideTaskbar(POINT point) {
  return kpGetWorkAreaBesideTaskbar(kpGetMonitorInfoFromPoint(point).BoundsRect, kpGetTaskbarInfo());
}

TKelpTaskbarInfo kpGetTaskbarInfo() {
  TKelpTaskbarInfo info;
  HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
  // The zeroed record has empty bounds, which kpGetWorkAreaBesideTaskbar takes as the whole
  // monitor being free.
  if (tray == nullptr)
    return info;
  APPBARDATA data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray;
  if (SHAppBarMessage(ABM_GETTASKBARPOS, &data) != 0) {
    info.Bounds = data.rc;
    info.Edge = static_cast<int32_t>(data.uEdge);
  }
  APPBARDATA state{};
  state.cbSize = sizeof(state);
  state.hWnd = tray;
  info.AutoHide = (SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) != 0;
  // Needs Bounds filled first; if the position query failed, the centre is (0, 0).
  info.MonitorBounds = kpGetMonitorInfoFromPoint(CenterOf(info.Bounds)).BoundsRect;
  return info;
}
