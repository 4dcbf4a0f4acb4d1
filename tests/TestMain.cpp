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
#endif
#ifdef KELP_TESTS_WITH_UI
#include "Kelp.UI.Services.h"
#endif

namespace {

// One layer's services started and stopped around all the tests of a suite. GoogleTest sets the
// environments up in the order they were added and tears them down the other way round, so the
// layers nest as in the program: graphics inside the library's services, the UI inside graphics.
template <void (*Start)(), void (*Stop)()>
class TServicesEnvironment : public testing::Environment {
public:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
  // Environments are owned by GoogleTest.
#ifdef KELP_TESTS_WITH_GRAPHICS
  testing::AddGlobalTestEnvironment(new TServicesEnvironment<kpStartGraphicsServices, kpStopGraphicsServices>);
#endif
#ifdef KELP_TESTS_WITH_UI
  testing::AddGlobalTestEnvironment(new TServicesEnvironment<kpStartUIServices, kpStopUIServices>);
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
