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
// TThread lifecycle: construct (always suspended at the system level), Start, the thread runs
// Execute, kpFree: Terminate, then WaitFor (pumping on the main thread), then delete. A thread
// with FreeOnTerminate frees itself after Execute and is never freed by anyone else.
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

// Records the calling thread as the main thread and makes the sync event and the wake window.
// Raises EOSError when the event or the window cannot be made; calling it twice does nothing.
void kpStartPlatformThreads();
// Destroys the wake window and drops every queued call without running it; callers still waiting
// in Synchronize get EInvalidOperation. Main thread only; does nothing when not started.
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
  HANDLE Handle() const noexcept { return FHandle; }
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
  // Waits for the end and returns ReturnValue. On the main thread it keeps running the sync queue
  // and delivering sent messages. EInvalidOperation when the thread was never started, is
  // FreeOnTerminate, or is the calling thread.
  int WaitFor();

  // Runs Proc on the main thread and returns after it ran; its exception is raised here. On the
  // main thread Proc runs at once. EInvalidOperation when the thread layer is not started.
  static void Synchronize(const TThreadProcedure& proc);
  // Queues Proc for the main thread without waiting; Key only serves RemoveQueuedEvents. On the
  // main thread Queue runs Proc at once, ForceQueue always queues.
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
  HANDLE FHandle = nullptr;
  DWORD FThreadID = 0;
  bool FCreateSuspended;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  int FReturnValue = 0;

  void Resume();
  void WaitForEnd();
  static unsigned __stdcall ThreadProc(void* param);
};
