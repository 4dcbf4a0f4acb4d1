#pragma once
// The process's millisecond clock. Everything that measures short spans against it (timers,
// animations, the merge window of an undo history) reads it through one replaceable function, so
// a test steps a fake clock instead of sleeping. Only tests replace it; any thread may read it.
#include "Platform.Config.h"

#include <cstdint>

using TTickCountFunc = int64_t (*)() noexcept;

// Milliseconds from the current clock; only differences between two readings mean anything.
int64_t kpTickCount() noexcept;
// Makes Clock the process's clock (null puts the system clock back); answers the one it replaced.
TTickCountFunc kpSetTickCountFunc(TTickCountFunc clock) noexcept;
// The default: the performance counter (its frequency read once), or the system's 32-bit tick
// count where the counter cannot be used.
int64_t kpSystemTickCount() noexcept;
