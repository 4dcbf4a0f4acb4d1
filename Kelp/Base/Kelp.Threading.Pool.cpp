#include "Kelp.Threading.Pool.h"

#include "Kelp.Threading.MainThread.h"
#include "Kelp.Timers.h"
#include "Kelp.Utils.Logger.h"
#include "Platform.Format.h"

#include <algorithm>
#include <list>
#include <unordered_map>

namespace {

const wchar_t PoolTag[] = L"ThreadPool";
const uint32_t CpuUsageInterval = 1000;

std::atomic<TObjHandle> GLastTaskHandle{0};
std::atomic<TKelpTaskDispatcher*> GInstance{nullptr};

void LogCurrentException() noexcept {
  kpLogException(kpLogFileName(), PoolTag, std::current_exception());
}

// Runs Step and logs whatever it raises.
template <class TStep>
void RunLogged(TStep&& step) noexcept {
  try {
    step();
  } catch (...) {
    LogCurrentException();
  }
}

int ThreadPriorityOf(int taskPriority) {
  switch (taskPriority) {
    case kpTaskPriorityIdle:
      return THREAD_PRIORITY_IDLE;
    case kpTaskPriorityHighest:
      return THREAD_PRIORITY_HIGHEST;
    default:
      return THREAD_PRIORITY_NORMAL;
  }
}

// Gives the pool thread the task's priority and its own back afterwards: pool threads are
// shared, and the next item must not inherit an idle or highest priority.
class TThreadPriorityScope {
public:
  explicit TThreadPriorityScope(int priority) : FPrevious(GetThreadPriority(GetCurrentThread())) {
    SetThreadPriority(GetCurrentThread(), priority);
  }
  ~TThreadPriorityScope() {
    if (FPrevious != THREAD_PRIORITY_ERROR_RETURN)
      SetThreadPriority(GetCurrentThread(), FPrevious);
  }
  TThreadPriorityScope(const TThreadPriorityScope&) = delete;
  TThreadPriorityScope& operator=(const TThreadPriorityScope&) = delete;

private:
  int FPrevious;
};

}  // namespace

// ---- TKelpTaskEvent ----

HRESULT STDMETHODCALLTYPE TKelpTaskEvent::QueryInterface(REFIID iid, void** obj) {
  if (!kpFindInterface<IKelpTaskEvent>(this, iid, obj))
    return TInterfacedObject::QueryInterface(iid, obj);
  AddRef();
  return S_OK;
}

bool STDMETHODCALLTYPE TKelpTaskEvent::Signal() {
  return SetEvent(FEvent.Handle()) != FALSE;
}

TWaitResult STDMETHODCALLTYPE TKelpTaskEvent::WaitFor(DWORD timeout, DWORD) {
  return kpWaitForObject(FEvent.Handle(), timeout);
}

// ---- TKelpTask ----

TKelpTask::TKelpTask() : FHandle(++GLastTaskHandle) {}

void TKelpTask::Complete() {
  kpRunMethod(FOnComplete, FCompleteMode);
}

// ---- The dispatcher's queues ----

// Tasks in order of arrival, found by handle: adding, taking the first and removing any one cost
// the same however many tasks wait.
class TKelpTaskDispatcher::TTaskQueue {
public:
  int Count() const noexcept { return static_cast<int>(FCount.load()); }
  bool Empty() const noexcept { return FOrder.empty(); }
  TKelpTask* First() const noexcept { return FOrder.empty() ? nullptr : FOrder.front(); }

  void Append(TKelpTask* task) {
    FOrder.push_back(task);
    try {
      FIndex.emplace(task->Handle(), std::prev(FOrder.end()));
    } catch (...) {
      FOrder.pop_back();
      throw;
    }
    ++FCount;
  }
  TKelpTask* Find(TObjHandle handle) const {
    auto it = FIndex.find(handle);
    return it != FIndex.end() ? *it->second : nullptr;
  }
  // Takes the task of Handle out; null when there is none.
  TKelpTask* Remove(TObjHandle handle) {
    auto it = FIndex.find(handle);
    if (it == FIndex.end())
      return nullptr;
    TKelpTask* task = *it->second;
    FOrder.erase(it->second);
    FIndex.erase(it);
    --FCount;
    return task;
  }
  TKelpTask* TakeFirst() { return Empty() ? nullptr : Remove(FOrder.front()->Handle()); }
  TKelpTask* TakeLast() { return Empty() ? nullptr : Remove(FOrder.back()->Handle()); }
  template <class TProc>
  void ForEachFromLast(TProc&& proc) const {
    for (auto it = FOrder.rbegin(); it != FOrder.rend(); ++it)
      proc(*it);
  }

private:
  std::list<TKelpTask*> FOrder;
  std::unordered_map<TObjHandle, std::list<TKelpTask*>::iterator> FIndex;
  std::atomic<int> FCount{0};  // read without the lock by ToString and the monitor
};

// ---- TKelpTaskDispatcher ----

TKelpTaskDispatcher::TKelpTaskDispatcher() : FPending(std::make_unique<TTaskQueue>()), FActive(std::make_unique<TTaskQueue>()) {
  SetMaxActiveTasks(TThread::ProcessorCount() * 4);
  SetUseCpuUsageMonitor(true);
}

TKelpTaskDispatcher::~TKelpTaskDispatcher() {
  kpFreeAndNil(FCpuUsageMonitor);
  FMaxActiveTasks.store(0);
  FBaseMaxActiveTasks.store(0);
  // Nothing starts any more; a task enqueued meanwhile is cancelled by the next pass. The queues'
  // counts alone cannot end the wait: a worker leaves Active before it lets go of the lock and
  // frees its task.
  for (;;) {
    try {
      CancelAll(true);
    } catch (...) {
      LogCurrentException();
    }
    if (FWorkersInside.load() == 0 && PendingCount() == 0)
      break;
    ServeMainThreadFor(1);
  }
}

TKelpTaskDispatcher& TKelpTaskDispatcher::Instance() {
  TKelpTaskDispatcher* instance = GInstance.load();
  if (instance == nullptr) {
    instance = new TKelpTaskDispatcher;
    GInstance.store(instance);
  }
  return *instance;
}

int TKelpTaskDispatcher::ActiveCount() const noexcept {
  return FActive->Count();
}

int TKelpTaskDispatcher::PendingCount() const noexcept {
  return FPending->Count();
}

void TKelpTaskDispatcher::SetMaxActiveTasks(int value) {
  value = std::max(value, 1);
  FBaseMaxActiveTasks.store(value);
  FMaxActiveTasks.store(value);
  StartNext();
}

void TKelpTaskDispatcher::SetUseCpuUsageMonitor(bool value) {
  if (!kpIsMainThread())
    throw EInvalidOperation(L"SetUseCpuUsageMonitor must be called from MainThread");
  if (value == UseCpuUsageMonitor())
    return;
  if (!value) {
    kpFreeAndNil(FCpuUsageMonitor);
    return;
  }
  TThread::GetCPUUsage(FPreviousTimes);  // the first sample then covers the first second only
  FCpuUsageMonitor =
      TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpTaskDispatcher::CpuUsageMonitorTick>(this), CpuUsageInterval);
  FCpuUsageMonitor->SetEnabled(true);
}

TObjHandle TKelpTaskDispatcher::Run(TKelpTask* task, TKelpMainThread::TMethod onComplete, uint8_t completeMode) {
  if (task == nullptr)
    throw EArgumentNilException(L"Task");
  task->FOnComplete = onComplete;
  task->FCompleteMode = completeMode;
  return Enqueue(task);
}

TObjHandle TKelpTaskDispatcher::Enqueue(TKelpTask* task) {
  if (task == nullptr)
    throw EArgumentNilException(L"Task");
  TObjHandle handle = task->Handle();
  std::exception_ptr failure;
  {
    TKelpSectionGuard guard(FLock);
    try {
      FPending->Append(task);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    CompleteUnstarted(task);
    std::rethrow_exception(failure);
  }
  StartNext();
  return handle;
}

TWaitResult TKelpTaskDispatcher::CancelAndWait(TObjHandle handle, DWORD timeout) {
  if (handle == 0)
    return wrSignaled;
  TKelpTask* cancelled = nullptr;
  TInterfacePtr<IKelpTaskEvent> event;
  DWORD threadID = 0;
  {
    TKelpSectionGuard guard(FLock);
    cancelled = FPending->Remove(handle);
    if (cancelled == nullptr) {
      if (TKelpTask* running = FActive->Find(handle)) {
        running->FCanceled.exchange(1);
        event = running->FEvent;
        threadID = running->FThreadID.load();
      }
    }
  }
  if (cancelled != nullptr) {
    // Completed outside the lock: a completion that waits for the main thread must not hold it
    // while the main thread may be waiting for the lock.
    cancelled->FCanceled.store(1);
    CompleteUnstarted(cancelled);
    return wrSignaled;
  }
  TWaitResult result = event ? event->WaitFor(timeout, threadID) : wrAbandoned;
  if (kpIsMainThread())
    CheckSynchronize(0);
  return result;
}

bool TKelpTaskDispatcher::Cancel(TObjHandle handle, bool waitFor) {
  return CancelAndWait(handle, waitFor ? INFINITE : 0) != wrError;
}

void TKelpTaskDispatcher::CancelAll(bool waitFor) {
  std::vector<TKelpTask*> cancelled;
  {
    TKelpSectionGuard guard(FLock);
    cancelled.reserve(static_cast<size_t>(FPending->Count()));
    while (TKelpTask* task = FPending->TakeLast())
      cancelled.push_back(task);
    FActive->ForEachFromLast([](TKelpTask* task) { task->FCanceled.exchange(1); });
  }
  for (TKelpTask* task : cancelled) {
    task->FCanceled.store(1);
    CompleteUnstarted(task);
  }
  if (!waitFor)
    return;
  for (;;) {
    TObjHandle first = 0;
    {
      TKelpSectionGuard guard(FLock);
      if (TKelpTask* task = FActive->First())
        first = task->Handle();
    }
    if (first == 0)
      return;
    Cancel(first, true);
  }
}

std::wstring TKelpTaskDispatcher::ToString() const {
  std::wstring result = Format(L"Active: %d", ActiveCount());
  if (int pending = PendingCount(); pending > 0)
    result += Format(L" (Pending: %d)", pending);
  return result;
}

void TKelpTaskDispatcher::AddCpuUsageSample(int percent) {
  std::copy_backward(FCpuUsage, FCpuUsage + SampleCount - 1, FCpuUsage + SampleCount);
  FCpuUsage[0] = percent;
  FCpuUsageSampleCount = std::min(FCpuUsageSampleCount + 1, SampleCount);
  if (FCpuUsageSampleCount < SampleCount)
    return;
  int sum = 0;
  for (int sample : FCpuUsage)
    sum += sample;
  int average = sum / SampleCount;
  int base = BaseMaxActiveTasks();
  int limit = base;
  if (PendingCount() > 0) {
    limit = ActiveCount();
    if (average >= 95)
      --limit;
    else if (average <= 80)
      ++limit;
  }
  // The base limit is the floor even where it lies above the ceiling of 8 per processor.
  limit = std::max(std::min(limit, TThread::ProcessorCount() * 8), base);
  if (limit == MaxActiveTasks())
    return;
  FMaxActiveTasks.store(limit);
  FCpuUsageSampleCount = 0;
  StartNext();
}

void TKelpTaskDispatcher::CpuUsageMonitorTick(TObject*) {
  AddCpuUsageSample(TThread::GetCPUUsage(FPreviousTimes));
}

void TKelpTaskDispatcher::StartNext() {
  std::exception_ptr failure;
  TKelpTask* unstarted = nullptr;
  {
    TKelpSectionGuard guard(FLock);
    unstarted = StartNextLocked(failure);
  }
  if (unstarted != nullptr) {
    CompleteUnstarted(unstarted);
    std::rethrow_exception(failure);
  }
}

// Starts pending tasks in order of arrival while fewer run than the limit allows. A task whose
// work item the pool refuses would never be signalled: it comes back (taken out of the queues)
// with the error, for the caller to complete and free outside the lock.
TKelpTask* TKelpTaskDispatcher::StartNextLocked(std::exception_ptr& failure) {
  while (FActive->Count() < MaxActiveTasks() && !FPending->Empty()) {
    TKelpTask* task = FPending->First();
    task->FDispatcher = this;
    task->FEvent = TInterfacePtr<IKelpTaskEvent>(New<TKelpTaskEvent>());
    FActive->Append(task);
    FPending->Remove(task->Handle());
    FWorkersInside.fetch_add(1);
    try {
      kpQueueWorkItem(&TKelpTaskDispatcher::WorkerRoutine, task);
    } catch (...) {
      failure = std::current_exception();
      FActive->Remove(task->Handle());
      FWorkersInside.fetch_sub(1);
      return task;
    }
  }
  return nullptr;
}

void TKelpTaskDispatcher::WorkerRoutine(void* context) {
  auto* task = static_cast<TKelpTask*>(context);
  task->FDispatcher->RunTask(task);
}

void TKelpTaskDispatcher::RunTask(TKelpTask* task) {
  task->FThreadID.store(GetCurrentThreadId());
  {
    TThreadPriorityScope priority(ThreadPriorityOf(task->GetPriority()));
    RunLogged([task] { task->Execute(); });
    RunLogged([task] { task->Complete(); });
  }
  EndTask(task);
}

// The worker's end of a task. Counting itself out is its last touch of the dispatcher: from then
// on a dispatcher that waits for its workers may go.
void TKelpTaskDispatcher::EndTask(TKelpTask* task) {
  TInterfacePtr<IKelpTaskEvent> event = task->FEvent;
  std::exception_ptr failure;
  TKelpTask* unstarted = nullptr;
  try {
    TKelpSectionGuard guard(FLock);
    FActive->Remove(task->Handle());
    unstarted = StartNextLocked(failure);
  } catch (...) {
    LogCurrentException();
  }
  if (unstarted != nullptr) {
    CompleteUnstarted(unstarted);
    RunLogged([&failure] { std::rethrow_exception(failure); });
  }
  if (event)
    event->Signal();
  kpFree(task);
  FWorkersInside.fetch_sub(1);
}

// A task that never ran: completed once, its event signalled for anyone who waits, then freed.
void TKelpTaskDispatcher::CompleteUnstarted(TKelpTask* task) noexcept {
  RunLogged([task] { task->Complete(); });
  if (task->FEvent)
    task->FEvent->Signal();
  kpFree(task);
}

void kpStopTaskPool() noexcept {
  if (!kpIsMainThread())
    return;
  delete GInstance.exchange(nullptr);
}

// ---- TKelpTaskGroup ----

TKelpTaskGroup::TKelpTaskGroup() = default;

TKelpTaskGroup::~TKelpTaskGroup() {
  try {
    Cancel(true);
  } catch (...) {
    LogCurrentException();
  }
}

void TKelpTaskGroup::Initialize() {
  Cancel(true);
  ResetEvent(FEvent.Handle());
  FTasks.clear();
  FActiveCount.store(1);
  FFilling.store(true);
}

// The task is counted before it is handed over, since it may complete before Run returns; Run
// completes it once whatever happens, so even a Run that raises leaves the count right.
void TKelpTaskGroup::AddTask(TKelpTask* task) {
  if (task == nullptr)
    throw EArgumentNilException(L"Task");
  try {
    FTasks.push_back(task->Handle());
  } catch (...) {
    kpFree(task);
    throw;
  }
  FActiveCount.fetch_add(1);
  TKelpTaskDispatcher::Instance().Run(task, TKelpMainThread::TMethod::Bind<&TKelpTaskGroup::TaskCompleted>(this), 0);
}

void TKelpTaskGroup::Finish(bool waitFor) {
  EndFilling();
  if (waitFor)
    WaitFor();
}

void TKelpTaskGroup::WaitFor() {
  FEvent.WaitForSafe(INFINITE);
}

void TKelpTaskGroup::Cancel(bool waitFor) {
  if (!FTasks.empty()) {
    TKelpTaskDispatcher& dispatcher = TKelpTaskDispatcher::Instance();
    for (auto it = FTasks.rbegin(); it != FTasks.rend(); ++it)
      dispatcher.Cancel(*it, false);
  }
  if (!waitFor)
    return;
  // A filling that a failure broke off would keep the group from ever completing.
  EndFilling();
  WaitFor();
}

void TKelpTaskGroup::EndFilling() {
  if (FFilling.exchange(false))
    TaskCompleted();
}

void TKelpTaskGroup::TaskCompleted() {
  if (FActiveCount.fetch_sub(1) != 1)
    return;
  struct TSetOnExit {
    HANDLE Event;
    ~TSetOnExit() { SetEvent(Event); }
  } setEvent{FEvent.Handle()};
  if (OnComplete)
    OnComplete(this);
}
