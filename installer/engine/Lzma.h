#pragma once
// Raw LZMA over streams. The layout read and written: the 5 property bytes (lc/lp/pb byte, then
// the dictionary size as 32 bits little-endian), then the range-coded data, with no size field and
// no end marker; the unpacked size travels outside the stream.
#include "Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// An in-place transform of each buffer on its way between a stream and the codec, called once per
// buffer in stream order (the package scrambler plugs in here).
using TPreprocessor = std::function<void(void* data, size_t size)>;

// The drivers' result codes; any other code of the codec is passed through.
enum : int {
  kLzmaOk = 0,
  kLzmaDataError = 1,  // also: the input ended before the unpacked size was reached
  kLzmaOutOfMemory = 2,
  kLzmaUnsupported = 4,
  kLzmaReadError = 8,
  kLzmaWriteError = 9,  // the destination took fewer bytes than offered
};

// Decodes from Source's position and writes exactly UnpackedSize bytes to Dest's position.
// Raises EInvalidOperation "LZMA Error (%d)" for every failure except a data error: damaged or
// truncated data returns normally with what could be decoded, and the caller checks the result.
void LzmaDecompress(TStream* source, TStream* dest, uint64_t unpackedSize, const TPreprocessor& sourcePreprocessor = {});

// Told after each step of a decode into memory where the window is and how many bytes at its
// start are decoded: those bytes are final and stay where they are until the window grows.
using TDecodedProc = std::function<void(const uint8_t* window, size_t decoded)>;

// The same into Dest's own memory, which the decoder uses as its window: no dictionary of the
// size the stream asks for is allocated and no byte is copied twice. Dest starts with room for
// at most InitialRoom bytes and grows only as decoded bytes fill it, so a stream that claims far
// more than it holds costs what it really decodes to. With room for UnpackedSize at once, or in
// address space Dest reserved (TMemoryStream::ReserveAddressSpace, where it grows by steps of
// 32 MiB), the window never moves. Dest ends with the decoded bytes (all of them, or what could be decoded of
// damaged data), positioned at 0. Raises as LzmaDecompress, and what Source, the pre-processor
// and OnDecoded raise; EOutOfMemory when Dest cannot grow.
void LzmaDecompressInto(TStream* source, TMemoryStream& dest, uint64_t unpackedSize, int64_t initialRoom,
                        const TPreprocessor& sourcePreprocessor = {}, const TDecodedProc& onDecoded = {});

// A decode that hands its bytes out in order through a window of fixed size instead of keeping
// them: the stream's dictionary (at most the unpacked size, at least 4096 bytes) plus Room. The
// window is a ring: the decoder reads its matches from the last dictionary's worth of bytes
// behind the newest one, and a caller that reads the older bytes must be done with them before
// the decoder comes round to them again. Lifecycle: create (reads the properties), DecodeTo as
// far as the caller has room, View what came, free.
//
// Not thread-safe by itself: a caller that reads the window on another thread must publish
// Decoded to it under a lock of its own. Bytes at positions below Decoded are final and are not
// written again until the decoder is more than WindowSize past them.
class TLzmaWindowDecoder {
public:
  // Reads the 5 property bytes from Source's position through the pre-processor, which goes on
  // seeing every buffer the decoder reads. Properties that cannot be decoded raise
  // EInvalidOperation "LZMA Error (4)"; EOutOfMemory when the window cannot be had. A source
  // that ends within the properties leaves a decoder that decodes nothing (Damaged is True).
  TLzmaWindowDecoder(TStream& source, uint64_t unpackedSize, size_t room, TPreprocessor preprocessor = {});
  ~TLzmaWindowDecoder();
  TLzmaWindowDecoder(const TLzmaWindowDecoder&) = delete;
  TLzmaWindowDecoder& operator=(const TLzmaWindowDecoder&) = delete;

  uint64_t UnpackedSize() const noexcept { return FUnpackedSize; }
  uint64_t Decoded() const noexcept { return FDecoded; }
  size_t WindowSize() const noexcept { return FWindowSize; }
  // The stream can give no more bytes short of UnpackedSize: it ended early or its data is
  // damaged. Decoded holds what came before.
  bool Damaged() const noexcept { return FDamaged; }
  bool Finished() const noexcept { return FDecoded == FUnpackedSize; }

  // Decodes until Decoded reaches Target (clamped to UnpackedSize) or the stream gives no more.
  // The caller keeps Target at most WindowSize past the oldest byte it still reads. Returns
  // False when no byte can come any more (finished or damaged). Raises "LZMA Error (%d)" for a
  // failure of the codec other than damaged data, and what the source and the pre-processor raise.
  bool DecodeTo(uint64_t target);
  // The bytes from Position on, as far as they lie in one piece of the window: Size of them, fewer
  // where the ring wraps. The caller knows them decoded and still in the window: Position + Size
  // at most Decoded, Position at most WindowSize behind it. It reads no state that DecodeTo
  // changes, so a caller may take views on one thread while another decodes further.
  std::span<const uint8_t> View(uint64_t position, size_t size) const;

private:
  struct TState;
  TStream& FSource;
  TPreprocessor FPreprocessor;
  uint64_t FUnpackedSize;
  uint64_t FDecoded = 0;
  size_t FWindowSize = 0;
  bool FDamaged = false;
  std::unique_ptr<TState> FState;

  size_t ReadInput();
};

// Compresses everything from Source's position to its end into Dest at Level 0..9.
// Raises EInvalidOperation "LZMA Error (%d)" for every failure.
void LzmaCompress(TStream* source, TStream* dest, int level, const TPreprocessor& destPreprocessor = {});

// Raises EInvalidOperation "LZMA Error (%d)" when Code is not 0.
void LzmaCheck(int code);

// The drivers behind the two operations. Read fills at most *Size bytes and stores the count
// (0 at the end of the input); Write returns the count it took. Alloc returns null when it cannot
// allocate (the driver then returns kLzmaOutOfMemory); Free takes what Alloc gave. An UnpackedSize
// of all ones means "not given": decoding then runs to the stream's end marker.
//
// With a size given, the decoder's dictionary is at most max(UnpackedSize, 4096) bytes whatever
// the stream's properties ask for: a dictionary larger than the output is never reached.
using TLzmaReadProc = int (*)(void* buffer, size_t* size, void* context);
using TLzmaWriteProc = size_t (*)(const void* buffer, size_t size, void* context);
using TLzmaAllocProc = void* (*)(size_t size);
using TLzmaFreeProc = void (*)(void* address);
constexpr uint64_t kLzmaUnknownSize = ~uint64_t(0);
int LzmaDecodeStream(TLzmaReadProc read, TLzmaWriteProc write, uint64_t unpackedSize, TLzmaAllocProc alloc,
                     TLzmaFreeProc free, void* context);
int LzmaEncodeStream(int level, TLzmaReadProc read, TLzmaWriteProc write, TLzmaAllocProc alloc, TLzmaFreeProc free,
                     void* context);
