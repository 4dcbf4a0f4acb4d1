#pragma once
// What input messages say about the keyboard and the mouse, in the class library's terms: the
// shift state (modifier keys, mouse buttons, a double click), shortcuts, the mouse buttons, and a
// caption's accelerator character.
#include "Platform.Config.h"

#include <cstdint>
#include <string>

// A set of these bits.
using TShiftState = uint32_t;
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;
constexpr TShiftState ssLeft = 0x08;
constexpr TShiftState ssRight = 0x10;
constexpr TShiftState ssMiddle = 0x20;
constexpr TShiftState ssDouble = 0x40;

// A shortcut: the virtual key in the low byte, the modifiers as flags.
using TShortCut = uint16_t;
constexpr TShortCut scNone = 0;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// Key (its low byte) with Modifiers (scShift, scCtrl, scAlt).
constexpr TShortCut kpShortCut(uint8_t key, TShortCut modifiers) noexcept {
  return static_cast<TShortCut>(key | (modifiers & (scShift | scCtrl | scAlt)));
}

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using enum TMouseButton;

// OLE's key state (MK_SHIFT, MK_CONTROL, MK_ALT, MK_LBUTTON, MK_RBUTTON, MK_MBUTTON): Shift, Ctrl,
// Alt and the buttons. Alt also counts when the keyboard state has the Alt key down.
TShiftState KeysToShiftState(DWORD keys);
// The key flags of a mouse message (low word of WParam): as KeysToShiftState, but the bit that
// OLE uses for Alt is the first X button there, so Alt comes from the keyboard state alone.
TShiftState MouseKeysToShiftState(WPARAM keys);
// The modifiers of a key message: Shift and Ctrl from the keyboard state, Alt from the message's
// key data (its context code, bit 29).
TShiftState KeyDataToShiftState(LPARAM keyData);

// Whether the thread's keyboard state has the key down (GetKeyState).
bool kpKeyPressed(int virtualKey);

// Whether Key is the accelerator of Caption: the character after a single '&' ("&&" stands for
// the '&' itself), case ignored. False for a caption without one.
bool IsAccel(wchar_t key, const std::wstring& caption);
