#pragma once
// The units of work of an installation and the worker thread that runs them. A run is the list of
// actions that the product description names, run in order on one TSetupThread; every report of
// an action (progress, status) is a blocking call onto the main thread through the context Setup.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Threading.h"
#include "Platform.Delegates.h"
#include "Setup.Core.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

class TSetupSummaryBuilder;

// The base of actions and update tasks: an object that answers IUnknown without counting.
class TSetupPersistent : public TKelpUnknownObject {
  PLATFORM_CLASS(TSetupPersistent, TKelpUnknownObject)
};

// One unit of work. Made from its class record (default constructor) by the worker thread, run
// once with Run, freed with the thread's list. Progress runs from 0 to 100. The ready page also
// makes a temporary action of every listed class for its summary (PopulateSummary), so a
// constructor touches nothing.
class TSetupAction : public TSetupPersistent {
  PLATFORM_CLASS(TSetupAction, TSetupPersistent)
  PLATFORM_CREATABLE_BY_CLASS
public:
  using TProgressEvent = TDelegate<void(TSetupAction* sender)>;

  // ---- Properties
  int32_t Progress() const noexcept { return FProgress; }
  TProgressEvent OnProgress;  // called after every change of Progress; may be unset

  // ---- Operations
  // Execute, then progress 100. Whatever Execute raises passes, the progress kept as it was.
  void Run();
  // Stores a changed Value and calls OnProgress; an unchanged one does nothing.
  void SetProgress(int32_t value);
  // Shows Text as the run's status (event 4); returns once the user interface has shown it.
  void SetStatus(const std::wstring& text);

  // ---- The context, for every action (EInvalidOperation without a context)
  static TSetupProductInfo& ProductInfo();
  static TSetupResources& Resources();
  static TKelpIniFile& Settings();
  static TSetupScript& Script();
  static std::wstring GetString(const std::wstring& section, const std::wstring& key);
  static std::wstring GetCommonString(const std::wstring& key);  // section "Common"
  // TSetupExtractHelper::Extract and ForceDirectories of the context's helper; they raise as
  // those do (Setup.Core.Extract.h).
  static void ExtractFile(const TSetupScriptFile& file);
  static void ForceDirectories(const std::wstring& dir);
  // Raises EAbort "Cancelled" once the run that the calling worker thread serves is cancelled;
  // nothing on any other thread. Long actions call it per file and per large block, so that a
  // cancel reaches them within a fraction of a second; the worker ends such a run as cancelled,
  // without an error of its own.
  static void CheckCancelled();

  // ---- Overridables
  // Adds the action's lines to the ready page's summary; nothing in the base.
  virtual void PopulateSummary(TSetupSummaryBuilder& builder) {}
  // Called on the main thread, under the thread's lock, when the run is cancelled while this
  // action runs; nothing in the base. It must not wait for the worker.
  virtual void Cancel() {}
  // Called on the worker for every action of the run, in run order, before the first one runs:
  // work that may begin early because it changes nothing outside the process, so that it goes on
  // while the actions before this one run; nothing in the base. What it raises ends the run as
  // its Execute's failure would.
  virtual void Anticipate() {}
  // Called on the worker when the run failed or was cancelled, for every action that had
  // started, the last one first: takes back what this action
  // left that nothing else would remove (a fresh installation's files), or leaves it so that the
  // installation's uninstaller can (an update's). Nothing in the base. The run may have been
  // cancelled, which no longer counts here (CheckCancelled raises nothing). What it raises is
  // logged.
  virtual void Rollback() {}

protected:
  // The action's work, on the worker thread.
  virtual void Execute() = 0;

private:
  int32_t FProgress = 0;
};

// The actions of a run in run order; owns and frees them.
class TSetupActionList : public TKelpObjectListOf<TSetupAction> {
  PLATFORM_CLASS(TSetupActionList, TKelpObjectListOf<TSetupAction>)
public:
  TSetupActionList() : TKelpObjectListOf<TSetupAction>(true) {}

  // "Argument out of range" outside 0..Count-1.
  TSetupAction* GetAction(int index) const { return GetItem(index); }
  // The integer average of all actions' progress; 0 for an empty list.
  int32_t GetProgress() const noexcept;
};

// A clean-up step of an update, run by the prepare action. It may append full file names to
// DeleteList, which is deleted after every task ran.
class TSetupUpdateTask : public TSetupPersistent {
  PLATFORM_CLASS(TSetupUpdateTask, TSetupPersistent)
public:
  virtual void Execute(TKelpStringList& deleteList) = 0;
};

// Runs on the worker after each progress report (events 2 and 6); none by default. A test build
// slows a run down with it, so that a run can be watched and closed part of the way.
using TSetupProgressReportedProc = void (*)();
extern TSetupProgressReportedProc SetupProgressReported;

// The worker of one run. Lifecycle: TSetup::Start creates it (suspended) and starts it; the
// worker asks the product description for the actions, lets each begin what it may begin early
// (TSetupAction::Anticipate), and runs them in order until the last one, the first failure or a
// cancellation; a run that failed or is cancelled (the cancel seen before
// the rollback would begin, even after the last action) rolls back every action that had started,
// the last one first (TSetupAction::Rollback); then the worker always sends event 1 (Param 1 when
// cancelled). Freeing it cancels the current action and waits for the worker, its rollback
// included, so every road that cancels a run (the wizard's close, the end of the context) leaves
// the same. An action that stops early on a cancel
// (TSetupAction::CheckCancelled) ends the run as cancelled; nothing is added to the errors.
//
// Progress (event 2, then 6) carries the current action's progress in its low word (0 before an
// action is current) and the average over all actions in its high word. A failure of any kind
// ends the run with its message as the one entry the worker adds to Setup's errors.
class TSetupThread : public TKelpThread {
  PLATFORM_CLASS(TSetupThread, TKelpThread)
public:
  explicit TSetupThread(TSetup& setup);

  // The worker whose run the calling thread serves; null on every other thread.
  static const TSetupThread* Current() noexcept;

  TSetupActionList& Actions() const noexcept { return *FActions; }
  TSetupAction* CurrentAction() const noexcept { return FCurrentAction; }

  // Sets the terminated flag, then cancels the current action under the lock (once only).
  void Terminate() override;

protected:
  void Execute() override;
  // Creates the product description's actions, each reporting its progress to this thread.
  // EInvalidOperation for a class that cannot be made, EInvalidCast for one that is no action.
  virtual void PopulateActions();

private:
  TSetup& FSetup;
  TOwned<TSetupActionList> FActions;
  TSetupAction* FCurrentAction = nullptr;
  std::mutex FLock;  // guards FCurrentAction against Terminate on the main thread

  int FStarted = 0;  // how many actions began, in run order
  bool FCompleted = false;  // the last action was done without a failure

  void AddAction(TClass actionClass);
  void AddFailure(std::exception_ptr failure) noexcept;
  void RunActions();
  void RollBack() noexcept;
  void ReportProgress(TSetupAction* sender);
  void SetCurrentAction(TSetupAction* action);
};
