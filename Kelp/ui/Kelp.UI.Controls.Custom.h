#pragma once
// The base of the library's windowed controls (buttons, edits, the memo, the compound controls,
// the wizard's panels): the platform's custom control with DPI-scalable margins and padding,
// children aligned by AlignOrder, a resource collection for the styles, an optional transparent
// background painted from the parent, buffered painting, the cursor from IKelpCursorProvider,
// mouse enter and leave through the mouse tracker, wheel turns split by direction, input and
// painting forwarded to registered windowless elements, a bracket of private messages around
// every scale change, and a localisation hook.
//
// Lifecycle: New<T>(owner) constructs, then AfterConstruction gives a zero width or height its
// default (200 x 150), applies the margins and the transparency. A loading bracket ends in
// Loaded: DoLoaded, then Recalculate. kpFree detaches the control from the collection, the focus,
// the mouse tracker, the object links and the animations before the platform destroys its window.
//
// Scale changes: every ScaleForPPI and ChangeScale is bracketed by CM_SCALECHANGING and
// CM_SCALECHANGED (through Perform). While a control's bracket is open its alignment and AutoSize
// are held and FullRefresh does nothing; the end of the outermost bracket runs it once.
//
// Main thread only.
#include "Kelp.MUI.h"
#include "Kelp.UI.Controls.Graphic.h"
#include "Kelp.UI.Controls.SubClass.h"

#include <string>

// Sent (Perform) to a library control before and after it is scaled to another DPI.
constexpr UINT CM_SCALECHANGING = 0xBF00;
constexpr UINT CM_SCALECHANGED = 0xBF01;

// The windowed control that knows its DPI: the base of the library's windowed controls and of the
// menu windows. Its ScaleForPPI is bracketed by CM_SCALECHANGING and CM_SCALECHANGED (the latter
// also when the scale raises).
class TCustomScalableControl : public TCustomControl, public IKelpCurrentDpi {
  PLATFORM_CLASS(TCustomScalableControl, TCustomControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TCustomScalableControl(TComponent* owner = nullptr) : TCustomControl(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  virtual TFont* STDMETHODCALLTYPE GetFont() { return Font(); }
  void ScaleForPPI(int newPPI) override;
};

class TKelpCustomControl : public TCustomScalableControl,
                           public IKelpResourceCollection,
                           public IKelpResourceChangeListener,
                           public IKelpObjectLinksSupport,
                           public IKelpMouseTracking,
                           public IKelpLocalizableComponent,
                           public IKelpFocusableControl,
                           public IKelpControl,
                           public IKelpColorSchema {
  PLATFORM_CLASS(TKelpCustomControl, TCustomScalableControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultWidth = 200;
  static constexpr int DefaultHeight = 150;

  explicit TKelpCustomControl(TComponent* owner = nullptr);
  ~TKelpCustomControl() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // AlignOrder, AlignWithMargins (never stored), DragCursor, DragKind, DragMode, Margins (stored
  // by its IsStored), besides the platform's. The drag and dock events are the platform's
  // (Platform.Drag.h); no control here is a dock site.
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // Never negative (a negative value is stored as 0); a change realigns the parent.
  int AlignOrder() const noexcept { return FAlignOrder; }
  void SetAlignOrder(int value);
  // A left or right press focuses the control.
  bool FocusOnClick() const noexcept { return FFocusOnClick; }
  void SetFocusOnClick(bool value) noexcept { FFocusOnClick = value; }
  // Applied at the current DPI as the platform margins (TKelpControls::ApplyMargins).
  TKelpMargins* Margins() const noexcept { return FMargins.get(); }
  void SetMargins(TKelpMargins* value) { FMargins->Assign(value); }
  // True sets all four margins to 3, False to 0.
  bool AlignWithMargins() const noexcept { return TCustomScalableControl::AlignWithMargins(); }
  void SetAlignWithMargins(bool value);
  // Kept clear inside the client area at the current DPI (AdjustClientRect); a change refreshes.
  // Made by CreatePadding in AfterConstruction: null in a descendant's constructor.
  TKelpPadding* Padding() const noexcept { return FPadding.get(); }
  void SetPadding(TKelpPadding* value) { FPadding->Assign(value); }
  bool MouseInControl() const noexcept { return FMouseInControl; }
  // Null by default; a freed collection leaves the property.
  TKelpCustomResourceCollection* ResourceCollection() const noexcept { return FResourceCollection; }
  void SetResourceCollection(TKelpCustomResourceCollection* value);
  // The open scale brackets (CM_SCALECHANGING not yet answered by CM_SCALECHANGED).
  int ScaleChangeCount() const noexcept { return FScaleChangeCount; }
  // The registered elements; null before the first RegisterSubClass.
  TKelpControlSubClasses* SubClasses() const noexcept { return FSubClasses.get(); }
  // The parent's background shows behind the control (no csOpaque).
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool value);

  TNotifyEvent OnBoundsChanged;
  TKelpGetHintEvent OnGetHint;

  // ---- Operations.
  // Not while loading or being destroyed: BoundsChanged, AdjustSize (and BoundsChanged again with
  // AutoSize), DoRecalculate, Invalidate.
  void Recalculate();
  // Appends SubClass to the elements (the list owns it) and stores it into Field.
  template <class T>
  void RegisterSubClass(T*& field, T* subClass) {
    AddSubClass(subClass);
    field = subClass;
  }
  // With a window and the mouse inside, WM_SETCURSOR with HTCLIENT, so a changed cursor shows at
  // once.
  void UpdateCursor();

  // ---- Platform overrides.
  void Invalidate() override;
  void AdjustClientRect(RECT& rect) override;
  void AdjustSize() override;
  void Resize() override;
  void Dispatch(TMessage& message) override;
  bool STDMETHODCALLTYPE CanFocus() override { return TWinControl::CanFocus(); }
  void STDMETHODCALLTYPE SetFocus() override { inherited::SetFocus(); }

  // ---- Interfaces.
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return GetResourceCollection(); }
  // The change of the collection (Sender) makes the styles read their resources again; any change
  // refreshes the control.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled(); }
  void STDMETHODCALLTYPE Update() override { inherited::Update(); }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return TControl::ClientToScreen(point); }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return TControl::ScreenToClient(point); }
  TControl* STDMETHODCALLTYPE GetControl() override { return this; }
  // Localize(Section, Name()).
  void STDMETHODCALLTYPE Localize(const std::wstring& section) override;

  // ---- Overridables, in the order descendants meet them.
  // Fires OnBoundsChanged; descendants lay out their elements first.
  virtual void BoundsChanged();
  virtual TKelpPadding* CreatePadding();
  // CM_DIALOGCHAR: True answers it (Result 1); False passes it on.
  virtual bool DialogChar(TMessage& message);
  // The border widths around the content (left, top, right, bottom); none here.
  virtual RECT GetContentOffset();
  virtual void DoRecalculate();
  // Fires OnGetHint with P.
  virtual void DoGetHint(POINT point, std::wstring& hint);
  virtual void DoLoaded();
  // After the focus arrives and after it leaves.
  virtual void FocusChanged();
  // True when focused already, else kpSafeSetFocus.
  virtual bool SetFocusOnClick();
  // Descendants pass the DPI to their styles and elements.
  virtual void SetTargetDPI(int value);
  // Transparent takes csOpaque off the control style, opaque puts it on.
  virtual void UpdateTransparency();
  // Every element's KeyChar.
  virtual void KeyChar(wchar_t& key);
  bool STDMETHODCALLTYPE IsMouseAtControl() override;
  void STDMETHODCALLTYPE MouseEnter() override;
  void STDMETHODCALLTYPE MouseLeave() override;
  // OnMouseWheelUp or OnMouseWheelDown, Handled starting False; the answer is Handled.
  virtual bool MouseWheel(TKelpMouseWheelDirection direction, TShiftState shift, POINT mousePos);
  virtual TKelpCustomResourceCollection* GetResourceCollection();
  // Not while being destroyed or scaled: UpdateTransparency, Recalculate, the children realigned.
  virtual void FullRefresh();
  // Every style the control publishes reads its resources again.
  virtual void ResourceCollectionChanged();
  // R (client coordinates) invalidated with erase; nothing while being destroyed.
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override;
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // After a language change: the texts from Section (or its sub-section for Name). Empty here.
  // A descendant that overrides it adds `using TKelpCustomControl::Localize;`, or the interface's
  // one-argument Localize is hidden.
  virtual void Localize(const std::wstring& section, const std::wstring& name);

protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void WndProc(TMessage& message) override;
  void AlignControls(TControl* control, RECT& rect) override;
  void PaintWindow(HDC dc) override;
  // Fills the client rectangle with Color (a transparent control leaves it to the parent).
  void Paint() override;
  void ChangeScale(int m, int d, bool isDpiChange) override;
  bool DoMouseWheelDown(TShiftState shift, POINT mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, POINT mousePos) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  void KeyPress(wchar_t& key) override;

private:
  int FAlignOrder = 0;
  bool FFocusOnClick = false;
  TOwned<TKelpMargins> FMargins;
  bool FMouseInControl = false;
  TOwned<TKelpPadding> FPadding;
  TKelpCustomResourceCollection* FResourceCollection = nullptr;
  int FScaleChangeCount = 0;
  bool FSavedAutoSize = false;
  bool FLeftButtonUpInProgress = false;
  TOwned<TKelpControlSubClasses> FSubClasses;
  bool FTransparent = false;

  void AddSubClass(TKelpControlSubClass* subClass);
  void ApplyMargins();
  void MarginsChanged(TObject* sender);
  void PaddingChanged(TObject* sender);
  bool IsMarginsStored() const noexcept { return FMargins->IsStored(); }
  // The elements see the mouse only while it is inside the host.
  TKelpControlSubClasses* ElementsUnderMouse() const noexcept { return FMouseInControl ? FSubClasses.get() : nullptr; }

  void WMPaint(TMessage& message);
  void WMEraseBkgnd(TMessage& message);
  void WMSize(TMessage& message);
  void WMButtonDown(TMessage& message);
  void WMLButtonUp(TMessage& message);
  void WMFocusChanged(TMessage& message);
  void WMMouseMove(TMessage& message);
  void WMCaptureChanged(TMessage& message);
  void WMMouseHWheel(TMessage& message);
  void CMCancelMode(TMessage& message);
  void CMEnabledChanged(TMessage& message);
  void CMFontChanged(TMessage& message);
  void CMHintShow(TMessage& message);
  void CMDialogChar(TMessage& message);
  void CMScaleChanging(TMessage& message);
  void CMScaleChanged(TMessage& message);
};
