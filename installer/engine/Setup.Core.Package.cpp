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

TSetupPackageReader::TSetupPackageReader(TStream& stream, uint64_t maxPayloadSize) {
  Unpack(stream, maxPayloadSize);
  ReadTable();
}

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
}

void TSetupPackageReader::ReadTable() {
  const int64_t payloadSize = FData->Size();
  if (payloadSize < 8)
    throw ESetupPackageReadError();
  FData->SetPosition(payloadSize - 4);
  const int32_t tableSize = TKelpStreamHelper::ReadInt32(*FData);
  if (tableSize < 4 || tableSize > payloadSize - 4)
    throw ESetupPackageReadError();
  FFileDataSize = payloadSize - 4 - tableSize;

  // The table is read from its own bytes only, and every entry must point into the file data.
  TKelpSubStream table(FData.get(), FFileDataSize, tableSize, false);
  try {
    FFileTable->LoadFromStream(table);
  } catch (const EReadError&) {
    throw ESetupPackageReadError();
  }
  if (table.Position() != tableSize)
    throw ESetupPackageReadError();
  for (int i = 0; i < FFileTable->Count(); ++i)
    FileBytes(*FFileTable->Items(i));
}

bool TSetupPackageReader::Contains(const std::wstring& fileName) const {
  TSetupPackageFileTableItem* item = nullptr;
  return FFileTable->Find(fileName, item);
}

std::span<const uint8_t> TSetupPackageReader::FileBytes(const TSetupPackageFileTableItem& item) const {
  if (item.Offset < 0 || item.Size < 0 || item.Offset > FFileDataSize || item.Size > FFileDataSize - item.Offset)
    throw ESetupPackageReadError();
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
  std::span<const uint8_t> bytes;
  if (!TryGetFileBytes(fileName, bytes))
    return nullptr;
  TOwned<TMemoryStream> result = MakeOwned<TMemoryStream>();
  result->Reserve(static_cast<int64_t>(bytes.size()));
  result->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  result->SetPosition(0);
  return result;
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
