#pragma once
// The ZRD5 package: a plain 12-byte header (magic, CRC-32 of the payload, payload size), then the
// 5 LZMA property bytes and the raw LZMA data, all scrambled with the package key. The unpacked
// payload holds the files back to back, then the file table (Count, entries, TableSize).
//
// A reader verifies and unpacks the whole payload when it is created and serves every request
// from that copy; a builder collects files, then Commit writes the finished package once.
#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.HashContainers.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The key every package of this installer is scrambled with: ten ASCII digits, a build setting.
extern const wchar_t* const kSetupPackageKey;

// Any damage found while opening a package: "Package was corrupted".
class ESetupPackageReadError : public Exception {
public:
  ESetupPackageReadError();
  const wchar_t* ClassName() const noexcept override { return L"ESetupPackageReadError"; }
};

// The scrambler: each byte is xor-ed with the next key byte; the key index carries over from one
// call to the next, so buffers of any sizes transform as one piece. Its own inverse.
struct TSetupKey {
  std::vector<uint8_t> Key;
  size_t Index = 0;

  void Init(const std::wstring& keyString);  // the key's bytes in the ANSI code page; never empty
  void Apply(void* data, size_t size);
};

class TSetupPackageFileTableItem : public TObject {
  PLATFORM_CLASS(TSetupPackageFileTableItem, TObject)
public:
  int64_t Offset = 0;
  int64_t Size = 0;
  std::wstring Name;
};

class TSetupPackageFileTable : public TKelpObjectList {
  PLATFORM_CLASS(TSetupPackageFileTable, TKelpObjectList)
public:
  TSetupPackageFileTable();
  ~TSetupPackageFileTable() override;

  TSetupPackageFileTableItem* Items(int index) const;
  TSetupPackageFileTableItem* Add();  // a new empty entry at the end
  // The first entry whose name equals Name ignoring case; False when there is none. After
  // LoadFromStream it answers from an index of the names built there, until an entry is added or
  // removed; then it walks the entries. Safe on several threads while nothing changes the table.
  bool Find(const std::wstring& name, TSetupPackageFileTableItem*& item) const;
  // Appends Count, then the entries; EReadError when the stream ends early or a count exceeds it.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

protected:
  void Notify(void* item, TListNotification action) override;

private:
  using TNameIndex = TKelpDictionary<std::wstring, TSetupPackageFileTableItem*>;
  TOwned<TNameIndex> FIndex;  // the first entry of each name, ignoring case

  void BuildIndex();
};

class TCustomSetupPackage : public TObject {
  PLATFORM_CLASS(TCustomSetupPackage, TObject)
public:
  TCustomSetupPackage();
  TSetupPackageFileTable* FileTable() const noexcept { return FFileTable.get(); }

protected:
  TOwned<TSetupPackageFileTable> FFileTable;
  TOwned<TMemoryStream> FData;  // the unpacked payload
};

// An open package answers from its unpacked payload and never changes it: its lookups and views
// are safe on several threads at once.
class TSetupPackageReader : public TCustomSetupPackage {
  PLATFORM_CLASS(TSetupPackageReader, TCustomSetupPackage)
public:
  // Reads, verifies and unpacks the package at Stream's position. A source shorter than the
  // header raises EReadError; any other damage ESetupPackageReadError; codec failures
  // "LZMA Error (%d)". A payload larger than MaxPayloadSize or than the memory available is
  // refused with ESetupPackageReadError before anything is decoded, as is one whose memory cannot
  // be allocated. The payload's address space is reserved whole and its memory committed as it is
  // decoded, so a damaged package costs what it decoded, never a copy of it. The caller keeps
  // Stream, which is not needed afterwards.
  explicit TSetupPackageReader(TStream& stream, uint64_t maxPayloadSize = UINT64_MAX);

  bool Contains(const std::wstring& fileName) const;
  // The entry's bytes inside the payload, without a copy: valid while the reader lives. An entry
  // that does not lie inside the file data raises ESetupPackageReadError.
  std::span<const uint8_t> FileBytes(const TSetupPackageFileTableItem& item) const;
  // The bytes of the file named FileName as FileBytes gives them; False when there is none.
  bool TryGetFileBytes(const std::wstring& fileName, std::span<const uint8_t>& bytes) const;
  // A new memory stream (the caller's) with a copy of the entry's bytes at position 0, or null
  // when the package has no such file.
  TOwned<TMemoryStream> TryGetFile(const std::wstring& fileName) const;

private:
  int64_t FFileDataSize = 0;  // the payload in front of the table

  void Unpack(TStream& stream, uint64_t maxPayloadSize);
  void ReadTable();
};

class TSetupPackageBuilder : public TCustomSetupPackage {
  PLATFORM_CLASS(TSetupPackageBuilder, TCustomSetupPackage)
public:
  explicit TSetupPackageBuilder(const std::wstring& keyString);

  // Appends Source's whole content (from its start) under FileName.
  void AddFile(TStream& source, const std::wstring& fileName);
  // Writes the finished package at Target's position with LZMA level 0..9. Called once.
  void Commit(TStream& target, int level);
  // Creates or truncates FileName and commits into it; failures of the file raise.
  void SaveToFile(const std::wstring& fileName, int level);

private:
  std::wstring FKey;
};
