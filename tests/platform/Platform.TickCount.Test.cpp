/*
 * Checks that the tick clock can be swapped: installing a function hands back the one it replaces,
 * so the tests can tell from that result which clock was running, and both end with the system
 * clock in place.
 */
#include "Platform.TickCount.h"

#include "TestSupport.h"

namespace {

int64_t FortyTwo() noexcept {
  return 42;
}

}  // namespace

TEST(PlatformTickCount, AReplacedClockAnswersUntilTheSystemClockIsPutBack) {
  const int64_t before = kpTickCount();
  EXPECT_EQ(&kpSystemTickCount, kpSetTickCountFunc(&FortyTwo));
  EXPECT_EQ(42, kpTickCount());
  // Null stands for the system clock, which never runs backwards.
  EXPECT_EQ(&FortyTwo, kpSetTickCountFunc(nullptr));
  EXPECT_LE(before, kpTickCount());
  EXPECT_EQ(&kpSystemTickCount, kpSetTickCountFunc(nullptr));
}

TEST(PlatformTickCount, TheFakeClockStepsOnlyWhenAdvancedAndRestoresTheClockItReplaced) {
  {
    TFakeClock clock(500);
    EXPECT_EQ(500, kpTickCount());
    clock.Advance(250);
    EXPECT_EQ(750, kpTickCount());
  }
  EXPECT_EQ(&kpSystemTickCount, kpSetTickCountFunc(nullptr));
}
