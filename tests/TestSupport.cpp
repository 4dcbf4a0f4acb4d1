/*
 * Gives tests control over their surroundings: temporary folders, links and drives, a fake clock,
 * a watchdog for hangs, message pumping and a record of reported errors. Several helpers are scope
 * objects, whose constructor changes something outside the object and whose destructor puts it
 * back. The recorded errors and the fake time are globals of this file, because the hook functions
 * that use them are given no object. The Wine link and drive helpers run the host's ln and rm,
 * then pump messages until the file system shows the result.
 */
#include "TestSupport.h"

#include "Platform.Format.h"
#include "Platform.Threads.h"
#include "Platform.TickCount.h"

#include <tlhelp32.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// Works depth first, since RemoveDirectoryW takes only an empty folder. The folder's name must end
// in a backslash, because the * and the entry names are appended to it directly.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      std::wstring path = folder + name;
      // A link to a folder is removed itself and not entered; otherwise the files of its target,
      // which may lie outside the tree, would be deleted.
      bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) {
        RemoveTree(path + L"\\");
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

TTempDir::TTempDir() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  // The process id keeps apart test processes that run at once, and the counter keeps apart
  // folders made in one process within the same tick.
  FPath = std::wstring(temp) + L"zorb-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++) + L"\\";
  CreateDirectoryW(FPath.c_str(), nullptr);
}

TTempDir::~TTempDir() { RemoveTree(FPath); }

std::wstring TTempDir::WriteFile(const std::wstring& name, const std::string& bytes) const {
  std::wstring path = FPath + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

std::string TTempDir::ReadFile(const std::wstring& name) const {
  // A name with a colon, such as C:\a.txt, is taken as a full path; others are looked up in the
  // folder. A file that cannot be opened reads as an empty string, just like an empty file.
  std::wstring path = name.find(L':') != std::wstring::npos ? name : FPath + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  // At the end of the file the call succeeds with 0 bytes read, so both results are checked.
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

THangGuard::THangGuard(DWORD milliseconds)
    : FDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)), FWatcher(nullptr), FMilliseconds(milliseconds) {
  // Outside a running test there is no test info and the name stays empty. It is set before the
  // thread starts, as Watch reads it without a lock.
  if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info())
    FTestName = std::string(test->test_suite_name()) + "." + test->name();
  FWatcher = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
}

std::wstring SamplePicturePath(const wchar_t* fileName) {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD length = 0;
  // A path that does not fit is cut off and the buffer's size returned, so the buffer doubles, 260
  // to 520 and so on, until the result is shorter than it.
  while ((length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()))) == exe.size())
    exe.resize(exe.size() * 2);
  exe.resize(length);
  return exe.substr(0, exe.find_last_of(L'\\') + 1) + fileName;
}

// The condition is checked before the first message and after each one. With an empty queue the
// wait lasts at most 10 ms, so a change that comes without a message is noticed too. After 30
// seconds the answer is false.
bool PumpMessagesUntil(const std::function<bool()>& done) {
  const ULONGLONG guard = 30000;
  ULONGLONG start = GetTickCount64();
  while (!done()) {
    if (GetTickCount64() - start >= guard)
      return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void PumpPendingMessages() { DispatchWaitingMessages(nullptr); }

namespace {

void PumpMessagesFor(DWORD milliseconds) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
    MSG message;
    // The wait is cut to the time that remains; the loop's condition keeps until - now above zero,
    // so the unsigned difference cannot wrap.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
  }
}

bool CursorIsAt(POINT point) {
  POINT cursor{};
  return GetCursorPos(&cursor) && cursor.x == point.x && cursor.y == point.y;
}

}  // namespace

// Each attempt sets the position, handles messages for 40 ms and only then looks whether the
// cursor is still there, so one moved away meanwhile is set again. Twenty attempts take at least
// 800 ms before the answer is false.
bool MoveCursorTo(POINT point) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!SetCursorPos(point.x, point.y))
      return false;
    PumpMessagesFor(40);
    if (CursorIsAt(point))
      return true;
  }
  return false;
}

bool WaitForSystemDrives() {
  // Bit 0 stands for A:, so bit 2 is C:.
  const DWORD driveC = 1u << 2;
  for (int waited = 0; (GetLogicalDrives() & driveC) == 0; waited += 50) {
    if (waited >= 30000)
      return false;
    Sleep(50);
  }
  return true;
}

// The watcher uses this object and its event, so the destructor wakes it and waits for its end
// before it closes the handles.
THangGuard::~THangGuard() {
  SetEvent(FDone);
  WaitForSingleObject(FWatcher, INFINITE);
  CloseHandle(FWatcher);
  CloseHandle(FDone);
}

// Runs on the watcher's thread. A blocked test cannot be unwound from here, so on a timeout the
// whole process ends with code 3. The text is flushed first, since TerminateProcess runs no exit
// code that would do so.
DWORD WINAPI THangGuard::Watch(void* self) {
  auto* guard = static_cast<THangGuard*>(self);
  if (WaitForSingleObject(guard->FDone, guard->FMilliseconds) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "[  FAILED  ] %s hangs: still blocked after %lu ms\n", guard->FTestName.c_str(),
                 static_cast<unsigned long>(guard->FMilliseconds));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  return 0;
}

namespace {

std::mutex GReportedLock;
std::vector<std::wstring> GReported;

// An exception_ptr can be examined only by throwing it again. Whatever is not an Exception is
// recorded as "?", so the number of messages still matches the number of reports.
void RecordReported(std::exception_ptr error) {
  std::wstring message = L"?";
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    message = e.Message();
  } catch (...) {
  }
  std::lock_guard<std::mutex> guard(GReportedLock);
  GReported.push_back(message);
}

}  // namespace

// The list is emptied before the handler is installed, so no report of this scope is lost. It is
// shared by all these objects: one made inside another clears the outer one's messages.
TReportedErrors::TReportedErrors() : FSaved(ApplicationHandleException) {
  {
    std::lock_guard<std::mutex> guard(GReportedLock);
    GReported.clear();
  }
  ApplicationHandleException = &RecordReported;
}

TReportedErrors::~TReportedErrors() { ApplicationHandleException = FSaved; }

std::vector<std::wstring> TReportedErrors::Messages() {
  std::lock_guard<std::mutex> guard(GReportedLock);
  return GReported;
}

// A null window takes the messages of the whole calling thread, as PumpPendingMessages does.
// Messages posted during the dispatching are handled and counted too, so a handler that keeps
// posting to itself would keep the loop going.
int DispatchWaitingMessages(HWND window) {
  int count = 0;
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
    ++count;
    DispatchMessageW(&message);
  }
  return count;
}

void ExpectRanInOrder(const std::vector<int>& order, int count) {
  // Stops here on a wrong size, so the loop below cannot read past the end. The order {0, 2, 1}
  // with a count of 3 then fails with call 2 at place 1.
  ASSERT_EQ(static_cast<size_t>(count), order.size());
  for (int i = 0; i < count; ++i)
    if (order[i] != i)
      FAIL() << "call " << order[i] << " ran at place " << i;
}

int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // A thread snapshot covers the whole system whatever process id is passed, so the owner is
  // compared for each entry.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

std::string Narrow(const std::wstring& text) { return kpWideToUtf8(text); }

HWND FindOwnMessageWindow(const wchar_t* className) {
  // Other processes may have message windows of the same class; the search goes on after each of
  // those, with the last window found as its starting point.
  for (HWND window = nullptr; (window = FindWindowExW(HWND_MESSAGE, window, className, nullptr)) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
      return window;
  }
  return nullptr;
}

namespace {

bool IsLink(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr))
    return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  std::wstring substitute = L"\\??\\" + target;
  std::wstring print = target;
  // The 2 counts the closing nulls, which the length fields leave out. For C:\t the names have 8
  // and 4 characters: 28 bytes of names, a buffer of 44, a data length of 36, and the print name
  // at offset 18 with length 8.
  const size_t nameBytes = (substitute.size() + print.size() + 2) * sizeof(wchar_t);
  std::vector<uint8_t> buffer(8 + 8 + nameBytes);
  auto put16 = [&](size_t at, size_t value) {
    buffer[at] = static_cast<uint8_t>(value);
    buffer[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, 8 + nameBytes);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  if (ok && IsLink(link))
    return true;
  RemoveDirectoryW(link.c_str());
  return false;
}

// Only Wine exports this function, so on Windows the result is empty and THostLink makes nothing.
// The converted name comes from the process heap and is freed here.
std::string UnixName(const std::wstring& name) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  char* converted = unixName != nullptr ? unixName(name.c_str()) : nullptr;
  if (converted == nullptr)
    return {};
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

// Wine starts host programs named by their path on Z:. It hands out no process handle for them and
// a thread "handle" that is none (closing it could close one of ours), so nothing is closed and
// Done tells when the program has done its work.
bool RunHostCommand(const std::string& command, const std::function<bool()>& done) {
  // CreateProcessW may write into its command line, so it gets a buffer of its own.
  std::wstring line(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  return PumpMessagesUntil(done);
}

}  // namespace

THostLink::THostLink(const std::wstring& link, const std::wstring& target, bool (*made)(const std::wstring& link))
    : FLink(link) {
  const std::string unixLink = UnixName(link);
  const std::string unixTarget = UnixName(target);
  if (unixLink.empty() || unixTarget.empty() || GetFileAttributesW(L"Z:\\bin\\ln") == INVALID_FILE_ATTRIBUTES)
    return;
  // FMade becomes true only once the link is seen, and the destructor runs rm only in that case.
  FMade = RunHostCommand("Z:\\bin\\ln -s \"" + unixTarget + "\" \"" + unixLink + "\"", [&] { return made(link); });
}

THostDirectoryLink::THostDirectoryLink(const std::wstring& link, const std::wstring& target)
    : THostLink(link, target, &IsLink) {}

THostFileLink::THostFileLink(const std::wstring& link, const std::wstring& target)
    : THostLink(link, target, [](const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }) {}

THostLink::~THostLink() {
  if (FMade)
    RunHostCommand("Z:\\bin\\rm \"" + UnixName(FLink) + "\"",
                   [&] { return GetFileAttributesW(FLink.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// Wine maps a drive through a link in the prefix's dosdevices folder: K becomes dosdevices/k:
// there. Nothing is made without a WINEPREFIX that fits the buffer, without the host's ln, or when
// the letter is already in use.
THostDrive::THostDrive(wchar_t letter, const std::string& unixFolder) : FRoot(std::wstring(1, letter) + L":\\") {
  char prefix[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || GetFileAttributesW(L"Z:\\bin\\ln") == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesW(FRoot.c_str()) != INVALID_FILE_ATTRIBUTES)
    return;
  FDevice = std::string(prefix) + "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
  FMade = RunHostCommand("Z:\\bin\\ln -s \"" + unixFolder + "\" \"" + FDevice + "\"",
                         [&] { return GetFileAttributesW(FRoot.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

THostDrive::~THostDrive() {
  if (FMade)
    RunHostCommand("Z:\\bin\\rm \"" + FDevice + "\"",
                   [&] { return GetFileAttributesW(FRoot.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// The folder must be out of the way before the link takes its name. Members are initialised in the
// order of their declaration, so FMoved has to stay declared before FLink.
TFolderSwap::TFolderSwap(const std::wstring& folder, const std::wstring& target)
    : FMoved(MoveFileW(folder.c_str(), (folder + L"-moved").c_str()) != 0), FLink(folder, target) {}

// Wine answers TRUE here and makes nothing: only a link that is there counts.
bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         IsLink(link);
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
  // Wine answers TRUE here and makes nothing: only a link that is there counts.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      IsLink(link))
    return true;
  // A junction is the fallback when no symbolic link could be made; it can lead only to a folder,
  // so MakeFileLink has no such second way.
  return MakeJunction(link, target);
}

namespace {
std::atomic<int64_t> GFakeNow{0};
int64_t FakeNow() noexcept {
  return GFakeNow.load();
}
}  // namespace

// The start value is in place before FakeNow is installed, so no caller sees an older time. The
// previous value is kept, so a clock inside another gives the outer one its time back.
TFakeClock::TFakeClock(int64_t start) : FSavedNow(GFakeNow.exchange(start)) {
  FSaved = kpSetTickCountFunc(&FakeNow);
}

TFakeClock::~TFakeClock() {
  kpSetTickCountFunc(FSaved);
  GFakeNow.store(FSavedNow);
}

// FakeNow only loads the value, so time stands still between these calls.
void TFakeClock::Advance(int64_t milliseconds) {
  GFakeNow.fetch_add(milliseconds);
}
