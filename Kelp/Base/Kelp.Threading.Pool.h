#pragma once
// Background work as tasks on the system thread pool.
//
// Lifecycle of a task:
//   TObjHandle h = TKelpTaskDispatcher::Instance().Run(New<TMyTask>(...), onComplete, mode);
// hands the task over (the dispatcher owns it from then on). It waits in the queue of pending
// tasks, in order of arrival, until fewer tasks run than the limit allows; then it runs on a pool
// thread (Execute, then Complete) and is freed there after its event was signalled. A pending
// task that is cancelled never runs: it is completed on the cancelling thread and freed. Handles
// are never reused, so a handle stays safe to pass after its task is gone.
//
// The process-wide dispatcher is made on first use, on the main thread, and freed by
// kpStopTaskPool (inside kpStopLibraryServices), which cancels what is pending and waits for what
// runs. Waits for running tasks keep serving the main thread, so a task that makes a blocking
// call onto it while the main thread waits for that task still completes.
//
// Whatever a task's Execute or a completion on its worker raises is logged with the tag
// "ThreadPool" and stops nothing.
#include "Kelp.Classes.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Threading.h"
#include "Platform.Threads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A task's identity; 0 is no task.
using TObjHandle = uint64_t;

struct IKelpTaskEvent : public IPlatformUnknown {
  // Sets the event; whether the system did.
  virtual bool STDMETHODCALLTYPE Signal() = 0;
  // kpWaitForObject on the event (safe on the main thread). ThreadID is accepted and not used.
  virtual TWaitResult STDMETHODCALLTYPE WaitFor(DWORD timeout, DWORD threadID) = 0;
protected:
  ~IKelpTaskEvent() = default;
};
PLATFORM_INTERFACE_GUID(IKelpTaskEvent, 0x3CAF68AD, 0x4959, 0x429F, 0xA6, 0xBB, 0x19, 0xDC, 0x67, 0x1B, 0xD3, 0xBB)

// A counted manual-reset event, made unset; waiters hold their own reference, so it outlives the
// task it belongs to.
class TKelpTaskEvent : public TInterfacedObject, public IKelpTaskEvent {
  PLATFORM_CLASS(TKelpTaskEvent, TInterfacedObject)
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  bool STDMETHODCALLTYPE Signal() override;
  TWaitResult STDMETHODCALLTYPE WaitFor(DWORD timeout, DWORD threadID) override;

private:
  TKelpEvent FEvent{true, false};
};

class TKelpTaskDispatcher;

// The priorities a task may ask for; its pool thread runs it at THREAD_PRIORITY_IDLE, _NORMAL or
// _HIGHEST and gets its own priority back afterwards.
constexpr int kpTaskPriorityIdle = 0;
constexpr int kpTaskPriorityNormal = 1;
constexpr int kpTaskPriorityHighest = 2;

// The base of the program's tasks.
class TKelpTask : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpTask, TKelpUnknownObject)
public:
  TKelpTask();

  // --- Properties ---
  TObjHandle Handle() const noexcept { return FHandle; }
  // Set when the task was cancelled; a running task learns of a cancellation only here.
  bool Canceled() const noexcept { return FCanceled.load() != 0; }
  TKelpTaskDispatcher* Dispatcher() const noexcept { return FDispatcher; }
  // The pool thread that runs it; 0 before it runs.
  DWORD ThreadID() const noexcept { return FThreadID.load(); }

  // --- Overridables ---
  // Runs OnComplete by the completion mode (kpRunMethod: 0 here, 1 on the main thread and wait,
  // any other queued to the main thread). Called once: after Execute on the pool thread, or by
  // the cancelling thread when the task is cancelled while pending.
  virtual void Complete();
  virtual std::wstring GetDescription() const { return {}; }
  virtual int GetPriority() const { return kpTaskPriorityNormal; }

protected:
  // The work, on a pool thread.
  virtual void Execute() = 0;

private:
  friend class TKelpTaskDispatcher;
  std::atomic<int32_t> FCanceled{0};
  TInterfacePtr<IKelpTaskEvent> FEvent;  // made when the task starts
  TKelpTaskDispatcher* FDispatcher = nullptr;
  std::atomic<DWORD> FThreadID{0};
  TKelpMainThread::TMethod FOnComplete;
  uint8_t FCompleteMode = 0;
  TObjHandle FHandle;
};

class TKelpTimer;

class TKelpTaskDispatcher {
public:
  // Main thread only: the processor-usage monitor is a timer. Limit: 4 tasks per processor.
  // EInvalidOperation "SetUseCpuUsageMonitor must be called from MainThread" elsewhere.
  TKelpTaskDispatcher();
  // Stops the monitor and the starting of tasks, cancels the pending ones and waits for the
  // running ones (serving the main thread meanwhile) until every worker has left the dispatcher,
  // its task freed.
  ~TKelpTaskDispatcher();
  TKelpTaskDispatcher(const TKelpTaskDispatcher&) = delete;
  TKelpTaskDispatcher& operator=(const TKelpTaskDispatcher&) = delete;

  // The process-wide dispatcher, made on first use (see the constructor for where).
  static TKelpTaskDispatcher& Instance();

  // --- Properties ---
  int ActiveCount() const noexcept;
  int PendingCount() const noexcept;
  int MaxActiveTasks() const noexcept { return FMaxActiveTasks.load(); }
  int BaseMaxActiveTasks() const noexcept { return FBaseMaxActiveTasks.load(); }
  // Sets the limit and the monitor's floor; below 1 gives 1. Starts pending tasks up to it.
  void SetMaxActiveTasks(int value);
  bool UseCpuUsageMonitor() const noexcept { return FCpuUsageMonitor != nullptr; }
  // Main thread only (EInvalidOperation as the constructor); the same value again does nothing.
  void SetUseCpuUsageMonitor(bool value);

  // --- Operations ---
  // Stores OnComplete and CompleteMode into Task, then Enqueue. Null Task: EArgumentNilException.
  TObjHandle Run(TKelpTask* task, TKelpMainThread::TMethod onComplete, uint8_t completeMode);
  // Takes Task over and queues it; starts pending tasks up to the limit. Every task handed over is
  // completed once, also when this raises: a task that cannot be queued (out of memory) or whose
  // work item the pool refuses (EOSError) is completed and freed without running.
  TObjHandle Enqueue(TKelpTask* task);
  // A pending task is completed and freed without running (wrSignaled). A running one is flagged
  // Canceled and waited for up to Timeout (its event's result; wrError for a zero time-out on the
  // main thread). A handle of no task (finished, or 0 which gives wrSignaled) gives wrAbandoned.
  // On the main thread the platform's synchronize calls run after a wait.
  TWaitResult CancelAndWait(TObjHandle handle, DWORD timeout);
  // CancelAndWait(Handle, INFINITE when WaitFor, else 0) != wrError.
  bool Cancel(TObjHandle handle, bool waitFor);
  // Cancels every pending task (last first), flags every running one and, with WaitFor, waits
  // until none runs.
  void CancelAll(bool waitFor);
  // "Active: N", followed by " (Pending: M)" while tasks are pending.
  std::wstring ToString() const;
  // One sample of the processor usage in percent, as the monitor takes it once a second: after
  // ten samples the limit follows the average while tasks are pending (one more at 80 % or less,
  // one less at 95 % or more, never below the base limit nor above 8 per processor) and goes
  // back to the base limit when none is; ten new samples are taken after every change.
  void AddCpuUsageSample(int percent);

private:
  class TTaskQueue;
  static constexpr int SampleCount = 10;

  TKelpCriticalSection FLock{nullptr, L"TaskLock"};
  std::unique_ptr<TTaskQueue> FPending;
  std::unique_ptr<TTaskQueue> FActive;
  std::atomic<int> FMaxActiveTasks{1};
  std::atomic<int> FBaseMaxActiveTasks{1};
  int FCpuUsage[SampleCount] = {};
  int FCpuUsageSampleCount = 0;
  TKelpTimer* FCpuUsageMonitor = nullptr;
  TSystemTimes FPreviousTimes;
  // Work items queued and not yet through with the dispatcher; the last thing a worker touches.
  std::atomic<int> FWorkersInside{0};

  void StartNext();
  TKelpTask* StartNextLocked(std::exception_ptr& failure);
  void CpuUsageMonitorTick(TObject* sender);
  static void WorkerRoutine(void* context);
  void RunTask(TKelpTask* task);
  void EndTask(TKelpTask* task);
  static void CompleteUnstarted(TKelpTask* task) noexcept;
};

// Frees the process-wide dispatcher when it was made. Main thread; before the timers stop.
void kpStopTaskPool() noexcept;

// A set of tasks with one completion callback and one event.
//
// Order: Initialize, AddTask for each task, Finish (the group cannot complete before it), then
// WaitFor or OnComplete. A filling that a failure broke off is ended by the next Initialize, by
// Cancel with waiting and by the destruction, so the group still completes and can be freed.
class TKelpTaskGroup : public TObject {
  PLATFORM_CLASS(TKelpTaskGroup, TObject)
public:
  TKelpTaskGroup();
  // Cancel(true).
  ~TKelpTaskGroup() override;

  // Called with the group as sender by whatever completes the group: the worker of its last task,
  // the thread that cancelled that task while pending, or Finish.
  TNotifyEvent OnComplete;
  // Tasks not yet completed, plus one while the group is being filled.
  int ActiveCount() const noexcept { return FActiveCount.load(); }
  // Set while the group is complete; unset from Initialize until then.
  HANDLE Event() const noexcept { return FEvent.Handle(); }

  // Cancel(true), then an empty, unfinished group.
  void Initialize();
  // Runs Task through the process-wide dispatcher (completion mode 0); raises as its Enqueue, and
  // EArgumentNilException for no task. The group stays consistent when it raises.
  void AddTask(TKelpTask* task);
  // Ends the filling; with WaitFor, then WaitFor.
  void Finish(bool waitFor);
  // Waits for the group's completion, serving the main thread meanwhile.
  void WaitFor();
  // Cancels every task of the group (last first) without waiting; with WaitFor, then ends the
  // filling (as Finish does) and waits.
  void Cancel(bool waitFor);

private:
  std::atomic<int32_t> FActiveCount{0};
  std::atomic<bool> FFilling{false};  // between Initialize and the end of the filling
  TKelpEvent FEvent{true, true};
  std::vector<TObjHandle> FTasks;

  void EndFilling();
  void TaskCompleted();
};
