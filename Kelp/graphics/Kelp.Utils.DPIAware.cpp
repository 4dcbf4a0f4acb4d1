/*
 * Converts sizes between 96 DPI and a target DPI, and finds the DPI that applies to a point,
 * window, form or object. The window lookups share one path: a form leads to its window, the
 * window to a centre point, and the point to its monitor's DPI through the replaceable
 * kpGetDpiForMonitor pointer, with the screen's DPI as fallback. kpDpiForObject stays off that
 * path and asks the object itself or its owners.
 */
#include "Kelp.Utils.DPIAware.h"

#include "Kelp.Math.h"
#include "Kelp.Utils.Common.h"
#include "Platform.Classes.h"
#include "Platform.Controls.h"
#include "Platform.Forms.h"
#include "Platform.Screen.h"

#include <shellscalingapi.h>

TKelpGetDpiForMonitor kpGetDpiForMonitor = &kpSystemGetDpiForMonitor;

namespace {

using TGetDpiForMonitorProc = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

// shcore.dll is no KnownDLL: it is taken from System32 only, and stays loaded for the process.
TGetDpiForMonitorProc LookUpGetDpiForMonitor() {
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shcore == nullptr)
    return nullptr;
  return reinterpret_cast<TGetDpiForMonitorProc>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
}

POINT CenterOf(const RECT& rect) {
  // Adding half the extent to the near edge also works left of the primary monitor: -1920..0 gives
  // -1920 + 960 = -960.
  return {rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
}

}  // namespace

HRESULT kpSystemGetDpiForMonitor(HMONITOR monitor, UINT& dpiX, UINT& dpiY) {
  // Looked up once per process; a failed lookup is kept too, so later calls answer E_NOTIMPL
  // without trying again.
  static const TGetDpiForMonitorProc getDpiForMonitor = LookUpGetDpiForMonitor();
  if (getDpiForMonitor == nullptr)
    return E_NOTIMPL;
  return getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);
}

// For example 10 at 144 DPI gives 10 * 144 / 96 = 15.
int kpDpiScale(int value, int targetDpi) { return targetDpi == 96 ? value : kpMulDiv(value, targetDpi, 96); }

int kpDpiUnscale(int value, int sourceDpi) { return sourceDpi == 96 ? value : kpMulDiv(value, 96, sourceDpi); }

RECT kpDpiScaleRect(const RECT& rect, int targetDpi) {
  if (targetDpi == 96)
    return rect;
  return {kpDpiScale(rect.left, targetDpi), kpDpiScale(rect.top, targetDpi), kpDpiScale(rect.right, targetDpi),
          kpDpiScale(rect.bottom, targetDpi)};
}

SIZE kpDpiScaleSize(SIZE size, int targetDpi) {
  return {kpDpiScale(size.cx, targetDpi), kpDpiScale(size.cy, targetDpi)};
}

// For example 9 points at 96 DPI give -(9 * 96 / 72) = -12.
int kpDpiFontSizeToHeight(int pointSize, int dpi) { return -kpMulDiv(pointSize, dpi, 72); }

int kpDpiForScreen() { return TScreen::PixelsPerInch(); }

int kpDpiForPoint(POINT screenPoint) {
  if (kpIsWindowsVersionOrLater(6, 3)) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    // A successful answer of 0 is refused as well, because callers read 0 as unknown.
    if (SUCCEEDED(kpGetDpiForMonitor(MonitorFromPoint(screenPoint, MONITOR_DEFAULTTOPRIMARY), dpiX, dpiY)) &&
        dpiY > 0)
      return static_cast<int>(dpiY);
  }
  return kpDpiForScreen();
}

int kpDpiForForm(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (GetWindowPlacement(window, &placement))
    return kpDpiForPoint(CenterOf(placement.rcNormalPosition));
  RECT client{};
  GetClientRect(window, &client);
  POINT center = CenterOf(client);
  ClientToScreen(window, &center);
  return kpDpiForPoint(center);
}

int kpDpiForForm(TCustomForm* form) {
  if (form == nullptr)
    return 0;
  if (form->HandleAllocated())
    return kpDpiForForm(form->Handle());
  return kpDpiForPoint(CenterOf(form->BoundsRect()));
}

int kpDpiForObject(TObject* object) {
  // Each round tries the interface first, then the control, and only then moves to the owner; a
  // component without an owner ends the loop with 0.
  while (object != nullptr) {
    if (IKelpCurrentDpi* current = kpSupports<IKelpCurrentDpi>(object))
      return current->GetCurrentDpi();
    if (object->InheritsFrom(TControl::StaticClassType()))
      return static_cast<TControl*>(object)->CurrentPPI();
    if (!object->InheritsFrom(TComponent::StaticClassType()))
      return 0;
    object = static_cast<TComponent*>(object)->Owner();
  }
  return 0;
}
