#include "Kelp.Timers.h"

#include "Kelp.Threading.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"
#include "Platform.MessageFilter.h"
#include "Platform.TickCount.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

namespace {

const wchar_t ManagerWindowName[] = L"TKelpTimerManager";
const wchar_t TimerTag[] = L"Timer";
const uint32_t HighResolutionLimit = 1000;  // intervals from here on ride on window timers
const int64_t HeartbeatInterval = 100;
const int32_t InitialExtraDelay = 33;
const int64_t LongestSleep = 1000;

}  // namespace

// Everything of the manager that reaches into the timers' bookkeeping.
struct TKelpTimerAccess {
  using TLinkField = TKelpTimer::TLink TKelpTimer::*;

  // A doubly linked chain through one of the timers' links: registration and removal cost the
  // same whatever the number of timers, and the chain keeps the order of registration.
  class TChain {
  public:
    explicit TChain(TLinkField link) : FLink(link) {}

    TKelpTimer* First() const noexcept { return FFirst; }
    TKelpTimer* Next(TKelpTimer* timer) const noexcept { return (timer->*FLink).Next; }
    bool Empty() const noexcept { return FFirst == nullptr; }

    void Append(TKelpTimer* timer) noexcept {
      TKelpTimer::TLink& link = timer->*FLink;
      link = TKelpTimer::TLink{FLast, nullptr, true};
      if (FLast != nullptr)
        (FLast->*FLink).Next = timer;
      else
        FFirst = timer;
      FLast = timer;
    }

    // False when Timer was not in the chain.
    bool Remove(TKelpTimer* timer) noexcept {
      TKelpTimer::TLink& link = timer->*FLink;
      if (!link.Linked)
        return false;
      if (link.Prev != nullptr)
        (link.Prev->*FLink).Next = link.Next;
      else
        FFirst = link.Next;
      if (link.Next != nullptr)
        (link.Next->*FLink).Prev = link.Prev;
      else
        FLast = link.Prev;
      link = TKelpTimer::TLink{};
      return true;
    }

  private:
    TLinkField FLink;
    TKelpTimer* FFirst = nullptr;
    TKelpTimer* FLast = nullptr;
  };

  static TChain AllChain() { return TChain(&TKelpTimer::FAllLink); }
  static TChain HighResolutionChain() { return TChain(&TKelpTimer::FHighResolutionLink); }
  static bool IsLinked(const TKelpTimer* timer) {
    return timer->FAllLink.Linked || timer->FHighResolutionLink.Linked;
  }

  static bool WantsHighResolution(const TKelpTimer* timer) {
    return timer->FHighResolution && timer->FInterval < HighResolutionLimit;
  }
  static bool CanSetTimer(const TKelpTimer* timer) { return timer->CanSetTimer(); }
  static uint32_t Interval(const TKelpTimer* timer) { return timer->FInterval; }
  static uintptr_t& TimerID(TKelpTimer* timer) { return timer->FTimerID; }
  static int64_t& NextDue(TKelpTimer* timer) { return timer->FNextDue; }
  static bool& Pending(TKelpTimer* timer) { return timer->FPending; }

  // One tick of Timer; whatever its event raises is logged and goes no further, so the timer
  // keeps running. The class is taken first: the event may free its timer.
  static void Fire(TKelpTimer* timer) noexcept {
    const TClass timerClass = timer->ClassType();
    try {
      timer->DoTimer();
    } catch (...) {
      kpLogException(kpLogFileName(), TimerTag, std::current_exception(), timerClass->Name);
    }
  }
};

namespace {

using TChain = TKelpTimerAccess::TChain;

class THighResolutionThread;

// Where one running scan of the pending timers stands: the timer it looks at next. Scans nest
// (an event may scan again), and every removal moves the scans that stand on the removed timer
// on to its successor, so no scan is left on a timer that is gone.
struct TScanPosition {
  TKelpTimer* Next = nullptr;
  TScanPosition* Outer = nullptr;
};

struct TManagerState {
  TKelpCriticalSection Lock{nullptr, L"TKelpTimerManager"};
  TChain AllTimers = TKelpTimerAccess::AllChain();
  TChain HighResolutionTimers = TKelpTimerAccess::HighResolutionChain();
  // Window-timer ids of the registered ordinary timers; a tick's id is only looked up, never
  // taken for an address.
  std::unordered_map<uintptr_t, TKelpTimer*> ByTimerID;
  std::atomic<HWND> Window{nullptr};
  TScanPosition* Scans = nullptr;  // the innermost running scan first
  THighResolutionThread* Thread = nullptr;
};

TManagerState* GState = nullptr;

// Times the high-resolution timers and hands their firing to the main thread.
class THighResolutionThread : public TKelpPauseableThread {
  PLATFORM_CLASS(THighResolutionThread, TKelpPauseableThread)
public:
  // Made on the main thread; the caller starts it.
  THighResolutionThread() : TKelpPauseableThread(true) {
    FHeartbeat = TKelpTimer::CreateEx(TNotifyEvent::Bind<&THighResolutionThread::Heartbeat>(this),
                                      static_cast<uint32_t>(HeartbeatInterval));
  }
  ~THighResolutionThread() override { kpFreeAndNil(FHeartbeat); }

  // The heartbeat runs exactly while the thread is not paused.
  void SetPaused(bool value) override {
    if (FHeartbeat != nullptr)
      FHeartbeat->SetEnabled(!value);
    inherited::SetPaused(value);
  }
  void Terminate() override {
    inherited::Terminate();
    SetEvent(FWake.Handle());
  }
  bool Paused() const noexcept { return FHeartbeat == nullptr || !FHeartbeat->Enabled(); }

protected:
  void Execute() override;

private:
  TKelpTimer* FHeartbeat = nullptr;
  std::atomic<int64_t> FLastHeartbeat{0};
  int32_t FExtraDelay = InitialExtraDelay;
  TKelpEvent FWake{true, false};  // ends a sleep early when the thread is terminated

  void Heartbeat(TObject*) { FLastHeartbeat.store(TKelpTimerManager::GetTickCount()); }
};

void THighResolutionThread::Execute() {
  TManagerState* state = GState;
  while (!Terminated()) {
    bool anyNewlyDue = false;
    int64_t now;
    int64_t nextDue;
    {
      TKelpSectionGuard guard(state->Lock);
      now = TKelpTimerManager::GetTickCount();
      nextDue = TKelpTimerManager::CheckDueTimers(now, anyNewlyDue);
    }
    if (anyNewlyDue) {
      // Blocking on purpose: the main thread fires them before this thread goes on, which also
      // holds it back while the main thread is busy.
      SendMessageW(state->Window.load(), WM_NULL, 0, 0);
      now = TKelpTimerManager::GetTickCount();
    }
    // The heartbeat is late when the main thread lags: stretch the sleeps until it keeps up.
    if (FLastHeartbeat.load() + HeartbeatInterval < now)
      FExtraDelay += 4;
    else if (FExtraDelay > 0)
      FExtraDelay /= 2;
    int64_t sleep = std::min(std::max<int64_t>(nextDue - now, 1) + FExtraDelay, LongestSleep);
    WaitForSingleObject(FWake.Handle(), static_cast<DWORD>(sleep));
    WaitForUnpause(INFINITE);
  }
}

// One window-timer tick: the registered timer of that id, if any, fires.
void TimerTick(uintptr_t timerID) {
  TManagerState* state = GState;
  if (state == nullptr)
    return;
  TKelpTimer* found = nullptr;
  {
    TKelpSectionGuard guard(state->Lock);
    auto it = state->ByTimerID.find(timerID);
    if (it != state->ByTimerID.end()) {
      found = it->second;
      TKelpTimerAccess::Pending(found) = false;
    }
  }
  if (found != nullptr)
    TKelpTimerAccess::Fire(found);
}

class TManagerWindow {
public:
  void WndProc(TMessage& message) {
    try {
      if (message.Msg == WM_NULL)
        TKelpTimerManager::ProcessPendingTimers(nullptr);
      else if (message.Msg == WM_TIMER)
        TimerTick(message.WParam);
      else if (HWND window = GState != nullptr ? GState->Window.load() : nullptr)
        kpDefWindowProc(window, message);
    } catch (...) {
    }
  }
};

TManagerWindow GManagerWindow;

// The system's callback for window timers made while there is no window.
void CALLBACK WindowlessTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  try {
    TimerTick(id);
  } catch (...) {
  }
}

void Unregister(TManagerState& state, TKelpTimer* timer) {
  uintptr_t& timerID = TKelpTimerAccess::TimerID(timer);
  for (TScanPosition* scan = state.Scans; scan != nullptr; scan = scan->Outer)
    if (scan->Next == timer)
      scan->Next = state.AllTimers.Next(timer);
  if (state.AllTimers.Remove(timer)) {
    kpKillTimer(state.Window.load(), timerID);
    state.ByTimerID.erase(timerID);
  }
  state.HighResolutionTimers.Remove(timer);
  // Pausing switches the heartbeat timer, which comes back in here on this thread: the lock is
  // re-entrant for that.
  if (state.HighResolutionTimers.Empty() && state.Thread != nullptr)
    state.Thread->SetPaused(true);
  TKelpTimerAccess::NextDue(timer) = 0;
  timerID = 0;
}

void RegisterHighResolution(TManagerState& state, TKelpTimer* timer) {
  state.HighResolutionTimers.Append(timer);
  if (state.Thread == nullptr) {
    state.Thread = New<THighResolutionThread>();
    state.Thread->Start();
  }
  state.Thread->SetPaused(false);
}

// A window timer the system refuses leaves the timer unregistered: it would never tick.
void RegisterWindowTimer(TManagerState& state, TKelpTimer* timer) {
  UINT elapse = TKelpTimerManager::WindowTimerElapse(TKelpTimerAccess::Interval(timer));
  uintptr_t& timerID = TKelpTimerAccess::TimerID(timer);
  HWND window = state.Window.load();
  const uintptr_t wanted = window != nullptr ? reinterpret_cast<uintptr_t>(timer) : 0;
  const UINT_PTR made = kpSetTimerApi(window, wanted, elapse, window != nullptr ? nullptr : &WindowlessTimerProc);
  if (made == 0) {
    const DWORD error = GetLastError();
    Unregister(state, timer);
    RaiseOSError(L"SetTimer", error);
  }
  timerID = window != nullptr ? wanted : made;
  try {
    state.ByTimerID[timerID] = timer;
  } catch (...) {
    Unregister(state, timer);
    throw;
  }
}

// One pass over the pending timers, registered with the manager while it runs.
class TPendingScan {
public:
  explicit TPendingScan(TManagerState& state) : FState(state) {
    TKelpSectionGuard guard(FState.Lock);
    FPosition.Next = FState.AllTimers.First();
    FPosition.Outer = FState.Scans;
    FState.Scans = &FPosition;
  }
  ~TPendingScan() {
    TKelpSectionGuard guard(FState.Lock);
    for (TScanPosition** link = &FState.Scans; *link != nullptr; link = &(*link)->Outer) {
      if (*link == &FPosition) {
        *link = FPosition.Outer;
        break;
      }
    }
  }
  TPendingScan(const TPendingScan&) = delete;
  TPendingScan& operator=(const TPendingScan&) = delete;

  // The next pending timer (of TimerClass, when given), its mark cleared; null at the end.
  TKelpTimer* Next(TClass timerClass) {
    TKelpSectionGuard guard(FState.Lock);
    while (TKelpTimer* timer = FPosition.Next) {
      FPosition.Next = FState.AllTimers.Next(timer);
      bool& pending = TKelpTimerAccess::Pending(timer);
      if (pending && (timerClass == nullptr || timer->InheritsFrom(timerClass))) {
        pending = false;
        return timer;
      }
    }
    return nullptr;
  }

private:
  TManagerState& FState;
  TScanPosition FPosition;
};

}  // namespace

TKelpSetTimerFunc kpSetTimerApi = &kpSetTimer;

// ---- TKelpTimer ----

TKelpTimer::TKelpTimer(TComponent* owner) : TComponent(owner) {}

TKelpTimer* TKelpTimer::CreateEx(TNotifyEvent onTimer, uint32_t interval) {
  TKelpTimer* timer = New<TKelpTimer>(nullptr);
  timer->FEnabled = false;
  timer->FInterval = interval;
  timer->FOnTimer = onTimer;
  return timer;
}

TKelpTimer::~TKelpTimer() {
  // Freed without kpFree: it must not stay in the manager's lists.
  if (TKelpTimerAccess::IsLinked(this)) {
    FEnabled = false;
    try {
      TKelpTimerManager::UpdateTimer(this);
    } catch (...) {
    }
  }
}

void TKelpTimer::BeforeDestruction() {
  inherited::BeforeDestruction();
  SetEnabled(false);
}

void TKelpTimer::SetEnabled(bool value) {
  if (FEnabled == value)
    return;
  FEnabled = value;
  TKelpTimerManager::UpdateTimer(this);
}

void TKelpTimer::SetHighResolution(bool value) {
  if (FHighResolution == value)
    return;
  FHighResolution = value;
  TKelpTimerManager::UpdateTimer(this);
}

void TKelpTimer::SetInterval(uint32_t value) {
  value = std::max<uint32_t>(value, 1);
  if (FInterval == value)
    return;
  FInterval = value;
  TKelpTimerManager::UpdateTimer(this);
}

void TKelpTimer::SetOnTimer(TNotifyEvent value) {
  FOnTimer = value;
  TKelpTimerManager::UpdateTimer(this);
}

void TKelpTimer::Restart() {
  SetEnabled(false);
  SetEnabled(true);
}

bool TKelpTimer::CanSetTimer() const {
  return FInterval > 0 && FEnabled && static_cast<bool>(FOnTimer);
}

void TKelpTimer::DoTimer() {
  if (FOnTimer)
    FOnTimer(this);
}

// ---- TKelpTimerManager ----

void TKelpTimerManager::UpdateTimer(TKelpTimer* timer) {
  TManagerState* state = GState;
  if (state == nullptr || timer == nullptr)
    return;
  TKelpSectionGuard guard(state->Lock);
  Unregister(*state, timer);
  if (!TKelpTimerAccess::CanSetTimer(timer))
    return;
  state->AllTimers.Append(timer);
  if (TKelpTimerAccess::WantsHighResolution(timer))
    RegisterHighResolution(*state, timer);
  else
    RegisterWindowTimer(*state, timer);
}

int64_t TKelpTimerManager::GetTickCount() noexcept {
  return kpTickCount();
}

// A timer registered anew during the pass goes to the end of the list, where the pass still
// meets it.
void TKelpTimerManager::ProcessPendingTimers(TClass timerClass) {
  TManagerState* state = GState;
  if (state == nullptr)
    return;
  TPendingScan scan(*state);
  while (TKelpTimer* timer = scan.Next(timerClass))
    TKelpTimerAccess::Fire(timer);
}

int64_t TKelpTimerManager::CheckDueTimers(int64_t now, bool& anyNewlyDue, TClass timerClass) {
  int64_t result = now + LongestSleep;
  TManagerState* state = GState;
  if (state == nullptr)
    return result;
  TKelpSectionGuard guard(state->Lock);
  const TChain& chain = state->HighResolutionTimers;
  for (TKelpTimer* timer = chain.First(); timer != nullptr; timer = chain.Next(timer)) {
    if (timerClass != nullptr && !timer->InheritsFrom(timerClass))
      continue;
    int64_t& nextDue = TKelpTimerAccess::NextDue(timer);
    bool& pending = TKelpTimerAccess::Pending(timer);
    if (nextDue <= now) {
      anyNewlyDue = anyNewlyDue || !pending;
      nextDue = now + TKelpTimerAccess::Interval(timer);
      pending = true;
    }
    result = std::min(result, nextDue);
  }
  return result;
}

uint32_t TKelpTimerManager::WindowTimerElapse(uint32_t interval) noexcept {
  uint64_t steps = interval / 10;
  uint32_t remainder = interval % 10;
  if (remainder > 5 || (remainder == 5 && (steps & 1) != 0))
    ++steps;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(steps, 1) * 10, USER_TIMER_MAXIMUM));
}

bool TKelpTimerManager::HighResolutionThreadActive() noexcept {
  TManagerState* state = GState;
  return state != nullptr && state->Thread != nullptr && !state->Thread->Paused();
}

// ---- Start and stop ----

void kpStartTimers() {
  if (GState != nullptr)
    return;
  auto* state = new TManagerState;
  try {
    state->Window.store(kpCreateUtilWindow(TKelpWndMethod::Bind<&TManagerWindow::WndProc>(&GManagerWindow),
                                           ManagerWindowName, true));
  } catch (...) {
    delete state;
    throw;
  }
  GState = state;
}

void kpStopTimers() noexcept {
  TManagerState* state = GState;
  if (state == nullptr || !kpIsMainThread())
    return;
  kpDestroyUtilWindow(state->Window.exchange(nullptr));
  // The heartbeat unregisters itself while the thread goes, so the state stays until then.
  kpFree(std::exchange(state->Thread, nullptr));
  GState = nullptr;
  delete state;
}
