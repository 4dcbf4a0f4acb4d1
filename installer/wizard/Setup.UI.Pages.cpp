/*
 * Builds the wizard's pages and the list that orders them, and holds the colours they paint with.
 * A page goes through a fixed construction: it takes its name from its class, creates its
 * controls, then fills their captions from the language section of that name. Preparing a page
 * loads what it shows, and for the install page it starts the run. From then on the context's
 * events reach that page, which updates its bars and status text and gives the message loop a
 * turn. The finish pages read the errors the run left in the context, and the ticks on the last
 * page go into the settings.
 */
#include "Setup.UI.Pages.h"

#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Graphics.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.Memo.h"
#include "Kelp.UI.Controls.ProgressBar.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Exceptions.h"
#include "Platform.Forms.h"
#include "Platform.Messages.h"
#include "Platform.TypInfo.h"
#include "Setup.Core.Actions.h"
#include "Setup.Core.Utils.h"
#include "Setup.UI.Controls.h"

// These starting values equal the light branch of UpdateWizardColors, so painting before its first
// call gives the light look.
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

// Must run again after the theme changes, because the painters read these globals and do not ask
// for the theme themselves. The accent and background are assigned first, since the bottom bar and
// step colours are copied from them.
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

// The class name without its prefix becomes the component name, for example TSetupPageLicense
// becomes "PageLicense". GetString uses that name as the language section, so renaming a page
// class also changes where its texts are looked up.
void TSetupCustomPage::AfterConstruction() {
  inherited::AfterConstruction();
  constexpr std::wstring_view prefix = L"TSetup";
  std::wstring_view name = ClassType()->Name;
  SetName(std::wstring(name.starts_with(prefix) ? name.substr(prefix.size()) : name));
}

// A page does not touch the window's buttons itself. It raises an event through the context, and
// listeners then ask the page again for its state.
void TSetupCustomPage::Changed() { SetupContext().SendEvent(SETUP_NOTIFY_STATE_CHANGED, 0); }

// ---- TSetupPage ----------------------------------------------------------------------------------

void TSetupPage::AfterConstruction() {
  // The order matters: the inherited call sets the name that the text lookup needs, and the
  // controls must exist before Localize walks them.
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

// Uses each component's name as the key, so a label named "L1" on PageLicense gets the text "L1"
// of that section. Components without a Caption property are passed over, but their own components
// are still visited.
void TSetupPage::LocalizeComponent(TComponent* component) {
  if (const TPropInfo* caption = kpFindPropInfo(component->ClassType(), L"Caption"))
    kpSetStrProp(component, *caption, GetString(component->Name()));
  for (int i = 0; i < component->ComponentCount(); ++i)
    LocalizeComponent(component->Components(i));
}

// Takes the rectangle in 96-DPI design pixels and scales it to the page's current DPI. At 144 DPI,
// {30, 40, 610, 58} becomes {45, 60, 915, 87}, so callers must not scale it beforehand.
void TSetupPage::PlaceControl(TControl* control, const RECT& rect, const std::wstring& name) {
  control->SetParent(this);
  control->SetBoundsRect(kpDpiScaleRect(rect, CurrentPPI()));
  control->SetName(name);
}

// Only a multiline label wraps and starts at the top of its rectangle; a single-line one keeps the
// control's own vertical alignment.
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

// Both ends of the gradient get the same value in UpdateWizardColors, so the page looks flat until
// the two colours are made to differ.
void TSetupPage::Paint() {
  kpFillRectGradient(Canvas(), ClientRect(), WizardColorContent, WizardColorContent2, true);
}

// ---- TSetupPageList ------------------------------------------------------------------------------

TSetupCustomPage* TSetupPageList::Add(TClass pageClass) {
  // Checked on the class first, so that a wrong class is refused before an object of it is
  // constructed.
  if (!pageClass->InheritsFrom(TSetupCustomPage::StaticClassType()))
    throw EInvalidCast(Format(L"%s is no wizard page", pageClass->Name));
  // Holds the new object until the cast has succeeded; if it fails, the exception frees the object
  // on the way out.
  TOwned<TObject> object(pageClass->Create());
  auto* page = kpDynamicCast<TSetupCustomPage>(object.get());
  if (page == nullptr)
    throw EInvalidCast(Format(L"%s is no wizard page", pageClass->Name));
  object.release();
  inherited::Add(page);
  return page;
}

// Gives -1 for null as well as for a page that is not in the list; Next and Prev build on that
// value.
int TSetupPageList::IndexOfPage(const TSetupCustomPage* page) const {
  return page == nullptr ? -1 : IndexOf(const_cast<TSetupCustomPage*>(page), FromBeginning);
}

// Skips pages that are not available: with pages 0, 1 and 2 and page 1 unavailable, the one after
// 0 is 2. For null or an unlisted page the search starts at -1 + 1 = 0 and so finds the first
// available page.
TSetupCustomPage* TSetupPageList::Next(const TSetupCustomPage* page) const {
  for (int i = IndexOfPage(page) + 1; i < Count(); ++i)
    if (GetItem(i)->IsAvailable())
      return GetItem(i);
  return nullptr;
}

// For null or an unlisted page the search starts at -2 and ends at once with null, unlike Next,
// which then returns the first available page.
TSetupCustomPage* TSetupPageList::Prev(const TSetupCustomPage* page) const {
  for (int i = IndexOfPage(page) - 1; i >= 0; --i)
    if (GetItem(i)->IsAvailable())
      return GetItem(i);
  return nullptr;
}

// Null gives false here, although Next(nullptr) may find a page. The page's own consent is asked
// before the list is searched.
bool TSetupPageList::HasNext(TSetupCustomPage* page) const {
  return page != nullptr && page->CanGoNext() && Next(page) != nullptr;
}

bool TSetupPageList::HasPrev(TSetupCustomPage* page) const {
  return page != nullptr && page->CanGoBack() && Prev(page) != nullptr;
}

// ---- The installer's pages ------------------------------------------------------------------

namespace {

// 96-DPI design rectangles.
constexpr RECT kFullScreenTitleRect{210, 22, 610, 72};
constexpr RECT kFullScreenTextRect{210, 61, 610, 301};
constexpr RECT kStatusRect{30, 16, 610, 34};
constexpr RECT kActionBarRect{30, 40, 610, 58};
constexpr RECT kTotalBarRect{30, 65, 610, 83};
constexpr TColor kErrorTitleColor = 0x0000FF;
constexpr TColor kHomePageLinkColor = 0xCC6600;
constexpr RECT kHomePageLinkMargins{210, 0, 20, 4};
constexpr RECT kErrorListMargins{210, 120, 20, 4};
constexpr RECT kViewerMargins{28, 22, 28, 4};
// Only the height of 16 counts, because the box is aligned to the bottom and takes its width from
// the page.
constexpr RECT kAcceptBoxRect{0, 0, 0, 16};
constexpr RECT kAcceptBoxMargins{28, 4, 28, 22};
constexpr RECT kSummaryMargins{28, 22, 28, 22};
// The text of a read-only memo keeps this far (96 DPI) from the frame's inner edge.
constexpr RECT kMemoPadding{4, 2, 2, 2};

// A read-only memo that wraps its words and fills what its margins leave of the page; its text
// keeps a small inset from the frame.
TKelpMemo* AddReadOnlyMemo(TSetupPage& page, const RECT& margins) {
  // The empty rectangle is enough, since the client alignment below sets the real bounds from the
  // page and the margins.
  auto* memo = page.AddControl<TKelpMemo>(RECT{}, L"");
  memo->Margins()->SetFromRect(margins);
  memo->Padding()->SetFromRect(kMemoPadding);
  memo->SetAlign(alClient);
  memo->SetReadOnly(true);
  memo->SetWordWrap(true);
  return memo;
}

}  // namespace

void SetupApplicationProcessMessages() {
  if (Application() != nullptr)
    Application()->ProcessMessages();
}

// TakeTurn pumps messages through this pointer, so another procedure can be put in place of the
// application's loop.
TSetupProcessMessagesProc SetupProcessMessages = SetupApplicationProcessMessages;

// ---- TSetupPageFullScreen ------------------------------------------------------------------------

TSetupPageFullScreen::TSetupPageFullScreen() = default;

TSetupPageFullScreen::~TSetupPageFullScreen() = default;

void TSetupPageFullScreen::CreateControls() {
  inherited::CreateControls();
  const wchar_t* theme = TKelpApplication::IsDarkMode() ? L"dark" : L"light";
  FSideImage = SetupContext().Resources().LoadImage(std::wstring(L"wizard_") + theme + L".png");
  // The text rectangle starts at 61 while the title's ends at 72, so they share 11 design pixels;
  // the labels are transparent, so neither blanks out the other there.
  FLabelText = AddLabel(kFullScreenTextRect, L"L2", true);
  FLabelTitle = AddLabel(kFullScreenTitleRect, L"L1", true);
  kpFontSetSize(FLabelTitle->Font(), 11, CurrentPPI());
}

void TSetupPageFullScreen::Paint() {
  kpFillRect(Canvas(), ClientRect(), WizardColorContent);
  if (FSideImage)
    FSideImage->Draw(Canvas(), kpDpiScaleRect(SideImageRect, CurrentPPI()), 255, false);
}

// ---- TSetupPageLicense ---------------------------------------------------------------------------

void TSetupPageLicense::CreateControls() {
  inherited::CreateControls();
  FViewer = AddControl<TKelpRichViewer>(RECT{}, L"");
  // A plain platform control: its margins are pixels at the page's DPI, scaled with it later.
  TKelpControls::ApplyMargins(FViewer, kpDpiScaleRect(kViewerMargins, CurrentPPI()));
  FViewer->SetScrollBars(ssVertical);
  FViewer->SetAlign(alClient);
  FAcceptBox = AddCheckBox(kAcceptBoxRect, L"L1", TNotifyEvent::Bind<&TSetupPageLicense::AcceptBoxClick>(this));
  FAcceptBox->Margins()->SetFromRect(kAcceptBoxMargins);
  FAcceptBox->SetAlign(alBottom);
}

// Loads the text anew at each preparation but leaves the accept box alone, so an earlier tick
// survives. The stream is freed when this returns.
void TSetupPageLicense::Prepare() {
  TOwned<TMemoryStream> license = SetupContext().Resources().GetLicense();
  FViewer->LoadFromStream(license.get());
}

bool TSetupPageLicense::CanGoNext() { return FAcceptBox->Checked(); }

void TSetupPageLicense::AcceptBoxClick(TObject*) { Changed(); }

void TSetupPageLicense::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TSetupPageLicense> Handlers[] = {
      {CM_VISIBLECHANGED, &TSetupPageLicense::CMVisibleChanged},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// The table entry takes this message away from the inherited dispatch, so it is passed on by hand,
// and first, so that the visibility change is handled before the focus moves. Once the licence is
// accepted, the viewer no longer claims the focus.
void TSetupPageLicense::CMVisibleChanged(TMessage& message) {
  inherited::Dispatch(message);
  if (message.WParam != 0 && !FAcceptBox->Checked())
    FocusViewer();
}

void TSetupPageLicense::FocusViewer() {
  TCustomForm* form = GetParentForm(this);
  if (form == nullptr || !FViewer->Visible() || !FViewer->Enabled())
    return;
  // A form not shown yet (the page is the wizard's first) takes the viewer as the control it
  // focuses when it shows.
  if (FViewer->CanFocus())
    FViewer->SetFocus();
  else
    form->SetActiveControl(FViewer);
}

// ---- TSetupPageReadyToInstall --------------------------------------------------------------------

void TSetupPageReadyToInstall::CreateControls() {
  inherited::CreateControls();
  FSummary = AddReadOnlyMemo(*this, kSummaryMargins);
}

// Describes the planned actions by creating one of each class, asking it for its summary and
// freeing it. The builder is new each time, so returning to the page does not repeat lines.
void TSetupPageReadyToInstall::Prepare() {
  TOwned<TSetupSummaryBuilder> builder = MakeOwned<TSetupSummaryBuilder>();
  SetupContext().ProductInfo().PopulateActions([&](TClass actionClass) {
    // The actions' constructors touch nothing, so one made only to describe itself is harmless.
    TOwned<TSetupAction> action(kpCreateAs<TSetupAction>(actionClass));
    action->PopulateSummary(*builder);
  });
  FSummary->SetText(builder->ToString());
}

// ---- TSetupPageInstall ---------------------------------------------------------------------------

void TSetupPageInstall::AfterConstruction() {
  inherited::AfterConstruction();
  // Registered only after the inherited call has created the bars and the label, because Notify
  // writes to them without a check.
  SetupContext().AddListener(this);
}

void TSetupPageInstall::BeforeDestruction() {
  // The listener goes before the controls do, so that no event reaches a half-destroyed page. The
  // pointer is tested because the context may already be gone.
  if (Setup != nullptr)
    Setup->RemoveListener(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TSetupPageInstall::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IInstallerNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TSetupPageInstall::CreateControls() {
  inherited::CreateControls();
  FActionBar = AddControl<TKelpProgressBar>(kActionBarRect, L"");
  FTotalBar = AddControl<TKelpProgressBar>(kTotalBarRect, L"");
  FStatusLabel = AddLabel(kStatusRect, L"L1", false);
  kpFontSetSize(FStatusLabel->Font(), 8, CurrentPPI());
}

int TSetupPageInstall::GetProgress() { return static_cast<int>(FTotalBar->Progress()); }

// Showing this page is what starts the run; there is no separate start command here.
void TSetupPageInstall::Prepare() { SetupContext().Start(false); }

void STDMETHODCALLTYPE TSetupPageInstall::Notify(int32_t event, intptr_t param) {
  switch (event) {
    case SETUP_NOTIFY_FINISHED: FFinished = true; break;
    case SETUP_NOTIFY_PROGRESS: ShowProgress(param); break;
    case SETUP_NOTIFY_STATUS: ShowStatus(reinterpret_cast<const wchar_t*>(param)); break;
    default: break;
  }
}

// Both positions come packed in one value: the low 16 bits for the action, the next 16 for the
// total. 0x00320064 gives 100 for the action and 50 for the total. An unchanged pair returns
// early, without repainting or a turn of the loop.
void TSetupPageInstall::ShowProgress(intptr_t param) {
  const auto action = static_cast<float>(param & 0xFFFF);
  const auto total = static_cast<float>((param >> 16) & 0xFFFF);
  if (FActionBar->Progress() == action && FTotalBar->Progress() == total)
    return;
  FActionBar->SetProgress(action);
  FTotalBar->SetProgress(total);
  TakeTurn();
}

// The caption is set before TakeTurn answers the worker, because the text comes by pointer and the
// worker waits only until that answer. Null clears the label.
void TSetupPageInstall::ShowStatus(const wchar_t* text) {
  FStatusLabel->SetCaption(text != nullptr ? text : L"");
  TakeTurn();
}

// Once answered, the worker may report again during the turn; those reports are answered when
// they return, so the turns never nest however fast it reports.
void TSetupPageInstall::TakeTurn() {
  // A report that arrives during a turn has already updated its bars or label; it only skips the
  // nested turn.
  if (FInTurn)
    return;
  FInTurn = true;
  // Clears the flag on every way out. If a message handler raised and the flag stayed set, no
  // later report would get a turn.
  struct TEnd {
    bool& InTurn;
    ~TEnd() { InTurn = false; }
  } end{FInTurn};
  // Answered before the loop runs, so the worker carries on while messages are handled, and a
  // close confirmed in this turn can wait for it.
  SetupContext().AnswerWorker();
  SetupProcessMessages();
}

// ---- TSetupPageCustomFinish ----------------------------------------------------------------------

void TSetupPageCustomFinish::CreateControls() {
  inherited::CreateControls();
  FErrorList = AddReadOnlyMemo(*this, kErrorListMargins);
  FErrorList->SetVisible(false);
}

// The list's visibility doubles as the error state, so hiding or showing the list also changes
// what TSetupPageFinish does with its boxes.
bool TSetupPageCustomFinish::ShowsErrors() const { return FErrorList->Visible(); }

// Replaces whatever the list held with this one text and leaves the title and description as they
// are.
void TSetupPageCustomFinish::ShowFailure(const std::wstring& text) {
  FErrorList->SetText(text + L"\r\n");
  FErrorList->SetVisible(true);
}

// Each error ends with a line break, so "A" and "B" become two lines. Without errors the list is
// hidden and the localized success texts stay; with them, "E1" and "E2" of the page's section
// replace the title and text.
void TSetupPageCustomFinish::Prepare() {
  inherited::Prepare();
  const TKelpStringList& errors = SetupContext().Errors();
  std::wstring text;
  for (int32_t i = 0; i < errors.Count(); ++i)
    text += errors.GetString(i) + L"\r\n";
  FErrorList->SetText(text);
  FErrorList->SetVisible(errors.Count() > 0);
  if (errors.Count() == 0)
    return;
  LabelTitle()->Style()->ColorText()->SetAsColor(kErrorTitleColor);
  LabelTitle()->SetCaption(GetString(L"E1"));
  LabelText()->SetCaption(GetString(L"E2"));
}

// ---- TSetupPageFinish ----------------------------------------------------------------------------

TSetupPageFinish::TSetupPageFinish() = default;

TSetupPageFinish::~TSetupPageFinish() = default;

void TSetupPageFinish::BeforeDestruction() {
  // The list was created as the owner of its boxes, so they are freed here, before the inherited
  // teardown of the page.
  FActionBoxes.reset();
  inherited::BeforeDestruction();
}

void TSetupPageFinish::CreateControls() {
  inherited::CreateControls();
  FActionBoxes = MakeOwned<TKelpObjectListOf<TKelpCheckBox>>(true);
  FHomePageLink = AddLabel(RECT{}, L"L3", false);
  FHomePageLink->Margins()->SetFromRect(kHomePageLinkMargins);
  FHomePageLink->SetURL(SetupContext().ProductInfo().GetHomePage());
  FHomePageLink->SetAlignment(taCenter);
  FHomePageLink->Font()->SetColor(kHomePageLinkColor);
  kpFontSetSize(FHomePageLink->Font(), 8, CurrentPPI());
  FHomePageLink->SetAlign(alBottom);
  FHomePageLink->SetAutoSize(true);
  const TSetupScriptGroup& actions = SetupContext().Resources().Script().Actions();
  for (int i = 0; i < actions.GetCount(); ++i) {
    RECT rect = FirstBoxRect;
    // Box i sits i pitches below the first, and its place in the list matches the action's index
    // in the script; Prepare and SaveActions rely on that pairing.
    OffsetRect(&rect, 0, BoxPitch * i);
    TKelpCheckBox* box =
        AddCheckBox(rect, L"CB" + std::to_wstring(i + 1), TNotifyEvent::Bind<&TSetupPageFinish::SaveActions>(this));
    box->SetChecked(true);
    FActionBoxes->Add(box);
  }
}

void TSetupPageFinish::Prepare() {
  // Must come first: the inherited call decides whether the error list is visible, and ShowsErrors
  // below reads that.
  inherited::Prepare();
  const TSetupScriptGroup& actions = SetupContext().Resources().Script().Actions();
  for (int i = 0; i < FActionBoxes->Count() && i < actions.GetCount(); ++i) {
    TKelpCheckBox* box = FActionBoxes->GetItem(i);
    // Replaces the caption looked up under "CB1", "CB2" and so on with the one keyed by the
    // action's source name.
    box->SetCaption(GetString(actions.GetItem(i)->GetSourceName()));
    box->SetVisible(!ShowsErrors());
  }
  // Writes the ticks even if the user never clicks a box, so the settings hold a value for each
  // paired action.
  SaveActions();
}

// Hides the boxes to make way for the error list; their ticks are not changed.
void TSetupPageFinish::ShowFailure(const std::wstring& text) {
  for (int i = 0; i < FActionBoxes->Count(); ++i)
    FActionBoxes->GetItem(i)->SetVisible(false);
  inherited::ShowFailure(text);
}

// Ignores the sender and writes all boxes on each click, keyed by action name. The loop stops at
// the shorter of the two lists, so it can also run while boxes are still being added.
void TSetupPageFinish::SaveActions(TObject*) {
  TSetup& setup = SetupContext();
  const TSetupScriptGroup& actions = setup.Resources().Script().Actions();
  for (int i = 0; i < FActionBoxes->Count() && i < actions.GetCount(); ++i)
    setup.Settings().WriteBool(L"Actions", actions.GetItem(i)->Name, FActionBoxes->GetItem(i)->Checked());
}
