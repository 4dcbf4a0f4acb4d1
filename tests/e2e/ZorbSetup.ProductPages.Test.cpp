// The product's pages as a person meets them: the add-on offer of a Russian installation, whose
// choices reach the offer's installer, and the uninstaller's options, which decide how much of the
// installation goes. Each case is one scenario in a Wine prefix of its own (run-scenario.sh).
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "ScenarioSteps.h"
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

constexpr const wchar_t* kDest = kDefaultDest;

void WriteBytes(const std::wstring& fileName, const std::string& bytes) {
  kpForceFileDirectory(fileName);
  TKelpFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string ReadBytes(const std::wstring& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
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
  const TJsonValue& page = *ShownPage(dump);
  for (const wchar_t* name : {L"CB1", L"CB2", L"CB3"}) {
    SCOPED_TRACE(Narrow(name));
    const TJsonValue* box = FindControl(page, name);
    ASSERT_NE(nullptr, box);
    EXPECT_TRUE(IsTrue((*box)[L"checked"])) << "offered checked";
    EXPECT_FALSE((*box)[L"text"].AsString().empty());
  }

  // Reaching the page writes its three choices as they are offered, before any click.
  for (const wchar_t* key : {L"AddonsViewer", L"AddonsExtensions", L"AddonsShortcuts"}) {
    SCOPED_TRACE(Narrow(key));
    EXPECT_EQ(L"1", OptionOf(dump, L"Common", key));
  }
  // The two offer texts are the language's formats filled from the offer's file, markup and all.
  {
    const std::vector<const TJsonValue*> texts =
        FindControls(page, [](const TJsonValue& c) { return IsText(c[L"class"], L"TKelpFormattedLabel"); });
    ASSERT_EQ(2u, texts.size());
    const auto offer = [](const wchar_t* name) { return SampleValue(L"addons.ini", name); };
    const auto russian = [](const wchar_t* key) { return SampleText(L"PageAddons", key, L"russian.lng"); };
    std::vector<std::wstring> shown{(*texts[0])[L"text"].AsString(), (*texts[1])[L"text"].AsString()};
    std::sort(shown.begin(), shown.end(), [](const std::wstring& a, const std::wstring& b) { return a.size() < b.size(); });
    EXPECT_EQ(FormatList(russian(L"L1"), {offer(L"L0")}), shown[0]);
    EXPECT_EQ(FormatList(russian(L"L2"), {offer(L"L1"), offer(L"L2")}), shown[1]);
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
// content chosen the removal takes the installation's files, its backups, its profile content, its
// configuration and the uninstall entry, and keeps what the user put into the folder: a file and a
// folder of their own, and so the folder itself. The uninstaller is started the way the installed
// one starts its copy: from a folder of its own with PATH naming the installation.
TEST(ZorbSetupOnDisplay, UninstallRemovingContent) {
  TProductStateLock productState;
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO /SILENT"));
  std::wstring registered;
  ASSERT_TRUE(TSetupAppRepo::FindInstallPath(L"Zorb", registered));
  EXPECT_TRUE(kpSameText(kDest, registered)) << Narrow(registered);
  WriteBytes(std::wstring(kDest) + L"Profile\\Playlists\\Mine.m3u", "#EXTM3U\r\n");
  WriteBytes(std::wstring(kDest) + L"Notes.txt", "the user's own\r\n");
  WriteBytes(std::wstring(kDest) + L"MyNotes\\notes.txt", "the user's folder\r\n");
  WriteBytes(std::wstring(kDest) + L"!Backup\\z Before install 6.01 [2025.01.01 10-00-00].zip", "an old backup");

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

  // Only the user's own is left.
  std::vector<std::wstring> files;
  kpEnumFileEntries(kDest, kpFindFiles, [&](TKelpFindFileInfo& info) {
    files.push_back(info.FullFileName().substr(std::wstring(kDest).size()));
  }, true);
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::wstring>{L"MyNotes\\notes.txt", L"Notes.txt"}), files);
  EXPECT_EQ("the user's own\r\n", ReadBytes(std::wstring(kDest) + L"Notes.txt"));
  EXPECT_FALSE(kpDirectoryExists(std::wstring(kDest) + L"Profile"));
  EXPECT_FALSE(kpDirectoryExists(std::wstring(kDest) + L"!Backup"));
  std::wstring left;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"Zorb", left)) << Narrow(left);
}
