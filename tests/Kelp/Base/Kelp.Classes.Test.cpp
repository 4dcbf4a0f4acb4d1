/*
 * Checks how update locks collect changes, how collections defer updates, how interfaces lead back
 * to one object and how freed objects are reported. The probe classes override the delivery hooks
 * and record each call, so a test compares what was delivered, and in what order, with a literal
 * list. Changes are bit flags that are combined under a lock and handed over once when the
 * outermost lock ends. The release hook and its log are globals, so the test that uses them clears
 * the log first and takes the hook out again.
 */
#include "Kelp.Classes.h"
#include "TestSupport.h"

#include <vector>

namespace {

class TProbe : public TKelpLockablePersistent {
  PLATFORM_CLASS(TProbe, TKelpLockablePersistent)
public:
  std::vector<TKelpChanges> Delivered;
  int Assigned = 0;
  bool RaiseInAssign = false;

protected:
  void DoChanged(TKelpChanges changes) override { Delivered.push_back(changes); }
  // Reports three separate flags so that a test can tell whether Assign holds a lock around this
  // step: with a lock they arrive as one 7, without it as 1, 2 and 4. Null and foreign sources go
  // to the base step, which ignores the first and raises for the second.
  void DoAssign(TPersistent* source) override {
    if (kpDynamicCast<TProbe>(source) == nullptr) {
      TKelpLockablePersistent::DoAssign(source);
      return;
    }
    ++Assigned;
    Changed(1);
    Changed(2);
    Changed(4);
    // Raises only after the changes were reported, so a failing copy already has something
    // collected.
    if (RaiseInAssign)
      throw EInvalidOperation(L"copy failed");
  }
};

using TChanges = std::vector<TKelpChanges>;

TEST(KelpClasses, ChangesAreCollectedUnderNestedLocksAndDeliveredOnce) {
  TOwned<TProbe> p = MakeOwned<TProbe>();
  p->Changed(1);
  EXPECT_EQ(TChanges{1}, p->Delivered);

  p->Delivered.clear();
  p->BeginUpdate();
  p->Changed(1);
  p->BeginUpdate();
  p->Changed(2);
  p->EndUpdate();
  EXPECT_TRUE(p->Delivered.empty());  // only the outermost lock delivers
  p->Changed(8);
  p->EndUpdate();
  // The flags of both levels are combined: 1 | 2 | 8 = 11.
  EXPECT_EQ(TChanges{11}, p->Delivered);

  p->Delivered.clear();
  p->BeginUpdate();
  p->EndUpdate();
  EXPECT_TRUE(p->Delivered.empty());  // nothing changed, nothing delivered
  p->Changed(0);
  EXPECT_EQ(TChanges{0}, p->Delivered);  // a direct empty change is still delivered
}

TEST(KelpClasses, CancelUpdateDropsEverythingCollected) {
  TOwned<TProbe> p = MakeOwned<TProbe>();
  p->BeginUpdate();
  p->Changed(1);
  p->BeginUpdate();
  // Cancelling also closes its own lock level, so one EndUpdate is enough for the two BeginUpdate
  // calls.
  p->CancelUpdate();  // the inner cancel drops the outer lock's changes too
  p->EndUpdate();
  EXPECT_TRUE(p->Delivered.empty());
  // Arriving at once and alone shows that no lock is left open and that the dropped 1 does not
  // come back.
  p->Changed(2);
  EXPECT_EQ(TChanges{2}, p->Delivered);
}

TEST(KelpClasses, AnUpdatingChangeThatRaisesDeliversNothingThen) {
  TOwned<TProbe> p = MakeOwned<TProbe>();
  // kpUpdating closes its lock when the function raises, but holds back the delivery and keeps the
  // collected flags.
  EXPECT_THROW(kpUpdating(*p, [&] {
                 p->Changed(1);
                 throw EInvalidOperation(L"half done");
               }),
               EInvalidOperation);
  EXPECT_EQ(0, p->UpdateCount());
  EXPECT_TRUE(p->Delivered.empty());
  p->Changed(2);  // what was collected goes with the next delivery
  // The 1 kept from the failed update and the new 2 arrive together as 3.
  EXPECT_EQ(TChanges{3}, p->Delivered);
  kpUpdating(*p, [&] { p->Changed(4); });
  EXPECT_EQ((TChanges{3, 4}), p->Delivered);
}

TEST(KelpClasses, AssignRunsInsideOneLock) {
  TOwned<TProbe> a = MakeOwned<TProbe>(), b = MakeOwned<TProbe>();
  // Assigning an object to itself ends before DoAssign, so nothing is copied or reported.
  a->Assign(a.get());
  EXPECT_EQ(0, a->Assigned);
  EXPECT_TRUE(a->Delivered.empty());

  a->Assign(b.get());
  EXPECT_EQ(1, a->Assigned);
  EXPECT_EQ(TChanges{7}, a->Delivered);

  a->Delivered.clear();
  a->RaiseInAssign = true;
  EXPECT_THROW(a->Assign(b.get()), EInvalidOperation);
  EXPECT_EQ(0, a->UpdateCount());  // the lock is released on failure
  // Unlike kpUpdating, a failed Assign still delivers what it collected, so listeners learn of a
  // copy that was partly made.
  EXPECT_EQ(TChanges{7}, a->Delivered);

  a->Delivered.clear();
  // RaiseInAssign is still set, but null never reaches that branch of DoAssign.
  a->Assign(nullptr);  // the base copying step ignores nil
  EXPECT_TRUE(a->Delivered.empty());
  TOwned<TPersistent> stranger = MakeOwned<TPersistent>();
  EXPECT_THROW_MSG(a->Assign(stranger.get()), EConvertError, L"Cannot assign a TPersistent to a TProbe");
}

TEST(KelpClasses, InterfacesAreViewsThatDoNotCount) {
  TOwned<TProbe> p = MakeOwned<TProbe>();
  void* lock = nullptr;
  ASSERT_EQ(S_OK, p->QueryInterface(__uuidof(IKelpUpdateLock), &lock));
  auto* updateLock = static_cast<IKelpUpdateLock*>(lock);
  // An answer of -1 means that the object is not counted. TOwned alone decides its lifetime, so
  // the interface pointer must not be used after p is gone.
  EXPECT_EQ(static_cast<ULONG>(-1), updateLock->AddRef());
  EXPECT_EQ(static_cast<ULONG>(-1), updateLock->Release());
  updateLock->BeginUpdate();
  EXPECT_EQ(1, p->UpdateCount());
  updateLock->EndUpdate();
  // Starts as a non-null value so that the check below proves a failed query writes null.
  void* links = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(__uuidof(IKelpObjectLinksSupport), &links));
  EXPECT_EQ(nullptr, links);
  // Every interface of one object leads back to the same identity.
  EXPECT_EQ(kpCanonicalUnknown(updateLock), kpCanonicalUnknown(static_cast<TKelpUnknownPersistent*>(p.get())));
  EXPECT_EQ(updateLock, kpSupports<IKelpUpdateLock>(static_cast<TObject*>(p.get())));
}

class TProbeItem : public TKelpCollectionItem {
  PLATFORM_CLASS(TProbeItem, TKelpCollectionItem)
public:
  using TKelpCollectionItem::TKelpCollectionItem;
  // Makes the protected Changed callable from a test. With false the collection is told of this
  // one item and not of a change to the whole.
  void Touch() { Changed(false); }
};

class TProbeCollection : public TKelpCollection {
  PLATFORM_CLASS(TProbeCollection, TKelpCollection)
public:
  // The factory makes Add create TProbeItem objects, which is what makes the static casts in the
  // test valid.
  TProbeCollection() : TKelpCollection(kpCollectionItemFactory<TProbeItem>()) {}
  std::vector<TCollectionItem*> Updates;

protected:
  void UpdateCore(TCollectionItem* item) override { Updates.push_back(item); }
};

TEST(KelpClasses, CollectionDefersUpdatesWhileLocked) {
  TOwned<TProbeCollection> c = MakeOwned<TProbeCollection>();
  c->BeginUpdate();
  for (int i = 0; i < 3; ++i)
    c->Add();
  static_cast<TProbeItem*>(c->Items(1))->Touch();
  EXPECT_TRUE(c->Updates.empty());
  c->EndUpdate();
  // Three additions and one touch shrink to a single update. Its null item stands for the whole
  // collection, so which item was touched is no longer known.
  EXPECT_EQ(std::vector<TCollectionItem*>{nullptr}, c->Updates);

  c->Updates.clear();
  auto* item = static_cast<TProbeItem*>(c->Items(2));
  item->Touch();
  EXPECT_EQ(std::vector<TCollectionItem*>{item}, c->Updates);
}

// A global log, because the hook is a plain function pointer and can carry no context of its own.
std::vector<TObject*> gReleased;
void RecordRelease(TObject* object) { gReleased.push_back(object); }

TEST(KelpClasses, SelfReportingObjectsTellTheLinksRegistry) {
  gReleased.clear();
  kpObjectLinksReleaseHook = &RecordRelease;
  TOwned<TProbeCollection> c = MakeOwned<TProbeCollection>();
  TCollectionItem* item = c->Add();
  EXPECT_NE(nullptr, kpSupports<IKelpObjectLinksSupport>(static_cast<TObject*>(item)));
  kpFree(item);
  TKelpComponent* component = New<TKelpComponent>();
  kpFree(component);
  // Taken out before the collection is destroyed, so that neither its release nor later tests
  // write into the log.
  kpObjectLinksReleaseHook = nullptr;
  // Both objects are already freed; only their addresses may be compared.
  EXPECT_EQ((std::vector<TObject*>{item, component}), gReleased);
  // Freeing an item directly also takes it out of its collection.
  EXPECT_EQ(0, c->Count());
}

class TNotifierHost : public TObject {
  PLATFORM_CLASS(TNotifierHost, TObject)
public:
  std::vector<TComponent*> Freed;
  void ComponentFreed(TComponent* component) { Freed.push_back(component); }
};

TEST(KelpClasses, FreeNotifierAndFieldSetKeepReferencesInStep) {
  TOwned<TNotifierHost> host = MakeOwned<TNotifierHost>();
  TOwned<TKelpComponentFreeNotifier> notifier = MakeOwned<TKelpComponentFreeNotifier>();
  notifier->OnFreeNotification = TKelpComponentEvent::Bind<&TNotifierHost::ComponentFreed>(host.get());

  TComponent* first = New<TComponent>();
  TComponent* second = New<TComponent>();
  TComponent* field = nullptr;
  // The result tells whether the field changed, so setting the same component again gives false.
  EXPECT_TRUE(kpComponentFieldSet(field, notifier.get(), first));
  EXPECT_FALSE(kpComponentFieldSet(field, notifier.get(), first));
  EXPECT_TRUE(kpComponentFieldSet(field, notifier.get(), second));  // stops watching the first
  kpFree(first);
  EXPECT_TRUE(host->Freed.empty());
  kpFree(second);
  EXPECT_EQ(std::vector<TComponent*>{second}, host->Freed);
}

}  // namespace
