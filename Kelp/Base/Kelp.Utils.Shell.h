#pragma once
// The system's calls into the Windows shell: opening files, folders and web addresses, starting a
// program elevated, special folders, shell links, the association-change notice and the
// expansion of shell libraries. Only the elevated starts raise; everything else reports failure
// by its result, and the opening routines also through the "Shell" log, which keeps the shell's
// last error for the caller.
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Config.h"

#include <functional>
#include <string>

// ---- COM on the calling thread ----------------------------------------------------------------
// Initialises COM (apartment-threaded) for the scope and uninitialises it at the end exactly when
// this scope's initialisation counted. A thread already in another apartment keeps it; COM is
// still usable there.
class TKelpCOMScope {
public:
  TKelpCOMScope() noexcept;
  ~TKelpCOMScope();
  TKelpCOMScope(const TKelpCOMScope&) = delete;
  TKelpCOMScope& operator=(const TKelpCOMScope&) = delete;

  bool Usable() const noexcept { return FUsable; }

private:
  bool FUsable = false;
  bool FUninitialize = false;
};

// ---- The one road to ShellExecuteEx -----------------------------------------------------------
struct TKelpShellExecuteInfo {
  std::wstring Verb;        // empty: the default verb
  std::wstring FileName;
  std::wstring Parameters;  // one command-line text, already quoted
  std::wstring Directory;   // empty: none
  int Show = SW_SHOW;
  ULONG Mask = 0;           // SEE_MASK_* bits
  HANDLE Process = nullptr; // out: the process, when Mask has SEE_MASK_NOCLOSEPROCESS and one started
};
// True when the shell carried out Info; false with the last error set otherwise. Tests swap the
// pointer to see what would be started and restore kpSystemShellExecute afterwards.
using TKelpShellExecuteProc = bool (*)(TKelpShellExecuteInfo& info);
extern TKelpShellExecuteProc kpShellExecuteProc;
bool kpSystemShellExecute(TKelpShellExecuteInfo& info);  // ShellExecuteExW, no owner window

// ---- Opening and executing --------------------------------------------------------------------
// Opens FileName with Parameters (default verb, SW_SHOW); False when the shell fails, with the
// shell's error as the thread's last error. Quiet: the shell shows no error box of its own
// (SEE_MASK_FLAG_NO_UI), for a caller that reports the failure itself and may have no user.
bool ShellOpen(const std::wstring& fileName, const std::wstring& parameters, bool quiet = false);
// Opens a web address; under Wine through "winebrowser" with the address as one quoted argument.
// Double quotes in the address are sent as %22. Fails as ShellOpen.
bool ShellOpenUrl(const std::wstring& url, bool quiet = false);
// Empty: False. A URL or a "mailto:" text goes to ShellOpenUrl (Parameters dropped), anything
// else to ShellOpen.
bool ShellExecuteNow(const std::wstring& fileName, const std::wstring& parameters, bool quiet = false);
// Whether a link may be opened: its trimmed text has the scheme http, https or mailto (ASCII
// case ignored), or names an existing folder that is no network path. Links come from texts of
// the setup package and the installer runs elevated, so anything else (file:, a program's path,
// a UNC path, another scheme) must never reach the shell from a link.
bool kpIsOpenableLink(const std::wstring& target);
// A link opened on the main thread (run at once there, queued from other threads): the trimmed
// FileName through ShellExecuteNow(FileName, "") when kpIsOpenableLink allows it, else only
// logged ("Link not opened: <text>"). Raises nothing; a thread layer that is not started drops
// the call (logged).
void ShellExecute(const std::wstring& fileName);
// A clicked link: nothing for empty; a text with "//" goes to ShellOpenUrl, an existing folder to
// ShellOpen, a bare address (no scheme, no backslash, no leading "/") becomes "https://" + Text,
// anything else ("mailto:a@b") stays as it is. The result opens only when kpIsOpenableLink allows it; otherwise it
// is logged as ShellExecute logs it.
void ShellOpenLink(const std::wstring& text);
// Starts FileName with the verb "runas" in its own folder; with Wait, waits for its end (the
// main thread's queue keeps running). False when the user declines the prompt; any other failure
// raises EOSError.
bool ShellExecuteElevated(const std::wstring& fileName, const std::wstring& parameters, bool wait);
// The same start without the wait: Process receives the started process, which the caller closes
// (null when the shell names none). Fails as ShellExecuteElevated.
bool ShellStartElevated(const std::wstring& fileName, const std::wstring& parameters, HANDLE& process);
// Tells the shell that file associations changed, then waits 1 s for it to settle.
void ShellNotifyAssocChanged();

// ---- Special folders (always with a trailing delimiter) ---------------------------------------
// The CSIDL folder (not created when missing); the temporary folder when the shell fails, empty
// when that cannot be read either.
std::wstring ShellGetSpecialFolderPath(int csidl);
std::wstring ShellGetAppDataPath();  // CSIDL_APPDATA
std::wstring ShellGetDesktopPath();  // CSIDL_DESKTOP

// ---- Shell links ------------------------------------------------------------------------------
// Writes a .lnk at LinkFileName pointing at TargetFileName; False (nothing written) when the
// target is no existing file or any step fails.
bool ShellCreateLink(const std::wstring& linkFileName, const std::wstring& targetFileName);
// Reads the target of a ".lnk" file; False (Target untouched, the file not opened) for other
// names, and False when the link cannot be loaded or has no file-system target.
bool ShellParseLink(const std::wstring& linkFileName, std::wstring& targetFileName);

// ---- Shell namespace paths and libraries ------------------------------------------------------
using TKelpShellPathProc = std::function<void(const std::wstring& path)>;
bool kpIsShellNamespacePath(const std::wstring& path);  // contains "::"
// Calls Proc(folder + delimiter) for every file-system folder of the shell library Path. False
// (Proc never called) when the library or its folder list cannot be had.
bool kpShellExpandLibrary(const std::wstring& path, const TKelpShellPathProc& proc);
// Nothing for empty; a namespace path expands as a library; any other path goes to Proc as it is.
void kpShellExpandPath(const std::wstring& path, const TKelpShellPathProc& proc);

// Search paths whose folders expand shell libraries (a library entry gives its folders).
class TKelpShellSearchPaths : public TKelpSearchPaths {
  PLATFORM_CLASS(TKelpShellSearchPaths, TKelpSearchPaths)
public:
  TKelpStringList* CreatePathList() const override;
};
