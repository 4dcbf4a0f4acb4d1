#pragma once
// The base of the library's forms.
//
// TKelpBasicForm is a form that follows the DPI of its monitor: it scales to the target DPI each
// time it shows, rescales on WM_DPICHANGED (taking the rectangle the system suggests), keeps the
// window frame's size while the client area scales, brackets the scaling of every control with
// CM_SCALECHANGING and CM_SCALECHANGED, and listens to the application's theme events.
//
// TKelpCustomForm adds the skin: the colour of its TKelpStyleForm, a padding, the dark title bar,
// Ctrl+Enter and Esc, an owner window for dialogs of windows of other code, the taskbar button,
// staying on top except below a modal window, and the window's place in an INI section.
//
// Also here: the dark title bar and corner preference of a window (through the DWM seam
// kpDwmApi()), and bringing a window to the foreground (through the seam kpForceForegroundWindowProc).
//
// kpStopFormHelpers (inside kpStopUIServices) frees the stay-on-top helper's events object and
// removes the wheel hook. Main thread only.
#include "Kelp.FileFormats.INI.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Styles.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Forms.h"

#include <vector>

// The forms have a constructor named CreateDialog; the library makes no dialog from a template.
#undef CreateDialog

// The window manager's attributes the forms set.
constexpr DWORD kpDwmUseImmersiveDarkMode = 20;
constexpr DWORD kpDwmWindowCornerPreference = 33;

// Sets the dark title bar of Window to the application's mode (all bits of the attribute in dark
// mode, 0 in light) on Windows 10 build 18985 and later, then sizes the window one pixel wider and
// back so that the frame is drawn again. Nothing for a null window or an older system; a failing
// call is not reported.
void kpUpdateDarkTitleBar(HWND window);
// Corner preference 0 default, 1 do not round, 2 round, 3 round small, on Windows 10 build 22000
// and later; True when the call succeeded. False on older systems and for another preference.
bool kpSetWindowCornerPreference(HWND window, int preference);

// Brings Window to the foreground and gives it the focus: one empty input event first, so that the
// process may change the foreground window.
void kpForceForegroundWindow(HWND window);
// The one road of kpForceForegroundWindow; tests swap it for a recorder and put it back.
using TKelpForceForegroundWindowProc = void (*)(HWND window);
extern TKelpForceForegroundWindowProc kpForceForegroundWindowProc;
void kpSystemForceForegroundWindow(HWND window);

class TKelpBasicForm : public TForm, public IKelpCurrentDpi, public IKelpApplicationListener {
  PLATFORM_CLASS(TKelpBasicForm, TForm)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpBasicForm(TComponent* owner = nullptr) : TForm(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  void AfterConstruction() override;
  // Drops the main-thread calls queued with the form as sender and leaves the listeners.
  void BeforeDestruction() override;

  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  // 16: rescale to the target DPI (when Scaled); 8: the application's colour schema to every
  // owned component that takes one.
  void STDMETHODCALLTYPE Changed(uint8_t changes) override;

  // Rescales the form and its controls to NewPPI: the window takes SuggestedRect when given, else
  // keeps its top-left corner and frame while the client area scales (a maximized form keeps its
  // bounds). Nothing below 48 DPI or while the form is already being scaled. Wine never changes
  // the DPI: tests of DPI changes call this or send WM_DPICHANGED themselves.
  virtual void DoScaleForPPI(int newPPI, const RECT* suggestedRect);
  void ScaleForPPI(int newPPI) override { DoScaleForPPI(newPPI, nullptr); }
  // Scales to the target DPI of the monitor the form lies on (when Scaled and top-level).
  void ScaleForCurrentDPI();

  // Null: no owner window; a control on another form: that form is the popup parent; else pmAuto.
  void InitPopupMode(TControl* ownerControl);
  // Asks the cursor again while the mouse is over the client area.
  void UpdateCursor();

  void SetClientWidth(int value);
  void SetClientHeight(int value);
  void Dispatch(TMessage& message) override;

protected:
  // After the form was rescaled; empty here.
  virtual void DpiChanged() {}
  bool ProcessDialogKey(TMessage& message) override { return inherited::ProcessDialogKey(message); }
  void DoShow() override;
  // A scale change from outside becomes a rescale to the DPI it means.
  void ChangeScale(int m, int d, bool isDpiChange) override;
  void AlignControls(TControl* control, RECT& rect) override;
  void AdjustSize() override;
  void WndProc(TMessage& message) override;
  // Applies the colour schema of the application to every owned component that takes one.
  void ApplyApplicationColorSchema();

private:
  // The end of a rescale: DpiChanged, the alignment back, redraw back on, CM_SCALECHANGED to
  // every control from the last to the first, the window drawn again.
  void EndScaling(const std::vector<TControl*>& controls, bool redrawWasOff);
  void WMEraseBkgnd(TMessage& message);
  void CMDialogKey(TMessage& message);
  void CMShowingChanged(TMessage& message);
  void WMAppCommand(TMessage& message);
  void WMDpiChanged(TMessage& message);
  void WMSysKeyUp(TMessage& message);
};

// The form's skin resources.
class TKelpStyleForm : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleForm, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceColor* ColorBorder1() const { return GetColor(0); }
  TKelpResourceColor* ColorBorder2() const { return GetColor(1); }
  TKelpResourceColor* ColorContent() const { return GetColor(3); }
  TKelpResourceColor* ColorCaption() const { return GetColor(4); }
  TKelpResourceColor* ColorCaptionInactive() const { return GetColor(5); }
  TKelpResourceColor* ColorText() const { return GetColor(6); }
  TKelpResourceTexture* Glyphs() const { return GetTexture(0); }

protected:
  void InitializeResources() override;
};

enum TShowInTaskbar : uint8_t { stDefault, stAlways, stNever };

class TKelpCustomForm : public TKelpBasicForm, public IKelpResourceProvider, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TKelpCustomForm, TKelpBasicForm)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpCustomForm(TComponent* owner = nullptr) : TKelpBasicForm(owner) {}
  // A dialog of OwnerWindow (which may belong to code other than the library's).
  TKelpCustomForm(TComponent* owner, HWND ownerWindow) : TKelpBasicForm(owner), FOwnerWindow(ownerWindow) {}
  ~TKelpCustomForm() override;
  // A new form of class T owned by the control of OwnerWindow (its form when it lies on one, the
  // application when the window is not ours), its window owned by OwnerWindow.
  template <class T = TKelpCustomForm>
  static T* CreateDialog(HWND ownerWindow) {
    TControl* ownerControl = nullptr;
    TComponent* owner = DialogOwner(ownerWindow, ownerControl);
    T* form = New<T>(owner, ownerWindow);
    form->InitPopupMode(ownerControl);
    return form;
  }
  // The padding and the style, the form's set-up, then the colours and image lists.
  void AfterConstruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // 0 before construction, 2 once the padding and the style exist, 1 once constructed.
  uint8_t ConstructionState() const noexcept { return FConstructionState; }
  int MenuLoopDepth() const noexcept { return FMenuLoopDepth; }
  int ConfigLoadLock() const noexcept { return FConfigLoadLock; }
  HWND DialogOwnerWindow() const noexcept { return FOwnerWindow; }
  // Kept clear inside the client area at the current DPI; a change realigns the form.
  TKelpPadding* Padding() const noexcept { return FPadding.get(); }
  void SetPadding(TKelpPadding* value) { FPadding->Assign(value); }
  TShowInTaskbar ShowInTaskBar() const noexcept { return FShowInTaskBar; }
  // A change makes an existing window anew.
  virtual void SetShowInTaskBar(TShowInTaskbar value);
  bool StayOnTop() const noexcept { return FStayOnTop; }
  // StayOnTopChanged, then the window's topmost state follows.
  virtual void SetStayOnTop(bool value);
  TKelpStyleForm* Style() const noexcept { return FStyle.get(); }

  // ---- Overridables, in slot order.
  // Double buffering on; the wheel hook before Windows 10.
  virtual void InitializeForm();
  virtual void CreatePaddingAndStyle();
  // Esc closes a modeless form only when this answers True.
  virtual bool CanCloseByEscape() { return false; }
  virtual void UpdateImageLists();
  // The INI section of the window's place: the form's Name.
  virtual std::wstring GetConfigSection() { return Name(); }
  // StayOnTop, or the window owning this one is a stay-on-top form of the library.
  virtual bool GetStayOnTop();
  virtual void StayOnTopChanged() {}
  // Color takes the style's ColorContent.
  virtual void UpdateColors();
  // The root collection's answer.
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;
  // "WindowRect" (its size at 96 DPI; a width or height of 0 or less counts as absent) and
  // "WindowMaximized", both only for a resizable form but the position; nothing without the key.
  virtual void ConfigLoad(TKelpIniFile& config);
  // Only with a window: the normal position with its size at 96 DPI, and whether it is maximized.
  virtual void ConfigSave(TKelpIniFile& config);

  void STDMETHODCALLTYPE Changed(uint8_t changes) override;
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  void AdjustClientRect(RECT& rect) override;
  void Dispatch(TMessage& message) override;

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateHandle() override;
  void DpiChanged() override;
  // Ctrl+Enter: mrOk and Esc: mrCancel in a modal form; Esc closes another with CanCloseByEscape.
  bool ProcessDialogKey(TMessage& message) override;
  void InitializeNewForm() override;
  // The values alone, for a descendant's setters.
  void StoreShowInTaskBar(TShowInTaskbar value) noexcept { FShowInTaskBar = value; }
  void StoreStayOnTop(bool value) noexcept { FStayOnTop = value; }

private:
  uint8_t FConstructionState = 0;
  int FMenuLoopDepth = 0;
  TOwned<TKelpPadding> FPadding;
  TShowInTaskbar FShowInTaskBar = stDefault;
  bool FStayOnTop = false;
  TOwned<TKelpStyleForm> FStyle;
  HWND FOwnerWindow = nullptr;
  int FConfigLoadLock = 0;

  static TComponent* DialogOwner(HWND ownerWindow, TControl*& ownerControl);
  bool IsResizable() const;
  void PaddingChanged(TObject* sender);
  void UpdateStayOnTop();
  void FitOnMonitor();
  void CMFontChanged(TMessage& message);
  void CMRecreateWnd(TMessage& message);
  void CMShowingChanged(TMessage& message);
  void WMEnterMenuLoop(TMessage& message);
  void WMExitMenuLoop(TMessage& message);
  void WMNCActivate(TMessage& message);
  void WMPaint(TMessage& message);
  void WMStayOnTopTrigger(TMessage& message);
};

// Stay-on-top forms step below modal windows and come back after them.
class TKelpStayOnTopHelper {
public:
  TKelpStayOnTopHelper() = delete;
  // The popup menu loops running in the process; the loop raises it while it runs.
  static inline int PopupMenuLoopCount = 0;
  // Topmost when the form's style is fsStayOnTop, or when no modal window is open and its
  // GetStayOnTop answers True. Nothing inside a popup menu loop, for null or a hidden window.
  static void Update(TKelpCustomForm* form);
  // Update of every screen form, from the last to the first.
  static void Refresh();
  // The window is a library form whose GetStayOnTop answers True.
  static bool IsStayOnTop(HWND window);
};

// Before Windows 10 the wheel turns the window that has the focus; a thread mouse hook hands the
// turn to the control under the mouse instead.
class TKelpFormMouseWheelHelper {
public:
  TKelpFormMouseWheelHelper() = delete;
  // One hook for the process; nothing from Windows 10 on.
  static void Install();
  // The hook procedure: the control under the point gets CM_MOUSEWHEEL (delta in the high word
  // and the key state in the low word of WParam, x and y in LParam) and its answer.
  static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
};

// Frees the stay-on-top helper's events object and removes the wheel hook. Never raises.
void kpStopFormHelpers() noexcept;
