#pragma once
// The tree list's drag and drop: its drag-and-drop controller, which keeps the object a drop would
// land on and where (the drop target the rows draw their marker for), and the drag objects that the
// view infos make for a drag that starts on a header, a row, a group header or the empty area.
//
// The list's OLE drop target (TKelpTreeListDropTarget, made while OptionsBehavior.DropTarget is
// set) picks the row a drop lands on; the drag-sorting targets derive from it and move the
// dragged nodes or groups there instead of raising OnDrop. A row drag drives a drag-sorting target
// itself, or hands the drag over to OLE (OptionsBehavior.DropSource), where OLE drives it.
//
// A drag object is made by the object under the cursor and owned by the controller while the drag
// runs (TKelpCompoundControlDragAndDropController). Main thread only.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Kelp.Timers.h"

#include <string>
#include <vector>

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
  // A TKelpTreeListDropTarget while OptionsBehavior.DropTarget is set, else none.
  TKelpDropTarget* CreateDefaultDropTarget() override;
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

// ---- Drop targets ----------------------------------------------------------------------------

// Drops onto the rows, from OLE or from a drag inside the list. Its window is the engine's host
// control; points it gets are screen coordinates, as from OLE.
class TKelpTreeListDropTarget : public TKelpDropTarget {
  PLATFORM_CLASS(TKelpTreeListDropTarget, TKelpDropTarget)
public:
  explicit TKelpTreeListDropTarget(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListDropTarget() override;
  // Attaches to the engine's host control (none without one).
  void AfterConstruction() override;

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  TKelpTreeListDragAndDropController* Controller() const;
  // From DoEnter to DoLeave: expands the drop target object when it fires (1000 ms after the
  // last change of the drop target); null otherwise.
  TKelpTimer* ExpandTimer() const noexcept { return FExpandTimer.get(); }

  // The content's client area.
  RECT GetTargetClientRect() override;
  POINT ScreenToClient(POINT p) override;
  void STDMETHODCALLTYPE DoEnter() override;
  // The expand timer goes and the controller's drop target is cleared.
  void STDMETHODCALLTYPE DoLeave() override;
  // Nothing is allowed for a drag of this list without OptionsBehavior.DragSorting. Otherwise
  // the edges auto-scroll, the hit test runs at P and CalculateDropTarget decides; a drag from
  // outside the list also asks the engine's OnDropOver. The controller takes the target (also a
  // refused one, null), and a new one restarts the expand timer.
  void STDMETHODCALLTYPE DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                TKelpDropAction& action) override;
  // ProcessDrop with the controller's IsDropping set.
  void STDMETHODCALLTYPE DoDrop(TShiftState shift, POINT p, TKelpDropAction action) override;
  // The content scrolls by Lines rows.
  void DoScroll(int lines, TKelpMouseWheelDirection direction, POINT p) override;

  // --- Overridables ---
  // From the engine's hit test: the empty content area is the end of the list (null, after); a
  // node's row gives the node, before it above the row's middle, else after; anything else is
  // refused. With AllowChangeLevel a point more than two row heights right of the first cell's
  // text start drops into the node; else an expanded node with children takes a drop after it
  // as a drop into it, and a point left of a row's content start at the bottom of a subtree
  // climbs to the subtree's parent, one level per indentation.
  virtual bool CalculateDropTarget(TObject*& target, TKelpTreeListDropTargetInsertMode& mode);
  // OptionsBehavior.DropTargetAllowCreateLevel.
  virtual bool AllowChangeLevel();
  // The engine's OnDrop with the controller's target node and mode.
  virtual void ProcessDrop(TKelpDropAction action);

protected:
  // The row of Object (its display rectangle in client coordinates); False when it has none.
  bool FindRow(TObject* object, RECT& row) const;
  // The left edge, in client coordinates, where the content of Node's row starts (its check box).
  int RowContentLeft(TKelpTreeListNode* node, const RECT& row) const;

private:
  TKelpTreeListSubClass* FTreeList;
  TOwned<TKelpTimer> FExpandTimer;

  void ExpandTimerTick(TObject* sender);
};

// Makes a drop target for an engine: the stand-in for a class of drop targets.
using TKelpTreeListDropTargetClass = TKelpTreeListDropTarget* (*)(TKelpTreeListSubClass* treeList);
template <class T>
TKelpTreeListDropTarget* kpNewTreeListDropTarget(TKelpTreeListSubClass* treeList) {
  return New<T>(treeList);
}

// Reorders rows: a drop runs DoDragSorting under the engine's wait cursor and update lock, then
// the engine's OnDragSorting.
class TKelpTreeListCustomDragSortingDropTarget : public TKelpTreeListDropTarget {
  PLATFORM_CLASS(TKelpTreeListCustomDragSortingDropTarget, TKelpTreeListDropTarget)
public:
  using TKelpTreeListDropTarget::TKelpTreeListDropTarget;

  void ProcessDrop(TKelpDropAction action) override;
  virtual void DoDragSorting() = 0;
};

// Moves group headers. The dragged groups are the selected ones in their order when the pressed
// group is selected, else the pressed group alone.
class TKelpTreeListGroupDragSortingDropTarget : public TKelpTreeListCustomDragSortingDropTarget {
  PLATFORM_CLASS(TKelpTreeListGroupDragSortingDropTarget, TKelpTreeListCustomDragSortingDropTarget)
public:
  explicit TKelpTreeListGroupDragSortingDropTarget(TKelpTreeListSubClass* treeList);

  const std::vector<TKelpTreeListGroup*>& DraggedGroups() const noexcept { return FDraggedGroups; }

  // The group under the point (a node's top-level group), before it, or after it below its
  // header when it is collapsed; below the header of an expanded group the drop goes before the
  // next group, or after the last node of the last group. Refused on a dragged group, next to
  // one where the drop would change nothing, and on a group without a row.
  bool CalculateDropTarget(TObject*& target, TKelpTreeListDropTargetInsertMode& mode) override;
  // The dragged groups move to the target group's place (after it with dtimAfter): 0x1000.
  void DoDragSorting() override;

private:
  std::vector<TKelpTreeListGroup*> FDraggedGroups;

  bool IsDragged(TKelpTreeListGroup* group) const;
};

// Moves the selected nodes. They must share one top-level group and, without
// OptionsBehavior.DragSortingAllowChangeLevel, one parent; otherwise the target takes no drop.
class TKelpTreeListNodeDragSortingDropTarget : public TKelpTreeListCustomDragSortingDropTarget {
  PLATFORM_CLASS(TKelpTreeListNodeDragSortingDropTarget, TKelpTreeListCustomDragSortingDropTarget)
public:
  explicit TKelpTreeListNodeDragSortingDropTarget(TKelpTreeListSubClass* treeList);

  TKelpTreeListGroup* Group() const noexcept { return FGroup; }
  TKelpTreeListNode* Parent() const noexcept { return FParent; }
  TKelpTreeListNodeList* DraggedNodes() const noexcept { return FDraggedNodes.get(); }

  // OptionsBehavior.DragSortingAllowChangeLevel.
  bool AllowChangeLevel() override;
  // A node by the inherited rule, a group header before its first node. Refused: nothing to
  // drag, another top-level group, a dragged node or one inside a dragged node, a drop that
  // changes nothing (before a node right after a dragged one, after one right before a dragged
  // one), into a node whose last child is dragged; without AllowChangeLevel any other parent or a
  // drop into a node. Then the engine's OnDragSortingNodeOver.
  bool CalculateDropTarget(TObject*& target, TKelpTreeListDropTargetInsertMode& mode) override;
  // Unless the engine's OnDragSortingNodeDrop handles it, the dragged nodes move in their order
  // before, after or (at the end) into the target node, whose new parent expands; then 0x2000.
  void DoDragSorting() override;

private:
  TKelpTreeListGroup* FGroup = nullptr;
  TKelpTreeListNode* FParent = nullptr;
  TOwned<TKelpTreeListNodeList> FDraggedNodes;

  void MoveDraggedNodes(TKelpTreeListNode* target, TKelpTreeListDropTargetInsertMode mode);
};

// ---- Row drag objects ------------------------------------------------------------------------

// A drag that reorders rows. With OptionsBehavior.DropSource it becomes an OLE drag (which also
// sorts the list while OptionsBehavior.DragSorting is set); otherwise it drives a drag-sorting
// drop target itself, only with DragSorting. The engine is fixed when the object is made.
class TKelpTreeListCustomDragSortingObject : public TKelpCompoundControlDragObject,
                                             public IKelpDropSourceOperation {
  PLATFORM_CLASS(TKelpTreeListCustomDragSortingObject, TKelpCompoundControlDragObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpTreeListCustomDragSortingObject(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListCustomDragSortingObject() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  // The drop target's last answer.
  bool CanDrop() const noexcept { return FCanDrop; }
  // The drag-sorting target while one takes the drag.
  TKelpTreeListDropTarget* DropTarget() const noexcept { return FDropTarget.get(); }

  // Refused without DropSource and DragSorting, and when the OLE drag was refused or has ended
  // already (under Wine it runs to its end here).
  bool DragStart() override;
  // The target decides at P: CanDrop, and the drag or the no-drop cursor.
  void DragMove(POINT p, int& deltaX, int& deltaY) override;
  // Unless cancelled, a drop the target allowed is made where the last move was; what it raises
  // is swallowed. Then the target is left and goes.
  void DragFinished(bool canceled) override;

  // The node drag-sorting target.
  virtual TKelpTreeListDropTargetClass GetDropTargetClass();

  // IKelpDropSourceOperation: during the OLE drag a drag-sorting target (with DragSorting) lets
  // OLE sort the list.
  void STDMETHODCALLTYPE DropSourceBegin() override;
  void STDMETHODCALLTYPE DropSourceEnd(TKelpDropActions actions, TShiftState shift) override;

private:
  TKelpTreeListSubClass* FTreeList;
  bool FCanDrop = false;
  TOwned<TKelpTreeListDropTarget> FDropTarget;
  POINT FLastPoint{};
};

// A drag of a group header.
class TKelpTreeListGroupDragObject : public TKelpTreeListCustomDragSortingObject {
  PLATFORM_CLASS(TKelpTreeListGroupDragObject, TKelpTreeListCustomDragSortingObject)
public:
  TKelpTreeListGroupDragObject(TKelpTreeListSubClass* treeList, TKelpTreeListGroup* group)
      : TKelpTreeListCustomDragSortingObject(treeList), FGroup(group) {}

  TKelpTreeListGroup* Group() const noexcept { return FGroup; }

  // An OLE drag selects the group first.
  bool DragStart() override;
  // The group drag-sorting target.
  TKelpTreeListDropTargetClass GetDropTargetClass() override;
  // An unselected group becomes the only selected object (in one update).
  virtual void SelectGroup();

private:
  TKelpTreeListGroup* FGroup;
};

// The rubber band over the rows (with OptionsSelection.MultiSelect), started from the empty area
// or a group header: the rows it meets become the selection. Without the band a drag of the
// selection sorts it.
class TKelpTreeListSelectionRectDragObject : public TKelpTreeListCustomDragSortingObject {
  PLATFORM_CLASS(TKelpTreeListSelectionRectDragObject, TKelpTreeListCustomDragSortingObject)
public:
  using TKelpTreeListCustomDragSortingObject::TKelpTreeListCustomDragSortingObject;

  // Content coordinates of the press.
  POINT StartPoint() const noexcept { return FStartPoint; }
  TKelpTreeListNode* FirstNode() const noexcept { return FFirstNode; }
  TKelpTreeListNode* LastNode() const noexcept { return FLastNode; }
  bool IsSelectionRect() const noexcept { return FIsSelectionRect; }

  // The band when CanStartSelectionRect; else drag sorting while something is selected.
  bool DragStart() override;
  // The band from the press to P (scrolling at the edges); a new first or last node it meets
  // selects the nodes between them alone (without scrolling), or nothing when it meets none.
  void DragMove(POINT p, int& deltaX, int& deltaY) override;
  // The band goes.
  void DragFinished(bool canceled) override;

  // OptionsSelection.MultiSelect.
  virtual bool CanStartSelectionRect();

private:
  POINT FStartPoint{};
  TKelpTreeListNode* FFirstNode = nullptr;
  TKelpTreeListNode* FLastNode = nullptr;
  bool FIsSelectionRect = false;

  RECT ToContent(const RECT& rect) const;
};

// A drag of a row: the rubber band or a move of the selected nodes.
class TKelpTreeListNodeDragObject : public TKelpTreeListSelectionRectDragObject {
  PLATFORM_CLASS(TKelpTreeListNodeDragObject, TKelpTreeListSelectionRectDragObject)
public:
  TKelpTreeListNodeDragObject(TKelpTreeListSubClass* treeList, TKelpTreeListNode* node)
      : TKelpTreeListSelectionRectDragObject(treeList), FNode(node) {}

  TKelpTreeListNode* Node() const noexcept { return FNode; }

  // Only in a multi-select list with columns, on a node: with exactly Shift held, or from the
  // right quarter of the hit column's header width, so that a row dragged elsewhere moves.
  bool CanStartSelectionRect() override;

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

// Moves a column to another place in the drawing order, or hides it when dropped off the header
// strip (OptionsCustomizing.ColumnVisibility). The header is the drag image.
class TKelpTreeListColumnDragMoveObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragMoveObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  // A 1-pixel line at the edge of the header under the cursor where the column would go (client
  // coordinates); empty when the cursor is over no header.
  const RECT& InsertMarkRect() const noexcept { return FInsertMarkRect; }

  // Only with OptionsCustomizing.ColumnOrder.
  bool DragStart() override;
  // Only left and right: the content scrolls horizontally.
  void DoAutoScroll(uint8_t direction) override;
  // The insert mark and the cursor: the default one over the strip, off it the drag-remove one
  // with ColumnVisibility, else the no-drop one.
  void DragMove(POINT p, int& deltaX, int& deltaY) override;
  // Unless cancelled, the column takes the draw index of the header it was dropped on, or is
  // hidden when dropped off the strip with ColumnVisibility.
  void DragFinished(bool canceled) override;
  // The insert mark in the header font's colour with arrows at its ends (1.5 times the engine's
  // DPI).
  void Draw(TCanvas* canvas) override;

private:
  RECT FInsertMarkRect{};
  int FTargetDrawIndex = -1;
  bool FOffStrip = false;

  void SetInsertMarkRect(const RECT& value);
  int ArrowDpi() const;
};

// Changes a column's width. Without OptionsView.Columns.AutoWidth the column alone takes the
// move; with it the next visible column gives or takes the same amount, so the total stays.
class TKelpTreeListColumnDragResizeObject : public TKelpTreeListColumnCustomDragObject {
  PLATFORM_CLASS(TKelpTreeListColumnDragResizeObject, TKelpTreeListColumnCustomDragObject)
public:
  using TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject;

  // Only when the column can be resized.
  bool DragStart() override;
  // The rows keep their places meanwhile; DeltaX leaves as the change of width made (scaled).
  void DragMove(POINT p, int& deltaX, int& deltaY) override;

private:
  int ResizeAlone(int delta);
  int ResizeWithNext(int delta);
};
