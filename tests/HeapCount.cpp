#include "HeapCount.h"

#include <malloc.h>
#include <windows.h>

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

// The C run time's own allocator, from its DLL. Not through __real_malloc and the like: lld's
// --wrap also redirects the import's pointer (__imp_malloc), the one way malloc reaches the DLL,
// so __real_malloc would come back to __wrap_malloc. Looked up on first use, since the run time
// allocates before any static initialiser of ours has run; a second lookup by another thread
// finds the same address.
template <class TEntry>
TEntry RunTimeEntry(std::atomic<TEntry>& entry, const char* name) {
  TEntry found = entry.load(std::memory_order_acquire);
  if (found == nullptr) {
    found = reinterpret_cast<TEntry>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), name)));
    entry.store(found, std::memory_order_release);
  }
  return found;
}

std::atomic<void* (*)(size_t)> gMalloc{nullptr};
std::atomic<void* (*)(size_t, size_t)> gCalloc{nullptr};
std::atomic<void* (*)(void*, size_t)> gRealloc{nullptr};
std::atomic<void (*)(void*)> gFree{nullptr};

void* RealMalloc(size_t size) { return RunTimeEntry(gMalloc, "malloc")(size); }
void* RealCalloc(size_t count, size_t size) { return RunTimeEntry(gCalloc, "calloc")(count, size); }
void* RealRealloc(void* block, size_t size) { return RunTimeEntry(gRealloc, "realloc")(block, size); }
void RealFree(void* block) { RunTimeEntry(gFree, "free")(block); }

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
  if (!Admit(size))
    return nullptr;
  void* block = RealMalloc(size);
  Count(BlockSize(block));
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  if (!Admit(count * size))
    return nullptr;
  void* block = RealCalloc(count, size);
  Count(BlockSize(block));
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  const int64_t before = BlockSize(block);
  if (size > static_cast<size_t>(before) && !Admit(size - static_cast<size_t>(before)))
    return nullptr;
  void* moved = RealRealloc(block, size);
  // A zero size frees the block; a failed realloc keeps it as it was.
  if (moved != nullptr || size == 0)
    Count(BlockSize(moved) - before);
  return moved;
}

void __wrap_free(void* block) {
  Count(-BlockSize(block));
  RealFree(block);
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
