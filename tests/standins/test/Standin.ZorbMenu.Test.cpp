/*
 * Loads zorb_menu64.dll into the test process, calls both registration entries through their
 * exported names and checks that the log holds them in call order, each with the DLL's path. The
 * log variable is set before the DLL is loaded.
 */
#include "Standin.Support.h"

#include <string>
#include <vector>

namespace {

using TRegistrationEntry = HRESULT(STDAPICALLTYPE*)();

TRegistrationEntry Entry(HMODULE module, const char* name) {
  // The step through void* avoids a direct cast between unrelated function pointer types.
  return reinterpret_cast<TRegistrationEntry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(StandinZorbMenu, RegistrationEntriesLogTheirCallAndSucceed) {
  TStandinLog log;
  const std::wstring path = StandinPath(L"zorb_menu64.dll");
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, module) << GetLastError();
  TRegistrationEntry unregisterServer = Entry(module, "DllUnregisterServer");
  TRegistrationEntry registerServer = Entry(module, "DllRegisterServer");
  ASSERT_NE(nullptr, unregisterServer);
  ASSERT_NE(nullptr, registerServer);
  EXPECT_EQ(S_OK, unregisterServer());
  EXPECT_EQ(S_OK, registerServer());
  FreeLibrary(module);
  EXPECT_EQ((std::vector<std::wstring>{L"DllUnregisterServer " + path, L"DllRegisterServer " + path}), log.Lines());
}

}  // namespace
