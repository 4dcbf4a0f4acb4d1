#include "Platform.Screen.h"

#include "TestSupport.h"

namespace {

TEST(PlatformScreen, CursorTableDefaultsAndReplacements) {
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursor(crDefault));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_IBEAM), TScreen::Cursor(crIBeam));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursor(crHSplit));  // drawn by the library itself
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursor(5));         // no such standard cursor
  EXPECT_EQ(nullptr, TScreen::Cursor(crNone));

  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  TScreen::SetCursor(crVSplit, hand);
  EXPECT_EQ(hand, TScreen::Cursor(crVSplit));
  TScreen::SetCursor(crVSplit, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursor(crVSplit));
  EXPECT_THROW_MSG(TScreen::SetCursor(1, hand), EArgumentOutOfRangeException, L"Cursor 1 is not a standard cursor");
  EXPECT_THROW(TScreen::SetCursor(-23, hand), EArgumentOutOfRangeException);
  // The library's two drag cursors have places of their own; the numbers between do not.
  TScreen::SetCursor(-32, hand);
  EXPECT_EQ(hand, TScreen::Cursor(-32));
  TScreen::SetCursor(-32, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursor(-32));
  TScreen::SetCursor(-31, hand);
  EXPECT_EQ(hand, TScreen::Cursor(-31));
  TScreen::SetCursor(-31, nullptr);
  EXPECT_THROW(TScreen::SetCursor(-30, hand), EArgumentOutOfRangeException);
  EXPECT_THROW(TScreen::SetCursor(-33, hand), EArgumentOutOfRangeException);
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

}  // namespace
