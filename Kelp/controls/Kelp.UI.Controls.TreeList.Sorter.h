#pragma once
// The order of a tree list's nodes: TKelpTreeListSorter sorts every loaded level by the sort-by
// columns (or the engine's OnCompare) and gathers the top-level nodes into groups by the
// group-by columns (or OnGetNodeGroup); TKelpTreeListSortByList is its list of sort columns.
//
// Lifecycle: the engine makes its sorter on first use (CreateSorter) and frees it after its
// columns. Main thread only, except that the comparisons of one sort may run on pool threads
// (OptionsBehavior.SortingUseMultithreading): Compare then reads node values from several
// threads at once while the main thread waits, and OnCompare, when assigned, is called there too.
#include "Kelp.UI.Controls.TreeList.Types.h"

#include <string>

class TKelpTreeListSubClass;

// The sort-by list: a column that leaves it (Remove, Delete, Clear) sorts no more (its direction
// becomes none). Columns are not owned.
class TKelpTreeListSortByList : public TKelpTreeListColumnList {
  PLATFORM_CLASS(TKelpTreeListSortByList, TKelpTreeListColumnList)
public:
  TKelpTreeListSortByList();

protected:
  void Notify(TKelpTreeListColumn* const& item, TCollectionNotification action) override;
  void UpdateNotifyFlag() override { SetNotifyFlag(true); }
};

class TKelpTreeListSorter : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpTreeListSorter, TKelpUnknownObject)
public:
  // TreeList is the engine; it outlives the sorter.
  explicit TKelpTreeListSorter(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListSorter() override;

  // --- Properties ---
  TKelpTreeListColumnList* GroupBy() const noexcept { return FGroupBy.get(); }
  TKelpTreeListSortByList* SortBy() const noexcept { return FSortBy.get(); }
  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

  // --- Operations ---
  // Nothing while a cell is being edited, while the root's children are not loaded, or when
  // there is neither a sort criterion nor (with Regroup) grouping or groups to empty. Otherwise,
  // between OnSorting and OnSorted (OnSorted also when a step raises) and inside one update of
  // the engine: the top-level nodes are regrouped (with Regroup), every loaded level is sorted,
  // and while grouping the groups take the order of their first nodes and the root's children
  // follow the groups; reports 8. What a step raises (OnCompare, the pool) reaches the caller.
  void Sort(bool regroup);
  // OnGetNodeGroup's name when assigned (it starts empty); else the node's values of the
  // group-by columns joined with " / " (empty without group-by columns).
  std::wstring GetGroupName(TKelpTreeListNode* node);
  // OptionsBehavior.Groups, and OnGetNodeGroup assigned or group-by columns.
  bool IsGrouping();
  // Sorts List (a children list of the engine) and, in turn, every loaded children list in it;
  // nothing without a sort criterion. Each node's SortIndex becomes its position first, so equal
  // nodes keep their order.
  void SortNodes(TKelpTreeListNodeList* list);
  // While grouping: every top-level node belongs to the group of its GetGroupName (made when
  // missing). Otherwise every group is emptied and no top-level node keeps a group.
  void AssignGroups();
  // Every group is emptied and the top-level nodes rejoin their groups in their present order.
  void ReassignGroups();
  // While grouping: the root's children in group order, each group's nodes in their order; a
  // top-level node without a group follows the groups.
  void RebuildRootOrder();

  // --- Overridables ---
  // OnCompare assigned, or sort-by columns.
  virtual bool HasSortCriteria();
  // OnCompare's answer, else the first non-zero CompareByColumn over the sort-by columns in
  // order; a tie answers A.SortIndex - B.SortIndex. May run on pool threads.
  virtual int Compare(TKelpTreeListNode* a, TKelpTreeListNode* b);
  // True with OnGetNodeGroup; else False without group-by columns, True for -1, else whether
  // the column of that collection index groups.
  virtual bool IsGroupedBy(int columnIndex);
  // The same with OnCompare and the sort-by columns.
  virtual bool IsSortedBy(int columnIndex);
  // CompareValues with the column's index, compare mode and direction.
  virtual int CompareByColumn(TKelpTreeListNode* a, TKelpTreeListNode* b, TKelpTreeListColumn* column);
  // The nodes' values at ColumnIndex by Mode: tlcmInteger as signed 32-bit numbers (leading
  // spaces, an optional sign, an optional hexadecimal prefix "$", "x", "X", "0x" or "0X", then
  // the digits up to the first other character; no digits read as 0, values beyond the range as
  // its ends; never an error); tlcmSmart in natural order ignoring case; tlcmString and
  // tlcmUndefined by the locale, case-sensitive. Negated for tlsdDescending. Never raises.
  virtual int CompareValues(TKelpTreeListNode* a, TKelpTreeListNode* b, int columnIndex,
                            TKelpTreeListCompareMode mode, TKelpTreeListSortDirection direction);

private:
  TOwned<TKelpTreeListColumnList> FGroupBy;
  TOwned<TKelpTreeListSortByList> FSortBy;
  TKelpTreeListSubClass* FTreeList;

  void SortLevel(TKelpTreeListNodeList* list, bool multithreaded);
};
