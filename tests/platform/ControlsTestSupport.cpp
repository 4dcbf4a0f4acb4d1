/*
 * Simulates typing by pairing a synthetic thread key state with posted messages. A press sets the
 * modifiers first, because handlers read them from that state. The down message is drained before
 * the up message is posted.
 */
#include "ControlsTestSupport.h"

namespace {

void SetKey(BYTE (&state)[256], int virtualKey, bool down) { state[virtualKey] = down ? 0x80 : 0; }

LPARAM KeyData(WORD virtualKey, bool alt, bool up) {
  LPARAM data = 1 | (static_cast<LPARAM>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16);
  if (alt)
    data |= static_cast<LPARAM>(KF_ALTDOWN) << 16;
  // A release reports the key as previously down and now going up: Enter, scan code 0x1C, gives
  // 0x001C0001 down and 0xC01C0001 up.
  if (up)
    data |= static_cast<LPARAM>(KF_REPEAT | KF_UP) << 16;
  return data;
}

}  // namespace

void SetModifiers(TShiftState shift) {
  BYTE state[256] = {};
  // SetKeyboardState replaces all 256 entries, so the current ones are loaded first to keep the
  // other keys.
  GetKeyboardState(state);
  SetKey(state, VK_SHIFT, shift & ssShift);
  SetKey(state, VK_LSHIFT, shift & ssShift);
  SetKey(state, VK_CONTROL, shift & ssCtrl);
  SetKey(state, VK_LCONTROL, shift & ssCtrl);
  SetKey(state, VK_MENU, shift & ssAlt);
  SetKey(state, VK_LMENU, shift & ssAlt);
  SetKeyboardState(state);
}

void ProcessInput() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A consumed key skips translation, so it yields no character message.
    if (kpIsKeyMessage(message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void PressKey(WORD virtualKey, TShiftState shift) {
  const bool alt = (shift & ssAlt) != 0;
  // Captured once, so the release reaches the same window even if the press moves the focus.
  HWND focus = GetFocus();
  SetModifiers(shift);
  PostMessageW(focus, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, KeyData(virtualKey, alt, false));
  ProcessInput();
  PostMessageW(focus, alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, KeyData(virtualKey, alt, true));
  ProcessInput();
  SetModifiers(0);
}
