#include "Kelp.Classes.Collections.h"

// --- TKelpList ---------------------------------------------------------------------------------

bool TKelpList::Move(int curIndex, int newIndex) {
  if (!IsValid(curIndex) || !IsValid(newIndex))
    return false;
  TList::Move(curIndex, newIndex);
  if (OnChanged)
    OnChanged(this);
  return true;
}

void TKelpList::Notify(void* item, TListNotification action) {
  TList::Notify(item, action);
  if (OnChanged)
    OnChanged(this);
}

// --- TKelpObjectList ---------------------------------------------------------------------------

TKelpObjectList::~TKelpObjectList() {
  if (!FOwnObjects)
    return;
  try {
    Clear();
  } catch (...) {
    // An OnChanged handler failed during destruction; the list is gone either way.
  }
}

TObject* TKelpObjectList::ExtractByIndex(int index) {
  if (!IsValid(index))
    return nullptr;
  auto* object = static_cast<TObject*>(Get(index));
  // A null slot is deleted without a deleted notification, so nothing frees the object.
  List()[index] = nullptr;
  Delete(index);
  Notify(object, lnExtracted);
  return object;
}

void TKelpObjectList::Notify(void* item, TListNotification action) {
  if (action == lnDeleted && FOwnObjects && item != nullptr)
    kpFree(static_cast<TObject*>(item));
  TKelpList::Notify(item, action);
}
