// The installer as a person meets it: the test build's real windows, driven through the mouse and
// the keyboard, read back from the screen and from the hooks' dumps. Each case is one scenario in
// a Wine prefix of its own (run-scenario.sh); its pictures and dumps stay in build/e2e/<case>/.
#include "Kelp.Utils.FileSystem.h"
#include "SetupDriver.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"
#include "ZorbTestHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The wizard's layout at 96 DPI: the header, then the step band.
constexpr int kHeaderHeight = 53;
constexpr int kBandHeight = 10;
// The light theme's colours (each scenario's registry asks for the light theme), as 0xRRGGBB.
constexpr uint32_t kStepBackground = 0xFFFFFF;


std::vector<std::wstring> Names(const TJsonValue& array) {
  std::vector<std::wstring> names;
  for (const TJsonValue& item : array.Items())
    names.push_back(item.AsString());
  return names;
}

std::vector<const TJsonValue*> ShowingOfClass(const TJsonValue& form, const std::wstring& className) {
  return FindControls(form, [&](const TJsonValue& control) {
    return IsText(control[L"class"], className) && IsTrue(control[L"showing"]);
  });
}

// The step band of a dumped wizard in screen coordinates.
RECT BandOf(const TJsonValue& wizard) {
  const RECT client = RectOf(wizard, L"client");
  return RECT{client.left, client.top + kHeaderHeight, client.right, client.top + kHeaderHeight + kBandHeight};
}

std::string ReadBytes(const std::wstring& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

int Area(const RECT& rect) { return (rect.right - rect.left) * (rect.bottom - rect.top); }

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

  // The icon area holds more than the dialog's background: the error icon is drawn there.
  const std::unique_ptr<TTestDib> picture = driver.CaptureWindow(box, L"error-box");
  RECT window{};
  GetWindowRect(box, &window);
  const POINT origin{window.left, window.top};
  const RECT client = RectIn(RectOf(form, L"client"), origin);
  const uint32_t background = picture->Pixel(client.left + 2, client.top + 2);
  const RECT icon = RectIn(RectOf(form, L"iconRect"), origin);
  ASSERT_GT(Area(icon), 0);
  EXPECT_GT(Area(icon) - CountPixels(*picture, icon, background), Area(icon) / 4);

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
  EXPECT_TRUE(FormsOf(dump, kMessageDialogClass).empty()) << "no language dialog";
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
