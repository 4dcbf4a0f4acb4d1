#include "Kelp.UI.Controls.Services.h"

#include "Kelp.UI.Controls.Labels.h"

void kpStartControlsServices() {}

void kpStopControlsServices() noexcept { kpClearLabelHintData(); }
