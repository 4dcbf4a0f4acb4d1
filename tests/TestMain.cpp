#include "Platform.Config.h"

#include <gtest/gtest.h>

// The platform suite links no library layer and starts only the thread layer; every suite above
// it starts the library's services as a program does.
#ifdef KELP_TESTS_WITH_LIBRARY
#include "Kelp.Services.h"
#else
#include "Platform.Threads.h"
#endif

#ifdef KELP_TESTS_WITH_GRAPHICS
#include "Kelp.Graphics.Services.h"

// The graphics suites start and stop the graphics services around all their tests, inside the
// library's services, in the program's order.
class TGraphicsEnvironment : public testing::Environment {
public:
  void SetUp() override { kpStartGraphicsServices(); }
  void TearDown() override { kpStopGraphicsServices(); }
};
#endif

#ifdef KELP_TESTS_WITH_UI
#include "Kelp.UI.Services.h"

// The UI suites start the UI services inside the graphics services, as a program does; later
// UI services join kpStartUIServices in their own order.
class TUIEnvironment : public testing::Environment {
public:
  void SetUp() override { kpStartUIServices(); }
  void TearDown() override { kpStopUIServices(); }
};
#endif

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
#ifdef KELP_TESTS_WITH_GRAPHICS
  testing::AddGlobalTestEnvironment(new TGraphicsEnvironment);  // owned by GoogleTest
#endif
#ifdef KELP_TESTS_WITH_UI
  testing::AddGlobalTestEnvironment(new TUIEnvironment);  // set up after, torn down before graphics
#endif
#ifdef KELP_TESTS_WITH_LIBRARY
  kpStartLibraryServices();
  int result = RUN_ALL_TESTS();
  kpStopLibraryServices();
#else
  kpStartPlatformThreads();
  int result = RUN_ALL_TESTS();
  kpStopPlatformThreads();
#endif
  return result;
}
