#pragma once
// A skinned scroll bar that is not a window: an element (TKelpControlSubClass) that its host
// lays out, paints and feeds with the mouse. The host implements IKelpScrollBar: it scrolls its
// content when the bar asks and says whether hover fades may run. The look comes from a style
// seen as IKelpScrollBarAppearance (TKelpStyleScrollBox: seven textures).
//
// Lifecycle, main thread only:
//   bar = New<TKelpScrollBarSubClass>(host, style, sbVertical);
//   bar->Calculate(rect); bar->SetScrollParams(min, max, position, page, true);
//   the host forwards MouseDown/MouseMove/MouseUp/MouseLeave, CM_CANCELMODE (Dispatch) and
//   paints with Draw; kpFree(bar) (or the host's sub-class list) frees it.
// A press on a button or the track scrolls once and repeats after 400 ms, then every 60 ms while
// the cursor stays on the pressed part. A press on the thumb (or a middle or Shift click
// elsewhere) drags it; the end of a drag reports scPosition, then scEndScroll.
#include "Kelp.Timers.h"
#include "Kelp.UI.Animation.h"
#include "Kelp.UI.Controls.SubClass.h"
#include "Kelp.UI.Styles.h"
#include "Platform.Controls.h"

#include <cstdint>

enum TKelpScrollBarPart : uint8_t {
  sbpNone,      // also the background
  sbpLineUp,    // the up or left button
  sbpLineDown,  // the down or right button
  sbpThumb,
  sbpPageUp,    // the track before the thumb
  sbpPageDown,  // the track after the thumb
};

enum TKelpButtonState : uint8_t { bstNormal, bstHover, bstPressed, bstDisabled };

// How the parts of a scroll bar look.
struct IKelpScrollBarAppearance : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE DrawPart(TCanvas* canvas, const RECT& r, TScrollBarKind kind, TKelpScrollBarPart part,
                                          TKelpButtonState state) = 0;
  virtual bool STDMETHODCALLTYPE IsThumbResizable(TScrollBarKind kind) = 0;
  virtual TKelpResourceTexture* STDMETHODCALLTYPE GetTexture(TScrollBarKind kind, TKelpScrollBarPart part) = 0;
protected:
  ~IKelpScrollBarAppearance() = default;
};
PLATFORM_INTERFACE_GUID(IKelpScrollBarAppearance, 0x2B8F4E80, 0x397B, 0x434C, 0x82, 0xF6, 0xF1, 0x63, 0xFC, 0xA1,
                        0x8C, 0xD7)

// The host of a scroll bar element.
struct IKelpScrollBar : public IKelpControl {
  // Whether hover fades may run.
  virtual bool STDMETHODCALLTYPE CanAnimate() = 0;
  // The host scrolls its content and returns in Position the position it took.
  virtual void STDMETHODCALLTYPE Scroll(TScrollCode code, int& position) = 0;
protected:
  ~IKelpScrollBar() = default;
};
PLATFORM_INTERFACE_GUID(IKelpScrollBar, 0x1C60D02A, 0x9DA5, 0x41B9, 0xA6, 0x16, 0xC5, 0x70, 0x75, 0xB7, 0x28, 0xF9)

// ---- TKelpStyleScrollBox ----------------------------------------------------------------------

// Buttons textures hold eight frames: the four states of the up or left button, then those of
// the down or right button. Background and thumb textures show frame State.
class TKelpStyleScrollBox : public TKelpStyle, public IKelpScrollBarAppearance {
  PLATFORM_CLASS(TKelpStyleScrollBox, TKelpStyle)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpStyle::GetTexture;
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpResourceTexture* TextureBackgroundHorz() const { return GetTexture(0); }
  TKelpResourceTexture* TextureBackgroundVert() const { return GetTexture(1); }
  TKelpResourceTexture* TextureButtonsHorz() const { return GetTexture(2); }
  TKelpResourceTexture* TextureButtonsVert() const { return GetTexture(3); }
  TKelpResourceTexture* TextureThumbHorz() const { return GetTexture(4); }
  TKelpResourceTexture* TextureThumbVert() const { return GetTexture(5); }
  TKelpResourceTexture* TextureSizeGripArea() const { return GetTexture(6); }

  // The kind's background for sbpNone, its buttons for the two buttons, its thumb for the
  // thumb; null for the track parts (they show the background).
  TKelpResourceTexture* STDMETHODCALLTYPE GetTexture(TScrollBarKind kind, TKelpScrollBarPart part) override;
  // GetTexture(Kind, Part) into R, enabled and opaque, frame State (State + 4 for the down or
  // right button); nothing without a texture. Raises what the texture's drawing raises.
  void STDMETHODCALLTYPE DrawPart(TCanvas* canvas, const RECT& r, TScrollBarKind kind, TKelpScrollBarPart part,
                                  TKelpButtonState state) override;
  // TextureSizeGripArea, frame 0.
  void DrawSizeGrip(TCanvas* canvas, const RECT& r);
  // True unless the thumb's picture is drawn centred at its own size and has no content offsets.
  bool STDMETHODCALLTYPE IsThumbResizable(TScrollBarKind kind) override;

protected:
  void InitializeResources() override;
};

// ---- TKelpScrollBarViewInfoItem ---------------------------------------------------------------

class TKelpScrollBarSubClass;

// A button or the thumb of a scroll bar element: its rectangle and state, drawn through the
// animation manager so that leaving the hover state can cross-fade.
class TKelpScrollBarViewInfoItem : public TKelpUnknownObject, public IKelpAnimateControl {
  PLATFORM_CLASS(TKelpScrollBarViewInfoItem, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  TKelpScrollBarViewInfoItem(TKelpScrollBarSubClass* owner, TKelpScrollBarPart part);
  // Ends its animations (without repainting the host).
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  // In host coordinates.
  const RECT& Bounds() const noexcept { return FBounds; }
  void SetBounds(const RECT& value) noexcept { FBounds = value; }
  TKelpScrollBarSubClass* Owner() const noexcept { return FOwner; }
  TKelpScrollBarPart Part() const noexcept { return FPart; }
  TKelpButtonState State() const noexcept { return FState; }
  // Nothing when unchanged. From hover to normal, while the host can animate, the old look
  // fades out over the new one. Then Invalidate.
  void SetState(TKelpButtonState value);

  // --- Operations ---
  // Bounds; the thumb's grown on each side by its texture's content offsets (the visible thumb
  // may overhang its logical rectangle). An empty Bounds stays empty. Drawing and the hit test
  // use it.
  RECT GetDrawRect() const;
  // The style's picture of the part in its state into R.
  void DrawContent(TCanvas* canvas, const RECT& r);
  // The running animation of the item, else DrawContent into GetDrawRect.
  void Draw(TCanvas* canvas);
  // The host repaints GetDrawRect.
  void Invalidate();
  // Disabled when the host is; else pressed, hover or normal as the owner's parts say.
  void UpdateState();
  // Invalidate, and the host paints at once (a step of a fade).
  void STDMETHODCALLTYPE Animate() override;

  // --- Overridables, in slot order ---
  // A cross-fade over GetDrawRect whose first frame shows the current look. Raises
  // ENotEnoughGraphicResources (nothing is left behind then).
  virtual void CreateFadeAnimation(TKelpBitmapAnimation*& animation);
  // The second frame shows the new look; the animation starts (or ends at once when it
  // cannot run).
  virtual void RunFadeAnimation(TKelpBitmapAnimation* animation);

private:
  RECT FBounds{};
  TKelpScrollBarSubClass* FOwner;
  TKelpScrollBarPart FPart;
  TKelpButtonState FState = bstNormal;
  bool FDestroying = false;
};

// ---- TKelpScrollBarSubClass -------------------------------------------------------------------

class TKelpScrollBarSubClass : public TKelpControlSubClass {
  PLATFORM_CLASS(TKelpScrollBarSubClass, TKelpControlSubClass)
public:
  // The auto-repeat's first delay and its interval afterwards, in milliseconds.
  static constexpr uint32_t kRepeatDelay = 400;
  static constexpr uint32_t kRepeatInterval = 60;
  // How far (pixels, whatever the DPI) the cursor may leave the bar before a dragged thumb
  // returns to where the drag began.
  static constexpr int kThumbSnapDistance = 120;

  // --- Construction ---
  // Max 100, Min, Page and Position 0, SmallChange 1; the three items; the repeat timer
  // (400 ms, disabled). Host and Style must outlive the element.
  TKelpScrollBarSubClass(IKelpScrollBar* host, IKelpScrollBarAppearance* style, TScrollBarKind kind);

  // --- Properties ---
  IKelpScrollBar* Host() const noexcept { return FHost; }
  IKelpScrollBarAppearance* Style() const noexcept { return FStyle; }
  TScrollBarKind Kind() const noexcept { return FKind; }
  TKelpScrollBarViewInfoItem* ButtonDown() const noexcept { return FButtonDown.get(); }
  TKelpScrollBarViewInfoItem* ButtonUp() const noexcept { return FButtonUp.get(); }
  TKelpScrollBarViewInfoItem* Thumb() const noexcept { return FThumb.get(); }
  // The track before and after the thumb; empty without a thumb.
  const RECT& PageUpBounds() const noexcept { return FPageUpBounds; }
  const RECT& PageDownBounds() const noexcept { return FPageDownBounds; }
  TKelpScrollBarPart HotPart() const noexcept { return FHotPart; }
  TKelpScrollBarPart PressedPart() const noexcept { return FPressedPart; }
  int Min() const noexcept { return FMin; }
  int Max() const noexcept { return FMax; }
  int Page() const noexcept { return FPage; }
  int Position() const noexcept { return FPosition; }
  uint16_t SmallChange() const noexcept { return FSmallChange; }
  void SetSmallChange(uint16_t value) noexcept { FSmallChange = value; }
  // The shortest thumb (pixels), from the thumb texture; set by Calculate.
  int ThumbMinSize() const noexcept { return FThumbMinSize; }
  // The auto-repeat timer; its event is one repeat step.
  TKelpTimer* Timer() const noexcept { return FTimer.get(); }

  // --- Operations ---
  // A thumb that cannot be resized takes a page of 2 or more off AMax and shows no page. Then
  // Max at least AMin, Page within 0 .. Max - AMin, Position within AMin .. Max - Page + 1. The
  // parts are laid out again (not while the thumb is dragged over an unchanged range); with
  // ARedraw a change repaints, at once while dragging. True when the position changed.
  bool SetScrollParams(int aMin, int aMax, int aPosition, int aPage, bool aRedraw);
  // Lays the bar out on R: ThumbMinSize from the thumb texture (its frame along the bar less its
  // content offsets at both ends); the buttons at both ends, a buttons frame long; the thumb on
  // the track between them, the page's share of it (at least ThumbMinSize) or, without a page,
  // ThumbMinSize long; no thumb (and no page tracks) on a disabled host or a track too short.
  // Then the items' states.
  void Calculate(const RECT& rect) override;
  // Background, the two buttons, the thumb.
  void Draw(TCanvas* canvas) override;
  // The thumb (its drawn rectangle), the buttons, the page-up track, the page-down track; else
  // sbpNone.
  TKelpScrollBarPart HitTest(POINT point) const;
  // The new position for Code, within the range, offered to the host; what the host took
  // becomes the position.
  void Scroll(TScrollCode code);
  // Scroll with the part's code (scTrack for the thumb); nothing for sbpNone.
  void ScrollByPart(TKelpScrollBarPart part);
  // Store, and when something changed the items' states follow.
  void SetHotPart(TKelpScrollBarPart part);
  void SetParts(TKelpScrollBarPart hot, TKelpScrollBarPart pressed);

  // --- Input ---
  // Left and middle buttons only.
  void MouseDown(TMouseButton button, TShiftState shift, POINT point) override;
  void MouseLeave() override;
  void MouseMove(TShiftState shift, POINT point) override;
  void MouseUp(TMouseButton button, TShiftState shift, POINT point) override;
  // Ends a press: the repeat stops; a thumb drag reports scPosition from the thumb; then
  // scEndScroll. Nothing when nothing is pressed.
  void CancelPress();
  void Dispatch(TMessage& message) override;

private:
  TOwned<TKelpScrollBarViewInfoItem> FButtonDown;
  TOwned<TKelpScrollBarViewInfoItem> FButtonUp;
  TOwned<TKelpScrollBarViewInfoItem> FThumb;
  RECT FPageUpBounds{};
  RECT FPageDownBounds{};
  TKelpScrollBarPart FHotPart = sbpNone;
  TScrollBarKind FKind;
  IKelpScrollBar* FHost;
  POINT FDragStart{};
  TKelpScrollBarPart FPressedPart = sbpNone;
  POINT FThumbStart{};
  int FMax = 100;
  int FMin = 0;
  int FPage = 0;
  int FPosition = 0;
  uint16_t FSmallChange = 1;
  IKelpScrollBarAppearance* FStyle;
  int FThumbMinSize = 0;
  TOwned<TKelpTimer> FTimer;

  bool Dragging() const noexcept { return FPressedPart == sbpThumb; }
  RECT AlongBar(const RECT& r) const noexcept;
  POINT AlongBar(POINT p) const noexcept;
  int AlongBar(SIZE s) const noexcept;
  int ClampPosition(int64_t value) const noexcept;
  void CalculateParts();
  int PositionFromThumb() const;
  void TrackThumb(POINT point);
  void UpdateItemStates();
  void TimerTick(TObject* sender);
  void CMCancelMode(TMessage& message);
};
