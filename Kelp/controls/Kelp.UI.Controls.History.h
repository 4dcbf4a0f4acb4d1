#pragma once
// An undo and redo history. Commands are recorded in actions, the unit that one Undo or Redo takes
// back or re-applies; actions sit on an undo stack and a redo stack; BeginAction/EndAction brackets
// nest, so that several commands become one step; and a command recorded within one second of the
// last step may merge into it when the command class allows (the process's clock, kpTickCount).
//
// Ownership: every command and action has one owner at any time. Add hands the command to the
// manager, whatever happens next; an action belongs to the manager while it is being filled and
// while it sits on a stack. Undo and Redo move whole actions between the stacks; a new step, Clear,
// the capacity limit and the destructor free them.
//
// Lifecycle: New<TKelpCustomHistoryManager>(capacity) creates, kpFree frees both stacks and an
// action still open. Main thread only; not thread-safe.
#include "Kelp.Classes.GenericLists.h"

#include <cstdint>
#include <string>

enum TKelpHistoryCommandMode : uint8_t { hcmDo, hcmRedo, hcmUndo };

// One recorded change, able to apply itself again and to take itself back.
class TKelpHistoryCommand : public TObject {
  PLATFORM_CLASS(TKelpHistoryCommand, TObject)
public:
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value) { FCaption = value; }

  // Do is the first run, when the command is recorded; what it raises reaches the recorder.
  virtual void Execute(TKelpHistoryCommandMode mode) = 0;
  // Whether this command absorbs Command, a newer one of the same step; false here.
  virtual bool Merge(TKelpHistoryCommand* command) { return false; }

private:
  std::wstring FCaption;
};

using TKelpHistoryCommands = TKelpObjectListOf<TKelpHistoryCommand>;

// One undo step: its commands in the order they were recorded.
class TKelpHistoryAction : public TObject {
  PLATFORM_CLASS(TKelpHistoryAction, TObject)
public:
  // Timestamp: now.
  TKelpHistoryAction();

  // The 32-bit millisecond tick of creation or of the last merge.
  uint32_t Timestamp() const noexcept { return FTimestamp; }
  void SetTimestamp(uint32_t value) noexcept { FTimestamp = value; }
  // Owns its commands.
  TKelpHistoryCommands& Commands() const noexcept { return *FCommands; }
  const std::wstring& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::wstring& value) { FCaption = value; }

  // Execute (redo) of every command, first to last; a raising command ends the walk.
  void Redo();
  // Execute (undo) of every command, last to first; a raising command ends the walk.
  void Undo();
  // Whether the last command merged Command into itself; it then takes over Command's caption and
  // Command is freed (left null). An empty action never merges. What Merge raises passes on, with
  // Command still held by the caller.
  bool TryMerge(TOwned<TKelpHistoryCommand>& command);

private:
  uint32_t FTimestamp;
  TOwned<TKelpHistoryCommands> FCommands;
  std::wstring FCaption;
};

// The stacks of a history; the last item is the top. Owns its actions.
class TKelpHistoryActions : public TKelpObjectListOf<TKelpHistoryAction> {
  PLATFORM_CLASS(TKelpHistoryActions, TKelpObjectListOf<TKelpHistoryAction>)
public:
  TKelpHistoryActions() : TKelpObjectListOf<TKelpHistoryAction>(true) {}
};

class TKelpCustomHistoryManager : public TObject {
  PLATFORM_CLASS(TKelpCustomHistoryManager, TObject)
public:
  // Both stacks empty; the undo stack keeps at most Capacity steps.
  explicit TKelpCustomHistoryManager(int capacity);

  // --- Properties ---
  int ActionDepth() const noexcept { return FActionDepth; }
  int Capacity() const noexcept { return FCapacity; }
  // The step being filled between the outermost BeginAction and its EndAction, or null.
  TKelpHistoryAction* CurrentAction() const noexcept { return FCurrentAction.get(); }
  bool InUndoRedo() const noexcept { return FInUndoRedo; }
  const TKelpHistoryActions& RedoStack() const noexcept { return *FRedoStack; }
  const TKelpHistoryActions& UndoStack() const noexcept { return *FUndoStack; }
  bool CanUndo() const noexcept { return FUndoStack->Count() > 0; }
  bool CanRecord() const noexcept { return !FInUndoRedo; }
  int UndoCount() const noexcept { return FUndoStack->Count(); }
  int RedoCount() const noexcept { return FRedoStack->Count(); }

  // --- Operations ---
  // Records Command, which the manager owns from here on (even when this raises). During Undo or
  // Redo it is freed unrecorded. Inside a step it merges into the step or runs Execute (do) and
  // joins it; outside one it merges into the top step when that is less than 1000 ms old, else it
  // becomes a step of its own. A raising Execute frees the command and passes the error on.
  // EArgumentNilException for a null Command.
  void Add(TKelpHistoryCommand* command);
  void BeginAction();
  // Opens a bracket; the outermost one makes Action (owned from here on) the step being filled,
  // an inner one frees it. EArgumentNilException for a null Action, with nothing changed.
  void BeginActionWith(TKelpHistoryAction* action);
  // Closes a bracket; nothing without an open one. Closing the outermost either takes back what
  // the step recorded and frees it (Cancel, or nothing recorded), or pushes it onto the undo stack
  // (the redo stack emptied, the oldest steps beyond Capacity freed) and calls Changed.
  void EndAction(bool cancel);
  // Takes back (re-applies) up to Count steps, moving each onto the other stack. A step whose
  // commands raise is freed, on neither stack, and the error passes on.
  void Undo(int count);
  void Redo(int count);
  // Frees every step of both stacks and calls Changed; nothing during Undo or Redo.
  void Clear();

protected:
  // --- Overridables: empty here; the end hooks run on the error path too, Changed does not ---
  virtual void EndAdd() {}
  virtual void EndUndoRedo() {}
  virtual void BeginAdd() {}
  virtual void BeginUndoRedo(int count) {}
  virtual void Changed() {}

private:
  int FActionDepth = 0;
  int FCapacity;
  TOwned<TKelpHistoryAction> FCurrentAction;
  bool FInUndoRedo = false;
  TOwned<TKelpHistoryActions> FRedoStack;
  TOwned<TKelpHistoryActions> FUndoStack;

  void AddToCurrentAction(TOwned<TKelpHistoryCommand> command);
  bool TryMergeIntoRecentStep(TOwned<TKelpHistoryCommand>& command);
  void MoveSteps(TKelpHistoryActions& from, TKelpHistoryActions& to, int count, TKelpHistoryCommandMode mode);
};
