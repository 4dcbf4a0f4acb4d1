#pragma once
// The controls' process-wide state, started after the UI framework and stopped before it:
//   kpStartUIServices();        // Kelp.UI.Services.h
//   kpStartControlsServices();
//   ...
//   kpStopControlsServices();
//   kpStopUIServices();

// The edit context menu's state, the dialogs' default strings and the insight adapters of the
// controls (after kpStartUIServices made the insight registry). Raises what the services it
// starts raise.
void kpStartControlsServices();
// Unregisters the adapters; clears the dialogs' strings, the edit context menu and the labels'
// shared hint record. Never raises.
void kpStopControlsServices() noexcept;
