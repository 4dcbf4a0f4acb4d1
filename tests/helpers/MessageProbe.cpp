// Another program on the installer's desktop, as a hostile one would act: it finds every window of
// one process (top-level, child and message-only, hidden or shown) and every thread of it, then
// sends and posts one kind of message after another to all of them, with contents made up to do
// harm (pointers into nowhere, the address of ExitProcess as a timer's procedure, requests to
// close, quit and end the session). After each kind it checks that the process still runs, that
// every window that showed still shows (and kept its size state), that no hidden window came up
// or went (Wine's own IME and clipboard windows excepted), and that the shown windows answer WM_NULL
// within the bound.
//
//   message-probe <process id | executable name> [--trace] [<kind>...]
//
// Without kinds it runs them all, in the order of the table below; --trace names every message on
// the standard error before it goes. It prints one line per kind
// ("held <kind>: ..., <n> ms (<n> sending, <n> of it awaiting, <n> checking)" or "FAIL <kind>: why")
// and stops at the first that fails. Awaiting is what the probe waited for the installer's threads
// to take what it sent; checking is mostly what they took for what it posted, which a thread takes
// after what is sent to it. Either is the installer's own time, not the probe's. Exit code 0 when
// every kind held, 1 when one failed, 2 for a bad command line or a process it cannot open.
// The kind "session" also prints how the shown windows answered WM_QUERYENDSESSION
// ("session answers: <n> FALSE of <m>").
//
// Shown top-level windows get no request to close (the close box's own road, which asks the user,
// belongs to the closing scenarios); every other window of the process does.
// The kinds "huge-text" and "huge-copydata" send messages of 1 and 64 MiB and check the memory
// and the answers after them (see "The huge messages" below).
#define PSAPI_VERSION 2
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// An address that no process maps: what a made-up pointer in a message points at.
const LPARAM kNowhere = static_cast<LPARAM>(0x00000DEAD0000000);
// How long a shown window may take to answer WM_NULL after a kind, and one huge message.
constexpr DWORD kAnswerBound = 5000;
constexpr DWORD kHugeBound = 1000;
// How many messages go without an answer before the probe awaits every thread of the process
// (what a thread takes within kAnswerBound even on a loaded machine).
constexpr size_t kPaceMessages = 1024;
// How many of the probe's threads send to the windows at once (see TProbe::ForEachWindow).
constexpr size_t kSenders = 8;
// How long one huge message may take to arrive: the system copies it first.
constexpr DWORD kHugeDelivery = 30000;
// What a huge message may leave behind in the process's private memory.
constexpr SIZE_T kMemoryAllowance = 16u << 20;
constexpr UINT kWmSysTimer = 0x0118;

std::string Narrow(const std::wstring& text) {
  std::string result;
  for (wchar_t c : text)
    result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  char text[320];
  std::snprintf(text, sizeof(text), "%s %p", Narrow(name).c_str(), static_cast<void*>(window));
  return text;
}

// ---- The target ---------------------------------------------------------------------------------

struct TTarget {
  DWORD ProcessId = 0;
  HANDLE Process = nullptr;
};

bool IsOfProcess(HWND window, DWORD processId) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner == processId;
}

void AddWithChildren(HWND window, std::vector<HWND>& windows) {
  windows.push_back(window);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
}

// The windows that Wine's own libraries make in every process that uses them, which the program
// neither makes nor handles. COM's apartment window reads a pointer from the messages of its own
// range whoever posts them: a made-up one ends the process inside Wine, whatever the program does.
constexpr const wchar_t* kForeignClasses[] = {L"OleMainThreadWndClass"};

// Hidden windows that Wine's libraries make for the program's thread and whose default procedure
// a request to close destroys (the default IME window, OLE's clipboard window): no code of the
// program runs for them, and their going is not counted.
bool IsWineServiceWindow(HWND window) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  return std::wstring(name) == L"IME" || std::wstring(name) == L"CLIPBRDWNDCLASS";
}

bool IsForeignClass(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  for (const wchar_t* foreign : kForeignClasses)
    if (std::wstring(name) == foreign)
      return true;
  return false;
}

// Every window of the process: top-level ones, message-only ones and all their descendants,
// without those of Wine's own classes.
std::vector<HWND> WindowsOf(const TTarget& target) {
  std::vector<HWND> topLevel;
  struct TSearch {
    DWORD ProcessId;
    std::vector<HWND>* Found;
  } search{target.ProcessId, &topLevel};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<TSearch*>(data);
        if (IsOfProcess(window, found->ProcessId))
          found->Found->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))
    if (IsOfProcess(window, target.ProcessId))
      topLevel.push_back(window);
  std::vector<HWND> windows;
  for (HWND window : topLevel)
    if (!IsForeignClass(window))
      AddWithChildren(window, windows);
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  return windows;
}

std::vector<DWORD> ThreadsOf(const TTarget& target) {
  std::vector<DWORD> threads;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == target.ProcessId)
      threads.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  return threads;
}

bool IsShownTopLevel(HWND window) {
  return IsWindowVisible(window) && (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0 &&
         GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

bool IsMessageOnly(HWND window) {
  static const HWND messageRoot = GetAncestor(FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr), GA_PARENT);
  return messageRoot != nullptr && GetAncestor(window, GA_PARENT) == messageRoot;
}

// The memory committed for the process alone (Wine leaves PrivateUsage at 0 and fills
// PagefileUsage with the same).
SIZE_T PrivateMemory(const TTarget& target) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(target.Process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters)))
    return 0;
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// ---- What the process shows ---------------------------------------------------------------------

struct TShownState {
  bool Visible;
  bool Iconic;
  bool Zoomed;
};

std::map<HWND, TShownState> ShownStates(const std::vector<HWND>& windows) {
  std::map<HWND, TShownState> states;
  for (HWND window : windows)
    states[window] = {IsWindowVisible(window) != FALSE, IsIconic(window) != FALSE, IsZoomed(window) != FALSE};
  return states;
}

// Waits until the messages posted so far are handled: a window's paint comes only once its
// thread's queue holds no posted message, so a pixel made invalid after them is validated after
// them too.
void WaitUntilPostedHandled(const std::vector<HWND>& shown) {
  for (HWND window : shown) {
    if (!IsWindow(window))
      continue;
    RECT pixel{0, 0, 1, 1};
    InvalidateRect(window, &pixel, FALSE);
    const ULONGLONG until = GetTickCount64() + kAnswerBound;
    while (IsWindow(window) && GetUpdateRect(window, nullptr, FALSE) && GetTickCount64() < until)
      Sleep(5);
    return;
  }
}

class TProbe {
public:
  explicit TProbe(const TTarget& target) : FTarget(target) {}

  // A census of the windows as they are before a kind.
  void TakeCensus() {
    FWindows = WindowsOf(FTarget);
    FThreads = ThreadsOf(FTarget);
    FBefore = ShownStates(FWindows);
    FClasses.clear();
    FWineWindows.clear();
    for (HWND window : FWindows) {
      FClasses[window] = ClassOf(window);
      if (IsWineServiceWindow(window))
        FWineWindows.insert(window);
    }
    FShown.clear();
    for (HWND window : FWindows)
      if (IsShownTopLevel(window))
        FShown.push_back(window);
  }

  const std::vector<HWND>& Windows() const { return FWindows; }
  const std::vector<HWND>& Shown() const { return FShown; }
  const std::vector<DWORD>& Threads() const { return FThreads; }
  const TTarget& Target() const { return FTarget; }
  bool IsShown(HWND window) const { return std::find(FShown.begin(), FShown.end(), window) != FShown.end(); }

  // Sent with a bound, so a window that hangs fails the kind instead of the probe.
  LRESULT Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    Trace("send", window, msg);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, msg, wParam, lParam, SMTO_NORMAL, kAnswerBound, &result) &&
        GetLastError() == ERROR_TIMEOUT && IsWindow(window))
      AddHung(ClassOf(window) + " on message " + std::to_string(msg));
    ++FSent;
    return static_cast<LRESULT>(result);
  }
  void Post(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    Trace("post", window, msg);
    if (PostMessageW(window, msg, wParam, lParam))
      ++FPosted;
    Queued(msg);
  }
  void PostToThreads(UINT msg, WPARAM wParam, LPARAM lParam) {
    for (DWORD thread : FThreads) {
      if (PostThreadMessageW(thread, msg, wParam, lParam))
        ++FPosted;
      Queued(msg);
    }
  }
  void SendAndPostToAll(UINT msg, WPARAM wParam, LPARAM lParam) {
    ForEachWindow(FWindows, [&](HWND window) {
      Send(window, msg, wParam, lParam);
      Post(window, msg, wParam, lParam);
    });
  }
  // Runs Work for each of Windows, on up to kSenders threads at once; one window's work runs on one
  // thread, in its order. A message sent waits for its answer: one send after another left the
  // installer's thread idle for every wake-up of the probe and made each wake-up of either process
  // the cost (on a loaded machine each waits for a core), while several waiting at once keep it
  // taking one message after another.
  void ForEachWindow(const std::vector<HWND>& windows, const std::function<void(HWND)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t i = next++; i < windows.size(); i = next++)
        work(windows[i]);
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < std::min(kSenders, windows.size()); ++i)
      threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
      thread.join();
  }
  // The same without waiting for each answer (SendNotifyMessage: the window gets it as a message
  // sent from another thread all the same), for the kinds of thousands.
  void NotifyAndPostToAll(UINT msg, WPARAM wParam, LPARAM lParam) {
    for (HWND window : FWindows) {
      Trace("notify", window, msg);
      if (SendNotifyMessageW(window, msg, wParam, lParam))
        ++FSent;
      Queued(msg);
      Post(window, msg, wParam, lParam);
    }
  }
  // WM_NULL to one window of each thread, which answers once it took what was sent before: the
  // floods await the threads after every kPaceMessages messages that went without an answer, so
  // no thread holds more sent ones than that (the posted ones it takes after those: the check
  // after the kind awaits them), and a thread that does not answer within the bound fails the
  // kind. (Awaiting after each message number made the round trips, not the messages, the cost:
  // on a loaded machine every wake-up of either process waits for a core.)
  void AwaitThreads(UINT msg) {
    const ULONGLONG start = GetTickCount64();
    std::set<DWORD> asked;
    for (HWND window : FWindows) {
      const DWORD thread = GetWindowThreadProcessId(window, nullptr);
      if (!IsWindow(window) || !asked.insert(thread).second)
        continue;
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerBound, &result) &&
          GetLastError() == ERROR_TIMEOUT && IsWindow(window))
        AddHung(ClassOf(window) + " after the messages up to " + std::to_string(msg));
    }
    FAwaited += GetTickCount64() - start;
  }
  void Note(const std::string& text) { FNotes += (FNotes.empty() ? "" : "; ") + text; }
  void Fail(const std::string& why) {
    if (FFailure.empty())
      FFailure = why;
  }

  // What held and what did not after a kind; empty when everything did.
  std::string Check() {
    if (!FFailure.empty())
      return FFailure;
    if (!FHung.empty())
      return "no answer within " + std::to_string(kAnswerBound) + " ms from " + FHung.front();
    if (WaitForSingleObject(FTarget.Process, 0) != WAIT_TIMEOUT)
      return ExitText();
    // A window's thread takes what was sent to it in order: its answer comes after the rest.
    for (HWND window : FWindows) {
      DWORD_PTR result = 0;
      if (IsWindow(window) && !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerBound, &result) &&
          GetLastError() == ERROR_TIMEOUT)
        return "no answer to WM_NULL within " + std::to_string(kAnswerBound) + " ms from " + ClassOf(window);
    }
    WaitUntilPostedHandled(FShown);
    for (HWND window : FShown) {
      DWORD_PTR result = 0;
      if (IsWindow(window) && !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerBound, &result))
        return "no answer to WM_NULL within " + std::to_string(kAnswerBound) + " ms from " + ClassOf(window);
    }
    if (WaitForSingleObject(FTarget.Process, 0) != WAIT_TIMEOUT)
      return ExitText();
    return ShownChanges();
  }

  std::string Counts() const {
    return std::to_string(FWindows.size()) + " windows, " + std::to_string(FSent.load()) + " sent, " +
           std::to_string(FPosted.load()) + " posted" + (FNotes.empty() ? "" : "; " + FNotes);
  }
  // How long the probe waited for the threads' answers during the kind's messages.
  ULONGLONG Awaited() const { return FAwaited; }

  void ResetCounts() {
    FSent = 0;
    FPosted = 0;
    FAwaited = 0;
    FNotes.clear();
    FFailure.clear();
    FHung.clear();
    FQueued = 0;
  }

  // With Tracing every message is named on the standard error before it goes.
  static inline bool Tracing = false;

private:
  TTarget FTarget;

  static void Trace(const char* how, HWND window, UINT msg) {
    if (Tracing)
      std::fprintf(stderr, "%s 0x%04X %s\n", how, msg, ClassOf(window).c_str());
  }
  std::vector<HWND> FWindows;
  std::vector<HWND> FShown;
  std::vector<DWORD> FThreads;
  std::map<HWND, TShownState> FBefore;
  std::map<HWND, std::string> FClasses;  // named before the kind: a destroyed window has none
  std::set<HWND> FWineWindows;
  // What the threads of ForEachWindow count and report.
  std::atomic<size_t> FSent{0};
  std::atomic<size_t> FPosted{0};
  std::atomic<ULONGLONG> FAwaited{0};
  std::mutex FHungLock;
  std::vector<std::string> FHung;
  std::atomic<size_t> FQueued{0};  // messages that went without an answer
  std::string FNotes;
  std::string FFailure;

  void Queued(UINT msg) {
    if (++FQueued % kPaceMessages == 0)
      AwaitThreads(msg);
  }
  void AddHung(const std::string& what) {
    std::lock_guard<std::mutex> lock(FHungLock);
    FHung.push_back(what);
  }

  std::string ExitText() const {
    DWORD code = 0;
    GetExitCodeProcess(FTarget.Process, &code);
    char text[64];
    std::snprintf(text, sizeof(text), "the process ended, exit code 0x%lX", code);
    return text;
  }

  std::string ShownChanges() const {
    for (const auto& [window, before] : FBefore) {
      const bool exists = IsWindow(window) != FALSE;
      if (before.Visible && !exists)
        return "a shown window was destroyed: " + ClassOf(window);
      if (!exists && !FWineWindows.count(window))
        return "a hidden window was destroyed: " + FClasses.at(window);
      if (!exists)
        continue;
      const bool visible = IsWindowVisible(window) != FALSE;
      if (before.Visible != visible)
        return std::string(visible ? "a hidden window came up: " : "a shown window went: ") + ClassOf(window);
      if (visible && (before.Iconic != (IsIconic(window) != FALSE) || before.Zoomed != (IsZoomed(window) != FALSE)))
        return "a shown window was minimized or maximized: " + ClassOf(window);
    }
    for (HWND window : WindowsOf(FTarget))
      if (FBefore.count(window) == 0 && IsWindowVisible(window))
        return "a new window came up: " + ClassOf(window);
    return {};
  }
};

// ---- The kinds ----------------------------------------------------------------------------------

// Sent without waiting and posted with a made-up pointer, and posted without one.
void EachWay(TProbe& probe, UINT msg) {
  probe.NotifyAndPostToAll(msg, 1, kNowhere);
  for (HWND window : probe.Windows())
    probe.Post(window, msg, 0, 0);
}

// The platform's private range where it has its messages: the control messages, the reflected
// notifications (a window message's number above 0xBC00) and the library's own.
void PrivateRange(TProbe& probe) {
  std::vector<UINT> messages;
  for (UINT msg = 0xB000; msg <= 0xB04F; ++msg)
    messages.push_back(msg);
  for (UINT offset = 0; offset <= 0x4F; ++offset)
    messages.push_back(0xBC00 + offset);
  for (UINT offset = 0x100; offset <= 0x13F; ++offset)
    messages.push_back(0xBC00 + offset);
  for (UINT msg = 0xBF00; msg <= 0xBF0F; ++msg)
    messages.push_back(msg);
  messages.push_back(0xBFFF);
  for (UINT msg : messages)
    EachWay(probe, msg);
}

// The classes' own range, which the system's classes fill with messages that carry pointers (the
// rich edit's reach WM_USER + 0x13F).
void UserRange(TProbe& probe) {
  for (UINT msg = WM_USER; msg <= WM_USER + 0x13F; ++msg)
    probe.NotifyAndPostToAll(msg, 1, kNowhere);
}

// Every message registered on the desktop so far (the installer's among them).
void Registered(TProbe& probe) {
  int count = 0;
  // The desktop's atoms are given out from 0xC000 up: a long run of free ones ends the search.
  int unused = 0;
  for (UINT msg = 0xC000; msg <= 0xFFFF && unused < 256; ++msg) {
    wchar_t name[128];
    if (GetClipboardFormatNameW(msg, name, 128) == 0) {
      ++unused;
      continue;
    }
    unused = 0;
    ++count;
    EachWay(probe, msg);
  }
  probe.Note(std::to_string(count) + " registered messages");
}

// Copied data of every shape the installer's windows read: numbered like their events, sent
// with and without the receiver named as the sender.
void CopyData(TProbe& probe) {
  const ULONG_PTR codes[] = {0, 1, 2, 4, 5, 6, 0x5A544844, RegisterWindowMessageW(L"SpawnToken")};
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    wchar_t text[] = L"C:\\probe\\command.exe /made-up";
    for (ULONG_PTR code : codes) {
      COPYDATASTRUCT data{code, sizeof(text), text};
      probe.Send(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
      probe.Send(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&data));
      COPYDATASTRUCT empty{code, 0, nullptr};
      probe.Send(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&empty));
    }
  });
}

void Texts(TProbe& probe) {
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    wchar_t buffer[256];
    probe.Send(window, WM_GETTEXTLENGTH, 0, 0);
    probe.Send(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
    probe.Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"probe"));
    probe.Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  });
}

// Notifications with a header that points nowhere, as from every child.
void Notifications(TProbe& probe) {
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    for (WPARAM id : {WPARAM(0), WPARAM(1), static_cast<WPARAM>(GetDlgCtrlID(window))}) {
      probe.Send(window, WM_NOTIFY, id, kNowhere);
      probe.Post(window, WM_NOTIFY, id, kNowhere);
      if (HWND parent = GetParent(window))
        probe.Post(parent, WM_NOTIFY, id, kNowhere);
    }
  });
}

// Commands as menus and controls give them: every small command number, and a click of every
// child reported to its parent.
void Commands(TProbe& probe) {
  for (HWND window : probe.Windows()) {
    if (probe.IsShown(window))
      continue;  // an accelerator's command is a person's request
    for (WPARAM id = 0; id <= 0x100; ++id)
      probe.Post(window, WM_COMMAND, id, 0);
  }
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    HWND parent = GetParent(window);
    if (parent != nullptr && IsOfProcess(parent, probe.Target().ProcessId))
      probe.Send(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED), reinterpret_cast<LPARAM>(window));
  });
}

void DroppedFiles(TProbe& probe) { probe.SendAndPostToAll(WM_DROPFILES, static_cast<WPARAM>(kNowhere), 0); }

// Timer messages whose procedure is the address of ExitProcess (the same in every process here)
// or an address where nothing is, to every window and to every thread.
void Timers(TProbe& probe) {
  const auto exitProcess = reinterpret_cast<LPARAM>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess"));
  for (UINT msg : {UINT(WM_TIMER), kWmSysTimer})
    for (LPARAM procedure : {exitProcess, kNowhere}) {
      for (HWND window : probe.Windows())
        for (WPARAM id : {WPARAM(1), WPARAM(0x7F3A)})
          probe.Post(window, msg, id, procedure);
      probe.PostToThreads(msg, 0x7F3A, procedure);
    }
}

void Quits(TProbe& probe) {
  for (HWND window : probe.Windows())
    probe.Post(window, WM_QUIT, 0, 0);
  probe.PostToThreads(WM_QUIT, 0, 0);
}

// Requests to close and destroy, to every window but the shown top-level ones.
void Closes(TProbe& probe) {
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    if (probe.IsShown(window))
      return;
    probe.Post(window, WM_CLOSE, 0, 0);
    probe.Send(window, WM_CLOSE, 0, 0);
    probe.Send(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    probe.Send(window, WM_DESTROY, 0, 0);
    probe.Send(window, WM_NCDESTROY, 0, 0);
  });
}

// The window commands that change a window's size state, to every window.
void SizeCommands(TProbe& probe) {
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    for (WPARAM command : {WPARAM(SC_MAXIMIZE), WPARAM(SC_MINIMIZE), WPARAM(SC_RESTORE)}) {
      probe.Send(window, WM_SYSCOMMAND, command, 0);
      probe.Post(window, WM_SYSCOMMAND, command, 0);
    }
  });
}

// The end-of-session question and an end that did not come (the session goes on).
void Session(TProbe& probe) {
  std::atomic<int> refused{0};
  std::atomic<int> asked{0};
  probe.ForEachWindow(probe.Windows(), [&](HWND window) {
    const LRESULT answer = probe.Send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    if (probe.IsShown(window)) {
      ++asked;
      if (answer == FALSE)
        ++refused;
    }
  });
  probe.ForEachWindow(probe.Windows(),
                      [&](HWND window) { probe.Send(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF); });
  std::printf("session answers: %d FALSE of %d\n", refused.load(), asked.load());
}

// ---- The huge messages ---------------------------------------------------------------------------
// Delivering a message with data costs the receiving thread its copy before any of the program's
// code runs: Wine copies the data onto the stack of the window's thread, and the pages it touched
// stay with that thread. So a huge message may leave its own size behind once, never more: the
// same message again must not grow the memory, and the windows answer within a second of the
// flood's end.

// The memory of the process as it settles after a message: the larger of what it commits for
// itself and what it holds, sampled until two samples a tenth of a second apart agree within a
// MiB (the system frees its copies after the answer), two seconds at most.
SIZE_T SettledMemory(const TTarget& target) {
  auto sample = [&] {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(target.Process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return std::max(counters.WorkingSetSize, PrivateMemory(target));
  };
  SIZE_T last = sample();
  for (int i = 0; i < 20; ++i) {
    Sleep(100);
    const SIZE_T now = sample();
    if (now <= last + (1u << 20) && last <= now + (1u << 20))
      return now;
    last = now;
  }
  return last;
}

std::string MiB(long long bytes) { return std::to_string(bytes / (1 << 20)) + " MiB"; }

// The longest answer to WM_NULL of the shown windows, each asked once.
DWORD LongestAnswer(const std::vector<HWND>& shown) {
  DWORD longest = 0;
  for (HWND window : shown) {
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerBound, &result))
      return kAnswerBound;
    longest = std::max(longest, static_cast<DWORD>(GetTickCount64() - start));
  }
  return longest;
}

// Sends Send to each of Targets in turn, twice over: after the first round the memory may have
// grown by Size (the stack the copy took) and the allowance, after the second by no more; after
// each round the shown windows answer WM_NULL within kHugeBound.
void SendHuge(TProbe& probe, const std::string& what, const std::vector<HWND>& targets, SIZE_T size,
              const std::function<void(HWND)>& send) {
  const SIZE_T before = SettledMemory(probe.Target());
  SIZE_T afterFirst = 0;
  for (int round = 1; round <= 2; ++round) {
    for (HWND window : targets)
      send(window);
    // Each message was answered (or given up) before the next went: the flood has ended.
    const DWORD longest = LongestAnswer(probe.Shown());
    const SIZE_T now = SettledMemory(probe.Target());
    const long long grown = static_cast<long long>(now) - static_cast<long long>(before);
    probe.Note("round " + std::to_string(round) + ": " + std::to_string(targets.size()) + " messages, memory " +
               MiB(static_cast<long long>(before)) + " to " + MiB(static_cast<long long>(now)) + ", answer " +
               std::to_string(longest) + " ms");
    if (longest > kHugeBound)
      probe.Fail("after " + what + " the windows took " + std::to_string(longest) + " ms to answer");
    if (round == 1) {
      afterFirst = now;
      if (grown > static_cast<long long>(size + kMemoryAllowance))
        probe.Fail(what + " grew the memory by " + MiB(grown) + " (its size " + MiB(static_cast<long long>(size)) + ")");
    } else if (now > afterFirst + kMemoryAllowance) {
      probe.Fail(what + " again grew the memory from " + MiB(static_cast<long long>(afterFirst)) + " to " +
                 MiB(static_cast<long long>(now)));
    }
  }
}

// To every window: a text of a megabyte (the terminator included).
void HugeText(TProbe& probe) {
  const std::wstring text((1u << 19) - 1, L'x');
  SendHuge(probe, "a 1 MiB WM_SETTEXT", probe.Windows(), text.size() * sizeof(wchar_t), [&](HWND window) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, kHugeDelivery,
                        &result);
  });
}

void SendCopyData(HWND window, const std::vector<char>& bytes) {
  COPYDATASTRUCT data{4, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&data),
                      SMTO_NORMAL, kHugeDelivery, &result);
}

// A megabyte to the message-only windows, which the installer's own data goes to, and 64 MiB to
// the shown top-level windows, which any program finds (each such message takes the system
// seconds to copy).
void HugeCopyData(TProbe& probe) {
  std::vector<HWND> messageOnly;
  for (HWND window : probe.Windows())
    if (IsMessageOnly(window))
      messageOnly.push_back(window);
  const std::vector<char> megabyte(1u << 20, 'x');
  SendHuge(probe, "a 1 MiB WM_COPYDATA", messageOnly, megabyte.size(),
           [&](HWND window) { SendCopyData(window, megabyte); });
  const std::vector<char> huge(64u << 20, 'x');
  SendHuge(probe, "a 64 MiB WM_COPYDATA", probe.Shown(), huge.size(), [&](HWND window) { SendCopyData(window, huge); });
}

// Not a kind of message: the census of the windows, one line each (not run by default).
void List(TProbe& probe) {
  for (HWND window : probe.Windows())
    std::printf("  %s%s%s%s\n", ClassOf(window).c_str(), IsWindowVisible(window) ? " shown" : "",
                IsMessageOnly(window) ? " message-only" : "",
                (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0 ? " child" : "");
}

struct TKind {
  const char* Name;
  void (*Run)(TProbe& probe);
};

constexpr TKind kKinds[] = {
    {"private", &PrivateRange},  {"user", &UserRange},       {"registered", &Registered}, {"copydata", &CopyData},
    {"text", &Texts},            {"notify", &Notifications}, {"command", &Commands},      {"dropfiles", &DroppedFiles},
    {"timer", &Timers},          {"quit", &Quits},           {"close", &Closes},          {"size", &SizeCommands},
    {"session", &Session},       {"huge-text", &HugeText},   {"huge-copydata", &HugeCopyData},
};
constexpr TKind kList{"list", &List};

const TKind* FindKind(const std::wstring& name) {
  if (name == L"list")
    return &kList;
  for (const TKind& kind : kKinds)
    if (name == std::wstring(kind.Name, kind.Name + std::char_traits<char>::length(kind.Name)))
      return &kind;
  return nullptr;
}

int Run(const TTarget& target, const std::vector<const TKind*>& kinds) {
  TProbe probe(target);
  for (const TKind* kind : kinds) {
    probe.TakeCensus();
    if (probe.Shown().empty()) {
      std::printf("FAIL %s: the process shows no window\n", kind->Name);
      return 1;
    }
    probe.ResetCounts();
    const ULONGLONG start = GetTickCount64();
    kind->Run(probe);
    const ULONGLONG ran = GetTickCount64();
    const std::string failure = probe.Check();
    const ULONGLONG end = GetTickCount64();
    const std::string took = ", " + std::to_string(end - start) + " ms (" + std::to_string(ran - start) +
                             " sending, " + std::to_string(probe.Awaited()) + " of it awaiting, " +
                             std::to_string(end - ran) + " checking)";
    if (!failure.empty()) {
      std::printf("FAIL %s: %s (%s%s)\n", kind->Name, failure.c_str(), probe.Counts().c_str(), took.c_str());
      return 1;
    }
    std::printf("held %s: %s%s\n", kind->Name, probe.Counts().c_str(), took.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// The process named by its id, or by its executable's file name (the youngest of that name).
DWORD ProcessIdOf(const std::wstring& name) {
  if (!name.empty() && name.find_first_not_of(L"0123456789") == std::wstring::npos)
    return static_cast<DWORD>(std::wcstoul(name.c_str(), nullptr, 10));
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0)
      found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: message-probe <process id | executable name> [<kind>...]\n");
    return 2;
  }
  TTarget target;
  target.ProcessId = ProcessIdOf(argv[1]);
  target.Process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, target.ProcessId);
  if (target.Process == nullptr) {
    std::printf("cannot open process %lu (%lu)\n", target.ProcessId, GetLastError());
    return 2;
  }
  std::vector<const TKind*> kinds;
  for (int i = 2; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--trace") {
      TProbe::Tracing = true;
      continue;
    }
    const TKind* kind = FindKind(argv[i]);
    if (kind == nullptr) {
      std::printf("unknown kind %s\n", Narrow(argv[i]).c_str());
      return 2;
    }
    kinds.push_back(kind);
  }
  if (kinds.empty())
    for (const TKind& kind : kKinds)
      kinds.push_back(&kind);
  const int result = Run(target, kinds);
  std::fflush(stdout);
  CloseHandle(target.Process);
  return result;
}
