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

TKelpHostNativeMachine kpHostNativeMachine = kpSystemNativeMachine;
TKelpHostIsAdmin kpHostIsAdmin = kpSystemIsAdmin;
TKelpHostWindowsVersion kpHostWindowsVersion = kpSystemWindowsVersion;

bool kpIsAcceptedHostMachine() { return kpHostNativeMachine() == kpAcceptedHostMachine; }
