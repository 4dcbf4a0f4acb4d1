#pragma once
// The layout arithmetic of the control tree, free of controls: where an aligned control goes in
// what its parent has left, where anchors put a control when its parent's size changes, and the
// objects that hold a control's margins, its padding and its size limits. The routines are pure
// and never raise; a width or height they give is never negative.
#include "Platform.Classes.h"
#include "Platform.Delegates.h"

#include <cstdint>

// How a control takes its place in its parent.
//   alNone    where its bounds say, moved by its anchors when the parent's size changes
//   alTop     the full width at the top of what is left, at its own height; the strip is used up
//   alBottom, alLeft, alRight  likewise at the other edges (the side ones at their own width)
//   alClient  all that is left
//   alCustom  where its owner puts it: alignment leaves it alone
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

// The parent's edges a control without alignment keeps its distance to: a set of these bits.
using TAnchors = uint8_t;
constexpr TAnchors akLeft = 0x01;
constexpr TAnchors akTop = 0x02;
constexpr TAnchors akRight = 0x04;
constexpr TAnchors akBottom = 0x08;
constexpr TAnchors DefaultAnchors = akLeft | akTop;

// Where a control with Bounds goes when it is aligned by Align in Remaining, with Margins (the
// null rectangle unless the control aligns with margins) kept clear around it. Remaining loses the
// strip the control takes, margins included; alClient leaves it as it was. alNone and alCustom
// give Bounds back and leave Remaining alone.
RECT kpAlignRect(TAlign align, const RECT& bounds, const RECT& margins, RECT& remaining) noexcept;

// Where Anchors put a control whose bounds were Reference while its parent's client size was
// ReferenceParent, now that it is Parent. On each axis the near edge alone keeps the control where
// it was, the far edge alone keeps its distance to the far side, both keep both (the control
// stretches, down to nothing), neither keeps its centre at the same fraction of the parent. An axis
// whose reference size is 0 stays as it was.
RECT kpAnchorRect(TAnchors anchors, const RECT& reference, SIZE referenceParent, SIZE parent) noexcept;

// The space a control keeps clear around itself when it is aligned with margins: 3 on every side
// unless set. OnChange runs after every change.
class TMargins : public TPersistent {
  PLATFORM_CLASS(TMargins, TPersistent)
public:
  TMargins() : TMargins(3) {}

  int Left() const noexcept { return FLeft; }
  int Top() const noexcept { return FTop; }
  int Right() const noexcept { return FRight; }
  int Bottom() const noexcept { return FBottom; }
  void SetLeft(int value) { SetBounds(value, FTop, FRight, FBottom); }
  void SetTop(int value) { SetBounds(FLeft, value, FRight, FBottom); }
  void SetRight(int value) { SetBounds(FLeft, FTop, value, FBottom); }
  void SetBottom(int value) { SetBounds(FLeft, FTop, FRight, value); }
  // All four at once, with one OnChange when any differs.
  void SetBounds(int left, int top, int right, int bottom);
  // Left, Top, Right, Bottom as a rectangle's fields.
  RECT AsRect() const noexcept { return RECT{FLeft, FTop, FRight, FBottom}; }

  // From other margins: the four values, one OnChange. Other sources: the inherited error.
  void Assign(TPersistent* source) override;

  TNotifyEvent OnChange;

protected:
  explicit TMargins(int value) noexcept : FLeft(value), FTop(value), FRight(value), FBottom(value) {}

private:
  int FLeft;
  int FTop;
  int FRight;
  int FBottom;
};

// The space a windowed control keeps clear inside its client area for its aligned children:
// margins that are 0 unless set.
class TPadding : public TMargins {
  PLATFORM_CLASS(TPadding, TMargins)
public:
  TPadding() : TMargins(0) {}
};

// The limits of a control's size; 0 is no limit. A limit that would cross its partner moves the
// partner with it (a MaxWidth below MinWidth lowers MinWidth too), so the limits never contradict
// each other; a negative value counts as 0. OnChange runs after every change.
class TSizeConstraints : public TPersistent {
  PLATFORM_CLASS(TSizeConstraints, TPersistent)
public:
  // MaxHeight, MaxWidth, MinHeight, MinWidth.
  static const TPublishedProperties* PublishedProperties();

  int MinWidth() const noexcept { return FMinWidth; }
  int MinHeight() const noexcept { return FMinHeight; }
  int MaxWidth() const noexcept { return FMaxWidth; }
  int MaxHeight() const noexcept { return FMaxHeight; }
  void SetMinWidth(int value);
  void SetMinHeight(int value);
  void SetMaxWidth(int value);
  void SetMaxHeight(int value);
  // All four at once (min width, min height, max width, max height), with one OnChange when any
  // differs; a maximum below its minimum is raised to it.
  void SetLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);

  // Width and Height brought within the limits.
  void Constrain(int& width, int& height) const noexcept;

  // From other constraints: the four values, one OnChange. Other sources: the inherited error.
  void Assign(TPersistent* source) override;

  TNotifyEvent OnChange;

private:
  int FMinWidth = 0;
  int FMinHeight = 0;
  int FMaxWidth = 0;
  int FMaxHeight = 0;

  void Store(int minWidth, int minHeight, int maxWidth, int maxHeight);
};
