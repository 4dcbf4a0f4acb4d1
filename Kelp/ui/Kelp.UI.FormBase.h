#pragma once
// The base of the library's forms.
//
// TKelpBasicForm is a form that follows the DPI of its monitor: it scales to the target DPI each
// time it shows, rescales on WM_DPICHANGED (taking the rectangle the system suggests), keeps the
// window frame's size while the client area scales, brackets the scaling of every control with
// CM_SCALECHANGING and CM_SCALECHANGED, and listens to the application's theme events.
//
// Also here: the dark title bar and corner preference of a window (through the DWM seam
// kpDwmApi()), and bringing a window to the foreground (through the seam kpForceForegroundWindowProc).
//
// Main thread only.
#include "Kelp.UI.Application.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Forms.h"

#include <vector>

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
  // bounds). Nothing below 48 DPI or while the form is already being scaled.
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
