#pragma once
// TList: the platform's list of untyped pointers, the base of the library's TKelpList.
// Adding a non-null pointer calls Notify(added); deleting one calls Notify(deleted); Extract
// nils the slot before deleting it, so only Notify(extracted) is sent. Shrinking the count
// (and Clear) deletes from the last item down.
#include "Platform.Objects.h"

#include <vector>

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };
// Notifications of the generic containers; the library's lists send only added, extracted, removed.
enum TCollectionNotification : uint8_t { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };
enum TDirection : uint8_t { FromBeginning, FromEnd };
using TListSortCompare = int (*)(void* item1, void* item2);

class TList : public TObject {
  PLATFORM_CLASS(TList, TObject)
public:
  TList() = default;
  // Clears the list, so descendants hear every deletion while they are intact.
  void BeforeDestruction() override;

  int Count() const noexcept { return FCount; }
  void SetCount(int value);
  int Capacity() const noexcept { return static_cast<int>(FItems.size()); }
  void SetCapacity(int value);
  void* Get(int index) const;  // EListError "List index out of bounds (%d)"
  void Put(int index, void* item);
  void* First() const { return Get(0); }
  void* Last() const { return Get(FCount - 1); }
  void** List() noexcept { return FItems.data(); }

  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  int Remove(void* item);  // former index or -1
  void* Extract(void* item);  // the item, or null when absent
  int IndexOf(void* item) const;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void Pack();  // drops null slots
  void Sort(TListSortCompare compare);
  virtual void Clear();

protected:
  virtual void Notify(void* item, TListNotification action) {}
  virtual void Grow();

private:
  std::vector<void*> FItems;
  int FCount = 0;

  void CheckIndex(int index) const;
};

[[noreturn]] void kpListIndexError(int index);
// The platform's growth step: +4 up to 8, +16 up to 64, then * 3 / 2.
int kpGrowCollection(int oldCapacity, int newCount);
