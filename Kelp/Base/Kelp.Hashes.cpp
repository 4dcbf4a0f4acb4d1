/*
 * Computes Jenkins, CRC-32, CryptoAPI and ELF hashes. For the first three, data reaches an
 * algorithm's Update through UpdateLarge or UpdateStream, which cut strings, buffers, streams and
 * files into pieces whose length fits 32 bits. Between calls the state word carries everything:
 * the Jenkins value itself, or a pointer to a heap record for CRC-32 and CryptoAPI. Those records
 * need Initialize first and Finalize last, which frees them and zeroes the word. The ELF hash
 * stands apart, with no state and a single call over the whole text.
 */
#include "Kelp.Hashes.h"

#include "Kelp.Utils.FileSystem.h"

#include "Platform.Format.h"

#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// Entry i is the MSB-first CRC of the byte i under the polynomial 04C11DB7.
constexpr auto kCrc32Table = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte enters at the top because the register shifts left. For i = 1 the set bit reaches
    // the top after seven shifts, and the eighth step drops it and leaves 04C11DB7, the value
    // asserted below.
    uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
    table[i] = value;
  }
  return table;
}();
static_assert(kCrc32Table[1] == 0x04C11DB7u && kCrc32Table[255] == 0xB1F740B4u);

// Slice k is the CRC of a byte followed by k zero bytes, so eight bytes fold in one step.
constexpr auto kCrc32Slices = [] {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = kCrc32Table;
  // Slice k extends slice k - 1 by one more zero byte, so the slices must be built in ascending
  // order.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      slices[k][i] = (slices[k - 1][i] << 8) ^ kCrc32Table[slices[k - 1][i] >> 24];
  return slices;
}();

struct TCrc32State {
  uint32_t Value;
  const uint32_t* Table;
};

TCrc32State* CrcStateOf(TKelpHashState state) { return reinterpret_cast<TCrc32State*>(state); }

// lookup3 "hashlittle", read byte by byte so it never reads past the data and needs no alignment.
constexpr uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Each step changes one word by a value taken from the others and can be undone, so no input bits
// are lost between 12-byte blocks.
void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

uint32_t Word(const uint8_t* k) {
  return k[0] | (uint32_t{k[1]} << 8) | (uint32_t{k[2]} << 16) | (uint32_t{k[3]} << 24);
}

// The length is part of the seed, so zero padding in the last block does not make "a" and "a" plus
// a zero byte start from the same values.
uint32_t HashLittle(const uint8_t* k, uint32_t length, uint32_t initval) {
  uint32_t a = 0xDEADBEEFu + length + initval, b = a, c = a;
  // Strictly greater, so a full last block is left for Final: 24 bytes give one Mix, then 12 bytes
  // in the tail.
  while (length > 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Reached only for empty input, since the loop leaves 1 to 12 bytes of anything else. The result
  // is then 0xDEADBEEF plus the seed.
  if (length == 0)
    return c;
  uint8_t tail[12] = {};
  std::copy(k, k + length, tail);
  a += Word(tail);
  b += Word(tail + 4);
  c += Word(tail + 8);
  Final(a, b, c);
  return c;
}

constexpr uint32_t kJenkinsBlock = 0x40000000;  // 1 GiB

// A zero handle means not acquired, which lets CryptoFreeState clean up a half-built record.
struct TCryptoState {
  HCRYPTHASH Hash = 0;
  HCRYPTPROV Provider = 0;
};

TCryptoState* CryptoStateOf(TKelpHashState state) { return reinterpret_cast<TCryptoState*>(state); }

// Pass the API call directly as the argument: GetLastError is read here, and another system call
// in between could overwrite the code.
void CryptoCheck(BOOL ok, const wchar_t* operation) {
  if (!ok)
    RaiseOSError(operation, GetLastError());
}

std::wstring LowerHexBytes(const uint8_t* bytes, size_t count) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text(count * 2, L'0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

constexpr int kElfStackChars = 64;

// Clearing the top four bits after every character keeps the result between 0 and 0x0FFFFFFF,
// never negative. For "ab", 0x61 becomes 0x610 + 0x62 = 0x672.
int32_t ElfHash(const wchar_t* p, int length) {
  uint32_t h = 0;
  for (int i = 0; i < length; ++i) {
    h = (h << 4) + p[i];
    const uint32_t x = h & 0xF0000000u;
    h = (h ^ (x >> 24)) & ~x;
  }
  return static_cast<int32_t>(h);
}

}  // namespace

// Shared operations

void KelpHashDetail::UpdateLarge(TKelpHashState& state, const void* data, size_t size, TUpdateProc update) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  constexpr size_t kMaxUpdate = 0xFFFFFFFFu;
  // A size of 0x100000000 is passed on as 0xFFFFFFFF bytes and then 1. The call after the loop is
  // made even for size 0, which the Jenkins hash notices.
  while (size > kMaxUpdate) {
    update(state, bytes, static_cast<uint32_t>(kMaxUpdate));
    bytes += kMaxUpdate;
    size -= kMaxUpdate;
  }
  update(state, bytes, static_cast<uint32_t>(size));
}

void KelpHashDetail::UpdateStream(TKelpHashState& state, TStream& stream, const TKelpHashProgress& progress,
                                  TUpdateProc update) {
  const int64_t size = stream.Size();
  if (auto* memory = kpDynamicCast<TCustomMemoryStream>(&stream)) {
    // Without the clamp, a position past the end would give a negative count, and size_t would
    // turn it into a huge one. At the end this branch still makes one update of 0 bytes, while the
    // block loop below makes none.
    const int64_t position = std::clamp<int64_t>(memory->Position(), 0, size);
    UpdateLarge(state, static_cast<const uint8_t*>(memory->Memory()) + position, static_cast<size_t>(size - position),
                update);
    return;
  }
  // The Jenkins hash depends on how data is split between updates, so another block size would
  // change its result for longer streams. CRC-32 and MD5 do not depend on the split.
  uint8_t block[256];
  int64_t position = stream.Position();
  while (position < size) {
    const int32_t read = stream.Read(block, sizeof(block));
    // Ends the loop when the stream delivers less than its Size promised; the position would
    // otherwise stop advancing.
    if (read <= 0)
      break;
    update(state, block, static_cast<uint32_t>(read));
    position = stream.Position();
    // The percentage is of the whole stream, not of the part hashed: starting at 512 of 1024, the
    // first full block reports 75.
    if (progress)
      progress(nullptr, static_cast<float>(static_cast<double>(position) / static_cast<double>(size) * 100.0));
  }
}

void KelpHashDetail::UpdateFile(TKelpHashState& state, const std::wstring& fileName, const TKelpHashProgress& progress,
                                TUpdateProc update) {
  TKelpFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  UpdateStream(state, stream, progress, update);
}

// Bob Jenkins

void TKelpHashBobJenkins::Update(TKelpHashState& state, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  auto value = static_cast<uint32_t>(state);
  // Exactly 1 GiB takes one pass here, and the line after the loop then hashes an empty block
  // seeded with its result.
  while (size >= kJenkinsBlock) {
    value = HashLittle(bytes, kJenkinsBlock, value);
    bytes += kJenkinsBlock;
    size -= kJenkinsBlock;
  }
  state = HashLittle(bytes, size, value);
}

// CRC-32

void TKelpHashCRC32::Initialize(TKelpHashState& state) { Initialize(state, 0, nullptr); }

// Allocates a new record without freeing one already in the state, so a used state must go through
// Finalize first, as Reset does.
void TKelpHashCRC32::Initialize(TKelpHashState& state, uint32_t initialValue, const uint32_t* table) {
  state = reinterpret_cast<TKelpHashState>(new TCrc32State{initialValue, table ? table : kCrc32Table.data()});
}

void TKelpHashCRC32::Update(TKelpHashState& state, const void* data, uint32_t size) {
  TCrc32State* crc = CrcStateOf(state);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t value = crc->Value;
  uint32_t i = 0;
  // The slices are derived from the built-in table, so a caller's table, compared by address, goes
  // byte by byte instead.
  if (crc->Table == kCrc32Table.data()) {
    for (; i + 8 <= size; i += 8) {
      value ^= uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
      // The first byte has seven more behind it in the group and so uses slice 7; the last has
      // none and uses slice 0.
      value = kCrc32Slices[7][value >> 24] ^ kCrc32Slices[6][(value >> 16) & 0xFF] ^
              kCrc32Slices[5][(value >> 8) & 0xFF] ^ kCrc32Slices[4][value & 0xFF] ^ kCrc32Slices[3][bytes[i + 4]] ^
              kCrc32Slices[2][bytes[i + 5]] ^ kCrc32Slices[1][bytes[i + 6]] ^ kCrc32Slices[0][bytes[i + 7]];
    }
  }
  for (; i < size; ++i)
    value = (value << 8) ^ crc->Table[(value >> 24) ^ bytes[i]];
  crc->Value = value;
}

uint32_t TKelpHashCRC32::Finalize(TKelpHashState& state) {
  // Takes ownership, so the record is deleted after its value has been read for the return.
  std::unique_ptr<TCrc32State> crc(CrcStateOf(state));
  state = 0;
  return crc->Value;
}

// CryptoAPI

void KelpHashDetail::CryptoInitialize(TKelpHashState& state, const std::wstring& provider, uint32_t providerType,
                                      uint32_t algorithm) {
  auto* crypto = new TCryptoState;
  // Stored before the first call that can fail, so the handler frees the record through the state
  // and leaves it 0.
  state = reinterpret_cast<TKelpHashState>(crypto);
  try {
    CryptoCheck(CryptAcquireContextW(&crypto->Provider, nullptr, provider.empty() ? nullptr : provider.c_str(),
                                     providerType, CRYPT_VERIFYCONTEXT),
                L"CryptAcquireContext");
    CryptoCheck(CryptCreateHash(crypto->Provider, algorithm, 0, 0, &crypto->Hash), L"CryptCreateHash");
  } catch (...) {
    CryptoFreeState(state);
    throw;
  }
}

void KelpHashDetail::CryptoUpdate(TKelpHashState& state, const void* data, uint32_t size) {
  if (size == 0)
    return;
  CryptoCheck(CryptHashData(CryptoStateOf(state)->Hash, static_cast<const BYTE*>(data), size, 0), L"CryptHashData");
}

std::wstring KelpHashDetail::CryptoFinalize(TKelpHashState& state) {
  // Releases the state on normal return and when a check below raises, after the digest text has
  // been built.
  struct TRelease {
    TKelpHashState& State;
    ~TRelease() { CryptoFreeState(State); }
  } release{state};
  TCryptoState* crypto = CryptoStateOf(state);
  DWORD hashSize = 0;
  DWORD length = sizeof(hashSize);
  CryptoCheck(CryptGetHashParam(crypto->Hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &length, 0),
              L"CryptGetHashParam");
  std::vector<uint8_t> digest(hashSize);
  length = hashSize;
  // Reading the value closes the hash object to further data; a new one is needed to continue, as
  // CryptoReset creates. An MD5 digest of 16 bytes becomes 32 digits.
  CryptoCheck(CryptGetHashParam(crypto->Hash, HP_HASHVAL, digest.data(), &length, 0), L"CryptGetHashParam");
  return LowerHexBytes(digest.data(), length);
}

void KelpHashDetail::CryptoReset(TKelpHashState& state) {
  TCryptoState* crypto = CryptoStateOf(state);
  // The algorithm is kept only in the hash object, so it must be read before that object is
  // destroyed.
  ALG_ID algorithm = 0;
  DWORD length = sizeof(algorithm);
  CryptoCheck(CryptGetHashParam(crypto->Hash, HP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &length, 0),
              L"CryptGetHashParam");
  CryptDestroyHash(crypto->Hash);
  // If creating the new hash fails, the zero keeps CryptoFreeState from destroying the old handle
  // a second time.
  crypto->Hash = 0;
  CryptoCheck(CryptCreateHash(crypto->Provider, algorithm, 0, 0, &crypto->Hash), L"CryptCreateHash");
}

void KelpHashDetail::CryptoFreeState(TKelpHashState& state) noexcept {
  TCryptoState* crypto = CryptoStateOf(state);
  state = 0;
  if (crypto == nullptr)
    return;
  // The hash belongs to the provider context, so it is destroyed before the context is released.
  if (crypto->Hash != 0)
    CryptDestroyHash(crypto->Hash);
  if (crypto->Provider != 0)
    CryptReleaseContext(crypto->Provider, 0);
  delete crypto;
}

// ELF hash

int32_t kpElfHash(std::wstring_view s, bool ignoreCase) {
  return kpElfHashBuffer(s.data(), static_cast<int>(s.size()), ignoreCase);
}

int32_t kpElfHashBuffer(const wchar_t* p, int length, bool ignoreCase) {
  if (length <= 0)
    return 0;
  if (!ignoreCase)
    return ElfHash(p, length);
  // Short texts are upper-cased on the stack without an allocation. If the mapping fails, the text
  // is hashed as it stands.
  if (length <= kElfStackChars) {
    wchar_t upper[kElfStackChars];
    const int mapped = LCMapStringW(0, LCMAP_UPPERCASE, p, length, upper, kElfStackChars);
    return mapped > 0 ? ElfHash(upper, mapped) : ElfHash(p, length);
  }
  // Upper-casing maps one code unit to one, so a buffer of the source length is enough.
  std::wstring upper(static_cast<size_t>(length), L'\0');
  const int mapped = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, p, length, upper.data(), length);
  return mapped > 0 ? ElfHash(upper.data(), mapped) : ElfHash(p, length);
}
