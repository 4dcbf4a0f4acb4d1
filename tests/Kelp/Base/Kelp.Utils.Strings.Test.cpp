/*
 * Checks the library's string helpers against fixed results, mostly with local case tables run in
 * a loop whose SCOPED_TRACE names the failing row. Positions passed to and returned from the
 * string functions count from 1 with 0 for "not found", while the string builder counts from 0.
 * Out parameters and buffers are filled with marker values first, so a write that is missing or
 * goes too far shows. The builder tests share one process-wide pool, which they empty before they
 * rely on its order. The hex tests build memory streams with StoreOf and read them back with
 * ByteVectorOf.
 */
#include "Kelp.Utils.Strings.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <climits>

namespace {

// ---- Comparison ---------------------------------------------------------------------------

struct TCompareCase {
  std::wstring s1;
  std::wstring s2;
  bool ignoreCase;
  // The exact sign -1, 0 or 1: the test compares for equality, so a result of 2 or -5 would fail.
  int expected;
};

// Only orders that hold in any locale: digits before letters, a prefix before its extensions.
TEST(KelpUtilsStrings, LogicalCompareOrdersDigitRunsByValue) {
  // A run of digits counts as one number: "file9" sorts before "file10" because 9 < 10, although
  // the character '9' is greater than '1'. Leading zeros carry no weight, so "007" equals "7", and
  // full-width digits count like ASCII ones.
  const TCompareCase cases[] = {
      {L"file9", L"file10", false, -1},
      {L"file10", L"file9", false, 1},
      {L"a007b", L"a7b", false, 0},
      {L"", L"", false, 0},
      {L"", L"a", false, -1},
      {L"a", L"", false, 1},
      {L"x1", L"xa", false, -1},  // the non-digit runs "x" and "xa" are compared
      {L"1x", L"ax", false, -1},  // only the single characters "1" and "a" are compared
      {L"\uFF11\uFF12", L"12", false, 0},
      {L"v\uFF11\uFF10", L"v9", false, 1},
      {L"FILE9", L"file9", true, 0},
      {L"file2b", L"file2", false, 1},
      // Runs longer than 64 bits still compare equal when they are equal, and by value otherwise.
      {L"n0000123456789012345678901234", L"n123456789012345678901234", false, 0},
      {L"n123456789012345678901234", L"n123456789012345678901235", false, -1},
  };
  for (const auto& c : cases) {
    // The trace text is narrow, so the wide strings of the row go through Narrow first.
    SCOPED_TRACE(Narrow(c.s1 + L" <> " + c.s2));
    EXPECT_EQ(c.expected, kpLogicalCompare(c.s1, c.s2, c.ignoreCase));
  }
}

TEST(KelpUtilsStrings, LocaleComparisonsAndPrefixes) {
  EXPECT_EQ(0, kpCompareStrings(L"Setup", L"SETUP", true));
  // Just "not equal": which case sorts first is left open, unlike the letter order checked below,
  // where the sign is fixed.
  EXPECT_NE(0, kpCompareStrings(L"Setup", L"SETUP", false));
  EXPECT_EQ(-1, kpCompareStrings(L"abc", L"abd", false));
  EXPECT_EQ(1, kpCompareStrings(L"abd", L"abc", true));
  EXPECT_TRUE(kpSameText(L"Readme.TXT", L"readme.txt"));
  EXPECT_FALSE(kpSameText(L"abc", L"abcd"));

  // An empty prefix or suffix matches, and one longer than the text does not, even by a single
  // character as in "xsetup.exe".
  EXPECT_TRUE(kpStartsWith(L"abc", L"", false));
  EXPECT_FALSE(kpStartsWith(L"ab", L"abc", false));
  EXPECT_TRUE(kpStartsWith(L"Program Files", L"PROGRAM", true));
  EXPECT_FALSE(kpStartsWith(L"Program Files", L"PROGRAM", false));
  EXPECT_TRUE(kpEndsWith(L"setup.EXE", L".exe", true));
  EXPECT_FALSE(kpEndsWith(L"setup.exe", L"xsetup.exe", true));
  EXPECT_TRUE(kpEndsWith(L"abc", L"", false));

  EXPECT_TRUE(kpStringInArray(L"B", {L"a", L"b"}, true));
  EXPECT_FALSE(kpStringInArray(L"B", {L"a", L"b"}, false));
  EXPECT_TRUE(kpStringInArray(L"b", {L"a", L"b"}, false));
  EXPECT_FALSE(kpStringInArray(L"c", {}, true));

  // U+00E9 and U+00C9 lie outside ASCII, so a conversion that handles just A to Z would fail here.
  EXPECT_EQ(L"ABC\u00C9", kpUpperCase(L"abC\u00E9"));
  EXPECT_EQ(L"abc\u00E9", kpLowerCase(L"ABC\u00C9"));
}

// ---- Searching ----------------------------------------------------------------------------

struct TPosCase {
  std::wstring subStr;
  std::wstring s;
  bool ignoreCase;
  bool wholeWords;
  // The position, counted from 1, at which the search begins; 0 finds nothing, even where the text
  // starts with subStr.
  int offset;
  int expected;
};

TEST(KelpUtilsStrings, PosFindsOccurrencesFromOffset) {
  // In "a cat catalog" the whole word starts at 3. From offset 4 the next "cat" is at 7, but an
  // "a" follows it, so the result is 0. In "concat (cat)" the one at 4 follows an "n" and the one
  // at 9 stands between brackets.
  const TPosCase cases[] = {
      {L"b", L"abcb", false, false, 1, 2},
      {L"b", L"abcb", false, false, 3, 4},
      {L"B", L"abcb", false, false, 1, 0},
      {L"B", L"abcb", true, false, 1, 2},
      {L"", L"abc", false, false, 1, 0},
      {L"a", L"", false, false, 1, 0},
      {L"a", L"abc", false, false, 0, 0},
      {L"bc", L"abc", false, false, 3, 0},  // does not fit from the offset on
      {L"cat", L"a cat catalog", false, true, 1, 3},
      {L"cat", L"a cat catalog", false, true, 4, 0},
      {L"cat", L"concat (cat)", false, true, 1, 9},
      {L"Cat", L"concat_CAT", true, true, 1, 8},  // "_" bounds a word
      {L"x", L"\u00ABx\u00BB", false, true, 1, 2},
      // The rejected occurrence at 1 is skipped whole; a search one character further would
      // accept the occurrence at 3.
      {L"a-a-", L"a-a-a-", false, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.subStr + L" in " + c.s));
    EXPECT_EQ(c.expected, kpPosEx(c.subStr, c.s, c.ignoreCase, c.wholeWords, c.offset));
    // kpPos has no whole-word switch, so it is held to the same answers just for the rows that
    // don't ask for whole words.
    if (!c.wholeWords) {
      EXPECT_EQ(c.expected, kpPos(c.subStr, c.s, c.ignoreCase, c.offset));
    }
  }
  EXPECT_TRUE(kpContains(L"ETU", L"Setup", true));
}

TEST(KelpUtilsStrings, CharacterSearches) {
  const wchar_t text[] = L"a;b;c";
  EXPECT_EQ(text + 1, kpStrScan(text, 5, L';'));
  // The length bounds the scan: with 1 only the "a" is looked at, and the ";" behind it stays
  // unseen.
  EXPECT_EQ(nullptr, kpStrScan(text, 1, L';'));
  EXPECT_EQ(nullptr, kpStrScan(nullptr, 5, L';'));
  EXPECT_EQ(nullptr, kpStrScan(text, 0, L'a'));
  // The last argument is a set of characters: both ";" count, and the "," that does not occur adds
  // nothing.
  EXPECT_EQ(2, kpCharCount(text, 5, L";,"));
  // kpCharPos gives a position counted from 1, where kpStrScan gives a pointer: 'b' is text[2],
  // hence 3.
  EXPECT_EQ(3, kpCharPos(L'b', text));
  EXPECT_EQ(0, kpCharPos(L'x', text));
  EXPECT_TRUE(kpContainsChar(L'c', text));
}

// ---- Extraction and construction ----------------------------------------------------------

TEST(KelpUtilsStrings, CopyGivesEmptyResultsOutOfRange) {
  struct TCase {
    int index;
    int count;
    std::wstring expected;
  };
  const TCase cases[] = {
      {1, 3, L"abc"}, {2, 10, L"bcde"}, {0, 2, L"ab"},  // an index below 1 does not reduce Count
      {6, 1, L""},    {1, 0, L""},      {3, -1, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    EXPECT_EQ(c.expected, kpCopy(L"abcde", c.index, c.count));
  }
  const wchar_t text[] = L"abcdef";
  // The end pointer is exclusive: from text + 1 up to text + 4 are "b", "c" and "d". A reversed
  // pair counts as an empty range instead of giving a negative length.
  EXPECT_EQ(L"bcd", kpExtractString(text + 1, text + 4));
  EXPECT_EQ(L"", kpExtractString(text + 4, text + 1));
  EXPECT_EQ(0, kpCharsBetween(text + 4, text + 1));
  EXPECT_EQ(L"", kpMakeString(text, 0));
  EXPECT_EQ(L"ab", kpMakeString(text, 2));
}

TEST(KelpUtilsStrings, DupeStringAndTwoDigits) {
  EXPECT_EQ(L"ababab", kpDupeString(L"ab", 3));
  EXPECT_EQ(L"", kpDupeString(L"ab", 0));
  // A negative count behaves like 0.
  EXPECT_EQ(L"", kpDupeString(L"ab", -2));
  EXPECT_EQ(L"", kpDupeString(L"", 5));
  // 65536 * 65536 characters wraps to 0 in 32 bits; it must fail instead of giving "".
  EXPECT_THROW_MSG(kpDupeString(std::wstring(0x10000, L'x'), 0x10000), EOutOfMemory, L"Out of memory");

  EXPECT_EQ(L"00", kpFormatTwoDigits(0));
  EXPECT_EQ(L"09", kpFormatTwoDigits(9));
  EXPECT_EQ(L"10", kpFormatTwoDigits(10));
  // "-1" already fills two places, so no zero is put before it.
  EXPECT_EQ(L"-1", kpFormatTwoDigits(-1));
  EXPECT_EQ(L"no", kpIfThen(false, L"yes", L"no"));
  // The code page is explicit, so the result does not hang on the system's own: byte 0xE9 is
  // U+00E9 in 1252.
  EXPECT_EQ(L"\u00E9t\u00E9", kpAnsiToUnicode(std::string("\xE9t\xE9"), 1252));
  // A null source gives an empty string even with a length of 3.
  EXPECT_EQ(L"", kpAnsiToUnicode(nullptr, 3, 1252));
}

// ---- Characters ---------------------------------------------------------------------------

TEST(KelpUtilsStrings, SurrogateHelpers) {
  // The literal is split before "b" because a hex escape takes as many hex digits as follow, and
  // "b" is one. The text has four code units: "a" at 1, the surrogate pair at 2 and 3, "b" at 4.
  const std::wstring s = L"a\xD83D\xDE00" L"b";
  EXPECT_EQ(1, kpGetCharLengthAt(s, 1));
  EXPECT_EQ(2, kpGetCharLengthAt(s, 2));
  // One past the last unit gives 0 here, while kpCodePointAt throws for the same index.
  EXPECT_EQ(0, kpGetCharLengthAt(s, 5));
  EXPECT_EQ(0, kpGetPrevCharLength(s, 1));
  EXPECT_EQ(1, kpGetPrevCharLength(s, 2));
  // The character before position 4 is the pair at 2 and 3, so stepping back takes two units.
  EXPECT_EQ(2, kpGetPrevCharLength(s, 4));
  // 0xD83D gives 0x3D << 10 = 0xF400 and 0xDE00 gives 0x200; with 0x10000 added this makes
  // 0x1F600.
  EXPECT_EQ(0x1F600u, kpCodePointAt(s, 2));
  EXPECT_EQ(static_cast<uint32_t>(L'b'), kpCodePointAt(s, 4));
  // 0 and 5 lie outside the text; 3 lies inside but points at the second half of the pair.
  for (int index : {0, 3, 5}) {
    SCOPED_TRACE(index);
    EXPECT_THROW_MSG(kpCodePointAt(s, index), EArgumentOutOfRangeException, L"Argument out of range");
  }
  // A high surrogate at the end of the text has no partner to form a code point with.
  EXPECT_THROW(kpCodePointAt(L"a\xD83D", 2), EArgumentOutOfRangeException);
}

TEST(KelpUtilsStrings, TryStrToInt64TakesOnlySignAndDigits) {
  struct TCase {
    std::wstring text;
    bool ok;
    int64_t value;
  };
  // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a positive
  // value and negating it afterwards would overflow on that row. One more than INT64_MAX is
  // refused rather than wrapped.
  const TCase cases[] = {
      {L"123", true, 123},
      {L"-45", true, -45},
      {L"007", true, 7},
      {L"\uFF11\uFF12", true, 12},
      {L"9223372036854775807", true, INT64_MAX},
      {L"-9223372036854775808", true, INT64_MIN},
      {L"9223372036854775808", false, 0},
      {L"", false, 0},
      {L"-", false, 0},
      {L"+1", false, 0},
      {L" 1", false, 0},
      {L"$1F", false, 0},
      {L"12a", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    int64_t value = -99;
    EXPECT_EQ(c.ok, kpTryStrToInt64(c.text.data(), kpLength(c.text), value));
    // What the out parameter holds after a failure is left open, so it is compared on success
    // only.
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
    // The default must come back for precisely the texts that kpTryStrToInt64 refuses.
    EXPECT_EQ(c.ok ? c.value : -7, kpStrToInt64Def(c.text.data(), kpLength(c.text), -7));
  }
}

// ---- Modification -------------------------------------------------------------------------

TEST(KelpUtilsStrings, ReplaceByWordsAndCase) {
  struct TCase {
    std::wstring s, oldPattern, newPattern;
    bool ignoreCase, wholeWords;
    std::wstring expected;
  };
  // The search goes on behind a replaced occurrence: in "aaa" the first two letters become "b" and
  // the last "a" is too short to match, giving "ba". An empty pattern leaves the text alone.
  const TCase cases[] = {
      {L"a cat catalog", L"cat", L"dog", false, true, L"a dog catalog"},
      {L"a cat catalog", L"cat", L"dog", false, false, L"a dog dogalog"},
      {L"ABC", L"b", L"x", true, false, L"AxC"},
      {L"ABC", L"b", L"x", false, false, L"ABC"},
      {L"Cat.cat,CAT", L"cat", L"", true, true, L".,"},
      {L"aaa", L"aa", L"b", false, false, L"ba"},
      {L"abc", L"", L"x", false, false, L"abc"},
      {L"%APP%\\bin", L"%app%", L"C:\\Zorb", true, false, L"C:\\Zorb\\bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.s + L" / " + c.oldPattern));
    EXPECT_EQ(c.expected, kpStringReplace(c.s, c.oldPattern, c.newPattern, c.ignoreCase, c.wholeWords));
  }
}

TEST(KelpUtilsStrings, TrimAndCharacterEdits) {
  EXPECT_EQ(L"", kpTrim(L" \t \t"));
  // Control characters go as well as blanks: the trailing character is code 1, while the space
  // inside stays.
  EXPECT_EQ(L"a b", kpTrim(L"\r\n a b\x01"));
  EXPECT_EQ(L"ab", kpTrim(L"ab"));
  EXPECT_EQ(L"abc", kpRemoveChar(L"a-b-c", L'-'));
  EXPECT_EQ(L"a/b/c", kpReplaceChar(L"a\\b\\c", L'\\', L'/'));
  EXPECT_EQ(L"abc", kpReplaceChar(L"abc", L'x', L'y'));
  // The two characters backslash and "n" become CR LF; a backslash at the very end has nothing to
  // decode and is kept.
  EXPECT_EQ(L"one\r\ntwo\\", kpDecodeLineBreaks(L"one\\ntwo\\"));
}

TEST(KelpUtilsStrings, StrLCopyAlwaysEndsWithZero) {
  // One element more than the 260 passed below, to catch a write behind the end.
  std::vector<wchar_t> buffer(261, L'#');
  kpStrLCopy(buffer.data(), std::wstring(300, L'x'), 260);
  // The 260 include the terminating zero, so 259 of the 300 characters fit.
  EXPECT_EQ(std::wstring(259, L'x'), std::wstring(buffer.data()));
  EXPECT_EQ(L'\0', buffer[259]);
  EXPECT_EQ(L'#', buffer[260]);  // nothing written behind the buffer

  std::fill(buffer.begin(), buffer.end(), L'#');
  kpStrLCopy(buffer.data(), L"ab", 5);
  EXPECT_EQ(L"ab", std::wstring(buffer.data()));
  // Zero in the last of the five elements too, well behind the end of "ab".
  EXPECT_EQ(L'\0', buffer[4]);
  EXPECT_EQ(L'#', buffer[5]);

  // A buffer of no characters gets nothing, not even the terminating zero.
  for (int maxChars : {0, -1}) {
    SCOPED_TRACE(maxChars);
    std::fill(buffer.begin(), buffer.end(), L'#');
    kpStrLCopy(buffer.data(), L"ab", maxChars);
    EXPECT_EQ(L'#', buffer[0]);
  }
}

// ---- Splitting ----------------------------------------------------------------------------

TEST(KelpUtilsStrings, SplitStringWithTrimAndSkipEmpty) {
  struct TCase {
    std::wstring s, delimiters;
    TKelpSplitFlags flags;
    std::vector<std::wstring> expected;
  };
  // The second argument is a set, so ";," splits at either character. Trimming comes before the
  // test for empty parts: " " is dropped with both flags, but kept as a part with SkipEmptyParts
  // alone. An empty text has no parts, even without that flag.
  const TCase cases[] = {
      {L"a,b,", L",", 0, {L"a", L"b", L""}},
      {L"a,b,", L",", SkipEmptyParts, {L"a", L"b"}},
      {L",a", L",", 0, {L"", L"a"}},
      {L"", L",", 0, {}},
      {L" a ; ;b", L";", TrimParts | SkipEmptyParts, {L"a", L"b"}},
      {L" a ; ;b", L";", SkipEmptyParts, {L" a ", L" ", L"b"}},
      {L"C:\\Program Files\\Zorb", L"\\", 0, {L"C:", L"Program Files", L"Zorb"}},
      {L"a;b,c", L";,", 0, {L"a", L"b", L"c"}},
      {L"a;b", L"", 0, {L"a;b"}},  // no delimiters: one part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.s));
    // The old entry must be gone afterwards: the function replaces the content of the vector
    // instead of adding to it.
    std::vector<std::wstring> parts{L"stale"};
    EXPECT_EQ(static_cast<int>(c.expected.size()), kpSplitString(c.s, c.delimiters, parts, c.flags));
    EXPECT_EQ(c.expected, parts);
  }
}

TEST(KelpUtilsStrings, SplitCoreReportsPartPositions) {
  const std::wstring text = L"ab,,c";
  std::vector<std::pair<int, int>> ranges;
  const int count = kpSplitString(text.data(), 5, L",", [&](const wchar_t* first, const wchar_t* last) {
    // The parts are pointers into the text itself; subtracting its start turns them into offsets
    // with an exclusive end, so the empty part between the commas is {3, 3}.
    ranges.emplace_back(static_cast<int>(first - text.data()), static_cast<int>(last - text.data()));
  });
  EXPECT_EQ(3, count);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 2}, {3, 3}, {4, 5}}), ranges);
  // With length 0 the callback must not run at all, and the FAIL inside would report it if it did.
  EXPECT_EQ(0, kpSplitString(text.data(), 0, L",", [](const wchar_t*, const wchar_t*) { FAIL(); }));
}

TEST(KelpUtilsStrings, SplitAsIntegerArrayStoresUpToMaxCount) {
  int32_t values[5] = {-1, -1, -1, -1, -1};
  // The result counts the five parts of the text, although the limit of 4 lets just four values be
  // stored; the last element keeps its -1. The unreadable "x" is stored as 0.
  EXPECT_EQ(5, kpSplitStringAsIntegerArray(L"1,2,x,4,5", L',', values, 4));
  EXPECT_EQ(1, values[0]);
  EXPECT_EQ(2, values[1]);
  EXPECT_EQ(0, values[2]);
  EXPECT_EQ(4, values[3]);
  EXPECT_EQ(-1, values[4]);
  // Without an array, or with room for nothing, the parts are not counted either.
  EXPECT_EQ(0, kpSplitStringAsIntegerArray(L"1,2", L',', nullptr, 4));
  EXPECT_EQ(0, kpSplitStringAsIntegerArray(L"1,2", L',', values, 0));
}

// ---- Text forms ---------------------------------------------------------------------------

TEST(KelpUtilsStrings, RectangleTextForm) {
  EXPECT_EQ(L"1,-2,30,40", kpRectToString(RECT{1, -2, 30, 40}));
  struct TCase {
    std::wstring text;
    RECT expected;
  };
  // Missing and unreadable fields become 0, and a fifth field is ignored.
  const TCase cases[] = {
      {L"1,-2,30,40", {1, -2, 30, 40}},
      {L"5,6", {5, 6, 0, 0}},
      {L"1,x,3,4,9", {1, 0, 3, 4}},
      {L"", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    const RECT r = kpStringToRect(c.text);
    EXPECT_EQ(c.expected.left, r.left);
    EXPECT_EQ(c.expected.top, r.top);
    EXPECT_EQ(c.expected.right, r.right);
    EXPECT_EQ(c.expected.bottom, r.bottom);
  }
}

TEST(KelpUtilsStrings, FontTextFormSwapsBoldAndItalic) {
  struct TStyleCase {
    TKelpFontStyles style;
    int stored;
  };
  // The stored number has italic as 1 and bold as 2; underline 4 and strike-out 8 complete it, so
  // the four together give 15.
  const TStyleCase styles[] = {
      {0, 0},
      {kpFontStyleBold, 2},
      {kpFontStyleItalic, 1},
      {kpFontStyleUnderline, 4},
      {kpFontStyleStrikeOut, 8},
      {kpFontStyleBold | kpFontStyleItalic | kpFontStyleUnderline | kpFontStyleStrikeOut, 15},
  };
  for (const auto& c : styles) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.stored, kpFontStyleToInteger(c.style));
    EXPECT_EQ(c.style, kpIntegerToFontStyle(c.stored));
  }
  // 0x31 is 110001 in binary; its low four bits are 0001, which is italic.
  EXPECT_EQ(kpFontStyleItalic, kpIntegerToFontStyle(0x31));  // bits above 3 are dropped

  // Bold and underline are stored as 2 + 4 = 6, and the colour 0xFF is written in decimal as 255.
  const TKelpFontText font{L"Segoe UI", 0xFF, -12, kpFontStyleBold | kpFontStyleUnderline};
  EXPECT_EQ(L"Segoe UI,255,-12,6", kpFontToString(font));
  EXPECT_EQ(L"Arial,-1,8,1", kpFontToString(L"Arial", -1, 8, kpFontStyleItalic));

  struct TReadCase {
    std::wstring text;
    TKelpFontText expected;
  };
  // The colour is read in decimal or as hex with "$" or "0x", and a blank before a number is
  // accepted. Style 3 is 1 + 2, italic and bold.
  const TReadCase reads[] = {
      {L"Segoe UI,255,-12,6", font},
      {L"Tahoma,$FF, 12,3,ignored", {L"Tahoma", 255, 12, kpFontStyleBold | kpFontStyleItalic}},
      {L"Mono,0x10,x", {L"Mono", 16, 0, 0}},
      {L"Arial", {L"Arial", 0, 0, 0}},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(Narrow(c.text));
    // Filled with other values, so a field that the text lacks must be reset to 0 instead of
    // keeping its 7.
    TKelpFontText read{L"old", 7, 7, 7};
    kpStringToFont(c.text, read);
    EXPECT_EQ(c.expected.Name, read.Name);
    EXPECT_EQ(c.expected.Color, read.Color);
    EXPECT_EQ(c.expected.Height, read.Height);
    EXPECT_EQ(c.expected.Style, read.Style);
  }
}

// ---- String builder -----------------------------------------------------------------------

TEST(KelpUtilsStrings, BuilderAppendsAndGrows) {
  TOwned<TKelpStringBuilder> b = MakeOwned<TKelpStringBuilder>(0);
  b->Append(L'a');
  EXPECT_EQ(2, b->Capacity());  // 0 grows to twice what is needed
  // Start counts from 0 and a count of -1 means the rest: "xyz" from 1 adds "yz", and two
  // characters of "0123" from 1 add "12".
  b->Append(L"bcd").Append(std::wstring(L"xyz"), 1, -1).Append(L"0123", 1, 2);
  EXPECT_EQ(L"abcdyz12", b->ToString());
  b->Append(b->Chars(), b->Length());  // appending its own text survives the reallocation
  EXPECT_EQ(L"abcdyz12abcdyz12", b->ToString());
  EXPECT_EQ(L"dyz", b->Substring(3, 3));
  // A count of 0 gives an empty string before the index is looked at, so 99 is not refused.
  EXPECT_EQ(L"", b->Substring(99, 0));

  TOwned<TKelpStringBuilder> c = MakeOwned<TKelpStringBuilder>(10);
  c->Append(std::wstring(11, L'x'));
  EXPECT_EQ(15, c->Capacity());  // half as large again
  // 11 + 30 = 41 characters are needed. Half as large again would be 15 + 7 = 22, which is too
  // little, so the capacity becomes 2 * 41 = 82.
  c->Append(std::wstring(30, L'x'));
  EXPECT_EQ(82, c->Capacity());  // twice what is needed when half again is too little
  c->SetLength(2);
  EXPECT_EQ(L"xx", c->ToString());
  // Allowed because the length is 2 by now; a capacity below the length is refused, as the next
  // test shows.
  c->SetCapacity(2);
  EXPECT_EQ(2, c->Capacity());
}

TEST(KelpUtilsStrings, BuilderErrorsHaveExactTexts) {
  TOwned<TKelpStringBuilder> b = MakeOwned<TKelpStringBuilder>(4);
  b->Append(L"abc");
  EXPECT_THROW_MSG(b->SetCapacity(2), ERangeError, L"List capacity out of bounds (2)");
  EXPECT_THROW_MSG(b->SetLength(-1), ERangeError, L"Parameter Value cannot be a negative value");
  EXPECT_THROW_MSG(b->Substring(0, -1), ERangeError, L"Parameter ACount cannot be a negative value");
  EXPECT_THROW_MSG(b->Substring(3, 1), ERangeError, L"List index out of bounds (3)");
  EXPECT_THROW_MSG(b->Substring(-1, 1), ERangeError, L"List index out of bounds (-1)");
  // The message names the last index asked for, 1 + 5 - 1 = 5, whereas Append below names the
  // start of its range.
  EXPECT_THROW_MSG(b->Substring(1, 5), ERangeError, L"List index out of bounds (5)");
  EXPECT_THROW_MSG(b->Append(L"xyz", -1, 1), ERangeError, L"List index out of bounds (-1)");
  EXPECT_THROW_MSG(b->Append(L"xyz", 1, 3), ERangeError, L"List index out of bounds (1)");
  // Count < 0 makes the range look empty; the start beyond the text is still refused.
  EXPECT_THROW_MSG(b->Append(L"xyz", 4, -1), ERangeError, L"List index out of bounds (4)");
  // None of the refused calls changed the text.
  EXPECT_EQ(L"abc", b->ToString());
  EXPECT_THROW_MSG(MakeOwned<TKelpStringBuilder>(-1), ERangeError, L"List capacity out of bounds (-1)");
}

// Tells the test when the pool frees it.
class TWatchedBuilder : public TKelpStringBuilder {
public:
  // The flag is written by the destructor, so it must outlive the builder, including the time the
  // builder spends in the pool.
  TWatchedBuilder(int capacity, bool* freed) : TKelpStringBuilder(capacity), FFreed(freed) {}
  ~TWatchedBuilder() override { *FFreed = true; }

private:
  bool* FFreed;
};

TEST(KelpUtilsStrings, BuilderPoolKeepsTheLastFourReleased) {
  // The pool outlives a single test, so builders left by others would upset the count of four.
  TKelpStringBuilder::ClearPool();
  bool freed[5] = {};
  TKelpStringBuilder* builders[5];
  for (int i = 0; i < 5; ++i)
    builders[i] = New<TWatchedBuilder>(8, &freed[i]);
  for (auto* b : builders)
    TKelpStringBuilder::Release(b);
  EXPECT_TRUE(freed[0]);  // pushed out of the last slot
  for (int i = 4; i >= 1; --i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(freed[i]);
    // Get sets up the pooled object anew: made with a capacity of 8, it comes back empty and with
    // the 3 asked for.
    TKelpStringBuilder* b = TKelpStringBuilder::Get(3);
    EXPECT_EQ(builders[i], b);  // the last released comes back first
    EXPECT_EQ(0, b->Length());
    EXPECT_EQ(3, b->Capacity());
    builders[i] = b;
  }
  // A builder taken with Get belongs to the caller, so these are freed directly and don't return
  // to the pool.
  for (int i = 1; i < 5; ++i)
    kpFree(builders[i]);

  bool bigFreed = false;
  // A capacity of 0x100000 is too large to be kept and the builder is freed at once; one less is
  // still pooled.
  TKelpStringBuilder::Release(New<TWatchedBuilder>(0x100000, &bigFreed));
  EXPECT_TRUE(bigFreed);
  bool smallFreed = false;
  TKelpStringBuilder::Release(New<TWatchedBuilder>(0xFFFFF, &smallFreed));
  EXPECT_FALSE(smallFreed);
  // Also needed for the flag: smallFreed must not go out of scope while the pool still holds its
  // builder.
  TKelpStringBuilder::ClearPool();
  EXPECT_TRUE(smallFreed);
  TKelpStringBuilder::Release(nullptr);
}

TEST(KelpUtilsStrings, PooledBuilderGoesBackAtScopeEnd) {
  TKelpStringBuilder::ClearPool();
  // Holds an address to compare with; the object is not used through it.
  TKelpStringBuilder* seen;
  {
    TKelpPooledStringBuilder b = kpGetStringBuilder(16);
    b->Append(L"text");
    seen = b.get();
  }
  TKelpPooledStringBuilder again = kpGetStringBuilder(4);
  EXPECT_EQ(seen, again.get());
  EXPECT_EQ(L"", again->ToString());
}

// ---- Hex codec ----------------------------------------------------------------------------

// A memory stream holding Bytes, positioned at Position.
TOwned<TMemoryStream> StoreOf(std::vector<uint8_t> bytes, int64_t position) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  // An empty vector may have a null data pointer, so nothing is written for it.
  if (!bytes.empty())
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so it is set afterwards; it may lie beyond the end,
  // which the decoding test uses.
  stream->SetPosition(position);
  return stream;
}

std::vector<uint8_t> ByteVectorOf(TMemoryStream& stream) {
  // Takes the whole stream from its start, whatever the position is.
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(data, data + stream.Size());
}

TEST(KelpUtilsStrings, HexEncoding) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xAB, 0xFF};
  EXPECT_EQ(L"000fabff", TKelpHexcode::Encode(bytes, 4));
  EXPECT_EQ(L"", TKelpHexcode::Encode(bytes, 0));
  // The position is at the end, yet both bytes are encoded: the whole stream counts.
  EXPECT_EQ(L"1234", TKelpHexcode::EncodeStream(*StoreOf({0x12, 0x34}, 2)));
  wchar_t buffer[5] = {};
  // Returns the place behind the four digits, so calls can be chained. The buffer starts as zeros,
  // so its fifth element ends the text read back below.
  EXPECT_EQ(buffer + 4, TKelpHexcode::EncodeChar(L'\u00E9', buffer));
  EXPECT_EQ(L"00e9", std::wstring(buffer));

  struct TDigitCase {
    wchar_t ch;
    bool ok;
    uint8_t value;
  };
  // "/" and "g" are the direct neighbours of the accepted ranges; the full-width 1, which the
  // integer functions take, is refused here.
  const TDigitCase digits[] = {{L'0', true, 0}, {L'9', true, 9}, {L'a', true, 10}, {L'F', true, 15},
                               {L'g', false, 0}, {L'/', false, 0}, {L'\uFF11', false, 0}};
  for (const auto& c : digits) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    uint8_t value = 0xEE;
    EXPECT_EQ(c.ok, TKelpHexcode::TryDecodeDigit(c.ch, value));
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
  }
  EXPECT_EQ(0xA5, TKelpHexcode::DecodeByte(L'a', L'5'));
  // One bad digit makes the whole byte 0; the good "a" does not survive as 0xA0.
  EXPECT_EQ(0, TKelpHexcode::DecodeByte(L'a', L'x'));
}

TEST(KelpUtilsStrings, HexDecodingWritesAtThePosition) {
  auto store = StoreOf({1, 2, 3, 4}, 1);
  // Two bytes replace the 2 and the 3; the 4 behind them stays, since decoding does not cut the
  // stream off.
  EXPECT_TRUE(TKelpHexcode::Decode(L"0aFF", store.get()));
  EXPECT_EQ((std::vector<uint8_t>{1, 0x0A, 0xFF, 4}), ByteVectorOf(*store));
  EXPECT_EQ(3, store->Position());

  // Position 2 is one past the end of a single byte, so the gap at index 1 is filled with 0.
  auto beyond = StoreOf({9}, 2);
  EXPECT_TRUE(TKelpHexcode::Decode(L"7f", beyond.get()));
  EXPECT_EQ((std::vector<uint8_t>{9, 0, 0x7F}), ByteVectorOf(*beyond));
}

TEST(KelpUtilsStrings, HexDecodingOfBadTextLeavesTheStreamAsItWas) {
  // "00112g" has two good bytes before the bad one, so a decoder that writes as it goes would be
  // caught. An odd number of digits and an empty text fail as well.
  for (const std::wstring text : {L"0g", L"00112g", L"abc", L""}) {
    SCOPED_TRACE(Narrow(text));
    auto store = StoreOf({1, 2, 3, 4}, 1);
    EXPECT_FALSE(TKelpHexcode::Decode(text, store.get()));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), ByteVectorOf(*store));
    EXPECT_EQ(1, store->Position());
  }
  EXPECT_FALSE(TKelpHexcode::Decode(L"00", nullptr));
}

// ---- Time text ----------------------------------------------------------------------------

TEST(KelpUtilsStrings, TimeFormatParsesTimeCodes) {
  struct TCase {
    std::wstring text;
    bool ok;
    float seconds;
    int consumed;
  };
  // 1:02:03.250 is 3600 + 120 + 3.25 = 3723.25 seconds. The digits behind the dot are a count of
  // milliseconds and not a decimal fraction, so ".5" adds 0.005, and "1000" is too many. Brackets
  // must pair up and be of one kind.
  const TCase cases[] = {
      {L"[1:02:03.250]", true, 3723.25f, 13},
      {L"12:34 x", true, 754.0f, 5},  // stops at the space, which it does not take
      {L"(0:30)", true, 30.0f, 6},
      {L"99:59", true, 5999.0f, 5},
      {L"1:00.500", true, 60.5f, 8},
      {L"1:00.5", true, 60.005f, 6},  // a whole number of milliseconds
      {L"1:00.000", true, 60.0f, 8},
      {L"1:2", false, 0, 0},
      {L"(1:00]", false, 0, 0},
      {L"[1:00", false, 0, 0},
      {L"1:00.1000", false, 0, 0},
      {L"1:00.", false, 0, 0},
      {L"1:00x", false, 0, 0},
      {L"1:02:0", false, 0, 0},
      {L"1:02:x0", false, 0, 0},
      {L"\uFF11:00", false, 0, 0},  // full-width digits do not count here
      {L"ab", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    const wchar_t* p = c.text.data();
    float seconds = -1;
    EXPECT_EQ(c.ok, TKelpTimeFormat::TryParse(p, c.text.data() + c.text.size(), seconds));
    // The pointer moves past what was read on success and stays at the start on failure.
    EXPECT_EQ(c.consumed, p - c.text.data());
    if (c.ok) {
      EXPECT_FLOAT_EQ(c.seconds, seconds);
    }
  }
}

}  // namespace
