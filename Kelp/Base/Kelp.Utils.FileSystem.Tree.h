#pragma once
// Folder trees that a process walks and changes while others may act on them: the installer and
// the uninstaller run elevated and walk folders that ordinary users control (their profiles, a
// portable destination, the backups). A folder of a walk is held open, its entries are listed from
// that handle and opened relative to it, and every entry opened is checked on its own handle before
// it is used: it must be no junction or symbolic link, and its final path must be its folder's
// final path followed by its name. So a link is never followed, and an entry swapped for one
// between the listing and its use leads nowhere. The top of a tree must itself be no link; the
// folders above it are taken as the system resolves them.
//
// Names are taken as the system stores them (long names, no "." or ".."): an entry named in any
// other form does not match its final path and is refused. Nothing here raises but std::bad_alloc;
// a failure is a result, with the last error set, kpErrorLinkRefused for an entry refused as a link.
#include "Platform.Config.h"
#include "Platform.Handles.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The last error of an entry refused because it is, or was swapped for, a junction or link
// (ERROR_REPARSE_POINT_ENCOUNTERED).
constexpr DWORD kpErrorLinkRefused = 4395;

// One entry of a folder's listing, as a find reports it: attributes, times, size, short name, and
// for a reparse point its tag in Data.dwReserved0.
struct TKelpTreeEntry {
  std::wstring Name;
  WIN32_FIND_DATAW Data{};

  bool IsFolder() const noexcept { return (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A junction, a symbolic link or another reparse point: walks never enter one.
  bool IsReparsePoint() const noexcept { return (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// How an entry is found or made.
enum class TKelpEntryOpen : uint8_t {
  Existing,      // it must exist
  CreateNew,     // it must not exist; a dangling link counts as existing
  OpenOrCreate,  // the existing one, else a new one; never a new file where a dangling link points
};

// What an entry must be.
enum TKelpEntryKind : uint8_t { kpEntryFile = 1, kpEntryFolder = 2, kpEntryAny = 3 };

// One folder of a tree, held open. Move-only; each Open... replaces what was open.
class TKelpTreeFolder {
public:
  TKelpTreeFolder() = default;
  TKelpTreeFolder(TKelpTreeFolder&&) noexcept = default;
  TKelpTreeFolder& operator=(TKelpTreeFolder&&) noexcept = default;

  // ---- Opening
  // Path as the system resolves it, links included: the folder a top hangs from, or the folder of
  // a single file that is checked by itself. False when Path is no folder.
  bool OpenResolved(const std::wstring& path);
  // Path as the top of a tree (made absolute, its last name in long form): a folder that is itself
  // no junction or link. False when it is missing, no folder, or a link (kpErrorLinkRefused).
  bool OpenTop(const std::wstring& path);
  // The sub-folder Name of Parent, checked; with Create a missing one is made. False when it is
  // missing, no folder, or a link.
  bool OpenChild(const TKelpTreeFolder& parent, const std::wstring& name, bool create = false);
  void Close() noexcept;

  bool Valid() const noexcept { return FHandle.Valid(); }
  // As the caller named it, with a trailing "\"; a child's is its parent's followed by its name.
  const std::wstring& Path() const noexcept { return FPath; }
  HANDLE Handle() const noexcept { return FHandle.Get(); }

  // ---- Entries
  // Calls Proc for each entry but "." and ".." in the system's order while it returns true; Mask
  // ("*": all) as a find takes it. False when the folder cannot be listed; what Proc raises passes.
  bool List(const std::function<bool(const TKelpTreeEntry& entry)>& proc, const std::wstring& mask = L"*") const;
  // Opens the entry Name of this folder with Access (attributes readable) and Share, checked on its
  // handle. With LinkItself a junction or link is opened as itself, to be removed or renamed, where
  // the system opens links so; otherwise it is refused.
  TFileHandle OpenEntry(const std::wstring& name, ACCESS_MASK access, DWORD share, TKelpEntryOpen how,
                        TKelpEntryKind kind, bool linkItself = false) const;
  // Creates the file Name, or opens an existing one with its read-only, hidden and system
  // attributes cleared and, unless KeepContent, empties it once its handle is checked: a handle
  // for reading and writing with Share.
  TFileHandle CreateFileEntry(const std::wstring& name, DWORD share, bool keepContent = false) const;
  // Deletes the file Name (a read-only one too), the empty folder Name, or the junction or link Name
  // itself, whose target stays untouched; where the system cannot open a link as itself (host links
  // under Wine) the link stays too. Gone once every handle of it is closed. False with the last
  // error: ERROR_SHARING_VIOLATION (held without delete sharing), ERROR_ACCESS_DENIED (a running
  // program), ERROR_DIR_NOT_EMPTY, kpErrorLinkRefused, or what the open reports for a missing one.
  bool DeleteEntry(const std::wstring& name, TKelpEntryKind kind = kpEntryAny) const;
  // Gives the entry Name the name NewName in this folder, replacing an existing NewName when
  // Replace (never through it: a link of that name is replaced itself).
  bool RenameEntry(const std::wstring& name, const std::wstring& newName, bool replace) const;

private:
  TFileHandle FHandle;
  std::wstring FPath;
  std::wstring FFinalPath;  // what the system calls the open folder

  friend class TKelpTree;
  friend bool kpOpenTreeTop(const std::wstring& path, TKelpTreeFolder& parent, TKelpTreeFolder& top,
                            std::wstring& name);
  friend bool kpRenameOpenEntry(HANDLE entry, const TKelpTreeFolder& folder, const std::wstring& newName,
                                bool replace);
};

// Opens Path as a tree's top (TKelpTreeFolder::OpenTop) together with the folder above it, which
// is opened as the system resolves it; Name is the top's name in that folder. A drive or share
// root has no folder above it: Parent stays closed and Name empty. When the top is refused as a
// link, Parent and Name are set all the same (its link can be removed through them).
bool kpOpenTreeTop(const std::wstring& path, TKelpTreeFolder& parent, TKelpTreeFolder& top, std::wstring& name);
// Renames the open Entry (opened with DELETE access) to NewName inside Folder.
bool kpRenameOpenEntry(HANDLE entry, const TKelpTreeFolder& folder, const std::wstring& newName, bool replace);
// Copies the rest of the open Source to the open Target, then Source's times and attributes, as a
// copy of the system does. False when a read or a write fails, and when Stop is set (looked at
// between blocks).
bool kpCopyFileContent(HANDLE source, HANDLE target, const std::atomic<bool>* stop = nullptr);
// Marks the open Entry (opened with DELETE access) for deletion when its last handle closes.
bool kpDeleteOpenEntry(HANDLE entry);

// Deletes what Folder holds, deepest first, through Folder's handle: files through DeleteFile
// (DeleteEntry when it is empty), and with Recursive every sub-folder with its content; a junction
// or link loses only its link (DeleteEntry). Entries with FILE_ATTRIBUTE_SYSTEM are kept. With
// StopOnFailure the first failure ends it. True when every step succeeded.
using TKelpTreeFileDelete = std::function<bool(const TKelpTreeFolder& folder, const std::wstring& name)>;
bool kpDeleteTreeContent(const TKelpTreeFolder& folder, bool recursive, bool stopOnFailure,
                         const TKelpTreeFileDelete& deleteFile = {});

// Names below one top, each reached from the top level by level as a walk reaches it, so a level
// swapped for a link leads nowhere; the folders of one name are kept open for the next, and names
// in one folder share them.
class TKelpTree {
public:
  // Opens Top (kpOpenTreeTop). False when it is missing, no folder, or a link.
  bool Open(const std::wstring& top);
  bool Valid() const noexcept { return !FTopName.empty() || !FLevels.empty(); }
  const std::wstring& Path() const noexcept { return FPath; }  // the top, with a trailing "\"

  // FileName lies below the top: it starts with the top's path (ignoring case) and the rest is a
  // safe relative name (kpIsSafeRelativeName).
  bool Contains(const std::wstring& fileName) const;
  // The open folder that holds FileName and, in Name, FileName's last component. For the top
  // itself that is the folder above it (the top is closed then, so it can go). Null when FileName
  // is neither the top nor below it, or a level is missing, no folder or a link (FailedPath names
  // it). With Create the missing levels are made.
  const TKelpTreeFolder* FolderOf(const std::wstring& fileName, std::wstring& name, bool create = false);
  // The level at which the last FolderOf failed, as FileName spelled it.
  const std::wstring& FailedPath() const noexcept { return FFailedPath; }

private:
  std::wstring FPath;
  std::wstring FTopName;
  TKelpTreeFolder FParent;
  std::vector<TKelpTreeFolder> FLevels;  // the top, then the folders of the last name
  std::vector<std::wstring> FLevelNames;  // the names of FLevels[1..]
  std::wstring FFailedPath;
};

// What the system calls Path: for an existing one its final path (links, short names and the
// "\\?\" forms resolved), for a missing one the deepest existing folder's final path followed by
// the rest; "." and ".." are resolved first, and the result has no "\\?\" prefix and a trailing
// "\" when Path has one. Path made absolute when nothing of it exists.
std::wstring kpResolvedPath(const std::wstring& path);
