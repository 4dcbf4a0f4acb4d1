/*
 * Runs the test installer as a child process, collects what it leaves behind, and builds changed
 * packages and installer copies for such runs. Run and Start both clear the old logs, put the
 * options into this process's own environment for the child to inherit, and launch the same
 * command line. Run waits and fills FOutput, while Start keeps the process handle that Running,
 * WaitForExit and Terminate work on. Because the environment belongs to the whole process, two
 * runners must not launch at the same time from different threads. The log readers open the files
 * in FDir anew at each call, so they also show what was written since.
 */
#include "SetupRunner.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Package.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

std::wstring WindowsPath(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Sets the variables for the scope and removes them again, so one run's seams never reach the
// next process this test program starts.
class TEnvironmentScope {
public:
  // An empty value sets nothing, so the child finds the variable absent unless this process had it
  // already. Only the name's pointer is kept, so it must outlive the scope, as a literal does.
  void Set(const wchar_t* name, const std::wstring& value) {
    if (value.empty())
      return;
    SetEnvironmentVariableW(name, value.c_str());
    FNames.push_back(name);
  }
  ~TEnvironmentScope() {
    for (const wchar_t* name : FNames)
      SetEnvironmentVariableW(name, nullptr);
  }

private:
  std::vector<const wchar_t*> FNames;
};

// Splits at LF and drops one CR before it. "a\r\n\r\nb\r\n" gives "a", "" and "b": blank lines
// inside the text are kept, while the final line end adds none. Empty text gives no lines.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos)
      end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A file that doesn't exist reads as empty, so a run that logged nothing is no error.
std::wstring ReadText(const TTempDir& dir, const wchar_t* name) {
  return kpFileExists(dir.File(name)) ? kpUtf8ToWide(dir.ReadFile(name)) : std::wstring();
}

// Undoes the escapes of one log field. The character after a backslash is consumed with it, so an
// escaped backslash followed by "n" becomes a backslash and an "n", not a line feed.
std::wstring Unescaped(const std::wstring& field) {
  std::wstring text;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (field[i] != L'\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    const wchar_t next = field[++i];
    text += next == L'r' ? L'\r' : next == L'n' ? L'\n' : next == L't' ? L'\t' : next;
  }
  return text;
}

// The language the build gave the resource, so the copy replaces it instead of adding a second one.
WORD ResourceLanguage(const std::wstring& module, const wchar_t* type, const wchar_t* name) {
  // The neutral language remains the answer when the module can't be loaded or has no such
  // resource.
  WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  HMODULE image = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr)
    return language;
  EnumResourceLanguagesW(
      image, type, name,
      [](HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR param) -> BOOL {
        *reinterpret_cast<WORD*>(param) = found;
        // Ends the enumeration at the first language found.
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&language));
  // The module must be released before the caller updates the same file, since a mapped file can't
  // be rewritten.
  FreeLibrary(image);
  return language;
}

constexpr wchar_t kDialogLog[] = L"dialogs.log";
constexpr wchar_t kStandinLog[] = L"standin.log";
constexpr wchar_t kProgramLog[] = L"setup.log";

// The run's answers and logs through the test build's variables.
void SetRunEnvironment(const TSetupRunOptions& options, const TTempDir& dir, TEnvironmentScope& environment) {
  // Options at their defaults are passed as empty strings, which leaves their variables unset. The
  // two log paths at the end are set for each run.
  environment.Set(L"ZORB_TEST_ACTIONS", options.Actions);
  environment.Set(L"ZORB_TEST_ANSWERS", options.Answers);
  environment.Set(L"ZORB_TEST_HOST_MACHINE", options.HostMachine);
  environment.Set(L"ZORB_TEST_UNELEVATED", options.Unelevated ? L"1" : L"");
  environment.Set(L"ZORB_TEST_USER_WRITABLE", options.UserWritable ? L"1" : L"");
  environment.Set(L"ZORB_TEST_UI_LANGUAGE", options.UILanguage);
  environment.Set(L"ZORB_TEST_HELD_PAYLOAD", options.HeldPayload);
  environment.Set(L"ZORB_TEST_DIALOG_LOG", options.LogDialogs ? dir.File(kDialogLog) : L"");
  // Zero has to become an empty string rather than "0", so that the variable stays unset; 250
  // becomes "250".
  environment.Set(L"ZORB_TEST_PROGRESS_DELAY_MS",
                  options.ProgressDelayMs != 0 ? std::to_wstring(options.ProgressDelayMs) : L"");
  environment.Set(L"ZORB_TEST_PROGRESS_HOLD", options.ProgressHold);
  environment.Set(L"ZORB_TEST_LOG", dir.File(kProgramLog));
  environment.Set(L"ZORB_STANDIN_LOG", dir.File(kStandinLog));
}

}  // namespace

// The child has to end before the members are destroyed, because it may still be writing its logs
// into FDir.
TSetupRunner::~TSetupRunner() { Terminate(); }

void TSetupRunner::PrepareRun() {
  // Failures are ignored, as a log that was never written is the normal case. A log left in place
  // would be read as the new run's.
  for (const wchar_t* name : {kDialogLog, kStandinLog, kProgramLog})
    DeleteFileW(FDir.File(name).c_str());
  FOutput.clear();
}

// The quotes keep a path with spaces together as the program name. The arguments follow untouched,
// so the caller quotes them where needed.
std::wstring TSetupRunner::CommandLine(const std::wstring& arguments) const {
  const std::wstring executable = Options.Executable.empty() ? SetupTestExecutable() : Options.Executable;
  return Format(L"\"%s\" %s", executable, arguments);
}

uint32_t TSetupRunner::Run(const std::wstring& arguments) {
  PrepareRun();
  TEnvironmentScope environment;
  SetRunEnvironment(Options, FDir, environment);
  const std::wstring commandLine = CommandLine(arguments);
  // Collected as raw bytes and decoded once at the end, since a UTF-8 character may be split
  // between two chunks.
  std::string output;
  uint32_t exitCode = ~0u;
  const bool started = TKelpProcess::ExecuteCapture(
      commandLine, kpExecuteWait,
      [&](const void* data, size_t size) { output.append(static_cast<const char*>(data), size); }, {}, &exitCode);
  FOutput = kpUtf8ToWide(output);
  if (!started)
    ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << GetLastError();
  // The same value could also be a child's real exit code; the failure added above tells the two
  // apart.
  return started ? exitCode : ~0u;
}

bool TSetupRunner::Start(const std::wstring& arguments) {
  // Refused because the new handle would replace the old one, and both processes would write to
  // the same logs.
  if (Running()) {
    ADD_FAILURE() << "the installer started before is still running";
    return false;
  }
  PrepareRun();
  TEnvironmentScope environment;
  SetRunEnvironment(Options, FDir, environment);
  // Not const, because CreateProcessW may write into the buffer it is given.
  std::wstring commandLine = CommandLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The null environment hands the child a copy of this process's variables, so they have to be
  // set by now and may be removed as soon as the call returns.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << GetLastError();
    return false;
  }
  CloseHandle(process.hThread);
  // The runner owns the handle from here on. While it is open, the exit code stays readable and
  // Windows doesn't reuse the process id.
  FProcess.Reset(process.hProcess);
  FProcessId = process.dwProcessId;
  return true;
}

bool TSetupRunner::Running() const {
  // A timeout of zero only polls. The result is False before the first Start as well as after the
  // process has ended.
  return FProcess.Valid() && WaitForSingleObject(FProcess.Get(), 0) == WAIT_TIMEOUT;
}

// Also returns False when nothing was started. In both False cases exitCode keeps the caller's
// value.
bool TSetupRunner::WaitForExit(DWORD milliseconds, uint32_t& exitCode) const {
  if (!FProcess.Valid() || WaitForSingleObject(FProcess.Get(), milliseconds) == WAIT_TIMEOUT)
    return false;
  DWORD code = ~0u;
  GetExitCodeProcess(FProcess.Get(), &code);
  exitCode = code;
  return true;
}

void TSetupRunner::Terminate() noexcept {
  if (!Running())
    return;
  TerminateProcess(FProcess.Get(), ~0u);
  // TerminateProcess returns before the process is gone, so its end is awaited, for at most 10
  // seconds.
  WaitForSingleObject(FProcess.Get(), 10000);
}

std::vector<std::wstring> TSetupRunner::OutputLines() const { return SplitLines(FOutput); }

// Reads one dialog per line as flags, caption, text and arguments. The line is split at its tabs
// before the fields are unescaped; the other way round, a tab inside a message would start a new
// field.
std::vector<TSetupDialog> TSetupRunner::Dialogs() const {
  std::vector<TSetupDialog> dialogs;
  for (const std::wstring& line : SplitLines(ReadText(FDir, kDialogLog))) {
    std::vector<std::wstring> fields;
    kpSplitString(line, L"\t", fields);
    // Pads a short line so that the indexes below exist: "16", "Setup" and "Disk full" give flags
    // 16 and empty arguments. Extra fields are dropped.
    fields.resize(4);
    dialogs.push_back({static_cast<UINT>(_wtoi(fields[0].c_str())), Unescaped(fields[1]), Unescaped(fields[2]),
                       Unescaped(fields[3])});
  }
  return dialogs;
}

std::vector<std::wstring> TSetupRunner::StandinLog() const { return SplitLines(ReadText(FDir, kStandinLog)); }

// Reads the whole log again every 20 ms. When the guard ends the wait, the lines found so far are
// returned without a failure, so the caller has to check their number.
std::vector<std::wstring> TSetupRunner::WaitForStandinLog(size_t count) const {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::wstring> lines = StandinLog();
  while (lines.size() < count && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = StandinLog();
  }
  return lines;
}

std::wstring TSetupRunner::Log() const { return ReadText(FDir, kProgramLog); }

std::wstring SetupTestExecutable() { return WindowsPath(ZORB_SETUP_TEST_EXE); }

namespace {

// A copy of the test installer with the RCDATA resources named replaced (or added) by their
// packages.
std::wstring CopySetupWithPackages(const std::wstring& folder, std::initializer_list<std::pair<const wchar_t*, TStream*>> packages,
                                   const std::wstring& name) {
  const std::wstring copy = folder + name;
  // FALSE lets the copy overwrite a file of the same name.
  if (!CopyFileW(SetupTestExecutable().c_str(), copy.c_str(), FALSE))
    RaiseOSError(L"CopyFile", GetLastError());
  // Read from PRODUCT and used for each resource written, including one under another name.
  const WORD language = ResourceLanguage(copy, RT_RCDATA, L"PRODUCT");
  // FALSE keeps the resources that aren't named, so the copy stays a complete installer.
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr)
    RaiseOSError(L"BeginUpdateResource", GetLastError());
  BOOL replaced = TRUE;
  for (const auto& [resource, package] : packages) {
    // UpdateResourceW takes one block of memory, so each stream is first copied into one. The
    // caller's stream is rewound for this and doesn't keep its position.
    TMemoryStream bytes;
    package->SetPosition(0);
    bytes.CopyFrom(package, 0);
    replaced = replaced && UpdateResourceW(update, RT_RCDATA, resource, language, bytes.Memory(),
                                           static_cast<DWORD>(bytes.Size()));
  }
  // The second argument discards the changes. After a failed update it is TRUE, which still closes
  // the update handle but leaves the copy's resources as they were, and then the error is raised.
  if (!EndUpdateResourceW(update, !replaced) || !replaced)
    RaiseOSError(L"UpdateResource", GetLastError());
  return copy;
}

}  // namespace

std::wstring CopySetupWithProduct(const std::wstring& folder, TStream& product, const std::wstring& name) {
  return CopySetupWithPackages(folder, {{L"PRODUCT", &product}}, name);
}

std::wstring CopySetupWithIndexedProduct(const std::wstring& folder, TStream& product, TStream& index,
                                         const std::wstring& name) {
  return CopySetupWithPackages(folder, {{L"PRODUCT", &product}, {L"PRODUCTINDEX", &index}}, name);
}

std::wstring CopySetupWithSetupPackage(const std::wstring& folder, TStream& setup, const std::wstring& name) {
  return CopySetupWithPackages(folder, {{L"SETUP", &setup}}, name);
}

// Only the folder part has its slashes converted, so Name must use backslashes already.
std::wstring SampleSetupFile(const std::wstring& name) {
  return WindowsPath(std::wstring(ZORB_SAMPLE_PACKAGES) + L"stage/setup/") + name;
}

std::wstring SampleProductFile(const std::wstring& name) {
  return WindowsPath(std::wstring(ZORB_SAMPLE_PACKAGES) + L"stage/product/") + name;
}

TOwned<TMemoryStream> SampleProductPackage(TSampleRelease release) {
  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  const wchar_t* folder = release == TSampleRelease::Previous ? L"previous/" : L"";
  package->LoadFromFile(WindowsPath(std::wstring(ZORB_SAMPLE_PACKAGES) + folder + L"PRODUCT.zrd"));
  return package;
}

TOwned<TMemoryStream> SampleSetupPackage() {
  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  package->LoadFromFile(WindowsPath(std::wstring(ZORB_SAMPLE_PACKAGES) + L"SETUP.zrd"));
  return package;
}

// The file is opened without denying access to others, and both it and the reader are closed on
// return; the result lives in memory only.
TOwned<TKelpIniFile> UninstallIni(const std::wstring& dest) {
  TKelpFileStream file(dest + L"Uninstall.dat", fmOpenRead | fmShareDenyNone);
  TSetupPackageReader package(file);
  // Created before the entry is looked up, so a package without it yields an empty ini and not a
  // null one.
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  TOwned<TMemoryStream> text = package.TryGetFile(L"Uninstall.ini");
  if (text)
    ini->LoadFromStream(*text);
  return ini;
}

namespace {

// Rebuilds the package entry by entry in the order of its table. A null pointer drops the entry,
// while a pointer to an empty string keeps it with no content. A name the sample doesn't hold
// changes nothing and adds nothing.
TOwned<TMemoryStream> PackageChanged(TStream& sample, const std::wstring& changed, const std::string* bytes) {
  TSetupPackageReader reader(sample);
  TSetupPackageBuilder builder(kSetupPackageKey);
  for (int i = 0; i < reader.FileTable()->Count(); ++i) {
    const std::wstring& name = reader.FileTable()->Items(i)->Name;
    if (!kpSameText(name, changed)) {
      builder.AddFile(*reader.TryGetFile(name), name);
    } else if (bytes != nullptr) {
      TMemoryStream replacement;
      replacement.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
      // Writing leaves the position at the end, so it is moved back to the start before the
      // builder gets the stream.
      replacement.SetPosition(0);
      builder.AddFile(replacement, name);
    }
  }
  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  builder.Commit(*package, 0);
  return package;
}

}  // namespace

TOwned<TMemoryStream> SamplePackageChanged(const std::wstring& changed, const std::string* bytes) {
  // The temporary package lives until the whole expression ends, so the reader inside can refer to
  // it for the entire call.
  return PackageChanged(*SampleProductPackage(), changed, bytes);
}

TOwned<TMemoryStream> SampleSetupPackageChanged(const std::wstring& changed, const std::string* bytes) {
  return PackageChanged(*SampleSetupPackage(), changed, bytes);
}

TOwned<TMemoryStream> SamplePackageWithout(const std::wstring& missing) {
  return SamplePackageChanged(missing, nullptr);
}
