#pragma once
// Persistent objects, components and collections of the platform class library.
//
// TComponent lifecycle: created with an owner (the owner frees it), or none (the caller frees it).
// A component joins its owner in AfterConstruction (New does both), so the owner's
// Notification(opInsert) meets the whole object, its class and overrides included; Owner is null
// until then. kpFree runs BeforeDestruction, which marks the component as destroying and tells every component
// that asked for FreeNotification (Notification(this, opRemove)) while it is still intact; the
// destructor then frees the owned components and leaves the owner.
//
// Loading: BeginLoading marks the component and everything it owns (csLoading); EndLoading calls
// the virtual Loaded of each marked one, the component first, then what it owns in order, and
// Loaded clears the mark. Nothing streams components; code that builds a whole tree before it
// should react (as reading a form would) brackets the building.
#include "Platform.Delegates.h"
#include "Platform.Lists.h"

#include <functional>
#include <string_view>
#include <vector>

class TPersistent : public TObject {
  PLATFORM_CLASS(TPersistent, TObject)
public:
  // Copies Source into this object; the base asks Source to AssignTo this object.
  // Raises EConvertError "Cannot assign a %s to a %s" when neither side knows the other.
  virtual void Assign(TPersistent* source);

protected:
  virtual void AssignTo(TPersistent* dest);
  [[noreturn]] void AssignError(TPersistent* source);
};

enum TOperation : uint8_t { opInsert, opRemove };

// The state of a component: a set of these bits.
using TComponentState = uint8_t;
constexpr TComponentState csLoading = 0x01;           // inside a loading bracket, before its Loaded
constexpr TComponentState csDestroying = 0x02;        // from BeforeDestruction (its owner's, or its own) on
constexpr TComponentState csDesigning = 0x04;         // never set: there is no designer
constexpr TComponentState csFreeNotification = 0x08;  // some component asked to hear of its destruction

class TComponent : public TPersistent {
  PLATFORM_CLASS(TComponent, TPersistent)
public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  // Joins the owner given at construction.
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Every owned component's.
  void CheckFree() const override;

  TComponent* Owner() const noexcept { return FOwner; }
  const std::wstring& Name() const noexcept { return FName; }
  void SetName(const std::wstring& name) { FName = name; }
  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  TComponentState ComponentState() const noexcept { return FComponentState; }
  bool IsDestroying() const noexcept { return (FComponentState & csDestroying) != 0; }
  bool IsLoading() const noexcept { return (FComponentState & csLoading) != 0; }

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  TComponent* FindComponent(const std::wstring& name) const;  // ignoring case; null when absent

  // Both components hear of each other's destruction through Notification(..., opRemove).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);
  // Tells every component that watches this one that it goes away, and forgets them.
  void RemoveFreeNotifications();

  // The loading bracket (see above).
  void BeginLoading();
  void EndLoading();

protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // The end of loading: clears csLoading. Descendants call it first, then react to what was built.
  virtual void Loaded();
  void Destroying();
  // Field := Value for a property that names another component: the free notification moves
  // with it, so Notification(opRemove) can clear the field when that component goes.
  template <class T>
  void SetReference(T*& field, T* value) {
    if (value == field)
      return;
    if (field != nullptr)
      field->RemoveFreeNotification(this);
    field = value;
    if (value != nullptr)
      value->FreeNotification(this);
  }

private:
  TComponent* FOwner = nullptr;
  TComponent* FOwnerToJoin = nullptr;
  std::wstring FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState = 0;

  void DestroyComponents();
  void AddFreeNotify(TComponent* component);
  void RemoveFreeNotify(TComponent* component);
};

class TCollection;

class TCollectionItem : public TPersistent {
  PLATFORM_CLASS(TCollectionItem, TPersistent)
public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const noexcept { return FCollection; }
  // Moves the item into Collection (null: out of any). The constructor calls the base's own form:
  // a descendant that checks or reacts overrides it and places itself from its own constructor.
  virtual void SetCollection(TCollection* collection);
  int ID() const noexcept { return FID; }
  int Index() const;
  void SetIndex(int value);  // moves the item; the collection reports a change of all items

protected:
  // Reports a change to the collection: of this item, or of all items.
  void Changed(bool allItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
  // Where the item was last seen in its collection: Index checks it first, so a walk that asks
  // every item for its index stays linear.
  mutable int FIndexHint = -1;
};

// Creates one item inside a collection; a collection is told at creation how to make its items.
using TCollectionItemFactory = std::function<TCollectionItem*(TCollection*)>;

template <class T>
TCollectionItemFactory kpCollectionItemFactory() {
  return [](TCollection* collection) -> TCollectionItem* { return New<T>(collection); };
}

class TCollection : public TPersistent {
  PLATFORM_CLASS(TCollection, TPersistent)
public:
  explicit TCollection(TCollectionItemFactory itemFactory);
  ~TCollection() override;

  // From another collection: its items copied one by one into new items of this one (each
  // item's Assign) inside one update, after Clear; anything else: the base's rule.
  void Assign(TPersistent* source) override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int index) const;  // EListError "List index out of bounds (%d)"
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  virtual void Clear();
  TCollectionItem* FindItemID(int id) const;
  void Exchange(int index1, int index2);

  virtual void BeginUpdate();
  virtual void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }

protected:
  // Called with the changed item, or null when items were added, removed or reordered.
  virtual void Update(TCollectionItem* item) {}
  virtual void Notify(TCollectionItem* item, TCollectionNotification action) {}
  void Changed();

private:
  friend class TCollectionItem;
  TCollectionItemFactory FItemFactory;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;

  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void MoveItem(int curIndex, int newIndex);
};

// ---- Class registry ---------------------------------------------------------------------------

// The classes that streamed data may name, found by the Name of their class record (compared
// exactly). The services that own the classes register them at start-up and unregister them at
// shutdown; main thread only.
//
// Adds Class; nothing when it is registered already. EInvalidOperation "A class named %s already
// exists" when another class of that name is.
void kpRegisterClass(TClass cls);
// Forgets Class; nothing when it is not registered.
void kpUnregisterClass(TClass cls);
// The registered class of that name; null when there is none.
TClass kpGetClass(std::wstring_view name);
