/*
 * Throws each installer error as itself and expects it under a base class with its text intact,
 * then checks the text shown for errors of any type.
 */
#include "Setup.Core.Exceptions.h"

#include "TestSupport.h"

#include <stdexcept>

TEST(SetupCoreExceptions, TheFamilyAndItsFixedText) {
  EXPECT_THROW_MSG(throw EInstallerNoAdminRightsError(), EInstallerGeneralError,
                   L"Administrator rights are required to process this operation.");
  EXPECT_THROW_MSG(throw EInstallerUpdateError(L"u"), EInstallerInstallError, L"u");
  EXPECT_THROW_MSG(throw EInstallerBackupError(L"b"), EInstallerGeneralError, L"b");
  EXPECT_THROW_MSG(throw EInstallerMysteryError(L"m"), Exception, L"m");
  EXPECT_STREQ(L"EInstallerNoAdminRightsError", EInstallerNoAdminRightsError().ClassName());
  EXPECT_STREQ(L"EInstallerUpdateError", EInstallerUpdateError(L"").ClassName());
}

// Installer errors and standard exceptions give their own message, the latter widened from narrow
// characters. A thrown int carries no message, so a fixed text stands in.
TEST(SetupCoreExceptions, TheTextShownForAnyError) {
  EXPECT_EQ(L"Cannot prepare", SetupErrorText(std::make_exception_ptr(EInstallerInstallError(L"Cannot prepare"))));
  EXPECT_EQ(L"bad allocation", SetupErrorText(std::make_exception_ptr(std::runtime_error("bad allocation"))));
  EXPECT_EQ(L"Unexpected error", SetupErrorText(std::make_exception_ptr(42)));
}
