#include "HeapCount.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The linker sends every call of the process to these wrappers (--wrap), the C++ allocator and the
// codec's callbacks included. Outside a measurement the limit is unbounded.

namespace {

constexpr int64_t kUnbounded = INT64_MAX;

std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};
std::atomic<int64_t> gLimit{kUnbounded};
std::atomic<int64_t> gRefused{0};

// False, and the request noted, when Size more bytes would cross the limit.
bool Admit(size_t size) {
  const int64_t limit = gLimit.load(std::memory_order_relaxed);
  if (limit == kUnbounded)
    return true;
  const int64_t wanted = size > static_cast<size_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(size);
  if (gInUse.load(std::memory_order_relaxed) + wanted <= limit)
    return true;
  int64_t refused = gRefused.load(std::memory_order_relaxed);
  while (wanted > refused && !gRefused.compare_exchange_weak(refused, wanted)) {
  }
  return false;
}

void Count(int64_t delta) {
  const int64_t now = gInUse.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

int64_t BlockSize(void* block) { return block != nullptr ? static_cast<int64_t>(_msize(block)) : 0; }

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size) {
  if (!Admit(size))
    return nullptr;
  void* block = __real_malloc(size);
  Count(BlockSize(block));
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  if (!Admit(count * size))
    return nullptr;
  void* block = __real_calloc(count, size);
  Count(BlockSize(block));
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  const int64_t before = BlockSize(block);
  if (size > static_cast<size_t>(before) && !Admit(size - static_cast<size_t>(before)))
    return nullptr;
  void* moved = __real_realloc(block, size);
  // A zero size frees the block; a failed realloc keeps it as it was.
  if (moved != nullptr || size == 0)
    Count(BlockSize(moved) - before);
  return moved;
}

void __wrap_free(void* block) {
  Count(-BlockSize(block));
  __real_free(block);
}
}

int64_t kpHeapInUse() noexcept { return gInUse.load(); }

int64_t kpHeapPeak() noexcept { return gPeak.load(); }

int64_t kpHeapRefused() noexcept { return gRefused.load(); }

void kpHeapStart(int64_t limit) noexcept {
  gPeak.store(gInUse.load());
  gRefused.store(0);
  gLimit.store(limit);
}

void kpHeapStop() noexcept { gLimit.store(kUnbounded); }
