/*
 * Checks a compound control host together with the engine it creates, using an engine that logs
 * what reaches it and a view of two coloured squares. The first tests run without a window: they
 * call the host directly or send it messages through Perform, then read the engine's logs, its
 * bounds and the reported hint. The later ones put the host on a shown form, where real mouse
 * input and painting take the same path down to the squares. The logs keep growing for the life of
 * their object, so a test either clears them or compares the full history.
 */
#include "Kelp.UI.Controls.CompoundControl.h"

#include "Kelp/ui/DragDropTestSupport.h"
#include "Platform.Format.h"
#include "Platform.Forms.h"
#include "Platform.HintWindow.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A coloured square that notes its presses and releases; During runs inside its press.
class TPressableSquare : public TKelpCompoundControlCustomViewInfo, public IKelpPressableObject {
public:
  TPressableSquare(TKelpCompoundControlSubClass* subClass, TColor color)
      : TKelpCompoundControlCustomViewInfo(subClass), FColor(color) {}

  std::vector<std::string> Calls;
  // Empty unless a test sets it. It runs synchronously within MouseDown, which lets a test act on
  // the host while the mouse action is still in progress.
  std::function<void()> During;

  // The pressable interface is added on top of those the base class answers for, so unmatched ids
  // must still go to the base.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpPressableObject>(this, iid, obj) ? S_OK
                                                                 : TKelpCompoundControlCustomViewInfo::QueryInterface(iid, obj);
  }
  // Neither this nor Release keeps a count, so holding an interface pointer does not keep the
  // square alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  void STDMETHODCALLTYPE MouseDown(TMouseButton, TShiftState, TKelpHitTestInfo* hitTest) override {
    // Logged before During runs, so the press is on record whatever the callback does.
    Calls.push_back("down at " + std::to_string(hitTest->HitPoint.x) + "," + std::to_string(hitTest->HitPoint.y));
    if (During)
      During();
  }
  void STDMETHODCALLTYPE MouseUp(TMouseButton, TShiftState, TKelpHitTestInfo*) override { Calls.push_back("up"); }
  // Only the red square has a hint.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override {
    TKelpCompoundControlCustomViewInfo::DoCalculateHitTest(hitTest);
    // The colour doubles as the square's identity here. CalcHint guards the hint fields, so a hit
    // test made without it leaves them alone.
    if (hitTest->CalcHint && FColor == clRed) {
      hitTest->HintData.Text = L"red square";
      hitTest->HintData.Area = Bounds();
      // The corner 5,6 differs from the red area's own corner at 0,0, so the hint test can tell
      // which rectangle the hint position was taken from.
      hitTest->HintData.TextRect = RECT{5, 6, 50, 20};
    }
  }
  void DoDraw(TCanvas* canvas) override {
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(FColor);
    canvas->FillRect(Bounds());
  }

private:
  TColor FColor;
};

// The root: a red square in the top-left quarter and a blue one in the bottom-right quarter of
// the engine's bounds, made anew with every structure change.
class TQuartersViewInfo : public TKelpCompoundControlContainerViewInfo {
public:
  using TKelpCompoundControlContainerViewInfo::TKelpCompoundControlContainerViewInfo;
  // Relies on RecreateSubCells adding red first, and on a structure change having already run.
  // Fetch the pointer again after a further structure change, since the squares are replaced then.
  TPressableSquare* Red() const { return static_cast<TPressableSquare*>(Children(0)); }

  void RecreateSubCells() override {
    TKelpCompoundControlContainerViewInfo::RecreateSubCells();
    ChildList()->Add(New<TPressableSquare>(SubClass(), clRed));
    ChildList()->Add(New<TPressableSquare>(SubClass(), clBlue));
  }
  void CalculateSubCells(TKelpCompoundControlChanges) override {
    if (ChildCount() == 0)  // a layout before the first structure change
      return;
    const RECT& r = Bounds();
    // Averages the edges rather than halving the size, so it also holds for bounds that don't
    // start at zero. For 320 by 240 the middle is 160,120: red gets 0,0 to 160,120 and blue
    // 160,120 to 320,240, leaving the other two quarters empty.
    const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    Children(0)->Calculate(RECT{r.left, r.top, midX, midY}, 0);
    Children(1)->Calculate(RECT{midX, midY, r.right, r.bottom}, 0);
  }
};

// The scroll, wheel and localize overrides replace the base behaviour with a log entry, while
// ProcessChanges also calls the base so that the layout really happens.
class TCompoundTestEngine : public TKelpCompoundControlSubClass {
public:
  using TKelpCompoundControlSubClass::TKelpCompoundControlSubClass;
  std::vector<std::string> Calls;
  std::vector<TKelpCompoundControlChanges> Processed;

  TQuartersViewInfo* Root() const { return static_cast<TQuartersViewInfo*>(ViewInfo()); }
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override { return New<TQuartersViewInfo>(this); }
  void ProcessChanges(TKelpCompoundControlChanges changes) override {
    // Recorded before the base call, so a nested change would be listed after the one that caused
    // it.
    Processed.push_back(changes);
    TKelpCompoundControlSubClass::ProcessChanges(changes);
  }
  void ScrollVertically(int code) override { Calls.push_back("vertical " + std::to_string(code)); }
  void ScrollHorizontally(int code) override { Calls.push_back("horizontal " + std::to_string(code)); }
  bool WantSpecialKey(WORD key, TShiftState) override { return key == VK_DOWN; }
  void ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState) override {
    Calls.push_back(direction == mwdUp ? "wheel up" : "wheel down");
  }
  void Localize(const std::wstring& section) override { Calls.push_back("localize " + kpWideToUtf8(section)); }
};

class TTestControl : public TKelpCompoundControl {
public:
  using TKelpCompoundControl::TKelpCompoundControl;
  using TKelpCompoundControl::MouseWheel;
  // The unchecked cast holds because CreateSubClass below makes this engine type.
  TCompoundTestEngine* Engine() const { return static_cast<TCompoundTestEngine*>(SubClass()); }

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override { return New<TCompoundTestEngine>(this); }
};

struct TWheelTaker {
  bool Take = false;
  // Writes the flag in both cases. Leaving it false lets the wheel go on to the engine.
  void Wheel(TObject*, TShiftState, POINT, bool& handled) { handled = Take; }
};

struct TCalculatedCounter {
  int Count = 0;
  void Calculated(TObject*) { ++Count; }
};

}  // namespace

TEST(KelpUIControlsCompoundControl, TheHostGivesItsEngineItsClientRectangleAndItsMessages) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  TCompoundTestEngine* engine = control->Engine();
  EXPECT_EQ(320, control->Width());
  EXPECT_EQ(240, control->Height());
  EXPECT_TRUE(control->DoubleBuffered());
  EXPECT_EQ(320, engine->Bounds().right);
  EXPECT_EQ(240, engine->Bounds().bottom);
  // Half of 320, which shows that the squares exist and are laid out as soon as the control is
  // constructed.
  EXPECT_EQ(160, engine->Root()->Red()->Bounds().right);
  EXPECT_EQ(control.get(), engine->Owner());

  engine->Processed.clear();
  control->SetBounds(0, 0, 400, 300);
  EXPECT_EQ(400, engine->Bounds().right);
  EXPECT_EQ(200, engine->Root()->Red()->Bounds().right);

  EXPECT_EQ(1, control->Perform(WM_VSCROLL, SB_LINEDOWN, 0));
  // The low word carries the scroll code and the high word the position 7. The expected log entry
  // holds the code alone.
  EXPECT_EQ(1, control->Perform(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 7), 0));
  EXPECT_EQ((std::vector<std::string>{"vertical " + std::to_string(SB_LINEDOWN),
                                      "horizontal " + std::to_string(SB_THUMBTRACK)}),
            engine->Calls);
  EXPECT_EQ(1, control->Perform(CM_WANTSPECIALKEY, VK_DOWN, 0));
  EXPECT_EQ(0, control->Perform(CM_WANTSPECIALKEY, VK_UP, 0));

  control->SetEnabled(false);
  EXPECT_FALSE(engine->Enabled());
  control->SetEnabled(true);
  EXPECT_TRUE(engine->Enabled());

  // Without a window points stay as they are and nothing has the focus.
  EXPECT_EQ(33, control->ClientToScreen(POINT{33, 44}).x);
  EXPECT_EQ(44, control->ScreenToClient(POINT{33, 44}).y);
  EXPECT_FALSE(control->Focused());
}

TEST(KelpUIControlsCompoundControl, RefreshesAndDpiChangesAreProcessedOnceInsideTheEnginesLock) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  TCompoundTestEngine* engine = control->Engine();
  engine->Processed.clear();
  control->Perform(CM_FONTCHANGED);
  // Comparing the whole vector demands exactly one pass. The scaling step below is looser: it
  // checks the last entry and allows earlier ones.
  EXPECT_EQ(std::vector<TKelpCompoundControlChanges>{15}, engine->Processed);

  engine->Processed.clear();
  control->ScaleForPPI(144);
  EXPECT_EQ(144, engine->GetCurrentDpi());
  ASSERT_FALSE(engine->Processed.empty());
  EXPECT_EQ(15u, engine->Processed.back());
  // A lock left behind by the scaling would hold back later updates.
  EXPECT_FALSE(engine->IsUpdateLocked());

  control->Localize(L"Setup", L"Tree");
  EXPECT_EQ("localize " + kpWideToUtf8(LangSubSection(L"Setup", L"Tree")), engine->Calls.back());
}

TEST(KelpUIControlsCompoundControl, OnCalculatedWaitsForTheEndOfALoad) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  TCalculatedCounter counter;
  // Bound after construction, so the initial layout is not counted.
  control->OnCalculated() = TNotifyEvent::Bind<&TCalculatedCounter::Calculated>(&counter);
  control->BeginLoading();
  control->SubClass()->Changed(cccnLayout);
  control->SetBounds(0, 0, 200, 100);
  EXPECT_EQ(0, counter.Count);
  control->EndLoading();
  EXPECT_GE(counter.Count, 1) << "the loaded control recalculates";
  // The load may raise the event more than once, so the count restarts here to make the next
  // checks exact.
  counter.Count = 0;
  control->SubClass()->Changed(cccnStruct);
  EXPECT_EQ(1, counter.Count);
  control->SubClass()->Changed(cccnContent | cccnViewport);
  // Still 1: a content and viewport change does not raise the event.
  EXPECT_EQ(1, counter.Count);
}

TEST(KelpUIControlsCompoundControl, TheEngineAnswersWhatOnlyItsHostAnswers) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  void* obj = nullptr;
  ASSERT_EQ(S_OK, control->SubClass()->QueryInterface(__uuidof(IKelpMouseTracking), &obj));
  // The cast matters because an interface base can sit at a different address from the control
  // itself, and obj is an untyped pointer.
  EXPECT_EQ(static_cast<IKelpMouseTracking*>(control.get()), obj);
  ASSERT_EQ(S_OK, control->SubClass()->QueryInterface(__uuidof(IKelpCursorProvider), &obj));
  EXPECT_EQ(static_cast<IKelpCursorProvider*>(control.get()), obj);
  ASSERT_EQ(S_OK, control->SubClass()->QueryInterface(__uuidof(IKelpCurrentDpi), &obj));
  EXPECT_EQ(static_cast<IKelpCurrentDpi*>(control->SubClass()), obj) << "its own first";
}

TEST(KelpUIControlsCompoundControl, AHintComesFromTheHitTestAtTheHintPoint) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  THintInfo info;
  // Starts as the plain hint window class so that the replacement checked below is visible.
  info.HintWindowClass = THintWindow::StaticClassType();
  info.CursorPos = POINT{10, 10};
  control->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(L"red square", info.HintStr);
  EXPECT_EQ(5, info.HintPos.x);  // the text rectangle's top-left, on the screen (no window here)
  EXPECT_EQ(6, info.HintPos.y);
  EXPECT_EQ(160, info.CursorRect.right);
  EXPECT_EQ(TKelpHintWindow::StaticClassType(), info.HintWindowClass);
  // Compares addresses: the hint info points into the engine's own hit test record, not at a copy.
  EXPECT_EQ(&control->SubClass()->HitTest()->HintData, info.HintData);

  THintInfo none;
  // This point lies in the blue square, so something is hit but no hint text is supplied.
  none.CursorPos = POINT{300, 200};
  control->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&none));
  EXPECT_TRUE(none.HintStr.empty());
  EXPECT_EQ(nullptr, none.HintData);
}

TEST(KelpUIControlsCompoundControl, TheWheelIsAlwaysHandledAndGoesToTheEngineUnlessAnEventTookIt) {
  TOwned<TTestControl> control = MakeOwned<TTestControl>();
  TCompoundTestEngine* engine = control->Engine();
  TWheelTaker taker;
  // Bound to the upward event alone, so downward turns never ask the taker.
  control->OnMouseWheelUp = TMouseWheelUpDownEvent::Bind<&TWheelTaker::Wheel>(&taker);
  EXPECT_TRUE(control->MouseWheel(mwdDown, 0, POINT{10, 10}));
  EXPECT_TRUE(control->MouseWheel(mwdUp, 0, POINT{10, 10}));
  EXPECT_EQ((std::vector<std::string>{"wheel down", "wheel up"}), engine->Calls);
  taker.Take = true;
  EXPECT_TRUE(control->MouseWheel(mwdUp, 0, POINT{10, 10}));
  EXPECT_EQ(2u, engine->Calls.size()) << "the event took it";
  engine->BeginUpdate();
  // Turns down on purpose: the taker still takes upward turns, which would hide whether the lock
  // dropped this one. The call still reports the wheel as handled.
  EXPECT_TRUE(control->MouseWheel(mwdDown, 0, POINT{10, 10}));
  engine->EndUpdate();
  EXPECT_EQ(2u, engine->Calls.size()) << "dropped while locked";
}

// ---- On a form, with the real mouse ----------------------------------------------------------

namespace {

class KelpUIControlsCompoundControlOnDisplay : public testing::Test {
protected:
  TOwned<TForm> Form;
  TTestControl* Control = nullptr;

  void SetUp() override {
    // Parks the cursor away from the form, which starts at 600,300, so the control does not begin
    // with the mouse over it.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(600, 300, 360, 280);
    Form->SetColor(clWhite);
    Control = New<TTestControl>(Form.get());
    Control->SetParent(Form.get());
    Control->SetBounds(20, 20, 320, 240);
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }
  // Takes client coordinates of the control. A failed ASSERT here leaves this helper alone, and
  // the calling test carries on.
  void ClickAt(POINT point) {
    ASSERT_TRUE(MoveCursorTo(Control->ClientToScreen(point)));
    // The press waits until the control has noticed the mouse, as moving the cursor and handling
    // its messages are separate steps.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Control->MouseInControl(); }));
    ASSERT_TRUE(SendLeftButton(true));
    ASSERT_TRUE(SendLeftButton(false));
    PumpPendingMessages();
  }
};

}  // namespace

TEST_F(KelpUIControlsCompoundControlOnDisplay, FreeingTheHostFromItsOwnMouseDownIsRefusedAndItKeepsWorking) {
  TReportedErrors errors;
  TPressableSquare* red = Control->Engine()->Root()->Red();
  TTestControl* control = Control;
  // Tries to free the host while its own MouseDown is still on the stack.
  red->During = [control] { kpFree(control); };
  ClickAt(POINT{30, 40});
  // The release arriving after the press shows that both the host and the square outlived the
  // attempt.
  EXPECT_EQ((std::vector<std::string>{"down at 30,40", "up"}), red->Calls);
  EXPECT_EQ(std::vector<std::wstring>{std::wstring(Control->SubClass()->ClassName()) +
                                      L" cannot be destroyed inside mouse action"},
            TReportedErrors::Messages());
  EXPECT_EQ(Form.get(), Control->Parent());

  red->During = nullptr;
  ClickAt(POINT{50, 60});
  // Index 2 because the first click left two entries. The log surviving also shows that the square
  // was not recreated in between.
  EXPECT_EQ("down at 50,60", red->Calls.at(2));
  EXPECT_EQ(1u, TReportedErrors::Messages().size());
  // Back to zero after both clicks, so the refused free did not leave a mouse action open.
  EXPECT_EQ(0, Control->SubClass()->MouseAction());
}

TEST_F(KelpUIControlsCompoundControlOnDisplay, TheHostPaintsTheEnginesViewInfosAndTracksItsFocus) {
  Control->SetFocus();
  ASSERT_TRUE(PumpMessagesUntil([&] { return Control->Focused(); }));
  EXPECT_TRUE(Control->GetFocused());
  PumpPendingMessages();
  TTestDib dib(Form->Width(), Form->Height());
  Form->PaintTo(dib.DC(), 0, 0);
  WriteSamplePicture(dib, L"KelpUIControlsCompoundControl.Form.png");
  // The control sits at 20,20 on the form, hence the offsets. Its points 10,10 and 300,200 fall
  // inside red and blue, and the form's white background would show if they were not painted.
  EXPECT_EQ(DibColor(clRed), dib.Pixel(20 + 10, 20 + 10));
  EXPECT_EQ(DibColor(clBlue), dib.Pixel(20 + 300, 20 + 200));
}
