#include "Platform.MessageFilter.h"

#include "ControlsTestSupport.h"
#include "Platform.Forms.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr UINT WM_SYSTIMER = 0x0118;

std::atomic<int> GForeignTicks{0};
std::atomic<int> GOwnTicks{0};

void CALLBACK ForeignTick(HWND, UINT, UINT_PTR, DWORD) { ++GForeignTicks; }
void CALLBACK OwnTick(HWND, UINT, UINT_PTR, DWORD) { ++GOwnTicks; }

// Posts each message from another thread, as another process would, and dispatches what waits.
void PostFromOutside(const std::vector<MSG>& messages) {
  const DWORD thread = GetCurrentThreadId();
  std::thread([&messages, thread] {
    for (const MSG& m : messages) {
      if (m.hwnd == nullptr)
        PostThreadMessageW(thread, m.message, m.wParam, m.lParam);
      else
        PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    }
  }).join();
  PumpPendingMessages();
}

}  // namespace

TEST(PlatformMessageFilter, ATimerMessageRunsOnlyTheProcedureThatTheProcessSetItsTimerWith) {
  THangGuard guard;
  TOwned<TForm> form = MakeOwned<TForm>();
  HWND window = form->Handle();
  const auto foreign = reinterpret_cast<LPARAM>(&ForeignTick);
  GForeignTicks = 0;
  PostFromOutside({MSG{window, WM_TIMER, 5, foreign, 0, {}}, MSG{window, WM_SYSTIMER, 5, foreign, 0, {}},
                   MSG{nullptr, WM_TIMER, 5, foreign, 0, {}}});
  EXPECT_EQ(0, GForeignTicks.load());

  GOwnTicks = 0;
  const UINT_PTR timer = kpSetTimer(nullptr, 0, 10, &OwnTick);
  ASSERT_NE(0u, timer);
  EXPECT_TRUE(PumpMessagesUntil([] { return GOwnTicks.load() > 0; }));
  // Under the id of a live timer, the foreign procedure gives way to the timer's own.
  PostFromOutside({MSG{nullptr, WM_TIMER, timer, foreign, 0, {}}});
  EXPECT_EQ(0, GForeignTicks.load());
  EXPECT_TRUE(kpIsTrustedQueueMessage(MSG{nullptr, WM_TIMER, timer, reinterpret_cast<LPARAM>(&OwnTick), 0, {}}));
  EXPECT_FALSE(kpIsTrustedQueueMessage(MSG{nullptr, WM_TIMER, timer, foreign, 0, {}}));
  ASSERT_TRUE(kpKillTimer(nullptr, timer));
  EXPECT_FALSE(kpIsTrustedQueueMessage(MSG{nullptr, WM_TIMER, timer, reinterpret_cast<LPARAM>(&OwnTick), 0, {}}));
  // A window's own timer carries no procedure: its window procedure takes it.
  EXPECT_TRUE(kpIsTrustedQueueMessage(MSG{window, WM_TIMER, 5, 0, 0, {}}));
}

TEST(PlatformMessageFilter, APostedNotificationNeverReachesAWindow) {
  THangGuard guard;
  TOwned<TForm> form = MakeOwned<TForm>();
  TMessageLog log(form.get());
  NMHDR header{form->Handle(), 1, 5};
  PostFromOutside({MSG{form->Handle(), WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&header), 0, {}}});
  EXPECT_EQ(0, log.Count(WM_NOTIFY));
  EXPECT_FALSE(kpIsTrustedQueueMessage(MSG{form->Handle(), WM_NOTIFY, 1, 0, 0, {}}));
}

TEST(PlatformMessageFilter, AQuitForAWindowIsRefusedAndTheThreadsAfterTheProcessAskedForIt) {
  TOwned<TForm> form = MakeOwned<TForm>();
  EXPECT_FALSE(kpIsTrustedQueueMessage(MSG{form->Handle(), WM_QUIT, 0, 0, 0, {}}));
  kpPostQuitMessage(9);
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
  EXPECT_EQ(9u, message.wParam);
  EXPECT_TRUE(kpIsTrustedQueueMessage(MSG{nullptr, WM_QUIT, 9, 0, 0, {}}));
}

// A superclass of the system's rich edit, which reads pointers from the messages of its range.
class TWrappedRichEdit : public TWinControl {
  PLATFORM_CLASS(TWrappedRichEdit, TWinControl)
public:
  using inherited::inherited;

protected:
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    CreateSubClass(params, L"RICHEDIT50W");
  }
};

TEST(PlatformMessageFilter, AWrappedSystemClassGetsItsOwnMessagesOnlyFromTheProcess) {
  THangGuard guard;
  ASSERT_NE(nullptr, LoadLibraryW(L"msftedit.dll"));
  TOwned<TForm> form = MakeOwned<TForm>();
  auto* edit = New<TWrappedRichEdit>(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(0, 0, 100, 40);
  HWND window = edit->Handle();
  TMessageLog log(edit);
  EXPECT_TRUE(edit->WrapsSystemClass());
  EXPECT_FALSE(form->WrapsSystemClass());
  // The class's range (EM_STREAMIN, EM_SETCHARFORMAT, ... read records through their pointers):
  // here EM_SETBKGNDCOLOR, which carries none, so that it harms nothing when it gets through.
  constexpr UINT SetBackground = WM_USER + 67;
  PostFromOutside({MSG{window, SetBackground, 0, RGB(1, 2, 3), 0, {}}});
  std::atomic<bool> done{false};
  std::thread sender([&] {
    SendMessageW(window, SetBackground, 0, RGB(1, 2, 3));
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(0, log.Count(SetBackground));
  // The process itself talks to it as ever; the other messages reach it from anyone.
  edit->Perform(EM_SETSEL, 0, 0);
  EXPECT_EQ(1, log.Count(EM_SETSEL));
  PostFromOutside({MSG{window, WM_APP + 1, 0, 0, 0, {}}});
  EXPECT_EQ(1, log.Count(WM_APP + 1));
}
