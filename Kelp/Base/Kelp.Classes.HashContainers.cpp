/*
 * Implements the type-independent core of an open-addressing hash table, the errors its containers
 * raise, and the bodies of the string and object comparers. An insertion first makes room, then
 * searches, fills the slot named by the complemented result and marks it used; growing after the
 * search would make that index stale. Rehash and TakeAll allocate new arrays before touching the
 * old ones, so a failed allocation leaves the table as it was. Differences between entry types
 * come in through the kind's optional functions, with raw byte operations as the fallback.
 */
#include "Kelp.Classes.HashContainers.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <utility>

void kpDuplicatesNotAllowed() { throw EListError(L"Duplicates not allowed"); }

void kpItemNotFound() { throw EListError(L"Item not found"); }

void kpInvalidClassTypecast() { throw EInvalidCast(L"Invalid class typecast"); }

namespace KelpDetail {

int THashTable::Find(int32_t hash, TMatch match, const void* context) const {
  if (FCapacity == 0)
    return -1;
  int mask = FCapacity - 1;
  // The mask works as a modulo because the capacity is a power of two: with 8 slots, hash 13
  // starts at slot 5. If 5 and 6 are taken by other keys and 7 is empty, the result is ~7 = -8.
  int i = hash & mask;
  while (FHashes[i] != EmptyHash) {
    if (FHashes[i] == hash && match(context, EntryAt(i)))
      return i;
    i = (i + 1) & mask;
  }
  return ~i;
}

// The power of two (at least 4) that SetCapacity(Value) gives; 0 for Value 0. It always exceeds
// the count, so every search still ends at an empty slot.
int64_t THashTable::CapacityFor(int value) const {
  if (value < FCount)
    kpListArgumentOutOfRange();
  if (value <= 0)
    return 0;
  int64_t capacity = 4;
  // With 4 entries, Value 4 gives 8, since 4 slots would leave none empty. The 64-bit type lets a
  // Value above 2^30 reach 2^31, which Rehash then refuses.
  while (capacity < value || capacity <= FCount)
    capacity *= 2;
  return capacity;
}

namespace {

// Raw slots of one table: hashes all empty, entries T{}. Frees them unless taken.
struct TSlotArrays {
  const TListItemKind& Kind;
  int Capacity;
  int32_t* Hashes = nullptr;
  void* Entries = nullptr;

  TSlotArrays(const TListItemKind& kind, int capacity) : Kind(kind), Capacity(capacity) {
    if (capacity == 0)
      return;
    size_t entryBytes = static_cast<size_t>(capacity) * kind.Size;
    Hashes = static_cast<int32_t*>(::operator new(static_cast<size_t>(capacity) * sizeof(int32_t), std::nothrow));
    Entries = Hashes != nullptr ? ::operator new(entryBytes, std::nothrow) : nullptr;
    if (Entries == nullptr) {
      ::operator delete(Hashes);
      OutOfMemoryError();
    }
    std::memset(Hashes, 0xFF, static_cast<size_t>(capacity) * sizeof(int32_t));  // EmptyHash
    if (kind.Construct != nullptr)
      kind.Construct(Entries, capacity);
    else
      std::memset(Entries, 0, entryBytes);
  }
  TSlotArrays(const TSlotArrays&) = delete;
  TSlotArrays& operator=(const TSlotArrays&) = delete;
  ~TSlotArrays() { Free(Kind, Hashes, Entries, Capacity); }

  // Destroys all the slots, used or not, because unused ones hold constructed entries too.
  static void Free(const TListItemKind& kind, int32_t* hashes, void* entries, int capacity) noexcept {
    if (entries != nullptr && kind.Destroy != nullptr)
      kind.Destroy(entries, capacity);
    ::operator delete(entries);
    ::operator delete(hashes);
  }
  void Take(int32_t*& hashes, void*& entries) noexcept {
    hashes = std::exchange(Hashes, nullptr);
    entries = std::exchange(Entries, nullptr);
  }
};

void MoveEntry(const TListItemKind& kind, void* to, void* from) noexcept {
  if (kind.MoveAssign != nullptr)
    kind.MoveAssign(to, from, 1);
  else
    std::memcpy(to, from, kind.Size);
}

void ClearEntry(const TListItemKind& kind, void* entry) noexcept {
  if (kind.Clear != nullptr)
    kind.Clear(entry, 1);
  else
    std::memset(entry, 0, kind.Size);
}

}  // namespace

void THashTable::Rehash(int64_t n) {
  if (n == FCapacity)
    return;
  if (n < 0 || n > INT32_MAX)
    OutOfMemoryError();
  TSlotArrays fresh(*FKind, static_cast<int>(n));
  int mask = static_cast<int>(n) - 1;
  for (int slot = 0; slot < FCapacity; ++slot) {
    int32_t hash = FHashes[slot];
    if (hash == EmptyHash)
      continue;
    // No key comparison is needed: the entries are already distinct, so the first empty slot will
    // do.
    int i = hash & mask;
    while (fresh.Hashes[i] != EmptyHash)
      i = (i + 1) & mask;
    fresh.Hashes[i] = hash;
    MoveEntry(*FKind, static_cast<char*>(fresh.Entries) + static_cast<size_t>(i) * FKind->Size, EntryAt(slot));
  }
  // Must run before Take overwrites the pointers and while FCapacity still gives the old number of
  // entries to destroy.
  Release();
  fresh.Take(FHashes, FEntries);
  FCapacity = static_cast<int>(n);
  // Three quarters of the slots: 3 of 4, 6 of 8. Capacity 0 gives 0, so the first insertion grows.
  FGrowThreshold = static_cast<int>(n / 2 + n / 4);
}

void THashTable::Grow() { Rehash(std::max<int64_t>(2 * static_cast<int64_t>(FCapacity), 4)); }

// For example, with 8 slots and homes 2, 2, 3 in slots 2, 3, 4, removing slot 2 moves both others
// back by one and leaves slot 4 as the gap. Without the shift, a search from home 2 would stop at
// the empty slot and miss them.
void THashTable::TakeAt(int index, void* removed) noexcept {
  MoveEntry(*FKind, removed, EntryAt(index));
  FHashes[index] = EmptyHash;
  int mask = FCapacity - 1;
  int gap = index;
  for (int i = (index + 1) & mask; FHashes[i] != EmptyHash; i = (i + 1) & mask) {
    int home = FHashes[i] & mask;
    // An entry may not move to a slot before its home: it stays when its home lies cyclically
    // in (gap, i].
    bool stays = (gap < home && home <= i) || (i < gap && gap < home) || (home <= i && i < gap);
    if (stays)
      continue;
    MoveEntry(*FKind, EntryAt(gap), EntryAt(i));
    FHashes[gap] = FHashes[i];
    FHashes[i] = EmptyHash;
    gap = i;
  }
  // Only the last gap needs clearing, as the earlier ones were overwritten by moved entries.
  ClearEntry(*FKind, EntryAt(gap));
  --FCount;
}

void THashTable::TakeAll(bool keepCapacity, TReport report, void* owner) {
  // The entries leave the table before anybody hears of them, so a handler that raises, or one
  // that looks at or changes the table, always meets a consistent empty table.
  TSlotArrays fresh(*FKind, keepCapacity ? FCapacity : 0);
  // Starts without arrays and adopts the table's, so they are freed even when the first failure is
  // rethrown.
  TSlotArrays old(*FKind, 0);
  old.Capacity = FCapacity;
  old.Hashes = std::exchange(FHashes, nullptr);
  old.Entries = std::exchange(FEntries, nullptr);
  fresh.Take(FHashes, FEntries);
  FCount = 0;
  if (!keepCapacity) {
    FCapacity = 0;
    FGrowThreshold = 0;
  }
  std::exception_ptr failure;
  // Uses the saved capacity, because a handler may resize the live table meanwhile.
  for (int slot = 0; slot < old.Capacity; ++slot) {
    if (old.Hashes[slot] == EmptyHash)
      continue;
    try {
      report(owner, static_cast<char*>(old.Entries) + static_cast<size_t>(slot) * FKind->Size);
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

void THashTable::Reset() noexcept {
  Release();
  FCount = 0;
  FCapacity = 0;
  FGrowThreshold = 0;
}

// Leaves FCapacity stale, so the caller must set it afterwards.
void THashTable::Release() noexcept {
  TSlotArrays::Free(*FKind, FHashes, FEntries, FCapacity);
  FHashes = nullptr;
  FEntries = nullptr;
}

}  // namespace KelpDetail

int TKelpStringComparer::Compare(const std::wstring& s1, const std::wstring& s2) {
  return kpCompareStrings(s1, s2, FIgnoreCase);
}

bool TKelpStringComparer::Equals(const std::wstring& s1, const std::wstring& s2) {
  // Also keeps wmemcmp below within both strings.
  if (s1.size() != s2.size())
    return false;
  if (FIgnoreCase)
    return kpCompareStrings(s1, s2, true) == 0;
  return std::wmemcmp(s1.data(), s2.data(), s1.size()) == 0;
}

int32_t TKelpStringComparer::GetHashCode(const std::wstring& s) {
  if (s.empty())
    return 0;
  // Find compares stored hashes before it asks Equals, so strings differing only in case must hash
  // alike to be found.
  return TKelpHashBobJenkins::Calculate(FIgnoreCase ? kpUpperCase(s) : s);
}

int32_t TKelpObjectOrdinalComparer::GetHashCode(TObject* const& value) {
  auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  // Dropping the low four bits spreads aligned addresses: 0x1000 and 0x1010 give 0x100 and 0x101,
  // neighbouring slots instead of one shared home in a small table.
  return static_cast<int32_t>(static_cast<uint32_t>((address >> 4) ^ (address >> 32)));
}

// These match the header's extern template declarations, which keep other units from instantiating
// the members themselves.
template class TKelpDictionary<TObject*, TObject*>;
template class TKelpDictionary<std::wstring, int32_t>;
template class TKelpHashSet<std::wstring>;
