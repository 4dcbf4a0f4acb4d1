#include "Kelp.UI.Controls.TreeList.Controllers.h"

#include "Kelp.UI.Controls.TreeList.SubClass.h"

// ---- TKelpTreeListDragAndDropController ------------------------------------------------------

TKelpTreeListDragAndDropController::TKelpTreeListDragAndDropController(TKelpTreeListSubClass* treeList)
    : TKelpCompoundControlDragAndDropController(treeList), FTreeList(treeList) {}

bool TKelpTreeListDragAndDropController::SetDropTarget(TObject* object, TKelpTreeListDropTargetInsertMode mode) {
  if (object == FDropTargetObject && mode == FInsertMode)
    return false;
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  TKelpTreeListDropTargetViewInfo* marker = content != nullptr ? content->DropTargetViewInfo() : nullptr;
  if (marker != nullptr)
    marker->Invalidate();
  FDropTargetObject = object;
  FInsertMode = mode;
  if (marker != nullptr) {
    marker->Calculate();
    marker->Invalidate();
  }
  return true;
}

void TKelpTreeListDragAndDropController::ObjectRemoved(TObject* object) {
  if (!FIsDropping)
    Cancel();
  if (object != nullptr && object == FDropTargetObject)
    FDropTargetObject = nullptr;
}

void TKelpTreeListDragAndDropController::DoBeforeDragStarted() {
  FTreeList->EditingController()->Close();
  inherited::DoBeforeDragStarted();
}

void TKelpTreeListDragAndDropController::ProcessChanges(TKelpCompoundControlChanges changes) {
  inherited::ProcessChanges(changes);
  if (changes & tlcnSettingDragDrop)
    FDropTargetStale = true;
  // The target in use stays until the drag or the drop that uses it has ended.
  if (FDropTargetStale && !IsActive() && !FIsDropping) {
    FDropTargetStale = false;
    SetDropTarget(CreateDefaultDropTarget());
  }
}

// ---- Column drag objects ---------------------------------------------------------------------

TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject(TKelpTreeListColumnViewInfo* columnViewInfo)
    : FColumn(columnViewInfo->Column()), FColumnViewInfo(columnViewInfo), FTreeList(columnViewInfo->TreeList()) {}

bool TKelpTreeListColumnDragMoveObject::DragStart() { return TreeList()->OptionsCustomizing()->ColumnOrder(); }

bool TKelpTreeListColumnDragResizeObject::DragStart() { return Column() != nullptr && Column()->CanResize(); }
