#pragma once
// Threads and the road onto the main thread.
//
// Process-wide start and stop, both on the thread that becomes the main thread:
//   kpStartPlatformThreads();   records the main thread, makes the sync event and the wake window
//   ...                         threads, Synchronize, Queue
//   kpStopPlatformThreads();    after every thread has ended; drops what is still queued
//
// The sync queue is one FIFO of calls for the main thread. Each push sets the manual-reset sync
// event and posts to a hidden message-only wake window of the main thread, so the calls run
// either in the main thread's message handling (modal loops included) or inside a main-thread
// wait that watches the sync event. CheckSynchronize runs them.
//
// While the queue holds calls, one wake message is on its way to the window: a worker that queues
// thousands of calls never fills the main thread's message queue.
//
// TThread lifecycle: construct (always suspended at the system level), Start, the thread runs
// Execute, kpFree: Terminate, then WaitFor (serving on the main thread), then delete. A thread
// with FreeOnTerminate frees itself after Execute and is never freed by anyone else. The system
// thread never outlives the object: when construction fails, or a thread object is destroyed
// without kpFree (delete, a stack object), the base destructor ends the system thread and waits
// for it; a thread destroyed that way while it runs is also reported to ApplicationHandleException,
// since its Execute may already have lost the members of the destroyed derived class.
#include "Platform.Handles.h"
#include "Platform.Objects.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

using TThreadProcedure = std::function<void()>;

// Where exceptions of queued calls go (they have no caller to return to). Null drops them; an
// application's logger plugs in here. A handler that raises is ignored.
using TApplicationExceptionHandler = void (*)(std::exception_ptr error);
extern TApplicationExceptionHandler ApplicationHandleException;
// Hands Error to ApplicationHandleException; nothing when none is set, and what the handler
// raises is dropped. For the boundaries that Windows or C code calls (window procedures, timer
// and thread entries), where nothing may unwind.
void kpReportException(std::exception_ptr error) noexcept;

// Records the calling thread as the main thread and makes the sync event and the wake window.
// Raises EOSError when the event or the window cannot be made; calling it twice does nothing.
void kpStartPlatformThreads();
// Destroys the wake window and drops every queued call without running it; callers still waiting
// in Synchronize get EInvalidOperation, and so does every Synchronize, Queue or ForceQueue that
// arrives later. Main thread only; does nothing when not started.
void kpStopPlatformThreads() noexcept;

// The id recorded by kpStartPlatformThreads; 0 before it.
DWORD MainThreadID() noexcept;
// The manual-reset event that is set after every push onto the sync queue; null before start.
HANDLE SyncEvent() noexcept;

// Runs the queued calls on the main thread: waits up to Timeout ms for the sync event when the
// queue is empty, resets the event, then pops and runs one call at a time until the queue is
// empty (calls pushed meanwhile run in the same pass, in order). True when a call ran. A
// synchronized call's exception goes back to its caller; a queued call's to
// ApplicationHandleException. Off the main thread: EInvalidOperation.
bool CheckSynchronize(DWORD timeout = 0);

// What a main-thread wait runs when the sync event wakes it. The default runs the sync queue
// (CheckSynchronize(0)); the library's main-thread queue plugs in a routine that also drains its
// own queue. Whatever the routine raises leaves the wait.
using TCheckSynchronizeHook = void (*)();
extern TCheckSynchronizeHook CheckSynchronizeHook;

// The wait for anything that may call back onto the main thread; every main-thread wait of the
// project goes through it. Off the main thread one plain wait. On the main thread: a signalled
// object answers at once; Timeout 0 on an unsignalled object is wrError; otherwise slices of at
// most 100 ms that run CheckSynchronizeHook as soon as the sync event is set (every push sets it)
// and deliver sent messages (PeekMessage PM_NOREMOVE), leaving posted messages and input queued,
// until the object, an abandonment, a failure or the time-out. A failed wait is wrError; only
// the hook's exceptions leave it.
TWaitResult WaitForObjectServing(HANDLE handle, DWORD timeout);
// Lets Milliseconds pass the way WaitForObjectServing waits, without an object: on the main thread
// the sync queue and sent messages are served meanwhile (the hook's exceptions go to
// ApplicationHandleException); elsewhere the thread sleeps. For a main thread that spins for a
// lock a worker holds while it calls onto the main thread.
void ServeMainThreadFor(DWORD milliseconds) noexcept;

// The system's times summed over all processors, in 100 ns units.
struct TSystemTimes {
  uint64_t IdleTime = 0;
  uint64_t UserTime = 0;
  uint64_t KernelTime = 0;  // includes IdleTime
  uint64_t NiceTime = 0;    // always 0 here
};

class TThread : public TObject {
  PLATFORM_CLASS(TThread, TObject)
public:
  // The system thread is always made suspended; with CreateSuspended false it starts in
  // AfterConstruction, once the object is complete. EOSError when the thread cannot be made.
  explicit TThread(bool createSuspended = true);
  ~TThread() override;
  void AfterConstruction() override;
  // Terminate (virtual), then waits for the end unless called by the thread itself.
  void BeforeDestruction() override;

  // Properties.
  HANDLE Handle() const noexcept { return FHandle.Get(); }
  DWORD ThreadID() const noexcept { return FThreadID; }
  bool Started() const noexcept { return FStarted.load(std::memory_order_acquire); }
  bool Suspended() const noexcept { return !Started(); }
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate.store(value); }
  // What escaped Execute, kept for the owner; null when Execute returned normally.
  std::exception_ptr FatalException() const noexcept { return FFatalException; }
  int ReturnValue() const noexcept { return FReturnValue; }

  // Operations.
  // Starts a thread made suspended. EInvalidOperation "Cannot call Start on a running or
  // terminated thread" when it was started or terminated before.
  void Start();
  // Sets the Terminated flag; a thread never started is then resumed, so it ends without Execute.
  virtual void Terminate();
  // Waits for the end (WaitForObjectServing, so on the main thread the calls onto it keep running)
  // and returns ReturnValue. EInvalidOperation when the thread was never started, is
  // FreeOnTerminate, or is the calling thread.
  int WaitFor();

  // Runs Proc on the main thread and returns after it ran; its exception is raised here. On the
  // main thread Proc runs at once. EInvalidOperation when the thread layer is not started or has
  // stopped (also when it stops while the call waits).
  static void Synchronize(const TThreadProcedure& proc);
  // Queues Proc for the main thread without waiting; Key only serves RemoveQueuedEvents. On the
  // main thread Queue runs Proc at once, ForceQueue always queues. EInvalidOperation when the
  // thread layer is not started or has stopped.
  static void Queue(const TThreadProcedure& proc, const void* key = nullptr);
  static void ForceQueue(const TThreadProcedure& proc, const void* key = nullptr);
  // Drops every queued (not synchronized) call of Key without running it.
  static void RemoveQueuedEvents(const void* key);

  // A suspended thread that runs Proc and frees itself (FreeOnTerminate). Call Start on it.
  static TThread* CreateAnonymousThread(std::function<void()> proc);

  static int ProcessorCount() noexcept;
  static bool GetSystemTimes(TSystemTimes& times) noexcept;
  // The share of busy time in percent (0-100) since Previous, which is updated to now.
  static int GetCPUUsage(TSystemTimes& previous) noexcept;
  static DWORD CurrentThreadID() noexcept { return GetCurrentThreadId(); }

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) noexcept { FReturnValue = value; }

private:
  TKernelHandle FHandle;
  DWORD FThreadID = 0;
  bool FCreateSuspended;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  int FReturnValue = 0;

  void Resume();
  // Waits until the system thread ended; never raises.
  void WaitForEnd() noexcept;
  // Ends a system thread that the object is losing without BeforeDestruction.
  void EndWithTheObject() noexcept;
  static unsigned __stdcall ThreadProc(void* param);
};
