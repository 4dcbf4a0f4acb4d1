#include "Setup.Core.Package.h"

#include "Kelp.Hashes.h"
#include "Lzma.h"
#include "Platform.Format.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Stream.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

using TFiles = std::vector<std::pair<std::wstring, std::string>>;

std::string BuildPackage(const TFiles& files, int level = 4) {
  TSetupPackageBuilder builder(kSetupPackageKey);
  for (const auto& [name, bytes] : files) {
    TOwned<TMemoryStream> source = StreamOf(bytes);
    builder.AddFile(*source, name);
  }
  TMemoryStream target;
  builder.Commit(target, level);
  return BytesOf(target);
}

std::string SampleBytes(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random() % 16);  // compressible, not trivially
  return bytes;
}

std::string Unscrambled(std::string package) {
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(package.data() + 12, package.size() - 12);
  return package;
}

TEST(SetupCorePackage, BuiltPackagesReadBackByteForByte) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 31) ^ (i >> 7));
  const TFiles files = {{L"Zorb.exe", big}, {L"Empty.txt", ""}, {L"Lang\\english.lng", "[File]\r\n"}};
  std::string package = BuildPackage(files);
  EXPECT_EQ("ZRD5", package.substr(0, 4));

  TOwned<TMemoryStream> source = StreamOf(package);
  TSetupPackageReader reader(*source);
  ASSERT_EQ(3, reader.FileTable()->Count());
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(Narrow(name));
    TOwned<TMemoryStream> file = reader.TryGetFile(name);
    ASSERT_NE(nullptr, file.get());
    EXPECT_EQ(0, file->Position());
    EXPECT_TRUE(BytesOf(*file) == bytes);
  }
  EXPECT_EQ(nullptr, reader.TryGetFile(L"missing.txt").get());
  EXPECT_TRUE(reader.Contains(L"LANG\\ENGLISH.LNG"));  // names compare ignoring case
}

TEST(SetupCorePackage, TheFirstOfTwoNamesThatDifferInCaseWins) {
  std::string package = BuildPackage({{L"readme.txt", "first"}, {L"README.TXT", "second"}});
  TOwned<TMemoryStream> source = StreamOf(package);
  TSetupPackageReader reader(*source);
  EXPECT_EQ("first", BytesOf(*reader.TryGetFile(L"ReadMe.txt")));
}

TEST(SetupCorePackage, LayoutOfAPackageWithoutFiles) {
  std::string package = BuildPackage({});
  // The payload is Count = 0 and TableSize = 4; its CRC and size stand in the plain header.
  const uint8_t payload[8] = {0, 0, 0, 0, 4, 0, 0, 0};
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::Update(state, payload, 8);
  uint32_t crc = TKelpHashCRC32::Finalize(state);
  uint32_t storedCrc, storedSize;
  std::memcpy(&storedCrc, package.data() + 4, 4);
  std::memcpy(&storedSize, package.data() + 8, 4);
  EXPECT_EQ(crc, storedCrc);
  EXPECT_EQ(8u, storedSize);
  // Scrambling starts with key index 0 at the first property byte: undoing it gives the
  // properties of a level-4 stream (lc=3, lp=0, pb=2 and a 4 MiB dictionary).
  std::string plain = Unscrambled(package);
  EXPECT_EQ(0x5D, static_cast<uint8_t>(plain[12]));
  EXPECT_EQ(std::string("\x00\x00\x40\x00", 4), plain.substr(13, 4));
}

struct TDamageCase {
  const char* why;
  std::string package;
};

// Packs a payload by hand, so the table can be damaged behind a valid CRC.
std::string PackPayload(const std::string& payload) {
  TMemoryStream raw;
  {
    TOwned<TMemoryStream> plain = StreamOf(payload);
    TKelpHashState state;
    TKelpHashCRC32::Initialize(state);
    TKelpHashCRC32::Update(state, payload.data(), static_cast<uint32_t>(payload.size()));
    uint32_t crc = TKelpHashCRC32::Finalize(state);
    uint32_t size = static_cast<uint32_t>(payload.size());
    raw.WriteBuffer("ZRD5", 4);
    raw.WriteBuffer(&crc, 4);
    raw.WriteBuffer(&size, 4);
    TSetupKey key;
    key.Init(kSetupPackageKey);
    LzmaCompress(plain.get(), &raw, 1, [&key](void* data, size_t n) { key.Apply(data, n); });
  }
  return BytesOf(raw);
}

std::string TableEntry(const std::wstring& name, int64_t offset, int64_t size) {
  std::string bytes;
  uint16_t length = static_cast<uint16_t>(name.size());
  bytes.append(reinterpret_cast<const char*>(&length), 2);
  bytes.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  bytes.append(reinterpret_cast<const char*>(&offset), 8);
  bytes.append(reinterpret_cast<const char*>(&size), 8);
  return bytes;
}

std::string Int32(int32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

std::string PayloadWithTable(const std::string& data, int32_t count, const std::string& entries,
                             int32_t tableSizeDelta = 0) {
  std::string table = Int32(count) + entries;
  return data + table + Int32(static_cast<int32_t>(table.size()) + tableSizeDelta);
}

TEST(SetupCorePackage, DamagedPackagesAreRejectedAtOpen) {
  std::string good = BuildPackage({{L"a.txt", "hello world"}});
  std::string lowerMagic = good;
  lowerMagic[0] = 'z';
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  const TDamageCase cases[] = {
      {"magic in lower case", lowerMagic},
      {"cut short after the header", good.substr(0, 12)},
      {"a flipped data byte", flipped},
      {"an offset past the file data", PackPayload(PayloadWithTable("abc", 1, TableEntry(L"a", 2, 5)))},
      {"a negative size", PackPayload(PayloadWithTable("abc", 1, TableEntry(L"a", 0, -1)))},
      {"a file overlapping the table", PackPayload(PayloadWithTable("abc", 1, TableEntry(L"a", 0, 4)))},
      {"a count larger than the table", PackPayload(PayloadWithTable("abc", 1000, TableEntry(L"a", 0, 3)))},
      {"a table size past the payload", PackPayload(PayloadWithTable("abc", 1, TableEntry(L"a", 0, 3), 100))},
      {"a table size below its count", PackPayload(PayloadWithTable("abc", 0, "", -2))},
      {"a negative count", PackPayload(PayloadWithTable("abc", -1, ""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TOwned<TMemoryStream> source = StreamOf(c.package);
    EXPECT_THROW_MSG(TSetupPackageReader reader(*source), ESetupPackageReadError, L"Package was corrupted");
  }
  // The hand-packed form itself is sound: a valid table opens.
  TOwned<TMemoryStream> sound = StreamOf(PackPayload(PayloadWithTable("abc", 1, TableEntry(L"a", 0, 3))));
  TSetupPackageReader reader(*sound);
  EXPECT_EQ("abc", BytesOf(*reader.TryGetFile(L"A")));
}

// Small payloads fit their first room; a larger one has more memory committed in its reserved
// address space as it is decoded, and its window never moves, so the CRC follows the decoder either
// way. A payload that decodes cleanly but does not match its CRC is refused, and a sound one reads
// back whole.
TEST(SetupCorePackage, TheCrcIsCheckedWhetherThePayloadFitsItsFirstRoomOrNot) {
  const struct {
    const char* why;
    std::string bytes;
  } rows[] = {
      {"fits its first room", SampleBytes(5, 300000)},
      {"grows beyond its first room", std::string(size_t(20) << 20, 'z')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string package = BuildPackage({{L"a.bin", row.bytes}, {L"b.txt", "tail"}});
    TOwned<TMemoryStream> sound = StreamOf(package);
    TSetupPackageReader reader(*sound);
    EXPECT_TRUE(BytesOf(*reader.TryGetFile(L"a.bin")) == row.bytes);
    EXPECT_EQ("tail", BytesOf(*reader.TryGetFile(L"b.txt")));

    std::string wrongCrc = package;
    wrongCrc[4] ^= 0x01;
    TOwned<TMemoryStream> damaged = StreamOf(wrongCrc);
    EXPECT_THROW_MSG(TSetupPackageReader rejected(*damaged), ESetupPackageReadError, L"Package was corrupted");
  }
}

TEST(SetupCorePackage, HeaderOfAOneFilePackage) {
  std::string package = BuildPackage({{L"a.txt", "hi"}});
  // Magic, CRC-32 E5866F48 and a 38-byte payload: "hi", Count, one entry, TableSize.
  EXPECT_EQ(std::string("\x5A\x52\x44\x35\x48\x6F\x86\xE5\x26\x00\x00\x00", 12), package.substr(0, 12));
  std::string empty = BuildPackage({});
  EXPECT_EQ(std::string("\x05\x4C\xF5\x7C", 4), empty.substr(4, 4));
}

TEST(SetupCorePackage, MoreDamageIsRejected) {
  std::string good = BuildPackage({{L"a.txt", "hello world"}});
  std::string wrongCrc = good;
  wrongCrc[4] ^= 1;
  std::string badProperties = good;
  // Undo the scrambling of the properties byte, set it above 224 and scramble it again.
  TSetupKey key;
  key.Init(kSetupPackageKey);
  badProperties[12] = static_cast<char>(225 ^ key.Key[0]);
  for (const auto& [why, bytes] : {std::pair<const char*, std::string>{"truncated by one byte", good.substr(0, good.size() - 1)},
                                   {"a wrong CRC", wrongCrc}}) {
    SCOPED_TRACE(why);
    TOwned<TMemoryStream> source = StreamOf(bytes);
    EXPECT_THROW_MSG(TSetupPackageReader reader(*source), ESetupPackageReadError, L"Package was corrupted");
  }
  TOwned<TMemoryStream> source = StreamOf(badProperties);
  EXPECT_THROW_MSG(TSetupPackageReader reader(*source), EInvalidOperation, L"LZMA Error (4)");
}

// Packages whose LZMA data another encoder wrote, with an end marker after the payload.
TEST(SetupCorePackage, ReadsPackagesOfAnotherEncoder) {
  if (std::wstring(kSetupPackageKey) != L"7306194852")
    GTEST_SKIP() << "the fixtures are scrambled with the default package key";
  TOwned<TKelpFileStream> file = MakeOwned<TKelpFileStream>(std::wstring(ZORB_ENGINE_FIXTURES) + L"end-marker.zrd", fmOpenRead);
  TSetupPackageReader reader(*file);
  ASSERT_EQ(2, reader.FileTable()->Count());
  EXPECT_EQ("Packed by another encoder.\r\n", BytesOf(*reader.TryGetFile(L"readme.txt")));
  std::string numbers = BytesOf(*reader.TryGetFile(L"DATA\\numbers.bin"));
  ASSERT_EQ(2048u, numbers.size());
  EXPECT_EQ('\xFF', numbers[255]);

  TOwned<TKelpFileStream> empty = MakeOwned<TKelpFileStream>(std::wstring(ZORB_ENGINE_FIXTURES) + L"end-marker-empty.zrd", fmOpenRead);
  TSetupPackageReader emptyReader(*empty);
  EXPECT_EQ(0, emptyReader.FileTable()->Count());
}

TEST(SetupCorePackage, ASourceShorterThanTheHeaderIsAReadError) {
  TOwned<TMemoryStream> source = StreamOf("ZRD5\x01\x02");
  EXPECT_THROW(TSetupPackageReader reader(*source), EReadError);
}

TEST(SetupCorePackage, ScramblerCarriesItsIndexAcrossBuffers) {
  std::string whole(37, 'x'), pieces(37, 'x');
  TSetupKey a, b;
  a.Init(L"0123456789");
  b.Init(L"0123456789");
  a.Apply(whole.data(), whole.size());
  b.Apply(pieces.data(), 3);
  b.Apply(pieces.data() + 3, 0);
  b.Apply(pieces.data() + 3, 34);
  EXPECT_EQ(whole, pieces);
  a.Index = 0;
  a.Apply(whole.data(), whole.size());
  EXPECT_EQ(std::string(37, 'x'), whole);  // its own inverse
}

TEST(SetupCorePackage, TwoThreadsReadOnePackage) {
  TFiles files;
  for (int i = 0; i < 8; ++i)
    files.push_back({Format(L"file%d.bin", i), std::string(20000 + 977 * i, static_cast<char>('a' + i))});
  TOwned<TMemoryStream> source = StreamOf(BuildPackage(files, 1));
  const TSetupPackageReader reader(*source);
  std::atomic<int> wrong{0};
  auto readAll = [&](int first) {
    for (int round = 0; round < 200; ++round) {
      const auto& [name, bytes] = files[(first + round) % files.size()];
      TOwned<TMemoryStream> file = reader.TryGetFile(name);
      std::span<const uint8_t> view;
      if (!file || BytesOf(*file) != bytes || !reader.TryGetFileBytes(name, view) ||
          std::string(reinterpret_cast<const char*>(view.data()), view.size()) != bytes)
        ++wrong;
    }
  };
  std::thread other(readAll, 3);
  readAll(0);
  other.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(SetupCorePackage, ViewsPointIntoThePayload) {
  TOwned<TMemoryStream> source = StreamOf(BuildPackage({{L"a.txt", "alpha"}, {L"Sub\\b.txt", "beta"}, {L"e", ""}}));
  TSetupPackageReader reader(*source);
  std::span<const uint8_t> a, b, again;
  ASSERT_TRUE(reader.TryGetFileBytes(L"A.TXT", a));
  ASSERT_TRUE(reader.TryGetFileBytes(L"sub\\B.txt", b));
  EXPECT_EQ("alpha", std::string(reinterpret_cast<const char*>(a.data()), a.size()));
  EXPECT_EQ(a.data() + 5, b.data());  // the files lie back to back in one payload
  again = reader.FileBytes(*reader.FileTable()->Items(1));
  EXPECT_EQ(b.data(), again.data());
  EXPECT_EQ(0u, reader.FileBytes(*reader.FileTable()->Items(2)).size());
  EXPECT_FALSE(reader.TryGetFileBytes(L"missing", again));

  // A copy is made once, at the size of the file.
  TOwned<TMemoryStream> copy = reader.TryGetFile(L"a.txt");
  EXPECT_EQ(5, copy->Capacity());

  // An entry changed after the checks at open still cannot reach outside the file data.
  TSetupPackageFileTableItem* item = reader.FileTable()->Items(0);
  item->Size = 10;  // the file data is "alpha" and "beta": nine bytes
  EXPECT_THROW_MSG(reader.FileBytes(*item), ESetupPackageReadError, L"Package was corrupted");
  item->Size = 1;
  item->Offset = -1;
  EXPECT_THROW_MSG(reader.FileBytes(*item), ESetupPackageReadError, L"Package was corrupted");
}

TEST(SetupCorePackage, LookupsAfterTheTableChanged) {
  TOwned<TMemoryStream> source = StreamOf(BuildPackage({{L"a.txt", "a"}, {L"b.txt", "b"}}));
  TSetupPackageReader reader(*source);
  TSetupPackageFileTable* table = reader.FileTable();
  TSetupPackageFileTableItem* added = table->Add();
  added->Name = L"c.txt";
  TSetupPackageFileTableItem* found = nullptr;
  ASSERT_TRUE(table->Find(L"C.TXT", found));
  EXPECT_EQ(added, found);
  table->Delete(0);
  EXPECT_FALSE(table->Find(L"a.txt", found));
  ASSERT_TRUE(table->Find(L"b.txt", found));
  EXPECT_EQ(table->Items(0), found);
}

// A header that claims more than the caller allows is refused before a byte of the stream is read.
TEST(SetupCorePackage, PayloadsAboveTheLimitAreRefusedBeforeDecoding) {
  std::string package = BuildPackage({{L"zeros.bin", std::string(1 << 20, '\0')}});
  TOwned<TMemoryStream> source = StreamOf(package);
  EXPECT_THROW_MSG(TSetupPackageReader reader(*source, 1 << 20), ESetupPackageReadError, L"Package was corrupted");
  EXPECT_EQ(12, source->Position());
  source->SetPosition(0);
  TSetupPackageReader reader(*source, 2 << 20);
  EXPECT_TRUE(reader.Contains(L"zeros.bin"));

  // The largest size a header can claim, over a few bytes of stream.
  std::string claim = package.substr(0, 40);
  std::memset(claim.data() + 8, 0xFF, 4);
  TOwned<TMemoryStream> bomb = StreamOf(claim);
  EXPECT_THROW_MSG(TSetupPackageReader refused(*bomb, 64 << 20), ESetupPackageReadError, L"Package was corrupted");
  EXPECT_EQ(12, bomb->Position());
}

// Properties that ask for a dictionary of 4 GiB - 1 for a payload of a few bytes.
TEST(SetupCorePackage, AHugeDictionaryDoesNotStopAPackage) {
  std::string package = Unscrambled(BuildPackage({{L"a.txt", "hello"}}));
  std::memset(package.data() + 13, 0xFF, 4);
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(package.data() + 12, package.size() - 12);
  TOwned<TMemoryStream> source = StreamOf(package);
  TSetupPackageReader reader(*source);
  EXPECT_EQ("hello", BytesOf(*reader.TryGetFile(L"a.txt")));
}

// ---- Streamed packages ---------------------------------------------------------------------------

std::string IndexOf(const std::string& package) {
  TOwned<TMemoryStream> source = StreamOf(package);
  TMemoryStream index;
  TSetupPackageIndex::Write(*source, index);
  return BytesOf(index);
}

// Package opened streamed, with Index or (null) without, its passes in windows of the stream's
// dictionary and Room more.
TOwned<TSetupPackageReader> OpenStreamed(const std::string& package, const std::string* index, size_t room = 4096) {
  TSetupPackageOpenOptions options;
  options.MaxHeldPayload = 0;
  options.PassRoom = room;
  TOwned<TMemoryStream> indexStream;
  if (index != nullptr) {
    indexStream = StreamOf(*index);
    options.Index = indexStream.get();
  }
  return MakeOwned<TSetupPackageReader>(TOwned<TStream>(StreamOf(package).release()), options);
}

// Every byte of a pass, taken in pieces of at most Piece, checked at the end.
std::string WalkPayload(const TSetupPackageReader& reader, size_t piece) {
  TSetupPackagePass pass(reader);
  std::string payload;
  for (std::span<const uint8_t> bytes; !(bytes = pass.Next(piece)).empty();) {
    payload.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    pass.Consume(bytes.size());
  }
  pass.Finish();
  return payload;
}

std::string Incompressible(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

// A dictionary of 64 KiB (level 1) and a few KiB of room: the window wraps many times in every
// file of some hundred KiB, and the pass hands out what lies before the seam and after it apart.
TEST(SetupCorePackage, StreamedPackagesReadBackByteForByteWithOrWithoutTheirIndex) {
  const unsigned seed = 1207;
  SCOPED_TRACE(seed);
  const TFiles files = {{L"Zorb.exe", Incompressible(seed, 300001)},
                        {L"Empty.txt", ""},
                        {L"Lang\\english.lng", SampleBytes(seed, 200000)}};
  const std::string package = BuildPackage(files, 1);
  const std::string index = IndexOf(package);
  for (const std::string* withIndex : {&index, static_cast<const std::string*>(nullptr)}) {
    SCOPED_TRACE(withIndex != nullptr ? "with its index" : "without an index");
    TOwned<TSetupPackageReader> reader = OpenStreamed(package, withIndex);
    ASSERT_TRUE(reader->Streamed());
    ASSERT_EQ(3, reader->FileTable()->Count());
    std::string data;
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(Narrow(name));
      TOwned<TMemoryStream> file = reader->TryGetFile(name);
      ASSERT_NE(nullptr, file.get());
      EXPECT_TRUE(BytesOf(*file) == bytes);
      data += bytes;
    }
    const std::string payload = WalkPayload(*reader, 7777);
    EXPECT_EQ(reader->PayloadSize(), payload.size());
    EXPECT_TRUE(payload.substr(0, data.size()) == data);
    std::string pieces;
    size_t count = 0;
    reader->ReadFileBytes(*reader->FileTable()->Items(0), [&](std::span<const uint8_t> piece) {
      pieces.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      ++count;
    });
    EXPECT_TRUE(pieces == files[0].second);
    EXPECT_GT(count, 1u) << "the window is smaller than the file";
    EXPECT_THROW(reader->FileBytes(*reader->FileTable()->Items(0)), EInvalidOperation);
  }
  // A held package has no passes.
  TOwned<TMemoryStream> source = StreamOf(package);
  TSetupPackageReader held(*source);
  EXPECT_FALSE(held.Streamed());
  EXPECT_THROW(TSetupPackagePass pass(held), EInvalidOperation);
}

// The checks of a held package come at open for a streamed one as well, whether its index or a
// decode of the whole makes them, and an index must be this very package's.
TEST(SetupCorePackage, AStreamedPackageIsCheckedWhenItIsOpened) {
  const std::string good = BuildPackage({{L"a.bin", SampleBytes(3, 100000)}, {L"b.txt", "tail"}}, 1);
  const std::string index = IndexOf(good);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  std::string wrongCrc = good;
  wrongCrc[4] ^= 0x01;
  std::string lowerMagic = good;
  lowerMagic[0] = 'z';
  const TDamageCase packages[] = {
      {"a flipped data byte", flipped},
      {"cut short after the header", good.substr(0, 12)},
      {"cut short by a byte", good.substr(0, good.size() - 1)},
      {"a wrong CRC", wrongCrc},
      {"magic in lower case", lowerMagic},
  };
  for (const auto& c : packages) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW_MSG(OpenStreamed(c.package, nullptr), ESetupPackageReadError, L"Package was corrupted");
    EXPECT_THROW_MSG(OpenStreamed(c.package, &index), ESetupPackageReadError, L"Package was corrupted");
  }
  std::string otherMagic = index;
  otherMagic[3] = '2';
  std::string tooLongTail = index;
  tooLongTail[16] = '\x7F';
  const TDamageCase indexes[] = {
      {"another package's", IndexOf(BuildPackage({{L"a.bin", SampleBytes(4, 100000)}, {L"b.txt", "tail"}}, 1))},
      {"another magic", otherMagic},
      {"cut short", index.substr(0, index.size() - 1)},
      {"a tail longer than the index", tooLongTail},
      {"empty", ""},
  };
  for (const auto& c : indexes) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW_MSG(OpenStreamed(good, &c.package), ESetupPackageReadError, L"Package was corrupted");
  }
}

// An index whose CRC fits the package but whose table does not: it opens, and the walk over the
// payload finds out.
TEST(SetupCorePackage, AWalkFindsATableThatIsNotTheIndexs) {
  const std::string package = BuildPackage({{L"a.bin", SampleBytes(5, 50000)}}, 1);
  std::string index = IndexOf(package);
  const size_t name = index.find('a', 20 + 4 + 2);  // the first letter of the entry's name
  ASSERT_NE(std::string::npos, name);
  index[name] = 'c';
  TOwned<TSetupPackageReader> reader = OpenStreamed(package, &index);
  EXPECT_TRUE(reader->Contains(L"c.bin"));
  EXPECT_THROW_MSG(WalkPayload(*reader, 4096), ESetupPackageReadError, L"Package was corrupted");
  EXPECT_EQ(50000, reader->TryGetFile(L"c.bin")->Size()) << "a part of the payload is not checked";
}

// Thousands of entries make a table larger than the window: opened without an index, the table
// is decoded once more by itself.
TEST(SetupCorePackage, ATableLargerThanThePassWindowIsReadAtOpen) {
  TFiles files;
  for (int i = 0; i < 3000; ++i)
    files.push_back({Format(L"Plugins\\Folder%d\\file%d.ini", i % 7, i), std::string(1, static_cast<char>(i))});
  const std::string package = BuildPackage(files, 0);
  TOwned<TSetupPackageReader> reader = OpenStreamed(package, nullptr, 1024);
  ASSERT_EQ(3000, reader->FileTable()->Count());
  EXPECT_EQ(std::string(1, static_cast<char>(2999)), BytesOf(*reader->TryGetFile(L"plugins\\folder3\\FILE2999.ini")));
  EXPECT_EQ(std::string(1, '\0'), BytesOf(*reader->TryGetFile(files[0].first)));
}

// A pass left part of the way stops its decoder when it is freed; two passes read one source.
TEST(SetupCorePackage, PassesCanBeLeftPartOfTheWayAndRunSideBySide) {
  const std::string bytes = Incompressible(9, 2 << 20);
  const std::string package = BuildPackage({{L"big.bin", bytes}}, 1);
  TOwned<TSetupPackageReader> reader = OpenStreamed(package, nullptr);
  {
    TSetupPackagePass first(*reader);
    const std::span<const uint8_t> piece = first.Next(1000);
    ASSERT_FALSE(piece.empty());
    EXPECT_THROW(first.Consume(piece.size() + 1), EArgumentOutOfRangeException);
    first.Consume(piece.size());
    TSetupPackagePass second(*reader);
    second.Skip(1 << 20);
    EXPECT_TRUE(second.Next(10).data() != nullptr);
    EXPECT_EQ(bytes.substr(1 << 20, 10),
              std::string(reinterpret_cast<const char*>(second.Next(10).data()), second.Next(10).size()));
  }
  EXPECT_TRUE(BytesOf(*reader->TryGetFile(L"big.bin")) == bytes);
}

TEST(SetupCorePackage, SavesToAFile) {
  TTempDir dir;
  TSetupPackageBuilder builder(kSetupPackageKey);
  TOwned<TMemoryStream> ini = StreamOf("[Files]\r\n");
  builder.AddFile(*ini, L"Uninstall.ini");
  const std::wstring name = dir.File(L"Uninstall.dat");
  builder.SaveToFile(name, 4);
  TOwned<TMemoryStream> back = StreamOf(dir.ReadFile(L"Uninstall.dat"));
  TSetupPackageReader reader(*back);
  EXPECT_TRUE(reader.Contains(L"Uninstall.ini"));
}

}  // namespace
