/*
 * Drives a control with raw messages through Perform and compares the order in which its host and
 * its elements heard them. Both elements write into the host's own log, so one vector shows the
 * whole sequence. Other tests record scaling, loading and painting by overriding the virtual
 * methods that the control calls at those moments. The last group shows real windows and works
 * with the real cursor and mouse capture, so its fixture parks the cursor before and after each
 * test.
 */
#include "Kelp.UI.Controls.Custom.h"

#include "Platform.Forms.h"
#include "Platform.Input.h"
#include "Platform.Screen.h"
#include "Platform.TypInfo.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// An element that notes what reaches it in its host's log.
class TNotingElement : public TKelpControlSubClass {
public:
  // The log is held by reference: the entries of both elements and of the host interleave in one
  // vector, in the order of the calls.
  TNotingElement(IKelpControl* host, std::vector<std::string>& log, std::string name)
      : TKelpControlSubClass(host), FLog(log), FName(std::move(name)) {}
  void KeyDown(WORD&, TShiftState) override { Note("key down"); }
  void KeyUp(WORD&, TShiftState) override { Note("key up"); }
  void KeyChar(wchar_t&) override { Note("char"); }
  void MouseDown(TMouseButton, TShiftState, POINT point) override { Note("down " + Point(point)); }
  void MouseMove(TShiftState, POINT point) override { Note("move " + Point(point)); }
  void MouseUp(TMouseButton, TShiftState, POINT point) override { Note("up " + Point(point)); }
  // Two messages are noted and the others are dropped without a call to the base, so a log holds
  // no entries that a test did not ask about.
  void Dispatch(TMessage& message) override {
    if (message.Msg == CM_CANCELMODE)
      Note("cancel mode");
    else if (message.Msg == CM_ENABLEDCHANGED)
      Note("enabled changed");
  }

private:
  std::vector<std::string>& FLog;
  std::string FName;
  static std::string Point(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  void Note(const std::string& what) { FLog.push_back(FName + " " + what); }
};

// A host with two elements that notes its own handling; the mouse is inside it when MouseAt says
// so (the real cursor decides only on the display).
class THost : public TKelpCustomControl {
  PLATFORM_CLASS(THost, TKelpCustomControl)
public:
  explicit THost(TComponent* owner = nullptr) : TKelpCustomControl(owner) {}
  // The elements are registered once the base has finished its own construction. First goes in
  // before Second, and that order is the one in which the expected logs list them.
  void AfterConstruction() override {
    inherited::AfterConstruction();
    RegisterSubClass(First, New<TNotingElement>(this, Log, "first"));
    RegisterSubClass(Second, New<TNotingElement>(this, Log, "second"));
  }
  std::vector<std::string> Log;
  TNotingElement* First = nullptr;
  TNotingElement* Second = nullptr;
  // The default, Fake, means inside, so a test that leaves it alone lets the elements hear the
  // mouse.
  enum { Fake, FakeOutside, Real } MouseAt = Fake;

  bool STDMETHODCALLTYPE IsMouseAtControl() override {
    return MouseAt == Real ? inherited::IsMouseAtControl() : MouseAt == Fake;
  }

protected:
  // The elements hear a key inside the inherited call, so noting before it puts the host's entry
  // ahead of theirs.
  void KeyDown(WORD& key, TShiftState shift) override {
    Log.push_back("host key down");
    inherited::KeyDown(key, shift);
  }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    Log.push_back("host down");
    inherited::MouseDown(button, shift, x, y);
  }
  // Noted after the inherited call, the reverse of MouseDown. A press therefore logs host, first,
  // second and a release logs first, second, host.
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override {
    inherited::MouseUp(button, shift, x, y);
    Log.push_back("host up");
  }
  // Only the cancel is noted for the host. It is noted before the inherited call, which is where
  // the elements get the message.
  void Dispatch(TMessage& message) override {
    if (message.Msg == CM_CANCELMODE)
      Log.push_back("host cancel mode");
    inherited::Dispatch(message);
  }
};

// The key events go to the host first: its KeyDown override notes before it passes on.
TEST(KelpUIControlsCustom, KeysReachTheHostFirstAndTheMouseOnlyWhileInside) {
  TOwned<THost> host = MakeOwned<THost>();
  host->SetBounds(0, 0, 100, 50);
  host->Perform(WM_KEYDOWN, 'A', 0);
  host->Perform(WM_CHAR, 'a', 0);
  host->Perform(WM_KEYUP, 'A', 0);
  // Seven entries for three messages: the host overrides only KeyDown, so the char and the key up
  // show just the two elements.
  EXPECT_EQ((std::vector<std::string>{"host key down", "first key down", "second key down", "first char",
                                      "second char", "first key up", "second key up"}),
            host->Log);

  host->Log.clear();
  host->MouseAt = THost::FakeOutside;
  host->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  host->Perform(WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10));
  host->Perform(WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
  // The host's own handlers still run when the mouse is outside; only the elements are held back.
  // The move leaves no entry because the host does not note moves.
  EXPECT_EQ((std::vector<std::string>{"host down", "host up"}), host->Log) << "outside: no element hears it";
  EXPECT_FALSE(host->MouseInControl());

  host->Log.clear();
  host->MouseAt = THost::Fake;
  // MAKELPARAM puts x in the low word and y in the high one. The unequal values 10 and 11 would
  // show the two swapped, and the 12,13 of the press tells it from the move.
  host->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(10, 11));
  // The elements get the press and release below only while the mouse counts as inside, so the
  // test stops here if the move did not set that.
  ASSERT_TRUE(host->MouseInControl());
  host->Perform(WM_RBUTTONDOWN, 0, MAKELPARAM(12, 13));
  host->Perform(WM_RBUTTONUP, 0, MAKELPARAM(12, 13));
  EXPECT_EQ((std::vector<std::string>{"first move 10,11", "second move 10,11", "host down", "first down 12,13",
                                      "second down 12,13", "first up 12,13", "second up 12,13", "host up"}),
            host->Log);

  host->Log.clear();
  // Leaving is told to the elements as a move to -1,-1, a point outside the control. The first
  // call also clears MouseInControl, so the second finds nothing to leave and adds no entries.
  host->MouseLeave();
  host->MouseLeave();
  EXPECT_EQ((std::vector<std::string>{"first move -1,-1", "second move -1,-1"}), host->Log) << "one leave only";
  EXPECT_FALSE(host->MouseInControl());
}

TEST(KelpUIControlsCustom, EnablingAndCancellingReachEveryElement) {
  TOwned<THost> host = MakeOwned<THost>();
  // Disabling logs only the two elements, since the host's Dispatch notes nothing but the cancel.
  host->SetEnabled(false);
  host->Perform(CM_CANCELMODE);
  EXPECT_EQ((std::vector<std::string>{"first enabled changed", "second enabled changed", "host cancel mode",
                                      "first cancel mode", "second cancel mode"}),
            host->Log);
}

// Each row: the horizontal delta, the event that must fire.
TEST(KelpUIControlsCustom, ATiltIsAShiftedTurnTheOtherWay) {
  struct TRow {
    short Delta;
    bool Down;
  };
  // A positive delta has to arrive as a wheel down and a negative one as a wheel up. For the
  // upright wheel a positive delta means up, so the sign is turned round on the way.
  for (const TRow& row : {TRow{120, true}, TRow{-120, false}}) {
    SCOPED_TRACE(row.Delta);
    // A new control and a new recorder for each row keep the events of one row out of the next.
    TOwned<TKelpCustomControl> control = MakeOwned<TKelpCustomControl>();
    struct TSeen {
      std::vector<std::string> Events;
      void Down(TObject*, TShiftState shift, POINT, bool& handled) {
        Events.push_back(shift & ssShift ? "down with shift" : "down");
        // Marking the event as handled is what the expected result of 1 below rests on.
        handled = true;
      }
      void Up(TObject*, TShiftState shift, POINT, bool& handled) {
        Events.push_back(shift & ssShift ? "up with shift" : "up");
        handled = true;
      }
    } seen;
    control->OnMouseWheelDown = TMouseWheelUpDownEvent::Bind<&TSeen::Down>(&seen);
    control->OnMouseWheelUp = TMouseWheelUpDownEvent::Bind<&TSeen::Up>(&seen);
    // The delta travels as the high word: -120 becomes 0xFF88 and has to be read back as a signed
    // value. The low word, which carries the key flags, is 0, so the shift that the handler sees
    // is added by the control and does not come from the message.
    const WPARAM wheel = MAKEWPARAM(0, static_cast<WORD>(row.Delta));
    const LRESULT result = control->Perform(WM_MOUSEHWHEEL, wheel, MAKELPARAM(5, 5));
    // Comparing the whole vector also proves that the opposite event did not fire and that this
    // one fired once.
    EXPECT_EQ(std::vector<std::string>{row.Down ? "down with shift" : "up with shift"}, seen.Events);
    EXPECT_EQ(1, result);
  }
}

// A library control that notes every FullRefresh that did its work and the DPI it saw then.
class TScaledPanel : public TKelpCustomControl {
  PLATFORM_CLASS(TScaledPanel, TKelpCustomControl)
public:
  explicit TScaledPanel(TComponent* owner = nullptr) : TKelpCustomControl(owner) {}
  // Holds the DPI of the refreshes that were let through; Attempts below counts the held ones too.
  // The difference between the two shows how many were put off.
  std::vector<int> RefreshedAt;
  int Attempts = 0;
  void FullRefresh() override {
    ++Attempts;
    // A scale change count above zero means that a scale is still running on this control. The
    // test is made before the inherited call, so it sees the state in which the refresh was asked
    // for. Refreshes during destruction are left out.
    if (ScaleChangeCount() == 0 && !IsDestroying())
      RefreshedAt.push_back(CurrentPPI());
    inherited::FullRefresh();
  }
  // As a style told of the new DPI would: it asks for a refresh in the middle of the scale.
  void SetTargetDPI(int value) override {
    inherited::SetTargetDPI(value);
    // The count is still above zero here, so this call raises Attempts and leaves RefreshedAt
    // alone.
    FullRefresh();
  }
};

TEST(KelpUIControlsCustom, NestedScalingRefreshesEachControlOnceAtTheEnd) {
  TOwned<TScaledPanel> outer = MakeOwned<TScaledPanel>();
  // The outer panel owns both others, but the parents form a chain from outer to middle to inner.
  // The scale travels down that chain, two levels deep.
  TScaledPanel* middle = New<TScaledPanel>(outer.get());
  middle->SetParent(outer.get());
  TScaledPanel* inner = New<TScaledPanel>(outer.get());
  inner->SetParent(middle);
  for (TScaledPanel* panel : {outer.get(), middle, inner}) {
    // Construction and the setting of parents may have refreshed already; from here on the
    // counters hold only what the scale causes.
    panel->RefreshedAt.clear();
    panel->Attempts = 0;
  }
  // Only the outer panel gets AutoSize. The checks at the end show that the scale hands each of
  // the two panels back its own value, true for outer and false for middle.
  outer->SetAutoSize(true);
  outer->ScaleForPPI(144);
  for (TScaledPanel* panel : {outer.get(), middle, inner}) {
    SCOPED_TRACE(panel == inner ? "inner" : panel == middle ? "middle" : "outer");
    EXPECT_EQ(std::vector<int>{144}, panel->RefreshedAt) << "once, at the new DPI";
    // Two attempts: the one from SetTargetDPI in the middle of the scale, and the one that the
    // control makes itself when the scale is over.
    EXPECT_EQ(2, panel->Attempts) << "the one asked during the scale was held";
    // A count that did not return to zero would hold back the refreshes that come later.
    EXPECT_EQ(0, panel->ScaleChangeCount());
  }
  EXPECT_TRUE(outer->AutoSize());
  EXPECT_FALSE(middle->AutoSize());
}

TEST(KelpUIControlsCustom, ClientRectBeforeAWindowAndThePaddingAtTheDpi) {
  struct TFramed : TKelpCustomControl {
    // Four different numbers, so that a side mixed up with another changes the result.
    RECT GetContentOffset() override { return RECT{1, 2, 3, 4}; }
  };
  TOwned<TFramed> control = MakeOwned<TFramed>();
  EXPECT_FALSE(control->HandleAllocated());
  // Without a window the client rectangle has to come from the control's own size, here the
  // default 200 x 150.
  EXPECT_EQ((std::array<LONG, 4>{0, 0, 200, 150}), Edges(control->ClientRect()));
  control->ScaleForPPI(144);
  // Set in units of 96 DPI: at 144 the 10 counts as 15 pixels.
  control->Padding()->SetAll(10);
  RECT rect = control->ClientRect();
  control->AdjustClientRect(rect);
  // Padding and content offset add up on each side: 15 + 1 = 16 left, 15 + 2 = 17 top, 15 + 3 = 18
  // off the right and 15 + 4 = 19 off the bottom. The control itself has grown from 200 x 150 to
  // 300 x 225. The content offset is taken as it is, without scaling.
  EXPECT_EQ((std::array<LONG, 4>{16, 17, 300 - 18, 225 - 19}), Edges(rect));
}

TEST(KelpUIControlsCustom, LoadingEndsInDoLoadedThenOneRecalculation) {
  struct TLoading : TKelpCustomControl {
    std::vector<std::string> Steps;
    void DoLoaded() override { Steps.push_back("loaded"); }
    void DoRecalculate() override { Steps.push_back("recalculate"); }
  };
  TOwned<TLoading> control = MakeOwned<TLoading>();
  control->BeginLoading();
  // Drops the steps noted before loading began, so that only those of the loading phase are
  // compared.
  control->Steps.clear();
  // Asked for while loading, so it must leave no step of its own. The single recalculation in the
  // expected list comes from EndLoading, after DoLoaded.
  control->Recalculate();
  control->EndLoading();
  EXPECT_EQ((std::vector<std::string>{"loaded", "recalculate"}), control->Steps) << "nothing while loading";
}

TEST(KelpUIControlsCustom, DialogCharsLocalizingAndTransparency) {
  struct TAnswering : TKelpCustomControl {
    using TKelpCustomControl::Localize;
    std::vector<std::wstring> Localized;
    bool DialogChar(TMessage& message) override { return message.WParam == 'X'; }
    // Overriding this overload would hide the base's other Localize, hence the using declaration
    // above. The call through the interface passes only a section and arrives here with the
    // control's name added.
    void Localize(const std::wstring& section, const std::wstring& name) override {
      Localized.push_back(section + L"/" + name);
    }
  };
  TOwned<TAnswering> control = MakeOwned<TAnswering>();
  // The answer of DialogChar becomes the message result: 1 for a character that was taken, 0 for
  // one that was not.
  EXPECT_EQ(1, control->Perform(CM_DIALOGCHAR, 'X', 0));
  EXPECT_EQ(0, control->Perform(CM_DIALOGCHAR, 'Y', 0));

  // The name has to be set first, because it forms the second half of the key that is looked up.
  control->SetName(L"MuteBox");
  kpSupports<IKelpLocalizableComponent>(static_cast<TObject*>(control.get()))->Localize(L"Options");
  EXPECT_EQ(std::vector<std::wstring>{L"Options/MuteBox"}, control->Localized);

  // Opaque is the starting state. Transparent clears the flag and must set it again when it is
  // switched off, or the control would stay marked as see-through.
  EXPECT_TRUE(control->ControlStyle() & csOpaque);
  control->SetTransparent(true);
  EXPECT_FALSE(control->ControlStyle() & csOpaque);
  control->SetTransparent(false);
  EXPECT_TRUE(control->ControlStyle() & csOpaque);
}

// ---- Painting

// A parent that paints red on its left half and blue on its right, and counts its paints.
class TSplitParent : public TCustomControl {
  PLATFORM_CLASS(TSplitParent, TCustomControl)
public:
  // Starts hidden, so that the test can place the parent and its child before anything appears on
  // the screen.
  explicit TSplitParent(TComponent* owner = nullptr) : TCustomControl(owner) { SetVisible(false); }
  int CopyPaints = 0;

protected:
  void Paint() override {
    // The paint copy state marks a paint done for a child that wants its background. Ordinary
    // paints of the window are not counted, so they cannot disturb the expected number.
    if (ControlState() & csPaintCopy)
      ++CopyPaints;
    Canvas()->Brush()->SetColor(clRed);
    // The halves meet at Width() / 2, which is column 50 for the 100-pixel parent of the test.
    RECT left{0, 0, Width() / 2, Height()};
    Canvas()->FillRect(left);
    Canvas()->Brush()->SetColor(clBlue);
    RECT right{Width() / 2, 0, Width(), Height()};
    Canvas()->FillRect(right);
  }
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    // The tool window style keeps the test window off the taskbar.
    params.ExStyle |= WS_EX_TOOLWINDOW;
  }
  bool IsWindowRoot() const override { return true; }
};

TEST(KelpUIControlsCustom, ATransparentControlShowsItsParentAndAnOpaqueOneItsColour) {
  TOwned<TSplitParent> parent = MakeOwned<TSplitParent>();
  parent->SetBoundsRect(Bounds(1000, 700, 100, 40));
  TKelpCustomControl* child = New<TKelpCustomControl>(parent.get());
  child->SetParent(parent.get());
  // The child covers the parent's columns 30 to 69 and so straddles the colour change at 50, which
  // falls on its own column 20.
  child->SetBoundsRect(Bounds(30, 10, 40, 20));
  child->SetColor(clYellow);
  parent->SetVisible(true);
  for (bool transparent : {true, false}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    child->SetTransparent(transparent);
    child->SetDoubleBuffered(true);  // a DC in the message takes the direct road all the same
    parent->CopyPaints = 0;
    // The bitmap has the child's exact size, so its pixel coordinates are the child's client
    // coordinates.
    TTestDib dib(40, 20);
    // With a DC in wParam the control paints into the bitmap at once, and the pixels can be read
    // as soon as the call returns.
    child->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dib.DC()), 0);
    if (transparent)
      WriteSamplePicture(dib, L"KelpUIControlsCustom.Transparent.png");
    // A transparent child asks its parent for one paint copy; an opaque one asks for none.
    EXPECT_EQ(transparent ? 1 : 0, parent->CopyPaints);
    // The parent has to be drawn shifted by the child's position (30, 10). Without the shift the
    // child's column 35 would show the parent's column 35, which is red, and the check for blue
    // below would fail.
    EXPECT_EQ(DibColor(transparent ? clRed : clYellow), dib.Pixel(5, 5));    // parent (35, 15)
    EXPECT_EQ(DibColor(transparent ? clBlue : clYellow), dib.Pixel(35, 15)); // parent (65, 25)
  }
}

// ---- On the display: the real cursor and the mouse capture

class KelpUIControlsCustomOnDisplay : public testing::Test {
protected:
  // The corner point (5, 5) is away from the windows of these tests, which lie 1000 pixels to the
  // right. A test that needs the cursor elsewhere has to move it itself.
  void SetUp() override { TMouse::SetCursorPos(POINT{5, 5}); }
  void TearDown() override { TMouse::SetCursorPos(POINT{5, 5}); }
};

class TTopHost : public TTopmostWindowOf<THost> {
  PLATFORM_CLASS(TTopHost, TTopmostWindowOf<THost>)
public:
  using inherited::inherited;
};

TEST_F(KelpUIControlsCustomOnDisplay, WithTheCursorElsewhereNoElementHearsTheMouse) {
  TOwned<TTopHost> host = MakeOwned<TTopHost>();
  // Real hands the question back to the base class, so the cursor's true place decides.
  host->MouseAt = THost::Real;
  host->SetBoundsRect(Bounds(1000, 400, 100, 60));
  host->SetVisible(true);
  // Lets the messages raised by showing the window run their course before the test sends its own.
  PumpPendingMessages();
  // The message claims (20, 20), inside the window, while the cursor is at (5, 5) on the screen.
  // The elements stay silent, so the cursor decides and not the coordinates in the message.
  host->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  host->Perform(WM_RBUTTONDOWN, 0, MAKELPARAM(20, 20));
  host->Perform(WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ((std::vector<std::string>{"host down", "host up"}), host->Log);

  host->Log.clear();
  // The queue is not pumped after the cursor has moved, so the log holds just the one move sent
  // below.
  TMouse::SetCursorPos(host->ClientToScreen(POINT{20, 20}));
  host->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  EXPECT_TRUE(host->MouseInControl());
  EXPECT_EQ((std::vector<std::string>{"first move 20,20", "second move 20,20"}), host->Log);
}

TEST_F(KelpUIControlsCustomOnDisplay, AnotherWindowTakingTheCaptureCancelsTheModeAndAReleaseDoesNot) {
  TOwned<TTopHost> host = MakeOwned<TTopHost>();
  // With the mouse outside, the elements do not hear the presses and the log holds only the host's
  // entries and the cancels.
  host->MouseAt = THost::FakeOutside;
  host->SetBoundsRect(Bounds(1000, 400, 100, 60));
  host->SetVisible(true);
  TOwned<TTopHost> other = MakeOwned<TTopHost>();
  other->SetBoundsRect(Bounds(1000, 500, 50, 30));
  other->SetVisible(true);
  PumpPendingMessages();

  // A left press takes the mouse capture, which both halves of this test need.
  host->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  ASSERT_EQ(host->Handle(), GetCapture());
  host->Log.clear();
  host->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(nullptr, GetCapture());
  EXPECT_EQ(std::vector<std::string>{"host up"}, host->Log) << "a normal release cancels nothing";

  // The release above gave up the capture, so a second press has to take it again.
  host->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  ASSERT_EQ(host->Handle(), GetCapture());
  host->Log.clear();
  // Windows tells the window that loses the capture before SetCapture returns, so the log is
  // complete on the next line. The elements hear the cancel although the mouse counts as outside:
  // a cancel does not depend on where the mouse is.
  SetCapture(other->Handle());
  EXPECT_EQ((std::vector<std::string>{"host cancel mode", "first cancel mode", "second cancel mode"}), host->Log);
  // Gives up the capture that the test took for the other window.
  ReleaseCapture();
}

TEST_F(KelpUIControlsCustomOnDisplay, ItsPublishedDragModeMakesAPressStartADragInsteadOfAClick) {
  TOwned<TTopHost> host = MakeOwned<TTopHost>();
  host->SetBoundsRect(Bounds(1000, 400, 100, 60));
  // The properties are found by name in the class's type data, as a form loader would find them,
  // so the test depends on their being published.
  const TPropInfo& mode = kpGetPropInfo(host->ClassType(), L"DragMode");
  const TPropInfo& kind = kpGetPropInfo(host->ClassType(), L"DragKind");
  const TPropInfo& cursor = kpGetPropInfo(host->ClassType(), L"DragCursor");
  EXPECT_EQ(L"dmManual", kpGetEnumName(mode, kpGetOrdProp(host.get(), mode)));
  EXPECT_EQ(L"dkDrag", kpGetEnumName(kind, kpGetOrdProp(host.get(), kind)));
  EXPECT_EQ(crDrag, kpGetOrdProp(host.get(), cursor));
  // Written through the type data and read back through the plain getters below, which shows that
  // both lead to the same state.
  kpSetOrdProp(host.get(), mode, kpGetEnumValue(mode, L"dmAutomatic"));
  kpSetOrdProp(host.get(), cursor, crHandPoint);
  EXPECT_EQ(dmAutomatic, host->DragMode());
  EXPECT_EQ(crHandPoint, host->DragCursor());
  struct TEnds {
    std::vector<TObject*> Targets;
    void End(TObject*, TObject* target, int, int) { Targets.push_back(target); }
  } ends;
  host->OnEndDrag = TEndDragEvent::Bind<&TEnds::End>(&ends);
  host->SetVisible(true);
  PumpPendingMessages();

  TMouse::SetCursorPos(host->ClientToScreen(POINT{20, 20}));
  // The automatic drag mode turns this press into the start of a drag before Perform returns.
  host->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  EXPECT_TRUE(host->Dragging());
  // MouseAt is still Fake here, so the elements would have heard a press that was passed on; the
  // empty log shows that it was not.
  EXPECT_EQ(std::vector<std::string>{}, host->Log) << "neither the host nor an element hears the press";
  // False ends the drag without a drop. OnEndDrag still fires, once and with a null target, and
  // the capture is given back.
  host->EndDrag(false);
  EXPECT_FALSE(host->Dragging());
  EXPECT_EQ(std::vector<TObject*>{nullptr}, ends.Targets) << "a cancelled drag ends on nobody";
  EXPECT_EQ(nullptr, GetCapture());
}

}  // namespace
