/*
 * Every entry is opened by ntdll relative to its folder's open handle, then the path the system
 * reports for the new handle is compared with the folder's own reported path plus the name.
 * OpenRelative and CheckOpened do this for sub-folders and entries alike, and the path confirmed
 * for a folder becomes the base for checking its children. A tree starts in kpOpenTreeTop, which
 * opens the folder above as the system resolves it and the top through the checked way. TKelpTree
 * keeps the chain of open folders for the last name asked and opens only the levels that differ.
 * Failures travel as false, null or an invalid handle with the thread's last error, so read that
 * before making another call.
 */
#include "Kelp.Utils.FileSystem.Tree.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// ---- The system's calls on names relative to an open folder ----------------------------------

using TNtCreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtQueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using TNtSetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using TRtlNtStatusToDosError = ULONG(NTAPI*)(NTSTATUS);
using TNtQueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// Each user tests its own pointer before calling it, so a missing export costs only the operations
// that need it.
struct TNativeFileApi {
  TNtCreateFile Create = nullptr;
  TNtQueryDirectoryFile QueryDirectoryFile = nullptr;
  TNtSetInformationFile SetInformationFile = nullptr;
  TRtlNtStatusToDosError ErrorOf = nullptr;
  TNtQueryObject QueryObject = nullptr;
};

const TNativeFileApi& NativeFileApi() {
  // A function-local static: the lookups run once, on first use, and C++ makes that first use
  // thread-safe.
  static const TNativeFileApi api = [] {
    TNativeFileApi found;
    found.Create = kpGetProcAddress<TNtCreateFile>(L"ntdll.dll", "NtCreateFile");
    found.QueryDirectoryFile = kpGetProcAddress<TNtQueryDirectoryFile>(L"ntdll.dll", "NtQueryDirectoryFile");
    found.SetInformationFile = kpGetProcAddress<TNtSetInformationFile>(L"ntdll.dll", "NtSetInformationFile");
    found.ErrorOf = kpGetProcAddress<TRtlNtStatusToDosError>(L"ntdll.dll", "RtlNtStatusToDosError");
    found.QueryObject = kpGetProcAddress<TNtQueryObject>(L"ntdll.dll", "NtQueryObject");
    return found;
  }();
  return api;
}

// Both codes have the top bit set and so are negative as NTSTATUS; List has to test for them
// before its general "below zero" test.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
// Sharing delete access lets an entry be renamed or removed while one of these handles is open on
// it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing needs the first right, opening relative to the handle the second, the tag query the
// third, and synchronous calls on the handle need SYNCHRONIZE.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kListingBytes = 0x10000;

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Callers compare Win32 codes, not NTSTATUS: OpenEntry creates a missing file only because "name
// not found" arrives here as ERROR_FILE_NOT_FOUND.
bool FailStatus(NTSTATUS status) {
  const TRtlNtStatusToDosError errorOf = NativeFileApi().ErrorOf;
  return Fail(errorOf != nullptr ? errorOf(status) : ERROR_GEN_FAILURE);
}

// One name inside a folder: a relative open of "a\b" would pass through "a" unchecked.
bool IsOneComponent(const std::wstring& name) {
  // The size limit guards the USHORT byte length in OpenRelative: 32767 characters are 65534 bytes
  // and fit, while 32768 would be 65536 and wrap to 0.
  return !name.empty() && name.size() < 32768 && name != L"." && name != L".." &&
         name.find_first_of(L"\\/") == std::wstring::npos;
}

HANDLE OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, DWORD share, ULONG disposition,
                    ULONG options) {
  const TNativeFileApi& api = NativeFileApi();
  if (api.Create == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  if (!IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING objectName;
  // The counted string points into name without copying it; the const_cast only satisfies the
  // field's type.
  objectName.Buffer = const_cast<wchar_t*>(name.data());
  objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  objectName.MaximumLength = objectName.Length;
  OBJECT_ATTRIBUTES attributes;
  // With the folder as root directory the name is looked up from the open handle, so renaming a
  // folder further up does not redirect it. Case is ignored here as it is in SameEntryName.
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access, hence both are added here.
  // Together they let ReadFile, WriteFile and the directory query finish before returning, with no
  // event or OVERLAPPED. The attribute argument matters only when the call creates a file.
  const NTSTATUS result = api.Create(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    FailStatus(result);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// kpEntryAny falls to the default: with neither option the system accepts a file or a folder.
ULONG KindOptions(TKelpEntryKind kind) {
  switch (kind) {
    case kpEntryFile:
      return FILE_NON_DIRECTORY_FILE;
    case kpEntryFolder:
      return FILE_DIRECTORY_FILE;
    default:
      return 0;
  }
}

// ---- What an open handle is -------------------------------------------------------------------

// The name the system gives what Handle opened, device and all, once every link on the way was
// resolved; empty when it cannot say. Asked of the object itself: the final-path call of Wine
// refuses names beyond MAX_PATH.
std::wstring FinalPath(HANDLE handle) {
  const TNativeFileApi& api = NativeFileApi();
  // An empty result fails each comparison in CheckOpened, so without this call nothing gets past
  // the check.
  if (api.QueryObject == nullptr)
    return {};
  // Counted in uint64_t so that the UNICODE_STRING at the start is aligned. In a 64-bit build that
  // is (16 + 522) / 8 + 1 = 68 words, or 544 bytes, enough for a name of MAX_PATH.
  std::vector<uint64_t> buffer((sizeof(UNICODE_STRING) + (MAX_PATH + 1) * sizeof(wchar_t)) / sizeof(uint64_t) + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONG needed = 0;
    const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
    const NTSTATUS status = api.QueryObject(handle, ObjectNameInformation, buffer.data(), size, &needed);
    if (status >= 0) {
      // The characters lie in the same buffer behind the header, so they are copied out before it
      // goes. Length counts bytes, not characters.
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
    }
    // When no more room is asked for, the failure has another cause and a second try would not
    // help.
    if (needed <= size)
      break;
    // Rounds up to whole words: 600 bytes needed become 76 words, 608 bytes.
    buffer.resize(needed / sizeof(uint64_t) + 1);
  }
  return {};
}

// The same in the form "C:\...", as the final-path call gives it; empty when it cannot say.
std::wstring FinalDosPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0)
      return {};
    // On success the length excludes the terminator and is below the size; otherwise it includes
    // it. A path of 300 characters returns 301 first, then 300 in a buffer of 301, which passes
    // this test.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size it needs, its terminator included
  }
  return {};
}

// An empty first name never matches, so a path that could not be read counts as a mismatch. The
// comparison is ordinal and ignores case, independent of the user's locale.
bool SameEntryName(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                            TRUE) == CSTR_EQUAL;
}

// The reported path of a volume's root already ends in "\", and a second one would make every
// comparison below it fail.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

enum class TCheck : uint8_t {
  Good,
  Link,         // a junction or link opened as itself
  NeedsFollow,  // a file that a filter keeps elsewhere (deduplicated, compressed, in the cloud)
  Refused,      // another place than the name names: a link the system followed, or a swap
};

// A link followed (the system follows host links under Wine whatever the open asks) ends
// elsewhere; a link opened as itself names its own place but says what it is.
TCheck CheckOpened(HANDLE handle, const std::wstring& expected, std::wstring* finalPath = nullptr) {
  // The path is compared before the attributes are read, so Link and NeedsFollow also mean that
  // the entry is at the expected place. Refused covers a failed query as well; callers set the
  // last error themselves.
  std::wstring actual = FinalPath(handle);
  if (!SameEntryName(actual, expected))
    return TCheck::Refused;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return TCheck::Refused;
  if (finalPath != nullptr)
    *finalPath = std::move(actual);
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return TCheck::Good;
  // A folder with any reparse tag counts as a link. For a file the tag decides: a symbolic link's
  // tag is a name surrogate, a deduplicated file's is not and yields NeedsFollow.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsReparseTagNameSurrogate(tag.ReparseTag))
    return TCheck::Link;
  return TCheck::NeedsFollow;
}

bool ReadBasicInfo(HANDLE handle, FILE_BASIC_INFO& info) {
  return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Zero times in FILE_BASIC_INFO leave the file's times as they are.
bool SetAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info{};
  // Zero attributes would mean "leave unchanged" to the system. Removing read-only from a file
  // that has nothing else gives 0, so without FILE_ATTRIBUTE_NORMAL the bit would stay.
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Does its best and reports nothing: if the change fails, the caller's next step on the entry
// meets the consequence. The handle needs FILE_WRITE_ATTRIBUTES.
void ClearAttributes(HANDLE handle, DWORD mask) {
  FILE_BASIC_INFO info{};
  if (ReadBasicInfo(handle, info) && (info.FileAttributes & mask) != 0)
    SetAttributes(handle, info.FileAttributes & ~mask);
}

FILETIME ToFileTime(const LARGE_INTEGER& time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time.QuadPart & 0xFFFFFFFF);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time.QuadPart) >> 32);
  return result;
}

// Expects entry.Name to be set already, since cFileName is filled from it. Data is wiped first
// because List reuses one entry for all records.
void FillEntry(const FILE_BOTH_DIR_INFORMATION& info, TKelpTreeEntry& entry) {
  WIN32_FIND_DATAW& data = entry.Data;
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = info.FileAttributes;
  data.ftCreationTime = ToFileTime(info.CreationTime);
  data.ftLastAccessTime = ToFileTime(info.LastAccessTime);
  data.ftLastWriteTime = ToFileTime(info.LastWriteTime);
  data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.EndOfFile.QuadPart) >> 32);
  data.nFileSizeLow = static_cast<DWORD>(info.EndOfFile.QuadPart & 0xFFFFFFFF);
  // For a reparse point the field of the extended attributes' size holds its tag, as a find says.
  data.dwReserved0 = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.EaSize : 0;
  // Data.cFileName has room for MAX_PATH - 1 characters and the terminator left by the wipe, so a
  // longer name is cut there; entry.Name keeps the whole of it.
  const size_t nameLength = std::min<size_t>(entry.Name.size(), MAX_PATH - 1);
  std::memcpy(data.cFileName, entry.Name.data(), nameLength * sizeof(wchar_t));
  const size_t shortLength = std::min<size_t>(static_cast<unsigned char>(info.ShortNameLength) / sizeof(wchar_t), 13);
  std::memcpy(data.cAlternateFileName, info.ShortName, shortLength * sizeof(wchar_t));
}

// The name the folder stores for Name, which may be a short name; Name itself when none matches.
std::wstring LongName(const TKelpTreeFolder& folder, const std::wstring& name) {
  // Uses the name as the listing's mask, which the file system matches against short names too,
  // and stops at the first hit: "PROGRA~1" can yield "Program Files". If the listing fails, the
  // name stays as given and the later check decides.
  std::wstring stored = name;
  folder.List(
      [&stored](const TKelpTreeEntry& entry) {
        stored = entry.Name;
        return false;
      },
      name);
  return stored;
}

}  // namespace

// ---- TKelpTreeFolder --------------------------------------------------------------------------

bool TKelpTreeFolder::OpenResolved(const std::wstring& path) {
  // Closing first leaves the object empty after a failure; the members are set only once every
  // step has succeeded.
  Close();
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT
  // is left out, so a link in the path is followed, the last name included.
  TFileHandle folder(CreateFileW(kpLongPathForm(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder)
    return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &tag, sizeof tag))
    return false;
  // The open above accepts files too, so the kind has to be tested on the handle.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Fail(ERROR_DIRECTORY);
  std::wstring resolved = FinalPath(folder.Get());
  // Without its reported path the folder would give its children nothing to be compared with.
  if (resolved.empty())
    return false;
  FHandle = std::move(folder);
  FFinalPath = std::move(resolved);
  FPath = kpIncludeTrailingPathDelimiter(path);
  return true;
}

bool TKelpTreeFolder::OpenTop(const std::wstring& path) {
  // The parent is needed only for the open and closes on return; the top's own handle and reported
  // path carry everything below it.
  TKelpTreeFolder parent;
  std::wstring name;
  return kpOpenTreeTop(path, parent, *this, name);
}

bool TKelpTreeFolder::OpenChild(const TKelpTreeFolder& parent, const std::wstring& name, bool create) {
  // The parent must be another object than this one, because this line would close it before its
  // handle is used.
  Close();
  if (!parent.Valid())
    return Fail(ERROR_INVALID_HANDLE);
  // Opening the reparse point itself matters when creating as well: a link already bearing the
  // name is opened and then refused, instead of a folder being made where it points.
  TFileHandle folder(OpenRelative(parent.Handle(), name, kFolderAccess, kShareAll, create ? FILE_OPEN_IF : FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT));
  if (!folder)
    return false;
  std::wstring checked;
  if (CheckOpened(folder.Get(), Join(parent.FFinalPath, name), &checked) != TCheck::Good)
    return Fail(kpErrorLinkRefused);
  FHandle = std::move(folder);
  // The system's spelling is kept for the checks one level down, while FPath below keeps the
  // caller's.
  FFinalPath = std::move(checked);
  FPath = parent.FPath + name + L"\\";
  return true;
}

void TKelpTreeFolder::Close() noexcept {
  FHandle.Reset();
  FFinalPath.clear();
  FPath.clear();
}

bool TKelpTreeFolder::List(const std::function<bool(const TKelpTreeEntry& entry)>& proc,
                           const std::wstring& mask) const {
  const TNativeFileApi& api = NativeFileApi();
  if (!Valid())
    return Fail(ERROR_INVALID_HANDLE);
  if (api.QueryDirectoryFile == nullptr)
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  UNICODE_STRING maskName;
  maskName.Buffer = const_cast<wchar_t*>(mask.data());
  maskName.Length = static_cast<USHORT>(std::min<size_t>(mask.size(), 32767) * sizeof(wchar_t));
  maskName.MaximumLength = maskName.Length;
  // A null filter lists everything.
  PUNICODE_STRING filter = mask.empty() || mask == L"*" ? nullptr : &maskName;
  std::vector<uint64_t> buffer(kListingBytes / sizeof(uint64_t));  // aligned as the records need
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  // One entry serves the whole listing, so a proc must copy what it wants to keep after it
  // returns.
  TKelpTreeEntry entry;
  // The first round restarts the scan and sets the mask; later rounds continue from there. Scan
  // position belongs to the handle, so a proc that lists this same folder object again also moves
  // the outer scan.
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = api.QueryDirectoryFile(FHandle.Get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                                   kListingBytes, FileBothDirectoryInformation, FALSE,
                                                   first ? filter : nullptr, first ? TRUE : FALSE);
    // The second code is the answer when the mask matches nothing. Both mean a listing that
    // completed, not a failure.
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile)
      return true;
    if (status < 0)
      return FailStatus(status);
    const size_t filled = std::min<size_t>(io.Information, kListingBytes);
    constexpr size_t kNameOffset = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    // A record is read only if its fixed part lies within the bytes the system filled.
    for (size_t offset = 0; offset + kNameOffset <= filled;) {
      const auto& info = *reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(bytes + offset);
      // FileNameLength is in bytes. It is cut to what remains of the filled part before being
      // halved into characters.
      const size_t nameLength = std::min<size_t>(info.FileNameLength, filled - offset - kNameOffset) / sizeof(wchar_t);
      entry.Name.assign(info.FileName, nameLength);
      if (entry.Name != L"." && entry.Name != L"..") {
        FillEntry(info, entry);
        // Stopping early still returns true, so a proc that stops because of a failure has to keep
        // that fact itself, as kpDeleteTreeContent does.
        if (!proc(entry))
          return true;
      }
      // Zero marks the last record of this buffer, not of the folder; the outer loop then asks for
      // more.
      if (info.NextEntryOffset == 0)
        break;
      offset += info.NextEntryOffset;
    }
  }
}

TFileHandle TKelpTreeFolder::OpenEntry(const std::wstring& name, ACCESS_MASK access, DWORD share, TKelpEntryOpen how,
                                       TKelpEntryKind kind, bool linkItself) const {
  TFileHandle entry;
  if (!Valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return entry;
  }
  // CheckOpened reads the attribute tag from this handle and would refuse the entry without this
  // right.
  access |= FILE_READ_ATTRIBUTES;
  const ULONG options = KindOptions(kind);
  // Opens a link as itself, so that CheckOpened can see it instead of its target.
  if (how != TKelpEntryOpen::CreateNew)
    entry.Reset(OpenRelative(FHandle.Get(), name, access, share, FILE_OPEN, options | FILE_OPEN_REPARSE_POINT));
  // A name that is not there is made anew, never opened "if it exists": so a dangling link is
  // never given the file it points to.
  if (!entry && (how == TKelpEntryOpen::CreateNew ||
                 (how == TKelpEntryOpen::OpenOrCreate && GetLastError() == ERROR_FILE_NOT_FOUND)))
    entry.Reset(OpenRelative(FHandle.Get(), name, access, share, FILE_CREATE, options | FILE_OPEN_REPARSE_POINT));
  if (!entry)
    return entry;
  const std::wstring expected = Join(FFinalPath, name);
  switch (CheckOpened(entry.Get(), expected)) {
    case TCheck::Good:
      return entry;
    case TCheck::Link:
      if (linkItself)
        return entry;
      break;
    case TCheck::NeedsFollow:
      if (linkItself)
        return entry;
      // Opened again without the reparse option, so that the filter supplies the file's real
      // content. This open would also follow a link put there in the meantime, hence the second
      // comparison of paths. FILE_OPEN serves for each mode, because the entry exists by now.
      entry.Reset(OpenRelative(FHandle.Get(), name, access, share, FILE_OPEN, options));
      if (entry && SameEntryName(FinalPath(entry.Get()), expected))
        return entry;
      break;
    case TCheck::Refused:
      break;
  }
  // Closed before the error is set, since closing a handle may itself change the last error.
  entry.Reset();
  SetLastError(kpErrorLinkRefused);
  return entry;
}

TFileHandle TKelpTreeFolder::CreateFileEntry(const std::wstring& name, DWORD share, bool keepContent) const {
  // A name that is not there yet is made by one open, with nothing to clear or cut: an install
  // writes thousands of new files. Any other failure takes the way below, which says why.
  TFileHandle created = OpenEntry(name, GENERIC_READ | GENERIC_WRITE, share, TKelpEntryOpen::CreateNew, kpEntryFile);
  // A refusal ends it here, so that the attributes of a link are not touched by the steps below.
  if (created || GetLastError() == kpErrorLinkRefused)
    return created;
  {
    // A read-only, hidden or system file cannot be opened for writing as it is.
    TFileHandle existing = OpenEntry(name, FILE_WRITE_ATTRIBUTES, kShareAll, TKelpEntryOpen::Existing, kpEntryFile);
    // A missing file is no failure at this point: it may have vanished since the first attempt,
    // and OpenOrCreate below makes it again.
    if (existing)
      ClearAttributes(existing.Get(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    else if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return existing;
  }
  TFileHandle file =
      OpenEntry(name, GENERIC_READ | GENERIC_WRITE, share, TKelpEntryOpen::OpenOrCreate, kpEntryFile);
  // Only a file with content is cut: a device has none to cut and refuses.
  LARGE_INTEGER size{};
  // An end of file of zero cuts the whole content. It is set on the checked handle instead of by
  // an overwriting open, which would have emptied the file before any check.
  FILE_END_OF_FILE_INFO end{};
  // If the cut fails the handle is given up, so the caller never writes over the start of old,
  // longer content. A size that cannot be read counts as nothing to cut.
  if (file && !keepContent && GetFileSizeEx(file.Get(), &size) && size.QuadPart != 0 &&
      !SetFileInformationByHandle(file.Get(), FileEndOfFileInfo, &end, sizeof end))
    file.Reset();
  return file;
}

bool TKelpTreeFolder::DeleteEntry(const std::wstring& name, TKelpEntryKind kind) const {
  const TFileHandle entry =
      OpenEntry(name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, TKelpEntryOpen::Existing, kind, true);
  if (!entry)
    return false;
  // The system refuses to mark a read-only file for deletion, so this has to come first. On a link
  // it changes the link's own attributes, as the handle is open on the link.
  ClearAttributes(entry.Get(), FILE_ATTRIBUTE_READONLY);
  return kpDeleteOpenEntry(entry.Get());
}

bool TKelpTreeFolder::RenameEntry(const std::wstring& name, const std::wstring& newName, bool replace) const {
  // Renaming needs DELETE access on the entry, and opening a link as itself makes the link move,
  // not its target.
  const TFileHandle entry = OpenEntry(name, DELETE, kShareAll, TKelpEntryOpen::Existing, kpEntryAny, true);
  return entry && kpRenameOpenEntry(entry.Get(), *this, newName, replace);
}

// ---- Free routines ----------------------------------------------------------------------------

bool kpOpenTreeTop(const std::wstring& path, TKelpTreeFolder& parent, TKelpTreeFolder& top, std::wstring& name) {
  parent.Close();
  top.Close();
  name.clear();
  std::wstring full = kpFullPathName(path);
  const size_t root = kpPathRootLength(full);
  // Trailing separators go, but never those of the root: where "C:\" has root length 3,
  // "C:\Data\\" becomes "C:\Data" and "C:\" stays. The 1 keeps at least one character when there
  // is no root.
  while (full.size() > std::max<size_t>(root, 1) && full.back() == L'\\')
    full.pop_back();
  // The path is a root. The parent stays closed and the name empty, by which TKelpTree later
  // recognises it.
  if (root > 0 && full.size() <= root) {
    if (!top.OpenResolved(full))
      return false;
    // OpenResolved stored the absolute form. The caller's spelling is put back because the paths
    // of children are built on it and TKelpTree compares file names with it.
    top.FPath = kpIncludeTrailingPathDelimiter(path);
    return true;
  }
  const size_t last = full.rfind(L'\\');
  if (last == std::wstring::npos || last + 1 >= full.size())
    return Fail(ERROR_INVALID_NAME);
  // The separator stays with the parent: for "C:\Data" last is 2, giving "C:\" and "Data". A bare
  // "C:" would mean the current folder of that drive.
  if (!parent.OpenResolved(full.substr(0, last + 1)))
    return false;
  name = full.substr(last + 1);
  // Only a name with "~" can be a generated short name. Unless turned into the stored one, it
  // would differ from the reported path and be refused; other names are spared the listing.
  if (name.find(L'~') != std::wstring::npos)
    name = LongName(parent, name);
  if (!top.OpenChild(parent, name))
    return false;
  top.FPath = kpIncludeTrailingPathDelimiter(path);
  return true;
}

bool kpRenameOpenEntry(HANDLE entry, const TKelpTreeFolder& folder, const std::wstring& newName, bool replace) {
  const TNativeFileApi& api = NativeFileApi();
  if (api.SetInformationFile == nullptr)
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (!IsOneComponent(newName))
    return Fail(ERROR_INVALID_NAME);
  const size_t nameBytes = newName.size() * sizeof(wchar_t);
  const size_t size = offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes;
  // Whole words keep the handle field aligned, rounded up: 30 bytes take (30 + 7) / 8 = 4 words.
  // The name is counted by FileNameLength and needs no terminator.
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  // Relative to the folder's handle: the new name is a name in that very folder, wherever the
  // folder is by now.
  info->RootDirectory = folder.Handle();
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->FileName, newName.data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      api.SetInformationFile(entry, &io, info, static_cast<ULONG>(size), FileRenameInformation);
  return status >= 0 || FailStatus(status);
}

bool kpCopyFileContent(HANDLE source, HANDLE target, const std::atomic<bool>* stop) {
  constexpr DWORD kChunk = 0x10000;
  std::vector<uint8_t> buffer(kChunk);
  // Both files are used from their current positions. 150000 bytes go in blocks of 65536, 65536
  // and 18928, and a read of 0 bytes then ends the loop.
  for (;;) {
    // This return leaves the last error alone, so a caller that must tell a stop from a failure
    // looks at its own flag.
    if (stop != nullptr && stop->load())
      return false;
    DWORD read = 0;
    if (!ReadFile(source, buffer.data(), kChunk, &read, nullptr))
      return false;
    if (read == 0)
      break;
    DWORD written = 0;
    if (!WriteFile(target, buffer.data(), read, &written, nullptr) || written != read)
      return false;
  }
  // Comes after the last write, because writing would otherwise move the target's time of change
  // again. The target's handle needs the right to write attributes.
  FILE_BASIC_INFO info{};
  return GetFileInformationByHandleEx(source, FileBasicInfo, &info, sizeof info) &&
         SetFileInformationByHandle(target, FileBasicInfo, &info, sizeof info);
}

bool kpDeleteOpenEntry(HANDLE entry) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &info, sizeof info) != 0;
}

bool kpDeleteTreeContent(const TKelpTreeFolder& folder, bool recursive, bool stopOnFailure,
                         const TKelpTreeFileDelete& deleteFile) {
  // Collects failures across entries, since List returns true even when the lambda ends it early.
  bool result = true;
  const bool listed = folder.List([&](const TKelpTreeEntry& entry) {
    // A kept entry counts as done. In a sub-folder it leaves that folder non-empty, so deleting
    // the folder then fails and the result is false.
    if ((entry.Data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0)
      return true;
    // Remains true for a sub-folder when the call is not recursive: it is left alone without
    // counting as a failure.
    bool done = true;
    if (!entry.IsFolder()) {
      done = deleteFile ? deleteFile(folder, entry.Name) : folder.DeleteEntry(entry.Name, kpEntryFile);
    } else if (recursive) {
      // A junction or folder link is not entered; the DeleteEntry below removes the link itself.
      if (!entry.IsReparsePoint()) {
        // Closed before the folder itself goes: an open handle would keep it until then.
        TKelpTreeFolder child;
        done = child.OpenChild(folder, entry.Name) && kpDeleteTreeContent(child, true, stopOnFailure, deleteFile);
      }
      // DeleteEntry stands first so that it runs even when the content failed; the other way
      // round, && would skip it.
      done = folder.DeleteEntry(entry.Name, kpEntryFolder) && done;
    }
    result = result && done;
    return done || !stopOnFailure;
  });
  return listed && result;
}

// ---- TKelpTree --------------------------------------------------------------------------------

bool TKelpTree::Open(const std::wstring& top) {
  FLevels.clear();
  FLevelNames.clear();
  FFailedPath.clear();
  FPath = kpIncludeTrailingPathDelimiter(top);
  TKelpTreeFolder folder;
  if (!kpOpenTreeTop(top, FParent, folder, FTopName)) {
    // For a top refused as a link, kpOpenTreeTop leaves the parent and name set. Valid() tests the
    // name, so both are cleared or the tree would pass as open.
    FTopName.clear();
    FParent.Close();
    return false;
  }
  FLevels.push_back(std::move(folder));
  return true;
}

// FPath ends in "\", so a tree at "C:\Data\" does not take in "C:\Database\x". The length test
// excludes the top itself.
bool TKelpTree::Contains(const std::wstring& fileName) const {
  return !FPath.empty() && fileName.size() > FPath.size() && kpStartsWith(fileName, FPath, true) &&
         kpIsSafeRelativeName(kpExcludeTrailingPathDelimiter(fileName.substr(FPath.size())));
}

// The returned pointer refers to a folder inside this tree; the next FolderOf or Open may close or
// move it.
const TKelpTreeFolder* TKelpTree::FolderOf(const std::wstring& fileName, std::wstring& name, bool create) {
  FFailedPath.clear();
  name.clear();
  if (!Valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (kpSameText(kpExcludeTrailingPathDelimiter(fileName), kpExcludeTrailingPathDelimiter(FPath))) {
    if (!FParent.Valid()) {
      SetLastError(ERROR_ACCESS_DENIED);  // a drive or share root
      return nullptr;
    }
    // Drops the handles on the top and below, as an open one would delay its deletion. A later
    // call for a name below opens the top again.
    FLevels.clear();
    FLevelNames.clear();
    name = FTopName;
    return &FParent;
  }
  if (!Contains(fileName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::vector<std::wstring> parts;
  kpSplitString(kpExcludeTrailingPathDelimiter(fileName.substr(FPath.size())), L"\\/", parts);
  // For "sub\dir\a.txt" the name is "a.txt" and the levels to open are "sub" and "dir".
  name = parts.back();
  parts.pop_back();
  // Happens only after the top itself was asked for, which requires a valid parent; a root's level
  // is never dropped. The top is checked afresh here.
  if (FLevels.empty()) {
    TKelpTreeFolder top;
    if (!top.OpenChild(FParent, FTopName)) {
      FFailedPath = kpExcludeTrailingPathDelimiter(FPath);
      return nullptr;
    }
    // OpenChild built the path from the parent's, so the caller's spelling is restored.
    top.FPath = FPath;
    FLevels.push_back(std::move(top));
  }
  // Counts the leading levels shared with the last name. With "a" and "b" open and "a\c\x.txt"
  // asked, shared is 1: the top and "a" stay, "b" closes and "c" is opened.
  size_t shared = 0;
  while (shared < parts.size() && shared < FLevelNames.size() && kpSameText(parts[shared], FLevelNames[shared]))
    ++shared;
  // FLevels always has one more item than FLevelNames, the top having no name there. Both are cut
  // together and grow together below.
  FLevels.resize(shared + 1);
  FLevelNames.resize(shared);
  for (size_t i = shared; i < parts.size(); ++i) {
    TKelpTreeFolder level;
    if (!level.OpenChild(FLevels.back(), parts[i], create)) {
      // The levels opened so far are kept and still match their names, so the next call can build
      // on them.
      FFailedPath = FLevels.back().Path() + parts[i];
      return nullptr;
    }
    FLevels.push_back(std::move(level));
    FLevelNames.push_back(parts[i]);
  }
  return &FLevels.back();
}

// ---- Resolved names ---------------------------------------------------------------------------

namespace {

// "\\?\C:\..." and "\\?\UNC\server\..." in the form whose "." and ".." the system resolves.
std::wstring WithoutLongPrefix(const std::wstring& path) {
  // "\\?\UNC\" is 8 characters long: "\\?\UNC\srv\share" becomes "\\srv\share".
  if (kpStartsWith(path, L"\\\\?\\UNC\\", true))
    return L"\\\\" + path.substr(8);
  // In "\\?\C:\x" the colon is at index 5. Other "\\?\" names, such as those of volumes, have no
  // such short form and are returned unchanged.
  if (path.size() >= 6 && kpStartsWith(path, L"\\\\?\\", false) && path[5] == L':')
    return path.substr(4);
  return path;
}

}  // namespace

std::wstring kpResolvedPath(const std::wstring& path) {
  std::wstring probe = kpFullPathName(WithoutLongPrefix(path));
  // Noted before the separators are trimmed, so that the result can end as the path did.
  const bool trailing = !probe.empty() && probe.back() == L'\\';
  const size_t root = kpPathRootLength(probe);
  while (probe.size() > std::max<size_t>(root, 1) && probe.back() == L'\\')
    probe.pop_back();
  std::wstring rest;
  // Climbs until something opens. For "C:\a\b\c.txt" with root length 3 and only "C:\a" present,
  // rest becomes "c.txt", then "b\c.txt", and is joined to the final path of "C:\a". Each round
  // shortens the probe, so the loop ends.
  for (;;) {
    // Any open that fails leads one level up, not just one for a missing name. Links are followed
    // here, as the final path is what is wanted.
    TFileHandle handle(CreateFileW(kpLongPathForm(probe).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring resolved = handle ? FinalDosPath(handle.Get()) : std::wstring();
    if (!resolved.empty()) {
      resolved = WithoutLongPrefix(resolved);
      if (!rest.empty())
        resolved = Join(resolved, rest);
      return trailing ? kpIncludeTrailingPathDelimiter(resolved) : resolved;
    }
    // Not even the root could be resolved, or there is none.
    if (root == 0 || probe.size() <= root)
      return kpFullPathName(path);
    // One level up: the name goes to the rest, and the root keeps its "\".
    const size_t last = probe.rfind(L'\\');
    const size_t nameStart = last == std::wstring::npos || last + 1 < root ? root : last + 1;
    rest = rest.empty() ? probe.substr(nameStart) : probe.substr(nameStart) + L'\\' + rest;
    // Cuts the separator along with the name, except at the root, which is kept whole.
    probe.resize(nameStart <= root ? root : nameStart - 1);
  }
}
