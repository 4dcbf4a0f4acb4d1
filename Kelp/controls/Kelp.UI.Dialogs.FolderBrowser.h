#pragma once
// The library's folder selection dialog: a resizable modal form around a shell tree with a row of
// buttons, an optional "Include sub-folders" box, optional check boxes on the tree for choosing
// several folders and an optional edit in which a path can be typed.
//
// TKelpFolderBrowser is its entry point; one dialog is open at a time, and every Execute answers
// False at once while one is. The dialog's placement is kept in memory for the rest of the process
// (FolderBrowserConfig, made by kpStartFolderBrowser inside the controls' services and freed by
// kpStopFolderBrowser), and so is the folder chosen last per caller key (the dialogs' path
// history). Main thread only.
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.ShellTreeView.h"
#include "Kelp.UI.Forms.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Config.h"

#include <cstdint>
#include <string>

class TKelpIniFile;

enum TKelpFolderBrowserOption : uint8_t {
  fboRecursiveBox = 1,  // an "Include sub-folders" box above the tree
  fboCheckBoxes = 2,    // check boxes on the tree's nodes (several folders)
  fboPathEdit = 4,      // an edit below the tree that shows and accepts a path
  fboLibraryPaths = 8,  // the tree may show library paths
};
using TKelpFolderBrowserOptions = uint8_t;

// The chosen folders, each with a trailing delimiter and a recursive flag, carried in and out of
// the tree's check boxes.
class TKelpShellTreePaths : public TKelpShellSearchPaths {
  PLATFORM_CLASS(TKelpShellTreePaths, TKelpShellSearchPaths)
public:
  using TKelpShellSearchPaths::TKelpShellSearchPaths;

  // Checks the node of each listed folder in one update of Tree; a folder that has no node of its
  // own (one that does not exist or is not shown) checks nothing. A folder that is not recursive
  // is expanded and checked without its children, so that it reads back the same.
  virtual void LoadToTree(TKelpShellTreeView* tree) const;
  // Clear, then every checked node of the loaded tree, depth first: recursive while its children
  // are not loaded. With nothing checked, the focused folder, recursive. Nodes without a
  // file-system path are left out.
  virtual void SaveFromTree(TKelpShellTreeView* tree);
};

// Stands in for the single-folder dialog: answers as Execute (Path, Key, OwnerWnd, Caption) does.
using TKelpFolderBrowserSingleFolderFunc = bool (*)(std::wstring& path, const std::wstring& key, HWND ownerWnd,
                                                    const std::wstring& caption);

class TKelpFolderBrowser {
public:
  TKelpFolderBrowser() = delete;

  // True from the construction of a dialog to its destruction.
  static bool DialogActive() noexcept;
  // The dialog's placement for the rest of the process, never written to disk; null outside the
  // controls' services.
  static TKelpIniFile* FolderBrowserConfig() noexcept;

  // Shows the dialog at Path (with an empty Path the folders of Paths come checked) and, when the
  // user confirms, fills Paths with the chosen folders and Recursive with the box's state. True
  // when confirmed and at least one folder came back; otherwise Paths and Recursive are untouched
  // when cancelled. False at once while a dialog is open. An empty Caption keeps the default.
  // Raises what showing the dialog raises.
  static bool Execute(const std::wstring& path, TKelpShellTreePaths& paths, bool& recursive,
                      TKelpFolderBrowserOptions options, HWND ownerWnd, const std::wstring& caption);
  // The same, opening at the folder chosen last under Key when Path is empty; a confirmed first
  // folder becomes Key's folder (an empty Key remembers nothing).
  static bool Execute(const std::wstring& path, const std::wstring& key, TKelpShellTreePaths& paths, bool& recursive,
                      TKelpFolderBrowserOptions options, HWND ownerWnd, const std::wstring& caption);
  // One folder, with the path edit. True when the user confirmed a folder: Path then holds it
  // with its trailing delimiter; otherwise Path is unchanged. An empty Caption keeps the default.
  static bool Execute(std::wstring& path, HWND ownerWnd, const std::wstring& caption);
  // The same, opening at the folder chosen last under Key when Path is empty.
  static bool Execute(std::wstring& path, const std::wstring& key, HWND ownerWnd, const std::wstring& caption);

  // Replaces the single-folder dialog with Func (tests; null restores the dialog); returns the
  // one before.
  static TKelpFolderBrowserSingleFolderFunc SetSingleFolderFunc(TKelpFolderBrowserSingleFolderFunc func) noexcept;
};

// FolderBrowserConfig made (once) and freed.
void kpStartFolderBrowser();
void kpStopFolderBrowser() noexcept;

// The dialog. Its owner is the form of OwnerWnd's control (none when the window is not ours) and
// its window is owned by OwnerWnd. Top to bottom: the box, the tree, the path edit, then the row
// with "New folder" on the left and OK, Cancel at the right. The focused folder shows in the path
// edit, and typing there takes the tree's focus away. Enter closes with OK and Escape with
// Cancel, whichever control has the focus, also while OK is disabled.
class TKelpFolderBrowserDialog : public TKelpForm {
  PLATFORM_CLASS(TKelpFolderBrowserDialog, TKelpForm)
public:
  // Lengths at 96 DPI.
  static constexpr int DialogWidth = 360;
  static constexpr int DialogHeight = 450;
  static constexpr int ButtonWidth = 90;
  static constexpr int ButtonHeight = 25;
  static constexpr int ControlMargin = 3;
  static constexpr int BorderWidth = 7;

  TKelpFolderBrowserDialog(HWND ownerWnd, TKelpFolderBrowserOptions options);
  ~TKelpFolderBrowserDialog() override;
  // The size, caption and border, the controls, the placement kept from last time, the buttons.
  void AfterConstruction() override;

  // ---- Properties.
  TKelpButton* OkButton() const noexcept { return FOkButton; }
  TKelpButton* CancelButton() const noexcept { return FCancelButton; }
  TKelpButton* NewFolderButton() const noexcept { return FNewFolderButton; }
  TKelpEdit* PathEdit() const noexcept { return FPathEdit; }          // null without fboPathEdit
  TKelpCheckBox* RecursiveBox() const noexcept { return FRecursiveBox; }  // null without fboRecursiveBox
  TKelpShellTreeView* ShellTree() const noexcept { return FShellTree; }
  TKelpCustomControl* ButtonPanel() const noexcept { return FButtonPanel; }
  TKelpFolderBrowserOptions Options() const noexcept { return FOptions; }
  HWND OwnerWnd() const noexcept { return FOwnerWnd; }
  // The bounds the window got when it showed at a computed place; empty otherwise.
  const RECT& ShownBounds() const noexcept { return FShownBounds; }

  // ---- Operations.
  // The tree focuses Path's folder (its window made first); the path edit follows.
  void SetSelectedPath(const std::wstring& path);
  // The box is there and checked.
  bool GetRecursive() const;
  // Checks or clears the box as a click would (the tree's children follow); nothing without it.
  void SetRecursive(bool value);
  // Checks the folders of Paths in the tree.
  void LoadPaths(const TKelpShellTreePaths& paths);
  // The tree's folders; when it gave none, the typed path (trimmed, unquoted) with the box's
  // state.
  void SavePaths(TKelpShellTreePaths& paths);
  // ShowModal answered mrOk. The placement is kept in FolderBrowserConfig when the window was
  // moved or resized, and forgotten otherwise. Raises what ShowModal raises.
  bool ExecuteModal();
  // OK is enabled while there is something to confirm: check boxes, a selected path or a typed one.
  void UpdateButtons();

  // Enter: mrOk, Escape: mrCancel, both consumed.
  bool IsShortCut(TMessage& message) override;
  // The client area less 7 (scaled) on every side.
  void AdjustClientRect(RECT& rect) override;
  // "Dialog".
  std::wstring GetConfigSection() override { return L"Dialog"; }
  void Dispatch(TMessage& message) override;

  // ---- Overridables, in slot order.
  // With fboPathEdit, the edit at the bottom.
  virtual void CreatePathEdit();
  // Every control, each aligned in the order it is made.
  virtual void CreateControls();

protected:
  // The button row's height again.
  void DpiChanged() override;

private:
  TKelpButton* FOkButton = nullptr;
  TKelpButton* FCancelButton = nullptr;
  TKelpButton* FNewFolderButton = nullptr;
  TKelpEdit* FPathEdit = nullptr;
  TKelpCheckBox* FRecursiveBox = nullptr;
  TKelpShellTreeView* FShellTree = nullptr;
  TKelpCustomControl* FButtonPanel = nullptr;
  bool FUpdating = false;  // the tree and the path edit are following each other
  RECT FShownBounds{};
  HWND FOwnerWnd = nullptr;
  TKelpFolderBrowserOptions FOptions = 0;

  // A control owned by the form, aligned after what its parent (the form when null) already has.
  template <class T>
  T* CreateControl(TAlign align, TWinControl* parent = nullptr);
  TKelpButton* CreateButton(TAlign align, const std::wstring& caption);
  int Scale(int value) const { return kpDpiScale(value, CurrentPPI()); }
  int ButtonPanelHeight() const { return Scale(ButtonHeight) + 2 * Scale(ControlMargin); }
  void FocusedNodeChanged(TObject* sender);
  void PathEditChange(TObject* sender);
  void RecursiveClick(TObject* sender);
  void NewFolderClick(TObject* sender);
  void CMVisibleChanged(TMessage& message);
};
