#pragma once
// What the drag-and-drop suites share: a topmost window to drop on, the exceptions handed to the
// application, and a real left button for OLE's drag loop.
//
// A real OLE drag runs on the test's own thread under Wine: the left button is pressed with
// SendInput on a window of the process (the click activates it, so such a case is a display case),
// and a thread timer releases it or cancels the drag from inside OLE's loop.
#include "Kelp.Threading.h"
#include "Platform.Controls.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

// A topmost window that counts the WM_VSCROLL steps it gets.
class TDropWindow : public TTopmostWindowOf<TCustomControl> {
  PLATFORM_CLASS(TDropWindow, TTopmostWindowOf<TCustomControl>)
public:
  using TTopmostWindowOf<TCustomControl>::TTopmostWindowOf;
  std::vector<WPARAM> Scrolls;

protected:
  void WndProc(TMessage& message) override {
    if (message.Msg == WM_VSCROLL)
      Scrolls.push_back(message.WParam);
    inherited::WndProc(message);
  }
};

// Collects what reaches ApplicationHandleException for the scope.
class TCapturedExceptions {
public:
  TCapturedExceptions() : FSaved(ApplicationHandleException) {
    Messages().clear();
    AllOnMainThread() = true;
    ApplicationHandleException = &Capture;
  }
  ~TCapturedExceptions() { ApplicationHandleException = FSaved; }
  TCapturedExceptions(const TCapturedExceptions&) = delete;
  TCapturedExceptions& operator=(const TCapturedExceptions&) = delete;

  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  // Whether every one reached the handler on the main thread.
  static bool& AllOnMainThread() {
    static bool all = true;
    return all;
  }

private:
  TApplicationExceptionHandler FSaved;

  static void Capture(std::exception_ptr error) {
    AllOnMainThread() = AllOnMainThread() && kpIsMainThread();
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      Messages().push_back(e.what());
    } catch (...) {
      Messages().push_back("?");
    }
  }
};

// Presses or releases the real left button; True once this thread has taken the button message
// (OLE's drag loop reads the thread's key state).
inline bool SendLeftButton(bool down) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &input, sizeof(input));
  return PumpMessagesUntil([down] { return ((GetKeyState(VK_LBUTTON) & 0x8000) != 0) == down; });
}
