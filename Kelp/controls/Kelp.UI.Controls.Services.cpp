#include "Kelp.UI.Controls.Services.h"

#include "Kelp.UI.Controls.DropDown.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.h"

void kpStartControlsServices() {
  // The dialog strings' defaults overwrite what the edit menu starts with.
  kpStartEditContextMenu();
  TKelpDialogsStrs::ResetDefaults();
  kpRegisterDropDownInsightAdapter();
}

void kpStopControlsServices() noexcept {
  kpUnregisterDropDownInsightAdapter();
  TKelpDialogsStrs::Clear();
  kpStopEditContextMenu();
  kpClearLabelHintData();
}
