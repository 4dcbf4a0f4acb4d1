/*
 * Feeds the drive watcher both through device notices sent to its window and through direct calls
 * to Changed, then compares what the listeners were told with the drive list. Listeners write into
 * one shared journal, so the order among them can be checked as a single list. The drive list and
 * the listeners belong to the whole process, so most tests take out what they put in before they
 * end. The media tests also swap the functions that report drive type and medium, which is done
 * only while the watcher is stopped.
 */
#include "Kelp.Utils.FileSystem.Watcher.h"

#include "Kelp.Host.h"
#include "Kelp.Threading.h"
#include "TestSupport.h"

#include <dbt.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Records what it is told, under a name, into a shared journal.
class TDriveListener {
public:
  // The journal is kept by reference and must outlive the listener.
  TDriveListener(std::vector<std::wstring>& journal, std::wstring name) : FJournal(journal), FName(std::move(name)) {}
  void Changed(const TKelpDriveInfo& info, bool mounted) {
    FJournal.push_back(FName + L" " + info.Root + (mounted ? L" +" : L" -"));
  }
  // Binds to this object's address, so the listener must stay in place until it is removed. Each
  // call builds a new callback; removal works because callbacks bound to the same object and
  // method match.
  TKelpDriveManager::TCallback Callback() { return TKelpDriveManager::TCallback::Bind<&TDriveListener::Changed>(this); }

private:
  std::vector<std::wstring>& FJournal;
  std::wstring FName;
};

// The monitor's window of this process; null before the monitor exists.
HWND MonitorWindow() {
  // Each search resumes behind the last window found, so windows of the same class in other
  // processes are passed over instead of ending the search.
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"TKelpDriveMonitor", nullptr)) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
      return window;
  }
  return nullptr;
}

DEV_BROADCAST_VOLUME VolumeNotice(const wchar_t* letters, WORD flags = 0) {
  DEV_BROADCAST_VOLUME notice{};
  notice.dbcv_size = sizeof notice;
  notice.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // Bit 0 stands for A:, so "EF" sets bits 4 and 5, a mask of 0x30. The letters must be capitals
  // from A to Z, or the shift goes wrong.
  for (const wchar_t* letter = letters; *letter != 0; ++letter)
    notice.dbcv_unitmask |= 1u << (*letter - L'A');
  notice.dbcv_flags = flags;
  return notice;
}

void SendNotice(WPARAM event, const void* data) {
  // SendMessageW returns only after the window has handled the message, so callers can check the
  // journal at once and pass notices that live on their stack.
  SendMessageW(MonitorWindow(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(data));
}

std::vector<std::wstring> Roots() {
  std::vector<std::wstring> roots;
  for (const TKelpDriveInfo& info : TKelpDriveManager::Drives())
    roots.push_back(info.Root);
  return roots;
}

// The monitor lists the drives once, when it starts: one that started before the system listed
// any starts again once it does. False when the system lists none.
bool SystemDrivesListed() {
  // Bit 2 is C:. It is read before the wait, because afterwards nothing would show whether the
  // drives came too late for the monitor's only scan.
  const bool listedAtStart = (GetLogicalDrives() & (1u << 2)) != 0;
  if (!WaitForSystemDrives())
    return false;
  if (!listedAtStart) {
    kpStopDriveWatcher();
    kpStartDriveWatcher();
  }
  return true;
}

// Compares in exact case: an entry stored as "c:\" does not count as "C:\".
bool Listed(const std::wstring& root) {
  for (const std::wstring& listed : Roots())
    if (listed == root)
      return true;
  return false;
}

TEST(KelpUtilsFileSystemWatcher, GetDriveRoot) {
  struct TCase {
    const wchar_t* Path;
    const wchar_t* Root;
  };
  // A bare letter is completed to a root, a longer path is cut down to one, and an empty path
  // gives an empty root.
  const TCase cases[] = {
      {L"E", L"E:\\"}, {L"E:", L"E:\\"}, {L"E:\\Music\\a.mp3", L"E:\\"}, {L"", L""}, {L"E:\\", L"E:\\"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Path));
    EXPECT_EQ(c.Root, TKelpDriveManager::GetDriveRoot(c.Path));
  }
}

TEST(KelpUtilsFileSystemWatcher, TheFirstListenerFindsTheFixedDrivesWithoutBeingToldOfThem) {
  if (!SystemDrivesListed())
    GTEST_SKIP() << "the system lists no drives";
  std::vector<std::wstring> journal;
  TDriveListener listener(journal, L"first");
  TKelpDriveManager::AddListener(listener.Callback());
  ASSERT_NE(nullptr, MonitorWindow());
  EXPECT_TRUE(Listed(L"C:\\"));
  EXPECT_TRUE(Listed(L"Z:\\"));
  // Any path on the drive will do, in any case: "c:\windows" finds the entry "C:\".
  TKelpDriveInfo c = TKelpDriveManager::GetInfo(L"c:\\windows");
  EXPECT_EQ(L"C:\\", c.Root);
  EXPECT_EQ(TKelpDriveKind::Fixed, c.DriveKind);
  // Drives found by the first scan are in the list but are not announced as arrivals.
  EXPECT_TRUE(journal.empty());
  TKelpDriveManager::RemoveListener(listener.Callback());
}

TEST(KelpUtilsFileSystemWatcher, VolumeNoticesReachTheListenersNewestFirst) {
  std::vector<std::wstring> journal;
  TDriveListener first(journal, L"1"), second(journal, L"2"), third(journal, L"3");
  // Added as 1, 2, 3 and therefore told as 3, 2, 1. Every listener hears of one volume before the
  // next volume's turn.
  for (TDriveListener* listener : {&first, &second, &third})
    TKelpDriveManager::AddListener(listener->Callback());

  // A stick with two volumes arrives in one notice: E:\ first, then F:\.
  DEV_BROADCAST_VOLUME arrival = VolumeNotice(L"EF");
  SendNotice(DBT_DEVICEARRIVAL, &arrival);
  EXPECT_EQ((std::vector<std::wstring>{L"3 E:\\ +", L"2 E:\\ +", L"1 E:\\ +", L"3 F:\\ +", L"2 F:\\ +", L"1 F:\\ +"}),
            journal);
  EXPECT_TRUE(Listed(L"E:\\"));
  EXPECT_TRUE(Listed(L"F:\\"));

  // Taking out the middle listener must leave the order of the other two as it was.
  TKelpDriveManager::RemoveListener(second.Callback());
  journal.clear();
  DEV_BROADCAST_VOLUME removal = VolumeNotice(L"E");
  SendNotice(DBT_DEVICEREMOVECOMPLETE, &removal);
  SendNotice(DBT_DEVICEREMOVECOMPLETE, &removal);  // not listed any more: still told
  EXPECT_EQ((std::vector<std::wstring>{L"3 E:\\ -", L"1 E:\\ -", L"3 E:\\ -", L"1 E:\\ -"}), journal);
  EXPECT_FALSE(Listed(L"E:\\"));

  // Five notices about G: or without data follow, each unfit for a different reason. None may
  // reach a listener or the list, so one pair of checks at the end covers them all.
  journal.clear();
  DEV_BROADCAST_VOLUME network = VolumeNotice(L"G", DBTF_NET);
  SendNotice(DBT_DEVICEARRIVAL, &network);
  DEV_BROADCAST_VOLUME port = VolumeNotice(L"G");
  // Only the type is changed; the mask still names G:, so it is the type that must rule the notice
  // out.
  port.dbcv_devicetype = DBT_DEVTYP_PORT;
  SendNotice(DBT_DEVICEARRIVAL, &port);
  DEV_BROADCAST_VOLUME truncated = VolumeNotice(L"G");
  truncated.dbcv_size = sizeof(DEV_BROADCAST_HDR);  // too small to hold a unit mask
  SendNotice(DBT_DEVICEARRIVAL, &truncated);
  SendNotice(DBT_DEVICEARRIVAL, nullptr);  // no data at all
  DEV_BROADCAST_VOLUME other = VolumeNotice(L"G");
  // The data is valid this time, but the event only asks whether the volume may be removed, so
  // nothing has changed yet.
  SendNotice(DBT_DEVICEQUERYREMOVE, &other);
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(Listed(L"G:\\"));

  // E: was removed above; F: is taken out here so that the list is left without the test's
  // volumes.
  DEV_BROADCAST_VOLUME gone = VolumeNotice(L"F");
  SendNotice(DBT_DEVICEREMOVECOMPLETE, &gone);
  for (TDriveListener* listener : {&first, &third})
    TKelpDriveManager::RemoveListener(listener->Callback());
}

TEST(KelpUtilsFileSystemWatcher, RepeatedArrivalsKeepOneSortedEntry) {
  if (!SystemDrivesListed())
    GTEST_SKIP() << "the system lists no drives";
  std::vector<std::wstring> journal;
  TDriveListener listener(journal, L"l");
  TKelpDriveManager::AddListener(listener.Callback());
  TKelpDriveManager::AddListener(listener.Callback());  // twice: called twice, removed once
  std::vector<std::wstring> before = Roots();

  TKelpDriveInfo d;
  d.Init(L"D:\\");
  // The same arrival twice must leave one entry for D:, though the listeners are told both times.
  TKelpDriveManager::Changed(L"D:\\", true, &d);
  TKelpDriveManager::Changed(L"D:\\", true, &d);
  TKelpDriveInfo lower;
  lower.Init(L"c:\\");
  TKelpDriveManager::Changed(L"c:\\", true, &lower);  // replaces C:\ ignoring case
  std::vector<std::wstring> roots = Roots();
  ASSERT_GE(roots.size(), 2u);
  // The order ignores case as well: by character code "D" (68) would come before "c" (99).
  EXPECT_EQ(L"c:\\", roots[0]);
  EXPECT_EQ(L"D:\\", roots[1]);
  // Three arrivals add one entry: D: is new once, its repeat changes nothing in number, and "c:\"
  // takes the place of "C:\".
  EXPECT_EQ(before.size() + 1, roots.size());
  // Three changes, each told to a listener that was added twice, make six lines.
  EXPECT_EQ(6u, journal.size());

  // Removes one of the two registrations, so the next change is journaled once instead of twice.
  TKelpDriveManager::RemoveListener(listener.Callback());
  journal.clear();
  TKelpDriveManager::Changed(L"D:\\", false, &d);
  EXPECT_EQ((std::vector<std::wstring>{L"l D:\\ -"}), journal);
  TKelpDriveManager::RemoveListener(listener.Callback());
  TKelpDriveInfo c;
  c.Init(L"C:\\");
  // Puts the entry back in its usual spelling, so the list matches the one taken at the start.
  TKelpDriveManager::Changed(L"C:\\", true, &c);
  EXPECT_EQ(before, Roots());
}

// The first listener removes itself and adds another from inside its own call, so the watcher must
// cope with its listeners changing in the middle of a round.
TEST(KelpUtilsFileSystemWatcher, AListenerMayChangeTheListenersWhileTold) {
  std::vector<std::wstring> journal;
  TDriveListener late(journal, L"late");
  struct TSelfRemover {
    std::vector<std::wstring>* Journal;
    TDriveListener* Late;
    void Changed(const TKelpDriveInfo& info, bool) {
      Journal->push_back(L"remover " + info.Root);
      TKelpDriveManager::RemoveListener(TKelpDriveManager::TCallback::Bind<&TSelfRemover::Changed>(this));
      TKelpDriveManager::AddListener(Late->Callback());
    }
  } remover{&journal, &late};
  TKelpDriveManager::AddListener(TKelpDriveManager::TCallback::Bind<&TSelfRemover::Changed>(&remover));
  TKelpDriveInfo q;
  q.Init(L"Q:\\");
  TKelpDriveManager::Changed(L"Q:\\", true, &q);
  TKelpDriveManager::Changed(L"Q:\\", false, &q);
  // The newcomer is not told of the arrival that was under way when it was added; it hears only
  // the removal that follows.
  EXPECT_EQ((std::vector<std::wstring>{L"remover Q:\\", L"late Q:\\ -"}), journal);
  TKelpDriveManager::RemoveListener(late.Callback());
}

// Under Wine every drive is fixed; these stand in for a removable C: and an empty CD in Z:.
HANDLE GMediaGate = nullptr;

UINT FakeDriveType(const wchar_t* root) {
  // Neither answer is a fixed drive, so the first scan may not list any of them before its medium
  // is checked.
  return root[0] == L'C' ? DRIVE_REMOVABLE : DRIVE_CDROM;
}

bool FakeDriveHasMedia(const std::wstring& root) {
  // Holds the check until the gate opens. The limit of 30 seconds lets it end even if nobody opens
  // the gate.
  WaitForSingleObject(GMediaGate, 30000);
  return root[0] == L'C';
}

// The watcher started afresh over the fake drives, so that its first scan sees them.
class TFakeDriveScope {
public:
  TFakeDriveScope() {
    // The gate is set before the watcher starts, since a check may wait on it as soon as it runs.
    // The two functions are exchanged between stop and start, so no running watcher sees one real
    // and one fake.
    GMediaGate = FGate.Handle();
    kpStopDriveWatcher();
    kpHostDriveType = &FakeDriveType;
    kpHostDriveHasMedia = &FakeDriveHasMedia;
    kpStartDriveWatcher();
  }
  ~TFakeDriveScope() {
    // Opened first, so that a check still held can finish instead of delaying the stop. The
    // system's functions are back before the watcher starts again.
    SetEvent(FGate.Handle());
    kpStopDriveWatcher();
    kpHostDriveType = &kpSystemDriveType;
    kpHostDriveHasMedia = &kpSystemDriveHasMedia;
    kpStartDriveWatcher();
  }
  HANDLE Gate() const { return FGate.Handle(); }

private:
  TKelpEvent FGate{true, true};
};

TEST(KelpUtilsFileSystemWatcher, MediaChecksReportTheDrivesThatHoldAMedium) {
  if (!WaitForSystemDrives())
    GTEST_SKIP() << "the system lists no drives";
  TFakeDriveScope drives;
  std::vector<std::wstring> journal;
  TDriveListener listener(journal, L"l");
  TKelpDriveManager::AddListener(listener.Callback());
  EXPECT_FALSE(Listed(L"C:\\"));  // not fixed: only its check may bring it
  // The check ends in its own time, so the test pumps messages until the journal shows its result.
  EXPECT_TRUE(PumpMessagesUntil([&] { return !journal.empty(); }));
  EXPECT_EQ((std::vector<std::wstring>{L"l C:\\ +"}), journal);
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\"}), Roots());  // the empty CD stays absent
  TKelpDriveInfo c = TKelpDriveManager::GetInfo(L"C:");
  EXPECT_EQ(TKelpDriveKind::Undetermined, c.DriveKind);  // asked for only when needed
  // The entry carries no kind until GetDriveKind asks; the fake type for C: then gives Removable.
  EXPECT_EQ(TKelpDriveKind::Removable, c.GetDriveKind());
  TKelpDriveManager::RemoveListener(listener.Callback());
}

TEST(KelpUtilsFileSystemWatcher, AMediaCheckEndingDuringTheTeardownMakesNoNewMonitor) {
  TFakeDriveScope drives;
  // Closed before the listener is added, so checks that begin from here on wait in
  // FakeDriveHasMedia.
  ResetEvent(drives.Gate());
  std::vector<std::wstring> journal;
  TDriveListener listener(journal, L"l");
  TKelpDriveManager::AddListener(listener.Callback());
  // The checks are held until the monitor's window is gone, so they end inside the teardown.
  std::thread opener([&] {
    // Runs on a second thread because the main one is busy in the stop. After 30000 rounds of at
    // least a millisecond it opens the gate anyway, so the test cannot hang for good.
    for (int i = 0; i < 30000 && MonitorWindow() != nullptr; ++i)
      Sleep(1);
    SetEvent(drives.Gate());
  });
  kpStopDriveWatcher();
  // Joined before the checks: the thread uses "drives" by reference, and the gate has been opened
  // for certain once it ends.
  opener.join();
  EXPECT_EQ(nullptr, MonitorWindow());
  // The medium in C: was found only during the teardown, so its arrival must not be told any more.
  EXPECT_TRUE(journal.empty());
}

}  // namespace
