#pragma once
// The library's thread-safe registry of listener interfaces, which its owner walks to call one
// interface on each.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Threading.h"

#include <type_traits>

// A registry of listener interfaces (views: neither owned nor counted) that its owner walks to call
// one interface on each. Duplicates are allowed and kept in order of addition; a listener is known
// by its object's canonical IUnknown, so Remove may be given any interface of the same object.
//
// Every change and every step of a walk takes the list's lock, but no listener runs under it: a
// listener may wait for another thread that changes this list (a worker's walk whose listener
// calls onto the main thread while the main thread removes a listener, say). OnChanged runs inside
// the lock on the changing thread.
//
// A walk lives from Enumerate until its last reference goes:
//   TInterfacePtr<IKelpEnumerator<IFoo*>> walk = list->Enumerate<IFoo>()->GetEnumerator();
//   while (walk->MoveNext())
//     walk->GetCurrent()->Foo();
// It yields, in list order, only the listeners that answer IFoo (every one for IUnknown). While it
// runs, any thread may remove a listener (each remaining one is still called once, a removed one
// not any more), add new ones (called later in the same walk), and start walks of its own on this
// list. A listener removed while it is being called finishes that call: whoever frees listeners
// keeps them alive until walks on other threads are done with them.
class TKelpListenerList : public TObject {
  PLATFORM_CLASS(TKelpListenerList, TObject)
public:
  template <class T>
  class TEnumerator;

  // Capacity > 0 presets the inner list's capacity.
  explicit TKelpListenerList(int capacity = 0);
  // No OnChanged while the list is destroyed.
  ~TKelpListenerList() override;

  // Fired after every addition and removal, and once per Clear of a non-empty list.
  TNotifyEvent OnChanged;

  // Read without the lock.
  int GetCount() const noexcept { return FListeners->Count(); }

  // Appends Listener; null is ignored.
  void Add(IUnknown* listener);
  // Takes out the first entry of Listener's object; nothing (and no event) when it is absent.
  void Remove(IUnknown* listener);
  // Remove on a list that may be null (a null List does nothing).
  static void Remove(TKelpListenerList* list, IUnknown* listener);
  // Empties the list; OnChanged once when it was not empty.
  void Clear();
  // A walk over the listeners that answer T (an IUnknown-based interface with a GUID); the
  // enumerable is its own enumerator and walks once.
  template <class T>
  TInterfacePtr<IKelpEnumerable<T*>> Enumerate();
  // Calls Call with each listener that answers T, in one walk of Enumerate; what Call raises
  // ends the walk and reaches the caller.
  template <class T, class TCall>
  void ForEach(TCall&& call) {
    TInterfacePtr<IKelpEnumerator<T*>> walk = Enumerate<T>()->GetEnumerator();
    while (walk->MoveNext())
      call(walk->GetCurrent());
  }

protected:
  virtual void DoChanged();

private:
  // Where one running walk stands: Index is the listener last yielded while OnListener is set,
  // otherwise the next one to look at. Removals keep every running walk's position in step.
  struct TWalkPosition {
    int Index = 0;
    bool OnListener = false;
    TWalkPosition* Outer = nullptr;
  };

  TOwned<TKelpInterfaceList> FListeners;
  TKelpCriticalSection FLock;
  TWalkPosition* FWalks = nullptr;  // the innermost running walk first

  void ListenersNotify(TObject* sender, IUnknown* const& item, TCollectionNotification action);
  void BeginWalk(TWalkPosition& position);
  void EndWalk(TWalkPosition& position) noexcept;
  // The next listener at or after Position that answers Iid (any listener when Iid is IUnknown);
  // null at the end.
  void* NextListener(TWalkPosition& position, REFIID iid);
};

template <class T>
class TKelpListenerList::TEnumerator final : public TInterfacedObject,
                                             public IKelpEnumerator<T*>,
                                             public IKelpEnumerable<T*> {
  PLATFORM_CLASS_NAMED(TEnumerator, TInterfacedObject, L"TKelpListenerList.TEnumerator<T>")
public:
  explicit TEnumerator(TKelpListenerList* list) : FList(list) { FList->BeginWalk(FPosition); }
  ~TEnumerator() override { FList->EndWalk(FPosition); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  T* GetCurrent() override { return FCurrent; }
  bool MoveNext() override {
    FCurrent = static_cast<T*>(FList->NextListener(FPosition, __uuidof(T)));
    return FCurrent != nullptr;
  }
  TInterfacePtr<IKelpEnumerator<T*>> GetEnumerator() override { return TInterfacePtr<IKelpEnumerator<T*>>(this); }

private:
  TKelpListenerList* FList;
  TWalkPosition FPosition;
  T* FCurrent = nullptr;
};

template <class T>
TInterfacePtr<IKelpEnumerable<T*>> TKelpListenerList::Enumerate() {
  static_assert(std::is_base_of_v<IUnknown, T>, "listeners are walked by interface");
  return TInterfacePtr<IKelpEnumerable<T*>>(New<TEnumerator<T>>(this));
}
