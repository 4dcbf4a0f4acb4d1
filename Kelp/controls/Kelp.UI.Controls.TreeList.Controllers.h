#pragma once
// The tree list's drag and drop: its drag-and-drop controller, which keeps the object a drop would
// land on and where (the drop target the rows draw their marker for), and the drag objects that the
// view infos make for a drag that starts on a header, a row, a group header or the empty area.
//
// A drag object is made by the object under the cursor and owned by the controller while the drag
// runs (TKelpCompoundControlDragAndDropController). The row drag objects refuse to start here;
// column drags start as their options allow. Main thread only.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.TreeList.Types.h"

class TKelpTreeListColumnViewInfo;
class TKelpTreeListSubClass;

// Where a drop lands relative to its target object.
enum TKelpTreeListDropTargetInsertMode : uint8_t { dtimBefore, dtimAfter, dtimInto };

// ---- The controller --------------------------------------------------------------------------

class TKelpTreeListDragAndDropController : public TKelpCompoundControlDragAndDropController {
  PLATFORM_CLASS(TKelpTreeListDragAndDropController, TKelpCompoundControlDragAndDropController)
public:
  explicit TKelpTreeListDragAndDropController(TKelpTreeListSubClass* treeList);

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  // The node or group a drop lands on; null for none (the end of the list).
  TObject* DropTargetObject() const noexcept { return FDropTargetObject; }
  TKelpTreeListDropTargetInsertMode InsertMode() const noexcept { return FInsertMode; }
  // A drop onto the list is being processed; its drop target holds it meanwhile, so that the
  // objects the drop frees do not cancel the drag under it.
  bool IsDropping() const noexcept { return FIsDropping; }
  void SetDropping(bool value) noexcept { FIsDropping = value; }

  // The OLE drop target (the base's).
  using TKelpCompoundControlDragAndDropController::SetDropTarget;
  // False, and nothing repainted, when Object and Mode are the current ones. Otherwise the marker
  // repaints where it was, both are stored, the marker is laid out anew and repaints; True.
  bool SetDropTarget(TObject* object, TKelpTreeListDropTargetInsertMode mode);
  // An object that goes cancels a running drag (the press too), unless a drop is being
  // processed, and stops being the drop target (without a repaint: its row goes too).
  void ObjectRemoved(TObject* object);

  // The editor closes without applying before a drag starts.
  void DoBeforeDragStarted() override;
  // The list's OLE drop target while OptionsBehavior.DropTarget is set; none here.
  TKelpDropTarget* CreateDefaultDropTarget() override { return nullptr; }
  // A change of the drop target option (0x8000) makes the OLE drop target anew from
  // CreateDefaultDropTarget; while a drag runs or a drop is processed, at the first change
  // processed after it.
  void ProcessChanges(TKelpCompoundControlChanges changes) override;

private:
  TKelpTreeListSubClass* FTreeList;
  TObject* FDropTargetObject = nullptr;
  TKelpTreeListDropTargetInsertMode FInsertMode = dtimInto;
  bool FIsDropping = false;
  bool FDropTargetStale = false;
};

// ---- Row drag objects ------------------------------------------------------------------------

// A drag that reorders rows; the engine is fixed when it is made. Refuses to start here.
class TKelpTreeListCustomDragSortingObject : public TKelpCompoundControlDragObject {
  PLATFORM_CLASS(TKelpTreeListCustomDragSortingObject, TKelpCompoundControlDragObject)
public:
  explicit TKelpTreeListCustomDragSortingObject(TKelpTreeListSubClass* treeList) : FTreeList(treeList) {}

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

  bool DragStart() override { return false; }
  void DragMove(POINT p, int& deltaX, int& deltaY) override {}

private:
  TKelpTreeListSubClass* FTreeList;
};

// A drag of a group header.
class TKelpTreeListGroupDragObject : public TKelpTreeListCustomDragSortingObject {
  PLATFORM_CLASS(TKelpTreeListGroupDragObject, TKelpTreeListCustomDragSortingObject)
public:
  TKelpTreeListGroupDragObject(TKelpTreeListSubClass* treeList, TKelpTreeListGroup* group)
      : TKelpTreeListCustomDragSortingObject(treeList), FGroup(group) {}

  TKelpTreeListGroup* Group() const noexcept { return FGroup; }

private:
  TKelpTreeListGroup* FGroup;
};

// The rubber band over the rows, started from the empty area or a group header.
class TKelpTreeListSelectionRectDragObject : public TKelpTreeListCustomDragSortingObject {
  PLATFORM_CLASS(TKelpTreeListSelectionRectDragObject, TKelpTreeListCustomDragSortingObject)
public:
  using TKelpTreeListCustomDragSortingObject::TKelpTreeListCustomDragSortingObject;
};

// A drag of a row: the rubber band or a move of the selected nodes.
class TKelpTreeListNodeDragObject : public TKelpTreeListSelectionRectDragObject {
  PLATFORM_CLASS(TKelpTreeListNodeDragObject, TKelpTreeListSelectionRectDragObject)
public:
  TKelpTreeListNodeDragObject(TKelpTreeListSubClass* treeList, TKelpTreeListNode* node)
      : TKelpTreeListSelectionRectDragObject(treeList), FNode(node) {}

  TKelpTreeListNode* Node() const noexcept { return FNode; }

private:
  TKelpTreeListNode* FNode;
};

// ---- Column drag objects ---------------------------------------------------------------------

// A drag of a column header; the header, its column and the engine are fixed when it is made.
class TKelpTreeListColumnCustomDragObject : public TKelpCompoundControlDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnCustomDragObject, TKelpCompoundControlDragObject)
public:
  explicit TKelpTreeListColumnCustomDragObject(TKelpTreeListColumnViewInfo* columnViewInfo);

  TKelpTreeListColumn* Column() const noexcept { return FColumn; }
  TKelpTreeListColumnViewInfo* ColumnViewInfo() const noexcept { return FColumnViewInfo; }
  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }

  // Nothing here.
  void DragMove(POINT p, int& deltaX, int& deltaY) override {}

private:
  TKelpTreeListColumn* FColumn;
  TKelpTreeListColumnViewInfo* FColumnViewInfo;
  TKelpTreeListSubClass* FTreeList;
};

// Moves a column to another place in the drawing order.
class TKelpTreeListColumnDragMoveObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragMoveObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  RECT InsertMarkRect{};

  // Only with OptionsCustomizing.ColumnOrder.
  bool DragStart() override;
};

// Changes a column's width.
class TKelpTreeListColumnDragResizeObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragResizeObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  // Only when the column can be resized.
  bool DragStart() override;
};
