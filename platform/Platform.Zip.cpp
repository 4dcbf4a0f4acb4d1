#include "Platform.Zip.h"

#include "Platform.Format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t kChunkSize = 0x40000;  // input read and output written per call: 256 KiB

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;

// Made by: Windows NTFS (external attributes are MS-DOS ones) and the format version that brought
// UTF-8 names. Readers take names of MS-DOS archives as OEM text even with flag bit 11 set.
constexpr uint16_t kVersionMadeBy = 11 << 8 | 63;
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kZip64ExtraTag = 0x0001;
// Both are also the markers that send a reader to the ZIP64 records, so they never stand for
// themselves.
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kMarker16 = 0xFFFF;
constexpr size_t kMaxNameBytes = 0xFFFF;

struct TEntry {
  std::string Name;  // UTF-8, with '/' as delimiter
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t Size = 0;
  uint64_t Offset = 0;  // of the local header
  uint16_t Time = 0;
  uint16_t Date = 0;
  // The local header announced 64-bit sizes; the data descriptor and the central header follow.
  bool Zip64Sizes = false;
};

// One fixed-size record, built field by field in little-endian order.
class TRecord {
public:
  TRecord& U16(uint16_t value) { return Put(value, 2); }
  TRecord& U32(uint32_t value) { return Put(value, 4); }
  TRecord& U64(uint64_t value) { return Put(value, 8); }
  const uint8_t* Data() const noexcept { return FBytes.data(); }
  size_t Size() const noexcept { return FSize; }

private:
  std::array<uint8_t, 64> FBytes{};  // the largest record, the ZIP64 end record, has 56
  size_t FSize = 0;

  TRecord& Put(uint64_t value, size_t count) {
    if (FSize + count > FBytes.size())
      throw ERangeError(L"ZIP record overflow");
    for (size_t i = 0; i < count; ++i, value >>= 8)
      FBytes[FSize++] = static_cast<uint8_t>(value);
    return *this;
  }
};

// zlib's bound for raw deflate output: incompressible data grows by its stored-block headers.
uint64_t DeflateBound(uint64_t size) { return size + (size >> 12) + (size >> 14) + (size >> 25) + 13; }

// The name as a message can show it: control characters become '?'.
std::wstring Printable(std::wstring name) {
  for (wchar_t& c : name)
    if (c < 0x20)
      c = L'?';
  return name;
}

[[noreturn]] void RefuseName(const std::wstring& name) {
  RaiseFmt<EArgumentException>(L"ZIP entry name \"%s\" is not a relative file name", Printable(name));
}

bool IsPlainSegment(std::wstring_view segment) { return !segment.empty() && segment != L"." && segment != L".."; }

// Every reader extracts such a name inside its target folder: relative, each segment a plain
// name, without a drive or stream colon and without control characters. Unpaired surrogates are
// refused too: UTF-8 cannot hold them, so two different names would be stored as one.
void CheckRelativeName(const std::wstring& name) {
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c == L'/') {
      if (!IsPlainSegment(std::wstring_view(name).substr(start, i - start)))
        RefuseName(name);
      start = i + 1;
    } else if (c < 0x20 || c == L':' || IS_LOW_SURROGATE(c)) {
      RefuseName(name);
    } else if (IS_HIGH_SURROGATE(c)) {
      if (i + 1 == name.size() || !IS_LOW_SURROGATE(name[i + 1]))
        RefuseName(name);
      ++i;
    }
  }
  if (!IsPlainSegment(std::wstring_view(name).substr(start)))
    RefuseName(name);
}

// Names compare as the file system compares them: ignoring case.
std::wstring NameKey(const std::wstring& name) {
  std::wstring key(name.size(), L'\0');
  const int mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                                   key.data(), static_cast<int>(key.size()), nullptr, nullptr, 0);
  return mapped == static_cast<int>(name.size()) ? key : name;
}

std::string EntryName(const std::wstring& archiveName, std::wstring& key) {
  if (archiveName.empty())
    throw EArgumentException(L"ZIP entry name is empty");
  std::wstring name = archiveName;
  std::replace(name.begin(), name.end(), L'\\', L'/');
  CheckRelativeName(name);
  key = NameKey(name);
  std::string utf8 = kpWideToUtf8(name);
  if (utf8.size() > kMaxNameBytes)
    RaiseFmt<EArgumentException>(L"ZIP entry name is too long (%d bytes)", utf8.size());
  return utf8;
}

// DOS dates hold the years 1980 to 2107 in two-second steps; the local clock is clamped to them.
void DosDateTimeNow(uint16_t& time, uint16_t& date) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (now.wYear < 1980) {
    date = (1 << 5) | 1;
    time = 0;
  } else if (now.wYear > 2107) {
    date = (127 << 9) | (12 << 5) | 31;
    time = (23 << 11) | (59 << 5) | 29;
  } else {
    date = static_cast<uint16_t>((now.wYear - 1980) << 9 | now.wMonth << 5 | now.wDay);
    time = static_cast<uint16_t>(now.wHour << 11 | now.wMinute << 5 | now.wSecond / 2);
  }
}

uint32_t Field32(uint64_t value, bool inZip64) { return inZip64 ? kMarker32 : static_cast<uint32_t>(value); }

// The raw deflate stream shared by all entries, reset for each one.
class TDeflater {
public:
  TDeflater() = default;
  ~TDeflater() {
    if (FReady)
      deflateEnd(&FStream);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream& Begin() {
    if (!FReady) {
      const int result = deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      if (result == Z_MEM_ERROR)
        OutOfMemoryError();
      if (result != Z_OK)
        RaiseFmt<EStreamError>(L"ZIP deflate error (%d)", result);
      FReady = true;
    } else {
      deflateReset(&FStream);
    }
    // A source that failed in the middle of the last entry left its input behind.
    FStream.next_in = nullptr;
    FStream.avail_in = 0;
    return FStream;
  }

private:
  z_stream FStream{};
  bool FReady = false;
};

[[noreturn]] void RaiseIncomplete() { throw EWriteError(L"ZIP archive is incomplete after a write error"); }

}  // namespace

struct TZipWriter::TState {
  TStream* Target = nullptr;
  HANDLE File = INVALID_HANDLE_VALUE;  // the file of the name constructor
  std::wstring FileName;
  TOwned<THandleStream> FileStream;
  uint64_t Start = 0;
  std::vector<uint8_t> Output;  // bytes not yet handed to the target
  size_t Buffered = 0;
  uint64_t Flushed = 0;  // bytes the target has taken
  std::vector<uint8_t> Input;
  std::vector<TEntry> Entries;
  std::unordered_set<std::wstring> Names;  // NameKey of every entry
  TDeflater Deflater;
  uint64_t Zip64Limit = kMarker32;
  bool Closed = false;
  bool WriteFailed = false;

  TState() : Output(kChunkSize) {}
  ~TState() { CloseFile(); }

  uint64_t Position() const noexcept { return Start + Flushed + Buffered; }

  void Emit(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      if (Buffered == Output.size())
        Flush();
      const size_t part = std::min(count, Output.size() - Buffered);
      std::copy_n(bytes, part, Output.data() + Buffered);
      Buffered += part;
      bytes += part;
      count -= part;
    }
  }
  void Emit(const TRecord& record) { Emit(record.Data(), record.Size()); }
  void Emit(const std::string& bytes) { Emit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

  void Flush() {
    if (Buffered == 0)
      return;
    WriteFailed = true;  // until the target has taken every byte
    Target->WriteBuffer(Output.data(), static_cast<int64_t>(Buffered));
    WriteFailed = false;
    Flushed += Buffered;
    Buffered = 0;
  }

  bool CloseFile() noexcept {
    if (File == INVALID_HANDLE_VALUE)
      return true;
    FileStream.reset();
    const bool closed = CloseHandle(File) != FALSE;
    File = INVALID_HANDLE_VALUE;
    return closed;
  }

  void Add(TStream* source, const std::wstring& archiveName) {
    if (Closed)
      throw EInvalidOperation(L"ZIP archive is closed");
    if (WriteFailed)
      RaiseIncomplete();
    TEntry entry;
    std::wstring key;
    entry.Name = EntryName(archiveName, key);
    if (Names.count(key) != 0)
      RaiseFmt<EArgumentException>(L"ZIP archive already holds an entry named \"%s\"", Printable(archiveName));
    DosDateTimeNow(entry.Time, entry.Date);
    entry.Size = static_cast<uint64_t>(std::max<int64_t>(0, source->Size() - source->Position()));
    entry.Zip64Sizes = DeflateBound(entry.Size) >= Zip64Limit;
    entry.Offset = Position();
    EmitLocalHeader(entry);
    Deflate(source, entry);
    EmitDataDescriptor(entry);
    Entries.push_back(std::move(entry));
    Names.insert(std::move(key));
  }

  void EmitLocalHeader(const TEntry& entry) {
    TRecord header;
    // With a data descriptor the CRC and the sizes follow the data; ZIP64 announces their width.
    header.U32(kLocalHeaderSignature)
        .U16(entry.Zip64Sizes ? kVersionZip64 : kVersionDeflate)
        .U16(kFlagDataDescriptor | kFlagUtf8Name)
        .U16(kMethodDeflate)
        .U16(entry.Time)
        .U16(entry.Date)
        .U32(0)
        .U32(entry.Zip64Sizes ? kMarker32 : 0)
        .U32(entry.Zip64Sizes ? kMarker32 : 0)
        .U16(static_cast<uint16_t>(entry.Name.size()))
        .U16(entry.Zip64Sizes ? 20 : 0);
    Emit(header);
    Emit(entry.Name);
    if (entry.Zip64Sizes) {
      TRecord extra;
      extra.U16(kZip64ExtraTag).U16(16).U64(0).U64(0);
      Emit(extra);
    }
  }

  void Deflate(TStream* source, TEntry& entry) {
    if (Input.empty())
      Input.resize(kChunkSize);
    z_stream& stream = Deflater.Begin();
    uint64_t remaining = entry.Size;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t compressed = 0;
    for (;;) {
      if (stream.avail_in == 0 && remaining > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, Input.size()));
        source->ReadBuffer(Input.data(), static_cast<int64_t>(chunk));
        crc = crc32(crc, Input.data(), static_cast<uInt>(chunk));
        stream.next_in = Input.data();
        stream.avail_in = static_cast<uInt>(chunk);
        remaining -= chunk;
      }
      if (Buffered == Output.size())
        Flush();
      const size_t room = Output.size() - Buffered;
      stream.next_out = Output.data() + Buffered;
      stream.avail_out = static_cast<uInt>(room);
      const int result = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
      const size_t produced = room - stream.avail_out;
      Buffered += produced;
      compressed += produced;
      if (result == Z_STREAM_END)
        break;
      // With input or room always offered, anything but progress is a fault of the stream.
      if (result != Z_OK)
        RaiseFmt<EStreamError>(L"ZIP deflate error (%d)", result);
    }
    if (!entry.Zip64Sizes && compressed >= Zip64Limit)
      throw EStreamError(L"ZIP entry outgrew its announced size");
    entry.Crc = static_cast<uint32_t>(crc);
    entry.CompressedSize = compressed;
  }

  void EmitDataDescriptor(const TEntry& entry) {
    TRecord descriptor;
    descriptor.U32(kDataDescriptorSignature).U32(entry.Crc);
    if (entry.Zip64Sizes)
      descriptor.U64(entry.CompressedSize).U64(entry.Size);
    else
      descriptor.U32(static_cast<uint32_t>(entry.CompressedSize)).U32(static_cast<uint32_t>(entry.Size));
    Emit(descriptor);
  }

  void EmitCentralHeader(const TEntry& entry) {
    const bool offset64 = entry.Offset >= Zip64Limit;
    const uint16_t extraSize = (entry.Zip64Sizes ? 16 : 0) + (offset64 ? 8 : 0);
    const uint16_t version = extraSize != 0 ? kVersionZip64 : kVersionDeflate;
    TRecord header;
    header.U32(kCentralHeaderSignature)
        .U16(kVersionMadeBy)
        .U16(version)
        .U16(kFlagDataDescriptor | kFlagUtf8Name)
        .U16(kMethodDeflate)
        .U16(entry.Time)
        .U16(entry.Date)
        .U32(entry.Crc)
        .U32(Field32(entry.CompressedSize, entry.Zip64Sizes))
        .U32(Field32(entry.Size, entry.Zip64Sizes))
        .U16(static_cast<uint16_t>(entry.Name.size()))
        .U16(extraSize == 0 ? 0 : static_cast<uint16_t>(4 + extraSize))
        .U16(0)   // comment length
        .U16(0)   // disk number
        .U16(0)   // internal attributes
        .U32(0)   // external attributes
        .U32(Field32(entry.Offset, offset64));
    Emit(header);
    Emit(entry.Name);
    if (extraSize == 0)
      return;
    // Only the fields whose header value is the marker, in this fixed order.
    TRecord extra;
    extra.U16(kZip64ExtraTag).U16(extraSize);
    if (entry.Zip64Sizes)
      extra.U64(entry.Size).U64(entry.CompressedSize);
    if (offset64)
      extra.U64(entry.Offset);
    Emit(extra);
  }

  void EmitCentralDirectory() {
    const uint64_t start = Position();
    for (const TEntry& entry : Entries)
      EmitCentralHeader(entry);
    const uint64_t size = Position() - start;
    const uint64_t count = Entries.size();
    const bool count64 = count >= kMarker16;
    const bool size64 = size >= Zip64Limit;
    const bool start64 = start >= Zip64Limit;
    if (count64 || size64 || start64) {
      const uint64_t zip64End = Position();
      TRecord end64;
      end64.U32(kZip64EndSignature)
          .U64(44)  // the size of the rest of this record
          .U16(kVersionMadeBy)
          .U16(kVersionZip64)
          .U32(0)  // this disk
          .U32(0)  // the disk of the central directory
          .U64(count)
          .U64(count)
          .U64(size)
          .U64(start);
      Emit(end64);
      TRecord locator;
      locator.U32(kZip64LocatorSignature).U32(0).U64(zip64End).U32(1);
      Emit(locator);
    }
    const uint16_t count16 = count64 ? kMarker16 : static_cast<uint16_t>(count);
    TRecord end;
    end.U32(kEndSignature)
        .U16(0)
        .U16(0)
        .U16(count16)
        .U16(count16)
        .U32(Field32(size, size64))
        .U32(Field32(start, start64))
        .U16(0);  // comment length
    Emit(end);
  }

  void Abandon() noexcept {
    if (Closed)
      return;
    Closed = true;
    Buffered = 0;
    CloseFile();
  }

  void Close() {
    if (Closed)
      return;
    Closed = true;
    try {
      if (!WriteFailed) {
        EmitCentralDirectory();
        Flush();
      }
    } catch (...) {
      CloseFile();
      throw;
    }
    const bool wasOpenFile = File != INVALID_HANDLE_VALUE;
    const bool fileClosed = CloseFile();
    if (WriteFailed)
      RaiseIncomplete();
    if (wasOpenFile && !fileClosed)
      RaiseFmt<EWriteError>(L"Cannot close file \"%s\". %s", FileName, SysErrorMessage(GetLastError()));
  }
};

TZipWriter::TZipWriter(const std::wstring& fileName) : FState(std::make_unique<TState>()) {
  FState->File = CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FState->File == INVALID_HANDLE_VALUE)
    RaiseFileCreateError(fileName, GetLastError());
  FState->FileName = fileName;
  FState->FileStream = MakeOwned<THandleStream>(FState->File);
  FState->Target = FState->FileStream.get();
}

TZipWriter::TZipWriter(TStream* target) : FState(std::make_unique<TState>()) {
  if (target == nullptr)
    throw EArgumentNilException(L"ZIP target stream is nil");
  FState->Target = target;
  FState->Start = static_cast<uint64_t>(target->Position());
}

TZipWriter::~TZipWriter() {
  try {
    FState->Close();
  } catch (...) {
    // Close reports the errors; a writer that is dropped without it has given up on the archive.
  }
}

void TZipWriter::Add(TStream* source, const std::wstring& archiveName) { FState->Add(source, archiveName); }

void TZipWriter::Close() { FState->Close(); }

void TZipWriter::Abandon() noexcept { FState->Abandon(); }

void TZipWriter::SetZip64Limit(uint64_t limit) noexcept { FState->Zip64Limit = limit; }
