/*
 * Turns the key bits of Windows messages and the current keyboard state into TShiftState, and
 * tells whether a character is a caption's accelerator.
 */
#include "Platform.Input.h"

namespace {

TShiftState ButtonsAndModifiers(DWORD keys) {
  TShiftState shift = 0;
  if (keys & MK_SHIFT)
    shift |= ssShift;
  if (keys & MK_CONTROL)
    shift |= ssCtrl;
  if (keys & MK_LBUTTON)
    shift |= ssLeft;
  if (keys & MK_RBUTTON)
    shift |= ssRight;
  if (keys & MK_MBUTTON)
    shift |= ssMiddle;
  if (kpKeyPressed(VK_MENU))
    shift |= ssAlt;
  return shift;
}

wchar_t UpperCase(wchar_t ch) {
  wchar_t upper = ch;
  LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, &ch, 1, &upper, 1, nullptr, nullptr, 0);
  return upper;
}

}  // namespace

bool kpKeyPressed(int virtualKey) { return GetKeyState(virtualKey) < 0; }

TShiftState KeysToShiftState(DWORD keys) {
  // OLE's MK_ALT; mouse messages use the bit for the first X button.
  const DWORD oleAlt = 0x20;
  return ButtonsAndModifiers(keys) | ((keys & oleAlt) ? ssAlt : 0);
}

// Only the low word holds key bits; in a wheel message the high word is the wheel distance.
TShiftState MouseKeysToShiftState(WPARAM keys) { return ButtonsAndModifiers(static_cast<DWORD>(LOWORD(keys))); }

TShiftState KeyDataToShiftState(LPARAM keyData) {
  TShiftState shift = 0;
  if (kpKeyPressed(VK_SHIFT))
    shift |= ssShift;
  if (kpKeyPressed(VK_CONTROL))
    shift |= ssCtrl;
  if (keyData & (static_cast<LPARAM>(KF_ALTDOWN) << 16))
    shift |= ssAlt;
  return shift;
}

// The first single ampersand decides, and a doubled one is skipped as a literal: in "R&&D &Save"
// the S is the accelerator, in either case. An ampersand at the very end marks nothing.
bool IsAccel(wchar_t key, const std::wstring& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&')
      continue;
    if (caption[i + 1] != L'&')
      return UpperCase(caption[i + 1]) == UpperCase(key);
    ++i;
  }
  return false;
}
