/*
 * Drives the installer from outside as a user would: it finds windows across the installer's
 * process tree, sends mouse and keyboard input and photographs the screen. What the program shows
 * is learnt by a WM_COPYDATA request to a hooks window inside it, whose JSON answer arrives at a
 * message-only window here and lands in GReply. WaitUntil repeats that round trip and carries
 * Dump, WaitForPage and the clicks. A failed wait goes through TimedOut, which keeps evidence,
 * ends the installer and throws. One thread has to do all this, because the reply window belongs
 * to the thread that constructed the driver. The free functions at the end read dumps, log lines
 * and pictures.
 */
#include "SetupDriver.h"

#include "Kelp.Graphics.Ex.Gdip.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Streams.h"
#include "TestSupport.h"
#include "ZorbTestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <tlhelp32.h>

namespace {

constexpr wchar_t kReplyWindowClass[] = L"ZorbE2EDumpReply";
constexpr DWORD kPollInterval = 50;
// Longer than the poll interval, as each dump makes the installer describe all its forms.
constexpr DWORD kDumpInterval = 100;

// What the reply window last received; only the thread that made the window touches it.
struct TReply {
  // Set anew for each request, so that a late answer from another hooks window is refused.
  HWND ExpectedSender = nullptr;
  bool Received = false;
  std::string Json;
} GReply;

LRESULT CALLBACK ReplyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA)
    return DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data == nullptr || data->dwData != kTestHooksDumpReply || reinterpret_cast<HWND>(wParam) != GReply.ExpectedSender)
    return 0;
  // The memory behind lpData is valid only while this message is handled, hence the copy. A null
  // pointer is paired with length 0, which makes an empty text.
  GReply.Json.assign(static_cast<const char*>(data->lpData), data->lpData != nullptr ? data->cbData : 0);
  GReply.Received = true;
  // The sender gets 1 for a reply that was taken and 0 for one that was refused.
  return 1;
}

HWND MakeReplyWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ReplyWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kReplyWindowClass;
  RegisterClassW(&windowClass);  // a second driver finds it registered
  // A message-only window is never shown and gets no broadcasts, but it can receive WM_COPYDATA.
  // When it cannot be made the handle is null, and TryDump then answers false.
  return CreateWindowExW(0, kReplyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                         nullptr);
}

std::wstring ArtefactsFolder(const std::wstring& scenario) {
  // The executable lives in build/tests/; the artefacts go to build/e2e/<scenario>/.
  const std::wstring relative = SamplePicturePath(L"..\\e2e\\") + scenario + L"\\";
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small. Both
  // leave an empty string here, and the relative path is used instead.
  full.resize(length > 0 && length < full.size() ? length : 0);
  if (full.empty())
    full = relative;
  // The result keeps its trailing backslash, so callers append a file name directly.
  kpForceDirectories(full);
  return full;
}

DWORD WindowProcess(HWND window) {
  // Stays 0 when the window has gone in the meantime.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

std::wstring WindowClass(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

void SendInputs(std::vector<INPUT> inputs) {
  // One call puts the whole batch into the input stream without other input in between, so a key's
  // or button's press and release stay together.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The absolute coordinate whose pixel is Coordinate: the middle of its 65536 / Extent wide slot.
LONG Normalized(LONG coordinate, int extent) {
  // On a screen 1024 wide, pixel 100 gives (6553600 + 32768) / 1024 = 6432, the middle of its slot
  // from 6400 to 6463. The edge of a slot could round to the neighbouring pixel, and MoveTo
  // insists on the exact one. The product needs 64 bits, as it passes the range of a LONG from
  // coordinate 32768 on.
  return static_cast<LONG>((static_cast<int64_t>(coordinate) * 65536 + 32768) / extent);
}

// An absolute mouse input at Point with Flags (MOUSEEVENTF_ABSOLUTE is added).
INPUT MouseInput(POINT point, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  // Absolute coordinates span the primary screen, the one these metrics measure.
  input.mi.dx = Normalized(point.x, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = Normalized(point.y, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  return input;
}

void SavePng(const TTestDib& picture, const std::wstring& fileName) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(picture.Width()) * picture.Height());
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      pixels.push_back(0xFF000000u | picture.Pixel(x, y));
  TKelpGdipBitmap bitmap(kpGdipCreateBitmap(picture.Width(), picture.Height(), pixels.data(), PixelFormat32bppARGB));
  if (!bitmap)
    throw std::runtime_error("GDI+ could not make the picture " + Narrow(fileName));
  TMemoryStream png;
  kpGdipSaveImageToStream(bitmap.Get(), &png, L"image/png", nullptr);
  png.SaveToFile(fileName);
}

}  // namespace

// Creates the artefact folder and the reply window before the installer starts, so evidence can be
// kept from the first wait on. Use the driver on the thread that constructs it, because Windows
// delivers the replies to that thread.
TSetupDriver::TSetupDriver(const std::wstring& scenario)
    : FArtefacts(ArtefactsFolder(scenario)), FReplyWindow(MakeReplyWindow()) {
  Runner.Options.LogDialogs = false;
}

TSetupDriver::~TSetupDriver() {
  if (Runner.Running()) {
    ADD_FAILURE() << "the installer still ran at the scenario's end";
    // Also terminates the installer, so the log below is read after its end.
    LeaveEvidence(L"left-running");
  }
  // An exception that left a destructor would end the whole test process, so a failed write
  // becomes a test failure instead.
  try {
    WriteArtefact(L"setup.log", kpWideToUtf8(Runner.Log()));
  } catch (...) {
    ADD_FAILURE() << "the installer's log could not be kept";
  }
  // Comes last because LeaveEvidence above may still ask for a dump, and its answer needs this
  // window.
  if (FReplyWindow != nullptr)
    DestroyWindow(FReplyWindow);
}

void TSetupDriver::Start(const std::wstring& arguments) {
  if (!Runner.Start(arguments))
    throw std::runtime_error("the installer did not start");
}

uint32_t TSetupDriver::WaitForExit(DWORD timeout) {
  uint32_t exitCode = ~0u;
  // TimedOut throws, so the placeholder value of exitCode is never returned.
  if (!Runner.WaitForExit(timeout, exitCode))
    TimedOut("the installer's end");
  return exitCode;
}

std::vector<DWORD> TSetupDriver::InstallerProcesses() const {
  // The process that was started is always in the list and always first, even when the snapshot
  // fails.
  std::vector<DWORD> tree{Runner.ProcessId()};
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return tree;
  std::vector<PROCESSENTRY32W> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    entries.push_back(entry);
  CloseHandle(snapshot);
  // Breadth first, so that a child comes after its parent.
  for (size_t i = 0; i < tree.size(); ++i)
    for (const PROCESSENTRY32W& e : entries)
      if (e.th32ParentProcessID == tree[i] && e.th32ProcessID != tree[i] &&
          std::find(tree.begin(), tree.end(), e.th32ProcessID) == tree.end())
        tree.push_back(e.th32ProcessID);
  return tree;
}

HWND TSetupDriver::FindWindowOfClass(const std::wstring& className) const {
  struct TSearch {
    std::vector<DWORD> Processes;
    const std::wstring& ClassName;
    HWND Found = nullptr;
  } search{InstallerProcesses(), className};
  // The callback must be a plain function pointer, so the lambda captures nothing and gets its
  // state through the LPARAM. EnumWindows returns only after the last callback, which keeps that
  // local state valid. Returning FALSE stops at the first match; windows of other processes, such
  // as tests running beside, are passed over.
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<TSearch*>(param);
        if (std::find(s.Processes.begin(), s.Processes.end(), WindowProcess(window)) == s.Processes.end() ||
            !IsWindowVisible(window) || WindowClass(window) != s.ClassName)
          return TRUE;
        s.Found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

HWND TSetupDriver::WaitForWindow(const std::wstring& className, DWORD timeout) {
  const ULONGLONG end = GetTickCount64() + timeout;
  for (;;) {
    // The window is looked for before the process and the clock are checked, so even a time-out of
    // 0 makes one attempt.
    if (HWND window = FindWindowOfClass(className))
      return window;
    if (!Runner.Running())
      TimedOut("a window " + Narrow(className) + " (the installer ended)");
    if (GetTickCount64() >= end)
      TimedOut("a window " + Narrow(className));
    Sleep(kPollInterval);
  }
}

void TSetupDriver::WaitForNoWindow(const std::wstring& className, DWORD timeout) {
  const ULONGLONG end = GetTickCount64() + timeout;
  // An installer that has ended counts as having no windows, so its end is a success here, whereas
  // WaitForWindow treats it as a failure.
  while (Runner.Running() && FindWindowOfClass(className) != nullptr) {
    if (GetTickCount64() >= end)
      TimedOut("the windows " + Narrow(className) + " to go");
    Sleep(kPollInterval);
  }
}

HWND TSetupDriver::FindHooksWindow() const {
  // The youngest process of the tree that has hooks is the one that shows the windows.
  const std::vector<DWORD> processes = InstallerProcesses();
  HWND found = nullptr;
  size_t foundAt = 0;
  HWND window = nullptr;
  // Passing the previous window makes FindWindowExW continue after it, so the loop sees the hooks
  // window of each process, those of other test runs included.
  while ((window = FindWindowExW(HWND_MESSAGE, window, kTestHooksWindowClass, nullptr)) != nullptr) {
    const auto at = std::find(processes.begin(), processes.end(), WindowProcess(window));
    // A higher index means further down the process tree. With hooks in the first and second
    // process of {100, 200, 300}, the one of 200 wins. The null test is needed because index 0 is
    // not greater than the initial foundAt.
    if (at != processes.end() && (found == nullptr || static_cast<size_t>(at - processes.begin()) > foundAt)) {
      found = window;
      foundAt = static_cast<size_t>(at - processes.begin());
    }
  }
  return found;
}

bool TSetupDriver::SendHooksRequest(ULONG_PTR code, const std::string& data, HWND reply, DWORD_PTR& answer) {
  answer = 0;
  HWND hooks = FindHooksWindow();
  if (hooks == nullptr)
    return false;
  // Cleared before sending, as the reply arrives during the call below; clearing it later would
  // lose the new answer, and not clearing it would let an old one pass for it.
  GReply = TReply{};
  GReply.ExpectedSender = hooks;
  COPYDATASTRUCT request{code, static_cast<DWORD>(data.size()), const_cast<char*>(data.data())};
  // Not blocking: the reply is a message sent to this thread while it waits here.
  SendMessageTimeoutW(hooks, WM_COPYDATA, reinterpret_cast<WPARAM>(reply), reinterpret_cast<LPARAM>(&request),
                      SMTO_ABORTIFHUNG, 10000, &answer);
  // Tells whether a reply came, not whether the request was accepted; the receiver's own result is
  // in answer, and TryDump checks both.
  return GReply.Received;
}

bool TSetupDriver::TryDump(TJsonValue& dump) {
  DWORD_PTR answer = 0;
  if (FReplyWindow == nullptr ||
      !SendHooksRequest(kTestHooksDumpRequest, std::string(kTestHooksDumpCommand, sizeof kTestHooksDumpCommand),
                        FReplyWindow, answer) ||
      answer != 1)
    return false;
  dump = TJsonValue::Parse(GReply.Json);
  return true;
}

TJsonValue TSetupDriver::WaitUntil(const std::string& what,
                                   const std::function<bool(const TJsonValue& dump)>& condition, DWORD timeout) {
  const ULONGLONG end = GetTickCount64() + timeout;
  for (;;) {
    TJsonValue dump;
    // The condition runs once for each dump received, so it may also act, as the one in
    // ClickWithMouseInside does. The dump returned is the very one that met it. A round can
    // overrun the time-out, because a single request may itself wait up to 10 s.
    if (TryDump(dump) && condition(dump))
      return dump;
    if (!Runner.Running())
      TimedOut(what + " (the installer ended)");
    if (GetTickCount64() >= end)
      TimedOut(what);
    Sleep(kDumpInterval);
  }
}

TJsonValue TSetupDriver::Dump(const std::wstring& name) {
  // Any dump will do, so this returns at the first answer and fails only when the installer ends
  // or stays silent.
  TJsonValue dump = WaitUntil("an answer to a dump", [](const TJsonValue&) { return true; });
  if (!name.empty())
    WriteDump(dump, name);
  return dump;
}

void TSetupDriver::WriteDump(const TJsonValue& dump, const std::wstring& name) const {
  WriteArtefact(name + L".json", dump.Write());
}

TJsonValue TSetupDriver::WaitForPage(const std::wstring& page, DWORD timeout) {
  return WaitUntil("the page " + Narrow(page), [&](const TJsonValue& dump) {
    const TJsonValue* wizard = FindForm(dump, kWizardClass);
    return wizard != nullptr && IsTrue((*wizard)[L"showing"]) && IsText((*wizard)[L"activePage"], page);
  }, timeout);
}

void TSetupDriver::ClickNamed(const std::wstring& formClass, const std::wstring& name) {
  const TJsonValue dump = Dump();
  const TJsonValue* form = FindForm(dump, formClass);
  const TJsonValue* control = form != nullptr ? FindControl(*form, name) : nullptr;
  // Only showing is checked: a disabled control is clicked all the same, and the caller's next
  // wait has to notice that nothing happened.
  if (control == nullptr || !IsTrue((*control)[L"showing"]))
    TimedOut("a showing " + Narrow(name) + " on " + Narrow(formClass));
  Click(*control);
}

TJsonValue TSetupDriver::PassLanguageDialog(const std::wstring& preselected) {
  HWND dialog = WaitForWindow(kLanguageDialogClass);
  const TJsonValue dump = WaitUntil("the language dialog showing its list", [](const TJsonValue& d) {
    const TJsonValue* form = FindForm(d, kLanguageDialogClass);
    return form != nullptr && IsTrue((*form)[L"showing"]) && FindControl(*form, L"Combo") != nullptr;
  });
  WriteDump(dump, L"language");
  // Neither pointer can be null, since the wait above accepted this same dump only with both the
  // form and its Combo present.
  const TJsonValue& combo = *FindControl(*FindForm(dump, kLanguageDialogClass), L"Combo");
  if (!preselected.empty() && !IsText(combo[L"text"], preselected))
    throw std::runtime_error("the language dialog preselects " + Narrow(combo[L"text"].AsString()) + ", not " +
                             Narrow(preselected));
  // The picture must be taken before Enter, which closes the dialog. Activate comes before the key
  // press because keyboard input goes to the foreground window, whichever that is.
  CaptureWindow(dialog, L"language");
  Activate(dialog);
  PressKey(VK_RETURN);
  WaitForNoWindow(kLanguageDialogClass);
  return dump;
}

void TSetupDriver::Click(const TJsonValue& component) { ClickWithMouseInside(component, CenterOf(RectOf(component))); }

void TSetupDriver::ClickMark(const TJsonValue& box) {
  const RECT bounds = RectOf(box);
  // Aims at the middle of the square at the box's left end. For a box from (20, 100) to (220, 120)
  // that is (30, 110), while Click would hit (120, 110), well into the caption.
  ClickWithMouseInside(box, POINT{bounds.left + (bounds.bottom - bounds.top) / 2, (bounds.top + bounds.bottom) / 2});
}

void TSetupDriver::ClickWithMouseInside(const TJsonValue& component, POINT point) {
  MoveTo(point);
  // Components whose dump carries no such flag are clicked without this check. For the others the
  // click waits until the program itself has noticed the mouse, since the cursor's position alone
  // does not show that its messages were handled.
  if (component[L"mouseInside"].Kind() == TJsonValue::TKind::Bool) {
    const int64_t id = component[L"id"].AsInt();
    const std::string name = IsText(component[L"name"], L"") ? Narrow(component[L"class"].AsString())
                                                              : Narrow(component[L"name"].AsString());
    WaitUntil("the mouse inside " + name, [&](const TJsonValue& dump) {
      const TJsonValue* shown = FindComponentById(dump, id);
      // A component that has gone cannot come back under the mouse, so this fails now instead of
      // using up the time-out.
      if (shown == nullptr)
        TimedOut("the mouse inside " + name + " (it went)");
      if (IsTrue((*shown)[L"mouseInside"]))
        return true;
      // A move to where the cursor already is may produce no message, so it goes one pixel aside
      // and back to make the program look again.
      MoveTo(POINT{point.x + 1, point.y});
      MoveTo(point);
      return false;
    });
  }
  ClickAt(point);
}

void TSetupDriver::MoveTo(POINT point) {
  const INPUT move = MouseInput(point, MOUSEEVENTF_MOVE);
  const ULONGLONG end = GetTickCount64() + 2000;
  POINT cursor{};
  for (;;) {
    // Sent again in each round, because another motion event may have displaced the cursor after
    // the last one.
    SendInputs({move});
    Sleep(kPollInterval);
    if (GetCursorPos(&cursor) && cursor.x == point.x && cursor.y == point.y)
      return;
    if (GetTickCount64() >= end)
      TimedOut(Narrow(Format(L"the cursor at (%d, %d); it is at (%d, %d)", static_cast<int>(point.x),
                             static_cast<int>(point.y), static_cast<int>(cursor.x), static_cast<int>(cursor.y))));
  }
}

void TSetupDriver::ClickAt(POINT point) {
  MoveTo(point);
  // Both button events carry the position as well, so press and release land on the point even if
  // the cursor was displaced after MoveTo.
  SendInputs({MouseInput(point, MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN),
              MouseInput(point, MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP)});
}

void TSetupDriver::Activate(HWND window) {
  const ULONGLONG end = GetTickCount64() + 2000;
  while (GetForegroundWindow() != window) {
    // Windows may refuse a request for the foreground, so the loop trusts only what
    // GetForegroundWindow reports and asks again until then.
    SetForegroundWindow(window);
    if (GetTickCount64() >= end)
      TimedOut("the window to come to the foreground");
    Sleep(kPollInterval);
  }
}

void TSetupDriver::Type(const std::wstring& text) {
  for (const wchar_t c : text) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the scan code field holds a UTF-16 unit, so the text does not depend
    // on the keyboard layout. A character beyond the basic plane goes as its two units in turn.
    down.ki.wScan = c;
    down.ki.dwFlags = KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInputs({down, up});
    Sleep(10);
  }
}

// The key goes to whatever has the keyboard focus, so a click or Activate has to come first.
void TSetupDriver::PressKey(WORD virtualKey) {
  INPUT down{};
  down.type = INPUT_KEYBOARD;
  down.ki.wVk = virtualKey;
  INPUT up = down;
  up.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInputs({down, up});
}

void TSetupDriver::PressChord(WORD modifier, WORD virtualKey) {
  INPUT inputs[4]{};
  for (INPUT& input : inputs)
    input.type = INPUT_KEYBOARD;
  // The modifier goes down first and comes up last, so the key is pressed and released while it is
  // held. Without the final release it would affect all later input.
  inputs[0].ki.wVk = modifier;
  inputs[1].ki.wVk = virtualKey;
  inputs[2].ki.wVk = virtualKey;
  inputs[2].ki.dwFlags = KEYEVENTF_KEYUP;
  inputs[3].ki.wVk = modifier;
  inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInputs({inputs[0], inputs[1], inputs[2], inputs[3]});
}

void TSetupDriver::Wheel(POINT point, int notches) {
  MoveTo(point);
  for (int i = 0; i < std::abs(notches); ++i) {
    INPUT turn = MouseInput(point, MOUSEEVENTF_MOVE | MOUSEEVENTF_WHEEL);
    // Each notch is an input of its own: -3 sends three turns of -120, toward the user, and 0 only
    // moves the cursor.
    turn.mi.mouseData = static_cast<DWORD>(notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA);
    SendInputs({turn});
    Sleep(kPollInterval);
  }
}

// Posted rather than sent, so the call returns at once even when closing opens a question that
// somebody has to answer.
void TSetupDriver::Close(HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

std::unique_ptr<TTestDib> TSetupDriver::Capture(const RECT& rect, const std::wstring& name) {
  std::unique_ptr<TTestDib> picture = CaptureScreen(rect);
  // Without a name no file is written, which lets WaitForPicture look many times and save only the
  // last picture.
  if (!name.empty())
    SavePng(*picture, FArtefacts + name + L".png");
  return picture;
}

std::unique_ptr<TTestDib> TSetupDriver::CaptureOf(HWND window, const RECT& rect, const std::wstring& name) {
  // Wine draws a window into memory and copies it to the X server when its thread next waits for
  // messages, or 50 ms later at the most while it keeps busy.
  constexpr DWORD kSurfaceFlush = 120;
  // UpdateWindow waits for the paint without a time-out: the window's thread answers first.
  DWORD_PTR result = 0;
  // WM_NULL does nothing, but it is answered only by a thread that handles its messages; 0 means
  // that no answer came within 5 s.
  if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result) == 0)
    TimedOut("the window to answer before it is photographed");
  UpdateWindow(window);
  // Comes after the paint, so that the 50 ms named above have passed with some margin before the
  // screen is read.
  Sleep(kSurfaceFlush);
  return Capture(rect, name);
}

std::unique_ptr<TTestDib> TSetupDriver::CaptureWindow(HWND window, const std::wstring& name) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return CaptureOf(window, rect, name);
}

std::unique_ptr<TTestDib> TSetupDriver::WaitForPicture(HWND window, const RECT& rect, const std::string& what,
                                                       const std::function<bool(const TTestDib& picture)>& condition,
                                                       const std::wstring& name, DWORD timeout) {
  const ULONGLONG end = GetTickCount64() + timeout;
  for (;;) {
    std::unique_ptr<TTestDib> picture = CaptureOf(window, rect);
    // Judged before the clock is read, so a picture that fits still counts when the time has just
    // run out.
    const bool seen = condition(*picture);
    if (seen || GetTickCount64() >= end) {
      // Saved on success and on time-out alike, so a failed wait leaves the very picture that did
      // not fit.
      if (!name.empty())
        SavePng(*picture, FArtefacts + name + L".png");
      if (!seen)
        TimedOut(what + " on the screen");
      return picture;
    }
    if (!Runner.Running())
      TimedOut(what + " on the screen (the installer ended)");
    Sleep(kPollInterval);
  }
}

void TSetupDriver::TimedOut(const std::string& what) {
  // Has to precede the throw, because unwinding can destroy the driver. It also ends the
  // installer, so a scenario that catches the exception cannot carry on with that run. Callers
  // rely on this method not returning: several use a pointer right after the check that leads
  // here.
  LeaveEvidence(L"timeout");
  throw ESetupDriverTimeout("timed out waiting for " + what);
}

void TSetupDriver::WriteArtefact(const std::wstring& name, const std::string& bytes) const {
  const std::wstring fileName = FArtefacts + name;
  // Replaces an earlier artefact of the same name, so names must differ within a scenario where
  // both are wanted.
  HANDLE file = CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot write " + Narrow(fileName));
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the result is judged, so the throw below leaves no open handle. A write that
  // stored only some of the bytes counts as failed.
  CloseHandle(file);
  if (!wrote || written != bytes.size())
    throw std::runtime_error("cannot write " + Narrow(fileName));
}

void TSetupDriver::LeaveEvidence(const std::wstring& name) noexcept {
  // Nothing may escape, since the destructor calls this too. Each part has its own try, so a
  // failed photograph does not cost the dump.
  try {
    Capture(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, name);
  } catch (...) {
  }
  try {
    TJsonValue dump;
    // A single attempt, not WaitUntil: that would end in TimedOut, which calls this method again.
    if (TryDump(dump))
      WriteArtefact(name + L".json", dump.Write());
  } catch (...) {
  }
  // Must stay last, as both the picture and the dump need the program alive.
  Runner.Terminate();
}

// ---- Reading dumps -------------------------------------------------------------------------------

bool IsText(const TJsonValue& value, const std::wstring& text) {
  // The kind is tested first, so a member that is null or not a string is simply no match. An
  // empty Text therefore matches only a member that is present as an empty string.
  return value.Kind() == TJsonValue::TKind::String && value.AsString() == text;
}

bool IsTrue(const TJsonValue& value) { return value.Kind() == TJsonValue::TKind::Bool && value.AsBool(); }

std::vector<const TJsonValue*> FormsOf(const TJsonValue& dump, const std::wstring& className) {
  std::vector<const TJsonValue*> forms;
  for (const TJsonValue& form : dump[L"forms"].Items())
    if (IsText(form[L"class"], className))
      forms.push_back(&form);
  return forms;
}

const TJsonValue* FindForm(const TJsonValue& dump, const std::wstring& className) {
  const std::vector<const TJsonValue*> forms = FormsOf(dump, className);
  // A class may have several forms in a dump; a showing one wins. The fallback returns a hidden
  // form, so callers that need it visible test showing themselves.
  for (const TJsonValue* form : forms)
    if (IsTrue((*form)[L"showing"]))
      return form;
  return forms.empty() ? nullptr : forms.front();
}

std::vector<const TJsonValue*> FindControls(const TJsonValue& parent,
                                            const std::function<bool(const TJsonValue& control)>& match) {
  std::vector<const TJsonValue*> found;
  for (const TJsonValue& child : parent[L"controls"].Items()) {
    // A control comes before its own children, and those before its next sibling, which settles
    // what "first" means in FindControl. Parent itself is not tested.
    if (match(child))
      found.push_back(&child);
    for (const TJsonValue* inner : FindControls(child, match))
      found.push_back(inner);
  }
  return found;
}

const TJsonValue* FindControl(const TJsonValue& parent, const std::wstring& name) {
  const std::vector<const TJsonValue*> found = FindControls(parent, [&](const TJsonValue& control) {
    return IsText(control[L"name"], name);
  });
  return found.empty() ? nullptr : found.front();
}

namespace {

const TJsonValue* FindById(const TJsonValue& component, int64_t id) {
  // Tests the component itself as well as those below it, so an id may also name a form.
  if (component[L"id"].Kind() == TJsonValue::TKind::Number && component[L"id"].AsInt() == id)
    return &component;
  for (const TJsonValue& child : component[L"controls"].Items())
    if (const TJsonValue* found = FindById(child, id))
      return found;
  return nullptr;
}

}  // namespace

const TJsonValue* FindComponentById(const TJsonValue& dump, int64_t id) {
  for (const TJsonValue& form : dump[L"forms"].Items())
    if (const TJsonValue* found = FindById(form, id))
      return found;
  return nullptr;
}

RECT RectOf(const TJsonValue& item, const std::wstring& key) {
  const TJsonValue& value = item[key];
  // Checked here so that a component without this rectangle fails with its name, or "?" when it
  // has none, instead of yielding meaningless coordinates.
  if (value.Kind() != TJsonValue::TKind::Array || value.Size() != 4) {
    const std::wstring name = IsText(item[L"name"], L"") || item[L"name"].IsNull() ? L"?" : item[L"name"].AsString();
    throw std::runtime_error("the dump has no rectangle " + Narrow(key) + " for the component " + Narrow(name));
  }
  const auto side = [&](size_t index) { return static_cast<LONG>(value[index].AsInt()); };
  return RECT{side(0), side(1), side(2), side(3)};
}

POINT CenterOf(const RECT& rect) { return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }

HWND HandleOf(const TJsonValue& form) { return reinterpret_cast<HWND>(form[L"handle"].AsInt()); }

// ---- Files -------------------------------------------------------------------------------------

std::string ReadBytes(const std::wstring& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  // The size is passed along, so zero bytes inside the file are kept and nothing is converted.
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// ---- Reading the stand-ins' log -----------------------------------------------------------------

bool IsBareStartOf(const std::wstring& line, const std::wstring& program) {
  std::wstring started = kpTrim(line);
  // Takes off one pair of quotes around the whole line. With arguments after the program the line
  // does not end in its closing quote, so it stays as it is and does not match. The size test
  // keeps size() - 2 from wrapping round for a lone quote.
  if (started.size() >= 2 && started.front() == L'"' && started.back() == L'"')
    started = started.substr(1, started.size() - 2);
  return kpSameText(started, program);
}

// ---- Probing pictures ----------------------------------------------------------------------------

int CountPixels(const TTestDib& picture, const RECT& rect, uint32_t color) {
  int count = 0;
  // Clipped to the picture: a rectangle from -5 to 10 over a picture 8 wide reads columns 0 to 7,
  // and one wholly outside counts 0.
  for (LONG y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, picture.Height()); ++y)
    for (LONG x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, picture.Width()); ++x)
      if (picture.Pixel(x, y) == color)
        ++count;
  return count;
}

RECT RectIn(const RECT& rect, POINT origin) {
  // For a window at (100, 50), the screen rectangle (120, 80, 152, 112) becomes (20, 30, 52, 62);
  // its size does not change.
  return RECT{rect.left - origin.x, rect.top - origin.y, rect.right - origin.x, rect.bottom - origin.y};
}
