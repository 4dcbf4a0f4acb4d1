/*
 * Checks the helpers for file names, files and folders. The first tests treat names as text, in
 * tables whose rows pair an input with the expected result; later ones work on real files and
 * folders below a TTempDir, so the order of their steps matters. Names at or above the long-path
 * threshold must be resolved and prefixed before they reach the system, which is tried first on
 * text and then on disk. The last part covers streams, enumeration, copying, deletion and search,
 * with Enumerate, IndexIn and MakeFolder as shared helpers.
 */
#include "Kelp.Utils.FileSystem.h"

#include "Platform.Exceptions.h"
#include "TestSupport.h"

#include <memory>

namespace {

struct TNameRow {
  const wchar_t* Input;
  const wchar_t* Expected;
};

// Takes ownership of the result of an open, a failed one included: INVALID_HANDLE_VALUE is kept
// for the test to compare and is not passed to CloseHandle.
class THandleCloser {
public:
  explicit THandleCloser(HANDLE handle) : FHandle(handle) {}
  ~THandleCloser() {
    if (FHandle != INVALID_HANDLE_VALUE)
      CloseHandle(FHandle);
  }
  HANDLE Get() const { return FHandle; }

private:
  HANDLE FHandle;
};

std::wstring NameOfLength(const std::wstring& head, size_t length) {
  std::wstring name = head;
  while (name.size() < length)
    name += name.size() % 10 == 9 ? L'\\' : L'a';
  // The loop stops exactly at length, so this changes something only when head was already longer.
  name.resize(length);
  return name;
}

}  // namespace

TEST(KelpUtilsFileSystem, LongPathForm) {
  struct TRow {
    const char* Why;
    std::wstring Input;
    std::wstring Expected;
  };
  const std::wstring local259 = NameOfLength(L"C:\\", 259);
  const std::wstring local260 = NameOfLength(L"C:\\", 260);
  const std::wstring unc260 = NameOfLength(L"\\\\server\\share\\", 260);
  // The prefix has 4 characters, and 4 + 296 = 300. The UNC prefix on the next line has 8, and 8 +
  // 292 = 300.
  const std::wstring long300 = L"\\\\?\\" + NameOfLength(L"C:\\", 296);
  const std::wstring longUnc300 = L"\\\\?\\UNC\\" + NameOfLength(L"server\\share\\", 292);
  const TRow rows[] = {
      {"one below the threshold stays as it is", local259, local259},
      {"the threshold itself needs the long form", local260, L"\\\\?\\" + local260},
      {"a UNC name loses its two backslashes behind \\\\?\\UNC\\", unc260, L"\\\\?\\UNC\\" + unc260.substr(2)},
      {"already long: never prefixed twice", long300, long300},
      {"already in the long UNC form", longUnc300, longUnc300},
      {"short names in any form are left alone", L"\\\\server\\share\\a.txt", L"\\\\server\\share\\a.txt"},
      // The long form turns off the system's own resolution, so it is done first.
      {"280 characters with / and ..\\", L"C:\\x/y\\..\\" + local259.substr(3, 270),
       L"\\\\?\\C:\\x\\" + local259.substr(3, 270)},
      {"300 characters with .\\ and a UNC name", L"\\\\server\\share\\.\\a/b\\..\\" + local259.substr(3, 276),
       L"\\\\?\\UNC\\server\\share\\a\\" + local259.substr(3, 276)},
      {"empty", L"", L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(Narrow(row.Expected), Narrow(kpLongPathForm(row.Input)));
  }
}

TEST(KelpUtilsFileSystem, DelimitersAndParts) {
  struct TRow {
    const wchar_t* Input;
    const wchar_t* Drive;
    const wchar_t* Name;
    const wchar_t* Path;
    const wchar_t* Dir;
  };
  // Name and path split behind the last delimiter, so path plus name gives the input back. A colon
  // counts as a delimiter, as C:b.txt shows. The folder form drops the final delimiter except
  // behind a drive or where nothing but delimiters is left, as with the two backslashes before
  // server.
  const TRow rows[] = {
      {L"C:\\a\\b.txt", L"C:", L"b.txt", L"C:\\a\\", L"C:\\a"},
      // The delimiter after the drive stays: "C:" alone would mean the drive's current folder.
      {L"C:\\b.txt", L"C:", L"b.txt", L"C:\\", L"C:\\"},
      {L"C:b.txt", L"C:", L"b.txt", L"C:", L"C:"},
      {L"\\\\server\\share\\x", L"\\\\server", L"x", L"\\\\server\\share\\", L"\\\\server\\share"},
      {L"\\\\server", L"\\\\server", L"server", L"\\\\", L"\\\\"},
      {L"\\\\?\\C:\\x", L"C:", L"x", L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
      // After the four-character prefix neither a drive letter nor two backslashes follow.
      {L"\\\\?\\UNC\\server\\share", L"", L"share", L"\\\\?\\UNC\\server\\", L"\\\\?\\UNC\\server"},
      {L"dir/file", L"", L"file", L"dir/", L"dir"},
      {L"file", L"", L"file", L"", L""},
      {L"", L"", L"", L"", L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Input));
    EXPECT_EQ(Narrow(row.Drive), Narrow(kpExtractFileDrive(row.Input)));
    EXPECT_EQ(Narrow(row.Name), Narrow(kpExtractFileName(row.Input)));
    EXPECT_EQ(Narrow(row.Path), Narrow(kpExtractFilePath(row.Input)));
    EXPECT_EQ(Narrow(row.Dir), Narrow(kpExtractFileDir(row.Input)));
  }
  EXPECT_TRUE(kpIsUNCPath(L"\\\\s"));
  EXPECT_FALSE(kpIsUNCPath(L"\\s"));
  EXPECT_EQ("C:\\a\\", Narrow(kpIncludeTrailingPathDelimiter(L"C:\\a")));
  EXPECT_EQ("C:\\a\\", Narrow(kpIncludeTrailingPathDelimiter(L"C:\\a\\")));
  // An empty path stays empty; with a delimiter added it would name the root of the current drive.
  EXPECT_EQ("", Narrow(kpIncludeTrailingPathDelimiter(L"")));
  // Only one delimiter is taken off, so of two at the end one remains.
  EXPECT_EQ("C:\\a\\", Narrow(kpExcludeTrailingPathDelimiter(L"C:\\a\\\\")));
  // Positions count from 1, which leaves 0 for not found: the slash in a\b/c has index 3 and is
  // reported as 4.
  EXPECT_EQ(4, kpLastDelimiter(L"\\/", L"a\\b/c"));
  EXPECT_EQ(0, kpLastDelimiter(L"\\", L"abc"));
  EXPECT_EQ(0, kpLastDelimiter(L"\\", L""));
}

TEST(KelpUtilsFileSystem, LastPathComponents) {
  // The delimiter at the end does not open an empty last component, so one component from the end
  // is c.
  EXPECT_EQ("c", Narrow(kpExtractLastPathComponents(L"C:\\a\\b\\c\\", 1)));
  EXPECT_EQ("b\\c", Narrow(kpExtractLastPathComponents(L"C:\\a\\b\\c\\", 2)));
  // Asking for more components than there are gives them all, without the drive and with the
  // original slash.
  EXPECT_EQ("a/b", Narrow(kpExtractLastPathComponents(L"x:a/b", 5)));
  EXPECT_EQ("", Narrow(kpExtractLastPathComponents(L"", 1)));
  EXPECT_EQ("b", Narrow(kpExtractParentFolderName(L"C:\\a\\b\\file.txt")));
}

TEST(KelpUtilsFileSystem, URLs) {
  // The colon must be followed by two equal delimiters of either kind: two backslashes pass, while
  // a slash and a backslash together fail. Something has to follow them, too.
  const std::pair<const wchar_t*, bool> rows[] = {
      {L"http://x", true},    {L"a1+://x", false}, {L"://", false},  // exactly 3 characters
      {L"://x", true},        // the scheme may be empty
      {L"c:\\\\x", true},     {L"c:/\\x", false},  {L"c:\\x", false}, {L"", false},
  };
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(Narrow(input));
    EXPECT_EQ(expected, kpIsURL(input));
  }
}

TEST(KelpUtilsFileSystem, Extensions) {
  struct TRow {
    const wchar_t* Input;
    bool DoubleExt;
    const wchar_t* Ext;
    const wchar_t* Changed;  // to ".new"
  };
  const TRow rows[] = {
      {L"a.tar.gz", true, L".tar.gz", L"a.new"},
      {L"a.tar.gz", false, L".gz", L"a.tar.new"},
      // The delimiter stops the second search: the folder's dot is not part of the extension.
      {L"C:\\my.dir\\f.gz", true, L".gz", L"C:\\my.dir\\f.new"},
      {L"a.b c", false, L"", L"a.b c.new"},  // the last dot comes before a space
      {L"name.", false, L".", L"name.new"},
      {L"noext", false, L"", L"noext.new"},
      // A URL's query is not part of the name; it stays behind the new extension.
      {L"http://h/a.mp3?x=1.2", false, L".mp3", L"http://h/a.new?x=1.2"},
      // Without a URL a "?" is an ordinary character.
      {L"a.mp3?x=1.2", false, L".2", L"a.mp3?x=1.new"},
      {L"", false, L"", L".new"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Input));
    EXPECT_EQ(Narrow(row.Ext), Narrow(kpExtractFileExt(row.Input, row.DoubleExt)));
    // Both calls get the same DoubleExt, so what the first reports is what the second replaces:
    // a.tar.gz becomes a.new with it and a.tar.new without. Where no extension is found the new
    // one is appended, as in a.b c.new.
    EXPECT_EQ(Narrow(row.Changed), Narrow(kpChangeFileExt(row.Input, L".new", row.DoubleExt)));
  }
  EXPECT_EQ("http://h/a.ogg?x=1.2", Narrow(kpChangeFileExt(L"http://h/a.mp3?x=1.2", L".ogg")));
  EXPECT_EQ("b", Narrow(kpExtractFileNameWithoutExt(L"C:\\a\\b.txt")));
  EXPECT_EQ("b.tar", Narrow(kpExtractFileNameWithoutExt(L"C:\\a\\b.tar.gz")));
}

TEST(KelpUtilsFileSystem, ExtensionMasks) {
  struct TRow {
    const wchar_t* Mask;
    const wchar_t* Ext;
    bool Expected;
  };
  // An extension matches when it fills the whole space between the * and the ; of an entry,
  // ignoring case. Hence .ln and .lngx both fail against *.lng; and an entry without its ; is not
  // found.
  const TRow rows[] = {
      {L"*.lng;", L".LNG", true},
      {L"*.lng;*.bak;", L".bak", true},  // the second entry matches as well as the first
      {L"*.lng;*.bak", L".bak", false},  // the last entry lacks its closing ";"
      {L"*.lng;", L".ln", false},
      {L"*.lng;", L".lngx", false},
      {L"*.lng;", L"", false},
      {L"*;", L".", false},  // a mask shorter than 3 characters
      {L"", L".lng", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Mask) + " " + Narrow(row.Ext));
    EXPECT_EQ(row.Expected, kpIsFileExtInMask(row.Mask, row.Ext));
  }
}

TEST(KelpUtilsFileSystem, ValidateFileName) {
  // A zero replacement drops forbidden characters, while a given one takes their place, as a_b_c
  // shows below. Double quotes turn into single ones even with zero. Outer spaces go, but the dot
  // at the end of abc. stays; a name of nothing but dots and spaces becomes empty.
  const TNameRow dropped[] = {
      {L"  a<b>:c. ", L"abc."},
      {L" . . ", L""},
      {L"..", L""},  // a cleaned name never names the parent folder
      {L"\"q\"", L"'q'"},
      {L"a\tb\x01", L"ab"},
      {L"a\\b/c|d*e?f", L"abcdef"},
  };
  for (const TNameRow& row : dropped) {
    SCOPED_TRACE(Narrow(row.Input));
    EXPECT_EQ(Narrow(row.Expected), Narrow(kpValidateFileName(row.Input, 0)));
  }
  EXPECT_EQ("a_b_c", Narrow(kpValidateFileName(L"a:b?c", L'_')));
  // A name that is too long is cut, not refused: 300 characters come back as 260.
  EXPECT_EQ(260u, kpValidateFileName(std::wstring(300, L'x'), 0).size());
}

TEST(KelpUtilsFileSystem, ValidateFilePath) {
  // Each component is cleaned by itself and an empty one is left out, which also merges doubled
  // delimiters. The .. parts are therefore dropped, not resolved: a\..\..\b gives a\b, where
  // resolving would climb above a. The two backslashes that open a UNC name are kept, and a drive
  // gets the delimiter it lacks.
  const TNameRow rows[] = {
      {L"C:a\\\\b?", L"C:\\a\\b"},
      {L"C:\\a\\b\\", L"C:\\a\\b\\"},  // a trailing delimiter of the input stays
      {L"a\\..\\..\\b", L"a\\b"},      // parent references clean to nothing
      {L"\\\\server\\share\\x<", L"\\\\server\\share\\x"},
      {L"C:", L"C:\\"},
      {L"", L""},
  };
  for (const TNameRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Input));
    EXPECT_EQ(Narrow(row.Expected), Narrow(kpValidateFilePath(row.Input)));
  }
}

TEST(KelpUtilsFileSystem, SafeRelativeNames) {
  struct TRow {
    const wchar_t* Name;
    bool Safe;
  };
  // Each component is judged by itself, which is why sub\com1.txt and COM1\x both fail. The device
  // check looks at the text before the first dot without its trailing spaces and ignores case:
  // prn.tar.gz counts as prn and NUL .txt as NUL, while console is a different word. A superscript
  // digit, as in LPT with U+00B9, counts like a plain one, and COM0 is refused along with COM1.
  const TRow rows[] = {
      {L"Zorb.exe", true},
      {L"Skins\\Default.skin", true},
      {L"Plugins/Echo.ini", true},  // the system takes "/" as a delimiter too
      {L"COM10", true},             // devices stop at COM9
      {L"console.txt", true},       // starts with a device name but is none
      {L"a.b.c", true},
      {L" lead", true},             // leading spaces are kept by the system
      {L"", false},
      {L"..\\evil", false},
      {L"a\\..\\..\\evil", false},
      {L".", false},
      {L"a\\.\\b", false},
      {L"\\rooted", false},
      {L"/rooted", false},
      {L"\\\\server\\share\\x", false},
      {L"\\\\?\\C:\\x", false},
      {L"C:x", false},
      {L"C:\\x", false},
      {L"a:b", false},  // an alternate data stream
      {L"a\\\\b", false},
      {L"a\\", false},
      {L"x.", false},  // the system drops the dot and opens "x"
      {L"x ", false},
      {L"dir.\\x", false},
      {L"a*b", false},
      {L"a?b", false},
      {L"a\"b", false},
      {L"a<b", false},
      {L"a>b", false},
      {L"a|b", false},
      {L"a\tb", false},
      {L"CON", false},
      {L"nul", false},
      {L"Aux.txt", false},
      {L"prn.tar.gz", false},
      {L"COM1", false},
      {L"lpt9.log", false},
      {L"COM0", false},
      {L"LPT\u00B9", false},
      {L"com\u00B3.txt", false},
      {L"CONIN$", false},
      {L"conout$", false},
      {L"NUL .txt", false},  // spaces before the extension still name the device
      {L"sub\\com1.txt", false},
      {L"COM1\\x", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(row.Safe, kpIsSafeRelativeName(row.Name));
  }
}

TEST(KelpUtilsFileSystem, OpenModeFlags) {
  struct TRow {
    uint16_t Mode;
    DWORD Access, Share, Disposition;
    bool Valid;
  };
  // The low hex digit is the access (0 read, 1 write, 2 both) and the next one the sharing. So
  // 0x22 reads and writes while others may only read, 0x31 writes while others may only write, and
  // 0x40 shares both ways. Sharing value 5 does not exist, so 0x50 is invalid, and an invalid mode
  // yields zero access and share.
  const TRow rows[] = {
      {fmCreate, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, true},
      {0xFF40, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, true},  // share bits are ignored
      {0x40, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true},
      {0x22, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, true},
      {0x31, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, true},
      {0x10, GENERIC_READ, 0, OPEN_EXISTING, true},
      {0x03, 0, 0, OPEN_EXISTING, false},  // access value 3 is not used
      {0x50, 0, 0, OPEN_EXISTING, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Mode);
    TKelpFileOpenFlags flags = kpFileOpenFlags(row.Mode, false);
    EXPECT_EQ(row.Valid, flags.Valid);
    EXPECT_EQ(row.Access, flags.Access);
    EXPECT_EQ(row.Share, flags.Share);
    EXPECT_EQ(row.Disposition, flags.Disposition);
  }
  // The second argument lets an open create a missing file. Create mode keeps CREATE_ALWAYS, which
  // also empties a file that exists.
  EXPECT_EQ(DWORD(OPEN_ALWAYS), kpFileOpenFlags(0x22, true).Disposition);
  EXPECT_EQ(DWORD(CREATE_ALWAYS), kpFileOpenFlags(fmCreate, true).Disposition);
}

TEST(KelpUtilsFileSystem, OpenModesOnFiles) {
  TTempDir dir;
  const std::wstring name = dir.File(L"f.bin");
  {
    // The 4 in 0xFF40 would share everything in an open mode, but a creating open shares nothing,
    // so the second open must fail while this handle lives.
    THandleCloser created(kpFileCreate(name, 0xFF40));
    ASSERT_NE(INVALID_HANDLE_VALUE, created.Get());
    THandleCloser second(kpFileCreate(name, 0x40));
    EXPECT_EQ(INVALID_HANDLE_VALUE, second.Get());
    // The error is read before the closers run, because CloseHandle may change it.
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
  }
  {
    // Windows checks sharing in both directions: a new open's access against what earlier ones
    // share, and what it shares against the access they hold. The reader and the writer here allow
    // each other everything.
    THandleCloser reader(kpFileCreate(name, 0x40));
    ASSERT_NE(INVALID_HANDLE_VALUE, reader.Get());
    THandleCloser writer(kpFileCreate(name, fmOpenWrite | fmShareDenyNone));
    EXPECT_NE(INVALID_HANDLE_VALUE, writer.Get());
    // An opener that lets others only write is refused while the file is open for reading.
    THandleCloser denyRead(kpFileCreate(name, fmOpenRead | fmShareDenyRead));
    EXPECT_EQ(INVALID_HANDLE_VALUE, denyRead.Get());
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
  }
  {
    THandleCloser missing(kpFileCreate(dir.File(L"missing"), 0x40));
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing.Get());
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    // The last argument permits creation, so this name opens although it is as absent as the one
    // before.
    THandleCloser log(kpFileCreate(dir.File(L"log.txt"), 0x22, 0, true));
    EXPECT_NE(INVALID_HANDLE_VALUE, log.Get());
  }
  // The file exists by now, so the failure comes from the access value 3 and is reported as an
  // invalid parameter.
  THandleCloser invalid(kpFileCreate(name, 0x03));
  EXPECT_EQ(INVALID_HANDLE_VALUE, invalid.Get());
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(KelpUtilsFileSystem, Attributes) {
  TTempDir dir;
  const std::wstring file = dir.WriteFile(L"a.txt", "12345");
  EXPECT_TRUE(kpFileExists(file));
  EXPECT_FALSE(kpDirectoryExists(file));
  EXPECT_FALSE(kpFileExists(dir.Path()));
  EXPECT_TRUE(kpDirectoryExists(dir.Path()));
  SetLastError(1234);
  EXPECT_FALSE(kpFileExists(L""));
  EXPECT_EQ(DWORD(1234), GetLastError());  // no system call for an empty name
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, kpFileGetAttr(dir.File(L"none")));
  EXPECT_EQ(5, kpFileSize(file));
  // A missing file reports 0 just as an empty one does; a caller that must tell them apart has to
  // check for existence.
  EXPECT_EQ(0, kpFileSize(dir.File(L"none")));
  EXPECT_TRUE(kpFileSetAttr(file, FILE_ATTRIBUTE_READONLY));
  DWORD attributes = 0;
  EXPECT_TRUE(kpFileGetAttr(file, attributes));
  EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(kpDeleteFile(file));
  // Without the read-only attribute the file can be deleted again.
  EXPECT_TRUE(kpFileSetAttr(file, FILE_ATTRIBUTE_NORMAL));
}

TEST(KelpUtilsFileSystem, CopyMoveDelete) {
  TTempDir dir;
  const std::wstring source = dir.WriteFile(L"s.txt", "abc");
  EXPECT_TRUE(kpCopyFile(source, dir.File(L"c.txt"), true));
  // The last argument forbids overwriting, and the first copy has already made the target.
  EXPECT_FALSE(kpCopyFile(source, dir.File(L"c.txt"), true));
  EXPECT_TRUE(kpMoveFile(dir.File(L"c.txt"), dir.File(L"m.txt")));
  EXPECT_EQ("abc", dir.ReadFile(L"m.txt"));
  EXPECT_TRUE(kpDeleteFile(dir.File(L"m.txt")));
  EXPECT_FALSE(kpDeleteFile(dir.File(L"m.txt")));
}

TEST(KelpUtilsFileSystem, FindFileAndFolders) {
  TTempDir dir;
  ASSERT_TRUE(kpForceDirectories(dir.File(L"x\\y\\z")));
  EXPECT_TRUE(kpDirectoryExists(dir.File(L"x\\y\\z")));
  EXPECT_TRUE(kpForceDirectories(dir.File(L"x\\y\\z\\")));  // exists already
  EXPECT_FALSE(kpForceDirectories(L""));
  // The last part is taken as a file name, so p\q is made and file.txt is not.
  ASSERT_TRUE(kpForceFileDirectory(dir.File(L"p\\q\\file.txt")));
  EXPECT_TRUE(kpDirectoryExists(dir.File(L"p\\q")));
  EXPECT_FALSE(kpRemoveDir(dir.File(L"x\\y")));  // not empty
  // Folders are removed from the bottom up, one for each call. The folder x stays, and the search
  // for a folder name below needs it.
  EXPECT_TRUE(kpRemoveDir(dir.File(L"x\\y\\z")));

  dir.WriteFile(L"Data.BIN", "1234567");
  std::wstring fullName;
  int64_t size = 0;
  // The mask is in lower case and the file is not: matching ignores case, and the full name comes
  // back as the file was written.
  EXPECT_TRUE(kpFindFile(dir.File(L"*.bin"), &fullName, &size));
  EXPECT_EQ(Narrow(dir.File(L"Data.BIN")), Narrow(fullName));
  EXPECT_EQ(7, size);
  // A value set beforehand shows that a failed search leaves the output alone.
  fullName = L"untouched";
  EXPECT_FALSE(kpFindFile(dir.File(L"x"), &fullName));  // a folder is not accepted
  EXPECT_EQ("untouched", Narrow(fullName));
}

TEST(KelpUtilsFileSystem, ForceDirectoriesBeyondTheThreshold) {
  TTempDir dir;
  std::wstring deep = dir.Path();
  // Each step adds 19 characters, so every single component stays short and only the whole path
  // passes the threshold.
  while (deep.size() < 300)
    deep += L"level-of-twenty-ch\\";
  ASSERT_TRUE(kpForceDirectories(deep));
  EXPECT_TRUE(kpDirectoryExists(deep));
  // WriteFile takes a name relative to the temporary folder, so the front part of deep is cut off
  // first.
  EXPECT_TRUE(kpFileExists(dir.WriteFile(deep.substr(dir.Path().size()) + L"f.txt", "x")));
}

// Names of 280 and 300 characters that the system must resolve: "/" and ".." pass through the
// long-path rule into every routine that hands a name to the system.
TEST(KelpUtilsFileSystem, LongNamesWithSlashesAndDotDotsReachTheSystemResolved) {
  TTempDir dir;
  for (size_t length : {280u, 300u}) {
    SCOPED_TRACE(length);
    std::wstring folder = dir.Path() + std::to_wstring(length) + L"/side\\..\\";
    while (folder.size() < length - 6)
      folder += L"abcdefghi/";
    // The folder gets length - 6 characters because \f.txt adds 6: for 280 that is 274 + 6.
    folder.resize(length - 6);
    // The cut may fall right behind a delimiter; a letter there keeps the appended backslash from
    // doubling it.
    if (folder.back() == L'/' || folder.back() == L'\\')
      folder.back() = L'x';
    const std::wstring file = folder + L"\\f.txt";
    ASSERT_GE(file.size(), length);
    ASSERT_TRUE(kpForceDirectories(folder));
    EXPECT_TRUE(kpDirectoryExists(folder));
    HANDLE handle = kpFileCreate(file, fmCreate);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle) << GetLastError();
    // A created file is not shared, so the copy below would fail while this handle is open.
    CloseHandle(handle);
    EXPECT_TRUE(kpFileExists(file));
    EXPECT_TRUE(kpCopyFile(file, file + L".copy", true));
    EXPECT_TRUE(kpDeleteFile(file + L".copy"));
    // The name is resolved before any folder is made, so side is never created on the way.
    EXPECT_FALSE(kpDirectoryExists(dir.Path() + std::to_wstring(length) + L"\\side"));  // ".." undid it
  }
}

// A chain hundreds of folders deep is made in one pass below the deepest folder that exists; what
// exists stays as it is, and a file in the way stops the chain.
TEST(KelpUtilsFileSystem, ForceDirectoriesMakesADeepChainBelowWhatExists) {
  TTempDir dir;
  std::wstring chain = dir.Path() + L"top\\";
  ASSERT_TRUE(kpForceDirectories(chain));
  dir.WriteFile(L"top\\kept.txt", "x");
  // 199 steps of 2 characters and one of 4 add 402, which is enough for the length check below.
  // The odd name in the middle gives the later search a place to cut the chain.
  for (int level = 0; level < 200; ++level)
    chain += level == 100 ? L"Mid\\" : L"d\\";
  ASSERT_GE(chain.size(), 400u);
  ASSERT_TRUE(kpForceDirectories(chain));
  EXPECT_TRUE(kpDirectoryExists(chain));
  EXPECT_EQ("x", dir.ReadFile(L"top\\kept.txt"));
  // Creating it again, or a branch off its middle, finds it in place.
  EXPECT_TRUE(kpForceDirectories(chain));
  // Adding 4 keeps Mid and its delimiter, so the branch starts inside that folder.
  std::wstring middle = chain.substr(0, chain.find(L"Mid\\") + 4);
  EXPECT_TRUE(kpForceDirectories(middle + L"branch\\leaf"));
  EXPECT_TRUE(kpDirectoryExists(middle + L"branch\\leaf"));

  dir.WriteFile(L"file", "in the way");
  EXPECT_FALSE(kpForceDirectories(dir.File(L"file\\below\\deeper")));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"file\\below")));
  // This relies on the machine having no drive Q.
  EXPECT_FALSE(kpForceDirectories(L"Q:\\no\\such\\drive"));
}

// The test makes none of these folders; . and .. are resolved from the text.
TEST(KelpUtilsFileSystem, ExpandFileName) {
  EXPECT_EQ("C:\\plain\\name", Narrow(kpExpandFileName(L"C:\\plain\\name")));
  EXPECT_EQ("C:\\a\\c", Narrow(kpExpandFileName(L"C:\\a\\b\\..\\c")));
  EXPECT_EQ("C:\\a\\c", Narrow(kpExpandFileName(L"C:\\a\\.\\c")));
}

TEST(KelpUtilsFileSystem, TemporaryNames) {
  const std::wstring temp = kpGetTempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(L'\\', temp.back());
  EXPECT_TRUE(kpDirectoryExists(temp));

  // A temporary name comes with an empty file already on disk, so both files are deleted at the
  // end.
  const std::wstring first = kpGetTempFileName(L"zt");
  const std::wstring second = kpGetTempFileName(L"zt");
  EXPECT_NE(first, second);
  EXPECT_EQ(Narrow(temp), Narrow(kpExtractFilePath(first)));
  EXPECT_TRUE(kpFileExists(first));
  EXPECT_EQ(0, kpFileSize(first));
  kpDeleteFile(first);
  kpDeleteFile(second);
}

TEST(KelpUtilsFileSystem, ExecutableName) {
  const std::wstring exe = kpGetExeFileName();
  EXPECT_TRUE(kpFileExists(exe));
  // The name of the test program is fixed here, so renaming the program means changing this
  // expectation.
  EXPECT_EQ("kelp_base_tests.exe", Narrow(kpExtractFileName(exe)));
  EXPECT_EQ(Narrow(kpExtractFilePath(exe)), Narrow(kpGetExePath()));
}

TEST(KelpUtilsFileSystem, Buffers) {
  TKelpPathBuffer small;
  // Filling the buffer first makes the check on the last element meaningful: 261 elements end at
  // index 260, and a clear that stopped one short would leave an x there.
  small.fill(L'x');
  kpClearPathBuffer(small);
  EXPECT_EQ(261u, small.size());
  EXPECT_EQ(0, small[260]);
  // With 65535 elements this buffer is kept on the heap rather than on the test's stack.
  auto big = std::make_unique<TKelpLongPathBuffer>();
  big->fill(L'x');
  kpClearLongPathBuffer(*big);
  EXPECT_EQ(65535u, big->size());
  EXPECT_EQ(0, (*big)[65534]);
}

// ---- File streams ------------------------------------------------------------------------------

TEST(KelpUtilsFileSystem, FileStreamOpenFailuresAreResultsOrNamedErrors) {
  TTempDir dir;
  const std::wstring missing = dir.File(L"missing.bin");
  TOwned<TKelpFileStream> stream;
  // The same failure has two forms: TryCreate returns false and leaves the pointer null, while the
  // constructor raises. The exception is caught by hand because its message and error code are
  // checked as well.
  EXPECT_FALSE(TKelpFileStream::TryCreate(missing, fmOpenRead | fmShareDenyNone, stream));
  EXPECT_EQ(nullptr, stream.get());
  try {
    TKelpFileStream opened(missing, fmOpenRead | fmShareDenyNone);
    ADD_FAILURE() << "a missing file opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(Narrow(L"Cannot open file \"" + missing + L"\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND)),
              Narrow(e.Message()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), e.ErrorCode());
  }
}

TEST(KelpUtilsFileSystem, CreateModeNeverShares) {
  TTempDir dir;
  const std::wstring name = dir.File(L"locked.bin");
  TOwned<TKelpFileStream> first;
  // The first stream must stay open through both later attempts. Deny-none has no effect together
  // with create mode, so even a plain reader is refused.
  ASSERT_TRUE(TKelpFileStream::TryCreate(name, fmCreate | fmShareDenyNone, first));
  TOwned<TKelpFileStream> second;
  EXPECT_FALSE(TKelpFileStream::TryCreate(name, fmCreate | fmShareDenyNone, second));
  EXPECT_FALSE(TKelpFileStream::TryCreate(name, fmOpenRead | fmShareDenyNone, second));
}

TEST(KelpUtilsFileSystem, BufferedFileStreamWritesThroughAndClosesItsFile) {
  TTempDir dir;
  // A name long enough to need the long-path form on Windows.
  const std::wstring folder = dir.Path() + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b');
  ASSERT_TRUE(kpForceDirectories(folder));
  const std::wstring name = folder + L"\\data.bin";
  ASSERT_GE(name.size(), kpLongPathThreshold);
  std::string bytes(300000, '\0');
  // Multiples of 7 run through all 256 byte values before they repeat, so zero and high bytes are
  // written too.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  {
    TOwned<TKelpBufferedFileStream> out;
    ASSERT_TRUE(TKelpBufferedFileStream::TryCreate(name, fmCreate | fmShareDenyNone, out));
    out->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }  // freeing flushes and closes the file
  TOwned<TKelpFileStream> in = MakeOwned<TKelpFileStream>(name, fmOpenRead);  // no sharing: the file is closed
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), in->Size());
  std::string back(bytes.size(), '\0');
  in->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  // Comparing inside EXPECT_TRUE keeps 300000 bytes out of the failure message.
  EXPECT_TRUE(back == bytes);
}

TEST(KelpUtilsFileSystem, FileStreamReadsBackWhatWasWritten) {
  TTempDir dir;
  const std::wstring name = dir.WriteFile(L"in.bin", std::string("0123456789"));
  TKelpFileStream stream(name, fmOpenReadWrite | fmShareDenyWrite);
  EXPECT_EQ(10, stream.Size());
  EXPECT_EQ(4, stream.Seek(4, soFromBeginning));
  char buffer[8] = {};
  // From position 4 of 10 only 6 bytes are left, so a request for 8 returns 6 without an error and
  // the position ends at 10.
  EXPECT_EQ(6, stream.Read(buffer, 8));
  EXPECT_EQ("456789", std::string(buffer, 6));
  EXPECT_EQ(name, stream.FileName());
  EXPECT_EQ(10, stream.Position());
}

// ---- Enumeration, copy, delete and search ---------------------------------------------------

#include <algorithm>
#include <vector>

namespace {

// Calls the system directly, so the setup does not depend on the routines under test. The parent
// must exist already. A failed assertion leaves only this function, not the calling test.
void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path); }

// The full names an enumeration reports, in its order.
std::vector<std::wstring> Enumerate(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds,
                                    bool recursive) {
  std::vector<std::wstring> names;
  kpEnumFileEntriesByExt(
      path, exts, kinds, [&](TKelpFindFileInfo& info) { names.push_back(info.FullFileName()); }, recursive);
  return names;
}

// A missing name gives names.size(), which is above the index of any name that was found.
size_t IndexIn(const std::vector<std::wstring>& names, const std::wstring& name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(KelpUtilsFileSystem, FindFirstWithoutKindsTouchesNothing) {
  // The pointer starts as a made-up non-null value to show that a search that finds nothing still
  // sets it to null. It must never be followed.
  TKelpFindFileInfo* info = reinterpret_cast<TKelpFindFileInfo*>(1);
  EXPECT_FALSE(kpFindFirst(L"C:\\", 0, info));
  EXPECT_EQ(nullptr, info);
  TTempDir dir;
  EXPECT_FALSE(kpFindFirst(dir.Path() + L"missing\\", kpFindAll, info));
  EXPECT_EQ(nullptr, info);
  EXPECT_FALSE(kpFindNext(info));
}

TEST(KelpUtilsFileSystem, FindCursorReportsNameKindAndSize) {
  TTempDir dir;
  dir.WriteFile(L"a.txt", "12345");
  TKelpFindFileInfo* info = nullptr;
  ASSERT_TRUE(kpFindFirst(dir.Path(), kpFindFiles, info));
  EXPECT_EQ(L"a.txt", info->FileName);
  EXPECT_EQ(dir.Path() + L"a.txt", info->FullFileName());
  EXPECT_EQ(fkFile, info->Kind);
  EXPECT_EQ(5, info->FileSize());
  // Running out of entries also sets the cursor to null, so a loop can end on the result alone.
  EXPECT_FALSE(kpFindNext(info));
  EXPECT_EQ(nullptr, info);
}

TEST(KelpUtilsFileSystem, RecursiveEnumerationReportsSubFoldersFirst) {
  TTempDir dir;
  MakeFolder(dir.File(L"sub"));
  MakeFolder(dir.File(L"sub\\deep"));
  dir.WriteFile(L"root.txt", "r");
  dir.WriteFile(L"sub\\mid.txt", "m");
  dir.WriteFile(L"sub\\deep\\leaf.txt", "l");
  std::vector<std::wstring> names = Enumerate(dir.Path(), L"", kpFindAll, true);
  ASSERT_EQ(5u, names.size());
  // Each folder's own entries come after everything below it, so the start folder's come last.
  size_t leaf = IndexIn(names, dir.File(L"sub\\deep\\leaf.txt"));
  size_t deep = IndexIn(names, dir.File(L"sub\\deep"));
  size_t mid = IndexIn(names, dir.File(L"sub\\mid.txt"));
  size_t sub = IndexIn(names, dir.File(L"sub"));
  size_t root = IndexIn(names, dir.File(L"root.txt"));
  EXPECT_EQ(0u, leaf);
  // The order within one folder is left open, so groups are compared: leaf at 0, then deep and mid
  // at 1 and 2, then sub and root at 3 and 4.
  EXPECT_LT(std::max(deep, mid), std::min(sub, root));
  EXPECT_EQ(3u, std::min(sub, root));

  EXPECT_EQ(2u, Enumerate(dir.Path(), L"", kpFindAll, false).size());
  EXPECT_EQ(3u, Enumerate(dir.Path(), L"", kpFindFiles, true).size());
}

TEST(KelpUtilsFileSystem, ExtensionMaskFiltersFilesButNotFolders) {
  TTempDir dir;
  // The folder's name fails the *.lng mask used first but is reported all the same. It fits the
  // *.txt mask used later, where it must be absent because kpEnumFiles reports files only.
  MakeFolder(dir.File(L"folder.txt"));
  dir.WriteFile(L"en.lng", "");
  dir.WriteFile(L"de.LNG", "");
  dir.WriteFile(L"readme.txt", "");
  std::vector<std::wstring> names = Enumerate(dir.Path(), L"*.lng;", kpFindAll, false);
  // The file system decides the order of entries, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{dir.File(L"de.LNG"), dir.File(L"en.lng"), dir.File(L"folder.txt")}), names);

  std::vector<std::wstring> files;
  kpEnumFiles(dir.Path(), L"*.txt;", [&](const std::wstring& name) { files.push_back(name); });
  EXPECT_EQ((std::vector<std::wstring>{dir.File(L"readme.txt")}), files);
}

TEST(KelpUtilsFileSystem, EnumerationClosesItsFindsWhenTheProcRaises) {
  TTempDir dir;
  MakeFolder(dir.File(L"sub"));
  dir.WriteFile(L"sub\\a.txt", "");
  // Entries of sub-folders come first, so the exception is raised for a.txt, one level below the
  // start folder.
  EXPECT_THROW(kpEnumFileEntries(
                   dir.Path(), kpFindAll, [](TKelpFindFileInfo&) { throw EAbort(L"stop"); }, true),
               EAbort);
  // Open finds would keep the folders from going.
  EXPECT_TRUE(kpDeleteDirectory(dir.Path() + L"sub", true));
}

TEST(KelpUtilsFileSystem, SystemFilesAreNeitherReportedNorDeleted) {
  TTempDir dir;
  MakeFolder(dir.File(L"held"));
  std::wstring system = dir.WriteFile(L"held\\sys.dat", "s");
  // The attribute is read back because a file system may accept the call and still not keep it.
  if (!SetFileAttributesW(system.c_str(), FILE_ATTRIBUTE_SYSTEM) ||
      (GetFileAttributesW(system.c_str()) & FILE_ATTRIBUTE_SYSTEM) == 0)
    GTEST_SKIP() << "this file system keeps no system attribute under Wine";
  EXPECT_TRUE(Enumerate(dir.File(L"held"), L"", kpFindAll, true).empty());
  // The skipped file stays, so its folder is not empty and cannot be removed.
  EXPECT_FALSE(kpDeleteDirectory(dir.File(L"held"), true));
  EXPECT_TRUE(kpDirectoryExists(dir.File(L"held")));
  SetFileAttributesW(system.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(KelpUtilsFileSystem, CopyDirectoryCopiesTheTreeButNeverIntoItself) {
  TTempDir dir;
  MakeFolder(dir.File(L"src"));
  MakeFolder(dir.File(L"src\\sub"));
  dir.WriteFile(L"src\\a.txt", "a");
  dir.WriteFile(L"src\\b.bin", "b");
  dir.WriteFile(L"src\\sub\\c.txt", "c");

  EXPECT_TRUE(kpCopyDirectory(dir.File(L"src"), dir.File(L"flat"), L"*.txt;", false));
  EXPECT_TRUE(kpFileExists(dir.File(L"flat\\a.txt")));
  EXPECT_FALSE(kpFileExists(dir.File(L"flat\\b.bin")));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"flat\\sub")));

  EXPECT_TRUE(kpCopyDirectory(dir.File(L"src"), dir.File(L"tree"), L"", true));
  EXPECT_EQ("c", dir.ReadFile(L"tree\\sub\\c.txt"));
  EXPECT_EQ("b", dir.ReadFile(L"tree\\b.bin"));

  // A copy into its own source could keep finding its own output, so it is refused before any
  // folder is made.
  EXPECT_FALSE(kpCopyDirectory(dir.File(L"src"), dir.File(L"src\\sub\\copy"), L"", true));
  // Case and a trailing delimiter do not make another folder, so this target is the source itself.
  EXPECT_FALSE(kpCopyDirectory(dir.File(L"src"), dir.File(L"SRC\\"), L"", true));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"src\\sub\\copy")));
  // Shares a prefix with the source but is not inside it.
  EXPECT_TRUE(kpCopyDirectory(dir.File(L"src"), dir.File(L"src2"), L"", false));

  MakeFolder(dir.File(L"empty"));
  // Nothing to copy counts as success, but the target folder is not made for it. A missing source
  // is a failure.
  EXPECT_TRUE(kpCopyDirectory(dir.File(L"empty"), dir.File(L"never"), L"", true));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"never")));
  EXPECT_FALSE(kpCopyDirectory(dir.File(L"missing"), dir.File(L"other"), L"", true));
}

TEST(KelpUtilsFileSystem, DeleteDirectoryRemovesTheTree) {
  TTempDir dir;
  MakeFolder(dir.File(L"gone"));
  MakeFolder(dir.File(L"gone\\sub"));
  dir.WriteFile(L"gone\\a.txt", "a");
  dir.WriteFile(L"gone\\sub\\b.txt", "b");
  // A false result does not mean that nothing happened: the files directly in the folder are
  // already gone.
  EXPECT_FALSE(kpDeleteDirectory(dir.File(L"gone"), false));  // the sub-folder stays, so the folder does
  EXPECT_FALSE(kpFileExists(dir.File(L"gone\\a.txt")));
  EXPECT_TRUE(kpDeleteDirectory(dir.File(L"gone"), true));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"gone")));
  EXPECT_FALSE(kpDeleteDirectory(L"", true));
}

TEST(KelpUtilsFileSystem, DeleteDirectoryRemovesOnlyTheLinkOfAJunction) {
  TTempDir dir;
  MakeFolder(dir.File(L"target"));
  dir.WriteFile(L"target\\keep.txt", "k");
  MakeFolder(dir.File(L"tree"));
  if (!MakeDirectoryLink(dir.File(L"tree\\link"), dir.File(L"target")))
    GTEST_SKIP() << "Wine cannot make a junction or directory symbolic link here";
  EXPECT_TRUE(Enumerate(dir.File(L"tree"), L"", kpFindFiles, true).empty());  // never walked through
  // The link has to go for the tree to be removable, while the file behind it must survive.
  EXPECT_TRUE(kpDeleteDirectory(dir.File(L"tree"), true));
  EXPECT_FALSE(kpDirectoryExists(dir.File(L"tree")));
  EXPECT_EQ("k", dir.ReadFile(L"target\\keep.txt"));
}

TEST(KelpUtilsFileSystem, SearchPathsTextFormAndContains) {
  TKelpSearchPaths paths;
  int changes = 0;
  paths.OnChanged = [&](TKelpSearchPaths*, TKelpChanges) { ++changes; };
  // Each entry starts with a digit, 1 for recursive and 0 for not, followed by the path; a
  // semicolon separates entries. The empty entry is skipped, D:\B gains its delimiter, and the
  // whole assignment raises one change, not one for each path.
  paths.Assign(std::wstring(L"1C:\\A\\;;0D:\\B"));
  EXPECT_EQ(1, changes);
  ASSERT_EQ(2, paths.GetCount());
  EXPECT_EQ(L"C:\\A\\", paths.GetPath(0));
  EXPECT_TRUE(paths.GetRecursive(0));
  EXPECT_EQ(L"D:\\B\\", paths.GetPath(1));
  EXPECT_FALSE(paths.GetRecursive(1));
  // An index past the end gives false or an empty path instead of an error.
  EXPECT_FALSE(paths.GetRecursive(2));
  EXPECT_EQ(L"", paths.GetPath(2));
  EXPECT_EQ(L"1C:\\A\\;0D:\\B\\", paths.ToString());

  struct TRow {
    const wchar_t* Path;
    bool Expected;
  };
  const TRow rows[] = {
      {L"c:\\a\\inner\\x", true},  // inside a listed folder, ignoring case
      {L"D:\\", true},            // a parent of a listed folder
      {L"D:\\B", true},
      {L"C:\\AB\\", false},       // shares a prefix with C:\A\ but is another folder
      {L"D:\\Bx", false},
      {L"C:\\A", true},
      {L"", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Path));
    EXPECT_EQ(row.Expected, paths.Contains(row.Path));
  }

  // The list belongs to the caller, so TOwned takes it over.
  TOwned<TKelpStringList> list(paths.CreatePathList());
  EXPECT_EQ(L"C:\\A\\\r\nD:\\B\\\r\n", list->GetText());
  EXPECT_EQ(nullptr, list->GetObject(0));

  TKelpSearchPaths copy;
  copy.Assign(&paths);
  EXPECT_EQ(paths.ToString(), copy.ToString());
  copy.Clear();
  EXPECT_EQ(0, copy.GetCount());
}

TEST(KelpUtilsFileSystem, SearchWalksSubFoldersInNaturalOrder) {
  TTempDir dir;
  // The folders are made out of order, and comparing the names as plain text would give 1, 10, 2.
  // Only comparison by number gives 1, 2, 10.
  for (const wchar_t* name : {L"2", L"10", L"1"}) {
    MakeFolder(dir.File(name));
    dir.WriteFile(std::wstring(name) + L"\\f.txt", "");
  }
  dir.WriteFile(L"top.txt", "");
  std::vector<std::wstring> files;
  TKelpSearch search([&](const std::wstring& name) { files.push_back(name); });
  search.SetPath(dir.Path());
  search.Execute(true);
  // A folder's own files come before those of its sub-folders, the reverse of the recursive
  // enumeration above.
  EXPECT_EQ((std::vector<std::wstring>{dir.File(L"top.txt"), dir.File(L"1\\f.txt"), dir.File(L"2\\f.txt"),
                                       dir.File(L"10\\f.txt")}),
            files);

  files.clear();
  // The question is asked for the start folder too, so refusing it leaves out even top.txt.
  search.OnFolder = [](TKelpSearch*, const std::wstring&, bool& allow) { allow = false; };
  search.Execute(true);
  EXPECT_TRUE(files.empty());

  // The refusal must be lifted, or the file handler below would never run.
  search.OnFolder = nullptr;
  search.OnFile = [&](const std::wstring& name) {
    files.push_back(name);
    throw EAbort(L"enough");
  };
  // EAbort is the quiet way to stop: the search ends after one file, raises nothing and is no
  // longer active.
  EXPECT_NO_THROW(search.Execute(true));
  EXPECT_EQ(1u, files.size());
  EXPECT_FALSE(search.Active());

  // Any other exception, such as this conversion error, has to reach the caller.
  search.OnFile = [](const std::wstring&) { throw EConvertError(L"bad"); };
  EXPECT_THROW(search.Execute(false), EConvertError);
}

}  // namespace

