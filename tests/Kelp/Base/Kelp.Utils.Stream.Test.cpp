/*
 * Checks the byte layout written by the stream helpers, then the streams that sit on top of
 * another stream: a forwarding wrapper, a read-only window and a write buffer. Most cases use a
 * memory stream as the source, so results can be compared byte by byte. The buffered stream holds
 * writes back, which is why its tests look at the source both before and after Flush, SetSize or
 * destruction. The last test runs it against a plain memory stream with a fixed random sequence.
 */
#include "Kelp.Utils.Stream.h"
#include "TestSupport.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the whole stream from its start, whatever the position, and leaves the position alone.
std::string Contents(TCustomMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

std::string ByteString(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The caller owns the result and wraps it in TOwned. Writing leaves the position at the end, so it
// is set back for the readers.
TMemoryStream* MemoryOf(const std::string& bytes) {
  auto* stream = New<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Helper layout

TEST(KelpUtilsStream, WritersProduceTheExactBytes) {
  TMemoryStream stream;
  // The count is a 16-bit number of characters, not bytes: "ab" gives 02 00, followed by four
  // bytes of UTF-16 text.
  TKelpStreamHelper::WriteStringWithLength(stream, L"ab");
  EXPECT_EQ(ByteString({0x02, 0x00, 0x61, 0x00, 0x62, 0x00}), Contents(stream));

  stream.Clear();
  // Writes the id and a size field to be filled in later, eight bytes together, and returns where
  // the data starts. EndWriteChunk takes the distance from there to the current position, 11 - 8 =
  // 3, and patches it into the four bytes before the data.
  const int64_t position = TKelpStreamHelper::BeginWriteChunk(stream, 1);
  EXPECT_EQ(8, position);
  const uint8_t data[] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(3u, TKelpStreamHelper::WriteBytes(stream, data));
  TKelpStreamHelper::EndWriteChunk(stream, position);
  EXPECT_EQ(ByteString({0x01, 0, 0, 0, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC}), Contents(stream));
  EXPECT_EQ(11, stream.Position());  // back at the chunk's end

  stream.Clear();
  EXPECT_EQ(2u, TKelpStreamHelper::WriteBOM(stream));
  TKelpStreamHelper::WriteWord(stream, 0x1234);
  TKelpStreamHelper::WriteInt32(stream, -2);
  // The result counts bytes, so two characters give 4. Neither a length nor a terminator is
  // written.
  EXPECT_EQ(4u, TKelpStreamHelper::WriteString(stream, L"\u20AC!"));
  EXPECT_EQ(2u, TKelpStreamHelper::WriteStringA(stream, "hi"));
  EXPECT_EQ(0u, TKelpStreamHelper::WriteBytes(stream, {}));
  EXPECT_EQ(ByteString({0xFF, 0xFE, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xAC, 0x20, 0x21, 0x00, 'h', 'i'}), Contents(stream));
}

TEST(KelpUtilsStream, ChunksNestAndAnEmptyChunkHasSizeZero) {
  TMemoryStream stream;
  const int64_t outer = TKelpStreamHelper::BeginWriteChunk(stream, 7);
  const int64_t inner = TKelpStreamHelper::BeginWriteChunk(stream, 8);
  // The inner chunk ends where its data starts, at 16, so its size is 0. After the two-byte word
  // the position is 18, and the outer size is 18 - 8 = 10: the inner header plus the word.
  TKelpStreamHelper::EndWriteChunk(stream, inner);
  TKelpStreamHelper::WriteWord(stream, 0xBEEF);
  TKelpStreamHelper::EndWriteChunk(stream, outer);
  EXPECT_EQ(ByteString({7, 0, 0, 0, 10, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xBE}), Contents(stream));
}

TEST(KelpUtilsStream, ChunkSizeOutOfRangeRaisesBeforePatching) {
  TMemoryStream stream;
  const int64_t position = TKelpStreamHelper::BeginWriteChunk(stream, 1);
  // A memory stream lets the position run past the end, which is enough to fake a huge chunk.
  stream.SetPosition(position + 2147483647);
  EXPECT_THROW_MSG(TKelpStreamHelper::EndWriteChunk(stream, position), EInvalidOperation,
                   L"StreamEndWriteChunk: 2147483647, 2147483655, 8");
  // One byte before the data start gives the size 7 - 8 = -1, which is refused too.
  stream.SetPosition(position - 1);
  EXPECT_THROW_MSG(TKelpStreamHelper::EndWriteChunk(stream, position), EInvalidOperation,
                   L"StreamEndWriteChunk: -1, 7, 8");
  // Both failures leave the size field at zero, and moving the position past the end added no
  // bytes.
  EXPECT_EQ(ByteString({1, 0, 0, 0, 0, 0, 0, 0}), Contents(stream));
}

TEST(KelpUtilsStream, CountedStringsRoundTrip) {
  TMemoryStream stream;
  TKelpStreamHelper::WriteStringWithLength(stream, L"Zorb \u00E9\u4E2D");
  TKelpStreamHelper::WriteStringWithLength(stream, L"");
  // The counted ANSI form is put together by hand: a 16-bit count, then one byte per character.
  TKelpStreamHelper::WriteWord(stream, 3);
  TKelpStreamHelper::WriteStringA(stream, "abc");
  stream.SetPosition(0);
  EXPECT_EQ(Narrow(L"Zorb \u00E9\u4E2D"), Narrow(TKelpStreamHelper::ReadStringWithLength(stream)));
  EXPECT_EQ(L"", TKelpStreamHelper::ReadStringWithLength(stream));
  EXPECT_EQ("abc", TKelpStreamHelper::ReadStringWithLengthA(stream));
  // Reading has used up exactly what was written, so no stray terminator or padding lies between
  // the strings.
  EXPECT_EQ(stream.Size(), stream.Position());
  // A length of zero or less returns an empty string without reading, so it raises nothing even at
  // the end of the stream.
  EXPECT_EQ(L"", TKelpStreamHelper::ReadString(stream, -1));
  EXPECT_EQ("", TKelpStreamHelper::ReadStringA(stream, 0));
}

TEST(KelpUtilsStream, IntegersAreLittleEndian) {
  TMemoryStream stream;
  TKelpStreamHelper::WriteInt32(stream, -2);
  TKelpStreamHelper::WriteInt64(stream, 0x0102030405060708);
  EXPECT_EQ(ByteString({0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1}), Contents(stream));
  stream.SetPosition(0);
  EXPECT_EQ(-2, TKelpStreamHelper::ReadInt32(stream));
  EXPECT_EQ(0x0102030405060708, TKelpStreamHelper::ReadInt64(stream));
  // The stream is at its end here; a short read raises and doesn't return a partly filled number.
  EXPECT_THROW_MSG(TKelpStreamHelper::ReadInt32(stream), EReadError, L"Stream read error");
}

TEST(KelpUtilsStream, DamagedCountsRaiseTheReadError) {
  struct TCase {
    const char* name;
    std::string bytes;
    std::function<void(TStream&)> read;
  };
  // The second case promises 2 characters, so 4 bytes, but 3 remain. In the last one, 0x7FFFFFFF
  // characters need 4294967294 bytes, more than a signed 32-bit number holds, and the result must
  // still be the ordinary read error.
  const TCase cases[] = {
      {"count larger than the rest", ByteString({0xFF, 0xFF, 'a', 0}), [](TStream& s) { TKelpStreamHelper::ReadStringWithLength(s); }},
      {"odd byte short of the last character", ByteString({0x02, 0x00, 'a', 0, 'b'}),
       [](TStream& s) { TKelpStreamHelper::ReadStringWithLength(s); }},
      {"ANSI count larger than the rest", ByteString({0x05, 0x00, 'a'}), [](TStream& s) { TKelpStreamHelper::ReadStringWithLengthA(s); }},
      {"half a count", ByteString({0x05}), [](TStream& s) { TKelpStreamHelper::ReadWord(s); }},
      {"huge explicit length", ByteString({'a', 0}), [](TStream& s) { TKelpStreamHelper::ReadString(s, 0x7FFFFFFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOwned<TMemoryStream> stream(MemoryOf(c.bytes));
    EXPECT_THROW_MSG(c.read(*stream), EReadError, L"Stream read error");
  }
}

TEST(KelpUtilsStream, OverlongCountedStringRaisesBeforeWriting) {
  TMemoryStream stream;
  EXPECT_THROW(TKelpStreamHelper::WriteStringWithLength(stream, std::wstring(65536, L'x')), EArgumentOutOfRangeException);
  // The length is checked before the count is written, so a refused string leaves no half record
  // behind.
  EXPECT_EQ(0, stream.Size());
  // 65535 is the largest count that 16 bits hold. The stream then has 2 + 131070 = 131072 bytes.
  TKelpStreamHelper::WriteStringWithLength(stream, std::wstring(65535, L'x'));
  EXPECT_EQ(2 + 2 * 65535, stream.Size());
}

TEST(KelpUtilsStream, CopyOfTakesSizeBytesFromThePosition) {
  TOwned<TMemoryStream> source(MemoryOf("0123456789"));
  source->SetPosition(3);
  // Takes bytes 3 to 6 and moves the source to 7, while the copy starts at 0. Three bytes remain,
  // so asking for 4 again raises and doesn't return a shorter copy.
  TOwned<TMemoryStream> copy = TKelpMemoryStreamHelper::CopyOf(*source, 4);
  EXPECT_EQ("3456", Contents(*copy));
  EXPECT_EQ(0, copy->Position());
  EXPECT_EQ(7, source->Position());
  EXPECT_THROW_MSG(TKelpMemoryStreamHelper::CopyOf(*source, 4), EReadError, L"Stream read error");
  EXPECT_THROW_MSG(TKelpMemoryStreamHelper::CopyOf(*source, -1), EReadError, L"Stream read error");
  EXPECT_EQ(0, TKelpMemoryStreamHelper::CopyOf(*source, 0)->Size());
}

// Wrapper and sub-stream

TEST(KelpUtilsStream, WrapperForwardsAndFreesWhatItOwns) {
  TMemoryStream source;
  {
    // The source lives on the stack, so the wrapper must not own it. The position is the source's
    // own: after writing three bytes through the wrapper, the source stands at 3.
    TKelpStreamWrapper wrapper(&source, false);
    wrapper.WriteBuffer("abc", 3);
    EXPECT_EQ(3, wrapper.Size());
    EXPECT_EQ(3, source.Position());
    wrapper.SetSize(2);
  }
  EXPECT_EQ("ab", Contents(source));
  // An owned source is freed with the wrapper (the leak checker of the heap would see it otherwise).
  TOwned<TKelpStreamWrapper> owner(New<TKelpStreamWrapper>(New<TMemoryStream>(), true));
  EXPECT_TRUE(owner->OwnsSource());
}

TEST(KelpUtilsStream, SubStreamIsAClampedWindow) {
  TOwned<TMemoryStream> source(MemoryOf("0123456789"));
  struct TCase {
    const char* name;
    int64_t offset, size;
    std::string expected;
  };
  // The offset is clamped first and the size is then cut to what remains: from 7, a size of 100
  // becomes 3. A negative offset doesn't shorten the size, so -4 with size 2 gives the first two
  // bytes.
  const TCase cases[] = {
      {"inside", 2, 5, "23456"},
      {"size runs past the end: cut to the rest", 7, 100, "789"},
      {"offset beyond the end: empty", 50, 3, ""},
      {"negative offset and size count as 0", -4, -1, ""},
      {"negative offset only", -4, 2, "01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKelpSubStream sub(source.get(), c.offset, c.size, false);
    EXPECT_EQ(static_cast<int64_t>(c.expected.size()), sub.Size());
    char buffer[32] = {};
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), sub.Read(buffer, sizeof(buffer)));
    EXPECT_EQ(c.expected, std::string(buffer, c.expected.size()));
    // At the end of the window a read returns 0 and doesn't raise.
    EXPECT_EQ(0, sub.Read(buffer, 1));
  }
}

TEST(KelpUtilsStream, SubStreamSeeksStayInsideAndWritesRaise) {
  TOwned<TMemoryStream> source(MemoryOf("0123456789"));
  TKelpSubStream sub(source.get(), 2, 5, false);
  // Positions count from the window's start and are clamped to 0..5. Two before the end is 3,
  // which is byte 2 + 3 = 5 of the source, so the next read gives "56".
  EXPECT_EQ(5, sub.Seek(10, soFromBeginning));
  EXPECT_EQ(0, sub.Seek(-10, soFromCurrent));
  EXPECT_EQ(3, sub.Seek(-2, soFromEnd));
  char buffer[4] = {};
  sub.ReadBuffer(buffer, 2);
  EXPECT_EQ("56", std::string(buffer, 2));
  EXPECT_THROW_MSG(sub.ReadBuffer(buffer, 1), EReadError, L"Stream read error");  // window ends, Source does not

  EXPECT_THROW_MSG(sub.Write("x", 1), EKelpCannotModifyReadOnlyStream, L"You cannot modify read-only stream");
  EXPECT_THROW_MSG(sub.SetSize(1), EKelpCannotModifyReadOnlyStream, L"You cannot modify read-only stream");
  // The refused write and resize must not have reached the source.
  EXPECT_EQ("0123456789", Contents(*source));
}

// Buffered stream

TEST(KelpUtilsStream, BufferedWriteAcrossTheWindowEdge) {
  TMemoryStream source;
  source.WriteBuffer(std::string(1500, 'a').data(), 1500);
  TKelpBufferedStream buffered(&source, false, 1024);

  // With a window of 1024 bytes, 24 of them are left from position 1000, so the block has to be
  // split.
  buffered.SetPosition(1000);
  const std::string block(100, 'b');  // 24 bytes in the first window, 76 in the next
  buffered.WriteBuffer(block.data(), 100);
  // The first window was written out when the write moved on; the second is still pending.
  EXPECT_EQ(std::string(1000, 'a') + std::string(24, 'b') + std::string(476, 'a'), Contents(source));

  buffered.SetPosition(1500);
  const std::string tail(600, 'c');  // grows the stream beyond its old end
  buffered.WriteBuffer(tail.data(), 600);
  // Size already counts the new end before Flush is called: 1500 + 600 = 2100.
  EXPECT_EQ(2100, buffered.Size());
  buffered.Flush();
  EXPECT_EQ(std::string(1000, 'a') + std::string(100, 'b') + std::string(400, 'a') + std::string(600, 'c'),
            Contents(source));
}

TEST(KelpUtilsStream, BufferedSeekStaysInsideAndLeavesSourceAlone) {
  TOwned<TMemoryStream> source(MemoryOf("0123456789"));
  TKelpBufferedStream buffered(source.get(), false);
  // Moves the source to show that the buffered stream keeps a position of its own. The seeks below
  // are clamped to 0..10 and leave the source at 4.
  source->SetPosition(4);
  EXPECT_EQ(10, buffered.Seek(50, soFromBeginning));
  EXPECT_EQ(0, buffered.Seek(-50, soFromCurrent));
  EXPECT_EQ(7, buffered.Seek(-3, soFromEnd));
  EXPECT_EQ(4, source->Position());
  char buffer[8] = {};
  // A read past the end returns the three bytes left from position 7.
  EXPECT_EQ(3, buffered.Read(buffer, 8));
  EXPECT_EQ("789", std::string(buffer, 3));
}

TEST(KelpUtilsStream, BufferedSetSizeFlushesAndDropsTheWindow) {
  TOwned<TMemoryStream> source(MemoryOf("0123456789"));
  TKelpBufferedStream buffered(source.get(), false, 1024);
  buffered.WriteBuffer("ab", 2);
  // The pending "ab" must go out before the cut; then "ab23" remains. The buffer has to be dropped
  // as well, because it may still hold the old bytes from 4 on, and the later write of "Z" would
  // put them back.
  buffered.SetSize(4);
  EXPECT_EQ("ab23", Contents(*source));
  buffered.SetSize(8);  // the source grows with zeros; a write there must not bring back old bytes
  buffered.SetPosition(6);
  buffered.WriteBuffer("Z", 1);
  buffered.Flush();
  // The length is given explicitly because the text contains zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(std::string("ab23\0\0Z\0", 8), Contents(*source));
}

TEST(KelpUtilsStream, BufferedDestructorFlushesAndFreesAnOwnedSource) {
  TTempDir dir;
  const std::wstring name = dir.File(L"b.bin");
  // Opened with share mode 0, so a second open fails as long as this handle is open. That makes
  // the later open a test of the handle's release.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  {
    // Ownership is chained: the buffered stream frees the handle stream, which closes the handle.
    // Seven bytes don't fill the window, so the destructor has to write them before it frees the
    // source.
    TKelpBufferedStream buffered(New<THandleStream>(file, true), true);
    buffered.WriteBuffer("pending", 7);
  }
  EXPECT_EQ("pending", dir.ReadFile(L"b.bin"));
  // The owned handle stream closed its handle: the file can be opened without sharing again.
  HANDLE again = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, again);
  CloseHandle(again);
}

TEST(KelpUtilsStream, BufferedStreamBehavesLikeAMemoryStream) {
  // Random reads, writes and seeks against a plain memory stream; small windows so that many
  // operations cross a window edge.
  const unsigned seed = 20240611;
  // The seed and step numbers appear in a failure message. The generator's output is fixed by the
  // C++ standard and used without a distribution, so a failing step can be repeated on another
  // machine.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TMemoryStream source, expected;
  std::vector<uint8_t> initial(3000);
  for (auto& b : initial)
    b = static_cast<uint8_t>(random());
  source.WriteBuffer(initial.data(), 3000);
  expected.WriteBuffer(initial.data(), 3000);
  // Writing left both streams at 3000. The buffered stream starts at 0 whatever the source's
  // position, so the model has to be set back to match.
  expected.SetPosition(0);

  TKelpBufferedStream buffered(&source, false, 1024);
  std::vector<uint8_t> data(2500), got(2500), want(2500);
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Up to 2499 bytes, so one operation can span several windows of 1024, and zero occurs too.
    const int32_t count = static_cast<int32_t>(random() % 2500);
    switch (random() % 3) {
      case 0: {
        const int32_t a = buffered.Read(got.data(), count);
        const int32_t b = expected.Read(want.data(), count);
        // Near the end both streams must return the same short count, and only that many bytes are
        // compared.
        ASSERT_EQ(b, a);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), static_cast<size_t>(a)));
        break;
      }
      case 1:
        for (int32_t i = 0; i < count; ++i)
          data[i] = static_cast<uint8_t>(random());
        ASSERT_EQ(count, buffered.Write(data.data(), count));
        expected.WriteBuffer(data.data(), count);
        break;
      default: {
        // The target runs from 0 to the size inclusive. Beyond that the two differ by design: a
        // memory stream accepts the position, the buffered one clamps it.
        const int64_t target = static_cast<int64_t>(random() % (expected.Size() + 1));
        ASSERT_EQ(target, buffered.Seek(target, soFromBeginning));
        expected.SetPosition(target);
        break;
      }
    }
    // Compared after each step, while writes may still be pending, so the reported size has to
    // include them.
    ASSERT_EQ(expected.Size(), buffered.Size());
    ASSERT_EQ(expected.Position(), buffered.Position());
  }
  // The source is compared only now, because until the flush it may lack the latest writes.
  buffered.Flush();
  ASSERT_EQ(expected.Size(), source.Size());
  EXPECT_EQ(0, std::memcmp(expected.Memory(), source.Memory(), static_cast<size_t>(source.Size())));
}

}  // namespace
