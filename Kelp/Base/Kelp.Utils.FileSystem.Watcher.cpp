#include "Kelp.Utils.FileSystem.Watcher.h"

#include "Kelp.Host.h"
#include "Kelp.Threading.Pool.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Strings.h"

#include <dbt.h>

#include <atomic>
#include <memory>

namespace {

const wchar_t MonitorWindowName[] = L"TKelpDriveMonitor";
const int DriveLetters = 26;

class TDriveMonitor;

struct TWatcherState {
  TKelpCriticalSection Lock{nullptr, L"TKelpDriveManager"};
  std::vector<TKelpDriveInfo> Drives;  // sorted by root ignoring case
  std::vector<TKelpDriveManager::TCallback> Listeners;
  TDriveMonitor* Monitor = nullptr;
  bool TearingDown = false;
};

std::atomic<TWatcherState*> GWatcherState{nullptr};

TWatcherState& State() {
  TWatcherState* state = GWatcherState.load();
  if (state == nullptr)
    throw EInvalidOperation(L"The drive watcher is not started");
  return *state;
}

// The entry of Root, found ignoring case; -1 when the drive is absent. Under the lock.
int FindDrive(const TWatcherState& state, const std::wstring& root) {
  for (size_t i = 0; i < state.Drives.size(); ++i)
    if (kpSameText(state.Drives[i].Root, root))
      return static_cast<int>(i);
  return -1;
}

void InsertSorted(std::vector<TKelpDriveInfo>& drives, const TKelpDriveInfo& info) {
  auto position = drives.begin();
  while (position != drives.end() && kpCompareStrings(position->Root, info.Root, true) < 0)
    ++position;
  drives.insert(position, info);
}

// One media check of a drive that is not fixed, on a pool thread.
class TCheckTask : public TKelpTask {
  PLATFORM_CLASS(TCheckTask, TKelpTask)
public:
  explicit TCheckTask(std::wstring root) : FRoot(std::move(root)) {}

protected:
  void Execute() override {
    if (!kpHostDriveHasMedia(FRoot))
      return;
    std::wstring root = FRoot;
    TKelpMainThread::Synchronize([root] { TKelpDriveManager::Changed(root, true); });
  }

private:
  std::wstring FRoot;
};

// The device-change window and the first scan; a task group of the media checks.
class TDriveMonitor : public TKelpTaskGroup {
  PLATFORM_CLASS(TDriveMonitor, TKelpTaskGroup)
public:
  TDriveMonitor();
  // The window first, then the group's destruction cancels or awaits the checks.
  ~TDriveMonitor() override { kpDestroyUtilWindow(FWindow); }

private:
  HWND FWindow = nullptr;

  void Scan();
  void WndProc(TMessage& message);
};

TDriveMonitor::TDriveMonitor() {
  // A top-level window, not a message-only one: the broadcasts must reach it.
  FWindow = kpCreateUtilWindow(TKelpWndMethod::Bind<&TDriveMonitor::WndProc>(this), MonitorWindowName, false);
  Initialize();
  try {
    Scan();
  } catch (...) {
    // The group's own destruction ends the filling and waits for the checks already started.
    kpDestroyUtilWindow(FWindow);
    throw;
  }
  Finish(false);
}

void TDriveMonitor::Scan() {
  DWORD length = GetLogicalDriveStringsW(0, nullptr);
  std::wstring roots(length, L'\0');
  length = GetLogicalDriveStringsW(length, roots.data());
  roots.resize(std::min<size_t>(length, roots.size()));
  for (size_t start = 0; start < roots.size();) {
    size_t end = roots.find(L'\0', start);
    if (end == std::wstring::npos)
      end = roots.size();
    if (end > start) {
      TKelpDriveInfo info;
      info.Init(roots.substr(start, end - start));
      if (info.GetDriveKind() == TKelpDriveKind::Fixed)
        TKelpDriveManager::Changed(info.Root, true, &info);
      else
        AddTask(New<TCheckTask>(info.Root));
    }
    start = end + 1;
  }
}

// The parts of a volume notice that are read; the system's layout.
bool ReadVolumeNotice(LPARAM data, DWORD& unitMask) {
  // A notice without data, or one too small for a volume, is not one to act on.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header == nullptr || header->dbch_size < sizeof(DEV_BROADCAST_VOLUME) || header->dbch_devicetype != DBT_DEVTYP_VOLUME)
    return false;
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data);
  if ((volume->dbcv_flags & DBTF_NET) != 0)
    return false;
  unitMask = volume->dbcv_unitmask;
  return true;
}

void TDriveMonitor::WndProc(TMessage& message) {
  DWORD unitMask = 0;
  if (message.Msg == WM_DEVICECHANGE && (message.WParam == DBT_DEVICEARRIVAL || message.WParam == DBT_DEVICEREMOVECOMPLETE) &&
      ReadVolumeNotice(message.LParam, unitMask)) {
    bool mounted = message.WParam == DBT_DEVICEARRIVAL;
    for (int drive = 0; drive < DriveLetters; ++drive)
      if ((unitMask & (1u << drive)) != 0)
        TKelpDriveManager::Changed(TKelpDriveManager::GetDriveRoot(std::wstring(1, static_cast<wchar_t>(L'A' + drive))),
                                   mounted);
  }
  kpDefWindowProc(FWindow, message);
}

// Makes the monitor when there is none; the caller holds the lock. Its reference is set only
// after its constructor returned, so the fixed drives of the first scan are recorded without
// telling the listeners.
void EnsureMonitor(TWatcherState& state) {
  if (state.Monitor == nullptr && !state.TearingDown)
    state.Monitor = New<TDriveMonitor>();
}

}  // namespace

// ---- TKelpDriveInfo ----

void TKelpDriveInfo::Init(const std::wstring& path) {
  Root = TKelpDriveManager::GetDriveRoot(path);
  DriveKind = TKelpDriveKind::Undetermined;
}

TKelpDriveKind TKelpDriveInfo::GetDriveKind() {
  if (DriveKind != TKelpDriveKind::Undetermined)
    return DriveKind;
  switch (kpHostDriveType(Root.c_str())) {
    case DRIVE_REMOVABLE:
      DriveKind = TKelpDriveKind::Removable;
      break;
    case DRIVE_FIXED:
      DriveKind = TKelpDriveKind::Fixed;
      break;
    case DRIVE_REMOTE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      DriveKind = TKelpDriveKind::Other;
      break;
    default:
      break;
  }
  return DriveKind;
}

// ---- TKelpDriveManager ----

void TKelpDriveManager::AddListener(TCallback callback) {
  TWatcherState& state = State();
  TKelpSectionGuard guard(state.Lock);
  EnsureMonitor(state);
  state.Listeners.push_back(callback);
}

void TKelpDriveManager::RemoveListener(TCallback callback) {
  TWatcherState& state = State();
  TKelpSectionGuard guard(state.Lock);
  for (auto it = state.Listeners.begin(); it != state.Listeners.end(); ++it) {
    if (*it == callback) {
      state.Listeners.erase(it);
      return;
    }
  }
}

TKelpDriveInfo TKelpDriveManager::GetInfo(const std::wstring& path) {
  TWatcherState& state = State();
  TKelpSectionGuard guard(state.Lock);
  EnsureMonitor(state);
  TKelpDriveInfo info;
  info.Init(path);
  int index = FindDrive(state, info.Root);
  return index >= 0 ? state.Drives[index] : info;
}

std::vector<TKelpDriveInfo> TKelpDriveManager::Drives() {
  TWatcherState& state = State();
  TKelpSectionGuard guard(state.Lock);
  return state.Drives;
}

void TKelpDriveManager::Changed(const std::wstring& root, bool mounted, const TKelpDriveInfo* info) {
  TWatcherState* state = GWatcherState.load();
  // A late media check during the teardown must not make a new monitor.
  if (state == nullptr || (state->TearingDown && info == nullptr))
    return;
  TKelpSectionGuard guard(state->Lock);
  TKelpDriveInfo record = info != nullptr ? *info : GetInfo(root);
  int index = FindDrive(*state, record.Root);
  if (index >= 0)
    state->Drives.erase(state->Drives.begin() + index);
  if (mounted)
    InsertSorted(state->Drives, record);
  if (state->Monitor == nullptr)
    return;
  // Over a copy: a listener may add or remove listeners.
  std::vector<TCallback> listeners = state->Listeners;
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
    (*it)(record, mounted);
}

std::wstring TKelpDriveManager::GetDriveRoot(const std::wstring& path) {
  switch (path.size()) {
    case 0:
    case 3:
      return path;
    case 1:
      return path + L":\\";
    case 2:
      return path + L"\\";
    default:
      return path.substr(0, 3);
  }
}

// ---- Start and stop ----

void kpStartDriveWatcher() {
  if (GWatcherState.load() == nullptr)
    GWatcherState.store(new TWatcherState);
}

void kpStopDriveWatcher() noexcept {
  TWatcherState* state = GWatcherState.load();
  if (state == nullptr || !kpIsMainThread())
    return;
  TDriveMonitor* monitor = nullptr;
  {
    TKelpSectionGuard guard(state->Lock);
    state->TearingDown = true;
    monitor = std::exchange(state->Monitor, nullptr);
  }
  // Waits for running checks, serving their synchronized calls, which find the teardown.
  kpFree(monitor);
  GWatcherState.store(nullptr);
  delete state;
}
