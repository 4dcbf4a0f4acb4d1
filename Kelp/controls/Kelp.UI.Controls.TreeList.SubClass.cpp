#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.DPIAware.h"

TKelpTreeListSubClass::TKelpTreeListSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpCompoundControlSubClass(container) {}

TKelpTreeListSubClass::~TKelpTreeListSubClass() = default;

void TKelpTreeListSubClass::AfterConstruction() {
  FNoVisibleNodes = MakeOwned<TKelpTreeListNodeList>();
  FColumns.reset(CreateColumns());
  FEditingController.reset(CreateEditingController());
  FOptionsBehavior.reset(CreateOptionsBehavior());
  FOptionsCustomizing.reset(CreateOptionsCustomizing());
  FOptionsSelection.reset(CreateOptionsSelection());
  FOptionsView.reset(CreateOptionsView());
  FGroups.reset(CreateGroups());
  FIncSearch = MakeOwned<TKelpIncrementalSearch>();
  FIncSearch->SetMode(FOptionsBehavior->IncSearchMode());
  FSelection = MakeOwned<TKelpTreeListNodeList>();
  FStyleInplaceEdit = MakeOwned<TKelpStyleEdit>(this);
  FStyleInplaceEditButton = MakeOwned<TKelpStyleEditButton>(this);
  FTreeListStyle.reset(CreateTreeListStyle());
  FStyleMenu = MakeOwned<TKelpStylePopupMenu>(this);
  inherited::AfterConstruction();
}

void TKelpTreeListSubClass::BeforeDestruction() {
  // Marked first: what the nodes report on their way out must not be processed, and an editor
  // that closes now is freed at once.
  Destroying();
  try {
    FEditingController->Close();
  } catch (...) {
    kpReportException(std::current_exception());
  }
  // Editors closed before wait for a queued free; the controller frees them itself.
  TKelpMainThread::RemoveQueuedEvents(this);
  FSelection->Clear();
  FRootNode.reset();
  FGroups.reset();
  inherited::BeforeDestruction();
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
}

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

TWinControl* TKelpTreeListSubClass::CreateInplaceEdit(const TKelpInplaceInfo& info) {
  bool handled = false;
  TWinControl* edit = DoEditCreate(info, handled);
  if (edit == nullptr && !handled) {
    TKelpEdit* defaultEdit = New<TKelpEdit>(info);
    defaultEdit->SetStyle(FStyleInplaceEdit.get());
    defaultEdit->SetStyleButton(FStyleInplaceEditButton.get());
    edit = defaultEdit;
  }
  if (edit != nullptr)
    DoEditInitialize(info, edit);
  return edit;
}

TKelpTreeListGroups* TKelpTreeListSubClass::CreateGroups() { return New<TKelpTreeListGroups>(this); }

TKelpTreeListNode* STDMETHODCALLTYPE TKelpTreeListSubClass::CreateNode() { return New<TKelpTreeListStringNode>(this); }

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
  if (FRootNode == nullptr) {
    FRootNode.reset(CreateNode());
    FRootNode->SetExpanded(true);
    FRootNode->SetHasChildrenFlag(true);
  }
  return FRootNode.get();
}

TKelpTreeListSorter* TKelpTreeListSubClass::Sorter() {
  if (FSorter == nullptr)
    FSorter.reset(CreateSorter());
  return FSorter.get();
}

TKelpTreeListViewInfo* TKelpTreeListSubClass::TreeListViewInfo() const {
  return static_cast<TKelpTreeListViewInfo*>(ViewInfo());
}

TKelpTreeListContentViewInfo* TKelpTreeListSubClass::ContentViewInfo() const {
  TKelpTreeListViewInfo* viewInfo = TreeListViewInfo();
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
  if (!Enabled() || (column != nullptr && !column->Visible()))
    column = nullptr;
  if (column == FFocusedColumn)
    return;
  kpUpdating(*this, [&] {
    FFocusedColumn = column;
    Changed(tlcnFocusedColumn | cccnContent | (column != nullptr ? tlcnMakeVisible : 0));
  });
}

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

void TKelpTreeListSubClass::SetFocusedObject(TObject* object) {
  if (object == FFocusedObject)
    return;
  FFocusedObject = object;
  Changed(tlcnFocusedNode | cccnContent);
}

TKelpTreeListNode* TKelpTreeListSubClass::FocusedNode() const {
  if (auto* node = dynamic_cast<TKelpTreeListNode*>(FFocusedObject))
    return node;
  if (auto* group = dynamic_cast<TKelpTreeListGroup*>(FFocusedObject))
    return group->Links()->Count() > 0 ? group->Links()->First() : nullptr;
  return FFocusedObject == nullptr && FSelection->Count() > 0 ? FSelection->First() : nullptr;
}

void TKelpTreeListSubClass::MakeVisible(TObject* object, int mode, TKelpTreeListColumn* column) {
  if (object == nullptr)
    return;
  if (auto* node = dynamic_cast<TKelpTreeListNode*>(object)) {
    kpUpdating(*this, [&] {
      TKelpTreeListNode* topLevel = node;
      for (TKelpTreeListNode* parent = node->Parent(); parent != nullptr && parent != FRootNode.get();
           parent = parent->Parent()) {
        parent->SetExpanded(true);
        topLevel = parent;
      }
      if (TKelpTreeListGroup* group = topLevel->Group())
        group->SetExpanded(true);
    });
  }
  TKelpTreeListContentViewInfo* content = ContentViewInfo();
  if (content == nullptr)
    return;
  TKelpTreeListColumnBarViewInfo* bar = ColumnBarViewInfo();
  TKelpTreeListColumnViewInfo* header = column != nullptr && bar != nullptr ? bar->FindHeader(column) : nullptr;
  const POINT delta = content->CalculateMakeVisibleDelta(object, mode, header);
  const POINT viewport = content->GetViewport();
  content->SetViewport(POINT{viewport.x + delta.x, viewport.y + delta.y});
}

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
  alignment = column != nullptr ? column->TextAlign() : taLeftJustify;
  if (!OnGetNodeCellStyle)
    return;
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

void TKelpTreeListSubClass::GetNodeColors(bool odd, TAlphaColor& background, TColor& textColor,
                                          TKelpTreeListNode* node) {
  TKelpStyleTreeList* style = FTreeListStyle.get();
  background = (odd ? style->RowColor2() : style->RowColor1())->GetValue();
  const bool enabled = Enabled() && (Container() == nullptr || Container()->GetEnabled());
  textColor = (enabled ? style->RowColorText() : style->RowColorDisabledText())->GetAsColor();
  if (node == nullptr)
    return;
  if (node->Selected()) {
    ApplyColor(background, style->RowColorSelected());
    ApplyColor(textColor, style->RowColorSelectedText());
    if (GetFocused()) {
      if (node == FFocusedObject) {
        if (!FOptionsSelection->FocusCell() || FFocusedColumn == nullptr)
          ApplyColor(background, style->RowColorFocused());
        ApplyColor(textColor, style->RowColorFocusedText());
      }
    } else {
      ApplyColor(background, style->RowColorSelectedInactive());
      ApplyColor(textColor, style->RowColorSelectedTextInactive());
    }
  }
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
  canvas->Refresh();
  canvas->Brush()->SetStyle(bsClear);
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

void TKelpTreeListSubClass::ProcessChanges(TKelpCompoundControlChanges changes) {
  if (changes & ~cccnContent)
    FEditingController->ProcessChanges(changes);
  if (changes & cccnStruct)
    FGroups->RemoveEmpty();
  if (changes & (tlcnSorting | tlcnGrouping)) {
    Sorter()->Sort((changes & tlcnGrouping) != 0);
    changes |= cccnStruct;
  }
  inherited::ProcessChanges(changes);
}

// ---- IKelpTreeList

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeOrder() { return FOptionsCustomizing->ColumnOrder(); }

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeVisibility() {
  return FOptionsCustomizing->ColumnVisibility();
}

TKelpTreeListColumnList* STDMETHODCALLTYPE TKelpTreeListSubClass::GetGroupByList() {
  return FSorter == nullptr && IsDestroying() ? nullptr : GroupBy();
}

TKelpTreeListColumnList* STDMETHODCALLTYPE TKelpTreeListSubClass::GetSortByList() {
  return FSorter == nullptr && IsDestroying() ? nullptr : SortBy();
}

int STDMETHODCALLTYPE TKelpTreeListSubClass::CalculateBestFit(TKelpTreeListColumn* column) {
  TKelpTreeListColumnBarViewInfo* columnBar = ColumnBarViewInfo();
  TKelpTreeListColumnViewInfo* header = columnBar != nullptr ? columnBar->FindHeader(column) : nullptr;
  if (header == nullptr)
    return column->Width();
  return kpDpiUnscale(header->MeasureBestFitWidth(), GetCurrentDpi());
}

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
  if (content == nullptr || !content->FindCell(object, cell))
    return E_NOINTERFACE;
  return cell->QueryInterface(iid, obj);
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::ObjectRemoved(TObject* object) {
  if (HoveredObject() == object)
    SetHoveredObject(nullptr, 0);
  if (PressedObject() == object)
    SetPressedObject(nullptr);
  if (FFocusedObject == object)
    FFocusedObject = nullptr;
  if (TKelpTreeListDragAndDropController* controller = TreeListDragAndDropController())
    controller->ObjectRemoved(object);
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::NodeRemoving(TKelpTreeListNode* node) {
  const int selected = FSelection->LastIndexOf(node);
  if (selected >= 0) {
    FSelection->Delete(selected);
    Changed(tlcnSelection);
  }
  ObjectRemoved(node);
  FEditingController->NodeRemoving(node);
  GetAbsoluteVisibleNodes()->Remove(node);
  node->SetParent(nullptr);
  node->SetGroup(nullptr);
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::NodeSetSelected(TKelpTreeListNode* node, bool& value) {
  value = value && Enabled();
  if (value && !IsMultiSelectMode())
    SelectNone();
  if (value) {
    FSelection->Add(node);
  } else {
    const int index = FSelection->LastIndexOf(node);
    if (index >= 0)
      FSelection->Delete(index);
  }
  Changed(tlcnSelection | cccnContent);
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnValuesChanged(int columnIndex) {
  if (IsDestroying())
    return;
  TKelpCompoundControlChanges changes = tlcnNodeValues | cccnContent;
  if (Sorter()->IsGroupedBy(columnIndex))
    changes |= tlcnGrouping;
  if (Sorter()->IsSortedBy(columnIndex))
    changes |= tlcnSorting;
  Changed(changes);
}

// ---- IKelpTreeListOptionsListener

void STDMETHODCALLTYPE TKelpTreeListSubClass::ReloadData() {
  kpUpdating(*this, [&] {
    TKelpTreeListNode* root = RootNode();
    root->DeleteChildren();
    root->SetHasChildrenFlag(true);
    root->ChildrenCount();
  });
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::SelectNone() {
  kpUpdating(*this, [&] {
    while (FSelection->Count() > 0) {
      TKelpTreeListNode* node = FSelection->Last();
      node->SetSelected(false);
      // A node that thought itself unselected does not ask the engine; it leaves all the same.
      if (FSelection->Count() > 0 && FSelection->Last() == node)
        FSelection->Delete(FSelection->Count() - 1);
    }
  });
}
