#include "Setup.Core.Actions.h"

#include "Kelp.Utils.Logger.h"
#include "Platform.Format.h"
#include "Setup.Core.Extract.h"

#include <exception>

namespace {

// The worker that runs on this thread; null on every other thread.
thread_local const TSetupThread* GRunningThread = nullptr;

// The message the worker adds for whatever ended the run.
std::wstring FailureMessage(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return Format(L"Unexpected error: %s", kpUtf8ToWide(e.what()));
  } catch (...) {
    return L"Unexpected error";
  }
}

}  // namespace

// ---- TSetupAction -----------------------------------------------------------------------------

void TSetupAction::Run() {
  Execute();
  SetProgress(100);
}

void TSetupAction::SetProgress(int32_t value) {
  if (value == FProgress)
    return;
  FProgress = value;
  if (OnProgress)
    OnProgress(this);
}

void TSetupAction::SetStatus(const std::wstring& text) { SetupContext().SendText(SETUP_NOTIFY_STATUS, text); }

TSetupProductInfo& TSetupAction::ProductInfo() { return SetupContext().ProductInfo(); }

TSetupResources& TSetupAction::Resources() { return SetupContext().Resources(); }

TKelpIniFile& TSetupAction::Settings() { return SetupContext().Settings(); }

TSetupScript& TSetupAction::Script() { return Resources().Script(); }

std::wstring TSetupAction::GetString(const std::wstring& section, const std::wstring& key) {
  return Resources().GetString(section, key);
}

std::wstring TSetupAction::GetCommonString(const std::wstring& key) { return GetString(L"Common", key); }

void TSetupAction::ExtractFile(const TSetupScriptFile& file) { SetupContext().ExtractHelper().Extract(file); }

void TSetupAction::ForceDirectories(const std::wstring& dir) { SetupContext().ExtractHelper().ForceDirectories(dir); }

void TSetupAction::CheckCancelled() {
  const TSetupThread* thread = TSetupThread::Current();
  if (thread != nullptr && thread->Terminated())
    throw EAbort(L"Cancelled");
}

// ---- TSetupActionList -------------------------------------------------------------------------

int32_t TSetupActionList::GetProgress() const noexcept {
  if (Count() == 0)
    return 0;
  int64_t sum = 0;
  for (int i = 0; i < Count(); ++i)
    sum += GetItem(i)->Progress();
  return static_cast<int32_t>(sum / Count());
}

// ---- TSetupThread -----------------------------------------------------------------------------

TSetupProgressReportedProc SetupProgressReported = nullptr;

TSetupThread::TSetupThread(TSetup& setup)
    : TKelpThread(true), FSetup(setup), FActions(MakeOwned<TSetupActionList>()) {}

const TSetupThread* TSetupThread::Current() noexcept { return GRunningThread; }

void TSetupThread::Terminate() {
  if (Terminated())
    return;
  inherited::Terminate();
  std::lock_guard<std::mutex> lock(FLock);
  if (FCurrentAction == nullptr)
    return;
  try {
    FCurrentAction->Cancel();
  } catch (...) {
    // Terminate also runs while the thread is freed; a failed cancel only leaves the action running.
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"TSetupAction.Cancel");
  }
}

void TSetupThread::Execute() {
  GRunningThread = this;
  try {
    PopulateActions();
    RunActions();
  } catch (const EAbort&) {
    if (!Terminated())
      AddFailure(std::current_exception());
  } catch (...) {
    AddFailure(std::current_exception());
  }
  GRunningThread = nullptr;
  // The run leaves what it reports: one that reports its cancel is rolled back like a failed one,
  // even when its last action was done. The rollback itself no cancel stops half way.
  const bool cancelled = Terminated();
  if (!FCompleted || cancelled)
    RollBack();
  if (cancelled)
    kpLogFmt(kpLogFileName(), L"App", L"The run was cancelled (action: %s)",
             {FCurrentAction != nullptr ? FCurrentAction->ClassName() : L"none"});
  SetCurrentAction(nullptr);
  FSetup.SendEvent(SETUP_NOTIFY_FINISHED, cancelled ? 1 : 0);
}

void TSetupThread::AddFailure(std::exception_ptr failure) noexcept {
  kpLogException(kpLogFileName(), L"App", failure, L"TSetupThread");
  try {
    FSetup.AddError(FailureMessage(failure));
  } catch (...) {
    // Out of memory for the message: the finished event still ends the run.
  }
}

void TSetupThread::PopulateActions() {
  FSetup.ProductInfo().PopulateActions([this](TClass actionClass) { AddAction(actionClass); });
}

void TSetupThread::AddAction(TClass actionClass) {
  TOwned<TSetupAction> object(kpCreateAs<TSetupAction>(actionClass));
  TSetupAction* action = object.get();
  action->OnProgress = TSetupAction::TProgressEvent::Bind<&TSetupThread::ReportProgress>(this);
  FActions->Add(action);
  object.release();
}

void TSetupThread::RunActions() {
  const int count = FActions->Count();
  for (int i = 0; i < count && !Terminated(); ++i)
    FActions->GetAction(i)->Anticipate();
  for (int i = 0; i < count && !Terminated(); ++i) {
    TSetupAction* action = FActions->GetAction(i);
    SetCurrentAction(action);
    FStarted = i + 1;
    action->Run();
  }
  FCompleted = FStarted == count;
}

// A rollback that fails leaves the rest to theirs: each takes back only what its own action left.
void TSetupThread::RollBack() noexcept {
  for (int i = FStarted - 1; i >= 0; --i) {
    try {
      FActions->GetAction(i)->Rollback();
    } catch (...) {
      kpLogException(kpLogFileName(), L"App", std::current_exception(), L"TSetupAction.Rollback");
    }
  }
}

void TSetupThread::ReportProgress(TSetupAction* /*sender*/) {
  const uint32_t current = FCurrentAction != nullptr ? static_cast<uint32_t>(FCurrentAction->Progress()) : 0;
  const uint32_t average = static_cast<uint32_t>(FActions->GetProgress());
  FSetup.SendEvent(SETUP_NOTIFY_PROGRESS, static_cast<int32_t>(((average & 0xFFFF) << 16) | (current & 0xFFFF)));
  FSetup.SendEvent(SETUP_NOTIFY_PROGRESS_CHANGED, 0);
  if (SetupProgressReported != nullptr)
    SetupProgressReported();
}

// The lock is released before the report: the main thread may be waiting for it in Terminate.
void TSetupThread::SetCurrentAction(TSetupAction* action) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrentAction = action;
  }
  if (action != nullptr)
    ReportProgress(action);
}
