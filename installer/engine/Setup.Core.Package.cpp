#include "Setup.Core.Package.h"

#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Lzma.h"

#include "Platform.Threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

const wchar_t* const kSetupPackageKey = ZORB_PACKAGE_KEY;

namespace {

constexpr char kMagic[4] = {'Z', 'R', 'D', '5'};
constexpr int32_t kCopyBufferSize = 0x100000;
constexpr size_t kScramblerRun = 4096;  // bytes the scrambler xors at once
// NameLength (2), then Offset and Size (8 each): the smallest table entry.
constexpr int64_t kMinEntrySize = 2 + 8 + 8;

// The 12 plain bytes in front of the scrambled stream.
struct TPackageHeader {
  uint32_t Crc = 0;
  uint32_t UnpackedSize = 0;

  static bool Read(TStream& stream, TPackageHeader& header);  // False for a wrong magic
  void Write(TStream& stream) const;
};

bool TPackageHeader::Read(TStream& stream, TPackageHeader& header) {
  char magic[4];
  stream.ReadBuffer(magic, 4);
  header.Crc = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(stream));
  header.UnpackedSize = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(stream));
  return std::memcmp(magic, kMagic, 4) == 0;
}

void TPackageHeader::Write(TStream& stream) const {
  stream.WriteBuffer(kMagic, 4);
  TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(Crc));
  TKelpStreamHelper::WriteInt32(stream, static_cast<int32_t>(UnpackedSize));
}

// The payload's first room; the decoder commits more as it fills it.
constexpr int64_t kFirstRoom = 16 << 20;

// What the process could hold without paging: the physical memory free now.
uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : UINT64_MAX;
}

uint32_t PayloadCrc(TMemoryStream& payload) {
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  const auto* data = static_cast<const uint8_t*>(payload.Memory());
  int64_t remaining = payload.Size();
  while (remaining > 0) {
    uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(remaining, 0x40000000));
    TKelpHashCRC32::Update(state, data, chunk);
    data += chunk;
    remaining -= chunk;
  }
  return TKelpHashCRC32::Finalize(state);
}

// The CRC of the payload, taken on a thread of its own right behind the decoder, so that it
// costs the decode no time. It reads the decoder's window while the decoder writes further on, so
// it serves only a decode whose window never moves: one into reserved address space.
class TCrcFollower : public TThread {
  PLATFORM_CLASS(TCrcFollower, TThread)
public:
  TCrcFollower() { TKelpHashCRC32::Initialize(FState); }
  ~TCrcFollower() override {
    if (FState)
      TKelpHashCRC32::Finalize(FState);
  }

  // The decoder's news: the first Decoded bytes of Window are final. EInvalidOperation when the
  // window moved.
  void Advance(const uint8_t* window, size_t decoded) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FWindow != nullptr && FWindow != window)
        throw EInvalidOperation(L"The decoder's window moved under its CRC");
      FWindow = window;
      FDecoded = decoded;
    }
    FWake.notify_one();
  }
  // After the decode: the CRC of every byte the decoder reported.
  uint32_t Finish() {
    Stop(false);
    WaitFor();
    if (FatalException())
      std::rethrow_exception(FatalException());
    return TKelpHashCRC32::Finalize(FState);  // which releases the state
  }
  void Terminate() override {
    inherited::Terminate();
    Stop(true);
  }

protected:
  void Execute() override {
    size_t done = 0;
    for (;;) {
      const uint8_t* window = nullptr;
      size_t decoded = 0;
      bool last = false;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [&] { return FDecoded > done || FEnd; });
        if (FAbandoned)
          return;
        window = FWindow;
        decoded = FDecoded;
        last = FEnd;
      }
      Update(window + done, decoded - done);
      done = decoded;
      if (last)
        return;
    }
  }

private:
  TKelpHashState FState{};
  std::mutex FLock;
  std::condition_variable FWake;
  const uint8_t* FWindow = nullptr;
  size_t FDecoded = 0;
  bool FEnd = false;        // the decoder reported its last bytes
  bool FAbandoned = false;  // the decode failed: what is left is not read

  void Stop(bool abandon) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FEnd = true;
      FAbandoned = FAbandoned || abandon;
    }
    FWake.notify_one();
  }
  void Update(const uint8_t* data, size_t size) {
    while (size > 0) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size, 0x40000000));
      TKelpHashCRC32::Update(FState, data, chunk);
      data += chunk;
      size -= chunk;
    }
  }
};

TPreprocessor ScramblerOf(TSetupKey& key) {
  return [&key](void* data, size_t size) { key.Apply(data, size); };
}

}  // namespace

ESetupPackageReadError::ESetupPackageReadError() : Exception(L"Package was corrupted") {}

// --- TSetupKey ---------------------------------------------------------------------------------

void TSetupKey::Init(const std::wstring& keyString) {
  Key.clear();
  Index = 0;
  if (!keyString.empty()) {
    int size = WideCharToMultiByte(CP_ACP, 0, keyString.data(), static_cast<int>(keyString.size()), nullptr, 0,
                                   nullptr, nullptr);
    Key.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, keyString.data(), static_cast<int>(keyString.size()),
                        reinterpret_cast<char*>(Key.data()), size, nullptr, nullptr);
  }
  if (Key.empty())
    throw EArgumentException(L"The package key cannot be empty");
}

void TSetupKey::Apply(void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  const size_t length = Key.size();
  // The key repeated for a run of whole turns and one more: any run then xors as two plain
  // arrays, which the compiler makes wide, instead of byte by byte with the index wrapping.
  const size_t run = length * ((kScramblerRun + length - 1) / length);
  std::vector<uint8_t> repeated(run + length);
  for (size_t i = 0; i < repeated.size(); ++i)
    repeated[i] = Key[i % length];
  while (size > 0) {
    const size_t n = std::min(size, run);
    const uint8_t* key = repeated.data() + Index;
    for (size_t i = 0; i < n; ++i)
      bytes[i] ^= key[i];
    bytes += n;
    size -= n;
    Index = (Index + n) % length;
  }
}

// --- TSetupPackageFileTable --------------------------------------------------------------------

TSetupPackageFileTable::TSetupPackageFileTable() : TKelpObjectList(true) {}

TSetupPackageFileTable::~TSetupPackageFileTable() = default;

TSetupPackageFileTableItem* TSetupPackageFileTable::Items(int index) const {
  return static_cast<TSetupPackageFileTableItem*>(GetItem(index));
}

TSetupPackageFileTableItem* TSetupPackageFileTable::Add() {
  TOwned<TSetupPackageFileTableItem> item = MakeOwned<TSetupPackageFileTableItem>();
  TKelpObjectList::Add(item.get());
  return item.release();
}

bool TSetupPackageFileTable::Find(const std::wstring& name, TSetupPackageFileTableItem*& item) const {
  if (FIndex)
    return FIndex->TryGetValue(name, item);
  for (int i = 0; i < Count(); ++i) {
    if (kpSameText(Items(i)->Name, name)) {
      item = Items(i);
      return true;
    }
  }
  return false;
}

void TSetupPackageFileTable::LoadFromStream(TStream& stream) {
  int32_t count = TKelpStreamHelper::ReadInt32(stream);
  // Each entry takes at least kMinEntrySize bytes: a count the stream cannot hold is damage.
  if (count < 0 || count > (stream.Size() - stream.Position()) / kMinEntrySize)
    throw EReadError(L"Stream read error");
  SetCapacity(Capacity() + count);
  for (int32_t i = 0; i < count; ++i) {
    TSetupPackageFileTableItem* item = Add();
    item->Name = TKelpStreamHelper::ReadStringWithLength(stream);
    item->Offset = TKelpStreamHelper::ReadInt64(stream);
    item->Size = TKelpStreamHelper::ReadInt64(stream);
  }
  BuildIndex();
}

void TSetupPackageFileTable::BuildIndex() {
  auto index = MakeOwned<TNameIndex>(Count(), TInterfacePtr<IEqualityComparer<std::wstring>>(New<TKelpStringComparer>(true)));
  TSetupPackageFileTableItem* earlier = nullptr;
  for (int i = 0; i < Count(); ++i) {
    TSetupPackageFileTableItem* item = Items(i);
    if (!index->TryGetValue(item->Name, earlier))
      index->Add(item->Name, item);
  }
  FIndex = std::move(index);
}

void TSetupPackageFileTable::Notify(void* item, TListNotification action) {
  FIndex.reset();
  inherited::Notify(item, action);
}

void TSetupPackageFileTable::SaveToStream(TStream& stream) const {
  TKelpStreamHelper::WriteInt32(stream, Count());
  for (int i = 0; i < Count(); ++i) {
    const TSetupPackageFileTableItem* item = Items(i);
    TKelpStreamHelper::WriteStringWithLength(stream, item->Name);
    TKelpStreamHelper::WriteInt64(stream, item->Offset);
    TKelpStreamHelper::WriteInt64(stream, item->Size);
  }
}

// --- TCustomSetupPackage, TSetupPackageReader --------------------------------------------------

TCustomSetupPackage::TCustomSetupPackage()
    : FFileTable(MakeOwned<TSetupPackageFileTable>()), FData(MakeOwned<TMemoryStream>()) {}

namespace {

constexpr char kIndexMagic[4] = {'Z', 'R', 'X', '1'};
// A pass of a single entry runs ahead of its reader by little.
constexpr size_t kEntryPassRoom = size_t(1) << 20;
constexpr size_t kEntryPiece = size_t(1) << 20;

// The CRC of Size bytes of Stream from its position, read in blocks.
uint32_t StreamCrc(TStream& stream, int64_t size) {
  std::vector<uint8_t> buffer(kCopyBufferSize);
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  try {
    while (size > 0) {
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size, kCopyBufferSize));
      stream.ReadBuffer(buffer.data(), chunk);
      TKelpHashCRC32::Update(state, buffer.data(), static_cast<uint32_t>(chunk));
      size -= chunk;
    }
  } catch (...) {
    TKelpHashCRC32::Finalize(state);
    throw;
  }
  return TKelpHashCRC32::Finalize(state);
}

}  // namespace

TSetupPackageReader::TSetupPackageReader(TStream& stream, uint64_t maxPayloadSize) {
  Unpack(stream, maxPayloadSize);
  ReadTable(*FData);
}

TSetupPackageReader::TSetupPackageReader(TOwned<TStream> source, const TSetupPackageOpenOptions& options)
    : FPassRoom(options.PassRoom) {
  TStream& stream = *source;
  const int64_t start = stream.Position();
  TPackageHeader header;
  if (!TPackageHeader::Read(stream, header) || header.UnpackedSize > options.MaxPayloadSize)
    throw ESetupPackageReadError();
  if (header.UnpackedSize <= options.MaxHeldPayload) {
    stream.SetPosition(start);
    Unpack(stream, options.MaxPayloadSize);
    ReadTable(*FData);
    return;
  }
  FSource = std::move(source);
  FStreamStart = start + 12;
  OpenStreamed(header.UnpackedSize, header.Crc, options.Index);
}

TSetupPackageReader::~TSetupPackageReader() = default;

void TSetupPackageReader::Unpack(TStream& stream, uint64_t maxPayloadSize) {
  TPackageHeader header;
  if (!TPackageHeader::Read(stream, header))
    throw ESetupPackageReadError();
  // The size comes from outside: it is refused at once when the process could not hold it. What
  // passes is reserved as address space only and committed as the decoder fills it: the window
  // never moves, nothing is copied, and a file of a hundred bytes that claims gigabytes costs
  // what it really decodes to.
  if (header.UnpackedSize > std::min(maxPayloadSize, AvailableMemory()))
    throw ESetupPackageReadError();
  try {
    FData->ReserveAddressSpace(header.UnpackedSize);
  } catch (const EOutOfMemory&) {
    throw ESetupPackageReadError();
  }
  const int64_t room = std::min<int64_t>(header.UnpackedSize, kFirstRoom);

  TSetupKey key;
  key.Init(kSetupPackageKey);
  TOwned<TCrcFollower> follower = MakeOwned<TCrcFollower>();
  follower->Start();
  const TDecodedProc onDecoded = [&follower](const uint8_t* window, size_t decoded) { follower->Advance(window, decoded); };
  try {
    LzmaDecompressInto(&stream, *FData, header.UnpackedSize, room, ScramblerOf(key), onDecoded);
  } catch (const EOutOfMemory&) {
    throw ESetupPackageReadError();
  }
  const uint32_t crc = follower->Finish();
  // The size check also catches streams that ended early or decoded wrongly.
  if (FData->Size() != static_cast<int64_t>(header.UnpackedSize) || crc != header.Crc)
    throw ESetupPackageReadError();
  FPayloadSize = header.UnpackedSize;
}

void TSetupPackageReader::OpenStreamed(uint64_t unpackedSize, uint32_t crc, TStream* index) {
  FStreamed = true;
  FPayloadSize = unpackedSize;
  FPayloadCrc = crc;
  FData.reset();
  if (index != nullptr)
    ReadIndex(*index);
  else
    DecodeTail();
  TMemoryStream tail;
  tail.WriteBuffer(FTail.data(), static_cast<int64_t>(FTail.size()));
  ReadTable(tail);
}

// The index must describe this very package: its size, and the CRC of all its bytes, which are
// read once here, before anything is decoded.
void TSetupPackageReader::ReadIndex(TStream& index) {
  char magic[4];
  int64_t packageSize = 0;
  uint32_t packageCrc = 0;
  int32_t tailSize = 0;
  try {
    index.ReadBuffer(magic, 4);
    packageSize = TKelpStreamHelper::ReadInt64(index);
    packageCrc = static_cast<uint32_t>(TKelpStreamHelper::ReadInt32(index));
    tailSize = TKelpStreamHelper::ReadInt32(index);
  } catch (const EReadError&) {
    throw ESetupPackageReadError();
  }
  const int64_t packageStart = FStreamStart - 12;
  if (std::memcmp(magic, kIndexMagic, 4) != 0 || packageSize != FSource->Size() - packageStart || tailSize < 8 ||
      static_cast<uint64_t>(tailSize) > FPayloadSize || tailSize > index.Size() - index.Position())
    throw ESetupPackageReadError();
  FTail.resize(static_cast<size_t>(tailSize));
  index.ReadBuffer(FTail.data(), tailSize);
  std::lock_guard<std::mutex> lock(FSourceLock);
  FSource->SetPosition(packageStart);
  if (StreamCrc(*FSource, packageSize) != packageCrc)
    throw ESetupPackageReadError();
}

void TSetupPackageReader::ReadTable(TMemoryStream& tail) {
  const int64_t payloadSize = static_cast<int64_t>(FPayloadSize);
  const int64_t tailSize = tail.Size();
  if (payloadSize < 8 || tailSize < 8)
    throw ESetupPackageReadError();
  tail.SetPosition(tailSize - 4);
  const int32_t tableSize = TKelpStreamHelper::ReadInt32(tail);
  if (tableSize < 4 || tableSize > payloadSize - 4 || tableSize > tailSize - 4)
    throw ESetupPackageReadError();
  FFileDataSize = payloadSize - 4 - tableSize;

  // The table is read from its own bytes only, and every entry must point into the file data.
  TKelpSubStream table(&tail, tailSize - 4 - tableSize, tableSize, false);
  try {
    FFileTable->LoadFromStream(table);
  } catch (const EReadError&) {
    throw ESetupPackageReadError();
  }
  if (table.Position() != tableSize)
    throw ESetupPackageReadError();
  for (int i = 0; i < FFileTable->Count(); ++i)
    CheckEntry(*FFileTable->Items(i));
}

void TSetupPackageReader::CheckEntry(const TSetupPackageFileTableItem& item) const {
  if (item.Offset < 0 || item.Size < 0 || item.Offset > FFileDataSize || item.Size > FFileDataSize - item.Offset)
    throw ESetupPackageReadError();
}

bool TSetupPackageReader::Contains(const std::wstring& fileName) const {
  TSetupPackageFileTableItem* item = nullptr;
  return FFileTable->Find(fileName, item);
}

std::span<const uint8_t> TSetupPackageReader::FileBytes(const TSetupPackageFileTableItem& item) const {
  if (FStreamed)
    throw EInvalidOperation(L"A streamed package holds no payload");
  CheckEntry(item);
  return {static_cast<const uint8_t*>(FData->Memory()) + item.Offset, static_cast<size_t>(item.Size)};
}

bool TSetupPackageReader::TryGetFileBytes(const std::wstring& fileName, std::span<const uint8_t>& bytes) const {
  TSetupPackageFileTableItem* item = nullptr;
  if (!FFileTable->Find(fileName, item))
    return false;
  bytes = FileBytes(*item);
  return true;
}

TOwned<TMemoryStream> TSetupPackageReader::TryGetFile(const std::wstring& fileName) const {
  TSetupPackageFileTableItem* item = nullptr;
  if (!FFileTable->Find(fileName, item))
    return nullptr;
  CheckEntry(*item);
  TOwned<TMemoryStream> result = MakeOwned<TMemoryStream>();
  result->Reserve(item->Size);
  ReadFileBytes(*item, [&result](std::span<const uint8_t> piece) {
    result->WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
  });
  result->SetPosition(0);
  return result;
}

void TSetupPackageReader::ReadFileBytes(const TSetupPackageFileTableItem& item,
                                        const std::function<void(std::span<const uint8_t> piece)>& proc) const {
  CheckEntry(item);
  if (item.Size == 0)
    return;
  if (!FStreamed) {
    proc(FileBytes(item));
    return;
  }
  TSetupPackagePass pass(*this, std::min(FPassRoom, kEntryPassRoom), false);
  pass.Skip(item.Offset);
  pass.Take(item.Size, kEntryPiece, proc);
}

// --- TSetupPackagePass ---------------------------------------------------------------------------

namespace {

// The reader's source from the package's stream on, at a position of this view's own: several
// passes read one source, each seeking it under the reader's lock.
class TSharedSourceView : public TStream {
  PLATFORM_CLASS(TSharedSourceView, TStream)
public:
  TSharedSourceView(TStream& source, std::mutex& lock, int64_t start) : FSource(source), FLock(lock), FStart(start) {}

  int32_t Read(void* buffer, int32_t count) override {
    std::lock_guard<std::mutex> guard(FLock);
    FSource.SetPosition(FStart + FPosition);
    const int32_t read = FSource.Read(buffer, count);
    if (read > 0)
      FPosition += read;
    return std::max(read, 0);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soFromBeginning)
      FPosition = offset;
    else if (origin == soFromCurrent)
      FPosition += offset;
    else
      FPosition = GetSize() + offset;
    return FPosition;
  }
  int64_t GetSize() override {
    std::lock_guard<std::mutex> guard(FLock);
    return FSource.Size() - FStart;
  }

private:
  TStream& FSource;
  std::mutex& FLock;
  int64_t FStart;
  int64_t FPosition = 0;
};

// How far the decoder gets between two reports to the walker.
constexpr uint64_t kDecodeStep = 512 << 10;

}  // namespace

// The decoder runs at most a window ahead of the walker's position; the walker sees only what the
// decoder reported. Both sides meet under one lock.
class TSetupPackagePass::TDecoderThread : public TThread {
  PLATFORM_CLASS(TDecoderThread, TThread)
public:
  TDecoderThread(const TSetupPackageReader& package, size_t room)
      : FView(*package.FSource, package.FSourceLock, package.FStreamStart) {
    FKey.Init(kSetupPackageKey);
    FDecoder = std::make_unique<TLzmaWindowDecoder>(FView, package.FPayloadSize, room, ScramblerOf(FKey));
    FEnded = FDecoder->Damaged() || FDecoder->Finished();
  }

  size_t WindowSize() const noexcept { return FDecoder->WindowSize(); }
  std::span<const uint8_t> View(uint64_t position, size_t size) const { return FDecoder->View(position, size); }

  // The bytes decoded so far once there are more than Position, or the decoder ended: then
  // Position when it stopped there. Raises what stopped the decoder.
  uint64_t WaitBeyond(uint64_t position) {
    std::unique_lock<std::mutex> lock(FLock);
    FReady.wait(lock, [&] { return FDecoded > position || FEnded; });
    if (FDecoded > position)
      return FDecoded;
    if (FFailure)
      std::rethrow_exception(FFailure);
    return FDecoded;
  }
  // Every byte before Position is done with: the decoder may write over it.
  void Release(uint64_t position) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReleased = position;
    }
    FRoom.notify_one();
  }
  void Terminate() override {
    inherited::Terminate();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStopped = true;
    }
    FRoom.notify_one();
  }

protected:
  void Execute() override {
    try {
      for (uint64_t decoded = FDecoder->Decoded();;) {
        uint64_t limit = 0;
        {
          std::unique_lock<std::mutex> lock(FLock);
          FRoom.wait(lock, [&] { return FStopped || FEnded || FReleased + WindowSize() > decoded; });
          if (FStopped || FEnded)
            return;
          limit = FReleased + WindowSize();
        }
        const bool more = FDecoder->DecodeTo(std::min(limit, decoded + kDecodeStep));
        decoded = FDecoder->Decoded();
        {
          std::lock_guard<std::mutex> lock(FLock);
          FDecoded = decoded;
          FEnded = !more;
        }
        FReady.notify_one();
        if (!more)
          return;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FFailure = std::current_exception();
        FEnded = true;
      }
      FReady.notify_one();
    }
  }

private:
  TSharedSourceView FView;
  TSetupKey FKey;
  std::unique_ptr<TLzmaWindowDecoder> FDecoder;
  std::mutex FLock;
  std::condition_variable FReady;  // the walker waits for bytes
  std::condition_variable FRoom;   // the decoder waits for room
  uint64_t FDecoded = 0;
  uint64_t FReleased = 0;
  bool FEnded = false;    // the decoder gives no more: finished, damaged or failed
  bool FStopped = false;  // the pass was abandoned
  std::exception_ptr FFailure;
};

TSetupPackagePass::TSetupPackagePass(const TSetupPackageReader& package) : TSetupPackagePass(package, package.FPassRoom) {}

TSetupPackagePass::TSetupPackagePass(const TSetupPackageReader& package, size_t room) : TSetupPackagePass(package, room, true) {}

TSetupPackagePass::TSetupPackagePass(const TSetupPackageReader& package, size_t room, bool checked)
    : FPackage(package), FChecked(checked) {
  if (!package.Streamed())
    throw EInvalidOperation(L"A held package is read from its payload");
  try {
    FDecoder = MakeOwned<TDecoderThread>(package, room);
  } catch (const EOutOfMemory&) {
    throw ESetupPackageReadError();
  }
  if (FChecked)
    TKelpHashCRC32::Initialize(FCrc);
  FDecoder->Start();
}

TSetupPackagePass::~TSetupPackagePass() {
  FDecoder.reset();
  if (FCrc != 0)
    TKelpHashCRC32::Finalize(FCrc);
}

std::span<const uint8_t> TSetupPackagePass::Next(size_t maxSize) {
  const uint64_t position = static_cast<uint64_t>(FPosition);
  const uint64_t decoded = FDecoder->WaitBeyond(position);
  if (decoded == position) {
    if (position < FPackage.FPayloadSize)
      throw ESetupPackageReadError();  // the stream ended early or its data is damaged
    FLastPiece = {};
    return FLastPiece;
  }
  FLastPiece = FDecoder->View(position, static_cast<size_t>(std::min<uint64_t>(maxSize, decoded - position)));
  return FLastPiece;
}

void TSetupPackagePass::Consume(size_t count) {
  if (count > FLastPiece.size())
    throw EArgumentOutOfRangeException(L"More bytes consumed than the pass gave");
  const std::span<const uint8_t> bytes = FLastPiece.first(count);
  if (FChecked) {
    TKelpHashCRC32::Update(FCrc, bytes.data(), static_cast<uint32_t>(bytes.size()));
    CheckTail(FPosition, bytes);
  }
  FLastPiece = FLastPiece.subspan(count);
  FPosition += static_cast<int64_t>(count);
  FDecoder->Release(static_cast<uint64_t>(FPosition));
}

void TSetupPackagePass::Take(int64_t count, size_t maxPiece,
                             const std::function<void(std::span<const uint8_t> piece)>& proc) {
  while (count > 0) {
    const std::span<const uint8_t> piece = Next(static_cast<size_t>(std::min<uint64_t>(count, maxPiece)));
    if (piece.empty())
      throw ESetupPackageReadError();
    if (proc)
      proc(piece);
    Consume(piece.size());
    count -= static_cast<int64_t>(piece.size());
  }
}

void TSetupPackagePass::Skip(int64_t count) { Take(count, SIZE_MAX, nullptr); }

void TSetupPackagePass::Finish() {
  Skip(static_cast<int64_t>(FPackage.FPayloadSize) - FPosition);
  if (!FChecked)
    return;
  const uint32_t crc = TKelpHashCRC32::Finalize(FCrc);  // which releases the state
  FCrc = 0;
  if (crc != FPackage.FPayloadCrc || !FTailMatches)
    throw ESetupPackageReadError();
}

void TSetupPackagePass::CheckTail(int64_t position, std::span<const uint8_t> bytes) {
  const std::vector<uint8_t>& tail = FPackage.FTail;
  const int64_t tailStart = static_cast<int64_t>(FPackage.FPayloadSize) - static_cast<int64_t>(tail.size());
  const int64_t end = position + static_cast<int64_t>(bytes.size());
  if (tail.empty() || end <= tailStart)
    return;
  const int64_t from = std::max(position, tailStart);
  if (std::memcmp(bytes.data() + (from - position), tail.data() + (from - tailStart), static_cast<size_t>(end - from)) != 0)
    FTailMatches = false;
}

std::vector<uint8_t> TSetupPackagePass::LastBytes(size_t count) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(count);
  for (uint64_t position = static_cast<uint64_t>(FPosition) - count; position < static_cast<uint64_t>(FPosition);) {
    const std::span<const uint8_t> piece = FDecoder->View(position, static_cast<size_t>(FPosition - position));
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    position += piece.size();
  }
  return bytes;
}

// Without an index the whole payload is decoded once to check it; its last bytes are still in the
// pass's window at the end, unless the table is larger than the window.
void TSetupPackageReader::DecodeTail() {
  int32_t tableSize = 0;
  {
    TSetupPackagePass pass(*this);
    pass.Finish();
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(FPayloadSize, pass.FDecoder->WindowSize()));
    FTail = pass.LastBytes(kept);
    if (FTail.size() < 8)
      throw ESetupPackageReadError();
    std::memcpy(&tableSize, FTail.data() + FTail.size() - 4, 4);
    if (tableSize < 4 || static_cast<uint64_t>(tableSize) > FPayloadSize - 4)
      throw ESetupPackageReadError();
    if (static_cast<size_t>(tableSize) + 4 <= FTail.size()) {
      FTail.erase(FTail.begin(), FTail.end() - (tableSize + 4));
      return;
    }
  }
  const int64_t tailSize = int64_t(tableSize) + 4;
  FTail.clear();
  FTail.reserve(static_cast<size_t>(tailSize));
  TSetupPackagePass pass(*this, std::min(FPassRoom, kEntryPassRoom), false);
  pass.Skip(static_cast<int64_t>(FPayloadSize) - tailSize);
  for (std::span<const uint8_t> piece; !(piece = pass.Next(kEntryPiece)).empty(); pass.Consume(piece.size()))
    FTail.insert(FTail.end(), piece.begin(), piece.end());
}

// --- TSetupPackageIndex --------------------------------------------------------------------------

void TSetupPackageIndex::Write(TStream& package, TStream& index) {
  const int64_t start = package.Position();
  const int64_t size = package.Size() - start;
  TSetupPackageOpenOptions options;
  options.MaxHeldPayload = 0;
  TSetupPackageReader reader(TOwned<TStream>(New<TKelpSubStream>(&package, start, size, false)), options);
  package.SetPosition(start);
  const uint32_t crc = StreamCrc(package, size);
  index.WriteBuffer(kIndexMagic, 4);
  TKelpStreamHelper::WriteInt64(index, size);
  TKelpStreamHelper::WriteInt32(index, static_cast<int32_t>(crc));
  TKelpStreamHelper::WriteInt32(index, static_cast<int32_t>(reader.FTail.size()));
  index.WriteBuffer(reader.FTail.data(), static_cast<int64_t>(reader.FTail.size()));
}

// --- TSetupPackageBuilder ----------------------------------------------------------------------

TSetupPackageBuilder::TSetupPackageBuilder(const std::wstring& keyString) : FKey(keyString) {}

void TSetupPackageBuilder::AddFile(TStream& source, const std::wstring& fileName) {
  TSetupPackageFileTableItem* item = FFileTable->Add();
  item->Name = fileName;
  item->Size = source.Size();
  item->Offset = FData->Position();
  if (item->Size > 0)
    FData->CopyFrom(&source, item->Size, kCopyBufferSize);
}

void TSetupPackageBuilder::Commit(TStream& target, int level) {
  TMemoryStream table;
  FFileTable->SaveToStream(table);
  table.SetPosition(0);
  FData->CopyFrom(&table, table.Size(), kCopyBufferSize);
  TKelpStreamHelper::WriteInt32(*FData, static_cast<int32_t>(table.Size()));
  if (FData->Size() > 0xFFFFFFFFll)
    throw EInvalidOperation(L"A package holds less than 4 GiB");

  TPackageHeader header;
  header.Crc = PayloadCrc(*FData);
  header.UnpackedSize = static_cast<uint32_t>(FData->Size());
  header.Write(target);

  TSetupKey key;
  key.Init(FKey);
  FData->SetPosition(0);
  LzmaCompress(FData.get(), &target, level, ScramblerOf(key));
}

void TSetupPackageBuilder::SaveToFile(const std::wstring& fileName, int level) {
  TKelpFileStream file(fileName, fmCreate);
  Commit(file, level);
}
