/*
 * Checks how captions and message parameters are turned into accelerator matches and shift states.
 * The shift states draw on two sources, the bits in the message and the modifiers set through
 * SetModifiers, and the tests set the two apart to show which one counts.
 */
#include "Platform.Input.h"

#include "ControlsTestSupport.h"
#include "TestSupport.h"

namespace {

TEST(PlatformInput, IsAccelTakesTheCharacterAfterASingleAmpersand) {
  struct TRow {
    wchar_t Key;
    const wchar_t* Caption;
    bool Expected;
    const char* Why;
  };
  const TRow rows[] = {
      {L'r', L"&Retry", true, "lower case for an upper-case accelerator"},
      {L'R', L"&retry", true, "and the other way round"},
      {L'e', L"&Retry", false, "only the marked character"},
      {L'y', L"Retr&y", true, "at the end"},
      {L'&', L"Fish && Chips", false, "a doubled ampersand is the character itself"},
      {L'c', L"Fish && &Chips", true, "a marked one after a doubled one"},
      {L'r', L"Retry&", false, "a trailing ampersand marks nothing"},
      {L'r', L"", false, "no caption"},
      {L'\u00E4', L"&\u00C4nderung", true, "case ignored beyond ASCII"},
  };
  for (const TRow& row : rows) {
    // The reason names the failing row in the output.
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(row.Expected, IsAccel(row.Key, row.Caption));
  }
}

TEST(PlatformInput, ShiftStatesFromKeyFlagsAndKeyData) {
  SetModifiers(0);
  EXPECT_EQ(ssShift | ssCtrl | ssLeft | ssRight | ssMiddle,
            KeysToShiftState(MK_SHIFT | MK_CONTROL | MK_LBUTTON | MK_RBUTTON | MK_MBUTTON));
  // OLE's Alt bit is the first X button in a mouse message.
  EXPECT_EQ(ssAlt, KeysToShiftState(0x20));
  EXPECT_EQ(0u, MouseKeysToShiftState(MK_XBUTTON1));
  // 0xFF88 is -120 as a signed word, one wheel notch back. Only the low word holds key flags.
  EXPECT_EQ(ssLeft, MouseKeysToShiftState(MAKEWPARAM(MK_LBUTTON, 0xFF88)));  // a wheel's delta above
  SetModifiers(ssAlt);
  // A mouse message has no bit for Alt, so it comes from the modifiers.
  EXPECT_EQ(ssAlt | ssLeft, MouseKeysToShiftState(MK_LBUTTON));
  SetModifiers(ssShift | ssCtrl);
  EXPECT_EQ(ssShift | ssCtrl, KeyDataToShiftState(0));
  // A key message's Alt is its own context bit, whatever the keyboard state says.
  EXPECT_EQ(ssShift | ssCtrl | ssAlt, KeyDataToShiftState(static_cast<LPARAM>(KF_ALTDOWN) << 16));
  // Cleared again, so that no modifier leaks into later tests.
  SetModifiers(0);
  EXPECT_EQ(0u, KeyDataToShiftState(0));
}

}  // namespace
