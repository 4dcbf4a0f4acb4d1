#pragma once
// The host answers that cannot be varied under Wine, each reached through one function pointer
// whose default asks the real system. Tests swap a pointer in-process and restore it; nothing
// else changes them, and a release build reads no environment or file to do so.
#include "Platform.Config.h"

#ifndef ZORB_HOST_MACHINE
#define ZORB_HOST_MACHINE 0xAA64  // IMAGE_FILE_MACHINE_ARM64
#endif

struct TKelpWindowsVersion {
  DWORD Major = 0;
  DWORD Minor = 0;
  DWORD Build = 0;
};

// The machine the system runs on natively (IMAGE_FILE_MACHINE_*); 0 when the system cannot say.
using TKelpHostNativeMachine = USHORT (*)();
// Whether the process runs with administrator rights.
using TKelpHostIsAdmin = bool (*)();
// The running system's real version numbers.
using TKelpHostWindowsVersion = TKelpWindowsVersion (*)();

// The type of the drive of Root (DRIVE_*, as GetDriveTypeW answers).
using TKelpHostDriveType = UINT (*)(const wchar_t* root);
// Whether a medium is in the drive of Root (the storage check of its device); false when the
// device cannot be opened or checked.
using TKelpHostDriveHasMedia = bool (*)(const std::wstring& root);
// Whether the process runs in the Wine compatibility layer.
using TKelpHostIsWine = bool (*)();
// Whether someone other than the administrators and the system may change what Folder holds: add,
// replace or delete its files, or change its rights, through Folder or a folder above it. True
// when that cannot be told.
using TKelpHostIsUserWritable = bool (*)(const std::wstring& folder);
// The user's user-interface language (a LANGID, 1049 for Russian); 0 when the system cannot say.
using TKelpHostUILanguage = LANGID (*)();

extern TKelpHostNativeMachine kpHostNativeMachine;
extern TKelpHostIsAdmin kpHostIsAdmin;
extern TKelpHostWindowsVersion kpHostWindowsVersion;
extern TKelpHostDriveType kpHostDriveType;
extern TKelpHostDriveHasMedia kpHostDriveHasMedia;
extern TKelpHostIsWine kpHostIsWine;
extern TKelpHostIsUserWritable kpHostIsUserWritable;
extern TKelpHostUILanguage kpHostUILanguage;

// The defaults, for tests that restore them.
USHORT kpSystemNativeMachine();
bool kpSystemIsAdmin();
TKelpWindowsVersion kpSystemWindowsVersion();
UINT kpSystemDriveType(const wchar_t* root);
bool kpSystemDriveHasMedia(const std::wstring& root);
bool kpSystemIsWine();  // ntdll exports wine_get_version
// From the access lists of Folder and the folders above it; false under Wine, which keeps none.
bool kpSystemIsUserWritable(const std::wstring& folder);
LANGID kpSystemUILanguage();  // GetUserDefaultUILanguage
// Whether the security Descriptor of a folder lets someone other than the administrators, the
// system and the installer service change what the folder holds (its owner, or an allowing entry
// that grants writing, adding, deleting or changing rights, to the folder or to the files it
// passes its rights on to); with Above, only whether they may replace a folder inside it or
// change its rights. True for a descriptor without an owner or an access list.
bool kpLetsOthersChange(PSECURITY_DESCRIPTOR descriptor, bool above);

// The native machine this build accepts (a build setting; ARM64 unless configured otherwise).
constexpr USHORT kpAcceptedHostMachine = ZORB_HOST_MACHINE;
// True when the host's native machine is the one this build accepts.
bool kpIsAcceptedHostMachine();
