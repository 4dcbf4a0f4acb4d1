#include "Setup.UI.Dialogs.Main.h"

#include "Kelp.Geometry.h"
#include "Kelp.Graphics.Draw.h"
#include "Kelp.Graphics.Images.h"
#include "Kelp.Graphics.Text.h"
#include "Kelp.Graphics.h"
#include "Kelp.UI.AeroPeek.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Logger.h"
#include "Platform.Dialogs.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Main.h"

namespace {

// The layout at 96 DPI.
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 480;
constexpr int kHeaderHeight = 53;
constexpr int kBandHeight = 10;
constexpr int kBandInset = 2;
constexpr int kBottomBarHeight = 45;
constexpr int kPageGap = 4;
constexpr RECT kHeaderTextInset{144, 6, 16, 12};
// The dashes of the active step, in device pixels at every DPI.
constexpr int kDashWidth = 3;
constexpr int kDashPitch = 6;
constexpr uint8_t kTaskbarProgressError = 2;

std::wstring CommonString(const std::wstring& key) { return SetupContext().Resources().GetString(L"Common", key); }

}  // namespace

// ---- TWizardFormViewInfo -------------------------------------------------------------------------

TWizardFormViewInfo::TWizardFormViewInfo(TWizardForm& owner)
    : TWizardCustomViewInfo(owner),
      FHeaderImage(SetupContext().Resources().LoadImage(L"header.png")),
      FHeaderImageDark(SetupContext().Resources().LoadImage(L"header_dark.png")) {}

TWizardFormViewInfo::~TWizardFormViewInfo() = default;

int TWizardFormViewInfo::Scaled(int value) { return kpDpiScale(value, FOwner.CurrentPPI()); }

RECT TWizardFormViewInfo::GetHeaderRect() {
  RECT rect = FOwner.ClientRect();
  rect.bottom = rect.top + Scaled(kHeaderHeight);
  return rect;
}

RECT TWizardFormViewInfo::GetBandRect() {
  RECT rect = FOwner.ClientRect();
  rect.top = GetHeaderRect().bottom;
  rect.bottom = rect.top + Scaled(kBandHeight);
  return rect;
}

RECT TWizardFormViewInfo::GetBottomBarRect() {
  RECT rect = FOwner.ClientRect();
  rect.top = rect.bottom - Scaled(kBottomBarHeight);
  return rect;
}

RECT TWizardFormViewInfo::GetTextRect() {
  return kpRectContent(GetHeaderRect(), kpDpiScaleRect(kHeaderTextInset, FOwner.CurrentPPI()));
}

RECT TWizardFormViewInfo::GetPageRect(bool fullScreen) {
  RECT rect = FOwner.ClientRect();
  rect.bottom = GetBottomBarRect().top;
  if (!fullScreen)
    rect.top = GetBandRect().bottom + Scaled(kPageGap);
  return rect;
}

void TWizardFormViewInfo::Draw(TCanvas* canvas) {
  kpFillRect(canvas, FOwner.ClientRect(), WizardColorContent);
  kpFillRect(canvas, GetBottomBarRect(), WizardColorBottomBar);
  const RECT header = GetHeaderRect();
  const TKelpImage* image = TKelpApplication::IsDarkMode() ? FHeaderImageDark.get() : FHeaderImage.get();
  image->Draw(canvas, header, 255, false);
  kpFillRect(canvas, RECT{header.left, header.bottom - Scaled(1), header.right, header.bottom}, WizardColorAccent);

  TSetupCustomPage* page = FOwner.ActivePage();
  if (page == nullptr)
    return;
  const int dpi = FOwner.CurrentPPI();
  const RECT text = GetTextRect();
  canvas->Brush()->SetStyle(bsClear);
  canvas->Font()->SetColor(WizardColorHeaderText);
  canvas->Font()->SetName(L"Segoe UI");
  kpFontSetSize(canvas->Font(), 11, dpi);
  RECT titleRect = text;
  titleRect.bottom = titleRect.top + kpTextSize(canvas, page->Title()).cy;
  kpTextDraw(canvas, page->Title(), titleRect, taRightJustify, taAlignTop, false, false, false);
  kpFontSetSize(canvas->Font(), 8, dpi);
  RECT descriptionRect = text;
  descriptionRect.top = descriptionRect.bottom - kpTextSize(canvas, page->Description()).cy;
  kpTextDraw(canvas, page->Description(), descriptionRect, taRightJustify, taAlignTop, false, false, false);
}

// ---- TWizardProgressViewInfo ---------------------------------------------------------------------

void TWizardProgressViewInfo::Calculate(const RECT& rect) {
  FBounds = rect;
  const int inset = kpDpiScale(kBandInset, FOwner.CurrentPPI());
  FBandRect = RECT{rect.left, rect.top + inset, rect.right, rect.bottom - inset};
  const int count = FOwner.Pages().Count();
  if (count > 2)
    FSegmentWidth = kpRectWidth(FBandRect) / (count - 1);
}

void TWizardProgressViewInfo::Draw(TCanvas* canvas, TSetupCustomPage* page) {
  kpFillRect(canvas, FBounds, WizardColorStepBackground);
  const int index = FOwner.Pages().IndexOfPage(page);
  if (index < 0)
    return;
  RECT segment = FBandRect;
  segment.left = FBandRect.left + index * FSegmentWidth;
  segment.right = segment.left + FSegmentWidth;
  const int width = kpRectWidth(segment);
  for (int k = 0; k < width / kDashPitch; ++k) {
    const int left = segment.left + kDashPitch * k;
    kpFillRect(canvas, RECT{left, segment.top, left + kDashWidth, segment.bottom}, WizardColorStepDots);
  }
  const int filled = MulDiv(width, page->GetProgress(), 100);
  kpFillRect(canvas, RECT{FBandRect.left, segment.top, segment.left + filled, segment.bottom}, WizardColorStepFill);
}

// ---- TWizardForm ---------------------------------------------------------------------------------

TWizardForm::TWizardForm(TComponent* owner) : TKelpForm(owner) {}

TWizardForm::~TWizardForm() = default;

HRESULT STDMETHODCALLTYPE TWizardForm::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IInstallerNotify>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

TKelpButton* TWizardForm::AddButton(const std::wstring& name, const RECT& bounds, int tabOrder, TNotifyEvent onClick) {
  auto* button = New<TKelpButton>(this);
  button->SetName(name);
  button->SetParent(this);
  button->SetBoundsRect(bounds);
  button->SetAnchors(akRight | akBottom);
  button->SetTabOrder(tabOrder);
  button->OnClick = onClick;
  return button;
}

void TWizardForm::CreateControls() {
  // The design is at 96 DPI; the form starts at the system's DPI, which may be another.
  const int dpi = CurrentPPI();
  SetClientWidth(kpDpiScale(kClientWidth, dpi));
  SetClientHeight(kpDpiScale(kClientHeight, dpi));
  FVerInfo = New<TKelpLabel>(this);
  FVerInfo->SetName(L"lbVerInfo");
  FVerInfo->SetParent(this);
  FVerInfo->SetBoundsRect(kpDpiScaleRect(RECT{12, 447, 269, 472}, dpi));
  FVerInfo->SetAnchors(akLeft | akBottom);
  FNext = AddButton(L"bNext", kpDpiScaleRect(RECT{511, 447, 632, 472}, dpi), 1,
                    TNotifyEvent::Bind<&TWizardForm::bNextClick>(this));
  FNext->SetDefault(true);
  FBack = AddButton(L"bBack", kpDpiScaleRect(RECT{384, 447, 505, 472}, dpi), 0,
                    TNotifyEvent::Bind<&TWizardForm::bBackClick>(this));
  OnCloseQuery = TCloseQueryEvent::Bind<&TWizardForm::FormCloseQuery>(this);
}

void TWizardForm::AfterConstruction() {
  // The pictures come first: a setup package without them leaves no window and no listener.
  FFormViewInfo = MakeOwned<TWizardFormViewInfo>(*this);
  inherited::AfterConstruction();
  try {
    FCanvas = MakeOwned<TCanvas>();
    SetDoubleBuffered(true);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetPosition(poScreenCenter);
    // After the frame is settled, so that the client keeps its design size.
    CreateControls();
    FPages = MakeOwned<TSetupPageList>();
    FProgressViewInfo = MakeOwned<TWizardProgressViewInfo>(*this);
    FAeroPeek.reset(New<TKelpAeroPeek>(this));
    FVerInfo->Font()->SetColor(WizardColorVersionText);
    SetupContext().AddListener(this);
    FListening = true;
    CreatePages(*FPages);
    Localize();
    UpdateButtons();
    ShowPage(FPages->Count() > 0 ? FPages->First() : nullptr);
  } catch (...) {
    // What was registered leaves again; the object is deleted without kpFree.
    BeforeDestruction();
    throw;
  }
  FConstructed = true;
}

void TWizardForm::BeforeDestruction() {
  if (Setup != nullptr && FConstructed) {
    try {
      Setup->RunPostInstallActions();
    } catch (const Exception& e) {
      kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Setup post-install programs");
      SetupShowErrorBox(e.Message());
    }
  }
  if (Setup != nullptr && FListening)
    Setup->RemoveListener(this);
  UnblockShutdown();
  FConstructed = false;
  FListening = false;
  FActivePage = nullptr;
  FAeroPeek.reset();
  FProgressViewInfo.reset();
  FFormViewInfo.reset();
  FPages.reset();
  inherited::BeforeDestruction();
}

void TWizardForm::CreatePages(TSetupPageList& list) {
  TSetup& setup = SetupContext();
  if (!setup.HasOption(soAuto)) {
    setup.ProductInfo().PopulatePages([&](TClass pageClass) {
      if (pageClass->InheritsFrom(TSetupCustomPage::StaticClassType()))
        list.Add(pageClass);
      else
        kpLogFmt(kpLogFileName(), L"App", L"%s is no wizard page; left out", {pageClass->Name});
    });
  }
  if (setup.UninstallMode()) {
    list.Add(TSetupPageUninstall::StaticClassType());
    list.Add(TSetupPageUninstallFinish::StaticClassType());
  } else {
    list.Add(TSetupPageInstall::StaticClassType());
    list.Add(TSetupPageFinish::StaticClassType());
  }
}

void TWizardForm::Localize() {
  SetCaption(CommonString(L"Caption"));
  FBack->SetCaption(CommonString(FBack->Name()));
  FNext->SetCaption(CommonString(FNext->Name()));
  TKelpDialogsStrs::FolderBrowserCaption = CommonString(L"lBrowse");
  TKelpDialogsStrs::FolderBrowserNewFolder = CommonString(L"lNewFolder");
  TKelpDialogsStrs::ButtonCaptions[mbOK] = CommonString(L"lOk");
  TKelpDialogsStrs::ButtonCaptions[mbCancel] = CommonString(L"lCancel");
  TKelpDialogsStrs::ButtonCaptions[mbAbort] = CommonString(L"lAbort");
  TKelpDialogsStrs::ButtonCaptions[mbRetry] = CommonString(L"lRetry");
  TKelpDialogsStrs::ButtonCaptions[mbIgnore] = CommonString(L"lIgnore");
  FVerInfo->SetCaption(SetupContext().ProductInfo().GetFullVersion());
}

void TWizardForm::ShowPage(TSetupCustomPage* page) {
  if (page == FActivePage)
    return;
  TSetupCustomPage* previous = FActivePage;
  if (previous != nullptr)
    previous->SetVisible(false);
  FActivePage = nullptr;
  if (page != nullptr) {
    FActivePage = page;
    page->SetParent(this);
    PlacePage(page);
    try {
      page->Prepare();
    } catch (...) {
      // The wizard stays where it was, usable, and the failure is reported by whoever called.
      FActivePage = previous;
      if (previous != nullptr)
        previous->SetVisible(true);
      ShowActivePage();
      throw;
    }
    page->SetVisible(true);
  }
  ShowActivePage();
}

void TWizardForm::ShowActivePage() {
  // From the run's start: its first status may be a while away.
  if (auto* install = kpDynamicCast<TSetupPageInstall>(FActivePage); install != nullptr && RunGoesOn())
    BlockShutdown(install->StatusLabel()->Caption());
  UpdateButtons();
  FocusNextWhenUnfocused();
  UpdateProgress();
}

// The keyboard's place would otherwise be nowhere: a form made before it shows has no control to
// focus, and a focused control that was hidden or disabled (Back on the first page, Next during
// the run) leaves the focus with no control. A form that is not the active window only keeps Next
// as the control it focuses when it is activated again.
void TWizardForm::FocusNextWhenUnfocused() {
  TWinControl* active = ActiveControl();
  if (active != nullptr && active->CanFocus() && (!Active() || active->Focused()))
    return;
  if (!FNext->Visible() || !FNext->Enabled())
    return;
  if (Active() && FNext->CanFocus())
    FNext->SetFocus();
  else
    SetActiveControl(FNext);
}

std::wstring TWizardForm::NextCaptionKey() {
  TSetupCustomPage* next = FPages->Next(FActivePage);
  if (next == nullptr)
    return L"bFinish";
  if (next->InheritsFrom(TSetupPageUninstall::StaticClassType()))
    return L"bUninstall";
  if (next->InheritsFrom(TSetupPageInstall::StaticClassType()))
    return L"bInstall";
  return FNext->Name();
}

void TWizardForm::UpdateButtons() {
  const bool isLast = FActivePage != nullptr && FActivePage == FPages->Last();
  // A confirmed close leaves nothing to go to.
  const bool closing = FCloseRequest == TCloseRequest::Stopping || FCloseRequest == TCloseRequest::WhenFinished;
  FBack->SetVisible(FPages->HasPrev(FActivePage));
  FBack->SetEnabled(!closing);
  FNext->SetEnabled(!closing && (FPages->HasNext(FActivePage) || isLast));
  FNext->SetCaption(CommonString(NextCaptionKey()));
  TSetup& setup = SetupContext();
  if (setup.State() == ssFinished) {
    if (setup.HasErrors())
      FAeroPeek->SetProgressState(kTaskbarProgressError);
    if (HandleAllocated())
      EnableMenuItem(GetSystemMenu(Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  UpdateProgressBounds();
}

void TWizardForm::UpdateProgress() {
  const int position = FActivePage == nullptr ? 0 : FPages->IndexOfPage(FActivePage) * 100 + FActivePage->GetProgress();
  FAeroPeek->SetProgress(position, static_cast<int64_t>(FPages->Count()) * 100 - 100);
  Invalidate();
}

void TWizardForm::UpdateProgressBounds() { FProgressViewInfo->Calculate(FFormViewInfo->GetBandRect()); }

void TWizardForm::bBackClick(TObject*) {
  if (FPages->HasPrev(FActivePage))
    ShowPage(FPages->Prev(FActivePage));
}

void TWizardForm::bNextClick(TObject*) {
  if (FPages->HasNext(FActivePage))
    ShowPage(FPages->Next(FActivePage));
  else if (FActivePage != nullptr && FActivePage == FPages->Last() && StartPostInstallPrograms())
    Close();
}

// While the last page shows, so that a program that does not start is reported there; the next
// Finish closes the window.
bool TWizardForm::StartPostInstallPrograms() {
  try {
    SetupContext().RunPostInstallActions();
    return true;
  } catch (const Exception& e) {
    kpLogException(kpLogFileName(), L"App", std::current_exception(), L"Setup post-install programs");
    if (auto* finish = kpDynamicCast<TSetupPageCustomFinish>(FActivePage))
      finish->ShowFailure(e.Message());
    else
      ShowError(this, std::current_exception());
    return false;
  }
}

void TWizardForm::ShowError(TObject*, std::exception_ptr error) {
  SetupMessageDialog(HandleAllocated() ? Handle() : nullptr, SetupErrorText(error), Caption(), MB_OK | MB_ICONERROR);
}

void TWizardForm::FormCloseQuery(TObject*, bool& canClose) {
  canClose = SetupContext().State() == ssFinished;
  // A second request (another SC_CLOSE while the question is open, or after a confirmed close
  // whose run has not finished yet) gets no question of its own.
  if (canClose || FCloseRequest != TCloseRequest::None)
    return;
  canClose = AskToClose() && StopRun();
}

bool TWizardForm::AskToClose() {
  FCloseRequest = TCloseRequest::Asking;
  int answer = 0;
  try {
    answer = SetupMessageDialog(Handle(), CommonString(L"QM"), Caption(), MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
  } catch (...) {
    FCloseRequest = TCloseRequest::None;
    throw;
  }
  FCloseRequest = TCloseRequest::None;
  return answer == IDOK;
}

bool TWizardForm::StopRun() {
  TSetup& setup = SetupContext();
  // The run may have ended while the question was open.
  if (setup.State() == ssFinished)
    return true;
  // The worker's finished event may come inside FreeThread's wait: it must not move on to the
  // finish page of a window that is closing.
  FCloseRequest = TCloseRequest::Stopping;
  UpdateButtons();
  bool gone = false;
  try {
    gone = setup.FreeThread();
  } catch (...) {
    FCloseRequest = TCloseRequest::None;
    UpdateButtons();
    throw;
  }
  if (!gone)
    FCloseRequest = TCloseRequest::WhenFinished;
  return gone;
}

void STDMETHODCALLTYPE TWizardForm::Notify(int32_t event, intptr_t param) {
  switch (event) {
    case SETUP_NOTIFY_FINISHED:
      UnblockShutdown();
      // Posted: the close runs once the worker's event has returned and the worker has ended.
      if (FCloseRequest == TCloseRequest::WhenFinished)
        PostMessageW(Handle(), WM_CLOSE, 0, 0);
      else if (FCloseRequest == TCloseRequest::Stopping)
        break;  // the confirmed close goes on when the worker is gone
      else if (SetupContext().HasOption(soAuto) && !SetupContext().HasErrors())
        Close();
      else
        bNextClick(this);
      break;
    case SETUP_NOTIFY_STATUS:
      if (param != 0 && RunGoesOn())
        BlockShutdown(reinterpret_cast<const wchar_t*>(param));
      break;
    case SETUP_NOTIFY_STATE_CHANGED: UpdateButtons(); break;
    case SETUP_NOTIFY_PROGRESS_CHANGED: UpdateProgress(); break;
    default: break;
  }
}

void STDMETHODCALLTYPE TWizardForm::Changed(uint8_t changes) {
  inherited::Changed(changes);
  if ((changes & kpAppChangedDarkMode) == 0)
    return;
  UpdateWizardColors();
  if (FVerInfo != nullptr)
    FVerInfo->Font()->SetColor(WizardColorVersionText);
  Invalidate();
}

void TWizardForm::DpiChanged() {
  inherited::DpiChanged();
  if (FProgressViewInfo == nullptr)
    return;
  UpdateProgressBounds();
  // Scaled on its own the page could end a pixel off the new bottom bar.
  if (FActivePage != nullptr)
    PlacePage(FActivePage);
  Invalidate();
}

bool TWizardForm::CanCloseByEscape() { return Setup != nullptr && SetupContext().State() != ssFinished; }

void TWizardForm::PlacePage(TSetupCustomPage* page) {
  page->SetBoundsRect(FFormViewInfo->GetPageRect(page->InheritsFrom(TSetupPageFullScreen::StaticClassType())));
}

void TWizardForm::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TWizardForm> Handlers[] = {
      {WM_ERASEBKGND, &TWizardForm::WMEraseBkgnd},
      {WM_QUERYENDSESSION, &TWizardForm::WMQueryEndSession},
      {WM_ENDSESSION, &TWizardForm::WMEndSession},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

// The form is double-buffered and paints every pixel itself.
void TWizardForm::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

bool TWizardForm::RunGoesOn() { return Setup != nullptr && Setup->State() == ssRunning; }

void TWizardForm::BlockShutdown(const std::wstring& text) {
  if (text.empty() || text == FShutdownBlockReason || !HandleAllocated())
    return;
  // The system shows the reason beside the window; without it the session does not wait. A
  // system without the call refuses it each time: the log has the first refusal of a run.
  if (!ShutdownBlockReasonCreate(Handle(), text.c_str()) && FShutdownBlockReason.empty())
    kpLogFmt(kpLogFileName(), L"App", L"ShutdownBlockReasonCreate failed (%u)", {GetLastError()});
  FShutdownBlockReason = text;
}

void TWizardForm::UnblockShutdown() noexcept {
  if (FShutdownBlockReason.empty())
    return;
  FShutdownBlockReason.clear();
  if (HandleAllocated())
    ShutdownBlockReasonDestroy(Handle());
}

// A critical end (ENDSESSION_CRITICAL) is not the program's to refuse.
void TWizardForm::WMQueryEndSession(TMessage& message) {
  message.Result = RunGoesOn() && (message.LParam & ENDSESSION_CRITICAL) == 0 ? FALSE : TRUE;
}

// The session ends once the window answers, and the process with it: the run stops first on the
// confirmed close's road, waiting for the worker's end, so that what a cancel undoes is undone
// before the answer. A close confirmed before goes on as it was; only inside the worker's question
// (a locked file), where the worker waits for the answer, can the run merely be cancelled. Should
// the process go on after all (anyone may send the message), the window shows the cancelled
// run's finish page.
void TWizardForm::WMEndSession(TMessage& message) {
  message.Result = 0;
  if (message.WParam == FALSE || !RunGoesOn())
    return;
  kpLogFmt(kpLogFileName(), L"App", L"The session ends: the run is stopped", {});
  if (FCloseRequest == TCloseRequest::Stopping || FCloseRequest == TCloseRequest::WhenFinished) {
    SetupContext().FreeThread();
    return;
  }
  if (!StopRun())
    return;
  FCloseRequest = TCloseRequest::None;
  bNextClick(this);
}

void TWizardForm::PaintWindow(HDC dc) {
  FCanvas->SetHandle(dc);
  try {
    Paint();
  } catch (...) {
    FCanvas->SetHandle(nullptr);
    throw;
  }
  FCanvas->SetHandle(nullptr);
}

void TWizardForm::Paint() {
  if (FProgressViewInfo == nullptr || FFormViewInfo == nullptr)
    return;
  FCanvas->Font()->Assign(Font());
  FFormViewInfo->Draw(FCanvas.get());
  FProgressViewInfo->Draw(FCanvas.get(), FActivePage);
}

// ---- The wizard run ------------------------------------------------------------------------------

void RunSetupWizard() {
  TOwned<TWizardForm> form(New<TWizardForm>());
  Application()->SetMainForm(form.get());
  // What a click or a key of the interactive road raises is the wizard's to tell.
  const TExceptionEvent previous = std::exchange(Application()->OnException,
                                                 TExceptionEvent::Bind<&TWizardForm::ShowError>(form.get()));
  struct TRestore {
    TExceptionEvent Previous;
    ~TRestore() { Application()->OnException = Previous; }
  } restore{previous};
  Application()->Run();
}
