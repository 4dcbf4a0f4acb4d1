#include "Setup.Core.Package.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Lzma.h"

#include <cstring>

const wchar_t* const kSetupPackageKey = ZORB_PACKAGE_KEY;

namespace {

constexpr char kMagic[4] = {'Z', 'R', 'D', '5'};
constexpr int32_t kCopyBufferSize = 0x100000;
constexpr int64_t kMaxInitialReserve = 256 << 20;
// NameLength (2), then Offset and Size (8 each): the smallest table entry.
constexpr int64_t kMinEntrySize = 2 + 8 + 8;

// The 12 plain bytes in front of the scrambled stream.
struct TPackageHeader {
  static constexpr int kSize = 12;
  uint32_t Crc = 0;
  uint32_t UnpackedSize = 0;

  static bool Read(TStream& stream, TPackageHeader& header);  // False for a wrong magic
  void Write(TStream& stream) const;
};

uint32_t GetUInt32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutUInt32LE(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool TPackageHeader::Read(TStream& stream, TPackageHeader& header) {
  uint8_t bytes[kSize];
  stream.ReadBuffer(bytes, kSize);
  if (std::memcmp(bytes, kMagic, 4) != 0)
    return false;
  header.Crc = GetUInt32LE(bytes + 4);
  header.UnpackedSize = GetUInt32LE(bytes + 8);
  return true;
}

void TPackageHeader::Write(TStream& stream) const {
  uint8_t bytes[kSize];
  std::memcpy(bytes, kMagic, 4);
  PutUInt32LE(bytes + 4, Crc);
  PutUInt32LE(bytes + 8, UnpackedSize);
  stream.WriteBuffer(bytes, kSize);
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
  for (size_t i = 0; i < size; ++i) {
    bytes[i] ^= Key[Index];
    if (++Index == length)
      Index = 0;
  }
}

// --- TSetupPackageFileTable --------------------------------------------------------------------

TSetupPackageFileTableItem* TSetupPackageFileTable::Items(int index) const {
  return static_cast<TSetupPackageFileTableItem*>(GetItem(index));
}

TSetupPackageFileTableItem* TSetupPackageFileTable::Add() {
  TOwned<TSetupPackageFileTableItem> item = MakeOwned<TSetupPackageFileTableItem>();
  TKelpObjectList::Add(item.get());
  return item.release();
}

bool TSetupPackageFileTable::Find(const std::wstring& name, TSetupPackageFileTableItem*& item) const {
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

TSetupPackageReader::TSetupPackageReader(TStream& stream) {
  TPackageHeader header;
  if (!TPackageHeader::Read(stream, header))
    throw ESetupPackageReadError();

  // The size comes from outside: it only sets how much room is made at first, within reason.
  FData->Reserve(std::min<int64_t>(header.UnpackedSize, kMaxInitialReserve));
  TSetupKey key;
  key.Init(kSetupPackageKey);
  LzmaDecompress(&stream, FData.get(), header.UnpackedSize, ScramblerOf(key));

  FData->SetPosition(0);
  // The size check also catches streams that ended early or decoded wrongly.
  if (FData->Size() != static_cast<int64_t>(header.UnpackedSize) || PayloadCrc(*FData) != header.Crc)
    throw ESetupPackageReadError();
  ReadTable();
}

void TSetupPackageReader::ReadTable() {
  const int64_t payloadSize = FData->Size();
  if (payloadSize < 8)
    throw ESetupPackageReadError();
  FData->SetPosition(payloadSize - 4);
  const int32_t tableSize = TKelpStreamHelper::ReadInt32(*FData);
  if (tableSize < 4 || tableSize > payloadSize - 4)
    throw ESetupPackageReadError();
  const int64_t tableStart = payloadSize - 4 - tableSize;

  // The table is read from its own bytes only, and every entry must point into the file data.
  TKelpSubStream table(FData.get(), tableStart, tableSize, false);
  try {
    FFileTable->LoadFromStream(table);
  } catch (const EReadError&) {
    throw ESetupPackageReadError();
  }
  if (table.Position() != tableSize)
    throw ESetupPackageReadError();
  for (int i = 0; i < FFileTable->Count(); ++i) {
    const TSetupPackageFileTableItem* item = FFileTable->Items(i);
    if (item->Offset < 0 || item->Size < 0 || item->Offset > tableStart || item->Size > tableStart - item->Offset)
      throw ESetupPackageReadError();
  }
}

bool TSetupPackageReader::Contains(const std::wstring& fileName) const {
  TSetupPackageFileTableItem* item = nullptr;
  return FFileTable->Find(fileName, item);
}

TOwned<TMemoryStream> TSetupPackageReader::TryGetFile(const std::wstring& fileName) const {
  TSetupPackageFileTableItem* item = nullptr;
  if (!FFileTable->Find(fileName, item))
    return nullptr;
  TOwned<TMemoryStream> result = MakeOwned<TMemoryStream>();
  if (item->Size > 0) {
    FData->SetPosition(item->Offset);
    result->CopyFrom(FData.get(), item->Size, kCopyBufferSize);
    result->SetPosition(0);
  }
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
