#pragma once
// Helpers of the engine's actions.
#include "Platform.Config.h"

#include <string>

// The product's entry in the system's list of installed programs: the key
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\<KeyName>, whose twin of
// the 32-bit view lies under Software\Wow6432Node\. Nothing here raises: a key that cannot be
// opened, created or deleted and a value that cannot be written are passed over.
class TSetupAppRepo {
public:
  TSetupAppRepo() = delete;

  // Replaces the entry of DisplayName (removed from both views first) by one in the 64-bit view:
  // NoModify and NoRepair 1, DisplayIcon the uninstaller, DisplayName, DisplayVersion, InstallDate
  // (today, local, yyyyMMdd), InstallPath (the uninstaller's folder with a trailing "\"),
  // Publisher, UninstallString (the uninstaller in double quotes), URLInfoAbout. Nothing for a
  // name whose key name is empty.
  static void Register(const std::wstring& displayName, const std::wstring& uninstallerFileName,
                       const std::wstring& displayVersion, const std::wstring& publisher,
                       const std::wstring& urlInfoAbout);
  // Deletes the entry of Name with everything under it in the 64-bit view, then in the 32-bit one.
  static void Unregister(const std::wstring& name);
  // True with Path (trailing "\") when the entry of Name, in the 64-bit view or else the 32-bit
  // one, names an existing folder: its InstallPath, else the folder of UninstallString (with or
  // without double quotes), else that of DisplayIcon. False leaves Path untouched.
  static bool FindInstallPath(const std::wstring& name, std::wstring& path);
  // The parent key of the entries, with a trailing "\"; with Wow6432Node the 32-bit view's twin.
  static std::wstring GetKeyPath(bool wow6432Node);
  // Name without spaces and backslashes, so that it is one key and never a path of keys.
  static std::wstring GetKeyName(const std::wstring& name);
};
