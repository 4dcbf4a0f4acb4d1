#pragma once
// The one road from bytes to text: the library's registry of encodings by code page, byte-order
// mark detection and kpLoadString, through which every text file the program reads goes (string
// lists, INI and language files).
#include "Platform.Encodings.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <span>
#include <string>

// The library's registry of encodings by code page. Nothing it returns is freed by the caller:
// singletons belong to the platform, the other encodings to the registry's cache, which lives
// until ClearCache. Safe to use from any thread.
class TKelpEncodings {
public:
  TKelpEncodings() = delete;

  // 0 gives GetDefault; otherwise the cached encoding of CodePage, made on first request.
  // EEncodingError when the system does not know the code page (nothing is cached then).
  static TEncoding* Get(UINT codePage);
  // "utf-16be", "utf-16" and "utf-8" (ignoring case) give the platform's singletons; any other
  // name goes through the platform's name table to Get. EEncodingError for an unknown name.
  static TEncoding* GetByName(const std::wstring& name);
  static TEncoding* GetDefault();  // the ANSI encoding when it is single-byte, else GetASCII
  static TEncoding* GetANSI();
  static TEncoding* GetASCII();
  static TEncoding* GetFallback();  // Get(FallbackCodePage)

  // The ANSI code page of the current language; 0 (the default encoding) until one is set.
  static int32_t FallbackCodePage() noexcept;
  static void SetFallbackCodePage(int32_t codePage) noexcept;

  // Frees the cached encodings; at shutdown (kpStopLibraryServices).
  static void ClearCache() noexcept;
};

// Tests the byte-order marks EF BB BF (UTF-8), FF FE (UTF-16 LE), FE FF (UTF-16 BE) against the
// start of Bytes: a match sets Encoding and returns the mark's length; otherwise Encoding is
// DefaultEncoding (null: the ANSI encoding) and the result is 0.
int kpDetectEncoding(std::span<const uint8_t> bytes, TEncoding*& encoding, TEncoding* defaultEncoding);
// Reads up to 3 bytes at the stream's position and leaves it just behind a mark (where it was
// when there is none). Stream errors propagate, with the stream back at its old position.
TEncoding* kpDetectEncoding(TStream& stream, TEncoding* defaultEncoding);
// The text of the rest of the stream: by its byte-order mark, else DefaultEncoding (null: ANSI).
// Bytes the encoding cannot decode are decoded once more with TKelpEncodings::GetFallback, whose
// EEncodingError propagates. Encoding is the encoding finally used.
std::wstring kpLoadString(TStream& stream, TEncoding* defaultEncoding, TEncoding*& encoding);
std::wstring kpLoadString(TStream& stream, TEncoding* defaultEncoding);
// The same for text that is written back and so must read as it stands: nothing is decoded a
// second time. EEncodingError for bytes the encoding cannot decode, for a UTF-16 text that ends
// inside a character, and for a UTF-32 byte-order mark (FF FE 00 00 or 00 00 FE FF), which no
// encoding here reads; the stream's position is then undefined.
std::wstring kpLoadStringStrict(TStream& stream, TEncoding* defaultEncoding, TEncoding*& encoding);
// True only for the platform's UTF-16 little-endian singleton.
bool kpIsUnicodeEncoding(const TEncoding* encoding) noexcept;
