/*
 * Builds scenario steps out of the driver's dumps, clicks and key presses. A dump is a JSON
 * snapshot of the installer's forms, and the reading functions hand back pointers and references
 * into the dump they were given, which therefore has to outlive them. A walking step acts on what
 * one dump shows and then waits for a later dump that shows the effect; WalkTo chains SetBox and
 * ClickNext in this way. A step that cannot go on calls the driver's TimedOut, which throws, so
 * the code after such a check may rely on it. The sample's texts and pictures are read straight
 * from its files, for comparison with what the installer shows.
 */
#include "ScenarioSteps.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Setup.Core.h"
#include "SetupRunner.h"
#include "Standin.Support.h"
#include "TestSupport.h"

#include <cstdlib>
#include <memory>

#include <tlhelp32.h>

// ---- Reading a dump ------------------------------------------------------------------------------

const TJsonValue* ShownPage(const TJsonValue& dump) {
  // FindForm may fall back to a wizard that is not showing, so a page found here does not prove
  // that the window is visible; ShowsPage tests that as well.
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  if (wizard == nullptr || (*wizard)[L"activePage"].Kind() != TJsonValue::TKind::String)
    return nullptr;
  return FindControl(*wizard, (*wizard)[L"activePage"].AsString());
}

std::wstring ShownPageName(const TJsonValue& dump) {
  const TJsonValue* page = ShownPage(dump);
  return page != nullptr ? (*page)[L"name"].AsString() : std::wstring();
}

bool ShowsPage(const TJsonValue& dump, const std::wstring& page) {
  const TJsonValue* form = FindForm(dump, kWizardClass);
  // Compares the name in activePage only; unlike ShownPage it does not need the page's control to
  // be in the dump.
  return form != nullptr && IsTrue((*form)[L"showing"]) && IsText((*form)[L"activePage"], page);
}

bool ShowsRunningInstallPage(const TJsonValue& dump) {
  const TJsonValue* form = FindForm(dump, kWizardClass);
  // ShowsPage has to come first: it is true only when the wizard's form exists, which guards the
  // dereferences of form after it.
  return ShowsPage(dump, L"PageInstall") && (*form)[L"state"].Kind() == TJsonValue::TKind::Number &&
         (*form)[L"state"].AsInt() == ssRunning;
}

const TJsonValue* ControlOnPage(const TJsonValue& dump, const std::wstring& name) {
  const TJsonValue* page = ShownPage(dump);
  return page != nullptr ? FindControl(*page, name) : nullptr;
}

const TJsonValue* ControlOnWizard(const TJsonValue& dump, const std::wstring& name) {
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  return wizard != nullptr ? FindControl(*wizard, name) : nullptr;
}

const TJsonValue& Named(const TJsonValue& parent, const std::wstring& name) {
  const TJsonValue* control = FindControl(parent, name);
  // Throws at once instead of waiting, so the dump passed in must already be one that shows the
  // component.
  if (control == nullptr)
    throw std::runtime_error("the dump has no " + Narrow(name));
  return *control;
}

std::vector<const TJsonValue*> ShowingOfClass(const TJsonValue& form, const std::wstring& className) {
  return FindControls(form, [&](const TJsonValue& control) {
    return IsText(control[L"class"], className) && IsTrue(control[L"showing"]);
  });
}

bool NextEnabled(const TJsonValue& dump) {
  const TJsonValue* next = ControlOnWizard(dump, L"bNext");
  return next != nullptr && IsTrue((*next)[L"enabled"]) && IsTrue((*next)[L"showing"]);
}

std::wstring OptionOf(const TJsonValue& dump, const std::wstring& section, const std::wstring& key) {
  const TJsonValue* wizard = FindForm(dump, kWizardClass);
  if (wizard == nullptr)
    return L"";
  // Only a string counts as a value; any other kind reads as empty, the same answer as for a dump
  // without the wizard.
  const TJsonValue& value = (*wizard)[L"options"][section][key];
  return value.Kind() == TJsonValue::TKind::String ? value.AsString() : std::wstring();
}

// ---- Walking the pages ---------------------------------------------------------------------------

void SetBox(TSetupDriver& driver, const std::wstring& name, bool checked) {
  // Serves both the early exit and the final wait. A box that is not on the page gives false even
  // when Checked is false, so a missing box never passes for an unchecked one.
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
  // A click toggles the box, which is why the early return above matters: clicking a box already
  // in the wanted state would turn it the wrong way.
  driver.ClickMark(*box);
  driver.WaitUntil("the box " + Narrow(name) + (checked ? " checked" : " unchecked"), showsChecked);
}

void ReplaceEditText(TSetupDriver& driver, const TJsonValue& edit, const std::wstring& text) {
  // The edit passed in belongs to an older dump and never changes, so its id is kept to find the
  // same component in the fresh dumps below.
  const int64_t id = edit[L"id"].AsInt();
  driver.Click(edit);
  // The click may leave the caret in the middle of the text. From the end, one Backspace for each
  // dumped character empties the edit: seven for "C:\Zorb". The dump must therefore still match
  // what the edit holds.
  driver.PressKey(VK_END);
  for (size_t i = 0; i < edit[L"text"].AsString().size(); ++i)
    driver.PressKey(VK_BACK);
  driver.Type(text);
  driver.WaitUntil("the text " + Narrow(text) + " typed", [&](const TJsonValue& d) {
    const TJsonValue* shown = FindComponentById(d, id);
    return shown != nullptr && IsText((*shown)[L"text"], text);
  });
}

TJsonValue WaitForMessageDialog(TSetupDriver& driver, const std::string& what) {
  // Active and focused are required besides showing because the dialog can be on the screen before
  // it takes input. The focused control may be any one below the form.
  return driver.WaitUntil(what, [](const TJsonValue& d) {
    const TJsonValue* box = FindForm(d, kMessageDialogClass);
    return box != nullptr && IsTrue((*box)[L"showing"]) && IsTrue((*box)[L"active"]) &&
           !FindControls(*box, [](const TJsonValue& c) { return IsTrue(c[L"focused"]); }).empty();
  });
}

std::wstring MessageOf(const TJsonValue& box) {
  const std::vector<const TJsonValue*> labels = ShowingOfClass(box, L"TKelpLabel");
  // Any other number of labels gives a text such as "(2 labels)", so a comparison with the
  // expected message fails readably instead of picking a label by chance.
  return labels.size() == 1 ? (*labels[0])[L"text"].AsString() : L"(" + IntToStr(static_cast<int64_t>(labels.size())) + L" labels)";
}

void ClickButton(TSetupDriver& driver, const TJsonValue& box, const std::wstring& caption) {
  const std::vector<const TJsonValue*> buttons = FindControls(box, [&](const TJsonValue& c) {
    return IsText(c[L"class"], L"TKelpButton") && IsText(c[L"text"], caption);
  });
  // No match and several matches end alike, since a click on the first of two equal captions might
  // hit the wrong button.
  if (buttons.size() != 1)
    driver.TimedOut("one button " + Narrow(caption));
  driver.Click(*buttons[0]);
}

void CloseAndConfirm(TSetupDriver& driver, HWND wizard) {
  // Close only posts its message, so this thread is free to answer the question that the wizard
  // then opens. The wizard's end is not awaited here; a caller that needs it waits for the exit.
  driver.Close(wizard);
  const TJsonValue asked = WaitForMessageDialog(driver, "the close question");
  EXPECT_EQ(SampleText(L"Common", L"QM"), MessageOf(*FindForm(asked, kMessageDialogClass)));
  ClickButton(driver, *FindForm(asked, kMessageDialogClass), SampleText(L"Common", L"lOk"));
}

TJsonValue ClickNext(TSetupDriver& driver) {
  const TJsonValue dump = driver.Dump();
  // The name is taken before the click, as the wait can only recognise a new page by its
  // difference from this one. A dump with no shown page has an empty name and also ends the wait,
  // which is why WalkTo begins each step by waiting for a page.
  const std::wstring shown = ShownPageName(dump);
  const TJsonValue* next = ControlOnWizard(dump, L"bNext");
  if (next == nullptr || !IsTrue((*next)[L"showing"]))
    driver.TimedOut("the wizard's Next button on " + Narrow(shown));
  driver.Click(*next);
  return driver.WaitUntil("the page after " + Narrow(shown),
                          [&](const TJsonValue& d) { return ShownPageName(d) != shown; });
}

TJsonValue WalkTo(TSetupDriver& driver, const std::wstring& page, DWORD timeout, bool pictures) {
  // The bound turns a walk that goes round in circles into a failure. Page has to be recognised
  // within ten steps, and a page that moves on by itself uses up a step too.
  for (int step = 0; step < 10; ++step) {
    const TJsonValue dump = driver.WaitUntil("a showing page", [](const TJsonValue& d) { return ShownPage(d) != nullptr; });
    const std::wstring shown = ShownPageName(dump);
    if (shown == page)
      return dump;
    // Ticked before the wait for Next below, so that a Next which depends on the box can become
    // enabled.
    if (shown == L"PageLicense")
      SetBox(driver, L"L1", true);
    // Timeout applies to this wait alone, the one that spans a page's own work, such as the
    // installation; the other waits keep their default.
    const TJsonValue ready = driver.WaitUntil("Next enabled or another page", [&](const TJsonValue& d) {
      return ShownPageName(d) != shown || NextEnabled(d);
    }, timeout);
    // Clicking now would press Next on a page that this step has not looked at, so the loop starts
    // again with the new one.
    if (ShownPageName(ready) != shown)
      continue;
    if (pictures) {
      // Not null: the page is still the same, so the wait above can only have ended through
      // NextEnabled, which needs the wizard.
      const TJsonValue* wizard = FindForm(ready, kWizardClass);
      driver.WriteDump(ready, shown);
      driver.CaptureWindow(reinterpret_cast<HWND>((*wizard)[L"handle"].AsInt()), shown);
    }
    ClickNext(driver);
  }
  driver.TimedOut("the page " + Narrow(page) + " on the way");
}

uint32_t Finish(TSetupDriver& driver) {
  driver.ClickNamed(kWizardClass, L"bNext");
  return driver.WaitForExit(40000);
}

// ---- The sample ----------------------------------------------------------------------------------

std::wstring SampleText(const std::wstring& section, const std::wstring& key, const std::wstring& languageFile) {
  TOwned<TKelpIniFile> file(TKelpIniFile::CreateInMemory());
  file->LoadFromFile(SampleSetupFile(languageFile));
  // A key missing from the file reads as an empty text. With the sample's name filled in, "Install
  // $NAME" becomes "Install Zorb".
  return kpStringReplace(kpDecodeLineBreaks(file->ReadString(section, key, L"")), L"$NAME", L"Zorb", false, false);
}

std::wstring SampleValue(const std::wstring& file, const std::wstring& name) {
  TOwned<TKelpStringList> lines = MakeOwned<TKelpStringList>();
  TKelpFileStream stream(SampleSetupFile(file), fmOpenRead | fmShareDenyWrite);
  lines->LoadFromStream(stream);
  return lines->GetValue(name);
}

// ---- After the installer -------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& condition) {
  const ULONGLONG end = GetTickCount64() + TSetupDriver::kWait;
  // The condition is tested before the clock, so it runs at least once and one that already holds
  // costs no sleep.
  while (!condition()) {
    if (GetTickCount64() >= end)
      return false;
    Sleep(50);
  }
  return true;
}

bool RunsProcessNamed(const std::vector<std::wstring>& names) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot is answered like an absent process, so a false result alone is weak proof
  // that a program has ended.
  if (snapshot == INVALID_HANDLE_VALUE)
    return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    for (const std::wstring& name : names)
      found = found || kpSameText(entry.szExeFile, name);
  CloseHandle(snapshot);
  return found;
}

uint32_t RunProgram(const std::wstring& program, const std::wstring& arguments) {
  // The quotes keep a program path with spaces in one piece; the arguments go through as given, so
  // the caller quotes them where needed.
  TChildProcess child(L"\"" + program + L"\" " + arguments);
  return child.Wait();
}

bool RegistryKeyExists(const std::wstring& key) {
  // reg.exe ends with exit code 0 when the query finds the key and with another one when it does
  // not.
  return RunProgram(L"C:\\windows\\system32\\reg.exe", L"query \"" + key + L"\"") == 0;
}

bool StartedBare(const std::vector<std::wstring>& log, const std::wstring& dest) {
  for (const std::wstring& line : log)
    if (IsBareStartOf(line, dest + L"Zorb.exe"))
      return true;
  return false;
}

// ---- Pictures ------------------------------------------------------------------------------------

bool Near(uint32_t a, uint32_t b, int tolerance) {
  // Compares blue, green and red in turn and ignores the top byte. 0x102030 and 0x122030 differ by
  // 2 in red, so they are near with a tolerance of 2 but not with 1.
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

int Area(const RECT& rect) { return (rect.right - rect.left) * (rect.bottom - rect.top); }

int Differences(const TTestDib& a, const TTestDib& b) {
  int count = 0;
  for (int y = 0; y < std::min(a.Height(), b.Height()); ++y)
    for (int x = 0; x < std::min(a.Width(), b.Width()); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y))
        ++count;
  return count + std::abs(a.Width() * a.Height() - b.Width() * b.Height());
}

bool ShowsItsIcon(TSetupDriver& driver, HWND window, const TJsonValue& box, const std::wstring& name) {
  const std::unique_ptr<TTestDib> picture = driver.CaptureWindow(window, name);
  RECT bounds{};
  GetWindowRect(window, &bounds);
  // The dump's rectangles are screen coordinates, while the picture starts at the window's corner;
  // RectIn takes that corner off.
  const POINT origin{bounds.left, bounds.top};
  const RECT client = RectIn(RectOf(box, L"client"), origin);
  const uint32_t background = picture->Pixel(client.left + 2, client.top + 2);
  const RECT icon = RectIn(RectOf(box, L"iconRect"), origin);
  // An icon frame of 32 by 32 has 1024 pixels, so more than 256 of them must differ from the
  // background sampled just inside the client area. The test for a positive area rejects a dialog
  // with an empty icon frame.
  return Area(icon) > 0 && Area(icon) - CountPixels(*picture, icon, background) > Area(icon) / 4;
}

std::vector<uint32_t> SamplePicture(const std::wstring& name, int& width, int& height) {
  TKelpFileStream file(SampleSetupFile(name), fmOpenRead | fmShareDenyWrite);
  // The stream is declared before the image and so is destroyed after it, which matters because
  // GDI+ may read from the stream for as long as the image lives.
  TOwned<TKelpImage> image = TKelpImage::CreateFromStream(&file);
  Gdiplus::BitmapData data{};
  if (!image->LockBits(data, PixelFormat32bppARGB, Gdiplus::ImageLockModeRead))
    throw std::runtime_error("the picture " + Narrow(name) + " cannot be read");
  std::vector<uint32_t> pixels;
  for (UINT y = 0; y < data.Height; ++y) {
    // Stride counts bytes and may include padding, so the row is found by byte arithmetic before
    // it is read as pixels.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride);
    for (UINT x = 0; x < data.Width; ++x)
      pixels.push_back(row[x] & 0xFFFFFF);
  }
  width = static_cast<int>(data.Width);
  height = static_cast<int>(data.Height);
  // Scan0 is valid only while the bits are locked, so the pixels have been copied out by now.
  image->UnlockBits(data);
  return pixels;
}
