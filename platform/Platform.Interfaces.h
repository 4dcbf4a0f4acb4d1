#pragma once
// COM-style interfaces of the library.
//
// An interface is an abstract struct deriving from IPlatformUnknown, with a protected destructor
// (`protected: ~IFoo() = default;`, see below) and its GUID declared by PLATFORM_INTERFACE_GUID at
// global scope (so __uuidof works in templates). Library objects hand out interfaces as views and
// do not count references; only the few counted kinds derive from TInterfacedObject and free
// themselves with their last reference.
#include "Platform.Objects.h"

#include <atomic>

// An interface is never deleted: objects are freed through TObject (kpFree) or, the counted kinds,
// by their last Release. So IPlatformUnknown, like the system's interfaces, has no virtual
// destructor (which would cost every class two destructor entries and their this-adjusting thunks
// in its vtable for each interface it implements), and its destructor is protected, so a delete
// through it does not compile. Every interface deriving from it declares a protected destructor
// too: the one a class gets implicitly is public, and -Wnon-virtual-dtor flags a polymorphic class
// with a public destructor that is not virtual. An object that implements a system interface
// (IStream, ...) derives from TSystemInterface<I>, whose protected destructor forbids that delete
// the same way. Only these two derive from a system interface directly; the system's interfaces
// have a public destructor, hence the pragma around them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IPlatformUnknown : public IUnknown {
protected:
  ~IPlatformUnknown() = default;
};

template <class I>
struct TSystemInterface : public I {
protected:
  ~TSystemInterface() = default;
};
#pragma GCC diagnostic pop

#define PLATFORM_INTERFACE_GUID(I, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __CRT_UUID_DECL(I, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

// True (and the interface in Obj) when Iid is one of TInterfaces; Self must derive from each.
// Classes answer QueryInterface with it and fall back to their base class:
//   return kpFindInterface<IFoo>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
template <class... TInterfaces, class TSelf>
bool kpFindInterface(TSelf* self, REFIID iid, void** obj) {
  bool found = ((IsEqualGUID(iid, __uuidof(TInterfaces)) ? (*obj = static_cast<TInterfaces*>(self), true) : false) || ...);
  if (!found)
    *obj = nullptr;
  return found;
}

// The interface I of Object, or null. Does not count: only for the library's non-counted objects.
template <class I>
I* kpSupports(TObject* object) {
  void* result = nullptr;
  if (object != nullptr && object->GetInterface(__uuidof(I), &result))
    return static_cast<I*>(result);
  return nullptr;
}

template <class I>
I* kpSupports(IUnknown* unknown) {
  void* result = nullptr;
  if (unknown != nullptr && unknown->QueryInterface(__uuidof(I), &result) == S_OK)
    return static_cast<I*>(result);
  return nullptr;
}

// The canonical identity of an interface's object: the IUnknown that QueryInterface returns.
IUnknown* kpCanonicalUnknown(IUnknown* unknown);

// Base of the counted kinds (enumerators, comparers): freed when the last reference goes.
// It starts at 0 references; the first interface pointer taken from it owns it.
class TInterfacedObject : public TObject, public IPlatformUnknown {
  PLATFORM_CLASS(TInterfacedObject, TObject)
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  bool GetInterface(REFIID iid, void** obj) override;
  LONG RefCount() const noexcept { return FRefCount; }

private:
  std::atomic<LONG> FRefCount{0};
};

// Owner of one reference to a counted interface.
template <class I>
class TInterfacePtr {
public:
  TInterfacePtr() = default;
  TInterfacePtr(I* value) : FValue(value) {  // takes a new reference
    if (FValue)
      FValue->AddRef();
  }
  TInterfacePtr(const TInterfacePtr& other) : TInterfacePtr(other.FValue) {}
  TInterfacePtr(TInterfacePtr&& other) noexcept : FValue(std::exchange(other.FValue, nullptr)) {}
  ~TInterfacePtr() { Reset(); }
  TInterfacePtr& operator=(TInterfacePtr other) noexcept {
    std::swap(FValue, other.FValue);
    return *this;
  }

  void Reset() noexcept {
    if (I* value = std::exchange(FValue, nullptr))
      value->Release();
  }
  // The slot for a call that hands out an interface with a reference of its own (a COM out
  // parameter); the interface held before is released first.
  void** Out() noexcept {
    Reset();
    return reinterpret_cast<void**>(&FValue);
  }
  I* Get() const noexcept { return FValue; }
  I* operator->() const noexcept { return FValue; }
  explicit operator bool() const noexcept { return FValue != nullptr; }

private:
  I* FValue = nullptr;
};
