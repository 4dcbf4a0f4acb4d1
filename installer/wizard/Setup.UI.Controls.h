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
// and select in the viewer.
//
// Lifecycle: New<TKelpRichViewer>(owner), SetParent; the window is made when it is first needed
// (LoadFromStream makes it). Main thread only.
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Controls.h"
#include "Platform.Streams.h"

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

  // The style's resources changed: the background, the text and the frame follow.
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  void Dispatch(TMessage& message) override;

protected:
  // A superclass of "RICHEDIT50W": multi-line, a one-pixel border, the scroll bars, without the
  // redraw on resizing; not double buffered.
  void CreateParams(TCreateParams& params) override;
  // The window, then: read-only, the notifications (links among them), automatic link
  // detection, the background colour, a text limit of 2147483646 characters, ApplyStyle.
  void CreateWnd() override;
  // The inherited scaling, then SetZoom(MulDiv(Zoom, M, D)).
  void ChangeScale(int m, int d, bool isDpiChange) override;

private:
  TOwned<TKelpStyleEdit> FStyle;
  int FZoom = 100;
  TScrollStyle FScrollBars = ssNone;

  void UpdateBackground();
  // Opens the link text of the characters First to Last (exclusive).
  void OpenLink(LONG first, LONG last);

  void CMFontChanged(TMessage& message);
  void CNNotify(TMessage& message);
  void WMEraseBkgnd(TMessage& message);
  void WMGetDlgCode(TMessage& message);
  void WMNCPaint(TMessage& message);
};
