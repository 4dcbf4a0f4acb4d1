#include "Setup.UI.Services.h"

#include "Kelp.UI.Dialogs.h"
#include "Setup.Core.Dialogs.h"
#include "Platform.Forms.h"
#include "Setup.Main.h"
#include "Setup.Product.Zorb.h"
#include "Setup.UI.Dialogs.Language.h"
#include "Setup.UI.Dialogs.Main.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// The engine's points as the registration found them, restored at the end.
class SetupUIServices : public testing::Test {
protected:
  void TearDown() override {
    SetupUserInterface = FSavedInterface;
    SetupWizard = FSavedWizard;
    SetupMessageDialog = FSavedMessageDialog;
    SetupLanguageDialog = FSavedLanguageDialog;
    TProductInfoZorb::PageClasses = FSavedPageClasses;
  }
  TSetupUserInterface FSavedInterface = SetupUserInterface;
  TSetupWizardProc FSavedWizard = SetupWizard;
  TSetupMessageDialogProc FSavedMessageDialog = SetupMessageDialog;
  TSetupLanguageDialogProc FSavedLanguageDialog = SetupLanguageDialog;
  TProductInfoZorb::TPageClasses FSavedPageClasses = TProductInfoZorb::PageClasses;
};

TEST_F(SetupUIServices, TheRegistrationFillsTheEnginesPoints) {
  SetupUserInterface = {};
  SetupWizard = nullptr;
  SetupMessageDialog = SetupSystemMessageDialog;
  SetupLanguageDialog = SetupPreselectedLanguage;
  TProductInfoZorb::PageClasses = {};
  RegisterSetupUserInterface();
  EXPECT_EQ(&SetupStartUserInterface, SetupUserInterface.Start);
  EXPECT_EQ(&SetupStopUserInterface, SetupUserInterface.Stop);
  EXPECT_EQ(&RunSetupWizard, SetupWizard);
  EXPECT_EQ(&TKelpMessageDialog::Execute, SetupMessageDialog);
  EXPECT_EQ(&TSetupLanguageDialog::Execute, SetupLanguageDialog);
  EXPECT_EQ(TSetupPageWelcome::StaticClassType(), TProductInfoZorb::PageClasses.Welcome);
  EXPECT_EQ(TSetupPageLicense::StaticClassType(), TProductInfoZorb::PageClasses.License);
  EXPECT_EQ(TSetupPageReadyToInstall::StaticClassType(), TProductInfoZorb::PageClasses.ReadyToInstall);
}

// The suite runs inside the services already; a stop of its own would end them under the other
// cases, so only what nothing started is stopped here: nothing.
TEST_F(SetupUIServices, AStopWithoutAStartStopsNothing) {
  ASSERT_NE(nullptr, Application());
  SetupStopUserInterface();
  EXPECT_NE(nullptr, Application());
}

}  // namespace
