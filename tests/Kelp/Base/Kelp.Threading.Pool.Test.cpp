/*
 * Runs closure-based tasks through the task dispatcher and through task groups, and checks limits,
 * cancelling, completion, failures and lifetime. Many tests park tasks on a gate event, so that
 * the active and pending counts stand still while they are read, then open the gate and wait until
 * the dispatcher has drained. The closures hold references to locals of the test, so a task must
 * have ended before those locals go out of scope. Waits made on the main thread have to keep
 * serving calls from the workers, or both sides would block.
 */
#include "Kelp.Threading.Pool.h"

#include "Kelp.Utils.Logger.h"
#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const DWORD kPoolHangGuard = 30000;  // never reached on a sound run

// A task whose work is a closure; it counts its frees.
class TProbeTask : public TKelpTask {
  PLATFORM_CLASS(TProbeTask, TKelpTask)
public:
  using TWork = std::function<void(TProbeTask& task)>;
  // The counter may be null. One that is given must outlive the task, because the destructor
  // writes to it, possibly on a worker thread.
  TProbeTask(TWork work, std::atomic<int>* freed = nullptr, int priority = kpTaskPriorityNormal)
      : FWork(std::move(work)), FFreed(freed), FPriority(priority) {}
  ~TProbeTask() override {
    if (FFreed != nullptr)
      ++*FFreed;
  }
  int GetPriority() const override { return FPriority; }

protected:
  // Hands the closure its own task, so that the work can ask for Canceled or ThreadID.
  void Execute() override { FWork(*this); }

private:
  TWork FWork;
  std::atomic<int>* FFreed;
  int FPriority;
};

// Counts completions; bound as a task's OnComplete.
class TCompletions {
public:
  std::atomic<int> Count{0};
  // Bound by address, so the object has to stay alive until the last task bound to it has
  // completed.
  void Done() { ++Count; }
  TKelpMainThread::TMethod Method() { return TKelpMainThread::TMethod::Bind<&TCompletions::Done>(this); }
};

// The order in which tasks reached a point, from any thread.
class TOrder {
public:
  void Add(int value) {
    std::lock_guard<std::mutex> guard(FLock);
    FValues.push_back(value);
  }
  // Returns a copy made under the lock, so the result can be compared while tasks may still be
  // adding.
  std::vector<int> Values() {
    std::lock_guard<std::mutex> guard(FLock);
    return FValues;
  }

private:
  std::mutex FLock;
  std::vector<int> FValues;
};

// A task held until the gate opens.
TProbeTask* GatedTask(TKelpEvent& gate, std::atomic<int>* freed = nullptr) {
  // The closure never looks at Canceled: cancelling a running gated task does not end it, and a
  // waiting cancel needs the gate opened first. The time limit ends the task even if a failed test
  // never opens the gate.
  return New<TProbeTask>([&gate](TProbeTask&) { gate.WaitFor(kPoolHangGuard); }, freed);
}

TProbeTask* RecordingTask(TOrder& order, int value, TKelpEvent* done = nullptr) {
  return New<TProbeTask>([&order, value, done](TProbeTask&) {
    // Recorded before the event is set, so whoever waits for the event finds the value in the
    // list.
    order.Add(value);
    if (done != nullptr)
      SetEvent(done->Handle());
  });
}

TEST(KelpThreadingPool, ALimitOfOneKeepsTheOthersPendingAndStartsThemInArrivalOrder) {
  TKelpTaskDispatcher dispatcher;
  dispatcher.SetMaxActiveTasks(1);
  TKelpEvent gate;
  TKelpEvent lastDone;
  TOrder order;
  dispatcher.Run(GatedTask(gate), nullptr, 0);
  // Only the last task signals. With one slot and arrival order, the end of 3 implies that 1 and 2
  // have run.
  for (int value : {1, 2, 3})
    dispatcher.Run(RecordingTask(order, value, value == 3 ? &lastDone : nullptr), nullptr, 0);
  // The gated task holds the single slot, so these numbers cannot change before the gate opens:
  // four tasks given, one active, three pending.
  EXPECT_EQ(1, dispatcher.ActiveCount());
  EXPECT_EQ(3, dispatcher.PendingCount());
  EXPECT_EQ(L"Active: 1 (Pending: 3)", dispatcher.ToString());
  EXPECT_TRUE(order.Values().empty());

  SetEvent(gate.Handle());
  ASSERT_TRUE(lastDone.WaitForSafe(kPoolHangGuard));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order.Values());
  // The event is set from inside the last task, which may still count as active at that moment.
  // Waiting here makes the zero below certain.
  dispatcher.CancelAll(true);
  EXPECT_EQ(L"Active: 0", dispatcher.ToString());
}

TEST(KelpThreadingPool, RaisingTheLimitStartsPendingTasksUpToIt) {
  TKelpTaskDispatcher dispatcher;
  // A limit of zero would let nothing start; it is raised to one.
  dispatcher.SetMaxActiveTasks(0);
  EXPECT_EQ(1, dispatcher.MaxActiveTasks());
  TKelpEvent gate;
  for (int i = 0; i < 4; ++i)
    dispatcher.Run(GatedTask(gate), nullptr, 0);
  // One task runs and three wait. The new limit starts two of them at once, without any running
  // task having to end first, which leaves one pending.
  dispatcher.SetMaxActiveTasks(3);
  EXPECT_EQ(3, dispatcher.ActiveCount());
  EXPECT_EQ(1, dispatcher.PendingCount());
  // The gate has to open before the waiting cancel, since the gated tasks ignore their cancel
  // flag. Whether the fourth task still runs or is cancelled makes no difference here.
  SetEvent(gate.Handle());
  dispatcher.CancelAll(true);
}

TEST(KelpThreadingPool, ACancelledPendingTaskNeverRunsAndCompletesOnce) {
  TKelpTaskDispatcher dispatcher;
  dispatcher.SetMaxActiveTasks(1);
  TKelpEvent gate;
  std::atomic<int> runs{0};
  std::atomic<int> freed{0};
  TCompletions completions;
  dispatcher.Run(GatedTask(gate), nullptr, 0);
  TObjHandle pending = dispatcher.Run(New<TProbeTask>([&](TProbeTask&) { ++runs; }, &freed), completions.Method(), 0);

  // The gate is still closed and the only slot taken, so this returns only because the cancel
  // itself completes and frees the pending task, without waiting for a turn.
  EXPECT_EQ(wrSignaled, dispatcher.CancelAndWait(pending, INFINITE));
  EXPECT_EQ(1, completions.Count.load());
  EXPECT_EQ(1, freed.load());
  EXPECT_EQ(0, dispatcher.PendingCount());
  EXPECT_EQ(wrAbandoned, dispatcher.CancelAndWait(pending, INFINITE));  // gone: no task of it
  // Cancel treats a task that is already gone as success, where CancelAndWait tells it apart as
  // abandoned.
  EXPECT_TRUE(dispatcher.Cancel(pending, true));
  // Handle zero stands for no task, and waiting for it succeeds at once.
  EXPECT_EQ(wrSignaled, dispatcher.CancelAndWait(0, INFINITE));

  SetEvent(gate.Handle());
  dispatcher.CancelAll(true);
  // Checked again after the dispatcher has drained: a task left in the queue would have started
  // once the slot came free, and a second completion would show as 2.
  EXPECT_EQ(0, runs.load());
  EXPECT_EQ(1, completions.Count.load());
}

TEST(KelpThreadingPool, CancellingARunningTaskFlagsItAndWaitsWhileServingTheMainThread) {
  TKelpTaskDispatcher dispatcher;
  TCompletions completions;
  TKelpEvent started;
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> synchronized{false};
  DWORD mainThread = GetCurrentThreadId();
  TObjHandle handle = dispatcher.Run(New<TProbeTask>([&](TProbeTask& task) {
                                       SetEvent(started.Handle());
                                       // Ends only through the cancel flag, so the task cannot
                                       // finish before the test cancels it.
                                       while (!task.Canceled())
                                         Sleep(1);
                                       sawCancel = true;
                                       // A blocking call onto the main thread, which waits for this task.
                                       TKelpMainThread::Synchronize([&] { synchronized = GetCurrentThreadId() == mainThread; });
                                     }),
                                     completions.Method(), 1);
  // Makes sure that the cancel meets a running task. One cancelled while pending would never set
  // sawCancel.
  ASSERT_TRUE(started.WaitFor(kPoolHangGuard));

  // The task blocks in Synchronize until the main thread answers, while the main thread waits here
  // for the task. A wait that did not serve such calls would never return.
  EXPECT_EQ(wrSignaled, dispatcher.CancelAndWait(handle, INFINITE));
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(synchronized);
  EXPECT_EQ(1, completions.Count.load());  // completed on the main thread before the event was set
  EXPECT_EQ(0, dispatcher.ActiveCount());
}

TEST(KelpThreadingPool, CancelWithoutWaitingIsFalseOnlyOnTheMainThread) {
  TKelpTaskDispatcher dispatcher;
  TKelpEvent gate;
  TObjHandle handle = dispatcher.Run(GatedTask(gate), nullptr, 0);
  // The gate is closed, so the task is still there and the same handle can be tried again from
  // another thread below.
  EXPECT_FALSE(dispatcher.Cancel(handle, false));  // a zero main-thread wait is a misuse
  bool offMain = false;
  std::thread worker([&] { offMain = dispatcher.Cancel(handle, false); });
  // The join also makes the plain bool readable here without an atomic.
  worker.join();
  EXPECT_TRUE(offMain);
  SetEvent(gate.Handle());
  EXPECT_TRUE(dispatcher.Cancel(handle, true));
}

TEST(KelpThreadingPool, TheMonitorFollowsTheProcessorUsageOnlyEveryTenSamples) {
  TKelpTaskDispatcher dispatcher;
  // Exactly ten samples must make a decision, so they have to come from this test alone. Samples
  // added by hand move the limit even with the monitor off.
  dispatcher.SetUseCpuUsageMonitor(false);
  dispatcher.SetMaxActiveTasks(1);
  TKelpEvent gate;
  // With a limit of one this gives one active and two pending tasks, which the two raises below
  // use up one at a time.
  for (int i = 0; i < 3; ++i)
    dispatcher.Run(GatedTask(gate), nullptr, 0);
  // Feeds equal values, so the average of ten samples is the percentage itself.
  auto samples = [&](int count, int percent) {
    for (int i = 0; i < count; ++i)
      dispatcher.AddCpuUsageSample(percent);
  };

  samples(9, 70);
  EXPECT_EQ(1, dispatcher.MaxActiveTasks());
  samples(1, 70);  // ten samples averaging 70 %: one more than run now
  EXPECT_EQ(2, dispatcher.MaxActiveTasks());
  EXPECT_EQ(2, dispatcher.ActiveCount());
  samples(9, 70);
  EXPECT_EQ(2, dispatcher.MaxActiveTasks());  // the next change needs ten new samples
  samples(1, 70);
  EXPECT_EQ(3, dispatcher.MaxActiveTasks());
  EXPECT_EQ(0, dispatcher.PendingCount());

  // The limit falls to 1 while three tasks are still held at the gate: lowering it stops nothing
  // that runs, it only keeps new tasks from starting.
  samples(10, 97);  // nothing pending: back to the base limit
  EXPECT_EQ(1, dispatcher.MaxActiveTasks());

  // Three tasks run against a limit of one, so this one stays pending and the monitor has a reason
  // to look beyond the base limit.
  dispatcher.Run(GatedTask(gate), nullptr, 0);
  samples(10, 97);  // busy with one pending: one less than the three that run
  EXPECT_EQ(2, dispatcher.MaxActiveTasks());
  samples(10, 88);  // between the thresholds: as many as run
  EXPECT_EQ(3, dispatcher.MaxActiveTasks());
  // Sets the base as well as the current limit. Three run, and 3 - 1 = 2 would be under the new
  // base of 3, so the busy samples that follow change nothing.
  dispatcher.SetMaxActiveTasks(3);
  samples(10, 97);  // one less than run would fall below the base
  EXPECT_EQ(3, dispatcher.MaxActiveTasks());
  EXPECT_EQ(1, dispatcher.PendingCount());
  SetEvent(gate.Handle());
  dispatcher.CancelAll(true);
}

TEST(KelpThreadingPool, FailuresOfAnyKindAreLoggedAndThePoolGoesOn) {
  TTempDir dir;
  kpSetLogFileName(dir.File(L"pool.log"));
  TKelpTaskDispatcher dispatcher;
  // One slot makes the tasks run one after another, so the third can only signal once both failing
  // tasks have given the slot back.
  dispatcher.SetMaxActiveTasks(1);
  TCompletions completions;
  TKelpEvent done;
  dispatcher.Run(New<TProbeTask>([](TProbeTask&) { throw EInvalidOperation(L"broken task"); }), completions.Method(), 0);
  // An int is no exception object and has neither class name nor message, which is why the second
  // log line expected below ends right after the bracket.
  dispatcher.Run(New<TProbeTask>([](TProbeTask&) { throw 42; }), completions.Method(), 0);
  dispatcher.Run(New<TProbeTask>([&](TProbeTask&) { SetEvent(done.Handle()); }), completions.Method(), 0);
  ASSERT_TRUE(done.WaitForSafe(kPoolHangGuard));
  // The third task signals from within its work; its completion is certain to be counted only
  // after this wait.
  dispatcher.CancelAll(true);
  kpSetLogFileName(L"");
  EXPECT_EQ(3, completions.Count.load());
  std::string log = dir.ReadFile(L"pool.log");
  EXPECT_NE(std::string::npos, log.find("\tE/ThreadPool:\t[EInvalidOperation] broken task\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\tE/ThreadPool:\t[unknown exception] \r\n")) << log;
}

BOOL WINAPI RefuseWorkItem(LPTHREAD_START_ROUTINE, PVOID, ULONG) {
  // The error raised by Run carries the thread's last error code, so the refusal has to set one as
  // the real function does.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

TEST(KelpThreadingPool, ATaskThePoolRefusesIsCompletedAndFreedSoNothingWaitsForIt) {
  TKelpTaskDispatcher dispatcher;
  TCompletions completions;
  std::atomic<int> freed{0};
  kpQueueUserWorkItemApi = &RefuseWorkItem;
  try {
    dispatcher.Run(New<TProbeTask>([](TProbeTask&) {}, &freed), completions.Method(), 0);
    // Reports without throwing, so the real function is put back below in this case too.
    ADD_FAILURE() << "no error raised";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), e.ErrorCode());
  }
  kpQueueUserWorkItemApi = &QueueUserWorkItem;
  // Run takes over the task even when it raises: the task is completed and freed exactly once, and
  // the caller must not free it again.
  EXPECT_EQ(1, completions.Count.load());
  EXPECT_EQ(1, freed.load());
  EXPECT_EQ(L"Active: 0", dispatcher.ToString());
  dispatcher.CancelAll(true);  // returns: nothing is left to wait for
}

TEST(KelpThreadingPool, ATaskRunsAtItsPriorityAndThePoolThreadGetsItsOwnBack) {
  TKelpTaskDispatcher dispatcher;
  // A value that no successful read returns, so a task that never ran cannot pass the check.
  int during = THREAD_PRIORITY_ERROR_RETURN;
  DWORD threadID = 0;
  TKelpEvent done;
  TObjHandle handle = dispatcher.Run(New<TProbeTask>(
                                         [&](TProbeTask& task) {
                                           during = GetThreadPriority(GetCurrentThread());
                                           threadID = task.ThreadID();
                                         },
                                         nullptr, kpTaskPriorityIdle),
                                     nullptr, 0);
  // Both variables are plain and written by the worker, so they are read only after this wait has
  // reported the end of the task.
  EXPECT_EQ(wrSignaled, dispatcher.CancelAndWait(handle, INFINITE));
  EXPECT_EQ(THREAD_PRIORITY_IDLE, during);
  // The event is set after the priority came back, while the pool keeps its thread.
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadID);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
  CloseHandle(thread);
}

// A task that takes its time to be freed, as one holding a large result would.
class TSlowlyFreedTask : public TProbeTask {
  PLATFORM_CLASS(TSlowlyFreedTask, TProbeTask)
public:
  using TProbeTask::TProbeTask;
  // This body runs before the base destructor, which does the counting. Each free is therefore
  // counted at least 150 ms after it began, and a dispatcher that went too early would leave the
  // count below 4.
  ~TSlowlyFreedTask() override { Sleep(150); }
};

TEST(KelpThreadingPool, TheDispatcherGoesOnlyAfterEveryWorkerHasLeftIt) {
  THangGuard hang;
  const int count = 4;
  std::atomic<int> freed{0};
  TCompletions completions;
  // Created on the heap so that the test picks the moment of destruction, right after the last
  // completion.
  auto* dispatcher = new TKelpTaskDispatcher;
  for (int i = 0; i < count; ++i)
    dispatcher->Run(New<TSlowlyFreedTask>([](TProbeTask&) {}, &freed), completions.Method(), 0);
  // Completed on their workers, which still have to leave the dispatcher and free their tasks.
  ASSERT_TRUE(PumpMessagesUntil([&] { return completions.Count.load() == count; }));
  delete dispatcher;
  EXPECT_EQ(count, freed.load());
}

TEST(KelpThreadingPool, HandlesAreNeverReused) {
  TOwned<TProbeTask> first(New<TProbeTask>([](TProbeTask&) {}));
  TObjHandle firstHandle = first->Handle();
  // Freed before the second task is made, so the memory may be used again. The handle still has to
  // differ, which rules out a handle taken from the address.
  first.reset();
  TOwned<TProbeTask> second(New<TProbeTask>([](TProbeTask&) {}));
  EXPECT_NE(0u, firstHandle);
  EXPECT_GT(second->Handle(), firstHandle);
}

// Counts the group's completions and where they ran.
class TGroupProbe {
public:
  int Completions = 0;
  DWORD Thread = 0;
  void Completed(TObject*) {
    ++Completions;
    Thread = GetCurrentThreadId();
  }
};

TEST(KelpThreadingPool, AnEmptyGroupCompletesInFinishOnTheCallingThread) {
  TKelpTaskGroup group;
  TGroupProbe probe;
  group.OnComplete = TNotifyEvent::Bind<&TGroupProbe::Completed>(&probe);
  group.Initialize();
  // A zero time-out only reads the state: Initialize leaves the event unsignalled until the group
  // completes.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(group.Event(), 0));
  group.Finish(false);
  EXPECT_EQ(1, probe.Completions);
  EXPECT_EQ(GetCurrentThreadId(), probe.Thread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(group.Event(), 0));
}

TEST(KelpThreadingPool, AGroupWhoseTasksEndedCompletesOnlyInFinish) {
  TKelpTaskGroup group;
  TGroupProbe probe;
  group.OnComplete = TNotifyEvent::Bind<&TGroupProbe::Completed>(&probe);
  group.Initialize();
  TKelpEvent done[2];
  // The closure captures the array element itself, not the loop variable, so it stays valid after
  // the loop has moved on.
  for (TKelpEvent& event : done)
    group.AddTask(New<TProbeTask>([&event](TProbeTask&) { SetEvent(event.Handle()); }));
  for (TKelpEvent& event : done)
    ASSERT_TRUE(event.WaitForSafe(kPoolHangGuard));
  // The group counts itself from Initialize to Finish. With two tasks the count falls from 3 to 1,
  // not to 0, so tasks that end early cannot complete a group that is still being filled.
  EXPECT_TRUE(PumpMessagesUntil([&] { return group.ActiveCount() == 1; }));
  EXPECT_EQ(0, probe.Completions);
  group.Finish(true);
  EXPECT_EQ(1, probe.Completions);
  EXPECT_EQ(0, group.ActiveCount());
}

TEST(KelpThreadingPool, AGroupWhoseFillingFailsStaysConsistent) {
  THangGuard hang;
  // A task refused while the group is filled leaves the count right: the group completes.
  TGroupProbe probe;
  // Declared after the probe and so destroyed before it. The second broken filling is still open
  // at the end of the test, and the probe has to be there for whatever the group does when it
  // goes.
  TKelpTaskGroup group;
  group.OnComplete = TNotifyEvent::Bind<&TGroupProbe::Completed>(&probe);
  group.Initialize();
  group.AddTask(New<TProbeTask>([](TProbeTask&) {}));
  EXPECT_THROW(group.AddTask(nullptr), EArgumentNilException);
  // Waits until the count reaches zero, and would never return if the refused null task had left
  // it one too high.
  group.Finish(true);
  EXPECT_EQ(1, probe.Completions);
  EXPECT_EQ(0, group.ActiveCount());

  // A filler that fails never gets to Finish: the group can still be initialized again, and freed.
  auto fill = [](TKelpTaskGroup& filled) {
    filled.Initialize();
    // The exception follows a successful AddTask, so the group is left with a task and with its
    // own count still open.
    filled.AddTask(New<TProbeTask>([](TProbeTask&) {}));
    throw EInvalidOperation(L"no more drives");
  };
  EXPECT_THROW(fill(group), EInvalidOperation);
  EXPECT_THROW(fill(group), EInvalidOperation);
  EXPECT_EQ(2, probe.Completions);  // the first broken filling, ended by the second Initialize
  TOwned<TKelpTaskGroup> freedGroup(New<TKelpTaskGroup>());
  EXPECT_THROW(fill(*freedGroup), EInvalidOperation);
  freedGroup.reset();  // returns
}

TEST(KelpThreadingPool, CancellingAGroupCompletesItsPendingTasksWithoutRunningThem) {
  TKelpTaskDispatcher& dispatcher = TKelpTaskDispatcher::Instance();
  // The dispatcher is shared with the rest of the process, so the old base limit is kept and put
  // back at the end.
  int previousLimit = dispatcher.BaseMaxActiveTasks();
  dispatcher.SetMaxActiveTasks(1);
  TKelpEvent gate;
  TObjHandle blocker = dispatcher.Run(GatedTask(gate), nullptr, 0);
  std::atomic<int> runs{0};
  TKelpTaskGroup group;
  TGroupProbe probe;
  group.OnComplete = TNotifyEvent::Bind<&TGroupProbe::Completed>(&probe);
  group.Initialize();
  for (int i = 0; i < 3; ++i)
    group.AddTask(New<TProbeTask>([&](TProbeTask&) { ++runs; }));
  // Gives up the group's own count without waiting. The three pending tasks still hold the group
  // open, so it is the cancel that completes it.
  group.Finish(false);
  group.Cancel(true);
  EXPECT_EQ(1, probe.Completions);
  EXPECT_EQ(0, runs.load());
  SetEvent(gate.Handle());
  // Waits for the blocker before its gate goes out of scope, since this dispatcher outlives the
  // test.
  EXPECT_TRUE(dispatcher.Cancel(blocker, true));
  dispatcher.SetMaxActiveTasks(previousLimit);
}

}  // namespace
