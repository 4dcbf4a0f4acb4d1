#include "Kelp.UI.Controls.History.h"

#include "Platform.TickCount.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace {

// A command may merge into the top step only while that step is younger than this.
const uint32_t MergeWindow = 1000;

uint32_t Now() noexcept {
  // The low half of the clock wraps as a 32-bit tick count does; differences stay right.
  return static_cast<uint32_t>(kpTickCount());
}

// Runs Body between a begin and an end hook; the end hook runs on the error path too, before the
// error goes on (and only once when it raises itself).
template <class TBegin, class TBody, class TEnd>
auto Bracketed(TBegin begin, TBody body, TEnd end) {
  begin();
  if constexpr (std::is_void_v<decltype(body())>) {
    try {
      body();
    } catch (...) {
      end();
      throw;
    }
    end();
  } else {
    decltype(body()) result;
    try {
      result = body();
    } catch (...) {
      end();
      throw;
    }
    end();
    return result;
  }
}

}  // namespace

// ---- TKelpHistoryAction ---------------------------------------------------------------------

TKelpHistoryAction::TKelpHistoryAction() : FTimestamp(Now()), FCommands(MakeOwned<TKelpHistoryCommands>(true)) {}

void TKelpHistoryAction::Redo() {
  for (int i = 0; i < FCommands->Count(); ++i)
    FCommands->GetItem(i)->Execute(hcmRedo);
}

void TKelpHistoryAction::Undo() {
  for (int i = FCommands->Count() - 1; i >= 0; --i)
    FCommands->GetItem(i)->Execute(hcmUndo);
}

bool TKelpHistoryAction::TryMerge(TOwned<TKelpHistoryCommand>& command) {
  if (FCommands->Count() == 0)
    return false;
  TKelpHistoryCommand* last = FCommands->GetItem(FCommands->Count() - 1);
  if (!last->Merge(command.get()))
    return false;
  last->SetCaption(command->Caption());
  command.reset();
  return true;
}

// ---- TKelpCustomHistoryManager --------------------------------------------------------------

TKelpCustomHistoryManager::TKelpCustomHistoryManager(int capacity)
    : FCapacity(capacity), FRedoStack(MakeOwned<TKelpHistoryActions>()), FUndoStack(MakeOwned<TKelpHistoryActions>()) {}

void TKelpCustomHistoryManager::Add(TKelpHistoryCommand* command) {
  TOwned<TKelpHistoryCommand> owned(command);
  if (command == nullptr)
    throw EArgumentNilException(L"Command");
  // What undo and redo change is the history's own doing, never a new step.
  if (FInUndoRedo)
    return;
  if (FCurrentAction) {
    AddToCurrentAction(std::move(owned));
    return;
  }
  if (TryMergeIntoRecentStep(owned))
    return;
  BeginAction();
  try {
    AddToCurrentAction(std::move(owned));
  } catch (...) {
    EndAction(false);
    throw;
  }
  EndAction(false);
}

void TKelpCustomHistoryManager::AddToCurrentAction(TOwned<TKelpHistoryCommand> command) {
  TKelpHistoryAction& action = *FCurrentAction;
  Bracketed([this] { BeginAdd(); },
            [&] {
              if (action.Caption().empty())
                action.SetCaption(command->Caption());
              if (action.TryMerge(command))
                return;
              command->Execute(hcmDo);
              action.Commands().Add(command.get());
              (void)command.release();
            },
            [this] { EndAdd(); });
}

bool TKelpCustomHistoryManager::TryMergeIntoRecentStep(TOwned<TKelpHistoryCommand>& command) {
  if (FUndoStack->Count() == 0)
    return false;
  TKelpHistoryAction& top = *FUndoStack->GetItem(FUndoStack->Count() - 1);
  if (Now() - top.Timestamp() >= MergeWindow)
    return false;
  return Bracketed([this] { BeginAdd(); },
                   [&] {
                     if (!top.TryMerge(command))
                       return false;
                     top.SetTimestamp(Now());
                     return true;
                   },
                   [this] { EndAdd(); });
}

void TKelpCustomHistoryManager::BeginAction() {
  BeginActionWith(New<TKelpHistoryAction>());
}

void TKelpCustomHistoryManager::BeginActionWith(TKelpHistoryAction* action) {
  TOwned<TKelpHistoryAction> owned(action);
  if (action == nullptr)
    throw EArgumentNilException(L"Action");
  if (++FActionDepth == 1)
    FCurrentAction = std::move(owned);
}

void TKelpCustomHistoryManager::EndAction(bool cancel) {
  // An unmatched close would leave the depth below zero, and every later bracket would count as
  // an inner one.
  if (FActionDepth == 0)
    return;
  if (--FActionDepth > 0 || !FCurrentAction)
    return;
  TOwned<TKelpHistoryAction> action = std::move(FCurrentAction);
  if (cancel || action->Commands().Count() == 0) {
    action->Undo();
    return;
  }
  FRedoStack->Clear();
  FUndoStack->Add(action.release());
  if (FUndoStack->Count() > FCapacity)
    FUndoStack->DeleteRange(0, FUndoStack->Count() - std::max(FCapacity, 0));
  Changed();
}

void TKelpCustomHistoryManager::Undo(int count) {
  MoveSteps(*FUndoStack, *FRedoStack, count, hcmUndo);
}

void TKelpCustomHistoryManager::Redo(int count) {
  MoveSteps(*FRedoStack, *FUndoStack, count, hcmRedo);
}

void TKelpCustomHistoryManager::MoveSteps(TKelpHistoryActions& from, TKelpHistoryActions& to, int count,
                                          TKelpHistoryCommandMode mode) {
  // Restores what it found, so an undo started from inside another keeps the outer one's state.
  struct TInUndoRedoScope {
    bool& Flag;
    bool Saved;
    explicit TInUndoRedoScope(bool& flag) : Flag(flag), Saved(std::exchange(flag, true)) {}
    ~TInUndoRedoScope() { Flag = Saved; }
  } inUndoRedo(FInUndoRedo);
  Bracketed([&] { BeginUndoRedo(count); },
            [&] {
              for (int i = 0; i < count && from.Count() > 0; ++i) {
                // Off its stack before it runs: a step whose commands raise is freed here.
                TOwned<TKelpHistoryAction> action(from.ExtractByIndex(from.Count() - 1));
                if (mode == hcmUndo)
                  action->Undo();
                else
                  action->Redo();
                to.Add(action.get());
                (void)action.release();
              }
              Changed();
            },
            [this] { EndUndoRedo(); });
}

void TKelpCustomHistoryManager::Clear() {
  if (FInUndoRedo)
    return;
  FUndoStack->Clear();
  FRedoStack->Clear();
  Changed();
}
