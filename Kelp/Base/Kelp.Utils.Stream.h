#pragma once
// Streams over other streams (forwarding, buffered, read-only window) and the binary read and
// write routines of the library's formats: typed integers, counted strings, byte-order marks and
// size-patched chunks. Everything is little-endian.
#include "Kelp.Classes.ByteBuffer.h"
#include "Kelp.Threading.h"
#include "Platform.Encodings.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <span>
#include <string>

// "You cannot modify read-only stream"
PLATFORM_DECLARE_EXCEPTION(EKelpCannotModifyReadOnlyStream, EInvalidOperation)

// Forwards every call to Source unchanged; frees Source at the end when it owns it.
class TKelpStreamWrapper : public TStream {
  PLATFORM_CLASS(TKelpStreamWrapper, TStream)
public:
  TKelpStreamWrapper(TStream* source, bool ownsSource);
  ~TKelpStreamWrapper() override;

  TStream* Source() const noexcept { return FSource; }
  bool OwnsSource() const noexcept { return FOwnsSource; }

  int64_t GetSize() override { return FSource->Size(); }
  void SetSize(int64_t newSize) override { FSource->SetSize(newSize); }
  int32_t Read(void* buffer, int32_t count) override { return FSource->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FSource->Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FSource->Seek(offset, origin); }

private:
  TStream* FSource;
  bool FOwnsSource;
};

// One buffer window over Source, which it reads and writes only in whole windows at the window's
// offset. Its position is its own: seeking never moves Source and stays within 0..Size.
//
// Lifecycle: create (loads the first window from position 0), read/write/seek, Flush, free.
// Flush raises when the window cannot be written; the destructor flushes too, but only as a last
// resort that swallows the error, so writers call Flush before they report success.
class TKelpBufferedStream : public TKelpStreamWrapper {
  PLATFORM_CLASS(TKelpBufferedStream, TKelpStreamWrapper)
public:
  static constexpr int32_t kDefaultBufferSize = 262144;

  // BufferSize below 1024 means the default 256 KiB. Raises what Source raises on the first fill.
  TKelpBufferedStream(TStream* source, bool ownsSource, int32_t bufferSize = 0);
  ~TKelpBufferedStream() override;

  int64_t GetSize() override;
  // Flushes and drops the window, then sets Source's size.
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Writes the unwritten bytes of the window to Source; EWriteError on a short write.
  void Flush();

private:
  TOwned<TKelpByteBuffer> FBuffer;
  int64_t FBufferOffset = 0;
  int64_t FPosition = 0;
  bool FDirty = false;

  void FillBuffer();
};

// A read-only window of Size bytes at Offset in Source; the window is cut to what Source holds
// when it is created (negative values count as 0). Reads are serialized by the stream's own lock,
// but nothing else may move Source while the window is read on other threads.
// Write and SetSize raise EKelpCannotModifyReadOnlyStream.
class TKelpSubStream : public TKelpStreamWrapper {
  PLATFORM_CLASS(TKelpSubStream, TKelpStreamWrapper)
public:
  TKelpSubStream(TStream* source, int64_t offset, int64_t size, bool ownsSource);

  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  TKelpCriticalSection FLock{this, L"TKelpSubStream"};
  int64_t FOffset;
  int64_t FPosition = 0;
  int64_t FSize;
};

// Typed and counted reads and writes on any stream. Reads are exact (EReadError when the stream
// ends early, or when a count read from the stream exceeds what remains, before anything is
// allocated); writes are exact (EWriteError).
class TKelpStreamHelper {
public:
  TKelpStreamHelper() = delete;

  static uint16_t ReadWord(TStream& stream);
  static int32_t ReadInt32(TStream& stream);
  static int64_t ReadInt64(TStream& stream);
  // Length UTF-16 characters (2 bytes each); empty for Length <= 0.
  static std::wstring ReadString(TStream& stream, int32_t length);
  // Length single-byte characters; empty for Length <= 0.
  static std::string ReadStringA(TStream& stream, int32_t length);
  // A UInt16 count, then that many UTF-16 characters.
  static std::wstring ReadStringWithLength(TStream& stream);
  // A UInt16 count, then that many single-byte characters.
  static std::string ReadStringWithLengthA(TStream& stream);

  static void WriteWord(TStream& stream, uint16_t value);
  static void WriteInt32(TStream& stream, int32_t value);
  static void WriteInt64(TStream& stream, int64_t value);
  // Writes the bytes (nothing when empty); returns their count.
  static size_t WriteBytes(TStream& stream, std::span<const uint8_t> bytes);
  // The UTF-16 LE byte-order mark FF FE; returns 2.
  static size_t WriteBOM(TStream& stream);
  // The preamble of Encoding (FF FE for null); returns its length.
  static size_t WriteBOM(TStream& stream, const TEncoding* encoding);
  // The raw UTF-16 LE code units of S, no count; returns the byte count.
  static size_t WriteString(TStream& stream, std::wstring_view s);
  // S converted by Encoding (null: the raw UTF-16 LE code units), no count; returns the byte count.
  static size_t WriteString(TStream& stream, std::wstring_view s, const TEncoding* encoding);
  // The bytes of S, no count; returns the byte count.
  static size_t WriteStringA(TStream& stream, std::string_view s);
  // A UInt16 count, then the UTF-16 characters. S of 65,536 characters or more raises
  // EArgumentOutOfRangeException before anything is written.
  static void WriteStringWithLength(TStream& stream, std::wstring_view s);

  // Writes the chunk ID and a size placeholder of 0; returns the position after them.
  static int64_t BeginWriteChunk(TStream& stream, int32_t id);
  // Patches the size of the chunk begun at Position (the bytes written since) and returns to the
  // chunk's end. A size above 2,147,483,646 or below 0 raises EInvalidOperation
  // "StreamEndWriteChunk: %d, %d, %d" (size, current position, Position) before anything is patched.
  static void EndWriteChunk(TStream& stream, int64_t position);
};

class TKelpMemoryStreamHelper {
public:
  TKelpMemoryStreamHelper() = delete;

  // A new memory stream of Size bytes read exactly from Source's position (Source moves past
  // them), positioned at 0. EReadError when Size is negative or more than Source has left.
  static TOwned<TMemoryStream> CopyOf(TStream& source, int64_t size);
};
