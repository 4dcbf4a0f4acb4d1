#pragma once
// Streams of the platform class library: the abstract byte stream, memory streams, a stream over a
// system handle and a read-only stream over a module's resource.
//
// Counted operations (Read, Write) move what they can and return the byte count; the exact ones
// (ReadBuffer, WriteBuffer) move all bytes or raise EReadError / EWriteError. Positions and sizes
// are 64-bit.
#include "Platform.Objects.h"

#include <cstdint>
#include <string>
#include <string_view>

PLATFORM_DECLARE_EXCEPTION(EStreamError, Exception)
PLATFORM_DECLARE_EXCEPTION(EReadError, EStreamError)    // "Stream read error"
PLATFORM_DECLARE_EXCEPTION(EWriteError, EStreamError)   // "Stream write error"
PLATFORM_DECLARE_EXCEPTION(EResNotFound, Exception)     // "Resource %s not found"

// A file that could not be opened or created: the message names the file and the system's text.
class EFileStreamError : public EStreamError {
public:
  EFileStreamError(std::wstring message, DWORD errorCode);
  DWORD ErrorCode() const noexcept { return FErrorCode; }
  const wchar_t* ClassName() const noexcept override { return L"EFileStreamError"; }

private:
  DWORD FErrorCode;
};
PLATFORM_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
PLATFORM_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)

// EFOpenError 'Cannot open file "%s". %s' with the system's text for ErrorCode.
[[noreturn]] void RaiseFileOpenError(std::wstring_view fileName, DWORD errorCode);
// EFCreateError 'Cannot create file "%s". %s' with the system's text for ErrorCode.
[[noreturn]] void RaiseFileCreateError(std::wstring_view fileName, DWORD errorCode);

enum TSeekOrigin : uint8_t {
  soFromBeginning = 0,
  soFromCurrent = 1,
  soFromEnd = 2,
};

class TStream : public TObject {
  PLATFORM_CLASS(TStream, TObject)
public:
  // Reads up to Count bytes at the position; returns the count read (0 at the end, for Count <= 0
  // and on failure) and advances the position by it.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes up to Count bytes at the position; returns the count written (0 on failure).
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position and returns the new one; what happens beyond the end depends on the stream.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The size in bytes; the base seeks to the end and back.
  virtual int64_t GetSize();
  // Sets the size; the base does nothing.
  virtual void SetSize(int64_t newSize);

  int64_t Size() { return GetSize(); }
  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t value) { Seek(value, soFromBeginning); }

  // Reads exactly Count bytes (nothing for Count <= 0); a stream that ends early raises EReadError.
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly Count bytes (nothing for Count <= 0); a short write raises EWriteError.
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies Count bytes from Source's position (Count <= 0: all of Source from position 0) through
  // a buffer of BufferSize bytes; returns the count. Short reads and writes raise as above.
  virtual int64_t CopyFrom(TStream* source, int64_t count, int32_t bufferSize = 0x100000);
};

// A stream over a block of memory that it does not own. Reads outside the data return 0 bytes;
// the position may be set beyond the end (a later read there returns 0).
class TCustomMemoryStream : public TStream {
  PLATFORM_CLASS(TCustomMemoryStream, TStream)
public:
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }

  // The data itself, Size bytes (null when empty). Valid until the stream changes its size.
  void* Memory() const noexcept { return FMemory; }
  // Writes all data (not only from the position) to Stream; a short write raises EWriteError.
  void SaveToStream(TStream* stream);
  // Creates or truncates FileName with all data; EFCreateError when it cannot be created.
  void SaveToFile(const std::wstring& fileName);

protected:
  void SetPointer(void* memory, int64_t size) noexcept;
  int64_t FPosition = 0;

private:
  void* FMemory = nullptr;
  int64_t FSize = 0;
};

// A growable memory stream that owns its block. Writes beyond the end grow it, and any gap they
// leave is zero-filled, as are bytes added by SetSize; bytes about to be written are never
// zero-filled first.
class TMemoryStream : public TCustomMemoryStream {
  PLATFORM_CLASS(TMemoryStream, TCustomMemoryStream)
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int32_t Write(const void* buffer, int32_t count) override;
  // Reads straight into the block, grown once for the whole count (EOutOfMemory when it cannot
  // grow); no copy buffer. A source that ends early raises EReadError and the size stays.
  int64_t CopyFrom(TStream* source, int64_t count, int32_t bufferSize = 0x100000) override;
  // Sets the size (EOutOfMemory when it cannot grow); a position beyond the new end moves to it.
  void SetSize(int64_t newSize) override;
  int64_t Capacity() const noexcept { return FCapacity; }
  // Makes room for exactly NewCapacity bytes when it has less, without changing the size
  // (EOutOfMemory).
  void Reserve(int64_t newCapacity);
  // Sets the size to NewSize without touching the bytes: for a caller that wrote them into
  // Memory() itself, within the room Reserve made. EArgumentOutOfRangeException outside
  // 0..Capacity.
  void SetWrittenSize(int64_t newSize);
  // Drops the data and makes the block a reservation of address space for MaxCapacity bytes,
  // whose memory is committed only as the room grows: the block never moves, so growing copies
  // nothing and costs only the memory in use. Room beyond MaxCapacity raises EOutOfMemory, as
  // does an address space that cannot be reserved. Clear ends the reservation.
  void ReserveAddressSpace(int64_t maxCapacity);
  // The bytes ReserveAddressSpace reserved; 0 for a block on the heap.
  int64_t AddressSpace() const noexcept { return FAddressSpace; }

  // Frees the block; size and position 0.
  void Clear();
  // Replaces the data with all of Stream from its position 0 (EReadError when it ends early).
  void LoadFromStream(TStream* stream);
  // Replaces the data with the file's bytes; EFOpenError when it cannot be opened.
  void LoadFromFile(const std::wstring& fileName);

private:
  int64_t FCapacity = 0;
  int64_t FAddressSpace = 0;

  void SetCapacity(int64_t newCapacity);
  void CommitCapacity(int64_t newCapacity);
  void FreeBlock() noexcept;
  // Grows the size to NewSize, zero-filling the new bytes below ZeroUpTo.
  void Grow(int64_t newSize, int64_t zeroUpTo);
};

// A stream over a system handle (file, pipe). It closes the handle only when it owns it.
// Read and Write return the count moved (0 on failure); Seek and SetSize raise EOSError on failure.
class THandleStream : public TStream {
  PLATFORM_CLASS(THandleStream, TStream)
public:
  explicit THandleStream(HANDLE handle, bool ownsHandle = false);
  ~THandleStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Moves the position to NewSize and ends the file there.
  void SetSize(int64_t newSize) override;

  HANDLE Handle() const noexcept { return FHandle; }

protected:
  HANDLE FHandle;

private:
  bool FOwnsHandle;
};

// A read-only stream over a resource of a module (RCDATA unless told otherwise).
// The constructor raises EResNotFound "Resource %s not found" when there is no such resource;
// Write and SetSize raise EStreamError "Can't write to a read-only resource stream".
class TResourceStream : public TCustomMemoryStream {
  PLATFORM_CLASS(TResourceStream, TCustomMemoryStream)
public:
  TResourceStream(HMODULE instance, const std::wstring& name, const wchar_t* type = RT_RCDATA);
  TResourceStream(HMODULE instance, int id, const wchar_t* type = RT_RCDATA);

  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;

private:
  void Load(HMODULE instance, const wchar_t* name, const std::wstring& displayName, const wchar_t* type);
};
