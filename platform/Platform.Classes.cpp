/*
 * Implements component ownership, destruction notices and loading brackets, ordered collections
 * that report their changes, and a lookup of classes by name. Owner and child, like collection and
 * item, point at each other, so joining and leaving go through paired methods that update both
 * sides. A component is destroyed in a fixed order: mark the tree, tell the watchers, free the
 * children, leave the owner. Collections pass their changes through a counter that holds back
 * Update until the outermost EndUpdate. The registry is a separate global map with no locking of
 * its own.
 */
#include "Platform.Classes.h"

#include "Platform.Format.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

// --- TPersistent -------------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* source) {
  // The source's AssignTo override may know how to fill this object. Without one the call ends in
  // AssignError, so an unsupported pair raises instead of silently copying nothing.
  if (source != nullptr)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* source) {
  const wchar_t* sourceName = source != nullptr ? source->ClassName() : L"nil";
  RaiseFmt<EConvertError>(L"Cannot assign a %s to a %s", sourceName, ClassName());
}

// --- TComponent --------------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : FOwnerToJoin(owner) {}

void TComponent::AfterConstruction() {
  TPersistent::AfterConstruction();
  // The field is cleared before the join, so a second call finds null and does not insert the
  // component again.
  if (TComponent* owner = std::exchange(FOwnerToJoin, nullptr))
    owner->InsertComponent(this);
}

void TComponent::CheckFree() const {
  inherited::CheckFree();
  for (const TComponent* component : FComponents)
    component->CheckFree();
}

void TComponent::BeforeDestruction() {
  TPersistent::BeforeDestruction();
  // The mark goes down the owned tree before the watchers are told, so their handlers can already
  // see IsDestroying.
  Destroying();
  RemoveFreeNotifications();
}

TComponent::~TComponent() {
  // Repeats the work of BeforeDestruction for a destructor that runs without it, as when a derived
  // constructor throws.
  FComponentState |= csDestroying;
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner != nullptr)
    FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  // A marked component ends the walk, so a child freed by its owner does not go through its
  // subtree again.
  if (IsDestroying())
    return;
  FComponentState |= csDestroying;
  for (TComponent* child : FComponents)
    child->Destroying();
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* child : FComponents)
    child->BeginLoading();
}

void TComponent::EndLoading() {
  // A component without the mark skips Loaded, but its children are still visited.
  if (IsLoading())
    Loaded();
  // A Loaded may create or free owned components: walk by index, re-reading the count.
  for (size_t i = 0; i < FComponents.size(); ++i)
    FComponents[i]->EndLoading();
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    kpListIndexError(index);
  return FComponents[index];
}

void TComponent::InsertComponent(TComponent* component) {
  // Leaving the old owner first keeps the component in one list, so two owners cannot both free
  // it.
  if (component->FOwner != nullptr)
    component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  // Sent last, so handlers find the component listed with its Owner set. As a child, the component
  // hears of its own insertion too.
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Sent while the component is still listed and owned, so handlers can drop their references
  // before the link is cut.
  Notification(component, opRemove);
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end())
    FComponents.erase(it);
  component->FOwner = nullptr;
}

TComponent* TComponent::FindComponent(const std::wstring& name) const {
  // Unnamed children have an empty name, so without this test an empty search would match the
  // first of them.
  if (name.empty())
    return nullptr;
  for (TComponent* child : FComponents)
    if (CompareStringOrdinal(child->FName.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
      return child;
  return nullptr;
}

void TComponent::DestroyComponents() {
  // Children leave the list themselves when freed; take the last one each time.
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Unlinked before the free: with a null FOwner the child's destructor skips RemoveComponent,
    // so this owner sends no opRemove round the remaining siblings.
    FComponents.pop_back();
    child->FOwner = nullptr;
    kpFree(child);
  }
}

void TComponent::AddFreeNotify(TComponent* component) {
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
}

void TComponent::RemoveFreeNotify(TComponent* component) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component);
  if (it != FFreeNotifies.end())
    FFreeNotifies.erase(it);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this)
    return;
  // Owned siblings already hear of each other through their owner's Notification.
  if (FOwner == nullptr || component->FOwner != FOwner) {
    // Recorded on both sides, so whichever component goes first can find the other and take itself
    // off its list.
    AddFreeNotify(component);
    component->AddFreeNotify(this);
  }
  FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr)
    return;
  RemoveFreeNotify(component);
  component->RemoveFreeNotify(this);
}

void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    TComponent* watcher = FFreeNotifies.back();
    // The entry and its reverse link go before the handler runs, so a handler that calls
    // RemoveFreeNotification finds nothing left to remove. The loop tests the list afresh after
    // each handler.
    FFreeNotifies.pop_back();
    watcher->RemoveFreeNotify(this);
    watcher->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr)
    RemoveFreeNotification(component);
  // Walks backwards and rechecks the count, because a handler may remove components. With 5
  // children, if the call for index 4 removes three, indexes 3 and 2 are skipped and the walk
  // resumes at 1.
  for (int i = ComponentCount() - 1; i >= 0; --i)
    if (i < ComponentCount())
      FComponents[i]->Notification(component, operation);
}

// --- TCollectionItem ---------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

// A virtual call in a destructor resolves to this class, so the base SetCollection takes the item
// out. The loops that empty a collection need this removal to end.
TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == FCollection)
    return;
  // The old collection comes first: RemoveItem nulls FCollection, which would wipe the new link if
  // it ran after InsertItem.
  if (FCollection != nullptr)
    FCollection->RemoveItem(this);
  if (collection != nullptr)
    collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr)
    return -1;
  auto& items = FCollection->FItems;
  // Moves and removals leave hints stale, so a hint counts only if its slot still holds this item.
  if (FIndexHint >= 0 && FIndexHint < static_cast<int>(items.size()) && items[FIndexHint] == this)
    return FIndexHint;
  auto it = std::find(items.begin(), items.end(), this);
  if (it == items.end())
    return -1;
  FIndexHint = static_cast<int>(it - items.begin());
  return FIndexHint;
}

void TCollectionItem::SetIndex(int value) {
  int current = Index();
  if (current < 0 || value == current)
    return;
  FCollection->MoveItem(current, value);
  Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
  // Inside an update the changed item is not remembered; the final EndUpdate reports null instead.
  if (FCollection != nullptr && FCollection->FUpdateCount == 0)
    FCollection->Update(allItems ? nullptr : this);
}

// --- TCollection -------------------------------------------------------------------------------

TCollection::TCollection(TCollectionItemFactory itemFactory) : FItemFactory(std::move(itemFactory)) {}

TCollection::~TCollection() {
  // No update reaches anyone while the collection is torn down.
  FUpdateCount = 1;
  while (!FItems.empty())
    kpFree(FItems.back());
}

void TCollection::Assign(TPersistent* source) {
  auto* other = kpDynamicCast<TCollection>(source);
  if (other == nullptr) {
    inherited::Assign(source);
    return;
  }
  // Clear would empty the source before it was copied.
  if (other == this)
    return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->FItems)
      Add()->Assign(item);
  } catch (...) {
    // Balances BeginUpdate, or updates would stay held back for good. Items copied before the
    // failure remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    kpListIndexError(index);
  return FItems[index];
}

TCollectionItem* TCollection::Add() {
  if (!FItemFactory)
    throw EInvalidOperation(L"Collection has no item class");
  return FItemFactory(this);
}

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = Add();
  // Add appends, then the item moves. With 3 items, Insert(3) finds the new item already at index
  // 3 and moves nothing.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // A deletion gives two notices: cnDeleting here, then cnExtracting from RemoveItem as the item
  // is destroyed.
  Notify(item, cnDeleting);
  kpFree(item);
}

void TCollection::Clear() {
  if (FItems.empty())
    return;
  BeginUpdate();
  try {
    while (!FItems.empty())
      kpFree(FItems.back());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == id)
      return item;
  return nullptr;
}

void TCollection::Exchange(int index1, int index2) {
  // Called for the range check alone, so a bad index raises before anything is swapped.
  Items(index1);
  Items(index2);
  std::swap(FItems[index1], FItems[index2]);
  Changed();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // With a count of 2, the first call leaves 1 and stays silent; the second reaches 0 and sends
  // one Update(nullptr).
  --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0)
    Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FIndexHint = static_cast<int>(FItems.size()) - 1;
  item->FCollection = this;
  // Numbers are not handed out again after removals: clearing items 0 to 2 makes the next ID 3. An
  // item that changes collection gets a new ID.
  item->FID = FNextID++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Sent before the erase, so the handler can still ask the item for its collection and index.
  Notify(item, cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end())
    FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}

void TCollection::MoveItem(int curIndex, int newIndex) {
  if (newIndex < 0 || newIndex >= Count())
    kpListIndexError(newIndex);
  TCollectionItem* item = FItems[curIndex];
  // newIndex is the final position, counted after the erase: moving index 1 to 3 in A B C D gives
  // A C D, then A C D B.
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, item);
}

// --- Class registry ----------------------------------------------------------------------------

namespace {

// Made by the first registration and freed with the last one, so nothing is left for a static
// destructor.
std::unordered_map<std::wstring_view, TClass>* GRegisteredClasses = nullptr;

}  // namespace

void kpRegisterClass(TClass cls) {
  if (GRegisteredClasses == nullptr)
    GRegisteredClasses = new std::unordered_map<std::wstring_view, TClass>();
  // The key views the class record's name, which lives as long as the program.
  auto [it, added] = GRegisteredClasses->try_emplace(cls->Name, cls);
  if (!added && it->second != cls)
    RaiseFmt<EInvalidOperation>(L"A class named %s already exists", cls->Name);
}

void kpUnregisterClass(TClass cls) {
  if (GRegisteredClasses == nullptr)
    return;
  // The record is compared as well as the name, so a class refused for a name clash cannot remove
  // the one that holds the name.
  if (auto it = GRegisteredClasses->find(cls->Name); it != GRegisteredClasses->end() && it->second == cls)
    GRegisteredClasses->erase(it);
  if (GRegisteredClasses->empty()) {
    delete GRegisteredClasses;
    GRegisteredClasses = nullptr;
  }
}

TClass kpGetClass(std::wstring_view name) {
  if (GRegisteredClasses == nullptr)
    return nullptr;
  auto it = GRegisteredClasses->find(name);
  return it != GRegisteredClasses->end() ? it->second : nullptr;
}
