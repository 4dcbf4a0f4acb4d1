/*
 * Turns mouse drags over a tree list into drops, reordered nodes and groups, rubber-band
 * selections, and column moves, hides and resizes. A row drag object either hands the drag to OLE
 * or plays OLE's part itself, calling DoEnter, DoOver, DoDrop and DoLeave on its own drop target.
 * DoOver works out a target object and an insert mode from the hit test and stores both in the
 * controller; the drop reads them from there and ignores its own point. A drop therefore depends
 * on the DoOver before it, and the controller has to forget a target whose object goes away.
 */
#include "Kelp.UI.Controls.TreeList.Controllers.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp.Utils.DPIAware.h"

#include <algorithm>
#include <cstdlib>

namespace {

// How long target and insert mode must stay the same before ExpandTimerTick expands the target;
// DoOver starts the wait again when either changes.
constexpr uint32_t kExpandDelay = 1000;

// A top-level node is its own answer. Null comes back for null, and for a node whose chain of
// parents ends without a top-level node.
TKelpTreeListNode* TopLevelAncestor(TKelpTreeListNode* node) {
  while (node != nullptr && !node->IsTopLevel())
    node = node->Parent();
  return node;
}

TKelpTreeListGroup* TopLevelGroup(TKelpTreeListNode* node) {
  TKelpTreeListNode* top = TopLevelAncestor(node);
  return top != nullptr ? top->Group() : nullptr;
}

// Accepting null lets callers pass PrevSibling() or NextSibling() straight in at either end of a
// list.
bool Contains(const TKelpTreeListNodeList& list, TKelpTreeListNode* node) {
  return node != nullptr && list.IndexOf(node) >= 0;
}

}  // namespace

// ---- TKelpTreeListDragAndDropController ------------------------------------------------------

TKelpTreeListDragAndDropController::TKelpTreeListDragAndDropController(TKelpTreeListSubClass* treeList)
    : TKelpCompoundControlDragAndDropController(treeList), FTreeList(treeList) {}

// Answers whether the pair of object and mode changed, which DoOver uses to decide if the expand
// timer starts over. The same object with another mode counts as a change, since the marker moves.
bool TKelpTreeListDragAndDropController::SetDropTarget(TObject* object, TKelpTreeListDropTargetInsertMode mode) {
  if (object == FDropTargetObject && mode == FInsertMode)
    return false;
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  TKelpTreeListDropTargetViewInfo* marker = content != nullptr ? content->DropTargetViewInfo() : nullptr;
  // The marker is invalidated twice: here where it still stands, and again after Calculate has
  // placed it for the new target. Changing the fields before this call would risk leaving the old
  // mark on screen.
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

// An object that goes away in mid-drag cancels the drag, but not while a drop runs, because the
// drop itself may remove or move objects. The stored target is dropped in both cases, so no later
// step follows a pointer to a removed object.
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

TKelpDropTarget* TKelpTreeListDragAndDropController::CreateDefaultDropTarget() {
  if (!FTreeList->OptionsBehavior()->DropTarget())
    return nullptr;
  return New<TKelpTreeListDropTarget>(FTreeList);
}

// A changed drag-and-drop setting is only noted at first. If a drag or drop is under way, the flag
// survives this call and the target is replaced by a later ProcessChanges that finds the
// controller idle.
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

// ---- TKelpTreeListDropTarget -----------------------------------------------------------------

TKelpTreeListDropTarget::TKelpTreeListDropTarget(TKelpTreeListSubClass* treeList)
    : TKelpDropTarget(nullptr), FTreeList(treeList) {}

TKelpTreeListDropTarget::~TKelpTreeListDropTarget() = default;

// The base was constructed with a null target, so the drop target is bound to the list's control
// only here.
void TKelpTreeListDropTarget::AfterConstruction() {
  inherited::AfterConstruction();
  SetTarget(FTreeList->Container()->GetControl());
}

TKelpTreeListDragAndDropController* TKelpTreeListDropTarget::Controller() const {
  return FTreeList->TreeListDragAndDropController();
}

RECT TKelpTreeListDropTarget::GetTargetClientRect() {
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  return content != nullptr ? content->ClientBounds() : RECT{};
}

POINT TKelpTreeListDropTarget::ScreenToClient(POINT p) { return FTreeList->ScreenToClient(p); }

void STDMETHODCALLTYPE TKelpTreeListDropTarget::DoEnter() {
  // Made stopped: it first runs once the drop target has changed.
  FExpandTimer.reset(
      TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpTreeListDropTarget::ExpandTimerTick>(this), kExpandDelay));
  inherited::DoEnter();
}

// The timer goes first, so that no tick can expand a node once the drag has left. Clearing the
// controller's target then takes the marker away.
void STDMETHODCALLTYPE TKelpTreeListDropTarget::DoLeave() {
  FExpandTimer.reset();
  // A drag that the engine's end cancels leaves after the controller has gone.
  if (TKelpTreeListDragAndDropController* controller = Controller())
    controller->SetDropTarget(nullptr, dtimInto);
  inherited::DoLeave();
}

// Stopping first makes this a one-shot: the node is expanded once per rest, and the timer waits
// for DoOver to start it again. Targets that cannot be expanded, or cannot toggle now, are left
// alone.
void TKelpTreeListDropTarget::ExpandTimerTick(TObject*) {
  FExpandTimer->Stop();
  TObject* object = Controller()->DropTargetObject();
  IKelpExpandableObject* expandable = kpSupports<IKelpExpandableObject>(object);
  if (expandable != nullptr && expandable->CanToggle())
    expandable->SetExpanded(true);
}

void STDMETHODCALLTYPE TKelpTreeListDropTarget::DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                                       TKelpDropAction& action) {
  // Refusal is the starting answer, so the early return below for a list without DragSorting
  // leaves the drop forbidden.
  allow = false;
  TKelpTreeListDragAndDropController* controller = Controller();
  // An active controller means the drag began in this list. Such a drag is judged by the sorting
  // rules in CalculateDropTarget, while one from elsewhere must also pass DoDropOver.
  const bool fromThisList = controller->IsActive();
  if (fromThisList && !FTreeList->OptionsBehavior()->DragSorting())
    return;
  const POINT client = ScreenToClient(p);
  CheckAutoScroll(client);
  // Has to come before CalculateDropTarget, which takes the point and the node from the hit test
  // and is not given the point itself.
  FTreeList->UpdateHitTest(client, shift, false);
  TObject* target = nullptr;
  TKelpTreeListDropTargetInsertMode mode = dtimInto;
  allow = CalculateDropTarget(target, mode);
  if (allow && !fromThisList) {
    // Null here stands for a drop on the list's empty area, which CalculateDropTarget allows with
    // a null target; DoDropOver has to expect it.
    auto* node = kpDynamicCast<TKelpTreeListNode>(target);
    allow = FTreeList->DoDropOver(this, shift, node, mode);
    target = node;
  }
  // The timer exists only between DoEnter and DoLeave, hence the check. While target and mode stay
  // the same it is not touched, so a resting cursor lets it run out.
  if (controller->SetDropTarget(target, mode) && FExpandTimer) {
    FExpandTimer->Stop();
    FExpandTimer->Start();
  }
}

// The dropping flag keeps ObjectRemoved from cancelling and ProcessChanges from replacing this
// very target while ProcessDrop is still running in it. It is cleared on the exception path too,
// or both would stay held back for good.
void STDMETHODCALLTYPE TKelpTreeListDropTarget::DoDrop(TShiftState, POINT, TKelpDropAction action) {
  TKelpTreeListDragAndDropController* controller = Controller();
  controller->SetDropping(true);
  try {
    ProcessDrop(action);
  } catch (...) {
    controller->SetDropping(false);
    throw;
  }
  controller->SetDropping(false);
}

void TKelpTreeListDropTarget::DoScroll(int lines, TKelpMouseWheelDirection direction, POINT) {
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  if (content == nullptr)
    return;
  for (int i = 0; i < lines; ++i)
    content->ScrollOneRow(direction == mwdUp);
}

// False, with the row left as it was, when there is no content or the object has no cell in it.
// Callers take that as no possible target.
bool TKelpTreeListDropTarget::FindRow(TObject* object, RECT& row) const {
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (content == nullptr || !content->FindCell(object, cell))
    return false;
  row = cell->GetDisplayBounds();
  return true;
}

// Initialises the same node view info that CalculateDropTarget uses, so anything needed from it
// for another node must be read before this call.
int TKelpTreeListDropTarget::RowContentLeft(TKelpTreeListNode* node, const RECT& row) const {
  TKelpTreeListNodeViewInfo* view = FTreeList->ContentViewInfo()->NodeViewInfo();
  view->Initialize(node, kpRectHeight(row), 0);
  return row.left + view->CheckBoxRect.left;
}

bool TKelpTreeListDropTarget::CalculateDropTarget(TObject*& target, TKelpTreeListDropTargetInsertMode& mode) {
  TKelpTreeListHitTest* hit = FTreeList->TreeListHitTest();
  // On the empty area the drop is allowed with no target node and mode after.
  if (hit->HitAtContentArea()) {
    target = nullptr;
    mode = dtimAfter;
    return true;
  }
  TKelpTreeListNode* node = hit->Node();
  RECT row{};
  if (node == nullptr || !FindRow(node, row))
    return false;
  const POINT p = hit->HitPoint;
  target = node;
  // The middle of the row divides before from after. For a row from 100 to 120 the middle is 110:
  // y 109 gives before, y 110 gives after.
  mode = p.y < (row.top + row.bottom) / 2 ? dtimBefore : dtimAfter;
  // Where levels may not change, before and after are the only answers; all that follows can make
  // the drop a child or move it to an outer level.
  if (!AllowChangeLevel())
    return true;
  TKelpTreeListNodeViewInfo* view = FTreeList->ContentViewInfo()->NodeViewInfo();
  view->Initialize(node, kpRectHeight(row), 0);
  const int textLeft = row.left + view->FirstCellTextExtends.left;
  // A cursor more than two row heights right of the text's start means into the node. With the
  // text at 40 and a row 20 high, that begins at x 81.
  if (p.x > textLeft + 2 * kpRectHeight(row)) {
    mode = dtimInto;
    return true;
  }
  // Below an open node comes its first child, so a drop after it would show up beyond its whole
  // subtree. Into is used instead.
  if (mode == dtimAfter && node->Expanded() && node->SubNodes() != nullptr && node->SubNodes()->Count() > 0)
    mode = dtimInto;
  // Left of a row's content at the bottom of a subtree the drop climbs out of it, one level for
  // each indentation the cursor passes.
  TKelpTreeListNode* root = FTreeList->RootNode();
  // Example: C is the last visible row under B and under A, with contents starting at 60, 40 and
  // 20. At x 30 the cursor is left of C's and of B's content, so the target climbs from C to B to
  // A and stops there, A being top-level. A node that is not the last visible row below the parent
  // never climbs to it.
  for (auto* current = static_cast<TKelpTreeListNode*>(target);;) {
    TKelpTreeListNode* parent = current->Parent();
    RECT currentRow{};
    if (parent == nullptr || parent == root || !FindRow(current, currentRow) ||
        p.x > RowContentLeft(current, currentRow) || parent->LastVisibleDescendant() != node)
      break;
    target = current = parent;
  }
  return true;
}

// Decides whether CalculateDropTarget may answer into or an outer level. The node-sorting target
// overrides it with the option for drag sorting.
bool TKelpTreeListDropTarget::AllowChangeLevel() { return FTreeList->OptionsBehavior()->DropTargetAllowCreateLevel(); }

// Works with the target and mode of the last DoOver. The node is null when that target was the
// empty area.
void TKelpTreeListDropTarget::ProcessDrop(TKelpDropAction action) {
  TKelpTreeListDragAndDropController* controller = Controller();
  FTreeList->DoDrop(this, action, kpDynamicCast<TKelpTreeListNode>(controller->DropTargetObject()),
                    controller->InsertMode());
}

// ---- Drag-sorting drop targets ---------------------------------------------------------------

void TKelpTreeListCustomDragSortingDropTarget::ProcessDrop(TKelpDropAction) {
  // The move runs as one update inside a long operation. The list's own DoDragSorting follows
  // after both have closed, so it meets the finished order; it is not reached if the move throws.
  kpInLongOperation(*TreeList(), [this] { kpUpdating(*TreeList(), [this] { DoDragSorting(); }); });
  TreeList()->DoDragSorting();
}

// A pressed group that is not selected is dragged alone; a selected one takes along the selected
// groups that have links. If no group was pressed the list stays empty and DoDragSorting does
// nothing.
TKelpTreeListGroupDragSortingDropTarget::TKelpTreeListGroupDragSortingDropTarget(TKelpTreeListSubClass* treeList)
    : TKelpTreeListCustomDragSortingDropTarget(treeList) {
  auto* pressed = kpDynamicCast<TKelpTreeListGroup>(treeList->PressedObject());
  if (pressed == nullptr)
    return;
  if (!pressed->GetSelected()) {
    FDraggedGroups.push_back(pressed);
    return;
  }
  TKelpTreeListGroups* groups = treeList->Groups();
  for (int i = 0; i < groups->Count(); ++i)
    if (groups->GetItem(i)->Links()->Count() > 0 && groups->GetItem(i)->GetSelected())
      FDraggedGroups.push_back(groups->GetItem(i));
}

bool TKelpTreeListGroupDragSortingDropTarget::IsDragged(TKelpTreeListGroup* group) const {
  return group != nullptr && std::find(FDraggedGroups.begin(), FDraggedGroups.end(), group) != FDraggedGroups.end();
}

// Over a node, the group of its top-level ancestor counts. The drop is refused on a dragged group
// and on a group whose header has no row.
bool TKelpTreeListGroupDragSortingDropTarget::CalculateDropTarget(TObject*& target,
                                                                  TKelpTreeListDropTargetInsertMode& mode) {
  TKelpTreeListHitTest* hit = TreeList()->TreeListHitTest();
  TKelpTreeListGroup* group = hit->Node() != nullptr ? TopLevelGroup(hit->Node()) : hit->Group();
  RECT header{};
  if (group == nullptr || IsDragged(group) || !FindRow(group, header))
    return false;
  target = group;
  mode = dtimBefore;
  // Below the header of an open group the drop goes behind the whole group: before the next group,
  // or after the last link when there is none. With groups A, B, C and A dragged, a point on B's
  // nodes gives before C, so A lands between B and C.
  if (hit->HitPoint.y >= header.bottom) {
    if (!group->Expanded())
      mode = dtimAfter;
    else if (TKelpTreeListGroup* next = group->NextSibling())
      target = next;
    else if (group->Links()->Count() > 0) {
      target = group->Links()->Last();
      mode = dtimAfter;
    }
  }
  // Drops that would change nothing are refused. Dragging A over B's header gives before B, where
  // A already stands, so the answer is no.
  if (auto* targetGroup = kpDynamicCast<TKelpTreeListGroup>(target)) {
    if (IsDragged(targetGroup))
      return false;
    if (mode == dtimAfter && IsDragged(targetGroup->NextSibling()))
      return false;
    if (mode == dtimBefore && IsDragged(targetGroup->PrevSibling()))
      return false;
  }
  return true;
}

// A node as target stands for its top-level group, as CalculateDropTarget answers with a node
// behind the last group.
void TKelpTreeListGroupDragSortingDropTarget::DoDragSorting() {
  TObject* target = Controller()->DropTargetObject();
  auto* group = kpDynamicCast<TKelpTreeListGroup>(target);
  if (group == nullptr)
    group = TopLevelGroup(kpDynamicCast<TKelpTreeListNode>(target));
  if (group == nullptr || FDraggedGroups.empty())
    return;
  // The index is counted with the dragged groups still in the list: for a target at 2, before
  // gives 2 and after gives 3.
  const int index = group->Index() + (Controller()->InsertMode() == dtimAfter ? 1 : 0);
  TreeList()->Groups()->Move(index, FDraggedGroups);
}

// The selection is taken whole or not at all. It must lie in one top-level group and, unless
// levels may change, under one parent; otherwise the list stays empty and CalculateDropTarget
// refuses every place.
TKelpTreeListNodeDragSortingDropTarget::TKelpTreeListNodeDragSortingDropTarget(TKelpTreeListSubClass* treeList)
    : TKelpTreeListCustomDragSortingDropTarget(treeList), FDraggedNodes(MakeOwned<TKelpTreeListNodeList>()) {
  TKelpTreeListNodeList* selection = treeList->Selection();
  if (selection->Count() == 0)
    return;
  TKelpTreeListNode* parent = selection->First()->Parent();
  TKelpTreeListGroup* group = TopLevelGroup(selection->First());
  const bool changeLevel = treeList->OptionsBehavior()->DragSortingAllowChangeLevel();
  for (int i = 0; i < selection->Count(); ++i) {
    TKelpTreeListNode* node = selection->Items(i);
    if (TopLevelGroup(node) != group || (!changeLevel && node->Parent() != parent))
      return;  // nothing to sort: the target stays without nodes
  }
  FParent = parent;
  FGroup = group;
  // A copy of the selection, so that a later change of the selection does not change what is
  // dragged.
  for (int i = 0; i < selection->Count(); ++i)
    FDraggedNodes->Add(selection->Items(i));
}

bool TKelpTreeListNodeDragSortingDropTarget::AllowChangeLevel() {
  return TreeList()->OptionsBehavior()->DragSortingAllowChangeLevel();
}

bool TKelpTreeListNodeDragSortingDropTarget::CalculateDropTarget(TObject*& target,
                                                                 TKelpTreeListDropTargetInsertMode& mode) {
  if (FDraggedNodes->Count() == 0)
    return false;
  TKelpTreeListHitTest* hit = TreeList()->TreeListHitTest();
  // Over a group's header the place is before its first node; a header without nodes offers none,
  // and neither does the empty area, which the base would have allowed.
  if (hit->Node() != nullptr) {
    if (!inherited::CalculateDropTarget(target, mode))
      return false;
  } else if (TKelpTreeListGroup* group = hit->Group()) {
    if (group->Links()->Count() == 0)
      return false;
    target = group->Links()->First();
    mode = dtimBefore;
  } else {
    return false;
  }
  auto* node = kpDynamicCast<TKelpTreeListNode>(target);
  // Nodes are sorted only within the top-level group they came from.
  if (node == nullptr || TopLevelGroup(node) != FGroup)
    return false;
  // A dragged node, or one below it, cannot be the target: the move would put a node inside its
  // own subtree.
  if (Contains(*FDraggedNodes, node) || FDraggedNodes->HasDescendant(node))
    return false;
  if (AllowChangeLevel()) {
    TKelpTreeListNodeList* children = node->SubNodes();
    // Into appends at the end, so a parent whose last child is among the dragged nodes is refused.
    if (mode == dtimInto && children != nullptr && children->Count() > 0 && Contains(*FDraggedNodes, children->Last()))
      return false;
  } else if (node->Parent() != FParent || mode == dtimInto) {
    return false;
  }
  // Next to a dragged neighbour on that side, the node would stay where it is, so the place is
  // refused.
  if ((mode == dtimBefore && Contains(*FDraggedNodes, node->PrevSibling())) ||
      (mode == dtimAfter && Contains(*FDraggedNodes, node->NextSibling())))
    return false;
  return TreeList()->DoDragSortingNodeOver(node, mode);
}

void TKelpTreeListNodeDragSortingDropTarget::DoDragSorting() {
  auto* target = kpDynamicCast<TKelpTreeListNode>(Controller()->DropTargetObject());
  if (target == nullptr)
    return;
  const TKelpTreeListDropTargetInsertMode mode = Controller()->InsertMode();
  // A true answer means the move has been dealt with by the list's handler, and the default move
  // is skipped. The change is announced in both cases.
  if (!TreeList()->DoDragSortingNodeDrop(target, mode))
    MoveDraggedNodes(target, mode);
  TreeList()->Changed(tlcnNodeIndex);
}

void TKelpTreeListNodeDragSortingDropTarget::MoveDraggedNodes(TKelpTreeListNode* target,
                                                              TKelpTreeListDropTargetInsertMode mode) {
  TKelpTreeListNode* parent = mode == dtimInto ? target : target->Parent();
  if (parent == nullptr)
    return;
  // Into appends behind the present children. Otherwise, for a target at index 3, before gives 3
  // and after gives 4, counted before the dragged nodes leave their places.
  const int index = mode == dtimInto ? parent->ChildrenCount() : target->Index() + (mode == dtimAfter ? 1 : 0);
  FDraggedNodes->MoveTo(parent, index);
  // Without this, nodes dropped into a closed node would vanish from view.
  parent->SetExpanded(true);
}

// ---- Row drag objects ------------------------------------------------------------------------

TKelpTreeListCustomDragSortingObject::TKelpTreeListCustomDragSortingObject(TKelpTreeListSubClass* treeList)
    : FTreeList(treeList) {}

TKelpTreeListCustomDragSortingObject::~TKelpTreeListCustomDragSortingObject() = default;

HRESULT STDMETHODCALLTYPE TKelpTreeListCustomDragSortingObject::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpDropSourceOperation>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

// Hands out a factory, not a target, so a derived drag object can choose its own kind and nothing
// is made until sorting is known to be on.
TKelpTreeListDropTargetClass TKelpTreeListCustomDragSortingObject::GetDropTargetClass() {
  return &kpNewTreeListDropTarget<TKelpTreeListNodeDragSortingDropTarget>;
}

// Two routes. With DropSource, OLE runs the drag and DropSourceBegin makes the sorting target;
// otherwise the target is made here and entered by hand, and DragMove and DragFinished drive it.
bool TKelpTreeListCustomDragSortingObject::DragStart() {
  FCanDrop = true;
  TKelpTreeListOptionsBehavior* options = FTreeList->OptionsBehavior();
  if (options->DropSource()) {
    StartDropSource(kpDropActionsAll, this, FTreeList->PressedObject());
    // Where the drag loop runs on this thread it has ended by now: nothing is left to drag.
    return Controller()->DropSourceOperation() == this;
  }
  if (!options->DragSorting())
    return false;
  FDropTarget.reset(GetDropTargetClass()(FTreeList));
  FDropTarget->DoEnter();
  return true;
}

void TKelpTreeListCustomDragSortingObject::DragMove(POINT p, int&, int&) {
  FLastPoint = p;
  if (!FDropTarget)
    return;
  std::wstring hint;
  bool allow = false;
  TKelpDropAction action = daMove;
  // The target expects screen coordinates, as from OLE, and converts them back itself. The action
  // is fixed to a move.
  FDropTarget->DoOver(0, FTreeList->ClientToScreen(p), hint, allow, action);
  FCanDrop = allow;
  SetCursor(allow ? crDrag : crNoDrop);
}

void TKelpTreeListCustomDragSortingObject::DragFinished(bool canceled) {
  if (!FDropTarget)
    return;
  if (!canceled && FCanDrop) {
    try {
      FDropTarget->DoDrop(0, FTreeList->ClientToScreen(FLastPoint), daMove);
    } catch (...) {
      // A failed drop ends the drag all the same; the list keeps what the drop did so far.
    }
  }
  // Leaving comes after the drop, even a failed one, because it clears the controller's target,
  // which the drop still reads.
  FDropTarget->DoLeave();
  FDropTarget.reset();
}

void STDMETHODCALLTYPE TKelpTreeListCustomDragSortingObject::DropSourceBegin() {
  if (FTreeList->OptionsBehavior()->DragSorting())
    FDropTarget.reset(GetDropTargetClass()(FTreeList));
}

void STDMETHODCALLTYPE TKelpTreeListCustomDragSortingObject::DropSourceEnd(TKelpDropActions, TShiftState) {
  // OLE has made the drop on the target already; the end of the drag must not make it again.
  FDropTarget.reset();
}

// The group is selected before the base call, since that call may run the entire drag before it
// returns.
bool TKelpTreeListGroupDragObject::DragStart() {
  if (TreeList()->OptionsBehavior()->DropSource())
    SelectGroup();
  return inherited::DragStart();
}

TKelpTreeListDropTargetClass TKelpTreeListGroupDragObject::GetDropTargetClass() {
  return &kpNewTreeListDropTarget<TKelpTreeListGroupDragSortingDropTarget>;
}

// A group already selected keeps the selection as it is, so several groups can be dragged
// together. Otherwise it becomes the sole selection, in one update.
void TKelpTreeListGroupDragObject::SelectGroup() {
  if (FGroup == nullptr || FGroup->GetSelected())
    return;
  kpUpdating(*TreeList(), [this] {
    TreeList()->SelectNone();
    FGroup->SetSelected(true);
  });
}

bool TKelpTreeListSelectionRectDragObject::CanStartSelectionRect() {
  return TreeList()->OptionsSelection()->MultiSelect();
}

// Content coordinates do not move when the list scrolls, so the starting corner stays on its row.
// With the origin at (10, -30), the point (25, 40) becomes (15, 70).
RECT TKelpTreeListSelectionRectDragObject::ToContent(const RECT& rect) const {
  const POINT origin = TreeList()->ContentViewInfo()->GetViewItemsOrigin();
  return kpRectOffset(rect, POINT{-origin.x, -origin.y});
}

bool TKelpTreeListSelectionRectDragObject::DragStart() {
  if (CanStartSelectionRect()) {
    const POINT p = HitTest()->HitPoint;
    const RECT start = ToContent(RECT{p.x, p.y, p.x, p.y});
    FStartPoint = POINT{start.left, start.top};
    FIsSelectionRect = true;
    return true;
  }
  // Without a rubber band the gesture falls back to dragging the selected nodes, and needs at
  // least one.
  if (TreeList()->Selection()->Count() > 0)
    return inherited::DragStart();
  return false;
}

void TKelpTreeListSelectionRectDragObject::DragMove(POINT p, int& deltaX, int& deltaY) {
  if (!FIsSelectionRect) {
    inherited::DragMove(p, deltaX, deltaY);
    return;
  }
  TKelpTreeListContentViewInfo* content = TreeList()->ContentViewInfo();
  UpdateAutoScroll(p, content->GetViewItemsArea(), content->ContentSize());
  const RECT end = ToContent(RECT{p.x, p.y, p.x, p.y});
  // Sorts the two corners, so the band is valid in whichever direction the mouse goes: from (50,
  // 80) to (20, 120) it is left 20, top 80, right 50, bottom 120.
  const RECT band{std::min(FStartPoint.x, end.left), std::min(FStartPoint.y, end.top),
                  std::max(FStartPoint.x, end.left), std::max(FStartPoint.y, end.top)};
  content->SetSelectionRect(band);
  TKelpTreeListNode* first = nullptr;
  TKelpTreeListNode* last = nullptr;
  TKelpCompoundControlContentCellList* cells = content->Cells();
  for (int i = 0; i < cells->Count(); ++i) {
    auto* node = kpDynamicCast<TKelpTreeListNode>(cells->Items(i)->Data());
    const RECT row = cells->Items(i)->GetBounds();
    // Edges count, so that a band without width or height still meets the rows it crosses.
    if (node == nullptr || band.top >= row.bottom || band.bottom < row.top || band.left > row.right ||
        band.right < row.left)
      continue;
    // Cells come in order, so the first and last node met are the ends of the range. Cells that
    // hold no node, such as group headers, are passed over.
    if (first == nullptr)
      first = node;
    last = node;
  }
  // The selection is set anew only when an end of the range changes, not at every mouse move.
  if (first == FFirstNode && last == FLastNode)
    return;
  FFirstNode = first;
  FLastNode = last;
  if (first != nullptr)
    TreeList()->SelectRange(first, last, last, false, true, tlsoSelect);
  else
    TreeList()->SelectNone();
}

// An empty rectangle takes the band off the screen; the selection made by DragMove stays.
void TKelpTreeListSelectionRectDragObject::DragFinished(bool canceled) {
  if (FIsSelectionRect)
    TreeList()->ContentViewInfo()->SetSelectionRect(RECT{});
  else
    inherited::DragFinished(canceled);
}

// On a node, Shift starts a rubber band anywhere; without it the press must fall in the last
// quarter of a column, leaving the rest for dragging the node. For a column at 100 and 200 wide,
// that is from x 251.
bool TKelpTreeListNodeDragObject::CanStartSelectionRect() {
  TKelpTreeListSubClass* treeList = TreeList();
  TKelpTreeListHitTest* hit = treeList->TreeListHitTest();
  if (treeList->Columns()->Count() == 0 || !treeList->OptionsSelection()->MultiSelect() || !hit->HitAtNode())
    return false;
  if (kpIsShiftPressed(ssShift, hit->Shift))
    return true;
  TKelpTreeListColumnViewInfo* header = hit->GetColumnViewInfo();
  if (header == nullptr)
    return false;
  const RECT& bounds = header->Bounds();
  return hit->HitPoint.x > bounds.left + kpRectWidth(bounds) * 3 / 4;
}

// ---- Column drag objects ---------------------------------------------------------------------

TKelpTreeListColumnCustomDragObject::TKelpTreeListColumnCustomDragObject(TKelpTreeListColumnViewInfo* columnViewInfo)
    : FColumn(columnViewInfo->Column()), FColumnViewInfo(columnViewInfo), FTreeList(columnViewInfo->TreeList()) {}

bool TKelpTreeListColumnDragMoveObject::DragStart() {
  if (!TreeList()->OptionsCustomizing()->ColumnOrder())
    return false;
  CreateDragImage(ColumnViewInfo());
  return true;
}

// The column strip scrolls sideways only, so the vertical directions are ignored.
void TKelpTreeListColumnDragMoveObject::DoAutoScroll(uint8_t direction) {
  if (direction == kpAutoScrollLeft || direction == kpAutoScrollRight)
    inherited::DoAutoScroll(direction);
}

// Makes the arrows half as large again as at the list's own DPI: 96 gives 144.
int TKelpTreeListColumnDragMoveObject::ArrowDpi() const { return TreeList()->GetCurrentDpi() * 3 / 2; }

void TKelpTreeListColumnDragMoveObject::SetInsertMarkRect(const RECT& value) {
  if (EqualRect(&value, &FInsertMarkRect))
    return;
  // The arrows stand out of the line on both sides.
  const int spread = kpGetArrowSize(kpArrowDown, ArrowDpi()).cx;
  RECT old = FInsertMarkRect;
  InflateRect(&old, spread, 0);
  TreeList()->InvalidateRect(old);
  FInsertMarkRect = value;
  RECT mark = FInsertMarkRect;
  InflateRect(&mark, spread, 0);
  TreeList()->InvalidateRect(mark);
}

void TKelpTreeListColumnDragMoveObject::DragMove(POINT p, int&, int&) {
  TKelpTreeListContentViewInfo* content = TreeList()->ContentViewInfo();
  TKelpTreeListColumnBarViewInfo* bar = content->ColumnBarViewInfo();
  const RECT strip = bar->Bounds();
  const RECT client = content->ClientBounds();
  UpdateAutoScroll(p, RECT{client.left, strip.top, client.right, strip.bottom},
                   SIZE{content->ContentWidth(), kpRectHeight(strip)});
  TKelpTreeListColumnViewInfo* header = nullptr;
  for (int i = 0; i < bar->HeaderCount() && header == nullptr; ++i)
    if (PtInRect(&bar->Headers(i)->Bounds(), p))
      header = bar->Headers(i);
  // Only the vertical position counts: a cursor beside the strip but level with it is not off it,
  // and so does not hide the column.
  FOffStrip = p.y < strip.top || p.y >= strip.bottom;
  FTargetDrawIndex = header != nullptr ? header->Column()->DrawIndex() : -1;
  RECT mark{};
  if (header != nullptr) {
    const RECT& bounds = header->Bounds();
    // The column takes the target's place, so the mark stands on the side where it will end up:
    // dragging index 1 onto index 3 marks the right edge, dragging 3 onto 1 the left.
    const int x = Column()->DrawIndex() < FTargetDrawIndex ? bounds.right - 1 : bounds.left;
    mark = RECT{x, bounds.top, x + 1, bounds.bottom};
  }
  SetInsertMarkRect(mark);
  if (!FOffStrip)
    SetCursor(crDefault);
  else
    SetCursor(TreeList()->OptionsCustomizing()->ColumnVisibility() ? crDragRemove : crNoDrop);
}

void TKelpTreeListColumnDragMoveObject::DragFinished(bool canceled) {
  // The mark is erased first, so that it goes on a cancelled drag too.
  SetInsertMarkRect(RECT{});
  if (canceled)
    return;
  // A header under the cursor wins. On the strip but over no header, the index is -1 and nothing
  // changes.
  if (FTargetDrawIndex >= 0)
    Column()->SetDrawIndex(FTargetDrawIndex);
  else if (FOffStrip && TreeList()->OptionsCustomizing()->ColumnVisibility())
    Column()->SetVisible(false);
}

void TKelpTreeListColumnDragMoveObject::Draw(TCanvas* canvas) {
  if (IsRectEmpty(&FInsertMarkRect))
    return;
  TreeList()->PrepareCanvas(canvas, 0, false);
  const TColor color = canvas->Font()->Color();
  kpFillRect(canvas, FInsertMarkRect, color);
  const int dpi = ArrowDpi();
  const SIZE size = kpGetArrowSize(kpArrowDown, dpi);
  // Centres the arrow on the one-pixel line: a mark at 200 and an arrow 9 wide give a span from
  // 196 to 205.
  const int left = FInsertMarkRect.left - size.cx / 2;
  kpDrawArrow(canvas, RECT{left, FInsertMarkRect.top, left + size.cx, FInsertMarkRect.top + size.cy}, color,
              kpArrowDown, dpi);
  kpDrawArrow(canvas, RECT{left, FInsertMarkRect.bottom - size.cy, left + size.cx, FInsertMarkRect.bottom}, color,
              kpArrowUp, dpi);
}

bool TKelpTreeListColumnDragResizeObject::DragStart() { return Column() != nullptr && Column()->CanResize(); }

void TKelpTreeListColumnDragResizeObject::DragMove(POINT, int& deltaX, int& deltaY) {
  deltaY = 0;
  TKelpTreeListContentViewInfo* content = TreeList()->ContentViewInfo();
  content->LockCellPositions();
  try {
    // The caller gets back the change really made, not the one asked for. The cell positions stay
    // locked meanwhile and are unlocked when a resize throws as well.
    deltaX = TreeList()->OptionsView()->Columns()->AutoWidth() ? ResizeWithNext(deltaX) : ResizeAlone(deltaX);
  } catch (...) {
    content->UnlockCellPositions();
    throw;
  }
  content->UnlockCellPositions();
}

// Starts from the width on screen and reads the stored width back after setting it, so rounding
// and any limit show in the answer. At 150 percent, 120 shown and -45 asked stores 50; should the
// column keep 60, the answer is 90 - 120 = -30.
int TKelpTreeListColumnDragResizeObject::ResizeAlone(int delta) {
  const int dpi = TreeList()->GetCurrentDpi();
  TKelpTreeListColumnViewInfo* header = TreeList()->ColumnBarViewInfo()->FindHeader(Column());
  const int scaled = header != nullptr ? header->Width : kpDpiScale(Column()->Width(), dpi);
  Column()->SetWidth(kpDpiUnscale(scaled + delta, dpi));
  return kpDpiScale(Column()->Width(), dpi) - scaled;
}

int TKelpTreeListColumnDragResizeObject::ResizeWithNext(int delta) {
  TKelpTreeListColumnBarViewInfo* bar = TreeList()->ColumnBarViewInfo();
  TKelpTreeListColumnViewInfo* header = bar->FindHeader(Column());
  // The last column has no neighbour to trade width with, so it does not resize.
  if (header == nullptr || header->VisibleIndex + 1 >= bar->HeaderCount())
    return 0;
  TKelpTreeListColumn* next = bar->Headers(header->VisibleIndex + 1)->Column();
  const int dpi = TreeList()->GetCurrentDpi();
  int made = 0;
  kpUpdating(*TreeList(), [&] {
    // The widths shown (shared out by AutoWidth) become the stored ones, so that only the two
    // columns change.
    std::vector<std::pair<TKelpTreeListColumn*, int>> shown;
    // Collected in full before the first SetWidth, so that no width still to be read can be
    // affected by one already set.
    for (int i = 0; i < bar->HeaderCount(); ++i)
      shown.emplace_back(bar->Headers(i)->Column(), bar->Headers(i)->Width);
    for (const auto& [column, width] : shown)
      column->SetWidth(kpDpiUnscale(width, dpi));
    TKelpTreeListColumn* shrinking = delta > 0 ? next : Column();
    TKelpTreeListColumn* growing = delta > 0 ? Column() : next;
    const int before = shrinking->Width();
    // The shrinking column decides: what it loses down to its minimum is what the other gains, so
    // their sum stays the same. At 100 percent, delta 30 with a next column of 100 and minimum 80
    // moves 20, and the answer is 20; for a drag to the left it is negative.
    shrinking->SetWidth(std::max(before - kpDpiUnscale(std::abs(delta), dpi), shrinking->MinWidth()));
    const int lost = before - shrinking->Width();
    growing->SetWidth(growing->Width() + lost);
    made = kpDpiScale(lost, dpi) * (delta > 0 ? 1 : -1);
  });
  return made;
}
