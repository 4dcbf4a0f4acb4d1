#include "Kelp.Classes.Collections.h"
#include "Platform.Format.h"
#include "TestSupport.h"
#include "Kelp.Hashes.h"
#include "Platform.Format.h"

#include <algorithm>
#include <random>
#include <thread>

namespace {

template <class T>
struct TNotice {
  T item;
  TCollectionNotification action;
  int countSeen;
  bool operator==(const TNotice&) const = default;
};

// Records every notification of one list, with the count the list had at that moment.
template <class T>
struct TRecorder {
  std::vector<TNotice<T>> notices;
  void OnNotify(TObject* sender, const T& item, TCollectionNotification action) {
    notices.push_back({item, action, static_cast<TKelpListOf<T>*>(sender)->Count()});
  }
  TKelpListNotifyEvent<T> Event() { return TKelpListNotifyEvent<T>::template Bind<&TRecorder::OnNotify>(this); }
};

// An object that writes its own death into a shared log.
class TTracked : public TObject {
  PLATFORM_CLASS(TTracked, TObject)
public:
  TTracked(std::vector<std::wstring>& log, std::wstring name) : Name(std::move(name)), FLog(log) {}
  ~TTracked() override { FLog.push_back(L"free " + Name); }
  std::wstring Name;

private:
  std::vector<std::wstring>& FLog;
};

struct TTrackedLog {
  std::vector<std::wstring> entries;
  TTracked* Make(const wchar_t* name) { return New<TTracked>(entries, name); }
  void OnNotify(TObject*, TTracked* const& item, TCollectionNotification action) {
    const wchar_t* names[] = {L"adding", L"added", L"extracting", L"extracted", L"deleting", L"removed"};
    entries.push_back(std::wstring(names[action]) + L" " + item->Name);
  }
  TKelpListNotifyEvent<TTracked*> Event() { return TKelpListNotifyEvent<TTracked*>::Bind<&TTrackedLog::OnNotify>(this); }
};

using TLog = std::vector<std::wstring>;

TOwned<TKelpListOfInteger> MakeIntegers(std::initializer_list<int> values) {
  auto list = MakeOwned<TKelpListOfInteger>();
  for (int v : values)
    list->Add(v);
  return list;
}

std::vector<int> Items(TKelpListOfInteger& list) { return list.ToArray(); }

TEST(KelpClassesCollections, CapacityDoublesFromTheFirstItem) {
  auto list = MakeOwned<TKelpListOfInteger>();
  EXPECT_EQ(0, list->Capacity());
  const int expected[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(i, list->Add(i * 10));
    EXPECT_EQ(expected[i], list->Capacity()) << "after add " << i + 1;
  }
  EXPECT_EQ(5, list->Count());
  list->Clear();
  EXPECT_EQ(0, list->Capacity());
}

TEST(KelpClassesCollections, CountSetsExactCapacityAndShrinkNotifiesTheTailInOrder) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeOwned<TKelpListOfInteger>();
  list->SetCount(10);
  EXPECT_EQ(10, list->Capacity());
  EXPECT_EQ(std::vector<int>(10, 0), Items(*list));
  for (int i = 0; i < 10; ++i)
    list->SetItem(i, i);

  list->SetOnNotify(recorder.Event());
  list->SetCount(3);
  std::vector<TNotice<int>> expected;
  for (int i = 3; i < 10; ++i)
    expected.push_back({i, cnRemoved, 3});  // listeners run once the list is consistent
  EXPECT_EQ(expected, recorder.notices);
  EXPECT_EQ(10, list->Capacity());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Items(*list));

  EXPECT_THROW_MSG(list->SetCount(-1), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_EQ(3, list->Count());
}

TEST(KelpClassesCollections, CapacityBelowCountRemovesTheTail) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({1, 2, 3, 4});
  list->SetOnNotify(recorder.Event());
  list->SetCapacity(2);
  EXPECT_EQ(2, list->Capacity());
  EXPECT_EQ((std::vector<int>{1, 2}), Items(*list));
  EXPECT_EQ(2u, recorder.notices.size());
  EXPECT_THROW_MSG(list->SetCapacity(-1), EArgumentOutOfRangeException, L"Argument out of range");
}

TEST(KelpClassesCollections, DeleteRangeChecksTheRange) {
  struct TCase {
    int index, count;
    const wchar_t* error;  // null: no error
  };
  const TCase cases[] = {
      {3, 0, nullptr},  // an empty range at the end is allowed
      {1, 2, nullptr},
      {-1, 1, L"Argument out of range [-1-1] in 3"},
      {3, 1, L"Argument out of range [3-1] in 3"},
      {0, -1, L"Argument out of range [0--1] in 3"},
      {2, 0x7FFFFFFF, L"Argument out of range [2-2147483647] in 3"},  // index + count overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    auto list = MakeIntegers({1, 2, 3});
    if (c.error == nullptr) {
      list->DeleteRange(c.index, c.count);
      EXPECT_EQ(3 - c.count, list->Count());
    } else {
      EXPECT_THROW_MSG(list->DeleteRange(c.index, c.count), EArgumentOutOfRangeException, c.error);
      EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(*list));
    }
  }
  auto list = MakeIntegers({1, 2, 3, 4});
  list->DeleteRange(1, 2);
  EXPECT_EQ((std::vector<int>{1, 4}), Items(*list));
}

TEST(KelpClassesCollections, InsertAndItemAccessCheckIndexes) {
  auto list = MakeIntegers({1, 2});
  list->Insert(2, 3);  // at Count: appends
  list->Insert(0, 0);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Items(*list));
  EXPECT_THROW_MSG(list->Insert(5, 9), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->Insert(-1, 9), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->GetItem(4), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->GetItem(-1), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->SetItem(4, 9), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_EQ(4, list->Count());
}

TEST(KelpClassesCollections, InsertRangeNotifiesOnceAllAreIn) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({1, 5});
  list->SetOnNotify(recorder.Event());
  list->InsertRange(1, {2, 3, 4, 99}, 3);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Items(*list));
  EXPECT_EQ((std::vector<TNotice<int>>{{2, cnAdded, 5}, {3, cnAdded, 5}, {4, cnAdded, 5}}), recorder.notices);

  EXPECT_THROW_MSG(list->InsertRange(0, {1, 2}, 3), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->InsertRange(0, {1, 2}, -1), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->InsertRange(6, {1}, 1), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_EQ(5, list->Count());
}

TEST(KelpClassesCollections, AddRangeOfItselfCopiesTheSourceFirst) {
  auto list = MakeOwned<TKelpListOfString>();
  list->Add(L"a");
  list->Add(L"b");
  list->Add(L"c");  // capacity 4: the copy must grow the array
  list->AddRange(*list);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c", L"a", L"b", L"c"}), list->ToArray());

  auto other = MakeIntegers({7, 8});
  auto target = MakeIntegers({1});
  target->AddRange(*other);
  EXPECT_EQ((std::vector<int>{1, 7, 8}), Items(*target));
}

TEST(KelpClassesCollections, SetItemOnAListenedListReportsTheOldItemThenTheNew) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({1, 2});
  list->SetOnNotify(recorder.Event());
  list->SetItem(1, 7);
  list->SetItem(1, 7);  // the same value on a list that owns nothing is still a replacement
  EXPECT_EQ((std::vector<TNotice<int>>{{2, cnRemoved, 2}, {7, cnAdded, 2}, {7, cnRemoved, 2}, {7, cnAdded, 2}}),
            recorder.notices);
}

TEST(KelpClassesCollections, ItemsOfTheListItselfCanBeAddedInsertedAndStored) {
  TRecorder<std::wstring> recorder;  // outlives the list, which notifies when freed
  auto list = MakeOwned<TKelpListOfString>();
  list->Add(L"first");
  list->Add(list->GetItem(0));  // grows the array under the reference
  list->Insert(0, list->GetItem(1));
  list->SetOnNotify(recorder.Event());
  list->SetItem(2, list->GetItem(2));
  EXPECT_EQ((std::vector<std::wstring>{L"first", L"first", L"first"}), list->ToArray());
  EXPECT_EQ(L"first", recorder.notices.at(0).item);
  EXPECT_EQ(L"first", recorder.notices.at(1).item);
}

TEST(KelpClassesCollections, SearchesUseTheListsComparer) {
  auto comparer = TInterfacePtr<IComparer<std::wstring>>(New<TKelpListOfString::TCompareProcWrapper>(
      [](const std::wstring& l, const std::wstring& r) { return _wcsicmp(l.c_str(), r.c_str()); }));
  auto list = MakeOwned<TKelpListOfString>(comparer);
  list->Add(L"Alpha");
  list->Add(L"beta");
  EXPECT_EQ(1, list->IndexOf(L"BETA", FromBeginning));
  EXPECT_EQ(0, list->Remove(L"alpha"));
  EXPECT_EQ(1, list->Count());
}

TEST(KelpClassesCollections, SearchRemoveAndExtract) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({5, 6, 5, 7});
  EXPECT_EQ(0, list->IndexOf(5, FromBeginning));
  EXPECT_EQ(2, list->IndexOf(5, FromEnd));
  EXPECT_EQ(-1, list->IndexOf(9, FromEnd));
  EXPECT_TRUE(list->Contains(7));
  EXPECT_FALSE(list->Contains(9));

  list->SetOnNotify(recorder.Event());
  EXPECT_EQ(0, list->Remove(5));  // the earlier one
  EXPECT_EQ((std::vector<int>{6, 5, 7}), Items(*list));
  EXPECT_EQ(-1, list->Remove(9));
  EXPECT_EQ(7, list->Extract(7));
  EXPECT_EQ(0, list->ExtractByIndex(5));  // a bad index gives the default value
  EXPECT_EQ(0, list->ExtractByIndex(-1));
  EXPECT_EQ((std::vector<TNotice<int>>{{5, cnRemoved, 3}, {7, cnExtracted, 2}}), recorder.notices);
}

TEST(KelpClassesCollections, MoveShiftsTheItemsBetweenWithoutNotifying) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({0, 1, 2, 3});
  list->SetOnNotify(recorder.Event());
  list->Move(1, 1);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Items(*list));
  list->Move(0, 3);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 0}), Items(*list));
  list->Move(3, 1);
  EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), Items(*list));
  EXPECT_TRUE(recorder.notices.empty());

  EXPECT_THROW_MSG(list->Move(0, 4), EArgumentOutOfRangeException, L"Argument out of range");
  // An invalid current index is refused as well instead of reading outside the items.
  EXPECT_THROW_MSG(list->Move(4, 0), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_THROW_MSG(list->Move(-1, 0), EArgumentOutOfRangeException, L"Argument out of range");
  EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), Items(*list));

  auto strings = MakeOwned<TKelpListOfString>();
  for (const wchar_t* s : {L"a", L"b", L"c", L"d"})
    strings->Add(s);
  strings->Move(0, 3);
  strings->Move(3, 0);
  strings->Move(2, 1);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"c", L"b", L"d"}), strings->ToArray());
}

TEST(KelpClassesCollections, PackDropsDefaultItemsSilently) {
  TRecorder<int*> recorder;  // outlives the list, which notifies when freed
  int a = 1, b = 2, c = 3;
  TOwned<TKelpListOf<int*>> list = MakeOwned<TKelpListOf<int*>>();
  for (int* p : {&a, (int*)nullptr, &b, (int*)nullptr, (int*)nullptr, &c})
    list->Add(p);
  list->SetOnNotify(recorder.Event());
  list->Pack();
  EXPECT_EQ((std::vector<int*>{&a, &b, &c}), list->ToArray());
  EXPECT_EQ(3, list->Count());
  EXPECT_TRUE(recorder.notices.empty());
  list->SetCount(6);  // the freed slots hold the default again
  EXPECT_EQ((std::vector<int*>{&a, &b, &c, nullptr, nullptr, nullptr}), list->ToArray());

  auto strings = MakeOwned<TKelpListOfString>();
  for (const wchar_t* s : {L"", L"x", L"", L"y", L"z", L""})
    strings->Add(s);
  strings->Pack();
  EXPECT_EQ((std::vector<std::wstring>{L"x", L"y", L"z"}), strings->ToArray());
  strings->SetCount(4);
  EXPECT_EQ(L"", strings->GetItem(3));
}

TEST(KelpClassesCollections, SortOrdersWithTheGivenComparer) {
  auto list = MakeIntegers({3, 1, 4, 1, 5, 9, 2, 6});
  list->Sort([](const int& l, const int& r) { return r - l; });
  EXPECT_EQ((std::vector<int>{9, 6, 5, 4, 3, 2, 1, 1}), Items(*list));
  list->Sort(*TComparer<int>::Default().Get());
  EXPECT_EQ((std::vector<int>{1, 1, 2, 3, 4, 5, 6, 9}), Items(*list));

  auto strings = MakeOwned<TKelpListOfString>();
  for (const wchar_t* s : {L"b", L"a", L"B", L"ab"})
    strings->Add(s);
  strings->Sort(*TComparer<std::wstring>::Default().Get());  // ordinal: capitals first
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"a", L"ab", L"b"}), strings->ToArray());
}

TEST(KelpClassesCollections, SortWithAnInconsistentComparerStaysInsideTheList) {
  const unsigned seed = 20240611;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (int size : {2, 3, 17, 200}) {
    auto list = MakeOwned<TKelpListOfString>();
    for (int i = 0; i < size; ++i)
      list->Add(std::to_wstring(i));
    std::vector<std::wstring> before = list->ToArray();
    list->Sort([&random](const std::wstring&, const std::wstring&) { return static_cast<int>(random() % 3) - 1; });
    std::vector<std::wstring> after = list->ToArray();
    EXPECT_EQ(size, list->Count());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after) << "size " << size;  // still a permutation of the items
  }
}

TEST(KelpClassesCollections, EnumeratorWalksTheListAndToArrayGrowsToFit) {
  auto list = MakeOwned<TKelpListOfInteger>();
  for (int i = 0; i < 70; ++i)  // past every step of the growth rule
    list->Add(i);
  std::vector<int> walked;
  {
    TInterfacePtr<IKelpEnumerator<int>> enumerator = list->GetEnumerator();
    EXPECT_EQ(1, static_cast<TKelpListEnumerator<int>*>(enumerator.Get())->RefCount());  // freed with it
    EXPECT_THROW_MSG(enumerator->GetCurrent(), EArgumentOutOfRangeException, L"Argument out of range");
    while (enumerator->MoveNext())
      walked.push_back(enumerator->GetCurrent());
  }
  EXPECT_EQ(Items(*list), walked);
  std::vector<int> generic = list->TKelpEnumerable<int>::ToArray();
  EXPECT_EQ(walked, generic);
  EXPECT_EQ(generic.size(), generic.capacity());
}

TEST(KelpClassesCollections, OwningListFreesRemovedObjectsAfterTheListenerSawThem) {
  TTrackedLog log;
  auto* list = New<TKelpObjectListOf<TTracked>>(true);
  list->SetOnNotify(log.Event());
  TTracked* a = log.Make(L"a");
  TTracked* b = log.Make(L"b");
  TTracked* c = log.Make(L"c");
  TTracked* d = log.Make(L"d");
  for (TTracked* t : {a, b, c, d})
    list->Add(t);
  log.entries.clear();

  list->Delete(0);
  EXPECT_EQ((TLog{L"removed a", L"free a"}), log.entries);
  log.entries.clear();

  EXPECT_EQ(b, list->Extract(b));
  EXPECT_EQ((TLog{L"extracted b"}), log.entries);
  EXPECT_EQ(L"b", b->Name);  // alive: extraction never frees
  kpFree(b);
  log.entries.clear();

  list->SetItem(0, c);  // the object already in the slot: kept, nothing reported
  EXPECT_TRUE(log.entries.empty());
  TTracked* e = log.Make(L"e");
  list->SetItem(0, e);
  EXPECT_EQ((TLog{L"removed c", L"free c", L"added e"}), log.entries);
  log.entries.clear();

  kpFree(list);
  EXPECT_EQ((TLog{L"removed e", L"free e", L"removed d", L"free d"}), log.entries);
}

TEST(KelpClassesCollections, OwningListFreesOnClearAndOnPlainDestruction) {
  TTrackedLog log;
  {
    TKelpObjectListOf<TTracked> list(true);  // destroyed without BeforeDestruction
    list.Add(log.Make(L"a"));
    list.Add(log.Make(L"b"));
  }
  EXPECT_EQ((TLog{L"free a", L"free b"}), log.entries);
  log.entries.clear();

  auto list = MakeOwned<TKelpObjectListOf<TTracked>>(true);
  list->Add(log.Make(L"a"));
  list->Clear();
  EXPECT_EQ((TLog{L"free a"}), log.entries);
  log.entries.clear();

  TTracked* kept = log.Make(L"kept");
  list->SetOwnObjects(false);
  list->Add(kept);
  list->Clear();
  EXPECT_TRUE(log.entries.empty());
  kpFree(kept);
}

// --- TKelpList, TKelpObjectList --------------------------------------------------------------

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


// --- Hash containers ---------------------------------------------------------------------------

// Integer keys whose hash the test chooses: a key listed in Homes lands in that home slot of a
// table of 8 (the stored hash is the comparer's hash plus 1).
class TChosenHashComparer : public TEqualityComparer<int> {
  PLATFORM_CLASS(TChosenHashComparer, TEqualityComparer<int>)
public:
  explicit TChosenHashComparer(std::vector<std::pair<int, int>> homes) : FHomes(std::move(homes)) {}
  bool Equals(const int& left, const int& right) override { return left == right; }
  int32_t GetHashCode(const int& value) override {
    for (auto [key, home] : FHomes)
      if (key == value)
        return home - 1;
    return value;
  }

private:
  std::vector<std::pair<int, int>> FHomes;
};

using TIntDictionary = TKelpDictionary<int, int>;

TOwned<TIntDictionary> MakeChosen(std::vector<std::pair<int, int>> homes) {
  auto dictionary = MakeOwned<TIntDictionary>(8, TInterfacePtr<IEqualityComparer<int>>(New<TChosenHashComparer>(homes)));
  for (auto [key, home] : homes)
    dictionary->Add(key, key * 10);
  return dictionary;
}

std::vector<int> Keys(TIntDictionary& dictionary) {
  std::vector<int> keys;
  for (const auto& pair : dictionary.ToArray())
    keys.push_back(pair.Key);
  return keys;
}

bool Has(const TIntDictionary& dictionary, int key) {
  int value = -1;
  bool found = dictionary.TryGetValue(key, value);
  EXPECT_EQ(found ? key * 10 : 0, value);
  return found;
}

TEST(KelpClassesCollections, DictionaryGrowsAtThreeQuarters) {
  auto dictionary = MakeOwned<TIntDictionary>();
  int value = 7;
  EXPECT_FALSE(dictionary->TryGetValue(1, value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, dictionary->Capacity());
  std::vector<int> capacities;
  for (int key = 1; key <= 7; ++key) {
    dictionary->Add(key, key);
    capacities.push_back(dictionary->Capacity());
  }
  // The fourth and the seventh additions find the table at its threshold and grow it first.
  EXPECT_EQ((std::vector<int>{4, 4, 4, 8, 8, 8, 16}), capacities);
  for (int key = 1; key <= 7; ++key)
    EXPECT_TRUE(dictionary->TryGetValue(key, value) && value == key);
}

TEST(KelpClassesCollections, DictionarySetCapacity) {
  auto dictionary = MakeOwned<TIntDictionary>();
  dictionary->SetCapacity(5);
  EXPECT_EQ(8, dictionary->Capacity());
  for (int key = 0; key < 6; ++key)
    dictionary->Add(key, key);
  EXPECT_EQ(8, dictionary->Capacity());  // threshold 6: the sixth addition still fits
  dictionary->Add(6, 6);
  EXPECT_EQ(16, dictionary->Capacity());
  EXPECT_THROW_MSG(dictionary->SetCapacity(6), EArgumentOutOfRangeException, L"Argument out of range");

  dictionary->Clear(true);
  EXPECT_EQ(16, dictionary->Capacity());
  dictionary->SetCapacity(0);
  EXPECT_EQ(0, dictionary->Capacity());
  EXPECT_THROW_MSG(TIntDictionary(-1), EArgumentOutOfRangeException, L"Argument out of range");
}

TEST(KelpClassesCollections, DictionaryShrinkingKeepsAnEmptySlot) {
  struct TCase {
    int count;
    int request;
    int capacity;
  } cases[] = {
      {3, 3, 4},
      {4, 4, 8},  // four slots for four entries would leave a search nowhere to stop
      {8, 8, 16},
      {5, 6, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.count);
    auto dictionary = MakeOwned<TIntDictionary>(64);
    for (int key = 0; key < c.count; ++key)
      dictionary->Add(key, key * 10);
    dictionary->SetCapacity(c.request);
    EXPECT_EQ(c.capacity, dictionary->Capacity());
    EXPECT_FALSE(Has(*dictionary, 1000));
    for (int key = 0; key < c.count; ++key)
      EXPECT_TRUE(Has(*dictionary, key));
  }
}

TEST(KelpClassesCollections, DictionaryRemovalShiftsCollidingEntriesBack) {
  // 1 and 2 share home 2; 3 sits at its own home 4.
  auto dictionary = MakeChosen({{1, 2}, {2, 2}, {3, 4}});
  dictionary->Remove(1);
  EXPECT_FALSE(Has(*dictionary, 1));
  EXPECT_TRUE(Has(*dictionary, 2));
  EXPECT_TRUE(Has(*dictionary, 3));
  auto chained = MakeChosen({{1, 2}, {2, 2}, {3, 2}});
  chained->Remove(1);
  EXPECT_EQ((std::vector<int>{2, 3}), Keys(*chained));
  EXPECT_TRUE(Has(*chained, 2));
  EXPECT_TRUE(Has(*chained, 3));
}

TEST(KelpClassesCollections, DictionaryRemovalLeavesNoMarker) {
  // After removing 1, 2 must sit at its home 2 and 3 stay at 4, so 5 (home 3) fills slot 3.
  auto homes = std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 4}, {5, 3}};
  auto dictionary = MakeOwned<TIntDictionary>(8, TInterfacePtr<IEqualityComparer<int>>(New<TChosenHashComparer>(homes)));
  dictionary->Add(1, 10);
  dictionary->Add(2, 20);
  dictionary->Add(3, 30);
  dictionary->Remove(1);
  dictionary->Add(5, 50);
  EXPECT_EQ((std::vector<int>{2, 5, 3}), Keys(*dictionary));
}

TEST(KelpClassesCollections, DictionaryRemovalWrapsAroundTheEnd) {
  // 1, 2 and 3 share home 6 and fill slots 6, 7 and 0; 4 (home 0) is pushed on to slot 1.
  auto dictionary = MakeChosen({{1, 6}, {2, 6}, {3, 6}, {4, 0}});
  EXPECT_EQ((std::vector<int>{3, 4, 1, 2}), Keys(*dictionary));
  dictionary->Remove(1);
  // 2 and 3 move back to 6 and 7, and 4 reaches its home, slot 0.
  EXPECT_EQ((std::vector<int>{4, 2, 3}), Keys(*dictionary));
  for (int key : {2, 3, 4})
    EXPECT_TRUE(Has(*dictionary, key));
  EXPECT_FALSE(Has(*dictionary, 1));
  dictionary->Remove(2);
  EXPECT_EQ((std::vector<int>{4, 3}), Keys(*dictionary));
  EXPECT_TRUE(Has(*dictionary, 3));
  EXPECT_TRUE(Has(*dictionary, 4));
}

TEST(KelpClassesCollections, DictionaryDuplicateKey) {
  auto dictionary = MakeOwned<TIntDictionary>();
  for (int key = 1; key <= 3; ++key)
    dictionary->Add(key, key * 10);
  EXPECT_THROW_MSG(dictionary->Add(2, 99), EListError, L"Duplicates not allowed");
  EXPECT_EQ(8, dictionary->Capacity());  // it grew before it looked
  EXPECT_EQ(3, dictionary->Count());
  EXPECT_TRUE(Has(*dictionary, 2));
  dictionary->AddOrSetValue(2, 99);
  int value = 0;
  EXPECT_TRUE(dictionary->TryGetValue(2, value));
  EXPECT_EQ(99, value);
}

struct TDictionaryLog {
  TLog entries;
  TIntDictionary* dictionary = nullptr;
  void Note(const wchar_t* what, int item, TCollectionNotification action) {
    const wchar_t* names[] = {L"adding", L"added", L"extracting", L"extracted", L"deleting", L"removed"};
    entries.push_back(Format(L"%s %s %d count %d", what, names[action], item, dictionary->Count()));
  }
  void OnKey(TObject*, const int& key, TCollectionNotification action) { Note(L"key", key, action); }
  void OnValue(TObject*, const int& value, TCollectionNotification action) { Note(L"value", value, action); }
  void Attach(TIntDictionary& d) {
    dictionary = &d;
    d.OnKeyNotify = TKelpListNotifyEvent<int>::Bind<&TDictionaryLog::OnKey>(this);
    d.OnValueNotify = TKelpListNotifyEvent<int>::Bind<&TDictionaryLog::OnValue>(this);
  }
};

TEST(KelpClassesCollections, DictionaryNotifications) {
  auto dictionary = MakeOwned<TIntDictionary>();
  TDictionaryLog log;
  log.Attach(*dictionary);
  dictionary->Add(1, 10);
  dictionary->AddOrSetValue(1, 11);
  int value = 0;
  EXPECT_TRUE(dictionary->TryExtractValue(1, value));
  EXPECT_EQ(11, value);
  EXPECT_FALSE(dictionary->TryExtractValue(1, value));
  EXPECT_EQ(0, value);
  dictionary->Add(2, 20);
  dictionary->Remove(2);
  dictionary->Remove(2);
  EXPECT_EQ((TLog{L"key added 1 count 1", L"value added 10 count 1", L"value removed 10 count 1",
                  L"value added 11 count 1", L"key extracted 1 count 0", L"value extracted 11 count 0",
                  L"key added 2 count 1", L"value added 20 count 1", L"key removed 2 count 0",
                  L"value removed 20 count 0"}),
            log.entries);
}

TEST(KelpClassesCollections, DictionaryClearReportsEveryEntryWithCountZero) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    auto dictionary = MakeOwned<TIntDictionary>();
    dictionary->Add(1, 10);
    dictionary->Add(2, 20);
    TDictionaryLog log;
    log.Attach(*dictionary);
    dictionary->Clear(keep);
    EXPECT_EQ((TLog{L"key removed 1 count 0", L"value removed 10 count 0", L"key removed 2 count 0",
                    L"value removed 20 count 0"}),
              log.entries);
    EXPECT_EQ(keep ? 4 : 0, dictionary->Capacity());
  }
}

// Values of a dictionary that owns them.
using TOwningDictionary = TKelpDictionary<int, TTracked*>;

TEST(KelpClassesCollections, DictionaryOwnsValuesOnReplaceExtractAndRemove) {
  TTrackedLog log;
  auto dictionary = MakeOwned<TOwningDictionary>(doOwnsValues);
  TTracked* a = log.Make(L"a");
  TTracked* b = log.Make(L"b");
  dictionary->OnValueNotify = log.Event();
  dictionary->AddOrSetValue(1, a);
  dictionary->AddOrSetValue(1, b);
  EXPECT_EQ((TLog{L"added a", L"removed a", L"free a", L"added b"}), log.entries);
  log.entries.clear();

  dictionary->AddOrSetValue(1, b);  // the object it already holds: kept alive, nobody told
  EXPECT_TRUE(log.entries.empty());
  TTracked* value = nullptr;
  EXPECT_TRUE(dictionary->TryGetValue(1, value));
  EXPECT_EQ(L"b", value->Name);

  EXPECT_TRUE(dictionary->TryExtractValue(1, value));
  EXPECT_EQ((TLog{L"extracted b"}), log.entries);
  EXPECT_EQ(L"b", value->Name);  // still alive: it went to the caller
  dictionary->Add(2, value);
  log.entries.clear();
  dictionary->Remove(2);
  EXPECT_EQ((TLog{L"removed b", L"free b"}), log.entries);

  dictionary->Add(3, log.Make(L"c"));
  log.entries.clear();
  dictionary.reset();
  EXPECT_EQ((TLog{L"removed c", L"free c"}), log.entries);
}

TEST(KelpClassesCollections, DictionaryOwnsKeys) {
  TTrackedLog log;
  auto dictionary = MakeOwned<TKelpDictionary<TTracked*, int>>(doOwnsKeys);
  dictionary->Add(log.Make(L"k"), 1);
  dictionary.reset();
  EXPECT_EQ((TLog{L"free k"}), log.entries);
}

TEST(KelpClassesCollections, DictionaryOwnershipNeedsObjects) {
  EXPECT_THROW_MSG(MakeOwned<TIntDictionary>(doOwnsValues), EInvalidCast, L"Invalid class typecast");
  EXPECT_THROW_MSG(MakeOwned<TOwningDictionary>(doOwnsKeys), EInvalidCast, L"Invalid class typecast");
  EXPECT_THROW_MSG((TKelpValueCacheManager<int, int>(4, {}, true)), EInvalidCast, L"Invalid class typecast");
}

struct TRaisingHandler {
  int calls = 0;
  void OnValue(TObject*, TTracked* const& value, TCollectionNotification action) {
    ++calls;
    if (action == cnRemoved && value->Name == L"a")
      throw EListError(L"handler failed");
  }
};

TEST(KelpClassesCollections, DictionaryClearSurvivesARaisingHandler) {
  TTrackedLog log;
  auto dictionary = MakeOwned<TOwningDictionary>(doOwnsValues);
  for (int key = 0; key < 3; ++key)
    dictionary->Add(key, log.Make(key == 1 ? L"a" : L"x"));
  TRaisingHandler handler;
  dictionary->OnValueNotify = TKelpListNotifyEvent<TTracked*>::Bind<&TRaisingHandler::OnValue>(&handler);
  EXPECT_THROW_MSG(dictionary->Clear(true), EListError, L"handler failed");
  // Every entry was reported and is gone; the table is empty and usable.
  EXPECT_EQ(3, handler.calls);
  EXPECT_EQ(0, dictionary->Count());
  EXPECT_EQ(2, std::count(log.entries.begin(), log.entries.end(), L"free x"));
  dictionary->OnValueNotify = nullptr;
  dictionary->Add(1, log.Make(L"y"));
  TTracked* value = nullptr;
  EXPECT_TRUE(dictionary->TryGetValue(1, value));
  EXPECT_EQ(1, dictionary->Count());
}

TEST(KelpClassesCollections, DictionaryViewsWalkOnce) {
  auto dictionary = MakeOwned<TIntDictionary>();
  dictionary->Add(1, 10);
  dictionary->Add(2, 20);
  auto walk = [](auto enumerable) {
    std::vector<int> items;
    auto enumerator = enumerable->GetEnumerator();
    while (enumerator->MoveNext())
      items.push_back(enumerator->GetCurrent());
    return items;
  };
  auto keys = dictionary->GetKeys();
  EXPECT_EQ((std::vector<int>{1, 2}), walk(keys));
  EXPECT_TRUE(walk(keys).empty());
  EXPECT_EQ((std::vector<int>{1, 2}), walk(dictionary->GetKeys()));
  EXPECT_EQ((std::vector<int>{10, 20}), walk(dictionary->GetValues()));

  auto pairs = dictionary->GetEnumerator();
  EXPECT_THROW_MSG(pairs->GetCurrent(), EArgumentOutOfRangeException, L"Argument out of range");
  std::vector<int> sums;
  dictionary->Enumerate([&](const int& key, const int& value) { sums.push_back(key + value); });
  EXPECT_EQ((std::vector<int>{11, 22}), sums);
}

TEST(KelpClassesCollections, StringComparer) {
  TInterfacePtr<IEqualityComparer<std::wstring>> exact(New<TKelpStringComparer>(false));
  TInterfacePtr<IEqualityComparer<std::wstring>> loose(New<TKelpStringComparer>(true));
  struct TCase {
    const wchar_t* left;
    const wchar_t* right;
    bool exactEqual;
    bool looseEqual;
  } cases[] = {
      {L"abc", L"abc", true, true},
      {L"abc", L"ABC", false, true},
      {L"abc", L"abcd", false, false},
      {L"", L"", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.left) + "/" + Narrow(c.right));
    EXPECT_EQ(c.exactEqual, exact->Equals(c.left, c.right));
    EXPECT_EQ(c.looseEqual, loose->Equals(c.left, c.right));
    if (c.exactEqual) {
      EXPECT_EQ(exact->GetHashCode(c.left), exact->GetHashCode(c.right));
    }
    if (c.looseEqual) {
      EXPECT_EQ(loose->GetHashCode(c.left), loose->GetHashCode(c.right));
    }
  }
  EXPECT_EQ(0, exact->GetHashCode(L""));
  EXPECT_EQ(0, loose->GetHashCode(L""));
  EXPECT_EQ(TKelpHashBobJenkins::Calculate(L"abc"), exact->GetHashCode(L"abc"));
  EXPECT_EQ(TKelpHashBobJenkins::Calculate(L"ABC"), loose->GetHashCode(L"abc"));
  EXPECT_NE(exact->GetHashCode(L"abc"), exact->GetHashCode(L"ABC"));
  TKelpStringComparer comparer(true);
  EXPECT_EQ(0, comparer.Compare(L"abc", L"ABC"));
  EXPECT_EQ(-1, comparer.Compare(L"abc", L"abd"));
}

TEST(KelpClassesCollections, ObjectOrdinalComparer) {
  TInterfacePtr<IEqualityComparer<TObject*>> comparer(New<TKelpObjectOrdinalComparer>());
  auto* p = reinterpret_cast<TObject*>(uintptr_t{0x123456789A0});
  EXPECT_EQ(static_cast<int32_t>((0x123456789A0ull >> 4) ^ (0x123456789A0ull >> 32)), comparer->GetHashCode(p));
  TObject a, b;
  EXPECT_TRUE(comparer->Equals(&a, &a));
  EXPECT_FALSE(comparer->Equals(&a, &b));
  auto dictionary = MakeOwned<TKelpObjectDictionary>(0, comparer);
  dictionary->Add(&a, &b);
  TObject* value = nullptr;
  EXPECT_TRUE(dictionary->TryGetValue(&a, value));
  EXPECT_EQ(&b, value);
  EXPECT_FALSE(dictionary->TryGetValue(&b, value));
}

TEST(KelpClassesCollections, StringSet) {
  auto set = MakeOwned<TKelpStringSet>(true);
  EXPECT_TRUE(set->Include(L"abc"));
  EXPECT_FALSE(set->Include(L"ABC"));
  EXPECT_TRUE(set->Include(L"def"));
  EXPECT_TRUE(set->Contains(L"DEF"));
  EXPECT_EQ(2, set->GetCount());
  EXPECT_EQ(2u, set->ToArray().size());
  EXPECT_TRUE(set->Exclude(L"Abc"));
  EXPECT_FALSE(set->Exclude(L"abc"));
  EXPECT_EQ((std::vector<std::wstring>{L"def"}), set->ToArray());
  set->Clear();
  EXPECT_EQ(0, set->Capacity());
  EXPECT_FALSE(set->Contains(L"def"));

  TKelpHashSet<std::wstring> exact;
  exact.Include(L"abc");
  EXPECT_FALSE(exact.Contains(L"ABC"));
}

struct TRemovedValues {
  std::vector<int> values;
  void OnRemove(TObject*, const int& value) { values.push_back(value); }
};

TEST(KelpClassesCollections, ValueCacheEvictsFirstInFirstOut) {
  TRemovedValues removed;
  auto* cache = New<TKelpValueCacheManager<int, int>>(2);  // raised to the least capacity, 4
  cache->OnRemove = TDelegate<void(TObject*, const int&)>::Bind<&TRemovedValues::OnRemove>(&removed);
  EXPECT_EQ(4, cache->Capacity());
  for (int key = 1; key <= 5; ++key)
    cache->Add(key, key * 10);
  EXPECT_EQ((std::vector<int>{10}), removed.values);
  int value = 0;
  EXPECT_FALSE(cache->Get(1, value));
  for (int key = 2; key <= 5; ++key)
    EXPECT_TRUE(cache->Get(key, value) && value == key * 10);
  kpFree(cache);
  std::sort(removed.values.begin(), removed.values.end());
  EXPECT_EQ((std::vector<int>{10, 20, 30, 40, 50}), removed.values);
}

TEST(KelpClassesCollections, ValueCacheOwningValuesFreesEvicted) {
  TTrackedLog log;
  auto cache = MakeOwned<TKelpValueCacheManager<int, TTracked*>>(4, TInterfacePtr<IEqualityComparer<int>>(), true);
  for (int key = 1; key <= 5; ++key)
    cache->Add(key, log.Make(Format(L"%d", key).c_str()));
  EXPECT_EQ((TLog{L"free 1"}), log.entries);
  cache.reset();
  EXPECT_EQ(5u, log.entries.size());
}

class TMapBase : public TObject {
  PLATFORM_CLASS(TMapBase, TObject)
};
class TMapChild : public TMapBase {
  PLATFORM_CLASS(TMapChild, TMapBase)
};
class TMapGrandChild : public TMapChild {
  PLATFORM_CLASS(TMapGrandChild, TMapChild)
};
class TMapOther : public TObject {
  PLATFORM_CLASS(TMapOther, TObject)
};

TEST(KelpClassesCollections, ClassMapFallsBackToAncestors) {
  auto map = MakeOwned<TKelpClassMap<int>>();
  map->Add(TMapBase::StaticClassType(), 1);
  map->Add(TMapGrandChild::StaticClassType(), 3);
  EXPECT_THROW_MSG(map->Add(TMapBase::StaticClassType(), 2), EListError, L"Duplicates not allowed");
  int value = -1;
  EXPECT_TRUE(map->TryGetValue(TMapChild::StaticClassType(), value));
  EXPECT_EQ(1, value);
  EXPECT_TRUE(map->TryGetValue(TMapGrandChild::StaticClassType(), value));
  EXPECT_EQ(3, value);
  TMapChild child;
  EXPECT_TRUE(map->TryGetValue(&child, value));
  EXPECT_EQ(1, value);
  EXPECT_FALSE(map->TryGetValue(TMapOther::StaticClassType(), value));
  EXPECT_EQ(0, value);
  EXPECT_FALSE(map->TryGetValue(static_cast<const TObject*>(nullptr), value));
}

}  // namespace

// --- Listener list ---------------------------------------------------------------------------

struct ITestListenerA : public IUnknown {
  virtual void STDMETHODCALLTYPE HearA() = 0;
};
struct ITestListenerB : public IUnknown {
  virtual void STDMETHODCALLTYPE HearB() = 0;
};
PLATFORM_INTERFACE_GUID(ITestListenerA, 0x3B0E6F3A, 0x51C2, 0x4F0E, 0x8A, 0x11, 0x0C, 0x5E, 0x72, 0x9D, 0x40, 0x01)
PLATFORM_INTERFACE_GUID(ITestListenerB, 0x3B0E6F3A, 0x51C2, 0x4F0E, 0x8A, 0x11, 0x0C, 0x5E, 0x72, 0x9D, 0x40, 0x02)

namespace {

// Answers A, B or both; writes its name into the shared log when called and then runs OnHear.
class TTestListener : public TKelpUnknownObject, public ITestListenerA, public ITestListenerB {
  PLATFORM_CLASS(TTestListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  TTestListener(TLog& log, std::wstring name, bool answersA = true, bool answersB = false)
      : Name(std::move(name)), FLog(log), FAnswersA(answersA), FAnswersB(answersB) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (FAnswersA && kpFindInterface<ITestListenerA>(this, iid, obj))
      return S_OK;
    if (FAnswersB && kpFindInterface<ITestListenerB>(this, iid, obj))
      return S_OK;
    return inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE HearA() override { Hear(); }
  void STDMETHODCALLTYPE HearB() override { Hear(); }

  std::wstring Name;
  std::function<void()> OnHear;

private:
  TLog& FLog;
  bool FAnswersA;
  bool FAnswersB;

  void Hear() {
    FLog.push_back(Name);
    if (OnHear)
      OnHear();
  }
};

ITestListenerA* AsA(TTestListener* listener) { return listener; }

// A list of listeners named by the letters of Names, all answering A, added in order.
struct TListenerFixture {
  TLog log;
  TOwned<TKelpListenerList> list = MakeOwned<TKelpListenerList>();
  std::vector<TOwned<TTestListener>> listeners;

  explicit TListenerFixture(const std::wstring& names) {
    for (wchar_t name : names)
      list->Add(AsA(Make(std::wstring(1, name))));
  }
  TTestListener* Make(const std::wstring& name, bool answersA = true, bool answersB = false) {
    listeners.push_back(MakeOwned<TTestListener>(log, name, answersA, answersB));
    return listeners.back().get();
  }
  TTestListener* operator[](size_t index) { return listeners[index].get(); }

  template <class T>
  TLog Walk(void (STDMETHODCALLTYPE T::*method)()) {
    log.clear();
    TInterfacePtr<IKelpEnumerator<T*>> walk = list->Enumerate<T>()->GetEnumerator();
    while (walk->MoveNext())
      (walk->GetCurrent()->*method)();
    return log;
  }
  TLog WalkA() { return Walk(&ITestListenerA::HearA); }
};

TEST(KelpClassesCollections, ListenersRemovedDuringAWalkNeverCostTheOthersTheirCall) {
  struct TCase {
    const wchar_t* description;
    size_t caller;   // the listener that removes
    size_t removed;  // the listener it removes
    TLog expected;
  };
  const TCase cases[] = {
      {L"A removes itself", 0, 0, {L"A", L"B", L"C", L"D"}},
      {L"B removes C", 1, 2, {L"A", L"B", L"D"}},
      {L"D removes itself at the end", 3, 3, {L"A", L"B", L"C", L"D"}},
      // The entries after the removed one move back; the walk moves back with them.
      {L"C removes A before it", 2, 0, {L"A", L"B", L"C", L"D"}},
      {L"B removes A right before it", 1, 0, {L"A", L"B", L"C", L"D"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.description));
    TListenerFixture f(L"ABCD");
    TTestListener* removed = f[c.removed];
    TKelpListenerList* list = f.list.get();
    f[c.caller]->OnHear = [list, removed] { list->Remove(AsA(removed)); };
    EXPECT_EQ(c.expected, f.WalkA());
    EXPECT_EQ(3, f.list->GetCount());
  }
}

TEST(KelpClassesCollections, ListenerAddedDuringAWalkIsCalledLaterInIt) {
  TListenerFixture f(L"AB");
  TTestListener* added = f.Make(L"N");
  TKelpListenerList* list = f.list.get();
  f[0]->OnHear = [list, added] { list->Add(AsA(added)); };
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
  EXPECT_EQ((TLog{L"A", L"B", L"N", L"N"}), f.WalkA());
}

TEST(KelpClassesCollections, ListenerListClearDuringAWalkEndsItButLaterAdditionsAreStillCalled) {
  TListenerFixture f(L"ABC");
  TTestListener* added = f.Make(L"N");
  TKelpListenerList* list = f.list.get();
  f[1]->OnHear = [list, added] {
    list->Clear();
    list->Add(AsA(added));
  };
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
}

TEST(KelpClassesCollections, ListenerListEnumerateYieldsOnlyTheListenersOfTheInterface) {
  TListenerFixture f(L"");
  f.list->Add(AsA(f.Make(L"a1")));
  f.list->Add(static_cast<ITestListenerB*>(f.Make(L"b1", false, true)));
  f.list->Add(AsA(f.Make(L"ab", true, true)));
  f.list->Add(static_cast<ITestListenerB*>(f.Make(L"b2", false, true)));
  EXPECT_EQ((TLog{L"a1", L"ab"}), f.WalkA());
  EXPECT_EQ((TLog{L"b1", L"ab", L"b2"}), f.Walk(&ITestListenerB::HearB));

  std::vector<IUnknown*> all;
  TInterfacePtr<IKelpEnumerator<IUnknown*>> walk = f.list->Enumerate<IUnknown>()->GetEnumerator();
  while (walk->MoveNext())
    all.push_back(walk->GetCurrent());
  std::vector<IUnknown*> expected;
  for (auto& listener : f.listeners)
    expected.push_back(kpCanonicalUnknown(AsA(listener.get())));
  EXPECT_EQ(expected, all);
}

TEST(KelpClassesCollections, ListenerListDuplicatesAreCalledTwiceAndRemovedOneAtATime) {
  TListenerFixture f(L"AB");
  f.list->Add(AsA(f[0]));
  EXPECT_EQ((TLog{L"A", L"B", L"A"}), f.WalkA());
  // Any interface of the same object names the same listener.
  f.list->Remove(static_cast<ITestListenerB*>(f[0]));
  EXPECT_EQ((TLog{L"B", L"A"}), f.WalkA());
}

TEST(KelpClassesCollections, ListenerListRemovingTheFirstEntryOfTheListenerTheWalkStandsOnKeepsItsPlace) {
  TListenerFixture f(L"AB");
  f.list->Add(AsA(f[0]));  // A B A
  f.list->Add(AsA(f.Make(L"C")));
  TKelpListenerList* list = f.list.get();
  TTestListener* a = f[0];
  int calls = 0;
  // The second A removes the first A: the walk must go on with C, not call A again.
  a->OnHear = [list, a, &calls] {
    if (++calls == 2)
      list->Remove(AsA(a));
  };
  EXPECT_EQ((TLog{L"A", L"B", L"A", L"C"}), f.WalkA());
}

TEST(KelpClassesCollections, ListenerListOnChangedFiresForEachRealChange) {
  TListenerFixture f(L"");
  struct TCounter {
    int count = 0;
    void Changed(TObject*) { ++count; }
  } counter;
  f.list->OnChanged = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  f.list->Clear();
  EXPECT_EQ(0, counter.count);
  for (const wchar_t* name : {L"A", L"B", L"C"})
    f.list->Add(AsA(f.Make(name)));
  EXPECT_EQ(3, counter.count);
  f.list->Remove(AsA(f[1]));
  EXPECT_EQ(4, counter.count);
  f.list->Remove(AsA(f[1]));  // no longer in the list
  f.list->Remove(nullptr);
  EXPECT_EQ(4, counter.count);
  f.list->Clear();
  EXPECT_EQ(5, counter.count);
  EXPECT_EQ(0, f.list->GetCount());
}

TEST(KelpClassesCollections, ListenerListRemoveOnANullListDoesNothing) {
  TListenerFixture f(L"A");
  EXPECT_NO_THROW(TKelpListenerList::Remove(nullptr, AsA(f[0])));
  EXPECT_EQ(1, f.list->GetCount());
  TKelpListenerList::Remove(f.list.get(), AsA(f[0]));  // the same form on a list removes
  EXPECT_EQ(0, f.list->GetCount());
}

TEST(KelpClassesCollections, ListenerListTheEnumerableIsItsOwnEnumeratorAndWalksOnce) {
  TListenerFixture f(L"AB");
  TInterfacePtr<IKelpEnumerable<ITestListenerA*>> listeners = f.list->Enumerate<ITestListenerA>();
  TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = listeners->GetEnumerator();
  EXPECT_EQ(static_cast<IUnknown*>(kpCanonicalUnknown(listeners.Get())), kpCanonicalUnknown(walk.Get()));
  int steps = 0;
  while (walk->MoveNext())
    ++steps;
  EXPECT_EQ(2, steps);
  EXPECT_FALSE(listeners->GetEnumerator()->MoveNext());
}

TEST(KelpClassesCollections, ListenerListNestedWalksRunCompletelyAndTheOuterOneContinues) {
  TListenerFixture f(L"ABC");
  TListenerFixture* fixture = &f;
  TTestListener* a = f[0];
  bool nested = false;
  // Inside B's call: a whole walk of its own, in which B removes A before both walks' position.
  f[1]->OnHear = [fixture, a, &nested] {
    if (nested)
      return fixture->list->Remove(AsA(a));
    nested = true;
    TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = fixture->list->Enumerate<ITestListenerA>()->GetEnumerator();
    while (walk->MoveNext())
      walk->GetCurrent()->HearA();
  };
  EXPECT_EQ((TLog{L"A", L"B", L"A", L"B", L"C", L"C"}), f.WalkA());
}

TEST(KelpClassesCollections, AListenersExceptionLeavesTheWalkAndReleasesTheLock) {
  TListenerFixture f(L"AB");
  f[0]->OnHear = [] { throw EInvalidOperation(L"listener failed"); };
  EXPECT_THROW_MSG(f.WalkA(), EInvalidOperation, L"listener failed");
  // Another thread could not change the list if the walk still held the lock.
  TTestListener* added = f.Make(L"N");
  std::thread other([&f, added] { f.list->Add(AsA(added)); });
  other.join();
  f[0]->OnHear = nullptr;
  EXPECT_EQ((TLog{L"A", L"B", L"N"}), f.WalkA());
}

// No listener runs under the list's lock: a worker's walk whose listener waits for the main thread
// lets the main thread remove a listener meanwhile, and the removed one is no longer called.
TEST(KelpClassesCollections, AWorkerWalkThatSynchronizesLetsTheMainThreadRemoveAListener) {
  THangGuard hang;
  TListenerFixture f(L"ABC");
  TKelpEvent inA, walkDone;
  f[0]->OnHear = [&inA] {
    SetEvent(inA.Handle());
    TThread::Synchronize([] {});
  };
  TLog walked;
  std::thread worker([&] {
    walked = f.WalkA();
    SetEvent(walkDone.Handle());
  });
  ASSERT_TRUE(inA.WaitFor(30000));
  f.list->Remove(AsA(f[1]));
  // The worker's call onto the main thread runs in this wait, and its walk goes on.
  EXPECT_TRUE(walkDone.WaitForSafe(30000));
  worker.join();
  EXPECT_EQ((TLog{L"A", L"C"}), walked);
}

TEST(KelpClassesCollections, AListenerWalkMayEndOnAnotherThread) {
  TListenerFixture f(L"AB");
  TInterfacePtr<IKelpEnumerator<ITestListenerA*>> walk = f.list->Enumerate<ITestListenerA>()->GetEnumerator();
  ASSERT_TRUE(walk->MoveNext());
  std::thread other([&walk] { walk.Reset(); });
  other.join();
  // Nothing of the walk is left behind: removals and walks go on as usual.
  f.list->Remove(AsA(f[0]));
  EXPECT_EQ(TLog{L"B"}, f.WalkA());
}

}  // namespace
