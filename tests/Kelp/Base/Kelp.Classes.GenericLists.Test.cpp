#include "Kelp.Classes.GenericLists.h"
#include "TestSupport.h"
#include "TrackedObjects.h"

#include <algorithm>
#include <random>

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

TOwned<TKelpListOfInteger> MakeIntegers(std::initializer_list<int> values) {
  auto list = MakeOwned<TKelpListOfInteger>();
  for (int v : values)
    list->Add(v);
  return list;
}

std::vector<int> Items(TKelpListOfInteger& list) { return list.ToArray(); }

TEST(KelpClassesGenericLists, CapacityDoublesFromTheFirstItem) {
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

TEST(KelpClassesGenericLists, CountSetsExactCapacityAndShrinkNotifiesTheTailInOrder) {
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

TEST(KelpClassesGenericLists, CapacityBelowCountRemovesTheTail) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({1, 2, 3, 4});
  list->SetOnNotify(recorder.Event());
  list->SetCapacity(2);
  EXPECT_EQ(2, list->Capacity());
  EXPECT_EQ((std::vector<int>{1, 2}), Items(*list));
  EXPECT_EQ(2u, recorder.notices.size());
  EXPECT_THROW_MSG(list->SetCapacity(-1), EArgumentOutOfRangeException, L"Argument out of range");
}

TEST(KelpClassesGenericLists, DeleteRangeChecksTheRange) {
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

TEST(KelpClassesGenericLists, InsertAndItemAccessCheckIndexes) {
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

TEST(KelpClassesGenericLists, InsertRangeNotifiesOnceAllAreIn) {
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

TEST(KelpClassesGenericLists, AddRangeOfItselfCopiesTheSourceFirst) {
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

TEST(KelpClassesGenericLists, SetItemOnAListenedListReportsTheOldItemThenTheNew) {
  TRecorder<int> recorder;  // outlives the list, which notifies when freed
  auto list = MakeIntegers({1, 2});
  list->SetOnNotify(recorder.Event());
  list->SetItem(1, 7);
  list->SetItem(1, 7);  // the same value on a list that owns nothing is still a replacement
  EXPECT_EQ((std::vector<TNotice<int>>{{2, cnRemoved, 2}, {7, cnAdded, 2}, {7, cnRemoved, 2}, {7, cnAdded, 2}}),
            recorder.notices);
}

TEST(KelpClassesGenericLists, ItemsOfTheListItselfCanBeAddedInsertedAndStored) {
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

TEST(KelpClassesGenericLists, SearchesUseTheListsComparer) {
  auto comparer = TInterfacePtr<IComparer<std::wstring>>(New<TKelpListOfString::TCompareProcWrapper>(
      [](const std::wstring& l, const std::wstring& r) { return _wcsicmp(l.c_str(), r.c_str()); }));
  auto list = MakeOwned<TKelpListOfString>(comparer);
  list->Add(L"Alpha");
  list->Add(L"beta");
  EXPECT_EQ(1, list->IndexOf(L"BETA", FromBeginning));
  EXPECT_EQ(0, list->Remove(L"alpha"));
  EXPECT_EQ(1, list->Count());
}

TEST(KelpClassesGenericLists, SearchRemoveAndExtract) {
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

TEST(KelpClassesGenericLists, MoveShiftsTheItemsBetweenWithoutNotifying) {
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

TEST(KelpClassesGenericLists, PackDropsDefaultItemsSilently) {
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

TEST(KelpClassesGenericLists, SortOrdersWithTheGivenComparer) {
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

TEST(KelpClassesGenericLists, SortWithAnInconsistentComparerStaysInsideTheList) {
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

TEST(KelpClassesGenericLists, EnumeratorWalksTheListAndToArrayGrowsToFit) {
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

TEST(KelpClassesGenericLists, OwningListFreesRemovedObjectsAfterTheListenerSawThem) {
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

TEST(KelpClassesGenericLists, OwningListFreesOnClearAndOnPlainDestruction) {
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

}  // namespace
