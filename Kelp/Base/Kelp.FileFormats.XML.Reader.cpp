/*
 * Pulls XML nodes one at a time out of a byte stream. ReadSource fills a byte buffer, a decoder
 * turns the bytes into UTF-16 units in a character buffer, and the Parse and Scan methods walk
 * that buffer and fill reusable node records; Read runs DoRead, which goes on at the step the last
 * call left behind. Names are interned into atoms, so they compare by identity, and prefixes
 * resolve through a stack of scopes. A refill may move the characters, so positions are carried
 * across it by RefillKeeping and values still held as buffer ranges become strings first.
 */
#include "Kelp.FileFormats.XML.Reader.h"

#include "Platform.Encodings.h"

#include "Platform.Format.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <deque>

namespace {

// A function-local static is built on the first call, so a default atom has valid text whatever
// the order in which other statics are initialized. Empty atoms of different tables share this one
// string and so its address.
const std::wstring& EmptyText() noexcept {
  static const std::wstring empty;
  return empty;
}

// Must be a power of two: SlotOf and Grow mask the hash with size - 1, and doubling keeps that
// true. With 64 slots the table first grows when the 33rd name is added, since (32 + 1) * 2 = 66
// exceeds 64.
constexpr size_t NameTableInitialSlots = 64;

}  // namespace

// FNV-1a over whole code units, then a final mix so that the low bits, which pick the slot,
// depend on every unit.
uint32_t kpXMLNameHash(const wchar_t* text, size_t length) noexcept {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<uint16_t>(text[i])) * 16777619u;
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  hash ^= hash >> 16;
  return hash;
}

// ---- TKelpXMLAtom, TKelpXMLNameTable -------------------------------------------------------

TKelpXMLAtom::TKelpXMLAtom() noexcept : FText(&EmptyText()) {}

TKelpXMLNameTable::TKelpXMLNameTable() : FSlots(NameTableInitialSlots) {}

TKelpXMLNameTable::~TKelpXMLNameTable() = default;

// The index of the slot that holds Key, or of the free slot where it would go.
size_t TKelpXMLNameTable::SlotOf(std::wstring_view key, uint32_t hash) const noexcept {
  // Linear probing from the slot picked by the low bits: with 64 slots, hash 70 starts at slot 6
  // and goes on to 7, 8 and so on, wrapping at the end. The loop has no other exit than a match or
  // a free slot, so it relies on Intern keeping half of the slots free. The full hash is compared
  // first, which spares most text comparisons.
  const size_t mask = FSlots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (slot.Text == nullptr || (slot.Hash == hash && *slot.Text == key))
      return i;
  }
}

// Doubles the index; the stored hashes place every name again without hashing its text.
void TKelpXMLNameTable::Grow() {
  std::vector<TSlot> old(FSlots.size() * 2);
  old.swap(FSlots);
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Text == nullptr)
      continue;
    // The old names are distinct, so a free slot is all that is needed here; no text has to be
    // compared.
    size_t i = slot.Hash & mask;
    while (FSlots[i].Text != nullptr)
      i = (i + 1) & mask;
    FSlots[i] = slot;
  }
}

// Gives the same atom for the same text for as long as the table lives. Slots and atoms hold the
// address of the string in FTexts, so a stored string must not be moved or removed. The slot index
// is looked up again after Grow, because the larger mask may place the name elsewhere.
TKelpXMLAtom TKelpXMLNameTable::Intern(std::wstring_view key) {
  if (key.empty())
    return TKelpXMLAtom();
  const uint32_t hash = kpXMLNameHash(key.data(), key.size());
  size_t index = SlotOf(key, hash);
  if (FSlots[index].Text != nullptr)
    return TKelpXMLAtom(FSlots[index].Text);
  // At most half full, so a probe always meets a free slot soon.
  if ((FTexts.size() + 1) * 2 > FSlots.size()) {
    Grow();
    index = SlotOf(key, hash);
  }
  FTexts.emplace_back(key);
  FSlots[index] = {hash, &FTexts.back()};
  return TKelpXMLAtom(&FTexts.back());
}

// A length of zero or less gives the empty atom without touching the buffer, so a caller may pass
// an empty range.
TKelpXMLAtom TKelpXMLNameTable::Intern(const wchar_t* buf, int start, int length) {
  if (length <= 0)
    return TKelpXMLAtom();
  return Intern(std::wstring_view(buf + start, static_cast<size_t>(length)));
}

// Looks a name up without adding it, so queries from outside do not fill the table. The empty atom
// stands both for an empty key and for a name that is not in the table; a caller that must tell
// them apart has to look at the key as well.
TKelpXMLAtom TKelpXMLNameTable::Find(std::wstring_view key) const {
  if (key.empty())
    return TKelpXMLAtom();
  const TSlot& slot = FSlots[SlotOf(key, kpXMLNameHash(key.data(), key.size()))];
  return slot.Text != nullptr ? TKelpXMLAtom(slot.Text) : TKelpXMLAtom();
}

// ---- TKelpXMLNamespaceManager --------------------------------------------------------------

TKelpXMLNamespaceManager::TKelpXMLNamespaceManager(TKelpXMLNameTable& names) : FNames(names) {
  // The three built-in entries lie at the bottom of the stack: the empty prefix without a URI,
  // then xmlns, then xml. CloseScope stops above index 2, so they outlive the scopes of the
  // document.
  FXml = names.Intern(L"xml");
  FXmlNs = names.Intern(L"xmlns");
  FNsXml = names.Intern(NsXml);
  FEntries.reserve(8);
  FEntries.push_back({TKelpXMLAtom(), TKelpXMLAtom(), -1, -1});
  FEntries.push_back({FXmlNs, names.Intern(NsXmlNs), -1, -1});
  FEntries.push_back({FXml, FNsXml, 0, -1});
  FTop = 2;
}

// Binds a prefix in the current scope. A second declaration in the same scope replaces the URI in
// place; one in an inner scope is pushed and remembers the index of the entry it hides, so that
// CloseScope can bring that one back. The reserved prefixes are checked before anything changes.
void TKelpXMLNamespaceManager::Declare(std::wstring_view prefix, std::wstring_view uri) {
  TKelpXMLAtom prefixAtom = FNames.Intern(prefix);
  TKelpXMLAtom uriAtom = FNames.Intern(uri);
  if (prefixAtom == FXml && !(uriAtom == FNsXml))
    throw EKelpXMLArgumentException(
        L"Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name '" +
        std::wstring(NsXml) + L"'.");
  if (prefixAtom == FXmlNs)
    throw EKelpXMLArgumentException(L"Prefix 'xmlns' is reserved for use by XML.");
  int index = FindDeclaration(prefixAtom);
  if (index != -1 && FEntries[index].Scope == FScope) {
    FEntries[index].Uri = uriAtom;
    return;
  }
  Push(prefixAtom, uriAtom, index);
}

void TKelpXMLNamespaceManager::Push(TKelpXMLAtom prefix, TKelpXMLAtom uri, int hidden) {
  FEntries.push_back({prefix, uri, FScope, hidden});
  // The prefix map is started once the index of the top entry passes 15, that is at the 17th
  // entry. Up to then a walk down the small stack is enough.
  FTop = static_cast<int>(FEntries.size()) - 1;
  if (FMapped)
    FPrefixMap[prefix.Text()] = FTop;
  else if (FTop > 15)
    StartMap();
}

void TKelpXMLNamespaceManager::StartMap() {
  // Goes upwards so that for a repeated prefix the innermost entry is written last and stays in
  // the map; the outer ones are reached through Hidden. From here on Push and CloseScope have to
  // keep the map in step with the stack.
  FPrefixMap.reserve(static_cast<size_t>(FTop) * 2);
  for (int i = 0; i <= FTop; ++i)
    FPrefixMap[FEntries[i].Prefix.Text()] = i;
  FMapped = true;
}

// Ends the innermost scope by popping its entries, which lie together at the top because
// declarations are pushed in scope order. Scope 1 is the outermost and is not closed. The parser
// opens one scope per start tag and closes it at the step after the end tag or the empty element,
// so the two must stay paired.
bool TKelpXMLNamespaceManager::CloseScope() {
  if (FScope == 1)
    return false;
  while (FTop > 2 && FEntries[FTop].Scope == FScope) {
    const TNamespaceDeclaration& dropped = FEntries[FTop];
    // The map has to be put right before pop_back, because dropped refers to the entry that is
    // about to go. A prefix that hid nothing leaves the map; otherwise it points to the outer
    // entry again.
    if (FMapped) {
      if (dropped.Hidden == -1)
        FPrefixMap.erase(dropped.Prefix.Text());
      else
        FPrefixMap[dropped.Prefix.Text()] = dropped.Hidden;
    }
    FEntries.pop_back();
    --FTop;
  }
  --FScope;
  return true;
}

// Index of the innermost entry of the prefix that has a URI, or -1. An entry with an empty URI is
// passed over in favour of the one beneath it, and both ways of searching, by map and by walk,
// follow that rule so that the result does not change when the map starts.
int TKelpXMLNamespaceManager::FindDeclaration(std::wstring_view prefix) const {
  if (FMapped) {
    auto found = FPrefixMap.find(prefix);
    if (found == FPrefixMap.end())
      return -1;
    int index = found->second;
    while (index != -1 && FEntries[index].Uri.IsEmpty())
      index = FEntries[index].Hidden;
    return index;
  }
  for (int i = FTop; i >= 0; --i)
    if (!FEntries[i].Uri.IsEmpty() && FEntries[i].Prefix.Text() == prefix)
      return i;
  return -1;
}

int TKelpXMLNamespaceManager::FindDeclaration(TKelpXMLAtom prefix) const {
  if (!FMapped) {
    for (int i = FTop; i >= 0; --i)
      if (FEntries[i].Prefix == prefix && !FEntries[i].Uri.IsEmpty())
        return i;
  }
  // An atom of another table has the same text but not the same identity.
  return FindDeclaration(std::wstring_view(prefix.Text()));
}

// An undeclared prefix gives the empty atom, not an error; ResolveNodePrefix decides what that
// means for a name.
TKelpXMLAtom TKelpXMLNamespaceManager::Resolve(std::wstring_view prefix) const {
  int index = FindDeclaration(prefix);
  return index == -1 ? TKelpXMLAtom() : FEntries[index].Uri;
}

TKelpXMLAtom TKelpXMLNamespaceManager::Resolve(TKelpXMLAtom prefix) const {
  int index = FindDeclaration(prefix);
  return index == -1 ? TKelpXMLAtom() : FEntries[index].Uri;
}

// ---- TXmlContext ---------------------------------------------------------------------------

TXmlContext::TXmlContext(TXmlContext* outer) : Outer(outer) {
  // The new context starts with the values of the outer one, so a reader of Space, Lang or
  // DefaultNs need look at the innermost context only. Dropping that context brings the outer
  // values back.
  if (outer) {
    Space = outer->Space;
    Lang = outer->Lang;
    DefaultNs = outer->DefaultNs;
  }
}

void TXmlContext::FreeChain(TXmlContext* innermost) noexcept {
  // A loop rather than recursion, so that deep nesting does not use up the call stack. Outer is
  // read before the block that holds it is freed; a null chain is allowed.
  while (innermost) {
    TXmlContext* outer = innermost->Outer;
    kpFree(innermost);
    innermost = outer;
  }
}

// ---- Decoders ------------------------------------------------------------------------------

namespace {

// None of the marks contains a zero byte, so the views made from these literals have their full
// lengths of 3, 2 and 2 bytes.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEBom = "\xFF\xFE";
constexpr std::string_view Utf16BEBom = "\xFE\xFF";

bool IsLowSurrogateUnit(uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A character cut off by the end of the bytes is merely unfinished while more bytes may come; once
// the input is final the same bytes are an error. Final is ps.SourceDone as DecodeChars passes it.
TKelpXMLDecodeStatus CutOff(bool final) noexcept { return final ? dsInvalid : dsIncomplete; }

// Copies the ASCII bytes from the start of Bytes, at most Limit, as units; returns how many.
// Markup and most text are ASCII, so whole blocks of eight go at once.
int AsciiRun(const uint8_t* bytes, int limit, wchar_t* dest) noexcept {
  // The mask tests the top bit of eight bytes at once, and as it is the same for each byte the
  // byte order of the machine does not matter. A block with a non-ASCII byte is left to the second
  // loop, which copies up to that byte. With a limit of 20 plain bytes, two blocks and then four
  // single bytes are copied.
  int n = 0;
  for (; limit - n >= 8; n += 8) {
    uint64_t block;
    std::memcpy(&block, bytes + n, sizeof(block));
    if (block & 0x8080808080808080ull)
      break;
    for (int k = 0; k < 8; ++k)
      dest[n + k] = bytes[n + k];
  }
  while (n < limit && bytes[n] < 0x80) {
    dest[n] = bytes[n];
    ++n;
  }
  return n;
}

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above 10FFFF.
class TUtf8Decoder final : public TKelpXMLDecoder {
  PLATFORM_CLASS(TUtf8Decoder, TKelpXMLDecoder)
public:
  UINT CodePage() const noexcept override { return kpXMLCodePageUTF8; }
  std::string_view Preamble() const noexcept override { return Utf8Bom; }

  // Stops at a whole character in each case: BytesUsed never covers part of one, so the caller can
  // pass the rest again together with later bytes. Characters made before a bad byte are returned
  // along with dsInvalid; DecodeChars raises the error when the next call starts at that byte and
  // makes nothing.
  TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                              bool final) const override {
    int i = 0, made = 0;
    while (i < count) {
      uint8_t lead = bytes[i];
      if (lead < 0x80) {
        int run = AsciiRun(bytes + i, std::min(count - i, maxChars - made), dest + made);
        if (run == 0)
          break;
        i += run;
        made += run;
        continue;
      }
      int length;
      uint32_t code;
      // The narrowed range of the second byte shuts out the forbidden forms early. E0 80 80 fails
      // because 80 is below A0, and ED A0 80, which would be a surrogate, fails because A0 is
      // above 9F. Leads C0 and C1 can only start overlong forms of ASCII, and they fall through to
      // dsInvalid like stray continuation bytes.
      uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
          low = 0xA0;  // below: an overlong form
        if (lead == 0xED)
          high = 0x9F;  // above: a surrogate
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
          low = 0x90;
        if (lead == 0xF4)
          high = 0x8F;  // above: beyond 10FFFF
      } else {
        return {i, made, dsInvalid};
      }
      // Characters above FFFF need two units. If both do not fit, the character is left undecoded
      // for the next call, so a pair is never split between two refills; PrepareCharRoom offers at
      // least two units, which keeps the decoding going.
      int units = length == 4 ? 2 : 1;
      if (made + units > maxChars)
        break;
      // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then (2 << 6) | 2 =
      // 82 hex, then (82 << 6) | 2C = 20AC hex. While this loop runs i stays at the lead byte, so
      // an unfinished sequence is returned untouched.
      for (int k = 1; k < length; ++k) {
        if (i + k >= count)
          return {i, made, CutOff(final)};
        uint8_t next = bytes[i + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
          return {i, made, dsInvalid};
        code = (code << 6) | (next & 0x3F);
      }
      if (units == 2) {
        // Splits the twenty bits above 10000 hex into a surrogate pair. For 1F600 hex the rest is
        // F600, the upper ten bits are 3D and the lower ten 200, which gives D83D DE00.
        code -= 0x10000;
        dest[made++] = static_cast<wchar_t>(0xD800 + (code >> 10));
        dest[made++] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
      } else {
        dest[made++] = static_cast<wchar_t>(code);
      }
      i += length;
    }
    return {i, made, dsDone};
  }
};

// UTF-16 units are passed on as they are (the parser judges lone surrogates); a pair is kept
// together so that the parser always sees both halves in one buffer.
class TUtf16Decoder final : public TKelpXMLDecoder {
  PLATFORM_CLASS_NAMED(TUtf16Decoder, TKelpXMLDecoder, L"TUtf16Decoder")
public:
  explicit TUtf16Decoder(bool bigEndian) : FBigEndian(bigEndian) {}
  UINT CodePage() const noexcept override { return FBigEndian ? kpXMLCodePageUTF16BE : kpXMLCodePageUTF16LE; }
  std::string_view Preamble() const noexcept override { return FBigEndian ? Utf16BEBom : Utf16LEBom; }

  TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                              bool final) const override {
    int i = 0, made = 0;
    while (count - i >= 2) {
      uint32_t unit = UnitAt(bytes + i);
      int units = 1;
      if (kpXMLIsHighSurrogate(static_cast<wchar_t>(unit))) {
        // A high surrogate in the last two bytes waits for its partner unless the input is final;
        // then it is passed on alone, as is one that is followed by something other than a low
        // surrogate.
        if (count - i < 4) {
          if (!final)
            return {i, made, dsIncomplete};
        } else if (IsLowSurrogateUnit(UnitAt(bytes + i + 2))) {
          units = 2;
        }
      }
      if (made + units > maxChars)
        return {i, made, dsDone};
      for (int k = 0; k < units; ++k)
        dest[made++] = static_cast<wchar_t>(UnitAt(bytes + i + 2 * k));
      i += 2 * units;
    }
    // The loop ends with one byte over when the count is odd. That byte is judged only if there is
    // still room for a unit; with a full destination it simply stays for the next call.
    if (i < count && made < maxChars)
      return {i, made, CutOff(final)};
    return {i, made, dsDone};
  }

private:
  bool FBigEndian;
  uint32_t UnitAt(const uint8_t* p) const noexcept {
    return FBigEndian ? (uint32_t(p[0]) << 8) | p[1] : uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  }
};

// Code pages of the system whose characters take one byte, or one or two (lead byte first).
class TCodePageDecoder final : public TKelpXMLDecoder {
  PLATFORM_CLASS_NAMED(TCodePageDecoder, TKelpXMLDecoder, L"TCodePageDecoder")
public:
  TCodePageDecoder(UINT codePage, const CPINFOEXW& info) : FCodePage(codePage) {
    // The system lists lead bytes as pairs of first and last value, ended by a zero. Each range is
    // spread into a table so that Decode can tell the length of a character with one lookup. The
    // counter is an int, so a range that ended at 255 would not wrap round.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
      for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b)
        FLeadBytes[b] = true;
    // Code page 42 refuses MB_ERR_INVALID_CHARS; every byte of it is a character.
    FFlags = codePage == 42 ? 0 : MB_ERR_INVALID_CHARS;
  }
  UINT CodePage() const noexcept override { return FCodePage; }

  TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                              bool final) const override {
    // Split the bytes into characters by their lead bytes; at most one unit per character.
    int end = 0, chars = 0;
    TKelpXMLDecodeStatus status = dsDone;
    while (end < count && chars < maxChars) {
      int length = FLeadBytes[bytes[end]] ? 2 : 1;
      if (end + length > count) {
        status = CutOff(final);
        break;
      }
      end += length;
      ++chars;
    }
    // The fast road converts the whole run in one call and accepts it only when it made exactly
    // one unit per character. Anything else, be it a failure or a different number of units, is
    // done again one character at a time. With no bytes the conversion is skipped, since the
    // system call fails for a length of zero.
    if (end > 0 && Convert(bytes, end, dest, maxChars) == chars)
      return {end, chars, status};
    return DecodeOneByOne(bytes, end, dest, maxChars, status);
  }

private:
  UINT FCodePage;
  DWORD FFlags;
  std::array<bool, 256> FLeadBytes{};

  int Convert(const uint8_t* bytes, int count, wchar_t* dest, int room) const {
    return MultiByteToWideChar(FCodePage, FFlags, reinterpret_cast<const char*>(bytes), count, dest, room);
  }

  // The slow road after a failed conversion: keep the characters that convert, stop at the first
  // that does not.
  TKelpXMLDecodeResult DecodeOneByOne(const uint8_t* bytes, int end, wchar_t* dest, int maxChars,
                                      TKelpXMLDecodeStatus status) const {
    int i = 0, made = 0;
    while (i < end) {
      int length = FLeadBytes[bytes[i]] ? 2 : 1;
      // A single character of a code page may turn into more than one unit, hence the small array.
      // The units are copied only when they fit as a whole, so a character is not divided between
      // two calls.
      wchar_t units[4];
      int got = Convert(bytes + i, length, units, 4);
      if (got <= 0)
        return {i, made, dsInvalid};
      if (made + got > maxChars)
        return {i, made, dsDone};
      std::copy(units, units + got, dest + made);
      made += got;
      i += length;
    }
    return {i, made, status};
  }
};

// Used while the encoding is still unknown, up to the end of the XML declaration, which is ASCII.
// Each byte makes exactly one unit, and UnDecodeChars depends on that: it takes the number of
// units as the number of bytes. Other bytes become FFFD for the time being; those beyond the
// declaration are decoded again with the real encoding.
class TProvisionalDecoder final : public TKelpXMLDecoder {
  PLATFORM_CLASS(TProvisionalDecoder, TKelpXMLDecoder)
public:
  UINT CodePage() const noexcept override { return 20127; }

  TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                              bool /*final*/) const override {
    int n = std::max(0, std::min(count, maxChars));
    for (int i = 0; i < n; ++i)
      dest[i] = bytes[i] < 0x80 ? static_cast<wchar_t>(bytes[i]) : wchar_t(0xFFFD);
    return {n, n, dsDone};
  }
};

[[noreturn]] void CodePageNotSupported(UINT codePage) {
  RaiseFmt<ENotSupportedException>(L"Code page %u is not supported", codePage);
}

}  // namespace

TOwned<TKelpXMLDecoder> kpXMLCreateDecoder(UINT codePage) {
  switch (codePage) {
    case kpXMLCodePageUTF8:
      return MakeOwned<TUtf8Decoder>();
    case kpXMLCodePageUTF16LE:
      return MakeOwned<TUtf16Decoder>(false);
    case kpXMLCodePageUTF16BE:
      return MakeOwned<TUtf16Decoder>(true);
    default:
      break;
  }
  // MaxCharSize above 2 is refused because TCodePageDecoder can divide the bytes only into
  // characters of one or two. UTF-8 and UTF-16 have their own decoders and do not get this far.
  CPINFOEXW info{};
  // 0 to 3 name the process's or thread's current code pages, not a document's encoding.
  if (codePage <= 3 || !GetCPInfoExW(codePage, 0, &info) || info.MaxCharSize > 2)
    CodePageNotSupported(codePage);
  return MakeOwned<TCodePageDecoder>(codePage, info);
}

TOwned<TKelpXMLDecoder> kpXMLCreateProvisionalDecoder() { return MakeOwned<TProvisionalDecoder>(); }

// ---- TKelpXMLNodeData ----------------------------------------------------------------------

const std::wstring& TKelpXMLNodeData::GetValue() {
  // Makes the value a string of the node's own first, so the returned reference does not depend on
  // the character buffer. It is good until the node gets its next value.
  FixValue();
  return Value;
}

// Reads the value without copying it. For a value that is still a buffer range the view points
// into that buffer, so it must not be kept over a further read, which may move or overwrite the
// characters.
std::wstring_view TKelpXMLNodeData::ValueView() const noexcept {
  if (ValueStart >= 0 && Buf)
    return std::wstring_view(Buf->data() + ValueStart, static_cast<size_t>(ValueLen));
  return Value;
}

TKelpXMLAtom TKelpXMLNodeData::GetQualifiedName(TKelpXMLNameTable& names) {
  // Joins prefix and local name the first time someone asks and keeps the atom. Prefixed nodes are
  // set up with an empty qualified name for this reason: names that nobody asks for are then not
  // interned a second time.
  if (QualifiedName.IsEmpty())
    QualifiedName = Prefix.IsEmpty() ? LocalName : names.Intern(Prefix.Text() + L":" + LocalName.Text());
  return QualifiedName;
}

void TKelpXMLNodeData::InitValueNode(TKelpXMLNodeKind kind, std::wstring value) {
  Kind = kind;
  // The record was probably an element before, so its names have to go; otherwise a text node
  // would still answer with them.
  LocalName = Prefix = NamespaceURI = QualifiedName = TKelpXMLAtom();
  SetValue(std::move(value));
}

void TKelpXMLNodeData::InitValueNode(TKelpXMLNodeKind kind, const TKelpXMLCharBuffer& buf, int start, int length) {
  Kind = kind;
  LocalName = Prefix = NamespaceURI = QualifiedName = TKelpXMLAtom();
  SetValue(buf, start, length);
}

void TKelpXMLNodeData::InitNamedNode(TKelpXMLNodeKind kind, TKelpXMLAtom localName, TKelpXMLAtom prefix,
                                     TKelpXMLAtom qualifiedName) {
  // Without a local name the atom would equal the one that stands for "no name", and lookups by
  // identity could no longer tell the two apart.
  if (localName.IsEmpty())
    throw EInvalidOperation(L"A named XML node needs a local name");
  Kind = kind;
  LocalName = localName;
  Prefix = prefix;
  QualifiedName = qualifiedName;
  // The namespace is left empty on purpose. A start tag may declare the prefix in a later
  // attribute, so FinishStartTag fills it in when the whole tag has been read.
  NamespaceURI = TKelpXMLAtom();
  ClearValue();
}

// The string keeps its room: node records are reused for every node of their slot.
void TKelpXMLNodeData::ClearValue() noexcept {
  Value.clear();
  ValueLen = 0;
  ValueReady = true;
  ValueStart = -1;
  Buf.reset();
}

void TKelpXMLNodeData::InitValueNodeFrom(TKelpXMLNodeKind kind, std::wstring& text) noexcept {
  Kind = kind;
  LocalName = Prefix = NamespaceURI = QualifiedName = TKelpXMLAtom();
  SwapValue(text);
}

void TKelpXMLNodeData::SetValue(std::wstring value) {
  Value = std::move(value);
  ValueLen = static_cast<int>(Value.size());
  ValueReady = true;
  ValueStart = -1;
  Buf.reset();
}

// Exchanges the strings, so the caller gets back the old value together with its reserved memory.
// TakeCollected relies on this to reuse that memory for Collector and must clear it, or the old
// value would turn up in the next one.
void TKelpXMLNodeData::SwapValue(std::wstring& text) noexcept {
  Value.swap(text);
  ValueLen = static_cast<int>(Value.size());
  ValueReady = true;
  ValueStart = -1;
  Buf.reset();
}

// Keeps the value as a range of the shared buffer instead of copying it. The sum is formed in
// size_t so that it cannot overflow an int. Holding the buffer keeps its memory alive when
// GrowChars replaces it, but not its contents in place: before characters are moved, FixValue has
// to run.
void TKelpXMLNodeData::SetValue(const TKelpXMLCharBuffer& buf, int start, int length) {
  if (!buf || start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > buf->size())
    throw EInvalidOperation(L"XML node value outside its buffer");
  Buf = buf;
  Value.clear();
  ValueStart = start;
  ValueLen = length;
  ValueReady = false;
}

// Turns a range into a string; a second call finds ValueStart at -1 and changes nothing. The text
// is copied before Buf is released, since this may be the last holder of the buffer.
void TKelpXMLNodeData::FixValue() {
  if (ValueStart >= 0) {
    if (!Buf)
      throw EInvalidOperation(L"XML node value range without a buffer");
    Value.assign(Buf->data() + ValueStart, static_cast<size_t>(ValueLen));
    ValueReady = true;
    Buf.reset();
  }
  ValueStart = -1;
}

// Offset counts units to leave out: 3 appends "de" of "abcde", and an offset at or beyond the end
// appends nothing.
void TKelpXMLNodeData::AppendValueTo(int offset, std::wstring& builder) const {
  std::wstring_view value = ValueView();
  if (offset <= 0)
    builder += value;
  else if (static_cast<size_t>(offset) < value.size())
    builder += value.substr(static_cast<size_t>(offset));
}

// ---- TKelpXMLReader ------------------------------------------------------------------------

void TKelpXMLReader::Skip() {
  // Moves past the current node with its content and stops on the node that follows. On <a> in
  // <r><a><b/></a><c/></r> it reads until the depth is back at that of <a>, which is its end tag,
  // and then reads once more to reach <c/>. From an attribute it first goes back to the element.
  if (FStatus != rsReading)
    return;
  BackToElement();
  TKelpXMLNodeData& node = CurrentNode();
  if (node.Kind == nkElement && !node.SelfClosed) {
    // The depth is copied because the reads below put other nodes into the same record.
    int depth = node.Depth;
    while (Read() && CurrentNode().Depth > depth) {
    }
    if (CurrentNode().Kind == nkEndElement)
      Read();
  } else {
    Read();
  }
}

// ---- TKelpXMLTextReader: declarations ------------------------------------------------------

namespace {

// What DoRead does first on the next call. The steps that enter or leave an element are put off
// until then because the tag just returned must stay usable: its attributes, its namespace scope
// and its context are dropped only when the caller reads on.
enum TParseStep : uint8_t {
  psContent = 0,
  psDeclaration = 3,
  psTopLevel = 4,
  psEnterContent = 5,
  psLeaveElement = 6,
  psLeaveEmptyElement = 7,
  psAfterDeclaration = 8,
  psFailed = 9,
  psFinished = 10,
  psPartialText = 20,
};

enum TBlankTextMode : uint8_t { btAll = 0, btSignificant = 1 };

constexpr int RawInitialSize = 8192;
// While the encoding may still change, a refill decodes no more than this many units, which limits
// what UnDecodeChars has to throw away and decode again.
constexpr int AppendModeMaxChars = 80;
constexpr size_t BlankLookAhead = 4095;

bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }
bool IsLow(wchar_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// Without the characters below 33 at both ends.
std::wstring_view Trimmed(std::wstring_view text) noexcept {
  size_t first = 0, last = text.size();
  while (first < last && text[first] < 33)
    ++first;
  while (last > first && text[last - 1] < 33)
    --last;
  return text.substr(first, last - first);
}

wchar_t AsciiLower(wchar_t c) noexcept { return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c; }

bool SameAsciiText(std::wstring_view a, std::wstring_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

// The code page of an encoding name that a declaration gives, compared without case.
UINT CodePageOfName(const std::wstring& name) {
  UINT codePage = 0;
  if (!TEncoding::TryCodePageOfName(name, codePage))
    RaiseFmt<ENotSupportedException>(L"Encoding '%s' is not supported", name);
  return codePage;
}

// The stream and a name table from the settings are only pointed to and must outlive the reader.
// FCurrentNode points into NodeStack, either to slot 0 or, while the caller walks the attributes,
// to one of the slots after it. Parsing always works on slot 0, so the steps that follow a start
// tag set the pointer back.
class TKelpXMLTextReader final : public TKelpXMLReader {
  PLATFORM_CLASS(TKelpXMLTextReader, TKelpXMLReader)
public:
  TKelpXMLTextReader(const TKelpXMLReaderSettings& settings, TStream* stream);
  ~TKelpXMLTextReader() override;

  std::wstring GetValue() override;
  std::wstring_view GetValueView() override;
  std::wstring GetAttr(std::wstring_view localName, std::wstring_view namespaceURI) override;
  std::wstring ResolvePrefix(std::wstring_view prefix) override;
  bool BackToElement() override;
  bool NextAttribute() override;
  bool Read() override;
  bool FindAttr(std::wstring_view name, std::wstring& value) override;
  bool FindAttr(std::wstring_view prefix, std::wstring_view localName, std::wstring_view namespaceURI,
                std::wstring& value) override;

private:
  // A reference read at a "&": what it was and what replaces it.
  enum TRefKind : uint8_t { rkOther, rkNamed, rkNumeric };
  struct TRef {
    TRefKind Kind = rkOther;
    wchar_t Chars[2] = {0, 0};
    int Count = 0;
    int End = -1;  // after the ";"; -1: not a reference we expand; -2: the buffer ended first
  };

  // The input state.
  struct TParsingState {
    // Shared with the nodes whose values are ranges of it, so replacing it here does not free it
    // under them.
    TKelpXMLCharBuffer Buf;
    wchar_t* Chars = nullptr;  // Buf's data
    int Length = 0;            // Buf's size
    int Pos = 0;
    // Pos <= BufEnd < Length, and Chars[BufEnd] is 0. The zero ends the scanning loops, which test
    // character classes without checking for the end; a real zero in the input looks the same, so
    // code that meets one compares the index with BufEnd to know.
    int BufEnd = 0;
    UINT Encoding = kpXMLCodePageUTF8;
    // As long as this is set, characters and bytes are only added and not moved, so the decoded
    // text can be traced back to its bytes. ParseDeclaration ends it in both outcomes, and
    // UnDecodeChars refuses to work afterwards.
    bool AppendMode = false;
    TStream* Source = nullptr;
    TOwned<TKelpXMLDecoder> Decoding;
    bool ProvisionalAscii = false;
    std::vector<uint8_t> Raw;
    // The bytes from RawPos up to RawEnd have been read but not yet decoded.
    int RawPos = 0, RawEnd = 0;
    int Line = 1;
    // One before the index of the line's first character, so that Pos - LineStart counts columns
    // from 1. It is lowered together with Pos when the buffer closes up and can then be negative.
    int LineStart = -1;
    // AtEnd says that the last byte has been decoded too; SourceDone only that the stream has no
    // more to give. Between the two, Refill still has characters to deliver.
    bool AtEnd = false;
    bool SourceDone = false;
  };

  TKelpXMLAtom EmptyAtom, XmlAtom, XmlNsAtom, NsXmlAtom, NsXmlNsAtom;
  uint8_t Step = psDeclaration;
  TParsingState ps;
  int AttrTotal = 0;
  // Attributes below this index hold strings; from it on their values may still be ranges of the
  // buffer. A refill turns those into strings, so each value is fixed once however many
  // refills an element with many attributes takes.
  int FirstRangeAttr = INT_MAX;
  // Set when the current start tag has a prefixed attribute. Their namespaces wait for the end of
  // the tag, and tags without such attributes skip the pass.
  bool AttrNsPending = false;
  int AttrCursor = -1;
  int Level = 0;
  // Where parsing goes on after one of the put-off steps or a partial text is done.
  uint8_t NextStep = psTopLevel;
  // The current node in slot 0 and the attributes of the current element after it.
  std::vector<TOwned<TKelpXMLNodeData>> NodeStack;
  // An element whose content is being read: what its end tag needs. Kept apart from the node
  // records and small, so that a document that leaves a million elements open costs about ten
  // times its text, not the size of a node record for each.
  struct TOpenElement {
    TKelpXMLAtom LocalName, Prefix;
    int Line = 0, Position = 0;
    bool OwnsContext = false;
  };
  std::deque<TOpenElement> OpenElements;  // Level of them, the outermost first
  bool CheckChars, SkipComments, SkipInstructions;
  int LineOffset, PositionOffset;
  bool Namespaces;
  TBlankTextMode BlankTextMode;
  int64_t CharsDecoded = 0;
  // The first byte after a byte-order mark; UnDecodeChars counts from here.
  int FirstBytePos = 0;
  // 0: not decided yet, 1: a fragment, which may have text and several elements at the top, 9: a
  // document with a single root. Undecided input becomes a fragment at the first thing that a
  // document could not hold.
  uint8_t TopLevelKind = 0;
  TKelpXMLAtom LastPrefix;
  int64_t MaxCharactersInDocument;
  TOwned<TKelpXMLNamespaceManager> NsStack;
  TOwned<TKelpXMLNameTable> OwnNames;
  // While set, ScanCommentOrCData checks the text and counts lines but does not move characters.
  bool Skipping = false;
  bool RootSeen = false;
  std::wstring Collector;
  // The innermost context. The chain is owned by the reader: LeaveContext frees one link at a time
  // and the destructor the rest.
  TXmlContext* Context = nullptr;

  wchar_t At(int p) const noexcept { return ps.Chars[p]; }
  bool Has(int p, uint8_t classBits) const noexcept { return kpXMLHasClass(ps.Chars[p], classBits); }
  // Also False when the buffer ends before the text does, so a caller that wants to report a
  // mismatch has to call Ensure first.
  bool TextAt(int p, std::wstring_view text) const noexcept {
    return ps.BufEnd - p >= static_cast<int>(text.size()) &&
           std::wstring_view(ps.Chars + p, text.size()) == text;
  }

  // Input layer.
  void OpenInput(TStream* stream, UINT encoding);
  UINT SniffEncoding();
  void UseEncoding(UINT encoding);
  int Refill();
  int RefillKeeping(std::initializer_list<int*> indices);
  bool Ensure(int count);
  void GrowChars();
  int PrepareCharRoom();
  void PrepareByteRoom();
  void ReadSource();
  int DecodeChars(int maxChars);
  void CountDecoded(int count);
  void ChangeEncoding(UINT encoding);
  void SettleOnUTF8();
  void UnDecodeChars();
  void FixAttrValues();
  // The node's value becomes what Collector gathered; Collector is left empty for the next value.
  void TakeCollected(TKelpXMLNodeData& node) noexcept {
    node.SwapValue(Collector);
    Collector.clear();
  }
  void TakeCollected(TKelpXMLNodeData& node, TKelpXMLNodeKind kind) noexcept {
    node.InitValueNodeFrom(kind, Collector);
    Collector.clear();
  }
  // p is the index just after the line break. If the break ends at index 9, p is 10 and LineStart
  // becomes 9, so a character at index 12 is in column 3.
  void NewLineAt(int p) noexcept {
    ++ps.Line;
    ps.LineStart = p - 1;
  }
  int CurrentColumn() const noexcept { return ps.Pos - ps.LineStart; }

  // Error primitives; every reader error goes through them.
  [[noreturn]] void Fail(std::wstring_view message, std::initializer_list<TFormatArg> args = {});
  [[noreturn]] void Fail(int p, std::wstring_view message, std::initializer_list<TFormatArg> args = {});
  [[noreturn]] void FailAt(std::wstring_view message, std::initializer_list<TFormatArg> args, int line, int position);
  [[noreturn]] void FailNoPosition(std::wstring_view message, std::wstring_view arg);
  [[noreturn]] void FailBadChar(int p);
  [[noreturn]] void FailUnexpected(std::wstring_view expected1, std::wstring_view expected2 = {});
  [[noreturn]] void FailUnexpected(int p, std::wstring_view expected1, std::wstring_view expected2 = {});
  [[noreturn]] void FailNeedSpace(int p);
  [[noreturn]] void FailUnclosed();
  [[noreturn]] void FailTagMismatch(const TOpenElement& element);
  std::wstring TokenAt();
  void EnterErrorState(const EKelpXMLException* error) noexcept;

  // Parser steps and markup.
  bool DoRead();
  // Slot 0 is the current node, slot 1 + I the current element's attribute I.
  TKelpXMLNodeData& NodeAt(int slot, int depth);
  TKelpXMLAtom QualifiedNameOf(const TOpenElement& element);
  void OpenElement();
  void CloseElement();
  // Only the count is reset; the records stay in their slots and are used again by the attributes
  // of the next element.
  void ClearAttrs() noexcept {
    AttrCursor = -1;
    AttrTotal = 0;
    FirstRangeAttr = INT_MAX;
  }
  void FinishInput();
  void EnterContext();
  void LeaveContext();
  void SetNodePosition(TKelpXMLNodeData& node) noexcept {
    node.Line = ps.Line;
    node.Position = CurrentColumn();
  }
  bool ParseTopLevel();
  bool ParseContent();
  void ParseEndTag();
  bool ParseCommentNode();
  void ParseCommentOrCData(TKelpXMLNodeKind kind);
  bool ScanCommentOrCData(TKelpXMLNodeKind kind, int& start, int& end);
  bool ParseInstruction();
  bool ScanInstructionValue(int& start, int& end);
  int ScanName(bool qualified, int& colonPos);
  int SkipBlanks(std::wstring* builder);
  bool ParseDeclaration();
  void SkipDoctype();
  void SkipQuotedId();
  void SkipToChar(wchar_t stopChar, bool recognizeLiterals);

  // Start tags, attributes, text and references.
  void ParseStartTag();
  void ParseAttrList();
  void FinishStartTag();
  TKelpXMLAtom PrefixAtom(int start, int length);
  TKelpXMLNodeData& NewAttr(int nameEnd, int colonPos);
  TKelpXMLNodeData& NewAttrNode(TKelpXMLAtom localName, TKelpXMLAtom prefix, TKelpXMLAtom qualifiedName);
  void ParseAttrValue(TKelpXMLNodeData& attr, wchar_t quote);
  void ParseAttrValueSlow(TKelpXMLNodeData& attr, wchar_t quote);
  void OnSpecialAttr(TKelpXMLNodeData& attr);
  void DeclarePrefix(TKelpXMLAtom prefix, TKelpXMLAtom uri, TKelpXMLNodeData& attr);
  void OnXmlAttr(TKelpXMLNodeData& attr);
  TKelpXMLAtom ResolveNodePrefix(TKelpXMLNodeData& node);
  void ResolveAttrNs();
  void CheckDuplicateAttrs();
  int FindDuplicateAttrByMap();
  TKelpXMLNodeData& AttrNode(int index) { return *NodeStack[static_cast<size_t>(1 + index)]; }
  TKelpXMLNodeKind BlankKind() const noexcept;
  bool ParseTextNode();
  bool ScanText(int& start, int& end, int& orChars);
  bool ParseTopLevelBlank();
  void CompletePartialText();
  void SkipPartialText();
  TRef ScanRef(int p);
  TRef ScanNumericRef(int p);
  TRef ScanNamedRef(int p) const;
  TRef ReadRef(int& p);
};

}  // namespace

// ---- TKelpXMLTextReader: creation and input layer ------------------------------------------

TOwned<TKelpXMLReader> TKelpXMLReader::CreateReader(const TKelpXMLReaderSettings& settings, TStream* stream) {
  if (!stream)
    throw EKelpXMLArgumentNullException(L"input");
  return MakeOwned<TKelpXMLTextReader>(settings, stream);
}

TKelpXMLTextReader::TKelpXMLTextReader(const TKelpXMLReaderSettings& settings, TStream* stream)
    : CheckChars(settings.CheckChars),
      SkipComments(settings.SkipComments),
      SkipInstructions(settings.SkipInstructions),
      LineOffset(settings.LineOffset),
      PositionOffset(settings.PositionOffset),
      Namespaces(settings.Namespaces),
      BlankTextMode(settings.SkipBlankText ? btSignificant : btAll),
      MaxCharactersInDocument(settings.MaxCharactersInDocument) {
  Context = New<TXmlContext>(nullptr);
  Collector.reserve(16);
  // A table from the caller lets several readers share atoms. Otherwise the reader makes its own,
  // and atoms taken from it do not outlive the reader.
  if (settings.Names) {
    FNames = settings.Names;
  } else {
    OwnNames = MakeOwned<TKelpXMLNameTable>();
    FNames = OwnNames.get();
  }
  NsStack = MakeOwned<TKelpXMLNamespaceManager>(*FNames);
  EmptyAtom = FNames->Intern(L"");
  XmlAtom = FNames->Intern(L"xml");
  XmlNsAtom = FNames->Intern(L"xmlns");
  NsXmlAtom = FNames->Intern(NsXml);
  NsXmlNsAtom = FNames->Intern(NsXmlNs);
  NodeStack.resize(8);
  NodeStack[0] = MakeOwned<TKelpXMLNodeData>();
  FCurrentNode = NodeStack[0].get();
  // The offsets let a document embedded in a larger text report positions in that text: with a
  // PositionOffset of 5, LineStart is -6 and the first character is in column 6. The node before
  // the first Read gets the place just ahead of that.
  ps.Line = LineOffset + 1;
  ps.LineStart = -PositionOffset - 1;
  FCurrentNode->Line = ps.Line - 1;
  FCurrentNode->Position = CurrentColumn() - 1;
  Step = psDeclaration;
  NextStep = psTopLevel;
  TopLevelKind = settings.Conformance == xcAuto ? 0 : settings.Conformance == xcFragment ? 1 : 9;
  // Opening the input already reads and decodes, so creating a reader can raise. The destructor
  // does not run for an object whose constructor throws, so the context, a plain pointer, has to
  // be freed here; the owned members free themselves.
  try {
    OpenInput(stream, settings.Encoding);
  } catch (const EKelpXMLException& e) {
    EnterErrorState(&e);
    TXmlContext::FreeChain(Context);
    throw;
  } catch (...) {
    EnterErrorState(nullptr);
    TXmlContext::FreeChain(Context);
    throw;
  }
}

TKelpXMLTextReader::~TKelpXMLTextReader() { TXmlContext::FreeChain(Context); }

void TKelpXMLTextReader::OpenInput(TStream* stream, UINT encoding) {
  ps.Source = stream;
  ps.Raw.assign(RawInitialSize, 0);
  // One unit more than there are bytes, for the zero that closes the decoded text.
  ps.Buf = std::make_shared<std::vector<wchar_t>>(ps.Raw.size() + 1, wchar_t(0));
  ps.Chars = ps.Buf->data();
  ps.Length = static_cast<int>(ps.Buf->size());
  // A stream may return fewer bytes than asked for, so it is read until the four that
  // SniffEncoding looks at are there or the stream ends.
  while (ps.RawEnd < 4 && !ps.SourceDone)
    ReadSource();
  if (encoding == 0)
    encoding = SniffEncoding();
  UseEncoding(encoding);
  // The mark is taken off whether the encoding was given by the settings or found by sniffing, as
  // long as it is the mark of that encoding.
  std::string_view preamble = ps.Decoding->Preamble();
  if (!preamble.empty() && ps.RawEnd >= static_cast<int>(preamble.size()) &&
      std::equal(preamble.begin(), preamble.end(), ps.Raw.begin(),
                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
    ps.RawPos = static_cast<int>(preamble.size());
  FirstBytePos = ps.RawPos;
  // Set before the first Refill, because the characters it decodes may have to be taken back when
  // the declaration names another encoding.
  ps.AppendMode = true;
  Refill();
}

// 0 when the first bytes say nothing; the provisional decoding then reads up to the declaration.
UINT TKelpXMLTextReader::SniffEncoding() {
  if (ps.RawEnd < 2)
    return 0;
  const std::vector<uint8_t>& r = ps.Raw;
  // The first byte goes into the high half, so the values read like the bytes in the file. A "<"
  // in UTF-16 LE is the bytes 3C 00 and gives 3C00; in UTF-16 BE it gives 003C. That way UTF-16 is
  // recognized without a mark.
  uint16_t first = static_cast<uint16_t>((r[0] << 8) | r[1]);
  uint16_t second = ps.RawEnd < 4 ? 0 : static_cast<uint16_t>((r[2] << 8) | r[3]);
  switch (first) {
    case 0x0000:
      if (second == 0x003C || second == 0x3C00 || second == 0xFEFF || second == 0xFFFE)
        throw ENotImplemented(L"Not implemented");
      return 0;
    case 0xFEFF:
      throw ENotImplemented(L"Not implemented");
    case 0xFFFE:
    case 0x3C00:
      if (second == 0x0000)
        throw ENotImplemented(L"Not implemented");
      return kpXMLCodePageUTF16LE;
    case 0x003C:
      if (second == 0x0000)
        throw ENotImplemented(L"Not implemented");
      return kpXMLCodePageUTF16BE;
    case 0x4C6F:
      if (second == 0xA794)
        Fail(L"UnknownEncoding: ebcdic");
      return 0;
    case 0xEFBB:
      if (ps.RawEnd >= 3 && r[2] == 0xBF)
        return kpXMLCodePageUTF8;
      return 0;
    default:
      return 0;
  }
}

void TKelpXMLTextReader::UseEncoding(UINT encoding) {
  // ps.Encoding says UTF-8 here although a provisional decoder is at work, so the encoding alone
  // does not tell whether the text still has to be decoded properly. ProvisionalAscii does, and
  // ChangeEncoding tests it.
  if (encoding == 0) {
    ps.Encoding = kpXMLCodePageUTF8;
    ps.Decoding = kpXMLCreateProvisionalDecoder();
    ps.ProvisionalAscii = true;
    return;
  }
  // The decoder is made before the other fields are set; an unsupported code page raises here and
  // leaves the old state whole.
  ps.Decoding = kpXMLCreateDecoder(encoding);
  ps.Encoding = encoding;
  ps.ProvisionalAscii = false;
}

void TKelpXMLTextReader::ReadSource() {
  // Without room nothing is read and that is not taken for the end: undecoded bytes are then still
  // waiting. Zero or less from the stream is final, and Refill does not ask it again.
  int room = static_cast<int>(ps.Raw.size()) - ps.RawEnd;
  if (room <= 0)
    return;
  int32_t got = ps.Source->Read(ps.Raw.data() + ps.RawEnd, room);
  if (got <= 0)
    ps.SourceDone = true;
  else
    ps.RawEnd += std::min(got, room);
}

void TKelpXMLTextReader::FixAttrValues() {
  // Called before characters move or the buffer is replaced. The current node may hold a range as
  // well, for instance the first piece of a text. Attributes below FirstRangeAttr are strings
  // already and are not visited again.
  FCurrentNode->FixValue();
  for (int i = FirstRangeAttr; i < AttrTotal; ++i)
    AttrNode(i).FixValue();
  FirstRangeAttr = INT_MAX;
}

void TKelpXMLTextReader::GrowChars() {
  FixAttrValues();
  // Indices stay as they are, but the address of the characters changes, so code that keeps a
  // pointer to ps.Chars has to fetch it again after a refill. The copy takes one unit more than
  // the text, the closing zero.
  auto bigger = std::make_shared<std::vector<wchar_t>>(static_cast<size_t>(ps.Length) * 2, wchar_t(0));
  std::copy(ps.Chars, ps.Chars + ps.BufEnd + 1, bigger->data());
  ps.Buf = std::move(bigger);
  ps.Chars = ps.Buf->data();
  ps.Length = static_cast<int>(ps.Buf->size());
}

// Makes room for decoded characters and returns how many the refill may decode (at least 2, so a
// surrogate pair always fits).
int TKelpXMLTextReader::PrepareCharRoom() {
  if (ps.AppendMode) {
    if (ps.Length - ps.BufEnd - 1 < 2)
      GrowChars();
    return std::min(ps.Length - ps.BufEnd - 1, AppendModeMaxChars);
  }
  // When half of the buffer or more is used, the unread characters are moved to the front. With
  // Length 8193, Pos 8000 and BufEnd 8192, the 192 unread units go to index 0, LineStart falls by
  // 8000 and the refill may decode 8000 units. If nearly the whole buffer is unread, moving would
  // gain nothing and the buffer grows.
  if (ps.Length - ps.BufEnd <= ps.Length / 2) {
    int unconsumed = ps.BufEnd - ps.Pos;
    if (unconsumed >= ps.Length - 3) {
      GrowChars();
    } else if (ps.Pos > 0) {
      // Values that are still ranges of the buffer become strings before their characters move.
      FixAttrValues();
      std::copy(ps.Chars + ps.Pos, ps.Chars + ps.BufEnd, ps.Chars);
      ps.LineStart -= ps.Pos;
      ps.Pos = 0;
      ps.BufEnd = unconsumed;
    }
  }
  if (ps.Length - ps.BufEnd - 1 < 2)
    GrowChars();
  return ps.Length - ps.BufEnd - 1;
}

void TKelpXMLTextReader::PrepareByteRoom() {
  int undecoded = ps.RawEnd - ps.RawPos;
  int size = static_cast<int>(ps.Raw.size());
  // In append mode the bytes must stay where they are, as UnDecodeChars goes back to the first of
  // them; so the buffer is enlarged when both the undecoded bytes and the free room are fewer than
  // six.
  if (ps.AppendMode) {
    if (undecoded < 6 && size - ps.RawEnd < 6)
      ps.Raw.resize(ps.Raw.size() * 2);
    return;
  }
  // A small rest is moved to the front to make room for the next read. More than 128 bytes are not
  // copied; decoding uses them up first and the move comes with a later refill.
  if (undecoded <= 128 && ps.RawPos > 0) {
    std::copy(ps.Raw.begin() + ps.RawPos, ps.Raw.begin() + ps.RawEnd, ps.Raw.begin());
    ps.RawPos = 0;
    ps.RawEnd = undecoded;
  }
}

// Adds characters at BufEnd and returns how many; 0 means the end of the input. Pos may have
// become smaller and the buffer another one, so the caller must recompute its indices or go
// through RefillKeeping.
int TKelpXMLTextReader::Refill() {
  if (ps.AtEnd)
    return 0;
  for (;;) {
    int maxChars = PrepareCharRoom();
    PrepareByteRoom();
    if (!ps.SourceDone)
      ReadSource();
    int count = DecodeChars(maxChars);
    if (count > 0) {
      CountDecoded(count);
      ps.Chars[ps.BufEnd] = 0;
      return count;
    }
    // A sequence cut off by the end of the bytes read so far waits for more bytes.
    if (ps.SourceDone && ps.RawPos == ps.RawEnd) {
      ps.AtEnd = true;
      ps.Chars[ps.BufEnd] = 0;
      return 0;
    }
  }
}

int TKelpXMLTextReader::RefillKeeping(std::initializer_list<int*> indices) {
  // If the refill closed up the buffer, Pos fell by the number of characters dropped, and the
  // given indices fall by the same. With Pos going from 8000 to 0, an index of 8005 becomes 5.
  // Negative ones, such as "no colon", are left alone. The indices must not lie before Pos, where
  // the characters are gone.
  int before = ps.Pos;
  int count = Refill();
  int shift = before - ps.Pos;
  if (shift != 0)
    for (int* index : indices)
      if (*index >= 0)
        *index -= shift;
  return count;
}

// Makes at least count characters available from Pos on, or returns False at the end of the input.
// It may move the buffer, so a local index taken before the call is stale after it.
bool TKelpXMLTextReader::Ensure(int count) {
  while (ps.BufEnd - ps.Pos < count)
    if (Refill() == 0)
      return false;
  return true;
}

int TKelpXMLTextReader::DecodeChars(int maxChars) {
  int available = ps.RawEnd - ps.RawPos;
  if (available <= 0)
    return 0;
  TKelpXMLDecodeResult r = ps.Decoding->Decode(ps.Raw.data() + ps.RawPos, available, ps.Chars + ps.BufEnd,
                                                maxChars, ps.SourceDone);
  // The error waits until the characters before the bad bytes have been handed over. An earlier
  // fault in the markup is therefore reported first, and the position given is that of the bad
  // bytes.
  if (r.Status == dsInvalid && r.CharsMade == 0) {
    ps.Chars[ps.BufEnd] = 0;
    Fail(ps.BufEnd, L"Invalid character in the given encoding.");
  }
  ps.RawPos += r.BytesUsed;
  ps.BufEnd += r.CharsMade;
  return r.CharsMade;
}

void TKelpXMLTextReader::CountDecoded(int count) {
  // Zero or less means no limit, and then nothing is counted. The overflow test comes before the
  // addition, as signed overflow is undefined.
  if (MaxCharactersInDocument <= 0)
    return;
  if (CharsDecoded > INT64_MAX - count)
    FailNoPosition(L"The input document has exceeded a limit set by %s.", L"MaxCharactersInDocument");
  CharsDecoded += count;
  if (CharsDecoded > MaxCharactersInDocument)
    FailNoPosition(L"The input document has exceeded a limit set by %s.", L"MaxCharactersInDocument");
}

void TKelpXMLTextReader::ChangeEncoding(UINT encoding) {
  // The same encoding needs no work unless the decoder is still the provisional one, for which
  // ps.Encoding also says UTF-8.
  if (!ps.ProvisionalAscii && encoding == ps.Encoding)
    return;
  // The order matters: UnDecodeChars needs append mode and the old decoder to find the byte where
  // the unread text starts. After that the new decoder takes over and the buffers may close up
  // again.
  UnDecodeChars();
  ps.AppendMode = false;
  UseEncoding(encoding);
  Refill();
}

void TKelpXMLTextReader::SettleOnUTF8() {
  // Called when no encoding was named. An encoding known from the first bytes or from the settings
  // stays.
  if (ps.ProvisionalAscii)
    ChangeEncoding(kpXMLCodePageUTF8);
}

// Drops the characters decoded after Pos; the bytes they came from are decoded again with the
// new decoding. The buffers only grew so far, so Buf[0 .. Pos-1] came from the bytes at
// FirstBytePos, and decoding them again tells how many bytes they took.
void TKelpXMLTextReader::UnDecodeChars() {
  if (!ps.AppendMode)
    throw EInvalidOperation(L"UnDecodeChars cannot be called after ps.appendMode has been changed to false");
  // The characters taken back will be counted again when they are decoded anew.
  if (MaxCharactersInDocument > 0)
    CharsDecoded -= ps.BufEnd - ps.Pos;
  int bytes = 0;
  // The provisional decoder makes one unit per byte, so after a declaration of 38 characters the
  // next byte is the 38th after FirstBytePos. Other decoders give no such rule, and the text is
  // decoded once more just to see how many bytes it used.
  if (ps.ProvisionalAscii) {
    bytes = ps.Pos;
  } else if (ps.Pos > 0) {
    std::vector<wchar_t> scratch(static_cast<size_t>(std::max(ps.Pos, 2)));
    TKelpXMLDecodeResult r = ps.Decoding->Decode(ps.Raw.data() + FirstBytePos, ps.RawEnd - FirstBytePos,
                                                  scratch.data(), std::max(ps.Pos, 2), true);
    if (r.CharsMade != ps.Pos)
      throw EInvalidOperation(L"The current position must be in the valid character range.");
    bytes = r.BytesUsed;
  }
  ps.RawPos = FirstBytePos + bytes;
  ps.BufEnd = ps.Pos;
  ps.Chars[ps.BufEnd] = 0;
  // A short document may have been decoded to its end already. Without this the next Refill would
  // return at once and the rest would be lost.
  ps.AtEnd = false;
}

// ---- Error primitives ----------------------------------------------------------------------

void TKelpXMLTextReader::Fail(std::wstring_view message, std::initializer_list<TFormatArg> args) {
  throw EKelpXMLException(message, args, ps.Line, CurrentColumn());
}

void TKelpXMLTextReader::Fail(int p, std::wstring_view message, std::initializer_list<TFormatArg> args) {
  // The position in the error is computed from Pos, so Pos is moved to the culprit first.
  ps.Pos = p;
  Fail(message, args);
}

void TKelpXMLTextReader::FailAt(std::wstring_view message, std::initializer_list<TFormatArg> args, int line,
                                int position) {
  throw EKelpXMLException(message, args, line, position);
}

void TKelpXMLTextReader::FailNoPosition(std::wstring_view message, std::wstring_view arg) {
  throw EKelpXMLException(message, {TFormatArg(arg)}, 0, 0);
}

void TKelpXMLTextReader::FailBadChar(int p) {
  auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, p);
  Fail(p, L"'%s', hexadecimal value %s, is an invalid character.", {args[0], args[1]});
}

void TKelpXMLTextReader::FailUnexpected(std::wstring_view expected1, std::wstring_view expected2) {
  // An empty token can only mean the end of the input, so that gets its own message.
  std::wstring token = TokenAt();
  if (token.empty())
    Fail(L"Unexpected end of file has occurred.");
  if (expected2.empty())
    Fail(L"'%s' is an unexpected token. The expected token is '%s'.", {token, expected1});
  Fail(L"'%s' is an unexpected token. The expected token is '%s' or '%s'.", {token, expected1, expected2});
}

void TKelpXMLTextReader::FailUnexpected(int p, std::wstring_view expected1, std::wstring_view expected2) {
  ps.Pos = p;
  FailUnexpected(expected1, expected2);
}

void TKelpXMLTextReader::FailNeedSpace(int p) {
  ps.Pos = p;
  std::wstring token = TokenAt();
  if (token.empty())
    Fail(L"Unexpected end of file has occurred.");
  Fail(L"'%s' is an unexpected token. Expecting white space.", {token});
}

// The run of name characters at Pos, or the single character there; refilled first, so the
// token does not depend on where the buffer happens to end.
std::wstring TKelpXMLTextReader::TokenAt() {
  if (ps.Pos == ps.BufEnd && Refill() == 0)
    return std::wstring();
  if (!Has(ps.Pos, xccNCNameChar))
    return std::wstring(1, At(ps.Pos));
  int p = ps.Pos;
  for (;;) {
    while (Has(p, xccNCNameChar))
      ++p;
    if (p < ps.BufEnd || RefillKeeping({&p}) == 0)
      break;
  }
  return std::wstring(ps.Chars + ps.Pos, static_cast<size_t>(p - ps.Pos));
}

void TKelpXMLTextReader::EnterErrorState(const EKelpXMLException* error) noexcept {
  // From now on DoRead returns False, so a caller that goes on after the exception gets no more
  // nodes. The current node takes the place of the error, if it has one, and can be asked for it.
  Step = psFailed;
  FStatus = rsError;
  if (error && FCurrentNode) {
    FCurrentNode->Line = error->LineNumber();
    FCurrentNode->Position = error->LinePosition();
  }
}

// The innermost few, each name cut short: the error goes into message boxes, and a document may
// leave a million elements open.
void TKelpXMLTextReader::FailUnclosed() {
  constexpr int kListed = 5;
  constexpr size_t kNameChars = 40;
  std::wstring list;
  for (int i = Level - 1; i >= 0 && i >= Level - kListed; --i) {
    // The atom is a temporary, but its text lies in the name table, so the reference stays good.
    const std::wstring& name = QualifiedNameOf(OpenElements[static_cast<size_t>(i)]).Text();
    // A name of 50 units is cut to 37 plus three dots. If the last unit kept were the first half
    // of a surrogate pair, one more is taken off, so that the message holds no broken character.
    // With seven open elements, five are listed and " and 2 more" follows.
    size_t cut = name.size() > kNameChars ? kNameChars - 3 : name.size();
    if (cut < name.size() && kpXMLIsHighSurrogate(name[cut - 1]))
      --cut;
    list += (list.empty() ? L"" : L", ") + name.substr(0, cut) + (cut < name.size() ? L"..." : L"");
  }
  if (Level > kListed)
    list += Format(L" and %d more", Level - kListed);
  Fail(ps.BufEnd, L"Unexpected end of file has occurred. The following elements are not closed: %s.", {list});
}

void TKelpXMLTextReader::FailTagMismatch(const TOpenElement& element) {
  int colon;
  int end = ScanName(true, colon);
  std::wstring endName(ps.Chars + ps.Pos, static_cast<size_t>(end - ps.Pos));
  Fail(L"The '%s' start tag on line '%s' position '%s' does not match the end tag of '%s'.",
       {QualifiedNameOf(element).Text(), IntToStr(element.Line), IntToStr(element.Position), endName});
}

// ---- TKelpXMLTextReader: reading interface -------------------------------------------------

bool TKelpXMLTextReader::Read() {
  // Whatever goes wrong, also in the stream or for lack of memory, puts the reader into the error
  // state before the exception goes on. Without that, the next call would continue in the middle
  // of a half-read construct.
  try {
    return DoRead();
  } catch (const EKelpXMLException& e) {
    EnterErrorState(&e);
    throw;
  } catch (...) {
    EnterErrorState(nullptr);
    throw;
  }
}

std::wstring TKelpXMLTextReader::GetValue() { return std::wstring(GetValueView()); }

std::wstring_view TKelpXMLTextReader::GetValueView() {
  // A long text may have been returned with its first piece only. The rest is read now, and Step
  // is set on so that the next Read does not try to skip it again.
  if (Step == psPartialText) {
    try {
      CompletePartialText();
    } catch (const EKelpXMLException& e) {
      EnterErrorState(&e);
      throw;
    } catch (...) {
      EnterErrorState(nullptr);
      throw;
    }
    Step = NextStep;
  }
  // Blanks at both ends are left out unless xml:space="preserve" is in force, also for attribute
  // values read through the cursor. GetAttr and FindAttr return values untrimmed. The view is good
  // until the reader moves on.
  std::wstring_view value = FCurrentNode->ValueView();
  return Context->Space == xsPreserve ? value : Trimmed(value);
}

std::wstring TKelpXMLTextReader::GetAttr(std::wstring_view localName, std::wstring_view namespaceURI) {
  // A local name that is not in the table cannot belong to an attribute that was read, so the
  // search ends before it starts. An absent attribute and an empty value both give an empty string
  // here; FindAttr tells them apart.
  TKelpXMLAtom local = FNames->Find(localName);
  if (local.IsEmpty())
    return std::wstring();
  TKelpXMLAtom ns = FNames->Find(namespaceURI);
  for (int i = 0; i < AttrTotal; ++i) {
    TKelpXMLNodeData& attr = AttrNode(i);
    if (attr.LocalName == local && attr.NamespaceURI == ns)
      return attr.GetValue();
  }
  return std::wstring();
}

std::wstring TKelpXMLTextReader::ResolvePrefix(std::wstring_view prefix) {
  return Namespaces ? NsStack->Resolve(prefix).Text() : std::wstring();
}

bool TKelpXMLTextReader::BackToElement() {
  if (FCurrentNode->Kind != nkAttribute)
    return false;
  AttrCursor = -1;
  FCurrentNode = NodeStack[0].get();
  return true;
}

bool TKelpXMLTextReader::NextAttribute() {
  // At the last attribute the cursor stays where it is, so that attribute remains the current
  // node.
  if (AttrCursor + 1 >= AttrTotal)
    return false;
  ++AttrCursor;
  FCurrentNode = &AttrNode(AttrCursor);
  return true;
}

bool TKelpXMLTextReader::FindAttr(std::wstring_view name, std::wstring& value) {
  value.clear();
  if (name.find(L':') != std::wstring_view::npos) {
    // Interned rather than looked up: qualified names are joined on demand, so the table may not
    // hold this one although an attribute has it. GetQualifiedName then gives the same atom.
    TKelpXMLAtom qualified = FNames->Intern(name);
    for (int i = 0; i < AttrTotal; ++i)
      if (AttrNode(i).GetQualifiedName(*FNames) == qualified) {
        value = AttrNode(i).GetValue();
        return true;
      }
    return false;
  }
  TKelpXMLAtom local = FNames->Find(name);
  if (local.IsEmpty())
    return false;
  // Without a colon in the name only attributes without a prefix count: "id" does not find "p:id".
  for (int i = 0; i < AttrTotal; ++i)
    if (AttrNode(i).LocalName == local && AttrNode(i).Prefix.IsEmpty()) {
      value = AttrNode(i).GetValue();
      return true;
    }
  return false;
}

bool TKelpXMLTextReader::FindAttr(std::wstring_view prefix, std::wstring_view localName,
                                  std::wstring_view namespaceURI, std::wstring& value) {
  value.clear();
  TKelpXMLAtom local = FNames->Find(localName);
  if (local.IsEmpty())
    return false;
  // A given URI decides and the prefix is then ignored. If the key has text but is not in the
  // table, no attribute can match; going on with the empty atom would wrongly match attributes
  // that have no prefix or namespace.
  bool byUri = !namespaceURI.empty();
  TKelpXMLAtom key = FNames->Find(byUri ? namespaceURI : prefix);
  if (key.IsEmpty() && !(byUri ? namespaceURI : prefix).empty())
    return false;
  for (int i = 0; i < AttrTotal; ++i) {
    TKelpXMLNodeData& attr = AttrNode(i);
    if (attr.LocalName == local && (byUri ? attr.NamespaceURI : attr.Prefix) == key) {
      value = attr.GetValue();
      return true;
    }
  }
  return false;
}

// ---- TKelpXMLTextReader: parser steps ------------------------------------------------------

bool TKelpXMLTextReader::DoRead() {
  // The put-off steps do their clean-up, set the step that follows and go round again; the parsing
  // steps return. So a call runs through as much clean-up as is due and ends with a node, the end
  // of the input or an exception.
  for (;;) {
    switch (Step) {
      case psDeclaration:
        FStatus = rsReading;
        Step = NextStep;
        if (ParseDeclaration())
          return true;
        break;
      case psTopLevel:
        return ParseTopLevel();
      case psContent:
        return ParseContent();
      case psEnterContent:
        // The attributes of the start tag were readable until now. Its namespace scope and context
        // stay open, since they apply to the content as well.
        ClearAttrs();
        OpenElement();
        Step = psContent;
        break;
      case psLeaveElement:
        // The scope is closed only after the end tag has been the current node, so prefixes could
        // still be resolved on it.
        NsStack->CloseScope();
        if (FCurrentNode->OwnsContext)
          LeaveContext();
        Step = NextStep;
        break;
      case psLeaveEmptyElement:
        // The caller may have stopped at an attribute, whose record says nothing about the
        // context. OwnsContext must be read from the element in slot 0. Level is not touched: an
        // empty element was never pushed to OpenElements.
        FCurrentNode = NodeStack[0].get();
        FCurrentNode->SelfClosed = false;
        ClearAttrs();
        NsStack->CloseScope();
        if (FCurrentNode->OwnsContext)
          LeaveContext();
        Step = NextStep;
        break;
      case psAfterDeclaration:
        ClearAttrs();
        FCurrentNode = NodeStack[0].get();
        Step = Level == 0 ? psTopLevel : psContent;
        break;
      case psFailed:
      case psFinished:
        return false;
      case psPartialText:
        SkipPartialText();
        break;
      default:
        throw EInvalidOperation(L"Unexpected XML reader step");
    }
  }
}

TKelpXMLNodeData& TKelpXMLTextReader::NodeAt(int slot, int depth) {
  // The slots hold pointers, so enlarging the vector does not move the records; references such as
  // that to the element survive while attributes are added. With 8 slots, asking for slot 7
  // already doubles them to 16.
  if (static_cast<size_t>(slot) + 1 >= NodeStack.size())
    NodeStack.resize(NodeStack.size() * 2);
  TOwned<TKelpXMLNodeData>& node = NodeStack[static_cast<size_t>(slot)];
  if (!node)
    node = MakeOwned<TKelpXMLNodeData>();
  node->Depth = depth;
  return *node;
}

TKelpXMLAtom TKelpXMLTextReader::QualifiedNameOf(const TOpenElement& element) {
  return element.Prefix.IsEmpty() ? element.LocalName
                                  : FNames->Intern(element.Prefix.Text() + L":" + element.LocalName.Text());
}

// The element in slot 0 gives its content the slot; what its end tag needs stays behind.
void TKelpXMLTextReader::OpenElement() {
  const TKelpXMLNodeData& element = *NodeStack[0];
  OpenElements.push_back({element.LocalName, element.Prefix, element.Line, element.Position, element.OwnsContext});
  ++Level;
  FCurrentNode = &NodeAt(0, Level);
  // The fact is now kept in OpenElements; left in the record, it would make a child element
  // believe it had a context of its own and skip EnterContext.
  FCurrentNode->OwnsContext = false;
}

// Slot 0 becomes the end tag of the innermost open element: its names as the start tag had them
// (the namespace resolves as it did there, for the element's scope and context are still open)
// and whether it owns a context, which leaving it closes.
void TKelpXMLTextReader::CloseElement() {
  // A copy, because pop_back destroys the entry. A reference to it that the caller still holds is
  // invalid after this call.
  const TOpenElement element = OpenElements.back();
  OpenElements.pop_back();
  --Level;
  FCurrentNode = &NodeAt(0, Level);
  TKelpXMLNodeData& node = *FCurrentNode;
  node.InitNamedNode(nkEndElement, element.LocalName, element.Prefix, element.Prefix.IsEmpty() ? element.LocalName : EmptyAtom);
  node.NamespaceURI = node.Prefix.IsEmpty() ? Context->DefaultNs : ResolveNodePrefix(node);
  node.SelfClosed = false;
  node.OwnsContext = element.OwnsContext;
}

void TKelpXMLTextReader::FinishInput() {
  FCurrentNode = NodeStack[0].get();
  FCurrentNode->InitValueNode(nkNone, std::wstring());
  SetNodePosition(*FCurrentNode);
  Step = psFinished;
  FStatus = rsEnd;
}

void TKelpXMLTextReader::EnterContext() {
  // One context serves the whole element, even if it has xmlns, xml:space and xml:lang together,
  // so leaving the element has exactly one to drop.
  if (FCurrentNode->OwnsContext)
    return;
  Context = New<TXmlContext>(Context);
  FCurrentNode->OwnsContext = true;
}

void TKelpXMLTextReader::LeaveContext() {
  TXmlContext* old = Context;
  // The outermost context is kept for the reader's whole life, so Context is not null between
  // reads.
  if (old->Outer) {
    Context = old->Outer;
    kpFree(old);
  }
  FCurrentNode->OwnsContext = false;
}

// Handles what stands outside the root: instructions, comments, the document type, blanks and, in
// a fragment, text. Constructs that are skipped by the settings lead to another turn of the loop,
// not to a node.
bool TKelpXMLTextReader::ParseTopLevel() {
  for (;;) {
    bool needMore = false;
    int p = ps.Pos;
    wchar_t c = At(p);
    if (c == L'<') {
      needMore = true;
      // Four characters are enough to tell the kinds of markup apart, and even the shortest
      // element, <a/>, has as many. With fewer the loop refills, and at the end of the input the
      // "<" is an error.
      if (ps.BufEnd - p >= 4) {
        wchar_t next = At(p + 1);
        if (next == L'?') {
          ps.Pos = p + 2;
          if (ParseInstruction())
            return true;
          continue;
        }
        if (next == L'!') {
          wchar_t third = At(p + 2);
          if (third == L'-') {
            if (At(p + 3) != L'-')
              FailUnexpected(p + 3, L"-");
            ps.Pos = p + 4;
            if (ParseCommentNode())
              return true;
            continue;
          }
          if (third == L'[') {
            if (TopLevelKind == 9)
              Fail(p, L"InvalidRootData");
            if (ps.BufEnd - p >= 9) {
              if (!TextAt(p + 3, L"CDATA["))
                FailUnexpected(p + 3, L"CDATA[");
              ps.Pos = p + 9;
              ParseCommentOrCData(nkCData);
              // A CDATA section, a second element or text at the top cannot occur in a document
              // with one root, so undecided input is a fragment from here on.
              if (TopLevelKind == 0)
                TopLevelKind = 1;
              return true;
            }
          } else {
            ps.Pos = p + 2;
            SkipDoctype();
            continue;
          }
        } else if (next == L'/') {
          Fail(p + 2, L"Unexpected end tag.");
        } else {
          if (RootSeen) {
            if (TopLevelKind == 9)
              Fail(p + 1, L"There are multiple root elements.");
            if (TopLevelKind == 0)
              TopLevelKind = 1;
          }
          ps.Pos = p + 1;
          RootSeen = true;
          ParseStartTag();
          return true;
        }
      }
    } else if (c == L'&') {
      Fail(L"Data at the root level is invalid.");
    } else if (p < ps.BufEnd) {
      if (TopLevelKind == 9) {
        if (ParseTopLevelBlank())
          return true;
      } else if (ParseTextNode()) {
        if (TopLevelKind == 0 && FCurrentNode->Kind == nkText)
          TopLevelKind = 1;
        return true;
      }
      continue;
    }
    if (Refill() > 0)
      continue;
    if (needMore)
      Fail(L"Data at the root level is invalid.");
    // A missing root is an error only for a document; an empty fragment simply ends.
    if (!RootSeen && TopLevelKind == 9)
      FailNoPosition(L"Root element is missing.", L"");
    if (TopLevelKind == 0)
      TopLevelKind = RootSeen ? 9 : 1;
    FinishInput();
    return false;
  }
}

// Reads the next node inside an element. After a refill that brought characters the loop starts
// over, because the buffer may have moved and p and c must be read again. The input must not end
// here, as at least one element is open.
bool TKelpXMLTextReader::ParseContent() {
  for (;;) {
    int p = ps.Pos;
    wchar_t c = At(p);
    if (c == L'<') {
      if (ps.BufEnd - p < 2) {
        if (Refill() == 0)
          FailUnclosed();
        continue;
      }
      wchar_t next = At(p + 1);
      if (next == L'?') {
        ps.Pos = p + 2;
        if (ParseInstruction())
          return true;
        continue;
      }
      if (next == L'!') {
        if (ps.BufEnd - p < 4 && Refill() > 0)
          continue;
        wchar_t third = At(p + 2);
        if (third == L'-') {
          if (At(p + 3) != L'-')
            FailUnexpected(p + 3, L"-");
          ps.Pos = p + 4;
          if (ParseCommentNode())
            return true;
          continue;
        }
        if (third == L'[') {
          if (ps.BufEnd - p < 9 && Refill() > 0)
            continue;
          if (!TextAt(p + 3, L"CDATA["))
            FailUnexpected(p + 3, L"CDATA[");
          ps.Pos = p + 9;
          ParseCommentOrCData(nkCData);
          return true;
        }
        ps.Pos = p + 2;
        if (TokenAt() == L"DOCTYPE")
          Fail(p + 2, L"Unexpected DTD declaration.");
        FailUnexpected(p + 2, L"<!--", L"<[CDATA[");
      }
      if (next == L'/') {
        ps.Pos = p + 2;
        ParseEndTag();
        return true;
      }
      ps.Pos = p + 1;
      ParseStartTag();
      return true;
    }
    if (p == ps.BufEnd) {
      if (Refill() == 0)
        FailUnclosed();
      continue;
    }
    if (ParseTextNode())
      return true;
  }
}

// ---- TKelpXMLTextReader: markup ------------------------------------------------------------

void TKelpXMLTextReader::ParseEndTag() {
  const TOpenElement& element = OpenElements.back();
  const std::wstring& name = QualifiedNameOf(element).Text();
  int nameLen = static_cast<int>(name.size());
  // One character more than the name, so that the one after it can be judged. The result is not
  // needed: if the input ends early, TextAt fails and the mismatch is reported.
  Ensure(nameLen + 1);
  if (!TextAt(ps.Pos, name))
    FailTagMismatch(element);
  int line = ps.Line, position = CurrentColumn();
  int p = ps.Pos + nameLen;
  for (;;) {
    if (p == ps.BufEnd && RefillKeeping({&p}) == 0)
      Fail(L"UnclosedElements");
    // The text compared equal, but the name may go on: for <a> the end tag </ab> starts with "a"
    // and is still the wrong one.
    if (Has(p, xccNCNameChar) || At(p) == L':')
      FailTagMismatch(element);
    break;
  }
  for (;;) {
    wchar_t c = At(p);
    if (c == L' ' || c == L'\t') {
      ++p;
    } else if (c == L'\n') {
      ++p;
      NewLineAt(p);
    } else if (c == L'\r') {
      // A carriage return at the end of the buffer needs one more character, or CR LF would be
      // counted as two lines.
      if (p + 1 == ps.BufEnd && RefillKeeping({&p}) == 0) {
        ++p;
        NewLineAt(p);
        continue;
      }
      p += At(p + 1) == L'\n' ? 2 : 1;
      NewLineAt(p);
    } else if (c == L'>') {
      break;
    } else if (p == ps.BufEnd) {
      if (RefillKeeping({&p}) == 0)
        Fail(L"UnclosedElements");
    } else {
      FailUnexpected(p, L">");
    }
  }
  // Only now, when the ">" has been found, does the element leave OpenElements; the error messages
  // above still needed it. Line and Position are set afterwards because slot 0 has just been
  // filled anew.
  CloseElement();
  FCurrentNode->Line = line;
  FCurrentNode->Position = position;
  ps.Pos = p + 1;
  NextStep = Level == 0 ? psTopLevel : psContent;
  Step = psLeaveElement;
}

bool TKelpXMLTextReader::ParseCommentNode() {
  if (!SkipComments) {
    ParseCommentOrCData(nkComment);
    return true;
  }
  // The text of a skipped comment is still checked. The flag is cleared on an exception too, and
  // False tells the caller to look for the next node.
  Skipping = true;
  try {
    ParseCommentOrCData(nkComment);
  } catch (...) {
    Skipping = false;
    throw;
  }
  Skipping = false;
  return false;
}

void TKelpXMLTextReader::ParseCommentOrCData(TKelpXMLNodeKind kind) {
  int start, end;
  if (Skipping) {
    while (!ScanCommentOrCData(kind, start, end)) {
    }
    return;
  }
  SetNodePosition(*FCurrentNode);
  // A section that ends within the buffer stays a range of it and is not copied. Otherwise the
  // pieces are gathered in Collector, each one before the next scan, whose refill may overwrite
  // it.
  if (ScanCommentOrCData(kind, start, end)) {
    FCurrentNode->InitValueNode(kind, ps.Buf, start, end - start);
    return;
  }
  Collector.assign(ps.Chars + start, ps.Chars + end);
  bool done;
  do {
    done = ScanCommentOrCData(kind, start, end);
    Collector.append(ps.Chars + start, ps.Chars + end);
  } while (!done);
  TakeCollected(*FCurrentNode, kind);
}

// One piece of a comment or CDATA section from Pos; True when the closing delimiter was found.
// Line ends are normalized in place, closing up the removed carriage returns.
bool TKelpXMLTextReader::ScanCommentOrCData(TKelpXMLNodeKind kind, int& start, int& end) {
  while (ps.BufEnd - ps.Pos < 3)
    if (Refill() == 0)
      Fail(L"Unexpected end of file while parsing %s has occurred.", {kind == nkComment ? L"Comment" : L"CDATA"});
  const wchar_t stop = kind == nkComment ? L'-' : L']';
  const bool move = !Skipping;
  wchar_t* b = ps.Chars;
  // p reads and w writes. They part at the first CR LF, which is stored as one line feed: in "a",
  // CR, LF, "b" the "b" is read at index 3 and written at 2, and the value is the range up to w.
  // Since w never passes p, nothing unread is overwritten.
  int p = ps.Pos, w = ps.Pos;
  auto put = [&](wchar_t c) {
    if (move)
      b[w] = c;
    ++w;
  };
  for (;;) {
    wchar_t c = b[p];
    if (kpXMLHasClass(c, xccText) && c != stop) {
      put(c);
      ++p;
    } else if (c == stop) {
      // Too few characters are left to recognize the delimiter. The piece ends before this one,
      // and the next call, which starts with it, refills until it has three characters, so a
      // delimiter that is spread over two refills is still found.
      if (p + 2 >= ps.BufEnd)
        break;
      if (b[p + 1] == stop) {
        if (b[p + 2] == L'>') {
          start = ps.Pos;
          end = w;
          ps.Pos = p + 3;
          return true;
        }
        if (kind == nkComment)
          Fail(p, L"An XML comment cannot contain '--', and '-' cannot be the last character.");
      }
      // Stepping by one character matters for CDATA: in "a]]]>" the first "]" is text and the two
      // after it close the section, so the value is "a]".
      put(c);
      ++p;
    } else if (c == L'\n') {
      put(c);
      ++p;
      NewLineAt(p);
    } else if (c == L'\r') {
      // Whether a line feed follows is not known yet; the carriage return is left for the next
      // piece.
      if (p + 1 == ps.BufEnd)
        break;
      put(L'\n');
      p += b[p + 1] == L'\n' ? 2 : 1;
      NewLineAt(p);
    } else if (c == L'<' || c == L'&' || c == L'\t' || c == L']' || c == L'-') {
      put(c);
      ++p;
    } else if (p == ps.BufEnd) {
      break;
    } else if (kpXMLIsHighSurrogate(c)) {
      if (p + 1 == ps.BufEnd)
        break;
      if (IsLow(b[p + 1])) {
        put(c);
        put(b[p + 1]);
        p += 2;
      } else if (CheckChars) {
        FailBadChar(p);
      } else {
        put(c);
        ++p;
      }
    } else if (CheckChars) {
      FailBadChar(p);
    } else {
      put(c);
      ++p;
    }
  }
  start = ps.Pos;
  end = w;
  ps.Pos = p;
  return false;
}

bool TKelpXMLTextReader::ParseInstruction() {
  SetNodePosition(*FCurrentNode);
  int colon;
  int end = ScanName(true, colon);
  TKelpXMLAtom target = FNames->Intern(ps.Chars, ps.Pos, end - ps.Pos);
  // The name is refused in any mix of case. A proper declaration at the very start has been taken
  // by ParseDeclaration and does not get here.
  if (SameAsciiText(target.Text(), L"xml"))
    Fail(L"Unexpected XML declaration. The XML declaration must be the first node in the document, and no white "
         L"space characters are allowed to appear before it.");
  ps.Pos = end;
  if (!SkipInstructions)
    FCurrentNode->InitNamedNode(nkInstruction, target, EmptyAtom, target);
  // Blanks between the target and the value are not part of the value. Without blanks the
  // instruction must end at once, as in <?go?>; otherwise the character after the name does not
  // belong into a name.
  if (SkipBlanks(nullptr) == 0) {
    Ensure(2);
    if (!(At(ps.Pos) == L'?' && At(ps.Pos + 1) == L'>')) {
      if (ps.Pos == ps.BufEnd)
        Fail(L"Unexpected end of file while parsing %s has occurred.", {L"PI"});
      auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, ps.Pos);
      Fail(L"The '%s' character, hexadecimal value %s, cannot be included in a name.", {args[0], args[1]});
    }
  }
  int start, stop;
  if (ScanInstructionValue(start, stop)) {
    if (SkipInstructions)
      return false;
    // Comes after InitNamedNode, which clears the value.
    FCurrentNode->SetValue(ps.Buf, start, stop - start);
    return true;
  }
  if (SkipInstructions) {
    while (!ScanInstructionValue(start, stop)) {
    }
    return false;
  }
  Collector.assign(ps.Chars + start, ps.Chars + stop);
  bool done;
  do {
    done = ScanInstructionValue(start, stop);
    Collector.append(ps.Chars + start, ps.Chars + stop);
  } while (!done);
  TakeCollected(*FCurrentNode);
  return true;
}

// Works like ScanCommentOrCData with "?>" as the delimiter: True when it was found, False when
// another piece follows, with line ends closed up in place. Invalid characters raise here whether
// or not CheckChars is set.
bool TKelpXMLTextReader::ScanInstructionValue(int& start, int& end) {
  while (ps.BufEnd - ps.Pos < 2)
    if (Refill() == 0)
      Fail(ps.BufEnd, L"Unexpected end of file while parsing %s has occurred.", {L"PI"});
  wchar_t* b = ps.Chars;
  int p = ps.Pos, w = ps.Pos;
  for (;;) {
    wchar_t c = b[p];
    if (c == L'?') {
      if (p + 1 == ps.BufEnd)
        break;
      if (b[p + 1] == L'>') {
        start = ps.Pos;
        end = w;
        ps.Pos = p + 2;
        return true;
      }
      b[w++] = c;
      ++p;
    } else if (kpXMLHasClass(c, xccText) || c == L'<' || c == L'&' || c == L']' || c == L'\t') {
      b[w++] = c;
      ++p;
    } else if (c == L'\n') {
      b[w++] = c;
      ++p;
      NewLineAt(p);
    } else if (c == L'\r') {
      if (p + 1 == ps.BufEnd)
        break;
      b[w++] = L'\n';
      p += b[p + 1] == L'\n' ? 2 : 1;
      NewLineAt(p);
    } else if (p == ps.BufEnd) {
      break;
    } else if (kpXMLIsHighSurrogate(c)) {
      if (p + 1 == ps.BufEnd)
        break;
      if (!IsLow(b[p + 1]))
        FailBadChar(p);
      b[w++] = c;
      b[w++] = b[p + 1];
      p += 2;
    } else {
      FailBadChar(p);
    }
  }
  start = ps.Pos;
  end = w;
  ps.Pos = p;
  return false;
}

// The end of the name that starts at Pos; Pos itself does not move (a refill keeps the scan
// position relative to it). ColonPos is the colon's index, or -1.
int TKelpXMLTextReader::ScanName(bool qualified, int& colonPos) {
  colonPos = -1;
  int p = ps.Pos;
  // Requires a character that may start a name, at the beginning and again after the colon, so
  // "a:" and "a:1" are refused. It refills as needed and keeps both indices in step.
  auto needStart = [&]() {
    for (;;) {
      if (Has(p, xccNCNameStart))
        return;
      if (ps.BufEnd - p < 2 && RefillKeeping({&p, &colonPos}) > 0)
        continue;
      if (p == ps.BufEnd)
        Fail(p, L"Unexpected end of file while parsing %s has occurred.", {L"Name"});
      if (At(p) == L':' && !Namespaces)
        return;
      auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, p);
      Fail(p, L"Name cannot begin with the '%s' character, hexadecimal value %s.", {args[0], args[1]});
    }
  };
  needStart();
  ++p;
  for (;;) {
    wchar_t c = At(p);
    if (kpXMLHasClass(c, xccNCNameChar)) {
      ++p;
    } else if (c == L':') {
      // With namespaces off a colon is an ordinary name character. With them one colon is allowed,
      // and only in a qualified name: "a:b" at Pos 0 gives a colon index of 1 and the end 3.
      if (!Namespaces) {
        colonPos = p++;
        continue;
      }
      if (colonPos != -1 || !qualified) {
        auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, p);
        Fail(p, L"The '%s' character, hexadecimal value %s, cannot be included in a name.", {args[0], args[1]});
      }
      colonPos = p++;
      needStart();
      ++p;
    } else if (p == ps.BufEnd) {
      // A name at the very end of the input is an error even if it looks complete, because
      // something always has to follow it.
      if (RefillKeeping({&p, &colonPos}) == 0)
        Fail(p, L"Unexpected end of file while parsing %s has occurred.", {L"Name"});
    } else {
      return p;
    }
  }
}

// Passes blanks and returns their number, CR LF counting as one. Callers use 0 to see that a
// required separator is missing. The builder gets normalized line feeds. Pos moves along, so a
// refill can drop what has been passed.
int TKelpXMLTextReader::SkipBlanks(std::wstring* builder) {
  int count = 0;
  for (;;) {
    wchar_t c = At(ps.Pos);
    if (c == L' ' || c == L'\t' || c == L'\n') {
      if (builder)
        builder->push_back(c);
      ++ps.Pos;
      if (c == L'\n')
        NewLineAt(ps.Pos);
    } else if (c == L'\r') {
      Ensure(2);
      ps.Pos += At(ps.Pos + 1) == L'\n' ? 2 : 1;
      NewLineAt(ps.Pos);
      if (builder)
        builder->push_back(L'\n');
    } else if (ps.Pos == ps.BufEnd) {
      if (Refill() == 0)
        return count;
      continue;
    } else {
      return count;
    }
    ++count;
  }
}

// ---- TKelpXMLTextReader: XML declaration and document type ---------------------------------

bool TKelpXMLTextReader::ParseDeclaration() {
  // The sixth character decides: <?xml-stylesheet is an ordinary instruction and is left for
  // ParseTopLevel. Without a declaration there is no other encoding to come, so the provisional
  // text is decoded as UTF-8 and the buffers may close up from now on.
  Ensure(6);
  if (!(TextAt(ps.Pos, L"<?xml") && !Has(ps.Pos + 5, xccNCNameChar) && At(ps.Pos + 5) != L':' &&
        ps.BufEnd - ps.Pos >= 6)) {
    Step = NextStep;
    SettleOnUTF8();
    ps.AppendMode = false;
    return false;
  }
  TKelpXMLNodeData& node = *FCurrentNode;
  node.Line = ps.Line;
  node.Position = CurrentColumn() + 2;
  node.InitNamedNode(nkDeclaration, XmlAtom, EmptyAtom, XmlAtom);
  ps.Pos += 5;
  int state = 0;  // 0: expecting version, 1: encoding or standalone, 2: standalone, 3: nothing
  bool encodingNamed = false;
  std::wstring encodingName;
  Collector.clear();
  for (;;) {
    // Collector builds the value of the declaration node from its parts, for example version="1.0"
    // encoding="utf-8". The mark allows the blanks before the closing "?>" to be taken off again.
    size_t mark = Collector.size();
    int blanks = SkipBlanks(AttrTotal == 0 ? nullptr : &Collector);
    if (At(ps.Pos) == L'?') {
      Collector.resize(mark);
      if (!Ensure(2))
        Fail(L"Unexpected end of file has occurred.");
      if (At(ps.Pos + 1) != L'>')
        FailUnexpected(ps.Pos + 1, L"'>'");
      if (state == 0)
        Fail(L"Syntax for an XML declaration is invalid.");
      ps.Pos += 2;
      break;
    }
    if (AttrTotal > 0 && blanks == 0)
      FailUnexpected(L"?>");
    int colon;
    int end = ScanName(false, colon);
    std::wstring_view name(ps.Chars + ps.Pos, static_cast<size_t>(end - ps.Pos));
    // The state lets the three names appear in their fixed order only and each at most once:
    // encoding before version, or version twice, gives -1 and an error. Standalone may follow
    // version directly.
    int kind = name == L"version" && state == 0                     ? 0
               : name == L"encoding" && state == 1                  ? 1
               : name == L"standalone" && (state == 1 || state == 2) ? 2
                                                                     : -1;
    if (kind < 0)
      Fail(L"Syntax for an XML declaration is invalid.");
    TKelpXMLAtom atom = FNames->Intern(name);
    TKelpXMLNodeData& attr = NewAttrNode(atom, EmptyAtom, atom);
    SetNodePosition(attr);
    attr.Depth = 1;
    Collector += atom.Text();
    ps.Pos = end;
    SkipBlanks(&Collector);
    if (At(ps.Pos) != L'=')
      FailUnexpected(L"=");
    Collector += L'=';
    ++ps.Pos;
    SkipBlanks(&Collector);
    wchar_t quote = At(ps.Pos);
    if (quote != L'"' && quote != L'\'')
      FailUnexpected(L"\"", L"'");
    Collector += quote;
    ++ps.Pos;
    attr.Quote = quote;
    attr.ValueLine = ps.Line;
    attr.ValuePosition = CurrentColumn();
    int p = ps.Pos;
    for (;;) {
      wchar_t c = At(p);
      if (c == quote)
        break;
      if (kpXMLHasClass(c, xccAttrValue))
        ++p;
      else if (p == ps.BufEnd) {
        if (RefillKeeping({&p}) == 0)
          Fail(L"There is an unclosed literal string.");
      } else
        Fail(p, L"Syntax for an XML declaration is invalid.");
    }
    std::wstring value(ps.Chars + ps.Pos, static_cast<size_t>(p - ps.Pos));
    attr.SetValue(value);
    if (kind == 0) {
      state = 1;
    } else if (kind == 1) {
      encodingNamed = true;
      encodingName = value;
      state = 2;
    } else {
      state = 3;
    }
    Collector += value;
    Collector += quote;
    ps.Pos = p + 1;
  }
  TakeCollected(node);
  NextStep = Step;
  Step = psAfterDeclaration;
  // Done last, when Pos is behind the "?>": what lies before Pos is finished with, and the
  // characters after it are decoded again in the encoding named here.
  if (encodingNamed)
    ChangeEncoding(CodePageOfName(encodingName));
  else
    SettleOnUTF8();
  ps.AppendMode = false;
  return true;
}

// Passes the document type without making a node of it or reading its declarations, so in text and
// attributes only the five built-in entity names are replaced. Pos is behind the "<!" on entry and
// behind the ">" on return.
void TKelpXMLTextReader::SkipDoctype() {
  if (!Ensure(8))
    Fail(L"Unexpected end of file while parsing %s has occurred.", {L"DOCTYPE"});
  if (!TextAt(ps.Pos, L"DOCTYPE"))
    FailUnexpected(RootSeen ? L"<!--" : L"DOCTYPE");
  if (!IsBlank(At(ps.Pos + 7)))
    FailNeedSpace(ps.Pos + 7);
  if (RootSeen)
    Fail(ps.Pos - 2, L"Unexpected DTD declaration.");
  ps.Pos += 8;
  SkipBlanks(nullptr);
  int colon;
  ps.Pos = ScanName(true, colon);
  SkipBlanks(nullptr);
  bool externalId = false;
  wchar_t c = At(ps.Pos);
  if (c == L'P' || c == L'S') {
    const wchar_t* keyword = c == L'P' ? L"PUBLIC" : L"SYSTEM";
    if (!Ensure(6))
      Fail(L"Unexpected end of file has occurred.");
    if (!TextAt(ps.Pos, keyword))
      FailUnexpected(keyword);
    ps.Pos += 6;
    // PUBLIC takes two quoted literals and SYSTEM one, each with blanks before it.
    for (int literals = c == L'P' ? 2 : 1; literals > 0; --literals) {
      if (SkipBlanks(nullptr) == 0)
        FailNeedSpace(ps.Pos);
      SkipQuotedId();
    }
    SkipBlanks(nullptr);
    externalId = true;
  }
  c = At(ps.Pos);
  if (c == L'[') {
    ++ps.Pos;
    SkipToChar(L']', true);
    SkipBlanks(nullptr);
    if (At(ps.Pos) != L'>')
      FailUnexpected(L">");
  } else if (c != L'>') {
    if (!externalId)
      Fail(L"Expecting external ID, '[' or '&gt;'.");
    Fail(L"Expecting an internal subset or the end of the DOCTYPE declaration.");
  }
  ++ps.Pos;
}

void TKelpXMLTextReader::SkipQuotedId() {
  wchar_t quote = At(ps.Pos);
  if (quote != L'"' && quote != L'\'')
    FailUnexpected(L"\", '");
  ++ps.Pos;
  SkipToChar(quote, false);
}

void TKelpXMLTextReader::SkipToChar(wchar_t stopChar, bool recognizeLiterals) {
  wchar_t literal = 0;
  bool inComment = false, inInstruction = false;
  for (;;) {
    if (ps.Pos == ps.BufEnd) {
      if (Refill() == 0)
        Fail(L"Unexpected end of file has occurred.");
      continue;
    }
    wchar_t c = At(ps.Pos);
    if (literal == 0 && c == stopChar) {
      ++ps.Pos;
      return;
    }
    // Inside a quoted literal only the same quote counts. In an entity declaration with the value
    // "]" the bracket therefore does not end the internal subset.
    if (literal != 0) {
      if (c == literal)
        literal = 0;
    } else if (recognizeLiterals) {
      // Quotes are not looked at inside a comment or an instruction; the apostrophe in a comment
      // such as <!-- don't --> would otherwise open a literal that swallows what follows.
      if (inComment) {
        if (c == L'-' && Ensure(3) && TextAt(ps.Pos, L"-->")) {
          ps.Pos += 3;
          inComment = false;
          continue;
        }
      } else if (inInstruction) {
        if (c == L'?' && Ensure(2) && TextAt(ps.Pos, L"?>")) {
          ps.Pos += 2;
          inInstruction = false;
          continue;
        }
      } else if (c == L'"' || c == L'\'') {
        literal = c;
      } else if (c == L'<') {
        Ensure(4);
        if (TextAt(ps.Pos, L"<!--")) {
          ps.Pos += 4;
          inComment = true;
          continue;
        }
        if (TextAt(ps.Pos, L"<?")) {
          ps.Pos += 2;
          inInstruction = true;
          continue;
        }
      }
    }
    if (c == L'\n') {
      ++ps.Pos;
      NewLineAt(ps.Pos);
    } else if (c == L'\r') {
      Ensure(2);
      ps.Pos += At(ps.Pos + 1) == L'\n' ? 2 : 1;
      NewLineAt(ps.Pos);
    } else if (kpXMLIsHighSurrogate(c)) {
      Ensure(2);
      if (!IsLow(At(ps.Pos + 1)))
        FailBadChar(ps.Pos);
      ps.Pos += 2;
    } else if (kpXMLHasClass(c, xccCharData)) {
      ++ps.Pos;
    } else {
      FailBadChar(ps.Pos);
    }
  }
}

// ---- TKelpXMLTextReader: start tags and attributes -----------------------------------------

// The prefix atom of the characters Buf[Start .. Start+Length-1]; runs of names with the same
// prefix intern it once.
TKelpXMLAtom TKelpXMLTextReader::PrefixAtom(int start, int length) {
  if (!LastPrefix.IsEmpty() && std::wstring_view(ps.Chars + start, static_cast<size_t>(length)) == LastPrefix.Text())
    return LastPrefix;
  LastPrefix = FNames->Intern(ps.Chars, start, length);
  return LastPrefix;
}

void TKelpXMLTextReader::ParseStartTag() {
  TKelpXMLNodeData& node = *FCurrentNode;
  SetNodePosition(node);
  int colon;
  int end = ScanName(true, colon);
  // Opened before the attributes are read, so that their declarations belong to this element. It
  // is opened for each element, with or without declarations, because the closing step closes one
  // without asking.
  NsStack->OpenScope();
  if (colon != -1 && Namespaces) {
    TKelpXMLAtom local = FNames->Intern(ps.Chars, colon + 1, end - colon - 1);
    node.InitNamedNode(nkElement, local, PrefixAtom(ps.Pos, colon - ps.Pos), EmptyAtom);
  } else {
    TKelpXMLAtom name = FNames->Intern(ps.Chars, ps.Pos, end - ps.Pos);
    node.InitNamedNode(nkElement, name, EmptyAtom, name);
  }
  node.SelfClosed = false;
  ps.Pos = end;
  wchar_t c = At(ps.Pos);
  // ParseAttrList ends the tag itself, including FinishStartTag.
  if (IsBlank(c)) {
    ParseAttrList();
    return;
  }
  if (c == L'>') {
    ++ps.Pos;
    Step = psEnterContent;
  } else if (c == L'/') {
    if (!Ensure(2))
      Fail(L"Unexpected end of file while parsing %s has occurred.", {L">"});
    if (At(ps.Pos + 1) != L'>')
      FailUnexpected(L">");
    node.SelfClosed = true;
    // An empty element leads back to where it was found, the top level or the content of its
    // parent, and Step still says which.
    NextStep = Step;
    Step = psLeaveEmptyElement;
    ps.Pos += 2;
  } else {
    auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, ps.Pos);
    Fail(L"The '%s' character, hexadecimal value %s, cannot be included in a name.", {args[0], args[1]});
  }
  FinishStartTag();
}

void TKelpXMLTextReader::ParseAttrList() {
  TKelpXMLNodeData& element = *FCurrentNode;
  for (;;) {
    bool blank = SkipBlanks(nullptr) > 0;
    wchar_t c = At(ps.Pos);
    if (ps.Pos == ps.BufEnd)
      FailUnclosed();
    if (c == L'>') {
      ++ps.Pos;
      Step = psEnterContent;
      break;
    }
    if (c == L'/') {
      Ensure(2);
      if (At(ps.Pos + 1) != L'>')
        FailUnexpected(ps.Pos + 1, L">");
      ps.Pos += 2;
      element.SelfClosed = true;
      NextStep = Step;
      Step = psLeaveEmptyElement;
      break;
    }
    if (!Has(ps.Pos, xccNCNameStart) && !(c == L':' && !Namespaces)) {
      auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, ps.Pos);
      Fail(L"Name cannot begin with the '%s' character, hexadecimal value %s.", {args[0], args[1]});
    }
    // Checked only when another name follows, so a="1"b="2" is refused while a="1"/> needs no
    // blank.
    if (!blank)
      FailNeedSpace(ps.Pos);
    int line = ps.Line, position = CurrentColumn();
    int colon;
    int end = ScanName(true, colon);
    // NewAttr takes the name from the characters between Pos and end, so Pos may move on only
    // afterwards.
    TKelpXMLNodeData& attr = NewAttr(end, colon);
    attr.Line = line;
    attr.Position = position;
    ps.Pos = end;
    SkipBlanks(nullptr);
    if (At(ps.Pos) != L'=')
      FailUnexpected(L"=");
    ++ps.Pos;
    SkipBlanks(nullptr);
    wchar_t quote = At(ps.Pos);
    if (quote != L'"' && quote != L'\'')
      FailUnexpected(L"\"", L"'");
    ++ps.Pos;
    attr.Quote = quote;
    attr.ValueLine = ps.Line;
    attr.ValuePosition = CurrentColumn();
    ParseAttrValue(attr, quote);
    OnSpecialAttr(attr);
  }
  FinishStartTag();
}

void TKelpXMLTextReader::FinishStartTag() {
  TKelpXMLNodeData& element = *FCurrentNode;
  // Namespaces are resolved when the whole tag is known, as in <p:a xmlns:p="u"> the prefix is
  // used before it is declared. An element without a prefix takes the default namespace; an
  // attribute without one stays without a namespace.
  element.NamespaceURI = element.Prefix.IsEmpty() ? Context->DefaultNs : ResolveNodePrefix(element);
  if (AttrNsPending) {
    ResolveAttrNs();
    AttrNsPending = false;
  }
  // After the resolution, since duplicates are judged by namespace: a:x and b:x are the same
  // attribute when both prefixes stand for one URI.
  CheckDuplicateAttrs();
}

TKelpXMLNodeData& TKelpXMLTextReader::NewAttr(int nameEnd, int colonPos) {
  if (colonPos == -1 || !Namespaces) {
    TKelpXMLAtom name = FNames->Intern(ps.Chars, ps.Pos, nameEnd - ps.Pos);
    return NewAttrNode(name, EmptyAtom, name);
  }
  AttrNsPending = true;
  TKelpXMLAtom prefix = PrefixAtom(ps.Pos, colonPos - ps.Pos);
  return NewAttrNode(FNames->Intern(ps.Chars, colonPos + 1, nameEnd - colonPos - 1), prefix, EmptyAtom);
}

TKelpXMLNodeData& TKelpXMLTextReader::NewAttrNode(TKelpXMLAtom localName, TKelpXMLAtom prefix,
                                                  TKelpXMLAtom qualifiedName) {
  TKelpXMLNodeData& attr = NodeAt(AttrTotal + 1, Level + 1);
  attr.InitNamedNode(nkAttribute, localName, prefix, qualifiedName);
  ++AttrTotal;
  return attr;
}

void TKelpXMLTextReader::ParseAttrValue(TKelpXMLNodeData& attr, wchar_t quote) {
  int p = ps.Pos;
  // The quick road: if the closing quote is reached with nothing to replace, the value stays a
  // range of the buffer and is not copied. Any other character stops the loop, also a quote of the
  // other kind as in "it's", and then the slow road starts again from Pos.
  while (Has(p, xccAttrValue))
    ++p;
  if (At(p) == quote && p < ps.BufEnd) {
    attr.SetValue(ps.Buf, ps.Pos, p - ps.Pos);
    // Remembers the lowest attribute that still holds a range, which is where FixAttrValues has to
    // begin.
    FirstRangeAttr = std::min(FirstRangeAttr, AttrTotal - 1);
    ps.Pos = p + 1;
    return;
  }
  ParseAttrValueSlow(attr, quote);
}

void TKelpXMLTextReader::ParseAttrValueSlow(TKelpXMLNodeData& attr, wchar_t quote) {
  Collector.clear();
  for (;;) {
    int p = ps.Pos;
    while (Has(p, xccAttrValue))
      ++p;
    // What has been read goes into Collector at once and Pos follows, so a refill can drop those
    // characters and no index has to be carried over.
    Collector.append(ps.Chars + ps.Pos, ps.Chars + p);
    ps.Pos = p;
    wchar_t c = At(p);
    if (p == ps.BufEnd) {
      if (Refill() == 0)
        Fail(L"There is an unclosed literal string.");
    } else if (c == quote) {
      ++ps.Pos;
      TakeCollected(attr);
      return;
    } else if (c == L'\t' || c == L'\n') {
      // A tab or a line break written in the value becomes a space, CR LF a single one. A
      // reference such as &#10; is appended as the character it names, so this is the way to get a
      // real line feed into an attribute.
      Collector += L' ';
      ++ps.Pos;
      if (c == L'\n')
        NewLineAt(ps.Pos);
    } else if (c == L'\r') {
      Ensure(2);
      ps.Pos += At(ps.Pos + 1) == L'\n' ? 2 : 1;
      NewLineAt(ps.Pos);
      Collector += L' ';
    } else if (c == L'"' || c == L'\'' || c == L'>') {
      Collector += c;
      ++ps.Pos;
    } else if (c == L'<') {
      auto args = kpXMLBuildCharErrorArgs(ps.Chars, ps.BufEnd, p);
      Fail(L"'%s', hexadecimal value %s, is an invalid attribute character.", {args[0], args[1]});
    } else if (c == L'&') {
      int at = ps.Pos;
      TRef ref = ReadRef(at);
      // An unknown name is no error: for "&foo;" the "&" is kept and the rest is read as plain
      // text. The index was passed through ReadRef because a refill may have moved the reference.
      if (ref.Kind == rkOther) {
        Collector += L'&';
        ps.Pos = at + 1;
      } else {
        Collector.append(ref.Chars, ref.Chars + ref.Count);
        ps.Pos = ref.End;
      }
    } else if (kpXMLIsHighSurrogate(c)) {
      Ensure(2);
      if (ps.Pos + 1 == ps.BufEnd)
        Fail(L"Unexpected end of file has occurred.");
      if (!IsLow(At(ps.Pos + 1)))
        FailBadChar(ps.Pos);
      Collector.append(ps.Chars + ps.Pos, ps.Chars + ps.Pos + 2);
      ps.Pos += 2;
    } else {
      FailBadChar(p);
    }
  }
}

void TKelpXMLTextReader::OnSpecialAttr(TKelpXMLNodeData& attr) {
  if (!Namespaces)
    return;
  if (attr.Prefix == XmlNsAtom) {
    TKelpXMLAtom uri = FNames->Intern(attr.GetValue());
    // A prefix cannot be bound to an empty URI, whereas the default namespace can be: xmlns=""
    // takes it away for this element and its content.
    if (uri.IsEmpty())
      FailAt(L"Invalid namespace declaration.", {}, attr.ValueLine, attr.ValuePosition - 1);
    DeclarePrefix(attr.LocalName, uri, attr);
  } else if (attr.Prefix == XmlAtom) {
    OnXmlAttr(attr);
  } else if (attr.Prefix.IsEmpty() && attr.LocalName == XmlNsAtom) {
    TKelpXMLAtom uri = FNames->Intern(attr.GetValue());
    // The attribute has no prefix that could be resolved later, so it gets its namespace here.
    // Prefixed declarations get the same one in ResolveAttrNs through the built-in xmlns entry.
    attr.NamespaceURI = NsXmlNsAtom;
    EnterContext();
    Context->DefaultNs = uri;
    DeclarePrefix(EmptyAtom, uri, attr);
  }
}

void TKelpXMLTextReader::DeclarePrefix(TKelpXMLAtom prefix, TKelpXMLAtom uri, TKelpXMLNodeData& attr) {
  if (uri == NsXmlNsAtom) {
    if (prefix == XmlNsAtom)
      FailAt(L"Prefix 'xmlns' is reserved for use by XML.", {}, attr.ValueLine, attr.ValuePosition);
    FailAt(L"Prefix '%s' cannot be mapped to namespace name reserved for 'xml' or 'xmlns'.", {prefix.Text()},
           attr.ValueLine, attr.ValuePosition);
  }
  if (uri == NsXmlAtom && !(prefix == XmlAtom))
    FailAt(L"Prefix '%s' cannot be mapped to namespace name reserved for 'xml' or 'xmlns'.", {prefix.Text()},
           attr.ValueLine, attr.ValuePosition);
  // Declare knows no positions, so its complaint is raised again with the place of the attribute.
  try {
    NsStack->Declare(prefix.Text(), uri.Text());
  } catch (const EKelpXMLArgumentException& e) {
    FailAt(L"%s", {e.Message()}, attr.Line, attr.Position);
  }
}

void TKelpXMLTextReader::OnXmlAttr(TKelpXMLNodeData& attr) {
  const std::wstring& local = attr.LocalName.Text();
  if (local == L"space") {
    // The setting belongs to this element and ends with it, hence a context of its own. Other
    // names with the xml prefix are accepted without any effect here.
    EnterContext();
    const std::wstring& value = attr.GetValue();
    std::wstring_view trimmed = Trimmed(value);
    if (trimmed == L"preserve")
      Context->Space = xsPreserve;
    else if (trimmed == L"default")
      Context->Space = xsDefault;
    else
      FailAt(L"'%s' is an invalid xml:space value.", {value}, attr.Line, attr.Position);
  } else if (local == L"lang") {
    EnterContext();
    Context->Lang = attr.GetValue();
  }
}

// An undeclared prefix is no error: the name's namespace is then the prefix itself.
TKelpXMLAtom TKelpXMLTextReader::ResolveNodePrefix(TKelpXMLNodeData& node) {
  TKelpXMLAtom uri = NsStack->Resolve(node.Prefix);
  return uri.IsEmpty() ? node.Prefix : uri;
}

void TKelpXMLTextReader::ResolveAttrNs() {
  for (int i = 0; i < AttrTotal; ++i) {
    TKelpXMLNodeData& attr = AttrNode(i);
    if (!attr.Prefix.IsEmpty())
      attr.NamespaceURI = ResolveNodePrefix(attr);
  }
}

// The first attribute (in document order) that has a later twin decides; the error names that
// twin. A few attributes are compared pair by pair; a map keeps elements with very many linear.
void TKelpXMLTextReader::CheckDuplicateAttrs() {
  if (AttrTotal < 2)
    return;
  // Atoms compare by identity, so a pair costs two pointer comparisons and not a look at the text.
  // For 16 attributes that makes at most 120 pairs.
  auto same = [this](int a, int b) {
    return AttrNode(a).LocalName == AttrNode(b).LocalName && AttrNode(a).NamespaceURI == AttrNode(b).NamespaceURI;
  };
  int twin = -1;
  if (AttrTotal <= 16) {
    for (int i = 0; i < AttrTotal && twin == -1; ++i)
      for (int j = i + 1; j < AttrTotal && twin == -1; ++j)
        if (same(i, j))
          twin = j;
  } else {
    twin = FindDuplicateAttrByMap();
  }
  if (twin != -1) {
    TKelpXMLNodeData& attr = AttrNode(twin);
    FailAt(L"%s is a duplicate attribute name", {attr.GetQualifiedName(*FNames).Text()}, attr.Line, attr.Position);
  }
}

int TKelpXMLTextReader::FindDuplicateAttrByMap() {
  struct TKeyHash {
    size_t operator()(const std::pair<const void*, const void*>& k) const noexcept {
      return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
    }
  };
  // Per name: its first attribute and that one's first twin.
  std::unordered_map<std::pair<const void*, const void*>, std::pair<int, int>, TKeyHash> seen;
  seen.reserve(static_cast<size_t>(AttrTotal));
  int bestFirst = -1, bestTwin = -1;
  for (int i = 0; i < AttrTotal; ++i) {
    TKelpXMLNodeData& attr = AttrNode(i);
    // The addresses of the interned texts serve as the key. That works because the names come from
    // one table, where equal text has one address.
    auto key = std::make_pair(static_cast<const void*>(&attr.LocalName.Text()),
                              static_cast<const void*>(&attr.NamespaceURI.Text()));
    auto [it, added] = seen.try_emplace(key, i, -1);
    if (!added && it->second.second == -1) {
      it->second.second = i;
      // Keeps the result equal to that of the pairwise search. For names in the order a, b, b, a
      // the twin of b is found first, at index 2, but a starts earlier, so its twin at index 3 is
      // the answer.
      if (bestFirst == -1 || it->second.first < bestFirst) {
        bestFirst = it->second.first;
        bestTwin = i;
      }
    }
  }
  return bestTwin;
}

// ---- TKelpXMLTextReader: text and references -----------------------------------------------

TKelpXMLNodeKind TKelpXMLTextReader::BlankKind() const noexcept {
  // nkNone tells the callers to drop the blanks. With xml:space="preserve" in force they are
  // reported whatever the settings say.
  if (Context->Space == xsPreserve)
    return nkSignificantBlank;
  return BlankTextMode == btAll ? nkBlank : nkNone;
}

bool TKelpXMLTextReader::ParseTextNode() {
  TKelpXMLNodeData& node = *FCurrentNode;
  SetNodePosition(node);
  Collector.clear();
  // The character codes are joined by OR. Tabs and line breaks are not added and a space is 32, so
  // a result above 32 means that something other than blanks was seen, without a second pass over
  // the text.
  int orChars = 0, start, end;
  if (ScanText(start, end, orChars)) {
    if (end == start)
      return false;
    TKelpXMLNodeKind kind = orChars > 32 ? nkText : BlankKind();
    if (kind == nkNone)
      return false;
    node.InitValueNode(kind, ps.Buf, start, end - start);
    return true;
  }
  // The kind is certain, so the node is returned with its first piece only. The rest is read when
  // someone asks for the value and is passed over otherwise.
  if (orChars > 32) {
    node.InitValueNode(nkText, ps.Buf, start, end - start);
    NextStep = Step;
    Step = psPartialText;
    return true;
  }
  // Blank so far: look ahead through at most 4,095 characters before deciding the kind.
  Collector.assign(ps.Chars + start, ps.Chars + end);
  bool done;
  do {
    done = ScanText(start, end, orChars);
    Collector.append(ps.Chars + start, ps.Chars + end);
  } while (!done && orChars <= 32 && Collector.size() <= BlankLookAhead);
  // More than 4,095 blanks count as text, so that a huge run of them need not be gathered in full
  // just to find out its kind.
  TKelpXMLNodeKind kind = Collector.size() <= BlankLookAhead && orChars <= 32 ? BlankKind() : nkText;
  if (kind == nkNone) {
    Collector.clear();
    while (!done)
      done = ScanText(start, end, orChars);
    return false;
  }
  TakeCollected(node, kind);
  if (!done) {
    NextStep = Step;
    Step = psPartialText;
  }
  return true;
}

// One piece of text from Pos: True when the text ends (at "<" or at the end of the input), False
// when more pieces follow. Line ends are normalized and references expanded in place; what a
// reference produced is never scanned again.
bool TKelpXMLTextReader::ScanText(int& start, int& end, int& orChars) {
  for (;;) {
    int p = ps.Pos, w = ps.Pos;
    bool needMore = false;
    while (!needMore) {
      wchar_t* b = ps.Chars;
      // While nothing has been replaced, reading and writing are at the same place and characters
      // need not be stored. After the first replacement each one is moved: in "a&lt;b" the "<"
      // goes to index 1 and the "b" from index 5 to 2, so the value is the first three units.
      if (w == p) {
        // Nothing closed up so far: plain text only needs to be passed.
        for (wchar_t t; kpXMLHasClass(t = b[p], xccText); ++p)
          orChars |= t;
        w = p;
      }
      wchar_t c = b[p];
      if (kpXMLHasClass(c, xccText)) {
        orChars |= c;
        b[w++] = c;
        ++p;
      } else if (c == L'\t') {
        b[w++] = c;
        ++p;
      } else if (c == L'\n') {
        b[w++] = c;
        ++p;
        NewLineAt(p);
      } else if (c == L'\r') {
        if (p + 1 == ps.BufEnd && !ps.AtEnd) {
          needMore = true;
        } else {
          b[w++] = L'\n';
          p += b[p + 1] == L'\n' && p + 1 < ps.BufEnd ? 2 : 1;
          NewLineAt(p);
        }
      } else if (c == L'&') {
        TRef ref = ScanRef(p);
        if (ref.End == -2) {
          // A refill would move the characters gathered so far. So if there are any, they are
          // returned as a piece first, and the next call finds the reference at Pos, where ReadRef
          // can refill freely.
          if (p > ps.Pos) {
            needMore = true;
            continue;
          }
          ref = ReadRef(p);
          // Nothing has been gathered yet, so writing starts again at p. The pointer is fetched
          // anew, since the refill may have replaced the buffer.
          w = p;
          b = ps.Chars;
        }
        if (ref.Kind == rkOther) {
          orChars |= c;
          b[w++] = c;
          ++p;
        } else {
          for (int i = 0; i < ref.Count; ++i) {
            // A blank written as a reference stays a blank for the decision between text and
            // blank; any other character settles it as text.
            if (!IsBlank(ref.Chars[i]))
              orChars |= 255;
            b[w++] = ref.Chars[i];
          }
          p = ref.End;
        }
      } else if (c == L'<') {
        start = ps.Pos;
        end = w;
        ps.Pos = p;
        return true;
      } else if (c == L']') {
        // Two more characters are needed to rule out "]]>", which is not allowed in text. At the
        // end of the input the test is made with what is there.
        if (ps.BufEnd - p < 3 && !ps.AtEnd) {
          needMore = true;
        } else {
          if (b[p + 1] == L']' && b[p + 2] == L'>' && p + 2 < ps.BufEnd)
            Fail(p, L"']]&gt;' is not allowed in character data.");
          orChars |= c;
          b[w++] = c;
          ++p;
        }
      } else if (p == ps.BufEnd) {
        needMore = true;
      } else if (kpXMLIsHighSurrogate(c)) {
        if (p + 1 == ps.BufEnd) {
          if (ps.AtEnd)
            Fail(L"Unexpected end of file has occurred.");
          needMore = true;
        } else if (IsLow(b[p + 1])) {
          orChars |= c;
          b[w++] = c;
          b[w++] = b[p + 1];
          p += 2;
        } else {
          FailBadChar(p);
        }
      } else {
        FailBadChar(p);
      }
    }
    if (p > ps.Pos) {
      start = ps.Pos;
      end = w;
      ps.Pos = p;
      return false;
    }
    // Reached when the first character cannot be judged alone. If the refill brings nothing but
    // characters remain, as with a lone "]" or CR, the loop runs once more, and AtEnd being set
    // now lets those cases decide.
    if (Refill() == 0 && ps.Pos == ps.BufEnd) {
      start = end = ps.Pos;
      return true;
    }
  }
}

bool TKelpXMLTextReader::ParseTopLevelBlank() {
  TKelpXMLNodeKind kind = BlankKind();
  if (kind == nkNone) {
    SkipBlanks(nullptr);
  } else {
    SetNodePosition(*FCurrentNode);
    Collector.clear();
    SkipBlanks(&Collector);
  }
  // In a document only markup or the end may follow the blanks at the top level. SkipBlanks
  // refills by itself, so being at BufEnd means that the input is over.
  if (At(ps.Pos) == L'<' || ps.Pos == ps.BufEnd) {
    if (kind == nkNone || Collector.empty())
      return false;
    TakeCollected(*FCurrentNode, kind);
    return true;
  }
  Collector.clear();
  if (Has(ps.Pos, xccCharData))
    Fail(L"Data at the root level is invalid.");
  FailBadChar(ps.Pos);
}

void TKelpXMLTextReader::CompletePartialText() {
  // The first piece is saved before the scan, because the refill in it may overwrite those
  // characters. ScanText goes on at the position where ParseTextNode stopped.
  Collector.clear();
  FCurrentNode->AppendValueTo(0, Collector);
  // Gathered already: a refill need not make a string of the first piece.
  FCurrentNode->ClearValue();
  int orChars = 0, start, end;
  bool done;
  do {
    done = ScanText(start, end, orChars);
    Collector.append(ps.Chars + start, ps.Chars + end);
  } while (!done);
  TakeCollected(*FCurrentNode);
}

void TKelpXMLTextReader::SkipPartialText() {
  // The step is set first, as it is the one to go on with after the text. The unread part is still
  // scanned in full, so lines are counted and invalid characters in it raise.
  Step = NextStep;
  int orChars = 0, start, end;
  while (!ScanText(start, end, orChars)) {
  }
}

// A reference at P judged within the buffer: End -2 when the buffer ends before it can be told.
TKelpXMLTextReader::TRef TKelpXMLTextReader::ScanRef(int p) {
  if (p + 1 == ps.BufEnd)
    return TRef{rkOther, {0, 0}, 0, -2};
  if (At(p + 1) == L'#')
    return ScanNumericRef(p);
  return ScanNamedRef(p);
}

TKelpXMLTextReader::TRef TKelpXMLTextReader::ScanNumericRef(int p) {
  TRef ref;
  ref.Kind = rkNumeric;
  int q = p + 2;
  if (q == ps.BufEnd) {
    ref.End = -2;
    return ref;
  }
  // For "&#65;" the digits give 6 and then 6 * 10 + 5 = 65, and End lies five characters after p.
  // Only a small "x" starts a hexadecimal number.
  bool hex = At(q) == L'x';
  if (hex)
    ++q;
  int firstDigit = q;
  int64_t value = 0;
  for (;; ++q) {
    wchar_t c = At(q);
    int digit;
    if (c >= L'0' && c <= L'9')
      digit = c - L'0';
    else if (hex && c >= L'a' && c <= L'f')
      digit = c - L'a' + 10;
    else if (hex && c >= L'A' && c <= L'F')
      digit = c - L'A' + 10;
    else
      break;
    // The value was at most INT32_MAX before this step, so the 64-bit product cannot overflow; the
    // check afterwards stops long runs of digits.
    value = value * (hex ? 16 : 10) + digit;
    if (value > INT32_MAX)
      Fail(q, L"Invalid value of a character entity reference.");
  }
  if (At(q) != L';' || q == firstDigit) {
    // Running into the end of the buffer proves nothing yet, so the caller is asked to refill.
    // Only a different character in place of a digit or the ";" is an error.
    if (q == ps.BufEnd) {
      ref.End = -2;
      return ref;
    }
    Fail(q, hex ? L"Invalid syntax for a hexadecimal numeric entity reference."
                : L"Invalid syntax for a decimal numeric entity reference.");
  }
  if (value > 0xFFFF) {
    uint32_t offset = static_cast<uint32_t>(value) - 0x10000;
    wchar_t high = static_cast<wchar_t>(0xD800 + (offset >> 10));
    wchar_t low = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    // Checked on the value: beyond 10FFFF the truncated halves could still look like a pair.
    if (value > 0x10FFFF) {
      auto args = kpXMLBuildCharErrorArgs(high, low);
      Fail(firstDigit, L"'%s', hexadecimal value %s, is an invalid character.", {args[0], args[1]});
    }
    ref.Chars[0] = high;
    ref.Chars[1] = low;
    ref.Count = 2;
  } else {
    wchar_t ch = static_cast<wchar_t>(value);
    if (CheckChars && !kpXMLHasClass(ch, xccCharData)) {
      auto args = kpXMLBuildCharErrorArgs(ch, 0);
      Fail(firstDigit, L"'%s', hexadecimal value %s, is an invalid character.", {args[0], args[1]});
    }
    ref.Chars[0] = ch;
    ref.Count = 1;
  }
  ref.End = q + 1;
  return ref;
}

TKelpXMLTextReader::TRef TKelpXMLTextReader::ScanNamedRef(int p) const {
  struct TEntity {
    std::wstring_view Text;
    wchar_t Char;
  };
  static constexpr TEntity entities[] = {
      {L"amp;", L'&'}, {L"apos;", L'\''}, {L"gt;", L'>'}, {L"lt;", L'<'}, {L"quot;", L'"'}};
  TRef ref;
  int available = ps.BufEnd - (p + 1);
  bool undecided = false;
  for (const TEntity& entity : entities) {
    int length = static_cast<int>(entity.Text.size());
    // Compares as much as the buffer holds. "&am" at its end fits the start of "amp;" and is
    // undecided, so -2 asks for more; "&amx" fits no name and gives -1. The ";" is part of the
    // names, so "&lt" without it is not a reference.
    int compared = std::min(length, available);
    if (std::wstring_view(ps.Chars + p + 1, static_cast<size_t>(compared)) != entity.Text.substr(0, compared))
      continue;
    if (compared < length) {
      undecided = true;
      continue;
    }
    ref.Kind = rkNamed;
    ref.Chars[0] = entity.Char;
    ref.Count = 1;
    ref.End = p + 1 + length;
    return ref;
  }
  ref.End = undecided ? -2 : -1;
  return ref;
}

// The reference at P with refills as needed; P is kept relative to the buffer (Pos <= P).
TKelpXMLTextReader::TRef TKelpXMLTextReader::ReadRef(int& p) {
  for (;;) {
    TRef ref = ScanRef(p);
    if (ref.End != -2)
      return ref;
    // After a refill the reference is judged again from its "&", because p may have moved and the
    // earlier result holds an old position.
    if (RefillKeeping({&p}) > 0)
      continue;
    // The input ends within the reference. A lone "&" and an unfinished number are errors; the
    // start of a name, as in "&am", is left to stand as plain text.
    if (p + 1 == ps.BufEnd)
      Fail(L"Unexpected end of file has occurred.");
    if (ref.Kind == rkNumeric)
      Fail(L"Unexpected end of file while parsing %s has occurred.", {L""});
    ref.Kind = rkOther;
    ref.End = -1;
    return ref;
  }
}
