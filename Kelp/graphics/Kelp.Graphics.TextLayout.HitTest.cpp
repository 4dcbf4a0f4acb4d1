/*
 * Finds the block and text position under a point by letting the layout's rows replay their blocks
 * into this exporter. A handler returns false at the block that contains the point, which ends the
 * walk, so the links still on the stack are those open around the hit. Handlers record the hit
 * through SetHit without a row, and Calculate fills the row in afterwards. When no block is hit,
 * the position can be taken from the rows' bounds instead.
 */
#include "Kelp.Graphics.TextLayout.HitTest.h"

#include "Kelp.Graphics.TextLayout.h"

#include <cstdint>

namespace {

// PtInRect leaves out the right and bottom edges, so a point on the border of two touching blocks
// belongs to just one.
bool Contains(const RECT& r, POINT p) { return PtInRect(&r, p) != FALSE; }

}  // namespace

void TKelpTextLayoutHitTest::Reset() {
  FHitBlock = nullptr;
  FHitSpan = nullptr;
  FHitChar = nullptr;
  FIsRowEnd = false;
  FHitCharIndex = -1;
  FRowIndex = -1;
  FWalkedSpan = nullptr;
  FHyperlinks.clear();
  FHyperlinks.shrink_to_fit();
}

void TKelpTextLayoutHitTest::Calculate(POINT point, bool findNearest) {
  Reset();
  FHitPoint = point;
  const TKelpTextLayoutRows* rows = Owner()->Rows();
  // The rows are walked here rather than through the row list's Export, so the row of the hit
  // is known without a search.
  int hitRow = -1;
  for (int i = 0; i < rows->Count() && hitRow < 0; ++i)
    if (!rows->Item(i)->Export(this, false))
      hitRow = i;
  // Links still on the stack here were left open at the end of the walk and surround no hit.
  if (FHitBlock == nullptr) {
    FHyperlinks.clear();
    if (findNearest)
      FindNearest();
    return;
  }
  FRowIndex = hitRow;
  const TKelpTextLayoutRow* row = rows->Item(hitRow);
  const wchar_t* end = row->GetEndPosition(false);
  // A position at or past the row's end is pulled back to it, while the block found stays the hit.
  if (FHitChar != nullptr && end != nullptr && FHitChar >= end) {
    SetHit(FHitBlock, end, hitRow);
    FIsRowEnd = true;
  }
}

void TKelpTextLayoutHitTest::FindNearest() {
  const TKelpTextLayoutRows* rows = Owner()->Rows();
  if (rows->Count() == 0)
    return;
  const RECT all = rows->GetBoundingRect();
  const std::wstring& text = Owner()->Text();
  if (FHitPoint.y < all.top) {
    SetHit(nullptr, text.data(), 0);
    return;
  }
  if (FHitPoint.y >= all.bottom) {
    SetHit(nullptr, text.data() + text.size(), rows->Count() - 1);
    return;
  }
  for (int i = 0; i < rows->Count(); ++i) {
    const TKelpTextLayoutRow* row = rows->Item(i);
    if (FHitPoint.y < row->Bounds.top || FHitPoint.y >= row->Bounds.bottom)
      continue;
    if (FHitPoint.x >= row->Bounds.left) {
      SetHit(nullptr, row->GetEndPosition(false), i);
      FIsRowEnd = row->Count() > 0 && row->FindLineBreak() == nullptr;
    } else {
      SetHit(nullptr, row->TextStart, i);
    }
    return;
  }
}

void TKelpTextLayoutHitTest::SetHit(TKelpTextLayoutBlock* block, const wchar_t* p, int rowIndex) {
  FHitBlock = block;
  FRowIndex = rowIndex;
  const std::wstring& text = Owner()->Text();
  // One past the last character is a valid position: in a text of 5 characters it gives index 5.
  if (p != nullptr && p >= text.data() && p <= text.data() + text.size()) {
    FHitChar = p;
    FHitCharIndex = static_cast<int>(p - text.data());
  } else {
    FHitChar = nullptr;
    FHitCharIndex = -1;
  }
}

TKelpTextLayoutBlockHyperlink* TKelpTextLayoutHitTest::GetHyperlink() const {
  return FHyperlinks.empty() ? nullptr : FHyperlinks.back();
}

int TKelpTextLayoutHitTest::GetRowIndex() const {
  // The handlers leave -1, so after a walk not started by Calculate the row is looked up on first
  // request and kept.
  if (FRowIndex < 0 && FHitBlock != nullptr)
    FRowIndex = Owner()->FindRowIndex(FHitBlock);
  return FRowIndex;
}

bool TKelpTextLayoutHitTest::OnHyperlink(TKelpTextLayoutBlockHyperlink* block) {
  if (block->Include)
    FHyperlinks.push_back(block);
  else if (!FHyperlinks.empty())
    FHyperlinks.pop_back();
  return true;
}

bool TKelpTextLayoutHitTest::OnText(TKelpTextLayoutBlockText* block) {
  if (!Contains(block->GetBounds(), FHitPoint))
    return true;
  int offset = FHitPoint.x - block->Position.x;
  const wchar_t* p = Owner()->GetRenderClass().GetCharIndex(block, offset);
  SetHit(block, p, -1);
  FHitPoint.x = block->Position.x + offset;
  return false;
}

// The right half of a space is the position after it.
bool TKelpTextLayoutHitTest::OnSpace(TKelpTextLayoutBlockSpace* block) {
  if (!Contains(block->GetBounds(), FHitPoint))
    return true;
  // MulDiv rounds to the nearest whole number, halves up: with a width of 4, offsets 0 and 1 give
  // 0, while 2 and 3 give 1.
  const int next = MulDiv(1, FHitPoint.x - block->Position.x, block->Width);
  SetHit(block, block->Text + (next > 0 ? 1 : 0), -1);
  return false;
}

bool TKelpTextLayoutHitTest::OnSpan(TKelpTextLayoutBlockSpan* block) {
  // Nested spans find FWalkedSpan set and leave it alone, so the outermost call alone records the
  // span and clears the mark.
  const bool outermost = FWalkedSpan == nullptr;
  if (outermost)
    FWalkedSpan = block;
  const bool result = inherited::OnSpan(block);
  if (outermost) {
    if (FHitBlock != nullptr)
      FHitSpan = block;
    FWalkedSpan = nullptr;
  }
  return result;
}
