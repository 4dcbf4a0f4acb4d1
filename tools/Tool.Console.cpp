/*
 * Prints lines as UTF-8 and wraps a tool's run function, turning escaped exceptions into an exit
 * code.
 */
#include "Tool.Console.h"

#include "Platform.Exceptions.h"
#include "Platform.Format.h"

#include <windows.h>

#include <cstdio>

void kpToolPrintLine(const std::wstring& line) {
  std::string bytes = kpWideToUtf8(line);
  bytes += '\n';
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

int kpRunTool(int argc, wchar_t** argv, int (*run)(int argc, wchar_t** argv), TToolErrorPrinter printError) {
  // Both settings come before run, so they cover its DLL loads and its first output.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  // Stays 1 when run throws before the assignment.
  int code = 1;
  try {
    code = run(argc, argv);
  } catch (const Exception& e) {
    printError(e.Message());
  } catch (...) {
    printError(L"unexpected failure");
  }
  std::fflush(stdout);
  return code;
}
