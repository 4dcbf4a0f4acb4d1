#pragma once
// Sending window messages, and the hidden utility windows through which the library's services
// receive messages on the main thread.
//
// Lifecycle of a utility window, all on the main thread:
//   HWND wnd = kpCreateUtilWindow(TKelpWndMethod::Bind<&TFoo::WndProc>(foo), L"TFoo", true);
//   ...                       messages reach TFoo::WndProc, which ends in kpDefWindowProc
//   kpDestroyUtilWindow(wnd); releases the binding as well
//
// A utility window's handler is a TKelpWndMethod (Platform.Messages.h). Whatever it raises is
// caught at the window procedure and handed to ApplicationHandleException; the message then
// answers Result as it was.
#include "Platform.Messages.h"

#include <string>

// SendMessageW: returns after the window's thread handled the message, with its result.
LRESULT kpSendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// PostMessageW: true when the message was queued.
bool kpPostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Makes a hidden, zero-sized tool popup of the window class ClassName (registered for the
// executable with DefWindowProcW; a class of that name with another procedure is registered
// anew). MessageOnly puts it under HWND_MESSAGE, otherwise it is a top-level window that receives
// broadcasts. With a WndMethod every message goes to it; an empty one leaves them to
// DefWindowProcW. Either way the window first refuses what only its owner may ask of it
// (kpIsRefusedByServiceWindow, Platform.MessageFilter.h): no one closes it, shows it or renames it
// from outside.
// EInvalidOperation "Cannot create window in non-main thread" off the main thread; a failed
// registration or creation returns 0 and raises nothing.
HWND kpCreateUtilWindow(TKelpWndMethod wndMethod, const std::wstring& className, bool messageOnly,
                        const std::wstring& windowName = {});
// Message.Result := DefWindowProcW for the message; the end of every utility window method.
void kpDefWindowProc(HWND wnd, TMessage& message);
// Destroys the window and releases its binding to the owner's method; 0 does nothing.
void kpDestroyUtilWindow(HWND wnd);
