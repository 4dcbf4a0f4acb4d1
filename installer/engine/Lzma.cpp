#include "Lzma.h"

#include "Platform.Format.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

namespace {

constexpr size_t kBufferSize = 65536;
constexpr unsigned kPropsSize = LZMA_PROPS_SIZE;
static_assert(kPropsSize == 5);

void* ZeroedAlloc(size_t size) { return std::calloc(1, size); }
void ZeroedFree(void* address) { std::free(address); }

// The SDK's allocator interface over the drivers' callbacks; the SDK passes the interface itself
// as the first argument.
struct TAllocator {
  ISzAlloc vt;
  TLzmaAllocProc alloc;
  TLzmaFreeProc free;

  TAllocator(TLzmaAllocProc allocProc, TLzmaFreeProc freeProc) : vt{&Alloc, &Free}, alloc(allocProc), free(freeProc) {}
  ISzAlloc* Sdk() noexcept { return &vt; }

  static void* Alloc(void* p, size_t size) { return size == 0 ? nullptr : static_cast<TAllocator*>(p)->alloc(size); }
  static void Free(void* p, void* address) {
    if (address != nullptr)
      static_cast<TAllocator*>(p)->free(address);
  }
};

// A buffer of the driver's own, from its allocator.
class TBuffer {
public:
  TBuffer(TAllocator& allocator, size_t size) : FAllocator(allocator), FData(static_cast<Byte*>(allocator.alloc(size))) {}
  ~TBuffer() {
    if (FData != nullptr)
      FAllocator.free(FData);
  }
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  Byte* Get() const noexcept { return FData; }

private:
  TAllocator& FAllocator;
  Byte* FData;
};

uint32_t GetUInt32LE(const Byte* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutUInt32LE(Byte* p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<Byte>(value >> (8 * i));
}

// The decoder never looks further back than the output it has made, so a dictionary larger than
// the whole output is dead weight: a crafted size would only make it allocate gigabytes.
void ClampDictionary(Byte* props, uint64_t unpackedSize) {
  constexpr uint32_t kMinDictionary = 4096;
  const uint64_t bound = std::max<uint64_t>(unpackedSize, kMinDictionary);
  if (GetUInt32LE(props + 1) > bound)
    PutUInt32LE(props + 1, static_cast<uint32_t>(bound));
}

// Reads until Size bytes arrived or the input ended; returns the count.
size_t ReadFully(TLzmaReadProc read, void* context, Byte* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    size_t chunk = size - total;
    read(buffer + total, &chunk, context);
    if (chunk == 0)
      break;
    total += chunk;
  }
  return total;
}

struct TDecoder {
  CLzmaDec state;
  ISzAlloc* alloc;
  bool allocated = false;  // probabilities and dictionary
  bool probsOnly = false;  // probabilities alone: the window belongs to the caller
  explicit TDecoder(ISzAlloc* allocator) : alloc(allocator) { LzmaDec_Construct(&state); }
  ~TDecoder() {
    if (allocated)
      LzmaDec_Free(&state, alloc);
    else if (probsOnly)
      LzmaDec_FreeProbs(&state, alloc);
  }
};

struct TEncoder {
  ISzAlloc* alloc;
  CLzmaEncHandle handle;
  explicit TEncoder(ISzAlloc* allocator) : alloc(allocator), handle(LzmaEnc_Create(allocator)) {}
  ~TEncoder() {
    if (handle != nullptr)
      LzmaEnc_Destroy(handle, alloc, alloc);
  }
};

// What LzmaDecompress and LzmaCompress hand to the drivers.
struct TLZMAStreams {
  TPreprocessor DestPreprocessor;
  TStream* DestStream = nullptr;
  TPreprocessor SourcePreprocessor;
  TStream* SourceStream = nullptr;
  // An exception of a stream or pre-processor, kept while the codec's C frames unwind normally.
  std::exception_ptr Failure;
};

int StreamRead(void* buffer, size_t* size, void* context) {
  auto* streams = static_cast<TLZMAStreams*>(context);
  if (streams->Failure) {
    *size = 0;
    return kLzmaReadError;
  }
  try {
    int32_t wanted = static_cast<int32_t>(std::min<size_t>(*size, 0x7FFFFFFF));
    int32_t count = streams->SourceStream->Read(buffer, wanted);
    if (count < 0)
      count = 0;
    if (streams->SourcePreprocessor && count > 0)
      streams->SourcePreprocessor(buffer, static_cast<size_t>(count));
    *size = static_cast<size_t>(count);
  } catch (...) {
    streams->Failure = std::current_exception();
    *size = 0;
    return kLzmaReadError;
  }
  return kLzmaOk;
}

size_t StreamWrite(const void* buffer, size_t size, void* context) {
  auto* streams = static_cast<TLZMAStreams*>(context);
  if (streams->Failure || size > 0x7FFFFFFF)
    return 0;
  if (size == 0)
    return 0;
  try {
    // The pre-processor transforms the codec's own buffer in place: it is not read again.
    void* data = const_cast<void*>(buffer);
    if (streams->DestPreprocessor)
      streams->DestPreprocessor(data, size);
    int32_t written = streams->DestStream->Write(data, static_cast<int32_t>(size));
    return written < 0 ? 0 : static_cast<size_t>(written);
  } catch (...) {
    streams->Failure = std::current_exception();
    return 0;
  }
}

struct TSeqIn {
  ISeqInStream vt;
  TLzmaReadProc read;
  void* context;
};

struct TSeqOut {
  ISeqOutStream vt;
  TLzmaWriteProc write;
  void* context;
};

SRes SeqRead(void* p, void* buf, size_t* size) {
  auto* self = static_cast<TSeqIn*>(p);
  return self->read(buf, size, self->context);
}

size_t SeqWrite(void* p, const void* buf, size_t size) {
  auto* self = static_cast<TSeqOut*>(p);
  return self->write(buf, size, self->context);
}

void RethrowFailure(const TLZMAStreams& streams) {
  if (streams.Failure)
    std::rethrow_exception(streams.Failure);
}

}  // namespace

void LzmaCheck(int code) {
  if (code != kLzmaOk)
    RaiseFmt<EInvalidOperation>(L"LZMA Error (%d)", code);
}

int LzmaDecodeStream(TLzmaReadProc read, TLzmaWriteProc write, uint64_t unpackedSize, TLzmaAllocProc alloc,
                     TLzmaFreeProc free, void* context) {
  Byte props[kPropsSize];
  if (ReadFully(read, context, props, kPropsSize) < kPropsSize)
    return kLzmaDataError;
  if (props[0] >= 9 * 5 * 5)
    return kLzmaUnsupported;
  const bool sizeGiven = unpackedSize != kLzmaUnknownSize;
  if (sizeGiven)
    ClampDictionary(props, unpackedSize);

  TAllocator allocator(alloc, free);
  TDecoder decoder(allocator.Sdk());
  SRes res = LzmaDec_Allocate(&decoder.state, props, kPropsSize, allocator.Sdk());  // a tiny dictionary becomes 4096
  if (res != SZ_OK)
    return res;
  decoder.allocated = true;

  TBuffer input(allocator, kBufferSize);
  TBuffer output(allocator, kBufferSize);
  if (input.Get() == nullptr || output.Get() == nullptr)
    return kLzmaOutOfMemory;
  LzmaDec_Init(&decoder.state);

  size_t inPos = 0, inSize = 0, outPos = 0;
  for (;;) {
    if (inPos == inSize) {
      inSize = kBufferSize;
      read(input.Get(), &inSize, context);
      inPos = 0;
    }
    SizeT inProcessed = inSize - inPos;
    SizeT outProcessed = kBufferSize - outPos;
    ELzmaFinishMode finishMode = LZMA_FINISH_ANY;
    if (sizeGiven && outProcessed >= unpackedSize) {
      outProcessed = static_cast<SizeT>(unpackedSize);
      finishMode = LZMA_FINISH_END;
    }
    ELzmaStatus status;
    res = LzmaDec_DecodeToBuf(&decoder.state, output.Get() + outPos, &outProcessed, input.Get() + inPos, &inProcessed,
                              finishMode, &status);
    inPos += inProcessed;
    outPos += outProcessed;
    unpackedSize -= outProcessed;

    if (write(output.Get(), outPos, context) != outPos)
      return kLzmaWriteError;
    outPos = 0;

    if (res != SZ_OK || (sizeGiven && unpackedSize == 0))
      return res;
    if (inProcessed == 0 && outProcessed == 0) {
      if (sizeGiven || status != LZMA_STATUS_FINISHED_WITH_MARK)
        return kLzmaDataError;
      return kLzmaOk;
    }
  }
}

int LzmaEncodeStream(int level, TLzmaReadProc read, TLzmaWriteProc write, TLzmaAllocProc alloc, TLzmaFreeProc free,
                     void* context) {
  TAllocator allocator(alloc, free);
  TEncoder encoder(allocator.Sdk());
  if (encoder.handle == nullptr)
    return kLzmaOutOfMemory;

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = level;
  props.writeEndMark = 0;
  SRes res = LzmaEnc_SetProps(encoder.handle, &props);
  if (res != SZ_OK)
    return res;

  Byte header[kPropsSize];
  SizeT headerSize = kPropsSize;
  res = LzmaEnc_WriteProperties(encoder.handle, header, &headerSize);
  if (res != SZ_OK)
    return res;
  if (write(header, headerSize, context) != headerSize)
    return kLzmaWriteError;

  TSeqIn in{{&SeqRead}, read, context};
  TSeqOut out{{&SeqWrite}, write, context};
  return LzmaEnc_Encode(encoder.handle, &out.vt, &in.vt, nullptr, allocator.Sdk(), allocator.Sdk());
}

void LzmaDecompress(TStream* source, TStream* dest, uint64_t unpackedSize, const TPreprocessor& sourcePreprocessor) {
  TLZMAStreams streams;
  streams.SourceStream = source;
  streams.SourcePreprocessor = sourcePreprocessor;
  streams.DestStream = dest;
  int result = LzmaDecodeStream(&StreamRead, &StreamWrite, unpackedSize, &ZeroedAlloc, &ZeroedFree, &streams);
  RethrowFailure(streams);
  if (result != kLzmaDataError)
    LzmaCheck(result);
}

void LzmaCompress(TStream* source, TStream* dest, int level, const TPreprocessor& destPreprocessor) {
  TLZMAStreams streams;
  streams.SourceStream = source;
  streams.DestStream = dest;
  streams.DestPreprocessor = destPreprocessor;
  int result = LzmaEncodeStream(level, &StreamRead, &StreamWrite, &ZeroedAlloc, &ZeroedFree, &streams);
  RethrowFailure(streams);
  LzmaCheck(result);
}

namespace {

// Reads the next piece of Source into Buffer through the pre-processor; 0 at the end.
size_t ReadPiece(TStream* source, const TPreprocessor& preprocessor, Byte* buffer, size_t size) {
  int32_t count = source->Read(buffer, static_cast<int32_t>(std::min<size_t>(size, 0x7FFFFFFF)));
  if (count <= 0)
    return 0;
  if (preprocessor)
    preprocessor(buffer, static_cast<size_t>(count));
  return static_cast<size_t>(count);
}

// Room in reserved address space grows in place, so it grows by steps and the memory committed
// stays within a step of what was decoded.
constexpr int64_t kReservedRoomStep = 32 << 20;

// Room for the next decoded bytes, at most the rest: a step more in reserved address space;
// otherwise, where growing copies the block, half as much again and at least a megabyte.
int64_t NextRoom(const TMemoryStream& dest, uint64_t unpackedSize) {
  const int64_t capacity = dest.Capacity();
  const int64_t wanted = dest.AddressSpace() > 0
                             ? capacity + kReservedRoomStep
                             : std::max<int64_t>(capacity + capacity / 2, capacity + (int64_t(1) << 20));
  return static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), unpackedSize));
}

}  // namespace

void LzmaDecompressInto(TStream* source, TMemoryStream& dest, uint64_t unpackedSize, int64_t initialRoom,
                        const TPreprocessor& sourcePreprocessor, const TDecodedProc& onDecoded) {
  Byte props[kPropsSize];
  size_t propsRead = 0;
  while (propsRead < kPropsSize) {
    size_t piece = ReadPiece(source, sourcePreprocessor, props + propsRead, kPropsSize - propsRead);
    if (piece == 0)
      break;
    propsRead += piece;
  }
  dest.SetSize(0);
  if (propsRead < kPropsSize)
    return;  // a data error: nothing could be decoded
  if (props[0] >= 9 * 5 * 5)
    LzmaCheck(kLzmaUnsupported);
  if (static_cast<uint64_t>(std::numeric_limits<SizeT>::max()) < unpackedSize)
    OutOfMemoryError();

  TAllocator allocator(&ZeroedAlloc, &ZeroedFree);
  TDecoder decoder(allocator.Sdk());
  // Only the probability tables: the window is Dest's own memory.
  LzmaCheck(LzmaDec_AllocateProbs(&decoder.state, props, kPropsSize, allocator.Sdk()));
  decoder.probsOnly = true;
  LzmaDec_Init(&decoder.state);

  dest.Reserve(std::min<int64_t>(initialRoom, static_cast<int64_t>(unpackedSize)));
  std::unique_ptr<Byte[]> input(new Byte[kBufferSize]);
  size_t inPos = 0, inSize = 0;
  SizeT decoded = 0;
  for (;;) {
    if (static_cast<int64_t>(decoded) == dest.Capacity() && decoded < unpackedSize)
      dest.Reserve(NextRoom(dest, unpackedSize));
    // The decoder keeps no pointer of its own into the window: a moved block is fine between calls.
    decoder.state.dic = static_cast<Byte*>(dest.Memory());
    decoder.state.dicBufSize = static_cast<SizeT>(dest.Capacity());
    if (inPos == inSize) {
      inSize = ReadPiece(source, sourcePreprocessor, input.get(), kBufferSize);
      inPos = 0;
    }
    const SizeT limit = decoder.state.dicBufSize;
    SizeT inProcessed = inSize - inPos;
    ELzmaStatus status;
    SRes res = LzmaDec_DecodeToDic(&decoder.state, limit, input.get() + inPos, &inProcessed,
                                   limit == unpackedSize ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    inPos += inProcessed;
    const SizeT before = decoded;
    decoded = decoder.state.dicPos;
    if (onDecoded && decoded != before)
      onDecoded(decoder.state.dic, decoded);
    if (res != SZ_OK || decoded == unpackedSize || (inProcessed == 0 && decoded == before)) {
      dest.SetWrittenSize(static_cast<int64_t>(decoded));
      dest.SetPosition(0);
      if (res != SZ_OK && res != SZ_ERROR_DATA)
        LzmaCheck(res);
      return;
    }
  }
}

// ---- TLzmaWindowDecoder -----------------------------------------------------------------------

struct TLzmaWindowDecoder::TState {
  TAllocator Allocator{&ZeroedAlloc, &ZeroedFree};
  TDecoder Decoder{Allocator.Sdk()};
  // The window comes from the system: its pages are committed as the decoder first writes them.
  Byte* Window = nullptr;
  std::unique_ptr<Byte[]> Input{new Byte[kBufferSize]};
  size_t InPos = 0;
  size_t InSize = 0;

  ~TState() {
    if (Window != nullptr)
      VirtualFree(Window, 0, MEM_RELEASE);
  }
};

TLzmaWindowDecoder::TLzmaWindowDecoder(TStream& source, uint64_t unpackedSize, size_t room, TPreprocessor preprocessor)
    : FSource(source), FPreprocessor(std::move(preprocessor)), FUnpackedSize(unpackedSize), FState(std::make_unique<TState>()) {
  Byte props[kPropsSize];
  size_t propsRead = 0;
  while (propsRead < kPropsSize) {
    const size_t piece = ReadPiece(&FSource, FPreprocessor, props + propsRead, kPropsSize - propsRead);
    if (piece == 0)
      break;
    propsRead += piece;
  }
  if (propsRead < kPropsSize) {
    FDamaged = unpackedSize > 0;
    return;
  }
  if (props[0] >= 9 * 5 * 5)
    LzmaCheck(kLzmaUnsupported);
  ClampDictionary(props, unpackedSize);
  TDecoder& decoder = FState->Decoder;
  LzmaCheck(LzmaDec_AllocateProbs(&decoder.state, props, kPropsSize, FState->Allocator.Sdk()));
  decoder.probsOnly = true;
  const uint64_t dictionary = std::max<uint64_t>(decoder.state.prop.dicSize, 4096);
  if (dictionary > std::numeric_limits<size_t>::max() - room)
    OutOfMemoryError();
  FWindowSize = static_cast<size_t>(dictionary) + room;
  FState->Window = static_cast<Byte*>(VirtualAlloc(nullptr, FWindowSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (FState->Window == nullptr)
    OutOfMemoryError();
  decoder.state.dic = FState->Window;
  decoder.state.dicBufSize = FWindowSize;
  LzmaDec_Init(&decoder.state);
}

TLzmaWindowDecoder::~TLzmaWindowDecoder() = default;

size_t TLzmaWindowDecoder::ReadInput() {
  FState->InSize = ReadPiece(&FSource, FPreprocessor, FState->Input.get(), kBufferSize);
  FState->InPos = 0;
  return FState->InSize;
}

bool TLzmaWindowDecoder::DecodeTo(uint64_t target) {
  target = std::min(target, FUnpackedSize);
  CLzmaDec& state = FState->Decoder.state;
  while (FDecoded < target && !FDamaged) {
    if (state.dicPos == state.dicBufSize)
      state.dicPos = 0;  // round the ring: the SDK reads its matches across the seam itself
    if (FState->InPos == FState->InSize)
      ReadInput();
    const SizeT wanted = static_cast<SizeT>(std::min<uint64_t>(target - FDecoded, state.dicBufSize - state.dicPos));
    const SizeT before = state.dicPos;
    SizeT inProcessed = FState->InSize - FState->InPos;
    const bool last = FDecoded + wanted == FUnpackedSize;
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToDic(&state, before + wanted, FState->Input.get() + FState->InPos, &inProcessed,
                                         last ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    FState->InPos += inProcessed;
    FDecoded += state.dicPos - before;
    if (res == SZ_ERROR_DATA || (inProcessed == 0 && state.dicPos == before))
      FDamaged = true;
    else
      LzmaCheck(res);
  }
  return !FDamaged && FDecoded < FUnpackedSize;
}

std::span<const uint8_t> TLzmaWindowDecoder::View(uint64_t position, size_t size) const {
  if (FWindowSize == 0)
    return {};
  const size_t at = static_cast<size_t>(position % FWindowSize);
  return {FState->Window + at, std::min(size, FWindowSize - at)};
}
