#pragma once
// Monitors that the display does not have, given to the screen for one test.
#include "Platform.Screen.h"

#include <vector>

// The screen's monitors come from Source for one test.
class TInjectedMonitors {
public:
  explicit TInjectedMonitors(TMonitorSource source) : FPrevious(TScreen::SetMonitorSource(source)) {}
  ~TInjectedMonitors() { TScreen::SetMonitorSource(FPrevious); }
  TInjectedMonitors(const TInjectedMonitors&) = delete;
  TInjectedMonitors& operator=(const TInjectedMonitors&) = delete;

private:
  TMonitorSource FPrevious;
};

// One 1920 x 1080 monitor at the origin, its taskbar 40 pixels high at the bottom.
inline std::vector<TMonitorRecord> OneFullHdMonitor() {
  TMonitorRecord monitor;
  monitor.Handle = reinterpret_cast<HMONITOR>(0x1001);
  monitor.BoundsRect = {0, 0, 1920, 1080};
  monitor.WorkareaRect = {0, 0, 1920, 1040};
  monitor.Primary = true;
  return {monitor};
}
