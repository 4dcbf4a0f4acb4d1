/*
 * Provides text routines for UTF-16 strings: comparing, searching, cutting, splitting and
 * converting, with a pooled string builder, a hex codec and a time parser beside them. String
 * positions count from 1, and searches that return a position give 0 for no match; case-blind ones
 * compare upper-cased copies. One splitting routine hands pointer pairs to a callback, and the
 * vector, integer-array and rectangle forms build on it. Idle builders are shared through four
 * atomic slots: Get takes one out and Release puts one in. kpFinalizeStrings empties those slots
 * and the unit texts, so it belongs after their last use.
 */
#include "Kelp.Utils.Strings.h"

#include "Platform.Format.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// In characters, 1,048,576. Release frees a builder of this capacity or more instead of pooling
// it, so one huge text does not keep its memory occupied.
constexpr int kMaxPooledCapacity = 0x100000;

bool IsHighSurrogate(wchar_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(wchar_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }
bool IsAsciiDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }
// Covers the space and the control characters below it. Other blanks, such as the no-break space
// U+00A0, are not trimmed.
bool IsBlankOrControl(wchar_t ch) { return ch < 33; }

// Valid only for characters that kpIsDigit accepts: ASCII digits or the fullwidth ones from
// U+FF10, so both L'7' and U+FF17 give 7.
int DigitValue(wchar_t ch) { return ch >= 0xFF10 ? ch - 0xFF10 : ch - L'0'; }

// Positions and lengths are int throughout, so strings are expected to stay within INT_MAX
// characters.
int Len(const std::wstring& s) { return static_cast<int>(s.size()); }

bool IsWholeWordDelimiter(wchar_t ch) {
  // The underscore is in the list, so a whole-word search finds "foo" in "foo_bar".
  static constexpr wchar_t kDelimiters[] = L"%=:+-\\/*;,|(){}<>[].@#$^&?!\"' \r\n\t\u00AB\u00BB\u201C\u201D_";
  if (ch == 0)
    return true;
  // The minus 1 leaves out the terminating zero of the literal; a zero character was already
  // answered above.
  return std::wmemchr(kDelimiters, ch, std::size(kDelimiters) - 1) != nullptr;
}

// Digit runs compare by value. Leading zeros are dropped and the rest compared by length, then
// digit by digit: the same order as accumulating the value, without overflow for long runs.
int CompareDigitRuns(const wchar_t* a, int countA, const wchar_t* b, int countB) {
  // A run of zeros shrinks to nothing, so "0" and "000" compare equal, as do "007" and "7".
  while (countA > 0 && DigitValue(*a) == 0) {
    ++a;
    --countA;
  }
  while (countB > 0 && DigitValue(*b) == 0) {
    ++b;
    --countB;
  }
  // Without leading zeros, the longer run is the larger number: "10" beats "9" before a digit is
  // looked at.
  if (countA != countB)
    return countA < countB ? -1 : 1;
  for (int i = 0; i < countA; ++i) {
    const int da = DigitValue(a[i]);
    const int db = DigitValue(b[i]);
    if (da != db)
      return da < db ? -1 : 1;
  }
  return 0;
}

template <class TPredicate>
int RunLength(const wchar_t* p, int count, TPredicate&& predicate) {
  int n = 0;
  while (n < count && predicate(p[n]))
    ++n;
  return n;
}

int PlainPos(const std::wstring& subStr, const std::wstring& s, int offset) {
  if (subStr.empty() || s.empty() || offset < 1)
    return 0;
  // The last character of a match must still lie inside s. In a text of 5, a pattern of 3 from
  // offset 4 would end at 6. The 64-bit sum keeps an offset near INT_MAX from overflowing.
  if (static_cast<int64_t>(offset) + Len(subStr) - 1 > Len(s))
    return 0;
  const size_t found = s.find(subStr, static_cast<size_t>(offset - 1));
  return found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
}

// A rejected occurrence is skipped as a whole, so the search goes on behind it.
int WholeWordPos(const std::wstring& subStr, const std::wstring& s, int offset) {
  for (;;) {
    const int pos = PlainPos(subStr, s, offset);
    if (pos == 0)
      return 0;
    const int after = pos + Len(subStr);
    // Positions count from 1, so s[pos - 2] is the character before the match and s[after - 1] the
    // one behind it. Searching "cat" in "concat cat" first finds 4, where "n" stands before it;
    // the search resumes at 7 and returns 8, which ends at the end of the text.
    const bool startsWord = pos == 1 || IsWholeWordDelimiter(s[pos - 2]);
    const bool endsWord = after > Len(s) || IsWholeWordDelimiter(s[after - 1]);
    if (startsWord && endsWord)
      return pos;
    offset = after;
  }
}

// The platform's integer conversion: leading spaces, "+" or "-", hex after "$", "x" or "0x",
// nothing after the digits; decimal within 32 bits, hex up to 32 unsigned bits.
bool TryPlatformStrToInt(const wchar_t* p, const wchar_t* end, int32_t& value) {
  while (p < end && *p == L' ')
    ++p;
  bool negative = false;
  if (p < end && (*p == L'-' || *p == L'+'))
    negative = *p++ == L'-';
  bool hex = false;
  if (p < end && (*p == L'$' || *p == L'x' || *p == L'X')) {
    hex = true;
    ++p;
  } else if (end - p >= 2 && p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
    hex = true;
    p += 2;
  }
  // A sign or a hex prefix with nothing after it is not a number, and neither is empty text.
  if (p >= end)
    return false;
  // The negative decimal limit is one higher so that -2147483648 is accepted. Hex may use all 32
  // bits, so "$FFFFFFFF" gives -1.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t accumulated = 0;
  for (; p < end; ++p) {
    uint8_t digit;
    if (hex) {
      if (!TKelpHexcode::TryDecodeDigit(*p, digit))
        return false;
    } else if (IsAsciiDigit(*p)) {
      digit = static_cast<uint8_t>(*p - L'0');
    } else {
      return false;
    }
    // Cannot overflow: accumulated is at most 0xFFFFFFFF here, and 16 times that plus 15 fits
    // easily in 64 bits.
    accumulated = accumulated * (hex ? 16 : 10) + digit;
    if (accumulated > limit)
      return false;
  }
  uint32_t bits = static_cast<uint32_t>(accumulated);
  if (negative)
    bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

int32_t PlatformStrToIntDef(const std::wstring& s, int32_t defaultValue) {
  int32_t value;
  return TryPlatformStrToInt(s.data(), s.data() + s.size(), value) ? value : defaultValue;
}

// The system call maps a copy in place, so the length stays the same. kpPosEx and kpStringReplace
// need that, since they apply positions found in the mapped text to the original.
std::wstring MapCase(const std::wstring& s, bool upper) {
  std::wstring result = s;
  if (!result.empty()) {
    const auto count = static_cast<DWORD>(result.size());
    if (upper)
      CharUpperBuffW(result.data(), count);
    else
      CharLowerBuffW(result.data(), count);
  }
  return result;
}

constexpr wchar_t kHexDigits[] = L"0123456789abcdef";

// Both digits of every byte, so the encoder copies two table characters per byte.
constexpr std::array<wchar_t, 512> MakeHexTable() {
  std::array<wchar_t, 512> table{};
  for (int i = 0; i < 256; ++i) {
    // Byte n owns entries 2n and 2n + 1: for 0xA7, which is 167, entry 334 is "a" and entry 335 is
    // "7".
    table[i * 2] = kHexDigits[i >> 4];
    table[i * 2 + 1] = kHexDigits[i & 15];
  }
  return table;
}
constexpr std::array<wchar_t, 512> kHexTable = MakeHexTable();

// The idle builders; exchanged atomically only, so Get and Release need no lock.
std::atomic<TKelpStringBuilder*> GBuilderPool[4];

}  // namespace

// Accepts leading spaces, a plus sign and hex, which kpTryStrToInt64 refuses, but not the
// fullwidth digits that one takes. On failure value keeps what it held.
bool kpTryStrToInt(const std::wstring& s, int32_t& value) {
  return TryPlatformStrToInt(s.data(), s.data() + s.size(), value);
}

// ---- Comparison and case ------------------------------------------------------------------

int kpCompareStringsRaw(const wchar_t* p1, const wchar_t* p2, int length1, int length2, bool ignoreCase) {
  // A null pointer makes the system comparison fail even for an empty range.
  if (p1 == nullptr || length1 < 0)
    p1 = L"", length1 = 0;
  if (p2 == nullptr || length2 < 0)
    p2 = L"", length2 = 0;
  // The system call answers 1, 2 or 3 for less, equal or greater; subtracting 2 turns that into
  // -1, 0 or 1.
  return CompareStringW(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, p1, length1, p2, length2) - 2;
}

int kpCompareStrings(const std::wstring& s1, const std::wstring& s2, bool ignoreCase) {
  return kpCompareStringsRaw(s1.data(), s2.data(), Len(s1), Len(s2), ignoreCase);
}

bool kpSameText(const std::wstring& s1, const std::wstring& s2) {
  // The length test is part of the rule, not just a shortcut: texts of different length count as
  // different even if the locale comparison would call them equal.
  return s1.size() == s2.size() && kpCompareStrings(s1, s2, true) == 0;
}

// Walks both texts in runs of digits and of other characters and stops at the first pair that
// differs. "file10" and "file9" agree on "file", then 10 beats 9, so the result is 1.
int kpLogicalCompare(const std::wstring& s1, const std::wstring& s2, bool ignoreCase) {
  const wchar_t* a = s1.data();
  const wchar_t* b = s2.data();
  int countA = Len(s1);
  int countB = Len(s2);
  while (countA > 0) {
    if (countB == 0)
      return 1;
    const bool digitA = kpIsDigit(*a);
    const bool digitB = kpIsDigit(*b);
    int stepA = 1;
    int stepB = 1;
    int result;
    if (digitA && digitB) {
      // The runs may be equal in value but not in length, so each side keeps its own step. "a007b"
      // and "a7c" advance by 3 and 1, then "b" meets "c".
      stepA = RunLength(a, countA, kpIsDigit);
      stepB = RunLength(b, countB, kpIsDigit);
      result = CompareDigitRuns(a, stepA, b, stepB);
    } else if (digitA || digitB) {
      // A digit against another character is decided on one character each, because no runs of the
      // same kind face each other.
      result = kpCompareStringsRaw(a, b, 1, 1, ignoreCase);
    } else {
      const auto notDigit = [](wchar_t ch) { return !kpIsDigit(ch); };
      stepA = RunLength(a, countA, notDigit);
      stepB = RunLength(b, countB, notDigit);
      result = kpCompareStringsRaw(a, b, stepA, stepB, ignoreCase);
    }
    if (result != 0)
      return result;
    a += stepA;
    countA -= stepA;
    b += stepB;
    countB -= stepB;
  }
  // The first text is used up with no difference found, so whatever is left of the second makes it
  // the larger one.
  return countB > 0 ? -1 : 0;
}

bool kpStartsWith(const std::wstring& s, const std::wstring& prefix, bool ignoreCase) {
  if (s.size() < prefix.size())
    return false;
  if (prefix.empty())
    return true;
  // Compares by locale even when case counts, so this is not a plain comparison of code units.
  return kpCompareStringsRaw(s.data(), prefix.data(), Len(prefix), Len(prefix), ignoreCase) == 0;
}

bool kpEndsWith(const std::wstring& s, const std::wstring& suffix, bool ignoreCase) {
  if (s.size() < suffix.size())
    return false;
  if (suffix.empty())
    return true;
  return kpCompareStringsRaw(s.data() + (s.size() - suffix.size()), suffix.data(), Len(suffix), Len(suffix),
                             ignoreCase) == 0;
}

bool kpStringInArray(const std::wstring& s, const std::vector<std::wstring>& values, bool ignoreCase) {
  // With ignoreCase the values are compared by locale through kpSameText; without it they must
  // match unit by unit.
  for (const auto& value : values)
    if (ignoreCase ? kpSameText(s, value) : s == value)
      return true;
  return false;
}

std::wstring kpUpperCase(const std::wstring& s) { return MapCase(s, true); }
std::wstring kpLowerCase(const std::wstring& s) { return MapCase(s, false); }

// ---- Searching ----------------------------------------------------------------------------

const wchar_t* kpStrScan(const wchar_t* p, int count, wchar_t ch) {
  if (p == nullptr || count <= 0)
    return nullptr;
  return std::wmemchr(p, ch, static_cast<size_t>(count));
}

bool kpContainsChar(wchar_t ch, const std::wstring& s) { return s.find(ch) != std::wstring::npos; }

int kpCharPos(wchar_t ch, const std::wstring& s) {
  const size_t found = s.find(ch);
  return found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
}

int kpCharCount(const wchar_t* p, int count, const std::wstring& chars) {
  if (p == nullptr || chars.empty())
    return 0;
  int result = 0;
  for (int i = 0; i < count; ++i)
    if (kpContainsChar(p[i], chars))
      ++result;
  return result;
}

int kpPos(const std::wstring& subStr, const std::wstring& s, bool ignoreCase, int offset) {
  return kpPosEx(subStr, s, ignoreCase, false, offset);
}

bool kpContains(const std::wstring& subStr, const std::wstring& s, bool ignoreCase) {
  return kpPos(subStr, s, ignoreCase, 1) > 0;
}

int kpPosEx(const std::wstring& subStr, const std::wstring& s, bool ignoreCase, bool wholeWords, int offset) {
  if (subStr.empty() || s.empty())
    return 0;
  // Recurses once with both texts mapped. Each case-blind call pays for two copies, so
  // kpStringReplace maps once and passes false in its loop.
  if (ignoreCase)
    return kpPosEx(kpUpperCase(subStr), kpUpperCase(s), false, wholeWords, offset);
  return wholeWords ? WholeWordPos(subStr, s, offset) : PlainPos(subStr, s, offset);
}

// ---- Extraction and construction ----------------------------------------------------------

int kpLength(const std::wstring& s) { return Len(s); }

std::wstring kpCopy(const std::wstring& s, int index, int count) {
  if (count < 1)
    return {};
  // Moving the start does not shorten count: kpCopy of "abcdef" with index -2 and count 3 gives
  // "abc", not an empty text.
  if (index < 1)
    index = 1;
  if (index > Len(s))
    return {};
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

std::wstring kpMakeString(const wchar_t* p, int length) {
  if (p == nullptr || length <= 0)
    return {};
  return std::wstring(p, static_cast<size_t>(length));
}

int kpCharsBetween(const wchar_t* first, const wchar_t* last) {
  return first < last ? static_cast<int>(last - first) : 0;
}

std::wstring kpExtractString(const wchar_t* first, const wchar_t* last) {
  return kpMakeString(first, kpCharsBetween(first, last));
}

std::wstring kpDupeString(const std::wstring& s, int count) {
  // The 64-bit product lets the overflow be seen, and it also covers an empty s and a zero or
  // negative count, which all end in an empty result.
  const int64_t total = static_cast<int64_t>(count) * Len(s);
  if (total <= 0)
    return {};
  if (total > INT_MAX)
    OutOfMemoryError();
  // The builder gets room for the full result, so the appends below do not have to grow it.
  TKelpPooledStringBuilder builder = kpGetStringBuilder(static_cast<int>(total));
  for (int i = 0; i < count; ++i)
    builder->Append(s);
  return builder->ToString();
}

std::wstring kpIfThen(bool condition, const std::wstring& trueText, const std::wstring& falseText) {
  return condition ? trueText : falseText;
}

// Pads only 0 to 9: 5 gives "05", while 12, 100 and -3 come out as they are.
std::wstring kpFormatTwoDigits(int value) {
  if (value >= 0 && value <= 9)
    return std::wstring{L'0', static_cast<wchar_t>(L'0' + value)};
  return IntToStr(value);
}

std::wstring kpString(const std::wstring& s) { return s; }

std::wstring kpAnsiToUnicode(const std::string& s, UINT codePage) {
  // A size beyond INT_MAX is cut rather than wrapped, since the conversion takes an int length.
  return kpAnsiToUnicode(s.data(), static_cast<int>(std::min<size_t>(s.size(), INT_MAX)), codePage);
}

std::wstring kpAnsiToUnicode(const char* p, int length, UINT codePage) {
  if (p == nullptr || length <= 0)
    return {};
  // This first call only measures. The explicit length means that zero bytes inside the text are
  // converted too and no terminator is counted.
  const int needed = MultiByteToWideChar(codePage, 0, p, length, nullptr, 0);
  if (needed <= 0)
    return {};
  std::wstring result(static_cast<size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(codePage, 0, p, length, result.data(), needed);
  result.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return result;
}

// ---- Characters ---------------------------------------------------------------------------

int kpGetCharLength(const wchar_t* p) { return IsHighSurrogate(*p) ? 2 : 1; }

// Looks only at the unit at index, so a high surrogate counts as 2 whether or not its partner
// follows.
int kpGetCharLengthAt(const std::wstring& s, int index) {
  if (index < 1 || index > Len(s))
    return 0;
  return kpGetCharLength(s.data() + index - 1);
}

int kpGetPrevCharLength(const std::wstring& s, int index) {
  // An index one past the end is allowed, which asks for the length of the last character. The
  // unit before index is s[index - 2], because index counts from 1.
  if (index < 2 || index - 1 > Len(s))
    return 0;
  return IsLowSurrogate(s[static_cast<size_t>(index - 2)]) ? 2 : 1;
}

uint32_t kpCodePointAt(const std::wstring& s, int index) {
  if (index < 1 || index > Len(s))
    throw EArgumentOutOfRangeException(L"Argument out of range");
  const wchar_t ch = s[static_cast<size_t>(index - 1)];
  // A low surrogate here means that index points into the middle of a pair or at a stray half;
  // neither is a code point.
  if (IsLowSurrogate(ch))
    throw EArgumentOutOfRangeException(L"Argument out of range");
  if (!IsHighSurrogate(ch))
    return ch;
  // Read from 0, index is already the next unit, so this asks whether the second half exists and
  // is a low surrogate.
  if (index >= Len(s) || !IsLowSurrogate(s[static_cast<size_t>(index)]))
    throw EArgumentOutOfRangeException(L"Argument out of range");
  // Each half adds 10 bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200, which is
  // 0x1F600.
  return 0x10000u + ((static_cast<uint32_t>(ch) - 0xD800u) << 10) + (s[static_cast<size_t>(index)] - 0xDC00u);
}

bool kpIsDigit(wchar_t ch) { return IsAsciiDigit(ch) || (ch >= 0xFF10 && ch <= 0xFF19); }

bool kpTryStrToInt64(const wchar_t* p, int count, int64_t& value) {
  if (p == nullptr || count <= 0)
    return false;
  // Only a minus sign is taken; a plus sign or a leading space fails the digit test below.
  const bool negative = *p == L'-';
  if (negative) {
    ++p;
    --count;
    if (count == 0)
      return false;
  }
  const uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  uint64_t accumulated = 0;
  for (int i = 0; i < count; ++i) {
    if (!kpIsDigit(p[i]))
      return false;
    const auto digit = static_cast<uint64_t>(DigitValue(p[i]));
    // Tests before multiplying, since the product itself might wrap. After 922337203685477580 a
    // positive number may still take a 7, but an 8 lowers the bound to 922337203685477579 and is
    // refused.
    if (accumulated > (limit - digit) / 10)
      return false;
    accumulated = accumulated * 10 + digit;
  }
  // The negation is done unsigned, because the magnitude of the smallest int64_t has no positive
  // signed counterpart.
  value = static_cast<int64_t>(negative ? 0ull - accumulated : accumulated);
  return true;
}

int64_t kpStrToInt64Def(const wchar_t* p, int count, int64_t defaultValue) {
  int64_t value;
  return kpTryStrToInt64(p, count, value) ? value : defaultValue;
}

// ---- Modification -------------------------------------------------------------------------

std::wstring kpTrim(const std::wstring& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && IsBlankOrControl(s[first]))
    ++first;
  while (last > first && IsBlankOrControl(s[last - 1]))
    --last;
  if (first == 0 && last == s.size())
    return s;
  return s.substr(first, last - first);
}

std::wstring kpStringReplace(const std::wstring& s, const std::wstring& oldPattern, const std::wstring& newPattern,
                             bool ignoreCase, bool wholeWords) {
  if (oldPattern.empty() || s.empty())
    return s;
  // Searching upper-cased copies keeps every position valid in S: the case mapping never
  // changes the length.
  const std::wstring text = ignoreCase ? kpUpperCase(s) : s;
  const std::wstring pattern = ignoreCase ? kpUpperCase(oldPattern) : oldPattern;
  std::wstring result;
  bool replaced = false;
  int index = 1;
  while (index <= Len(s)) {
    // Both texts are already mapped, so ignoreCase is false here.
    const int found = kpPosEx(pattern, text, false, wholeWords, index);
    if (found == 0)
      break;
    // Copies from s, not from text, so the kept parts retain their case. Replacing "x" by "--" in
    // "aXbX" without regard to case appends "a--" and then "b--".
    result.append(s, static_cast<size_t>(index - 1), static_cast<size_t>(found - index));
    result += newPattern;
    // Goes on behind the old pattern in the source text, so inserted text is not searched again
    // and a new pattern containing the old one cannot loop forever.
    index = found + Len(oldPattern);
    replaced = true;
  }
  if (!replaced)
    return s;
  if (index <= Len(s))
    result.append(s, static_cast<size_t>(index - 1), std::wstring::npos);
  return result;
}

std::wstring kpRemoveChar(const std::wstring& s, wchar_t ch) {
  if (!kpContainsChar(ch, s))
    return s;
  return kpStringReplace(s, std::wstring(1, ch), std::wstring(), false, false);
}

std::wstring kpReplaceChar(const std::wstring& s, wchar_t oldChar, wchar_t newChar) {
  if (oldChar == newChar || !kpContainsChar(oldChar, s))
    return s;
  std::wstring result = s;
  std::replace(result.begin(), result.end(), oldChar, newChar);
  return result;
}

// The pattern is two characters, a backslash and the letter n, not a line feed; each pair becomes
// CR LF.
std::wstring kpDecodeLineBreaks(const std::wstring& s) { return kpStringReplace(s, L"\\n", L"\r\n", false, false); }

void kpStrLCopy(wchar_t* dest, const std::wstring& s, int maxChars) {
  if (dest == nullptr || maxChars <= 0)
    return;
  // maxChars includes the terminator. Clearing the whole buffer first terminates the text and
  // wipes the rest: with 4, "abcdef" leaves "abc" and a zero.
  std::wmemset(dest, L'\0', static_cast<size_t>(maxChars));
  const size_t count = std::min(s.size(), static_cast<size_t>(maxChars - 1));
  std::wmemcpy(dest, s.data(), count);
}

// ---- Splitting ----------------------------------------------------------------------------

int kpSplitString(const wchar_t* p, int count, const std::wstring& delimiters, const TKelpSplitProc& proc,
                  TKelpSplitFlags flags) {
  if (p == nullptr || count < 1)
    return 0;
  // With no delimiters at all nothing matches, so the whole text comes out as one part.
  const auto isDelimiter = [&delimiters](wchar_t ch) {
    return delimiters.size() == 1 ? ch == delimiters[0] : kpContainsChar(ch, delimiters);
  };
  int parts = 0;
  const auto emit = [&](const wchar_t* first, const wchar_t* last) {
    // Trimming comes before the test for emptiness, so with both flags a blank part is dropped:
    // "a; ;b" gives 2 parts, but 3 with SkipEmptyParts alone.
    if (flags & TrimParts) {
      while (first < last && IsBlankOrControl(*first))
        ++first;
      while (last > first && IsBlankOrControl(last[-1]))
        --last;
    }
    if (first == last && (flags & SkipEmptyParts))
      return;
    // The callback gets pointers into the caller's text, not a copy and not zero-terminated, so it
    // must copy what it wants to keep beyond the life of that text.
    proc(first, last);
    ++parts;
  };
  const wchar_t* end = p + count;
  const wchar_t* partStart = p;
  for (const wchar_t* q = p; q < end; ++q)
    if (isDelimiter(*q)) {
      emit(partStart, q);
      partStart = q + 1;
    }
  // The text behind the last delimiter is a part too, even when empty: "a;b;" gives 3 parts unless
  // empty ones are skipped.
  emit(partStart, end);
  return parts;
}

int kpSplitString(const std::wstring& s, const std::wstring& delimiters, const TKelpSplitProc& proc,
                  TKelpSplitFlags flags) {
  return kpSplitString(s.data(), Len(s), delimiters, proc, flags);
}

int kpSplitString(const std::wstring& s, const std::wstring& delimiters, std::vector<std::wstring>& parts,
                  TKelpSplitFlags flags) {
  // s must not be an element of parts, because this destroys the elements before s is read.
  parts.clear();
  if (s.empty())
    return 0;
  // There is at most one part more than there are delimiters, so this reservation is enough for
  // the appends.
  parts.reserve(static_cast<size_t>(kpCharCount(s.data(), Len(s), delimiters)) + 1);
  return kpSplitString(
      s, delimiters, [&parts](const wchar_t* first, const wchar_t* last) { parts.push_back(kpExtractString(first, last)); },
      flags);
}

int kpSplitStringAsIntegerArray(const std::wstring& s, wchar_t delimiter, int32_t* values, int maxCount) {
  if (values == nullptr || maxCount <= 0)
    return 0;
  int index = 0;
  return kpSplitString(s, std::wstring(1, delimiter), [&](const wchar_t* first, const wchar_t* last) {
    if (index < maxCount)
      values[index] = static_cast<int32_t>(kpStrToInt64Def(first, kpCharsBetween(first, last), 0));
    // Counts on beyond maxCount, so the result can exceed the number of values stored: "1,2,3"
    // with room for 2 stores 1 and 2 and returns 3. Values without a matching part are left
    // untouched.
    ++index;
  });
}

// ---- Text forms of rectangles and fonts ---------------------------------------------------

std::wstring kpSizeUnitTexts[4] = {L"B", L"KB", L"MB", L"GB"};

std::wstring kpRectToString(const RECT& r) {
  return Format(L"%d,%d,%d,%d", static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                static_cast<int32_t>(r.right), static_cast<int32_t>(r.bottom));
}

RECT kpStringToRect(const std::wstring& s) {
  // Starts at zero because fields absent from the text are not written: "10,20" gives 10, 20, 0,
  // 0.
  int32_t fields[4] = {0, 0, 0, 0};
  kpSplitStringAsIntegerArray(s, L',', fields, 4);
  return RECT{fields[0], fields[1], fields[2], fields[3]};
}

// Bold and italic trade places; the same exchange serves both directions.
int kpFontStyleToInteger(TKelpFontStyles style) {
  // Bit 0 moves to bit 1 and back, while bits 2 and 3 stay: 5 becomes 6, and 6 becomes 5 again.
  return ((style & 1) << 1) | ((style & 2) >> 1) | (style & 0x0C);
}

TKelpFontStyles kpIntegerToFontStyle(int value) { return static_cast<TKelpFontStyles>(kpFontStyleToInteger(value & 0x0F)); }

std::wstring kpFontToString(const TKelpFontText& font) {
  return kpFontToString(font.Name, font.Color, font.Height, font.Style);
}

std::wstring kpFontToString(const std::wstring& name, int32_t color, int32_t height, TKelpFontStyles style) {
  return Format(L"%s,%d,%d,%d", name, color, height, kpFontStyleToInteger(style));
}

void kpStringToFont(const std::wstring& s, TKelpFontText& font) {
  std::wstring parts[4];
  size_t start = 0;
  for (auto& part : parts) {
    const size_t comma = s.find(L',', start);
    part = s.substr(std::min(start, s.size()), comma == std::wstring::npos ? std::wstring::npos : comma - start);
    // The parts not reached stay empty and are read as 0 below. Text behind a fourth comma is
    // ignored.
    if (comma == std::wstring::npos)
      break;
    start = comma + 1;
  }
  font.Name = parts[0];
  font.Color = PlatformStrToIntDef(parts[1], 0);
  font.Height = PlatformStrToIntDef(parts[2], 0);
  font.Style = kpIntegerToFontStyle(PlatformStrToIntDef(parts[3], 0));
}

// ---- String builder -----------------------------------------------------------------------

TKelpStringBuilder::TKelpStringBuilder(int capacity) { SetCapacity(capacity); }

TKelpStringBuilder* TKelpStringBuilder::Get(int capacity) {
  for (auto& slot : GBuilderPool) {
    // The exchange empties the slot in the same step, so two threads cannot receive the same
    // builder.
    TKelpStringBuilder* builder = slot.exchange(nullptr);
    if (builder == nullptr)
      continue;
    // Must precede SetCapacity, which refuses a capacity below FLength and would otherwise copy
    // the old text.
    builder->FLength = 0;
    try {
      builder->SetCapacity(capacity);
    } catch (...) {
      // The builder has already left the pool and has not reached the caller, so nobody else would
      // free it.
      kpFree(builder);
      throw;
    }
    return builder;
  }
  return New<TKelpStringBuilder>(capacity);
}

// The released builder goes to slot 0 and pushes the idle ones towards slot 3; the one that
// falls out of slot 3 is freed.
void TKelpStringBuilder::Release(TKelpStringBuilder* builder) noexcept {
  if (builder == nullptr)
    return;
  if (builder->FCapacity < kMaxPooledCapacity)
    for (auto& slot : GBuilderPool) {
      // Each slot takes the builder carried in and hands out its old one. With A and B in slots 0
      // and 1, releasing C leaves C, A, B and stops at the empty slot 2.
      builder = slot.exchange(builder);
      if (builder == nullptr)
        return;
    }
  // Reached by a builder too large to pool, or by the one pushed out of the last slot.
  kpFree(builder);
}

void TKelpStringBuilder::ClearPool() noexcept {
  for (auto& slot : GBuilderPool)
    kpFree(slot.exchange(nullptr));
}

void TKelpStringBuilder::SetCapacity(int value) {
  if (value == FCapacity)
    return;
  // A capacity below the current length is refused instead of cutting the text.
  if (value < FLength || value < 0)
    RaiseFmt<ERangeError>(L"List capacity out of bounds (%d)", value);
  std::unique_ptr<wchar_t[]> chars;
  if (value > 0) {
    try {
      chars.reset(new wchar_t[static_cast<size_t>(value)]());
    } catch (const std::bad_alloc&) {
      OutOfMemoryError();
    }
    if (FLength > 0)  // an empty builder may hold no buffer at all, and wmemcpy takes none
      std::wmemcpy(chars.get(), FChars.get(), static_cast<size_t>(FLength));
  }
  // The old buffer is replaced only after the new one has been filled, so an exception above
  // leaves the builder as it was.
  FChars = std::move(chars);
  FCapacity = value;
}

void TKelpStringBuilder::SetLength(int value) {
  if (value < 0)
    RaiseFmt<ERangeError>(L"Parameter %s cannot be a negative value", L"Value");
  if (value > FCapacity)
    Grow(value);
  // Shortening only moves the end. Lengthening exposes whatever the buffer holds there, zeros or
  // remains of earlier text, so the caller must fill it.
  FLength = value;
}

TKelpStringBuilder& TKelpStringBuilder::Append(const wchar_t* p, int count) {
  if (p == nullptr || count <= 0)
    return *this;
  // Added in 64 bits, because two int lengths can exceed INT_MAX together.
  const int64_t needed = static_cast<int64_t>(FLength) + count;
  if (needed > INT_MAX)
    OutOfMemoryError();
  if (needed > FCapacity) {
    // Appending from this builder's own text must survive the reallocation.
    const wchar_t* base = FChars.get();
    const bool ownText = base != nullptr && p >= base && p < base + FCapacity;
    const ptrdiff_t offset = ownText ? p - base : 0;
    // Frees the old buffer, so p would dangle if it pointed there; only its offset stays
    // meaningful.
    Grow(static_cast<int>(needed));
    if (ownText)
      p = FChars.get() + offset;
  }
  std::wmemmove(FChars.get() + FLength, p, static_cast<size_t>(count));
  FLength = static_cast<int>(needed);
  return *this;
}

TKelpStringBuilder& TKelpStringBuilder::Append(const std::wstring& s) { return Append(s.data(), Len(s)); }

TKelpStringBuilder& TKelpStringBuilder::Append(wchar_t ch) {
  if (FLength == FCapacity) {
    if (FLength == INT_MAX)
      OutOfMemoryError();
    Grow(FLength + 1);
  }
  FChars[static_cast<size_t>(FLength++)] = ch;
  return *this;
}

TKelpStringBuilder& TKelpStringBuilder::Append(const std::wstring& s, int startIndex, int count) {
  const int length = Len(s);
  // A negative count means everything from startIndex to the end.
  if (count < 0)
    count = length - startIndex;
  // A start beyond the text is refused even when Count < 0 made the range look empty.
  if (startIndex < 0 || startIndex > length || static_cast<int64_t>(startIndex) + count > length)
    RaiseFmt<ERangeError>(L"List index out of bounds (%d)", startIndex);
  return Append(s.data() + startIndex, count);
}

// The arithmetic wraps at 32 bits on purpose: an overflowed growth falls back to Needed itself.
void TKelpStringBuilder::Grow(int needed) {
  // Grows by half when that is enough, else to twice the need: from 100, a need of 101 gives 150
  // and a need of 400 gives 800.
  int32_t newCapacity = static_cast<int32_t>(static_cast<int64_t>(FCapacity) * 3) / 2;
  if (newCapacity < needed)
    newCapacity = static_cast<int32_t>(static_cast<int64_t>(needed) * 2);
  // Twice a need of 1,200,000,000 exceeds int32_t and wraps below zero, so exactly the needed
  // capacity is taken.
  if (newCapacity < 0)
    newCapacity = needed;
  SetCapacity(newCapacity);
}

std::wstring TKelpStringBuilder::ToString() const {
  if (FLength == 0)
    return {};
  return std::wstring(FChars.get(), static_cast<size_t>(FLength));
}

std::wstring TKelpStringBuilder::Substring(int startIndex, int count) const {
  // Answered before the range checks, so a count of 0 gives empty text for any startIndex.
  if (count == 0)
    return {};
  if (count < 0)
    RaiseFmt<ERangeError>(L"Parameter %s cannot be a negative value", L"ACount");
  if (startIndex < 0 || startIndex >= FLength)
    RaiseFmt<ERangeError>(L"List index out of bounds (%d)", startIndex);
  // Reports the last index asked for, not the start: with length 5, start 3 and count 4 the
  // message names 6.
  if (static_cast<int64_t>(startIndex) + count > FLength)
    RaiseFmt<ERangeError>(L"List index out of bounds (%d)", static_cast<int64_t>(startIndex) + count - 1);
  return std::wstring(FChars.get() + startIndex, static_cast<size_t>(count));
}

// ---- Hex codec ----------------------------------------------------------------------------

std::wstring TKelpHexcode::Encode(const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0)
    return {};
  // Keeps size * 2 below from wrapping or passing what a string can hold.
  if (size > std::wstring().max_size() / 2)
    OutOfMemoryError();
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::wstring result(size * 2, L'\0');
  for (size_t i = 0; i < size; ++i) {
    result[i * 2] = kHexTable[bytes[i] * 2u];
    result[i * 2 + 1] = kHexTable[bytes[i] * 2u + 1];
  }
  return result;
}

std::wstring TKelpHexcode::EncodeStream(TStream& stream) {
  // A memory stream is encoded straight from its buffer and keeps its position. Any other stream
  // is read from its beginning, wherever it stood, and is left at its end.
  if (auto* memory = kpDynamicCast<TCustomMemoryStream>(&stream))
    return Encode(memory->Memory(), static_cast<size_t>(memory->Size()));
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return Encode(bytes.data(), bytes.size());
}

// Writes four digits, high byte first, and no terminator: U+20AC gives "20ac". The buffer needs
// room for four characters, and the returned pointer is where the next ones go.
wchar_t* TKelpHexcode::EncodeChar(wchar_t ch, wchar_t* buffer) {
  const auto high = static_cast<uint8_t>(ch >> 8);
  const auto low = static_cast<uint8_t>(ch & 0xFF);
  buffer[0] = kHexTable[high * 2u];
  buffer[1] = kHexTable[high * 2u + 1];
  buffer[2] = kHexTable[low * 2u];
  buffer[3] = kHexTable[low * 2u + 1];
  return buffer + 4;
}

bool TKelpHexcode::TryDecodeDigit(wchar_t ch, uint8_t& value) {
  if (ch >= L'0' && ch <= L'9')
    value = static_cast<uint8_t>(ch - L'0');
  else if (ch >= L'a' && ch <= L'f')
    value = static_cast<uint8_t>(ch - L'a' + 10);
  else if (ch >= L'A' && ch <= L'F')
    value = static_cast<uint8_t>(ch - L'A' + 10);
  else
    return false;
  return true;
}

bool TKelpHexcode::TryDecodeByte(wchar_t highChar, wchar_t lowChar, uint8_t& value) {
  uint8_t high;
  uint8_t low;
  if (!TryDecodeDigit(highChar, high) || !TryDecodeDigit(lowChar, low))
    return false;
  value = static_cast<uint8_t>(high * 16 + low);
  return true;
}

uint8_t TKelpHexcode::DecodeByte(wchar_t highChar, wchar_t lowChar) {
  uint8_t value;
  // A bad pair gives 0 just as "00" does; TryDecodeByte tells the two apart.
  return TryDecodeByte(highChar, lowChar, value) ? value : 0;
}

// Every pair is checked before the stream is touched, so bad text leaves it as it was.
bool TKelpHexcode::Decode(const std::wstring& text, TMemoryStream* stream) {
  // Empty text counts as a failure, although Encode returns just that for empty data.
  if (stream == nullptr || text.empty() || text.size() % 2 != 0)
    return false;
  std::vector<uint8_t> decoded(text.size() / 2);
  for (size_t i = 0; i < decoded.size(); ++i)
    if (!TryDecodeByte(text[i * 2], text[i * 2 + 1], decoded[i]))
      return false;
  // Writes at the stream's current position and does not rewind afterwards.
  stream->WriteBuffer(decoded.data(), static_cast<int64_t>(decoded.size()));
  return true;
}

// ---- Time text ----------------------------------------------------------------------------

bool TKelpTimeFormat::TryParse(const wchar_t*& p, const wchar_t* end, float& seconds) {
  const auto twoDigits = [](const wchar_t* q) { return (q[0] - L'0') * 10 + (q[1] - L'0'); };
  // Parsing moves this copy; p and seconds are set only at the very end, so on failure the caller
  // still has its old values.
  const wchar_t* q = p;
  if (q == nullptr || end - q < 3)
    return false;
  wchar_t opening = 0;
  if (*q == L'(' || *q == L'[')
    opening = *q++;

  if (q >= end || !IsAsciiDigit(*q))
    return false;
  float value = static_cast<float>(*q++ - L'0');
  if (q < end && IsAsciiDigit(*q))
    value = static_cast<float>(static_cast<double>(value) * 10.0 + (*q++ - L'0'));

  if (q >= end || *q != L':')
    return false;
  ++q;
  if (end - q < 2 || !IsAsciiDigit(q[0]) || !IsAsciiDigit(q[1]))
    return false;
  // The first field counts as minutes until a third one turns up. The second field is not limited
  // to 59, so "1:75" gives 135 seconds.
  value = static_cast<float>(static_cast<double>(value) * 60.0 + twoDigits(q));
  q += 2;

  if (end - q >= 3 && *q == L':') {
    if (!IsAsciiDigit(q[1]) || !IsAsciiDigit(q[2]))
      return false;
    // A third field turns the earlier ones into hours and minutes: "1:02:03" goes from 1 to 62 to
    // 3723.
    value = static_cast<float>(static_cast<double>(value) * 60.0 + twoDigits(q + 1));
    q += 3;
  }

  if (end - q >= 2 && *q == L'.') {
    const wchar_t* digits = ++q;
    while (q < end && IsAsciiDigit(*q))
      ++q;
    int64_t milliseconds;
    // The digits are a number of milliseconds, not a decimal fraction: ".5" adds 0.005 and ".500"
    // adds half a second. Values from 1000 up are refused, and so is a dot without digits.
    if (!kpTryStrToInt64(digits, static_cast<int>(q - digits), milliseconds) || milliseconds >= 1000)
      return false;
    if (milliseconds > 0)
      value = static_cast<float>(static_cast<double>(value) + static_cast<double>(milliseconds) / 1000.0);
  }

  // A bracketed time must end with the matching bracket, and anything may follow that. A bare time
  // must end at a space or at the end of the text, and the space is not consumed.
  if (opening != 0) {
    const wchar_t closing = opening == L'[' ? L']' : L')';
    if (q >= end || *q != closing)
      return false;
    ++q;
  } else if (q < end && *q != L' ') {
    return false;
  }
  p = q;
  seconds = value;
  return true;
}

void kpFinalizeStrings() noexcept {
  // Frees only the builders idle at this moment; one released later would enter the pool again.
  TKelpStringBuilder::ClearPool();
  for (auto& text : kpSizeUnitTexts)
    text.clear();
}
