// The installer as a person meets it: the test build's real windows, driven through the mouse and
// the keyboard, read back from the screen and from the hooks' dumps. Each case is one scenario in
// a Wine prefix of its own (run-scenario.sh); its pictures and dumps stay in build/e2e/<case>/.
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "Standin.Support.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"
#include "ZorbTestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

// The wizard's layout at 96 DPI: the header, then the step band.
constexpr int kPageHeaderHeight = 53;
constexpr int kPageBandHeight = 10;
// The light theme's colours (each scenario's registry asks for the light theme), as 0xRRGGBB.
constexpr uint32_t kStepBackground = 0xFFFFFF;

std::vector<std::wstring> Names(const TJsonValue& array) {
  std::vector<std::wstring> names;
  for (const TJsonValue& item : array.Items())
    names.push_back(item.AsString());
  return names;
}

// The step band of a dumped wizard in screen coordinates.
RECT BandOf(const TJsonValue& wizard) {
  const RECT client = RectOf(wizard, L"client");
  return RECT{client.left, client.top + kPageHeaderHeight, client.right, client.top + kPageHeaderHeight + kPageBandHeight};
}

// The light theme's accent 0x338CDE (0x00BBGGRR), as 0xRRGGBB: the bottom bar and the band's fill.
constexpr uint32_t kAccent = 0xDE8C33;
// The wizard's client area at 96 DPI: the pages above the bottom bar.
constexpr int kPageHeight = 435;

// The page the wizard shows, as dumped.
const TJsonValue& ActivePage(const TJsonValue& wizard) {
  const TJsonValue* page = FindControl(wizard, wizard[L"activePage"].AsString());
  if (page == nullptr)
    throw std::runtime_error("the dump has no active page");
  return *page;
}

const TJsonValue& OfClass(const TJsonValue& parent, const std::wstring& className) {
  const std::vector<const TJsonValue*> found =
      FindControls(parent, [&](const TJsonValue& control) { return IsText(control[L"class"], className); });
  if (found.empty())
    throw std::runtime_error("the dump has no " + Narrow(className));
  return *found.front();
}

double Position(const TJsonValue& bar) { return bar[L"progress"][L"position"].AsNumber(); }

// The accent pixels on the middle row of a picture of the band.
int AccentOnCentreRow(const TTestDib& band) {
  return CountPixels(band, RECT{0, band.Height() / 2, band.Width(), band.Height() / 2 + 1}, kAccent);
}

// The host's name of a file of the prefix's drives (Wine's own call); empty when there is none.
std::string HostPath(const std::wstring& path) {
  using TUnixFileName = char*(CDECL*)(LPCWSTR);
  const auto unixFileName = reinterpret_cast<TUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixFileName != nullptr ? unixFileName(path.c_str()) : nullptr;
  if (name == nullptr)
    return {};
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Makes the prefix's web browser a script in Folder that appends every address it is asked to
// open to Log, one line each: Wine's browser runs each command of HKCU\Software\Wine\WineBrowser
// "Browsers" with the address after it.
void UseLoggingBrowser(const std::wstring& folder, const std::wstring& log) {
  const std::wstring script = folder + L"browser.sh";
  const std::string body = "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + HostPath(log) + "'\n";
  TMemoryStream bytes;
  bytes.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  bytes.SaveToFile(script);
  const std::wstring command = L"\"/bin/sh\" \"" + kpUtf8ToWide(HostPath(script)) + L"\"";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("the browser's key cannot be written");
  RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string ReadIfThere(const std::wstring& fileName) { return kpFileExists(fileName) ? ReadBytes(fileName) : std::string(); }

// The language question of a person's installation: the sample's languages sorted by their names,
// each with its flag, English preselected (the user's language); the list dropped
// down and photographed, closed again, and the choice confirmed.
void ChooseLanguage(TSetupDriver& driver) {
  HWND dialog = driver.WaitForWindow(kLanguageDialogClass);
  const TJsonValue dump = driver.WaitUntil("the language list filled", [](const TJsonValue& d) {
    const TJsonValue* form = FindForm(d, kLanguageDialogClass);
    const TJsonValue* combo = form != nullptr ? FindControl(*form, L"Combo") : nullptr;
    return combo != nullptr && IsTrue((*form)[L"showing"]) && combo->Find(L"items") != nullptr &&
           (*combo)[L"items"].Size() > 0;
  });
  driver.WriteDump(dump, L"language-list");
  const TJsonValue& combo = *FindControl(*FindForm(dump, kLanguageDialogClass), L"Combo");
  std::vector<std::wstring> names, expected;
  std::vector<int64_t> flags;
  for (const TJsonValue& item : combo[L"items"].Items()) {
    names.push_back(item[L"text"].AsString());
    flags.push_back(item[L"imageIndex"].AsInt());
  }
  for (const wchar_t* file : {L"english.lng", L"german.lng", L"russian.lng"})
    expected.push_back(SampleText(L"File", L"Name", file));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names) << "sorted by name";
  for (size_t i = 0; i < flags.size(); ++i) {
    EXPECT_GE(flags[i], 0) << Narrow(names[i]) << " has a flag";
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(flags[i], flags[j]) << Narrow(names[i]) << " and " << Narrow(names[j]) << " share a flag";
  }
  EXPECT_EQ(L"English", combo[L"text"].AsString());

  // Dropped down: the rows below the box show the flags, German's red among them (the closed box
  // shows only English's).
  constexpr uint32_t kGermanRed = 0xDD0000;
  const RECT box = RectOf(combo);
  const RECT list{box.left, box.bottom, box.right, box.bottom + 4 * (box.bottom - box.top)};
  driver.Click(combo);
  driver.WaitForPicture(dialog, RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                        "the language list dropped down", [&](const TTestDib& screen) {
                          return CountPixels(screen, list, kGermanRed) > 0;
                        }, L"language-dropped-down");
  driver.PressKey(VK_ESCAPE);
  driver.WaitForPicture(dialog, list, "the language list closed", [&](const TTestDib& picture) {
    return CountPixels(picture, RECT{0, 0, picture.Width(), picture.Height()}, kGermanRed) == 0;
  });
  if (driver.FindWindowOfClass(kLanguageDialogClass) != nullptr)
    driver.PassLanguageDialog(L"English");
}

// The sample setup package with one byte of its compressed body changed.
TOwned<TMemoryStream> DamagedSetupPackage() {
  TOwned<TMemoryStream> package = MakeOwned<TMemoryStream>();
  package->LoadFromFile(SampleSetupFile(L"..\\..\\SETUP.zrd"));
  auto* bytes = static_cast<uint8_t*>(package->Memory());
  bytes[package->Size() / 2] ^= 0x5A;
  return package;
}

}  // namespace

// A damaged setup package: the program meets it before any window of its own and ends with one
// error box of the library's, captioned "Setup", with the error icon; OK ends it with code 1.
TEST(ZorbSetupOnDisplay, BrokenSetupPackage) {
  TSetupDriver driver(L"BrokenSetupPackage");
  TTempDir folder;
  driver.Runner.Options.Executable = CopySetupWithSetupPackage(folder.Path(), *DamagedSetupPackage());
  driver.Start(L"");

  HWND box = driver.WaitForWindow(kMessageDialogClass);
  const TJsonValue dump = driver.Dump(L"error-box");
  const std::vector<const TJsonValue*> boxes = FormsOf(dump, kMessageDialogClass);
  ASSERT_EQ(1u, boxes.size());
  const TJsonValue& form = *boxes[0];
  EXPECT_EQ(L"Setup", form[L"caption"].AsString());
  EXPECT_EQ(reinterpret_cast<intptr_t>(box), form[L"handle"].AsInt());
  EXPECT_TRUE(FormsOf(dump, kWizardClass).empty());
  const std::vector<const TJsonValue*> buttons = ShowingOfClass(form, L"TKelpButton");
  ASSERT_EQ(1u, buttons.size());
  const std::vector<const TJsonValue*> labels = ShowingOfClass(form, L"TKelpLabel");
  ASSERT_EQ(1u, labels.size());
  const std::wstring message = (*labels[0])[L"text"].AsString();
  EXPECT_FALSE(message.empty());

  EXPECT_TRUE(ShowsItsIcon(driver, box, form, L"error-box")) << "the error icon";

  // The hooks answer nothing but the one request shape.
  struct TRow {
    const char* Why;
    ULONG_PTR Code;
    std::string Data;
    HWND Reply;
  } rows[] = {
      {"another code", kTestHooksDumpRequest + 1, "dump", driver.ReplyWindow()},
      {"a shorter command", kTestHooksDumpRequest, "dum", driver.ReplyWindow()},
      {"a longer command", kTestHooksDumpRequest, "dumpx", driver.ReplyWindow()},
      {"another command", kTestHooksDumpRequest, "DUMP", driver.ReplyWindow()},
      {"no reply window", kTestHooksDumpRequest, "dump", nullptr},
      {"a reply window that is none", kTestHooksDumpRequest, "dump", reinterpret_cast<HWND>(0x7FFF0010)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    DWORD_PTR answer = 7;
    EXPECT_FALSE(driver.SendHooksRequest(row.Code, row.Data, row.Reply, answer));
    EXPECT_EQ(0u, answer);
  }

  driver.Click(*buttons[0]);
  EXPECT_EQ(1u, driver.WaitForExit());
  EXPECT_NE(std::wstring::npos, driver.Runner.Log().find(message)) << "the box shows the failure the log names";

  // The keyboard reaches the box too: Enter presses its default button and ends the run alike.
  TSetupDriver keys(L"BrokenSetupPackage\\Keys");
  keys.Runner.Options.Executable = driver.Runner.Options.Executable;
  keys.Start(L"");
  keys.Activate(keys.WaitForWindow(kMessageDialogClass));
  keys.WaitUntil("the box's OK button focused", [](const TJsonValue& d) {
    const TJsonValue* shown = FindForm(d, kMessageDialogClass);
    return shown != nullptr && IsTrue((*shown)[L"active"]) &&
           !FindControls(*shown, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); }).empty();
  });
  keys.PressKey(VK_RETURN);
  EXPECT_EQ(1u, keys.WaitForExit());

  // And so does its close box.
  TSetupDriver closing(L"BrokenSetupPackage\\Close");
  closing.Runner.Options.Executable = driver.Runner.Options.Executable;
  closing.Start(L"");
  closing.Close(closing.WaitForWindow(kMessageDialogClass));
  EXPECT_EQ(1u, closing.WaitForExit());

  // The driver's way out of a wait that would not end: the screen and a dump left, the installer
  // ended by its handle, the case told.
  TSetupDriver stuck(L"BrokenSetupPackage\\TimeoutPath");
  stuck.Runner.Options.Executable = driver.Runner.Options.Executable;
  stuck.Start(L"");
  stuck.WaitForWindow(kMessageDialogClass);
  EXPECT_THROW(stuck.WaitForWindow(L"TNoSuchWindow", 500), ESetupDriverTimeout);
  EXPECT_FALSE(stuck.Runner.Running());
  EXPECT_TRUE(kpFileExists(stuck.Artefacts() + L"timeout.png"));
  std::string left;
  ASSERT_NO_THROW(left = ReadBytes(stuck.Artefacts() + L"timeout.json"));
  EXPECT_EQ(1u, FormsOf(TJsonValue::Parse(left), kMessageDialogClass).size());
}

// AUTO without SILENT: no language dialog and only the install and finish pages; the band shows
// its background alone, and the window closes by itself after a run without errors.
TEST(ZorbSetupOnDisplay, AutomaticMode) {
  TProductStateLock productState;
  TSetupDriver driver(L"AutomaticMode");
  driver.Runner.Options.ProgressDelayMs = 25;
  driver.Start(L"/AUTO");

  HWND wizard = driver.WaitForWindow(kWizardClass);
  const TJsonValue dump = driver.WaitUntil("the install page of a running run", [](const TJsonValue& d) {
    const TJsonValue* form = FindForm(d, kWizardClass);
    return form != nullptr && IsTrue((*form)[L"showing"]) && IsText((*form)[L"activePage"], L"PageInstall") &&
           (*form)[L"state"].Kind() == TJsonValue::TKind::Number && (*form)[L"state"].AsInt() == ssRunning;
  });
  const TJsonValue& form = *FindForm(dump, kWizardClass);
  driver.WriteDump(dump, L"install");
  EXPECT_EQ((std::vector<std::wstring>{L"PageInstall", L"PageFinish"}), Names(form[L"pages"]));
  EXPECT_TRUE(FormsOf(dump, kLanguageDialogClass).empty()) << "no language dialog";
  EXPECT_TRUE(FormsOf(dump, kMessageDialogClass).empty());
  EXPECT_EQ(reinterpret_cast<intptr_t>(wizard), form[L"handle"].AsInt());

  // Twice, some progress apart: SegmentWidth stays 0 with two pages, so nothing but background.
  const RECT band = BandOf(form);
  for (const wchar_t* name : {L"band-1", L"band-2"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<TTestDib> picture = driver.CaptureOf(wizard, band, name);
    EXPECT_EQ(Area(band), CountPixels(*picture, RECT{0, 0, picture->Width(), picture->Height()}, kStepBackground));
    Sleep(300);
  }
  driver.CaptureWindow(wizard, L"wizard");

  driver.WaitForNoWindow(kWizardClass, 40000);
  EXPECT_EQ(0u, driver.WaitForExit());
  EXPECT_TRUE(kpFileExists(L"C:\\Program Files\\Zorb\\Zorb.exe"));
}

// A person's installation: the language chosen from its list, every page of the road seen on the
// screen and in the dumps, the license's link opened and the license accepted by the keyboard and
// by a click, the destination browsed for, the desktop's shortcut declined, the run followed on the
// install page, the tour's box unchecked on the finish page; afterwards the product is installed
// and registered with the shortcuts chosen, and only the first post-install program ran.
TEST(ZorbSetupOnDisplay, FreshInteractiveInstall) {
  TProductStateLock productState;
  const std::wstring dest = L"C:\\Test\\Zorb\\";
  TSetupDriver driver(L"FreshInteractiveInstall");
  driver.Runner.Options.ProgressDelayMs = 40;
  const std::wstring browserLog = driver.Artefacts() + L"browser.log";
  UseLoggingBrowser(driver.Artefacts(), browserLog);
  driver.Start(L"");
  ChooseLanguage(driver);
  HWND wizard = driver.WaitForWindow(kWizardClass);
  RECT window{};
  GetWindowRect(wizard, &window);
  const POINT origin{window.left, window.top};

  // ---- Welcome: the side picture, the accent bar at the bottom, no Back.
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  driver.WriteDump(dump, L"welcome");
  const TJsonValue* form = FindForm(dump, kWizardClass);
  EXPECT_FALSE(IsTrue(Named(*form, L"bBack")[L"showing"]));
  EXPECT_EQ(SampleText(L"Common", L"bNext"), (*form)[L"nextCaption"].AsString());
  std::unique_ptr<TTestDib> picture = driver.CaptureWindow(wizard, L"welcome");
  {
    int width = 0, height = 0;
    const std::vector<uint32_t> side = SamplePicture(L"wizard_light.png", width, height);
    ASSERT_EQ(188, width);
    ASSERT_EQ(kPageHeight, height);
    const RECT page = RectIn(RectOf(ActivePage(*form)), origin);
    ASSERT_EQ(kPageHeight, page.bottom - page.top);
    int probes = 0;
    for (int y = 2; y < kPageHeight; y += 29)
      for (int x = 2; x < 188; x += 17) {
        const uint32_t seen = picture->Pixel(page.left + x, page.top + y);
        EXPECT_TRUE(Near(side[static_cast<size_t>(y) * 188 + x], seen, 8))
            << x << "," << y << ": " << std::hex << seen << " for " << side[static_cast<size_t>(y) * 188 + x];
        EXPECT_NE(kStepBackground, seen) << x << "," << y << ": the content colour";
        ++probes;
      }
    EXPECT_EQ(15 * 11, probes);
    // The bottom bar between the version and the buttons: bytes 33 8C DE.
    const RECT client = RectIn(RectOf(*form, L"client"), origin);
    const RECT bar{client.left + 290, client.top + kPageHeight + 4, client.left + 360, client.bottom - 4};
    EXPECT_EQ(Area(bar), CountPixels(*picture, bar, kAccent));
  }
  driver.Click(Named(*form, L"bNext"));

  // ---- License: the text shown and focused, Next off until the box is checked.
  dump = driver.WaitUntil("the license page with its viewer focused", [](const TJsonValue& d) {
    return ShowsPage(d, L"PageLicense") &&
           IsTrue(OfClass(ActivePage(*FindForm(d, kWizardClass)), L"TKelpRichViewer")[L"focused"]);
  });
  driver.WriteDump(dump, L"license");
  form = FindForm(dump, kWizardClass);
  {
    const TJsonValue& page = ActivePage(*form);
    EXPECT_FALSE(IsTrue(Named(*form, L"bBack")[L"showing"]));
    EXPECT_FALSE(IsTrue(Named(*form, L"bNext")[L"enabled"]));
    TMemoryStream license;
    license.LoadFromFile(SampleSetupFile(L"License.txt"));
    const std::string bytes(static_cast<const char*>(license.Memory()), static_cast<size_t>(license.Size()));
    EXPECT_EQ(kpUtf8ToWide(bytes.substr(3)), OfClass(page, L"TKelpRichViewer")[L"text"].AsString());
    const TJsonValue& accept = Named(page, L"L1");
    EXPECT_FALSE(IsTrue(accept[L"checked"]));
    const RECT next = RectOf(Named(*form, L"bNext"));
    driver.CaptureWindow(wizard, L"license");
    const std::unique_ptr<TTestDib> disabled = driver.CaptureOf(wizard, next, L"license-next-disabled");

    // The license's web address, paged into view, opens in the browser.
    const std::wstring address = L"https://zorb.example/license";
    const auto linkOf = [&](const TJsonValue& d) -> const TJsonValue* {
      const TJsonValue& viewer = OfClass(ActivePage(*FindForm(d, kWizardClass)), L"TKelpRichViewer");
      const RECT shown = RectOf(viewer);
      for (const TJsonValue& item : viewer[L"links"].Items()) {
        if (!IsText(item[L"text"], address))
          continue;
        const RECT link = RectOf(item);
        if (link.top >= shown.top && link.bottom <= shown.bottom && link.left >= shown.left && link.right <= shown.right)
          return &item;
      }
      return nullptr;
    };
    driver.Activate(wizard);
    const TJsonValue paged = driver.WaitUntil("the license's address in view", [&](const TJsonValue& d) {
      if (linkOf(d) != nullptr)
        return true;
      driver.PressKey(VK_NEXT);
      return false;
    });
    driver.CaptureWindow(wizard, L"license-paged");
    driver.Click(*linkOf(paged));
    EXPECT_TRUE(WaitFor([&] { return ReadIfThere(browserLog).find(Narrow(address)) != std::string::npos; }))
        << "the browser was asked for " << Narrow(address) << ": " << ReadIfThere(browserLog);

    // The keyboard reaches the box: Tab from the viewer, Space checks it and Next follows; Space
    // again takes it back.
    driver.Activate(wizard);
    driver.PressKey(VK_TAB);
    driver.WaitUntil("the accept box focused by Tab", [](const TJsonValue& d) {
      return IsTrue(Named(ActivePage(*FindForm(d, kWizardClass)), L"L1")[L"focused"]);
    });
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(checked ? "Space checks" : "Space unchecks");
      driver.PressKey(VK_SPACE);
      driver.WaitUntil("the box and Next following Space", [&](const TJsonValue& d) {
        const TJsonValue& wizardForm = *FindForm(d, kWizardClass);
        return IsTrue(Named(ActivePage(wizardForm), L"L1")[L"checked"]) == checked &&
               IsTrue(Named(wizardForm, L"bNext")[L"enabled"]) == checked;
      });
    }
    driver.ClickMark(accept);
    dump = driver.WaitUntil("the license accepted", [](const TJsonValue& d) {
      const TJsonValue& wizardForm = *FindForm(d, kWizardClass);
      return IsTrue(Named(ActivePage(wizardForm), L"L1")[L"checked"]) &&
             IsTrue(Named(wizardForm, L"bNext")[L"enabled"]);
    });
    driver.WriteDump(dump, L"license-accepted");
    const std::unique_ptr<TTestDib> enabled = driver.CaptureOf(wizard, next, L"license-next-enabled");
    EXPECT_GT(Differences(*disabled, *enabled), Area(next) / 50) << "the button looks enabled";
    driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  }

  // ---- Setup: the default destination in Program Files, a normal installation; the folder
  // browser picks C:\Test, which gives C:\Test\Zorb\.
  dump = driver.WaitForPage(L"PageSetup");
  driver.WriteDump(dump, L"setup");
  form = FindForm(dump, kWizardClass);
  {
    const TJsonValue& page = ActivePage(*form);
    const TJsonValue& path = Named(page, L"PathEdit");
    EXPECT_EQ(kDefaultDest, path[L"text"].AsString());
    EXPECT_TRUE(IsTrue(Named(page, L"CB2")[L"checked"])) << "normal";
    EXPECT_FALSE(IsTrue(Named(page, L"CB3")[L"checked"]));
    driver.CaptureWindow(wizard, L"setup");
    kpForceDirectories(L"C:\\Test\\");
    const RECT edit = RectOf(path);
    driver.ClickWithMouseInside(path, POINT{edit.right - 40, (edit.top + edit.bottom) / 2});  // Browse
    HWND browser = driver.WaitForWindow(kFolderBrowserClass);
    const TJsonValue browsing = driver.WaitUntil("the folder browser's path edit", [](const TJsonValue& d) {
      const TJsonValue* shown = FindForm(d, kFolderBrowserClass);
      return shown != nullptr && IsTrue((*shown)[L"showing"]) && !ShowingOfClass(*shown, L"TKelpEdit").empty();
    });
    driver.WriteDump(browsing, L"browse");
    ReplaceEditText(driver, *ShowingOfClass(*FindForm(browsing, kFolderBrowserClass), L"TKelpEdit").front(), L"C:\\Test");
    driver.CaptureWindow(browser, L"browse");
    driver.PressKey(VK_RETURN);
    dump = driver.WaitUntil("the browsed destination", [&](const TJsonValue& d) {
      const TJsonValue* shown = ControlOnPage(d, L"PathEdit");
      return FormsOf(d, kFolderBrowserClass).empty() && shown != nullptr && IsText((*shown)[L"text"], dest);
    });
    driver.WriteDump(dump, L"setup-browsed");
    driver.CaptureWindow(wizard, L"setup-browsed");
  }
  driver.ClickNamed(kWizardClass, L"bNext");

  // ---- Integration: all five offered; the desktop's shortcut declined.
  dump = driver.WaitForPage(L"PageIntegration");
  for (const wchar_t* name : {L"CB1", L"CB2", L"CB3", L"CB4", L"CB5"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_TRUE(IsTrue(Named(ActivePage(*FindForm(dump, kWizardClass)), name)[L"checked"]));
  }
  SetBox(driver, L"CB1", false);
  dump = driver.Dump(L"integration");
  driver.CaptureWindow(wizard, L"integration");
  EXPECT_EQ(L"0", OptionOf(dump, L"Integration", L"ShortcutDesktop"));
  EXPECT_EQ(L"1", OptionOf(dump, L"Integration", L"ShortcutStartMenu"));
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  // ---- Ready: the summary names the destination; Next installs.
  dump = driver.WaitForPage(L"PageReadyToInstall");
  driver.WriteDump(dump, L"ready");
  form = FindForm(dump, kWizardClass);
  EXPECT_EQ(SampleText(L"Common", L"bInstall"), (*form)[L"nextCaption"].AsString());
  {
    const std::wstring summary = OfClass(ActivePage(*form), L"TKelpMemo")[L"text"].AsString();
    EXPECT_NE(std::wstring::npos, summary.find(dest)) << Narrow(summary);
  }
  driver.CaptureWindow(wizard, L"ready");
  driver.Click(Named(*form, L"bNext"));

  // ---- Install: two readings apart, both bars further and another status; the band's fill grows.
  const std::wstring ready = SampleText(L"PageInstall", L"L1");
  const auto bars = [](const TJsonValue& page) {
    const std::vector<const TJsonValue*> found =
        FindControls(page, [](const TJsonValue& c) { return IsText(c[L"class"], L"TKelpProgressBar"); });
    if (found.size() != 2)
      throw std::runtime_error("the install page has no two bars");
    return found;  // in z-order: the action's, then the whole run's
  };
  struct TReading {
    double Action, Total;
    std::wstring Status;
  };
  const auto reading = [&](const TJsonValue& d) {
    const TJsonValue& page = ActivePage(*FindForm(d, kWizardClass));
    const auto found = bars(page);
    return TReading{Position(*found[0]), Position(*found[1]), Named(page, L"L1")[L"text"].AsString()};
  };
  const auto running = [](const TJsonValue& d) {
    return ShowsPage(d, L"PageInstall") && (*FindForm(d, kWizardClass))[L"state"].AsInt() == ssRunning;
  };
  const TJsonValue first = driver.WaitUntil("a first reading of the run", [&](const TJsonValue& d) {
    if (!running(d))
      return false;
    const TReading r = reading(d);
    return r.Status != ready && r.Action > 0 && r.Action < 50;
  });
  const RECT band = BandOf(*FindForm(first, kWizardClass));
  const std::unique_ptr<TTestDib> band1 = driver.CaptureOf(wizard, band, L"install-band-1");
  const TReading r1 = reading(first);
  // What the band showed at most when it was photographed.
  const double shown = reading(driver.WaitUntil("a reading after the picture", running)).Total;
  const TJsonValue second = driver.WaitUntil("a second reading of the run", [&](const TJsonValue& d) {
    if (!running(d))
      return false;
    const TReading r = reading(d);
    return r.Status != r1.Status && r.Action > r1.Action && r.Total >= shown + 10;
  });
  const std::unique_ptr<TTestDib> band2 = driver.CaptureOf(wizard, band, L"install-band-2");
  driver.WriteDump(first, L"install-1");
  driver.WriteDump(second, L"install-2");
  const TReading r2 = reading(second);
  std::cout << "readings: " << r1.Action << "/" << r1.Total << " " << Narrow(r1.Status) << ", " << r2.Action << "/"
            << r2.Total << " " << Narrow(r2.Status) << std::endl;
  for (const TJsonValue* d : {&first, &second}) {
    const TJsonValue& f = *FindForm(*d, kWizardClass);
    EXPECT_FALSE(IsTrue(Named(f, L"bNext")[L"enabled"])) << "Next waits for the run's end";
    EXPECT_FALSE(IsTrue(Named(f, L"bBack")[L"showing"]));
  }
  EXPECT_GT(AccentOnCentreRow(*band2), AccentOnCentreRow(*band1));
  driver.CaptureWindow(wizard, L"install");

  // ---- Finish: the boxes at their design places on the page, the tour's unchecked; Finish.
  dump = driver.WaitForPage(L"PageFinish");
  driver.WriteDump(dump, L"finish");
  driver.CaptureWindow(wizard, L"finish");
  form = FindForm(dump, kWizardClass);
  EXPECT_EQ(SampleText(L"Common", L"bFinish"), (*form)[L"nextCaption"].AsString());
  {
    const TJsonValue& page = ActivePage(*form);
    const RECT pageBounds = RectOf(page);
    int row = 0;
    for (const wchar_t* name : {L"CB1", L"CB2"}) {
      SCOPED_TRACE(Narrow(name));
      const TJsonValue& box = Named(page, name);
      EXPECT_TRUE(IsTrue(box[L"showing"]));
      EXPECT_TRUE(IsTrue(box[L"checked"]));
      EXPECT_EQ(pageBounds.top + 120 + 24 * row, RectOf(box).top);
      EXPECT_EQ(pageBounds.left + 210, RectOf(box).left);
      ++row;
    }
    driver.ClickMark(Named(page, L"CB2"));
  }
  dump = driver.WaitUntil("the tour's box unchecked", [](const TJsonValue& d) {
    return !IsTrue(Named(ActivePage(*FindForm(d, kWizardClass)), L"CB2")[L"checked"]);
  });
  driver.WriteDump(dump, L"finish-unchecked");
  driver.CaptureWindow(wizard, L"finish-unchecked");
  EXPECT_TRUE(IsTrue(Named(ActivePage(*FindForm(dump, kWizardClass)), L"CB1")[L"checked"]));
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  EXPECT_EQ(0u, driver.WaitForExit());

  // ---- What the run left: the files, the entry of Add/Remove Programs, the first program started.
  for (const wchar_t* file : {L"Zorb.exe", L"ZorbTour.exe", L"Readme.txt", L"System\\Data\\Fingerprints.db",
                              L"Uninstall.exe", L"Uninstall.dat"}) {
    EXPECT_TRUE(kpFileExists(dest + file)) << Narrow(file);
  }
  EXPECT_TRUE(RegistryKeyExists(kUninstallEntry));
  // The start menu's shortcuts, none on the desktop.
  for (const wchar_t* link : {L"Zorb\\Zorb.lnk", L"Zorb\\Uninstall Zorb.lnk"})
    EXPECT_TRUE(kpFileExists(ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + link)) << Narrow(link);
  EXPECT_FALSE(kpFileExists(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zorb.lnk"));
  EXPECT_TRUE(WaitFor([&] { return StartedBare(driver.Runner.StandinLog(), dest); }))
      << "the first program's start";
  // Both would have been started before the installer ended; once no stand-in runs, each logged.
  EXPECT_TRUE(WaitFor([] { return !RunsProcessNamed({L"Zorb.exe", L"ZorbTour.exe"}); }));
  for (const std::wstring& line : driver.Runner.StandinLog())
    EXPECT_EQ(std::wstring::npos, kpUpperCase(line).find(L"ZORBTOUR.EXE")) << Narrow(line);
}

// Two files of the destination held by programs that share nothing, with other bytes than the
// package's: the run asks about each before it deletes anything. Ignore ("i") leaves the first as
// it is and the run goes on to the second, where Abort ("a") stops it; the finish page then shows
// the failure in red, the error list and no post-install programs, and nothing is started.
TEST(ZorbSetupOnDisplay, LockedFile) {
  TProductStateLock productState;
  const std::wstring ignored = kDefaultDest + std::wstring(L"Readme.txt");
  const std::wstring aborted = kDefaultDest + std::wstring(L"Changes.txt");
  const std::string foreign = "Not the product's bytes\r\n";
  kpForceDirectories(kDefaultDest);
  for (const std::wstring& file : {ignored, aborted}) {
    TMemoryStream bytes;
    bytes.WriteBuffer(foreign.data(), static_cast<int64_t>(foreign.size()));
    bytes.SaveToFile(file);
  }
  TChildProcess readmeLocker(L"\"" + StandinPath(L"locker.exe") + L"\" \"" + ignored + L"\" none", true);
  ASSERT_EQ("locked", readmeLocker.ReadLine());
  TChildProcess changesLocker(L"\"" + StandinPath(L"locker.exe") + L"\" \"" + aborted + L"\" none", true);
  ASSERT_EQ("locked", changesLocker.ReadLine());

  TSetupDriver driver(L"LockedFile");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  // Welcome, the license accepted, the default destination, the integration's defaults, ready,
  // Install.
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = driver.WaitForPage(L"PageLicense");
  driver.ClickMark(Named(ActivePage(*FindForm(dump, kWizardClass)), L"L1"));
  dump = driver.WaitUntil("the license accepted", [](const TJsonValue& d) {
    return IsTrue(Named(*FindForm(d, kWizardClass), L"bNext")[L"enabled"]);
  });
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = driver.WaitForPage(L"PageSetup");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = driver.WaitForPage(L"PageIntegration");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = driver.WaitForPage(L"PageReadyToInstall");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  // The question about a file: the library's dialog, captioned by its icon, the one in front.
  const auto question = [&](const std::wstring& file) {
    const TJsonValue asked = driver.WaitUntil("the question about " + Narrow(file), [&](const TJsonValue& d) {
      const TJsonValue* box = FindForm(d, kMessageDialogClass);
      if (box == nullptr || !IsTrue((*box)[L"showing"]) || !IsTrue((*box)[L"active"]))
        return false;
      const std::vector<const TJsonValue*> labels = ShowingOfClass(*box, L"TKelpLabel");
      return labels.size() == 1 && (*labels[0])[L"text"].AsString().find(file) != std::wstring::npos &&
             !FindControls(*box, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); }).empty();
    });
    HWND window = reinterpret_cast<HWND>((*FindForm(asked, kMessageDialogClass))[L"handle"].AsInt());
    driver.Activate(window);
    return std::make_pair(asked, window);
  };
  auto [first, firstBox] = question(ignored);
  driver.WriteDump(first, L"question-1");
  driver.CaptureWindow(firstBox, L"question-1");
  {
    const TJsonValue& box = *FindForm(first, kMessageDialogClass);
    EXPECT_EQ(L"Warning", box[L"caption"].AsString());
    const std::vector<const TJsonValue*> buttons = ShowingOfClass(box, L"TKelpButton");
    ASSERT_EQ(3u, buttons.size());
    const std::vector<const TJsonValue*> focused =
        FindControls(box, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); });
    ASSERT_EQ(1u, focused.size());
    EXPECT_EQ(SampleText(L"Common", L"lRetry"), (*focused[0])[L"text"].AsString());
    EXPECT_TRUE(IsTrue((*focused[0])[L"defaultActive"]));
  }
  driver.Type(L"i");

  auto [second, secondBox] = question(aborted);
  driver.WriteDump(second, L"question-2");
  EXPECT_NE(firstBox, secondBox) << "a question of its own";
  driver.Type(L"a");

  dump = driver.WaitForPage(L"PageFinish");
  driver.WriteDump(dump, L"finish");
  driver.CaptureWindow(wizard, L"finish");
  {
    const TJsonValue& form = *FindForm(dump, kWizardClass);
    const TJsonValue& page = ActivePage(form);
    const TJsonValue& title = Named(page, L"L1");
    EXPECT_EQ(SampleText(L"PageFinish", L"E1"), title[L"text"].AsString());
    EXPECT_EQ(0x0000FF, title[L"textColor"].AsInt());
    EXPECT_EQ(SampleText(L"PageFinish", L"E2"), Named(page, L"L2")[L"text"].AsString());
    const TJsonValue& list = OfClass(page, L"TKelpMemo");
    EXPECT_TRUE(IsTrue(list[L"showing"]));
    const std::wstring errors = list[L"text"].AsString();
    EXPECT_NE(std::wstring::npos, errors.find(aborted)) << Narrow(errors);
    EXPECT_EQ(std::wstring::npos, errors.find(ignored)) << "the file left alone is no error: " << Narrow(errors);
    for (const wchar_t* name : {L"CB1", L"CB2"})
      EXPECT_FALSE(IsTrue(Named(page, name)[L"showing"])) << Narrow(name);
    driver.Click(Named(form, L"bNext"));
  }
  EXPECT_EQ(1u, driver.WaitForExit()) << "a run with errors";
  readmeLocker.CloseInput();
  changesLocker.CloseInput();
  EXPECT_EQ(0u, readmeLocker.Wait());
  EXPECT_EQ(0u, changesLocker.Wait());
  for (const std::wstring& file : {ignored, aborted}) {
    TMemoryStream kept;
    kept.LoadFromFile(file);
    EXPECT_EQ(foreign, std::string(static_cast<const char*>(kept.Memory()), static_cast<size_t>(kept.Size())))
        << Narrow(file);
  }
  EXPECT_TRUE(WaitFor([] { return !RunsProcessNamed({L"Zorb.exe", L"ZorbTour.exe"}); }));
  for (const std::wstring& line : driver.Runner.StandinLog())
    EXPECT_FALSE(IsBareStartOf(line, kDefaultDest + std::wstring(L"Zorb.exe"))) << Narrow(line);
}
