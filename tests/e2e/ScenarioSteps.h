#pragma once
// The steps that the end-to-end scenarios share: reading the wizard's page from a dump, walking
// the pages with the mouse, reading the sample's texts, and waiting for what follows the
// installer's end. Every wait ends on its time-out through the driver's time-out path.
#include "SetupDriver.h"

#include <functional>
#include <string>
#include <vector>

// The default destination of a normal installation, and the product's uninstall entry.
constexpr wchar_t kDefaultDest[] = L"C:\\Program Files\\Zorb\\";
constexpr wchar_t kUninstallEntry[] = L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorb";

// ---- Reading a dump.
// The wizard's showing page in a dump, and a named control on it or on the wizard; null when
// there is none.
const TJsonValue* ShownPage(const TJsonValue& dump);
std::wstring ShownPageName(const TJsonValue& dump);
const TJsonValue* ControlOnPage(const TJsonValue& dump, const std::wstring& name);
const TJsonValue* ControlOnWizard(const TJsonValue& dump, const std::wstring& name);
// The first component named Name below Parent; std::runtime_error when there is none.
const TJsonValue& Named(const TJsonValue& parent, const std::wstring& name);
// Every showing control of ClassName below Form.
std::vector<const TJsonValue*> ShowingOfClass(const TJsonValue& form, const std::wstring& className);
// Whether the wizard shows Page (its name: "PageLicense").
bool ShowsPage(const TJsonValue& dump, const std::wstring& page);
// Whether the wizard shows the install page of a run that is still going.
bool ShowsRunningInstallPage(const TJsonValue& dump);
// Whether the wizard's Next button shows and is enabled.
bool NextEnabled(const TJsonValue& dump);
// The value of the context's option Section/Key as the wizard's dump shows it; empty when unset.
std::wstring OptionOf(const TJsonValue& dump, const std::wstring& section, const std::wstring& key);

// ---- Walking the pages.
// Clicks the box Name of the showing page, unless it shows Checked already, and waits until it
// does.
void SetBox(TSetupDriver& driver, const std::wstring& name, bool checked);
// Replaces the text of a dumped edit with Text, typed after a click into it, and waits until a
// dump shows it there.
void ReplaceEditText(TSetupDriver& driver, const TJsonValue& edit, const std::wstring& text);
// Clicks Next on the showing page and waits until another page shows; that dump.
TJsonValue ClickNext(TSetupDriver& driver);
// The library's message dialog showing and active, its button focused; that dump.
TJsonValue WaitForMessageDialog(TSetupDriver& driver, const std::string& what);
// The dialog's only label, its message.
std::wstring MessageOf(const TJsonValue& box);
// Clicks the dialog's button captioned Caption; the time-out path unless there is one.
void ClickButton(TSetupDriver& driver, const TJsonValue& box, const std::wstring& caption);
// Closes the wizard with its close box and confirms the close question with OK.
void CloseAndConfirm(TSetupDriver& driver, HWND wizard);
// Clicks Next (accepting the license on the way) until the wizard shows Page; that page's dump.
// A page that moves on by itself (the install page, at the run's end) is followed, not clicked.
// Each page passed is photographed as <page>.png into the driver's folder when Pictures is set.
TJsonValue WalkTo(TSetupDriver& driver, const std::wstring& page, DWORD timeout = TSetupDriver::kWait,
                  bool pictures = false);
// Clicks the last page's Next (Finish), which closes the wizard, and returns the program's exit
// code.
uint32_t Finish(TSetupDriver& driver);

// ---- The sample.
// A text of one of the sample's language files as the installer shows it: line breaks decoded,
// $NAME expanded.
std::wstring SampleText(const std::wstring& section, const std::wstring& key,
                        const std::wstring& languageFile = L"english.lng");
// A value of a name=value file of the sample's setup package ("addons.ini").
std::wstring SampleValue(const std::wstring& file, const std::wstring& name);

// ---- After the installer.
// Polls Condition until it holds (True) or 20 s have passed (False): for what follows the
// installer's end, when the driver's waits have no process to watch.
bool WaitFor(const std::function<bool()>& condition);
// Whether a process of one of the names runs in the prefix.
bool RunsProcessNamed(const std::vector<std::wstring>& names);
// Runs a program of the prefix (Wine's own "reg.exe", say) with Arguments and returns its exit code.
uint32_t RunProgram(const std::wstring& program, const std::wstring& arguments);
// Whether the registry of the prefix holds Key (reg.exe's form, "HKLM\...").
bool RegistryKeyExists(const std::wstring& key);
// Whether a line of the stand-ins' log shows the product's program at Dest started bare, as the
// finish page's first box starts it.
bool StartedBare(const std::vector<std::wstring>& log, const std::wstring& dest);

// ---- Pictures.
// Whether two colours (0xRRGGBB) differ by at most Tolerance in each channel.
bool Near(uint32_t a, uint32_t b, int tolerance);
int Area(const RECT& rect);
// The pixels that differ between two pictures over the size they share, and every pixel one has
// beyond the other.
int Differences(const TTestDib& a, const TTestDib& b);
// Whether the dumped message dialog Box, on the screen as Window, shows its icon: its icon frame
// holds more than a quarter of other pixels than the dialog's background. The dialog's picture is
// left as <Name>.png.
bool ShowsItsIcon(TSetupDriver& driver, HWND window, const TJsonValue& box, const std::wstring& name);
// A picture file of the sample's setup package, 0xRRGGBB a pixel, rows top down.
std::vector<uint32_t> SamplePicture(const std::wstring& name, int& width, int& height);
