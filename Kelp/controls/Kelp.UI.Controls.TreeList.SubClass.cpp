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

bool TKelpTreeListSubClass::DoCustomDrawColumnBar(TCanvas* canvas, const RECT& rect) {
  bool handled = false;
  if (OnCustomDrawColumnBar)
    OnCustomDrawColumnBar(this, canvas, rect, handled);
  return handled;
}

void TKelpTreeListSubClass::PrepareCanvas(TCanvas* canvas, int fontIndex, bool small) {
  canvas->Refresh();
  canvas->Brush()->SetStyle(bsClear);
  if (fontIndex < 0) {
    if (TFont* font = GetFont())
      kpCanvasSetFont(canvas, font);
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

HRESULT STDMETHODCALLTYPE TKelpTreeListSubClass::QueryChildInterface(TObject*, REFIID, void** obj) {
  *obj = nullptr;
  return E_NOINTERFACE;
}

void STDMETHODCALLTYPE TKelpTreeListSubClass::ObjectRemoved(TObject* object) {
  if (HoveredObject() == object)
    SetHoveredObject(nullptr, 0);
  if (PressedObject() == object)
    SetPressedObject(nullptr);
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
