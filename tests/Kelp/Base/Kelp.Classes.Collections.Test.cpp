#include "Kelp.Classes.Collections.h"
#include "TestSupport.h"
#include "TrackedObjects.h"

namespace {

struct TChangeCounter {
  int changes = 0;
  std::vector<std::wstring>* log = nullptr;
  void Changed(TObject*) {
    ++changes;
    if (log)
      log->push_back(L"changed");
  }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&TChangeCounter::Changed>(this); }
};

TEST(KelpClassesCollections, PointerListMoveReportsOnceOrRefuses) {
  int a = 1, b = 2, c = 3;
  TChangeCounter counter;  // outlives the list, which reports its clearing when freed
  auto list = MakeOwned<TKelpList>();
  list->OnChanged = counter.Event();
  list->Add(&a);
  list->Add(&b);
  list->Add(&c);
  list->Add(nullptr);  // a null pointer is no change to report
  EXPECT_EQ(3, counter.changes);
  EXPECT_TRUE(list->IsValid(3));
  EXPECT_FALSE(list->IsValid(4));
  EXPECT_FALSE(list->IsValid(-1));

  counter.changes = 0;
  EXPECT_FALSE(list->Move(0, 4));
  EXPECT_FALSE(list->Move(-1, 0));
  EXPECT_EQ(0, counter.changes);
  EXPECT_TRUE(list->Move(1, 1));
  EXPECT_EQ(1, counter.changes);
  EXPECT_TRUE(list->Move(0, 2));
  EXPECT_EQ(2, counter.changes);
  EXPECT_EQ(&b, list->Get(0));
  EXPECT_EQ(&c, list->Get(1));
  EXPECT_EQ(&a, list->Get(2));
}

TEST(KelpClassesCollections, ObjectListFreesOnDeleteBeforeOnChangedAndNeverOnExtract) {
  TTrackedLog log;
  TChangeCounter counter;
  counter.log = &log.entries;
  auto* list = New<TKelpObjectList>(true);
  TTracked* a = log.Make(L"a");
  TTracked* b = log.Make(L"b");
  TTracked* c = log.Make(L"c");
  list->Add(a);
  list->Add(b);
  list->Add(c);
  list->OnChanged = counter.Event();

  TTracked* stranger = log.Make(L"stranger");
  EXPECT_EQ(-1, list->Remove(stranger));
  EXPECT_TRUE(log.entries.empty());
  kpFree(stranger);
  log.entries.clear();

  EXPECT_EQ(0, list->Remove(a));
  EXPECT_EQ((TLog{L"free a", L"changed"}), log.entries);
  log.entries.clear();

  EXPECT_EQ(c, list->ExtractByIndex(1));
  EXPECT_EQ(nullptr, list->ExtractByIndex(1));
  EXPECT_EQ(nullptr, list->ExtractByIndex(-1));
  EXPECT_EQ((TLog{L"changed"}), log.entries);  // one event for the extraction, nothing freed
  EXPECT_EQ(b, list->GetItem(0));
  EXPECT_THROW_MSG(list->GetItem(1), EListError, L"List index out of bounds (1)");
  kpFree(c);
  log.entries.clear();

  list->OnChanged = nullptr;
  kpFree(list);
  EXPECT_EQ((TLog{L"free b"}), log.entries);
}

TEST(KelpClassesCollections, ObjectListDestroyedPlainlyStillFreesItsObjects) {
  TTrackedLog log;
  {
    TKelpObjectList list(true);
    list.Add(log.Make(L"a"));
  }
  EXPECT_EQ((TLog{L"free a"}), log.entries);
}

}  // namespace
