/*
 * Runs shell operations for the rest of the program: starting files and addresses, reading and
 * writing shell links, finding special folders and turning libraries into plain paths. Starts of
 * both kinds, plain and elevated, end in a call through the pointer kpShellExecuteProc, so
 * swapping that one pointer redirects them. Link texts pass kpIsOpenableLink first, through
 * OpenableOrLogged, while ShellOpen, ShellOpenUrl and ShellExecuteNow do not check what they are
 * given. The link and library helpers open a TKelpCOMScope before they create a COM object and
 * hold interfaces and shell texts in small owner classes, so early returns release everything.
 * Public wrappers around the link helpers turn exceptions into a False result.
 */
#include "Kelp.Utils.Shell.h"

#include "Kelp.Threading.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Exceptions.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Platform.Threads.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

namespace {

// Every line this unit logs under the tag "Shell" passes here; the last error survives it, so a
// caller can still report why the shell failed.
void ShellLog(const std::wstring& text) {
  const DWORD error = GetLastError();
  kpLogFmt(kpLogFileName(), L"Shell", L"%s", {text});
  SetLastError(error);
}

// The platform's Boolean text: "-1" for true, "0" for false.
const wchar_t* BoolText(bool value) { return value ? L"-1" : L"0"; }

// Owner of one COM interface reference.
template <class T>
class TComRef {
public:
  TComRef() = default;
  ~TComRef() { Reset(); }
  // A copy would hold the same pointer without an AddRef, and the two destructors would release it
  // twice.
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;

  T* operator->() const noexcept { return FPtr; }
  T* Get() const noexcept { return FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  // For calls that return an interface through a void** parameter. The callee hands over a
  // reference already counted, so nothing is added here; an interface held from before is released
  // first, or its reference would be lost when the pointer is overwritten.
  void** Out() noexcept {
    Reset();
    return reinterpret_cast<void**>(&FPtr);
  }
  void Reset() noexcept {
    if (FPtr != nullptr) {
      FPtr->Release();
      FPtr = nullptr;
    }
  }

private:
  T* FPtr = nullptr;
};

// Frees a text the shell allocated with the task allocator.
class TCoTaskText {
public:
  TCoTaskText() = default;
  ~TCoTaskText() { CoTaskMemFree(FText); }
  TCoTaskText(const TCoTaskText&) = delete;
  TCoTaskText& operator=(const TCoTaskText&) = delete;

  // Frees the previous text before the shell writes a new pointer, so one object can serve several
  // calls without leaking.
  LPWSTR* Out() noexcept {
    CoTaskMemFree(FText);
    FText = nullptr;
    return &FText;
  }
  std::wstring Text() const { return FText != nullptr ? std::wstring(FText) : std::wstring(); }

private:
  LPWSTR FText = nullptr;
};

// Only the quote character changes: a"b becomes a%22b. A "%" already in the address stays as it
// is, so existing escapes are not escaped twice.
std::wstring EscapeUrlQuotes(const std::wstring& url) {
  std::wstring result;
  for (wchar_t ch : url) {
    if (ch == L'"')
      result += L"%22";
    else
      result += ch;
  }
  return result;
}

// An argument that the receiving program's command-line parser reads back as exactly Url, with no
// quote of its own (sent as %22).
std::wstring QuoteUrlArgument(const std::wstring& url) { return kpQuoteArgument(EscapeUrlQuotes(url)); }

// The long-path rule for a name handed to a shell object; a relative long name is made absolute
// first, since the "\\?\" form takes full names only.
std::wstring ShellLongPathForm(const std::wstring& name) {
  if (name.size() < kpLongPathThreshold || kpStartsWith(name, L"\\\\?\\", false))
    return name;
  // The longest path Windows handles is 32767 characters, plus one for the terminator.
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small; a
  // successful result excludes the terminator and so is below the buffer size. In both failing
  // cases the name is used as it was given.
  if (length == 0 || length >= buffer.size())
    return kpLongPathForm(name);
  return kpLongPathForm(std::wstring(buffer.data(), length));
}

// Link and File are two interfaces of the same object: what is set through one is what the other
// saves, and what File loads is what Link reports. Each holds its own reference.
bool CreateShellLinkObject(TComRef<IShellLinkW>& link, TComRef<IPersistFile>& file) {
  if (kpFailed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IShellLinkW, link.Out())))
    return false;
  return kpSucceeded(link->QueryInterface(IID_IPersistFile, file.Out()));
}

bool CreateLink(const std::wstring& linkFileName, const std::wstring& targetFileName) {
  // Declared before the interface owners, so it is destroyed after them: the interfaces must be
  // released before COM is uninitialised on this thread.
  TKelpCOMScope com;
  if (!com.Usable())
    return false;
  TComRef<IShellLinkW> link;
  TComRef<IPersistFile> file;
  if (!CreateShellLinkObject(link, file))
    return false;
  if (kpFailed(link->SetPath(targetFileName.c_str())))
    return false;
  return kpSucceeded(file->Save(ShellLongPathForm(linkFileName).c_str(), TRUE));
}

bool ParseLink(const std::wstring& linkFileName, std::wstring& targetFileName) {
  TKelpCOMScope com;
  if (!com.Usable())
    return false;
  TComRef<IShellLinkW> link;
  TComRef<IPersistFile> file;
  if (!CreateShellLinkObject(link, file))
    return false;
  if (kpFailed(file->Load(ShellLongPathForm(linkFileName).c_str(), STGM_READ)))
    return false;
  TKelpLongPathBuffer buffer{};
  // Compared with S_OK rather than tested with kpSucceeded: GetPath answers S_FALSE, which is a
  // success code, when the link has no path to give.
  if (link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, 0) != S_OK)
    return false;
  buffer.back() = L'\0';
  // The out parameter is written only after every step has succeeded, so a False result leaves the
  // caller's text unchanged.
  targetFileName = buffer.data();
  return true;
}

// The file-system folders of a library, read before any of them is reported, so the shell's
// objects are all released when Proc runs.
bool ReadLibraryFolders(const std::wstring& path, std::vector<std::wstring>& folders) {
  // Must outlive the library, item and array owners below, which release their interfaces before
  // it leaves COM.
  TKelpCOMScope com;
  if (!com.Usable())
    return false;
  TComRef<IShellLibrary> library;
  if (kpFailed(CoCreateInstance(CLSID_ShellLibrary, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLibrary, library.Out())))
    return false;
  TComRef<IShellItem> item;
  if (kpFailed(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.Out())))
    return false;
  if (kpFailed(library->LoadLibraryFromItem(item.Get(), STGM_READ)))
    return false;
  TComRef<IShellItemArray> items;
  // LFF_FORCEFILESYSTEM limits the list to folders that have a file-system path, which
  // SIGDN_FILESYSPATH below asks for.
  if (kpFailed(library->GetFolders(LFF_FORCEFILESYSTEM, IID_IShellItemArray, items.Out())))
    return false;
  DWORD count = 0;
  if (kpFailed(items->GetCount(&count)))
    count = 0;
  for (DWORD index = 0; index < count; ++index) {
    TComRef<IShellItem> folder;
    // A folder that cannot be fetched or named is left out, and the others are still collected.
    // Owner and text live for one pass of the loop, so each is freed before the next item.
    if (kpFailed(items->GetItemAt(index, reinterpret_cast<IShellItem**>(folder.Out()))))
      continue;
    TCoTaskText text;
    if (kpSucceeded(folder->GetDisplayName(SIGDN_FILESYSPATH, text.Out())))
      folders.push_back(kpIncludeTrailingPathDelimiter(text.Text()));
  }
  return true;
}

}  // namespace

// ---- TKelpCOMScope ----------------------------------------------------------------------------

TKelpCOMScope::TKelpCOMScope() noexcept {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE (already initialised here) counts too and must be balanced; RPC_E_CHANGED_MODE does
  // not count, and the thread's own apartment serves.
  FUninitialize = kpSucceeded(result);
  // Three outcomes: S_OK or S_FALSE sets both flags; RPC_E_CHANGED_MODE sets only FUsable, so the
  // destructor leaves the other apartment's count alone; any other error sets neither, and callers
  // give up.
  FUsable = FUninitialize || result == RPC_E_CHANGED_MODE;
}

TKelpCOMScope::~TKelpCOMScope() {
  // COM counts initialisations per thread, so the scope must end on the thread that began it.
  if (FUninitialize)
    CoUninitialize();
}

namespace {

bool IsAsciiLetter(wchar_t ch) { return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z'); }

bool IsSchemeCharacter(wchar_t ch) {
  return IsAsciiLetter(ch) || (ch >= L'0' && ch <= L'9') || ch == L'+' || ch == L'-' || ch == L'.';
}

// The scheme of a link: an ASCII letter, then letters, digits, "+", "-" or ".", up to the first
// ":"; empty when the text has none. A drive ("C:") counts as a scheme of one letter, which no
// link may use.
std::wstring LinkScheme(const std::wstring& text) {
  if (text.empty() || !IsAsciiLetter(text[0]))
    return std::wstring();
  size_t i = 1;
  while (i < text.size() && IsSchemeCharacter(text[i]))
    ++i;
  return i < text.size() && text[i] == L':' ? text.substr(0, i) : std::wstring();
}

// Either slash counts in either position, since Windows accepts both as separators. Prefixed forms
// such as "\\?\" match as well.
bool IsNetworkPath(const std::wstring& text) {
  return text.size() >= 2 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/');
}

bool OpenableOrLogged(const std::wstring& target) {
  if (kpIsOpenableLink(target))
    return true;
  ShellLog(Format(L"Link not opened: %s", target));
  return false;
}

}  // namespace

// ---- ShellExecuteEx ---------------------------------------------------------------------------

bool kpSystemShellExecute(TKelpShellExecuteInfo& info) {
  // Zero-filled, so fields not set below, the owner window among them, are null. The text pointers
  // refer to Info's own strings, which must stay unchanged during the call.
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof(sei);
  sei.fMask = info.Mask;
  sei.lpVerb = info.Verb.empty() ? nullptr : info.Verb.c_str();
  sei.lpFile = info.FileName.c_str();
  sei.lpParameters = info.Parameters.empty() ? nullptr : info.Parameters.c_str();
  sei.lpDirectory = info.Directory.empty() ? nullptr : info.Directory.c_str();
  sei.nShow = info.Show;
  if (!ShellExecuteExW(&sei))
    return false;
  // Ownership of the handle passes to the caller through Info. On failure Process is left as it
  // was, and the last error is still the shell's.
  info.Process = sei.hProcess;
  return true;
}

TKelpShellExecuteProc kpShellExecuteProc = kpSystemShellExecute;

// ---- Opening and executing --------------------------------------------------------------------

bool ShellOpen(const std::wstring& fileName, const std::wstring& parameters, bool quiet) {
  TKelpShellExecuteInfo info;
  info.FileName = fileName;
  info.Parameters = parameters;
  info.Show = SW_SHOW;
  if (quiet)
    info.Mask = SEE_MASK_FLAG_NO_UI;
  bool result = kpShellExecuteProc(info);
  // Closes a process handle on return if the procedure supplied one, since this function gives the
  // caller no way to receive it.
  TKernelHandle process(info.Process);
  ShellLog(Format(L"ShellOpen(%s,%s)=%s", fileName, parameters, BoolText(result)));
  return result;
}

bool ShellOpenUrl(const std::wstring& url, bool quiet) {
  // On Windows the address is itself the file to open and needs no command-line quoting. Wine's
  // helper is a program that receives it as a parameter, hence the extra quoting. ShellOpen logs
  // the escaped form, and the line below logs the address as given.
  bool result = kpIsWine() ? ShellOpen(L"winebrowser", QuoteUrlArgument(url), quiet)
                           : ShellOpen(EscapeUrlQuotes(url), L"", quiet);
  ShellLog(Format(L"ShellOpenUrl(%s)=%s", url, BoolText(result)));
  return result;
}

bool ShellExecuteNow(const std::wstring& fileName, const std::wstring& parameters, bool quiet) {
  if (fileName.empty())
    return false;
  if (kpIsURL(fileName) || kpStartsWith(fileName, L"mailto:", true))
    return ShellOpenUrl(fileName, quiet);
  return ShellOpen(fileName, parameters, quiet);
}

bool kpIsOpenableLink(const std::wstring& target) {
  const std::wstring text = kpTrim(target);
  const std::wstring scheme = LinkScheme(text);
  // The whole scheme must match, lengths included, so "httpx" is refused.
  for (const std::wstring allowed : {L"http", L"https", L"mailto"})
    if (kpSameTextASCII(scheme.c_str(), allowed.c_str(), scheme.size(), allowed.size()))
      return true;
  // A drive path arrives here because its "C" matched no scheme. The network test stands first so
  // that a UNC path is refused without kpDirectoryExists being asked, which would contact the
  // server it names.
  return !IsNetworkPath(text) && kpDirectoryExists(text);
}

void ShellExecute(const std::wstring& fileName) {
  try {
    // The lambda keeps its own copy of the text, because it may run after the caller has returned.
    // The check runs with the opening, so a folder is judged as it exists at that moment.
    TThread::Queue([fileName] {
      if (OpenableOrLogged(fileName))
        ShellExecuteNow(kpTrim(fileName), L"");
    });
  } catch (const Exception& e) {
    ShellLog(Format(L"ShellExecute(%s) not queued: %s", fileName, e.Message()));
  }
}

void ShellOpenLink(const std::wstring& link) {
  const std::wstring text = kpTrim(link);
  if (text.empty())
    return;
  if (text.find(L"//") != std::wstring::npos) {
    if (OpenableOrLogged(text))
      ShellOpenUrl(text);
  } else if (kpDirectoryExists(text)) {
    // Existing is not enough: a reachable "\\server\share" gets this far and is refused here as a
    // network path.
    if (OpenableOrLogged(text))
      ShellOpen(text, L"");
  } else {
    // Only a bare address becomes a web address; a text with a scheme or a path is taken as it
    // is, so that "mailto:" stays a mail link and "file:", a drive path or a network path is
    // refused rather than made into an odd web address.
    const bool bareAddress = LinkScheme(text).empty() && text.find(L'\\') == std::wstring::npos && text[0] != L'/';
    const std::wstring target = bareAddress ? L"https://" + text : text;
    if (OpenableOrLogged(target))
      ShellOpenUrl(target);
  }
}

bool ShellStartElevated(const std::wstring& fileName, const std::wstring& parameters, HANDLE& process) {
  TKelpShellExecuteInfo info;
  info.Verb = L"runas";
  info.FileName = fileName;
  info.Parameters = parameters;
  info.Directory = kpExtractFilePath(fileName);
  info.Show = SW_SHOWNORMAL;
  // NOCLOSEPROCESS is what makes the shell return a process handle, and NOASYNC makes it finish
  // the start before the call returns. FLAG_NO_UI leaves reporting an error to this code.
  info.Mask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
  // Cleared before the attempt, so the caller holds no stale handle after a False result or an
  // exception.
  process = nullptr;
  if (!kpShellExecuteProc(info)) {
    // Read at once, before formatting and logging can change it; the decision below uses this
    // copy.
    DWORD error = GetLastError();
    ShellLog(Format(L"ShellExecuteElevated(%s,%s) failed (%d)", fileName, parameters, error));
    if (error == ERROR_CANCELLED)
      return false;
    RaiseLastOSError(error);
  }
  ShellLog(Format(L"ShellExecuteElevated(%s,%s)", fileName, parameters));
  process = info.Process;
  return true;
}

bool ShellExecuteElevated(const std::wstring& fileName, const std::wstring& parameters, bool wait) {
  HANDLE started = nullptr;
  if (!ShellStartElevated(fileName, parameters, started))
    return false;
  TKernelHandle process(started);
  // With no handle there is nothing to wait for, and the result is still True. True means the
  // program was started; its exit code is not examined.
  if (process && wait)
    kpWaitForObject(process.Get(), INFINITE);
  return true;
}

void ShellNotifyAssocChanged() {
  // SHCNF_FLUSH holds the call until the notice has been delivered. The sleep after it blocks the
  // calling thread, which handles no window messages meanwhile.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
  Sleep(1000);
}

// ---- Special folders --------------------------------------------------------------------------

std::wstring ShellGetSpecialFolderPath(int csidl) {
  TKelpPathBuffer buffer{};
  // A success with an empty path is treated as a failure too; otherwise the caller would get a
  // bare delimiter, or nothing, instead of the temporary folder.
  if (SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, FALSE) && buffer[0] != L'\0') {
    buffer.back() = L'\0';
    return kpIncludeTrailingPathDelimiter(buffer.data());
  }
  try {
    return kpGetTempPath();
  } catch (const Exception&) {
    return {};
  }
}

std::wstring ShellGetAppDataPath() { return ShellGetSpecialFolderPath(CSIDL_APPDATA); }
std::wstring ShellGetDesktopPath() { return ShellGetSpecialFolderPath(CSIDL_DESKTOP); }

// ---- Shell links ------------------------------------------------------------------------------

bool ShellCreateLink(const std::wstring& linkFileName, const std::wstring& targetFileName) {
  // Checked before COM is touched, so a missing target costs nothing and leaves an existing link
  // file as it was.
  if (!kpFileExists(targetFileName))
    return false;
  try {
    return CreateLink(linkFileName, targetFileName);
  } catch (...) {
    return false;
  }
}

bool ShellParseLink(const std::wstring& linkFileName, std::wstring& targetFileName) {
  if (!kpEndsWith(linkFileName, L".lnk", true))
    return false;
  try {
    return ParseLink(linkFileName, targetFileName);
  } catch (...) {
    return false;
  }
}

// ---- Shell namespace paths and libraries ------------------------------------------------------

bool kpIsShellNamespacePath(const std::wstring& path) { return path.find(L"::") != std::wstring::npos; }

bool kpShellExpandLibrary(const std::wstring& path, const TKelpShellPathProc& proc) {
  // Folders are gathered in full first, so a False result means Proc saw none of them. An
  // exception from Proc passes to the caller and ends the walk.
  std::vector<std::wstring> folders;
  if (!ReadLibraryFolders(path, folders))
    return false;
  if (proc)
    for (const std::wstring& folder : folders)
      proc(folder);
  return true;
}

void kpShellExpandPath(const std::wstring& path, const TKelpShellPathProc& proc) {
  if (path.empty())
    return;
  // The library's result is dropped: a namespace path that cannot be read as a library simply
  // contributes no path.
  if (kpIsShellNamespacePath(path))
    kpShellExpandLibrary(path, proc);
  else if (proc)
    proc(path);
}

TKelpStringList* TKelpShellSearchPaths::CreatePathList() const {
  // Owned here until release() hands the list to the caller, so an exception during the expansion
  // frees it.
  TOwned<TKelpStringList> list = MakeOwned<TKelpStringList>();
  // A starting size only: two plain paths and a library of three folders give five entries from a
  // count of 3, while an empty path or unreadable library adds none.
  list->EnsureCapacity(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i)
    kpShellExpandPath(GetPath(i), [&list](const std::wstring& path) { list->Add(path); });
  return list.release();
}
