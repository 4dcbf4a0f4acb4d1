#pragma once
// The installer test build's window for the end-to-end driver (tests/e2e/): a message-only window
// of class "ZorbTestHooks" on the main thread that tells the driver what every form shows. Only
// the test builds link this unit; the shipped installer has no window that answers another
// process with its state (a ctest entry checks ZorbSetup.exe for the class name).
//
// Lifecycle, on the main thread: StartTestHooks once the user interface has started (the test
// build's seams), StopTestHooks before it stops.
//
// The request, a sent WM_COPYDATA to the window: wParam the reply window, dwData
// kTestHooksDumpRequest, the data exactly the four bytes "dump". The window answers it with a sent
// WM_COPYDATA to the reply window (wParam the hooks window, dwData kTestHooksDumpReply, the data
// the dump as UTF-8 JSON) and returns 1. A request in any other shape is ignored and answered 0.
//
// The dump: {"process": id, "forms": [form, ...]}, every form of TScreen in its order:
//   form     class, name, caption, handle, visible, showing, active, bounds and client (screen
//            coordinates [left, top, right, bottom]; null before it has a window), controls;
//            the wizard adds activePage (a name, null before the first), nextCaption, state (the
//            context's: 0 idle, 1 running, 2 finished), pages (the page list's names),
//            options (the context's options INI: {section: {key: value}}) and
//            shutdownBlockReason (the text that asks the session to wait; empty when none);
//            the message dialog adds iconRect (screen coordinates)
//   control  id (the same number for the same control while it lives), name, class, bounds (null
//            while no window holds it), visible, showing, enabled, focused, text (an edit's and a
//            memo's: the engine's text; the license viewer's: its window's, line ends CR LF),
//            mouseInside (whether the library's mouse tracking has the cursor inside it, which it
//            needs to take a press; null for other controls), controls (the child controls, in
//            z-order); check boxes and radio buttons add checked; push buttons add default and
//            defaultActive (the look of the button that Enter presses); progress bars add
//            progress {min, max, position, waiting}; image combo boxes add items [{text,
//            imageIndex}] and itemIndex; labels add textColor (0x00BBGGRR); the
//            license viewer adds zoom (percent) and links [{text, bounds}]: every web address of
//            its text with the screen rectangle of its characters, one line high, where a click on
//            it lands
#include "Platform.Config.h"

#include <string>

constexpr wchar_t kTestHooksWindowClass[] = L"ZorbTestHooks";
constexpr ULONG_PTR kTestHooksDumpRequest = 0x5A544844;  // "ZTHD"
constexpr ULONG_PTR kTestHooksDumpReply = 0x5A544852;    // "ZTHR"
constexpr char kTestHooksDumpCommand[4] = {'d', 'u', 'm', 'p'};

// Makes the window; a window that cannot be made leaves the program without hooks (logged).
void StartTestHooks();
// Destroys the window; nothing without one.
void StopTestHooks() noexcept;

// The dump as a reply carries it.
std::string DumpTestState();
