#pragma once
// The controls' process-wide state, started after the UI framework and stopped before it:
//   kpStartUIServices();        // Kelp.UI.Services.h
//   kpStartControlsServices();
//   ...
//   kpStopControlsServices();
//   kpStopUIServices();

// Nothing to set up yet for the labels. Raises what the services it starts raise.
void kpStartControlsServices();
// Clears the labels' shared hint record. Never raises.
void kpStopControlsServices() noexcept;
