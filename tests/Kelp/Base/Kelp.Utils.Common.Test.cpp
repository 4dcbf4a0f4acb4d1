/*
 * Checks small process-wide helpers: version and machine queries, error mode, library loading,
 * GUID text, windows, child processes and plain value helpers. Host queries go through replaceable
 * function slots; a test puts a fake in with THostSwap, whose destructor brings the saved function
 * back. The process tests start cmd.exe through CmdExe, and several gather its bytes in TCapture.
 * Settings that would outlive a test, such as the error mode or the floating-point mask, are put
 * back by the test that changed them.
 */
#include "Kelp.Utils.Common.h"

#include "Kelp.Host.h"
#include "Platform.Exceptions.h"
#include "TestSupport.h"

#include <float.h>

namespace {

// The slot takes a plain function pointer, which can carry no state, so the version to answer
// travels through this global. Set it before each call under test.
TKelpWindowsVersion GFakeVersion;
TKelpWindowsVersion FakeVersion() { return GFakeVersion; }
USHORT FakeARM64() { return IMAGE_FILE_MACHINE_ARM64; }

// Swaps one host answer for the test and restores the default.
template <class TFunc>
class THostSwap {
public:
  // The initializers copy the old function before the body overwrites the slot. Both arguments
  // deduce TFunc, so the fake must have exactly the slot's type.
  THostSwap(TFunc& slot, TFunc fake) : FSlot(slot), FSaved(slot) { slot = fake; }
  ~THostSwap() { FSlot = FSaved; }

private:
  TFunc& FSlot;
  TFunc FSaved;
};

// The sinks hold a pointer to this object, so it must stay in place and outlive the call they are
// passed to. Appending with the size keeps zero bytes and joins output that arrives in pieces.
struct TCapture {
  std::string Output;
  std::string Error;
  TKelpOutputSink OutputSink() {
    return [this](const void* data, size_t size) { Output.append(static_cast<const char*>(data), size); };
  }
  TKelpOutputSink ErrorSink() {
    return [this](const void* data, size_t size) { Error.append(static_cast<const char*>(data), size); };
  }
};

// The full path avoids a search for the program, and the quotes keep a folder name with spaces in
// one piece at the head of the command line.
std::wstring CmdExe() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return L"\"" + std::wstring(folder) + L"\\cmd.exe\"";
}

}  // namespace

TEST(KelpUtilsCommon, WindowsVersionOrLater) {
  THostSwap swap(kpHostWindowsVersion, &FakeVersion);
  struct TRow {
    TKelpWindowsVersion System;
    int Major, Minor, Build;
    bool Expected;
  };
  // Major decides first, then minor, then build: 6.2.9200 fails against 6.3.0 at the minor number
  // although 9200 is above 0. A wanted build of -1 accepts whatever build the system has.
  const TRow rows[] = {
      {{10, 0, 19045}, 10, 0, 22000, false},
      {{10, 0, 22621}, 10, 0, 22000, true},
      {{11, 0, 1}, 10, 0, 22000, true},  // a later major version, whatever the build
      {{10, 0, 22000}, 10, 0, 22000, true},  // the build itself counts
      {{10, 0, 17763}, 10, 0, -1, true},
      {{6, 3, 9600}, 10, 0, -1, false},
      {{6, 1, 7601}, 6, 0, -1, true},
      {{6, 2, 9200}, 6, 3, 0, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.System.Major) + "." + std::to_string(row.System.Minor) + "." +
                 std::to_string(row.System.Build));
    GFakeVersion = row.System;
    EXPECT_EQ(row.Expected, kpIsWindowsVersionOrLater(row.Major, row.Minor, row.Build));
  }
}

TEST(KelpUtilsCommon, RealHostUnderWine) {
  if (!kpIsWine())
    GTEST_SKIP() << "checks what Wine reports";
  // The test prefix is set to report Windows 10.
  EXPECT_TRUE(kpIsWindowsVersionOrLater(10, 0));
  EXPECT_EQ(USHORT(IMAGE_FILE_MACHINE_AMD64), kpHostNativeMachine());
  EXPECT_FALSE(TKelpProcess::IsARM64());
}

TEST(KelpUtilsCommon, HostMachineSeam) {
  // The last expectation holds only where AMD64 is the accepted machine, so that is checked before
  // ARM64 is faked.
  EXPECT_EQ(USHORT(IMAGE_FILE_MACHINE_AMD64), kpAcceptedHostMachine) << "this build is configured for AMD64 hosts";
  THostSwap swap(kpHostNativeMachine, &FakeARM64);
  EXPECT_TRUE(TKelpProcess::IsARM64());
  EXPECT_FALSE(kpIsAcceptedHostMachine());
}

bool FakeNotWine() { return false; }

TEST(KelpUtilsCommon, WineSeam) {
  EXPECT_EQ(kpSystemIsWine(), kpIsWine());
  THostSwap swap(kpHostIsWine, &FakeNotWine);
  EXPECT_FALSE(kpIsWine());
}

TEST(KelpUtilsCommon, ErrorMode) {
  const UINT original = kpSetThreadErrorMode(SEM_FAILCRITICALERRORS);
  {
    TKelpErrorModeScope scope(SEM_NOOPENFILEERRORBOX);
    // Setting the mode returns the previous one, and setting the value already in force reads it
    // without a change. The exact match shows that the scope replaces the mode rather than adding
    // to it.
    EXPECT_EQ(UINT(SEM_NOOPENFILEERRORBOX), kpSetThreadErrorMode(SEM_NOOPENFILEERRORBOX));
  }
  EXPECT_EQ(UINT(SEM_FAILCRITICALERRORS), kpSetThreadErrorMode(original));
}

TEST(KelpUtilsCommon, LastErrorText) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const std::wstring text = kpGetLastErrorText();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(L'\n', text.back());
}

TEST(KelpUtilsCommon, LoadLibrary) {
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);

  std::wstring errorText = L"stale";
  HMODULE module = kpLoadLibrary(L"version.dll", &errorText);
  EXPECT_NE(nullptr, module);
  EXPECT_EQ("", Narrow(errorText));
  kpFreeLibrary(module);
  EXPECT_EQ(nullptr, module);
  kpFreeLibrary(module);  // a second free does nothing

  TTempDir dir;
  module = kpLoadLibrary(dir.File(L"nosuch-library.dll"), &errorText);
  EXPECT_EQ(nullptr, module);
  EXPECT_FALSE(errorText.empty());
  // Some system messages carry a %1 placeholder for the file name; it must not reach the reader
  // unfilled.
  EXPECT_EQ(std::wstring::npos, errorText.find(L"%1"));

  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  module = kpLoadLibrary(std::wstring(system) + L"\\version.dll", &errorText);
  EXPECT_NE(nullptr, module);
  kpFreeLibrary(module);

  wchar_t after[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(Narrow(before), Narrow(after));
}

TEST(KelpUtilsCommon, GUIDString) {
  const std::wstring a = kpCreateGUIDString();
  ASSERT_EQ(38u, a.size());
  EXPECT_EQ(L'{', a.front());
  EXPECT_EQ(L'}', a.back());
  // 32 digits, four hyphens and two braces make 38 characters. With the brace at 0 and groups of
  // 8, 4, 4, 4 and 12 digits, the hyphens fall at 9, 14, 19 and 24.
  for (size_t i : {9u, 14u, 19u, 24u})
    EXPECT_EQ(L'-', a[i]);
  for (wchar_t c : a)
    EXPECT_TRUE(c == L'{' || c == L'}' || c == L'-' || (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'));
  EXPECT_NE(a, kpCreateGUIDString());
}

TEST(KelpUtilsCommon, WindowsAndProcesses) {
  // The process id keeps parallel runs from finding each other's window by class name.
  const std::wstring className = L"KelpTestWindow-" + std::to_wstring(GetCurrentProcessId());
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  ASSERT_NE(0, RegisterClassW(&windowClass));
  HWND wnd = CreateWindowExW(0, className.c_str(), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, wnd);
  EXPECT_EQ(Narrow(className), Narrow(kpGetWindowClassName(wnd)));
  EXPECT_EQ(wnd, kpFindWindow(className));
  std::wstring fileName;
  EXPECT_TRUE(kpGetWindowProcessFileName(wnd, fileName));
  EXPECT_EQ("kelp_base_tests.exe", Narrow(fileName.substr(fileName.find_last_of(L'\\') + 1)));
  // The window goes first, since a class cannot be unregistered while a window of it exists.
  DestroyWindow(wnd);
  UnregisterClassW(className.c_str(), windowClass.hInstance);
  EXPECT_FALSE(kpGetWindowProcessFileName(nullptr, fileName));
  EXPECT_EQ(nullptr, kpFindWindow(className));
}

TEST(KelpUtilsCommon, ExecuteCapturesOutputAndExitCode) {
  TCapture capture;
  uint32_t exitCode = 0;
  ASSERT_TRUE(TKelpProcess::ExecuteCapture(CmdExe() + L" /c echo hello", kpExecuteWait, capture.OutputSink(),
                                    capture.ErrorSink(), &exitCode));
  EXPECT_EQ("hello\r\n", capture.Output);
  EXPECT_EQ(0u, exitCode);

  TCapture second;
  ASSERT_TRUE(TKelpProcess::ExecuteCapture(CmdExe() + L" /c echo hi&exit 3", kpExecuteWait, second.OutputSink(), {},
                                           &exitCode));
  EXPECT_EQ("hi", second.Output.substr(0, 2));
  EXPECT_EQ(3u, exitCode);
}

TEST(KelpUtilsCommon, ExecuteCapturesStandardError) {
  TCapture capture;
  ASSERT_TRUE(TKelpProcess::ExecuteCapture(CmdExe() + L" /c echo oops 1>&2", kpExecuteWait, capture.OutputSink(),
                                    capture.ErrorSink()));
  EXPECT_EQ("", capture.Output);
  // The space before 1>&2 belongs to the echoed text, so just the first four characters are
  // compared.
  EXPECT_EQ("oops", capture.Error.substr(0, 4));
}

TEST(KelpUtilsCommon, ExecuteWritesOutputToStreams) {
  TOwned<TMemoryStream> output = MakeOwned<TMemoryStream>();
  ASSERT_TRUE(TKelpProcess::Execute(CmdExe() + L" /c echo streamed", kpExecuteWait, output.get(), nullptr));
  EXPECT_EQ("streamed\r\n", std::string(static_cast<const char*>(output->Memory()), output->Size()));
}

TEST(KelpUtilsCommon, ExecuteWithoutStreams) {
  uint32_t exitCode = 0;
  EXPECT_TRUE(TKelpProcess::Execute(CmdExe() + L" /c exit 7", kpExecuteWait, nullptr, nullptr, &exitCode));
  EXPECT_EQ(7u, exitCode);
  // A program that cannot be started gives false, while the one above that ran and returned 7
  // counts as executed.
  EXPECT_FALSE(TKelpProcess::Execute(L"\"C:\\no\\such\\program.exe\"", kpExecuteWait));
}

TEST(KelpUtilsCommon, SmallValues) {
  EXPECT_TRUE(TKelpBooleanHelper::ActualValue(TKelpBoolean::Default, true));
  EXPECT_FALSE(TKelpBooleanHelper::ActualValue(TKelpBoolean::Default, false));
  EXPECT_TRUE(TKelpBooleanHelper::ActualValue(TKelpBoolean::True, false));
  EXPECT_FALSE(TKelpBooleanHelper::ActualValue(TKelpBoolean::False, true));
  EXPECT_EQ(TKelpBoolean::True, TKelpBooleanHelper::From(true));
  EXPECT_EQ(TKelpBoolean::False, TKelpBooleanHelper::From(false));
  EXPECT_EQ(1, sizeof(TKelpBoolean));

  struct TRow {
    const wchar_t* Input;
    bool Result;
    const wchar_t* Output;
  };
  const TRow rows[] = {
      {L"\"", false, L"\""},  // a lone quote is not a pair
      {L"\"\"", true, L""},
      {L"'a b'", true, L"a b"},
      {L"\"a'", false, L"\"a'"},
      {L"a", false, L"a"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Input));
    std::wstring s = row.Input;
    EXPECT_EQ(row.Result, kpUnquote(s));
    EXPECT_EQ(Narrow(row.Output), Narrow(s));
  }

  EXPECT_TRUE(kpSameTextASCII(L"abc", L"ABC", 3, 3));
  // U+00E9 and U+00C9 differ by 0x20 just as a and A do, so case folding has to be limited to
  // ASCII letters.
  EXPECT_FALSE(kpSameTextASCII(L"\u00e9", L"\u00c9", 1, 1));
  EXPECT_FALSE(kpSameTextASCII(L"ab", L"ab", 2, 1));

  bool called = false;
  Safe::Call([&] {
    called = true;
    throw Exception(L"swallowed");
  });
  EXPECT_TRUE(called);
  Safe::Call({});

  EXPECT_TRUE(kpFailed(E_FAIL));
  EXPECT_TRUE(kpSucceeded(S_FALSE));
  EXPECT_EQ(L'.', InvariantFormatSettings().DecimalSeparator);
  EXPECT_EQ("MM/dd/yyyy", Narrow(InvariantFormatSettings().ShortDateFormat));

  char block[4] = {1, 2, 3, 4};
  kpZeroMemory(block, 2);
  kpZeroMem(block + 2, 2);
  EXPECT_EQ(0, block[0] | block[1] | block[2] | block[3]);
  char* p = static_cast<char*>(std::malloc(8));
  kpFreeMemAndNil(p);
  EXPECT_EQ(nullptr, p);

  const unsigned previous = kpMaskFPUExceptions();
  // A zero mask makes _controlfp read the control word without changing it; the next call puts
  // back the exception bits alone.
  EXPECT_EQ(unsigned(_MCW_EM), _controlfp(0, 0) & _MCW_EM);
  _controlfp(previous, _MCW_EM);
}
