#pragma once
// Little-endian records of file formats, read and written field by field: no memcpy into
// structures, so layout, padding and byte order never depend on the compiler.
//
// TRecordReader reads in order from a block the caller read beforehand; a field beyond the
// block raises EReadError "Stream read error", so a reader whose caller forgot a size check
// still never reads outside the block. TRecordWriter collects a record for one write.
#include "Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class TRecordReader {
public:
  TRecordReader(const uint8_t* data, size_t size) noexcept : FData(data), FSize(size) {}
  explicit TRecordReader(const std::vector<uint8_t>& bytes) noexcept : TRecordReader(bytes.data(), bytes.size()) {}

  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  void Skip(size_t count) {
    Require(count);
    FPosition += count;
  }
  size_t Position() const noexcept { return FPosition; }
  size_t Remaining() const noexcept { return FSize - FPosition; }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;

  void Require(size_t count) const {
    if (count > FSize - FPosition)
      throw EReadError(L"Stream read error");
  }
  uint32_t Take(size_t count) {
    Require(count);
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
      value |= static_cast<uint32_t>(FData[FPosition + i]) << (8 * i);
    FPosition += count;
    return value;
  }
};

class TRecordWriter {
public:
  TRecordWriter& U8(uint8_t value) { return Put(value, 1); }
  TRecordWriter& U16(uint16_t value) { return Put(value, 2); }
  TRecordWriter& U32(uint32_t value) { return Put(value, 4); }
  TRecordWriter& I32(int32_t value) { return Put(static_cast<uint32_t>(value), 4); }

  // Writes the record; a short write raises EWriteError.
  void WriteTo(TStream& stream) const { stream.WriteBuffer(FBytes.data(), static_cast<int64_t>(FBytes.size())); }
  size_t Size() const noexcept { return FBytes.size(); }

private:
  std::vector<uint8_t> FBytes;

  TRecordWriter& Put(uint32_t value, size_t count) {
    for (size_t i = 0; i < count; ++i, value >>= 8)
      FBytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
};
