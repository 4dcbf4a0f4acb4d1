/*
 * Builds the library's exceptions and raises those for failed system calls, with the system's own
 * text for the error code. An Exception keeps its message twice, wide and as UTF-8, because what()
 * must return a narrow string without converting. The handler at the end prints an exception
 * nobody caught and aborts.
 */
#include "Platform.Exceptions.h"

#include "Platform.Format.h"

#include <cstdio>
#include <cstdlib>

// FNarrow is made from FMessage, as message has been moved from; FMessage must therefore be
// declared first in the class.
Exception::Exception(std::wstring message) : FMessage(std::move(message)), FNarrow(kpWideToUtf8(FMessage)) {}

void Exception::SetMessage(std::wstring message) {
  FMessage = std::move(message);
  FNarrow = kpWideToUtf8(FMessage);
}

// The pointer stays valid until SetMessage is called or the exception is destroyed.
const char* Exception::what() const noexcept { return FNarrow.c_str(); }

EOSError::EOSError(std::wstring message, DWORD errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}

std::wstring SysErrorMessage(DWORD errorCode) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast and LocalFree. IGNORE_INSERTS keeps messages with %1 from asking for arguments. For an
  // unknown code buffer stays null and the result is empty.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (buffer != nullptr) {
    text.assign(buffer, length);
    LocalFree(buffer);
  }
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' ))
    text.pop_back();
  return text;
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD errorCode) {
  // Code 0 means success, and its system text would mislead in an error message.
  if (errorCode == 0)
    throw EOSError(L"A call to an OS function failed", 0);
  throw EOSError(Format(L"System Error.  Code: %d.\r\n%s", errorCode, SysErrorMessage(errorCode)), errorCode);
}

void RaiseOSError(std::wstring_view operation, DWORD errorCode) {
  throw EOSError(Format(L"%s failed (%d): %s", operation, errorCode, SysErrorMessage(errorCode)), errorCode);
}

void OutOfMemoryError() { throw EOutOfMemory(L"Out of memory"); }

// The run time's default terminate handler, replaced: the run time's own names the exception's type
// through its name demangler, some 45 KB in every program that nothing else here needs. Every
// program links this unit (every error is an Exception), so the run time's definition is never
// pulled in.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  // Catches a second failure while the first is being printed, for instance in the text
  // conversion, which would otherwise recurse.
  static bool terminating = false;
  if (terminating) {
    std::fputs("terminate called recursively\n", stderr);
    std::abort();
  }
  terminating = true;
  std::fputs("terminate called ", stderr);
  if (std::exception_ptr current = std::current_exception()) {
    std::fputs("after throwing ", stderr);
    try {
      // Rethrowing is how the exception's type is found; Exception comes before std::exception so
      // that its class name is printed too.
      std::rethrow_exception(current);
    } catch (const Exception& e) {
      std::fputs("[", stderr);
      std::fputs(kpWideToUtf8(e.ClassName()).c_str(), stderr);
      std::fputs("] ", stderr);
      std::fputs(e.what(), stderr);
    } catch (const std::exception& e) {
      std::fputs(e.what(), stderr);
    } catch (...) {
      std::fputs("an exception of unknown type", stderr);
    }
  } else {
    std::fputs("without an active exception", stderr);
  }
  std::fputs("\n", stderr);
  std::abort();
}
}  // namespace __gnu_cxx
