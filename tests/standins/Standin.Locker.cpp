// locker.exe FILE SHARING: opens an existing FILE for reading with the given sharing and holds it
// until its standard input ends (the parent closes its end of the pipe, or dies). SHARING is
// "none" or words joined by "+": read, write, delete. It prints "locked" on a line of its own
// once it holds the file. Exit code 0 after releasing it; 2 for bad arguments or a file it cannot
// open, with the reason on standard error.
#include "Platform.Config.h"

#include <algorithm>
#include <string>

namespace {

void Print(DWORD handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(handle), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool ParseSharing(const std::wstring& text, DWORD& sharing) {
  sharing = 0;
  if (text == L"none")
    return true;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(L'+', start), text.size());
    const std::wstring word = text.substr(start, end - start);
    if (word == L"read")
      sharing |= FILE_SHARE_READ;
    else if (word == L"write")
      sharing |= FILE_SHARE_WRITE;
    else if (word == L"delete")
      sharing |= FILE_SHARE_DELETE;
    else
      return false;
    start = end + 1;
  }
  return true;
}

void WaitForEndOfInput() {
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  DWORD sharing = 0;
  if (argc != 3 || !ParseSharing(argv[2], sharing)) {
    Print(STD_ERROR_HANDLE, "usage: locker FILE none|read+write+delete\n");
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Print(STD_ERROR_HANDLE, "locker: cannot open the file, error " + std::to_string(GetLastError()) + "\n");
    return 2;
  }
  Print(STD_OUTPUT_HANDLE, "locked\n");
  WaitForEndOfInput();
  CloseHandle(file);
  return 0;
}
