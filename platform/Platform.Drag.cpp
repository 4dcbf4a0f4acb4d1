/*
 * Runs a mouse drag of one control inside the process. Begin builds a TSession, captures the mouse
 * in a hidden window and publishes the session in GSession; WindowProc then turns that window's
 * mouse messages into calls of Move and End. Move finds the control under the cursor and questions
 * it through Ask. End takes the session out of GSession and gives it to Finish, which reports the
 * drop or the cancel. Event handlers run in the middle of this and may end the drag or free a
 * control, so Move checks GSession after them and ControlFreed clears the pointers of both
 * sessions.
 */
#include "Platform.Drag.h"

#include "Platform.Handles.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"

#include <cstdlib>
#include <utility>

// ---- Drag objects --------------------------------------------------------------------------------

TCursor TDragObject::GetDragCursor(bool accepted, int, int) { return accepted ? crDrag : crNoDrop; }

TCursor TDragControlObject::GetDragCursor(bool accepted, int, int) {
  return accepted ? FControl->DragCursor() : crNoDrop;
}

TCursor TDragDockObject::GetDragCursor(bool, int, int) { return crDefault; }

// ---- The drag ------------------------------------------------------------------------------------

struct TControlDrag::TSession {
  TControl* Control = nullptr;
  TDragObject* Object = nullptr;
  TOwned<TDragObject> OwnObject;  // the drag's own object; null for one the control handed over
  bool Dock = false;
  bool Following = false;  // the mouse left the threshold (or the drag is immediate)
  POINT Start{};
  int Threshold = 0;
  TControl* Target = nullptr;
  bool Accepted = false;
  TWindowHandle Window;
  bool Ending = false;  // the drag releases the capture itself
};

namespace {

constexpr wchar_t DragWindowClass[] = L"PlatformControlDrag";

// The drag that follows the mouse, and the one whose end is being reported; each of them hears
// of its controls' freeing.
TControlDrag::TSession* GSession = nullptr;
// Set only while Finish runs its handlers. The session has left GSession by then, so ControlFreed
// needs this second pointer to reach it.
TControlDrag::TSession* GFinishing = nullptr;

HWND MakeDragWindow(WNDPROC windowProc) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  // The class is registered by the first drag and found by later ones; registering the same name
  // twice in one module would fail.
  if (!GetClassInfoW(instance, DragWindowClass, &windowClass)) {
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = DragWindowClass;
    if (RegisterClassW(&windowClass) == 0)
      RaiseOSError(L"RegisterClass", GetLastError());
  }
  // A hidden top-level window, as the mouse capture wants a window of the thread.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, DragWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  if (window == nullptr)
    RaiseOSError(L"CreateWindowEx", GetLastError());
  return window;
}

POINT ScreenPoint(HWND window, LPARAM lParam) {
  // The coordinates are signed: under capture the cursor may be left of or above the client
  // origin, and a low word of 0xFFF6 must read as -10, not 65526.
  POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ClientToScreen(window, &point);
  return point;
}

void ReleaseDragCapture(TControlDrag::TSession& session) {
  session.Ending = true;
  // ReleaseCapture sends WM_CAPTURECHANGED at once, which WindowProc ignores for a session with
  // Ending set. When the drag ends because another window took the capture, that window keeps it.
  if (GetCapture() == session.Window.Get())
    ReleaseCapture();
  session.Window.Reset();
  ::SetCursor(TScreen::Cursors(crDefault));
}

}  // namespace

bool TControlDrag::Ask(const TSession& session, TControl* target, POINT screen, TDragState state) {
  const POINT local = target->ScreenToClient(screen);
  // The drag's own object stands for the dragged control; one handed over stands for itself.
  TObject* source = session.OwnObject ? static_cast<TObject*>(session.Control) : session.Object;
  // A control whose DragOver leaves the answer alone refuses the drag.
  bool accept = false;
  target->DragOver(source, local.x, local.y, state, accept);
  return accept;
}

// Each handler may end the drag or free a control of it: the drag is looked at again after it.
void TControlDrag::Move(POINT screen) {
  TSession* session = GSession;
  if (!session->Following) {
    // Both distances must be below the threshold to keep waiting: with 4, an offset of (3, 3) is
    // ignored and (4, 0) starts the drag. A threshold of 0 starts it at the first move.
    if (std::abs(screen.x - session->Start.x) < session->Threshold &&
        std::abs(screen.y - session->Start.y) < session->Threshold)
      return;
    session->Following = true;
  }
  session->Object->FDragPos = screen;
  // A dock drag has no target at all, so the enter, move and leave questions below are skipped for
  // it.
  TControl* target = session->Dock ? nullptr : FindDragTarget(screen, false);
  TDragState state = dsDragMove;
  if (target != session->Target) {
    // Target is cleared before the leave event, so that a handler ending the drag there does not
    // make Finish send a second dsDragLeave to the same control.
    TControl* left = std::exchange(session->Target, nullptr);
    session->Accepted = false;
    session->Object->FDragTarget = nullptr;
    if (left != nullptr) {
      Ask(*session, left, screen, dsDragLeave);
      if (GSession != session)
        return;
    }
    session->Target = target;
    session->Object->FDragTarget = target;
    state = dsDragEnter;
  }
  if (target != nullptr) {
    const bool accepted = Ask(*session, target, screen, state);
    // If the handler ended the drag, session points to freed memory: it may be compared with
    // GSession but not read.
    if (GSession != session)
      return;
    // ControlFreed clears Target when the handler frees the control, and the answer of a freed
    // control must not count.
    session->Accepted = accepted && session->Target == target;
  }
  // Over no control, the drag object gets the screen position instead of client coordinates.
  POINT local = screen;
  if (session->Target != nullptr)
    local = session->Target->ScreenToClient(screen);
  ::SetCursor(TScreen::Cursors(session->Object->GetDragCursor(session->Accepted, local.x, local.y)));
}

// Owns the session, which is freed on return or when a handler raises. The capture goes first, so
// the handlers run with the mouse already released.
void TControlDrag::Finish(std::unique_ptr<TSession> session, bool drop) {
  ReleaseDragCapture(*session);
  // A button released before the threshold was left is a plain click and ends as a cancel, as does
  // a release over a control that refused.
  const bool dropped = drop && session->Following && session->Target != nullptr && session->Accepted;
  session->Object->FDropped = dropped;
  const POINT screen = session->Object->FDragPos;
  POINT at = screen;
  GFinishing = session.get();
  try {
    if (session->Target != nullptr && !dropped)
      Ask(*session, session->Target, screen, dsDragLeave);
    TControl* target = dropped ? session->Target : nullptr;
    if (target != nullptr) {
      const POINT local = target->ScreenToClient(screen);
      TObject* source = session->OwnObject ? static_cast<TObject*>(session->Control) : session->Object;
      target->DragDrop(source, local.x, local.y);
      // Freed by its own drop handler: the end names no target and has the screen point.
      target = session->Target;
      if (target != nullptr)
        at = local;
    }
    // Null when one of the handlers above freed the dragged control; nobody is left to hear of the
    // end.
    if (session->Control != nullptr) {
      if (session->Dock)
        session->Control->DoEndDock(target, at.x, at.y);
      else
        session->Control->DoEndDrag(target, at.x, at.y);
    }
  } catch (...) {
    // The session dies as the exception leaves, so ControlFreed must not find it here any more.
    GFinishing = nullptr;
    throw;
  }
  GFinishing = nullptr;
}

LRESULT CALLBACK TControlDrag::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool ours = GSession != nullptr && GSession->Window.Get() == window && !GSession->Ending;
  try {
    switch (message) {
      case WM_MOUSEMOVE:
        if (ours)
          Move(ScreenPoint(window, lParam));
        return 0;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        if (ours) {
          // The target and its answer are brought up to the release point first, since Finish
          // relies on the last ones stored.
          Move(ScreenPoint(window, lParam));
          End(true);
        }
        return 0;
      case WM_CAPTURECHANGED:
        if (ours)
          End(false);
        return 0;
      default:
        break;
    }
  } catch (...) {
    // An exception must not unwind through the system's message dispatch, so it is reported here
    // and the message counts as handled.
    kpReportException(std::current_exception());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TControlDrag::Begin(TControl* control, bool immediate, int threshold) {
  if (GSession != nullptr || control == nullptr)
    return;
  auto session = std::make_unique<TSession>();
  session->Control = control;
  session->Dock = control->DragKind() == dkDock;
  if (session->Dock) {
    TDragDockObject* object = nullptr;
    control->DoStartDock(object);
    session->Object = object;
    if (object == nullptr)
      session->OwnObject = MakeOwned<TDragDockObject>(control);
  } else {
    TDragObject* object = nullptr;
    control->DoStartDrag(object);
    session->Object = object;
    if (object == nullptr)
      session->OwnObject = MakeOwned<TDragControlObject>(control);
  }
  if (session->OwnObject)
    session->Object = session->OwnObject.get();
  // A handler that started a drag of its own wins.
  if (GSession != nullptr)
    return;
  GetCursorPos(&session->Start);
  session->Object->FDragPos = session->Start;
  // A negative threshold selects the system's drag distance, used for both axes.
  session->Threshold = threshold >= 0 ? threshold : GetSystemMetrics(SM_CXDRAG);
  session->Window.Reset(MakeDragWindow(&WindowProc));
  SetCapture(session->Window.Get());
  // Published only once the window exists: a raise before this frees the session and leaves no
  // drag running. From here GSession owns it until End or ControlFreed takes it back.
  GSession = session.release();
  if (immediate) {
    // With Following set, Move skips the threshold test and asks the control under the cursor
    // before the mouse has moved.
    GSession->Following = true;
    Move(GSession->Start);
  }
}

void TControlDrag::End(bool drop) {
  if (GSession == nullptr || GSession->Ending)
    return;
  // GSession is emptied before any handler runs, so a nested End does nothing and an end handler
  // may begin a new drag.
  std::unique_ptr<TSession> session(std::exchange(GSession, nullptr));
  Finish(std::move(session), drop);
}

TControl* TControlDrag::Control() noexcept { return GSession != nullptr ? GSession->Control : nullptr; }

bool TControlDrag::IsKeyMessage(const MSG& message) {
  if (GSession == nullptr || message.message != WM_KEYDOWN || message.wParam != VK_ESCAPE)
    return false;
  End(false);
  return true;
}

void TControlDrag::ControlFreed(TControl* control) noexcept {
  // Both sessions are checked, as a handler of the finishing drag may have begun another one.
  if (GFinishing != nullptr) {
    if (GFinishing->Control == control)
      GFinishing->Control = nullptr;
    if (GFinishing->Target == control)
      GFinishing->Target = nullptr;
  }
  if (GSession == nullptr)
    return;
  if (GSession->Control == control) {
    std::unique_ptr<TSession> session(std::exchange(GSession, nullptr));
    ReleaseDragCapture(*session);
    return;
  }
  // With Target null, the next Move sends no dsDragLeave to the freed control and greets the one
  // it finds with dsDragEnter.
  if (GSession->Target == control) {
    GSession->Target = nullptr;
    GSession->Accepted = false;
    GSession->Object->FDragTarget = nullptr;
  }
}
