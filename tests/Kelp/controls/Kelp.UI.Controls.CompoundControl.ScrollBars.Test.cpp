/*
 * Checks scroll bars of a compound control: when they show, how large the thumb is, and how
 * buttons, track, thumb, wheel and scroll codes move the viewport. Most cases send mouse calls
 * straight to an engine whose content size the case picks; the clock, the cursor position and,
 * where repeats matter, the left button are simulated, and timers are fired by hand. A change of
 * content runs a layout, which settles the bars and clamps the viewport; the cases then read the
 * viewport, thumb bounds or painted pixels. Textures of flat colour let one pixel tell which part
 * and frame was drawn. The final case repeats a track press on a real form with the real mouse and
 * timer.
 */
#include "Kelp.UI.Controls.CompoundControl.ScrollBars.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.UI.Animation.h"
#include "Kelp.UI.Controls.CompoundControl.h"
#include "Kelp/controls/CompoundControlTestSupport.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.Screen.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The engine's cursor, read after every change, stands at Pointer (client coordinates) instead of
// wherever the real one is.
class TPointerContainer final : public TRecordingContainer {
public:
  // Starts outside the engine's 300 x 300 area, so no part lies under the cursor until a case
  // moves it.
  POINT Pointer{-100, -100};
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT&) override { return Pointer; }
};

// A content of the size the case sets.
class TTestScrollContainer : public TKelpCompoundControlScrollContainerViewInfo {
public:
  using TKelpCompoundControlScrollContainerViewInfo::TKelpCompoundControlScrollContainerViewInfo;
  // Read by the next layout only; setting it alone changes nothing on the bars.
  SIZE Content{};
  void CalculateContentLayout() override { SetContentSize(Content); }
};

// Scroll codes and the wheel go to the content, as the library's scrolling engines do.
class TScrollEngine : public TKelpCompoundControlSubClass {
public:
  using TKelpCompoundControlSubClass::TKelpCompoundControlSubClass;
  // The cast holds because CreateViewInfo below makes exactly this type.
  TTestScrollContainer* View() const { return static_cast<TTestScrollContainer*>(ViewInfo()); }
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override { return New<TTestScrollContainer>(this); }
  void ScrollHorizontally(int code) override { View()->ScrollHorizontally(code); }
  void ScrollVertically(int code) override { View()->ScrollVertically(code); }
  void ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) override {
    View()->ScrollByMouseWheel(direction, shift);
  }
  // The size has to be stored before Changed, because the layout that Changed sets off reads it in
  // CalculateContentLayout. Bars and viewport are up to date when this returns, and the cases rely
  // on that.
  void SetContent(SIZE size) {
    View()->Content = size;
    Changed(cccnLayout);
  }
};

// Frames of the test textures, told apart by colour.
TColor ButtonColour(int frame) { return RGB(20 + 20 * frame, 230 - 20 * frame, 90); }
// Red stays at 200 and blue at 0, while a button frame has blue 90, so a pixel tells the part as
// well as the frame. Thumb frames 0 to 3 differ in green: 0, 40, 80 and 120.
TColor ThumbColour(int frame) { return RGB(200, 40 * frame, 0); }
constexpr TColor kBackground = RGB(255, 255, 255);
constexpr TColor kSizeGrip = RGB(0, 0, 160);

// 16 x 16 frames: buttons (eight), thumbs (four, stretched, no content offsets), backgrounds and
// the size grip (one each).
void LoadTestTextures(TKelpStyleScrollBox* style) {
  // Both buttons of a bar share one texture. Frames 0 to 3 are the up (or left) button's normal,
  // hover, pressed and disabled looks, and the down button's set starts at frame 4, so its
  // disabled look is frame 7.
  LoadFlatFrames(style->TextureButtonsVert(), SIZE{16, 16}, 8, ButtonColour, true);
  LoadFlatFrames(style->TextureButtonsHorz(), SIZE{16, 16}, 8, ButtonColour);
  LoadFlatFrames(style->TextureThumbVert(), SIZE{16, 16}, 4, ThumbColour, true);
  LoadFlatFrames(style->TextureThumbHorz(), SIZE{16, 16}, 4, ThumbColour);
  // Stretching lets the thumb grow to the page's share of the track. With kpSkinCenter it would
  // keep the texture's 16 pixels, a case the thumb size test switches on for itself.
  for (TKelpResourceTexture* thumb : {style->TextureThumbVert(), style->TextureThumbHorz()})
    thumb->Image()->SetStretchMode(kpSkinStretch);
  // The 16 pixels of the background are also what gives the bars their thickness, so a different
  // frame size here would shift nearly every coordinate in the cases.
  for (TKelpResourceTexture* background : {style->TextureBackgroundVert(), style->TextureBackgroundHorz()})
    LoadFlatFrames(background, SIZE{16, 16}, 1, [](int) { return kBackground; });
  LoadFlatFrames(style->TextureSizeGripArea(), SIZE{16, 16}, 1, [](int) { return kSizeGrip; });
}

// The left button as the repeats read it, held or released by the case.
class THeldLeftButton {
public:
  // Installing IsDown hands back the function that was there before, which the destructor puts
  // back. An instance must therefore be alive before the first press whose repeats a case ticks.
  THeldLeftButton() : FSaved(kpSetLeftMouseButtonDownFunc(&IsDown)) { Down() = true; }
  ~THeldLeftButton() { kpSetLeftMouseButtonDownFunc(FSaved); }
  THeldLeftButton(const THeldLeftButton&) = delete;
  THeldLeftButton& operator=(const THeldLeftButton&) = delete;
  void Release() { Down() = false; }

private:
  TKelpLeftMouseButtonDownFunc FSaved;
  // One flag serves every instance, since IsDown is static and gets no object. A second instance
  // made while the first still lives sets the flag to true again; as locals are destroyed in
  // reverse order, the function from before the first one is restored last.
  static bool& Down() noexcept {
    static bool down = false;
    return down;
  }
  static bool IsDown() noexcept { return Down(); }
};

// Sets the global animation switch for one scope and restores the earlier value at its end, also
// when an ASSERT leaves the test early.
class TUIAnimations {
public:
  explicit TUIAnimations(bool enabled) : FSaved(kpUIAnimationEnabled()) { kpSetUIAnimationEnabled(enabled); }
  ~TUIAnimations() { kpSetUIAnimationEnabled(FSaved); }
  TUIAnimations(const TUIAnimations&) = delete;
  TUIAnimations& operator=(const TUIAnimations&) = delete;

private:
  bool FSaved;
};

// An engine of 300 x 300 over a content the case sets; bars 16 pixels thick.
class KelpUIControlsCompoundControlScrollBars : public testing::Test {
protected:
  // Clock and Host come before Engine because the engine is handed a pointer to Host; members are
  // destroyed in reverse order, so the host outlives it.
  TFakeClock Clock;
  TPointerContainer Host;
  TOwned<TScrollEngine> Engine;

  void SetUp() override {
    Engine = MakeOwned<TScrollEngine>(&Host);
    LoadTestTextures(Engine->Style());
    Engine->Calculate(RECT{0, 0, 300, 300});
  }
  // The engine goes first and the count is taken afterwards, so every case also checks that a
  // dying engine leaves no animation behind, whatever state the case ended in.
  void TearDown() override {
    Engine.reset();
    EXPECT_EQ(0, AnimationManager()->Items().Count());
  }

  TTestScrollContainer* View() const { return Engine->View(); }
  TKelpCompoundControlScrollBarViewInfo* VBar() const { return View()->VScrollBar(); }
  TKelpCompoundControlScrollBarViewInfo* HBar() const { return View()->HScrollBar(); }
  // A press after the double-click time, so that each one starts a series of its own.
  void Press(POINT p, TShiftState shift = ssLeft, TMouseButton button = mbLeft) {
    // The pointer is moved before the press, so that code asking the host for the cursor sees the
    // same point as the mouse event.
    Clock.Advance(1000);
    Host.Pointer = p;
    Engine->MouseDown(button, shift, p);
  }
  // Leaves Host.Pointer where it was; a case that wants the cursor elsewhere sets it itself.
  void Release(POINT p, TMouseButton button = mbLeft) { Engine->MouseUp(button, 0, p); }
  void Tick(TKelpTimer* timer) {
    // An ASSERT in a helper leaves only the helper: a missing timer is reported and not
    // dereferenced, but the calling test goes on.
    ASSERT_NE(nullptr, timer);
    // Runs the handler without waiting for the interval. The handler may end the repeats, after
    // which RepeatTimer() is null, so the timer isn't touched after the call and the cases fetch
    // it anew for each tick.
    timer->OnTimer()(timer);
  }
  // Paints into a new bitmap of the engine's size, which the caller owns. In Paint().get() the
  // bitmap lives until the end of the full expression, long enough for PixelAt.
  TOwned<TKelpDib> Paint() {
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(300, 300);
    Engine->Draw(dib->GetCanvas());
    return dib;
  }
};

}  // namespace

// ---- Layout ----------------------------------------------------------------------------------

TEST_F(KelpUIControlsCompoundControlScrollBars, ABarShowsOnlyWhereTheContentDoesNotFitAndNarrowsTheClientArea) {
  struct TRow {
    const char* Name;
    SIZE Content;
    // Bit 1 stands for the horizontal bar and bit 2 for the vertical one, so 3 means both.
    int Visibility;
    RECT ClientBounds;
    RECT SizeGripArea;
  };
  const TRow rows[] = {
      {"no larger than the client area", {300, 300}, 0, {0, 0, 300, 300}, {}},
      {"taller", {100, 2000}, 2, {0, 0, 284, 300}, {}},
      {"wider", {2000, 100}, 1, {0, 0, 300, 284}, {}},
      // The vertical bar takes 16 pixels off the width, which makes the content too wide.
      {"taller and wider than what the vertical bar leaves", {290, 2000}, 3, {0, 0, 284, 284}, {284, 284, 300, 300}},
      {"both", {2000, 2000}, 3, {0, 0, 284, 284}, {284, 284, 300, 300}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // An empty content first removes the bars of the previous row. The result can depend on which
    // bars are already showing, as the next test demonstrates, so each row has to start without
    // them.
    Engine->SetContent(SIZE{});
    Engine->SetContent(row.Content);
    EXPECT_EQ(row.Visibility, View()->GetScrollBarsVisibility());
    EXPECT_EQ(Edges(row.ClientBounds), Edges(View()->ClientBounds()));
    // The size grip is the corner the two bars leave free, so it has an area only when both show.
    if (row.Visibility == 3)
      EXPECT_EQ(Edges(row.SizeGripArea), Edges(View()->SizeGripArea()));
    else
      EXPECT_TRUE(IsRectEmpty(&View()->SizeGripArea()));
    EXPECT_EQ((row.Visibility & 1) ? 16 : 0, kpRectHeight(HBar()->Bounds()));
    EXPECT_EQ((row.Visibility & 2) ? 16 : 0, kpRectWidth(VBar()->Bounds()));
    EXPECT_EQ(0, View()->ViewportX());
    EXPECT_EQ(0, View()->ViewportY());
  }
}

// A content of 290 x 290 would fit 300 x 300 without bars, but the layout starts with the vertical
// bar left from the taller content. That leaves a width of 284, too little for 290; the horizontal
// bar alone leaves a height of 284, again too little. The case requires the layout to stop
// swapping and settle on both.
TEST_F(KelpUIControlsCompoundControlScrollBars, BarsThatEachAskForTheOtherOnlyBothShow) {
  Engine->SetContent(SIZE{100, 2000});
  ASSERT_EQ(2, View()->GetScrollBarsVisibility());
  // With the vertical bar the content is too wide; without it, with the horizontal bar, too high:
  // each layout asks for the other bar, and with both the content needs both.
  Engine->SetContent(SIZE{290, 290});
  EXPECT_EQ(3, View()->GetScrollBarsVisibility());
  EXPECT_EQ(Edges(RECT{0, 0, 284, 284}), Edges(View()->ClientBounds()));
  // With both bars the client area is 284, so only 290 - 284 = 6 pixels are left to scroll each
  // way.
  View()->SetViewport(POINT{100, 100});
  EXPECT_EQ(6, View()->ViewportX());
  EXPECT_EQ(6, View()->ViewportY());

  Engine->SetContent(SIZE{100, 100});
  EXPECT_EQ(0, View()->GetScrollBarsVisibility()) << "once the loop ended the bars follow the content again";
  EXPECT_EQ(0, View()->ViewportX());
}

TEST_F(KelpUIControlsCompoundControlScrollBars, ShrinkingTheContentPullsTheViewportBackToTheLastPage) {
  Engine->SetContent(SIZE{100, 2000});
  // Clamped to the content less one client height: 2000 - 300 = 1700. After the content shrinks
  // the same sum gives 1000 - 300 = 700 without another call to SetViewportY.
  View()->SetViewportY(5000);
  EXPECT_EQ(1700, View()->ViewportY());
  Engine->SetContent(SIZE{100, 1000});
  EXPECT_EQ(700, View()->ViewportY()) << "the last page fills the client area";
  EXPECT_EQ(700, VBar()->ScrollInfo().Position);
  Engine->SetContent(SIZE{100, 200});
  EXPECT_EQ(0, View()->ViewportY());
  EXPECT_EQ(0, View()->GetScrollBarsVisibility());
  View()->SetViewportY(-20);
  EXPECT_EQ(0, View()->ViewportY());
}

TEST_F(KelpUIControlsCompoundControlScrollBars, ScrollCodesMoveTheViewportWithinTheContent) {
  Engine->SetContent(SIZE{1000, 2000});  // both bars: a client area of 284 x 284
  // A line is 5 pixels and a page is the client size of 284, so page down from 100 gives 384 and
  // page up from 300 gives 16. The furthest positions are 2000 - 284 = 1716 down and 1000 - 284 =
  // 716 across.
  struct TRow {
    const char* Name;
    TScrollBarKind Kind;
    int Start;
    int Code;
    int Expected;
  };
  const TRow rows[] = {
      {"line down", sbVertical, 0, SB_LINEDOWN, 5},
      {"line up, clamped at the top", sbVertical, 3, SB_LINEUP, 0},
      {"page down", sbVertical, 100, SB_PAGEDOWN, 384},
      {"page down, clamped at the last page", sbVertical, 1700, SB_PAGEDOWN, 1716},
      {"page up", sbVertical, 300, SB_PAGEUP, 16},
      {"top", sbVertical, 500, SB_TOP, 0},
      {"bottom (Max, then clamped)", sbVertical, 0, SB_BOTTOM, 1716},
      {"end scroll leaves the position", sbVertical, 500, SB_ENDSCROLL, 500},
      {"thumb track carries no position here", sbVertical, 500, SB_THUMBTRACK, 500},
      {"line right", sbHorizontal, 0, SB_LINERIGHT, 5},
      {"page left", sbHorizontal, 400, SB_PAGELEFT, 116},
      {"right edge", sbHorizontal, 0, SB_RIGHT, 716},
      {"left edge", sbHorizontal, 400, SB_LEFT, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const bool vertical = row.Kind == sbVertical;
    // Each row sets its own start on the axis it tests, so the rows don't depend on each other's
    // results.
    vertical ? View()->SetViewportY(row.Start) : View()->SetViewportX(row.Start);
    vertical ? Engine->ScrollVertically(row.Code) : Engine->ScrollHorizontally(row.Code);
    EXPECT_EQ(row.Expected, vertical ? View()->ViewportY() : View()->ViewportX());
    EXPECT_EQ(row.Expected, (vertical ? VBar() : HBar())->ScrollInfo().Position) << "the bar follows";
  }
  Engine->SetContent(SIZE{100, 100});
  EXPECT_EQ(0, View()->CalculateScrollPos(sbVertical, SB_BOTTOM)) << "nothing to scroll";
}

TEST_F(KelpUIControlsCompoundControlScrollBars, AWheelNotchScrollsLinesOfFivePixelsAndShiftScrollsSideways) {
  // ScrollLinesDefault is shared by the whole process, so it's put back after the loop. The loop
  // uses EXPECT only, which doesn't leave the function; an ASSERT there could skip the restore.
  const int saved = TKelpMouseWheel::ScrollLinesDefault;
  Engine->SetContent(SIZE{1000, 2000});
  struct TRow {
    const char* Name;
    int LinesDefault;
    TKelpMouseWheelDirection Direction;
    TShiftState Shift;
    int DeltaX, DeltaY;
  };
  // A ScrollLinesDefault of 0 makes the wheel use the system's number of lines, so that row's
  // distance is computed from the live setting: 3 lines would give 15 pixels.
  const int systemLines = TMouse::WheelScrollLines();
  const TRow rows[] = {
      {"down", 1, mwdDown, 0, 0, 5},
      {"up", 1, mwdUp, 0, 0, -5},
      {"Shift: right", 1, mwdDown, ssShift, 5, 0},
      {"Shift: left", 1, mwdUp, ssShift, -5, 0},
      {"Ctrl: four lines", 1, mwdDown, ssCtrl, 0, 20},
      {"the system's lines", 0, mwdDown, ssShift, 5 * systemLines, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKelpMouseWheel::ScrollLinesDefault = row.LinesDefault;
    // Starting at 100 on both axes leaves room in each direction, so clamping can't hide a wrong
    // distance or sign.
    View()->SetViewport(POINT{100, 100});
    Engine->MouseWheel(row.Direction, row.Shift);
    EXPECT_EQ(100 + row.DeltaX, View()->ViewportX());
    EXPECT_EQ(100 + row.DeltaY, View()->ViewportY());
  }
  TKelpMouseWheel::ScrollLinesDefault = saved;
  EXPECT_EQ(3, systemLines) << "Wine's setting";
}

TEST_F(KelpUIControlsCompoundControlScrollBars, TheThumbTakesThePagesShareOfTheTrackAndTheTexturesLengthAtLeast) {
  struct TRow {
    const char* Name;
    TScrollBarKind Kind;
    bool FixedThumb;
    RECT ContentOffsets;
    TKelpCompoundControlScrollInfo Info;
    bool Visible;
    // The page's share before the texture's minimum length is applied: 268 * 300 / 2000 gives 40,
    // while 268 * 10 / 100000 is below one pixel and is raised to 1. The bounds in the next field
    // show the minimum: that thumb is still 16 long.
    int ThumbSize;
    std::array<LONG, 2> Thumb;      // along the bar
    // Where the thumb's leading edge may stand, not the whole track: it ends one thumb length
    // before the down button, 284 - 40 = 244. Position 850 of 1700 is halfway, 16 + 114 = 130.
    // With content offsets the logical thumb is 12 long, so the area ends at 272, and the drawn
    // thumb reaches 2 beyond it at each end: 14 to 30.
    std::array<LONG, 2> TrackArea;  // along the bar
  };
  // A bar of 300 with 16-pixel buttons: a track of 268 from 16.
  const TRow rows[] = {
      {"the page's share", sbVertical, false, {}, {0, 1999, 5, 300, 0}, true, 40, {16, 56}, {16, 244}},
      {"at the end", sbVertical, false, {}, {0, 1999, 5, 300, 1700}, true, 40, {244, 284}, {16, 244}},
      {"horizontal", sbHorizontal, false, {}, {0, 1999, 5, 300, 850}, true, 40, {130, 170}, {16, 244}},
      {"a short page: the texture's length", sbVertical, false, {}, {0, 99999, 5, 10, 0}, true, 1, {16, 32}, {16, 268}},
      // The picture overhangs by 2 at each end, so the logical thumb may be 4 shorter.
      {"content offsets", sbVertical, false, {3, 2, 3, 2}, {0, 99999, 5, 10, 0}, true, 1, {14, 30}, {16, 272}},
      // Max 1699, no page: the thumb is the texture's 16 pixels on a range of 1700 steps.
      {"a thumb of fixed size", sbVertical, true, {}, {0, 1999, 5, 300, 850}, true, 1, {142, 158}, {16, 268}},
      {"the page covers the range", sbVertical, false, {}, {0, 299, 5, 300, 0}, false, 0, {}, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKelpResourceTexture* thumbTexture =
        row.Kind == sbVertical ? Engine->Style()->TextureThumbVert() : Engine->Style()->TextureThumbHorz();
    // Stretch mode and offsets are set for every row, because the rows share the engine's textures
    // and would otherwise inherit the previous row's settings.
    thumbTexture->Image()->SetStretchMode(row.FixedThumb ? kpSkinCenter : kpSkinStretch);
    thumbTexture->Image()->SetContentOffsets(row.ContentOffsets);
    // A bar of its own, apart from the view's two, can be given any scroll range without a content
    // and a layout to match.
    TOwned<TKelpCompoundControlScrollBarViewInfo> bar =
        MakeOwned<TKelpCompoundControlScrollBarViewInfo>(Engine.get(), row.Kind);
    bar->Calculate(row.Kind == sbVertical ? RECT{0, 0, 16, 300} : RECT{0, 0, 300, 16}, cccnLayout);
    bar->SetParams(row.Info);
    EXPECT_EQ(row.Visible, bar->Visible());
    if (!row.Visible)
      continue;
    EXPECT_EQ(16, bar->GetScrollBarSize());
    EXPECT_EQ(row.ThumbSize, bar->ThumbSize());
    const bool vertical = row.Kind == sbVertical;
    const RECT& thumb = bar->Thumb()->Bounds();
    const RECT& area = bar->ThumbTrackArea();
    EXPECT_EQ(row.Thumb, (std::array<LONG, 2>{vertical ? thumb.top : thumb.left, vertical ? thumb.bottom : thumb.right}));
    EXPECT_EQ(row.TrackArea, (std::array<LONG, 2>{vertical ? area.top : area.left, vertical ? area.bottom : area.right}));
    EXPECT_EQ(16, vertical ? kpRectWidth(thumb) : kpRectHeight(thumb)) << "across the bar: its whole thickness";
    EXPECT_EQ(Edges(vertical ? RECT{0, 284, 16, 300} : RECT{284, 0, 300, 16}), Edges(bar->LineDownButton()->Bounds()));
    EXPECT_EQ(Edges(RECT{0, 0, 16, 16}), Edges(bar->LineUpButton()->Bounds()));
    if (row.FixedThumb) {
      // With a thumb of fixed size the page is taken off the range instead of lengthening the
      // thumb: 1999 - 300 = 1699. The last reachable position stays the same, and position 850
      // puts the thumb at 16 + 126 = 142.
      EXPECT_EQ(1699, bar->ScrollInfo().Max);
      EXPECT_EQ(0, bar->ScrollInfo().Page);
    }
    EXPECT_EQ(row.ContentOffsets.top, vertical ? bar->ThumbExtends().top : bar->ThumbExtends().left);
    EXPECT_EQ(0, vertical ? bar->ThumbExtends().left : bar->ThumbExtends().top) << "nothing across the bar";
  }
}

TEST_F(KelpUIControlsCompoundControlScrollBars, TheBarsThicknessIsItsBackgroundAtTheEnginesDpi) {
  Engine->SetContent(SIZE{2000, 2000});
  EXPECT_EQ(16, VBar()->GetScrollBarSize());
  // 144 DPI is one and a half times the usual 96, so 16 pixels become 24 and the client area
  // shrinks to 300 - 24 = 276. The bars are read only after the full refresh.
  Engine->SetTargetDPI(144);
  Engine->FullRefresh();
  EXPECT_EQ(24, VBar()->GetScrollBarSize());
  EXPECT_EQ(24, HBar()->GetScrollBarSize());
  EXPECT_EQ(Edges(RECT{0, 0, 276, 276}), Edges(View()->ClientBounds()));
  EXPECT_EQ(24, kpRectHeight(VBar()->LineUpButton()->Bounds())) << "the buttons' frame at 144 DPI";
}

// ---- Hit test --------------------------------------------------------------------------------

TEST_F(KelpUIControlsCompoundControlScrollBars, TheBarsAreHitBeforeTheContentAndCarryTheirFlag) {
  Engine->SetContent(SIZE{2000, 2000});
  ASSERT_EQ(3, View()->GetScrollBarsVisibility());
  // With both bars each one is 284 long: buttons at 0 to 16 and 268 to 284, and a thumb of 252 *
  // 284 / 2000, about 36 pixels, from 16 to 52. So 20 lies on the thumb, 150 on the bare track and
  // 276 on the far button.
  struct TRow {
    const char* Name;
    POINT Point;
    TObject* Expected;
    bool Flag;
  };
  const TRow rows[] = {
      {"vertical track", {292, 150}, VBar(), true},
      {"up button", {292, 8}, VBar()->LineUpButton(), true},
      {"down button", {292, 276}, VBar()->LineDownButton(), true},
      {"thumb", {292, 20}, VBar()->Thumb(), true},
      {"horizontal track", {150, 292}, HBar(), true},
      {"right button", {276, 292}, HBar()->LineDownButton(), true},
      {"size grip", {292, 292}, View(), false},
      {"content", {150, 150}, View(), false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Engine->UpdateHitTest(row.Point, 0, false);
    EXPECT_EQ(row.Expected, Engine->HitTest()->HitObject);
    EXPECT_EQ(row.Flag, Engine->HitTest()->HasFlag(chtScrollBar));
    bool handled = false;
    Engine->ContextPopup(row.Point, handled);
    EXPECT_EQ(row.Flag, handled) << "no context menu over a bar";
  }
}

// ---- Buttons, track and thumb ----------------------------------------------------------------

TEST_F(KelpUIControlsCompoundControlScrollBars, ALineButtonScrollsAtOnceThenAfter400AndEvery60Milliseconds) {
  // Each tick asks whether the left button is still down before it scrolls. The simulated button
  // keeps the repeats going until the case releases it.
  THeldLeftButton button;
  Engine->SetContent(SIZE{100, 2000});
  TKelpCompoundControlScrollBarButtonViewInfo* down = VBar()->LineDownButton();
  Press(POINT{292, 290});
  EXPECT_EQ(5, View()->ViewportY());
  ASSERT_NE(nullptr, down->RepeatTimer());
  EXPECT_TRUE(down->RepeatTimer()->Enabled());
  EXPECT_EQ(400u, down->RepeatTimer()->Interval());
  Host.Pointer = POINT{100, 100};  // the repeats go on wherever the cursor goes
  Tick(down->RepeatTimer());
  EXPECT_EQ(60u, down->RepeatTimer()->Interval());
  EXPECT_EQ(10, View()->ViewportY());
  Tick(down->RepeatTimer());
  EXPECT_EQ(15, View()->ViewportY());
  Release(POINT{100, 100});
  EXPECT_EQ(nullptr, down->RepeatTimer());

  Press(POINT{292, 8});
  EXPECT_EQ(10, View()->ViewportY()) << "line up";
  Release(POINT{292, 8});

  // A release that never reaches the button (a structure change drops the pressed object) ends
  // the repeats at the next tick.
  Press(POINT{292, 290});
  Engine->Changed(cccnStruct);
  EXPECT_EQ(nullptr, Engine->PressedObject());
  // The viewport must stay at 15: the tick that finds the button up ends the repeats without
  // scrolling one more line.
  button.Release();
  Tick(down->RepeatTimer());
  EXPECT_EQ(nullptr, down->RepeatTimer());
  EXPECT_EQ(15, View()->ViewportY());
}

TEST_F(KelpUIControlsCompoundControlScrollBars, ATrackPressPagesUntilTheThumbReachesTheCursor) {
  THeldLeftButton button;
  Engine->SetContent(SIZE{100, 2000});
  // Track 16..284, thumb 40 long from 16; its leading edge between 16 and 244 maps to 0..1700.
  ASSERT_EQ(Edges(RECT{284, 16, 300, 56}), Edges(VBar()->Thumb()->Bounds()));
  const POINT cursor{292, 200};
  Press(cursor);
  EXPECT_EQ(298, View()->ViewportY()) << "one page (a thumb's length) at once";
  EXPECT_EQ(56, VBar()->Thumb()->Bounds().top);
  ASSERT_NE(nullptr, VBar()->RepeatTimer());
  // Unlike a line button, which waits 400 ms before its first repeat, the track starts at the
  // short interval straight away.
  EXPECT_EQ(60u, VBar()->RepeatTimer()->Interval());

  // Each page moves the thumb by its own 40 pixels, and the viewport is that offset times 1700 /
  // 228, rounded: 80 gives 596, 120 gives 895 and 160 gives 1193. At 160 the thumb spans 176 to
  // 216 and covers the cursor at 200, so later ticks change nothing although the timer still runs.
  std::vector<int> viewports;
  for (int i = 0; i < 5; ++i) {
    Tick(VBar()->RepeatTimer());
    viewports.push_back(View()->ViewportY());
  }
  EXPECT_EQ((std::vector<int>{596, 895, 1193, 1193, 1193}), viewports) << "nothing once the thumb is under the cursor";
  EXPECT_TRUE(PtInRect(&VBar()->Thumb()->Bounds(), cursor));
  button.Release();
  Tick(VBar()->RepeatTimer());
  EXPECT_EQ(nullptr, VBar()->RepeatTimer()) << "the button is up";
  Release(cursor);

  // Above the thumb it pages up; the release ends the repeats.
  THeldLeftButton again;
  // The thumb stands at 176 to 216, so a press at 30 is above it. One page up puts it at 136, an
  // offset of 120, which is viewport 895 again.
  Press(POINT{292, 30});
  EXPECT_EQ(895, View()->ViewportY());
  ASSERT_NE(nullptr, VBar()->RepeatTimer());
  Release(POINT{292, 30});
  EXPECT_EQ(nullptr, VBar()->RepeatTimer());
}

TEST_F(KelpUIControlsCompoundControlScrollBars, ShiftOrTheMiddleButtonCentresTheThumbOnThePoint) {
  THeldLeftButton button;
  Engine->SetContent(SIZE{100, 2000});
  struct TRow {
    const char* Name;
    TMouseButton Button;
    TShiftState Shift;
    int Y;
    int Viewport;
  };
  // The thumb is 40 long, so centring it on 200 puts its top at 180, an offset of 164: 164 * 1700
  // / 228 rounds to 1223. For 100 the offset is 64, which gives 477. The last row expects 477
  // because it must leave the row before it untouched, so the order of the rows matters.
  const TRow rows[] = {
      {"Shift and the left button", mbLeft, ssLeft | ssShift, 200, 1223},
      {"the middle button", mbMiddle, ssMiddle, 100, 477},
      {"the right button does nothing", mbRight, ssRight, 250, 477},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Press(POINT{292, row.Y}, row.Shift, row.Button);
    EXPECT_EQ(row.Viewport, View()->ViewportY());
    EXPECT_EQ(nullptr, VBar()->RepeatTimer()) << "no repeats";
    if (row.Button != mbRight) {
      const RECT& thumb = VBar()->Thumb()->Bounds();
      EXPECT_EQ(row.Y, (thumb.top + thumb.bottom) / 2);
    }
    Release(POINT{292, row.Y}, row.Button);
  }
}

TEST_F(KelpUIControlsCompoundControlScrollBars, ADraggedThumbGoesBackWhileThePointerIsFarFromTheBar) {
  Engine->SetContent(SIZE{100, 2000});  // the bar: 284..300 across, 0..300 along
  // The press takes the thumb 20 pixels below its top at 16. The drag keeps that distance, so a
  // pointer at 76 means a top at 56 and a viewport of 298.
  Press(POINT{292, 36});
  ASSERT_EQ(static_cast<TObject*>(VBar()->Thumb()), Engine->PressedObject());
  struct TRow {
    const char* Name;
    POINT Point;
    int Viewport;
  };
  // The bar's right and bottom edges are exclusive. It ends at 300, so 419 is the last coordinate
  // still within 120 pixels and 420 is outside; on the left, 284 - 120 = 164 is still inside. The
  // rows form one continuous drag and must run in this order.
  const TRow rows[] = {
      {"dragged 40 pixels", {292, 76}, 298},
      {"120 pixels right of the bar", {419, 76}, 298},
      {"121 pixels right: the start position", {420, 76}, 0},
      {"back on the bar: the drag resumes", {292, 116}, 596},
      {"120 pixels left", {164, 116}, 596},
      {"121 pixels left", {163, 116}, 0},
      {"120 pixels below: the thumb at the end", {292, 419}, 1700},
      {"121 pixels below", {292, 420}, 0},
      {"back again", {292, 116}, 596},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    Engine->MouseMove(ssLeft, row.Point);
    ASSERT_TRUE(Engine->DragAndDropController()->IsActive());
    EXPECT_EQ(row.Viewport, View()->ViewportY());
    EXPECT_EQ(284, VBar()->Thumb()->Bounds().left) << "only along the bar";
  }
  EXPECT_EQ(96, VBar()->Thumb()->Bounds().top) << "the thumb follows the pointer";

  WORD escape = VK_ESCAPE;
  Engine->KeyDown(escape, 0);
  EXPECT_FALSE(Engine->DragAndDropController()->IsActive());
  EXPECT_EQ(0, View()->ViewportY()) << "a cancelled drag ends where it started";
  EXPECT_EQ(16, VBar()->Thumb()->Bounds().top);
  // The button is still down after the cancel; this release lets the next press start afresh, on a
  // thumb that is back at 16.
  Release(POINT{292, 116});

  // A drag that ends with the release keeps its position.
  Press(POINT{292, 36});
  Engine->MouseMove(ssLeft, POINT{292, 116});
  Release(POINT{292, 116});
  EXPECT_FALSE(Engine->DragAndDropController()->IsActive());
  EXPECT_EQ(596, View()->ViewportY());
  EXPECT_EQ(bstNormal, VBar()->Thumb()->State());
}

// The engine is destroyed with the drag still active and no release sent. TearDown then resets an
// already empty pointer, which does nothing, and checks for leftover animations.
TEST_F(KelpUIControlsCompoundControlScrollBars, FreeingTheEngineDuringAThumbDragEndsIt) {
  Engine->SetContent(SIZE{100, 2000});
  Press(POINT{292, 36});
  Engine->MouseMove(ssLeft, POINT{292, 116});
  ASSERT_TRUE(Engine->DragAndDropController()->IsActive());
  Engine.reset();
}

// ---- States and drawing ----------------------------------------------------------------------

TEST_F(KelpUIControlsCompoundControlScrollBars, PartsDrawTheFramesOfTheirHoverPressedAndDisabledStates) {
  // Without animations a state change shows its own frame in the very next painting, not a blend
  // with the former one.
  TUIAnimations animations(false);
  THeldLeftButton button;
  Engine->SetContent(SIZE{1000, 2000});
  // With both bars showing, the vertical one has its down button at 268 to 284 and a thumb from 16
  // to about 52, and the corner from 284 on belongs to the size grip. The viewport stays at 0
  // throughout, since the line up press has nowhere to go, so these points keep hitting the same
  // parts.
  const POINT up{292, 8}, down{292, 276}, thumb{292, 30}, track{292, 150}, left{8, 292}, grip{292, 292};
  {
    TOwned<TKelpDib> dib = Paint();
    EXPECT_EQ(ButtonColour(0), PixelAt(dib.get(), up.x, up.y));
    EXPECT_EQ(ButtonColour(4), PixelAt(dib.get(), down.x, down.y)) << "the down button's frames follow";
    EXPECT_EQ(ThumbColour(0), PixelAt(dib.get(), thumb.x, thumb.y));
    EXPECT_EQ(kBackground, PixelAt(dib.get(), track.x, track.y));
    EXPECT_EQ(ButtonColour(0), PixelAt(dib.get(), left.x, left.y));
    EXPECT_EQ(kSizeGrip, PixelAt(dib.get(), grip.x, grip.y));
    kpMakeGdiDrawnOpaque(dib->GetCanvas(), RECT{0, 0, 300, 300});
    WriteSamplePicture(dib.get(), L"KelpUIControlsCompoundControlScrollBars.Bars.png");
  }
  Engine->MouseMove(0, up);
  EXPECT_EQ(bstHover, VBar()->LineUpButton()->State());
  EXPECT_EQ(ButtonColour(1), PixelAt(Paint().get(), up.x, up.y)) << "hover";
  Engine->MouseDown(mbLeft, ssLeft, up);
  EXPECT_EQ(bstPressed, VBar()->LineUpButton()->State());
  EXPECT_EQ(ButtonColour(2), PixelAt(Paint().get(), up.x, up.y)) << "pressed";
  Engine->MouseUp(mbLeft, 0, up);
  EXPECT_EQ(bstHover, VBar()->LineUpButton()->State());

  Engine->MouseMove(0, thumb);
  EXPECT_EQ(bstNormal, VBar()->LineUpButton()->State());
  EXPECT_EQ(ThumbColour(1), PixelAt(Paint().get(), thumb.x, thumb.y));
  // This press bypasses Press, so the clock is moved on here to keep it from counting as a double
  // click with the one on the button.
  Clock.Advance(1000);
  Engine->MouseDown(mbLeft, ssLeft, thumb);
  EXPECT_EQ(ThumbColour(2), PixelAt(Paint().get(), thumb.x, thumb.y));
  Engine->MouseUp(mbLeft, 0, thumb);

  // Disabled frames are the last of each set: 3 for the up and left buttons and the thumb, 4 + 3 =
  // 7 for the down button. The track has a single frame and looks the same as before.
  Engine->SetEnabled(false);
  TOwned<TKelpDib> disabled = Paint();
  EXPECT_EQ(ButtonColour(3), PixelAt(disabled.get(), up.x, up.y));
  EXPECT_EQ(ButtonColour(7), PixelAt(disabled.get(), down.x, down.y));
  EXPECT_EQ(ThumbColour(3), PixelAt(disabled.get(), thumb.x, thumb.y));
  EXPECT_EQ(ButtonColour(3), PixelAt(disabled.get(), left.x, left.y));
  EXPECT_EQ(kBackground, PixelAt(disabled.get(), track.x, track.y));
}

TEST_F(KelpUIControlsCompoundControlScrollBars, LeavingTheHoverCrossFadesOnlyWithUIAnimationsOn) {
  Engine->SetContent(SIZE{100, 2000});
  TKelpCompoundControlScrollBarPartViewInfo* up = VBar()->LineUpButton();
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "animations on" : "animations off");
    TUIAnimations animations(enabled);
    Engine->MouseMove(0, POINT{292, 8});
    ASSERT_EQ(bstHover, up->State());
    EXPECT_EQ(0, AnimationManager()->Items().Count()) << "only leaving the hover fades";
    Engine->MouseMove(0, POINT{100, 100});
    EXPECT_EQ(bstNormal, up->State());
    TKelpAnimation* fade = nullptr;
    // Animations are looked up by the part that owns them. None is found in the first pass, so
    // fade stays null and the checks below are skipped.
    EXPECT_EQ(enabled, AnimationManager()->Find(up, fade));
    if (fade != nullptr) {
      EXPECT_EQ(TKelpBitmapAnimation::DefaultDuration, fade->Duration());
      // The part's state is already normal here, yet its first picture must still show the hover
      // frame; the clock hasn't moved since the fade began.
      TOwned<TKelpDib> dib = Paint();
      EXPECT_EQ(ButtonColour(1), PixelAt(dib.get(), 292, 8)) << "the fade starts from the hover";
    }
    // Clears the fade before the next pass, which expects no animations while it enters the hover.
    AnimationManager()->RemoveOwner(up);
  }
  TUIAnimations animations(true);
  Engine->MouseMove(0, POINT{292, 8});
  Engine->MouseMove(0, POINT{100, 100});
  EXPECT_EQ(1, AnimationManager()->Items().Count()) << "freeing the engine ends it (see TearDown)";
}

// ---- On a form, with the real mouse ----------------------------------------------------------

namespace {

class TScrollControl : public TKelpCompoundControl {
public:
  using TKelpCompoundControl::TKelpCompoundControl;
  // Valid because CreateSubClass below makes the engine of this type.
  TScrollEngine* Engine() const { return static_cast<TScrollEngine*>(SubClass()); }

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override { return New<TScrollEngine>(this); }
};

// Puts the same engine in a real control on a visible form. The cases move the desktop's cursor
// and press its button, so they need a display and can be disturbed by someone using the mouse.
class KelpUIControlsCompoundControlScrollBarsOnDisplay : public testing::Test {
protected:
  TOwned<TForm> Form;
  TScrollControl* Control = nullptr;

  void SetUp() override {
    // Parks the cursor away from the form, which starts at 640, 200, so that nothing is hovered
    // when it appears.
    MoveCursorTo(POINT{5, 5});
    Form = MakeOwned<TForm>();
    Form->SetBorderStyle(bsNone);
    Form->SetBounds(640, 200, 340, 340);
    Form->SetColor(clWhite);
    // The form is the owner and frees the control; Control is only a borrowed pointer and dangles
    // once Form is reset.
    Control = New<TScrollControl>(Form.get());
    Control->SetParent(Form.get());
    Control->SetBounds(20, 20, 300, 300);
    LoadTestTextures(Control->Engine()->Style());
    Form->Show();
    PumpPendingMessages();
  }
  void TearDown() override {
    // Lets go of the real button even when an ASSERT left the test while holding it; otherwise it
    // would stay down for whatever runs next.
    SendLeftButton(false);
    Form.reset();
    MoveCursorTo(POINT{5, 5});
  }
};

}  // namespace

// Uses the same content and cursor point as the simulated track press, so the thumb must stop at
// the same viewport, 1193.
TEST_F(KelpUIControlsCompoundControlScrollBarsOnDisplay, HoldingTheRealButtonOnTheTrackPagesUntilTheThumbIsUnderIt) {
  THangGuard guard;
  TScrollEngine* engine = Control->Engine();
  engine->SetContent(SIZE{100, 2000});
  TKelpCompoundControlScrollBarViewInfo* bar = engine->View()->VScrollBar();
  ASSERT_EQ(Edges(RECT{284, 16, 300, 56}), Edges(bar->Thumb()->Bounds()));
  const POINT cursor{292, 200};
  ASSERT_TRUE(MoveCursorTo(Control->ClientToScreen(cursor)));
  // The control has to have noticed the mouse through its messages before the button goes down.
  ASSERT_TRUE(PumpMessagesUntil([&] { return Control->MouseInControl(); }));
  ASSERT_TRUE(SendLeftButton(true));
  // The real repeat timer and the real button: pages every 60 ms until the thumb covers the cursor.
  ASSERT_TRUE(PumpMessagesUntil([&] { return PtInRect(&bar->Thumb()->Bounds(), cursor) != 0; }));
  const int reached = engine->View()->ViewportY();
  EXPECT_EQ(1193, reached);
  // 300 ms is room for five further repeats at 60 ms. Messages are pumped during the wait so that
  // a page still to come would be carried out and noticed.
  const ULONGLONG until = GetTickCount64() + 300;
  PumpMessagesUntil([&] { return GetTickCount64() >= until; });
  EXPECT_EQ(reached, engine->View()->ViewportY()) << "the repeats stop at the cursor";
  ASSERT_TRUE(SendLeftButton(false));
  PumpPendingMessages();
  EXPECT_EQ(nullptr, bar->RepeatTimer());

  std::unique_ptr<TTestDib> picture = PaintControl(Control);
  WriteSamplePicture(*picture, L"KelpUIControlsCompoundControlScrollBars.Control.png");
  const uint32_t thumb = picture->Pixel(292, 200);
  // Either frame is accepted, since the real cursor rests on the thumb and it may be painted
  // normal or hovered after the release.
  EXPECT_TRUE(thumb == DibColor(ThumbColour(0)) || thumb == DibColor(ThumbColour(1))) << std::hex << thumb;
  // The thumb now spans 176 to 216, so a point at 100 shows bare track.
  EXPECT_EQ(DibColor(kBackground), picture->Pixel(292, 100));
}
