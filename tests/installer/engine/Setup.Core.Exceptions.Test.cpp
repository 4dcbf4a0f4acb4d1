#include "Setup.Core.Exceptions.h"

#include "TestSupport.h"

TEST(SetupCoreExceptions, TheFamilyAndItsFixedText) {
  EXPECT_THROW_MSG(throw EInstallerNoAdminRightsError(), EInstallerGeneralError,
                   L"Administrator rights are required to process this operation.");
  EXPECT_THROW_MSG(throw EInstallerUpdateError(L"u"), EInstallerInstallError, L"u");
  EXPECT_THROW_MSG(throw EInstallerBackupError(L"b"), EInstallerGeneralError, L"b");
  EXPECT_THROW_MSG(throw EInstallerMysteryError(L"m"), Exception, L"m");
  EXPECT_STREQ(L"EInstallerNoAdminRightsError", EInstallerNoAdminRightsError().ClassName());
  EXPECT_STREQ(L"EInstallerUpdateError", EInstallerUpdateError(L"").ClassName());
}
