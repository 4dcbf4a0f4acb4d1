#pragma once
// What the wizard's cases share: a small setup package (flat header pictures whose pixels a case
// can predict, an English language file with the wizard's texts), a product whose pages and
// actions a case chooses, and a context over them with the languages chosen.
#include "Setup.Core.Actions.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Product.Zorb.h"
#include "Setup.UI.Pages.h"
#include "TestPictures.h"
#include "installer/engine/SetupTestSupport.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The header pictures' colours (0xRRGGBB), light and dark, and the full-screen pages' side
// pictures'.
constexpr uint32_t kTestHeaderLight = 0x20A040;
constexpr uint32_t kTestHeaderDark = 0x8030C0;
constexpr uint32_t kTestSideLight = 0xC06020;
constexpr uint32_t kTestSideDark = 0x204080;

inline std::string FlatPng(int width, int height, uint32_t rgb) {
  return EncodePng(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0xFF000000u | rgb));
}

inline std::string WizardTestLanguage() {
  return TestLanguage("English", 1033, "",
                      "[Common]\r\nCaption=Zorb Setup\r\nbBack=< Back\r\nbNext=Next >\r\nbFinish=Finish\r\n"
                      "bInstall=Install\r\nbUninstall=Uninstall\r\nlOk=Fine\r\nlCancel=Stop\r\nlAbort=Drop\r\n"
                      "lRetry=Again\r\nlIgnore=Skip\r\nlBrowse=Pick a folder\r\nlNewFolder=New one\r\n"
                      "QM=Do you want to quit Setup?\r\nE4=The installation was cancelled.\r\n"
                      "QM2=%s is in use.\r\nE1=Stopped at %s.\r\n"
                      "[PageA]\r\nTitle=First step\r\nDescription=What comes first\r\nlbOwned=Owned text\r\n"
                      "cbTop=Top box\r\n"
                      "[PageC]\r\nDescription=Only a description\r\n"
                      "[PageWelcome]\r\nTitle=Hello\r\nL1=Welcome to $NAME\r\nL2=This installs $NAME.\r\n"
                      "[PageInstall]\r\nTitle=Installing\r\nL1=Getting ready\r\n"
                      "[PageUninstall]\r\nTitle=Removing\r\nL1=Getting ready to remove\r\n"
                      "[PageFinish]\r\nTitle=Done\r\nL1=All set\r\nL2=$NAME is installed.\r\nL3=Home page\r\n"
                      "E1=It failed\r\nE2=Fix it and try again\r\nCB1=Run it\r\nTour.exe=Show the tour\r\n"
                      "Notes=Read the notes\r\n"
                      "[PageUninstallFinish]\r\nTitle=Removed\r\nL1=Gone\r\nL2=$NAME is removed.\r\n"
                      "E1=Not removed\r\nE2=Some files stay\r\n");
}

// The setup package of the cases; Extra replaces or adds entries, Without drops one.
inline TTestFiles WizardTestSetupFiles(const TTestFiles& extra = {}, const std::wstring& without = L"") {
  TTestFiles files = TestSetupFiles({{L"english.lng", WizardTestLanguage()},
                                     {L"header.png", FlatPng(640, 53, kTestHeaderLight)},
                                     {L"header_dark.png", FlatPng(640, 53, kTestHeaderDark)},
                                     {L"wizard_light.png", FlatPng(188, 435, kTestSideLight)},
                                     {L"wizard_dark.png", FlatPng(188, 435, kTestSideDark)}});
  for (const auto& file : extra) {
    auto same = std::ranges::find(files, file.first, &TTestFiles::value_type::first);
    if (same != files.end())
      same->second = file.second;
    else
      files.push_back(file);
  }
  std::erase_if(files, [&](const auto& file) { return file.first == without; });
  return files;
}

// Zorb with the pages and actions a case chooses (none by default).
class TWizardTestProduct : public TProductInfoZorb {
  PLATFORM_CLASS(TWizardTestProduct, TProductInfoZorb)
public:
  static inline std::vector<TClass> Pages;
  static inline std::vector<TClass> Actions;
  // The product's own actions in place of Actions.
  static inline bool ProductActions = false;
  void PopulatePages(const TClassProc& add) override {
    for (TClass page : Pages)
      add(page);
  }
  void PopulateActions(const TClassProc& add) override {
    if (ProductActions) {
      inherited::PopulateActions(add);
      return;
    }
    for (TClass action : Actions)
      add(action);
  }
};

// The context of a case, languages chosen; the product's lists are emptied (and its own actions
// turned off) at its end.
class TWizardTestSetup {
public:
  explicit TWizardTestSetup(const std::wstring& commandLine, const TTestFiles& setup = WizardTestSetupFiles())
      : FSetup(commandLine, TWizardTestProduct::StaticClassType(), setup) {
    FSetup->Resources().InitializeLanguages();
  }
  // Over packages made elsewhere (the sample's).
  TWizardTestSetup(const std::wstring& commandLine, TSetupPackageStreams streams)
      : FSetup(commandLine, TWizardTestProduct::StaticClassType(), std::move(streams)) {
    FSetup->Resources().InitializeLanguages();
  }
  ~TWizardTestSetup() {
    TWizardTestProduct::Pages.clear();
    TWizardTestProduct::Actions.clear();
    TWizardTestProduct::ProductActions = false;
  }
  TSetup* operator->() const { return &*FSetup; }
  TSetup& operator*() const { return *FSetup; }

private:
  TTestSetup FSetup;
};

// Pages whose answers a case sets: TPageA, TPageB, TPageC, named PageA, PageB, PageC.
template <int N>
class TTestPage : public TSetupPage {
  PLATFORM_CLASS_NAMED(TTestPage, TSetupPage, N == 1 ? L"TSetupPageA" : N == 2 ? L"TSetupPageB" : L"TSetupPageC")
public:
  static inline bool Available = true;
  static inline bool GoNext = true;
  static inline bool GoBack = true;
  static inline int Progress = 0;
  static inline bool PrepareFails = false;  // Prepare raises EInstallerInstallError "Cannot prepare"
  static void Reset() {
    Available = GoNext = GoBack = true;
    Progress = 0;
    PrepareFails = false;
  }
  void Prepare() override {
    if (PrepareFails)
      throw EInstallerInstallError(L"Cannot prepare");
    TSetupPage::Prepare();
  }
  bool IsAvailable() override { return Available; }
  bool CanGoNext() override { return GoNext; }
  bool CanGoBack() override { return GoBack; }
  int GetProgress() override { return Progress; }
};
using TPageA = TTestPage<1>;
using TPageB = TTestPage<2>;
using TPageC = TTestPage<3>;

inline void ResetTestPages() {
  TPageA::Reset();
  TPageB::Reset();
  TPageC::Reset();
}

inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
inline void PrintTo(const RECT& rect, std::ostream* os) {
  *os << "(" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << ")";
}
