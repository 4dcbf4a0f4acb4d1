#pragma once
// The windowed control that hosts one compound-control engine: it hands the engine its client
// rectangle, paints through it, and forwards input, focus, DPI, font, hints and cursor questions
// to it. Descendants make the engine (CreateSubClass) and publish what it offers.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"
#include "Kelp.UI.Controls.Custom.h"

class TKelpCompoundControl : public TKelpCustomControl,
                             public IKelpCursorProvider,
                             public IKelpCompoundControlSubClassContainer {
  PLATFORM_CLASS(TKelpCompoundControl, TKelpCustomControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultWidth = 320;
  static constexpr int DefaultHeight = 240;

  explicit TKelpCompoundControl(TComponent* owner = nullptr);
  // Frees the engine here, before the base frees the other elements, so the engine's last calls on
  // its way out still reach a whole container.
  ~TKelpCompoundControl() override;
  // The engine from CreateSubClass, then the default size and the first layout.
  void AfterConstruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpCompoundControlSubClass* SubClass() const noexcept { return FSubClass; }
  TKelpStyleScrollBox* StyleScrollBox() const noexcept { return FSubClass->Style(); }
  void SetStyleScrollBox(TKelpStyleScrollBox* value) { FSubClass->Style()->Assign(value); }
  TNotifyEvent& OnCalculated() noexcept { return FSubClass->OnCalculated; }
  TKelpCompoundControlGetCursorEvent& OnGetCursor() noexcept { return FSubClass->OnGetCursor; }
  TNotifyEvent& OnUpdateState() noexcept { return FSubClass->OnUpdateState; }

  void BeginUpdate() { FSubClass->BeginUpdate(); }
  void EndUpdate() { FSubClass->EndUpdate(); }
  // Its own window or one of its child windows has the focus.
  bool Focused() override;

  // ---- The engine's container.
  TWinControl* STDMETHODCALLTYPE GetControl() override { return this; }
  bool STDMETHODCALLTYPE GetFocused() override { return Focused(); }
  void STDMETHODCALLTYPE SetFocus() override { TKelpCustomControl::SetFocus(); }
  void STDMETHODCALLTYPE UpdateCursor() override { TKelpCustomControl::UpdateCursor(); }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled(); }
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override { TKelpCustomControl::InvalidateRect(rect); }
  void STDMETHODCALLTYPE Update() override { TKelpCustomControl::Update(); }
  // Without a window the point comes back as it is.
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override;
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override;
  // The engine's cursor for the point.
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override { return FSubClass->GetCursor(point); }

  using TKelpCustomControl::Localize;
  void Localize(const std::wstring& section, const std::wstring& name) override;

protected:
  virtual TKelpCompoundControlSubClass* CreateSubClass() = 0;
  // Asks, when the window is made, for pan gestures only: one finger either way, with inertia
  // (SetGestureConfig in CreateWnd). A descendant calls it in its constructor.
  void SetPanGestures(bool value) noexcept { FPanGestures = value; }
  void CreateWnd() override;

  void Paint() override;
  void Dispatch(TMessage& message) override;
  void BoundsChanged() override;
  void DoRecalculate() override;
  void FullRefresh() override;
  void FocusChanged() override;
  void SetTargetDPI(int value) override;
  // Always handled: the engine takes what the wheel events leave.
  bool MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos) override;
  void DoContextPopup(POINT mousePos, bool& handled) override;
  void DoGesture(const TGestureEventInfo& eventInfo, bool& handled) override;
  bool CanAutoSize(int& width, int& height) override;
  // The engine's size for the content, with the borders around it.
  virtual void CalculateAutoSize(int& width, int& height);

private:
  TKelpCompoundControlSubClass* FSubClass = nullptr;
  bool FPanGestures = false;

  void CMEnabledChanged(TMessage& message);
  void CMHintShow(TMessage& message);
  void CMWantSpecialKey(TMessage& message);
  void WMHScroll(TMessage& message);
  void WMVScroll(TMessage& message);
};
