// The interactive installer's other roads as a person meets them: closing the wizard during the
// run, the whole road at 144 DPI, in dark mode with a live switch back to light, a portable
// installation, an update with its backup, and the removal started from the installed
// uninstaller. Each case is one scenario in a Wine prefix of its own
// (run-scenario.sh, whose scenario-registry.txt sets the DPI and the theme); its pictures and
// dumps stay in build/e2e/<case>/.
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

// The wizard's layout at 96 DPI.
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 480;
constexpr int kHeaderHeight = 53;
constexpr int kBandHeight = 10;
constexpr int kBottomBarHeight = 45;
constexpr int kPageGap = 4;
// The wizard's colours, 0xRRGGBB as the screen shows them.
constexpr uint32_t kLightAccent = 0xDE8C33;  // bytes 33 8C DE
constexpr uint32_t kLightContent = 0xFFFFFF;
constexpr uint32_t kDarkAccent = 0xAC671C;  // bytes 1C 67 AC
constexpr uint32_t kDarkContent = 0x262626;
constexpr uint32_t kDarkStepBackground = 0x2A2A2A;

const TJsonValue& Wizard(const TJsonValue& dump) {
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  if (wizard == nullptr)
    throw std::runtime_error("the dump has no wizard");
  return *wizard;
}

// The wizard shows Page (the install or the uninstall page) of a run that is still going.
bool ShowsRunningPage(const TJsonValue& dump, const std::wstring& page = L"PageInstall") {
  const TJsonValue* form = FindForm(dump, kWizardClass);
  return form != nullptr && IsTrue((*form)[L"showing"]) && ShownPageName(dump) == page &&
         (*form)[L"state"].Kind() == TJsonValue::TKind::Number && (*form)[L"state"].AsInt() == ssRunning;
}

// The whole run's bar of the install page (the second bar in z-order).
double TotalProgress(const TJsonValue& dump) {
  const std::vector<const TJsonValue*> bars =
      FindControls(*ShownPage(dump), [](const TJsonValue& c) { return IsText(c[L"class"], L"TKelpProgressBar"); });
  if (bars.size() != 2)
    throw std::runtime_error("the install page has no two bars");
  return (*bars[1])[L"progress"][L"position"].AsNumber();
}

// A 96-DPI size at Dpi, rounded to the nearest pixel as the wizard scales.
int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

// Sets the user's app theme in the registry of the prefix (the driver's own HKEY_CURRENT_USER is
// the installer's) and tells every window, as the system does when the user switches.
void SwitchTheme(bool light) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                                           nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  const DWORD value = light ? 1 : 0;
  for (const wchar_t* name : {L"AppsUseLightTheme", L"SystemUsesLightTheme"})
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                      SMTO_ABORTIFHUNG, 5000, &result);
}

// Probes of a picture of the whole window: the bottom bar between the version and the buttons,
// and the content's margin left of a page that is not full-screen.
struct TWizardProbes {
  RECT Bar;
  RECT Content;
};

TWizardProbes ProbesOf(const TJsonValue& wizard, int dpi) {
  RECT window{};
  GetWindowRect(HandleOf(wizard), &window);
  const RECT client = RectIn(RectOf(wizard, L"client"), POINT{window.left, window.top});
  const int barTop = client.bottom - Scaled(kBottomBarHeight, dpi);
  const int pageTop = client.top + Scaled(kHeaderHeight + kBandHeight, dpi);
  return TWizardProbes{RECT{client.left + Scaled(290, dpi), barTop + 4, client.left + Scaled(360, dpi), client.bottom - 4},
                       RECT{client.left, pageTop, client.left + Scaled(kPageGap + 16, dpi), barTop - 4}};
}

// Whether the picture of the whole window shows the bottom bar and the content in these colours.
bool ShowsColors(const TTestDib& picture, const TWizardProbes& probes, uint32_t accent, uint32_t content) {
  return CountPixels(picture, probes.Bar, accent) == Area(probes.Bar) &&
         CountPixels(picture, probes.Content, content) == Area(probes.Content);
}

// Compares points of Region of a sample picture with the screen's picture, where it is drawn 1:1
// at Origin (the screen picture's coordinates); how many points differed.
int PictureMismatches(const TTestDib& screen, POINT origin, const std::wstring& sample, const RECT& region) {
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = SamplePicture(sample, width, height);
  int mismatches = 0;
  for (int y = region.top; y < std::min<int>(region.bottom, height); y += 7)
    for (int x = region.left; x < std::min<int>(region.right, width); x += 13) {
      const uint32_t expected = pixels[static_cast<size_t>(y) * width + x];
      const uint32_t seen = screen.Pixel(origin.x + x, origin.y + y);
      if (!Near(expected, seen, 8)) {
        ADD_FAILURE() << Narrow(sample) << " " << x << "," << y << ": " << std::hex << seen << " for " << expected;
        ++mismatches;
      }
    }
  return mismatches;
}

}  // namespace

// Closing the wizard while the installation runs: the question with its icon, OK and Cancel, Cancel
// focused and the default; Escape answers it as Cancel and the run goes on; a second close
// answered OK cancels the run, the window goes, the run's error "E4" is the program's last word
// and no post-install program starts.
TEST(ZorbSetupOnDisplay, CloseDuringTheRun) {
  TProductStateLock productState;
  TSetupDriver driver(L"CloseDuringTheRun");
  // Slow enough that the run outlasts two questions.
  driver.Runner.Options.ProgressDelayMs = 250;
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  WalkTo(driver, L"PageInstall");
  driver.WaitUntil("the run going", [](const TJsonValue& d) { return ShowsRunningPage(d); });

  const auto question = [&](const std::wstring& name) {
    driver.Close(wizard);
    const TJsonValue asked = driver.WaitUntil("the close question", [](const TJsonValue& d) {
      const TJsonValue* box = FindForm(d, kMessageDialogClass);
      return box != nullptr && IsTrue((*box)[L"showing"]) && IsTrue((*box)[L"active"]) &&
             !FindControls(*box, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); }).empty();
    });
    driver.WriteDump(asked, name);
    EXPECT_EQ(1u, FormsOf(asked, kMessageDialogClass).size()) << "one question";
    return asked;
  };

  TJsonValue asked = question(L"question-1");
  {
    const TJsonValue& box = *FindForm(asked, kMessageDialogClass);
    EXPECT_EQ(SampleText(L"Common", L"Caption"), box[L"caption"].AsString());
    const std::vector<const TJsonValue*> labels = ShowingOfClass(box, L"TKelpLabel");
    ASSERT_EQ(1u, labels.size());
    EXPECT_EQ(SampleText(L"Common", L"QM"), (*labels[0])[L"text"].AsString());
    const std::vector<const TJsonValue*> buttons = ShowingOfClass(box, L"TKelpButton");
    ASSERT_EQ(2u, buttons.size());
    std::vector<std::wstring> captions{(*buttons[0])[L"text"].AsString(), (*buttons[1])[L"text"].AsString()};
    EXPECT_NE(captions.end(), std::find(captions.begin(), captions.end(), SampleText(L"Common", L"lOk")));
    EXPECT_NE(captions.end(), std::find(captions.begin(), captions.end(), SampleText(L"Common", L"lCancel")));
    const std::vector<const TJsonValue*> focused =
        FindControls(box, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); });
    ASSERT_EQ(1u, focused.size());
    EXPECT_EQ(SampleText(L"Common", L"lCancel"), (*focused[0])[L"text"].AsString());
    EXPECT_TRUE(IsTrue((*focused[0])[L"defaultActive"]));

    HWND window = HandleOf(box);
    EXPECT_TRUE(ShowsItsIcon(driver, window, box, L"question-1")) << "the question icon";
    driver.Activate(window);
  }
  const double before = TotalProgress(asked);
  driver.PressKey(VK_ESCAPE);
  const TJsonValue goingOn = driver.WaitUntil("the run going on after Escape", [&](const TJsonValue& d) {
    return FormsOf(d, kMessageDialogClass).empty() && ShowsRunningPage(d) && TotalProgress(d) > before;
  });
  driver.WriteDump(goingOn, L"after-escape");
  driver.CaptureWindow(wizard, L"after-escape");

  asked = question(L"question-2");
  {
    const TJsonValue& box = *FindForm(asked, kMessageDialogClass);
    const std::vector<const TJsonValue*> ok = FindControls(box, [](const TJsonValue& c) {
      return IsText(c[L"class"], L"TKelpButton") && IsText(c[L"text"], SampleText(L"Common", L"lOk"));
    });
    ASSERT_EQ(1u, ok.size());
    driver.Click(*ok[0]);
  }
  driver.WaitForNoWindow(kWizardClass);
  EXPECT_EQ(1u, driver.WaitForExit()) << "a cancelled run";
  const std::wstring log = driver.Runner.Log();
  EXPECT_NE(std::wstring::npos, log.find(SampleText(L"Common", L"E4"))) << Narrow(log);
  EXPECT_TRUE(WaitFor([] { return !RunsProcessNamed({L"Zorb.exe", L"ZorbTour.exe"}); }));
  EXPECT_FALSE(StartedBare(driver.Runner.StandinLog(), kDefaultDest)) << "no post-install program";
}

// The whole road at 144 DPI (scenario-registry.txt): the client 960 x 720, the header 80 and the
// bottom bar 68 pixels high, the buttons and the version where the 96-DPI design puts them times
// 1.5, the license's text and the check boxes' marks grown too; every page photographed; the
// installation completes.
TEST(ZorbSetupOnDisplay, InstallAt144Dpi) {
  constexpr int kDpi = 144;
  TProductStateLock productState;
  TSetupDriver driver(L"InstallAt144Dpi");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageLicense", TSetupDriver::kWait, true);
  driver.WriteDump(dump, L"PageLicense-144");
  const TJsonValue& form = Wizard(dump);
  const RECT client = RectOf(form, L"client");
  EXPECT_EQ(Scaled(kClientWidth, kDpi), client.right - client.left);
  EXPECT_EQ(Scaled(kClientHeight, kDpi), client.bottom - client.top);
  struct TRow {
    const wchar_t* Name;
    RECT Design;
  } rows[] = {{L"bBack", {384, 447, 505, 472}}, {L"bNext", {511, 447, 632, 472}}, {L"lbVerInfo", {12, 447, 269, 472}}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    const RECT bounds = RectIn(RectOf(Named(form, row.Name)), POINT{client.left, client.top});
    EXPECT_LE(std::abs(bounds.left - row.Design.left * 3 / 2), 1) << bounds.left;
    EXPECT_LE(std::abs(bounds.top - row.Design.top * 3 / 2), 1) << bounds.top;
    EXPECT_LE(std::abs(bounds.right - row.Design.right * 3 / 2), 1) << bounds.right;
    EXPECT_LE(std::abs(bounds.bottom - row.Design.bottom * 3 / 2), 1) << bounds.bottom;
  }

  // The license's text grows with the rest.
  const std::vector<const TJsonValue*> viewers = FindControls(
      *ShownPage(dump), [](const TJsonValue& c) { return IsText(c[L"class"], L"TKelpRichViewer"); });
  ASSERT_EQ(1u, viewers.size());
  EXPECT_EQ(150, (*viewers[0])[L"zoom"].AsInt());

  // Left of the header's texts: the picture, then the accent line (one pixel scaled: two), then
  // the band's background from row 80; the bottom bar's accent from 68 rows above the bottom.
  const std::unique_ptr<TTestDib> picture = driver.CaptureOf(wizard, client, L"PageLicense-client");
  const int header = Scaled(kHeaderHeight, kDpi);
  const int bar = client.bottom - client.top - Scaled(kBottomBarHeight, kDpi);
  EXPECT_EQ(80, header);
  EXPECT_EQ(720 - 68, bar);
  constexpr int x = 60;
  EXPECT_NE(kLightAccent, picture->Pixel(x, header - 3));
  EXPECT_EQ(kLightAccent, picture->Pixel(x, header - 2));
  EXPECT_EQ(kLightAccent, picture->Pixel(x, header - 1));
  EXPECT_EQ(0xFFFFFFu, picture->Pixel(x, header)) << "the band's background";
  EXPECT_EQ(kLightAccent, picture->Pixel(480, bar));
  EXPECT_EQ(kLightAccent, picture->Pixel(480, picture->Height() - 1));
  EXPECT_EQ(kLightContent, picture->Pixel(480, bar - 1));

  // The check boxes' marks are drawn at 144 DPI: a checked mark fills most of its square, one box
  // high at the box's left (the 96-DPI picture would fill less than a third).
  dump = WalkTo(driver, L"PageIntegration", TSetupDriver::kWait, true);
  for (const wchar_t* name : {L"CB1", L"CB5"}) {
    SCOPED_TRACE(Narrow(name));
    const RECT box = RectOf(*ControlOnPage(dump, name));
    const int side = box.bottom - box.top;
    const std::unique_ptr<TTestDib> mark = driver.CaptureOf(wizard, RECT{box.left, box.top, box.left + side, box.bottom});
    const RECT all{0, 0, side, side};
    EXPECT_GT(Area(all) - CountPixels(*mark, all, kLightContent), Area(all) / 2);
  }

  WalkTo(driver, L"PageFinish", 40000, true);
  driver.CaptureWindow(wizard, L"PageFinish");
  EXPECT_EQ(0u, Finish(driver));
  EXPECT_TRUE(kpFileExists(kDefaultDest + std::wstring(L"Zorb.exe")));
  EXPECT_TRUE(RegistryKeyExists(kUninstallEntry));
}

// The road in dark mode (scenario-registry.txt): the bottom bar in bytes 1C 67 AC, the content in
// 0x262626, the dark side and header pictures; on the ready page the user switches to light, and
// after the settings' debounce the window repaints in the light colours; the installation then
// completes.
TEST(ZorbSetupOnDisplay, DarkModeThenLight) {
  TProductStateLock productState;
  TSetupDriver driver(L"DarkModeThenLight");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  RECT window{};
  GetWindowRect(wizard, &window);

  // Welcome: the dark side picture and the dark bottom bar.
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  {
    const TWizardProbes probes = ProbesOf(Wizard(dump), 96);
    const std::unique_ptr<TTestDib> picture = driver.WaitForPicture(
        wizard, window, "the dark bottom bar",
        [&](const TTestDib& p) { return CountPixels(p, probes.Bar, kDarkAccent) == Area(probes.Bar); }, L"PageWelcome");
    const RECT page = RectIn(RectOf(*ShownPage(dump)), POINT{window.left, window.top});
    EXPECT_EQ(0, PictureMismatches(*picture, POINT{page.left, page.top}, L"wizard_dark.png", RECT{2, 2, 188, 435}));
  }
  ClickNext(driver);

  // License: the content colour beside the page, the dark header picture left of its texts, the
  // band's dark background.
  dump = driver.WaitForPage(L"PageLicense");
  {
    const TJsonValue& form = Wizard(dump);
    const TWizardProbes probes = ProbesOf(form, 96);
    const std::unique_ptr<TTestDib> picture = driver.WaitForPicture(
        wizard, window, "the dark content",
        [&](const TTestDib& p) { return ShowsColors(p, probes, kDarkAccent, kDarkContent); }, L"PageLicense");
    const RECT client = RectIn(RectOf(form, L"client"), POINT{window.left, window.top});
    EXPECT_EQ(0, PictureMismatches(*picture, POINT{client.left, client.top}, L"header_dark.png", RECT{2, 2, 140, 51}));
    EXPECT_EQ(kDarkStepBackground, picture->Pixel(client.right - 4, client.top + kHeaderHeight)) << "the band";
  }
  SetBox(driver, L"L1", true);
  ClickNext(driver);
  dump = WalkTo(driver, L"PageReadyToInstall", TSetupDriver::kWait, true);

  // Ready: dark, then light after the switch.
  const TWizardProbes probes = ProbesOf(Wizard(dump), 96);
  driver.WaitForPicture(wizard, window, "the dark ready page",
                        [&](const TTestDib& p) { return ShowsColors(p, probes, kDarkAccent, kDarkContent); },
                        L"PageReadyToInstall-dark");
  SwitchTheme(true);
  const std::unique_ptr<TTestDib> light = driver.WaitForPicture(
      wizard, window, "the light colours after the switch",
      [&](const TTestDib& p) { return ShowsColors(p, probes, kLightAccent, kLightContent); },
      L"PageReadyToInstall-light");
  {
    const RECT client = RectIn(RectOf(Wizard(dump), L"client"), POINT{window.left, window.top});
    EXPECT_EQ(0, PictureMismatches(*light, POINT{client.left, client.top}, L"header.png", RECT{2, 2, 140, 51}));
  }

  WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"PageFinish");
  EXPECT_EQ(0u, Finish(driver));
  EXPECT_TRUE(kpFileExists(kDefaultDest + std::wstring(L"Zorb.exe")));
}

// The removal as the user starts it from the installed Uninstall.exe, which runs a temporary copy
// of itself: the options page with both boxes unchecked, left so; the removal's progress; the
// closing page. Afterwards the product's files and its uninstall entry are gone and the user's own
// file stays in the installation folder.
TEST(ZorbSetupOnDisplay, UninstallFromTheInstalledUninstaller) {
  TProductStateLock productState;
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO /SILENT"));
  ASSERT_TRUE(RegistryKeyExists(kUninstallEntry));
  const std::wstring notes = kDefaultDest + std::wstring(L"Notes.txt");
  {
    TKelpFileStream file(notes, fmCreate);
    file.WriteBuffer("the user's own\r\n", 16);
  }

  TSetupDriver driver(L"UninstallFromTheInstalledUninstaller");
  driver.Runner.Options.Executable = kDefaultDest + std::wstring(L"Uninstall.exe");
  driver.Runner.Options.ProgressDelayMs = 40;
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  EXPECT_GT(driver.InstallerProcesses().size(), 1u) << "the wizard is the temporary copy's";
  TJsonValue dump = driver.WaitForPage(L"PageUninstallParams");
  driver.WriteDump(dump, L"options");
  driver.CaptureWindow(wizard, L"options");
  for (const wchar_t* name : {L"CB1", L"CB2"}) {
    SCOPED_TRACE(Narrow(name));
    const TJsonValue* box = ControlOnPage(dump, name);
    ASSERT_NE(nullptr, box);
    EXPECT_FALSE(IsTrue((*box)[L"checked"]));
  }
  EXPECT_EQ(SampleText(L"Common", L"bUninstall"), Wizard(dump)[L"nextCaption"].AsString());
  ClickNext(driver);

  dump = driver.WaitUntil("the removal going", [](const TJsonValue& d) {
    return ShowsRunningPage(d, L"PageUninstall") && TotalProgress(d) > 0;
  });
  driver.WriteDump(dump, L"progress");
  driver.CaptureWindow(wizard, L"progress");
  EXPECT_FALSE(NextEnabled(dump));

  dump = driver.WaitForPage(L"PageUninstallFinish", 40000);
  driver.WriteDump(dump, L"finish");
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(SampleText(L"Common", L"bFinish"), Wizard(dump)[L"nextCaption"].AsString());
  EXPECT_EQ(0u, Finish(driver));

  for (const wchar_t* file : {L"Zorb.exe", L"ZorbTour.exe", L"Readme.txt", L"Uninstall.dat"})
    EXPECT_FALSE(kpFileExists(kDefaultDest + std::wstring(file))) << Narrow(file);
  // The running uninstaller goes once it has ended.
  EXPECT_TRUE(WaitFor([] { return !kpFileExists(kDefaultDest + std::wstring(L"Uninstall.exe")); }));
  EXPECT_FALSE(RegistryKeyExists(kUninstallEntry));
  EXPECT_TRUE(kpFileExists(notes)) << "the user's file stays without RemoveContent";
}

namespace {

// A picture of the screen's Rect has at least Share of its pixels other than Background: an
// icon is drawn there.
bool HoldsADrawing(TSetupDriver& driver, HWND window, const RECT& rect, uint32_t background, int share) {
  const std::unique_ptr<TTestDib> picture = driver.CaptureOf(window, rect);
  const RECT all{0, 0, picture->Width(), picture->Height()};
  return Area(all) - CountPixels(*picture, all, background) >= Area(all) / share;
}

// The showing warnings of the setup page, as dumped.
std::vector<const TJsonValue*> Warnings(const TJsonValue& dump) {
  return FindControls(*ShownPage(dump), [](const TJsonValue& c) {
    return IsText(c[L"class"], L"TKelpValidationLabel") && IsTrue(c[L"showing"]);
  });
}

}  // namespace

// A portable installation into C:\PortableZorb: the radio button moves the destination out of
// Program Files, the typed path takes its place; the integration page is skipped (the dump shows
// the ready page next, and the band jumps two segments); afterwards the files are there but no
// uninstall entry and no shortcut.
TEST(ZorbSetupOnDisplay, PortableInstall) {
  TProductStateLock productState;
  const std::wstring dest = L"C:\\PortableZorb\\";
  TSetupDriver driver(L"PortableInstall");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageSetup");
  const RECT band = [&] {
    const RECT client = RectOf(Wizard(dump), L"client");
    return RECT{client.left, client.top + kHeaderHeight + 4, client.right, client.top + kHeaderHeight + 5};
  }();
  const auto filled = [&](const std::wstring& name) {
    const std::unique_ptr<TTestDib> row = driver.CaptureOf(wizard, band, name);
    return CountPixels(*row, RECT{0, 0, row->Width(), 1}, kLightAccent);
  };
  SetBox(driver, L"CB3", true);
  dump = driver.WaitUntil("the portable destination", [](const TJsonValue& d) {
    const TJsonValue* edit = ControlOnPage(d, L"PathEdit");
    const TJsonValue* normal = ControlOnPage(d, L"CB2");
    return edit != nullptr && normal != nullptr && !IsTrue((*normal)[L"checked"]) &&
           !kpStartsWith((*edit)[L"text"].AsString(), kDefaultDest, true);
  });
  ReplaceEditText(driver, *ControlOnPage(driver.Dump(), L"PathEdit"), dest);
  dump = driver.Dump(L"setup-portable");
  driver.CaptureWindow(wizard, L"setup-portable");
  EXPECT_TRUE(IsTrue((*ControlOnPage(dump, L"CB3"))[L"checked"]));
  EXPECT_TRUE(Warnings(dump).empty());
  const int onSetup = filled(L"band-setup");

  dump = ClickNext(driver);
  driver.WriteDump(dump, L"after-setup");
  EXPECT_EQ(L"PageReadyToInstall", ShownPageName(dump)) << "the integration page skipped";
  const int onReady = filled(L"band-ready");
  // Seven pages, six segments: from the setup page's (the third) to the ready page's (the fifth).
  const int segment = (kClientWidth) / 6;
  EXPECT_LE(std::abs(onReady - onSetup - 2 * segment), segment / 2) << onSetup << " then " << onReady;
  {
    const std::wstring summary = (*FindControls(*ShownPage(dump), [](const TJsonValue& c) {
      return IsText(c[L"class"], L"TKelpMemo");
    }).front())[L"text"].AsString();
    EXPECT_NE(std::wstring::npos, summary.find(dest)) << Narrow(summary);
  }
  WalkTo(driver, L"PageFinish", 40000);
  EXPECT_EQ(0u, Finish(driver));

  EXPECT_TRUE(kpFileExists(dest + L"Zorb.exe"));
  EXPECT_FALSE(RegistryKeyExists(kUninstallEntry));
  EXPECT_FALSE(kpFileExists(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zorb.lnk"));
  EXPECT_FALSE(kpDirectoryExists(ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"Zorb"));
}

// An update over an installation at the default destination: the setup page shows Update and
// Backup checked, both modes disabled and the warning W1 with its icon; unchecking Update hides
// Backup and warns W3 instead; with Update checked again the run backs the installation up into
// the prepare action's archive.
TEST(ZorbSetupOnDisplay, UpdateWithBackup) {
  TProductStateLock productState;
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(L"/AUTO /SILENT"));
  const std::wstring backups = kDefaultDest + std::wstring(L"!Backup\\");
  ASSERT_FALSE(kpDirectoryExists(backups));

  TSetupDriver driver(L"UpdateWithBackup");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageSetup");
  driver.WriteDump(dump, L"setup-update");
  driver.CaptureWindow(wizard, L"setup-update");
  const auto box = [&](const TJsonValue& d, const wchar_t* name) -> const TJsonValue& {
    const TJsonValue* control = ControlOnPage(d, name);
    if (control == nullptr)
      throw std::runtime_error("the setup page has no " + Narrow(name));
    return *control;
  };
  for (const wchar_t* name : {L"CB1", L"CB4"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_TRUE(IsTrue(box(dump, name)[L"showing"]));
    EXPECT_TRUE(IsTrue(box(dump, name)[L"checked"]));
  }
  for (const wchar_t* name : {L"CB2", L"CB3"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_FALSE(IsTrue(box(dump, name)[L"enabled"]));
  }
  EXPECT_TRUE(IsTrue(box(dump, L"CB2")[L"checked"])) << "the installation found is a normal one";
  std::vector<const TJsonValue*> warnings = Warnings(dump);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(SampleText(L"PageSetup", L"W1"), (*warnings[0])[L"text"].AsString());
  {
    // The warning's icon: the strip of its frame's width at the label's left, beside the text's
    // lines, is drawn on.
    const RECT label = RectOf(*warnings[0]);
    const RECT icon{label.left, label.top, label.left + 16, label.bottom};
    EXPECT_TRUE(HoldsADrawing(driver, wizard, icon, kLightContent, 8));
  }

  SetBox(driver, L"CB1", false);
  dump = driver.WaitUntil("the update declined", [](const TJsonValue& d) {
    const TJsonValue* backup = ControlOnPage(d, L"CB4");
    return backup != nullptr && !IsTrue((*backup)[L"showing"]) && Warnings(d).size() == 1;
  });
  driver.WriteDump(dump, L"setup-no-update");
  driver.CaptureWindow(wizard, L"setup-no-update");
  EXPECT_EQ(SampleText(L"PageSetup", L"W3"), (*Warnings(dump)[0])[L"text"].AsString());

  SetBox(driver, L"CB1", true);
  dump = driver.WaitUntil("the update chosen again", [](const TJsonValue& d) {
    const TJsonValue* backup = ControlOnPage(d, L"CB4");
    return backup != nullptr && IsTrue((*backup)[L"showing"]) && IsTrue((*backup)[L"checked"]);
  });
  dump = ClickNext(driver);
  EXPECT_EQ(L"PageReadyToInstall", ShownPageName(dump)) << "an update gets no integration page";
  WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(0u, Finish(driver));

  std::vector<std::wstring> archives;
  kpEnumFiles(backups, L"*.zip;", [&](const std::wstring& fileName) { archives.push_back(fileName); });
  EXPECT_EQ(1u, archives.size()) << "the installation backed up";
}
