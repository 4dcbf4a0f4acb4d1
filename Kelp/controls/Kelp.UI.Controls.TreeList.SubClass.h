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
#include "Kelp.UI.Controls.TreeList.Editing.h"
#include "Kelp.UI.Controls.TreeList.Options.h"
#include "Kelp.UI.Controls.TreeList.Sorter.h"
#include "Kelp.UI.Controls.TreeList.Style.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Kelp.UI.Controls.TreeList.ViewInfos.h"
#include "Kelp.UI.Menus.h"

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

  TKelpTreeListCustomDrawColumnBarEvent OnCustomDrawColumnBar;
  TKelpTreeListNodeCompareEvent OnCompare;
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

  // --- Operations ---
  // Null while the control is disabled or the column is hidden. A new focused column reports
  // 0x401, and 0x800 as well for a column.
  void SetFocusedColumn(TKelpTreeListColumn* column);
  // With OptionsBehavior.Editing, the editing controller's immediate start; nothing otherwise.
  void StartEditing(TKelpTreeListNode* node, TKelpTreeListColumn* column);
  // Object (a node or group, or null) becomes the focused object; a change reports 0x201.
  void SetFocusedObject(TObject* object);
  // Object's row comes into sight: a node's parents (and its top-level ancestor's group) expand,
  // then the content scrolls by Mode (0 just enough, 1 to the top, 2 centred), and just enough
  // horizontally for Column's header when a column is given. Nothing for null or a row that
  // does not show.
  void MakeVisible(TObject* object, int mode, TKelpTreeListColumn* column);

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
  // A TKelpTreeListViewInfo (descendants return one of its descendants).
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override;
  TKelpHitTestInfo* CreateHitTest() override;
  // A TKelpTreeListDragAndDropController.
  TKelpCompoundControlDragAndDropController* CreateDragAndDropController() override;

  // --- Overridables ---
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
  // Anything but a repaint closes the editor unapplied; a structure change drops empty groups;
  // re-sorting (0x40) or regrouping (0x80) sorts and adds 8; then the base.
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
  // Neither hovered, pressed, focused nor the drop target any more.
  void STDMETHODCALLTYPE ObjectRemoved(TObject* object) override;
  void STDMETHODCALLTYPE NodeChecked(TKelpTreeListNode* node) override {}
  void STDMETHODCALLTYPE GetNodeChildren(TKelpTreeListNode* node) override {}
  // The selection loses the node (0x100), it is neither hovered, pressed, focused nor the drop
  // target, a delayed edit of it goes, and it leaves its parent and group.
  void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) override;
  // Nothing can be selected while the engine is disabled; without multiple selection the others
  // are deselected first. Reports 0x101.
  void STDMETHODCALLTYPE NodeSetSelected(TKelpTreeListNode* node, bool& value) override;
  // 0x21, plus regrouping and re-sorting when the sorter groups or sorts by that column.
  void STDMETHODCALLTYPE ColumnValuesChanged(int columnIndex) override;

  // --- IKelpTreeListOptionsListener (BeginUpdate, EndUpdate and Changed above) ---
  void STDMETHODCALLTYPE FullRefresh() override { TKelpCompoundControlSubClass::FullRefresh(); }
  // Every loaded node of the root goes, and the root is asked for its children again.
  void STDMETHODCALLTYPE ReloadData() override;
  // Deselects the last selected node until none is left.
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
};
