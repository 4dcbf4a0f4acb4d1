#include "Kelp.Classes.ByteBuffer.h"
#include "TestSupport.h"

#include <cstring>

namespace {

TEST(KelpClassesByteBuffer, NewBlocksAreZeroAndNegativeSizeRaises) {
  TKelpByteBuffer buffer(16);
  EXPECT_EQ(16, buffer.Size());
  EXPECT_EQ(0, buffer.Used());
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(0, buffer.Data()[i]);
  EXPECT_THROW_MSG(TKelpByteBuffer(-1), EArgumentException, L"TKelpByteBuffer");
}

TEST(KelpClassesByteBuffer, ResizeKeepsTheUsedBytes) {
  TKelpByteBuffer buffer(8);
  std::memcpy(buffer.Data(), "abcdefgh", 8);
  buffer.SetUsed(6);
  buffer.Resize(4);
  EXPECT_EQ(4, buffer.Size());
  EXPECT_EQ(4, buffer.Used());
  EXPECT_EQ(0, std::memcmp(buffer.Data(), "abcd", 4));

  buffer.Resize(8);  // the new tail is zero
  EXPECT_EQ(0, std::memcmp(buffer.Data(), "abcd\0\0\0\0", 8));
  buffer.Resize(-3);  // ignored
  EXPECT_EQ(8, buffer.Size());
  buffer.Resize(0);
  EXPECT_EQ(nullptr, buffer.Data());
  EXPECT_EQ(0, buffer.Used());
}

TEST(KelpClassesByteBuffer, UsedClampsAndClearZeroes) {
  TKelpByteBuffer buffer(4);
  buffer.SetUsed(9);
  EXPECT_EQ(4, buffer.Used());
  buffer.SetUsed(-1);
  EXPECT_EQ(0, buffer.Used());

  buffer.Data()[1] = 7;
  buffer.SetUsed(2);
  buffer.Clear(false);
  EXPECT_EQ(0, buffer.Used());
  EXPECT_EQ(7, buffer.Data()[1]);
  buffer.Clear(true);
  EXPECT_EQ(0, buffer.Data()[1]);
}

TEST(KelpClassesByteBuffer, EqualityComparesTheWholeBlock) {
  TKelpByteBuffer a(4), b(4), c(5);
  a.SetUsed(1);  // Used does not take part
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
  b.Data()[3] = 1;  // beyond Used, but inside Size
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
}

}  // namespace
