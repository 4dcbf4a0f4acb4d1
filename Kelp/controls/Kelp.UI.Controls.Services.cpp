#include "Kelp.UI.Controls.Services.h"

#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.h"

void kpStartControlsServices() {
  // The dialog strings' defaults overwrite what the edit menu starts with.
  kpStartEditContextMenu();
  TKelpDialogsStrs::ResetDefaults();
}

void kpStopControlsServices() noexcept {
  TKelpDialogsStrs::Clear();
  kpStopEditContextMenu();
  kpClearLabelHintData();
}
