/*
 * Implements interface lookup without reference counting, update locks that gather changes, and
 * the reporting of destroyed objects and components. A QueryInterface first tries the interface
 * its own class adds, if there is one, and then falls back on IUnknown. The lock classes count
 * nested BeginUpdate calls, remember what happened meanwhile and deliver it when the count returns
 * to zero, so each BeginUpdate needs one matching end. Collection items and components pass
 * themselves to kpObjectLinksRelease while being destroyed, which does nothing unless the hook is
 * set.
 */
#include "Kelp.Classes.h"

TKelpObjectReleaseHook kpObjectLinksReleaseHook = nullptr;

void kpObjectLinksRelease(TObject* object) {
  if (TKelpObjectReleaseHook hook = kpObjectLinksReleaseHook)
    hook(object);
}

namespace {

// Hands out the identity without counting a reference, and nulls the output for any other id, so a
// failed lookup leaves no stale pointer behind.
HRESULT AnswerUnknown(IUnknown* identity, REFIID iid, void** obj) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = identity;
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// --- TKelpUnknownObject, TKelpUnknownPersistent ------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpUnknownObject::QueryInterface(REFIID iid, void** obj) {
  return AnswerUnknown(static_cast<IUnknown*>(this), iid, obj);
}

HRESULT STDMETHODCALLTYPE TKelpUnknownPersistent::QueryInterface(REFIID iid, void** obj) {
  return AnswerUnknown(static_cast<IUnknown*>(this), iid, obj);
}

void TKelpUnknownPersistent::BeforeDestruction() {
  FIsDestroying = true;
  TPersistent::BeforeDestruction();
}

// --- TKelpLockablePersistent -------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpLockablePersistent::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpUpdateLock>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpLockablePersistent::Assign(TPersistent* source) {
  if (source == this)
    return;
  BeginUpdate();
  try {
    DoAssign(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TKelpLockablePersistent::DoAssign(TPersistent* source) {
  if (source != nullptr)
    TPersistent::Assign(source);
}

void STDMETHODCALLTYPE TKelpLockablePersistent::BeginUpdate() { ++FUpdateCount; }

void STDMETHODCALLTYPE TKelpLockablePersistent::EndUpdate() {
  --FUpdateCount;
  if (FUpdateCount == 0 && FPendingChanges != 0)
    Changed(FPendingChanges);
}

void TKelpLockablePersistent::CancelUpdate() {
  // Cleared before EndUpdate, which would otherwise deliver these changes when this is the
  // outermost lock.
  FPendingChanges = 0;
  EndUpdate();
}

void TKelpLockablePersistent::Changed(TKelpChanges changes) {
  FPendingChanges |= changes;
  if (FUpdateCount == 0) {
    // The set is copied and cleared before delivery, so a Changed call made from DoChanged starts
    // a new set instead of repeating this one. Flags 1 and 4 reported under a lock arrive here as
    // a single 5.
    TKelpChanges delivered = FPendingChanges;
    FPendingChanges = 0;
    DoChanged(delivered);
  }
}

// --- TKelpCollection ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpCollection::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpUpdateLock>(this, iid, obj))
    return S_OK;
  return AnswerUnknown(static_cast<IUnknown*>(static_cast<IKelpUpdateLock*>(this)), iid, obj);
}

void STDMETHODCALLTYPE TKelpCollection::BeginUpdate() { ++FLockCount; }

void STDMETHODCALLTYPE TKelpCollection::EndUpdate() {
  --FLockCount;
  if (FLockCount == 0 && FUpdatePending)
    Update(nullptr);
}

void TKelpCollection::Update(TCollectionItem* item) {
  // While locked only this flag survives, not the item, so one changed item and ten arrive alike.
  // The flag is cleared before UpdateCore so that a lock taken and released inside it does not
  // start another update.
  FUpdatePending = true;
  if (FLockCount != 0)
    return;
  FUpdatePending = false;
  UpdateCore(item);
}

// --- TKelpCollectionItem, TKelpComponent -------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpCollectionItem::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpObjectLinksSupport>(this, iid, obj))
    return S_OK;
  return AnswerUnknown(static_cast<IUnknown*>(this), iid, obj);
}

void TKelpCollectionItem::BeforeDestruction() {
  FIsDestroying = true;
  TCollectionItem::BeforeDestruction();
  kpObjectLinksRelease(this);
}

HRESULT STDMETHODCALLTYPE TKelpComponent::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpObjectLinksSupport>(this, iid, obj))
    return S_OK;
  return AnswerUnknown(static_cast<IUnknown*>(this), iid, obj);
}

void TKelpComponent::BeforeDestruction() {
  TComponent::BeforeDestruction();
  RemoveFreeNotifications();
  kpObjectLinksRelease(this);
}

// --- TKelpComponentFreeNotifier, kpComponentFieldSet -------------------------------------------

void TKelpComponentFreeNotifier::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && OnFreeNotification)
    OnFreeNotification(component);
}

// Either side may be null: setting a component over null only subscribes, and setting null over a
// component only unsubscribes.
bool kpComponentFieldSet(TComponent*& field, TComponent* notified, TComponent* value) {
  if (field == value)
    return false;
  if (field != nullptr) {
    field->RemoveFreeNotification(notified);
    field = nullptr;
  }
  if (value != nullptr) {
    field = value;
    value->FreeNotification(notified);
  }
  return true;
}
