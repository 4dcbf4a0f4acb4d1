#include "Kelp.Host.h"

#include "Kelp.Utils.Common.h"

#include <shlobj.h>

namespace {

using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);
using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW* info);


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

TKelpHostNativeMachine kpHostNativeMachine = kpSystemNativeMachine;
TKelpHostIsAdmin kpHostIsAdmin = kpSystemIsAdmin;
TKelpHostWindowsVersion kpHostWindowsVersion = kpSystemWindowsVersion;
TKelpHostDriveType kpHostDriveType = kpSystemDriveType;
TKelpHostDriveHasMedia kpHostDriveHasMedia = kpSystemDriveHasMedia;
TKelpHostIsWine kpHostIsWine = kpSystemIsWine;

bool kpIsAcceptedHostMachine() { return kpHostNativeMachine() == kpAcceptedHostMachine; }
