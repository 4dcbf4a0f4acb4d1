/*
 * Runs one in-place editor at a time over a cell and carries text between it and the node.
 * StartEditing either begins at once or parks node and column behind a timer whose tick comes back
 * to it. StartEditingNow fills FInfo, and the later reads, stores and notices find the cell
 * through that same FInfo rather than through the node pointer. Apply, Cancel, Close and
 * ProcessChanges meet in EndEditing, which clears FEdit before the window is released. FLockCount
 * keeps calls that come back during a start or an apply from ending the editor halfway.
 */
#include "Kelp.UI.Controls.TreeList.Editing.h"

#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Platform.Forms.h"

#include <algorithm>
#include <utility>

namespace {

const wchar_t* const kHiddenCellText = L"Cannot edit a hidden cell";

}  // namespace

// Hears of the destruction of the editors the controller holds (the open one and those waiting
// for their queued free), so that none is freed twice or used after its parent window freed it.
class TKelpTreeListEditingController::TEditWatcher : public TComponent {
  PLATFORM_CLASS(TEditWatcher, TComponent)
public:
  explicit TEditWatcher(TKelpTreeListEditingController* controller) : FController(controller) {}

protected:
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    // The notice comes while the component is being destroyed, so EditFreed may compare the
    // pointer but not call into the editor. A component the controller does not hold matches
    // nothing there.
    if (operation == opRemove && FController != nullptr)
      FController->EditFreed(component);
  }

private:
  TKelpTreeListEditingController* FController;
};

TKelpTreeListEditingController::TKelpTreeListEditingController(TKelpTreeListSubClass* treeList)
    : TKelpCompoundControlPersistent(treeList), FTreeList(treeList),
      FWatcher(MakeOwned<TEditWatcher>(this)) {}

TKelpTreeListEditingController::~TKelpTreeListEditingController() = default;

void TKelpTreeListEditingController::BeforeDestruction() {
  DropDelayedStart();
  // The queued frees hold this controller; the editors they would have freed go now.
  TKelpMainThread::RemoveQueuedEvents(FTreeList);
  FEditIntf = nullptr;
  // The open editor joins the waiting ones, so that one loop frees both kinds.
  if (TWinControl* edit = std::exchange(FEdit, nullptr))
    FEditsToFree.push_back(edit);
  // A copy, because each kpFree comes back through the watcher to EditFreed, which erases from
  // FEditsToFree and would upset a loop over it. The search before each free skips an editor that
  // went along with an earlier one.
  const std::vector<TWinControl*> edits = FEditsToFree;
  for (TWinControl* edit : edits)
    if (std::find(FEditsToFree.begin(), FEditsToFree.end(), edit) != FEditsToFree.end())
      kpFree(edit);
  FEditsToFree.clear();
  // Only after the loop: until then the watcher is what strikes freed editors from the list.
  FWatcher.reset();
  inherited::BeforeDestruction();
}

// ---- Queries

bool TKelpTreeListEditingController::IsEditingCell(TKelpTreeListNode* node, TKelpTreeListColumn* column) const {
  // FInfo holds positions, not pointers: a node edited at visible row 4 that has since moved to
  // row 6 no longer matches.
  return IsEditing() && node != nullptr && node->AbsoluteVisibleIndex() == FInfo.RowIndex &&
         (column == nullptr || column->Index() == FInfo.ColumnIndex);
}

// ---- Starting

void TKelpTreeListEditingController::StartEditing(TKelpTreeListNode* node, TKelpTreeListColumn* column, bool delayed) {
  // Comes before the null test, so a call without a node still ends the open editor and drops a
  // waiting start.
  Close();
  if (node == nullptr)
    return;
  if (!delayed) {
    StartEditingNow(node, column);
    return;
  }
  FPendingNode = node;
  FPendingColumn = column;
  FDelayTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpTreeListEditingController::DelayTimerTick>(this),
                                         GetDoubleClickTime()));
  FDelayTimer->Start();
}

void TKelpTreeListEditingController::DelayTimerTick(TObject*) {
  // Copied first, since DropDelayedStart clears both fields. It also destroys the timer, so a
  // delayed start fires once.
  TKelpTreeListNode* node = FPendingNode;
  TKelpTreeListColumn* column = FPendingColumn;
  DropDelayedStart();
  // A column that left the collection meanwhile is not followed to where it was.
  TKelpTreeListColumns* columns = FTreeList->Columns();
  // A null column asks for no particular one and needs no search. Otherwise the pointer is only
  // compared with the collection's items, so a column already freed is not touched. The node needs
  // no such search, as NodeRemoving clears it.
  bool columnKnown = column == nullptr;
  for (int i = 0; i < columns->Count() && !columnKnown; ++i)
    columnKnown = columns->Items(i) == column;
  if (node != nullptr && columnKnown)
    StartEditing(node, column, false);
}

void TKelpTreeListEditingController::StartEditingNow(TKelpTreeListNode* node, TKelpTreeListColumn* column) {
  bool openedWithoutInterface = false;
  // Changing the focused column, making the editor and focusing it can all call back into this
  // controller. With the lock raised, Apply and EndEditing return at once, so the half-made editor
  // survives those calls.
  ++FLockCount;
  try {
    if (TApplication* application = Application())
      application->CancelHint();
    FTreeList->SetFocusedColumn(column);
    InitializeInplaceInfo(node, column);
    FEdit = FTreeList->CreateInplaceEdit(FInfo);
    if (FEdit != nullptr) {
      FEdit->FreeNotification(FWatcher.get());
      FEditIntf = kpSupports<IKelpInplaceControl>(static_cast<TObject*>(FEdit));
    }
    if (FEditIntf != nullptr) {
      FEditIntf->InplaceSetValue(GetValue());
      FEditIntf->InplaceSetFocus();
    } else {
      openedWithoutInterface = FEdit != nullptr;
    }
  } catch (...) {
    // Lowered before EndEditing, which would otherwise return without doing anything. The viewport
    // flag keeps it from scrolling to the focused node after a failed start.
    --FLockCount;
    // A half-made editor does not stay: it goes as if cancelled.
    EndEditing(cccnViewport, false);
    throw;
  }
  --FLockCount;
  // Waits until the lock is down, because Close goes through EndEditing. Past this point an open
  // editor has its interface, which Apply relies on.
  if (openedWithoutInterface)
    Close();
}

void TKelpTreeListEditingController::InitializeInplaceInfo(TKelpTreeListNode* node, TKelpTreeListColumn* column) {
  FInfo.Reset();
  FInfo.ColumnIndex = column != nullptr ? column->Index() : 0;
  FInfo.RowIndex = node->AbsoluteVisibleIndex();
  FInfo.OnApply = TNotifyEvent::Bind<&TKelpTreeListEditingController::InplaceApply>(this);
  FInfo.OnCancel = TNotifyEvent::Bind<&TKelpTreeListEditingController::InplaceCancel>(this);
  // Leaving the editor, or choosing in one that chooses (a combo box's item), applies it.
  FInfo.OnExit = FInfo.OnApply;
  FInfo.OnKeyDown = TKeyEvent::Bind<&TKelpTreeListEditingController::InplaceKeyDown>(this);
  FInfo.Parent = FTreeList->Container() != nullptr ? FTreeList->Container()->GetControl() : nullptr;
  TKelpTreeListContentViewInfo* content = FTreeList->ContentViewInfo();
  TKelpTreeListColumnBarViewInfo* bar = FTreeList->ColumnBarViewInfo();
  // The header decides which cell of the row is measured. Without a column it is the first header,
  // and with no headers at all it stays null and cell 0 is used below.
  TKelpTreeListColumnViewInfo* header = nullptr;
  if (column != nullptr)
    header = bar != nullptr ? bar->FindHeader(column) : nullptr;
  else if (bar != nullptr && bar->HeaderCount() > 0)
    header = bar->Headers(0);
  TKelpCompoundControlBaseContentCell* cell = nullptr;
  if (content == nullptr || !content->FindCell(node, cell) || (column != nullptr && header == nullptr))
    throw EKelpTreeListException(kHiddenCellText);
  TKelpTreeListNodeViewInfo* row = content->NodeViewInfo();
  // The row's view info is set up for this node before its cells are measured, taking height and
  // flags from the cell found in the content.
  row->Initialize(node, cell->Height, cell->Flags);
  const int index = header != nullptr ? row->FindCell(header) : 0;
  if (index < 0 || index >= row->CellCount())
    throw EKelpTreeListException(kHiddenCellText);
  RECT bounds = row->CellBounds(index);
  const RECT rowBounds = cell->GetDisplayBounds();
  // Cell bounds are relative to the row. A cell spanning 20 to 80 in a row whose left edge is 10
  // becomes 30 to 90, then 30 to 89 with vertical grid lines; text extends of 2 on both sides give
  // text bounds of 32 to 87.
  OffsetRect(&bounds, rowBounds.left, rowBounds.top);
  // The cell's last pixel column holds the vertical grid line, which stays in sight.
  if (row->DrawVertGridLines)
    --bounds.right;
  FInfo.Bounds = bounds;
  const RECT extends = row->GetCellTextExtends(header);
  FInfo.TextBounds = RECT{bounds.left + extends.left, bounds.top + extends.top, bounds.right - extends.right,
                          bounds.bottom - extends.bottom};
}

// ---- Values

std::wstring TKelpTreeListEditingController::GetValue() {
  // The node is looked up again by position, so the row must still be where it was when the editor
  // opened.
  return FTreeList->GetAbsoluteVisibleNodes()->Items(FInfo.RowIndex)->Values(FInfo.ColumnIndex);
}

void TKelpTreeListEditingController::SetValue(const std::wstring& value) {
  FTreeList->GetAbsoluteVisibleNodes()->Items(FInfo.RowIndex)->SetValues(FInfo.ColumnIndex, value);
}

// ---- Ending

void TKelpTreeListEditingController::Apply(TObject* edit, TKelpCompoundControlChanges flags) {
  if (edit == nullptr || edit != FEdit || FLockCount > 0)
    return;
  // Storing the value and running the handlers can make the engine report changes. The lock stops
  // these from ending the editor before OnEdited has run.
  ++FLockCount;
  try {
    std::wstring value = FEditIntf->InplaceGetValue();
    FTreeList->DoEditing(FInfo.ColumnIndex, FInfo.RowIndex, value);
    SetValue(value);
    FTreeList->DoEdited(FInfo.ColumnIndex, FInfo.RowIndex);
  } catch (...) {
    // As in a failed start, the lock has to drop first or the editor would stay open. The
    // exception goes on to the caller once the editor has ended.
    --FLockCount;
    EndEditing(flags, true);
    throw;
  }
  --FLockCount;
  EndEditing(flags, true);
}

void TKelpTreeListEditingController::Cancel(TObject* edit) {
  if (edit != nullptr && edit == FEdit)
    EndEditing(0, false);
}

void TKelpTreeListEditingController::EndEditing(TKelpCompoundControlChanges flags, bool applied) {
  DropDelayedStart();
  if (!IsEditing() || FLockCount > 0)
    return;
  // Both pointers are cleared before the release and the calls below, so a nested call finds no
  // editor and cannot end it twice.
  FEditIntf = nullptr;
  ReleaseEdit(std::exchange(FEdit, nullptr));
  if (FTreeList->IsDestroying())
    return;
  // FInfo outlives the editor, so the column index is still valid here.
  if (applied)
    FTreeList->ColumnValuesChanged(FInfo.ColumnIndex);
  // A viewport change means the view is moving already; making the focused node visible would pull
  // it back.
  if ((flags & cccnViewport) == 0)
    FTreeList->MakeVisible(FTreeList->FocusedNode(), 0, nullptr);
  if (FTreeList->GetFocused()) {
    try {
      FTreeList->Container()->SetFocus();
    } catch (...) {
      // The host may refuse the focus now (its form hiding); the editor has ended all the same.
    }
  }
}

void TKelpTreeListEditingController::Close() {
  DropDelayedStart();
  if (IsEditing())
    EndEditing(0, false);
}

void TKelpTreeListEditingController::HandleFocusLoss() {
  // Apply does nothing while locked, so the focus shifts of a start do not end the editor being
  // opened.
  if (IsEditing())
    Apply(FEdit, 0);
  DropDelayedStart();
}

void TKelpTreeListEditingController::ProcessChanges(TKelpCompoundControlChanges changes) {
  DropDelayedStart();
  // The change bits are passed on, so that a scroll ends the editor without scrolling again.
  if (IsEditing())
    EndEditing(changes, false);
}

void TKelpTreeListEditingController::NodeRemoving(TKelpTreeListNode* node) {
  if (node != nullptr && node == FPendingNode)
    DropDelayedStart();
}

void TKelpTreeListEditingController::KeyDown(TObject* edit, WORD& key, TShiftState shift) {
  if (edit == nullptr || edit != FEdit)
    return;
  // The handler runs before the switch, which then acts on the value key has at that point.
  FTreeList->DoEditKeyDown(key, shift);
  switch (key) {
    case VK_RETURN:
      Apply(edit, 0);
      break;
    case VK_ESCAPE:
      Cancel(edit);
      break;
    case VK_UP:
    case VK_DOWN:
      if ((FEdit->Perform(WM_GETDLGCODE) & DLGC_WANTARROWS) == 0) {
        // The value is stored and the editor ended before the engine sees the key, so the focus
        // moves away from a finished cell. The editor's window is still there, as its free is only
        // queued.
        Apply(edit, 0);
        FTreeList->KeyDown(key, shift);
        FTreeList->KeyUp(key, shift);
      }
      break;
    default:
      break;
  }
}

// ---- Editors

void TKelpTreeListEditingController::DropDelayedStart() {
  FDelayTimer.reset();
  FPendingNode = nullptr;
  FPendingColumn = nullptr;
}

void TKelpTreeListEditingController::ReleaseEdit(TWinControl* edit) {
  if (FTreeList->IsDestroying()) {
    kpFree(edit);
    return;
  }
  FEditsToFree.push_back(edit);
  // The engine is the key of the queued call, which is how BeforeDestruction can withdraw it
  // before the captured controller goes.
  TKelpMainThread::QueueProc([this, edit] { FreeQueuedEdit(edit); }, FTreeList);
}

void TKelpTreeListEditingController::FreeQueuedEdit(TWinControl* edit) {
  // Gone already when its parent window took it along; the watcher struck it from the list.
  if (std::find(FEditsToFree.begin(), FEditsToFree.end(), edit) != FEditsToFree.end())
    kpFree(edit);
}

// Reached for frees made here as well as for those made elsewhere. No engine call follows, so an
// editor lost this way ends without applying, focus change or scrolling.
void TKelpTreeListEditingController::EditFreed(TComponent* edit) {
  if (edit == FEdit) {
    FEdit = nullptr;
    FEditIntf = nullptr;
  }
  FEditsToFree.erase(std::remove(FEditsToFree.begin(), FEditsToFree.end(), edit), FEditsToFree.end());
}
