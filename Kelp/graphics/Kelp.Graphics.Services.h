#pragma once
// The graphics services' process-wide state, set up and torn down in one order from the
// program's entry routine (never by static initialisation):
//   kpStartLibraryServices();   // Kelp.Services.h
//   kpStartGraphicsServices();
//   ...
//   kpStopGraphicsServices();
//   kpStopLibraryServices();
// Start builds the colour tables, registers the stack blur as the blur filter's core and the
// image formats. GDI+ itself is loaded only when something first draws with it, so a run that
// draws nothing never loads it.

// Counts the process's GDI objects, builds the colour tables, registers the blur core, makes the
// blend modes' state, the shared paint canvas and the skin images' drawing lock, and registers the image formats PNG, BMP, GIF,
// JPEG, JPEG2 and JPG in that order. Raises nothing.
void kpStartGraphicsServices();
// Forgets the image formats, frees the skin images' drawing lock and shared DC, the state made
// on first use (the text layout's scratch DIB and shadow blur filter, the blur cores and their
// factory, the blend modes' state, the spare regions, the measuring canvas, the constant-alpha
// image attributes, the shared paint canvas and the GDI+ brush, font and pen caches), then, when
// GDI+ was started, logs GDI+ objects still alive and shuts GDI+ down, and last logs how many GDI
// objects the process holds above the count at the start. Returns that number (0 when none: a
// leak check). Never raises.
int kpStopGraphicsServices() noexcept;
