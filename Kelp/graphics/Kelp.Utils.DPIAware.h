#pragma once
// DPI arithmetic and the DPI of points, windows, the screen and objects. Every size of the
// library is designed at 96 DPI (100 %) and scaled to the DPI of what shows it; 0 means unknown.
// The scaling routines round as MulDiv does (halves away from zero). Nothing here raises.
#include "Platform.Interfaces.h"

class TCustomForm;

// What forms, controls, menu items and compound-control parts implement to tell their DPI.
struct IKelpCurrentDpi : public IPlatformUnknown {
  virtual int STDMETHODCALLTYPE GetCurrentDpi() = 0;
protected:
  ~IKelpCurrentDpi() = default;
};
PLATFORM_INTERFACE_GUID(IKelpCurrentDpi, 0x494B6C70, 0x536F, 0x7572, 0x63, 0x65, 0x44, 0x50, 0x49, 0x00, 0x00, 0x00)

// Value at TargetDpi / back to 96 from SourceDpi; unchanged at 96.
int kpDpiScale(int value, int targetDpi);
int kpDpiUnscale(int value, int sourceDpi);
// Each edge scaled on its own, so a width may differ by one from a scaled width.
RECT kpDpiScaleRect(const RECT& rect, int targetDpi);
SIZE kpDpiScaleSize(SIZE size, int targetDpi);
// The negative character height of a point size: -MulDiv(PointSize, Dpi, 72).
int kpDpiFontSizeToHeight(int pointSize, int dpi);

// LOGPIXELSY of the screen (TScreen::PixelsPerInch): read once and kept until a settings change
// resets it (TScreen::ResetPixelsPerInch); what was scaled before keeps its DPI.
int kpDpiForScreen();
// On Windows 8.1 and later the effective DPI of the monitor of the point (the primary one when
// the point is on none); elsewhere, and when the monitor cannot say, kpDpiForScreen.
int kpDpiForPoint(POINT screenPoint);
// kpDpiForPoint of the centre of the window's normal-position rectangle (where a maximized or
// minimized window would be restored), else of the centre of its client area.
int kpDpiForForm(HWND window);
// The same for the form's window; without one, kpDpiForPoint of the centre of its bounds. 0 for
// null.
int kpDpiForForm(TCustomForm* form);
// IKelpCurrentDpi when Object answers it; else a control's CurrentPPI; else, for a component,
// its owner's (up the chain); else 0, also for null.
int kpDpiForObject(TObject* object);

// The effective DPI of a monitor, as GetDpiForMonitor answers it: S_OK and the DPI, or a failure
// code. The seam for the per-monitor answer that Wine cannot vary: a test swaps the pointer and
// restores it. The default looks the function up in System32's shcore.dll on first use and
// answers E_NOTIMPL where there is none.
using TKelpGetDpiForMonitor = HRESULT (*)(HMONITOR monitor, UINT& dpiX, UINT& dpiY);
extern TKelpGetDpiForMonitor kpGetDpiForMonitor;
HRESULT kpSystemGetDpiForMonitor(HMONITOR monitor, UINT& dpiX, UINT& dpiY);
