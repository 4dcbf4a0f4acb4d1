/*
 * Tests TProductInfoZorb, the installer's description of the product: which installation it finds,
 * whether that one is portable or can be updated, which folder it proposes, and which actions and
 * pages it lists. Most tests build a TTestSetup from a literal command line and question its
 * ProductInfo(). The rest of the situation is process-wide or machine-wide state: the Windows
 * version hook, the language dialog hook, PageClasses, the uninstall entries and an open main
 * window. A test that needs such state sets it before it constructs the setup, and the fixture
 * clears or restores the shared hooks and entries afterwards.
 */
#include "Setup.Product.Zorb.h"

#include "Kelp.Host.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Utils.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

TClass ZorbProduct() { return TProductInfoZorb::StaticClassType(); }
// The name is joined on without a separator, so the shell path has to end in a backslash already:
// "C:\Program Files\" gives "C:\Program Files\Zorb\".
std::wstring ZorbDefaultDest() { return ShellGetSpecialFolderPath(CSIDL_PROGRAM_FILES) + L"Zorb\\"; }

// Passes a collecting callback to the populate function, so the result keeps the order in which
// the classes were added. Comparing names instead of class references makes a failed expectation
// readable.
std::vector<std::wstring> ClassNames(const std::function<void(const TSetupProductInfo::TClassProc&)>& populate) {
  std::vector<std::wstring> names;
  populate([&](TClass cls) { names.push_back(cls->Name); });
  return names;
}

std::vector<std::wstring> Actions(TSetup& setup) {
  return ClassNames([&](const TSetupProductInfo::TClassProc& add) { setup.ProductInfo().PopulateActions(add); });
}
std::vector<std::wstring> Pages(TSetup& setup) {
  return ClassNames([&](const TSetupProductInfo::TClassProc& add) { setup.ProductInfo().PopulatePages(add); });
}

// Replaces the language dialog and ignores both arguments. The file it names has to be among the
// setup's files, which is why it is used with kWithRussian.
std::wstring ChooseRussian(TSetupResources&, bool) { return L"Russian.lng"; }

const TTestFiles kWithRussian = TestSetupFiles({{L"Russian.lng", TestLanguage("Russian", 1049, "RU")}});
// An uninstall list without entries. Passing this package to TTestSetup is what turns a setup into
// a removal; its content doesn't matter to these tests.
const TTestFiles kEmptyUninstallPackage{{L"Uninstall.ini", "[Uninstall]\r\nCount=0\r\n"}};

// The version hook takes a function, not a value, so each simulated Windows gets one: major,
// minor, build.
TKelpWindowsVersion Win7Version() { return {6, 1, 7601}; }
TKelpWindowsVersion Win10Version() { return {10, 0, 19045}; }

// A top-level window of the product's main-form class, owned by this test program.
class TFakeMainWindow {
public:
  // The window has no parent, which makes it top-level, and lacks WS_VISIBLE, so nothing appears
  // on the screen. The results aren't checked here; a test must check Handle() before it relies on
  // the window.
  TFakeMainWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TZorbMainForm";
    RegisterClassW(&cls);
    FWnd = CreateWindowExW(0, L"TZorbMainForm", L"Zorb", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, cls.hInstance, nullptr);
  }
  // DestroyWindow works only on the thread that created the window, so the object has to be made
  // and destroyed on the same one. A window left behind would look like a running product to later
  // tests.
  ~TFakeMainWindow() { DestroyWindow(FWnd); }
  // A copy would destroy the same window a second time.
  TFakeMainWindow(const TFakeMainWindow&) = delete;
  TFakeMainWindow& operator=(const TFakeMainWindow&) = delete;
  HWND Handle() const { return FWnd; }

private:
  HWND FWnd = nullptr;
};

// Stands in for the wizard's page classes.
class TPageWelcome : public TObject {
  PLATFORM_CLASS(TPageWelcome, TObject)
};
class TPageAddons : public TObject {
  PLATFORM_CLASS(TPageAddons, TObject)
};
class TPageReady : public TObject {
  PLATFORM_CLASS(TPageReady, TObject)
};
class TPageUninstall : public TObject {
  PLATFORM_CLASS(TPageUninstall, TObject)
};

// Gives each test the same starting point: Windows 10, no uninstall entry under either product
// name, and no other test using the product's machine-wide state.
class SetupProductZorb : public testing::Test {
protected:
  void SetUp() override {
    FSavedVersion = kpHostWindowsVersion;
    kpHostWindowsVersion = Win10Version;
    // Entries may be left from a run that was cut short, and they would change the default folder
    // and the search for other installations.
    TSetupAppRepo::Unregister(L"Zorb");
    TSetupAppRepo::Unregister(L"Zorb3");
  }
  void TearDown() override {
    kpHostWindowsVersion = FSavedVersion;
    // Tests set this hook and PageClasses without restoring them, even when an assertion ends them
    // early, so both are reset here.
    SetupLanguageDialog = SetupPreselectedLanguage;
    TProductInfoZorb::PageClasses = {};
    TSetupAppRepo::Unregister(L"Zorb");
    TSetupAppRepo::Unregister(L"Zorb3");
  }

private:
  // As a member it is taken before SetUp and released after TearDown, so the clean-up of the
  // entries is covered too.
  TProductStateLock FLock;  // the tests register uninstall entries and own a main window
  TKelpHostWindowsVersion FSavedVersion = nullptr;
};

}  // namespace

TEST_F(SetupProductZorb, RegistrationMakesZorbTheProductDescription) {
  const TClass saved = ProductInfoClass;
  // Cleared first, so the expected class can only come from the registration call. The check is an
  // EXPECT, which lets the test go on to restore the saved class.
  ProductInfoClass = nullptr;
  RegisterProductZorb();
  EXPECT_EQ(ZorbProduct(), ProductInfoClass);
  ProductInfoClass = saved;
}

// Each row fills a fresh folder and makes it the destination. A version is reported only when a
// configuration and both uninstaller marks are there; UserMode=0 makes the installation portable,
// while 1 or a missing value does not.
TEST_F(SetupProductZorb, TheConfigurationAtTheDestinationDecidesVersionAndMode) {
  struct TRow {
    const char* Description;
    std::vector<std::pair<std::string, std::string>> Files;  // name, text
    int32_t Version;
    bool Portable, Updatable;
    // Takes "both", an empty string for none, or the name of a single file to create empty. Rows
    // that leave it out get both marks, even the row "nothing", which shows that the marks alone
    // are no installation.
    const wchar_t* Uninstaller = L"both";  // what of the uninstaller and its package is there
  };
  // The updatable range is 3000 to 6099 with both ends included: 2999 and 6100 are still reported
  // as the installed version but can't be updated. A version that isn't a number reads as 0.
  const TRow rows[] = {
      {"nothing", {}, 0, false, false},
      // What a removal leaves behind, or a configuration copied by hand: no installation.
      {"a configuration alone", {{"Zorb.ini", "[System]\r\nVersion=6012\r\n"}}, 0, false, false, L""},
      {"the uninstaller without its package", {{"Zorb.ini", "[System]\r\nVersion=6012\r\n"}}, 0, false, false,
       L"Uninstall.exe"},
      {"Zorb.ini", {{"Zorb.ini", "[System]\r\nVersion=5500\r\n"}}, 5500, false, true},
      {"Zorb3.ini alone", {{"Zorb3.ini", "[System]\r\nVersion=3990\r\nUserMode=0\r\n"}}, 3990, true, true},
      {"both: Zorb.ini wins", {{"Zorb3.ini", "[System]\r\nVersion=3990\r\n"}, {"Zorb.ini", "[System]\r\nVersion=6012\r\n"}},
       6012, false, true},
      {"portable", {{"Zorb.ini", "[System]\r\nVersion=5000\r\nUserMode=0\r\n"}}, 5000, true, true},
      {"user mode", {{"Zorb.ini", "[System]\r\nVersion=5000\r\nUserMode=1\r\n"}}, 5000, false, true},
      {"first updatable", {{"Zorb.ini", "[System]\r\nVersion=3000\r\n"}}, 3000, false, true},
      {"last updatable", {{"Zorb.ini", "[System]\r\nVersion=6099\r\n"}}, 6099, false, true},
      {"too old", {{"Zorb.ini", "[System]\r\nVersion=2999\r\n"}}, 2999, false, false},
      {"too new", {{"Zorb.ini", "[System]\r\nVersion=6100\r\n"}}, 6100, false, false},
      {"no number", {{"Zorb.ini", "[System]\r\nVersion=new\r\n"}}, 0, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dir;
    for (const auto& [name, text] : row.Files)
      dir.WriteFile(std::wstring(name.begin(), name.end()), text);
    // Compared as a string, because == on the two pointers would compare addresses.
    if (std::wstring(row.Uninstaller) == L"both")
      WriteUninstallerMarks(dir.Path());
    else if (*row.Uninstaller != L'\0')
      dir.WriteFile(row.Uninstaller, "");
    TTestSetup setup(L"/AUTO=" + kpQuoteArgument(dir.Path()), ZorbProduct());
    TSetupProductInfo& product = setup->ProductInfo();
    EXPECT_EQ(row.Version, product.GetInstalledVersion());
    EXPECT_EQ(row.Portable, product.IsPortable());
    EXPECT_EQ(row.Updatable, product.CanUpdate());
  }
}

TEST_F(SetupProductZorb, TheInstallationsIntegrationChoicesBecomeTheUsersChoices) {
  TTempDir dir;
  dir.WriteFile(L"Zorb.ini", "[System]\r\nVersion=5500\r\n[Integration]\r\nShellMenu=0\r\nAssoc=mp3;flac\r\n");
  TTestSetup setup(L"/AUTO=D:\\Apps", ZorbProduct());
  // A choice from before the destination changes. It must be gone afterwards, which proves that
  // the section is replaced and not merged.
  setup->Settings().WriteString(L"Integration", L"Old", L"1");
  setup->SetDestPath(dir.Path());
  EXPECT_EQ(L"ShellMenu=0\r\nAssoc=mp3;flac\r\n", setup->Settings().ReadSectionText(L"Integration"));
  EXPECT_EQ(L"mp3;flac", static_cast<TProductInfoZorb&>(setup->ProductInfo()).Config().ReadString(L"Integration", L"Assoc", L""));
  TTempDir empty;
  // Moving on to a folder without a configuration has to clear the choices again, or those of the
  // first folder would be applied to the second.
  setup->SetDestPath(empty.Path());
  EXPECT_EQ(L"", setup->Settings().ReadSectionText(L"Integration"));
  EXPECT_TRUE(static_cast<TProductInfoZorb&>(setup->ProductInfo()).Config().IsEmpty());
}

TEST_F(SetupProductZorb, TheDefaultFolderIsTheInstalledOne) {
  TTempDir installed;
  std::wstring path;
  // A failed search also has to leave the path empty.
  EXPECT_FALSE(TProductInfoZorb::FindInstalledPath(path));
  EXPECT_EQ(L"", path);
  {
    TTestSetup setup(L"", ZorbProduct());
    EXPECT_EQ(Narrow(ZorbDefaultDest()), Narrow(setup->DestPath()));
  }
  // An entry under the name Zorb3 counts as well. The folder is taken from the uninstaller's path,
  // and Uninstall.exe is never created here, so the entry alone is enough.
  TSetupAppRepo::Register(L"Zorb3", installed.File(L"Uninstall.exe"), L"3.9", L"Zorb Audio", L"");
  EXPECT_TRUE(TProductInfoZorb::FindInstalledPath(path));
  EXPECT_EQ(installed.Path(), path);
  TTestSetup setup(L"", ZorbProduct());
  EXPECT_EQ(Narrow(installed.Path()), Narrow(setup->DestPath()));
}

TEST_F(SetupProductZorb, ARunningProgramNamesTheDefaultFolderOnlyInsideProgramFiles) {
  // The window belongs to this process, so the folder found through it is that of the test
  // executable.
  TFakeMainWindow window;
  ASSERT_NE(nullptr, window.Handle());
  std::wstring path;
  // This test program runs from the build folder, far from Program Files.
  EXPECT_TRUE(TProductInfoZorb::FindInstalledPath(path));
  EXPECT_EQ(Narrow(kpGetExePath()), Narrow(path));
  TTestSetup setup(L"", ZorbProduct());
  // The search succeeds, yet the folder isn't proposed because it lies outside Program Files. The
  // check below shows that it still counts as another installation.
  EXPECT_EQ(Narrow(ZorbDefaultDest()), Narrow(setup->DestPath()));
  EXPECT_TRUE(TProductInfoZorb::AnotherInstallationDetected());
}

// Compares the complete action list, order included, for each combination of command line,
// language, Windows version and removal.
TEST_F(SetupProductZorb, ActionsPerSituation) {
  TTempDir update;
  WriteZorbIni(update, 5500);
  TTempDir portableUpdate;
  WriteZorbIni(portableUpdate, 5500, 0);
  const std::vector<std::wstring> fresh{L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionExtract",
                                        L"TSetupActionConfig",            L"TSetupActionIntegrate", L"TSetupActionShortcuts",
                                        L"TSetupActionUpdateShellCache"};
  struct TRow {
    const char* Situation;
    std::wstring CommandLine;
    bool Russian = false;
    bool Windows10 = true;
    bool Uninstall = false;
    std::vector<std::wstring> Expected;
  };
  // Measured against the fresh list: portable drops the integration, an update drops integration
  // and shortcuts, with or without /UPDATE, and Windows 7 drops the shell cache step. An
  // interactive Russian run gains the add-ons step between prepare and extract; with /AUTO=folder
  // it doesn't.
  const TRow rows[] = {
      {"fresh", L"/AUTO=D:\\Apps", false, true, false, fresh},
      {"portable", L"/AUTO=D:\\Apps /PORTABLE", false, true, false,
       {L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionExtract", L"TSetupActionConfig",
        L"TSetupActionShortcuts", L"TSetupActionUpdateShellCache"}},
      {"update", L"/AUTO=" + kpQuoteArgument(update.Path()) + L" /UPDATE", false, true, false,
       {L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionExtract", L"TSetupActionConfig",
        L"TSetupActionUpdateShellCache"}},
      {"update of a portable installation", L"/AUTO=" + kpQuoteArgument(portableUpdate.Path()), false, true, false,
       {L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionExtract", L"TSetupActionConfig",
        L"TSetupActionUpdateShellCache"}},
      {"Windows 7", L"/AUTO=D:\\Apps", false, false, false,
       {L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionExtract", L"TSetupActionConfig",
        L"TSetupActionIntegrate", L"TSetupActionShortcuts"}},
      {"uninstall", L"/AUTO", false, true, true,
       {L"TSetupActionCloseApplications", L"TSetupActionUninstallIntegration", L"TSetupActionUninstallFiles"}},
      {"Russian interactive", L"", true, true, false,
       {L"TSetupActionCloseApplications", L"TSetupActionPrepare", L"TSetupActionAddonsInstall", L"TSetupActionExtract",
        L"TSetupActionConfig", L"TSetupActionIntegrate", L"TSetupActionShortcuts", L"TSetupActionUpdateShellCache"}},
      {"Russian unattended", L"/AUTO=D:\\Apps", true, true, false, fresh},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    kpHostWindowsVersion = row.Windows10 ? Win10Version : Win7Version;
    SetupLanguageDialog = row.Russian ? ChooseRussian : SetupPreselectedLanguage;
    TTestSetup setup(row.CommandLine, ZorbProduct(), kWithRussian, row.Uninstall ? kEmptyUninstallPackage : TTestFiles{});
    // Has to come before the list is read, since the add-ons step depends on the language chosen.
    setup->Resources().InitializeLanguages();
    EXPECT_EQ(row.Expected, Actions(*setup));
    // The offer needs both Russian and an empty command line, so "Russian unattended" gives true
    // && false, which is false.
    EXPECT_EQ(row.Russian && row.CommandLine.empty(), TProductInfoZorb::IsOfferAllowed());
  }
}

TEST_F(SetupProductZorb, PagesAreThoseTheWizardRegistered) {
  {
    // No page class is registered yet, so the list stays empty instead of holding null classes.
    TTestSetup setup(L"", ZorbProduct());
    EXPECT_TRUE(Pages(*setup).empty());
  }
  TProductInfoZorb::PageClasses.Welcome = TPageWelcome::StaticClassType();
  TProductInfoZorb::PageClasses.Addons = TPageAddons::StaticClassType();
  TProductInfoZorb::PageClasses.ReadyToInstall = TPageReady::StaticClassType();
  TProductInfoZorb::PageClasses.UninstallParams = TPageUninstall::StaticClassType();
  {
    // The add-ons page is registered, but without Russian as the chosen language it is left out.
    TTestSetup english(L"", ZorbProduct(), kWithRussian);
    english->Resources().InitializeLanguages();
    EXPECT_EQ((std::vector<std::wstring>{L"TPageWelcome", L"TPageReady"}), Pages(*english));
  }
  {
    SetupLanguageDialog = ChooseRussian;
    TTestSetup russian(L"", ZorbProduct(), kWithRussian);
    russian->Resources().InitializeLanguages();
    EXPECT_EQ((std::vector<std::wstring>{L"TPageWelcome", L"TPageAddons", L"TPageReady"}), Pages(*russian));
  }
  // The uninstall package alone switches to the removal page, although the command line is empty
  // and the install pages are still registered.
  TTestSetup removal(L"", ZorbProduct(), TestSetupFiles(), kEmptyUninstallPackage);
  EXPECT_EQ((std::vector<std::wstring>{L"TPageUninstall"}), Pages(*removal));
}

TEST_F(SetupProductZorb, AnotherInstallationIsNeverTheOneBeingUpdated) {
  TTempDir update;
  WriteZorbIni(update, 5500);
  TTempDir old;
  // 2500 lies below the updatable range, so this installation can't be the one being updated.
  WriteZorbIni(old, 2500);
  TTempDir installed;
  struct TRow {
    const char* Situation;
    std::wstring CommandLine;
    bool Registered;  // an uninstall entry names another folder
    bool Expected;
  };
  // An updatable installation at the destination hides the entry elsewhere, and so does a portable
  // run. The old one counts as another installation although nothing is registered.
  const TRow rows[] = {
      {"update", L"/AUTO=" + kpQuoteArgument(update.Path()), true, false},
      {"an older installation at the destination", L"/AUTO=" + kpQuoteArgument(old.Path()), false, true},
      {"portable, nothing at the destination", L"/AUTO=D:\\Apps /PORTABLE", true, false},
      {"nothing anywhere", L"/AUTO=D:\\Apps", false, false},
      {"an installation elsewhere", L"/AUTO=D:\\Apps", true, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    // The entry outlives a row, so rows without one must remove what the row before registered.
    if (row.Registered)
      TSetupAppRepo::Register(L"Zorb", installed.File(L"Uninstall.exe"), L"5.5", L"Zorb Audio", L"");
    else
      TSetupAppRepo::Unregister(L"Zorb");
    // Never used by name, but it must be alive for the next call: the static method's answer
    // depends on this setup's command line.
    TTestSetup setup(row.CommandLine, ZorbProduct());
    EXPECT_EQ(row.Expected, TProductInfoZorb::AnotherInstallationDetected());
  }
}
