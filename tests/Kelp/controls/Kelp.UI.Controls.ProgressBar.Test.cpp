/*
 * Tests a progress bar by reading its properties and by painting it into a bitmap whose pixels are
 * turned into text. A flat texture with three plain colours takes the place of the skin's, so a
 * painted row becomes a run string such as "F100 B100" that a case can compare. The fixture puts a
 * 200-pixel bar on a shown host window, while the style cases build bars without a parent. The
 * waiting animation is advanced by calling the timer's event directly, so the cases don't depend
 * on elapsed time. The last case goes back to the default skin and compares pixels with each
 * other.
 */
#include "Kelp.UI.Controls.ProgressBar.h"

#include "Kelp/ui/TextureTestSupport.h"
#include "Platform.TypInfo.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The window whose update region the invalidation case reads: a repaint requested by the bar shows
// up there.
class TBarHost : public TTopmostWindowOf<TCustomControl> {
  PLATFORM_CLASS(TBarHost, TTopmostWindowOf<TCustomControl>)
public:
  using inherited::inherited;
};

// The flat test texture's frames: enabled background, fill, disabled background.
constexpr TColor kBarBackground = RGB(0, 0, 160);
constexpr TColor kFill = RGB(0, 160, 0);
constexpr TColor kDisabled = RGB(160, 0, 0);
// Where the fill ends inside the bar, the fill rectangle reaches this far past its core: a core of
// 0 to 100 gives a fill of 0 to 102.
constexpr int kFillMargin = 2;

// The index is not checked and must be 0 to 2, in the frame order that the bar's texture uses.
TColor TestFrameColour(int frame) {
  const TColor colours[] = {kBarBackground, kFill, kDisabled};
  return colours[frame];
}

// Bar's texture becomes three flat 8 x 8 frames whose sides are 2-pixel margins.
void UseFlatTexture(TKelpProgressBar* bar) {
  TKelpResourceTexture* texture = bar->Style()->Texture();
  LoadFlatFrames(texture, SIZE{8, 8}, 3, TestFrameColour);
  // The margins go on the image that the texture holds after the load, so the load comes first.
  texture->Image()->SetMargins(RECT{kFillMargin, 0, kFillMargin, 0});
}

// One letter per pixel of a DIB row: B background, F fill, D disabled background, ? anything else.
char Letter(uint32_t pixel) {
  // A TColor keeps red in its low byte and a 32-bit DIB pixel keeps blue there, so the constants
  // are converted before the comparison. Otherwise the blue background and the red disabled frame
  // would trade places.
  if (pixel == DibColor(kBarBackground))
    return 'B';
  if (pixel == DibColor(kFill))
    return 'F';
  if (pixel == DibColor(kDisabled))
    return 'D';
  return '?';
}

// Row Y as runs of letters with their lengths: "F100 B100".
std::string Runs(const TTestDib& dib, int y) {
  std::string runs;
  int x = 0;
  while (x < dib.Width()) {
    const char letter = Letter(dib.Pixel(x, y));
    // x is the start of a run and end the first pixel with another letter. Starting at x + 1 gives
    // a run at least one pixel, so the outer loop always moves on. A 200-pixel row filled to 100
    // yields F100, continues at x = 100 and yields B100.
    int end = x + 1;
    while (end < dib.Width() && Letter(dib.Pixel(end, y)) == letter)
      ++end;
    if (!runs.empty())
      runs += ' ';
    runs += letter;
    runs += std::to_string(end - x);
    x = end;
  }
  return runs;
}

// The bar painted over fuchsia, as runs; every row is the same, or the runs of the first that is not.
std::string PaintedRuns(TKelpProgressBar* bar) {
  // Fuchsia is none of the three frame colours, so a pixel that the bar leaves unpainted comes out
  // as '?'.
  std::unique_ptr<TTestDib> dib = PaintWindowless(bar, clFuchsia);
  const std::string first = Runs(*dib, 0);
  for (int y = 1; y < dib->Height(); ++y) {
    const std::string row = Runs(*dib, y);
    // The text returned here can't equal an expected run string, so the comparison in the case
    // fails and its message shows both rows.
    if (row != first) {
      std::ostringstream differs;
      differs << "row " << y << ": " << row << " / row 0: " << first;
      return differs.str();
    }
  }
  return first;
}

// A 200-pixel bar with the flat texture on a shown host window at (1000, 700).
class KelpProgressBar : public testing::Test {
protected:
  TOwned<TBarHost> Host = MakeOwned<TBarHost>();
  TKelpProgressBar* Bar = nullptr;

  void SetUp() override {
    Host->SetBoundsRect(RECT{1000, 700, 1240, 740});
    Bar = New<TKelpProgressBar>(Host.get());
    Bar->SetParent(Host.get());
    // 16 is also the height that auto-sizing gives at 96 DPI, so the client rectangle is the 200 x
    // 16 that the part calculations expect.
    Bar->SetBounds(10, 10, 200, 16);
    UseFlatTexture(Bar);
    Host->SetVisible(true);
  }

  // Drives the waiting timer by hand: one tick of its event.
  void Tick() { Bar->Timer()->OnTimer()(Bar->Timer()); }
};

TEST(KelpProgressBarStyle, TheTextureIsBoundToItsSkinIDAndPublished) {
  TOwned<TKelpStyleProgress> style = MakeOwned<TKelpStyleProgress>();
  EXPECT_EQ(L"ProgressBar.Texture", style->Texture()->ID());
  // Reading through the property table must give the same object as the getter, not an equal copy.
  EXPECT_EQ(style->Texture(), kpGetObjectProp(style.get(), kpGetPropInfo(style->ClassType(), L"Texture")));
  // The default skins give it its three frames.
  ASSERT_NE(nullptr, style->Texture()->Image());
  EXPECT_EQ(3, style->Texture()->Image()->FrameCount());
}

TEST(KelpProgressBarStyle, ANewBarIsSixteenHighWithTheDefaultLimitsAndNothingStored) {
  TOwned<TKelpProgressBar> bar = MakeOwned<TKelpProgressBar>();
  EXPECT_TRUE(bar->AutoSize());
  EXPECT_EQ(TKelpGraphicControl::DefaultWidth, bar->Width());
  EXPECT_EQ(16, bar->Height());
  EXPECT_EQ(0.0f, bar->Min());
  EXPECT_EQ(0.0f, bar->Max());
  EXPECT_EQ(0.0f, bar->Progress());
  // Two limits of zero stand for a range of 100, which is why Progress 50 fills half of an
  // untouched bar although Max reads 0.
  EXPECT_EQ(100.0f, bar->GetRange());
  EXPECT_FALSE(bar->WaitingMode());
  EXPECT_FALSE(bar->Timer()->Enabled());
  // A disabled timer holds no system timer, and its ID of 0 shows that.
  EXPECT_EQ(0u, bar->Timer()->TimerID());
  EXPECT_EQ(TKelpProgressBar::WaitingInterval, bar->Timer()->Interval());
  EXPECT_THROW(bar->GetValue(3), EArgumentOutOfRangeException);
  EXPECT_THROW(bar->SetValue(-1, 1), EArgumentOutOfRangeException);

  TClass cls = bar->ClassType();
  for (const wchar_t* name : {L"AutoSize", L"Max", L"Min", L"Progress", L"WaitingMode"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    // A property that reports itself as not stored is left out when the bar is streamed, so
    // defaults must not count as stored.
    EXPECT_FALSE(kpIsStoredProp(bar.get(), kpGetPropInfo(cls, name)));
  }
  for (const wchar_t* name : {L"Align", L"Anchors", L"Enabled", L"Visible", L"ResourceCollection", L"Style"})
    EXPECT_NE(nullptr, kpFindPropInfo(cls, name)) << testing::PrintToString(std::wstring(name));
}

TEST(KelpProgressBarStyle, TheValuesArePublishedAsFloatsAndStoredWhenNotZero) {
  TOwned<TKelpProgressBar> bar = MakeOwned<TKelpProgressBar>();
  TClass cls = bar->ClassType();
  const TPropInfo& max = kpGetPropInfo(cls, L"Max");
  const TPropInfo& min = kpGetPropInfo(cls, L"Min");
  const TPropInfo& progress = kpGetPropInfo(cls, L"Progress");
  EXPECT_EQ(TTypeKind::Float, progress.Kind());
  kpSetFloatProp(bar.get(), max, 8);
  // 8, 2.5 and -1 pass between double and float without rounding, so exact comparison works here.
  kpSetFloatProp(bar.get(), progress, 2.5);
  EXPECT_EQ(8.0f, bar->Max());
  EXPECT_EQ(2.5f, bar->Progress());
  EXPECT_EQ(8.0, kpGetFloatProp(bar.get(), max));
  EXPECT_TRUE(kpIsStoredProp(bar.get(), max));
  EXPECT_FALSE(kpIsStoredProp(bar.get(), min));
  EXPECT_TRUE(kpIsStoredProp(bar.get(), progress));
  // The stored check asks for a value other than zero, not for a positive one, so -1 counts.
  kpSetFloatProp(bar.get(), min, -1);
  EXPECT_TRUE(kpIsStoredProp(bar.get(), min));

  // AutoSize is on in a new bar, so switching it off is what makes it stored; for WaitingMode it
  // is the other way round.
  bar->SetAutoSize(false);
  kpSetOrdProp(bar.get(), kpGetPropInfo(cls, L"WaitingMode"), 1);
  EXPECT_TRUE(bar->WaitingMode());
  EXPECT_TRUE(kpIsStoredProp(bar.get(), kpGetPropInfo(cls, L"WaitingMode")));
  EXPECT_TRUE(kpIsStoredProp(bar.get(), kpGetPropInfo(cls, L"AutoSize")));
}

TEST(KelpProgressBarStyle, TheHeightIsSixteenAtTheBarsDpiAndTheStyleFollows) {
  // The heights scale from 96 DPI: 16 * 120 / 96 = 20 and 16 * 144 / 96 = 24.
  for (const auto& [dpi, height] : {std::pair{96, 16}, std::pair{120, 20}, std::pair{144, 24}}) {
    SCOPED_TRACE(dpi);
    TOwned<TKelpProgressBar> bar = MakeOwned<TKelpProgressBar>();
    bar->ScaleForPPI(dpi);
    EXPECT_EQ(height, bar->Height());
    EXPECT_EQ(dpi, bar->Style()->TargetDPI());
    bar->SetBounds(0, 0, 150, 40);  // only the height is the bar's own
    EXPECT_EQ(150, bar->Width());
    EXPECT_EQ(height, bar->Height());
  }
}

TEST(KelpProgressBarStyle, OnlyATextureWithoutTransparentPixelsMakesTheBarOpaque) {
  TOwned<TKelpProgressBar> bar = MakeOwned<TKelpProgressBar>();
  // The default picture has rounded corners.
  EXPECT_FALSE(bar->ControlStyle() & csOpaque);
  // The bar itself is not called here: a change of its style's texture has to reach the bar and
  // update the flag.
  UseFlatTexture(bar.get());
  EXPECT_TRUE(bar->ControlStyle() & csOpaque);
}

TEST_F(KelpProgressBar, TheFillFollowsProgressBetweenTheLimits) {
  // The steps share one bar and depend on their order, since each starts from the limits and
  // Progress that the previous one left. Progress is kept unclamped: the 50 set while both limits
  // are 10 fills the bar once Max becomes 30. At 15 between 10 and 30 the fill is (15 - 10) / 20 *
  // 200 = 50 pixels. That 15 survives the next two steps, so with the default range back it fills
  // 15 percent, or 30 pixels.
  const struct {
    const char* Step;
    std::function<void()> Set;
    float Min, Max;
    const char* Runs;
  } steps[] = {
      {"Progress 50 of the default 100", [&] { Bar->SetProgress(50); }, 0, 0, "F100 B100"},
      {"Progress 150", [&] { Bar->SetProgress(150); }, 0, 0, "F200"},
      {"Progress -10", [&] { Bar->SetProgress(-10); }, 0, 0, "B200"},
      {"Min 20 raises Max", [&] { Bar->SetMin(20); }, 20, 20, "B200"},
      {"Max 10 lowers Min", [&] { Bar->SetMax(10); }, 10, 10, "B200"},
      {"equal limits draw no fill", [&] { Bar->SetProgress(50); }, 10, 10, "B200"},
      {"Max 30", [&] { Bar->SetMax(30); }, 10, 30, "F200"},
      {"Progress 15 is a quarter of 10..30", [&] { Bar->SetProgress(15); }, 10, 30, "F50 B150"},
      {"Min 30 raises Max", [&] { Bar->SetMin(30); }, 30, 30, "B200"},
      {"Max 0 lowers Min", [&] { Bar->SetMax(0); }, 0, 0, "F30 B170"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Set();
    EXPECT_EQ(step.Min, Bar->Min());
    EXPECT_EQ(step.Max, Bar->Max());
    EXPECT_EQ(step.Runs, PaintedRuns(Bar));
  }
}

TEST_F(KelpProgressBar, TheFillIsWidenedByTheMarginOnlyWhereItEndsInsideTheBar) {
  Bar->SetProgress(50);
  RECT fill1, fill2, core1, core2;
  // The core is the exact length of the fill, and the fill rectangle adds the texture's end margin
  // to it. Painting at this Progress still gives F100, so the 2 extra pixels are not seen.
  Bar->CalculateParts(Bar->ClientRect(), fill1, fill2, core1, core2);
  EXPECT_EQ(Edges(RECT{0, 0, 100, 16}), Edges(core1));
  EXPECT_EQ(Edges(RECT{0, 0, 100 + kFillMargin, 16}), Edges(fill1));
  EXPECT_TRUE(IsRectEmpty(&fill2));
  EXPECT_TRUE(IsRectEmpty(&core2));
  Bar->SetProgress(100);
  Bar->CalculateParts(Bar->ClientRect(), fill1, fill2, core1, core2);
  EXPECT_EQ(Edges(Bar->ClientRect()), Edges(fill1));
  // An empty core must give an empty fill; adding the margin here as well would leave a 2-pixel
  // sliver at Progress 0.
  Bar->SetProgress(0);
  Bar->CalculateParts(Bar->ClientRect(), fill1, fill2, core1, core2);
  EXPECT_TRUE(IsRectEmpty(&fill1));
}

TEST_F(KelpProgressBar, ADisabledBarKeepsItsValuesAndPaintsItsOwnBackground) {
  Bar->SetProgress(50);
  Bar->SetEnabled(false);
  // While the bar is disabled these four calls are ignored, not postponed: enabling it below
  // brings back 50 and the old limits.
  Bar->SetProgress(80);
  Bar->SetMax(10);
  Bar->SetMin(5);
  Bar->SetProgress(0);
  EXPECT_EQ(50.0f, Bar->Progress());
  EXPECT_EQ(0.0f, Bar->Max());
  EXPECT_EQ(0.0f, Bar->Min());
  EXPECT_EQ("D200", PaintedRuns(Bar));

  Bar->SetEnabled(true);
  EXPECT_EQ(50.0f, Bar->Progress());
  EXPECT_EQ("F100 B100", PaintedRuns(Bar));
}

TEST_F(KelpProgressBar, ADisabledBarBeingLoadedTakesItsStoredValues) {
  // A stream sets Enabled before the values.
  TOwned<TKelpProgressBar> bar = MakeOwned<TKelpProgressBar>();
  // Loading lifts the refusal of a disabled bar to take values. It is back after EndLoading, so
  // the 5 set below is dropped and 4 stays.
  bar->BeginLoading();
  bar->SetEnabled(false);
  bar->SetMax(10);
  bar->SetProgress(4);
  bar->EndLoading();
  EXPECT_EQ(10.0f, bar->Max());
  EXPECT_EQ(4.0f, bar->Progress());
  bar->SetProgress(5);
  EXPECT_EQ(4.0f, bar->Progress());
}

TEST_F(KelpProgressBar, OnlyAChangedValueInvalidatesTheBar) {
  HWND window = Host->Handle();
  // ValidateRect with a null rectangle empties the whole update region first, so what
  // GetUpdateRect finds afterwards came from the change. No messages are handled in between, so no
  // paint can empty it early.
  auto invalidated = [window](const std::function<void()>& change) {
    ValidateRect(window, nullptr);
    change();
    return GetUpdateRect(window, nullptr, FALSE) != FALSE;
  };
  EXPECT_TRUE(invalidated([&] { Bar->SetProgress(50); }));
  EXPECT_FALSE(invalidated([&] { Bar->SetProgress(50); }));
  EXPECT_TRUE(invalidated([&] { Bar->SetMax(200); }));
  EXPECT_FALSE(invalidated([&] { Bar->SetMax(200); }));
  EXPECT_TRUE(invalidated([&] { Bar->SetMin(20); }));
  EXPECT_FALSE(invalidated([&] { Bar->SetMin(20); }));
  EXPECT_FALSE(invalidated([&] { Bar->SetWaitingMode(false); }));
  // Done outside the lambda, so a repaint caused by disabling is not counted against the
  // SetProgress that follows.
  Bar->SetEnabled(false);
  EXPECT_FALSE(invalidated([&] { Bar->SetProgress(70); }));
}

TEST_F(KelpProgressBar, TheWaitingSegmentRunsAcrossAndWrapsAround) {
  Bar->SetWidth(100);
  // The segment is 30 percent of the width: 30 pixels here, 60 on the 200-pixel bars of the
  // picture case.
  EXPECT_EQ(30, Bar->GetSegmentLength());
  Bar->SetWaitingMode(true);
  EXPECT_TRUE(Bar->Timer()->Enabled());
  EXPECT_NE(0u, Bar->Timer()->TimerID());

  std::vector<int> centres{Bar->Position()};
  // Twenty ticks of 5 pixels take the centre from 0 to 100, and the twenty-first wraps it to 0.
  for (int i = 0; i < 21; ++i) {
    Tick();
    centres.push_back(Bar->Position());
  }
  std::vector<int> expected;
  for (int centre = 0; centre <= 100; centre += 5)
    expected.push_back(centre);
  expected.push_back(0);
  EXPECT_EQ(expected, centres);

  // Centre 0, 5, 50, 100: the segment is 2 x 15 wide around it and comes in at the other end.
  const struct {
    int Centre;
    const char* Runs;
  } frames[] = {{0, "F15 B70 F15"}, {5, "F20 B70 F10"}, {50, "B35 F30 B35"}, {100, "F15 B70 F15"}};
  // At centre 5 the segment spans -10 to 20. The part below 0 comes in at the right as 90 to 100,
  // which gives F20 B70 F10. Centres 0 and 100 are separate positions that paint alike.
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.Centre);
    // The centre cycles through the multiples of 5 from 0 to 100; a frame with another centre
    // would make this loop endless.
    while (Bar->Position() != frame.Centre)
      Tick();
    EXPECT_EQ(frame.Runs, PaintedRuns(Bar));
  }
  while (Bar->Position() != 5)
    Tick();
  RECT fill1, fill2, core1, core2;
  Bar->CalculateParts(Bar->ClientRect(), fill1, fill2, core1, core2);
  // Both pieces are widened only on the side that ends inside the bar: the first to the right, up
  // to 22, and the second to the left, from 88.
  EXPECT_EQ(Edges(RECT{0, 0, 20, 16}), Edges(core1));
  EXPECT_EQ(Edges(RECT{0, 0, 20 + kFillMargin, 16}), Edges(fill1));
  EXPECT_EQ(Edges(RECT{90, 0, 100, 16}), Edges(core2));
  EXPECT_EQ(Edges(RECT{90 - kFillMargin, 0, 100, 16}), Edges(fill2));

  // Progress 0 keeps it waiting; a Progress above 0 ends it and its timer.
  Bar->SetProgress(0);
  EXPECT_TRUE(Bar->WaitingMode());
  Bar->SetProgress(1);
  EXPECT_FALSE(Bar->WaitingMode());
  EXPECT_FALSE(Bar->Timer()->Enabled());
  EXPECT_EQ(0u, Bar->Timer()->TimerID());
  // The bar is 100 pixels wide in this case, so 1 of the default range of 100 is one pixel.
  EXPECT_EQ("F1 B99", PaintedRuns(Bar));
}

TEST_F(KelpProgressBar, ThePictureShowsEachStateInTheDefaultSkin) {
  Host->SetBoundsRect(RECT{1000, 700, 1240, 800});
  Bar->Style()->Texture()->SetOverriden(false);  // back to the default skin's texture
  const struct {
    std::function<void(TKelpProgressBar*)> Set;
  } bars[] = {
      {[](TKelpProgressBar* bar) { bar->SetProgress(50); }},
      {[](TKelpProgressBar* bar) { bar->SetProgress(100); }},
      {[](TKelpProgressBar* bar) {
         bar->SetWaitingMode(true);
         // One tick moves the centre from 0 to 5, so the 60-pixel segment covers 0 to 35 and 175
         // to 200.
         bar->Timer()->OnTimer()(bar->Timer());
       }},
      {[](TKelpProgressBar* bar) {
         // Progress has to come first, because a disabled bar would refuse it.
         bar->SetProgress(30);
         bar->SetEnabled(false);
       }},
  };
  int top = 10;
  for (const auto& row : bars) {
    // The first row reuses the fixture's bar, which would otherwise stay under a new one at the
    // same place.
    TKelpProgressBar* bar = top == 10 ? Bar : New<TKelpProgressBar>(Host.get());
    bar->SetParent(Host.get());
    bar->SetBounds(10, top, 200, 16);
    row.Set(bar);
    top += 22;
  }
  std::unique_ptr<TTestDib> picture = PaintControl(Host.get());
  WriteSamplePicture(*picture, L"KelpProgressBar.States.png");
  // Rows: half filled, full, waiting at centre 5 (a 60-pixel segment), disabled.
  const uint32_t fill = picture->Pixel(10 + 50, 10 + 8);
  const uint32_t background = picture->Pixel(10 + 150, 10 + 8);
  const uint32_t disabled = picture->Pixel(10 + 100, 76 + 8);
  // The skin's colours are not fixed here, so the samples are compared with one another.
  EXPECT_NE(fill, background);
  EXPECT_EQ(fill, picture->Pixel(10 + 150, 32 + 8));
  EXPECT_EQ(fill, picture->Pixel(10 + 10, 54 + 8));
  EXPECT_EQ(background, picture->Pixel(10 + 100, 54 + 8));
  EXPECT_EQ(fill, picture->Pixel(10 + 190, 54 + 8));
  EXPECT_NE(disabled, background);
  EXPECT_NE(disabled, fill);
}

}  // namespace
