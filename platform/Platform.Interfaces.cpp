/*
 * Reduces an interface pointer to its object's identity pointer, and ends the life of a counted
 * object when its last reference is released.
 */
#include "Platform.Interfaces.h"

IUnknown* kpCanonicalUnknown(IUnknown* unknown) {
  if (unknown == nullptr)
    return nullptr;
  void* identity = nullptr;
  if (unknown->QueryInterface(IID_IUnknown, &identity) != S_OK)
    return unknown;
  auto* result = static_cast<IUnknown*>(identity);
  result->Release();  // balances counted objects; non-counted ones ignore it
  return result;
}

HRESULT STDMETHODCALLTYPE TInterfacedObject::QueryInterface(REFIID iid, void** obj) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *obj = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TInterfacedObject::AddRef() { return ++FRefCount; }

ULONG STDMETHODCALLTYPE TInterfacedObject::Release() {
  // The new count is kept in a local because the member is gone after kpFree and the return value
  // still needs it.
  LONG count = --FRefCount;
  if (count == 0)
    kpFree(this);
  return static_cast<ULONG>(count);
}

bool TInterfacedObject::GetInterface(REFIID iid, void** obj) { return QueryInterface(iid, obj) == S_OK; }
