#pragma once
// The hint window: a top-level popup that shows a control's hint text beside the cursor, above
// every other window, without ever taking activation; mouse input passes through it to what lies
// below. Descendants (a skinned hint) override how it measures, places and paints its text; a
// hint-window class reference (THintWindowClass, a class record whose factory makes the window)
// lets the application make the kind it is told to. Main thread only.
#include "Platform.Controls.h"

#include <string>

// A class record of THintWindow or a descendant.
using THintWindowClass = TClass;

// What the application knows of a hint it is about to show; a control may change any of it when
// it is asked (CM_HINTSHOW, LParam: this record).
struct THintInfo {
  TControl* HintControl = nullptr;
  THintWindowClass HintWindowClass = nullptr;
  POINT HintPos{};        // screen coordinates of the window's top left
  int HintMaxWidth = 0;   // the width the text may take before it wraps
  TColor HintColor = clInfoBk;
  RECT CursorRect{};      // in the control's client coordinates: leaving it hides the hint
  POINT CursorPos{};      // in the control's client coordinates
  int ReshowTimeout = 0;  // milliseconds after which the hint is asked again (0: never)
  int HideTimeout = 0;    // milliseconds the hint shows
  std::wstring HintStr;
  void* HintData = nullptr;
};

class THintWindow : public TCustomControl {
  PLATFORM_CLASS(THintWindow, TCustomControl)
  PLATFORM_CREATABLE_BY_CLASS
public:
  // Hidden, in the system's tooltip colours and the screen's hint font.
  explicit THintWindow(TComponent* owner = nullptr);

  // Shows Hint in Rect (screen coordinates): the text, the bounds, then topmost and visible,
  // without activation.
  virtual void ActivateHint(const RECT& rect, const std::wstring& hint);
  // The same with the data a control gave (the base ignores it).
  virtual void ActivateHintData(const RECT& rect, const std::wstring& hint, void* data);
  // The rectangle at (0, 0) that Hint needs, wrapped at MaxWidth, with the frame and a margin.
  virtual RECT CalcHintRect(int maxWidth, const std::wstring& hint, void* data);
  // Destroys the window; the next hint makes it again.
  virtual void ReleaseHandle();

protected:
  // A popup with a border, a tool window (no taskbar button) and topmost.
  void CreateParams(TCreateParams& params) override;
  bool IsWindowRoot() const override { return true; }
  // The non-client area (WM_NCPAINT): the base draws the one-pixel frame.
  virtual void NCPaint(HDC dc);
  // The background and the text.
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  void WMNCHitTest(TMessage& message);
  void WMNCPaint(TMessage& message);
};
