/*
 * Draws a skinned scroll bar inside a host control and turns mouse input into scroll requests.
 * Range, page and position enter through SetScrollParams, which fits them to one another and has
 * the buttons, thumb and tracks placed in pixels; during a drag PositionFromThumb goes the
 * opposite way, from pixels to a position. HitTest maps a point to a part, and the hot and pressed
 * parts decide the state in which the items are drawn. Scroll offers a position to the host and
 * keeps the host's answer. The pressed part also tells a thumb drag from a timed repeat, so a
 * press that MouseDown begins has to end in CancelPress.
 */
#include "Kelp.UI.Controls.ScrollBar.h"

#include "Platform.Messages.h"
#include "Platform.Screen.h"

#include <algorithm>

namespace {

// The system's MulDiv (halves rounded away from zero) on 64 bits, so that ranges as wide as
// 32-bit positions allow do not overflow. Divisor > 0.
int64_t MulDiv64(int64_t number, int64_t numerator, int64_t divisor) {
  // Adding half the divisor before the truncating division rounds to nearest; negatives are
  // negated first so that they mirror positives: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives -3.
  const int64_t product = number * numerator;
  return product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor);
}

// Saturates instead of wrapping, for results computed on 64 bits that go back into int positions
// and RECT fields.
int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Its own inverse, so the same call leads into the vertical layout and back out of it.
RECT Transposed(const RECT& r) { return RECT{r.top, r.left, r.bottom, r.right}; }

// Not the same as IsRectEmpty: offsets of 0, 3, 0, 3 make an empty rectangle but still count as
// offsets here.
bool IsZeroRect(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

// ---- TKelpStyleScrollBox ------------------------------------------------------------------------

const TPublishedProperties* TKelpStyleScrollBox::PublishedProperties() {
  // The index of an entry must match the one that the accessor of the same name passes to
  // GetTexture in the header.
  static constexpr TPropInfo own[] = {
      kpStyleTexture<0>(L"TextureBackgroundHorz"), kpStyleTexture<1>(L"TextureBackgroundVert"),
      kpStyleTexture<2>(L"TextureButtonsHorz"),    kpStyleTexture<3>(L"TextureButtonsVert"),
      kpStyleTexture<4>(L"TextureThumbHorz"),      kpStyleTexture<5>(L"TextureThumbVert"),
      kpStyleTexture<6>(L"TextureSizeGripArea"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpStyleScrollBox::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpScrollBarAppearance>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpStyleScrollBox::InitializeResources() {
  TextureBackgroundHorz()->InitializeDefaults(L"ScrollBox.Textures.Horz.Background");
  TextureBackgroundVert()->InitializeDefaults(L"ScrollBox.Textures.Vert.Background");
  TextureButtonsHorz()->InitializeDefaults(L"ScrollBox.Textures.Horz.Buttons");
  TextureButtonsVert()->InitializeDefaults(L"ScrollBox.Textures.Vert.Buttons");
  TextureThumbHorz()->InitializeDefaults(L"ScrollBox.Textures.Horz.Thumb");
  TextureThumbVert()->InitializeDefaults(L"ScrollBox.Textures.Vert.Thumb");
  TextureSizeGripArea()->InitializeDefaults(L"ScrollBox.Textures.SizeGrip");
}

TKelpResourceTexture* STDMETHODCALLTYPE TKelpStyleScrollBox::GetTexture(TScrollBarKind kind, TKelpScrollBarPart part) {
  // Unlike sbpNone, the two page parts fall to the default and get null, so DrawPart paints
  // nothing for them.
  const bool horizontal = kind == sbHorizontal;
  switch (part) {
    case sbpNone:
      return horizontal ? TextureBackgroundHorz() : TextureBackgroundVert();
    case sbpLineUp:
    case sbpLineDown:
      return horizontal ? TextureButtonsHorz() : TextureButtonsVert();
    case sbpThumb:
      return horizontal ? TextureThumbHorz() : TextureThumbVert();
    default:
      return nullptr;
  }
}

void STDMETHODCALLTYPE TKelpStyleScrollBox::DrawPart(TCanvas* canvas, const RECT& r, TScrollBarKind kind,
                                                     TKelpScrollBarPart part, TKelpButtonState state) {
  TKelpResourceTexture* texture = GetTexture(kind, part);
  if (texture == nullptr)
    return;
  // The down or right button's states follow the four of the up or left button.
  const int frame = part == sbpLineDown ? state + 4 : state;
  // State gives frames 0 to 3 in the order normal, hover, pressed, disabled; a pressed down button
  // therefore draws frame 2 + 4 = 6.
  texture->Draw(canvas, r, frame, true, 255);
}

void TKelpStyleScrollBox::DrawSizeGrip(TCanvas* canvas, const RECT& r) { TextureSizeGripArea()->Draw(canvas, r, 0); }

bool STDMETHODCALLTYPE TKelpStyleScrollBox::IsThumbResizable(TScrollBarKind kind) {
  TKelpResourceTexture* thumb = GetTexture(kind, sbpThumb);
  // A thumb without an image counts as resizable. The answer decides in SetScrollParams whether
  // the bar keeps a page at all.
  const TKelpSkinImageSetItem* image = thumb->Image();
  return image == nullptr || image->StretchMode() != kpSkinCenter || !IsZeroRect(thumb->GetContentOffsets());
}

// ---- TKelpScrollBarViewInfoItem -----------------------------------------------------------------

TKelpScrollBarViewInfoItem::TKelpScrollBarViewInfoItem(TKelpScrollBarSubClass* owner, TKelpScrollBarPart part)
    : FOwner(owner), FPart(part) {}

void TKelpScrollBarViewInfoItem::BeforeDestruction() {
  // Set before the animations are removed, so that an Animate call made by the removal returns
  // before it reaches the host.
  FDestroying = true;
  if (kpAnimationManagerExists())
    AnimationManager()->RemoveOwner(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpScrollBarViewInfoItem::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpAnimateControl>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

RECT TKelpScrollBarViewInfoItem::GetDrawRect() const {
  // An empty thumb must not be grown by the offsets, or a hidden thumb would gain an area that can
  // be drawn and hit.
  if (FPart != sbpThumb || IsRectEmpty(&FBounds))
    return FBounds;
  const TKelpResourceTexture* texture = FOwner->Style()->GetTexture(FOwner->Kind(), sbpThumb);
  if (texture == nullptr)
    return FBounds;
  const RECT offsets = texture->GetContentOffsets();
  // With offsets of 2 at top and bottom, a thumb from 20 to 60 is drawn from 18 to 62.
  return RECT{FBounds.left - offsets.left, FBounds.top - offsets.top, FBounds.right + offsets.right,
              FBounds.bottom + offsets.bottom};
}

void TKelpScrollBarViewInfoItem::DrawContent(TCanvas* canvas, const RECT& r) {
  FOwner->Style()->DrawPart(canvas, r, FOwner->Kind(), FPart, FState);
}

void TKelpScrollBarViewInfoItem::Draw(TCanvas* canvas) {
  const RECT r = GetDrawRect();
  if (!AnimationManager()->Draw(this, canvas, r))
    DrawContent(canvas, r);
}

// The drawn rectangle rather than Bounds: the thumb's overhang would keep its old look.
void TKelpScrollBarViewInfoItem::Invalidate() { FOwner->Host()->InvalidateRect(GetDrawRect()); }

void TKelpScrollBarViewInfoItem::SetState(TKelpButtonState value) {
  if (value == FState)
    return;
  // The order matters because DrawContent reads FState: the first frame is built while the state
  // is still hover, the second after it has become normal. If the first frame fails, the exception
  // leaves the state unchanged.
  if (FState == bstHover && value == bstNormal && FOwner->Host()->CanAnimate()) {
    TKelpBitmapAnimation* animation = nullptr;
    CreateFadeAnimation(animation);
    FState = value;
    RunFadeAnimation(animation);
  } else {
    FState = value;
  }
  Invalidate();
}

// Disabled outranks pressed, and pressed outranks hover, so a pressed button keeps its pressed
// look when the cursor slides off it. SetState ignores an unchanged value, which makes repeated
// calls cheap.
void TKelpScrollBarViewInfoItem::UpdateState() {
  if (!FOwner->Host()->GetEnabled())
    SetState(bstDisabled);
  else if (FPart == FOwner->PressedPart())
    SetState(bstPressed);
  else if (FPart == FOwner->HotPart())
    SetState(bstHover);
  else
    SetState(bstNormal);
}

void STDMETHODCALLTYPE TKelpScrollBarViewInfoItem::Animate() {
  // An animation ended by the item's or the bar's destruction repaints nothing: the host may be
  // going too.
  if (FDestroying || FOwner->IsDestroying())
    return;
  Invalidate();
  FOwner->Host()->Update();
}

void TKelpScrollBarViewInfoItem::CreateFadeAnimation(TKelpBitmapAnimation*& animation) {
  animation = New<TKelpBitmapAnimation>(this, GetDrawRect(), New<TKelpAnimatorFadeOut>());
  try {
    animation->BuildFrame1([this](TCanvas* canvas, const RECT& r) { DrawContent(canvas, r); });
  } catch (...) {
    // Clears the caller's pointer as well, so no freed animation is left in it when the exception
    // passes on.
    kpFreeAndNil(animation);
    throw;
  }
}

// Takes the animation over from SetState: it is freed here when the second frame fails, and is not
// touched after Run, which may already have ended it.
void TKelpScrollBarViewInfoItem::RunFadeAnimation(TKelpBitmapAnimation* animation) {
  try {
    animation->BuildFrame2([this](TCanvas* canvas, const RECT& r) { DrawContent(canvas, r); });
  } catch (...) {
    kpFree(animation);
    throw;
  }
  animation->Run();
}

// ---- TKelpScrollBarSubClass ---------------------------------------------------------------------

TKelpScrollBarSubClass::TKelpScrollBarSubClass(IKelpScrollBar* host, IKelpScrollBarAppearance* style,
                                               TScrollBarKind kind)
    : TKelpControlSubClass(host),
      FButtonDown(MakeOwned<TKelpScrollBarViewInfoItem>(this, sbpLineDown)),
      FButtonUp(MakeOwned<TKelpScrollBarViewInfoItem>(this, sbpLineUp)),
      FThumb(MakeOwned<TKelpScrollBarViewInfoItem>(this, sbpThumb)),
      FKind(kind),
      FHost(host),
      FStyle(style),
      FTimer(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpScrollBarSubClass::TimerTick>(this), kRepeatDelay)) {}

// Every part is laid out as on a vertical bar; a horizontal bar swaps X and Y on the way in and
// on the way out.
RECT TKelpScrollBarSubClass::AlongBar(const RECT& r) const noexcept {
  // A horizontal bar of left 10, top 0, right 210, bottom 16 becomes left 0, top 10, right 16,
  // bottom 210, so top and bottom run along the bar for both kinds.
  return FKind == sbVertical ? r : Transposed(r);
}

POINT TKelpScrollBarSubClass::AlongBar(POINT p) const noexcept {
  return FKind == sbVertical ? p : POINT{p.y, p.x};
}

int TKelpScrollBarSubClass::AlongBar(SIZE s) const noexcept { return FKind == sbVertical ? s.cy : s.cx; }

int TKelpScrollBarSubClass::ClampPosition(int64_t value) const noexcept {
  // SetScrollParams keeps FMax >= FMin and FPage <= FMax - FMin, so the upper limit lies above
  // FMin, as std::clamp requires. For 0 to 100 with a page of 10 the last position is 91.
  return ClampToInt(std::clamp<int64_t>(value, FMin, int64_t{FMax} - FPage + 1));
}

bool TKelpScrollBarSubClass::SetScrollParams(int aMin, int aMax, int aPosition, int aPage, bool aRedraw) {
  int64_t max = aMax;
  int64_t page = aPage;
  // A thumb of fixed size shows no page: the range is shortened by it instead.
  if (!FStyle->IsThumbResizable(FKind)) {
    // For 0 to 100 with a page of 10 this leaves Max 90 and page 0, so the last position is 91,
    // the same as with a resizable thumb. Because the stored page is 0, Scroll can pass the stored
    // values in again without shortening the range twice.
    if (page >= 2)
      max -= page;
    page = 0;
  }
  max = std::max<int64_t>(max, aMin);
  page = std::clamp<int64_t>(page, 0, max - aMin);
  const int newMax = ClampToInt(max);
  const int newPage = ClampToInt(page);
  // Raised to AMin first and then limited to Max - Page + 1, which is at least AMin + 1 after the
  // two clamps above.
  const int newPosition = ClampToInt(std::min<int64_t>(std::max(aPosition, aMin), max - page + 1));

  // Compares the adjusted values with the stored ones, so a host that repeats the same arguments
  // causes no repaint, even where the page was taken off Max.
  const bool rangeChanged = aMin != FMin || newMax != FMax || newPage != FPage;
  const bool positionChanged = newPosition != FPosition;
  FMin = aMin;
  FMax = newMax;
  FPage = newPage;
  FPosition = newPosition;
  // A dragged thumb stays under the cursor while the range stays.
  if (!Dragging() || rangeChanged)
    Calculate(Bounds());
  if (aRedraw && (rangeChanged || positionChanged)) {
    Invalidate();
    if (Dragging())
      FHost->Update();
  }
  return positionChanged;
}

void TKelpScrollBarSubClass::Calculate(const RECT& rect) {
  inherited::Calculate(rect);
  // Must be known before CalculateParts, which uses it as the lower limit of the thumb. A frame 30
  // long with offsets of 3 at both ends gives 24; without a texture it stays 0.
  FThumbMinSize = 0;
  if (const TKelpResourceTexture* thumb = FStyle->GetTexture(FKind, sbpThumb)) {
    const RECT offsets = AlongBar(thumb->GetContentOffsets());
    FThumbMinSize = std::max(0, AlongBar(thumb->GetFrameSize()) - static_cast<int>(offsets.top + offsets.bottom));
  }
  CalculateParts();
  UpdateItemStates();
}

// Buttons at both ends; the thumb on the track between them, as long as the page's share of
// the range (at least ThumbMinSize) or, without a page, ThumbMinSize long; no thumb on a disabled
// host or a track too short for it.
void TKelpScrollBarSubClass::CalculateParts() {
  const RECT bar = AlongBar(Bounds());
  const TKelpResourceTexture* buttons = FStyle->GetTexture(FKind, sbpLineUp);
  const int buttonSize = buttons != nullptr ? AlongBar(buttons->GetFrameSize()) : 0;
  const RECT up{bar.left, bar.top, bar.right, bar.top + buttonSize};
  const RECT down{bar.left, bar.bottom - buttonSize, bar.right, bar.bottom};
  // Negative when the buttons overlap on a very short bar; the comparisons with the thumb size
  // below then leave the thumb out.
  const int64_t track = int64_t{down.top} - up.bottom;
  const int64_t span = int64_t{FMax} - FMin;

  RECT thumb{};
  int64_t offset = 0;
  int64_t size = 0;
  bool shown = false;
  if (FHost->GetEnabled()) {
    if (FPage > 0) {
      if (track >= FThumbMinSize && span != 0) {
        // For 0 to 100, a page of 10 and a track of 202 pixels the thumb is 10 * 202 / 101 = 20
        // long, if the minimum allows it.
        size = std::max<int64_t>(std::min(track, MulDiv64(FPage, track, span + 1)), FThumbMinSize);
        // The page is at most the span, so steps is at least 1 and can be divided by. In the same
        // example steps is 91, and position 45 puts the thumb 182 * 45 / 91 = 90 pixels down the
        // track.
        const int64_t steps = span - FPage + 1;
        offset = MulDiv64(track - size, std::min<int64_t>(int64_t{FPosition} - FMin, steps), steps);
        shown = true;
      }
    } else {
      // Without a page the thumb travels over the whole span, so Max itself is the end of the
      // track. An empty span leaves the offset at 0.
      size = FThumbMinSize;
      if (track >= size) {
        if (span != 0 && track != size)
          offset = MulDiv64(track - size, int64_t{FPosition} - FMin, span);
        // A position one past Max (what the range allows without a page) keeps the thumb on the track.
        offset = std::min(offset, track - size);
        shown = true;
      }
    }
  }
  // A size of 0 arises without a page when the thumb texture is missing or has no length left
  // after its offsets; the bar then has no thumb and no page tracks.
  if (shown && size > 0)
    thumb = RECT{bar.left, ClampToInt(up.bottom + offset), bar.right, ClampToInt(up.bottom + offset + size)};

  FButtonUp->SetBounds(AlongBar(up));
  FButtonDown->SetBounds(AlongBar(down));
  FThumb->SetBounds(AlongBar(thumb));
  if (IsRectEmpty(&thumb)) {
    FPageUpBounds = RECT{};
    FPageDownBounds = RECT{};
  } else {
    FPageUpBounds = AlongBar(RECT{bar.left, up.bottom, bar.right, thumb.top});
    FPageDownBounds = AlongBar(RECT{bar.left, thumb.bottom, bar.right, down.top});
  }
}

void TKelpScrollBarSubClass::UpdateItemStates() {
  FButtonUp->UpdateState();
  FButtonDown->UpdateState();
  FThumb->UpdateState();
}

void TKelpScrollBarSubClass::Draw(TCanvas* canvas) {
  // Painted back to front: the thumb comes last because its drawn rectangle may reach over the
  // buttons.
  FStyle->DrawPart(canvas, Bounds(), FKind, sbpNone, bstNormal);
  FButtonUp->Draw(canvas);
  FButtonDown->Draw(canvas);
  FThumb->Draw(canvas);
}

TKelpScrollBarPart TKelpScrollBarSubClass::HitTest(POINT point) const {
  // The thumb is tested first, and by its drawn rectangle, so where it overhangs a button or a
  // track the click belongs to the thumb.
  const RECT thumb = FThumb->GetDrawRect();
  if (PtInRect(&thumb, point))
    return sbpThumb;
  if (PtInRect(&FButtonUp->Bounds(), point))
    return sbpLineUp;
  if (PtInRect(&FButtonDown->Bounds(), point))
    return sbpLineDown;
  if (PtInRect(&FPageUpBounds, point))
    return sbpPageUp;
  if (PtInRect(&FPageDownBounds, point))
    return sbpPageDown;
  return sbpNone;
}

void TKelpScrollBarSubClass::Scroll(TScrollCode code) {
  // A bar without a page has FPage 0; a click on its track then still moves by the small change.
  const int64_t page = std::max<int64_t>(FSmallChange, FPage);
  int64_t target = FPosition;
  switch (code) {
    case scLineUp:
      target -= FSmallChange;
      break;
    case scLineDown:
      target += FSmallChange;
      break;
    case scPageUp:
      target -= page;
      break;
    case scPageDown:
      target += page;
      break;
    case scTop:
      target = FMin;
      break;
    case scBottom:
      target = FMax;
      break;
    default:
      break;
  }
  // scTrack, scPosition and scEndScroll leave the target at the current position, so they report
  // it rather than move it. With 0 to 100 and a page of 10, a page down from 90 aims at 100 and is
  // offered as 91.
  int position = ClampPosition(target);
  FHost->Scroll(code, position);
  // The host may have answered with a value outside the range. It may also have called
  // SetScrollParams itself during the call; FPosition then already matches and nothing more is
  // done.
  position = ClampPosition(position);
  if (position != FPosition)
    SetScrollParams(FMin, FMax, position, FPage, true);
}

void TKelpScrollBarSubClass::ScrollByPart(TKelpScrollBarPart part) {
  switch (part) {
    case sbpLineUp:
      Scroll(scLineUp);
      break;
    case sbpLineDown:
      Scroll(scLineDown);
      break;
    case sbpThumb:
      Scroll(scTrack);
      break;
    case sbpPageUp:
      Scroll(scPageUp);
      break;
    case sbpPageDown:
      Scroll(scPageDown);
      break;
    default:
      break;
  }
}

void TKelpScrollBarSubClass::SetHotPart(TKelpScrollBarPart part) { SetParts(part, FPressedPart); }

void TKelpScrollBarSubClass::SetParts(TKelpScrollBarPart hot, TKelpScrollBarPart pressed) {
  if (hot == FHotPart && pressed == FPressedPart)
    return;
  FHotPart = hot;
  FPressedPart = pressed;
  // Both parts are stored before the states are refreshed, so an item never passes through a state
  // that belongs to half of the change.
  UpdateItemStates();
}

// ---- Input --------------------------------------------------------------------------------------

void TKelpScrollBarSubClass::MouseDown(TMouseButton button, TShiftState shift, POINT point) {
  if (button != mbLeft && button != mbMiddle)
    return;
  TKelpScrollBarPart part = HitTest(point);
  if (part == sbpNone)
    return;
  // This refers to the live bounds, which Scroll can change by laying the parts out again. Both
  // branches that drag therefore copy their start points before they call Scroll.
  const RECT& thumb = FThumb->Bounds();
  if (part == sbpThumb) {
    FDragStart = point;
    FThumbStart = POINT{thumb.left, thumb.top};
    Scroll(scTrack);
  } else if (button == mbMiddle || (shift & ssShift) != 0) {
    // A jump: the thumb's centre is dragged to the point at once.
    FThumbStart = POINT{thumb.left, thumb.top};
    // With a thumb from 40 to 60 and a click at 150, the drag starts at 50 and moves by 100, so
    // the thumb lands at 140 to 160, centred on the click.
    FDragStart = POINT{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    Scroll(scTrack);
    TrackThumb(point);
    part = sbpThumb;
  } else {
    ScrollByPart(part);
    // TimerTick shortens the interval, so the long first delay has to be restored for a new press.
    FTimer->SetInterval(kRepeatDelay);
    FTimer->Start();
  }
  // For a drag this is what makes Dragging true, so the Scroll calls above still let
  // SetScrollParams lay the thumb out again.
  SetParts(part, part);
  Invalidate();
  FHost->Update();
}

void TKelpScrollBarSubClass::MouseMove(TShiftState, POINT point) {
  if (Dragging()) {
    TrackThumb(point);
    return;
  }
  const TKelpScrollBarPart part = HitTest(point);
  // Leaving the pressed part pauses the repeat; coming back resumes it.
  if (FPressedPart != sbpNone)
    FTimer->SetEnabled(part == FPressedPart);
  SetHotPart(part);
}

void TKelpScrollBarSubClass::MouseLeave() {
  if (!Dragging())
    SetHotPart(sbpNone);
}

void TKelpScrollBarSubClass::MouseUp(TMouseButton, TShiftState, POINT point) {
  // The press ends before the hit test because CancelPress clears the hot part and may move the
  // thumb; the part now under the cursor is looked up afterwards.
  CancelPress();
  SetHotPart(HitTest(point));
}

void TKelpScrollBarSubClass::TrackThumb(POINT point) {
  RECT reach = Bounds();
  InflateRect(&reach, kThumbSnapDistance, kThumbSnapDistance);
  const RECT up = AlongBar(FButtonUp->Bounds());
  const RECT down = AlongBar(FButtonDown->Bounds());
  const RECT thumb = AlongBar(FThumb->Bounds());
  const POINT start = AlongBar(FThumbStart);
  const int64_t length = int64_t{thumb.bottom} - thumb.top;
  int64_t top = start.y;
  // Far off the bar the thumb goes back to where the drag began. A cursor back on the row where
  // the drag began puts the thumb back at its start as well.
  if (PtInRect(&reach, point)) {
    // Measured from the start of the drag and not from the previous move, so rounding does not add
    // up and the thumb keeps its place under the cursor.
    const int64_t delta = int64_t{AlongBar(point).y} - AlongBar(FDragStart).y;
    if (delta != 0)
      top = std::clamp<int64_t>(start.y + delta, up.bottom, std::max<int64_t>(up.bottom, down.top - length));
  }
  // Placed by pixel and not through CalculateParts, so the thumb follows the cursor smoothly even
  // where several pixels share one position.
  FThumb->SetBounds(AlongBar(RECT{start.x, ClampToInt(top), start.x + (thumb.right - thumb.left),
                                  ClampToInt(top + length)}));
  const int position = PositionFromThumb();
  if (position != FPosition) {
    // Stored before the call because scTrack offers FPosition to the host; otherwise the host
    // would be given the old position.
    FPosition = position;
    ScrollByPart(sbpThumb);
  }
  // Needed even when the position is the same, since the thumb may have moved by a few pixels.
  Invalidate();
}

int TKelpScrollBarSubClass::PositionFromThumb() const {
  const RECT up = AlongBar(FButtonUp->Bounds());
  const RECT down = AlongBar(FButtonDown->Bounds());
  const RECT thumb = AlongBar(FThumb->Bounds());
  const int64_t free = int64_t{down.top} - up.bottom - (int64_t{thumb.bottom} - thumb.top);
  // A thumb that fills the track leaves nothing to divide by: it stands at the start.
  if (free <= 0)
    return FMin;
  // The inverse of the offset in CalculateParts, with the same number of steps: for 0 to 100 with
  // a page of 10 the range is 91, and a thumb 90 pixels down 182 free ones gives 91 * 90 / 182 =
  // 45. Without a page a drag ends at Max.
  const int64_t range = int64_t{FMax} + (FPage > 0 ? 1 - FPage : 0) - FMin;
  return ClampPosition(FMin + MulDiv64(int64_t{thumb.top} - up.bottom, range, free));
}

void TKelpScrollBarSubClass::TimerTick(TObject*) {
  if (FPressedPart == sbpNone || Dragging()) {
    CancelPress();
    return;
  }
  FTimer->SetInterval(kRepeatInterval);
  // Asks for the cursor afresh because the parts move while the mouse may rest: when paging brings
  // the thumb under the cursor, the hit is no longer the pressed track and the repeat stops.
  // MouseMove starts it again if the cursor returns to the pressed part.
  const bool onPressedPart = HitTest(FHost->ScreenToClient(TMouse::CursorPos())) == FPressedPart;
  FTimer->SetEnabled(onPressedPart);
  if (onPressedPart)
    ScrollByPart(FPressedPart);
}

void TKelpScrollBarSubClass::CancelPress() {
  if (FPressedPart == sbpNone)
    return;
  FTimer->Stop();
  if (Dragging()) {
    // Sent while Dragging is still true, so a SetScrollParams call from the host with an unchanged
    // range does not move the thumb before its final position is reported.
    FPosition = PositionFromThumb();
    Scroll(scPosition);
  }
  // Cleared before scEndScroll, so the host is told of the end when the bar no longer counts as
  // pressed, and a further CancelPress from there returns at once.
  SetParts(sbpNone, sbpNone);
  Scroll(scEndScroll);
  // A drag leaves the thumb at the cursor's pixel and the page tracks where they were; this moves
  // the thumb to the exact place of the position and fits the tracks to it.
  CalculateParts();
  Invalidate();
}

void TKelpScrollBarSubClass::Dispatch(TMessage& message) {
  static constexpr TMessageHandler<TKelpScrollBarSubClass> Handlers[] = {
      {CM_CANCELMODE, &TKelpScrollBarSubClass::CMCancelMode},
  };
  if (!kpDispatchMessage(this, Handlers, message))
    inherited::Dispatch(message);
}

void TKelpScrollBarSubClass::CMCancelMode(TMessage& message) {
  CancelPress();
  // Goes to the base's Dispatch, since this class's own would find the handler again and recurse.
  inherited::Dispatch(message);
}
