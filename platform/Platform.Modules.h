#pragma once
// System libraries that are loaded at run time rather than imported (GDI+, comctl32): only
// KnownDLLs are imported, so every other library comes from System32 by an explicit load.
#include "Platform.Config.h"

// LoadLibraryEx of Name from System32 only. EOSError "LoadLibraryEx(<name>) failed (%d): %s".
HMODULE kpLoadSystemLibrary(const wchar_t* name);
// GetProcAddress of Name. EOSError "GetProcAddress(<name>) failed (%d): %s" when it is missing.
FARPROC kpGetRequiredProc(HMODULE module, const char* name);

// Slot := the function Name of Module, typed as the slot. Raises as kpGetRequiredProc.
template <class TFunction>
void kpResolveProc(HMODULE module, const char* name, TFunction& slot) {
  // Through the generic function pointer type, which converts to any other without a warning.
  slot = reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(kpGetRequiredProc(module, name)));
}
