#pragma once
// Arithmetic primitives of the layout and DPI code.
#include "Platform.Config.h"

#include <cstdint>

// Number * Numerator / Denominator with a 64-bit intermediate, rounded half away from zero, as
// the system's MulDiv; -1 for a zero Denominator or a result outside +-2147483647.
int kpMulDiv(int number, int numerator, int denominator);

uint16_t kpSwap16(uint16_t value);  // the two bytes exchanged
uint32_t kpSwap32(uint32_t value);  // the byte order reversed
