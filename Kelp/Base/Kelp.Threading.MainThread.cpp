#include "Kelp.Threading.MainThread.h"

#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Messaging.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace {

using PSynchronizeRecord = TKelpMainThread::PSynchronizeRecord;
using TRecordOwner = std::unique_ptr<TKelpMainThread::TSynchronizeRecord>;

const wchar_t MainThreadName[] = L"TKelpMainThread";

std::atomic<HWND> GMainThreadWindow{nullptr};
std::atomic<UINT> GMainThreadMessage{0};
TKelpCheckSynchronizeHook GPreviousCheckSynchronizeHook = nullptr;
// The key of the queue passes scheduled on the platform's sync queue while there is no window.
const char GProcessQueueKey = 0;

enum class TQueueState : uint8_t { NotStarted, Running, Stopped };

// Everything below is guarded by GMainQueueLock.
std::mutex GMainQueueLock;
std::deque<PSynchronizeRecord> GMainQueue;
TQueueState GQueueState = TQueueState::NotStarted;
// A wake is on its way (a posted message or a pass on the platform's queue) that will drain the
// queue: one per burst of calls, so a worker that queues thousands never fills the message queue.
bool GWakePending = false;

// A blocking call from a worker while the window sends it. The window can be reached by any
// process on the desktop, so a pointer in a message runs only when it is one of these.
struct TSentCall {
  PSynchronizeRecord Record;
  std::exception_ptr Failure;  // what the call let pass, for the waiting worker
};
std::mutex GSentLock;
std::unordered_set<TSentCall*> GSentCalls;

void RegisterSent(TSentCall* call) {
  std::lock_guard<std::mutex> guard(GSentLock);
  GSentCalls.insert(call);
}

// True once for a call that is being sent: whoever claims it runs it.
bool ClaimSent(TSentCall* call) {
  std::lock_guard<std::mutex> guard(GSentLock);
  return GSentCalls.erase(call) != 0;
}

void LogFailure(std::exception_ptr failure) noexcept {
  kpLogException(kpLogFileName(), L"App", failure, MainThreadName);
}

// Runs Method, then Proc. Failures of the platform's exception classes are logged and dropped;
// EKelpDeadlockException passes unlogged; any other failure is logged and passes, so a caller
// that waits for the call gets it.
void RunRecord(const TKelpMainThread::TSynchronizeRecord& record) {
  try {
    if (record.Method)
      record.Method();
    if (record.Proc)
      record.Proc();
  } catch (const EKelpDeadlockException&) {
    throw;
  } catch (const Exception&) {
    LogFailure(std::current_exception());
  } catch (...) {
    LogFailure(std::current_exception());
    throw;
  }
}

// A queued call has nobody to hand a failure to: whatever it raises is logged here, so the pass
// goes on. Only EKelpDeadlockException leaves the pass, as a direct run lets it.
void RunQueued(PSynchronizeRecord record) {
  TRecordOwner owner(record);
  try {
    RunRecord(*owner);
  } catch (const EKelpDeadlockException&) {
    throw;
  } catch (...) {
  }
}

PSynchronizeRecord PopQueued() {
  std::lock_guard<std::mutex> guard(GMainQueueLock);
  if (GMainQueue.empty())
    return nullptr;
  PSynchronizeRecord record = GMainQueue.front();
  GMainQueue.pop_front();
  return record;
}

void FreeRecords(std::deque<PSynchronizeRecord>& records) noexcept {
  for (PSynchronizeRecord record : records)
    delete record;
  records.clear();
}

// What a wake does when it arrives: from now on a new call needs a new wake, then the queue is
// drained.
void DrainOnWake() {
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    GWakePending = false;
  }
  TKelpMainThread::ProcessQueue();
}

// Posts the wake message; without a window, or when the message queue refuses it, a pass on the
// platform's sync queue drains the queue instead. Raises when neither can be arranged.
void SendWake() {
  HWND window = GMainThreadWindow.load();
  if (window != nullptr && PostMessageW(window, GMainThreadMessage.load(), 0, 0))
    return;
  TThread::ForceQueue(&DrainOnWake, &GProcessQueueKey);
}

// Arranges a wake when calls wait and none is on its way (a pass that stopped early leaves some).
void WakeForWaitingCalls() noexcept {
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    if (GWakePending || GMainQueue.empty() || GQueueState == TQueueState::Stopped)
      return;
    GWakePending = true;
  }
  try {
    SendWake();
  } catch (...) {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    GWakePending = false;
  }
}

void RunMainThreadCheckSynchronize() {
  TKelpMainThread::CheckSynchronize();
}

[[noreturn]] void RefuseStopped() {
  throw EInvalidOperation(L"The main-thread queue is stopped");
}

class TMainThreadWindow {
public:
  void WndProc(TMessage& message) {
    HWND window = GMainThreadWindow.load();
    UINT queueMessage = GMainThreadMessage.load();
    if (window == nullptr)
      return;
    if (queueMessage == 0 || message.Msg != queueMessage) {
      kpDefWindowProc(window, message);
      return;
    }
    message.Result = 0;
    if (message.LParam == 0)
      ServeWake();
    else
      ServeSent(reinterpret_cast<TSentCall*>(message.LParam));
  }

private:
  static void ServeWake() noexcept {
    try {
      DrainOnWake();
    } catch (...) {
      // Only EKelpDeadlockException leaves a pass; it has nowhere to go from a window.
      LogFailure(std::current_exception());
    }
  }

  static void ServeSent(TSentCall* call) noexcept {
    if (!ClaimSent(call))
      return;
    try {
      RunRecord(*call->Record);
    } catch (...) {
      call->Failure = std::current_exception();
    }
  }
};

TMainThreadWindow GMainThreadWindowHandler;

// A blocking call from a worker. When the window never took the call (there is none, or it went
// away meanwhile), the platform's sync queue runs it instead.
void SendToMainThread(TRecordOwner record) {
  TSentCall call{record.get(), nullptr};
  if (HWND window = GMainThreadWindow.load()) {
    RegisterSent(&call);
    SendMessageW(window, GMainThreadMessage.load(), 0, reinterpret_cast<LPARAM>(&call));
    if (!ClaimSent(&call)) {
      if (call.Failure)
        std::rethrow_exception(call.Failure);
      return;
    }
  }
  TThread::Synchronize([&record] { RunRecord(*record); });
}

void AppendToQueue(TRecordOwner record) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    if (GQueueState == TQueueState::Stopped)
      RefuseStopped();
    GMainQueue.push_back(record.get());
    (void)record.release();
    wake = !std::exchange(GWakePending, true);
  }
  if (!wake)
    return;
  try {
    SendWake();
  } catch (...) {
    // Nothing can run the queue (the thread layer is not running): the calls waiting for this
    // wake are refused with its error instead of staying queued for ever.
    std::deque<PSynchronizeRecord> refused;
    {
      std::lock_guard<std::mutex> guard(GMainQueueLock);
      refused.swap(GMainQueue);
      GWakePending = false;
    }
    FreeRecords(refused);
    throw;
  }
}

}  // namespace

void TKelpMainThread::Run(PSynchronizeRecord record, bool waitFor) {
  if (record == nullptr)
    return;
  TRecordOwner owner(record);
  if (!waitFor) {
    AppendToQueue(std::move(owner));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    if (GQueueState == TQueueState::Stopped)
      RefuseStopped();
  }
  if (kpIsMainThread())
    Execute(owner.release());
  else
    SendToMainThread(std::move(owner));
}

void TKelpMainThread::RunMethod(TMethod method, bool waitFor, const void* sender) {
  Run(new TSynchronizeRecord{method, nullptr, sender}, waitFor);
}

void TKelpMainThread::RunProc(TThreadProcedure proc, bool waitFor, const void* sender) {
  Run(new TSynchronizeRecord{nullptr, std::move(proc), sender}, waitFor);
}

void TKelpMainThread::RemoveQueuedEvents(const void* sender) {
  std::deque<PSynchronizeRecord> removed;  // freed outside the lock: closures may do anything
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    // One pass that keeps the others in order: a withdrawal costs the length of the queue once.
    auto kept = std::stable_partition(GMainQueue.begin(), GMainQueue.end(),
                                      [sender](PSynchronizeRecord record) { return record->Sender != sender; });
    // Freed from the last to the first, as a walk from the end would free them.
    removed.assign(std::make_reverse_iterator(GMainQueue.end()), std::make_reverse_iterator(kept));
    GMainQueue.erase(kept, GMainQueue.end());
  }
  FreeRecords(removed);
}

void TKelpMainThread::CheckSynchronize() {
  if (!kpIsMainThread())
    throw EInvalidArgument(MainThreadName);
  ::CheckSynchronize(0);
  ProcessQueue();
}

void TKelpMainThread::ProcessQueue() {
  // One record at a time: a call that waits on the main thread runs the later ones nested, and
  // this pass then goes on with whatever is left.
  try {
    while (PSynchronizeRecord record = PopQueued())
      RunQueued(record);
  } catch (...) {
    WakeForWaitingCalls();
    throw;
  }
}

void TKelpMainThread::Execute(PSynchronizeRecord record) {
  if (record == nullptr)
    return;
  TRecordOwner owner(record);
  RunRecord(*owner);
}

void kpStartMainThreadQueue() {
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    if (GQueueState == TQueueState::Running)
      return;
  }
  GMainThreadMessage.store(RegisterWindowMessageW(MainThreadName));
  HWND window = kpCreateUtilWindow(TKelpWndMethod::Bind<&TMainThreadWindow::WndProc>(&GMainThreadWindowHandler),
                                   MainThreadName, true);
  GMainThreadWindow.store(window);
  GPreviousCheckSynchronizeHook = kpCheckSynchronizeHook;
  kpCheckSynchronizeHook = &RunMainThreadCheckSynchronize;
  std::lock_guard<std::mutex> guard(GMainQueueLock);
  GQueueState = TQueueState::Running;
  GWakePending = false;
}

void kpStopMainThreadQueue() noexcept {
  std::deque<PSynchronizeRecord> dropped;
  {
    std::lock_guard<std::mutex> guard(GMainQueueLock);
    if (GQueueState != TQueueState::Running || !kpIsMainThread())
      return;
    // From here on every call is refused, so nothing more can wait for this queue.
    GQueueState = TQueueState::Stopped;
    dropped.swap(GMainQueue);
  }
  if (kpCheckSynchronizeHook == &RunMainThreadCheckSynchronize)
    kpCheckSynchronizeHook = GPreviousCheckSynchronizeHook;
  // The handle stays readable while the window goes, so its last messages reach the default
  // procedure. A worker sending to it meanwhile falls back to the platform's queue.
  kpDestroyUtilWindow(GMainThreadWindow.load());
  GMainThreadWindow.store(nullptr);
  try {
    TThread::RemoveQueuedEvents(&GProcessQueueKey);
  } catch (...) {
  }
  FreeRecords(dropped);
}

void kpRunMethod(TKelpMainThread::TMethod method, uint8_t mode) {
  if (!method)
    return;
  if (mode == 0)
    method();
  else
    TKelpMainThread::RunMethod(method, mode == 1, nullptr);
}
