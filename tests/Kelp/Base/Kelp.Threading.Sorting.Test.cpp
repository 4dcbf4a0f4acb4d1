/*
 * Checks the parallel pointer sort for its order, for lost or doubled items, and for the threads
 * it uses. Two scoped helpers replace global function pointers, one to fix the processor count and
 * one to count or refuse queued work items, and put the saved pointers back when they are
 * destroyed. The sort moves pointers only, so the untouched keys serve as the reference for every
 * check. Random data comes from fixed seeds, so that a failure can be repeated.
 */
#include "Kelp.Threading.Sorting.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>

namespace {

// Plans for a chosen number of processors while it lives.
class TProcessorsOverride {
public:
  explicit TProcessorsOverride(int processors) : FSaved(kpSorterProcessorCount) {
    // Set before the function is installed, so a call through the pointer cannot see an older
    // number.
    GProcessors = processors;
    kpSorterProcessorCount = [] () noexcept { return GProcessors; };
  }
  ~TProcessorsOverride() { kpSorterProcessorCount = FSaved; }

private:
  // A plain function pointer carries no state, so the number has to be static. It is one value for
  // all overrides, so they must not be nested.
  static inline int GProcessors = 1;
  TKelpProcessorCountFunc FSaved;
};

// Counts the work items queued, and refuses the one numbered FailAt (from 1; 0 never).
class TQueueSpy {
public:
  explicit TQueueSpy(int failAt = 0) : FSaved(kpQueueUserWorkItemApi) {
    // The static state is complete before the hook goes in, because the first queued item may
    // arrive right after it.
    GCalls = 0;
    GFailAt = failAt;
    GReal = FSaved;
    kpQueueUserWorkItemApi = &Queue;
  }
  ~TQueueSpy() { kpQueueUserWorkItemApi = FSaved; }
  int Calls() const { return GCalls; }

private:
  static inline std::atomic<int> GCalls{0};
  static inline int GFailAt = 0;
  static inline TKelpQueueUserWorkItemFunc GReal = nullptr;
  TKelpQueueUserWorkItemFunc FSaved;

  static BOOL WINAPI Queue(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags) {
    // The count starts at 1, so a failAt of 0 never matches. The refused call is counted too, and
    // the calls after it go through again.
    if (++GCalls == GFailAt) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return GReal(function, context, flags);
  }
};

// Pointers to the keys, so a permutation check can compare the pointers themselves.
struct TKeys {
  // The items point into this vector. It must not grow once they are filled in, and a copy of the
  // struct would still point at the keys of the first.
  std::vector<int> keys;
  std::vector<void*> items;

  // Draws keys from 0 to range, both included. A range far below the count forces duplicates, and
  // a range of 0 makes all keys equal.
  TKeys(int count, uint32_t seed, int range) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> distribution(0, range);
    keys.resize(static_cast<size_t>(count));
    for (int& key : keys)
      key = distribution(random);
    // A second loop, because the addresses are final only after the vector has its full size.
    for (int& key : keys)
      items.push_back(&key);
  }
  std::vector<int> SortedKeys() const {
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::vector<int> KeysInOrder() const {
    std::vector<int> result;
    for (void* item : items)
      result.push_back(*static_cast<int*>(item));
    return result;
  }
  // Every pointer once: no item lost or duplicated.
  bool IsPermutation() const {
    std::vector<void*> mine = items;
    // Built by walking the array, so these addresses already ascend. Only the sorted copy of the
    // items needs sorting before the two are compared.
    std::vector<void*> original;
    for (const int& key : keys)
      original.push_back(const_cast<int*>(&key));
    std::sort(mine.begin(), mine.end());
    return mine == original;
  }
};

int CompareKeys(void* const& left, void* const& right) {
  int l = *static_cast<int*>(left);
  int r = *static_cast<int*>(right);
  // Compares instead of subtracting, so no pair of keys can overflow the result.
  return l < r ? -1 : (l > r ? 1 : 0);
}

TEST(KelpThreadingSorting, ChunkCountFollowsTheProcessors) {
  // The chunk count goes in steps and stops growing: 3 processors get the 8 chunks of 2, and 64
  // get no more than the 16 of 4.
  struct TCase {
    int processors;
    int chunks;
  } cases[] = {{1, 1}, {2, 8}, {3, 8}, {4, 16}, {64, 16}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.processors);
    TProcessorsOverride processors(c.processors);
    EXPECT_EQ(c.chunks, TKelpCustomMultithreadedSorter::GetChunkCount());
  }
}

TEST(KelpThreadingSorting, ParallelSortMatchesAReferenceSort) {
  const uint32_t seed = 20240611;
  SCOPED_TRACE(seed);
  for (int processors : {2, 4}) {
    SCOPED_TRACE(processors);
    TProcessorsOverride override(processors);
    TKeys keys(100000, seed, 1000000);
    // With no failing number the spy only counts. 8 chunk sorts and 7 merges make 15 calls, 16 and
    // 15 make 31.
    TQueueSpy spy;
    TKelpMultithreadedListSorter::SortArray(keys.items.data(), static_cast<int>(keys.items.size()), &CompareKeys, true);
    EXPECT_EQ(keys.SortedKeys(), keys.KeysInOrder());
    EXPECT_TRUE(keys.IsPermutation());
    // 8 chunks merge in 4 + 2 + 1, 16 chunks in 8 + 4 + 2 + 1.
    EXPECT_EQ(processors == 2 ? 15 : 31, spy.Calls());
  }
}

TEST(KelpThreadingSorting, WhereTheSortRuns) {
  // The smallest parallel case has 101 items in 16 chunks: 16 * 6 = 96 leaves 5 over, so five
  // chunks take 7 items and eleven take 6.
  struct TCase {
    int count;
    int processors;
    bool multithreaded;
    int queued;
  } cases[] = {
      {100, 4, true, 0},   // at most 100 items never leave the calling thread
      {101, 4, true, 31},  // 16 chunks of 6 or 7 items
      {5000, 1, true, 0},  // one processor: nothing to share the work with
      {5000, 4, false, 0},
      {1, 4, true, 0},
      {0, 4, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.count);
    SCOPED_TRACE(c.processors);
    TProcessorsOverride override(c.processors);
    TKeys keys(c.count, 7, 50);
    TQueueSpy spy;
    DWORD caller = GetCurrentThreadId();
    // Compares may run on several threads at once, so the counter is atomic.
    std::atomic<int> elsewhere{0};
    TKelpMultithreadedListSorter::SortArray(keys.items.data(), c.count,
                                            [&](void* const& left, void* const& right) {
                                              if (GetCurrentThreadId() != caller)
                                                ++elsewhere;
                                              return CompareKeys(left, right);
                                            },
                                            c.multithreaded);
    EXPECT_EQ(c.queued, spy.Calls());
    // Queued items and compares off the calling thread go together: with nothing queued, the
    // caller has done the whole sort itself.
    EXPECT_EQ(c.queued != 0, elsewhere > 0);
    EXPECT_EQ(keys.SortedKeys(), keys.KeysInOrder());
  }
}

TEST(KelpThreadingSorting, EqualItemsStayAPermutation) {
  for (bool multithreaded : {false, true}) {
    SCOPED_TRACE(multithreaded);
    TProcessorsOverride override(4);
    TKeys keys(3000, 1, 0);  // every key is 0
    TKelpMultithreadedListSorter::SortArray(keys.items.data(), 3000, &CompareKeys, multithreaded);
    // Any order of equal keys counts as sorted, so only the pointers can show a lost or doubled
    // item.
    EXPECT_TRUE(keys.IsPermutation());
  }
}

TEST(KelpThreadingSorting, PointerListSort) {
  TProcessorsOverride override(4);
  TKeys keys(1000, 3, 100000);
  TList list;
  for (void* item : keys.items)
    list.Add(item);
  TKelpMultithreadedListSorter::Sort(list, &CompareKeys, true);
  // Copies the order back into the items so that the helper can read the keys through them. The
  // list holds the same pointers.
  for (int i = 0; i < list.Count(); ++i)
    keys.items[i] = list.Get(i);
  EXPECT_EQ(keys.SortedKeys(), keys.KeysInOrder());
}

// The number of compares one full parallel sort of these keys makes: the same on every run, as
// each chunk and each merge compares the same items whatever the threads do.
int CountCompares(int processors, uint32_t seed) {
  // The processor count fixes the number of chunks and so the number of compares. A caller must
  // use the same count and seed for the result to fit its own sort.
  TProcessorsOverride override(processors);
  TKeys keys(100000, seed, 1000000);
  std::atomic<int> calls{0};
  TKelpMultithreadedListSorter::SortArray(keys.items.data(), 100000,
                                          [&](void* const& l, void* const& r) {
                                            ++calls;
                                            return CompareKeys(l, r);
                                          },
                                          true);
  return calls;
}

TEST(KelpThreadingSorting, AFailingCompareIsRaisedAndLosesNoItem) {
  const uint32_t seed = 99;
  SCOPED_TRACE(seed);
  // Same processors, seed, size and range as the sorts below, so compare number total is the very
  // last one and is sure to be reached.
  int total = CountCompares(4, seed);
  // Early: inside the chunk sorts; late: inside the last merge.
  for (int failAt : {1, 50000, total - 1000, total}) {
    SCOPED_TRACE(failAt);
    TProcessorsOverride override(4);
    TKeys keys(100000, seed, 1000000);
    std::atomic<int> calls{0};
    EXPECT_THROW_MSG(TKelpMultithreadedListSorter::SortArray(keys.items.data(), 100000,
                                                             [&](void* const& l, void* const& r) {
                                                               // The increment gives each compare its own number,
                                                               // so exactly one of them throws, whichever thread
                                                               // makes it.
                                                               if (++calls == failAt)
                                                                 throw EListError(L"compare failed");
                                                               return CompareKeys(l, r);
                                                             },
                                                             true),
                     EListError, L"compare failed");
    // After the failure the order is open, but each pointer must be in the array once, even if a
    // merge was broken off halfway.
    EXPECT_TRUE(keys.IsPermutation());
  }
}

TEST(KelpThreadingSorting, AFailingCompareOnTheCallingThreadPropagates) {
  TKeys keys(50, 5, 1000);
  // 50 items stay on the calling thread, so a plain int will do. Sorting them takes at least 49
  // compares, so the 40th always comes.
  int calls = 0;
  EXPECT_THROW_MSG(TKelpMultithreadedListSorter::SortArray(keys.items.data(), 50,
                                                           [&](void* const& l, void* const& r) {
                                                             if (++calls == 40)
                                                               throw EListError(L"compare failed");
                                                             return CompareKeys(l, r);
                                                           },
                                                           true),
                   EListError, L"compare failed");
  EXPECT_TRUE(keys.IsPermutation());
}

TEST(KelpThreadingSorting, AQueueFailureWaitsForTheQueuedItems) {
  // Call 1 fails with nothing queued and call 6 with five chunk sorts queued. Calls 17 to 24 are
  // the first merge pass, so call 20 fails with three merges queued.
  for (int failAt : {1, 6, 20}) {  // in the chunk phase, and in the first merge pass
    SCOPED_TRACE(failAt);
    TProcessorsOverride override(4);
    TKeys keys(20000, 11, 1000000);
    std::atomic<int> running{0};
    std::atomic<int> afterwards{0};
    std::atomic<bool> returned{false};
    bool raised = false;
    {
      TQueueSpy spy(failAt);
      try {
        TKelpMultithreadedListSorter::SortArray(keys.items.data(), 20000,
                                                [&](void* const& l, void* const& r) {
                                                  ++running;
                                                  // Sees whether SortArray had already returned when
                                                  // this compare began, which would mean that a queued
                                                  // item had outlived the call.
                                                  if (returned)
                                                    ++afterwards;
                                                  --running;
                                                  return CompareKeys(l, r);
                                                },
                                                true);
      } catch (const EOSError& e) {
        raised = e.ErrorCode() == ERROR_NOT_ENOUGH_MEMORY;
      }
      returned = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(0, running);
    // Gives a work item left behind the time to show itself before the counter is read.
    Sleep(50);
    EXPECT_EQ(0, afterwards);  // nothing compared once the call was over
    EXPECT_TRUE(keys.IsPermutation());
  }
}

}  // namespace
