#pragma once
// Hash algorithms behind one set of class operations, so strings, bytes, buffers, streams and
// files are hashed the same way whatever the algorithm:
//   TKelpHashState state;
//   TKelpHashCRC32::Initialize(state);        // a fresh state
//   TKelpHashCRC32::Update(state, data, size); // any number of times
//   uint32_t crc = TKelpHashCRC32::Finalize(state);  // the result; releases the state
// A state is used exactly once. Classes are never instantiated; an algorithm is a class whose
// static operations the shared ones (TKelpHash<...>) call.
//
// Results: TKelpHashBobJenkins a signed 32-bit value, TKelpHashCRC32 an unsigned one,
// TKelpHashMD5 the digest as lowercase hexadecimal text.
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// An opaque pointer-sized value: the hash itself for 32-bit hashes, else a heap record.
using TKelpHashState = uintptr_t;
// Sender is always null; Percent runs from 0 to 100.
using TKelpHashProgress = std::function<void(TObject* sender, float percent)>;

namespace KelpHashDetail {
using TUpdateProc = void (*)(TKelpHashState& state, const void* data, uint32_t size);
void UpdateLarge(TKelpHashState& state, const void* data, size_t size, TUpdateProc update);
void UpdateStream(TKelpHashState& state, TStream& stream, const TKelpHashProgress& progress, TUpdateProc update);
void UpdateFile(TKelpHashState& state, const std::wstring& fileName, const TKelpHashProgress& progress,
                TUpdateProc update);
}  // namespace KelpHashDetail

// The operations every algorithm offers. THash supplies Initialize, Update and Finalize.
template <class THash>
class TKelpHash {
public:
  TKelpHash() = delete;

  // Initialize, UpdateString, Finalize.
  static auto Calculate(std::wstring_view s) {
    TKelpHashState state;
    THash::Initialize(state);
    try {
      THash::UpdateString(state, s);
    } catch (...) {
      DropState(state);
      throw;
    }
    return THash::Finalize(state);
  }
  // The UTF-16 LE code units of S; nothing for an empty S.
  static void UpdateString(TKelpHashState& state, std::wstring_view s) {
    if (!s.empty())
      KelpHashDetail::UpdateLarge(state, s.data(), s.size() * sizeof(wchar_t), &THash::Update);
  }
  static void UpdateBytes(TKelpHashState& state, std::span<const uint8_t> bytes) {
    KelpHashDetail::UpdateLarge(state, bytes.data(), bytes.size(), &THash::Update);
  }
  // From the stream's position to its end. A memory stream is hashed in place in one Update and
  // keeps its position; any other stream is read in 256-byte blocks, with Progress after each.
  static void UpdateStream(TKelpHashState& state, TStream& stream, const TKelpHashProgress& progress = {}) {
    KelpHashDetail::UpdateStream(state, stream, progress, &THash::Update);
  }
  // The whole file, opened for reading without denying others anything; EFOpenError when it
  // cannot be opened.
  static void UpdateFile(TKelpHashState& state, const std::wstring& fileName, const TKelpHashProgress& progress = {}) {
    KelpHashDetail::UpdateFile(state, fileName, progress, &THash::Update);
  }
  // Finalize (result dropped), then Initialize.
  static void Reset(TKelpHashState& state) {
    THash::Finalize(state);
    THash::Initialize(state);
  }

private:
  static void DropState(TKelpHashState& state) noexcept {
    try {
      THash::Finalize(state);
    } catch (...) {
    }
  }
};

// The state is the 32-bit value itself.
template <class THash>
class TKelpHash32Bit : public TKelpHash<THash> {
public:
  static void Initialize(TKelpHashState& state) { state = 0; }
  static void Initialize(TKelpHashState& state, uint32_t value) { state = value; }
  static int32_t Finalize(TKelpHashState& state) { return static_cast<int32_t>(static_cast<uint32_t>(state)); }
};

// Bob Jenkins' lookup3 hash (hashlittle), seeded with the state. Data is hashed in blocks of
// 1 GiB, each block's result seeding the next; the last, shorter block ends it even when empty,
// so an Update of 0 bytes still changes the state.
class TKelpHashBobJenkins : public TKelpHash32Bit<TKelpHashBobJenkins> {
public:
  static void Update(TKelpHashState& state, const void* data, uint32_t size);
};

// CRC-32 with the polynomial 04C11DB7, MSB first, no reflection and no final XOR.
class TKelpHashCRC32 : public TKelpHash<TKelpHashCRC32> {
public:
  // Value 0 and the built-in table.
  static void Initialize(TKelpHashState& state);
  // A null Table means the built-in table; otherwise 256 entries that outlive the state.
  static void Initialize(TKelpHashState& state, uint32_t initialValue, const uint32_t* table);
  static void Update(TKelpHashState& state, const void* data, uint32_t size);
  static uint32_t Finalize(TKelpHashState& state);
};

// Hashes through the system's CryptoAPI with a verify-only context. Every failing call raises
// EOSError with its code and text; Finalize releases the state whatever happens.
template <class THash>
class TKelpHashCryptoApiBased : public TKelpHash<THash> {
public:
  static void Initialize(TKelpHashState& state);
  static void Update(TKelpHashState& state, const void* data, uint32_t size);
  // The digest as lowercase hexadecimal, two digits per byte.
  static std::wstring Finalize(TKelpHashState& state);
  // A new hash object of the same algorithm on the same context.
  static void Reset(TKelpHashState& state);
  static void FreeState(TKelpHashState& state) noexcept;
  // Empty: the default provider.
  static std::wstring GetProvider() { return {}; }
  static uint32_t GetProviderType() { return 1; }  // PROV_RSA_FULL
};

class TKelpHashMD5 : public TKelpHashCryptoApiBased<TKelpHashMD5> {
public:
  static uint32_t GetAlgorithm() { return 0x8003; }  // CALG_MD5
};

// The ELF hash over the UTF-16 code units of S, upper-cased first by the user's locale when
// IgnoreCase is set.
int32_t kpElfHash(std::wstring_view s, bool ignoreCase);
int32_t kpElfHashBuffer(const wchar_t* p, int length, bool ignoreCase);

namespace KelpHashDetail {
void CryptoInitialize(TKelpHashState& state, const std::wstring& provider, uint32_t providerType, uint32_t algorithm);
void CryptoUpdate(TKelpHashState& state, const void* data, uint32_t size);
std::wstring CryptoFinalize(TKelpHashState& state);
void CryptoReset(TKelpHashState& state);
void CryptoFreeState(TKelpHashState& state) noexcept;
}  // namespace KelpHashDetail

template <class THash>
void TKelpHashCryptoApiBased<THash>::Initialize(TKelpHashState& state) {
  KelpHashDetail::CryptoInitialize(state, THash::GetProvider(), THash::GetProviderType(), THash::GetAlgorithm());
}
template <class THash>
void TKelpHashCryptoApiBased<THash>::Update(TKelpHashState& state, const void* data, uint32_t size) {
  KelpHashDetail::CryptoUpdate(state, data, size);
}
template <class THash>
std::wstring TKelpHashCryptoApiBased<THash>::Finalize(TKelpHashState& state) {
  return KelpHashDetail::CryptoFinalize(state);
}
template <class THash>
void TKelpHashCryptoApiBased<THash>::Reset(TKelpHashState& state) {
  KelpHashDetail::CryptoReset(state);
}
template <class THash>
void TKelpHashCryptoApiBased<THash>::FreeState(TKelpHashState& state) noexcept {
  KelpHashDetail::CryptoFreeState(state);
}
