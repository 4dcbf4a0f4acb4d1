/*
 * Checks how text bytes find their encoding: a byte order mark wins, then the caller's default,
 * then ANSI, and bytes the default cannot decode are tried again with the fallback code page. The
 * tests compare encoding objects by address, which works because the registry hands out the same
 * object for the same name or code page. The fallback code page is shared state, so the test that
 * changes it holds a TFallbackScope.
 */
#include "Kelp.Utils.Encodings.h"
#include "TestStreams.h"
#include "TestSupport.h"

namespace {

// Sets the fallback code page for one test and puts the old one back.
class TFallbackScope {
public:
  explicit TFallbackScope(int32_t codePage) : FOld(TKelpEncodings::FallbackCodePage()) {
    TKelpEncodings::SetFallbackCodePage(codePage);
  }
  // Puts back the value from before the scope, even if the test has set another fallback meanwhile
  // or left early on a failed assertion.
  ~TFallbackScope() { TKelpEncodings::SetFallbackCodePage(FOld); }

private:
  int32_t FOld;
};

TEST(KelpUtilsEncodings, DetectEncodingByByteOrderMark) {
  struct TRow {
    const char* Name;
    std::string Bytes;
    TEncoding* Expected;
    int Length;
  };
  const TRow rows[] = {
      {"UTF-8 mark", "\xEF\xBB\xBFx", TEncoding::UTF8(), 3},
      {"UTF-16 LE mark", "\xFF\xFEx", TEncoding::Unicode(), 2},
      {"UTF-16 BE mark", "\xFE\xFFx", TEncoding::BigEndianUnicode(), 2},
      // Two bytes of the UTF-8 mark are no mark.
      {"cut UTF-8 mark", "\xEF\xBB", TEncoding::ASCII(), 0},
      {"no mark", "abc", TEncoding::ASCII(), 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TEncoding* encoding = nullptr;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(row.Bytes.data()), row.Bytes.size());
    EXPECT_EQ(row.Length, kpDetectEncoding(bytes, encoding, TEncoding::ASCII()));
    EXPECT_EQ(row.Expected, encoding);
  }
  TEncoding* encoding = nullptr;
  // An empty span has no mark and a null default means ANSI, so the encoding is filled in here
  // too.
  EXPECT_EQ(0, kpDetectEncoding(std::span<const uint8_t>(), encoding, nullptr));
  EXPECT_EQ(TEncoding::ANSI(), encoding);
}

TEST(KelpUtilsEncodings, DetectEncodingOnStreamStandsBehindTheMark) {
  // The literal is split because a hex escape swallows the hex digits that follow it, and a is
  // one.
  auto stream = StreamOf("zz\xFF\xFE" "a\0");
  stream->SetPosition(2);  // detection starts where the stream stands
  EXPECT_EQ(TEncoding::Unicode(), kpDetectEncoding(*stream, nullptr));
  EXPECT_EQ(4, stream->Position());
  stream->SetPosition(1);
  // From position 1 the next bytes are z FF FE, which is no mark, so the default is returned and
  // the stream stands at 1 again.
  EXPECT_EQ(TEncoding::UTF8(), kpDetectEncoding(*stream, TEncoding::UTF8()));
  EXPECT_EQ(1, stream->Position());
}

TEST(KelpUtilsEncodings, LoadStringByMarkOrDefault) {
  TEncoding* used = nullptr;
  auto utf8 = StreamOf("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(L"\u00E9t\u00E9", kpLoadString(*utf8, nullptr, used));
  EXPECT_EQ(TEncoding::UTF8(), used);

  // The same bytes without the mark and without a default are ANSI text (1252 under Wine here).
  auto ansi = StreamOf("\xC3\xA9");
  EXPECT_EQ(TKelpEncodings::GetANSI()->GetString(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>("\xC3\xA9"), 2)),
            kpLoadString(*ansi, nullptr, used));
  EXPECT_EQ(TEncoding::ANSI(), used);

  // Five bytes after FF FE are two code units; the odd one is dropped.
  auto odd = StreamOf(std::string("\xFF\xFE" "a\0b\0c", 7));
  EXPECT_EQ(L"ab", kpLoadString(*odd, nullptr));

  auto markOnly = StreamOf("\xFE\xFF");
  EXPECT_EQ(L"", kpLoadString(*markOnly, nullptr, used));
  EXPECT_EQ(TEncoding::BigEndianUnicode(), used);
}

TEST(KelpUtilsEncodings, LoadStringRetriesWithTheFallbackCodePage) {
  TFallbackScope fallback(1251);
  TEncoding* used = nullptr;
  auto stream = StreamOf("\xC0\xE1");
  // C0 can never start a UTF-8 sequence, so the first decoding fails. In code page 1251 the bytes
  // C0 E1 are U+0410 and U+0431, and the encoding reported is the one that succeeded, not the one
  // asked for.
  EXPECT_EQ(L"\u0410\u0431", kpLoadString(*stream, TEncoding::UTF8(), used));
  EXPECT_EQ(TKelpEncodings::Get(1251), used);
  EXPECT_FALSE(kpIsUnicodeEncoding(used));

  // The retry's own failure reaches the caller.
  TKelpEncodings::SetFallbackCodePage(kpCodePageASCII);
  auto again = StreamOf("\xC0\xE1");
  // Bytes above 7F are outside ASCII, so the second attempt fails as well.
  EXPECT_THROW(kpLoadString(*again, TEncoding::UTF8()), EEncodingError);
}

TEST(KelpUtilsEncodings, EncodingRegistryCachesByCodePage) {
  EXPECT_EQ(TEncoding::UTF8(), TKelpEncodings::GetByName(L"UTF-8"));
  EXPECT_EQ(TEncoding::Unicode(), TKelpEncodings::GetByName(L"utf-16"));
  EXPECT_EQ(TEncoding::BigEndianUnicode(), TKelpEncodings::GetByName(L"UTF-16BE"));
  TEncoding* cyrillic = TKelpEncodings::GetByName(L"windows-1251");
  EXPECT_EQ(1251u, cyrillic->CodePage());
  // Name and number must lead to one object, or comparing encodings by address would not work.
  EXPECT_EQ(cyrillic, TKelpEncodings::GetByName(L"windows-1251"));
  EXPECT_EQ(cyrillic, TKelpEncodings::Get(1251));
  EXPECT_EQ(TKelpEncodings::GetDefault(), TKelpEncodings::Get(0));
  EXPECT_TRUE(TKelpEncodings::GetDefault()->IsSingleByte());
  EXPECT_THROW(TKelpEncodings::GetByName(L"no-such-charset"), EEncodingError);
  EXPECT_THROW(TKelpEncodings::Get(12345), EEncodingError);
  EXPECT_TRUE(kpIsUnicodeEncoding(TEncoding::Unicode()));
  EXPECT_FALSE(kpIsUnicodeEncoding(nullptr));
}

}  // namespace
