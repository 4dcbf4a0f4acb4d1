#pragma once
// The ZRD5 package: a plain 12-byte header (magic, CRC-32 of the payload, payload size), then the
// 5 LZMA property bytes and the raw LZMA data, all scrambled with the package key. The unpacked
// payload holds the files back to back, then the file table (Count, entries, TableSize).
//
// A reader holds a small payload whole, verified and unpacked when it is created, and serves
// every request from that copy. A large one it streams: it never holds the payload, and a pass
// (TSetupPackagePass) decodes it on a thread of its own in a window of fixed size while its
// walker takes the bytes in payload order. The table comes last in the payload, so a streamed
// package is verified and its table read when it is opened, in one of two ways:
//  - with the package's index (TSetupPackageIndex), which the build made of the finished package
//    and carries beside it: the index holds the package's size and CRC-32 and a copy of the
//    payload's last bytes (the table and its size). Opening reads the package's bytes once and
//    compares their CRC with the index's before anything is decoded; a pass over the whole
//    payload checks the payload's CRC and that its table is the index's copy as well;
//  - without it, by a decode of the whole payload at open that checks its size and CRC and keeps
//    its table, as a held package is checked.
// A builder collects files, then Commit writes the finished package once.
#include "Kelp.Classes.Collections.h"
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Hashes.h"
#include "Platform.Streams.h"

#include <cstdint>
#include <functional>
#include <mutex>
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

// A payload up to this size is held whole by a reader; a larger one is streamed.
constexpr uint64_t kSetupHeldPayloadLimit = uint64_t(16) << 20;
// What a pass's window holds beyond the stream's dictionary: how far the decoder may run ahead of
// the walker. An installation's pass begins while the actions before the extraction run (some
// seconds, two of them waiting for the product's windows to close): what it decodes meanwhile
// waits here.
constexpr size_t kSetupPassRoom = size_t(32) << 20;

// How a reader opens its package.
struct TSetupPackageOpenOptions {
  // A header that claims a larger payload is refused before anything is decoded.
  uint64_t MaxPayloadSize = UINT64_MAX;
  // A larger payload is streamed; up to this size it is held whole.
  uint64_t MaxHeldPayload = kSetupHeldPayloadLimit;
  // The room of the windows of the reader's passes (TSetupPackagePass).
  size_t PassRoom = kSetupPassRoom;
  // The package's index (TSetupPackageIndex), read from its position; null without one. Only a
  // streamed package needs it.
  TStream* Index = nullptr;
};

// An open package answers from its unpacked payload, or from a decode of its stream, and never
// changes it: its lookups, views and passes are safe on several threads at once.
class TSetupPackageReader : public TCustomSetupPackage {
  PLATFORM_CLASS(TSetupPackageReader, TCustomSetupPackage)
public:
  // Reads, verifies and unpacks the package at Stream's position, whole. A source shorter than
  // the header raises EReadError; any other damage ESetupPackageReadError; codec failures
  // "LZMA Error (%d)". A payload larger than MaxPayloadSize or than the memory available is
  // refused with ESetupPackageReadError before anything is decoded, as is one whose memory cannot
  // be allocated. The payload's address space is reserved whole and its memory committed as it is
  // decoded, so a damaged package costs what it decoded, never a copy of it. The caller keeps
  // Stream, which is not needed afterwards.
  explicit TSetupPackageReader(TStream& stream, uint64_t maxPayloadSize = UINT64_MAX);
  // Opens the package at Source's position and keeps Source for its life. A payload up to
  // Options.MaxHeldPayload is held as above; a larger one is streamed, verified at open with the
  // index or by a decode of the whole (see the unit's comment). Raises as above; a damaged or
  // foreign index (its package's size or CRC not this package's, its table unsound) raises
  // ESetupPackageReadError.
  TSetupPackageReader(TOwned<TStream> source, const TSetupPackageOpenOptions& options);
  ~TSetupPackageReader() override;

  // ---- Properties
  // The payload is not held: its bytes come only through passes.
  bool Streamed() const noexcept { return FStreamed; }
  uint64_t PayloadSize() const noexcept { return FPayloadSize; }
  int64_t FileDataSize() const noexcept { return FFileDataSize; }

  // ---- Lookups
  bool Contains(const std::wstring& fileName) const;
  // The entry's bytes inside the payload, without a copy: valid while the reader lives. An entry
  // that does not lie inside the file data raises ESetupPackageReadError; a streamed package
  // holds no payload and raises EInvalidOperation.
  std::span<const uint8_t> FileBytes(const TSetupPackageFileTableItem& item) const;
  // The bytes of the file named FileName as FileBytes gives them; False when there is none.
  bool TryGetFileBytes(const std::wstring& fileName, std::span<const uint8_t>& bytes) const;
  // A new memory stream (the caller's) with a copy of the entry's bytes at position 0, or null
  // when the package has no such file. From a streamed package the stream is decoded from its
  // start up to the entry's end (a pass of its own); raises as a pass does.
  TOwned<TMemoryStream> TryGetFile(const std::wstring& fileName) const;
  // Calls Proc with the entry's bytes, in order and in pieces; nothing for an empty entry. Held:
  // one piece from the payload; streamed: a pass of its own, decoded from the stream's start.
  // Raises as FileBytes and a pass do, and what Proc raises.
  void ReadFileBytes(const TSetupPackageFileTableItem& item,
                     const std::function<void(std::span<const uint8_t> piece)>& proc) const;

private:
  friend class TSetupPackagePass;
  friend class TSetupPackageIndex;
  bool FStreamed = false;
  uint64_t FPayloadSize = 0;
  int64_t FFileDataSize = 0;  // the payload in front of the table
  // A streamed package: its source, read by every pass at positions of its own under the lock,
  // the position of its scrambled stream, its header's CRC and its payload's last bytes (the
  // table and its size) as the index or the decode at open gave them.
  TOwned<TStream> FSource;
  mutable std::mutex FSourceLock;
  int64_t FStreamStart = 0;
  uint32_t FPayloadCrc = 0;
  std::vector<uint8_t> FTail;
  size_t FPassRoom = kSetupPassRoom;

  void Unpack(TStream& stream, uint64_t maxPayloadSize);
  void OpenStreamed(uint64_t unpackedSize, uint32_t crc, TStream* index);
  void ReadIndex(TStream& index);
  void DecodeTail();
  // Reads the table from the payload's last bytes, Tail, which hold at least the table and its
  // size; checks every entry against the file data.
  void ReadTable(TMemoryStream& tail);
  void CheckEntry(const TSetupPackageFileTableItem& item) const;
};

// One walk over a streamed package's payload, from its first byte to its last, decoded on a thread
// of its own ahead of the walker in a window of the stream's dictionary and the reader's pass room.
// Lifecycle: create on a streamed reader (its decoding starts), then Next and Consume (or Skip) as
// far as wanted, then Finish to check what came; freeing it before abandons the rest. One walker:
// a pass is used by one thread at a time.
class TSetupPackagePass {
public:
  // EInvalidOperation for a held package; ESetupPackageReadError when its window cannot be had.
  explicit TSetupPackagePass(const TSetupPackageReader& package);
  // With Room in place of the reader's pass room.
  TSetupPackagePass(const TSetupPackageReader& package, size_t room);
  ~TSetupPackagePass();
  TSetupPackagePass(const TSetupPackagePass&) = delete;
  TSetupPackagePass& operator=(const TSetupPackagePass&) = delete;

  // The payload position of the next byte the walker takes.
  int64_t Position() const noexcept { return FPosition; }
  // The decoded bytes from Position on, at most MaxSize of them in one piece, once at least one is
  // decoded; empty at the payload's end. ESetupPackageReadError when the stream cannot give them
  // (it ended early or its data is damaged), and what the decoder raised ("LZMA Error (%d)", the
  // source's errors). The bytes stay valid until the next Consume.
  std::span<const uint8_t> Next(size_t maxSize);
  // Passes over the first Count bytes the last Next gave; their room is the decoder's again.
  void Consume(size_t count);
  // Hands the Count bytes from Position to Proc, in order, in pieces of at most MaxPiece, each
  // consumed once Proc returned; ESetupPackageReadError when the payload ends before them.
  // Raises as Next does, and what Proc raises.
  void Take(int64_t count, size_t maxPiece, const std::function<void(std::span<const uint8_t> piece)>& proc);
  // Passes over Count bytes from Position, waiting for them as Next does.
  void Skip(int64_t count);
  // Passes over the rest, then checks that the whole payload came, that its CRC is the header's
  // and that its last bytes are those the package was opened with: ESetupPackageReadError
  // otherwise. Raises as Next.
  void Finish();

private:
  class TDecoderThread;
  friend class TSetupPackageReader;
  const TSetupPackageReader& FPackage;
  bool FChecked;  // the CRC and the last bytes are checked (a walk from the start to the end)
  TOwned<TDecoderThread> FDecoder;
  int64_t FPosition = 0;
  std::span<const uint8_t> FLastPiece;
  TKelpHashState FCrc = 0;
  bool FTailMatches = true;

  // A pass that reads part of the payload only and checks nothing (Finish checks nothing).
  TSetupPackagePass(const TSetupPackageReader& package, size_t room, bool checked);
  void CheckTail(int64_t position, std::span<const uint8_t> bytes);
  // The last Count bytes before Position, still in the window after the walk.
  std::vector<uint8_t> LastBytes(size_t count) const;
};

// The index that a build makes of a finished package, carried beside it (the installer's resource
// PRODUCTINDEX), so that a streamed package's table is known before its data and its bytes are
// checked before anything is decoded. Layout, little-endian: the four bytes "ZRX1", the
// package's size (64 bits), the CRC-32 of all its bytes (the package's CRC variant, 32 bits), the
// size of the tail (32 bits), then the tail: the payload's last bytes, its table and the table's
// size.
class TSetupPackageIndex {
public:
  TSetupPackageIndex() = delete;
  // Verifies the package at Package's position (a decode of the whole, in a pass's window) and
  // writes its index to Index. Raises what opening the package raises.
  static void Write(TStream& package, TStream& index);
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
