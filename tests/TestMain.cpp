#include "Platform.Config.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The platform suite links no library layer and starts only the thread layer; every suite above
// it starts the library's services as a program does.
#ifdef KELP_TESTS_WITH_LIBRARY
#include "Kelp.Services.h"
#else
#include "Platform.Threads.h"
#endif
#include "Platform.Forms.h"
#ifdef KELP_TESTS_WITH_GRAPHICS
#include "GdiTestSupport.h"
#include "Kelp.Graphics.Services.h"
#include "Platform.Screen.h"
#include "TestSupport.h"
#endif
#ifdef KELP_TESTS_WITH_UI
#include "Kelp.UI.Core.Impl.Win32.h"
#include "Kelp.UI.Services.h"
#endif
#ifdef KELP_TESTS_WITH_CONTROLS
#include "Kelp.UI.Controls.Services.h"

#include <shellapi.h>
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

#ifdef KELP_TESTS_WITH_GRAPHICS
// The system makes drawing objects of its own on first use, which live as long as the process:
// for the first windows it shows (colour brushes, frame bitmaps, cached DCs) and for each shared
// icon. Made before the graphics services count the process's GDI objects, they are not taken for
// a leak of the case that happened to come first.
void MakeTheSystemsWindowObjects() {
  for (const wchar_t* icon : {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION, IDI_WINLOGO,
                              IDI_SHIELD})
    LoadIconW(nullptr, icon);
  // The small picture a caption with a system menu shows for a window that has no icon.
  LoadImageW(nullptr, IDI_WINLOGO, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
             LR_DEFAULTCOLOR | LR_SHARED);
  // The system's colour brushes, each made the first time it is asked for (by whoever paints in
  // that colour) and kept.
  for (int color = COLOR_SCROLLBAR; color <= COLOR_MENUBAR; ++color)
    GetSysColorBrush(color);
  // Two at once: a window shown while another lives gets a cached DC and clip region of its own,
  // which the system keeps as well; so do the child windows painted inside one (its cache grows
  // with the children painted together, as on a form with a few buttons).
  HWND windows[2] = {};
  for (HWND& window : windows) {
    window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr)
      break;  // no display
    for (int child = 0; child < 6; ++child)
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, child * 3, 0, 3, 10, window, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
  }
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
  // Scroll bars draw their arrows, and their thumbs once there is something to scroll, from
  // pictures made at their first drawing, the disabled ones apart. The DC cache keeps as many DCs
  // as were ever out at once, and a control that paints its frame over the system's takes a
  // window DC while a paint holds others.
  if (windows[1] != nullptr) {
    HWND scrolled = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 30, 0, 60, 60,
                                    nullptr, nullptr, nullptr, nullptr);
    ShowWindow(scrolled, SW_SHOWNOACTIVATE);
    UpdateWindow(scrolled);
    const SCROLLINFO range{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
    SetScrollInfo(scrolled, SB_VERT, &range, TRUE);
    SetScrollInfo(scrolled, SB_HORZ, &range, TRUE);
    RedrawWindow(scrolled, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    EnableScrollBar(scrolled, SB_BOTH, ESB_DISABLE_BOTH);
    RedrawWindow(scrolled, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dcs[8] = {};
    for (int i = 0; i < 8; ++i)
      dcs[i] = i % 2 == 0 ? GetDC(windows[i % 4 / 2]) : GetWindowDC(scrolled);
    for (int i = 0; i < 8; ++i)
      ReleaseDC(i % 2 == 0 ? windows[i % 4 / 2] : scrolled, dcs[i]);
    DestroyWindow(scrolled);
  }
  for (HWND window : windows)
    if (window != nullptr)
      DestroyWindow(window);
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

// A window that once was active leaves objects of the system's as well. Only the cases on the
// display may take the activation from the others (they hold the display lock), so only a run
// that may hold such a case makes them.
bool MayRunCasesOnTheDisplay() {
  const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
    const testing::TestSuite& cases = *tests.GetTestSuite(suite);
    if (cases.should_run() && std::string_view(cases.name()).ends_with("OnDisplay"))
      return true;
  }
  return false;
}

void MakeTheActiveWindowsObjects() {
  if (!MayRunCasesOnTheDisplay())
    return;
  // With a caption and its system menu, as the dialogs have: its first drawing makes objects too;
  // and so does the first sizing frame (the resizable dialogs').
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, L"STATIC", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 120,
                                60, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr)
    return;  // no display
  HWND sizing = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, 120, 60,
                                nullptr, nullptr, nullptr, nullptr);
  for (HWND shown : {sizing, window}) {
    if (shown == nullptr)
      continue;
    ShowWindow(shown, SW_SHOW);
    UpdateWindow(shown);
  }
  SetForegroundWindow(window);
  SetFocus(window);
  DestroyWindow(window);
  if (sizing != nullptr)
    DestroyWindow(sizing);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

#ifdef KELP_TESTS_WITH_CONTROLS
// The system's rich edit (the window of the license viewer) makes objects of its own the first time
// the real cursor moves over one, and keeps them while it is loaded; a reference held for the
// whole run keeps it loaded across the controls' services, which load and free it.
void MakeTheRichEditsObjects() {
  if (!MayRunCasesOnTheDisplay())
    return;
  if (LoadLibraryExW(L"MSFTEDIT.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr)
    return;
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"RICHEDIT50W", L"Text under the cursor",
                                WS_POPUP | ES_MULTILINE, 0, 0, 160, 40, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr)
    return;  // no display
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  POINT saved{};
  GetCursorPos(&saved);
  SetCursorPos(20, 10);
  MSG message;
  for (int pump = 0; pump < 20; ++pump) {
    Sleep(5);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
  }
  SetCursorPos(saved.x, saved.y);
  DestroyWindow(window);
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

// The shell's system image list of small icons (the shell tree's pictures), made on first use
// with the shell's standard icons in it and kept for the life of the process.
void MakeTheShellsImageList() {
  SHFILEINFOW info{};
  SHGetFileInfoW(L"", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON);
  SHGetFileInfoW(L"C:\\Folder\\", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                 SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
}
#endif

#ifdef KELP_TESTS_WITH_UI
// The cursors that the root skin collection puts into the screen's table for the life of the
// process (the system's, ole32's drag cursor and the executable's own): shared cursors, made once
// and kept by the system, so they are made before the count as well.
void MakeTheLibrarysCursors() {
  // Every standard cursor a control may ask the screen for (the cross of a picker, say): the
  // system loads a shared cursor, three bitmaps, the first time it is asked for.
  for (TCursor cursor = crSizeAll; cursor <= crArrow; ++cursor)
    TScreen::Cursors(cursor);
  kpLoadSystemCursors();
  for (const wchar_t* name : {L"CR_DRAGREMOVE", L"CR_DRAGLINK"})
    LoadCursorW(GetModuleHandleW(nullptr), name);
  // The feedback cursors of the system's drag loop, which it loads at its first drag.
  if (HMODULE ole = GetModuleHandleW(L"ole32.dll"))
    for (WORD id = 1; id <= 4; ++id)
      LoadCursorW(ole, MAKEINTRESOURCEW(id));
}
#endif

// The graphics services as TServicesEnvironment starts and stops them, but a GDI object that the
// tests left alive fails the run (each CTest entry runs one case, so the case that leaked it).
class TGraphicsEnvironment : public testing::Environment {
public:
  void SetUp() override {
    MakeTheSystemsWindowObjects();
    MakeTheActiveWindowsObjects();
#ifdef KELP_TESTS_WITH_CONTROLS
    MakeTheRichEditsObjects();
    MakeTheShellsImageList();
#endif
#ifdef KELP_TESTS_WITH_UI
    MakeTheLibrarysCursors();
#endif
    kpStartGraphicsServices();
    FAtStart = TGdiCensus::Take();
  }
  void TearDown() override {
    if (const int left = kpStopGraphicsServices(); left > 0)
      ADD_FAILURE() << left << " GDI objects are still alive after the tests:\n"
                    << Narrow(TGdiCensus::Take().GrowthSince(FAtStart));
  }

private:
  TGdiCensus FAtStart;
};
#endif

#if defined(KELP_TESTS_WITH_GRAPHICS) || !defined(KELP_TESTS_WITH_LIBRARY)
// An exception that reaches the application with no test watching is dropped (the logger, where
// one runs, has it): a message box would stop the run.
class TDropExceptions : public TObject {
  PLATFORM_CLASS(TDropExceptions, TObject)
public:
  void Drop(TObject*, std::exception_ptr) {}
};

TDropExceptions GDropExceptions;

// The forms layer with the application's exception box replaced.
void StartPlatformFormsForTests() {
  kpStartPlatformForms();
  Application()->OnException = TExceptionEvent::Bind<&TDropExceptions::Drop>(&GDropExceptions);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  testing::InitGoogleTest(&argc, argv);
  // Environments are owned by GoogleTest.
#ifdef KELP_TESTS_WITH_GRAPHICS
  testing::AddGlobalTestEnvironment(new TGraphicsEnvironment);
  testing::AddGlobalTestEnvironment(new TServicesEnvironment<StartPlatformFormsForTests, kpStopPlatformForms>);
#endif
#ifdef KELP_TESTS_WITH_UI
  testing::AddGlobalTestEnvironment(new TServicesEnvironment<kpStartUIServices, kpStopUIServices>);
#endif
#ifdef KELP_TESTS_WITH_CONTROLS
  testing::AddGlobalTestEnvironment(new TServicesEnvironment<kpStartControlsServices, kpStopControlsServices>);
#endif
#ifdef KELP_TESTS_WITH_LIBRARY
  kpStartLibraryServices();
  int result = RUN_ALL_TESTS();
  kpStopLibraryServices();
#else
  kpStartPlatformThreads();
  StartPlatformFormsForTests();
  int result = RUN_ALL_TESTS();
  kpStopPlatformForms();
  kpStopPlatformThreads();
#endif
  return result;
}
