#include "Platform.MessageFilter.h"

#include "Platform.Controls.h"
#include "Platform.Exceptions.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr UINT WM_SYSTIMER = 0x0118;
constexpr UINT ClassMessageLast = 0x7FFF;

// A timer as the system names it in its messages: the window (null for a thread's) and the id.
using TTimerKey = std::pair<HWND, UINT_PTR>;

struct TFilterState {
  std::mutex Lock;
  std::map<TTimerKey, TIMERPROC> TimerProcedures;  // under Lock
  // The hooks' thread only.
  HHOOK Hook = nullptr;
  HHOOK CallHook = nullptr;
  HHOOK ReturnHook = nullptr;
  DWORD HookThread = 0;
  std::atomic<bool> QuitAsked{false};
};

// A sent message that a window procedure of the thread is handling, as the hooks saw it come.
struct TSentMessage {
  HWND Window;
  UINT Msg;
  bool FromAnotherThread;
};
// Innermost last; the hooks' thread only.
thread_local std::vector<TSentMessage> GSent;

TFilterState GState;

TFilterState& State() { return GState; }

// The procedure the process set the timer of Message with; null for none. (The system does not
// carry the procedure itself in the message: Wine puts a handle of its own there.)
TIMERPROC TimerProcedure(const MSG& message) {
  TFilterState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  const auto found = state.TimerProcedures.find({message.hwnd, message.wParam});
  return found != state.TimerProcedures.end() ? found->second : nullptr;
}

bool IsTimerMessage(UINT msg) { return msg == WM_TIMER || msg == WM_SYSTIMER; }

bool WrapsSystemClass(HWND window) {
  const TWinControl* control = FindControl(window);
  return control != nullptr && control->WrapsSystemClass();
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM removal, LPARAM lParam) {
  if (code == HC_ACTION && lParam != 0) {
    MSG& message = *reinterpret_cast<MSG*>(lParam);
    if (IsTimerMessage(message.message) && message.lParam != 0) {
      // Dispatched, the timer's procedure is the one the process set, whatever the message says.
      if (TIMERPROC procedure = TimerProcedure(message))
        message.lParam = reinterpret_cast<LPARAM>(procedure);
    }
    if (!kpIsTrustedQueueMessage(message)) {
      message.message = WM_NULL;
      message.wParam = 0;
      message.lParam = 0;
    }
  }
  return CallNextHookEx(nullptr, code, removal, lParam);
}

// Every sent message, before its window procedure: WParam is nonzero when the thread itself sent
// it (Windows and Wine alike tell the window procedure nothing of its sender once a message of
// the thread's own is sent inside one from another thread).
LRESULT CALLBACK CallWindowHook(int code, WPARAM sameThread, LPARAM lParam) {
  if (code == HC_ACTION && lParam != 0) {
    const auto& call = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    GSent.push_back({call.hwnd, call.message, sameThread == 0});
  }
  return CallNextHookEx(nullptr, code, sameThread, lParam);
}

// After the window procedure: the message and whatever was left inside it go.
LRESULT CALLBACK CallWindowReturnHook(int code, WPARAM sameThread, LPARAM lParam) {
  if (code == HC_ACTION && lParam != 0) {
    const auto& call = *reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    for (size_t i = GSent.size(); i > 0; --i)
      if (GSent[i - 1].Window == call.hwnd && GSent[i - 1].Msg == call.message) {
        GSent.resize(i - 1);
        break;
      }
  }
  return CallNextHookEx(nullptr, code, sameThread, lParam);
}

HHOOK InstallHook(int kind, HOOKPROC procedure) {
  HHOOK hook = SetWindowsHookExW(kind, procedure, nullptr, GetCurrentThreadId());
  if (hook == nullptr)
    RaiseOSError(L"SetWindowsHookEx", GetLastError());
  return hook;
}

}  // namespace

void kpStartMessageFilter() {
  TFilterState& state = State();
  if (state.Hook != nullptr && state.HookThread == GetCurrentThreadId())
    return;
  kpStopMessageFilter();
  try {
    state.HookThread = GetCurrentThreadId();
    state.Hook = InstallHook(WH_GETMESSAGE, &GetMessageHook);
    state.CallHook = InstallHook(WH_CALLWNDPROC, &CallWindowHook);
    state.ReturnHook = InstallHook(WH_CALLWNDPROCRET, &CallWindowReturnHook);
  } catch (...) {
    kpStopMessageFilter();
    throw;
  }
  GSent.clear();
  state.QuitAsked = false;
}

void kpStopMessageFilter() noexcept {
  TFilterState& state = State();
  for (HHOOK* hook : {&state.Hook, &state.CallHook, &state.ReturnHook})
    if (*hook != nullptr) {
      UnhookWindowsHookEx(*hook);
      *hook = nullptr;
    }
  state.HookThread = 0;
}

bool kpIsTrustedQueueMessage(const MSG& message) noexcept {
  switch (message.message) {
    case WM_TIMER:
    case WM_SYSTIMER:
      return message.lParam == 0 || reinterpret_cast<TIMERPROC>(message.lParam) == TimerProcedure(message);
    case WM_NOTIFY:
      return false;
    case WM_QUIT:
      return message.hwnd == nullptr && State().QuitAsked;
    default:
      break;
  }
  if (message.message >= WM_USER && message.message <= ClassMessageLast && message.hwnd != nullptr)
    return !WrapsSystemClass(message.hwnd);
  return true;
}

UINT_PTR WINAPI kpSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  TFilterState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  const UINT_PTR made = SetTimer(window, id, elapse, procedure);
  if (made == 0)
    return 0;
  // A window's timer keeps its id; a thread's gets one from the system.
  const TTimerKey key{window, window != nullptr ? id : made};
  try {
    if (procedure != nullptr)
      state.TimerProcedures[key] = procedure;
    else
      state.TimerProcedures.erase(key);
  } catch (...) {
    KillTimer(window, key.second);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return made;
}

BOOL WINAPI kpKillTimer(HWND window, UINT_PTR id) {
  TFilterState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.TimerProcedures.erase({window, id});
  return KillTimer(window, id);
}

void kpPostQuitMessage(int exitCode) noexcept {
  State().QuitAsked = true;
  PostQuitMessage(exitCode);
}

bool kpIsSentFromAnotherThread(HWND window, UINT msg) noexcept {
  if (State().HookThread != GetCurrentThreadId())
    return InSendMessageEx(nullptr) != ISMEX_NOSEND;
  // A message that reaches a window procedure without being sent to it (dispatched from the
  // queue, called directly) is not the innermost one the hooks saw.
  return !GSent.empty() && GSent.back().Window == window && GSent.back().Msg == msg &&
         GSent.back().FromAnotherThread;
}

bool kpIsOwnThreadMessage(UINT msg) noexcept {
  switch (msg) {
    case WM_SETTEXT:
    case WM_NCCREATE:
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCDESTROY:
      return true;
    default:
      return false;
  }
}

bool kpIsRefusedByServiceWindow(HWND window, UINT msg) noexcept {
  if (msg == WM_CLOSE || msg == WM_SYSCOMMAND)
    return true;
  return kpIsOwnThreadMessage(msg) && kpIsSentFromAnotherThread(window, msg);
}
