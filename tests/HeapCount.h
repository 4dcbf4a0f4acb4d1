#pragma once
// Counts the heap bytes of the whole process: an executable linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free sends every heap call through this
// unit, the C++ allocator and C libraries included (memory of VirtualAlloc is not counted). The
// fuzzers bound each input with it; the memory benchmarks take their peaks from it.
#include <cstdint>

int64_t kpHeapInUse() noexcept;
// The most bytes in use at once since kpHeapStart.
int64_t kpHeapPeak() noexcept;
// The largest request refused since kpHeapStart; 0: none.
int64_t kpHeapRefused() noexcept;
// Starts a measurement: the peak becomes the bytes in use now; from here on a request that would
// take the heap above Limit bytes fails (the allocation returns null) and is noted.
void kpHeapStart(int64_t limit = INT64_MAX) noexcept;
// Lifts the limit; the figures stay until the next start.
void kpHeapStop() noexcept;
