// zorb_menu64.dll, the stand-in of the product's shell-menu COM servers: its registration entries
// log "<entry> <path of this DLL>" and succeed. The installer only calls DllUnregisterServer
// before it deletes the file.
#include "Standin.Log.h"

#include <string>

namespace {

HMODULE GModule = nullptr;

HRESULT LogCall(const wchar_t* entry) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(GModule, path, MAX_PATH);
  StandinLog(std::wstring(entry) + L" " + std::wstring(path, length));
  return S_OK;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    GModule = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() { return LogCall(L"DllRegisterServer"); }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() { return LogCall(L"DllUnregisterServer"); }
