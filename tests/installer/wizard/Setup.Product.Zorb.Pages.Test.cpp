#include "Setup.Product.Zorb.Pages.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.AeroPeek.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.h"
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
constexpr int kOfferSize = 96;

// L1 is the offer's first text, with one placeholder.
std::string PagesLanguage(const std::string& l1 = "[b]%s[/b] shows pictures.") {
  return WizardTestLanguage() +
         "[PageAddons]\r\nTitle=An extra\r\nDescription=Goes well with $NAME\r\nL0=Pictures, too\r\n"
         "L1=" + l1 + "\r\n"
         "L2=See its [url=%s]license[/url] and [url=%s]privacy[/url]; $NAME works without it.\r\n"
         "CB1=The viewer\r\nCB2=Its extensions\r\nCB3=Its shortcuts\r\n"
         "[PageIntegration]\r\nTitle=Fitting in\r\nLB1=Shortcuts\r\nCB1=Desktop\r\nCB2=Start menu\r\n"
         "LB2=Windows\r\nCB4=Be a player of Windows\r\nCB4Hint=Windows offers $NAME for music.\r\n"
         "CB3=Open audio files\r\nCB5=Context menu\r\n"
         "[PageUninstallParams]\r\nTitle=Remove $NAME\r\nCB1=The backups too\r\nCB2=My content too\r\n";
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
  for (const auto& file : extra)
    files.push_back(file);
  return WizardTestSetupFiles(files, without);
}

std::vector<std::wstring> ProductPages(TSetup& setup) {
  std::vector<std::wstring> names;
  setup.ProductInfo().PopulatePages([&](TClass cls) { names.push_back(cls->Name); });
  return names;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::wstring> WizardPages(TWizardForm& form) {
  std::vector<std::wstring> names;
  for (int i = 0; i < form.Pages().Count(); ++i)
    names.push_back(form.Pages().GetItem(i)->Name());
  return names;
}

std::wstring Read(const std::wstring& section, const std::wstring& key) {
  return ::Setup->Settings().ReadString(section, key, L"<absent>");
}

RECT BoundsOf(TControl* control) {
  return RECT{control->Left(), control->Top(), control->Left() + control->Width(), control->Top() + control->Height()};
}

// The wizard's engine points as the registration leaves them, restored at the end; the context
// and the window of a case.
class SetupProductZorbPages : public testing::Test {
protected:
  void SetUp() override {
    ResetTestPages();
    UpdateWizardColors();
    RegisterSetupUserInterface();
    // The pages' cases choose their language by the user's interface language, without the question.
    SetupLanguageDialog = SetupPreselectedLanguage;
  }
  void TearDown() override {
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
    FForm.reset();
    FSetup.reset();
    FSetup = std::make_unique<TWizardTestSetup>(commandLine, files);
    if (commandLine.empty())
      (*FSetup)->SetDestPath(FDest.Path());
    return **FSetup;
  }
  // The wizard over the context made last, showing the first of Pages.
  TWizardForm& OpenWizard(std::vector<TClass> pages) {
    TWizardTestProduct::Pages = std::move(pages);
    FForm.reset(New<TWizardForm>());
    FForm->Handle();
    return *FForm;
  }
  template <class T>
  T* PageOf(TWizardForm& form, int index) {
    auto* page = dynamic_cast<T*>(form.Pages().GetItem(index));
    EXPECT_NE(nullptr, page);
    return page;
  }

  TTempDir FDest;
  std::unique_ptr<TWizardTestSetup> FSetup;
  TOwned<TWizardForm> FForm;

private:
  TSetupUserInterface FSavedInterface = SetupUserInterface;
  TSetupWizardProc FSavedWizard = SetupWizard;
  TSetupMessageDialogProc FSavedMessageDialog = SetupMessageDialog;
  TSetupLanguageDialogProc FSavedLanguageDialog = SetupLanguageDialog;
  TProductInfoZorb::TPageClasses FSavedPageClasses = TProductInfoZorb::PageClasses;
};

}  // namespace

// ---- The add-on offer ----------------------------------------------------------------------------

TEST_F(SetupProductZorbPages, TheOfferIsListedOnlyForAnInteractiveRunInRussian) {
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
    TUILanguageScope ui(row.UILanguage);
    TTestSetup setup(row.CommandLine, TProductInfoZorb::StaticClassType(), PagesFiles());
    setup->Resources().InitializeLanguages();
    EXPECT_EQ(row.Offered, TSetupPageAddons::IsOfferAllowed());
    EXPECT_EQ(row.Offered, Contains(ProductPages(*setup), L"TSetupPageAddons"));
  }
  // The wizard of the Russian run shows the offer right before the integration page.
  TUILanguageScope ui(1049);
  TTestSetup setup(L"", TProductInfoZorb::StaticClassType(), PagesFiles());
  setup->Resources().InitializeLanguages();
  setup->SetDestPath(FDest.Path());
  TOwned<TWizardForm> form(New<TWizardForm>());
  const std::vector<std::wstring> pages = WizardPages(*form);
  const auto offer = std::find(pages.begin(), pages.end(), L"PageAddons");
  ASSERT_NE(pages.end(), offer);
  ASSERT_NE(pages.end(), offer + 1);
  EXPECT_EQ(L"PageIntegration", *(offer + 1));
}

TEST_F(SetupProductZorbPages, TheOfferPageHasItsControlsAndComposesItsTexts) {
  MakeSetup();
  TSetupPageList list;
  auto* page = static_cast<TSetupPageAddons*>(list.Add(TSetupPageAddons::StaticClassType()));
  EXPECT_EQ(L"PageAddons", page->Name());
  EXPECT_EQ(L"An extra", page->Title());
  EXPECT_EQ(L"Goes well with Zorb", page->Description());
  EXPECT_EQ(L"offer.png", page->Offer().GetValue(L"I0"));
  EXPECT_EQ(kOfferSize, page->OfferImage().GetWidth());

  auto* header = dynamic_cast<TKelpLabel*>(page->FindComponent(L"L0"));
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
    EXPECT_EQ(L"", text->Name());
    EXPECT_TRUE(text->Style()->WordWrap());
  }
  EXPECT_EQ((RECT{40, 280, 540, 300}), BoundsOf(page->OfferText1()));
  EXPECT_EQ((RECT{40, 310, 590, 360}), BoundsOf(page->OfferText2()));
  // The offer's values go in literally; the language's variables are expanded.
  EXPECT_EQ(L"[b]Tide 100% Viewer[/b] shows pictures.", page->OfferText1()->Caption());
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
  const TRow rows[] = {
      {"nothing chosen yet", {}, L"1", L"1", L"1"},
      {"choices made before", {{L"AddonsExtensions", L"0"}, {L"AddonsShortcuts", L"0"}}, L"1", L"0", L"0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Situation);
    MakeSetup();
    for (const auto& [key, value] : row.Before)
      ::Setup->Settings().WriteString(L"Common", key, value);
    TWizardForm& form = OpenWizard({TPageA::StaticClassType(), TSetupPageAddons::StaticClassType()});
    EXPECT_EQ(L"<absent>", Read(L"Common", L"AddonsViewer")) << "nothing before the page shows";
    form.bNextClick(nullptr);
    auto* page = PageOf<TSetupPageAddons>(form, 1);
    ASSERT_EQ(page, form.ActivePage());
    EXPECT_EQ(row.Viewer, Read(L"Common", L"AddonsViewer"));
    EXPECT_EQ(row.Extensions, Read(L"Common", L"AddonsExtensions"));
    EXPECT_EQ(row.Shortcuts, Read(L"Common", L"AddonsShortcuts"));
    EXPECT_EQ(std::wstring(row.Viewer) == L"1", page->ViewerBox()->Checked());
    EXPECT_EQ(std::wstring(row.Extensions) == L"1", page->ExtensionsBox()->Checked());
    EXPECT_EQ(std::wstring(row.Shortcuts) == L"1", page->ShortcutsBox()->Checked());
  }
  // A click writes the changed choice at once.
  auto* page = PageOf<TSetupPageAddons>(*FForm, 1);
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
  EXPECT_EQ((RECT{width - 10 - kOfferSize, 0, width - 10, kOfferSize}), image);

  auto dib = PaintControl(page);
  WriteSamplePicture(*dib, L"SetupProductZorbPages.Addons.png");
  const uint32_t offer = kOfferColor;
  const uint32_t content = DibColor(WizardColorContent);
  struct TProbe {
    const char* Where;
    int X, Y;
    uint32_t Expected;
  };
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
    auto* header = dynamic_cast<TKelpLabel*>(page->FindComponent(name));
    ASSERT_NE(nullptr, header);
    EXPECT_EQ((RECT{40, top, 580, top + 20}), BoundsOf(header));
    EXPECT_EQ(L"Segoe UI", header->Font()->Name());
  }
  auto* hint = dynamic_cast<TKelpLabel*>(page->FindComponent(L"CB4Hint"));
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
    ASSERT_EQ(row.Portable, setup.HasOption(soPortable));
    for (const auto& [key, value] : row.Before)
      setup.Settings().WriteString(L"Integration", key, value);
    const std::wstring before = setup.Settings().ReadSectionText(L"Integration");
    TSetupPageList list;
    auto* page = static_cast<TSetupPageIntegration*>(list.Add(TSetupPageIntegration::StaticClassType()));
    page->Prepare();
    EXPECT_EQ(row.Checked, (std::vector<bool>{page->DesktopBox()->Checked(), page->StartMenuBox()->Checked(),
                                              page->AssociateBox()->Checked(), page->IntegrateBox()->Checked(),
                                              page->ContextMenuBox()->Checked()}));
    EXPECT_EQ(before, setup.Settings().ReadSectionText(L"Integration")) << "Prepare writes nothing";
  }
  // A click on CB3 writes all five keys.
  MakeSetup();
  TSetupPageList list;
  auto* page = static_cast<TSetupPageIntegration*>(list.Add(TSetupPageIntegration::StaticClassType()));
  page->Prepare();
  page->AssociateBox()->Click();
  EXPECT_FALSE(page->AssociateBox()->Checked());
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
    setup.SetDestPath(dest.Path());
    setup.SetOption(soPortable, row.Portable);
    TWizardForm& form = OpenWizard(
        {TPageA::StaticClassType(), TSetupPageIntegration::StaticClassType(), TPageC::StaticClassType()});
    EXPECT_EQ(row.NextIndex == 1, form.Pages().GetItem(1)->IsAvailable());
    form.bNextClick(nullptr);
    EXPECT_EQ(form.Pages().GetItem(row.NextIndex), form.ActivePage());
    // The band's finished part covers every segment before the page shown.
    EXPECT_EQ(row.NextIndex * 100, form.AeroPeek().ProgressPosition());
    const int segment = form.ProgressViewInfo().SegmentWidth();
    const RECT band = form.ProgressViewInfo().BandRect();
    ASSERT_GT(segment, 0);
    auto dib = PaintControl(&form);
    const int y = (band.top + band.bottom) / 2;
    EXPECT_EQ(DibColor(WizardColorStepFill), dib->Pixel(band.left + row.NextIndex * segment - 1, y));
    form.bBackClick(nullptr);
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

  page->Prepare();
  EXPECT_FALSE(page->RemoveBackupsBox()->Checked());
  EXPECT_FALSE(page->RemoveContentBox()->Checked());
  EXPECT_EQ(L"<absent>", Read(L"Common", L"RemoveBackups"));
  EXPECT_EQ(L"<absent>", Read(L"Common", L"RemoveContent"));

  page->RemoveContentBox()->Click();
  EXPECT_EQ(L"0", Read(L"Common", L"RemoveBackups"));
  EXPECT_EQ(L"1", Read(L"Common", L"RemoveContent"));

  // Shown again, the page reads back what was chosen.
  setup.Settings().WriteString(L"Common", L"RemoveBackups", L"1");
  page->Prepare();
  EXPECT_TRUE(page->RemoveBackupsBox()->Checked());
  EXPECT_TRUE(page->RemoveContentBox()->Checked());
}

TEST_F(SetupProductZorbPages, TheRegistrationNamesTheThreePages) {
  TProductInfoZorb::PageClasses = {};
  RegisterSetupUserInterface();
  SetupLanguageDialog = SetupPreselectedLanguage;
  EXPECT_EQ(TSetupPageAddons::StaticClassType(), TProductInfoZorb::PageClasses.Addons);
  EXPECT_EQ(TSetupPageIntegration::StaticClassType(), TProductInfoZorb::PageClasses.Integration);
  EXPECT_EQ(TSetupPageUninstallParams::StaticClassType(), TProductInfoZorb::PageClasses.UninstallParams);
}
