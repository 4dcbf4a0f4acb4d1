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

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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
protected:
  ~IKelpEnumerator() = default;
};

template <class T>
struct IKelpEnumerable : public IPlatformUnknown {
  virtual TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() = 0;
protected:
  ~IKelpEnumerable() = default;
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

// Calls the Notify of the list List with one item.
using TListItemNotify = void (*)(void* list, const void* item, TCollectionNotification action);

// What the list storage, which is the same code for every element type, knows of one type. A
// plain type (trivially copyable and destructible, with T{} all zero bytes) moves as bytes, its
// cleared slots are zero, and it has no operations. Any other type moves through its operations,
// which never raise except Assign.
struct TListItemKind {
  size_t Size;
  void (*Construct)(void* items, int count);             // T{} into raw slots
  void (*Destroy)(void* items, int count);               // leaves raw slots
  void (*Relocate)(void* to, void* from, int count);     // into raw slots, leaving From raw
  void (*MoveAssign)(void* to, void* from, int count);   // the ranges may overlap
  void (*Clear)(void* items, int count);                 // assigns T{}
  void (*Assign)(void* to, const void* from);            // copies one item
  TListItemNotify Notify;
};

template <bool>
struct TConstant {};

template <class T>
constexpr bool BlankBytesAreZero() {
  auto bytes = std::bit_cast<std::array<unsigned char, sizeof(T)>>(T{});
  for (unsigned char byte : bytes)
    if (byte != 0)
      return false;
  return true;
}

// Whether T{} is all zero bytes: scalars (null is zero here), types that value-initialise to
// zero, and records whose T{} the compiler can show to be zero.
template <class T>
constexpr bool BlankIsZero() {
  if constexpr (std::is_member_pointer_v<T> || !std::is_trivially_copyable_v<T>)
    return false;
  else if constexpr (std::is_scalar_v<T> || std::is_trivially_default_constructible_v<T>)
    return true;
  else if constexpr (requires { typename TConstant<BlankBytesAreZero<T>()>; })
    return BlankBytesAreZero<T>();
  else
    return false;
}

template <class T>
inline constexpr bool IsPlainListItem =
    std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> && BlankIsZero<T>();

// The operations of a type that is not plain.
template <class T>
struct TListItemOps {
  static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_move_constructible_v<T> &&
                    std::is_nothrow_move_assignable_v<T>,
                "list items move and clear without raising");
  static void Construct(void* items, int count) { std::uninitialized_value_construct_n(static_cast<T*>(items), count); }
  static void Destroy(void* items, int count) { std::destroy_n(static_cast<T*>(items), count); }
  static void Relocate(void* to, void* from, int count) {
    std::uninitialized_move_n(static_cast<T*>(from), count, static_cast<T*>(to));
    std::destroy_n(static_cast<T*>(from), count);
  }
  static void MoveAssign(void* to, void* from, int count) {
    T* target = static_cast<T*>(to);
    T* source = static_cast<T*>(from);
    if (std::less<T*>{}(target, source)) {
      for (int i = 0; i < count; ++i)
        target[i] = std::move(source[i]);
    } else {
      for (int i = count - 1; i >= 0; --i)
        target[i] = std::move(source[i]);
    }
  }
  static void Clear(void* items, int count) {
    T* slots = static_cast<T*>(items);
    for (int i = 0; i < count; ++i)
      slots[i] = T{};
  }
  static void Assign(void* to, const void* from) { *static_cast<T*>(to) = *static_cast<const T*>(from); }
};

template <class T>
constexpr TListItemKind ListItemKind(TListItemNotify notify) {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "list items are aligned as operator new aligns");
  if constexpr (IsPlainListItem<T>) {
    return {sizeof(T), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, notify};
  } else {
    using TOps = TListItemOps<T>;
    return {sizeof(T),    &TOps::Construct, &TOps::Destroy, &TOps::Relocate, &TOps::MoveAssign,
            &TOps::Clear, &TOps::Assign,    notify};
  }
}

// The slots and rules of one list, the same code for every element type: the array holds
// Capacity constructed slots, and those from Count on hold T{}. List is the list handed to
// Kind.Notify; an item handed in never lives in this array. The checks and errors are those the
// list's header names.
class TListStorage {
public:
  explicit TListStorage(const TListItemKind& kind) noexcept : FKind(&kind) {}
  TListStorage(const TListStorage&) = delete;
  TListStorage& operator=(const TListStorage&) = delete;
  ~TListStorage();

  void* Items() const noexcept { return FItems; }
  int Count() const noexcept { return FCount; }
  int Capacity() const noexcept { return FCapacity; }
  bool NotifyFlag = false;
  // Frees a removed item of an owning list; null while the list owns nothing.
  void (*FreeRemoved)(const void* item) = nullptr;

  void SetCount(void* list, int value);
  void SetCapacity(void* list, int value);
  int Add(void* list, const void* item);
  void Insert(void* list, int index, const void* item);
  void InsertRange(void* list, int index, const void* values, int valueCount);
  // Appends the items of Source, which may be this storage.
  void AddRange(void* list, const TListStorage& source);
  void DeleteRange(void* list, int index, int count, TCollectionNotification action);
  void Move(int curIndex, int newIndex);
  // Moves Count slots (the ranges may overlap) without notification.
  void MoveSlots(int fromIndex, int toIndex, int count) noexcept;
  // Cuts the list to Count items; the slots from there on must already hold T{}.
  void Truncate(int count) noexcept { FCount = count; }
  void ClearSlots(int index, int count) noexcept;

private:
  const TListItemKind* FKind;
  void* FItems = nullptr;
  int FCount = 0;
  int FCapacity = 0;

  char* Slot(int index) const noexcept {
    return static_cast<char*>(FItems) + static_cast<size_t>(index) * FKind->Size;
  }
  void EnsureCapacity(int count);
  void Resize(int capacity);
  void Notify(void* list, const void* item, TCollectionNotification action) { FKind->Notify(list, item, action); }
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
  int Count() const noexcept { return FStore.Count(); }
  // Shrinking removes the tail (cnRemoved in index order); growing adds T{} items and sets the
  // capacity to exactly Value when it was smaller. Negative: "Argument out of range".
  void SetCount(int value) { FStore.SetCount(this, value); }
  int Capacity() const noexcept { return FStore.Capacity(); }
  // Sets the capacity to exactly Value, removing the items beyond it first.
  void SetCapacity(int value) { FStore.SetCapacity(this, value); }
  // "Argument out of range" outside 0..Count-1.
  const T& GetItem(int index) const {
    CheckIndex(index);
    return Items()[index];
  }
  // Stores Value; a listened list hears cnRemoved for the old item, then cnAdded for Value.
  // "Argument out of range" outside 0..Count-1.
  void SetItem(int index, const T& value);
  const TKelpListNotifyEvent<T>& OnNotify() const noexcept { return FOnNotify; }
  void SetOnNotify(const TKelpListNotifyEvent<T>& value) {
    FOnNotify = value;
    UpdateNotifyFlag();
  }

  // --- Operations ---
  // Appends Item; its index.
  int Add(const T& item) {
    T value = item;  // Item may live in this list's array, which growing moves
    return FStore.Add(this, &value);
  }
  // Appends all items of List in order (also when List is this list).
  void AddRange(const TKelpListOf<T>& list) { FStore.AddRange(this, list.FStore); }
  // Inserts at Index (0..Count); "Argument out of range" otherwise.
  void Insert(int index, const T& item) {
    T value = item;  // Item may live in this list's array, which the insertion moves
    FStore.Insert(this, index, &value);
  }
  // Inserts the first ValueCount values at Index; cnAdded for each once all are in.
  // "Argument out of range" for a bad Index or a ValueCount outside 0..length of Values.
  void InsertRange(int index, const std::vector<T>& values, int valueCount) {
    if (valueCount > 0 && static_cast<size_t>(valueCount) > values.size())
      kpListArgumentOutOfRange();
    FStore.InsertRange(this, index, values.data(), valueCount);
  }
  void Delete(int index) { DeleteRange(index, 1); }
  // Removes Count items from Index, each with cnRemoved in order after the list is consistent.
  // "Argument out of range [%d-%d] in %d" unless the range lies inside the list.
  void DeleteRange(int index, int count) { FStore.DeleteRange(this, index, count, cnRemoved); }
  // Removes the first item equal to Item; its former index or -1.
  int Remove(const T& item) {
    int index = IndexOf(item, FromBeginning);
    if (index >= 0)
      Delete(index);
    return index;
  }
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
  void Move(int curIndex, int newIndex) { FStore.Move(curIndex, newIndex); }
  // Drops every item equal to T{}, keeping the order of the others; no notification.
  void Pack();
  // Sorts in place (not stable); stays inside the list whatever the comparer answers.
  void Sort(IComparer<T>& comparer);
  void Sort(TKelpListCompareProc<T> proc);
  TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() override;
  std::vector<T> ToArray() { return std::vector<T>(Items(), Items() + Count()); }

protected:
  // --- Overridables ---
  // Calls OnNotify when assigned, then, for cnRemoved in an owning list, frees the item (so the
  // listener sees it alive). Runs only while the notify flag is set.
  virtual void Notify(const T& item, TCollectionNotification action);
  // Recomputes the notify flag; descendants that listen themselves add their own reason.
  virtual void UpdateNotifyFlag() { FStore.NotifyFlag = static_cast<bool>(FOnNotify) || OwnsItems(); }

  void SetNotifyFlag(bool value) noexcept { FStore.NotifyFlag = value; }
  // Makes the list free its removed items with Free (an owning object list), or no longer (null).
  // The base list frees, so a list destroyed without kpFree still frees what it holds.
  void SetFreeRemoved(void (*free)(const void* item)) {
    FStore.FreeRemoved = free;
    UpdateNotifyFlag();
  }
  bool OwnsItems() const noexcept { return FStore.FreeRemoved != nullptr; }

private:
  static void NotifyItem(void* list, const void* item, TCollectionNotification action) {
    static_cast<TKelpListOf*>(list)->Notify(*static_cast<const T*>(item), action);
  }
  static constexpr KelpDetail::TListItemKind Kind = KelpDetail::ListItemKind<T>(&NotifyItem);

  TInterfacePtr<IComparer<T>> FComparer;  // null: kpDefaultCompare
  KelpDetail::TListStorage FStore{Kind};
  TKelpListNotifyEvent<T> FOnNotify;

  T* Items() const noexcept { return static_cast<T*>(FStore.Items()); }
  int CompareItems(const T& left, const T& right) const {
    return FComparer ? FComparer->Compare(left, right) : kpDefaultCompare(left, right);
  }
  // Storing the object that the slot already holds must not free it.
  bool ReplacesSilently(const T& old, const T& value) const {
    if constexpr (std::is_pointer_v<T>)
      return OwnsItems() && old == value;
    else
      return false;
  }
  void CheckIndex(int index) const {
    if (index < 0 || index >= FStore.Count())
      kpListArgumentOutOfRange();
  }
  void ClearQuietly() noexcept {
    try {
      Clear();
    } catch (...) {
      // A listener failed while the list was being destroyed; nothing is left to tell.
    }
  }
};

// A list of objects that frees them on removal while it owns them.
template <class T>
class TKelpObjectListOf : public TKelpListOf<T*> {
  PLATFORM_CLASS_NAMED(TKelpObjectListOf, TKelpListOf<T*>, L"TKelpObjectListOf<T>")
public:
  explicit TKelpObjectListOf(bool ownObjects) { SetOwnObjects(ownObjects); }

  bool OwnObjects() const noexcept { return this->OwnsItems(); }
  void SetOwnObjects(bool value) { this->SetFreeRemoved(value ? &FreeObject : nullptr); }

private:
  static void FreeObject(const void* item) { kpFree(*static_cast<T* const*>(item)); }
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
void TKelpListOf<T>::SetItem(int index, const T& value) {
  CheckIndex(index);
  T& slot = Items()[index];
  if (!FStore.NotifyFlag || ReplacesSilently(slot, value)) {
    slot = value;
    return;
  }
  // Copies first: Value may be a reference into this very list, and listeners may change it.
  T added = value;
  T old = std::exchange(slot, added);
  Notify(old, cnRemoved);
  Notify(added, cnAdded);
}

template <class T>
T TKelpListOf<T>::ExtractByIndex(int index) {
  if (index < 0 || index >= Count())
    return T{};
  T item = Items()[index];
  FStore.DeleteRange(this, index, 1, cnExtracted);
  return item;
}

template <class T>
int TKelpListOf<T>::IndexOf(const T& item, TDirection direction) const {
  const T* items = Items();
  if (direction == FromEnd) {
    for (int i = Count() - 1; i >= 0; --i)
      if (CompareItems(items[i], item) == 0)
        return i;
  } else {
    for (int i = 0; i < Count(); ++i)
      if (CompareItems(items[i], item) == 0)
        return i;
  }
  return -1;
}

template <class T>
void TKelpListOf<T>::Pack() {
  const int count = Count();
  if (count == 0)
    return;
  const T* items = Items();
  const T empty{};
  int packed = 0;
  int index = 0;
  while (index < count) {
    while (index < count && CompareItems(items[index], empty) == 0)
      ++index;
    int runStart = index;
    while (index < count && CompareItems(items[index], empty) != 0)
      ++index;
    int runLength = index - runStart;
    if (runLength > 0 && runStart != packed)
      FStore.MoveSlots(runStart, packed, runLength);
    packed += runLength;
  }
  FStore.ClearSlots(packed, count - packed);
  FStore.Truncate(packed);
}

template <class T>
void TKelpListOf<T>::Sort(IComparer<T>& comparer) {
  if (Count() > 1)
    kpQuickSort(Items(), 0, Count() - 1,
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
void TKelpListOf<T>::Notify(const T& item, TCollectionNotification action) {
  if (FOnNotify)
    FOnNotify(this, item, action);
  if (action == cnRemoved && FStore.FreeRemoved != nullptr)
    FStore.FreeRemoved(&item);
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
