#include "Kelp.UI.SystemApi.h"

#include "Kelp.Utils.Common.h"

namespace {

// Clears the DC as well as returning null, so a caller that tests either one sees the failure.
HPAINTBUFFER WINAPI NoBeginBufferedPaint(HDC, const RECT*, BP_BUFFERFORMAT, BP_PAINTPARAMS*, HDC* dc) {
  if (dc != nullptr)
    *dc = nullptr;
  return nullptr;
}
HRESULT WINAPI NoEndBufferedPaint(HPAINTBUFFER, BOOL) { return E_NOTIMPL; }
HRESULT WINAPI NoBufferedPaintSetAlpha(HPAINTBUFFER, const RECT*, BYTE) { return E_NOTIMPL; }
HRESULT WINAPI NoDwmIsCompositionEnabled(BOOL* enabled) {
  if (enabled != nullptr)
    *enabled = FALSE;
  return E_NOTIMPL;
}
HRESULT WINAPI NoDwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD) { return E_NOTIMPL; }
HRESULT WINAPI NoDwmInvalidateIconicBitmaps(HWND) { return E_NOTIMPL; }
HRESULT WINAPI NoDwmSetIconicThumbnail(HWND, HBITMAP, DWORD) { return E_NOTIMPL; }
HRESULT WINAPI NoDwmSetIconicLivePreviewBitmap(HWND, HBITMAP, POINT*, DWORD) { return E_NOTIMPL; }

// Entry := the library's export Name when it has one; the stand-in stays otherwise.
template <class TFunc>
void Resolve(HMODULE module, const char* name, TFunc& entry) {
  if (module == nullptr)
    return;
  // TFunc is deduced from the entry alone: nothing checks that the export has this signature, so
  // name and entry must be paired with care.
  if (FARPROC proc = GetProcAddress(module, name))
    entry = reinterpret_cast<TFunc>(reinterpret_cast<void*>(proc));
}

}  // namespace

TKelpUxThemeApi& kpUxThemeApi() {
  static TKelpUxThemeApi table = [] {
    // The initialisers follow the order of the struct's fields; a field added without one would
    // start as null.
    TKelpUxThemeApi api{&NoBeginBufferedPaint, &NoEndBufferedPaint, &NoBufferedPaintSetAlpha};
    HMODULE module = kpLoadLibrary(L"uxtheme.dll");
    Resolve(module, "BeginBufferedPaint", api.BeginBufferedPaint);
    Resolve(module, "EndBufferedPaint", api.EndBufferedPaint);
    Resolve(module, "BufferedPaintSetAlpha", api.BufferedPaintSetAlpha);
    return api;
  }();
  return table;
}

TKelpDwmApi& kpDwmApi() {
  static TKelpDwmApi table = [] {
    TKelpDwmApi api{&NoDwmIsCompositionEnabled, &NoDwmSetWindowAttribute, &NoDwmInvalidateIconicBitmaps,
                    &NoDwmSetIconicThumbnail, &NoDwmSetIconicLivePreviewBitmap};
    HMODULE module = kpLoadLibrary(L"dwmapi.dll");
    Resolve(module, "DwmIsCompositionEnabled", api.DwmIsCompositionEnabled);
    Resolve(module, "DwmSetWindowAttribute", api.DwmSetWindowAttribute);
    Resolve(module, "DwmInvalidateIconicBitmaps", api.DwmInvalidateIconicBitmaps);
    Resolve(module, "DwmSetIconicThumbnail", api.DwmSetIconicThumbnail);
    Resolve(module, "DwmSetIconicLivePreviewBitmap", api.DwmSetIconicLivePreviewBitmap);
    return api;
  }();
  return table;
}

bool kpIsCompositionEnabled() {
  // Wine answers True from Windows 8 on but composes nothing, and its buffered paint cannot set
  // the alpha that glass needs (BufferedPaintSetAlpha answers E_NOTIMPL).
  if (!kpIsWindowsVersionOrLater(6, 0) || kpIsWine())
    return false;
  BOOL enabled = FALSE;
  return kpDwmApi().DwmIsCompositionEnabled(&enabled) == S_OK && enabled;
}
