/*
 * These tests drive the tree list's sorter through a real engine and check the resulting row
 * order, group order and events. The fixture adds rows and sort columns, reads back the values of
 * a parent's children in their present order, and records sorting events in a shared log. Some
 * tests call the sorter directly, while others change values, options or lists and expect the
 * engine to sort or regroup by itself. Sort columns take precedence in the order in which they are
 * added, and the argument of Sort tells whether rows are regrouped too.
 */
#include "Kelp.UI.Controls.TreeList.Sorter.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp/Base/ThreadPoolTestSupport.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KelpUIControlsTreeListSorter : public TTreeListEngineTest {
public:
  // Shared log of the handlers below, in call order. It stays empty until a test binds one of
  // them, and a test that checks a second sort clears it first.
  std::vector<std::wstring> Events;

  // Top-level rows with one value each, added in one update.
  void AddRows(std::initializer_list<std::wstring> values) {
    kpUpdating(*Engine, [&] {
      for (const std::wstring& value : values)
        Engine->RootNode()->AddChild({value});
    });
  }
  // The values of column ColumnIndex of the children of Parent (the root by default), in order.
  std::vector<std::wstring> Order(int columnIndex = 0, TKelpTreeListNode* parent = nullptr) {
    if (parent == nullptr)
      parent = Engine->RootNode();
    std::vector<std::wstring> values;
    for (int i = 0; i < parent->ChildrenCount(); ++i)
      values.push_back(parent->Children(i)->Values(columnIndex));
    return values;
  }
  // Sets the direction as well as adding the column, because leaving the sort list resets a
  // column's direction to tlsdNone. After a Clear, both steps are therefore needed again.
  // Successive calls append, so the first column added is the main key.
  void SortBy(TKelpTreeListColumn* column, TKelpTreeListSortDirection direction) {
    column->SetSortDirection(direction);
    Engine->SortBy()->Add(column);
  }
  void NoteSorting(TObject*) { Events.push_back(L"sorting"); }
  void NoteSorted(TObject*) { Events.push_back(L"sorted"); }
  // Call this only once the setup is done if sorts caused by the setup should not appear in
  // Events.
  void ListenToSorting() {
    Engine->OnSorting = TNotifyEvent::Bind<&KelpUIControlsTreeListSorter::NoteSorting>(this);
    Engine->OnSorted = TNotifyEvent::Bind<&KelpUIControlsTreeListSorter::NoteSorted>(this);
  }
  // Logs before throwing, so a test can see that the failure happened between the two sorting
  // events.
  void CompareRaising(TObject*, TKelpTreeListNode*, TKelpTreeListNode*, int&) {
    Events.push_back(L"compare");
    throw EInvalidOperation(L"compare failed");
  }
  // A positive result puts b before a. With tags 2 and 3 the result is 1, so the row tagged 3
  // comes first; equal tags give 0.
  void CompareByTagDescending(TObject*, TKelpTreeListNode* a, TKelpTreeListNode* b, int& result) {
    result = b->Tag() > a->Tag() ? 1 : (b->Tag() < a->Tag() ? -1 : 0);
  }
  // An empty value gives an empty name rather than an exception, since substr accepts a start
  // equal to the length. "beta" gives "b".
  void GroupByFirstLetter(TObject*, TKelpTreeListNode* node, std::wstring& name) {
    name = node->Values(0).substr(0, 1);
  }
};

// Two nodes of the engine, each with one value in column 0.
struct TNodePair {
  // The pair owns both nodes, which are never added under the root, so the comparison can be
  // tested without any rows or columns in the tree.
  TOwned<TKelpTreeListNode> Left;
  TOwned<TKelpTreeListNode> Right;
  TNodePair(TKelpTreeListSubClass* engine, const std::wstring& left, const std::wstring& right)
      : Left(engine->CreateNode()), Right(engine->CreateNode()) {
    Left->SetValues(0, left);
    Right->SetValues(0, right);
  }
};

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on its sign and not on its
// size.
int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TEST_F(KelpUIControlsTreeListSorter, CompareValuesByTheColumnModes) {
  // Expected is the sign for ascending order. The same pair can differ by mode: 9 precedes 10 as
  // integers, while "10" precedes "9" as text because '1' sorts before '9'. Integer reading stops
  // at the first character that does not fit, so "12abc" equals 12.
  const struct {
    TKelpTreeListCompareMode Mode;
    const wchar_t* Left;
    const wchar_t* Right;
    int Expected;
  } cases[] = {
      {tlcmInteger, L"9", L"10", -1},
      {tlcmString, L"10", L"9", -1},
      {tlcmUndefined, L"10", L"9", -1},
      {tlcmSmart, L"9", L"10", -1},
      {tlcmSmart, L"abc", L"ABC", 0},
      // The locale puts lower case first.
      {tlcmString, L"abc", L"ABC", -1},
      {tlcmInteger, L"12abc", L"12", 0},
      {tlcmInteger, L"abc", L"0", 0},
      {tlcmInteger, L"", L"0", 0},
      {tlcmInteger, L"$1F", L"31", 0},
      {tlcmInteger, L"x1f", L"31", 0},
      {tlcmInteger, L"X1F", L"31", 0},
      {tlcmInteger, L"0x10", L"16", 0},
      {tlcmInteger, L"0X10", L"16", 0},
      {tlcmInteger, L" -5", L"-5", 0},
      {tlcmInteger, L"+7", L"7", 0},
      {tlcmInteger, L"-$10", L"-16", 0},
      // A prefix without digits reads as 0, and a "0" alone is a number, not a prefix.
      {tlcmInteger, L"0x", L"0", 0},
      {tlcmInteger, L"0", L"-1", 1},
      {tlcmInteger, L"2147483647", L"-2147483648", 1},
      // Beyond the range a value takes its nearer end instead of wrapping round.
      {tlcmInteger, L"3000000000", L"2147483646", 1},
      {tlcmInteger, L"3000000000", L"2147483647", 0},
      {tlcmInteger, L"-3000000000", L"-2147483647", -1},
      {tlcmInteger, L"$FFFFFFFFFF", L"1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.Left) + L" <> " + c.Right + L" mode " + std::to_wstring(c.Mode));
    TNodePair nodes(Engine.get(), c.Left, c.Right);
    TKelpTreeListSorter* sorter = Engine->Sorter();
    EXPECT_EQ(c.Expected, Sign(sorter->CompareValues(nodes.Left.get(), nodes.Right.get(), 0, c.Mode, tlsdAscending)));
    // Equal pairs must stay equal here too, since -0 is 0; a descending sort that turned ties into
    // a difference would fail.
    EXPECT_EQ(-c.Expected, Sign(sorter->CompareValues(nodes.Left.get(), nodes.Right.get(), 0, c.Mode, tlsdDescending)))
        << "descending negates";
  }
}

// The rows are not added again between cases, so each sort starts from the order the previous one
// left. Only the integer case has a tie, and it runs first, on the order in which the rows were
// added.
TEST_F(KelpUIControlsTreeListSorter, SortingAColumnOrdersTheRowsByItsMode) {
  TKelpTreeListColumn* column = AddColumn(L"Value");
  AddRows({L"10", L"9", L"abc", L"ABD", L"1"});
  const struct {
    TKelpTreeListCompareMode Mode;
    std::vector<std::wstring> Expected;
  } cases[] = {
      // "abc" and "ABD" read as 0 and keep their places among the numbers' ties.
      {tlcmInteger, {L"abc", L"ABD", L"1", L"9", L"10"}},
      {tlcmString, {L"1", L"10", L"9", L"abc", L"ABD"}},
      {tlcmSmart, {L"1", L"9", L"10", L"abc", L"ABD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    column->SetCompareMode(c.Mode);
    Engine->SortBy()->Clear();
    SortBy(column, tlsdAscending);
    Engine->Sorter()->Sort(false);
    EXPECT_EQ(c.Expected, Order());
  }
}

// Keys cycle through a, b and c, giving 100 rows for each, while Position holds the row's original
// index. Ascending must give positions 0, 3, 6 and so on up to 297, then 1, 4, 7; descending
// starts with 2, 5, 8. Within one key the positions rise in both directions, so reversing an
// ascending result would fail.
TEST_F(KelpUIControlsTreeListSorter, EqualRowsKeepTheirOrderInBothDirectionsWithAndWithoutThreads) {
  TKelpTreeListColumn* key = AddColumn(L"Key");
  TKelpTreeListColumn* position = AddColumn(L"Position");
  key->SetCompareMode(tlcmString);
  position->SetCompareMode(tlcmInteger);
  // More rows than the sorter does on one thread, so that the pool takes part when allowed.
  constexpr int kRows = 300;
  kpUpdating(*Engine, [&] {
    for (int i = 0; i < kRows; ++i)
      Engine->RootNode()->AddChild({std::wstring(1, static_cast<wchar_t>(L'a' + i % 3)), std::to_wstring(i)});
  });
  const struct {
    TKelpTreeListSortDirection Direction;
    bool Threads;
  } cases[] = {{tlsdAscending, false}, {tlsdDescending, false}, {tlsdAscending, true}, {tlsdDescending, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Direction) + (c.Threads ? " with threads" : " without threads"));
    Engine->OptionsBehavior()->SetSortingUseMultithreading(c.Threads);
    // Every sort starts from the rows' first order, so ties are checked against it.
    Engine->SortBy()->Clear();
    // Position values are unique, so this sort restores 0 to 299 whatever order the previous case
    // left.
    SortBy(position, tlsdAscending);
    Engine->Sorter()->Sort(false);
    Engine->SortBy()->Clear();
    SortBy(key, c.Direction);
    // Created after the restoring sort, so that it counts only the pool calls of the sort under
    // test.
    TPoolSpy pool;
    Engine->Sorter()->Sort(false);
    // Checks both ways: the pool must be used when threads are allowed and must stay idle when
    // they are not.
    EXPECT_EQ(c.Threads, pool.Calls() > 0);
    const std::vector<std::wstring> keys = Order(0);
    const std::vector<std::wstring> positions = Order(1);
    // Must stop the test on a mismatch, because the loop below indexes both lists up to kRows.
    ASSERT_EQ(static_cast<size_t>(kRows), keys.size());
    for (int i = 1; i < kRows; ++i) {
      const int keyOrder = keys[i - 1].compare(keys[i]);
      ASSERT_TRUE(c.Direction == tlsdAscending ? keyOrder <= 0 : keyOrder >= 0) << "row " << i;
      if (keyOrder == 0) {
        // Compared as numbers, since as text "9" would come after "12".
        ASSERT_LT(std::stoi(positions[i - 1]), std::stoi(positions[i])) << "tie at row " << i;
      }
    }
  }
}

// First ascending puts both "a" rows before "b", and Second descending then puts "2" before "1"
// among them. The children z and y have no second value and must come out as y, z, which shows
// that sorting goes below the top level.
TEST_F(KelpUIControlsTreeListSorter, LaterSortColumnsBreakTiesAndEveryLoadedLevelIsSorted) {
  TKelpTreeListColumn* first = AddColumn(L"First");
  TKelpTreeListColumn* second = AddColumn(L"Second");
  TKelpTreeListNode* parent = nullptr;
  kpUpdating(*Engine, [&] {
    TKelpTreeListNode* root = Engine->RootNode();
    root->AddChild({L"b", L"1"});
    parent = root->AddChild({L"a", L"2"});
    root->AddChild({L"a", L"1"});
    parent->AddChild({L"z"});
    parent->AddChild({L"y"});
  });
  SortBy(first, tlsdAscending);
  SortBy(second, tlsdDescending);
  Engine->Sorter()->Sort(false);
  EXPECT_EQ((std::vector<std::wstring>{L"2", L"1", L"1"}), Order(1));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"a", L"b"}), Order(0));
  EXPECT_EQ((std::vector<std::wstring>{L"y", L"z"}), Order(0, parent));
}

TEST_F(KelpUIControlsTreeListSorter, OnCompareReplacesTheColumnsAndRunsBetweenTheSortingEvents) {
  AddColumn(L"Value");
  kpUpdating(*Engine, [&] {
    // The tag is also the row's text, so Order shows the order of the tags. The column is never
    // added to the sort list, which leaves OnCompare as the only criterion.
    for (int tag : {2, 3, 1})
      Engine->RootNode()->AddChild({std::to_wstring(tag)})->SetTag(tag);
  });
  ListenToSorting();
  Engine->OnCompare = TKelpTreeListNodeCompareEvent::Bind<&KelpUIControlsTreeListSorter::CompareByTagDescending>(this);
  EXPECT_TRUE(Engine->Sorter()->HasSortCriteria());
  Engine->Sorter()->Sort(false);
  EXPECT_EQ((std::vector<std::wstring>{L"3", L"2", L"1"}), Order());
  EXPECT_EQ((std::vector<std::wstring>{L"sorting", L"sorted"}), Events);

  Events.clear();
  Engine->OnCompare = TKelpTreeListNodeCompareEvent::Bind<&KelpUIControlsTreeListSorter::CompareRaising>(this);
  EXPECT_THROW_MSG(Engine->Sorter()->Sort(false), EInvalidOperation, L"compare failed");
  // Needed before front and back, which are undefined on an empty vector. The number of "compare"
  // entries between them is left open.
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(L"sorting", Events.front());
  EXPECT_EQ(L"sorted", Events.back()) << "OnSorted also after a failure";
  EXPECT_EQ(3, Engine->RootNode()->ChildrenCount()) << "no row is lost";
  // The update lock has to be released when the exception leaves Sort, not only on success.
  EXPECT_FALSE(Engine->IsUpdateLocked());
}

TEST_F(KelpUIControlsTreeListSorter, SortDoesNothingWithoutLoadedRowsOrAnythingToDo) {
  TKelpTreeListColumn* column = AddColumn(L"Value");
  ListenToSorting();
  SortBy(column, tlsdAscending);
  Engine->Sorter()->Sort(true);
  EXPECT_TRUE(Events.empty()) << "the root's children are not loaded";

  Engine->SortBy()->Clear();
  AddRows({L"b", L"a"});
  Engine->Sorter()->Sort(true);
  EXPECT_TRUE(Events.empty()) << "no sort columns, no grouping and no groups";
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"a"}), Order());

  // Nothing groups the rows now, so this group has no reason to exist. Only a sort that regroups
  // has work to do, and it raises the events.
  Engine->Groups()->Add(L"stale");
  Engine->Sorter()->Sort(false);
  EXPECT_TRUE(Events.empty()) << "groups to empty count only when regrouping";
  Engine->Sorter()->Sort(true);
  EXPECT_EQ((std::vector<std::wstring>{L"sorting", L"sorted"}), Events);
}

TEST_F(KelpUIControlsTreeListSorter, ChangedValuesOfASortColumnSortTheRowsAgain) {
  TKelpTreeListColumn* sorted = AddColumn(L"Sorted");
  AddColumn(L"Other");
  SortBy(sorted, tlsdAscending);
  kpUpdating(*Engine, [&] {
    Engine->RootNode()->AddChild({L"b", L"x"});
    Engine->RootNode()->AddChild({L"c", L"y"});
  });
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"c"}), Order()) << "added rows are sorted";
  // The row "c" becomes "a" and moves to the front without a call to Sort.
  Engine->RootNode()->Children(1)->SetValues(0, L"a");
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), Order());
  ListenToSorting();
  // Child 0 is now the row just renamed to "a". Listening starts only after that move, so the log
  // covers this change alone.
  Engine->RootNode()->Children(0)->SetValues(1, L"z");
  EXPECT_TRUE(Events.empty()) << "a column that does not sort sorts nothing";
}

TEST_F(KelpUIControlsTreeListSorter, SortedAndGroupedByAnswerForTheirListsAndEvents) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* b = AddColumn(L"B");
  TKelpTreeListSorter* sorter = Engine->Sorter();
  EXPECT_FALSE(sorter->IsSortedBy(-1));
  EXPECT_FALSE(sorter->IsGroupedBy(-1));
  EXPECT_FALSE(sorter->HasSortCriteria());
  Engine->SortBy()->Add(a);
  Engine->GroupBy()->Add(b);
  // Index -1 asks whether there is any such column at all, so it turns true as soon as the list
  // has an entry. Index 7 lies beyond the two columns and matches neither list.
  const struct {
    int ColumnIndex;
    bool Sorted;
    bool Grouped;
  } cases[] = {{-1, true, true}, {0, true, false}, {1, false, true}, {7, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ColumnIndex);
    EXPECT_EQ(c.Sorted, sorter->IsSortedBy(c.ColumnIndex));
    EXPECT_EQ(c.Grouped, sorter->IsGroupedBy(c.ColumnIndex));
  }
  EXPECT_FALSE(sorter->IsGrouping()) << "only with OptionsBehavior.Groups";
  Engine->OptionsBehavior()->SetGroups(true);
  EXPECT_TRUE(sorter->IsGrouping());

  Engine->SortBy()->Clear();
  Engine->GroupBy()->Clear();
  // Both lists are empty by now, so the answers below can come only from the handlers. The Groups
  // option is still on, which IsGrouping needs as well.
  Engine->OnCompare = TKelpTreeListNodeCompareEvent::Bind<&KelpUIControlsTreeListSorter::CompareByTagDescending>(this);
  Engine->OnGetNodeGroup = TKelpTreeListGetNodeGroupEvent::Bind<&KelpUIControlsTreeListSorter::GroupByFirstLetter>(this);
  EXPECT_TRUE(sorter->IsSortedBy(7)) << "OnCompare sorts by everything";
  EXPECT_TRUE(sorter->IsGroupedBy(7));
  EXPECT_TRUE(sorter->IsGrouping());
}

TEST_F(KelpUIControlsTreeListSorter, ALeavingSortColumnSortsNoMore) {
  TKelpTreeListColumn* a = AddColumn(L"A");
  TKelpTreeListColumn* b = AddColumn(L"B");
  TKelpTreeListColumn* c = AddColumn(L"C");
  SortBy(a, tlsdAscending);
  SortBy(b, tlsdDescending);
  SortBy(c, tlsdAscending);
  Engine->SortBy()->Remove(a);
  EXPECT_EQ(tlsdNone, a->SortDirection());
  EXPECT_EQ(tlsdDescending, b->SortDirection()) << "the others keep theirs";
  // With a gone, b has moved up to index 0.
  Engine->SortBy()->Delete(0);
  EXPECT_EQ(tlsdNone, b->SortDirection());
  Engine->SortBy()->Remove(c);
  EXPECT_EQ(0, Engine->SortBy()->Count());
  EXPECT_EQ(tlsdNone, c->SortDirection()) << "the last one too";

  SortBy(a, tlsdDescending);
  Engine->SortBy()->Clear();
  EXPECT_EQ(tlsdNone, a->SortDirection());
}

// Covers grouping from adding rows, through a new sort order, to switching the option off.
TEST_F(KelpUIControlsTreeListSorter, GroupsByTwoColumnsAreNamedByBothAndOrderedByTheirFirstNode) {
  TKelpTreeListColumn* kind = AddColumn(L"Kind");
  TKelpTreeListColumn* size = AddColumn(L"Size");
  TKelpTreeListColumn* name = AddColumn(L"Name");
  Engine->OptionsBehavior()->SetGroups(true);
  Engine->GroupBy()->Add(kind);
  Engine->GroupBy()->Add(size);
  kpUpdating(*Engine, [&] {
    TKelpTreeListNode* root = Engine->RootNode();
    root->AddChild({L"b", L"2", L"n1"});
    root->AddChild({L"a", L"1", L"n2"});
    root->AddChild({L"b", L"2", L"n3"});
    root->AddChild({L"a", L"1", L"n4"});
  });
  // Grouping has already moved the rows to n1, n3, n2, n4 without a call to Sort, so child 2 is
  // n2, with kind a and size 1.
  EXPECT_EQ(L"a / 1", Engine->Sorter()->GetGroupName(Engine->RootNode()->Children(2)));
  TKelpTreeListGroups* groups = Engine->Groups();
  ASSERT_EQ(2, groups->Count());
  EXPECT_EQ(L"b / 2", groups->GetItem(0)->Caption()) << "the group of the first row comes first";
  EXPECT_EQ(L"a / 1", groups->GetItem(1)->Caption());
  EXPECT_EQ((std::vector<std::wstring>{L"n1", L"n3", L"n2", L"n4"}), Order(2)) << "the rows follow their groups";

  // Names descending give n4, n3, n2, n1. Groups are then taken in order of first appearance: n4
  // opens "a / 1" and collects n2, and n3 opens "b / 2" and collects n1.
  SortBy(name, tlsdDescending);
  Engine->Sorter()->Sort(true);
  EXPECT_EQ(L"a / 1", groups->GetItem(0)->Caption()) << "n4 now comes first";
  EXPECT_EQ((std::vector<std::wstring>{L"n4", L"n2", L"n3", L"n1"}), Order(2));
  ASSERT_EQ(2, groups->GetItem(0)->Links()->Count());
  EXPECT_EQ(L"n4", groups->GetItem(0)->Links()->First()->Values(2));

  // Takes effect at once, with no Sort call: the groups disappear and the rows no longer point to
  // one.
  Engine->OptionsBehavior()->SetGroups(false);
  EXPECT_EQ(0, groups->Count()) << "without grouping the emptied groups go";
  EXPECT_EQ(nullptr, Engine->RootNode()->Children(0)->Group());
}

// No column sorts or groups here; the handler alone supplies the names. "beta" comes first, so
// group "b" leads, and inside each group the rows keep the order in which they were added.
TEST_F(KelpUIControlsTreeListSorter, OnGetNodeGroupNamesTheGroups) {
  AddColumn(L"Name");
  Engine->OptionsBehavior()->SetGroups(true);
  Engine->OnGetNodeGroup = TKelpTreeListGetNodeGroupEvent::Bind<&KelpUIControlsTreeListSorter::GroupByFirstLetter>(this);
  AddRows({L"beta", L"alpha", L"bravo", L"apple"});
  ASSERT_EQ(2, Engine->Groups()->Count());
  EXPECT_EQ(L"b", Engine->Groups()->GetItem(0)->Caption());
  EXPECT_EQ((std::vector<std::wstring>{L"beta", L"bravo", L"alpha", L"apple"}), Order());
}

TEST_F(KelpUIControlsTreeListSorter, RebuildingTheRootOrderKeepsRowsWithoutAGroup) {
  TKelpTreeListColumn* kind = AddColumn(L"Kind");
  Engine->OptionsBehavior()->SetGroups(true);
  Engine->GroupBy()->Add(kind);
  AddRows({L"x", L"y", L"z"});
  ASSERT_EQ(3, Engine->Groups()->Count());
  // A row that left its group without a regroup.
  Engine->RootNode()->Children(0)->SetGroup(nullptr);
  Engine->Sorter()->RebuildRootOrder();
  EXPECT_EQ((std::vector<std::wstring>{L"y", L"z", L"x"}), Order()) << "it follows the groups";
}
