#include "Kelp.Threading.h"

#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"
#include "Platform.Format.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>

// ---- TKelpCriticalSection ----

TKelpCriticalSection::TKelpCriticalSection(TObject*, std::wstring_view) noexcept {}

TKelpCriticalSection::~TKelpCriticalSection() {
  try {
    CheckNotOwned();
  } catch (...) {
    if (TApplicationExceptionHandler handler = ApplicationHandleException) {
      try {
        handler(std::current_exception());
      } catch (...) {
      }
    }
  }
}

void TKelpCriticalSection::CheckNotOwned() const {
  DWORD owner = OwnerThreadID();
  if (owner != 0)
    RaiseFmt<EInvalidOperation>(L"Attempt to destroy locked section (%d)", owner);
}

void TKelpCriticalSection::Free(TKelpCriticalSection*& section) {
  if (section == nullptr)
    return;
  section->CheckNotOwned();
  delete section;
  section = nullptr;
}

void TKelpCriticalSection::Enter() {
  DWORD self = GetCurrentThreadId();
  if (FOwnerThreadID.load(std::memory_order_relaxed) != self) {
    for (;;) {
      int32_t expected = 0;
      if (FLock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        break;
      Sleep(0);
      expected = 0;
      if (FLock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        break;
      Sleep(1);
    }
    DWORD owner = FOwnerThreadID.load(std::memory_order_relaxed);
    if (owner != 0) {
      // The word goes back first: raising while holding it would lock everyone out for ever.
      FLock.store(0, std::memory_order_release);
      RaiseFmt<EInvalidOperation>(L"Section is locked by %d", owner);
    }
    FOwnerThreadID.store(self, std::memory_order_relaxed);
  }
  ++FRecursionCount;
}

void TKelpCriticalSection::Leave() {
  DWORD owner = FOwnerThreadID.load(std::memory_order_relaxed);
  if (owner != GetCurrentThreadId())
    RaiseFmt<EInvalidOperation>(L"Section is not owned (%d)", owner);
  if (FRecursionCount - 1 < 0)
    throw EInvalidOperation(L"Section.RecursionCount < 0");
  if (--FRecursionCount == 0) {
    FOwnerThreadID.store(0, std::memory_order_relaxed);
    FLock.store(0, std::memory_order_release);
  }
}

// ---- TKelpEvent ----

TKelpEvent::TKelpEvent(bool manualReset, bool initialState) noexcept
    : FHandle(CreateEventW(nullptr, manualReset, initialState, nullptr)) {}

TKelpEvent::~TKelpEvent() {
  if (FHandle != nullptr)
    CloseHandle(FHandle);
  FHandle = nullptr;
}

bool TKelpEvent::WaitFor(DWORD timeout) const noexcept {
  return FHandle != nullptr && WaitForSingleObject(FHandle, timeout) == WAIT_OBJECT_0;
}

bool TKelpEvent::WaitForSafe(DWORD timeout) const {
  return FHandle != nullptr && kpWaitForObject(FHandle, timeout) == wrSignaled;
}

// ---- Waiting ----

namespace {

void PlatformCheckSynchronize() {
  CheckSynchronize(0);
}

TWaitResult PlainWaitResult(DWORD result) noexcept {
  switch (result) {
    case WAIT_OBJECT_0:
      return wrSignaled;
    case WAIT_TIMEOUT:
      return wrTimeout;
    case WAIT_ABANDONED:
      return wrAbandoned;
    default:
      return wrError;
  }
}

const DWORD MainThreadWaitSlice = 100;

}  // namespace

TKelpCheckSynchronizeHook kpCheckSynchronizeHook = &PlatformCheckSynchronize;

bool kpIsMainThread() noexcept {
  return GetCurrentThreadId() == MainThreadID();
}

TWaitResult kpWaitForObject(HANDLE handle, DWORD timeout) {
  if (!kpIsMainThread())
    return PlainWaitResult(WaitForSingleObject(handle, timeout));
  if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0)
    return wrSignaled;
  // A main-thread wait of no time at all cannot serve anything, so it is reported as a misuse.
  if (timeout == 0)
    return wrError;
  HANDLE handles[2] = {handle, SyncEvent()};
  DWORD handleCount = handles[1] != nullptr ? 2 : 1;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(handleCount, handles, FALSE,
                                             std::min(timeout, MainThreadWaitSlice), QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0)
      return wrSignaled;
    if (result == WAIT_ABANDONED_0)
      return wrAbandoned;
    if (result == WAIT_FAILED)
      return wrError;
    if (handleCount == 2 && result == WAIT_OBJECT_0 + 1) {
      if (TKelpCheckSynchronizeHook hook = kpCheckSynchronizeHook)
        hook();
    } else if (result == WAIT_OBJECT_0 + handleCount) {
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    }
    if (kpIsTimeout(start, timeout))
      return wrTimeout;
  }
}

bool kpIsTimeoutAndRestart(DWORD& startTick, DWORD timeout) noexcept {
  if (timeout == 0 || timeout == INFINITE)
    return false;
  DWORD now = GetTickCount();
  // After a wrap the elapsed time is one short of the modular difference, a millisecond that no
  // time-out of practical length can notice.
  DWORD elapsed = now >= startTick ? now - startTick : 0xFFFFFFFFu - startTick + now;
  if (elapsed < timeout)
    return false;
  startTick = now;
  return true;
}

bool kpIsTimeout(DWORD startTick, DWORD timeout) noexcept {
  return kpIsTimeoutAndRestart(startTick, timeout);
}

// ---- TKelpThread ----

HRESULT STDMETHODCALLTYPE TKelpThread::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpThread::Terminate() {
  if (Terminated())
    return;
  inherited::Terminate();
}

DWORD TKelpThread::GetTickCount() noexcept {
  return ::GetTickCount();
}

std::wstring TKelpThread::GetThreadName(DWORD threadID) {
  if (threadID == MainThreadID())
    return L"Main";
  return UIntToStr(threadID);
}

// ---- TKelpPauseableThread ----

TKelpPauseableThread::TKelpPauseableThread(bool createSuspended) : TKelpThread(createSuspended) {}

void TKelpPauseableThread::Terminate() {
  SetPaused(false);
  inherited::Terminate();
}

void TKelpPauseableThread::SetPaused(bool value) {
  if (value)
    ResetEvent(FPauseEvent.Handle());
  else
    SetEvent(FPauseEvent.Handle());
}

bool TKelpPauseableThread::WaitForUnpause(DWORD timeout) {
  if (Terminated())
    return false;
  return FPauseEvent.WaitForSafe(timeout);
}

// ---- Work items ----

TKelpQueueUserWorkItemFunc kpQueueUserWorkItemApi = &QueueUserWorkItem;

namespace {

struct TWorkItem {
  TKelpWorkItemRoutine Routine;
  void* Context;
};

DWORD WINAPI WorkItemEntry(void* parameter) {
  std::unique_ptr<TWorkItem> item(static_cast<TWorkItem*>(parameter));
  try {
    item->Routine(item->Context);
  } catch (...) {
  }
  return 0;
}

}  // namespace

void kpQueueWorkItem(TKelpWorkItemRoutine routine, void* context) {
  auto item = std::make_unique<TWorkItem>(TWorkItem{routine, context});
  if (!kpQueueUserWorkItemApi(&WorkItemEntry, item.get(), WT_EXECUTELONGFUNCTION))
    RaiseLastOSError();
  (void)item.release();
}

// ---- TKelpMultithreadedOperation ----

namespace {

struct TOperationState {
  TKelpCriticalSection Lock{nullptr, L"MultithreadedOperation"};
  std::unique_ptr<TKelpEvent> Completed;
  const TKelpMultithreadedOperation::TItemProc* Proc = nullptr;
  std::atomic<int32_t> Pending{0};
};

TOperationState& OperationState() {
  static TOperationState state;
  return state;
}

void RunOperationItem(void* item) {
  TOperationState& state = OperationState();
  try {
    (*state.Proc)(item);
  } catch (...) {
  }
  if (state.Pending.fetch_sub(1) == 1)
    SetEvent(state.Completed->Handle());
}

// Takes the items that will never run off the pending count; waits only when some queued ones
// are still running, because the last of those sets the event.
void WaitForQueuedItems(TOperationState& state, int32_t notQueued) {
  if (state.Pending.fetch_sub(notQueued) != notQueued)
    state.Completed->WaitFor(INFINITE);
}

}  // namespace

void TKelpMultithreadedOperation::Run(void* const* items, int32_t count, const TItemProc& proc) {
  if (count < 1)
    return;
  TOperationState& state = OperationState();
  TKelpSectionGuard guard(state.Lock);
  if (!state.Completed)
    state.Completed = std::make_unique<TKelpEvent>(true, false);
  state.Proc = &proc;
  state.Pending.store(count);
  if (count == 1) {
    RunOperationItem(items[0]);
    return;
  }
  ResetEvent(state.Completed->Handle());
  int32_t queued = 0;
  try {
    for (; queued < count; ++queued)
      kpQueueWorkItem(&RunOperationItem, items[queued]);
  } catch (...) {
    WaitForQueuedItems(state, count - queued);
    throw;
  }
  state.Completed->WaitFor(INFINITE);
}

// ---- TKelpMainThread ----

namespace {

using PSynchronizeRecord = TKelpMainThread::PSynchronizeRecord;
using TRecordOwner = std::unique_ptr<TKelpMainThread::TSynchronizeRecord>;

const wchar_t MainThreadName[] = L"TKelpMainThread";

bool GMainThreadQueueStarted = false;
std::atomic<HWND> GMainThreadWindow{nullptr};
std::atomic<UINT> GMainThreadMessage{0};
TKelpCheckSynchronizeHook GPreviousCheckSynchronizeHook = nullptr;
// The key of the queue passes scheduled on the platform's sync queue while there is no window.
const char GProcessQueueKey = 0;

std::mutex GMainQueueLock;
std::deque<PSynchronizeRecord> GMainQueue;

// The records that workers are sending to the window right now. The window can be reached by
// any process on the desktop, so a pointer in a message runs only when it is one of these.
std::mutex GSentLock;
std::unordered_set<PSynchronizeRecord> GSentRecords;

void RegisterSent(PSynchronizeRecord record) {
  std::lock_guard<std::mutex> guard(GSentLock);
  GSentRecords.insert(record);
}

// True once for a record that is being sent: whoever claims it runs (or frees) it.
bool ClaimSent(PSynchronizeRecord record) {
  std::lock_guard<std::mutex> guard(GSentLock);
  return GSentRecords.erase(record) != 0;
}

PSynchronizeRecord PopQueued() {
  std::lock_guard<std::mutex> guard(GMainQueueLock);
  if (GMainQueue.empty())
    return nullptr;
  PSynchronizeRecord record = GMainQueue.front();
  GMainQueue.pop_front();
  return record;
}

void FreeRecords(std::deque<PSynchronizeRecord>& records) noexcept {
  for (PSynchronizeRecord record : records)
    delete record;
  records.clear();
}

void ScheduleQueuePass() {
  TThread::ForceQueue([] { TKelpMainThread::ProcessQueue(); }, &GProcessQueueKey);
}

void RunMainThreadCheckSynchronize() {
  TKelpMainThread::CheckSynchronize();
}

class TMainThreadWindow {
public:
  void WndProc(TMessage& message) {
    HWND window = GMainThreadWindow.load();
    UINT queueMessage = GMainThreadMessage.load();
    if (window == nullptr)
      return;
    if (queueMessage == 0 || message.Msg != queueMessage) {
      kpDefWindowProc(window, message);
      return;
    }
    try {
      if (message.LParam == 0) {
        TKelpMainThread::ProcessQueue();
      } else {
        auto record = reinterpret_cast<PSynchronizeRecord>(message.LParam);
        if (ClaimSent(record))
          TKelpMainThread::Execute(record);
      }
    } catch (...) {
    }
    message.Result = 0;
  }
};

TMainThreadWindow GMainThreadWindowHandler;

// A blocking call from a worker. When the window never took the record (there is none, or it
// went away meanwhile), the platform's sync queue runs it instead.
void SendToMainThread(PSynchronizeRecord record) {
  TRecordOwner owner(record);
  if (HWND window = GMainThreadWindow.load()) {
    RegisterSent(record);
    (void)owner.release();
    SendMessageW(window, GMainThreadMessage.load(), 0, reinterpret_cast<LPARAM>(record));
    if (!ClaimSent(record))
      return;
    owner.reset(record);
  }
  TThread::Synchronize([&owner] {
    try {
      TKelpMainThread::Execute(owner.release());
    } catch (...) {
    }
  });
}

void AppendToQueue(PSynchronizeRecord record) {
  {
    TRecordOwner owner(record);
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    GMainQueue.push_back(record);
    (void)owner.release();
  }
  // One posted message drains everything queued so far, so a post refused by a full message
  // queue loses nothing as long as the pass is scheduled some other way.
  HWND window = GMainThreadWindow.load();
  if (window == nullptr || !PostMessageW(window, GMainThreadMessage.load(), 0, 0))
    ScheduleQueuePass();
}

}  // namespace

void TKelpMainThread::Run(PSynchronizeRecord record, bool waitFor) {
  if (record == nullptr)
    return;
  if (!waitFor)
    AppendToQueue(record);
  else if (kpIsMainThread())
    Execute(record);
  else
    SendToMainThread(record);
}

void TKelpMainThread::RunMethod(TMethod method, bool waitFor, const void* sender) {
  Run(new TSynchronizeRecord{method, nullptr, sender}, waitFor);
}

void TKelpMainThread::RunProc(TThreadProcedure proc, bool waitFor, const void* sender) {
  Run(new TSynchronizeRecord{nullptr, std::move(proc), sender}, waitFor);
}

void TKelpMainThread::RemoveQueuedEvents(const void* sender) {
  std::deque<PSynchronizeRecord> removed;  // freed outside the lock: closures may do anything
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    for (auto it = GMainQueue.end(); it != GMainQueue.begin();) {
      --it;
      if ((*it)->Sender == sender) {
        removed.push_back(*it);
        it = GMainQueue.erase(it);
      }
    }
  }
  FreeRecords(removed);
}

void TKelpMainThread::CheckSynchronize() {
  if (!kpIsMainThread())
    throw EInvalidArgument(MainThreadName);
  ::CheckSynchronize(0);
  ProcessQueue();
}

void TKelpMainThread::ProcessQueue() {
  // One record at a time: a call that waits on the main thread runs the later ones nested, and
  // this pass then goes on with whatever is left.
  while (PSynchronizeRecord record = PopQueued())
    Execute(record);
}

void TKelpMainThread::Execute(PSynchronizeRecord record) {
  if (record == nullptr)
    return;
  TRecordOwner owner(record);
  try {
    if (owner->Method)
      owner->Method();
    if (owner->Proc)
      owner->Proc();
  } catch (const EKelpDeadlockException&) {
    throw;
  } catch (const Exception& e) {
    kpLogException(kpLogFileName(), L"App", e, MainThreadName);
  }
}

void kpStartMainThreadQueue() {
  if (GMainThreadQueueStarted)
    return;
  GMainThreadMessage.store(RegisterWindowMessageW(MainThreadName));
  HWND window = kpCreateUtilWindow(TKelpWndMethod::Bind<&TMainThreadWindow::WndProc>(&GMainThreadWindowHandler),
                                   MainThreadName, true);
  GMainThreadWindow.store(window);
  GPreviousCheckSynchronizeHook = kpCheckSynchronizeHook;
  kpCheckSynchronizeHook = &RunMainThreadCheckSynchronize;
  GMainThreadQueueStarted = true;
}

void kpStopMainThreadQueue() noexcept {
  if (!GMainThreadQueueStarted || !kpIsMainThread())
    return;
  if (kpCheckSynchronizeHook == &RunMainThreadCheckSynchronize)
    kpCheckSynchronizeHook = GPreviousCheckSynchronizeHook;
  // The handle stays readable while the window goes, so its last messages reach the default
  // procedure.
  kpDestroyUtilWindow(GMainThreadWindow.load());
  GMainThreadWindow.store(nullptr);
  try {
    TThread::RemoveQueuedEvents(&GProcessQueueKey);
  } catch (...) {
  }
  std::deque<PSynchronizeRecord> dropped;
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    dropped.swap(GMainQueue);
  }
  FreeRecords(dropped);
  GMainThreadQueueStarted = false;
}

void kpRunMethod(TKelpMainThread::TMethod method, uint8_t mode) {
  if (!method)
    return;
  if (mode == 0)
    method();
  else
    TKelpMainThread::RunMethod(method, mode == 1, nullptr);
}
