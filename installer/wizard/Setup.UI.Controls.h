#pragma once
// The wizard's own controls: the read-only rich-text viewer of the license page.
//
// TKelpRichViewer is a window of the system's rich edit class "RICHEDIT50W", which the controls'
// services register by loading "MSFTEDIT.DLL" (Kelp.UI.Controls.Services.h); every window of it
// must be gone before they stop. Where the library was not loaded, making the window raises
// EInvalidOperation "Window class RICHEDIT50W is not registered". The viewer shows plain text read from a stream, in the colours
// of the library's edit-box style (content, text, frame), turns web addresses into links that a
// left click opens, and keeps its zoom in step with its DPI. Tab, Enter and Escape stay with the
// form (its focus moves on, its default or cancel button reacts); arrows and characters scroll
// and select in the viewer; the wheel scrolls it. Its vertical bar shows in the skin's look
// (TKelpRichViewerBar), dark under the dark skin as the pages are.
//
// Lifecycle: New<TKelpRichViewer>(owner), SetParent; the window is made when it is first needed
// (LoadFromStream makes it). Main thread only.
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.ScrollBar.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Controls.h"
#include "Platform.Streams.h"

class TKelpRichViewer;

// The viewer's vertical scroll bar in the skin's look: a window on the viewer's parent, just above
// the viewer's window, that covers the system's bar exactly (the system's bar stays underneath,
// unseen, and keeps the scroll state). The skin's bar, as thick as its thumb's picture, runs down
// its middle; the rest shows the viewer's content colour and takes the mouse as the bar does. It
// shows the viewer's vertical scroll state, scrolls the viewer with the system's scroll messages,
// and gives a wheel turn over it to the viewer. Made, placed and freed by the viewer; never a Tab
// stop, never focused.
class TKelpRichViewerBar : public TKelpCustomControl, public IKelpScrollBar {
  PLATFORM_CLASS(TKelpRichViewerBar, TKelpCustomControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpRichViewerBar(TKelpRichViewer* viewer);
  ~TKelpRichViewerBar() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpRichViewer* Viewer() const noexcept { return FViewer; }
  // The skin's scroll box look, at the bar's DPI.
  TKelpStyleScrollBox* Style() const noexcept { return FStyle.get(); }
  TKelpScrollBarSubClass* ScrollBar() const noexcept { return FScrollBar.get(); }
  // Whether the viewer's text is longer than its page (else the bar shows no thumb).
  bool Scrollable() const noexcept { return FScrollable; }
  // Reads the viewer's vertical scroll state (range, page, position) into the bar.
  void UpdateScrollState();

  // IKelpScrollBar: the code goes to the viewer as WM_VSCROLL (scTrack and scPosition with
  // Position in the high word); Position becomes the viewer's.
  bool STDMETHODCALLTYPE CanAnimate() override;
  void STDMETHODCALLTYPE Scroll(TScrollCode code, int& position) override;
  // Enabled and Scrollable.
  bool STDMETHODCALLTYPE GetEnabled() override;
  TFont* STDMETHODCALLTYPE GetFont() override { return Font(); }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return CurrentPPI(); }
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override { inherited::InvalidateRect(rect); }
  void STDMETHODCALLTYPE Update() override { inherited::Update(); }
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return TControl::ClientToScreen(point); }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return TControl::ScreenToClient(point); }
  TControl* STDMETHODCALLTYPE GetControl() override { return this; }

protected:
  void BoundsChanged() override;
  void SetTargetDPI(int value) override;
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void STDMETHODCALLTYPE MouseLeave() override;
  void Dispatch(TMessage& message) override;

private:
  TKelpRichViewer* FViewer;
  TOwned<TKelpStyleScrollBox> FStyle;
  TOwned<TKelpScrollBarSubClass> FScrollBar;
  bool FScrollable = false;

  RECT BarRect();
  POINT IntoBar(int x, int y);
};

class TKelpRichViewer : public TWinControl, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TKelpRichViewer, TWinControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  // A Tab stop that paints its own frame (csNeedsBorderPaint), with a new style and Zoom 100 at
  // 96 DPI.
  explicit TKelpRichViewer(TComponent* owner = nullptr);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  // Its ColorContent fills the background, ColorText colours the text, ColorBorder draws the
  // one-pixel frame. A change of the style's resources (a skin change) recolours the window.
  TKelpStyleEdit* Style() const noexcept { return FStyle.get(); }
  // The zoom in percent, 100 at creation at 96 DPI (150 when made at 144).
  int Zoom() const noexcept { return FZoom; }
  // The window's zoom becomes Ratio / 64, where Ratio is Value x 0.63 + 1 up to 100 and
  // Value x 0.64 above, rounded to the nearest integer (halves to the even one): 100 gives
  // 64 / 64. A value whose Ratio falls outside 2..4095 is ignored (Zoom keeps its value).
  void SetZoom(int value);
  // ssNone at creation; a change makes the window anew, which empties it. Bars that are not
  // needed are shown disabled, not hidden.
  TScrollStyle ScrollBars() const noexcept { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);

  // ---- Operations.
  // Nothing for null. Otherwise the viewer's text becomes the rest of Stream, from its position
  // on, as plain text: with the UTF-8 byte-order mark as UTF-8, with the UTF-16 LE mark as
  // UTF-16 (either mark dropped), without a mark in the system's code page; then ApplyStyle.
  // Raises what reading Stream raises, and what making the window raises (see Handle).
  void LoadFromStream(TStream* stream);
  // The text takes Style's ColorText, then the window takes Zoom again; nothing without a window.
  void ApplyStyle();

  // The bar in the skin's look that covers the system's vertical bar: on the viewer's parent,
  // shown while the viewer and its vertical bar are.
  TKelpRichViewerBar* Bar() const noexcept { return FBar; }

  // The style's resources changed: the background, the text and the frame follow.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  // The bar goes to the same parent, inserted just after the viewer's.
  void SetParent(TWinControl* parent) override;
  // The bar goes first.
  void BeforeDestruction() override;
  void Dispatch(TMessage& message) override;

protected:
  // A superclass of "RICHEDIT50W": multi-line, a one-pixel border, the scroll bars, without the
  // redraw on resizing; not double buffered.
  void CreateParams(TCreateParams& params) override;
  // The window, then: read-only, the notifications (links among them), automatic link
  // detection, the viewer's Font (the page's, at its height for 96 DPI: the zoom carries the
  // DPI), a text inset of 4 pixels (scaled) on both sides, the background colour, a text limit
  // of 2147483646 characters, ApplyStyle.
  void CreateWnd() override;
  // The inherited scaling, then SetZoom(MulDiv(Zoom, M, D)) and the text inset at the new DPI.
  void ChangeScale(int m, int d, bool isDpiChange) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  TOwned<TKelpStyleEdit> FStyle;
  int FZoom = 100;
  TScrollStyle FScrollBars = ssNone;
  TKelpRichViewerBar* FBar = nullptr;  // owned as a component

  // The bar over the system's vertical bar where that one shows, hidden elsewhere.
  void PlaceBar();

  void UpdateTextFont();
  // The text's inset from the frame on both sides, at the viewer's DPI, inside the client area
  // (the formatting rectangle); again after every change of the window's position or size.
  void UpdateTextInset();
  void UpdateBackground();
  // Opens the link text of the characters First to Last (exclusive).
  void OpenLink(LONG first, LONG last);

  void CMFontChanged(TMessage& message);
  void CMVisibleChanged(TMessage& message);
  void CNNotify(TMessage& message);
  void WMEraseBkgnd(TMessage& message);
  void WMGetDlgCode(TMessage& message);
  void WMNCPaint(TMessage& message);
  // The system's scroll state may have changed: the bar reads it again.
  void WMScrolled(TMessage& message);
  void WMWindowPosChanged(TMessage& message);
};
