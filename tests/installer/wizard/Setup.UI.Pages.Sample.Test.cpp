// The installer's pages on the roads a user takes, over the sample product's packages as this
// build packed them: the wizard shown and driven through its buttons and the pages' controls, the
// real context running the product's actions (or, where a moment of the run must be caught, an
// action that waits between its steps), the installed product the stand-ins.
#include "Setup.UI.Pages.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.AeroPeek.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.Memo.h"
#include "Kelp.UI.Controls.ProgressBar.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.Actions.h"
#include "Setup.Product.Zorb.Pages.h"
#include "Setup.UI.Controls.h"
#include "Setup.UI.Dialogs.Main.h"
#include "installer/engine/SetupRunner.h"
#include "Standin.Support.h"
#include "TestSupport.h"
#include "WizardTestSupport.h"
#include "Kelp/ui/DragDropTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

TSetupPackageStreams SamplePackages(TOwned<TMemoryStream> product = SampleProductPackage()) {
  TSetupPackageStreams streams;
  streams.Setup = SampleSetupPackage();
  streams.Setup->SetPosition(0);
  product->SetPosition(0);
  streams.Product = std::move(product);
  return streams;
}

std::wstring Text(const std::wstring& section, const std::wstring& key) {
  return ::Setup->Resources().GetString(section, key);
}

std::wstring Setting(const std::wstring& key) { return ::Setup->Settings().ReadString(L"Actions", key, L""); }

bool Mentions(const std::wstring& line, const std::wstring& name) {
  return kpUpperCase(line).find(kpUpperCase(name)) != std::wstring::npos;
}

// A run of three steps: each waits for the case to let it go on (or for the run's cancel), then
// reports "Step <n>" and n x 30 %.
struct TSteps {
  static inline HANDLE Reached[3] = {};
  static inline HANDLE GoOn = nullptr;     // auto-reset: one step per set
  static inline HANDLE Released = nullptr;  // manual: the cancel lets every step go
};

class TSteppedAction : public TSetupAction {
  PLATFORM_CLASS(TSteppedAction, TSetupAction)
public:
  void Cancel() override { SetEvent(TSteps::Released); }

protected:
  void Execute() override {
    for (int step = 1; step <= 3; ++step) {
      const HANDLE either[] = {TSteps::GoOn, TSteps::Released};
      WaitForMultipleObjects(2, either, FALSE, 20000);
      CheckCancelled();
      SetStatus(L"Step " + std::to_wstring(step));
      SetProgress(step * 30);
      SetEvent(TSteps::Reached[step - 1]);
    }
  }
};

// The message dialogs of a run, answered with OK and noted (a dialog that gives no answer would
// make way for the system's box).
struct TDialogs {
  static inline std::vector<std::wstring> Texts;
  static int Show(HWND, const std::wstring& text, const std::wstring&, UINT) {
    Texts.push_back(text);
    return IDOK;
  }
};

class SetupUIPagesSampleOnDisplay : public testing::Test {
protected:
  void SetUp() override {
    ResetTestPages();
    TSetupAppRepo::Unregister(L"Zorb");
    FSavedDialog = std::exchange(SetupMessageDialog, TDialogs::Show);
    TDialogs::Texts.clear();
    FSavedTurn = std::exchange(SetupProcessMessages, &CountTurn);
    Turns = 0;
    TKelpApplication::SetThemeOverride(1);
    TKelpApplication::UpdateColorSettings();
    UpdateWizardColors();
    for (HANDLE& reached : TSteps::Reached)
      reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TSteps::GoOn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TSteps::Released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MoveCursorTo(POINT{5, 5});
  }
  void TearDown() override {
    SetEvent(TSteps::Released);
    CloseWizard();
    for (HANDLE& reached : TSteps::Reached)
      CloseHandle(std::exchange(reached, nullptr));
    CloseHandle(std::exchange(TSteps::GoOn, nullptr));
    CloseHandle(std::exchange(TSteps::Released, nullptr));
    SetupProcessMessages = FSavedTurn;
    SetupMessageDialog = FSavedDialog;
    TKelpApplication::SetThemeOverride(0);
    TKelpApplication::UpdateColorSettings();
    UpdateWizardColors();
    TKelpDialogsStrs::ResetDefaults();
    TSetupAppRepo::Unregister(L"Zorb");
    MoveCursorTo(POINT{5, 5});
  }
  void CloseWizard() {
    FForm.reset();
    FSetup.reset();
  }

  std::wstring Dest() const { return FDir.Path() + L"Zorb\\"; }

  // The wizard over Streams with the product listing Pages and Actions, shown on top of the
  // other cases' windows. Nothing of the run's reports has reached it yet: no message was taken.
  TWizardForm& OpenWizard(std::vector<TClass> pages, std::vector<TClass> actions,
                          TSetupPackageStreams streams = SamplePackages()) {
    CloseWizard();
    FSetup = std::make_unique<TWizardTestSetup>(L"", std::move(streams));
    (*FSetup)->SetDestPath(Dest());
    TWizardTestProduct::Pages = std::move(pages);
    TWizardTestProduct::Actions = std::move(actions);
    FForm.reset(New<TWizardForm>());
    FForm->Show();
    SetWindowPos(FForm->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return *FForm;
  }
  void WaitForTheRun() {
    ASSERT_TRUE(PumpMessagesUntil([&] { return (**FSetup).State() == ssFinished; }));
    PumpPendingMessages();
  }
  // A real left click at the centre of Box's mark, once the box has seen the mouse there.
  static void ClickMark(TKelpCheckBox* box) {
    const RECT mark = box->CheckSubClass()->ButtonRect();
    ASSERT_TRUE(MoveCursorTo(box->ClientToScreen(POINT{(mark.left + mark.right) / 2, (mark.top + mark.bottom) / 2})));
    ASSERT_TRUE(PumpMessagesUntil([&] { return box->MouseInControl(); }));
    ASSERT_TRUE(SendLeftButton(true));
    ASSERT_TRUE(SendLeftButton(false));
    PumpPendingMessages();
  }
  // Next's click, as a user's press of the button reaches it.
  void ClickNext() {
    ASSERT_TRUE(FForm->bNext()->Enabled());
    FForm->bNext()->Click();
    PumpPendingMessages();
  }
  // The wizard freed as the program frees it once it closed: the context starts the post-install
  // programs then.
  void FreeWizard() {
    FForm.reset();
    PumpPendingMessages();
  }

  static inline int Turns = 0;
  static void CountTurn() {
    ++Turns;
    SetupApplicationProcessMessages();
  }

  TProductStateLock FLock;  // the uninstall entry and the shortcuts; from before SetUp to after TearDown
  TTempDir FDir;
  TStandinLog FStandins;
  std::unique_ptr<TWizardTestSetup> FSetup;
  TOwned<TWizardForm> FForm;
  TSetupMessageDialogProc FSavedDialog = nullptr;
  TSetupProcessMessagesProc FSavedTurn = nullptr;
};

// The sample picture's pixels as premultiplied 0xAARRGGBB, read through GDI+.
std::vector<uint32_t> PixelsOf(const std::wstring& fileName, int& width) {
  TKelpFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  TOwned<TKelpImage> image = TKelpImage::CreateFromStream(&file);
  Gdiplus::BitmapData data{};
  EXPECT_TRUE(image->LockBits(data, PixelFormat32bppPARGB, Gdiplus::ImageLockModeRead));
  std::vector<uint32_t> pixels;
  for (UINT y = 0; y < data.Height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride);
    pixels.insert(pixels.end(), row, row + data.Width);
  }
  width = static_cast<int>(data.Width);
  image->UnlockBits(data);
  return pixels;
}

bool NearRgb(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

TEST_F(SetupUIPagesSampleOnDisplay, TheWelcomePageShowsTheSamplePictureAtItsSideAndOffersOnlyNext) {
  TWizardForm& form = OpenWizard({TSetupPageWelcome::StaticClassType(), TSetupPageLicense::StaticClassType()}, {});
  auto* welcome = kpDynamicCast<TSetupPageWelcome>(form.ActivePage());
  ASSERT_NE(nullptr, welcome);
  EXPECT_EQ((RECT{0, 0, 640, 435}), welcome->BoundsRect());
  EXPECT_FALSE(form.bBack()->Visible());
  EXPECT_FALSE(Text(L"Common", L"bNext").empty());
  EXPECT_EQ(Text(L"Common", L"bNext"), form.bNext()->Caption());
  EXPECT_EQ(Text(L"PageWelcome", L"L1"), welcome->LabelTitle()->Caption());
  EXPECT_EQ(Text(L"PageWelcome", L"L2"), welcome->LabelText()->Caption());

  int width = 0;
  const std::vector<uint32_t> picture = PixelsOf(SampleSetupFile(L"wizard_light.png"), width);
  ASSERT_EQ(188, width);
  ASSERT_EQ(188u * 435u, picture.size());
  auto dib = PaintControl(&form);
  WriteSamplePicture(*dib, L"SetupUIPagesSample.Welcome.png");
  const uint32_t content = DibColor(WizardColorContent);
  int probed = 0;
  for (int y = 0; y < 435; y += 29)
    for (int x = 0; x < 188; x += 17) {
      const uint32_t painted = dib->Pixel(x, y);
      const uint32_t expected = picture[static_cast<size_t>(y) * 188 + x] & 0xFFFFFF;
      ASSERT_TRUE(NearRgb(expected, painted, 8)) << x << "," << y << ": " << std::hex << painted << " for " << expected;
      ASSERT_NE(content, painted) << x << "," << y;
      ++probed;
    }
  EXPECT_EQ(15 * 12, probed);
  EXPECT_EQ(content, dib->Pixel(200, 420)) << "beside the picture";

  ClickNext();
  EXPECT_TRUE(form.ActivePage()->InheritsFrom(TSetupPageLicense::StaticClassType()));
}

// The sample's English license, as the viewer's window gives it back (line ends CR LF).
std::wstring SampleLicense() {
  TMemoryStream file;
  file.LoadFromFile(SampleSetupFile(L"License.txt"));
  const std::string bytes(static_cast<const char*>(file.Memory()), static_cast<size_t>(file.Size()));
  EXPECT_EQ("\xEF\xBB\xBF", bytes.substr(0, 3));
  return kpUtf8ToWide(bytes.substr(3));
}

std::wstring TextOfWindow(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST_F(SetupUIPagesSampleOnDisplay, TheLicenseMustBeAcceptedByAClickOnTheBoxBeforeNextGoesOn) {
  TWizardForm& form = OpenWizard({TSetupPageLicense::StaticClassType(), TPageA::StaticClassType()}, {});
  auto* page = kpDynamicCast<TSetupPageLicense>(form.ActivePage());
  ASSERT_NE(nullptr, page);
  EXPECT_FALSE(form.bBack()->Visible());
  EXPECT_FALSE(form.bNext()->Enabled());
  EXPECT_EQ(Text(L"PageLicense", L"L1"), page->AcceptBox()->Caption());
  ASSERT_TRUE(page->Viewer()->HandleAllocated());
  const std::wstring license = SampleLicense();
  ASSERT_GT(license.size(), 200u);
  EXPECT_EQ(license, TextOfWindow(page->Viewer()->Handle()));

  // The viewer is what the window focuses, and has the keyboard once the window is active.
  EXPECT_EQ(page->Viewer(), form.ActiveControl());
  SetForegroundWindow(form.Handle());
  EXPECT_TRUE(PumpMessagesUntil([&] { return page->Viewer()->Focused(); }));
  WriteSamplePicture(*PaintControl(&form), L"SetupUIPagesSample.License.png");

  // The box's click reaches the wizard within the click (event 5): Next is on before any other
  // message is taken; a second click turns it off again.
  TTestListener listener;
  ::Setup->AddListener(&listener);
  bool nextOnAtTheEvent = false;
  listener.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_STATE_CHANGED)
      nextOnAtTheEvent = page->CanGoNext();
  };
  ClickMark(page->AcceptBox());
  EXPECT_TRUE(page->AcceptBox()->Checked());
  EXPECT_TRUE(nextOnAtTheEvent);
  EXPECT_TRUE(form.bNext()->Enabled());
  EXPECT_EQ(1u, listener.Of(SETUP_NOTIFY_STATE_CHANGED).size());
  ClickMark(page->AcceptBox());
  EXPECT_FALSE(page->AcceptBox()->Checked());
  EXPECT_FALSE(form.bNext()->Enabled());
  EXPECT_EQ(2u, listener.Of(SETUP_NOTIFY_STATE_CHANGED).size());
  ::Setup->RemoveListener(&listener);
  EXPECT_FALSE(form.bBack()->Visible());

  ClickMark(page->AcceptBox());
  ClickNext();
  EXPECT_EQ(TPageA::StaticClassType(), form.ActivePage()->ClassType());
}

// The sample's warnings are longer than a line of the page: each shows whole.
TEST_F(SetupUIPagesSampleOnDisplay, TheSetupPageShowsTheSamplesWarningsWhole) {
  TTempDir installed;
  WriteZorbIni(installed, 5400);
  TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType(), TPageA::StaticClassType()}, {});
  auto* page = kpDynamicCast<TSetupPageSetup>(form.ActivePage());
  ASSERT_NE(nullptr, page);
  page->SetPath(installed.Path());
  for (const wchar_t* key : {L"W1", L"W3"}) {
    SCOPED_TRACE(Narrow(key));
    ASSERT_EQ(1, page->Warnings().Count());
    TKelpValidationLabel* warning = page->Warnings().GetItem(0);
    EXPECT_EQ(Text(L"PageSetup", key), warning->Caption());
    EXPECT_FALSE(warning->Truncated());
    EXPECT_LE(warning->Top() + warning->Height(), page->ClientHeight());
    WriteSamplePicture(*PaintControl(&form), (L"SetupUIPagesSample.Setup" + std::wstring(key) + L".png").c_str());
    page->UpdateBox()->Click();
  }
}

TEST_F(SetupUIPagesSampleOnDisplay, TheReadyPageSummarisesTheRunAfreshEachTimeItShows) {
  TWizardTestProduct::ProductActions = true;
  TWizardForm& form = OpenWizard({TPageA::StaticClassType(), TSetupPageReadyToInstall::StaticClassType()}, {});
  ClickNext();
  auto* page = kpDynamicCast<TSetupPageReadyToInstall>(form.ActivePage());
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(Text(L"Common", L"bInstall"), form.bNext()->Caption());
  EXPECT_TRUE(form.bBack()->Visible());
  const std::wstring first = page->Summary()->Text();
  EXPECT_NE(std::wstring::npos, first.find(L" * " + Dest() + L"\r\n")) << Narrow(first);
  EXPECT_NE(std::wstring::npos, first.find(Text(L"PageSetup", L"LB1"))) << Narrow(first);
  WriteSamplePicture(*PaintControl(&form), L"SetupUIPagesSample.Ready.png");

  form.bBack()->Click();
  PumpPendingMessages();
  EXPECT_EQ(TPageA::StaticClassType(), form.ActivePage()->ClassType());
  const std::wstring other = FDir.Path() + L"Elsewhere\\";
  ::Setup->SetDestPath(other);
  ClickNext();
  const std::wstring second = page->Summary()->Text();
  EXPECT_NE(std::wstring::npos, second.find(L" * " + other + L"\r\n")) << Narrow(second);
  EXPECT_EQ(std::wstring::npos, second.find(L" * " + Dest() + L"\r\n")) << Narrow(second);
  EXPECT_EQ(ssIdle, ::Setup->State()) << "the summary runs nothing";
}

TEST_F(SetupUIPagesSampleOnDisplay, TheInstallPageFollowsTheRunAndNextWaitsForItsEnd) {
  THangGuard guard(90000);
  TWizardForm& form = OpenWizard({}, {TSteppedAction::StaticClassType()});
  auto* page = kpDynamicCast<TSetupPageInstall>(form.ActivePage());
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(Text(L"PageInstall", L"L1"), page->StatusLabel()->Caption()) << "before the first status";
  // Called before the page and the wizard (the last registered first): Next as event 1 finds it.
  TTestListener first;
  bool nextEnabledAtTheEnd = true;
  first.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_FINISHED)
      nextEnabledAtTheEnd = form.bNext()->Enabled() || page->CanGoNext();
  };
  struct TListening {
    TTestListener& Listener;
    explicit TListening(TTestListener& listener) : Listener(listener) { ::Setup->AddListener(&Listener); }
    ~TListening() { ::Setup->RemoveListener(&Listener); }
  } listening(first);

  struct TReading {
    float Action, Total;
    std::wstring Status;
    bool NextEnabled;
    int64_t Taskbar;
  };
  std::vector<TReading> readings;
  for (int step = 0; step < 2; ++step) {
    SetEvent(TSteps::GoOn);
    ASSERT_TRUE(PumpMessagesUntil([&] { return WaitForSingleObject(TSteps::Reached[step], 0) == WAIT_OBJECT_0; }));
    PumpPendingMessages();
    readings.push_back({page->ActionBar()->Progress(), page->TotalBar()->Progress(), page->StatusLabel()->Caption(),
                        form.bNext()->Enabled(), form.AeroPeek().ProgressPosition()});
  }
  EXPECT_EQ(30, readings[0].Action);
  EXPECT_EQ(30, readings[0].Total);
  EXPECT_EQ(L"Step 1", readings[0].Status);
  EXPECT_EQ(60, readings[1].Action);
  EXPECT_EQ(60, readings[1].Total);
  EXPECT_EQ(L"Step 2", readings[1].Status);
  for (const TReading& reading : readings) {
    EXPECT_FALSE(reading.NextEnabled);
    EXPECT_EQ(static_cast<int64_t>(reading.Total), reading.Taskbar) << "the first page's share";
  }
  EXPECT_GT(Turns, 0);

  // The pair the bars show, once more through the context: no turn of the loop; a new one: one.
  const int turns = Turns;
  ::Setup->SendEvent(SETUP_NOTIFY_PROGRESS, MAKELONG(60, 60));
  EXPECT_EQ(turns, Turns);
  ::Setup->SendEvent(SETUP_NOTIFY_PROGRESS, MAKELONG(61, 60));
  EXPECT_EQ(turns + 1, Turns);
  EXPECT_EQ(61, page->ActionBar()->Progress());

  SetEvent(TSteps::GoOn);
  WaitForTheRun();
  EXPECT_FALSE(nextEnabledAtTheEnd);
  EXPECT_TRUE(page->Finished());
  EXPECT_EQ(form.Pages().Last(), form.ActivePage()) << "event 1 moved on to the finish page";
  EXPECT_TRUE(form.bNext()->Enabled());
  // Nothing was installed: the programs stay unstarted (the shell would ask about them).
  if (auto* finish = kpDynamicCast<TSetupPageFinish>(form.ActivePage())) {
    for (int i = 0; i < finish->ActionBoxes().Count(); ++i)
      finish->ActionBoxes().GetItem(i)->SetChecked(false);
    finish->SaveActions();
  }
}

// The whole road of an interactive installation: welcome, license, ready, the run, the finish.
TEST_F(SetupUIPagesSampleOnDisplay, AfterACleanRunTheFinishPageStartsOnlyTheProgramsLeftChecked) {
  TWizardForm& form = OpenWizard({TSetupPageWelcome::StaticClassType(), TSetupPageLicense::StaticClassType(),
                                  TSetupPageReadyToInstall::StaticClassType()},
                                 {TSetupActionExtract::StaticClassType()});
  ClickNext();  // the license
  auto* license = kpDynamicCast<TSetupPageLicense>(form.ActivePage());
  ASSERT_NE(nullptr, license);
  ClickMark(license->AcceptBox());
  ClickNext();  // ready
  ASSERT_TRUE(form.ActivePage()->InheritsFrom(TSetupPageReadyToInstall::StaticClassType()));
  EXPECT_EQ(Text(L"Common", L"bInstall"), form.bNext()->Caption());
  ClickNext();  // the install page, which starts the run
  ASSERT_TRUE(form.ActivePage()->InheritsFrom(TSetupPageInstall::StaticClassType()));
  WaitForTheRun();
  auto* finish = kpDynamicCast<TSetupPageFinish>(form.ActivePage());
  ASSERT_NE(nullptr, finish);
  EXPECT_TRUE(::Setup->Errors().Count() == 0) << Narrow(::Setup->Errors().GetText());
  EXPECT_FALSE(finish->ShowsErrors());
  EXPECT_EQ(Text(L"Common", L"bFinish"), form.bNext()->Caption());
  EXPECT_FALSE(form.bBack()->Visible());
  EXPECT_EQ(Text(L"PageFinish", L"L1"), finish->LabelTitle()->Caption());
  EXPECT_EQ(L"https://zorb.example/", finish->HomePageLink()->URL());

  ASSERT_EQ(2, finish->ActionBoxes().Count());
  const wchar_t* const programs[] = {L"$DESTZorb.exe", L"$DESTZorbTour.exe"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TKelpCheckBox* box = finish->ActionBoxes().GetItem(i);
    EXPECT_EQ(L"CB" + std::to_wstring(i + 1), box->Name());
    EXPECT_EQ(120 + 24 * i, box->Top());
    EXPECT_EQ(210, box->Left());
    EXPECT_TRUE(box->Visible());
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(Text(L"PageFinish", L"CB" + std::to_wstring(i + 1)), box->Caption());
    EXPECT_EQ(L"1", Setting(programs[i])) << "written when the page showed";
  }
  WriteSamplePicture(*PaintControl(&form), L"SetupUIPagesSample.Finish.png");

  ClickMark(finish->ActionBoxes().GetItem(1));
  EXPECT_FALSE(finish->ActionBoxes().GetItem(1)->Checked());
  EXPECT_EQ(L"0", Setting(programs[1])) << "at once";
  EXPECT_EQ(L"1", Setting(programs[0]));

  const HWND window = form.Handle();
  ClickNext();  // Finish
  EXPECT_FALSE(IsWindowVisible(window)) << "the window closed";
  FreeWizard();
  ASSERT_TRUE(PumpMessagesUntil([&] { return !FStandins.Lines().empty(); }));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the second program would have logged by now
  const std::vector<std::wstring> started = FStandins.Lines();
  ASSERT_EQ(1u, started.size()) << Narrow(started.back());
  EXPECT_TRUE(Mentions(started[0], Dest() + L"Zorb.exe")) << Narrow(started[0]);
  EXPECT_FALSE(Mentions(started[0], L"ZorbTour.exe")) << Narrow(started[0]);
  EXPECT_TRUE(TDialogs::Texts.empty());
}

TEST_F(SetupUIPagesSampleOnDisplay, AfterARunWithErrorsTheFinishPageShowsThemAndStartsNothing) {
  TWizardForm& form = OpenWizard({}, {TSetupActionExtract::StaticClassType()},
                                 SamplePackages(SamplePackageWithout(L"Readme.txt")));
  WaitForTheRun();
  auto* finish = kpDynamicCast<TSetupPageFinish>(form.ActivePage());
  ASSERT_NE(nullptr, finish);
  ASSERT_EQ(1, ::Setup->Errors().Count());
  const std::wstring message = ::Setup->Errors().GetString(0);
  EXPECT_TRUE(Mentions(message, L"Readme.txt")) << Narrow(message);
  EXPECT_TRUE(finish->ShowsErrors());
  EXPECT_TRUE(finish->ErrorList()->Visible());
  EXPECT_EQ(message + L"\r\n", finish->ErrorList()->Text());
  EXPECT_EQ(TColor(0x0000FF), finish->LabelTitle()->Style()->ColorText()->GetAsColor());
  EXPECT_EQ(TColor(0x0000FF), finish->LabelTitle()->GetTextColor());
  EXPECT_EQ(Text(L"PageFinish", L"E1"), finish->LabelTitle()->Caption());
  EXPECT_EQ(Text(L"PageFinish", L"E2"), finish->LabelText()->Caption());
  for (int i = 0; i < finish->ActionBoxes().Count(); ++i)
    EXPECT_FALSE(finish->ActionBoxes().GetItem(i)->Visible()) << i;
  EXPECT_EQ(L"1", Setting(L"$DESTZorb.exe")) << "written all the same";
  EXPECT_EQ(L"1", Setting(L"$DESTZorbTour.exe"));
  EXPECT_FALSE(kpFileExists(Dest() + L"Zorb.exe")) << "extracted before the missing entry, then taken back";
  WriteSamplePicture(*PaintControl(&form), L"SetupUIPagesSample.FinishWithErrors.png");

  ClickNext();
  FreeWizard();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a program started would have logged by now
  EXPECT_TRUE(FStandins.Lines().empty());
  EXPECT_TRUE(TDialogs::Texts.empty());
}

// The sample installed by the installer's test build, then its uninstaller's package run by the
// wizard as the relaunched uninstaller runs it (its folder given).
TEST_F(SetupUIPagesSampleOnDisplay, TheUninstallerWalksItsPagesAndRemovesTheInstalledFiles) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO=" + kpExcludeTrailingPathDelimiter(Dest()) + L" /SILENT"));
  TOwned<TKelpIniFile> list = UninstallIni(Dest());
  const int32_t count = list->ReadInteger(L"Uninstall", L"Count", 0);
  ASSERT_GT(count, 20);

  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  package->LoadFromFile(Dest() + L"Uninstall.dat");
  TWizardTestProduct::ProductActions = true;
  TWizardForm& form = OpenWizard({}, {}, SamplePackages(std::move(package)));
  ASSERT_TRUE(::Setup->UninstallMode());
  auto* page = kpDynamicCast<TSetupPageUninstall>(form.ActivePage());
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(Text(L"PageUninstall", L"Title"), page->Title());
  EXPECT_EQ(Text(L"PageUninstall", L"Description"), page->Description());
  EXPECT_EQ(Text(L"PageUninstall", L"L1"), page->StatusLabel()->Caption()) << "before the first status";
  EXPECT_FALSE(form.bNext()->Enabled());
  WaitForTheRun();

  auto* finish = kpDynamicCast<TSetupPageUninstallFinish>(form.ActivePage());
  ASSERT_NE(nullptr, finish);
  EXPECT_EQ(0, ::Setup->Errors().Count()) << Narrow(::Setup->Errors().GetText());
  EXPECT_FALSE(finish->ShowsErrors());
  EXPECT_EQ(Text(L"PageUninstallFinish", L"Title"), finish->Title());
  EXPECT_EQ(Text(L"PageUninstallFinish", L"L1"), finish->LabelTitle()->Caption());
  EXPECT_EQ(Text(L"PageUninstallFinish", L"L2"), finish->LabelText()->Caption());
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring name = list->ReadString(L"Uninstall", IntToStr(i), L"");
    EXPECT_FALSE(kpFileExists(Dest() + name)) << Narrow(name);
  }
  ClickNext();
  FreeWizard();
  EXPECT_TRUE(TDialogs::Texts.empty());
}

// ---- The installed uninstaller, started as a user starts it ----------------------------------

// Unattended but with its window: the uninstaller's wizard walks its pages to the end by itself.
// Its window is another process's, shown beside the cases: the display lock keeps it from the
// cases that need the focus.
TEST_F(SetupUIPagesSampleOnDisplay, TheInstalledUninstallersWizardRemovesTheProduct) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO=" + kpExcludeTrailingPathDelimiter(Dest()) + L" /SILENT"));
  TOwned<TKelpIniFile> list = UninstallIni(Dest());
  const int32_t count = list->ReadInteger(L"Uninstall", L"Count", 0);
  ASSERT_GT(count, 20);

  TSetupRunner uninstall;
  uninstall.Options.Executable = Dest() + L"Uninstall.exe";
  EXPECT_EQ(0u, uninstall.Run(L"/AUTO"));
  EXPECT_TRUE(uninstall.Dialogs().empty());
  const std::vector<std::wstring> log = uninstall.StandinLog();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), L"\"" + Dest() + L"Zorb.exe\" /SKIPUAC /REG=U"))
      << "the product unregistered";
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring name = list->ReadString(L"Uninstall", IntToStr(i), L"");
    EXPECT_FALSE(kpFileExists(Dest() + name)) << Narrow(name);
  }
}

}  // namespace
