/*
 * Implements a byte buffer that owns one zero-filled block. Both the constructor and Resize get
 * their memory through the same path, so the pointer, Size and Used change together there.
 */
#include "Kelp.Classes.ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* AllocateZeroed(int32_t size) {
  // An empty buffer holds a null pointer; calloc may also return null for zero bytes, which would
  // look like exhausted memory.
  if (size == 0)
    return nullptr;
  auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (data == nullptr)
    OutOfMemoryError();
  return data;
}

}  // namespace

TKelpByteBuffer::TKelpByteBuffer(int32_t size) {
  if (size < 0)
    throw EArgumentException(L"TKelpByteBuffer");
  Resize(size);
}

TKelpByteBuffer::~TKelpByteBuffer() { std::free(FData); }

void TKelpByteBuffer::SetUsed(int32_t value) noexcept { FUsed = std::clamp(value, 0, FSize); }

void TKelpByteBuffer::Resize(int32_t newSize) {
  if (newSize == FSize || newSize < 0)
    return;
  uint8_t* data = AllocateZeroed(newSize);
  // Cut before copying, so the copy fits both blocks: Used 10 resized to 4 copies 4 bytes.
  FUsed = std::min(FUsed, newSize);
  if (FUsed > 0 && data != nullptr && FData != nullptr)
    std::memcpy(data, FData, static_cast<size_t>(FUsed));
  std::free(FData);
  FData = data;
  FSize = newSize;
}

void TKelpByteBuffer::Clear(bool zeroData) {
  if (zeroData && FSize > 0)
    std::memset(FData, 0, static_cast<size_t>(FSize));
  FUsed = 0;
}

bool TKelpByteBuffer::Equals(const TObject* other) const {
  if (other == this)
    return true;
  if (other == nullptr || other->ClassType() != ClassType())
    return false;
  const auto* buffer = static_cast<const TKelpByteBuffer*>(other);
  return buffer->FSize == FSize && (FSize == 0 || std::memcmp(buffer->FData, FData, static_cast<size_t>(FSize)) == 0);
}
