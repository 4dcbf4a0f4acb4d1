/*
 * Tests the scroll bar element without a window: the tests call its mouse methods directly, and a
 * fake host records the scrolls, repaints and updates it is asked for. The test style has pictures
 * of known size, so positions can be worked out by hand, and each frame has its own flat colour,
 * so one pixel tells which state was drawn. The bar refers to both host and style and is freed
 * before them. Tests of the auto-repeat also need the real cursor, but call the timer's handler
 * themselves and do not wait for it.
 */
#include "Kelp.UI.Controls.ScrollBar.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp/graphics/SamplePicture.h"
#include "Platform.Screen.h"
#include "TestSupport.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

// A host without a window: client coordinates are screen coordinates less Origin. It notes the
// scrolls it is asked for and may take another position than the one offered.
class TScrollHost final : public IKelpScrollBar {
public:
  struct TScrolled {
    TScrollCode Code;
    int Position;
    // Lets whole lists of scrolls be compared in one check, order included.
    bool operator==(const TScrolled&) const = default;
  };
  std::vector<TScrolled> Scrolls;
  // When set, it runs before the scroll is noted and may change the position, so the log holds the
  // host's answer before the bar clamps it.
  std::function<void(TScrollCode code, int& position)> OnScroll;
  bool Enabled = true;
  bool Animates = false;
  int Updates = 0;
  std::vector<RECT> Invalidated;
  // Not zero, so that client and screen coordinates taken for each other would miss: client (8,
  // 190) is (308, 390) on the screen.
  POINT Origin{300, 200};

  // Reference counting is switched off: the host is a member of the fixture, and a Release must
  // not delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpScrollBar, IKelpControl>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  // At 96 DPI nothing is scaled, so the picture sizes are also the pixel sizes in the layout
  // checks.
  int STDMETHODCALLTYPE GetCurrentDpi() override { return 96; }
  TFont* STDMETHODCALLTYPE GetFont() override { return nullptr; }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled; }
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override { Invalidated.push_back(rect); }
  void STDMETHODCALLTYPE Update() override { ++Updates; }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& p) override { return POINT{p.x + Origin.x, p.y + Origin.y}; }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& p) override { return POINT{p.x - Origin.x, p.y - Origin.y}; }
  TControl* STDMETHODCALLTYPE GetControl() override { return nullptr; }
  bool STDMETHODCALLTYPE CanAnimate() override { return Animates; }
  void STDMETHODCALLTYPE Scroll(TScrollCode code, int& position) override {
    if (OnScroll)
      OnScroll(code, position);
    Scrolls.push_back({code, position});
  }
};

// Frames of the test textures, told apart by colour.
TColor FrameColour(int frame) { return RGB(20 + 20 * frame, 230 - 20 * frame, 90); }
TColor ThumbColour(int frame) { return RGB(200, 40 * frame, 0); }
constexpr TColor kBackground = RGB(255, 255, 255);

// A style with pictures of its own: 16 x 16 buttons (eight frames), a 16-pixel thumb (four
// frames, no content offsets), a white background, for both kinds.
TOwned<TKelpStyleScrollBox> MakeTestStyle() {
  TOwned<TKelpStyleScrollBox> style = MakeOwned<TKelpStyleScrollBox>();
  // Eight frames hold two sets of four states, the up button's first and the down button's after
  // it.
  LoadFlatFrames(style->TextureButtonsVert(), SIZE{16, 16}, 8, FrameColour, true);
  LoadFlatFrames(style->TextureButtonsHorz(), SIZE{16, 16}, 8, FrameColour);
  LoadFlatFrames(style->TextureThumbVert(), SIZE{16, 16}, 4, ThumbColour, true);
  LoadFlatFrames(style->TextureThumbHorz(), SIZE{16, 16}, 4, ThumbColour);
  for (TKelpResourceTexture* background : {style->TextureBackgroundVert(), style->TextureBackgroundHorz()})
    LoadFlatFrames(background, SIZE{16, 16}, 1, [](int) { return kBackground; });
  return style;
}

class KelpUIControlsScrollBar : public ::testing::Test {
protected:
  void SetUp() override { Style = MakeTestStyle(); }
  void TearDown() override {
    // The bar has to go first, while its host and style still exist. Freeing it also ends a fade
    // that may be running, so the shared animation list must be empty afterwards.
    Bar.reset();
    EXPECT_EQ(0, AnimationManager()->Items().Count());
  }

  // A vertical 16 x 200 bar at the host's (0, 0), or a horizontal 200 x 16 one.
  TKelpScrollBarSubClass* MakeBar(TScrollBarKind kind = sbVertical) {
    // Replaces and frees the bar made before, so an earlier pointer from this method is no longer
    // good. The new bar starts with its own range and position, while Host keeps its log until a
    // test clears it.
    Bar = MakeOwned<TKelpScrollBarSubClass>(&Host, Style.get(), kind);
    Bar->Calculate(kind == sbVertical ? RECT{0, 0, 16, 200} : RECT{0, 0, 200, 16});
    return Bar.get();
  }

  // Declared first, so the fake clock is in place before the bar exists and is still there when
  // the bar goes.
  TFakeClock Clock;
  TScrollHost Host;
  TOwned<TKelpStyleScrollBox> Style;
  // Declared last and therefore destroyed first, ahead of the style and the host that it uses.
  TOwned<TKelpScrollBarSubClass> Bar;
};

using TScrolled = TScrollHost::TScrolled;

}  // namespace

TEST_F(KelpUIControlsScrollBar, TheStyleBindsItsTexturesAndDrawsTheDownButtonsStatesAfterTheUpButtons) {
  // A style of its own in place of the fixture's, because the texture names and the default skin
  // are under test here.
  TOwned<TKelpStyleScrollBox> style = MakeOwned<TKelpStyleScrollBox>();
  EXPECT_EQ(L"ScrollBox.Textures.Horz.Background", style->TextureBackgroundHorz()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.Vert.Background", style->TextureBackgroundVert()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.Horz.Buttons", style->TextureButtonsHorz()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.Vert.Buttons", style->TextureButtonsVert()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.Horz.Thumb", style->TextureThumbHorz()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.Vert.Thumb", style->TextureThumbVert()->DefaultID());
  EXPECT_EQ(L"ScrollBox.Textures.SizeGrip", style->TextureSizeGripArea()->DefaultID());
  EXPECT_NE(nullptr, style->TextureThumbVert()->Image()) << "the default skin has a thumb";
  EXPECT_EQ(style->TextureThumbVert(), kpGetObjectProp(style.get(), kpGetPropInfo(style->ClassType(),
                                                                                   L"TextureThumbVert")));
  IKelpScrollBarAppearance* appearance = kpSupports<IKelpScrollBarAppearance>(static_cast<TObject*>(style.get()));
  ASSERT_NE(nullptr, appearance);

  struct TRow {
    TScrollBarKind Kind;
    TKelpScrollBarPart Part;
    TKelpResourceTexture* Texture;
  };
  // Both buttons of a kind share one texture, and the two page areas have none; there the
  // background shows.
  const TRow rows[] = {
      {sbVertical, sbpNone, style->TextureBackgroundVert()}, {sbHorizontal, sbpNone, style->TextureBackgroundHorz()},
      {sbVertical, sbpLineUp, style->TextureButtonsVert()},  {sbHorizontal, sbpLineDown, style->TextureButtonsHorz()},
      {sbVertical, sbpThumb, style->TextureThumbVert()},     {sbHorizontal, sbpThumb, style->TextureThumbHorz()},
      {sbVertical, sbpPageUp, nullptr},                      {sbHorizontal, sbpPageDown, nullptr},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(row.Texture, appearance->GetTexture(row.Kind, row.Part)) << int(row.Kind) << " " << int(row.Part);

  LoadFlatFrames(style->TextureButtonsVert(), SIZE{16, 16}, 8, FrameColour, true);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 16);
  for (TKelpButtonState state : {bstNormal, bstHover, bstPressed, bstDisabled}) {
    for (TKelpScrollBarPart part : {sbpLineUp, sbpLineDown}) {
      // Cleared before each part, so a part that draws nothing cannot pass on the pixel of the one
      // before.
      dib->Reset();
      appearance->DrawPart(dib->GetCanvas(), RECT{0, 0, 16, 16}, sbVertical, part, state);
      // The state is the frame number and the down button adds 4: disabled is frame 3 for the up
      // button and frame 7 for the down button.
      EXPECT_EQ(FrameColour(part == sbpLineDown ? state + 4 : state), PixelAt(dib.get(), 8, 8))
          << int(part) << " " << int(state);
    }
  }
  dib->Reset();
  appearance->DrawPart(dib->GetCanvas(), RECT{0, 0, 16, 16}, sbVertical, sbpPageUp, bstNormal);
  // Row 8, column 8 of a bitmap 16 wide. An alpha of 0 means that the pixel was never written.
  EXPECT_EQ(0, dib->Pixels()[8 * 16 + 8].A) << "a track part has no texture of its own";
}

TEST_F(KelpUIControlsScrollBar, OnlyACentredThumbWithoutContentOffsetsIsOfFixedSize) {
  struct TRow {
    uint8_t StretchMode;
    RECT ContentOffsets;
    bool Resizable;
  };
  // Both conditions are needed for a fixed size: centred and no offsets. Either of them missing
  // makes the thumb resizable.
  const TRow rows[] = {
      {kpSkinStretch, RECT{}, true},
      {kpSkinTile, RECT{}, true},
      {kpSkinCenter, RECT{}, false},
      {kpSkinCenter, RECT{0, 2, 0, 0}, true},  // offsets: the picture grows with the thumb
  };
  for (const TRow& row : rows) {
    Style->TextureThumbVert()->Image()->SetStretchMode(row.StretchMode);
    Style->TextureThumbVert()->Image()->SetContentOffsets(row.ContentOffsets);
    EXPECT_EQ(row.Resizable, Style->IsThumbResizable(sbVertical)) << int(row.StretchMode);
    // Only the vertical texture was changed, so the horizontal answer has to stay the same in each
    // row.
    EXPECT_TRUE(Style->IsThumbResizable(sbHorizontal)) << "the other kind's thumb";
  }
}

TEST_F(KelpUIControlsScrollBar, TheRangeAndThePositionAreClamped) {
  struct TRow {
    const char* Name;
    bool FixedThumb;
    int Min, Max, Position, Page;
    int ExpectedMax, ExpectedPosition, ExpectedPage;
  };
  // The highest position is Max - Page + 1: with 99 and 10 it is 90, so a wish for 200 ends there.
  // A fixed thumb cannot show a page, so a page of 10 is taken off Max instead, which leaves 89
  // and a page of 0. The formula then gives 89 - 0 + 1 = 90, the same last position as before. A
  // Max below Min is raised to Min, and a page is kept between 0 and Max - Min.
  const TRow rows[] = {
      {"past the last page", false, 0, 99, 200, 10, 99, 90, 10},
      {"before Min", false, 5, 99, -3, 10, 99, 5, 10},
      {"Max below Min", false, 10, 3, 0, 0, 10, 10, 0},
      {"page beyond the range", false, 0, 20, 0, 50, 20, 0, 20},
      {"negative page", false, 0, 20, 4, -5, 20, 4, 0},
      {"fixed thumb: the page leaves the range", true, 0, 99, 200, 10, 89, 90, 0},
      {"fixed thumb: a page of 1 stays in it", true, 0, 99, 50, 1, 99, 50, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Set before the bar is made and given its range, since the kind of thumb decides how the page
    // is treated.
    Style->TextureThumbVert()->Image()->SetStretchMode(row.FixedThumb ? kpSkinCenter : kpSkinStretch);
    TKelpScrollBarSubClass* bar = MakeBar();
    // The result tells whether the position changed, not whether the range did. A new bar stands
    // at 0, so a row that ends at 0 may rightly answer false.
    EXPECT_TRUE(bar->SetScrollParams(row.Min, row.Max, row.Position, row.Page, false) || row.ExpectedPosition == 0);
    EXPECT_EQ(row.Min, bar->Min());
    EXPECT_EQ(row.ExpectedMax, bar->Max());
    EXPECT_EQ(row.ExpectedPosition, bar->Position());
    EXPECT_EQ(row.ExpectedPage, bar->Page());
    // The same wishes must clamp to the same values, or a host that repeats its call would see a
    // change each time.
    EXPECT_FALSE(bar->SetScrollParams(row.Min, row.Max, row.Position, row.Page, false)) << "nothing changed";
  }
  // The last row left the thumb centred and thus fixed; the scrolls below need a real page of 10.
  Style->TextureThumbVert()->Image()->SetStretchMode(kpSkinStretch);

  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 0, 10, false);
  // From the bottom at 90, a page takes off 10 and a line takes off 1.
  bar->Scroll(scBottom);
  EXPECT_EQ(90, bar->Position());
  bar->Scroll(scPageUp);
  EXPECT_EQ(80, bar->Position());
  bar->Scroll(scLineUp);
  EXPECT_EQ(79, bar->Position());
  bar->Scroll(scTop);
  EXPECT_EQ(0, bar->Position());
  // Already at the start, the bar still tells the host of the scroll, with the position unchanged
  // at 0.
  bar->Scroll(scLineUp);
  EXPECT_EQ((std::vector<TScrolled>{{scBottom, 90}, {scPageUp, 80}, {scLineUp, 79}, {scTop, 0}, {scLineUp, 0}}),
            Host.Scrolls);

  // The host has the last word, within the range.
  Host.Scrolls.clear();
  // The page down from 0 offers 10, which is answered with 500 and cut to the last position, 90.
  // Any other offer is answered with 33, which lies in the range and is taken as it is.
  Host.OnScroll = [](TScrollCode, int& position) { position = position == 10 ? 500 : 33; };
  bar->Scroll(scPageDown);
  EXPECT_EQ(90, bar->Position()) << "500 clamped";
  bar->Scroll(scLineDown);
  EXPECT_EQ(33, bar->Position());
}

TEST_F(KelpUIControlsScrollBar, SetScrollParamsRepaintsAChangeAndAtOnceWhileTheThumbIsDragged) {
  TKelpScrollBarSubClass* bar = MakeBar();
  EXPECT_TRUE(bar->SetScrollParams(0, 99, 20, 10, false));
  EXPECT_TRUE(Host.Invalidated.empty()) << "no redraw asked";
  EXPECT_FALSE(bar->SetScrollParams(0, 99, 20, 10, true));
  EXPECT_TRUE(Host.Invalidated.empty()) << "nothing changed";
  // False although the range changed, because the position stayed at 20. The repaint has to follow
  // all the same.
  EXPECT_FALSE(bar->SetScrollParams(0, 199, 20, 10, true));
  ASSERT_FALSE(Host.Invalidated.empty()) << "the range changed";
  EXPECT_EQ(Edges(RECT{0, 0, 16, 200}), Edges(Host.Invalidated.back()));
  // Without a drag the repaint is only asked for; it is not forced at once.
  EXPECT_EQ(0, Host.Updates);

  const RECT thumb = bar->Thumb()->Bounds();
  bar->MouseDown(mbLeft, 0, POINT{8, thumb.top + 2});
  ASSERT_EQ(sbpThumb, bar->PressedPart());
  // The press may have caused an update of its own, so the check counts from here.
  const int updates = Host.Updates;
  // The position jumps from 20 to 150 during the drag. The repaint is forced at once, but the
  // thumb is not moved, since the cursor holds it.
  EXPECT_TRUE(bar->SetScrollParams(0, 199, 150, 10, true));
  EXPECT_EQ(updates + 1, Host.Updates);
  EXPECT_EQ(Edges(thumb), Edges(bar->Thumb()->Bounds())) << "the dragged thumb stays under the cursor";
  // A new range changes what each pixel stands for, so here the layout wins over the hold.
  bar->SetScrollParams(0, 99, 150, 10, true);
  EXPECT_NE(Edges(thumb), Edges(bar->Thumb()->Bounds())) << "a new range lays the thumb out again";
}

// The part rectangles of a bar 200 long with 16-pixel buttons and a 16-pixel minimum thumb; the
// track runs from 16 to 184 (168 pixels).
TEST_F(KelpUIControlsScrollBar, ThePartsLieAlongTheBarForBothKinds) {
  struct TRow {
    int Max, Position, Page;
    int ThumbStart, ThumbEnd;  // along the bar; 0, 0 for none
  };
  // The length is the page's share of the range times 168, but at least 16. The start is the free
  // track times the position over the last position. The fourth row traced: 50 of 100 is 84
  // pixels, which leaves 84 free; 84 x 25 / 50 = 42, and 16 + 42 = 58.
  const TRow rows[] = {
      {99, 0, 10, 16, 33},      // 10 of 100 is 16.8 pixels, rounded to 17
      {99, 45, 10, 92, 109},    // 151 free pixels x 45 / 90 = 75.5, rounded away from zero
      {99, 90, 10, 167, 184},   // the last page ends at the down button
      {99, 25, 50, 58, 142},    // half the range: 84 pixels
      {1000, 0, 1, 16, 32},     // a tiny page still gets the minimum thumb
      {100, 50, 0, 92, 108},    // no page: the minimum thumb, 152 x 50 / 100 further
      {0, 0, 0, 16, 32},        // Max = Min: at the start
      {100, 101, 0, 168, 184},  // one past Max (the range allows it without a page): still on the track
  };
  for (TScrollBarKind kind : {sbVertical, sbHorizontal}) {
    // One bar serves all rows of a kind, so each row also proves that nothing of the layout before
    // it is left over.
    TKelpScrollBarSubClass* bar = MakeBar(kind);
    EXPECT_EQ(16, bar->ThumbMinSize());
    // Along the bar from Start to End, across it all of its 16 pixels.
    auto along = [kind](int start, int end) {
      return Edges(kind == sbVertical ? RECT{0, start, 16, end} : RECT{start, 0, end, 16});
    };
    for (const TRow& row : rows) {
      SCOPED_TRACE(testing::Message() << (kind == sbVertical ? "vertical " : "horizontal ") << row.Max << " "
                                      << row.Position << " " << row.Page);
      bar->SetScrollParams(0, row.Max, row.Position, row.Page, false);
      EXPECT_EQ(along(0, 16), Edges(bar->ButtonUp()->Bounds()));
      EXPECT_EQ(along(184, 200), Edges(bar->ButtonDown()->Bounds()));
      EXPECT_EQ(along(row.ThumbStart, row.ThumbEnd), Edges(bar->Thumb()->Bounds()));
      // The page areas fill the track up to the thumb without a gap. With the thumb at the start
      // the first one is empty, from 16 to 16.
      EXPECT_EQ(along(16, row.ThumbStart), Edges(bar->PageUpBounds()));
      EXPECT_EQ(along(row.ThumbEnd, 184), Edges(bar->PageDownBounds()));
    }
    // The points fit the last row, whose thumb lies from 168 to 184. 199 is the last pixel of the
    // down button, since the far edge of 200 no longer belongs to it.
    const POINT inThumb = kind == sbVertical ? POINT{8, 175} : POINT{175, 8};
    const POINT inPageUp = kind == sbVertical ? POINT{8, 100} : POINT{100, 8};
    const POINT inDown = kind == sbVertical ? POINT{8, 199} : POINT{199, 8};
    EXPECT_EQ(sbpThumb, bar->HitTest(inThumb));
    EXPECT_EQ(sbpPageUp, bar->HitTest(inPageUp));
    EXPECT_EQ(sbpLineDown, bar->HitTest(inDown));
    EXPECT_EQ(sbpNone, bar->HitTest(POINT{300, 300}));
  }
}

TEST_F(KelpUIControlsScrollBar, AShortTrackOrADisabledHostShowsNoThumb) {
  Bar = MakeOwned<TKelpScrollBarSubClass>(&Host, Style.get(), sbVertical);
  Bar->Calculate(RECT{0, 0, 16, 40});  // an 8-pixel track
  // With a page and without one: the 16-pixel minimum does not fit into 8 pixels either way.
  for (int page : {10, 0}) {
    SCOPED_TRACE(page);
    Bar->SetScrollParams(0, 99, 5, page, false);
    EXPECT_TRUE(IsRectEmpty(&Bar->Thumb()->Bounds()));
    EXPECT_TRUE(IsRectEmpty(&Bar->PageUpBounds()));
    EXPECT_TRUE(IsRectEmpty(&Bar->PageDownBounds()));
    // The bare track answers as no part at all, so a click there finds no page area.
    EXPECT_EQ(sbpNone, Bar->HitTest(POINT{8, 20}));
  }

  // Disabled: the buttons in their disabled frames, the track bare.
  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 40, 10, false);
  Host.Enabled = false;
  // The bar has to be told to look at its host again after Enabled has changed.
  bar->Refresh();
  EXPECT_TRUE(IsRectEmpty(&bar->Thumb()->Bounds()));
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 200);
  bar->Draw(dib->GetCanvas());
  // The last frame of each set of four is the disabled one: 3 for the up button, 7 for the down
  // button.
  EXPECT_EQ(FrameColour(3), PixelAt(dib.get(), 8, 8));
  EXPECT_EQ(FrameColour(7), PixelAt(dib.get(), 8, 192));
  for (int y = 16; y < 184; y += 8)
    ASSERT_EQ(kBackground, PixelAt(dib.get(), 8, y)) << y;
  EXPECT_EQ(bstDisabled, bar->Thumb()->State());
}

TEST_F(KelpUIControlsScrollBar, TheThumbIsDrawnAndHitGrownByItsContentOffsets) {
  // Offsets of 3 at both ends let the picture stick out beyond the thumb's own rectangle.
  Style->TextureThumbVert()->Image()->SetContentOffsets(RECT{0, 3, 0, 3});
  TKelpScrollBarSubClass* bar = MakeBar();
  EXPECT_EQ(10, bar->ThumbMinSize()) << "16 less 3 at each end";
  bar->SetScrollParams(0, 99, 45, 10, false);
  // The thumb's rectangle is what the layout works with; the drawn one is larger by the offsets,
  // and the hit test goes by it.
  const RECT thumb = bar->Thumb()->Bounds();
  const RECT drawn = bar->Thumb()->GetDrawRect();
  EXPECT_EQ(Edges(RECT{thumb.left, thumb.top - 3, thumb.right, thumb.bottom + 3}), Edges(drawn));
  EXPECT_EQ(sbpThumb, bar->HitTest(POINT{8, thumb.top - 2})) << "the overhang is the thumb's";
  // Four pixels above the thumb is one beyond the overhang of 3, so the page area begins again.
  EXPECT_EQ(sbpPageUp, bar->HitTest(POINT{8, thumb.top - 4}));

  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 200);
  bar->Draw(dib->GetCanvas());
  // One row into the drawn rectangle is still above the thumb's own top, so the overhang is really
  // painted. The row just above it, checked next, shows the background.
  EXPECT_EQ(ThumbColour(0), PixelAt(dib.get(), 8, drawn.top + 1));
  EXPECT_EQ(kBackground, PixelAt(dib.get(), 8, drawn.top - 1));
  EXPECT_EQ(FrameColour(0), PixelAt(dib.get(), 8, 8));
  EXPECT_EQ(FrameColour(4), PixelAt(dib.get(), 8, 192));
  WriteSamplePicture(dib.get(), L"KelpUIControlsScrollBar.Vertical.png");
}

TEST_F(KelpUIControlsScrollBar, TheDraggedThumbFollowsTheCursorAndReturnsFarOffTheBar) {
  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 0, 10, false);  // thumb 16..33
  // Pressed 4 pixels below the thumb's top at 16. The drag keeps that distance: with the cursor at
  // 96 the top is at 92.
  bar->MouseDown(mbLeft, 0, POINT{8, 20});
  EXPECT_EQ(sbpThumb, bar->PressedPart());
  EXPECT_EQ(bstPressed, bar->Thumb()->State());
  struct TMove {
    POINT Point;
    int ThumbTop;
    int Position;
  };
  // The rows build on each other within one drag. The way back from pixels to a position is
  // rounded: 76 x 90 / 151 = 45.3 gives 45, and 40 x 90 / 151 = 23.8 gives 24. The distance counts
  // from the bar's outermost pixel, column 15 or row 199, and 120 still tracks while 121 does not.
  const TMove moves[] = {
      {{8, 96}, 92, 45},     // 76 pixels of 151 free ones: 45 of 90
      {{136, 96}, 16, 0},    // 121 pixels right of the bar's last column: back to the start
      {{135, 96}, 92, 45},   // within 120: tracking again
      {{-121, 96}, 16, 0},   // as far left
      {{8, 319}, 167, 90},   // 120 below the bar: the thumb stops at the down button
      {{8, 320}, 16, 0},     // 121 below
      {{8, 0}, 16, 0},       // above the track: the thumb stops at the up button
      {{8, 60}, 56, 24},     // 40 down
      {{8, 20}, 16, 0},      // back on the row where the drag began
  };
  for (const TMove& move : moves) {
    SCOPED_TRACE(testing::Message() << move.Point.x << "," << move.Point.y);
    bar->MouseMove(0, move.Point);
    EXPECT_EQ(move.ThumbTop, bar->Thumb()->Bounds().top);
    // The length stays 17 on the whole way; a drag moves the thumb and never resizes it.
    EXPECT_EQ(17, bar->Thumb()->Bounds().bottom - bar->Thumb()->Bounds().top);
    EXPECT_EQ(move.Position, bar->Position());
  }
  // Puts the drag back at position 24, and the log is then cleared so that only the release is
  // compared.
  bar->MouseMove(0, POINT{8, 60});
  Host.Scrolls.clear();
  bar->MouseUp(mbLeft, 0, POINT{8, 60});
  // A release reports the final position first and the end of the scroll after it.
  EXPECT_EQ((std::vector<TScrolled>{{scPosition, 24}, {scEndScroll, 24}}), Host.Scrolls);
  EXPECT_EQ(sbpNone, bar->PressedPart());
  // The cursor is still over the thumb, so it goes from pressed to hot and not back to normal.
  EXPECT_EQ(sbpThumb, bar->HotPart());
  EXPECT_EQ(bstHover, bar->Thumb()->State());
  EXPECT_EQ(56, bar->Thumb()->Bounds().top) << "laid out from the position again: 151 x 24 / 90 = 40.3";
}

TEST_F(KelpUIControlsScrollBar, TheDragReportsTrackThenPositionAndEndWhenCancelled) {
  TKelpScrollBarSubClass* bar = MakeBar(sbHorizontal);
  bar->SetScrollParams(0, 99, 0, 10, false);
  bar->MouseDown(mbLeft, 0, POINT{20, 8});
  bar->MouseMove(0, POINT{96, 8});
  // For a horizontal bar the far-off distance is measured downwards: 136 - 15 = 121, one too many,
  // so the position returns to 0 until the next move.
  bar->MouseMove(0, POINT{96, 136});  // 121 below a horizontal bar
  // 96 pixels from the press at 20: 96 x 90 / 151 = 57.2, so position 57.
  bar->MouseMove(0, POINT{116, 8});
  TMessage cancel{CM_CANCELMODE, 0, 0, 0};
  // A cancel ends the drag as a release would: the position reached so far is kept and reported,
  // followed by the end.
  bar->Dispatch(cancel);
  EXPECT_EQ((std::vector<TScrolled>{{scTrack, 0}, {scTrack, 45}, {scTrack, 0}, {scTrack, 57}, {scPosition, 57},
                                    {scEndScroll, 57}}),
            Host.Scrolls);
  EXPECT_EQ(sbpNone, bar->PressedPart());
  // With nothing pressed, neither a second cancel nor the late release may report an end again.
  bar->Dispatch(cancel);
  bar->MouseUp(mbLeft, 0, POINT{116, 8});
  EXPECT_EQ(6u, Host.Scrolls.size()) << "nothing pressed any more";
}

TEST_F(KelpUIControlsScrollBar, AThumbThatFillsTheTrackDragsWithoutAFault) {
  TKelpScrollBarSubClass* bar = MakeBar();
  // 168 x 998 / 1000 = 167.7, which rounds to 168 and leaves no free pixel. Turning pixels into a
  // position would divide by zero, so the bar has to treat this case apart.
  bar->SetScrollParams(0, 999, 2, 998, false);  // 998 of 1000 rounds up to the whole track
  ASSERT_EQ(Edges(RECT{0, 16, 16, 184}), Edges(bar->Thumb()->Bounds()));
  bar->MouseDown(mbLeft, 0, POINT{8, 100});
  // The last position is 999 - 998 + 1 = 2 and the bar is already there, so dragging down reports
  // nothing new. Dragging up, although the thumb cannot move, goes to the start at 0.
  bar->MouseMove(0, POINT{8, 150});
  bar->MouseMove(0, POINT{8, 50});
  bar->MouseUp(mbLeft, 0, POINT{8, 50});
  EXPECT_EQ((std::vector<TScrolled>{{scTrack, 2}, {scTrack, 0}, {scPosition, 0}, {scEndScroll, 0}}), Host.Scrolls);
  EXPECT_EQ(0, bar->Position());
}

TEST_F(KelpUIControlsScrollBar, AShiftOrMiddleClickJumpsTheThumbUnderTheCursor) {
  struct TRow {
    TMouseButton Button;
    TShiftState Shift;
  };
  // The middle button jumps with or without shift; the left one needs shift, and without it pages,
  // as shown further down.
  for (const TRow& row : {TRow{mbMiddle, 0}, TRow{mbLeft, ssShift}, TRow{mbMiddle, ssShift}}) {
    SCOPED_TRACE(testing::Message() << int(row.Button) << " " << row.Shift);
    Host.Scrolls.clear();
    TKelpScrollBarSubClass* bar = MakeBar();
    bar->SetScrollParams(0, 99, 0, 10, false);  // thumb 16..33, centre 24
    // The jump is a drag begun under the cursor: the centre moves from 24 to 150, so the top moves
    // from 16 to 142. 126 x 90 / 151 = 75.1 gives position 75. The log therefore shows a track at
    // the old position and then one at the new.
    bar->MouseDown(row.Button, row.Shift, POINT{8, 150});
    EXPECT_EQ(sbpThumb, bar->PressedPart());
    EXPECT_EQ(142, bar->Thumb()->Bounds().top) << "its centre at the cursor";
    // Dragging needs no repeat, so the timer that serves held buttons and tracks stays off.
    EXPECT_FALSE(bar->Timer()->Enabled());
    bar->MouseUp(row.Button, 0, POINT{8, 150});
    EXPECT_EQ((std::vector<TScrolled>{{scTrack, 0}, {scTrack, 75}, {scPosition, 75}, {scEndScroll, 75}}),
              Host.Scrolls);
  }

  // A plain click pages; the right button does nothing.
  Host.Scrolls.clear();
  // A new bar, since the loop left the last one at position 75.
  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 0, 10, false);
  bar->MouseDown(mbRight, 0, POINT{8, 150});
  EXPECT_EQ(sbpNone, bar->PressedPart());
  // The thumb ends at 33, so 150 is on the page-down area. The page is scrolled at the press
  // itself, before the timer has run.
  bar->MouseDown(mbLeft, 0, POINT{8, 150});
  EXPECT_EQ(sbpPageDown, bar->PressedPart());
  EXPECT_EQ((std::vector<TScrolled>{{scPageDown, 10}}), Host.Scrolls);
  EXPECT_TRUE(bar->Timer()->Enabled());
  // The first wait is the longer one, which keeps a short click from scrolling twice.
  EXPECT_EQ(TKelpScrollBarSubClass::kRepeatDelay, bar->Timer()->Interval());
}

TEST_F(KelpUIControlsScrollBar, LeavingTheHoverFadesOnlyWhenTheHostCanAnimate) {
  for (bool animates : {false, true}) {
    SCOPED_TRACE(animates ? "animating host" : "still host");
    Host.Animates = animates;
    TKelpScrollBarSubClass* bar = MakeBar();
    // The point (8, 8) is the middle of the up button.
    bar->MouseMove(0, POINT{8, 8});
    EXPECT_EQ(sbpLineUp, bar->HotPart());
    EXPECT_EQ(bstHover, bar->ButtonUp()->State());
    EXPECT_EQ(bstNormal, bar->ButtonDown()->State());
    bar->MouseDown(mbLeft, 0, POINT{8, 8});
    EXPECT_EQ(bstPressed, bar->ButtonUp()->State());
    bar->MouseUp(mbLeft, 0, POINT{8, 8});
    EXPECT_EQ(bstHover, bar->ButtonUp()->State());
    EXPECT_EQ(0, AnimationManager()->Items().Count()) << "only leaving the hover fades";

    bar->MouseLeave();
    // The state changes at once in both cases; the fade affects only what is drawn.
    EXPECT_EQ(bstNormal, bar->ButtonUp()->State());
    TKelpAnimation* fade = nullptr;
    // Find answers true only when a fade is registered for this button, so the host's answer from
    // CanAnimate decides whether one was started.
    EXPECT_EQ(animates, AnimationManager()->Find(bar->ButtonUp(), fade));
    // At the start of the fade the button still shows its hover look.
    TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 200);
    bar->Draw(dib->GetCanvas());
    // Frame 1 is the hover look and frame 0 the normal one. The fade has not advanced yet, so the
    // animating host still shows frame 1.
    EXPECT_EQ(FrameColour(animates ? 1 : 0), PixelAt(dib.get(), 8, 8));
    Bar.reset();  // ends its fade
    EXPECT_EQ(0, AnimationManager()->Items().Count());
  }
}

// The repeat reads the real cursor when its timer ticks.
class KelpUIControlsScrollBarOnDisplay : public KelpUIControlsScrollBar {
protected:
  void TearDown() override {
    // The cursor is parked again first; then the base frees the bar and checks the animations.
    TMouse::SetCursorPos(POINT{5, 5});
    KelpUIControlsScrollBar::TearDown();
  }
  // The bar asks for the cursor in screen coordinates, so the point goes through the host's
  // Origin.
  void CursorAt(POINT client) { TMouse::SetCursorPos(Host.ClientToScreen(client)); }
  // Calls the timer's handler directly, so no time passes and no messages are needed. It does so
  // even when the timer is off, which is why the tests check Enabled separately.
  void Tick() { Bar->Timer()->OnTimer()(Bar->Timer()); }
};

TEST_F(KelpUIControlsScrollBarOnDisplay, AHeldButtonRepeatsWhileTheCursorStaysOnIt) {
  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 0, 10, false);
  const POINT onButton{8, 190};
  const POINT offButton{8, 100};
  // The cursor has to be in place as well: the press carries its own point, but the tick looks at
  // the real cursor.
  CursorAt(onButton);
  bar->MouseDown(mbLeft, 0, onButton);
  EXPECT_EQ((std::vector<TScrolled>{{scLineDown, 1}}), Host.Scrolls) << "one scroll at the press";
  EXPECT_TRUE(bar->Timer()->Enabled());
  // The first repeat waits 400 ms; the first tick then shortens the interval to 60.
  EXPECT_EQ(400u, bar->Timer()->Interval());

  Tick();
  EXPECT_EQ(60u, bar->Timer()->Interval());
  EXPECT_TRUE(bar->Timer()->Enabled());
  EXPECT_EQ(2, bar->Position());

  // Off the button the repeat pauses, the press stays; back on it, it goes on at 60 ms.
  CursorAt(offButton);
  // This tick finds the cursor off the button: it switches the timer off and scrolls nothing.
  Tick();
  EXPECT_FALSE(bar->Timer()->Enabled());
  EXPECT_EQ(2, bar->Position());
  // A move that is still off the button must not restart the repeat, and the button keeps its
  // pressed look.
  bar->MouseMove(ssLeft, offButton);
  EXPECT_FALSE(bar->Timer()->Enabled());
  EXPECT_EQ(sbpLineDown, bar->PressedPart());
  EXPECT_EQ(bstPressed, bar->ButtonDown()->State());
  CursorAt(onButton);
  // Coming back starts the timer again but does not scroll by itself: the position goes from 2 to
  // 3 only with the next tick.
  bar->MouseMove(ssLeft, onButton);
  EXPECT_TRUE(bar->Timer()->Enabled());
  EXPECT_EQ(60u, bar->Timer()->Interval());
  Tick();
  EXPECT_EQ(3, bar->Position());

  bar->MouseUp(mbLeft, 0, onButton);
  EXPECT_FALSE(bar->Timer()->Enabled());
  // One entry for the press and one for each tick that found the cursor on the button. The pause
  // leaves no trace, and the end is reported once.
  EXPECT_EQ((std::vector<TScrolled>{{scLineDown, 1}, {scLineDown, 2}, {scLineDown, 3}, {scEndScroll, 3}}),
            Host.Scrolls);
  EXPECT_EQ(bstHover, bar->ButtonDown()->State());
}

TEST_F(KelpUIControlsScrollBarOnDisplay, AHeldTrackPagesUntilTheThumbPassesTheCursor) {
  TKelpScrollBarSubClass* bar = MakeBar();
  bar->SetScrollParams(0, 99, 0, 10, false);
  const POINT onTrack{8, 60};
  // The tick compares the real cursor with the part that was pressed, so the cursor has to stand
  // on the track.
  CursorAt(onTrack);
  bar->MouseDown(mbLeft, 0, onTrack);  // thumb 16..33: the point is on the page-down track
  EXPECT_EQ(10, bar->Position());      // thumb 33..50
  // 151 x 20 / 90 = 33.6 moves the thumb 34 pixels on, to 50..67, which covers the cursor's 60.
  // Without the stop on the next tick the thumb would run past the cursor.
  Tick();
  EXPECT_EQ(20, bar->Position());      // thumb 50..67: now under the cursor
  Tick();
  EXPECT_EQ(20, bar->Position());
  EXPECT_FALSE(bar->Timer()->Enabled()) << "the cursor is on the thumb, not on the pressed track";
  // The press itself stays until the release; only the repeat has stopped.
  EXPECT_EQ(sbpPageDown, bar->PressedPart());
}

TEST_F(KelpUIControlsScrollBar, TheDefaultSkinDrawsBothKinds) {
  TOwned<TKelpStyleScrollBox> style = MakeOwned<TKelpStyleScrollBox>();
  // Taken from the skin and not fixed, so the bars get the width that the thumb's picture was made
  // for.
  const int thickness = style->TextureThumbVert()->GetFrameSize().cx;
  ASSERT_GT(thickness, 0);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(220, 220);
  // An opaque grey lies beneath both bars, so a track that was not drawn can be told by its
  // colour.
  kpFillRectAlpha(dib->GetCanvas(), RECT{0, 0, 220, 220}, 0xFF808080, 0);
  TOwned<TKelpScrollBarSubClass> vertical = MakeOwned<TKelpScrollBarSubClass>(&Host, style.get(), sbVertical);
  vertical->Calculate(RECT{200, 0, 200 + thickness, 200});
  // The last position is 99 - 20 + 1 = 80. Both bars stay below it, at 30 and 70, so that each has
  // a page-down area to probe.
  vertical->SetScrollParams(0, 99, 30, 20, false);
  TOwned<TKelpScrollBarSubClass> horizontal = MakeOwned<TKelpScrollBarSubClass>(&Host, style.get(), sbHorizontal);
  horizontal->Calculate(RECT{0, 200, 200, 200 + thickness});
  horizontal->SetScrollParams(0, 99, 70, 20, false);
  vertical->Draw(dib->GetCanvas());
  horizontal->Draw(dib->GetCanvas());
  WriteSamplePicture(dib.get(), L"KelpUIControlsScrollBar.DefaultSkin.png");

  for (TKelpScrollBarSubClass* bar : {vertical.get(), horizontal.get()}) {
    const RECT thumb = bar->Thumb()->Bounds();
    // An empty thumb would make the colour comparison below meaningless, so the test stops here.
    ASSERT_FALSE(IsRectEmpty(&thumb));
    const RECT track = bar->PageDownBounds();
    // The skin's thumb is a pill whose one-pixel caps end a stretched body: probe the body.
    EXPECT_NE(PixelAt(dib.get(), (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2),
              PixelAt(dib.get(), (track.left + track.right) / 2, (track.top + track.bottom) / 2))
        << "the thumb stands out of the track";
    // The mask removes the alpha byte, since the pixel is compared as a colour without it. The
    // three parts of the grey are equal, so their order does not matter.
    EXPECT_NE(0xFF808080 & 0xFFFFFF, PixelAt(dib.get(), (track.left + track.right) / 2, (track.top + track.bottom) / 2))
        << "the track is drawn";
  }
}
