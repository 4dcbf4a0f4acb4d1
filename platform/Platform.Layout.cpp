/*
 * Computes the rectangles of aligned and anchored controls, and stores margins and size limits
 * that report their changes. Alignment takes a strip off the remaining rectangle, so a caller
 * passes the same rectangle from control to control and the order of the calls decides who gets
 * which edge. Anchoring works from a fixed reference instead, one axis at a time, and depends on
 * no earlier call. The setters of margins and limits end in StoreFields, which writes all four
 * values before it raises one OnChange, so a handler sees a consistent set.
 */
#include "Platform.Layout.h"

#include "Platform.TypInfo.h"

#include <algorithm>
#include <utility>

namespace {

int Positive(int value) noexcept { return std::max(value, 0); }

// Fields := Values, then Sender's OnChange when any of them differed.
template <size_t N>
void StoreFields(int* const (&fields)[N], const int (&values)[N], TObject* sender, const TNotifyEvent& onChange) {
  bool changed = false;
  // There is no early exit: each field is written even after a difference was found, and
  // std::exchange gives the old value to compare with.
  for (size_t i = 0; i < N; ++i)
    changed |= std::exchange(*fields[i], values[i]) != values[i];
  if (changed && onChange)
    onChange(sender);
}

// Clamps a negative size to 0, so left 10 with width -5 gives right 10 and not an inverted
// rectangle.
RECT MakeBounds(int left, int top, int width, int height) noexcept {
  return RECT{left, top, left + Positive(width), top + Positive(height)};
}

// One axis of an anchored control: its start and length now.
struct TAxis {
  int Start;
  int Length;
};

TAxis AnchorAxis(bool nearEdge, bool farEdge, TAxis reference, int referenceParent, int parent) noexcept {
  // A reference parent of 0 or less has no proportions to keep, and it must not reach MulDiv below
  // as the divisor.
  if (referenceParent <= 0 || (nearEdge && !farEdge))
    return reference;
  const int growth = parent - referenceParent;
  // Both edges: start 10 and length 80 in a parent growing from 100 to 150 give length 130;
  // shrinking to 10 would give -10, which becomes 0.
  if (nearEdge)
    return TAxis{reference.Start, Positive(reference.Length + growth)};
  // Far edge alone: the start moves by the whole growth, which is negative when the parent shrank.
  if (farEdge)
    return TAxis{reference.Start + growth, reference.Length};
  // The centre, doubled so that a half pixel is kept, at the same fraction of the parent.
  const int centre = MulDiv(2 * reference.Start + reference.Length, parent, referenceParent);
  // Start 10, length 20, parent 100 to 200: the doubled centre goes from 40 to 80, and the start
  // becomes (80 - 20) / 2 = 30.
  return TAxis{(centre - reference.Length) / 2, reference.Length};
}

}  // namespace

RECT kpAlignRect(TAlign align, const RECT& bounds, const RECT& margins, RECT& remaining) noexcept {
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  // The spans can be negative once earlier strips have used up the rectangle; MakeBounds turns
  // that into an empty size.
  const int spanWidth = remaining.right - remaining.left - margins.left - margins.right;
  const int spanHeight = remaining.bottom - remaining.top - margins.top - margins.bottom;
  const int stripWidth = width + margins.left + margins.right;
  const int stripHeight = height + margins.top + margins.bottom;
  switch (align) {
    case alTop: {
      // Placed before Remaining changes, because the old top edge is where the strip begins.
      const RECT placed = MakeBounds(remaining.left + margins.left, remaining.top + margins.top, spanWidth, height);
      remaining.top += stripHeight;
      return placed;
    }
    case alBottom:
      // Here the edge moves first, since the new bottom is the top of the strip. With bottom 100,
      // height 20 and margins of 3, the strip is 26, the bottom becomes 74 and the control lies
      // from 77 to 97.
      remaining.bottom -= stripHeight;
      return MakeBounds(remaining.left + margins.left, remaining.bottom + margins.top, spanWidth, height);
    case alLeft: {
      const RECT placed = MakeBounds(remaining.left + margins.left, remaining.top + margins.top, width, spanHeight);
      remaining.left += stripWidth;
      return placed;
    }
    case alRight:
      remaining.right -= stripWidth;
      return MakeBounds(remaining.right + margins.left, remaining.top + margins.top, width, spanHeight);
    case alClient:
      return MakeBounds(remaining.left + margins.left, remaining.top + margins.top, spanWidth, spanHeight);
    case alNone:
    case alCustom:
      break;
  }
  return bounds;
}

RECT kpAnchorRect(TAnchors anchors, const RECT& reference, SIZE referenceParent, SIZE parent) noexcept {
  const TAxis x = AnchorAxis((anchors & akLeft) != 0, (anchors & akRight) != 0,
                             TAxis{reference.left, reference.right - reference.left}, referenceParent.cx, parent.cx);
  const TAxis y = AnchorAxis((anchors & akTop) != 0, (anchors & akBottom) != 0,
                             TAxis{reference.top, reference.bottom - reference.top}, referenceParent.cy, parent.cy);
  return MakeBounds(x.Start, y.Start, x.Length, y.Length);
}

// --- TMargins ----------------------------------------------------------------------------------

void TMargins::SetBounds(int left, int top, int right, int bottom) {
  StoreFields({&FLeft, &FTop, &FRight, &FBottom}, {left, top, right, bottom}, this, OnChange);
}

void TMargins::Assign(TPersistent* source) {
  if (auto* margins = kpDynamicCast<TMargins>(source))
    SetBounds(margins->FLeft, margins->FTop, margins->FRight, margins->FBottom);
  else
    inherited::Assign(source);
}

// --- TSizeConstraints --------------------------------------------------------------------------

const TPublishedProperties* TSizeConstraints::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TSizeConstraints::MaxHeight, &TSizeConstraints::SetMaxHeight>(L"MaxHeight"),
      kpProperty<&TSizeConstraints::MaxWidth, &TSizeConstraints::SetMaxWidth>(L"MaxWidth"),
      kpProperty<&TSizeConstraints::MinHeight, &TSizeConstraints::SetMinHeight>(L"MinHeight"),
      kpProperty<&TSizeConstraints::MinWidth, &TSizeConstraints::SetMinWidth>(L"MinWidth"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// A new minimum above the maximum raises the maximum; a new maximum below the minimum lowers the
// minimum: the value set last holds.
void TSizeConstraints::SetMinWidth(int value) {
  value = Positive(value);
  // With a maximum of 100, a new minimum of 150 stores 150 for both. A maximum of 0 means no limit
  // and stays 0.
  Store(value, FMinHeight, FMaxWidth > 0 && FMaxWidth < value ? value : FMaxWidth, FMaxHeight);
}

void TSizeConstraints::SetMinHeight(int value) {
  value = Positive(value);
  Store(FMinWidth, value, FMaxWidth, FMaxHeight > 0 && FMaxHeight < value ? value : FMaxHeight);
}

void TSizeConstraints::SetMaxWidth(int value) {
  value = Positive(value);
  // Setting 0 lifts the limit and must not pull the minimum down, hence the test of value.
  Store(value > 0 && FMinWidth > value ? value : FMinWidth, FMinHeight, value, FMaxHeight);
}

void TSizeConstraints::SetMaxHeight(int value) {
  value = Positive(value);
  Store(FMinWidth, value > 0 && FMinHeight > value ? value : FMinHeight, FMaxWidth, value);
}

void TSizeConstraints::SetLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  minWidth = Positive(minWidth);
  minHeight = Positive(minHeight);
  maxWidth = Positive(maxWidth);
  maxHeight = Positive(maxHeight);
  // When all four come together the minimum wins: minimum 50 with maximum 30 stores 50 for both.
  Store(minWidth, minHeight, maxWidth > 0 ? std::max(maxWidth, minWidth) : 0,
        maxHeight > 0 ? std::max(maxHeight, minHeight) : 0);
}

void TSizeConstraints::Store(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  StoreFields({&FMinWidth, &FMinHeight, &FMaxWidth, &FMaxHeight}, {minWidth, minHeight, maxWidth, maxHeight}, this,
              OnChange);
}

void TSizeConstraints::Constrain(int& width, int& height) const noexcept {
  // A maximum of 0 has to be skipped or it would squeeze the size to nothing. The minimums need no
  // such test, as a minimum of 0 only lifts negative sizes to 0.
  if (FMaxWidth > 0)
    width = std::min(width, FMaxWidth);
  if (FMaxHeight > 0)
    height = std::min(height, FMaxHeight);
  width = std::max(width, FMinWidth);
  height = std::max(height, FMinHeight);
}

void TSizeConstraints::Assign(TPersistent* source) {
  // Copies through Store, not the single setters, which would shift partner limits on the way and
  // raise OnChange several times.
  if (auto* constraints = kpDynamicCast<TSizeConstraints>(source))
    Store(constraints->FMinWidth, constraints->FMinHeight, constraints->FMaxWidth, constraints->FMaxHeight);
  else
    inherited::Assign(source);
}
