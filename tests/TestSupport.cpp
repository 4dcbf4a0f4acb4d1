#include "TestSupport.h"

#include "Platform.Format.h"
#include "Platform.Threads.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      std::wstring path = folder + name;
      bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) {
        RemoveTree(path + L"\\");
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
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
  std::wstring path = name.find(L':') != std::wstring::npos ? name : FPath + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

THangGuard::THangGuard(DWORD milliseconds)
    : FDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)), FWatcher(nullptr), FMilliseconds(milliseconds) {
  if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info())
    FTestName = std::string(test->test_suite_name()) + "." + test->name();
  FWatcher = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
}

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

THangGuard::~THangGuard() {
  SetEvent(FDone);
  WaitForSingleObject(FWatcher, INFINITE);
  CloseHandle(FWatcher);
  CloseHandle(FDone);
}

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
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

std::string Narrow(const std::wstring& text) { return kpWideToUtf8(text); }

HWND FindOwnMessageWindow(const wchar_t* className) {
  for (HWND window = nullptr; (window = FindWindowExW(HWND_MESSAGE, window, className, nullptr)) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
      return window;
  }
  return nullptr;
}
