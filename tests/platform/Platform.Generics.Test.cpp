/*
 * Pins down the default ordering, equality and hashing that generic containers rely on, type by
 * type, and the flag set that says which parts of a dictionary are owned. Comparers come from
 * Default(), which hands out one shared instance per type, so pointer equality is part of what is
 * tested.
 */
#include "Platform.Generics.h"
#include "TestSupport.h"

namespace {

// Has no comparison operators of its own, so order and equality must come from the defaults.
struct TPlainRecord {
  uint8_t a;
  uint8_t b;
};

enum TShade { shRed, shGreen };  // named apart from the colour constants: sources compile in batches

TEST(PlatformGenerics, DefaultOrderByKindOfType) {
  // The results are exactly -1, 0 or 1, not just any number of the right sign.
  EXPECT_EQ(-1, kpDefaultCompare(-5, 3));
  EXPECT_EQ(1, kpDefaultCompare(2.5, 1.0));
  EXPECT_EQ(0, kpDefaultCompare(7u, 7u));
  EXPECT_EQ(-1, kpDefaultCompare(shRed, shGreen));

  // Ordinal: code units as unsigned numbers, a prefix first.
  EXPECT_EQ(-1, kpDefaultCompare(std::wstring(L"B"), std::wstring(L"a")));
  EXPECT_EQ(-1, kpDefaultCompare(std::wstring(L"ab"), std::wstring(L"abc")));
  // 0xFFFF taken as a signed 16-bit number would be -1 and sort before z (0x7A).
  EXPECT_EQ(1, kpDefaultCompare(std::wstring(L"\xFFFF"), std::wstring(L"z")));
  EXPECT_EQ(0, kpDefaultCompare(std::wstring(), std::wstring()));

  int items[2] = {9, 1};
  EXPECT_EQ(-1, kpDefaultCompare(&items[0], &items[1]));  // by address, not by value
  // The explicit type is needed: nullptr alone would not deduce as int*.
  EXPECT_EQ(1, kpDefaultCompare<int*>(&items[0], nullptr));

  EXPECT_EQ(-1, kpDefaultCompare(TPlainRecord{1, 2}, TPlainRecord{1, 3}));
  EXPECT_EQ(0, kpDefaultCompare(TPlainRecord{4, 5}, TPlainRecord{4, 5}));
}

TEST(PlatformGenerics, DefaultComparerIsSharedAndCounted) {
  TInterfacePtr<IComparer<int>> first = TComparer<int>::Default();
  TInterfacePtr<IComparer<int>> second = TComparer<int>::Default();
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(1, first->Compare(2, 1));
  first.Reset();
  EXPECT_EQ(-1, second->Compare(1, 2));  // the shared instance outlives every holder
}

TEST(PlatformGenerics, DefaultEqualityAndHash) {
  auto strings = TEqualityComparer<std::wstring>::Default();
  EXPECT_TRUE(strings->Equals(L"abc", L"abc"));
  EXPECT_FALSE(strings->Equals(L"abc", L"ABC"));
  EXPECT_EQ(strings->GetHashCode(L"abc"), strings->GetHashCode(std::wstring(L"abc")));
  // Hashes may collide in general; this pins one pair that must not.
  EXPECT_NE(strings->GetHashCode(L"abc"), strings->GetHashCode(L"abd"));

  auto integers = TEqualityComparer<int>::Default();
  EXPECT_TRUE(integers->Equals(7, 7));
  EXPECT_EQ(42, integers->GetHashCode(42));

  auto doubles = TEqualityComparer<double>::Default();
  EXPECT_TRUE(doubles->Equals(0.0, -0.0));
  // The two zeros differ in their sign bit, so a hash of the raw bytes would break this.
  EXPECT_EQ(doubles->GetHashCode(0.0), doubles->GetHashCode(-0.0));  // equal values hash alike

  auto records = TEqualityComparer<TPlainRecord>::Default();
  EXPECT_TRUE(records->Equals(TPlainRecord{1, 2}, TPlainRecord{1, 2}));
  EXPECT_FALSE(records->Equals(TPlainRecord{1, 2}, TPlainRecord{2, 1}));
  EXPECT_EQ(records.Get(), TEqualityComparer<TPlainRecord>::Default().Get());  // one shared instance
}

TEST(PlatformGenerics, OwnershipSet) {
  TDictionaryOwnerships both = doOwnsKeys | doOwnsValues;
  EXPECT_TRUE(kpHasOwnership(both, doOwnsKeys));
  EXPECT_TRUE(kpHasOwnership(both, doOwnsValues));
  EXPECT_FALSE(kpHasOwnership(doOwnsKeys, doOwnsValues));
  EXPECT_FALSE(kpHasOwnership(TDictionaryOwnerships{}, doOwnsKeys));
}

}  // namespace
