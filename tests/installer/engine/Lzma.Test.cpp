/*
 * Runs data through the LZMA codec in both directions and checks the bytes, the error codes and
 * the memory used. Compress and Decompress wrap the stream functions for strings, so a round trip
 * is one nested call that has to be told the decoded length. A Scrambler keeps its position in the
 * key, so packing and unpacking each start with a new one. Below the streams, TDriverRun feeds the
 * callback functions from a string and counts allocations in static fields, which a test resets
 * before it reads them. The last tests pull bytes from a window decoder piece by piece.
 */
#include "Lzma.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <LzmaEnc.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The same seed and size give the same bytes on each run, so a failure can be repeated from the
// traced seed. The few words recur constantly, which lets the result compress well, and one of
// them holds bytes that are not text.
std::string SampleData(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  const char* words[] = {"zorb ", "audio ", "mixer ", "\x01\xff", "plug-in ", "\n"};
  while (text.size() < size)
    text += words[random() % 6];
  // The last word may overshoot by up to seven characters ("plug-in " has eight), so the text is
  // cut to exactly size.
  text.resize(size);
  return text;
}

// The result starts with five property bytes, then the packed data. The input's length is not
// returned with it, so a caller has to keep it for Decompress.
std::string Compress(const std::string& input, int level, const TPreprocessor& transform = {}) {
  TOwned<TMemoryStream> source = StreamOf(input);
  TOwned<TMemoryStream> packed = MakeOwned<TMemoryStream>();
  LzmaCompress(source.get(), packed.get(), level, transform);
  return BytesOf(*packed);
}

// Size is the decoded length, not that of packed. When the data ends early the result is simply
// shorter, so callers compare it with what they expect.
std::string Decompress(const std::string& packed, uint64_t size, const TPreprocessor& transform = {}) {
  TOwned<TMemoryStream> source = StreamOf(packed);
  TOwned<TMemoryStream> output = MakeOwned<TMemoryStream>();
  LzmaDecompress(source.get(), output.get(), size, transform);
  return BytesOf(*output);
}

// Xors with a running key, carrying its index from one buffer to the next.
TPreprocessor Scrambler() {
  // Copies of the returned function share this index, so the key runs on even if the codec copies
  // the function. Xor undoes itself, so the same function serves both directions as long as each
  // starts at index 0.
  auto index = std::make_shared<size_t>(0);
  return [index](void* data, size_t size) {
    // Only the ten digits are used: taking the index modulo 10 skips the terminating zero. Byte 12
    // of the stream meets '2', however the stream was split into buffers.
    static const char key[] = "0123456789";
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
      bytes[i] ^= static_cast<unsigned char>(key[(*index)++ % 10]);
  };
}

TEST(Lzma, RoundTripsAtEveryLevelWithAndWithoutATransform) {
  const unsigned seed = 1215;
  SCOPED_TRACE(seed);
  const std::string input = SampleData(seed, 200000);
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    std::string packed = Compress(input, level);
    ASSERT_GE(packed.size(), 5u);
    EXPECT_EQ(input, Decompress(packed, input.size()));
    std::string scrambled = Compress(input, level, Scrambler());
    // Both streams were packed at the same level, so without the transform these headers would be
    // equal. No key character is zero, so xor changes each of the five bytes.
    EXPECT_NE(packed.substr(0, 5), scrambled.substr(0, 5));  // the property bytes pass the transform too
    EXPECT_EQ(input, Decompress(scrambled, input.size(), Scrambler()));
  }
}

TEST(Lzma, DamagedInputIsLeftToTheCallersCheck) {
  // An empty source with a size: nothing written, no exception.
  EXPECT_EQ("", Decompress("", 100));
  // Half of the packed stream keeps the property bytes intact, so decoding starts normally and
  // runs out of input on the way.
  std::string packed = Compress(SampleData(7, 50000), 5);
  std::string cut = Decompress(packed.substr(0, packed.size() / 2), 50000);
  EXPECT_LT(cut.size(), 50000u);
}

// Decoding into a memory stream's own block, from little room upwards: the block grows as the
// bytes come and ends holding exactly what was decoded.
TEST(Lzma, DecodingIntoMemoryGrowsFromLittleRoom) {
  const unsigned seed = 1216;
  SCOPED_TRACE(seed);
  const std::string input = SampleData(seed, 3000000);
  const std::string packed = Compress(input, 5, Scrambler());
  // Room is the space set aside before the first byte is decoded; the result has to be the same
  // whether or not the block must grow.
  const struct {
    int64_t room;
    const char* why;
  } rows[] = {{0, "no room at first"}, {4096, "less than a megabyte"}, {3000000, "room for all of it"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TOwned<TMemoryStream> source = StreamOf(packed);
    TMemoryStream output;
    LzmaDecompressInto(source.get(), output, input.size(), row.room, Scrambler());
    // The stream is left at its start, so a caller can read the result without seeking first.
    EXPECT_EQ(0, output.Position());
    EXPECT_EQ(input, BytesOf(output));
  }

  // Damaged and cut streams end with what could be decoded; a claim far beyond the data costs
  // only what the data gives.
  TOwned<TMemoryStream> cut = StreamOf(packed.substr(0, packed.size() / 3));
  TMemoryStream partial;
  // The claimed size is just under 4 GiB while the real data is 3000000 bytes. Capacity must stay
  // below 16 MiB (16777216), which shows that the claim alone reserves nothing.
  LzmaDecompressInto(cut.get(), partial, uint64_t(0xF0000000), 4096, Scrambler());
  EXPECT_LT(partial.Size(), static_cast<int64_t>(input.size()));
  EXPECT_LT(partial.Capacity(), int64_t(16) << 20);
  EXPECT_EQ(input.substr(0, static_cast<size_t>(partial.Size())), BytesOf(partial));
}

TEST(Lzma, DecodingIntoMemoryReportsEachFinalStretch) {
  const std::string input = SampleData(77, 1500000);
  const std::string packed = Compress(input, 5, Scrambler());
  // The small room forces the block to grow during decoding; the second holds the whole input from
  // the start.
  for (int64_t room : {int64_t(4096), static_cast<int64_t>(input.size())}) {
    SCOPED_TRACE(room);
    TOwned<TMemoryStream> source = StreamOf(packed);
    TMemoryStream output;
    size_t reported = 0;
    int calls = 0;
    const uint8_t* firstWindow = nullptr;
    const uint8_t* lastWindow = nullptr;
    bool moved = false;
    // Each call passes the start of the block and the total decoded so far, so the new bytes run
    // from reported up to decoded. A failed ASSERT leaves only this lambda; decoding goes on, and
    // reported stays behind.
    LzmaDecompressInto(source.get(), output, input.size(), room, Scrambler(), [&](const uint8_t* window, size_t decoded) {
      ASSERT_GT(decoded, reported);
      // What is reported is final: it already holds the input's bytes.
      ASSERT_EQ(0, std::memcmp(window + reported, input.data() + reported, decoded - reported));
      if (firstWindow == nullptr)
        firstWindow = window;
      // Growing may move the block, so a pointer from an earlier call must not be kept; only the
      // latest window is valid.
      moved = moved || window != firstWindow;
      lastWindow = window;
      reported = decoded;
      ++calls;
    });
    EXPECT_EQ(input.size(), reported);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(output.Memory(), static_cast<const void*>(lastWindow)) << "the window reported last is Dest's memory";
    if (room == static_cast<int64_t>(input.size())) {
      EXPECT_FALSE(moved) << "with room for everything the window stays put";
    }
  }
}

TEST(Lzma, UnsupportedPropertiesRaiseCodeFour) {
  std::string packed = Compress("hello", 4);
  // The first byte packs three settings as (pb * 5 + lp) * 9 + lc. Its largest valid value is (4 *
  // 5 + 4) * 9 + 8 = 224, so 225 is the first one refused.
  packed[0] = static_cast<char>(225);
  EXPECT_THROW_MSG(Decompress(packed, 5), EInvalidOperation, L"LZMA Error (4)");
  EXPECT_THROW_MSG(LzmaCheck(2), EInvalidOperation, L"LZMA Error (2)");
  EXPECT_NO_THROW(LzmaCheck(0));
}

// A destination that takes at most half of what it is offered.
class THalfWriteStream : public TMemoryStream {
public:
  // A count of 1 is passed on whole, since half of it would be 0; an offer of 10000 bytes takes
  // 5000 and reports that.
  int32_t Write(const void* buffer, int32_t count) override {
    return TMemoryStream::Write(buffer, count > 1 ? count / 2 : count);
  }
};

TEST(Lzma, ShortWritesRaiseCodeNineBothWays) {
  const std::string input = SampleData(3, 10000);
  TOwned<TMemoryStream> source = StreamOf(input);
  TOwned<THalfWriteStream> sink = MakeOwned<THalfWriteStream>();
  EXPECT_THROW_MSG(LzmaCompress(source.get(), sink.get(), 4), EInvalidOperation, L"LZMA Error (9)");

  // Packed through an ordinary stream first, so the only thing that can fail here is the short
  // write of the decoded bytes.
  TOwned<TMemoryStream> packed = StreamOf(Compress(input, 4));
  TOwned<THalfWriteStream> output = MakeOwned<THalfWriteStream>();
  EXPECT_THROW_MSG(LzmaDecompress(packed.get(), output.get(), input.size()), EInvalidOperation, L"LZMA Error (9)");
}

TEST(Lzma, StreamExceptionsPassThroughTheCodec) {
  TOwned<TMemoryStream> source = StreamOf(SampleData(5, 1000));
  TOwned<TMemoryStream> packed = MakeOwned<TMemoryStream>();
  // The exception is raised by the transform in the middle of packing. It has to arrive with its
  // own type and text, not turned into an LZMA error code.
  auto failing = [](void*, size_t) { throw EWriteError(L"Stream write error"); };
  EXPECT_THROW_MSG(LzmaCompress(source.get(), packed.get(), 1, failing), EWriteError, L"Stream write error");
}

void* TestAlloc(void*, size_t size) { return malloc(size); }
void TestFree(void*, void* address) { free(address); }

// Calls the encoder library directly, because Compress has no parameter for the end marker; the 1
// after the header size asks for it.
TEST(Lzma, AStreamWithAnEndMarkerIsStillRead) {
  const std::string input = SampleData(11, 3000);
  ISzAlloc alloc = {&TestAlloc, &TestFree};
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 3;
  // Leaves spare room in case the packed form is larger than the input. DataSize carries this
  // capacity in and the number of bytes written out.
  std::vector<Byte> data(input.size() + 1024);
  SizeT dataSize = data.size();
  Byte header[5];
  SizeT headerSize = 5;
  ASSERT_EQ(SZ_OK, LzmaEncode(data.data(), &dataSize, reinterpret_cast<const Byte*>(input.data()), input.size(), &props,
                              header, &headerSize, 1, nullptr, &alloc, &alloc));
  // Header first, then data: the same layout that Compress produces.
  std::string packed(reinterpret_cast<char*>(header), 5);
  packed.append(reinterpret_cast<char*>(data.data()), dataSize);
  EXPECT_EQ(input, Decompress(packed, input.size()));
}

// A driver run over strings, with an allocator that records every request and refuses the
// absurd ones instead of trying them.
struct TDriverRun {
  std::string Input;
  size_t InputPos = 0;
  std::string Output;

  // Alloc and Free receive no context, so their counters cannot live in the run object. They carry
  // over from one test to the next until they are reset.
  static inline size_t LargestRequest = 0;
  static inline int Outstanding = 0;

  // Hands out at most what is left of Input; at its end the size becomes 0, which tells the codec
  // that no more is coming. The return value 0 means success.
  static int Read(void* buffer, size_t* size, void* context) {
    auto* run = static_cast<TDriverRun*>(context);
    *size = std::min(*size, run->Input.size() - run->InputPos);
    std::memcpy(buffer, run->Input.data() + run->InputPos, *size);
    run->InputPos += *size;
    return 0;
  }
  static size_t Write(const void* buffer, size_t size, void* context) {
    static_cast<TDriverRun*>(context)->Output.append(static_cast<const char*>(buffer), size);
    return size;
  }
  static void* Alloc(size_t size) {
    // Recorded before the limit of 256 MiB is applied, so a refused request still shows up in the
    // check.
    LargestRequest = std::max(LargestRequest, size);
    if (size > (size_t(256) << 20))
      return nullptr;
    ++Outstanding;
    return malloc(size);
  }
  static void Free(void* address) {
    --Outstanding;
    free(address);
  }
};

TEST(Lzma, TheDictionaryNeverOutgrowsTheOutput) {
  const std::string input = SampleData(13, 3000);
  std::string packed = Compress(input, 4);
  // Bytes 1 to 4 hold the dictionary size, after the property byte, which stays valid.
  std::memset(packed.data() + 1, 0xFF, 4);  // a crafted dictionary size of 4 GiB - 1
  TDriverRun run;
  run.Input = packed;
  TDriverRun::LargestRequest = 0;
  TDriverRun::Outstanding = 0;
  ASSERT_EQ(kLzmaOk, LzmaDecodeStream(&TDriverRun::Read, &TDriverRun::Write, input.size(), &TDriverRun::Alloc,
                                      &TDriverRun::Free, &run));
  EXPECT_EQ(input, run.Output);
  // The largest requests are the 64 KiB buffers: the dictionary took at most the minimum 4096.
  EXPECT_LE(TDriverRun::LargestRequest, 65536u);
  EXPECT_EQ(0, TDriverRun::Outstanding);  // everything was given back
}

// At this level a failed allocation comes back as a return value in both directions, not as an
// exception.
TEST(Lzma, AnAllocatorThatFailsGivesCodeTwo) {
  TDriverRun run;
  run.Input = Compress(SampleData(17, 1000), 4);
  auto refuse = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(kLzmaOutOfMemory, LzmaDecodeStream(&TDriverRun::Read, &TDriverRun::Write, 1000, refuse, &TDriverRun::Free, &run));
  EXPECT_EQ(kLzmaOutOfMemory, LzmaEncodeStream(4, &TDriverRun::Read, &TDriverRun::Write, refuse, &TDriverRun::Free, &run));
}

// The window decoder hands its bytes out through a ring of the dictionary and a little room, which
// it comes round many times over a stream of some MiB; a caller that keeps up reads every byte.
TEST(Lzma, AWindowDecoderHandsOutEveryByteThroughItsRing) {
  const unsigned seed = 1218;
  SCOPED_TRACE(seed);
  const std::string input = SampleData(seed, 3000001);
  const std::string packed = Compress(input, 1, Scrambler());  // a dictionary of 64 KiB
  TOwned<TMemoryStream> source = StreamOf(packed);
  TLzmaWindowDecoder decoder(*source, input.size(), 5000, Scrambler());
  // The ring is the dictionary plus the requested room: 70536 bytes, which the 3000001 bytes of
  // output go round more than 42 times.
  EXPECT_EQ(65536u + 5000u, decoder.WindowSize());
  std::string output;
  uint64_t read = 0;
  // One window past read is the furthest the decoder may go without overwriting bytes not yet
  // read. Near the end the target lies beyond the data and the answer is false, though new bytes
  // may have come; the loop below collects those.
  while (decoder.DecodeTo(read + decoder.WindowSize())) {
    for (; read < decoder.Decoded();) {
      // A view may be shorter than asked for where the stretch wraps round the end of the ring, so
      // read advances by the size of the piece.
      const std::span<const uint8_t> piece = decoder.View(read, static_cast<size_t>(decoder.Decoded() - read));
      output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      read += piece.size();
    }
  }
  for (; read < decoder.Decoded();) {
    const std::span<const uint8_t> piece = decoder.View(read, static_cast<size_t>(decoder.Decoded() - read));
    output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    read += piece.size();
  }
  EXPECT_TRUE(decoder.Finished());
  EXPECT_FALSE(decoder.Damaged());
  EXPECT_TRUE(output == input);
}

TEST(Lzma, AWindowDecoderTellsOfDamage) {
  const std::string input = SampleData(19, 100000);
  const std::string packed = Compress(input, 3);
  {
    // The header is whole here, so damage shows only once DecodeTo runs out of input.
    TOwned<TMemoryStream> source = StreamOf(packed.substr(0, packed.size() / 2));
    TLzmaWindowDecoder decoder(*source, input.size(), 0);
    EXPECT_FALSE(decoder.DecodeTo(input.size()));
    EXPECT_TRUE(decoder.Damaged());
    EXPECT_LT(decoder.Decoded(), input.size());
  }
  {
    // Three bytes are fewer than the five property bytes: the decoder is damaged as soon as it is
    // constructed, without an exception. Complete but unsupported properties, as in the last case,
    // do throw.
    TOwned<TMemoryStream> source = StreamOf(packed.substr(0, 3));
    TLzmaWindowDecoder decoder(*source, input.size(), 0);
    EXPECT_TRUE(decoder.Damaged());
    EXPECT_EQ(0u, decoder.Decoded());
  }
  std::string badProperties = packed;
  badProperties[0] = static_cast<char>(225);
  TOwned<TMemoryStream> source = StreamOf(badProperties);
  EXPECT_THROW_MSG(TLzmaWindowDecoder decoder(*source, input.size(), 0), EInvalidOperation, L"LZMA Error (4)");
}

}  // namespace
