#pragma once
// The library's own lists.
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
// TKelpList and TKelpObjectList are the pointer-list counterparts with a change event.
//
// TKelpListenerList is the thread-safe registry of listener interfaces that an owner walks.
//
// Lifecycle: New<...>(...) creates, kpFree frees; freeing clears the list first, so listeners hear
// every removal and an owning list frees what it still holds. Not thread-safe, except
// TKelpListenerList.
#include "Kelp.Classes.h"
#include "Kelp.Threading.h"
#include "Platform.Delegates.h"
#include "Platform.Generics.h"
#include "Platform.Interfaces.h"
#include "Platform.Lists.h"
#include "Platform.Sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Generic interfaces: used directly, never looked up by QueryInterface.
template <class T>
struct IKelpEnumerator : public IUnknown {
  virtual T GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};

template <class T>
struct IKelpEnumerable : public IUnknown {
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

  // All items in enumeration order.
  virtual std::vector<T> ToArray();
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

  // An empty list with capacity 0 and the default comparer of T (or Comparer when given).
  TKelpListOf() : FComparer(TComparer<T>::Default()) {}
  explicit TKelpListOf(TInterfacePtr<IComparer<T>> comparer)
      : FComparer(comparer ? std::move(comparer) : TComparer<T>::Default()) {}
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
  virtual int IndexOf(const T& item, TDirection direction) const;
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
  std::vector<T> ToArray() override;

protected:
  // --- Overridables ---
  // Calls OnNotify when assigned. Runs only while the notify flag is set.
  virtual void Notify(const T& item, TCollectionNotification action);
  // Recomputes the notify flag; descendants that listen themselves add their own reason.
  virtual void UpdateNotifyFlag() { FNotifyFlag = static_cast<bool>(FOnNotify); }
  // True when storing Value over Old must pass silently (an owning list keeping the same object).
  virtual bool ReplacesSilently(const T& /*old*/, const T& /*value*/) const { return false; }

  void SetNotifyFlag(bool value) noexcept { FNotifyFlag = value; }

private:
  using TArrays = KelpDetail::TArrayManager<T>;

  TInterfacePtr<IComparer<T>> FComparer;
  int FCount = 0;
  std::vector<T> FItems;  // its length is the capacity; slots from FCount on hold T{}
  TKelpListNotifyEvent<T> FOnNotify;
  bool FNotifyFlag = false;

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
  // Storing the object that the slot already holds must not free it.
  bool ReplacesSilently(T* const& old, T* const& value) const override { return FOwnObjects && old == value; }

private:
  bool FOwnObjects = false;
};

// A pointer list that reports every change through OnChanged.
class TKelpList : public TList {
  PLATFORM_CLASS(TKelpList, TList)
public:
  TNotifyEvent OnChanged;

  // 0 <= Index < Count.
  bool IsValid(int index) const noexcept { return index >= 0 && index < Count(); }
  // Moves the pointer at CurIndex to NewIndex and fires OnChanged once (also for equal indexes);
  // False, with nothing changed and no event, unless both indexes are valid.
  bool Move(int curIndex, int newIndex);

protected:
  void Notify(void* item, TListNotification action) override;
};

// A pointer list of objects that frees them on deletion while it owns them (never on extraction).
class TKelpObjectList : public TKelpList {
  PLATFORM_CLASS(TKelpObjectList, TKelpList)
public:
  explicit TKelpObjectList(bool ownObjects) : FOwnObjects(ownObjects) {}
  // Frees what is left when destroyed without kpFree.
  ~TKelpObjectList() override;

  bool OwnObjects() const noexcept { return FOwnObjects; }
  void SetOwnObjects(bool value) noexcept { FOwnObjects = value; }

  int Add(TObject* object) { return TList::Add(object); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  TObject* GetItem(int index) const { return static_cast<TObject*>(Get(index)); }
  // Removes the first occurrence (freed when owning); its former index or -1.
  int Remove(TObject* object) { return TList::Remove(object); }
  // Takes the first occurrence out unfreed; null when absent.
  TObject* Extract(TObject* object) { return ExtractByIndex(IndexOf(object)); }
  // Takes the object at Index out unfreed (Notify extracted); null for a bad index.
  TObject* ExtractByIndex(int index);

protected:
  // Frees a deleted object first, so OnChanged runs after it is gone.
  void Notify(void* item, TListNotification action) override;

private:
  bool FOwnObjects;
};

// --- Implementation --------------------------------------------------------------------------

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
      if (FComparer->Compare(FItems[i], item) == 0)
        return i;
  } else {
    for (int i = 0; i < FCount; ++i)
      if (FComparer->Compare(FItems[i], item) == 0)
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
    while (index < FCount && FComparer->Compare(FItems[index], empty) == 0)
      ++index;
    int runStart = index;
    while (index < FCount && FComparer->Compare(FItems[index], empty) != 0)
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

// --- Listener list -----------------------------------------------------------------------------

// A registry of listener interfaces (views: neither owned nor counted) that its owner walks to call
// one interface on each. Duplicates are allowed and kept in order of addition; a listener is known
// by its object's canonical IUnknown, so Remove may be given any interface of the same object.
//
// Every change and every step of a walk takes the list's lock, but no listener runs under it: a
// listener may wait for another thread that changes this list (a worker's walk whose listener
// calls onto the main thread while the main thread removes a listener, say). OnChanged runs inside
// the lock on the changing thread.
//
// A walk lives from Enumerate until its last reference goes:
//   TInterfacePtr<IKelpEnumerator<IFoo*>> walk = list->Enumerate<IFoo>()->GetEnumerator();
//   while (walk->MoveNext())
//     walk->GetCurrent()->Foo();
// It yields, in list order, only the listeners that answer IFoo (every one for IUnknown). While it
// runs, any thread may remove a listener (each remaining one is still called once, a removed one
// not any more), add new ones (called later in the same walk), and start walks of its own on this
// list. A listener removed while it is being called finishes that call: whoever frees listeners
// keeps them alive until walks on other threads are done with them.
class TKelpListenerList : public TObject {
  PLATFORM_CLASS(TKelpListenerList, TObject)
public:
  template <class T>
  class TEnumerator;

  // Capacity > 0 presets the inner list's capacity.
  explicit TKelpListenerList(int capacity = 0);
  // No OnChanged while the list is destroyed.
  ~TKelpListenerList() override;

  // Fired after every addition and removal, and once per Clear of a non-empty list.
  TNotifyEvent OnChanged;

  // Read without the lock.
  int GetCount() const noexcept { return FListeners->Count(); }

  // Appends Listener; null is ignored.
  void Add(IUnknown* listener);
  // Takes out the first entry of Listener's object; nothing (and no event) when it is absent.
  void Remove(IUnknown* listener);
  // Remove on a list that may be null (a null List does nothing).
  static void Remove(TKelpListenerList* list, IUnknown* listener);
  // Empties the list; OnChanged once when it was not empty.
  void Clear();
  // A walk over the listeners that answer T (an IUnknown-based interface with a GUID); the
  // enumerable is its own enumerator and walks once.
  template <class T>
  TInterfacePtr<IKelpEnumerable<T*>> Enumerate();

protected:
  virtual void DoChanged();

private:
  // Where one running walk stands: Index is the listener last yielded while OnListener is set,
  // otherwise the next one to look at. Removals keep every running walk's position in step.
  struct TWalkPosition {
    int Index = 0;
    bool OnListener = false;
    TWalkPosition* Outer = nullptr;
  };

  TOwned<TKelpInterfaceList> FListeners;
  TKelpCriticalSection FLock;
  TWalkPosition* FWalks = nullptr;  // the innermost running walk first

  void ListenersNotify(TObject* sender, IUnknown* const& item, TCollectionNotification action);
  void BeginWalk(TWalkPosition& position);
  void EndWalk(TWalkPosition& position) noexcept;
  // The next listener at or after Position that answers Iid (any listener when Iid is IUnknown);
  // null at the end.
  void* NextListener(TWalkPosition& position, REFIID iid);
};

template <class T>
class TKelpListenerList::TEnumerator final : public TInterfacedObject,
                                             public IKelpEnumerator<T*>,
                                             public IKelpEnumerable<T*> {
  PLATFORM_CLASS_NAMED(TEnumerator, TInterfacedObject, L"TKelpListenerList.TEnumerator<T>")
public:
  explicit TEnumerator(TKelpListenerList* list) : FList(list) { FList->BeginWalk(FPosition); }
  ~TEnumerator() override { FList->EndWalk(FPosition); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  T* GetCurrent() override { return FCurrent; }
  bool MoveNext() override {
    FCurrent = static_cast<T*>(FList->NextListener(FPosition, __uuidof(T)));
    return FCurrent != nullptr;
  }
  TInterfacePtr<IKelpEnumerator<T*>> GetEnumerator() override { return TInterfacePtr<IKelpEnumerator<T*>>(this); }

private:
  TKelpListenerList* FList;
  TWalkPosition FPosition;
  T* FCurrent = nullptr;
};

template <class T>
TInterfacePtr<IKelpEnumerable<T*>> TKelpListenerList::Enumerate() {
  static_assert(std::is_base_of_v<IUnknown, T>, "listeners are walked by interface");
  return TInterfacePtr<IKelpEnumerable<T*>>(New<TEnumerator<T>>(this));
}

// --- Hash containers ---------------------------------------------------------------------------
//
// TKelpDictionary<K,V> is an open-addressing table: one array of slots (stored hash, key, value),
// capacity 0 or a power of two of at least 4, linear probing, a fill limit of three quarters, and
// removal that shifts the rest of a probe chain back, so no deleted markers ever build up. Walks
// go in slot order, not insertion order. Keys and values report cnAdded, cnExtracted and cnRemoved
// through OnKeyNotify and OnValueNotify; owned keys and values (TKelpDictionary(doOwnsValues))
// are freed after their cnRemoved. Errors: "Argument out of range" for a negative capacity or one
// below the count, EListError "Duplicates not allowed" for Add of a present key, EInvalidCast
// "Invalid class typecast" for ownership of a type that is not an object pointer, EOutOfMemory
// beyond the 32-bit range. A handler's exception reaches the caller with the table already in its
// new state. Not thread-safe; enumerators read the live table, so do not change it during a walk.

// The error texts of the hash containers.
[[noreturn]] void kpDuplicatesNotAllowed();
[[noreturn]] void kpItemNotFound();
[[noreturn]] void kpInvalidClassTypecast();

namespace KelpDetail {

// Whether T is a pointer to an object that kpFree can free.
template <class T>
inline constexpr bool IsObjectPointer =
    std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <class T>
void FreeIfObject(const T& value) {
  if constexpr (IsObjectPointer<T>)
    kpFree(const_cast<std::remove_cv_t<std::remove_pointer_t<T>>*>(value));
}

// The slot array of one table with the probing rules. TSlot has Hash (-1 when empty) and Key.
template <class TSlot>
class THashSlots {
public:
  static constexpr int32_t EmptyHash = -1;

  std::vector<TSlot> Items;  // its length is the capacity
  int32_t Count = 0;
  int32_t GrowThreshold = 0;

  int Capacity() const noexcept { return static_cast<int>(Items.size()); }

  // The stored form of a comparer's hash: 0..2^31-1, never the empty marker.
  static int32_t StoredHash(int32_t hash) noexcept {
    return static_cast<int32_t>(((static_cast<uint32_t>(hash) & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
  }

  // The index of the slot whose stored hash is Hash and whose key Match accepts; otherwise the
  // complement of the empty slot where it would go (-1 when there are no slots).
  template <class TMatch>
  int Find(int32_t hash, TMatch&& match) const {
    if (Items.empty())
      return -1;
    int mask = Capacity() - 1;
    int i = hash & mask;
    while (Items[i].Hash != EmptyHash) {
      if (Items[i].Hash == hash && match(Items[i]))
        return i;
      i = (i + 1) & mask;
    }
    return ~i;
  }

  // The power of two (at least 4) that SetCapacity(Value) gives; 0 for Value 0. It always exceeds
  // the count, so every search still ends at an empty slot.
  int64_t CapacityFor(int value) const {
    if (value < Count)
      kpListArgumentOutOfRange();
    if (value <= 0)
      return 0;
    int64_t capacity = 4;
    while (capacity < value || capacity <= Count)
      capacity *= 2;
    return capacity;
  }

  // Moves every entry into a new array of N slots, in old slot order, by the stored hashes.
  void Rehash(int64_t n) {
    if (n == Capacity())
      return;
    if (n < 0 || n > INT32_MAX)
      OutOfMemoryError();
    std::vector<TSlot> items = NewSlots(static_cast<size_t>(n));
    int mask = static_cast<int>(n) - 1;
    for (TSlot& slot : Items) {
      if (slot.Hash == EmptyHash)
        continue;
      int i = slot.Hash & mask;
      while (items[i].Hash != EmptyHash)
        i = (i + 1) & mask;
      items[i] = std::move(slot);
    }
    Items = std::move(items);
    GrowThreshold = static_cast<int32_t>(n / 2 + n / 4);
  }

  void Grow() { Rehash(std::max<int64_t>(2 * static_cast<int64_t>(Capacity()), 4)); }

  // Takes the entry at Index out and shifts the rest of its probe chain back into the gap.
  TSlot TakeAt(int index) {
    TSlot removed = std::move(Items[index]);
    Items[index].Hash = EmptyHash;
    int mask = Capacity() - 1;
    int gap = index;
    for (int i = (index + 1) & mask; Items[i].Hash != EmptyHash; i = (i + 1) & mask) {
      int home = Items[i].Hash & mask;
      // An entry may not move to a slot before its home: it stays when its home lies cyclically
      // in (gap, i].
      bool stays = (gap < home && home <= i) || (i < gap && gap < home) || (home <= i && i < gap);
      if (stays)
        continue;
      Items[gap] = std::move(Items[i]);
      Items[i].Hash = EmptyHash;
      gap = i;
    }
    Items[gap] = TSlot{};
    --Count;
    return removed;
  }

  static std::vector<TSlot> NewSlots(size_t count) {
    try {
      return std::vector<TSlot>(count);
    } catch (const std::bad_alloc&) {
      OutOfMemoryError();
    } catch (const std::length_error&) {
      OutOfMemoryError();
    }
  }
};

}  // namespace KelpDetail

template <class K, class V>
class TKelpDictionary : public TKelpEnumerable<TPair<K, V>> {
  using TPairEnumerable = TKelpEnumerable<TPair<K, V>>;
  PLATFORM_CLASS_NAMED(TKelpDictionary, TPairEnumerable, L"TKelpDictionary<K,V>")
  struct TSlot {
    int32_t Hash = -1;
    K Key{};
    V Value{};
  };
  using TSlots = KelpDetail::THashSlots<TSlot>;

public:
  using TKeyValuePair = TPair<K, V>;
  using TKeyNotifyEvent = TKelpListNotifyEvent<K>;
  using TValueNotifyEvent = TKelpListNotifyEvent<V>;
  using TEnumerateProc = std::function<void(const K& key, const V& value)>;

  // Walks the used slots from slot 0 upwards; GetCurrent off a used slot: "Argument out of range".
  // Freed with its last reference.
  class TCustomEnumerator : public TInterfacedObject {
    PLATFORM_CLASS_NAMED(TCustomEnumerator, TInterfacedObject, L"TKelpDictionary<K,V>.TCustomEnumerator")
  public:
    explicit TCustomEnumerator(TKelpDictionary* dictionary) : FDictionary(dictionary) {}

  protected:
    bool Advance() {
      const std::vector<TSlot>& items = FDictionary->FSlots.Items;
      int capacity = static_cast<int>(items.size());
      while (FIndex < capacity) {
        if (++FIndex < capacity && items[FIndex].Hash != TSlots::EmptyHash)
          return true;
      }
      return false;
    }
    const TSlot& Current() const {
      const std::vector<TSlot>& items = FDictionary->FSlots.Items;
      if (FIndex < 0 || FIndex >= static_cast<int>(items.size()) || items[FIndex].Hash == TSlots::EmptyHash)
        kpListArgumentOutOfRange();
      return items[FIndex];
    }

  private:
    TKelpDictionary* FDictionary;
    int FIndex = -1;
  };

#define KELP_COUNTED_UNKNOWN_OF(Base)                                                           \
public:                                                                                         \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {                   \
    return Base::QueryInterface(iid, obj);                                                      \
  }                                                                                             \
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }                          \
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }                        \
                                                                                                \
private:

  class TPairEnumerator : public TCustomEnumerator, public IKelpEnumerator<TKeyValuePair> {
    PLATFORM_CLASS_NAMED(TPairEnumerator, TCustomEnumerator, L"TKelpDictionary<K,V>.TPairEnumerator")
    KELP_COUNTED_UNKNOWN_OF(TCustomEnumerator)
  public:
    using TCustomEnumerator::TCustomEnumerator;
    TKeyValuePair GetCurrent() override {
      const TSlot& slot = this->Current();
      return TKeyValuePair{slot.Key, slot.Value};
    }
    bool MoveNext() override { return this->Advance(); }
  };

  // Keys, and its own enumerable: a view from GetKeys can be walked once.
  class TKeyEnumerator : public TCustomEnumerator, public IKelpEnumerator<K>, public IKelpEnumerable<K> {
    PLATFORM_CLASS_NAMED(TKeyEnumerator, TCustomEnumerator, L"TKelpDictionary<K,V>.TKeyEnumerator")
    KELP_COUNTED_UNKNOWN_OF(TCustomEnumerator)
  public:
    using TCustomEnumerator::TCustomEnumerator;
    K GetCurrent() override { return this->Current().Key; }
    bool MoveNext() override { return this->Advance(); }
    TInterfacePtr<IKelpEnumerator<K>> GetEnumerator() override { return TInterfacePtr<IKelpEnumerator<K>>(this); }
  };

  // Values, and its own enumerable: a view from GetValues can be walked once.
  class TValueEnumerator : public TCustomEnumerator, public IKelpEnumerator<V>, public IKelpEnumerable<V> {
    PLATFORM_CLASS_NAMED(TValueEnumerator, TCustomEnumerator, L"TKelpDictionary<K,V>.TValueEnumerator")
    KELP_COUNTED_UNKNOWN_OF(TCustomEnumerator)
  public:
    using TCustomEnumerator::TCustomEnumerator;
    V GetCurrent() override { return this->Current().Value; }
    bool MoveNext() override { return this->Advance(); }
    TInterfacePtr<IKelpEnumerator<V>> GetEnumerator() override { return TInterfacePtr<IKelpEnumerator<V>>(this); }
  };

  // --- Construction ---
  // Capacity as SetCapacity; no Comparer: the default equality comparer of K.
  explicit TKelpDictionary(int capacity = 0, TInterfacePtr<IEqualityComparer<K>> comparer = {})
      : TKelpDictionary(TDictionaryOwnerships{}, capacity, std::move(comparer)) {}
  // Also "Invalid class typecast" when an ownership names K or V that is not an object pointer.
  TKelpDictionary(TDictionaryOwnerships ownerships, int capacity = 0, TInterfacePtr<IEqualityComparer<K>> comparer = {});
  TKelpDictionary(TDictionaryOwnerships ownerships, TInterfacePtr<IEqualityComparer<K>> comparer)
      : TKelpDictionary(ownerships, 0, std::move(comparer)) {}
  // For tables deleted without kpFree: frees owned entries, without reaching overrides.
  ~TKelpDictionary() override { ClearQuietly(); }
  // Clears with cnRemoved for every entry while overrides are reachable; handlers' exceptions are
  // dropped here, since nothing can take them while the table is being freed.
  void BeforeDestruction() override {
    inherited::BeforeDestruction();
    ClearQuietly();
  }

  // --- Properties ---
  int Count() const noexcept { return FSlots.Count; }
  int Capacity() const noexcept { return FSlots.Capacity(); }
  TDictionaryOwnerships Ownerships() const noexcept { return FOwnerships; }
  TKeyNotifyEvent OnKeyNotify;
  TValueNotifyEvent OnValueNotify;

  // --- Operations ---
  // "Duplicates not allowed" when Key is present (the table may have grown; nothing else changed).
  void Add(const K& key, const V& value) { AddCore(key, value, dupError); }
  // Adds, or gives a present key the new value: cnRemoved for the old value, cnAdded for the new.
  // Storing the very object an owning table already holds changes nothing and tells nobody.
  void AddOrSetValue(const K& key, const V& value) { AddCore(key, value, dupAccept); }
  // The value of Key; False and V{} when absent.
  bool TryGetValue(const K& key, V& value) const;
  // Removes Key's entry with cnRemoved; nothing when absent.
  void Remove(const K& key);
  // Takes Key's entry out with cnExtracted (an owned value goes to the caller alive); False and
  // V{} when absent.
  bool TryExtractValue(const K& key, V& value);
  // Every entry in slot order.
  virtual void Enumerate(const TEnumerateProc& proc);
  // A fresh one-walk view of the keys (values), in slot order.
  virtual TInterfacePtr<IKelpEnumerable<K>> GetKeys();
  virtual TInterfacePtr<IKelpEnumerable<V>> GetValues();
  TInterfacePtr<IKelpEnumerator<TKeyValuePair>> GetEnumerator() override;
  // Sets the capacity to 0 (Value 0) or the power of two of at least 4 that holds Value, and
  // always one slot more than the count. "Argument out of range" when Value is below the count.
  virtual void SetCapacity(int value) { FSlots.Rehash(FSlots.CapacityFor(value)); }
  // Empties the table first (count 0, as handlers see it), then reports every entry with
  // cnRemoved in slot order; KeepCapacity keeps the slot array. When handlers raise, every entry
  // is still reported and the first exception is raised at the end.
  virtual void Clear(bool keepCapacity = false);

protected:
  // --- Overridables ---
  // OnKeyNotify, then, for cnRemoved with doOwnsKeys, the key is freed.
  virtual void KeyNotify(const K& key, TCollectionNotification action);
  // OnValueNotify, then, for cnRemoved with doOwnsValues, the value is freed.
  virtual void ValueNotify(const V& value, TCollectionNotification action);

private:
  TInterfacePtr<IEqualityComparer<K>> FComparer;
  TSlots FSlots;
  TDictionaryOwnerships FOwnerships{};

  bool OwnsValues() const noexcept { return kpHasOwnership(FOwnerships, doOwnsValues); }
  int32_t GetHash(const K& key) const { return TSlots::StoredHash(FComparer->GetHashCode(key)); }
  int FindItem(const K& key, int32_t hash) const {
    return FSlots.Find(hash, [&](const TSlot& slot) { return FComparer->Equals(slot.Key, key); });
  }
  bool AddCore(const K& key, const V& value, TDuplicates duplicates);
  void DoSetValue(int index, const V& value);
  V RemoveItem(int index, TCollectionNotification action);
  // Both notifications of one leaving entry, the value's also when the key's raised.
  void NotifyEntry(const K& key, const V& value, TCollectionNotification action);
  void ClearQuietly() noexcept {
    try {
      Clear(false);
    } catch (...) {
    }
  }
};

// The set operations over any hash set.
template <class T>
class TKelpCustomHashSet : public TKelpEnumerable<T> {
  PLATFORM_CLASS_NAMED(TKelpCustomHashSet, TKelpEnumerable<T>, L"TKelpCustomHashSet<T>")
public:
  // Exactly GetCount items, in enumeration order.
  std::vector<T> ToArray() override;
  virtual int GetCount() const = 0;
  // Empties the set and releases its slots.
  virtual void Clear() = 0;
  virtual bool Contains(const T& item) const = 0;
  // True when Item was present and is now removed.
  virtual bool Exclude(const T& item) = 0;
  // True when Item was absent and is now added.
  virtual bool Include(const T& item) = 0;
};

// A hash set on the dictionary's table rules, without events or ownership.
template <class T>
class TKelpHashSet : public TKelpCustomHashSet<T> {
  PLATFORM_CLASS_NAMED(TKelpHashSet, TKelpCustomHashSet<T>, L"TKelpHashSet<T>")
  struct TSlot {
    int32_t Hash = -1;
    T Item{};
  };
  using TSlots = KelpDetail::THashSlots<TSlot>;

public:
  // Walks the used slots like the dictionary's key enumerator. Freed with its last reference.
  class TEnumerator : public TInterfacedObject, public IKelpEnumerator<T> {
    PLATFORM_CLASS_NAMED(TEnumerator, TInterfacedObject, L"TKelpHashSet<T>.TEnumerator")
    KELP_COUNTED_UNKNOWN_OF(TInterfacedObject)
  public:
    explicit TEnumerator(TKelpHashSet* set) : FSet(set) {}
    T GetCurrent() override;
    bool MoveNext() override;

  private:
    TKelpHashSet* FSet;
    int FIndex = -1;
  };

  // No Comparer: the default equality comparer of T. Capacity as SetCapacity.
  explicit TKelpHashSet(TInterfacePtr<IEqualityComparer<T>> comparer = {}, int capacity = 0);

  int Capacity() const noexcept { return FSlots.Capacity(); }
  // As the dictionary's SetCapacity.
  void SetCapacity(int value) { FSlots.Rehash(FSlots.CapacityFor(value)); }

  int GetCount() const override { return FSlots.Count; }
  void Clear() override;
  bool Contains(const T& item) const override { return Find(item) >= 0; }
  bool Exclude(const T& item) override;
  bool Include(const T& item) override;
  TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() override;

private:
  TInterfacePtr<IEqualityComparer<T>> FComparer;
  TSlots FSlots;

  int Find(const T& item) const {
    int32_t hash = TSlots::StoredHash(FComparer->GetHashCode(item));
    return FSlots.Find(hash, [&](const TSlot& slot) { return FComparer->Equals(slot.Item, item); });
  }
};

#undef KELP_COUNTED_UNKNOWN_OF

// Strings compared ordinally or ignoring case, hashed with Bob Jenkins' hash. Counted.
class TKelpStringComparer : public TInterfacedObject,
                            public IComparer<std::wstring>,
                            public IEqualityComparer<std::wstring> {
  PLATFORM_CLASS(TKelpStringComparer, TInterfacedObject)
public:
  explicit TKelpStringComparer(bool ignoreCase) : FIgnoreCase(ignoreCase) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  bool IgnoreCase() const noexcept { return FIgnoreCase; }
  // kpCompareStrings: -1, 0 or 1 by the user's locale.
  int Compare(const std::wstring& s1, const std::wstring& s2) override;
  // Never equal with different lengths; ignoring case by the locale, otherwise code unit by unit.
  bool Equals(const std::wstring& s1, const std::wstring& s2) override;
  // Bob Jenkins' hash (seed 0) of S, or of its locale upper case when ignoring case; "" gives 0.
  int32_t GetHashCode(const std::wstring& s) override;

private:
  bool FIgnoreCase;
};

// Objects equal only to themselves. Counted.
class TKelpObjectOrdinalComparer : public TInterfacedObject, public IEqualityComparer<TObject*> {
  PLATFORM_CLASS(TKelpObjectOrdinalComparer, TInterfacedObject)
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  bool Equals(TObject* const& left, TObject* const& right) override { return left == right; }
  // The low 32 bits of (address shr 4) xor (address shr 32).
  int32_t GetHashCode(TObject* const& value) override;
};

// A set of strings with a TKelpStringComparer.
class TKelpStringSet : public TKelpHashSet<std::wstring> {
  PLATFORM_CLASS(TKelpStringSet, TKelpHashSet<std::wstring>)
public:
  explicit TKelpStringSet(bool ignoreCase, int capacity = 0)
      : TKelpHashSet<std::wstring>(TInterfacePtr<IEqualityComparer<std::wstring>>(New<TKelpStringComparer>(ignoreCase)),
                                   capacity) {}
};

// A first-in-first-out cache of at most Capacity (at least 4) values. A value leaves through
// DoRemove when it is evicted, replaced or the cache is freed. Callers Add a key only after Get
// failed for it. Lifecycle: New, Get/Add, kpFree (which reports every remaining value).
template <class K, class V>
class TKelpValueCacheManager : public TObject {
  PLATFORM_CLASS_NAMED(TKelpValueCacheManager, TObject, L"TKelpValueCacheManager<K,V>")
public:
  using TRemoveEvent = TDelegate<void(TObject* sender, const V& value)>;

  // OwnValues with V not an object pointer: "Invalid class typecast". No Comparer: the default of K.
  explicit TKelpValueCacheManager(int capacity, TInterfacePtr<IEqualityComparer<K>> comparer = {},
                                  bool ownValues = false);
  void BeforeDestruction() override {
    inherited::BeforeDestruction();
    FDictionary.reset();
  }

  TRemoveEvent OnRemove;
  int Capacity() const noexcept { return FCapacity; }

  bool Get(const K& key, V& value) const { return FDictionary->TryGetValue(key, value); }
  // Stores Key, first evicting the oldest entry when the cache is full.
  void Add(const K& key, const V& value);

protected:
  // OnRemove when assigned; otherwise, owning values, frees Value.
  virtual void DoRemove(const V& value);

private:
  struct TRingSlot {
    K Key{};
    bool InUse = false;
  };

  int FCapacity;
  bool FOwnValues;
  TOwned<TKelpDictionary<K, V>> FDictionary;
  std::vector<TRingSlot> FRing;
  int FCursor = 0;

  void ValueNotified(TObject* /*sender*/, const V& value, TCollectionNotification action) {
    if (action == cnRemoved)
      DoRemove(value);
  }
};

// Values by class that serve descendant classes too: a lookup walks from the class up through
// its parents to the nearest class with an entry.
template <class T>
class TKelpClassMap : public TKelpUnknownObject {
  PLATFORM_CLASS_NAMED(TKelpClassMap, TKelpUnknownObject, L"TKelpClassMap<T>")
public:
  TKelpClassMap() : FMap(New<TKelpDictionary<TClass, T>>()) {}

  // "Duplicates not allowed" when Class has an entry.
  void Add(TClass cls, const T& value) { FMap->Add(cls, value); }
  // The value of Class or its nearest ancestor with one; False and T{} when none has one.
  bool TryGetValue(TClass cls, T& value) const;
  // By the object's class; a null object looks up the null class.
  bool TryGetValue(const TObject* object, T& value) const {
    return TryGetValue(object != nullptr ? object->ClassType() : nullptr, value);
  }

private:
  TOwned<TKelpDictionary<TClass, T>> FMap;
};

using TKelpObjectDictionary = TKelpDictionary<TObject*, TObject*>;
using TKelpStringIndexes = TKelpDictionary<std::wstring, int32_t>;

// --- Implementation of the hash containers ----------------------------------------------------

template <class K, class V>
TKelpDictionary<K, V>::TKelpDictionary(TDictionaryOwnerships ownerships, int capacity,
                                       TInterfacePtr<IEqualityComparer<K>> comparer)
    : FComparer(comparer ? std::move(comparer) : TEqualityComparer<K>::Default()) {
  if (capacity < 0)
    kpListArgumentOutOfRange();
  SetCapacity(capacity);
  if ((kpHasOwnership(ownerships, doOwnsKeys) && !KelpDetail::IsObjectPointer<K>) ||
      (kpHasOwnership(ownerships, doOwnsValues) && !KelpDetail::IsObjectPointer<V>))
    kpInvalidClassTypecast();
  FOwnerships = ownerships;
}

template <class K, class V>
bool TKelpDictionary<K, V>::TryGetValue(const K& key, V& value) const {
  int index = FindItem(key, GetHash(key));
  if (index < 0) {
    value = V{};
    return false;
  }
  value = FSlots.Items[index].Value;
  return true;
}

template <class K, class V>
void TKelpDictionary<K, V>::Remove(const K& key) {
  int index = FindItem(key, GetHash(key));
  if (index >= 0)
    RemoveItem(index, cnRemoved);
}

template <class K, class V>
bool TKelpDictionary<K, V>::TryExtractValue(const K& key, V& value) {
  int index = FindItem(key, GetHash(key));
  if (index < 0) {
    value = V{};
    return false;
  }
  value = RemoveItem(index, cnExtracted);
  return true;
}

template <class K, class V>
void TKelpDictionary<K, V>::Enumerate(const TEnumerateProc& proc) {
  for (int i = 0; i < FSlots.Capacity(); ++i) {
    const TSlot& slot = FSlots.Items[i];
    if (slot.Hash != TSlots::EmptyHash)
      proc(slot.Key, slot.Value);
  }
}

template <class K, class V>
TInterfacePtr<IKelpEnumerable<K>> TKelpDictionary<K, V>::GetKeys() {
  return TInterfacePtr<IKelpEnumerable<K>>(static_cast<IKelpEnumerable<K>*>(New<TKeyEnumerator>(this)));
}

template <class K, class V>
TInterfacePtr<IKelpEnumerable<V>> TKelpDictionary<K, V>::GetValues() {
  return TInterfacePtr<IKelpEnumerable<V>>(static_cast<IKelpEnumerable<V>*>(New<TValueEnumerator>(this)));
}

template <class K, class V>
TInterfacePtr<IKelpEnumerator<TPair<K, V>>> TKelpDictionary<K, V>::GetEnumerator() {
  return TInterfacePtr<IKelpEnumerator<TKeyValuePair>>(New<TPairEnumerator>(this));
}

template <class K, class V>
void TKelpDictionary<K, V>::Clear(bool keepCapacity) {
  // The entries leave the table before anybody hears of them, so a handler that raises, or one
  // that looks at or changes the table, always meets a consistent empty table.
  std::vector<TSlot> fresh = TSlots::NewSlots(keepCapacity ? FSlots.Items.size() : 0);
  std::vector<TSlot> old = std::exchange(FSlots.Items, std::move(fresh));
  FSlots.Count = 0;
  if (!keepCapacity) {
    FSlots.GrowThreshold = 0;
    SetCapacity(0);
  }
  std::exception_ptr failure;
  for (TSlot& slot : old) {
    if (slot.Hash == TSlots::EmptyHash)
      continue;
    try {
      NotifyEntry(slot.Key, slot.Value, cnRemoved);
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

template <class K, class V>
void TKelpDictionary<K, V>::KeyNotify(const K& key, TCollectionNotification action) {
  if (OnKeyNotify)
    OnKeyNotify(this, key, action);
  if (action == cnRemoved && kpHasOwnership(FOwnerships, doOwnsKeys))
    KelpDetail::FreeIfObject(key);
}

template <class K, class V>
void TKelpDictionary<K, V>::ValueNotify(const V& value, TCollectionNotification action) {
  if (OnValueNotify)
    OnValueNotify(this, value, action);
  if (action == cnRemoved && OwnsValues())
    KelpDetail::FreeIfObject(value);
}

template <class K, class V>
bool TKelpDictionary<K, V>::AddCore(const K& key, const V& value, TDuplicates duplicates) {
  // Copies first: Key and Value may live in this table's slots, which growing moves.
  K newKey = key;
  V newValue = value;
  if (FSlots.Count >= FSlots.GrowThreshold)
    FSlots.Grow();
  int32_t hash = GetHash(newKey);
  int index = FindItem(newKey, hash);
  if (index < 0) {
    TSlot& slot = FSlots.Items[~index];
    slot.Hash = hash;
    slot.Key = newKey;
    slot.Value = newValue;
    ++FSlots.Count;
    KeyNotify(newKey, cnAdded);
    ValueNotify(newValue, cnAdded);
    return true;
  }
  if (duplicates == dupIgnore)
    return false;
  if (duplicates == dupError)
    kpDuplicatesNotAllowed();
  DoSetValue(index, newValue);
  return true;
}

template <class K, class V>
void TKelpDictionary<K, V>::DoSetValue(int index, const V& value) {
  V old = std::exchange(FSlots.Items[index].Value, value);
  // Telling the owner that the object it keeps was removed would free it.
  if constexpr (std::is_pointer_v<V>)
    if (OwnsValues() && old == value)
      return;
  ValueNotify(old, cnRemoved);
  ValueNotify(value, cnAdded);
}

template <class K, class V>
V TKelpDictionary<K, V>::RemoveItem(int index, TCollectionNotification action) {
  if (index < 0)
    kpItemNotFound();
  // The stored key is the one reported (and freed when owned): it is the one the table held.
  TSlot removed = FSlots.TakeAt(index);
  NotifyEntry(removed.Key, removed.Value, action);
  return removed.Value;
}

template <class K, class V>
void TKelpDictionary<K, V>::NotifyEntry(const K& key, const V& value, TCollectionNotification action) {
  try {
    KeyNotify(key, action);
  } catch (...) {
    ValueNotify(value, action);
    throw;
  }
  ValueNotify(value, action);
}

template <class T>
std::vector<T> TKelpCustomHashSet<T>::ToArray() {
  std::vector<T> result(static_cast<size_t>(GetCount()));
  size_t count = 0;
  TInterfacePtr<IKelpEnumerator<T>> enumerator = this->GetEnumerator();
  while (count < result.size() && enumerator->MoveNext())
    result[count++] = enumerator->GetCurrent();
  return result;
}

template <class T>
TKelpHashSet<T>::TKelpHashSet(TInterfacePtr<IEqualityComparer<T>> comparer, int capacity)
    : FComparer(comparer ? std::move(comparer) : TEqualityComparer<T>::Default()) {
  SetCapacity(capacity);
}

template <class T>
void TKelpHashSet<T>::Clear() {
  FSlots.Items = std::vector<TSlot>();
  FSlots.Count = 0;
  FSlots.GrowThreshold = 0;
  SetCapacity(0);
}

template <class T>
bool TKelpHashSet<T>::Exclude(const T& item) {
  int index = Find(item);
  if (index < 0)
    return false;
  FSlots.TakeAt(index);
  return true;
}

template <class T>
bool TKelpHashSet<T>::Include(const T& item) {
  T newItem = item;  // Item may live in this set's slots, which growing moves
  if (FSlots.Count >= FSlots.GrowThreshold)
    FSlots.Grow();
  int32_t hash = TSlots::StoredHash(FComparer->GetHashCode(newItem));
  int index = FSlots.Find(hash, [&](const TSlot& slot) { return FComparer->Equals(slot.Item, newItem); });
  if (index >= 0)
    return false;
  TSlot& slot = FSlots.Items[~index];
  slot.Hash = hash;
  slot.Item = std::move(newItem);
  ++FSlots.Count;
  return true;
}

template <class T>
TInterfacePtr<IKelpEnumerator<T>> TKelpHashSet<T>::GetEnumerator() {
  return TInterfacePtr<IKelpEnumerator<T>>(New<TEnumerator>(this));
}

template <class T>
T TKelpHashSet<T>::TEnumerator::GetCurrent() {
  const std::vector<TSlot>& items = FSet->FSlots.Items;
  if (FIndex < 0 || FIndex >= static_cast<int>(items.size()) || items[FIndex].Hash == TSlots::EmptyHash)
    kpListArgumentOutOfRange();
  return items[FIndex].Item;
}

template <class T>
bool TKelpHashSet<T>::TEnumerator::MoveNext() {
  const std::vector<TSlot>& items = FSet->FSlots.Items;
  int capacity = static_cast<int>(items.size());
  while (FIndex < capacity) {
    if (++FIndex < capacity && items[FIndex].Hash != TSlots::EmptyHash)
      return true;
  }
  return false;
}

template <class K, class V>
TKelpValueCacheManager<K, V>::TKelpValueCacheManager(int capacity, TInterfacePtr<IEqualityComparer<K>> comparer,
                                                     bool ownValues)
    : FCapacity(std::max(capacity, 4)), FOwnValues(ownValues) {
  if (ownValues && !KelpDetail::IsObjectPointer<V>)
    kpInvalidClassTypecast();
  FDictionary.reset(New<TKelpDictionary<K, V>>(capacity, std::move(comparer)));
  FDictionary->OnValueNotify = TKelpListNotifyEvent<V>::template Bind<&TKelpValueCacheManager::ValueNotified>(this);
  FRing.resize(static_cast<size_t>(FCapacity));
}

template <class K, class V>
void TKelpValueCacheManager<K, V>::Add(const K& key, const V& value) {
  TRingSlot& slot = FRing[FCursor];
  if (slot.InUse) {
    K evicted = std::exchange(slot.Key, K{});
    slot.InUse = false;
    FDictionary->Remove(evicted);
  }
  FDictionary->AddOrSetValue(key, value);
  slot.Key = key;
  slot.InUse = true;
  FCursor = (FCursor + 1) % FCapacity;
}

template <class K, class V>
void TKelpValueCacheManager<K, V>::DoRemove(const V& value) {
  if (OnRemove)
    OnRemove(this, value);
  else if (FOwnValues)
    KelpDetail::FreeIfObject(value);
}

template <class T>
bool TKelpClassMap<T>::TryGetValue(TClass cls, T& value) const {
  for (TClass c = cls;; c = c->Parent) {
    if (FMap->TryGetValue(c, value))
      return true;
    if (c == nullptr || c->Parent == nullptr)
      return false;
  }
}

extern template class TKelpDictionary<TObject*, TObject*>;
extern template class TKelpDictionary<std::wstring, int32_t>;
extern template class TKelpHashSet<std::wstring>;
