#include "Setup.Product.Zorb.Pages.h"

#include "Kelp.Classes.StringList.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.FolderBrowser.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Setup.Product.Zorb.h"

#include <algorithm>

namespace {

// A design rectangle as the pages are laid out: left, top, width and height at 96 DPI.
constexpr RECT Bounds(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

// The offer's picture keeps this far from the page's right edge, at 96 DPI.
constexpr int kOfferImageRightGap = 10;
// The offer's texts at 96 DPI: the least heights of its two texts and the gap between them.
constexpr int kOfferText1Height = 20;
constexpr int kOfferText2Height = 50;
constexpr int kOfferTextGap = 10;

// The setup page's aligned children keep this far from its sides, and from its top and bottom,
// in pixels at any DPI.
constexpr int kSetupPageSideGap = 40;
constexpr int kSetupPageEndGap = 20;
// The Browse button's width, at 96 DPI.
constexpr int kBrowseButtonWidth = 100;

TKelpIniFile& Settings() { return SetupContext().Settings(); }

}  // namespace

// ---- TSetupPageSetup -----------------------------------------------------------------------------

TSetupPageSetup::TSetupPageSetup() : FWarnings(MakeOwned<TKelpObjectListOf<TKelpValidationLabel>>(true)) {}

TSetupPageSetup::~TSetupPageSetup() = default;

void TSetupPageSetup::BeforeDestruction() {
  FWarnings.reset();
  inherited::BeforeDestruction();
}

bool TSetupPageSetup::AnotherInstallationDetected() { return TProductInfoZorb::AnotherInstallationDetected(); }

void TSetupPageSetup::CreateControls() {
  const TNotifyEvent options = TNotifyEvent::Bind<&TSetupPageSetup::OptionsClick>(this);
  const TNotifyEvent mode = TNotifyEvent::Bind<&TSetupPageSetup::ModeClick>(this);
  AddHeader(Bounds(40, 30, 540, 20), L"LB1");
  FPathEdit = AddControl<TKelpEdit>(Bounds(60, 70, 540, 21), L"PathEdit");
  FPathEdit->SetMaxLength(SetupMaxDestPathLength);
  FPathEdit->OnChange = TNotifyEvent::Bind<&TSetupPageSetup::PathEditChange>(this);
  TKelpEditButton* browse = FPathEdit->Buttons()->Add(GetString(L"Browse"));
  browse->SetWidth(kBrowseButtonWidth);
  browse->SetOnClick(TNotifyEvent::Bind<&TSetupPageSetup::BrowseClick>(this));
  FUpdateBox = AddCheckBox(Bounds(60, 100, 540, 17), L"CB1", options);
  FBackupBox = AddCheckBox(Bounds(60, 120, 540, 17), L"CB4", options);
  AddHeader(Bounds(40, 150, 540, 20), L"LB2");
  FPortableRadio = AddRadioButton(Bounds(60, 190, 540, 16), L"CB3", mode);
  AddLabel(Bounds(79, 212, 500, 48), L"CB3Hint", true)->SetEnabled(false);
  FNormalRadio = AddRadioButton(Bounds(60, 248, 540, 16), L"CB2", mode);
}

void TSetupPageSetup::AdjustClientRect(RECT& rect) {
  inherited::AdjustClientRect(rect);
  InflateRect(&rect, -kSetupPageSideGap, -kSetupPageEndGap);
}

bool TSetupPageSetup::CanGoNext() {
  return !SetupContext().DestPath().empty() && FDestProblem == TSetupDestProblem::None;
}

void TSetupPageSetup::Prepare() { UpdateControls(); }

// The folder is judged as the edit shows it, before the wizard is told: a relative text is the
// user's mistake even though the context made it absolute.
void TSetupPageSetup::UpdateControls() {
  TSetup& setup = SetupContext();
  TSetupProductInfo& product = setup.ProductInfo();
  FDestProblem = SetupCheckDestPath(FUpdatingFromEdit ? FPathEdit->Text() : setup.DestPath());
  Changed();
  if (!FUpdatingFromEdit)
    ShowDestPath(setup.DestPath());
  const bool update = setup.HasOption(soUpdate);
  FUpdateBox->SetChecked(update);
  FUpdateBox->SetVisible(product.CanUpdate());
  FBackupBox->SetChecked(!setup.HasOption(soNoBackup));
  FBackupBox->SetVisible(update);
  const bool portable = (update ? product.IsPortable() : setup.HasOption(soPortable)) && !setup.IsDestInProgramFiles();
  FPortableRadio->SetEnabled(!update);
  FPortableRadio->SetChecked(portable);
  FNormalRadio->SetEnabled(!update);
  FNormalRadio->SetChecked(!portable);
  UpdateWarnings();
}

// Each typed change reads the installation at the folder typed, so the edit takes no longer text
// than a new installation accepts: a paste of any size is refused at once, and every key costs
// what a folder of that length costs. A destination the program chose (an installation found
// there, a folder browsed to) shows whole: the limit grows to it before the text is set, and never
// cuts what the edit shows, since a cut would change the destination.
void TSetupPageSetup::ShowDestPath(const std::wstring& path) {
  const int limit = std::max(SetupMaxDestPathLength, static_cast<int>(path.size()));
  if (limit > FPathEdit->MaxLength())
    FPathEdit->SetMaxLength(limit);
  FPathEdit->SetText(path);
  FPathEdit->SetMaxLength(limit);
}

void TSetupPageSetup::UpdateWarnings() {
  DisableAlign();
  try {
    FWarnings->Clear();
    if (FDestProblem != TSetupDestProblem::None && FDestProblem != TSetupDestProblem::Empty)
      AddWarning(DestProblemText(), vliError);
    if (SetupContext().HasOption(soUpdate))
      AddWarning(GetString(L"W1"), vliWarning);
    if (AnotherInstallationDetected())
      AddWarning(GetString(L"W3"), vliWarning);
  } catch (...) {
    EnableAlign();
    throw;
  }
  EnableAlign();
}

// Why the folder the edit shows cannot be used, in the page's language: E1 a relative path, E2 a
// drive that does not exist (with the drive), E3 a name that no folder may have, E4 a folder that
// belongs to the system or to the user.
std::wstring TSetupPageSetup::DestProblemText() const {
  switch (FDestProblem) {
    case TSetupDestProblem::Relative: return GetString(L"E1");
    case TSetupDestProblem::NoSuchDrive: {
      const std::wstring& text = FPathEdit->Text();
      const size_t colon = text.find(L':');
      const std::wstring drive = colon != std::wstring::npos && colon > 0 ? text.substr(colon - 1, 2) : text;
      return SetupContext().Resources().FormatString(Name(), L"E2", {drive});
    }
    case TSetupDestProblem::BadName: return GetString(L"E3");
    default: return GetString(L"E4");
  }
}

// A warning wraps its words: the languages' texts are longer than a line of the page.
void TSetupPageSetup::AddWarning(const std::wstring& text, TKelpValidationLabelIcon icon) {
  auto* warning = New<TKelpValidationLabel>(this);
  FWarnings->Add(warning);
  warning->SetIcon(icon);
  warning->Font()->SetStyle(fsBold);
  warning->Style()->SetWordWrap(true);
  warning->SetAutoSize(true);
  warning->SetAlignWithMargins(true);
  warning->SetAlign(alBottom);
  warning->SetCaption(text);
  warning->SetParent(this);
}

// The same folder typed otherwise is judged afresh: "Zorb" and the full path it resolves to differ.
void TSetupPageSetup::SetPath(const std::wstring& path) {
  TSetup& setup = SetupContext();
  if (path == setup.DestPath() && SetupCheckDestPath(path) == FDestProblem)
    return;
  setup.SetDestPath(path);
  UpdateControls();
}

void TSetupPageSetup::PathEditChange(TObject* /*sender*/) {
  FUpdatingFromEdit = true;
  try {
    SetPath(FPathEdit->Text());
  } catch (...) {
    FUpdatingFromEdit = false;
    throw;
  }
  FUpdatingFromEdit = false;
}

void TSetupPageSetup::BrowseClick(TObject* /*sender*/) {
  std::wstring path = SetupContext().DestPath();
  if (!TKelpFolderBrowser::Execute(path, Handle(), std::wstring()))
    return;
  path = kpIncludeTrailingPathDelimiter(path);
  const std::wstring productName = SetupContext().ProductInfo().GetProductName();
  if (kpSameText(kpExtractFileName(kpExcludeTrailingPathDelimiter(path)), productName))
    SetPath(path);
  else
    SetPath(path + productName);
}

void TSetupPageSetup::OptionsClick(TObject* /*sender*/) {
  TSetup& setup = SetupContext();
  setup.SetOption(soNoBackup, !FBackupBox->Checked());
  setup.SetOption(soUpdate, FUpdateBox->Checked());
  UpdateControls();
}

void TSetupPageSetup::ModeClick(TObject* /*sender*/) {
  TSetup& setup = SetupContext();
  TSetupProductInfo& product = setup.ProductInfo();
  if (FPortableRadio->Checked() && setup.IsDestInProgramFiles())
    setup.SetDestPath(product.GetPortablePath());
  else if (FNormalRadio->Checked() && kpSameText(setup.DestPath(), product.GetPortablePath()))
    setup.SetDestPath(product.GetDefaultPath());
  setup.SetOption(soPortable, FPortableRadio->Checked());
  UpdateControls();
}

// ---- TSetupPageAddons ----------------------------------------------------------------------------

TSetupPageAddons::TSetupPageAddons()
    : FOffer(SetupContext().Resources().LoadStrings(L"addons.ini")),
      FOfferImage(SetupContext().Resources().LoadImage(FOffer->GetValue(L"I0"))) {}

TSetupPageAddons::~TSetupPageAddons() = default;

bool TSetupPageAddons::IsOfferAllowed() { return TProductInfoZorb::IsOfferAllowed(); }

void TSetupPageAddons::CreateControls() {
  const TNotifyEvent save = TNotifyEvent::Bind<&TSetupPageAddons::SaveChoices>(this);
  AddHeader(Bounds(40, 30, 300, 40), L"L0")->Style()->SetWordWrap(true);
  FViewerBox = AddCheckBox(Bounds(60, 100, 500, 17), L"CB1", save);
  FExtensionsBox = AddCheckBox(Bounds(60, 120, 500, 17), L"CB2", save);
  FShortcutsBox = AddCheckBox(Bounds(60, 140, 500, 17), L"CB3", save);
  FOfferText1 = AddControl<TKelpFormattedLabel>(Bounds(40, 280, 500, kOfferText1Height), L"");
  FOfferText1->Style()->SetWordWrap(true);
  FOfferText2 = AddControl<TKelpFormattedLabel>(Bounds(40, 280 + kOfferText1Height + kOfferTextGap, 550, kOfferText2Height), L"");
  FOfferText2->Style()->SetWordWrap(true);
}

// The offer's values are product data that may hold "%": they go in as arguments, never as part
// of the format.
void TSetupPageAddons::Localize() {
  inherited::Localize();
  const TSetupResources& resources = SetupContext().Resources();
  FOfferText1->SetCaption(resources.FormatString(Name(), L"L1", {FOffer->GetValue(L"L0")}));
  FOfferText2->SetCaption(resources.FormatString(Name(), L"L2", {FOffer->GetValue(L"L1"), FOffer->GetValue(L"L2")}));
  LayoutOffer();
}

void TSetupPageAddons::LayoutOffer() {
  const int dpi = CurrentPPI();
  const int height1 = std::max<int>(FOfferText1->MeasureText(FOfferText1->Width()).cy, kpDpiScale(kOfferText1Height, dpi));
  FOfferText1->SetHeight(height1);
  FOfferText2->SetTop(FOfferText1->Top() + height1 + kpDpiScale(kOfferTextGap, dpi));
  FOfferText2->SetHeight(
      std::max<int>(FOfferText2->MeasureText(FOfferText2->Width()).cy, kpDpiScale(kOfferText2Height, dpi)));
}

void TSetupPageAddons::ChangeScale(int m, int d, bool isDpiChange) {
  inherited::ChangeScale(m, d, isDpiChange);
  if (FOfferText1 != nullptr && FOfferText2 != nullptr)
    LayoutOffer();
}

void TSetupPageAddons::Prepare() {
  TKelpIniFile& settings = Settings();
  FViewerBox->SetChecked(settings.ReadBool(L"Common", L"AddonsViewer", true));
  FShortcutsBox->SetChecked(settings.ReadBool(L"Common", L"AddonsShortcuts", true));
  FExtensionsBox->SetChecked(settings.ReadBool(L"Common", L"AddonsExtensions", true));
  SaveChoices();
  // The page's font and DPI are the shown window's by now.
  LayoutOffer();
}

void TSetupPageAddons::SaveChoices(TObject* /*sender*/) {
  TKelpIniFile& settings = Settings();
  settings.WriteBool(L"Common", L"AddonsViewer", FViewerBox->Checked());
  settings.WriteBool(L"Common", L"AddonsExtensions", FExtensionsBox->Checked());
  settings.WriteBool(L"Common", L"AddonsShortcuts", FShortcutsBox->Checked());
}

RECT TSetupPageAddons::OfferImageRect() {
  const int dpi = CurrentPPI();
  const int right = ClientWidth() - kpDpiScale(kOfferImageRightGap, dpi);
  return RECT{right - kpDpiScale(FOfferImage->GetWidth(), dpi), 0, right, kpDpiScale(FOfferImage->GetHeight(), dpi)};
}

void TSetupPageAddons::Paint() {
  inherited::Paint();
  FOfferImage->Draw(Canvas(), OfferImageRect(), 255, false);
}

// ---- TSetupPageIntegration -----------------------------------------------------------------------

bool TSetupPageIntegration::IsAvailable() {
  const TSetup& setup = SetupContext();
  return !setup.HasOption(soPortable) && !setup.HasOption(soUpdate);
}

void TSetupPageIntegration::CreateControls() {
  const TNotifyEvent save = TNotifyEvent::Bind<&TSetupPageIntegration::SaveChoices>(this);
  AddHeader(Bounds(40, 30, 540, 20), L"LB1");
  FDesktopBox = AddCheckBox(Bounds(60, 70, 540, 16), L"CB1", save);
  FStartMenuBox = AddCheckBox(Bounds(60, 90, 540, 16), L"CB2", save);
  AddHeader(Bounds(40, 120, 540, 20), L"LB2");
  FIntegrateBox = AddCheckBox(Bounds(60, 160, 540, 16), L"CB4", save);
  AddLabel(Bounds(79, 180, 540, 48), L"CB4Hint", true)->SetEnabled(false);
  FAssociateBox = AddCheckBox(Bounds(60, 230, 540, 16), L"CB3", save);
  FContextMenuBox = AddCheckBox(Bounds(60, 250, 540, 16), L"CB5", save);
}

void TSetupPageIntegration::Prepare() {
  TKelpIniFile& settings = Settings();
  const bool byDefault = !SetupContext().HasOption(soPortable);
  FDesktopBox->SetChecked(settings.ReadBool(L"Integration", L"ShortcutDesktop", byDefault));
  FStartMenuBox->SetChecked(settings.ReadBool(L"Integration", L"ShortcutStartMenu", byDefault));
  FAssociateBox->SetChecked(settings.ReadBool(L"Integration", L"AssociateWithFiles", byDefault));
  FIntegrateBox->SetChecked(settings.ReadBool(L"Integration", L"IntegrateToWindows", byDefault));
  FContextMenuBox->SetChecked(settings.ReadBool(L"Integration", L"RegisterContextMenu", byDefault));
}

void TSetupPageIntegration::SaveChoices(TObject* /*sender*/) {
  TKelpIniFile& settings = Settings();
  settings.WriteBool(L"Integration", L"ShortcutDesktop", FDesktopBox->Checked());
  settings.WriteBool(L"Integration", L"ShortcutStartMenu", FStartMenuBox->Checked());
  settings.WriteBool(L"Integration", L"AssociateWithFiles", FAssociateBox->Checked());
  settings.WriteBool(L"Integration", L"IntegrateToWindows", FIntegrateBox->Checked());
  settings.WriteBool(L"Integration", L"RegisterContextMenu", FContextMenuBox->Checked());
}

// ---- TSetupPageUninstallParams -------------------------------------------------------------------

void TSetupPageUninstallParams::CreateControls() {
  const TNotifyEvent save = TNotifyEvent::Bind<&TSetupPageUninstallParams::SaveChoices>(this);
  FRemoveBackupsBox = AddCheckBox(Bounds(44, 40, 480, 17), L"CB1", save);
  FRemoveContentBox = AddCheckBox(Bounds(44, 65, 480, 17), L"CB2", save);
}

void TSetupPageUninstallParams::Prepare() {
  TKelpIniFile& settings = Settings();
  FRemoveBackupsBox->SetChecked(settings.ReadBool(L"Common", L"RemoveBackups", false));
  FRemoveContentBox->SetChecked(settings.ReadBool(L"Common", L"RemoveContent", false));
}

void TSetupPageUninstallParams::SaveChoices(TObject* /*sender*/) {
  TKelpIniFile& settings = Settings();
  settings.WriteBool(L"Common", L"RemoveBackups", FRemoveBackupsBox->Checked());
  settings.WriteBool(L"Common", L"RemoveContent", FRemoveContentBox->Checked());
}
