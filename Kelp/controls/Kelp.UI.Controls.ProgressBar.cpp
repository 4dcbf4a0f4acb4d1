/*
 * Draws a skinned bar from the frames of one texture, either filled up to the progress or with a
 * segment that wanders across it. The setters store state and ask for a redraw; Paint then gets
 * its rectangles from CalculateParts and lays fills and background over each other. The timer and
 * the painting meet in FPosition: TimerTick moves it and CalculateWaitingParts reads it.
 * FWaitingMode chooses between the two ways of drawing, and SetWaitingMode switches the timer
 * along with it.
 */
#include "Kelp.UI.Controls.ProgressBar.h"

#include "Kelp.Graphics.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Format.h"

#include <algorithm>

// ---- TKelpStyleProgress ----------------------------------------------------------------------

const TPublishedProperties* TKelpStyleProgress::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpStyleTexture<0>(L"Texture"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

void TKelpStyleProgress::InitializeResources() { GetTexture(0)->InitializeDefaults(L"ProgressBar.Texture"); }

// ---- TKelpProgressBar ------------------------------------------------------------------------

namespace {

// Being noreturn lets GetValue end in its default case without returning a value.
[[noreturn]] void RaiseBadValueIndex(int index) {
  RaiseFmt<EArgumentOutOfRangeException>(L"%d is no progress bar value index", index);
}

// The part of [Left, Right) inside Client's columns, Client's full height; empty when none is.
RECT ClientColumns(const RECT& client, int left, int right) {
  // LONG is named because int and LONG are distinct types, which std::max and std::min cannot
  // deduce together.
  RECT r{std::max<LONG>(left, client.left), client.top, std::min<LONG>(right, client.right), client.bottom};
  if (r.left >= r.right)
    return RECT{};
  return r;
}

// Core widened by the margins on the sides that do not touch Client's edges; empty stays empty.
RECT WidenedFill(const RECT& core, const RECT& client, const RECT& margins) {
  if (IsRectEmpty(&core))
    return core;
  // With Client 0..200, Core 0..100 and a right margin of 4 the fill becomes 0..104; its left side
  // touches the edge and stays.
  RECT fill = core;
  if (fill.left > client.left)
    fill.left -= margins.left;
  if (fill.right < client.right)
    fill.right += margins.right;
  return fill;
}

}  // namespace

TKelpProgressBar::TKelpProgressBar(TComponent* owner) : TKelpGraphicControl(owner) {
  FTimer.reset(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TKelpProgressBar::TimerTick>(this), WaitingInterval));
  FStyle = MakeOwned<TKelpStyleProgress>(this);
  SetAutoSize(true);
}

// Members go in reverse order of declaration, so the timer that calls back into this bar is
// destroyed before the style.
TKelpProgressBar::~TKelpProgressBar() = default;

const TPublishedProperties* TKelpProgressBar::PublishedProperties() {
  using C = TKelpProgressBar;
  static constexpr TPropInfo own[] = {
      kpStored<&C::IsAutoSizeStored>(kpProperty<&C::AutoSize, &C::SetAutoSize>(L"AutoSize")),
      kpIndexedStored<&C::IsValueStored>(kpIndexedProperty<MaxIndex, &C::GetValue, &C::SetValue>(L"Max")),
      kpIndexedStored<&C::IsValueStored>(kpIndexedProperty<MinIndex, &C::GetValue, &C::SetValue>(L"Min")),
      kpIndexedStored<&C::IsValueStored>(kpIndexedProperty<ProgressIndex, &C::GetValue, &C::SetValue>(L"Progress")),
      kpProperty<&C::ResourceCollection, &C::SetResourceCollection>(L"ResourceCollection"),
      kpProperty<&C::Style, &C::SetStyle>(L"Style"),
      kpStored<&C::IsWaitingModeStored>(kpProperty<&C::WaitingMode, &C::SetWaitingMode>(L"WaitingMode")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

float TKelpProgressBar::GetValue(int index) const {
  switch (index) {
    case MaxIndex: return FMax;
    case MinIndex: return FMin;
    case ProgressIndex: return FProgress;
    default: RaiseBadValueIndex(index);
  }
}

void TKelpProgressBar::SetValue(int index, float value) {
  // A stream holds Enabled before the values; a disabled bar still takes what it stored.
  if (!Enabled() && !IsLoading())
    return;
  bool changed = false;
  switch (index) {
    case MaxIndex:
      changed = value != FMax;
      FMax = value;
      // Keeps Min from exceeding Max: with limits 10..100, a Max of 5 gives 5..5. Testing only the
      // value being set is enough, because the other limit can move only when this one changes.
      FMin = std::min(FMin, value);
      break;
    case MinIndex:
      changed = value != FMin;
      FMin = value;
      FMax = std::max(FMax, value);
      break;
    case ProgressIndex:
      changed = value != FProgress;
      // Stored as given, even outside the limits; CalculateParts limits it when drawing. It is
      // stored before the waiting mode ends, because SetWaitingMode repaints at once and must
      // already show the new progress.
      FProgress = value;
      if (value > 0)
        SetWaitingMode(false);
      break;
    default: RaiseBadValueIndex(index);
  }
  if (changed)
    Invalidate();
}

void TKelpProgressBar::SetWaitingMode(bool value) {
  if (value == FWaitingMode)
    return;
  // Set before Repaint, which reads it to choose what to draw. FPosition is kept, so a restarted
  // segment goes on from where it stopped.
  FWaitingMode = value;
  FTimer->SetEnabled(value);
  Repaint();
}

float TKelpProgressBar::GetRange() const noexcept {
  if (FMax == 0 && FMin == 0)
    return 100;
  return FMax - FMin;
}

int TKelpProgressBar::GetSegmentLength() const noexcept {
  // Width x 0.3 without the rounding of 0.3.
  return Width() * 3 / 10;
}

void TKelpProgressBar::TimerTick(TObject*) {
  FPosition += SegmentStep;
  // The position is the segment's centre, so it may reach the right edge itself: at width 200 it
  // runs 195, 200, 0.
  if (FPosition > Width())
    FPosition = 0;
  Invalidate();
}

void TKelpProgressBar::CalculateWaitingParts(const RECT& client, RECT& core1, RECT& core2) const {
  // At width 200 the segment is 60 long and half is 30. Position 10 gives columns 0..40 and, from
  // the other edge, 180..200; position 190 gives 160..200 and 0..20. Without a crossing core2 is
  // left alone, so the caller must have emptied it.
  const int half = GetSegmentLength() / 2;
  const int width = client.right - client.left;
  const int centre = client.left + FPosition;
  core1 = ClientColumns(client, centre - half, centre + half);
  // The piece that crosses an edge comes back in at the other one.
  if (FPosition < half)
    core2 = ClientColumns(client, centre + width - half, centre + width + half);
  else if (FPosition > width - half)
    core2 = ClientColumns(client, centre - width - half, centre - width + half);
}

void TKelpProgressBar::CalculateParts(const RECT& client, RECT& fill1, RECT& fill2, RECT& core1,
                                      RECT& core2) const {
  fill1 = fill2 = core1 = core2 = RECT{};
  if (FWaitingMode) {
    CalculateWaitingParts(client, core1, core2);
  } else {
    const float range = GetRange();
    // Equal limits other than 0 give a range of 0. Returning here avoids the division and leaves
    // all four rectangles empty.
    if (!(range > 0))
      return;
    // Limited to 0..1; a value that is not a number fills nothing.
    const float ratio = (FProgress - FMin) / range;
    const float fraction = ratio > 0 ? std::min(ratio, 1.0f) : 0.0f;
    const int width = client.right - client.left;
    // Limits 20..70 and progress 45 give 25 / 50 = 0.5, so 100 of 200 columns are filled.
    core1 = ClientColumns(client, client.left, client.left + static_cast<int>(static_cast<float>(width) * fraction));
  }
  const RECT margins = FStyle->Texture()->GetImageMargins();
  fill1 = WidenedFill(core1, client, margins);
  fill2 = WidenedFill(core2, client, margins);
}

bool TKelpProgressBar::CanAutoSize(int& /*width*/, int& height) {
  height = kpDpiScale(AutoSizeHeight, CurrentPPI());
  return true;
}

void TKelpProgressBar::SetTargetDPI(int value) {
  inherited::SetTargetDPI(value);
  FStyle->SetTargetDPI(value);
  // Comes last, so that CanAutoSize computes the height from the new DPI.
  AdjustSize();
}

void TKelpProgressBar::DoRecalculate() {
  inherited::DoRecalculate();
  // The style is null until the constructor has made it, and a recalculation may come earlier.
  TKelpSkinImageSetItem* image = FStyle ? FStyle->Texture()->Image() : nullptr;
  const bool opaque = image != nullptr && !image->GetHasAlpha();
  SetControlStyle(opaque ? ControlStyle() | csOpaque : ControlStyle() & ~csOpaque);
}

void TKelpProgressBar::Paint() {
  inherited::Paint();
  TCanvas* canvas = Canvas();
  TKelpResourceTexture* texture = FStyle->Texture();
  const RECT client = ClientRect();
  if (!Enabled()) {
    texture->Draw(canvas, client, TKelpStyleProgress::DisabledBackgroundFrame);
    return;
  }
  RECT fills[2];
  RECT cores[2];
  CalculateParts(client, fills[0], fills[1], cores[0], cores[1]);
  TKelpSavedClipRegion savedClip(canvas->Handle());
  for (const RECT& fill : fills)
    if (!IsRectEmpty(&fill))
      texture->Draw(canvas, fill, TKelpStyleProgress::FillFrame);
  // Only the cores are cut out of the clip, so the background drawn next covers the widened ends
  // of the fills and leaves the cores visible.
  for (const RECT& core : cores)
    kpExcludeClipRect(canvas->Handle(), core);
  texture->Draw(canvas, client, TKelpStyleProgress::BackgroundFrame);
}
