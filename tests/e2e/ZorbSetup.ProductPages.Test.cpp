// The product's pages as a person meets them: the add-on offer of a Russian installation, whose
// choices reach the offer's installer, and the uninstaller's options, which decide how much of the
// installation goes. Each case is one scenario in a Wine prefix of its own (run-scenario.sh).
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "SetupDriver.h"
#include "Setup.Core.Utils.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The sample's offer picture (samples/setup/addon.png, 96 x 96): its frame's colour covers 1280
// of its pixels, its sun's 284 (0xRRGGBB).
constexpr int kOfferSize = 96;
constexpr uint32_t kOfferFrame = 0x20808C;
constexpr uint32_t kOfferSun = 0xFAC446;

const wchar_t kDest[] = L"C:\\Program Files\\Zorb\\";

void WriteBytes(const std::wstring& fileName, const std::string& bytes) {
  kpForceFileDirectory(fileName);
  TKelpFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The wizard's showing page of a dump, and a named control on it; null when there is none.
const TJsonValue* ActivePage(const TJsonValue& dump) {
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  if (wizard == nullptr || (*wizard)[L"activePage"].Kind() != TJsonValue::TKind::String)
    return nullptr;
  return FindControl(*wizard, (*wizard)[L"activePage"].AsString());
}

const TJsonValue* ControlOnPage(const TJsonValue& dump, const std::wstring& name) {
  const TJsonValue* page = ActivePage(dump);
  return page != nullptr ? FindControl(*page, name) : nullptr;
}

std::wstring ActivePageName(const TJsonValue& dump) {
  const TJsonValue* page = ActivePage(dump);
  return page != nullptr ? (*page)[L"name"].AsString() : std::wstring();
}

const TJsonValue* ControlOnWizard(const TJsonValue& dump, const std::wstring& name) {
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  return wizard != nullptr ? FindControl(*wizard, name) : nullptr;
}

// Clicks the box Name of the showing page, unless it shows Checked already, and waits until it
// does.
void SetBox(TSetupDriver& driver, const std::wstring& name, bool checked) {
  const auto showsChecked = [&](const TJsonValue& dump) {
    const TJsonValue* box = ControlOnPage(dump, name);
    return box != nullptr && IsTrue((*box)[L"checked"]) == checked;
  };
  const TJsonValue dump = driver.Dump();
  if (showsChecked(dump))
    return;
  const TJsonValue* box = ControlOnPage(dump, name);
  if (box == nullptr || !IsTrue((*box)[L"showing"]))
    driver.TimedOut("a showing box " + Narrow(name));
  driver.Click(*box);
  driver.WaitUntil("the box " + Narrow(name) + (checked ? " checked" : " unchecked"), showsChecked);
}

// Clicks Next on the showing page and waits until another page shows; that dump.
TJsonValue ClickNext(TSetupDriver& driver) {
  const TJsonValue dump = driver.Dump();
  const std::wstring shown = ActivePageName(dump);
  const TJsonValue* next = ControlOnWizard(dump, L"bNext");
  if (next == nullptr || !IsTrue((*next)[L"showing"]))
    driver.TimedOut("the wizard's Next button on " + Narrow(shown));
  driver.Click(*next);
  return driver.WaitUntil("the page after " + Narrow(shown),
                          [&](const TJsonValue& d) { return ActivePageName(d) != shown; });
}

// Whether the wizard's Next button shows and is enabled.
bool NextEnabled(const TJsonValue& dump) {
  const TJsonValue* next = ControlOnWizard(dump, L"bNext");
  return next != nullptr && IsTrue((*next)[L"enabled"]) && IsTrue((*next)[L"showing"]);
}

// Clicks Next (accepting the license on the way) until the wizard shows Page; that page's dump.
// A page that moves on by itself (the install page, at the run's end) is followed, not clicked.
TJsonValue WalkTo(TSetupDriver& driver, const std::wstring& page, DWORD timeout = TSetupDriver::kWait) {
  for (int step = 0; step < 10; ++step) {
    const TJsonValue dump = driver.WaitUntil("a showing page", [](const TJsonValue& d) { return ActivePage(d) != nullptr; });
    const std::wstring shown = ActivePageName(dump);
    if (shown == page)
      return dump;
    if (shown == L"PageLicense")
      SetBox(driver, L"L1", true);
    const TJsonValue ready = driver.WaitUntil("Next enabled or another page", [&](const TJsonValue& d) {
      return ActivePageName(d) != shown || NextEnabled(d);
    }, timeout);
    if (ActivePageName(ready) == shown)
      ClickNext(driver);
  }
  driver.TimedOut("the page " + Narrow(page) + " on the way");
}

// Clicks the last page's Next (Finish), which closes the wizard, and returns the program's exit
// code.
uint32_t Finish(TSetupDriver& driver) {
  driver.ClickNamed(kWizardClass, L"bNext");
  return driver.WaitForExit(40000);
}

}  // namespace

// Russian is the user's interface language, so the preselection picks it and the wizard offers
// the add-on with its picture at the page's top right; declining the extensions there reaches the
// offer's installer (the stand-in) as its /NOASSOC switch.
TEST(ZorbSetupOnDisplay, AddonOfferInRussian) {
  TProductStateLock productState;
  TSetupDriver driver(L"AddonOfferInRussian");
  driver.Runner.Options.UILanguage = L"1049";
  driver.Start(L"");
  driver.PassLanguageDialog(L"Русский");

  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageAddons");
  driver.WriteDump(dump, L"addons");
  const TJsonValue& page = *ActivePage(dump);
  for (const wchar_t* name : {L"CB1", L"CB2", L"CB3"}) {
    SCOPED_TRACE(Narrow(name));
    const TJsonValue* box = FindControl(page, name);
    ASSERT_NE(nullptr, box);
    EXPECT_TRUE(IsTrue((*box)[L"checked"])) << "offered checked";
    EXPECT_FALSE((*box)[L"text"].AsString().empty());
  }

  const RECT bounds = RectOf(page);
  const RECT offer{bounds.right - 10 - kOfferSize, bounds.top, bounds.right - 10, bounds.top + kOfferSize};
  const auto offerShown = [](const TTestDib& picture) {
    const RECT all{0, 0, picture.Width(), picture.Height()};
    return CountPixels(picture, all, kOfferFrame) == 1280 && CountPixels(picture, all, kOfferSun) == 284;
  };
  driver.WaitForPicture(wizard, offer, "the offer's picture at the page's top right", offerShown, L"offer");
  driver.CaptureWindow(wizard, L"addons");

  SetBox(driver, L"CB2", false);
  driver.CaptureWindow(wizard, L"addons-declined");
  WalkTo(driver, L"PageIntegration");
  driver.CaptureWindow(wizard, L"integration");
  WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(0u, Finish(driver));

  const std::vector<std::wstring> log = driver.Runner.WaitForStandinLog(1);
  const auto started = std::find_if(log.begin(), log.end(), [](const std::wstring& line) {
    return line.find(L"TidepoolSetup.exe") != std::wstring::npos;
  });
  ASSERT_NE(log.end(), started) << "the offer's installer started";
  EXPECT_TRUE(kpEndsWith(*started, L" /SILENT /NOASSOC /VIEWER /SHORTCUTS /FROM=Zorb", false)) << Narrow(*started);
  EXPECT_TRUE(kpFileExists(std::wstring(kDest) + L"Zorb.exe"));
}

// The uninstaller's options page starts with both boxes unchecked; with the backups and the
// content chosen the removal takes the whole installation folder, the user's files in it too, and
// the uninstall entry. The uninstaller is started the way the installed one starts its copy: from
// a folder of its own with PATH naming the installation.
TEST(ZorbSetupOnDisplay, UninstallRemovingContent) {
  TProductStateLock productState;
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO /SILENT"));
  std::wstring registered;
  ASSERT_TRUE(TSetupAppRepo::FindInstallPath(L"Zorb", registered));
  EXPECT_TRUE(kpSameText(kDest, registered)) << Narrow(registered);
  WriteBytes(std::wstring(kDest) + L"Profile\\Playlists\\Mine.m3u", "#EXTM3U\r\n");
  WriteBytes(std::wstring(kDest) + L"Notes.txt", "the user's own\r\n");

  TTempDir copy;
  for (const wchar_t* name : {L"Uninstall.exe", L"Uninstall.dat"})
    ASSERT_TRUE(kpCopyFile(std::wstring(kDest) + name, copy.Path() + name, false)) << Narrow(name);
  TSetupDriver driver(L"UninstallRemovingContent");
  driver.Runner.Options.Executable = copy.Path() + L"Uninstall.exe";
  driver.Start(L"/PATH=" + kpQuoteArgument(kDest));
  driver.PassLanguageDialog();

  HWND wizard = driver.WaitForWindow(kWizardClass);
  const TJsonValue dump = driver.WaitForPage(L"PageUninstallParams");
  driver.WriteDump(dump, L"options");
  for (const wchar_t* name : {L"CB1", L"CB2"}) {
    SCOPED_TRACE(Narrow(name));
    const TJsonValue* box = ControlOnPage(dump, name);
    ASSERT_NE(nullptr, box);
    EXPECT_FALSE(IsTrue((*box)[L"checked"]));
  }
  SetBox(driver, L"CB1", true);
  SetBox(driver, L"CB2", true);
  driver.CaptureWindow(wizard, L"options");
  ClickNext(driver);
  driver.WaitForPage(L"PageUninstallFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(0u, Finish(driver));

  EXPECT_FALSE(kpDirectoryExists(kDest));
  std::wstring left;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"Zorb", left)) << Narrow(left);
}
