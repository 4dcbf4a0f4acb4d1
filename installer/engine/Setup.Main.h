#pragma once
// The program: what the installer executable (and its copy "Uninstall.exe") runs from its entry
// point. Everything runs on the main thread, in this order:
//   SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)   the entry point's first call
//   SetupProgram(Prepare)
//     library services, graphics services, the user interface (SetupUserInterface.Start),
//     RegisterProductZorb, then Prepare when given
//     SetupMain                                              the main routine, below
//     spawn service finalized, the user interface stopped (SetupUserInterface.Stop), graphics
//     services stopped, library services stopped
// so that nothing of the program is left to static destructors.
#include <functional>
#include <string>

// Exit codes: a run that ended without errors (or handed over to another process of its own:
// the uninstaller's temporary copy), and one that ended in the error box.
constexpr int kSetupExitSuccess = 0;
constexpr int kSetupExitFailure = 1;

// Runs the wizard window until it closes (an interactive run, or AUTO without SILENT). The user
// interface sets it before the program starts; a program without one ends such a run with
// EInstallerGeneralError "Setup is malformed".
using TSetupWizardProc = void (*)();
extern TSetupWizardProc SetupWizard;

// The user interface's services (forms, skins, controls and the application object), which the
// user interface sets at start-up; none by default. Stop runs whenever Start was called, also after
// Start raised part of the way, and must not raise.
struct TSetupUserInterface {
  void (*Start)() = nullptr;
  void (*Stop)() noexcept = nullptr;
};
extern TSetupUserInterface SetupUserInterface;

// The main routine, with the library services started and the product registered: the command
// line without the program path; the product description's class ("Setup is malformed"); the
// host machine (the build's ZORB_HOST_MACHINE, through the host seam); on Windows 6.0 and later
// the elevated child's binding to its parent ("skipuac") or, without administrator rights, the
// elevated start of this program, whose exit code it returns; the rights check; the context; in
// uninstall mode the relaunch from a temporary folder (PATH must name a folder whose
// "Uninstall.dat" equals the package beside this copy), whose exit code it returns once the copy
// has ended; the languages; then the unattended run (SILENT: status texts go to standard output
// when there is one, and after a run without errors the finish page's description, "Zorb is
// installed.") or the wizard. Any failure ends in one error box (caption "Setup", error icon,
// through SetupMessageDialog; also logged when a log file is set, and written to standard output
// in an unattended run or when no box could show) and the exit code kSetupExitFailure; a
// post-install program that cannot start is reported alike after a complete installation, which
// still ends with kSetupExitSuccess. The context is freed before it returns. Never raises.
int SetupMain() noexcept;

// The whole program around SetupMain in the order above; returns SetupMain's exit code.
// Prepare, when given, runs after the product's registration (a test build sets its seams there);
// what it raises ends the program with the error box.
int SetupProgram(const std::function<void()>& prepare = {}) noexcept;

// The program's one error box: Text with the caption "Setup" and the error icon through
// SetupMessageDialog, owned by the application's window when there is one. When that dialog
// raises (logged) or answers 0 or less, the system's message box shows the same. False when neither could
// show it (a process without a display). Never raises.
bool SetupShowErrorBox(const std::wstring& text) noexcept;
