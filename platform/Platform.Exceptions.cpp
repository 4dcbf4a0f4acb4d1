#include "Platform.Exceptions.h"

#include "Platform.Format.h"

Exception::Exception(std::wstring message) : FMessage(std::move(message)), FNarrow(kpWideToUtf8(FMessage)) {}

void Exception::SetMessage(std::wstring message) {
  FMessage = std::move(message);
  FNarrow = kpWideToUtf8(FMessage);
}

const char* Exception::what() const noexcept { return FNarrow.c_str(); }

EOSError::EOSError(std::wstring message, DWORD errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}

std::wstring SysErrorMessage(DWORD errorCode) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (buffer != nullptr) {
    text.assign(buffer, length);
    LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' ))
    text.pop_back();
  return text;
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD errorCode) {
  if (errorCode == 0)
    throw EOSError(L"A call to an OS function failed", 0);
  throw EOSError(Format(L"System Error.  Code: %d.\r\n%s", errorCode, SysErrorMessage(errorCode)), errorCode);
}

void RaiseOSError(std::wstring_view operation, DWORD errorCode) {
  throw EOSError(Format(L"%s failed (%d): %s", operation, errorCode, SysErrorMessage(errorCode)), errorCode);
}

void OutOfMemoryError() { throw EOutOfMemory(L"Out of memory"); }
