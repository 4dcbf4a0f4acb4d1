#pragma once
// Dragging a control inside the process (the class library's drag of controls, not OLE's).
//
// A drag starts with TControl::BeginDrag, or with a left press on a control whose DragMode is
// dmAutomatic. One drag runs at a time; it holds the mouse capture in a hidden window of its own
// and returns at once, so the thread's loop keeps running while it lasts. In this order:
//   1. the dragged control's DoStartDrag (OnStartDrag), which may hand over a drag object of its
//      own; without one the drag makes a TDragControlObject, freed when the drag ends;
//   2. an immediate drag starts following the mouse at once, another one once the mouse moved
//      the threshold away from where it was (until then nothing is asked);
//   3. at every mouse move the control under the cursor (FindDragTarget, enabled controls only)
//      is asked through DragOver: dsDragEnter when the cursor comes to it, dsDragMove while it
//      stays, dsDragLeave when it goes to another; the cursor is the drag object's
//      GetDragCursor for the last answer (the dragged control's DragCursor where the control
//      accepts, crNoDrop elsewhere);
//   4. a button's release drops: the control under the cursor that accepted gets DragDrop
//      (OnDragDrop); Esc, a lost capture or EndDrag(False) cancel, and the control under the
//      cursor gets dsDragLeave instead;
//   5. the dragged control's DoEndDrag (OnEndDrag) with the control that took the drop and the
//      drop point in its client coordinates, or with null and the screen point.
// Source, in DragOver and DragDrop, is the dragged control for the drag's own object, else the
// object the control handed over.
//
// A control of DragKind dkDock makes a dock drag: DoStartDock (OnStartDock, TDragDockObject) and
// DoEndDock (OnEndDock) take the places of DoStartDrag and DoEndDrag. No control is a dock site
// here and no window floats a control: nothing is asked during a dock drag and it always ends
// without a target, the control staying where it is.
//
// Freeing the dragged control ends its drag at once without further events; a control under the
// cursor that is freed is forgotten. Main thread only.
#include "Platform.Controls.h"
#include "Platform.TypInfo.h"

#include <memory>

// What is being dragged. The drag object a control hands over in OnStartDrag stays its own; the
// drag reads and writes the state below while it runs.
class TDragObject : public TObject {
  PLATFORM_CLASS(TDragObject, TObject)
public:
  // The control under the cursor that was asked last; null over none.
  TControl* DragTarget() const noexcept { return FDragTarget; }
  // The cursor's screen position at the last move.
  POINT DragPos() const noexcept { return FDragPos; }
  // Whether the drag ended with a drop that a control took.
  bool Dropped() const noexcept { return FDropped; }

  // The cursor over (X, Y) of the control under it (client coordinates), Accepted its answer:
  // crDrag, else crNoDrop.
  virtual TCursor GetDragCursor(bool accepted, int x, int y);

private:
  friend class TControlDrag;

  TControl* FDragTarget = nullptr;
  POINT FDragPos{};
  bool FDropped = false;
};

// The drag of one control: its DragCursor where the control under the cursor accepts.
class TDragControlObject : public TDragObject {
  PLATFORM_CLASS(TDragControlObject, TDragObject)
public:
  explicit TDragControlObject(TControl* control) noexcept : FControl(control) {}

  TControl* Control() const noexcept { return FControl; }
  TCursor GetDragCursor(bool accepted, int x, int y) override;

private:
  TControl* FControl;
};

// A dock drag: the cursor stays the default one, since nothing can take the control.
class TDragDockObject : public TDragControlObject {
  PLATFORM_CLASS(TDragDockObject, TDragControlObject)
public:
  using TDragControlObject::TDragControlObject;
  TCursor GetDragCursor(bool accepted, int x, int y) override;
};

// The names of TDragMode's and TDragKind's values, for their published properties.
inline constexpr std::wstring_view DragModeNames[] = {L"dmManual", L"dmAutomatic"};
inline constexpr std::wstring_view DragKindNames[] = {L"dkDrag", L"dkDock"};

// The drag that runs; what TControl and the loops' key stage use of it.
class TControlDrag {
public:
  TControlDrag() = delete;

  // Steps 1 and 2 above for Control; nothing while a drag runs. Raises what DoStartDrag or
  // DoStartDock raises (no drag runs then), EOSError when the drag's window cannot be made.
  static void Begin(TControl* control, bool immediate, int threshold);
  // Steps 4 and 5: a drop when Drop, else a cancel. Nothing without a drag. Raises what the
  // handlers raise, after the drag has ended.
  static void End(bool drop);
  // The dragged control; null without a drag.
  static TControl* Control() noexcept;
  // The loops' key stage: True (consumed) for Esc pressed during a drag, which cancels it.
  static bool IsKeyMessage(const MSG& message);
  // Control is being freed: see above.
  static void ControlFreed(TControl* control) noexcept;

  // The state of a running drag (the unit's own).
  struct TSession;

private:

  static bool Ask(const TSession& session, TControl* target, POINT screen, TDragState state);
  static void Move(POINT screen);
  static void Finish(std::unique_ptr<TSession> session, bool drop);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
