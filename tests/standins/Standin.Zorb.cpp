// Zorb.exe, the product's stand-in. It logs its whole command line and, without /WINDOW=, exits
// with 0: that is all the installer relies on when it runs "<dest>Zorb.exe" /SKIPUAC /REG=...
// Started by the installer's elevated child (ZORB_STANDIN_ELEVATED=1 in its environment, see
// tests/helpers/ZorbSetupTest.cpp) it puts "elevated: " before the command line.
//
// With /WINDOW=<class> it owns a top-level window of that class (the product's main window and
// its tools are found by class), logs "WM_CLOSE <class>" for every WM_CLOSE it receives and exits
// once the window is closed. /CLOSEDELAY=<ms> makes it answer WM_CLOSE only after that many
// milliseconds, like a window that asks its user first.
#include "Standin.Log.h"

#include <string>

namespace {

struct TOptions {
  std::wstring WindowClass;
  DWORD CloseDelay = 0;
};

TOptions GOptions;

// The value of " /NAME=" up to the next space; empty when the switch is absent.
std::wstring SwitchValue(const std::wstring& commandLine, const std::wstring& name) {
  const std::wstring key = L" /" + name + L"=";
  const size_t start = commandLine.find(key);
  if (start == std::wstring::npos)
    return {};
  const size_t value = start + key.size();
  return commandLine.substr(value, commandLine.find(L' ', value) - value);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      StandinLog(L"WM_CLOSE " + GOptions.WindowClass);
      Sleep(GOptions.CloseDelay);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int RunWindow(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = GOptions.WindowClass.c_str();
  if (RegisterClassExW(&windowClass) == 0 ||
      CreateWindowExW(0, GOptions.WindowClass.c_str(), L"Zorb", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      400, 300, nullptr, nullptr, instance, nullptr) == nullptr)
    return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring commandLine = GetCommandLineW();
  wchar_t elevated[2] = {};
  const bool byElevatedChild = GetEnvironmentVariableW(L"ZORB_STANDIN_ELEVATED", elevated, 2) == 1 && elevated[0] == L'1';
  StandinLog(byElevatedChild ? L"elevated: " + commandLine : commandLine);
  GOptions.WindowClass = SwitchValue(commandLine, L"WINDOW");
  GOptions.CloseDelay = static_cast<DWORD>(_wtoi(SwitchValue(commandLine, L"CLOSEDELAY").c_str()));
  return GOptions.WindowClass.empty() ? 0 : RunWindow(instance);
}
