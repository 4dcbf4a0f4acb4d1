/*
 * Drives drop targets without a real drag: the tests ask a window's hook for its IDropTarget and
 * call DragEnter, DragOver, Drop and DragLeave on it themselves, as OLE would. The noting targets
 * write each callback into the fixture's log before passing it on, so the order of log entries
 * shows which target was current and when it was entered or left. The window stands at a fixed
 * screen position, which lets client points be turned into the screen points OLE passes. Further
 * tests cover how long the hook lives, its registration with OLE, exceptions from handlers, the
 * options object and the hint window.
 */
#include "Kelp.UI.DropTarget.h"

#include "DragDropTestSupport.h"
#include "Kelp.UI.DragSource.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Desktop.h"
#include "Platform.HintWindow.h"
#include "Platform.Screen.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kLeft = 700;
constexpr int kTop = 420;

// A target that answers for part of the client area only and notes what it is told.
class TNotingTarget : public TKelpDropTarget {
  PLATFORM_CLASS(TNotingTarget, TKelpDropTarget)
public:
  // The log is held by reference and must outlive the target; the fixture declares its log before
  // its targets, so it is destroyed after them.
  TNotingTarget(std::vector<std::string>& log, std::string name, RECT area)
      : FLog(log), FName(std::move(name)), FArea(area) {}
  RECT GetTargetClientRect() override { return FArea; }
  void STDMETHODCALLTYPE DoEnter() override {
    // Noted before the inherited call, so the entry stands even if that call throws.
    FLog.push_back(FName + " enter");
    inherited::DoEnter();
  }
  void STDMETHODCALLTYPE DoLeave() override {
    FLog.push_back(FName + " leave");
    inherited::DoLeave();
  }
  void STDMETHODCALLTYPE DoOver(TShiftState shift, POINT p, std::wstring& hint, bool& allow,
                                TKelpDropAction& action) override {
    FLog.push_back(FName + " over");
    inherited::DoOver(shift, p, hint, allow, action);
  }
  void STDMETHODCALLTYPE DoDrop(TShiftState shift, POINT p, TKelpDropAction action) override {
    // The action goes into the log as its number: a move reads "drop 1".
    FLog.push_back(FName + " drop " + std::to_string(action));
    inherited::DoDrop(shift, p, action);
  }

private:
  std::vector<std::string>& FLog;
  std::string FName;
  RECT FArea;
};

// What an OnOver handler answers.
struct TOverAnswer {
  std::wstring Hint;
  bool Allow = true;
  // A start value no test point has, so a handler that was never called shows up as -1.
  POINT Seen{-1, -1};
  void Over(TKelpDropTarget*, TShiftState, POINT p, std::wstring& hint, bool& allow, TKelpDropAction&) {
    Seen = p;
    hint = Hint;
    // The flag is only ever cleared. With Allow true, whatever the caller put in stays. The hint
    // is handed over in both cases, so a test can refuse and still set a text.
    if (!Allow)
      allow = false;
  }
  // Bound to this object's address: the answer must stay alive as long as the target may still
  // call it.
  TKelpDropTargetOverEvent Event() { return TKelpDropTargetOverEvent::Bind<&TOverAnswer::Over>(this); }
};

struct TScrollAnswer {
  bool Handled = false;
  int Calls = 0;
  void Scroll(TObject*, POINT, int, TKelpMouseWheelDirection, bool& handled) {
    ++Calls;
    handled = Handled;
  }
  TKelpDropTargetScrollEvent Event() { return TKelpDropTargetScrollEvent::Bind<&TScrollAnswer::Scroll>(this); }
};

// The hook's IDropTarget, counted.
TInterfacePtr<IDropTarget> DropTargetOf(IKelpDropTargetHook* hook) {
  TInterfacePtr<IDropTarget> result;
  // The reference taken here is held by the returned pointer. The tests keep it in a local, so it
  // is released before TearDown expects the hook to be gone.
  EXPECT_EQ(S_OK, hook->QueryInterface(IID_IDropTarget, result.Out()));
  return result;
}

// The object behind a target's hook: the hook the manager keeps for the target's window.
TKelpDropTargetHook* HookOf(TKelpDropTarget* target) {
  TKelpDropTargetHook* hook = TKelpDropTargetHookManager::Find(target->Target());
  EXPECT_EQ(target->Hook(), static_cast<IKelpDropTargetHook*>(hook));
  return hook;
}

// IDropTarget takes screen points, so a client point is moved by the window's corner: Screen(150,
// 20) is (850, 440). This counts on the client area starting at that corner.
POINTL Screen(int x, int y) { return POINTL{kLeft + x, kTop + y}; }

// A window at (kLeft, kTop) of 200 x 150 with a handle; the drop targets go before it.
class KelpUIDropTarget : public ::testing::Test {
protected:
  void SetUp() override {
    Window = MakeOwned<TDropWindow>();
    Window->SetBounds(kLeft, kTop, 200, 150);
    Window->HandleNeeded();
  }
  void TearDown() override {
    // Kept because the owner is empty after the reset. From then on the pointer is just a key for
    // the lookup and must not be dereferenced.
    TWinControl* window = Window.get();
    Targets.clear();
    Window.reset();
    EXPECT_EQ(nullptr, TKelpDropTargetHookManager::Find(window));
  }
  TNotingTarget* AddTarget(const std::string& name, RECT area) {
    // The order of adding matters: where areas overlap, the later target answers. The returned
    // pointer stays good when the vector grows, since only the owners move and not the targets.
    Targets.push_back(MakeOwned<TNotingTarget>(Log, name, area));
    Targets.back()->SetTarget(Window.get());
    return Targets.back().get();
  }

  std::vector<std::string> Log;
  TOwned<TDropWindow> Window;
  std::vector<TOwned<TNotingTarget>> Targets;
};

TEST_F(KelpUIDropTarget, TheLaterOfTwoOverlappingTargetsAnswersAndCrossingLeavesBeforeEntering) {
  AddTarget("whole", RECT{0, 0, 200, 150});
  TNotingTarget* right = AddTarget("right", RECT{100, 0, 200, 150});
  ASSERT_EQ(Targets[0]->Hook(), right->Hook());  // one hook per window
  TInterfacePtr<IDropTarget> drop = DropTargetOf(right->Hook());
  DWORD effect = DROPEFFECT_COPY;
  // DragEnter alone picks no target; the first DragOver does, which is why the log begins with
  // "right enter" followed at once by "right over".
  ASSERT_EQ(S_OK, drop->DragEnter(nullptr, 0, Screen(150, 20), &effect));
  EXPECT_EQ(S_OK, drop->DragOver(0, Screen(150, 20), &effect));  // both hold it: the later one
  // DragOver writes its answer into the effect, so the offer is set afresh before the next call.
  effect = DROPEFFECT_COPY;
  drop->DragOver(0, Screen(50, 20), &effect);  // the first one alone
  effect = DROPEFFECT_COPY;
  drop->DragOver(0, Screen(199, 149), &effect);  // the last pixel inside both
  effect = DROPEFFECT_COPY;
  drop->DragOver(0, Screen(200, 20), &effect);  // the right edge is outside
  EXPECT_EQ(DROPEFFECT_NONE, effect);
  EXPECT_EQ(S_OK, drop->DragLeave());
  // At x = 50 "right" is left before "whole" is entered, and (199, 149) switches back the same
  // way. At x = 200 "right" is left with nothing to enter, so the final DragLeave adds no entry.
  EXPECT_EQ((std::vector<std::string>{"right enter", "right over", "right leave", "whole enter", "whole over",
                                      "whole leave", "right enter", "right over", "right leave"}),
            Log);
}

TEST_F(KelpUIDropTarget, TheEffectBecomesTheProposedActionUnlessTheHandlerRefuses) {
  struct TCase {
    DWORD Effect;
    TKelpDropAction Action;
    DWORD Answer;
  };
  // Copy is 1, move 2 and link 4. Move or link is proposed only when it is the sole bit: 6 is move
  // and link, yet it gives copy. An effect of 0 also maps to daCopy, but the answer stays none
  // because nothing was offered.
  const TCase cases[] = {{7, daCopy, DROPEFFECT_COPY}, {2, daMove, DROPEFFECT_MOVE}, {4, daLink, DROPEFFECT_LINK},
                         {3, daCopy, DROPEFFECT_COPY}, {6, daCopy, DROPEFFECT_COPY}, {0, daCopy, DROPEFFECT_NONE}};
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Effect);
    EXPECT_EQ(c.Action, TKelpDropTargetHook::ActionFromEffect(c.Effect));
    DWORD effect = c.Effect;
    drop->DragOver(0, Screen(10, 10), &effect);
    EXPECT_EQ(c.Answer, effect);
  }
  TOverAnswer answer{L"Not here", false};
  target->OnOver = answer.Event();
  // The first row shows that 7 is answered with copy when nobody objects, so the none below comes
  // from the handler.
  DWORD effect = 7;
  drop->DragOver(MK_SHIFT, Screen(30, 40), &effect);
  EXPECT_EQ(DROPEFFECT_NONE, effect);
  EXPECT_EQ(30, answer.Seen.x);  // client coordinates
  EXPECT_EQ(40, answer.Seen.y);
  auto* hook = HookOf(target);
  EXPECT_EQ(nullptr, hook->HintWindow());  // refused: no hint although one was set
  drop->DragLeave();
}

TEST_F(KelpUIDropTarget, DropReachesTheCurrentTargetOnlyAfterEnterWithAnEffectAndAlwaysLeaves) {
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  TOwned<TKelpDropSource> source(kpCreateDropSource(nullptr, nullptr));
  // A plain pointer into the source, which therefore has to live until the last call that passes
  // it.
  IDataObject* data = kpDynamicCast<TKelpDropSourceImpl>(source.get());

  DWORD effect = DROPEFFECT_MOVE;  // no DragEnter before
  // Without a DragEnter the target is still entered and told of the move, but the hook has no
  // data. The Drop that follows ends in a leave instead of a drop.
  drop->DragOver(0, Screen(10, 10), &effect);
  EXPECT_EQ(S_OK, drop->Drop(data, 0, Screen(10, 10), &effect));
  EXPECT_EQ(DROPEFFECT_NONE, effect);  // nobody took it

  drop->DragEnter(data, 0, Screen(10, 10), &effect);
  drop->DragOver(0, Screen(10, 10), &effect);
  // The second round has data and a current target but no effect, and it too ends in a leave.
  effect = DROPEFFECT_NONE;
  drop->Drop(data, 0, Screen(10, 10), &effect);

  effect = DROPEFFECT_MOVE;
  drop->DragEnter(data, 0, Screen(10, 10), &effect);
  drop->DragOver(0, Screen(10, 10), &effect);
  drop->Drop(data, 0, Screen(10, 10), &effect);
  EXPECT_EQ(DROPEFFECT_MOVE, effect);

  drop->DragEnter(data, 0, Screen(10, 10), &effect);  // dropped before any move: no target yet
  drop->Drop(data, 0, Screen(10, 10), &effect);
  EXPECT_EQ(DROPEFFECT_NONE, effect);
  // The first two rounds give enter, over, leave; the third alone has data, a target and an
  // effect, and logs the drop before the leave. The fourth was never moved over the target, so it
  // logs nothing at all.
  EXPECT_EQ((std::vector<std::string>{"t enter", "t over", "t leave", "t enter", "t over", "t leave", "t enter",
                                      "t over", "t drop 1", "t leave"}),
            Log);
  EXPECT_FALSE(target->Hook()->HasData(CF_TEXT));  // the drag's data object is let go
}

TEST_F(KelpUIDropTarget, TheHookReadsTheDragsDataOnlyWhileTheDragRuns) {
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  TOwned<TKelpDropSource> source(kpCreateDropSource(nullptr, nullptr));
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  config->WriteString(L"Main", L"Path", L"C:\\x");
  source->Providers()->Add(New<TKelpDragDropDataProviderConfig>(config.get()));
  // Registered clipboard formats lie between 0xC000 and 0xFFFF, so the cast to a WORD loses
  // nothing.
  const WORD format = static_cast<WORD>(kpGetConfigClipboardFormat());
  STGMEDIUM medium{};
  EXPECT_FALSE(target->Hook()->HasData(format));
  EXPECT_FALSE(target->Hook()->GetData(format, medium));

  DWORD effect = DROPEFFECT_COPY;
  drop->DragEnter(kpDynamicCast<TKelpDropSourceImpl>(source.get()), 0, Screen(10, 10), &effect);
  EXPECT_TRUE(target->Hook()->HasData(format));
  EXPECT_FALSE(target->Hook()->HasData(CF_TEXT));
  ASSERT_TRUE(target->Hook()->GetData(format, medium));
  EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), medium.tymed);
  EXPECT_EQ(2u + 2 * 21, GlobalSize(medium.hGlobal));  // FF FE and "[Main]\r\nPath=C:\x\r\n\r\n"
  // A successful GetData leaves the medium with the caller, who has to release it. The failed one
  // below hands out nothing to release.
  ReleaseStgMedium(&medium);
  EXPECT_FALSE(target->Hook()->GetData(CF_TEXT, medium));
  EXPECT_EQ(static_cast<DWORD>(TYMED_NULL), medium.tymed);
  drop->DragLeave();
  EXPECT_FALSE(target->Hook()->HasData(format));
}

TEST_F(KelpUIDropTarget, NearTheTopOrBottomEdgeTheControlScrollsAtOnceAndThenAfterEachInterval) {
  TFakeClock clock;
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  int interval = 0;
  // Called for the interval it writes, so that the clock can be advanced by exactly the time the
  // hook waits for this point.
  ASSERT_EQ(kpAutoScrollUp, kpCalculateAutoScroll(POINT{100, 0}, RECT{0, 0, 200, 150}, 96, interval));
  auto over = [&](int x, int y) {
    DWORD effect = DROPEFFECT_COPY;
    drop->DragOver(0, Screen(x, y), &effect);
  };
  over(100, 0);  // the first step comes at once
  over(100, 0);
  // The clock has not moved between the two calls, so the second one adds no step.
  EXPECT_EQ((std::vector<WPARAM>{SB_LINEUP}), Window->Scrolls);
  clock.Advance(interval);
  over(100, 0);
  over(100, 149);  // the bottom zone, before its interval
  clock.Advance(300);
  over(100, 149);
  over(2, 75);  // the left zone does not scroll
  clock.Advance(300);
  over(2, 75);
  // The interval brought the second line up. The bottom zone did nothing at first, then gave one
  // line down after 300 ms. The left zone added nothing, even after a further wait.
  EXPECT_EQ((std::vector<WPARAM>{SB_LINEUP, SB_LINEUP, SB_LINEDOWN}), Window->Scrolls);

  TScrollAnswer answer{true};
  target->OnScroll = answer.Event();
  clock.Advance(300);
  over(100, 0);
  EXPECT_EQ(1, answer.Calls);
  EXPECT_EQ(3u, Window->Scrolls.size());  // handled: no message
  drop->DragLeave();
}

TEST_F(KelpUIDropTarget, TheWindowIsRegisteredOnCreationAndAgainWhenRecreated) {
  TOwned<TDropWindow> later = MakeOwned<TDropWindow>();
  later->SetBounds(kLeft, kTop, 100, 100);
  TOwned<TKelpDropTarget> target = MakeOwned<TKelpDropTarget>();
  // The hook is made as soon as the target is set, but with no handle there is nothing to register
  // yet.
  target->SetTarget(later.get());
  auto* hook = HookOf(target.get());
  EXPECT_FALSE(hook->Registered());  // no window yet
  later->HandleNeeded();
  EXPECT_TRUE(hook->Registered());
  TInterfacePtr<IDropTarget> other = DropTargetOf(target->Hook());
  // OLE allows one registration per window, so its refusal proves that the window is really
  // registered and not merely marked so by the hook.
  EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(later->Handle(), other.Get()));

  // Recreating destroys the registered handle, so the new one has to be registered again, by the
  // same hook.
  later->RecreateWnd();
  later->HandleNeeded();
  EXPECT_TRUE(hook->Registered());
  EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(later->Handle(), other.Get()));
  TWinControl* control = later.get();
  EXPECT_EQ(hook, TKelpDropTargetHookManager::Find(control));
  target.reset();
  // The test's own reference has to go as well, or it could be what keeps the hook alive in the
  // next check.
  other.Reset();
  EXPECT_EQ(hook, TKelpDropTargetHookManager::Find(control));  // OLE holds it while registered
  later.reset();  // WM_DESTROY revokes the window: the hook goes
  EXPECT_EQ(nullptr, TKelpDropTargetHookManager::Find(control));
}

TEST_F(KelpUIDropTarget, AHookWithoutAWindowGoesWithItsLastTargetAndGivesTheWindowProcedureBack) {
  TOwned<TDropWindow> bare = MakeOwned<TDropWindow>();
  // The hook puts itself into the window procedure, so comparing with this value shows whether it
  // is in place.
  const TKelpWndMethod original = bare->WindowProc();
  TOwned<TKelpDropTarget> first = MakeOwned<TKelpDropTarget>();
  TOwned<TKelpDropTarget> second = MakeOwned<TKelpDropTarget>();
  first->SetTarget(bare.get());
  second->SetTarget(bare.get());
  EXPECT_FALSE(bare->WindowProc() == original);
  // The second target still uses the hook, so it stays. With no handle there is no OLE
  // registration to keep it once that target goes too.
  first->SetTarget(nullptr);
  EXPECT_NE(nullptr, TKelpDropTargetHookManager::Find(bare.get()));
  TWinControl* control = bare.get();
  bare.reset();  // the free notification detaches the second one
  EXPECT_EQ(nullptr, TKelpDropTargetHookManager::Find(control));
  EXPECT_EQ(nullptr, second->Target());
  EXPECT_EQ(nullptr, second->Hook());

  TOwned<TDropWindow> again = MakeOwned<TDropWindow>();
  const TKelpWndMethod before = again->WindowProc();
  first->SetTarget(again.get());
  first.reset();  // destroying the drop target detaches it
  EXPECT_EQ(nullptr, TKelpDropTargetHookManager::Find(again.get()));
  EXPECT_TRUE(again->WindowProc() == before);
}

TEST_F(KelpUIDropTarget, AnExceptionOfAHandlerReachesTheApplicationAndOleStillGetsSOk) {
  TCapturedExceptions captured;
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  struct TRaiser {
    void Over(TKelpDropTarget*, TShiftState, POINT, std::wstring&, bool&, TKelpDropAction&) {
      throw Exception(L"over failed");
    }
  } raiser;
  target->OnOver = TKelpDropTargetOverEvent::Bind<&TRaiser::Over>(&raiser);
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  // Copy and link together. The normal path would have answered with copy, so an unchanged 5 shows
  // that no answer was written after the throw.
  DWORD effect = 5;
  EXPECT_EQ(S_OK, drop->DragOver(0, Screen(10, 10), &effect));
  EXPECT_EQ(5u, effect);  // kept as it came
  EXPECT_EQ(S_OK, drop->DragLeave());
  EXPECT_EQ(std::vector<std::string>{"over failed"}, TCapturedExceptions::Messages());
}

TEST(KelpUIDropTargetOptions, AssignCopiesFromOptionsOnlyAndTheSetterCopiesTheList) {
  TOwned<TKelpDropTargetOptions> options = MakeOwned<TKelpDropTargetOptions>();
  EXPECT_TRUE(options->AllowURLsInFiles());
  EXPECT_TRUE(options->ExpandShortcuts());
  TOwned<TKelpDropTargetOptions> other = MakeOwned<TKelpDropTargetOptions>();
  other->SetAllowURLsInFiles(false);
  other->MimeTypes()->Add(L"text/plain");
  options->Assign(other.get());
  EXPECT_FALSE(options->AllowURLsInFiles());
  EXPECT_TRUE(options->ExpandShortcuts());
  ASSERT_EQ(1, options->MimeTypes()->Count());
  // Added to the source after the Assign: a shared list would now count two.
  other->MimeTypes()->Add(L"text/html");
  EXPECT_EQ(1, options->MimeTypes()->Count());  // a copy
  TOwned<TKelpStringList> unrelated = MakeOwned<TKelpStringList>();
  options->Assign(unrelated.get());  // ignored
  EXPECT_FALSE(options->AllowURLsInFiles());

  TOwned<TKelpDropTarget> target = MakeOwned<TKelpDropTarget>();
  target->SetOptions(options.get());
  // The target hands out the list of its own options, the same object and not another copy.
  EXPECT_EQ(target->Options()->MimeTypes(), target->GetMimeTypes());
  EXPECT_EQ(L"text/plain", target->GetMimeTypes()->GetString(0));
}

// The hint needs the real cursor.
class KelpUIDropTargetOnDisplay : public KelpUIDropTarget {};

TEST_F(KelpUIDropTargetOnDisplay, TheHintShowsAtTheCursorPlusTheCursorSize) {
  TMouse::SetCursorPos(POINT{300, 200});
  TNotingTarget* target = AddTarget("t", RECT{0, 0, 200, 150});
  TOverAnswer answer{L"Copy here"};
  target->OnOver = answer.Event();
  TInterfacePtr<IDropTarget> drop = DropTargetOf(target->Hook());
  auto* hook = HookOf(target);
  // Moving the cursor may take effect late, so the test waits until the position reads back before
  // a hint is placed by it.
  ASSERT_TRUE(PumpMessagesUntil([] { return kpMouseCursorPos().x == 300 && kpMouseCursorPos().y == 200; }));
  DWORD effect = DROPEFFECT_COPY;
  drop->DragOver(0, Screen(10, 10), &effect);
  ASSERT_NE(nullptr, hook->HintWindow());
  RECT shown{};
  GetWindowRect(hook->HintWindow()->Handle(), &shown);
  const SIZE cursor = kpGetCursorSize();
  // The hint follows the cursor at (300, 200), not the point passed to DragOver, which is (710,
  // 430) on the screen.
  EXPECT_EQ(300 + cursor.cx, shown.left) << shown.left << "," << shown.top;
  EXPECT_EQ(200 + cursor.cy, shown.top);
  EXPECT_TRUE(IsWindowVisible(hook->HintWindow()->Handle()));

  // An empty text takes the hint window away in the middle of the drag, and a new text brings one
  // back.
  answer.Hint.clear();
  drop->DragOver(0, Screen(10, 10), &effect);
  EXPECT_EQ(nullptr, hook->HintWindow());
  answer.Hint = L"Again";
  drop->DragOver(0, Screen(10, 10), &effect);
  EXPECT_NE(nullptr, hook->HintWindow());
  drop->DragLeave();
  EXPECT_EQ(nullptr, hook->HintWindow());
}

}  // namespace
