#pragma once
// The scroll bars a compound control draws itself, and the scrolling content view info that owns
// them. Both are view infos of the engine (TKelpCompoundControlSubClass): they are laid out,
// hit-tested and painted with the rest of the view-info tree, their parts are the engine's
// hovered and pressed objects, and the thumb is dragged through the engine's drag-and-drop
// controller. The look is the engine's TKelpStyleScrollBox.
//
// A scrolling view info derives from TKelpCompoundControlScrollContainerViewInfo and measures its
// content in CalculateContentLayout (SetContentSize); the container keeps the viewport (the scroll
// position), shows a bar only where the content is larger than the client area, and turns scroll
// codes and wheel notches into viewport changes. The engine that owns it forwards its own
// ScrollHorizontally, ScrollVertically and ProcessMouseWheel to the container.
//
// Main thread only. The repeat timers of the buttons and the track live only while they are held;
// whether the left button is still down is read through kpLeftMouseButtonDown.
#include "Kelp.UI.Controls.CompoundControl.SubClass.h"

#include <cstdint>

// ---- The left button's state -----------------------------------------------------------------

// Whether the left mouse button is down now (GetKeyState), read through one replaceable function
// so that tests can hold and release it without real input. Only tests replace it.
using TKelpLeftMouseButtonDownFunc = bool (*)() noexcept;
bool kpLeftMouseButtonDown() noexcept;
// Makes Func the source (null puts the system's back); answers the one it replaced.
TKelpLeftMouseButtonDownFunc kpSetLeftMouseButtonDownFunc(TKelpLeftMouseButtonDownFunc func) noexcept;

// ---- Scroll bars -----------------------------------------------------------------------------

// The range, step, page and position of one scroll bar.
struct TKelpCompoundControlScrollInfo {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t LineSize = 0;
  int32_t Page = 0;
  int32_t Position = 0;
  bool operator==(const TKelpCompoundControlScrollInfo&) const = default;
};

class TKelpCompoundControlScrollBarViewInfo;
class TKelpCompoundControlScrollBarThumbnailViewInfo;

using TKelpCompoundControlScrollEvent = TDelegate<void(TObject* sender, int position)>;

// A button or the thumb of a bar. Its state follows the engine's hovered and pressed objects; it
// draws in the disabled state while the engine is disabled, and leaving the hover cross-fades
// while the library's UI animations are on.
class TKelpCompoundControlScrollBarPartViewInfo : public TKelpCompoundControlCustomViewInfo,
                                                  public IKelpHotTrackObject,
                                                  public IKelpPressableObject,
                                                  public IKelpAnimateControl {
  PLATFORM_CLASS(TKelpCompoundControlScrollBarPartViewInfo, TKelpCompoundControlCustomViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  TKelpCompoundControlScrollBarPartViewInfo(TKelpCompoundControlScrollBarViewInfo* owner, TKelpScrollBarPart part);
  // Ends its animations without repainting.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpCompoundControlScrollBarViewInfo* Owner() const noexcept { return FOwner; }
  TKelpScrollBarPart Part() const noexcept { return FPart; }
  TKelpButtonState State() const noexcept { return FState; }
  // The state the part is drawn in: bstDisabled while the engine is disabled, else State.
  TKelpButtonState DrawnState() const;
  // Nothing when unchanged. Its running animations end; from hover to normal with the UI
  // animations on, the old look fades out over the new one. Then the part is invalidated. Raises
  // ENotEnoughGraphicResources when the fade's pictures cannot be made (the state is then kept).
  void SetState(TKelpButtonState value);
  // Pressed while it is the engine's pressed object, hover while it is the hovered one, else
  // normal.
  void UpdateState();

  // The hit object, with chtScrollBar.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The running fade, else the style's picture of the part in DrawnState.
  void DoDraw(TCanvas* canvas) override;
  void STDMETHODCALLTYPE UpdateHotTrack(TKelpHotTrackAction action) override { UpdateState(); }
  // Both only UpdateState here.
  void STDMETHODCALLTYPE MouseDown(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;
  void STDMETHODCALLTYPE MouseUp(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;
  // A step of the fade: the part repaints at once.
  void STDMETHODCALLTYPE Animate() override;

private:
  TKelpCompoundControlScrollBarViewInfo* FOwner;
  TKelpScrollBarPart FPart;
  TKelpButtonState FState = bstNormal;
  bool FDestroying = false;

  void DrawState(TCanvas* canvas, const RECT& rect, TKelpButtonState state);
};

// A line button: a left press scrolls one line at once, again after 400 ms and then every 60 ms
// until the release (or until the left button is found up), wherever the cursor goes meanwhile.
class TKelpCompoundControlScrollBarButtonViewInfo : public TKelpCompoundControlScrollBarPartViewInfo {
  PLATFORM_CLASS(TKelpCompoundControlScrollBarButtonViewInfo, TKelpCompoundControlScrollBarPartViewInfo)
public:
  static constexpr uint32_t kRepeatDelay = 400;
  static constexpr uint32_t kRepeatInterval = 60;

  using TKelpCompoundControlScrollBarPartViewInfo::TKelpCompoundControlScrollBarPartViewInfo;
  ~TKelpCompoundControlScrollBarButtonViewInfo() override;

  // Alive only while the button is held.
  TKelpTimer* RepeatTimer() const noexcept { return FRepeatTimer.get(); }
  // One line up (or left) for the line-up button, one line down (or right) for the other.
  void Click();

  void STDMETHODCALLTYPE MouseDown(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;
  void STDMETHODCALLTYPE MouseUp(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;

private:
  TOwned<TKelpTimer> FRepeatTimer;

  void RepeatTimerTick(TObject* sender);
};

// The thumb: the engine's drag-and-drop controller drags it.
class TKelpCompoundControlScrollBarThumbnailViewInfo : public TKelpCompoundControlScrollBarPartViewInfo,
                                                       public IKelpDraggableObject {
  PLATFORM_CLASS(TKelpCompoundControlScrollBarThumbnailViewInfo, TKelpCompoundControlScrollBarPartViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TKelpCompoundControlScrollBarPartViewInfo::TKelpCompoundControlScrollBarPartViewInfo;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
  // A TKelpCompoundControlScrollBarThumbnailDragObject for this thumb; the caller owns it.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;
};

// One drag of a thumb. The position follows the thumb's leading edge; while the pointer is more
// than 120 pixels (whatever the DPI) away from the bar, the bar goes back to the position the
// drag started from, and coming back resumes the drag. A cancelled drag ends at that position.
class TKelpCompoundControlScrollBarThumbnailDragObject : public TKelpCompoundControlDragObject {
  PLATFORM_CLASS(TKelpCompoundControlScrollBarThumbnailDragObject, TKelpCompoundControlDragObject)
public:
  static constexpr int kSnapBackDistance = 120;

  explicit TKelpCompoundControlScrollBarThumbnailDragObject(TKelpCompoundControlScrollBarThumbnailViewInfo* thumb)
      : FThumb(thumb) {}

  TKelpCompoundControlScrollBarThumbnailViewInfo* Thumb() const noexcept { return FThumb; }
  const RECT& StartBounds() const noexcept { return FStartBounds; }
  int SavedPosition() const noexcept { return FSavedPosition; }

  // Notes where the thumb and the position stand; True.
  bool DragStart() override;
  // Moves the thumb along the bar only, its leading edge kept within ThumbTrackArea; the deltas
  // leave as the distance the thumb really moved.
  void DragMove(POINT p, int& deltaX, int& deltaY) override;
  // A cancelled drag scrolls back to SavedPosition; the thumb's state follows the engine.
  void DragFinished(bool canceled) override;

private:
  TKelpCompoundControlScrollBarThumbnailViewInfo* FThumb;
  RECT FStartBounds{};
  int FSavedPosition = 0;
};

// A horizontal or vertical bar: its background, two line buttons and the thumb. Its own area
// outside them is the track: a left press pages towards the point, at once and then every 60 ms
// while the left button stays down, until the thumb reaches the cursor; a middle press or a left
// press with Shift moves the thumb's centre to the point. Hidden (zero thickness, no hit test)
// while no scrolling is needed.
class TKelpCompoundControlScrollBarViewInfo : public TKelpCompoundControlContainerViewInfo,
                                              public IKelpPressableObject {
  PLATFORM_CLASS(TKelpCompoundControlScrollBarViewInfo, TKelpCompoundControlContainerViewInfo)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr uint32_t kRepeatDelay = 400;
  static constexpr uint32_t kRepeatInterval = 60;

  TKelpCompoundControlScrollBarViewInfo(TKelpCompoundControlSubClass* subClass, TScrollBarKind kind);
  ~TKelpCompoundControlScrollBarViewInfo() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TScrollBarKind Kind() const noexcept { return FKind; }
  // The thumb length the page asks for, at least 1.
  int ThumbSize() const noexcept { return FThumbSize; }
  // The last SetParams, Page folded into Max for a thumb that cannot be resized.
  const TKelpCompoundControlScrollInfo& ScrollInfo() const noexcept { return FScrollInfo; }
  // Alive only while the track is held.
  TKelpTimer* RepeatTimer() const noexcept { return FRepeatTimer.get(); }
  // The thumb texture's content offsets along the bar (those across it are 0): how far the
  // thumb's picture overhangs its logical rectangle.
  const RECT& ThumbExtends() const noexcept { return FThumbExtends; }
  // Where the thumb's leading edge may stand: the track less the thumb's length.
  const RECT& ThumbTrackArea() const noexcept { return FThumbTrackArea; }
  bool Visible() const noexcept { return FVisible; }
  TKelpCompoundControlScrollEvent OnScroll;

  // Null until the first layout.
  TKelpCompoundControlScrollBarButtonViewInfo* LineDownButton() const noexcept { return FLineDownButton; }
  TKelpCompoundControlScrollBarButtonViewInfo* LineUpButton() const noexcept { return FLineUpButton; }
  TKelpCompoundControlScrollBarThumbnailViewInfo* Thumb() const noexcept { return FThumb; }
  TKelpStyleScrollBox* Style() const;

  // Takes Info; a thumb that cannot be resized takes the page off Max and shows none. Visible
  // when the page is smaller than the range; then laid out again.
  void SetParams(const TKelpCompoundControlScrollInfo& info);
  // 0 while hidden; else the background texture's frame width (vertical) or height
  // (horizontal).
  int GetScrollBarSize() const;
  // OnScroll with Position.
  void Scroll(int position);
  // The signed distance from the thumb's centre to P along the bar, at most ThumbSize long.
  int CalculatePageDelta(POINT p) const;
  // One step of Sign's length towards the point under the cursor, while the bar itself is the
  // engine's hit object and the thumb has not reached that point.
  void PageTowards(int sign);
  // The thumb's centre goes to P (along the bar), as a drag would take it there.
  void DragThumbTo(POINT p);

  virtual bool IsThumbResizable();

  // The parts are made when the bar has none; a visible bar lays out its buttons (a buttons
  // frame long), the thumb and ThumbTrackArea on a layout or structure change.
  void DoCalculate(TKelpCompoundControlChanges changes) override;
  // The bar or one of its parts, with chtScrollBar.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The background, then the parts.
  void DoDraw(TCanvas* canvas) override;
  // The line-down button, the line-up button, the thumb.
  void RecreateSubCells() override;
  // The track's press and release.
  void STDMETHODCALLTYPE MouseDown(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;
  void STDMETHODCALLTYPE MouseUp(TMouseButton button, TShiftState shift, TKelpHitTestInfo* hitTest) override;

protected:
  friend class TKelpCompoundControlScrollContainerViewInfo;
  // Shows or hides the bar whatever its parameters say, and lays it out again when that changed.
  void SetVisible(bool value);

private:
  TScrollBarKind FKind;
  int FThumbSize = 1;
  TKelpCompoundControlScrollInfo FScrollInfo;
  TOwned<TKelpTimer> FRepeatTimer;
  int FRepeatStep = 0;
  RECT FThumbExtends{};
  RECT FThumbTrackArea{};
  bool FVisible = false;
  TKelpCompoundControlScrollBarButtonViewInfo* FLineDownButton = nullptr;
  TKelpCompoundControlScrollBarButtonViewInfo* FLineUpButton = nullptr;
  TKelpCompoundControlScrollBarThumbnailViewInfo* FThumb = nullptr;

  void CalculateParts();
  void RepeatTimerTick(TObject* sender);
};

// ---- The scroll container --------------------------------------------------------------------

// The base of every scrolling content view info. Bounds less the visible bars is ClientBounds;
// the viewport is the content point shown at its top-left, kept within 0 .. content size less
// client size. Content coordinates start at (0, 0).
class TKelpCompoundControlScrollContainerViewInfo : public TKelpCompoundControlContainerViewInfo {
  PLATFORM_CLASS(TKelpCompoundControlScrollContainerViewInfo, TKelpCompoundControlContainerViewInfo)
public:
  using TKelpCompoundControlContainerViewInfo::TKelpCompoundControlContainerViewInfo;
  ~TKelpCompoundControlScrollContainerViewInfo() override;
  // The two bars from CreateScrollBar, bound to the viewport.
  void AfterConstruction() override;

  TKelpCompoundControlScrollBarViewInfo* HScrollBar() const noexcept { return FHScrollBar.get(); }
  TKelpCompoundControlScrollBarViewInfo* VScrollBar() const noexcept { return FVScrollBar.get(); }
  // The corner between two visible bars; empty unless both show.
  const RECT& SizeGripArea() const noexcept { return FSizeGripArea; }
  const RECT& ClientBounds() const noexcept { return FClientBounds; }
  SIZE ContentSize() const noexcept { return FContentSize; }
  int ViewportX() const noexcept { return FViewportX; }
  int ViewportY() const noexcept { return FViewportY; }

  POINT GetViewport() const noexcept { return POINT{FViewportX, FViewportY}; }
  // SetViewportX, then SetViewportY.
  void SetViewport(POINT p);
  // Value clamped to 0 .. content width less client width; a change goes to ContentScrolled.
  void SetViewportX(int value);
  // Value clamped to 0 .. content height less client height; a change goes to ContentScrolled.
  void SetViewportY(int value);
  // The viewport for a scroll code.
  void ScrollHorizontally(int scrollCode);
  void ScrollVertically(int scrollCode);
  // TKelpMouseWheel::GetScrollLines(Shift) lines down or up; with Shift, right or left instead.
  void ScrollByMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift);
  // Bit 0: the horizontal bar shows; bit 1: the vertical one.
  int GetScrollBarsVisibility() const;
  // Where a scroll code takes the position, before the viewport setters clamp it: a line up or
  // down, a page up or down, Min for SB_TOP, Max for SB_BOTTOM; any other code keeps the
  // position. 0 when no scrolling is needed.
  int CalculateScrollPos(TScrollBarKind kind, int scrollCode);

  // Bounds, the bars and ClientBounds; the content is measured on a layout or structure change,
  // and the bars follow it (and the viewport is clamped again) on those and on a viewport change.
  void Calculate(const RECT& rect, TKelpCompoundControlChanges changes) override;
  // ClientBounds is Bounds less the bars.
  void CalculateSubCells(TKelpCompoundControlChanges changes) override;
  // The horizontal bar, the vertical bar, then the content.
  void DoCalculateHitTest(TKelpHitTestInfo* hitTest) override;
  // The content clipped to Bounds, the size grip, then the bars.
  void DoDraw(TCanvas* canvas) override;

  virtual TKelpCompoundControlScrollBarViewInfo* CreateScrollBar(TScrollBarKind kind);
  // Min 0, LineSize 5, Max the content size less 1, Page the client size, Position the viewport.
  // True when scrolling is needed (Max >= Page and Min < Max).
  virtual bool GetScrollInfo(TScrollBarKind kind, TKelpCompoundControlScrollInfo& info);
  // Measures the content: SetContentSize.
  virtual void CalculateContentLayout() = 0;
  // The bar's parameters from GetScrollInfo, all zero when no scrolling is needed.
  virtual void UpdateScrollBar(TKelpCompoundControlScrollBarViewInfo* scrollBar);
  // The engine recalculates for the new viewport and repaints at once unless it is locked.
  virtual void ContentScrolled(int deltaX, int deltaY);
  // Both bars and the viewport follow the content. When that shows or hides a bar, the client
  // area changed and everything is calculated again, until the bars stay as they are; should the
  // bars come back to a layout already tried (each layout asks for the other bar), both show.
  virtual void UpdateScrollBars();

protected:
  void SetContentSize(SIZE value) noexcept { FContentSize = value; }
  // Lays the bars out along R's bottom and right edges and takes them off R.
  void CalculateScrollBarsPosition(RECT& rect);

private:
  TOwned<TKelpCompoundControlScrollBarViewInfo> FHScrollBar;
  TOwned<TKelpCompoundControlScrollBarViewInfo> FVScrollBar;
  RECT FSizeGripArea{};
  int FViewportX = 0;
  int FViewportY = 0;
  RECT FClientBounds{};
  SIZE FContentSize{};
  // The bar layouts tried during one recalculation loop (bit per visibility), and whether both
  // bars are kept shown until it ends.
  uint8_t FLayoutsTried = 0;
  bool FBothBarsKept = false;

  void RecalculateForScrollBars(int visibilityBefore);
  void HorizontalScroll(TObject* sender, int position) { SetViewportX(position); }
  void VerticalScroll(TObject* sender, int position) { SetViewportY(position); }
};
