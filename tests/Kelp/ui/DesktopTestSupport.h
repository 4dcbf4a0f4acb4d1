#pragma once
// Monitors that the display does not have, given to the screen for one test.
#include "Kelp.Host.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Screen.h"

#include <cstdint>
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

// The primary monitor of a test: its handle, bounds and work area.
inline TMonitorRecord PrimaryTestMonitor(uintptr_t handle, const RECT& bounds, const RECT& workArea) {
  TMonitorRecord monitor;
  monitor.Handle = reinterpret_cast<HMONITOR>(handle);
  monitor.BoundsRect = bounds;
  monitor.WorkareaRect = workArea;
  monitor.Primary = true;
  return monitor;
}

// One 1920 x 1080 monitor at the origin, its taskbar 40 pixels high at the bottom.
inline std::vector<TMonitorRecord> OneFullHdMonitor() {
  return {PrimaryTestMonitor(0x1001, {0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
}

// One 1024 x 768 monitor at the origin whose work area is the whole monitor.
inline std::vector<TMonitorRecord> OneXgaMonitor() {
  return {PrimaryTestMonitor(0x1002, {0, 0, 1024, 768}, {0, 0, 1024, 768})};
}

// Every monitor answers Dpi, as from Windows 10 on, until UseSystemMonitorDpi.
inline void UseMonitorDpi(int dpi) {
  static int monitorDpi = 96;
  monitorDpi = dpi;
  kpHostWindowsVersion = [] { return TKelpWindowsVersion{10, 0, 19045}; };
  kpGetDpiForMonitor = [](HMONITOR, UINT& x, UINT& y) -> HRESULT {
    x = y = static_cast<UINT>(monitorDpi);
    return S_OK;
  };
}

inline void UseSystemMonitorDpi() {
  kpGetDpiForMonitor = &kpSystemGetDpiForMonitor;
  kpHostWindowsVersion = &kpSystemWindowsVersion;
}
