#include "Kelp.Host.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Handles.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <initializer_list>

namespace {

using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);
using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW* info);

// Rights over a folder that let their holder change what it holds, and rights over a folder above
// it that let their holder replace the folder (or change its rights).
constexpr ACCESS_MASK kChangesContent = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kChangesFiles = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReplacesChild = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

bool IsTrustedInstaller(PSID sid) {
  PSID trusted = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &trusted))
    return false;
  const TLocalMemory owner(trusted);
  return EqualSid(sid, trusted) != FALSE;
}

// The system, the administrators, the installer service, and the creator placeholders (on a
// folder's children they stand for whoever made the child).
bool IsTrustedPrincipal(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid,
                                   WinCreatorGroupSid})
    if (IsWellKnownSid(sid, type))
      return true;
  return IsTrustedInstaller(sid);
}

// Whether an entry of the access list gives someone else than the trusted ones a right of Own on
// the folder itself or a right of Files on the files it passes on to.
bool GrantsOthers(const ACE_HEADER& header, ACCESS_MASK own, ACCESS_MASK files) {
  if (header.AceType != ACCESS_ALLOWED_ACE_TYPE)
    return false;
  const auto& ace = reinterpret_cast<const ACCESS_ALLOWED_ACE&>(header);
  const ACCESS_MASK mask = ace.Mask;
  const bool onFolder = (header.AceFlags & INHERIT_ONLY_ACE) == 0 && (mask & own) != 0;
  const bool onFiles = (header.AceFlags & OBJECT_INHERIT_ACE) != 0 && (mask & files) != 0;
  return (onFolder || onFiles) && !IsTrustedPrincipal(const_cast<DWORD*>(&ace.SidStart));
}

bool OthersMayChange(const std::wstring& folder, bool above) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return true;
  const TLocalMemory descriptorOwner(descriptor);
  return kpLetsOthersChange(descriptor, above);
}

}  // namespace

// Looked up at the call: systems before Windows 10 1511 do not have it.
USHORT kpSystemNativeMachine() {
  auto isWow64Process2 = kpGetProcAddress<TIsWow64Process2>(L"kernel32.dll", "IsWow64Process2");
  USHORT processMachine = 0;
  USHORT nativeMachine = 0;
  if (isWow64Process2 == nullptr || !isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine))
    return 0;
  return nativeMachine;
}

bool kpSystemIsAdmin() { return IsUserAnAdmin() != FALSE; }

// RtlGetVersion answers the real numbers whatever the manifest says.
TKelpWindowsVersion kpSystemWindowsVersion() {
  TKelpWindowsVersion version;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  auto rtlGetVersion = kpGetProcAddress<TRtlGetVersion>(L"ntdll.dll", "RtlGetVersion");
  if (rtlGetVersion != nullptr && rtlGetVersion(&info) == 0) {
    version.Major = info.dwMajorVersion;
    version.Minor = info.dwMinorVersion;
    version.Build = info.dwBuildNumber;
  }
  return version;
}

UINT kpSystemDriveType(const wchar_t* root) { return GetDriveTypeW(root); }

bool kpSystemDriveHasMedia(const std::wstring& root) {
  const DWORD storageCheckVerify2 = 0x2D0800;  // IOCTL_STORAGE_CHECK_VERIFY2
  std::wstring device = L"\\\\.\\" + root.substr(0, 1) + L":";
  HANDLE handle = CreateFileW(device.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  DWORD returned = 0;
  bool present = DeviceIoControl(handle, storageCheckVerify2, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  CloseHandle(handle);
  return present;
}

bool kpSystemIsWine() {
  static const bool isWine = kpGetProcAddress<void*>(L"ntdll.dll", "wine_get_version") != nullptr;
  return isWine;
}

// An owner may always rewrite the rights, so an owner of another kind counts as one who can change.
bool kpLetsOthersChange(PSECURITY_DESCRIPTOR descriptor, bool above) {
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  BOOL daclDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || owner == nullptr ||
      !IsTrustedPrincipal(owner) || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted) ||
      !present || dacl == nullptr)
    return true;
  const ACCESS_MASK own = above ? kReplacesChild : kChangesContent;
  const ACCESS_MASK files = above ? 0 : kChangesFiles;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || GrantsOthers(*static_cast<const ACE_HEADER*>(ace), own, files))
      return true;
  }
  return false;
}

// Wine keeps no access lists: every folder is its one user's, and elevation gives that user
// nothing more, so no folder is anyone else's to change.
bool kpSystemIsUserWritable(const std::wstring& folder) {
  if (kpSystemIsWine())
    return false;
  std::wstring level = kpExcludeTrailingPathDelimiter(kpFullPathName(folder));
  if (OthersMayChange(level, false))
    return true;
  // Up to the drive's or share's root, which is checked as the last folder above.
  const size_t root = kpPathRootLength(kpIncludeTrailingPathDelimiter(level));
  while (level.size() > root && root > 0) {
    level = kpExtractFileDir(level);
    if (OthersMayChange(level, true))
      return true;
  }
  return false;
}

LANGID kpSystemUILanguage() { return GetUserDefaultUILanguage(); }

TKelpHostNativeMachine kpHostNativeMachine = kpSystemNativeMachine;
TKelpHostIsAdmin kpHostIsAdmin = kpSystemIsAdmin;
TKelpHostWindowsVersion kpHostWindowsVersion = kpSystemWindowsVersion;
TKelpHostDriveType kpHostDriveType = kpSystemDriveType;
TKelpHostDriveHasMedia kpHostDriveHasMedia = kpSystemDriveHasMedia;
TKelpHostIsWine kpHostIsWine = kpSystemIsWine;
TKelpHostIsUserWritable kpHostIsUserWritable = kpSystemIsUserWritable;
TKelpHostUILanguage kpHostUILanguage = kpSystemUILanguage;

bool kpIsAcceptedHostMachine() { return kpHostNativeMachine() == kpAcceptedHostMachine; }
