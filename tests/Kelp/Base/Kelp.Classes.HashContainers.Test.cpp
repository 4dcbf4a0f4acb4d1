#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Platform.Format.h"
#include "TestSupport.h"
#include "TrackedObjects.h"

#include <algorithm>

namespace {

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

TEST(KelpClassesHashContainers, DictionaryGrowsAtThreeQuarters) {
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

TEST(KelpClassesHashContainers, DictionarySetCapacity) {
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

TEST(KelpClassesHashContainers, DictionaryShrinkingKeepsAnEmptySlot) {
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

TEST(KelpClassesHashContainers, DictionaryRemovalShiftsCollidingEntriesBack) {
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

TEST(KelpClassesHashContainers, DictionaryRemovalLeavesNoMarker) {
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

TEST(KelpClassesHashContainers, DictionaryRemovalWrapsAroundTheEnd) {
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

TEST(KelpClassesHashContainers, DictionaryDuplicateKey) {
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

TEST(KelpClassesHashContainers, DictionaryNotifications) {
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

TEST(KelpClassesHashContainers, DictionaryClearReportsEveryEntryWithCountZero) {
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

TEST(KelpClassesHashContainers, DictionaryOwnsValuesOnReplaceExtractAndRemove) {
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

TEST(KelpClassesHashContainers, DictionaryOwnsKeys) {
  TTrackedLog log;
  auto dictionary = MakeOwned<TKelpDictionary<TTracked*, int>>(doOwnsKeys);
  dictionary->Add(log.Make(L"k"), 1);
  dictionary.reset();
  EXPECT_EQ((TLog{L"free k"}), log.entries);
}

TEST(KelpClassesHashContainers, DictionaryOwnershipNeedsObjects) {
  EXPECT_THROW_MSG(MakeOwned<TIntDictionary>(doOwnsValues), EInvalidCast, L"Invalid class typecast");
  EXPECT_THROW_MSG(MakeOwned<TOwningDictionary>(doOwnsKeys), EInvalidCast, L"Invalid class typecast");
  EXPECT_THROW_MSG((TKelpValueCacheManager<int, int>(4, {}, true)), EInvalidCast, L"Invalid class typecast");
}

struct TRaisingHashHandler {
  int calls = 0;
  void OnValue(TObject*, TTracked* const& value, TCollectionNotification action) {
    ++calls;
    if (action == cnRemoved && value->Name == L"a")
      throw EListError(L"handler failed");
  }
};

TEST(KelpClassesHashContainers, DictionaryClearSurvivesARaisingHandler) {
  TTrackedLog log;
  auto dictionary = MakeOwned<TOwningDictionary>(doOwnsValues);
  for (int key = 0; key < 3; ++key)
    dictionary->Add(key, log.Make(key == 1 ? L"a" : L"x"));
  TRaisingHashHandler handler;
  dictionary->OnValueNotify = TKelpListNotifyEvent<TTracked*>::Bind<&TRaisingHashHandler::OnValue>(&handler);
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

TEST(KelpClassesHashContainers, DictionaryViewsWalkOnce) {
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

TEST(KelpClassesHashContainers, StringComparer) {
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

TEST(KelpClassesHashContainers, ObjectOrdinalComparer) {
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

TEST(KelpClassesHashContainers, StringSet) {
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

TEST(KelpClassesHashContainers, ValueCacheEvictsFirstInFirstOut) {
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

TEST(KelpClassesHashContainers, ValueCacheOwningValuesFreesEvicted) {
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

TEST(KelpClassesHashContainers, ClassMapFallsBackToAncestors) {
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
