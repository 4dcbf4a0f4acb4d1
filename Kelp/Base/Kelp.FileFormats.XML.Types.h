#pragma once
// What the XML reader and writer share: the exception classes with their message forms, the
// classes of every UTF-16 code unit by the XML 1.0 productions the parsers need, the surrogate
// helpers and the arguments of every "invalid character" message.
#include "Platform.Format.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

// Every well-formedness and reader error. LineNumber and LinePosition are 1-based; 0 = unknown.
class EKelpXMLException : public Exception {
public:
  // The message unchanged; no position.
  explicit EKelpXMLException(std::wstring message);
  // An empty message stands for "An XML error has occurred.". With a line or position above 0
  // the text is composed as "<message> Line <line>, position <pos>" (no suffix while the line is
  // 0) and both are stored; otherwise the message is kept and both stay 0.
  EKelpXMLException(std::wstring message, int lineNumber, int linePosition);
  // Format applied to Args, then composed as above; both values are stored unchanged. A text
  // argument longer than 256 characters shows its first 253 and "...", so a message stays small
  // whatever the input. A format that does not match its arguments gives an empty text instead
  // of raising.
  EKelpXMLException(std::wstring_view format, std::initializer_list<TFormatArg> args, int lineNumber,
                    int linePosition);

  int LineNumber() const noexcept { return FLineNumber; }
  int LinePosition() const noexcept { return FLinePosition; }

  const wchar_t* ClassName() const noexcept override { return L"EKelpXMLException"; }

private:
  int FLineNumber = 0;
  int FLinePosition = 0;
};

PLATFORM_DECLARE_EXCEPTION(EKelpXMLArgumentOutOfRangeException, EKelpXMLException)
// The message is the missing argument's name (for example "input").
PLATFORM_DECLARE_EXCEPTION(EKelpXMLArgumentNullException, EKelpXMLException)
PLATFORM_DECLARE_EXCEPTION(EKelpXMLArgumentException, EKelpXMLException)

// Class bits of a code unit (kpXMLCharClasses); a code unit may carry several.
enum TKelpXMLCharClass : uint8_t {
  xccWhitespace = 1,         // tab, line feed, carriage return, blank
  xccLetter = 2,             // Letter (BaseChar or Ideographic) of XML 1.0 up to the 4th edition
  xccNCNameStart = 4,        // Letter and "_"
  xccNCNameChar = 8,         // NameChar without the colon
  xccCharData = 16,          // Char within one code unit
  xccNCNameCharCompat = 32,  // the same set as xccNCNameChar
  xccText = 64,              // character data that needs no attention inside text
  xccAttrValue = 128,        // character data that needs no attention inside an attribute value
};

// The classes are kept in two forms, both constant data complete before any code runs. Below 0x80,
// where markup and most text lie, one byte of class bits per unit, read inline. From 0x80 up no
// unit is white space or needs attention, so the three data classes follow from Char alone, and
// only the letters and name characters need a table, a compact one of bit maps behind a call. The
// build checks that both forms give every unit the classes of the productions.
constexpr uint8_t kXMLDataClasses = xccCharData | xccText | xccAttrValue;
constexpr uint8_t kXMLNameClasses = xccLetter | xccNCNameStart | xccNCNameChar | xccNCNameCharCompat;

extern const std::array<uint8_t, 128> XMLAsciiCharClasses;

// Char, for a unit from 0x80 up: anything but a surrogate, FFFE and FFFF. Always inlined, as the
// next: the reader's and writer's scanning loops run on them, and in a source optimised for size
// the compiler would otherwise call them, which halves the reader's speed.
[[gnu::always_inline]] constexpr bool kpXMLIsCharDataAbove7F(uint16_t unit) noexcept {
  return unit < 0xD800 || (unit >= 0xE000 && unit <= 0xFFFD);
}

// The name classes (kXMLNameClasses) of a unit from 0x80 up.
uint8_t kpXMLNameClassesAbove7F(uint16_t unit) noexcept;

// Every class bit of Ch.
inline uint8_t kpXMLCharClasses(wchar_t ch) noexcept {
  const uint16_t unit = static_cast<uint16_t>(ch);
  if (unit < 0x80)
    return XMLAsciiCharClasses[unit];
  return static_cast<uint8_t>((kpXMLIsCharDataAbove7F(unit) ? kXMLDataClasses : 0) | kpXMLNameClassesAbove7F(unit));
}

// Whether Ch carries any of ClassBits. With constant bits of data classes only, a unit from 0x80
// up costs two comparisons and no table.
[[gnu::always_inline]] inline bool kpXMLHasClass(wchar_t ch, uint8_t classBits) noexcept {
  const uint16_t unit = static_cast<uint16_t>(ch);
  if (unit < 0x80) [[likely]]
    return (XMLAsciiCharClasses[unit] & classBits) != 0;
  if ((classBits & kXMLDataClasses) != 0 && kpXMLIsCharDataAbove7F(unit))
    return true;
  return (classBits & kXMLNameClasses) != 0 && (kpXMLNameClassesAbove7F(unit) & classBits) != 0;
}

// Ch in D800..DBFF.
inline bool kpXMLIsHighSurrogate(wchar_t ch) noexcept { return ch >= 0xD800 && ch <= 0xDBFF; }
// The code point of a valid pair; no range test.
inline uint32_t kpXMLCombineSurrogates(wchar_t low, wchar_t high) noexcept {
  return ((static_cast<uint32_t>(high - 0xD800) << 10) | static_cast<uint32_t>(low - 0xDC00)) + 0x10000;
}

// The two arguments of "'%s', hexadecimal value %s, is an invalid character." and its relatives:
// the character as text ("." for U+0000; a high surrogate followed by a low one gives the pair)
// and its code as "0x%2x" (of the pair's code point for a pair).
std::array<std::wstring, 2> kpXMLBuildCharErrorArgs(wchar_t ch, wchar_t nextCh);
// The same for Chars[Index] of a buffer of which Length units are in use; the next unit counts
// only when it is in use. An Index outside 0..Length-1 raises EInvalidOperation (internal error).
std::array<std::wstring, 2> kpXMLBuildCharErrorArgs(const wchar_t* chars, int length, int index);
