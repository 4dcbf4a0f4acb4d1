#pragma once
// The library's dialogs: the bases every dialog shares, the message dialog that stands in for the
// system's message box, the input query, the language dialog's base, their default strings, which
// an application may translate, and the icons of the message kinds. Main thread only.
#include "Kelp.MUI.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.ImageList.h"
#include "Kelp.UI.Forms.h"
#include "Platform.Config.h"
#include "Platform.Dialogs.h"
#include "Platform.Objects.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class TKelpDib;
class TKelpStringList;

// The texts the dialogs are built with, read whenever a dialog is made. The controls' services
// set the defaults when they start and clear them when they stop.
class TKelpDialogsStrs {
public:
  TKelpDialogsStrs() = delete;

  static std::wstring ApplyCaption;
  static std::wstring FolderBrowserCaption;
  static std::wstring FolderBrowserNewFolder;
  static std::wstring FolderBrowserRecursive;
  static std::wstring ButtonCaptions[mbClose + 1];     // by TMsgDlgBtn
  static std::wstring MessageCaptions[mtCustom + 1];   // by TMsgDlgType; the custom kind has none
  static std::wstring SearchTextHint;
  static std::wstring SearchNoResults;

  // The English texts, the size units' "B", "KB", "MB", "GB" and the edit actions' captions.
  static void ResetDefaults();
  // Every text above emptied.
  static void Clear() noexcept;
};

// The captions of the edit actions Copy, Cut, Paste, Undo, Select All and Delete, in that order,
// which the edit controls' menu shows.
extern std::wstring EditActionCaptions[6];

// The folder chosen last per caller key, as name-value lines (the key, then the path), for the
// rest of the process; never saved. Made by kpStartDialogsPathHistory (inside the controls'
// services) and freed by kpStopDialogsPathHistory; null outside them.
TKelpStringList* kpDialogsPathHistory() noexcept;
void kpStartDialogsPathHistory();
void kpStopDialogsPathHistory() noexcept;

// The picture of a message kind at the system's large icon size: the shell's stock icon on
// Windows 8 and later, else (or when the shell gives none) the classic system icon; null for the
// custom kind or when neither can be had.
TOwned<TKelpDib> LoadMessageKindIcon(TMsgDlgType kind);
// A DIB as large as Icon with Icon drawn at (0, 0), its transparency kept. Icon stays the
// caller's.
TOwned<TKelpDib> IconToDib(HICON icon);

// A modal dialog centred on the form that owns it: Enter applies and closes with mrOk, Escape
// closes with mrCancel, unless the active control takes the key first.
class TKelpCustomDialog : public TKelpForm {
  PLATFORM_CLASS(TKelpCustomDialog, TKelpForm)
public:
  using TKelpForm::TKelpForm;
  // poOwnerFormCenter; a windowed owner gives the popup parent.
  void AfterConstruction() override;

  // ---- Overridables, in slot order.
  // Whether the dialog may be applied now (True here).
  virtual bool CanApply() { return true; }
  // Takes what the dialog holds; nothing here. Sender is the button, or null for Enter.
  virtual void DoApply(TObject* sender);

protected:
  // CM_DIALOGKEY to the active control first; then Enter (when CanApply) and Escape, whatever
  // modifiers are held.
  bool ProcessDialogKey(TMessage& message) override;
};

// A dialog with OK, Cancel and a hidden Apply in a row at its bottom right, which sizes itself to
// its content each time it shows. A descendant calls CreateControls once and lays its content out
// in PlaceControls.
class TKelpCustomInputDialog : public TKelpCustomDialog {
  PLATFORM_CLASS(TKelpCustomInputDialog, TKelpCustomDialog)
public:
  // The row's lengths at 96 DPI.
  static constexpr int ButtonWidth = 96;
  static constexpr int ButtonHeight = 25;
  static constexpr int ButtonSpacing = 6;

  using TKelpCustomDialog::TKelpCustomDialog;

  TKelpButton* ApplyButton() const noexcept { return FApplyButton; }
  TKelpButton* CancelButton() const noexcept { return FCancelButton; }
  TKelpButton* OkButton() const noexcept { return FOkButton; }
  bool Modified() const noexcept { return FModified; }
  // UpdateButtonStates when the value changes.
  void SetModified(bool value);
  // Apply is enabled while CanApply and Modified, OK while CanApply.
  void UpdateButtonStates();
  // The content rectangle of the last layout.
  const RECT& LayoutRect() const noexcept { return FLayoutRect; }

  void DoApply(TObject* sender) override;

  // ---- Overridables, in slot order.
  // The three buttons (before CreateControls they are null).
  virtual void CreateControls();
  // Cancel's click; nothing here.
  virtual void DoCancel(TObject* sender);
  virtual void DoModified(TObject* sender);
  // Lays the content out inside R (client coordinates) and extends R to it; here the button row:
  // R becomes the row's 25 pixels from R.Top, the strips taken right to left by Apply, Cancel
  // (each when visible) and OK.
  virtual void PlaceControls(RECT& r);

protected:
  // Padding 7, bsDialog, double buffered, the client 335 wide (all at the form's DPI).
  void InitializeForm() override;
  // Lays the content out and sizes the client area around it.
  void DoShow() override;
  void Resize() override;
  void DpiChanged() override;
  // The client rectangle less the padding at the current DPI.
  RECT PaddedClientRect();
  int Scale(int value) { return kpDpiScale(value, CurrentPPI()); }

private:
  TKelpButton* FApplyButton = nullptr;
  TKelpButton* FCancelButton = nullptr;
  TKelpButton* FOkButton = nullptr;
  bool FModified = false;
  RECT FLayoutRect{};

  TKelpButton* NewButton(const std::wstring& caption);
};

// The system message box's stand-in: the message kind's icon, the text wrapped beside it and up to
// three buttons, built from the message box's flags.
class TKelpMessageDialog : public TKelpCustomInputDialog {
  PLATFORM_CLASS(TKelpMessageDialog, TKelpCustomInputDialog)
public:
  using TKelpCustomInputDialog::TKelpCustomInputDialog;

  // Shows Text under Caption in a dialog of OwnerWindow (0: the active form's window, else the
  // main form's) with the message box's Flags and returns the button's modal result: 1 for
  // Enter without a focused button, 2 for Escape or the close box. The dialog is freed. Raises
  // what ShowModal raises.
  static int Execute(HWND ownerWindow, const std::wstring& text, const std::wstring& caption, uint32_t flags);

  // Modified; the kind from the icon bits (0x40, 0x30, 0x20, 0x10 in that order, else custom);
  // the buttons from the low four bits, the default one from 0x100 / 0x200; the kind's caption
  // when Caption is empty; 0x1000 brings the dialog to the foreground when it shows.
  void ApplyFlags(uint32_t flags);
  // Rows OK, Cancel and Apply show Kinds' captions and answer Results; the others hide. Row
  // DefaultRow is the default button and the active control (row 0 when DefaultRow shows no
  // button). EArgumentException "MsgDlg: button limit has been exceed" for none or more than three.
  void SetButtons(std::span<const TMsgDlgBtn> kinds, std::span<const TModalResult> results, int defaultRow = 0);

  TMsgDlgType DialogType() const noexcept { return FDialogType; }
  bool ForceForeground() const noexcept { return FForceForeground; }
  TKelpDib* Icon() const noexcept { return FIcon.get(); }
  const RECT& IconRect() const noexcept { return FIconRect; }
  TKelpLabel* MessageLabel() const noexcept { return FMessageLabel; }

  // The buttons only close the dialog; the message label, word-wrapped.
  void CreateControls() override;
  // The icon, then the label wrapped to the room beside it but never wider than half the screen,
  // then the button row two gaps below the lower of the two.
  void PlaceControls(RECT& r) override;

  // ---- Overridables, in slot order.
  // The kind's icon, or none when it cannot be loaded.
  virtual void LoadIcon();
  // 32 at the dialog's DPI.
  virtual int GetIconSize();

protected:
  // The client 400 wide (scaled), then the controls.
  void InitializeForm() override;
  // The icon, the layout, the kind's sound, and the foreground when asked for.
  void DoShow() override;
  // The icon blended into IconRect at full opacity.
  void PaintWindow(HDC dc) override;

private:
  TMsgDlgType FDialogType = mtCustom;
  TOwned<TKelpDib> FIcon;
  RECT FIconRect{};
  TKelpLabel* FMessageLabel = nullptr;
  bool FForceForeground = false;
};

// A dialog that asks for values, one prompt label and one edit per value above the button row. A
// descendant names the edits' class and sets each edit up; Initialize makes the controls once.
class TKelpCustomInputQueryDialog : public TKelpCustomInputDialog {
  PLATFORM_CLASS(TKelpCustomInputQueryDialog, TKelpCustomInputDialog)
public:
  using TKelpCustomInputDialog::TKelpCustomInputDialog;

  // Count prompts with their edits, then the buttons; the first edit becomes the active control.
  void Initialize(int count);
  // Index counts from 0; EListError "List index out of bounds (%d)" outside the values.
  void SetPrompt(int index, const std::wstring& text);
  // The edit takes Value's kind as its number mode (every option for a double, all but Decimals
  // for an integer, none else) and Value as its text; with SelLength >= 0 that range is selected.
  void InitEditor(int index, const std::wstring& prompt, const TVariant& value, int selStart, int selLength);
  // The edit's text by its own text-to-value rule.
  TVariant GetValue(int index);

  int EditorCount() const noexcept { return static_cast<int>(FEditors.size()); }
  TKelpCustomTextEdit* Editor(int index) const;
  TKelpLabel* PromptLabel(int index) const;

  // The prompts and edits, then the button row 10 below the last edit.
  void PlaceControls(RECT& r) override;

  // ---- Overridables, in slot order.
  // Count labels and edits of GetEditClass, owned and parented by the dialog; edit i has Tag i.
  // EInvalidOperation when the class makes no text edit.
  virtual void CreateEditors(int count);
  // The class of the edits (a TKelpCustomTextEdit descendant).
  virtual TClass GetEditClass() = 0;
  // Sets up a new edit before it is placed.
  virtual void InitializeEdit(TKelpCustomTextEdit* edit) = 0;
  // Each label, then its edit, at R's top with their own heights; R.Top moves 2 below a label
  // and 5 below an edit (at the DPI).
  virtual void PlaceEditors(RECT& r);

private:
  // Owned by the dialog as components.
  std::vector<TKelpCustomTextEdit*> FEditors;
  std::vector<TKelpLabel*> FLabels;
};

// Asked for each value until one is refused: Valid starts True. Sender is the dialog, Index the
// value's.
using TKelpInputQueryValidateEvent =
    std::function<void(TObject* sender, int index, const std::wstring& value, bool& valid)>;

// The input query of one text value in a library text edit: OK stays disabled (and Enter does
// nothing) while Validate refuses the text.
class TKelpInputQueryDialog : public TKelpCustomInputQueryDialog {
  PLATFORM_CLASS(TKelpInputQueryDialog, TKelpCustomInputQueryDialog)
public:
  using TKelpCustomInputQueryDialog::TKelpCustomInputQueryDialog;

  // Shows Prompt above an edit that holds Value in a dialog titled Caption of Owner (may be null).
  // True with the edited text in Value on OK; False, Value untouched, on Cancel, Escape or the
  // close box. The dialog is freed. Raises what ShowModal raises.
  static bool Execute(const std::wstring& caption, const std::wstring& prompt, std::wstring& value, TComponent* owner,
                      TKelpInputQueryValidateEvent validate = nullptr);

  TKelpInputQueryValidateEvent Validate;

  // True without Validate; else whether Validate takes every edit's text.
  bool CanApply() override;
  // Modified, and the buttons follow the text at once.
  void DoModified(TObject* sender) override;
  TClass GetEditClass() override;
  // The edit's changes reach DoModified.
  void InitializeEdit(TKelpCustomTextEdit* edit) override;
};

// ---- Language dialog --------------------------------------------------------------------------

// Hands the dialog one language: its file loaded as an INI file and the tag its entry keeps.
using TKelpLanguageEnumProc = std::function<void(TKelpIniFile& languageIni, int64_t tag)>;

// A small stay-on-top dialog at the screen's centre that lists languages by name with their flags
// and an OK button; the entry the user leaves selected is the answer (GetSelectedTag). A
// descendant enumerates the languages; the list is filled once the dialog is constructed.
class TKelpCustomLanguageDialog : public TKelpForm {
  PLATFORM_CLASS(TKelpCustomLanguageDialog, TKelpForm)
public:
  static constexpr int FlagSize = 16;

  using TKelpForm::TKelpForm;
  // Inherited, then Populate.
  void AfterConstruction() override;

  TKelpImageComboBox* Combo() const noexcept { return FCombo; }
  // The flags at 96 DPI ("Flags", FlagSize pixels). Beside it the dialog owns "Flags150" and
  // "Flags200", the same flags at 144 and 192 DPI from their icons' own entries of that size;
  // the form's image-list replacer gives Combo the list of its DPI, or of the nearest below.
  TKelpImageList* Images() const noexcept { return FImages; }
  TKelpButton* OkButton() const noexcept { return FOkButton; }

  // Every language of EnumerateLanguages with its name and flag (-1 for a flag that is missing or
  // cannot be loaded; a flag goes into Images and its siblings or into none), then
  // SelectDefaultLanguage.
  void Populate();
  // A new entry, kept in the order of the names (ignoring case, in the user's locale); a name
  // equal to one listed goes after it.
  void AddLanguage(const TKelpLocalizationInfo& info, int64_t tag, int imageIndex);
  // The language identifier of entry Index (the platform's index error outside the entries).
  int32_t LanguageIdOf(int index) const;
  // The selected entry's tag; -1 when none is selected.
  int64_t GetSelectedTag() const;

  // ---- Overridables, in slot order.
  virtual void EnumerateLanguages(const TKelpLanguageEnumProc& proc) = 0;
  // The first entry of the user's interface language (kpHostUILanguage), else of 1033, else the
  // first entry.
  virtual void SelectDefaultLanguage();

protected:
  // "Select Language", the controls and the sizes (220 x 75 at the form's DPI, the width fixed,
  // the height a minimum).
  void InitializeForm() override;

private:
  TKelpImageComboBox* FCombo = nullptr;
  TKelpImageList* FImages = nullptr;
  std::vector<TKelpImageList*> FFlagSiblings;  // owned as components
  TKelpButton* FOkButton = nullptr;

  int Scale(int value) { return kpDpiScale(value, CurrentPPI()); }
};
