/*
 * Shows the shell's folders as a tree and keeps a selected path in step with the focused node.
 * Each folder node owns a shell folder object through its data pointer: AddFolder hands it over
 * and NodeRemoving frees it. Children are loaded when the engine asks for them, through
 * DoGetNodeChildren, and paths are turned into item ID lists that are matched against the loaded
 * folders. F5, drive changes, structural options and shell commands reload the tree, so node
 * pointers must not be kept across them. The option classes wrap the engine's own groups and pass
 * their changes on.
 */
#include "Kelp.UI.Controls.ShellTreeView.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.Desktop.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Exceptions.h"
#include "Platform.Format.h"
#include "Platform.Sort.h"
#include "Platform.Threads.h"

#include <shellapi.h>

#include <array>
#include <vector>

namespace {

constexpr wchar_t kShellTag[] = L"Shell";
constexpr wchar_t kShellQuickAccessPath[] = L"shell:::{679F85CB-0220-4080-B29B-5540CC05AAB6}";
constexpr wchar_t kQuickAccessExpandedKey[] = L".QuickAccessExpanded";
constexpr WORD kReloadKey = VK_F5;
// Starts at 1 because TrackPopupMenu returns 0 when nothing was chosen.
constexpr UINT kFirstShellCommand = 1;
constexpr UINT kLastShellCommand = 0x7FFF;

// These sizes hold with 64-bit pointers; a 32-bit build stops here.
static_assert(sizeof(SHFILEINFOW) == 696, "the shell's file information record");
static_assert(sizeof(CMINVOKECOMMANDINFO) == 56, "the shell's command record");

// TPM_RETURNCMD makes the call return the chosen command instead of posting it to the owner. The
// context menu is not needed here but is passed for replacement functions.
int SystemTrackShellMenu(HMENU popup, IContextMenu*, POINT point, HWND owner) {
  return static_cast<int>(
      TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0, owner, nullptr));
}

// Called without a null check; SetShellMenuTrackFunc puts the system function back when given
// null.
TKelpShellTreeViewSubClass::TShellMenuTrackFunc gTrackShellMenu = &SystemTrackShellMenu;
const wchar_t* gQuickAccessPath = kShellQuickAccessPath;

// Null for a null node as well as for a node that has no folder, so callers need one check only.
TKelpShellFolder* FolderOf(const TKelpTreeListNode* node) {
  return node != nullptr ? static_cast<TKelpShellFolder*>(node->Data()) : nullptr;
}

// For the sort in SortChildren, whose list holds its nodes as untyped pointers.
TKelpShellFolder* FolderOf(void* node) { return FolderOf(static_cast<const TKelpTreeListNode*>(node)); }

// The desktop folder does the comparing, so both lists must be absolute, not relative to some
// parent.
bool SameItem(LPCITEMIDLIST id1, LPCITEMIDLIST id2) { return TKelpShellFolder::Desktop()->CompareIDs(id1, id2) == 0; }

// A name is taken by a loaded child that shows it (ignoring case) and by anything of that name
// in the folder itself: the children of a folder that was never expanded are not loaded, and
// hidden ones may not be shown.
bool NameTaken(TKelpTreeListNode* parent, const std::wstring& parentPath, const std::wstring& name) {
  TKelpTreeListNode* taken = nullptr;
  // ParentPath is joined to the name as it stands, so it must already end in a delimiter.
  return parent->Find(taken, name, 0, false) || kpDirectoryExists(parentPath + name) ||
         kpFileExists(parentPath + name);
}

// Name, else Name (2), Name (3), ...: the first that is not taken in Parent (at ParentPath).
std::wstring FreeChildName(TKelpTreeListNode* parent, const std::wstring& parentPath, const std::wstring& name) {
  // With "Docs" and "Docs (2)" taken, the loop tries suffixes 2 and 3 and returns "Docs (3)".
  std::wstring candidate = name;
  for (int suffix = 2; NameTaken(parent, parentPath, candidate); ++suffix)
    candidate = Format(L"%s (%d)", name, suffix);
  return candidate;
}

// Destroys the menu on every way out of ShowShellMenu. A copy would destroy the same menu twice.
struct TMenuScope {
  HMENU Menu;
  ~TMenuScope() { DestroyMenu(Menu); }
};

}  // namespace

// ---- TKelpShellImageList ----------------------------------------------------------------------

TKelpShellImageList::TKelpShellImageList(TComponent* owner) : TCustomImageList(owner) {}

void TKelpShellImageList::Initialize() {
  inherited::Initialize();
  try {
    SHFILEINFOW info{};
    // With SHGFI_USEFILEATTRIBUTES the shell does not look for the file, so an empty name is
    // enough to get the handle of the system's small image list.
    const auto list = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(
        L"", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON));
    if (list == nullptr)
      RaiseLastOSError();
    // Shared before it is taken: the system's list must never be destroyed here.
    SetShareImages(true);
    SetHandle(list);
    SetDrawingStyle(dsTransparent);
  } catch (const Exception&) {
    // Sharing also tells GetImageIndex whether the system's list is in use. Turned off here, it
    // makes every index -1, and the tree works without icons.
    SetShareImages(false);
    SetSize(16, 16);
  }
}

// Returns an index into the system's image list, or -1 for no image. A null folder gets the icon
// of an ordinary directory.
int TKelpShellImageList::GetImageIndex(TKelpShellFolder* folder) {
  if (!ShareImages())
    return -1;
  SHFILEINFOW info{};
  info.iIcon = -1;
  if (folder != nullptr) {
    // SHGFI_PIDL makes the shell read the first argument as an absolute item ID list instead of a
    // string, hence the cast.
    if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(folder->AbsoluteID()), 0, &info, sizeof(info),
                       SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_SMALLICON) == 0)
      return -1;
  } else if (SHGetFileInfoW(L"C:\\Folder\\", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                            SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES) == 0) {
    return -1;
  }
  return info.iIcon;
}

// ---- TKelpShellTreeViewCustomOptions ----------------------------------------------------------

TKelpShellTreeViewCustomOptions::TKelpShellTreeViewCustomOptions(TKelpTreeListCustomOptions* options)
    : FOptions(options) {
  // The methods below use FOptions without a check, so a null is refused here.
  if (options == nullptr)
    throw EArgumentNilException(L"Options");
}

void STDMETHODCALLTYPE TKelpShellTreeViewCustomOptions::BeginUpdate() { FOptions->BeginUpdate(); }

void STDMETHODCALLTYPE TKelpShellTreeViewCustomOptions::EndUpdate() { FOptions->EndUpdate(); }

void TKelpShellTreeViewCustomOptions::DoAssign(TPersistent* source) {
  if (auto* shellSource = kpDynamicCast<TKelpShellTreeViewCustomOptions>(source))
    FOptions->Assign(shellSource->FOptions);
}

void TKelpShellTreeViewCustomOptions::DoChanged(TKelpChanges changes) {
  // The wrapped group maps the elements to the engine's bits, and holds them back while its
  // update (which is this group's too) runs.
  FOptions->Changed(changes);
  // Such an option decides which nodes exist, so a redraw would not be enough and the nodes are
  // loaded anew.
  if ((changes & kpOptionsStructure) != 0)
    FOptions->Listener()->ReloadData();
}

// ---- TKelpShellTreeViewOptionsBehavior --------------------------------------------------------

const TPublishedProperties* TKelpShellTreeViewOptionsBehavior::PublishedProperties() {
  using C = TKelpShellTreeViewOptionsBehavior;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::AllowLibraryPaths, &C::SetAllowLibraryPaths>(L"AllowLibraryPaths"),
      kpProperty<&C::AutoCheckChildren, &C::SetAutoCheckChildren>(L"AutoCheckChildren"),
      kpProperty<&C::AutoCheckParents, &C::SetAutoCheckParents>(L"AutoCheckParents"),
      kpProperty<&C::SystemMenu, &C::SetSystemMenu>(L"SystemMenu"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpShellTreeViewOptionsBehavior::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  // A source of another class gives only what the inherited assignment takes from it.
  if (auto* behavior = kpDynamicCast<TKelpShellTreeViewOptionsBehavior>(source)) {
    SetAllowLibraryPaths(behavior->AllowLibraryPaths());
    SetAutoCheckParents(behavior->AutoCheckParents());
    SetAutoCheckChildren(behavior->AutoCheckChildren());
    SetSystemMenu(behavior->SystemMenu());
  }
}

// ---- TKelpShellTreeViewOptionsView ------------------------------------------------------------

void TKelpShellTreeViewOptionsView::AfterConstruction() {
  inherited::AfterConstruction();
  // Nodes are added with a single text, the folder's name, so column headers and grid lines would
  // have nothing to separate.
  TreeListOptions()->Columns()->SetVisible(false);
  TreeListOptions()->Nodes()->SetGridLines(0);
}

const TPublishedProperties* TKelpShellTreeViewOptionsView::PublishedProperties() {
  using C = TKelpShellTreeViewOptionsView;
  static constexpr TPropInfo own[] = {
      kpSetProperty<&C::Borders, &C::SetBorders>(L"Borders", kpBorderNames),
      kpProperty<&C::CheckBoxes, &C::SetCheckBoxes>(L"CheckBoxes"),
      kpProperty<&C::ShowFavorites, &C::SetShowFavorites>(L"ShowFavorites"),
      kpEnumProperty<&C::ShowHidden, &C::SetShowHidden>(L"ShowHidden", TKelpBooleanHelper::Names),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpShellTreeViewOptionsView::SetShowFavorites(bool value) {
  // Setting the same value again must not cost a reload of the tree.
  if (FShowFavorites == value)
    return;
  FShowFavorites = value;
  Changed(kpOptionsStructure);
}

void TKelpShellTreeViewOptionsView::SetShowHidden(TKelpBoolean value) {
  if (FShowHidden == value)
    return;
  FShowHidden = value;
  Changed(kpOptionsStructure);
}

void TKelpShellTreeViewOptionsView::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  if (auto* view = kpDynamicCast<TKelpShellTreeViewOptionsView>(source)) {
    SetShowHidden(view->ShowHidden());
    SetShowFavorites(view->ShowFavorites());
  }
}

// ---- TKelpShellTreeViewSubClass ---------------------------------------------------------------

TKelpShellTreeViewSubClass::TKelpShellTreeViewSubClass(IKelpCompoundControlSubClassContainer* container)
    : TKelpTreeListSubClass(container) {}

TKelpShellTreeViewSubClass::~TKelpShellTreeViewSubClass() = default;

void TKelpShellTreeViewSubClass::AfterConstruction() {
  inherited::AfterConstruction();
  // Held back until every part exists: processing the changes may load the top level.
  kpUpdating(*this, [&] {
    // The options and the image list come before anything that may load nodes: loading reads the
    // view options, and AddFolder asks the image list for an index.
    FShellOptionsView.reset(CreateShellOptionsView());
    FShellOptionsBehavior.reset(CreateShellOptionsBehavior());
    FImageList = New<TKelpShellImageList>(this);
    OptionsBehavior()->SetAutoBestFit(true);
    OptionsBehavior()->SetIncSearchColumnIndex(0);
    OptionsView()->Nodes()->SetImages(FImageList);
    // The inherited construction may have asked for the root's children while there were no
    // options, and got none. Setting the flag again makes the engine ask once more.
    if (RootNode()->SubNodes() == nullptr)
      RootNode()->SetHasChildrenFlag(true);
  });
  // Registered last, so that a drive change cannot reload a tree that is only half built.
  // FListening is set afterwards and stays false if the registration raises.
  TKelpDriveManager::AddListener(DriveCallback());
  FListening = true;
}

void TKelpShellTreeViewSubClass::BeforeDestruction() {
  // Listening ends first, so no drive change can start a reload while the options are being freed.
  // The flag covers an object whose construction never got as far as registering.
  if (FListening) {
    FListening = false;
    TKelpDriveManager::RemoveListener(DriveCallback());
  }
  FShellOptionsBehavior.reset();
  FShellOptionsView.reset();
  inherited::BeforeDestruction();
}

TKelpDriveManager::TCallback TKelpShellTreeViewSubClass::DriveCallback() {
  // Adding and removing both use this binding, so that they name the same listener.
  return TKelpDriveManager::TCallback::Bind<&TKelpShellTreeViewSubClass::DriveChanged>(this);
}

void TKelpShellTreeViewSubClass::DriveChanged(const TKelpDriveInfo&, bool) {
  // Called from the manager's window procedure: nothing may escape.
  try {
    if (!IsLoading())
      ReloadData();
  } catch (...) {
    kpReportException(std::current_exception());
  }
}

TKelpShellTreeViewOptionsBehavior* TKelpShellTreeViewSubClass::CreateShellOptionsBehavior() {
  return New<TKelpShellTreeViewOptionsBehavior>(OptionsBehavior());
}

TKelpShellTreeViewOptionsView* TKelpShellTreeViewSubClass::CreateShellOptionsView() {
  return New<TKelpShellTreeViewOptionsView>(OptionsView());
}

HWND TKelpShellTreeViewSubClass::OwnerWindow() const {
  TWinControl* control = Container() != nullptr ? Container()->GetControl() : nullptr;
  // The application's window stands in while the control has no container or no window of its own
  // yet.
  return control != nullptr && control->HandleAllocated() ? control->Handle() : TKelpApplication::GetHandle();
}

TKelpShellTreeViewSubClass::TShellMenuTrackFunc TKelpShellTreeViewSubClass::SetShellMenuTrackFunc(
    TShellMenuTrackFunc func) noexcept {
  // The earlier function is returned so that a caller can put it back; null restores the system's
  // menu.
  const TShellMenuTrackFunc previous = gTrackShellMenu;
  gTrackShellMenu = func != nullptr ? func : &SystemTrackShellMenu;
  return previous;
}

const wchar_t* TKelpShellTreeViewSubClass::SetQuickAccessPath(const wchar_t* path) noexcept {
  const wchar_t* previous = gQuickAccessPath;
  // Only the pointer is kept, so the text must live for as long as it is set. It takes effect the
  // next time the top level is loaded.
  gQuickAccessPath = path != nullptr ? path : kShellQuickAccessPath;
  return previous;
}

// --- Loading ---

void TKelpShellTreeViewSubClass::DoGetNodeChildren(TKelpTreeListNode* node) {
  if (FShellOptionsView == nullptr)
    return;  // the engine's own construction; AfterConstruction marks the root unloaded again
  if (IsLoading()) {
    LoadChildren(node);
    return;
  }
  FLoadWindowList = std::make_unique<TTaskWindowList>();
  try {
    TKelpApplication::ModalStarted(*FLoadWindowList);
  } catch (...) {
    // The modal state did not start, so the list is dropped and ModalFinished is not called for
    // it.
    FLoadWindowList.reset();
    throw;
  }
  try {
    LoadChildren(node);
  } catch (...) {
    // A folder that cannot be read shows no (or fewer) children.
    kpLogException(kpLogFileName(), kShellTag, std::current_exception());
  }
  // Also reached after a failed load, because the handler above swallows the exception; a started
  // modal state is thus ended either way.
  TKelpApplication::ModalFinished(*FLoadWindowList);
  FLoadWindowList.reset();
}

void TKelpShellTreeViewSubClass::LoadChildren(TKelpTreeListNode* node) {
  if (node == RootNode())
    DoGetRootChildren(node);
  else
    DoGetPathChildren(node);
}

void TKelpShellTreeViewSubClass::DoGetRootChildren(TKelpTreeListNode* node) {
  if (FShellOptionsView->ShowFavorites()) {
    // Null when the path cannot be resolved; the top level then holds only the folder added below.
    FQuickAccessNode = AddFolderByPath(gQuickAccessPath);
    // Applies a state that was set or read from the configuration before this node existed.
    if (FQuickAccessNode != nullptr)
      FQuickAccessNode->SetExpanded(FQuickAccessExpandedValue);
  }
  AddFolder(New<TKelpShellFolder>(), node)->SetExpanded(true);
}

void TKelpShellTreeViewSubClass::DoGetPathChildren(TKelpTreeListNode* node) {
  TKelpShellFolder* folder = FolderOf(node);
  if (folder == nullptr)
    return;
  // The option has a third state besides yes and no, in which the shell's own setting for hidden
  // files decides.
  const bool showHidden =
      TKelpBooleanHelper::ActualValue(FShellOptionsView->ShowHidden(), TKelpShellFolder::ShowHidden());
  folder->Enum(TKelpApplication::GetHandle(), showHidden, [&](LPCITEMIDLIST childID) {
    // Owned until it is released to AddFolder, so a child that is filtered out is freed at once.
    TOwned<TKelpShellFolder> child(New<TKelpShellFolder>(folder, childID));
    if (child->IsFileSystemFolder())
      AddFolder(child.release(), node);
  });
  SortChildren(node);
}

void TKelpShellTreeViewSubClass::SortChildren(TKelpTreeListNode* node) {
  TKelpTreeListNodeList* children = node->SubNodes();
  if (children == nullptr || children->Count() < 2)
    return;
  TKelpShellFolder* first = FolderOf(children->First());
  // The IDs are relative to the common parent, so the folder of one sibling can compare them all.
  // The lambda holds that folder and not a position, so it stays valid while nodes change places.
  // Each child must have a folder, as those made by AddFolder do.
  kpQuickSort(children->List(), 0, children->Count() - 1,
              [first](void* node1, void* node2) { return first->CompareIDs(FolderOf(node1)->ID(), FolderOf(node2)->ID()); });
  // The list was reordered directly, behind the engine's back, so the engine has to be told.
  node->StructureChanged(false);
}

TKelpTreeListNode* TKelpShellTreeViewSubClass::AddFolder(TKelpShellFolder* folder, TKelpTreeListNode* parent) {
  // Takes the folder over at once, so it is freed if reading its name or adding the node raises.
  // After SetData the node owns it, and the plain pointer remains usable below.
  TOwned<TKelpShellFolder> owned(folder);
  TKelpTreeListNode* node = parent->AddChild({folder->GetDisplayName()});
  node->SetData(owned.release());
  // Lets the node be expandable without loading its children, which happens only when they are
  // asked for.
  node->SetHasChildrenFlag(folder->HasSubFolders());
  node->SetImageIndex(FImageList->GetImageIndex(folder));
  return node;
}

TKelpTreeListNode* TKelpShellTreeViewSubClass::AddFolderByPath(const std::wstring& path) {
  try {
    TKelpPIDL id = TPIDLHelper::PathToPIDL(TKelpApplication::GetHandle(), path);
    if (id == nullptr)
      return nullptr;
    return AddFolder(New<TKelpShellFolder>(static_cast<LPCITEMIDLIST>(id.get())), RootNode());
  } catch (const Exception& e) {
    // A path that cannot be opened costs only its own node; the caller goes on with the rest of
    // the tree.
    kpLogException(kpLogFileName(), kShellTag, e);
    return nullptr;
  }
}

void STDMETHODCALLTYPE TKelpShellTreeViewSubClass::NodeRemoving(TKelpTreeListNode* node) {
  // The node is about to go, and QuickAccessExpanded and SetQuickAccessExpanded would otherwise
  // follow a dead pointer.
  if (node == FQuickAccessNode)
    FQuickAccessNode = nullptr;
  TKelpShellFolder* folder = FolderOf(node);
  // Detached before it is freed, so that the inherited code finds no folder on the node instead of
  // a freed one.
  node->SetData(nullptr);
  kpFree(folder);
  inherited::NodeRemoving(node);
}

// --- Paths and selection ---

std::wstring TKelpShellTreeViewSubClass::GetFullPath(TKelpTreeListNode* node) {
  // Empty for a node without a folder. An ordinary path ends in a delimiter, ready for a name to
  // be appended; a library's parsing name is returned as it is.
  TKelpShellFolder* folder = FolderOf(node);
  if (folder == nullptr)
    return {};
  if (FShellOptionsBehavior->AllowLibraryPaths() && folder->IsLibrary())
    return folder->GetParsingName();
  return kpIncludeTrailingPathDelimiter(folder->GetPath());
}

void TKelpShellTreeViewSubClass::DoFocusedNodeChanged() {
  // Updated before the inherited call, so that whatever reacts to the focus change reads the new
  // path.
  FSelectedPath = kpExcludeTrailingPathDelimiter(GetFullPath(FocusedNode()));
  inherited::DoFocusedNodeChanged();
}

void TKelpShellTreeViewSubClass::SetSelectedPath(const std::wstring& path) {
  try {
    const std::wstring value = kpExcludeTrailingPathDelimiter(path);
    if (kpSameText(value, FSelectedPath))
      return;
    // Stored before the path is resolved, so it stays even when no node can be found. If a node
    // takes the focus, DoFocusedNodeChanged replaces it with that node's path, which may be a
    // parent of the one asked for.
    FSelectedPath = value;
    TKelpPIDL id = TPIDLHelper::PathToPIDL(TKelpApplication::GetHandle(), value);
    SelectPIDL(id.get());
  } catch (...) {
    kpLogFmt(kpLogFileName(), kShellTag, L"SetSelectedPath failed (%s)", {path});
  }
}

void TKelpShellTreeViewSubClass::SelectPIDL(LPCITEMIDLIST id) {
  // The nearest loaded ancestor is accepted when the item itself has no node. Without even that,
  // the focus stays where it is.
  if (TKelpTreeListNode* best = FindDeepestNode(id)) {
    SetFocusedObject(best);
    MakeVisible(best, 0, nullptr);
  }
}

TKelpTreeListNode* TKelpShellTreeViewSubClass::FindNodeByPIDL(LPCITEMIDLIST id) {
  TKelpTreeListNode* best = FindDeepestNode(id);
  // FindDeepestNode may stop at an ancestor, so only an exact match is returned.
  return best != nullptr && SameItem(FolderOf(best)->AbsoluteID(), id) ? best : nullptr;
}

// Looks for each prefix of ID among the top-level nodes, longest first, and from every hit walks
// down through the longer prefixes. For an item three levels below the desktop the prefixes are
// numbered 0 to 3; a hit on the desktop at 3 is followed by 2, 1 and 0. The walk ends early where
// a folder has no node, for example a hidden one.
TKelpTreeListNode* TKelpShellTreeViewSubClass::FindDeepestNode(LPCITEMIDLIST id) {
  if (id == nullptr)
    return nullptr;
  TKelpTreeListNode* root = RootNode();
  if (root->ChildrenCount() == 0)
    return nullptr;
  // The prefixes of ID, longest first; the last one is the desktop's empty list.
  std::vector<TKelpPIDL> prefixes;
  prefixes.push_back(TPIDLHelper::CopyPIDL(id));
  TKelpTreeListNode* best = nullptr;
  for (size_t visited = 0;; ++visited) {
    LPCITEMIDLIST prefix = prefixes[visited].get();
    if (TKelpTreeListNode* node = FindChildByPIDL(prefix, root)) {
      // Counts down from the prefix just found; at 0 the node already stands for ID itself and the
      // loop does not run.
      for (size_t longer = visited; longer-- > 0;) {
        TKelpTreeListNode* child = FindChildByPIDL(prefixes[longer].get(), node);
        if (child == nullptr)
          break;
        node = child;
      }
      // Several top-level nodes may lead to the item. The deepest result wins, and on equal depth
      // the one found first.
      if (best == nullptr || node->Level() > best->Level())
        best = node;
      if (SameItem(FolderOf(best)->AbsoluteID(), id))
        break;
    }
    // Null once the desktop's empty list has been handled, which ends the search.
    TKelpPIDL parent = TPIDLHelper::GetParentPIDL(prefix);
    if (parent == nullptr)
      break;
    prefixes.push_back(std::move(parent));
  }
  return best;
}

TKelpTreeListNode* TKelpShellTreeViewSubClass::FindChildByPIDL(LPCITEMIDLIST id, TKelpTreeListNode* parent) {
  if (parent == nullptr || id == nullptr)
    return nullptr;
  // Asking for the count loads a folder that was not loaded yet, so a search can extend the tree
  // on its way down.
  const int count = parent->ChildrenCount();
  for (int i = 0; i < count; ++i) {
    TKelpTreeListNode* child = parent->Children(i);
    TKelpShellFolder* folder = FolderOf(child);
    if (folder != nullptr && SameItem(folder->AbsoluteID(), id))
      return child;
  }
  return nullptr;
}

// --- New folder ---

void TKelpShellTreeViewSubClass::CreateNewFolder(const std::wstring& defaultName) {
  std::wstring name = defaultName;
  // False means the dialog was cancelled. An empty name that was confirmed falls back to the
  // standard text below.
  if (!TKelpInputQueryDialog::Execute(TKelpDialogsStrs::FolderBrowserNewFolder, L"", name, this))
    return;
  CreateFolder(name.empty() ? TKelpDialogsStrs::FolderBrowserNewFolder : name);
}

void TKelpShellTreeViewSubClass::CreateFolder(const std::wstring& name) {
  TKelpTreeListNode* focused = FocusedNode();
  if (focused == nullptr)
    return;
  const std::wstring parentPath = GetFullPath(focused);
  // Without a path there is no place on disk to create the folder in.
  if (parentPath.empty())
    return;
  const std::wstring path = parentPath + FreeChildName(focused, parentPath, name);
  if (!kpForceDirectories(path)) {
    // Reported rather than focused: a folder that does not exist must not become the choice.
    // The box says only what the user's language has words for: the path, the system's own
    // reason, and the "New folder" text as its caption.
    const std::wstring reason = SysErrorMessage(GetLastError());
    TKelpMessageDialog::Execute(OwnerWindow(), reason.empty() ? path : path + L"\n\n" + reason,
                                TKelpDialogsStrs::FolderBrowserNewFolder, MB_OK | MB_ICONERROR);
    return;
  }
  // Dropping the children, setting the flag and asking for the count forces a fresh load that
  // includes the new folder. The update keeps the steps in between from being shown. The selection
  // follows afterwards, when the new node can be found.
  kpUpdating(*this, [&] {
    focused->DeleteChildren();
    focused->SetHasChildrenFlag(true);
    focused->ChildrenCount();
  });
  SetSelectedPath(path);
}

// --- Quick Access and the configuration ---

bool TKelpShellTreeViewSubClass::QuickAccessExpanded() const {
  // The node knows whether the user has opened or closed it; the stored value answers only while
  // there is no node.
  return FQuickAccessNode != nullptr ? FQuickAccessNode->Expanded() : FQuickAccessExpandedValue;
}

void TKelpShellTreeViewSubClass::SetQuickAccessExpanded(bool value) {
  // Kept even when a node exists, because a later load creates a new node and reads the value
  // again.
  FQuickAccessExpandedValue = value;
  if (FQuickAccessNode != nullptr)
    FQuickAccessNode->SetExpanded(value);
}

void TKelpShellTreeViewSubClass::ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) {
  inherited::ConfigLoad(ini, section, prefix);
  // The default of true must agree with the one in ConfigSave, or a state left at its default
  // would be read back differently. Both skip the key while favorites are off, so a saved state is
  // not overwritten then.
  if (FShellOptionsView->ShowFavorites())
    SetQuickAccessExpanded(ini->ReadBool(section, prefix + kQuickAccessExpandedKey, true));
}

void TKelpShellTreeViewSubClass::ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) {
  inherited::ConfigSave(ini, section, prefix);
  if (FShellOptionsView->ShowFavorites())
    ini->WriteBoolDef(section, prefix + kQuickAccessExpandedKey, QuickAccessExpanded(), true);
}

// --- Input ---

void TKelpShellTreeViewSubClass::ProcessKeyDown(WORD& key, TShiftState shift) {
  if (key == kReloadKey) {
    ReloadData();
    return;
  }
  inherited::ProcessKeyDown(key, shift);
}

void TKelpShellTreeViewSubClass::ProcessContextPopup(bool& handled) {
  inherited::ProcessContextPopup(handled);
  // Runs after the inherited handling, so a menu that was already shown there is not followed by
  // the shell's.
  if (handled || !FShellOptionsBehavior->SystemMenu())
    return;
  if (TKelpTreeListHitTest* hitTest = TreeListHitTest(); hitTest != nullptr && hitTest->HitAtNode())
    ShowShellMenu(hitTest->Node());
}

void TKelpShellTreeViewSubClass::ShowShellMenu(TKelpTreeListNode* node) {
  TKelpShellFolder* folder = FolderOf(node);
  if (folder == nullptr)
    return;
  // The menu is modal: a drive change may reload the tree meanwhile and free the node and its
  // folder, so the node is found again by its item once the menu has closed.
  const TKelpPIDL target = TPIDLHelper::CopyPIDL(folder->AbsoluteID());
  const HWND owner = OwnerWindow();
  TInterfacePtr<IContextMenu> menu;
  if (!folder->GetUIObjectOf(owner, IID_IContextMenu, menu.Out()) || !menu)
    return;
  const TMenuScope popup{CreatePopupMenu()};
  if (popup.Menu == nullptr)
    return;
  // Success returns a number of command IDs and not just S_OK, so only a failure code is tested.
  if (FAILED(menu->QueryContextMenu(popup.Menu, 0, kFirstShellCommand, kLastShellCommand, CMF_EXPLORE)))
    return;
  const int command = gTrackShellMenu(popup.Menu, menu.Get(), kpMouseCursorPos(), owner);
  if (command <= 0)
    return;
  // The shell counts its commands from 0, so command 1 is offset 0.
  const UINT_PTR offset = static_cast<UINT_PTR>(command) - kFirstShellCommand;
  std::array<char, 256> verb{};
  // Not every command has a verb name. An empty one matches nothing below, and the command is then
  // run by its offset.
  if (FAILED(menu->GetCommandString(offset, GCS_VERBA, nullptr, verb.data(), static_cast<UINT>(verb.size()))))
    verb[0] = '\0';
  // Ends the text within the buffer, whatever the menu's handler wrote there.
  verb.back() = '\0';
  if (lstrcmpiA(verb.data(), "open") == 0) {
    // Opening a folder of the tree means showing its sub-folders here.
    if (TKelpTreeListNode* shown = FindNodeByPIDL(target.get()))
      shown->SetExpanded(true);
    return;
  }
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof(info);
  info.hwnd = owner;
  // An offset in place of a string pointer tells the shell to run the command by number; it must
  // fit in 16 bits, which the upper limit of 0x7FFF ensures.
  info.lpVerb = MAKEINTRESOURCEA(offset);
  info.nShow = SW_SHOWNORMAL;
  menu->InvokeCommand(&info);
  // The command may have renamed, deleted or added folders, so the tree is read again.
  ReloadData();
}

// ---- TKelpShellTreeView -----------------------------------------------------------------------

TKelpCompoundControlSubClass* TKelpShellTreeView::CreateSubClass() {
  // The control passes itself as the container, through which OwnerWindow later finds the
  // control's window.
  return New<TKelpShellTreeViewSubClass>(static_cast<IKelpCompoundControlSubClassContainer*>(this));
}

const TPublishedProperties* TKelpShellTreeView::PublishedProperties() {
  using C = TKelpShellTreeView;
  static constexpr TPropInfo own[] = {
      kpProperty<&C::OptionsBehavior, &C::SetOptionsBehavior>(L"OptionsBehavior"),
      kpProperty<&C::OptionsView, &C::SetOptionsView>(L"OptionsView"),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpProperty<&C::StyleInplaceEdit, &C::SetStyleInplaceEdit>(L"StyleInplaceEdit"),
      kpProperty<&C::StyleScrollBox, &C::SetStyleScrollBox>(L"StyleScrollBox"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}
