#include "Platform.Threads.h"

#include "TestSupport.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Long enough never to fire on a sound run; only there so a fault fails instead of hanging.
const DWORD HangGuard = 30000;

// A thread whose work is a closure, freed by the test.
class TTestThread : public TThread {
  PLATFORM_CLASS(TTestThread, TThread)
public:
  explicit TTestThread(std::function<void(TTestThread&)> work) : TThread(true), FWork(std::move(work)) {}
  using TThread::SetReturnValue;
  std::atomic<bool> Executed{false};

protected:
  void Execute() override {
    Executed = true;
    FWork(*this);
  }

private:
  std::function<void(TTestThread&)> FWork;
};

// Leaves nothing of an earlier test in the queue and the sync event reset.
void DrainSyncQueue() {
  CheckSynchronize();
}

TEST(PlatformThreads, StartRecordedTheMainThreadAndTheEvent) {
  EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
  EXPECT_NE(nullptr, SyncEvent());
}

TEST(PlatformThreads, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(PlatformThreads, QueuedCallsRunInOrderOnlyWhenTheQueueIsServed) {
  DrainSyncQueue();
  std::vector<int> order;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) {
    for (int i = 1; i <= 3; ++i)
      TThread::Queue([&order, i] { order.push_back(i); });
  }));
  worker->Start();
  // A plain wait serves nothing: the calls must still be queued afterwards.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), HangGuard));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(SyncEvent(), 0));
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(SyncEvent(), 0));
  EXPECT_FALSE(CheckSynchronize());
}

TEST(PlatformThreads, ForceQueueOnTheMainThreadWaitsForTheQueue) {
  DrainSyncQueue();
  std::vector<int> order;
  TThread::Queue([&] { order.push_back(1); });  // runs at once on the main thread
  TThread::ForceQueue([&] { order.push_back(2); });
  EXPECT_EQ((std::vector<int>{1}), order);
  CheckSynchronize();
  EXPECT_EQ((std::vector<int>{1, 2}), order);
}

TEST(PlatformThreads, CallsQueuedByARunningCallRunInTheSamePass) {
  DrainSyncQueue();
  std::vector<int> order;
  TThread::ForceQueue([&] {
    order.push_back(1);
    TThread::ForceQueue([&] { order.push_back(3); });
  });
  TThread::ForceQueue([&] { order.push_back(2); });
  CheckSynchronize();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

TEST(PlatformThreads, RemoveQueuedEventsDropsOnlyThatKey) {
  DrainSyncQueue();
  int keyA = 0, keyB = 0;
  std::vector<int> order;
  TThread::ForceQueue([&] { order.push_back(1); }, &keyA);
  TThread::ForceQueue([&] { order.push_back(2); }, &keyB);
  TThread::ForceQueue([&] { order.push_back(3); }, &keyA);
  TThread::RemoveQueuedEvents(&keyA);
  CheckSynchronize();
  EXPECT_EQ((std::vector<int>{2}), order);
}

TEST(PlatformThreads, QueuedExceptionGoesToTheApplicationHandler) {
  DrainSyncQueue();
  static std::wstring handled;
  handled.clear();
  TApplicationExceptionHandler saved = ApplicationHandleException;
  ApplicationHandleException = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      handled = e.Message();
    }
  };
  bool nextRan = false;
  TThread::ForceQueue([] { throw EAbort(L"queued failure"); });
  TThread::ForceQueue([&] { nextRan = true; });
  CheckSynchronize();
  ApplicationHandleException = saved;
  EXPECT_EQ(L"queued failure", handled);
  EXPECT_TRUE(nextRan);
}

TEST(PlatformThreads, SynchronizedExceptionReachesTheWorker) {
  std::wstring caught;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) {
    try {
      TThread::Synchronize([] { throw EAbort(L"sync failure"); });
    } catch (const EAbort& e) {
      caught = e.Message();
    }
  }));
  worker->Start();
  worker->WaitFor();
  EXPECT_EQ(L"sync failure", caught);
}

TEST(PlatformThreads, MainThreadWaitForServesSynchronize) {
  DWORD ranOn = 0;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread& self) {
    TThread::Synchronize([&] { ranOn = GetCurrentThreadId(); });
    self.SetReturnValue(42);
  }));
  worker->Start();
  EXPECT_EQ(42, worker->WaitFor());
  EXPECT_EQ(MainThreadID(), ranOn);
}

TEST(PlatformThreads, WaitForDeliversMessagesSentFromTheWorker) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  std::atomic<bool> answered{false};
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) {
    SendMessageW(window, WM_NULL, 0, 0);
    answered = true;
  }));
  worker->Start();
  worker->WaitFor();
  EXPECT_TRUE(answered);
  DestroyWindow(window);
}

TEST(PlatformThreads, FreeingAThreadBlockedInSynchronizeReturns) {
  DrainSyncQueue();
  bool ran = false;
  TTestThread* worker = New<TTestThread>([&](TTestThread&) { TThread::Synchronize([&] { ran = true; }); });
  worker->Start();
  // The event is set once the worker's call is queued, so the free below meets it blocked.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(SyncEvent(), HangGuard));
  kpFree(worker);
  EXPECT_TRUE(ran);
}

TEST(PlatformThreads, TerminateBeforeStartEndsWithoutExecute) {
  TOwned<TTestThread> worker(New<TTestThread>([](TTestThread&) {}));
  worker->Terminate();
  EXPECT_TRUE(worker->Terminated());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), HangGuard));
  EXPECT_FALSE(worker->Executed);
  EXPECT_THROW_MSG(worker->Start(), EInvalidOperation, L"Cannot call Start on a running or terminated thread");
}

TEST(PlatformThreads, FreeingANeverStartedThreadSkipsExecute) {
  std::atomic<bool> worked{false};
  TTestThread* worker = New<TTestThread>([&](TTestThread&) { worked = true; });
  kpFree(worker);  // must return: the thread is resumed only to end
  EXPECT_FALSE(worked);
}

TEST(PlatformThreads, StartTwiceIsRefused) {
  TOwned<TTestThread> worker(New<TTestThread>([](TTestThread&) {}));
  worker->Start();
  EXPECT_THROW_MSG(worker->Start(), EInvalidOperation, L"Cannot call Start on a running or terminated thread");
  worker->WaitFor();
  EXPECT_TRUE(worker->Finished());
}

TEST(PlatformThreads, ExceptionOfExecuteIsKept) {
  TOwned<TTestThread> worker(New<TTestThread>([](TTestThread&) { throw EAbort(L"fatal"); }));
  worker->Start();
  worker->WaitFor();
  ASSERT_TRUE(worker->FatalException());
  EXPECT_THROW_MSG(std::rethrow_exception(worker->FatalException()), EAbort, L"fatal");
}

TEST(PlatformThreads, AnonymousThreadFreesItself) {
  static HANDLE destroyed;
  destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct TWatch {
    ~TWatch() { SetEvent(destroyed); }
  };
  auto watch = std::make_shared<TWatch>();
  std::atomic<int> runs{0};
  TThread* thread = TThread::CreateAnonymousThread([&runs, watch] { ++runs; });
  watch.reset();  // the thread's closure holds the last reference now
  EXPECT_TRUE(thread->FreeOnTerminate());
  EXPECT_THROW_MSG(thread->WaitFor(), EInvalidOperation, L"Cannot call WaitFor on a thread that was never started");
  thread->Start();
  // Freeing the thread releases its closure, and with it the last reference to the watch.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(destroyed, HangGuard));
  EXPECT_EQ(1, runs);
  CloseHandle(destroyed);
}

TEST(PlatformThreads, CheckSynchronizeOffTheMainThreadRaises) {
  bool raised = false;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) {
    try {
      CheckSynchronize();
    } catch (const EInvalidOperation&) {
      raised = true;
    }
  }));
  worker->Start();
  worker->WaitFor();
  EXPECT_TRUE(raised);
}

// ---- Threads that lose their object ----

class TThrowingThread : public TThread {
  PLATFORM_CLASS(TThrowingThread, TThread)
public:
  TThrowingThread() : TThread(true) { throw EAbort(L"constructor"); }

protected:
  void Execute() override {}
};

TEST(PlatformThreads, AThrowingConstructorLeavesNoSystemThread) {
  int before = ProcessThreadCount();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 50; ++i)
    EXPECT_THROW_MSG(New<TThrowingThread>(), EAbort, L"constructor");
  EXPECT_LE(ProcessThreadCount(), before);
}

std::atomic<bool> GLoopEntered{false};
std::atomic<bool> GLoopEnded{false};

// Runs until terminated, touching nothing but the base class.
class TLoopThread : public TThread {
  PLATFORM_CLASS(TLoopThread, TThread)
public:
  TLoopThread() : TThread(true) {}

  // Starts the thread and returns once its Execute runs.
  void StartAndEnter() {
    GLoopEntered = false;
    GLoopEnded = false;
    Start();
    while (!GLoopEntered)
      Sleep(1);
  }

protected:
  void Execute() override {
    GLoopEntered = true;
    while (!Terminated())
      Sleep(1);
    GLoopEnded = true;
  }
};

TEST(PlatformThreads, AThreadDestroyedWithoutFreeIsEndedAndReported) {
  THangGuard hang;
  TReportedErrors reported;
  const std::wstring misuse = L"A running thread was destroyed without kpFree; it is waited for";
  {
    TLoopThread onTheStack;
    onTheStack.StartAndEnter();
  }
  EXPECT_TRUE(GLoopEnded);
  auto* deleted = new TLoopThread();
  deleted->StartAndEnter();
  delete deleted;
  EXPECT_TRUE(GLoopEnded);
  EXPECT_EQ((std::vector<std::wstring>{misuse, misuse}), TReportedErrors::Messages());
  // One that never ran is ended without a report.
  int before = ProcessThreadCount();
  delete new TLoopThread();
  EXPECT_LE(ProcessThreadCount(), before);
  EXPECT_EQ(2u, TReportedErrors::Messages().size());
}

// ---- One wait, one wake ----

TEST(PlatformThreads, WaitForServesThroughTheCheckSynchronizeHook) {
  static int hookRuns;
  hookRuns = 0;
  TCheckSynchronizeHook saved = CheckSynchronizeHook;
  CheckSynchronizeHook = [] {
    ++hookRuns;
    CheckSynchronize(0);
  };
  bool ran = false;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) { TThread::Synchronize([&] { ran = true; }); }));
  worker->Start();
  worker->WaitFor();
  CheckSynchronizeHook = saved;
  EXPECT_TRUE(ran);
  EXPECT_GE(hookRuns, 1);
}

TEST(PlatformThreads, ManyQueuedCallsShareOneWakeMessage) {
  DrainSyncQueue();
  HWND wake = FindOwnMessageWindow(L"TPlatformSyncWindow");
  ASSERT_NE(nullptr, wake);
  DispatchWaitingMessages(wake);
  const int Calls = 20000;
  std::vector<int> order;
  TOwned<TTestThread> worker(New<TTestThread>([&](TTestThread&) {
    for (int i = 0; i < Calls; ++i)
      TThread::Queue([&order, i] { order.push_back(i); });
  }));
  worker->Start();
  // A plain wait: the calls and their wake messages stay queued for the count below.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), HangGuard));
  EXPECT_EQ(1, DispatchWaitingMessages(wake));
  ExpectRanInOrder(order, Calls);
}

// ---- Stopping ----

// Workers waiting in Synchronize when the layer stops are woken by the stop and call again at once,
// while it is still under way: every call, waiting, pushed meanwhile or made afterwards, is
// refused, and every worker ends.
TEST(PlatformThreads, SynchronizeAroundTheStopAlwaysReturns) {
  THangGuard hang;
  const int Workers = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> waiting{0};
    std::vector<TOwned<TTestThread>> workers;
    for (int i = 0; i < Workers; ++i) {
      workers.push_back(TOwned<TTestThread>(New<TTestThread>([&](TTestThread&) {
        ++waiting;
        for (int refusals = 0; refusals < 3;) {
          try {
            TThread::Synchronize([] {});
          } catch (const EInvalidOperation&) {
            ++refusals;
          }
        }
      })));
      workers.back()->Start();
    }
    while (waiting < Workers)
      Sleep(1);
    Sleep(20);  // let every worker reach its wait in the queue
    kpStopPlatformThreads();
    for (auto& worker : workers)
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->Handle(), INFINITE));
    workers.clear();
    kpStartPlatformThreads();
  }
  EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
}

TEST(PlatformThreads, ProcessorCountAndCPUUsage) {
  EXPECT_GE(TThread::ProcessorCount(), 1);
  TSystemTimes times;
  ASSERT_TRUE(TThread::GetSystemTimes(times));
  EXPECT_GE(times.KernelTime, times.IdleTime);
  const TSystemTimes start = times;
  // This thread keeps one processor busy, so the busy share since Start cannot be 0.
  volatile uint64_t spin = 0;
  for (DWORD begin = GetTickCount(); GetTickCount() - begin < 200;)
    spin = spin + 1;
  int usage = TThread::GetCPUUsage(times);
  EXPECT_GT(usage, 0);
  EXPECT_LE(usage, 100);
  // Previous moved on to the present.
  EXPECT_GT(times.UserTime + times.KernelTime, start.UserTime + start.KernelTime);
}

}  // namespace
