#include "Kelp.Classes.ListenerList.h"

TKelpListenerList::TKelpListenerList(int capacity) : FListeners(MakeOwned<TKelpInterfaceList>()), FLock(this) {
  FListeners->SetOnNotify(TKelpListNotifyEvent<IUnknown*>::Bind<&TKelpListenerList::ListenersNotify>(this));
  if (capacity > 0)
    FListeners->SetCapacity(capacity);
}

TKelpListenerList::~TKelpListenerList() { FListeners->SetOnNotify(nullptr); }

void TKelpListenerList::ListenersNotify(TObject*, IUnknown* const&, TCollectionNotification) { DoChanged(); }

void TKelpListenerList::DoChanged() {
  if (OnChanged)
    OnChanged(this);
}

void TKelpListenerList::Add(IUnknown* listener) {
  IUnknown* identity = kpCanonicalUnknown(listener);
  if (identity == nullptr)
    return;
  TKelpSectionGuard guard(FLock);
  FListeners->Add(identity);
}

void TKelpListenerList::Remove(IUnknown* listener) {
  IUnknown* identity = kpCanonicalUnknown(listener);
  if (identity == nullptr)
    return;
  TKelpSectionGuard guard(FLock);
  int index = FListeners->IndexOf(identity, FromBeginning);
  if (index < 0)
    return;
  // A walk past the removed entry moves back with the entries after it; a walk standing on it
  // must not advance, since the next listener moves into its place.
  for (TWalkPosition* walk = FWalks; walk != nullptr; walk = walk->Outer) {
    if (walk->Index > index)
      --walk->Index;
    else if (walk->Index == index)
      walk->OnListener = false;
  }
  FListeners->Delete(index);
}

void TKelpListenerList::Remove(TKelpListenerList* list, IUnknown* listener) {
  if (list != nullptr)
    list->Remove(listener);
}

void TKelpListenerList::Clear() {
  TKelpSectionGuard guard(FLock);
  if (FListeners->Count() == 0)
    return;
  // Running walks start over on an empty list, so listeners added after this are still called.
  for (TWalkPosition* walk = FWalks; walk != nullptr; walk = walk->Outer)
    *walk = TWalkPosition{0, false, walk->Outer};
  TKelpListNotifyEvent<IUnknown*> notify = FListeners->OnNotify();
  FListeners->SetOnNotify(nullptr);
  FListeners->Clear();
  FListeners->SetOnNotify(notify);
  DoChanged();
}

void TKelpListenerList::BeginWalk(TWalkPosition& position) {
  TKelpSectionGuard guard(FLock);
  position.Outer = FWalks;
  FWalks = &position;
}

void TKelpListenerList::EndWalk(TWalkPosition& position) noexcept {
  try {
    TKelpSectionGuard guard(FLock);
    // Walks usually end innermost first, but an enumerator kept alive may outlive a later one.
    for (TWalkPosition** link = &FWalks; *link != nullptr; link = &(*link)->Outer) {
      if (*link == &position) {
        *link = position.Outer;
        break;
      }
    }
  } catch (...) {
    kpReportException(std::current_exception());
  }
}

void* TKelpListenerList::NextListener(TWalkPosition& position, REFIID iid) {
  TKelpSectionGuard guard(FLock);
  bool filter = !IsEqualGUID(iid, IID_IUnknown);
  if (position.OnListener) {
    ++position.Index;
    position.OnListener = false;
  }
  for (; position.Index < FListeners->Count(); ++position.Index) {
    IUnknown* listener = FListeners->GetItem(position.Index);
    void* result = listener;
    if (!filter || listener->QueryInterface(iid, &result) == S_OK) {
      position.OnListener = true;
      return result;
    }
  }
  return nullptr;
}
