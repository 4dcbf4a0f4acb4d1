/*
 * Checks CRC-32, Bob Jenkins, MD5 and ELF hashes against fixed values and against a second way of
 * computing the same result. The first three are used through static functions on a caller's
 * TKelpHashState: Initialize, any number of updates from bytes, strings, streams or files, then
 * Finalize for the result. HashOfBytes runs that sequence in one call and supplies the reference
 * for several incremental and stream tests.
 */
#include "Kelp.Hashes.h"
#include "Kelp.Utils.Stream.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace {

// The span borrows the characters, so the text must outlive the call that uses it. The length
// comes from the view, so embedded zero bytes are hashed too.
std::span<const uint8_t> Ascii(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The return type follows THash::Finalize, so MD5 results compare with wide text and CRC results
// with numbers.
template <class THash>
auto HashOfBytes(std::string_view text) {
  TKelpHashState state;
  THash::Initialize(state);
  THash::UpdateBytes(state, Ascii(text));
  return THash::Finalize(state);
}

uint32_t JenkinsOf(std::string_view text, uint32_t seed) {
  TKelpHashState state;
  TKelpHashBobJenkins::Initialize(state, seed);
  TKelpHashBobJenkins::UpdateBytes(state, Ascii(text));
  return static_cast<uint32_t>(TKelpHashBobJenkins::Finalize(state));
}

TEST(KelpHashes, Crc32KnownValues) {
  EXPECT_EQ(0u, HashOfBytes<TKelpHashCRC32>(""));
  EXPECT_EQ(0x2C17398Cu, HashOfBytes<TKelpHashCRC32>("abc"));
  EXPECT_EQ(0x89A1897Fu, HashOfBytes<TKelpHashCRC32>("123456789"));
  // From 0, the CRC of one byte is its table entry.
  EXPECT_EQ(0x04C11DB7u, HashOfBytes<TKelpHashCRC32>("\x01"));
  EXPECT_EQ(0xB1F740B4u, HashOfBytes<TKelpHashCRC32>("\xFF"));
}

TEST(KelpHashes, Crc32IncrementalAndSeeded) {
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::UpdateBytes(state, Ascii("1234"));
  TKelpHashCRC32::UpdateBytes(state, Ascii(""));
  TKelpHashCRC32::UpdateBytes(state, Ascii("56789"));
  EXPECT_EQ(0x89A1897Fu, TKelpHashCRC32::Finalize(state));

  // Continuing from a stored value gives the same as one pass.
  TKelpHashCRC32::Initialize(state, HashOfBytes<TKelpHashCRC32>("1234"), nullptr);
  TKelpHashCRC32::UpdateBytes(state, Ascii("56789"));
  EXPECT_EQ(0x89A1897Fu, TKelpHashCRC32::Finalize(state));
}

TEST(KelpHashes, Crc32OfLongDataMatchesTheBytewiseTable) {
  // A caller's table (here the same polynomial) takes the byte-at-a-time path; the built-in one
  // folds eight bytes at a time. Odd lengths and offsets cover the tail of each block.
  uint32_t table[256];
  // Each entry is its index in the top byte after eight shifts. For index 1, seven shifts reach
  // 0x80000000 and the eighth drops that bit and leaves 0x04C11DB7.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
    table[i] = value;
  }
  std::string data(1003, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 131 + 7);
  // Between them, the two updates cover every remainder from 0 to 7 after division by eight; 1003
  // - 5 = 998, for example, leaves 6. Split 0 also tries an empty first update.
  for (size_t split : {0u, 1u, 2u, 3u, 5u, 7u, 1000u}) {
    SCOPED_TRACE(split);
    TKelpHashState fast, slow;
    TKelpHashCRC32::Initialize(fast);
    TKelpHashCRC32::Initialize(slow, 0, table);
    TKelpHashCRC32::Update(fast, data.data(), static_cast<uint32_t>(split));
    TKelpHashCRC32::Update(fast, data.data() + split, static_cast<uint32_t>(data.size() - split));
    TKelpHashCRC32::Update(slow, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(TKelpHashCRC32::Finalize(slow), TKelpHashCRC32::Finalize(fast));
  }
}

TEST(KelpHashes, BobJenkinsPublishedVectors) {
  EXPECT_EQ(0xDEADBEEFu, JenkinsOf("", 0));
  EXPECT_EQ(0xBD5B7DDEu, JenkinsOf("", 0xDEADBEEF));
  EXPECT_EQ(0x17770551u, JenkinsOf("Four score and seven years ago", 0));
  EXPECT_EQ(0xCD628161u, JenkinsOf("Four score and seven years ago", 1));
  // The result is the signed form of the 32-bit value.
  EXPECT_EQ(static_cast<int32_t>(0x17770551u), HashOfBytes<TKelpHashBobJenkins>("Four score and seven years ago"));
}

TEST(KelpHashes, EmptyStringLeavesTheStateAlone) {
  TKelpHashState state;
  TKelpHashBobJenkins::Initialize(state, 1234);
  // An empty string skips the hash, so the seed comes back as it was. An empty UpdateBytes does
  // not: it gives 0xDEADBEEF plus the seed, modulo 2^32, in the vectors above.
  TKelpHashBobJenkins::UpdateString(state, L"");
  EXPECT_EQ(1234, TKelpHashBobJenkins::Finalize(state));
  EXPECT_EQ(0u, TKelpHashCRC32::Calculate(L""));
}

TEST(KelpHashes, StringsAreHashedAsUtf16LE) {
  // The explicit length 4 is needed because the zero bytes would otherwise end the text after "a".
  EXPECT_EQ(HashOfBytes<TKelpHashCRC32>(std::string("a\0b\0", 4)), TKelpHashCRC32::Calculate(L"ab"));
}

TEST(KelpHashes, Md5KnownValues) {
  EXPECT_EQ(L"d41d8cd98f00b204e9800998ecf8427e", TKelpHashMD5::Calculate(L""));
  EXPECT_EQ(L"ce1473cf80c6b3fda8e3dfc006adc315", TKelpHashMD5::Calculate(L"abc"));
  EXPECT_EQ(L"900150983cd24fb0d6963f7d28e17f72", HashOfBytes<TKelpHashMD5>("abc"));
}

TEST(KelpHashes, Md5ResetStartsAgain) {
  TKelpHashState state;
  TKelpHashMD5::Initialize(state);
  TKelpHashMD5::UpdateBytes(state, Ascii("noise"));
  TKelpHashMD5::Reset(state);
  TKelpHashMD5::UpdateBytes(state, Ascii("abc"));
  EXPECT_EQ(L"900150983cd24fb0d6963f7d28e17f72", TKelpHashMD5::Finalize(state));
}

TEST(KelpHashes, MemoryStreamHashesTheRestInPlace) {
  TMemoryStream stream;
  stream.WriteBuffer("xx123456789", 11);
  stream.SetPosition(2);
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  int calls = 0;
  TKelpHashCRC32::UpdateStream(state, stream, [&](TObject*, float) { ++calls; });
  EXPECT_EQ(0x89A1897Fu, TKelpHashCRC32::Finalize(state));
  EXPECT_EQ(2, stream.Position());
  EXPECT_EQ(0, calls);
}

TEST(KelpHashes, OtherStreamsAreReadInBlocksWithProgress) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  TMemoryStream memory;
  memory.WriteBuffer(data.data(), 1000);
  TKelpSubStream window(&memory, 100, 900, false);  // not a memory stream: read block by block
  // Hashing starts at the current position, byte 100 + 50 = 150 of the memory stream. Progress is
  // the position within the window, not the share hashed, so the first block reports (50 + 256) /
  // 900, or 34 percent.
  window.SetPosition(50);

  TKelpHashState state;
  TKelpHashMD5::Initialize(state);
  std::vector<float> progress;
  TKelpHashMD5::UpdateStream(state, window, [&](TObject* sender, float percent) {
    EXPECT_EQ(nullptr, sender);
    progress.push_back(percent);
  });
  EXPECT_EQ(HashOfBytes<TKelpHashMD5>(std::string_view(data).substr(150)), TKelpHashMD5::Finalize(state));
  // ASSERT ends the test here on a wrong count, before progress[0] could read an empty vector.
  ASSERT_EQ(4u, progress.size());  // 850 bytes in blocks of 256
  EXPECT_FLOAT_EQ(306.0f / 900.0f * 100.0f, progress[0]);
  EXPECT_FLOAT_EQ(100.0f, progress.back());
}

TEST(KelpHashes, Files) {
  TTempDir dir;
  const std::wstring name = dir.WriteFile(L"f.txt", "123456789");
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::UpdateFile(state, name);
  EXPECT_EQ(0x89A1897Fu, TKelpHashCRC32::Finalize(state));

  TKelpHashCRC32::Initialize(state);
  EXPECT_THROW(TKelpHashCRC32::UpdateFile(state, dir.File(L"missing.txt")), EFOpenError);
  TKelpHashCRC32::Finalize(state);
}

TEST(KelpHashes, ElfHash) {
  // Each step shifts by four bits and adds a character: 0x61, then 0x610 + 0x62 = 0x672, then
  // 0x6720 + 0x63 = 0x6783.
  EXPECT_EQ(0x6783, kpElfHash(L"abc", false));
  EXPECT_EQ(0, kpElfHash(L"", true));
  EXPECT_NE(kpElfHash(L"abc", false), kpElfHash(L"ABC", false));
  const std::wstring shortText = L"Section \u00E9t\u00E9";
  const std::wstring longText(100, L'q');
  // The accented letters show that ignoring case covers more than A to Z, in both a short and a
  // long text.
  for (const std::wstring& text : {shortText, longText + shortText}) {
    SCOPED_TRACE(Narrow(text));
    std::wstring upper = text;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_EQ(kpElfHash(upper, false), kpElfHash(text, true));
    EXPECT_EQ(kpElfHash(upper, true), kpElfHash(text, true));
  }
}

}  // namespace
