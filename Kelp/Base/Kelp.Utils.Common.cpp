/*
 * Wraps Win32 calls for versions, error modes, library loading, windows and processes, and adds a
 * few small value helpers. The longest path is process start: Execute turns its streams into
 * sinks, and ExecuteCapture gives the child two pipes, drains both on the calling thread until the
 * child ends, then reads the exit code. Library loading relies on the error-mode scope to suppress
 * boxes and still leave the failure code readable afterwards. The function-local statics here are
 * built on first use and not changed later.
 */
#include "Kelp.Utils.Common.h"

#include "Kelp.Host.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Exceptions.h"
#include "Platform.Handles.h"

#include <cstdlib>
#include <cstring>
#include <float.h>
#include <objbase.h>
#include <psapi.h>
#include <vector>

namespace {


using TGetThreadErrorMode = DWORD(WINAPI*)();
using TSetThreadErrorMode = BOOL(WINAPI*)(DWORD newMode, DWORD* oldMode);

// Either pointer stays null when kernel32 lacks the export, so kpSetThreadErrorMode tests each one
// before calling it.
struct TErrorModeEntries {
  TGetThreadErrorMode Get = kpGetProcAddress<TGetThreadErrorMode>(L"kernel32.dll", "GetThreadErrorMode");
  TSetThreadErrorMode Set = kpGetProcAddress<TSetThreadErrorMode>(L"kernel32.dll", "SetThreadErrorMode");
};

const TErrorModeEntries& ErrorModeEntries() {
  static const TErrorModeEntries entries;
  return entries;
}

void ReplaceAll(std::wstring& text, std::wstring_view what, std::wstring_view with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not expanded again and the loop ends. The pattern must not be empty: an empty one matches
  // at every position.
  for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Only the write end is inherited: a child holding the read end would keep the pipe alive and
// could read what its siblings write.
bool CreateCapturePipe(TKernelHandle& readEnd, TKernelHandle& writeEnd) {
  // TRUE makes both ends inheritable, since CreatePipe takes one setting for the pair; the last
  // step takes the read end out again.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, &security, 0))
    return false;
  // Both handles get their owners before the next call can fail, so a false result leaks neither.
  readEnd.Reset(readHandle);
  writeEnd.Reset(writeHandle);
  return SetHandleInformation(readHandle, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Copies what the pipe holds now into Sink. A pipe without a sink is still emptied and its bytes
// dropped: a child blocked on a full pipe would never end.
void DrainPipe(HANDLE pipe, const TKelpOutputSink& sink, std::vector<uint8_t>& buffer) {
  constexpr DWORD MaxChunk = 1 << 20;
  for (;;) {
    DWORD waiting = 0;
    // Peeking first keeps this from blocking: ReadFile on an empty pipe waits for data, and
    // meanwhile the other pipe could fill up and stall the child. A failed peek, as after the last
    // writer has closed, also ends the loop.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
      return;
    // One read takes at most 1 MiB, so 2.5 MiB waiting takes three rounds. The buffer only grows
    // and is reused for both pipes.
    const DWORD chunk = waiting < MaxChunk ? waiting : MaxChunk;
    if (buffer.size() < chunk)
      buffer.resize(chunk);
    DWORD read = 0;
    if (!ReadFile(pipe, buffer.data(), chunk, &read, nullptr) || read == 0)
      return;
    if (sink)
      sink(buffer.data(), read);
  }
}

}  // namespace

bool TKelpBooleanHelper::ActualValue(TKelpBoolean value, bool aDefault) {
  switch (value) {
    case TKelpBoolean::True:
      return true;
    case TKelpBoolean::False:
      return false;
    default:
      return aDefault;
  }
}

TKelpBoolean TKelpBooleanHelper::From(bool value) { return value ? TKelpBoolean::True : TKelpBoolean::False; }

const TKelpFormatSettings& InvariantFormatSettings() {
  static const TKelpFormatSettings settings;
  return settings;
}

// The first differing part decides. On 10.0 build 19045, asking for 6.1 is true from the major
// number alone, while 10.0 build 22000 gets as far as the build and is false. Widening to 64 bits
// keeps the comparison with a signed argument numeric.
bool kpIsWindowsVersionOrLater(int major, int minor, int build) {
  const TKelpWindowsVersion version = kpHostWindowsVersion();
  const int64_t systemMajor = version.Major;
  const int64_t systemMinor = version.Minor;
  if (systemMajor != major)
    return systemMajor > major;
  if (systemMinor != minor)
    return systemMinor > minor;
  return build < 0 || int64_t(version.Build) >= build;
}

bool kpIsWine() { return kpHostIsWine(); }

UINT kpSetThreadErrorMode(UINT mode) {
  const TErrorModeEntries& entries = ErrorModeEntries();
  if (entries.Set == nullptr)
    return SetErrorMode(mode);
  DWORD previous = 0;
  // When setting fails the mode has not changed, so the current mode is reported as the previous
  // one; a scope that restores it then changes nothing.
  if (!entries.Set(mode, &previous) && entries.Get != nullptr)
    previous = entries.Get();
  return previous;
}

TKelpErrorModeScope::TKelpErrorModeScope(UINT mode) : FPrevious(kpSetThreadErrorMode(mode)) {}

TKelpErrorModeScope::~TKelpErrorModeScope() {
  // Restoring the mode may overwrite the last error. kpLoadLibrary reads its error text only after
  // the scope has closed, so it depends on this.
  DWORD error = GetLastError();
  kpSetThreadErrorMode(FPrevious);
  SetLastError(error);
}

std::wstring kpGetLastErrorText() { return SysErrorMessage(GetLastError()); }

HMODULE kpLoadLibrary(const std::wstring& fileName, std::wstring* errorText) {
  HMODULE module = nullptr;
  {
    TKelpErrorModeScope noBoxes(SEM_FAILCRITICALERRORS);
    if (kpExtractFilePath(fileName).empty()) {
      // A bare name could be planted in the current or the executable's folder.
      module = LoadLibraryExW(fileName.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
      // The library's own folder serves its dependencies; that search needs an absolute name.
      std::vector<wchar_t> buffer(65535);
      // GetFullPathNameW returns 0 on failure and the required size when the buffer is too small;
      // in both cases the name is used as given.
      DWORD length = GetFullPathNameW(fileName.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
      std::wstring fullName = length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : fileName;
      module = LoadLibraryExW(kpLongPathForm(fullName).c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
  }
  // Small values up to 32 count as failure along with null, so callers need to test for null only.
  const bool failed = reinterpret_cast<uintptr_t>(module) <= 32;
  if (failed)
    module = nullptr;
  if (errorText != nullptr) {
    if (failed) {
      std::wstring text = kpGetLastErrorText();
      // The order matters: the file name goes in last, so a library called MyWin32.dll keeps its
      // name. "%1 is not a valid Win32 application" becomes "MyWin32.dll is not a valid Win64
      // application".
      ReplaceAll(text, L"Win32", L"Win64");
      ReplaceAll(text, L"%1", kpExtractFileName(fileName));
      *errorText = text;
    } else {
      errorText->clear();
    }
  }
  return module;
}

void kpFreeLibrary(HMODULE& handle) {
  HMODULE old = handle;
  // The caller's variable is cleared first, so code that runs during the unload cannot find the
  // old handle in it.
  handle = nullptr;
  if (old != nullptr)
    FreeLibrary(old);
}

void kpZeroMemory(void* p, size_t size) {
  if (p != nullptr && size > 0)
    std::memset(p, 0, size);
}

void kpZeroMem(void* p, size_t size) { kpZeroMemory(p, size); }

// Passing -1 for both sizes asks the system to remove as many pages as possible from the working
// set; they come back on access.
void kpTrimWorkingSet() { SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)); }

std::wstring kpCreateGUIDString() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid)))
    return {};
  wchar_t text[40] = {};
  // The returned length counts the terminating null: 39 for the 38 visible characters, hence the
  // subtraction below.
  int length = StringFromGUID2(guid, text, 40);
  return length > 0 ? std::wstring(text, length - 1) : std::wstring();
}

std::wstring kpGetWindowClassName(HWND wnd) {
  wchar_t buffer[65] = {};
  int length = GetClassNameW(wnd, buffer, 65);
  return length > 0 ? std::wstring(buffer, length) : std::wstring();
}

HWND kpFindWindow(const std::wstring& className) { return FindWindowW(className.c_str(), nullptr); }

bool kpGetWindowProcessFileName(HWND wnd, std::wstring& fileName) {
  if (wnd == nullptr)
    return false;
  DWORD processId = 0;
  // The id starts at 0 because an invalid window leaves it unset.
  GetWindowThreadProcessId(wnd, &processId);
  if (processId == 0)
    return false;
  TKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process)
    return false;
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = K32GetModuleFileNameExW(process.Get(), nullptr, buffer, MAX_PATH);
  fileName.assign(buffer, length);
  return true;
}

bool TKelpProcess::ExecuteCapture(const std::wstring& commandLine, uint32_t flags, const TKelpOutputSink& output,
                           const TKelpOutputSink& error, uint32_t* exitCode) {
  const bool wait = (flags & kpExecuteWait) != 0;
  // Sinks are ignored without kpExecuteWait. One sink is enough to redirect both outputs; the
  // output without a sink is then read and dropped.
  const bool capture = wait && (output || error);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = (flags & kpExecuteShowWindow) ? SW_SHOW : SW_HIDE;

  TKernelHandle outRead, outWrite, errRead, errWrite;
  if (capture) {
    if (!CreateCapturePipe(outRead, outWrite) || !CreateCapturePipe(errRead, errWrite))
      return false;
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
  }

  // CreateProcessW may write into the command line, so it gets a writable, null-terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION info{};
  // Handle inheritance must be on, or the write ends named in the startup data would mean nothing
  // in the child.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return false;
  TKernelHandle process(info.hProcess), thread(info.hThread);
  // The child holds its own copies; ours would only keep the pipes open.
  outWrite.Reset();
  errWrite.Reset();

  // A console child has no input queue and answers at once (WAIT_FAILED under Wine), so only a
  // time-out counts against it.
  const bool idle = WaitForInputIdle(process.Get(), 5000) != WAIT_TIMEOUT;
  if (!wait)
    return idle;

  if (capture) {
    std::vector<uint8_t> buffer;
    // Both pipes are emptied in turn, with a wait of up to 10 ms between rounds, so neither can
    // stay full while the child runs. A sink that raises leaves from here: the handles are closed,
    // but the child is not ended.
    do {
      DrainPipe(errRead.Get(), error, buffer);
      DrainPipe(outRead.Get(), output, buffer);
    } while (WaitForSingleObject(process.Get(), 10) == WAIT_TIMEOUT);
    // Bytes written between the last round and the child's end are still in the pipes and are
    // fetched here.
    DrainPipe(errRead.Get(), error, buffer);
    DrainPipe(outRead.Get(), output, buffer);
  } else {
    WaitForSingleObject(process.Get(), INFINITE);
  }
  if (exitCode != nullptr) {
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    *exitCode = code;
  }
  return true;
}

bool TKelpProcess::IsARM64() { return kpHostNativeMachine() == IMAGE_FILE_MACHINE_ARM64; }

void Safe::Call(const std::function<void()>& proc) noexcept {
  if (!proc)
    return;
  try {
    proc();
  } catch (...) {
  }
}

// Only one layer goes: ""a"" becomes "a", and a pair of quotes alone becomes empty text. A single
// quote character is too short to be a pair and stays.
bool kpUnquote(std::wstring& s) {
  if (s.size() < 2 || (s.front() != L'"' && s.front() != L'\'') || s.back() != s.front())
    return false;
  s = s.substr(1, s.size() - 2);
  return true;
}

bool kpSameTextASCII(const wchar_t* p1, const wchar_t* p2, size_t length1, size_t length2) {
  if (length1 != length2)
    return false;
  // The fold is plain arithmetic, 'a' (97) to 'A' (65), independent of locale; accented letters
  // match only themselves.
  auto fold = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; };
  for (size_t i = 0; i < length1; ++i)
    if (fold(p1[i]) != fold(p2[i]))
      return false;
  return true;
}

unsigned kpMaskFPUExceptions() {
  // A zero mask reads the control word without changing it. The call below touches only the
  // exception bits, so rounding and precision stay as they were.
  const unsigned previous = _controlfp(0, 0) & _MCW_EM;
  _controlfp(_MCW_EM, _MCW_EM);
  return previous;
}

bool TKelpProcess::Execute(const std::wstring& commandLine, uint32_t flags, TStream* outputStream,
                           TStream* errorStream, uint32_t* exitCode) {
  // A null stream yields an empty sink, which ExecuteCapture treats as not wanted; with two null
  // streams no pipes are made. The sink keeps the bare pointer, so the stream must outlive the
  // call.
  auto sinkOf = [](TStream* stream) -> TKelpOutputSink {
    if (stream == nullptr)
      return {};
    return [stream](const void* data, size_t size) { stream->WriteBuffer(data, static_cast<int64_t>(size)); };
  };
  return ExecuteCapture(commandLine, flags, sinkOf(outputStream), sinkOf(errorStream), exitCode);
}
