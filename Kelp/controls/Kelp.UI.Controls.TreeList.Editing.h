#pragma once
// The in-place editor of a tree list: TKelpTreeListEditingController opens an editor over one
// cell (the engine's CreateInplaceEdit), hands it the cell's value, and stores what the user
// typed when the editor applies (Enter, the focus leaving the control or the editor, Up and Down,
// a choice in an editor that calls its info's OnExit for it), or drops it (Escape, any change of
// the engine but a repaint).
//
// Lifecycle: the engine makes its controller with its other parts and closes it before it goes.
// An editor that ends is hidden from the controller at once (Edit is null), but freed only by a
// call queued on the main thread with the engine as key, since it may still be running the key
// handler that ended it; while the engine is being destroyed an editor is freed at once, and
// freeing the controller frees the editors still waiting (the queued calls are dropped). An
// editor freed by someone else (its parent window going) is forgotten. Main thread only.
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.TreeList.Types.h"
#include "Platform.Controls.h"

#include <string>
#include <vector>

class TKelpTreeListSubClass;

class TKelpTreeListEditingController : public TKelpCompoundControlPersistent {
  PLATFORM_CLASS(TKelpTreeListEditingController, TKelpCompoundControlPersistent)
public:
  // TreeList is the engine; it outlives the controller.
  explicit TKelpTreeListEditingController(TKelpTreeListSubClass* treeList);
  ~TKelpTreeListEditingController() override;
  // The delayed start goes; the editors that wait for their queued free are freed now.
  void BeforeDestruction() override;

  // --- Properties ---
  TKelpTreeListSubClass* TreeList() const noexcept { return FTreeList; }
  // The timer of a delayed start; null when none waits.
  TKelpTimer* DelayTimer() const noexcept { return FDelayTimer.get(); }
  TKelpTreeListNode* PendingNode() const noexcept { return FPendingNode; }
  TKelpTreeListColumn* PendingColumn() const noexcept { return FPendingColumn; }
  // The open editor and its in-place interface; null when not editing.
  TWinControl* Edit() const noexcept { return FEdit; }
  IKelpInplaceControl* EditIntf() const noexcept { return FEditIntf; }
  // What the open editor was made from: its bounds (client coordinates of the host), the text
  // bounds, the column's collection index (0 without a column) and the node's position in the
  // engine's visible nodes.
  const TKelpInplaceInfo& Info() const noexcept { return FInfo; }
  // While above 0, EndEditing leaves the editor open.
  int LockCount() const noexcept { return FLockCount; }
  // Editors that ended and wait for their queued free.
  int PendingFreeCount() const noexcept { return static_cast<int>(FEditsToFree.size()); }

  // --- Operations ---
  bool IsEditing() const noexcept { return FEdit != nullptr; }
  // Editing the cell of Node (its visible position) in Column; a null Column matches any.
  bool IsEditingCell(TKelpTreeListNode* node, TKelpTreeListColumn* column) const;
  // Closes first; nothing more without a node. Delayed: the start waits for the system's
  // double-click time (DelayTimer), which another start or Close cancels. Otherwise, with the
  // lock raised: the application's hint is cancelled, Column becomes the engine's focused column,
  // the cell's place is found and the engine's CreateInplaceEdit makes the editor, which takes
  // the cell's value, the focus and a whole selection. An editor without IKelpInplaceControl is
  // closed at once. EKelpTreeListException "Cannot edit a hidden cell" for a node without a row
  // or a column without a header; what making the editor raises closes it and reaches the
  // caller.
  void StartEditing(TKelpTreeListNode* node, TKelpTreeListColumn* column = nullptr, bool delayed = false);
  // The delayed start goes. Nothing more when not editing or while locked. Otherwise the editor
  // ends (freed at once while the engine is being destroyed, else by the queued call); when
  // Applied, the engine hears that the values of the edited column changed; unless Flags holds
  // the viewport bit (2) the focused node is made visible; when the control has the focus, the
  // host takes it back (its failures ignored).
  void EndEditing(TKelpCompoundControlChanges flags, bool applied);
  // The delayed start goes; an open editor ends without applying.
  void Close();
  // The control lost the keyboard focus: an open editor applies; the delayed start goes.
  void HandleFocusLoss();
  // The engine processes Changes: the delayed start goes and an open editor ends without
  // applying (EndEditing with Changes). The engine passes every change but a plain repaint.
  void ProcessChanges(TKelpCompoundControlChanges changes);
  // Node goes away: a delayed start for it goes.
  void NodeRemoving(TKelpTreeListNode* node);

  // --- Overridables, in slot order ---
  // Only for the open editor and while not locked: the editor's value passes OnEditing, which may
  // change it, is stored in the cell, and OnEdited follows; then the editor ends as applied, also
  // when one of these steps raises (which then reaches the caller).
  virtual void Apply(TObject* edit, TKelpCompoundControlChanges flags);
  // Only for the open editor: it ends without applying.
  virtual void Cancel(TObject* edit);
  // Only for the open editor: OnEditKeyDown first; then Enter applies, Escape cancels, and Up and
  // Down, unless the editor wants the arrow keys (its dialog code), apply and go to the engine's
  // KeyDown and KeyUp, which move the focus.
  virtual void KeyDown(TObject* edit, WORD& key, TShiftState shift);

protected:
  // Info for the cell: the column's index and the node's visible position, the callbacks (OnExit
  // applies as OnApply does), the
  // host control as owner, and the bounds: the cell of the column's header (the first header
  // without a column) moved to client coordinates, 1 pixel narrower with vertical grid lines,
  // and the text bounds inside it. EKelpTreeListException "Cannot edit a hidden cell" for a node
  // without a row or a column without a header.
  virtual void InitializeInplaceInfo(TKelpTreeListNode* node, TKelpTreeListColumn* column);
  // The value of the edited cell: the node at Info.RowIndex of the visible nodes, value
  // Info.ColumnIndex. The list's "Argument out of range" when that row is gone.
  std::wstring GetValue();
  void SetValue(const std::wstring& value);

private:
  class TEditWatcher;

  TKelpTreeListSubClass* FTreeList;
  TOwned<TKelpTimer> FDelayTimer;
  TKelpTreeListNode* FPendingNode = nullptr;
  TKelpTreeListColumn* FPendingColumn = nullptr;
  TWinControl* FEdit = nullptr;
  IKelpInplaceControl* FEditIntf = nullptr;
  int FLockCount = 0;
  TKelpInplaceInfo FInfo;
  std::vector<TWinControl*> FEditsToFree;
  TOwned<TEditWatcher> FWatcher;

  void DropDelayedStart();
  void DelayTimerTick(TObject* sender);
  void StartEditingNow(TKelpTreeListNode* node, TKelpTreeListColumn* column);
  void ReleaseEdit(TWinControl* edit);
  void FreeQueuedEdit(TWinControl* edit);
  void EditFreed(TComponent* edit);
  void InplaceApply(TObject* sender) { Apply(sender, 0); }
  void InplaceCancel(TObject* sender) { Cancel(sender); }
  void InplaceKeyDown(TObject* sender, WORD& key, TShiftState shift) { KeyDown(sender, key, shift); }
};
