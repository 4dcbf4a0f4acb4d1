/*
 * Serves a millisecond tick count through a swappable clock function, by default the performance
 * counter with GetTickCount as fallback.
 */
#include "Platform.TickCount.h"

#include <atomic>

namespace {

std::atomic<TTickCountFunc> GTickCountFunc{&kpSystemTickCount};
std::atomic<int64_t> GFrequency{0};  // 0 not read yet, -1 no usable counter

}  // namespace

int64_t kpTickCount() noexcept {
  return GTickCountFunc.load(std::memory_order_acquire)();
}

// Returns the clock it replaces, so a caller can put it back; null selects the system clock.
TTickCountFunc kpSetTickCountFunc(TTickCountFunc clock) noexcept {
  return GTickCountFunc.exchange(clock != nullptr ? clock : &kpSystemTickCount, std::memory_order_acq_rel);
}

int64_t kpSystemTickCount() noexcept {
  int64_t frequency = GFrequency.load(std::memory_order_relaxed);
  if (frequency == 0) {
    LARGE_INTEGER value;
    frequency = QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : -1;
    // Threads racing here store the same value, so relaxed order suffices.
    GFrequency.store(frequency, std::memory_order_relaxed);
  }
  LARGE_INTEGER counter;
  if (frequency > 0 && QueryPerformanceCounter(&counter)) {
    // Split, so the multiplication cannot overflow however long the system has run.
    int64_t ticks = counter.QuadPart;
    // At frequency 10000000, 25000000 ticks give 2000 + 500 = 2500 ms.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
  }
  // This fallback wraps to 0 after about 49.7 days.
  return static_cast<int64_t>(static_cast<uint32_t>(::GetTickCount()));
}
