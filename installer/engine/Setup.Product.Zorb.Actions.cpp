#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.Math.h"
#include "Kelp.Threading.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.FileSystem.Tree.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Platform.Zip.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <initializer_list>

// ==== Closing, backup and update tasks ==========================================================

namespace {

const std::wstring& DestPath() { return SetupContext().DestPath(); }
int32_t InstalledVersion() { return SetupContext().ProductInfo().GetInstalledVersion(); }
bool HasOption(TSetupOption option) { return SetupContext().HasOption(option); }

void QueueIfExists(const std::wstring& fileName, TKelpStringList& deleteList) {
  if (kpFileExists(fileName))
    deleteList.Add(fileName);
}

// The destination held an installation of the product when the run began: a run that stops
// leaves it removable by its uninstaller; without one a run takes back what it made.
bool FoundInstallation() { return InstalledVersion() > 0; }

// Appends to Made the folders on the way to Folder that do not exist yet, outermost first; a
// folder in Seen is not looked at again, nor are those above it.
void NoteMissingFolders(const std::wstring& folder, TKelpStringSet& seen, std::vector<std::wstring>& made) {
  std::vector<std::wstring> missing;
  for (std::wstring level = kpIncludeTrailingPathDelimiter(folder);
       level.size() > 3 && seen.Include(level) && !kpDirectoryExists(level);
       level = kpExtractFilePath(kpExcludeTrailingPathDelimiter(level)))
    missing.push_back(level);
  made.insert(made.end(), missing.rbegin(), missing.rend());
}

// Removes those of Folders (each made by this run) that are empty, the deepest first. Nothing
// inside them is touched: what anybody put there since keeps its folder.
void RemoveMadeFolders(std::vector<std::wstring> folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& folder : folders)
    TSetupHelper::RemoveFolder(folder, true);
}

// The product's own undoing of its registrations, as the uninstaller has it run.
std::wstring ProductUnregistration() { return L"\"" + DestPath() + L"Zorb.exe\" /SKIPUAC /REG=U"; }

// Every file under Folder, recursively, when the folder exists.
void QueueFolder(const std::wstring& folder, TKelpStringList& deleteList) {
  if (kpDirectoryExists(folder))
    FindFiles(folder, L"", deleteList);
}

// The product's program is started elevated, and waited for, only from a destination that nobody
// but the administrators can change: from any other its user may have put any program there, so
// it is started through the unelevated parent instead, without a wait. A process that has no
// such parent does not start it.
void RunDestinationProgram(const std::wstring& commandLine) {
  if (!kpHostIsUserWritable(DestPath())) {
    TKelpProcess::Execute(commandLine, kpExecuteWait | kpExecuteShowWindow);
    return;
  }
  if (TSetupSpawnService::SpawnWindow() == nullptr || TSetupSpawnService::OwnWindow()) {
    kpLogFmt(kpLogFileName(), L"App", L"Not started, no unelevated process to start it as its user: %s",
             {commandLine});
    return;
  }
  try {
    TSetupSpawnService::Spawn(commandLine);
  } catch (const Exception& e) {
    kpLogException(kpLogFileName(), L"App", e, L"RunDestinationProgram");
  }
}

// A name ending with "\" is a folder whose files are queued; any other is one file.
void QueueEntry(const std::wstring& path, TKelpStringList& deleteList) {
  if (!path.empty() && path.back() == L'\\')
    QueueFolder(path, deleteList);
  else
    QueueIfExists(path, deleteList);
}

}  // namespace

// ---- Profiles ---------------------------------------------------------------------------------

TSetupProfileInfoList::TSetupProfileInfoList()
    : TKelpObjectListOf<TSetupProfileInfo>(true), FSourcePaths(MakeOwned<TKelpStringSet>(true)) {}

void TSetupProfileInfoList::Populate() {
  if (HasOption(soPortable)) {
    AddProfile(L"SingleUser", L"");
    return;
  }
  TSetupUsers::Populate([this](const std::wstring& name, const std::wstring& appDataPath) { AddProfile(name, appDataPath); });
}

void TSetupProfileInfoList::AddProfile(const std::wstring& name, const std::wstring& appDataPath) {
  TOwned<TSetupProfileInfo> profile = MakeOwned<TSetupProfileInfo>();
  profile->Name = name;
  profile->TargetPath = TSetupProfileHelper::GetTargetPath(appDataPath);
  profile->SourcePath = TSetupProfileHelper::GetSourcePath(appDataPath);
  // A profile folder that is a junction or link is its user's way into another's files: no walk
  // of this elevated process goes through it.
  TKelpTreeFolder source;
  if (!source.OpenTop(profile->SourcePath) || !FSourcePaths->Include(profile->SourcePath))
    return;
  Add(profile.get());
  (void)profile.release();
}

std::wstring TSetupProfileHelper::GetProfilePath(const std::wstring& appDataPath, int32_t version) {
  if (appDataPath.empty())
    return DestPath() + L"Profile\\";
  const std::wstring folder = version >= 4000 ? SetupContext().ProductInfo().GetProductName() : L"Zorb3";
  return kpIncludeTrailingPathDelimiter(appDataPath) + folder + L"\\";
}

std::wstring TSetupProfileHelper::GetTargetPath(const std::wstring& appDataPath) {
  return GetProfilePath(appDataPath, SetupContext().ProductInfo().GetProductVersionId());
}

std::wstring TSetupProfileHelper::GetSourcePath(const std::wstring& appDataPath) {
  return GetProfilePath(appDataPath, InstalledVersion());
}

// ---- Folder helpers ---------------------------------------------------------------------------

void TSetupHelper::CopyFolder(const std::wstring& source, const std::wstring& target, bool deleteSource) {
  if (kpSameText(source, target))
    return;
  if (!kpCopyDirectory(source, target, L"", true))
    RaiseFmt<EInstallerInstallError>(L"Cannot copy \"%s\" to \"%s\"", source, target);
  if (deleteSource)
    kpDeleteDirectory(source, true);
}

namespace {

// The survivors are gathered in one pass: deleting lines one by one would move the rest each time.
void RemoveWhere(TKelpStringList& list, const std::function<bool(const std::wstring&)>& unwanted) {
  TOwned<TKelpStringList> kept = MakeOwned<TKelpStringList>();
  kept->SetCapacity(list.Count());
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TKelpStringListItem* item = list.Item(i);
    if (!unwanted(item->String))
      kept->Add(item->String, item->Object, item->Interface.Get());
  }
  if (kept->Count() == list.Count())
    return;
  list.Clear();
  list.AddStrings(*kept);
}

}  // namespace

void TSetupHelper::Unlist(TKelpStringList& list, const std::wstring& prefix) {
  RemoveWhere(list, [&prefix](const std::wstring& entry) { return kpStartsWith(entry, prefix, true); });
}

namespace {

// The folder Name of Parent with what it holds (or, with EmptyOnly, only when it is empty), reached
// and emptied through handles: a junction or link, Name itself or inside it, loses only its link.
void RemoveFolderIn(const TKelpTreeFolder& parent, const std::wstring& name, bool emptyOnly) {
  if (!emptyOnly) {
    TKelpTreeFolder folder;
    if (folder.OpenChild(parent, name))
      kpDeleteTreeContent(folder, true, false, [](const TKelpTreeFolder& in, const std::wstring& entry) {
        return DeleteEntryOrSchedule(in, entry);
      });
  }
  parent.DeleteEntry(name, kpEntryFolder);
}

}  // namespace

void TSetupHelper::RemoveFolder(const std::wstring& path, bool emptyOnly) {
  TKelpTreeFolder parent;
  TKelpTreeFolder top;
  std::wstring name;
  kpOpenTreeTop(path, parent, top, name);
  top.Close();
  if (parent.Valid())
    RemoveFolderIn(parent, name, emptyOnly);
}

void TSetupHelper::RemoveFolder(TKelpTree& tree, const std::wstring& path, bool emptyOnly) {
  std::wstring name;
  if (const TKelpTreeFolder* parent = tree.FolderOf(path, name))
    RemoveFolderIn(*parent, name, emptyOnly);
}

// ---- Update tasks -----------------------------------------------------------------------------

// A server in a folder that users can change may hold anybody's code: it is deleted, never loaded
// into this elevated process.
void TSetupUpdateTaskRemoveShellMenu::Execute(TKelpStringList& /*deleteList*/) {
  const bool load = !kpHostIsUserWritable(DestPath());
  TKelpTree dest;
  if (!dest.Open(DestPath()))
    return;
  for (const wchar_t* name : {L"System\\zorb_menu32.dll", L"System\\zorb_menu64.dll"}) {
    const std::wstring library = DestPath() + name;
    if (!kpFileExists(library))
      continue;
    if (load)
      TSetupActiveX::Unregister(library);
    else
      kpLogFmt(kpLogFileName(), L"App", L"Not loaded from a folder that users can change: %s", {library});
    DeleteFileOrSchedule(dest, library);
  }
}

void TSetupUpdateTaskRemoveUninstallInfo::Execute(TKelpStringList& /*deleteList*/) {
  for (const wchar_t* name : {L"Zorb3", L"Zorb"}) {
    std::wstring path;
    if (TSetupAppRepo::FindInstallPath(name, path) && kpStartsWith(path, DestPath(), true))
      TSetupAppRepo::Unregister(name);
  }
}

namespace {

void RemoveShortcuts(const std::wstring& name) {
  if (name.empty())
    return;
  DeleteFileOrSchedule(ShellGetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY) + name + L".lnk");
  DeleteFileOrSchedule(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + name + L".lnk");
  for (int csidl : {CSIDL_STARTMENU, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTMENU})
    TSetupHelper::RemoveFolder(ShellGetSpecialFolderPath(csidl) + name, false);
}

}  // namespace

void TSetupUpdateTaskRemoveShortcuts::Execute(TKelpStringList& /*deleteList*/) {
  RemoveShortcuts(L"Zorb");
  if (InstalledVersion() < 4000)
    RemoveShortcuts(L"Zorb3");
}

void TSetupUpdateTaskRemoveFromRegistry::Execute(TKelpStringList& /*deleteList*/) {
  RunDestinationProgram(ProductUnregistration());
  TSetupAppRepo::Unregister(SetupContext().ProductInfo().GetProductName());
}

namespace {

// Where a step of the configuration update looks.
enum class TConfigFolder : uint8_t { Dest, DestSkins, Target };
enum class TConfigStep : uint8_t { Rename, Queue, QueueFolder };

struct TConfigRow {
  int32_t Below;  // the step runs when InstalledVersion is below this
  TConfigFolder Folder;
  TConfigStep Step;
  const wchar_t* Name;
  const wchar_t* NewName = nullptr;  // of a rename
  bool IgnoreErrors = false;
};

// The product's file names across its versions, in the order the steps run.
const TConfigRow kConfigRows[] = {
    {4000, TConfigFolder::Dest, TConfigStep::Rename, L"Zorb3.ini", L"Zorb.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Rename, L"Zorb3-cat.db", L"Zorb-cat.db"},
    {4000, TConfigFolder::Target, TConfigStep::Rename, L"zorb3_menu.ini", L"Zorb-ContextMenu.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Rename, L"Zorb3.ini", L"Zorb.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Rename, L"Zorb3ac.ini", L"Zorbac.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Rename, L"Zorb3ate.ini", L"Zorbate.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Queue, L"Zorb3-SkinLayout.ini"},
    {4000, TConfigFolder::Target, TConfigStep::Queue, L"Zorb3.bak"},
    {4000, TConfigFolder::Target, TConfigStep::Queue, L"Zorb3ac.bak"},
    {4000, TConfigFolder::Target, TConfigStep::Queue, L"Zorb3ate.bak"},
    {4500, TConfigFolder::DestSkins, TConfigStep::Queue, L"Aqua.skn"},
    {4500, TConfigFolder::DestSkins, TConfigStep::Queue, L"Graphite.skn"},
    {4600, TConfigFolder::Target, TConfigStep::Queue, L"AlbumArts.db"},
    {5020, TConfigFolder::Target, TConfigStep::Queue, L"AlbumArtCache.db", nullptr, true},
    {5020, TConfigFolder::Target, TConfigStep::Rename, L"AlbumArtsForURLs.db", L"AlbumArts.Custom.db", true},
    {5401, TConfigFolder::Dest, TConfigStep::Queue, L"System\\libsoxr.dll"},
    {5401, TConfigFolder::Dest, TConfigStep::QueueFolder, L"System\\Encoders\\"},
    {5401, TConfigFolder::Dest, TConfigStep::QueueFolder, L"System\\Data\\"},
};

void RenameIfExists(const std::wstring& oldName, const std::wstring& newName) {
  if (!kpFileExists(oldName) || kpMoveFile(oldName, newName))
    return;
  const DWORD error = GetLastError();
  throw EOSError(Format(L"Cannot rename \"%s\" to \"%s\". %s", oldName, newName, SysErrorMessage(error)), error);
}

void RunConfigStep(const TConfigRow& row, const std::wstring& folder, TKelpStringList& deleteList) {
  switch (row.Step) {
    case TConfigStep::Rename:
      RenameIfExists(folder + row.Name, folder + row.NewName);
      break;
    case TConfigStep::Queue:
      QueueIfExists(folder + row.Name, deleteList);
      break;
    case TConfigStep::QueueFolder:
      QueueFolder(folder + row.Name, deleteList);
      break;
  }
}

}  // namespace

void TSetupUpdateTaskUpdateConfigs::Execute(TKelpStringList& deleteList) {
  TSetupHelper::CopyFolder(FProfile.SourcePath, FProfile.TargetPath, false);
  TSetupHelper::Unlist(deleteList, FProfile.TargetPath);
  const int32_t installed = InstalledVersion();
  for (const TConfigRow& row : kConfigRows) {
    if (installed >= row.Below)
      continue;
    const std::wstring folder = row.Folder == TConfigFolder::Target ? FProfile.TargetPath
                                : row.Folder == TConfigFolder::DestSkins ? DestPath() + L"Skins\\"
                                                                         : DestPath();
    try {
      RunConfigStep(row, folder, deleteList);
    } catch (const Exception&) {
      if (!row.IgnoreErrors)
        throw;
    }
  }
}

// ---- Closing running applications -------------------------------------------------------------

namespace {

// The windows of the product and its tools, oldest versions first; the current main window last.
const wchar_t* const kProductWindowClasses[] = {
    L"TZorb2EditorForm", L"TZorb2MainW",      L"TZorb3MainWindow", L"TZorbATEForm",
    L"TZorbConverterMainForm", L"TZorbLibMainForm", L"TZorbMainForm",
};
constexpr DWORD kPassInterval = 2000;
// How often a wait looks at the answers and at the window it waits for.
constexpr DWORD kWaitSlice = 50;

// Answers to this thread's close requests arrive when it looks at its message queue.
void DeliverAnswers() {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

}  // namespace

// A close request whose answer reaches the thread that asked it. The window answers as soon as
// it has handled WM_CLOSE: at once, or only after its user answered a question.
struct TSetupActionCloseApplications::TCloseRequest {
  HWND Window = nullptr;
  bool Answered = false;  // written on the asking thread, by CloseAnswered
};

TSetupActionCloseApplications::TSetupActionCloseApplications() : FCancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!FCancelled)
    RaiseOSError(L"CreateEvent", GetLastError());
}

void TSetupActionCloseApplications::Cancel() { SetEvent(FCancelled.Get()); }

void TSetupActionCloseApplications::Execute() {
  for (;;) {
    const bool found = ClosePass();
    if (!found || !WaitUnlessCancelled(kPassInterval, nullptr))
      return;
  }
}

// The status names what happens only when a copy of the product runs.
bool TSetupActionCloseApplications::ClosePass() {
  bool found = false;
  for (const wchar_t* className : kProductWindowClasses) {
    if (WaitForSingleObject(FCancelled.Get(), 0) == WAIT_OBJECT_0)
      break;
    if (HWND window = FindWindowW(className, nullptr)) {
      if (!std::exchange(FAnnounced, true))
        SetStatus(GetCommonString(L"A8"));
      found = true;
      AskToClose(window);
    }
  }
  return found;
}

// A blocking send would hold the worker, and with it the cancellation, for as long as the window
// takes; a window that hangs would hold it for ever. The request goes out without blocking, and
// the wait for its answer ends also when the window is gone, has stopped answering messages, or
// the run is cancelled. A window whose answer is still due is not asked again.
void TSetupActionCloseApplications::AskToClose(HWND window) {
  std::shared_ptr<TCloseRequest> request = PendingRequest(window);
  if (!request)
    request = SendCloseRequest(window);
  if (!request)
    return;
  WaitUnlessCancelled(INFINITE, [&request] {
    return request->Answered || !IsWindow(request->Window) || IsHungAppWindow(request->Window);
  });
}

std::shared_ptr<TSetupActionCloseApplications::TCloseRequest> TSetupActionCloseApplications::PendingRequest(HWND window) {
  std::erase_if(FRequests, [](const std::shared_ptr<TCloseRequest>& r) { return r->Answered || !IsWindow(r->Window); });
  auto pending = std::find_if(FRequests.begin(), FRequests.end(),
                              [window](const std::shared_ptr<TCloseRequest>& r) { return r->Window == window; });
  return pending == FRequests.end() ? nullptr : *pending;
}

// The request travels with its own reference, so an answer that comes after the action stopped
// waiting for it still finds it; a window that never answers keeps those few bytes.
std::shared_ptr<TSetupActionCloseApplications::TCloseRequest> TSetupActionCloseApplications::SendCloseRequest(HWND window) {
  auto request = std::make_shared<TCloseRequest>();
  request->Window = window;
  auto token = std::make_unique<std::shared_ptr<TCloseRequest>>(request);
  if (!SendMessageCallbackW(window, WM_CLOSE, 0, 0, &CloseAnswered, reinterpret_cast<ULONG_PTR>(token.get())))
    return nullptr;
  (void)token.release();
  FRequests.push_back(request);
  return request;
}

void CALLBACK TSetupActionCloseApplications::CloseAnswered(HWND, UINT, ULONG_PTR data, LRESULT) {
  std::unique_ptr<std::shared_ptr<TCloseRequest>> token(reinterpret_cast<std::shared_ptr<TCloseRequest>*>(data));
  (*token)->Answered = true;
}

// Waits until Done (when given) holds or Timeout passed, delivering answers meanwhile; False when
// the run was cancelled.
bool TSetupActionCloseApplications::WaitUnlessCancelled(DWORD timeout, const std::function<bool()>& done) {
  const HANDLE cancelled = FCancelled.Get();
  const DWORD start = TKelpThread::GetTickCount();
  for (;;) {
    DeliverAnswers();
    if ((done && done()) || kpIsTimeout(start, timeout))
      return true;
    if (MsgWaitForMultipleObjects(1, &cancelled, FALSE, kWaitSlice, QS_SENDMESSAGE) == WAIT_OBJECT_0)
      return false;
  }
}

// ---- Prepare ----------------------------------------------------------------------------------

// The folders whose files the prepare action reaches by name, each one a tree: the destination
// and every profile's old and new folder. A name is reached from the innermost one that holds it,
// so no folder between the two is followed should it have become a link since it was listed.
class TSetupPrepareTrees {
public:
  explicit TSetupPrepareTrees(const TSetupProfileInfoList& profiles) {
    AddTop(DestPath());
    for (int i = 0; i < profiles.Count(); ++i) {
      AddTop(profiles.GetItem(i)->SourcePath);
      AddTop(profiles.GetItem(i)->TargetPath);
    }
  }

  // The tree of Path (a file, or a folder that may be a top itself); null when none holds it.
  TKelpTree* For(const std::wstring& path) {
    TTop* best = nullptr;
    for (TTop& top : FTops)
      if (kpStartsWith(kpIncludeTrailingPathDelimiter(path), top.Path, true) &&
          (best == nullptr || top.Path.size() > best->Path.size()))
        best = &top;
    if (best == nullptr)
      return nullptr;
    if (!best->Opened) {
      best->Opened = true;
      best->Tree.Open(best->Path);
    }
    return &best->Tree;
  }

private:
  struct TTop {
    std::wstring Path;
    TKelpTree Tree;
    bool Opened = false;
  };
  std::vector<TTop> FTops;  // filled once: For hands out pointers into it

  void AddTop(const std::wstring& path) {
    if (path.empty())
      return;
    for (const TTop& top : FTops)
      if (kpSameText(top.Path, path))
        return;
    FTops.push_back(TTop{path, TKelpTree(), false});
  }
};

namespace {

// Rebuilt by the product from other files: deleted with the installation, never archived.
const wchar_t* const kCacheFiles[] = {L"AlbumArts.cache", L"AlbumArts.db", L"AlbumArtsCache.db", L"AlbumArtCache.db",
                                      L"UpdateInstaller.exe"};

// The user's own folders and files, kept on an update; Plugins only from 3.60 on.
struct TKeptEntry {
  const wchar_t* Path;  // relative to the destination
  int32_t Above;        // kept when InstalledVersion is above this
};
const TKeptEntry kKeptOnUpdate[] = {
    {L"Plugins\\", 3599}, {L"Icons\\", INT32_MIN}, {L"System\\Data\\", INT32_MIN}, {L"System\\Encoders\\", INT32_MIN},
    {L"Skins\\", INT32_MIN}, {L"libwebp.dll", INT32_MIN},
};

// Files and plug-in folders that releases dropped; a name ending with "\" is a folder.
struct TObsoleteEntry {
  const wchar_t* Path;  // relative to the destination
  int32_t Below;        // obsolete when InstalledVersion is below this
};
const TObsoleteEntry kObsolete[] = {
    {L"libVorbis.dll", INT32_MAX},
    {L"Plugins\\Equalizer\\", 4002},
    {L"Plugins\\Crossfade\\", 4002},
    {L"Plugins\\CDRipper\\", 4002},
    {L"Plugins\\TagReader\\", 4002},
    {L"Plugins\\Playlists\\", 4002},
    {L"Plugins\\Scrobbler\\", 4699},
    {L"Plugins\\Waveform\\", 6000},
    {L"Plugins\\Analyzer\\AnalyzerGL.dll", 6000},
    {L"Plugins\\Winamp\\", INT32_MAX},
    {L"Plugins\\DSPBridge\\", INT32_MAX},
    {L"Plugins\\TrayControl\\", INT32_MAX},
    {L"Plugins\\Notifier\\", INT32_MAX},
    {L"Plugins\\Shoutcast\\", INT32_MAX},
    {L"Plugins\\Remote\\", INT32_MAX},
    {L"Plugins\\WebRadio\\", INT32_MAX},
};

std::wstring BackupFolder() { return DestPath() + L"!Backup\\"; }

bool IsInDestination(const TSetupScriptFile& component) {
  return kpStartsWith(SetupContext().Resources().ExpandPath(component.Name), DestPath(), true);
}

// The script's components of the chosen language's family, in script order: what the extraction
// writes.
TSetupActionExtract::TScriptFiles LanguageComponents() {
  const TSetupScriptGroup& components = SetupContext().Resources().Script().Components();
  const std::wstring family = SetupContext().Resources().GetLanguageFamily();
  TSetupActionExtract::TScriptFiles files;
  files.reserve(static_cast<size_t>(components.GetCount()));
  for (int i = 0; i < components.GetCount(); ++i)
    if (components.GetItem(i)->MatchesFamily(family))
      files.push_back(components.GetItem(i));
  return files;
}

// The version text comes from the script: cleaned as a file name, it cannot lead the archive out
// of the backup folder.
std::wstring BackupArchiveName() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::wstring name = Format(L"z Before install %s [%.4d.%.2d.%.2d %.2d-%.2d-%.2d].zip",
                                   SetupContext().ProductInfo().GetProductVersion(), now.wYear, now.wMonth, now.wDay,
                                   now.wHour, now.wMinute, now.wSecond);
  return BackupFolder() + kpValidateFileName(name, L'_');
}

// Portable: the whole destination; otherwise each profile under "Profiles\<name>\", then the
// destination under "Program\". The destination counts only when it holds an installation of
// the product: any other folder's files are not the installer's to archive and delete.
void AddArchiveSources(const TSetupProfileInfoList& profiles, TSetupFileList& files) {
  const bool installed = InstalledVersion() > 0;
  const std::wstring exclude = BackupFolder();
  if (HasOption(soPortable)) {
    if (installed)
      files.AddFolder(DestPath(), exclude, L"");
    return;
  }
  for (int i = 0; i < profiles.Count(); ++i) {
    const TSetupProfileInfo* profile = profiles.GetItem(i);
    files.AddFolder(profile->SourcePath, exclude, L"Profiles\\" + profile->Name + L"\\");
  }
  if (installed)
    files.AddFolder(DestPath(), exclude, L"Program\\");
}

[[noreturn]] void RaiseArchiveError(const std::wstring& archiveName, const Exception& e) {
  RaiseFmt<EInstallerBackupError>(L"The backup \"%s\" could not be written\r\n%s", archiveName, e.Message());
}

// A file this run wrote below the destination goes the way it came: reached from the destination,
// so a link put in its way since leads nowhere.
void DeleteBelowDestination(const std::wstring& fileName) {
  TKelpTree tree;
  std::wstring name;
  if (tree.Open(DestPath()))
    if (const TKelpTreeFolder* folder = tree.FolderOf(fileName, name))
      folder->DeleteEntry(name, kpEntryFile);
}

// Reached from its tree and checked on its handle: a file swapped for a link since it was listed
// is left out (it is not deleted either). The OS error is taken where it happened: unwinding may
// change the thread's last error.
void AddToArchive(TZipWriter& zip, const TSetupFileListItem& item, TSetupPrepareTrees& trees) {
  DWORD error = ERROR_SUCCESS;
  try {
    TFileHandle handle;
    std::wstring name;
    TKelpTree* tree = trees.For(item.Source);
    const TKelpTreeFolder* folder = tree != nullptr ? tree->FolderOf(item.Source, name) : nullptr;
    if (folder != nullptr)
      handle = folder->OpenEntry(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, TKelpEntryOpen::Existing,
                                 kpEntryFile);
    if (!handle) {
      error = GetLastError();
      if (error == kpErrorLinkRefused) {
        kpLogFmt(kpLogFileName(), L"App", L"Not archived, reached through a link: %s", {item.Source});
        return;
      }
    }
    TKelpFileStream source(handle.Release(), item.Source);
    zip.Add(&source, item.Target);
  } catch (const Exception& e) {
    if (error == ERROR_SUCCESS)
      error = GetLastError();
    RaiseFmt<EInstallerBackupError>(L"An error occurs while backuping the \"%s\" file (%d)\r\n%s\r\n%s", item.Source,
                                    kpFileSize(item.Source), e.Message(), SysErrorMessage(error));
  }
}

void KeepUsersFolders(TKelpStringList& deleteList) {
  const int32_t installed = InstalledVersion();
  for (const TKeptEntry& kept : kKeptOnUpdate)
    if (installed > kept.Above)
      TSetupHelper::Unlist(deleteList, DestPath() + kept.Path);
}

// The configuration keeps its sections through an update (the configuration action rewrites only
// its own), and the uninstaller with its package stays until the extraction replaces both: a run
// that fails on the way leaves an installation that its uninstaller and its entry can remove.
void KeepInstallationFiles(TKelpStringList& deleteList) {
  const std::wstring kept[] = {DestPath() + L"Zorb.ini", DestPath() + L"Uninstall.exe", DestPath() + L"Uninstall.dat"};
  RemoveWhere(deleteList, [&kept](const std::wstring& entry) {
    return std::any_of(std::begin(kept), std::end(kept), [&entry](const std::wstring& name) { return kpSameText(entry, name); });
  });
}

// A file that a program holds against replacing would stop the extraction after the old
// installation was deleted; it is waited for (or asked about) before anything is.
void CheckComponentsReplaceable() {
  for (const TSetupScriptFile* file : LanguageComponents())
    if (IsInDestination(*file))
      SetupContext().ExtractHelper().CheckReplaceable(*file);
}

void QueueObsoleteFiles(TKelpStringList& deleteList) {
  const int32_t installed = InstalledVersion();
  for (const TObsoleteEntry& obsolete : kObsolete)
    if (installed < obsolete.Below)
      QueueEntry(DestPath() + obsolete.Path, deleteList);
}

// The new files replace these whether they exist or not. A component outside the destination is
// no file of this installation to delete.
void QueueComponentFiles(TKelpStringList& deleteList) {
  const TSetupScriptGroup& components = SetupContext().Resources().Script().Components();
  for (int i = 0; i < components.GetCount(); ++i)
    if (IsInDestination(*components.GetItem(i)))
      deleteList.Add(SetupContext().Resources().ExpandPath(components.GetItem(i)->Name));
}

}  // namespace

TSetupActionPrepare::TSetupActionPrepare()
    : FProfiles(MakeOwned<TSetupProfileInfoList>()), FTasks(MakeOwned<TKelpObjectListOf<TSetupUpdateTask>>(true)) {}

void TSetupActionPrepare::Execute() {
  FDone = 0;
  TOwned<TKelpStringList> deleteList = MakeOwned<TKelpStringList>();
  // The profiles belong to the installation found here: a fresh one leaves them where they are.
  if (InstalledVersion() > 0)
    FProfiles->Populate();
  PopulateTasks();
  FTotal = FTasks->Count();
  if (!HasOption(soNoBackup))
    Backup(*deleteList);
  if (HasOption(soUpdate))
    KeepUsersFolders(*deleteList);
  QueueOldBackups(*deleteList);
  QueueObsoleteFiles(*deleteList);
  QueueComponentFiles(*deleteList);
  KeepInstallationFiles(*deleteList);
  deleteList->RemoveDuplicates();
  CheckComponentsReplaceable();
  CheckCancelled();  // the last point at which a cancelled run leaves the installation as it was
  RunTasks(*deleteList);
  DeleteQueued(*deleteList);
}

void TSetupActionPrepare::PopulateTasks() {
  const bool update = HasOption(soUpdate);
  if (!HasOption(soPortable) && (!update || InstalledVersion() < 4000)) {
    FTasks->Add(New<TSetupUpdateTaskRemoveShellMenu>());
    FTasks->Add(New<TSetupUpdateTaskRemoveUninstallInfo>());
    FTasks->Add(New<TSetupUpdateTaskRemoveShortcuts>());
  }
  if (update)
    for (int i = 0; i < FProfiles->Count(); ++i)
      FTasks->Add(New<TSetupUpdateTaskUpdateConfigs>(*FProfiles->GetItem(i)));
}

void TSetupActionPrepare::Backup(TKelpStringList& deleteList) {
  TOwned<TSetupFileList> files = MakeOwned<TSetupFileList>();
  AddArchiveSources(*FProfiles, *files);
  FTotal += files->Count();
  deleteList.SetCapacity(deleteList.Count() + files->Count());
  for (int i = 0; i < files->Count(); ++i)
    deleteList.Add(files->GetItem(i)->Source);
  for (const wchar_t* cache : kCacheFiles)
    files->RemoveByName(cache);
  TSetupPrepareTrees trees(*FProfiles);
  WriteArchive(*files, trees);
}

// Nothing is deleted before the archive is complete: every failure on the way, up to the last
// byte written at Close, stops the run here. A partial archive stays where it is.
// The archive is written into the destination like the product's files: a backup folder that is
// a link is not written through.
void TSetupActionPrepare::WriteArchive(const TSetupFileList& files, TSetupPrepareTrees& trees) {
  if (files.Count() == 0)
    return;
  SetStatus(GetCommonString(L"A1"));
  const std::wstring archiveName = BackupArchiveName();
  TOwned<TKelpFileStream> archive;
  TOwned<TZipWriter> zip;
  try {
    archive = SetupContext().ExtractHelper().OpenDestinationFile(archiveName, false);
    zip = MakeOwned<TZipWriter>(archive.get());
  } catch (const EFOpenError& e) {
    RaiseArchiveError(archiveName, e);
  }
  FArchiveName = archiveName;
  try {
    for (int i = 0; i < files.Count(); ++i) {
      CheckCancelled();
      AddToArchive(*zip, *files.GetItem(i), trees);
      StepDone();
    }
  } catch (const EAbort&) {
    // An archive cut short is no backup, and it would count among the three that are kept. It is
    // abandoned, not closed: should it outlast its deletion, no reader takes it for a whole one.
    zip->Abandon();
    zip.reset();
    archive.reset();
    DeleteBelowDestination(archiveName);
    FArchiveName.clear();
    throw;
  }
  try {
    zip->Close();
  } catch (const Exception& e) {
    RaiseArchiveError(archiveName, e);
  }
}

void TSetupActionPrepare::StepDone() {
  ++FDone;
  if (FTotal > 0)
    SetProgress(MulDiv(FDone, 100, FTotal));
}

// Only the newest three archives stay, and this run's is always one of them, even when a clock
// set back or an older version's name makes it sort first.
void TSetupActionPrepare::QueueOldBackups(TKelpStringList& deleteList) const {
  TOwned<TKelpStringList> archives = MakeOwned<TKelpStringList>();
  kpEnumFiles(BackupFolder(), L"*.zip;", [&](const std::wstring& fileName) {
    if (!kpSameText(fileName, FArchiveName))
      archives->Add(fileName);
  });
  archives->Sort();
  const int32_t kept = FArchiveName.empty() ? 3 : 2;
  for (int32_t i = 0; i < archives->Count() - kept; ++i)
    deleteList.Add(archives->GetString(i));
}

// The status texts speak of the installed version: a fresh installation runs its steps quietly.
void TSetupActionPrepare::RunTasks(TKelpStringList& deleteList) {
  if (FoundInstallation())
    SetStatus(GetCommonString(L"A5"));
  for (int i = 0; i < FTasks->Count(); ++i) {
    TSetupUpdateTask* task = FTasks->GetItem(i);
    task->Execute(deleteList);
    StepDone();
  }
}

// Only the folders that directly held a listed file are tried; sorted, a folder comes after its
// parent, so walking backwards empties the deepest first.
void TSetupActionPrepare::DeleteQueued(const TKelpStringList& deleteList) {
  if (FoundInstallation())
    SetStatus(GetCommonString(L"A3"));
  TSetupPrepareTrees trees(*FProfiles);
  TOwned<TKelpStringList> folders = MakeOwned<TKelpStringList>();
  TOwned<TKelpStringSet> seen = MakeOwned<TKelpStringSet>(true);
  for (int32_t i = 0; i < deleteList.Count(); ++i) {
    const std::wstring fileName = deleteList.GetString(i);
    if (TKelpTree* tree = trees.For(fileName))
      DeleteFileOrSchedule(*tree, fileName);
    else
      DeleteFileOrSchedule(fileName);
    const std::wstring folder = kpExtractFilePath(fileName);
    if (seen->Include(folder))
      folders->Add(folder);
  }
  folders->Sort();
  for (int32_t i = folders->Count() - 1; i >= 0; --i) {
    const std::wstring folder = folders->GetString(i);
    if (TKelpTree* tree = trees.For(folder))
      TSetupHelper::RemoveFolder(*tree, folder, true);
    else
      TSetupHelper::RemoveFolder(folder, true);
  }
}

void TSetupActionPrepare::PopulateSummary(TSetupSummaryBuilder& builder) {
  builder.AddLocalizedSection(L"PageSetup", L"LB1");
  builder.AddItem(DestPath());
  builder.AddLocalizedSection(L"PageSetup", L"Title");
  builder.AddLocalizedItem(L"PageSetup", HasOption(soUpdate) ? L"CB1" : HasOption(soPortable) ? L"CB3" : L"CB2");
  if (!HasOption(soNoBackup) && FoundInstallation())
    builder.AddLocalizedItem(L"PageSetup", L"CB4");
  if (TProductInfoZorb::AnotherInstallationDetected()) {
    builder.AddLocalizedSection(L"PageSetup", L"Title");
    builder.AddLocalizedItem(L"PageSetup", L"W3");
  }
}

// ==== Extraction and the uninstaller ============================================================

namespace {

constexpr wchar_t kUninstallSection[] = L"Uninstall";
constexpr int kUninstallPackageLevel = 4;

// Appends Dest + every entry of List's section "Uninstall" that is a safe name below it. A Count
// beyond the section's lines names entries that cannot all exist: the walk stops at the line
// count, so a forged Count costs nothing.
void AddUninstallEntries(TKelpIniFile& list, const std::wstring& dest, TKelpStringList& files) {
  TOwned<TKelpStringList> keys = MakeOwned<TKelpStringList>();
  list.ReadKeys(kUninstallSection, *keys);
  const int32_t count = std::min(list.ReadInteger(kUninstallSection, L"Count", 0), keys->Count());
  files.SetCapacity(files.Count() + std::max(count, 0));
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring entry = list.ReadString(kUninstallSection, IntToStr(i), L"");
    if (kpIsSafeRelativeName(entry))
      files.Add(dest + entry);
  }
}

TKelpIniFileSection* FindSection(TKelpIniFile& ini, const std::wstring& name) {
  for (int32_t i = 0; i < ini.GetSectionCount(); ++i)
    if (kpSameText(ini.GetSectionName(i), name))
      return ini.GetSection(i);
  return nullptr;
}

// Count leads the section, so reading and raising it never walks the entries.
TKelpIniFileSection& UninstallSection(TKelpIniFile& ini) {
  if (TKelpIniFileSection* section = FindSection(ini, kUninstallSection))
    return *section;
  ini.WriteString(kUninstallSection, L"Count", L"0");
  return *FindSection(ini, kUninstallSection);
}

void WriteUninstallPackage(TKelpIniFile& ini, const std::wstring& fileName) {
  TMemoryStream text;
  ini.SaveToStream(text);
  text.SetPosition(0);
  TSetupPackageBuilder builder(kSetupPackageKey);
  builder.AddFile(text, L"Uninstall.ini");
  TOwned<TKelpFileStream> file = SetupContext().ExtractHelper().OpenDestinationFile(fileName, false);
  builder.Commit(*file, kUninstallPackageLevel);
}

[[noreturn]] void RaiseCopyError(const std::wstring& source, const std::wstring& target, DWORD error) {
  throw EOSError(Format(L"%s (%s -> %s)", SysErrorMessage(error), source, target), error);
}

// The copy of the running executable, made while the files are written: the two share nothing but
// the disk. It goes to a name of its own beside the uninstaller and takes the uninstaller's name
// only once every file is there, so a failed extraction leaves the uninstaller that was there
// before, and a component of the same name is replaced as when the copy came last. The copy is
// made, renamed and (when it is not wanted) deleted through one handle, opened inside the
// uninstaller's folder and checked there: a link planted under either name carries nothing
// elsewhere.
class TUninstallerCopy : public TThread {
  PLATFORM_CLASS(TUninstallerCopy, TThread)
public:
  explicit TUninstallerCopy(std::wstring target) : FTarget(std::move(target)), FCopy(FTarget + L".new") {}

  // Waits for the copy, then gives it the uninstaller's name. Raises what the copy raised, and
  // EOSError "<system text> (<exe> -> <uninstaller>)" when the name cannot be taken.
  void Finish() {
    WaitFor();
    if (FatalException()) {
      Discard();
      std::rethrow_exception(FatalException());
    }
    if (!kpRenameOpenEntry(FFile.Get(), *FFolder, kpExtractFileName(FTarget), true)) {
      const DWORD error = GetLastError();
      Discard();
      RaiseCopyError(kpGetExeFileName(), FTarget, error);
    }
    FFile.Reset();
  }
  // Stops the copy (an executable that carries its packages is large), waits for it and
  // removes it.
  void Discard() {
    FStop = true;
    WaitFor();
    if (FFile)
      kpDeleteOpenEntry(FFile.Get());
    FFile.Reset();
  }

protected:
  void Execute() override {
    const std::wstring exe = kpGetExeFileName();
    // A folder that cannot be made is reported by the extraction, or here by the copy.
    kpForceDirectories(kpExtractFilePath(FCopy));
    std::wstring name;
    FFolder = FTree.Open(kpExtractFilePath(FCopy)) ? FTree.FolderOf(FCopy, name) : nullptr;
    if (FFolder == nullptr)
      RaiseCopyError(exe, FTarget, GetLastError());
    FFolder->DeleteEntry(name, kpEntryFile);  // a copy an earlier run left
    FFile = FFolder->OpenEntry(name, GENERIC_WRITE | DELETE, 0, TKelpEntryOpen::CreateNew, kpEntryFile);
    const TFileHandle source(CreateFileW(kpLongPathForm(exe).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if ((!FFile || !source || !kpCopyFileContent(source.Get(), FFile.Get(), &FStop)) && !FStop)
      RaiseCopyError(exe, FTarget, GetLastError());
  }

private:
  std::wstring FTarget;
  std::wstring FCopy;
  TKelpTree FTree;
  const TKelpTreeFolder* FFolder = nullptr;  // inside FTree
  TFileHandle FFile;                         // the copy
  std::atomic<bool> FStop = false;           // the copy looks at it between its blocks
};

// The files moved aside go once the extraction has ended, however it ended.
struct TMovedAsideRemoval {
  TSetupExtractHelper& Helper;
  ~TMovedAsideRemoval() { Helper.RemoveMovedAside(); }
};

std::vector<std::wstring> NamesOf(const TSetupActionExtract::TScriptFiles& files) {
  std::vector<std::wstring> names;
  names.reserve(files.size());
  for (const TSetupScriptFile* file : files)
    names.push_back(file->Name);
  return names;
}

// An uninstall package is a few KiB: one larger than this was not written by the installer.
constexpr uint64_t kUninstallPayloadLimit = 64ull << 20;

// The files that the uninstall package in Dest lists, with the destination in front; none when
// there is no package or it cannot be read.
std::vector<std::wstring> InstalledFiles(const std::wstring& dest) {
  TOwned<TKelpStringList> files = MakeOwned<TKelpStringList>();
  try {
    TKelpFileStream file(dest + L"Uninstall.dat", fmOpenRead | fmShareDenyWrite);
    TSetupPackageReader package(file, kUninstallPayloadLimit);
    if (TOwned<TMemoryStream> text = package.TryGetFile(L"Uninstall.ini")) {
      TOwned<TKelpIniFile> list(TKelpIniFile::CreateInMemory());
      list->LoadFromStream(*text);
      AddUninstallEntries(*list, dest, *files);
    }
  } catch (const Exception& e) {
    kpLogException(kpLogFileName(), L"App", e, L"The installed uninstaller's list");
  }
  std::vector<std::wstring> names;
  names.reserve(static_cast<size_t>(files->Count()));
  for (int32_t i = 0; i < files->Count(); ++i)
    names.push_back(files->GetString(i));
  return names;
}

}  // namespace

void TSetupActionExtract::Execute() {
  SetStatus(GetCommonString(L"A4"));
  const TScriptFiles files = LanguageComponents();
  const std::wstring folder = SetupContext().DestPath();
  NoteWhatIsNew(folder, files);
  TMovedAsideRemoval movedAside{SetupContext().ExtractHelper()};
  TOwned<TUninstallerCopy> copy = MakeOwned<TUninstallerCopy>(folder + L"Uninstall.exe");
  copy->Start();
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      SetProgress(static_cast<int32_t>(std::trunc(static_cast<double>(i + 1) * 100.0 / static_cast<double>(files.size()))));
      ExtractFile(*files[i]);
    }
  } catch (...) {
    copy->Discard();
    throw;
  }
  SetStatus(GetCommonString(L"A7"));
  copy->Finish();
  FUninstallerStarted = true;
  WriteUninstaller(folder, NamesOf(files));
  FUninstallerWritten = true;
}

void TSetupActionExtract::CreateUninstaller(const std::wstring& folder, const TScriptFiles& files) {
  CopyUninstaller(folder);
  WriteUninstaller(folder, NamesOf(files));
}

// The existence of each target is looked at once, before anything is written: what is missing
// then and there afterwards is this run's.
void TSetupActionExtract::NoteWhatIsNew(const std::wstring& folder, const TScriptFiles& files) {
  TOwned<TKelpStringSet> seen = MakeOwned<TKelpStringSet>(true);
  NoteMissingFolders(folder, *seen, FNewFolders);
  std::vector<std::wstring> targets;
  targets.reserve(files.size() + 2);
  for (const TSetupScriptFile* file : files)
    targets.push_back(Resources().ExpandPath(file->Name));
  targets.push_back(folder + L"Uninstall.exe");
  targets.push_back(folder + L"Uninstall.dat");
  for (const std::wstring& target : targets) {
    if (!kpStartsWith(target, folder, true))
      continue;
    NoteMissingFolders(kpExtractFilePath(target), *seen, FNewFolders);
    if (!kpFileExists(target))
      FNewFiles.push_back(target);
  }
}

void TSetupActionExtract::Rollback() {
  if (FoundInstallation())
    ListWhatIsInstalled();
  else
    RemoveWhatIsNew();
}

// The entry goes first, while the folder it names is there to be recognised; another
// installation's entry stays.
void TSetupActionExtract::RemoveWhatIsNew() {
  const std::wstring& dest = DestPath();
  std::wstring registered;
  const std::wstring product = ProductInfo().GetProductName();
  if (FUninstallerStarted && TSetupAppRepo::FindInstallPath(product, registered) &&
      kpSameText(kpIncludeTrailingPathDelimiter(registered), dest))
    TSetupAppRepo::Unregister(product);
  {
    TKelpTree tree;
    if (tree.Open(dest))
      for (const std::wstring& file : FNewFiles)
        DeleteFileOrSchedule(tree, file);
  }
  RemoveMadeFolders(FNewFolders);
}

// The uninstaller that the prepare action kept lists the old files only: it is written again with
// this run's too, by this program, which reads the package it writes.
void TSetupActionExtract::ListWhatIsInstalled() {
  if (FUninstallerWritten)
    return;
  const std::wstring& dest = DestPath();
  std::vector<std::wstring> names;
  TOwned<TKelpStringSet> listed = MakeOwned<TKelpStringSet>(true);
  listed->Include(dest + L"Uninstall.dat");  // WriteUninstaller adds the two itself
  listed->Include(dest + L"Uninstall.exe");
  for (const std::wstring& file : InstalledFiles(dest))
    if (listed->Include(file))
      names.push_back(file);
  for (const std::wstring& file : FNewFiles)
    if (kpFileExists(file) && listed->Include(file))
      names.push_back(file);
  CopyUninstaller(dest);
  WriteUninstaller(dest, names);
}

void TSetupActionExtract::CopyUninstaller(const std::wstring& folder) {
  TOwned<TUninstallerCopy> copy = MakeOwned<TUninstallerCopy>(folder + L"Uninstall.exe");
  copy->Start();
  copy->Finish();
}

void TSetupActionExtract::WriteUninstaller(const std::wstring& folder, const std::vector<std::wstring>& names) {
  const std::wstring exe = folder + L"Uninstall.exe";
  const std::wstring dat = kpChangeFileExt(exe, L".dat");
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  ini->Assign(&Settings());
  ini->DeleteSection(kUninstallSection);
  for (const std::wstring& name : names)
    AddUninstallEntry(*ini, name);
  AddUninstallEntry(*ini, dat);
  AddUninstallEntry(*ini, exe);
  WriteUninstallPackage(*ini, dat);
  if (!SetupContext().HasOption(soPortable)) {
    TSetupProductInfo& product = ProductInfo();
    TSetupAppRepo::Register(product.GetProductName(), exe, product.GetProductVersionNo(), product.GetPublisher(),
                            product.GetHomePage());
  }
}

void TSetupActionExtract::AddUninstallEntry(TKelpIniFile& ini, const std::wstring& fileName) {
  std::wstring path = Resources().ExpandPath(fileName);
  const std::wstring& dest = SetupContext().DestPath();
  if (!dest.empty() && kpStartsWith(path, dest, true))
    path.erase(0, dest.size());
  TKelpIniFileSection& section = UninstallSection(ini);
  const int32_t count = section.ReadInteger(L"Count", 0);
  section.Add(Format(L"%d=%s", count, path));
  section.WriteString(L"Count", IntToStr(count + 1));
}


// ==== Configuration, shell integration, shortcuts and the add-on offer ========================

namespace {

// The user's integration choices, section Integration of the options.
struct TIntegrationChoices {
  bool IntegrateToWindows;
  bool RegisterContextMenu;
  bool AssociateWithFiles;
  bool ShortcutDesktop;
  bool ShortcutStartMenu;
};

TIntegrationChoices ReadIntegrationChoices() {
  TKelpIniFile& settings = TSetupAction::Settings();
  const bool portable = SetupContext().HasOption(soPortable);
  auto read = [&settings](const wchar_t* key, bool defaultValue) {
    return settings.ReadBool(L"Integration", key, defaultValue);
  };
  return {read(L"IntegrateToWindows", true), read(L"RegisterContextMenu", true), read(L"AssociateWithFiles", true),
          read(L"ShortcutDesktop", !portable), read(L"ShortcutStartMenu", !portable)};
}

// The add-on offer's choices, section Common of the options.
struct TAddonChoices {
  bool Viewer;
  bool Extensions;
  bool Shortcuts;

  bool Any() const noexcept { return Viewer || Extensions || Shortcuts; }
};

TAddonChoices ReadAddonChoices() {
  TKelpIniFile& settings = TSetupAction::Settings();
  return {settings.ReadBool(L"Common", L"AddonsViewer", false), settings.ReadBool(L"Common", L"AddonsExtensions", false),
          settings.ReadBool(L"Common", L"AddonsShortcuts", false)};
}

std::wstring ProductExecutable() { return SetupContext().DestPath() + L"Zorb.exe"; }

[[noreturn]] void RaiseCannotCreate(const std::wstring& fileName, DWORD error) {
  RaiseFmt<EInstallerInstallError>(L"Cannot create file \"%s\". %s", fileName, SysErrorMessage(error));
}

// "C:\..." or a UNC name: a link name that is anything else would land relative to whatever
// folder the worker happens to have as its current one.
bool IsAbsolutePath(const std::wstring& path) {
  if (kpIsUNCPath(path))
    return path.size() > 2;
  return path.size() > 2 && path[1] == L':' && path[2] == L'\\';
}

// Every switch is preceded by one space.
std::wstring IntegrationSwitches(const TIntegrationChoices& choices) {
  std::wstring switches;
  if (choices.IntegrateToWindows)
    switches += L" /REG=L1 /REG=D1 /REG=R1";
  if (choices.RegisterContextMenu)
    switches += L" /REG=M1";
  if (choices.AssociateWithFiles) {
    switches += L" /REG=R2";
    if (kpIsWindowsVersionOrLater(6, 2) && !SetupContext().HasOption(soAuto))
      switches += L" /REG_UI";
  }
  return switches;
}

// The switch texts of addons.ini, each followed by one space, for the choices made.
std::wstring AddonSwitches(const TKelpStringList& addons, const TAddonChoices& choices) {
  std::wstring switches;
  if (!choices.Extensions)
    switches += addons.GetValue(L"P1") + L" ";
  if (choices.Viewer)
    switches += addons.GetValue(L"P2") + L" ";
  if (choices.Shortcuts)
    switches += addons.GetValue(L"P3") + L" ";
  return switches;
}

// A summary section of Page (its title under SectionKey) with the items whose choice is on.
struct TChosenItem {
  bool Chosen;
  const wchar_t* Key;
};
void AddChosenItems(TSetupSummaryBuilder& builder, const wchar_t* page, const wchar_t* sectionKey,
                    std::initializer_list<TChosenItem> items) {
  builder.AddLocalizedSection(page, sectionKey);
  for (const TChosenItem& item : items)
    if (item.Chosen)
      builder.AddLocalizedItem(page, item.Key);
}

}  // namespace

// The file is read and written through one checked open: a Zorb.ini that is a link is neither read
// nor written through.
void TSetupActionConfig::Execute() {
  SetStatus(GetCommonString(L"A6"));
  const std::wstring fileName = SetupContext().DestPath() + L"Zorb.ini";
  FMadeFile = !kpFileExists(fileName);
  TOwned<TKelpFileStream> file = SetupContext().ExtractHelper().TryOpenDestinationFile(fileName, true);
  if (!file)
    RaiseCannotCreate(fileName, GetLastError());
  // The file is written back with everything it held: text that does not read as it stands
  // would be saved as what a second decoding guessed, so the step stops and the file stays.
  TOwned<TKelpIniFile> config(TKelpIniFile::CreateInMemory());
  config->SetStrictDecoding(true);
  try {
    if (file->GetSize() > 0)
      config->LoadFromStream(*file);
  } catch (const EEncodingError& e) {
    RaiseFmt<EEncodingError>(L"Cannot read file \"%s\". %s", fileName, e.Message());
  }
  config->WriteSectionText(L"Integration", Settings().ReadSectionText(L"Integration"));
  config->DeleteSection(L"System");
  config->WriteString(L"System", L"ID", kpCreateGUIDString());
  config->WriteString(L"System", L"DefaultLang", Resources().LanguageName() + L".lng");
  config->WriteString(L"System", L"UserMode", SetupContext().HasOption(soPortable) ? L"0" : L"1");
  config->WriteInteger(L"System", L"Version", ProductInfo().GetProductVersionId());
  // The product and the next installer read this file: a configuration that did not reach the
  // disk is a failed installation, not a quiet one.
  try {
    file->SetSize(0);
    config->SaveToStreamWithEncoding(*file, config->Encoding());
  } catch (const EStreamError&) {
    RaiseCannotCreate(fileName, GetLastError());
  } catch (const EOSError& e) {
    RaiseCannotCreate(fileName, e.ErrorCode());
  }
}

void TSetupActionConfig::Rollback() {
  if (FMadeFile && !FoundInstallation())
    DeleteBelowDestination(SetupContext().DestPath() + L"Zorb.ini");
}

void TSetupActionIntegrate::Execute() {
  const std::wstring exe = ProductExecutable();
  if (!kpFileExists(exe))
    return;
  const std::wstring switches = IntegrationSwitches(ReadIntegrationChoices());
  if (switches.empty())
    return;
  FStarted = true;
  RunDestinationProgram(L"\"" + exe + L"\" /SKIPUAC " + switches);
}

void TSetupActionIntegrate::Rollback() {
  if (FStarted && !FoundInstallation() && kpFileExists(ProductExecutable()))
    RunDestinationProgram(ProductUnregistration());
}

void TSetupActionIntegrate::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TIntegrationChoices choices = ReadIntegrationChoices();
  AddChosenItems(builder, L"PageIntegration", L"LB2",
                 {{choices.IntegrateToWindows, L"CB4"}, {choices.RegisterContextMenu, L"CB5"},
                  {choices.AssociateWithFiles, L"CB3"}});
}

TSetupActionShortcuts::TSetupActionShortcuts() : FLocations(MakeOwned<TKelpStringList>()) {}

void TSetupActionShortcuts::Execute() {
  SetStatus(GetCommonString(L"A2"));
  const TIntegrationChoices choices = ReadIntegrationChoices();
  FLocations->Clear();
  if (choices.ShortcutDesktop)
    FLocations->Add(L"$DESKTOP");
  if (choices.ShortcutStartMenu)
    FLocations->Add(L"$STARTMENU");
  const TSetupScriptGroup& shortcuts = Script().Shortcuts();
  const int count = shortcuts.GetCount();
  TOwned<TKelpStringSet> folders = MakeOwned<TKelpStringSet>(true);
  for (int i = 0; i < count; ++i) {
    CreateShortcut(*shortcuts.GetItem(i), *folders);
    SetProgress(kpMulDiv(i + 1, 100, count));
  }
}

void TSetupActionShortcuts::Rollback() {
  for (const std::wstring& link : FNewLinks)
    DeleteFileOrSchedule(link);
  for (const auto& [link, target] : FRewrittenLinks)
    ShellCreateLink(link, target);
  RemoveMadeFolders(FNewFolders);
}

void TSetupActionShortcuts::CreateShortcut(const TSetupScriptFile& entry, TKelpStringSet& folders) {
  const std::wstring name = kpUpperCase(entry.Name);
  bool located = false;
  for (int i = 0; i < FLocations->Count() && !located; ++i)
    located = name.find(FLocations->GetString(i)) != std::wstring::npos;
  if (!located)
    return;
  const std::wstring source = entry.GetSourceName();
  // From Windows 8 on the Start screen and the taskbar take only links to programs.
  if (kpIsWindowsVersionOrLater(6, 2) && !kpIsFileExtInMask(L"*.exe;", kpExtractFileExt(source)))
    return;
  const std::wstring linkName = Resources().ExpandPath(entry.Name);
  if (!IsAbsolutePath(linkName))
    return;
  NoteMissingFolders(kpExtractFilePath(linkName), folders, FNewFolders);
  if (!kpForceDirectories(kpExtractFilePath(linkName)))
    return;
  const std::wstring target = Resources().ExpandPath(source);
  const bool existed = kpFileExists(linkName);
  std::wstring stored;
  const bool readable = existed && ShellParseLink(linkName, stored);
  if (readable && kpSameText(stored, target))
    return;
  if (!ShellCreateLink(linkName, target))
    return;
  if (!existed)
    FNewLinks.push_back(linkName);
  else if (readable)
    FRewrittenLinks.push_back({linkName, stored});
}

void TSetupActionShortcuts::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TIntegrationChoices choices = ReadIntegrationChoices();
  AddChosenItems(builder, L"PageIntegration", L"LB1", {{choices.ShortcutDesktop, L"CB1"}, {choices.ShortcutStartMenu, L"CB2"}});
}

void TSetupActionUpdateShellCache::Execute() { ShellNotifyAssocChanged(); }

// The offer runs elevated, so its file goes where no user can swap it (a folder of its own that
// only administrators can change) and is held against writing and deletion while it starts. The
// write handle is closed first because the loader's own open shares reading only.
void TSetupActionAddonsInstall::Execute() {
  const TAddonChoices choices = ReadAddonChoices();
  if (!choices.Any())
    return;
  TOwned<TKelpStringList> addons = Resources().LoadStrings(L"addons.ini");
  const std::wstring entry = addons->GetValue(L"P4");
  TOwned<TMemoryStream> installer = Resources().GetFile(entry);
  const std::wstring parameters = Format(addons->GetValue(L"CL"), AddonSwitches(*addons, choices));
  const std::wstring target = CreateSetupTempFolder() + kpExtractFileName(entry);
  installer->SaveToFile(target);
  const TFileHandle held(kpFileCreate(target, fmOpenRead | fmShareDenyWrite));
  if (!held)
    RaiseFileOpenError(target, GetLastError());
  ShellExecuteNow(target, parameters);
}

void TSetupActionAddonsInstall::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TAddonChoices choices = ReadAddonChoices();
  AddChosenItems(builder, L"PageAddons", L"Title",
                 {{choices.Viewer, L"CB1"}, {choices.Extensions, L"CB2"}, {choices.Shortcuts, L"CB3"}});
}

// ==== Uninstallation ===========================================================================

namespace {

// The uninstall options page's choices (section Common); the backups go by default in automatic
// mode.
bool RemovesBackups() { return TSetupAction::Settings().ReadBool(L"Common", L"RemoveBackups", HasOption(soAuto)); }
bool RemovesContent() { return TSetupAction::Settings().ReadBool(L"Common", L"RemoveContent", false); }

}  // namespace

TSetupActionUninstallIntegration::TSetupActionUninstallIntegration()
    : FTasks(MakeOwned<TKelpObjectListOf<TSetupUpdateTask>>(true)) {
  FTasks->Add(New<TSetupUpdateTaskRemoveShellMenu>());
  FTasks->Add(New<TSetupUpdateTaskRemoveShortcuts>());
  FTasks->Add(New<TSetupUpdateTaskRemoveFromRegistry>());
}

void TSetupActionUninstallIntegration::Execute() {
  SetStatus(GetCommonString(L"A9"));
  TOwned<TKelpStringList> unused = MakeOwned<TKelpStringList>();
  const int count = FTasks->Count();
  for (int i = 0; i < count; ++i) {
    FTasks->GetItem(i)->Execute(*unused);
    SetProgress(kpMulDiv(i + 1, 100, count));
  }
}

// Only the folders on the way to the listed files are this installation's: another program's
// folders in a shared destination stay even when they are empty. Each folder is met once, walking
// up from a file until a folder already known; the longer names come first, so every folder comes
// after those below it and the deepest are emptied first.
std::vector<TSetupActionUninstallFiles::TFolder> TSetupActionUninstallFiles::CreateDirsList(const TKelpStringList& files) const {
  TSetup& setup = SetupContext();
  const std::wstring& dest = setup.DestPath();
  TOwned<TKelpStringSet> known = MakeOwned<TKelpStringSet>(true);
  std::vector<TFolder> folders;
  for (int32_t i = 0; i < files.Count(); ++i)
    for (std::wstring folder = kpExtractFilePath(files.GetString(i));
         folder.size() > dest.size() && kpStartsWith(folder, dest, true) && known->Include(folder);
         folder = kpExtractFilePath(kpExcludeTrailingPathDelimiter(folder)))
      folders.push_back({folder, false});
  std::stable_sort(folders.begin(), folders.end(),
                   [](const TFolder& a, const TFolder& b) { return a.Path.size() > b.Path.size(); });
  const bool removeBackups = RemovesBackups();
  const bool removeContent = RemovesContent();
  if (removeBackups)
    folders.push_back({dest + L"!Backup\\", true});
  if (removeContent) {
    folders.push_back({dest + L"Profile\\", true});
    TOwned<TKelpIniFile> config(New<TKelpIniFile>(dest + L"Zorb.ini", false));
    if (config->ReadBool(L"System", L"UserMode", false))
      TSetupUsers::Populate([&folders](const std::wstring&, const std::wstring& appDataPath) {
        folders.push_back({TSetupProfileHelper::GetTargetPath(appDataPath), true});
      });
  }
  // The destination goes only when nothing is left in it: a folder that held the user's own
  // files before the product came keeps them, whatever the options.
  if (removeContent && removeBackups)
    folders.push_back({dest, false});
  return folders;
}

TOwned<TKelpStringList> TSetupActionUninstallFiles::CreateFileList() const {
  TOwned<TKelpIniFile> list(TKelpIniFile::CreateInMemory());
  list->LoadFromStream(*Resources().GetFile(L"Uninstall.ini"));
  TOwned<TKelpStringList> files = MakeOwned<TKelpStringList>();
  AddUninstallEntries(*list, SetupContext().DestPath(), *files);
  // The product's configuration, which the installer made but does not list, goes with the rest
  // when the user removes everything of the product.
  if (RemovesContent() && RemovesBackups())
    files->Add(SetupContext().DestPath() + L"Zorb.ini");
  files->RemoveDuplicates();
  return files;
}

// The uninstall package is a file in the destination, which a portable installation lets its user
// change while the uninstaller runs elevated: every entry is reached from the destination when it
// is deleted, each folder on the way checked then, so a folder swapped for a link while the
// deletions run leads nowhere.
void TSetupActionUninstallFiles::Execute() {
  const TOwned<TKelpStringList> files = CreateFileList();
  const std::vector<TFolder> folders = CreateDirsList(*files);
  SetStatus(GetCommonString(L"A9"));
  const std::wstring& dest = SetupContext().DestPath();
  TKelpTree tree;
  tree.Open(dest);
  // The uninstaller this removal was started from waits for it and cannot be deleted yet: it goes
  // to this copy's own temporary folder, so the destination's folders can go now.
  TKelpTreeFolder aside;
  if (IsSetupTempFolder(kpGetExePath()))
    aside.OpenTop(kpGetExePath());
  const int total = files->Count() + static_cast<int>(folders.size());
  int done = 0;
  for (int i = 0; i < files->Count(); ++i) {
    DeleteFileOrSchedule(tree, files->GetString(i), &aside);
    SetProgress(kpMulDiv(++done, 100, total));
  }
  for (const TFolder& folder : folders) {
    if (kpStartsWith(folder.Path, dest, true))
      TSetupHelper::RemoveFolder(tree, folder.Path, !folder.WholeContent);
    else
      TSetupHelper::RemoveFolder(folder.Path, !folder.WholeContent);
    SetProgress(kpMulDiv(++done, 100, total));
  }
}
