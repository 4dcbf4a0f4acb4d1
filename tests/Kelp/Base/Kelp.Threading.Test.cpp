#include "Kelp.Threading.h"

#include "Kelp.Utils.Logger.h"
#include "Platform.Format.h"
#include "TestSupport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Long enough never to fire on a sound run; only there so a fault fails instead of hanging.
const DWORD HangGuard = 30000;

// A Kelp thread whose work is a closure.
class TWorker : public TKelpThread {
  PLATFORM_CLASS(TWorker, TKelpThread)
public:
  explicit TWorker(std::function<void()> work) : TKelpThread(true), FWork(std::move(work)) {}
  std::atomic<int> Executions{0};

protected:
  void Execute() override {
    ++Executions;
    FWork();
  }

private:
  std::function<void()> FWork;
};

// Runs Work on a fresh worker and waits for it.
void OnWorker(std::function<void()> work) {
  TOwned<TWorker> worker(New<TWorker>(std::move(work)));
  worker->Start();
  worker->WaitFor();
  if (worker->FatalException())
    std::rethrow_exception(worker->FatalException());
}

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
  section.Leave();
  EXPECT_EQ(GetCurrentThreadId(), section.OwnerThreadID());
  section.Leave();
  EXPECT_EQ(0u, section.OwnerThreadID());
  EXPECT_EQ(0, section.RecursionCount());
  EXPECT_THROW_MSG(section.Leave(), EInvalidOperation, L"Section is not owned (0)");
}

TEST(KelpThreading, LeaveByAnotherThreadKeepsTheOwnersHold) {
  TKelpCriticalSection section;
  section.Enter();
  std::wstring message;
  OnWorker([&] {
    try {
      section.Leave();
    } catch (const EInvalidOperation& e) {
      message = e.Message();
    }
  });
  EXPECT_EQ(Narrow(NotOwned(GetCurrentThreadId())), Narrow(message));
  EXPECT_EQ(GetCurrentThreadId(), section.OwnerThreadID());
  EXPECT_EQ(1, section.RecursionCount());
  section.Leave();
}

TEST(KelpThreading, FreeRefusesAHeldSection) {
  auto* section = new TKelpCriticalSection();
  section->Enter();
  EXPECT_THROW_MSG(TKelpCriticalSection::Free(section), EInvalidOperation,
                   Format(L"Attempt to destroy locked section (%d)", GetCurrentThreadId()));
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
  TKelpEvent holding;
  bool synchronized = false, sent = false;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TKelpSectionGuard guard(section);
    SetEvent(holding.Handle());
    TThread::Synchronize([&] { synchronized = true; });
    TKelpMainThread::Synchronize([&] { sent = true; });
  }));
  worker->Start();
  ASSERT_TRUE(holding.WaitFor(HangGuard));
  section.Enter();
  EXPECT_TRUE(synchronized);
  EXPECT_TRUE(sent);
  section.Leave();
  worker->WaitFor();
}

// ---- Events and waits ----

TEST(KelpThreading, EventWaits) {
  TKelpEvent event;
  EXPECT_FALSE(event.WaitFor(0));
  SetEvent(event.Handle());
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.WaitForSafe(0));  // signalled answers at once even with no time to wait
  TKelpEvent autoReset(false, true);
  EXPECT_TRUE(autoReset.WaitFor(0));
  EXPECT_FALSE(autoReset.WaitFor(0));
}

TEST(KelpThreading, ZeroTimeoutIsAnErrorOnTheMainThreadAndATimeoutOffIt) {
  TKelpEvent event;
  ASSERT_TRUE(kpIsMainThread());
  EXPECT_EQ(wrError, kpWaitForObject(event.Handle(), 0));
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
  EXPECT_EQ(wrError, kpWaitForObject(nullptr, 150));
}

TEST(KelpThreading, MainThreadWaitServesSynchronizeOfAWorker) {
  TKelpEvent done;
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
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  TKelpEvent done;
  std::atomic<bool> sentAnswered{false};
  TOwned<TWorker> worker(New<TWorker>([&] {
    PostMessageW(window, WM_USER + 7, 0, 0);
    SendMessageW(window, WM_NULL, 0, 0);
    sentAnswered = true;
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_TRUE(done.WaitForSafe(HangGuard));
  EXPECT_TRUE(sentAnswered);
  MSG message;
  EXPECT_TRUE(PeekMessageW(&message, window, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  worker->WaitFor();
  DestroyWindow(window);
}

TEST(KelpThreading, MainThreadWaitRunsTheHookOnTheSyncEvent) {
  static int hookRuns;
  hookRuns = 0;
  TKelpCheckSynchronizeHook saved = kpCheckSynchronizeHook;
  kpCheckSynchronizeHook = [] {
    ++hookRuns;
    CheckSynchronize(0);
  };
  TKelpEvent done;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TThread::Synchronize([] {});
    SetEvent(done.Handle());
  }));
  worker->Start();
  TWaitResult result = kpWaitForObject(done.Handle(), HangGuard);
  kpCheckSynchronizeHook = saved;
  EXPECT_EQ(wrSignaled, result);
  EXPECT_GE(hookRuns, 1);
}

TEST(KelpThreading, TimeoutRules) {
  DWORD now = GetTickCount();
  EXPECT_FALSE(kpIsTimeout(now - 100000, 0));
  EXPECT_FALSE(kpIsTimeout(now - 100000, INFINITE));
  EXPECT_TRUE(kpIsTimeout(now - 100000, 1000));
  EXPECT_FALSE(kpIsTimeout(now, 100000));

  DWORD start = now - 100000;
  EXPECT_FALSE(kpIsTimeoutAndRestart(start, 200000));
  EXPECT_EQ(now - 100000, start);  // unchanged when not timed out
  EXPECT_TRUE(kpIsTimeoutAndRestart(start, 1000));
  EXPECT_GE(start, now);  // restarted at the present tick
}

TEST(KelpThreading, TimeoutAcrossTheCounterWrap) {
  DWORD now = GetTickCount();
  if (now > 0xFFF00000u)
    GTEST_SKIP() << "the tick counter is about to wrap itself";
  // A start tick "after" now reads as one taken before the counter wrapped:
  // elapsed = 0xFFFFFFFF - start + now, here 0xFFFE795F plus the time since 'now'.
  DWORD start = now + 100000;
  EXPECT_TRUE(kpIsTimeout(start, 0xFFFE0000u));
  EXPECT_FALSE(kpIsTimeout(start, 0xFFFFFFFEu));
  EXPECT_FALSE(kpIsTimeoutAndRestart(start, 0xFFFFFFFEu));
  EXPECT_EQ(now + 100000, start);
  EXPECT_TRUE(kpIsTimeoutAndRestart(start, 1000));
  EXPECT_LE(start, GetTickCount());
  EXPECT_GE(start, now);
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
  EXPECT_EQ(static_cast<IUnknown*>(worker.get()), obj);
  EXPECT_EQ(E_NOINTERFACE, worker->QueryInterface(__uuidof(IKelpUpdateLock), &obj));
  EXPECT_EQ(static_cast<ULONG>(-1), worker->AddRef());
  EXPECT_EQ(static_cast<ULONG>(-1), worker->Release());
}

TEST(KelpThreading, ThreadNames) {
  EXPECT_EQ(L"Main", TKelpThread::GetThreadName(MainThreadID()));
  EXPECT_EQ(L"812", TKelpThread::GetThreadName(812));
}

class TPausing : public TKelpPauseableThread {
  PLATFORM_CLASS(TPausing, TKelpPauseableThread)
public:
  TPausing() : TKelpPauseableThread(true) {}
  TKelpEvent Entered;
  TKelpEvent PassedFirst;
  std::atomic<bool> SecondResult{true};

protected:
  void Execute() override {
    SetEvent(Entered.Handle());
    if (WaitForUnpause(INFINITE))
      SetEvent(PassedFirst.Handle());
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
  TKelpMultithreadedOperation::Run(items, -3, [&](void*) { called = true; });
  EXPECT_FALSE(called);
}

TEST(KelpThreading, ConcurrentOperationsNeverOverlap) {
  std::mutex lock;
  std::vector<int> trace;
  auto runOperation = [&](int id) {
    void* items[6] = {};
    TKelpMultithreadedOperation::Run(items, 6, [&, id](void*) {
      {
        std::lock_guard<std::mutex> guard(lock);
        trace.push_back(id);
      }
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
  ASSERT_EQ(24u, trace.size());
  // Every entry and exit of one operation comes before any of the other's.
  int switches = 0;
  for (size_t i = 1; i < trace.size(); ++i)
    switches += trace[i] != trace[i - 1];
  EXPECT_EQ(1, switches);
}

std::atomic<int> GQueueCalls{0};
BOOL WINAPI FailOnFourthCall(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags) {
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
    EXPECT_EQ(i < 3 ? 1 : 0, calls[i]);
  }
  // The next operation meets no stale item and completes normally.
  std::atomic<int> nextCalls{0};
  TKelpMultithreadedOperation::Run(items, Count, [&](void*) { ++nextCalls; });
  EXPECT_EQ(Count, nextCalls);
  EXPECT_EQ(3, finished);
}

}  // namespace

// ---- TKelpMainThread ----

namespace {

// Dispatches the main thread's messages until Done holds (or the hang guard passes).
void PumpUntil(const std::function<bool()>& done) {
  DWORD start = GetTickCount();
  while (!done() && !kpIsTimeout(start, HangGuard)) {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Dispatches what is waiting for the main thread right now.
void PumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

class TCallLog {
public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> guard(FLock);
    return FEntries;
  }
  size_t Count() { return Entries().size(); }
  std::function<void()> Call(const std::string& entry) {
    return [this, entry] { Add(entry); };
  }
  void MethodCall() { Add("method"); }

private:
  std::mutex FLock;
  std::vector<std::string> FEntries;
};

using TEntries = std::vector<std::string>;

}  // namespace

TEST(KelpThreading, MainThreadRunOnTheMainThread) {
  TCallLog log;
  TKelpMainThread::RunProc(log.Call("blocking"), true);
  EXPECT_EQ(TEntries{"blocking"}, log.Entries());
  TKelpMainThread::QueueProc(log.Call("queued"), nullptr);
  EXPECT_EQ(1u, log.Count());  // only the posted message runs it
  PumpUntil([&] { return log.Count() == 2; });
  EXPECT_EQ((TEntries{"blocking", "queued"}), log.Entries());
  TKelpMainThread::Run(nullptr, true);
  TKelpMainThread::Run(nullptr, false);
}

TEST(KelpThreading, MainThreadCallsQueuedFromAWorkerRunInOrder) {
  TCallLog log;
  OnWorker([&] {
    for (const char* name : {"first", "second", "third"})
      TKelpMainThread::QueueProc(log.Call(name), nullptr);
  });
  PumpUntil([&] { return log.Count() == 3; });
  EXPECT_EQ((TEntries{"first", "second", "third"}), log.Entries());
}

TEST(KelpThreading, MainThreadCallQueuedByARunningCallRunsInTheSamePass) {
  TCallLog log;
  TKelpMainThread::QueueProc(
      [&] {
        log.Add("outer");
        TKelpMainThread::QueueProc(log.Call("nested"), nullptr);
      },
      nullptr);
  TKelpMainThread::QueueProc(log.Call("waiting"), nullptr);
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ((TEntries{"outer", "waiting", "nested"}), log.Entries());
  PumpPending();  // the posted messages find the queue empty
  EXPECT_EQ(3u, log.Count());
}

TEST(KelpThreading, MainThreadRemoveQueuedEventsDropsOnlyItsSendersCalls) {
  TCallLog log;
  int x = 0, y = 0;
  auto token = std::make_shared<int>(0);
  TKelpMainThread::QueueProc(
      [&] {
        log.Add("x running");
        // Withdrawing its own sender's calls does not stop the one that runs.
        TKelpMainThread::RemoveQueuedEvents(&x);
        log.Add("x still running");
      },
      &x);
  TKelpMainThread::QueueProc([&log, token] { log.Add("x second"); }, &x);
  TKelpMainThread::QueueProc(log.Call("y"), &y);
  TKelpMainThread::QueueProc(log.Call("none"), nullptr);
  TKelpMainThread::QueueProc([&log, token] { log.Add("x third"); }, &x);
  EXPECT_EQ(3, token.use_count());
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ((TEntries{"x running", "x still running", "y", "none"}), log.Entries());
  EXPECT_EQ(1, token.use_count());  // the withdrawn records were freed with their closures

  TKelpMainThread::QueueProc(log.Call("y again"), &y);
  TKelpMainThread::QueueProc(log.Call("none again"), nullptr);
  TKelpMainThread::RemoveQueuedEvents(nullptr);
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ("y again", log.Entries().back());
  PumpPending();
}

TEST(KelpThreading, MainThreadQueuedFailureIsLoggedAndTheNextCallRuns) {
  TTempDir dir;
  kpSetLogFileName(dir.File(L"app.log"));
  TCallLog log;
  TKelpMainThread::QueueProc([] { throw EInvalidOperation(L"bar"); }, nullptr);
  TKelpMainThread::QueueProc(log.Call("next"), nullptr);
  TKelpMainThread::ProcessQueue();
  // A blocking call's failure reaches no caller either.
  TKelpMainThread::Synchronize([] { throw EConvertError(L"sync"); });
  OnWorker([] { TKelpMainThread::Synchronize([] { throw EConvertError(L"worker"); }); });
  kpSetLogFileName(L"");
  PumpPending();
  EXPECT_EQ(TEntries{"next"}, log.Entries());
  std::string text = dir.ReadFile(L"app.log");
  EXPECT_NE(std::string::npos, text.find("\tE/App:\tTKelpMainThread: [EInvalidOperation] bar\r\n"));
  EXPECT_NE(std::string::npos, text.find("\tE/App:\tTKelpMainThread: [EConvertError] sync\r\n"));
  EXPECT_NE(std::string::npos, text.find("\tE/App:\tTKelpMainThread: [EConvertError] worker\r\n"));
}

// Failures outside the platform's exception classes: logged with their text at the call, raised
// again in a caller that waits, and no queued call behind them is held up.
TEST(KelpThreading, MainThreadFailuresOfAnyKindAreLoggedAndTheQueueGoesOn) {
  TTempDir dir;
  kpSetLogFileName(dir.File(L"app.log"));
  TCallLog log;
  TKelpMainThread::QueueProc([] { throw std::bad_alloc(); }, nullptr);
  TKelpMainThread::QueueProc(log.Call("after bad_alloc"), nullptr);
  TKelpMainThread::QueueProc([] { throw std::runtime_error("plain"); }, nullptr);
  TKelpMainThread::QueueProc(log.Call("after runtime_error"), nullptr);
  // The sync event wakes this wait, whose hook drains the queue: nothing of it reaches the wait.
  TKelpEvent done;
  std::string workerCaught;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TThread::Synchronize([] {});
    try {
      TKelpMainThread::Synchronize([] { throw std::length_error("sent"); });
    } catch (const std::length_error& e) {
      workerCaught = e.what();
    }
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_EQ(wrSignaled, kpWaitForObject(done.Handle(), HangGuard));
  worker->WaitFor();
  EXPECT_THROW(TKelpMainThread::Synchronize([] { throw std::bad_alloc(); }), std::bad_alloc);
  kpSetLogFileName(L"");
  PumpPending();
  EXPECT_EQ((TEntries{"after bad_alloc", "after runtime_error"}), log.Entries());
  EXPECT_EQ("sent", workerCaught);
  std::string text = dir.ReadFile(L"app.log");
  for (const char* line : {"\tE/App:\tTKelpMainThread: [std::bad_alloc] std::bad_alloc\r\n",
                           "\tE/App:\tTKelpMainThread: [std::runtime_error] plain\r\n",
                           "\tE/App:\tTKelpMainThread: [std::length_error] sent\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::string::npos, text.find(line));
  }
}

// A worker that reports per file queues a call per file: they share one wake message, so the
// main thread's message queue never fills, and none is lost.
TEST(KelpThreading, MainThreadManyQueuedCallsShareOneWakeMessage) {
  PumpPending();
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"TKelpMainThread", nullptr);
  ASSERT_NE(nullptr, window);
  const int Calls = 20000;
  std::vector<int> order;
  TOwned<TWorker> worker(New<TWorker>([&] {
    for (int i = 0; i < Calls; ++i)
      TKelpMainThread::QueueProc([&order, i] { order.push_back(i); }, nullptr);
  }));
  worker->Start();
  // A plain wait: the calls and their wake messages stay queued for the count below.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), HangGuard));
  int wakes = 0;
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
    ++wakes;
    DispatchMessageW(&message);
  }
  EXPECT_EQ(1, wakes);
  ASSERT_EQ(static_cast<size_t>(Calls), order.size());
  for (int i = 0; i < Calls; ++i)
    if (order[i] != i)
      FAIL() << "call " << order[i] << " ran at place " << i;
  worker->WaitFor();
}

TEST(KelpThreading, MainThreadDeadlockExceptionPassesWhenRunDirectly) {
  EXPECT_THROW(TKelpMainThread::Synchronize([] { throw EKelpDeadlockException(L"x"); }), EKelpDeadlockException);
  TCallLog log;
  TKelpMainThread::QueueProc([] { throw EKelpDeadlockException(L"x"); }, nullptr);
  TKelpMainThread::QueueProc(log.Call("behind"), nullptr);
  EXPECT_THROW(TKelpMainThread::CheckSynchronize(), EKelpDeadlockException);
  EXPECT_EQ(0u, log.Count());
  // The call behind it runs at the next wake.
  PumpUntil([&] { return log.Count() == 1; });
  EXPECT_EQ(TEntries{"behind"}, log.Entries());
}

TEST(KelpThreading, MainThreadRecordRunsMethodBeforeProc) {
  TCallLog log;
  auto* record = new TKelpMainThread::TSynchronizeRecord{
      TKelpMainThread::TMethod::Bind<&TCallLog::MethodCall>(&log), log.Call("proc"), nullptr};
  TKelpMainThread::Run(record, true);
  EXPECT_EQ((TEntries{"method", "proc"}), log.Entries());
}

TEST(KelpThreading, MainThreadWorkerSynchronizeRunsDuringAMainThreadWait) {
  TKelpEvent done;
  DWORD ranOn = 0;
  TCallLog log;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TKelpMainThread::QueueProc(log.Call("queued"), nullptr);
    TKelpMainThread::Synchronize([&] { ranOn = GetCurrentThreadId(); });
    // The platform's sync event wakes the wait, whose hook also drains the queue.
    TThread::Synchronize([] {});
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_EQ(wrSignaled, kpWaitForObject(done.Handle(), HangGuard));
  EXPECT_EQ(GetCurrentThreadId(), ranOn);
  EXPECT_EQ(TEntries{"queued"}, log.Entries());
  worker->WaitFor();
  PumpPending();
}

// One wait serves the main thread: a thread's WaitFor drains the main-thread queue as soon as the
// sync event wakes it, as kpWaitForObject does.
TEST(KelpThreading, MainThreadThreadWaitForServesTheQueueLikeEveryWait) {
  TCallLog log;
  TOwned<TWorker> worker(New<TWorker>([&] {
    TKelpMainThread::QueueProc(log.Call("queued"), nullptr);
    TThread::Synchronize([] {});
  }));
  worker->Start();
  worker->WaitFor();
  EXPECT_EQ(TEntries{"queued"}, log.Entries());
  PumpPending();
}

TEST(KelpThreading, MainThreadIgnoresAForgedRecordPointer) {
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"TKelpMainThread", nullptr);
  ASSERT_NE(nullptr, window);
  UINT message = RegisterWindowMessageW(L"TKelpMainThread");
  bool ran = false;
  // Not allocated by the queue: running or freeing it would show as a call or a crash.
  TKelpMainThread::TSynchronizeRecord forged{nullptr, [&] { ran = true; }, nullptr};
  TKelpEvent done;
  TOwned<TWorker> worker(New<TWorker>([&] {
    SendMessageW(window, message, 0, reinterpret_cast<LPARAM>(&forged));
    SetEvent(done.Handle());
  }));
  worker->Start();
  EXPECT_EQ(wrSignaled, kpWaitForObject(done.Handle(), HangGuard));
  PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(&forged));
  PumpPending();
  SendMessageW(window, message, 0, reinterpret_cast<LPARAM>(&forged));
  EXPECT_FALSE(ran);
  worker->WaitFor();
}

TEST(KelpThreading, MainThreadCheckSynchronizeOffTheMainThreadIsRefused) {
  std::wstring error;
  OnWorker([&] {
    try {
      TKelpMainThread::CheckSynchronize();
    } catch (const EInvalidArgument& e) {
      error = e.Message();
    }
  });
  EXPECT_EQ(L"TKelpMainThread", error);
}

TEST(KelpThreading, RunMethodModes) {
  TCallLog log;
  auto method = TKelpMainThread::TMethod::Bind<&TCallLog::MethodCall>(&log);
  kpRunMethod(nullptr, 0);
  kpRunMethod(method, 0);
  EXPECT_EQ(1u, log.Count());
  kpRunMethod(method, 1);  // blocking, on the main thread: at once
  EXPECT_EQ(2u, log.Count());
  kpRunMethod(method, 2);
  // Queued without a sender, so no object's withdrawal reaches it.
  TKelpMainThread::RemoveQueuedEvents(&log);
  EXPECT_EQ(2u, log.Count());
  PumpUntil([&] { return log.Count() == 3; });
  EXPECT_EQ(3u, log.Count());
}
