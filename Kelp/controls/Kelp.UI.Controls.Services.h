#pragma once
// The controls' process-wide state, started after the UI framework and stopped before it:
//   kpStartUIServices();        // Kelp.UI.Services.h
//   kpStartControlsServices();
//   ...
//   kpStopControlsServices();
//   kpStopUIServices();

// The edit context menu's state and the dialogs' default strings. Raises what the services it starts raise.
void kpStartControlsServices();
// Clears the dialogs' strings, the edit context menu and the labels' shared hint record. Never raises.
void kpStopControlsServices() noexcept;
