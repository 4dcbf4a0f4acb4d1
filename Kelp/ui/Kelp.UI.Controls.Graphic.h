#pragma once
// The base of the library's windowless controls (labels, the progress bar): a platform graphic
// control with DPI-scalable margins, ordered alignment, a resource collection for its styles,
// mouse enter and leave through the mouse tracker, skinned hints and colour schemas. Also the
// pieces that it shares with the windowed base (Kelp.UI.Controls.Custom.h).
//
// Lifecycle: New<T>(owner) constructs, then AfterConstruction gives a zero width or height its
// default (200 x 30), applies the margins and lays the control out (DoRecalculate). kpFree
// detaches it from the collection, the mouse tracker, the object links and the animations before
// the platform takes it apart. Main thread only.
#include "Kelp.Classes.h"
#include "Kelp.UI.Controls.Base.h"
#include "Kelp.UI.Resources.Collections.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Controls.h"

#include <functional>
#include <string>

// Asks for the hint at (X, Y), client coordinates; Hint holds the control's own and may change.
using TKelpGetHintEvent = TDelegate<void(TObject* sender, int x, int y, std::wstring& hint)>;

// ---- Shared by the library's control bases ------------------------------------------------------

// Control's resource collection becomes Value: its free notification and Listener's registration
// move from Field's collection to Value's. False (nothing done) when Field is Value already.
bool kpMoveResourceCollection(TComponent* control, IKelpResourceChangeListener* listener,
                              TKelpCustomResourceCollection*& field, TKelpCustomResourceCollection* value);
// Control leaves the mouse tracker, the object links registry and the animations it owns. What a
// removal listener raises goes to the application's handler: a control's destruction goes on.
void kpDetachLibraryControl(TControl* control) noexcept;
// CM_HINTSHOW of a library control, after the platform's handling: a request for the platform's
// plain hint window gets TKelpHintWindow instead, and GetHint may change the hint text for the
// hint's cursor position (client coordinates). Nothing without a hint record.
void kpLibraryHintShow(TMessage& message, const std::function<void(POINT point, std::wstring& hint)>& getHint);

// ---- TKelpGraphicControl ------------------------------------------------------------------------

class TKelpGraphicControl : public TGraphicControl,
                            public IKelpResourceCollection,
                            public IKelpResourceChangeListener,
                            public IKelpObjectLinksSupport,
                            public IKelpMouseTracking,
                            public IKelpControl,
                            public IKelpColorSchema {
  PLATFORM_CLASS(TKelpGraphicControl, TGraphicControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultWidth = 200;
  static constexpr int DefaultHeight = 30;

  explicit TKelpGraphicControl(TComponent* owner = nullptr);
  ~TKelpGraphicControl() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // AlignOrder, Margins (stored by its IsStored), AlignWithMargins (never stored).
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // Never negative (a negative value is stored as 0); a change realigns the parent.
  int AlignOrder() const noexcept { return FAlignOrder; }
  void SetAlignOrder(int value);
  // Applied at the current DPI as the platform margins (TKelpControls::ApplyMargins).
  TKelpMargins* Margins() const noexcept { return FMargins.get(); }
  void SetMargins(TKelpMargins* value) { FMargins->Assign(value); }
  // True sets all four margins to 3, False to 0.
  bool AlignWithMargins() const noexcept { return TGraphicControl::AlignWithMargins(); }
  void SetAlignWithMargins(bool value);
  bool MouseInControl() const noexcept { return FMouseInControl; }
  // Null by default; a freed collection leaves the property.
  TKelpCustomResourceCollection* ResourceCollection() const noexcept { return FResourceCollection; }
  void SetResourceCollection(TKelpCustomResourceCollection* value);

  TNotifyEvent OnBoundsChanged;
  TKelpGetHintEvent OnGetHint;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  // ---- Platform overrides.
  void SetBounds(int left, int top, int width, int height) override;
  void Resize() override;
  void AdjustSize() override;
  void Dispatch(TMessage& message) override;

  // ---- Interfaces.
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return GetResourceCollection(); }
  // The change of the collection (Sender) makes the styles read their resources again; any change
  // refreshes the control.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  bool STDMETHODCALLTYPE GetEnabled() override { return Enabled(); }
  void STDMETHODCALLTYPE Update() override { TGraphicControl::Update(); }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return TControl::ClientToScreen(point); }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return TControl::ScreenToClient(point); }
  TControl* STDMETHODCALLTYPE GetControl() override { return this; }

  // ---- Overridables, in the order descendants meet them.
  // Fires OnBoundsChanged.
  virtual void BoundsChanged();
  // Fires OnGetHint with P.
  virtual void DoGetHint(POINT point, std::wstring& hint);
  // Descendants pass the DPI to their styles and elements.
  virtual void SetTargetDPI(int value);
  // Descendants lay out.
  virtual void DoRecalculate();
  bool STDMETHODCALLTYPE IsMouseAtControl() override;
  void STDMETHODCALLTYPE MouseEnter() override;
  void STDMETHODCALLTYPE MouseLeave() override;
  // Not while being destroyed: AdjustSize, DoRecalculate, Invalidate.
  virtual void FullRefresh();
  // Every style the control publishes reads its resources again.
  virtual void ResourceCollectionChanged();
  virtual TKelpCustomResourceCollection* GetResourceCollection();
  // Every published object property that is no component takes Schema (searched deeper when it
  // cannot take it itself).
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // R (client coordinates) invalidated, with erase, in the parent's window.
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override;

protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void ChangeScale(int m, int d, bool isDpiChange) override;
  void MouseMove(TShiftState shift, int x, int y) override;

private:
  int FAlignOrder = 0;
  TOwned<TKelpMargins> FMargins;
  bool FMouseInControl = false;
  TKelpCustomResourceCollection* FResourceCollection = nullptr;

  void ApplyMargins();
  void MarginsChanged(TObject* sender);
  void CMFontChanged(TMessage& message);
  void CMTextChanged(TMessage& message);
  void CMHintShow(TMessage& message);
  void WMEraseBkgnd(TMessage& message);
  bool IsMarginsStored() const noexcept { return FMargins->IsStored(); }
};
