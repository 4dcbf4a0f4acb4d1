/*
 * Drives the product's wizard pages (destination and mode, add-on offer, shell integration,
 * uninstall options) and checks their controls, texts and effects on the engine context. As a rule
 * a case calls MakeSetup, then opens a real wizard over chosen pages or adds one page to a bare
 * TSetupPageList; it clicks or types and reads the outcome from the context's options, destination
 * and settings. MakeSetup has to precede OpenWizard, since pages work on the current context. The
 * fixture keeps the engine's global hooks when it is constructed and restores them in TearDown,
 * once form and context are gone.
 */
#include "Setup.Product.Zorb.Pages.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.AeroPeek.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.FolderBrowser.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.FileSystem.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Main.h"
#include "Setup.Product.Zorb.h"
#include "Setup.UI.Dialogs.Main.h"
#include "Setup.UI.Services.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WizardTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The offer's picture: one colour, so that a probe tells it from the page.
constexpr uint32_t kOfferColor = 0x3070C0;
// At 144 DPI this side becomes 96 * 144 / 96 = 144 pixels, the size that the picture case expects
// after scaling.
constexpr int kOfferSize = 96;

// L1 is the offer's first text, with one placeholder.
std::string PagesLanguage(const std::string& l1 = "[b]%s[/b] shows pictures.") {
  // Within a section the captions differ, so a control that took its text from a neighbouring key
  // fails its comparison. $NAME stands for the product's name and %s for a value that the page
  // fills in. The parameter replaces L1 of the offer, which lets a case ask for more placeholders
  // than the offer has values.
  return WizardTestLanguage() +
         "[PageAddons]\r\nTitle=An extra\r\nDescription=Goes well with $NAME\r\nL0=Pictures, too\r\n"
         "L1=" + l1 + "\r\n"
         "L2=See its [url=%s]license[/url] and [url=%s]privacy[/url]; $NAME works without it.\r\n"
         "CB1=The viewer\r\nCB2=Its extensions\r\nCB3=Its shortcuts\r\n"
         "[PageIntegration]\r\nTitle=Fitting in\r\nLB1=Shortcuts\r\nCB1=Desktop\r\nCB2=Start menu\r\n"
         "LB2=Windows\r\nCB4=Be a player of Windows\r\nCB4Hint=Windows offers $NAME for music.\r\n"
         "CB3=Open audio files\r\nCB5=Context menu\r\n"
         "[PageUninstallParams]\r\nTitle=Remove $NAME\r\nCB1=The backups too\r\nCB2=My content too\r\n"
         "[PageSetup]\r\nTitle=Where to\r\nDescription=Choose a folder for $NAME\r\nLB1=Folder\r\n"
         "Browse=Look...\r\nCB1=Update it\r\nCB4=Back it up first\r\nLB2=Kind\r\nCB2=Normal\r\n"
         "CB3=Portable\r\nCB3Hint=Carry $NAME along.\r\nW1=$NAME is here and will be updated.\r\n"
         "W3=Another $NAME exists.\r\nE1=Type a full path.\r\nE2=There is no drive %s.\r\n"
         "E3=No folder has such a name.\r\nE4=That folder is not for $NAME.\r\n";
}

// The offer, a percent sign in its name: product data that must stay literal in the texts.
const char kAddonsIni[] =
    "I0=offer.png\r\nL0=Tide 100% Viewer\r\nL1=https://tide.example/license\r\n"
    "L2=https://tide.example/privacy\r\nP4=TideSetup.exe\r\nCL=%s\r\n";

// The wizard's test package with the pages' texts, the offer and a Russian language.
TTestFiles PagesFiles(const TTestFiles& extra = {}, const std::wstring& without = L"") {
  TTestFiles files{{L"english.lng", PagesLanguage()},
                   {L"russian.lng", TestLanguage("Russian", 1049, "RU")},
                   {L"addons.ini", kAddonsIni},
                   {L"offer.png", FlatPng(kOfferSize, kOfferSize, kOfferColor)}};
  // An extra entry comes after the defaults even when it repeats one of their names. The
  // placeholder case passes a second english.lng this way and counts on the later one being used.
  for (const auto& file : extra)
    files.push_back(file);
  return WizardTestSetupFiles(files, without);
}

// Asks the product itself which pages it would add, without creating any. The result holds class
// names such as "TSetupPageAddons", whereas WizardPages returns the names of page objects, such as
// "PageAddons"; the two lists cannot be compared with each other.
std::vector<std::wstring> ProductPages(TSetup& setup) {
  std::vector<std::wstring> names;
  setup.ProductInfo().PopulatePages([&](TClass cls) { names.push_back(cls->Name); });
  return names;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Lists the pages that the form really created, in wizard order, under their component names.
std::vector<std::wstring> WizardPages(TWizardForm& form) {
  std::vector<std::wstring> names;
  for (int i = 0; i < form.Pages().Count(); ++i)
    names.push_back(form.Pages().GetItem(i)->Name());
  return names;
}

// The default value tells a key that was not written from one that holds "0" or nothing, which the
// cases about writing on a click depend on. It reads from the context current at the call, so one
// must exist.
std::wstring Read(const std::wstring& section, const std::wstring& key) {
  return ::Setup->Settings().ReadString(section, key, L"<absent>");
}

// Right and bottom are exclusive, as usual for a RECT: a control at 40, 30 that is 300 wide and 40
// high gives {40, 30, 340, 70}.
RECT BoundsOf(TControl* control) {
  return RECT{control->Left(), control->Top(), control->Left() + control->Width(), control->Top() + control->Height()};
}

// Stands in for the folder browser's single-folder dialog: notes how it was opened and confirms
// Chosen, or cancels.
struct TFolderBrowserAnswer {
  // The fields are static because Execute is a static function and has no object to keep them in.
  // They outlive a scope, so TFolderBrowserScope sets the ones that steer or count the next
  // answer.
  static inline int Calls = 0;
  static inline std::wstring OpenedAt;
  static inline HWND Owner = nullptr;
  static inline std::wstring Caption;
  static inline bool Confirm = false;
  static inline std::wstring Chosen;

  static bool Execute(std::wstring& path, const std::wstring& /*key*/, HWND ownerWnd, const std::wstring& caption) {
    ++Calls;
    // The path goes both ways: it arrives as the folder to open at and leaves as the choice, so it
    // is noted before it can be overwritten.
    OpenedAt = path;
    Owner = ownerWnd;
    Caption = caption;
    // Cancel leaves the caller's path as it came, together with the false result.
    if (Confirm)
      path = Chosen;
    return Confirm;
  }
};

// The folder browser answers through TFolderBrowserAnswer while the scope lasts.
class TFolderBrowserScope {
public:
  // The setter returns the function installed before, which the destructor puts back; scopes can
  // therefore be nested as long as they end in reverse order.
  TFolderBrowserScope(bool confirm, const std::wstring& chosen)
      : FSaved(TKelpFolderBrowser::SetSingleFolderFunc(&TFolderBrowserAnswer::Execute)) {
    // Calls starts over with each scope, so a count of 1 belongs to this scope's click. OpenedAt
    // and Caption keep their old values until Execute runs, so they mean something only once Calls
    // has been checked.
    TFolderBrowserAnswer::Calls = 0;
    TFolderBrowserAnswer::Owner = nullptr;
    TFolderBrowserAnswer::Confirm = confirm;
    TFolderBrowserAnswer::Chosen = chosen;
  }
  ~TFolderBrowserScope() { TKelpFolderBrowser::SetSingleFolderFunc(FSaved); }
  TFolderBrowserScope(const TFolderBrowserScope&) = delete;
  TFolderBrowserScope& operator=(const TFolderBrowserScope&) = delete;

private:
  TKelpFolderBrowserSingleFolderFunc FSaved;
};

// The process's current folder while the scope lasts.
class TCurrentFolderScope {
public:
  // The current folder belongs to the whole process, not to a thread or a window, so it also
  // decides how the context resolves relative texts while this scope lasts.
  explicit TCurrentFolderScope(const std::wstring& folder) {
    GetCurrentDirectoryW(static_cast<DWORD>(FSaved.size()), FSaved.data());
    EXPECT_TRUE(kpSetCurrentDir(folder));
  }
  // Windows does not remove a folder that is a process's current one. The old folder must be back
  // before the fixture deletes FDest, which a scope local to the test body ensures.
  ~TCurrentFolderScope() { kpSetCurrentDir(FSaved.data()); }
  TCurrentFolderScope(const TCurrentFolderScope&) = delete;
  TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

private:
  TKelpPathBuffer FSaved{};
};

// A listener of the context for as long as the scope lasts.
class TListenerScope {
public:
  // The listener is referenced, not owned: declare it before the scope, so that it is still there
  // when the destructor takes it off the context.
  explicit TListenerScope(TTestListener& listener) : FListener(listener) { ::Setup->AddListener(&FListener); }
  ~TListenerScope() {
    // A case may have freed its context before the scope ends; then there is nothing left to
    // remove the listener from.
    if (::Setup != nullptr)
      ::Setup->RemoveListener(&FListener);
  }
  TListenerScope(const TListenerScope&) = delete;
  TListenerScope& operator=(const TListenerScope&) = delete;

private:
  TTestListener& FListener;
};

// Returns the captions in list order, so that one comparison covers the number of warnings, their
// order and their words.
std::vector<std::wstring> WarningTexts(TSetupPageSetup& page) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < page.Warnings().Count(); ++i)
    texts.push_back(page.Warnings().GetItem(i)->Caption());
  return texts;
}

// The wizard's engine points as the registration leaves them, restored at the end; the context
// and the window of a case.
class SetupProductZorbPages : public testing::Test {
protected:
  void SetUp() override {
    ResetTestPages();
    UpdateWizardColors();
    // The registration fills in the engine's global hooks, so a hook that the cases want otherwise
    // has to be replaced after this call.
    RegisterSetupUserInterface();
    // The pages' cases choose their language by the user's interface language, without the question.
    SetupLanguageDialog = SetupPreselectedLanguage;
  }
  void TearDown() override {
    // The form's pages work on the context, so the form is destroyed first and the context second.
    // The hooks are restored when neither is left to use them.
    FForm.reset();
    FSetup.reset();
    SetupLanguageDialog = FSavedLanguageDialog;
    SetupUserInterface = FSavedInterface;
    SetupWizard = FSavedWizard;
    SetupMessageDialog = FSavedMessageDialog;
    TProductInfoZorb::PageClasses = FSavedPageClasses;
    TKelpDialogsStrs::ResetDefaults();
  }

  // A context of CommandLine over Files whose product lists Pages, into a fresh folder.
  TSetup& MakeSetup(const std::wstring& commandLine = L"", const TTestFiles& files = PagesFiles()) {
    // Row loops call this once per row. The old form goes before the old context, and the old
    // context before the new one is built, because the engine has one current context, ::Setup.
    FForm.reset();
    FSetup.reset();
    FSetup = std::make_unique<TWizardTestSetup>(commandLine, files);
    // Without a command line the case gets the fixture's temporary folder as destination. With
    // one, the destination stays as the context made it from that line.
    if (commandLine.empty())
      (*FSetup)->SetDestPath(FDest.Path());
    return **FSetup;
  }
  // The wizard over the context made last, showing the first of Pages.
  TWizardForm& OpenWizard(std::vector<TClass> pages) {
    // The list is a static of the test product and is read when the form builds its pages, so it
    // has to be set before the form is created.
    TWizardTestProduct::Pages = std::move(pages);
    FForm.reset(New<TWizardForm>());
    // Asking for the handle creates the window at once, so that a case can post keys to its
    // controls and paint it.
    FForm->Handle();
    return *FForm;
  }
  template <class T>
  T* PageOf(TWizardForm& form, int index) {
    // A page of another type gives null and a recorded failure. ASSERT_NE is no choice here, since
    // it returns without a value and this function has one to return; the caller must expect null.
    auto* page = kpDynamicCast<T>(form.Pages().GetItem(index));
    EXPECT_NE(nullptr, page);
    return page;
  }

  // The declaration order matters: members are destroyed from last to first, so the form goes
  // before the context and the context before its folder, even if TearDown has not reset them.
  TTempDir FDest;
  std::unique_ptr<TWizardTestSetup> FSetup;
  TOwned<TWizardForm> FForm;

private:
  // These initializers run when the fixture is constructed, before SetUp registers anything, so
  // they hold the values from outside the case.
  TSetupUserInterface FSavedInterface = SetupUserInterface;
  TSetupWizardProc FSavedWizard = SetupWizard;
  TSetupMessageDialogProc FSavedMessageDialog = SetupMessageDialog;
  TSetupLanguageDialogProc FSavedLanguageDialog = SetupLanguageDialog;
  TProductInfoZorb::TPageClasses FSavedPageClasses = TProductInfoZorb::PageClasses;
};

}  // namespace

// ---- Destination and mode -----------------------------------------------------------------------

TEST_F(SetupProductZorbPages, TheSetupPageHasItsControlsInOrder) {
  TSetup& setup = MakeSetup();
  TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType()});
  auto* page = PageOf<TSetupPageSetup>(form, 0);
  ASSERT_EQ(page, form.ActivePage());
  EXPECT_EQ(L"PageSetup", page->Name());
  EXPECT_EQ(L"Where to", page->Title());
  EXPECT_EQ(L"Choose a folder for Zorb", page->Description());
  // The names are collected in the order of ownership, which is not the order on the page: CB3
  // with its hint comes before CB2. A warning label would be owned by the page too, so the exact
  // list also shows that none was made.
  std::vector<std::wstring> owned;
  for (int i = 0; i < page->ComponentCount(); ++i)
    owned.push_back(page->Components(i)->Name());
  EXPECT_EQ((std::vector<std::wstring>{L"LB1", L"PathEdit", L"CB1", L"CB4", L"LB2", L"CB3", L"CB3Hint", L"CB2"}), owned);

  struct TRow {
    const wchar_t* Name;
    TControl* Field;  // null for the labels, which are no fields
    RECT Bounds;
    const wchar_t* Caption;
  };
  // For rows with a Field only the left and top are compared; their right and bottom just complete
  // the RECT. The label rows, whose Field is null, are compared in full.
  for (const TRow& row : {TRow{L"LB1", nullptr, {40, 30, 580, 50}, L"Folder"},
                          TRow{L"CB1", page->UpdateBox(), {60, 100, 600, 117}, L"Update it"},
                          TRow{L"CB4", page->BackupBox(), {60, 120, 600, 137}, L"Back it up first"},
                          TRow{L"LB2", nullptr, {40, 150, 580, 170}, L"Kind"},
                          TRow{L"CB3", page->PortableRadio(), {60, 190, 600, 206}, L"Portable"},
                          TRow{L"CB3Hint", nullptr, {79, 212, 579, 260}, L"Carry Zorb along."},
                          TRow{L"CB2", page->NormalRadio(), {60, 248, 600, 264}, L"Normal"}}) {
    SCOPED_TRACE(Narrow(row.Name));
    auto* control = kpDynamicCast<TControl>(page->FindComponent(row.Name));
    ASSERT_NE(nullptr, control);
    // Being owned by the page does not make a control visible on it; the parent is what places it
    // there, so it is checked separately.
    EXPECT_EQ(page, control->Parent());
    if (row.Field != nullptr) {
      // The boxes size themselves to their captions.
      EXPECT_EQ(row.Field, control);
      EXPECT_EQ(row.Bounds.left, control->Left());
      EXPECT_EQ(row.Bounds.top, control->Top());
    } else {
      EXPECT_EQ(row.Bounds, BoundsOf(control));
    }
    EXPECT_EQ(row.Caption, control->Text());
  }
  for (const wchar_t* name : {L"LB1", L"LB2"})
    EXPECT_EQ(L"Segoe UI", static_cast<TKelpLabel*>(page->FindComponent(name))->Font()->Name()) << Narrow(name);
  auto* hint = static_cast<TKelpLabel*>(page->FindComponent(L"CB3Hint"));
  EXPECT_FALSE(hint->Enabled());
  EXPECT_TRUE(hint->Style()->WordWrap());

  // The edit shows the destination and has one button, Browse, 100 wide.
  TKelpEdit* edit = page->PathEdit();
  ASSERT_NE(nullptr, edit);
  EXPECT_EQ(L"PathEdit", edit->Name());
  EXPECT_EQ(60, edit->Left());
  EXPECT_EQ(70, edit->Top());
  // From 60 the edit reaches 600, and the 100 pixels of the Browse button lie within that width,
  // since the button belongs to the edit.
  EXPECT_EQ(540, edit->Width());
  ASSERT_EQ(1, edit->Buttons()->Count());
  EXPECT_EQ(L"Look...", edit->Buttons()->Items(0)->Caption());
  EXPECT_EQ(100, edit->Buttons()->Items(0)->Width());
  EXPECT_EQ(setup.DestPath(), edit->Text());

  // Nothing at the fresh destination: no update to offer, normal mode, no warning, Next on.
  EXPECT_FALSE(page->UpdateBox()->Visible());
  EXPECT_FALSE(page->BackupBox()->Visible());
  EXPECT_TRUE(page->NormalRadio()->Checked());
  EXPECT_TRUE(page->NormalRadio()->Enabled());
  EXPECT_FALSE(page->PortableRadio()->Checked());
  EXPECT_TRUE(page->PortableRadio()->Enabled());
  EXPECT_TRUE(WarningTexts(*page).empty());
  EXPECT_TRUE(page->CanGoNext());
}

// The edit hands every text to the context as it is typed, and only the context normalizes it:
// the edit keeps exactly what was typed, with the caret at its end.
TEST_F(SetupProductZorbPages, TypingAPathAppliesEachTextInTurnAndKeepsTheEditAsTyped) {
  // A second page follows in the wizard so that Next has somewhere to lead, and its state can
  // reflect whether this page lets the user go on.
  TSetup& setup = MakeSetup();
  TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType(), TPageC::StaticClassType()});
  auto* page = PageOf<TSetupPageSetup>(form, 0);
  TKelpEdit* edit = page->PathEdit();
  ASSERT_TRUE(form.bNext()->Enabled());

  // Everything deleted: no destination, and Next is off.
  edit->SetText(L"");
  EXPECT_EQ(L"", setup.DestPath());
  EXPECT_FALSE(page->CanGoNext());
  EXPECT_FALSE(form.bNext()->Enabled());

  // "C" is relative and "C:" names the drive's current folder: both resolve in the current one.
  TCurrentFolderScope current(FDest.Path());
  // The listener joins after the text was emptied, so the list below starts with the first typed
  // key.
  TTestListener listener;
  TListenerScope listening(listener);
  std::vector<std::pair<std::wstring, std::wstring>> applied;  // the destination, the edit's text
  // Destination and edit text are taken together at the moment of the notification. Looking only
  // at the end would miss a page that rewrites the edit in between and is corrected by the next
  // key.
  listener.OnNotify = [&](int32_t event, intptr_t) {
    if (event == SETUP_NOTIFY_STATE_CHANGED)
      applied.emplace_back(setup.DestPath(), edit->Text());
  };
  for (wchar_t c : std::wstring(L"C:\\A"))
    PostMessageW(edit->Handle(), WM_CHAR, c, 0);
  // The keys wait in the queue until this call, which delivers them one by one through the edit's
  // own input handling, as real typing would.
  PumpPendingMessages();

  // With the current folder F on drive C, "C" becomes F\C\, "C:" becomes F itself, "C:\" is the
  // root and "C:\A" gains its closing delimiter. The second row holds only if the temporary folder
  // lies on drive C. The edit's column shows that no closing delimiter is written back into it.
  const std::vector<std::pair<std::wstring, std::wstring>> expected{
      {FDest.Path() + L"C\\", L"C"}, {FDest.Path(), L"C:"}, {L"C:\\", L"C:\\"}, {L"C:\\A\\", L"C:\\A"}};
  EXPECT_EQ(expected, applied);
  EXPECT_EQ(L"C:\\A", edit->Text());
  // Four characters were typed, so position 4 is behind the last one, and nothing is selected that
  // the next key would replace.
  EXPECT_EQ(4, edit->SelStart());
  EXPECT_EQ(0, edit->SelLength());
  EXPECT_EQ(L"C:\\A\\", setup.DestPath());
  // The flag has to be down again once the typed change is through, because the next step expects
  // the edit to follow the context once more.
  EXPECT_FALSE(page->UpdatingFromEdit());
  EXPECT_TRUE(form.bNext()->Enabled());

  // A change from elsewhere shows the context's form of the destination.
  page->SetPath(L"C:\\B");
  EXPECT_EQ(L"C:\\B\\", edit->Text());
}

// The page asks of the folder what the run will ask of it: one it would refuse is refused here,
// with the reason in the page's words, and Next stays off until the folder is one it takes.
TEST_F(SetupProductZorbPages, TheSetupPageRefusesAFolderTheRunWouldRefuseAndSaysWhy) {
  TSetup& setup = MakeSetup();
  TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType(), TPageC::StaticClassType()});
  auto* page = PageOf<TSetupPageSetup>(form, 0);
  TKelpEdit* edit = page->PathEdit();
  std::wstring missing;
  // Searches from Z down to D for a letter without a drive. If all of them are taken, the text
  // stays empty and the row about a missing drive is left out instead of failing.
  for (wchar_t letter = L'Z'; letter >= L'D' && missing.empty(); --letter)
    if (GetDriveTypeW((std::wstring{letter, L':'} + L"\\").c_str()) == DRIVE_NO_ROOT_DIR)
      missing = std::wstring{letter, L':'};
  struct TRow {
    std::wstring Text;
    TSetupDestProblem Problem;
    std::wstring Warning;
  };
  // The first text has neither drive nor leading delimiter, and the second has a delimiter but no
  // drive; both count as relative. The third has a semicolon in the middle of a folder's name, and
  // the fourth is a bare drive root.
  std::vector<TRow> rows{
      {L"Programs\\Zorb", TSetupDestProblem::Relative, L"Type a full path."},
      {L"\\Zorb", TSetupDestProblem::Relative, L"Type a full path."},
      {L"C:\\Zo;rb\\App", TSetupDestProblem::BadName, L"No folder has such a name."},
      {L"C:\\", TSetupDestProblem::Reserved, L"That folder is not for Zorb."},
  };
  if (!missing.empty())
    rows.push_back({missing + L"\\Apps\\Zorb", TSetupDestProblem::NoSuchDrive, L"There is no drive " + missing + L"."});
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    edit->SetText(row.Text);
    EXPECT_EQ(row.Text, edit->Text()) << "the edit keeps what was typed";
    // The enumeration is compared as int so that a failure prints readable numbers.
    EXPECT_EQ(int(row.Problem), int(page->DestProblem()));
    // This has to be an ASSERT, because the next line takes the first warning and there must be
    // one. The exact list also shows that the previous row's warning was replaced, not added to.
    ASSERT_EQ(std::vector<std::wstring>{row.Warning}, WarningTexts(*page));
    EXPECT_EQ(vliError, page->Warnings().GetItem(0)->Icon());
    EXPECT_FALSE(page->CanGoNext());
    EXPECT_FALSE(form.bNext()->Enabled());
  }
  // The full path of the folder a relative text named is judged as typed, though the context
  // has that folder already.
  TCurrentFolderScope current(FDest.Path());
  edit->SetText(L"Zorb");
  // This pins the starting point of the next step: the destination already equals the full path
  // about to be typed, so the context has nothing to change and the page must judge the new text
  // by itself.
  ASSERT_EQ(FDest.Path() + L"Zorb\\", setup.DestPath());
  EXPECT_FALSE(form.bNext()->Enabled());
  edit->SetText(FDest.Path() + L"Zorb\\");
  EXPECT_TRUE(WarningTexts(*page).empty());
  EXPECT_TRUE(page->CanGoNext());
  EXPECT_TRUE(form.bNext()->Enabled());
  // Going on for real shows that the page lets the wizard leave, and not just that the button
  // looks enabled.
  form.bNextClick(nullptr);
  EXPECT_EQ(form.Pages().GetItem(1), form.ActivePage());
}

// Each typed change reads the installation at the folder typed: the edit takes no more than the
// longest folder a new installation accepts, so a paste of any size costs nothing and every key
// costs what such a folder costs. A longer destination that the program chose shows whole.
TEST_F(SetupProductZorbPages, ThePathEditTakesTheLongestFolderThatAnInstallationAccepts) {
  TSetup& setup = MakeSetup();
  TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType(), TPageC::StaticClassType()});
  auto* page = PageOf<TSetupPageSetup>(form, 0);
  TKelpEdit* edit = page->PathEdit();
  EXPECT_EQ(SetupMaxDestPathLength, edit->MaxLength());
  const std::wstring before = setup.DestPath();
  TTestListener listener;
  TListenerScope listening(listener);
  int changes = 0;
  // The comparison yields 1 for a state change and 0 for other events, so the sum counts the
  // changes.
  listener.OnNotify = [&](int32_t event, intptr_t) { changes += event == SETUP_NOTIFY_STATE_CHANGED; };

  // A paste of 10 MB is refused whole, at once.
  edit->SetSelection(0, static_cast<int>(edit->Text().size()), true);
  // The clock starts before the text is built, so the limit of a second covers that too. The
  // unsigned difference stays right even if the tick counter wraps in between.
  const DWORD start = GetTickCount();
  // With two-byte characters this is 10,485,760 / 2 = 5,242,880 of them. The whole old text is
  // selected, so a paste that was cut to the limit instead of refused would have replaced it.
  edit->SetSelText(std::wstring(10 * 1024 * 1024 / sizeof(wchar_t), L'x'));
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(before, edit->Text());
  EXPECT_EQ(before, setup.DestPath());
  EXPECT_EQ(0, changes);
  // Typing stops at the limit.
  edit->SetText(L"C:\\");
  // The caret goes behind the three characters of "C:\", so that the typed ones are appended.
  edit->SetSelection(3, 0, true);
  // Posts as many keys as the limit allows in total, although three places are taken; the last
  // three keys must therefore have no effect.
  for (int i = 0; i < SetupMaxDestPathLength; ++i)
    PostMessageW(edit->Handle(), WM_CHAR, L'y', 0);
  PumpPendingMessages();
  // Three characters of "C:\" and the limit less three of "y" fill the edit exactly. The
  // destination is one longer, since the context adds the closing delimiter that the limit on
  // typing does not count.
  EXPECT_EQ(L"C:\\" + std::wstring(size_t(SetupMaxDestPathLength - 3), L'y'), edit->Text());
  EXPECT_EQ(edit->Text() + L"\\", setup.DestPath());

  // A longer destination the program chose is shown whole, and the limit comes back with a
  // shorter one.
  const std::wstring chosen = L"C:\\" + std::wstring(300, L'z') + L"\\";
  // The text has 3 + 300 + 1 = 304 characters. It comes through SetPath and not from the keyboard,
  // so the limit on typing must not cut it.
  page->SetPath(chosen);
  EXPECT_EQ(chosen, edit->Text());
  EXPECT_EQ(chosen, setup.DestPath());
  page->SetPath(L"C:\\B");
  EXPECT_EQ(L"C:\\B\\", edit->Text());
  EXPECT_EQ(SetupMaxDestPathLength, edit->MaxLength());
}

TEST_F(SetupProductZorbPages, BrowsingChoosesTheProductsFolderInsideTheChosenOne) {
  struct TRow {
    const char* Choice;
    bool Confirm;
    std::wstring Chosen;
    std::wstring Expected;  // empty: the destination before
  };
  // The product's folder name is added unless the chosen folder already bears it: "C:\Apps" gives
  // "C:\Apps\Zorb\", while "C:\Apps\zorb" is taken as it is. That comparison ignores letter case
  // and keeps the letters chosen. A closing delimiter on the choice makes no difference.
  const TRow rows[] = {
      {"a folder of another name", true, L"C:\\Apps", L"C:\\Apps\\Zorb\\"},
      {"the same with its delimiter", true, L"C:\\Apps\\", L"C:\\Apps\\Zorb\\"},
      {"a folder named after the product, in other letters", true, L"C:\\Apps\\zorb", L"C:\\Apps\\zorb\\"},
      {"a drive", true, L"D:\\", L"D:\\Zorb\\"},
      {"Cancel", false, L"C:\\Apps", L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Choice);
    // Each row gets a new context, so the destination starts from FDest again and the previous
    // row's choice cannot pass for this one's.
    TSetup& setup = MakeSetup();
    TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType()});
    auto* page = PageOf<TSetupPageSetup>(form, 0);
    TFolderBrowserScope browser(row.Confirm, row.Chosen);
    page->PathEdit()->Buttons()->Items(0)->View()->Click();
    EXPECT_EQ(1, TFolderBrowserAnswer::Calls);
    EXPECT_EQ(FDest.Path(), TFolderBrowserAnswer::OpenedAt);
    EXPECT_EQ(page->Handle(), TFolderBrowserAnswer::Owner);
    EXPECT_EQ(L"", TFolderBrowserAnswer::Caption) << "the browser's own caption";
    // A cancelled dialog must leave both destination and edit where they were, which is FDest
    // here.
    const std::wstring expected = row.Expected.empty() ? FDest.Path() : row.Expected;
    EXPECT_EQ(expected, setup.DestPath());
    EXPECT_EQ(expected, page->PathEdit()->Text());
  }
}

TEST_F(SetupProductZorbPages, AnUpdatableInstallationIsOfferedForUpdateWithItsMode) {
  struct TRow {
    const char* Situation;
    int UserMode;  // of the installation; negative: none written (an ordinary one)
    bool NoBackup;
    bool Portable;
  };
  const TRow rows[] = {
      {"an ordinary installation", -1, false, false},
      {"the same without a backup", -1, true, false},
      {"a portable installation", 0, false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    TTempDir dest;
    // The installation has to be in place before the destination is set, because setting the
    // destination is what makes the context look at the folder and offer the update.
    WriteZorbIni(dest, 5400, row.UserMode);
    TSetup& setup = MakeSetup();
    setup.SetDestPath(dest.Path());
    // The option is set once the destination is known and before the wizard opens, so the page
    // shows it from the start.
    setup.SetOption(soNoBackup, row.NoBackup);
    // The rows are about an update; without this option the checks below would fail for a reason
    // of their own, so the case stops here.
    ASSERT_TRUE(setup.HasOption(soUpdate));
    TWizardForm& form = OpenWizard(
        {TSetupPageSetup::StaticClassType(), TSetupPageIntegration::StaticClassType(), TPageC::StaticClassType()});
    auto* page = PageOf<TSetupPageSetup>(form, 0);
    EXPECT_TRUE(page->UpdateBox()->Visible());
    EXPECT_TRUE(page->UpdateBox()->Checked());
    EXPECT_TRUE(page->BackupBox()->Visible());
    // The option says no backup and the box says backup, so the box is checked exactly when the
    // option is off.
    EXPECT_EQ(!row.NoBackup, page->BackupBox()->Checked());
    // An update takes over the mode of the installation it finds. The radio buttons show that mode
    // but cannot be changed until the update is declined.
    EXPECT_FALSE(page->PortableRadio()->Enabled());
    EXPECT_FALSE(page->NormalRadio()->Enabled());
    EXPECT_EQ(row.Portable, page->PortableRadio()->Checked());
    EXPECT_EQ(!row.Portable, page->NormalRadio()->Checked());

    // One warning: bold, with the warning icon, at the bottom of the page's inner area.
    ASSERT_EQ(std::vector<std::wstring>{L"Zorb is here and will be updated."}, WarningTexts(*page));
    TKelpValidationLabel* warning = page->Warnings().GetItem(0);
    EXPECT_EQ(page, warning->Parent());
    EXPECT_EQ(page, warning->Owner());
    EXPECT_EQ(vliWarning, warning->Icon());
    EXPECT_EQ(fsBold, warning->Font()->Style() & fsBold);
    EXPECT_TRUE(warning->AutoSize());
    EXPECT_EQ(alBottom, warning->Align());
    EXPECT_TRUE(warning->Visible());
    // The page's inset of 40 and the label's margin of 3 put the left edge at 43. The right edge
    // lies as far from the client area's end, and the bottom edge 20 + 3 = 23 above it.
    EXPECT_EQ(40 + 3, warning->Left());
    EXPECT_EQ(page->ClientWidth() - 40 - 3, warning->Left() + warning->Width());
    EXPECT_EQ(page->ClientHeight() - 20 - 3, warning->Top() + warning->Height());
    // One picture is enough, so only the first row, an ordinary installation with a backup, writes
    // it.
    if (row.UserMode < 0 && !row.NoBackup) {
      auto dib = PaintControl(page);
      WriteSamplePicture(*dib, L"SetupProductZorbPages.SetupUpdate.png");
    }

    // An update gets no shell integration.
    form.bNextClick(nullptr);
    // Next lands on index 2: the integration page at index 1 is passed over because it is not
    // available during an update.
    EXPECT_EQ(form.Pages().GetItem(2), form.ActivePage());
    form.bBackClick(nullptr);
    ASSERT_EQ(page, form.ActivePage());

    // The backup box sets soNoBackup.
    page->BackupBox()->Click();
    // The click turned the box over, so the option now has the opposite of the row's value: false
    // became true in the first row and true became false in the second.
    EXPECT_EQ(!row.NoBackup, setup.HasOption(soNoBackup));
    EXPECT_TRUE(setup.HasOption(soUpdate));

    // No update: the box stays offered, the backup goes, the installation there is another one.
    page->UpdateBox()->Click();
    EXPECT_FALSE(setup.HasOption(soUpdate));
    EXPECT_TRUE(page->UpdateBox()->Visible());
    EXPECT_FALSE(page->UpdateBox()->Checked());
    EXPECT_FALSE(page->BackupBox()->Visible());
    EXPECT_TRUE(page->PortableRadio()->Enabled());
    EXPECT_TRUE(page->NormalRadio()->Enabled());
    // The new warning takes the place of the old one, so the list again has exactly one entry.
    EXPECT_EQ(std::vector<std::wstring>{L"Another Zorb exists."}, WarningTexts(*page));
    // Declining the update does not change the mode taken from the installation: the portable row
    // stays portable and its integration page remains unavailable.
    EXPECT_EQ(!row.Portable, form.Pages().GetItem(1)->IsAvailable()) << "integration for a normal installation";

    // And back to the update.
    page->UpdateBox()->Click();
    // Checking the box again must restore the option and the first warning, so declining is not
    // final.
    EXPECT_TRUE(setup.HasOption(soUpdate));
    EXPECT_EQ(std::vector<std::wstring>{L"Zorb is here and will be updated."}, WarningTexts(*page));
  }
}

TEST_F(SetupProductZorbPages, AnInstallationThatCannotBeUpdatedIsOnlyWarnedAbout) {
  struct TRow {
    const char* Situation;
    int Version;  // 0: nothing there
    std::vector<std::wstring> Warnings;
  };
  // The two refused versions lie on either side of 5400, which the update case accepts: 2999 is
  // below the range and 6100 above it. Both get the same warning, while an empty folder gets none.
  const TRow rows[] = {
      {"nothing there", 0, {}},
      {"too old", 2999, {L"Another Zorb exists."}},
      {"too new", 6100, {L"Another Zorb exists."}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    TTempDir dest;
    if (row.Version != 0)
      WriteZorbIni(dest, row.Version);
    TSetup& setup = MakeSetup();
    setup.SetDestPath(dest.Path());
    TWizardForm& form = OpenWizard({TSetupPageSetup::StaticClassType()});
    auto* page = PageOf<TSetupPageSetup>(form, 0);
    // Where no update is possible the boxes are hidden, not merely disabled. After a declined
    // update, by contrast, the update box stays visible so that the user can return to it.
    EXPECT_FALSE(page->UpdateBox()->Visible());
    EXPECT_FALSE(page->BackupBox()->Visible());
    EXPECT_TRUE(page->NormalRadio()->Enabled());
    EXPECT_EQ(row.Warnings, WarningTexts(*page));
  }
}

TEST_F(SetupProductZorbPages, TheModeMovesTheDestinationBetweenProgramFilesAndThePortableDefault) {
  TSetup& setup = MakeSetup();
  TSetupProductInfo& product = setup.ProductInfo();
  // The folder lies inside Program Files but is not the default path, so the later checks can tell
  // a return to the default from a return to this folder.
  const std::wstring inProgramFiles = setup.Resources().ProgramFilesDir() + L"Zorb Test\\";
  setup.SetDestPath(inProgramFiles);
  // Portable is asked for although the destination is inside Program Files. The page must still
  // open in normal mode, which the first checks establish.
  setup.SetOption(soPortable, true);
  TWizardForm& form = OpenWizard(
      {TSetupPageSetup::StaticClassType(), TSetupPageIntegration::StaticClassType(), TPageC::StaticClassType()});
  auto* page = PageOf<TSetupPageSetup>(form, 0);
  EXPECT_TRUE(page->NormalRadio()->Checked()) << "inside Program Files the mode is always normal";
  EXPECT_FALSE(page->PortableRadio()->Checked());

  page->PortableRadio()->Click();
  // Portable mode does not go with Program Files, so the click moves the destination too; the edit
  // has to follow, because this change did not come from typing.
  EXPECT_EQ(product.GetPortablePath(), setup.DestPath());
  EXPECT_EQ(product.GetPortablePath(), page->PathEdit()->Text());
  EXPECT_TRUE(setup.HasOption(soPortable));
  EXPECT_TRUE(page->PortableRadio()->Checked());
  EXPECT_FALSE(page->NormalRadio()->Checked());
  EXPECT_FALSE(form.Pages().GetItem(1)->IsAvailable()) << "no integration for a portable installation";

  page->NormalRadio()->Click();
  // Going back leads to the product's default path and not to the "Zorb Test" folder of the start:
  // the earlier destination is not remembered.
  EXPECT_EQ(product.GetDefaultPath(), setup.DestPath());
  EXPECT_FALSE(setup.HasOption(soPortable));
  EXPECT_TRUE(page->NormalRadio()->Checked());
  EXPECT_TRUE(form.Pages().GetItem(1)->IsAvailable());

  // Elsewhere the mode leaves the destination alone.
  page->SetPath(FDest.Path());
  // From here on the destination is a temporary folder outside Program Files that fits both modes,
  // so the clicks change the option alone.
  page->PortableRadio()->Click();
  EXPECT_EQ(FDest.Path(), setup.DestPath());
  EXPECT_TRUE(setup.HasOption(soPortable));
  page->NormalRadio()->Click();
  EXPECT_EQ(FDest.Path(), setup.DestPath());
  EXPECT_FALSE(setup.HasOption(soPortable));
}

// ---- The add-on offer ----------------------------------------------------------------------------

TEST_F(SetupProductZorbPages, TheOfferIsListedOnlyForAnInteractiveRunInRussian) {
  // The product lists its offer through this registered class; without it the rows that expect no
  // offer would pass for the wrong reason.
  ASSERT_EQ(TSetupPageAddons::StaticClassType(), TProductInfoZorb::PageClasses.Addons);
  const std::wstring dest = L"/AUTO=" + kpExcludeTrailingPathDelimiter(FDest.Path());
  struct TRow {
    const char* Situation;
    LANGID UILanguage;
    std::wstring CommandLine;
    bool Offered;
  };
  const TRow rows[] = {
      {"Russian", 1049, L"", true},
      {"English", 1033, L"", false},
      {"Russian, automatic", 1049, dest, false},
      {"Russian, automatic and silent", 1049, dest + L" /SILENT", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    // The interface language has to be in place before the context is made and its languages are
    // initialized, because the language is chosen from it.
    TUILanguageScope ui(row.UILanguage);
    // This context uses the real product class and not the wizard's test product, so the page list
    // under test is the product's own. It ends with the row, which frees the product state for the
    // next one.
    TTestSetup setup(row.CommandLine, TProductInfoZorb::StaticClassType(), PagesFiles());
    setup->Resources().InitializeLanguages();
    // The page's own rule and the product's list are checked side by side, so that a product that
    // ignores the rule is noticed.
    EXPECT_EQ(row.Offered, TSetupPageAddons::IsOfferAllowed());
    EXPECT_EQ(row.Offered, Contains(ProductPages(*setup), L"TSetupPageAddons"));
  }
  // The wizard of the Russian run shows the offer right before the integration page.
  TUILanguageScope ui(1049);
  TTestSetup setup(L"", TProductInfoZorb::StaticClassType(), PagesFiles());
  setup->Resources().InitializeLanguages();
  setup->SetDestPath(FDest.Path());
  // The form is declared after the context and so is destroyed before it, the same order that the
  // fixture keeps for its own members.
  TOwned<TWizardForm> form(New<TWizardForm>());
  const std::vector<std::wstring> pages = WizardPages(*form);
  const auto offer = std::find(pages.begin(), pages.end(), L"PageAddons");
  // Both ASSERTs guard the dereference at the end: the offer must be found, and another page must
  // follow it.
  ASSERT_NE(pages.end(), offer);
  ASSERT_NE(pages.end(), offer + 1);
  EXPECT_EQ(L"PageIntegration", *(offer + 1));
}

TEST_F(SetupProductZorbPages, TheOfferPageHasItsControlsAndComposesItsTexts) {
  MakeSetup();
  // A bare list creates the page without a wizard window, which is enough for checks of names,
  // places and texts.
  TSetupPageList list;
  auto* page = static_cast<TSetupPageAddons*>(list.Add(TSetupPageAddons::StaticClassType()));
  EXPECT_EQ(L"PageAddons", page->Name());
  EXPECT_EQ(L"An extra", page->Title());
  EXPECT_EQ(L"Goes well with Zorb", page->Description());
  EXPECT_EQ(L"offer.png", page->Offer().GetValue(L"I0"));
  EXPECT_EQ(kOfferSize, page->OfferImage().GetWidth());

  auto* header = kpDynamicCast<TKelpLabel>(page->FindComponent(L"L0"));
  ASSERT_NE(nullptr, header);
  EXPECT_EQ((RECT{40, 30, 340, 70}), BoundsOf(header));
  EXPECT_TRUE(header->Style()->WordWrap());
  EXPECT_EQ(L"Segoe UI", header->Font()->Name());
  EXPECT_EQ(L"Pictures, too", header->Caption());
  struct TBox {
    TKelpCheckBox* Box;
    const wchar_t* Name;
    int Top;
    const wchar_t* Caption;
  };
  // The boxes stand 20 pixels apart in one column. Each is reached through the page's accessor and
  // compared by name, so an accessor that returns the wrong box is noticed.
  for (const TBox& row : {TBox{page->ViewerBox(), L"CB1", 100, L"The viewer"},
                          TBox{page->ExtensionsBox(), L"CB2", 120, L"Its extensions"},
                          TBox{page->ShortcutsBox(), L"CB3", 140, L"Its shortcuts"}}) {
    SCOPED_TRACE(Narrow(row.Name));
    ASSERT_NE(nullptr, row.Box);
    EXPECT_EQ(row.Name, row.Box->Name());
    EXPECT_EQ(page, row.Box->Parent());
    EXPECT_EQ(60, row.Box->Left());
    EXPECT_EQ(row.Top, row.Box->Top());
    EXPECT_EQ(row.Caption, row.Box->Caption());
  }
  for (TKelpFormattedLabel* text : {page->OfferText1(), page->OfferText2()}) {
    ASSERT_NE(nullptr, text);
    // These two labels have no component name, so FindComponent cannot find them and the page's
    // accessors are the way to reach them.
    EXPECT_EQ(L"", text->Name());
    EXPECT_TRUE(text->Style()->WordWrap());
  }
  EXPECT_EQ((RECT{40, 280, 540, 300}), BoundsOf(page->OfferText1()));
  EXPECT_EQ((RECT{40, 310, 590, 360}), BoundsOf(page->OfferText2()));
  // The offer's values go in literally; the language's variables are expanded.
  EXPECT_EQ(L"[b]Tide 100% Viewer[/b] shows pictures.", page->OfferText1()->Caption());
  // L1 and L2 of addons.ini fill the two placeholders in this order, the license first and the
  // privacy page second, and $NAME becomes "Zorb".
  EXPECT_EQ(L"See its [url=https://tide.example/license]license[/url] and "
            L"[url=https://tide.example/privacy]privacy[/url]; Zorb works without it.",
            page->OfferText2()->Caption());
}

TEST_F(SetupProductZorbPages, AnOfferThatCannotBeShownMakesNoPage) {
  struct TRow {
    const char* Why;
    TTestFiles Files;
    std::wstring Message;  // empty: the formatter's error
  };
  // The first two rows leave a file out of the package and expect an error that names it. The
  // third gives L1 two placeholders while the offer has one value for it, its name, so formatting
  // fails.
  const TRow rows[] = {
      {"no addons.ini", PagesFiles({}, L"addons.ini"), L"Cannot locate \"addons.ini\" file in setup archive"},
      {"no picture", PagesFiles({}, L"offer.png"), L"Cannot locate \"offer.png\" file in setup archive"},
      {"a text with more placeholders than values",
       PagesFiles({{L"english.lng", PagesLanguage("%s and %s")}}), L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    MakeSetup(L"", row.Files);
    TSetupPageList list;
    if (row.Message.empty()) {
      EXPECT_THROW(list.Add(TSetupPageAddons::StaticClassType()), EConvertError);
    } else {
      EXPECT_THROW_MSG(list.Add(TSetupPageAddons::StaticClassType()), EInstallerInstallError, row.Message);
    }
    // A page whose construction fails must not stay in the list, where the wizard would later try
    // to show it.
    EXPECT_EQ(0, list.Count());
  }
}

TEST_F(SetupProductZorbPages, ReachingTheOfferWritesItsChoicesAndKeepsThoseMadeBefore) {
  struct TRow {
    const char* Situation;
    std::vector<std::pair<std::wstring, std::wstring>> Before;
    const wchar_t* Viewer;
    const wchar_t* Extensions;
    const wchar_t* Shortcuts;
  };
  // A key without a value counts as "1", so in the second row the viewer is on although it is
  // missing, while the two stored zeros survive.
  const TRow rows[] = {
      {"nothing chosen yet", {}, L"1", L"1", L"1"},
      {"choices made before", {{L"AddonsExtensions", L"0"}, {L"AddonsShortcuts", L"0"}}, L"1", L"0", L"0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    MakeSetup();
    for (const auto& [key, value] : row.Before)
      ::Setup->Settings().WriteString(L"Common", key, value);
    // Another page comes first so that opening the wizard does not show the offer yet, and the
    // moment of writing can be observed.
    TWizardForm& form = OpenWizard({TPageA::StaticClassType(), TSetupPageAddons::StaticClassType()});
    EXPECT_EQ(L"<absent>", Read(L"Common", L"AddonsViewer")) << "nothing before the page shows";
    form.bNextClick(nullptr);
    auto* page = PageOf<TSetupPageAddons>(form, 1);
    ASSERT_EQ(page, form.ActivePage());
    // Showing the page stores all three choices, also the ones the user has not touched, so the
    // run finds them even if nothing is clicked.
    EXPECT_EQ(row.Viewer, Read(L"Common", L"AddonsViewer"));
    EXPECT_EQ(row.Extensions, Read(L"Common", L"AddonsExtensions"));
    EXPECT_EQ(row.Shortcuts, Read(L"Common", L"AddonsShortcuts"));
    EXPECT_EQ(std::wstring(row.Viewer) == L"1", page->ViewerBox()->Checked());
    EXPECT_EQ(std::wstring(row.Extensions) == L"1", page->ExtensionsBox()->Checked());
    EXPECT_EQ(std::wstring(row.Shortcuts) == L"1", page->ShortcutsBox()->Checked());
  }
  // A click writes the changed choice at once.
  auto* page = PageOf<TSetupPageAddons>(*FForm, 1);
  // This goes on with the form of the last row, where the viewer was on and the extensions off.
  // The click therefore turns the viewer to "0" and must leave the other at "0".
  page->ViewerBox()->Click();
  EXPECT_EQ(L"0", Read(L"Common", L"AddonsViewer"));
  EXPECT_EQ(L"0", Read(L"Common", L"AddonsExtensions"));
}

TEST_F(SetupProductZorbPages, TheOfferPictureLiesAtThePagesTopRight) {
  MakeSetup();
  TWizardForm& form = OpenWizard({TSetupPageAddons::StaticClassType()});
  auto* page = PageOf<TSetupPageAddons>(form, 0);
  ASSERT_EQ(page, form.ActivePage());
  const int width = page->ClientWidth();
  const RECT image = page->OfferImageRect();
  // With a client width W the picture spans W - 106 to W - 10: a gap of 10 and a side of 96, flush
  // with the top edge.
  EXPECT_EQ((RECT{width - 10 - kOfferSize, 0, width - 10, kOfferSize}), image);

  auto dib = PaintControl(page);
  WriteSamplePicture(*dib, L"SetupProductZorbPages.Addons.png");
  const uint32_t offer = kOfferColor;
  // The page's colour is converted to the bitmap's form before it is compared with pixels; the
  // offer's colour is already given in that form.
  const uint32_t content = DibColor(WizardColorContent);
  struct TProbe {
    const char* Where;
    int X, Y;
    uint32_t Expected;
  };
  // The probes sit on both sides of the edges, so a shift by one pixel shows. Right and bottom are
  // exclusive: the last picture pixels are at right - 1 and bottom - 1, and the row at bottom
  // already shows the page.
  for (const TProbe& probe : {TProbe{"top left", image.left, 0, offer},
                              TProbe{"top right", image.right - 1, 0, offer},
                              TProbe{"bottom left", image.left, image.bottom - 1, offer},
                              TProbe{"bottom right", image.right - 1, image.bottom - 1, offer},
                              TProbe{"left of it", image.left - 1, kOfferSize / 2, content},
                              TProbe{"in the gap to the edge", width - 5, kOfferSize / 2, content},
                              TProbe{"below it", image.left + kOfferSize / 2, image.bottom, content}}) {
    SCOPED_TRACE(probe.Where);
    EXPECT_EQ(probe.Expected, dib->Pixel(probe.X, probe.Y));
  }

  // At 144 DPI the picture and its gap grow with the page.
  page->ScaleForPPI(144);
  const int scaledWidth = page->ClientWidth();
  // The factor is 144 / 96 = 1.5, so the gap of 10 becomes 15 and the side of 96 becomes 144. The
  // width is read again because the page itself has grown.
  EXPECT_EQ((RECT{scaledWidth - 15 - 144, 0, scaledWidth - 15, 144}), page->OfferImageRect());
}

// ---- Shell integration ---------------------------------------------------------------------------

TEST_F(SetupProductZorbPages, TheIntegrationPageHasItsBoxesHeadersAndDisabledHint) {
  MakeSetup();
  TSetupPageList list;
  auto* page = static_cast<TSetupPageIntegration*>(list.Add(TSetupPageIntegration::StaticClassType()));
  EXPECT_EQ(L"Fitting in", page->Title());
  struct TBox {
    TKelpCheckBox* Box;
    const wchar_t* Name;
    int Top;
    const wchar_t* Caption;
  };
  // The rows follow the positions on the page, where CB4 stands above CB3; the numbers in the
  // names do not give the order.
  for (const TBox& row : {TBox{page->DesktopBox(), L"CB1", 70, L"Desktop"},
                          TBox{page->StartMenuBox(), L"CB2", 90, L"Start menu"},
                          TBox{page->IntegrateBox(), L"CB4", 160, L"Be a player of Windows"},
                          TBox{page->AssociateBox(), L"CB3", 230, L"Open audio files"},
                          TBox{page->ContextMenuBox(), L"CB5", 250, L"Context menu"}}) {
    SCOPED_TRACE(Narrow(row.Name));
    ASSERT_NE(nullptr, row.Box);
    EXPECT_EQ(row.Name, row.Box->Name());
    EXPECT_EQ(60, row.Box->Left());
    EXPECT_EQ(row.Top, row.Box->Top());
    EXPECT_EQ(row.Caption, row.Box->Caption());
  }
  for (const auto& [name, top] : {std::pair{L"LB1", 30}, std::pair{L"LB2", 120}}) {
    auto* header = kpDynamicCast<TKelpLabel>(page->FindComponent(name));
    ASSERT_NE(nullptr, header);
    // Both headers are 540 wide and 20 high, so the top alone tells them apart.
    EXPECT_EQ((RECT{40, top, 580, top + 20}), BoundsOf(header));
    EXPECT_EQ(L"Segoe UI", header->Font()->Name());
  }
  auto* hint = kpDynamicCast<TKelpLabel>(page->FindComponent(L"CB4Hint"));
  ASSERT_NE(nullptr, hint);
  EXPECT_EQ((RECT{79, 180, 619, 228}), BoundsOf(hint));
  EXPECT_FALSE(hint->Enabled());
  EXPECT_TRUE(hint->Style()->WordWrap());
  EXPECT_EQ(L"Windows offers Zorb for music.", hint->Caption());
}

TEST_F(SetupProductZorbPages, TheIntegrationBoxesReadTheirKeysAndWriteNothingUntilAClick) {
  struct TRow {
    const char* Situation;
    bool Portable;
    std::vector<std::pair<std::wstring, std::wstring>> Before;
    std::vector<bool> Checked;  // desktop, start menu, associate, integrate, context menu
  };
  // The mode decides the boxes without a stored key: checked for a normal installation, unchecked
  // for a portable one. A stored key wins in both directions, as the zeros of the second row and
  // the single one of the third show.
  const TRow rows[] = {
      {"a normal installation", false, {}, {true, true, true, true, true}},
      {"choices made before", false, {{L"ShortcutDesktop", L"0"}, {L"RegisterContextMenu", L"0"}},
       {false, true, true, true, false}},
      {"a portable installation", true, {{L"ShortcutStartMenu", L"1"}}, {false, true, false, false, false}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    TSetup& setup = MakeSetup();
    setup.SetOption(soPortable, row.Portable);
    // Makes sure that the context accepted the mode, since the expected defaults depend on it.
    ASSERT_EQ(row.Portable, setup.HasOption(soPortable));
    for (const auto& [key, value] : row.Before)
      setup.Settings().WriteString(L"Integration", key, value);
    // The whole section is kept as text, so that an added key is noticed as well as a changed
    // value.
    const std::wstring before = setup.Settings().ReadSectionText(L"Integration");
    TSetupPageList list;
    auto* page = static_cast<TSetupPageIntegration*>(list.Add(TSetupPageIntegration::StaticClassType()));
    // A bare list does not show its pages, so the case makes the call that loads the boxes itself.
    page->Prepare();
    EXPECT_EQ(row.Checked, (std::vector<bool>{page->DesktopBox()->Checked(), page->StartMenuBox()->Checked(),
                                              page->AssociateBox()->Checked(), page->IntegrateBox()->Checked(),
                                              page->ContextMenuBox()->Checked()}));
    EXPECT_EQ(before, setup.Settings().ReadSectionText(L"Integration")) << "Prepare writes nothing";
  }
  // A click on CB3 writes all five keys.
  MakeSetup();
  // The new context and page start without stored choices and in normal mode, so all the boxes are
  // checked before the click.
  TSetupPageList list;
  auto* page = static_cast<TSetupPageIntegration*>(list.Add(TSetupPageIntegration::StaticClassType()));
  page->Prepare();
  page->AssociateBox()->Click();
  EXPECT_FALSE(page->AssociateBox()->Checked());
  // The clicked box gives "0" and the four untouched ones give "1": a single click also stores the
  // defaults that were merely shown until then.
  for (const auto& [key, value] : {std::pair{L"ShortcutDesktop", L"1"}, std::pair{L"ShortcutStartMenu", L"1"},
                                   std::pair{L"AssociateWithFiles", L"0"}, std::pair{L"IntegrateToWindows", L"1"},
                                   std::pair{L"RegisterContextMenu", L"1"}}) {
    SCOPED_TRACE(Narrow(key));
    EXPECT_EQ(value, Read(L"Integration", key));
  }
}

TEST_F(SetupProductZorbPages, APortableInstallationOrAnUpdateSkipsTheIntegrationPage) {
  struct TRow {
    const char* Situation;
    int InstalledVersion;  // at the destination; 0 for none
    bool Portable;
    int NextIndex;
  };
  // Index 1 is the integration page and index 2 the page after it, so NextIndex also tells whether
  // the integration page is available.
  const TRow rows[] = {
      {"a normal installation", 0, false, 1},
      {"a portable installation", 0, true, 2},
      {"an update", 5400, false, 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    TTempDir dest;
    if (row.InstalledVersion != 0)
      WriteZorbIni(dest, row.InstalledVersion);
    TSetup& setup = MakeSetup();
    // The version file is already written at this point, so setting the destination is what turns
    // the last row into an update.
    setup.SetDestPath(dest.Path());
    setup.SetOption(soPortable, row.Portable);
    TWizardForm& form = OpenWizard(
        {TPageA::StaticClassType(), TSetupPageIntegration::StaticClassType(), TPageC::StaticClassType()});
    EXPECT_EQ(row.NextIndex == 1, form.Pages().GetItem(1)->IsAvailable());
    form.bNextClick(nullptr);
    EXPECT_EQ(form.Pages().GetItem(row.NextIndex), form.ActivePage());
    // The band's finished part covers every segment before the page shown.
    EXPECT_EQ(row.NextIndex * 100, form.AeroPeek().ProgressPosition());
    // A page counts 100 in the progress, a skipped one included: arriving at index 2 gives 200,
    // although one page was never shown.
    const int segment = form.ProgressViewInfo().SegmentWidth();
    const RECT band = form.ProgressViewInfo().BandRect();
    // A width of zero would put the probe below at band.left - 1, outside the band, so the case
    // stops here.
    ASSERT_GT(segment, 0);
    auto dib = PaintControl(&form);
    const int y = (band.top + band.bottom) / 2;
    // Probes the last pixel of the finished part: with two segments done that is band.left + 2 *
    // segment - 1, at half the band's height.
    EXPECT_EQ(DibColor(WizardColorStepFill), dib->Pixel(band.left + row.NextIndex * segment - 1, y));
    form.bBackClick(nullptr);
    // Back skips the unavailable page as well, so one click from index 2 returns to the first
    // page.
    EXPECT_EQ(form.Pages().First(), form.ActivePage());
  }
}

// ---- The uninstaller's options -------------------------------------------------------------------

TEST_F(SetupProductZorbPages, TheUninstallOptionsStartUncheckedAndWriteOnlyOnAClick) {
  TSetup& setup = MakeSetup();
  TSetupPageList list;
  auto* page = static_cast<TSetupPageUninstallParams*>(list.Add(TSetupPageUninstallParams::StaticClassType()));
  EXPECT_EQ(L"Remove Zorb", page->Title());
  for (const auto& [box, name, top, caption] : {std::tuple{page->RemoveBackupsBox(), L"CB1", 40, L"The backups too"},
                                                 std::tuple{page->RemoveContentBox(), L"CB2", 65, L"My content too"}}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(name, box->Name());
    EXPECT_EQ(44, box->Left());
    EXPECT_EQ(top, box->Top());
    EXPECT_EQ(caption, box->Caption());
  }

  // Loading the page must not store anything: the absent keys below show that the unchecked boxes
  // are defaults and not saved choices.
  page->Prepare();
  EXPECT_FALSE(page->RemoveBackupsBox()->Checked());
  EXPECT_FALSE(page->RemoveContentBox()->Checked());
  EXPECT_EQ(L"<absent>", Read(L"Common", L"RemoveBackups"));
  EXPECT_EQ(L"<absent>", Read(L"Common", L"RemoveContent"));

  page->RemoveContentBox()->Click();
  // The click stores both boxes, so the untouched one is now present as "0" instead of absent.
  EXPECT_EQ(L"0", Read(L"Common", L"RemoveBackups"));
  EXPECT_EQ(L"1", Read(L"Common", L"RemoveContent"));

  // Shown again, the page reads back what was chosen.
  setup.Settings().WriteString(L"Common", L"RemoveBackups", L"1");
  // The key was changed behind the page's back, so a checked box afterwards proves that Prepare
  // reads the settings again and does not rely on the box's old state.
  page->Prepare();
  EXPECT_TRUE(page->RemoveBackupsBox()->Checked());
  EXPECT_TRUE(page->RemoveContentBox()->Checked());
}

TEST_F(SetupProductZorbPages, TheRegistrationNamesTheProductsPages) {
  // SetUp has registered the pages already. Clearing the classes first makes sure that the checks
  // see what the next call fills in.
  TProductInfoZorb::PageClasses = {};
  RegisterSetupUserInterface();
  // The registration is followed by the same replacement as in SetUp, so that the language
  // question stays off here too; TearDown then restores the hooks and the page classes.
  SetupLanguageDialog = SetupPreselectedLanguage;
  EXPECT_EQ(TSetupPageSetup::StaticClassType(), TProductInfoZorb::PageClasses.Setup);
  EXPECT_EQ(TSetupPageAddons::StaticClassType(), TProductInfoZorb::PageClasses.Addons);
  EXPECT_EQ(TSetupPageIntegration::StaticClassType(), TProductInfoZorb::PageClasses.Integration);
  EXPECT_EQ(TSetupPageUninstallParams::StaticClassType(), TProductInfoZorb::PageClasses.UninstallParams);
}
