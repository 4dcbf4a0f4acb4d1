// The interactive installer against another program on its desktop and against a user's paste.
// The probe (helpers/MessageProbe.cpp) sends and posts every kind of message with contents made
// up to do harm to every window of the installer's process, over the language question, the
// wizard's pages and a running install: after each kind the installer still runs, its windows
// answer and show what they showed. A 10 MB paste into the path edit leaves the window answering
// within a second; a 1 MB text to every window and 64 MB of data to the wizard, each sent twice,
// leave it answering within a second, and cost the memory of one copy at most (the stack pages
// the system's copy took), never more with each message. Each case is one scenario (run-scenario.sh);
// the probe's report stays in build/e2e/<scenario>/ beside the pictures and dumps.
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "ScenarioSteps.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "Standin.Support.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The probe's kinds but the huge messages, which have a case of their own: each takes a few
// seconds here, under load several times that.
constexpr wchar_t kKinds[] =
    L"private user registered copydata text notify command dropfiles timer quit close size session";
// The same in two halves of about the same cost, each over an installer of its own, for the pages
// with many windows. The installer's thread takes every message through the message filter's
// hooks, four round trips through the Wine server for one posted and seven for one sent, and
// those, not the probe's waits, are what a kind takes: one installer could not take the whole
// probe over such a page in a third of the time limit on a loaded machine.
constexpr wchar_t kFirstHalf[] = L"private registered command";
constexpr wchar_t kSecondHalf[] = L"user copydata text notify dropfiles timer quit close size session";
constexpr DWORD kProbeTimeout = 80000;

// Runs the probe against the process of Window with Kinds and returns its exit code (~0 when it
// did not end); its report is printed and left as probe-<Name>.txt.
uint32_t RunProbe(TSetupDriver& driver, HWND window, const std::wstring& kinds, const std::wstring& name) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  TChildProcess probe(Format(L"\"%s\" %d %s", ZORB_MESSAGE_PROBE, static_cast<int>(processId), kinds), true);
  probe.CloseInput();
  std::string report;
  for (std::string line = probe.ReadLine(); !line.empty(); line = probe.ReadLine())
    report += line + "\n";
  const uint32_t exitCode = probe.Wait();
  driver.WriteArtefact(L"probe-" + name + L".txt", report);
  std::cout << "---- probe " << Narrow(name) << " (exit " << exitCode << ")\n" << report << std::flush;
  return exitCode;
}

// The probe with Kinds over the wizard on Page: every kind holds, and the page still shows
// afterwards.
void ProbeThePage(TSetupDriver& driver, const std::wstring& page, const std::wstring& kinds) {
  SCOPED_TRACE(Narrow(page));
  HWND wizard = driver.WaitForWindow(kWizardClass);
  const TJsonValue before = driver.WaitForPage(page);
  EXPECT_EQ(0u, RunProbe(driver, wizard, kinds, page));
  const TJsonValue after = driver.Dump(page + L"-probed");
  EXPECT_TRUE(ShowsPage(after, page)) << "still on " << Narrow(page) << ", showing " << Narrow(ShownPageName(after));
  driver.CaptureWindow(wizard, page + L"-probed");
}

// A scenario of its own for Page: the wizard walked there, probed with Kinds, and closed.
void ProbeThePageAlone(const std::wstring& scenario, const std::wstring& page, const std::wstring& kinds) {
  TProductStateLock productState;
  TSetupDriver driver(scenario);
  driver.Start(L"");
  driver.PassLanguageDialog();
  WalkTo(driver, page);
  ProbeThePage(driver, page, kinds);
  CloseAndConfirm(driver, driver.WaitForWindow(kWizardClass));
  EXPECT_EQ(0u, driver.WaitForExit());
}

// The license page probed with Kinds: no message from outside replaced the license in the viewer,
// and the wizard still walks on.
void ProbeTheLicensePage(const std::wstring& scenario, const std::wstring& kinds) {
  TProductStateLock productState;
  TSetupDriver driver(scenario);
  driver.Start(L"");
  driver.PassLanguageDialog();
  const TJsonValue license = WalkTo(driver, L"PageLicense");
  const std::wstring text = (*FindControls(*ShownPage(license), [](const TJsonValue& c) {
                               return IsText(c[L"class"], L"TKelpRichViewer");
                             }).front())[L"text"].AsString();
  ProbeThePage(driver, L"PageLicense", kinds);
  const TJsonValue probed = driver.Dump();
  EXPECT_EQ(text, (*FindControls(*ShownPage(probed), [](const TJsonValue& c) {
                     return IsText(c[L"class"], L"TKelpRichViewer");
                   }).front())[L"text"].AsString());
  WalkTo(driver, L"PageSetup");
  CloseAndConfirm(driver, driver.WaitForWindow(kWizardClass));
  EXPECT_EQ(0u, driver.WaitForExit());
}

// The setup page probed with Kinds: the destination stays what it was.
void ProbeTheSetupPage(const std::wstring& scenario, const std::wstring& kinds) {
  TProductStateLock productState;
  TSetupDriver driver(scenario);
  driver.Start(L"");
  driver.PassLanguageDialog();
  const TJsonValue setup = WalkTo(driver, L"PageSetup");
  const std::wstring dest = Named(*ShownPage(setup), L"PathEdit")[L"text"].AsString();
  ProbeThePage(driver, L"PageSetup", kinds);
  EXPECT_EQ(dest, Named(*ShownPage(driver.Dump()), L"PathEdit")[L"text"].AsString());
  CloseAndConfirm(driver, driver.WaitForWindow(kWizardClass));
  EXPECT_EQ(0u, driver.WaitForExit());
}

// A running install probed with Kinds: the run goes on through the probe and finishes as a run
// left alone does. It waits at its first progress report until the probe is done, however long
// that takes.
void ProbeARunningInstall(const std::wstring& scenario, const std::wstring& kinds) {
  TProductStateLock productState;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorb");
  TSetupDriver driver(scenario);
  TTempDir holdDir;
  const std::wstring hold = holdDir.WriteFile(L"hold", "");
  driver.Runner.Options.ProgressHold = hold;
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  WalkTo(driver, L"PageInstall");
  driver.WaitUntil("the run going", ShowsRunningInstallPage);
  EXPECT_EQ(0u, RunProbe(driver, wizard, kinds, L"install"));
  const TJsonValue after = driver.Dump(L"install-probed");
  EXPECT_TRUE(ShowsRunningInstallPage(after));
  driver.CaptureWindow(wizard, L"install-probed");
  DeleteFileW(hold.c_str());
  WalkTo(driver, L"PageFinish", 90000);
  EXPECT_TRUE(kpFileExists(std::wstring(kDefaultDest) + L"Uninstall.exe"));
  EXPECT_TRUE(RegistryKeyExists(kUninstallEntry));
  EXPECT_EQ(0u, Finish(driver));
}

// The longest time the wizard's window takes to answer WM_NULL over Milliseconds, asked anew as
// soon as it answers; a window that does not answer within 5 s counts as 5 s.
DWORD LongestAnswer(HWND window, DWORD milliseconds) {
  DWORD longest = 0;
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) == 0)
      return 5000;
    longest = std::max(longest, static_cast<DWORD>(GetTickCount64() - start));
    Sleep(20);
  }
  return longest;
}

}  // namespace

TEST(ZorbSetupMessagesOnDisplay, TheLanguageQuestionOutlastsTheProbe) {
  TProductStateLock productState;
  TSetupDriver driver(L"MessagesOverTheLanguageQuestion");
  driver.Start(L"");
  HWND dialog = driver.WaitForWindow(kLanguageDialogClass);
  driver.WaitUntil("the language list filled", [](const TJsonValue& d) {
    const TJsonValue* form = FindForm(d, kLanguageDialogClass);
    const TJsonValue* combo = form != nullptr ? FindControl(*form, L"Combo") : nullptr;
    return combo != nullptr && IsTrue((*form)[L"showing"]) && combo->Find(L"items") != nullptr &&
           (*combo)[L"items"].Size() > 0;
  });
  EXPECT_EQ(0u, RunProbe(driver, dialog, kKinds, L"language"));
  const TJsonValue after = driver.Dump(L"language-probed");
  const TJsonValue* question = FindForm(after, kLanguageDialogClass);
  ASSERT_NE(nullptr, question) << "the language question is gone";
  EXPECT_TRUE(IsTrue((*question)[L"showing"]));
  driver.CaptureWindow(dialog, L"language-probed");
  // The question still takes its answer: the wizard comes.
  driver.PassLanguageDialog();
  CloseAndConfirm(driver, driver.WaitForWindow(kWizardClass));
  EXPECT_EQ(0u, driver.WaitForExit());
}

TEST(ZorbSetupMessagesOnDisplay, TheWelcomePageOutlastsTheProbe) {
  ProbeThePageAlone(L"MessagesOverTheWelcomePage", L"PageWelcome", kKinds);
}

TEST(ZorbSetupMessagesOnDisplay, TheLicensePageOutlastsTheFirstHalfOfTheProbe) {
  ProbeTheLicensePage(L"FirstHalfOfTheMessagesOverTheLicensePage", kFirstHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheLicensePageOutlastsTheSecondHalfOfTheProbe) {
  ProbeTheLicensePage(L"SecondHalfOfTheMessagesOverTheLicensePage", kSecondHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheSetupPageOutlastsTheFirstHalfOfTheProbe) {
  ProbeTheSetupPage(L"FirstHalfOfTheMessagesOverTheSetupPage", kFirstHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheSetupPageOutlastsTheSecondHalfOfTheProbe) {
  ProbeTheSetupPage(L"SecondHalfOfTheMessagesOverTheSetupPage", kSecondHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheIntegrationPageOutlastsTheFirstHalfOfTheProbe) {
  ProbeThePageAlone(L"FirstHalfOfTheMessagesOverTheIntegrationPage", L"PageIntegration", kFirstHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheIntegrationPageOutlastsTheSecondHalfOfTheProbe) {
  ProbeThePageAlone(L"SecondHalfOfTheMessagesOverTheIntegrationPage", L"PageIntegration", kSecondHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheReadyPageOutlastsTheFirstHalfOfTheProbe) {
  ProbeThePageAlone(L"FirstHalfOfTheMessagesOverTheReadyPage", L"PageReadyToInstall", kFirstHalf);
}

TEST(ZorbSetupMessagesOnDisplay, TheReadyPageOutlastsTheSecondHalfOfTheProbe) {
  ProbeThePageAlone(L"SecondHalfOfTheMessagesOverTheReadyPage", L"PageReadyToInstall", kSecondHalf);
}

TEST(ZorbSetupMessagesOnDisplay, ARunningInstallOutlastsTheFirstHalfOfTheProbeAndFinishes) {
  ProbeARunningInstall(L"FirstHalfOfTheMessagesDuringTheInstall", kFirstHalf);
}

TEST(ZorbSetupMessagesOnDisplay, ARunningInstallOutlastsTheSecondHalfOfTheProbeAndFinishes) {
  ProbeARunningInstall(L"SecondHalfOfTheMessagesDuringTheInstall", kSecondHalf);
}

// The edit takes no more than the longest destination: the paste is refused whole, and the
// window answers throughout.
TEST(ZorbSetupMessagesOnDisplay, APasteOfTenMegabytesIntoThePathEditLeavesTheWindowAnswering) {
  TProductStateLock productState;
  TSetupDriver driver(L"PasteIntoThePathEdit");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  const TJsonValue setup = WalkTo(driver, L"PageSetup");
  const TJsonValue& edit = Named(*ShownPage(setup), L"PathEdit");
  const std::wstring dest = edit[L"text"].AsString();
  {
    TClipboard clipboard;
    kpClipboardSetText(clipboard, std::wstring(5u << 20, L'x'));  // 10 MB of UTF-16
  }
  const RECT bounds = RectOf(edit);
  driver.ClickWithMouseInside(edit, POINT{bounds.left + 20, (bounds.top + bounds.bottom) / 2});
  driver.WaitUntil("the path edit focused", [](const TJsonValue& d) {
    const TJsonValue* shown = ControlOnPage(d, L"PathEdit");
    return shown != nullptr && IsTrue((*shown)[L"focused"]);
  });
  driver.PressChord(VK_CONTROL, 'A');
  driver.PressChord(VK_CONTROL, 'V');
  const DWORD longest = LongestAnswer(wizard, 3000);
  std::cout << "longest answer after the paste: " << longest << " ms" << std::endl;
  EXPECT_LT(longest, 1000u);
  const TJsonValue pasted = driver.Dump(L"pasted");
  EXPECT_EQ(dest, Named(*ShownPage(pasted), L"PathEdit")[L"text"].AsString()) << "the paste is refused";
  EXPECT_TRUE(IsTrue(Named(*FindForm(pasted, kWizardClass), L"bNext")[L"enabled"]));
  driver.CaptureWindow(wizard, L"pasted");
  CloseAndConfirm(driver, wizard);
  EXPECT_EQ(0u, driver.WaitForExit());
}

// The huge messages alone; the probe bounds the answers after them and the memory they leave.
TEST(ZorbSetupMessagesOnDisplay, HugeMessagesLeaveTheWindowAnsweringAndCostOneCopyAtMost) {
  TProductStateLock productState;
  TSetupDriver driver(L"HugeMessages");
  driver.Start(L"");
  driver.PassLanguageDialog();
  HWND wizard = driver.WaitForWindow(kWizardClass);
  WalkTo(driver, L"PageLicense");
  EXPECT_EQ(0u, RunProbe(driver, wizard, L"huge-text huge-copydata", L"huge"));
  EXPECT_LT(LongestAnswer(wizard, 1000), 1000u);
  EXPECT_TRUE(ShowsPage(driver.Dump(L"huge-probed"), L"PageLicense"));
  driver.CaptureWindow(wizard, L"huge-probed");
  CloseAndConfirm(driver, wizard);
  EXPECT_EQ(0u, driver.WaitForExit());
}
