#pragma once
// Forms and the application.
//
// The form: a top-level window that holds controls and keeps their focus. It knows its active
// control (the one that has the focus while the form has it, and takes it when the form shows),
// tells the controls the focus leaves CM_EXIT and those it enters CM_ENTER, and takes the dialog
// keys and characters its focused control leaves: Tab and the arrows move the focus, the rest is
// offered to every control (Default and Cancel buttons, accelerators). It shows modelessly (Show)
// or modally (ShowModal, a message loop of its own until ModalResult is set), and closes through
// Close, which asks CloseQuery and OnClose. Every form joins TScreen's form list.
//
// The application: one object of the process, made and freed by the forms layer's start and stop,
// with a hidden top-level window, the main form, and the message loops (Run, HandleMessage,
// ProcessMessages). Every message the loops take passes the hint stage and the key stage before
// it is translated and dispatched; when the queue is empty the loop does its idle work (OnIdle,
// the actions' update, the sync queue) and waits. Exceptions of the main thread's handlers reach
// HandleException through ApplicationHandleException while the application exists. The main
// thread's message filter (Platform.MessageFilter.h) runs while the forms layer does: the loops
// end on a quit that kpPostQuitMessage (Terminate) asked for, not on one that another process
// posts.
//
// Process-wide, on the main thread, after the thread layer and the graphics services:
//   kpStartPlatformForms();   starts the message filter, makes the application and starts the
//                             popup list; their hidden top-level windows arise on first use, so
//                             a process that shows nothing needs no display
//   ...                       forms, Run
//   kpStopPlatformForms();    frees the forms left, then the application; stops the filter
// Main thread only.
#include "Platform.Controls.h"
#include "Platform.HintWindow.h"
#include "Platform.Threads.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

class TApplication;

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// Which buttons the caption shows: a set of these bits.
using TBorderIcons = uint8_t;
constexpr TBorderIcons biSystemMenu = 0x01;
constexpr TBorderIcons biMinimize = 0x02;
constexpr TBorderIcons biMaximize = 0x04;
enum TFormStyle : uint8_t { fsNormal, fsStayOnTop };
// Where the form is placed each time it shows.
enum TPosition : uint8_t { poDesigned, poScreenCenter, poOwnerFormCenter, poMainFormCenter };
// The monitor that poScreenCenter centres on.
enum TDefaultMonitor : uint8_t { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
// Which window owns the form's window (see TCustomForm::PopupMode).
enum TPopupMode : uint8_t { pmNone, pmAuto, pmExplicit };
// What Close does after OnClose.
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

using TCloseEvent = TDelegate<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = TDelegate<void(TObject* sender, bool& canClose)>;
using TMonitorDpiChangedEvent = TDelegate<void(TObject* sender, int oldDPI, int newDPI)>;
using TIdleEvent = TDelegate<void(TObject* sender, bool& done)>;
using TExceptionEvent = TDelegate<void(TObject* sender, std::exception_ptr error)>;

class TCustomForm : public TWinControl {
  PLATFORM_CLASS(TCustomForm, TWinControl)
public:
  // The form made in code (no form resource is read): hidden, bsSizeable with all three border
  // icons, poDesigned, the application's DefaultFont. Joins TScreen's form list; InitializeNewForm
  // runs once the object is complete (AfterConstruction).
  explicit TCustomForm(TComponent* owner = nullptr);
  ~TCustomForm() override;
  void AfterConstruction() override;
  // Leaves TScreen's form list and the application (as its main form), then the control's part.
  void BeforeDestruction() override;

  // ---- Window appearance. A change of these remakes an existing window.
  TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const noexcept { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons value);
  // fsStayOnTop makes the window topmost.
  TFormStyle FormStyle() const noexcept { return FFormStyle; }
  void SetFormStyle(TFormStyle value);
  // The owner window: none for the main form (it has the taskbar button); for pmExplicit the
  // PopupParent's window; for pmAuto the active form's (another form), else for all the main
  // form's; without a main form the application's window.
  TPopupMode PopupMode() const noexcept { return FPopupMode; }
  void SetPopupMode(TPopupMode value);
  // Setting it makes the mode pmExplicit; a freed parent leaves the property.
  TCustomForm* PopupParent() const noexcept { return FPopupParent; }
  void SetPopupParent(TCustomForm* value);

  // ---- Placement.
  TPosition Position() const noexcept { return FPosition; }
  void SetPosition(TPosition value) noexcept { FPosition = value; }
  TDefaultMonitor DefaultMonitor() const noexcept { return FDefaultMonitor; }
  void SetDefaultMonitor(TDefaultMonitor value) noexcept { FDefaultMonitor = value; }
  // The window's state as its placement tells it; set, it is applied to a shown window at once
  // and otherwise when it shows. A window command (WM_SYSCOMMAND) maximizes or minimizes the form
  // only when its frame has the button for it.
  TWindowState WindowState();
  void SetWindowState(TWindowState value);
  // The client size; setting it sizes the window around it (the frame from the window's styles).
  void SetClientWidth(int value);
  void SetClientHeight(int value);

  // ---- Scaling. The DPI the form was designed for (the screen's at creation) and whether it
  // scales; the library's forms act on them.
  bool Scaled() const noexcept { return FScaled; }
  void SetScaled(bool value) noexcept { FScaled = value; }
  int PixelsPerInch() const noexcept { return FPixelsPerInch; }
  void SetPixelsPerInch(int value) noexcept;
  // Fired by DoBeforeMonitorDpiChanged and DoAfterMonitorDpiChanged, which the library's forms
  // call around a rescale for a new monitor DPI.
  TMonitorDpiChangedEvent OnBeforeMonitorDpiChanged;
  TMonitorDpiChangedEvent OnAfterMonitorDpiChanged;

  // ---- Showing and closing.
  // Visible and in front.
  void Show();
  void Hide() { SetVisible(false); }
  // A modal form ends its loop with mrCancel. Otherwise CloseQuery; when it allows, OnClose with
  // caHide (it may change it); then, unless caNone, the main form terminates the application, and
  // any other form hides (caHide), minimizes (caMinimize) or is released (caFree).
  void Close();
  // OnCloseQuery's answer (True without one).
  virtual bool CloseQuery();
  // Frees the form once the messages already waiting are handled (CM_RELEASE posted; the form
  // acts on that message only after a Release).
  void Release();
  // Shows the form and runs the application's loop until ModalResult is not mrNone (CloseQuery
  // may keep it open: ModalResult goes back to mrNone) or the application terminates (mrCancel):
  // the mouse capture is released and the thread's other windows are disabled meanwhile; then
  // OnClose, the form hides, the windows are enabled and the window that was active is activated
  // again, also when an exception leaves. Returns the ModalResult. EInvalidOperation "Cannot make
  // a visible window modal" for a visible form or a modal one, "Cannot make a disabled window
  // modal" for a disabled one, "The application has not started" without the application.
  virtual TModalResult ShowModal();
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult value) noexcept { FModalResult = value; }
  // Inside ShowModal.
  bool Modal() const noexcept { return FModal; }
  // Whether the form's window is the active one (WM_ACTIVATE).
  bool Active() const noexcept { return FActive; }

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // ---- Focus.
  TWinControl* ActiveControl() const noexcept { return FActiveControl; }
  // EInvalidOperation "Cannot focus a disabled or invisible window" unless Control is null or one
  // of the form's controls that is visible and enabled up to the form (the form itself may be
  // hidden; anything goes while loading). While the form has the focus, Control takes it.
  void SetActiveControl(TWinControl* control);
  // Control becomes the active control (see SetActiveControl for the error), and the form takes
  // the focus if it has not got it (see SetFocus).
  void FocusControl(TWinControl* control);
  // The focus arrived at Control's window: CM_EXIT to the control that had it and its parents up
  // to the one that holds Control, CM_ENTER from below that one down to Control, then
  // CM_FOCUSCHANGED (LParam: Control) to the form, which passes it to all its controls. False
  // when a handler moved the focus on meanwhile (that move finishes the work), or while the
  // focus is already on its way to Control. The form becomes the screen's FocusedForm.
  bool SetFocusedControl(TWinControl* control);
  // Control leaves the form (Removing) or can no longer have the focus: when it holds the active
  // control, the form's window takes the focus; with Removing the focus chain forgets it too, so
  // it is told no CM_EXIT.
  void DefocusControl(TWinControl* control, bool removing);
  // Whether the key message (WM_KEYDOWN, WM_SYSKEYDOWN) is a shortcut of the form, which then
  // ran; False here.
  virtual bool IsShortCut(TMessage& message);
  // Focuses the active control, else the form's window, unless the focus is in the form already.
  // EInvalidOperation "Cannot focus a disabled or invisible window" for a hidden or disabled form.
  void SetFocus() override;
  void Dispatch(TMessage& message) override;

protected:
  // Once the form is complete, before its window exists; empty here.
  virtual void InitializeNewForm() {}
  // The form's first say on a dialog key (CM_DIALOGKEY, WParam the key); True consumes it.
  // False here.
  virtual bool ProcessDialogKey(TMessage& message);
  // Fire OnShow and OnHide when the form shows or hides.
  virtual void DoShow();
  virtual void DoHide();
  // Fires OnClose.
  virtual void DoClose(TCloseAction& action);
  // Fire OnBeforeMonitorDpiChanged and OnAfterMonitorDpiChanged.
  virtual void DoBeforeMonitorDpiChanged(int oldDPI, int newDPI);
  virtual void DoAfterMonitorDpiChanged(int oldDPI, int newDPI);
  // The styles of BorderStyle, BorderIcons and FormStyle; the owner of PopupMode.
  void CreateParams(TCreateParams& params) override;
  bool IsWindowRoot() const override { return true; }
  // Before the window exists: the client area that the styles leave in Width x Height.
  RECT GetClientRect() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TWinControl* FActiveControl = nullptr;
  // The end of the chain of controls that had CM_ENTER last; null before the first focus.
  TWinControl* FFocusedControl = nullptr;
  // Counts focus arrivals, so a step can tell that a handler moved the focus meanwhile.
  unsigned FFocusCount = 0;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TFormStyle FFormStyle = fsNormal;
  TPopupMode FPopupMode = pmNone;
  TCustomForm* FPopupParent = nullptr;
  TPosition FPosition = poDesigned;
  TDefaultMonitor FDefaultMonitor = dmActiveForm;
  TWindowState FWindowState = wsNormal;
  bool FScaled = true;
  int FPixelsPerInch;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FActive = false;
  bool FReleasePending = false;  // Release posted CM_RELEASE

  bool HasFocus();
  void SetWindowFocus();
  bool PerformFocusMessage(TWinControl* control, UINT msg);
  HWND OwnerWindow();
  // The window's styles for the current settings.
  void WindowStyles(DWORD& style, DWORD& exStyle) const;
  void RecreateIfAllocated();
  // What the window's frame adds to the client size.
  SIZE FrameSize();
  // Applies Position to the bounds before the window shows.
  void PlaceForShowing();
  RECT CenteringArea();
  // Ends the modal loop once ModalResult is set: CloseQuery, then OnClose; caNone or a refusal
  // take ModalResult back to mrNone.
  void CloseModal();
  void CMDialogKey(TMessage& message);
  void CMShowingChanged(TMessage& message);
  void CMRelease(TMessage& message);
  void WMClose(TMessage& message);
  void WMSysCommand(TMessage& message);
  void WMActivate(TMessage& message);
};

// A form as applications derive theirs from it: TScreen::Forms lists these.
class TForm : public TCustomForm {
  PLATFORM_CLASS(TForm, TCustomForm)
public:
  using TCustomForm::TCustomForm;
};

// Runs Proc for every form of TScreen's list as it is now, in its order, leaving out a form that
// is freed before its turn (a handler may free forms).
void kpForEachForm(const std::function<void(TCustomForm* form)>& proc);

// The thread's windows that DisableTaskWindows disabled.
using TTaskWindowList = std::vector<HWND>;
// Disables every visible and enabled top-level window of the calling thread but Except, and
// returns them.
TTaskWindowList DisableTaskWindows(HWND except);
// Enables the windows of the list that still exist.
void EnableTaskWindows(const TTaskWindowList& windows);

// Takes the application's modal begin and end to whoever listens: any number of these objects
// may exist; each fires its events once the application told them.
class TApplicationEvents : public TComponent {
  PLATFORM_CLASS(TApplicationEvents, TComponent)
public:
  explicit TApplicationEvents(TComponent* owner = nullptr);
  ~TApplicationEvents() override;

  // When the first modal state begins and when the last ends (ModalStarted, ModalFinished).
  TNotifyEvent OnModalBegin;
  TNotifyEvent OnModalEnd;
};

class TApplication : public TComponent {
  PLATFORM_CLASS(TApplication, TComponent)
public:
  // Made by kpStartPlatformForms.
  explicit TApplication(TComponent* owner = nullptr);
  ~TApplication() override;

  // The hidden top-level window (WM_APPCOMMAND of the forms goes there), made on first use.
  // EOSError when it cannot be made (a process without a display).
  HWND Handle();
  bool HandleAllocated() const noexcept { return static_cast<bool>(FHandle); }
  // The form whose closing ends Run; it has the taskbar button. A form given here after its
  // window exists gets it anew.
  TCustomForm* MainForm() const noexcept { return FMainForm; }
  void SetMainForm(TCustomForm* form);
  // The caption of the exception boxes: the executable's name without its extension by default.
  const std::wstring& Title() const noexcept { return FTitle; }
  void SetTitle(const std::wstring& value) { FTitle = value; }
  // The font new forms take: "Segoe UI", 9 pt at the screen's DPI.
  TFont* DefaultFont() const noexcept { return FDefaultFont.get(); }

  // ---- Hints. The loops watch the mouse: HintPause milliseconds after it came to a control
  // whose effective ShowHint is on (its own, or its parent's up the chain while ParentShowHint),
  // HintShortPause when it moves on from a shown hint to the next control, the control is asked
  // (CM_HINTSHOW with a THintInfo it may change; a non-zero answer: no hint) and a window of
  // HintWindowClass shows HintStr below the cursor. HintStr starts as the control's Hint, with
  // HintShortCuts followed by " (" and the shortcut of its action ")" when it has both. It hides
  // after HideTimeout, when the cursor leaves the control's client rectangle, or on a key or a
  // click; with a ReshowTimeout the control is asked again after that time and the hint shows its
  // new answer (or hides when the control keeps it back).
  // Whether hints show (True); off frees the hint window.
  bool ShowHint() const noexcept { return FShowHint; }
  void SetShowHint(bool value);
  unsigned HintPause() const noexcept { return FHintPause; }
  void SetHintPause(unsigned value) noexcept { FHintPause = value; }
  unsigned HintShortPause() const noexcept { return FHintShortPause; }
  void SetHintShortPause(unsigned value) noexcept { FHintShortPause = value; }
  unsigned HintHidePause() const noexcept { return FHintHidePause; }
  void SetHintHidePause(unsigned value) noexcept { FHintHidePause = value; }
  // Whether hints name the shortcuts of their controls' actions (True).
  bool HintShortCuts() const noexcept { return FHintShortCuts; }
  void SetHintShortCuts(bool value) noexcept { FHintShortCuts = value; }
  // THintWindow or a descendant; the next hint makes its window of a new class.
  THintWindowClass HintWindowClass() const noexcept { return FHintWindowClass; }
  // EInvalidCast "Invalid class typecast" for a class that is no hint window.
  void SetHintWindowClass(THintWindowClass value);
  // The application's own hint text (a menu item's, say).
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }
  // Hides the hint and forgets the control it was for; the next one waits HintPause again.
  void CancelHint();
  // The window the last hint showed in; null before the first.
  THintWindow* HintWindow() const noexcept { return FHintWindow.get(); }
  // Milliseconds the idle loop waits before it asks the forms to update their actions; 0 asks at
  // once.
  unsigned ActionUpdateDelay() const noexcept { return FActionUpdateDelay; }
  void SetActionUpdateDelay(unsigned value) noexcept { FActionUpdateDelay = value; }

  // ---- Loops.
  // Shows the main form and handles messages until the application terminates.
  void Run();
  // Posts WM_QUIT (exit code 0); the loop that takes it sets Terminated.
  void Terminate();
  // A loop took WM_QUIT.
  bool Terminated() const noexcept { return FTerminated; }
  // The WM_QUIT's exit code.
  int ExitCode() const noexcept { return FExitCode; }
  // Handles the messages waiting, then returns (also from inside a handler). When it takes
  // WM_QUIT it posts it again, so the loops around end too.
  void ProcessMessages();
  // Handles one message, or, when none waits, does the idle work and waits for the next
  // (WaitMessage) unless the idle work asked to be called again. What a message's handling or
  // the idle work raises goes to HandleException.
  void HandleMessage();

  // ---- Exceptions.
  // The handler that was in ApplicationHandleException when the application was made (the
  // logger's) first; then OnException, else ShowException. Error null: the exception being
  // handled.
  void HandleException(TObject* sender, std::exception_ptr error = nullptr);
  // The exception's message in a message box captioned Title.
  void ShowException(std::exception_ptr error);
  TExceptionEvent OnException;
  // Done starts True; False asks to be called again before the loop waits.
  TIdleEvent OnIdle;

  // ---- Modal state.
  // The modal states open: ShowModal, and whoever shows a system dialog.
  int ModalLevel() const noexcept { return FModalLevel; }
  // ModalLevel + 1; at 1 OnModalBegin and every TApplicationEvents' OnModalBegin.
  void ModalStarted();
  // ModalLevel - 1; at 0 OnModalEnd and every TApplicationEvents' OnModalEnd. Nothing at 0.
  void ModalFinished();
  TNotifyEvent OnModalBegin;
  TNotifyEvent OnModalEnd;

private:
  friend class TApplicationEvents;
  friend class TCustomForm;

  TWindowHandle FHandle;
  TCustomForm* FMainForm = nullptr;
  std::wstring FTitle;
  TOwned<TFont> FDefaultFont;
  bool FShowHint = true;
  unsigned FHintPause = 500;
  unsigned FHintShortPause = 50;
  unsigned FHintHidePause = 2500;
  bool FHintShortCuts = true;
  THintWindowClass FHintWindowClass;
  std::wstring FHint;
  TOwned<THintWindow> FHintWindow;
  TControl* FHintControl = nullptr;  // the control under the cursor, watched for its freeing
  RECT FHintCursorRect{};            // screen coordinates of the shown hint's control
  bool FHintShown = false;
  unsigned FActionUpdateDelay = 0;
  bool FTerminated = false;
  int FExitCode = 0;
  // WM_QUITs taken, so a nested loop can tell that it took one.
  unsigned FQuitsTaken = 0;
  int FModalLevel = 0;
  bool FActionTimerRunning = false;
  std::vector<TApplicationEvents*> FEvents;
  TApplicationExceptionHandler FPreviousHandler = nullptr;

  // Takes one message and handles it; False when none waited.
  bool ProcessMessage(MSG& message);
  void Notification(TComponent* component, TOperation operation) override;
  // The loops' hint stage (ApplicationHintHook): mouse moves, keys and clicks.
  static bool HintStage(MSG& message);
  void HintMouseMoved(POINT cursor);
  void SetHintControl(TControl* control);
  void StartHintTimer(UINT_PTR id, unsigned milliseconds);
  // Asks the control and shows its answer; a control that keeps its hint back hides a shown one.
  void ShowHintNow();
  // The ReshowTimeout passed while the hint shows: the control is asked again.
  void ReshowHint();
  void HideHint();
  void Idle();
  void UpdateActions();
  void FormClosing(TCustomForm* form);
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  static void RouteException(std::exception_ptr error);
};

// The application between kpStartPlatformForms and kpStopPlatformForms; null otherwise.
TApplication* Application() noexcept;

// The hint manager's look at each message the application's loops take, before the key stage;
// True keeps the message from being handled further. Null until one is set.
using TApplicationHintHook = bool (*)(MSG& message);
inline TApplicationHintHook ApplicationHintHook = nullptr;

// Makes the application and starts the popup list (TPopupList), neither of which makes a window
// yet; calling it again does nothing.
void kpStartPlatformForms();
// Frees the forms left, newest first, then the application, the popup list's window and the
// screen's fonts and monitor list. Does nothing when not started.
void kpStopPlatformForms() noexcept;

// The form at the top of Control's parent chain (Control itself when it is a form); null when
// the top is no form, and for null.
TCustomForm* GetParentForm(TControl* control);
