#pragma once
// The library's generic lists.
//
// TKelpListOf<T> is the generic list behind most collections: exact growth (the capacity doubles;
// only an explicit Count or Capacity sets an exact size), one notification hook with the actions
// cnAdded, cnExtracted and cnRemoved that runs only while somebody listens, and range errors as
// EArgumentOutOfRangeException: "Argument out of range", or "Argument out of range [%d-%d] in %d"
// (start index, count, list count) for removals. A failed operation leaves the list unchanged; a
// listener's exception reaches the caller with the list already in its new state. A count or
// capacity beyond the 32-bit range raises EOutOfMemory.
//
// TKelpObjectListOf<T> holds T* and, when it owns its objects, frees them when they are removed
// (after the listener saw them), never when they are extracted.
//
// IKelpEnumerable<T> and IKelpEnumerator<T> are the walks shared with the hash containers
// (Kelp.Classes.HashContainers) and the listener list (Kelp.Classes.ListenerList).
//
// Lifecycle: New<...>(...) creates, kpFree frees; freeing clears the list first, so listeners hear
// every removal and an owning list frees what it still holds. Not thread-safe.
#include "Kelp.Classes.h"
#include "Platform.Delegates.h"
#include "Platform.Generics.h"
#include "Platform.Interfaces.h"
#include "Platform.Lists.h"
#include "Platform.Sort.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Generic interfaces: used directly, never looked up by QueryInterface.
template <class T>
struct IKelpEnumerator : public IPlatformUnknown {
  virtual T GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};

template <class T>
struct IKelpEnumerable : public IPlatformUnknown {
  virtual TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() = 0;
};

template <class T>
using TKelpListCompareProc = std::function<int(const T& left, const T& right)>;

template <class T>
using TKelpListNotifyEvent = TDelegate<void(TObject* sender, const T& item, TCollectionNotification action)>;

// The error texts of the generic lists.
[[noreturn]] void kpListArgumentOutOfRange();
[[noreturn]] void kpListRangeOutOfRange(int index, int count, int listCount);

template <class T>
class TKelpEnumerable : public TKelpUnknownObject, public IKelpEnumerable<T> {
  PLATFORM_CLASS_NAMED(TKelpEnumerable, TKelpUnknownObject, L"TKelpEnumerable<T>")
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TKelpUnknownObject::QueryInterface(iid, obj);
  }

  // All items in enumeration order. Not virtual: a container's own ToArray gives the same items
  // faster, and a walk through this one always gives the right ones.
  std::vector<T> ToArray();
};

namespace KelpDetail {

// How list slots are moved, copied and cleared: raw memory for trivially copyable types,
// element-wise moves for the rest. Every range may overlap inside one array; cleared slots hold T{}.
template <class T>
struct TArrayManager {
  static void Move(T* items, int fromIndex, int toIndex, int count) {
    if (count <= 0 || fromIndex == toIndex)
      return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void*>(items + toIndex), items + fromIndex, sizeof(T) * static_cast<size_t>(count));
    } else if (fromIndex < toIndex) {
      for (int i = count - 1; i >= 0; --i)
        items[toIndex + i] = std::move(items[fromIndex + i]);
    } else {
      for (int i = 0; i < count; ++i)
        items[toIndex + i] = std::move(items[fromIndex + i]);
    }
  }

  static void MoveToArray(T* fromItems, T* toItems, int fromIndex, int toIndex, int count) {
    for (int i = 0; i < count; ++i)
      toItems[toIndex + i] = std::move(fromItems[fromIndex + i]);
  }

  static void Finalize(T* items, int index, int count) {
    for (int i = 0; i < count; ++i)
      items[index + i] = T{};
  }
};

}  // namespace KelpDetail

template <class T>
class TKelpListOf;

// Walks a list by index; reads the list's count at each step. Freed with its last reference.
template <class T>
class TKelpListEnumerator : public TInterfacedObject, public IKelpEnumerator<T> {
  PLATFORM_CLASS_NAMED(TKelpListEnumerator, TInterfacedObject, L"TKelpListEnumerator<T>")
public:
  explicit TKelpListEnumerator(TKelpListOf<T>* list) : FList(list) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  // The item at the current index; "Argument out of range" before the first or after the last.
  T GetCurrent() override { return FList->GetItem(FIndex); }
  bool MoveNext() override { return ++FIndex < FList->Count(); }

private:
  TKelpListOf<T>* FList;
  int FIndex = -1;
};

template <class T>
class TKelpListOf : public TKelpEnumerable<T> {
  PLATFORM_CLASS_NAMED(TKelpListOf, TKelpEnumerable<T>, L"TKelpListOf<T>")
public:
  // Wraps a closure as a comparer object.
  class TCompareProcWrapper : public TComparer<T> {
    PLATFORM_CLASS_NAMED(TCompareProcWrapper, TComparer<T>, L"TCompareProcWrapper")
  public:
    explicit TCompareProcWrapper(TKelpListCompareProc<T> proc) : FProc(std::move(proc)) {}
    int Compare(const T& left, const T& right) override { return FProc(left, right); }

  private:
    TKelpListCompareProc<T> FProc;
  };

  // An empty list with capacity 0 and the default order of T (or Comparer when given).
  TKelpListOf() = default;
  explicit TKelpListOf(TInterfacePtr<IComparer<T>> comparer) : FComparer(std::move(comparer)) {}
  // Clears, for lists destroyed without kpFree; no override is reached from here any more.
  ~TKelpListOf() override { ClearQuietly(); }
  // Clears the list while every override is still reachable.
  void BeforeDestruction() override {
    inherited::BeforeDestruction();
    Clear();
  }

  // --- Properties ---
  int Count() const noexcept { return FCount; }
  // Shrinking removes the tail (cnRemoved in index order); growing adds T{} items and sets the
  // capacity to exactly Value when it was smaller. Negative: "Argument out of range".
  void SetCount(int value);
  int Capacity() const noexcept { return static_cast<int>(FItems.size()); }
  // Sets the capacity to exactly Value, removing the items beyond it first.
  void SetCapacity(int value);
  // "Argument out of range" outside 0..Count-1.
  const T& GetItem(int index) const;
  // Stores Value; a listened list hears cnRemoved for the old item, then cnAdded for Value.
  // "Argument out of range" outside 0..Count-1.
  void SetItem(int index, const T& value);
  const TKelpListNotifyEvent<T>& OnNotify() const noexcept { return FOnNotify; }
  void SetOnNotify(const TKelpListNotifyEvent<T>& value);

  // --- Operations ---
  // Appends Item; its index.
  int Add(const T& item);
  // Appends all items of List in order (also when List is this list).
  void AddRange(const TKelpListOf<T>& list);
  // Inserts at Index (0..Count); "Argument out of range" otherwise.
  void Insert(int index, const T& item);
  // Inserts the first ValueCount values at Index; cnAdded for each once all are in.
  // "Argument out of range" for a bad Index or a ValueCount outside 0..length of Values.
  void InsertRange(int index, const std::vector<T>& values, int valueCount);
  void Delete(int index) { DeleteRange(index, 1); }
  // Removes Count items from Index, each with cnRemoved in order after the list is consistent.
  // "Argument out of range [%d-%d] in %d" unless the range lies inside the list.
  void DeleteRange(int index, int count) { DeleteRangeCore(index, count, cnRemoved); }
  // Removes the first item equal to Item; its former index or -1.
  int Remove(const T& item);
  // Takes the first item equal to Item out (cnExtracted, never freed); T{} when absent.
  T Extract(const T& item) { return ExtractByIndex(IndexOf(item, FromBeginning)); }
  // Takes the item at Index out (cnExtracted, never freed); T{} for a bad index.
  T ExtractByIndex(int index);
  // Removes every item (cnRemoved for each in order) and releases the array.
  void Clear() { SetCapacity(0); }
  // Index of the first item equal to Item, searching in Direction; -1 when absent.
  int IndexOf(const T& item, TDirection direction) const;
  bool Contains(const T& item) const { return IndexOf(item, FromBeginning) >= 0; }
  // Moves the item at CurIndex to NewIndex, shifting those between; no notification.
  // Equal indexes: nothing. "Argument out of range" when either index is outside 0..Count-1.
  void Move(int curIndex, int newIndex);
  // Drops every item equal to T{}, keeping the order of the others; no notification.
  void Pack();
  // Sorts in place (not stable); stays inside the list whatever the comparer answers.
  void Sort(IComparer<T>& comparer);
  void Sort(TKelpListCompareProc<T> proc);
  TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() override;
  std::vector<T> ToArray();

protected:
  // --- Overridables ---
  // Calls OnNotify when assigned. Runs only while the notify flag is set.
  virtual void Notify(const T& item, TCollectionNotification action);
  // Recomputes the notify flag; descendants that listen themselves add their own reason.
  virtual void UpdateNotifyFlag() { FNotifyFlag = static_cast<bool>(FOnNotify); }

  void SetNotifyFlag(bool value) noexcept { FNotifyFlag = value; }
  // Whether storing the object a slot already holds passes silently (an owning list keeping it).
  void SetKeepsSameObject(bool value) noexcept { FKeepsSameObject = value; }

private:
  using TArrays = KelpDetail::TArrayManager<T>;

  TInterfacePtr<IComparer<T>> FComparer;  // null: kpDefaultCompare
  int FCount = 0;
  std::vector<T> FItems;  // its length is the capacity; slots from FCount on hold T{}
  TKelpListNotifyEvent<T> FOnNotify;
  bool FNotifyFlag = false;
  bool FKeepsSameObject = false;

  int CompareItems(const T& left, const T& right) const {
    return FComparer ? FComparer->Compare(left, right) : kpDefaultCompare(left, right);
  }
  bool ReplacesSilently(const T& old, const T& value) const {
    if constexpr (std::is_pointer_v<T>)
      return FKeepsSameObject && old == value;
    else
      return false;
  }

  void EnsureCapacity(int count);
  void Grow(int count);
  void ResizeItems(int capacity);
  void DeleteRangeCore(int index, int count, TCollectionNotification action);
  void CheckIndex(int index) const {
    if (index < 0 || index >= FCount)
      kpListArgumentOutOfRange();
  }
  void ClearQuietly() noexcept {
    try {
      Clear();
    } catch (...) {
      // A listener failed while the list was being destroyed; nothing is left to tell.
    }
  }
  // FCount + Delta as a 32-bit value: an overflow turns negative, which EnsureCapacity refuses.
  int CountPlus(int delta) const noexcept {
    return static_cast<int>(static_cast<uint32_t>(FCount) + static_cast<uint32_t>(delta));
  }
};

// A list of objects that frees them on removal while it owns them.
template <class T>
class TKelpObjectListOf : public TKelpListOf<T*> {
  PLATFORM_CLASS_NAMED(TKelpObjectListOf, TKelpListOf<T*>, L"TKelpObjectListOf<T>")
public:
  explicit TKelpObjectListOf(bool ownObjects) { SetOwnObjects(ownObjects); }
  // Frees what is left when destroyed without kpFree (the base destructor cannot reach Notify).
  ~TKelpObjectListOf() override {
    try {
      this->Clear();
    } catch (...) {
      // A listener failed during destruction; the list is gone either way.
    }
  }

  bool OwnObjects() const noexcept { return FOwnObjects; }
  void SetOwnObjects(bool value) {
    FOwnObjects = value;
    // Storing the object that the slot already holds must not free it.
    this->SetKeepsSameObject(value);
    UpdateNotifyFlag();
  }

protected:
  // The listener first, so it sees the object alive; then, for cnRemoved, the free.
  void Notify(T* const& item, TCollectionNotification action) override {
    inherited::Notify(item, action);
    if (action == cnRemoved && FOwnObjects)
      kpFree(item);
  }
  void UpdateNotifyFlag() override { this->SetNotifyFlag(static_cast<bool>(this->OnNotify()) || FOwnObjects); }

private:
  bool FOwnObjects = false;
};

// --- Implementation ----------------------------------------------------------------------------

template <class T>
std::vector<T> TKelpEnumerable<T>::ToArray() {
  std::vector<T> result;
  int count = 0;
  TInterfacePtr<IKelpEnumerator<T>> enumerator = this->GetEnumerator();
  while (enumerator->MoveNext()) {
    if (count == static_cast<int>(result.size()))
      result.resize(static_cast<size_t>(kpGrowCollection(count, count + 1)));
    result[count++] = enumerator->GetCurrent();
  }
  result.resize(static_cast<size_t>(count));
  result.shrink_to_fit();
  return result;
}

template <class T>
void TKelpListOf<T>::ResizeItems(int capacity) {
  try {
    if (capacity > static_cast<int>(FItems.size())) {
      FItems.reserve(static_cast<size_t>(capacity));
      FItems.resize(static_cast<size_t>(capacity));
    } else {
      FItems.resize(static_cast<size_t>(capacity));
      FItems.shrink_to_fit();
    }
  } catch (const std::bad_alloc&) {
    OutOfMemoryError();
  } catch (const std::length_error&) {
    OutOfMemoryError();
  }
}

template <class T>
void TKelpListOf<T>::EnsureCapacity(int count) {
  if (count > Capacity())
    Grow(count);
  else if (count < 0)
    OutOfMemoryError();
}

template <class T>
void TKelpListOf<T>::Grow(int count) {
  int64_t capacity = Capacity();
  if (capacity == 0) {
    capacity = count;
  } else {
    while (capacity < count) {
      capacity *= 2;
      if (capacity > INT32_MAX)
        OutOfMemoryError();
    }
  }
  SetCapacity(static_cast<int>(capacity));
}

template <class T>
void TKelpListOf<T>::SetCapacity(int value) {
  if (value < FCount)
    SetCount(value);
  ResizeItems(value);
}

template <class T>
void TKelpListOf<T>::SetCount(int value) {
  if (value < 0)
    kpListArgumentOutOfRange();
  if (value > Capacity())
    SetCapacity(value);
  if (value < FCount)
    DeleteRange(value, FCount - value);
  FCount = value;
}

template <class T>
const T& TKelpListOf<T>::GetItem(int index) const {
  CheckIndex(index);
  return FItems[index];
}

template <class T>
void TKelpListOf<T>::SetItem(int index, const T& value) {
  CheckIndex(index);
  if (!FNotifyFlag || ReplacesSilently(FItems[index], value)) {
    FItems[index] = value;
    return;
  }
  // Copies first: Value may be a reference into this very list, and listeners may change it.
  T added = value;
  T old = std::exchange(FItems[index], added);
  Notify(old, cnRemoved);
  Notify(added, cnAdded);
}

template <class T>
void TKelpListOf<T>::SetOnNotify(const TKelpListNotifyEvent<T>& value) {
  FOnNotify = value;
  UpdateNotifyFlag();
}

template <class T>
int TKelpListOf<T>::Add(const T& item) {
  T value = item;  // Item may live in this list's array, which growing moves
  EnsureCapacity(CountPlus(1));
  int index = FCount;
  FItems[index] = value;
  ++FCount;
  if (FNotifyFlag)
    Notify(value, cnAdded);
  return index;
}

template <class T>
void TKelpListOf<T>::AddRange(const TKelpListOf<T>& list) {
  if (&list == this) {
    // Growing the array would move the very items being copied.
    std::vector<T> copy(FItems.begin(), FItems.begin() + FCount);
    InsertRange(FCount, copy, static_cast<int>(copy.size()));
  } else {
    std::vector<T> items(list.FItems.begin(), list.FItems.begin() + list.FCount);
    InsertRange(FCount, items, list.FCount);
  }
}

template <class T>
void TKelpListOf<T>::Insert(int index, const T& item) {
  if (index < 0 || index > FCount)
    kpListArgumentOutOfRange();
  T value = item;  // Item may live in this list's array, which the insertion moves
  EnsureCapacity(CountPlus(1));
  if (index != FCount) {
    TArrays::Move(FItems.data(), index, index + 1, FCount - index);
    TArrays::Finalize(FItems.data(), index, 1);
  }
  FItems[index] = value;
  ++FCount;
  if (FNotifyFlag)
    Notify(value, cnAdded);
}

template <class T>
void TKelpListOf<T>::InsertRange(int index, const std::vector<T>& values, int valueCount) {
  if (index < 0 || index > FCount || valueCount < 0 || static_cast<size_t>(valueCount) > values.size())
    kpListArgumentOutOfRange();
  EnsureCapacity(CountPlus(valueCount));
  if (index != FCount) {
    TArrays::Move(FItems.data(), index, index + valueCount, FCount - index);
    TArrays::Finalize(FItems.data(), index, valueCount);
  }
  for (int i = 0; i < valueCount; ++i)
    FItems[index + i] = values[i];
  FCount += valueCount;
  if (FNotifyFlag)
    for (int i = 0; i < valueCount; ++i)
      Notify(values[i], cnAdded);
}

template <class T>
void TKelpListOf<T>::DeleteRangeCore(int index, int count, TCollectionNotification action) {
  if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > FCount)
    kpListRangeOutOfRange(index, count, FCount);
  if (count == 0)
    return;
  std::vector<T> removed;
  if (FNotifyFlag) {
    removed.resize(static_cast<size_t>(count));
    TArrays::MoveToArray(FItems.data(), removed.data(), index, 0, count);
  }
  int tail = FCount - index - count;
  if (tail <= 0) {
    TArrays::Finalize(FItems.data(), index, count);
  } else {
    TArrays::Move(FItems.data(), index + count, index, tail);
    TArrays::Finalize(FItems.data(), FCount - count, count);
  }
  FCount -= count;
  if (FNotifyFlag)
    for (const T& item : removed)
      Notify(item, action);
}

template <class T>
int TKelpListOf<T>::Remove(const T& item) {
  int index = IndexOf(item, FromBeginning);
  if (index >= 0)
    Delete(index);
  return index;
}

template <class T>
T TKelpListOf<T>::ExtractByIndex(int index) {
  if (index < 0 || index >= FCount)
    return T{};
  T item = FItems[index];
  DeleteRangeCore(index, 1, cnExtracted);
  return item;
}

template <class T>
int TKelpListOf<T>::IndexOf(const T& item, TDirection direction) const {
  if (direction == FromEnd) {
    for (int i = FCount - 1; i >= 0; --i)
      if (CompareItems(FItems[i], item) == 0)
        return i;
  } else {
    for (int i = 0; i < FCount; ++i)
      if (CompareItems(FItems[i], item) == 0)
        return i;
  }
  return -1;
}

template <class T>
void TKelpListOf<T>::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex)
    return;
  CheckIndex(newIndex);
  CheckIndex(curIndex);
  T item = std::move(FItems[curIndex]);
  if (curIndex < newIndex)
    TArrays::Move(FItems.data(), curIndex + 1, curIndex, newIndex - curIndex);
  else
    TArrays::Move(FItems.data(), newIndex, newIndex + 1, curIndex - newIndex);
  TArrays::Finalize(FItems.data(), newIndex, 1);
  FItems[newIndex] = std::move(item);
}

template <class T>
void TKelpListOf<T>::Pack() {
  if (FCount == 0)
    return;
  const T empty{};
  int packed = 0;
  int index = 0;
  while (index < FCount) {
    while (index < FCount && CompareItems(FItems[index], empty) == 0)
      ++index;
    int runStart = index;
    while (index < FCount && CompareItems(FItems[index], empty) != 0)
      ++index;
    int runLength = index - runStart;
    if (runLength > 0 && runStart != packed)
      TArrays::Move(FItems.data(), runStart, packed, runLength);
    packed += runLength;
  }
  TArrays::Finalize(FItems.data(), packed, FCount - packed);
  FCount = packed;
}

template <class T>
void TKelpListOf<T>::Sort(IComparer<T>& comparer) {
  if (FCount > 1)
    kpQuickSort(FItems.data(), 0, FCount - 1,
                [&comparer](const T& left, const T& right) { return comparer.Compare(left, right); });
}

template <class T>
void TKelpListOf<T>::Sort(TKelpListCompareProc<T> proc) {
  TInterfacePtr<IComparer<T>> comparer(New<TCompareProcWrapper>(std::move(proc)));
  Sort(*comparer.Get());
}

template <class T>
TInterfacePtr<IKelpEnumerator<T>> TKelpListOf<T>::GetEnumerator() {
  return TInterfacePtr<IKelpEnumerator<T>>(New<TKelpListEnumerator<T>>(this));
}

template <class T>
std::vector<T> TKelpListOf<T>::ToArray() {
  return std::vector<T>(FItems.begin(), FItems.begin() + FCount);
}

template <class T>
void TKelpListOf<T>::Notify(const T& item, TCollectionNotification action) {
  if (FOnNotify)
    FOnNotify(this, item, action);
}

// The named lists. An interface list holds views: it does not count references.
using TKelpInterfaceList = TKelpListOf<IUnknown*>;
using TKelpListOfInteger = TKelpListOf<int32_t>;
using TKelpListOfString = TKelpListOf<std::wstring>;

extern template class TKelpEnumerable<IUnknown*>;
extern template class TKelpEnumerable<int32_t>;
extern template class TKelpEnumerable<std::wstring>;
extern template class TKelpListOf<IUnknown*>;
extern template class TKelpListOf<int32_t>;
extern template class TKelpListOf<std::wstring>;
