#include "Kelp.UI.Controls.Services.h"

#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.h"

void kpStartControlsServices() { TKelpDialogsStrs::ResetDefaults(); }

void kpStopControlsServices() noexcept {
  TKelpDialogsStrs::Clear();
  kpClearLabelHintData();
}
