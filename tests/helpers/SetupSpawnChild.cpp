// The elevated child of the spawn-service tests, a second real process beside engine_tests.exe:
//   setup_spawn_child /skipuac=<parent window> /OPEN=<command line> [/STRANGER=<command line>]
// It binds to the parent's window as the elevated installer does and asks it to open OPEN. With
// STRANGER it first runs another copy of itself that asks for STRANGER from a process the parent
// did not start, and waits for that copy's end. Exit code 0, or 1 when a step failed.
#include "Kelp.Services.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.h"

namespace {

std::wstring Param(const std::wstring& commandLine, const std::wstring& name) {
  std::wstring value;
  TKelpCommandLineProcessor::TryGetParams(commandLine, name, value);
  return value;
}

bool RunStranger(const std::wstring& window, const std::wstring& strangerCommandLine) {
  uint32_t exitCode = 1;
  const std::wstring commandLine =
      Format(L"\"%s\" /skipuac=%s /OPEN=\"%s\"", kpGetExeFileName(), window, strangerCommandLine);
  return TKelpProcess::Execute(commandLine, kpExecuteWait, nullptr, nullptr, &exitCode) && exitCode == 0;
}

int Run(const std::wstring& commandLine) {
  const std::wstring window = Param(commandLine, L"skipuac");
  const std::wstring stranger = Param(commandLine, L"STRANGER");
  if (!stranger.empty() && !RunStranger(window, stranger))
    return 1;
  const int64_t handle = kpStrToInt64Def(window.data(), static_cast<int>(window.size()), 0);
  TSetupSpawnService::Initialize(reinterpret_cast<HWND>(static_cast<intptr_t>(handle)));
  TSetupSpawnService::Spawn(Param(commandLine, L"OPEN"));
  return 0;
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  kpStartLibraryServices();
  int result = 1;
  try {
    result = Run(GetCommandLineArgs());
  } catch (const Exception&) {
    result = 1;
  }
  TSetupSpawnService::Finalize();
  kpStopLibraryServices();
  return result;
}
