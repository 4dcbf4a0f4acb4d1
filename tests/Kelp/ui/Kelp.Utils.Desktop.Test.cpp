/*
 * Checks the desktop helpers for work areas, monitors, the taskbar and the cursor. The geometry
 * cases run tables of rectangles with known answers. The monitor cases put a made-up monitor list
 * in place through a TInjectedMonitors object, which has to stay in scope while the helpers are
 * called. The remaining cases ask the running system, so they compare with what it reports or
 * first create a window of their own.
 */
#include "Kelp.Utils.Desktop.h"

#include "DesktopTestSupport.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(KelpUtilsDesktop, WorkAreaBesideTheTaskbar) {
  const RECT monitor = {0, 0, 1920, 1080};
  struct TRow {
    const char* Name;
    RECT Taskbar;
    bool AutoHide;
    RECT Expected;
  };
  // The first four rows dock the bar to one edge, and the expected area starts or stops where the
  // bar does. The bar on another monitor begins at x = 1920, exactly where this monitor ends:
  // touching is not overlapping, so nothing is taken away.
  const TRow rows[] = {
      {"bottom", {0, 1040, 1920, 1080}, false, {0, 0, 1920, 1040}},
      {"top", {0, 0, 1920, 40}, false, {0, 40, 1920, 1080}},
      {"left", {0, 0, 60, 1080}, false, {60, 0, 1920, 1080}},
      {"right", {1860, 0, 1920, 1080}, false, {0, 0, 1860, 1080}},
      {"auto-hidden", {0, 1040, 1920, 1080}, true, monitor},
      {"empty", {0, 0, 0, 0}, false, monitor},
      {"on another monitor", {1920, 1040, 3840, 1080}, false, monitor},
      // A bar across the middle leaves two equal strips: the one above wins the tie.
      {"middle", {0, 520, 1920, 560}, false, {0, 0, 1920, 520}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKelpTaskbarInfo taskbar;
    taskbar.Bounds = row.Taskbar;
    taskbar.AutoHide = row.AutoHide;
    const RECT result = kpGetWorkAreaBesideTaskbar(monitor, taskbar);
    // RECT has no equality operator, so both sides go through Edges.
    EXPECT_EQ(Edges(row.Expected), Edges(result));
  }
}

// Two monitors side by side, the primary one second.
std::vector<TMonitorRecord> TwoMonitors() {
  std::vector<TMonitorRecord> monitors = OneFullHdMonitor();
  // Only the second record is to be primary, so an answer of index 1 shows that the flag was
  // followed and not the list order.
  monitors[0].Primary = false;
  TMonitorRecord right;
  right.Handle = reinterpret_cast<HMONITOR>(0x1002);
  right.BoundsRect = {1920, 0, 3200, 1024};
  // 24 pixels shorter than the bounds, so mixing up the two rectangles would show.
  right.WorkareaRect = {1920, 0, 3200, 1000};
  right.Primary = true;
  monitors.push_back(right);
  return monitors;
}

TEST(KelpUtilsDesktop, RectanglesArePushedBackOntoTheirMonitor) {
  TInjectedMonitors monitors(&OneFullHdMonitor);
  struct TRow {
    RECT Rect;
    RECT Expected;
  };
  // The size is kept and only the position moves: the second rectangle shifts left by 2100 - 1920
  // = 180 and up by 1200 - 1080 = 120. The limit is the monitor's full height of 1080, not its
  // work area.
  const TRow rows[] = {
      {{-50, 10, 150, 110}, {0, 10, 200, 110}},
      {{1900, 1000, 2100, 1200}, {1720, 880, 1920, 1080}},
      {{100, 100, 200, 200}, {100, 100, 200, 200}},  // inside already
      // Larger than the monitor: it ends at the right and bottom edges.
      {{0, 0, 2000, 1200}, {-80, -120, 1920, 1080}},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Edges(row.Expected), Edges(kpFitRectToMonitor(row.Rect)));
}

TEST(KelpUtilsDesktop, MonitorInfo) {
  {
    TInjectedMonitors monitors(&TwoMonitors);
    const TKelpMonitorInfo primary = kpGetPrimaryMonitorInfo();
    EXPECT_EQ(1, primary.MonitorNum);
    EXPECT_EQ(Edges({1920, 0, 3200, 1024}), Edges(primary.BoundsRect));
    EXPECT_EQ(Edges({1920, 0, 3200, 1000}), Edges(primary.WorkareaRect));
    EXPECT_EQ(0, kpGetMonitorInfoFromPoint({100, 100}).MonitorNum);
    EXPECT_EQ(1, kpGetMonitorInfoFromPoint({5000, 100}).MonitorNum);  // the nearest
    // Null gives the primary monitor, not the first in the list.
    EXPECT_EQ(1, kpGetMonitorInfo(nullptr).MonitorNum);
  }
  {
    TInjectedMonitors monitors(&OneFullHdMonitor);
    EXPECT_EQ(Edges({0, 0, 1920, 1040}), Edges(kpGetPrimaryMonitorInfo().WorkareaRect));
  }
  {
    TInjectedMonitors monitors([]() { return std::vector<TMonitorRecord>(); });
    const TKelpMonitorInfo none = kpGetPrimaryMonitorInfo();
    EXPECT_EQ(Edges({0, 0, 0, 0}), Edges(none.BoundsRect));
    // Zero is also the index of a first monitor, so the empty bounds above are what tell "no
    // monitor" apart.
    EXPECT_EQ(0, none.MonitorNum);
  }
}

TEST(KelpUtilsDesktop, TheLiveTaskbarHidesItself) {
  // Wine's shell reports a one-pixel taskbar at the bottom that hides itself.
  const TKelpTaskbarInfo taskbar = kpGetTaskbarInfo();
  const TKelpMonitorInfo monitor = kpGetPrimaryMonitorInfo();
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    EXPECT_EQ(Edges({0, 0, 0, 0}), Edges(taskbar.Bounds));
    GTEST_SKIP() << "no taskbar window";
  }
  EXPECT_EQ(3, taskbar.Edge);
  EXPECT_TRUE(taskbar.AutoHide);
  EXPECT_EQ(Edges(monitor.BoundsRect), Edges(taskbar.MonitorBounds));
  // The primary monitor starts at (0, 0) on Windows, so half of right and bottom is its centre.
  const POINT centre = {monitor.BoundsRect.right / 2, monitor.BoundsRect.bottom / 2};
  EXPECT_EQ(Edges(monitor.BoundsRect), Edges(kpGetWorkAreaBesideTaskbar(centre)));
}

TEST(KelpUtilsDesktop, CursorSizeIsTheSystemMetric) {
  const SIZE size = kpGetCursorSize();
  EXPECT_EQ(GetSystemMetrics(SM_CXCURSOR), size.cx);
  EXPECT_EQ(GetSystemMetrics(SM_CYCURSOR), size.cy);
  // GetSystemMetrics answers 0 on failure, and two zeros would pass the comparisons above.
  EXPECT_GT(size.cx, 0);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, msg, wParam, lParam);
}

void DispatchQueuedMessages() {
  MSG message;
  // PeekMessageW returns at once when the queue is empty, so this ends where a GetMessageW loop
  // would wait.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

TEST(KelpUtilsDesktopOnDisplay, CursorPositionAndTheWindowUnderIt) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &PlainWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KelpUtilsDesktopTest";
  RegisterClassW(&windowClass);
  {
    // The window covers x 50 to 250 and y 150 to 300, so the cursor position (100, 200) falls
    // inside it. Topmost keeps ordinary windows from covering that point.
    TWindowHandle window(CreateWindowExW(WS_EX_TOPMOST, L"KelpUtilsDesktopTest", L"", WS_POPUP, 50, 150, 200, 150,
                                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(window);
    ShowWindow(window.Get(), SW_SHOWNOACTIVATE);
    UpdateWindow(window.Get());
    DispatchQueuedMessages();

    ASSERT_TRUE(SetCursorPos(100, 200));
    const POINT position = kpMouseCursorPos();
    EXPECT_EQ(100, position.x);
    EXPECT_EQ(200, position.y);
    EXPECT_EQ(window.Get(), kpWindowFromCursor());
  }
  // The system lets go of the window's drawing surface while it handles the messages that follow.
  DispatchQueuedMessages();
}

}  // namespace
