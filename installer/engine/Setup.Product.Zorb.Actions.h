#pragma once
// The product's actions, in the order the product description runs them.
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Classes.StringList.h"
#include "Platform.Handles.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Utils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TKelpTree;

// ---- User profiles, folder helpers and update tasks --------------------------------------------
// Every operation here reads the context Setup (EInvalidOperation without one) and the product
// description's versions: InstalledVersion is the version found at the destination (0 for none),
// the new version the one being installed.

// One user's profile folders of the product, each with a trailing "\".
class TSetupProfileInfo : public TObject {
  PLATFORM_CLASS(TSetupProfileInfo, TObject)
public:
  std::wstring Name;        // the user's name, or "SingleUser" for a portable installation
  std::wstring TargetPath;  // the profile folder of the version being installed
  std::wstring SourcePath;  // the profile folder of the installed version
};

// The profiles of the installed product, in the order of the users; owns them.
class TSetupProfileInfoList : public TKelpObjectListOf<TSetupProfileInfo> {
  PLATFORM_CLASS(TSetupProfileInfoList, TKelpObjectListOf<TSetupProfileInfo>)
public:
  TSetupProfileInfoList();

  // Portable: the one profile "SingleUser" inside the destination; otherwise one per user that
  // TSetupUsers reports, through AddProfile. Raises what the user enumeration raises.
  void Populate();
  // Adds the profile of Name (AppDataPath empty: the portable one) when its source folder exists
  // and no profile of this list has that folder already (the current user is reported twice).
  // Raises "Setup has wrong config" for a script without a product name.
  void AddProfile(const std::wstring& name, const std::wstring& appDataPath);
  // "Argument out of range" outside 0..Count-1.
  TSetupProfileInfo* GetItem(int index) const { return TKelpObjectListOf<TSetupProfileInfo>::GetItem(index); }

private:
  TOwned<TKelpStringSet> FSourcePaths;  // the SourcePath of every profile, ignoring case
};

class TSetupProfileHelper {
public:
  TSetupProfileHelper() = delete;

  // AppDataPath + the product name ("Zorb3" for a version below 4000) + "\"; for an empty
  // AppDataPath the destination's "Profile\". Raises "Setup has wrong config" without a name.
  static std::wstring GetProfilePath(const std::wstring& appDataPath, int32_t version);
  static std::wstring GetTargetPath(const std::wstring& appDataPath);  // for the new version
  static std::wstring GetSourcePath(const std::wstring& appDataPath);  // for InstalledVersion
};

class TSetupHelper {
public:
  TSetupHelper() = delete;

  // Copies the tree Source into Target, overwriting; nothing when both name the same folder
  // (ignoring case). With DeleteSource the source tree is deleted afterwards (what cannot be
  // deleted stays). EInstallerInstallError 'Cannot copy "<Source>" to "<Target>"' when the copy
  // fails.
  static void CopyFolder(const std::wstring& source, const std::wstring& target, bool deleteSource);
  // Removes every entry of List that starts with Prefix, ignoring case; the others keep their
  // order.
  static void Unlist(TKelpStringList& list, const std::wstring& prefix);
  // EmptyOnly: removes Path when it is an empty folder. Otherwise deletes the folder with
  // everything in it (a junction loses only its link; a file in use goes at the next restart,
  // and the folders that still hold something stay). Everything is reached and removed through
  // handles, each entry checked on its own (Kelp.Utils.FileSystem.Tree.h): a folder swapped for a
  // link while this runs leads nowhere, and a host link under Wine, which the system cannot remove
  // alone, stays with its target. Raises nothing.
  static void RemoveFolder(const std::wstring& path, bool emptyOnly);
  // The same for Path below Tree's top (or the top itself), every folder between the two checked.
  static void RemoveFolder(TKelpTree& tree, const std::wstring& path, bool emptyOnly);
};

// Unregisters the old shell-menu servers in the destination's "System\" (their own
// DllUnregisterServer) and deletes them. From a destination that others than the administrators
// can change (kpHostIsUserWritable) they are only deleted: this elevated process loads no code
// from there. Raises nothing.
class TSetupUpdateTaskRemoveShellMenu : public TSetupUpdateTask {
  PLATFORM_CLASS(TSetupUpdateTaskRemoveShellMenu, TSetupUpdateTask)
public:
  void Execute(TKelpStringList& deleteList) override;
};

// Removes the uninstall entries "Zorb3" and "Zorb" that belong to the destination; entries of
// installations elsewhere stay. Raises nothing.
class TSetupUpdateTaskRemoveUninstallInfo : public TSetupUpdateTask {
  PLATFORM_CLASS(TSetupUpdateTaskRemoveUninstallInfo, TSetupUpdateTask)
public:
  void Execute(TKelpStringList& deleteList) override;
};

// Deletes the desktop shortcuts and Start-menu folders named "Zorb" (and "Zorb3" below 4000),
// the current user's and everyone's. Raises nothing.
class TSetupUpdateTaskRemoveShortcuts : public TSetupUpdateTask {
  PLATFORM_CLASS(TSetupUpdateTaskRemoveShortcuts, TSetupUpdateTask)
public:
  void Execute(TKelpStringList& deleteList) override;
};

// Runs '"<destination>Zorb.exe" /SKIPUAC /REG=U' and waits for its end (a program that does not
// start is passed over), then removes the product's uninstall entry. From a destination that
// others than the administrators can change (kpHostIsUserWritable) the program is started as the
// user through the spawn service's unelevated parent, without a wait, and not at all without such
// a parent. Raises "Setup has wrong config" for a script without a product name.
class TSetupUpdateTaskRemoveFromRegistry : public TSetupUpdateTask {
  PLATFORM_CLASS(TSetupUpdateTaskRemoveFromRegistry, TSetupUpdateTask)
public:
  void Execute(TKelpStringList& deleteList) override;
};

// Carries one profile over to the new version: copies its old folder into the new one (which
// leaves the delete list), renames the files whose names changed and queues the files that are
// no longer used, by the version found at the destination. EInstallerInstallError when the copy
// fails; EOSError 'Cannot rename "<old>" to "<new>". <system text>' when a rename fails.
class TSetupUpdateTaskUpdateConfigs : public TSetupUpdateTask {
  PLATFORM_CLASS(TSetupUpdateTaskUpdateConfigs, TSetupUpdateTask)
public:
  explicit TSetupUpdateTaskUpdateConfigs(TSetupProfileInfo& profile) : FProfile(profile) {}

  TSetupProfileInfo& Profile() const noexcept { return FProfile; }
  void Execute(TKelpStringList& deleteList) override;

private:
  TSetupProfileInfo& FProfile;  // not owned
};

// ---- Actions ------------------------------------------------------------------------------------

// Closes every running copy of the product and its tools; first in every run. A pass asks the
// first top-level window of each of the product's seven window classes, one after another, to
// close and waits for its answer; 2 s after each pass the next one starts, until a pass finds
// none. A window that stops answering messages is no longer waited for (and not asked again
// while its answer is due). Raises nothing.
class TSetupActionCloseApplications : public TSetupAction {
  PLATFORM_CLASS(TSetupActionCloseApplications, TSetupAction)
public:
  // EOSError when the cancellation event cannot be made.
  TSetupActionCloseApplications();

  // Ends the action's waits at once; it returns without another pass.
  void Cancel() override;

protected:
  void Execute() override;

private:
  struct TCloseRequest;
  TKernelHandle FCancelled;
  bool FAnnounced = false;  // the status names the closing once a window is found
  std::vector<std::shared_ptr<TCloseRequest>> FRequests;  // asked, answer not seen yet

  bool ClosePass();
  void AskToClose(HWND window);
  std::shared_ptr<TCloseRequest> PendingRequest(HWND window);
  std::shared_ptr<TCloseRequest> SendCloseRequest(HWND window);
  bool WaitUnlessCancelled(DWORD timeout, const std::function<bool()>& done);
  static void CALLBACK CloseAnswered(HWND window, UINT message, ULONG_PTR data, LRESULT result);
};

class TSetupPrepareTrees;  // the folders the action reaches files in, each as a tree

// Clears the way for the new files: finds the profiles, chooses the update tasks, writes the
// backup archive "<destination>!Backup\z Before install <version> [yyyy.MM.dd hh-mm-ss].zip" of
// the installation found at the destination and of the profiles (not with NOBACKUP), keeps the
// user's folders on an update, queues old archives beyond the newest three (never this run's),
// obsolete files and the product's component files, runs the tasks and deletes what is queued,
// then the folders that this emptied.
//
// Failures: EInstallerBackupError for anything that goes wrong while the archive is written, and
// EInstallerInstallError when the backup folder cannot be made, both before anything is deleted;
// the tasks' errors. Deleting raises nothing: a locked file is deleted at the next restart.
// A cancelled run stops before the next file is archived (the unfinished archive removed) or,
// after the backup, before the tasks: either way nothing has been deleted.
class TSetupActionPrepare : public TSetupAction {
  PLATFORM_CLASS(TSetupActionPrepare, TSetupAction)
public:
  TSetupActionPrepare();

  const TSetupProfileInfoList& Profiles() const noexcept { return *FProfiles; }
  // The destination, the kind of installation, the backup and another installation found.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;

protected:
  void Execute() override;

private:
  TOwned<TSetupProfileInfoList> FProfiles;
  int32_t FDone = 0;
  TOwned<TKelpObjectListOf<TSetupUpdateTask>> FTasks;
  int32_t FTotal = 0;
  std::wstring FArchiveName;  // the archive this run wrote; empty when it wrote none

  void PopulateTasks();
  void Backup(TKelpStringList& deleteList);
  void WriteArchive(const TSetupFileList& files, TSetupPrepareTrees& trees);
  void StepDone();
  void QueueOldBackups(TKelpStringList& deleteList) const;
  void RunTasks(TKelpStringList& deleteList);
  void DeleteQueued(const TKelpStringList& deleteList);
};

// Runs the add-on offer's installer with the user's choices (section Common: AddonsViewer,
// AddonsExtensions, AddonsShortcuts). Nothing is read, written or started when none is chosen.
// Otherwise the entry that addons.ini names in P4 is written, under its file name only, into a new
// folder that only administrators can change, held against writing and deletion until the shell
// has been asked to start it with the parameters of CL, and left there; the offer is not waited
// for and a failed start is ignored. Raises EInstallerInstallError 'Cannot locate "<name>" file in
// setup archive' for a missing addons.ini or entry, EConvertError for a CL whose placeholders do
// not take the one text, and EOSError or EFCreateError when the file cannot be written; nothing is
// written before these checks pass.
class TSetupActionAddonsInstall : public TSetupAction {
  PLATFORM_CLASS(TSetupActionAddonsInstall, TSetupAction)
public:
  // Section PageAddons: Title, then CB1 (viewer), CB2 (extensions), CB3 (shortcuts) when chosen.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;

protected:
  void Execute() override;
};

// Extracts the product's files, then writes the uninstaller, its package and its entry.
// Progress runs with the files: before file i of n it is (i + 1) * 100 / n, rounded down.
//
// Its rollback (a run that failed or was cancelled from here on): with no installation found at
// the destination when the run began, the files that were not there when the extraction began
// are deleted (the product's, the uninstaller and its package), then the folders it made as far
// as they are empty, and the uninstall entry when it names the destination; over an installation,
// unless the uninstaller was written whole, the uninstaller is written again with a list of the
// old installation's files (from the package there) and of those the extraction began with, and
// its entry (unless portable), so the installation can be removed as one.
class TSetupActionExtract : public TSetupAction {
  PLATFORM_CLASS(TSetupActionExtract, TSetupAction)
public:
  using TScriptFiles = std::vector<const TSetupScriptFile*>;

  void Rollback() override;

  // Copies this executable to Folder + "Uninstall.exe" (replacing one there) and writes beside
  // it "Uninstall.dat", the uninstall package (LZMA level 4) with the one entry "Uninstall.ini":
  // Settings without their section "Uninstall", then that section listing Files (their expanded
  // names, in order), the package and the executable, each relative to the destination when it
  // lies there, with "Count". Then, unless portable, the Add/Remove Programs entry. The copy
  // raises EOSError "<system text> (<exe> -> <copy>)"; the package raises what its file raises.
  static void CreateUninstaller(const std::wstring& folder, const TScriptFiles& files);
  // Appends the expanded FileName as the next numbered key of Ini's section "Uninstall" (relative
  // to the destination when it lies there) and counts it in "Count". Each entry costs the same:
  // the section is started with "Count" as its first line, so it holds only what this routine
  // wrote.
  static void AddUninstallEntry(TKelpIniFile& ini, const std::wstring& fileName);

protected:
  // The Components entries of the language's family, each extracted in order (any failure ends
  // the run with the entry's error), then CreateUninstaller in the destination. The executable's
  // copy is made while the files are written; a failed extraction removes it again, and a failed
  // copy fails the action once the files are written.
  void Execute() override;

private:
  std::vector<std::wstring> FNewFiles;     // the targets that were not there when it began
  std::vector<std::wstring> FNewFolders;   // the folders that were not there, outermost first
  bool FUninstallerStarted = false;        // the uninstaller's package or entry may be written
  bool FUninstallerWritten = false;        // the uninstaller, its package and its entry are

  void NoteWhatIsNew(const std::wstring& folder, const TScriptFiles& files);
  void RemoveWhatIsNew();
  void ListWhatIsInstalled();
  // The copy of the executable to Folder + "Uninstall.exe" that CreateUninstaller makes.
  static void CopyUninstaller(const std::wstring& folder);
  // CreateUninstaller after the copy of the executable; Names are script names or full paths.
  static void WriteUninstaller(const std::wstring& folder, const std::vector<std::wstring>& names);
};

// Writes the product's configuration file <D>Zorb.ini: its section Integration becomes the
// options' one, its section System holds exactly ID (a new GUID), DefaultLang, UserMode and
// Version; every other section stays as it was, in the encoding the file was read in. The file is
// read and written through one checked open (TSetupExtractHelper::OpenDestinationFile), so one
// that is a link is neither read nor written: EInstallerInstallError '"<name>" is a junction or
// symbolic link; Setup writes nothing through it'. A file whose text does not decode as it stands
// (an invalid byte for its encoding, UTF-32) is left as it was and raises EEncodingError
// 'Cannot read file "<name>". <decoding error>'; one that cannot be written raises
// EInstallerInstallError 'Cannot create file "<name>". <system text>'.
//
// Its rollback: with no installation found at the destination when the run began, a Zorb.ini
// that was not there before the action is deleted.
class TSetupActionConfig : public TSetupAction {
  PLATFORM_CLASS(TSetupActionConfig, TSetupAction)
public:
  void Rollback() override;

protected:
  void Execute() override;

private:
  bool FMadeFile = false;
};

// Lets the product's executable register its shell integration: runs "<D>Zorb.exe" /SKIPUAC with
// the registration switches of the options chosen in section Integration and waits for it; from
// a destination that others than the administrators can change it is started as the user, as
// TSetupUpdateTaskRemoveFromRegistry does. Nothing runs without the executable or without a
// chosen option. Raises nothing: a failed start and the product's exit code are not looked at.
// Its rollback, with no installation found at the destination when the run began and after the
// program was started: the product's executable unregisters it again ("/SKIPUAC /REG=U"), as the
// uninstaller has it do.
class TSetupActionIntegrate : public TSetupAction {
  PLATFORM_CLASS(TSetupActionIntegrate, TSetupAction)
public:
  // Section PageIntegration/LB2: CB4 (integration), CB5 (context menu), CB3 (associations) when on.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;
  void Rollback() override;

protected:
  void Execute() override;

private:
  bool FStarted = false;
};

// Creates the script's shortcuts in the locations chosen in section Integration ($DESKTOP,
// $STARTMENU); from Windows 8 on only those to programs. A link is written only when it is missing,
// unreadable or points elsewhere, so a link that is right keeps its file untouched. An entry whose
// name does not expand to an absolute path, or whose folder cannot be created, is skipped; nothing
// raises. Its rollback deletes the links that were not there before it, points those it rewrote
// at the targets they had again, then removes the folders it made for them as far as they are
// empty.
class TSetupActionShortcuts : public TSetupAction {
  PLATFORM_CLASS(TSetupActionShortcuts, TSetupAction)
public:
  TSetupActionShortcuts();

  // The path variables of the enabled locations, set when the action runs.
  TKelpStringList& Locations() const noexcept { return *FLocations; }

  // Section PageIntegration/LB1: CB1 (desktop), CB2 (Start menu) when on.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;
  void Rollback() override;

protected:
  void Execute() override;

private:
  TOwned<TKelpStringList> FLocations;
  std::vector<std::wstring> FNewLinks;
  std::vector<std::pair<std::wstring, std::wstring>> FRewrittenLinks;  // each with its earlier target
  std::vector<std::wstring> FNewFolders;  // outermost first

  // Folders: the link folders looked at, for the folders the action makes.
  void CreateShortcut(const TSetupScriptFile& entry, TKelpStringSet& folders);
};

// Tells the shell that file associations changed, then gives it a second to settle. Raises nothing.
class TSetupActionUpdateShellCache : public TSetupAction {
  PLATFORM_CLASS(TSetupActionUpdateShellCache, TSetupAction)
protected:
  void Execute() override;
};

// Removes the product's ties to the system, running in order the tasks that remove the shell
// menu, the shortcuts, and the product's own registrations with its uninstall entry. Raises what
// the tasks raise ("Setup has wrong config" for a script without a product name).
class TSetupActionUninstallIntegration : public TSetupAction {
  PLATFORM_CLASS(TSetupActionUninstallIntegration, TSetupAction)
public:
  TSetupActionUninstallIntegration();

  const TKelpObjectListOf<TSetupUpdateTask>& Tasks() const noexcept { return *FTasks; }

protected:
  void Execute() override;

private:
  TOwned<TKelpObjectListOf<TSetupUpdateTask>> FTasks;
};

// Deletes the installed files that "Uninstall.ini" of the uninstall package lists (names relative
// to the destination), then the folders on their paths below the destination that this emptied,
// deepest first (folders it never listed a file in stay, empty or not);
// with RemoveBackups (section Common; default on in automatic mode) the backup folder, and with
// RemoveContent (default off) the portable profile, every user's profile folder of a user-mode
// installation and, together with RemoveBackups, the whole destination. An entry that is no safe
// name below the destination (kpIsSafeRelativeName: a drive, a root, "..", a stream) is passed
// over, and every entry is reached from the destination when it is deleted, each folder on the
// way checked then (a junction or link, or one put there while the deletions run, is never
// followed), so nothing outside the destination and the product's profile folders is deleted. Raises EInstallerInstallError
// 'Cannot locate "Uninstall.ini" file in setup archive' before anything is deleted; a file that
// cannot be deleted is deleted at the next restart and a folder that cannot be removed stays.
class TSetupActionUninstallFiles : public TSetupAction {
  PLATFORM_CLASS(TSetupActionUninstallFiles, TSetupAction)
protected:
  void Execute() override;

private:
  struct TFolder {
    std::wstring Path;  // with a trailing "\"
    bool WholeContent;  // deleted with everything in it, else only when empty
  };

  std::vector<TFolder> CreateDirsList(const TKelpStringList& files) const;
  TOwned<TKelpStringList> CreateFileList() const;
};
