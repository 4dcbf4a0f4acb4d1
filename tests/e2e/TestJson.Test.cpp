/*
 * Checks the JSON value class from three sides: a tree built in memory survives Write and Parse,
 * foreign layout and escapes still read, and damaged text or access as the wrong kind throws
 * std::runtime_error. The cases share no state, so they can run in any order.
 */
#include "TestJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TestJson, AWrittenDumpReadsBackAsItWas) {
  TJsonValue control = TJsonValue::Object();
  control.Set(L"name", L"L1");
  // Covers the two characters JSON must escape, control characters, and text outside ASCII; the
  // last two units are a surrogate pair, one character beyond U+FFFF.
  control.Set(L"text", L"Quote \" backslash \\ tab \t line\r\n\x01 \x00e4\x20ac \xD83D\xDE00");
  control.Set(L"textColor", static_cast<int64_t>(0x0000FF));
  // Needs 45 bits: narrowed to 32 on the way, it would come back as 0x123456.
  control.Set(L"handle", static_cast<int64_t>(0x1F0000123456));
  control.Set(L"checked", false);
  control.Set(L"progress", 42.5);
  control.Set(L"bounds", TJsonValue());
  TJsonValue children = TJsonValue::Array();
  children.Push(TJsonValue::Object());
  children.Push(-7);
  control.Set(L"controls", children);
  control.Set(L"name", L"L2");  // a second Set replaces the member in its place

  const TJsonValue read = TJsonValue::Parse(control.Write());
  // Equal text alone could hide a loss that Write makes on both sides, so the checks below look at
  // order, kinds and values.
  EXPECT_EQ(control.Write(), read.Write());
  EXPECT_EQ((std::vector<std::wstring>{L"name", L"text", L"textColor", L"handle", L"checked", L"progress", L"bounds",
                                       L"controls"}),
            read.Keys());
  EXPECT_EQ(L"L2", read[L"name"].AsString());
  EXPECT_EQ(control[L"text"].AsString(), read[L"text"].AsString());
  EXPECT_EQ(0x0000FF, read[L"textColor"].AsInt());
  EXPECT_EQ(0x1F0000123456, read[L"handle"].AsInt());
  EXPECT_FALSE(read[L"checked"].AsBool());
  EXPECT_DOUBLE_EQ(42.5, read[L"progress"].AsNumber());
  EXPECT_TRUE(read[L"bounds"].IsNull());
  // Through operator[] a missing member looks like the stored null of "bounds"; Find tells them
  // apart.
  EXPECT_TRUE(read[L"missing"].IsNull());
  EXPECT_EQ(nullptr, read.Find(L"missing"));
  ASSERT_EQ(2u, read[L"controls"].Size());
  EXPECT_EQ(TJsonValue::TKind::Object, read[L"controls"][0].Kind());
  EXPECT_EQ(-7, read[L"controls"][1].AsInt());
}

TEST(TestJson, EscapesAndWhiteSpaceOfOtherWritersRead) {
  const TJsonValue read = TJsonValue::Parse(
      " { \"a\" : [ 1 , 2.5e2 , -0.5 , true , null ] ,\n\t\"s\":\"\\u00e4\\ud83d\\ude00\\/\\b\\f\\n\" } ");
  ASSERT_EQ(5u, read[L"a"].Size());
  // 2.5e2 is 2.5 * 100 = 250: a whole value reads as an integer even when written with a point and
  // exponent.
  EXPECT_EQ(250, read[L"a"][1].AsInt());
  EXPECT_DOUBLE_EQ(-0.5, read[L"a"][2].AsNumber());
  EXPECT_TRUE(read[L"a"][3].AsBool());
  EXPECT_TRUE(read[L"a"][4].IsNull());
  EXPECT_EQ(L"\x00e4\xD83D\xDE00/\b\f\n", read[L"s"].AsString());
}

TEST(TestJson, DamagedTextAndWrongKindsRaise) {
  const char* damaged[] = {
      "",                  // nothing at all
      "{\"a\":1",          // unterminated object
      "[1,]",              // a comma without a value
      "{\"a\" 1}",         // no colon
      "\"abc",             // unterminated string
      "\"a\x01\"",         // a raw control character
      "\"\\x\"",           // an unknown escape
      "\"\\u12\"",         // a short \u escape
      "01x",               // text after the value
      "-",                 // a sign without digits
      "1.",                // a point without digits
      "tru",               // a cut word
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TJsonValue::Parse(text), std::runtime_error);
  }
  // The brackets balance, so depth is the one reason to refuse: 200 levels must pass and 300 must
  // not.
  EXPECT_THROW(TJsonValue::Parse(std::string(300, '[') + std::string(300, ']')), std::runtime_error) << "too deep";
  EXPECT_NO_THROW(TJsonValue::Parse(std::string(200, '[') + std::string(200, ']')));

  const TJsonValue number = TJsonValue::Parse("1");
  EXPECT_THROW(number.AsString(), std::runtime_error);
  EXPECT_THROW(number.AsBool(), std::runtime_error);
  TJsonValue array = TJsonValue::Array();
  EXPECT_THROW(array.Set(L"a", 1), std::runtime_error);
  // Unlike a missing member, an index past the end raises instead of giving null.
  EXPECT_THROW(array[0], std::runtime_error);
  TJsonValue object = TJsonValue::Object();
  EXPECT_THROW(object.Push(1), std::runtime_error);
}
