#pragma once
// Encodings of the platform class library: text to bytes and back for UTF-16 (both byte orders),
// UTF-8, ASCII and the system's code pages.
//
// The singletons (UTF8, Unicode, BigEndianUnicode, ANSI, ASCII) belong to the platform: they are
// made on first use, keep their identity for the whole run and are never freed by callers.
// GetEncoding hands out a new object that the caller frees with kpFree.
//
// Decoding is strict: bytes that are not valid in the encoding raise EEncodingError. Encoding
// never fails: characters the target cannot hold become its replacement (U+FFFD in UTF-8, "?"
// in ASCII, the code page's default character).
#include "Platform.Objects.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "No mapping for the Unicode character exists in the target multi-byte code page",
// "Code page %u is not supported", "Encoding '%s' is not supported"
PLATFORM_DECLARE_EXCEPTION(EEncodingError, Exception)

constexpr UINT kpCodePageUTF16LE = 1200;
constexpr UINT kpCodePageUTF16BE = 1201;
constexpr UINT kpCodePageASCII = 20127;
constexpr UINT kpCodePageUTF8 = 65001;

using TBytes = std::vector<uint8_t>;

class TEncoding : public TObject {
  PLATFORM_CLASS(TEncoding, TObject)
public:
  // ---- Singletons and creation
  static TEncoding* UTF8();
  static TEncoding* Unicode();           // UTF-16 little-endian
  static TEncoding* BigEndianUnicode();  // UTF-16 big-endian
  static TEncoding* ANSI();              // the system's active code page
  static TEncoding* ASCII();
  // A new encoding for CodePage (the caller owns it). EEncodingError "Code page %u is not
  // supported" when the system does not know it.
  static TEncoding* GetEncoding(UINT codePage);
  // A new encoding for a character-set name of the name table, compared ignoring ASCII case.
  // EEncodingError "Encoding '%s' is not supported" for a name the table lacks.
  static TEncoding* GetEncoding(const std::wstring& name);
  // The code page of a character-set name; false when the table lacks it.
  static bool TryCodePageOfName(const std::wstring& name, UINT& codePage);
  // True for the five singletons, which no caller may free.
  static bool IsStandardEncoding(const TEncoding* encoding) noexcept;

  // ---- Properties
  virtual UINT CodePage() const noexcept = 0;
  // The byte-order mark written before text; empty for code pages and ASCII.
  virtual TBytes GetPreamble() const { return {}; }
  virtual bool IsSingleByte() const noexcept = 0;

  // ---- Conversion
  // Raises EEncodingError on bytes that are not valid in the encoding. A last odd byte of a
  // UTF-16 text is not a code unit and is dropped.
  virtual std::wstring GetString(std::span<const uint8_t> bytes) const = 0;
  virtual TBytes GetBytes(std::wstring_view text) const = 0;
};
