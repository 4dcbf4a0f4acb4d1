#include "Kelp.FileFormats.XML.Reader.h"

#include "Platform.Format.h"

#include <algorithm>
#include <array>

namespace {

const std::wstring& EmptyText() noexcept {
  static const std::wstring empty;
  return empty;
}

// Only the low byte of each unit enters the hash; the chain is the hash's low byte.
uint32_t NameHash(const wchar_t* text, size_t length) noexcept {
  uint32_t hash = 0;
  for (size_t i = 0; i < length; ++i)
    hash = ((hash << 2) | (hash >> 30)) ^ (static_cast<uint32_t>(text[i]) & 0xFF);
  return hash;
}

}  // namespace

// ---- TKelpXMLAtom, TKelpXMLNameTable -------------------------------------------------------

TKelpXMLAtom::TKelpXMLAtom() noexcept : FText(&EmptyText()) {}

TKelpXMLNameTable::TKelpXMLNameTable() = default;

TKelpXMLNameTable::~TKelpXMLNameTable() {
  // Unlinked one by one: a recursive release of a long chain could exhaust the stack.
  for (auto& chain : FChains)
    while (chain)
      chain = std::move(chain->Next);
}

const TKelpXMLNameTable::TItem* TKelpXMLNameTable::Lookup(std::wstring_view key, uint32_t hash) const {
  for (const TItem* item = FChains[hash & 0xFF].get(); item; item = item->Next.get())
    if (item->Hash == hash && item->Value == key)
      return item;
  return nullptr;
}

TKelpXMLAtom TKelpXMLNameTable::Intern(std::wstring_view key) {
  if (key.empty())
    return TKelpXMLAtom();
  uint32_t hash = NameHash(key.data(), key.size());
  if (const TItem* found = Lookup(key, hash))
    return TKelpXMLAtom(&found->Value);
  std::unique_ptr<TItem>* slot = &FChains[hash & 0xFF];
  while (*slot)
    slot = &(*slot)->Next;
  *slot = std::make_unique<TItem>(TItem{hash, std::wstring(key), nullptr});
  return TKelpXMLAtom(&(*slot)->Value);
}

TKelpXMLAtom TKelpXMLNameTable::Intern(const wchar_t* buf, int start, int length) {
  if (length <= 0)
    return TKelpXMLAtom();
  return Intern(std::wstring_view(buf + start, static_cast<size_t>(length)));
}

TKelpXMLAtom TKelpXMLNameTable::Find(std::wstring_view key) const {
  if (key.empty())
    return TKelpXMLAtom();
  const TItem* found = Lookup(key, NameHash(key.data(), key.size()));
  return found ? TKelpXMLAtom(&found->Value) : TKelpXMLAtom();
}

// ---- TKelpXMLNamespaceManager --------------------------------------------------------------

TKelpXMLNamespaceManager::TKelpXMLNamespaceManager(TKelpXMLNameTable& names) : FNames(names) {
  FXml = names.Intern(L"xml");
  FXmlNs = names.Intern(L"xmlns");
  FNsXml = names.Intern(NsXml);
  FEntries.reserve(8);
  FEntries.push_back({TKelpXMLAtom(), TKelpXMLAtom(), -1, -1});
  FEntries.push_back({FXmlNs, names.Intern(NsXmlNs), -1, -1});
  FEntries.push_back({FXml, FNsXml, 0, -1});
  FTop = 2;
}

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
  FTop = static_cast<int>(FEntries.size()) - 1;
  if (FMapped)
    FPrefixMap[prefix.Text()] = FTop;
  else if (FTop > 15)
    StartMap();
}

void TKelpXMLNamespaceManager::StartMap() {
  FPrefixMap.reserve(static_cast<size_t>(FTop) * 2);
  for (int i = 0; i <= FTop; ++i)
    FPrefixMap[FEntries[i].Prefix.Text()] = i;
  FMapped = true;
}

bool TKelpXMLNamespaceManager::CloseScope() {
  if (FScope == 1)
    return false;
  while (FTop > 2 && FEntries[FTop].Scope == FScope) {
    const TNamespaceDeclaration& dropped = FEntries[FTop];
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
  if (outer) {
    Space = outer->Space;
    Lang = outer->Lang;
    DefaultNs = outer->DefaultNs;
  }
}

void TXmlContext::FreeChain(TXmlContext* innermost) noexcept {
  while (innermost) {
    TXmlContext* outer = innermost->Outer;
    kpFree(innermost);
    innermost = outer;
  }
}

// ---- Decoders ------------------------------------------------------------------------------

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEBom = "\xFF\xFE";
constexpr std::string_view Utf16BEBom = "\xFE\xFF";

bool IsLowSurrogate(uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

TKelpXMLDecodeStatus CutOff(bool final) noexcept { return final ? dsInvalid : dsIncomplete; }

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above 10FFFF.
class TUtf8Decoder final : public TKelpXMLDecoder {
  PLATFORM_CLASS(TUtf8Decoder, TKelpXMLDecoder)
public:
  UINT CodePage() const noexcept override { return kpXMLCodePageUTF8; }
  std::string_view Preamble() const noexcept override { return Utf8Bom; }

  TKelpXMLDecodeResult Decode(const uint8_t* bytes, int count, wchar_t* dest, int maxChars,
                              bool final) const override {
    int i = 0, made = 0;
    while (i < count) {
      uint8_t lead = bytes[i];
      if (lead < 0x80) {
        if (made >= maxChars)
          break;
        dest[made++] = lead;
        ++i;
        continue;
      }
      int length;
      uint32_t code;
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
      int units = length == 4 ? 2 : 1;
      if (made + units > maxChars)
        break;
      for (int k = 1; k < length; ++k) {
        if (i + k >= count)
          return {i, made, CutOff(final)};
        uint8_t next = bytes[i + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
          return {i, made, dsInvalid};
        code = (code << 6) | (next & 0x3F);
      }
      if (units == 2) {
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
        if (count - i < 4) {
          if (!final)
            return {i, made, dsIncomplete};
        } else if (IsLowSurrogate(UnitAt(bytes + i + 2))) {
          units = 2;
        }
      }
      if (made + units > maxChars)
        return {i, made, dsDone};
      for (int k = 0; k < units; ++k)
        dest[made++] = static_cast<wchar_t>(UnitAt(bytes + i + 2 * k));
      i += 2 * units;
    }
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
  CPINFOEXW info{};
  // 0 to 3 name the process's or thread's current code pages, not a document's encoding.
  if (codePage <= 3 || !GetCPInfoExW(codePage, 0, &info) || info.MaxCharSize > 2)
    CodePageNotSupported(codePage);
  return MakeOwned<TCodePageDecoder>(codePage, info);
}

TOwned<TKelpXMLDecoder> kpXMLCreateProvisionalDecoder() { return MakeOwned<TProvisionalDecoder>(); }
