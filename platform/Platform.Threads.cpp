#include "Platform.Threads.h"

#include "Platform.Format.h"
#include "Platform.MessageFilter.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <process.h>

TApplicationExceptionHandler ApplicationHandleException = nullptr;

void kpReportException(std::exception_ptr error) noexcept {
  TApplicationExceptionHandler handler = ApplicationHandleException;
  if (handler == nullptr)
    return;
  try {
    handler(error);
  } catch (...) {
  }
}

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
// Both guarded by GQueueLock. Pushes are taken only while the layer runs, so nothing can wait
// for a main thread that no longer serves the queue.
bool GQueueOpen = false;
// A wake message is on its way to the window; it is cleared when the window takes it.
bool GWakePosted = false;
std::atomic<DWORD> GMainThreadID{0};
std::atomic<HANDLE> GSyncEvent{nullptr};
std::atomic<HWND> GWakeWindow{nullptr};

LRESULT CALLBACK WakeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (kpIsRefusedByServiceWindow(window, message))
    return 0;
  if (message != WM_PLATFORM_SYNC)
    return DefWindowProcW(window, message, wParam, lParam);
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    GWakePosted = false;
  }
  try {
    CheckSynchronize();
  } catch (...) {
    kpReportException(std::current_exception());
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
  HWND wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    if (!GQueueOpen)
      throw EInvalidOperation(L"The thread layer is stopped");
    GQueue.push_back(entry);
    SetEvent(GSyncEvent.load());
    if (!GWakePosted) {
      GWakePosted = true;
      wake = GWakeWindow.load();
    }
  }
  if (wake != nullptr && !PostMessageW(wake, WM_PLATFORM_SYNC, 0, 0)) {
    // A full message queue refused the wake. The sync event still wakes every main-thread wait,
    // and the next push posts again.
    std::lock_guard<std::mutex> guard(GQueueLock);
    GWakePosted = false;
  }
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
      kpReportException(std::current_exception());
  }
  if (entry.IsSync)
    SetEvent(entry.Done);
}

bool QueueIsEmpty() {
  std::lock_guard<std::mutex> guard(GQueueLock);
  return GQueue.empty();
}

const DWORD MainThreadWaitSlice = 100;

TWaitResult PlainWaitResult(DWORD result) noexcept {
  switch (result) {
    case WAIT_OBJECT_0:
      return wrSignaled;
    case WAIT_TIMEOUT:
      return wrTimeout;
    case WAIT_ABANDONED_0:
      return wrAbandoned;
    default:
      return wrError;
  }
}

enum class TSliceResult : uint8_t { Signaled, Abandoned, Failed, Passed };

// One slice of a main-thread wait for Handle (none: only the calls onto the main thread): at
// most Slice ms, then whatever woke the wait is served. When several sources are ready the system
// reports the object first, so a signalled object ends a wait even while calls are waiting.
TSliceResult ServeSlice(HANDLE handle, DWORD slice) {
  HANDLE handles[2];
  DWORD count = 0;
  if (handle != nullptr)
    handles[count++] = handle;
  HANDLE syncEvent = GSyncEvent.load();
  if (syncEvent != nullptr)
    handles[count++] = syncEvent;
  DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, slice, QS_SENDMESSAGE);
  if (result == WAIT_FAILED)
    return TSliceResult::Failed;
  if (handle != nullptr && result == WAIT_OBJECT_0)
    return TSliceResult::Signaled;
  if (handle != nullptr && result == WAIT_ABANDONED_0)
    return TSliceResult::Abandoned;
  if (syncEvent != nullptr && result == WAIT_OBJECT_0 + count - 1) {
    if (TCheckSynchronizeHook hook = CheckSynchronizeHook)
      hook();
  } else if (result == WAIT_OBJECT_0 + count) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
  return TSliceResult::Passed;
}

// Whether Timeout ms passed since Start (GetTickCount, wrap-safe); INFINITE never passes.
bool TimedOut(DWORD start, DWORD timeout) noexcept {
  return timeout != INFINITE && GetTickCount() - start >= timeout;
}

void PlatformCheckSynchronize() {
  CheckSynchronize(0);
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

TCheckSynchronizeHook CheckSynchronizeHook = &PlatformCheckSynchronize;

void kpStartPlatformThreads() {
  if (GMainThreadID.load() != 0)
    return;
  TKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event)
    RaiseOSError(L"CreateEvent", GetLastError());
  HWND window = CreateWakeWindow();
  GSyncEvent.store(event.Release());
  GWakeWindow.store(window);
  GMainThreadID.store(GetCurrentThreadId(), std::memory_order_release);
  std::lock_guard<std::mutex> guard(GQueueLock);
  GQueueOpen = true;
  GWakePosted = false;
}

void kpStopPlatformThreads() noexcept {
  if (GMainThreadID.load() == 0 || !OnMainThread())
    return;
  if (HWND window = GWakeWindow.exchange(nullptr))
    DestroyWindow(window);
  std::deque<TSyncEntryPtr> dropped;
  {
    std::lock_guard<std::mutex> guard(GQueueLock);
    GQueueOpen = false;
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
  FHandle.Reset(reinterpret_cast<HANDLE>(handle));
  FThreadID = id;
}

TThread::~TThread() {
  if (!FHandle)
    return;
  if (GetCurrentThreadId() != FThreadID && !Finished())
    EndWithTheObject();
}

void TThread::EndWithTheObject() noexcept {
  // The object is going: the thread must not free it a second time.
  SetFreeOnTerminate(false);
  FTerminated.store(true, std::memory_order_release);
  if (!FStarted.exchange(true)) {
    // Never started (its constructor raised, or it was destroyed suspended): resumed only to end,
    // it never runs Execute, so it calls nobody and a plain wait suffices.
    if (ResumeThread(FHandle.Get()) != static_cast<DWORD>(-1))
      WaitForSingleObject(FHandle.Get(), INFINITE);
    return;
  }
  kpReportException(std::make_exception_ptr(
      EInvalidOperation(L"A running thread was destroyed without kpFree; it is waited for")));
  WaitForEnd();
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
  if (ResumeThread(FHandle.Get()) == static_cast<DWORD>(-1))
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

void TThread::WaitForEnd() noexcept {
  // A worker blocked in Synchronize or in a call sent to a main-thread window would never end
  // under a plain wait, so the wait keeps serving both. It also runs where nothing can take an
  // exception (kpFree, the destructor), so what the served calls let out is reported instead.
  for (;;) {
    try {
      if (WaitForObjectServing(FHandle.Get(), INFINITE) == wrError)
        WaitForSingleObject(FHandle.Get(), INFINITE);
      return;
    } catch (...) {
      kpReportException(std::current_exception());
    }
  }
}

TWaitResult WaitForObjectServing(HANDLE handle, DWORD timeout) {
  if (!OnMainThread())
    return PlainWaitResult(WaitForSingleObject(handle, timeout));
  DWORD polled = WaitForSingleObject(handle, 0);
  if (polled != WAIT_TIMEOUT)
    return PlainWaitResult(polled);
  // A main-thread wait of no time at all cannot serve anything, so it is reported as a misuse.
  if (timeout == 0)
    return wrError;
  DWORD start = GetTickCount();
  for (;;) {
    switch (ServeSlice(handle, std::min(timeout, MainThreadWaitSlice))) {
      case TSliceResult::Signaled:
        return wrSignaled;
      case TSliceResult::Abandoned:
        return wrAbandoned;
      case TSliceResult::Failed:
        return wrError;
      case TSliceResult::Passed:
        break;
    }
    if (TimedOut(start, timeout))
      return wrTimeout;
  }
}

void ServeMainThreadFor(DWORD milliseconds) noexcept {
  if (!OnMainThread()) {
    Sleep(milliseconds);
    return;
  }
  try {
    if (ServeSlice(nullptr, milliseconds) == TSliceResult::Failed)
      Sleep(milliseconds);
  } catch (...) {
    kpReportException(std::current_exception());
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
  TKernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done)
    RaiseOSError(L"CreateEvent", GetLastError());
  entry->Done = done.Get();
  Push(entry);
  WaitForSingleObject(done.Get(), INFINITE);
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
  // One pass that keeps the others in order, so a withdrawal costs the queue's length once.
  auto kept = std::stable_partition(GQueue.begin(), GQueue.end(), [key](const TSyncEntryPtr& entry) {
    return entry->IsSync || entry->Key != key;
  });
  removed.assign(std::make_move_iterator(kept), std::make_move_iterator(GQueue.end()));
  GQueue.erase(kept, GQueue.end());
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
