#pragma once
// Raw LZMA over streams. The layout read and written: the 5 property bytes (lc/lp/pb byte, then
// the dictionary size as 32 bits little-endian), then the range-coded data, with no size field and
// no end marker; the unpacked size travels outside the stream.
#include "Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>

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
