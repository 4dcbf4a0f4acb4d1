/*
 * Converts text to bytes and back through private subclasses of TEncoding: UTF-16, UTF-8 and ASCII
 * are coded by hand, and other code pages go through the system's converters. The static functions
 * at the end choose among them: the singleton functions return an object local to each,
 * GetEncoding by number builds a new one, and GetEncoding by name looks the number up first. The
 * UTF-8, ASCII and code page decoders give up through NoMapping when they meet input they refuse,
 * while the UTF-8 and ASCII encoders put a replacement in the output and go on. The objects hold
 * only settings fixed at construction, so conversions share no changing state.
 */
#include "Platform.Encodings.h"

#include "Platform.Format.h"

#include <climits>

namespace {

[[noreturn]] void NoMapping() {
  throw EEncodingError(L"No mapping for the Unicode character exists in the target multi-byte code page");
}

// The system's converters take int counts; larger inputs cannot be passed in one call.
int CheckedCount(size_t count) {
  // A plain cast of a larger count could turn negative, and the converters read -1 as "the text
  // ends at a null character".
  if (count > static_cast<size_t>(INT_MAX))
    OutOfMemoryError();
  return static_cast<int>(count);
}

// A character above U+FFFF is stored as a high surrogate followed by a low one, each carrying ten
// bits of it.
bool IsHighSurrogate(wchar_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(wchar_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

// Copies 16-bit units one by one without pairing surrogates, so a lone surrogate survives a round
// trip.
class TUnicodeEncoding : public TEncoding {
  PLATFORM_CLASS(TUnicodeEncoding, TEncoding)
public:
  explicit TUnicodeEncoding(bool bigEndian) : FBigEndian(bigEndian) {}

  UINT CodePage() const noexcept override { return FBigEndian ? kpCodePageUTF16BE : kpCodePageUTF16LE; }
  bool IsSingleByte() const noexcept override { return false; }
  TBytes GetPreamble() const override { return FBigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE}; }

  std::wstring GetString(std::span<const uint8_t> bytes) const override {
    // The division drops an odd last byte: 5 bytes give 2 units, and the loop never reads the
    // fifth.
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      uint8_t first = bytes[2 * i];
      uint8_t second = bytes[2 * i + 1];
      // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
      text[i] = static_cast<wchar_t>(FBigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return text;
  }

  TBytes GetBytes(std::wstring_view text) const override {
    TBytes bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
      // Splitting by value rather than copying memory makes the result independent of the
      // machine's own byte order.
      uint8_t low = static_cast<uint8_t>(text[i] & 0xFF);
      uint8_t high = static_cast<uint8_t>(text[i] >> 8);
      bytes[2 * i] = FBigEndian ? high : low;
      bytes[2 * i + 1] = FBigEndian ? low : high;
    }
    return bytes;
  }

private:
  bool FBigEndian;
};

// Our own UTF-8: the system's decoder is not strict on every Windows version (and Wine's differs),
// so overlong forms, encoded surrogates, values above U+10FFFF and cut sequences are refused here.
class TUTF8Encoding : public TEncoding {
  PLATFORM_CLASS(TUTF8Encoding, TEncoding)
public:
  UINT CodePage() const noexcept override { return kpCodePageUTF8; }
  bool IsSingleByte() const noexcept override { return false; }
  TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }

  std::wstring GetString(std::span<const uint8_t> bytes) const override {
    std::wstring text;
    // Enough for any input: sequences of 1 to 3 bytes give one unit and those of 4 give two.
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
      uint32_t lead = bytes[i];
      if (lead < 0x80) {
        text.push_back(static_cast<wchar_t>(lead));
        ++i;
        continue;
      }
      size_t length;
      uint32_t value;
      uint32_t minimum;
      // The lead byte fixes the length, the first bits of the value and the smallest value that
      // needs this length. For E2 82 AC the lead leaves 2, the next byte makes it 0x82 and the
      // last one 0x20AC.
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
      } else {
        NoMapping();  // a continuation byte, C0/C1 (always overlong) or F5 and above
      }
      // Checked before the continuation bytes are read, so a sequence cut off by the end of the
      // input is refused instead of read past it.
      if (bytes.size() - i < length)
        NoMapping();
      for (size_t k = 1; k < length; ++k) {
        uint32_t next = bytes[i + k];
        // A continuation byte has 10 as its top two bits; the other six are data.
        if ((next & 0xC0) != 0x80)
          NoMapping();
        value = (value << 6) | (next & 0x3F);
      }
      // The lead byte alone cannot exclude these: E0 80 80 decodes to 0, below its minimum of
      // 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
      if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        NoMapping();
      AppendCodePoint(text, value);
      i += length;
    }
    return text;
  }

  TBytes GetBytes(std::wstring_view text) const override {
    TBytes bytes;
    // Only a lower bound, since a unit may take up to three bytes; the vector grows when needed.
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t value = text[i];
      // A valid pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i skips the low half, which would otherwise be taken for a lone
      // surrogate.
      if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
        // A surrogate without its partner has no UTF-8 form and is written as EF BF BD.
        value = 0xFFFD;
      }
      AppendUTF8(bytes, value);
    }
    return bytes;
  }

private:
  // Reverses the pairing in GetBytes: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give
  // D83D and lower ten DE00. The caller has already refused surrogates and values above 0x10FFFF.
  static void AppendCodePoint(std::wstring& text, uint32_t value) {
    if (value < 0x10000) {
      text.push_back(static_cast<wchar_t>(value));
      return;
    }
    value -= 0x10000;
    text.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
    text.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
  }

  // Picks the shortest form, the only one GetString accepts back. The lead byte takes the bits
  // above the six-bit groups: 0x1F600 becomes F0 9F 98 80.
  static void AppendUTF8(TBytes& bytes, uint32_t value) {
    if (value < 0x80) {
      bytes.push_back(static_cast<uint8_t>(value));
    } else if (value < 0x800) {
      bytes.push_back(static_cast<uint8_t>(0xC0 | (value >> 6)));
      bytes.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
      bytes.push_back(static_cast<uint8_t>(0xE0 | (value >> 12)));
      bytes.push_back(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
      bytes.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
    } else {
      bytes.push_back(static_cast<uint8_t>(0xF0 | (value >> 18)));
      bytes.push_back(static_cast<uint8_t>(0x80 | ((value >> 12) & 0x3F)));
      bytes.push_back(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
      bytes.push_back(static_cast<uint8_t>(0x80 | (value & 0x3F)));
    }
  }
};

class TASCIIEncoding : public TEncoding {
  PLATFORM_CLASS(TASCIIEncoding, TEncoding)
public:
  UINT CodePage() const noexcept override { return kpCodePageASCII; }
  bool IsSingleByte() const noexcept override { return true; }

  std::wstring GetString(std::span<const uint8_t> bytes) const override {
    std::wstring text(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      // ASCII has seven bits; a byte from 0x80 up is refused rather than taken for a Latin letter.
      if (bytes[i] > 0x7F)
        NoMapping();
      text[i] = static_cast<wchar_t>(bytes[i]);
    }
    return text;
  }

  TBytes GetBytes(std::wstring_view text) const override {
    // One byte per UTF-16 unit, so a character stored as a surrogate pair becomes two question
    // marks.
    TBytes bytes(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      bytes[i] = text[i] < 0x80 ? static_cast<uint8_t>(text[i]) : '?';
    return bytes;
  }
};

// A code page of the system, converted by MultiByteToWideChar / WideCharToMultiByte.
class TMBCSEncoding : public TEncoding {
  PLATFORM_CLASS(TMBCSEncoding, TEncoding)
public:
  // The caller has already looked the page up; MaxCharSize is the longest character in bytes, so 1
  // means a single-byte page.
  TMBCSEncoding(UINT codePage, const CPINFOEXW& info) : FCodePage(codePage), FSingleByte(info.MaxCharSize == 1) {
    // These code pages refuse MB_ERR_INVALID_CHARS (the call fails with ERROR_INVALID_FLAGS).
    bool refusesStrictFlag = codePage == 42 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 ||
                             codePage == 54936 || (codePage >= 57002 && codePage <= 57011) || codePage == 65000;
    // With the flag, invalid bytes make the call fail. Passing it to a page that refuses it would
    // make every decoding fail, valid input included.
    FDecodeFlags = refusesStrictFlag ? 0 : MB_ERR_INVALID_CHARS;
  }

  UINT CodePage() const noexcept override { return FCodePage; }
  bool IsSingleByte() const noexcept override { return FSingleByte; }

  std::wstring GetString(std::span<const uint8_t> bytes) const override {
    // The converter treats a count of 0 as an error, so empty input would end in NoMapping.
    if (bytes.empty())
      return {};
    const char* source = reinterpret_cast<const char*>(bytes.data());
    int count = CheckedCount(bytes.size());
    // The call without a buffer only measures; the second one must fill exactly that length.
    int length = MultiByteToWideChar(FCodePage, FDecodeFlags, source, count, nullptr, 0);
    if (length <= 0)
      NoMapping();
    std::wstring text(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(FCodePage, FDecodeFlags, source, count, text.data(), length) != length)
      NoMapping();
    return text;
  }

  TBytes GetBytes(std::wstring_view text) const override {
    if (text.empty())
      return {};
    int count = CheckedCount(text.size());
    // Measured first, as in GetString. The null default character selects the code page's own
    // replacement for what it cannot hold. A failure here is a system error and not a mapping
    // error.
    int size = WideCharToMultiByte(FCodePage, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
      RaiseLastOSError();
    TBytes bytes(static_cast<size_t>(size));
    if (WideCharToMultiByte(FCodePage, 0, text.data(), count, reinterpret_cast<char*>(bytes.data()), size, nullptr,
                            nullptr) != size)
      RaiseLastOSError();
    return bytes;
  }

private:
  UINT FCodePage;
  bool FSingleByte;
  DWORD FDecodeFlags;
};

TEncoding* CreateCodePageEncoding(UINT codePage) {
  CPINFOEXW info{};
  // 0 to 3 name the process's or thread's current code pages, not one code page.
  if (codePage <= 3 || !GetCPInfoExW(codePage, 0, &info))
    RaiseFmt<EEncodingError>(L"Code page %u is not supported", codePage);
  // The caller owns the new object.
  return New<TMBCSEncoding>(codePage, info);
}

CPINFOEXW ActiveCodePageInfo() {
  CPINFOEXW info{};
  // If the query fails, the active code page counts as single-byte, so that ANSI can still make
  // its object.
  if (!GetCPInfoExW(GetACP(), 0, &info))
    info.MaxCharSize = 1;
  return info;
}

// Folds only A to Z, so the result does not depend on the user's locale as a system comparison
// could.
bool SameAsciiText(const std::wstring& a, const wchar_t* b) {
  auto lower = [](wchar_t ch) { return ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch + 32) : ch; };
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  // Both texts must end together: "utf-8" matches neither "utf-80" nor "utf", and a null character
  // inside a ends the loop early and fails here.
  return i == a.size() && b[i] == 0;
}

struct TCharsetName {
  const wchar_t* Name;
  UINT CodePage;
};

// IANA names (and the common aliases met in XML declarations and language files).
constexpr TCharsetName kCharsetNames[] = {
    {L"utf-8", 65001},        {L"utf8", 65001},          {L"utf-16", 1200},       {L"utf-16le", 1200},
    {L"unicode", 1200},       {L"utf-16be", 1201},       {L"unicodefffe", 1201},  {L"us-ascii", 20127},
    {L"ascii", 20127},        {L"iso-8859-1", 28591},    {L"latin1", 28591},      {L"iso-8859-2", 28592},
    {L"iso-8859-3", 28593},   {L"iso-8859-4", 28594},    {L"iso-8859-5", 28595},  {L"iso-8859-6", 28596},
    {L"iso-8859-7", 28597},   {L"iso-8859-8", 28598},    {L"iso-8859-9", 28599},  {L"iso-8859-13", 28603},
    {L"iso-8859-15", 28605},  {L"windows-874", 874},     {L"windows-1250", 1250}, {L"windows-1251", 1251},
    {L"windows-1252", 1252},  {L"windows-1253", 1253},   {L"windows-1254", 1254}, {L"windows-1255", 1255},
    {L"windows-1256", 1256},  {L"windows-1257", 1257},   {L"windows-1258", 1258}, {L"koi8-r", 20866},
    {L"koi8-u", 21866},       {L"ibm866", 866},          {L"cp866", 866},         {L"shift_jis", 932},
    {L"gbk", 936},            {L"gb2312", 936},          {L"big5", 950},          {L"ks_c_5601-1987", 949},
    {L"euc-kr", 949},         {L"euc-jp", 20932},        {L"ucs-2", 1200},        {L"cp1250", 1250},
    {L"cp1251", 1251},        {L"cp1252", 1252},         {L"ibm437", 437},        {L"ibm850", 850},
};

}  // namespace

// The local static is built on the first call, under the language's guard against two threads
// building it, and later calls return the same address. IsStandardEncoding relies on that.
TEncoding* TEncoding::UTF8() {
  static TUTF8Encoding encoding;
  return &encoding;
}

TEncoding* TEncoding::Unicode() {
  static TUnicodeEncoding encoding(false);
  return &encoding;
}

TEncoding* TEncoding::BigEndianUnicode() {
  static TUnicodeEncoding encoding(true);
  return &encoding;
}

TEncoding* TEncoding::ANSI() {
  // The active code page is read once, at the first call, and kept for the rest of the run.
  static TMBCSEncoding encoding(GetACP(), ActiveCodePageInfo());
  return &encoding;
}

TEncoding* TEncoding::ASCII() {
  static TASCIIEncoding encoding;
  return &encoding;
}

// Compares addresses, not code pages: an object from GetEncoding(65001) is not a standard one, and
// its caller must free it. The comparison may itself create singletons not used before.
bool TEncoding::IsStandardEncoding(const TEncoding* encoding) noexcept {
  return encoding != nullptr && (encoding == UTF8() || encoding == Unicode() || encoding == BigEndianUnicode() ||
                                 encoding == ANSI() || encoding == ASCII());
}

// The pages with a class of their own are picked out before the system is asked; its converters do
// not handle UTF-16 as a code page.
TEncoding* TEncoding::GetEncoding(UINT codePage) {
  switch (codePage) {
    case kpCodePageUTF16LE:
      return New<TUnicodeEncoding>(false);
    case kpCodePageUTF16BE:
      return New<TUnicodeEncoding>(true);
    case kpCodePageUTF8:
      return New<TUTF8Encoding>();
    case kpCodePageASCII:
      return New<TASCIIEncoding>();
    default:
      return CreateCodePageEncoding(codePage);
  }
}

// Leaves codePage untouched when the name is not found. Several names may share a page, such as
// "gbk" and "gb2312" with 936.
bool TEncoding::TryCodePageOfName(const std::wstring& name, UINT& codePage) {
  for (const TCharsetName& entry : kCharsetNames)
    if (SameAsciiText(name, entry.Name)) {
      codePage = entry.CodePage;
      return true;
    }
  return false;
}

TEncoding* TEncoding::GetEncoding(const std::wstring& name) {
  UINT codePage = 0;
  if (!TryCodePageOfName(name, codePage))
    RaiseFmt<EEncodingError>(L"Encoding '%s' is not supported", name);
  // A known name can still raise here, with the code page's message, when the system lacks that
  // page.
  return GetEncoding(codePage);
}
