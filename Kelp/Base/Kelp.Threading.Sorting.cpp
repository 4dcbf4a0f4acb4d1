#include "Kelp.Threading.Sorting.h"

TKelpProcessorCountFunc kpSorterProcessorCount = &TThread::ProcessorCount;

template class TKelpMultithreadedArraySorter<void*>;
template class TKelpMultithreadedArraySorter<TKelpStringListItem>;

int TKelpCustomMultithreadedSorter::GetChunkCount() {
  int processors = kpSorterProcessorCount();
  if (processors <= 1)
    return 1;
  return processors < 4 ? 8 : 16;
}

void TKelpCustomMultithreadedSorter::Sort(bool multithreaded) {
  int chunkCount = GetChunkCount();
  if (!multithreaded || chunkCount <= 1 || FCount <= chunkCount || FCount <= 100) {
    QuickSort(0, FCount - 1);
    return;
  }
  FEvent = std::make_unique<TKelpEvent>(true, false);
  // Without an event nothing could wait for the work items: sort here instead.
  if (FEvent->Handle() == nullptr) {
    FEvent.reset();
    QuickSort(0, FCount - 1);
    return;
  }
  try {
    SortChunks();
    MergeChunks();
  } catch (...) {
    FEvent.reset();
    throw;
  }
  FEvent.reset();
}

void TKelpCustomMultithreadedSorter::CreateChunks() {
  int n = GetChunkCount();
  int size = FCount / n;
  int extra = FCount % n;
  FChunks.resize(static_cast<size_t>(n));
  int first = 0;
  for (int i = 0; i < n; ++i) {
    int length = size + (i < extra ? 1 : 0);
    FChunks[i] = TSortChunk{this, first, first + length - 1};
    first += length;
  }
}

void TKelpCustomMultithreadedSorter::SortChunks() {
  CreateChunks();
  RunPhase(FChunks, static_cast<int>(FChunks.size()), &SortChunkItem);
}

void TKelpCustomMultithreadedSorter::MergeChunks() {
  int m = static_cast<int>(FChunks.size()) / 2;
  FMerges.resize(static_cast<size_t>(m));
  while (m > 0) {
    for (int i = 0; i < m; ++i) {
      const TSortChunk& left = FChunks[2 * i];
      const TSortChunk& right = FChunks[2 * i + 1];
      FMerges[i] = TMergeChunk{right.Last, left.Last, this, left.First};
    }
    for (int i = 0; i < m; ++i)
      FChunks[i] = TSortChunk{this, FMerges[i].Left, FMerges[i].Right};
    RunPhase(FMerges, m, &MergeChunkItem);
    m /= 2;
  }
}

template <class TRecord>
void TKelpCustomMultithreadedSorter::RunPhase(std::vector<TRecord>& items, int count, TKelpWorkItemRoutine routine) {
  ResetEvent(FEvent->Handle());
  FFailure = nullptr;
  FActiveTasks.store(count);
  int queued = 0;
  try {
    for (; queued < count; ++queued)
      kpQueueWorkItem(routine, &items[queued]);
  } catch (...) {
    // The items that will never run come off the count; the queued ones still use this sorter
    // and its items, so they must end before anything is freed.
    if (FActiveTasks.fetch_sub(count - queued) != count - queued)
      WaitForPhase();
    throw;
  }
  WaitForPhase();
  if (FFailure)
    std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void TKelpCustomMultithreadedSorter::WaitForPhase() {
  // A plain wait also on the main thread: work items never call onto it. Should the wait itself
  // fail, the work items still hold this sorter, so keep waiting for them.
  while (!FEvent->WaitFor(INFINITE) && FActiveTasks.load() > 0)
    Sleep(1);
}

void TKelpCustomMultithreadedSorter::TaskCompleted() {
  // Read first: once the count reaches 0 the caller may go on and free the sorter.
  HANDLE event = FEvent->Handle();
  if (FActiveTasks.fetch_sub(1) == 1)
    SetEvent(event);
}

void TKelpCustomMultithreadedSorter::RunTask(void (*task)(void* record), void* record) noexcept {
  try {
    task(record);
  } catch (...) {
    std::lock_guard<std::mutex> lock(FFailureLock);
    if (!FFailure)
      FFailure = std::current_exception();
  }
  TaskCompleted();
}

void TKelpCustomMultithreadedSorter::SortChunkItem(void* context) {
  auto* chunk = static_cast<TSortChunk*>(context);
  chunk->Owner->RunTask(
      [](void* record) {
        auto* c = static_cast<TSortChunk*>(record);
        c->Owner->QuickSort(c->First, c->Last);
      },
      chunk);
}

void TKelpCustomMultithreadedSorter::MergeChunkItem(void* context) {
  auto* merge = static_cast<TMergeChunk*>(context);
  merge->Owner->RunTask(
      [](void* record) {
        auto* m = static_cast<TMergeChunk*>(record);
        m->Owner->Merge(m->Left, m->Middle, m->Right);
      },
      merge);
}
