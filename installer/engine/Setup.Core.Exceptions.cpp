/*
 * Gives the missing-rights error its fixed message and turns a captured exception into text by
 * rethrowing it.
 */
#include "Setup.Core.Exceptions.h"

#include "Platform.Format.h"

EInstallerNoAdminRightsError::EInstallerNoAdminRightsError()
    : EInstallerGeneralError(L"Administrator rights are required to process this operation.") {}

std::wstring SetupErrorText(std::exception_ptr error) noexcept {
  try {
    // The outer try also catches what these handlers throw while building the text; escaping this
    // noexcept function would terminate the process.
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      return e.Message();
    } catch (const std::exception& e) {
      return kpUtf8ToWide(e.what());
    }
  } catch (...) {
  }
  return L"Unexpected error";
}
