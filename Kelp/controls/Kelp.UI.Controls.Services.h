#pragma once
// The controls' process-wide state, started after the UI framework and stopped before it:
//   kpStartUIServices();        // Kelp.UI.Services.h
//   kpStartControlsServices();
//   ...
//   kpStopControlsServices();
//   kpStopUIServices();
#include "Platform.Config.h"

// The edit context menu's state, the dialogs' default strings, the system's rich edit library
// ("MSFTEDIT.DLL", from System32 only), which registers the window class "RICHEDIT50W", and the
// insight adapters of the controls (after kpStartUIServices made the insight registry). A library
// that cannot be loaded is logged ("Controls") and leaves that class unregistered. Raises what
// the services it starts raise.
void kpStartControlsServices();
// Unregisters the adapters; clears the dialogs' strings, the edit context menu and the labels'
// shared hint record, flushes the clipboard (kpFlushClipboard: a copy from a rich edit stays as
// plain data) and frees the rich edit library. Never raises.
void kpStopControlsServices() noexcept;
// The rich edit library the start loaded; null before the start, after the stop, or when it could
// not be loaded.
HMODULE kpRichEditModule() noexcept;
