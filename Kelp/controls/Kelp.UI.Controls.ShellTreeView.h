#pragma once
// A tree list of the shell's folders: optionally Quick Access, then the desktop with everything
// below it. Each folder's sub-folders are loaded, one level at a time and inside the application's
// modal state (other windows take no input meanwhile), when the node is first expanded or searched;
// every node carries the TKelpShellFolder of its folder and owns it. The tree selects by a
// file-system path, creates a new folder inside the focused one, shows the shell's own context
// menu, and reloads on F5 and when a drive arrives or goes away.
//
// Lifecycle: New<TKelpShellTreeView>(owner), then SetParent; its engine,
// New<TKelpShellTreeViewSubClass>(container), makes the tree list engine, then the
// shell's option groups, the system image list and the drive listener; freeing removes the
// listener first. The top level is loaded the first time something asks for it. Main thread
// only, with COM initialised (the shell's objects live there).
#include "Kelp.UI.Controls.TreeList.h"
#include "Kelp.UI.Controls.TreeList.SubClass.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.Watcher.h"
#include "Kelp.Utils.Shell.Namespace.h"
#include "Platform.Forms.h"
#include "Platform.ImageList.h"

#include <memory>
#include <string>

class TKelpIniFile;

// The system image list of small icons. Bound at construction and shared: this object never
// destroys it. When the system gives no list, the list stays empty at 16 x 16 and every index is -1.
class TKelpShellImageList : public TCustomImageList {
  PLATFORM_CLASS(TKelpShellImageList, TCustomImageList)
public:
  explicit TKelpShellImageList(TComponent* owner = nullptr);

  // Folder's index in the list; with null the generic folder's; -1 without a bound list (or when
  // the shell knows no icon).
  int GetImageIndex(TKelpShellFolder* folder);

protected:
  // The defaults, then the binding.
  void Initialize() override;
};

// A published option group that stands for one option group of the tree list underneath: its
// updates are the wrapped group's, and a change of its own element 0 (structure) also reloads the
// tree.
class TKelpShellTreeViewCustomOptions : public TKelpCustomOptionsPersistent {
  PLATFORM_CLASS(TKelpShellTreeViewCustomOptions, TKelpCustomOptionsPersistent)
public:
  // Options is not owned and must outlive this group; null: EArgumentNilException.
  explicit TKelpShellTreeViewCustomOptions(TKelpTreeListCustomOptions* options);

  TKelpTreeListCustomOptions* Options() const noexcept { return FOptions; }
  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;

protected:
  // Only from another shell group: the wrapped groups assign; other sources are ignored.
  void DoAssign(TPersistent* source) override;
  void DoChanged(TKelpChanges changes) override;

private:
  TKelpTreeListCustomOptions* FOptions;
};

class TKelpShellTreeViewOptionsBehavior : public TKelpShellTreeViewCustomOptions {
  PLATFORM_CLASS(TKelpShellTreeViewOptionsBehavior, TKelpShellTreeViewCustomOptions)
public:
  explicit TKelpShellTreeViewOptionsBehavior(TKelpTreeListOptionsBehavior* options)
      : TKelpShellTreeViewCustomOptions(options) {}
  static const TPublishedProperties* PublishedProperties();

  TKelpTreeListOptionsBehavior* TreeListOptions() const noexcept {
    return static_cast<TKelpTreeListOptionsBehavior*>(Options());
  }
  // A library's path is its parsing name instead of no path.
  bool AllowLibraryPaths() const noexcept { return FAllowLibraryPaths; }
  void SetAllowLibraryPaths(bool value) noexcept { FAllowLibraryPaths = value; }
  // Those of the wrapped group.
  bool AutoCheckChildren() const noexcept { return TreeListOptions()->AutoCheckChildren(); }
  void SetAutoCheckChildren(bool value) { TreeListOptions()->SetAutoCheckChildren(value); }
  bool AutoCheckParents() const noexcept { return TreeListOptions()->AutoCheckParents(); }
  void SetAutoCheckParents(bool value) { TreeListOptions()->SetAutoCheckParents(value); }
  // A right click on a folder shows the shell's menu for it.
  bool SystemMenu() const noexcept { return FSystemMenu; }
  void SetSystemMenu(bool value) noexcept { FSystemMenu = value; }

protected:
  void DoAssign(TPersistent* source) override;

private:
  bool FAllowLibraryPaths = false;
  bool FSystemMenu = false;
};

class TKelpShellTreeViewOptionsView : public TKelpShellTreeViewCustomOptions {
  PLATFORM_CLASS(TKelpShellTreeViewOptionsView, TKelpShellTreeViewCustomOptions)
public:
  explicit TKelpShellTreeViewOptionsView(TKelpTreeListOptionsView* options) : TKelpShellTreeViewCustomOptions(options) {}
  // The wrapped group shows no column header and no grid lines.
  void AfterConstruction() override;
  static const TPublishedProperties* PublishedProperties();

  TKelpTreeListOptionsView* TreeListOptions() const noexcept { return static_cast<TKelpTreeListOptionsView*>(Options()); }
  // Those of the wrapped group.
  TKelpBorders Borders() const noexcept { return TreeListOptions()->Borders(); }
  void SetBorders(TKelpBorders value) { TreeListOptions()->SetBorders(value); }
  bool CheckBoxes() const noexcept { return TreeListOptions()->CheckBoxes(); }
  void SetCheckBoxes(bool value) { TreeListOptions()->SetCheckBoxes(value); }
  // Quick Access comes first. A change reloads the tree.
  bool ShowFavorites() const noexcept { return FShowFavorites; }
  void SetShowFavorites(bool value);
  // Default follows the user's Explorer setting. A change reloads the tree.
  TKelpBoolean ShowHidden() const noexcept { return FShowHidden; }
  void SetShowHidden(TKelpBoolean value);

protected:
  void DoAssign(TPersistent* source) override;

private:
  bool FShowFavorites = false;
  TKelpBoolean FShowHidden = TKelpBoolean::Default;
};

// The shell tree's engine.
class TKelpShellTreeViewSubClass : public TKelpTreeListSubClass {
  PLATFORM_CLASS(TKelpShellTreeViewSubClass, TKelpTreeListSubClass)
public:
  explicit TKelpShellTreeViewSubClass(IKelpCompoundControlSubClassContainer* container);
  ~TKelpShellTreeViewSubClass() override;
  // The engine's parts, then the shell's groups, the image list and the drive listener.
  void AfterConstruction() override;
  // The drive listener goes first, then the shell's groups, then the engine's parts.
  void BeforeDestruction() override;

  // --- Properties ---
  TKelpShellImageList* ImageList() const noexcept { return FImageList; }
  TKelpShellTreeViewOptionsBehavior* ShellOptionsBehavior() const noexcept { return FShellOptionsBehavior.get(); }
  TKelpShellTreeViewOptionsView* ShellOptionsView() const noexcept { return FShellOptionsView.get(); }
  // The top-level Quick Access node; null when there is none.
  TKelpTreeListNode* QuickAccessNode() const noexcept { return FQuickAccessNode; }
  // The Quick Access node's Expanded when it exists, else the state it will get (True at first).
  bool QuickAccessExpanded() const;
  void SetQuickAccessExpanded(bool value);
  // The focused folder's file-system path without a trailing delimiter (empty for a virtual
  // folder or none), or the path last given to SetSelectedPath.
  const std::wstring& SelectedPath() const noexcept { return FSelectedPath; }
  // A load of children runs.
  bool IsLoading() const noexcept { return FLoadWindowList != nullptr; }

  // --- Operations ---
  // Asks for a name (DefaultName offered) and creates that folder inside the focused one; Cancel
  // does nothing.
  void CreateNewFolder(const std::wstring& defaultName);
  // Creates a sub-folder of the focused folder under Name, or Name with " (2)", " (3)", ... when
  // a loaded child already has that name (ignoring case), reloads the focused folder's children
  // and focuses the new one. Nothing without a focused file-system folder. A folder that cannot
  // be created is reported in an error dialog (the system's reason beside its path) and nothing
  // changes.
  void CreateFolder(const std::wstring& name);
  // The folder's file-system path with a trailing delimiter; a library's parsing name with
  // AllowLibraryPaths; empty for null, a node without a folder or a folder outside the file
  // system.
  std::wstring GetFullPath(TKelpTreeListNode* node);
  // Focuses the deepest loaded (or loadable) node on the way to Path; nothing when Path equals
  // SelectedPath ignoring case and a trailing delimiter. SelectedPath := Path even when nothing
  // can be focused. Never raises: failures are logged under "Shell".
  void SetSelectedPath(const std::wstring& path);
  // Focuses the node of the absolute ID, or its deepest ancestor that has a node, and makes it
  // visible. Nothing for null or an empty top level.
  void SelectPIDL(LPCITEMIDLIST id);
  // The first child of Parent (loaded on demand) whose folder is the item of the absolute ID;
  // null for a null Parent or none.
  TKelpTreeListNode* FindChildByPIDL(LPCITEMIDLIST id, TKelpTreeListNode* parent);
  // A node of Folder under Parent, which owns the folder from now on.
  TKelpTreeListNode* AddFolder(TKelpShellFolder* folder, TKelpTreeListNode* parent);
  // A top-level node of the folder Path names; null when the shell cannot parse Path (a platform
  // error is logged under "Shell").
  TKelpTreeListNode* AddFolderByPath(const std::wstring& path);

  // After the engine's: the Quick Access state (".QuickAccessExpanded", only with ShowFavorites;
  // no key stands for True).
  void ConfigLoad(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) override;
  void ConfigSave(TKelpIniFile* ini, const std::wstring& section, const std::wstring& prefix) override;

  // The shell menu shows through this call, TrackPopupMenu's with TPM_RETURNCMD at Point; it
  // answers the chosen command (0 for none). Menu is the shell's context menu that filled Popup.
  // Tests swap it to choose a command and put the previous one back; null restores the system's.
  using TShellMenuTrackFunc = int (*)(HMENU popup, IContextMenu* menu, POINT point, HWND owner);
  static TShellMenuTrackFunc SetShellMenuTrackFunc(TShellMenuTrackFunc func) noexcept;
  // What the top level's Quick Access node parses (the shell's Quick Access folder); tests point it
  // at a folder of their own where the shell has no Quick Access (Wine parses the real one but
  // cannot bind it), and put the previous one back
  // (null restores the shell's). Path must outlive its use.
  static const wchar_t* SetQuickAccessPath(const wchar_t* path) noexcept;

  // --- Overridables ---
  virtual TKelpShellTreeViewOptionsBehavior* CreateShellOptionsBehavior();
  virtual TKelpShellTreeViewOptionsView* CreateShellOptionsView();
  // The sub-folders of a folder node, in the parent folder's own order.
  virtual void DoGetPathChildren(TKelpTreeListNode* node);
  // Quick Access (with ShowFavorites, when the shell parses it), then the desktop, expanded.
  virtual void DoGetRootChildren(TKelpTreeListNode* node);

  // The engine's answers: children loaded here (OnGetNodeChildren is not raised), SelectedPath
  // following the focus, the folder freed with its node, F5 and the shell's context menu.
  void DoGetNodeChildren(TKelpTreeListNode* node) override;
  void DoFocusedNodeChanged() override;
  void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) override;
  void ProcessKeyDown(WORD& key, TShiftState shift) override;
  void ProcessContextPopup(bool& handled) override;

private:
  TKelpShellImageList* FImageList = nullptr;  // a component of the engine
  std::unique_ptr<TTaskWindowList> FLoadWindowList;
  TOwned<TKelpShellTreeViewOptionsBehavior> FShellOptionsBehavior;
  TOwned<TKelpShellTreeViewOptionsView> FShellOptionsView;
  TKelpTreeListNode* FQuickAccessNode = nullptr;
  bool FQuickAccessExpandedValue = true;
  std::wstring FSelectedPath;
  bool FListening = false;

  void LoadChildren(TKelpTreeListNode* node);
  void SortChildren(TKelpTreeListNode* node);
  void ShowShellMenu(TKelpTreeListNode* node);
  void DriveChanged(const TKelpDriveInfo& info, bool mounted);
  HWND OwnerWindow() const;
  TKelpDriveManager::TCallback DriveCallback();
};

// The windowed shell tree. The tree list's OnGetNodeChildren is neither shown nor raised: the tree
// fills its nodes itself.
class TKelpShellTreeView : public TKelpCustomTreeList {
  PLATFORM_CLASS(TKelpShellTreeView, TKelpCustomTreeList)
public:
  using TKelpCustomTreeList::TKelpCustomTreeList;
  // OptionsBehavior, OptionsView, ResourceCollection, Style, StyleInplaceEdit and StyleScrollBox,
  // besides the base's.
  static const TPublishedProperties* PublishedProperties();

  TKelpShellTreeViewSubClass* ShellTreeView() const noexcept {
    return static_cast<TKelpShellTreeViewSubClass*>(SubClass());
  }
  // Assigning copies into the engine's groups.
  TKelpShellTreeViewOptionsBehavior* OptionsBehavior() const noexcept { return ShellTreeView()->ShellOptionsBehavior(); }
  void SetOptionsBehavior(TKelpShellTreeViewOptionsBehavior* value) { OptionsBehavior()->Assign(value); }
  TKelpShellTreeViewOptionsView* OptionsView() const noexcept { return ShellTreeView()->ShellOptionsView(); }
  void SetOptionsView(TKelpShellTreeViewOptionsView* value) { OptionsView()->Assign(value); }
  // The engine's (see TKelpShellTreeViewSubClass).
  const std::wstring& SelectedPath() const noexcept { return ShellTreeView()->SelectedPath(); }
  void SetSelectedPath(const std::wstring& value) { ShellTreeView()->SetSelectedPath(value); }
  std::wstring GetFullPath(TKelpTreeListNode* node) { return ShellTreeView()->GetFullPath(node); }
  void CreateNewFolder(const std::wstring& defaultName) { ShellTreeView()->CreateNewFolder(defaultName); }

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override;
};
