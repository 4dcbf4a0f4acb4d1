/*
 * Layers streams over another stream and moves little-endian values, text and chunks through any
 * stream. The buffered stream serves reads and writes from one window in memory; a position
 * outside that window leads through FillBuffer, which flushes changed bytes before it loads
 * others. The substream maps its own position onto a fixed range of its source and sets the
 * source's position again before each read. The helper routines rest on exact buffer reads and
 * writes, and a chunk needs BeginWriteChunk, its data, then EndWriteChunk with the position the
 * first call returned.
 */
#include "Kelp.Utils.Stream.h"

#include "Kelp.Utils.Logger.h"

#include "Platform.Format.h"

#include <algorithm>
#include <cstring>

namespace {

// One below the largest int32_t, so an accepted size fits the signed 32-bit field that
// EndWriteChunk patches.
constexpr int64_t kMaxChunkSize = 2147483646;

// Raises the read error when fewer than Bytes remain, so a damaged count never allocates.
void CheckRemaining(TStream& stream, int64_t bytes) {
  const int64_t remaining = stream.Size() - stream.Position();
  // A position beyond the end makes remaining negative, and then even a request for 0 bytes
  // raises.
  if (bytes < 0 || bytes > remaining)
    throw EReadError(L"Stream read error");
}

void WriteUInt16LE(TStream& stream, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  stream.WriteBuffer(bytes, sizeof(bytes));
}

void WriteInt32LE(TStream& stream, int32_t value) {
  // The shifts work on the unsigned bit pattern: -2 becomes FFFFFFFE and is written as FE FF FF
  // FF.
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  stream.WriteBuffer(bytes, sizeof(bytes));
}

int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::max(low, std::min(value, high)); }

// The position a seek gives in a window of Size bytes: never before its start nor past its end.
int64_t ClampedSeek(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soFromCurrent)
    base = position;
  else if (origin == soFromEnd)
    base = size;
  int64_t target;
  // After an overflow target holds a wrapped value, so the sign of offset picks the edge instead:
  // position 10 plus the largest int64_t ends at size.
  if (__builtin_add_overflow(base, offset, &target))
    target = offset < 0 ? 0 : size;
  return Clamp(target, 0, size);
}

}  // namespace

// TKelpStreamWrapper

TKelpStreamWrapper::TKelpStreamWrapper(TStream* source, bool ownsSource) : FSource(source), FOwnsSource(ownsSource) {}

// Derived destructors run before this one, so TKelpBufferedStream can still flush into FSource
// before it is freed here.
TKelpStreamWrapper::~TKelpStreamWrapper() {
  if (FOwnsSource)
    kpFree(FSource);
}

// TKelpBufferedStream

TKelpBufferedStream::TKelpBufferedStream(TStream* source, bool ownsSource, int32_t bufferSize)
    : TKelpStreamWrapper(source, ownsSource),
      FBuffer(New<TKelpByteBuffer>(bufferSize > 1023 ? bufferSize : kDefaultBufferSize)) {
  // If this raises, the destructor of this class does not run but that of the base does, so an
  // owned source is freed even when construction fails.
  FillBuffer();
}

TKelpBufferedStream::~TKelpBufferedStream() {
  try {
    Flush();
  } catch (...) {
    // No caller is left to tell; the lost write at least reaches the log.
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"TKelpBufferedStream");
  }
}

void TKelpBufferedStream::Flush() {
  if (!FDirty)
    return;
  Source()->SetPosition(FBufferOffset);
  // The whole used part of the window is written, not just the changed bytes. FDirty is cleared
  // only afterwards, so a Flush that raised can be repeated.
  Source()->WriteBuffer(FBuffer->Data(), FBuffer->Used());
  FDirty = false;
}

void TKelpBufferedStream::FillBuffer() {
  // Must come first: Flush still needs the old FBufferOffset and the old bytes, and both are
  // replaced below.
  Flush();
  FBufferOffset = FPosition;
  Source()->SetPosition(FPosition);
  // Marks the window empty before reading, so an exception from Read leaves no old bytes that
  // would pass for data at the new offset.
  FBuffer->SetUsed(0);
  int32_t used = 0;
  // A source may hand out less than asked (a pipe, a wrapper); the window holds what is there.
  while (used < FBuffer->Size()) {
    const int32_t read = Source()->Read(FBuffer->Data() + used, FBuffer->Size() - used);
    if (read <= 0)
      break;
    used += read;
  }
  FBuffer->SetUsed(used);
}

int64_t TKelpBufferedStream::GetSize() {
  const int64_t size = Source()->Size();
  // Unwritten bytes may reach past the end of the source. With 100 bytes there and 20 appended in
  // a window at 0, Used is 120 and so is the size.
  return FDirty ? std::max(size, FBufferOffset + FBuffer->Used()) : size;
}

void TKelpBufferedStream::SetSize(int64_t newSize) {
  // Pending bytes go out before the size changes; emptying the window then forces the next Read to
  // load from the resized source.
  Flush();
  FBuffer->SetUsed(0);
  Source()->SetSize(newSize);
}

int32_t TKelpBufferedStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // A request can span windows: with a 1024-byte window at 0, reading 100 bytes at 1000 copies
    // 24, refills at 1024 and copies the other 76. A window still empty after the refill means the
    // end of the source.
    if (FPosition < FBufferOffset || FPosition >= FBufferOffset + FBuffer->Used()) {
      FillBuffer();
      if (FBuffer->Used() == 0)
        break;
    }
    const int64_t offset = FPosition - FBufferOffset;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, FBuffer->Used() - offset));
    std::memcpy(out + done, FBuffer->Data() + offset, static_cast<size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

int32_t TKelpBufferedStream::Write(const void* buffer, int32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // Beyond the loaded bytes the window would write a gap of zeros over Source: reload first.
    if (FPosition < FBufferOffset || FPosition >= FBufferOffset + FBuffer->Size() ||
        FPosition > FBufferOffset + FBuffer->Used())
      FillBuffer();
    const int64_t offset = FPosition - FBufferOffset;
    // The limit is Size, not Used, so a write can extend the loaded bytes. With 100 loaded, 50
    // bytes written at offset 80 raise Used to 130, while 10 bytes there leave it at 100.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, FBuffer->Size() - offset));
    std::memcpy(FBuffer->Data() + offset, in + done, static_cast<size_t>(n));
    FBuffer->SetUsed(std::max<int32_t>(FBuffer->Used(), static_cast<int32_t>(offset) + n));
    FDirty = true;
    done += n;
    FPosition += n;
  }
  return done;
}

int64_t TKelpBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ClampedSeek(FPosition, GetSize(), offset, origin);
  return FPosition;
}

// TKelpSubStream

TKelpSubStream::TKelpSubStream(TStream* source, int64_t offset, int64_t size, bool ownsSource)
    : TKelpStreamWrapper(source, ownsSource) {
  const int64_t sourceSize = source->Size();
  FOffset = Clamp(offset, 0, sourceSize);
  // Depends on the clamped FOffset: in a source of 100 bytes, offset 80 with size 50 gives a
  // window of 20, and offset 150 gives an empty one at 100.
  FSize = Clamp(size, 0, sourceSize - FOffset);
}

void TKelpSubStream::SetSize(int64_t) { throw EKelpCannotModifyReadOnlyStream(L"You cannot modify read-only stream"); }

int32_t TKelpSubStream::Write(const void*, int32_t) {
  throw EKelpCannotModifyReadOnlyStream(L"You cannot modify read-only stream");
}

int32_t TKelpSubStream::Read(void* buffer, int32_t count) {
  // Setting the source position, reading and advancing FPosition must be one step, or two readers
  // would move the source under each other.
  TKelpSectionGuard lock(FLock);
  const int64_t wanted = std::min<int64_t>(count, FSize - FPosition);
  if (wanted <= 0)
    return 0;
  Source()->SetPosition(FOffset + FPosition);
  const int32_t read = Source()->Read(buffer, static_cast<int32_t>(wanted));
  if (read > 0)
    FPosition += read;
  return std::max(read, 0);
}

int64_t TKelpSubStream::Seek(int64_t offset, TSeekOrigin origin) {
  TKelpSectionGuard lock(FLock);
  FPosition = ClampedSeek(FPosition, FSize, offset, origin);
  return FPosition;
}

// TKelpStreamHelper

uint16_t TKelpStreamHelper::ReadWord(TStream& stream) {
  uint8_t bytes[2];
  stream.ReadBuffer(bytes, sizeof(bytes));
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::wstring TKelpStreamHelper::ReadString(TStream& stream, int32_t length) {
  if (length <= 0)
    return {};
  // The byte count is formed in 64 bits: a length of 2,000,000,000 needs 4,000,000,000 bytes, more
  // than int32_t holds.
  CheckRemaining(stream, int64_t{length} * 2);
  std::wstring result(static_cast<size_t>(length), L'\0');
  static_assert(sizeof(wchar_t) == 2, "UTF-16 code units are read in place");
  stream.ReadBuffer(result.data(), int64_t{length} * 2);
  return result;
}

std::string TKelpStreamHelper::ReadStringA(TStream& stream, int32_t length) {
  if (length <= 0)
    return {};
  CheckRemaining(stream, length);
  std::string result(static_cast<size_t>(length), '\0');
  stream.ReadBuffer(result.data(), length);
  return result;
}

std::wstring TKelpStreamHelper::ReadStringWithLength(TStream& stream) { return ReadString(stream, ReadWord(stream)); }

std::string TKelpStreamHelper::ReadStringWithLengthA(TStream& stream) { return ReadStringA(stream, ReadWord(stream)); }

void TKelpStreamHelper::WriteWord(TStream& stream, uint16_t value) { WriteUInt16LE(stream, value); }

void TKelpStreamHelper::WriteInt32(TStream& stream, int32_t value) { WriteInt32LE(stream, value); }

void TKelpStreamHelper::WriteInt64(TStream& stream, int64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  stream.WriteBuffer(bytes, 8);
}

int32_t TKelpStreamHelper::ReadInt32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  // Each byte is widened to unsigned before it is shifted; as a promoted int, the top byte would
  // be shifted into the sign bit.
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

int64_t TKelpStreamHelper::ReadInt64(TStream& stream) {
  uint8_t b[8];
  stream.ReadBuffer(b, 8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | b[i];
  return static_cast<int64_t>(value);
}

size_t TKelpStreamHelper::WriteBytes(TStream& stream, std::span<const uint8_t> bytes) {
  if (!bytes.empty())
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes.size();
}

size_t TKelpStreamHelper::WriteBOM(TStream& stream) {
  static constexpr uint8_t kUtf16LEBom[] = {0xFF, 0xFE};
  return WriteBytes(stream, kUtf16LEBom);
}

size_t TKelpStreamHelper::WriteString(TStream& stream, std::wstring_view s) {
  const size_t bytes = s.size() * sizeof(wchar_t);
  stream.WriteBuffer(s.data(), static_cast<int64_t>(bytes));
  return bytes;
}

size_t TKelpStreamHelper::WriteBOM(TStream& stream, const TEncoding* encoding) {
  if (encoding == nullptr)
    return WriteBOM(stream);
  return WriteBytes(stream, encoding->GetPreamble());
}

size_t TKelpStreamHelper::WriteString(TStream& stream, std::wstring_view s, const TEncoding* encoding) {
  if (encoding == nullptr)
    return WriteString(stream, s);
  return WriteBytes(stream, encoding->GetBytes(s));
}

size_t TKelpStreamHelper::WriteStringA(TStream& stream, std::string_view s) {
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  return s.size();
}

void TKelpStreamHelper::WriteStringWithLength(TStream& stream, std::wstring_view s) {
  // The count has 16 bits; a longer string would be cut and the reader would lose step.
  if (s.size() > 0xFFFF)
    throw EArgumentOutOfRangeException(L"Argument out of range");
  // The count is in UTF-16 units, not bytes: "ab" is written as 02 00 61 00 62 00.
  WriteWord(stream, static_cast<uint16_t>(s.size()));
  WriteString(stream, s);
}

int64_t TKelpStreamHelper::BeginWriteChunk(TStream& stream, int32_t id) {
  WriteInt32(stream, id);
  // Holds the place of the size. For a chunk begun at 100, the ID takes 100 to 103, this field 104
  // to 107, and 108 is returned.
  WriteInt32(stream, 0);
  return stream.Position();
}

void TKelpStreamHelper::EndWriteChunk(TStream& stream, int64_t position) {
  const int64_t end = stream.Position();
  const int64_t size = end - position;
  if (size > kMaxChunkSize || size < 0)
    RaiseFmt<EInvalidOperation>(L"StreamEndWriteChunk: %d, %d, %d", size, end, position);
  // The size field lies just before the data: with position 108 and the end at 128, the size 20 is
  // patched in at 104.
  stream.SetPosition(position - 4);
  WriteInt32(stream, static_cast<int32_t>(size));
  // Going back to the end lets the next write follow the data. Chunks can therefore nest, an outer
  // size including the 8 header bytes of the inner chunk.
  stream.SetPosition(end);
}

// TKelpMemoryStreamHelper

TOwned<TMemoryStream> TKelpMemoryStreamHelper::CopyOf(TStream& source, int64_t size) {
  CheckRemaining(source, size);
  auto copy = MakeOwned<TMemoryStream>();
  if (size > 0) {
    copy->Reserve(size);
    copy->CopyFrom(&source, size);
    copy->SetPosition(0);
  }
  return copy;
}
