#pragma once
// Stream helpers shared by the test suites.
#include "Platform.Streams.h"

#include <cstdint>
#include <string>

// A memory stream holding Bytes, positioned at 0.
inline TOwned<TMemoryStream> StreamOf(const std::string& bytes) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  if (!bytes.empty())
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Appends Value to Out as 2 or 4 little-endian bytes: file records written by a test.
inline void AppendLE16(std::string& out, uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
inline void AppendLE32(std::string& out, uint32_t value) {
  AppendLE16(out, value & 0xFFFF);
  AppendLE16(out, value >> 16);
}

// Bytes with the four at Offset replaced by Value in little-endian order: a damaged field.
inline std::string WithLE32(std::string bytes, size_t offset, uint32_t value) {
  std::string field;
  AppendLE32(field, value);
  bytes.replace(offset, 4, field);
  return bytes;
}

// Everything a memory stream holds, whatever its position.
inline std::string BytesOf(TCustomMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// A stream that refuses every byte.
class TRefusingStream : public TStream {
  PLATFORM_CLASS(TRefusingStream, TStream)
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// A memory stream that counts in Destroyed how often one of its kind was destroyed.
class TCountedStream : public TMemoryStream {
  PLATFORM_CLASS(TCountedStream, TMemoryStream)
public:
  explicit TCountedStream(int& destroyed) : FDestroyed(destroyed) {}
  ~TCountedStream() override { ++FDestroyed; }

private:
  int& FDestroyed;
};
