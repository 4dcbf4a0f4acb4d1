#include "Kelp.Graphics.Services.h"

#include "Kelp.Graphics.h"

void kpStartGraphicsServices() { TKelpColors::BuildTables(); }

// The colour tables stay: they are plain data and outlive every drawing.
void kpStopGraphicsServices() noexcept {}
