#include "Kelp.ObjectLinks.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Threading.h"
#include "Platform.Threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace {

// The listeners of one watched object. Freeing the link tells whoever has not been told yet.
class TKelpObjectLink : public TObject {
  PLATFORM_CLASS(TKelpObjectLink, TObject)
public:
  explicit TKelpObjectLink(TObject* object) : FObject(object) {}

  // Freed with the registry at stop, where nobody could take an exception.
  void BeforeDestruction() override {
    inherited::BeforeDestruction();
    try {
      NotifyListeners();
    } catch (...) {
      kpReportException(std::current_exception());
    }
  }

  void AddListener(IKelpObjectRemoveNotify* listener) {
    if (!FListeners)
      FListeners = MakeOwned<TKelpInterfaceList>();
    FListeners->Add(listener);
  }

  void RemoveListener(IKelpObjectRemoveNotify* listener) {
    if (FListeners)
      FListeners->Remove(listener);
  }

  // The last registered first. Each entry is cleared before its listener runs, so a second walk
  // (or the one at destruction) tells nobody twice. Every listener is told even when one raises;
  // the first exception is raised at the end.
  void NotifyListeners() {
    if (!FListeners)
      return;
    std::exception_ptr firstError;
    for (int i = FListeners->Count() - 1; i >= 0; --i) {
      IUnknown* entry = FListeners->GetItem(i);
      if (entry == nullptr)
        continue;
      FListeners->SetItem(i, nullptr);
      try {
        static_cast<IKelpObjectRemoveNotify*>(entry)->Removed(FObject);
      } catch (...) {
        if (!firstError)
          firstError = std::current_exception();
      }
    }
    if (firstError)
      std::rethrow_exception(firstError);
  }

private:
  TObject* FObject;
  TOwned<TKelpInterfaceList> FListeners;
};

// Hears the freeing of platform components that cannot report it themselves.
class TFreeNotifier : public TComponent {
  PLATFORM_CLASS(TFreeNotifier, TComponent)
public:
  TFreeNotifier() : TComponent(nullptr) {}

protected:
  // Runs inside the component's destruction, which cannot take an exception.
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    if (operation != opRemove)
      return;
    try {
      TKelpObjectLinks::Release(component);
    } catch (...) {
      kpReportException(std::current_exception());
    }
  }
};

// Registrations may come from any thread while the main thread stops the registry: the gate lets
// its state be freed only once no call is inside.
TKelpServiceGate GGate;
std::atomic<TKelpCriticalSection*> GLock{nullptr};
std::atomic<TKelpObjectDictionary*> GRegistry{nullptr};
std::atomic<TFreeNotifier*> GFreeNotifier{nullptr};
// Objects whose listeners are being told right now (guarded by GLock). A registration for one of
// them would outlive the object: nothing reports it a second time.
std::vector<TObject*> GReleasing;

// Self-reporting objects are freed where nothing can take an exception.
void ReleaseFromDestruction(TObject* object) {
  try {
    TKelpObjectLinks::Release(object);
  } catch (...) {
    kpReportException(std::current_exception());
  }
}

bool IsReleasing(TObject* object) {
  return std::find(GReleasing.begin(), GReleasing.end(), object) != GReleasing.end();
}

void EndReleasing(TObject* object) noexcept {
  TKelpServiceGate::TCall call(GGate);
  if (!call.Passed())
    return;
  TKelpSectionGuard guard(*GLock.load(std::memory_order_acquire));
  auto it = std::find(GReleasing.begin(), GReleasing.end(), object);
  if (it != GReleasing.end())
    GReleasing.erase(it);
}

// Inside the lock.
TKelpObjectLink* FindOrCreateLink(TKelpObjectDictionary& registry, TObject* object) {
  TObject* found = nullptr;
  if (registry.TryGetValue(object, found))
    return static_cast<TKelpObjectLink*>(found);
  if (kpSupports<IKelpObjectLinksSupport>(object) == nullptr) {
    if (object == nullptr || !object->InheritsFrom(TComponent::StaticClassType()))
      throw Exception(L"Object must implement the IKelpObjectLinksSupport interface");
    GFreeNotifier.load(std::memory_order_acquire)->FreeNotification(static_cast<TComponent*>(object));
  }
  TOwned<TKelpObjectLink> link = MakeOwned<TKelpObjectLink>(object);
  registry.Add(object, link.get());
  return link.release();
}

}  // namespace

void TKelpObjectLinks::RegisterRemoveListener(TObject* object, IKelpObjectRemoveNotify* listener) {
  TKelpServiceGate::TCall call(GGate);
  if (!call.Passed())
    throw EInvalidOperation(L"Object links are not started");
  TKelpSectionGuard guard(*GLock.load(std::memory_order_acquire));
  if (listener == nullptr || IsReleasing(object))
    return;
  FindOrCreateLink(*GRegistry.load(std::memory_order_acquire), object)->AddListener(listener);
}

void TKelpObjectLinks::UnregisterRemoveListener(IKelpObjectRemoveNotify* listener, TObject* object) {
  TKelpServiceGate::TCall call(GGate);
  if (!call.Passed() || listener == nullptr)
    return;
  TKelpSectionGuard guard(*GLock.load(std::memory_order_acquire));
  TKelpObjectDictionary* registry = GRegistry.load(std::memory_order_acquire);
  if (object != nullptr) {
    TObject* found = nullptr;
    if (registry->TryGetValue(object, found))
      static_cast<TKelpObjectLink*>(found)->RemoveListener(listener);
    return;
  }
  registry->Enumerate([listener](TObject* const&, TObject* const& link) {
    static_cast<TKelpObjectLink*>(link)->RemoveListener(listener);
  });
}

void TKelpObjectLinks::Release(TObject* object) {
  TObject* extracted = nullptr;
  {
    TKelpServiceGate::TCall call(GGate);
    if (!call.Passed())
      return;
    TKelpSectionGuard guard(*GLock.load(std::memory_order_acquire));
    if (!GRegistry.load(std::memory_order_acquire)->TryExtractValue(object, extracted))
      return;
    GReleasing.push_back(object);
  }
  // Listeners run outside the lock, so they may register and unregister freely.
  TOwned<TKelpObjectLink> link(static_cast<TKelpObjectLink*>(extracted));
  try {
    link->NotifyListeners();
  } catch (...) {
    EndReleasing(object);
    throw;
  }
  EndReleasing(object);
}

void kpStartObjectLinks() {
  if (GGate.IsOpen())
    return;
  auto lock = std::make_unique<TKelpCriticalSection>(nullptr, L"TKelpObjectLinks");
  TInterfacePtr<IEqualityComparer<TObject*>> comparer(New<TKelpObjectOrdinalComparer>());
  TOwned<TKelpObjectDictionary> registry = MakeOwned<TKelpObjectDictionary>(doOwnsValues, 0, comparer);
  TOwned<TFreeNotifier> notifier = MakeOwned<TFreeNotifier>();
  GFreeNotifier.store(notifier.release(), std::memory_order_release);
  GRegistry.store(registry.release(), std::memory_order_release);
  GLock.store(lock.release(), std::memory_order_release);
  kpObjectLinksReleaseHook = &ReleaseFromDestruction;
  GGate.Open();
}

void kpStopObjectLinks() noexcept {
  if (!GGate.IsOpen())
    return;
  if (kpObjectLinksReleaseHook == &ReleaseFromDestruction)
    kpObjectLinksReleaseHook = nullptr;
  GGate.Close();
  kpFree(GFreeNotifier.exchange(nullptr));
  // Links freed with the registry still tell their listeners.
  kpFree(GRegistry.exchange(nullptr));
  GReleasing.clear();
  delete GLock.exchange(nullptr);
}
