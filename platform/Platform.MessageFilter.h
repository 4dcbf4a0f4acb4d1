#pragma once
// What a thread's message loops take from its queue, checked before anything handles it, and the
// rules of the hidden windows that only the process itself talks to.
//
// Any process on the desktop can post to the process's windows and threads, and loops that are
// not the platform's (a system message box, a menu that the system tracks) dispatch what they take
// just as the application's do. So the check sits in the thread's message hook (WH_GETMESSAGE),
// which every loop passes: a message that fails it reaches its window as WM_NULL.
// Refused from the queue (kpIsTrustedQueueMessage):
//   WM_TIMER, WM_SYSTIMER  with a procedure (LParam) for a timer (window and id) that the process
//                          did not set with one through kpSetTimer: DispatchMessage would call
//                          whatever address it is. For one it did, the procedure dispatched is
//                          the one it set, whatever the message carries.
//   WM_NOTIFY              always: a notification is sent, never posted, and its header is a
//                          pointer.
//   WM_QUIT                for a window (PostQuitMessage has none), and for the thread before the
//                          process asked its loops to end through kpPostQuitMessage.
//   WM_USER to 0x7FFF      for the window of a system class that a control wraps (the rich edit):
//                          such a class reads pointers from the messages of its own range.
// A sent message never passes the queue: the window procedures check what they are sent
// (Platform.Controls.h, kpIsRefusedByServiceWindow).
//
// Lifecycle, on the thread whose loops it guards (the forms layer does it for the main thread
// with the application): kpStartMessageFilter(); ... kpStopMessageFilter().
#include "Platform.Config.h"

// Installs the hooks for the calling thread (the queue's, and those that see each sent message
// come and go) and forgets earlier requests to quit; again on the same thread: nothing. EOSError
// when the system refuses a hook.
void kpStartMessageFilter();
// Removes the hook; nothing when none is installed.
void kpStopMessageFilter() noexcept;

// Whether a message taken from the queue may be handled (the rules above).
bool kpIsTrustedQueueMessage(const MSG& message) noexcept;

// SetTimer, with Procedure (when given) remembered for the timer (Window and Id, or the id the
// system gave a timer without a window): only the timer message of a timer remembered with a
// procedure runs one, and it runs that one. Any thread; every timer with a procedure that the
// filter's thread receives is set here, and killed through kpKillTimer.
UINT_PTR WINAPI kpSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
// KillTimer, forgetting the timer's procedure. Any thread.
BOOL WINAPI kpKillTimer(HWND window, UINT_PTR id);
// PostQuitMessage, after noting that the process asked its loops to end. Any thread.
void kpPostQuitMessage(int exitCode) noexcept;

// Whether Msg, which Window's procedure is handling, was sent from another thread, which may be
// another process's. On the filter's thread its hooks tell (a message the thread sends inside the
// handling of one from elsewhere is its own); on another, InSendMessageEx does.
bool kpIsSentFromAnotherThread(HWND window, UINT msg) noexcept;

// For the window procedure of a hidden window that only the process uses (a utility window, the
// application's, the popup list's), before its own handling: whether Msg must go no further (the
// window then answers 0). Such a window is destroyed by its owner alone and never shows, so
// WM_CLOSE and WM_SYSCOMMAND are refused from anyone, and WM_SETTEXT and the messages of a
// window's making and destruction (WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY) when sent
// from another thread: the system sends those on the window's own thread only.
bool kpIsRefusedByServiceWindow(HWND window, UINT msg) noexcept;
// Whether Msg is one the system sends a window only from its own thread, inside a call made there
// (WM_SETTEXT from the process's own code, and the messages of the window's making and
// destruction): from another thread it comes from someone else.
bool kpIsOwnThreadMessage(UINT msg) noexcept;
