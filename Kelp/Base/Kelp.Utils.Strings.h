#pragma once
// The library's free string routines, the pooled string builder, the hex codec and the time-text
// parser. Encodings and text loading are in Kelp.Utils.Encodings.
//
// Positions in strings count from 1; TKelpStringBuilder counts from 0. Pointer-and-count forms
// work on a range of characters in memory and need no terminating zero. Out-of-range arguments
// give empty or zero results instead of raising; only the string builder, kpCodePointAt and
// allocation failures raise. "Character" means one UTF-16 code unit.
//
// Comparisons that a user sees are the system's for the user's default locale
// (NORM_IGNORECASE when ignoring case); exact code-unit comparison only where a routine says so.
#include "Platform.Encodings.h"
#include "Platform.Streams.h"
#include "Platform.Exceptions.h"
#include "Platform.Objects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// ---- Comparison and case ------------------------------------------------------------------

// The system's comparison of two ranges, minus 2: -1 less, 0 equal, 1 greater, -2 when the
// system comparison fails (callers treat every non-zero value as a difference).
int kpCompareStringsRaw(const wchar_t* p1, const wchar_t* p2, int length1, int length2, bool ignoreCase);
int kpCompareStrings(const std::wstring& s1, const std::wstring& s2, bool ignoreCase);
// Equal lengths and equal ignoring case by the locale.
bool kpSameText(const std::wstring& s1, const std::wstring& s2);
// Natural order: digit runs compare by value ("file9" < "file10", "a007b" = "a7b"), the
// full-width digits counting like the ASCII ones; other runs by the locale. -1, 0 or 1.
int kpLogicalCompare(const std::wstring& s1, const std::wstring& s2, bool ignoreCase);
// An empty prefix or suffix matches; a longer one never does.
bool kpStartsWith(const std::wstring& s, const std::wstring& prefix, bool ignoreCase);
bool kpEndsWith(const std::wstring& s, const std::wstring& suffix, bool ignoreCase);
// By kpSameText when ignoring case, by exact code units otherwise.
bool kpStringInArray(const std::wstring& s, const std::vector<std::wstring>& values, bool ignoreCase);
// The locale's upper and lower case; the result has the same length as S.
std::wstring kpUpperCase(const std::wstring& s);
std::wstring kpLowerCase(const std::wstring& s);

// ---- Searching (1-based positions, 0 when absent) -------------------------------------------

// The first Ch among the Count characters at P; null when P is null, Count <= 0 or Ch is absent.
const wchar_t* kpStrScan(const wchar_t* p, int count, wchar_t ch);
bool kpContainsChar(wchar_t ch, const std::wstring& s);
int kpCharPos(wchar_t ch, const std::wstring& s);
// How many of the Count characters at P occur in Chars.
int kpCharCount(const wchar_t* p, int count, const std::wstring& chars);
// The first SubStr in S at or after Offset (upper-casing both when ignoring case); 0 when either
// is empty, Offset < 1, or SubStr does not fit from Offset on.
int kpPos(const std::wstring& subStr, const std::wstring& s, bool ignoreCase, int offset = 1);
bool kpContains(const std::wstring& subStr, const std::wstring& s, bool ignoreCase);
// As kpPos; with WholeWords only an occurrence bounded by the text's ends or by characters of
// the whole-word delimiter set counts.
int kpPosEx(const std::wstring& subStr, const std::wstring& s, bool ignoreCase, bool wholeWords, int offset = 1);

// ---- Extraction and construction ----------------------------------------------------------

int kpLength(const std::wstring& s);
// At most Count characters from Index; an Index below 1 counts as 1; empty when Index is beyond
// the end or Count < 1.
std::wstring kpCopy(const std::wstring& s, int index, int count);
// Empty when Length <= 0.
std::wstring kpMakeString(const wchar_t* p, int length);
// Last - First, 0 when First >= Last.
int kpCharsBetween(const wchar_t* first, const wchar_t* last);
std::wstring kpExtractString(const wchar_t* first, const wchar_t* last);
// S repeated Count times; empty when Count * Length(S) <= 0. A result longer than 2^31 - 1
// characters raises EOutOfMemory.
std::wstring kpDupeString(const std::wstring& s, int count);
std::wstring kpIfThen(bool condition, const std::wstring& trueText, const std::wstring& falseText);
// "00".."09" for 0..9, the plain decimal number otherwise.
std::wstring kpFormatTwoDigits(int value);
std::wstring kpString(const std::wstring& s);
// Multi-byte text decoded with CodePage by the system; empty when it cannot be decoded.
std::wstring kpAnsiToUnicode(const std::string& s, UINT codePage);
std::wstring kpAnsiToUnicode(const char* p, int length, UINT codePage);

// ---- Characters ---------------------------------------------------------------------------

// 2 at a high surrogate, else 1.
int kpGetCharLength(const wchar_t* p);
// kpGetCharLength at the 1-based Index; 0 when Index is outside S.
int kpGetCharLengthAt(const std::wstring& s, int index);
// Length of the character ending before the 1-based Index: 0 when Index < 2 or beyond the end
// plus one, 2 after a low surrogate, else 1.
int kpGetPrevCharLength(const std::wstring& s, int index);
// The code point at the 1-based Index, a surrogate pair combined. An index outside S or an
// unpaired surrogate raises EArgumentOutOfRangeException.
uint32_t kpCodePointAt(const std::wstring& s, int index);
// "0".."9" and the full-width digits U+FF10..U+FF19.
bool kpIsDigit(wchar_t ch);
// An optional "-" and then only digits (kpIsDigit); no "+", no blanks. False for an empty range,
// anything else, or a value outside 64 bits.
bool kpTryStrToInt64(const wchar_t* p, int count, int64_t& value);
int64_t kpStrToInt64Def(const wchar_t* p, int count, int64_t defaultValue);
// The platform's integer conversion: leading spaces, an optional "+" or "-", then decimal digits
// or hex digits after "$", "x", "X", "0x" or "0X", and nothing after them. Decimal within 32
// signed bits, hex up to 32 unsigned bits. False (Value untouched) otherwise.
bool kpTryStrToInt(const std::wstring& s, int32_t& value);

// ---- Modification -------------------------------------------------------------------------

// Without the characters below 33 at both ends.
std::wstring kpTrim(const std::wstring& s);
// Every OldPattern replaced by NewPattern; with IgnoreCase the search ignores case but the kept
// text comes from S; with WholeWords only whole-word occurrences. An empty OldPattern replaces
// nothing.
std::wstring kpStringReplace(const std::wstring& s, const std::wstring& oldPattern, const std::wstring& newPattern,
                             bool ignoreCase, bool wholeWords);
std::wstring kpRemoveChar(const std::wstring& s, wchar_t ch);
std::wstring kpReplaceChar(const std::wstring& s, wchar_t oldChar, wchar_t newChar);
// Every backslash followed by "n" becomes CR LF.
std::wstring kpDecodeLineBreaks(const std::wstring& s);
// Dest holds MaxChars characters: all set to zero, then at most MaxChars - 1 characters of S
// copied, so it always ends with a zero. Nothing is written when MaxChars <= 0 or Dest is null.
void kpStrLCopy(wchar_t* dest, const std::wstring& s, int maxChars);

// ---- Splitting ----------------------------------------------------------------------------

enum TKelpSplitFlag : uint8_t { TrimParts = 1, SkipEmptyParts = 2 };
using TKelpSplitFlags = uint8_t;
// Called with the first position of a part and the position after it.
using TKelpSplitProc = std::function<void(const wchar_t* first, const wchar_t* last)>;

// Cuts the Count characters at P at every character of Delimiters (none when it is empty):
// "a,b," gives "a", "b" and "". TrimParts drops characters below 33 at both ends of a part;
// SkipEmptyParts skips parts that are then empty. Returns the number of parts passed to Proc;
// 0 when Count < 1.
int kpSplitString(const wchar_t* p, int count, const std::wstring& delimiters, const TKelpSplitProc& proc,
                  TKelpSplitFlags flags = 0);
int kpSplitString(const std::wstring& s, const std::wstring& delimiters, const TKelpSplitProc& proc,
                  TKelpSplitFlags flags = 0);
// The parts as strings (Parts is replaced); returns their number.
int kpSplitString(const std::wstring& s, const std::wstring& delimiters, std::vector<std::wstring>& parts,
                  TKelpSplitFlags flags = 0);
// Stores the first MaxCount parts as integers (kpStrToInt64Def, default 0) into Values and
// returns the number of all parts; 0 and nothing stored when Values is null or MaxCount <= 0.
int kpSplitStringAsIntegerArray(const std::wstring& s, wchar_t delimiter, int32_t* values, int maxCount);

// ---- Text forms of rectangles and fonts ---------------------------------------------------

// "Left,Top,Right,Bottom"; missing or non-numeric parts read as 0.
std::wstring kpRectToString(const RECT& r);
RECT kpStringToRect(const std::wstring& s);

// The platform's font-style set as bits: bold first, as the platform orders it.
using TKelpFontStyles = uint8_t;
constexpr TKelpFontStyles kpFontStyleBold = 1;
constexpr TKelpFontStyles kpFontStyleItalic = 2;
constexpr TKelpFontStyles kpFontStyleUnderline = 4;
constexpr TKelpFontStyles kpFontStyleStrikeOut = 8;

// What the font text holds of a font: name, colour (the platform colour value), height, style.
struct TKelpFontText {
  std::wstring Name;
  int32_t Color = 0;
  int32_t Height = 0;
  TKelpFontStyles Style = 0;
};

// The stored style integer has italic in bit 0 and bold in bit 1 (swapped against the style
// set), underline in bit 2, strike-out in bit 3; higher bits are dropped both ways.
int kpFontStyleToInteger(TKelpFontStyles style);
TKelpFontStyles kpIntegerToFontStyle(int value);
// "Name,Colour,Height,StyleInteger".
std::wstring kpFontToString(const TKelpFontText& font);
std::wstring kpFontToString(const std::wstring& name, int32_t color, int32_t height, TKelpFontStyles style);
// Reads up to four comma-separated parts into Font; a number that does not convert (by the
// platform's integer rules: blanks, sign, "$" or "0x" hex) or is missing gives 0. Never raises.
void kpStringToFont(const std::wstring& s, TKelpFontText& font);

// The texts of the size units "B", "KB", "MB", "GB", which the user interface may translate.
extern std::wstring kpSizeUnitTexts[4];

// ---- String builder -----------------------------------------------------------------------

// A growable character buffer, 0-based. Errors raise ERangeError:
// "List capacity out of bounds (%d)", "Parameter %s cannot be a negative value",
// "List index out of bounds (%d)".
//
// Pooled use: Get, Append as often as needed, ToString, then Release (TKelpPooledStringBuilder
// does the Release at scope end); a released builder must not be used again. Get and Release
// may run on any thread at once; one builder is used by one thread at a time.
class TKelpStringBuilder : public TObject {
  PLATFORM_CLASS(TKelpStringBuilder, TObject)
public:
  explicit TKelpStringBuilder(int capacity);

  // An idle builder from the pool (or a new one) with Length 0 and exactly Capacity.
  static TKelpStringBuilder* Get(int capacity);
  // Back to the pool, which keeps the four last released builders below 0x100000 characters;
  // anything else is freed. Null is accepted.
  static void Release(TKelpStringBuilder* builder) noexcept;
  // Frees the idle builders; called once at shutdown.
  static void ClearPool() noexcept;

  int Capacity() const noexcept { return FCapacity; }
  // Resizes the character array; Value < Length (or < 0) raises.
  void SetCapacity(int value);
  int Length() const noexcept { return FLength; }
  // Value < 0 raises; grows as needed.
  void SetLength(int value);
  const wchar_t* Chars() const noexcept { return FChars.get(); }

  // Nothing when Count <= 0.
  TKelpStringBuilder& Append(const wchar_t* p, int count);
  TKelpStringBuilder& Append(const std::wstring& s);
  TKelpStringBuilder& Append(wchar_t ch);
  // Count characters of S from the 0-based StartIndex; Count < 0 means up to the end. A range
  // outside S raises "List index out of bounds (%d)" with StartIndex.
  TKelpStringBuilder& Append(const std::wstring& s, int startIndex, int count);
  // Capacity becomes at least Needed: half as large again, or twice Needed when that is more.
  void Grow(int needed);

  std::wstring ToString() const;
  // Count characters from StartIndex; Count = 0 gives ""; Count < 0 or a range outside the text
  // raises.
  std::wstring Substring(int startIndex, int count) const;

private:
  std::unique_ptr<wchar_t[]> FChars;
  int FCapacity = 0;
  int FLength = 0;
};

struct TKelpStringBuilderRelease {
  void operator()(TKelpStringBuilder* builder) const noexcept { TKelpStringBuilder::Release(builder); }
};
// A builder from the pool that goes back to it at scope end.
using TKelpPooledStringBuilder = std::unique_ptr<TKelpStringBuilder, TKelpStringBuilderRelease>;
inline TKelpPooledStringBuilder kpGetStringBuilder(int capacity) {
  return TKelpPooledStringBuilder(TKelpStringBuilder::Get(capacity));
}

// ---- Hex codec ----------------------------------------------------------------------------

class TKelpHexcode {
public:
  // Lowercase hex, two digits per byte, high nibble first.
  static std::wstring Encode(const void* buffer, size_t size);
  // The whole stream: of a memory stream its memory from the start, of any other stream Size
  // bytes read from position 0 (EReadError when it ends early).
  static std::wstring EncodeStream(TStream& stream);
  // The four lowercase digits of Ch, high byte first ("00e9"), at Buffer; returns the position
  // after them.
  static wchar_t* EncodeChar(wchar_t ch, wchar_t* buffer);
  static bool TryDecodeDigit(wchar_t ch, uint8_t& value);
  static bool TryDecodeByte(wchar_t highChar, wchar_t lowChar, uint8_t& value);
  // 0 when a digit is not valid.
  static uint8_t DecodeByte(wchar_t highChar, wchar_t lowChar);
  // Writes the bytes of Text at the stream's position and moves it past them. False, with the
  // stream unchanged, when Stream is null, Text is empty, of odd length, or holds a non-hex pair.
  static bool Decode(const std::wstring& text, TMemoryStream* stream);
};

// ---- Time text ----------------------------------------------------------------------------

class TKelpTimeFormat {
public:
  // Reads "m:ss" or "h:mm:ss" (first field one or two digits), an optional ".mmm" of
  // milliseconds, optionally in "(...)" or "[...]"; without brackets the text must end at End or
  // at a space. On success P moves past what was read and Seconds holds the time; on failure
  // false, and P stays.
  static bool TryParse(const wchar_t*& p, const wchar_t* end, float& seconds);
};

// Frees the builder pool and clears the size-unit texts; called once at shutdown.
void kpFinalizeStrings() noexcept;
