/*
 * Implements a re-entrant spin lock, a closable service gate, event waits, tick time-outs,
 * pauseable threads and work on the system thread pool. The lock and the gate rest on atomics
 * alone and, when they must wait, do so through ServeMainThreadFor. Pool work starts in
 * kpQueueWorkItem, which packs routine and context into a heap record that the pool thread frees.
 * TKelpMultithreadedOperation::Run builds on it with one process-wide state: its lock admits one
 * operation at a time, a counter tracks unfinished items, and the item that brings it to zero sets
 * the event Run waits for.
 */
#include "Kelp.Threading.h"

#include "Platform.Format.h"
#include "Platform.TickCount.h"

#include <memory>

// ---- TKelpCriticalSection ----

TKelpCriticalSection::TKelpCriticalSection(TObject*, std::wstring_view) noexcept {}

// An exception must not leave a destructor, so the refusal goes to the handler, if one is set, and
// whatever the handler raises is dropped as well.
TKelpCriticalSection::~TKelpCriticalSection() {
  try {
    CheckNotOwned();
  } catch (...) {
    if (TApplicationExceptionHandler handler = ApplicationHandleException) {
      try {
        handler(std::current_exception());
      } catch (...) {
      }
    }
  }
}

void TKelpCriticalSection::CheckNotOwned() const {
  DWORD owner = OwnerThreadID();
  if (owner != 0)
    RaiseFmt<EInvalidOperation>(L"Attempt to destroy locked section (%d)", owner);
}

void TKelpCriticalSection::Free(TKelpCriticalSection*& section) {
  if (section == nullptr)
    return;
  // Checked before the delete, so a refusal leaves both the section and the caller's pointer as
  // they were.
  section->CheckNotOwned();
  delete section;
  section = nullptr;
}

void TKelpCriticalSection::Enter() {
  DWORD self = GetCurrentThreadId();
  // Only a thread itself records its own id here, so a match proves the caller already holds the
  // section; a nested Enter then skips the lock word and just raises the count.
  if (FOwnerThreadID.load(std::memory_order_relaxed) != self) {
    for (;;) {
      int32_t expected = 0;
      if (FLock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        break;
      Sleep(0);
      expected = 0;
      if (FLock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        break;
      ServeMainThreadFor(1);
    }
    DWORD owner = FOwnerThreadID.load(std::memory_order_relaxed);
    if (owner != 0) {
      // The word goes back first: raising while holding it would lock everyone out for ever.
      FLock.store(0, std::memory_order_release);
      RaiseFmt<EInvalidOperation>(L"Section is locked by %d", owner);
    }
    FOwnerThreadID.store(self, std::memory_order_relaxed);
  }
  ++FRecursionCount;
}

void TKelpCriticalSection::Leave() {
  DWORD owner = FOwnerThreadID.load(std::memory_order_relaxed);
  if (owner != GetCurrentThreadId())
    RaiseFmt<EInvalidOperation>(L"Section is not owned (%d)", owner);
  if (FRecursionCount - 1 < 0)
    throw EInvalidOperation(L"Section.RecursionCount < 0");
  if (--FRecursionCount == 0) {
    // The owner is cleared before the word is released. In the other order the next Enter could
    // win the word, still find the old owner and raise.
    FOwnerThreadID.store(0, std::memory_order_relaxed);
    FLock.store(0, std::memory_order_release);
  }
}

// ---- TKelpServiceGate ----

void TKelpServiceGate::Close() noexcept {
  FOpen.store(false);
  while (FInside.load() != 0)
    ServeMainThreadFor(1);
}

// Counted in before the gate is read: a Close that finds nobody inside can be sure that every
// later call sees the gate closed (both steps are sequentially consistent).
TKelpServiceGate::TCall::TCall(TKelpServiceGate& gate) noexcept : FGate(&gate) {
  FGate->FInside.fetch_add(1);
  if (!FGate->FOpen.load()) {
    FGate->FInside.fetch_sub(1);
    // The refused call has already counted itself out; null keeps the destructor from doing it a
    // second time.
    FGate = nullptr;
  }
}

TKelpServiceGate::TCall::~TCall() {
  if (FGate != nullptr)
    FGate->FInside.fetch_sub(1);
}

// ---- TKelpEvent ----

TKelpEvent::TKelpEvent(bool manualReset, bool initialState) noexcept
    : FHandle(CreateEventW(nullptr, manualReset, initialState, nullptr)) {}

TKelpEvent::~TKelpEvent() = default;

bool TKelpEvent::WaitFor(DWORD timeout) const noexcept {
  return FHandle && WaitForSingleObject(FHandle.Get(), timeout) == WAIT_OBJECT_0;
}

bool TKelpEvent::WaitForSafe(DWORD timeout) const {
  return FHandle && kpWaitForObject(FHandle.Get(), timeout) == wrSignaled;
}

// ---- Waiting ----

bool kpIsMainThread() noexcept {
  return GetCurrentThreadId() == MainThreadID();
}

TWaitResult kpWaitForObject(HANDLE handle, DWORD timeout) {
  return WaitForObjectServing(handle, timeout);
}

bool kpIsTimeoutAndRestart(DWORD& startTick, DWORD timeout) noexcept {
  if (timeout == 0 || timeout == INFINITE)
    return false;
  // Across a wrap, startTick 0xFFFFFFF0 and now 0x10 give 0xF + 0x10 = 31 ms where 32 have passed.
  DWORD now = TKelpThread::GetTickCount();
  // After a wrap the elapsed time is one short of the modular difference, a millisecond that no
  // time-out of practical length can notice.
  DWORD elapsed = now >= startTick ? now - startTick : 0xFFFFFFFFu - startTick + now;
  if (elapsed < timeout)
    return false;
  startTick = now;
  return true;
}

bool kpIsTimeout(DWORD startTick, DWORD timeout) noexcept {
  // The restart changes only this function's own copy of startTick.
  return kpIsTimeoutAndRestart(startTick, timeout);
}

// ---- TKelpThread ----

HRESULT STDMETHODCALLTYPE TKelpThread::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpThread::Terminate() {
  if (Terminated())
    return;
  inherited::Terminate();
}

// The low 32 bits of the process's clock, so that a test's fake clock steps every time-out too.
DWORD TKelpThread::GetTickCount() noexcept {
  return static_cast<DWORD>(static_cast<uint64_t>(kpTickCount()));
}

std::wstring TKelpThread::GetThreadName(DWORD threadID) {
  if (threadID == MainThreadID())
    return L"Main";
  return UIntToStr(threadID);
}

// ---- TKelpPauseableThread ----

TKelpPauseableThread::TKelpPauseableThread(bool createSuspended) : TKelpThread(createSuspended) {}

void TKelpPauseableThread::Terminate() {
  SetPaused(false);
  inherited::Terminate();
}

void TKelpPauseableThread::SetPaused(bool value) {
  // The event is manual-reset and signalled means running, so while unpaused every WaitForUnpause
  // passes without using the signal up.
  if (value)
    ResetEvent(FPauseEvent.Handle());
  else
    SetEvent(FPauseEvent.Handle());
}

bool TKelpPauseableThread::WaitForUnpause(DWORD timeout) {
  if (Terminated())
    return false;
  return FPauseEvent.WaitForSafe(timeout);
}

// ---- Work items ----

TKelpQueueUserWorkItemFunc kpQueueUserWorkItemApi = &QueueUserWorkItem;

namespace {

struct TWorkItem {
  TKelpWorkItemRoutine Routine;
  void* Context;
};

DWORD WINAPI WorkItemEntry(void* parameter) {
  // Takes over the record, so it is freed even when the routine raises.
  std::unique_ptr<TWorkItem> item(static_cast<TWorkItem*>(parameter));
  try {
    item->Routine(item->Context);
  } catch (...) {
  }
  return 0;
}

}  // namespace

void kpQueueWorkItem(TKelpWorkItemRoutine routine, void* context) {
  auto item = std::make_unique<TWorkItem>(TWorkItem{routine, context});
  // Ownership passes to the pool only when queuing succeeds; on failure the unique_ptr still frees
  // the record.
  if (!kpQueueUserWorkItemApi(&WorkItemEntry, item.get(), WT_EXECUTELONGFUNCTION))
    RaiseLastOSError();
  (void)item.release();
}

// ---- TKelpMultithreadedOperation ----

namespace {

struct TOperationState {
  TKelpCriticalSection Lock{nullptr, L"MultithreadedOperation"};
  std::unique_ptr<TKelpEvent> Completed;
  const TKelpMultithreadedOperation::TItemProc* Proc = nullptr;
  std::atomic<int32_t> Pending{0};
};

TOperationState& OperationState() {
  static TOperationState state;
  return state;
}

void RunOperationItem(void* item) {
  TOperationState& state = OperationState();
  try {
    (*state.Proc)(item);
  } catch (...) {
  }
  // fetch_sub returns the value before the subtraction, so 1 marks the last item.
  if (state.Pending.fetch_sub(1) == 1)
    SetEvent(state.Completed->Handle());
}

// Takes the items that will never run off the pending count; waits only when some queued ones
// are still running, because the last of those sets the event.
void WaitForQueuedItems(TOperationState& state, int32_t notQueued) {
  // With 5 items and 2 queued, notQueued is 3. A previous value of 4 means one item still runs and
  // will set the event; 3 means both have ended, and waiting would never return because neither
  // saw the count reach zero.
  if (state.Pending.fetch_sub(notQueued) != notQueued)
    state.Completed->WaitFor(INFINITE);
}

}  // namespace

void TKelpMultithreadedOperation::Run(void* const* items, int32_t count, const TItemProc& proc) {
  if (count < 1)
    return;
  TOperationState& state = OperationState();
  TKelpSectionGuard guard(state.Lock);
  if (!state.Completed)
    state.Completed = std::make_unique<TKelpEvent>(true, false);
  // A pointer to the caller's closure is enough, because Run does not return before the queued
  // items have ended.
  state.Proc = &proc;
  state.Pending.store(count);
  if (count == 1) {
    RunOperationItem(items[0]);
    return;
  }
  // The event stays set after an earlier operation, so it must be reset before the first item is
  // queued, or the wait below would return too early.
  ResetEvent(state.Completed->Handle());
  int32_t queued = 0;
  try {
    for (; queued < count; ++queued)
      kpQueueWorkItem(&RunOperationItem, items[queued]);
  } catch (...) {
    WaitForQueuedItems(state, count - queued);
    throw;
  }
  state.Completed->WaitFor(INFINITE);
}
