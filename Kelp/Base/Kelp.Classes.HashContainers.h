#pragma once
// The library's hash containers.
//
// TKelpDictionary<K,V> is an open-addressing table: an array of stored hashes beside one of
// entries (key, value), capacity 0 or a power of two of at least 4, linear probing, a fill limit
// of three quarters, and removal that shifts the rest of a probe chain back, so no deleted markers
// ever build up. The probing is one non-template core for every key and value type. Walks go in
// slot order, not insertion order. Keys and values report cnAdded, cnExtracted and cnRemoved
// through OnKeyNotify and OnValueNotify; owned keys and values (TKelpDictionary(doOwnsValues))
// are freed after their cnRemoved. Errors: "Argument out of range" for a negative capacity or one
// below the count, EListError "Duplicates not allowed" for Add of a present key, EInvalidCast
// "Invalid class typecast" for ownership of a type that is not an object pointer, EOutOfMemory
// beyond the 32-bit range. A handler's exception reaches the caller with the table already in its
// new state. Not thread-safe; enumerators read the live table, so do not change it during a walk.
#include "Kelp.Classes.GenericLists.h"
#include "Platform.Generics.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// The slots of one table with the probing rules, the same code for every entry type: Capacity
// stored hashes (EmptyHash where a slot is unused) beside as many entries of Kind, an unused one
// holding its T{}.
class THashTable {
public:
  static constexpr int32_t EmptyHash = -1;
  // Whether the entry a search reached is the one wanted; Context is the search's own.
  using TMatch = bool (*)(const void* context, const void* entry);
  // Reports one entry taken out by TakeAll.
  using TReport = void (*)(void* owner, void* entry);

  explicit THashTable(const TListItemKind& kind) noexcept : FKind(&kind) {}
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;
  ~THashTable() { Release(); }

  int Count() const noexcept { return FCount; }
  int Capacity() const noexcept { return FCapacity; }
  bool IsUsed(int index) const noexcept { return FHashes[index] != EmptyHash; }
  void* EntryAt(int index) const noexcept {
    return static_cast<char*>(FEntries) + static_cast<size_t>(index) * FKind->Size;
  }

  // The stored form of a comparer's hash: 0..2^31-1, never the empty marker.
  static int32_t StoredHash(int32_t hash) noexcept {
    return static_cast<int32_t>(((static_cast<uint32_t>(hash) & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
  }
  // The index of the slot whose stored hash is Hash and whose entry Match accepts; otherwise the
  // complement of the empty slot where it would go (-1 when there are no slots).
  int Find(int32_t hash, TMatch match, const void* context) const;
  // Sets the capacity to 0 (Value 0) or the power of two of at least 4 that holds Value, and
  // always one slot more than the count. "Argument out of range" when Value is below the count.
  void SetCapacity(int value) { Rehash(CapacityFor(value)); }
  // Grows when an entry more would pass the fill limit.
  void GrowForOneMore() {
    if (FCount >= FGrowThreshold)
      Grow();
  }
  // Marks the empty slot Index (its entry already stored) as used with Hash.
  void Occupy(int index, int32_t hash) noexcept {
    FHashes[index] = hash;
    ++FCount;
  }
  // Moves the entry at Index into Removed (an entry of Kind) and shifts the rest of its probe
  // chain back into the gap.
  void TakeAt(int index, void* removed) noexcept;
  // Takes every entry out: the table is empty (holding slots of the same capacity when
  // KeepCapacity, none otherwise) before Report hears of each entry in slot order. When Report
  // raises, every entry is still reported and the first exception is raised at the end.
  void TakeAll(bool keepCapacity, TReport report, void* owner);
  // Empties the table without a word and releases its slots.
  void Reset() noexcept;

private:
  const TListItemKind* FKind;
  int32_t* FHashes = nullptr;
  void* FEntries = nullptr;
  int FCount = 0;
  int FCapacity = 0;
  int FGrowThreshold = 0;

  int64_t CapacityFor(int value) const;
  // Moves every entry into a new array of N slots, in old slot order, by the stored hashes.
  void Rehash(int64_t n);
  void Grow();
  void Release() noexcept;
};

}  // namespace KelpDetail

template <class K, class V>
class TKelpDictionary : public TKelpEnumerable<TPair<K, V>> {
  using TPairEnumerable = TKelpEnumerable<TPair<K, V>>;
  PLATFORM_CLASS_NAMED(TKelpDictionary, TPairEnumerable, L"TKelpDictionary<K,V>")
  struct TEntry {
    K Key{};
    V Value{};
  };
  using TSlots = KelpDetail::THashTable;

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
      const TSlots& slots = FDictionary->FSlots;
      int capacity = slots.Capacity();
      while (FIndex < capacity) {
        if (++FIndex < capacity && slots.IsUsed(FIndex))
          return true;
      }
      return false;
    }
    const TEntry& Current() const {
      const TSlots& slots = FDictionary->FSlots;
      if (FIndex < 0 || FIndex >= slots.Capacity() || !slots.IsUsed(FIndex))
        kpListArgumentOutOfRange();
      return FDictionary->Entry(FIndex);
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
      const TEntry& entry = this->Current();
      return TKeyValuePair{entry.Key, entry.Value};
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
  int Count() const noexcept { return FSlots.Count(); }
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
  void Enumerate(const TEnumerateProc& proc);
  // A fresh one-walk view of the keys (values), in slot order.
  TInterfacePtr<IKelpEnumerable<K>> GetKeys();
  TInterfacePtr<IKelpEnumerable<V>> GetValues();
  TInterfacePtr<IKelpEnumerator<TKeyValuePair>> GetEnumerator() override;
  // Sets the capacity to 0 (Value 0) or the power of two of at least 4 that holds Value, and
  // always one slot more than the count. "Argument out of range" when Value is below the count.
  void SetCapacity(int value) { FSlots.SetCapacity(value); }
  // Empties the table first (count 0, as handlers see it), then reports every entry with
  // cnRemoved in slot order; KeepCapacity keeps the slot array. When handlers raise, every entry
  // is still reported and the first exception is raised at the end.
  void Clear(bool keepCapacity = false) { FSlots.TakeAll(keepCapacity, &ReportRemoved, this); }

protected:
  // OnKeyNotify, then, for cnRemoved with doOwnsKeys, the key is freed.
  void KeyNotify(const K& key, TCollectionNotification action);
  // OnValueNotify, then, for cnRemoved with doOwnsValues, the value is freed.
  void ValueNotify(const V& value, TCollectionNotification action);

private:
  static constexpr KelpDetail::TListItemKind EntryKind = KelpDetail::ListItemKind<TEntry>(nullptr);

  TInterfacePtr<IEqualityComparer<K>> FComparer;
  TSlots FSlots{EntryKind};
  TDictionaryOwnerships FOwnerships{};

  struct TSearch {
    const TKelpDictionary* Dictionary;
    const K* Key;
  };
  static bool MatchKey(const void* context, const void* entry) {
    const auto* search = static_cast<const TSearch*>(context);
    return search->Dictionary->FComparer->Equals(static_cast<const TEntry*>(entry)->Key, *search->Key);
  }
  static void ReportRemoved(void* dictionary, void* entry) {
    auto* removed = static_cast<TEntry*>(entry);
    static_cast<TKelpDictionary*>(dictionary)->NotifyEntry(removed->Key, removed->Value, cnRemoved);
  }

  TEntry& Entry(int index) const noexcept { return *static_cast<TEntry*>(FSlots.EntryAt(index)); }
  bool OwnsValues() const noexcept { return kpHasOwnership(FOwnerships, doOwnsValues); }
  int32_t GetHash(const K& key) const { return TSlots::StoredHash(FComparer->GetHashCode(key)); }
  int FindItem(const K& key, int32_t hash) const {
    TSearch search{this, &key};
    return FSlots.Find(hash, &MatchKey, &search);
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
  std::vector<T> ToArray();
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
  using TSlots = KelpDetail::THashTable;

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
  void SetCapacity(int value) { FSlots.SetCapacity(value); }

  int GetCount() const override { return FSlots.Count(); }
  void Clear() override;
  bool Contains(const T& item) const override { return Find(item) >= 0; }
  bool Exclude(const T& item) override;
  bool Include(const T& item) override;
  TInterfacePtr<IKelpEnumerator<T>> GetEnumerator() override;

private:
  static constexpr KelpDetail::TListItemKind ItemKind = KelpDetail::ListItemKind<T>(nullptr);

  TInterfacePtr<IEqualityComparer<T>> FComparer;
  TSlots FSlots{ItemKind};

  struct TSearch {
    const TKelpHashSet* Set;
    const T* Item;
  };
  static bool MatchItem(const void* context, const void* entry) {
    const auto* search = static_cast<const TSearch*>(context);
    return search->Set->FComparer->Equals(*static_cast<const T*>(entry), *search->Item);
  }
  T& Item(int index) const noexcept { return *static_cast<T*>(FSlots.EntryAt(index)); }
  int Find(const T& item, int32_t hash) const {
    TSearch search{this, &item};
    return FSlots.Find(hash, &MatchItem, &search);
  }
  int Find(const T& item) const { return Find(item, TSlots::StoredHash(FComparer->GetHashCode(item))); }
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
  // Takes Class's own entry out (an ancestor's stays); False and T{} when it has none.
  bool TryExtractValue(TClass cls, T& value) { return FMap->TryExtractValue(cls, value); }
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
  value = Entry(index).Value;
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
    if (FSlots.IsUsed(i)) {
      const TEntry& entry = Entry(i);
      proc(entry.Key, entry.Value);
    }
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
  FSlots.GrowForOneMore();
  int32_t hash = GetHash(newKey);
  int index = FindItem(newKey, hash);
  if (index < 0) {
    TEntry& entry = Entry(~index);
    entry.Key = newKey;
    entry.Value = newValue;
    FSlots.Occupy(~index, hash);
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
  V old = std::exchange(Entry(index).Value, value);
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
  TEntry removed;
  FSlots.TakeAt(index, &removed);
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
  FSlots.Reset();
}

template <class T>
bool TKelpHashSet<T>::Exclude(const T& item) {
  int index = Find(item);
  if (index < 0)
    return false;
  T removed{};
  FSlots.TakeAt(index, &removed);
  return true;
}

template <class T>
bool TKelpHashSet<T>::Include(const T& item) {
  T newItem = item;  // Item may live in this set's slots, which growing moves
  FSlots.GrowForOneMore();
  int32_t hash = TSlots::StoredHash(FComparer->GetHashCode(newItem));
  int index = Find(newItem, hash);
  if (index >= 0)
    return false;
  Item(~index) = std::move(newItem);
  FSlots.Occupy(~index, hash);
  return true;
}

template <class T>
TInterfacePtr<IKelpEnumerator<T>> TKelpHashSet<T>::GetEnumerator() {
  return TInterfacePtr<IKelpEnumerator<T>>(New<TEnumerator>(this));
}

template <class T>
T TKelpHashSet<T>::TEnumerator::GetCurrent() {
  const TSlots& slots = FSet->FSlots;
  if (FIndex < 0 || FIndex >= slots.Capacity() || !slots.IsUsed(FIndex))
    kpListArgumentOutOfRange();
  return FSet->Item(FIndex);
}

template <class T>
bool TKelpHashSet<T>::TEnumerator::MoveNext() {
  const TSlots& slots = FSet->FSlots;
  int capacity = slots.Capacity();
  while (FIndex < capacity) {
    if (++FIndex < capacity && slots.IsUsed(FIndex))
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
