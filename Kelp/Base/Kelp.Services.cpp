#include "Kelp.Services.h"

#include "Kelp.MUI.h"
#include "Kelp.ObjectLinks.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Threads.h"

void kpStartLibraryServices() {
  kpStartPlatformThreads();
  kpStartLogger();
  kpStartMainThreadQueue();
  kpStartObjectLinks();
}

void kpStopLibraryServices() noexcept {
  kpFreeLangFile();
  kpStopObjectLinks();
  kpStopMainThreadQueue();
  kpStopLogger();
  kpStopPlatformThreads();
  TKelpEncodings::ClearCache();
  kpFinalizeStrings();
}
