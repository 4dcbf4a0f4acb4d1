#pragma once
// The library's process-wide services, started and stopped in one order from the program's entry
// routine (never by static initialisation): the thread layer, the logger, the main-thread queue,
// the object-links registry, the timer manager, OLE for the main thread, the drive list.
// Stopping first frees what was made on first use (the language file, the desktop shell folder,
// the drive monitor, the task dispatcher), then stops the services the other way round, each
// refusing the calls that come later, and frees the encodings and string caches last.
void kpStartLibraryServices();
void kpStopLibraryServices() noexcept;
