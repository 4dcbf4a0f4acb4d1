#include "Setup.UI.Dialogs.Main.h"

#include "GdiTestSupport.h"
#include "Kelp.UI.AeroPeek.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.Memo.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Dialogs.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WizardTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace {

HRESULT Dpi144(HMONITOR, UINT& dpiX, UINT& dpiY) {
  dpiX = dpiY = 144;
  return S_OK;
}

// Counts the form's closes and keeps it open, so a case sees Close without the window going.
class TCloseRecorder : public TObject {
  PLATFORM_CLASS(TCloseRecorder, TObject)
public:
  int Count = 0;
  void Closed(TObject*, TCloseAction& action) {
    ++Count;
    action = caNone;
  }
};

// The message dialog of the cases: answers from a list and notes what it was asked.
struct TDialogSeam {
  struct TAsked {
    std::wstring Text, Caption;
    UINT Flags;
  };
  static inline std::vector<TAsked> Asked;
  static inline std::vector<int> Answers;
  static inline std::function<void()> WhileOpen;
  static int Show(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
    Asked.push_back({text, caption, flags});
    if (WhileOpen)
      std::exchange(WhileOpen, nullptr)();
    if (Answers.empty())
      return 0;
    const int answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
};

// What the shell is asked to open (the post-install programs), instead of opening it.
struct TOpenedSeam {
  static inline std::vector<std::wstring> Opened;
  static bool Execute(TKelpShellExecuteInfo& info) {
    Opened.push_back(info.FileName);
    return true;
  }
};

class SetupUIDialogsMain : public testing::Test {
protected:
  void SetUp() override {
    ResetTestPages();
    FSavedDialog = std::exchange(SetupMessageDialog, TDialogSeam::Show);
    TDialogSeam::Asked.clear();
    TDialogSeam::Answers.clear();
    TDialogSeam::WhileOpen = nullptr;
    TOpenedSeam::Opened.clear();
    kpShellExecuteProc = TOpenedSeam::Execute;
    UpdateWizardColors();
  }
  void TearDown() override {
    // The window goes first: its end may start the post-install programs.
    TearDownWizard();
    kpShellExecuteProc = kpSystemShellExecute;
    SetupMessageDialog = FSavedDialog;
    kpGetDpiForMonitor = kpSystemGetDpiForMonitor;
    TKelpApplication::SetThemeOverride(0);
    TKelpApplication::UpdateColorSettings();
    UpdateWizardColors();
    // Every wizard puts its language's button and folder-browser texts into the shared strings.
    TKelpDialogsStrs::ResetDefaults();
  }

  // The wizard over a context of CommandLine whose product lists Pages.
  TWizardForm& MakeWizard(const std::wstring& commandLine, std::vector<TClass> pages,
                          const TTestFiles& files = WizardTestSetupFiles()) {
    TearDownWizard();
    FSetup = std::make_unique<TWizardTestSetup>(commandLine, files);
    return OpenWizard(std::move(pages));
  }
  // An interactive run into a fresh folder.
  TWizardForm& MakeInteractiveWizard(std::vector<TClass> pages, const TTestFiles& files = WizardTestSetupFiles()) {
    TearDownWizard();
    FSetup = std::make_unique<TWizardTestSetup>(L"", files);
    (*FSetup)->SetDestPath(FDest.Path());
    return OpenWizard(std::move(pages));
  }
  TWizardForm& OpenWizard(std::vector<TClass> pages) {
    TWizardTestProduct::Pages = std::move(pages);
    FForm.reset(New<TWizardForm>());
    FForm->Handle();
    FCloses = MakeOwned<TCloseRecorder>();
    FForm->OnClose = TCloseEvent::Bind<&TCloseRecorder::Closed>(FCloses.get());
    return *FForm;
  }
  void WaitForTheRun() {
    ASSERT_TRUE(PumpMessagesUntil([&] { return (**FSetup).State() == ssFinished; }));
    PumpPendingMessages();
  }
  void TearDownWizard() {
    FForm.reset();
    FSetup.reset();
  }
  ~SetupUIDialogsMain() override { TearDownWizard(); }

  TTempDir FDest;
  std::unique_ptr<TWizardTestSetup> FSetup;
  TOwned<TWizardForm> FForm;
  TOwned<TCloseRecorder> FCloses;
  TSetupMessageDialogProc FSavedDialog = nullptr;
};

std::wstring Common(const std::wstring& key) { return ::Setup->Resources().GetString(L"Common", key); }

// The setup package with one post-install program, $DEST\Zorb.exe, and Extra.
TTestFiles WithPostInstallProgram(const TTestFiles& extra = {}) {
  TTestFiles files{{L"Install.xml", TestScript("<Actions><File name=\"$DESTZorb.exe\">CB1</File></Actions>")}};
  files.insert(files.end(), extra.begin(), extra.end());
  return WizardTestSetupFiles(files);
}

TEST_F(SetupUIDialogsMain, TheWindowAndItsControlsHaveTheirDesignGeometryAndTexts) {
  TWizardForm& form = MakeWizard(Format(L"/AUTO=%s", FDest.Path()), {});
  EXPECT_EQ((RECT{0, 0, 640, 480}), form.ClientRect());
  EXPECT_EQ(bsSingle, form.BorderStyle());
  EXPECT_EQ(biSystemMenu, form.BorderIcons());
  EXPECT_EQ(poScreenCenter, form.Position());
  EXPECT_TRUE(form.DoubleBuffered());
  EXPECT_EQ((RECT{384, 447, 505, 472}), form.bBack()->BoundsRect());
  EXPECT_EQ((RECT{511, 447, 632, 472}), form.bNext()->BoundsRect());
  EXPECT_EQ((RECT{12, 447, 269, 472}), form.lbVerInfo()->BoundsRect());
  EXPECT_EQ(akRight | akBottom, form.bBack()->Anchors());
  EXPECT_EQ(akRight | akBottom, form.bNext()->Anchors());
  EXPECT_EQ(akLeft | akBottom, form.lbVerInfo()->Anchors());
  EXPECT_EQ(0, form.bBack()->TabOrder());
  EXPECT_EQ(1, form.bNext()->TabOrder());
  EXPECT_TRUE(form.bNext()->Default());
  EXPECT_FALSE(form.bBack()->Default());
  EXPECT_EQ(L"Zorb Setup", form.Caption());
  EXPECT_EQ(L"< Back", form.bBack()->Caption());
  EXPECT_EQ(::Setup->ProductInfo().GetFullVersion(), form.lbVerInfo()->Caption());
  EXPECT_EQ(TColor(0xF0F0F0), form.lbVerInfo()->Font()->Color());
  EXPECT_EQ(L"Fine", TKelpDialogsStrs::ButtonCaptions[mbOK]);
  EXPECT_EQ(L"Stop", TKelpDialogsStrs::ButtonCaptions[mbCancel]);
  EXPECT_EQ(L"Drop", TKelpDialogsStrs::ButtonCaptions[mbAbort]);
  EXPECT_EQ(L"Again", TKelpDialogsStrs::ButtonCaptions[mbRetry]);
  EXPECT_EQ(L"Skip", TKelpDialogsStrs::ButtonCaptions[mbIgnore]);
  EXPECT_EQ(L"Pick a folder", TKelpDialogsStrs::FolderBrowserCaption);
  EXPECT_EQ(L"New one", TKelpDialogsStrs::FolderBrowserNewFolder);
}

TEST_F(SetupUIDialogsMain, At144DpiEverythingScalesByOneAndAHalf) {
  TWizardForm& form = MakeWizard(Format(L"/AUTO=%s", FDest.Path()), {});
  kpGetDpiForMonitor = Dpi144;
  form.ScaleForCurrentDPI();
  ASSERT_EQ(144, form.CurrentPPI());
  EXPECT_EQ((RECT{0, 0, 960, 720}), form.ClientRect());
  struct TRow {
    TControl* Control;
    RECT Design;
  };
  for (const TRow& row : {TRow{form.bBack(), {384, 447, 505, 472}}, TRow{form.bNext(), {511, 447, 632, 472}},
                          TRow{form.lbVerInfo(), {12, 447, 269, 472}}}) {
    SCOPED_TRACE(Narrow(row.Control->Name()));
    const RECT bounds = row.Control->BoundsRect();
    EXPECT_LE(std::abs(bounds.left - row.Design.left * 3 / 2), 1);
    EXPECT_LE(std::abs(bounds.top - row.Design.top * 3 / 2), 1);
    EXPECT_LE(std::abs(bounds.right - row.Design.right * 3 / 2), 1);
    EXPECT_LE(std::abs(bounds.bottom - row.Design.bottom * 3 / 2), 1);
  }
  // Header 80, band 15, bottom bar 68 pixels, in the painted window.
  auto dib = PaintControl(&form);
  constexpr int x = 60;  // left of the header's texts, right of nothing else
  EXPECT_EQ(kTestHeaderLight, dib->Pixel(x, 77));
  EXPECT_EQ(DibColor(WizardColorAccent), dib->Pixel(x, 78));  // the line is one pixel, scaled
  EXPECT_EQ(DibColor(WizardColorAccent), dib->Pixel(x, 79));
  EXPECT_EQ(DibColor(WizardColorStepBackground), dib->Pixel(x, 80));
  EXPECT_EQ(DibColor(WizardColorStepBackground), dib->Pixel(x, 94));
  EXPECT_EQ(form.FormViewInfo().GetBandRect().bottom, 95);
  EXPECT_EQ(DibColor(WizardColorBottomBar), dib->Pixel(480, 720 - 68));
  EXPECT_EQ(DibColor(WizardColorContent), dib->Pixel(480, 720 - 69));
  WriteSamplePicture(*dib, L"SetupUIDialogsMain.144.png");
}

TEST_F(SetupUIDialogsMain, TheBottomBarAndHeaderFollowTheDarkMode) {
  TWizardForm& form = MakeWizard(Format(L"/AUTO=%s", FDest.Path()), {});
  TKelpApplication::SetThemeOverride(1);
  TKelpApplication::UpdateColorSettings();
  auto light = PaintControl(&form);
  EXPECT_EQ(0xDE8C33u, light->Pixel(320, 470));  // bytes 33 8C DE
  EXPECT_EQ(kTestHeaderLight, light->Pixel(60, 20));
  EXPECT_EQ(0xFFFFFFu, light->Pixel(320, 300));
  WriteSamplePicture(*light, L"SetupUIDialogsMain.Light.png");
  TKelpApplication::SetThemeOverride(2);
  TKelpApplication::UpdateColorSettings();
  ASSERT_TRUE(TKelpApplication::IsDarkMode());
  auto dark = PaintControl(&form);
  EXPECT_EQ(0xAC671Cu, dark->Pixel(320, 470));  // bytes 1C 67 AC
  EXPECT_EQ(kTestHeaderDark, dark->Pixel(60, 20));
  EXPECT_EQ(DibColor(0x262626), dark->Pixel(320, 300));
  WriteSamplePicture(*dark, L"SetupUIDialogsMain.Dark.png");
}

TEST_F(SetupUIDialogsMain, TheStepBandShowsTheActivePagesShareOfItsSegment) {
  TWizardForm& form = MakeWizard(L"", {TPageA::StaticClassType(), TPageB::StaticClassType(), TPageC::StaticClassType()});
  ASSERT_EQ(5, form.Pages().Count());
  TPageC::Progress = 40;
  form.ShowPage(form.Pages().GetItem(0));
  form.ShowPage(form.Pages().GetItem(2));
  const RECT band = form.ProgressViewInfo().BandRect();
  const int segment = form.ProgressViewInfo().SegmentWidth();
  ASSERT_EQ(640 / 4, segment);
  const int start = band.left + 2 * segment;
  const int solidEnd = start + MulDiv(segment, 40, 100);
  auto dib = PaintControl(&form);
  const int y = (band.top + band.bottom) / 2;
  const uint32_t fill = DibColor(WizardColorStepFill);
  const uint32_t background = DibColor(WizardColorStepBackground);
  for (int x = band.left; x < solidEnd; ++x)
    ASSERT_EQ(fill, dib->Pixel(x, y)) << x;
  for (int x = solidEnd; x < band.right; ++x) {
    const int offset = x - start;
    const bool dash = offset < segment / 6 * 6 && offset % 6 < 3;
    ASSERT_EQ(dash ? DibColor(WizardColorStepDots) : background, dib->Pixel(x, y)) << x;
  }
  EXPECT_EQ(background, dib->Pixel(band.left, band.top - 1));  // the band's edge rows
  WriteSamplePicture(*dib, L"SetupUIDialogsMain.StepBand.png");
  EXPECT_EQ(2 * 100 + 40, form.AeroPeek().ProgressPosition());
  EXPECT_EQ(4 * 100, form.AeroPeek().ProgressTotal());
}

TEST_F(SetupUIDialogsMain, TwoPagesShowTheBandsBackgroundOnly) {
  TWizardForm& form = MakeWizard(Format(L"/AUTO=%s", FDest.Path()), {TPageA::StaticClassType()});
  ASSERT_EQ(2, form.Pages().Count());  // AUTO asks the product for no pages
  EXPECT_EQ(0, form.ProgressViewInfo().SegmentWidth());
  auto dib = PaintControl(&form);
  const RECT band = form.ProgressViewInfo().Bounds();
  for (int y = band.top; y < band.bottom; ++y)
    for (int x = band.left; x < band.right; x += 7)
      ASSERT_EQ(DibColor(WizardColorStepBackground), dib->Pixel(x, y)) << x << "," << y;
  EXPECT_EQ(0, form.AeroPeek().ProgressPosition());
  EXPECT_EQ(100, form.AeroPeek().ProgressTotal());
}

TEST_F(SetupUIDialogsMain, NextIsCaptionedByTheNextAvailablePageAndBackHidesWhereItCannotGo) {
  TPageB::Available = false;
  TWizardForm& form = MakeWizard(L"", {TPageA::StaticClassType(), TPageB::StaticClassType(), TPageC::StaticClassType(),
                                       TSetupPageUninstall::StaticClassType()});
  TSetupPageList& pages = form.Pages();
  struct TRow {
    int Page;
    const wchar_t* NextKey;
    bool BackVisible;
  };
  for (const TRow& row : {TRow{0, L"bNext", false}, TRow{2, L"bUninstall", true}, TRow{3, L"bInstall", false},
                          TRow{5, L"bFinish", false}}) {
    SCOPED_TRACE(row.Page);
    form.ShowPage(pages.GetItem(row.Page));
    EXPECT_EQ(Common(row.NextKey), form.bNext()->Caption());
    EXPECT_EQ(row.BackVisible, form.bBack()->Visible());
  }
  // The first page is shown even when it takes no part.
  TPageA::Available = false;
  TWizardForm& again = MakeWizard(L"", {TPageA::StaticClassType(), TPageC::StaticClassType()});
  EXPECT_EQ(again.Pages().First(), again.ActivePage());
  // Back on C is hidden: nothing available comes before it.
  again.bNextClick(nullptr);
  EXPECT_EQ(again.Pages().GetItem(1), again.ActivePage());
  EXPECT_FALSE(again.bBack()->Visible());
}

TEST_F(SetupUIDialogsMain, AnInteractiveRunGoesToTheFinishPageWhoseNextClosesWithoutAQuestion) {
  TWizardForm& form = MakeInteractiveWizard({TPageA::StaticClassType()}, WithPostInstallProgram());
  ::Setup->Settings().WriteBool(L"Actions", L"$DESTZorb.exe", true);  // chosen, as the finish page's box is
  EXPECT_TRUE(form.bNext()->Enabled());
  form.bNextClick(nullptr);  // to the install page, which starts the run
  EXPECT_TRUE(form.ActivePage()->InheritsFrom(TSetupPageInstall::StaticClassType()));
  WaitForTheRun();
  TSetupCustomPage* finish = form.Pages().Last();
  EXPECT_EQ(finish, form.ActivePage());  // event 1 moved on by Next
  EXPECT_FALSE(form.bBack()->Visible());
  EXPECT_TRUE(form.bNext()->Enabled());
  EXPECT_EQ(L"Finish", form.bNext()->Caption());
  EXPECT_EQ(200, form.AeroPeek().ProgressPosition());  // full on the last page
  EXPECT_EQ(200, form.AeroPeek().ProgressTotal());
  const UINT close = GetMenuState(GetSystemMenu(form.Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND);
  EXPECT_NE(0u, close & MF_GRAYED);
  EXPECT_TRUE(TOpenedSeam::Opened.empty());
  form.bNextClick(nullptr);
  EXPECT_EQ(1, FCloses->Count);
  // The programs start with Finish, while the page that would tell of a failure shows.
  EXPECT_EQ(std::vector<std::wstring>{FDest.Path() + L"Zorb.exe"}, TOpenedSeam::Opened);
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);  // a close from elsewhere needs no question either
  EXPECT_EQ(2, FCloses->Count);
  EXPECT_TRUE(TDialogSeam::Asked.empty());
  FForm.reset();
  EXPECT_EQ(std::vector<std::wstring>{FDest.Path() + L"Zorb.exe"}, TOpenedSeam::Opened) << "once";
}

// Whatever cases ran before it in this process: the first road makes what the system keeps once
// per process (cached DCs, colour brushes, cursors), so the second, the same road from a new window
// painted page by page to its end, must leave no GDI object behind.
TEST_F(SetupUIDialogsMain, TheWizardLeavesNoGdiObjectAliveWhenItEnds) {
  const auto road = [&] {
    TWizardForm& form = MakeInteractiveWizard({TPageA::StaticClassType()}, WithPostInstallProgram());
    PaintControl(&form);
    form.bNextClick(nullptr);
    PaintControl(&form);
    WaitForTheRun();
    PaintControl(&form);
    form.bNextClick(nullptr);
    TearDownWizard();
    PumpPendingMessages();
  };
  road();
  const TGdiCensus before = TGdiCensus::Take();
  road();
  const TGdiCensus after = TGdiCensus::Take();
  EXPECT_EQ(before.Count(), after.Count()) << Narrow(after.GrowthSince(before));
}

// The shell could not start the program: the finish page says so, nothing else is shown, and
// the next Finish closes the window without trying again.
TEST_F(SetupUIDialogsMain, APostInstallProgramThatDoesNotStartIsShownOnTheFinishPage) {
  TWizardForm& form = MakeInteractiveWizard({TPageA::StaticClassType()}, WithPostInstallProgram());
  ::Setup->Settings().WriteBool(L"Actions", L"$DESTZorb.exe", true);
  kpShellExecuteProc = [](TKelpShellExecuteInfo& info) {
    TOpenedSeam::Opened.push_back(info.FileName);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  };
  form.bNextClick(nullptr);
  WaitForTheRun();
  auto* finish = kpDynamicCast<TSetupPageCustomFinish>(form.ActivePage());
  ASSERT_NE(nullptr, finish);
  EXPECT_FALSE(finish->ShowsErrors());
  form.bNextClick(nullptr);
  EXPECT_EQ(0, FCloses->Count) << "the window stays to tell";
  EXPECT_EQ(finish, form.ActivePage());
  EXPECT_TRUE(finish->ShowsErrors());
  const std::wstring message =
      L"Cannot open \"" + FDest.Path() + L"Zorb.exe\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND) + L"\r\n";
  EXPECT_EQ(Narrow(message), Narrow(finish->ErrorList()->Text()));
  EXPECT_TRUE(TDialogSeam::Asked.empty());
  form.bNextClick(nullptr);
  EXPECT_EQ(1, FCloses->Count);
  FForm.reset();
  EXPECT_EQ(1u, TOpenedSeam::Opened.size());
  EXPECT_TRUE(TDialogSeam::Asked.empty());
}

// A page that cannot be prepared leaves the wizard where it was, usable; the failure goes to the
// caller, and the wizard's error box names it under the wizard's caption.
TEST_F(SetupUIDialogsMain, APageThatCannotBePreparedLeavesTheWizardOnThePageBefore) {
  TPageB::PrepareFails = true;
  TWizardForm& form = MakeInteractiveWizard({TPageA::StaticClassType(), TPageB::StaticClassType()});
  TSetupCustomPage* first = form.ActivePage();
  ASSERT_EQ(form.Pages().First(), first);
  EXPECT_THROW_MSG(form.bNextClick(nullptr), EInstallerInstallError, L"Cannot prepare");
  EXPECT_EQ(first, form.ActivePage());
  EXPECT_TRUE(first->Visible());
  EXPECT_FALSE(form.Pages().GetItem(1)->Visible());
  EXPECT_TRUE(form.bNext()->Enabled());
  EXPECT_EQ(Common(L"bNext"), form.bNext()->Caption());
  TPageB::PrepareFails = false;
  form.bNextClick(nullptr);
  EXPECT_EQ(form.Pages().GetItem(1), form.ActivePage());

  form.ShowError(nullptr, std::make_exception_ptr(EInstallerInstallError(L"Cannot prepare")));
  ASSERT_EQ(1u, TDialogSeam::Asked.size());
  EXPECT_EQ(L"Cannot prepare", TDialogSeam::Asked[0].Text);
  EXPECT_EQ(L"Zorb Setup", TDialogSeam::Asked[0].Caption);
  EXPECT_EQ(UINT(MB_OK | MB_ICONERROR), TDialogSeam::Asked[0].Flags);
}

TEST_F(SetupUIDialogsMain, AnAutomaticRunWithoutErrorsClosesByItself) {
  TWizardForm& form = MakeWizard(Format(L"/AUTO=%s", FDest.Path()), {TPageA::StaticClassType()});
  EXPECT_TRUE(form.ActivePage()->InheritsFrom(TSetupPageInstall::StaticClassType()));
  WaitForTheRun();
  EXPECT_EQ(1, FCloses->Count);
  EXPECT_TRUE(TDialogSeam::Asked.empty());
}

TEST_F(SetupUIDialogsMain, AProductClassThatIsNoPageIsLeftOut) {
  TWizardForm& form = MakeWizard(L"", {TPageA::StaticClassType(), TCloseRecorder::StaticClassType()});
  ASSERT_EQ(3, form.Pages().Count());
  EXPECT_EQ(L"PageA", form.Pages().First()->Name());
}

TEST_F(SetupUIDialogsMain, ASetupPackageWithoutHeaderPictureMakesNoWindow) {
  TearDownWizard();
  FSetup = std::make_unique<TWizardTestSetup>(L"", WizardTestSetupFiles({}, L"header.png"));
  const int forms = TScreen::CustomFormCount();
  EXPECT_THROW_MSG(New<TWizardForm>(), EInstallerInstallError, L"Cannot locate \"header.png\" file in setup archive");
  EXPECT_EQ(forms, TScreen::CustomFormCount());
}

// ---- Closing during a run ------------------------------------------------------------------------

// The actions of these cases, and what they saw.
struct TWaitingActionState {
  static inline HANDLE Release = nullptr;  // set by Cancel
  static inline HANDLE Waiting = nullptr;  // set once the action waits
  static inline int Cancels = 0;
  static inline HANDLE RollingBack = nullptr;  // set once the rollback began
  static inline DWORD RollbackTime = 0;        // how long the rollback takes, in ms
  static inline std::atomic<int> RolledBack{0};
};

// Waits until it is cancelled (or ten seconds pass).
class TWaitingAction : public TSetupAction {
  PLATFORM_CLASS(TWaitingAction, TSetupAction)
public:
  void Cancel() override {
    ++TWaitingActionState::Cancels;
    SetEvent(TWaitingActionState::Release);
  }
  void Rollback() override {
    SetEvent(TWaitingActionState::RollingBack);
    Sleep(TWaitingActionState::RollbackTime);
    ++TWaitingActionState::RolledBack;
  }

protected:
  void Execute() override {
    SetEvent(TWaitingActionState::Waiting);
    WaitForSingleObject(TWaitingActionState::Release, 10000);
    CheckCancelled();
  }
};

// Reports a growing progress every few milliseconds until it is cancelled; at 99 it only waits.
class TProgressLoopAction : public TWaitingAction {
  PLATFORM_CLASS(TProgressLoopAction, TWaitingAction)
protected:
  void Execute() override {
    SetEvent(TWaitingActionState::Waiting);
    for (int progress = 1; progress < 100; ++progress) {
      if (WaitForSingleObject(TWaitingActionState::Release, 5) == WAIT_OBJECT_0)
        break;
      SetProgress(progress);
    }
    WaitForSingleObject(TWaitingActionState::Release, 10000);
    CheckCancelled();
  }
};

// Extracts $DEST\Zorb.exe, which the case holds: the locked-file question.
class THeldFileAction : public TWaitingAction {
  PLATFORM_CLASS(THeldFileAction, TWaitingAction)
protected:
  void Execute() override {
    SetEvent(TWaitingActionState::Waiting);
    TSetupScriptFile file;
    file.Name = L"$DESTZorb.exe";
    file.Value = L"Zorb.exe";
    ExtractFile(file);
  }
};

// Tells its status, then waits until it is cancelled.
class TStatusAction : public TWaitingAction {
  PLATFORM_CLASS(TStatusAction, TWaitingAction)
protected:
  void Execute() override {
    SetStatus(L"Copying the files");
    TWaitingAction::Execute();
  }
};

class SetupUIDialogsMainClosing : public SetupUIDialogsMain {
protected:
  void SetUp() override {
    SetupUIDialogsMain::SetUp();
    TWaitingActionState::Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TWaitingActionState::Waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TWaitingActionState::Cancels = 0;
    TWaitingActionState::RollingBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TWaitingActionState::RollbackTime = 0;
    TWaitingActionState::RolledBack = 0;
  }
  void TearDown() override {
    SetEvent(TWaitingActionState::Release);
    if (::Setup != nullptr)
      ::Setup->RemoveListener(&FListener);
    TearDownWizard();
    CloseHandle(TWaitingActionState::Release);
    CloseHandle(TWaitingActionState::Waiting);
    CloseHandle(TWaitingActionState::RollingBack);
    SetupUIDialogsMain::TearDown();
  }

  // The wizard's run of Action, with the post-install program chosen, and a listener that hears
  // every event before the wizard and its pages.
  TWizardForm& StartRun(TClass action, const TTestFiles& extra = {}) {
    TWizardTestProduct::Actions = {action};
    TWizardForm& form = MakeInteractiveWizard({}, WithPostInstallProgram(extra));
    ::Setup->Settings().WriteBool(L"Actions", L"$DESTZorb.exe", true);
    ::Setup->AddListener(&FListener);
    return form;
  }
  // The progress events heard so far.
  std::vector<int> Progress() const {
    std::vector<int> progress;
    for (const TTestListener::TRecord& record : FListener.Of(SETUP_NOTIFY_PROGRESS))
      progress.push_back(static_cast<int>(record.Param & 0xFFFF));
    return progress;
  }
  static void RequestClose(TWizardForm& form) { SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }

  // What a cancelled run leaves once its window has closed: the close came after the finished
  // event, the action was cancelled once, the run ended as cancelled with one error, the window
  // took the way to no page, and its end starts no program.
  void ExpectCancelledAndClosed(int closesAtFinish, int closes = 1) {
    EXPECT_EQ(0, closesAtFinish);
    EXPECT_EQ(closes, FCloses->Count);
    EXPECT_EQ(1, TWaitingActionState::Cancels);
    const std::vector<TTestListener::TRecord> finished = FListener.Of(SETUP_NOTIFY_FINISHED);
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(1, finished[0].Param);
    EXPECT_EQ(L"The installation was cancelled.\r\n", ::Setup->Errors().GetText());
    EXPECT_TRUE(FForm->ActivePage()->InheritsFrom(TSetupPageInstall::StaticClassType()));
    EXPECT_EQ(nullptr, ::Setup->Thread());
    EXPECT_TRUE(::Setup->FreeThread());  // gone
    PumpPendingMessages();
    EXPECT_EQ(closes, FCloses->Count);  // nothing closes it once more
    ::Setup->RemoveListener(&FListener);
    FForm.reset();
    EXPECT_TRUE(TOpenedSeam::Opened.empty());
  }

  TTestListener FListener;
};

// The install page gives the loop a turn inside its progress events: a click on the close box
// runs the close there, while the worker waits for the event to return.
TEST_F(SetupUIDialogsMainClosing, ACloseConfirmedInsideAProgressEventCancelsAndClosesOnceTheRunHasFinished) {
  THangGuard guard(10000);
  TWizardForm& form = StartRun(TProgressLoopAction::StaticClassType());
  int closesAtFinish = -1;
  bool asked = false;
  FListener.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_FINISHED)
      closesAtFinish = FCloses->Count;
    if (event != SETUP_NOTIFY_PROGRESS || std::exchange(asked, true))
      return;
    TDialogSeam::Answers = {IDOK};
    RequestClose(form);
    EXPECT_EQ(1u, TDialogSeam::Asked.size());
    EXPECT_EQ(0, FCloses->Count);  // refused for now
    EXPECT_EQ(1, TWaitingActionState::Cancels);
    EXPECT_EQ(nullptr, ::Setup->Thread());
    EXPECT_EQ(ssRunning, ::Setup->State());
    EXPECT_FALSE(form.bNext()->Enabled());
    EXPECT_FALSE(form.bBack()->Enabled());
    RequestClose(form);  // while the close waits: refused without a question
    form.Close();
    EXPECT_EQ(1u, TDialogSeam::Asked.size());
    EXPECT_EQ(0, FCloses->Count);
  };
  ASSERT_TRUE(PumpMessagesUntil([&] { return FCloses->Count > 0; }));
  EXPECT_TRUE(asked);
  EXPECT_EQ(1u, TDialogSeam::Asked.size());
  ExpectCancelledAndClosed(closesAtFinish);
}

// The worker waits for the answer to its locked-file question; the close comes while it is open.
TEST_F(SetupUIDialogsMainClosing, ACloseConfirmedInTheLockedFileQuestionCancelsAndClosesOnceTheRunHasFinished) {
  THangGuard guard(10000);
  const std::wstring target = FDest.File(L"Zorb.exe");
  FDest.WriteFile(L"Zorb.exe", "the old program");
  // Readable, but neither writable nor movable: the extraction asks.
  const TFileHandle held(
      CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  int closesAtFinish = -1;
  FListener.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_FINISHED)
      closesAtFinish = FCloses->Count;
  };
  TWizardForm* form = nullptr;
  // OK to the close, then Retry to the question: the cancelled run asks nothing more.
  TDialogSeam::Answers = {IDOK, IDRETRY};
  TDialogSeam::WhileOpen = [&] {
    RequestClose(*form);
    EXPECT_EQ(2u, TDialogSeam::Asked.size());
    EXPECT_EQ(0, FCloses->Count);
    EXPECT_EQ(1, TWaitingActionState::Cancels);
    EXPECT_EQ(nullptr, ::Setup->Thread());
    EXPECT_FALSE(form->bNext()->Enabled());
    RequestClose(*form);
    EXPECT_EQ(2u, TDialogSeam::Asked.size());
  };
  form = &StartRun(THeldFileAction::StaticClassType(), {{L"Zorb.exe", "the new program"}});
  ASSERT_TRUE(PumpMessagesUntil([&] { return FCloses->Count > 0; }));
  ASSERT_EQ(2u, TDialogSeam::Asked.size());
  EXPECT_EQ(target + L" is in use.", TDialogSeam::Asked[0].Text);
  EXPECT_EQ(UINT(MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_DEFBUTTON2), TDialogSeam::Asked[0].Flags);
  EXPECT_EQ(L"Do you want to quit Setup?", TDialogSeam::Asked[1].Text);
  EXPECT_EQ("the old program", FDest.ReadFile(L"Zorb.exe"));
  ExpectCancelledAndClosed(closesAtFinish);
}

TEST_F(SetupUIDialogsMainClosing, AfterCancelTheRunGoesOnAndAfterOkNoQuestionFollows) {
  THangGuard guard(10000);
  TWizardForm& form = StartRun(TProgressLoopAction::StaticClassType());
  ASSERT_TRUE(PumpMessagesUntil([&] { return Progress().size() >= 3; }));
  TDialogSeam::Answers = {IDCANCEL};
  RequestClose(form);
  ASSERT_EQ(1u, TDialogSeam::Asked.size());
  EXPECT_EQ(0, FCloses->Count);
  EXPECT_EQ(0, TWaitingActionState::Cancels);
  EXPECT_NE(nullptr, ::Setup->Thread());
  EXPECT_TRUE(form.bBack()->Enabled());
  const int before = Progress().back();
  ASSERT_TRUE(PumpMessagesUntil([&] { return Progress().back() >= before + 3; }));

  int closesAtFinish = -1;
  FListener.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_FINISHED)
      closesAtFinish = FCloses->Count;
  };
  TDialogSeam::Answers = {IDOK};
  RequestClose(form);  // outside the worker's events: the window waits for the worker and closes
  EXPECT_EQ(2u, TDialogSeam::Asked.size());
  EXPECT_EQ(1, FCloses->Count);
  EXPECT_EQ(ssFinished, ::Setup->State());
  RequestClose(form);  // the run has finished: no question
  EXPECT_EQ(2u, TDialogSeam::Asked.size());
  ExpectCancelledAndClosed(closesAtFinish, 2);
}

TEST_F(SetupUIDialogsMainClosing, CloseAsksTheQuestionAndOnlyOkStopsTheRunAndCloses) {
  // The first page of the list is the install page: it starts the run when it shows.
  TWizardTestProduct::Actions = {TWaitingAction::StaticClassType()};
  TWizardForm& form = MakeInteractiveWizard({});
  ASSERT_TRUE(PumpMessagesUntil([] { return WaitForSingleObject(TWaitingActionState::Waiting, 0) == WAIT_OBJECT_0; }));
  TDialogSeam::Answers = {IDCANCEL};
  SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_EQ(1u, TDialogSeam::Asked.size());
  EXPECT_EQ(L"Do you want to quit Setup?", TDialogSeam::Asked[0].Text);
  EXPECT_EQ(L"Zorb Setup", TDialogSeam::Asked[0].Caption);
  EXPECT_EQ(0x121u, TDialogSeam::Asked[0].Flags);
  EXPECT_EQ(0, FCloses->Count);
  EXPECT_EQ(ssRunning, ::Setup->State());

  // A second request while the question is open gets no question of its own and closes nothing.
  TDialogSeam::Answers = {IDOK};
  TDialogSeam::WhileOpen = [&] { SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); };
  SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(2u, TDialogSeam::Asked.size());
  EXPECT_EQ(1, FCloses->Count);
  EXPECT_EQ(nullptr, ::Setup->Thread());  // stopped and freed before the window closed
  EXPECT_EQ(ssFinished, ::Setup->State());
}


// ---- The session's end during a run --------------------------------------------------------------

// The system's side of a log-off: WM_ENDSESSION (True, log-off) sent from another thread once Go
// is set, and what the run had rolled back when the window answered.
class TSessionEnd {
public:
  TSessionEnd(HWND window, HANDLE go)
      : FThread([this, window, go] {
          WaitForSingleObject(go, 10000);
          SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
          RolledBackWhenAnswered = TWaitingActionState::RolledBack.load();
          Answered = true;
        }) {}
  ~TSessionEnd() { FThread.join(); }

  std::atomic<bool> Answered{false};
  std::atomic<int> RolledBackWhenAnswered{-1};

private:
  std::thread FThread;
};

// A log-off asks the window before it ends the session, and tells it once it ends: the window
// answers once the run has stopped and rolled back, as a confirmed close leaves it.
TEST_F(SetupUIDialogsMainClosing, ARunAsksTheSessionToWaitAndASessionThatEndsStopsItBeforeTheWindowAnswers) {
  THangGuard guard(10000);
  TWizardForm& form = MakeInteractiveWizard({TPageA::StaticClassType()});
  EXPECT_EQ(TRUE, SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0)) << "no run yet";
  EXPECT_TRUE(form.ShutdownBlockReason().empty());
  TearDownWizard();  // here, since it empties the product's lists that StartRun fills
  StartRun(TStatusAction::StaticClassType());
  TWizardForm& running = *FForm;
  ASSERT_TRUE(PumpMessagesUntil([] { return WaitForSingleObject(TWaitingActionState::Waiting, 0) == WAIT_OBJECT_0; }));
  PumpPendingMessages();
  EXPECT_EQ(L"Copying the files", running.ShutdownBlockReason());
  EXPECT_EQ(FALSE, SendMessageW(running.Handle(), WM_QUERYENDSESSION, 0, 0));
  EXPECT_EQ(FALSE, SendMessageW(running.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  EXPECT_EQ(TRUE, SendMessageW(running.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL));
  // The session goes on after all: nothing changes.
  SendMessageW(running.Handle(), WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(ssRunning, ::Setup->State());
  EXPECT_EQ(0, TWaitingActionState::Cancels);

  TWaitingActionState::RollbackTime = 300;
  SendMessageW(running.Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(1, TWaitingActionState::RolledBack.load());
  EXPECT_EQ(ssFinished, ::Setup->State());
  EXPECT_EQ(nullptr, ::Setup->Thread());
  EXPECT_EQ(1, TWaitingActionState::Cancels);
  EXPECT_EQ(L"The installation was cancelled.\r\n", ::Setup->Errors().GetText());
  EXPECT_TRUE(TDialogSeam::Asked.empty()) << "no question: the session is going";
  EXPECT_TRUE(running.ShutdownBlockReason().empty());
  EXPECT_EQ(TRUE, SendMessageW(running.Handle(), WM_QUERYENDSESSION, 0, 0));
  // Should the process live on, its window shows the cancelled run's end.
  PumpPendingMessages();
  EXPECT_EQ(running.Pages().Last(), running.ActivePage());
  EXPECT_TRUE(running.bNext()->Enabled());
  EXPECT_EQ(0, FCloses->Count);
  ::Setup->RemoveListener(&FListener);
  FForm.reset();
  EXPECT_TRUE(TOpenedSeam::Opened.empty());
}

// The install page gives the loop a turn inside the worker's progress events, where the worker
// waits for the event's answer; the session's end arrives there, as it does from the system.
TEST_F(SetupUIDialogsMainClosing, ASessionThatEndsInsideAProgressEventIsAnsweredOnceTheRunHasRolledBack) {
  THangGuard guard(10000);
  TWizardForm& form = StartRun(TProgressLoopAction::StaticClassType());
  TKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  TSessionEnd session(form.Handle(), go.Get());
  bool sent = false;
  FListener.OnNotify = [&](int32_t event, intptr_t param) {
    // A progress the page's bars do not show yet, so that the page takes its turn.
    if (event != SETUP_NOTIFY_PROGRESS || (param & 0xFFFF) == 0 || std::exchange(sent, true))
      return;
    // Heard before the page's turn: the message waits in the queue until the turn takes it.
    SetEvent(go.Get());
    Sleep(200);
  };
  ASSERT_TRUE(PumpMessagesUntil([&] { return session.Answered.load(); }));
  EXPECT_EQ(1, session.RolledBackWhenAnswered.load());
  EXPECT_EQ(ssFinished, ::Setup->State());
  EXPECT_EQ(1, TWaitingActionState::Cancels);
  EXPECT_EQ(L"The installation was cancelled.\r\n", ::Setup->Errors().GetText());
  EXPECT_TRUE(TDialogSeam::Asked.empty());
  PumpPendingMessages();
  EXPECT_EQ(nullptr, ::Setup->Thread());
  EXPECT_EQ(form.Pages().Last(), form.ActivePage());
  EXPECT_EQ(0, FCloses->Count);
}

// A close confirmed outside the worker's events waits for the worker; the session's end arrives
// during that wait, while the run rolls back, and is answered only once the rollback is done.
TEST_F(SetupUIDialogsMainClosing, ASessionThatEndsWhileAConfirmedCloseWaitsIsAnsweredOnceTheRunHasRolledBack) {
  THangGuard guard(10000);
  TWizardForm& form = StartRun(TWaitingAction::StaticClassType());
  ASSERT_TRUE(PumpMessagesUntil([] { return WaitForSingleObject(TWaitingActionState::Waiting, 0) == WAIT_OBJECT_0; }));
  TWaitingActionState::RollbackTime = 500;
  TSessionEnd session(form.Handle(), TWaitingActionState::RollingBack);
  TDialogSeam::Answers = {IDOK};
  RequestClose(form);
  EXPECT_EQ(1, FCloses->Count);
  ASSERT_TRUE(PumpMessagesUntil([&] { return session.Answered.load(); }));
  EXPECT_EQ(1, session.RolledBackWhenAnswered.load());
  EXPECT_EQ(1u, TDialogSeam::Asked.size());
  ExpectCancelledAndClosed(0);
}

}  // namespace
