#pragma once
// One process-wide registry through which any object hears when another object dies. Interface
// references do not keep objects alive, so whoever holds one registers a listener for its object
// and drops the reference when told.
//
// Watched objects are either self-reporting (they answer IKelpObjectLinksSupport and call
// TKelpObjectLinks::Release(this) as their destruction begins) or platform components, which the
// registry watches through a free notification of a hidden component of its own.
//
// Lifecycle: kpStartObjectLinks() once before the first registration; kpStopObjectLinks() after
// the last one (every link still registered then tells its listeners).
#include "Kelp.Classes.h"

struct IKelpObjectRemoveNotify : public IPlatformUnknown {
  // Object is being destroyed; it is still intact. Runs outside the registry's lock.
  virtual void STDMETHODCALLTYPE Removed(TObject* object) = 0;
protected:
  ~IKelpObjectRemoveNotify() = default;
};
PLATFORM_INTERFACE_GUID(IKelpObjectRemoveNotify, 0x05A1E546, 0x86A9, 0x4CDB, 0x9D, 0x3F, 0x96, 0x08, 0xA7, 0xB5, 0x80, 0x34)

// Class-level operations only; thread-safe (one recursive lock).
class TKelpObjectLinks {
public:
  TKelpObjectLinks() = delete;

  // Appends Listener to Object's listeners (duplicates allowed; null Listener: nothing). Exception
  // "Object must implement the IKelpObjectLinksSupport interface" when Object is neither
  // self-reporting nor a platform component; nothing is registered then. Registering for an
  // object whose release is under way does nothing: it is already going away. EInvalidOperation
  // "Object links are not started" outside kpStartObjectLinks/kpStopObjectLinks.
  static void RegisterRemoveListener(TObject* object, IKelpObjectRemoveNotify* listener);
  // Removes the first registration of Listener for Object, or, with a null Object, for every
  // watched object. Links stay even when empty. Nothing when absent or not started.
  static void UnregisterRemoveListener(IKelpObjectRemoveNotify* listener, TObject* object = nullptr);
  // Object goes away: its link leaves the registry, and its listeners are told, the last
  // registered first, each once. The first exception of a listener is raised once all were told.
  // Nothing when Object has no link or the registry is stopped.
  static void Release(TObject* object);
};

// Makes the registry and routes the release of self-reporting objects to it. Twice: nothing.
void kpStartObjectLinks();
// Disconnects self-reporting objects, refuses later calls and waits for those under way, then
// frees the registry, telling every remaining listener; listeners' exceptions go to
// ApplicationHandleException. Not started: nothing. Not to be called from inside a registry call.
void kpStopObjectLinks() noexcept;
