#pragma once
// Drives the installer's test build as a person does, for the end-to-end scenarios: the real
// process started with a literal command line (TSetupRunner), its windows found by their class,
// its state read through its test hooks (tests/helpers/ZorbTestHooks.h), the mouse and keyboard
// through SendInput, and the screen read back for probes. It runs inside the installer's Wine
// desktop (tests/e2e/run-scenario.sh starts it there), so both see the same screen and input.
//
//   TSetupDriver driver(L"AutomaticMode");       // artefacts in build/e2e/AutomaticMode/
//   driver.Runner.Options.ProgressDelayMs = 40;
//   driver.Start(L"/AUTO");
//   HWND wizard = driver.WaitForWindow(L"TWizardForm");
//   TJsonValue dump = driver.Dump(L"install");   // also left as install.json
//   driver.Click(*FindControl(*FindForm(dump, L"TWizardForm"), L"bNext"));
//   EXPECT_EQ(0u, driver.WaitForExit());
//
// Every wait has a time-out. When one passes, the driver captures the screen (timeout.png),
// dumps (timeout.json), ends the installer by its process handle and throws ESetupDriverTimeout,
// which fails the case. Its end does the same for an installer still running (left-running.png),
// and leaves the installer's log beside the pictures as setup.log.
#include "SetupRunner.h"
#include "TestJson.h"
#include "TestPictures.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class ESetupDriverTimeout : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSetupDriver {
public:
  // Waits end after this long unless a case asks for another time-out; a scenario stays well
  // inside a minute.
  static constexpr DWORD kWait = 20000;

  // Scenario names the folder of the artefacts (build/e2e/<Scenario>/, made when missing).
  explicit TSetupDriver(const std::wstring& scenario);
  // Ends an installer still running (after a capture and a dump), then copies its log.
  ~TSetupDriver();
  TSetupDriver(const TSetupDriver&) = delete;
  TSetupDriver& operator=(const TSetupDriver&) = delete;

  TSetupRunner Runner;  // its Options before Start; LogDialogs starts false, so dialogs show

  const std::wstring& Artefacts() const noexcept { return FArtefacts; }  // with a trailing "\"

  // ---- The run.
  // Starts the installer with Arguments; std::runtime_error when it cannot.
  void Start(const std::wstring& arguments);
  // The installer's exit code once it ended; the time-out path when it runs on.
  uint32_t WaitForExit(DWORD timeout = kWait);

  // ---- Windows and state.
  // The installer's process and every process it started, and those started by them (the
  // installed uninstaller's temporary copy, an elevated child), parents before their children.
  std::vector<DWORD> InstallerProcesses() const;
  // A visible top-level window of the installer's processes whose class is ClassName.
  HWND FindWindowOfClass(const std::wstring& className) const;
  HWND WaitForWindow(const std::wstring& className, DWORD timeout = kWait);
  // Waits until no window of the class is left (or the process ended).
  void WaitForNoWindow(const std::wstring& className, DWORD timeout = kWait);
  // The hooks' dump (of the youngest of the installer's processes that has the hooks' window),
  // waiting for the hooks' window when the program has not made it yet; with a
  // Name it is also written as <Name>.json. The time-out path when no answer comes.
  TJsonValue Dump(const std::wstring& name = {});
  // Writes Dump as <Name>.json.
  void WriteDump(const TJsonValue& dump, const std::wstring& name) const;
  // Writes Bytes as the artefact Name; std::runtime_error when it cannot.
  void WriteArtefact(const std::wstring& name, const std::string& bytes) const;
  // One attempt: False when the hooks do not answer.
  bool TryDump(TJsonValue& dump);
  // Sends the installer's hooks window a WM_COPYDATA of any shape (Code, Data, Reply as wParam)
  // and returns whether a reply reached the driver's reply window; Answer is what the request
  // returned. False without an answer when the hooks' window is not there.
  bool SendHooksRequest(ULONG_PTR code, const std::string& data, HWND reply, DWORD_PTR& answer);
  // The window that dumps are sent to.
  HWND ReplyWindow() const noexcept { return FReplyWindow; }
  // Dumps every 100 ms until Condition holds for a dump, and returns that dump.
  TJsonValue WaitUntil(const std::string& what, const std::function<bool(const TJsonValue& dump)>& condition,
                       DWORD timeout = kWait);

  // ---- The wizard.
  // Waits until the wizard window shows Page (its name: "PageLicense") and returns that dump.
  TJsonValue WaitForPage(const std::wstring& page, DWORD timeout = kWait);
  // Clicks the showing component Name of the first showing form of FormClass in a fresh dump;
  // the time-out path when there is none.
  void ClickNamed(const std::wstring& formClass, const std::wstring& name);
  // The language question that opens every run without /AUTO: waits for its dialog, expects its
  // list to show Preselected (a language's name; empty: whatever it shows), presses Enter and
  // waits until the dialog has gone. Leaves language.json and language.png; returns the dump of
  // the dialog before Enter.
  TJsonValue PassLanguageDialog(const std::wstring& preselected = {});

  // ---- Input. Keys go to the foreground window: a click makes the window clicked the one, Activate
  // any other.
  // The left button at the centre of a dumped component's bounds. A library control takes a
  // press only once its mouse tracking has the cursor inside (the dump's mouseInside): the cursor
  // goes there and, until a fresh dump says so, a pixel aside and back (a cursor that is already
  // there, over a control that showed under it, moves no further by itself); then ClickAt.
  // The time-out path when the component goes or never has the mouse inside. A check box takes
  // the mouse only over its mark and caption: ClickMark clicks the middle of its mark.
  void Click(const TJsonValue& component);
  void ClickMark(const TJsonValue& box);
  // The same at Point inside the component (an edit's button).
  void ClickWithMouseInside(const TJsonValue& component, POINT point);
  // MoveTo Point, then the left button down and up, each with the move to Point: Wine turns the
  // X server's crossing and motion events into moves when the program handles them, and one that
  // is handled late puts the cursor back where it was when the event was made, so a press without
  // a position can land there.
  void ClickAt(POINT point);
  // An absolute move to Point, repeated until GetCursorPos says the cursor is there; the time-out
  // path after two seconds.
  void MoveTo(POINT point);
  // Makes Window the foreground window, which the keyboard's input goes to, and waits until the
  // system says it is (a click on a window does the same).
  void Activate(HWND window);
  // Text as KEYEVENTF_UNICODE key strokes.
  void Type(const std::wstring& text);
  // The key down and up by virtual key.
  void PressKey(WORD virtualKey);
  // Modifier (VK_MENU, VK_SHIFT, VK_CONTROL) held down around the key's stroke.
  void PressChord(WORD modifier, WORD virtualKey);
  // MoveTo Point, then Notches turns of the wheel there, one input each: positive away from the
  // user (the text moves down), negative towards the user.
  void Wheel(POINT point, int notches);
  // WM_SYSCOMMAND SC_CLOSE, as the close box sends it.
  void Close(HWND window);

  // ---- The screen.
  // The screen's pixels inside Rect (screen coordinates), also written as <Name>.png when named.
  std::unique_ptr<TTestDib> Capture(const RECT& rect, const std::wstring& name = {});
  // The screen's pixels inside Rect once Window has painted: its pending paint is done first
  // (UpdateWindow, a message sent to its thread), then Wine gets the moment it takes to copy a
  // window's pixels to the X server. The time-out path when the window's thread does not answer.
  std::unique_ptr<TTestDib> CaptureOf(HWND window, const RECT& rect, const std::wstring& name = {});
  // The same cropped to the window's rectangle.
  std::unique_ptr<TTestDib> CaptureWindow(HWND window, const std::wstring& name = {});
  // CaptureOf until Condition holds for the picture (what a probe expects has reached the
  // screen), and that picture, written as <Name>.png when named. The time-out path when it never
  // does (the last picture is left as <Name>.png too).
  std::unique_ptr<TTestDib> WaitForPicture(HWND window, const RECT& rect, const std::string& what,
                                           const std::function<bool(const TTestDib& picture)>& condition,
                                           const std::wstring& name = {}, DWORD timeout = kWait);

  // The time-out path: screen, dump, the installer ended; then ESetupDriverTimeout "timed out:
  // What".
  [[noreturn]] void TimedOut(const std::string& what);

private:
  std::wstring FArtefacts;
  HWND FReplyWindow = nullptr;

  HWND FindHooksWindow() const;
  void LeaveEvidence(const std::wstring& name) noexcept;
};

// ---- Reading dumps -------------------------------------------------------------------------------

constexpr wchar_t kWizardClass[] = L"TWizardForm";
constexpr wchar_t kMessageDialogClass[] = L"TKelpMessageDialog";
constexpr wchar_t kLanguageDialogClass[] = L"TSetupLanguageDialog";
constexpr wchar_t kFolderBrowserClass[] = L"TKelpFolderBrowserDialog";

// The first showing form of ClassName in the dump (else the first of that class); null when none.
const TJsonValue* FindForm(const TJsonValue& dump, const std::wstring& className);
// Every form of ClassName.
std::vector<const TJsonValue*> FormsOf(const TJsonValue& dump, const std::wstring& className);
// The first component named Name below Parent (a form or a control), depth first; null when none.
const TJsonValue* FindControl(const TJsonValue& parent, const std::wstring& name);
// The component of the dump (a form or a control) whose id is Id; null when it is gone.
const TJsonValue* FindComponentById(const TJsonValue& dump, int64_t id);
// Every component below Parent for which Match holds, depth first.
std::vector<const TJsonValue*> FindControls(const TJsonValue& parent,
                                            const std::function<bool(const TJsonValue& control)>& match);
// Whether a dumped value is that string, or true.
bool IsText(const TJsonValue& value, const std::wstring& text);
bool IsTrue(const TJsonValue& value);
// A dumped rectangle ("bounds", "client", "iconRect"); std::runtime_error when it is null.
RECT RectOf(const TJsonValue& item, const std::wstring& key = L"bounds");
// The centre of a rectangle.
POINT CenterOf(const RECT& rect);
// The window of a dumped form.
HWND HandleOf(const TJsonValue& form);

// ---- Files -------------------------------------------------------------------------------------

// Every byte of a file; the stream's exception when it cannot be read.
std::string ReadBytes(const std::wstring& fileName);

// ---- Reading the stand-ins' log -----------------------------------------------------------------

// Whether a line of the stand-ins' log is Program started with nothing after it (the way the
// installer starts a post-install program), quoted or not.
bool IsBareStartOf(const std::wstring& line, const std::wstring& program);

// ---- Probing pictures ----------------------------------------------------------------------------

// How many pixels inside Rect (picture coordinates) are 0xRRGGBB Color.
int CountPixels(const TTestDib& picture, const RECT& rect, uint32_t color);
// Rect (screen coordinates) moved into the coordinates of a picture whose top-left lies at Origin.
RECT RectIn(const RECT& rect, POINT origin);
