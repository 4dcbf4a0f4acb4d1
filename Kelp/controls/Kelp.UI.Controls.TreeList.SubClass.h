#pragma once
// The engine of every tree list, TKelpTreeListSubClass: a compound-control engine that owns the
// data (the root node, the groups, the columns), the option groups, the styles and the view infos
// of TKelpTreeList.ViewInfos, and answers the data through IKelpTreeList and the options through
// IKelpTreeListOptionsListener.
//
// Lifecycle: New<T>(container) makes the columns, the editing controller, the option groups, the
// groups, the incremental search, the selection and the styles (through the factories, in that
// order), then the base's view infos, hit test and controller; the root node and the sorter
// appear on first use. Freeing closes the editor, frees the nodes first, while the engine still
// answers them, then the view infos, then the rest (the sorter after the columns). Main thread
// only.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.TreeList.Controllers.h"
#include "Kelp.UI.Controls.TreeList.Editing.h"
#include "Kelp.UI.Controls.TreeList.Options.h"
#include "Kelp.UI.Controls.TreeList.Sorter.h"
#include "Kelp.UI.Controls.TreeList.Style.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Kelp.UI.Controls.TreeList.ViewInfos.h"
#include "Kelp.UI.DropTarget.h"
#include "Kelp.UI.Menus.h"

// CanDelete (True when called) False keeps the selected nodes.
using TKelpTreeListCanDeleteSelectedEvent = TDelegate<void(TObject* sender, bool& canDelete)>;
// A header click; Handled (False when called) stops the sorting.
using TKelpTreeListColumnClickEvent = TDelegate<void(TObject* sender, int columnIndex, bool& handled)>;
// A drag-sorting drop on Node; Handled (False when called) stops the default move.
using TKelpTreeListDragSortingNodeDropEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode, bool& handled)>;
// Allow (True when called) False refuses Node as a drag-sorting target.
using TKelpTreeListDragSortingNodeOverEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode, bool& allow)>;
// An OLE drop on Target (null: the end of the list) with Mode.
using TKelpTreeListDropEvent = TDelegate<void(TObject* sender, TKelpDropTarget* data, TKelpDropAction action,
                                              TKelpTreeListNode* target, TKelpTreeListDropTargetInsertMode mode)>;
// An OLE drag from outside over the list; the handler may change the target, the mode and Allow.
using TKelpTreeListDropOverEvent =
    TDelegate<void(TObject* sender, TKelpDropTarget* data, TShiftState shift, TKelpTreeListNode*& target,
                   TKelpTreeListDropTargetInsertMode& mode, bool& allow)>;
using TKelpTreeListNodeEvent = TDelegate<void(TObject* sender, TKelpTreeListNode* node)>;
// NodeClass (the engine's proposal when called) makes the engine's nodes.
using TKelpTreeListGetNodeClassEvent = TDelegate<void(TObject* sender, TKelpTreeListNodeClass& nodeClass)>;

// Handled stops the default drawing of the whole header strip R.
using TKelpTreeListCustomDrawColumnBarEvent =
    TDelegate<void(TObject* sender, TCanvas* canvas, const RECT& rect, bool& handled)>;
// Result (0 when called) orders Node1 before Node2 when negative; replaces the column comparison.
// Called on pool threads when the engine sorts with several threads.
using TKelpTreeListNodeCompareEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node1, TKelpTreeListNode* node2, int& result)>;
// GroupName (empty when called) names Node's group; replaces the group-by columns.
using TKelpTreeListGetNodeGroupEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, std::wstring& groupName)>;
// The editor of Params' cell, or null; Handled (False when called) with null makes none.
using TKelpTreeListEditCreateEvent =
    TDelegate<TWinControl*(TObject* sender, const TKelpInplaceInfo& params, bool& handled)>;
// Value is what the editor holds; the handler may change what is stored.
using TKelpTreeListEditingEvent =
    TDelegate<void(TObject* sender, int columnIndex, int rowIndex, std::wstring& value)>;
using TKelpTreeListEditedEvent = TDelegate<void(TObject* sender, int columnIndex, int rowIndex)>;
using TKelpTreeListEditInitializeEvent =
    TDelegate<void(TObject* sender, const TKelpInplaceInfo& params, TWinControl* edit)>;
// Handled stops the default drawing of a node's cells (R is the row).
using TKelpTreeListCustomDrawNodeEvent =
    TDelegate<void(TObject* sender, TCanvas* canvas, const RECT& rect, TKelpTreeListNode* node, bool& handled)>;
// Handled stops the default drawing of one cell; the handler may change the record first.
using TKelpTreeListCustomDrawNodeCellEvent =
    TDelegate<void(TObject* sender, TCanvas* canvas, TKelpTreeListNodeCustomDrawData& data, bool& handled)>;
// Handled stops the default drawing of one cell's text.
using TKelpTreeListCustomDrawNodeCellValueEvent =
    TDelegate<void(TObject* sender, TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data, bool& handled)>;
// Accept (True when called) False hides the node and its children.
using TKelpTreeListFilterEvent = TDelegate<void(TObject* sender, TKelpTreeListNode* node, bool& accept)>;
// The last word on a row's background.
using TKelpTreeListGetNodeBackgroundEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, TAlphaColor& color)>;
using TKelpTreeListGetNodeCellDisplayTextEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, int valueIndex, std::wstring& text)>;
// The font styles and the alignment of one cell (Column null without columns).
using TKelpTreeListGetNodeCellStyleEvent =
    TDelegate<void(TObject* sender, TKelpTreeListNode* node, TKelpTreeListColumn* column, TFontStyles& fontStyles,
                   TAlignment& textAlignment)>;
// A row's height, without the grid line's pixel.
using TKelpTreeListGetNodeHeightEvent = TDelegate<void(TObject* sender, TKelpTreeListNode* node, int& height)>;

// What SelectObject does to an object's selection.
enum TKelpTreeListSelectMode : uint8_t { tlsoDeselect, tlsoSelect, tlsoToggle };

class TKelpTreeListSubClass : public TKelpCompoundControlSubClass,
                              public IKelpTreeList,
                              public IKelpTreeListOptionsListener {
  PLATFORM_CLASS(TKelpTreeListSubClass, TKelpCompoundControlSubClass)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpTreeListSubClass(IKelpCompoundControlSubClassContainer* container);
  ~TKelpTreeListSubClass() override;
  // The engine's own parts from the factories, then the base's.
  void AfterConstruction() override;
  // The nodes go while the engine answers them, then the base's parts, then the engine's own.
  void BeforeDestruction() override;
  // IKelpTreeList and IKelpTreeListOptionsListener, then the base's answer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  TKelpTreeListColumns* Columns() const noexcept { return FColumns.get(); }
  TKelpTreeListGroups* Groups() const noexcept { return FGroups.get(); }
  TKelpTreeListOptionsBehavior* OptionsBehavior() const noexcept { return FOptionsBehavior.get(); }
  TKelpTreeListOptionsCustomizing* OptionsCustomizing() const noexcept { return FOptionsCustomizing.get(); }
  TKelpTreeListOptionsSelection* OptionsSelection() const noexcept { return FOptionsSelection.get(); }
  TKelpTreeListOptionsView* OptionsView() const noexcept { return FOptionsView.get(); }
  // The selected nodes in selection order; the list does not own them.
  TKelpTreeListNodeList* Selection() const noexcept { return FSelection.get(); }
  TKelpTreeListEditingController* EditingController() const noexcept { return FEditingController.get(); }
  // Made on first use (CreateSorter).
  TKelpTreeListSorter* Sorter();
  // The sorter's lists.
  TKelpTreeListColumnList* GroupBy() { return Sorter()->GroupBy(); }
  TKelpTreeListSortByList* SortBy() { return Sorter()->SortBy(); }
  // The look of the list itself (the base's Style() is that of its scroll bars).
  TKelpStyleTreeList* TreeListStyle() const noexcept { return FTreeListStyle.get(); }
  TKelpStyleEdit* StyleInplaceEdit() const noexcept { return FStyleInplaceEdit.get(); }
  TKelpStyleEditButton* StyleInplaceEditButton() const noexcept { return FStyleInplaceEditButton.get(); }
  TKelpStylePopupMenu* StyleMenu() const noexcept { return FStyleMenu.get(); }
  TKelpTreeListColumn* FocusedColumn() const noexcept { return FFocusedColumn; }
  // The focused node or group; null for none.
  TObject* FocusedObject() const noexcept { return FFocusedObject; }
  // The focused node; for a focused group its first node; with nothing focused the first
  // selected node; else null.
  TKelpTreeListNode* FocusedNode() const;
  // The incremental search; its mode starts as OptionsBehavior.IncSearchMode.
  TKelpIncrementalSearch* IncSearch() const noexcept { return FIncSearch.get(); }
  // The collection index of the column OptionsBehavior.IncSearchColumnIndex names among the
  // visible headers; -1 when it names none.
  int IncSearchColumn() const;
  // The invisible root, made on first use: expanded and marked as having children.
  TKelpTreeListNode* RootNode();
  // The view infos and the hit test by their tree-list classes; null before they exist.
  TKelpTreeListViewInfo* TreeListViewInfo() const;
  TKelpTreeListContentViewInfo* ContentViewInfo() const;
  TKelpTreeListColumnBarViewInfo* ColumnBarViewInfo() const;
  TKelpTreeListHitTest* TreeListHitTest() const;
  TKelpTreeListDragAndDropController* TreeListDragAndDropController() const;

  // The events; an event that is not assigned leaves the default its Do operation names.
  TKelpTreeListCanDeleteSelectedEvent OnCanDeleteSelected;
  TKelpTreeListColumnClickEvent OnColumnClick;
  TKelpTreeListCustomDrawColumnBarEvent OnCustomDrawColumnBar;
  TKelpTreeListNodeCompareEvent OnCompare;
  TNotifyEvent OnDragSorting;
  TKelpTreeListDragSortingNodeDropEvent OnDragSortingNodeDrop;
  TKelpTreeListDragSortingNodeOverEvent OnDragSortingNodeOver;
  TKelpTreeListDropEvent OnDrop;
  TKelpTreeListDropOverEvent OnDropOver;
  TNotifyEvent OnFocusedColumnChanged;
  TNotifyEvent OnFocusedNodeChanged;
  TKelpTreeListNodeEvent OnGetNodeChildren;
  TKelpTreeListGetNodeClassEvent OnGetNodeClass;
  TNotifyEvent OnIncSearch;
  TKelpTreeListNodeEvent OnNodeChecked;
  TKelpTreeListNodeEvent OnNodeDblClicked;
  TKelpTreeListNodeEvent OnNodeDeleted;
  TNotifyEvent OnSelectionChanged;
  TNotifyEvent OnSortReset;
  TKelpTreeListEditCreateEvent OnEditCreate;
  TKelpTreeListEditedEvent OnEdited;
  TKelpTreeListEditingEvent OnEditing;
  TKelpTreeListEditInitializeEvent OnEditInitialize;
  TKeyEvent OnEditKeyDown;
  TKelpTreeListGetNodeGroupEvent OnGetNodeGroup;
  TNotifyEvent OnSorted;
  TNotifyEvent OnSorting;
  TKelpTreeListCustomDrawNodeEvent OnCustomDrawNode;
  TKelpTreeListCustomDrawNodeCellEvent OnCustomDrawNodeCell;
  TKelpTreeListCustomDrawNodeCellValueEvent OnCustomDrawNodeCellValue;
  TKelpTreeListFilterEvent OnFilter;
  TKelpTreeListGetNodeBackgroundEvent OnGetNodeBackground;
  TKelpTreeListGetNodeCellDisplayTextEvent OnGetNodeCellDisplayText;
  TKelpTreeListGetNodeCellStyleEvent OnGetNodeCellStyle;
  TKelpTreeListGetNodeHeightEvent OnGetNodeHeight;

  // The object Shift ranges start from; null for none.
  TObject* SelectionAnchor() const noexcept { return FSelectionAnchor; }
  void SetSelectionAnchor(TObject* value) noexcept { FSelectionAnchor = value; }
  // Made on first use (CreateColumnsCustomizationMenu).
  TKelpPopupMenu* ColumnsCustomizationMenu() const noexcept { return FColumnsCustomizationMenu.get(); }

  // --- Operations ---
  // Object (a node or group, or null) becomes the focused object: nothing for the root node or
  // while SetFocus runs; null while the engine is disabled. In one update: an incremental search
  // in search mode ends; with DropSelection the selection goes when more than one node is selected
  // or Object is another object; Object's groups and ancestors expand, Object is selected, the
  // focused column goes. Reports 1, plus 0x200 for a new object, 0x400 for a dropped column and
  // 0x800 with MakeVisible and an object.
  void SetFocus(TObject* object, bool dropSelection, bool makeVisible);
  // With nothing focused and at least one row, the first row's object is focused. Whether an
  // object was focused before.
  bool EnsureFocus();
  // Every row's object from From's row to To's (either order) takes SelectObject(Mode), the ends
  // as outside the range, after SelectNone with ClearFirst; then SetFocus(FocusObject, False,
  // MakeVisible). Nothing unless both have rows.
  void SelectRange(TObject* from, TObject* to, TObject* focusObject, bool makeVisible, bool clearFirst,
                   TKelpTreeListSelectMode mode);
  // The range from Anchor to Target focusing Target; Ctrl keeps the selection and gives the range
  // the anchor's own state, else the range is selected alone.
  void SelectRangeFromAnchor(TObject* anchor, TObject* target, TShiftState shift);
  // With MultiSelect, every visible row toggles; then the first selected node is focused (the
  // selection kept).
  void InvertSelection();
  // The focused object's check state is inverted when it can be checked; every selected node
  // takes its new state.
  void ToggleCheck();
  // Ascending for a column that does not sort, then descending, then none.
  void ToggleSort(TKelpTreeListColumn* column, bool reset);
  // EInvalidArgument "Column that you specified not owned by this TreeList." for a column of
  // another list. With Reset, or unless SortingMode is tlsmMulti, the other sort columns go first;
  // the column joins or leaves the sort-by list (OnSortReset when that empties it) and the rows
  // sort again at once.
  void SetSortDirection(TKelpTreeListColumn* column, TKelpTreeListSortDirection direction, bool reset);
  // The sort-by list empties (every direction none).
  void ResetSorting();
  // The selected nodes, all siblings of the focused node, move Delta places together; nothing
  // when one would leave the list or a selected node has another parent. OnDragSorting after a
  // move.
  void MoveSelected(int delta);
  // The viewport moves by the offset.
  void ScrollBy(int dx, int dy);
  // Count rows up or down.
  void ScrollByLines(int count, bool up);
  // Each caption from the top-level ancestor down to Node, each followed by "\"; empty for null
  // or the root.
  std::wstring GetPath(TKelpTreeListNode* node);
  // The node that Path names, its parts ended by "\" or "/", each the caption of a child (loaded
  // on demand) of the node before, from the root. With Exact a path that does not lead to its end
  // gives null; otherwise the deepest node reached (null when none).
  TKelpTreeListNode* FindByPath(const std::wstring& path, bool ignoreCase, bool exact);
  // Null while the control is disabled or the column is hidden. A new focused column reports
  // 0x401, and 0x800 as well for a column.
  void SetFocusedColumn(TKelpTreeListColumn* column);
  // With OptionsBehavior.Editing, the editing controller's immediate start; nothing otherwise.
  void StartEditing(TKelpTreeListNode* node, TKelpTreeListColumn* column);
  // SetFocus(Object, True, True) when Object is not the focused object already.
  void SetFocusedObject(TObject* object);
  // Object's row comes into sight: a node's parents (and its top-level ancestor's group) expand,
  // then the content scrolls by Mode (0 just enough, 1 to the top, 2 centred), and just enough
  // horizontally for Column's header when a column is given. Nothing for null or a row that
  // does not show.
  void MakeVisible(TObject* object, int mode, TKelpTreeListColumn* column);
  // The incremental search's callbacks.
  void IncSearchLookup(TObject* sender, bool& found);
  void IncSearchChanged(TObject* sender);

  // --- Factories ---
  virtual TKelpTreeListColumns* CreateColumns();
  virtual TKelpTreeListEditingController* CreateEditingController();
  virtual TKelpTreeListGroups* CreateGroups();
  // The editor of Info's cell: OnEditCreate's, else (unless it handled the request) a TKelpEdit
  // made in place from Info with the engine's in-place styles; then OnEditInitialize. Null for
  // none. The editor belongs to Info's owner control.
  virtual TWinControl* CreateInplaceEdit(const TKelpInplaceInfo& info);
  virtual TKelpTreeListOptionsBehavior* CreateOptionsBehavior();
  virtual TKelpTreeListOptionsCustomizing* CreateOptionsCustomizing();
  virtual TKelpTreeListOptionsSelection* CreateOptionsSelection();
  virtual TKelpTreeListOptionsView* CreateOptionsView();
  virtual TKelpTreeListSorter* CreateSorter();
  virtual TKelpStyleTreeList* CreateTreeListStyle();
  // The menu of the column header's context menu (made once, styled by StyleMenu), filled anew
  // with one item per column.
  virtual TKelpPopupMenu* CreateColumnsCustomizationMenu();
  // A TKelpTreeListViewInfo (descendants return one of its descendants).
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override;
  TKelpHitTestInfo* CreateHitTest() override;
  // A TKelpTreeListDragAndDropController.
  TKelpCompoundControlDragAndDropController* CreateDragAndDropController() override;

  // --- Overridables ---
  // A node's value 0.
  virtual std::wstring GetCaption(TKelpTreeListNode* node);
  // OnCanDeleteSelected's answer; True when it is not assigned.
  virtual bool DoCanDeleteSelected();
  // OnColumnClick's Handled; False when it is not assigned.
  virtual bool DoColumnClick(int columnIndex);
  // The selected nodes whose parent is the root or not selected go (their children with them),
  // from the last to the first; the selection empties. Reports 0x100.
  virtual void DoDeleteSelected();
  virtual void DoDragSorting();
  // OnDragSortingNodeDrop's Handled; False when it is not assigned.
  virtual bool DoDragSortingNodeDrop(TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode);
  // OnDragSortingNodeOver's Allow; True when it is not assigned.
  virtual bool DoDragSortingNodeOver(TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode);
  virtual void DoDrop(TKelpDropTarget* data, TKelpDropAction action, TKelpTreeListNode* target,
                      TKelpTreeListDropTargetInsertMode mode);
  // OnDropOver's Allow (True when called); the handler may change Target and Mode.
  virtual bool DoDropOver(TKelpDropTarget* data, TShiftState shift, TKelpTreeListNode*& target,
                          TKelpTreeListDropTargetInsertMode& mode);
  virtual void DoFocusedColumnChanged();
  virtual void DoFocusedNodeChanged();
  // Loads Node's children (OnGetNodeChildren).
  virtual void DoGetNodeChildren(TKelpTreeListNode* node);
  // NodeClass starts as the proposal; OnGetNodeClass may change it.
  virtual void DoGetNodeClass(TKelpTreeListNodeClass& nodeClass);
  virtual void DoNodeChecked(TKelpTreeListNode* node);
  // OnNodeDblClicked; False (the default expand toggle) when it is not assigned.
  virtual bool DoNodeDblClicked(TKelpTreeListNode* node);
  virtual void DoSelectionChanged();
  virtual void DoSortReset();
  // OnCustomDrawColumnBar's answer; False when it is not assigned.
  virtual bool DoCustomDrawColumnBar(TCanvas* canvas, const RECT& rect);
  // The events of the same names, when assigned.
  virtual void DoSorting();
  virtual void DoSorted();
  // OnEditCreate's editor; null (Handled False) when it is not assigned.
  virtual TWinControl* DoEditCreate(const TKelpInplaceInfo& info, bool& handled);
  virtual void DoEdited(int columnIndex, int rowIndex);
  virtual void DoEditing(int columnIndex, int rowIndex, std::wstring& value);
  virtual void DoEditInitialize(const TKelpInplaceInfo& info, TWinControl* edit);
  virtual void DoEditKeyDown(WORD& key, TShiftState shift);
  // The answers of the row events; False (the height, text and style unchanged) when the event
  // is not assigned.
  virtual bool DoCustomDrawNode(TCanvas* canvas, const RECT& rect, TKelpTreeListNode* node);
  virtual bool DoCustomDrawNodeCell(TCanvas* canvas, TKelpTreeListNodeCustomDrawData& data);
  virtual bool DoCustomDrawNodeCellValue(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data);
  virtual void DoGetNodeCellDisplayText(TKelpTreeListNode* node, int valueIndex, std::wstring& text);
  // Alignment := the column's TextAlign (left without a column); OnGetNodeCellStyle may change it
  // and the font styles, which start as the canvas font's; the canvas font takes those styles.
  virtual void DoGetNodeCellStyle(TCanvas* canvas, TKelpTreeListNode* node, TKelpTreeListColumn* column,
                                  TAlignment& alignment);
  virtual void DoGetNodeHeight(TKelpTreeListNode* node, int& height);
  // CreateColumnsCustomizationMenu's menu pops up at P (client coordinates).
  virtual void ShowColumnsCustomizationMenu(POINT p);
  // The object a navigation key (VK_PRIOR, VK_NEXT, VK_END, VK_HOME, VK_UP, VK_DOWN) goes to from
  // Object, over the objects that can take the focus; Object itself when none lies that way; null
  // when Object has no row.
  virtual TObject* GetNextObject(TObject* object, WORD key);
  // A click on a header, a group or a node (the hit test holds what lies under the cursor).
  virtual void ProcessColumnClick(TShiftState shift, TKelpTreeListColumn* column);
  virtual void ProcessGroupClick(TShiftState shift, TKelpTreeListGroup* group);
  virtual void ProcessNodeClick(TShiftState shift, TKelpTreeListNode* node);
  // Focus, the groups emptied, the selection (0x100 when there was one), the visible nodes and
  // the root's children go, under the wait cursor.
  virtual void Clear();
  // The selected nodes go when OnCanDeleteSelected allows it (DoDeleteSelected), under the wait
  // cursor.
  virtual void DeleteSelected();
  // ColumnsData under the key Prefix + ".ColumnsData" of Section. Errors of the INI file
  // propagate.
  virtual void ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix);
  virtual void ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix);
  // FindByPath(Path, ignoring case, not exact) becomes the focused object: a path that only
  // partly exists focuses its deepest existing node.
  virtual void SetFocusedPath(const std::wstring& path);
  // With visible nodes, every one is selected, the focused object kept (else the first node).
  virtual void SelectAll();
  // Object's selection by Mode; a group strictly inside a range is skipped.
  virtual void SelectObject(TObject* object, TKelpTreeListSelectMode mode, bool isInsideRange);
  // The selection a press on the hit object makes.
  virtual void ProcessSelectionOnMouseDown(TMouseButton button, TShiftState shift);
  // A row's colours. Background: RowColor2 when Odd, else RowColor1; text: RowColorText, or
  // RowColorDisabledText while the engine or its host is disabled. With a node: a selected one
  // takes RowColorSelected and RowColorSelectedText while the control has the focus (and, when it
  // is the focused object, RowColorFocused, unless a cell is focused, and RowColorFocusedText),
  // else also the inactive ones over them; the hovered node with HotTrack takes the valid hovered
  // colours; OnGetNodeBackground has the last word. A Default colour leaves the one before.
  virtual void GetNodeColors(bool odd, TAlphaColor& background, TColor& textColor, TKelpTreeListNode* node);
  // The canvas's objects taken out of its DC, a clear brush, and the font: the control's (the
  // platform's default font when the host has none) for a FontIndex below 0, else the style's font of that index (0 column header, 1 group header),
  // at 2/3 of its height when Small. The brush stays clear, so that text leaves what lies
  // behind it.
  virtual void PrepareCanvas(TCanvas* canvas, int fontIndex, bool small);
  // The styles take the DPI before the base.
  void SetTargetDPI(int value) override;
  // The base, then the columns' captions.
  void Localize(const std::wstring& section) override;
  void ScrollHorizontally(int scrollCode) override;
  void ScrollVertically(int scrollCode) override;
  // An editor that is open applies its value when the control loses the focus.
  void FocusChanged() override;

  // --- Input ---
  void ProcessMouseDown(TMouseButton button, TShiftState shift) override;
  void ProcessMouseUp(TMouseButton button, TShiftState shift) override;
  void ProcessMouseClick(TShiftState shift) override;
  void ProcessContextPopup(bool& handled) override;
  void ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) override;
  // The pan gesture scrolls by the finger's moves.
  void ProcessGesture(const TGestureEventInfo& eventInfo, bool& handled) override;
  void ProcessKeyDown(WORD& key, TShiftState shift) override;
  void ProcessKeyPress(wchar_t& key) override;
  void ProcessKeyUp(WORD& key, TShiftState shift) override;
  // Escape while an editor is open or a search runs.
  bool WantSpecialKey(WORD key, TShiftState shift) override;

  // In this order: anything but a repaint closes the editor unapplied; a repaint while disabled
  // drops the selection; a structure change drops empty groups; a hand-made order (0x1000,
  // 0x2000) clears the sort columns; re-sorting or regrouping sorts; the group-focus setting drops
  // the focus; the search setting cancels the search; the base; the focus moves to the nearest
  // object with a row; the focused object comes into sight (0x800); the columns with AutoBestFit
  // fit; OnSelectionChanged, OnFocusedNodeChanged, OnFocusedColumnChanged; a new sorting mode
  // clears the sort columns and sorts at once.
  void ProcessChanges(TKelpCompoundControlChanges changes) override;

  // --- IKelpTreeList ---
  void STDMETHODCALLTYPE BeginLongOperation() override { TKelpCompoundControlSubClass::BeginLongOperation(); }
  void STDMETHODCALLTYPE EndLongOperation() override { TKelpCompoundControlSubClass::EndLongOperation(); }
  void STDMETHODCALLTYPE BeginUpdate() override { TKelpCompoundControlSubClass::BeginUpdate(); }
  void STDMETHODCALLTYPE EndUpdate() override { TKelpCompoundControlSubClass::EndUpdate(); }
  void STDMETHODCALLTYPE Changed(TKelpCompoundControlChanges changes) override {
    TKelpCompoundControlSubClass::Changed(changes);
  }
  bool STDMETHODCALLTYPE ColumnsCanCustomizeOrder() override;
  bool STDMETHODCALLTYPE ColumnsCanCustomizeVisibility() override;
  // The header's MeasureBestFitWidth at 96 DPI; the column's Width when it shows no header.
  int STDMETHODCALLTYPE CalculateBestFit(TKelpTreeListColumn* column) override;
  // A new detached node; a TKelpTreeListStringNode here (the factory of the engine's nodes).
  TKelpTreeListNode* STDMETHODCALLTYPE CreateNode() override;
  // The content's visible nodes (an empty list before the content exists).
  TKelpTreeListNodeList* STDMETHODCALLTYPE GetAbsoluteVisibleNodes() override;
  bool STDMETHODCALLTYPE GetAutoCheckChildren() override;
  bool STDMETHODCALLTYPE GetAutoCheckParents() override;
  // Null while the engine is being destroyed without a sorter.
  TKelpTreeListColumnList* STDMETHODCALLTYPE GetGroupByList() override;
  TObject* STDMETHODCALLTYPE GetObject() override { return this; }
  TKelpTreeListNode* STDMETHODCALLTYPE GetRootNode() override { return RootNode(); }
  TKelpTreeListColumnList* STDMETHODCALLTYPE GetSortByList() override;
  bool STDMETHODCALLTYPE IsMultiSelectMode() override;
  // The interface of the row that shows Object; E_NOINTERFACE when it has none.
  HRESULT STDMETHODCALLTYPE QueryChildInterface(TObject* object, REFIID iid, void** obj) override;
  // Neither hovered, pressed, focused (object or column), waiting for a delayed edit nor the drop
  // target any more; a drag ends unless a drop is processed.
  void STDMETHODCALLTYPE ObjectRemoved(TObject* object) override;
  void STDMETHODCALLTYPE NodeChecked(TKelpTreeListNode* node) override { DoNodeChecked(node); }
  void STDMETHODCALLTYPE GetNodeChildren(TKelpTreeListNode* node) override { DoGetNodeChildren(node); }
  // The selection loses the node (0x100), it is neither hovered, pressed nor the drop target, a
  // delayed edit of it goes; when focused, the focus goes to its next sibling, else the previous,
  // else its parent link (none for the root; none while the engine goes); it leaves its parent
  // and group; OnNodeDeleted.
  void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) override;
  // Nothing can be selected while the engine is disabled; without multiple selection the others
  // are deselected first. Reports 0x101.
  void STDMETHODCALLTYPE NodeSetSelected(TKelpTreeListNode* node, bool& value) override;
  // 0x21, plus regrouping and re-sorting when the sorter groups or sorts by that column.
  void STDMETHODCALLTYPE ColumnValuesChanged(int columnIndex) override;

  // --- IKelpTreeListOptionsListener (BeginUpdate, EndUpdate and Changed above) ---
  void STDMETHODCALLTYPE FullRefresh() override { TKelpCompoundControlSubClass::FullRefresh(); }
  // The focused path is kept over a Clear and the root's new children (OnGetNodeChildren).
  void STDMETHODCALLTYPE ReloadData() override;
  // Deselects the last selected node until none is left, then nothing is focused.
  void STDMETHODCALLTYPE SelectNone() override;

private:
  TOwned<TKelpTreeListColumns> FColumns;
  TOwned<TKelpTreeListEditingController> FEditingController;
  TOwned<TKelpTreeListOptionsBehavior> FOptionsBehavior;
  TOwned<TKelpTreeListOptionsCustomizing> FOptionsCustomizing;
  TOwned<TKelpTreeListOptionsSelection> FOptionsSelection;
  TOwned<TKelpTreeListOptionsView> FOptionsView;
  TOwned<TKelpTreeListGroups> FGroups;
  TOwned<TKelpTreeListNodeList> FSelection;
  TOwned<TKelpStyleEdit> FStyleInplaceEdit;
  TOwned<TKelpStyleEditButton> FStyleInplaceEditButton;
  TOwned<TKelpStyleTreeList> FTreeListStyle;
  TOwned<TKelpStylePopupMenu> FStyleMenu;
  TOwned<TKelpTreeListNode> FRootNode;
  TOwned<TKelpTreeListSorter> FSorter;
  TOwned<TKelpTreeListNodeList> FNoVisibleNodes;
  TKelpTreeListColumn* FFocusedColumn = nullptr;
  TObject* FFocusedObject = nullptr;
  TOwned<TKelpIncrementalSearch> FIncSearch;
  TOwned<TKelpPopupMenu> FColumnsCustomizationMenu;
  TKelpTreeListNodeClass FNodeClass = nullptr;
  TObject* FSelectionAnchor = nullptr;
  POINT FPanLastPoint{};
  bool FFocusing = false;
  bool FWasSelectedOnMouseDown = false;

  // Object, or its nearest ancestor (through the node links) that has a row; null for none.
  TObject* NearestObjectWithRow(TObject* object) const;
  void ValidateFocus();
  void ApplyAutoBestFit();
  void ExpandParentsOf(TObject* object);
  void SortAtOnce();
  void ColumnMenuItemClick(TObject* sender);
  bool NavigationKey(WORD& key, TShiftState shift);
  bool MoveSelectedByKey(WORD key);
  void HorizontalKey(WORD& key, TShiftState shift);
  void FocusWithShift(TObject* object, TShiftState shift);
  bool CanFocusObject(TObject* object, bool firstHomeStep) const;
};
