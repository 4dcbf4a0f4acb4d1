#pragma once
// The UI framework's process-wide state, set up and torn down in one order from the program's
// entry routine (never by static initialisation), inside the graphics services and after the
// platform's UI layer has started:
//   kpStartLibraryServices();   // Kelp.Services.h
//   kpStartGraphicsServices();  // Kelp.Graphics.Services.h
//   kpStartUIServices();
//   ...
//   kpStopUIServices();
//   kpStopGraphicsServices();
//   kpStopLibraryServices();

// Registers the skin resource classes (TKelpResourceClassRepository) in the order colour, font,
// margins, texture, integer and the menu item classes that forms name (TKelpMenuItem,
// TKelpMenuItemLink, TKelpMenuListItem, kpRegisterClass), then starts the application's settings watcher
// (kpStartApplicationSettings, Kelp.UI.Application.h) and registers the UI insight adapters of
// plain and windowed controls (kpStartUIInsight, Kelp.UI.Insight.h). Raises what these raise.
void kpStartUIServices();
// Frees the UI insight adapters (kpStopUIInsight), the forms' stay-on-top events object and wheel
// hook (kpStopFormHelpers), the animation manager
// (kpFreeAnimationManager, Kelp.UI.Animation.h) and the mouse tracker (kpStopMouseTracker),
// switches the application's hints off and on once when it shows them (which frees the hint
// window and its style), frees the root resource collection for good
// (kpStopRootResourceCollection), stops the watcher and unregisters the classes, the other way
// round. Never raises.
void kpStopUIServices() noexcept;
