/*
 * Exercises utility windows from creation through message delivery to destruction. TRecordingOwner
 * plays the owner: its bound method is handed to kpCreateUtilWindow, a message sent to the window
 * arrives in WndProc, and the result set there travels back to the sender. The method is bound to
 * the object's address, so the owner has to live until the window is destroyed. Successful
 * creation happens on the main thread; worker threads serve to show a refusal and to send messages
 * from outside.
 */
#include "Kelp.Utils.Messaging.h"

#include "Kelp.Threading.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

namespace {

const UINT WM_TEST = WM_USER + 21;

class TRecordingOwner {
public:
  TMessage Last;
  int Calls = 0;
  bool Raise = false;
  HWND Window = nullptr;

  // Other messages go to the default procedure, as a window procedure must do. For WM_TEST the
  // call is counted and copied before Raise is looked at, so a failing call is recorded too but
  // leaves Result as it came.
  void WndProc(TMessage& message) {
    if (message.Msg != WM_TEST) {
      kpDefWindowProc(Window, message);
      return;
    }
    ++Calls;
    Last = message;
    if (Raise)
      throw EInvalidOperation(L"handler failed");
    message.Result = 42;
  }
  TKelpWndMethod Method() { return TKelpWndMethod::Bind<&TRecordingOwner::WndProc>(this); }
};

LRESULT CALLBACK ForeignWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

// Tells whether this module has the class registered, and with which procedure. Null means it is
// not registered.
WNDPROC ClassWindowProc(const wchar_t* className) {
  WNDCLASSW windowClass{};
  if (!GetClassInfoW(GetModuleHandleW(nullptr), className, &windowClass))
    return nullptr;
  return windowClass.lpfnWndProc;
}

}  // namespace

TEST(KelpUtilsMessaging, CreationOffTheMainThreadIsRefused) {
  std::wstring message;
  // A marker that is neither null nor a result: it survives only if the call throws and so never
  // assigns.
  HWND wnd = reinterpret_cast<HWND>(1);
  std::thread worker([&] {
    try {
      wnd = kpCreateUtilWindow(nullptr, L"TKelpTestWorkerWindow", true);
    } catch (const EInvalidOperation& e) {
      message = e.Message();
    }
  });
  worker.join();
  EXPECT_EQ(L"Cannot create window in non-main thread", message);
  EXPECT_EQ(reinterpret_cast<HWND>(1), wnd);
  // The refusal comes before the class is registered, so nothing is left behind.
  EXPECT_EQ(nullptr, ClassWindowProc(L"TKelpTestWorkerWindow"));
}

TEST(KelpUtilsMessaging, MessagesReachTheMethodAndItsResultIsReturned) {
  TRecordingOwner owner;
  owner.Window = kpCreateUtilWindow(owner.Method(), L"TKelpTestMethodWindow", true, L"Title");
  ASSERT_NE(nullptr, owner.Window);
  EXPECT_EQ(42, kpSendMessage(owner.Window, WM_TEST, 7, 9));
  EXPECT_EQ(1, owner.Calls);
  EXPECT_EQ(WM_TEST, owner.Last.Msg);
  EXPECT_EQ(7u, owner.Last.WParam);
  EXPECT_EQ(9, owner.Last.LParam);
  // Messages the method passes on get the default procedure's answer.
  EXPECT_EQ(5, kpSendMessage(owner.Window, WM_GETTEXTLENGTH, 0, 0));
  // A message-only window is found only among the message-only windows.
  EXPECT_EQ(owner.Window, FindWindowExW(HWND_MESSAGE, nullptr, L"TKelpTestMethodWindow", nullptr));
  // A posted message waits in the thread's queue. It is taken out by window and message number, so
  // others stay there, and the method runs only in DispatchMessageW.
  EXPECT_TRUE(kpPostMessage(owner.Window, WM_TEST, 1, 2));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, owner.Window, WM_TEST, WM_TEST, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_EQ(2, owner.Calls);
  kpDestroyUtilWindow(owner.Window);
  EXPECT_FALSE(IsWindow(owner.Window));
  EXPECT_FALSE(kpPostMessage(owner.Window, WM_TEST, 0, 0));
}

TEST(KelpUtilsMessaging, AnExceptionInTheMethodGoesToTheApplicationHandler) {
  // Static, so that the lambda can use it without a capture. It keeps its value between runs of
  // the test and is therefore set to zero each time.
  static int handled;
  handled = 0;
  TApplicationExceptionHandler saved = ApplicationHandleException;
  ApplicationHandleException = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const EInvalidOperation& e) {
      if (e.Message() == L"handler failed")
        ++handled;
    }
  };
  TRecordingOwner owner;
  owner.Raise = true;
  owner.Window = kpCreateUtilWindow(owner.Method(), L"TKelpTestMethodWindow", true);
  LRESULT result = kpSendMessage(owner.Window, WM_TEST, 0, 0);
  // Restored right after the one message that needs it, before the results are judged.
  ApplicationHandleException = saved;
  kpDestroyUtilWindow(owner.Window);
  // The exception leaves the method before it sets 42, so the sender gets zero instead of an
  // answer or an exception.
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, handled);
}

// A class of the same name with a foreign procedure is registered first. Creating a window must
// replace that registration, and the second window must reuse the new one, as the equal class
// atoms show. Without a method the class procedure is the system's default one.
TEST(KelpUtilsMessaging, WindowsOfOneClassShareTheRegistrationAndAForeignOneIsReplaced) {
  const wchar_t className[] = L"TKelpTestSharedWindow";
  WNDCLASSW foreign{};
  foreign.lpfnWndProc = &ForeignWindowProc;
  foreign.hInstance = GetModuleHandleW(nullptr);
  foreign.lpszClassName = className;
  ASSERT_NE(0, RegisterClassW(&foreign));
  HWND first = kpCreateUtilWindow(nullptr, className, false);
  HWND second = kpCreateUtilWindow(nullptr, className, false);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(&DefWindowProcW), ClassWindowProc(className));
  EXPECT_EQ(GetClassLongPtrW(first, GCW_ATOM), GetClassLongPtrW(second, GCW_ATOM));
  // Not message-only: a hidden top-level window that can receive broadcasts.
  EXPECT_EQ(GetDesktopWindow(), GetAncestor(first, GA_PARENT));
  EXPECT_FALSE(IsWindowVisible(first));
  kpDestroyUtilWindow(first);
  kpDestroyUtilWindow(second);
  // A null handle is accepted, so an owner need not check whether it ever had a window.
  kpDestroyUtilWindow(nullptr);
  EXPECT_FALSE(IsWindow(first));
}

TEST(KelpUtilsMessaging, NoOneButItsOwnerClosesShowsOrRenamesAUtilityWindow) {
  THangGuard guard;
  for (const bool withMethod : {true, false}) {
    SCOPED_TRACE(withMethod ? "with a method" : "without one");
    TRecordingOwner owner;
    owner.Window = kpCreateUtilWindow(withMethod ? owner.Method() : TKelpWndMethod{}, L"TKelpTestServiceWindow",
                                      false, L"service");
    ASSERT_NE(nullptr, owner.Window);
    HWND window = owner.Window;
    // The default procedure would destroy the window on WM_CLOSE. Here it has to survive even when
    // the message comes from its own thread.
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    std::atomic<bool> done{false};
    // A message sent from another thread is delivered only while the window's thread handles
    // messages. The main thread therefore pumps until done is set and joins afterwards; joining
    // first would leave both threads waiting for each other.
    std::thread sender([&] {
      SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
      SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      SendMessageW(window, WM_NCDESTROY, 0, 0);
      done = true;
    });
    EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    wchar_t text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_STREQ(L"service", text);
    // The method must still be connected after the foreign WM_NCDESTROY.
    if (withMethod) {
      EXPECT_EQ(42, kpSendMessage(window, WM_TEST, 0, 0));
    }
    kpDestroyUtilWindow(window);
    EXPECT_FALSE(IsWindow(window));
  }
}
