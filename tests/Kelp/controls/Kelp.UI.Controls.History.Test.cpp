/*
 * Drives the undo manager with commands, actions and a manager subclass that write down each call
 * they get, then compares those lines with the expected order. Commands share one log by reference
 * and the manager's hooks another, and a test empties a log with a take before the part it wants
 * to check. Time comes from a fake clock, so the test decides whether two commands are close
 * enough to merge. Commands and actions count their live instances in static fields, which are
 * compared with zero after each test once the manager is gone.
 */
#include "Kelp.UI.Controls.History.h"

#include "Platform.TickCount.h"
#include "TestSupport.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using TLog = std::vector<std::wstring>;

// Logs every execute, merge and destruction as "<mode> <name>", "merge <name> <- <other>" and
// "free <name>"; raises on the modes it is told to; counts the live instances.
class TTestCommand : public TKelpHistoryCommand {
  PLATFORM_CLASS(TTestCommand, TKelpHistoryCommand)
public:
  // Shared by all tests in the process, so a command leaked by one test would also upset the
  // counts of the next.
  static inline int Instances = 0;

  // The log is held by reference and is still written to in the destructor, so it must outlive the
  // command.
  TTestCommand(TLog& log, std::wstring name, bool merges = false) : FLog(log), FName(std::move(name)), FMerges(merges) {
    SetCaption(L"caption " + FName);
    ++Instances;
  }
  ~TTestCommand() override {
    FLog.push_back(L"free " + FName);
    --Instances;
  }

  bool RaiseOnDo = false;
  bool RaiseOnUndo = false;
  bool RaiseOnRedo = false;
  std::function<void()> OnUndo;

  void Execute(TKelpHistoryCommandMode mode) override {
    // Indexed by the mode's numeric value, so the order must stay that of the enumeration: do,
    // redo, undo.
    static const wchar_t* const Names[] = {L"do ", L"redo ", L"undo "};
    // Logged before the throw below, so that a run that fails still leaves its line, as in "do a",
    // "free a".
    FLog.push_back(Names[mode] + FName);
    if ((mode == hcmDo && RaiseOnDo) || (mode == hcmUndo && RaiseOnUndo) || (mode == hcmRedo && RaiseOnRedo))
      throw EInvalidOperation(L"command " + FName);
    // Runs inside Execute, while the manager is still in the middle of its undo, which lets a test
    // call back into the manager at that point.
    if (mode == hcmUndo && OnUndo)
      OnUndo();
  }
  bool Merge(TKelpHistoryCommand* command) override {
    if (!FMerges)
      return inherited::Merge(command);
    // The cast relies on the tests adding nothing but TTestCommand to a history. Returning true
    // tells the manager that this command has absorbed the other one.
    FLog.push_back(L"merge " + FName + L" <- " + static_cast<TTestCommand*>(command)->FName);
    return true;
  }

private:
  TLog& FLog;
  std::wstring FName;
  bool FMerges;
};

class TTestAction : public TKelpHistoryAction {
  PLATFORM_CLASS(TTestAction, TKelpHistoryAction)
public:
  static inline int Instances = 0;
  TTestAction() { ++Instances; }
  ~TTestAction() override { --Instances; }
};

// Logs its hooks.
class TTestManager : public TKelpCustomHistoryManager {
  PLATFORM_CLASS(TTestManager, TKelpCustomHistoryManager)
public:
  TTestManager(int capacity, TLog& hooks) : TKelpCustomHistoryManager(capacity), FHooks(hooks) {}

protected:
  // The overrides log and nothing more; none of them passes the call on to the base class.
  void EndAdd() override { FHooks.push_back(L"EndAdd"); }
  void EndUndoRedo() override { FHooks.push_back(L"EndUndoRedo"); }
  void BeginAdd() override { FHooks.push_back(L"BeginAdd"); }
  void BeginUndoRedo(int count) override { FHooks.push_back(L"BeginUndoRedo " + std::to_wstring(count)); }
  void Changed() override { FHooks.push_back(L"Changed"); }

private:
  TLog& FHooks;
};

class KelpUIControlsHistory : public testing::Test {
protected:
  // Both logs and the clock are declared before History and so are destroyed after it, which keeps
  // them valid for whatever the manager's objects write on their way out.
  TLog Log;
  TLog Hooks;
  TFakeClock Clock;
  TOwned<TTestManager> History = MakeOwned<TTestManager>(64, Hooks);

  // The manager goes first because it owns the recorded steps; counting before that would report
  // every step still on a stack as a leak.
  void TearDown() override {
    History.reset();
    EXPECT_EQ(0, TTestCommand::Instances) << "commands leaked";
    EXPECT_EQ(0, TTestAction::Instances) << "actions leaked";
  }

  // The raw pointer is meant to be passed straight to Add, which takes ownership even when the
  // command raises or is merged away.
  TTestCommand* Command(const std::wstring& name, bool merges = false) { return New<TTestCommand>(Log, name, merges); }
  // One step of its own for each name, far enough apart never to merge.
  void Steps(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
      Clock.Advance(5000);
      // An action of the counted class is used, so that TTestAction::Instances tells how many of
      // these steps are alive.
      History->BeginActionWith(New<TTestAction>());
      History->Add(Command(name));
      History->EndAction(false);
    }
  }
  // The exchange leaves the log empty, so the next comparison sees just what happened since this
  // call.
  TLog TakeLog() { return std::exchange(Log, {}); }
  TLog TakeHooks() { return std::exchange(Hooks, {}); }
};

TEST_F(KelpUIControlsHistory, TheUndoStackKeepsCapacityStepsAndFreesTheOldest) {
  for (int i = 1; i <= 65; ++i) {
    Clock.Advance(5000);
    History->Add(Command(L"c" + std::to_wstring(i)));
  }
  EXPECT_EQ(64, History->UndoCount());
  TLog log = TakeLog();
  // 65 "do" lines and one "free c1". That the free comes last shows that the oldest step is
  // dropped after the new command has run.
  ASSERT_EQ(66u, log.size());
  EXPECT_EQ(L"free c1", log.back());
  // Index 0 is the oldest step and the highest index the newest.
  EXPECT_EQ(L"caption c2", History->UndoStack().GetItem(0)->Caption());
  EXPECT_EQ(L"caption c65", History->UndoStack().GetItem(63)->Caption());
}

TEST_F(KelpUIControlsHistory, UndoAndRedoMoveWholeStepsAndStopWhenAStackRunsOut) {
  Steps({L"a", L"b"});
  TakeLog();
  TakeHooks();

  // Three are asked for and two exist: the hook is told the requested 3, two undos run, and
  // Changed comes once for the whole call, not once per step.
  History->Undo(3);
  EXPECT_EQ((TLog{L"undo b", L"undo a"}), TakeLog());
  EXPECT_EQ((TLog{L"BeginUndoRedo 3", L"Changed", L"EndUndoRedo"}), TakeHooks());
  EXPECT_FALSE(History->CanUndo());
  EXPECT_EQ(2, History->RedoCount());

  History->Redo(1);
  EXPECT_EQ((TLog{L"redo a"}), TakeLog());
  EXPECT_EQ(1, History->UndoCount());
  EXPECT_EQ(1, History->RedoCount());
  EXPECT_FALSE(History->InUndoRedo());
}

TEST_F(KelpUIControlsHistory, ANewStepAfterUndoEmptiesTheRedoStack) {
  Steps({L"a", L"b"});
  History->Undo(1);
  TakeLog();

  Steps({L"c"});
  // After the undo, "b" waits on the redo stack, and recording "c" frees it there. The undo stack
  // then holds "a" and "c", hence the 2 below.
  EXPECT_EQ((TLog{L"do c", L"free b"}), TakeLog());
  EXPECT_EQ(0, History->RedoCount());
  History->Redo(1);
  EXPECT_EQ(TLog{}, TakeLog());
  EXPECT_EQ(2, History->UndoCount());
}

TEST_F(KelpUIControlsHistory, WhatACommandsUndoRecordsIsDroppedAndFreed) {
  Steps({L"a"});
  auto* a = static_cast<TTestCommand*>(History->UndoStack().GetItem(0)->Commands().GetItem(0));
  // Starts as true so that the check below fails if the callback never runs.
  bool couldRecord = true;
  a->OnUndo = [&] {
    couldRecord = History->CanRecord();
    // During an undo the command is neither run nor kept: the log gets "free inner" with no "do
    // inner" before it.
    History->Add(Command(L"inner"));
    // Clearing from inside would free the step that is running.
    History->Clear();
  };
  TakeLog();

  History->Undo(1);
  EXPECT_FALSE(couldRecord);
  EXPECT_EQ((TLog{L"undo a", L"free inner"}), TakeLog());
  EXPECT_EQ(0, History->UndoCount());
  // The step has outlived the Clear called from inside it and has moved to the redo stack as
  // usual.
  EXPECT_EQ(1, History->RedoCount());
  EXPECT_TRUE(History->CanRecord());
}

TEST_F(KelpUIControlsHistory, ACancelledStepTakesBackItsCommandsLastFirstAndRecordsNothing) {
  History->BeginAction();
  History->Add(Command(L"a"));
  History->Add(Command(L"b"));
  // The open step has taken its caption from the first command; adding "b" did not replace it.
  EXPECT_EQ(L"caption a", History->CurrentAction()->Caption());
  TakeHooks();

  History->EndAction(true);
  // The undos run last to first, but the commands are then freed in the order they were added.
  EXPECT_EQ((TLog{L"do a", L"do b", L"undo b", L"undo a", L"free a", L"free b"}), TakeLog());
  EXPECT_EQ(TLog{}, TakeHooks());
  EXPECT_EQ(nullptr, History->CurrentAction());
  EXPECT_EQ(0, History->UndoCount());

  // A step that recorded nothing is dropped as quietly.
  History->BeginAction();
  History->EndAction(false);
  EXPECT_EQ(TLog{}, TakeHooks());
  EXPECT_EQ(0, History->UndoCount());
}

TEST_F(KelpUIControlsHistory, ACommandMergesIntoTheTopStepOnlyWithinOneSecondOfItsLastChange) {
  struct TCase {
    const char* Name;
    bool Merges;
    int64_t Start;
    // The pauses in milliseconds before each further command; Steps is the number of steps
    // expected at the end.
    std::vector<int64_t> Gaps;
    int Steps;
  };
  const TCase cases[] = {
      {"a command class that never merges", false, 1000000, {10}, 2},
      {"10 ms apart", true, 1000000, {10}, 1},
      {"one tick short of the window", true, 1000000, {999}, 1},
      {"a whole second apart", true, 1000000, {1000}, 2},
      // 1800 ms after the first, but each merge restarts the window.
      {"each merge moves the timestamp", true, 1000000, {900, 900}, 1},
      {"across the wrap of the 32-bit tick", true, 0xFFFFFF00, {512}, 1},
  };
  // The window excludes its end: 999 ms merges and 1000 ms does not. In the wrap case the tick
  // goes from 0xFFFFFF00 past 2^32 to 0x100, and unsigned 32-bit subtraction still gives 512, so
  // the commands merge.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeClock clock(c.Start);
    auto history = MakeOwned<TKelpCustomHistoryManager>(64);
    history->Add(Command(L"first", c.Merges));
    for (size_t i = 0; i < c.Gaps.size(); ++i) {
      clock.Advance(c.Gaps[i]);
      history->Add(Command(L"next" + std::to_wstring(i), c.Merges));
    }
    EXPECT_EQ(c.Steps, history->UndoCount());
    if (c.Steps == 1) {
      const TKelpHistoryAction& step = *history->UndoStack().GetItem(0);
      // The timestamp is compared with the current tick as 32 bits, which shows that the last
      // merge, and not the first command, set it.
      EXPECT_EQ(static_cast<uint32_t>(kpTickCount()), step.Timestamp());
      EXPECT_EQ(1, step.Commands().Count());
      // The surviving command speaks for what it absorbed; the step keeps its first caption.
      EXPECT_EQ(L"caption next" + std::to_wstring(c.Gaps.size() - 1), step.Commands().GetItem(0)->Caption());
      EXPECT_EQ(L"caption first", step.Caption());
    }
  }
  TakeLog();
  EXPECT_EQ(0, TTestCommand::Instances);
}

TEST_F(KelpUIControlsHistory, AMergedCommandIsFreedWithoutRunning) {
  History->Add(Command(L"a", true));
  Clock.Advance(10);
  History->Add(Command(L"b", true));
  // There is no "do b": the absorbing command has to take over the other one's effect in its own
  // Merge.
  EXPECT_EQ((TLog{L"do a", L"merge a <- b", L"free b"}), TakeLog());
  // The first Add reports Changed. The merged one has its BeginAdd and EndAdd but no Changed,
  // since the stack still holds the same single step.
  EXPECT_EQ((TLog{L"BeginAdd", L"EndAdd", L"Changed", L"BeginAdd", L"EndAdd"}), TakeHooks());
}

TEST_F(KelpUIControlsHistory, NestedBracketsMakeOneStep) {
  History->BeginAction();
  History->Add(Command(L"a"));
  History->BeginActionWith(New<TTestAction>());
  History->Add(Command(L"b"));
  History->BeginActionWith(New<TTestAction>());
  History->Add(Command(L"c"));
  EXPECT_EQ(3, History->ActionDepth());
  // The outermost bracket was opened without an action of the test's own, so a count of zero means
  // that both actions passed to the inner brackets are already gone.
  EXPECT_EQ(0, TTestAction::Instances) << "an inner bracket's action is freed";
  History->EndAction(false);
  History->EndAction(false);
  // Closing the two inner brackets records nothing; the step reaches the undo stack when the depth
  // returns to zero.
  EXPECT_EQ(0, History->UndoCount());
  TakeHooks();

  History->EndAction(false);
  EXPECT_EQ((TLog{L"Changed"}), TakeHooks());
  EXPECT_EQ(0, History->ActionDepth());
  ASSERT_EQ(1, History->UndoCount());
  EXPECT_EQ(3, History->UndoStack().GetItem(0)->Commands().Count());

  History->Undo(1);
  EXPECT_EQ((TLog{L"do a", L"do b", L"do c", L"undo c", L"undo b", L"undo a"}), TakeLog());
}

TEST_F(KelpUIControlsHistory, AStepWhoseCommandRaisesLeavesBothStacksAndIsFreed) {
  struct TCase {
    const char* Name;
    bool Undo;
  };
  for (const TCase c : {TCase{"undo", true}, TCase{"redo", false}}) {
    SCOPED_TRACE(c.Name);
    Steps({L"a", L"b"});
    // Undoing both steps leaves "a" on top of the redo stack, since it was undone last. That is
    // why the redo case expects "command a" and the undo case "command b".
    if (!c.Undo)
      History->Undo(2);
    const TKelpHistoryActions& source = c.Undo ? History->UndoStack() : History->RedoStack();
    auto* top = static_cast<TTestCommand*>(source.GetItem(source.Count() - 1)->Commands().GetItem(0));
    (c.Undo ? top->RaiseOnUndo : top->RaiseOnRedo) = true;
    TakeHooks();

    // Two steps are asked for, but the first one raises, so the second is not touched.
    EXPECT_THROW_MSG(c.Undo ? History->Undo(2) : History->Redo(2), EInvalidOperation,
                     c.Undo ? L"command b" : L"command a");
    EXPECT_FALSE(History->InUndoRedo());
    // Of the two steps, the failing one is freed and is on neither stack; the other stays where it
    // was.
    EXPECT_EQ(1, TTestAction::Instances);
    EXPECT_EQ(1, History->UndoCount() + History->RedoCount());
    // EndUndoRedo is called even though the exception leaves the manager, so the two hooks stay
    // paired; Changed is not reported.
    EXPECT_EQ((TLog{L"BeginUndoRedo 2", L"EndUndoRedo"}), TakeHooks());
    // Empties the history so that the next case again starts with two steps.
    History->Clear();
    EXPECT_EQ(0, TTestAction::Instances);
    EXPECT_EQ(0, TTestCommand::Instances);
  }
}

TEST_F(KelpUIControlsHistory, ACommandWhoseFirstRunRaisesIsFreedAndRecordsNothing) {
  TTestCommand* failing = Command(L"a");
  failing->RaiseOnDo = true;
  EXPECT_THROW_MSG(History->Add(failing), EInvalidOperation, L"command a");
  // Add owns the command from the start, so the caller must not free it after the exception.
  EXPECT_EQ((TLog{L"do a", L"free a"}), TakeLog());
  EXPECT_EQ((TLog{L"BeginAdd", L"EndAdd"}), TakeHooks());
  EXPECT_EQ(0, History->UndoCount());
  // The bracket that Add opens for a lone command is closed again on failure; otherwise later
  // commands would pile up in a step that never ends.
  EXPECT_EQ(0, History->ActionDepth());

  // Inside a bracket the step stays open for what follows.
  History->BeginAction();
  failing = Command(L"b");
  failing->RaiseOnDo = true;
  EXPECT_THROW(History->Add(failing), EInvalidOperation);
  History->Add(Command(L"c"));
  History->EndAction(false);
  ASSERT_EQ(1, History->UndoCount());
  // One command and not two: "b" failed and was left out, while "c" was recorded in the same open
  // step.
  EXPECT_EQ(1, History->UndoStack().GetItem(0)->Commands().Count());
}

TEST_F(KelpUIControlsHistory, ClearAndTheDestructorFreeEveryStepAndTheOpenOne) {
  Steps({L"a", L"b", L"c"});
  // Leaves two steps to undo and one to redo, so that Clear has work on both stacks; it still
  // reports a single Changed.
  History->Undo(1);
  TakeHooks();
  History->Clear();
  EXPECT_EQ((TLog{L"Changed"}), TakeHooks());
  EXPECT_EQ(0, History->UndoCount() + History->RedoCount());
  EXPECT_EQ(0, TTestCommand::Instances);

  History->BeginActionWith(New<TTestAction>());
  History->Add(Command(L"open"));
  // Destroys the manager with a bracket still open. TearDown then resets an empty pointer, and its
  // count of commands covers the one in the open step.
  History.reset();
  EXPECT_EQ(0, TTestAction::Instances);
}

TEST_F(KelpUIControlsHistory, NullArgumentsAndAnUnmatchedEndChangeNothing) {
  EXPECT_THROW_MSG(History->Add(nullptr), EArgumentNilException, L"Command");
  EXPECT_THROW_MSG(History->BeginActionWith(nullptr), EArgumentNilException, L"Action");
  // The depth must stay at zero here. Were it to drop to -1, the next BeginAction would bring it
  // to 0 and not 1, and that bracket would no longer count as the outermost.
  History->EndAction(false);
  EXPECT_EQ(0, History->ActionDepth());

  // The next bracket is still an outermost one.
  History->BeginAction();
  History->Add(Command(L"a"));
  History->EndAction(false);
  EXPECT_EQ(1, History->UndoCount());
}

}  // namespace
