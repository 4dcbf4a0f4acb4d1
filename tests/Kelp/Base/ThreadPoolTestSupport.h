#pragma once
// Plans sorts for four processors and counts the pool's work items (TPoolSpy), so that a case
// knows whether a sort ran on the pool.
#include "Kelp.Threading.Sorting.h"
#include "Kelp.Threading.h"

#include <atomic>

// Plans for four processors and counts the work items queued while it lives.
class TPoolSpy {
public:
  TPoolSpy() : FSavedProcessors(kpSorterProcessorCount), FSavedQueue(kpQueueUserWorkItemApi) {
    GCalls = 0;
    GReal = FSavedQueue;
    kpSorterProcessorCount = []() noexcept { return 4; };
    kpQueueUserWorkItemApi = &Queue;
  }
  ~TPoolSpy() {
    kpQueueUserWorkItemApi = FSavedQueue;
    kpSorterProcessorCount = FSavedProcessors;
  }
  int Calls() const { return GCalls; }

private:
  static inline std::atomic<int> GCalls{0};
  static inline TKelpQueueUserWorkItemFunc GReal = nullptr;
  TKelpProcessorCountFunc FSavedProcessors;
  TKelpQueueUserWorkItemFunc FSavedQueue;

  static BOOL WINAPI Queue(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags) {
    ++GCalls;
    return GReal(function, context, flags);
  }
};
