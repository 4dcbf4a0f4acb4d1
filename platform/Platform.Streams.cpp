/*
 * Implements the streams over memory, system handles and module resources, on top of a base whose
 * exact reads, writes and copies are loops over the virtual Read, Write and Seek. A derived stream
 * reports trouble in Read or Write by a count of 0 or less, and the exact forms turn that into an
 * exception. The memory streams share one pointer, size and position; the growable one adds a
 * capacity and gets its block either from the heap or from reserved address space. Size changes
 * there go through SetPointer, which moves neither the position nor any bytes.
 */
#include "Platform.Streams.h"

#include "Platform.Handles.h"

#include "Platform.Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kMaxChunk = 0x40000000;        // the largest single Read/Write call of the exact forms
constexpr int64_t kMemoryGrowthGranule = 0x2000;  // capacities are multiples of 8 KiB

[[noreturn]] void RaiseReadError() { throw EReadError(L"Stream read error"); }
[[noreturn]] void RaiseWriteError() { throw EWriteError(L"Stream write error"); }
[[noreturn]] void RaiseResourceWrite() { throw EStreamError(L"Can't write to a read-only resource stream"); }

// Raises instead of wrapping round, so a huge offset can't turn into a small or negative position
// that later checks would accept.
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    throw EArgumentOutOfRangeException(L"Argument out of range");
  return sum;
}

}  // namespace

EFileStreamError::EFileStreamError(std::wstring message, DWORD errorCode)
    : EStreamError(std::move(message)), FErrorCode(errorCode) {}

void RaiseFileOpenError(std::wstring_view fileName, DWORD errorCode) {
  throw EFOpenError(Format(L"Cannot open file \"%s\". %s", fileName, SysErrorMessage(errorCode)), errorCode);
}

void RaiseFileCreateError(std::wstring_view fileName, DWORD errorCode) {
  throw EFCreateError(Format(L"Cannot create file \"%s\". %s", fileName, SysErrorMessage(errorCode)), errorCode);
}

// TStream

int64_t TStream::GetSize() {
  // Needs a stream that can seek; the first call only asks for the position so that the last one
  // can restore it.
  const int64_t position = Seek(0, soFromCurrent);
  const int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, kMaxChunk));
    const int32_t read = Read(bytes, chunk);
    // A short count above 0 is no error: the loop asks for the rest. When it does raise, the bytes
    // already moved stay moved and the position stays advanced.
    if (read <= 0)
      RaiseReadError();
    bytes += read;
    count -= read;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, kMaxChunk));
    const int32_t written = Write(bytes, chunk);
    if (written <= 0)
      RaiseWriteError();
    bytes += written;
    count -= written;
  }
}

int64_t TStream::CopyFrom(TStream* source, int64_t count, int32_t bufferSize) {
  if (count <= 0) {
    source->SetPosition(0);
    count = source->Size();
  }
  if (bufferSize <= 0)
    bufferSize = 0x100000;
  // Every byte of the buffer is read into before it is written out: no zero-fill.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::min<int64_t>(count, bufferSize)));
  // Kept apart because count runs down to 0 in the loop. With the default buffer, 2,500,000 bytes
  // go as 1,048,576 twice and then 402,848.
  const int64_t total = count;
  while (count > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, bufferSize));
    source->ReadBuffer(buffer.get(), chunk);
    WriteBuffer(buffer.get(), chunk);
    count -= chunk;
  }
  return total;
}

// TCustomMemoryStream

void TCustomMemoryStream::SetPointer(void* memory, int64_t size) noexcept {
  FMemory = memory;
  FSize = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  // Seek sets no bounds, so the position may lie before the start or past the end; both are caught
  // here, before the subtraction and the copy below.
  if (count <= 0 || FPosition < 0 || FPosition >= FSize)
    return 0;
  // With 100 bytes and the position at 90, a request for 20 gives 10. The result never exceeds
  // count, so the cast is in range.
  const int32_t available = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
  std::memcpy(buffer, static_cast<const uint8_t*>(FMemory) + FPosition, static_cast<size_t>(available));
  FPosition += available;
  return available;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soFromBeginning: FPosition = offset; break;
    // CheckedAdd raises before the assignment, so an overflow leaves the old position.
    case soFromCurrent: FPosition = CheckedAdd(FPosition, offset); break;
    case soFromEnd: FPosition = CheckedAdd(FSize, offset); break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* stream) { stream->WriteBuffer(FMemory, FSize); }

void TCustomMemoryStream::SaveToFile(const std::wstring& fileName) {
  TFileHandle file(CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE)
    RaiseFileCreateError(fileName, GetLastError());
  // Made without ownership, so the stream's destructor leaves the handle to the file object.
  THandleStream stream(file.Get());
  SaveToStream(&stream);
}

// TMemoryStream

TMemoryStream::~TMemoryStream() { FreeBlock(); }

void TMemoryStream::FreeBlock() noexcept {
  // FAddressSpace tells which allocator the block came from, so it must be read before it is reset
  // below. MEM_RELEASE requires a size of 0 and gives back the whole reservation.
  if (FAddressSpace > 0)
    VirtualFree(Memory(), 0, MEM_RELEASE);
  else
    std::free(Memory());
  SetPointer(nullptr, 0);
  FCapacity = 0;
  FAddressSpace = 0;
}

void TMemoryStream::ReserveAddressSpace(int64_t maxCapacity) {
  // The old block goes first, so if the reservation fails the stream is left empty and back on the
  // heap.
  Clear();
  if (maxCapacity <= 0)
    return;
  if (static_cast<uint64_t>(maxCapacity) > std::numeric_limits<size_t>::max())
    OutOfMemoryError();
  void* block = VirtualAlloc(nullptr, static_cast<size_t>(maxCapacity), MEM_RESERVE, PAGE_NOACCESS);
  if (block == nullptr)
    OutOfMemoryError();
  // Capacity is still 0 here: no page can be touched yet, and the first write has to pass through
  // Grow, which commits memory.
  SetPointer(block, 0);
  FAddressSpace = maxCapacity;
}

// Pages once committed stay so until the reservation ends; the room is what was asked for.
void TMemoryStream::CommitCapacity(int64_t newCapacity) {
  if (newCapacity > FAddressSpace)
    OutOfMemoryError();
  // Committing from the start of the block again is harmless: pages already committed keep their
  // contents. A smaller capacity commits nothing and only lowers the recorded room.
  if (newCapacity > FCapacity && VirtualAlloc(Memory(), static_cast<size_t>(newCapacity), MEM_COMMIT, PAGE_READWRITE) == nullptr)
    OutOfMemoryError();
  SetPointer(Memory(), std::min(Size(), newCapacity));
  FCapacity = newCapacity;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  if (newCapacity == FCapacity)
    return;
  if (newCapacity == 0) {
    FreeBlock();
    return;
  }
  if (FAddressSpace > 0) {
    CommitCapacity(newCapacity);
    return;
  }
  if (static_cast<uint64_t>(newCapacity) > std::numeric_limits<size_t>::max())
    OutOfMemoryError();
  // When realloc fails the old block stays valid, and the fields change only after success, so the
  // stream keeps its data. On success the block may have moved, and pointers taken from Memory()
  // before are stale.
  void* memory = std::realloc(Memory(), static_cast<size_t>(newCapacity));
  if (memory == nullptr)
    OutOfMemoryError();
  SetPointer(memory, std::min(Size(), newCapacity));
  FCapacity = newCapacity;
}

void TMemoryStream::Reserve(int64_t newCapacity) {
  if (newCapacity > FCapacity)
    SetCapacity(newCapacity);
}

// Callers pass a NewSize above the current size. With 10 bytes and the position at 15, writing 5
// calls Grow(20, 15): bytes 10 to 14 become zeros and the caller fills 15 to 19.
void TMemoryStream::Grow(int64_t newSize, int64_t zeroUpTo) {
  const int64_t oldSize = Size();
  // Growth is geometric once the block is large, so a stream written in pieces is not copied
  // over and over by the reallocations.
  if (newSize > FCapacity) {
    // Above 1 MiB the room grows by half: one byte more than a full 2 MiB gives 3 MiB. Below that
    // only the rounding adds room, so 10,000 bytes get 16,384.
    int64_t wanted = std::max(newSize, FCapacity > (int64_t(1) << 20) ? FCapacity + FCapacity / 2 : int64_t(0));
    int64_t room = CheckedAdd(wanted, kMemoryGrowthGranule - 1) & ~(kMemoryGrowthGranule - 1);
    // The spare room is cut to fit the reservation, but never below newSize, so a size that really
    // is too large reaches CommitCapacity and raises there.
    if (FAddressSpace > 0)
      room = std::max(newSize, std::min(room, FAddressSpace));
    SetCapacity(room);
  }
  // Bytes between the old end and ZeroUpTo are not about to be written: they read as zeros.
  if (zeroUpTo > oldSize)
    std::memset(static_cast<uint8_t*>(Memory()) + oldSize, 0, static_cast<size_t>(zeroUpTo - oldSize));
  SetPointer(Memory(), newSize);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0)
    return 0;
  const int64_t end = CheckedAdd(FPosition, count);
  if (end > Size())
    Grow(end, FPosition);
  std::memcpy(static_cast<uint8_t*>(Memory()) + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count, int32_t bufferSize) {
  if (count <= 0) {
    source->SetPosition(0);
    count = source->Size();
  }
  // The base handles the cases with nothing to read in place: an empty source returns 0, and a
  // negative position ends in EWriteError because Write returns 0.
  if (count <= 0 || FPosition < 0)
    return TStream::CopyFrom(source, count, bufferSize);
  const int64_t oldSize = Size();
  const int64_t end = CheckedAdd(FPosition, count);
  if (end > oldSize)
    Grow(end, FPosition);
  try {
    source->ReadBuffer(static_cast<uint8_t*>(Memory()) + FPosition, count);
  } catch (...) {
    // Only the size is taken back; the larger capacity stays, and old bytes that the read has
    // overwritten are not restored. FPosition has not moved yet.
    if (end > oldSize)
      SetPointer(Memory(), oldSize);
    throw;
  }
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0)
    throw EArgumentOutOfRangeException(L"Argument out of range");
  // Passing newSize twice zero-fills all added bytes. Shrinking keeps the block and its capacity.
  if (newSize > Size())
    Grow(newSize, newSize);
  else
    SetPointer(Memory(), newSize);
  if (FPosition > newSize)
    FPosition = newSize;
}

void TMemoryStream::SetWrittenSize(int64_t newSize) {
  if (newSize < 0 || newSize > FCapacity)
    throw EArgumentOutOfRangeException(L"Argument out of range");
  // Bytes between the old and the new size are not zeroed here, so the caller must have filled
  // them.
  SetPointer(Memory(), newSize);
  if (FPosition > newSize)
    FPosition = newSize;
}

void TMemoryStream::Clear() {
  FreeBlock();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* stream) {
  stream->SetPosition(0);
  const int64_t count = stream->Size();
  const int64_t position = FPosition;
  // The old bytes are replaced: a block too small is freed first, so growing copies nothing.
  if (count > FCapacity)
    Clear();
  // With the size at 0, a failed read rolls back to an empty stream, not to the old data.
  SetPointer(Memory(), 0);
  FPosition = 0;
  if (count > 0)
    CopyFrom(stream, count);
  // The old position is kept as far as the new data allows: 50 becomes 30 when only 30 bytes were
  // loaded.
  FPosition = std::min(position, count);
}

void TMemoryStream::LoadFromFile(const std::wstring& fileName) {
  TFileHandle file(CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE)
    RaiseFileOpenError(fileName, GetLastError());
  THandleStream stream(file.Get());
  LoadFromStream(&stream);
}

// THandleStream

THandleStream::THandleStream(HANDLE handle, bool ownsHandle) : FHandle(handle), FOwnsHandle(ownsHandle) {}

THandleStream::~THandleStream() {
  if (FOwnsHandle && FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr)
    CloseHandle(FHandle);
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  DWORD read = 0;
  // A failed read and the end of the file both give 0, so callers of Read can't tell them apart.
  if (count <= 0 || !ReadFile(FHandle, buffer, static_cast<DWORD>(count), &read, nullptr))
    return 0;
  return static_cast<int32_t>(read);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  DWORD written = 0;
  if (count <= 0 || !WriteFile(FHandle, buffer, static_cast<DWORD>(count), &written, nullptr))
    return 0;
  return static_cast<int32_t>(written);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Indexed by TSeekOrigin, so the order must follow that enum's values 0, 1 and 2.
  static constexpr DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(FHandle, distance, &result, kMethods[origin]))
    RaiseOSError(L"SetFilePointerEx", GetLastError());
  return result.QuadPart;
}

void THandleStream::SetSize(int64_t newSize) {
  // SetEndOfFile cuts or extends at the current position, so the seek must come first; the
  // position then stays at newSize.
  Seek(newSize, soFromBeginning);
  if (!SetEndOfFile(FHandle))
    RaiseOSError(L"SetEndOfFile", GetLastError());
}

// TResourceStream

TResourceStream::TResourceStream(HMODULE instance, const std::wstring& name, const wchar_t* type) {
  Load(instance, name.c_str(), name, type);
}

TResourceStream::TResourceStream(HMODULE instance, int id, const wchar_t* type) {
  // MAKEINTRESOURCEW packs the number into a pointer that can't be read as text, so the error
  // message gets its own string.
  Load(instance, MAKEINTRESOURCEW(id), IntToStr(id), type);
}

void TResourceStream::Load(HMODULE instance, const wchar_t* name, const std::wstring& displayName,
                           const wchar_t* type) {
  HRSRC info = FindResourceW(instance, name, type);
  // Each step passes a null on, so a failure at any of them ends in the same EResNotFound.
  HGLOBAL global = info != nullptr ? LoadResource(instance, info) : nullptr;
  void* data = global != nullptr ? LockResource(global) : nullptr;
  if (data == nullptr)
    RaiseFmt<EResNotFound>(L"Resource %s not found", displayName);
  // Resources live as long as the module and are never freed one by one.
  SetPointer(data, SizeofResource(instance, info));
}

int32_t TResourceStream::Write(const void*, int32_t) { RaiseResourceWrite(); }

void TResourceStream::SetSize(int64_t) { RaiseResourceWrite(); }
