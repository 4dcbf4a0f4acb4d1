#pragma once
// What lies under a point of a calculated text layout: the block, the character position (for
// carets and selections), whether it is the end of its row, and the innermost link around it.
//
// Lifecycle: Create on a layout (not owned; it must outlive the hit test and be calculated
// before each Calculate), Calculate as often as needed; results stay until the next Reset or
// Calculate. Uses the stored widths only: no canvas. Main thread only.
#include "Kelp.Graphics.TextLayout.Blocks.h"

#include <vector>

class TKelpTextLayoutHitTest : public TKelpTextLayoutExporter {
  PLATFORM_CLASS(TKelpTextLayoutHitTest, TKelpTextLayoutExporter)
public:
  explicit TKelpTextLayoutHitTest(TKelpTextLayout* owner) : TKelpTextLayoutExporter(owner) {}

  // The block under the point, or null.
  TKelpTextLayoutBlock* HitBlock() const noexcept { return FHitBlock; }
  // The outermost span being walked when the hit happened (null for a walk over rows).
  TKelpTextLayoutBlockSpan* HitSpan() const noexcept { return FHitSpan; }
  // The point given to Calculate; after a hit in a word its x is the hit character's left edge.
  POINT HitPoint() const noexcept { return FHitPoint; }
  // The position hit (between characters) in the layout's text, or null.
  const wchar_t* HitChar() const noexcept { return FHitChar; }
  // HitChar as a 0-based index, -1 when none.
  int HitCharIndex() const noexcept { return FHitCharIndex; }
  // The position is the end of its row.
  bool IsRowEnd() const noexcept { return FIsRowEnd; }

  // Forgets the last hit.
  void Reset();
  // Finds what lies under Point. Without a block there and with FindNearest: above the rows the
  // text's start, below them its end, beside a row its start (left of it) or its end. Never
  // raises.
  void Calculate(POINT point, bool findNearest);
  // The innermost link around the hit, or null.
  TKelpTextLayoutBlockHyperlink* GetHyperlink() const;
  // The row of the hit, -1 when none.
  int GetRowIndex() const;

  bool OnHyperlink(TKelpTextLayoutBlockHyperlink* block) override;
  bool OnSpace(TKelpTextLayoutBlockSpace* block) override;
  bool OnSpan(TKelpTextLayoutBlockSpan* block) override;
  bool OnText(TKelpTextLayoutBlockText* block) override;

private:
  TKelpTextLayoutBlock* FHitBlock = nullptr;
  TKelpTextLayoutBlockSpan* FHitSpan = nullptr;
  std::vector<TKelpTextLayoutBlockHyperlink*> FHyperlinks;
  POINT FHitPoint{};
  const wchar_t* FHitChar = nullptr;
  bool FIsRowEnd = false;
  int FHitCharIndex = -1;
  mutable int FRowIndex = -1;
  TKelpTextLayoutBlockSpan* FWalkedSpan = nullptr;

  void SetHit(TKelpTextLayoutBlock* block, const wchar_t* p, int rowIndex);
  void FindNearest();
};
