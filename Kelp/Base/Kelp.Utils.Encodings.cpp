/*
 * Turns the bytes of a stream into wide text and keeps the encodings needed for that. Loading goes
 * through ReadTextBytes, which lets kpDetectEncoding choose the encoding and step over a mark,
 * then reads the rest in one piece for decoding. The lenient loader tries a second encoding when
 * decoding fails; the strict one checks more beforehand and lets the error out. Encodings by code
 * page come from one shared table under a lock, and pointers taken from it are valid only until
 * ClearCache.
 */
#include "Kelp.Utils.Encodings.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Code page to the encoding the cache owns.
using TEncodingCacheMap = TKelpDictionary<int, TEncoding*>;

// The table owns its values, so freeing it frees the encodings in it.
TOwned<TEncodingCacheMap> NewEncodingCacheMap() { return TOwned<TEncodingCacheMap>(New<TEncodingCacheMap>(doOwnsValues)); }

struct TEncodingCache {
  // Guards both the table's contents and the Items pointer itself, which ClearCache exchanges.
  TKelpCriticalSection Lock;
  TOwned<TEncodingCacheMap> Items = NewEncodingCacheMap();
};

// Made on first use, so no other unit's static initialisation can reach it before it exists.
TEncodingCache& EncodingCache() {
  static TEncodingCache cache;
  return cache;
}

// Relaxed access is enough: the number stands alone and no other data is published through it.
std::atomic<int32_t> gFallbackCodePage{0};

// Length tells how many of the three bytes count; the trailing 0 of the two-byte marks is filler
// and is not compared. The encoding is a function to call, so building the table needs no encoding
// object yet.
struct TByteOrderMark {
  uint8_t Bytes[3];
  int Length;
  TEncoding* (*Encoding)();
};

const TByteOrderMark kByteOrderMarks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, &TEncoding::UTF8},
    {{0xFF, 0xFE, 0x00}, 2, &TEncoding::Unicode},
    {{0xFE, 0xFF, 0x00}, 2, &TEncoding::BigEndianUnicode},
};

}  // namespace

TEncoding* TKelpEncodings::Get(UINT codePage) {
  if (codePage == 0)
    return GetDefault();
  TEncodingCache& cache = EncodingCache();
  TKelpSectionGuard guard(cache.Lock);
  // The lookup too runs under the lock: another thread may be adding (and rehashing) meanwhile.
  TEncoding* result = nullptr;
  if (cache.Items->TryGetValue(static_cast<int>(codePage), result))
    return result;
  // The local owner frees the encoding if Add raises. Release comes only after the table has taken
  // it, so there is one owner in the end.
  TOwned<TEncoding> encoding(TEncoding::GetEncoding(codePage));
  cache.Items->Add(static_cast<int>(codePage), encoding.get());
  return encoding.release();
}

TEncoding* TKelpEncodings::GetByName(const std::wstring& name) {
  // The names handled here return the platform's own objects, not cached ones. The loaders
  // recognise UTF-16 LE by comparing pointers, so that identity matters.
  if (kpSameText(name, L"utf-16be"))
    return TEncoding::BigEndianUnicode();
  if (kpSameText(name, L"utf-16"))
    return TEncoding::Unicode();
  if (kpSameText(name, L"utf-8"))
    return TEncoding::UTF8();
  UINT codePage = 0;
  if (!TEncoding::TryCodePageOfName(name, codePage))
    RaiseFmt<EEncodingError>(L"Encoding '%s' is not supported", name);
  return Get(codePage);
}

TEncoding* TKelpEncodings::GetDefault() {
  TEncoding* ansi = TEncoding::ANSI();
  // With a multi-byte ANSI code page such as 932 the result is ASCII.
  return ansi->IsSingleByte() ? ansi : GetASCII();
}

TEncoding* TKelpEncodings::GetANSI() { return TEncoding::ANSI(); }

TEncoding* TKelpEncodings::GetASCII() {
  TEncoding* ascii = TEncoding::ASCII();
  return ascii != nullptr ? ascii : TEncoding::ANSI();
}

// While no fallback is set the code page is 0, which Get passes on to GetDefault.
TEncoding* TKelpEncodings::GetFallback() { return Get(static_cast<UINT>(FallbackCodePage())); }

int32_t TKelpEncodings::FallbackCodePage() noexcept { return gFallbackCodePage.load(std::memory_order_relaxed); }

void TKelpEncodings::SetFallbackCodePage(int32_t codePage) noexcept {
  gFallbackCodePage.store(codePage, std::memory_order_relaxed);
}

void TKelpEncodings::ClearCache() noexcept {
  TEncodingCache& cache = EncodingCache();
  try {
    // The encodings are freed outside the lock, with the emptied table.
    TOwned<TEncodingCacheMap> items = NewEncodingCacheMap();
    // Declared after the new table and so destroyed before it: the lock opens first, then the old
    // encodings are freed. If making the new table fails, the cache stays as it was.
    TKelpSectionGuard guard(cache.Lock);
    cache.Items.swap(items);
  } catch (...) {
  }
}

int kpDetectEncoding(std::span<const uint8_t> bytes, TEncoding*& encoding, TEncoding* defaultEncoding) {
  for (const TByteOrderMark& mark : kByteOrderMarks) {
    size_t length = static_cast<size_t>(mark.Length);
    // The length test comes first, so input cut short inside a mark, such as EF BB alone, counts
    // as having none.
    if (bytes.size() >= length && std::equal(mark.Bytes, mark.Bytes + length, bytes.begin())) {
      encoding = mark.Encoding();
      return mark.Length;
    }
  }
  encoding = defaultEncoding != nullptr ? defaultEncoding : TKelpEncodings::GetANSI();
  return 0;
}

TEncoding* kpDetectEncoding(TStream& stream, TEncoding* defaultEncoding) {
  int64_t start = stream.Position();
  try {
    uint8_t head[3] = {};
    int32_t count = stream.Read(head, sizeof(head));
    TEncoding* encoding = nullptr;
    // A negative count is raised to 0, as it would otherwise turn into a huge span size.
    int markLength = kpDetectEncoding(std::span<const uint8_t>(head, static_cast<size_t>(std::max(count, 0))),
                                      encoding, defaultEncoding);
    // Three bytes were read whatever the mark's length, so the position is set anew. For FF FE 41
    // it ends at start + 2, and 41 is read again as text.
    stream.SetPosition(start + markLength);
    return encoding;
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
}

namespace {

// The rest of the stream after its byte-order mark; Encoding is the one the mark or the default
// names.
std::vector<uint8_t> ReadTextBytes(TStream& stream, TEncoding* defaultEncoding, TEncoding*& encoding) {
  encoding = kpDetectEncoding(stream, defaultEncoding);
  // Measured after detection, so the mark is not counted. When nothing is left, the encoding has
  // still been set for the caller.
  int64_t rest = stream.Size() - stream.Position();
  if (rest <= 0)
    return {};
  if (rest > INT_MAX)
    OutOfMemoryError();
  std::vector<uint8_t> bytes(static_cast<size_t>(rest));
  stream.ReadBuffer(bytes.data(), rest);
  return bytes;
}

std::wstring Utf16Text(const std::vector<uint8_t>& bytes) {
  // On Windows wchar_t is a little-endian UTF-16 unit, so the bytes are copied without decoding
  // and unpaired surrogates pass unchanged. The halving rounds down: 5 bytes give 2 characters.
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  return text;
}

// FF FE 00 00 begins both UTF-32 LE and a UTF-16 LE text whose first character is U+0000; the
// second is no text anyone writes.
bool StartsAsUtf32(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[4] = {};
  const int32_t count = stream.Read(head, sizeof(head));
  // Going back lets the normal detection see the same bytes again.
  stream.SetPosition(start);
  static const uint8_t kLittle[4] = {0xFF, 0xFE, 0, 0}, kBig[4] = {0, 0, 0xFE, 0xFF};
  return count == 4 && (std::memcmp(head, kLittle, 4) == 0 || std::memcmp(head, kBig, 4) == 0);
}

}  // namespace

std::wstring kpLoadString(TStream& stream, TEncoding* defaultEncoding, TEncoding*& encoding) {
  std::vector<uint8_t> bytes = ReadTextBytes(stream, defaultEncoding, encoding);
  if (bytes.empty())
    return {};
  if (encoding == TEncoding::Unicode())
    return Utf16Text(bytes);
  try {
    return encoding->GetString(bytes);
  } catch (const EEncodingError&) {
    // The caller's encoding is replaced as well, so it names the one that produced the text. The
    // second attempt is outside the try block, so its error reaches the caller.
    encoding = TKelpEncodings::GetFallback();
  }
  return encoding->GetString(bytes);
}

std::wstring kpLoadStringStrict(TStream& stream, TEncoding* defaultEncoding, TEncoding*& encoding) {
  // This must precede the detection, which would take FF FE 00 00 for a UTF-16 LE mark and find no
  // mark at all in 00 00 FE FF.
  if (StartsAsUtf32(stream))
    throw EEncodingError(L"UTF-32 text is not supported");
  std::vector<uint8_t> bytes = ReadTextBytes(stream, defaultEncoding, encoding);
  if (bytes.empty())
    return {};
  const UINT codePage = encoding->CodePage();
  // This has to come before Utf16Text, which would drop an odd last byte silently. Testing the
  // code page covers both byte orders.
  if ((codePage == kpCodePageUTF16LE || codePage == kpCodePageUTF16BE) && bytes.size() % 2 != 0)
    throw EEncodingError(L"The UTF-16 text ends inside a character");
  if (encoding == TEncoding::Unicode())
    return Utf16Text(bytes);
  return encoding->GetString(bytes);
}

std::wstring kpLoadString(TStream& stream, TEncoding* defaultEncoding) {
  TEncoding* encoding = nullptr;
  return kpLoadString(stream, defaultEncoding, encoding);
}

bool kpIsUnicodeEncoding(const TEncoding* encoding) noexcept {
  // Compares identity, not code page: a different object for the same code page gives false.
  return encoding != nullptr && encoding == TEncoding::Unicode();
}
