/*
 * Checks that kpLoadSystemCursors puts the system's own cursors into the TScreen table, and that
 * kpSetWindowTopmost sets and clears WS_EX_TOPMOST on a real window. The cursor table outlives a
 * single test, so the first test fills the drag entry beforehand and clears it at the end.
 */
#include "Kelp.UI.Core.Impl.Win32.h"

#include "Platform.Screen.h"
#include "TestSupport.h"

namespace {

TEST(KelpUICoreImplWin32, SystemCursorsReplaceTheTableEntries) {
  HCURSOR standIn = LoadCursorW(nullptr, IDC_CROSS);
  // IDC_CROSS is none of the cursors expected below, so a crDrag entry that was left alone can be
  // told from one that was replaced.
  TScreen::SetCursors(crDrag, standIn);
  kpLoadSystemCursors();
  struct TCase {
    TCursor Cursor;
    const wchar_t* System;
  };
  const TCase cases[] = {
      {crNo, IDC_NO},           {crAppStart, IDC_APPSTARTING}, {crHandPoint, IDC_HAND},
      {crHourGlass, IDC_WAIT},  {crSizeAll, IDC_SIZEALL},      {crSizeNESW, IDC_SIZENESW},
      {crSizeNS, IDC_SIZENS},   {crSizeNWSE, IDC_SIZENWSE},    {crSizeWE, IDC_SIZEWE},
      {crNoDrop, IDC_NO},       {crHSplit, IDC_SIZEWE},        {crVSplit, IDC_SIZENS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cursor);
    EXPECT_EQ(LoadCursorW(nullptr, c.System), TScreen::Cursors(c.Cursor));
  }
  // ole32's drag cursor where it has one; otherwise the entry keeps what it had.
  HCURSOR oleDrag = LoadCursorW(GetModuleHandleW(L"ole32.dll"), MAKEINTRESOURCEW(3));
  EXPECT_EQ(oleDrag != nullptr ? oleDrag : standIn, TScreen::Cursors(crDrag));
  TScreen::SetCursors(crDrag, nullptr);
}

TEST(KelpUICoreImplWin32, TopmostFollowsTheRequest) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  auto isTopmost = [&] { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  EXPECT_FALSE(isTopmost());
  kpSetWindowTopmost(window, true);
  EXPECT_TRUE(isTopmost());
  // A repeated request must leave the style set, not toggle it.
  kpSetWindowTopmost(window, true);
  EXPECT_TRUE(isTopmost());
  kpSetWindowTopmost(window, false);
  EXPECT_FALSE(isTopmost());
  // A null window only has to be tolerated; nothing is read back.
  kpSetWindowTopmost(nullptr, true);
  DestroyWindow(window);
  EXPECT_TRUE(kpIsLayeredWindowSupported());
}

}  // namespace
