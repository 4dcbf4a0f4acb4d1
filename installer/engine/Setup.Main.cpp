#include "Setup.Main.h"

#include "Kelp.Classes.h"
#include "Kelp.Graphics.Services.h"
#include "Kelp.Host.h"
#include "Kelp.Services.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.h"
#include "Setup.Product.Zorb.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr wchar_t kHostRefusal[] =
    L"This version is designed for \"Windows 11 on Arm\".\r\nSetup cannot run on this device.";
constexpr wchar_t kCannotStartUninstaller[] = L"Cannot start the Uninstaller";

// One UTF-8 line on standard output, when the process has one: a run with no window still tells
// whoever started it what it does. A reader that went away only loses the line.
void WriteOutputLine(std::wstring text) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE)
    return;
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
    text.pop_back();
  const std::string line = kpWideToUtf8(text) + "\r\n";
  DWORD written = 0;
  WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The status texts of an unattended run, one line each.
class TSetupStatusOutput : public TKelpUnknownObject, public IInstallerNotify {
  PLATFORM_CLASS(TSetupStatusOutput, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IInstallerNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE Notify(int32_t event, intptr_t param) override {
    if (event == SETUP_NOTIFY_STATUS)
      WriteOutputLine(reinterpret_cast<const wchar_t*>(param));
  }
};

HWND SwitchWindow(const std::wstring& value) {
  const int64_t handle = kpStrToInt64Def(value.data(), static_cast<int>(value.size()), 0);
  return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
}

bool SameFileBytes(const std::wstring& first, const std::wstring& second) {
  if (!kpFileExists(first) || !kpFileExists(second) || kpFileSize(first) != kpFileSize(second))
    return false;
  TMemoryStream a;
  TMemoryStream b;
  try {
    a.LoadFromFile(first);
    b.LoadFromFile(second);
  } catch (const Exception&) {
    return false;
  }
  return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0;
}

// The relaunched copy removes what the package beside it lists, relative to PATH: it goes on only
// in a folder that holds the very package it was copied with.
bool IsOwnInstallation(const std::wstring& folder) {
  const std::wstring package = kpChangeFileExt(kpGetExeFileName(), L".dat");
  return kpDirectoryExists(folder) &&
         SameFileBytes(kpIncludeTrailingPathDelimiter(folder) + kpExtractFileName(package), package);
}

// A copy started from a temporary folder without PATH would copy itself again and again. Both
// folders are compared in their long forms: a short name of the same folder is the same folder.
bool RunsFromTemporaryFolder() {
  const std::wstring folder = kpGetExePath();
  return IsSetupTempFolder(folder) || kpSameText(kpExpandFileName(kpGetTempPath()), kpExpandFileName(folder));
}

// False when this process handed over to its temporary copy, with the copy's exit code once the
// copy has ended.
bool PrepareUninstaller(TSetup& setup, const std::wstring& commandLine, int& exitCode) {
  std::wstring path;
  if (TKelpCommandLineProcessor::TryGetParams(commandLine, L"PATH", path)) {
    if (!IsOwnInstallation(path))
      throw EInstallerMysteryError(kCannotStartUninstaller);
    setup.SetDestPath(path);
    return true;
  }
  if (RunsFromTemporaryFolder())
    throw EInstallerMysteryError(kCannotStartUninstaller);
  exitCode = static_cast<int>(RelaunchFromTemp());
  return false;
}

std::wstring ErrorList(const TKelpStringList& errors) {
  std::wstring text;
  for (int32_t i = 0; i < errors.Count(); ++i)
    text += errors.GetString(i) + L"\r\n";
  return text;
}

int Fail(std::exception_ptr failure) noexcept;

// A post-install program that does not start is reported like any failure, but the installation
// itself is complete: the run says so and ends as a successful one.
int RunSilent(TSetup& setup) {
  TSetupStatusOutput output;
  setup.AddListener(&output);
  try {
    setup.Start(true);
  } catch (...) {
    setup.RemoveListener(&output);
    throw;
  }
  setup.RemoveListener(&output);
  if (setup.HasErrors())
    throw EInstallerInstallError(ErrorList(setup.Errors()));
  const std::wstring finished =
      setup.Resources().GetString(setup.UninstallMode() ? L"PageUninstallFinish" : L"PageFinish", L"Description");
  if (!finished.empty())
    WriteOutputLine(finished);
  try {
    setup.RunPostInstallActions();
  } catch (...) {
    Fail(std::current_exception());
  }
  return kSetupExitSuccess;
}

// Steps 5 and 6: True when this process goes on; False with the elevated child's exit code once
// the child it started has ended (or the user declined).
bool EnsureRights(const std::wstring& commandLine, int& exitCode) {
  if (kpIsWindowsVersionOrLater(6, 0)) {
    std::wstring parentWindow;
    if (TKelpCommandLineProcessor::TryGetParams(commandLine, L"skipuac", parentWindow)) {
      TSetupSpawnService::Initialize(SwitchWindow(parentWindow));
    } else if (!kpHostIsAdmin()) {
      DWORD childExitCode = 0;
      exitCode = RunElevated(commandLine, childExitCode) ? static_cast<int>(childExitCode) : kSetupExitFailure;
      return false;
    }
  }
  if (!kpHostIsAdmin())
    throw EInstallerNoAdminRightsError();
  return true;
}

int RunMainRoutine(TOwned<TSetup>& setup) {
  const std::wstring commandLine = GetCommandLineArgs();
  if (ProductInfoClass == nullptr)
    throw EInstallerGeneralError(L"Setup is malformed");
  if (!kpIsAcceptedHostMachine())
    throw EInstallerGeneralError(kHostRefusal);
  int exitCode = kSetupExitSuccess;
  if (!EnsureRights(commandLine, exitCode))
    return exitCode;
  setup.reset(New<TSetup>(commandLine));
  if (setup->UninstallMode() && !PrepareUninstaller(*setup, commandLine, exitCode))
    return exitCode;
  setup->Resources().InitializeLanguages();
  if (setup->HasOption(soSilent))
    return RunSilent(*setup);
  if (SetupWizard == nullptr)
    throw EInstallerGeneralError(L"Setup is malformed");
  SetupWizard();
  // The window that showed the errors is gone (a cancelled run shows none): the log keeps them.
  for (int32_t i = 0; i < setup->Errors().Count(); ++i)
    kpLogFmt(kpLogFileName(), L"App", L"The run ended with the error: %s", {setup->Errors().GetString(i)});
  return setup->HasErrors() ? kSetupExitFailure : kSetupExitSuccess;
}

// The one error box of the program, after the failure is logged (when a log file is set) and, in
// an unattended run, written to standard output, where a script reads it. A run that could show no
// box (there is no display) writes it there too: whoever started it learns why it stopped.
int Fail(std::exception_ptr failure) noexcept {
  kpLogException(kpLogFileName(), L"App", failure, L"Setup");
  try {
    const std::wstring text = SetupErrorText(failure);
    const bool unattended = RunsUnattended();
    if (unattended)
      WriteOutputLine(text);
    if (!SetupShowErrorBox(text) && !unattended)
      WriteOutputLine(text);
  } catch (...) {
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Setup error report");
  }
  return kSetupExitFailure;
}

// The application's window, made now when it is not there yet; none where no window can be made
// (no display), which leaves the box to find out whether it can show.
HWND ErrorBoxOwner() noexcept {
  try {
    return Application() != nullptr ? Application()->Handle() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool SetupShowErrorBox(const std::wstring& text) noexcept {
  constexpr UINT flags = MB_OK | MB_ICONERROR;
  int answer = 0;
  try {
    answer = SetupMessageDialog(ErrorBoxOwner(), text, L"Setup", flags);
  } catch (...) {
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Setup error box");
  }
  // The user must learn why the program stops, whatever became of the dialog of the interface.
  // A box that could not show answers 0, or -1 where there is no display at all.
  if (answer > 0 || SetupMessageDialog == SetupSystemMessageDialog)
    return answer > 0;
  try {
    answer = SetupSystemMessageDialog(nullptr, text, L"Setup", flags);
  } catch (...) {
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Setup system error box");
  }
  return answer > 0;
}

TSetupWizardProc SetupWizard = nullptr;
TSetupUserInterface SetupUserInterface;

int SetupMain() noexcept {
  TOwned<TSetup> setup;
  int exitCode = kSetupExitFailure;
  try {
    exitCode = RunMainRoutine(setup);
  } catch (...) {
    exitCode = Fail(std::current_exception());
  }
  setup.reset();
  return exitCode;
}

int SetupProgram(const std::function<void()>& prepare) noexcept {
  int exitCode = kSetupExitFailure;
  bool userInterfaceStarted = false;
  try {
    kpStartLibraryServices();
    kpStartGraphicsServices();
    if (SetupUserInterface.Start != nullptr) {
      userInterfaceStarted = true;
      SetupUserInterface.Start();
    }
    RegisterProductZorb();
    if (prepare)
      prepare();
    exitCode = SetupMain();
  } catch (...) {
    exitCode = Fail(std::current_exception());
  }
  TSetupSpawnService::Finalize();
  if (userInterfaceStarted && SetupUserInterface.Stop != nullptr)
    SetupUserInterface.Stop();
  kpStopGraphicsServices();
  kpStopLibraryServices();
  return exitCode;
}
