#pragma once
// Helpers of the engine's actions: the product's entry in the list of installed programs, lists
// of files to copy or archive, the recursive file search, deletion of files that may be locked,
// the user profiles, the unregistration of COM servers and the ready page's summary text.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.Classes.StringList.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Config.h"

#include <functional>
#include <string>

class TKelpTree;
class TKelpTreeFolder;

// The product's entry in the system's list of installed programs: the key
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\<KeyName>, whose twin of
// the 32-bit view lies under Software\Wow6432Node\. Only Register raises; removal and lookup pass
// over a key that cannot be opened or deleted.
class TSetupAppRepo {
public:
  TSetupAppRepo() = delete;

  // Replaces the entry of DisplayName (removed from both views first) by one in the 64-bit view:
  // NoModify and NoRepair 1, DisplayIcon the uninstaller, DisplayName, DisplayVersion, InstallDate
  // (today, local, yyyyMMdd), InstallPath (the uninstaller's folder with a trailing "\"),
  // Publisher, UninstallString (the uninstaller in double quotes), URLInfoAbout. Nothing for a
  // name whose key name is empty. EInstallerInstallError 'Cannot write <what> of the uninstall
  // entry "<key>". <system text>' when the key cannot be made or a value cannot be written.
  static void Register(const std::wstring& displayName, const std::wstring& uninstallerFileName,
                       const std::wstring& displayVersion, const std::wstring& publisher,
                       const std::wstring& urlInfoAbout);
  // Deletes the entry of Name with everything under it in the 64-bit view, then in the 32-bit one.
  static void Unregister(const std::wstring& name);
  // True with Path (trailing "\") when the entry of Name, in the 64-bit view or else the 32-bit
  // one, names an existing folder: its InstallPath, else the folder of UninstallString (with or
  // without double quotes), else that of DisplayIcon. False leaves Path untouched.
  static bool FindInstallPath(const std::wstring& name, std::wstring& path);
  // The parent key of the entries, with a trailing "\"; with Wow6432Node the 32-bit view's twin.
  static std::wstring GetKeyPath(bool wow6432Node);
  // Name without spaces and backslashes, so that it is one key and never a path of keys.
  static std::wstring GetKeyName(const std::wstring& name);
};

// ---- File lists and search --------------------------------------------------------------------

class TSetupFileListItem : public TObject {
  PLATFORM_CLASS(TSetupFileListItem, TObject)
public:
  std::wstring Target;  // the name the file gets elsewhere (its path inside an archive, say)
  std::wstring Source;  // the full path of an existing file
};

// Pairs of a source file and its target name, in insertion order; owns them.
class TSetupFileList : public TKelpObjectListOf<TSetupFileListItem> {
  PLATFORM_CLASS(TSetupFileList, TKelpObjectListOf<TSetupFileListItem>)
public:
  TSetupFileList() : TKelpObjectListOf<TSetupFileListItem>(true) {}

  void Add(const std::wstring& source, const std::wstring& target);
  // Every file under Folder (FindFiles with ExcludePrefix), Target = TargetPrefix + its path
  // relative to Folder. Raises what the search raises.
  void AddFolder(const std::wstring& folder, const std::wstring& excludePrefix, const std::wstring& targetPrefix);
  // Removes every item whose Source has the file name FileName (ignoring case).
  void RemoveByName(const std::wstring& fileName);
  // "Argument out of range" outside 0..Count-1.
  TSetupFileListItem* GetItem(int index) const { return TKelpObjectListOf<TSetupFileListItem>::GetItem(index); }
};

// Appends the full path of every file under Folder to List, sub-folders after a folder's files.
// A folder whose path (with its trailing "\") starts with ExcludePrefix taken as a whole folder
// name (a trailing "\" is added), ignoring case, is skipped with everything below it; an empty
// prefix skips nothing. A Folder that is itself a junction or link lists nothing, and reparse
// points inside are never entered, so the list stays inside Folder; whoever acts on the names
// later reaches them from Folder again (DeleteFileOrSchedule with a tree). Raises what the search
// raises.
void FindFiles(const std::wstring& folder, const std::wstring& excludePrefix, TKelpStringList& list);

// Deletes the file Name of Folder through one checked open (Kelp.Utils.FileSystem.Tree.h), its
// attributes cleared first; nothing when it is missing, a folder, or a link the system cannot
// open as itself (a junction or link opened as itself goes, its target untouched). The file is
// renamed to a unique name in its own folder first, so its name is free at once even while a
// program holds it; that new name is deleted, or at the next restart when a program holds the
// file. A file that cannot be renamed is deleted under its own name when possible; otherwise it
// stays, and its name is never scheduled itself. With Aside (a temporary folder of this run on
// the same volume, itself scheduled for deletion) a held file goes there instead, so its own
// folder can be removed at once; that folder is scheduled again after it. True when it is gone.
// Raises nothing.
bool DeleteEntryOrSchedule(const TKelpTreeFolder& folder, const std::wstring& name,
                           const TKelpTreeFolder* aside = nullptr);
// The same for FileName, its folder taken as the system resolves it; AsideFolder opened as Aside.
void DeleteFileOrSchedule(const std::wstring& fileName, const std::wstring& asideFolder = {});
// The same for FileName below Tree's top, every folder between the two checked as a walk checks
// it: nothing when it lies elsewhere or behind a link.
void DeleteFileOrSchedule(TKelpTree& tree, const std::wstring& fileName, const TKelpTreeFolder* aside = nullptr);

// ---- User profiles ----------------------------------------------------------------------------

class TSetupUsers {
public:
  TSetupUsers() = delete;

  // Receives a user's name (the last component of the profile folder) and application-data
  // folder (with a trailing "\").
  using TUserProc = std::function<void(const std::wstring& name, const std::wstring& appDataPath)>;

  // The current user first (from the shell), then every profile of the system's profile list
  // that resolves: not a ".bak" copy, an existing profile folder, and an AppData entry in the
  // user's shell folders (else the default user's) with %USERPROFILE% replaced by that folder.
  // The current user may come twice. Registry failures skip a profile; what Proc raises passes.
  static void Populate(const TUserProc& proc);
};

// ---- COM servers ------------------------------------------------------------------------------

class TSetupActiveX {
public:
  TSetupActiveX() = delete;

  // Loads LibraryName (its dependencies from its own folder and System32), calls its export
  // ProcName as a function without arguments (the result is ignored) and frees it. Nothing when
  // the library does not load or lacks the export.
  static void CallExport(const std::wstring& libraryName, const std::wstring& procName);
  // CallExport(LibraryName, "DllUnregisterServer").
  static void Unregister(const std::wstring& libraryName);
};

// ---- Ready page summary -----------------------------------------------------------------------
// Sections of " * " items, each line ended by CR LF, an empty line between two sections:
//   "Destination:", " * C:\Program Files\Zorb\", "", "Options:", " * Portable", ...
// A section is written only once an item follows it.
class TSetupSummaryBuilder : public TObject {
  PLATFORM_CLASS(TSetupSummaryBuilder, TObject)
public:
  TSetupSummaryBuilder();

  // The pending section becomes Text, with ":" appended unless it ends with one.
  void AddSection(const std::wstring& text);
  // Writes the pending section (after an empty line unless the text is empty), then the item.
  void AddItem(const std::wstring& text);
  // The same with the language text of Section/Key (TSetupResources::GetString of Setup).
  void AddLocalizedSection(const std::wstring& section, const std::wstring& key);
  void AddLocalizedItem(const std::wstring& section, const std::wstring& key);
  std::wstring ToString() const;

private:
  TOwned<TKelpStringBuilder> FBuilder;
  std::wstring FPendingSection;
};
