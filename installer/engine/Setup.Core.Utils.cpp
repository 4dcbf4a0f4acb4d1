/*
 * Keeps the uninstall entry in the registry, collects and deletes files, visits user profiles,
 * calls exports of libraries and builds summary text. What Register writes is what FindInstallPath
 * later reads back, and both derive the key from the display name in the same way. AddFolder turns
 * the output of FindFiles into source and target pairs. Both DeleteFileOrSchedule overloads only
 * locate the folder and leave the work to DeleteEntryOrSchedule. The localized summary methods
 * need a live setup context, because SetupContext raises without one.
 */
#include "Setup.Core.Utils.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.h"

#include <shlobj.h>

#include <vector>

namespace {

// Zero padding keeps the text at eight digits: 5 March 2024 gives "20240305".
std::wstring TodayText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return Format(L"%.4d%.2d%.2d", now.wYear, now.wMonth, now.wDay);
}

// The program of an uninstall command: the text between its first two double quotes when it
// starts with one, else all of it.
std::wstring CommandProgram(const std::wstring& command) {
  if (command.empty() || command.front() != L'"')
    return command;
  const size_t close = command.find(L'"', 1);
  return command.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
}

// Writes path only on success, so a chain of attempts joined by || leaves the caller's value alone
// until one of them fits.
bool TryFolder(const std::wstring& folder, std::wstring& path) {
  if (folder.empty() || !kpDirectoryExists(folder))
    return false;
  path = kpIncludeTrailingPathDelimiter(folder);
  return true;
}

bool TryInstallPath(const std::wstring& keyPath, REGSAM view, std::wstring& path) {
  const TRegKey key(kpRegOpenKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | view));
  if (!key)
    return false;
  // UninstallString goes through CommandProgram first, since a leading quote would otherwise stay
  // in the folder name and the existence check would fail.
  return TryFolder(kpRegReadStr(key.Get(), L"InstallPath"), path) ||
         TryFolder(kpExtractFilePath(CommandProgram(kpRegReadStr(key.Get(), L"UninstallString"))), path) ||
         TryFolder(kpExtractFilePath(kpRegReadStr(key.Get(), L"DisplayIcon")), path);
}

[[noreturn]] void RaiseRegistrationError(const std::wstring& what, const std::wstring& keyPath) {
  // Read before anything else here, as the formatting calls below may change the thread's last
  // error.
  const DWORD error = GetLastError();
  RaiseFmt<EInstallerInstallError>(L"Cannot write %s of the uninstall entry \"HKEY_LOCAL_MACHINE\\%s\". %s", what,
                                   keyPath, SysErrorMessage(error));
}

}  // namespace

void TSetupAppRepo::Register(const std::wstring& displayName, const std::wstring& uninstallerFileName,
                             const std::wstring& displayVersion, const std::wstring& publisher,
                             const std::wstring& urlInfoAbout) {
  const std::wstring keyName = GetKeyName(displayName);
  if (keyName.empty())
    return;
  // Clears both views first, so no value of an earlier entry survives and a 32-bit entry of the
  // same name does not remain beside the new one.
  Unregister(displayName);
  const std::wstring keyPath = GetKeyPath(false) + keyName;
  const TRegKey key(kpRegOpenKeyWrite(HKEY_LOCAL_MACHINE, keyPath, true));
  if (!key)
    RaiseRegistrationError(L"the key", keyPath);
  auto writeInt = [&](const wchar_t* name, int32_t value) {
    if (!kpRegWriteInt(key.Get(), name, value))
      RaiseRegistrationError(Format(L"\"%s\"", name), keyPath);
  };
  auto writeStr = [&](const wchar_t* name, const std::wstring& value) {
    if (!kpRegWriteStr(key.Get(), name, value))
      RaiseRegistrationError(Format(L"\"%s\"", name), keyPath);
  };
  writeInt(L"NoModify", 1);
  writeInt(L"NoRepair", 1);
  writeStr(L"DisplayIcon", uninstallerFileName);
  writeStr(L"DisplayName", displayName);
  writeStr(L"DisplayVersion", displayVersion);
  writeStr(L"InstallDate", TodayText());
  writeStr(L"InstallPath", kpExtractFilePath(uninstallerFileName));
  writeStr(L"Publisher", publisher);
  // The quotes keep a path with spaces one program name; CommandProgram takes them off again on
  // lookup.
  writeStr(L"UninstallString", L"\"" + uninstallerFileName + L"\"");
  writeStr(L"URLInfoAbout", urlInfoAbout);
}

void TSetupAppRepo::Unregister(const std::wstring& name) {
  const std::wstring keyName = GetKeyName(name);
  // This check must stay ahead of the deletions: with an empty key name the path would be the
  // Uninstall key itself, and the recursive delete would aim at the entries of all programs.
  if (keyName.empty())
    return;
  kpRegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, GetKeyPath(false) + keyName);
  kpRegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, GetKeyPath(true) + keyName);
}

bool TSetupAppRepo::FindInstallPath(const std::wstring& name, std::wstring& path) {
  const std::wstring keyName = GetKeyName(name);
  if (keyName.empty())
    return false;
  const std::wstring keyPath = GetKeyPath(false) + keyName;
  // The view is chosen by the access flag here, so both attempts use the plain path; Unregister
  // reaches the 32-bit entry through the Wow6432Node path instead.
  return TryInstallPath(keyPath, KEY_WOW64_64KEY, path) || TryInstallPath(keyPath, KEY_WOW64_32KEY, path);
}

std::wstring TSetupAppRepo::GetKeyPath(bool wow6432Node) {
  return wow6432Node ? L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                     : L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

// "My App\2" becomes "MyApp2". Names that differ only in spaces or backslashes therefore share one
// entry, and a name made only of them gives an empty result, which the callers must check.
std::wstring TSetupAppRepo::GetKeyName(const std::wstring& name) {
  std::wstring result;
  result.reserve(name.size());
  for (wchar_t ch : name)
    if (ch != L' ' && ch != L'\\')
      result += ch;
  return result;
}

// ---- TSetupFileList ---------------------------------------------------------------------------

void TSetupFileList::Add(const std::wstring& source, const std::wstring& target) {
  TOwned<TSetupFileListItem> item = MakeOwned<TSetupFileListItem>();
  item->Source = source;
  item->Target = target;
  // The local owner lets go only after the list has taken the item, so an exception while adding
  // still frees it.
  TKelpObjectListOf<TSetupFileListItem>::Add(item.get());
  item.release();
}

void TSetupFileList::AddFolder(const std::wstring& folder, const std::wstring& excludePrefix,
                               const std::wstring& targetPrefix) {
  // The trailing delimiter counts in root.size(), so the relative part starts without one: with
  // root "C:\A\" and prefix "app\", "C:\A\b\c.txt" gets the target "app\b\c.txt".
  const std::wstring root = kpIncludeTrailingPathDelimiter(folder);
  TOwned<TKelpStringList> files = MakeOwned<TKelpStringList>();
  FindFiles(root, excludePrefix, *files);
  SetCapacity(Count() + files->Count());
  for (int32_t i = 0; i < files->Count(); ++i) {
    const std::wstring source = files->GetString(i);
    Add(source, targetPrefix + source.substr(root.size()));
  }
}

// Emptied slots are dropped in one pass afterwards, so removing many items stays linear.
void TSetupFileList::RemoveByName(const std::wstring& fileName) {
  bool removed = false;
  for (int i = Count() - 1; i >= 0; --i) {
    if (kpSameText(kpExtractFileName(GetItem(i)->Source), fileName)) {
      // A null slot may exist only until Pack runs: the name check above dereferences each item it
      // visits, so a slot left behind would break the next call.
      SetItem(i, nullptr);
      removed = true;
    }
  }
  if (removed)
    Pack();
}

// ---- Search and deletion ----------------------------------------------------------------------

void FindFiles(const std::wstring& folder, const std::wstring& excludePrefix, TKelpStringList& list) {
  const std::wstring prefix = kpIncludeTrailingPathDelimiter(excludePrefix);
  TKelpSearch search([&list](const std::wstring& fileName) { list.Add(fileName); });
  if (!prefix.empty())
    search.OnFolder = [&prefix](TKelpSearch*, const std::wstring& path, bool& allow) {
      // Both sides end in a delimiter, so the prefix "C:\A\Data" skips "C:\A\Data" and what lies
      // below it, but not "C:\A\Database".
      allow = !kpStartsWith(kpIncludeTrailingPathDelimiter(path), prefix, true);
    };
  search.SetPath(folder);
  search.Execute(true);
}

namespace {

// A name in the folder that no file has yet.
std::wstring AsideName() {
  const std::wstring guid = kpCreateGUIDString();
  return L"~delete" + guid.substr(1, guid.size() - 2) + L".tmp";
}

}  // namespace

// A file in use can usually still be renamed, and renamed first its name is free for the new file
// at once (a deleted file that a program holds keeps its name until the program lets go). Renamed
// inside its own folder it never lands where another user could reach it. Only that new name is
// ever scheduled: the original name may be written again by this very run. Whatever happens to
// it happens through the handle that was checked, so a link put in its place leads nowhere.
bool DeleteEntryOrSchedule(const TKelpTreeFolder& folder, const std::wstring& name, const TKelpTreeFolder* aside) {
  // Sharing everything lets the open succeed beside programs that already read or write the file,
  // provided that they share deletion themselves.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const TFileHandle file = folder.OpenEntry(name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll,
                                            TKelpEntryOpen::Existing, kpEntryFile, true);
  if (!file)
    return false;
  // The zeroed time fields tell the system to leave the file's times alone. Setting the normal
  // attribute drops read-only, which could make the deletion fail; the result is not checked, as
  // the deletion below decides.
  FILE_BASIC_INFO info{};
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file.Get(), FileBasicInfo, &info, sizeof info);
  const std::wstring asideName = AsideName();
  // Records where the file ended up, since the scheduling below needs its current path. The file's
  // own folder is the fallback when there is no usable aside folder or the move there fails.
  const TKelpTreeFolder* movedTo = nullptr;
  if (aside != nullptr && aside->Valid() && kpRenameOpenEntry(file.Get(), *aside, asideName, false))
    movedTo = aside;
  else if (kpRenameOpenEntry(file.Get(), folder, asideName, false))
    movedTo = &folder;
  if (kpDeleteOpenEntry(file.Get()))
    return true;
  if (movedTo == nullptr)
    return false;
  ScheduleDeleteAtReboot(movedTo->Path() + asideName);
  // The aside folder was scheduled before: it is tried again once the file is gone.
  if (movedTo != &folder)
    ScheduleDeleteAtReboot(kpExcludeTrailingPathDelimiter(movedTo->Path()));
  // False even though the original name is free by now: the file itself still exists under its new
  // name.
  return false;
}

void DeleteFileOrSchedule(const std::wstring& fileName, const std::wstring& asideFolder) {
  TKelpTreeFolder folder;
  TKelpTreeFolder aside;
  if (!asideFolder.empty())
    aside.OpenTop(asideFolder);
  // The aside folder is passed on even when it was not opened; DeleteEntryOrSchedule tests Valid
  // before using it.
  if (folder.OpenResolved(kpExtractFilePath(fileName)))
    DeleteEntryOrSchedule(folder, kpExtractFileName(fileName), &aside);
}

void DeleteFileOrSchedule(TKelpTree& tree, const std::wstring& fileName, const TKelpTreeFolder* aside) {
  std::wstring name;
  if (const TKelpTreeFolder* folder = tree.FolderOf(fileName, name))
    DeleteEntryOrSchedule(*folder, name, aside);
}

// ---- TSetupUsers ------------------------------------------------------------------------------

namespace {

const wchar_t kProfileListKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
const wchar_t kShellFoldersKey[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\\";

std::wstring LastComponent(const std::wstring& path) { return kpExtractFileName(kpExcludeTrailingPathDelimiter(path)); }

bool TryExpandEnvironment(const std::wstring& text, std::wstring& expanded) {
  std::vector<wchar_t> buffer(65535);
  const DWORD length = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // On success the length counts the terminating null, so "C:\U" reports 5 and 4 characters are
  // kept below. A length above the buffer size means that the text did not fit.
  if (length == 0 || length > buffer.size())
    return false;
  expanded.assign(buffer.data(), length - 1);
  return true;
}

// The AppData entry of the user's shell folders (or, when the user's hive is not loaded, of the
// default user's), with the profile folder in place of %USERPROFILE%; empty when neither opens.
std::wstring ProfileAppData(const std::wstring& sid, const std::wstring& profile) {
  TRegKey key(kpRegOpenKeyRead(HKEY_USERS, sid + kShellFoldersKey));
  if (!key)
    key.Reset(kpRegOpenKeyRead(HKEY_USERS, std::wstring(L".DEFAULT") + kShellFoldersKey));
  if (!key)
    return {};
  // A plain text replacement, because expanding the variable would insert the profile folder of
  // the user running this process instead of the one asked for.
  return kpStringReplace(kpRegReadStr(key.Get(), L"AppData"), L"%USERPROFILE%", profile, true, false);
}

void ReportProfile(const std::wstring& sid, const TSetupUsers::TUserProc& proc) {
  if (kpSameText(kpExtractFileExt(sid), L".bak"))
    return;
  std::wstring profile;
  if (!TryExpandEnvironment(kpRegReadStrByPath(HKEY_LOCAL_MACHINE, kProfileListKey + sid, L"ProfileImagePath"), profile) ||
      !kpDirectoryExists(profile))
    return;
  // The profile goes in without its trailing delimiter, so "%USERPROFILE%\AppData" becomes
  // "C:\Users\Zed\AppData" with a single backslash.
  const std::wstring appData = ProfileAppData(sid, kpExcludeTrailingPathDelimiter(profile));
  if (!appData.empty())
    proc(LastComponent(profile), kpIncludeTrailingPathDelimiter(appData));
}

}  // namespace

void TSetupUsers::Populate(const TUserProc& proc) {
  proc(LastComponent(ShellGetSpecialFolderPath(CSIDL_PROFILE)), ShellGetAppDataPath());
  kpRegEnumKeys(HKEY_LOCAL_MACHINE, kProfileListKey, [&proc](const std::wstring& sid) {
    // An empty name would make the path that of the profile list itself, not of a profile.
    if (!sid.empty())
      ReportProfile(sid, proc);
  });
}

// ---- TSetupActiveX ----------------------------------------------------------------------------

void TSetupActiveX::CallExport(const std::wstring& libraryName, const std::wstring& procName) {
  // The handle lives to the end of the method, so the library stays loaded while its export runs.
  const TModuleHandle library(kpLoadLibrary(libraryName));
  if (!library)
    return;
  using TExport = HRESULT(WINAPI*)();
  if (FARPROC address = GetProcAddress(library.Get(), kpWideToUtf8(procName).c_str()))
    reinterpret_cast<TExport>(reinterpret_cast<void*>(address))();
}

void TSetupActiveX::Unregister(const std::wstring& libraryName) { CallExport(libraryName, L"DllUnregisterServer"); }

// ---- TSetupSummaryBuilder ---------------------------------------------------------------------

TSetupSummaryBuilder::TSetupSummaryBuilder() : FBuilder(MakeOwned<TKelpStringBuilder>(16)) {}

void TSetupSummaryBuilder::AddSection(const std::wstring& text) {
  // Only remembered here; a second section before any item replaces the first, which then never
  // appears.
  FPendingSection = kpEndsWith(text, L":", false) ? text : text + L":";
}

void TSetupSummaryBuilder::AddItem(const std::wstring& text) {
  if (!FPendingSection.empty()) {
    // Each item already ends its line, so one more line break leaves exactly one empty line
    // between sections, and none before the first.
    if (FBuilder->Length() > 0)
      FBuilder->Append(L"\r\n");
    FBuilder->Append(FPendingSection).Append(L"\r\n");
    FPendingSection.clear();
  }
  FBuilder->Append(L" * ").Append(text).Append(L"\r\n");
}

void TSetupSummaryBuilder::AddLocalizedSection(const std::wstring& section, const std::wstring& key) {
  AddSection(SetupContext().Resources().GetString(section, key));
}

void TSetupSummaryBuilder::AddLocalizedItem(const std::wstring& section, const std::wstring& key) {
  AddItem(SetupContext().Resources().GetString(section, key));
}

// A section still waiting for its first item is not part of the result.
std::wstring TSetupSummaryBuilder::ToString() const { return FBuilder->ToString(); }
