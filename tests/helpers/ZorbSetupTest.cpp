// The installer's test build: the release program (installer/ZorbSetup.cpp) with the answers that
// Wine cannot vary taken from the environment, so end-to-end tests, the demo and the benchmark
// can drive the real executable, with its windows or without. It is never shipped; the release
// program reads none of these variables.
//   ZORB_TEST_HOST_MACHINE=<hex>   the native machine the host reports (AA64, 8664)
//   ZORB_TEST_UNELEVATED=1         no administrator rights, except in the elevated child (/skipuac)
//   ZORB_TEST_ANSWERS=<n>,<n>...   the buttons the message dialogs press, in order (1 OK, 2 cancel,
//                                  3 abort, 4 retry, 5 ignore); once used up a box with an OK
//                                  button alone answers OK, any other 0 (no dialog shown)
//   ZORB_TEST_DIALOG_LOG=<file>    every message dialog appended as one UTF-8 line: flags TAB
//                                  caption TAB text TAB this process's arguments, each with
//                                  backslash, tab, CR and LF written as \\, \t, \r and \n
//                                  (with neither of these two the library's dialogs show, as in
//                                  the release program)
//   ZORB_TEST_PROGRESS_DELAY_MS=<n> the worker sleeps n ms after each progress report
//   ZORB_TEST_PROGRESS_HOLD=<file> after each progress report the worker waits while the file
//                                  exists (a run held at its first report until a test lets go)
//   ZORB_TEST_ACTIONS=<names>      only the product's actions named (class names joined by ";"),
//                                  in the product's order
//   ZORB_TEST_LOG=<file>           the program's log file
//   ZORB_TEST_USER_WRITABLE=1      every folder counts as one that users may change
//   ZORB_TEST_UI_LANGUAGE=<n>      the user's interface language, a decimal LANGID (1049)
//   ZORB_TEST_HELD_PAYLOAD=<n>     a product package of more than n bytes is streamed (0: any)
// It also answers the end-to-end driver's dump requests (ZorbTestHooks.h).
// The elevated child of an unelevated run sets ZORB_STANDIN_ELEVATED=1 for the programs it starts
// itself, so the product's stand-ins tell those from the ones its parent starts.
#include "Kelp.Host.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.h"
#include "Setup.Main.h"
#include "Setup.Product.Zorb.Actions.h"
#include "Setup.Product.Zorb.h"
#include "Setup.UI.Services.h"
#include "ZorbTestHooks.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Parts(const std::wstring& text, const wchar_t* delimiter) {
  std::vector<std::wstring> parts;
  kpSplitString(text, delimiter, parts, TrimParts | SkipEmptyParts);
  return parts;
}

std::wstring Environment(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

USHORT GHostMachine = 0;
std::vector<int> GAnswers;
size_t GNextAnswer = 0;
std::wstring GDialogLog;
std::wstring GActions;
DWORD GProgressDelay = 0;
std::wstring GProgressHold;
LANGID GUILanguage = 0;
void (*GStopUserInterface)() noexcept = nullptr;

USHORT TestNativeMachine() { return GHostMachine; }

bool TestIsUserWritable(const std::wstring&) { return true; }

LANGID TestUILanguage() { return GUILanguage; }

// The elevated start under Wine only starts the program again: its child has the rights.
bool TestIsAdmin() { return TKelpCommandLineProcessor::HasCommand(GetCommandLineArgs(), L"skipuac"); }

// One field of a log line: backslash, tab, CR and LF as \\, \t, \r and \n.
std::wstring Escaped(const std::wstring& text) {
  std::wstring result;
  result.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': result += L"\\\\"; break;
      case L'\t': result += L"\\t"; break;
      case L'\r': result += L"\\r"; break;
      case L'\n': result += L"\\n"; break;
      default: result += c;
    }
  }
  return result;
}

void LogDialog(const std::wstring& text, const std::wstring& caption, UINT flags) {
  if (GDialogLog.empty())
    return;
  const std::string line = kpWideToUtf8(Format(L"%u\t%s\t%s\t%s", flags, Escaped(caption), Escaped(text),
                                               Escaped(GetCommandLineArgs()))) +
                           "\r\n";
  HANDLE file = CreateFileW(GDialogLog.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

int TestMessageDialog(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
  LogDialog(text, caption, flags);
  if (GNextAnswer < GAnswers.size())
    return GAnswers[GNextAnswer++];
  return (flags & MB_TYPEMASK) == MB_OK ? IDOK : 0;
}

void TestProgressDelay() {
  while (!GProgressHold.empty() && GetFileAttributesW(GProgressHold.c_str()) != INVALID_FILE_ATTRIBUTES)
    Sleep(20);
  Sleep(GProgressDelay);
}

// The hooks' window goes while the forms it reads are still there.
void StopHooksThenUserInterface() noexcept {
  StopTestHooks();
  if (GStopUserInterface != nullptr)
    GStopUserInterface();
}

bool KeepsAction(TClass action) {
  for (const std::wstring& name : Parts(GActions, L";"))
    if (kpSameText(name, action->Name))
      return true;
  return false;
}

// The product description of Zorb with its action list cut to what the test asks for.
class TProductInfoZorbTest : public TProductInfoZorb {
  PLATFORM_CLASS(TProductInfoZorbTest, TProductInfoZorb)
public:
  void PopulateActions(const TClassProc& add) override {
    inherited::PopulateActions([&](TClass action) {
      if (KeepsAction(action))
        add(action);
    });
  }
};

void InstallSeams() {
  const std::wstring machine = Environment(L"ZORB_TEST_HOST_MACHINE");
  if (!machine.empty()) {
    GHostMachine = static_cast<USHORT>(std::wcstoul(machine.c_str(), nullptr, 16));
    kpHostNativeMachine = TestNativeMachine;
  }
  if (Environment(L"ZORB_TEST_UNELEVATED") == L"1") {
    kpHostIsAdmin = TestIsAdmin;
    if (TestIsAdmin())
      SetEnvironmentVariableW(L"ZORB_STANDIN_ELEVATED", L"1");
  }
  if (Environment(L"ZORB_TEST_USER_WRITABLE") == L"1")
    kpHostIsUserWritable = TestIsUserWritable;
  const std::wstring uiLanguage = Environment(L"ZORB_TEST_UI_LANGUAGE");
  if (!uiLanguage.empty()) {
    GUILanguage = static_cast<LANGID>(std::wcstoul(uiLanguage.c_str(), nullptr, 10));
    kpHostUILanguage = TestUILanguage;
  }
  const std::wstring answers = Environment(L"ZORB_TEST_ANSWERS");
  for (const std::wstring& answer : Parts(answers, L","))
    GAnswers.push_back(_wtoi(answer.c_str()));
  GDialogLog = Environment(L"ZORB_TEST_DIALOG_LOG");
  if (!answers.empty() || !GDialogLog.empty())
    SetupMessageDialog = TestMessageDialog;
  const std::wstring delay = Environment(L"ZORB_TEST_PROGRESS_DELAY_MS");
  GProgressDelay = static_cast<DWORD>(std::wcstoul(delay.c_str(), nullptr, 10));
  GProgressHold = Environment(L"ZORB_TEST_PROGRESS_HOLD");
  if (GProgressDelay != 0 || !GProgressHold.empty())
    SetupProgressReported = TestProgressDelay;
  GActions = Environment(L"ZORB_TEST_ACTIONS");
  if (!GActions.empty())
    ProductInfoClass = TProductInfoZorbTest::StaticClassType();
  const std::wstring held = Environment(L"ZORB_TEST_HELD_PAYLOAD");
  if (!held.empty())
    SetupProductHeldLimit = std::wcstoull(held.c_str(), nullptr, 10);
  const std::wstring log = Environment(L"ZORB_TEST_LOG");
  if (!log.empty())
    kpSetLogFileName(log);
  StartTestHooks();
  GStopUserInterface = SetupUserInterface.Stop;
  SetupUserInterface.Stop = StopHooksThenUserInterface;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  RegisterSetupUserInterface();
  return SetupProgram(InstallSeams);
}
