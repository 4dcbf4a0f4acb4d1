// The wizard off its main road as users walk it: destinations the run would refuse, a page that
// cannot be prepared, a post-install program that does not start, a cancel early in a fresh
// installation, a log-off during one and a copy from the license before the end. In each the user sees why and keeps a
// way on, and no half installation stays. Each case is one scenario in a Wine prefix of its own
// (run-scenario.sh); its pictures and dumps stay in build/e2e/<case>/.
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

// The showing labels of the setup page's bottom: the reason a folder is refused, the warnings.
std::vector<std::wstring> SetupPageNotes(const TJsonValue& dump) {
  std::vector<std::wstring> texts;
  const TJsonValue* page = ShownPage(dump);
  if (page == nullptr)
    return texts;
  for (const TJsonValue* label : FindControls(*page, [](const TJsonValue& c) {
         return IsText(c[L"class"], L"TKelpValidationLabel") && IsTrue(c[L"showing"]);
       }))
    texts.push_back((*label)[L"text"].AsString());
  return texts;
}

// The keys pressed in order and released in reverse, as one chord ("Ctrl+C").
void PressChord(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    inputs.push_back(down);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *key;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  Sleep(100);
}

std::wstring ClipboardText() {
  try {
    TClipboard clipboard;
    return kpClipboardGetText(clipboard);
  } catch (const Exception&) {
    return L"";
  }
}

// No trace of a normal installation at the default destination: its folder, its entry, its links.
void ExpectNothingInstalled() {
  EXPECT_FALSE(kpDirectoryExists(kDefaultDest)) << "a folder with files of a half installation";
  EXPECT_FALSE(RegistryKeyExists(kUninstallEntry));
  EXPECT_FALSE(kpDirectoryExists(ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"Zorb"));
  EXPECT_FALSE(kpFileExists(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zorb.lnk"));
}

}  // namespace

// Folders the run would refuse, typed on the setup page: each keeps the user there, Next off, with
// the reason in red at the page's bottom; the default folder typed again takes the road on to a
// complete installation.
TEST(ZorbSetupOnDisplay, RefusedDestinations) {
  TProductStateLock productState;
  ASSERT_EQ(UINT(DRIVE_NO_ROOT_DIR), GetDriveTypeW(L"Q:\\")) << "the prefix has no drive Q:";
  TSetupDriver driver(L"RefusedDestinations");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  WalkTo(driver, L"PageSetup");

  struct TRow {
    const wchar_t* Picture;
    std::wstring Text;
    std::wstring Reason;
  };
  const TRow rows[] = {
      {L"root", L"C:\\", SampleText(L"PageSetup", L"E4")},
      {L"windows", L"C:\\Windows\\Zorb", SampleText(L"PageSetup", L"E4")},
      {L"relative", L"relative\\Zorb", SampleText(L"PageSetup", L"E1")},
      {L"no-drive", L"Q:\\Zorb", FormatList(SampleText(L"PageSetup", L"E2"), {L"Q:"})},
      {L"semicolon", L"C:\\Zo;rb\\App", SampleText(L"PageSetup", L"E3")},
      {L"colon", L"C:\\Zo:rb\\App", SampleText(L"PageSetup", L"E3")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    ReplaceEditText(driver, *ControlOnPage(driver.Dump(), L"PathEdit"), row.Text);
    const TJsonValue refused = driver.WaitUntil("the reason shown and Next off", [&](const TJsonValue& d) {
      const std::vector<std::wstring> notes = SetupPageNotes(d);
      return ShownPageName(d) == L"PageSetup" && !NextEnabled(d) &&
             std::find(notes.begin(), notes.end(), row.Reason) != notes.end();
    });
    driver.WriteDump(refused, std::wstring(L"refused-") + row.Picture);
    driver.CaptureWindow(wizard, std::wstring(L"refused-") + row.Picture);
    EXPECT_FALSE(kpDirectoryExists(L"C:\\Zo")) << "nothing made for a refused folder";
  }

  ReplaceEditText(driver, *ControlOnPage(driver.Dump(), L"PathEdit"), kDefaultDest);
  const TJsonValue accepted = driver.WaitUntil("the default folder accepted", [](const TJsonValue& d) {
    return ShownPageName(d) == L"PageSetup" && NextEnabled(d) && SetupPageNotes(d).empty();
  });
  driver.CaptureWindow(wizard, L"accepted");
  WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(0u, Finish(driver));
  EXPECT_TRUE(kpFileExists(std::wstring(kDefaultDest) + L"Zorb.exe"));
  EXPECT_TRUE(RegistryKeyExists(kUninstallEntry));
}

// The license page cannot be prepared (its file is missing from the setup package): Next on the
// welcome page shows the library's error box captioned as the wizard, with the error icon, and
// after OK the wizard still shows the welcome page, usable; the user can then close it.
TEST(ZorbSetupOnDisplay, APageThatCannotBePrepared) {
  TProductStateLock productState;
  TSetupDriver driver(L"APageThatCannotBePrepared");
  TTempDir folder;
  {
    TMemoryStream script;
    script.LoadFromFile(SampleSetupFile(L"Install.xml"));
    std::string text(static_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size()));
    const std::string entry = "<File name=\"License.txt\" lang-family=\"EN\"/>";
    const size_t at = text.find(entry);
    ASSERT_NE(std::string::npos, at) << "the sample's license entry";
    text.replace(at, entry.size(), "<File name=\"Missing License.txt\" lang-family=\"EN\"/>");
    TOwned<TMemoryStream> package = SampleSetupPackageChanged(L"Install.xml", &text);
    driver.Runner.Options.Executable = CopySetupWithSetupPackage(folder.Path(), *package);
  }
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  dump = WaitForMessageDialog(driver, "the error box");
  driver.WriteDump(dump, L"error-box");
  {
    const TJsonValue& box = *FindForm(dump, kMessageDialogClass);
    EXPECT_EQ(SampleText(L"Common", L"Caption"), box[L"caption"].AsString());
    EXPECT_NE(std::wstring::npos, MessageOf(box).find(L"Missing License.txt")) << Narrow(MessageOf(box));
    EXPECT_EQ(1u, ShowingOfClass(box, L"TKelpButton").size());
    EXPECT_TRUE(ShowsItsIcon(driver, HandleOf(box), box, L"error-box")) << "the error icon";
    EXPECT_EQ(L"PageWelcome", ShownPageName(dump)) << "the wizard stays where it was";
    EXPECT_TRUE(IsTrue((*ShownPage(dump))[L"showing"]));
    driver.CaptureWindow(wizard, L"behind-the-box");
    ClickButton(driver, box, SampleText(L"Common", L"lOk"));
  }
  dump = driver.WaitUntil("the welcome page usable again", [](const TJsonValue& d) {
    return FormsOf(d, kMessageDialogClass).empty() && ShownPageName(d) == L"PageWelcome" &&
           IsTrue((*ShownPage(d))[L"showing"]) && NextEnabled(d);
  });
  driver.WriteDump(dump, L"welcome-again");
  driver.CaptureWindow(wizard, L"welcome-again");
  // Next tries again and is told again; the window still answers.
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = WaitForMessageDialog(driver, "the error box again");
  ClickButton(driver, *FindForm(dump, kMessageDialogClass), SampleText(L"Common", L"lOk"));
  driver.WaitUntil("the welcome page once more", [](const TJsonValue& d) {
    return FormsOf(d, kMessageDialogClass).empty() && ShownPageName(d) == L"PageWelcome" && NextEnabled(d);
  });
  CloseAndConfirm(driver, wizard);
  EXPECT_EQ(0u, driver.WaitForExit()) << "nothing was installed, nothing failed";
  EXPECT_NE(std::wstring::npos, driver.Runner.Log().find(L"Missing License.txt")) << "the log names it";
}

// The product's program is no program: Finish starts it, no box of the shell's shows, the finish
// page names the failure and the log has it; the next Finish ends the installer with success.
TEST(ZorbSetupOnDisplay, APostInstallProgramThatDoesNotStart) {
  TProductStateLock productState;
  TSetupDriver driver(L"APostInstallProgramThatDoesNotStart");
  TTempDir folder;
  const std::string notAProgram = "not a program";
  TOwned<TMemoryStream> package = SamplePackageChanged(L"Zorb.exe", &notAProgram);
  driver.Runner.Options.Executable = CopySetupWithProduct(folder.Path(), *package);
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  const std::wstring exe = std::wstring(kDefaultDest) + L"Zorb.exe";
  dump = driver.WaitUntil("the failure on the finish page", [&](const TJsonValue& d) {
    const TJsonValue* page = ShownPage(d);
    if (page == nullptr || ShownPageName(d) != L"PageFinish")
      return false;
    const std::vector<const TJsonValue*> lists = ShowingOfClass(*page, L"TKelpMemo");
    return lists.size() == 1 && (*lists[0])[L"text"].AsString().find(L"Cannot open \"" + exe + L"\"") == 0;
  });
  driver.WriteDump(dump, L"finish-failed");
  // Long enough for a box of the shell's to have come.
  Sleep(1000);
  EXPECT_EQ(nullptr, driver.FindWindowOfClass(L"#32770")) << "a box of the shell's";
  EXPECT_TRUE(FormsOf(driver.Dump(), kMessageDialogClass).empty());
  driver.CaptureWindow(wizard, L"finish-failed");
  for (const wchar_t* name : {L"CB1", L"CB2"})
    EXPECT_FALSE(IsTrue(Named(*ShownPage(dump), name)[L"showing"])) << Narrow(name) << ": tried already";
  EXPECT_EQ(0u, Finish(driver)) << "the installation is complete";
  EXPECT_NE(std::wstring::npos, driver.Runner.Log().find(L"Cannot open \"" + exe + L"\"")) << "the log has it";
  EXPECT_TRUE(RegistryKeyExists(kUninstallEntry));
}

// A fresh installation: the ready page names no backup, the install page shows no step of an
// update; closed and confirmed while its files are being copied, it takes back what it wrote.
TEST(ZorbSetupOnDisplay, ACancelEarlyInAFreshInstallation) {
  TProductStateLock productState;
  TSetupDriver driver(L"ACancelEarlyInAFreshInstallation");
  driver.Runner.Options.ProgressDelayMs = 250;
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageReadyToInstall");
  driver.WriteDump(dump, L"ready");
  driver.CaptureWindow(wizard, L"ready");
  {
    const std::vector<const TJsonValue*> memos = ShowingOfClass(*ShownPage(dump), L"TKelpMemo");
    ASSERT_EQ(1u, memos.size());
    const std::wstring summary = (*memos[0])[L"text"].AsString();
    EXPECT_NE(std::wstring::npos, summary.find(kDefaultDest)) << Narrow(summary);
    EXPECT_EQ(std::wstring::npos, summary.find(SampleText(L"PageSetup", L"CB4"))) << Narrow(summary);
    EXPECT_EQ(std::wstring::npos, summary.find(SampleText(L"PageSetup", L"CB1"))) << Narrow(summary);
  }
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  std::set<std::wstring> statuses;
  const std::wstring copying = SampleText(L"Common", L"A4");
  dump = driver.WaitUntil("files being copied", [&](const TJsonValue& d) {
    if (ShownPageName(d) != L"PageInstall")
      return false;
    const std::wstring status = Named(*ShownPage(d), L"L1")[L"text"].AsString();
    statuses.insert(status);
    return status == copying && kpFileExists(std::wstring(kDefaultDest) + L"Zorb.exe");
  });
  driver.WriteDump(dump, L"install");
  driver.CaptureWindow(wizard, L"install");
  CloseAndConfirm(driver, wizard);
  driver.WaitForNoWindow(kWizardClass, 40000);
  EXPECT_EQ(1u, driver.WaitForExit()) << "a cancelled run";

  for (const wchar_t* key : {L"A1", L"A3", L"A5", L"A8"})
    EXPECT_EQ(0u, statuses.count(SampleText(L"Common", key))) << Narrow(SampleText(L"Common", key));
  ExpectNothingInstalled();
}

// The session's end as the system sends it, during a fresh installation's copy: the question is
// answered No while the run goes, with the run's status as the reason the session waits for;
// the end itself is answered only once the run has taken back what it wrote. The installer then
// lives on (only a real session would end it) and shows the cancelled run's end.
TEST(ZorbSetupOnDisplay, ALogOffDuringAFreshInstallation) {
  TProductStateLock productState;
  TSetupDriver driver(L"ALogOffDuringAFreshInstallation");
  driver.Runner.Options.ProgressDelayMs = 250;
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = WalkTo(driver, L"PageReadyToInstall");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));

  const std::wstring copying = SampleText(L"Common", L"A4");
  dump = driver.WaitUntil("files being copied", [&](const TJsonValue& d) {
    return ShownPageName(d) == L"PageInstall" && Named(*ShownPage(d), L"L1")[L"text"].AsString() == copying &&
           kpFileExists(std::wstring(kDefaultDest) + L"Zorb.exe");
  });
  driver.WriteDump(dump, L"install");
  driver.CaptureWindow(wizard, L"install");
  EXPECT_EQ(copying, (*FindForm(dump, kWizardClass))[L"shutdownBlockReason"].AsString());
  // The system's own record of the reason, where it has one: Wine's user32 has no
  // ShutdownBlockReasonQuery (a call would end this process), and its ShutdownBlockReasonCreate
  // fails with ERROR_CALL_NOT_IMPLEMENTED (the installer's log has it).
  using TQuery = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
  if (const auto query = reinterpret_cast<TQuery>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")))) {
    wchar_t reason[256] = L"";
    DWORD length = 256;
    EXPECT_TRUE(query(wizard, reason, &length));
    EXPECT_EQ(copying, std::wstring(reason));
  } else {
    std::cout << "This system has no ShutdownBlockReasonQuery\n";
  }

  DWORD_PTR answer = TRUE;
  ASSERT_NE(0, SendMessageTimeoutW(wizard, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(DWORD_PTR(FALSE), answer) << "the session is asked to wait";
  ASSERT_NE(0, SendMessageTimeoutW(wizard, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 40000, &answer));
  // What the session would leave if it ended the process now.
  ExpectNothingInstalled();
  EXPECT_FALSE(kpFileExists(std::wstring(kDefaultDest) + L"Uninstall.exe.new"));

  dump = driver.WaitForPage(L"PageFinish");
  driver.WriteDump(dump, L"after-logoff");
  driver.CaptureWindow(wizard, L"after-logoff");
  EXPECT_TRUE((*FindForm(dump, kWizardClass))[L"shutdownBlockReason"].AsString().empty());
  ASSERT_NE(0, SendMessageTimeoutW(wizard, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(DWORD_PTR(TRUE), answer) << "the run is over";
  EXPECT_EQ(1u, Finish(driver)) << "a cancelled run";
  EXPECT_NE(std::wstring::npos, driver.Runner.Log().find(L"The session ends: the run is stopped"));
  ExpectNothingInstalled();
}

// Text copied from the license with the keyboard, then the road to its end: Finish ends the
// installer with success, and the copy is still on the clipboard afterwards.
TEST(ZorbSetupOnDisplay, ACopyFromTheLicenseThenFinish) {
  TProductStateLock productState;
  TSetupDriver driver(L"ACopyFromTheLicenseThenFinish");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  TJsonValue dump = driver.WaitForPage(L"PageWelcome");
  driver.Click(Named(*FindForm(dump, kWizardClass), L"bNext"));
  dump = driver.WaitUntil("the license page with its viewer focused", [](const TJsonValue& d) {
    if (ShownPageName(d) != L"PageLicense")
      return false;
    const std::vector<const TJsonValue*> viewers = ShowingOfClass(*ShownPage(d), L"TKelpRichViewer");
    return viewers.size() == 1 && IsTrue((*viewers[0])[L"focused"]);
  });
  const std::wstring license = (*ShowingOfClass(*ShownPage(dump), L"TKelpRichViewer")[0])[L"text"].AsString();
  const std::wstring firstLine = license.substr(0, license.find_first_of(L"\r\n"));
  ASSERT_FALSE(firstLine.empty());

  driver.Activate(wizard);
  PressChord({VK_CONTROL, 'A'});
  PressChord({VK_CONTROL, 'C'});
  EXPECT_TRUE(WaitFor([&] { return kpStartsWith(ClipboardText(), firstLine, false); }))
      << "copied: " << Narrow(ClipboardText().substr(0, 80));
  driver.CaptureWindow(wizard, L"license-copied");

  WalkTo(driver, L"PageFinish", 40000);
  driver.CaptureWindow(wizard, L"finish");
  EXPECT_EQ(0u, Finish(driver)) << "no crash at the end";
  EXPECT_TRUE(kpStartsWith(ClipboardText(), firstLine, false)) << "the copy outlives the installer";
}
