#include "Kelp.Utils.Desktop.h"

#include <shellapi.h>

#include <array>

namespace {

int64_t AreaOf(const RECT& rect) {
  return int64_t(rect.right - rect.left) * int64_t(rect.bottom - rect.top);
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
