#include "Kelp.Math.h"

int kpMulDiv(int number, int numerator, int denominator) {
  if (denominator == 0)
    return -1;
  int64_t product = int64_t(number) * numerator;
  int64_t divisor = denominator;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Truncating division after adding half the divisor toward the result's sign rounds half away
  // from zero.
  const int64_t half = divisor / 2;
  const int64_t result = (product >= 0 ? product + half : product - half) / divisor;
  if (result > 2147483647 || result < -2147483647)
    return -1;
  return static_cast<int>(result);
}

uint16_t kpSwap16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

uint32_t kpSwap32(uint32_t value) {
  return (value << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}
