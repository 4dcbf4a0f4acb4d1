// Closing the wizard while the run goes on, as a person does with the close box: at moments
// drawn at random (fixed seeds, printed) on the install page of automatic runs, half of them
// answered Cancel first and closed again, each ending with the run cancelled, the window gone
// within 15 s, the post-install program not started and nothing of the fresh installation left:
// no folder, no uninstaller entry, no shortcut into it. A run left alone first shows how long the install page lasts here, and
// the moments are spread over that time.
//
// Each seed draws ZORB_E2E_CLOSES closes (default 5), shared by two cases, the first closes and
// the rest, so that each case stays far inside its ctest time-out (every close is a run of its own,
// and every case measures the run once); ZORB_E2E_CLOSE_SEED replaces the case's seed to replay a
// run or to try others.
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

constexpr int kDefaultCloses = 5;
// The worker sleeps this long after each progress report: the run lasts a few seconds.
constexpr uint32_t kProgressDelayMs = 40;
// What the measured time holds beyond the run (the window's end after its last event): the
// moments stay this far before it.
constexpr DWORD kEndMarginMs = 1500;
constexpr DWORD kCloseBound = 15000;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorb";
constexpr wchar_t kCancelledLine[] = L"The run was cancelled (action: ";

// One close: when it comes after the install page showed, as a share of the time the run leaves,
// and whether its first question is answered Cancel (then it closes again, answered OK, a
// further share of the time left later).
struct TClose {
  double Moment;
  bool CancelFirst;
  double SecondMoment;
};

uint32_t EnvironmentNumber(const wchar_t* name, uint32_t fallback) {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 32);
  return length > 0 && length < 32 ? static_cast<uint32_t>(std::wcstoul(value, nullptr, 10)) : fallback;
}

// Every other close Cancel first, starting with the second (the first when CancelFirst), in an
// order the seed decides.
std::vector<TClose> DrawCloses(uint32_t seed, int count, bool cancelFirst) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<TClose> closes;
  for (int i = 0; i < count; ++i) {
    const double moment = share(random);
    closes.push_back({moment, (i % 2 == 1) != cancelFirst, share(random) / 2});
  }
  std::shuffle(closes.begin(), closes.end(), random);
  return closes;
}

std::wstring UninstallEntryPath() {
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof(path);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallPath", RRF_RT_REG_SZ, nullptr, path, &size) !=
      ERROR_SUCCESS)
    return L"";
  return path;
}

// The action the log names for the cancellation; empty when it names none.
std::wstring CancelledIn(const std::wstring& log) {
  const size_t at = log.find(kCancelledLine);
  if (at == std::wstring::npos)
    return L"";
  const size_t start = at + std::size(kCancelledLine) - 1;
  return log.substr(start, log.find(L')', start) - start);
}

// A line of the stand-ins' log that is the script's post-install program, Dest's Zorb.exe
// started with nothing after it.
bool IsPostInstallStart(const std::wstring& line, const std::wstring& dest) {
  return IsBareStartOf(line, dest + L"Zorb.exe");
}

// A fresh automatic run into C:\ZorbClosed\<Name>\, without an uninstaller entry left by another.
void StartRun(TSetupDriver& driver, const std::wstring& dest, const std::wstring& answers) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
  driver.Runner.Options.ProgressDelayMs = kProgressDelayMs;
  driver.Runner.Options.Answers = answers;
  driver.Runner.Options.LogDialogs = true;
  driver.Start(L"/AUTO=" + dest);
}

// A run left alone, which shows what a finished run leaves; how long its install page lasted.
DWORD TimeTheRun(const std::wstring& scenario) {
  const std::wstring dest = L"C:\\ZorbClosed\\whole\\";
  TSetupDriver driver(scenario + L"\\whole");
  StartRun(driver, dest, L"");
  driver.WaitForWindow(kWizardClass);
  driver.WaitUntil("the install page of a running run", ShowsRunningInstallPage);
  const ULONGLONG start = GetTickCount64();
  driver.WaitForNoWindow(kWizardClass, 40000);
  const DWORD length = static_cast<DWORD>(GetTickCount64() - start);
  EXPECT_EQ(0u, driver.WaitForExit());
  EXPECT_TRUE(driver.Runner.Dialogs().empty());
  EXPECT_TRUE(CancelledIn(driver.Runner.Log()).empty());
  EXPECT_TRUE(kpSameText(dest, kpIncludeTrailingPathDelimiter(UninstallEntryPath())));
  EXPECT_TRUE(kpFileExists(dest + L"Uninstall.exe"));
  return length;
}

// Window: the time from the install page's showing within which the close comes.
void CloseDuringTheRun(const std::wstring& scenario, int index, const TClose& close, DWORD window) {
  const std::wstring dest = Format(L"C:\\ZorbClosed\\%d\\", index);
  TSetupDriver driver(Format(L"%s\\%d", scenario, index));
  StartRun(driver, dest, close.CancelFirst ? L"2,1" : L"1");
  HWND wizard = driver.WaitForWindow(kWizardClass);
  driver.WaitUntil("the install page of a running run", ShowsRunningInstallPage);
  const DWORD moment = static_cast<DWORD>(close.Moment * window);
  Sleep(moment);
  // The window was measured on one run: under load another may reach its end sooner. A close
  // after the end finds nothing to ask about, so it tells nothing of a close during the run.
  TJsonValue beforeClose;
  if (!driver.TryDump(beforeClose) || !ShowsRunningInstallPage(beforeClose)) {
    std::cout << "close " << index << " at " << moment << " ms: the run had already ended" << std::endl;
    driver.WaitForNoWindow(kWizardClass, kCloseBound);
    EXPECT_EQ(0u, driver.WaitForExit(kCloseBound));
    return;
  }

  if (close.CancelFirst) {
    driver.Close(wizard);
    driver.WaitUntil("the question answered Cancel",
                     [&](const TJsonValue&) { return driver.Runner.Dialogs().size() == 1; });
    Sleep(static_cast<DWORD>(close.SecondMoment * (window - moment)));
    ASSERT_TRUE(ShowsRunningInstallPage(driver.Dump(L"after-cancel"))) << "the run went on after Cancel";
  }
  const ULONGLONG closedAt = GetTickCount64();
  driver.Close(wizard);
  driver.WaitForNoWindow(kWizardClass, kCloseBound);
  const uint32_t exitCode = driver.WaitForExit(kCloseBound);
  EXPECT_LE(GetTickCount64() - closedAt, kCloseBound);

  // One question per close, each "QM", and no other box.
  const std::vector<TSetupDialog> dialogs = driver.Runner.Dialogs();
  ASSERT_EQ(close.CancelFirst ? 2u : 1u, dialogs.size()) << "a question for every close, none more";
  for (const TSetupDialog& dialog : dialogs)
    EXPECT_EQ(UINT(MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2), dialog.Flags);
  // A cancelled run ends with its one error and nothing started.
  EXPECT_EQ(1u, exitCode);
  const std::wstring action = CancelledIn(driver.Runner.Log());
  ASSERT_FALSE(action.empty()) << "the log shows the cancellation";
  std::cout << "close " << index << " at " << moment << " ms: cancelled in " << kpWideToUtf8(action) << std::endl;
  // The integration runs the product with its switches; the post-install program never ran.
  for (const std::wstring& line : driver.Runner.StandinLog())
    EXPECT_FALSE(IsPostInstallStart(line, dest)) << kpWideToUtf8(line);
  // A cancelled fresh installation takes back what it wrote, wherever the cancel came: no folder,
  // no entry, no shortcut into it.
  EXPECT_FALSE(kpDirectoryExists(dest)) << "cancelled in " << kpWideToUtf8(action);
  EXPECT_EQ(L"", UninstallEntryPath()) << "cancelled in " << kpWideToUtf8(action);
  for (const std::wstring& link : {ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"Zorb\\Zorb.lnk",
                                   ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zorb.lnk"}) {
    std::wstring target;
    EXPECT_FALSE(ShellParseLink(link, target) && kpStartsWith(target, dest, true))
        << kpWideToUtf8(link) << ", cancelled in " << kpWideToUtf8(action);
  }
}

// Wine's virtual desktop watches both Desktops and ends with a page fault when the user's one
// changes while the installer changes the public one (run-scenario.sh): the user's Desktop must be
// the scenario's own folder, not a link to the host's home that other tests write shortcuts into.
bool IsOwnFolder(int csidl) {
  // Without its trailing "\": with it, the attributes are those of what a link leads to.
  const std::wstring folder = kpExcludeTrailingPathDelimiter(ShellGetSpecialFolderPath(csidl));
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The closes of the seed's draw from First up to (not including) Last; kAllCloses: up to the end.
constexpr int kAllCloses = -1;

void CloseAtRandomMoments(const std::wstring& scenario, uint32_t caseSeed, bool cancelFirst, int first, int last) {
  ASSERT_TRUE(IsOwnFolder(CSIDL_DESKTOPDIRECTORY)) << kpWideToUtf8(ShellGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY));
  TProductStateLock productState;
  const uint32_t seed = EnvironmentNumber(L"ZORB_E2E_CLOSE_SEED", caseSeed);
  const int count = static_cast<int>(EnvironmentNumber(L"ZORB_E2E_CLOSES", kDefaultCloses));
  testing::Test::RecordProperty("seed", static_cast<int>(seed));
  const DWORD length = TimeTheRun(scenario);
  if (testing::Test::HasFailure())
    return;
  const DWORD window = length > kEndMarginMs + 500 ? length - kEndMarginMs : 500;
  std::cout << "closes: seed " << seed << ", closes " << first << " to " << (last == kAllCloses ? count : last) - 1
            << " of " << count << " within " << window << " ms of the install page" << std::endl;
  const std::vector<TClose> closes = DrawCloses(seed, count, cancelFirst);
  const int end = last == kAllCloses ? count : std::min(last, count);
  for (int i = first; i < end; ++i) {
    const TClose& close = closes[static_cast<size_t>(i)];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", close " << i << " at " << close.Moment << " of "
                                    << window << " ms" << (close.CancelFirst ? ", Cancel first" : ""));
    CloseDuringTheRun(scenario, i, close, window);
    if (testing::Test::HasFatalFailure())
      return;
  }
}

}  // namespace

// Two seeds of five closes, each in two cases: ten closes in CI, five of them answered Cancel first.
TEST(ZorbSetupClosingOnDisplay, ClosesDuringTheRunA1) {
  CloseAtRandomMoments(L"ClosesDuringTheRunA1", 87001, false, 0, 3);
}

TEST(ZorbSetupClosingOnDisplay, ClosesDuringTheRunA2) {
  CloseAtRandomMoments(L"ClosesDuringTheRunA2", 87001, false, 3, kAllCloses);
}

TEST(ZorbSetupClosingOnDisplay, ClosesDuringTheRunB1) {
  CloseAtRandomMoments(L"ClosesDuringTheRunB1", 87002, true, 0, 3);
}

TEST(ZorbSetupClosingOnDisplay, ClosesDuringTheRunB2) {
  CloseAtRandomMoments(L"ClosesDuringTheRunB2", 87002, true, 3, kAllCloses);
}
