#pragma once
// Timers that always fire on the main thread, inside its message handling.
//
// Lifecycle, all on the main thread:
//   kpStartTimers();        the manager's hidden window (inside kpStartLibraryServices)
//   TKelpTimer* t = ...;    created, changed and freed on the main thread only
//   kpStopTimers();         destroys the window and the high-resolution thread
// A timer is registered while CanSetTimer holds (enabled, a positive interval and, for the plain
// timer, an event). Every change registers it anew, so its interval starts again; freeing it
// leaves it unregistered.
//
// Ordinary timers ride on window timers of the manager's window, in steps of 10 ms. A timer that
// asks for HighResolution with an interval below 1000 ms is timed by one thread on the
// performance counter instead; that thread only marks timers due and asks the main thread to
// fire them, and it waits for the main thread when that falls behind.
//
// An exception raised by a timer's event is logged with the tag "Timer" and the timer's class,
// and goes no further: the timer keeps running.
#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.GenericLists.h"
#include "Platform.Classes.h"

#include <cstdint>

class TKelpTimer : public TComponent {
  PLATFORM_CLASS(TKelpTimer, TComponent)
public:
  // Enabled, Interval 1000, not registered until a setter below registers it.
  explicit TKelpTimer(TComponent* owner = nullptr);
  // No owner, disabled, OnTimer and Interval stored as given (no clamping, no registration);
  // the caller starts it.
  static TKelpTimer* CreateEx(TNotifyEvent onTimer, uint32_t interval);
  ~TKelpTimer() override;
  void BeforeDestruction() override;  // unregisters

  // --- Properties ---
  // Each setter changes nothing when the value is the same; otherwise it stores it and registers
  // the timer anew. SetInterval(0) stores 1. SetOnTimer always registers anew. A window timer the
  // system refuses raises EOSError "SetTimer failed (<code>): <text>"; the timer is then left
  // unregistered (the value stays stored) until its next change.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  bool HighResolution() const noexcept { return FHighResolution; }
  void SetHighResolution(bool value);
  uint32_t Interval() const noexcept { return FInterval; }
  void SetInterval(uint32_t value);
  const TNotifyEvent& OnTimer() const noexcept { return FOnTimer; }
  void SetOnTimer(TNotifyEvent value);
  // The id of its window timer (the timer's own address while the manager's window exists), 0
  // while it has none. A high-resolution timer has none.
  uintptr_t TimerID() const noexcept { return FTimerID; }

  // --- Operations ---
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  // Stops and starts, so the interval starts anew.
  void Restart();

protected:
  // --- Overridables ---
  // Whether the timer is to be registered: Interval > 0, Enabled and OnTimer assigned.
  virtual bool CanSetTimer() const;
  // One tick: OnTimer(this) when assigned.
  virtual void DoTimer();

private:
  friend class TKelpTimerManager;
  friend struct TKelpTimerAccess;  // the manager's internals
  struct TLink {
    TKelpTimer* Prev = nullptr;
    TKelpTimer* Next = nullptr;
    bool Linked = false;
  };

  // The manager's bookkeeping, guarded by its lock.
  int64_t FNextDue = 0;
  uintptr_t FTimerID = 0;
  bool FPending = false;
  TLink FAllLink;
  TLink FHighResolutionLink;

  bool FEnabled = true;
  bool FHighResolution = false;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
};

// The process-wide owner of every timer; class operations only.
class TKelpTimerManager {
public:
  TKelpTimerManager() = delete;

  // Registers Timer anew after any change (main thread). Does nothing once the manager stopped.
  // EOSError when the system refuses the window timer; Timer is then unregistered.
  static void UpdateTimer(TKelpTimer* timer);
  // The manager's clock in milliseconds: the process's clock (kpTickCount, Platform.TickCount.h),
  // the performance counter unless a test replaced it.
  static int64_t GetTickCount() noexcept;
  // Fires every timer that the high-resolution thread marked due, once, one at a time and outside
  // the lock; only timers of TimerClass (or its descendants) when one is given. The events may
  // change, add and free timers and scan again themselves: the pass still meets every pending
  // timer that is left.
  static void ProcessPendingTimers(TClass timerClass = nullptr);
  // Marks every high-resolution timer (of TimerClass, when given) that is due at Now on the
  // manager's clock as pending and schedules its next tick; AnyNewlyDue becomes true when one was
  // not pending yet. Returns when the next one is due (at most Now + 1000). The high-resolution
  // thread calls it before it hands the firing to the main thread.
  static int64_t CheckDueTimers(int64_t now, bool& anyNewlyDue, TClass timerClass = nullptr);
  // The window timer's period for Interval: Interval / 10 rounded to the nearest integer (a half
  // to the even one), at least 1, times 10 ms; at most USER_TIMER_MAXIMUM.
  static uint32_t WindowTimerElapse(uint32_t interval) noexcept;
  // Whether the high-resolution thread exists and is not paused.
  static bool HighResolutionThreadActive() noexcept;
};

// The system's SetTimer behind every window timer (kpSetTimer, so that a timer without the
// manager's window fires through its procedure); tests swap it to make a registration fail.
using TKelpSetTimerFunc = UINT_PTR(WINAPI*)(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
extern TKelpSetTimerFunc kpSetTimerApi;

// Makes the manager's state and its hidden message-only window "TKelpTimerManager". Main thread;
// EInvalidOperation "Cannot create window in non-main thread" elsewhere. Twice does nothing.
void kpStartTimers();
// Destroys the window (its window timers end with it), frees the high-resolution thread (waiting
// for it, serving the main thread meanwhile) and the state. Timers still alive are left
// unregistered; changing them afterwards does nothing. Main thread; does nothing when not started.
void kpStopTimers() noexcept;

// A timer over a list of items: each tick works on every listed item, and the timer stops when
// the list runs empty. A descendant registers the timer by setting its interval in its own
// constructor.
template <class T>
class TKelpTimerListOf : public TKelpTimer {
  PLATFORM_CLASS_NAMED(TKelpTimerListOf, TKelpTimer, L"TKelpTimerListOf<T>")
public:
  TKelpTimerListOf() : FItems(New<TKelpListOf<T>>()) {}

  const TKelpListOf<T>& Items() const noexcept { return *FItems; }

  // Appends Item and starts the timer, unless Item is listed already or CanAdd refuses it.
  void Add(const T& item) {
    if (FItems->IndexOf(item, FromBeginning) >= 0 || !CanAdd(item))
      return;
    FItems->Add(item);
    Start();
  }
  // Deletes Item when listed; the timer stops when the list is then empty.
  void Remove(const T& item) {
    int index = FItems->IndexOf(item, FromBeginning);
    if (index < 0)
      return;
    FItems->Delete(index);
    if (FItems->Count() == 0)
      Stop();
  }

protected:
  virtual bool CanAdd(const T& /*item*/) { return true; }
  // The work of one tick on one item.
  virtual void TimerObject(const T& item) = 0;

  bool CanSetTimer() const override { return Enabled() && Interval() > 0; }
  // From the last item to the first over the count taken when the tick starts, so an item may
  // remove itself; slots that removals emptied meanwhile are skipped.
  void DoTimer() override {
    for (int i = FItems->Count() - 1; i >= 0; --i) {
      if (i >= FItems->Count())
        continue;
      T item = FItems->GetItem(i);  // a copy: the work may remove it from the list
      TimerObject(item);
    }
  }

private:
  TOwned<TKelpListOf<T>> FItems;
};
