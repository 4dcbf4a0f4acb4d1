/*
 * Tests the critical section, events and waits, time-outs, thread classes, work items and the
 * multithreaded operation. A recurring pattern is a worker that calls onto the main thread while
 * the main thread waits for it or for something it holds, so a wait that did not serve such calls
 * would hang. Flags written by a worker are read after a wait, a join or an event has shown that
 * the writing is over. Hooks replaced for a test are saved first and put back before the test
 * ends.
 */
#include "Kelp.Threading.h"

#include "Kelp.Threading.MainThread.h"

#include "Kelp.Utils.Logger.h"
#include "Platform.Format.h"
#include "TestSupport.h"
#include "WorkerThreads.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Takes the thread that holds the section, not the one that tried to leave it; zero means that
// nobody holds it.
std::wstring NotOwned(DWORD owner) {
  return Format(L"Section is not owned (%d)", owner);
}

// ---- Critical section ----

TEST(KelpThreading, SectionIsReentrantAndFreeAfterMatchingLeaves) {
  TKelpCriticalSection section(nullptr, L"TestLock");
  EXPECT_EQ(0u, section.OwnerThreadID());
  section.Enter();
  section.Enter();
  EXPECT_EQ(GetCurrentThreadId(), section.OwnerThreadID());
  EXPECT_EQ(2, section.RecursionCount());
  // The first of two leaves only lowers the count from 2 to 1, so the section still belongs to
  // this thread.
  section.Leave();
  EXPECT_EQ(GetCurrentThreadId(), section.OwnerThreadID());
  section.Leave();
  EXPECT_EQ(0u, section.OwnerThreadID());
  EXPECT_EQ(0, section.RecursionCount());
  // One leave too many is an error even for the last owner, and the owner in the message is
  // already 0.
  EXPECT_THROW_MSG(section.Leave(), EInvalidOperation, L"Section is not owned (0)");
}

TEST(KelpThreading, LeaveByAnotherThreadKeepsTheOwnersHold) {
  TKelpCriticalSection section;
  section.Enter();
  std::wstring message;
  OnWorker([&] {
    // Caught on the worker and carried out as text, so that the comparison can be made on the
    // test's own thread.
    try {
      section.Leave();
    } catch (const EInvalidOperation& e) {
      message = e.Message();
    }
  });
  EXPECT_EQ(Narrow(NotOwned(GetCurrentThreadId())), Narrow(message));
  EXPECT_EQ(GetCurrentThreadId(), section.OwnerThreadID());
  // The refused call changed neither owner nor count, so one leave by the real owner is enough.
  EXPECT_EQ(1, section.RecursionCount());
  section.Leave();
}

TEST(KelpThreading, FreeRefusesAHeldSection) {
  auto* section = new TKelpCriticalSection();
  section->Enter();
  EXPECT_THROW_MSG(TKelpCriticalSection::Free(section), EInvalidOperation,
                   Format(L"Attempt to destroy locked section (%d)", GetCurrentThreadId()));
  // Free takes the pointer by reference and clears it only on success. After a refusal it still
  // points to a live section, which the lines below use.
  ASSERT_NE(nullptr, section);
  section->Leave();
  TKelpCriticalSection::Free(section);
  EXPECT_EQ(nullptr, section);
}

TEST(KelpThreading, SectionExcludesOtherThreads) {
  TKelpCriticalSection section;
  int counter = 0;  // deliberately not atomic: only the section protects it
  const int Rounds = 20000;
  auto work = [&] {
    for (int i = 0; i < Rounds; ++i) {
      // Taken and released in each round, so the two threads compete 40000 times in all. An
      // increment lost between them would leave the counter short.
      TKelpSectionGuard guard(section);
      ++counter;
    }
  };
  TOwned<TWorker> first(New<TWorker>(work)), second(New<TWorker>(work));
  first->Start();
  second->Start();
  first->WaitFor();
  second->WaitFor();
  EXPECT_EQ(2 * Rounds, counter);
  EXPECT_EQ(0u, section.OwnerThreadID());
}

// A worker that holds a section while it calls onto the main thread is answered while the main
// thread waits for that section.
TEST(KelpThreading, MainThreadWaitingForASectionServesTheWorkerHoldingIt) {
  THangGuard hang;
  TKelpCriticalSection section;
  // Tells the main thread that the worker owns the section, so that Enter below really has to
  // wait.
  TKelpEvent holding;
  bool synchronized = false, sent = false;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TKelpSectionGuard guard(section);
    SetEvent(holding.Handle());
    // The two calls reach the main thread by different routes, and the wait inside Enter has to
    // serve both.
    TThread::Synchronize([&] { synchronized = true; });
    TKelpMainThread::Synchronize([&] { sent = true; });
  }));
  worker->Start();
  ASSERT_TRUE(holding.WaitFor(HangGuard));
  section.Enter();
  // The worker gives up the section only when its closure ends, after both calls, so they must
  // have run by the time Enter returns.
  EXPECT_TRUE(synchronized);
  EXPECT_TRUE(sent);
  section.Leave();
  worker->WaitFor();
}

// ---- Events and waits ----

TEST(KelpThreading, EventWaits) {
  // Made without arguments, the event stays signalled after a wait, which is why it can be waited
  // for twice below.
  TKelpEvent event;
  EXPECT_FALSE(event.WaitFor(0));
  SetEvent(event.Handle());
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.WaitForSafe(0));  // signalled answers at once even with no time to wait
  // Starts signalled and resets itself: the first wait uses up the signal and the second finds
  // none.
  TKelpEvent autoReset(false, true);
  EXPECT_TRUE(autoReset.WaitFor(0));
  EXPECT_FALSE(autoReset.WaitFor(0));
}

TEST(KelpThreading, ZeroTimeoutIsAnErrorOnTheMainThreadAndATimeoutOffIt) {
  TKelpEvent event;
  ASSERT_TRUE(kpIsMainThread());
  // A zero wait for an unsignalled object counts as a mistake on the main thread, so it answers
  // with an error where a worker gets a plain time-out.
  EXPECT_EQ(wrError, kpWaitForObject(event.Handle(), 0));
  // Both results start with the wrong answer, so a worker that never ran cannot pass.
  TWaitResult offMain = wrSignaled;
  bool workerIsMain = true;
  OnWorker([&] {
    workerIsMain = kpIsMainThread();
    offMain = kpWaitForObject(event.Handle(), 0);
  });
  EXPECT_FALSE(workerIsMain);
  EXPECT_EQ(wrTimeout, offMain);
}

TEST(KelpThreading, MainThreadWaitTimesOut) {
  TKelpEvent event;
  EXPECT_EQ(wrTimeout, kpWaitForObject(event.Handle(), 150));
  // A null handle is reported as an error, not as a time-out.
  EXPECT_EQ(wrError, kpWaitForObject(nullptr, 150));
}

TEST(KelpThreading, MainThreadWaitServesSynchronizeOfAWorker) {
  TKelpEvent done;
  // Needs no lock: the entries are added on the main thread, and it reads them only after the
  // event has been set.
  std::vector<DWORD> ranOn;
  TOwned<TWorker> worker(New<TWorker>([&] {
    for (int i = 0; i < 5; ++i)
      TThread::Synchronize([&] { ranOn.push_back(GetCurrentThreadId()); });
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_EQ(wrSignaled, kpWaitForObject(done.Handle(), HangGuard));
  EXPECT_EQ(std::vector<DWORD>(5, MainThreadID()), ranOn);
}

TEST(KelpThreading, MainThreadWaitDeliversSentMessagesButNotPostedOnes) {
  // A message-only window that belongs to the main thread, so a message sent by the worker is
  // answered only when the main thread lets it in.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  TKelpEvent done;
  std::atomic<bool> sentAnswered{false};
  TOwned<TWorker> worker(New<TWorker>([&] {
    // Posted before the send, so it is already in the queue while the main thread answers the sent
    // message.
    PostMessageW(window, WM_USER + 7, 0, 0);
    SendMessageW(window, WM_NULL, 0, 0);
    sentAnswered = true;
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_TRUE(done.WaitForSafe(HangGuard));
  EXPECT_TRUE(sentAnswered);
  MSG message;
  // The posted message is still there to be taken out, which shows that the wait did not dispatch
  // it.
  EXPECT_TRUE(PeekMessageW(&message, window, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  worker->WaitFor();
  DestroyWindow(window);
}

TEST(KelpThreading, MainThreadWaitRunsTheHookOnTheSyncEvent) {
  // Static because the hook is a plain function pointer and its lambda can capture nothing. It is
  // reset below, so that a repeated run starts from zero.
  static int hookRuns;
  hookRuns = 0;
  TKelpCheckSynchronizeHook saved = kpCheckSynchronizeHook;
  kpCheckSynchronizeHook = [] {
    ++hookRuns;
    // The hook takes the place of the normal handling, so it has to run the queued call itself, or
    // the worker would stay blocked.
    CheckSynchronize(0);
  };
  TKelpEvent done;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TThread::Synchronize([] {});
    SetEvent(done.Handle());
  }));
  worker->Start();
  // Kept in a variable so that the old hook is back before the result is checked.
  TWaitResult result = kpWaitForObject(done.Handle(), HangGuard);
  kpCheckSynchronizeHook = saved;
  EXPECT_EQ(wrSignaled, result);
  EXPECT_GE(hookRuns, 1);
}

TEST(KelpThreading, TimeoutRules) {
  DWORD now = TKelpThread::GetTickCount();
  // Zero and INFINITE both mean no time-out at all, however much time has passed.
  EXPECT_FALSE(kpIsTimeout(now - 100000, 0));
  EXPECT_FALSE(kpIsTimeout(now - 100000, INFINITE));
  EXPECT_TRUE(kpIsTimeout(now - 100000, 1000));
  EXPECT_FALSE(kpIsTimeout(now, 100000));

  DWORD start = now - 100000;
  // The start tick is passed by reference and moves only when the time-out has been reached:
  // 100000 ms is short of 200000 but beyond 1000.
  EXPECT_FALSE(kpIsTimeoutAndRestart(start, 200000));
  EXPECT_EQ(now - 100000, start);  // unchanged when not timed out
  EXPECT_TRUE(kpIsTimeoutAndRestart(start, 1000));
  EXPECT_GE(start, now);  // restarted at the present tick
}

TEST(KelpThreading, TimeoutAcrossTheCounterWrap) {
  DWORD now = TKelpThread::GetTickCount();
  // Within about 17 minutes of the wrap, adding 100000 could itself wrap, and the start would no
  // longer lie after now.
  if (now > 0xFFF00000u)
    GTEST_SKIP() << "the tick counter is about to wrap itself";
  // A start tick "after" now reads as one taken before the counter wrapped:
  // elapsed = 0xFFFFFFFF - start + now, here 0xFFFE795F plus the time since 'now'.
  DWORD start = now + 100000;
  // 0xFFFE0000 is below the elapsed 0xFFFE795F and counts as reached. 0xFFFFFFFE is still 99999 ms
  // away, so a slow run does not upset the next check.
  EXPECT_TRUE(kpIsTimeout(start, 0xFFFE0000u));
  EXPECT_FALSE(kpIsTimeout(start, 0xFFFFFFFEu));
  EXPECT_FALSE(kpIsTimeoutAndRestart(start, 0xFFFFFFFEu));
  EXPECT_EQ(now + 100000, start);
  EXPECT_TRUE(kpIsTimeoutAndRestart(start, 1000));
  // The new start lies between the tick read at the beginning and the present one, as the exact
  // value depends on the run.
  EXPECT_LE(start, TKelpThread::GetTickCount());
  EXPECT_GE(start, now);
}

TEST(KelpThreading, TimeoutsReadTheProcessClock) {
  // Just short of a wrap of the 32-bit tick count, so the last step crosses it.
  TFakeClock clock(int64_t{0x1'0000'0000} - 100);
  const DWORD start = TKelpThread::GetTickCount();
  EXPECT_EQ(0xFFFFFF9Cu, start);
  // The clock began 100 ms before the wrap, so it now reads 99, and a plain comparison of the two
  // ticks would see the start in the future.
  clock.Advance(199);
  EXPECT_FALSE(kpIsTimeout(start, 200));
  clock.Advance(2);
  // From the start to the highest tick value is 99, and 99 + 101 = 200 just reaches the limit.
  EXPECT_EQ(101u, TKelpThread::GetTickCount());
  EXPECT_TRUE(kpIsTimeout(start, 200));
}

// ---- Threads ----

TEST(KelpThreading, TerminateBeforeStartNeverRunsTheWork) {
  TOwned<TWorker> worker(New<TWorker>([] {}));
  worker->Terminate();
  worker->Terminate();  // a second call changes nothing
  EXPECT_TRUE(worker->Terminated());
  // Resumed only to end: it finishes by itself without anyone waiting on the main thread.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), HangGuard));
  EXPECT_EQ(0, worker->Executions);
}

TEST(KelpThreading, ThreadAnswersOnlyIUnknown) {
  TOwned<TWorker> worker(New<TWorker>([] {}));
  void* obj = nullptr;
  EXPECT_EQ(S_OK, worker->QueryInterface(IID_IUnknown, &obj));
  // The address is that of the thread's own IUnknown, and it needs no release because the thread
  // does not count references.
  EXPECT_EQ(static_cast<IUnknown*>(worker.get()), obj);
  EXPECT_EQ(E_NOINTERFACE, worker->QueryInterface(__uuidof(IKelpUpdateLock), &obj));
  // Both calls return a constant: the lifetime belongs to the owner, and no interface pointer
  // keeps the thread alive.
  EXPECT_EQ(static_cast<ULONG>(-1), worker->AddRef());
  EXPECT_EQ(static_cast<ULONG>(-1), worker->Release());
}

TEST(KelpThreading, ThreadNames) {
  EXPECT_EQ(L"Main", TKelpThread::GetThreadName(MainThreadID()));
  // Wine numbers threads across the whole machine: the main thread may itself be 812.
  const DWORD other = MainThreadID() == 812 ? 816 : 812;
  // A thread without a known name is shown by its number.
  EXPECT_EQ(std::to_wstring(other), TKelpThread::GetThreadName(other));
}

class TPausing : public TKelpPauseableThread {
  PLATFORM_CLASS(TPausing, TKelpPauseableThread)
public:
  // Created suspended, so that a test can set the pause before Execute begins.
  TPausing() : TKelpPauseableThread(true) {}
  TKelpEvent Entered;
  TKelpEvent PassedFirst;
  // Starts as true, so false proves that the second wait ran and was refused.
  std::atomic<bool> SecondResult{true};

protected:
  void Execute() override {
    SetEvent(Entered.Handle());
    if (WaitForUnpause(INFINITE))
      SetEvent(PassedFirst.Handle());
    // Holds the thread until Terminate, so the second wait always meets a thread that is already
    // terminated and has to return false at once, even with an infinite time-out.
    while (!Terminated())
      Sleep(1);
    SecondResult = WaitForUnpause(INFINITE);
  }
};

TEST(KelpThreading, PausedThreadWaitsUntilUnpaused) {
  TOwned<TPausing> thread(New<TPausing>());
  thread->SetPaused(true);
  thread->Start();
  // Not a timing claim: a paused thread must never pass, however long we look.
  EXPECT_FALSE(thread->PassedFirst.WaitFor(50));
  thread->SetPaused(false);
  EXPECT_TRUE(thread->PassedFirst.WaitFor(HangGuard));
  thread->Terminate();
  thread->WaitFor();
  EXPECT_FALSE(thread->SecondResult);
}

TEST(KelpThreading, TerminatingAPausedThreadWakesIt) {
  TOwned<TPausing> thread(New<TPausing>());
  thread->SetPaused(true);
  thread->Start();
  // Execute has begun and is at or just before its first wait, so Terminate meets a started thread
  // and not one still suspended.
  ASSERT_TRUE(thread->Entered.WaitFor(HangGuard));
  thread->Terminate();
  // Still paused it would never end.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread->Handle(), HangGuard));
  EXPECT_FALSE(thread->SecondResult);
}

// ---- Work items and multithreaded operation ----

TEST(KelpThreading, WorkItemRunsAndItsExceptionIsContained) {
  static TKelpEvent* done;
  TKelpEvent event;
  done = &event;
  // An exception that left a pool callback would end the process. The item queued next shows that
  // process and pool go on.
  kpQueueWorkItem([](void*) { throw EAbort(L"escapes nowhere"); }, nullptr);
  kpQueueWorkItem([](void* context) { SetEvent(static_cast<TKelpEvent*>(context)->Handle()); }, done);
  EXPECT_TRUE(event.WaitFor(HangGuard));
}

TEST(KelpThreading, OperationCallsEveryItemOnceAlsoWhenSomeRaise) {
  const int Count = 8;
  std::atomic<int> calls[Count] = {};
  void* items[Count];
  for (int i = 0; i < Count; ++i)
    items[i] = &calls[i];
  std::atomic<int> finished{0};
  TKelpMultithreadedOperation::Run(items, Count, [&](void* item) {
    auto* counter = static_cast<std::atomic<int>*>(item);
    ++*counter;
    Sleep(5);
    ++finished;
    // Thrown after both counters were raised, so the failing items count as finished too. Run
    // passes no item's exception on to its caller.
    if (counter == &calls[2] || counter == &calls[5])
      throw EAbort(L"item failure");
  });
  EXPECT_EQ(Count, finished);  // Run returned only after the last call ended
  for (int i = 0; i < Count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, calls[i]);
  }
}

TEST(KelpThreading, OperationOfOneItemRunsOnTheCaller) {
  int item = 0;
  void* items[] = {&item};
  DWORD ranOn = 0;
  TKelpMultithreadedOperation::Run(items, 1, [&](void*) { ranOn = GetCurrentThreadId(); });
  EXPECT_EQ(GetCurrentThreadId(), ranOn);
  bool called = false;
  TKelpMultithreadedOperation::Run(items, 0, [&](void*) { called = true; });
  // A negative count is treated like an empty list: nothing is called and nothing raised.
  TKelpMultithreadedOperation::Run(items, -3, [&](void*) { called = true; });
  EXPECT_FALSE(called);
}

TEST(KelpThreading, ConcurrentOperationsNeverOverlap) {
  std::mutex lock;
  std::vector<int> trace;
  auto runOperation = [&](int id) {
    void* items[6] = {};
    // The id is copied while lock and trace are shared. The items may be null, since the operation
    // only hands them through.
    TKelpMultithreadedOperation::Run(items, 6, [&, id](void*) {
      {
        std::lock_guard<std::mutex> guard(lock);
        trace.push_back(id);
      }
      // The lock is released during the sleep, so items of the same operation can overlap and
      // those of the other would have every chance to slip in.
      Sleep(5);
      std::lock_guard<std::mutex> guard(lock);
      trace.push_back(id);
    });
  };
  TOwned<TWorker> first(New<TWorker>([&] { runOperation(1); }));
  TOwned<TWorker> second(New<TWorker>([&] { runOperation(2); }));
  first->Start();
  second->Start();
  first->WaitFor();
  second->WaitFor();
  // Two operations with six items each, and two entries per item.
  ASSERT_EQ(24u, trace.size());
  // Every entry and exit of one operation comes before any of the other's.
  int switches = 0;
  for (size_t i = 1; i < trace.size(); ++i)
    switches += trace[i] != trace[i - 1];
  // One change from one id to the other means that the operations ran one after the other. Any
  // mixing would give at least two.
  EXPECT_EQ(1, switches);
}

std::atomic<int> GQueueCalls{0};
BOOL WINAPI FailOnFourthCall(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags) {
  // Refuses the fourth call alone and counts every call, so a test has to set the counter to zero
  // before it installs this function.
  if (++GQueueCalls == 4) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return QueueUserWorkItem(function, context, flags);
}

TEST(KelpThreading, FailedQueuingWaitsForTheQueuedItemsThenRaises) {
  const int Count = 8;
  std::atomic<int> calls[Count] = {};
  void* items[Count];
  for (int i = 0; i < Count; ++i)
    items[i] = &calls[i];
  std::atomic<int> finished{0};
  GQueueCalls = 0;
  TKelpQueueUserWorkItemFunc saved = kpQueueUserWorkItemApi;
  kpQueueUserWorkItemApi = &FailOnFourthCall;
  bool raised = false;
  try {
    TKelpMultithreadedOperation::Run(items, Count, [&](void* item) {
      // Keeps the queued items busy, so a Run that raised without waiting would find fewer than
      // three finished.
      Sleep(20);
      ++*static_cast<std::atomic<int>*>(item);
      ++finished;
    });
  } catch (const EOSError& e) {
    raised = e.ErrorCode() == ERROR_NOT_ENOUGH_MEMORY;
  }
  kpQueueUserWorkItemApi = saved;
  EXPECT_TRUE(raised);
  EXPECT_EQ(3, finished);  // the queued items ended before Run raised
  for (int i = 0; i < Count; ++i) {
    SCOPED_TRACE(i);
    // Items are queued in order: 0 to 2 were accepted, 3 was refused, and 4 to 7 were not tried.
    EXPECT_EQ(i < 3 ? 1 : 0, calls[i]);
  }
  // The next operation meets no stale item and completes normally.
  std::atomic<int> nextCalls{0};
  TKelpMultithreadedOperation::Run(items, Count, [&](void*) { ++nextCalls; });
  EXPECT_EQ(Count, nextCalls);
  // Still 3 after a whole further operation, so no item of the failed one has run late.
  EXPECT_EQ(3, finished);
}

}  // namespace
