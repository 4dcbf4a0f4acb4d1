// The installer executable. The same file, copied into an installation as "Uninstall.exe" with
// its package beside it, is that installation's uninstaller.
#include "Platform.Config.h"
#include "Setup.Main.h"
#include "Setup.UI.Services.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: no library planted beside the executable (a download folder) is ever loaded.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  RegisterSetupUserInterface();
  return SetupProgram();
}
