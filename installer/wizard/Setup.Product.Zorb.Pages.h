#pragma once
// The wizard pages that Zorb's product description lists besides the installer's own: the add-on
// offer, the shell integration and the uninstaller's options. Each writes the user's choices into
// the context's settings (TSetup::Settings), where the product's actions read them: "Common"
// AddonsViewer, AddonsExtensions and AddonsShortcuts, the five keys of "Integration", "Common"
// RemoveBackups and RemoveContent. The wizard's registration (RegisterSetupUserInterface) puts
// the three classes into TProductInfoZorb::PageClasses. Main thread only, like every page.
#include "Setup.UI.Pages.h"

class TKelpFormattedLabel;
class TKelpImage;
class TKelpStringList;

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
  // placeholders do not fit raises EConvertError).
  void Localize() override;
  // Each box from "Common" (default checked), then SaveChoices: reaching the page writes the
  // choices even when the user clicks nothing.
  void Prepare() override;
  // The three boxes' Checked into "Common" ("0" or "1").
  void SaveChoices(TObject* sender = nullptr);

  // Where Paint draws the offer's picture: its own size scaled to the page's DPI, its right edge
  // 10 pixels (scaled) left of the page's right edge, its top at the page's top.
  RECT OfferImageRect();

protected:
  // The inherited fill, then the offer's picture.
  void Paint() override;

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
