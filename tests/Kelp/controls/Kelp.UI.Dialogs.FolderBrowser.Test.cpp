/*
 * Checks the folder browser dialog in two ways: by building it and reading its controls without
 * showing a window, and by running it modally on the display with key presses and mouse clicks. A
 * display case queues a function with WhenOpen and then calls Execute or ExecuteModal; the modal
 * loop runs that function, which drives the dialog and ends it, and the checks after the call read
 * what came back. The display cases share the process-wide placement settings, the path history
 * and the folders under C:\fbtest, so the fixture resets all three before and after a case.
 */
#include "Kelp.UI.Dialogs.FolderBrowser.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.FileSystem.h"
#include "platform/ControlsTestSupport.h"
#include "FocusTestSupport.h"
#include "Kelp/ui/DesktopTestSupport.h"
#include "Kelp/ui/DragDropTestSupport.h"
#include "Platform.Format.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Builds the dialog directly rather than through TKelpFolderBrowser::Execute, so a case can
// inspect it before, during and after its modal run. While the returned object lives it counts as
// the active dialog, and Execute answers false until it is released.
TOwned<TKelpFolderBrowserDialog> NewDialog(TKelpFolderBrowserOptions options, HWND ownerWnd = nullptr) {
  return TOwned<TKelpFolderBrowserDialog>(New<TKelpFolderBrowserDialog>(ownerWnd, options));
}

// ---- Without a window shown --------------------------------------------------------------------

TEST(KelpUIDialogsFolderBrowser, TheDialogIsBuiltWithItsSizeCaptionAndOneDialogAtATime) {
  EXPECT_FALSE(TKelpFolderBrowser::DialogActive());
  {
    // The inner scope bounds the dialog's life: DialogActive has to turn true by construction
    // alone and false again by destruction alone, with no modal run between them.
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit);
    EXPECT_TRUE(TKelpFolderBrowser::DialogActive());
    EXPECT_EQ(360, dialog->Width());
    EXPECT_EQ(450, dialog->Height());
    EXPECT_EQ(360, dialog->Constraints()->MinWidth());
    EXPECT_EQ(450, dialog->Constraints()->MinHeight());
    EXPECT_EQ(L"Browse Folder", dialog->Caption());
    EXPECT_EQ(biSystemMenu, dialog->BorderIcons());
    EXPECT_EQ(poOwnerFormCenter, dialog->Position());
    EXPECT_TRUE(dialog->DoubleBuffered());
    EXPECT_EQ(L"Dialog", dialog->GetConfigSection());
    EXPECT_EQ(L"OK", dialog->OkButton()->Caption());
    EXPECT_EQ(L"Cancel", dialog->CancelButton()->Caption());
    EXPECT_EQ(L"New folder", dialog->NewFolderButton()->Caption());
    EXPECT_FALSE(dialog->NewFolderButton()->Enabled()) << "until a folder is focused";

    // Execute takes the path by reference, so a refused call must also leave the text alone. No
    // function is queued for it, because a refused call returns without entering a modal loop.
    std::wstring path = L"C:\\shelltest\\a";
    EXPECT_FALSE(TKelpFolderBrowser::Execute(path, nullptr, L"")) << "one dialog at a time";
    EXPECT_EQ(L"C:\\shelltest\\a", path);
    TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
    // Starts as true because a run without the recursive box would hand back false; a refused call
    // that still wrote to the flag would therefore show.
    bool recursive = true;
    EXPECT_FALSE(TKelpFolderBrowser::Execute(L"", L"key", *paths, recursive, fboCheckBoxes, nullptr, L""));
    EXPECT_TRUE(recursive);
  }
  EXPECT_FALSE(TKelpFolderBrowser::DialogActive());
}

TEST(KelpUIDialogsFolderBrowser, TheOptionsChooseTheControls) {
  // RecursiveBox and PathEdit say whether the control exists, NewFolder whether its button is
  // visible, and OkEnabled is the state before a folder is focused.
  struct TCase {
    TKelpFolderBrowserOptions Options;
    bool RecursiveBox, PathEdit, NewFolder, OkEnabled, CheckBoxes, LibraryPaths;
  };
  // The recursive box and the check boxes each take the New folder button away, and the last row
  // shows that this wins over the path edit and library options: with all four set the button is
  // hidden, though either of those two alone leaves it visible.
  const TCase cases[] = {
      {0, false, false, true, false, false, false},
      {fboPathEdit, false, true, true, false, false, false},
      {fboRecursiveBox, true, false, false, false, false, false},
      // Check boxes have something to confirm before anything is focused: the checked folders.
      {fboCheckBoxes, false, false, false, true, true, false},
      {fboLibraryPaths, false, false, true, false, false, true},
      {fboRecursiveBox | fboCheckBoxes | fboPathEdit | fboLibraryPaths, true, true, false, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format(L"options %d", static_cast<int>(c.Options)));
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(c.Options);
    EXPECT_EQ(c.Options, dialog->Options());
    // The box and the path edit are null when their option is missing, so code using them has to
    // test the pointer first. The New folder button exists in all rows and differs in visibility.
    EXPECT_EQ(c.RecursiveBox, dialog->RecursiveBox() != nullptr);
    EXPECT_EQ(c.PathEdit, dialog->PathEdit() != nullptr);
    EXPECT_EQ(c.NewFolder, dialog->NewFolderButton()->Visible());
    EXPECT_EQ(c.OkEnabled, dialog->OkButton()->Enabled());
    EXPECT_EQ(c.CheckBoxes, dialog->ShellTree()->OptionsView()->CheckBoxes());
    EXPECT_EQ(c.LibraryPaths, dialog->ShellTree()->OptionsBehavior()->AllowLibraryPaths());
    EXPECT_FALSE(dialog->ShellTree()->OptionsView()->ShowFavorites());
    EXPECT_FALSE(dialog->ShellTree()->OptionsBehavior()->SystemMenu());
    EXPECT_EQ(dialog->ShellTree(), dialog->ActiveControl());
    if (dialog->RecursiveBox() != nullptr) {
      EXPECT_EQ(L"Include sub-folders", dialog->RecursiveBox()->Caption());
    }
  }
}

TEST(KelpUIDialogsFolderBrowser, TheRecursiveBoxDecidesWhetherChildrenFollowTheirFolder) {
  // The box starts unchecked and drives the tree's AutoCheckChildren. SetRecursive(true) and a
  // click both go through it: the first turns both on, the click toggles both back to false.
  TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboRecursiveBox | fboCheckBoxes);
  TKelpShellTreeViewOptionsBehavior* behavior = dialog->ShellTree()->OptionsBehavior();
  EXPECT_FALSE(behavior->AutoCheckChildren());
  dialog->SetRecursive(true);
  EXPECT_TRUE(behavior->AutoCheckChildren());
  dialog->RecursiveBox()->Click();
  EXPECT_FALSE(dialog->GetRecursive());
  EXPECT_FALSE(behavior->AutoCheckChildren());
}

TEST(KelpUIDialogsFolderBrowser, ATypedPathIsTrimmedUnquotedAndTakesTheRecursiveBox) {
  struct TCase {
    const wchar_t* Typed;
    bool Recursive;
    const wchar_t* Saved;  // empty: nothing saved
  };
  // Second row traced: the outer blanks go, then the quotes, then a backslash is added, giving
  // C:\My Folder\. The blanks have to go first, since until then the quote is not the first
  // character.
  const TCase cases[] = {
      {L"C:\\Test", false, L"C:\\Test\\"},
      {L"  \"C:\\My Folder\"  ", true, L"C:\\My Folder\\"},
      {L"'C:\\Quoted'", false, L"C:\\Quoted\\"},
      {L"   ", false, L""},
      // Quotes around nothing leave nothing to add.
      {L"\"\"", false, L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format(L"typed [%s]", std::wstring(c.Typed)));
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit | fboRecursiveBox);
    dialog->SetRecursive(c.Recursive);
    EXPECT_EQ(c.Recursive, dialog->GetRecursive());
    // The text is set without a window or keyboard. No folder is focused in the tree either, which
    // leaves the edit as the source of what SavePaths adds.
    dialog->PathEdit()->SetText(c.Typed);
    TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
    dialog->SavePaths(*paths);
    // An assertion rather than an expectation, because the reads below need an entry at index 0.
    ASSERT_EQ(*c.Saved != 0 ? 1 : 0, paths->GetCount());
    if (*c.Saved != 0) {
      EXPECT_EQ(c.Saved, paths->GetPath(0));
      EXPECT_EQ(c.Recursive, paths->GetRecursive(0));
    }
  }
}

TEST(KelpUIDialogsFolderBrowser, TheRecursiveBoxIsFalseWithoutTheBox) {
  TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit);
  // Setting the flag without a box is accepted and has no effect. That is also why a run without
  // fboRecursiveBox hands the caller's flag back as false.
  dialog->SetRecursive(true);
  EXPECT_FALSE(dialog->GetRecursive());
}

TEST(KelpUIDialogsFolderBrowser, ThePlacementAndThePathHistoryLiveWithTheServices) {
  // Both objects have to exist while the services run: the display fixture's Forget dereferences
  // them without a test.
  ASSERT_NE(nullptr, TKelpFolderBrowser::FolderBrowserConfig());
  ASSERT_NE(nullptr, kpDialogsPathHistory());
  EXPECT_TRUE(TKelpFolderBrowser::FolderBrowserConfig()->FileName().empty()) << "kept in memory only";
}

// ---- On the display ----------------------------------------------------------------------------

// The modal form of class T that shows; null for none.
template <class T>
T* ModalForm() {
  // Takes the first match in the screen's order. The cast skips forms of other classes, and the
  // Modal test skips dialogs that were built but are not running. The class matters when one modal
  // dialog has opened another, as the New folder case does.
  for (int i = 0; i < TScreen::CustomFormCount(); ++i)
    if (auto* form = kpDynamicCast<T>(TScreen::CustomForms(i)); form != nullptr && form->Modal())
      return form;
  return nullptr;
}

// Runs Inside from the open dialog's modal loop; a dialog that Inside left open is ended with
// mrAbort, so a fault shows as a wrong answer rather than a hang.
void WhenOpen(std::function<void(TKelpFolderBrowserDialog&)> inside) {
  // The queued function runs once the main thread serves its queue, which happens in the modal
  // loop started later. WhenOpen therefore has to be called before Execute or ExecuteModal, and
  // locals captured by reference must live until that call returns. The function itself is copied,
  // since the parameter is gone by then.
  TThread::ForceQueue([inside] {
    TKelpFolderBrowserDialog* dialog = ModalForm<TKelpFolderBrowserDialog>();
    ASSERT_NE(nullptr, dialog);
    // Messages left over from showing the dialog are handled before Inside starts to look at it or
    // to send input.
    PumpPendingMessages();
    inside(*dialog);
    // A failed ASSERT within Inside merely returns from it, so this line is still reached and
    // closes the dialog.
    if (dialog->ModalResult() == mrNone)
      dialog->SetModalResult(mrAbort);
  });
}

void TypeTextInto(TWinControl* control, const std::wstring& text) {
  // The characters are posted straight to the control's window, so they arrive there whichever
  // window has the focus. They are queued together and handled in one go afterwards.
  for (wchar_t c : text)
    PostMessageW(control->Handle(), WM_CHAR, c, 0);
  ProcessInput();
}

// A real click in the middle of Control.
void ClickOn(TControl* control) {
  // A client rectangle starts at 0,0, so half of right and bottom is its centre; the cursor needs
  // that point in screen coordinates.
  const RECT client = control->ClientRect();
  ASSERT_TRUE(MoveCursorTo(control->ClientToScreen(POINT{client.right / 2, client.bottom / 2})));
  ASSERT_TRUE(SendLeftButton(true));
  ASSERT_TRUE(SendLeftButton(false));
  PumpPendingMessages();
}

RECT WindowRectOf(TWinControl* control) {
  RECT rect{};
  GetWindowRect(control->Handle(), &rect);
  return rect;
}

// Replaces the edit's whole text by typing.
void RetypeText(TKelpEdit* edit, const std::wstring& text) {
  // With the whole text selected, the first typed character replaces it. An empty new text types
  // nothing and so leaves the old one in place.
  edit->SetSelStart(0);
  edit->SetSelLength(static_cast<int32_t>(edit->Text().size()));
  TypeTextInto(edit, text);
}

TKelpTreeListNode* FocusedNode(TKelpFolderBrowserDialog& dialog) {
  return dialog.ShellTree()->TreeList()->FocusedNode();
}

// Parent's loaded or loadable child of that caption; null for none.
TKelpTreeListNode* ChildNamed(TKelpTreeListNode* parent, const std::wstring& caption) {
  // Null is accepted as the parent so that calls can be nested: looking for b below a missing a
  // gives null instead of a crash, and the case then fails on its own assertion.
  TKelpTreeListNode* node = nullptr;
  if (parent != nullptr && parent->ChildrenCount() > 0)
    parent->Find(node, caption, 0, false);
  return node;
}

// The folders of the cases: C:\fbtest\a\b, C:\fbtest\c and C:\fbtest\hidden (hidden).
const std::wstring kBrowserRoot = L"C:\\fbtest";

// Each case starts with those folders, without a kept placement or path history, and with the
// monitors' own DPI.
class KelpUIDialogsFolderBrowserOnDisplay : public testing::Test {
protected:
  void SetUp() override {
    Forget();
    // Folders left by an interrupted run go first, since CreateDirectoryW fails on an existing
    // one. It also creates a single level per call, so the list names parents before children; the
    // empty entry is the root itself.
    kpDeleteDirectory(kBrowserRoot, true);
    for (const wchar_t* folder : {L"", L"\\a", L"\\a\\b", L"\\c", L"\\hidden"})
      ASSERT_TRUE(CreateDirectoryW((kBrowserRoot + folder).c_str(), nullptr)) << GetLastError();
    // Gives the cases a folder that exists on disk but gets no node in a tree that leaves hidden
    // folders out.
    SetFileAttributesW((kBrowserRoot + L"\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  void TearDown() override {
    Forget();
    kpDeleteDirectory(kBrowserRoot, true);
    // Undoes what a case may have changed outside the dialog: the monitor DPI set by UseMonitorDpi
    // and the cursor position left by ClickOn.
    UseSystemMonitorDpi();
    MoveCursorTo(POINT{5, 5});
  }
  static void Forget() {
    // The section is the one the dialog names in GetConfigSection. A placement left in it would
    // decide where the next case's dialog opens, and a path left in the history would fill an
    // empty path given with the same key.
    TKelpFolderBrowser::FolderBrowserConfig()->DeleteSection(L"Dialog");
    kpDialogsPathHistory()->Clear();
  }
};

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, TheFolderComesBackWithItsDelimiterAndIsRememberedUnderTheKey) {
  THangGuard guard;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    ASSERT_TRUE(FocusToStay(&d, d.ShellTree()));
    ASSERT_NE(nullptr, FocusedNode(d));
    EXPECT_EQ(L"a", FocusedNode(d)->Values(0));
    EXPECT_EQ(L"C:\\fbtest\\a", d.PathEdit()->Text()) << "without the trailing delimiter";
    EXPECT_TRUE(d.OkButton()->Enabled());
    EXPECT_TRUE(d.NewFolderButton()->Enabled());
    PressKey(VK_RETURN);
  });
  // The path goes in without a trailing backslash, is shown without one, and comes back with one.
  // The history keeps the form with the backslash as well.
  std::wstring path = L"C:\\fbtest\\a";
  EXPECT_TRUE(TKelpFolderBrowser::Execute(path, L"setup", nullptr, L"Choose"));
  EXPECT_EQ(L"C:\\fbtest\\a\\", path);
  EXPECT_EQ(L"C:\\fbtest\\a\\", kpDialogsPathHistory()->GetValue(L"setup"));
  EXPECT_FALSE(TKelpFolderBrowser::DialogActive());

  // The next keyed call with an empty path opens at that folder; a given path wins over it, and
  // an unkeyed call remembers nothing.
  struct TCase {
    const wchar_t* Path;
    const wchar_t* Key;
    const wchar_t* Shown;
  };
  for (const TCase c : {TCase{L"", L"setup", L"C:\\fbtest\\a"}, TCase{L"C:\\fbtest\\c\\", L"setup", L"C:\\fbtest\\c"},
                        TCase{L"", L"other", L""}, TCase{L"", L"", L""}}) {
    SCOPED_TRACE(Format(L"path [%s], key [%s]", std::wstring(c.Path), std::wstring(c.Key)));
    // A question mark is no possible path, so a function that did not run fails even in the rows
    // that expect empty text.
    std::wstring shown = L"?", selected = L"?";
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      shown = d.PathEdit()->Text();
      selected = d.ShellTree()->SelectedPath();
      d.SetModalResult(mrCancel);
    });
    std::wstring chosen = c.Path;
    EXPECT_FALSE(TKelpFolderBrowser::Execute(chosen, c.Key, nullptr, L""));
    EXPECT_EQ(c.Shown, shown);
    EXPECT_EQ(c.Shown, selected);
    EXPECT_EQ(c.Path, chosen) << "cancelled: unchanged";
  }
  // The second row opened at C:\fbtest\c under the same key but was cancelled, so the entry still
  // names the folder of the confirmed call.
  EXPECT_EQ(L"C:\\fbtest\\a\\", kpDialogsPathHistory()->GetValue(L"setup"));
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, TypingTakesTheTreesFocusAwayAndAFocusedFolderFillsTheEdit) {
  THangGuard guard;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    // The node is kept for later: typing takes the focus from it but does not remove it from the
    // tree, so its child can still be looked up afterwards.
    TKelpTreeListNode* a = FocusedNode(d);
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(FocusToStay(&d, d.PathEdit()));
    RetypeText(d.PathEdit(), L"C:\\Test");
    EXPECT_EQ(L"C:\\Test", d.PathEdit()->Text());
    EXPECT_EQ(nullptr, FocusedNode(d));
    EXPECT_EQ(L"", d.ShellTree()->SelectedPath());
    EXPECT_FALSE(d.NewFolderButton()->Enabled()) << "no folder to create it in";
    EXPECT_TRUE(d.OkButton()->Enabled()) << "the typed path";

    TKelpTreeListNode* b = ChildNamed(a, L"b");
    ASSERT_NE(nullptr, b);
    // Now the other direction: focusing a folder overwrites the typed text with the folder's path
    // and enables New folder again.
    d.ShellTree()->TreeList()->SetFocusedObject(b);
    EXPECT_EQ(L"C:\\fbtest\\a\\b", d.PathEdit()->Text());
    EXPECT_TRUE(d.NewFolderButton()->Enabled());

    RetypeText(d.PathEdit(), L"C:\\Test");
    EXPECT_EQ(nullptr, FocusedNode(d));
    PressKey(VK_RETURN);
  });
  std::wstring path = L"C:\\fbtest\\a";
  EXPECT_TRUE(TKelpFolderBrowser::Execute(path, nullptr, L""));
  EXPECT_EQ(L"C:\\Test\\", path) << "returned as typed, without a check that it exists";
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, CheckedFoldersComeBackDepthFirstAndRecursiveWhileNeverExpanded) {
  THangGuard guard;
  // Check acts on the node of OpenAt, which is focused when the dialog opens. In Chosen an entry
  // is 1 for recursive or 0 for not, then the path; semicolons separate entries.
  struct TCase {
    const char* Name;
    const wchar_t* OpenAt;
    std::function<void(TKelpTreeListNode* focused)> Check;
    const wchar_t* Chosen;
  };
  const TCase cases[] = {
      {"nothing checked: the focused folder", L"C:\\fbtest\\a", [](TKelpTreeListNode*) {}, L"1C:\\fbtest\\a\\"},
      {"checked, never expanded", L"C:\\fbtest",
       [](TKelpTreeListNode* root) { ChildNamed(root, L"a")->SetChecked(true); }, L"1C:\\fbtest\\a\\"},
      {"checked and expanded, then its checked child, then a sibling", L"C:\\fbtest",
       [](TKelpTreeListNode* root) {
         // The boxes are checked in the order c, b, a while the expected list reads a, b, c, so
         // the result follows the tree and not the order of checking. Folder a was expanded and
         // comes back with 0, leaving b to be listed itself; b and c were not expanded and come
         // back with 1.
         TKelpTreeListNode* a = ChildNamed(root, L"a");
         a->SetExpanded(true);
         ChildNamed(root, L"c")->SetChecked(true);
         ChildNamed(a, L"b")->SetChecked(true);
         a->SetChecked(true);
       },
       L"0C:\\fbtest\\a\\;1C:\\fbtest\\a\\b\\;1C:\\fbtest\\c\\"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      ASSERT_NE(nullptr, FocusedNode(d));
      c.Check(FocusedNode(d));
      PressKey(VK_RETURN);
    });
    TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
    bool recursive = true;
    EXPECT_TRUE(TKelpFolderBrowser::Execute(c.OpenAt, *paths, recursive, fboCheckBoxes, nullptr, L""));
    EXPECT_EQ(c.Chosen, paths->ToString());
    EXPECT_FALSE(recursive) << "no box";
  }
}

// Fault mended: a folder that is not recursive reads back the same also when the tree does not
// check children with their folder, and a folder without a node of its own (missing, hidden)
// checks none of its ancestors.
TEST_F(KelpUIDialogsFolderBrowserOnDisplay, TheGivenFoldersComeCheckedAndReadBackAsGiven) {
  THangGuard guard;
  struct TCase {
    TKelpFolderBrowserOptions Options;
    bool Recursive;  // the box, and so whether children follow their folder
  };
  for (const TCase c : {TCase{fboCheckBoxes, false}, TCase{fboCheckBoxes | fboRecursiveBox, true}}) {
    SCOPED_TRACE(Format(L"options %d", static_cast<int>(c.Options)));
    TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
    // Two of the four entries get no node: one folder does not exist and the other is hidden. They
    // drop out of the result, which keeps a as not recursive and c as recursive.
    paths->Assign(L"0C:\\fbtest\\a\\;1C:\\fbtest\\c\\;1C:\\fbtest\\missing\\;1C:\\fbtest\\hidden\\");
    // As Execute does with an empty path, with the hidden folders left out.
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(c.Options);
    // Set before LoadPaths, so the hidden folder has no node when the given paths are looked up.
    // The recursive flag also goes first, because it decides whether checking a folder checks its
    // children.
    dialog->ShellTree()->OptionsView()->SetShowHidden(TKelpBoolean::False);
    dialog->SetRecursive(c.Recursive);
    dialog->SetSelectedPath(L"");
    dialog->LoadPaths(*paths);
    EXPECT_EQ(c.Recursive, dialog->ShellTree()->OptionsBehavior()->AutoCheckChildren());

    // Both start as true, so they fail the checks below if the queued function does not get as far
    // as reading the nodes.
    bool rootChecked = true, bChecked = true;
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      // Focuses the parent of the given folders to see that it was left unchecked. It is still
      // focused at Return, yet the result lists the checked folders and not this one.
      d.SetSelectedPath(kBrowserRoot);
      ASSERT_NE(nullptr, FocusedNode(d));
      rootChecked = FocusedNode(d)->Checked();
      TKelpTreeListNode* b = ChildNamed(ChildNamed(FocusedNode(d), L"a"), L"b");
      ASSERT_NE(nullptr, b);
      bChecked = b->Checked();
      PressKey(VK_RETURN);
    });
    ASSERT_TRUE(dialog->ExecuteModal());
    // Reuses the list that held the four given entries. Afterwards it has two, so SavePaths
    // replaces the content rather than adding to it.
    dialog->SavePaths(*paths);
    EXPECT_EQ(L"0C:\\fbtest\\a\\;1C:\\fbtest\\c\\", paths->ToString());
    EXPECT_FALSE(rootChecked);
    EXPECT_FALSE(bChecked);
  }
}

// Fault mended: a focused folder outside the file system (no path) is no chosen folder.
TEST_F(KelpUIDialogsFolderBrowserOnDisplay, AFocusedFolderWithoutAPathIsNoChoice) {
  THangGuard guard;
  bool found = false;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    TKelpTreeListNode* desktop = d.ShellTree()->TreeList()->RootNode()->Children(0);
    // Searches the desktop's direct children for the first folder whose full path is empty, such
    // as a virtual shell folder, and stops there.
    for (int i = 0; i < desktop->ChildrenCount() && !found; ++i)
      if (TKelpTreeListNode* node = desktop->Children(i); d.ShellTree()->GetFullPath(node).empty()) {
        found = true;
        d.ShellTree()->TreeList()->SetFocusedObject(node);
        EXPECT_EQ(node, FocusedNode(d));
        EXPECT_EQ(L"", d.PathEdit()->Text());
        EXPECT_FALSE(d.OkButton()->Enabled());
      }
    // Return ends the dialog although OK is disabled; Execute still has to answer false, since
    // there is no path to hand back.
    PressKey(VK_RETURN);
  });
  std::wstring path = L"C:\\fbtest\\a";
  EXPECT_FALSE(TKelpFolderBrowser::Execute(path, nullptr, L""));
  if (!found)
    GTEST_SKIP() << "the desktop shows no folder outside the file system here";
  EXPECT_EQ(L"C:\\fbtest\\a", path);
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, NewFolderCreatesTheNamedFolderInsideTheFocusedOne) {
  THangGuard guard;
  std::wstring offered;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    // Answered from inside the name's input query, which the click opens.
    TThread::ForceQueue([&] {
      // The browser dialog is modal at this moment too, so the query is picked by its class. This
      // function had to be queued before the click, because the click does not return while the
      // query is open.
      TKelpInputQueryDialog* query = ModalForm<TKelpInputQueryDialog>();
      ASSERT_NE(nullptr, query);
      offered = query->Editor(0)->Text();
      query->Editor(0)->SetText(L"Songs");
      query->OkButton()->Click();
    });
    // Returns after the query has closed and the folder has been created and focused, so the next
    // line can read the new path from the edit.
    d.NewFolderButton()->Click();
    EXPECT_EQ(L"C:\\fbtest\\c\\Songs", d.PathEdit()->Text());
    PressKey(VK_RETURN);
  });
  std::wstring path = L"C:\\fbtest\\c";
  EXPECT_TRUE(TKelpFolderBrowser::Execute(path, nullptr, L""));
  EXPECT_EQ(L"New folder", offered);
  EXPECT_EQ(L"C:\\fbtest\\c\\Songs\\", path);
  EXPECT_TRUE(kpDirectoryExists(L"C:\\fbtest\\c\\Songs"));
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, EnterClosesWithOkEvenWhileOkIsDisabledAndEscapeCancels) {
  THangGuard guard;
  struct TCase {
    WORD Key;
    bool Confirmed;
  };
  for (const TCase c : {TCase{VK_RETURN, true}, TCase{VK_ESCAPE, false}}) {
    SCOPED_TRACE(Format(L"key %d", static_cast<int>(c.Key)));
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit);
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      ASSERT_TRUE(FocusToStay(&d, d.PathEdit()));
      // Nothing is focused or typed, so OK is disabled. Return gives mrOk all the same, which
      // means callers cannot take a confirmed dialog as proof that a path was chosen.
      EXPECT_FALSE(d.OkButton()->Enabled());
      PressKey(c.Key);
      EXPECT_EQ(c.Confirmed ? mrOk : mrCancel, d.ModalResult());
    });
    EXPECT_EQ(c.Confirmed, dialog->ExecuteModal());
  }
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, ACancelledDialogLeavesPathListAndRecursiveAsTheyWere) {
  THangGuard guard;
  TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
  paths->Add(L"C:\\Keep", false);
  bool recursive = true;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    EXPECT_TRUE(d.GetRecursive()) << "the box starts as the caller's flag";
    // Changes the box and the edit before Escape, so a cancelled run that wrote back the flag, the
    // list or the history would show in one of the checks below.
    d.RecursiveBox()->ChangeChecked(false);
    ASSERT_TRUE(FocusToStay(&d, d.PathEdit()));
    TypeTextInto(d.PathEdit(), L"C:\\Other");
    PressKey(VK_ESCAPE);
  });
  EXPECT_FALSE(TKelpFolderBrowser::Execute(L"", L"key", *paths, recursive, fboRecursiveBox | fboPathEdit, nullptr,
                                           L""));
  EXPECT_TRUE(recursive);
  ASSERT_EQ(1, paths->GetCount());
  EXPECT_EQ(L"C:\\Keep\\", paths->GetPath(0));
  EXPECT_EQ(-1, kpDialogsPathHistory()->IndexOfName(L"key"));

  // Confirmed, the list and the flag are the dialog's.
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    d.RecursiveBox()->ChangeChecked(false);
    d.PathEdit()->SetText(L"C:\\Chosen");
    ClickOn(d.OkButton());
  });
  EXPECT_TRUE(TKelpFolderBrowser::Execute(L"", L"key", *paths, recursive, fboRecursiveBox | fboPathEdit, nullptr, L""));
  EXPECT_FALSE(recursive);
  ASSERT_EQ(1, paths->GetCount());
  EXPECT_EQ(L"C:\\Chosen\\", paths->GetPath(0));
  EXPECT_FALSE(paths->GetRecursive(0));
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, ASecondExecuteFromInsideTheOpenDialogAnswersFalseAtOnce) {
  THangGuard guard;
  bool inner = true;
  int formsInside = 0, formsAfter = 0;
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    // The form count is taken around the inner call. That call needs no queued function, because
    // it returns at once; if it opened a dialog, it would block here in a second modal loop.
    formsInside = TScreen::CustomFormCount();
    std::wstring path = L"C:\\";
    inner = TKelpFolderBrowser::Execute(path, nullptr, L"");
    formsAfter = TScreen::CustomFormCount();
    ClickOn(d.CancelButton());
  });
  std::wstring path = L"C:\\";
  EXPECT_FALSE(TKelpFolderBrowser::Execute(path, nullptr, L""));
  EXPECT_FALSE(inner);
  EXPECT_EQ(formsInside, formsAfter) << "no second window";
  EXPECT_EQ(L"C:\\", path);
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, ThePlacementIsKeptOnlyOnceTheDialogWasMoved) {
  THangGuard guard;
  TOwned<TForm> owner = MakeOwned<TForm>();
  owner->SetBorderStyle(bsNone);
  owner->SetBounds(500, 300, 600, 500);
  owner->Show();
  PumpPendingMessages();
  TKelpIniFile& config = *TKelpFolderBrowser::FolderBrowserConfig();
  // The middle of the owner's bounds: 500 + 600 / 2 = 800 and 300 + 500 / 2 = 550. The form has no
  // border, so its bounds are also its window rectangle.
  const POINT ownerCentre{800, 550};

  // Opened and closed where it was computed: nothing kept, and the next one is centred again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(Format(L"round %d", round));
    RECT shown{};
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit, owner->Handle());
    EXPECT_EQ(owner.get(), dialog->Owner());
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      shown = WindowRectOf(&d);
      d.SetModalResult(mrCancel);
    });
    EXPECT_FALSE(dialog->ExecuteModal());
    EXPECT_EQ(ownerCentre.x, (shown.left + shown.right) / 2);
    EXPECT_EQ(ownerCentre.y, (shown.top + shown.bottom) / 2);
    EXPECT_FALSE(config.ExistsSection(L"Dialog"));
  }

  // Moved: kept, and the next one opens where this one was left.
  TOwned<TKelpFolderBrowserDialog> moved = NewDialog(fboPathEdit, owner->Handle());
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    // Moves the window and keeps its size: SWP_NOSIZE makes the two zeros count for nothing, so
    // the reopened dialog is still expected to be 360 wide.
    SetWindowPos(d.Handle(), nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpPendingMessages();
    d.SetModalResult(mrCancel);
  });
  EXPECT_FALSE(moved->ExecuteModal());
  // Released before the key is looked up, so the check holds whether the placement is written on
  // closing or on destruction.
  moved.reset();
  EXPECT_TRUE(config.ExistsKey(L"Dialog", L"WindowRect"));
  RECT reopened{};
  TOwned<TKelpFolderBrowserDialog> again = NewDialog(fboPathEdit, owner->Handle());
  WhenOpen([&](TKelpFolderBrowserDialog& d) {
    reopened = WindowRectOf(&d);
    d.SetModalResult(mrCancel);
  });
  EXPECT_FALSE(again->ExecuteModal());
  EXPECT_EQ(40, reopened.left);
  EXPECT_EQ(60, reopened.top);
  EXPECT_EQ(360, reopened.right - reopened.left);
  EXPECT_TRUE(config.ExistsKey(L"Dialog", L"WindowRect")) << "a loaded placement keeps being stored";
}

TEST_F(KelpUIDialogsFolderBrowserOnDisplay, TheButtonRowAtNinetySixAndOneHundredFortyFourDpi) {
  THangGuard guard;
  // At 144 DPI lengths grow by half: a button goes from 90 to 135, and the border from 7 to 10.5,
  // rounded up to 11. The row's 31 at 96 DPI is 25 for the button plus 3 above and 3 below.
  struct TCase {
    int Dpi, PanelHeight, ButtonWidth, Margin, Border;
  };
  // Each term of the row's height is scaled on its own: 38 + 5 + 5 at 144 DPI; the controls'
  // margins scale down (4).
  for (const TCase c : {TCase{96, 31, 90, 3, 7}, TCase{144, 48, 135, 4, 11}}) {
    SCOPED_TRACE(Format(L"%d DPI", c.Dpi));
    // Has to come before the dialog is built and shown, so that it lays itself out for this DPI.
    UseMonitorDpi(c.Dpi);
    TOwned<TKelpFolderBrowserDialog> dialog = NewDialog(fboPathEdit);
    WhenOpen([&](TKelpFolderBrowserDialog& d) {
      EXPECT_EQ(c.Dpi, d.CurrentPPI());
      // The buttons lie inside the panel, so their positions count from the panel's edge and leave
      // out the border. The tree and the path edit lie on the form, and theirs include it.
      TKelpCustomControl* panel = d.ButtonPanel();
      const RECT client = d.ClientRect();
      EXPECT_EQ(c.PanelHeight, panel->Height());
      EXPECT_EQ(client.bottom - c.Border, panel->BoundsRect().bottom) << "the row at the bottom";
      EXPECT_EQ(client.right - 2 * c.Border, panel->Width());
      for (TKelpButton* button : {d.NewFolderButton(), d.CancelButton(), d.OkButton()})
        EXPECT_EQ(c.ButtonWidth, button->Width()) << button->Caption();
      EXPECT_EQ(c.Margin, d.NewFolderButton()->Left()) << "New folder on the left";
      EXPECT_EQ(panel->Width() - c.Margin, d.CancelButton()->BoundsRect().right) << "Cancel at the right edge";
      // Neighbours are two margins apart, one from each control. At 96 DPI Cancel ends 3 before
      // the panel's right edge and starts 93 before it, so OK ends 99 before it.
      EXPECT_EQ(d.CancelButton()->Left() - 2 * c.Margin, d.OkButton()->BoundsRect().right) << "OK beside Cancel";
      EXPECT_EQ(panel->Top() - c.Margin, d.PathEdit()->BoundsRect().bottom) << "the path edit above the row";
      const RECT tree = d.ShellTree()->BoundsRect();
      EXPECT_EQ(c.Border + c.Margin, tree.top) << "the tree at the top";
      EXPECT_EQ(d.PathEdit()->Top() - 2 * c.Margin, tree.bottom) << "the tree down to the path edit";
      EXPECT_EQ(client.right - c.Border - c.Margin, tree.right);
      // The picture comes after the measurements and at one DPI; selecting a folder first fills
      // the tree and the edit for it.
      if (c.Dpi == 96) {
        d.SetSelectedPath(L"C:\\fbtest\\a\\b");
        PumpPendingMessages();
        std::unique_ptr<TTestDib> shot = CaptureScreen(WindowRectOf(&d));
        WriteSamplePicture(*shot, L"KelpUIDialogsFolderBrowser.Dialog.png");
      }
      d.SetModalResult(mrCancel);
    });
    dialog->ExecuteModal();
  }
}

}  // namespace
