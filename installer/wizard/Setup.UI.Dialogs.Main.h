#pragma once
// The installer's main window in an interactive run: it owns the pages, shows one at a time,
// drives Back and Next, paints the header, the step band and the bottom bar, mirrors the overall
// progress on the taskbar button, asks before it closes during a run and, when it goes, lets the
// context start the post-install programs.
//
// The window is built in code: a 640 x 480 client at 96 DPI (scaled with the form), Back at
// (384, 447, 121, 25) and Next at (511, 447, 121, 25) anchored right and bottom, the version label
// at (12, 447, 257, 25) anchored left and bottom. It listens to the context; the context's events
// arrive on the main thread, the worker waiting meanwhile. Closing it during a worker's event only
// ends the application's loop: the window is freed after the loop, never inside the event.
//
// A close confirmed during a run cancels it. Where the worker waits for the main thread (the
// close came inside one of its events that was not answered yet, or its locked-file question; the
// install page's turn of the loop answers the event first), the window cannot wait for it: it
// refuses that close, disables its buttons, and closes itself when the cancelled run's finished
// event has come. Until then every further close request is refused without a question.
//
// While a run goes on the window asks the session to wait: the system's shutdown-block reason
// holds the run's status text (from the run's start), and the end-of-session question is answered
// No unless the end is critical. A session that ends all the same stops the run as a confirmed
// close does, and the window answers once the worker has ended, its rollback done: the session
// may end the process as soon as it has the answer. The one exception is a session that ends
// while the worker's own question (a locked file) is open: the worker waits for that answer, so
// the run is only cancelled.
//
// Main thread only; it needs the context Setup for its whole life.
#include "Kelp.UI.Forms.h"
#include "Setup.Core.h"
#include "Setup.UI.Pages.h"

class TKelpAeroPeek;
class TKelpButton;
class TKelpImage;
class TKelpLabel;
class TWizardForm;

// The painters of the window and the rectangles of its layout, at the form's current DPI.
class TWizardCustomViewInfo : public TObject {
  PLATFORM_CLASS(TWizardCustomViewInfo, TObject)
public:
  explicit TWizardCustomViewInfo(TWizardForm& owner) : FOwner(owner) {}

protected:
  TWizardForm& FOwner;
};

// The header (with its picture), the bottom bar and the layout.
class TWizardFormViewInfo : public TWizardCustomViewInfo {
  PLATFORM_CLASS(TWizardFormViewInfo, TWizardCustomViewInfo)
public:
  // Loads "header.png" and "header_dark.png" from the setup package: what
  // TSetupResources::LoadImage raises for a missing or damaged one.
  explicit TWizardFormViewInfo(TWizardForm& owner);
  ~TWizardFormViewInfo() override;

  // The client area, the bottom bar, the header picture of the application's current theme, the
  // accent line under the header, and the active page's title and description.
  void Draw(TCanvas* canvas);

  RECT GetHeaderRect();
  RECT GetBandRect();
  RECT GetBottomBarRect();
  RECT GetTextRect();
  // The whole area above the bottom bar for a full-screen page; else below the band.
  RECT GetPageRect(bool fullScreen);

private:
  TOwned<TKelpImage> FHeaderImage;
  TOwned<TKelpImage> FHeaderImageDark;

  int Scaled(int value);
};

// The step band: N - 1 segments for N pages; solid up to the active page's share of its segment,
// dashes on the rest of it.
class TWizardProgressViewInfo : public TWizardCustomViewInfo {
  PLATFORM_CLASS(TWizardProgressViewInfo, TWizardCustomViewInfo)
public:
  using TWizardCustomViewInfo::TWizardCustomViewInfo;

  const RECT& Bounds() const noexcept { return FBounds; }
  const RECT& BandRect() const noexcept { return FBandRect; }
  // 0 until more than two pages were counted.
  int SegmentWidth() const noexcept { return FSegmentWidth; }

  void Calculate(const RECT& rect);
  void Draw(TCanvas* canvas, TSetupCustomPage* page);

private:
  RECT FBounds{};
  int FSegmentWidth = 0;
  RECT FBandRect{};
};

class TWizardForm : public TKelpForm, public IInstallerNotify {
  PLATFORM_CLASS(TWizardForm, TKelpForm)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TWizardForm(TComponent* owner = nullptr);
  ~TWizardForm() override;
  // The window, its controls and painters, the listener, the pages, the texts, the first page.
  // Raises what the header pictures raise; the window is then not shown.
  void AfterConstruction() override;
  // The context's post-install programs (a failure shows the error box), then the listener goes.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpButton* bBack() const noexcept { return FBack; }
  TKelpButton* bNext() const noexcept { return FNext; }
  TKelpLabel* lbVerInfo() const noexcept { return FVerInfo; }
  TSetupCustomPage* ActivePage() const noexcept { return FActivePage; }
  TSetupPageList& Pages() const noexcept { return *FPages; }
  TKelpAeroPeek& AeroPeek() const noexcept { return *FAeroPeek; }
  TWizardFormViewInfo& FormViewInfo() const noexcept { return *FFormViewInfo; }
  TWizardProgressViewInfo& ProgressViewInfo() const noexcept { return *FProgressViewInfo; }

  // Without soAuto the product's page classes (those that are pages); then the run's pages of
  // the mode: install and finish, or uninstall and its finish.
  void CreatePages(TSetupPageList& list);
  // The texts of the language section "Common".
  void Localize();
  // Hides the active page and shows Page, prepared. When its Prepare raises, the page it came
  // from shows again as it was, with its buttons, and the failure passes to the caller.
  void ShowPage(TSetupCustomPage* page);
  void UpdateButtons();
  void UpdateProgress();
  void UpdateProgressBounds();

  void bBackClick(TObject* sender);
  // Next, or on the last page Finish: the post-install programs start (once) while the page
  // shows; one that does not start is shown on the finish page and logged, and the window stays
  // until the next Finish.
  void bNextClick(TObject* sender);
  // An error of the interactive road: the library's message dialog (SetupMessageDialog) with
  // the error's message, captioned as the window, error icon and OK. RunSetupWizard makes it the
  // application's exception handler while the window runs.
  void ShowError(TObject* sender, std::exception_ptr error);
  // Without a question once the run has finished; otherwise the question "QM" decides, and OK
  // stops the run first (or, where it cannot wait for the worker, cancels it and closes once it
  // has finished). A close request while the question is open, or while a confirmed close waits
  // for the run's end, is refused without a question.
  void FormCloseQuery(TObject* sender, bool& canClose);

  // 1: a close that waits for the run's end is posted, else close in an automatic run without
  // errors, else Next, and the session may end again; 4: the shutdown-block reason; 5: the
  // buttons; 6: the progress.
  void STDMETHODCALLTYPE Notify(int32_t event, intptr_t param) override;
  // Dark mode: the colours again.
  void STDMETHODCALLTYPE Changed(uint8_t changes) override;
  void Dispatch(TMessage& message) override;
  // Escape asks the close question while the run has not finished (the close box's road); after
  // the run only Finish closes the window.
  bool CanCloseByEscape() override;
  // The reason that asks the session to wait, while the run goes on; empty otherwise.
  const std::wstring& ShutdownBlockReason() const noexcept { return FShutdownBlockReason; }

protected:
  void PaintWindow(HDC dc) override;
  void DpiChanged() override;

private:
  TKelpButton* FBack = nullptr;
  TKelpButton* FNext = nullptr;
  TKelpLabel* FVerInfo = nullptr;
  TSetupCustomPage* FActivePage = nullptr;
  TOwned<TSetupPageList> FPages;
  TOwned<TWizardProgressViewInfo> FProgressViewInfo;
  TOwned<TKelpAeroPeek> FAeroPeek;
  TOwned<TWizardFormViewInfo> FFormViewInfo;
  TOwned<TCanvas> FCanvas;
  bool FConstructed = false;
  bool FListening = false;
  // How far a close request during the run has come.
  enum class TCloseRequest : uint8_t {
    None,
    Asking,        // the question is open
    Stopping,      // confirmed; the worker is being waited for
    WhenFinished,  // confirmed; the run is cancelled and the window closes on its finished event
  };
  TCloseRequest FCloseRequest = TCloseRequest::None;
  std::wstring FShutdownBlockReason;

  void CreateControls();
  void ShowActivePage();
  bool StartPostInstallPrograms();
  TKelpButton* AddButton(const std::wstring& name, const RECT& bounds, int tabOrder, TNotifyEvent onClick);
  void PlacePage(TSetupCustomPage* page);
  // Next takes the focus when no control of the form can hold it.
  void FocusNextWhenUnfocused();
  // The question "QM"; True for OK.
  bool AskToClose();
  // The run stops for a confirmed close: True when the worker is gone and the window may close
  // now; False when the close waits for the run's finished event.
  bool StopRun();
  std::wstring NextCaptionKey();
  void Paint();
  bool RunGoesOn();
  // Asks the session to wait with Text as the reason; UnblockShutdown lets it end again.
  void BlockShutdown(const std::wstring& text);
  void UnblockShutdown() noexcept;
  void WMEraseBkgnd(TMessage& message);
  void WMQueryEndSession(TMessage& message);
  void WMEndSession(TMessage& message);
};

// Runs the wizard: the window as the application's main form and the loop until it closes, its
// ShowError answering what the loop's handlers raise; the window is freed before it returns.
// Raises what making the window raises.
void RunSetupWizard();
