#pragma once
// The main-thread queue: the only road from a background thread onto the main thread.
#include "Kelp.Threading.h"
#include "Platform.Delegates.h"
#include "Platform.Threads.h"

#include <cstdint>

// Passes through the main-thread queue instead of being logged; the library never raises it.
PLATFORM_DECLARE_EXCEPTION(EKelpDeadlockException, Exception)

// The road from any thread onto the main thread. A call is a record run at once (a blocking call
// on the main thread), sent to a hidden window of the main thread and waited for (a blocking call
// from another thread), or queued and run in order when the wake message reaches that window
// (queued calls, from any thread). One wake message is posted per burst of queued calls and drains
// everything queued until it is handled.
//
// Every failure of a call is logged with its text, the tag "App" and the context
// "TKelpMainThread" at the call. One of the platform's exception classes goes no further; any
// other exception is raised again in the caller that waits for the call (a blocking call, from any
// thread); EKelpDeadlockException passes unlogged. A queued call has no caller: the queue goes on
// with the next call, except after EKelpDeadlockException, which leaves the pass (the calls behind
// it run at the next wake).
//
// Lifecycle: kpStartMainThreadQueue() on the main thread after kpStartPlatformThreads and
// kpStartLogger; kpStopMainThreadQueue() after the last call onto the main thread, before the
// logger and the thread layer stop. From then on every call is refused with EInvalidOperation
// "The main-thread queue is stopped".
class TKelpMainThread {
public:
  using TMethod = TDelegate<void()>;
  struct TSynchronizeRecord {
    TMethod Method;              // runs first when set
    TThreadProcedure Proc;       // runs second when set
    const void* Sender = nullptr;  // only a key for RemoveQueuedEvents
  };
  using PSynchronizeRecord = TSynchronizeRecord*;

  TKelpMainThread() = delete;

  // Takes ownership of Record (null does nothing). WaitFor on the main thread runs it at once;
  // WaitFor elsewhere sends it to the window and returns after it ran; otherwise it is queued
  // and runs in a later message handling, never before Run returns. Raises for lack of memory,
  // EInvalidOperation after the queue stopped (or when the thread layer cannot take the call),
  // and what a blocking call lets pass (see above).
  static void Run(PSynchronizeRecord record, bool waitFor);
  static void RunMethod(TMethod method, bool waitFor, const void* sender = nullptr);
  static void RunProc(TThreadProcedure proc, bool waitFor, const void* sender = nullptr);
  static void Synchronize(TThreadProcedure proc) { RunProc(std::move(proc), true, nullptr); }
  static void QueueMethod(TMethod method, const void* sender) { RunMethod(method, false, sender); }
  static void QueueProc(TThreadProcedure proc, const void* sender) { RunProc(std::move(proc), false, sender); }
  // Frees every queued call of Sender (null: the calls queued without one) without running it.
  // A call of Sender that runs or was sent meanwhile is not affected.
  static void RemoveQueuedEvents(const void* sender);
  // Runs the platform's synchronize calls, then the queue. Off the main thread EInvalidArgument
  // "TKelpMainThread". Lets only EKelpDeadlockException pass.
  static void CheckSynchronize();
  // Runs queued calls one at a time until the queue is empty, including calls queued meanwhile.
  // Lets only EKelpDeadlockException pass.
  static void ProcessQueue();
  // Runs Method, then Proc, and frees Record; failures as a blocking call's (see above).
  static void Execute(PSynchronizeRecord record);
};

// Makes the queue's window and message and plugs TKelpMainThread::CheckSynchronize into the
// main-thread wait. Main thread only: EInvalidOperation "Cannot create window in non-main
// thread" elsewhere. Calling it twice does nothing.
void kpStartMainThreadQueue();
// Refuses every later call, destroys the window and frees every queued call without running it.
// Main thread only; does nothing when not running.
void kpStopMainThreadQueue() noexcept;

// Runs Method by a call mode: 0 at once on this thread, 1 blocking on the main thread, any other
// queued on the main thread without a sender. An empty Method does nothing.
void kpRunMethod(TKelpMainThread::TMethod method, uint8_t mode);
