#include "Platform.Config.h"
#include "Platform.Threads.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
  kpStartPlatformThreads();
  int result = RUN_ALL_TESTS();
  kpStopPlatformThreads();
  return result;
}
