/*
 * Checks the conversion between bytes and wide text, the preambles, and the lookup of encodings by
 * code page or name. Two helpers carry the bytes in std::string so that the tests can write them
 * as literals. The standard encodings are shared objects compared by address, while one requested
 * by code page number is owned by the caller.
 */
#include "Platform.Encodings.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace {

// The length comes from the string object, so zero bytes inside the data are passed on as well.
std::wstring Decode(TEncoding* encoding, const std::string& bytes) {
  return encoding->GetString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Encode(TEncoding* encoding, const std::wstring& text) {
  TBytes bytes = encoding->GetBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// Each row must raise instead of giving a replacement character. By plain bit arithmetic C0 AF
// would be 0x2F, a slash spelled in two bytes, and F4 90 80 80 would be 0x110000, one past the
// last code point.
TEST(PlatformEncodings, StrictUTF8RefusesMalformedSequences) {
  struct TRow {
    const char* Name;
    std::string Bytes;
  };
  // In the last row the literal is split in two, because the letter a would otherwise be read as a
  // further hex digit of the escape.
  const TRow rows[] = {
      {"overlong slash in two bytes", "\xC0\xAF"},
      {"overlong NUL in two bytes", "\xC1\x80"},
      {"overlong in three bytes", "\xE0\x80\xAF"},
      {"overlong in four bytes", "\xF0\x80\x80\xAF"},
      {"encoded high surrogate", "\xED\xA0\x80"},
      {"encoded low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
      {"lone continuation byte", "a\x80"},
      {"truncated at the end", "a\xE2\x82"},
      {"truncated by a plain byte", "\xE2\x82" "a"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_THROW_MSG(Decode(TEncoding::UTF8(), row.Bytes), EEncodingError,
                     L"No mapping for the Unicode character exists in the target multi-byte code page");
  }
}

TEST(PlatformEncodings, UTF8DecodesAndEncodesEveryLength) {
  // One character each of one, two and three bytes, then two of four bytes, ending with the
  // highest code point.
  const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::wstring text = L"a\u00E9\u20AC\U0001F600\U0010FFFF";
  EXPECT_EQ(text, Decode(TEncoding::UTF8(), bytes));
  EXPECT_EQ(bytes, Encode(TEncoding::UTF8(), text));
  // A lone surrogate cannot be encoded and becomes U+FFFD.
  EXPECT_EQ("\xEF\xBF\xBD", Encode(TEncoding::UTF8(), std::wstring(1, wchar_t(0xD800))));
}

TEST(PlatformEncodings, UTF16ByteOrdersPreamblesAndOddBytes) {
  // The length of 4 is given because construction from the bare literal would stop at the first
  // zero byte.
  EXPECT_EQ(L"Ab", Decode(TEncoding::Unicode(), std::string("A\0b\0", 4)));
  EXPECT_EQ(L"Ab", Decode(TEncoding::BigEndianUnicode(), std::string("\0A\0b\0", 5)));  // last odd byte dropped
  EXPECT_EQ(std::string("\0A", 2), Encode(TEncoding::BigEndianUnicode(), L"A"));
  EXPECT_EQ((TBytes{0xFF, 0xFE}), TEncoding::Unicode()->GetPreamble());
  EXPECT_EQ((TBytes{0xFE, 0xFF}), TEncoding::BigEndianUnicode()->GetPreamble());
  EXPECT_EQ((TBytes{0xEF, 0xBB, 0xBF}), TEncoding::UTF8()->GetPreamble());
  // ASCII has no byte order mark, so its preamble is empty and not an error.
  EXPECT_TRUE(TEncoding::ASCII()->GetPreamble().empty());
}

// The two directions differ: a byte above 0x7F raises when decoding, while a character outside
// ASCII becomes a question mark when encoding.
TEST(PlatformEncodings, ASCIIRefusesHighBytesAndReplacesWideCharacters) {
  EXPECT_EQ(L"abc", Decode(TEncoding::ASCII(), "abc"));
  EXPECT_THROW(Decode(TEncoding::ASCII(), "a\xE9"), EEncodingError);
  EXPECT_EQ("a?", Encode(TEncoding::ASCII(), L"a\u00E9"));
  EXPECT_TRUE(TEncoding::ASCII()->IsSingleByte());
}

TEST(PlatformEncodings, CodePagesConvertThroughTheSystem) {
  // Held in an owning pointer, unlike the shared encodings, and for the same reason not counted as
  // a standard one below.
  TOwned<TEncoding> cyrillic(TEncoding::GetEncoding(1251u));
  EXPECT_EQ(1251u, cyrillic->CodePage());
  EXPECT_TRUE(cyrillic->IsSingleByte());
  EXPECT_EQ(L"\u0410\u0431", Decode(cyrillic.get(), "\xC0\xE1"));
  EXPECT_EQ("\xC0\xE1", Encode(cyrillic.get(), L"\u0410\u0431"));
  EXPECT_FALSE(TEncoding::IsStandardEncoding(cyrillic.get()));
  EXPECT_THROW_MSG(TEncoding::GetEncoding(12345u), EEncodingError, L"Code page 12345 is not supported");
}

TEST(PlatformEncodings, SingletonsKeepTheirIdentity) {
  EXPECT_EQ(TEncoding::UTF8(), TEncoding::UTF8());
  EXPECT_EQ(TEncoding::ANSI(), TEncoding::ANSI());
  EXPECT_NE(TEncoding::Unicode(), TEncoding::BigEndianUnicode());
  // The ANSI encoding follows the system's code page, so the expected number is asked for and not
  // written down.
  EXPECT_EQ(GetACP(), TEncoding::ANSI()->CodePage());
  for (TEncoding* encoding : {TEncoding::UTF8(), TEncoding::Unicode(), TEncoding::BigEndianUnicode(),
                              TEncoding::ANSI(), TEncoding::ASCII()})
    EXPECT_TRUE(TEncoding::IsStandardEncoding(encoding));
}

TEST(PlatformEncodings, NameTableGivesCodePages) {
  struct TRow {
    const wchar_t* Name;
    UINT CodePage;
  };
  // The names come in mixed case, and two of them may share a page: gbk and GB2312 both give 936.
  const TRow rows[] = {
      {L"UTF-8", 65001},       {L"utf-16le", 1200},    {L"UTF-16BE", 1201},    {L"us-ascii", 20127},
      {L"ISO-8859-5", 28595},  {L"windows-1251", 1251}, {L"KOI8-R", 20866},     {L"koi8-u", 21866},
      {L"IBM866", 866},        {L"Shift_JIS", 932},    {L"gbk", 936},          {L"GB2312", 936},
      {L"Big5", 950},          {L"euc-kr", 949},       {L"EUC-JP", 20932},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    // Set to zero for each row, so a number left from the row before cannot pass for an answer.
    UINT codePage = 0;
    ASSERT_TRUE(TEncoding::TryCodePageOfName(row.Name, codePage));
    EXPECT_EQ(row.CodePage, codePage);
  }
  UINT codePage = 0;
  // A known name with a letter added is refused: the whole name has to match, not its beginning.
  EXPECT_FALSE(TEncoding::TryCodePageOfName(L"utf-8x", codePage));
  EXPECT_THROW_MSG(TEncoding::GetEncoding(std::wstring(L"klingon")), EEncodingError,
                   L"Encoding 'klingon' is not supported");
}

}  // namespace
