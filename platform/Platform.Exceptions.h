#pragma once
// The exception family of the platform layer. Every error of the project derives from Exception,
// which carries the message; ClassName() names the class for logs ("[EFoo] message").
//
// An exception that nobody catches ends the program as the C++ run time ends it, through
// std::terminate and abort(), after one line on standard error: "terminate called after throwing
// [EFoo] message" (a std::exception of another kind: its what(); anything else: "an exception of
// unknown type").
#include "Platform.Config.h"

#include <exception>

class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(std::wstring message);

  const std::wstring& Message() const noexcept { return FMessage; }
  void SetMessage(std::wstring message);

  virtual const wchar_t* ClassName() const noexcept { return L"Exception"; }
  // The message as UTF-8, for code that only knows std::exception.
  const char* what() const noexcept override;

private:
  std::wstring FMessage;
  std::string FNarrow;
};

// Declares an exception class that adds nothing but its name.
#define PLATFORM_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                    \
  public:                                                                       \
    using Base::Base;                                                           \
    const wchar_t* ClassName() const noexcept override { return L## #Name; }    \
  };

PLATFORM_DECLARE_EXCEPTION(EAbort, Exception)
PLATFORM_DECLARE_EXCEPTION(EArgumentException, Exception)
PLATFORM_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
PLATFORM_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException)
PLATFORM_DECLARE_EXCEPTION(EListError, Exception)
PLATFORM_DECLARE_EXCEPTION(EInvalidOperation, Exception)
PLATFORM_DECLARE_EXCEPTION(EInvalidCast, Exception)
PLATFORM_DECLARE_EXCEPTION(EConvertError, Exception)
PLATFORM_DECLARE_EXCEPTION(ERangeError, Exception)
PLATFORM_DECLARE_EXCEPTION(EOutOfMemory, Exception)
PLATFORM_DECLARE_EXCEPTION(ENotSupportedException, Exception)
PLATFORM_DECLARE_EXCEPTION(ENotImplemented, Exception)
PLATFORM_DECLARE_EXCEPTION(EInvalidPointer, Exception)
PLATFORM_DECLARE_EXCEPTION(EInvalidArgument, Exception)

// A failed operating-system call: the code and the system's text for it.
class EOSError : public Exception {
public:
  EOSError(std::wstring message, DWORD errorCode);
  DWORD ErrorCode() const noexcept { return FErrorCode; }
  const wchar_t* ClassName() const noexcept override { return L"EOSError"; }

private:
  DWORD FErrorCode;
};

// The system's text for an error code, without the trailing line break and period spacing.
std::wstring SysErrorMessage(DWORD errorCode);

// Raises EOSError for the calling thread's last error:
// "System Error.  Code: %d.\r\n%s", or "<operation> failed (%d): %s" when an operation is named.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD errorCode);
[[noreturn]] void RaiseOSError(std::wstring_view operation, DWORD errorCode);

// "Out of memory" as EOutOfMemory.
[[noreturn]] void OutOfMemoryError();
