#pragma once
// The library's base classes. Interfaces that library objects hand out are views: AddRef and
// Release return -1 and never free anything; lifetime is explicit ownership.
#include "Platform.Classes.h"
#include "Platform.Interfaces.h"

#include <cstdint>

struct IKelpUpdateLock : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE BeginUpdate() = 0;
  virtual void STDMETHODCALLTYPE EndUpdate() = 0;
protected:
  ~IKelpUpdateLock() = default;
};
PLATFORM_INTERFACE_GUID(IKelpUpdateLock, 0x7D4A7E68, 0x7D1A, 0x4D48, 0x91, 0x5D, 0x28, 0x7D, 0xC1, 0xD0, 0xEE, 0x9C)

// Marker: an object that answers it calls TKelpObjectLinks::Release(this) when destroyed.
struct IKelpObjectLinksSupport : public IPlatformUnknown {
protected:
  ~IKelpObjectLinksSupport() = default;
};
PLATFORM_INTERFACE_GUID(IKelpObjectLinksSupport, 0xD42C92DE, 0xD79D, 0x42F0, 0x9D, 0x1D, 0x03, 0x01, 0xF0, 0xDD, 0x0F, 0x16)

// Where destruction of self-reporting objects reaches the object-links registry. Null until the
// registry starts; it is set and cleared by the registry alone.
using TKelpObjectReleaseHook = void (*)(TObject* object);
extern TKelpObjectReleaseHook kpObjectLinksReleaseHook;
void kpObjectLinksRelease(TObject* object);

// Declares the non-counting IUnknown methods on a class that implements interfaces, and answers
// the object's interface lookup from its QueryInterface.
#define KELP_NONCOUNTED_UNKNOWN                                                                   \
public:                                                                                           \
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }                    \
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }                   \
  bool GetInterface(REFIID iid, void** obj) override { return QueryInterface(iid, obj) == S_OK; } \
                                                                                                  \
private:

class TKelpUnknownObject : public TObject, public IPlatformUnknown {
  PLATFORM_CLASS(TKelpUnknownObject, TObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
};

class TKelpUnknownPersistent : public TPersistent, public IPlatformUnknown {
  PLATFORM_CLASS(TKelpUnknownPersistent, TPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  void BeforeDestruction() override;
  bool IsDestroying() const noexcept { return FIsDestroying; }

private:
  bool FIsDestroying = false;
};

namespace KelpDetail {

// BeginUpdate, Change, then End on the normal path; AbandonUpdate when Change raises.
template <class TTarget, class TChange, class TEnd>
void RunInUpdate(TTarget& target, TChange&& change, TEnd&& end) {
  target.BeginUpdate();
  try {
    change();
  } catch (...) {
    target.AbandonUpdate();
    throw;
  }
  end();
}

}  // namespace KelpDetail

// Runs Change inside one update of Target, which has BeginUpdate, EndUpdate and AbandonUpdate.
// The update ends explicitly on the normal path, so whatever the change notification raises
// reaches the caller; when Change raises, the update is abandoned without notifying anyone and the
// exception goes on. (A scope object ending the update in its destructor would run listeners
// where they cannot raise.)
template <class TTarget, class TChange>
void kpUpdating(TTarget& target, TChange&& change) {
  KelpDetail::RunInUpdate(target, change, [&] { target.EndUpdate(); });
}

// The same, but what Change reports is forgotten at the end (CancelUpdate), so nobody hears of it.
template <class TTarget, class TChange>
void kpUpdatingQuietly(TTarget& target, TChange&& change) {
  KelpDetail::RunInUpdate(target, change, [&] { target.CancelUpdate(); });
}

// One byte of change flags; each descendant decides what its flags mean.
using TKelpChanges = uint8_t;

// A persistent object with a nested update lock: changes reported while locked are collected and
// delivered in one DoChanged call when the outermost lock is released.
class TKelpLockablePersistent : public TKelpUnknownPersistent, public IKelpUpdateLock {
  PLATFORM_CLASS(TKelpLockablePersistent, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // Copies Source inside one update lock (released also when DoAssign raises). Self: nothing.
  void Assign(TPersistent* source) override;
  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;
  // Forgets the pending changes (also those of outer locks), then EndUpdate.
  virtual void CancelUpdate();
  // Ends one level of the lock without delivering anything: what is pending stays pending until
  // the next delivery. kpUpdating ends an update so when the change raises.
  void AbandonUpdate() noexcept { --FUpdateCount; }
  // Adds Changes to the pending set; delivers the whole set at once when unlocked.
  void Changed(TKelpChanges changes);

  int UpdateCount() const noexcept { return FUpdateCount; }
  bool IsUpdating() const noexcept { return FUpdateCount > 0; }

protected:
  // The copying step of Assign; the base asks Source to AssignTo this object (nothing for null).
  virtual void DoAssign(TPersistent* source);
  virtual void DoChanged(TKelpChanges changes) = 0;

private:
  TKelpChanges FPendingChanges = 0;
  int32_t FUpdateCount = 0;
};

// A collection whose updates are deferred while it is locked; a deferred update always arrives as
// UpdateCore(nullptr). The platform collection's own counter is not used.
class TKelpCollection : public TCollection, public IKelpUpdateLock {
  PLATFORM_CLASS(TKelpCollection, TCollection)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TCollection::TCollection;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;
  int LockCount() const noexcept { return FLockCount; }

protected:
  void Update(TCollectionItem* item) override;
  virtual void UpdateCore(TCollectionItem* item) {}

private:
  int32_t FLockCount = 0;
  bool FUpdatePending = false;
};

class TKelpCollectionItem : public TCollectionItem, public IKelpObjectLinksSupport {
  PLATFORM_CLASS(TKelpCollectionItem, TCollectionItem)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TCollectionItem::TCollectionItem;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  void BeforeDestruction() override;
  bool IsDestroying() const noexcept { return FIsDestroying; }

private:
  bool FIsDestroying = false;
};

// A component that reports its death to the object-links registry.
class TKelpComponent : public TComponent, public IKelpObjectLinksSupport {
  PLATFORM_CLASS(TKelpComponent, TComponent)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TComponent::TComponent;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  void BeforeDestruction() override;
};

using TKelpComponentEvent = TDelegate<void(TComponent* component)>;

// Reports, through OnFreeNotification, each watched component that is freed. Its owner calls
// FreeNotification(notifier) on every component to watch.
class TKelpComponentFreeNotifier : public TComponent {
  PLATFORM_CLASS(TKelpComponentFreeNotifier, TComponent)
public:
  using TComponent::TComponent;
  TKelpComponentEvent OnFreeNotification;

protected:
  void Notification(TComponent* component, TOperation operation) override;
};

// Stores Value in Field and keeps free notifications in step: Notified stops watching the old
// component and starts watching the new one. False when Value already is in Field.
bool kpComponentFieldSet(TComponent*& field, TComponent* notified, TComponent* value);

template <class T>
bool kpComponentFieldSet(T*& field, TComponent* notified, T* value) {
  TComponent* current = field;
  bool changed = kpComponentFieldSet(current, notified, value);
  field = static_cast<T*>(current);
  return changed;
}
