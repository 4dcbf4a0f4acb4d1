/*
 * Appends a line to a log file, looking up the name and opening and closing the file on each call,
 * so nothing is kept between calls.
 */
#include "Standin.Log.h"

#include "Platform.Format.h"

#include <string>

namespace {

std::wstring LogFileName() {
  const DWORD size = GetEnvironmentVariableW(L"ZORB_STANDIN_LOG", nullptr, 0);
  if (size == 0)
    return {};
  std::wstring name(size, L'\0');
  // The first call counts the terminating null, the second does not: a five-character name gives
  // 6, then 5, and this resize drops the null.
  name.resize(GetEnvironmentVariableW(L"ZORB_STANDIN_LOG", name.data(), size));
  return name;
}

}  // namespace

void StandinLog(std::wstring_view line) {
  const std::wstring fileName = LogFileName();
  if (fileName.empty())
    return;
  const std::string bytes = kpWideToUtf8(line) + "\r\n";
  // Append access only: every write lands at the end, whoever else has the file open.
  HANDLE file = CreateFileW(fileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}
