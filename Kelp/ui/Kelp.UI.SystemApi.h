#pragma once
// The theme library's buffered painting and the desktop window manager, loaded at run time.
//
// Neither uxtheme.dll nor dwmapi.dll is imported: the first call of kpUxThemeApi() or kpDwmApi()
// loads the library from System32 (kpLoadLibrary) and fills its table; an entry that the
// library lacks (or every entry, when the library is missing) stays a stand-in that answers
// E_NOTIMPL (a null buffer for BeginBufferedPaint). The libraries stay loaded until the process
// ends. Main thread only.
//
// The tables are also the seams for answers that Wine cannot vary: a test swaps one entry for a
// recorder and puts the original back. The DWM table is the one road to the window manager;
// whatever else of it the library needs joins this table.
#include "Platform.Config.h"

#include <uxtheme.h>

struct TKelpUxThemeApi {
  HPAINTBUFFER(WINAPI* BeginBufferedPaint)
  (HDC target, const RECT* rect, BP_BUFFERFORMAT format, BP_PAINTPARAMS* params, HDC* dc);
  HRESULT(WINAPI* EndBufferedPaint)(HPAINTBUFFER buffer, BOOL updateTarget);
  HRESULT(WINAPI* BufferedPaintSetAlpha)(HPAINTBUFFER buffer, const RECT* rect, BYTE alpha);
};
TKelpUxThemeApi& kpUxThemeApi();

struct TKelpDwmApi {
  HRESULT(WINAPI* DwmIsCompositionEnabled)(BOOL* enabled);
  HRESULT(WINAPI* DwmSetWindowAttribute)(HWND window, DWORD attribute, LPCVOID value, DWORD size);
  HRESULT(WINAPI* DwmInvalidateIconicBitmaps)(HWND window);
  HRESULT(WINAPI* DwmSetIconicThumbnail)(HWND window, HBITMAP bitmap, DWORD flags);
  HRESULT(WINAPI* DwmSetIconicLivePreviewBitmap)(HWND window, HBITMAP bitmap, POINT* client, DWORD flags);
};
TKelpDwmApi& kpDwmApi();

// Whether desktop composition is on: Windows 6.0 or later, not Wine (which composes nothing
// whatever it answers), and DwmIsCompositionEnabled answers S_OK with True.
bool kpIsCompositionEnabled();
