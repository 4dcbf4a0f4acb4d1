#pragma once
// The library's low-level synchronisation and its thread classes. The road onto the main thread
// is in Kelp.Threading.MainThread.
//
// Locks: TKelpCriticalSection, a re-entrant spin lock without time-out, is the lock of every
// shared structure of the library.
// Waiting: a wait on the main thread that may depend on a worker goes through kpWaitForObject (or
// TKelpEvent::WaitForSafe), which keeps serving the workers' calls onto the main thread while it
// waits; a plain wait there can deadlock against a worker blocked in such a call.
#include "Kelp.Classes.h"
#include "Platform.Delegates.h"
#include "Platform.Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// A thread that finds the section taken alternately yields and sleeps a millisecond; on the main
// thread that millisecond serves the calls onto the main thread (ServeMainThreadFor), so a worker
// that holds the section while it calls onto the main thread is answered and can let go.
class TKelpCriticalSection {
public:
  // Owner and Name are informational only; the section keeps neither.
  explicit TKelpCriticalSection(TObject* owner = nullptr, std::wstring_view name = {}) noexcept;
  // A section still owned cannot be refused here: the EInvalidOperation "Attempt to destroy locked
  // section (%d)" goes to ApplicationHandleException instead. Free refuses for real.
  ~TKelpCriticalSection();
  TKelpCriticalSection(const TKelpCriticalSection&) = delete;
  TKelpCriticalSection& operator=(const TKelpCriticalSection&) = delete;

  DWORD OwnerThreadID() const noexcept { return FOwnerThreadID.load(std::memory_order_relaxed); }
  int32_t RecursionCount() const noexcept { return FRecursionCount; }

  // Takes the section for the calling thread; re-entrant, no time-out. EInvalidOperation "Section
  // is locked by %d" when the lock word was free while an owner was still recorded (the word is
  // released again first).
  void Enter();
  // Gives up one level of the caller's hold. EInvalidOperation "Section is not owned (%d)" (the
  // owner's id, 0 when free; nothing changes) or "Section.RecursionCount < 0".
  void Leave();
  // Deletes Section and nils it. EInvalidOperation "Attempt to destroy locked section (%d)" when
  // a thread owns it; the section is then kept.
  static void Free(TKelpCriticalSection*& section);

private:
  std::atomic<int32_t> FLock{0};
  std::atomic<DWORD> FOwnerThreadID{0};
  int32_t FRecursionCount = 0;

  void CheckNotOwned() const;
};

// Enter on construction, Leave at scope end.
class TKelpSectionGuard {
public:
  explicit TKelpSectionGuard(TKelpCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~TKelpSectionGuard() {
    try {
      FSection.Leave();
    } catch (...) {
    }
  }
  TKelpSectionGuard(const TKelpSectionGuard&) = delete;
  TKelpSectionGuard& operator=(const TKelpSectionGuard&) = delete;

private:
  TKelpCriticalSection& FSection;
};

// The door of a process-wide service that any thread may call while the main thread stops it:
// calls pass only while it is open, and Close waits for the calls inside to leave, so the
// service's state can be freed right after and a later call fails fast instead of touching it.
// A gate starts closed. The closing thread must not be inside the gate itself.
class TKelpServiceGate {
public:
  void Open() noexcept { FOpen.store(true); }
  // Refuses new calls, then waits (serving the main thread, see TKelpCriticalSection) until none
  // is inside.
  void Close() noexcept;
  bool IsOpen() const noexcept { return FOpen.load(); }

  // One call through the gate: Passed is false when the gate was closed.
  class TCall {
  public:
    explicit TCall(TKelpServiceGate& gate) noexcept;
    ~TCall();
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;
    bool Passed() const noexcept { return FGate != nullptr; }

  private:
    TKelpServiceGate* FGate;
  };

private:
  std::atomic<bool> FOpen{false};
  std::atomic<int32_t> FInside{0};
};

// Owner of an unnamed operating-system event; set and reset it through Handle with SetEvent and
// ResetEvent. A failed creation is not reported: every wait then answers false.
class TKelpEvent {
public:
  TKelpEvent() noexcept : TKelpEvent(true, false) {}
  TKelpEvent(bool manualReset, bool initialState) noexcept;
  ~TKelpEvent();
  TKelpEvent(const TKelpEvent&) = delete;
  TKelpEvent& operator=(const TKelpEvent&) = delete;

  HANDLE Handle() const noexcept { return FHandle.Get(); }
  // One plain wait: true only when it reports the event signalled. Not for the main thread when
  // workers may call onto it.
  bool WaitFor(DWORD timeout) const noexcept;
  // kpWaitForObject(Handle, Timeout) == wrSignaled.
  bool WaitForSafe(DWORD timeout) const;

private:
  TKernelHandle FHandle;
};

// True on the thread that started the platform thread layer.
bool kpIsMainThread() noexcept;

// What a main-thread wait runs when the platform's sync event wakes it: the platform's
// CheckSynchronizeHook under the library's name. The default runs the platform's sync queue
// (CheckSynchronize(0)); the library's main-thread queue replaces it with a routine that does
// that and then drains its own queue. Whatever the routine raises leaves the wait.
using TKelpCheckSynchronizeHook = TCheckSynchronizeHook;
inline TKelpCheckSynchronizeHook& kpCheckSynchronizeHook = CheckSynchronizeHook;

// The platform's WaitForObjectServing, the one main-thread wait (TThread::WaitFor uses it too).
// Off the main thread one plain wait. On the main thread: a signalled object answers at once;
// Timeout 0 on an unsignalled object is wrError; otherwise slices of at most 100 ms that run
// kpCheckSynchronizeHook as soon as the sync event is set and deliver sent messages (PeekMessage
// PM_NOREMOVE), leaving posted messages and input queued, until the object, an abandonment, a
// failure or the time-out. Raises nothing itself; a failed wait is wrError.
TWaitResult kpWaitForObject(HANDLE handle, DWORD timeout);

// Whether Timeout ms passed since StartTick (TKelpThread::GetTickCount, wrap-safe). Timeout 0 or
// INFINITE never passes. The restarting form sets StartTick to now when it answers true.
bool kpIsTimeout(DWORD startTick, DWORD timeout) noexcept;
bool kpIsTimeoutAndRestart(DWORD& startTick, DWORD timeout) noexcept;

// The base of every dedicated thread: Terminate is virtual and resumes a thread never started
// (after setting the flag, so its Execute never runs). Lifecycle as TThread's.
class TKelpThread : public TThread, public IPlatformUnknown {
  PLATFORM_CLASS(TKelpThread, TThread)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TThread::TThread;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // Once only: a thread already terminated is left alone.
  void Terminate() override;

  // The 32-bit millisecond tick count: the low half of the process's clock (kpTickCount,
  // Platform.TickCount.h), which tests may replace; only differences mean anything.
  static DWORD GetTickCount() noexcept;
  // "Main" for the main thread's id, otherwise the id in decimal.
  static std::wstring GetThreadName(DWORD threadID);
};

// A thread that its owner can pause; it pauses only inside WaitForUnpause.
class TKelpPauseableThread : public TKelpThread {
  PLATFORM_CLASS(TKelpPauseableThread, TKelpThread)
public:
  explicit TKelpPauseableThread(bool createSuspended);

  // Unpauses, then terminates, so a paused thread wakes and sees the flag.
  void Terminate() override;
  // True pauses, false resumes; does not wait for the thread to reach a pause.
  virtual void SetPaused(bool value);

protected:
  // For Execute: false at once when terminated; otherwise true when the thread is (or becomes)
  // unpaused within Timeout.
  bool WaitForUnpause(DWORD timeout);

private:
  TKelpEvent FPauseEvent{true, true};
};

// Runs Routine(Context) on the system thread pool as a long function. Whatever Routine raises is
// caught and dropped. EOSError for the last error when the item cannot be queued.
using TKelpWorkItemRoutine = void (*)(void* context);
void kpQueueWorkItem(TKelpWorkItemRoutine routine, void* context);

// The system call behind kpQueueWorkItem; tests swap it to make queuing fail.
using TKelpQueueUserWorkItemFunc = BOOL(WINAPI*)(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags);
extern TKelpQueueUserWorkItemFunc kpQueueUserWorkItemApi;

// One routine over an array of items on the thread pool; one operation at a time per process.
class TKelpMultithreadedOperation {
public:
  using TItemProc = std::function<void(void* item)>;
  TKelpMultithreadedOperation() = delete;

  // Calls Proc(Items[i]) for i in [0, Count) and returns when every call ended; Count < 1 does
  // nothing, Count 1 runs on the calling thread. The caller serves nothing while it waits, so a
  // Proc must not call onto a waiting main thread, nor run another operation. Exceptions of Proc
  // are dropped. When queuing fails, Run waits for the items already queued, then raises EOSError.
  static void Run(void* const* items, int32_t count, const TItemProc& proc);
};
