/*
 * Runs the storage behind the generic lists as one body of code for every element type, reaching
 * the items through the operations in a TListItemKind. Additions pass through EnsureCapacity and
 * Resize, removals through DeleteRange, and listeners are called back through the kind's Notify
 * after the count has changed. Slots from Count up to Capacity stay constructed and blank, which
 * lets the list grow into them without further preparation.
 */
#include "Kelp.Classes.GenericLists.h"

#include "Platform.Format.h"

#include <algorithm>

void kpListArgumentOutOfRange() { throw EArgumentOutOfRangeException(L"Argument out of range"); }

// The second number is a count, not an end index: deleting 9 items from index 2 of a 5-item list
// reports "[2-9] in 5".
void kpListRangeOutOfRange(int index, int count, int listCount) {
  RaiseFmt<EArgumentOutOfRangeException>(L"Argument out of range [%d-%d] in %d", index, count, listCount);
}

namespace KelpDetail {

namespace {

// Slots of one kind outside a list: the items a removal reports, or a copy of a list's items.
// Holds Count constructed slots; the few bytes of one small item live inside.
class TSlotBuffer {
public:
  TSlotBuffer(const TListItemKind& kind, int count) : FKind(kind), FCount(count) {
    size_t bytes = static_cast<size_t>(count) * kind.Size;
    // Up to 64 bytes stay in FLocal: 16 four-byte items fit, 17 take a heap block.
    if (bytes > sizeof(FLocal)) {
      FItems = ::operator new(bytes, std::nothrow);
      if (FItems == nullptr)
        OutOfMemoryError();
    }
    // The slots must be live objects before MoveAssign or Assign can write to them.
    if (kind.Construct != nullptr)
      kind.Construct(FItems, count);
  }
  TSlotBuffer(const TSlotBuffer&) = delete;
  TSlotBuffer& operator=(const TSlotBuffer&) = delete;
  ~TSlotBuffer() {
    if (FKind.Destroy != nullptr)
      FKind.Destroy(FItems, FCount);
    if (FItems != FLocal)
      ::operator delete(FItems);
  }

  char* Slot(int index) const noexcept { return static_cast<char*>(FItems) + static_cast<size_t>(index) * FKind.Size; }

private:
  const TListItemKind& FKind;
  int FCount;
  alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char FLocal[64];
  void* FItems = FLocal;
};

void MoveItems(const TListItemKind& kind, void* to, void* from, int count) noexcept {
  if (count <= 0 || to == from)
    return;
  if (kind.MoveAssign != nullptr)
    kind.MoveAssign(to, from, count);
  else
    std::memmove(to, from, static_cast<size_t>(count) * kind.Size);
}

void CopyItem(const TListItemKind& kind, void* to, const void* from) {
  if (kind.Assign != nullptr)
    kind.Assign(to, from);
  else if (kind.Size == sizeof(void*))
    std::memcpy(to, from, sizeof(void*));
  else
    std::memcpy(to, from, kind.Size);
}

}  // namespace

// Destroys Capacity slots rather than Count, because the blank ones are constructed too. No
// listener is called here; TKelpListOf clears itself before this storage goes.
TListStorage::~TListStorage() {
  if (FKind->Destroy != nullptr)
    FKind->Destroy(FItems, FCapacity);
  ::operator delete(FItems);
}

void TListStorage::Resize(int capacity) {
  if (capacity == FCapacity)
    return;
  void* items = nullptr;
  if (capacity > 0) {
    // Allocated before any field changes, so running out of memory leaves the old array in place.
    items = ::operator new(static_cast<size_t>(capacity) * FKind->Size, std::nothrow);
    if (items == nullptr)
      OutOfMemoryError();
  }
  const int kept = std::min(capacity, FCapacity);
  const size_t keptBytes = static_cast<size_t>(kept) * FKind->Size;
  char* added = static_cast<char*>(items) + keptBytes;
  if (FKind->Construct == nullptr) {
    if (kept > 0)
      std::memcpy(items, FItems, keptBytes);
    if (capacity > kept)
      std::memset(added, 0, static_cast<size_t>(capacity - kept) * FKind->Size);
  } else {
    // Relocate already ends the life of the kept source slots, so Destroy covers just those cut
    // off. Growing 4 to 8 relocates 4, constructs 4 and destroys none; shrinking 8 to 4 relocates
    // 4, constructs none and destroys 4.
    FKind->Relocate(items, FItems, kept);
    FKind->Construct(added, capacity - kept);
    FKind->Destroy(Slot(kept), FCapacity - kept);
  }
  ::operator delete(FItems);
  FItems = items;
  FCapacity = capacity;
}

void TListStorage::EnsureCapacity(int count) {
  if (count > FCapacity) {
    // Held in 64 bits so that doubling cannot wrap before the limit check. Capacity 3 with 7 items
    // needed goes 6, then 12; an empty array takes exactly the count asked for.
    int64_t capacity = FCapacity;
    if (capacity == 0) {
      capacity = count;
    } else {
      while (capacity < count) {
        capacity *= 2;
        if (capacity > INT32_MAX)
          OutOfMemoryError();
      }
    }
    Resize(static_cast<int>(capacity));
  } else if (count < 0) {
    OutOfMemoryError();
  }
}

void TListStorage::SetCapacity(void* list, int value) {
  // Items beyond the new capacity leave through SetCount first, so listeners hear of them before
  // Resize drops their slots.
  if (value < FCount)
    SetCount(list, value);
  Resize(value);
}

void TListStorage::SetCount(void* list, int value) {
  if (value < 0)
    kpListArgumentOutOfRange();
  if (value > FCapacity)
    SetCapacity(list, value);
  if (value < FCount)
    DeleteRange(list, value, FCount - value, cnRemoved);
  FCount = value;
}

// FCount + Delta as a 32-bit value: an overflow turns negative, which EnsureCapacity refuses.
static int CountPlus(int count, int delta) noexcept {
  // Added as unsigned because signed overflow is undefined: 2147483647 plus 1 becomes -2147483648.
  return static_cast<int>(static_cast<uint32_t>(count) + static_cast<uint32_t>(delta));
}

int TListStorage::Add(void* list, const void* item) {
  EnsureCapacity(CountPlus(FCount, 1));
  int index = FCount;
  CopyItem(*FKind, Slot(index), item);
  // Raised after the copy, so a copy that raises leaves its slot outside the list.
  ++FCount;
  // Passes on the caller's item, not the slot, which a listener could move or clear by changing
  // the list.
  if (NotifyFlag)
    Notify(list, item, cnAdded);
  return index;
}

void TListStorage::Insert(void* list, int index, const void* item) {
  if (index < 0 || index > FCount)
    kpListArgumentOutOfRange();
  EnsureCapacity(CountPlus(FCount, 1));
  if (index != FCount) {
    MoveSlots(index, index + 1, FCount - index);
    ClearSlots(index, 1);
  }
  CopyItem(*FKind, Slot(index), item);
  ++FCount;
  if (NotifyFlag)
    Notify(list, item, cnAdded);
}

void TListStorage::InsertRange(void* list, int index, const void* values, int valueCount) {
  if (index < 0 || index > FCount || valueCount < 0)
    kpListArgumentOutOfRange();
  EnsureCapacity(CountPlus(FCount, valueCount));
  if (index != FCount) {
    // Inserting 2 values at index 1 of 4 items moves slots 1..3 to 3..5, then blanks 1..2, which
    // still hold moved-from or duplicate contents.
    MoveSlots(index, index + valueCount, FCount - index);
    ClearSlots(index, valueCount);
  }
  const char* source = static_cast<const char*>(values);
  const size_t size = FKind->Size;
  if (FKind->Assign == nullptr) {
    if (valueCount > 0)
      std::memcpy(Slot(index), source, static_cast<size_t>(valueCount) * size);
  } else {
    for (int i = 0; i < valueCount; ++i)
      FKind->Assign(Slot(index + i), source + i * size);
  }
  FCount += valueCount;
  if (NotifyFlag)
    for (int i = 0; i < valueCount; ++i)
      Notify(list, source + i * size, cnAdded);
}

void TListStorage::AddRange(void* list, const TListStorage& source) {
  // A copy first: growing the array would move the very items being copied when Source is this
  // list, and listeners may change either list.
  const int count = source.FCount;
  TSlotBuffer copy(*FKind, count);
  for (int i = 0; i < count; ++i)
    CopyItem(*FKind, copy.Slot(i), source.Slot(i));
  // The copy outlives this call, so the items reported by InsertRange stay valid whatever a
  // listener does to either list.
  InsertRange(list, FCount, copy.Slot(0), count);
}

void TListStorage::DeleteRange(void* list, int index, int count, TCollectionNotification action) {
  // The sum is taken in 64 bits, so a huge count cannot wrap past the check.
  if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > FCount)
    kpListRangeOutOfRange(index, count, FCount);
  if (count == 0)
    return;
  TSlotBuffer removed(*FKind, NotifyFlag ? count : 0);
  // Fixed for the whole call, so the reporting loop matches what was moved out even if a listener
  // changes the flag midway.
  const bool notify = NotifyFlag;
  if (notify)
    MoveItems(*FKind, removed.Slot(0), Slot(index), count);
  // Deleting 3 of 10 items from index 2 leaves a tail of 5: slots 5..9 move to 2..6, then 7..9 are
  // blanked.
  int tail = FCount - index - count;
  if (tail <= 0) {
    ClearSlots(index, count);
  } else {
    MoveSlots(index + count, index, tail);
    ClearSlots(FCount - count, count);
  }
  FCount -= count;
  if (notify)
    for (int i = 0; i < count; ++i)
      Notify(list, removed.Slot(i), action);
}

void TListStorage::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex)
    return;
  if (newIndex < 0 || newIndex >= FCount || curIndex < 0 || curIndex >= FCount)
    kpListArgumentOutOfRange();
  // The item is lifted out first because the shift overwrites its slot. Moving 1 to 3 shifts slots
  // 2..3 down to 1..2 and puts the item in 3.
  TSlotBuffer item(*FKind, 1);
  MoveItems(*FKind, item.Slot(0), Slot(curIndex), 1);
  if (curIndex < newIndex)
    MoveSlots(curIndex + 1, curIndex, newIndex - curIndex);
  else
    MoveSlots(newIndex, newIndex + 1, curIndex - newIndex);
  MoveItems(*FKind, Slot(newIndex), item.Slot(0), 1);
}

void TListStorage::MoveSlots(int fromIndex, int toIndex, int count) noexcept {
  MoveItems(*FKind, Slot(toIndex), Slot(fromIndex), count);
}

void TListStorage::ClearSlots(int index, int count) noexcept {
  if (count <= 0)
    return;
  if (FKind->Clear != nullptr)
    FKind->Clear(Slot(index), count);
  else
    std::memset(Slot(index), 0, static_cast<size_t>(count) * FKind->Size);
}

}  // namespace KelpDetail

// These pair with the extern template declarations in the header; dropping one here can leave its
// users with unresolved symbols at link time.
template class TKelpEnumerable<IUnknown*>;
template class TKelpEnumerable<int32_t>;
template class TKelpEnumerable<std::wstring>;
template class TKelpListOf<IUnknown*>;
template class TKelpListOf<int32_t>;
template class TKelpListOf<std::wstring>;
