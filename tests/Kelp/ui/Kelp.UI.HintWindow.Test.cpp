/*
 * Checks the hint window from its drawing style up to its life on the screen: gradient and frame,
 * size calculation, showing, hiding and placement on the monitor. CalcHintRect gives a rectangle
 * for a text, the show methods turn it into a visible window, and the wheel or a timer hides it
 * and fires OnHide. The corner style depends on the Windows version the host reports, which
 * TWindows7 replaces for the length of a scope. Colours are read from pixels, so the fixture fixes
 * the light skin first.
 */
#include "Kelp.UI.HintWindow.h"

#include "DesktopTestSupport.h"
#include "Kelp.Graphics.h"
#include "Kelp.Host.h"
#include "Kelp.Utils.Desktop.h"
#include "Kelp/graphics/SamplePicture.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Packs the channels as 0xRRGGBB, so that expected colours can be written as plain hex numbers.
uint32_t Rgb(const TKelpPixel32& pixel) { return (uint32_t(pixel.R) << 16) | (uint32_t(pixel.G) << 8) | pixel.B; }

// GDI may hold drawing calls back in a batch, and reading the bits directly would miss them
// without the flush. Row 0 is the top row.
TKelpPixel32 HintDibPixel(TKelpDib& dib, int x, int y) {
  GdiFlush();
  return dib.Pixels()[y * dib.Width() + x];
}

// The host answers a Windows version before 6.2 for one test.
class TWindows7 {
public:
  // Saves the global hook and replaces it. The destructor puts it back even when an ASSERT leaves
  // the test early.
  TWindows7() : FSaved(kpHostWindowsVersion) {
    kpHostWindowsVersion = [] { return TKelpWindowsVersion{6, 1, 7601}; };
  }
  ~TWindows7() { kpHostWindowsVersion = FSaved; }
  // A copy would restore the hook a second time, possibly in the middle of another scope.
  TWindows7(const TWindows7&) = delete;
  TWindows7& operator=(const TWindows7&) = delete;

private:
  TKelpHostWindowsVersion FSaved;
};

// Counts the hint window's OnHide.
struct THideCounter {
  int Count = 0;
  void Hidden() { ++Count; }
  // The event is bound to this object's address, so the counter has to stay in place while the
  // window can still fire it.
  TKelpHintHideEvent Event() { return TKelpHintHideEvent::Bind<&THideCounter::Hidden>(this); }
};

// Every case starts with the light skin.
class KelpUIHintWindow : public TForcedThemeTest {
protected:
  void SetUp() override { SetDark(false); }
};

TEST_F(KelpUIHintWindow, TheStyleDrawsAVerticalGradientInsideAOnePixelFrame) {
  TOwned<TKelpStyleHint> style = MakeOwned<TKelpStyleHint>();
  EXPECT_EQ(0, style->CornerRadius());  // the host says Windows 10
  EXPECT_EQ(L"Hint.Colors.Border", style->ColorBorder()->ID());
  EXPECT_FALSE(style->ColorContent1()->DefaultAllowColoration());
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(60, 40);
  style->Draw(dib->GetCanvas(), RECT{0, 0, 60, 40});
  WriteSamplePicture(dib.get(), L"KelpUIHintWindow.Style.png");
  EXPECT_EQ(0x969696u, Rgb(HintDibPixel(*dib, 0, 0)));
  EXPECT_EQ(0x969696u, Rgb(HintDibPixel(*dib, 59, 20)));
  EXPECT_EQ(0x969696u, Rgb(HintDibPixel(*dib, 30, 39)));
  // The gradient runs over the whole rectangle under the frame: from FFFFFF at its top row to
  // E6E6E6 at its bottom row, darker row by row.
  EXPECT_NEAR(0xFF, HintDibPixel(*dib, 30, 1).G, 2);
  EXPECT_NEAR(0xE6, HintDibPixel(*dib, 30, 38).G, 2);
  // Equal neighbours are allowed: 25 levels cannot give each of these rows a shade of its own.
  for (int y = 2; y < 39; ++y)
    EXPECT_LE(HintDibPixel(*dib, 30, y).G, HintDibPixel(*dib, 30, y - 1).G) << y;
  EXPECT_EQ(HintDibPixel(*dib, 30, 20).G, HintDibPixel(*dib, 30, 20).R);  // grey
  // Square corners need no region, so the result is empty.
  EXPECT_FALSE(style->CreateRegion(RECT{0, 0, 60, 40}));

  // Takes effect from here on; the style above was made and checked under the Windows 10 answer.
  // The new style is declared later and so is destroyed before the hook is restored.
  TWindows7 windows7;
  TOwned<TKelpStyleHint> rounded = MakeOwned<TKelpStyleHint>();
  EXPECT_EQ(3, rounded->CornerRadius());
  EXPECT_TRUE(rounded->CreateRegion(RECT{0, 0, 60, 40}));
}

TEST_F(KelpUIHintWindow, TheDataResetsAndItsTextRectShiftsTheRectangleByThePadding) {
  TKelpHintData data;
  data.Area = RECT{1, 2, 3, 4};
  data.FontText = L"Arial";
  data.Text = L"x";
  data.TextRect = RECT{5, 6, 7, 8};
  data.Reset();
  EXPECT_EQ(Edges(RECT{}), Edges(data.Area));
  EXPECT_EQ(Edges(RECT{}), Edges(data.TextRect));
  EXPECT_TRUE(data.FontText.empty() && data.Text.empty());

  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  struct TRow {
    int Dpi;
    POINT Shift;
  };
  // The padding is 8 by 5 pixels at 96 DPI. At 144 it is multiplied by 1.5, giving 12 and 7.5,
  // which is rounded up to 8.
  for (const TRow& row : {TRow{96, {-8, -5}}, TRow{144, {-12, -8}}}) {
    SCOPED_TRACE(row.Dpi);
    window->SetTargetDPI(row.Dpi);
    EXPECT_EQ(row.Dpi, window->Style()->TargetDPI());
    TKelpHintData plain;
    const RECT without = window->CalcHintRect(300, L"A tip", &plain);
    EXPECT_EQ(0, without.left);
    EXPECT_EQ(0, without.top);
    // Read after CalcHintRect, when the layout holds this text at this DPI.
    const SIZE text = window->Layout()->MeasureSize();
    EXPECT_EQ(text.cx - 2 * row.Shift.x, without.right);
    // The height is 4 pixels less than text plus padding, which the window adds back when it is
    // shown. A text of 30 by 13 at 96 DPI gives 30 + 16 = 46 by 13 + 10 - 4 = 19.
    EXPECT_EQ(text.cy - 2 * row.Shift.y - 4, without.bottom);
    TKelpHintData placed;
    // Filling TextRect moves the result by the padding, up and to the left, so that the text and
    // not the frame lands on the wanted spot. The position 10, 10 itself does not enter the
    // result.
    placed.TextRect = RECT{10, 10, 60, 30};
    const RECT with = window->CalcHintRect(300, L"A tip", &placed);
    EXPECT_EQ(Edges(RECT{row.Shift.x, row.Shift.y, without.right + row.Shift.x, without.bottom + row.Shift.y}),
              Edges(with));
  }
}

TEST_F(KelpUIHintWindow, TheVisibleHintLetsTheMouseThroughAndTheWheelHidesIt) {
  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  THideCounter hidden;
  window->OnHide = hidden.Event();
  // A display time of 0 means no time limit, so no hide timer is created.
  window->ShowHintAt(L"Tip", POINT{40, 40}, 0);
  EXPECT_EQ(nullptr, window->HideTimer());
  HWND handle = window->Handle();
  ASSERT_TRUE(IsWindowVisible(handle));
  // WS_POPUP is the top bit, which makes the returned LONG negative; the cast keeps the comparison
  // unsigned.
  EXPECT_EQ(WS_POPUP, static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE)) & (WS_POPUP | WS_CHILD | WS_BORDER));
  EXPECT_NE(0, GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(HTTRANSPARENT, SendMessageW(handle, WM_NCHITTEST, 0, MAKELPARAM(45, 45)));
  EXPECT_EQ(ERROR, GetWindowRgn(handle, TGdiObject<HRGN>(CreateRectRgn(0, 0, 0, 0)).Get()));  // no region

  SendMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(45, 45));
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(1, hidden.Count);
}

TEST_F(KelpUIHintWindow, ATimedHintHidesItselfOnce) {
  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  THideCounter hidden;
  window->OnHide = hidden.Event();
  window->ShowHintAt(L"Tip", POINT{40, 40}, 200);
  ASSERT_NE(nullptr, window->HideTimer());
  EXPECT_EQ(200u, window->HideTimer()->Interval());
  ASSERT_TRUE(IsWindowVisible(window->Handle()));
  // The hide comes from a timer message, so it cannot happen unless messages are pumped.
  EXPECT_TRUE(PumpMessagesUntil([&] { return hidden.Count > 0; }));
  EXPECT_FALSE(IsWindowVisible(window->Handle()));
  EXPECT_EQ(nullptr, window->HideTimer());
  // Gives a second timer message the chance to arrive before the count is checked again.
  PumpPendingMessages();
  EXPECT_EQ(1, hidden.Count);
}

TEST_F(KelpUIHintWindow, BeforeWindows8TheShownHintHasARoundedRegion) {
  // Declared before the window, so the old version is reported from its creation until after its
  // destruction.
  TWindows7 windows7;
  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  ASSERT_EQ(3, window->Style()->CornerRadius());
  window->ShowHintAt(L"Tip", POINT{40, 40}, 0);
  // GetWindowRgn copies into a region that must already exist, so an empty one is made first.
  TGdiObject<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  EXPECT_NE(ERROR, GetWindowRgn(window->Handle(), region.Get()));
  RECT box{};
  GetRgnBox(region.Get(), &box);
  // The box starts at 1, 1, so the region leaves out the window's first column and first row.
  EXPECT_EQ(1, box.left);
  EXPECT_EQ(1, box.top);
}

TEST_F(KelpUIHintWindow, AFormattedHintIsPaintedForAPersonToLookAt) {
  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  const std::wstring text = L"[B]Bold[/B] and plain";
  window->ShowHintAt(text, POINT{40, 40}, 0);
  // The caption keeps the markup as given; the layout interprets it.
  EXPECT_EQ(text, window->Caption());
  std::unique_ptr<TTestDib> picture = PaintControl(window.get());
  WriteSamplePicture(*picture, L"KelpUIHintWindow.Formatted.png");
  EXPECT_EQ(1, window->Layout()->GetRowCount());
  EXPECT_EQ(0x969696u, picture->Pixel(0, 0));
  EXPECT_NEAR(0xFF, picture->Pixel(1, 1) & 0xFF, 2);
  // Some text was drawn inside the padding.
  bool inked = false;
  for (int x = 8; x < picture->Width() - 8 && !inked; ++x)
    for (int y = 5; y < picture->Height() - 5 && !inked; ++y)
      inked = picture->Pixel(x, y) < 0x808080u;
  EXPECT_TRUE(inked);
}

// Placement goes by the real cursor: one case at a time.
class KelpUIHintWindowOnDisplay : public KelpUIHintWindow {};

// A window that would leave the monitor is moved, never shrunk. In the second row the window is 40
// + 4 = 44 high and would end at 1104, so it goes above the cursor: with a cursor 32 high at y
// 1000 that is 1000 - 16 - 44 = 940. In the third, 1920 - 300 = 1620. In the fourth, 1920 - 2100
// would be -180, and the left edge stops at 0.
TEST_F(KelpUIHintWindowOnDisplay, AHintStaysOnItsMonitor) {
  TInjectedMonitors monitors(&OneFullHdMonitor);
  ASSERT_TRUE(MoveCursorTo(POINT{300, 1000}));
  // Read back from the library, so the expected position uses the same cursor values as the
  // placement.
  const POINT cursor = kpMouseCursorPos();
  const int cursorHalf = kpGetCursorSize().cy / 2;
  TOwned<TKelpHintWindow> window = MakeOwned<TKelpHintWindow>();
  // Passing the window's own DPI keeps the sizes in the rows unscaled.
  const int dpi = window->CurrentPPI();
  struct TRow {
    const char* Name;
    RECT Rect;  // as CalcHintRect gives it, moved; the window is 4 pixels higher
    POINT Expected;
  };
  const TRow rows[] = {
      {"where asked", {100, 200, 300, 240}, {100, 200}},
      {"past the bottom: above the cursor", {300, 1060, 500, 1100}, {300, cursor.y - cursorHalf - 44}},
      {"past the right edge: shifted left", {1800, 200, 2100, 240}, {1620, 200}},
      {"wider than the monitor: never past its left edge", {100, 200, 2200, 240}, {0, 200}},
      {"left of the monitor", {-50, 200, 150, 240}, {0, 200}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    window->ShowFloatHint(row.Rect, L"Tip", nullptr, dpi);
    const RECT bounds = window->BoundsRect();
    EXPECT_EQ(row.Expected.x, bounds.left);
    EXPECT_EQ(row.Expected.y, bounds.top);
    EXPECT_EQ(row.Rect.right - row.Rect.left, bounds.right - bounds.left);
    EXPECT_EQ(row.Rect.bottom - row.Rect.top + 4, bounds.bottom - bounds.top);
    RECT shown{};
    // The stored bounds and the real window must agree, or the hint would be drawn somewhere other
    // than where it reports to be.
    GetWindowRect(window->Handle(), &shown);
    EXPECT_EQ(Edges(bounds), Edges(shown));
  }

  // Above the cursor, but never above the monitor's top.
  ASSERT_TRUE(MoveCursorTo(POINT{300, 20}));
  window->ShowFloatHint(RECT{300, 1060, 500, 1100}, L"Tip", nullptr, dpi);
  EXPECT_EQ(0, window->BoundsRect().top);
}

}  // namespace

namespace {

// The application makes its hint window from the class record it is given (a control may name
// one in its THintInfo): the record of the library's window makes a window of that class.
TEST_F(KelpUIHintWindow, TheClassRecordMakesTheLibrarysHintWindow) {
  // The record creates an object of a general type, and kpAs turns it into a THintWindow. The
  // calls below go through that base class, the way an application would make them.
  TOwned<THintWindow> window(kpAs<THintWindow>(TKelpHintWindow::StaticClassType()->Create()));
  ASSERT_TRUE(window->InheritsFrom(TKelpHintWindow::StaticClassType()));
  RECT rect = window->CalcHintRect(400, L"[B]Tip[/B]", nullptr);
  // CalcHintRect answers with a rectangle at 0, 0, so the caller has to move it to the place on
  // the screen.
  OffsetRect(&rect, 100, 100);
  window->ActivateHintData(rect, L"[B]Tip[/B]", nullptr);
  ASSERT_TRUE(IsWindowVisible(window->Handle()));
  wchar_t className[64] = {};
  GetClassNameW(window->Handle(), className, 64);
  EXPECT_STREQ(L"TKelpHintWindow", className);
}

}  // namespace
