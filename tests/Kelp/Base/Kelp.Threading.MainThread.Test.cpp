#include "Kelp.Threading.MainThread.h"

#include "Kelp.Utils.Logger.h"
#include "TestSupport.h"
#include "WorkerThreads.h"

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Dispatches the main thread's messages until Done holds (or the hang guard passes).
void PumpUntil(const std::function<bool()>& done) {
  DWORD start = TKelpThread::GetTickCount();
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

TEST(KelpThreadingMainThread, RunOnTheMainThread) {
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

TEST(KelpThreadingMainThread, CallsQueuedFromAWorkerRunInOrder) {
  TCallLog log;
  OnWorker([&] {
    for (const char* name : {"first", "second", "third"})
      TKelpMainThread::QueueProc(log.Call(name), nullptr);
  });
  PumpUntil([&] { return log.Count() == 3; });
  EXPECT_EQ((TEntries{"first", "second", "third"}), log.Entries());
}

TEST(KelpThreadingMainThread, CallQueuedByARunningCallRunsInTheSamePass) {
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

TEST(KelpThreadingMainThread, RemoveQueuedEventsDropsOnlyItsSendersCalls) {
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

TEST(KelpThreadingMainThread, QueuedFailureIsLoggedAndTheNextCallRuns) {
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
TEST(KelpThreadingMainThread, FailuresOfAnyKindAreLoggedAndTheQueueGoesOn) {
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
TEST(KelpThreadingMainThread, ManyQueuedCallsShareOneWakeMessage) {
  PumpPending();
  HWND window = FindOwnMessageWindow(L"TKelpMainThread");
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
  EXPECT_EQ(1, DispatchWaitingMessages(window));
  ExpectRanInOrder(order, Calls);
  worker->WaitFor();
}

TEST(KelpThreadingMainThread, DeadlockExceptionPassesWhenRunDirectly) {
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

TEST(KelpThreadingMainThread, RecordRunsMethodBeforeProc) {
  TCallLog log;
  auto* record = new TKelpMainThread::TSynchronizeRecord{
      TKelpMainThread::TMethod::Bind<&TCallLog::MethodCall>(&log), log.Call("proc"), nullptr};
  TKelpMainThread::Run(record, true);
  EXPECT_EQ((TEntries{"method", "proc"}), log.Entries());
}

TEST(KelpThreadingMainThread, WorkerSynchronizeRunsDuringAMainThreadWait) {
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
TEST(KelpThreadingMainThread, ThreadWaitForServesTheQueueLikeEveryWait) {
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

TEST(KelpThreadingMainThread, IgnoresAForgedRecordPointer) {
  HWND window = FindOwnMessageWindow(L"TKelpMainThread");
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

TEST(KelpThreadingMainThread, CheckSynchronizeOffTheMainThreadIsRefused) {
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

TEST(KelpThreadingMainThread, RunMethodModes) {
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
