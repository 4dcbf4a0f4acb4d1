#pragma once
// Stream helpers shared by the test suites.
#include "Platform.Streams.h"

#include <string>

// A memory stream holding Bytes, positioned at 0.
inline TOwned<TMemoryStream> StreamOf(const std::string& bytes) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  if (!bytes.empty())
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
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
