#include "Platform.Config.h"
#include "Platform.Threads.h"

#include <gtest/gtest.h>

// The platform suite links no library layer, so only the suites above it start the library's
// services.
#if __has_include("Kelp.Threading.h")
#include "Kelp.Threading.h"
#include "Kelp.Utils.Logger.h"
#define KELP_TESTS_WITH_LIBRARY 1
#endif
#if __has_include("Kelp.ObjectLinks.h")
#include "Kelp.ObjectLinks.h"
#define KELP_TESTS_WITH_OBJECT_LINKS 1
#endif

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
  kpStartPlatformThreads();
#ifdef KELP_TESTS_WITH_LIBRARY
  kpStartLogger();
  kpStartMainThreadQueue();
#endif
#ifdef KELP_TESTS_WITH_OBJECT_LINKS
  kpStartObjectLinks();
#endif
  int result = RUN_ALL_TESTS();
#ifdef KELP_TESTS_WITH_OBJECT_LINKS
  kpStopObjectLinks();
#endif
#ifdef KELP_TESTS_WITH_LIBRARY
  kpStopMainThreadQueue();
  kpStopLogger();
#endif
  kpStopPlatformThreads();
  return result;
}
