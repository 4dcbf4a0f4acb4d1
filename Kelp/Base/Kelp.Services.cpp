/*
 * Brings the process-wide services up in sequence and takes them down so that each stop still
 * finds running what it relies on.
 */
#include "Kelp.Services.h"

#include "Kelp.MUI.h"
#include "Kelp.ObjectLinks.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Threading.Pool.h"
#include "Kelp.Threading.h"
#include "Kelp.Timers.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.FileSystem.Watcher.h"
#include "Kelp.Utils.Shell.Namespace.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Threads.h"

void kpStartLibraryServices() {
  kpStartPlatformThreads();
  kpStartLogger();
  kpStartMainThreadQueue();
  kpStartObjectLinks();
  kpStartTimers();
  kpStartClipboard();
  kpStartDriveWatcher();
}

void kpStopLibraryServices() noexcept {
  kpFreeLangFile();
  kpStopShellFolders();
  kpStopDriveWatcher();
  kpStopTaskPool();
  kpStopClipboard();
  kpStopTimers();
  // Remaining listeners are told here, so the main-thread queue and the logger are still up for
  // them.
  kpStopObjectLinks();
  kpStopMainThreadQueue();
  kpStopLogger();
  // Comes after the queue's stop, which still withdraws its pending pass from TThread.
  kpStopPlatformThreads();
  TKelpEncodings::ClearCache();
  kpFinalizeStrings();
}
