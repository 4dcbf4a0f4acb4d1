/*
 * Runs tables of values through the variant's kind tests, casts and printing, and through the
 * parser that turns text into a double. Printing takes its decimal separator from shared state, so
 * a scope object swaps in a comma and the old separator returns when the scope ends. The parser
 * gets its separator as an argument instead.
 */
#include "Platform.Variants.h"

#include "Platform.Format.h"
#include "TestSupport.h"

#include <cmath>
#include <limits>

namespace {

TEST(PlatformVariants, EachKindAnswersItsOwnTestsAndCasts) {
  const struct {
    const char* Name;
    TVariant Value;
    TVariantType Type;
    bool Float;
    bool Ordinal;
  } rows[] = {
      {"empty", TVariant(), TVariantType::Empty, false, false},
      {"an integer", TVariant(12), TVariantType::Integer, false, true},
      {"a 64-bit integer", TVariant(int64_t(1) << 40), TVariantType::Integer, false, true},
      {"a double", TVariant(1.5), TVariantType::Float, true, false},
      {"a text of digits is no number", TVariant(L"12"), TVariantType::String, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Type, row.Value.Type());
    EXPECT_EQ(row.Float, row.Value.IsFloat());
    EXPECT_EQ(row.Ordinal, row.Value.IsOrdinal());
    // The expected answer comes from Type, so a row also fails when a second kind claims the
    // value: the integer 12 must deny being empty or a string.
    EXPECT_EQ(row.Type == TVariantType::Empty, row.Value.IsEmpty());
    EXPECT_EQ(row.Type == TVariantType::String, row.Value.IsString());
  }
  EXPECT_EQ(12, TVariant(12).AsInteger());
  EXPECT_EQ(12.0, TVariant(12).AsFloat()) << "an integer reads as a double";
  EXPECT_EQ(1.5, TVariant(1.5).AsFloat());
  // Casts only widen: the integer 12 reads as 12.0, but 1.5 is neither truncated nor rounded to an
  // integer, and the text 1 is not parsed.
  EXPECT_THROW_MSG(TVariant(1.5).AsInteger(), EVariantTypeCastError,
                   L"Could not convert variant of type (Double) into type (Int64)");
  EXPECT_THROW_MSG(TVariant(L"1").AsFloat(), EVariantTypeCastError,
                   L"Could not convert variant of type (String) into type (Double)");
  EXPECT_THROW(TVariant().AsInteger(), EVariantTypeCastError);
  // Both widths of integer end up as the same kind, so equal numbers compare equal.
  EXPECT_EQ(TVariant(2), TVariant(int64_t(2)));
  EXPECT_NE(TVariant(2), TVariant(2.0)) << "another kind is another value";
}

TEST(PlatformVariants, TextIsDecimalOrTheGeneralFormatWithTheUsersSeparator) {
  const struct {
    TVariant Value;
    // Expected under the separator in force when the test starts, so the fractional rows need a
    // locale that writes a full stop.
    const wchar_t* Text;
    const wchar_t* WithComma;
  } rows[] = {
      {TVariant(), L"", L""},
      {TVariant(-5), L"-5", L"-5"},
      {TVariant(std::numeric_limits<int64_t>::min()), L"-9223372036854775808", L"-9223372036854775808"},
      {TVariant(1.5), L"1.5", L"1,5"},
      {TVariant(2.0), L"2", L"2"},
      {TVariant(0.1 + 0.2), L"0.3", L"0,3"},  // 15 significant digits round the binary error away
      {TVariant(1.0 / 3), L"0.333333333333333", L"0,333333333333333"},
      {TVariant(1e20), L"1E20", L"1E20"},
      {TVariant(-2.5e-7), L"-2.5E-7", L"-2,5E-7"},
      {TVariant(std::nan("")), L"NAN", L"NAN"},
      {TVariant(-std::numeric_limits<double>::infinity()), L"-INF", L"-INF"},
      {TVariant(L"a.b"), L"a.b", L"a.b"},  // a text keeps its full stops
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    EXPECT_EQ(row.Text, row.Value.ToString());
    // Must follow the check above; it ends with the iteration, so the next row starts with the
    // full stop again.
    TDecimalSeparatorScope comma(L',');
    EXPECT_EQ(row.WithComma, row.Value.ToString());
  }
}

TEST(PlatformFormat, TheDecimalSeparatorSeamAnswersTheLocaleUntilReplaced) {
  // The test runs fix LANG=C.UTF-8, whose locale writes a full stop.
  EXPECT_EQ(L'.', kpDecimalSeparator());
  {
    TDecimalSeparatorScope comma(L',');
    EXPECT_EQ(L',', kpDecimalSeparator());
  }
  EXPECT_EQ(L'.', kpDecimalSeparator());
  const TDecimalSeparatorFunc saved = kpSetDecimalSeparatorFunc(nullptr);
  EXPECT_EQ(L'.', kpDecimalSeparator()) << "null puts the locale's back";
  // The setter hands back the function it replaced; restoring it keeps later tests in this process
  // unaffected.
  kpSetDecimalSeparatorFunc(saved);
}

TEST(PlatformFormat, TextToFloatTakesOneSeparatorDigitsOnOneSideAndAnExponent) {
  const struct {
    const wchar_t* Text;
    wchar_t Separator;
    bool Parses;
    double Value;
  } rows[] = {
      {L"1,5", L',', true, 1.5},
      {L"1,", L',', true, 1.0},  // a trailing separator, as while typing
      {L",5", L',', true, 0.5},
      {L"-2.5e3", L'.', true, -2500.0},
      {L" +7 ", L'.', true, 7.0},
      {L"1.5", L',', false, 0},  // the full stop is no separator here
      {L",", L',', false, 0},
      {L"-", L'.', false, 0},
      {L"", L'.', false, 0},
      {L"1e", L'.', false, 0},
      {L"1,2,3", L',', false, 0},
      {L"1e400", L'.', false, 0},  // beyond a double
      {L"0x10", L'.', false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    // No row parses to -1, so it shows whether a failed parse touched the output: 1e400 must leave
    // -1, not infinity, and 1,2,3 must not leave 1.2.
    double value = -1;
    EXPECT_EQ(row.Parses, kpTryTextToFloat(row.Text, row.Separator, value));
    EXPECT_EQ(row.Parses ? row.Value : -1, value);
  }
}

}  // namespace
