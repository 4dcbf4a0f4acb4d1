#include "Setup.Core.Utils.h"

#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Platform.Format.h"

namespace {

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

bool TryFolder(const std::wstring& folder, std::wstring& path) {
  if (folder.empty() || !kpDirectoryExists(folder))
    return false;
  path = kpIncludeTrailingPathDelimiter(folder);
  return true;
}

bool TryInstallPath(const std::wstring& keyPath, REGSAM view, std::wstring& path) {
  HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | view);
  if (key == nullptr)
    return false;
  const bool found = TryFolder(kpRegReadStr(key, L"InstallPath"), path) ||
                     TryFolder(kpExtractFilePath(CommandProgram(kpRegReadStr(key, L"UninstallString"))), path) ||
                     TryFolder(kpExtractFilePath(kpRegReadStr(key, L"DisplayIcon")), path);
  kpRegCloseKey(key);
  return found;
}

}  // namespace

void TSetupAppRepo::Register(const std::wstring& displayName, const std::wstring& uninstallerFileName,
                             const std::wstring& displayVersion, const std::wstring& publisher,
                             const std::wstring& urlInfoAbout) {
  const std::wstring keyName = GetKeyName(displayName);
  if (keyName.empty())
    return;
  Unregister(displayName);
  HKEY key = kpRegOpenKeyWrite(HKEY_LOCAL_MACHINE, GetKeyPath(false) + keyName, true);
  if (key == nullptr)
    return;
  kpRegWriteInt(key, L"NoModify", 1);
  kpRegWriteInt(key, L"NoRepair", 1);
  kpRegWriteStr(key, L"DisplayIcon", uninstallerFileName);
  kpRegWriteStr(key, L"DisplayName", displayName);
  kpRegWriteStr(key, L"DisplayVersion", displayVersion);
  kpRegWriteStr(key, L"InstallDate", TodayText());
  kpRegWriteStr(key, L"InstallPath", kpExtractFilePath(uninstallerFileName));
  kpRegWriteStr(key, L"Publisher", publisher);
  kpRegWriteStr(key, L"UninstallString", L"\"" + uninstallerFileName + L"\"");
  kpRegWriteStr(key, L"URLInfoAbout", urlInfoAbout);
  kpRegCloseKey(key);
}

void TSetupAppRepo::Unregister(const std::wstring& name) {
  const std::wstring keyName = GetKeyName(name);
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
  return TryInstallPath(keyPath, KEY_WOW64_64KEY, path) || TryInstallPath(keyPath, KEY_WOW64_32KEY, path);
}

std::wstring TSetupAppRepo::GetKeyPath(bool wow6432Node) {
  return wow6432Node ? L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                     : L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

std::wstring TSetupAppRepo::GetKeyName(const std::wstring& name) {
  std::wstring result;
  result.reserve(name.size());
  for (wchar_t ch : name)
    if (ch != L' ' && ch != L'\\')
      result += ch;
  return result;
}
