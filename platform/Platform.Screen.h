#pragma once
// The screen object of the class library: its cursor table (standard cursor numbers to cursor
// handles) and the cursor that overrides every control's, its pixels per inch, sizes and fonts,
// its monitors, and its forms (kept by Platform.Forms.cpp); and the mouse. Main thread only.
#include "Platform.Exceptions.h"

#include <vector>

class TCustomForm;
class TFont;
class TForm;
class TWinControl;

using TCursor = int;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

// One display monitor as the screen's monitor list holds it. MonitorNum is its place in the list.
class TMonitor {
public:
  TMonitor(HMONITOR handle, int monitorNum, const RECT& boundsRect, const RECT& workareaRect, bool primary) noexcept
      : FHandle(handle), FMonitorNum(monitorNum), FBoundsRect(boundsRect), FWorkareaRect(workareaRect),
        FPrimary(primary) {}

  HMONITOR Handle() const noexcept { return FHandle; }
  int MonitorNum() const noexcept { return FMonitorNum; }
  const RECT& BoundsRect() const noexcept { return FBoundsRect; }
  const RECT& WorkareaRect() const noexcept { return FWorkareaRect; }
  bool Primary() const noexcept { return FPrimary; }
  int Left() const noexcept { return FBoundsRect.left; }
  int Top() const noexcept { return FBoundsRect.top; }
  int Width() const noexcept { return FBoundsRect.right - FBoundsRect.left; }
  int Height() const noexcept { return FBoundsRect.bottom - FBoundsRect.top; }

private:
  HMONITOR FHandle;
  int FMonitorNum;
  RECT FBoundsRect;
  RECT FWorkareaRect;
  bool FPrimary;
};

// What the screen's monitor list is read from: one record per monitor, in the system's order.
struct TMonitorRecord {
  HMONITOR Handle = nullptr;
  RECT BoundsRect{};
  RECT WorkareaRect{};
  bool Primary = false;
};
using TMonitorSource = std::vector<TMonitorRecord> (*)();
// The system's monitors (EnumDisplayMonitors, GetMonitorInfo).
std::vector<TMonitorRecord> kpSystemMonitors();

class TScreen {
public:
  TScreen() = delete;

  // ---- Cursors.
  // The handle set last for Cursors, else its default: the system cursor of the same meaning
  // (none for crNone), the arrow for the numbers the class library draws itself (drag, no-drop,
  // split, multi-drag, SQL wait) and for every other number.
  static HCURSOR Cursors(TCursor cursor);
  // Replaces the entry of Cursors; 0 brings its default back (the arrow for -31 and -32, the
  // library's drag cursors). EArgumentOutOfRangeException "Cursor %d is not a standard cursor"
  // outside crSizeAll .. crDefault, -31 and -32.
  static void SetCursors(TCursor cursor, HCURSOR handle);
  // The cursor that every window of the process shows over its client area in front of the
  // controls' own (crHourGlass while busy, say); crDefault leaves the choice to the controls.
  static TCursor Cursor() noexcept;
  // Takes effect at once: the cursor is set now, and back at crDefault the window under the mouse
  // chooses again (WM_SETCURSOR).
  static void SetCursor(TCursor cursor);

  // ---- Sizes and fonts.
  // LOGPIXELSY of the screen, read on first use and kept until ResetPixelsPerInch; 96 when no
  // screen DC can be had.
  static int PixelsPerInch();
  // Drops the kept value, so the next PixelsPerInch reads the screen again (the system DPI can
  // change while a process runs: a settings change announces it). Fonts and controls made before
  // keep the value they took; only what is made afterwards reads the new one.
  static void ResetPixelsPerInch() noexcept;
  // The primary monitor's size.
  static int Width();
  static int Height();
  // The rectangle of all monitors together.
  static RECT DesktopRect();
  // The primary monitor's work area (without the taskbar).
  static RECT WorkAreaRect();
  // The font of status bars and tooltips of the system's non-client metrics, made on first use
  // and kept until the forms layer stops.
  static TFont* HintFont();

  // ---- Monitors, read from the monitor source on first use and again after RefreshMonitors.
  static int MonitorCount();
  // EListError "List index out of bounds (%d)" outside 0 .. MonitorCount - 1.
  static const TMonitor* Monitors(int index);
  // The primary monitor, else the first; null without monitors.
  static const TMonitor* PrimaryMonitor();
  // The monitor that holds the point, else the nearest one; null without monitors.
  static const TMonitor* MonitorFromPoint(POINT point);
  // The monitor that shares the largest area with the rectangle, else the nearest one.
  static const TMonitor* MonitorFromRect(const RECT& rect);
  // MonitorFromRect of the window's rectangle.
  static const TMonitor* MonitorFromWindow(HWND window);
  // Drops the list so the next call reads it again (the display changed).
  static void RefreshMonitors() noexcept;
  // Replaces where the list comes from (null: the system's) and drops the list; returns the
  // source it replaces. Tests give the screen monitors that the display does not have.
  static TMonitorSource SetMonitorSource(TMonitorSource source) noexcept;

  // ---- Forms (every TCustomForm of the process, in creation order, the last active one first).
  static int CustomFormCount();
  static TCustomForm* CustomForms(int index);  // EListError "List index out of bounds (%d)"
  // The same for the forms of class TForm.
  static int FormCount();
  static TForm* Forms(int index);  // EListError "List index out of bounds (%d)"
  // The form activated last (WM_ACTIVATE) while it lives; ActiveForm only when it is a TForm.
  static TCustomForm* ActiveCustomForm() noexcept;
  static TForm* ActiveForm() noexcept;
  // The form whose control took the focus last, and that control.
  static TCustomForm* FocusedForm() noexcept;
  static TWinControl* ActiveControl() noexcept;

  // Frees the hint font; for the forms layer's stop.
  static void FreeResources() noexcept;
};

// The mouse. Main thread only.
class TMouse {
public:
  TMouse() = delete;

  // In screen coordinates; (0, 0) when the system cannot say.
  static POINT CursorPos();
  static void SetCursorPos(POINT point);
  // The lines one wheel notch scrolls (SPI_GETWHEELSCROLLLINES), 3 when the system cannot say.
  static int WheelScrollLines();
  // How far the mouse moves with a button down before a drag begins: SM_CXDRAG (4 when the
  // system answers 0).
  static int DragThreshold();
};
