#pragma once
// Window-system specifics that the user interface asks for. Main thread only; nothing raises.
#include "Platform.Config.h"

// Replaces the screen's cursor table entries by the system's own cursors: crNo, crAppStart,
// crDrag (cursor 3 of ole32.dll, which stays loaded), crHandPoint, crHourGlass, crSizeAll,
// crSizeNESW, crSizeNS, crSizeNWSE, crSizeWE, crNoDrop, crHSplit and crVSplit. An entry is
// replaced only when its cursor loads.
void kpLoadSystemCursors();
// Puts the window into or out of the topmost band; nothing for 0 or when its style already is
// as asked.
void kpSetWindowTopmost(HWND window, bool topmost);
// Layered (translucent) windows can be used: always true on the systems supported.
bool kpIsLayeredWindowSupported();
