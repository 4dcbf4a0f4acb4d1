#include "Setup.Core.Actions.h"

#include "Kelp.Threading.h"
#include "Platform.Format.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What one fake action does when it runs, and what it saw.
struct TFakeScript {
  std::vector<int32_t> Progress;  // set in turn during Execute
  std::wstring Raise;             // raises EInstallerInstallError with it afterwards
  bool RaiseUnexpected = false;   // raises something that is no Exception
  bool WaitForCancel = false;     // reports "waiting", then waits until cancelled
  std::function<void()> OnMain;   // run on the main thread through Setup's Synchronize
  int Runs = 0;
  int Cancels = 0;
};

TFakeScript Scripts[3];
HANDLE CancelEvent = nullptr;   // set by Cancel
HANDLE WaitingEvent = nullptr;  // set when an action starts to wait

template <int N>
class TFakeAction : public TSetupAction {
  PLATFORM_CLASS_NAMED(TFakeAction, TSetupAction, L"TFakeAction")
public:
  void Cancel() override {
    ++Scripts[N].Cancels;
    SetEvent(CancelEvent);
  }

protected:
  void Execute() override {
    TFakeScript& script = Scripts[N];
    ++script.Runs;
    for (int32_t value : script.Progress)
      SetProgress(value);
    if (script.WaitForCancel) {
      SetEvent(WaitingEvent);
      SetStatus(L"waiting");
      WaitForSingleObject(CancelEvent, 10000);
    }
    if (script.OnMain) {
      SetEvent(WaitingEvent);
      SetupContext().Synchronize(script.OnMain);
    }
    if (!script.Raise.empty())
      throw EInstallerInstallError(script.Raise);
    if (script.RaiseUnexpected)
      throw std::runtime_error("odd");
  }
};

// A product whose actions are the classes in Classes.
class TFakeProduct : public TProductInfoZorb {
  PLATFORM_CLASS(TFakeProduct, TProductInfoZorb)
public:
  static inline std::vector<TClass> Classes;
  void PopulateActions(const TClassProc& add) override {
    for (TClass cls : Classes)
      add(cls);
  }
};

std::vector<TClass> ThreeActions() {
  return {TFakeAction<0>::StaticClassType(), TFakeAction<1>::StaticClassType(), TFakeAction<2>::StaticClassType()};
}

int32_t Low(intptr_t param) { return static_cast<int32_t>(param & 0xFFFF); }
int32_t High(intptr_t param) { return static_cast<int32_t>((param >> 16) & 0xFFFF); }

class SetupCoreActions : public testing::Test {
protected:
  void SetUp() override {
    for (TFakeScript& script : Scripts)
      script = TFakeScript();
    TFakeProduct::Classes = ThreeActions();
    CancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FSetup = std::make_unique<TTestSetup>(L"/AUTO=C:\\Apps", TFakeProduct::StaticClassType());
    (*FSetup)->Resources().InitializeLanguages();
    (*FSetup)->AddListener(&Listener);
  }
  void TearDown() override {
    (*FSetup)->RemoveListener(&Listener);
    FSetup.reset();
    CloseHandle(CancelEvent);
    CloseHandle(WaitingEvent);
  }

  TSetup& Context() const { return **FSetup; }
  // Events 2 as (low, high), in order; each must be followed by event 6.
  std::vector<std::pair<int32_t, int32_t>> Progress() const {
    std::vector<std::pair<int32_t, int32_t>> result;
    for (size_t i = 0; i < Listener.Records.size(); ++i) {
      const TTestListener::TRecord& record = Listener.Records[i];
      if (record.Event != SETUP_NOTIFY_PROGRESS)
        continue;
      result.emplace_back(Low(record.Param), High(record.Param));
      EXPECT_TRUE(i + 1 < Listener.Records.size() && Listener.Records[i + 1].Event == SETUP_NOTIFY_PROGRESS_CHANGED);
    }
    return result;
  }
  intptr_t FinishedParam() const {
    const std::vector<TTestListener::TRecord> finished = Listener.Of(SETUP_NOTIFY_FINISHED);
    EXPECT_EQ(1u, finished.size());
    return finished.empty() ? -1 : finished.back().Param;
  }

  TTestListener Listener;
  std::unique_ptr<TTestSetup> FSetup;
};

using TProgressList = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

namespace {
std::vector<DWORD> GReportedOn;  // the threads the progress seam ran on, one entry a call
}  // namespace

TEST_F(SetupCoreActions, TheProgressSeamRunsOnTheWorkerAfterEveryReport) {
  GReportedOn.clear();
  SetupProgressReported = [] { GReportedOn.push_back(GetCurrentThreadId()); };
  Scripts[0].Progress = {40, 100};
  Context().Start(true);
  SetupProgressReported = nullptr;
  EXPECT_EQ(Progress().size(), GReportedOn.size());
  for (DWORD thread : GReportedOn)
    EXPECT_NE(GetCurrentThreadId(), thread);
}

TEST_F(SetupCoreActions, ARunReportsEveryChangeOfProgressOnTheMainThread) {
  Scripts[0].Progress = {40, 40, 40};  // repeated values send nothing
  Scripts[1].Progress = {0, 100};      // the end is reported once, not again by Run
  Context().Start(true);
  EXPECT_EQ((TProgressList{{0, 0}, {40, 13}, {100, 33}, {0, 33}, {100, 66}, {0, 66}, {100, 100}}), Progress());
  EXPECT_EQ(0, FinishedParam());
  EXPECT_EQ(SETUP_NOTIFY_FINISHED, Listener.Records.back().Event);
  for (const TTestListener::TRecord& record : Listener.Records)
    EXPECT_EQ(GetCurrentThreadId(), record.ThreadID);
  EXPECT_FALSE(Context().HasErrors());
  EXPECT_EQ(ssFinished, Context().State());
  ASSERT_NE(nullptr, Context().Thread());
  EXPECT_EQ(nullptr, Context().Thread()->CurrentAction());  // cleared after the run
  EXPECT_EQ(100, Context().Thread()->Actions().GetProgress());
  Context().FreeThread();  // after the run nothing is cancelled
  for (const TFakeScript& script : Scripts) {
    EXPECT_EQ(1, script.Runs);
    EXPECT_EQ(0, script.Cancels);
  }
}

TEST_F(SetupCoreActions, TheFirstFailureEndsTheRunWithItsMessage) {
  Scripts[1].Progress = {50};
  Scripts[1].Raise = L"boom";
  Context().Start(true);
  EXPECT_EQ(L"boom\r\n", Context().Errors().GetText());
  EXPECT_EQ(0, FinishedParam());
  EXPECT_EQ(0, Scripts[2].Runs);
  ASSERT_FALSE(Progress().empty());
  // 100, 50 and 0: the average is an integer division.
  EXPECT_EQ(std::make_pair(50, 50), Progress().back());
  EXPECT_EQ(50, Context().Thread()->Actions().GetAction(1)->Progress());  // a failed action keeps its value
}

TEST_F(SetupCoreActions, SomethingUnexpectedStillEndsTheRunWithAnError) {
  Scripts[0].RaiseUnexpected = true;
  Context().Start(true);
  EXPECT_EQ(L"Unexpected error: odd\r\n", Context().Errors().GetText());
  EXPECT_EQ(0, FinishedParam());
  EXPECT_EQ(0, Scripts[1].Runs);
}

TEST_F(SetupCoreActions, AClassThatIsNoActionEndsTheRunBeforeAnyAction) {
  TFakeProduct::Classes = {TFakeAction<0>::StaticClassType(), TTestListener::StaticClassType()};
  Context().Start(true);
  EXPECT_EQ(L"Invalid class typecast\r\n", Context().Errors().GetText());
  EXPECT_EQ(0, Scripts[0].Runs);
  EXPECT_EQ(0, FinishedParam());
}

TEST_F(SetupCoreActions, NoActionsFinishAtOnce) {
  TFakeProduct::Classes = {};
  Context().Start(true);
  EXPECT_TRUE(Progress().empty());
  EXPECT_EQ(0, FinishedParam());
  EXPECT_EQ(0, Context().Thread()->Actions().GetProgress());
}

TEST_F(SetupCoreActions, CancellingFromANotificationFinishesAfterIt) {
  THangGuard guard(10000);
  Scripts[1].WaitForCancel = true;
  // The wizard's close handling runs inside a notification while the worker waits for it.
  std::vector<bool> gone;
  Listener.OnNotify = [&](int32_t event, intptr_t) {
    if (event != SETUP_NOTIFY_STATUS)
      return;
    gone.push_back(Context().FreeThread());
    gone.push_back(Context().FreeThread());  // cancelled, but still not gone
    EXPECT_EQ(nullptr, Context().Thread());
  };
  Context().Start(true);
  EXPECT_EQ((std::vector<bool>{false, false}), gone);
  EXPECT_EQ(nullptr, Context().Thread());
  EXPECT_TRUE(Context().FreeThread());  // freed after the notification
  EXPECT_EQ(1, Scripts[1].Cancels);
  EXPECT_EQ(0, Scripts[2].Runs);
  EXPECT_EQ(1, FinishedParam());
  EXPECT_EQ(ssFinished, Context().State());
  EXPECT_EQ(L"The installation was cancelled.\r\n", Context().Errors().GetText());
}

TEST_F(SetupCoreActions, CancellingFromOutsideWaitsForTheWorker) {
  Scripts[1].WaitForCancel = true;
  Context().Start(false);
  ASSERT_EQ(wrSignaled, kpWaitForObject(WaitingEvent, 10000));
  EXPECT_TRUE(Context().FreeThread());
  EXPECT_EQ(nullptr, Context().Thread());
  EXPECT_EQ(1, Scripts[1].Cancels);
  EXPECT_EQ(0, Scripts[2].Runs);
  EXPECT_EQ(1, FinishedParam());
  EXPECT_EQ(L"waiting", Listener.Of(SETUP_NOTIFY_STATUS).at(0).Text);
}

TEST_F(SetupCoreActions, CancelRunCancelsOnceWithoutWaiting) {
  Context().CancelRun();  // no worker yet: nothing
  Scripts[1].WaitForCancel = true;
  Context().Start(false);
  ASSERT_EQ(wrSignaled, kpWaitForObject(WaitingEvent, 10000));
  Context().CancelRun();
  EXPECT_EQ(1, Scripts[1].Cancels);
  ASSERT_NE(nullptr, Context().Thread());
  EXPECT_TRUE(Context().Thread()->Terminated());
  EXPECT_TRUE(Listener.Of(SETUP_NOTIFY_FINISHED).empty());  // nothing was waited for
  Context().CancelRun();
  EXPECT_EQ(1, Scripts[1].Cancels);
  EXPECT_TRUE(Context().FreeThread());
  EXPECT_EQ(1, Scripts[1].Cancels);
  EXPECT_EQ(0, Scripts[2].Runs);
  EXPECT_EQ(1, FinishedParam());
}

// The locked-file question is such a call: the user may close the wizard while it is open.
TEST_F(SetupCoreActions, CancellingInsideASynchronizedCallFinishesAfterIt) {
  THangGuard guard(10000);
  std::vector<bool> gone;
  bool onMainThread = false;
  Scripts[1].OnMain = [&] {
    onMainThread = kpIsMainThread();
    gone.push_back(Context().FreeThread());
    EXPECT_EQ(nullptr, Context().Thread());
  };
  Context().Start(true);
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ((std::vector<bool>{false}), gone);
  EXPECT_TRUE(Context().FreeThread());
  EXPECT_EQ(1, Scripts[1].Cancels);
  EXPECT_EQ(0, Scripts[2].Runs);
  EXPECT_EQ(1, FinishedParam());
  // The worker's EAbort after the call is a cancellation, not an error.
  EXPECT_EQ(L"The installation was cancelled.\r\n", Context().Errors().GetText());
}

TEST_F(SetupCoreActions, ASynchronizedCallThatACancelOvertookDoesNotRun) {
  THangGuard guard(10000);
  bool ran = false;
  Scripts[0].OnMain = [&] { ran = true; };
  Context().Start(false);
  // The worker's reports are answered, but its call onto the main thread is left waiting: it is
  // pushed (or about to be) when the main thread cancels.
  while (WaitForSingleObject(WaitingEvent, 0) == WAIT_TIMEOUT) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(1);
  }
  Sleep(20);
  Context().CancelRun();
  EXPECT_TRUE(Context().FreeThread());
  EXPECT_FALSE(ran);
  EXPECT_EQ(0, Scripts[1].Runs);
  EXPECT_EQ(1, FinishedParam());
  EXPECT_EQ(L"The installation was cancelled.\r\n", Context().Errors().GetText());
}

TEST_F(SetupCoreActions, ASynchronizedCallOnTheMainThreadRunsAtOnce) {
  int runs = 0;
  Context().Synchronize([&] { ++runs; });
  EXPECT_EQ(1, runs);
  EXPECT_THROW_MSG(Context().Synchronize([] { throw EInstallerInstallError(L"asked"); }), EInstallerInstallError,
                   L"asked");
}

TEST_F(SetupCoreActions, ActionsReachTheContext) {
  TFakeAction<0> action;
  EXPECT_EQ(&Context().ProductInfo(), &TSetupAction::ProductInfo());
  EXPECT_EQ(&Context().Resources(), &TSetupAction::Resources());
  EXPECT_EQ(&Context().Settings(), &TSetupAction::Settings());
  EXPECT_EQ(&Context().Resources().Script(), &TSetupAction::Script());
  EXPECT_EQ(L"Extracting files...", TSetupAction::GetCommonString(L"A4"));
  action.SetStatus(L"main");
  EXPECT_EQ(L"main", Listener.Of(SETUP_NOTIFY_STATUS).at(0).Text);
}
