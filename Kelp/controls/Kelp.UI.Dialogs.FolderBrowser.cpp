/*
 * Lets the user pick folders in a modal dialog and hands them back as a list of paths, each with a
 * recursive flag. The single-path Execute forms lead to the keyed form, which adds the remembered
 * path and calls the form that builds the dialog. That one fills the tree from a path or a list,
 * shows it, then reads back the tree or the typed text. Shared globals hold the single-folder
 * hook, the flag that admits one dialog at a time and the in-memory layout config, which lasts
 * from kpStartFolderBrowser to kpStopFolderBrowser.
 */
#include "Kelp.UI.Dialogs.FolderBrowser.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Messages.h"

namespace {

TKelpFolderBrowserSingleFolderFunc GSingleFolderFunc = nullptr;
// Raised by the dialog's constructor and cleared by its destructor, so the owning pointer in
// Execute lowers it on a return and on an exception alike.
bool GDialogActive = false;
TKelpIniFile* GFolderBrowserConfig = nullptr;

// The top form of the control that OwnerWnd belongs to; null for a window that is not ours.
TComponent* OwnerFormOf(HWND ownerWnd) {
  TWinControl* control = ownerWnd != nullptr ? FindControl(ownerWnd) : nullptr;
  return control != nullptr ? GetParentForm(control) : nullptr;
}

// The folder remembered under Key; empty for an empty Key or outside the services.
std::wstring RememberedPath(const std::wstring& key) {
  TKelpStringList* history = kpDialogsPathHistory();
  return key.empty() || history == nullptr ? std::wstring() : history->GetValue(key);
}

void RememberPath(const std::wstring& key, const std::wstring& path) {
  if (TKelpStringList* history = kpDialogsPathHistory(); history != nullptr && !key.empty() && !path.empty())
    history->SetValue(key, path);
}

// Node's sub-folders were asked for and there are some: checked, it stands for itself alone.
bool ChildrenLoaded(const TKelpTreeListNode* node) {
  return node->SubNodes() != nullptr && node->SubNodes()->Count() > 0;
}

// Node is the node of Path's own folder, not an ancestor that stands in for a folder without a
// node.
bool IsNodeOf(TKelpShellTreeView* tree, TKelpTreeListNode* node, const std::wstring& path) {
  // Both sides get a trailing delimiter first, so "C:\Data" and "C:\Data\" count as the same
  // folder.
  return node != nullptr && kpSameText(kpIncludeTrailingPathDelimiter(tree->GetFullPath(node)),
                                       kpIncludeTrailingPathDelimiter(path));
}

// Checks Node without its children following: they are loaded first, so that they exist unchecked.
void CheckAlone(TKelpShellTreeView* tree, TKelpTreeListNode* node) {
  TKelpShellTreeViewOptionsBehavior* behavior = tree->OptionsBehavior();
  const bool autoCheckChildren = behavior->AutoCheckChildren();
  // Off only for this one check; both the normal path and the catch block put the old value back,
  // otherwise later clicks in the tree would stop carrying over to the children.
  behavior->SetAutoCheckChildren(false);
  try {
    node->SetExpanded(true);
    node->SetChecked(true);
  } catch (...) {
    behavior->SetAutoCheckChildren(autoCheckChildren);
    throw;
  }
  behavior->SetAutoCheckChildren(autoCheckChildren);
}

// Adds every checked node below Parent, depth first; whether one was found.
bool AddCheckedNodes(TKelpShellTreePaths& paths, TKelpShellTreeView* tree, const TKelpTreeListNode* parent) {
  if (!ChildrenLoaded(parent))
    return false;
  const TKelpTreeListNodeList* children = parent->SubNodes();
  bool found = false;
  for (int i = 0; i < children->Count(); ++i) {
    TKelpTreeListNode* node = children->Items(i);
    if (node->CheckState() == cbChecked) {
      // Set even when the node has no path: a check mark alone keeps SaveFromTree from falling
      // back to the focused node.
      found = true;
      // A checked node with loaded children is added as non-recursive, since the walk adds its
      // checked children one by one; without loaded children it stands for its whole subtree. With
      // A checked and its loaded children B and C of which only B is checked, the list gets A
      // (false) and B (true, if nothing is loaded below it).
      if (const std::wstring path = tree->GetFullPath(node); !path.empty())
        paths.Add(path, !ChildrenLoaded(node));
    }
    // The recursive call stands left of the || so that it runs even when found is already true;
    // swapped, the subtrees after the first hit would be skipped. Unchecked nodes are searched as
    // well.
    found = AddCheckedNodes(paths, tree, node) || found;
  }
  return found;
}

}  // namespace

// ---- TKelpFolderBrowser -----------------------------------------------------------------------

bool TKelpFolderBrowser::DialogActive() noexcept { return GDialogActive; }

TKelpIniFile* TKelpFolderBrowser::FolderBrowserConfig() noexcept { return GFolderBrowserConfig; }

bool TKelpFolderBrowser::Execute(const std::wstring& path, TKelpShellTreePaths& paths, bool& recursive,
                                 TKelpFolderBrowserOptions options, HWND ownerWnd, const std::wstring& caption) {
  if (GDialogActive)
    return false;
  TOwned<TKelpFolderBrowserDialog> dialog(New<TKelpFolderBrowserDialog>(ownerWnd, options));
  dialog->SetRecursive(recursive);
  // A given path takes precedence: the caller's list is loaded into the tree only when the path is
  // empty.
  dialog->SetSelectedPath(path);
  if (!caption.empty())
    dialog->SetCaption(caption);
  if (path.empty())
    dialog->LoadPaths(paths);
  if (!dialog->ExecuteModal())
    return false;
  // From here on the caller's list is replaced, while a cancelled dialog leaves both paths and
  // recursive as they were.
  dialog->SavePaths(paths);
  recursive = dialog->GetRecursive();
  // A confirmed dialog can still yield no folder; the result is then false and the list is empty.
  return paths.GetCount() > 0;
}

bool TKelpFolderBrowser::Execute(const std::wstring& path, const std::wstring& key, TKelpShellTreePaths& paths,
                                 bool& recursive, TKelpFolderBrowserOptions options, HWND ownerWnd,
                                 const std::wstring& caption) {
  // The remembered folder only stands in for an empty path. Once it does, the inner Execute sees a
  // path and does not load the list.
  const std::wstring shownPath = path.empty() && !key.empty() ? RememberedPath(key) : path;
  if (!Execute(shownPath, paths, recursive, options, ownerWnd, caption))
    return false;
  // Execute returned true, so the list has at least one entry; only the first is remembered.
  RememberPath(key, paths.GetPath(0));
  return true;
}

bool TKelpFolderBrowser::Execute(std::wstring& path, HWND ownerWnd, const std::wstring& caption) {
  return Execute(path, std::wstring(), ownerWnd, caption);
}

bool TKelpFolderBrowser::Execute(std::wstring& path, const std::wstring& key, HWND ownerWnd,
                                 const std::wstring& caption) {
  // An installed hook replaces the dialog altogether, including the lookup and storing of the
  // remembered path under the key.
  if (GSingleFolderFunc != nullptr)
    return GSingleFolderFunc(path, key, ownerWnd, caption);
  TOwned<TKelpShellTreePaths> paths(New<TKelpShellTreePaths>());
  bool recursive = false;
  // With fboPathEdit alone there are no check boxes and no recursive box, so the choice is the
  // focused folder or the typed text. On a cancel, path keeps its value.
  if (!Execute(path, key, *paths, recursive, fboPathEdit, ownerWnd, caption))
    return false;
  path = paths->GetPath(0);
  return true;
}

// Returns the hook it replaces so that a caller can put it back; null brings the built-in dialog
// back.
TKelpFolderBrowserSingleFolderFunc TKelpFolderBrowser::SetSingleFolderFunc(TKelpFolderBrowserSingleFolderFunc func) noexcept {
  TKelpFolderBrowserSingleFolderFunc previous = GSingleFolderFunc;
  GSingleFolderFunc = func;
  return previous;
}

// ---- TKelpShellTreePaths ----------------------------------------------------------------------

void TKelpShellTreePaths::LoadToTree(TKelpShellTreeView* tree) const {
  tree->BeginUpdate();
  try {
    for (int32_t i = 0; i < GetCount(); ++i) {
      const std::wstring path = GetPath(i);
      // Selecting the path moves the tree's focus, and the focused node read next is how the
      // path's node is found.
      tree->SetSelectedPath(path);
      TKelpTreeListNode* node = tree->TreeList()->FocusedNode();
      // Without this test a folder that has no node would put the check mark on its ancestor and
      // so choose a different folder.
      if (!IsNodeOf(tree, node, path))
        continue;
      if (GetRecursive(i))
        node->SetChecked(true);
      else
        CheckAlone(tree, node);
    }
  } catch (...) {
    tree->EndUpdate();
    throw;
  }
  tree->EndUpdate();
}

void TKelpShellTreePaths::SaveFromTree(TKelpShellTreeView* tree) {
  Clear();
  // Check marks win over the focus; the focused folder is taken, as recursive, only when no node
  // is checked.
  if (AddCheckedNodes(*this, tree, tree->TreeList()->RootNode()))
    return;
  if (const std::wstring path = tree->GetFullPath(tree->TreeList()->FocusedNode()); !path.empty())
    Add(path, true);
}

void kpStartFolderBrowser() {
  // A second call keeps the existing config and the layout stored in it.
  if (GFolderBrowserConfig == nullptr)
    GFolderBrowserConfig = TKelpIniFile::CreateInMemory();
}

void kpStopFolderBrowser() noexcept { kpFreeAndNil(GFolderBrowserConfig); }

// ---- TKelpFolderBrowserDialog -----------------------------------------------------------------

TKelpFolderBrowserDialog::TKelpFolderBrowserDialog(HWND ownerWnd, TKelpFolderBrowserOptions options)
    : TKelpForm(OwnerFormOf(ownerWnd), ownerWnd), FOwnerWnd(ownerWnd), FOptions(options) {
  GDialogActive = true;
}

TKelpFolderBrowserDialog::~TKelpFolderBrowserDialog() { GDialogActive = false; }

void TKelpFolderBrowserDialog::AfterConstruction() {
  inherited::AfterConstruction();
  SetDoubleBuffered(true);
  SetBounds(Left(), Top(), Scale(DialogWidth), Scale(DialogHeight));
  Constraints()->SetMinHeight(Scale(DialogHeight));
  Constraints()->SetMinWidth(Scale(DialogWidth));
  SetCaption(TKelpDialogsStrs::FolderBrowserCaption);
  SetBorderIcons(biSystemMenu);
  SetPosition(poOwnerFormCenter);
  CreateControls();
  // Read after the default size and the controls are set, so that stored values apply on top of
  // them. Before kpStartFolderBrowser there is no config and the defaults stand.
  if (TKelpIniFile* config = TKelpFolderBrowser::FolderBrowserConfig())
    ConfigLoad(*config);
  UpdateButtons();
}

template <class T>
T* TKelpFolderBrowserDialog::CreateControl(TAlign align, TWinControl* parent) {
  if (parent == nullptr)
    parent = this;
  T* control = New<T>(this);
  control->SetAlign(align);
  // The sibling count before SetParent serves as the order, so controls line up as they were
  // created: the third child of a parent gets 2.
  control->SetAlignOrder(parent->ControlCount());
  control->Margins()->SetAll(ControlMargin);
  control->SetParent(parent);
  return control;
}

TKelpButton* TKelpFolderBrowserDialog::CreateButton(TAlign align, const std::wstring& caption) {
  // FButtonPanel must exist by now; with a null parent CreateControl would place the button on the
  // form itself.
  auto* button = CreateControl<TKelpButton>(align, FButtonPanel);
  button->SetWidth(Scale(ButtonWidth));
  button->SetCaption(caption);
  return button;
}

void TKelpFolderBrowserDialog::CreateControls() {
  if ((FOptions & fboRecursiveBox) != 0) {
    FRecursiveBox = CreateControl<TKelpCheckBox>(alTop);
    FRecursiveBox->SetCaption(TKelpDialogsStrs::FolderBrowserRecursive);
    FRecursiveBox->OnClick = TNotifyEvent::Bind<&TKelpFolderBrowserDialog::RecursiveClick>(this);
  }

  FShellTree = CreateControl<TKelpShellTreeView>(alClient);
  FShellTree->OptionsBehavior()->SetAllowLibraryPaths((FOptions & fboLibraryPaths) != 0);
  FShellTree->OptionsView()->SetCheckBoxes((FOptions & fboCheckBoxes) != 0);
  FShellTree->OnFocusedNodeChanged() = TNotifyEvent::Bind<&TKelpFolderBrowserDialog::FocusedNodeChanged>(this);
  SetActiveControl(FShellTree);

  FButtonPanel = CreateControl<TKelpCustomControl>(alBottom);
  FButtonPanel->Margins()->SetAll(0);
  FButtonPanel->SetHeight(ButtonPanelHeight());

  FNewFolderButton = CreateButton(alLeft, TKelpDialogsStrs::FolderBrowserNewFolder);
  FNewFolderButton->OnClick = TNotifyEvent::Bind<&TKelpFolderBrowserDialog::NewFolderClick>(this);
  // Offered only when one folder is being chosen, thus with neither check boxes nor the recursive
  // box; FocusedNodeChanged enables it once a node has the focus.
  FNewFolderButton->SetVisible((FOptions & (fboRecursiveBox | fboCheckBoxes)) == 0);
  FNewFolderButton->SetEnabled(false);
  FCancelButton = CreateButton(alRight, TKelpDialogsStrs::ButtonCaptions[mbCancel]);
  FCancelButton->SetModalResult(mrCancel);
  FOkButton = CreateButton(alRight, TKelpDialogsStrs::ButtonCaptions[mbOK]);
  FOkButton->SetModalResult(mrOk);

  CreatePathEdit();
}

void TKelpFolderBrowserDialog::CreatePathEdit() {
  if ((FOptions & fboPathEdit) == 0)
    return;
  FPathEdit = CreateControl<TKelpEdit>(alBottom);
  FPathEdit->OnChange = TNotifyEvent::Bind<&TKelpFolderBrowserDialog::PathEditChange>(this);
}

void TKelpFolderBrowserDialog::AdjustClientRect(RECT& rect) {
  inherited::AdjustClientRect(rect);
  const int border = Scale(BorderWidth);
  InflateRect(&rect, -border, -border);
}

void TKelpFolderBrowserDialog::DpiChanged() {
  inherited::DpiChanged();
  // The height is computed from the DPI rather than left to the base; the panel is null until
  // CreateControls has run.
  if (FButtonPanel != nullptr)
    FButtonPanel->SetHeight(ButtonPanelHeight());
}

void TKelpFolderBrowserDialog::FocusedNodeChanged(TObject*) {
  FNewFolderButton->SetEnabled(FShellTree->TreeList()->FocusedNode() != nullptr);
  // FUpdating breaks the loop between tree and edit. Setting the text here fires PathEditChange,
  // which would otherwise clear the focus just gained; when typing clears the focus, this branch
  // is skipped so that the typed text is not overwritten.
  if (FPathEdit != nullptr && !FUpdating) {
    const TKelpRaisedFlag updating(FUpdating);
    FPathEdit->SetText(FShellTree->SelectedPath());
  }
  UpdateButtons();
}

void TKelpFolderBrowserDialog::PathEditChange(TObject*) {
  if (!FUpdating) {
    const TKelpRaisedFlag updating(FUpdating);
    // Typed text and a focused folder exclude each other: dropping the focus leaves SaveFromTree
    // no focused folder to prefer over the text.
    FShellTree->TreeList()->SetFocusedObject(nullptr);
  }
  UpdateButtons();
}

void TKelpFolderBrowserDialog::RecursiveClick(TObject*) {
  // While the box is checked, checking a folder also checks its children.
  FShellTree->OptionsBehavior()->SetAutoCheckChildren(FRecursiveBox->Checked());
}

void TKelpFolderBrowserDialog::NewFolderClick(TObject*) {
  FShellTree->CreateNewFolder(TKelpDialogsStrs::FolderBrowserNewFolder);
}

void TKelpFolderBrowserDialog::UpdateButtons() {
  // Events can arrive while CreateControls is still running; the tree and the OK button must both
  // exist, and the button is made after the tree.
  if (FOkButton == nullptr)
    return;
  // With check boxes OK stays enabled even when nothing is checked, as Execute sorts out an empty
  // choice by its result.
  FOkButton->SetEnabled(FShellTree->OptionsView()->CheckBoxes() || !FShellTree->SelectedPath().empty() ||
                        (FPathEdit != nullptr && !FPathEdit->Text().empty()));
}

// Asked at the key stage of every key press, before the focused control sees the key.
bool TKelpFolderBrowserDialog::IsShortCut(TMessage& message) {
  switch (message.WParam) {
    case VK_RETURN:
      // Confirms whichever control has the focus and without asking whether OK is enabled;
      // Execute's count test still turns an empty choice into false.
      SetModalResult(mrOk);
      return true;
    case VK_ESCAPE:
      SetModalResult(mrCancel);
      return true;
    default:
      return inherited::IsShortCut(message);
  }
}

void TKelpFolderBrowserDialog::SetSelectedPath(const std::wstring& path) {
  FShellTree->HandleNeeded();
  FShellTree->SetSelectedPath(path);
  // Called directly because the focused node may not have changed, in which case no event updates
  // the buttons.
  UpdateButtons();
}

// Without the box the answer is false, and a confirmed Execute writes that back over the caller's
// value, even if it was true.
bool TKelpFolderBrowserDialog::GetRecursive() const { return FRecursiveBox != nullptr && FRecursiveBox->Checked(); }

void TKelpFolderBrowserDialog::SetRecursive(bool value) {
  if (FRecursiveBox != nullptr)
    FRecursiveBox->ChangeChecked(value);
}

void TKelpFolderBrowserDialog::LoadPaths(const TKelpShellTreePaths& paths) { paths.LoadToTree(FShellTree); }

void TKelpFolderBrowserDialog::SavePaths(TKelpShellTreePaths& paths) {
  paths.SaveFromTree(FShellTree);
  // The typed text counts only when the tree gave no path. It is trimmed before the quotes are
  // removed, so a quoted path with spaces around it is still recognised.
  if (FPathEdit == nullptr || paths.GetCount() > 0)
    return;
  std::wstring typed = kpTrim(FPathEdit->Text());
  kpUnquote(typed);
  if (!typed.empty() && !paths.Contains(typed))
    paths.Add(typed, GetRecursive());
}

bool TKelpFolderBrowserDialog::ExecuteModal() {
  const bool confirmed = ShowModal() == mrOk;
  TKelpIniFile* config = TKelpFolderBrowser::FolderBrowserConfig();
  if (config != nullptr) {
    const RECT bounds = BoundsRect();
    // Runs after a cancel too. A dialog left where it was shown drops its stored section, so the
    // next one opens with the defaults; a moved or resized one stores its layout.
    if (EqualRect(&bounds, &FShownBounds))
      config->DeleteSection(GetConfigSection());
    else
      ConfigSave(*config);
  }
  return confirmed;
}

void TKelpFolderBrowserDialog::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpFolderBrowserDialog> Handlers[] = {
      {CM_VISIBLECHANGED, &TKelpFolderBrowserDialog::CMVisibleChanged},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpFolderBrowserDialog::CMVisibleChanged(TMessage& message) {
  // The base goes first, so that the bounds recorded below are those after its handling. They are
  // the baseline ExecuteModal compares with; under poDesigned the earlier value of FShownBounds is
  // kept.
  inherited::Dispatch(message);
  if (Visible() && Position() != poDesigned)
    FShownBounds = BoundsRect();
}
