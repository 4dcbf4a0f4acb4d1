#pragma once
// File names and the file operations of the whole system. Name routines never call the system
// and never fail (empty input gives empty output). Every routine that hands a name to the system
// applies the long-path rule (kpLongPathForm), reports failure by its result (False, 0,
// INVALID_FILE_ATTRIBUTES or INVALID_HANDLE_VALUE) and leaves GetLastError as the call left it;
// only the temporary-name routines raise.
#include "Kelp.Classes.StringList.h"
#include "Kelp.Utils.Stream.h"
#include "Platform.Config.h"
#include "Platform.Handles.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TKelpTreeFolder;

// Names of this many characters or more go to the system in the "\\?\" form.
constexpr size_t kpLongPathThreshold = 260;

// Fixed buffers for system calls that fill caller memory: a standard name with its terminator,
// and the longest name the system knows.
using TKelpPathBuffer = std::array<wchar_t, MAX_PATH + 1>;
using TKelpLongPathBuffer = std::array<wchar_t, 65535>;
void kpClearPathBuffer(TKelpPathBuffer& buffer);
void kpClearLongPathBuffer(TKelpLongPathBuffer& buffer);

// ---- Open modes: one 16-bit value -------------------------------------------------------------
// fmCreate (also with share bits) creates or truncates, for reading and writing, without sharing.
// Otherwise bits 0-1 are the access and bits 4-7 the sharing.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;     // no sharing
constexpr uint16_t fmShareExclusive = 0x0010;  // no sharing
constexpr uint16_t fmShareDenyWrite = 0x0020;  // others may read
constexpr uint16_t fmShareDenyRead = 0x0030;   // others may write
constexpr uint16_t fmShareDenyNone = 0x0040;   // others may read and write

// What CreateFileW gets for an open mode.
struct TKelpFileOpenFlags {
  DWORD Access = 0;
  DWORD Share = 0;
  DWORD Disposition = 0;
  bool Valid = false;  // False for the unused access value 3 and sharing values above 0x40
};
// Without fmCreate the disposition is OPEN_EXISTING, or OPEN_ALWAYS when OpenAlways.
TKelpFileOpenFlags kpFileOpenFlags(uint16_t mode, bool openAlways);

// ---- Long-path rule ---------------------------------------------------------------------------
// A name of kpLongPathThreshold characters or more that does not start with "\\?\" is first
// resolved as the system would resolve it (GetFullPathNameW: "/" becomes "\", "." and ".." parts
// go, a relative name becomes absolute), since the long form turns that resolution off; then it
// becomes "\\?\UNC\" + the name without its leading two backslashes (UNC names) or "\\?\" + the
// name. Shorter names and names already in the long form come back unchanged, without a system
// call.
std::wstring kpLongPathForm(const std::wstring& name);
// The absolute form of Name, as the system resolves it: "/" becomes "\", "." and ".." parts are
// resolved, a relative name is joined to the current folder. Name itself when that fails.
std::wstring kpFullPathName(const std::wstring& name);
// The length of the part of an absolute name that no folder creation can make: "C:\",
// "\\server\share\" and their long forms. 0 for a name without such a root.
size_t kpPathRootLength(std::wstring_view name);

// ---- Name parsing (no system calls) -----------------------------------------------------------
bool kpIsUNCPath(const std::wstring& s);  // starts with two backslashes
// A scheme of ASCII letters and digits (may be empty), ":" and two equal "/" or "\"; longer than 3.
bool kpIsURL(const std::wstring& s);
// "C:", the "\\server" of a UNC name, the drive of what follows "\\?\", or empty.
std::wstring kpExtractFileDrive(const std::wstring& s);
std::wstring kpExtractFileName(const std::wstring& s);  // after the last ":", "\" or "/"
std::wstring kpExtractFilePath(const std::wstring& s);  // up to and including that delimiter
// kpExtractFilePath without its final "\" or "/", unless a delimiter or ":" stands before it.
std::wstring kpExtractFileDir(const std::wstring& s);
// The extension with its dot ("." for a name ending with a dot), empty when there is none. A URL's
// query is not looked at; DoubleExt takes one more extension ("a.tar.gz" gives ".tar.gz").
std::wstring kpExtractFileExt(const std::wstring& s, bool doubleExt = false);
// S with its extension replaced (a URL's query stays behind NewExt); appended when there is none.
std::wstring kpChangeFileExt(const std::wstring& s, const std::wstring& newExt, bool doubleExt = false);
std::wstring kpExtractFileNameWithoutExt(const std::wstring& s);
// The last Count components without outer delimiters ("C:\a\b\c\", 2 gives "b\c").
std::wstring kpExtractLastPathComponents(const std::wstring& s, int count);
std::wstring kpExtractParentFolderName(const std::wstring& s);  // "C:\a\b\f.txt" gives "b"
std::wstring kpIncludeTrailingPathDelimiter(const std::wstring& s);  // empty stays empty
std::wstring kpExcludeTrailingPathDelimiter(const std::wstring& s);  // removes one "\"
// 1-based position of the last character of S found in Delimiters; 0 when none.
int kpLastDelimiter(const std::wstring& delimiters, const std::wstring& s);
// Mask is entries like "*.lng;" run together; each entry must end with ";". Compared ignoring
// case by the user's locale. False for an empty Ext or a mask shorter than 3 characters.
bool kpIsFileExtInMask(const std::wstring& mask, const std::wstring& ext);
// One file name: '"' becomes "'", \ < > * : ? | / become ReplaceChar (dropped when it is 0),
// control characters are dropped, leading spaces and dots and trailing spaces go; at most 260.
// "." and ".." clean to an empty name, so a cleaned name never leaves its folder.
std::wstring kpValidateFileName(const std::wstring& s, wchar_t replaceChar);
// A path: the drive kept, every component cleaned as above, empty components dropped; a
// trailing "\" of the input stays.
std::wstring kpValidateFilePath(const std::wstring& s);
// True when Name, joined to a folder, names a plain file below it: components separated by "\"
// or "/", none empty, none ending in a dot or a space (so no "." or ".."), none holding a
// control character or one of < > : " | ? * (so no drive and no alternate data stream), none a
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, COM and LPT with a
// superscript 1-3), with or without an extension. False for an empty name and for one that
// starts with a delimiter (rooted, UNC or "\\?\").
bool kpIsSafeRelativeName(const std::wstring& name);

// ---- File and folder operations ---------------------------------------------------------------
// CreateFileW for an open mode; flags are Attributes | FILE_ATTRIBUTE_NORMAL; critical-error
// boxes suppressed. INVALID_HANDLE_VALUE on failure (ERROR_INVALID_PARAMETER for unused modes).
HANDLE kpFileCreate(const std::wstring& fileName, uint16_t mode, DWORD attributes = 0, bool openAlways = false);
// INVALID_FILE_ATTRIBUTES on failure, and for an empty name without calling the system.
DWORD kpFileGetAttr(const std::wstring& fileName);
bool kpFileGetAttr(const std::wstring& fileName, DWORD& attributes);
bool kpFileExists(const std::wstring& fileName);   // a file, not a folder
bool kpDirectoryExists(const std::wstring& path);  // a folder
bool kpFileSetAttr(const std::wstring& fileName, DWORD attributes);
// The size from the file's attributes, else from a find of the name, else 0.
int64_t kpFileSize(const std::wstring& fileName);
bool kpCopyFile(const std::wstring& source, const std::wstring& target, bool failIfExists);
bool kpMoveFile(const std::wstring& source, const std::wstring& target);
bool kpDeleteFile(const std::wstring& fileName);
bool kpRemoveDir(const std::wstring& path);  // an empty folder only
// Creates every missing folder of Path, resolved as the long-path rule resolves names; True when
// the folder exists after. The missing levels are made in one pass below the deepest folder that
// exists, each level opened or created inside the one above it, so a deep chain costs its depth
// once. False when a level cannot be made (a file in the way, a drive or share that does not
// exist), with the last error of that step; the levels made before it stay.
bool kpForceDirectories(const std::wstring& path);
bool kpForceFileDirectory(const std::wstring& fileName);
// Resolves ".\" parts and short "~" names; a name with neither comes back without a system call.
std::wstring kpExpandFileName(const std::wstring& s);
// The first file (not ".", "..", a folder or a system file) that FileName (may hold a mask)
// finds; FullName is its folder + its name as stored. False leaves the outputs untouched.
bool kpFindFile(const std::wstring& fileName, std::wstring* fullName = nullptr, int64_t* size = nullptr);
bool kpSetCurrentDir(const std::wstring& path);
// The temporary folder with a trailing "\". Raises EOSError.
std::wstring kpGetTempPath();
// Creates an empty file with a unique name in the temporary folder and returns its full name.
// Raises EOSError.
std::wstring kpGetTempFileName(const std::wstring& prefix);
std::wstring kpGetExeFileName();  // the running executable's full name
std::wstring kpGetExePath();      // its folder with a trailing "\"

// ---- File streams -----------------------------------------------------------------------------
// A stream over a file handle that it owns, opened with the long-path rule and a 16-bit mode.
class TKelpFileStream : public THandleStream {
  PLATFORM_CLASS(TKelpFileStream, THandleStream)
public:
  // Takes an opened handle; INVALID_HANDLE_VALUE raises EFOpenError 'Cannot open file "%s". %s'
  // with the system's text for the last error.
  TKelpFileStream(HANDLE handle, const std::wstring& fileName);
  // Opens with kpFileCreate(FileName, Mode, Attributes); a failed open raises as above.
  TKelpFileStream(const std::wstring& fileName, uint16_t mode, DWORD attributes = 0);

  // False (nothing raised, the last error as the open left it) when the file cannot be opened.
  static bool TryCreate(const std::wstring& fileName, uint16_t mode, TOwned<TKelpFileStream>& stream);

  const std::wstring& FileName() const noexcept { return FFileName; }
  int64_t GetSize() override;  // from the handle; the position does not move

private:
  std::wstring FFileName;
};

// A buffered stream over a file stream that it owns (256 KiB window). Writes reach the file when
// the window moves, at Flush, and at the latest when the stream is freed.
class TKelpBufferedFileStream : public TKelpBufferedStream {
  PLATFORM_CLASS(TKelpBufferedFileStream, TKelpBufferedStream)
public:
  TKelpBufferedFileStream(TKelpFileStream* fileStream, int32_t bufferSize);

  static constexpr int32_t kBufferSize = 0x40000;
  // False (nothing created, nothing raised) when the file cannot be opened.
  static bool TryCreate(const std::wstring& fileName, uint16_t mode, TOwned<TKelpBufferedFileStream>& stream);
};

// ---- Find cursor ------------------------------------------------------------------------------
// Lifecycle: a True kpFindFirst... opens Info; kpFindNext moves on and frees Info (setting it to
// null) at the end of the find; kpFindClose frees it when a loop is left early. An entry is
// accepted unless it is "." or "..", has FILE_ATTRIBUTE_SYSTEM, is of a kind not in Kinds, or is
// a file whose extension is not in Exts (kpIsFileExtInMask; an empty Exts takes every file).
enum TKelpFindFileKind : uint8_t { fkFile = 0, fkFolder = 1 };
using TKelpFindFileKinds = uint8_t;
constexpr TKelpFindFileKinds kpFindFiles = 1;
constexpr TKelpFindFileKinds kpFindFolders = 2;
constexpr TKelpFindFileKinds kpFindAll = 3;

class TKelpFindFileInfo {
public:
  TKelpFindFileInfo(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds);
  ~TKelpFindFileInfo();  // closes the find
  TKelpFindFileInfo(const TKelpFindFileInfo&) = delete;
  TKelpFindFileInfo& operator=(const TKelpFindFileInfo&) = delete;

  std::wstring Path;      // the folder searched, as passed (with a trailing "\")
  std::wstring FileName;  // the current entry's name
  TKelpFindFileKind Kind = fkFile;
  WIN32_FIND_DATAW FindData{};
  TFindHandle FindHandle;
  std::wstring Exts;
  TKelpFindFileKinds Kinds;

  std::wstring FullFileName() const { return Path + FileName; }
  int64_t FileSize() const noexcept;
  // A junction or symbolic link: walks never go through it.
  bool IsReparsePoint() const noexcept { return (FindData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// Info is null after a False result. An empty Kinds gives False without a system call; the
// joined Path + Mask goes to the system with the long-path rule.
bool kpFindFirstEx(const std::wstring& path, const std::wstring& exts, const std::wstring& mask,
                   TKelpFindFileKinds kinds, TKelpFindFileInfo*& info);
bool kpFindFirstByExt(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds,
                      TKelpFindFileInfo*& info);
bool kpFindFirst(const std::wstring& path, TKelpFindFileKinds kinds, TKelpFindFileInfo*& info);
// The next accepted entry; at the end (or with a null Info) Info is freed and null: False.
bool kpFindNext(TKelpFindFileInfo*& info);
void kpFindClose(TKelpFindFileInfo*& info) noexcept;

// ---- Enumeration, copy and delete ------------------------------------------------------------
// Every walk goes through TKelpTreeFolder (Kelp.Utils.FileSystem.Tree.h): a start folder that is
// a junction or symbolic link is not walked at all, a reparse point inside is reported as an entry
// but never entered, and every folder and file is opened relative to its folder and checked, so an
// entry swapped for a link while the walk runs leads nowhere.
using TKelpFindFileProc = std::function<void(TKelpFindFileInfo& info)>;
using TKelpFileNameProc = std::function<void(const std::wstring& fileName)>;

// Calls Proc for each accepted entry of Path + Mask in system order (Info is valid only during the
// call). With Recursive every sub-folder is walked first, so a folder's own entries come after
// those of all its sub-folders. An exception from Proc ends the walk and reaches the caller.
void kpEnumFileEntriesEx(const std::wstring& path, const std::wstring& exts, const std::wstring& mask,
                         TKelpFindFileKinds kinds, const TKelpFindFileProc& proc, bool recursive);
void kpEnumFileEntriesByExt(const std::wstring& path, const std::wstring& exts, TKelpFindFileKinds kinds,
                            const TKelpFindFileProc& proc, bool recursive);
void kpEnumFileEntries(const std::wstring& path, TKelpFindFileKinds kinds, const TKelpFindFileProc& proc,
                       bool recursive);
// The full name of every file directly in Path whose extension is in Exts (all when empty).
void kpEnumFiles(const std::wstring& path, const std::wstring& exts, const TKelpFileNameProc& onFile);
// Copies the files of Source (Exts applied) into Target, overwriting, and with Recursive the
// sub-folders too. False when Source does not exist, when Target lies inside Source (or is it),
// or when a step fails (the copy stops there). An empty Source creates no Target.
bool kpCopyDirectory(const std::wstring& source, const std::wstring& target, const std::wstring& exts,
                     bool recursive);
// Deletes the files of Path, with Recursive its sub-folders too, then the folder itself; True
// exactly when the folder is gone. A junction or link (Path itself or inside it) loses only its
// link, where the system can remove a link alone; a host link under Wine stays, and so does its
// folder. Stops at the first failure. Entries the find skips (system files) are kept, and so is
// their folder.
bool kpDeleteDirectory(const std::wstring& path, bool recursive);

// ---- Search paths -----------------------------------------------------------------------------
// A list of folders, each with a trailing "\" and a recursive flag. Text form: the entries joined
// by ";", each "1" (recursive) or "0" followed by the path: 1C:\Music\;0D:\Other\ .
class TKelpSearchPaths : public TKelpLockablePersistent {
  PLATFORM_CLASS(TKelpSearchPaths, TKelpLockablePersistent)
public:
  using TChangedEvent = std::function<void(TKelpSearchPaths* sender, TKelpChanges changes)>;

  TKelpSearchPaths();
  ~TKelpSearchPaths() override;

  int32_t GetCount() const noexcept { return FPaths->Count(); }
  std::wstring GetPath(int32_t index) const;  // empty out of range
  bool GetRecursive(int32_t index) const;     // False out of range
  TChangedEvent OnChanged;

  // Appends Path with a trailing "\" (an empty Path stays empty).
  void Add(const std::wstring& path, bool recursive);
  using TKelpLockablePersistent::Assign;
  // Replaces the entries by those of the text form; empty pieces are skipped; one change.
  virtual void Assign(const std::wstring& text);
  virtual void Clear();
  // True when Path lies inside an entry or an entry inside Path, compared by whole path
  // components ignoring case; empty entries and an empty Path match nothing.
  bool Contains(const std::wstring& path) const;
  // A new list of the paths in order, without flags; the caller frees it.
  virtual TKelpStringList* CreatePathList() const;
  std::wstring ToString() const;

protected:
  void DoAssign(TPersistent* source) override;
  void DoChanged(TKelpChanges changes) override;

private:
  TOwned<TKelpStringList> FPaths;
};

// ---- Search -----------------------------------------------------------------------------------
// A synchronous walk from Path: OnFolder may refuse a folder before it is walked, OnFile hears of
// every file (Exts applied); sub-folders are walked after the folder's files, in natural order.
// Stop (from an event) or an EAbort from an event ends the walk quietly; any other exception
// reaches the caller of Execute.
class TKelpSearch {
public:
  using TFolderEvent = std::function<void(TKelpSearch* sender, const std::wstring& folder, bool& allow)>;

  explicit TKelpSearch(TKelpFileNameProc onFile) : OnFile(std::move(onFile)) {}

  bool Active() const noexcept { return FActive; }
  bool Recursive() const noexcept { return FRecursive; }
  const std::wstring& Path() const noexcept { return FPath; }
  void SetPath(const std::wstring& value);  // stored with a trailing "\"
  std::wstring Exts;
  TFolderEvent OnFolder;
  TKelpFileNameProc OnFile;

  // Sets Active and walks Path; returns when the walk is over.
  void Execute(bool recursive);
  void Stop() noexcept { FActive = false; }

private:
  bool FActive = false;
  bool FRecursive = false;
  std::wstring FPath;

  void WalkFolder(const TKelpTreeFolder& folder);
};
