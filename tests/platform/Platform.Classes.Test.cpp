/*
 * Checks the base classes that the other platform types build on: the pointer list, component
 * ownership and notifications, loading brackets, assignment, the class registry and collections.
 * Small subclasses override the protected hooks and write what they receive into vectors, so a
 * case compares the whole sequence of calls and not just the end state. Several cases depend on
 * the order in which objects are freed, and compare addresses of components that are already gone
 * without reading through them. The registry outlives a single case, so its case removes what it
 * registered.
 */
#include "Platform.Classes.h"
#include "TestSupport.h"

#include <random>
#include <utility>
#include <vector>

namespace {

class TRecordingList : public TList {
  PLATFORM_CLASS(TRecordingList, TList)
public:
  std::vector<std::pair<void*, TListNotification>> Events;

protected:
  void Notify(void* item, TListNotification action) override { Events.emplace_back(item, action); }
};

// Makes a recognisable item out of a number. The list only stores such values, so they must not be
// dereferenced.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(PlatformList, NotifiesAddedDeletedAndExtractedNonNullItems) {
  TOwned<TRecordingList> list = MakeOwned<TRecordingList>();
  list->Add(P(1));
  list->Add(nullptr);
  list->Add(P(2));
  list->Add(P(3));
  // Extracting hands the item back and reports lnExtracted instead of lnDeleted. The list is then
  // 1, null, 3, which puts the null at index 1 for the Delete that follows.
  EXPECT_EQ(P(2), list->Extract(P(2)));
  list->Delete(1);  // the null slot: no notification
  list->Clear();    // from the last item down
  using E = std::pair<void*, TListNotification>;
  EXPECT_EQ((std::vector<E>{{P(1), lnAdded}, {P(2), lnAdded}, {P(3), lnAdded}, {P(2), lnExtracted},
                            {P(3), lnDeleted}, {P(1), lnDeleted}}),
            list->Events);
  EXPECT_EQ(0, list->Capacity());
}

TEST(PlatformList, RangeErrorsAndGrowth) {
  TOwned<TList> list = MakeOwned<TList>();
  EXPECT_THROW_MSG(list->Get(0), EListError, L"List index out of bounds (0)");
  // An insert may go up to the count itself, which is 0 here, so 1 is the first index refused.
  EXPECT_THROW_MSG(list->Insert(1, P(1)), EListError, L"List index out of bounds (1)");
  EXPECT_THROW_MSG(list->SetCount(-1), EListError, L"List count out of bounds (-1)");
  std::vector<int> capacities;
  for (int i = 0; i < 30; ++i) {
    list->Add(P(i + 1));
    if (capacities.empty() || capacities.back() != list->Capacity())
      capacities.push_back(list->Capacity());
  }
  // The list grows by 4 up to a capacity of 12 and by 16 from there: 4, 8, 12, 28, 44. Thirty
  // items pass 28, so 44 is the last step.
  EXPECT_EQ((std::vector<int>{4, 8, 12, 28, 44}), capacities);
  list->Move(0, 29);
  EXPECT_EQ(P(2), list->Get(0));
  EXPECT_EQ(P(1), list->Get(29));
}

TEST(PlatformList, SortStaysInBoundsWithAnInconsistentComparer) {
  // A fixed seed repeats the same contradictory answers on each run, so a failure can be
  // reproduced.
  const unsigned seed = 20261215;
  SCOPED_TRACE(seed);
  // It is static so that the comparer can use it without a capture.
  static std::mt19937 random;
  random.seed(seed);
  TOwned<TList> list = MakeOwned<TList>();
  for (int i = 0; i < 500; ++i)
    list->Add(P(i + 1));
  // The answers are -1, 0 or 1 regardless of the items, so no order satisfies them. The sort must
  // still end and keep its indexes inside the list.
  list->Sort([](void*, void*) { return static_cast<int>(random() % 3) - 1; });
  std::vector<uintptr_t> items;
  for (int i = 0; i < list->Count(); ++i)
    items.push_back(reinterpret_cast<uintptr_t>(list->Get(i)));
  std::sort(items.begin(), items.end());
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(uintptr_t(i + 1), items[i]);  // a permutation: nothing lost or duplicated
}

class TWatcher : public TComponent {
  PLATFORM_CLASS(TWatcher, TComponent)
public:
  using TComponent::TComponent;
  // Some of these components are already freed when a case looks here, so the pointers may be
  // compared but not followed.
  std::vector<TComponent*> Removed;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove)
      Removed.push_back(component);
  }
};

TEST(PlatformComponent, OwnerFreesOwnedAndWatchersHearOfFrees) {
  TOwned<TWatcher> watcher = MakeOwned<TWatcher>();
  TComponent* owner = New<TComponent>();
  TComponent* child = New<TComponent>(owner);
  EXPECT_EQ(1, owner->ComponentCount());
  child->FreeNotification(watcher.get());
  owner->FreeNotification(watcher.get());
  kpFree(owner);
  // The owner announces its own end before it frees what it owns, hence the parent first and the
  // child second.
  EXPECT_EQ((std::vector<TComponent*>{owner, child}), watcher->Removed);
}

// The owner hears of a new child once the child is whole: its class is the derived one.
class TInsertWatcher : public TComponent {
  PLATFORM_CLASS(TInsertWatcher, TComponent)
public:
  using TComponent::TComponent;
  std::vector<std::wstring> Inserted;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opInsert)
      Inserted.push_back(component->ClassName());
  }
};

TEST(PlatformComponent, TheOwnerSeesTheWholeChildOnInsert) {
  TOwned<TInsertWatcher> owner = MakeOwned<TInsertWatcher>();
  TWatcher* child = New<TWatcher>(owner.get());
  EXPECT_EQ(std::vector<std::wstring>{L"TWatcher"}, owner->Inserted);
  EXPECT_EQ(owner.get(), child->Owner());
  EXPECT_EQ(1, owner->ComponentCount());
}

TEST(PlatformComponent, RemovedFreeNotificationIsNotDelivered) {
  TOwned<TWatcher> watcher = MakeOwned<TWatcher>();
  TComponent* watched = New<TComponent>();
  watched->FreeNotification(watcher.get());
  watched->RemoveFreeNotification(watcher.get());
  kpFree(watched);
  EXPECT_TRUE(watcher->Removed.empty());
}

TEST(PlatformComponent, AWatcherFreedFirstIsForgotten) {
  TWatcher* watcher = New<TWatcher>();
  TOwned<TWatcher> watched = MakeOwned<TWatcher>();
  watched->FreeNotification(watcher);
  kpFree(watcher);
  EXPECT_EQ(std::vector<TComponent*>{watcher}, watched->Removed);  // two-way: the watched one heard too
}

// Notes, in one list shared by a tree, each Loaded with whether the mark was still set.
class TLoadingComponent : public TComponent {
  PLATFORM_CLASS(TLoadingComponent, TComponent)
public:
  // The log is held by reference and is written to even during destruction, so it must outlive the
  // whole tree. The case declares it before the root for that reason.
  TLoadingComponent(TComponent* owner, std::vector<std::wstring>& log, std::wstring name)
      : TComponent(owner), FLog(log) {
    SetName(std::move(name));
  }

  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    FLog.push_back(Name() + (IsDestroying() ? L" destroying" : L""));
  }

protected:
  void Loaded() override {
    // The mark is read before the inherited Loaded runs, so the log shows the state on entry.
    FLog.push_back(Name() + (IsLoading() ? L" loading" : L""));
    TComponent::Loaded();
  }

private:
  std::vector<std::wstring>& FLog;
};

TEST(PlatformComponent, ALoadingBracketEndsWithLoadedOwnerFirst) {
  std::vector<std::wstring> log;
  TOwned<TLoadingComponent> root = MakeOwned<TLoadingComponent>(nullptr, log, L"root");
  auto* first = New<TLoadingComponent>(root.get(), log, L"first");
  // It belongs to the first child and not to the root, which is why it is expected between first
  // and second: the walk finishes one branch before it takes the next.
  New<TLoadingComponent>(first, log, L"nested");
  New<TLoadingComponent>(root.get(), log, L"second");
  EXPECT_EQ(0, root->ComponentState());
  root->BeginLoading();
  // The comparison is with the whole state, so loading must be the one mark set on the child.
  EXPECT_EQ(csLoading, first->ComponentState());
  // Made inside the bracket but after its start: not part of the load.
  auto* late = New<TLoadingComponent>(root.get(), log, L"late");
  root->EndLoading();
  EXPECT_EQ((std::vector<std::wstring>{L"root loading", L"first loading", L"nested loading", L"second loading"}), log);
  EXPECT_FALSE(first->IsLoading());
  EXPECT_FALSE(late->IsLoading());
  // Destroying is marked before anyone's BeforeDestruction runs on.
  log.clear();
  root.reset();
  EXPECT_EQ(L"root destroying", log.front());
}

TEST(PlatformComponent, AskingForAFreeNotificationMarksTheState) {
  TOwned<TComponent> watched = MakeOwned<TComponent>();
  TOwned<TComponent> watcher = MakeOwned<TComponent>();
  watched->FreeNotification(watcher.get());
  EXPECT_EQ(csFreeNotification, watched->ComponentState() & csFreeNotification);
}

TEST(PlatformPersistent, AssignWithoutSupportRaisesTheAssignError) {
  TOwned<TPersistent> a = MakeOwned<TPersistent>(), b = MakeOwned<TPersistent>();
  EXPECT_THROW_MSG(a->Assign(b.get()), EConvertError, L"Cannot assign a TPersistent to a TPersistent");
  EXPECT_THROW_MSG(a->Assign(nullptr), EConvertError, L"Cannot assign a nil to a TPersistent");
}

class TRegisteredShape : public TPersistent {
  PLATFORM_CLASS(TRegisteredShape, TPersistent)
};
// Another class that streams would know by the same name.
class TImpostorShape : public TPersistent {
  PLATFORM_CLASS_NAMED(TImpostorShape, TPersistent, L"TRegisteredShape")
};

TEST(PlatformClassRegistry, FindsRegisteredClassesByTheirExactName) {
  TClass shape = TRegisteredShape::StaticClassType();
  EXPECT_EQ(nullptr, kpGetClass(L"TRegisteredShape"));
  kpRegisterClass(shape);
  kpRegisterClass(shape);  // again: nothing
  EXPECT_EQ(shape, kpGetClass(L"TRegisteredShape"));
  EXPECT_EQ(nullptr, kpGetClass(L"tregisteredshape"));
  EXPECT_THROW_MSG(kpRegisterClass(TImpostorShape::StaticClassType()), EInvalidOperation,
                   L"A class named TRegisteredShape already exists");
  // Unregistering goes by the class and not by its name, so the impostor cannot remove the entry
  // of the class it shares the name with.
  kpUnregisterClass(TImpostorShape::StaticClassType());  // not the registered one: nothing
  EXPECT_EQ(shape, kpGetClass(L"TRegisteredShape"));
  kpUnregisterClass(shape);
  EXPECT_EQ(nullptr, kpGetClass(L"TRegisteredShape"));
  kpUnregisterClass(shape);
  kpRegisterClass(TImpostorShape::StaticClassType());  // the name is free again
  EXPECT_EQ(TImpostorShape::StaticClassType(), kpGetClass(L"TRegisteredShape"));
  kpUnregisterClass(TImpostorShape::StaticClassType());
}

class TTrackedCollection : public TCollection {
  PLATFORM_CLASS(TTrackedCollection, TCollection)
public:
  explicit TTrackedCollection(TCollectionItemFactory factory = kpCollectionItemFactory<TCollectionItem>())
      : TCollection(std::move(factory)) {}
  std::vector<TCollectionItem*> Updates;
  std::vector<TCollectionNotification> Notifications;

protected:
  // A null item stands for a change of the whole collection, which is what the cases below count.
  void Update(TCollectionItem* item) override { Updates.push_back(item); }
  void Notify(TCollectionItem* item, TCollectionNotification action) override { Notifications.push_back(action); }
};

TEST(PlatformCollection, AddDeleteAndReorderReportAnUpdateOfAllItems) {
  TOwned<TTrackedCollection> c = MakeOwned<TTrackedCollection>();
  TCollectionItem* first = c->Add();
  TCollectionItem* second = c->Add();
  EXPECT_EQ(1, second->ID());
  second->SetIndex(0);
  EXPECT_EQ(0, second->Index());
  EXPECT_EQ(1, first->Index());
  // After the reorder the first item sits at index 1, so this deletes it. The four updates
  // expected next come from two adds, one move and this delete, while the move adds no
  // notification.
  c->Delete(1);
  EXPECT_EQ(std::vector<TCollectionItem*>(4, nullptr), c->Updates);
  EXPECT_EQ((std::vector<TCollectionNotification>{cnAdded, cnAdded, cnDeleting, cnExtracting}), c->Notifications);
  c->Updates.clear();
  c->BeginUpdate();
  c->Add();
  c->Add();
  c->EndUpdate();
  EXPECT_EQ(std::vector<TCollectionItem*>(1, nullptr), c->Updates);
  // The collection holds the second item and the two just added, so 2 is the last valid index.
  EXPECT_THROW_MSG(c->Items(3), EListError, L"List index out of bounds (3)");
}


// An item with a value that it copies into another of its kind, and that notes where it is placed.
class TValueItem : public TCollectionItem {
  PLATFORM_CLASS(TValueItem, TCollectionItem)
public:
  // The base gets null and the body places the item. During construction a virtual call reaches no
  // further than the class being constructed, so a placement made by the base constructor would
  // bypass the override below and leave Placements empty.
  explicit TValueItem(TCollection* collection) : TCollectionItem(nullptr) { SetCollection(collection); }
  int Value = 0;
  std::vector<TCollection*> Placements;

  void SetCollection(TCollection* collection) override {
    Placements.push_back(collection);
    inherited::SetCollection(collection);
  }

protected:
  void AssignTo(TPersistent* dest) override {
    // Another kind of destination goes to the inherited method, which leaves the refusal to the
    // base class.
    if (auto* item = kpDynamicCast<TValueItem>(dest))
      item->Value = Value;
    else
      inherited::AssignTo(dest);
  }
};

// The cast is unchecked, so the collection must have been made with the TValueItem factory.
std::vector<int> ValuesOf(TCollection* c) {
  std::vector<int> values;
  for (int i = 0; i < c->Count(); ++i)
    values.push_back(static_cast<TValueItem*>(c->Items(i))->Value);
  return values;
}

TEST(PlatformCollection, AssignCopiesEveryItemInOneUpdateAfterClearing) {
  TOwned<TTrackedCollection> source = MakeOwned<TTrackedCollection>(kpCollectionItemFactory<TValueItem>());
  TOwned<TTrackedCollection> dest = MakeOwned<TTrackedCollection>(kpCollectionItemFactory<TValueItem>());
  for (int value : {3, 1, 2})
    static_cast<TValueItem*>(source->Add())->Value = value;
  static_cast<TValueItem*>(dest->Add())->Value = 9;
  dest->Updates.clear();
  dest->Assign(source.get());
  EXPECT_EQ((std::vector<int>{3, 1, 2}), ValuesOf(dest.get()));
  EXPECT_EQ(std::vector<TCollectionItem*>(1, nullptr), dest->Updates) << "one update for the whole copy";
  // A copy that cleared the destination first would empty its own source here, so assigning to
  // itself has to be recognised beforehand.
  dest->Assign(dest.get());
  EXPECT_EQ((std::vector<int>{3, 1, 2}), ValuesOf(dest.get())) << "assigning itself changes nothing";
  TOwned<TPersistent> other = MakeOwned<TPersistent>();
  EXPECT_THROW(dest->Assign(other.get()), EConvertError);
}

TEST(PlatformCollection, AnItemThatPlacesItselfMeetsItsOwnSetCollection) {
  TOwned<TTrackedCollection> first = MakeOwned<TTrackedCollection>(kpCollectionItemFactory<TValueItem>());
  TOwned<TTrackedCollection> second = MakeOwned<TTrackedCollection>(kpCollectionItemFactory<TValueItem>());
  auto* item = static_cast<TValueItem*>(first->Add());
  item->SetCollection(second.get());
  EXPECT_EQ(0, first->Count());
  EXPECT_EQ(item, second->Items(0));
  // The move goes straight from one collection to the other; no null placement appears in between.
  EXPECT_EQ((std::vector<TCollection*>{first.get(), second.get()}), item->Placements);
}

TEST(PlatformCollection, IndexFollowsEveryChangeOfPlace) {
  TOwned<TTrackedCollection> c = MakeOwned<TTrackedCollection>();
  std::vector<TCollectionItem*> items;
  for (int i = 0; i < 5; ++i)
    items.push_back(c->Add());
  for (TCollectionItem* item : items)
    item->Index();  // every item remembers where it was seen
  // By creation number the order goes from 0 1 2 3 4 to 1 2 3 4, after the exchange 4 2 3 1, after
  // SetIndex 2 4 3 1, and once item 3 leaves 2 4 1. A remembered index that is not refreshed shows
  // up at one of these steps.
  c->Delete(0);
  c->Exchange(0, 3);
  items[2]->SetIndex(0);
  TOwned<TTrackedCollection> other = MakeOwned<TTrackedCollection>();
  items[3]->SetCollection(other.get());
  for (int i = 0; i < c->Count(); ++i)
    EXPECT_EQ(i, c->Items(i)->Index());
  EXPECT_EQ(0, items[3]->Index());
}

}  // namespace
