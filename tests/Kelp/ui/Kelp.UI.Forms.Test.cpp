/*
 * Checks where a drop-down popup places itself, what closes it and what its owner form hears of
 * it, then a form's taskbar and topmost styles and the lookup of the active form. The fixture puts
 * one full HD monitor in place and makes a hidden form the active one, so that popups have an
 * owner to notify. A typical case opens a popup, sends it a message and reads Visible, Closes and
 * the messages noted for Saw. Some closes are queued and take effect when
 * TKelpMainThread::ProcessQueue runs, so the order of sending, checking and draining the queue
 * matters.
 */
#include "Kelp.UI.Forms.h"

#include "DesktopTestSupport.h"
#include "Kelp.Threading.MainThread.h"
#include "Platform.Screen.h"
#include "TestSupport.h"
#include "ThemeTestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Left, top, right, bottom, so that a failure prints them.
std::vector<LONG> FormSides(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Asks the system instead of the control's stored bounds, so placement is checked on the real
// window, in screen coordinates.
RECT FormWindowRect(TWinControl* control) {
  RECT rect{};
  GetWindowRect(control->Handle(), &rect);
  return rect;
}

using TCustomNotingForm = TMessageNotingOf<TKelpCustomForm>;

// A popup that never takes the activation (no test may activate a window: Wine keeps drawing
// objects of an activated window alive), noting what reaches its form handling and its closes.
class TTestPopup : public TMessageNotingOf<TKelpPopupWindow> {
  PLATFORM_CLASS(TTestPopup, TMessageNotingOf<TKelpPopupWindow>)
public:
  // The height of 200 carries through to the placement cases. The width of 100 does not:
  // PopupUnderControl widens the popup to the control it drops from.
  explicit TTestPopup(TComponent* owner = nullptr) : TMessageNotingOf<TKelpPopupWindow>(owner) {
    SetNonActivating(true);
    SetBounds(0, 0, 100, 200);
  }
  // Tells one close from two, which Visible alone cannot show.
  int Closes = 0;
  // Runs inside DoShow, while the call that shows the popup is still in progress. Left empty, it
  // is skipped.
  std::function<void()> WhileShowing;
  // What its destruction does first, before its window goes.
  void MarkDestroying() { Destroying(); }

protected:
  void DoClosePopup() override {
    ++Closes;
    inherited::DoClosePopup();
  }
  void DoShow() override {
    inherited::DoShow();
    if (WhileShowing)
      WhileShowing();
  }
};

class KelpUIFormsOnDisplay : public TForcedThemeTest {
protected:
  // Set up before SetUp creates the form and, as an earlier member than FOwner, destroyed after
  // it.
  TInjectedMonitors FMonitors{&OneFullHdMonitor};

  // A hidden form with a window and a control on it, made the screen's active form.
  void SetUp() override {
    FOwner = MakeOwned<TCustomNotingForm>();
    // Without a border the client area starts at the window's corner.
    FOwner->SetBorderStyle(bsNone);
    FOwner->SetBounds(100, 100, 400, 300);
    FControl = Child<TWinControl>(FOwner.get(), {10, 10, 210, 40});
    FOwner->HandleNeeded();
    // The message is sent by hand, so the form handles an activation that the system never made.
    // That is enough for TScreen to report it as the active form.
    SendMessageW(FOwner->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_EQ(FOwner.get(), TScreen::ActiveCustomForm());
  }
  void TearDown() override {
    // The capture belongs to the thread, so one left over from a failed case would carry into the
    // next test.
    ReleaseCapture();
    // The form goes before the base class ends the forced theme. Popups are locals of the test
    // body, so they are already gone by now.
    FOwner.reset();
    TForcedThemeTest::TearDown();
  }
  TOwned<TCustomNotingForm> FOwner;
  TWinControl* FControl = nullptr;

  // The popup lands at 300, 342, 500, 542: as wide as the control rectangle, 2 pixels below it and
  // 200 high. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  TOwned<TTestPopup> OpenPopup() {
    TOwned<TTestPopup> popup = MakeOwned<TTestPopup>(FControl);
    popup->PopupUnderControl({300, 300, 500, 340}, taLeftJustify);
    EXPECT_TRUE(IsWindowVisible(popup->Handle()));
    return popup;
  }
};

// The expected values follow from a gap of 2 pixels and the height of 200. Below a control ending
// at 340 the popup starts at 342. For one at 900 to 940, below would end at 1142, past 1040, so it
// goes above: 900 - 2 - 200 = 698. With the control at 100 to 940 neither side fits, and the popup
// keeps the 98 pixels above. Centring 301 on 200 gives -101 / 2 = -50, hence left 450 and not 449.
TEST_F(KelpUIFormsOnDisplay, APopupUnderAControlStaysInsideTheWorkArea) {
  struct TRow {
    const char* What;
    RECT Control;
    TAlignment Alignment;
    int MinWidth;
    RECT Expected;
  };
  // The work area is 0, 0, 1920, 1040; the popup is 200 pixels high.
  const std::vector<TRow> rows = {
      {"below", {100, 300, 300, 340}, taLeftJustify, 0, {100, 342, 300, 542}},
      {"no room below: above, 2 pixels clear", {100, 900, 300, 940}, taLeftJustify, 0, {100, 698, 300, 898}},
      {"no room either way: cut at the top", {100, 100, 300, 940}, taLeftJustify, 0, {100, 0, 300, 98}},
      {"right aligned and wider", {500, 300, 700, 340}, taRightJustify, 300, {400, 342, 700, 542}},
      {"past the right edge", {1800, 300, 1900, 340}, taLeftJustify, 300, {1620, 342, 1920, 542}},
      {"past the left edge", {-50, 300, 150, 340}, taLeftJustify, 0, {0, 342, 200, 542}},
      {"centred, the odd pixel toward zero", {500, 300, 700, 340}, taCenter, 301, {450, 342, 751, 542}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TOwned<TTestPopup> popup = MakeOwned<TTestPopup>();
    // The minimum has to be set before the popup opens, since the width is worked out then. Zero
    // leaves the control's own width.
    popup->Constraints()->SetMinWidth(row.MinWidth);
    popup->PopupUnderControl(row.Control, row.Alignment);
    EXPECT_EQ(FormSides(row.Expected), FormSides(FormWindowRect(popup.get())));
    popup->ClosePopup();
  }
}

// The first rectangle is 20 by 10 and grows to the minimum of 50 by 60. Its right edge would be
// 1950, so it moves left to 1870. Its bottom of 1060 lies below the work area's 1040 and stays
// there: Popup goes by the whole monitor, unlike PopupUnderControl. The second is 990 by 990 and
// shrinks to the maximum of 300 by 400 without moving.
TEST_F(KelpUIFormsOnDisplay, PopupKeepsItsConstraintsAndTheMonitor) {
  TOwned<TTestPopup> popup = MakeOwned<TTestPopup>();
  popup->Constraints()->SetLimits(50, 60, 300, 400);
  popup->Popup({1900, 1000, 1920, 1010});
  EXPECT_EQ(FormSides({1870, 1000, 1920, 1060}), FormSides(FormWindowRect(popup.get())));
  popup->ClosePopup();
  popup->Popup({10, 10, 1000, 1000});
  EXPECT_EQ(FormSides({10, 10, 310, 410}), FormSides(FormWindowRect(popup.get())));
}

TEST_F(KelpUIFormsOnDisplay, EscClosesThePopupAndNeverReachesTheOwnerForm) {
  TOwned<TTestPopup> popup = OpenPopup();
  FOwner->Seen.clear();
  // Posted, not sent, so that the key passes through the message loop, where a key could be
  // offered to the owner form as CM_DIALOGKEY.
  PostMessageW(popup->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return !popup->Visible(); }));
  // Drains what is left in the queue, so that a late second close or a forwarded key would still
  // be caught.
  Application()->ProcessMessages();
  EXPECT_EQ(1, popup->Closes);
  EXPECT_FALSE(FOwner->Saw(CM_DIALOGKEY));

  popup->PopupUnderControl({300, 300, 500, 340}, taLeftJustify);
  // A result of 1 says the key was handled. Here the close happens within the call, without a
  // pump.
  EXPECT_EQ(1, popup->Perform(CM_DIALOGKEY, VK_ESCAPE, 0));
  EXPECT_FALSE(popup->Visible());
  EXPECT_EQ(0, popup->Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0)) << "a hidden popup leaves Esc alone";
}

// Two ways of losing the activation differ in timing. WM_ACTIVATE queues the close, while
// WM_ACTIVATEAPP closes before it returns. The owner form is told of a menu loop while the popup
// is open, and its depth must return to 0 or the form would go on believing a menu is up.
TEST_F(KelpUIFormsOnDisplay, DeactivationClosesThePopupOnceTheActivationChangeIsOver) {
  TOwned<TTestPopup> popup = OpenPopup();
  EXPECT_TRUE(FOwner->Saw(WM_ENTERMENULOOP));
  EXPECT_EQ(1, FOwner->MenuLoopDepth());
  EXPECT_EQ(FOwner->Handle(), popup->MenuOwnerWindow());

  SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_TRUE(popup->Visible()) << "not inside the handler";
  TKelpMainThread::ProcessQueue();
  EXPECT_FALSE(popup->Visible());
  EXPECT_TRUE(FOwner->Saw(WM_EXITMENULOOP));
  EXPECT_EQ(0, FOwner->MenuLoopDepth());

  popup->PopupUnderControl({300, 300, 500, 340}, taLeftJustify);
  SendMessageW(popup->Handle(), WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_FALSE(popup->Visible()) << "at once";
  // One close for each of the two openings.
  EXPECT_EQ(2, popup->Closes);
}

TEST_F(KelpUIFormsOnDisplay, APopupOnItsWayOutQueuesNoCloseWhenItLosesTheActivation) {
  // The system takes the activation from a window it destroys: a close queued then would outlive
  // the popup.
  TOwned<TTestPopup> popup = OpenPopup();
  // Sets the destroying state while the window still exists, the moment at which the system would
  // send the deactivation.
  popup->MarkDestroying();
  SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  TKelpMainThread::ProcessQueue();
  EXPECT_TRUE(popup->Visible());
  EXPECT_EQ(0, popup->Closes);
}

TEST_F(KelpUIFormsOnDisplay, DeactivationWhileThePopupAppearsIsIgnored) {
  TOwned<TTestPopup> popup = MakeOwned<TTestPopup>(FControl);
  // The callback refers to the local popup, which outlives the call that runs it. All three
  // messages would close a popup that is fully shown.
  popup->WhileShowing = [&] {
    SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(popup->Handle(), WM_ACTIVATEAPP, FALSE, 0);
    popup->Perform(CM_CANCELMODE, 0, 0);
  };
  popup->PopupUnderControl({300, 300, 500, 340}, taLeftJustify);
  // Draining the queue proves that the WM_ACTIVATE was dropped and not merely postponed.
  TKelpMainThread::ProcessQueue();
  EXPECT_TRUE(popup->Visible());
  EXPECT_EQ(0, popup->Closes);
}

TEST_F(KelpUIFormsOnDisplay, APressOutsideClosesThePopupAndTheWindowUnderTheCursorHearsOfIt) {
  TOwned<TTestPopup> popup = OpenPopup();
  ASSERT_TRUE(MoveCursorTo({350, 400}));
  // The client point matches the cursor: 350 - 300 = 50 and 400 - 342 = 58.
  SendMessageW(popup->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 58));
  EXPECT_TRUE(popup->Visible()) << "inside";

  // Outside the popup, over a window of ours.
  TOwned<TTopmostWindowOf<TWinControl>> other = MakeOwned<TTopmostWindowOf<TWinControl>>();
  other->SetBounds(700, 300, 100, 100);
  ShowWindow(other->Handle(), SW_SHOWNOACTIVATE);
  ASSERT_TRUE(MoveCursorTo({720, 330}));
  // The message carries the client point 0, 0, which is inside the popup, so the close shows that
  // the real cursor position decides.
  SendMessageW(popup->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_FALSE(popup->Visible());
  MSG move{};
  // The popup passes the press on as a mouse move for the window now under the cursor, in that
  // window's client coordinates. Filtering by handle and message skips everything else in the
  // queue.
  ASSERT_TRUE(PeekMessageW(&move, other->Handle(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  POINT expected{720, 330};
  ScreenToClient(other->Handle(), &expected);
  EXPECT_EQ(MAKELPARAM(expected.x, expected.y), move.lParam);
}

TEST_F(KelpUIFormsOnDisplay, ANonActivatingPopupHoldsTheCaptureAndClosesWhenItGoes) {
  TOwned<TTestPopup> popup = OpenPopup();
  EXPECT_EQ(popup->Handle(), GetCapture());
  EXPECT_NE(popup->Handle(), GetActiveWindow());
  // Taking the capture away makes the system notify the popup, which closes at once, with no queue
  // to drain.
  SetCapture(FOwner->Handle());
  EXPECT_FALSE(popup->Visible());
  EXPECT_EQ(1, popup->Closes);
  ReleaseCapture();
}

// The message names the control that caused it in lParam. The popup ignores itself and its
// children, and closes for a control outside, even the one that owns it.
TEST_F(KelpUIFormsOnDisplay, CancelModeClosesThePopupOnlyFromOutside) {
  TOwned<TTestPopup> popup = OpenPopup();
  TWinControl* inside = Child<TWinControl>(popup.get(), {0, 0, 50, 50});
  // The cast to TControl* comes first because the receiver reads lParam as that type, and a
  // pointer to a derived class need not have the same value.
  popup->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(static_cast<TControl*>(inside)));
  popup->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(static_cast<TControl*>(popup.get())));
  EXPECT_TRUE(popup->Visible());
  popup->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(static_cast<TControl*>(FControl)));
  EXPECT_FALSE(popup->Visible());
}

TEST_F(KelpUIFormsOnDisplay, WheelAndContextMenuAreSwallowedAndEveryKeyIsWanted) {
  TOwned<TTestPopup> popup = OpenPopup();
  for (UINT msg : {UINT{WM_MOUSEWHEEL}, UINT{WM_MOUSEHWHEEL}, UINT{WM_CONTEXTMENU}})
    SendMessageW(popup->Handle(), msg, MAKEWPARAM(0, 120), MAKELPARAM(350, 400));
  popup->Perform(CM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(350, 400));
  for (UINT msg : {UINT{WM_MOUSEWHEEL}, UINT{WM_MOUSEHWHEEL}, UINT{WM_CONTEXTMENU}, UINT{CM_MOUSEWHEEL}}) {
    SCOPED_TRACE(msg);
    EXPECT_FALSE(popup->Saw(msg));
  }
  // The documented dialog codes add up to it: DLGC_WANTCHARS 0x80, DLGC_WANTALLKEYS 4,
  // DLGC_WANTTAB 2 and DLGC_WANTARROWS 1.
  EXPECT_EQ(0x87, SendMessageW(popup->Handle(), WM_GETDLGCODE, 0, 0));
  EXPECT_TRUE(popup->Visible());
}

// The DPI comes from the form and the font from the control that owns the popup, so the two are
// set on different objects. Both are changed before the popup is created.
TEST_F(KelpUIFormsOnDisplay, ThePopupTakesItsOwnersDpiAndFont) {
  FOwner->DoScaleForPPI(144, nullptr);
  FControl->Font()->SetHeight(-30);
  TOwned<TTestPopup> popup = MakeOwned<TTestPopup>(FControl);
  popup->Popup({300, 300, 400, 400});
  EXPECT_EQ(144, popup->CurrentPPI());
  EXPECT_EQ(-30, popup->Font()->Height());
  EXPECT_EQ(FOwner.get(), popup->PopupParent());
}

TEST_F(KelpUIFormsOnDisplay, TheTaskbarButtonChangesOnTheSameWindow) {
  TOwned<TKelpForm> form = MakeOwned<TKelpForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(500, 300, 200, 120);
  ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
  // Kept to compare with later handles: an equal value means the style changed without the window
  // being recreated.
  HWND window = form->Handle();
  auto hasButton = [&] { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0; };
  form->SetShowInTaskBar(stAlways);
  EXPECT_EQ(window, form->Handle());
  EXPECT_TRUE(hasButton());
  form->SetShowInTaskBar(stNever);
  EXPECT_EQ(window, form->Handle());
  EXPECT_FALSE(hasButton());
}

TEST_F(KelpUIFormsOnDisplay, StayOnTopIsPublishedAndMakesTheWindowTopmost) {
  TOwned<TKelpForm> form = MakeOwned<TKelpForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(500, 300, 200, 120);
  ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
  // Goes through the property table by name, which fails unless StayOnTop is published; a direct
  // setter call would not show that.
  kpSetOrdProp(form.get(), kpGetPropInfo(form->ClassType(), L"StayOnTop"), 1);
  EXPECT_TRUE(form->StayOnTop());
  EXPECT_NE(0, GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  for (const wchar_t* name : {L"Padding", L"ShowInTaskBar"})
    EXPECT_NE(nullptr, kpFindPropInfo(form->ClassType(), name)) << name;
}

TEST(KelpUIForms, TheActiveFormFallsBackToTheMainForm) {
  TCustomForm* saved = Application()->MainForm();
  TOwned<TForm> form = MakeOwned<TForm>();
  // The fallback can be observed only while no form is active, so this part is skipped when an
  // earlier test left one. The former main form is restored before the activation below.
  if (TScreen::ActiveForm() == nullptr) {
    Application()->SetMainForm(form.get());
    EXPECT_EQ(form.get(), kpGetActiveForm());
    EXPECT_EQ(nullptr, kpGetActiveFormHandle()) << "no window yet";
    Application()->SetMainForm(saved);
  }
  // The window is created only now, because the check above needs a form without one.
  form->HandleNeeded();
  SendMessageW(form->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(form.get(), kpGetActiveForm());
  EXPECT_EQ(form->Handle(), kpGetActiveFormHandle());
}

}  // namespace
