#include "Setup.UI.Pages.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Exceptions.h"
#include "Platform.TypInfo.h"

TColor WizardColorAccent = 0x338CDE;
TColor WizardColorBackground = 0xFFFFFF;
TColor WizardColorContent = 0xFFFFFF;
TColor WizardColorContent2 = 0xFFFFFF;
TColor WizardColorHeaderText = 0x000000;
TColor WizardColorVersionText = 0xF0F0F0;
TColor WizardColorBottomBar = 0x338CDE;
TColor WizardColorStepFill = 0x338CDE;
TColor WizardColorStepBackground = 0xFFFFFF;
TColor WizardColorStepDots = 0x338CDE;

void UpdateWizardColors() {
  const bool dark = TKelpApplication::IsDarkMode();
  WizardColorAccent = dark ? 0x1C67AC : 0x338CDE;
  WizardColorBackground = dark ? 0x2A2A2A : 0xFFFFFF;
  WizardColorContent = dark ? 0x262626 : 0xFFFFFF;
  WizardColorContent2 = dark ? 0x262626 : 0xFFFFFF;
  WizardColorHeaderText = dark ? 0xFFFFFF : 0x000000;
  WizardColorVersionText = 0xF0F0F0;
  WizardColorBottomBar = WizardColorAccent;
  WizardColorStepFill = WizardColorAccent;
  WizardColorStepBackground = WizardColorBackground;
  WizardColorStepDots = WizardColorAccent;
}

// ---- TSetupCustomPage ----------------------------------------------------------------------------

TSetupCustomPage::TSetupCustomPage() : TKelpCustomControl(nullptr) { SetVisible(false); }

void TSetupCustomPage::AfterConstruction() {
  inherited::AfterConstruction();
  constexpr std::wstring_view prefix = L"TSetup";
  std::wstring_view name = ClassType()->Name;
  SetName(std::wstring(name.starts_with(prefix) ? name.substr(prefix.size()) : name));
}

void TSetupCustomPage::Changed() { SetupContext().SendEvent(SETUP_NOTIFY_STATE_CHANGED, 0); }

// ---- TSetupPage ----------------------------------------------------------------------------------

void TSetupPage::AfterConstruction() {
  inherited::AfterConstruction();
  CreateControls();
  Localize();
}

std::wstring TSetupPage::GetString(const std::wstring& key) const {
  return SetupContext().Resources().GetString(Name(), key);
}

void TSetupPage::Localize() {
  SetTitle(GetString(L"Title"));
  SetDescription(GetString(L"Description"));
  LocalizeComponent(this);
}

void TSetupPage::LocalizeComponent(TComponent* component) {
  if (const TPropInfo* caption = kpFindPropInfo(component->ClassType(), L"Caption"))
    kpSetStrProp(component, *caption, GetString(component->Name()));
  for (int i = 0; i < component->ComponentCount(); ++i)
    LocalizeComponent(component->Components(i));
}

void TSetupPage::PlaceControl(TControl* control, const RECT& rect, const std::wstring& name) {
  control->SetParent(this);
  control->SetBoundsRect(kpDpiScaleRect(rect, CurrentPPI()));
  control->SetName(name);
}

TKelpLabel* TSetupPage::AddLabel(const RECT& rect, const std::wstring& name, bool multiline) {
  auto* label = AddControl<TKelpLabel>(rect, name);
  if (multiline)
    label->SetAlignmentVert(taAlignTop);
  label->Style()->SetWordWrap(multiline);
  label->SetTransparent(true);
  return label;
}

TKelpLabel* TSetupPage::AddHeader(const RECT& rect, const std::wstring& name) {
  TKelpLabel* label = AddLabel(rect, name, false);
  label->Font()->SetName(L"Segoe UI");
  kpFontSetSize(label->Font(), 11, CurrentPPI());
  return label;
}

TKelpCheckBox* TSetupPage::AddCheckBox(const RECT& rect, const std::wstring& name, TNotifyEvent onClick) {
  auto* box = AddControl<TKelpCheckBox>(rect, name);
  box->OnClick = onClick;
  return box;
}

TKelpRadioButton* TSetupPage::AddRadioButton(const RECT& rect, const std::wstring& name, TNotifyEvent onClick) {
  auto* button = AddControl<TKelpRadioButton>(rect, name);
  button->OnClick = onClick;
  return button;
}

void TSetupPage::Paint() {
  kpFillRectGradient(Canvas(), ClientRect(), WizardColorContent, WizardColorContent2, true);
}

// ---- TSetupPageList ------------------------------------------------------------------------------

TSetupCustomPage* TSetupPageList::Add(TClass pageClass) {
  TOwned<TObject> object(pageClass->Create());
  auto* page = dynamic_cast<TSetupCustomPage*>(object.get());
  if (page == nullptr)
    throw EInvalidCast(Format(L"%s is no wizard page", pageClass->Name));
  object.release();
  inherited::Add(page);
  return page;
}

int TSetupPageList::IndexOfPage(const TSetupCustomPage* page) const {
  return page == nullptr ? -1 : IndexOf(const_cast<TSetupCustomPage*>(page), FromBeginning);
}

TSetupCustomPage* TSetupPageList::Next(const TSetupCustomPage* page) const {
  for (int i = IndexOfPage(page) + 1; i < Count(); ++i)
    if (GetItem(i)->IsAvailable())
      return GetItem(i);
  return nullptr;
}

TSetupCustomPage* TSetupPageList::Prev(const TSetupCustomPage* page) const {
  for (int i = IndexOfPage(page) - 1; i >= 0; --i)
    if (GetItem(i)->IsAvailable())
      return GetItem(i);
  return nullptr;
}

bool TSetupPageList::HasNext(TSetupCustomPage* page) const {
  return page != nullptr && page->CanGoNext() && Next(page) != nullptr;
}

bool TSetupPageList::HasPrev(TSetupCustomPage* page) const {
  return page != nullptr && page->CanGoBack() && Prev(page) != nullptr;
}

// ---- TSetupPageInstall ---------------------------------------------------------------------------

void TSetupPageInstall::AfterConstruction() {
  inherited::AfterConstruction();
  SetupContext().AddListener(this);
}

void TSetupPageInstall::BeforeDestruction() {
  if (Setup != nullptr)
    Setup->RemoveListener(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TSetupPageInstall::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IInstallerNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TSetupPageInstall::Prepare() { SetupContext().Start(false); }

void STDMETHODCALLTYPE TSetupPageInstall::Notify(int32_t event, intptr_t param) {
  if (event == SETUP_NOTIFY_FINISHED)
    FFinished = true;
  else if (event == SETUP_NOTIFY_PROGRESS)
    FTotalProgress = static_cast<int>((param >> 16) & 0xFFFF);
}
