#pragma once
// The installer's own exceptions. Each carries only its message; the worker thread adds the
// message of whatever ends a run to the context's error list, and the main routine shows any
// that escapes in its error box.
#include "Platform.Exceptions.h"

#include <exception>
#include <string>

PLATFORM_DECLARE_EXCEPTION(EInstallerGeneralError, Exception)
PLATFORM_DECLARE_EXCEPTION(EInstallerBackupError, EInstallerGeneralError)
PLATFORM_DECLARE_EXCEPTION(EInstallerInstallError, EInstallerGeneralError)
PLATFORM_DECLARE_EXCEPTION(EInstallerUpdateError, EInstallerInstallError)
PLATFORM_DECLARE_EXCEPTION(EInstallerMysteryError, EInstallerGeneralError)

// Always "Administrator rights are required to process this operation.", whoever raises it.
class EInstallerNoAdminRightsError : public EInstallerGeneralError {
public:
  EInstallerNoAdminRightsError();
  const wchar_t* ClassName() const noexcept override { return L"EInstallerNoAdminRightsError"; }
};

// The text the user is shown for Error: an Exception's message, a standard exception's own text,
// else "Unexpected error". Raises nothing.
std::wstring SetupErrorText(std::exception_ptr error) noexcept;
