/*
 * Creates, drives and destroys windows whose messages go to a handler kept in the window's user
 * data. The class is registered with DefWindowProcW, and kpCreateUtilWindow switches the finished
 * window to UtilWindowProc, so messages sent during creation never reach the handler. That same
 * procedure later tells kpDestroyUtilWindow that the user data is a handler, or null, for it to
 * delete.
 */
#include "Kelp.Utils.Messaging.h"

#include "Kelp.Threading.h"
#include "Platform.MessageFilter.h"

namespace {

// Every utility window runs through here; its method, when it has one, lives in the window's user
// data from creation to kpDestroyUtilWindow.
LRESULT CALLBACK UtilWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (kpIsRefusedByServiceWindow(wnd, msg))
    return 0;
  auto* method = reinterpret_cast<TKelpWndMethod*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (method == nullptr)
    return DefWindowProcW(wnd, msg, wParam, lParam);
  TMessage message{msg, wParam, lParam, 0};
  try {
    (*method)(message);
  } catch (...) {
    kpReportException(std::current_exception());
  }
  return message.Result;
}

WNDPROC DefaultWindowProc() noexcept {
  return &DefWindowProcW;
}

bool RegisterUtilClass(const std::wstring& className, HINSTANCE instance) {
  WNDCLASSW windowClass{};
  if (GetClassInfoW(instance, className.c_str(), &windowClass)) {
    if (windowClass.lpfnWndProc == DefaultWindowProc())
      return true;
    // Unregistering fails while a window of the class still exists; RegisterClassW then fails as
    // well and the caller gets false.
    UnregisterClassW(className.c_str(), instance);
  }
  windowClass = WNDCLASSW{};
  windowClass.lpfnWndProc = DefaultWindowProc();
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className.c_str();
  return RegisterClassW(&windowClass) != 0;
}

}  // namespace

LRESULT kpSendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(wnd, msg, wParam, lParam);
}

bool kpPostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(wnd, msg, wParam, lParam) != FALSE;
}

HWND kpCreateUtilWindow(TKelpWndMethod wndMethod, const std::wstring& className, bool messageOnly,
                        const std::wstring& windowName) {
  if (!kpIsMainThread())
    throw EInvalidOperation(L"Cannot create window in non-main thread");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterUtilClass(className, instance))
    return nullptr;
  HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW, className.c_str(), windowName.c_str(), WS_POPUP, 0, 0, 0, 0,
                             messageOnly ? HWND_MESSAGE : nullptr, nullptr, instance, nullptr);
  if (wnd == nullptr)
    return wnd;
  // A heap copy, as the parameter is gone once this function returns. It is stored before the
  // procedure is switched, so the first message under UtilWindowProc already finds it.
  if (wndMethod)
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TKelpWndMethod(wndMethod)));
  SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UtilWindowProc));
  return wnd;
}

void kpDefWindowProc(HWND wnd, TMessage& message) {
  message.Result = DefWindowProcW(wnd, message.Msg, message.WParam, message.LParam);
}

void kpDestroyUtilWindow(HWND wnd) {
  if (wnd == nullptr)
    return;
  bool bound = GetWindowLongPtrW(wnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&UtilWindowProc);
  auto* method = reinterpret_cast<TKelpWndMethod*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  // The handler still receives WM_DESTROY and WM_NCDESTROY during this call, so it is deleted only
  // afterwards. Both window values are read earlier because the handle is no longer valid then.
  DestroyWindow(wnd);
  if (bound)
    delete method;
}
