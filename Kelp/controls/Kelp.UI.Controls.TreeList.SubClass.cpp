/*
 * Runs a tree list: it owns the columns, groups, nodes, sorter, editing controller, incremental
 * search and styles, and turns mouse and key input into focus, selection, sorting, moving and
 * editing. Methods alter the state inside kpUpdating and report flags through Changed;
 * ProcessChanges then sorts, lets the base process the rest, repairs the focus and raises the
 * events, in that order. Focused object, focused column, selection and anchor are plain pointers
 * into the tree, so ObjectRemoved and NodeRemoving must drop them before an object goes.
 */
#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Strings.h"

#include <algorithm>
#include <vector>

namespace {

// Change runs in one update of the engine under the wait cursor; both end also when it raises.
template <class TChange>
void RunLongUpdate(TKelpTreeListSubClass& engine, TChange&& change) {
  // The wait cursor encloses the update, so it also covers the changes that are processed when the
  // update ends.
  kpInLongOperation(engine, [&] { kpUpdating(engine, change); });
}

}  // namespace

TKelpTreeListSubClass::TKelpTreeListSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpCompoundControlSubClass(container) {}

TKelpTreeListSubClass::~TKelpTreeListSubClass() = default;

// The parts are made here and not in the constructor, where a virtual factory would not yet reach
// the override of a descendant. Anything that needs a part can run only after this method.
void TKelpTreeListSubClass::AfterConstruction() {
  // Made first: GetAbsoluteVisibleNodes hands out this empty list as long as there is no content
  // view info.
  FNoVisibleNodes = MakeOwned<TKelpTreeListNodeList>();
  FColumns.reset(CreateColumns());
  FEditingController.reset(CreateEditingController());
  FOptionsBehavior.reset(CreateOptionsBehavior());
  FOptionsCustomizing.reset(CreateOptionsCustomizing());
  FOptionsSelection.reset(CreateOptionsSelection());
  FOptionsView.reset(CreateOptionsView());
  FGroups.reset(CreateGroups());
  FIncSearch = MakeOwned<TKelpIncrementalSearch>();
  // Reads the behaviour options, which must therefore exist already.
  FIncSearch->SetMode(FOptionsBehavior->IncSearchMode());
  FIncSearch->OnLookup = TKelpIncrementalSearchLookupEvent::Bind<&TKelpTreeListSubClass::IncSearchLookup>(this);
  FIncSearch->OnChange = TNotifyEvent::Bind<&TKelpTreeListSubClass::IncSearchChanged>(this);
  FSelection = MakeOwned<TKelpTreeListNodeList>();
  FStyleInplaceEdit = MakeOwned<TKelpStyleEdit>(this);
  FStyleInplaceEditButton = MakeOwned<TKelpStyleEditButton>(this);
  FTreeListStyle.reset(CreateTreeListStyle());
  FStyleMenu = MakeOwned<TKelpStylePopupMenu>(this);
  // Called last, so that whatever the base does finds all parts made above.
  inherited::AfterConstruction();
}

void TKelpTreeListSubClass::BeforeDestruction() {
  // Marked first: what the nodes report on their way out must not be processed, and an editor
  // that closes now is freed at once.
  Destroying();
  // An exception is reported and not passed on here and below, since the remaining steps must run
  // or the parts would be left half released.
  try {
    FEditingController->Close();
  } catch (...) {
    kpReportException(std::current_exception());
  }
  try {
    Clear();
  } catch (...) {
    kpReportException(std::current_exception());
  }
  // Editors closed before wait for a queued free; the controller frees them itself.
  TKelpMainThread::RemoveQueuedEvents(this);
  FSelection->Clear();
  // The nodes go while the groups, the selection list and the editing controller still exist:
  // NodeRemoving uses all three without testing them for null.
  FRootNode.reset();
  FGroups.reset();
  inherited::BeforeDestruction();
  // The columns go before the sorter, so that its lists can still be asked for while they leave.
  // Once the sorter is gone too, GetGroupByList and GetSortByList answer null.
  FColumns.reset();
  FSorter.reset();
  FEditingController.reset();
  FStyleMenu.reset();
  FTreeListStyle.reset();
  FStyleInplaceEditButton.reset();
  FStyleInplaceEdit.reset();
  FOptionsView.reset();
  FOptionsSelection.reset();
  FOptionsCustomizing.reset();
  FOptionsBehavior.reset();
  FIncSearch.reset();
  FColumnsCustomizationMenu.reset();
}

// The two interfaces of this class are tried first; any other ID is left to the base.
HRESULT STDMETHODCALLTYPE TKelpTreeListSubClass::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpTreeList, IKelpTreeListOptionsListener>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// ---- Factories

TKelpTreeListColumns* TKelpTreeListSubClass::CreateColumns() { return New<TKelpTreeListColumns>(this); }

TKelpTreeListEditingController* TKelpTreeListSubClass::CreateEditingController() {
  return New<TKelpTreeListEditingController>(this);
}

TKelpTreeListSorter* TKelpTreeListSubClass::CreateSorter() { return New<TKelpTreeListSorter>(this); }

// A handler has three ways to answer: its own editor is used; no editor but Handled means that
// none is made and the result is null; neither gives the default edit. An editor from either
// source passes through DoEditInitialize.
TWinControl* TKelpTreeListSubClass::CreateInplaceEdit(const TKelpInplaceInfo& info) {
  bool handled = false;
  TWinControl* edit = DoEditCreate(info, handled);
  if (edit == nullptr && !handled) {
    TKelpEdit* defaultEdit = New<TKelpEdit>(info);
    // The default edit uses the engine's styles, so they must outlive it; BeforeDestruction
    // releases them after the editing controller.
    defaultEdit->SetStyle(FStyleInplaceEdit.get());
    defaultEdit->SetStyleButton(FStyleInplaceEditButton.get());
    edit = defaultEdit;
  }
  if (edit != nullptr)
    DoEditInitialize(info, edit);
  return edit;
}

TKelpTreeListGroups* TKelpTreeListSubClass::CreateGroups() { return New<TKelpTreeListGroups>(this); }

TKelpTreeListNode* STDMETHODCALLTYPE TKelpTreeListSubClass::CreateNode() {
  // The class is asked for once and kept, so OnGetNodeClass decides for the first node created and
  // for those after it alike. The root comes from here as well.
  if (FNodeClass == nullptr) {
    TKelpTreeListNodeClass nodeClass = &kpNewTreeListNode<TKelpTreeListStringNode>;
    DoGetNodeClass(nodeClass);
    // A handler may set the class to null; string nodes are used then.
    FNodeClass = nodeClass != nullptr ? nodeClass : &kpNewTreeListNode<TKelpTreeListStringNode>;
  }
  return FNodeClass(this);
}

TKelpTreeListOptionsBehavior* TKelpTreeListSubClass::CreateOptionsBehavior() {
  return New<TKelpTreeListOptionsBehavior>(this);
}

TKelpTreeListOptionsCustomizing* TKelpTreeListSubClass::CreateOptionsCustomizing() {
  return New<TKelpTreeListOptionsCustomizing>(this);
}

TKelpTreeListOptionsSelection* TKelpTreeListSubClass::CreateOptionsSelection() {
  return New<TKelpTreeListOptionsSelection>(this);
}

TKelpTreeListOptionsView* TKelpTreeListSubClass::CreateOptionsView() { return New<TKelpTreeListOptionsView>(this); }

TKelpStyleTreeList* TKelpTreeListSubClass::CreateTreeListStyle() { return New<TKelpStyleTreeList>(this); }

TKelpCompoundControlCustomViewInfo* TKelpTreeListSubClass::CreateViewInfo() { return New<TKelpTreeListViewInfo>(this); }

TKelpHitTestInfo* TKelpTreeListSubClass::CreateHitTest() { return New<TKelpTreeListHitTest>(this); }

TKelpCompoundControlDragAndDropController* TKelpTreeListSubClass::CreateDragAndDropController() {
  return New<TKelpTreeListDragAndDropController>(this);
}

// ---- Parts

TKelpTreeListNode* TKelpTreeListSubClass::RootNode() {
  // Made on first use, through CreateNode like any other node. It stands for the whole tree and is
  // never focused: SetFocus ignores it, and paths leave it out.
  if (FRootNode == nullptr) {
    FRootNode.reset(CreateNode());
    FRootNode->SetExpanded(true);
    // Marks the children as not loaded yet. While the flag stands, the sorter's Sort returns
    // without doing anything.
    FRootNode->SetHasChildrenFlag(true);
  }
  return FRootNode.get();
}

// Makes the sorter when there is none, so code that may run during destruction has to check first,
// as GetSortByList and ColumnValuesChanged do.
TKelpTreeListSorter* TKelpTreeListSubClass::Sorter() {
  if (FSorter == nullptr)
    FSorter.reset(CreateSorter());
  return FSorter.get();
}

TKelpTreeListViewInfo* TKelpTreeListSubClass::TreeListViewInfo() const {
  // Holds because CreateViewInfo makes this class; an override must return it or a descendant. The
  // casts of the hit test and the drag-and-drop controller below rest on their factories in the
  // same way.
  return static_cast<TKelpTreeListViewInfo*>(ViewInfo());
}

TKelpTreeListContentViewInfo* TKelpTreeListSubClass::ContentViewInfo() const {
  TKelpTreeListViewInfo* viewInfo = TreeListViewInfo();
  // Null as long as there is no view info, so callers test the result before they measure, scroll
  // or look up rows.
  return viewInfo != nullptr ? viewInfo->Content() : nullptr;
}

TKelpTreeListColumnBarViewInfo* TKelpTreeListSubClass::ColumnBarViewInfo() const {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  return content != nullptr ? content->ColumnBarViewInfo() : nullptr;
}

TKelpTreeListHitTest* TKelpTreeListSubClass::TreeListHitTest() const {
  return static_cast<TKelpTreeListHitTest*>(HitTest());
}

TKelpTreeListDragAndDropController* TKelpTreeListSubClass::TreeListDragAndDropController() const {
  return static_cast<TKelpTreeListDragAndDropController*>(DragAndDropController());
}

// Translates the option, a position among the headers of the column bar, into the column's index
// in the collection. With headers showing the columns 2, 0, 1, option 0 gives 2. Without a bar or
// outside its headers the answer is -1, which switches the lookup off.
int TKelpTreeListSubClass::IncSearchColumn() const {
  TKelpTreeListColumnBarViewInfo* columnBar = ColumnBarViewInfo();
  const int index = FOptionsBehavior->IncSearchColumnIndex();
  if (columnBar == nullptr || index < 0 || index >= columnBar->HeaderCount())
    return -1;
  TKelpTreeListColumn* column = columnBar->Headers(index)->Column();
  return column != nullptr ? column->Index() : -1;
}

// ---- Operations

void TKelpTreeListSubClass::SetFocusedColumn(TKelpTreeListColumn* column) {
  // A hidden column, or any column of a disabled control, counts as none, so the focus is then
  // cleared.
  if (!Enabled() || (column != nullptr && !column->Visible()))
    column = nullptr;
  if (column == FFocusedColumn)
    return;
  kpUpdating(*this, [&] {
    FFocusedColumn = column;
    // The event and the scrolling wait for ProcessChanges; clearing the column reports the change
    // but does not scroll.
    Changed(tlcnFocusedColumn | cccnContent | (column != nullptr ? tlcnMakeVisible : 0));
  });
}

// The last argument asks for a delayed start, which only ProcessMouseUp does. Without the Editing
// option the call does nothing.
void TKelpTreeListSubClass::StartEditing(TKelpTreeListNode* node, TKelpTreeListColumn* column) {
  if (FOptionsBehavior->Editing())
    FEditingController->StartEditing(node, column, false);
}

void TKelpTreeListSubClass::DoSorting() {
  if (OnSorting)
    OnSorting(this);
}

void TKelpTreeListSubClass::DoSorted() {
  if (OnSorted)
    OnSorted(this);
}

// Handled starts as false, so CreateInplaceEdit falls back on the default edit when no handler is
// assigned.
TWinControl* TKelpTreeListSubClass::DoEditCreate(const TKelpInplaceInfo& info, bool& handled) {
  handled = false;
  return OnEditCreate ? OnEditCreate(this, info, handled) : nullptr;
}

void TKelpTreeListSubClass::DoEdited(int columnIndex, int rowIndex) {
  if (OnEdited)
    OnEdited(this, columnIndex, rowIndex);
}

void TKelpTreeListSubClass::DoEditing(int columnIndex, int rowIndex, std::wstring& value) {
  if (OnEditing)
    OnEditing(this, columnIndex, rowIndex, value);
}

void TKelpTreeListSubClass::DoEditInitialize(const TKelpInplaceInfo& info, TWinControl* edit) {
  if (OnEditInitialize)
    OnEditInitialize(this, info, edit);
}

void TKelpTreeListSubClass::DoEditKeyDown(WORD& key, TShiftState shift) {
  if (OnEditKeyDown)
    OnEditKeyDown(this, key, shift);
}


// Finds a node to act on even when the focus is elsewhere: a focused group stands for its first
// node, and with no focus at all the first selected node is taken. Null for an empty group or an
// empty selection, so callers must test it.
TKelpTreeListNode* TKelpTreeListSubClass::FocusedNode() const {
  if (auto* node = kpDynamicCast<TKelpTreeListNode>(FFocusedObject))
    return node;
  if (auto* group = kpDynamicCast<TKelpTreeListGroup>(FFocusedObject))
    return group->Links()->Count() > 0 ? group->Links()->First() : nullptr;
  return FFocusedObject == nullptr && FSelection->Count() > 0 ? FSelection->First() : nullptr;
}

void TKelpTreeListSubClass::MakeVisible(TObject* object, int mode, TKelpTreeListColumn* column) {
  if (object == nullptr)
    return;
  // This update closes before the distance is calculated, so that, with no outer update open, rows
  // brought in by the expansion are already known to the content.
  kpUpdating(*this, [&] { ExpandParentsOf(object); });
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  if (content == nullptr)
    return;
  TKelpTreeListColumnBarViewInfo* bar = ColumnBarViewInfo();
  // No column, or one without a header, is passed on as null.
  TKelpTreeListColumnViewInfo* header = column != nullptr && bar != nullptr ? bar->FindHeader(column) : nullptr;
  const POINT delta = content->CalculateMakeVisibleDelta(object, mode, header);
  ScrollBy(delta.x, delta.y);
}

// The answer is false without a handler, as in the three custom-draw methods that follow; a
// handler sets it to say that it did the drawing.
bool TKelpTreeListSubClass::DoCustomDrawColumnBar(TCanvas* canvas, const RECT& rect) {
  bool handled = false;
  if (OnCustomDrawColumnBar)
    OnCustomDrawColumnBar(this, canvas, rect, handled);
  return handled;
}

bool TKelpTreeListSubClass::DoCustomDrawNode(TCanvas* canvas, const RECT& rect, TKelpTreeListNode* node) {
  bool handled = false;
  if (OnCustomDrawNode)
    OnCustomDrawNode(this, canvas, rect, node, handled);
  return handled;
}

bool TKelpTreeListSubClass::DoCustomDrawNodeCell(TCanvas* canvas, TKelpTreeListNodeCustomDrawData& data) {
  bool handled = false;
  if (OnCustomDrawNodeCell)
    OnCustomDrawNodeCell(this, canvas, data, handled);
  return handled;
}

bool TKelpTreeListSubClass::DoCustomDrawNodeCellValue(TCanvas* canvas, const TKelpTreeListNodeCustomDrawData& data) {
  bool handled = false;
  if (OnCustomDrawNodeCellValue)
    OnCustomDrawNodeCellValue(this, canvas, data, handled);
  return handled;
}

void TKelpTreeListSubClass::DoGetNodeCellDisplayText(TKelpTreeListNode* node, int valueIndex, std::wstring& text) {
  if (OnGetNodeCellDisplayText)
    OnGetNodeCellDisplayText(this, node, valueIndex, text);
}

void TKelpTreeListSubClass::DoGetNodeCellStyle(TCanvas* canvas, TKelpTreeListNode* node, TKelpTreeListColumn* column,
                                               TAlignment& alignment) {
  // The column's alignment is the starting value, which the handler may replace. Without a column
  // the text is aligned left.
  alignment = column != nullptr ? column->TextAlign() : taLeftJustify;
  if (!OnGetNodeCellStyle)
    return;
  // The handler edits a copy, which must be written back to the canvas. With no handler the font
  // is not touched at all.
  TFontStyles styles = canvas->Font()->Style();
  OnGetNodeCellStyle(this, node, column, styles, alignment);
  canvas->Font()->SetStyle(styles);
}

void TKelpTreeListSubClass::DoGetNodeHeight(TKelpTreeListNode* node, int& height) {
  if (OnGetNodeHeight)
    OnGetNodeHeight(this, node, height);
}

namespace {

// Applying a colour: Default keeps the one before.
void ApplyColor(TAlphaColor& target, const TKelpResourceColor* resource) {
  target = kpResolveAlphaColor(resource->GetValue(), target);
}

void ApplyColor(TColor& target, const TKelpResourceColor* resource) {
  target = kpResolveColor(resource->GetAsColor(), target);
}

}  // namespace

// Colours are laid on in layers, each over the one before: row stripe, selection, focus or
// inactive look, hover, and last the handler, which can change the background only. A resource
// left at Default lets the layer below show through.
void TKelpTreeListSubClass::GetNodeColors(bool odd, TAlphaColor& background, TColor& textColor,
                                          TKelpTreeListNode* node) {
  TKelpStyleTreeList* style = FTreeListStyle.get();
  background = (odd ? style->RowColor2() : style->RowColor1())->GetValue();
  // Both the engine and its container must be enabled; an engine without a container counts by
  // itself.
  const bool enabled = Enabled() && (Container() == nullptr || Container()->GetEnabled());
  textColor = (enabled ? style->RowColorText() : style->RowColorDisabledText())->GetAsColor();
  if (node == nullptr)
    return;
  if (node->Selected()) {
    ApplyColor(background, style->RowColorSelected());
    ApplyColor(textColor, style->RowColorSelectedText());
    if (GetFocused()) {
      if (node == FFocusedObject) {
        // When a single cell has the focus, the row keeps its selected background and only the
        // text takes the focused colour.
        if (!FOptionsSelection->FocusCell() || FFocusedColumn == nullptr)
          ApplyColor(background, style->RowColorFocused());
        ApplyColor(textColor, style->RowColorFocusedText());
      }
    } else {
      // Applied over the selected colours, so a style without inactive colours keeps the normal
      // selection look.
      ApplyColor(background, style->RowColorSelectedInactive());
      ApplyColor(textColor, style->RowColorSelectedTextInactive());
    }
  }
  // Comes after the selection, so a hovered row shows the hover colours even when it is selected.
  if (node == HoveredObject() && FOptionsBehavior->HotTrack()) {
    if (style->RowColorHovered()->GetValue().IsValid())
      background = style->RowColorHovered()->GetValue();
    if (style->RowColorHoveredText()->GetValue().IsValid())
      textColor = style->RowColorHoveredText()->GetAsColor();
  }
  if (OnGetNodeBackground)
    OnGetNodeBackground(this, node, background);
}

void TKelpTreeListSubClass::PrepareCanvas(TCanvas* canvas, int fontIndex, bool small) {
  // Brings a shared canvas to a known state before it measures or draws. A clear brush keeps text
  // from painting a box behind itself.
  canvas->Refresh();
  canvas->Brush()->SetStyle(bsClear);
  // A negative index means the control's own font, others a font of the style: 0 for column
  // headers, 1 for group headers.
  if (fontIndex < 0) {
    if (TFont* font = GetFont()) {
      kpCanvasSetFont(canvas, font);
    } else {
      // A host without a font: the platform's default, so that what is measured does not
      // depend on the font a shared canvas had before.
      TOwned<TFont> fallback = MakeOwned<TFont>();
      kpCanvasSetFont(canvas, fallback.get());
    }
  } else {
    FTreeListStyle->GetFont(fontIndex)->AssignTo(canvas->Font());
  }
  if (small)
    canvas->Font()->SetHeight(MulDiv(canvas->Font()->Height(), 2, 3));
}

// The styles are scaled before the base is told, so that whatever it recalculates reads values of
// the new DPI.
void TKelpTreeListSubClass::SetTargetDPI(int value) {
  FStyleInplaceEdit->SetTargetDPI(value);
  FStyleInplaceEditButton->SetTargetDPI(value);
  FStyleMenu->SetTargetDPI(value);
  FTreeListStyle->SetTargetDPI(value);
  inherited::SetTargetDPI(value);
}

void TKelpTreeListSubClass::Localize(const std::wstring& section) {
  inherited::Localize(section);
  FColumns->Localize(section);
}

void TKelpTreeListSubClass::ScrollHorizontally(int scrollCode) {
  if (TKelpTreeListContentViewInfo* content = ContentViewInfo())
    content->ScrollHorizontally(scrollCode);
}

void TKelpTreeListSubClass::ScrollVertically(int scrollCode) {
  if (TKelpTreeListContentViewInfo* content = ContentViewInfo())
    content->ScrollVertically(scrollCode);
}


// ---- IKelpTreeList

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeOrder() { return FOptionsCustomizing->ColumnOrder(); }

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeVisibility() {
  return FOptionsCustomizing->ColumnVisibility();
}

TKelpTreeListColumnList* STDMETHODCALLTYPE TKelpTreeListSubClass::GetGroupByList() {
  // Null once the sorter is gone during destruction, so that no new one is made at the end.
  // Callers have to expect null then.
  return FSorter == nullptr && IsDestroying() ? nullptr : GroupBy();
}

TKelpTreeListColumnList* STDMETHODCALLTYPE TKelpTreeListSubClass::GetSortByList() {
  return FSorter == nullptr && IsDestroying() ? nullptr : SortBy();
}

int STDMETHODCALLTYPE TKelpTreeListSubClass::CalculateBestFit(TKelpTreeListColumn* column) {
  TKelpTreeListColumnBarViewInfo* columnBar = ColumnBarViewInfo();
  TKelpTreeListColumnViewInfo* header = columnBar != nullptr ? columnBar->FindHeader(column) : nullptr;
  // Without a header there is nothing to measure, so the present width is the answer.
  if (header == nullptr)
    return column->Width();
  // The header measures at the current DPI; the result is taken back to the unit of the column's
  // width.
  return kpDpiUnscale(header->MeasureBestFitWidth(), GetCurrentDpi());
}

// Callers use the result without a null test and may also clear it, hence a real empty list when
// there is no content.
TKelpTreeListNodeList* STDMETHODCALLTYPE TKelpTreeListSubClass::GetAbsoluteVisibleNodes() {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  return content != nullptr ? content->AbsoluteVisibleNodes() : FNoVisibleNodes.get();
}

bool STDMETHODCALLTYPE TKelpTreeListSubClass::GetAutoCheckChildren() { return FOptionsBehavior->AutoCheckChildren(); }

bool STDMETHODCALLTYPE TKelpTreeListSubClass::GetAutoCheckParents() { return FOptionsBehavior->AutoCheckParents(); }

bool STDMETHODCALLTYPE TKelpTreeListSubClass::IsMultiSelectMode() { return FOptionsSelection->MultiSelect(); }

HRESULT STDMETHODCALLTYPE TKelpTreeListSubClass::QueryChildInterface(TObject* object, REFIID iid, void** obj) {
  *obj = nullptr;
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  // An object without a row, such as a node under a collapsed parent, supports no interface here.
  if (content == nullptr || !content->FindCell(object, cell))
    return E_NOINTERFACE;
  return cell->QueryInterface(iid, obj);
}

// Drops every plain pointer the engine keeps to an object that is about to go. Must be called
// while the object still exists; NodeRemoving does so for nodes.
void STDMETHODCALLTYPE TKelpTreeListSubClass::ObjectRemoved(TObject* object) {
  if (FSelectionAnchor == object)
    FSelectionAnchor = nullptr;
  if (HoveredObject() == object)
    SetHoveredObject(nullptr, 0);
  if (PressedObject() == object)
    SetPressedObject(nullptr);
  if (FFocusedObject == object)
    FFocusedObject = nullptr;
  // Null is excluded here and for the pending column, because a null object would otherwise match
  // a null pointer and report a change or close the editor for nothing.
  if (object != nullptr && object == FFocusedColumn) {
    FFocusedColumn = nullptr;
    Changed(tlcnFocusedColumn);
  }
  if (FEditingController && object != nullptr && object == FEditingController->PendingColumn())
    FEditingController->Close();
  if (TKelpTreeListDragAndDropController* controller = TreeListDragAndDropController())
    controller->ObjectRemoved(object);
}


void STDMETHODCALLTYPE TKelpTreeListSubClass::NodeRemoving(TKelpTreeListNode* node) {
  kpUpdating(*this, [&] {
    // Noted first, because ObjectRemoved below clears the focused object.
    const bool focused = node == FFocusedObject;
    TObject* next = nullptr;
    if (focused && !IsDestroying()) {
      // The heir is found while the node still has its siblings: the next one, else the previous,
      // else the parent. The root is no heir, as it cannot take the focus.
      next = node->NextSibling();
      if (next == nullptr)
        next = node->PrevSibling();
      if (next == nullptr)
        next = node->GetParent();
      if (next == FRootNode.get())
        next = nullptr;
    }
    ObjectRemoved(node);
    // The editing controller must let go of the node before it is detached, while its place in the
    // tree is still intact.
    FEditingController->NodeRemoving(node);
    // The visible nodes are listed anew with the rows after a structure change: emptying the
    // list once keeps removing many nodes linear, where a search of it per node would not be.
    TKelpTreeListNodeList* visible = GetAbsoluteVisibleNodes();
    if (visible->Count() > 0) {
      visible->Clear();
      Changed(cccnStruct);
    }
    // Detached first, so that focusing its group does not select the node again.
    node->SetParent(nullptr);
    node->SetGroup(nullptr);
    const int selected = FSelection->LastIndexOf(node);
    if (selected >= 0) {
      // Taken out of the list directly; the node is going and needs no word about its selection.
      FSelection->Delete(selected);
      Changed(tlcnSelection);
    }
    // Runs after the node has left its parent, its group and the selection, so that moving the
    // focus cannot reach it any more.
    if (focused)
      SetFocusedObject(next);
    if (OnNodeDeleted && !IsDestroying())
      OnNodeDeleted(this, node);
  });
}

// Value goes both ways: a disabled control turns a request to select into false, and the caller
// sees the changed answer.
void STDMETHODCALLTYPE TKelpTreeListSubClass::NodeSetSelected(TKelpTreeListNode* node, bool& value) {
  value = value && Enabled();
  // In single selection the others leave before the new node is added, otherwise SelectNone would
  // remove it again. The nested calls arrive with false and so do not come back to this line.
  if (value && !IsMultiSelectMode())
    SelectNone();
  if (value) {
    FSelection->Add(node);
  } else {
    // Searched from the end, where SelectNone takes its nodes, so emptying a large selection finds
    // each node at once.
    const int index = FSelection->LastIndexOf(node);
    if (index >= 0)
      FSelection->Delete(index);
  }
  Changed(tlcnSelection | cccnContent);
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnValuesChanged(int columnIndex) {
  // Also keeps Sorter() from making a sorter during destruction.
  if (IsDestroying())
    return;
  TKelpCompoundControlChanges changes = tlcnNodeValues | cccnContent;
  // An index of -1 asks about any column, so it regroups and sorts whenever there is something to
  // group or sort by.
  if (Sorter()->IsGroupedBy(columnIndex))
    changes |= tlcnGrouping;
  if (Sorter()->IsSortedBy(columnIndex))
    changes |= tlcnSorting;
  Changed(changes);
}

// ---- IKelpTreeListOptionsListener



void STDMETHODCALLTYPE TKelpTreeListSubClass::ReloadData() {
  kpUpdating(*this, [&] {
    // The path is taken as text before Clear frees the nodes; no pointer to a node survives it.
    const std::wstring path = GetPath(FocusedNode());
    Clear();
    TKelpTreeListNode* root = RootNode();
    root->SetHasChildrenFlag(true);
    // Called for its effect: the flag set above makes this request load the children again.
    root->ChildrenCount();
    // The path need not exist in full any more. If "A\B\C\" was focused and C is gone, B gets the
    // focus; if nothing matches, there is none.
    SetFocusedPath(path);
  });
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::SelectNone() {
  kpUpdating(*this, [&] {
    // Taken from the end until the list is empty. SetSelected leads back into NodeSetSelected,
    // which removes the entry, so the count is read anew in each round.
    while (FSelection->Count() > 0) {
      TKelpTreeListNode* node = FSelection->Last();
      node->SetSelected(false);
      // A node that thought itself unselected does not ask the engine; it leaves all the same.
      if (FSelection->Count() > 0 && FSelection->Last() == node)
        FSelection->Delete(FSelection->Count() - 1);
    }
    // Inside SetFocus this returns at once, because FFocusing is set, and SetFocus goes on to its
    // own target. Called from elsewhere, it clears the focus too.
    SetFocusedObject(nullptr);
  });
}

// ---- Changes

void TKelpTreeListSubClass::ProcessChanges(TKelpCompoundControlChanges changes) {
  // The order of the steps matters: data first, then the base, then what needs the new rows, and
  // the events at the end. Steps add flags to Changes for those that follow. A change of content
  // alone does not concern the editing controller.
  if (changes & ~cccnContent)
    FEditingController->ProcessChanges(changes);
  // A disabled control keeps no selection.
  if ((changes & cccnContent) && !Enabled() && FSelection->Count() > 0)
    SelectNone();
  // Groups without nodes go before the sort, so that it does not have to place them.
  if (changes & cccnStruct)
    FGroups->RemoveEmpty();
  if (changes & (tlcnGroupIndex | tlcnNodeIndex)) {
    // A hand-made order replaces the sorted one.
    SortBy()->Clear();
    changes |= cccnStruct;
    // A moved group needs only the root's list rewritten to follow the groups. Moved nodes go
    // through a full regrouping, which puts the links into the new order; with the sort-by list
    // empty, it does not sort by columns again.
    if (changes & tlcnGroupIndex)
      Sorter()->RebuildRootOrder();
    else
      changes |= tlcnGrouping;
  }
  if (changes & (tlcnSorting | tlcnGrouping)) {
    // Regroups only when asked; a mere sort keeps each node in the group it has.
    Sorter()->Sort((changes & tlcnGrouping) != 0);
    changes |= cccnStruct;
  }
  if (changes & tlcnSettingGroupsFocus)
    SetFocusedObject(nullptr);
  if (changes & tlcnSettingIncSearch) {
    // The search is cancelled under its old mode before the new one is set.
    FIncSearch->Cancel();
    FIncSearch->SetMode(FOptionsBehavior->IncSearchMode());
  }
  // Passes on the flags added above, so the base handles the structure after all sorting is done.
  inherited::ProcessChanges(changes);
  // Needs the rows as they are after the base's pass, since it looks up which objects have one.
  if (changes & cccnStruct)
    ValidateFocus();
  // Comes after ValidateFocus, so it scrolls to the object that really has the focus.
  if (changes & tlcnMakeVisible)
    MakeVisible(FFocusedObject, 0, FFocusedColumn);
  if ((changes & (cccnLayout | cccnStruct | tlcnNodeValues)) && FOptionsBehavior->AutoBestFit())
    ApplyAutoBestFit();
  // The events come after sorting, layout and focus, so a handler sees the finished state.
  if (changes & tlcnSelection)
    DoSelectionChanged();
  if (changes & tlcnFocusedNode)
    DoFocusedNodeChanged();
  if (changes & tlcnFocusedColumn)
    DoFocusedColumnChanged();
  // A changed sorting mode drops the present sort columns. SortAtOnce enters this method again,
  // but with sorting flags only, so it does not come back here.
  if (changes & tlcnSettingSorting) {
    SortBy()->Clear();
    SortAtOnce();
  }
}

// Column by column: a column reports only a width that changes, so the passes settle (the
// collection's own update would report a structure change every time).
void TKelpTreeListSubClass::ApplyAutoBestFit() {
  for (int i = 0; i < FColumns->Count(); ++i)
    if (FColumns->Items(i)->AutoBestFit())
      FColumns->Items(i)->ApplyBestFit();
}

TObject* TKelpTreeListSubClass::NearestObjectWithRow(TObject* object) const {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  // Climbs from an object without a row to the closest ancestor that has one: a node under a
  // collapsed parent yields that parent. Without content the object is returned unchanged, as no
  // row can be looked up. Ending at the root means null.
  while (object != nullptr && object != FRootNode.get() && content != nullptr && !content->FindCell(object, cell)) {
    auto* link = kpSupports<IKelpTreeNodeLink>(object);
    object = link != nullptr ? link->GetParent() : nullptr;
  }
  return object == FRootNode.get() ? nullptr : object;
}

// Moves the focus off objects that lost their row, for example when a parent was collapsed. An
// object that still has its row gives itself, and SetFocusedObject then does nothing, so repeated
// structure changes settle.
void TKelpTreeListSubClass::ValidateFocus() {
  if (FFocusedObject != nullptr && ContentViewInfo() != nullptr)
    SetFocusedObject(NearestObjectWithRow(FFocusedObject));
  if (FFocusedColumn != nullptr && !FFocusedColumn->Visible())
    SetFocusedColumn(nullptr);
}

void TKelpTreeListSubClass::SortAtOnce() {
  // Calls ProcessChanges directly, so the rows are sorted now even when an outer update is still
  // open. A regrouping that is already waiting is taken along, because sorting without it would
  // use old groups.
  RunLongUpdate(*this, [&] { ProcessChanges(tlcnSorting | tlcnMakeVisible | (Changes() & tlcnGrouping)); });
}

// ---- Focus

void TKelpTreeListSubClass::SetFocus(TObject* object, bool dropSelection, bool makeVisible) {
  if (object != nullptr && object == FRootNode.get())
    return;
  if (!Enabled())
    object = nullptr;
  // Selecting and clearing the selection lead back here through SelectNone. The flag lets the
  // outermost call decide and ends the inner ones.
  if (FFocusing)
    return;
  FFocusing = true;
  try {
    kpUpdating(*this, [&] {
      TObject* previous = FFocusedObject;
      if (FIncSearch->Active() && FIncSearch->Mode() == ismSearch)
        FIncSearch->Cancel();
      // The selection is kept when the object already has the focus and no more than one is
      // selected; clearing and selecting it again would be needless.
      if (dropSelection && (FSelection->Count() > 1 || object != previous))
        SelectNone();
      // Opened before it is selected, so that the object can have a row by the time it is scrolled
      // to.
      ExpandParentsOf(object);
      if (object != nullptr)
        SelectObject(object, tlsoSelect, false);
      // Every call drops the focused column. Callers that want to keep or set one do so
      // afterwards, as NavigationKey and ProcessSelectionOnMouseDown do.
      const bool columnDropped = FFocusedColumn != nullptr;
      FFocusedColumn = nullptr;
      FFocusedObject = object;
      TKelpCompoundControlChanges changes = cccnContent;
      if (object != previous)
        changes |= tlcnFocusedNode;
      if (columnDropped)
        changes |= tlcnFocusedColumn;
      // Only noted here; ProcessChanges scrolls once the new rows are known.
      if (makeVisible && object != nullptr)
        changes |= tlcnMakeVisible;
      Changed(changes);
    });
  } catch (...) {
    // Must be reset on failure as well, otherwise every later call would return at the guard
    // above.
    FFocusing = false;
    throw;
  }
  FFocusing = false;
}

void TKelpTreeListSubClass::SetFocusedObject(TObject* object) {
  // The test also makes repeated calls cheap. The selection is replaced by the object, and the
  // view scrolls to it.
  if (object != FFocusedObject)
    SetFocus(object, true, true);
}

// Answers whether something was focused before the call. On false the first row, if there is one,
// has just got the focus, and key handlers normally let the key press end with that.
bool TKelpTreeListSubClass::EnsureFocus() {
  if (FFocusedObject != nullptr)
    return true;
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  if (content != nullptr && content->Cells()->Count() > 0)
    SetFocusedObject(content->Cells()->Items(0)->Data());
  return false;
}

void TKelpTreeListSubClass::ExpandParentsOf(TObject* object) {
  auto* node = kpDynamicCast<TKelpTreeListNode>(object);
  if (node == nullptr)
    return;
  TKelpTreeListNode* topLevel = node;
  // Opens the ancestors but not the node itself. For C under B under A, it expands B and A and
  // then the group of A, since only top-level nodes are tied to a group here.
  for (TKelpTreeListNode* parent = node->Parent(); parent != nullptr && parent != FRootNode.get();
       parent = parent->Parent()) {
    parent->SetExpanded(true);
    topLevel = parent;
  }
  if (TKelpTreeListGroup* group = topLevel->Group())
    group->SetExpanded(true);
}

// ---- Selection

void TKelpTreeListSubClass::SelectObject(TObject* object, TKelpTreeListSelectMode mode, bool isInsideRange) {
  // A group strictly inside a range is passed over; it is selected only as one of the ends.
  if (isInsideRange && kpDynamicCast<TKelpTreeListGroup>(object) != nullptr)
    return;
  auto* selectable = kpSupports<IKelpSelectableObject>(object);
  if (selectable == nullptr)
    return;
  switch (mode) {
  case tlsoDeselect:
    selectable->SetSelected(false);
    break;
  case tlsoSelect:
    selectable->SetSelected(true);
    break;
  case tlsoToggle:
    selectable->SetSelected(!selectable->GetSelected());
    break;
  }
}

void TKelpTreeListSubClass::SelectRange(TObject* from, TObject* to, TObject* focusObject, bool makeVisible,
                                        bool clearFirst, TKelpTreeListSelectMode mode) {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  TKelpCompoundControlBaseContentCell* fromCell = nullptr;
  TKelpCompoundControlBaseContentCell* toCell = nullptr;
  // Both ends need a row, otherwise nothing is changed, not even the old selection.
  if (content == nullptr || !content->FindCell(from, fromCell) || !content->FindCell(to, toCell))
    return;
  kpUpdating(*this, [&] {
    if (clearFirst)
      SelectNone();
    TKelpCompoundControlContentCellList* cells = content->Cells();
    int first = cells->IndexOf(fromCell, TDirection::FromBeginning);
    int last = cells->IndexOf(toCell, TDirection::FromBeginning);
    // The anchor may lie below the target: rows 7 and 3 become 3 to 7, with 3 and 7 as ends and 4
    // to 6 inside.
    if (first > last)
      std::swap(first, last);
    for (int i = first; i <= last; ++i)
      SelectObject(cells->Items(i)->Data(), mode, i != first && i != last);
    // Focuses without dropping the range. SetFocus also selects what it focuses, so a focus object
    // ends up selected whatever Mode did to it; null avoids that.
    SetFocus(focusObject, false, makeVisible);
  });
}

void TKelpTreeListSubClass::SelectRangeFromAnchor(TObject* anchor, TObject* target, TShiftState shift) {
  // With Ctrl the rest of the selection stays and the range takes the state of the anchor, so an
  // unselected anchor deselects. Without Ctrl the range replaces the selection.
  const bool ctrl = (shift & ssCtrl) != 0;
  TKelpTreeListSelectMode mode = tlsoSelect;
  if (ctrl) {
    auto* selectable = kpSupports<IKelpSelectableObject>(anchor);
    mode = selectable != nullptr && selectable->GetSelected() ? tlsoSelect : tlsoDeselect;
  }
  SelectRange(anchor, target, target, true, !ctrl, mode);
}

void TKelpTreeListSubClass::SelectAll() {
  TKelpTreeListNodeList* nodes = GetAbsoluteVisibleNodes();
  if (nodes->Count() == 0)
    return;
  // An existing focus is kept; only without one does the first node get it.
  TObject* focus = FFocusedObject != nullptr ? FFocusedObject : nodes->First();
  SelectRange(nodes->First(), nodes->Last(), focus, true, false, tlsoSelect);
}

void TKelpTreeListSubClass::InvertSelection() {
  TKelpTreeListNodeList* nodes = GetAbsoluteVisibleNodes();
  if (!FOptionsSelection->MultiSelect() || nodes->Count() == 0)
    return;
  kpUpdating(*this, [&] {
    // No focus object is passed, because focusing would select a row that was just toggled off.
    // The focus then goes to the first node left selected, which does not change the result.
    SelectRange(nodes->First(), nodes->Last(), nullptr, false, false, tlsoToggle);
    if (FSelection->Count() > 0)
      SetFocus(FSelection->First(), false, true);
  });
}

void TKelpTreeListSubClass::ToggleCheck() {
  auto* checkable = kpSupports<IKelpCheckableObject>(FFocusedObject);
  if (checkable == nullptr || !checkable->CanCheck())
    return;
  kpUpdating(*this, [&] {
    checkable->SetChecked(!checkable->GetChecked());
    // The whole selection follows the new state of the focused object instead of each node being
    // toggled by itself. The state is read again, so the selection gets what was really set.
    FSelection->SetCheckState(checkable->GetChecked() ? cbChecked : cbUnchecked);
  });
}

// ---- Sorting

void TKelpTreeListSubClass::ToggleSort(TKelpTreeListColumn* column, bool reset) {
  // The cycle is none, ascending, descending, none.
  TKelpTreeListSortDirection next = tlsdAscending;
  if (column->SortDirection() == tlsdAscending)
    next = tlsdDescending;
  else if (column->SortDirection() == tlsdDescending)
    next = tlsdNone;
  SetSortDirection(column, next, reset);
}

void TKelpTreeListSubClass::SetSortDirection(TKelpTreeListColumn* column, TKelpTreeListSortDirection direction,
                                             bool reset) {
  // The sort-by list does not own its columns, so one of another control must not get in.
  if (column == nullptr || column->Collection() != FColumns.get())
    throw EInvalidArgument(L"Column that you specified not owned by this TreeList.");
  kpUpdating(*this, [&] {
    TKelpTreeListSortByList* sortBy = SortBy();
    // Noted before the reset, which may empty the list; otherwise the loss of sorting could not be
    // told below.
    const bool wasSorted = sortBy->Count() > 0;
    if (reset || FOptionsBehavior->SortingMode() != tlsmMulti)
      ResetSorting();
    // Looked up after the reset, which may have removed the column. In multi mode without a reset,
    // a column already in the list keeps its rank.
    const int index = sortBy->IndexOf(column, TDirection::FromBeginning);
    if (direction != tlsdNone) {
      if (index < 0)
        sortBy->Add(column);
    } else {
      if (index >= 0)
        sortBy->Delete(index);
      // Also when the reset before emptied the list: the rows are no longer sorted.
      if (wasSorted && sortBy->Count() == 0)
        DoSortReset();
    }
    // Set after the list has changed, because a column removed from the list gets the direction
    // none. Set earlier, the reset would wipe it out.
    column->SetSortDirection(direction);
    SortAtOnce();
  });
}

void TKelpTreeListSubClass::ResetSorting() { SortBy()->Clear(); }

// ---- Moving, scrolling

void TKelpTreeListSubClass::MoveSelected(int delta) {
  TKelpTreeListNode* focused = FocusedNode();
  if (delta == 0 || focused == nullptr || FSelection->Count() == 0)
    return;
  TKelpTreeListNode* parent = focused->Parent();
  if (parent == nullptr)
    return;
  // Nodes of different parents have no common order to move in, so a mixed selection is left
  // alone.
  for (int i = 0; i < FSelection->Count(); ++i)
    if (FSelection->Items(i)->Parent() != parent)
      return;
  // Each selected node goes Delta places on; the others keep their order in the places left. When
  // one of them would leave the siblings, none moves.
  const int count = parent->ChildrenCount();
  TKelpTreeListNodeList* siblings = parent->SubNodes();
  // Null marks a free place. With A, B, C, D, B selected and a delta of 1, B takes place 2 and the
  // others fill 0, 1 and 3: A, C, B, D.
  std::vector<TKelpTreeListNode*> order(static_cast<size_t>(count), nullptr);
  for (int i = 0; i < count; ++i) {
    if (!siblings->Items(i)->Selected())
      continue;
    const int target = i + delta;
    // Leaves before anything is written, so a refused move changes nothing.
    if (target < 0 || target >= count)
      return;
    order[static_cast<size_t>(target)] = siblings->Items(i);
  }
  size_t slot = 0;
  for (int i = 0; i < count; ++i) {
    if (siblings->Items(i)->Selected())
      continue;
    // Always finds a free place, because there are as many left as there are unselected nodes.
    while (order[slot] != nullptr)
      ++slot;
    order[slot] = siblings->Items(i);
  }
  void** items = siblings->List();
  // The pointers are rearranged in the list's own storage; no node is removed or added.
  for (int i = 0; i < count; ++i)
    items[i] = order[static_cast<size_t>(i)];
  // The node-index flag makes ProcessChanges clear the sort-by list, so the following sort does
  // not undo the move by column order.
  Changed(cccnStruct | tlcnSorting | tlcnGrouping | tlcnNodeIndex);
  DoDragSorting();
}

void TKelpTreeListSubClass::ScrollBy(int dx, int dy) {
  if (TKelpTreeListContentViewInfo* content = ContentViewInfo()) {
    const POINT viewport = content->GetViewport();
    content->SetViewport(POINT{viewport.x + dx, viewport.y + dy});
  }
}

void TKelpTreeListSubClass::ScrollByLines(int count, bool up) {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  if (content == nullptr)
    return;
  // Goes row by row, because rows may differ in height and a fixed distance would not fit.
  for (int i = 0; i < count; ++i)
    content->ScrollOneRow(up);
}

// ---- Paths

std::wstring TKelpTreeListSubClass::GetCaption(TKelpTreeListNode* node) { return node->Values(0); }

// Each caption is followed by a backslash, the last one too: "Music\Rock\". The root does not
// appear, and null gives an empty path. FindByPath reads this form.
std::wstring TKelpTreeListSubClass::GetPath(TKelpTreeListNode* node) {
  std::vector<TKelpTreeListNode*> chain;
  for (; node != nullptr && node != FRootNode.get(); node = node->Parent())
    chain.push_back(node);
  std::wstring path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    path += GetCaption(*it) + L'\\';
  return path;
}

namespace {

bool IsPathDelimiter(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

}  // namespace

TKelpTreeListNode* TKelpTreeListSubClass::FindByPath(const std::wstring& path, bool ignoreCase, bool exact) {
  std::wstring rest = path;
  // With a closing delimiter the last caption is matched by the same test as the others.
  if (!rest.empty() && !IsPathDelimiter(rest.back()))
    rest += L'\\';
  TKelpTreeListNode* parent = RootNode();
  TKelpTreeListNode* found = nullptr;
  size_t start = 0;
  while (start < rest.size()) {
    TKelpTreeListNode* match = nullptr;
    const int count = parent->ChildrenCount();
    for (int i = 0; i < count && match == nullptr; ++i) {
      TKelpTreeListNode* child = parent->Children(i);
      const std::wstring caption = GetCaption(child);
      const size_t end = start + caption.size();
      // Matches by the length of each caption instead of cutting the path at delimiters, so
      // captions that contain one are found: in "Rock/Pop\Live\" the caption "Rock/Pop" has 8
      // characters and a delimiter follows at place 8. The first matching child wins.
      if (end < rest.size() && IsPathDelimiter(rest[end]) &&
          kpCompareStrings(rest.substr(start, caption.size()), caption, ignoreCase) == 0)
        match = child;
    }
    // The node found so far is kept; Exact decides below whether a partial match counts.
    if (match == nullptr)
      break;
    found = parent = match;
    // Skips the caption and the one delimiter after it.
    start += GetCaption(match).size() + 1;
  }
  // Something of the path is left over, so the node found is only an ancestor of the one asked
  // for.
  if (exact && start < rest.size())
    return nullptr;
  return found;
}

// Ignores case and accepts a partial match, so the deepest node that still exists gets the focus.
// No match clears it.
void TKelpTreeListSubClass::SetFocusedPath(const std::wstring& path) { SetFocusedObject(FindByPath(path, true, false)); }

// ---- Deleting, clearing

void TKelpTreeListSubClass::DeleteSelected() {
  if (FSelection->Count() == 0 || !DoCanDeleteSelected())
    return;
  RunLongUpdate(*this, [&] { DoDeleteSelected(); });
}

void TKelpTreeListSubClass::DoDeleteSelected() {
  // A node under any selected ancestor goes with that ancestor, so it is freed once.
  auto hasSelectedAncestor = [&](TKelpTreeListNode* node) {
    for (TKelpTreeListNode* parent = node->Parent(); parent != nullptr && parent != FRootNode.get();
         parent = parent->Parent())
      if (parent->Selected())
        return true;
    return false;
  };
  std::vector<TKelpTreeListNode*> nodes;
  for (int i = 0; i < FSelection->Count(); ++i)
    if (!hasSelectedAncestor(FSelection->Items(i)))
      nodes.push_back(FSelection->Items(i));
  // Emptied after the ancestors were checked and before the nodes are freed, so NodeRemoving has
  // an empty list to search for each of them.
  FSelection->Clear();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    kpFree(*it);
  // Reported here, because NodeRemoving no longer finds the nodes in the selection and stays
  // silent about it.
  Changed(tlcnSelection);
}

void TKelpTreeListSubClass::Clear() {
  RunLongUpdate(*this, [&] {
    SetFocusedObject(nullptr);
    // Forced to null, because SetFocusedObject does nothing while another focus change is under
    // way, and the nodes are about to be freed.
    FFocusedObject = nullptr;
    FSelectionAnchor = nullptr;
    // Links, selection and visible nodes are emptied as a whole first. NodeRemoving then finds
    // nothing to search or clear for each node.
    FGroups->ClearLinks();
    if (FSelection->Count() > 0) {
      FSelection->Clear();
      Changed(tlcnSelection);
    }
    GetAbsoluteVisibleNodes()->Clear();
    // Asks for the field and not for RootNode(), which would make a root only to empty it.
    if (FRootNode != nullptr)
      FRootNode->DeleteChildren();
  });
}

// ---- Configuration

void TKelpTreeListSubClass::ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) {
  FColumns->ConfigLoad(ini, section, prefix + L".ColumnsData");
  // A stored sort order must not come back while sorting is disabled, so the loaded sort columns
  // are dropped.
  if (FOptionsBehavior->SortingMode() == tlsmDisabled)
    ResetSorting();
}

void TKelpTreeListSubClass::ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) {
  FColumns->ConfigSave(ini, section, prefix + L".ColumnsData");
}

void TKelpTreeListSubClass::FocusChanged() {
  inherited::FocusChanged();
  if (!GetFocused())
    FEditingController->HandleFocusLoss();
}

// ---- Events

bool TKelpTreeListSubClass::DoCanDeleteSelected() {
  // Deleting is allowed unless a handler objects.
  bool canDelete = true;
  if (OnCanDeleteSelected)
    OnCanDeleteSelected(this, canDelete);
  return canDelete;
}

// True from a handler means the click is used up, and ProcessColumnClick does not sort.
bool TKelpTreeListSubClass::DoColumnClick(int columnIndex) {
  bool handled = false;
  if (OnColumnClick)
    OnColumnClick(this, columnIndex, handled);
  return handled;
}

void TKelpTreeListSubClass::DoDragSorting() {
  if (OnDragSorting)
    OnDragSorting(this);
}

bool TKelpTreeListSubClass::DoDragSortingNodeDrop(TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode) {
  bool handled = false;
  if (OnDragSortingNodeDrop)
    OnDragSortingNodeDrop(this, node, mode, handled);
  return handled;
}

bool TKelpTreeListSubClass::DoDragSortingNodeOver(TKelpTreeListNode* node, TKelpTreeListDropTargetInsertMode mode) {
  // Allowed by default, unlike the drop itself, which counts as unhandled until a handler says
  // otherwise.
  bool allow = true;
  if (OnDragSortingNodeOver)
    OnDragSortingNodeOver(this, node, mode, allow);
  return allow;
}

void TKelpTreeListSubClass::DoDrop(TKelpDropTarget* data, TKelpDropAction action, TKelpTreeListNode* target,
                                   TKelpTreeListDropTargetInsertMode mode) {
  if (OnDrop)
    OnDrop(this, data, action, target, mode);
}

// Target and mode are passed by reference, so a handler can redirect the drop as well as refuse
// it.
bool TKelpTreeListSubClass::DoDropOver(TKelpDropTarget* data, TShiftState shift, TKelpTreeListNode*& target,
                                       TKelpTreeListDropTargetInsertMode& mode) {
  bool allow = true;
  if (OnDropOver)
    OnDropOver(this, data, shift, target, mode, allow);
  return allow;
}

void TKelpTreeListSubClass::DoFocusedColumnChanged() {
  if (OnFocusedColumnChanged)
    OnFocusedColumnChanged(this);
}

void TKelpTreeListSubClass::DoFocusedNodeChanged() {
  if (OnFocusedNodeChanged)
    OnFocusedNodeChanged(this);
}

void TKelpTreeListSubClass::DoGetNodeChildren(TKelpTreeListNode* node) {
  if (OnGetNodeChildren)
    OnGetNodeChildren(this, node);
}

void TKelpTreeListSubClass::DoGetNodeClass(TKelpTreeListNodeClass& nodeClass) {
  if (OnGetNodeClass)
    OnGetNodeClass(this, nodeClass);
}

void TKelpTreeListSubClass::DoNodeChecked(TKelpTreeListNode* node) {
  if (OnNodeChecked)
    OnNodeChecked(this, node);
}

bool TKelpTreeListSubClass::DoNodeDblClicked(TKelpTreeListNode* node) {
  // An assigned handler counts as having dealt with the double click, so ProcessNodeClick expands
  // or collapses the node only when there is none.
  if (!OnNodeDblClicked)
    return false;
  OnNodeDblClicked(this, node);
  return true;
}

void TKelpTreeListSubClass::DoSelectionChanged() {
  if (OnSelectionChanged)
    OnSelectionChanged(this);
}

void TKelpTreeListSubClass::DoSortReset() {
  if (OnSortReset)
    OnSortReset(this);
}

// ---- Input

namespace {

// A press in these places works the control itself and leaves focus and selection as they are.
bool IsActionArea(TKelpHitTestInfo* hitTest) {
  return hitTest->HasFlag(chtCheckBox) || hitTest->HasFlag(chtExpandButton) || hitTest->HasFlag(tlhtColumnResize);
}

// The release of a double click carries no ssDouble; the engine's count of the series does.
bool IsDoubleClick(const TKelpCompoundControlSubClass* engine, TShiftState shift) {
  return (shift & ssDouble) != 0 || engine->ClickCount() > 1;
}

bool IsExpanded(TObject* object) {
  auto* expandable = kpSupports<IKelpExpandableObject>(object);
  return expandable != nullptr && expandable->GetExpanded();
}

}  // namespace

void TKelpTreeListSubClass::ProcessMouseDown(TMouseButton button, TShiftState shift) {
  inherited::ProcessMouseDown(button, shift);
  // Cleared at every press, so that a press on a check box or button leaves nothing for
  // ProcessMouseUp to act on.
  FWasSelectedOnMouseDown = false;
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  if (IsActionArea(hitTest))
    return;
  if (kpSupports<IKelpSelectableObject>(hitTest->HitObject) != nullptr) {
    ProcessSelectionOnMouseDown(button, shift);
  } else if (hitTest->HitAtContentArea() && button == mbLeft) {
    // A press below the rows either clears everything or, where losing the focus is not allowed,
    // reduces the selection to the focused object without scrolling.
    if (FOptionsBehavior->AllowDefocus())
      SelectNone();
    else
      SetFocus(FFocusedObject, true, false);
  }
}

void TKelpTreeListSubClass::ProcessSelectionOnMouseDown(TMouseButton button, TShiftState shift) {
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  TObject* object = hitTest->HitObject;
  auto* selectable = kpSupports<IKelpSelectableObject>(object);
  if (selectable == nullptr)
    return;
  // Remembered for ProcessMouseUp: a press on a selected row must not yet reduce the selection,
  // since a drag of all selected rows may follow.
  FWasSelectedOnMouseDown = selectable->GetSelected();
  TObject* target = object;
  if (TKelpTreeListGroup* group = hitTest->Group()) {
    // Unless groups take the focus on a click, an open group passes it to its first node. A closed
    // or empty group has no node to show and is focused itself.
    if (group->Expanded() && !FOptionsBehavior->GroupsFocusOnClick() && group->Links()->Count() > 0)
      target = group->Links()->First();
  }
  TKelpTreeListColumn* column = hitTest->HitAtNode() ? hitTest->GetColumn() : nullptr;
  kpUpdating(*this, [&] {
    if (button == mbRight || button == mbMiddle) {
      // A right or middle press on a selected row keeps the selection, so that a menu can act on
      // all of it.
      if (!FWasSelectedOnMouseDown) {
        SetFocus(target, true, true);
        // Needed when the focus went to the group's first node: the group that was hit is selected
        // as well.
        SelectObject(object, tlsoSelect, false);
      }
    } else if (FOptionsSelection->MultiSelect() &&
               ((shift & (ssShift | ssCtrl)) != 0 || FWasSelectedOnMouseDown)) {
      if (shift & ssShift) {
        // Without an anchor the range starts at the pressed row itself.
        SelectRangeFromAnchor(FSelectionAnchor != nullptr ? FSelectionAnchor : target, object, shift);
      } else if (shift & ssCtrl) {
        SetFocus(target, false, false);
        // Comes after SetFocus, which selects its target: the row would otherwise stay selected
        // when Ctrl is meant to deselect it.
        SelectObject(object, FWasSelectedOnMouseDown ? tlsoDeselect : tlsoSelect, false);
      } else {
        SetFocus(target, false, false);
      }
    } else {
      SetFocus(target, true, true);
      SelectObject(object, tlsoSelect, false);
    }
    // A click into a cell focuses that cell's column where cells take the focus.
    if (FOptionsSelection->FocusCell() && column != nullptr && button == mbLeft)
      SetFocusedColumn(column);
  });
}

void TKelpTreeListSubClass::ProcessMouseUp(TMouseButton button, TShiftState shift) {
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  TObject* object = hitTest->HitObject;
  TKelpCompoundControlDragAndDropController* controller = DragAndDropController();
  // Counts only when the button is released over the object that was pressed and no drag is
  // running.
  if (button == mbLeft && object != nullptr && object == PressedObject() && !controller->IsActive()) {
    TKelpTreeListNode* node = hitTest->Node();
    TKelpTreeListColumn* column = hitTest->GetColumn();
    const bool keepsRange = FOptionsSelection->MultiSelect() && (shift & (ssShift | ssCtrl)) != 0;
    // Makes up for the press: a plain click on one of several selected rows now leaves only that
    // row selected. With Shift or Ctrl the range stays, and a click into the cell being edited
    // must not disturb its editor.
    if (FWasSelectedOnMouseDown && !keepsRange &&
        !(node != nullptr && FEditingController->IsEditingCell(node, column)))
      SetFocus(object, true, !IsActionArea(hitTest));
    // Only a plain click on the text starts the editor. The double-click mode is served in
    // ProcessNodeClick.
    if (node != nullptr && FOptionsBehavior->Editing() && hitTest->HasFlag(tlhtText) &&
        (shift & (ssShift | ssCtrl | ssAlt)) == 0) {
      if (FOptionsBehavior->EditingStartingMode() == esmOnSingleClick)
        FEditingController->StartEditing(node, column, false);
      else if (FOptionsBehavior->EditingStartingMode() == esmOnSingleDelayedClick)
        FEditingController->StartEditing(node, column, true);
    }
  }
  FWasSelectedOnMouseDown = false;
  inherited::ProcessMouseUp(button, shift);
}

void TKelpTreeListSubClass::ProcessMouseClick(TShiftState shift) {
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  // A column is asked for first, then group and node; a click on none of them goes to the base.
  if (hitTest->HitAtColumn())
    ProcessColumnClick(shift, hitTest->GetColumn());
  else if (TKelpTreeListGroup* group = hitTest->Group())
    ProcessGroupClick(shift, group);
  else if (TKelpTreeListNode* node = hitTest->Node())
    ProcessNodeClick(shift, node);
  else
    inherited::ProcessMouseClick(shift);
}

void TKelpTreeListSubClass::ProcessColumnClick(TShiftState shift, TKelpTreeListColumn* column) {
  if (column == nullptr)
    return;
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  const bool resizeZone = hitTest->HasFlag(tlhtColumnResize);
  // A click on the edge between headers never sorts; a double click there fits the width.
  if (resizeZone) {
    if (IsDoubleClick(this, shift))
      column->ApplyBestFit();
    return;
  }
  if (hitTest->HasFlag(chtCheckBox)) {
    TKelpTreeListNodeList* topLevel = RootNode()->SubNodes();
    // Only a fully checked list is unchecked; an unchecked or mixed one becomes checked. The nodes
    // may not exist yet, hence the null test.
    if (topLevel != nullptr)
      topLevel->SetCheckState(topLevel->GetCheckState() == cbChecked ? cbUnchecked : cbChecked);
    return;
  }
  if (DoColumnClick(column->Index()))
    return;
  if (FOptionsBehavior->SortingMode() != tlsmDisabled)
    ToggleSort(column, (shift & ssCtrl) == 0);
}

void TKelpTreeListSubClass::ProcessGroupClick(TShiftState shift, TKelpTreeListGroup* group) {
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  const bool alt = (shift & ssAlt) != 0;
  if (hitTest->HasFlag(chtCheckBox)) {
    ToggleChecked(group);
  } else if (hitTest->HasFlag(chtExpandButton)) {
    // With Alt all groups take the state that the clicked one is about to get.
    if (alt)
      FGroups->SetExpanded(!group->Expanded());
    else
      ToggleExpanded(group);
  } else if (IsDoubleClick(this, shift)) {
    if (!alt) {
      group->SetExpanded(!group->Expanded());
    } else {
      RunLongUpdate(*this, [&] { FGroups->SetExpanded(group->Expanded()); });
    }
    // Read after the change: a group that has just been opened passes the focus to its first node.
    if (!FOptionsBehavior->GroupsFocusOnClick() && group->Expanded() && group->Links()->Count() > 0)
      SetFocusedObject(group->Links()->First());
  }
}

void TKelpTreeListSubClass::ProcessNodeClick(TShiftState shift, TKelpTreeListNode* node) {
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  if (hitTest->HasFlag(chtCheckBox)) {
    ToggleChecked(node);
  } else if (hitTest->HasFlag(chtExpandButton)) {
    if ((shift & ssAlt) != 0 && node->Parent() != nullptr) {
      // Read before the call, which changes the node along with its siblings.
      const bool expanded = node->Expanded();
      node->Parent()->ExpandCollapseChildren(!expanded, expanded);
    } else {
      ToggleExpanded(node);
    }
  } else if (IsDoubleClick(this, shift)) {
    if (FOptionsBehavior->Editing() && FOptionsBehavior->EditingStartingMode() == esmOnDoubleClick)
      StartEditing(node, hitTest->GetColumn());
    // An editor that has just opened uses up the double click, so the node is not expanded under
    // it.
    if (FEditingController->IsEditing())
      return;
    if (!DoNodeDblClicked(node))
      node->SetExpanded(!node->Expanded());
  }
}

void TKelpTreeListSubClass::ProcessContextPopup(bool& handled) {
  inherited::ProcessContextPopup(handled);
  TKelpTreeListHitTest* hitTest = TreeListHitTest();
  // The menu opens only over the header area, and only when the base has not dealt with the
  // request.
  if (!handled && FOptionsCustomizing->ColumnVisibility() && (hitTest->HitAtColumn() || hitTest->HitAtColumnBar())) {
    ShowColumnsCustomizationMenu(hitTest->HitPoint);
    handled = true;
  }
}

TKelpPopupMenu* TKelpTreeListSubClass::CreateColumnsCustomizationMenu() {
  if (FColumnsCustomizationMenu == nullptr)
    FColumnsCustomizationMenu = MakeOwned<TKelpPopupMenu>(nullptr);
  TKelpPopupMenu* menu = FColumnsCustomizationMenu.get();
  menu->SetStyle(FStyleMenu.get());
  TMenuItem* items = menu->Items();
  // The menu object is reused, but its items are built anew each time, as columns may have been
  // added, renamed or hidden since. The engine keeps ownership of the menu returned.
  items->Clear();
  for (int i = 0; i < FColumns->Count(); ++i) {
    TKelpTreeListColumn* column = FColumns->Items(i);
    TMenuItem* item = kpMenuAddItem(items, column->Caption(), column->Index(),
                                    TNotifyEvent::Bind<&TKelpTreeListSubClass::ColumnMenuItemClick>(this));
    // The item flips its own check mark before it reports the click, so ColumnMenuItemClick reads
    // the new state.
    item->SetAutoCheck(true);
    item->SetChecked(column->Visible());
  }
  return menu;
}

void TKelpTreeListSubClass::ShowColumnsCustomizationMenu(POINT p) {
  TKelpPopupMenu* menu = CreateColumnsCustomizationMenu();
  const POINT screen = ClientToScreen(p);
  menu->Popup(screen.x, screen.y);
}

void TKelpTreeListSubClass::ColumnMenuItemClick(TObject* sender) {
  auto* item = kpDynamicCast<TMenuItem>(sender);
  // The tag is the column's index from when the menu was filled; the test guards against a
  // collection that has shrunk since.
  if (item == nullptr || item->Tag() < 0 || item->Tag() >= FColumns->Count())
    return;
  FColumns->Items(static_cast<int>(item->Tag()))->SetVisible(item->Checked());
}

void TKelpTreeListSubClass::ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) {
  const int lines = TKelpMouseWheel::GetScrollLines(shift);
  if (shift & ssShift) {
    // Horizontal scrolling always uses the line count of the mouse settings; the option below
    // applies to vertical scrolling only.
    for (int i = 0; i < lines; ++i)
      ScrollHorizontally(direction == mwdUp ? SB_LINEUP : SB_LINEDOWN);
    return;
  }
  // Zero or less in the option means the number of lines from the mouse settings.
  const int count = FOptionsBehavior->MouseWheelScrollLines() > 0 ? FOptionsBehavior->MouseWheelScrollLines() : lines;
  ScrollByLines(count, direction == mwdUp);
}

void TKelpTreeListSubClass::ProcessGesture(const TGestureEventInfo& eventInfo, bool& handled) {
  constexpr DWORD kPanGesture = 260;
  if (eventInfo.GestureID != kPanGesture)
    return;
  // The first event sets the starting point, so its own distance is zero.
  if (eventInfo.Flags & GF_BEGIN)
    FPanLastPoint = eventInfo.Location;
  // Old place minus new, so the content follows the finger: moving down from 100 to 120 scrolls by
  // -20.
  ScrollBy(FPanLastPoint.x - eventInfo.Location.x, FPanLastPoint.y - eventInfo.Location.y);
  FPanLastPoint = eventInfo.Location;
  handled = true;
}

// ---- Keys

bool TKelpTreeListSubClass::CanFocusObject(TObject* object, bool firstHomeStep) const {
  if (kpDynamicCast<TKelpTreeListNode>(object) != nullptr)
    return true;
  if (kpDynamicCast<TKelpTreeListGroup>(object) != nullptr)
    return FOptionsBehavior->GroupsFocus() && !(firstHomeStep && IsExpanded(object));
  return false;
}

TObject* TKelpTreeListSubClass::GetNextObject(TObject* object, WORD key) {
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  // Null when the object has no row; FocusWithShift then leaves the focus alone.
  if (content == nullptr || !content->FindCell(object, cell))
    return nullptr;
  TKelpCompoundControlContentCellList* cells = content->Cells();
  const int count = cells->Count();
  const int current = cells->IndexOf(cell, TDirection::FromBeginning);
  int index = current;
  switch (key) {
  case VK_PRIOR:
  case VK_NEXT:
    index = kpCalculatePageJump(current, cells->FirstVisible, cells->LastVisible, key == VK_NEXT);
    break;
  case VK_END:
    index = count - 1;
    break;
  case VK_HOME:
    index = 0;
    break;
  case VK_UP:
    index = current - 1;
    break;
  case VK_DOWN:
    index = current + 1;
    break;
  default:
    break;
  }
  // The object was found among the cells, so there is at least one and the range is never empty.
  index = std::clamp(index, 0, count - 1);
  // Gives the direction in which rows that cannot be focused are skipped. End searches upwards,
  // since it starts at the last row.
  const bool upwards = key == VK_PRIOR || key == VK_END || key == VK_UP;
  bool firstStep = true;
  while (!CanFocusObject(cells->Items(index)->Data(), key == VK_HOME && firstStep)) {
    firstStep = false;
    const int next = std::clamp(upwards ? index - 1 : index + 1, 0, count - 1);
    // At the edge with nothing to focus, the object keeps its place. With group, node, node and
    // groups not focusable, Up on the first node tries row 0, cannot go further and returns that
    // node.
    if (next == index)
      return object;
    index = next;
  }
  return cells->Items(index)->Data();
}

void TKelpTreeListSubClass::FocusWithShift(TObject* object, TShiftState shift) {
  if (object == nullptr)
    return;
  // The anchor is set while Shift is held down; without one, even a key with Shift moves the focus
  // alone.
  if (FOptionsSelection->MultiSelect() && (shift & (ssShift | ssCtrl)) != 0 && FSelectionAnchor != nullptr)
    SelectRangeFromAnchor(FSelectionAnchor, object, shift);
  else
    SetFocusedObject(object);
}

bool TKelpTreeListSubClass::MoveSelectedByKey(WORD key) {
  TKelpTreeListNode* focused = FocusedNode();
  if (!FOptionsBehavior->DragSorting() || focused == nullptr || FSelection->Count() == 0)
    return false;
  // The places of the selected siblings of the focused node, from one pass over its siblings.
  int lowest = INT32_MAX;
  // When no sibling is selected, these starting values give meaningless distances, but
  // MoveSelected then refuses, because the selected nodes have another parent.
  int highest = -1;
  if (TKelpTreeListNode* parent = focused->Parent()) {
    const int count = parent->ChildrenCount();
    for (int i = 0; i < count; ++i)
      if (parent->Children(i)->Selected()) {
        lowest = std::min(lowest, i);
        highest = std::max(highest, i);
      }
  }
  // With five siblings and places 1 and 3 selected, highest is 3 and one place is free below; Home
  // moves by -1, End by 1.
  const int roomBelow = focused->Parent() != nullptr ? focused->Parent()->ChildrenCount() - 1 - highest : 0;
  int delta = 0;
  switch (key) {
  case VK_HOME:
    delta = -lowest;
    break;
  case VK_END:
    delta = roomBelow;
    break;
  case VK_UP:
    delta = lowest > 0 ? -1 : 0;
    break;
  case VK_DOWN:
    delta = roomBelow > 0 ? 1 : 0;
    break;
  default:
    break;
  }
  // Zero for the page keys or when there is no room; nothing moves then, but the key still counts
  // as used.
  MoveSelected(delta);
  MakeVisible(focused, 0, nullptr);
  return true;
}

bool TKelpTreeListSubClass::NavigationKey(WORD& key, TShiftState shift) {
  const TShiftState modifiers = shift & (ssShift | ssCtrl | ssAlt);
  // Shift and Ctrl together move the selected nodes instead of the focus.
  if (modifiers == (ssShift | ssCtrl))
    return MoveSelectedByKey(key);
  const bool focusedBefore = EnsureFocus();
  // With nothing focused before, EnsureFocus has just chosen the first row and most keys stop
  // there. Page Down and End go on from that row.
  if (!focusedBefore && key != VK_NEXT && key != VK_END)
    return true;
  // Saved, because moving the focus to another row clears the column; it is set again in the same
  // update.
  TKelpTreeListColumn* column = FFocusedColumn;
  kpUpdating(*this, [&] {
    FocusWithShift(GetNextObject(FFocusedObject, key), shift);
    SetFocusedColumn(column);
  });
  // Scrolling may have put another row under a mouse that did not move.
  UpdateHotTrack(shift);
  return true;
}

void TKelpTreeListSubClass::ProcessKeyDown(WORD& key, TShiftState shift) {
  const bool ctrl = (shift & ssCtrl) != 0;
  const bool alt = (shift & ssAlt) != 0;
  switch (key) {
  case VK_RETURN:
  case VK_F2:
    // Only a node can be edited; with a group focused the key does nothing here.
    if (TKelpTreeListNode* node = kpDynamicCast<TKelpTreeListNode>(FFocusedObject))
      StartEditing(node, FFocusedColumn);
    break;
  case VK_SHIFT:
    // Set once when Shift goes down and kept while the key repeats, so the range grows from the
    // same row until ProcessKeyUp clears it.
    if (FSelectionAnchor == nullptr) {
      FSelectionAnchor = FFocusedObject;
      if (FSelectionAnchor == nullptr && FSelection->Count() > 0)
        FSelectionAnchor = NearestObjectWithRow(FSelection->First());
    }
    break;
  case VK_SPACE:
    // During a search a space is part of the text; with Ctrl or Alt, or without a search, it
    // toggles the check.
    if (FIncSearch->Active() && !ctrl && !alt)
      FIncSearch->ProcessKeyDown(key, shift);
    else
      ToggleCheck();
    break;
  case VK_PRIOR:
  case VK_NEXT:
  case VK_END:
  case VK_HOME:
  case VK_UP:
  case VK_DOWN:
    // A zero key marks it as used. A move that is not possible leaves the key for others.
    if (NavigationKey(key, shift))
      key = 0;
    break;
  case VK_LEFT:
  case VK_RIGHT:
    HorizontalKey(key, shift);
    break;
  case VK_DELETE:
    if (FOptionsBehavior->Deleting())
      DeleteSelected();
    break;
  case VK_MULTIPLY:
    InvertSelection();
    break;
  case VK_ADD:
    // Columns that share the width automatically are not fitted; the key goes to the search then.
    if (ctrl && !FOptionsView->Columns()->AutoWidth())
      FColumns->ApplyBestFit(false);
    else
      FIncSearch->ProcessKeyDown(key, shift);
    break;
  default:
    // Exactly Ctrl: with Shift or Alt added, the key goes to the search instead.
    if (key == 'A' && (shift & (ssShift | ssCtrl | ssAlt)) == ssCtrl)
      SelectAll();
    else
      FIncSearch->ProcessKeyDown(key, shift);
    break;
  }
  // Reached after every case, with the key possibly set to zero.
  inherited::ProcessKeyDown(key, shift);
}

void TKelpTreeListSubClass::HorizontalKey(WORD& key, TShiftState shift) {
  // When nothing was focused, the key only brings the focus to the first row.
  if (!EnsureFocus())
    return;
  const bool right = key == VK_RIGHT;
  if (FOptionsSelection->FocusCell()) {
    // Goes by the order in which the columns are drawn, not by their place in the collection, and
    // skips hidden ones.
    TKelpTreeListColumnList* order = FColumns->DrawOrder();
    TKelpTreeListColumn* from = FFocusedColumn;
    if (from == nullptr && right && FColumns->Count() > 0)
      from = FColumns->Items(0);
    TKelpTreeListColumn* next = nullptr;
    if (from != nullptr) {
      const int position = order->IndexOf(from, TDirection::FromBeginning);
      for (int i = position + (right ? 1 : -1); i >= 0 && i < order->Count() && next == nullptr; i += right ? 1 : -1)
        if (order->GetItem(i)->Visible())
          next = order->GetItem(i);
    }
    // Only when there is no further column in this direction does the key work on the tree as
    // below.
    if (next != nullptr) {
      SetFocusedColumn(next);
      key = 0;
      return;
    }
  }
  // Right opens a closed item and, on an open one, goes to its child; Left closes an open item and
  // otherwise goes to the parent.
  auto* expandable = kpSupports<IKelpExpandableObject>(FFocusedObject);
  const bool canToggle = expandable != nullptr && expandable->CanToggle();
  if (right) {
    if (canToggle && !expandable->GetExpanded()) {
      expandable->SetExpanded(true);
    } else if (auto* link = kpSupports<IKelpTreeNodeLink>(FFocusedObject)) {
      FocusWithShift(link->GetChild(), shift);
    }
  } else {
    if (canToggle && expandable->GetExpanded()) {
      expandable->SetExpanded(false);
    } else if (auto* link = kpSupports<IKelpTreeNodeLink>(FFocusedObject)) {
      TObject* parent = link->GetParent();
      // A top-level node may have the root as its parent, which cannot be focused.
      if (parent != FRootNode.get())
        FocusWithShift(parent, shift);
    }
  }
  key = 0;
}

void TKelpTreeListSubClass::ProcessKeyPress(wchar_t& key) {
  // Without a search column typed characters are left to others.
  if (FOptionsBehavior->IncSearchColumnIndex() >= 0 && FIncSearch->ProcessKeyChar(key))
    key = 0;
}

void TKelpTreeListSubClass::ProcessKeyUp(WORD& key, TShiftState shift) {
  if (key == VK_SHIFT)
    FSelectionAnchor = nullptr;
}

bool TKelpTreeListSubClass::WantSpecialKey(WORD key, TShiftState shift) {
  // Escape is claimed only while there is an editor or a search to cancel; otherwise the host may
  // use it, for example to close a dialog.
  return key == VK_ESCAPE && (FEditingController->IsEditing() || FIncSearch->Active());
}

// ---- Incremental search

void TKelpTreeListSubClass::IncSearchLookup(TObject* sender, bool& found) {
  found = false;
  const int column = IncSearchColumn();
  TKelpTreeListNodeList* nodes = GetAbsoluteVisibleNodes();
  const int count = nodes->Count();
  if (column < 0 || count == 0)
    return;
  TKelpTreeListNode* focused = FocusedNode();
  // Starts at the focused node itself, so typing another letter that still fits does not jump on.
  // A focused node that is not visible gives -1, hence the lower limit of 0.
  const int start = std::max(0, focused != nullptr ? nodes->LastIndexOf(focused) : 0);
  for (int i = 0; i < count; ++i) {
    // Wraps round the end: with 5 nodes and a start at 3, the order is 3, 4, 0, 1, 2.
    TKelpTreeListNode* node = nodes->Items((start + i) % count);
    if (kpStartsWith(node->Values(column), FIncSearch->Text(), true)) {
      // A match counts even when it is not to be focused.
      found = true;
      if (FOptionsBehavior->IncSearchAutoSelect())
        SetFocusedObject(node);
      return;
    }
  }
}

void TKelpTreeListSubClass::IncSearchChanged(TObject* sender) {
  if (FIncSearch->Mode() == ismFilter) {
    // In filter mode the text decides which rows exist, so the structure is rebuilt.
    Changed(cccnStruct);
    // Inside an outer update the rows have not been rebuilt yet, and the first node would come
    // from the old list.
    if (!IsUpdateLocked() && FOptionsBehavior->IncSearchAutoSelect()) {
      TKelpTreeListNodeList* nodes = GetAbsoluteVisibleNodes();
      SetFocusedObject(nodes->Count() > 0 ? nodes->First() : nullptr);
    }
  }
  if (OnIncSearch)
    OnIncSearch(this);
  // In either mode the rows are redrawn for the new search text.
  Changed(cccnContent);
}
