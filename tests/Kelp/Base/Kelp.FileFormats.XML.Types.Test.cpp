#include "Kelp.FileFormats.XML.Types.h"

#include "TestSupport.h"

namespace {

int CountWith(uint8_t bit) {
  int count = 0;
  for (uint32_t ch = 0; ch < 65536; ++ch)
    count += (XMLCharClasses[ch] & bit) != 0;
  return count;
}

// Number of maximal runs of consecutive code units that carry Bit.
int RunsWith(uint8_t bit) {
  int runs = 0;
  bool inRun = false;
  for (uint32_t ch = 0; ch < 65536; ++ch) {
    bool has = (XMLCharClasses[ch] & bit) != 0;
    runs += has && !inRun;
    inRun = has;
  }
  return runs;
}

uint8_t ClassesOf(wchar_t ch) { return XMLCharClasses[static_cast<uint16_t>(ch)]; }

}  // namespace

// Expected counts worked out by hand from the productions of XML 1.0 Appendix B:
// BaseChar 13,602 + Ideographic 20,912 = Letter 34,514; Digit 149 (the Tamil run starts at
// 0BE7), CombiningChar 437, Extender 18.
TEST(KelpFileFormatsXMLTypes, ClassCountsAgreeWithTheAppendix) {
  constexpr int letters = 13602 + 20912;
  constexpr int digits = 149, combining = 437, extenders = 18;
  constexpr int charData = 3 + (0xD7FF - 0x20 + 1) + (0xFFFD - 0xE000 + 1);
  struct TCase {
    uint8_t Bit;
    int Count;
    int Runs;
  } cases[] = {
      {xccWhitespace, 4, 3},
      {xccLetter, letters, 204},
      {xccNCNameStart, letters + 1, 205},
      {xccNCNameChar, letters + digits + combining + extenders + 3, 287},
      {xccNCNameCharCompat, letters + digits + combining + extenders + 3, 287},
      {xccCharData, charData, 4},
      {xccText, charData - 6, 5},
      {xccAttrValue, charData - 8, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bit " << int(c.Bit));
    EXPECT_EQ(c.Count, CountWith(c.Bit));
    EXPECT_EQ(c.Runs, RunsWith(c.Bit));
  }
  EXPECT_EQ(35121, CountWith(xccNCNameChar));
}

TEST(KelpFileFormatsXMLTypes, NameCharAndCompatAreTheSameSet) {
  for (uint32_t ch = 0; ch < 65536; ++ch) {
    bool nameChar = (XMLCharClasses[ch] & xccNCNameChar) != 0;
    bool compat = (XMLCharClasses[ch] & xccNCNameCharCompat) != 0;
    ASSERT_EQ(nameChar, compat) << std::hex << ch;
  }
}

TEST(KelpFileFormatsXMLTypes, SingleCodeUnitsCarryTheirClasses) {
  constexpr uint8_t letter = xccLetter | xccNCNameStart | xccNCNameChar | xccNCNameCharCompat | xccCharData |
                             xccText | xccAttrValue;
  constexpr uint8_t nameOnly = xccNCNameChar | xccNCNameCharCompat | xccCharData | xccText | xccAttrValue;
  constexpr uint8_t data = xccCharData | xccText | xccAttrValue;
  struct TCase {
    wchar_t Ch;
    uint8_t Bits;
  } cases[] = {
      {L':', data},
      {L'_', letter & ~xccLetter},
      {0x00B7, nameOnly},  // an Extender, so a name character but no start
      {L'-', nameOnly},
      {L'.', nameOnly},
      {L'7', nameOnly},
      {0x0660, nameOnly},  // Arabic-Indic digit
      {0x0E46, nameOnly},  // Thai extender right after the BaseChar run 0E40-0E45
      {0x3099, nameOnly},  // CombiningChar
      {L'\t', xccWhitespace | xccCharData},
      {L'\n', xccWhitespace | xccCharData},
      {L'\r', xccWhitespace | xccCharData},
      {L' ', xccWhitespace | data},
      {L']', xccCharData | xccAttrValue},
      {L'>', xccCharData | xccText},
      {L'\'', xccCharData | xccText},
      {L'"', xccCharData | xccText},
      {L'&', xccCharData},
      {L'<', xccCharData},
      {L'A', letter},
      {0x0132, data},  // the IJ ligature is left out of BaseChar
      {0x00D7, data},  // multiplication sign between two letter runs
      {0x3007, letter},
      {0x4E00, letter},
      {0x9FA5, letter},
      {0x3400, data},  // a later ideograph block is not a letter here
      {0xAC00, letter},
      {0xD7A3, letter},
      {0xD7A4, data},
      {0xFFFD, data},
      {0x0000, 0},
      {0x001F, 0},
      {0xD800, 0},
      {0xDBFF, 0},
      {0xDC00, 0},
      {0xDFFF, 0},
      {0xFFFE, 0},
      {0xFFFF, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(c.Ch));
    EXPECT_EQ(int(c.Bits), int(ClassesOf(c.Ch)));
  }
}

TEST(KelpFileFormatsXMLTypes, ControlCharactersOtherThanLineEndsAndTabHaveNoClass) {
  for (wchar_t ch = 0; ch < 0x20; ++ch) {
    if (ch == L'\t' || ch == L'\n' || ch == L'\r')
      continue;
    EXPECT_EQ(0, int(ClassesOf(ch))) << int(ch);
  }
}

TEST(KelpFileFormatsXMLTypes, MessageComposition) {
  struct TCase {
    const wchar_t* Message;
    int Line, Position;
    const wchar_t* Text;
    int StoredLine, StoredPosition;
  } cases[] = {
      {L"", 3, 7, L"An XML error has occurred. Line 3, position 7", 3, 7},
      {L"Bad.", 0, 5, L"Bad.", 0, 5},  // a position without a line adds no suffix
      {L"Bad.", 0, 0, L"Bad.", 0, 0},
      {L"", 0, 0, L"An XML error has occurred.", 0, 0},
      {L"Bad.", 2, 0, L"Bad. Line 2, position 0", 2, 0},
      {L"Bad.", -1, 0, L"Bad.", 0, 0},  // neither value above 0: nothing is stored
      {L"100%", 1, 1, L"100% Line 1, position 1", 1, 1},  // the message is never a format
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Message) + " " + std::to_string(c.Line) + "," + std::to_string(c.Position));
    EKelpXMLException e(c.Message, c.Line, c.Position);
    EXPECT_EQ(Narrow(c.Text), Narrow(e.Message()));
    EXPECT_EQ(c.StoredLine, e.LineNumber());
    EXPECT_EQ(c.StoredPosition, e.LinePosition());
  }
}

TEST(KelpFileFormatsXMLTypes, FormattedMessageComposition) {
  EKelpXMLException e(L"'%s' is an unexpected token.", {L"x"}, 4, 9);
  EXPECT_EQ("'x' is an unexpected token. Line 4, position 9", Narrow(e.Message()));
  EXPECT_EQ(4, e.LineNumber());
  EXPECT_EQ(9, e.LinePosition());

  EKelpXMLException noLine(L"Limit %s.", {L"M"}, 0, 0);
  EXPECT_EQ("Limit M.", Narrow(noLine.Message()));

  // A format without its argument gives an empty text rather than a second error.
  EKelpXMLException mismatch(L"%s and %s", {L"one"}, 1, 2);
  EXPECT_EQ("", Narrow(mismatch.Message()));
  EXPECT_EQ(1, mismatch.LineNumber());
  EXPECT_EQ(2, mismatch.LinePosition());

  EKelpXMLException plain(L"plain %s");
  EXPECT_EQ("plain %s", Narrow(plain.Message()));
  EXPECT_EQ(0, plain.LineNumber());
  EXPECT_STREQ(L"EKelpXMLException", plain.ClassName());
}

TEST(KelpFileFormatsXMLTypes, ArgumentExceptionsAreXMLExceptions) {
  EXPECT_THROW_MSG(throw EKelpXMLArgumentNullException(L"input"), EKelpXMLException, L"input");
  EXPECT_STREQ(L"EKelpXMLArgumentException", EKelpXMLArgumentException(L"x").ClassName());
  EXPECT_STREQ(L"EKelpXMLArgumentOutOfRangeException", EKelpXMLArgumentOutOfRangeException(L"x").ClassName());
}

TEST(KelpFileFormatsXMLTypes, SurrogateHelpers) {
  EXPECT_FALSE(kpXMLIsHighSurrogate(0xD7FF));
  EXPECT_TRUE(kpXMLIsHighSurrogate(0xD800));
  EXPECT_TRUE(kpXMLIsHighSurrogate(0xDBFF));
  EXPECT_FALSE(kpXMLIsHighSurrogate(0xDC00));
  EXPECT_EQ(0x10437u, kpXMLCombineSurrogates(0xDC37, 0xD801));
  EXPECT_EQ(0x10000u, kpXMLCombineSurrogates(0xDC00, 0xD800));
  EXPECT_EQ(0x10FFFFu, kpXMLCombineSurrogates(0xDFFF, 0xDBFF));
}

TEST(KelpFileFormatsXMLTypes, CharErrorArguments) {
  struct TCase {
    wchar_t Ch, Next;
    std::wstring Text, Code;
  } cases[] = {
      {0x0000, 0, L".", L"0x 0"},
      {L'<', 0, L"<", L"0x3C"},
      {L'\t', L'a', L"\t", L"0x 9"},
      {0xD801, 0xDC37, std::wstring{wchar_t(0xD801), wchar_t(0xDC37)}, L"0x10437"},
      {0xD801, 0, std::wstring(1, wchar_t(0xD801)), L"0xD801"},
      // A high surrogate before a unit that is no low surrogate is no pair: its own code.
      {0xD800, L'<', std::wstring(1, wchar_t(0xD800)), L"0xD800"},
      {0xDBFF, 0xD800, std::wstring(1, wchar_t(0xDBFF)), L"0xDBFF"},
      {0xFFFE, 0, std::wstring(1, wchar_t(0xFFFE)), L"0xFFFE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Ch));
    auto args = kpXMLBuildCharErrorArgs(c.Ch, c.Next);
    EXPECT_EQ(Narrow(c.Text), Narrow(args[0]));
    EXPECT_EQ(Narrow(c.Code), Narrow(args[1]));
  }
}

TEST(KelpFileFormatsXMLTypes, CharErrorArgumentsFromABuffer) {
  const wchar_t buf[] = {L'a', 0xD801, 0xDC37, 0xD801, 0xDC00};
  auto pair = kpXMLBuildCharErrorArgs(buf, 3, 1);
  EXPECT_EQ(L"0x10437", pair[1]);
  // The unit after the last one in use is not looked at, even though the buffer holds more.
  auto lone = kpXMLBuildCharErrorArgs(buf, 4, 3);
  EXPECT_EQ(std::wstring(1, wchar_t(0xD801)), lone[0]);
  EXPECT_EQ(L"0xD801", lone[1]);
  EXPECT_THROW(kpXMLBuildCharErrorArgs(buf, 4, 4), EInvalidOperation);
  EXPECT_THROW(kpXMLBuildCharErrorArgs(buf, 4, -1), EInvalidOperation);
}
