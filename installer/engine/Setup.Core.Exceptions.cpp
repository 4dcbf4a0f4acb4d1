#include "Setup.Core.Exceptions.h"

EInstallerNoAdminRightsError::EInstallerNoAdminRightsError()
    : EInstallerGeneralError(L"Administrator rights are required to process this operation.") {}
