/*
 * Drives real drags over a host window with hand-made mouse messages and compares the ordered
 * events that the controls raise. The fixture binds the handlers of three controls to one log; a
 * test begins a drag by a press or by BeginDrag, sends moves and a release to whichever window
 * holds the capture, and then reads the log. Capture, cursor and the running drag belong to the
 * thread or the desktop and not to a test, so the fixture parks the cursor before each test and
 * cancels a drag that is still open after it.
 */
#include "Platform.Drag.h"

#include "ControlsTestSupport.h"
#include "Platform.Format.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes down every drag event of the controls it is bound to, with the controls' names.
struct TDragLog {
  // Grows in call order until a test clears it, so a comparison covers what happened since the
  // last clear.
  std::vector<std::wstring> Events;
  TDragObject* HandOver = nullptr;  // what OnStartDrag hands over
  // Compared by address, which shows whether the handlers were given the dragged control or a drag
  // object handed over at the start.
  TObject* LastSource = nullptr;

  // Accepts null, because a drag that ends without a target passes none. An object that is no
  // component has no name and is written with its class name.
  static std::wstring NameOf(TObject* object) {
    if (object == nullptr)
      return L"nobody";
    auto* component = kpDynamicCast<TComponent>(object);
    return component != nullptr ? component->Name() : std::wstring(object->ClassName());
  }
  void Over(TObject* sender, TObject* source, int, int, TDragState state, bool& accept) {
    static const wchar_t* const states[] = {L"enter", L"leave", L"move"};
    LastSource = source;
    // The state is the index into the table, so the three words must stand in the order of the
    // enum's values.
    Events.push_back(NameOf(sender) + L" " + states[state]);
    // One handler serves all three controls: the name decides, so source and refuser turn the drag
    // down.
    accept = NameOf(sender) == L"taker";
  }
  void Drop(TObject* sender, TObject* source, int x, int y) {
    LastSource = source;
    Events.push_back(Format(L"%s drop %d,%d", NameOf(sender), x, y));
  }
  void StartDrag(TObject* sender, TDragObject*& object) {
    Events.push_back(NameOf(sender) + L" start");
    // With HandOver left null the handlers later see the control itself as the source; with an
    // object set they see that object.
    object = HandOver;
  }
  void StartDock(TObject* sender, TDragDockObject*&) { Events.push_back(NameOf(sender) + L" start dock"); }
  void EndDrag(TObject* sender, TObject* target, int x, int y) {
    // The point is added just for an end with a target. Without one the point is a screen point,
    // which would vary with the place of the window.
    Events.push_back(Format(L"%s end on %s", NameOf(sender), NameOf(target)) +
                     (target != nullptr ? Format(L" %d,%d", x, y) : std::wstring()));
  }
  void EndDock(TObject* sender, TObject* target, int, int) {
    Events.push_back(Format(L"%s end dock on %s", NameOf(sender), NameOf(target)));
  }
};

// A drop handler that frees the control taking the drop, and what the end of the drag then says.
struct TFreeOnDrop {
  TObject* EndTarget = nullptr;
  POINT EndPoint{-1, -1};

  // Frees the sender while its own drop event is still running, so the drag has to learn that its
  // target is gone before it raises the end event.
  void Drop(TObject* sender, TObject*, int, int) { kpFree(static_cast<TControl*>(sender)); }
  void EndDrag(TObject*, TObject* target, int x, int y) {
    EndTarget = target;
    EndPoint = POINT{x, y};
  }
};

using THost = TTopmostWindowOf<TCustomControl>;

// A host window at (200, 200) with three children side by side, each 80 x 60: the source, a
// control that refuses drops and one that takes them.
class PlatformDragOnDisplay : public testing::Test {
public:
  TOwned<THost> Host = MakeOwned<THost>();
  // Plain pointers into the host's children. A test that frees one must not use the pointer
  // afterwards.
  TCustomControl* Source = nullptr;
  TCustomControl* Refuser = nullptr;
  TCustomControl* Taker = nullptr;
  TDragLog Log;

  void SetUp() override {
    // The host starts at (200, 200), so at (5, 5) the cursor is over none of its controls.
    MoveCursorTo(POINT{5, 5});
    Host->SetBounds(200, 200, 300, 80);
    Source = Add(L"source", 10);
    Refuser = Add(L"refuser", 110);
    Taker = Add(L"taker", 210);
    // Start and end are bound on the source alone. A drag begun on another control writes its over
    // and drop events but no start or end.
    Source->OnStartDrag = TStartDragEvent::Bind<&TDragLog::StartDrag>(&Log);
    Source->OnStartDock = TStartDockEvent::Bind<&TDragLog::StartDock>(&Log);
    Source->OnEndDrag = TEndDragEvent::Bind<&TDragLog::EndDrag>(&Log);
    Source->OnEndDock = TEndDragEvent::Bind<&TDragLog::EndDock>(&Log);
    Source->SetDragCursor(crHandPoint);
    Host->SetVisible(true);
    PumpPendingMessages();
  }
  // Runs before the fixture's members are destroyed, so a drag left open by a failed assertion
  // ends while the controls and the log it reports to still exist.
  void TearDown() override { TControlDrag::End(false); }

  // The three controls keep gaps of 20 pixels: left 110 gives a control from x = 110 to 190, and
  // the next begins at 210.
  TCustomControl* Add(const wchar_t* name, int left) {
    auto* control = Child<TCustomControl>(Host.get(), RECT{left, 10, left + 80, 70});
    control->SetName(name);
    control->OnDragOver = TDragOverEvent::Bind<&TDragLog::Over>(&Log);
    control->OnDragDrop = TDragDropEvent::Bind<&TDragLog::Drop>(&Log);
    return control;
  }
  // The screen point of (X, Y) in Control.
  static POINT At(TControl* control, int x, int y) { return control->ClientToScreen(POINT{x, y}); }
  // A mouse message as the drag's window receives it while it holds the capture.
  static void SendToDrag(UINT msg, POINT screen) {
    // The receiver is looked up for each message, because the drag's window and not the pressed
    // control has the capture. The assertion leaves this helper only; the calling test goes on.
    HWND capture = GetCapture();
    ASSERT_NE(nullptr, capture);
    POINT local = screen;
    // Mouse messages carry client coordinates of the window that receives them, while the tests
    // work with screen points.
    ScreenToClient(capture, &local);
    // At a release the left button is already up, so its flag is missing from the key state.
    SendMessageW(capture, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(local.x, local.y));
  }
  void PressOnSource() {
    // The real cursor has to stand there as well as the message's point, since an immediate drag
    // asks the control under the cursor at once.
    ASSERT_TRUE(MoveCursorTo(At(Source, 40, 30)));
    SendMessageW(Source->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 30));
  }
};

}  // namespace

TEST_F(PlatformDragOnDisplay, AnAutomaticDragAsksWhatItMeetsAndDropsOnTheControlThatAccepts) {
  Source->SetDragMode(dmAutomatic);
  PressOnSource();
  ASSERT_TRUE(Source->Dragging());
  EXPECT_NE(Source->Handle(), GetCapture()) << "the drag holds the mouse, not the control";
  EXPECT_EQ((std::vector<std::wstring>{L"source start", L"source enter"}), Log.Events)
      << "immediate: the control under the cursor is asked at once";
  EXPECT_EQ(Source, Log.LastSource) << "the drag's own object stands for the control";
  // The source is under the cursor first and refuses its own drag, hence the no-drop cursor.
  EXPECT_EQ(TScreen::Cursors(crNoDrop), GetCursor());

  Log.Events.clear();
  SendToDrag(WM_MOUSEMOVE, At(Refuser, 40, 30));
  SendToDrag(WM_MOUSEMOVE, At(Taker, 20, 30));
  EXPECT_EQ(TScreen::Cursors(crHandPoint), GetCursor()) << "the source's DragCursor where it is taken";
  SendToDrag(WM_MOUSEMOVE, At(Taker, 25, 35));
  SendToDrag(WM_LBUTTONUP, At(Taker, 25, 35));
  // Just one move was sent inside the taker after it was entered. The second one comes from the
  // release, which asks once more at the final point before the drop. The points are in the
  // taker's own coordinates.
  EXPECT_EQ((std::vector<std::wstring>{L"source leave", L"refuser enter", L"refuser leave", L"taker enter",
                                       L"taker move", L"taker move", L"taker drop 25,35",
                                       L"source end on taker 25,35"}),
            Log.Events);
  EXPECT_FALSE(Source->Dragging());
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(PlatformDragOnDisplay, EscapeALostCaptureOrEndDragCancelsAndTheEndNamesNobody) {
  struct TRow {
    const char* Name;
    // A plain function pointer, so the rows use lambdas without captures and get the fixture as an
    // argument.
    void (*Cancel)(PlatformDragOnDisplay& test);
  };
  const TRow rows[] = {
      {"Escape", [](PlatformDragOnDisplay&) {
         MSG message{};
         // The key goes straight to the key stage, addressed to the focused window as a real key
         // press would be.
         message.hwnd = GetFocus();
         message.message = WM_KEYDOWN;
         message.wParam = VK_ESCAPE;
         EXPECT_TRUE(kpIsKeyMessage(message)) << "the key stage takes it";
       }},
      {"the capture going elsewhere", [](PlatformDragOnDisplay& t) { SetCapture(t.Refuser->Handle()); }},
      {"EndDrag without a drop", [](PlatformDragOnDisplay& t) { t.Source->EndDrag(false); }},
      {"a release over a control that refuses", [](PlatformDragOnDisplay& t) {
         SendToDrag(WM_MOUSEMOVE, At(t.Refuser, 40, 30));
         SendToDrag(WM_LBUTTONUP, At(t.Refuser, 40, 30));
       }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The row that moves the capture leaves it on the refuser, and the next drag must not start
    // from there.
    ReleaseCapture();
    Source->BeginDrag(true);
    // Brings the drag over the control that accepts, so the absence of a drop is due to the cancel
    // and not to a refusal.
    SendToDrag(WM_MOUSEMOVE, At(Taker, 40, 30));
    Log.Events.clear();
    row.Cancel(*this);
    EXPECT_FALSE(Source->Dragging());
    ASSERT_FALSE(Log.Events.empty());
    EXPECT_EQ(L"source end on nobody", Log.Events.back());
    for (const std::wstring& event : Log.Events)
      EXPECT_EQ(std::wstring::npos, event.find(L"drop")) << "no drop";
  }
  ReleaseCapture();
}

TEST_F(PlatformDragOnDisplay, ADragFollowsOnlyPastItsThresholdAndAnObjectOfTheControlsOwnIsTheSource) {
  TOwned<TDragObject> object = MakeOwned<TDragObject>();
  // The test owns the object and the drag borrows it, which is why its state can be read after the
  // drag and why it serves a second one.
  Log.HandOver = object.get();
  PressOnSource();  // a manual drag: the press does nothing of itself
  EXPECT_FALSE(Source->Dragging());
  Source->BeginDrag(false, 10);
  ASSERT_TRUE(Source->Dragging());
  const POINT start = At(Source, 40, 30);
  // Nine pixels along each axis stay within a threshold of 10, although the straight distance is
  // about 12.7: the axes are measured separately.
  SendToDrag(WM_MOUSEMOVE, POINT{start.x + 9, start.y - 9});
  EXPECT_EQ((std::vector<std::wstring>{L"source start"}), Log.Events) << "inside the threshold nothing is asked";
  SendToDrag(WM_MOUSEMOVE, At(Taker, 10, 10));
  SendToDrag(WM_LBUTTONUP, At(Taker, 10, 10));
  // There is no enter for the source, because the first move past the threshold is already over
  // the taker.
  EXPECT_EQ((std::vector<std::wstring>{L"source start", L"taker enter", L"taker move", L"taker drop 10,10",
                                       L"source end on taker 10,10"}),
            Log.Events);
  EXPECT_EQ(object.get(), Log.LastSource);
  EXPECT_TRUE(object->Dropped());
  EXPECT_EQ(Taker, object->DragTarget());

  // A release before the threshold is a drag that met nothing.
  Log.Events.clear();
  Source->BeginDrag(false, 10);
  SendToDrag(WM_LBUTTONUP, start);
  EXPECT_EQ((std::vector<std::wstring>{L"source start", L"source end on nobody"}), Log.Events);
  // The first drag left this true, so a new drag with the same object has to reset it.
  EXPECT_FALSE(object->Dropped());
}

TEST_F(PlatformDragOnDisplay, ADockDragAsksNobodyAndEndsWithoutATarget) {
  Source->SetDragKind(dkDock);
  Source->BeginDrag(true);
  SendToDrag(WM_MOUSEMOVE, At(Taker, 40, 30));
  SendToDrag(WM_LBUTTONUP, At(Taker, 40, 30));
  EXPECT_EQ((std::vector<std::wstring>{L"source start dock", L"source end dock on nobody"}), Log.Events)
      << "no control is a dock site";
  // The release was over the taker, yet neither the place nor the parent of the source may change.
  const RECT bounds = Source->BoundsRect();
  EXPECT_EQ(10, bounds.left) << "the control stays where it is";
  EXPECT_EQ(Host.get(), Source->Parent());
}

TEST_F(PlatformDragOnDisplay, FreeingTheDraggedControlEndsItsDragQuietlyAndAFreedTargetIsForgotten) {
  Source->BeginDrag(true);
  SendToDrag(WM_MOUSEMOVE, At(Taker, 40, 30));
  kpFree(Taker);
  // The drag last stood over the freed taker. This move would tell that control of the leave if
  // the drag had kept its pointer.
  SendToDrag(WM_MOUSEMOVE, At(Refuser, 40, 30));
  Log.Events.clear();
  // Cleared just before, the log must stay empty: a control being destroyed gets no end event.
  kpFree(Source);
  EXPECT_TRUE(Log.Events.empty());
  EXPECT_EQ(nullptr, TControlDrag::Control());
  EXPECT_EQ(nullptr, GetCapture());
  Refuser->BeginDrag(true);
  EXPECT_TRUE(Refuser->Dragging()) << "the next drag can start";
  Refuser->EndDrag(false);
}

TEST_F(PlatformDragOnDisplay, ATargetFreedByItsOwnDropLeavesTheEndWithoutATargetAtTheScreenPoint) {
  TFreeOnDrop handler;
  // Starts as something other than null, so the null expected below proves that the end event ran.
  handler.EndTarget = Host.get();
  Taker->OnDragDrop = TDragDropEvent::Bind<&TFreeOnDrop::Drop>(&handler);
  Source->OnEndDrag = TEndDragEvent::Bind<&TFreeOnDrop::EndDrag>(&handler);
  Source->BeginDrag(true);
  // Worked out before the release, since the taker no longer exists afterwards.
  const POINT drop = At(Taker, 25, 35);
  SendToDrag(WM_MOUSEMOVE, drop);
  SendToDrag(WM_LBUTTONUP, drop);
  EXPECT_EQ(nullptr, handler.EndTarget);
  EXPECT_EQ(drop.x, handler.EndPoint.x) << "without a target the end has the screen point";
  EXPECT_EQ(drop.y, handler.EndPoint.y);
  EXPECT_FALSE(Source->Dragging());
}
