#pragma once
// The wizard pages that Zorb's product description lists besides the installer's own: the
// destination and mode, the add-on offer, the shell integration and the uninstaller's options.
// The first hands its choices to the context's own operations (SetDestPath, SetOption); the others
// write them into the context's settings (TSetup::Settings), where the product's actions read
// them: "Common" AddonsViewer, AddonsExtensions and AddonsShortcuts, the five keys of
// "Integration", "Common" RemoveBackups and RemoveContent. The wizard's registration
// (RegisterSetupUserInterface) puts the four classes into TProductInfoZorb::PageClasses. Main
// thread only, like every page.
#include "Kelp.UI.Controls.Labels.h"
#include "Setup.UI.Pages.h"

class TKelpEdit;
class TKelpFormattedLabel;
class TKelpImage;
class TKelpStringList;

// Where and how to install: the destination folder (typed, or chosen with Browse), whether an
// installation found there is updated and backed up first, and the normal or portable mode. The
// context owns the destination and the options: every change goes to it first, and the page is
// then rebuilt from what the context made of it (UpdateControls).
class TSetupPageSetup : public TSetupPage {
  PLATFORM_CLASS(TSetupPageSetup, TSetupPage)
public:
  TSetupPageSetup();
  ~TSetupPageSetup() override;
  // The warnings go with their list before the page frees its children.
  void BeforeDestruction() override;

  // Another installation of the product exists (TProductInfoZorb::AnotherInstallationDetected,
  // which the engine asks for its summary too).
  static bool AnotherInstallationDetected();

  // "PathEdit", its one button Browse; it takes SetupMaxDestPathLength characters, or the length
  // of a longer destination the program chose.
  TKelpEdit* PathEdit() const noexcept { return FPathEdit; }
  bool UpdatingFromEdit() const noexcept { return FUpdatingFromEdit; }  // a typed change is being applied
  TKelpCheckBox* BackupBox() const noexcept { return FBackupBox; }      // "CB4"
  TKelpCheckBox* UpdateBox() const noexcept { return FUpdateBox; }      // "CB1"
  TKelpRadioButton* NormalRadio() const noexcept { return FNormalRadio; }      // "CB2"
  TKelpRadioButton* PortableRadio() const noexcept { return FPortableRadio; }  // "CB3"
  // The warnings shown at the page's bottom, made afresh by UpdateControls: why the folder cannot
  // be used ("E1" to "E4", with the error icon), "W1", "W3".
  TKelpObjectListOf<TKelpValidationLabel>& Warnings() const noexcept { return *FWarnings; }
  // What the destination's rule (SetupCheckDestPath) says of the folder the edit shows.
  TSetupDestProblem DestProblem() const noexcept { return FDestProblem; }

  // The headers "LB1" and "LB2", the path edit with its Browse button, the two boxes, the two
  // radio buttons and the disabled hint "CB3Hint" under CB3.
  void CreateControls() override;
  // A destination is set, and the rule accepts the folder as the edit shows it.
  bool CanGoNext() override;
  // UpdateControls.
  void Prepare() override;
  // Rebuilds the page from the context: judges the folder (as typed while the change comes from
  // the edit, else the destination); tells the wizard (Changed); the edit's text (unless the
  // change came from the edit, whose text and caret stay as typed); the boxes (CB1 shown when the
  // installation found can be updated, CB4 only on an update); the mode (fixed by the
  // installation on an update, never portable inside Program Files); the warnings.
  void UpdateControls();
  // Hands Path to the context (SetDestPath) and rebuilds the page, unless it is the destination
  // already (compared case-sensitively). Raises what SetDestPath raises.
  void SetPath(const std::wstring& path);

  // The edit's change: its text as the destination, the edit left as typed.
  void PathEditChange(TObject* sender = nullptr);
  // The folder browser over the page's window, opening at the destination; a chosen folder
  // becomes the destination when it is named after the product (in any letter case), else its
  // sub-folder of that name. A cancelled browser changes nothing.
  void BrowseClick(TObject* sender = nullptr);
  // Both boxes: soNoBackup and soUpdate from them, then UpdateControls.
  void OptionsClick(TObject* sender = nullptr);
  // Both radio buttons: portable inside Program Files moves the destination to the portable
  // default, normal on the portable default moves it back to the default; then soPortable and
  // UpdateControls.
  void ModeClick(TObject* sender = nullptr);

protected:
  // The aligned children (the warnings) keep 40 pixels off the sides and 20 off the top and the
  // bottom.
  void AdjustClientRect(RECT& rect) override;

private:
  TKelpEdit* FPathEdit = nullptr;
  bool FUpdatingFromEdit = false;
  TKelpCheckBox* FBackupBox = nullptr;
  TKelpCheckBox* FUpdateBox = nullptr;
  TKelpRadioButton* FNormalRadio = nullptr;
  TKelpRadioButton* FPortableRadio = nullptr;
  TOwned<TKelpObjectListOf<TKelpValidationLabel>> FWarnings;
  TSetupDestProblem FDestProblem = TSetupDestProblem::Empty;

  void ShowDestPath(const std::wstring& path);
  void UpdateWarnings();
  std::wstring DestProblemText() const;
  void AddWarning(const std::wstring& text, TKelpValidationLabelIcon icon);
};

// The optional offer of a companion program: three choices, a picture at the top right and two
// formatted texts composed from the page's language texts and the offer's "addons.ini".
class TSetupPageAddons : public TSetupPage {
  PLATFORM_CLASS(TSetupPageAddons, TSetupPage)
public:
  using TSetupPage::Localize;

  // Loads the setup package's "addons.ini" and the picture its "I0" names before the controls
  // are made: a missing file raises as TSetupResources::GetFile ('Cannot locate "<Name>" file in
  // setup archive'), a picture that cannot be decoded as LoadImage, and the page is not made.
  TSetupPageAddons();
  ~TSetupPageAddons() override;

  // Whether the offer may be made: an interactive run in Russian (TProductInfoZorb::IsOfferAllowed,
  // which the engine asks for its own lists too).
  static bool IsOfferAllowed();

  TKelpStringList& Offer() const noexcept { return *FOffer; }
  TKelpImage& OfferImage() const noexcept { return *FOfferImage; }
  TKelpFormattedLabel* OfferText1() const noexcept { return FOfferText1; }
  TKelpFormattedLabel* OfferText2() const noexcept { return FOfferText2; }
  TKelpCheckBox* ExtensionsBox() const noexcept { return FExtensionsBox; }  // "CB2"
  TKelpCheckBox* ShortcutsBox() const noexcept { return FShortcutsBox; }    // "CB3"
  TKelpCheckBox* ViewerBox() const noexcept { return FViewerBox; }          // "CB1"

  // The header "L0", the three boxes and the two texts, unnamed.
  void CreateControls() override;
  // The inherited texts; then OfferText1 := "L1" formatted with the offer's L0, OfferText2 :=
  // "L2" formatted with its L1 and L2 (TSetupResources::FormatString: a language text whose
  // placeholders do not fit raises EConvertError); then LayoutOffer.
  void Localize() override;
  // The offer's block from its texts: OfferText1 as high as its text needs at its width (at least
  // its design 20), OfferText2 10 below it and as high as its text needs (at least 50), all at the
  // page's DPI. A text of two lines gets both.
  void LayoutOffer();
  // Each box from "Common" (default checked), then SaveChoices: reaching the page writes the
  // choices even when the user clicks nothing; then LayoutOffer.
  void Prepare() override;
  // The three boxes' Checked into "Common" ("0" or "1").
  void SaveChoices(TObject* sender = nullptr);

  // Where Paint draws the offer's picture: its own size scaled to the page's DPI, its right edge
  // 10 pixels (scaled) left of the page's right edge, its top at the page's top.
  RECT OfferImageRect();

protected:
  // The inherited fill, then the offer's picture.
  void Paint() override;
  // The inherited scaling, then LayoutOffer (the texts measure anew at the new size).
  void ChangeScale(int m, int d, bool isDpiChange) override;

private:
  TOwned<TKelpStringList> FOffer;
  TOwned<TKelpImage> FOfferImage;
  TKelpFormattedLabel* FOfferText1 = nullptr;
  TKelpFormattedLabel* FOfferText2 = nullptr;
  TKelpCheckBox* FExtensionsBox = nullptr;
  TKelpCheckBox* FShortcutsBox = nullptr;
  TKelpCheckBox* FViewerBox = nullptr;
};

// Shortcuts and shell integration: five boxes, each bound to one key of "Integration".
class TSetupPageIntegration : public TSetupPage {
  PLATFORM_CLASS(TSetupPageIntegration, TSetupPage)
public:
  TKelpCheckBox* DesktopBox() const noexcept { return FDesktopBox; }          // "CB1" ShortcutDesktop
  TKelpCheckBox* StartMenuBox() const noexcept { return FStartMenuBox; }      // "CB2" ShortcutStartMenu
  TKelpCheckBox* AssociateBox() const noexcept { return FAssociateBox; }      // "CB3" AssociateWithFiles
  TKelpCheckBox* IntegrateBox() const noexcept { return FIntegrateBox; }      // "CB4" IntegrateToWindows
  TKelpCheckBox* ContextMenuBox() const noexcept { return FContextMenuBox; }  // "CB5" RegisterContextMenu

  // Neither a portable installation nor an update: those get no shell integration.
  bool IsAvailable() override;
  // The headers "LB1" and "LB2", the boxes and the disabled hint "CB4Hint" under CB4.
  void CreateControls() override;
  // Each box from its key (default: checked unless portable); writes nothing.
  void Prepare() override;
  // All five boxes' Checked into "Integration" ("0" or "1").
  void SaveChoices(TObject* sender = nullptr);

private:
  TKelpCheckBox* FDesktopBox = nullptr;
  TKelpCheckBox* FStartMenuBox = nullptr;
  TKelpCheckBox* FAssociateBox = nullptr;
  TKelpCheckBox* FIntegrateBox = nullptr;
  TKelpCheckBox* FContextMenuBox = nullptr;
};

// The uninstaller's options: also remove the backups, also remove the user's content.
class TSetupPageUninstallParams : public TSetupPage {
  PLATFORM_CLASS(TSetupPageUninstallParams, TSetupPage)
public:
  TKelpCheckBox* RemoveBackupsBox() const noexcept { return FRemoveBackupsBox; }  // "CB1" RemoveBackups
  TKelpCheckBox* RemoveContentBox() const noexcept { return FRemoveContentBox; }  // "CB2" RemoveContent

  void CreateControls() override;
  // Both boxes from "Common" (default unchecked); writes nothing.
  void Prepare() override;
  // Both boxes' Checked into "Common" ("0" or "1").
  void SaveChoices(TObject* sender = nullptr);

private:
  TKelpCheckBox* FRemoveBackupsBox = nullptr;
  TKelpCheckBox* FRemoveContentBox = nullptr;
};
