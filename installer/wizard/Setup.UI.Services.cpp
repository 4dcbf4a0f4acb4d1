/*
 * Fills the engine's open hooks with the wizard's functions and page classes, and brings the
 * interface layers up and down. Registration only stores pointers and class records; the layers
 * start later, when the stored Start is called. Start and stop share a count of layers that came
 * up.
 */
#include "Setup.UI.Services.h"

#include "Kelp.UI.Controls.Services.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.UI.Services.h"
#include "Platform.Forms.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Main.h"
#include "Setup.Product.Zorb.Pages.h"
#include "Setup.Product.Zorb.h"
#include "Setup.UI.Dialogs.Language.h"
#include "Setup.UI.Dialogs.Main.h"
#include "Setup.UI.Pages.h"

namespace {

// How many of the three services are up, so that the stop leaves alone what never started.
int GStartedServices = 0;

}  // namespace

void SetupStartUserInterface() {
  kpStartPlatformForms();
  // Each count follows its call, so a layer that raises isn't counted: if kpStartUIServices
  // raises, the count is 1 and the stop runs only kpStopPlatformForms.
  ++GStartedServices;
  kpStartUIServices();
  ++GStartedServices;
  kpStartControlsServices();
  ++GStartedServices;
  // Comes last because the colours depend on the application's dark mode, and the first layer
  // brings the application object.
  UpdateWizardColors();
}

void SetupStopUserInterface() noexcept {
  if (GStartedServices >= 3)
    kpStopControlsServices();
  if (GStartedServices >= 2)
    kpStopUIServices();
  if (GStartedServices >= 1)
    kpStopPlatformForms();
  // Makes a second stop do nothing and lets a later start count from 0.
  GStartedServices = 0;
}

void RegisterSetupUserInterface() {
  SetupUserInterface.Start = SetupStartUserInterface;
  SetupUserInterface.Stop = SetupStopUserInterface;
  SetupWizard = RunSetupWizard;
  SetupMessageDialog = TKelpMessageDialog::Execute;
  SetupLanguageDialog = TSetupLanguageDialog::Execute;
  TProductInfoZorb::PageClasses.Welcome = TSetupPageWelcome::StaticClassType();
  TProductInfoZorb::PageClasses.License = TSetupPageLicense::StaticClassType();
  TProductInfoZorb::PageClasses.ReadyToInstall = TSetupPageReadyToInstall::StaticClassType();
  TProductInfoZorb::PageClasses.Addons = TSetupPageAddons::StaticClassType();
  TProductInfoZorb::PageClasses.Integration = TSetupPageIntegration::StaticClassType();
  TProductInfoZorb::PageClasses.UninstallParams = TSetupPageUninstallParams::StaticClassType();
}
