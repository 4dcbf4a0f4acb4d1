/*
 * Lays out, paints and drives self-drawn scroll bars and keeps the viewport of the scrolling area
 * that owns them. Input on a button, the track or the thumb ends in the bar's Scroll, whose event
 * sets the container's viewport; the change goes to the engine, and the recalculation that follows
 * hands new parameters back to the bars through SetParams. A bar therefore does not store a
 * requested position itself. Content size and client area depend on which bars show, so the
 * container measures first, updates the bars next, and repeats the layout when their visibility
 * changed.
 */
#include "Kelp.UI.Controls.CompoundControl.ScrollBars.h"

#include "Kelp.Geometry.h"
#include "Kelp.Math.h"
#include "Kelp.UI.Animation.h"
#include "Kelp.UI.Controls.Base.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// GetKeyState reports a held key in its high bit; the low bit is a toggle state and must not count
// as down.
bool SystemLeftMouseButtonDown() noexcept { return (GetKeyState(VK_LBUTTON) & 0x8000) != 0; }

// Never null, because the setter swaps null for the system reader; kpLeftMouseButtonDown can call
// it without a check.
TKelpLeftMouseButtonDownFunc gLeftMouseButtonDown = &SystemLeftMouseButtonDown;

// Runs Action when the scope ends, also by an exception.
template <class F>
class TScrollBarsAtScopeEnd {
public:
  explicit TScrollBarsAtScopeEnd(F action) : FAction(std::move(action)) {}
  // Also runs while an exception unwinds. Destructors are noexcept by default, so an Action that
  // throws would end the program.
  ~TScrollBarsAtScopeEnd() { FAction(); }
  // A copy would run the action a second time.
  TScrollBarsAtScopeEnd(const TScrollBarsAtScopeEnd&) = delete;
  TScrollBarsAtScopeEnd& operator=(const TScrollBarsAtScopeEnd&) = delete;

private:
  F FAction;
};

// Sums of positions, steps and sizes are made in 64 bits and saturate here, so a value near
// INT_MAX stops at the limit and does not wrap to the other end.
int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

int Sign(int value) { return (value > 0) - (value < 0); }

// A bar is laid out as if it were vertical: a horizontal one swaps X and Y on the way in and on
// the way out, so "top" and "bottom" below mean "leading" and "trailing" along the bar.
RECT Transposed(const RECT& r) { return RECT{r.top, r.left, r.bottom, r.right}; }

// The swap is its own inverse, so the same call converts into bar coordinates and back again.
RECT AlongBar(TScrollBarKind kind, const RECT& r) { return kind == sbVertical ? r : Transposed(r); }

POINT AlongBar(TScrollBarKind kind, POINT p) { return kind == sbVertical ? p : POINT{p.y, p.x}; }

// The length along the bar: a frame 16 wide and 20 high gives 20 for a vertical bar and 16 for a
// horizontal one.
int AlongBar(TScrollBarKind kind, SIZE s) { return kind == sbVertical ? s.cy : s.cx; }

// Halves round towards zero: 45 to 70 has its centre at 57. Paging and DragThumbTo both measure
// from this value, so they agree on when the thumb has arrived.
int CentreAlongBar(TScrollBarKind kind, const RECT& r) {
  const RECT along = AlongBar(kind, r);
  return static_cast<int>((int64_t{along.top} + along.bottom) / 2);
}

}  // namespace

bool kpLeftMouseButtonDown() noexcept { return gLeftMouseButtonDown(); }

TKelpLeftMouseButtonDownFunc kpSetLeftMouseButtonDownFunc(TKelpLeftMouseButtonDownFunc func) noexcept {
  const TKelpLeftMouseButtonDownFunc previous = gLeftMouseButtonDown;
  gLeftMouseButtonDown = func != nullptr ? func : &SystemLeftMouseButtonDown;
  return previous;
}

// ---- TKelpCompoundControlScrollBarPartViewInfo ------------------------------------------------

TKelpCompoundControlScrollBarPartViewInfo::TKelpCompoundControlScrollBarPartViewInfo(
    TKelpCompoundControlScrollBarViewInfo* owner, TKelpScrollBarPart part)
    : TKelpCompoundControlCustomViewInfo(owner->SubClass()), FOwner(owner), FPart(part) {}

void TKelpCompoundControlScrollBarPartViewInfo::BeforeDestruction() {
  // Must be set before RemoveOwner, which may end a running fade and so call Animate on this
  // half-destroyed part.
  FDestroying = true;
  if (kpAnimationManagerExists())
    AnimationManager()->RemoveOwner(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpCompoundControlScrollBarPartViewInfo::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpHotTrackObject, IKelpPressableObject, IKelpAnimateControl>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

// FState is left alone while the engine is disabled, so the part returns to its real state once it
// is enabled again.
TKelpButtonState TKelpCompoundControlScrollBarPartViewInfo::DrawnState() const {
  return SubClass()->Enabled() ? FState : bstDisabled;
}

void TKelpCompoundControlScrollBarPartViewInfo::SetState(TKelpButtonState value) {
  if (value == FState)
    return;
  // An old fade has to go first, or DoDraw would go on painting its frames in place of the new
  // state.
  AnimationManager()->RemoveOwner(this);
  if (FState == bstHover && value == bstNormal && kpUIAnimationEnabled()) {
    auto* fade = New<TKelpBitmapAnimation>(this, Bounds(), New<TKelpAnimatorFadeOut>());
    try {
      // Both pictures are made before FState changes. If either fails, the fade, not yet running,
      // is freed here and the part keeps its old state.
      fade->BuildFrame1([this](TCanvas* canvas, const RECT& r) { DrawState(canvas, r, FState); });
      fade->BuildFrame2([this, value](TCanvas* canvas, const RECT& r) { DrawState(canvas, r, value); });
    } catch (...) {
      kpFree(fade);
      throw;
    }
    FState = value;
    fade->Run();
  } else {
    FState = value;
  }
  Invalidate();
}

void TKelpCompoundControlScrollBarPartViewInfo::UpdateState() {
  // Compared as TObject pointers, since the part has several base classes. Pressed is tested
  // before hovered, so a part that is both shows as pressed.
  TObject* self = this;
  if (SubClass()->PressedObject() == self)
    SetState(bstPressed);
  else if (SubClass()->HoveredObject() == self)
    SetState(bstHover);
  else
    SetState(bstNormal);
}

void TKelpCompoundControlScrollBarPartViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  hitTest->SetFlag(chtScrollBar, true);
}

// The state is a parameter, not FState, because a fade needs pictures of the old and the new look
// at the same moment.
void TKelpCompoundControlScrollBarPartViewInfo::DrawState(TCanvas* canvas, const RECT& rect, TKelpButtonState state) {
  const TKelpButtonState drawn = SubClass()->Enabled() ? state : bstDisabled;
  FOwner->Style()->DrawPart(canvas, rect, FOwner->Kind(), FPart, drawn);
}

void TKelpCompoundControlScrollBarPartViewInfo::DoDraw(TCanvas* canvas) {
  if (!AnimationManager()->Draw(this, canvas, Bounds()))
    DrawState(canvas, Bounds(), FState);
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarPartViewInfo::MouseDown(TMouseButton, TShiftState,
                                                                            TKelpHitTestInfo*) {
  UpdateState();
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarPartViewInfo::MouseUp(TMouseButton, TShiftState,
                                                                          TKelpHitTestInfo*) {
  UpdateState();
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarPartViewInfo::Animate() {
  // An animation ended by the part's own destruction repaints nothing: the engine may be going
  // too.
  if (FDestroying)
    return;
  Invalidate();
  SubClass()->Update();
}

// ---- TKelpCompoundControlScrollBarButtonViewInfo ----------------------------------------------

TKelpCompoundControlScrollBarButtonViewInfo::~TKelpCompoundControlScrollBarButtonViewInfo() = default;

// The target may lie outside the range; the container's viewport setters clamp it. With Position
// 20 and LineSize 5, line-up asks for 15 and line-down for 25.
void TKelpCompoundControlScrollBarButtonViewInfo::Click() {
  const TKelpCompoundControlScrollInfo& info = Owner()->ScrollInfo();
  const int64_t step = Part() == sbpLineUp ? -int64_t{info.LineSize} : int64_t{info.LineSize};
  Owner()->Scroll(ClampToInt(info.Position + step));
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarButtonViewInfo::MouseDown(TMouseButton button, TShiftState shift,
                                                                              TKelpHitTestInfo* hitTest) {
  if (button == mbLeft) {
    // The first line scrolls on the press itself; the timer adds the later ones.
    Click();
    if (!FRepeatTimer)
      FRepeatTimer.reset(TKelpTimer::CreateEx(
          TNotifyEvent::Bind<&TKelpCompoundControlScrollBarButtonViewInfo::RepeatTimerTick>(this), kRepeatDelay));
    // A timer left from an earlier press may already run at the short interval, so the long first
    // delay is set again before the restart.
    FRepeatTimer->SetInterval(kRepeatDelay);
    FRepeatTimer->Restart();
  }
  inherited::MouseDown(button, shift, hitTest);
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarButtonViewInfo::MouseUp(TMouseButton button, TShiftState shift,
                                                                            TKelpHitTestInfo* hitTest) {
  // The release of any mouse button ends the repeat, not just that of the left one.
  FRepeatTimer.reset();
  inherited::MouseUp(button, shift, hitTest);
}

void TKelpCompoundControlScrollBarButtonViewInfo::RepeatTimerTick(TObject*) {
  // A release the button never heard of (the engine forgot its pressed object on a structure
  // change) would otherwise leave it scrolling to the end.
  if (!kpLeftMouseButtonDown()) {
    FRepeatTimer.reset();
    return;
  }
  // The first tick shortens the wait from 400 to 60 ms; later ticks set the same value again.
  FRepeatTimer->SetInterval(kRepeatInterval);
  Click();
}

// ---- TKelpCompoundControlScrollBarThumbnailViewInfo -------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpCompoundControlScrollBarThumbnailViewInfo::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpDraggableObject>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

TKelpCompoundControlDragObject* STDMETHODCALLTYPE
TKelpCompoundControlScrollBarThumbnailViewInfo::CreateDragObject(TKelpHitTestInfo*) {
  return New<TKelpCompoundControlScrollBarThumbnailDragObject>(this);
}

// ---- TKelpCompoundControlScrollBarThumbnailDragObject -----------------------------------------

bool TKelpCompoundControlScrollBarThumbnailDragObject::DragStart() {
  // The pixel bounds are kept beside the position because a thumb can rest between two positions,
  // where the position alone would not bring it back to the same place.
  FStartBounds = FThumb->Bounds();
  FSavedPosition = FThumb->Owner()->ScrollInfo().Position;
  return true;
}

// Turns a pixel distance into a position, the reverse of CalculateParts. With a thumb area from 20
// to 95, Min 0, Max 399 and Page 100, there are 300 steps over 75 pixels; dragging the edge from
// 20 to 45 gives 25 * 300 / 75 = 100.
void TKelpCompoundControlScrollBarThumbnailDragObject::DragMove(POINT p, int& deltaX, int& deltaY) {
  TKelpCompoundControlScrollBarViewInfo* bar = FThumb->Owner();
  const TScrollBarKind kind = bar->Kind();
  const RECT extends = AlongBar(kind, bar->ThumbExtends());
  const RECT track = AlongBar(kind, bar->ThumbTrackArea());
  RECT thumb = AlongBar(kind, FThumb->Bounds());
  // Bounds include the picture's overhang, while ThumbTrackArea is meant for the logical edge. The
  // overhang comes off here and goes back on before the thumb is placed.
  thumb.top += extends.top;
  thumb.bottom -= extends.bottom;

  const int wanted = kind == sbVertical ? deltaY : deltaX;
  // On a bar with no track left, the thumb length of 1 puts the area's bottom above its top. The
  // std::max keeps the upper bound from falling below the lower one, which std::clamp requires.
  const int64_t edge = std::clamp<int64_t>(int64_t{thumb.top} + wanted, track.top, std::max(track.top, track.bottom));
  int moved = static_cast<int>(edge - thumb.top);

  // The reach is tested in real coordinates with the untransposed point, and it extends to all
  // four sides of the bar.
  RECT reach = bar->Bounds();
  InflateRect(&reach, kSnapBackDistance, kSnapBackDistance);
  if (PtInRect(&reach, p)) {
    OffsetRect(&thumb, 0, moved);
    const TKelpCompoundControlScrollInfo& info = bar->ScrollInfo();
    const int trackLength = track.bottom - track.top;
    const int64_t range = int64_t{info.Max} - info.Min + 1 - info.Page;
    // Without room to move, the division has no base and the position stays at Min.
    const int offset = trackLength > 0 ? kpMulDiv(thumb.top - track.top, ClampToInt(range), trackLength) : 0;
    bar->Scroll(ClampToInt(int64_t{info.Min} + offset));
    thumb.top -= extends.top;
    thumb.bottom += extends.bottom;
    // The scroll laid the bar out for the new position; the thumb stays under the pointer
    // between two positions.
    FThumb->Calculate(AlongBar(kind, thumb), cccnLayout);
  } else {
    // Has to be taken before the scroll and the layout move the thumb. A thumb now at 50 that
    // started at 20 reports -30.
    moved = AlongBar(kind, FStartBounds).top - AlongBar(kind, FThumb->Bounds()).top;
    bar->Scroll(FSavedPosition);
    FThumb->Calculate(FStartBounds, cccnLayout);
  }
  bar->Invalidate();
  deltaX = kind == sbHorizontal ? moved : 0;
  deltaY = kind == sbVertical ? moved : 0;
}

void TKelpCompoundControlScrollBarThumbnailDragObject::DragFinished(bool canceled) {
  if (canceled) {
    TKelpCompoundControlScrollBarViewInfo* bar = FThumb->Owner();
    bar->Scroll(FSavedPosition);
    // Also when the position did not change, the thumb goes back to where the position puts it.
    bar->Calculate(bar->Bounds(), cccnLayout);
    bar->Invalidate();
  }
  // A part that was pressed during the drag would keep that look unless it asked the engine again
  // here.
  FThumb->UpdateState();
}

// ---- TKelpCompoundControlScrollBarViewInfo ----------------------------------------------------

TKelpCompoundControlScrollBarViewInfo::TKelpCompoundControlScrollBarViewInfo(TKelpCompoundControlSubClass* subClass,
                                                                             TScrollBarKind kind)
    : TKelpCompoundControlContainerViewInfo(subClass), FKind(kind) {}

TKelpCompoundControlScrollBarViewInfo::~TKelpCompoundControlScrollBarViewInfo() = default;

HRESULT STDMETHODCALLTYPE TKelpCompoundControlScrollBarViewInfo::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpPressableObject>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

TKelpStyleScrollBox* TKelpCompoundControlScrollBarViewInfo::Style() const { return SubClass()->Style(); }

bool TKelpCompoundControlScrollBarViewInfo::IsThumbResizable() { return Style()->IsThumbResizable(FKind); }

// Folding the page into Max keeps the number of steps: Max 399 with Page 100 becomes Max 299 with
// Page 0, 300 steps either way.
void TKelpCompoundControlScrollBarViewInfo::SetParams(const TKelpCompoundControlScrollInfo& info) {
  FScrollInfo = info;
  if (!IsThumbResizable()) {
    FScrollInfo.Max -= FScrollInfo.Page;
    FScrollInfo.Page = 0;
  }
  // Max is inclusive, so the range is Max - Min + 1. All-zero parameters give 1 < 1 and hide the
  // bar; so does a content one pixel larger than the page, as with Page 100 and Max 100.
  FVisible = int64_t{FScrollInfo.Page} + 1 < int64_t{FScrollInfo.Max} - FScrollInfo.Min + 1;
  Calculate(Bounds(), cccnLayout);
}

void TKelpCompoundControlScrollBarViewInfo::SetVisible(bool value) {
  if (value == FVisible)
    return;
  FVisible = value;
  Calculate(Bounds(), cccnLayout);
}

// The thickness across the bar, which the container takes off its client area. Without a
// background texture it is 0 even for a visible bar.
int TKelpCompoundControlScrollBarViewInfo::GetScrollBarSize() const {
  if (!FVisible)
    return 0;
  const TKelpResourceTexture* background = Style()->GetTexture(FKind, sbpNone);
  if (background == nullptr)
    return 0;
  const SIZE frame = background->GetFrameSize();
  return FKind == sbVertical ? frame.cx : frame.cy;
}

// FScrollInfo stays as it is here. The new position arrives through SetParams once the owner has
// accepted and clamped it; without a handler nothing happens.
void TKelpCompoundControlScrollBarViewInfo::Scroll(int position) {
  if (OnScroll)
    OnScroll(this, position);
}

void TKelpCompoundControlScrollBarViewInfo::DoCalculate(TKelpCompoundControlChanges changes) {
  inherited::DoCalculate(changes);
  if (ChildCount() == 0)
    RecreateSubCells();
  // The part pointers are null while RecreateSubCells rebuilds them, so a layout in that time
  // leaves the parts alone. A hidden bar keeps the last bounds of its parts.
  if (FVisible && (changes & (cccnLayout | cccnStruct)) && FLineDownButton != nullptr && FLineUpButton != nullptr &&
      FThumb != nullptr)
    CalculateParts();
}

// Example for a vertical bar from 0 to 140 with 20 pixel buttons, Min 0, Max 399, Page 100 and no
// overhang: the track is 20 to 120, the thumb 100 * 100 / 400 = 25 long, and its leading edge may
// stand from 20 to 95. Position 100 of 300 steps moves it by 75 * 100 / 300 = 25, to 45.
void TKelpCompoundControlScrollBarViewInfo::CalculateParts() {
  TKelpStyleScrollBox* style = Style();
  const TKelpResourceTexture* thumbTexture = style->GetTexture(FKind, sbpThumb);
  const TKelpResourceTexture* buttons = style->GetTexture(FKind, sbpLineUp);

  RECT extends = AlongBar(FKind, thumbTexture != nullptr ? thumbTexture->GetContentOffsets() : RECT{});
  // The thumb moves along the bar and fills its width, so an overhang across it plays no part.
  extends.left = 0;
  extends.right = 0;
  FThumbExtends = AlongBar(FKind, extends);

  RECT track = AlongBar(FKind, Bounds());
  const int buttonSize = buttons != nullptr ? AlongBar(FKind, buttons->GetFrameSize()) : 0;
  // Line-down takes its strip first and line-up takes one from what is left; the remainder is the
  // track.
  const RECT lineDown = kpRectStrip(track, kpStripBottom, buttonSize);
  track.bottom = lineDown.top;
  const RECT lineUp = kpRectStrip(track, kpStripTop, buttonSize);
  track.top = lineUp.bottom;
  FLineDownButton->Calculate(AlongBar(FKind, lineDown), cccnLayout);
  FLineUpButton->Calculate(AlongBar(FKind, lineUp), cccnLayout);

  const int trackLength = track.bottom - track.top;
  const int64_t range = int64_t{FScrollInfo.Max} - FScrollInfo.Min + 1;
  // FThumbSize stays the proportional length even where the drawn thumb is made longer below;
  // paging uses it as its step.
  FThumbSize = std::max(1, range > 0 ? kpMulDiv(FScrollInfo.Page, trackLength, ClampToInt(range)) : 0);
  const int frameLength = thumbTexture != nullptr ? AlongBar(FKind, thumbTexture->GetFrameSize()) : 0;
  // The thumb is not drawn shorter than its texture frame less the overhang, but the track limits
  // that. A 30 pixel frame with an overhang of 2 at each end asks for 26, so a proportional 25
  // grows to 26.
  const int minLength = std::min(frameLength - static_cast<int>(extends.top + extends.bottom), trackLength);
  const int thumbLength = std::max(FThumbSize, minLength);

  RECT thumbArea = track;
  thumbArea.bottom -= thumbLength;
  FThumbTrackArea = AlongBar(FKind, thumbArea);

  // A visible bar has Page + 1 < range: at least two steps.
  const int64_t steps = range - FScrollInfo.Page;
  // A position out of range, as after the content shrank, puts the thumb at an end of its area and
  // not outside it.
  const int64_t done = std::clamp<int64_t>(int64_t{FScrollInfo.Position} - FScrollInfo.Min, 0, steps);
  const int offset =
      steps > 0 ? kpMulDiv(thumbArea.bottom - thumbArea.top, ClampToInt(done), ClampToInt(steps)) : 0;
  RECT thumb = kpRectStrip(thumbArea, kpStripTop, thumbLength);
  OffsetRect(&thumb, 0, offset);
  thumb.top -= extends.top;
  thumb.bottom += extends.bottom;
  FThumb->Calculate(AlongBar(FKind, thumb), cccnLayout);
}

void TKelpCompoundControlScrollBarViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  inherited::DoCalculateHitTest(hitTest);
  hitTest->SetFlag(chtScrollBar, true);
}

void TKelpCompoundControlScrollBarViewInfo::DoDraw(TCanvas* canvas) {
  Style()->DrawPart(canvas, Bounds(), FKind, sbpNone, bstNormal);
  inherited::DoDraw(canvas);
}

void TKelpCompoundControlScrollBarViewInfo::RecreateSubCells() {
  // Cleared before the inherited call, so that code it runs cannot reach the old parts through
  // these pointers.
  FLineDownButton = nullptr;
  FLineUpButton = nullptr;
  FThumb = nullptr;
  inherited::RecreateSubCells();
  FLineDownButton = New<TKelpCompoundControlScrollBarButtonViewInfo>(this, sbpLineDown);
  ChildList()->Add(FLineDownButton);
  FLineUpButton = New<TKelpCompoundControlScrollBarButtonViewInfo>(this, sbpLineUp);
  ChildList()->Add(FLineUpButton);
  FThumb = New<TKelpCompoundControlScrollBarThumbnailViewInfo>(this, sbpThumb);
  ChildList()->Add(FThumb);
}

// With the thumb from 45 to 70 and a ThumbSize of 25, a point at 100 is 43 away and gives 25,
// while one at 60 gives 3. The last step thus lands on the point and does not overshoot. When the
// thumb has its proportional length, one full step scrolls about a page.
int TKelpCompoundControlScrollBarViewInfo::CalculatePageDelta(POINT p) const {
  if (FThumb == nullptr)
    return 0;
  const int distance = AlongBar(FKind, p).y - CentreAlongBar(FKind, FThumb->Bounds());
  return Sign(distance) * std::min(std::abs(distance), FThumbSize);
}

void TKelpCompoundControlScrollBarViewInfo::PageTowards(int sign) {
  // Reads the engine's current hit test, not the point of the press, so paging follows the cursor
  // while the button is held.
  TKelpHitTestInfo* hitTest = SubClass()->HitTest();
  if (FThumb == nullptr || hitTest->HitObject != static_cast<TObject*>(this))
    return;
  const int delta = CalculatePageDelta(hitTest->HitPoint);
  // Paging does not turn round: once the thumb has reached or passed the point, the sign is 0 or
  // opposite and the tick does nothing. The timer lives on, so paging resumes if the cursor moves
  // further ahead.
  if (Sign(delta) != Sign(sign))
    return;
  const POINT target{AlongBar(FKind, hitTest->HitPoint).x, CentreAlongBar(FKind, FThumb->Bounds()) + delta};
  DragThumbTo(AlongBar(FKind, target));
}

void TKelpCompoundControlScrollBarViewInfo::DragThumbTo(POINT p) {
  if (FThumb == nullptr)
    return;
  // Only the distance along the bar counts: the drag ignores the other one, and a drag that
  // moves nothing would still round the position anew.
  const int along = AlongBar(FKind, p).y - CentreAlongBar(FKind, FThumb->Bounds());
  if (along == 0)
    return;
  // Runs a whole drag in one call, so a jump uses the same clamping and rounding as a drag by
  // hand. The drag object is freed on every way out.
  TOwned<TKelpCompoundControlDragObject> drag(FThumb->CreateDragObject(SubClass()->HitTest()));
  drag->SetController(SubClass()->DragAndDropController());
  if (!drag->DragStart())
    return;
  int deltaX = FKind == sbHorizontal ? along : 0;
  int deltaY = FKind == sbVertical ? along : 0;
  // The deltas decide how far the thumb goes; P serves DragMove's test of the distance from the
  // bar.
  drag->DragMove(p, deltaX, deltaY);
  drag->DragFinished(false);
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarViewInfo::MouseDown(TMouseButton button, TShiftState shift,
                                                                        TKelpHitTestInfo* hitTest) {
  if ((button == mbLeft && (shift & ssShift) != 0) || button == mbMiddle) {
    DragThumbTo(hitTest->HitPoint);
    return;
  }
  if (button != mbLeft)
    return;
  FRepeatTimer.reset();
  FRepeatStep = CalculatePageDelta(hitTest->HitPoint);
  // A press level with the thumb's centre has no direction to page in, so no timer is made.
  if (FRepeatStep == 0)
    return;
  FRepeatTimer.reset(TKelpTimer::CreateEx(
      TNotifyEvent::Bind<&TKelpCompoundControlScrollBarViewInfo::RepeatTimerTick>(this), kRepeatDelay));
  FRepeatTimer->Start();
  // The direct call makes the first page step at once and also sets the interval to 60 ms, so the
  // track has no longer first wait as the buttons do. If the button is already up, it drops the
  // timer and pages nothing.
  RepeatTimerTick(FRepeatTimer.get());
}

void STDMETHODCALLTYPE TKelpCompoundControlScrollBarViewInfo::MouseUp(TMouseButton, TShiftState, TKelpHitTestInfo*) {
  FRepeatTimer.reset();
}

void TKelpCompoundControlScrollBarViewInfo::RepeatTimerTick(TObject*) {
  if (!kpLeftMouseButtonDown()) {
    FRepeatTimer.reset();
    return;
  }
  FRepeatTimer->SetInterval(kRepeatInterval);
  // PageTowards uses just the sign of the step; the length is worked out anew on each tick.
  PageTowards(FRepeatStep);
}

// ---- TKelpCompoundControlScrollContainerViewInfo ----------------------------------------------

TKelpCompoundControlScrollContainerViewInfo::~TKelpCompoundControlScrollContainerViewInfo() = default;

// The bars are made here and not in a constructor because CreateScrollBar is virtual, and a call
// from a base constructor would not reach a derived override. They are not added to the child
// list, so the container lays out, hit-tests and draws them itself.
void TKelpCompoundControlScrollContainerViewInfo::AfterConstruction() {
  inherited::AfterConstruction();
  FHScrollBar.reset(CreateScrollBar(sbHorizontal));
  FHScrollBar->OnScroll =
      TKelpCompoundControlScrollEvent::Bind<&TKelpCompoundControlScrollContainerViewInfo::HorizontalScroll>(this);
  FVScrollBar.reset(CreateScrollBar(sbVertical));
  FVScrollBar->OnScroll =
      TKelpCompoundControlScrollEvent::Bind<&TKelpCompoundControlScrollContainerViewInfo::VerticalScroll>(this);
}

TKelpCompoundControlScrollBarViewInfo* TKelpCompoundControlScrollContainerViewInfo::CreateScrollBar(
    TScrollBarKind kind) {
  return New<TKelpCompoundControlScrollBarViewInfo>(SubClass(), kind);
}

void TKelpCompoundControlScrollContainerViewInfo::Calculate(const RECT& rect, TKelpCompoundControlChanges changes) {
  inherited::Calculate(rect, changes);
  // The content is measured before the bars are updated, as GetScrollInfo compares its size with
  // the client area. UpdateScrollBars can call back into Calculate when a bar appears or goes.
  if (changes & (cccnLayout | cccnStruct))
    CalculateContentLayout();
  if (changes & (cccnViewport | cccnLayout | cccnStruct))
    UpdateScrollBars();
}

void TKelpCompoundControlScrollContainerViewInfo::CalculateSubCells(TKelpCompoundControlChanges changes) {
  inherited::CalculateSubCells(changes);
  // Uses the visibility the bars have at this moment. If the content then asks for other bars,
  // RecalculateForScrollBars runs this layout again.
  FClientBounds = Bounds();
  CalculateScrollBarsPosition(FClientBounds);
}

// Each bar stops short of the other to leave the corner free. For 200 by 100 with 16 pixel bars,
// the horizontal bar covers x 0 to 184 and y 84 to 100, the vertical one x 184 to 200 and y 0 to
// 84, and the client area is 184 by 84. A hidden bar has size 0, which leaves the grip area empty.
void TKelpCompoundControlScrollContainerViewInfo::CalculateScrollBarsPosition(RECT& rect) {
  const int horizontalSize = FHScrollBar->GetScrollBarSize();
  const int verticalSize = FVScrollBar->GetScrollBarSize();
  RECT horizontal = rect;
  horizontal.top = horizontal.bottom - horizontalSize;
  horizontal.right -= verticalSize;
  FHScrollBar->Calculate(horizontal, cccnLayout);
  RECT vertical = rect;
  vertical.left = vertical.right - verticalSize;
  vertical.bottom -= horizontalSize;
  FVScrollBar->Calculate(vertical, cccnLayout);
  FSizeGripArea = RECT{FVScrollBar->Bounds().left, FHScrollBar->Bounds().top, FVScrollBar->Bounds().right,
                       FHScrollBar->Bounds().bottom};
  rect.bottom -= kpRectHeight(FHScrollBar->Bounds());
  rect.right -= kpRectWidth(FVScrollBar->Bounds());
}

bool TKelpCompoundControlScrollContainerViewInfo::GetScrollInfo(TScrollBarKind kind,
                                                                TKelpCompoundControlScrollInfo& info) {
  info = TKelpCompoundControlScrollInfo{};
  info.LineSize = 5;
  if (kind == sbHorizontal) {
    info.Max = FContentSize.cx - 1;
    info.Page = kpRectWidth(FClientBounds);
    info.Position = FViewportX;
  } else {
    // Max is the last content pixel: a height of 400 gives 399, and an empty content gives -1,
    // which the test below rejects.
    info.Max = FContentSize.cy - 1;
    info.Page = kpRectHeight(FClientBounds);
    info.Position = FViewportY;
  }
  return info.Max >= info.Page && info.Min < info.Max;
}

void TKelpCompoundControlScrollContainerViewInfo::UpdateScrollBar(TKelpCompoundControlScrollBarViewInfo* scrollBar) {
  TKelpCompoundControlScrollInfo info;
  // Cleared again because GetScrollInfo fills the fields even when it answers false; the zeros
  // make SetParams hide the bar.
  if (!GetScrollInfo(scrollBar->Kind(), info))
    info = TKelpCompoundControlScrollInfo{};
  scrollBar->SetParams(info);
}

int TKelpCompoundControlScrollContainerViewInfo::GetScrollBarsVisibility() const {
  return (FHScrollBar->Visible() ? 1 : 0) | (FVScrollBar->Visible() ? 2 : 0);
}

void TKelpCompoundControlScrollContainerViewInfo::UpdateScrollBars() {
  const int before = GetScrollBarsVisibility();
  try {
    UpdateScrollBar(FHScrollBar.get());
    UpdateScrollBar(FVScrollBar.get());
    // SetParams has just set the visibility from the numbers, so a bar that must stay is shown
    // again before the comparison with the old layout.
    if (FBothBarsKept) {
      FHScrollBar->SetVisible(true);
      FVScrollBar->SetVisible(true);
    }
    // Setting the viewport to itself clamps it to the new content and client size; nothing is
    // reported when it still fits.
    SetViewportX(FViewportX);
    SetViewportY(FViewportY);
  } catch (...) {
    // A bar may have changed before the exception. The layout is brought in line with it before
    // the exception goes on.
    if (GetScrollBarsVisibility() != before)
      RecalculateForScrollBars(before);
    throw;
  }
  if (GetScrollBarsVisibility() != before)
    RecalculateForScrollBars(before);
}

// Showing a bar narrows the client area, which may ask for the other bar; hiding one widens it.
// Where each bar's layout asks for the other one only (a content a little larger than the client
// area both ways), the loop would swap them for ever: both show then, and stay until it ends.
void TKelpCompoundControlScrollContainerViewInfo::RecalculateForScrollBars(int visibilityBefore) {
  // Each layout has one bit, 1 << visibility, so the mask is never 0 while the loop runs. That
  // marks nested calls, which must not clear the shared state.
  const bool outermost = FLayoutsTried == 0;
  if (outermost)
    FLayoutsTried = static_cast<uint8_t>(1u << visibilityBefore);
  TScrollBarsAtScopeEnd reset([this, outermost] {
    if (outermost) {
      FLayoutsTried = 0;
      FBothBarsKept = false;
    }
  });
  const int visibility = GetScrollBarsVisibility();
  // Content of 101 by 101 in an area of 100 by 100 with 16 pixel bars: the horizontal bar alone
  // leaves a height of 84, which asks for the vertical bar and drops the horizontal one, and the
  // reverse follows. The mask goes from 2 to 6, then visibility 1 turns up again and both bars are
  // kept.
  if ((FLayoutsTried & (1u << visibility)) != 0 && !FBothBarsKept) {
    FBothBarsKept = true;
    FHScrollBar->SetVisible(true);
    FVScrollBar->SetVisible(true);
  }
  FLayoutsTried = static_cast<uint8_t>(FLayoutsTried | (1u << GetScrollBarsVisibility()));
  Calculate(Bounds(), cccnLayout);
}

void TKelpCompoundControlScrollContainerViewInfo::SetViewport(POINT p) {
  SetViewportX(p.x);
  SetViewportY(p.y);
}

void TKelpCompoundControlScrollContainerViewInfo::SetViewportX(int value) {
  // The limit is negative when the content is smaller than the client area; the outer std::max
  // then gives 0. Content 400 and client 100 allow 0 to 300, so 350 becomes 300.
  const int limit = ClampToInt(int64_t{FContentSize.cx} - kpRectWidth(FClientBounds));
  const int clamped = std::max(0, std::min(value, limit));
  if (clamped == FViewportX)
    return;
  // The new value is stored before ContentScrolled, because the recalculation it starts reads
  // FViewportX again. The delta is the content's movement: going from 100 to 105 gives -5.
  const int old = std::exchange(FViewportX, clamped);
  ContentScrolled(ClampToInt(int64_t{old} - clamped), 0);
}

void TKelpCompoundControlScrollContainerViewInfo::SetViewportY(int value) {
  const int limit = ClampToInt(int64_t{FContentSize.cy} - kpRectHeight(FClientBounds));
  const int clamped = std::max(0, std::min(value, limit));
  if (clamped == FViewportY)
    return;
  const int old = std::exchange(FViewportY, clamped);
  ContentScrolled(0, ClampToInt(int64_t{old} - clamped));
}

// The deltas are unused here and serve overrides that want the distance moved.
void TKelpCompoundControlScrollContainerViewInfo::ContentScrolled(int, int) {
  SubClass()->Changed(cccnViewport);
  SubClass()->Update();
}

// SB_LINELEFT, SB_PAGERIGHT and the other horizontal codes have the same values as these vertical
// ones, so one switch serves both bars.
int TKelpCompoundControlScrollContainerViewInfo::CalculateScrollPos(TScrollBarKind kind, int scrollCode) {
  TKelpCompoundControlScrollInfo info;
  if (!GetScrollInfo(kind, info))
    return 0;
  switch (scrollCode) {
    case SB_LINEUP:
      return ClampToInt(int64_t{info.Position} - info.LineSize);
    case SB_LINEDOWN:
      return ClampToInt(int64_t{info.Position} + info.LineSize);
    case SB_PAGEUP:
      return ClampToInt(int64_t{info.Position} - info.Page);
    case SB_PAGEDOWN:
      return ClampToInt(int64_t{info.Position} + info.Page);
    case SB_TOP:
      return info.Min;
    case SB_BOTTOM:
      // Beyond the last viewport on purpose: with content 400 and client 100 this is 399, and the
      // setter brings it down to 300.
      return info.Max;
    default:
      // SB_ENDSCROLL follows every scroll of a system bar, and the thumb codes carry a position
      // that the host's message does not pass on: none of them moves the content.
      return info.Position;
  }
}

void TKelpCompoundControlScrollContainerViewInfo::ScrollHorizontally(int scrollCode) {
  SetViewportX(CalculateScrollPos(sbHorizontal, scrollCode));
}

void TKelpCompoundControlScrollContainerViewInfo::ScrollVertically(int scrollCode) {
  SetViewportY(CalculateScrollPos(sbVertical, scrollCode));
}

void TKelpCompoundControlScrollContainerViewInfo::ScrollByMouseWheel(TKelpMouseWheelDirection direction,
                                                                      TShiftState shift) {
  const int code = direction == mwdDown ? SB_LINEDOWN : SB_LINEUP;
  // Each line is a viewport change of its own and starts from the position the last one reached.
  // At the edge the remaining lines change nothing.
  for (int lines = TKelpMouseWheel::GetScrollLines(shift); lines > 0; --lines) {
    if (shift & ssShift)
      ScrollHorizontally(code);
    else
      ScrollVertically(code);
  }
}

void TKelpCompoundControlScrollContainerViewInfo::DoCalculateHitTest(TKelpHitTestInfo* hitTest) {
  // A hit on a bar ends the search, so content lying under it cannot take the hit.
  if (FHScrollBar->CalculateHitTest(hitTest) || FVScrollBar->CalculateHitTest(hitTest))
    return;
  inherited::DoCalculateHitTest(hitTest);
}

void TKelpCompoundControlScrollContainerViewInfo::DoDraw(TCanvas* canvas) {
  inherited::DoDraw(canvas);
  if (!IsRectEmpty(&FSizeGripArea))
    SubClass()->Style()->DrawSizeGrip(canvas, FSizeGripArea);
  FHScrollBar->Draw(canvas);
  FVScrollBar->Draw(canvas);
}
