#pragma once
// The library's windowless, skinned progress bar: floating-point limits and progress, and a
// waiting mode in which a segment runs across the bar and wraps around at its right end.
//
// Lifecycle: New<TKelpProgressBar>(owner) makes the style and the (disabled) waiting timer; the
// bar sizes itself 16 pixels high at its DPI. kpFree frees both. Main thread only.
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.Graphic.h"
#include "Kelp.UI.Styles.h"

class TKelpStyleProgress : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleProgress, TKelpStyle)
public:
  // The texture's frames.
  static constexpr int BackgroundFrame = 0;
  static constexpr int FillFrame = 1;
  static constexpr int DisabledBackgroundFrame = 2;

  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  TKelpResourceTexture* Texture() const { return GetTexture(0); }

protected:
  void InitializeResources() override;
};

class TKelpProgressBar : public TKelpGraphicControl {
  PLATFORM_CLASS(TKelpProgressBar, TKelpGraphicControl)
public:
  // The indexes of the values behind GetValue and SetValue.
  static constexpr int MaxIndex = 0;
  static constexpr int MinIndex = 1;
  static constexpr int ProgressIndex = 2;
  // Height at 96 DPI with AutoSize; the waiting segment's step (pixels) and timer interval (ms).
  static constexpr int AutoSizeHeight = 16;
  static constexpr int SegmentStep = 5;
  static constexpr uint32_t WaitingInterval = 30;

  explicit TKelpProgressBar(TComponent* owner = nullptr);
  ~TKelpProgressBar() override;
  // AutoSize (stored when False), Max, Min, Progress (each stored when not 0), ResourceCollection,
  // Style, WaitingMode (stored when True); Align, Anchors, Enabled, Hint, Visible from the bases.
  static const TPublishedProperties* PublishedProperties();

  // ---- Properties.
  float Max() const noexcept { return FMax; }
  float Min() const noexcept { return FMin; }
  float Progress() const noexcept { return FProgress; }
  // Index is MaxIndex, MinIndex or ProgressIndex; another raises EArgumentOutOfRangeException.
  float GetValue(int index) const;
  // Nothing while the bar is disabled (it keeps its values), unless it is being loaded. Max
  // lowers Min to it, Min raises Max to it, a Progress above 0 ends the waiting mode. Only a
  // changed value invalidates the bar. Index as GetValue.
  void SetValue(int index, float value);
  void SetMax(float value) { SetValue(MaxIndex, value); }
  void SetMin(float value) { SetValue(MinIndex, value); }
  void SetProgress(float value) { SetValue(ProgressIndex, value); }
  bool IsValueStored(int index) const { return GetValue(index) != 0; }
  // The running segment's centre in waiting mode, in pixels from the left edge.
  int Position() const noexcept { return FPosition; }
  bool WaitingMode() const noexcept { return FWaitingMode; }
  // A change starts or stops the timer and repaints the bar at once.
  void SetWaitingMode(bool value);
  TKelpStyleProgress* Style() const noexcept { return FStyle.get(); }
  void SetStyle(TKelpStyleProgress* value) { FStyle->Assign(value); }
  // Enabled (and registered) only in waiting mode; each tick moves the segment.
  TKelpTimer* Timer() const noexcept { return FTimer.get(); }

  // Max - Min; 100 when both are 0, so that Progress is a percentage by default.
  float GetRange() const noexcept;
  // Width x 0.3, truncated.
  int GetSegmentLength() const noexcept;
  // The fill rectangles inside Client (empty when there are none) and their cores. Waiting: the
  // segment around Position, in two pieces when it crosses an edge. Otherwise: the part of
  // Progress between Min and Max from the left edge. A fill rectangle is widened by the
  // texture's left or right margin on each side that does not touch Client's edge, so that the
  // ends of the fill frame lie under the background; the core is the rectangle before that.
  void CalculateParts(const RECT& client, RECT& fill1, RECT& fill2, RECT& core1, RECT& core2) const;

  // ---- Platform and base overrides.
  // The height becomes 16 at the bar's DPI; the width stays.
  bool CanAutoSize(int& width, int& height) override;
  void SetTargetDPI(int value) override;
  // Opaque unless the texture's picture has transparent pixels (or there is none).
  void DoRecalculate() override;

protected:
  // Disabled: frame 2 over the client. Enabled: the fills, then the background over everything
  // but their cores.
  void Paint() override;

private:
  int FPosition = 0;
  float FMax = 0;
  float FMin = 0;
  float FProgress = 0;
  TOwned<TKelpStyleProgress> FStyle;
  TOwned<TKelpTimer> FTimer;
  bool FWaitingMode = false;

  void TimerTick(TObject* sender);
  void CalculateWaitingParts(const RECT& client, RECT& core1, RECT& core2) const;
  bool IsAutoSizeStored() const noexcept { return !AutoSize(); }
  bool IsWaitingModeStored() const noexcept { return FWaitingMode; }
};
