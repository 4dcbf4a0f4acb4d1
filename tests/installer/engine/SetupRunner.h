#pragma once
// Runs the installer's test build (tests/helpers/ZorbSetupTest.cpp) as a real process, the way a
// user or a script starts it: the literal command line through CreateProcess (nothing rebuilt by
// Wine), the answers Wine cannot vary set through that build's environment variables, and what
// the run left behind collected: exit code, standard output, the message dialogs it showed, the
// product stand-ins' log and the program's log.
//
//   TSetupRunner setup;
//   setup.Options.Answers = L"4,5";
//   EXPECT_EQ(0u, setup.Run(L"/AUTO=" + dest + L" /SILENT"));
//   setup.Dialogs(), setup.OutputLines(), setup.StandinLog()
//
// An interactive run starts without waiting and is driven while it runs (tests/e2e/):
//   setup.Options.LogDialogs = false;            // the library's dialogs show
//   setup.Start(L"/AUTO");  ...  setup.WaitForExit(30000, exitCode);
// A run still going when the runner ends is ended by its process handle.
#include "Kelp.FileFormats.INI.h"
#include "Platform.Handles.h"
#include "Platform.Streams.h"
#include "TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

// One message dialog of the run, as the dialog seam saw it.
struct TSetupDialog {
  UINT Flags = 0;
  std::wstring Caption;
  std::wstring Text;
  std::wstring Arguments;  // the command line (without the program) of the process that showed it
};

struct TSetupRunOptions {
  std::wstring Executable;          // empty: this build's ZorbSetupTest.exe
  std::wstring Actions;             // only these actions, class names joined by ";"; empty: all
  std::wstring Answers;             // the dialogs' buttons in order, "4,5" (retry, then ignore)
  std::wstring HostMachine;         // the host's native machine in hex ("AA64"); empty: the real one
  bool Unelevated = false;          // no administrator rights but in the elevated child
  bool UserWritable = false;        // every folder counts as one that users may change
  std::wstring UILanguage;          // the user's interface language, a decimal LANGID ("1049"); empty: real
  bool LogDialogs = true;           // the dialogs logged (Dialogs()) instead of shown, unless Answers
  uint32_t ProgressDelayMs = 0;     // the worker sleeps this long after each progress report
  std::wstring ProgressHold;        // a file: after each progress report the worker waits while
                                    // it exists
  std::wstring HeldPayload;         // a product package larger than this many bytes is streamed
                                    // ("0": any); empty: the build's limit
};

class TSetupRunner {
public:
  TSetupRunner() = default;
  ~TSetupRunner();
  TSetupRunner(const TSetupRunner&) = delete;
  TSetupRunner& operator=(const TSetupRunner&) = delete;

  TSetupRunOptions Options;

  // Starts the executable with Arguments after its quoted name, waits for its end and returns its
  // exit code (~0 when it could not be started). The logs of an earlier run are removed first.
  uint32_t Run(const std::wstring& arguments);
  // Starts the executable the same way without waiting and without capturing its output; False
  // (with a failure added) when it could not be started. A run started before must have ended.
  bool Start(const std::wstring& arguments);
  // The started process and its id; none before Start.
  HANDLE Process() const noexcept { return FProcess.Get(); }
  DWORD ProcessId() const noexcept { return FProcessId; }
  bool Running() const;
  // Waits up to Milliseconds for the started process to end: True with its exit code, False
  // while it still runs.
  bool WaitForExit(DWORD milliseconds, uint32_t& exitCode) const;
  // Ends the started process when it still runs and waits for its end.
  void Terminate() noexcept;

  const std::wstring& Output() const { return FOutput; }  // standard output, decoded from UTF-8
  std::vector<std::wstring> OutputLines() const;          // its lines without their CR LF
  std::vector<TSetupDialog> Dialogs() const;
  // The lines the product's stand-ins logged (ZORB_STANDIN_LOG) during and after the run.
  std::vector<std::wstring> StandinLog() const;
  // The stand-in lines once there are at least Count of them: a program the installer started
  // runs on after the installer ended (a guard of 30 s ends the wait).
  std::vector<std::wstring> WaitForStandinLog(size_t count) const;
  std::wstring Log() const;  // the program's log file (ZORB_TEST_LOG)

private:
  TTempDir FDir;
  std::wstring FOutput;
  TKernelHandle FProcess;
  DWORD FProcessId = 0;

  void PrepareRun();
  std::wstring CommandLine(const std::wstring& arguments) const;
};

// This build's test installer.
std::wstring SetupTestExecutable();
// A copy of the test installer in Folder (with a trailing "\") whose PRODUCT package is Product;
// its full name. A Folder holding a package of the copy's name beside it is what an installed
// uninstaller looks like.
std::wstring CopySetupWithProduct(const std::wstring& folder, TStream& product, const std::wstring& name = L"ZorbSetupTest.exe");
// The same with the product package's index (PRODUCTINDEX) beside it as well.
std::wstring CopySetupWithIndexedProduct(const std::wstring& folder, TStream& product, TStream& index,
                                         const std::wstring& name = L"ZorbSetupTest.exe");
// The same with its SETUP package replaced by Setup.
std::wstring CopySetupWithSetupPackage(const std::wstring& folder, TStream& setup,
                                       const std::wstring& name = L"ZorbSetupTest.exe");
// A file the sample's setup package is made of.
std::wstring SampleSetupFile(const std::wstring& name);
// The sample product's file Name (relative, "\"-separated) as the build packed it.
std::wstring SampleProductFile(const std::wstring& name);
// The sample product's package of this build, loaded: the current release (6.01) or the one
// before it (5.40), which an update starts from.
enum class TSampleRelease { Current, Previous };
TOwned<TMemoryStream> SampleProductPackage(TSampleRelease release = TSampleRelease::Current);
// The sample's setup package of this build, loaded (both releases share it).
TOwned<TMemoryStream> SampleSetupPackage();
// The sample product package with the entry Changed holding Bytes instead, or without it when
// Bytes is null; fast to pack.
TOwned<TMemoryStream> SamplePackageChanged(const std::wstring& changed, const std::string* bytes);
TOwned<TMemoryStream> SamplePackageWithout(const std::wstring& missing);
// The same of the sample's setup package.
TOwned<TMemoryStream> SampleSetupPackageChanged(const std::wstring& changed, const std::string* bytes);
// The file list "Uninstall.ini" of the uninstaller's package in Dest (with its trailing "");
// empty when the package holds none. Raises what opening and reading the package raise.
TOwned<TKelpIniFile> UninstallIni(const std::wstring& dest);
