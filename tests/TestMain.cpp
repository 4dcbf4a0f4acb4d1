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

// The system makes drawing objects of its own on first use, which live as long as the process:
// for the first window it shows (colour brushes, frame bitmaps, cached DCs) and for each shared
// icon. Made before the graphics services count the process's GDI objects, they are not taken for
// a leak of the case that happened to come first.
void MakeTheSystemsWindowObjects() {
  for (const wchar_t* icon : {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION, IDI_WINLOGO,
                              IDI_SHIELD})
    LoadIconW(nullptr, icon);
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr)
    return;  // no display
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
  DestroyWindow(window);
}

// The graphics suites start and stop the graphics services around all their tests, inside the
// library's services, in the program's order. A GDI object that the tests left alive fails the run
// (each CTest entry runs one case, so the case that leaked it).
class TGraphicsEnvironment : public testing::Environment {
public:
  void SetUp() override {
    MakeTheSystemsWindowObjects();
    kpStartGraphicsServices();
  }
  void TearDown() override {
    if (const int left = kpStopGraphicsServices(); left > 0)
      ADD_FAILURE() << left << " GDI objects are still alive after the tests";
  }
};
#endif

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
#ifdef KELP_TESTS_WITH_GRAPHICS
  testing::AddGlobalTestEnvironment(new TGraphicsEnvironment);  // owned by GoogleTest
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
