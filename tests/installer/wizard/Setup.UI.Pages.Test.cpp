/*
 * Checks the wizard's pages one at a time, without the wizard's own window and without a real run.
 * The first cases drive a page list with small test pages and pin down naming, navigation,
 * captions and scaling. The later ones open a setup context over a test package, make a page from
 * its class, parent it to a borderless form where layout or painting matters, and feed it by hand
 * what a run would bring: events, errors and a call of Prepare. A context has to be there before a
 * page is made and has to outlive it. The colours and the message loop hook are globals, so the
 * fixtures bring them up to date again when a case ends.
 */
#include "Setup.UI.Pages.h"

#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.Memo.h"
#include "Kelp.UI.Controls.ProgressBar.h"
#include "Platform.Forms.h"
#include "Platform.TypInfo.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"
#include "Setup.UI.Controls.h"
#include "TestSupport.h"
#include "WizardTestSupport.h"
#include "Kelp/ui/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// A page with a control that publishes no Caption (a progress bar) owning a label, and a check
// box whose key the language file lacks.
class TSetupPageOwners : public TSetupPage {
  PLATFORM_CLASS(TSetupPageOwners, TSetupPage)
public:
  TKelpProgressBar* Bar = nullptr;
  // Owned by Bar and not by the page, so its caption can only arrive if localizing goes on into
  // the controls that a control owns, even when that control has no Caption itself.
  TKelpLabel* Owned = nullptr;
  TKelpCheckBox* Missing = nullptr;
  TKelpCheckBox* Top = nullptr;
  // Raised by each CreateControls call, so a case can tell that adding the page to a list built
  // its controls exactly once.
  int ControlsMade = 0;

  void CreateControls() override {
    ++ControlsMade;
    Bar = AddControl<TKelpProgressBar>(RECT{10, 10, 110, 30}, L"barNoCaption");
    Owned = New<TKelpLabel>(Bar);
    Owned->SetName(L"lbOwned");
    Missing = AddCheckBox(RECT{10, 40, 110, 56}, L"cbMissing", {});
    Top = AddCheckBox(RECT{10, 60, 110, 76}, L"cbTop", {});
  }
};

// Named PageA, so it reads the texts of that section.
class TSetupPageA : public TSetupPageOwners {
  PLATFORM_CLASS(TSetupPageA, TSetupPageOwners)
};

// The C++ name and the registered name differ on purpose of the naming case: a page's name comes
// from the registered one, so TSetupPageUninstallParams without "TSetup" gives
// PageUninstallParams.
class TTestPageUninstallParams : public TSetupPage {
  PLATFORM_CLASS_NAMED(TTestPageUninstallParams, TSetupPage, L"TSetupPageUninstallParams")
};

class TNoPage : public TObject {
  PLATFORM_CLASS(TNoPage, TObject)
};

// The context is a member, so it exists before SetUp runs and is freed after the case's body; the
// page lists are locals of the cases and therefore go before it.
class SetupUIPages : public testing::Test {
protected:
  // The cases change static switches such as TPageB::Available and TPageA::GoNext and leave them
  // changed, so the reset belongs at the start of each case.
  void SetUp() override { ResetTestPages(); }
  TWizardTestSetup Setup_{L""};
};

TEST_F(SetupUIPages, PagesAreNamedAfterTheirClassWithoutTheirPrefixAndStartHidden) {
  TSetupPageList list;
  EXPECT_EQ(L"PageUninstallParams", list.Add(TTestPageUninstallParams::StaticClassType())->Name());
  EXPECT_EQ(L"PageInstall", list.Add(TSetupPageInstall::StaticClassType())->Name());
  EXPECT_EQ(L"PageUninstallFinish", list.Add(TSetupPageUninstallFinish::StaticClassType())->Name());
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_FALSE(list.GetItem(i)->Visible());
    // A new page has neither owner nor parent: it has no place in a window until a caller gives it
    // one, as Show does further down.
    EXPECT_EQ(nullptr, list.GetItem(i)->Owner());
    EXPECT_EQ(nullptr, list.GetItem(i)->Parent());
  }
}

TEST_F(SetupUIPages, AClassThatIsNoPageIsRefused) {
  TSetupPageList list;
  EXPECT_THROW(list.Add(TNoPage::StaticClassType()), EInvalidCast);
  // The class is checked before anything is stored, so a refused class leaves no empty entry
  // behind.
  EXPECT_EQ(0, list.Count());
}

// Next and Prev look only at which pages are available, while HasNext and HasPrev also ask the
// page itself whether it may be left in that direction. With B unavailable, Next(A) is C and
// Prev(C) is A.
TEST_F(SetupUIPages, NavigationSkipsUnavailablePagesAndAsksAfresh) {
  TSetupPageList list;
  TSetupCustomPage* a = list.Add(TPageA::StaticClassType());
  TSetupCustomPage* b = list.Add(TPageB::StaticClassType());
  TSetupCustomPage* c = list.Add(TPageC::StaticClassType());
  TPageB::Available = false;
  struct TRow {
    const char* Name;
    TSetupCustomPage* Got;
    TSetupCustomPage* Expected;
  };
  // The calls are all made while this list is built, before the first row is compared. A null page
  // stands before the first one: Next(nil) gives A, and Prev(nil) gives null.
  for (const TRow& row : {TRow{"Next(A)", list.Next(a), c}, TRow{"Prev(C)", list.Prev(c), a},
                          TRow{"Next(C)", list.Next(c), nullptr}, TRow{"Prev(A)", list.Prev(a), nullptr},
                          TRow{"Next(nil)", list.Next(nullptr), a}, TRow{"Prev(nil)", list.Prev(nullptr), nullptr}}) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Expected, row.Got);
  }
  EXPECT_TRUE(list.HasNext(a));
  EXPECT_TRUE(list.HasPrev(c));
  // From here the neighbours are still there, but A refuses to go forward and C refuses to go
  // back, which is enough to turn both answers to false.
  TPageA::GoNext = false;
  TPageC::GoBack = false;
  EXPECT_FALSE(list.HasNext(a));
  EXPECT_FALSE(list.HasPrev(c));
  // Differs from Next, which answers a null page with the first page: without a current page there
  // is nothing to ask, so both are false.
  EXPECT_FALSE(list.HasNext(nullptr));
  EXPECT_FALSE(list.HasPrev(nullptr));
  EXPECT_FALSE(list.HasNext(c));
  // Asked again: B takes part once it is available.
  TPageB::Available = true;
  // The same list object answers differently now, so availability is not remembered from the
  // earlier calls.
  EXPECT_EQ(b, list.Next(a));
  EXPECT_EQ(b, list.Prev(c));
  EXPECT_EQ(a, list.First());
  EXPECT_EQ(c, list.Last());
}

TEST_F(SetupUIPages, LocalizeCaptionsEveryOwnedControlDepthFirstAndMissingKeysGiveEmptyTexts) {
  // The premise of the case: if the progress bar published a Caption, the label below it would no
  // longer prove that the walk passes through controls without one.
  ASSERT_EQ(nullptr, kpFindPropInfo(TKelpProgressBar::StaticClassType(), L"Caption"));
  TSetupPageList list;
  // Add returns the base page type; the cast holds because the list makes an object of exactly the
  // class it is given.
  auto* page = static_cast<TSetupPageA*>(list.Add(TSetupPageA::StaticClassType()));
  EXPECT_EQ(1, page->ControlsMade);
  EXPECT_EQ(L"First step", page->Title());
  EXPECT_EQ(L"What comes first", page->Description());
  EXPECT_EQ(L"Owned text", page->Owned->Caption());  // owned by a control without a Caption
  EXPECT_EQ(L"Top box", page->Top->Caption());
  // A missing key clears the caption; neither the key nor the control's name shows in its place.
  EXPECT_EQ(L"", page->Missing->Caption());
  // A page whose section lacks Title.
  TSetupCustomPage* c = list.Add(TPageC::StaticClassType());
  EXPECT_EQ(L"", c->Title());
  EXPECT_EQ(L"Only a description", c->Description());
}

// Design rectangles are in 96 DPI pixels. At 144 DPI they grow by 1.5, so left 10 becomes 15, top
// 60 becomes 90 and a width of 100 becomes 150.
TEST_F(SetupUIPages, FactoriesPlaceAtTheDesignRectangleScaledToThePageDpi) {
  TSetupPageList list;
  auto* page = static_cast<TSetupPageA*>(list.Add(TSetupPageA::StaticClassType()));
  EXPECT_EQ(page, page->Top->Owner());
  EXPECT_EQ(page, page->Top->Parent());
  EXPECT_EQ(10, page->Bar->Left());
  EXPECT_EQ(10, page->Bar->Top());
  EXPECT_EQ(100, page->Bar->Width());
  auto* header = page->AddHeader(RECT{20, 20, 220, 50}, L"lbHeader");
  EXPECT_EQ(L"Segoe UI", header->Font()->Name());
  EXPECT_EQ(11, header->Font()->Size());
  EXPECT_TRUE(header->Transparent());
  EXPECT_FALSE(header->Style()->WordWrap());
  auto* multi = page->AddLabel(RECT{0, 0, 100, 100}, L"lbMulti", true);
  EXPECT_TRUE(multi->Style()->WordWrap());
  EXPECT_EQ(taAlignTop, multi->AlignmentVert());
  // Scaling comes before the next controls are added, to show that a factory call on an already
  // scaled page applies the page's DPI to the rectangle itself.
  page->ScaleForPPI(144);
  auto* bar = page->AddControl<TKelpProgressBar>(RECT{10, 60, 110, 76}, L"bar");
  EXPECT_EQ(15, bar->Left());
  EXPECT_EQ(90, bar->Top());
  EXPECT_EQ(150, bar->Width());
  auto* radio = page->AddRadioButton(RECT{10, 60, 110, 76}, L"rbScaled", {});
  EXPECT_EQ(15, radio->Left());  // a radio button sizes itself to its text
  EXPECT_EQ(90, radio->Top());
  EXPECT_EQ(L"rbScaled", radio->Name());
}

TEST_F(SetupUIPages, ChangedTellsTheListenersThatTheStateChanged) {
  TTestListener listener;
  // Registered before the page is made, so the single record expected below also shows that making
  // a page sends no event of its own.
  Setup_->AddListener(&listener);
  TSetupPageList list;
  list.Add(TPageA::StaticClassType())->Changed();
  // Taken off before the assertion, because a failed ASSERT leaves the function and would leave
  // the context with a pointer to a listener that is gone.
  Setup_->RemoveListener(&listener);
  ASSERT_EQ(1u, listener.Records.size());
  EXPECT_EQ(SETUP_NOTIFY_STATE_CHANGED, listener.Records[0].Event);
  EXPECT_EQ(0, listener.Records[0].Param);
}

// ---- The installer's pages ----------------------------------------------------------------------

std::string ScriptWithActions(const std::string& actions) { return TestScript("<Actions>" + actions + "</Actions>\n"); }

// The installer's pages over a context of the cases' package, shown in a borderless form where
// the wizard puts a full-screen page. The message loop's turns inside events are counted.
class SetupUIInstallerPages : public TForcedThemeTest {
protected:
  void SetUp() override {
    // The exchange keeps the hook that was in place, both for TearDown to put back and for the
    // case that checks which function it was.
    FSavedTurn = std::exchange(SetupProcessMessages, &CountTurn);
    Turns = 0;
    UpdateWizardColors();
  }
  // The pages and the context are closed while the counting hook is still set. The colours are
  // computed again only after the base class's TearDown, so that they follow the theme it leaves
  // and not the one the case forced.
  void TearDown() override {
    Close();
    SetupProcessMessages = FSavedTurn;
    TForcedThemeTest::TearDown();
    UpdateWizardColors();
  }
  // Frees from the user to the used: pages first, then the form that parents them, then the
  // context they read. It can be called with nothing open, as Open does the first time.
  void Close() {
    FPages.reset();
    FForm.reset();
    FSetup.reset();
  }
  // Closing first matters: assigning the new context directly would construct it while the old one
  // was still alive. Pages made before this call are gone afterwards, so their pointers must not
  // be kept.
  void Open(const TTestFiles& files = WizardTestSetupFiles()) {
    Close();
    FSetup = std::make_unique<TWizardTestSetup>(L"", files);
  }
  // Opens the default package if the case opened none, and starts the page list on first use.
  // Pages made by several calls share one list and one context and last until Close or the next
  // Open.
  template <class T>
  T* Make() {
    if (!FSetup)
      Open();
    if (!FPages)
      FPages = MakeOwned<TSetupPageList>();
    return static_cast<T*>(FPages->Add(T::StaticClassType()));
  }
  // The page at (0, 0, Width, Height) of a form of its own, with its window.
  void Show(TSetupCustomPage* page, int width = 640, int height = 435) {
    // The form is kept between calls, so a case can show a second page, or the same page again at
    // another size, in the same window.
    if (!FForm) {
      FForm = MakeOwned<TForm>();
      FForm->SetBorderStyle(bsNone);
    }
    FForm->SetBounds(0, 0, width, height);
    page->SetParent(FForm.get());
    page->SetBounds(0, 0, width, height);
    page->SetVisible(true);
    // Called for its effect, which is to create the window; the result is not needed. Reading the
    // license viewer's text depends on it, as ViewerText gives nothing without a window.
    FForm->Handle();
  }
  // Needs an open context: a case that has not called Open must have called Make first.
  TSetup& Context() const { return **FSetup; }

  // Static because the hook is a plain function pointer and cannot carry the fixture with it;
  // SetUp therefore sets it back to zero for each case.
  static inline int Turns = 0;
  // Only counts and takes no messages, so nothing else can run in the middle of an event that a
  // case sends.
  static void CountTurn() { ++Turns; }

  // Members are destroyed in reverse order of declaration, so this order repeats the one in Close:
  // pages, form, context.
  std::unique_ptr<TWizardTestSetup> FSetup;
  TOwned<TForm> FForm;
  TOwned<TSetupPageList> FPages;
  TSetupProcessMessagesProc FSavedTurn = nullptr;
};

// SetUp has already swapped the hook, so the value it saved is the one to compare. A hook left
// behind by an earlier case would show up here too.
TEST_F(SetupUIInstallerPages, TheLoopsTurnIsTheApplicationsOwnUnlessACaseCountsIt) {
  EXPECT_EQ(&SetupApplicationProcessMessages, FSavedTurn);
}

TEST_F(SetupUIInstallerPages, AFullScreenPageDrawsTheSidePictureOfTheThemeItWasMadeIn) {
  SetDark(false);
  UpdateWizardColors();
  auto* light = Make<TSetupPageWelcome>();
  Show(light);
  auto dib = PaintControl(light);
  WriteSamplePicture(*dib, L"SetupUIInstallerPages.Welcome.png");
  // The picture is 188 by 435, so its corners are at 0 and 187 across and 0 and 434 down; column
  // 188, probed next, is already content.
  for (const POINT& p : {POINT{0, 0}, POINT{187, 0}, POINT{0, 434}, POINT{187, 434}, POINT{90, 200}}) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(kTestSideLight, dib->Pixel(p.x, p.y));
  }
  EXPECT_EQ(0xFFFFFFu, dib->Pixel(188, 0));
  EXPECT_EQ(0xFFFFFFu, dib->Pixel(200, 434));
  EXPECT_EQ(0xFFFFFFu, dib->Pixel(639, 10));

  // The picture was chosen when the page was made; the content colour follows the theme.
  SetDark(true);
  // Setting the theme does not change the wizard's colours by itself; without this call the
  // repaint would still use the light content colour.
  UpdateWizardColors();
  dib = PaintControl(light);
  EXPECT_EQ(kTestSideLight, dib->Pixel(90, 200));
  EXPECT_EQ(DibColor(0x262626), dib->Pixel(639, 10));
  auto* dark = Make<TSetupPageWelcome>();
  Show(dark);
  dib = PaintControl(dark);
  EXPECT_EQ(kTestSideDark, dib->Pixel(90, 200));

  // At 144 DPI the picture fills (0, 0, 282, 652).
  dark->ScaleForPPI(144);
  // The form has to grow as well: 640 x 1.5 = 960 and 435 x 1.5 = 652.5, cut to 652. The picture's
  // edge moves to 188 x 1.5 = 282, so 280 is still inside it and 283 is beside it.
  Show(dark, 960, 652);
  dib = PaintControl(dark);
  EXPECT_EQ(kTestSideDark, dib->Pixel(280, 640));
  EXPECT_EQ(DibColor(0x262626), dib->Pixel(283, 640));
}

TEST_F(SetupUIInstallerPages, TheFullScreenTextsAreWrappingLabelsAtTheirDesignPlaces) {
  auto* welcome = Make<TSetupPageWelcome>();
  EXPECT_EQ(L"PageWelcome", welcome->Name());
  EXPECT_EQ(L"Hello", welcome->Title());
  struct TRow {
    TKelpLabel* Label;
    const wchar_t* Name;
    RECT Bounds;
    const wchar_t* Caption;
  };
  // The two rectangles overlap from 61 to 72, so the labels' exact places and their transparency
  // both count: an opaque one could cover part of the other.
  for (const TRow& row : {TRow{welcome->LabelTitle(), L"L1", {210, 22, 610, 72}, L"Welcome to Zorb"},
                          TRow{welcome->LabelText(), L"L2", {210, 61, 610, 301}, L"This installs Zorb."}}) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(row.Name, row.Label->Name());
    EXPECT_EQ(row.Bounds, row.Label->BoundsRect());
    EXPECT_EQ(row.Caption, row.Label->Caption());
    EXPECT_TRUE(row.Label->Style()->WordWrap());
    EXPECT_EQ(taAlignTop, row.Label->AlignmentVert());
    EXPECT_TRUE(row.Label->Transparent());
  }
  EXPECT_EQ(11, welcome->LabelTitle()->Font()->Size());
  EXPECT_TRUE(welcome->CanGoBack());
  EXPECT_TRUE(welcome->CanGoNext());
}

TEST_F(SetupUIInstallerPages, WithoutTheSidePictureOfItsThemeNoFullScreenPageIsMade) {
  struct TRow {
    bool Dark;
    const wchar_t* Missing;
    bool Made;
  };
  for (const TRow& row : {TRow{false, L"wizard_light.png", false}, TRow{true, L"wizard_dark.png", false},
                          TRow{false, L"wizard_dark.png", true}}) {  // only the theme's picture is read
    SCOPED_TRACE(Narrow(row.Missing));
    // Set before the page is made, because that is when the page picks its picture.
    SetDark(row.Dark);
    Open(WizardTestSetupFiles({}, row.Missing));
    if (row.Made) {
      EXPECT_NE(nullptr, Make<TSetupPageFinish>());
    } else {
      EXPECT_THROW_MSG(Make<TSetupPageFinish>(), EInstallerInstallError,
                       Format(L"Cannot locate \"%s\" file in setup archive", row.Missing));
      // The list was created before Add threw, so it can be asked: the failed page was not kept.
      EXPECT_EQ(0, FPages->Count());
    }
  }
}

TEST_F(SetupUIInstallerPages, TheProgressPagesBarsAndStatusSitAtTheirDesignPlaces) {
  auto* install = Make<TSetupPageInstall>();
  struct TRow {
    TControl* Control;
    RECT Design;
  };
  // Only left, top and width are compared; the heights in the table are not checked.
  for (const TRow& row : {TRow{install->ActionBar(), {30, 40, 610, 58}}, TRow{install->TotalBar(), {30, 65, 610, 83}},
                          TRow{install->StatusLabel(), {30, 16, 610, 34}}}) {
    SCOPED_TRACE(row.Design.top);
    EXPECT_EQ(row.Design.left, row.Control->Left());
    EXPECT_EQ(row.Design.top, row.Control->Top());
    EXPECT_EQ(row.Design.right - row.Design.left, row.Control->Width());
  }
  EXPECT_EQ(L"Getting ready", install->StatusLabel()->Caption());
  EXPECT_EQ(8, install->StatusLabel()->Font()->Size());
  EXPECT_FALSE(install->StatusLabel()->Style()->WordWrap());
  EXPECT_FALSE(install->CanGoBack());
  EXPECT_FALSE(install->CanGoNext());
  EXPECT_EQ(0, install->GetProgress());

  auto* uninstall = Make<TSetupPageUninstall>();
  EXPECT_EQ(L"PageUninstall", uninstall->Name());
  EXPECT_EQ(L"Removing", uninstall->Title());
  EXPECT_EQ(L"Getting ready to remove", uninstall->StatusLabel()->Caption());
}

// The rows build on each other, each starting from the bars the last one left, so their order
// matters. A progress parameter packs two numbers: MAKELONG(10, 5) is 10 for the action in the low
// word and 5 for the total in the high word.
TEST_F(SetupUIInstallerPages, EventsSetTheBarsAndTheStatusAndOnlyAChangeGivesTheLoopATurn) {
  auto* page = Make<TSetupPageInstall>();
  struct TRow {
    const char* Name;
    int32_t Event;
    int32_t Param;
    float Action, Total;
    int Turns;
  };
  const TRow rows[] = {
      {"a first pair", SETUP_NOTIFY_PROGRESS, MAKELONG(10, 5), 10, 5, 1},
      {"the same pair again", SETUP_NOTIFY_PROGRESS, MAKELONG(10, 5), 10, 5, 0},
      {"only the total moves", SETUP_NOTIFY_PROGRESS, MAKELONG(10, 6), 10, 6, 1},
      {"only the action moves", SETUP_NOTIFY_PROGRESS, MAKELONG(40, 6), 40, 6, 1},
      {"the step band's event", SETUP_NOTIFY_PROGRESS_CHANGED, 0, 40, 6, 0},
      {"a page's state", SETUP_NOTIFY_STATE_CHANGED, 0, 40, 6, 0},
      {"a code never sent", 3, MAKELONG(90, 90), 40, 6, 0},
      {"both at their ends", SETUP_NOTIFY_PROGRESS, MAKELONG(100, 100), 100, 100, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Measured as a difference because the counter runs on across the rows: a repeated pair must
    // add 0 and a changed half must add 1.
    const int before = Turns;
    Context().SendEvent(row.Event, row.Param);
    EXPECT_EQ(row.Action, page->ActionBar()->Progress());
    EXPECT_EQ(row.Total, page->TotalBar()->Progress());
    EXPECT_EQ(row.Turns, Turns - before);
    // Holds for the last row too: both bars at 100 do not end the page, only the finished event
    // does.
    EXPECT_FALSE(page->Finished());
  }
  EXPECT_EQ(100, page->GetProgress());
  // Set on the bar directly, since an event carries whole numbers only. It also shows that the
  // page's progress is read from the total bar.
  page->TotalBar()->SetProgress(42.75f);
  EXPECT_EQ(42, page->GetProgress());  // truncated

  Turns = 0;
  Context().SendText(SETUP_NOTIFY_STATUS, L"Copying files...");
  EXPECT_EQ(L"Copying files...", page->StatusLabel()->Caption());
  EXPECT_EQ(1, Turns);

  Context().SendEvent(SETUP_NOTIFY_FINISHED, 0);
  EXPECT_TRUE(page->Finished());
  EXPECT_TRUE(page->CanGoNext());
  EXPECT_FALSE(page->CanGoBack());
  // Still the one turn from the status text: the finished event gives the loop none.
  EXPECT_EQ(1, Turns);
}

TEST_F(SetupUIInstallerPages, AfterARunWithErrorsTheClosingPagesTurnTheirTitleRedAndKeepTheErrors) {
  struct TRow {
    TClass Page;
    const wchar_t *L1, *L2, *E1, *E2;
  };
  for (const TRow& row :
       {TRow{TSetupPageFinish::StaticClassType(), L"All set", L"Zorb is installed.", L"It failed",
             L"Fix it and try again"},
        TRow{TSetupPageUninstallFinish::StaticClassType(), L"Gone", L"Zorb is removed.", L"Not removed",
             L"Some files stay"}}) {
    SCOPED_TRACE(Narrow(row.Page->Name));
    // Each row needs a fresh context, otherwise the errors added for the first page class would
    // make the second one's clean page show them.
    Open();
    // The list is made by hand because the page class is a value from the table, while Make takes
    // it as a template argument.
    FPages = MakeOwned<TSetupPageList>();
    auto* clean = static_cast<TSetupPageCustomFinish*>(FPages->Add(row.Page));
    clean->Prepare();
    EXPECT_FALSE(clean->ShowsErrors());
    EXPECT_FALSE(clean->ErrorList()->Visible());
    EXPECT_EQ(L"", clean->ErrorList()->Text());
    EXPECT_EQ(row.L1, clean->LabelTitle()->Caption());
    EXPECT_EQ(row.L2, clean->LabelText()->Caption());
    // A TColor holds blue, green and red from high to low, so 0x0000FF is pure red.
    EXPECT_NE(TColor(0x0000FF), clean->LabelTitle()->GetTextColor());
    EXPECT_FALSE(clean->CanGoBack());
    EXPECT_TRUE(clean->CanGoNext());
    EXPECT_EQ(0, clean->GetProgress());

    Context().AddError(L"The first failure");
    Context().AddError(L"The second failure");
    // A second page over the same context; its Prepare finds the two errors, while the page
    // prepared earlier had none to find.
    auto* failed = static_cast<TSetupPageCustomFinish*>(FPages->Add(row.Page));
    failed->Prepare();
    EXPECT_TRUE(failed->ShowsErrors());
    TKelpMemo* list = failed->ErrorList();
    EXPECT_TRUE(list->Visible());
    EXPECT_EQ(L"The first failure\r\nThe second failure\r\n", list->Text());
    EXPECT_TRUE(list->ReadOnly());
    EXPECT_TRUE(list->WordWrap());
    EXPECT_EQ(alClient, list->Align());
    EXPECT_EQ((RECT{210, 120, 20, 4}), list->Margins()->GetMargins());
    // Below the texts beside the side picture, down to the page's foot (the finish page's link).
    Show(failed);
    EXPECT_EQ(210, list->Left());
    EXPECT_EQ(120, list->Top());
    // The page's width less the right margin, 640 - 20 = 620. The foot is at most 435 - 4 = 431,
    // and higher on the finish page, where the link takes the bottom strip.
    EXPECT_EQ(620, list->Left() + list->Width());
    EXPECT_GT(list->Height(), 200);
    EXPECT_LE(list->Top() + list->Height(), 431);
    EXPECT_EQ(TColor(0x0000FF), failed->LabelTitle()->Style()->ColorText()->GetAsColor());
    EXPECT_EQ(TColor(0x0000FF), failed->LabelTitle()->GetTextColor());
    EXPECT_EQ(row.E1, failed->LabelTitle()->Caption());
    EXPECT_EQ(row.E2, failed->LabelText()->Caption());
  }
}

TEST_F(SetupUIInstallerPages, TheFinishPageHasACheckedBoxPerPostInstallProgramWhoseClickIsWrittenAtOnce) {
  // The three entries differ in their text: a key, none at all, and a key of another form. The
  // boxes are still named by position, so the third is CB3 although its entry says Notes.
  Open(WizardTestSetupFiles({{L"Install.xml", ScriptWithActions("<File name=\"$DESTZorb.exe\">CB1</File>\n"
                                                                "<File name=\"$DESTTools\\Tour.exe\"/>\n"
                                                                "<File name=\"$DESTNotes.txt\">Notes</File>\n")}}));
  auto* page = Make<TSetupPageFinish>();
  ASSERT_EQ(3, page->ActionBoxes().Count());
  const wchar_t* const keys[] = {L"$DESTZorb.exe", L"$DESTTools\\Tour.exe", L"$DESTNotes.txt"};
  const wchar_t* const captions[] = {L"Run it", L"Show the tour", L"Read the notes"};  // keys: the source names
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TKelpCheckBox* box = page->ActionBoxes().GetItem(i);
    EXPECT_EQ(L"CB" + std::to_wstring(i + 1), box->Name());
    EXPECT_EQ(page, box->Owner());
    EXPECT_EQ(210, box->Left());
    // Boxes stand 24 pixels apart in the script's order: 120, 144 and 168.
    EXPECT_EQ(120 + 24 * i, box->Top());
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(L"", Context().Settings().ReadString(L"Actions", keys[i], L"")) << "nothing before the page shows";
  }
  // Prepare is what stores the state of the boxes, so a user who touches none of them still leaves
  // a "1" for each program.
  page->Prepare();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(captions[i], page->ActionBoxes().GetItem(i)->Caption());
    EXPECT_TRUE(page->ActionBoxes().GetItem(i)->Visible());
    EXPECT_EQ(L"1", Context().Settings().ReadString(L"Actions", keys[i], L""));
  }
  // No second Prepare follows: the click alone has to store the "0", and the neighbouring entry
  // must keep its "1".
  page->ActionBoxes().GetItem(1)->Click();
  EXPECT_FALSE(page->ActionBoxes().GetItem(1)->Checked());
  EXPECT_EQ(L"0", Context().Settings().ReadString(L"Actions", keys[1], L""));
  EXPECT_EQ(L"1", Context().Settings().ReadString(L"Actions", keys[2], L""));

  // A script without post-install programs: no boxes.
  Open();
  EXPECT_EQ(0, Make<TSetupPageFinish>()->ActionBoxes().Count());
}

TEST_F(SetupUIInstallerPages, AfterARunWithErrorsTheFinishPageHidesItsBoxesAndStillWritesThem) {
  Open(WizardTestSetupFiles({{L"Install.xml", ScriptWithActions("<File name=\"$DESTZorb.exe\">CB1</File>\n"
                                                                "<File name=\"$DESTTour.exe\">CB2</File>\n")}}));
  auto* page = Make<TSetupPageFinish>();
  // One box is cleared before Prepare, so the stored "0" and "1" prove that the boxes' real state
  // is written and not a fixed value for a failed run.
  page->ActionBoxes().GetItem(0)->SetChecked(false);
  Context().AddError(L"A failure");
  page->Prepare();
  EXPECT_FALSE(page->ActionBoxes().GetItem(0)->Visible());
  EXPECT_FALSE(page->ActionBoxes().GetItem(1)->Visible());
  EXPECT_EQ(L"0", Context().Settings().ReadString(L"Actions", L"$DESTZorb.exe", L""));
  EXPECT_EQ(L"1", Context().Settings().ReadString(L"Actions", L"$DESTTour.exe", L""));
}

TEST_F(SetupUIInstallerPages, TheHomePageLinkSitsCentredAtTheBottomBesideTheSidePicture) {
  auto* page = Make<TSetupPageFinish>();
  TKelpLabel* link = page->HomePageLink();
  EXPECT_EQ(L"L3", link->Name());
  EXPECT_EQ(L"Home page", link->Caption());
  EXPECT_EQ(L"https://zorb.example/", link->URL());
  EXPECT_EQ(taCenter, link->Alignment());
  EXPECT_EQ(TColor(0xCC6600), link->Font()->Color());
  EXPECT_EQ(8, link->Font()->Size());
  EXPECT_EQ(alBottom, link->Align());
  EXPECT_TRUE(link->AutoSize());
  EXPECT_TRUE(link->AlignWithMargins());
  EXPECT_EQ((RECT{210, 0, 20, 4}), link->Margins()->GetMargins());
  Show(page);
  EXPECT_EQ(210, link->Left());
  // The margins hold the link between 210 and 640 - 20 = 620 and end it at 435 - 4 = 431. Its
  // height comes from the text, so it is only required to be above zero.
  EXPECT_EQ(640 - 20, link->Left() + link->Width());
  EXPECT_EQ(435 - 4, link->Top() + link->Height());
  EXPECT_GT(link->Height(), 0);
}

// The cases' package with a license of Text (UTF-8 with its byte-order mark) for every language.
TTestFiles FilesWithLicense(const std::string& text) {
  return WizardTestSetupFiles({{L"Install.xml", TestScript("", "<license><File name=\"License.txt\"/></license>")},
                               {L"License.txt", "\xEF\xBB\xBF" + text}});
}

// The viewer's text as its window gives it.
std::wstring ViewerText(TKelpRichViewer* viewer) {
  // Checked first so that reading the text does not itself ask for a window that the viewer has
  // not made yet.
  if (!viewer->HandleAllocated())
    return L"";
  // One more character than the length leaves room for the terminating null; the resize then cuts
  // the string to the count actually copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(viewer->Handle())) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(viewer->Handle(), text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST_F(SetupUIInstallerPages, TheLicenseViewerFillsThePageAboveTheAcceptBox) {
  auto* page = Make<TSetupPageLicense>();
  EXPECT_EQ(L"PageLicense", page->Name());
  TKelpRichViewer* viewer = page->Viewer();
  TKelpCheckBox* box = page->AcceptBox();
  EXPECT_EQ(page, viewer->Parent());
  EXPECT_EQ(L"", viewer->Name());
  EXPECT_EQ(ssVertical, viewer->ScrollBars());
  EXPECT_EQ(alClient, viewer->Align());
  EXPECT_TRUE(viewer->AlignWithMargins());
  EXPECT_EQ((RECT{28, 22, 28, 4}), viewer->Margins()->AsRect());
  EXPECT_EQ(L"L1", box->Name());
  EXPECT_EQ(alBottom, box->Align());
  EXPECT_EQ((RECT{28, 4, 28, 22}), box->Margins()->GetMargins());
  EXPECT_FALSE(box->Checked());
  EXPECT_FALSE(page->CanGoBack());
  EXPECT_FALSE(page->CanGoNext());

  Show(page);
  // The box is 16 high and sits above its bottom margin of 22, from 397 to 413. The viewer ends at
  // 389, above the box's top margin of 4 and its own bottom margin of 4.
  EXPECT_EQ((RECT{28, 435 - 22 - 16, 640 - 28, 435 - 22}), box->BoundsRect());
  EXPECT_EQ((RECT{28, 22, 640 - 28, 435 - 22 - 16 - 4 - 4}), viewer->BoundsRect());

  // At 144 DPI the margins and the box grow with the page.
  page->ScaleForPPI(144);
  Show(page, 960, 652);
  // The margins at 1.5 times: 28 becomes 42, 22 becomes 33 and 4 becomes 6.
  EXPECT_EQ((RECT{42, 33, 42, 6}), viewer->Margins()->AsRect());
  EXPECT_EQ(42, box->Left());
  EXPECT_EQ(652 - 33, box->Top() + box->Height());
}

TEST_F(SetupUIInstallerPages, TheLicensePageShowsTheLanguagesLicenseAndGoesOnOnlyOnceItIsAccepted) {
  Open(FilesWithLicense("Terms of use\r\n\r\n1. Play it loud.\r\n"));
  auto* page = Make<TSetupPageLicense>();
  // Shown before Prepare so that the viewer has a window to read the text back from.
  Show(page);
  page->Prepare();
  EXPECT_EQ(L"Terms of use\r\n\r\n1. Play it loud.\r\n", ViewerText(page->Viewer()));
  // Shown again (back from the next page): the same text, not twice.
  page->Prepare();
  EXPECT_EQ(L"Terms of use\r\n\r\n1. Play it loud.\r\n", ViewerText(page->Viewer()));

  // A click on the box tells the wizard at once, both ways.
  TTestListener listener;
  Context().AddListener(&listener);
  page->AcceptBox()->Click();
  EXPECT_TRUE(page->AcceptBox()->Checked());
  EXPECT_TRUE(page->CanGoNext());
  EXPECT_EQ(1u, listener.Of(SETUP_NOTIFY_STATE_CHANGED).size());
  page->AcceptBox()->Click();
  EXPECT_FALSE(page->CanGoNext());
  // The count runs on from the first click: one event for checking and one for clearing the box.
  EXPECT_EQ(2u, listener.Of(SETUP_NOTIFY_STATE_CHANGED).size());
  Context().RemoveListener(&listener);
  EXPECT_FALSE(page->CanGoBack());
}

TEST_F(SetupUIInstallerPages, WithoutALicenseTheViewerStaysEmptyAndTheBoxMustStillBeChecked) {
  auto* page = Make<TSetupPageLicense>();
  Show(page);
  page->Prepare();
  EXPECT_EQ(L"", ViewerText(page->Viewer()));
  EXPECT_FALSE(page->CanGoNext());
  page->AcceptBox()->Click();
  EXPECT_TRUE(page->CanGoNext());
}

// An action that describes itself with the context's destination, and counts what it was made for.
class TSummaryAction : public TSetupAction {
  PLATFORM_CLASS(TSummaryAction, TSetupAction)
public:
  // Static because the page makes the actions from their classes and the case has no object of its
  // own to ask.
  static inline int Made = 0;
  static inline int Ran = 0;
  TSummaryAction() { ++Made; }
  void PopulateSummary(TSetupSummaryBuilder& builder) override {
    builder.AddSection(L"Destination");
    // Reads the destination when it is asked to describe itself, which is why a changed path shows
    // at the next Prepare.
    builder.AddItem(SetupContext().DestPath());
  }

protected:
  void Execute() override { ++Ran; }
};

// Describes nothing, so it must leave no trace in the summary, not even an empty section or an
// extra blank line.
class TQuietAction : public TSetupAction {
  PLATFORM_CLASS(TQuietAction, TSetupAction)
protected:
  void Execute() override {}
};

class TOtherSummaryAction : public TSetupAction {
  PLATFORM_CLASS(TOtherSummaryAction, TSetupAction)
public:
  void PopulateSummary(TSetupSummaryBuilder& builder) override {
    // Already ends in a colon, unlike "Destination"; both come out with exactly one, so the
    // builder adds a colon only where it is missing.
    builder.AddSection(L"Options:");
    builder.AddItem(L"Portable");
  }

protected:
  void Execute() override {}
};

TEST_F(SetupUIInstallerPages, TheSummaryIsTheProductsActionsDescribingThemselvesAfreshEachTime) {
  Open();
  // The sections follow this order, with a blank line between them and each item on a line
  // starting with " * ".
  TWizardTestProduct::Actions = {TSummaryAction::StaticClassType(), TQuietAction::StaticClassType(),
                                 TOtherSummaryAction::StaticClassType()};
  auto* page = Make<TSetupPageReadyToInstall>();
  EXPECT_EQ(L"PageReadyToInstall", page->Name());
  TKelpMemo* summary = page->Summary();
  EXPECT_TRUE(summary->ReadOnly());
  EXPECT_TRUE(summary->WordWrap());
  EXPECT_EQ(alClient, summary->Align());
  EXPECT_EQ((RECT{28, 22, 28, 22}), summary->Margins()->GetMargins());
  Show(page);
  EXPECT_EQ((RECT{28, 22, 640 - 28, 435 - 22}), summary->BoundsRect());

  // Cleared after the page is made, so the two counted below are the two Prepare calls, one action
  // object each.
  TSummaryAction::Made = TSummaryAction::Ran = 0;
  Context().SetDestPath(L"C:\\Music\\Zorb\\");
  page->Prepare();
  EXPECT_EQ(L"Destination:\r\n * C:\\Music\\Zorb\\\r\n\r\nOptions:\r\n * Portable\r\n", summary->Text());
  Context().SetDestPath(L"D:\\Zorb\\");
  page->Prepare();
  EXPECT_EQ(L"Destination:\r\n * D:\\Zorb\\\r\n\r\nOptions:\r\n * Portable\r\n", summary->Text());
  EXPECT_EQ(2, TSummaryAction::Made);
  EXPECT_EQ(0, TSummaryAction::Ran) << "made to describe itself, never run";
  EXPECT_EQ(ssIdle, Context().State());

  // A class that is no action is refused; the summary stays as it was.
  TWizardTestProduct::Actions = {TSummaryAction::StaticClassType(), TKelpStringList::StaticClassType()};
  EXPECT_THROW(page->Prepare(), EInvalidCast);
  EXPECT_EQ(L"Destination:\r\n * D:\\Zorb\\\r\n\r\nOptions:\r\n * Portable\r\n", summary->Text());
}

class SetupUIPagesColors : public TForcedThemeTest {
protected:
  // The base class goes first, so that the colours are computed from the theme it leaves for the
  // cases that follow.
  void TearDown() override {
    TForcedThemeTest::TearDown();
    UpdateWizardColors();
  }
};

TEST_F(SetupUIPagesColors, AllTenColoursFollowTheAppearance) {
  struct TRow {
    bool Dark;
    TColor Accent, Background, Content, HeaderText;
  };
  // Four values per theme cover nine of the colours, since several share one; the version text is
  // the same in both themes. The numbers are blue, green, red: 0x338CDE is red DE, green 8C, blue
  // 33.
  for (const TRow& row : {TRow{false, 0x338CDE, 0xFFFFFF, 0xFFFFFF, 0x000000},
                          TRow{true, 0x1C67AC, 0x2A2A2A, 0x262626, 0xFFFFFF}}) {
    SCOPED_TRACE(row.Dark);
    SetDark(row.Dark);
    UpdateWizardColors();
    EXPECT_EQ(row.Accent, WizardColorAccent);
    EXPECT_EQ(row.Background, WizardColorBackground);
    EXPECT_EQ(row.Content, WizardColorContent);
    EXPECT_EQ(row.Content, WizardColorContent2);
    EXPECT_EQ(row.HeaderText, WizardColorHeaderText);
    EXPECT_EQ(TColor(0xF0F0F0), WizardColorVersionText);
    EXPECT_EQ(row.Accent, WizardColorBottomBar);
    EXPECT_EQ(row.Accent, WizardColorStepFill);
    EXPECT_EQ(row.Background, WizardColorStepBackground);
    EXPECT_EQ(row.Accent, WizardColorStepDots);
  }
}

}  // namespace
