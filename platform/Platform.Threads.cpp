#include "Platform.Threads.h"

#include "Platform.Format.h"

#include <deque>
#include <memory>
#include <mutex>
#include <process.h>

TApplicationExceptionHandler ApplicationHandleException = nullptr;

namespace {

const wchar_t WakeWindowClass[] = L"TPlatformSyncWindow";
const UINT WM_PLATFORM_SYNC = WM_APP + 0x51;

struct TSyncEntry {
  TThreadProcedure Proc;
  const void* Key = nullptr;
  bool IsSync = false;
  HANDLE Done = nullptr;  // synchronized calls only; owned by the waiting caller
  std::exception_ptr Error;
};
using TSyncEntryPtr = std::shared_ptr<TSyncEntry>;

std::mutex GQueueLock;
std::deque<TSyncEntryPtr> GQueue;
std::atomic<DWORD> GMainThreadID{0};
std::atomic<HANDLE> GSyncEvent{nullptr};
std::atomic<HWND> GWakeWindow{nullptr};

void ReportQueuedException(std::exception_ptr error) noexcept {
  TApplicationExceptionHandler handler = ApplicationHandleException;
  if (handler == nullptr)
    return;
  try {
    handler(error);
  } catch (...) {
  }
}

LRESULT CALLBACK WakeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PLATFORM_SYNC)
    return DefWindowProcW(window, message, wParam, lParam);
  try {
    CheckSynchronize();
  } catch (...) {
    ReportQueuedException(std::current_exception());
  }
  return 0;
}

HWND CreateWakeWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &WakeWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = WakeWindowClass;
  if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseOSError(L"RegisterClass", GetLastError());
  HWND window = CreateWindowExW(0, WakeWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  if (window == nullptr)
    RaiseOSError(L"CreateWindowEx", GetLastError());
  return window;
}

bool OnMainThread() noexcept {
  return GetCurrentThreadId() == GMainThreadID.load(std::memory_order_acquire);
}

void CheckStarted() {
  if (GMainThreadID.load(std::memory_order_acquire) == 0)
    throw EInvalidOperation(L"The thread layer is not started");
}

void Push(const TSyncEntryPtr& entry) {
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    GQueue.push_back(entry);
    SetEvent(GSyncEvent.load());
  }
  if (HWND window = GWakeWindow.load())
    PostMessageW(window, WM_PLATFORM_SYNC, 0, 0);
}

TSyncEntryPtr PopFront() {
  std::lock_guard<std::mutex> guard(GQueueLock);
  if (GQueue.empty())
    return nullptr;
  TSyncEntryPtr entry = std::move(GQueue.front());
  GQueue.pop_front();
  return entry;
}

void RunEntry(TSyncEntry& entry) noexcept {
  try {
    entry.Proc();
  } catch (...) {
    if (entry.IsSync)
      entry.Error = std::current_exception();
    else
      ReportQueuedException(std::current_exception());
  }
  if (entry.IsSync)
    SetEvent(entry.Done);
}

bool QueueIsEmpty() {
  std::lock_guard<std::mutex> guard(GQueueLock);
  return GQueue.empty();
}

uint64_t FileTimeValue(const FILETIME& time) noexcept {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class TAnonymousThread : public TThread {
  PLATFORM_CLASS(TAnonymousThread, TThread)
public:
  explicit TAnonymousThread(std::function<void()> proc) : TThread(true), FProc(std::move(proc)) {
    SetFreeOnTerminate(true);
  }

protected:
  void Execute() override { FProc(); }

private:
  std::function<void()> FProc;
};

}  // namespace

void kpStartPlatformThreads() {
  if (GMainThreadID.load() != 0)
    return;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr)
    RaiseOSError(L"CreateEvent", GetLastError());
  HWND window;
  try {
    window = CreateWakeWindow();
  } catch (...) {
    CloseHandle(event);
    throw;
  }
  GSyncEvent.store(event);
  GWakeWindow.store(window);
  GMainThreadID.store(GetCurrentThreadId(), std::memory_order_release);
}

void kpStopPlatformThreads() noexcept {
  if (GMainThreadID.load() == 0 || !OnMainThread())
    return;
  if (HWND window = GWakeWindow.exchange(nullptr))
    DestroyWindow(window);
  std::deque<TSyncEntryPtr> dropped;
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    dropped.swap(GQueue);
  }
  // A caller still waiting in Synchronize must not wait for ever for a main thread that is gone.
  for (const TSyncEntryPtr& entry : dropped)
    if (entry->IsSync) {
      entry->Error = std::make_exception_ptr(EInvalidOperation(L"The thread layer is stopped"));
      SetEvent(entry->Done);
    }
  GMainThreadID.store(0, std::memory_order_release);
  if (HANDLE event = GSyncEvent.exchange(nullptr))
    CloseHandle(event);
}

DWORD MainThreadID() noexcept {
  return GMainThreadID.load(std::memory_order_acquire);
}

HANDLE SyncEvent() noexcept {
  return GSyncEvent.load();
}

bool CheckSynchronize(DWORD timeout) {
  if (!OnMainThread())
    RaiseFmt<EInvalidOperation>(L"CheckSynchronize called from thread %u, which is not the main thread",
                                GetCurrentThreadId());
  if (timeout > 0 && QueueIsEmpty())
    WaitForSingleObject(GSyncEvent.load(), timeout);
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    ResetEvent(GSyncEvent.load());
  }
  bool ran = false;
  // One entry at a time: a call that waits on the main thread runs later entries nested, and the
  // outer pass then goes on with whatever is left, so the order stays that of arrival.
  while (TSyncEntryPtr entry = PopFront()) {
    RunEntry(*entry);
    ran = true;
  }
  return ran;
}

TThread::TThread(bool createSuspended) : FCreateSuspended(createSuspended) {
  unsigned id = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &id);
  if (handle == 0)
    RaiseOSError(L"CreateThread", GetLastError());
  FHandle = reinterpret_cast<HANDLE>(handle);
  FThreadID = id;
}

TThread::~TThread() {
  if (FHandle != nullptr)
    CloseHandle(FHandle);
}

void TThread::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FCreateSuspended)
    Start();
}

void TThread::BeforeDestruction() {
  bool selfDestruction = GetCurrentThreadId() == FThreadID;
  // Whoever frees the thread from outside owns it: a thread resumed only to end must not free
  // itself as well.
  if (!selfDestruction)
    SetFreeOnTerminate(false);
  try {
    Terminate();
  } catch (...) {
  }
  if (!selfDestruction)
    WaitForEnd();
  inherited::BeforeDestruction();
}

void TThread::Start() {
  if (Terminated() || FStarted.exchange(true))
    throw EInvalidOperation(L"Cannot call Start on a running or terminated thread");
  Resume();
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  if (!FStarted.exchange(true))
    Resume();
}

void TThread::Resume() {
  if (ResumeThread(FHandle) == static_cast<DWORD>(-1))
    RaiseOSError(L"ResumeThread", GetLastError());
}

int TThread::WaitFor() {
  if (!Started())
    throw EInvalidOperation(L"Cannot call WaitFor on a thread that was never started");
  if (FreeOnTerminate())
    throw EInvalidOperation(L"Cannot call WaitFor on a FreeOnTerminate thread");
  if (GetCurrentThreadId() == FThreadID)
    throw EInvalidOperation(L"Cannot call WaitFor on the current thread");
  WaitForEnd();
  return FReturnValue;
}

void TThread::WaitForEnd() {
  if (!OnMainThread()) {
    WaitForSingleObject(FHandle, INFINITE);
    return;
  }
  // A worker blocked in Synchronize or in a call sent to a main-thread window would never end
  // under a plain wait, so the wait keeps serving both.
  HANDLE handles[2] = {FHandle, GSyncEvent.load()};
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(2, handles, FALSE, 1000, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0)
      return;
    if (result == WAIT_OBJECT_0 + 1) {
      CheckSynchronize();
    } else if (result == WAIT_OBJECT_0 + 2) {
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    } else if (result == WAIT_FAILED) {
      WaitForSingleObject(FHandle, INFINITE);
      return;
    }
  }
}

unsigned __stdcall TThread::ThreadProc(void* param) {
  auto* self = static_cast<TThread*>(param);
  try {
    if (!self->Terminated())
      self->Execute();
  } catch (...) {
    self->FFatalException = std::current_exception();
  }
  int result = self->FReturnValue;
  bool freeOnTerminate = self->FreeOnTerminate();
  self->FFinished.store(true, std::memory_order_release);
  if (freeOnTerminate)
    kpFree(self);
  return static_cast<unsigned>(result);
}

void TThread::Synchronize(const TThreadProcedure& proc) {
  CheckStarted();
  if (OnMainThread()) {
    proc();
    return;
  }
  auto entry = std::make_shared<TSyncEntry>();
  entry->Proc = proc;
  entry->IsSync = true;
  entry->Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (entry->Done == nullptr)
    RaiseOSError(L"CreateEvent", GetLastError());
  Push(entry);
  WaitForSingleObject(entry->Done, INFINITE);
  CloseHandle(entry->Done);
  if (entry->Error)
    std::rethrow_exception(entry->Error);
}

void TThread::Queue(const TThreadProcedure& proc, const void* key) {
  CheckStarted();
  if (OnMainThread())
    proc();
  else
    ForceQueue(proc, key);
}

void TThread::ForceQueue(const TThreadProcedure& proc, const void* key) {
  CheckStarted();
  auto entry = std::make_shared<TSyncEntry>();
  entry->Proc = proc;
  entry->Key = key;
  Push(entry);
}

void TThread::RemoveQueuedEvents(const void* key) {
  std::deque<TSyncEntryPtr> removed;  // closures are released outside the lock
  std::lock_guard<std::mutex> guard(GQueueLock);
  for (auto it = GQueue.begin(); it != GQueue.end();) {
    if (!(*it)->IsSync && (*it)->Key == key) {
      removed.push_back(std::move(*it));
      it = GQueue.erase(it);
    } else {
      ++it;
    }
  }
}

TThread* TThread::CreateAnonymousThread(std::function<void()> proc) {
  return New<TAnonymousThread>(std::move(proc));
}

int TThread::ProcessorCount() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool TThread::GetSystemTimes(TSystemTimes& times) noexcept {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user))
    return false;
  times.IdleTime = FileTimeValue(idle);
  times.KernelTime = FileTimeValue(kernel);
  times.UserTime = FileTimeValue(user);
  times.NiceTime = 0;
  return true;
}

int TThread::GetCPUUsage(TSystemTimes& previous) noexcept {
  TSystemTimes now;
  if (!GetSystemTimes(now))
    return 0;
  uint64_t idle = now.IdleTime - previous.IdleTime;
  uint64_t total = (now.KernelTime - previous.KernelTime) + (now.UserTime - previous.UserTime);
  previous = now;
  if (total == 0 || idle >= total)
    return 0;
  return static_cast<int>((total - idle) * 100 / total);
}
