#pragma once
// The forms applications and controls use.
//
// TKelpForm is the skinned form with its padding, taskbar button and stay-on-top setting
// published; its taskbar button changes on a shown window without making the window anew.
//
// TKelpPopupWindow is the borderless drop-down window a control opens under itself. It sizes
// itself within its constraints, places itself below the control (above it when there is no room
// below) inside the work area, keeps the caption of the form that opened it active as a menu
// does, and closes itself on deactivation, Esc, a press outside it and a cancel-mode notice from
// outside. A NonActivating popup never takes the activation: it holds the mouse capture instead.
//
// Main thread only.
#include "Kelp.UI.FormBase.h"

class TKelpForm : public TKelpCustomForm {
  PLATFORM_CLASS(TKelpForm, TKelpCustomForm)
public:
  using TKelpCustomForm::TKelpCustomForm;
  // Padding, ShowInTaskBar, StayOnTop.
  static const TPublishedProperties* PublishedProperties();

  // stAlways gives a shown window the taskbar button (WS_EX_APPWINDOW), the others take it away.
  void SetShowInTaskBar(TShowInTaskbar value) override;
  // Every form's topmost state is worked out again, then StayOnTopChanged.
  void SetStayOnTop(bool value) override;
};

class TKelpPopupWindow : public TKelpBasicForm {
  PLATFORM_CLASS(TKelpPopupWindow, TKelpBasicForm)
public:
  // Hidden and borderless, placed by its own bounds on the desktop; it takes its DPI from the
  // owner each time it opens rather than from the monitor.
  explicit TKelpPopupWindow(TComponent* owner = nullptr);
  // Tells the object links' listeners, then what the form does.
  void BeforeDestruction() override;

  // True: the popup never takes activation and captures the mouse instead. Set before it opens.
  bool NonActivating() const noexcept { return FNonActivating; }
  void SetNonActivating(bool value) noexcept { FNonActivating = value; }
  // The form told WM_ENTERMENULOOP when the popup opened, or 0.
  HWND MenuOwnerWindow() const noexcept { return FMenuOwnerWindow; }
  // True only while the window is being made visible.
  bool PopupShowing() const noexcept { return FShowing; }
  TNotifyEvent OnClosePopup;  // after the popup was hidden
  TNotifyEvent OnPopup;       // before the popup is sized and shown

  // Shows the popup in Rect (screen coordinates) within its constraints, moved onto the monitor
  // nearest to its centre.
  virtual void Popup(const RECT& rect);
  // Shows the popup under the control of ControlBounds (screen coordinates), as wide as the
  // control within the constraints, aligned to its left or right edge or centred; above it when
  // there is no room below, and inside the work area.
  void PopupUnderControl(const RECT& controlBounds, TAlignment alignment);
  // Releases the capture and, when visible, hides the popup, ends the opener's menu state and
  // runs DoClosePopup; the window under the cursor then hears of the mouse at once.
  void ClosePopup();
  // The cursor lies inside the popup's bounds.
  bool IsMouseInside();

protected:
  virtual void DoPopup();
  virtual void DoClosePopup();
  void CreateParams(TCreateParams& params) override;
  void WndProc(TMessage& message) override;

private:
  bool FNonActivating = false;
  HWND FMenuOwnerWindow = nullptr;
  bool FShowing = false;

  void Prepare();
  void ApplyConstraints(RECT& rect);
  void ShowAt(const RECT& rect);
  bool HandlePopupMessage(TMessage& message);
  bool HandleKey(TMessage& message);
  bool HandleKeyNotification(TMessage& message);
  bool IsInside(TControl* control);
  static void NotifyWindowUnderCursor();
};

// The screen's active form, else the application's main form; null for neither.
TCustomForm* kpGetActiveForm();
// The window of kpGetActiveForm, or 0.
HWND kpGetActiveFormHandle();
