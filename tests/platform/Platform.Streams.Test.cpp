#include "Platform.Streams.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Contents(TCustomMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TEST(PlatformStreams, CountedReadsReturnWhatIsThereExactReadsRaise) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  stream.SetPosition(2);
  char buffer[16] = {};
  EXPECT_EQ(4, stream.Read(buffer, sizeof(buffer)));
  EXPECT_EQ("cdef", std::string(buffer, 4));
  EXPECT_EQ(0, stream.Read(buffer, sizeof(buffer)));
  EXPECT_EQ(0, stream.Read(buffer, -1));

  stream.SetPosition(0);
  EXPECT_THROW_MSG(stream.ReadBuffer(buffer, 7), EReadError, L"Stream read error");
  stream.SetPosition(0);
  stream.ReadBuffer(buffer, 6);
  EXPECT_EQ("abcdef", std::string(buffer, 6));
  stream.ReadBuffer(buffer, 0);  // nothing asked, nothing raised at the end
}

TEST(PlatformStreams, MemoryStreamOutsideTheDataReadsNothing) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(100, stream.Seek(100, soFromBeginning));
  EXPECT_EQ(0, stream.Read(buffer, 4));
  EXPECT_EQ(-5, stream.Seek(-8, soFromEnd));
  EXPECT_EQ(0, stream.Read(buffer, 4));
  EXPECT_EQ(0, stream.Write("z", 1));
  EXPECT_EQ(std::string(4, 'x'), std::string(buffer, 4));
  EXPECT_EQ(3, stream.Size());
}

TEST(PlatformStreams, MemoryStreamGapsAndGrowthAreZeros) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(5);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(std::string("abc\0\0z", 6), Contents(stream));

  stream.SetSize(1);   // shrinks; the old bytes must not come back when it grows again
  EXPECT_EQ(1, stream.Position());  // was beyond the new end: moved to it
  stream.SetSize(4);
  EXPECT_EQ(std::string("a\0\0\0", 4), Contents(stream));
  EXPECT_GE(stream.Capacity(), 4);

  stream.Clear();
  EXPECT_EQ(0, stream.Size());
  EXPECT_EQ(nullptr, stream.Memory());
}

TEST(PlatformStreams, CopyFromAllOrCount) {
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  TMemoryStream all;
  EXPECT_EQ(10, all.CopyFrom(&source, 0, 3));  // 0: the whole source from its start
  EXPECT_EQ("0123456789", Contents(all));

  source.SetPosition(4);
  TMemoryStream part;
  EXPECT_EQ(5, part.CopyFrom(&source, 5));
  EXPECT_EQ("45678", Contents(part));
  EXPECT_THROW_MSG(part.CopyFrom(&source, 5), EReadError, L"Stream read error");
}

// A source of Size bytes 'x' that notes where it was asked to read into.
class TRecordingSource : public TStream {
  PLATFORM_CLASS(TRecordingSource, TStream)
public:
  explicit TRecordingSource(int64_t size) : FSize(size) {}
  std::vector<const void*> Targets;

  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, FSize - FPosition)));
    Targets.push_back(buffer);
    std::memset(buffer, 'x', static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPosition = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FSize + offset;
    return FPosition;
  }

private:
  int64_t FSize;
  int64_t FPosition = 0;
};

TEST(PlatformStreams, MemoryStreamCopiesStraightIntoItsBlock) {
  const int64_t size = 3 << 20;
  TRecordingSource source(size);
  TMemoryStream copy;
  copy.WriteBuffer("ab", 2);
  EXPECT_EQ(size, copy.CopyFrom(&source, size));
  EXPECT_EQ(size + 2, copy.Size());
  EXPECT_EQ(size + 2, copy.Position());
  ASSERT_EQ(1u, source.Targets.size());  // one read of everything, no copy buffer in between
  EXPECT_EQ(static_cast<uint8_t*>(copy.Memory()) + 2, source.Targets[0]);
  EXPECT_LT(copy.Capacity(), size + 2 + 0x2000);  // grown once to the known size
  EXPECT_EQ("abxx", Contents(copy).substr(0, 4));

  // A source that ends early raises and leaves the size as it was.
  source.SetPosition(size - 1);
  EXPECT_THROW_MSG(copy.CopyFrom(&source, 2), EReadError, L"Stream read error");
  EXPECT_EQ(size + 2, copy.Size());
}

TEST(PlatformStreams, MemoryStreamLoadsStraightIntoItsBlock) {
  TRecordingSource source(100);
  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  stream.SetPosition(4);
  stream.LoadFromStream(&source);
  EXPECT_EQ(std::string(100, 'x'), Contents(stream));
  EXPECT_EQ(4, stream.Position());  // the position stays where it fits
  ASSERT_EQ(1u, source.Targets.size());
  EXPECT_EQ(stream.Memory(), source.Targets[0]);

  TMemoryStream exact;
  exact.Reserve(100);
  EXPECT_EQ(100, exact.Capacity());  // room for exactly what was asked
  exact.Reserve(50);
  EXPECT_EQ(100, exact.Capacity());
  EXPECT_EQ(0, exact.Size());
}

// Reserved address space grows in place: the block never moves, whatever grows it, and stops at
// the reservation.
TEST(PlatformStreams, MemoryStreamInReservedAddressSpaceNeverMoves) {
  TMemoryStream stream;
  stream.WriteBuffer("old", 3);
  const int64_t reserved = 64 << 20;
  stream.ReserveAddressSpace(reserved);
  EXPECT_EQ(0, stream.Size());  // the data went with the old block
  EXPECT_EQ(reserved, stream.AddressSpace());
  const void* block = stream.Memory();
  ASSERT_NE(nullptr, block);
  stream.Reserve(4096);
  EXPECT_EQ(4096, stream.Capacity());
  const std::string piece(100000, 'p');
  for (int i = 0; i < 200; ++i)  // writes that grow it, past the heap block's growth steps
    stream.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
  stream.SetSize(stream.Size() + (5 << 20));  // growth by size reads as zeros
  EXPECT_EQ(block, stream.Memory());
  EXPECT_LE(stream.Capacity(), reserved);
  EXPECT_EQ(piece, Contents(stream).substr(19900000, 100000));
  EXPECT_EQ(std::string(16, '\0'), Contents(stream).substr(20000000, 16));
  EXPECT_THROW(stream.Reserve(reserved + 1), EOutOfMemory);
  EXPECT_THROW(stream.SetSize(reserved + 1), EOutOfMemory);
  EXPECT_EQ(block, stream.Memory());
  stream.SetSize(reserved);  // all of it can be used
  EXPECT_EQ(reserved, stream.Capacity());

  stream.Clear();  // the reservation ends; the stream is an ordinary one again
  EXPECT_EQ(0, stream.AddressSpace());
  stream.WriteBuffer("new", 3);
  EXPECT_EQ("new", Contents(stream));
}

TEST(PlatformStreams, MemoryStreamFiles) {
  TTempDir dir;
  TMemoryStream stream;
  stream.WriteBuffer("hello", 5);
  stream.SaveToFile(dir.File(L"a.bin"));
  EXPECT_EQ("hello", dir.ReadFile(L"a.bin"));

  TMemoryStream loaded;
  loaded.LoadFromFile(dir.File(L"a.bin"));
  EXPECT_EQ("hello", Contents(loaded));

  const std::wstring missing = dir.File(L"missing.bin");
  try {
    loaded.LoadFromFile(missing);
    ADD_FAILURE() << "no EFOpenError";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(2u, e.ErrorCode());
    EXPECT_EQ(Narrow(L"Cannot open file \"" + missing + L"\". " + SysErrorMessage(2)), Narrow(e.Message()));
  }
  EXPECT_THROW(stream.SaveToFile(dir.File(L"no\\such\\folder.bin")), EFCreateError);
}

TEST(PlatformStreams, HandleStreamOverAFile) {
  TTempDir dir;
  HANDLE file = CreateFileW(dir.File(L"h.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  {
    THandleStream stream(file);
    stream.WriteBuffer("abcdefgh", 8);
    EXPECT_EQ(8, stream.Size());
    EXPECT_EQ(8, stream.Position());  // the size query moves nothing
    EXPECT_EQ(2, stream.Seek(-6, soFromEnd));
    char buffer[8] = {};
    EXPECT_EQ(6, stream.Read(buffer, 8));
    EXPECT_EQ("cdefgh", std::string(buffer, 6));
    EXPECT_THROW_MSG(stream.ReadBuffer(buffer, 1), EReadError, L"Stream read error");
    stream.SetSize(3);
    EXPECT_EQ(3, stream.Size());
    EXPECT_EQ(3, stream.Position());
    EXPECT_THROW(stream.Seek(-1, soFromBeginning), EOSError);
  }
  // The stream did not own the handle.
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ("abc", dir.ReadFile(L"h.bin"));
}

TEST(PlatformStreams, HandleStreamShortWriteRaises) {
  TTempDir dir;
  dir.WriteFile(L"r.bin", "x");
  HANDLE file = CreateFileW(dir.File(L"r.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  THandleStream stream(file, true);
  EXPECT_EQ(0, stream.Write("y", 1));
  EXPECT_THROW_MSG(stream.WriteBuffer("y", 1), EWriteError, L"Stream write error");
}

TEST(PlatformStreams, ResourceStream) {
  // Every executable carries its manifest as resource 1 of type 24.
  TResourceStream manifest(GetModuleHandleW(nullptr), 1, MAKEINTRESOURCEW(24));
  ASSERT_GT(manifest.Size(), 0);
  EXPECT_NE(std::string::npos, Contents(manifest).find("assembly"));
  EXPECT_THROW_MSG(manifest.Write("x", 1), EStreamError, L"Can't write to a read-only resource stream");

  EXPECT_THROW_MSG(TResourceStream(GetModuleHandleW(nullptr), L"NOPE"), EResNotFound, L"Resource NOPE not found");
  EXPECT_THROW_MSG(TResourceStream(GetModuleHandleW(nullptr), 4711), EResNotFound, L"Resource 4711 not found");
}

}  // namespace
