/*
 * Turns a failed run-time library load or export lookup into an OS error naming the call and its
 * argument, so callers only ever receive non-null results.
 */
#include "Platform.Modules.h"

#include "Platform.Format.h"

HMODULE kpLoadSystemLibrary(const wchar_t* name) {
  const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr)
    RaiseOSError(Format(L"LoadLibraryEx(%s)", name), GetLastError());
  return module;
}

FARPROC kpGetRequiredProc(HMODULE module, const char* name) {
  const FARPROC proc = GetProcAddress(module, name);
  if (proc == nullptr)
    RaiseOSError(Format(L"GetProcAddress(%s)", kpUtf8ToWide(name)), GetLastError());
  return proc;
}
