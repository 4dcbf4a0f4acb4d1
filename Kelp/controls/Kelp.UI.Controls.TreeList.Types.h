#pragma once
// The data of a tree list: columns (a collection with a draw order of its own and a compact saved
// form, ColumnsData), groups (nodes gathered under a caption) and nodes (a tree of rows with
// values, check state, expansion, selection, an image, user data and children loaded on demand).
// None of these objects draws anything: every change goes to the owning engine through
// IKelpTreeList as a change set of that engine (the tlcn* bits below, beside the compound
// control's cccn* bits), and the engine answers the questions the objects ask.
//
// Lifecycle: the engine owns the column collection, the groups and the root node. A node exists
// without a parent only between the engine's CreateNode and its first SetParent; a node owns its
// children, and freeing a node frees its whole subtree, each node telling the engine through
// NodeRemoving (children before their parent) before it goes. Groups only refer to nodes. Main
// thread only.
#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Classes.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Platform.Classes.h"
#include "Platform.Controls.h"
#include "Platform.Graphics.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class TKelpTreeListColumn;
class TKelpTreeListColumnList;
class TKelpTreeListColumns;
class TKelpTreeListGroup;
class TKelpTreeListGroups;
class TKelpTreeListNode;
class TKelpTreeListNodeList;

// ---- Change bits of the tree list engine ------------------------------------------------------

constexpr TKelpCompoundControlChanges tlcnCheckState = 0x10;
constexpr TKelpCompoundControlChanges tlcnNodeValues = 0x20;
constexpr TKelpCompoundControlChanges tlcnSorting = 0x40;
constexpr TKelpCompoundControlChanges tlcnGrouping = 0x80;
constexpr TKelpCompoundControlChanges tlcnSelection = 0x100;
constexpr TKelpCompoundControlChanges tlcnFocusedNode = 0x200;
constexpr TKelpCompoundControlChanges tlcnFocusedColumn = 0x400;
constexpr TKelpCompoundControlChanges tlcnMakeVisible = 0x800;
constexpr TKelpCompoundControlChanges tlcnGroupIndex = 0x1000;
constexpr TKelpCompoundControlChanges tlcnNodeIndex = 0x2000;
constexpr TKelpCompoundControlChanges tlcnSettingIncSearch = 0x4000;
constexpr TKelpCompoundControlChanges tlcnSettingDragDrop = 0x8000;
constexpr TKelpCompoundControlChanges tlcnSettingGroupsFocus = 0x10000;
constexpr TKelpCompoundControlChanges tlcnSettingSorting = 0x20000;

// ---- The engine, as the data objects see it ---------------------------------------------------

// What the engine answers: its update lock and change set, the options the data follows, and the
// events of nodes and groups. Methods in this order.
struct IKelpTreeList : public IPlatformUnknown {
  // The wait cursor shows while at least one long operation runs.
  virtual void STDMETHODCALLTYPE BeginLongOperation() = 0;
  virtual void STDMETHODCALLTYPE EndLongOperation() = 0;
  // The engine's update lock: Changed collects the bits, the outermost EndUpdate processes them.
  virtual void STDMETHODCALLTYPE BeginUpdate() = 0;
  virtual void STDMETHODCALLTYPE EndUpdate() = 0;
  virtual void STDMETHODCALLTYPE Changed(TKelpCompoundControlChanges changes) = 0;
  virtual bool STDMETHODCALLTYPE ColumnsCanCustomizeOrder() = 0;
  virtual bool STDMETHODCALLTYPE ColumnsCanCustomizeVisibility() = 0;
  // The column's best-fit width (at 96 DPI).
  virtual int STDMETHODCALLTYPE CalculateBestFit(TKelpTreeListColumn* column) = 0;
  // A new detached node of the engine's node class.
  virtual TKelpTreeListNode* STDMETHODCALLTYPE CreateNode() = 0;
  // The visible nodes in display order.
  virtual TKelpTreeListNodeList* STDMETHODCALLTYPE GetAbsoluteVisibleNodes() = 0;
  virtual bool STDMETHODCALLTYPE GetAutoCheckChildren() = 0;
  virtual bool STDMETHODCALLTYPE GetAutoCheckParents() = 0;
  // The columns the rows are grouped by; not owning them.
  virtual TKelpTreeListColumnList* STDMETHODCALLTYPE GetGroupByList() = 0;
  // The engine itself.
  virtual TObject* STDMETHODCALLTYPE GetObject() = 0;
  virtual TKelpTreeListNode* STDMETHODCALLTYPE GetRootNode() = 0;
  // The columns the rows are sorted by; not owning them.
  virtual TKelpTreeListColumnList* STDMETHODCALLTYPE GetSortByList() = 0;
  virtual bool STDMETHODCALLTYPE IsMultiSelectMode() = 0;
  // An interface of the row that shows Object; E_NOINTERFACE when none answers.
  virtual HRESULT STDMETHODCALLTYPE QueryChildInterface(TObject* object, REFIID iid, void** obj) = 0;
  // A group or a column goes away; it is still whole.
  virtual void STDMETHODCALLTYPE ObjectRemoved(TObject* object) = 0;
  virtual void STDMETHODCALLTYPE NodeChecked(TKelpTreeListNode* node) = 0;
  // Fills Node's children on demand (the node's HasChildrenFlag is already clear).
  virtual void STDMETHODCALLTYPE GetNodeChildren(TKelpTreeListNode* node) = 0;
  // Node goes away; it is still whole, its children are gone already.
  virtual void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) = 0;
  // Node is about to take Value as its selection; the engine may change Value.
  virtual void STDMETHODCALLTYPE NodeSetSelected(TKelpTreeListNode* node, bool& value) = 0;
  // The values of one column changed; -1: of any column.
  virtual void STDMETHODCALLTYPE ColumnValuesChanged(int columnIndex) = 0;
protected:
  ~IKelpTreeList() = default;
};
PLATFORM_INTERFACE_GUID(IKelpTreeList, 0xDB422536, 0xBE6F, 0x4F23, 0xA2, 0x6A, 0x5A, 0x83, 0x2A, 0xEB, 0x38, 0x81)

// The links between nodes and groups that walk the tree without knowing which of them they meet.
struct IKelpTreeNodeLink : public IPlatformUnknown {
  // A node's first child node (its children loaded first); a group's first node; null for none.
  virtual TObject* STDMETHODCALLTYPE GetChild() = 0;
  // A node's group when it has one, else its parent node; null for a group.
  virtual TObject* STDMETHODCALLTYPE GetParent() = 0;
protected:
  ~IKelpTreeNodeLink() = default;
};
PLATFORM_INTERFACE_GUID(IKelpTreeNodeLink, 0x3835D639, 0xCD13, 0x4B14, 0x98, 0x1B, 0x28, 0xC4, 0x85, 0x35, 0x0B, 0xBF)

// Errors of the node structure.
PLATFORM_DECLARE_EXCEPTION(EKelpTreeListException, Exception)

// ---- Columns ----------------------------------------------------------------------------------

enum TKelpTreeListCompareMode : uint8_t { tlcmUndefined, tlcmString, tlcmInteger, tlcmSmart };
enum TKelpTreeListSortDirection : uint8_t { tlsdNone, tlsdAscending, tlsdDescending };

// A column: its header, how its values compare, and its width. Every setter does nothing for the
// value the column already has; the change bits each setter reports are named beside it. A
// column outside a collection reports nothing.
//
// Lifecycle: New<T>(collection) fills the fields (InitializeFields), then the column joins the
// collection; kpFree leaves it first (and with it the draw order, group-by and sort-by lists).
class TKelpTreeListColumn : public TKelpCollectionItem {
  PLATFORM_CLASS(TKelpTreeListColumn, TKelpCollectionItem)
public:
  explicit TKelpTreeListColumn(TCollection* collection);
  // InitializeFields, then joins the collection given to the constructor.
  void AfterConstruction() override;
  // Leaves the collection while it is whole.
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();

  // --- Properties ---
  // True also sets CanResize off; reports 4. Off: only stored.
  bool AutoBestFit() const noexcept { return FAutoBestFit; }
  void SetAutoBestFit(bool value);
  // Sets AutoBestFit off; reports 4. Stored only when off while AutoBestFit is off.
  bool CanResize() const noexcept { return FCanResize; }
  void SetCanResize(bool value);
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value);  // reports 1
  TKelpTreeListCompareMode CompareMode() const noexcept { return FCompareMode; }
  void SetCompareMode(TKelpTreeListCompareMode value);  // reports 0x40
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);  // reports 1
  // At least 0; Width then grows to it (through SetWidth).
  int MinWidth() const noexcept { return FMinWidth; }
  void SetMinWidth(int value);
  int64_t Tag() const noexcept { return FTag; }
  void SetTag(int64_t value) noexcept { FTag = value; }
  TAlignment TextAlign() const noexcept { return FTextAlign; }
  void SetTextAlign(TAlignment value);  // reports 1
  bool TextVisible() const noexcept { return FTextVisible; }
  void SetTextVisible(bool value);  // reports 1
  // Inside one update of the collection: stored, then VisibilityChanged.
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool value);
  // Sets AutoBestFit off; the width is at least max(MinWidth, 2); reports 4 when it changes.
  // Stored only when not 100 while AutoBestFit is off.
  int Width() const noexcept { return FWidth; }
  void SetWidth(int value);
  // Set by the engine's sorter; stored without a report.
  TKelpTreeListSortDirection SortDirection() const noexcept { return FSortDirection; }
  void SetSortDirection(TKelpTreeListSortDirection value) noexcept { FSortDirection = value; }
  // The position in the draw order, -1 outside a collection. The setter clamps to
  // 0..Count-1 and moves the column there; reports 8. Stored only when it differs from Index.
  int DrawIndex() const { return GetDrawIndex(); }
  void SetDrawIndex(int value);
  TKelpTreeListColumns* Columns() const;
  // The collection's engine; null outside a collection.
  IKelpTreeList* TreeList() const;

  // --- Operations ---
  // The engine's Changed; nothing outside a collection.
  void Changed(TKelpCompoundControlChanges changes);
  // With CanResize or AutoBestFit, the width becomes the engine's best fit (AutoBestFit kept).
  void ApplyBestFit();
  // Positions in the draw order, the group-by list and the sort-by list; -1 when absent.
  int GetDrawIndex() const;
  int GetGroupByIndex() const;
  int GetSortByIndex() const;
  // The neighbours in the draw order; null at the ends.
  TKelpTreeListColumn* NextInDrawOrder() const;
  TKelpTreeListColumn* PrevInDrawOrder() const;
  // From another column: AutoBestFit, CanResize, Caption, ImageIndex, CompareMode, TextAlign,
  // TextVisible, Visible and Width (kept at least max(MinWidth, 2)); then reports 8. Other
  // sources: the platform's assign error.
  void Assign(TPersistent* source) override;

  // --- Overridables ---
  // The values of a new column, set before it joins its collection.
  virtual void InitializeFields();
  // Caption := the language file's "c[<Index>]" of Section, the caption itself when absent.
  virtual void Localize(const std::wstring& section);
  // A column that sorted the rows leaves the sort-by list (its direction none; reports 0x40);
  // then reports 8.
  virtual void VisibilityChanged();

  bool IsCanResizeStored() const noexcept { return !FCanResize && !FAutoBestFit; }
  bool IsDrawIndexStored() const { return GetDrawIndex() != Index(); }
  bool IsWidthStored() const noexcept { return FWidth != 100 && !FAutoBestFit; }

protected:
  // The width as max(Value, MinWidth, 2), reporting 4 when it changes; AutoBestFit is kept.
  void SetWidthCore(int value);

private:
  TCollection* FCollectionToJoin;
  bool FAutoBestFit = false;
  bool FCanResize = true;
  std::wstring FCaption;
  TKelpTreeListCompareMode FCompareMode = tlcmSmart;
  int FImageIndex = -1;
  int FMinWidth = 0;
  int64_t FTag = 0;
  TAlignment FTextAlign = taLeftJustify;
  bool FTextVisible = true;
  bool FVisible = true;
  int FWidth = 100;
  TKelpTreeListSortDirection FSortDirection = tlsdNone;

  TKelpTreeListColumnList* DrawOrder() const;
};

// A list of columns that does not own them (the draw order, the group-by and sort-by lists).
class TKelpTreeListColumnList : public TKelpObjectListOf<TKelpTreeListColumn> {
  PLATFORM_CLASS(TKelpTreeListColumnList, TKelpObjectListOf<TKelpTreeListColumn>)
public:
  TKelpTreeListColumnList() : TKelpObjectListOf<TKelpTreeListColumn>(false) {}
};

// Makes the column of one Add.
using TKelpTreeListColumnClass = TKelpTreeListColumn* (*)(TCollection* collection);
template <class T>
TKelpTreeListColumn* kpNewTreeListColumn(TCollection* collection) {
  return New<T>(collection);
}

// The columns of one engine. A column that joins is appended to the draw order; one that leaves
// leaves the draw order, the group-by and the sort-by lists. A changed column reports 4, a change
// of the whole collection (a column added, removed or moved, the end of an update) 8.
//
// ColumnsData, the saved layout: for each column in collection order one record of 7 bytes,
// little-endian: the draw index (low byte); the sort direction minus 1 (0 ascending, 1
// descending) when the column sorts, 255 when it does not; the signed 16-bit position in the
// sort-by list, -1 when not sorted; Visible (0 or 1); the width (low 16 bits).
class TKelpTreeListColumns : public TCollection {
  PLATFORM_CLASS(TKelpTreeListColumns, TCollection)
public:
  // TreeList is the engine; it outlives the collection.
  explicit TKelpTreeListColumns(IKelpTreeList* treeList);
  ~TKelpTreeListColumns() override;
  // Frees the columns while the lists they leave still exist.
  void BeforeDestruction() override;

  IKelpTreeList* TreeList() const noexcept { return FTreeList; }
  // The columns in draw order.
  TKelpTreeListColumnList* DrawOrder() const noexcept { return FDrawOrder.get(); }
  // The owner of the columns for persistence: the engine.
  TObject* GetOwner() const;
  TKelpTreeListColumn* Add() { return static_cast<TKelpTreeListColumn*>(TCollection::Add()); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  TKelpTreeListColumn* Items(int index) const { return static_cast<TKelpTreeListColumn*>(TCollection::Items(index)); }
  // The list's "Argument out of range" outside 0..Count-1.
  TKelpTreeListColumn* ItemsByDrawIndex(int index) const { return FDrawOrder->GetItem(index); }

  // The collection's update inside one update of the engine; the end of the outermost reports 8
  // while the engine is still locked, so the engine hears one change. AbandonUpdate ends both
  // without reporting (kpUpdating, when a change raises).
  void BeginUpdate() override;
  void EndUpdate() override;
  void AbandonUpdate() noexcept;

  // Every column's ApplyBestFit (only those with AutoBestFit when AutoBestFitOnly), in one update.
  void ApplyBestFit(bool autoBestFitOnly);
  // Every column's Localize, in one update.
  void Localize(const std::wstring& section);
  // Writes ColumnsData as lower-case hex under Key (nothing left for no columns). Errors of the
  // INI file propagate.
  void ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& key);
  // Reads ColumnsData from Key; nothing when the key is absent or not hex.
  void ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& key);
  // Writes one record per column. Stream errors propagate.
  void SaveToStream(TStream& stream);
  // Inside one update: the sort-by list is emptied (directions none); each record applies to the
  // column of its place, a short record ending the walk: Visible when the engine lets columns be
  // hidden, the width when the column can be resized, its draw slot and its sort slot. Slots are
  // read only inside the column count; a sort byte other than 0 or 1 leaves the column unsorted.
  // Then, when the engine lets columns be reordered, the draw slots up to the first empty one
  // become the first draw positions (the other columns follow in their order), the sort slots up
  // to the first empty one become the sort-by list with their directions, and 0x40 is reported.
  void LoadFromStream(TStream& stream);

  // --- Overridables ---
  // How Add makes a column.
  virtual TKelpTreeListColumnClass GetItemClass() const { return &kpNewTreeListColumn<TKelpTreeListColumn>; }

protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;
  void Update(TCollectionItem* item) override;

private:
  IKelpTreeList* FTreeList;
  TOwned<TKelpTreeListColumnList> FDrawOrder;
  bool FQuiet = false;  // freeing the columns or abandoning an update: nothing is reported

  void FreeColumns() noexcept;
  void LeaveLists(TKelpTreeListColumn* column);
  void ClearSortByList();
  void ApplyDrawSlots(const std::vector<int>& drawSlots);
};

// ---- Nodes ------------------------------------------------------------------------------------

using TKelpTreeListNodeProc = std::function<void(TKelpTreeListNode* node)>;
using TKelpTreeListNodePredicate = std::function<bool(TKelpTreeListNode* node)>;

// A list of nodes that does not own them.
class TKelpTreeListNodeList : public TKelpList {
  PLATFORM_CLASS(TKelpTreeListNodeList, TKelpList)
public:
  // The list's "Argument out of range" outside 0..Count-1 (also for First and Last of an empty
  // list).
  TKelpTreeListNode* Items(int index) const;
  TKelpTreeListNode* First() const { return Items(0); }
  TKelpTreeListNode* Last() const { return Items(Count() - 1); }
  // The last index of Node, searching from the end; -1 when absent.
  int LastIndexOf(TKelpTreeListNode* node) const;

  // cbGrayed when some nodes are checked and some not, cbChecked when all are, else cbUnchecked
  // (also for an empty list).
  TCheckBoxState GetCheckState() const;
  // Nothing for cbGrayed or an empty list; otherwise, inside one update of the first node's
  // engine, every node that can be checked takes the state, from the last to the first.
  void SetCheckState(TCheckBoxState value);
  // False at the first node for which Predicate is False, or, with Recursive, whose loaded
  // children (of an expanded node, loaded first) are not all accepted the same way; else True.
  bool ForAll(const TKelpTreeListNodePredicate& predicate, bool recursive) const;
  // Each node's SortIndex := its position.
  void UpdateSortIndexes();
  // Some node of the list has Node among its descendants.
  bool HasDescendant(TKelpTreeListNode* node) const;
  // The list's nodes, in its order, become children of Parent before the child that stood at
  // Index (from ChildrenCount: after the last); a node that changes parent leaves its group.
  // EKelpTreeListException "Invalid Parent" (nothing moved) when Parent is one of the nodes or
  // below one. Each list the nodes leave or enter is walked once; reports a change of structure.
  void MoveTo(TKelpTreeListNode* parent, int index) const;
};

// Makes the node of the engine's CreateNode: the stand-in for a class of nodes.
using TKelpTreeListNodeClass = TKelpTreeListNode* (*)(IKelpTreeList* treeList);
template <class T>
TKelpTreeListNode* kpNewTreeListNode(IKelpTreeList* treeList) {
  return New<T>(treeList);
}

// One row of the tree. Value 0 is the node's caption for every consumer. Setters do nothing for
// the value the node has; "reports" names the change bits sent to the engine, "inside an update"
// means inside one update of the engine. Children not loaded yet (HasChildrenFlag) are asked from
// the engine once, before the first access to Children, ChildrenCount, GetChild or
// ChildrenCheckState, and when the node expands.
class TKelpTreeListNode : public TKelpUnknownObject,
                          public IKelpTreeNodeLink,
                          public IKelpSelectableObject,
                          public IKelpObjectLinksSupport,
                          public IKelpExpandableObject,
                          public IKelpCheckableObject {
  PLATFORM_CLASS(TKelpTreeListNode, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  // TreeList is the engine; it outlives the node. Null: EArgumentNilException.
  explicit TKelpTreeListNode(IKelpTreeList* treeList);
  ~TKelpTreeListNode() override;
  // Frees the children (last to first), tells the engine (NodeRemoving), leaves the parent and
  // the group when the engine left them set, and releases the object links. What the engine
  // raises meanwhile goes to ApplicationHandleException.
  void BeforeDestruction() override;
  // The node's interfaces, else the engine's QueryChildInterface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  bool CheckBoxEnabled() const noexcept { return FCheckBoxEnabled; }
  void SetCheckBoxEnabled(bool value) noexcept { FCheckBoxEnabled = value; }
  void* Data() const noexcept { return FData; }
  void SetData(void* value) noexcept { FData = value; }
  TKelpTreeListGroup* Group() const noexcept { return FGroup; }
  // Joins the new group's nodes (at the end) and leaves the old one's; reports nothing.
  void SetGroup(TKelpTreeListGroup* value);
  // Children exist but are not loaded yet.
  bool HasChildrenFlag() const noexcept { return FHasChildrenFlag; }
  void SetHasChildrenFlag(bool value) noexcept { FHasChildrenFlag = value; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int value);  // reports 1
  TKelpTreeListNode* Parent() const noexcept { return FParent; }
  // EKelpTreeListException "Invalid Parent" when Value is the node itself or one of its
  // descendants (nothing changed). Otherwise the node leaves its group and its old parent; with a
  // new parent it takes the parent's Checked when the engine checks children automatically and is
  // appended to its children. Reports 0xC8, also for null (the node only leaves its parent).
  void SetParent(TKelpTreeListNode* value);
  bool Selected() const noexcept { return FSelected; }
  int64_t Tag() const noexcept { return FTag; }
  void SetTag(int64_t value) noexcept { FTag = value; }
  IKelpTreeList* TreeList() const noexcept { return FTreeList; }
  // With loaded children and the engine checking parents automatically: the children's combined
  // state; otherwise checked or unchecked as stored.
  TCheckBoxState CheckState() const;
  bool Checked() const { return CheckState() == cbChecked; }
  bool Expanded() const noexcept { return FExpanded; }
  int SortIndex() const noexcept { return FSortIndex; }
  void SetSortIndex(int value) noexcept { FSortIndex = value; }
  // The children; null before the first child joins (and after DeleteChildren). No loading.
  TKelpTreeListNodeList* SubNodes() const noexcept { return FSubNodes.get(); }

  // The child at Index (children loaded first); the list's "Argument out of range" outside
  // 0..ChildrenCount-1.
  TKelpTreeListNode* Children(int index);
  int ChildrenCount();
  // The children's combined state (loaded first; cbUnchecked without children). Setting it goes
  // to the children's SetCheckState.
  TCheckBoxState ChildrenCheckState();
  void SetChildrenCheckState(TCheckBoxState value);
  // The position among the parent's children; 0 without a parent. The setter moves the node
  // there and reports 0xC8; nothing without a parent; EKelpTreeListException "Index out of range
  // (%d).  Must be >= 0 and < %d" (Value, the children count) outside 0..ChildrenCount-1.
  int Index() const;
  void SetIndex(int value);
  std::wstring Values(int index) { return GetValue(index); }
  void SetValues(int index, const std::wstring& value) { SetValue(index, value); }
  int ValuesCount() { return GetValuesCount(); }
  // No parent, or a parent without one.
  bool IsTopLevel() const noexcept { return FParent == nullptr || FParent->FParent == nullptr; }
  // Every node from the parent up to the engine's root is expanded; False when the walk never
  // reaches the root (a detached node, the root itself).
  bool IsShown() const;
  // 0 for a top-level node, else one more than the parent's.
  int Level() const;
  // The position in the engine's visible nodes; -1 when not shown.
  int AbsoluteVisibleIndex() const;
  // The last child's LastVisibleDescendant while expanded with loaded children, else the node.
  TKelpTreeListNode* LastVisibleDescendant();
  // The neighbours among the parent's children; null at the ends or without a parent.
  TKelpTreeListNode* NextSibling() const;
  TKelpTreeListNode* PrevSibling() const;

  // --- Operations ---
  // The engine's Changed.
  void Changed(TKelpCompoundControlChanges changes);
  // 0xC8 (structure, re-sort and regroup) with Resort, else 8.
  void StructureChanged(bool resort);
  // Inside an update: a node of the engine joins as the last child; reports 0xC8.
  TKelpTreeListNode* AddChild();
  // The same, then its values.
  TKelpTreeListNode* AddChild(std::initializer_list<std::wstring> values);
  // AddValue for each; the index of the last, -1 for none.
  int AddValues(std::initializer_list<std::wstring> values);
  // Inside an update: Clear, then Assign when Source is not null. Nothing for the node itself;
  // EKelpTreeListException "Invalid Parent" for an ancestor or a descendant.
  void AssignFrom(TKelpTreeListNode* source);
  // ForEach setting Expanded := Expand.
  void ExpandCollapseChildren(bool expand, bool recursive);
  // Proc for every loaded child in order, then, with Recursive, ForEach of every child (children
  // loaded by what Proc does are reached). Nothing without loaded children.
  void ForEach(const TKelpTreeListNodeProc& proc, bool recursive);
  // Children loaded first; False without children; else the children's ForAll.
  bool ForAllChildren(const TKelpTreeListNodePredicate& predicate, bool recursive);
  // The first loaded child whose value ColumnIndex equals Value ignoring case; then, with
  // Recursive, the same search in each child in order, so every child of a node is tested before
  // any grandchild. Only loaded children are searched. False (and null) when none matches.
  bool Find(TKelpTreeListNode*& node, const std::wstring& value, int columnIndex, bool recursive);
  // The same by Tag.
  bool Find(TKelpTreeListNode*& node, int64_t tag, bool recursive);
  // Node is one of the loaded descendants.
  bool HasDescendant(const TKelpTreeListNode* node) const;
  // The engine's ColumnValuesChanged.
  void ValuesChanged(int columnIndex);

  // --- Role interfaces ---
  TObject* STDMETHODCALLTYPE GetChild() override;
  TObject* STDMETHODCALLTYPE GetParent() override;
  bool STDMETHODCALLTYPE GetSelected() override { return FSelected; }
  // Inside an update: the engine's NodeSetSelected (which may change Value), then stored.
  void STDMETHODCALLTYPE SetSelected(bool value) override;
  bool STDMETHODCALLTYPE CanToggle() override { return GetHasChildren(); }
  bool STDMETHODCALLTYPE GetExpanded() override { return FExpanded; }
  // Stored; expanding loads the children; reports 8 when the node is shown.
  void STDMETHODCALLTYPE SetExpanded(bool value) override;
  bool STDMETHODCALLTYPE CanCheck() override { return FCheckBoxEnabled; }
  bool STDMETHODCALLTYPE GetChecked() override { return Checked(); }
  // Nothing when Checked already is Value; inside an update: stored, every loaded child takes it
  // when the engine checks children automatically, the engine's NodeChecked, reports 0x10.
  void STDMETHODCALLTYPE SetChecked(bool value) override;

  // --- Overridables ---
  // Tag, Checked, Expanded, Data and ImageIndex (through their setters), the values, and a copy of
  // every child's subtree. Selected, Group, CheckBoxEnabled and HasChildrenFlag stay. Nothing for
  // the node itself; EKelpTreeListException "Invalid Parent" for an ancestor or a descendant
  // (whose copy would never end or would free its own source).
  virtual void Assign(TKelpTreeListNode* source);
  // HasChildrenFlag, or loaded children.
  virtual bool GetHasChildren() const;
  virtual std::wstring GetValue(int index) = 0;
  virtual int GetValuesCapacity() { return 0; }
  virtual int GetValuesCount() = 0;
  virtual void SetValuesCapacity(int value) {}
  // ENotSupportedException "<class name>.SetValue" here.
  virtual void SetValue(int index, const std::wstring& value);
  // SetValue at GetValuesCount; that index.
  virtual int AddValue(const std::wstring& value);
  // Inside an update: DeleteChildren, then ClearValues.
  virtual void Clear();
  // Inside an update: the children list is taken away, every child freed from the last to the
  // first, then the list; reports 8. Nothing without children.
  virtual void DeleteChildren();
  virtual void ClearValues() {}

private:
  friend class TKelpTreeListNodeList;
  friend class TKelpTreeListGroup;  // a group that goes clears its nodes' Group

  bool FCheckBoxEnabled = true;
  void* FData = nullptr;
  TKelpTreeListGroup* FGroup = nullptr;
  bool FHasChildrenFlag = false;
  int FImageIndex = -1;
  TKelpTreeListNode* FParent = nullptr;
  bool FSelected = false;
  int64_t FTag = 0;
  IKelpTreeList* FTreeList;
  bool FCheckState = false;
  bool FExpanded = false;
  int FSortIndex = -1;
  TOwned<TKelpTreeListNodeList> FSubNodes;

  void LoadChildren();
  bool HasLoadedChildren() const noexcept;
  bool IsAncestorOf(const TKelpTreeListNode* node) const noexcept;
  void LeaveParentList();
  // Children loaded first; True without children, else the children's ForAll.
  bool ForAllLoadedChildren(const TKelpTreeListNodePredicate& predicate);
  template <class TMatch>
  bool FindChild(TKelpTreeListNode*& node, const TMatch& match, bool recursive);
};

// A node whose values are strings, kept in a string list made on the first write. The node class
// the engine proposes by default.
class TKelpTreeListStringNode : public TKelpTreeListNode {
  PLATFORM_CLASS(TKelpTreeListStringNode, TKelpTreeListNode)
public:
  using TKelpTreeListNode::TKelpTreeListNode;

  TKelpStringList* ValuesList() const noexcept { return FValues.get(); }

  // Empty outside 0..Count-1 and without a list.
  std::wstring GetValue(int index) override;
  int GetValuesCapacity() override;
  int GetValuesCount() override;
  // Makes the list when needed; nothing for the capacity it has.
  void SetValuesCapacity(int value) override;
  // Nothing for a negative index or the value already there; the list is made and padded with
  // empty strings up to Index; then ValuesChanged(Index).
  void SetValue(int index, const std::wstring& value) override;
  // Frees the list; ColumnValuesChanged(-1) when there was one.
  void ClearValues() override;

private:
  TOwned<TKelpStringList> FValues;
};

// ---- Groups -----------------------------------------------------------------------------------

// Nodes gathered under a caption. The group refers to its nodes; it owns none.
class TKelpTreeListGroup : public TKelpUnknownPersistent,
                           public IKelpTreeNodeLink,
                           public IKelpSelectableObject,
                           public IKelpExpandableObject,
                           public IKelpCheckableObject,
                           public IKelpObjectLinksSupport {
  PLATFORM_CLASS(TKelpTreeListGroup, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  TKelpTreeListGroup(TKelpTreeListGroups* owner, const std::wstring& caption);
  ~TKelpTreeListGroup() override;
  // Tells the engine (ObjectRemoved) and releases the object links; what the engine raises goes
  // to ApplicationHandleException.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  static const TPublishedProperties* PublishedProperties();

  // --- Properties ---
  const std::wstring& Caption() const noexcept { return FCaption; }
  // The nodes' combined check state; setting it goes to the nodes' SetCheckState.
  TCheckBoxState CheckBoxState() const;
  void SetCheckBoxState(TCheckBoxState value);
  bool Expanded() const noexcept { return FExpanded; }
  // The position in the owner's list; -1 without an owner.
  int Index() const;
  TKelpTreeListNodeList* Links() const noexcept { return FLinks.get(); }
  TKelpTreeListGroups* Owner() const noexcept { return FOwner; }
  int SortKey() const noexcept { return FSortKey; }
  void SetSortKey(int value) noexcept { FSortKey = value; }
  // The neighbours in the owner's list; null at the ends.
  TKelpTreeListGroup* NextSibling() const;
  TKelpTreeListGroup* PrevSibling() const;
  IKelpTreeList* GetTreeList() const;

  // --- Role interfaces ---
  TObject* STDMETHODCALLTYPE GetChild() override;
  TObject* STDMETHODCALLTYPE GetParent() override { return nullptr; }
  // Every node and every loaded child of its expanded nodes is selected (True when empty).
  bool STDMETHODCALLTYPE GetSelected() override;
  // Nothing for an empty group. With multiple selection, inside an update, every node and every
  // loaded descendant of its expanded nodes takes Value; otherwise only the first node does.
  void STDMETHODCALLTYPE SetSelected(bool value) override;
  bool STDMETHODCALLTYPE CanToggle() override { return true; }
  bool STDMETHODCALLTYPE GetExpanded() override { return FExpanded; }
  void STDMETHODCALLTYPE SetExpanded(bool value) override;  // reports 8
  bool STDMETHODCALLTYPE CanCheck() override { return true; }
  bool STDMETHODCALLTYPE GetChecked() override { return CheckBoxState() == cbChecked; }
  void STDMETHODCALLTYPE SetChecked(bool value) override { SetCheckBoxState(value ? cbChecked : cbUnchecked); }

private:
  std::wstring FCaption;
  TOwned<TKelpTreeListNodeList> FLinks;
  TKelpTreeListGroups* FOwner;
  bool FExpanded = true;
  int FSortKey = 0;
};

// The groups of one engine, owned, with the index of their captions (exact, case-sensitive).
class TKelpTreeListGroups : public TKelpObjectListOf<TKelpTreeListGroup> {
  PLATFORM_CLASS(TKelpTreeListGroups, TKelpObjectListOf<TKelpTreeListGroup>)
public:
  // TreeList is the engine; it outlives the list.
  explicit TKelpTreeListGroups(IKelpTreeList* treeList);

  IKelpTreeList* TreeList() const noexcept { return FTreeList; }

  // The group of that caption, made and appended when there is none.
  TKelpTreeListGroup* Add(const std::wstring& caption);
  // The group of that caption; False (and null) when there is none.
  bool TryGetGroup(const std::wstring& caption, TKelpTreeListGroup*& group) const;
  // Empties every group's nodes.
  void ClearLinks();
  // Moves Groups (each once, in their order) to Index, Index + 1, ... of the list as it stands
  // with them still in it; reports 0x1000. EInvalidArgument "The group has different owner" for
  // a group of another list, the list's "Argument out of range" for an Index outside 0..Count;
  // nothing is changed then.
  void Move(int index, const std::vector<TKelpTreeListGroup*>& groups);
  // Frees every group without nodes, from the last to the first.
  void RemoveEmpty();
  // Every group's Expanded, inside an update.
  void SetExpanded(bool value);
  // With the root's children loaded and at least two groups: the groups in the order of their
  // first nodes (empty groups last).
  void SortByNodeIndex();

  // --- Overridables ---
  virtual TKelpTreeListGroup* CreateGroup(const std::wstring& caption);
  // Each group's SortKey := its first node's SortIndex; INT32_MAX without nodes.
  virtual void UpdateSortKeys();

protected:
  // The caption index follows every group that joins or leaves (not while groups move).
  void Notify(TKelpTreeListGroup* const& item, TCollectionNotification action) override;
  void UpdateNotifyFlag() override { SetNotifyFlag(true); }

private:
  TOwned<TKelpDictionary<std::wstring, TKelpTreeListGroup*>> FIndex;
  int FMoveLock = 0;
  IKelpTreeList* FTreeList;
};
