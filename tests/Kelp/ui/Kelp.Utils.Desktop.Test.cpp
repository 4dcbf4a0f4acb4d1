#include "Kelp.Utils.Desktop.h"

#include "Platform.Handles.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Left, top, right, bottom: compared and printed as one value.
std::array<LONG, 4> Edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(KelpUtilsDesktop, WorkAreaBesideTheTaskbar) {
  const RECT monitor = {0, 0, 1920, 1080};
  struct TRow {
    const char* Name;
    RECT Taskbar;
    bool AutoHide;
    RECT Expected;
  };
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
    EXPECT_EQ(Edges(row.Expected), Edges(result));
  }
}

TEST(KelpUtilsDesktop, CursorSizeIsTheSystemMetric) {
  const SIZE size = kpGetCursorSize();
  EXPECT_EQ(GetSystemMetrics(SM_CXCURSOR), size.cx);
  EXPECT_EQ(GetSystemMetrics(SM_CYCURSOR), size.cy);
  EXPECT_GT(size.cx, 0);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, msg, wParam, lParam);
}

void DispatchWaitingMessages() {
  MSG message;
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
    TWindowHandle window(CreateWindowExW(WS_EX_TOPMOST, L"KelpUtilsDesktopTest", L"", WS_POPUP, 50, 150, 200, 150,
                                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(window);
    ShowWindow(window.Get(), SW_SHOWNOACTIVATE);
    UpdateWindow(window.Get());
    DispatchWaitingMessages();

    ASSERT_TRUE(SetCursorPos(100, 200));
    const POINT position = kpMouseCursorPos();
    EXPECT_EQ(100, position.x);
    EXPECT_EQ(200, position.y);
    EXPECT_EQ(window.Get(), kpWindowFromCursor());
  }
  // The system lets go of the window's drawing surface while it handles the messages that follow.
  DispatchWaitingMessages();
}

}  // namespace
