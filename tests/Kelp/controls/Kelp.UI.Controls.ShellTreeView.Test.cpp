/*
 * Tests a tree view of shell folders: its options, who frees the folders, selection by path,
 * creating folders, reloads, the shell's context menu, its saved state and the control around it.
 * Most cases drive the engine directly through a probe subclass that counts removed nodes, which
 * tells a reload from a change that left the tree alone. The display suite creates real folders
 * under C:\shelltest before a case and deletes them afterwards. Modal dialogs are answered by a
 * callback queued before the call that opens them, and the shell menu's choice comes from a
 * replaceable tracking function. Reloads destroy nodes, so cases fetch a node again after one.
 */
#include "Kelp.UI.Controls.ShellTreeView.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp/controls/TreeListEngineTestSupport.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The trailing delimiter lets folder names be appended directly. The display suite deletes this
// whole folder before and after a case, so nothing else can be kept in it.
const std::wstring kRoot = L"C:\\shelltest\\";

// An engine that counts the nodes that go and may act inside a folder's load.
class TProbeShellTree : public TKelpShellTreeViewSubClass {
public:
  using TKelpShellTreeViewSubClass::TKelpShellTreeViewSubClass;

  // Cases set this to 0, or note its value, before an action; a higher count afterwards means that
  // nodes were dropped, as a reload does.
  int Removals = 0;
  // Runs before the inherited load, while the engine is already busy with the node. A case that
  // sets it captures its own locals and must clear it before they go.
  std::function<void()> DuringPathLoad;

  void STDMETHODCALLTYPE NodeRemoving(TKelpTreeListNode* node) override {
    ++Removals;
    TKelpShellTreeViewSubClass::NodeRemoving(node);
  }
  void DoGetPathChildren(TKelpTreeListNode* node) override {
    if (DuringPathLoad)
      DuringPathLoad();
    TKelpShellTreeViewSubClass::DoGetPathChildren(node);
  }
};

// A folder that counts the instances alive.
class TCountedFolder : public TKelpShellFolder {
public:
  // Shared by all instances and not reset between cases, so a case sets it to 0 before it counts.
  static inline int Alive = 0;
  explicit TCountedFolder(LPCITEMIDLIST absoluteID) : TKelpShellFolder(absoluteID) { ++Alive; }
  ~TCountedFolder() override { --Alive; }
};

void DeleteFolderTree(const std::wstring& folder) {
  std::wstring from = kpExcludeTrailingPathDelimiter(folder);
  from.push_back(L'\0');  // the list of names ends with an empty one
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  // FOF_NO_UI keeps errors and confirmations from opening a dialog. The result is ignored, because
  // SetUp also calls this when the folder does not exist; a folder that could not be deleted makes
  // SetUp's creation of it fail instead.
  operation.fFlags = FOF_NO_UI;
  SHFileOperationW(&operation);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // missing path would pass as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Restores the Quick Access path when the scope ends.
struct TQuickAccessPathScope {
  const wchar_t* Previous;
  // Setting the path returns the one it replaces, which the destructor puts back. The path belongs
  // to the class and not to one tree, so without that it would carry over into later cases.
  explicit TQuickAccessPathScope(const wchar_t* path) : Previous(TKelpShellTreeViewSubClass::SetQuickAccessPath(path)) {}
  ~TQuickAccessPathScope() { TKelpShellTreeViewSubClass::SetQuickAccessPath(Previous); }
};

class TShellTreeTest : public TTreeListEngineTest {
protected:
  void SetUp() override { Engine = MakeOwned<TProbeShellTree>(&Host); }

  // The unchecked cast holds because SetUp puts a TProbeShellTree into Engine. It must not be used
  // after a case has reset Engine.
  TProbeShellTree* Shell() const { return static_cast<TProbeShellTree*>(Engine.get()); }
  TKelpShellTreeViewOptionsView* ShellView() const { return Shell()->ShellOptionsView(); }
  // The folder is freed together with its node, so the pointer must not be kept across a reload.
  static TKelpShellFolder* FolderOf(TKelpTreeListNode* node) { return static_cast<TKelpShellFolder*>(node->Data()); }
  std::wstring FocusedCaption() const {
    TKelpTreeListNode* node = Shell()->FocusedNode();
    return node != nullptr ? node->Values(0) : L"<none>";
  }
  // The bounds of Node's row; empty when it shows no row.
  RECT RowRect(TKelpTreeListNode* node) const {
    // Searches the cells of the current layout, so Layout has to run after the tree has changed
    // and before this call. Callers check top against bottom to notice the empty rectangle.
    TKelpCompoundControlContentCellList* cells = Engine->ContentViewInfo()->Cells();
    for (int i = 0; i < cells->Count(); ++i)
      if (cells->Items(i)->Data() == node)
        return cells->Items(i)->GetDisplayBounds();
    return RECT{};
  }
};

using KelpUIControlsShellTreeView = TShellTreeTest;

// The folders of the cases: C:\shelltest\a\b and C:\shelltest\hidden (hidden). The hidden
// folders of the shell stay unshown unless a case shows them.
class KelpUIControlsShellTreeViewOnDisplay : public TShellTreeTest {
protected:
  void SetUp() override {
    // A run that broke off can leave its folders behind, and CreateDirectoryW fails for a folder
    // that exists.
    DeleteFolderTree(kRoot);
    // CreateDirectoryW makes one level at a time, so parents stand before their children; the
    // empty name makes the root folder itself.
    for (const wchar_t* folder : {L"", L"a", L"a\\b", L"hidden"})
      ASSERT_TRUE(CreateDirectoryW((kRoot + folder).c_str(), nullptr)) << GetLastError();
    SetFileAttributesW((kRoot + L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    TShellTreeTest::SetUp();
    ShellView()->SetShowHidden(TKelpBoolean::False);
    // The tall view leaves room for the rows above the test folder, since RowRect finds a node
    // only when it has a laid-out cell.
    Layout(RECT{0, 0, 400, 3000});
  }
  void TearDown() override {
    TShellTreeTest::TearDown();
    DeleteFolderTree(kRoot);
  }
};

// ---- Options ------------------------------------------------------------------------------------

TEST_F(KelpUIControlsShellTreeView, TheShellGroupsActOnTheTreeListGroups) {
  TKelpShellTreeViewOptionsBehavior* behavior = Shell()->ShellOptionsBehavior();
  TKelpTreeListOptionsView* treeView = Engine->OptionsView();
  EXPECT_FALSE(treeView->Columns()->Visible()) << "no column header";
  EXPECT_EQ(0, treeView->Nodes()->GridLines());
  EXPECT_EQ(Shell()->ImageList(), treeView->Nodes()->Images());
  EXPECT_TRUE(Engine->OptionsBehavior()->AutoBestFit());
  EXPECT_EQ(0, Engine->OptionsBehavior()->IncSearchColumnIndex());

  // These are set through the shell groups and read back through the tree list's groups, which
  // shows that the shell groups pass them on.
  behavior->SetAutoCheckChildren(true);
  behavior->SetAutoCheckParents(true);
  ShellView()->SetCheckBoxes(true);
  ShellView()->SetBorders(kpBorders({mLeft}));
  EXPECT_TRUE(Engine->OptionsBehavior()->AutoCheckChildren());
  EXPECT_TRUE(Engine->OptionsBehavior()->AutoCheckParents());
  EXPECT_TRUE(treeView->CheckBoxes());
  EXPECT_EQ(kpBorders({mLeft}), treeView->Borders());

  ShellView()->BeginUpdate();
  EXPECT_EQ(1, treeView->UpdateCount()) << "the update is the wrapped group's";
  EXPECT_EQ(0, ShellView()->UpdateCount());
  ShellView()->EndUpdate();
  EXPECT_EQ(0, treeView->UpdateCount());
}

TEST_F(KelpUIControlsShellTreeView, AssignCopiesFromAShellGroupOnly) {
  // Declared before the second engine, so it is destroyed after the engine that uses it.
  TOffCursorContainer otherHost;
  TOwned<TProbeShellTree> other = MakeOwned<TProbeShellTree>(&otherHost);
  other->ShellOptionsBehavior()->SetAllowLibraryPaths(true);
  other->ShellOptionsBehavior()->SetSystemMenu(true);
  other->ShellOptionsBehavior()->SetAutoCheckChildren(true);
  other->ShellOptionsView()->SetCheckBoxes(true);
  other->ShellOptionsView()->SetShowHidden(TKelpBoolean::True);
  other->ShellOptionsView()->SetShowFavorites(true);

  Shell()->ShellOptionsBehavior()->Assign(other->ShellOptionsBehavior());
  ShellView()->Assign(other->ShellOptionsView());
  EXPECT_TRUE(Shell()->ShellOptionsBehavior()->AllowLibraryPaths());
  EXPECT_TRUE(Shell()->ShellOptionsBehavior()->SystemMenu());
  EXPECT_TRUE(Engine->OptionsBehavior()->AutoCheckChildren());
  EXPECT_TRUE(Engine->OptionsView()->CheckBoxes());
  EXPECT_EQ(TKelpBoolean::True, ShellView()->ShowHidden());
  EXPECT_TRUE(ShellView()->ShowFavorites());

  // Cleared first because the other tree's own view group has CheckBoxes on: if Assign accepted
  // that group, the value would come back.
  ShellView()->SetCheckBoxes(false);
  ShellView()->Assign(other->OptionsView());
  EXPECT_FALSE(Engine->OptionsView()->CheckBoxes()) << "a tree list group is no source of a shell group";
}

TEST_F(KelpUIControlsShellTreeView, ShowHiddenAndShowFavoritesReloadTheTree) {
  // Loads the top level. Without nodes a reload would have nothing to remove, and Removals would
  // stay 0.
  Engine->RootNode()->ChildrenCount();
  // The order matters: the second case repeats the value that the first one set, and an unchanged
  // value must not reload.
  struct {
    const char* Name;
    std::function<void()> Change;
    bool Reloads;
  } cases[] = {
      {"ShowHidden", [&] { ShellView()->SetShowHidden(TKelpBoolean::True); }, true},
      {"ShowHidden again", [&] { ShellView()->SetShowHidden(TKelpBoolean::True); }, false},
      {"ShowFavorites", [&] { ShellView()->SetShowFavorites(true); }, true},
      {"CheckBoxes", [&] { ShellView()->SetCheckBoxes(true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Shell()->Removals = 0;
    c.Change();
    EXPECT_EQ(c.Reloads, Shell()->Removals > 0);
    // Asking for the count also fills the tree again after a reload, so the next case has nodes to
    // lose.
    EXPECT_GT(Engine->RootNode()->ChildrenCount(), 0);
  }
}

TEST_F(KelpUIControlsShellTreeView, TheImageListIsTheSystemsAndOutlivesTheTree) {
  TKelpShellImageList* images = Shell()->ImageList();
  ASSERT_TRUE(images->ShareImages());
  const HIMAGELIST system = images->Handle();
  EXPECT_EQ(dsTransparent, images->DrawingStyle());
  EXPECT_GE(images->GetImageIndex(nullptr), 0) << "the generic folder";
  TKelpTreeListNode* desktop = Engine->RootNode()->Children(0);
  EXPECT_EQ(images->GetImageIndex(FolderOf(desktop)), desktop->ImageIndex());
  EXPECT_GE(desktop->ImageIndex(), 0);
  // From here on only the raw handle is used; the image list object and the desktop node belonged
  // to the engine.
  Engine.reset();
  EXPECT_GT(kpImageListApi().ImageList_GetImageCount(system), 0) << "the shared list was not destroyed";
}

TEST_F(KelpUIControlsShellTreeView, EveryFolderGoesWithItsNode) {
  TCountedFolder::Alive = 0;
  TKelpPIDL id = TPIDLHelper::PathToPIDL(nullptr, L"C:\\");
  ASSERT_NE(nullptr, id);
  // One folder goes under the root and one under the desktop, so a nested node is covered as well
  // as a top-level one. The nodes are looked up on each call because ReloadData replaces them. The
  // folders are not deleted here: AddFolder hands them to their nodes.
  const auto addTwo = [&] {
    TKelpTreeListNode* root = Engine->RootNode();
    TKelpTreeListNode* desktop = root->Children(0);
    Shell()->AddFolder(New<TCountedFolder>(id.get()), root);
    Shell()->AddFolder(New<TCountedFolder>(id.get()), desktop);
  };
  addTwo();
  EXPECT_EQ(2, TCountedFolder::Alive);
  Engine->ReloadData();
  EXPECT_EQ(0, TCountedFolder::Alive) << "after ReloadData";
  addTwo();
  Engine.reset();
  EXPECT_EQ(0, TCountedFolder::Alive) << "after the engine";
}

// ---- Against the shell, on the cases' folders ---------------------------------------------------

TEST_F(KelpUIControlsShellTreeViewOnDisplay, WithoutFavoritesTheTopLevelIsTheDesktopExpanded) {
  TKelpTreeListNode* root = Engine->RootNode();
  ASSERT_EQ(1, root->ChildrenCount());
  TKelpTreeListNode* desktop = root->Children(0);
  // An item ID list ends with a two-byte zero, so a list without items measures 2 bytes.
  EXPECT_EQ(2u, TPIDLHelper::GetSize(FolderOf(desktop)->AbsoluteID())) << "the desktop's empty list";
  EXPECT_TRUE(desktop->Expanded());
  EXPECT_GT(desktop->ChildrenCount(), 0);
  EXPECT_EQ(nullptr, Shell()->QuickAccessNode());
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, WithFavoritesQuickAccessComesFirstWhenTheShellHasIt) {
  TKelpPIDL quickAccess = TPIDLHelper::PathToPIDL(nullptr, L"shell:::{679F85CB-0220-4080-B29B-5540CC05AAB6}");
  if (quickAccess == nullptr)
    GTEST_SKIP() << "this shell does not parse the Quick Access folder, so the tree shows none";
  // Parsing can succeed where binding does not. The constructor throws in that case, and the case
  // is skipped because the result depends on the shell it runs on.
  try {
    TKelpShellFolder bound(static_cast<LPCITEMIDLIST>(quickAccess.get()));
  } catch (const Exception& e) {
    GTEST_SKIP() << "this shell parses the Quick Access folder but cannot bind it (" << Narrow(e.Message())
                 << "), so the tree shows none";
  }
  ShellView()->SetShowFavorites(true);
  TKelpTreeListNode* root = Engine->RootNode();
  ASSERT_EQ(2, root->ChildrenCount());
  EXPECT_EQ(Shell()->QuickAccessNode(), root->Children(0));
  EXPECT_TRUE(root->Children(0)->Expanded());
  // The two-byte list identifies the second node as the desktop, now behind Quick Access.
  EXPECT_EQ(2u, TPIDLHelper::GetSize(FolderOf(root->Children(1))->AbsoluteID()));
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, SelectingAPathFocusesItsDeepestNode) {
  Shell()->SetSelectedPath(kRoot + L"a\\b\\");
  ASSERT_EQ(L"b", FocusedCaption());
  // SelectedPath leaves off the trailing delimiter, while GetFullPath below puts one on.
  EXPECT_EQ(L"C:\\shelltest\\a\\b", Shell()->SelectedPath());
  EXPECT_EQ(kRoot + L"a\\b\\", Shell()->GetFullPath(Shell()->FocusedNode()));
  EXPECT_TRUE(Shell()->FocusedNode()->IsShown()) << "made visible";

  // A path given once more, in other letters and without the delimiter, walks nothing: a folder
  // made in between is not focused.
  Shell()->SetSelectedPath(kRoot + L"late\\");
  EXPECT_EQ(L"b", FocusedCaption()) << "a path that does not exist yet";
  ASSERT_TRUE(CreateDirectoryW((kRoot + L"late").c_str(), nullptr));
  Shell()->SetSelectedPath(L"c:\\SHELLTEST\\LATE");
  EXPECT_EQ(L"b", FocusedCaption());
  // The first spelling is kept: the same path in capitals did not replace it.
  EXPECT_EQ(kRoot + L"late\\", Shell()->SelectedPath() + L"\\");
  Engine->ReloadData();  // the new folder gets its node; the focus stays
  ASSERT_EQ(L"b", FocusedCaption());
  Shell()->SetSelectedPath(kRoot + L"late");
  EXPECT_EQ(L"late", FocusedCaption()) << "a path that differs walks";

  // This folder exists on disk, so the walk does run and stops at the deepest node that the tree
  // shows. SelectedPath then names that node, not the path that was asked for.
  Shell()->SetSelectedPath(kRoot + L"hidden");
  EXPECT_EQ(L"shelltest", FocusedCaption()) << "a hidden folder without hidden folders shown";
  EXPECT_EQ(L"C:\\shelltest", Shell()->SelectedPath());

  // Showing hidden folders reloads the tree. The same path works now because the selected path had
  // become C:\shelltest in between, so this is a change again.
  ShellView()->SetShowHidden(TKelpBoolean::True);
  Shell()->SetSelectedPath(kRoot + L"hidden");
  EXPECT_EQ(L"hidden", FocusedCaption());
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, APathThatDoesNotExistFocusesNothing) {
  // The existing parent C:\shelltest gets no focus either, unlike with a hidden folder, where the
  // focus stops at the parent.
  Shell()->SetSelectedPath(kRoot + L"missing\\deeper\\");
  EXPECT_EQ(nullptr, Shell()->FocusedNode());
  EXPECT_EQ(L"C:\\shelltest\\missing\\deeper", Shell()->SelectedPath());
  Shell()->SelectPIDL(nullptr);
  EXPECT_EQ(nullptr, Shell()->FocusedNode());
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, ANewFolderTakesTheFirstFreeNameAndTheFocus) {
  // Both names differ from the requested one in letter case alone and must still count as taken,
  // so "New folder" and "New folder (2)" are passed over and (3) is the first free one.
  ASSERT_TRUE(CreateDirectoryW((kRoot + L"NEW FOLDER").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((kRoot + L"new folder (2)").c_str(), nullptr));
  Shell()->SetSelectedPath(kRoot);
  ASSERT_EQ(L"shelltest", FocusedCaption());
  // The folder hidden is on disk too but is not counted, because hidden folders are not shown in
  // this suite.
  ASSERT_EQ(3, Shell()->FocusedNode()->ChildrenCount()) << "a, NEW FOLDER and new folder (2) are loaded";

  Shell()->CreateFolder(L"New folder");
  EXPECT_TRUE(FolderExists(kRoot + L"New folder (3)"));
  EXPECT_EQ(L"New folder (3)", FocusedCaption());
  EXPECT_EQ(kRoot + L"New folder (3)", Shell()->SelectedPath());
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, ANewFolderTakesNoNameTheFolderHoldsAlready) {
  ASSERT_TRUE(CreateDirectoryW((kRoot + L"a\\New folder").c_str(), nullptr));
  // In both rows the loaded nodes don't reveal the taken name: in the first no children are
  // loaded, in the second the tree leaves the hidden folder out. The free name therefore has to be
  // found by asking the disk.
  const struct {
    const char* Name;
    const wchar_t* Parent;
    bool LoadChildren;
    const wchar_t* Asked;
    const wchar_t* Created;
  } rows[] = {
      {"a folder whose children were never loaded", L"a", false, L"New folder", L"New folder (2)"},
      {"a hidden folder the tree does not show", L"", true, L"hidden", L"hidden (2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Shell()->SetSelectedPath(kRoot + row.Parent);
    TKelpTreeListNode* parent = Shell()->FocusedNode();
    ASSERT_NE(nullptr, parent);
    if (row.LoadChildren)
      parent->ChildrenCount();
    else
      ASSERT_EQ(nullptr, parent->SubNodes()) << "nothing of it loaded yet";
    Shell()->CreateFolder(row.Asked);
    // kRoot already ends with a delimiter, so one is added only after a named parent.
    EXPECT_TRUE(FolderExists(kRoot + row.Parent + (*row.Parent != 0 ? L"\\" : L"") + row.Created));
    EXPECT_EQ(row.Created, FocusedCaption());
  }
}

// The first shown form of class T; null for none.
template <class T>
T* ShownForm() {
  for (int i = 0; i < TScreen::CustomFormCount(); ++i)
    if (auto* form = kpDynamicCast<T>(TScreen::CustomForms(i)))
      return form;
  return nullptr;
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, TheNewFolderIsNamedInTheInputQuery) {
  THangGuard guard;
  Shell()->SetSelectedPath(kRoot + L"a");
  ASSERT_EQ(L"a", FocusedCaption());
  struct {
    const char* Name;
    const wchar_t* Typed;
    bool Ok;
    const wchar_t* Created;
  } cases[] = {
      {"a name", L"Music", true, L"Music"},
      {"no name", L"", true, L"New folder"},
      {"Cancel", L"Video", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A created folder takes the focus, so each pass has to return to a, or the next folder would
    // be made inside the last one.
    Shell()->SetSelectedPath(kRoot + L"a");
    std::wstring caption;
    std::wstring offered;
    // CreateNewFolder does not return until its modal dialog closes, so the answer is queued first
    // and runs from the dialog's message loop. The captured locals are still alive then. If no
    // dialog appears, caption and offered stay empty and the checks below fail.
    TThread::ForceQueue([&] {
      if (TKelpInputQueryDialog* dialog = ShownForm<TKelpInputQueryDialog>()) {
        caption = dialog->Caption();
        offered = dialog->Editor(0)->Text();
        dialog->Editor(0)->SetText(c.Typed);
        (c.Ok ? dialog->OkButton() : dialog->CancelButton())->Click();
      }
    });
    Shell()->CreateNewFolder(L"Proposed");
    EXPECT_EQ(L"New folder", caption);
    EXPECT_EQ(L"Proposed", offered);
    // An empty name accepted with OK falls back to "New folder"; a null Created marks the case
    // where Cancel must leave the disk and the focus alone.
    if (c.Created != nullptr) {
      EXPECT_TRUE(FolderExists(kRoot + L"a\\" + c.Created));
      EXPECT_EQ(c.Created, FocusedCaption());
    } else {
      EXPECT_FALSE(FolderExists(kRoot + L"a\\Video"));
      EXPECT_EQ(L"a", FocusedCaption());
    }
  }
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, AFolderThatCannotBeCreatedIsReportedAndChangesNothing) {
  THangGuard guard;
  Shell()->SetSelectedPath(kRoot + L"a");
  ASSERT_EQ(L"a", FocusedCaption());
  TKelpTreeListNode* a = Shell()->FocusedNode();
  const int removals = Shell()->Removals;
  std::wstring shown;
  std::wstring caption;
  // Queued ahead for the same reason as the input query: CreateFolder waits in the message dialog
  // until the modal result is set.
  TThread::ForceQueue([&] {
    if (TKelpMessageDialog* dialog = ShownForm<TKelpMessageDialog>()) {
      shown = dialog->MessageLabel()->Caption();
      caption = dialog->Caption();
      dialog->SetModalResult(mrOk);
    }
  });
  // Windows allows no '*' in a file name, so creating this folder fails whatever the user's rights
  // are.
  const std::wstring path = L"C:\\shelltest\\a\\bad*name";
  // Makes the same failing call first to learn the system's reason in the language of this
  // machine. GetLastError has to follow at once, before another call can change it.
  CreateDirectoryW(path.c_str(), nullptr);
  const std::wstring reason = SysErrorMessage(GetLastError());
  const std::wstring savedCaption = TKelpDialogsStrs::FolderBrowserNewFolder;
  // A caption unlike the built-in one shows that the dialog reads the string when it opens. The
  // string is shared, so it is restored before the checks.
  TKelpDialogsStrs::FolderBrowserNewFolder = L"Neuer Ordner";  // as a language file gives it
  Shell()->CreateFolder(L"bad*name");
  TKelpDialogsStrs::FolderBrowserNewFolder = savedCaption;
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(path + L"\n\n" + reason, shown) << "the path and the system's reason, no words of its own";
  EXPECT_EQ(L"Neuer Ordner", caption);
  EXPECT_FALSE(FolderExists(kRoot + L"a\\bad*name"));
  // The same node pointer together with an unchanged removal count shows that the tree was not
  // rebuilt.
  EXPECT_EQ(a, Shell()->FocusedNode());
  EXPECT_EQ(L"C:\\shelltest\\a", Shell()->SelectedPath());
  EXPECT_EQ(removals, Shell()->Removals) << "the tree stays as it was";
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, ReloadsKeepTheFocusedFolderButNotDuringALoad) {
  Shell()->SetSelectedPath(kRoot + L"a\\b");
  ASSERT_EQ(L"b", FocusedCaption());
  // The drive change is reported by a direct call with this description, so no drive has to come
  // or go during the test.
  TKelpDriveInfo drive;
  drive.Init(L"Q:\\");
  struct {
    const char* Name;
    std::function<void()> Reload;
  } cases[] = {
      {"F5",
       [&] {
         WORD key = VK_F5;
         Engine->KeyDown(key, 0);
       }},
      {"a drive change", [&] { TKelpDriveManager::Changed(L"Q:\\", false, &drive); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Shell()->Removals = 0;
    c.Reload();
    EXPECT_GT(Shell()->Removals, 0) << "reloaded";
    // The reload replaced the nodes, so the folder is recognised by its caption and path and not
    // by its old node.
    EXPECT_EQ(L"b", FocusedCaption());
    EXPECT_EQ(L"C:\\shelltest\\a\\b", Shell()->SelectedPath());
  }

  // Stays -1 if the load never reaches the hook, so the check for 0 can't pass by accident.
  int removalsInside = -1;
  Shell()->DuringPathLoad = [&] {
    const int before = Shell()->Removals;
    TKelpDriveManager::Changed(L"Q:\\", false, &drive);
    removalsInside = Shell()->Removals - before;
  };
  // The reloads left b with a new node whose children are not loaded yet, so asking for their
  // count starts the load that runs the hook.
  Shell()->FocusedNode()->ChildrenCount();
  Shell()->DuringPathLoad = nullptr;
  EXPECT_EQ(0, removalsInside) << "a drive change inside a load does nothing";
}

// Chooses the shell menu's command whose verb is "open".
bool gOpenOffered = false;
int ChooseOpen(HMENU popup, IContextMenu* menu, POINT, HWND) {
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    const UINT command = GetMenuItemID(popup, i);
    // A separator has the ID 0, and GetMenuItemID gives -1 for an item that opens a submenu;
    // neither has a verb to ask for.
    if (command == 0 || command == static_cast<UINT>(-1))
      continue;
    char verb[256] = {};
    // The menu's IDs start at 1 while GetCommandString counts commands from 0, hence the
    // subtraction. This leaves 0 free as the result for nothing chosen.
    if (SUCCEEDED(menu->GetCommandString(command - 1, GCS_VERBA, nullptr, verb, sizeof verb)) &&
        lstrcmpiA(verb, "open") == 0) {
      // The return value goes to the engine, so the case learns through this flag that the verb
      // was found.
      gOpenOffered = true;
      return static_cast<int>(command);
    }
  }
  return 0;
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, OpenFromTheShellMenuExpandsTheNodeAndInvokesNothing) {
  Shell()->ShellOptionsBehavior()->SetSystemMenu(true);
  Shell()->SetSelectedPath(kRoot);
  TKelpTreeListNode* node = Shell()->FocusedNode();
  ASSERT_NE(nullptr, node);
  ASSERT_FALSE(node->Expanded());
  // Selecting the path opened the folders above the node, so the rows are laid out again before
  // one is looked up.
  Layout(RECT{0, 0, 400, 3000});
  const RECT row = RowRect(node);
  ASSERT_LT(row.top, row.bottom) << "the node shows a row";

  // The flag is global and keeps its value from an earlier case.
  gOpenOffered = false;
  const TKelpShellTreeViewSubClass::TShellMenuTrackFunc previous = TKelpShellTreeViewSubClass::SetShellMenuTrackFunc(&ChooseOpen);
  Shell()->Removals = 0;
  bool handled = false;
  Engine->ContextPopup(MiddleOf(row), handled);
  TKelpShellTreeViewSubClass::SetShellMenuTrackFunc(previous);
  ASSERT_TRUE(gOpenOffered) << "the shell's menu of a folder offers open";
  // The tree carries out open itself by expanding the node. Passing the command to the shell would
  // have been followed by a reload, which the next check rules out.
  EXPECT_TRUE(node->Expanded());
  EXPECT_EQ(0, Shell()->Removals) << "no command ran, so nothing reloaded";
  EXPECT_EQ(node, Shell()->FocusedNode());
}

// Reloads the tree as a drive change does while the menu is open, then chooses open.
int ReloadThenChooseOpen(HMENU popup, IContextMenu* menu, POINT point, HWND owner) {
  TKelpDriveInfo drive;
  drive.Init(L"Q:\\");
  // This destroys the node that was clicked while ContextPopup is still waiting for the menu's
  // result, so the engine has to find the folder's new node afterwards.
  TKelpDriveManager::Changed(L"Q:\\", true, &drive);
  return ChooseOpen(popup, menu, point, owner);
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, OpenAfterAReloadDuringTheMenuExpandsTheFoldersNewNode) {
  Shell()->ShellOptionsBehavior()->SetSystemMenu(true);
  Shell()->SetSelectedPath(kRoot);
  TKelpTreeListNode* node = Shell()->FocusedNode();
  ASSERT_NE(nullptr, node);
  Layout(RECT{0, 0, 400, 3000});
  const RECT row = RowRect(node);
  ASSERT_LT(row.top, row.bottom) << "the node shows a row";

  gOpenOffered = false;
  const TKelpShellTreeViewSubClass::TShellMenuTrackFunc previous =
      TKelpShellTreeViewSubClass::SetShellMenuTrackFunc(&ReloadThenChooseOpen);
  Shell()->Removals = 0;
  bool handled = false;
  Engine->ContextPopup(MiddleOf(row), handled);
  TKelpShellTreeViewSubClass::SetShellMenuTrackFunc(previous);
  ASSERT_TRUE(gOpenOffered);
  ASSERT_GT(Shell()->Removals, 0) << "the menu's node went with the reload";
  // The node fetched before the menu is gone, so its pointer must not be used again; the focus
  // leads to the new one.
  TKelpTreeListNode* reloaded = Shell()->FocusedNode();
  ASSERT_NE(nullptr, reloaded);
  EXPECT_EQ(L"shelltest", reloaded->Values(0));
  EXPECT_TRUE(reloaded->Expanded()) << "the folder's new node opens";
}

TEST_F(KelpUIControlsShellTreeViewOnDisplay, TheConfigurationKeepsOnlyACollapsedQuickAccess) {
  // An ordinary folder stands in for Quick Access, so the case also works where the shell has
  // none. It has to be set before ShowFavorites, which reloads the tree.
  const TQuickAccessPathScope quickAccess(L"C:\\shelltest\\a");
  ShellView()->SetShowFavorites(true);
  TKelpTreeListNode* root = Engine->RootNode();
  ASSERT_EQ(2, root->ChildrenCount());
  ASSERT_EQ(root->Children(0), Shell()->QuickAccessNode());
  EXPECT_TRUE(Shell()->QuickAccessNode()->Expanded());

  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  Shell()->ConfigSave(ini.get(), L"Browser", L"Tree");
  // The expanded state is the default and writes no entry, so reading returns the fallback text.
  EXPECT_EQ(L"<none>", ini->ReadString(L"Browser", L"Tree.QuickAccessExpanded", L"<none>"));
  Shell()->SetQuickAccessExpanded(false);
  EXPECT_FALSE(Shell()->QuickAccessNode()->Expanded());
  Shell()->ConfigSave(ini.get(), L"Browser", L"Tree");
  EXPECT_EQ(L"0", ini->ReadString(L"Browser", L"Tree.QuickAccessExpanded", L"<none>"));

  // Set back to true, so the false read below can only have come from ConfigLoad.
  Shell()->SetQuickAccessExpanded(true);
  Shell()->ConfigLoad(ini.get(), L"Browser", L"Tree");
  EXPECT_FALSE(Shell()->QuickAccessExpanded());
  // The reload builds a new Quick Access node, so the collapsed state must come from the tree and
  // not from the old node.
  Engine->ReloadData();
  EXPECT_FALSE(Shell()->QuickAccessNode()->Expanded()) << "the state survives a reload";
}

}  // namespace

namespace {

TEST_F(KelpUIControlsShellTreeViewOnDisplay, TheControlShowsTheShellsFoldersAndForwardsToItsEngine) {
  THangGuard guard;
  TOwned<TForm> form = MakeOwned<TForm>();
  // Without a border the client area is as large as the form, so the 300 x 360 tree fills the
  // bitmap painted below.
  form->SetBorderStyle(bsNone);
  form->SetBounds(700, 100, 300, 360);
  auto* tree = New<TKelpShellTreeView>(form.get());
  tree->SetParent(form.get());
  tree->SetBounds(0, 0, 300, 360);
  ASSERT_NE(nullptr, kpDynamicCast<TKelpShellTreeViewSubClass>(tree->TreeList()));
  tree->OptionsView()->SetShowHidden(TKelpBoolean::False);
  // Set through the control and read through its engine in the next line, which shows that both
  // reach the same option.
  tree->OptionsBehavior()->SetAllowLibraryPaths(true);
  EXPECT_TRUE(tree->ShellTreeView()->ShellOptionsBehavior()->AllowLibraryPaths());
  form->Show();
  tree->SetSelectedPath(kRoot + L"a\\b");
  PumpPendingMessages();
  EXPECT_EQ(L"C:\\shelltest\\a\\b", tree->SelectedPath());
  TKelpTreeListNode* focused = tree->TreeList()->FocusedNode();
  ASSERT_NE(nullptr, focused);
  EXPECT_EQ(kRoot + L"a\\b\\", tree->GetFullPath(focused));
  EXPECT_GE(focused->ImageIndex(), 0) << "each folder shows the system's icon";

  TTestDib dib(form->Width(), form->Height());
  form->PaintTo(dib.DC(), 0, 0);
  // The picture is written for viewing; no pixel of it is compared.
  WriteSamplePicture(dib, L"KelpUIControlsShellTreeView.Folders.png");
}

}  // namespace
