#pragma once
// Sorting large arrays on several processors: the array is cut into 8 or 16 chunks, each chunk is
// quicksorted as a work item of the system thread pool, and the sorted chunks are merged
// pairwise, each merge again a work item, until one sorted run remains. Small arrays (100 items
// or fewer), single-processor machines and callers that do not ask for it get a plain quicksort
// on the calling thread. The sort is not stable.
//
// Lifecycle: a sorter lives for one call of a class operation (SortArray, Sort): created, sorted,
// freed. The caller's thread blocks in a plain wait for each phase, so a compare closure must be
// safe to call from several threads at once and must not call onto a waiting main thread.
//
// Failures: whatever the compare closure raises, on any thread, reaches the caller once every
// running work item has ended; the items are then in some order but still exactly the items
// given (none lost or duplicated). A work item that cannot be queued raises EOSError after the
// items already queued have ended.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Threading.h"
#include "Platform.Lists.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The number of logical processors the sorter plans for; tests swap it.
using TKelpProcessorCountFunc = int (*)() noexcept;
extern TKelpProcessorCountFunc kpSorterProcessorCount;

class TKelpCustomMultithreadedSorter : public TObject {
  PLATFORM_CLASS(TKelpCustomMultithreadedSorter, TObject)
public:
  explicit TKelpCustomMultithreadedSorter(int count) : FCount(count) {}

  // In parallel when asked, with more than one chunk, more items than chunks and more than 100
  // items; otherwise QuickSort(0, Count - 1) on the calling thread.
  virtual void Sort(bool multithreaded);
  // 1 with one logical processor, 8 with 2 or 3, 16 with 4 or more.
  static int GetChunkCount();

  int Count() const noexcept { return FCount; }

protected:
  // --- Overridables ---
  // The merge passes; a descendant sets up its merge buffer around the inherited call.
  virtual void MergeChunks();
  // Merges the sorted runs Left..Middle and Middle+1..Right (inclusive) into one.
  virtual void Merge(int left, int middle, int right) = 0;
  // Sorts First..Last (inclusive) in place.
  virtual void QuickSort(int first, int last) = 0;

  // The end of one work item; the last of a phase wakes the waiting caller.
  void TaskCompleted();

private:
  struct TSortChunk {
    TKelpCustomMultithreadedSorter* Owner;
    int First;
    int Last;
  };
  struct TMergeChunk {
    int Right;
    int Middle;
    TKelpCustomMultithreadedSorter* Owner;
    int Left;
  };

  std::atomic<int32_t> FActiveTasks{0};
  std::unique_ptr<TKelpEvent> FEvent;
  std::vector<TMergeChunk> FMerges;
  std::vector<TSortChunk> FChunks;
  int FCount;
  std::mutex FFailureLock;
  std::exception_ptr FFailure;

  void SortChunks();
  void CreateChunks();
  // Queues Count work items with the records at Items, waits for all of them and raises the
  // first failure any of them kept.
  template <class TRecord>
  void RunPhase(std::vector<TRecord>& items, int count, TKelpWorkItemRoutine routine);
  void WaitForPhase();
  void RunTask(void (*task)(void* record), void* record) noexcept;
  static void SortChunkItem(void* context);
  static void MergeChunkItem(void* context);
};

// A sorter over an array of T compared by a closure; items are moved, never copied, while merging.
template <class T>
class TKelpMultithreadedArraySorter : public TKelpCustomMultithreadedSorter {
  PLATFORM_CLASS_NAMED(TKelpMultithreadedArraySorter, TKelpCustomMultithreadedSorter,
                       L"TKelpMultithreadedArraySorter<T>")
public:
  using TCompareProc = std::function<int(const T& left, const T& right)>;

  TKelpMultithreadedArraySorter(T* items, int count, TCompareProc proc)
      : TKelpCustomMultithreadedSorter(count), FItems(items), FProc(std::move(proc)) {}

  // Nothing for Count < 2; otherwise sorts the Count items at Items with a sorter of its own.
  static void SortArray(T* items, int count, const TCompareProc& proc, bool multithreaded) {
    if (count < 2)
      return;
    TOwned<TKelpMultithreadedArraySorter> sorter(New<TKelpMultithreadedArraySorter>(items, count, proc));
    sorter->Sort(multithreaded);
  }

protected:
  void MergeChunks() override {
    // Released on every path with the vector.
    std::vector<T> buffer(static_cast<size_t>(Count()));
    FBuffer = buffer.data();
    try {
      inherited::MergeChunks();
    } catch (...) {
      FBuffer = nullptr;
      throw;
    }
    FBuffer = nullptr;
  }

  void Merge(int left, int middle, int right) override {
    for (int k = left; k <= right; ++k)
      FBuffer[k] = std::move(FItems[k]);
    int i = left;
    int j = middle + 1;
    int k = left;
    try {
      while (i <= middle && j <= right) {
        if (FProc(FBuffer[i], FBuffer[j]) < 0)
          FItems[k++] = std::move(FBuffer[i++]);
        else
          FItems[k++] = std::move(FBuffer[j++]);
      }
    } catch (...) {
      // What is still in the buffer goes back, so the range keeps all of its items.
      MoveRest(i, middle, j, right, k);
      throw;
    }
    MoveRest(i, middle, j, right, k);
  }

  void QuickSort(int first, int last) override { kpQuickSort(FItems, first, last, FProc); }

private:
  T* FItems;
  TCompareProc FProc;
  T* FBuffer = nullptr;

  void MoveRest(int i, int middle, int j, int right, int k) noexcept {
    while (i <= middle)
      FItems[k++] = std::move(FBuffer[i++]);
    while (j <= right)
      FItems[k++] = std::move(FBuffer[j++]);
  }
};

// Sorts arrays of pointers: raw arrays and the platform pointer list.
class TKelpMultithreadedListSorter : public TKelpMultithreadedArraySorter<void*> {
  PLATFORM_CLASS(TKelpMultithreadedListSorter, TKelpMultithreadedArraySorter<void*>)
public:
  using TKelpMultithreadedArraySorter<void*>::TKelpMultithreadedArraySorter;
  using TKelpCustomMultithreadedSorter::Sort;

  // The pointer array and count of List.
  static void Sort(TList& list, const TKelpListCompareProc<void*>& proc, bool multithreaded) {
    SortArray(list.List(), list.Count(), proc, multithreaded);
  }
};

// Sorts the lines of a string list in place, moving whole items (their interface references untouched).
class TKelpMultithreadedStringListSorter : public TKelpMultithreadedArraySorter<TKelpStringListItem> {
  PLATFORM_CLASS(TKelpMultithreadedStringListSorter, TKelpMultithreadedArraySorter<TKelpStringListItem>)
public:
  using TKelpMultithreadedArraySorter<TKelpStringListItem>::TKelpMultithreadedArraySorter;
  using TKelpCustomMultithreadedSorter::Sort;

  // Nothing for lists under 2 lines; otherwise sorts the list's items by Proc.
  static void Sort(TKelpStringList& list, const TKelpStringListCompareProc& proc, bool multithreaded) {
    SortArray(list.FItems.data(), list.Count(), proc, multithreaded);
  }
};

extern template class TKelpMultithreadedArraySorter<void*>;
extern template class TKelpMultithreadedArraySorter<TKelpStringListItem>;
