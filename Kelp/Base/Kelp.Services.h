#pragma once
// The library's process-wide services, started and stopped in one order from the program's entry
// routine (never by static initialisation): the thread layer, the logger, the main-thread queue,
// the object-links registry. Stopping frees the language file first, then stops them the other way
// round, each refusing the calls that come later, and frees the encodings and string caches last.
void kpStartLibraryServices();
void kpStopLibraryServices() noexcept;
