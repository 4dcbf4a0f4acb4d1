#pragma once
// The library's pointer lists: TKelpList reports every change through one event, TKelpObjectList
// can own its objects. The generic lists are in Kelp.Classes.GenericLists, the hash containers in
// Kelp.Classes.HashContainers, the listener list in Kelp.Classes.ListenerList.
//
// Lifecycle: New<...>(...) creates, kpFree frees; an owning list frees what it still holds. Not
// thread-safe.
#include "Kelp.Classes.h"
#include "Platform.Delegates.h"
#include "Platform.Lists.h"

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
