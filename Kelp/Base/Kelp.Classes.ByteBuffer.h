#pragma once
// A block of bytes with a capacity (Size) and a count of meaningful bytes (Used, 0..Size).
// New blocks are zero-filled.
#include "Platform.Objects.h"

#include <cstdint>

class TKelpByteBuffer : public TObject {
  PLATFORM_CLASS(TKelpByteBuffer, TObject)
public:
  // Size below 0 raises EArgumentException with the class name as its message.
  explicit TKelpByteBuffer(int32_t size = 0);
  ~TKelpByteBuffer() override;

  uint8_t* Data() const noexcept { return FData; }
  int32_t Size() const noexcept { return FSize; }
  int32_t Used() const noexcept { return FUsed; }
  // Used := Value clamped to 0..Size.
  void SetUsed(int32_t value) noexcept;

  // Changes the capacity, keeping the first Used bytes (cut to the new size); the rest is zero.
  // Nothing for a negative size or the current one. EOutOfMemory when the block cannot be had.
  void Resize(int32_t newSize);
  // Used := 0; zero-fills the whole block when ZeroData is set.
  virtual void Clear(bool zeroData);
  // Same class, same Size and the same bytes over the whole Size.
  bool Equals(const TObject* other) const;

private:
  uint8_t* FData = nullptr;
  int32_t FSize = 0;
  int32_t FUsed = 0;
};
