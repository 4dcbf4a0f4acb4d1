#pragma once
// An in-place quicksort that stays inside [Low, High] whatever the comparer returns: locale
// comparisons may fail, and a comparer that is not a strict weak order must never make a sort
// read or write outside the array (std::sort gives no such promise).
#include <utility>

template <class T, class TCompare>
void kpQuickSort(T* items, int low, int high, TCompare&& compare) {
  while (low < high) {
    int i = low;
    int j = high;
    T pivot = items[low + (high - low) / 2];
    do {
      while (i < high && compare(items[i], pivot) < 0)
        ++i;
      while (j > low && compare(items[j], pivot) > 0)
        --j;
      if (i <= j) {
        if (i != j)
          std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller side so the stack stays logarithmic.
    if (j - low < high - i) {
      if (low < j)
        kpQuickSort(items, low, j, compare);
      low = i;
    } else {
      if (i < high)
        kpQuickSort(items, i, high, compare);
      high = j;
    }
  }
}
