#pragma once
// Operating-system and language helpers used throughout the library: version, Wine and host
// checks, error mode, safe library loading, process start with captured output, window and
// process look-ups, and small values. Nothing here raises unless it says so.
#include "Platform.Config.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Tri-state setting ------------------------------------------------------------------------
enum class TKelpBoolean : uint8_t { Default = 0, False = 1, True = 2 };

struct TKelpBooleanHelper {
  static bool ActualValue(TKelpBoolean value, bool aDefault);  // Default gives ADefault
  static TKelpBoolean From(bool value);                        // never Default
  // The names of its values, in order, for published properties.
  static constexpr std::wstring_view Names[] = {L"Default", L"False", L"True"};
};

// ---- Invariant number and date format ---------------------------------------------------------
struct TKelpFormatSettings {
  wchar_t DecimalSeparator = L'.';
  wchar_t DateSeparator = L'/';
  wchar_t TimeSeparator = L':';
  wchar_t ListSeparator = L',';
  std::wstring ShortDateFormat = L"MM/dd/yyyy";
};
const TKelpFormatSettings& InvariantFormatSettings();

// ---- Version, host and error mode -------------------------------------------------------------
// True when the system's version is Major.Minor or later, and when both are equal, its build is
// at least Build (any build when Build < 0). The version comes from the host seam (Kelp.Host).
bool kpIsWindowsVersionOrLater(int major, int minor, int build = -1);
bool kpIsWine();  // through the host seam (Kelp.Host)

// Sets the calling thread's error mode (the process's where threads have none); returns the
// previous mode.
UINT kpSetThreadErrorMode(UINT mode);
// Sets a thread error mode for the scope and restores the previous one, keeping GetLastError.
class TKelpErrorModeScope {
public:
  explicit TKelpErrorModeScope(UINT mode);
  ~TKelpErrorModeScope();
  TKelpErrorModeScope(const TKelpErrorModeScope&) = delete;
  TKelpErrorModeScope& operator=(const TKelpErrorModeScope&) = delete;

private:
  UINT FPrevious;
};

// Raises a flag for a scope and lowers it on the way out, also when the scope is left by an
// exception.
class TKelpRaisedFlag {
public:
  explicit TKelpRaisedFlag(bool& flag) noexcept : FFlag(flag) { FFlag = true; }
  ~TKelpRaisedFlag() { FFlag = false; }
  TKelpRaisedFlag(const TKelpRaisedFlag&) = delete;
  TKelpRaisedFlag& operator=(const TKelpRaisedFlag&) = delete;

private:
  bool& FFlag;
};

inline bool kpFailed(HRESULT value) { return value < 0; }
inline bool kpSucceeded(HRESULT value) { return value >= 0; }
std::wstring kpGetLastErrorText();  // the system's text for GetLastError, trimmed

// ---- Libraries and memory ---------------------------------------------------------------------
// Loads a library without critical-error boxes and without touching the current folder. A bare
// name loads from System32 only; a name with a folder loads that file, its dependencies from
// its own folder and System32. Returns 0 on failure; ErrorText (when given) then receives the
// system text with "%1" replaced by the library's name, and is emptied on success.
HMODULE kpLoadLibrary(const std::wstring& fileName, std::wstring* errorText = nullptr);
void kpFreeLibrary(HMODULE& handle);  // frees when not 0; Handle is 0 afterwards
// The export Name of a module the process has loaded already (kernel32, ntdll, ...) as a function
// of type TFunc; null when the module or the export is missing. For functions that not every
// system has, so that they are looked up at the call instead of imported.
template <class TFunc>
TFunc kpGetProcAddress(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle ? reinterpret_cast<TFunc>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}
// Frees a block from malloc; P is null before the block is freed.
template <class T>
void kpFreeMemAndNil(T*& p) {
  T* old = p;
  p = nullptr;
  if (old != nullptr)
    std::free(old);
}
void kpZeroMemory(void* p, size_t size);
void kpZeroMem(void* p, size_t size);
void kpTrimWorkingSet();
std::wstring kpCreateGUIDString();  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case

// ---- Windows and processes --------------------------------------------------------------------
std::wstring kpGetWindowClassName(HWND wnd);  // at most 64 characters
HWND kpFindWindow(const std::wstring& className);  // first top-level window of the class; 0 when none
// The executable of the process that owns Wnd (empty when its name cannot be read). False for
// Wnd 0, a window without process, or a process that cannot be opened.
bool kpGetWindowProcessFileName(HWND wnd, std::wstring& fileName);

// Receives bytes a child process wrote; may raise, which ends the capture and leaves Execute.
using TKelpOutputSink = std::function<void(const void* data, size_t size)>;

constexpr uint32_t kpExecuteWait = 0x1;        // wait for the end, capturing output into the sinks
constexpr uint32_t kpExecuteShowWindow = 0x2;  // SW_SHOW instead of SW_HIDE

struct TKelpProcess {
  // Runs CommandLine exactly as given: the caller quotes the program's path and never builds the
  // line from untrusted pieces. True when the process started and went idle within 5 s (a
  // console process counts at once); with kpExecuteWait a started process is waited for in any
  // case, and True means it started. ExitCode (when given) receives its exit code after a wait.
  // Output (when waiting) goes to the streams; either may be null; a failed write raises.
  static bool Execute(const std::wstring& commandLine, uint32_t flags, TStream* outputStream = nullptr,
                      TStream* errorStream = nullptr, uint32_t* exitCode = nullptr);
  // The same with the output handed to callbacks.
  static bool ExecuteCapture(const std::wstring& commandLine, uint32_t flags, const TKelpOutputSink& output,
                             const TKelpOutputSink& error, uint32_t* exitCode = nullptr);
  // The host's native machine is ARM64 (through the host seam).
  static bool IsARM64();
};

// ---- Small values -----------------------------------------------------------------------------
struct Safe {
  static void Call(const std::function<void()>& proc) noexcept;  // runs Proc when set, swallows errors
};

// Removes matching outer double quotes or apostrophes; False (S unchanged) when there are none.
bool kpUnquote(std::wstring& s);
// Equal lengths and equal characters after folding only a-z to upper case.
bool kpSameTextASCII(const wchar_t* p1, const wchar_t* p2, size_t length1, size_t length2);
// Masks all six floating-point exceptions; returns the previous mask.
unsigned kpMaskFPUExceptions();
