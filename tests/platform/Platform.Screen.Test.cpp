/*
 * Checks the screen services: the cursor table, the resolution, the monitor list with its
 * nearest-monitor lookups, and the cursor override. TScreen is used through static members, so
 * changes outlast a test and have to be undone: a null handle clears a cursor replacement,
 * crDefault ends the override, and the fixture puts the monitor source back. Lookups are tested on
 * an invented two-monitor layout with exact numbers. Tests on the real system can only compare
 * values with the Windows API or with one another.
 */
#include "Platform.Screen.h"

#include "Platform.Forms.h"
#include "TestSupport.h"

namespace {

TEST(PlatformScreen, CursorTableDefaultsAndReplacements) {
  // For a null instance LoadCursorW returns the shared system cursor, the same handle on each
  // call, so handles can be compared directly and must not be destroyed.
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(crDefault));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_IBEAM), TScreen::Cursors(crIBeam));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(crHSplit));  // drawn by the library itself
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(5));         // no such standard cursor
  EXPECT_EQ(nullptr, TScreen::Cursors(crNone));

  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  TScreen::SetCursors(crVSplit, hand);
  EXPECT_EQ(hand, TScreen::Cursors(crVSplit));
  // Null removes the replacement rather than storing a null cursor, so the lookup falls back to
  // the arrow.
  TScreen::SetCursors(crVSplit, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(crVSplit));
  EXPECT_THROW_MSG(TScreen::SetCursors(1, hand), EArgumentOutOfRangeException, L"Cursor 1 is not a standard cursor");
  // Just outside the table. Together with the checks below this fixes the edges: -31 and -32 are
  // accepted, while -30 and -33 on either side of them raise.
  EXPECT_THROW(TScreen::SetCursors(-23, hand), EArgumentOutOfRangeException);
  // The library's two drag cursors have places of their own; the numbers between do not.
  TScreen::SetCursors(-32, hand);
  EXPECT_EQ(hand, TScreen::Cursors(-32));
  TScreen::SetCursors(-32, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(-32));
  TScreen::SetCursors(-31, hand);
  EXPECT_EQ(hand, TScreen::Cursors(-31));
  TScreen::SetCursors(-31, nullptr);
  EXPECT_THROW(TScreen::SetCursors(-30, hand), EArgumentOutOfRangeException);
  EXPECT_THROW(TScreen::SetCursors(-33, hand), EArgumentOutOfRangeException);
}

TEST(PlatformScreen, PixelsPerInchIsTheScreensVerticalResolution) {
  HDC screen = GetDC(nullptr);
  const int expected = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(expected, TScreen::PixelsPerInch());
  EXPECT_EQ(expected, TScreen::PixelsPerInch());  // the kept value
  TScreen::ResetPixelsPerInch();
  EXPECT_EQ(expected, TScreen::PixelsPerInch());  // read again
}

// Two monitors side by side, the second primary, each with a taskbar 40 pixels high.
std::vector<TMonitorRecord> TwoMonitors() {
  // The handles are invented and serve only for comparison. The primary monitor has its corner at
  // the origin, so the one to its left has negative coordinates: from -1280 to 0 is 1280 wide.
  // Work areas end 40 pixels above the bounds, at 984 and 1040.
  return {TMonitorRecord{reinterpret_cast<HMONITOR>(0x10), {-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, false},
          TMonitorRecord{reinterpret_cast<HMONITOR>(0x20), {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};
}

class PlatformScreenMonitors : public testing::Test {
protected:
  // SetMonitorSource returns the source it replaces. Without putting that back in TearDown, later
  // tests would see the invented monitors instead of the real ones.
  void SetUp() override { FSaved = TScreen::SetMonitorSource(&TwoMonitors); }
  void TearDown() override { TScreen::SetMonitorSource(FSaved); }

private:
  TMonitorSource FSaved = nullptr;
};

TEST_F(PlatformScreenMonitors, TheListComesFromTheSourceAndLookupsTakeTheNearest) {
  ASSERT_EQ(2, TScreen::MonitorCount());
  const TMonitor* left = TScreen::Monitors(0);
  const TMonitor* right = TScreen::Monitors(1);
  EXPECT_EQ(reinterpret_cast<HMONITOR>(0x10), left->Handle());
  EXPECT_EQ(1, right->MonitorNum());
  EXPECT_EQ(1280, left->Width());
  EXPECT_EQ(984, left->WorkareaRect().bottom);
  EXPECT_EQ(right, TScreen::PrimaryMonitor());
  EXPECT_THROW_MSG(TScreen::Monitors(2), EListError, L"List index out of bounds (2)");

  // Right and bottom edges are exclusive, so x = 0 already belongs to the right monitor. The point
  // (-10, 1070) lies on neither: it is 10 pixels left of the right monitor but more than 40 below
  // the left one, so the right one is nearer.
  const struct {
    POINT Point;
    const TMonitor* Expected;
  } points[] = {
      {{-1, 500}, left},      {{0, 500}, right},        {{-640, 2000}, left},  // below the left one
      {{5000, -300}, right},  {{-3000, 1050}, left},    {{-10, 1070}, right},  // just beside the right one
  };
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p.Point.x << "," << p.Point.y);
    EXPECT_EQ(p.Expected, TScreen::MonitorFromPoint(p.Point));
  }
  // A rectangle goes to the monitor it shares most with, else to the nearest.
  EXPECT_EQ(left, TScreen::MonitorFromRect(RECT{-300, 10, 100, 60}));
  // The shared area decides, not the corner: 100 x 50 pixels lie on the left monitor and 300 x 50
  // on the right. The rectangle before it has these shares reversed.
  EXPECT_EQ(right, TScreen::MonitorFromRect(RECT{-100, 10, 300, 60}));
  // Touches no monitor; it starts 80 pixels beyond the right edge at 1920.
  EXPECT_EQ(right, TScreen::MonitorFromRect(RECT{2000, 10, 2100, 60}));
}

TEST(PlatformScreen, TheSystemHasAPrimaryMonitorAndTheScreenItsSizes) {
  ASSERT_GE(TScreen::MonitorCount(), 1);
  const TMonitor* primary = TScreen::PrimaryMonitor();
  ASSERT_NE(nullptr, primary);
  EXPECT_TRUE(primary->Primary());
  EXPECT_EQ(TScreen::Width(), primary->Width());
  EXPECT_EQ(TScreen::Height(), primary->Height());
  const RECT work = TScreen::WorkAreaRect();
  EXPECT_EQ(primary->WorkareaRect().right, work.right);
  const RECT desktop = TScreen::DesktopRect();
  EXPECT_LE(desktop.left, primary->Left());
  EXPECT_GE(desktop.right, primary->BoundsRect().right);
  POINT centre{primary->Left() + 10, primary->Top() + 10};
  // Compares pointers, so it relies on both lookups handing out the same TMonitor object.
  EXPECT_EQ(primary, TScreen::MonitorFromPoint(centre));
  EXPECT_FALSE(TScreen::HintFont()->Name().empty());
  EXPECT_GT(TMouse::DragThreshold(), 0);
  // Zero is a valid setting for the wheel, unlike for the drag threshold above.
  EXPECT_GE(TMouse::WheelScrollLines(), 0);
}

TEST(PlatformScreen, TheCursorOverrideWinsOverTheControlsCursor) {
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBounds(50, 50, 200, 100);
  form->SetCursor(crHandPoint);
  // Clears the cursor first, so what GetCursor returns was set by the form's answer to
  // WM_SETCURSOR and is not left over. The message carries the hit-test code in the low word and
  // the mouse message in the high word.
  auto setCursor = [&form] {
    ::SetCursor(nullptr);
    SendMessageW(form->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form->Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  EXPECT_EQ(crDefault, TScreen::Cursor());
  EXPECT_EQ(TScreen::Cursors(crHandPoint), setCursor());
  TScreen::SetCursor(crHourGlass);
  // Read without sending WM_SETCURSOR: setting the override must change the cursor by itself.
  EXPECT_EQ(TScreen::Cursors(crHourGlass), GetCursor());  // at once
  EXPECT_EQ(TScreen::Cursors(crHourGlass), setCursor());
  TScreen::SetCursor(crDefault);
  EXPECT_EQ(crDefault, TScreen::Cursor());
  EXPECT_EQ(TScreen::Cursors(crHandPoint), setCursor());
}

}  // namespace
