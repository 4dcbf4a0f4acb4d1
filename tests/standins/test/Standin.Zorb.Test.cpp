/*
 * Runs Zorb.exe as a child and compares its log with the exact command line it was given. In
 * window mode the tests find its window by a class name that holds this process's ID, send
 * WM_CLOSE and wait for the exit; the log is read only after that, when its lines are complete.
 */
#include "Standin.Support.h"

#include <string>
#include <vector>

namespace {

// A class no other test looks for: suites run in parallel on one Wine desktop.
std::wstring WindowClass() { return L"TZorbStandinTest" + std::to_wstring(GetCurrentProcessId()); }

HWND WaitForWindow(const std::wstring& className) {
  // 3000 tries 10 ms apart give the child about 30 s to show its window.
  for (int i = 0; i < 3000; ++i) {
    if (HWND window = FindWindowW(className.c_str(), nullptr))
      return window;
    Sleep(10);
  }
  return nullptr;
}

TEST(StandinZorb, LogsItsWholeCommandLineAndExitsWithZero) {
  TStandinLog log;
  // Installed where the path needs quotes and UTF-8, and started as the installer starts it.
  const std::wstring folder = log.Dir().File(L"Program Files\\Z\u00F6rb\\");
  ASSERT_TRUE(CreateDirectoryW(log.Dir().File(L"Program Files").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(StandinPath(L"Zorb.exe").c_str(), (folder + L"Zorb.exe").c_str(), TRUE));
  const std::wstring line = L"\"" + folder + L"Zorb.exe\" /SKIPUAC /REG=L1 /REG=D1 /REG=R1";
  TChildProcess zorb(line);
  EXPECT_EQ(0u, zorb.Wait());
  // The log must keep the quotes, the spaces and the non-ASCII letter exactly as passed.
  EXPECT_EQ(std::vector<std::wstring>{line}, log.Lines());
}

TEST(StandinZorb, WindowModeLogsEachCloseAndEndsWhenClosed) {
  TStandinLog log;
  const std::wstring line = L"\"" + StandinPath(L"Zorb.exe") + L"\" /WINDOW=" + WindowClass();
  TChildProcess zorb(line);
  HWND window = WaitForWindow(WindowClass());
  ASSERT_NE(nullptr, window);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(0u, zorb.Wait());
  EXPECT_EQ((std::vector<std::wstring>{line, L"WM_CLOSE " + WindowClass()}), log.Lines());
}

TEST(StandinZorb, ACloseDelayHoldsTheSenderUntilTheWindowAnswers) {
  TStandinLog log;
  TChildProcess zorb(L"\"" + StandinPath(L"Zorb.exe") + L"\" /WINDOW=" + WindowClass() + L" /CLOSEDELAY=1000");
  HWND window = WaitForWindow(WindowClass());
  ASSERT_NE(nullptr, window);
  DWORD_PTR result = 0;
  // The window takes 1000 ms to answer and the sender waits 100 ms, so 0 is the expected timeout.
  // The close still goes through, as the exit and the second log line show.
  EXPECT_EQ(0, SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 100, &result));
  EXPECT_EQ(0u, zorb.Wait());
  ASSERT_EQ(2u, log.Lines().size());
  EXPECT_EQ(L"WM_CLOSE " + WindowClass(), log.Lines()[1]);
}

}  // namespace
