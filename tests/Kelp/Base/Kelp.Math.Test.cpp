#include "Kelp.Math.h"

#include "TestSupport.h"

#include <climits>

TEST(KelpMath, MulDivRoundsLikeTheSystem) {
  struct TRow {
    int Number, Numerator, Denominator, Expected;
  };
  const TRow rows[] = {
      {3, 2, 4, 2},    // 1.5: half away from zero
      {-3, 2, 4, -2},  // -1.5: away from zero on the negative side too
      {3, -2, -4, 2},  // a negative divisor flips both signs
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {7, 1, 3, 2},  // 2.33 rounds down
      {8, 1, 3, 3},  // 2.67 rounds up
      {96, 144, 96, 144},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the 64-bit intermediate does not overflow
      {1, 1, 0, -1},                         // zero divisor
      {INT_MAX, 2, 1, -1},                   // result beyond 32 bits
      {INT_MIN, 1, 1, -1},                   // -2147483648 is outside the system's range
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Number) + "*" + std::to_string(row.Numerator) + "/" +
                 std::to_string(row.Denominator));
    EXPECT_EQ(row.Expected, kpMulDiv(row.Number, row.Numerator, row.Denominator));
    EXPECT_EQ(MulDiv(row.Number, row.Numerator, row.Denominator), kpMulDiv(row.Number, row.Numerator, row.Denominator));
  }
}

TEST(KelpMath, Swap) {
  EXPECT_EQ(0x3412, kpSwap16(0x1234));
  EXPECT_EQ(0x78563412u, kpSwap32(0x12345678u));
}
