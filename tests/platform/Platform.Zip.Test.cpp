#include "Platform.Zip.h"
#include "Platform.Format.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace {

// The content rules that tests/platform/check-zip-archives.py regenerates on the host: the stored
// name and a line break, Count times; or xorshift32 noise.
std::string Repeated(const std::wstring& name, int count) {
  std::wstring stored = name;
  std::replace(stored.begin(), stored.end(), L'\\', L'/');
  std::string text;
  for (int i = 0; i < count; ++i)
    text += kpWideToUtf8(stored) + "\n";
  return text;
}

std::string Noise(size_t size) {
  uint32_t state = 2463534242u;  // xorshift32, fixed seed
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

uint32_t Le(const std::string& bytes, size_t offset, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

// Accepts the first Limit bytes, then refuses every write.
class TFillingStream : public TMemoryStream {
  PLATFORM_CLASS(TFillingStream, TMemoryStream)
public:
  explicit TFillingStream(int64_t limit) : FLimit(limit) {}
  int32_t Write(const void* buffer, int32_t count) override {
    const int64_t room = FLimit - Position();
    return room <= 0 ? 0 : TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }

private:
  int64_t FLimit;
};

// Reports a size larger than the bytes it holds, as a file that shrinks while it is read.
class TShrinkingStream : public TStream {
  PLATFORM_CLASS(TShrinkingStream, TStream)
public:
  TShrinkingStream(std::string bytes, int64_t claimedSize) : FBytes(std::move(bytes)), FClaimedSize(claimedSize) {}
  int32_t Read(void* buffer, int32_t count) override {
    const size_t part = std::min(static_cast<size_t>(std::max(count, 0)), FBytes.size() - FPosition);
    FBytes.copy(static_cast<char*>(buffer), part, FPosition);
    FPosition += part;
    return static_cast<int32_t>(part);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPosition); }
  int64_t GetSize() override { return FClaimedSize; }

private:
  std::string FBytes;
  size_t FPosition = 0;
  int64_t FClaimedSize;
};

class TSmallLimitZipWriter : public TZipWriter {
public:
  TSmallLimitZipWriter(const std::wstring& fileName, uint64_t limit) : TZipWriter(fileName) { SetZip64Limit(limit); }
};

void AddBytes(TZipWriter& zip, const std::wstring& name, const std::string& bytes) {
  TOwned<TMemoryStream> source = StreamOf(bytes);
  zip.Add(source.get(), name);
}

void AddText(TZipWriter& zip, const std::wstring& name, int count) { AddBytes(zip, name, Repeated(name, count)); }

TEST(PlatformZip, TargetFailureRaisesAtTheWriteAndAtEveryCallAfterIt) {
  TFillingStream target(100000);
  {
    TZipWriter zip(&target);
    // Incompressible, so the deflated entry outgrows the writer's buffer and reaches the target.
    EXPECT_THROW_MSG(AddBytes(zip, L"noise.bin", Noise(1 << 20)), EWriteError, L"Stream write error");
    EXPECT_THROW_MSG(AddBytes(zip, L"next.txt", "next"), EWriteError, L"ZIP archive is incomplete after a write error");
    EXPECT_THROW_MSG(zip.Close(), EWriteError, L"ZIP archive is incomplete after a write error");
    zip.Close();  // closed now, even though it failed
  }
  EXPECT_EQ(100000, target.Size());
}

TEST(PlatformZip, BufferedBytesThatCannotBeWrittenRaiseAtClose) {
  TRefusingStream target;
  TZipWriter zip(&target);
  AddBytes(zip, L"small.txt", "fits in the buffer");
  EXPECT_THROW_MSG(zip.Close(), EWriteError, L"Stream write error");
}

TEST(PlatformZip, NamesAreCheckedBeforeAnythingIsWritten) {
  struct TRow {
    const char* Why;
    std::wstring Name;
    const wchar_t* Error;  // null: accepted
  };
  const TRow rows[] = {
      {"empty", L"", L"ZIP entry name is empty"},
      {"the longest name a header holds", std::wstring(65535, L'a'), nullptr},
      {"one byte too long", std::wstring(65536, L'a'), L"ZIP entry name is too long (65536 bytes)"},
      // Short in UTF-16, too long in UTF-8: the limit is on the stored bytes.
      {"three UTF-8 bytes per character", std::wstring(21846, L'\x65E5'), L"ZIP entry name is too long (65538 bytes)"},
      {"out of the target folder", L"../../evil.txt", L"ZIP entry name \"../../evil.txt\" is not a relative file name"},
      {"a parent step inside", L"a\\..\\b.txt", L"ZIP entry name \"a/../b.txt\" is not a relative file name"},
      {"a drive", L"C:/abs.txt", L"ZIP entry name \"C:/abs.txt\" is not a relative file name"},
      {"a stream of a file", L"a.txt:hidden", L"ZIP entry name \"a.txt:hidden\" is not a relative file name"},
      {"rooted", L"\\abs.txt", L"ZIP entry name \"/abs.txt\" is not a relative file name"},
      {"a share", L"\\\\server\\share\\a.txt", L"ZIP entry name \"//server/share/a.txt\" is not a relative file name"},
      {"an empty segment", L"a//b.txt", L"ZIP entry name \"a//b.txt\" is not a relative file name"},
      {"a folder", L"a/", L"ZIP entry name \"a/\" is not a relative file name"},
      {"the current folder", L"./a.txt", L"ZIP entry name \"./a.txt\" is not a relative file name"},
      {"an embedded NUL", std::wstring(L"a\0b.txt", 7), L"ZIP entry name \"a?b.txt\" is not a relative file name"},
      {"a lone high surrogate", L"a\xD800", L"ZIP entry name \"a\xD800\" is not a relative file name"},
      {"a lone low surrogate", L"a\xDC00" L"b", L"ZIP entry name \"a\xDC00" L"b\" is not a relative file name"},
      {"dots inside a name", L"a..b/.c/d.", nullptr},
      {"a surrogate pair", L"\U0001F3B5/a.txt", nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TMemoryStream target;
    TZipWriter zip(&target);
    if (row.Error != nullptr) {
      EXPECT_THROW_MSG(AddBytes(zip, row.Name, "x"), EArgumentException, row.Error);
      zip.Close();
      EXPECT_EQ(22, target.Size());  // the end record of an empty archive and nothing else
    } else {
      AddBytes(zip, row.Name, "x");
      zip.Close();
      EXPECT_GT(target.Size(), 2 * static_cast<int64_t>(row.Name.size()));  // in the local and the central header
    }
  }
}

// Two entries of one name would extract to one file; names differing only in case too, on the
// file systems this program writes to.
TEST(PlatformZip, ASecondEntryOfTheSameNameIsRefused) {
  TMemoryStream target;
  TZipWriter zip(&target);
  AddBytes(zip, L"Profile\\a.txt", "a");
  const int64_t size = target.Size();
  for (const wchar_t* again : {L"Profile\\a.txt", L"Profile/a.txt", L"PROFILE\\A.TXT"}) {
    SCOPED_TRACE(testing::Message() << std::wstring(again).size());
    EXPECT_THROW_MSG(AddBytes(zip, again, "b"), EArgumentException,
                     std::wstring(L"ZIP archive already holds an entry named \"") + again + L"\"");
  }
  EXPECT_EQ(size, target.Size());
  // A refused source leaves its name free.
  TShrinkingStream shrinking("abc", 10);
  EXPECT_THROW(zip.Add(&shrinking, L"broken.bin"), EReadError);
  AddBytes(zip, L"broken.bin", "whole");
  AddBytes(zip, L"Profile\\b.txt", "b");
  zip.Close();
}

TEST(PlatformZip, AddAfterCloseIsRefusedAndASecondCloseDoesNothing) {
  TMemoryStream target;
  TZipWriter zip(&target);
  AddBytes(zip, L"a.txt", "a");
  zip.Close();
  const int64_t size = target.Size();
  EXPECT_THROW_MSG(AddBytes(zip, L"b.txt", "b"), EInvalidOperation, L"ZIP archive is closed");
  zip.Close();
  EXPECT_EQ(size, target.Size());
}

// A cancelled backup: what reached the target stays without a central directory, whatever is
// called after the abandon, the destructor included.
TEST(PlatformZip, AnAbandonedArchiveGetsNoDirectoryAndTakesNoMoreEntries) {
  TMemoryStream target;
  {
    TZipWriter zip(&target);
    AddBytes(zip, L"noise.bin", Noise(1 << 20));  // incompressible: whole buffers reach the target
    AddBytes(zip, L"small.txt", "still in the buffer");
    const int64_t flushed = target.Size();
    ASSERT_GT(flushed, 0);
    zip.Abandon();
    EXPECT_THROW_MSG(AddBytes(zip, L"next.txt", "next"), EInvalidOperation, L"ZIP archive is closed");
    zip.Close();
    zip.Abandon();
    EXPECT_EQ(flushed, target.Size());
  }
  const std::string bytes = BytesOf(target);
  EXPECT_EQ(0u, bytes.size() % 0x40000) << "only whole buffers, nothing after the abandon";
  EXPECT_NE(0x06054B50u, Le(bytes, bytes.size() - 22, 4));
  EXPECT_EQ(std::string::npos, bytes.find("small.txt"));
}

TEST(PlatformZip, AnAbandonedFileIsClosedAtOnce) {
  TTempDir dir;
  const std::wstring name = dir.File(L"backup.zip");
  TZipWriter zip(name);
  AddBytes(zip, L"a.txt", "abc");
  zip.Abandon();
  EXPECT_TRUE(DeleteFileW(name.c_str())) << GetLastError();
}

TEST(PlatformZip, OffsetsCountFromTheTargetsStartingPosition) {
  TMemoryStream target;
  target.WriteBuffer("PREFIX", 6);
  {
    TZipWriter zip(&target);
    AddBytes(zip, L"a.txt", "abc");
    zip.Close();
  }
  const std::string bytes = BytesOf(target);
  const size_t end = bytes.size() - 22;
  ASSERT_EQ(0x06054B50u, Le(bytes, end, 4));
  const uint32_t central = Le(bytes, end + 16, 4);
  ASSERT_EQ(0x02014B50u, Le(bytes, central, 4));
  EXPECT_EQ(6u, Le(bytes, central + 42, 4));
  EXPECT_EQ(0x04034B50u, Le(bytes, 6, 4));
}

TEST(PlatformZip, EntriesCarryTheLocalTimeOfAdd) {
  auto dosNow = [] {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return uint32_t(now.wYear - 1980) << 25 | uint32_t(now.wMonth) << 21 | uint32_t(now.wDay) << 16 |
           uint32_t(now.wHour) << 11 | uint32_t(now.wMinute) << 5 | uint32_t(now.wSecond / 2);
  };
  TMemoryStream target;
  TZipWriter zip(&target);
  const uint32_t before = dosNow();
  AddBytes(zip, L"a.txt", "abc");
  const uint32_t after = dosNow();
  zip.Close();
  const std::string bytes = BytesOf(target);
  const uint32_t stamp = Le(bytes, 12, 2) << 16 | Le(bytes, 10, 2);
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
}

TEST(PlatformZip, TheFileIsHeldWithoutSharingUntilClose) {
  TTempDir dir;
  const std::wstring name = dir.File(L"backup.zip");
  TZipWriter zip(name);
  AddBytes(zip, L"a.txt", "abc");
  HANDLE other = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, other);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  zip.Close();
  EXPECT_EQ("PK\x03\x04", dir.ReadFile(L"backup.zip").substr(0, 4));
}

TEST(PlatformZip, AFileThatCannotBeCreatedRaises) {
  TTempDir dir;
  const std::wstring name = dir.File(L"missing\\backup.zip");
  EXPECT_THROW_MSG(TZipWriter zip(name), EFCreateError,
                   L"Cannot create file \"" + name + L"\". " + SysErrorMessage(ERROR_PATH_NOT_FOUND));
}

// The archives that an independent reader checks on the host: the ctest entry
// platform_zip_archives_read_on_the_host runs this case with ZORB_ZIP_ARCHIVES naming a folder.
TEST(PlatformZip, WritesTheArchivesTheHostReaderChecks) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ZORB_ZIP_ARCHIVES", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    GTEST_SKIP() << "run by platform_zip_archives_read_on_the_host, which checks what it writes";
  const std::wstring out = std::wstring(folder) + L"\\";

  {  // Names of several scripts, a surrogate pair, an empty entry, noise over several buffers.
    TZipWriter zip(out + L"names.zip");
    AddText(zip, L"Program\\Zorb.exe", 2000);
    AddText(zip, L"Profiles\\J\u00FCrgen\\Zorb.ini", 50);
    AddText(zip, L"Program\\Skins\\\u041D\u043E\u0447\u044C.skin", 10);
    AddText(zip, L"Program/\u65E5\u672C\\\U0001F3B5 Notes.txt", 3);
    AddBytes(zip, L"Program\\empty.dat", "");
    AddBytes(zip, L"Program\\noise.bin", Noise(700000));
    zip.Close();
  }
  {  // More entries than the end record can count.
    TZipWriter zip(out + L"many.zip");
    for (int i = 0; i < 65540; ++i) {
      wchar_t name[32];
      swprintf(name, 32, L"Program\\many\\%05d.txt", i);
      AddBytes(zip, name, std::to_string(i) + "\n");
    }
    zip.Close();
  }
  {  // ZIP64 sizes, offsets and end records, reached with small data through a lowered limit.
    TSmallLimitZipWriter zip(out + L"zip64.zip", 1000);
    AddText(zip, L"small.txt", 1);
    AddBytes(zip, L"big.bin", Noise(5000));
    AddText(zip, L"after.txt", 3);
    zip.Close();
  }
  {  // A source that fails part-way leaves its entry out; the archive stays whole.
    TZipWriter zip(out + L"recovered.zip");
    AddText(zip, L"first.txt", 5);
    TShrinkingStream shrinking(Noise(300000), 1000000);
    EXPECT_THROW_MSG(zip.Add(&shrinking, L"broken.bin"), EReadError, L"Stream read error");
    AddText(zip, L"last.txt", 5);
    zip.Close();
  }
  {
    TZipWriter zip(out + L"empty.zip");
    zip.Close();
  }
}

}  // namespace
