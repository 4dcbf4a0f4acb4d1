#pragma once
// The wizard's pages: one windowed control per step, in a small family.
//
// TSetupCustomPage answers the navigation questions (may Back or Next leave it, does it take part
// at all), reports its own progress and names its language section: the class name without
// "TSetup" ("TSetupPageLicense" reads "PageLicense"). TSetupPage adds the localized Title and
// Description, captions every owned control that publishes "Caption" from the key of its Name,
// and places child controls at 96-DPI design rectangles. TSetupPageList keeps the pages in wizard
// order and answers which available page comes next or before, asking the pages afresh each time.
//
// Pages are made from their class records (TClass::Create: default construction, then
// AfterConstruction), so every page class is default-constructible; the steps of making a page
// (CreateControls, then Localize) run in AfterConstruction, where the concrete class's overrides
// are the ones called. Main thread only; pages reach the context through Setup.
#include "Kelp.Classes.GenericLists.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Setup.Core.h"

#include <string>

class TKelpCheckBox;
class TKelpImage;
class TKelpLabel;
class TKelpMemo;
class TKelpProgressBar;
class TKelpRadioButton;
class TKelpRichViewer;

// ---- Theme colours (0x00BBGGRR), set by UpdateWizardColors from the application's dark mode.
extern TColor WizardColorAccent;          // the line under the header
extern TColor WizardColorBackground;      // source of the step band's background
extern TColor WizardColorContent;         // the wizard's client area and the pages
extern TColor WizardColorContent2;        // second colour of the pages' gradient
extern TColor WizardColorHeaderText;      // header title and description
extern TColor WizardColorVersionText;     // the version label
extern TColor WizardColorBottomBar;       // = accent
extern TColor WizardColorStepFill;        // = accent: the finished part of the step band
extern TColor WizardColorStepBackground;  // = background
extern TColor WizardColorStepDots;        // = accent: the dashes of the active step
// Fills the ten colours for TKelpApplication::IsDarkMode. The user interface's start runs it
// once; the wizard runs it again when the application reports a change of dark mode.
void UpdateWizardColors();

class TSetupCustomPage : public TKelpCustomControl {
  PLATFORM_CLASS(TSetupCustomPage, TKelpCustomControl)
  PLATFORM_CREATABLE_BY_CLASS
public:
  // Hidden, without owner or parent; the wizard gives it both when it first shows it.
  TSetupCustomPage();
  // Names the page after its class.
  void AfterConstruction() override;

  const std::wstring& Description() const noexcept { return FDescription; }
  void SetDescription(const std::wstring& value) { FDescription = value; }
  const std::wstring& Title() const noexcept { return FTitle; }
  void SetTitle(const std::wstring& value) { FTitle = value; }

  // The page's own progress for the step band and the taskbar, 0..100; 0 here.
  virtual int GetProgress() { return 0; }
  // Whether Back, or Next, may leave the page; True here.
  virtual bool CanGoBack() { return true; }
  virtual bool CanGoNext() { return true; }
  // Whether the page takes part in navigation at all; asked at every step. True here.
  virtual bool IsAvailable() { return true; }
  // Fills the controls from the context each time the page becomes the active one; nothing here.
  virtual void Prepare() {}

  // Tells the context's listeners (the wizard) that CanGoNext or a later page's IsAvailable may
  // have changed: SETUP_NOTIFY_STATE_CHANGED.
  void Changed();

private:
  std::wstring FDescription;
  std::wstring FTitle;
};

class TSetupPage : public TSetupCustomPage {
  PLATFORM_CLASS(TSetupPage, TSetupCustomPage)
public:
  using TKelpCustomControl::Localize;

  // The inherited steps, CreateControls, then Localize.
  void AfterConstruction() override;

  // The language text of the page's section (its Name); empty when absent.
  std::wstring GetString(const std::wstring& key) const;

  // The page's children; nothing here.
  virtual void CreateControls() {}
  // Title and Description from the keys "Title" and "Description"; then the page and, depth first
  // in owner order, every component it owns whose class publishes "Caption" takes the text of the
  // key of its Name (a component without one is passed over, not what it owns).
  virtual void Localize();

  // ---- Factories: a control owned and parented by the page, at R (96-DPI design coordinates)
  // scaled to the page's DPI, named Name (its language key).
  template <class T>
  T* AddControl(const RECT& rect, const std::wstring& name) {
    T* control = New<T>(this);
    PlaceControl(control, rect, name);
    return control;
  }
  // Transparent; a multi-line label wraps its words and aligns its text to the top.
  TKelpLabel* AddLabel(const RECT& rect, const std::wstring& name, bool multiline);
  // A single-line label in "Segoe UI" 11 pt at the page's DPI.
  TKelpLabel* AddHeader(const RECT& rect, const std::wstring& name);
  TKelpCheckBox* AddCheckBox(const RECT& rect, const std::wstring& name, TNotifyEvent onClick);
  TKelpRadioButton* AddRadioButton(const RECT& rect, const std::wstring& name, TNotifyEvent onClick);

protected:
  // A vertical gradient from WizardColorContent to WizardColorContent2.
  void Paint() override;

private:
  void PlaceControl(TControl* control, const RECT& rect, const std::wstring& name);
  void LocalizeComponent(TComponent* component);
};

// The pages in wizard order; the list owns them.
class TSetupPageList : public TKelpObjectListOf<TSetupCustomPage> {
  PLATFORM_CLASS(TSetupPageList, TKelpObjectListOf<TSetupCustomPage>)
public:
  TSetupPageList() : TKelpObjectListOf<TSetupCustomPage>(true) {}

  // A page made from PageClass, appended. EInvalidCast for a class that is no page (the page made
  // is freed); EInvalidOperation for a class without a factory.
  TSetupCustomPage* Add(TClass pageClass);
  TSetupCustomPage* First() const { return GetItem(0); }
  TSetupCustomPage* Last() const { return GetItem(Count() - 1); }
  // The position of Page; -1 for null or a page not in the list.
  int IndexOfPage(const TSetupCustomPage* page) const;

  // The first available page after Page (from the start for null or a page not in the list);
  // null when none follows.
  TSetupCustomPage* Next(const TSetupCustomPage* page) const;
  // The first available page before Page; null when none comes before or Page is not listed.
  TSetupCustomPage* Prev(const TSetupCustomPage* page) const;
  // Page may be left forwards (CanGoNext) and an available page follows.
  bool HasNext(TSetupCustomPage* page) const;
  // Page may be left backwards (CanGoBack) and an available page comes before.
  bool HasPrev(TSetupCustomPage* page) const;
};

// ---- The installer's pages ------------------------------------------------------------------

// How the install page gives the message loop a turn inside an engine event, so that painting
// keeps up while the worker waits in its send: the application's ProcessMessages (nothing without
// an application). A case swaps it to count the turns and puts it back.
using TSetupProcessMessagesProc = void (*)();
extern TSetupProcessMessagesProc SetupProcessMessages;
void SetupApplicationProcessMessages();

// A page that takes the whole area above the wizard's bottom bar: the side picture at the left,
// a title ("L1", 11 pt) and a text ("L2") beside it, both wrapping their words.
class TSetupPageFullScreen : public TSetupPage {
  PLATFORM_CLASS(TSetupPageFullScreen, TSetupPage)
public:
  TSetupPageFullScreen();
  ~TSetupPageFullScreen() override;

  // "wizard_dark.png" or "wizard_light.png" of the setup package, chosen once by the
  // application's dark mode: what TSetupResources::LoadImage raises for a missing or damaged
  // one, so a page without its picture is never made.
  void CreateControls() override;

  TKelpImage* SideImage() const noexcept { return FSideImage.get(); }
  TKelpLabel* LabelText() const noexcept { return FLabelText; }
  TKelpLabel* LabelTitle() const noexcept { return FLabelTitle; }

  // The side picture's place at 96 DPI.
  static constexpr RECT SideImageRect{0, 0, 188, 435};

protected:
  // WizardColorContent everywhere, then the side picture at full opacity, scaled to the DPI.
  void Paint() override;

private:
  TOwned<TKelpImage> FSideImage;
  TKelpLabel* FLabelText = nullptr;
  TKelpLabel* FLabelTitle = nullptr;
};

// The first page of an installation: the full-screen page with the texts of "PageWelcome".
class TSetupPageWelcome : public TSetupPageFullScreen {
  PLATFORM_CLASS(TSetupPageWelcome, TSetupPageFullScreen)
};

// The license of the setup package's language, to be accepted before the wizard goes on: the
// read-only viewer over the page, the box "L1" below it. Next is enabled exactly while the box is
// checked, Back is hidden, and while the box is unchecked the keyboard goes to the viewer whenever
// the page shows.
class TSetupPageLicense : public TSetupPage {
  PLATFORM_CLASS(TSetupPageLicense, TSetupPage)
public:
  // The viewer (with its vertical bar) fills the page above the box; a click on the box tells the
  // wizard at once (Changed).
  void CreateControls() override;
  // The license of the current language (TSetupResources::GetLicense) into the viewer as plain
  // text; a package without one leaves the viewer as it is (empty). Raises what reading the
  // package or making the viewer's window raises.
  void Prepare() override;
  bool CanGoBack() override { return false; }
  bool CanGoNext() override;

  TKelpCheckBox* AcceptBox() const noexcept { return FAcceptBox; }
  TKelpRichViewer* Viewer() const noexcept { return FViewer; }

  void Dispatch(TMessage& message) override;

private:
  TKelpCheckBox* FAcceptBox = nullptr;
  TKelpRichViewer* FViewer = nullptr;

  void AcceptBoxClick(TObject* sender);
  void FocusViewer();
  void CMVisibleChanged(TMessage& message);
};

// The last page before the run: a read-only summary of what the run will do, made afresh each
// time the page shows from the summaries of the product's actions.
class TSetupPageReadyToInstall : public TSetupPage {
  PLATFORM_CLASS(TSetupPageReadyToInstall, TSetupPage)
public:
  void CreateControls() override;
  // A temporary action of every class the product lists (TSetupProductInfo::PopulateActions), in
  // run order, adds its lines (TSetupAction::PopulateSummary) to one builder, whose text the
  // summary shows. EInvalidCast for a listed class that is no action; what an action's summary
  // raises passes, the summary left as it was.
  void Prepare() override;

  TKelpMemo* Summary() const noexcept { return FSummary; }

private:
  TKelpMemo* FSummary = nullptr;
};

// The page of the run: it starts the run when it shows, shows the current action's progress on
// the upper bar, the whole run's on the lower one and the status text above them, and Next stays
// off until the run ended. A listener of the context from its making to its end.
class TSetupPageInstall : public TSetupPage, public IInstallerNotify {
  PLATFORM_CLASS(TSetupPageInstall, TSetupPage)
  KELP_NONCOUNTED_UNKNOWN
public:
  // Registers the page with the context's listeners; BeforeDestruction removes it.
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // The bars, and the status label that shows "L1" until the first status arrives (8 pt).
  void CreateControls() override;

  TKelpLabel* StatusLabel() const noexcept { return FStatusLabel; }
  TKelpProgressBar* ActionBar() const noexcept { return FActionBar; }
  TKelpProgressBar* TotalBar() const noexcept { return FTotalBar; }
  bool Finished() const noexcept { return FFinished; }

  // The lower bar's position, truncated.
  int GetProgress() override;
  bool CanGoBack() override { return false; }
  bool CanGoNext() override { return FFinished; }
  // Starts the run without waiting (TSetup::Start): raises what Start raises.
  void Prepare() override;
  // 1: Finished (the wizard, called after the page, moves on). 2: both bars, unless both values
  // repeat what they show, then a turn of the message loop. 4: the status text (valid during the
  // call only) into the label, then a turn of the message loop. Other events: nothing. The turn
  // answers the worker first (TSetup::AnswerWorker), so that what the turn runs may wait for the
  // worker (a session that ends stops the run there); an event that comes during a turn takes
  // none of its own.
  void STDMETHODCALLTYPE Notify(int32_t event, intptr_t param) override;

private:
  TKelpLabel* FStatusLabel = nullptr;
  bool FFinished = false;
  TKelpProgressBar* FActionBar = nullptr;
  TKelpProgressBar* FTotalBar = nullptr;
  bool FInTurn = false;

  void ShowProgress(intptr_t param);
  void ShowStatus(const wchar_t* text);
  void TakeTurn();
};

// The uninstaller's run: the same page under "PageUninstall".
class TSetupPageUninstall : public TSetupPageInstall {
  PLATFORM_CLASS(TSetupPageUninstall, TSetupPageInstall)
};

// The closing pages: nothing to go back to. After a run with errors the title turns pure red and
// reads "E1", the text "E2", and the error list (read-only, below the texts) shows the errors one
// a line; without errors the list is hidden.
class TSetupPageCustomFinish : public TSetupPageFullScreen {
  PLATFORM_CLASS(TSetupPageCustomFinish, TSetupPageFullScreen)
public:
  // The full-screen controls, then the error list.
  void CreateControls() override;
  bool CanGoBack() override { return false; }
  // Reads the context's errors afresh.
  void Prepare() override;

  // A failure after the run (a post-install program that did not start): the error list shows
  // Text and a line break; the titles stay as they are, since the installation is complete.
  virtual void ShowFailure(const std::wstring& text);

  // The page shows the run's errors (the context had some when the page was last prepared), or
  // a failure after the run.
  bool ShowsErrors() const;
  // Every error message followed by a line break; empty and hidden without errors.
  TKelpMemo* ErrorList() const noexcept { return FErrorList; }

private:
  TKelpMemo* FErrorList = nullptr;
};

// The installation's closing page: the product's home page link at the bottom and one checked
// box per post-install program of the script ("CB1", "CB2", ... 24 pixels apart), hidden after a
// run with errors. The boxes' states go to the context's settings, section "Actions", key = the
// entry's Name, when the page shows and at every click: the keys the context reads when the
// wizard closes.
class TSetupPageFinish : public TSetupPageCustomFinish {
  PLATFORM_CLASS(TSetupPageFinish, TSetupPageCustomFinish)
public:
  TSetupPageFinish();
  ~TSetupPageFinish() override;
  // The boxes go with their list before the page frees its children.
  void BeforeDestruction() override;

  void CreateControls() override;
  // The inherited step; then each box's caption (the page's text of its entry's source name) and
  // visibility; then SaveActions.
  void Prepare() override;
  // Every box's Checked, "0" or "1", under "Actions" / its entry's Name.
  void SaveActions(TObject* sender = nullptr);
  // The inherited step, and the boxes hidden: the programs were tried already.
  void ShowFailure(const std::wstring& text) override;

  TKelpObjectListOf<TKelpCheckBox>& ActionBoxes() const noexcept { return *FActionBoxes; }
  TKelpLabel* HomePageLink() const noexcept { return FHomePageLink; }

  // The first box's place at 96 DPI; each further one is Pitch lower.
  static constexpr RECT FirstBoxRect{210, 120, 530, 137};
  static constexpr int BoxPitch = 24;

private:
  TOwned<TKelpObjectListOf<TKelpCheckBox>> FActionBoxes;
  TKelpLabel* FHomePageLink = nullptr;
};

// The uninstaller's closing page, under "PageUninstallFinish": no post-install programs.
class TSetupPageUninstallFinish : public TSetupPageCustomFinish {
  PLATFORM_CLASS(TSetupPageUninstallFinish, TSetupPageCustomFinish)
};
