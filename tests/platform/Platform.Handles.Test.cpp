#include "Platform.Handles.h"

#include <gtest/gtest.h>

namespace {

// A handle kind whose closes are counted, so the tests see every close and its argument.
int gCloses = 0;
int gLastClosed = 0;
struct TCountingTraits {
  using Type = int;
  static Type Invalid() noexcept { return -1; }
  static void Close(Type handle) noexcept {
    ++gCloses;
    gLastClosed = handle;
    SetLastError(ERROR_INVALID_HANDLE);  // a close that fails must not change the caller's error
  }
};
using TCounted = TUniqueHandle<TCountingTraits>;

class PlatformHandles : public testing::Test {
protected:
  void SetUp() override { gCloses = 0; }
};

TEST_F(PlatformHandles, EveryHandleIsClosedOnceWhateverItsRoad) {
  {
    TCounted a(7);
    TCounted b(std::move(a));
    EXPECT_FALSE(a.Valid());
    TCounted c;
    c = std::move(b);
    c = std::move(c);  // moving onto itself keeps the handle
    EXPECT_EQ(7, c.Get());
    EXPECT_EQ(0, gCloses);
  }
  EXPECT_EQ(1, gCloses);
  EXPECT_EQ(7, gLastClosed);

  TCounted d(8);
  d.Reset(9);
  EXPECT_EQ(2, gCloses);
  EXPECT_EQ(8, gLastClosed);
  d.Reset(9);  // the same handle again is no new one
  EXPECT_EQ(2, gCloses);
  int released = d.Release();
  EXPECT_EQ(9, released);
  d.Reset();
  EXPECT_EQ(2, gCloses);
}

TEST_F(PlatformHandles, PutClosesTheOldHandleAndResetKeepsTheLastError) {
  TCounted e(3);
  *e.Put() = 4;
  EXPECT_EQ(1, gCloses);
  EXPECT_EQ(4, e.Get());

  SetLastError(ERROR_FILE_NOT_FOUND);
  e.Reset();
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(PlatformHandles, SystemKindsUseTheirOwnEmptyValue) {
  TFileHandle file;
  EXPECT_EQ(INVALID_HANDLE_VALUE, file.Get());
  TKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.Valid());
  HANDLE raw = event.Get();
  event.Reset();
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(raw, 0));  // closed: no longer a handle
}

}  // namespace
