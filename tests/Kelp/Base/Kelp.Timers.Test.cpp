#include "Kelp.Timers.h"

#include "Kelp.Utils.Logger.h"
#include "Platform.MessageFilter.h"
#include "TestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Counts its registrations (each one asks CanSetTimer once) and its ticks.
class TCountingTimer : public TKelpTimer {
  PLATFORM_CLASS(TCountingTimer, TKelpTimer)
public:
  using TKelpTimer::TKelpTimer;
  int Registrations = 0;
  int Ticks = 0;
  bool RaiseOnTick = false;
  std::function<void()> OnTick;

  void Tick(TObject*) {
    ++Ticks;
    if (RaiseOnTick)
      throw EInvalidOperation(L"tick");
    if (OnTick)
      OnTick();
  }
  TNotifyEvent TickEvent() { return TNotifyEvent::Bind<&TCountingTimer::Tick>(this); }

protected:
  bool CanSetTimer() const override {
    ++const_cast<TCountingTimer*>(this)->Registrations;
    return inherited::CanSetTimer();
  }
};

TEST(KelpTimers, WindowTimerElapseRoundsToTensWithHalvesToEven) {
  struct TCase {
    uint32_t Interval;
    uint32_t Elapse;
  };
  const TCase cases[] = {
      {0, 10},     // never below one step
      {1, 10},
      {4, 10},
      {15, 20},    // 1.5 goes up to the even 2
      {25, 20},    // 2.5 goes down to the even 2
      {35, 40},
      {1005, 1000},
      {1015, 1020},
      {1016, 1020},
      {0xFFFFFFFFu, USER_TIMER_MAXIMUM},  // would overflow 32 bits
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Interval);
    EXPECT_EQ(c.Elapse, TKelpTimerManager::WindowTimerElapse(c.Interval));
  }
}

TEST(KelpTimers, TheManagersClockIsTheProcessClock) {
  TFakeClock clock(123456);
  EXPECT_EQ(123456, TKelpTimerManager::GetTickCount());
  clock.Advance(7);
  EXPECT_EQ(123463, TKelpTimerManager::GetTickCount());
}

TEST(KelpTimers, RegistrationFollowsTheSettersThatChangeSomething) {
  TOwned<TCountingTimer> timer(New<TCountingTimer>(nullptr));
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(1000u, timer->Interval());
  EXPECT_EQ(0, timer->Registrations);  // the constructor registers nothing
  EXPECT_EQ(0u, timer->TimerID());

  timer->SetOnTimer(timer->TickEvent());  // Enabled is already true
  EXPECT_EQ(1, timer->Registrations);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(timer.get()), timer->TimerID());

  timer->Start();
  timer->SetInterval(1000);
  timer->SetHighResolution(false);
  EXPECT_EQ(1, timer->Registrations);  // nothing changed
  timer->SetOnTimer(timer->TickEvent());
  EXPECT_EQ(2, timer->Registrations);  // the event always registers anew
  timer->Restart();
  EXPECT_EQ(4, timer->Registrations);
  timer->SetInterval(0);
  EXPECT_EQ(1u, timer->Interval());
  EXPECT_EQ(5, timer->Registrations);

  timer->Stop();
  EXPECT_EQ(0u, timer->TimerID());
  timer->SetOnTimer(nullptr);
  timer->Start();
  EXPECT_EQ(0u, timer->TimerID());  // no event, no window timer
}

TEST(KelpTimers, CreateExStoresWithoutRegisteringOrClamping) {
  TCountingTimer owner(nullptr);
  TOwned<TKelpTimer> timer(TKelpTimer::CreateEx(owner.TickEvent(), 0));
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(0u, timer->Interval());
  EXPECT_EQ(0u, timer->TimerID());
  timer->Start();
  EXPECT_EQ(0u, timer->TimerID());  // an interval of 0 never registers
  timer->SetInterval(20);
  EXPECT_NE(0u, timer->TimerID());
}

TEST(KelpTimers, ATimerWhoseEventRaisesKeepsFiringOnTheMainThread) {
  TTempDir dir;
  kpSetLogFileName(dir.File(L"timers.log"));
  TOwned<TCountingTimer> failing(New<TCountingTimer>(nullptr));
  TOwned<TCountingTimer> other(New<TCountingTimer>(nullptr));
  failing->RaiseOnTick = true;
  DWORD tickThread = 0;
  failing->SetInterval(10);
  failing->SetOnTimer(failing->TickEvent());
  other->SetInterval(10);
  other->SetOnTimer(other->TickEvent());
  EXPECT_TRUE(PumpMessagesUntil([&] {
    tickThread = GetCurrentThreadId();
    return failing->Ticks >= 3 && other->Ticks >= 3;
  }));
  kpSetLogFileName(L"");
  EXPECT_EQ(GetCurrentThreadId(), tickThread);
  const std::string log = dir.ReadFile(L"timers.log");
  EXPECT_NE(std::string::npos, log.find("\tE/Timer:\tTCountingTimer: [EInvalidOperation] tick\r\n")) << log;
}

UINT_PTR WINAPI RefuseTimer(HWND, UINT_PTR, UINT, TIMERPROC) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

TEST(KelpTimers, AWindowTimerTheSystemRefusesRaisesAndLeavesTheTimerUnregistered) {
  TOwned<TCountingTimer> timer(New<TCountingTimer>(nullptr));
  timer->SetInterval(10);
  kpSetTimerApi = &RefuseTimer;
  try {
    timer->SetOnTimer(timer->TickEvent());
    ADD_FAILURE() << "no error raised";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), e.ErrorCode());
  }
  kpSetTimerApi = &kpSetTimer;
  EXPECT_EQ(0u, timer->TimerID());
  timer->Restart();  // the next change registers it
  EXPECT_NE(0u, timer->TimerID());
  EXPECT_TRUE(PumpMessagesUntil([&] { return timer->Ticks >= 1; }));
}

TEST(KelpTimers, AFreedTimerNoLongerTicks) {
  TCountingTimer counter(nullptr);
  auto* timer = New<TCountingTimer>(nullptr);
  timer->SetInterval(10);
  timer->SetOnTimer(counter.TickEvent());
  uintptr_t id = timer->TimerID();
  kpFree(timer);
  // A tick queued for the freed timer finds no timer of that id.
  HWND window = FindOwnMessageWindow(L"TKelpTimerManager");
  ASSERT_NE(nullptr, window);
  SendMessageW(window, WM_TIMER, id, 0);
  EXPECT_EQ(0, counter.Ticks);
}

// A timer class of its own, for a scan that fires only these.
class TInnerTimer : public TKelpTimer {
  PLATFORM_CLASS(TInnerTimer, TKelpTimer)
public:
  using TKelpTimer::TKelpTimer;
};

enum class TNestedChange { StopsItself, FreesItself, FreesTheNextOne, RestartsAndAddsOne };

// High-resolution timers registered in this order: First, which wakes the high-resolution thread
// (whose heartbeat timer then registers right behind it, out of the way); Outer, whose event scans
// the pending timers of TInnerTimer; Inner, whose event makes the change; Next and Last. The
// events live here, apart from the timers, so that a timer may be freed while its event runs.
class TNestedScan {
public:
  explicit TNestedScan(TNestedChange change) : FChange(change) {
    First.reset(Make(New<TKelpTimer>(nullptr), PlainEvent()));
    Outer.reset(Make(New<TKelpTimer>(nullptr), TNotifyEvent::Bind<&TNestedScan::OuterTick>(this)));
    Inner.reset(Make(New<TInnerTimer>(nullptr), TNotifyEvent::Bind<&TNestedScan::InnerTick>(this)));
    Next.reset(Make(New<TKelpTimer>(nullptr), PlainEvent()));
    Last.reset(Make(New<TKelpTimer>(nullptr), PlainEvent()));
  }

  TOwned<TKelpTimer> First, Outer, Inner, Next, Last, Added;
  int OuterTicks = 0, InnerTicks = 0, NextTicks = 0, LastTicks = 0;

private:
  TNestedChange FChange;

  static TKelpTimer* Make(TKelpTimer* timer, TNotifyEvent onTimer) {
    timer->SetHighResolution(true);
    timer->SetInterval(500);
    timer->SetOnTimer(onTimer);
    return timer;
  }
  TNotifyEvent PlainEvent() { return TNotifyEvent::Bind<&TNestedScan::PlainTick>(this); }
  void OuterTick(TObject*) {
    ++OuterTicks;
    TKelpTimerManager::ProcessPendingTimers(TInnerTimer::StaticClassType());
  }
  void InnerTick(TObject*) {
    if (++InnerTicks > 1)
      return;  // the thread may mark a timer registered anew again
    switch (FChange) {
      case TNestedChange::StopsItself:
        Inner->Stop();
        break;
      case TNestedChange::FreesItself:
        Inner.reset();
        break;
      case TNestedChange::FreesTheNextOne:
        Next.reset();
        break;
      case TNestedChange::RestartsAndAddsOne:
        Inner->Restart();
        Added.reset(Make(New<TKelpTimer>(nullptr), PlainEvent()));
        break;
    }
  }
  void PlainTick(TObject* sender) {
    if (sender == Next.get())
      ++NextTicks;
    else if (sender == Last.get())
      ++LastTicks;
  }
};

// The outer scan must still fire, once, every pending timer that the nested one left.
TEST(KelpTimers, AScanSurvivesANestedScanThatChangesTheTimers) {
  for (TNestedChange change : {TNestedChange::StopsItself, TNestedChange::FreesItself, TNestedChange::FreesTheNextOne,
                               TNestedChange::RestartsAndAddsOne}) {
    SCOPED_TRACE(static_cast<int>(change));
    TNestedScan scan(change);
    // Due far ahead of the thread's own schedule, so that only this marks them meanwhile.
    bool anyNewlyDue = false;
    TKelpTimerManager::CheckDueTimers(TKelpTimerManager::GetTickCount() + 3600000, anyNewlyDue);
    EXPECT_TRUE(anyNewlyDue);
    TKelpTimerManager::ProcessPendingTimers();

    EXPECT_EQ(1, scan.OuterTicks);
    EXPECT_GE(scan.InnerTicks, 1);
    EXPECT_EQ(change == TNestedChange::FreesTheNextOne ? 0 : 1, scan.NextTicks);
    EXPECT_EQ(1, scan.LastTicks);
  }
}

TEST(KelpTimers, HighResolutionTimerFiresAndTheThreadPausesWhenNoneIsLeft) {
  TOwned<TCountingTimer> timer(New<TCountingTimer>(nullptr));
  timer->SetHighResolution(true);
  timer->SetInterval(20);
  timer->SetOnTimer(timer->TickEvent());
  EXPECT_EQ(0u, timer->TimerID());  // timed by the thread, not by a window timer
  EXPECT_TRUE(TKelpTimerManager::HighResolutionThreadActive());
  EXPECT_TRUE(PumpMessagesUntil([&] { return timer->Ticks >= 3; }));
  timer->Stop();
  EXPECT_FALSE(TKelpTimerManager::HighResolutionThreadActive());

  // From 1000 ms on a high-resolution timer is an ordinary window timer.
  timer->SetInterval(1000);
  timer->Start();
  EXPECT_NE(0u, timer->TimerID());
  EXPECT_FALSE(TKelpTimerManager::HighResolutionThreadActive());
}

// A list timer that records the items it ticks and lets a test decide what a tick removes.
class TRecordingListTimer : public TKelpTimerListOf<int> {
  PLATFORM_CLASS(TRecordingListTimer, TKelpTimerListOf<int>)
public:
  TRecordingListTimer() { SetInterval(50); }
  std::vector<int> Ticked;
  std::function<void(int)> OnItem;
  void Tick() { DoTimer(); }

protected:
  void TimerObject(const int& item) override {
    Ticked.push_back(item);
    if (OnItem)
      OnItem(item);
  }
};

TEST(KelpTimers, TimerListStartsWithItsFirstItemAndStopsWithItsLast) {
  TOwned<TRecordingListTimer> timer(New<TRecordingListTimer>());
  EXPECT_NE(0u, timer->TimerID());  // the interval in the constructor registered it
  timer->Add(1);
  timer->Add(1);
  EXPECT_EQ(1, timer->Items().Count());
  timer->Remove(7);
  EXPECT_TRUE(timer->Enabled());
  timer->Remove(1);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(0u, timer->TimerID());
  timer->Add(2);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_NE(0u, timer->TimerID());
}

TEST(KelpTimers, TimerListTickSurvivesItemsRemovedDuringIt) {
  TOwned<TRecordingListTimer> timer(New<TRecordingListTimer>());
  for (int item : {1, 2, 3, 4, 5})
    timer->Add(item);
  // The item 5 removes itself; the item 4 removes itself and two of those not yet ticked,
  // which leaves the tick's count pointing past the end of the list.
  timer->OnItem = [&](int item) {
    if (item == 5)
      timer->Remove(5);
    if (item == 4) {
      timer->Remove(4);
      timer->Remove(3);
      timer->Remove(2);
    }
  };
  timer->Tick();
  EXPECT_EQ((std::vector<int>{5, 4, 1}), timer->Ticked);
  EXPECT_EQ(1, timer->Items().Count());
}

}  // namespace
