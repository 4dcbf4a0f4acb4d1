#include "Kelp.Classes.Collections.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

void kpListArgumentOutOfRange() { throw EArgumentOutOfRangeException(L"Argument out of range"); }

void kpListRangeOutOfRange(int index, int count, int listCount) {
  RaiseFmt<EArgumentOutOfRangeException>(L"Argument out of range [%d-%d] in %d", index, count, listCount);
}

void kpDuplicatesNotAllowed() { throw EListError(L"Duplicates not allowed"); }

void kpItemNotFound() { throw EListError(L"Item not found"); }

void kpInvalidClassTypecast() { throw EInvalidCast(L"Invalid class typecast"); }

template class TKelpEnumerable<IUnknown*>;
template class TKelpEnumerable<int32_t>;
template class TKelpEnumerable<std::wstring>;
template class TKelpListOf<IUnknown*>;
template class TKelpListOf<int32_t>;
template class TKelpListOf<std::wstring>;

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

// --- TKelpListenerList -------------------------------------------------------------------------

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
    if (TApplicationExceptionHandler handler = ApplicationHandleException) {
      try {
        handler(std::current_exception());
      } catch (...) {
      }
    }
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

// --- Comparers of the hash containers ---------------------------------------------------------

int TKelpStringComparer::Compare(const std::wstring& s1, const std::wstring& s2) {
  return kpCompareStrings(s1, s2, FIgnoreCase);
}

bool TKelpStringComparer::Equals(const std::wstring& s1, const std::wstring& s2) {
  if (s1.size() != s2.size())
    return false;
  if (FIgnoreCase)
    return kpCompareStrings(s1, s2, true) == 0;
  return std::wmemcmp(s1.data(), s2.data(), s1.size()) == 0;
}

int32_t TKelpStringComparer::GetHashCode(const std::wstring& s) {
  if (s.empty())
    return 0;
  return TKelpHashBobJenkins::Calculate(FIgnoreCase ? kpUpperCase(s) : s);
}

int32_t TKelpObjectOrdinalComparer::GetHashCode(TObject* const& value) {
  auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  return static_cast<int32_t>(static_cast<uint32_t>((address >> 4) ^ (address >> 32)));
}

template class TKelpDictionary<TObject*, TObject*>;
template class TKelpDictionary<std::wstring, int32_t>;
template class TKelpHashSet<std::wstring>;
