#pragma once
// The logical drives that are present, and listeners told when a volume arrives or goes away.
//
// Lifecycle: kpStartDriveWatcher() makes the drive list (inside kpStartLibraryServices). The
// first AddListener, GetInfo, or Changed without Info, which must come from the main thread,
// makes the monitor: a hidden window that receives the system's device-change broadcasts, and a
// first scan in which fixed drives count as present at once (without telling anyone) and every
// other drive gets a media check on the task pool, reported when it succeeds.
// kpStopDriveWatcher() destroys the window, cancels the checks not yet started and waits for the
// running ones; changes that arrive from then on are dropped and make no monitor.
//
// Listeners always run on the main thread, inside the manager's lock (which is re-entrant, so a
// listener may call the manager again).
#include "Platform.Delegates.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TKelpDriveKind : uint8_t { Undetermined = 0, Fixed = 1, Removable = 2, Other = 3 };

struct TKelpDriveInfo {
  std::wstring Root;  // such as C:\ (see TKelpDriveManager::GetDriveRoot)
  TKelpDriveKind DriveKind = TKelpDriveKind::Undetermined;

  // Root := GetDriveRoot(Path), DriveKind := undetermined.
  void Init(const std::wstring& path);
  // The system's drive type of Root, asked once it is determined: removable, fixed, other for
  // remote, CD and RAM disks, undetermined for unknown types and missing roots.
  TKelpDriveKind GetDriveKind();
};

class TKelpDriveManager {
public:
  using TCallback = TDelegate<void(const TKelpDriveInfo& info, bool mounted)>;

  TKelpDriveManager() = delete;

  // Makes sure the monitor exists, then appends Callback (the same one twice is called twice).
  // EInvalidOperation when the monitor must be made off the main thread or the list is not
  // started.
  static void AddListener(TCallback callback);
  // Removes the first registration of Callback, if any; the monitor stays.
  static void RemoveListener(TCallback callback);
  // A fresh record for the drive of Path, or the stored one when the drive is present. Any
  // thread once the monitor exists; raises as AddListener.
  static TKelpDriveInfo GetInfo(const std::wstring& path);
  // A copy of the present drives, sorted by root ignoring case.
  static std::vector<TKelpDriveInfo> Drives();
  // Records that the drive of Root arrived (Mounted) or went away, using Info when given (else
  // GetInfo), and tells every listener, the last registered first, once the monitor exists. A
  // repeated arrival replaces the drive's record; a removal of an absent drive is still told.
  static void Changed(const std::wstring& root, bool mounted, const TKelpDriveInfo* info = nullptr);
  // By the length of Path: a letter gives "X:\", "X:" gives "X:\", 0 or 3 characters give Path,
  // longer paths their first three characters.
  static std::wstring GetDriveRoot(const std::wstring& path);
};

// Makes the drive list and the lock; twice does nothing.
void kpStartDriveWatcher();
// Frees the monitor first (see above), then the lists. Main thread; nothing when not started.
void kpStopDriveWatcher() noexcept;
