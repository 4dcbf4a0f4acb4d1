/*
 * Keeps untyped pointers in a vector whose size is the capacity, while a separate count marks the
 * slots in use. Notify runs after the array and the count have been updated, so a descendant's
 * override sees the list in its new state. Reordering and packing send no notifications. The list
 * does not free what the pointers refer to.
 */
#include "Platform.Lists.h"

#include "Platform.Format.h"
#include "Platform.Sort.h"

#include <algorithm>

void kpListIndexError(int index) { RaiseFmt<EListError>(L"List index out of bounds (%d)", index); }

int kpGrowCollection(int oldCapacity, int newCount) {
  // Counted in 64 bits so that the step by 3 / 2 cannot overflow before the range check. From 0
  // the steps are 4, 8, 12, 28, 44, 60, 76, 114; at least one step is taken even if the count
  // already fits.
  int64_t capacity = oldCapacity;
  do {
    if (capacity > 64)
      capacity = capacity * 3 / 2;
    else if (capacity > 8)
      capacity += 16;
    else
      capacity += 4;
    if (capacity > 0x7FFFFFFF)
      OutOfMemoryError();
  } while (capacity < newCount);
  return static_cast<int>(capacity);
}

void TList::BeforeDestruction() {
  TObject::BeforeDestruction();
  Clear();
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= FCount)
    kpListIndexError(index);
}

void TList::Grow() { SetCapacity(kpGrowCollection(Capacity(), FCount + 1)); }

void TList::SetCapacity(int value) {
  if (value < FCount)
    RaiseFmt<EListError>(L"List capacity out of bounds (%d)", value);
  FItems.resize(static_cast<size_t>(value), nullptr);
  FItems.shrink_to_fit();
}

void TList::SetCount(int value) {
  if (value < 0)
    RaiseFmt<EListError>(L"List count out of bounds (%d)", value);
  if (value > Capacity())
    SetCapacity(value);
  if (value > FCount) {
    std::fill(FItems.begin() + FCount, FItems.begin() + value, nullptr);
    FCount = value;
  } else {
    // Goes through Delete so that each dropped non-null item is notified.
    for (int i = FCount - 1; i >= value; --i)
      Delete(i);
  }
}

void* TList::Get(int index) const {
  CheckIndex(index);
  return FItems[index];
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  void* old = FItems[index];
  // Storing the same pointer again is no change and sends nothing.
  if (item == old)
    return;
  FItems[index] = item;
  if (old != nullptr)
    Notify(old, lnDeleted);
  if (item != nullptr)
    Notify(item, lnAdded);
}

int TList::Add(void* item) {
  int index = FCount;
  if (index == Capacity())
    Grow();
  FItems[index] = item;
  ++FCount;
  if (item != nullptr)
    Notify(item, lnAdded);
  return index;
}

void TList::Insert(int index, void* item) {
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > FCount)
    kpListIndexError(index);
  if (FCount == Capacity())
    Grow();
  // The ranges overlap, so the items are moved from the end; a forward move would overwrite items
  // not moved yet.
  std::move_backward(FItems.begin() + index, FItems.begin() + FCount, FItems.begin() + FCount + 1);
  FItems[index] = item;
  ++FCount;
  if (item != nullptr)
    Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = FItems[index];
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
  --FCount;
  // Clears the slot that the shift left behind, which still holds a copy of the last item.
  FItems[FCount] = nullptr;
  if (item != nullptr)
    Notify(item, lnDeleted);
}

int TList::IndexOf(void* item) const {
  for (int i = 0; i < FCount; ++i)
    if (FItems[i] == item)
      return i;
  return -1;
}

int TList::Remove(void* item) {
  int index = IndexOf(item);
  if (index >= 0)
    Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0)
    return nullptr;
  FItems[index] = nullptr;
  Delete(index);
  Notify(item, lnExtracted);
  return item;
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[index1], FItems[index2]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex)
    return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = FItems[curIndex];
  // Moving index 1 to 3 in A B C D shifts C and D down and gives A C D B.
  if (curIndex < newIndex)
    std::move(FItems.begin() + curIndex + 1, FItems.begin() + newIndex + 1, FItems.begin() + curIndex);
  else
    std::move_backward(FItems.begin() + newIndex, FItems.begin() + curIndex, FItems.begin() + curIndex + 1);
  FItems[newIndex] = item;
}

void TList::Pack() {
  // Keeps the order of the rest: A, null, B, null becomes A, B with count 2. The capacity stays as
  // it was.
  auto end = std::remove(FItems.begin(), FItems.begin() + FCount, nullptr);
  int packed = static_cast<int>(end - FItems.begin());
  std::fill(end, FItems.begin() + FCount, nullptr);
  FCount = packed;
}

void TList::Sort(TListSortCompare compare) {
  if (FCount > 1)
    kpQuickSort(FItems.data(), 0, FCount - 1, compare);
}

void TList::Clear() {
  // The count goes first, because SetCapacity refuses a value below it.
  SetCount(0);
  SetCapacity(0);
}
