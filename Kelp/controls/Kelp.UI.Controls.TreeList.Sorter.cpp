/*
 * Orders the nodes of a tree list and lays its top-level nodes out by group. Sort runs fixed
 * steps: assign groups when asked, sort the children lists, refill the groups' links from the
 * sorted nodes, order the groups, then rewrite the root's list to follow them. Each step reads
 * what the step before left in the lists, so their order matters. A comparison goes from Compare
 * through CompareByColumn to CompareValues, which turns two cell texts into a sign; a tie falls
 * back on the SortIndex that SortLevel refreshes just before sorting.
 */
#include "Kelp.UI.Controls.TreeList.Sorter.h"

#include "Kelp.Threading.Sorting.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

// Answers -1 for a character that is no digit of Base, which ends the number in
// ReadLeadingInteger. Letters count in base 16 only: "1f" reads as 1 in decimal, "$1f" as 31.
int DigitValue(wchar_t ch, int base) noexcept {
  if (ch >= L'0' && ch <= L'9')
    return ch - L'0';
  if (base == 16 && ch >= L'a' && ch <= L'f')
    return ch - L'a' + 10;
  if (base == 16 && ch >= L'A' && ch <= L'F')
    return ch - L'A' + 10;
  return -1;
}

// The leading number of S as a signed 32-bit value. A number beyond the range takes its nearer
// end instead of wrapping, so that a large value never sorts among the negative ones.
int32_t ReadLeadingInteger(const std::wstring& s) noexcept {
  const size_t length = s.size();
  size_t i = 0;
  while (i < length && s[i] == L' ')
    ++i;
  bool negative = false;
  // The sign is taken before the prefix, so "-$10" reads as -16.
  if (i < length && (s[i] == L'-' || s[i] == L'+'))
    negative = s[i++] == L'-';
  int base = 10;
  if (i < length && (s[i] == L'$' || s[i] == L'x' || s[i] == L'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < length && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
    // Needs a character after the zero, so a lone "0" stays decimal.
    base = 16;
    i += 2;
  }
  // One past the largest magnitude a signed 32-bit value holds is enough to know it saturates.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; i < length; ++i) {
    const int digit = DigitValue(s[i], base);
    if (digit < 0)
      break;
    // Clamped at every digit, so the product stays far below the 64-bit range however long the
    // text is: at most 2^31 * 16 + 15 before the clamp.
    magnitude = std::min(magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit), kLimit);
  }
  // Negated in 64 bits, because 2^31 has no positive 32-bit form: "-3000000000" is clamped to 2^31
  // and becomes -2147483648.
  if (negative)
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  // The positive end is one less than the negative one: "3000000000" gives 2147483647.
  return static_cast<int32_t>(std::min(magnitude, kLimit - 1));
}

// Answers -1, 0 or 1 without subtracting the values, as a difference such as -2147483648 - 1 would
// overflow. For 3 and 5 it is 0 - 1 = -1.
int CompareIntegers(int32_t left, int32_t right) noexcept { return (left > right) - (left < right); }

bool ListHoldsColumn(const TKelpTreeListColumnList* list, int columnIndex) {
  for (int i = 0; i < list->Count(); ++i)
    if (list->GetItem(i)->Index() == columnIndex)
      return true;
  return false;
}

}  // namespace

// ---- TKelpTreeListSortByList

TKelpTreeListSortByList::TKelpTreeListSortByList() { SetNotifyFlag(true); }

// A removed column loses its direction here, so code that empties the list and then sorts by one
// of those columns must set that column's direction after the removal, as the engine's
// SetSortDirection does.
void TKelpTreeListSortByList::Notify(TKelpTreeListColumn* const& item, TCollectionNotification action) {
  inherited::Notify(item, action);
  if (action == cnRemoved && item != nullptr)
    item->SetSortDirection(tlsdNone);
}

// ---- TKelpTreeListSorter

TKelpTreeListSorter::TKelpTreeListSorter(TKelpTreeListSubClass* treeList)
    : FGroupBy(MakeOwned<TKelpTreeListColumnList>()), FSortBy(MakeOwned<TKelpTreeListSortByList>()),
      FTreeList(treeList) {}

TKelpTreeListSorter::~TKelpTreeListSorter() = default;

bool TKelpTreeListSorter::HasSortCriteria() { return static_cast<bool>(FTreeList->OnCompare) || FSortBy->Count() > 0; }

bool TKelpTreeListSorter::IsGroupedBy(int columnIndex) {
  if (FTreeList->OnGetNodeGroup)
    return true;
  if (FGroupBy->Count() == 0)
    return false;
  return columnIndex == -1 || ListHoldsColumn(FGroupBy.get(), columnIndex);
}

bool TKelpTreeListSorter::IsSortedBy(int columnIndex) {
  if (FTreeList->OnCompare)
    return true;
  if (FSortBy->Count() == 0)
    return false;
  return columnIndex == -1 || ListHoldsColumn(FSortBy.get(), columnIndex);
}

bool TKelpTreeListSorter::IsGrouping() {
  return FTreeList->OptionsBehavior()->Groups() && (static_cast<bool>(FTreeList->OnGetNodeGroup) || FGroupBy->Count() > 0);
}

// Nodes with equal names end in one group, since AssignGroups looks the group up by this text.
// With the values "2020" and "Rock" the name is "2020 / Rock"; an empty value still leaves its
// separator.
std::wstring TKelpTreeListSorter::GetGroupName(TKelpTreeListNode* node) {
  std::wstring name;
  if (FTreeList->OnGetNodeGroup) {
    FTreeList->OnGetNodeGroup(FTreeList, node, name);
    return name;
  }
  for (int i = 0; i < FGroupBy->Count(); ++i) {
    if (i > 0)
      name += L" / ";
    name += node->Values(FGroupBy->GetItem(i)->Index());
  }
  return name;
}

int TKelpTreeListSorter::Compare(TKelpTreeListNode* a, TKelpTreeListNode* b) {
  int result = 0;
  if (FTreeList->OnCompare) {
    FTreeList->OnCompare(FTreeList, a, b, result);
  } else {
    // A later column is asked only while the earlier ones tie.
    for (int i = 0; i < FSortBy->Count() && result == 0; ++i)
      result = CompareByColumn(a, b, FSortBy->GetItem(i));
  }
  // Both indexes are positions in the same list, set by SortLevel, so the difference cannot
  // overflow and is zero only for a node against itself.
  return result != 0 ? result : a->SortIndex() - b->SortIndex();
}

int TKelpTreeListSorter::CompareByColumn(TKelpTreeListNode* a, TKelpTreeListNode* b, TKelpTreeListColumn* column) {
  return CompareValues(a, b, column->Index(), column->CompareMode(), column->SortDirection());
}

int TKelpTreeListSorter::CompareValues(TKelpTreeListNode* a, TKelpTreeListNode* b, int columnIndex,
                                       TKelpTreeListCompareMode mode, TKelpTreeListSortDirection direction) {
  const std::wstring left = a->Values(columnIndex);
  const std::wstring right = b->Values(columnIndex);
  int result = 0;
  switch (mode) {
    case tlcmInteger:
      result = CompareIntegers(ReadLeadingInteger(left), ReadLeadingInteger(right));
      break;
    case tlcmSmart:
      result = kpLogicalCompare(left, right, true);
      break;
    case tlcmString:
    case tlcmUndefined:
      result = kpCompareStrings(left, right, false);
      break;
  }
  // Only the comparison of the values is turned round. The tie-break in Compare stays as it is, so
  // equal nodes keep their order in a descending sort too.
  return direction == tlsdDescending ? -result : result;
}

void TKelpTreeListSorter::Sort(bool regroup) {
  if (FTreeList->EditingController()->IsEditing())
    return;
  TKelpTreeListNode* root = FTreeList->RootNode();
  if (root->HasChildrenFlag() || root->SubNodes() == nullptr || root->SubNodes()->Count() == 0)
    return;
  // Left-over groups are a reason to run even when grouping has been switched off: AssignGroups
  // must still empty them.
  if (!(regroup && (IsGrouping() || FTreeList->Groups()->Count() > 0)) && !HasSortCriteria())
    return;
  FTreeList->DoSorting();
  // Keeps OnSorting and OnSorted paired when a step raises; the exception then goes on to the
  // caller.
  try {
    kpUpdating(*FTreeList, [&] {
      root->ChildrenCount();
      if (regroup)
        AssignGroups();
      SortNodes(root->SubNodes());
      // The groups' links still hold the order from before the sort. With sorted roots B1, A1, B2
      // grouped by letter, the links become B: B1, B2 and A: A1, group B comes first, and the
      // root's list ends as B1, B2, A1.
      if (IsGrouping()) {
        ReassignGroups();
        FTreeList->Groups()->SortByNodeIndex();
        RebuildRootOrder();
      }
      FTreeList->Changed(cccnStruct);
    });
  } catch (...) {
    FTreeList->DoSorted();
    throw;
  }
  FTreeList->DoSorted();
}

void TKelpTreeListSorter::SortNodes(TKelpTreeListNodeList* list) {
  if (list == nullptr || !HasSortCriteria())
    return;
  const bool multithreaded = FTreeList->OptionsBehavior()->SortingUseMultithreading();
  // A list of lists instead of recursion: a deep tree costs no stack.
  std::vector<TKelpTreeListNodeList*> pending{list};
  while (!pending.empty()) {
    TKelpTreeListNodeList* level = pending.back();
    pending.pop_back();
    SortLevel(level, multithreaded);
    // Walked from the end, so that the stack hands out the list of the first child first.
    for (int i = level->Count() - 1; i >= 0; --i) {
      TKelpTreeListNode* node = level->Items(i);
      if (!node->HasChildrenFlag() && node->SubNodes() != nullptr && node->SubNodes()->Count() > 1)
        pending.push_back(node->SubNodes());
    }
  }
}

void TKelpTreeListSorter::SortLevel(TKelpTreeListNodeList* list, bool multithreaded) {
  // Must come before the sort: Compare breaks ties by these positions, and old ones would shuffle
  // equal nodes.
  list->UpdateSortIndexes();
  TKelpMultithreadedListSorter::Sort(
      *list,
      [this](void* const& left, void* const& right) {
        return Compare(static_cast<TKelpTreeListNode*>(left), static_cast<TKelpTreeListNode*>(right));
      },
      multithreaded);
}

void TKelpTreeListSorter::AssignGroups() {
  TKelpTreeListNodeList* nodes = FTreeList->RootNode()->SubNodes();
  TKelpTreeListGroups* groups = FTreeList->Groups();
  const bool grouping = IsGrouping();
  // Emptied first, so that every node leaves its old group at once instead of by a search of
  // the group's list: the cost stays linear in the number of nodes.
  groups->ClearLinks();
  const int count = nodes != nullptr ? nodes->Count() : 0;
  for (int i = 0; i < count; ++i) {
    TKelpTreeListNode* node = nodes->Items(i);
    node->SetGroup(nullptr);
    if (grouping)
      node->SetGroup(groups->Add(GetGroupName(node)));
  }
}

// Relies on each node still knowing its group after ClearLinks; only the links are rebuilt, in the
// order the sort left.
void TKelpTreeListSorter::ReassignGroups() {
  TKelpTreeListNodeList* nodes = FTreeList->RootNode()->SubNodes();
  FTreeList->Groups()->ClearLinks();
  const int count = nodes != nullptr ? nodes->Count() : 0;
  for (int i = 0; i < count; ++i) {
    TKelpTreeListNode* node = nodes->Items(i);
    if (TKelpTreeListGroup* group = node->Group())
      group->Links()->Add(node);
  }
}

void TKelpTreeListSorter::RebuildRootOrder() {
  if (!IsGrouping())
    return;
  TKelpTreeListNode* root = FTreeList->RootNode();
  TKelpTreeListNodeList* nodes = root->SubNodes();
  if (nodes == nullptr)
    return;
  // Only the root's own children are taken, each once, and those no group holds follow: the
  // list is refilled with exactly the nodes it had.
  std::vector<void*> order;
  order.reserve(static_cast<size_t>(nodes->Count()));
  std::unordered_set<TKelpTreeListNode*> placed;
  TKelpTreeListGroups* groups = FTreeList->Groups();
  for (int g = 0; g < groups->Count(); ++g) {
    TKelpTreeListNodeList* links = groups->GetItem(g)->Links();
    for (int i = 0; i < links->Count(); ++i) {
      TKelpTreeListNode* node = links->Items(i);
      // A node that is listed twice, or whose parent is not the root, is passed over here.
      if (node->Parent() == root && placed.insert(node).second)
        order.push_back(node);
    }
  }
  for (int i = 0; i < nodes->Count(); ++i)
    if (placed.insert(nodes->Items(i)).second)
      order.push_back(nodes->Items(i));
  // The copy below overwrites exactly Count entries, so with any other number of nodes the list is
  // left as it was.
  if (order.size() != static_cast<size_t>(nodes->Count()))
    return;
  // Written straight into the list's storage: the same pointers change places and the count stays.
  std::copy(order.begin(), order.end(), nodes->List());
}
