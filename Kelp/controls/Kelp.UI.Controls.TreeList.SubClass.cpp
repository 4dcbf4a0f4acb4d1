#include "Kelp.UI.Controls.TreeList.SubClass.h"

#include "Kelp.Graphics.h"
#include "Kelp.Utils.DPIAware.h"

TKelpTreeListSubClass::TKelpTreeListSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpCompoundControlSubClass(container) {}

TKelpTreeListSubClass::~TKelpTreeListSubClass() = default;

void TKelpTreeListSubClass::AfterConstruction() {
  FGroupBy = MakeOwned<TKelpTreeListColumnList>();
  FSortBy = MakeOwned<TKelpTreeListColumnList>();
  FNoVisibleNodes = MakeOwned<TKelpTreeListNodeList>();
  FColumns.reset(CreateColumns());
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
  // Marked first: what the nodes report on their way out must not be processed.
  Destroying();
  FSelection->Clear();
  FRootNode.reset();
  FGroups.reset();
  inherited::BeforeDestruction();
  FColumns.reset();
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

void TKelpTreeListSubClass::SetFocusedObject(TObject* object) {
  if (object == FFocusedObject)
    return;
  FFocusedObject = object;
  Changed(tlcnFocusedNode | cccnContent);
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

// ---- IKelpTreeList

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeOrder() { return FOptionsCustomizing->ColumnOrder(); }

bool STDMETHODCALLTYPE TKelpTreeListSubClass::ColumnsCanCustomizeVisibility() {
  return FOptionsCustomizing->ColumnVisibility();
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
  TKelpCompoundControlChanges changes = tlcnNodeValues | cccnContent;
  auto listHolds = [columnIndex](TKelpTreeListColumnList* list) {
    for (int i = 0; i < list->Count(); ++i)
      if (columnIndex < 0 || list->GetItem(i)->Index() == columnIndex)
        return true;
    return false;
  };
  if (listHolds(FGroupBy.get()))
    changes |= tlcnGrouping;
  if (listHolds(FSortBy.get()))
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
