/*
 * Publishes the resources of the tree list's style, binds them to skin IDs and paints the parts of
 * the control with them. The three sides must agree: the index in each published entry is the one
 * the getter of that name uses in the header, and InitializeResources reaches the resource through
 * that getter. The drawing methods keep no state of their own; they read the current resource
 * values at each call and pick a texture frame or narrow a rectangle from their arguments.
 */
#include "Kelp.UI.Controls.TreeList.Style.h"

#include "Kelp.Graphics.Draw.h"

namespace {

// Two expansion states times two selection states.
constexpr int kFramesOfSelectedRowExpandButton = 4;

}  // namespace

// The number in angle brackets counts within one kind of resource, so colours, textures, fonts,
// margins and integers each start at 0. It has to match the getter in the header: RowColor1 is
// kpStyleColor<10> here and GetColor(10) there. A new resource takes the next free index of its
// kind in both places; a mismatch would publish one resource under the name of another.
const TPublishedProperties* TKelpStyleTreeList::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpStyleTexture<0>(L"CheckMark"),
      kpStyleColor<0>(L"BorderColor"),
      kpStyleColor<1>(L"BackgroundColor"),
      kpStyleColor<2>(L"BackgroundColorDisabled"),
      kpStyleColor<3>(L"FocusRectColor"),
      kpStyleColor<4>(L"GridColor"),
      kpStyleColor<5>(L"IncSearchColor"),
      kpStyleColor<6>(L"IncSearchColorText"),
      kpStyleColor<7>(L"SelectionRectColor"),
      kpStyleTexture<1>(L"ColumnHeader"),
      kpStyleFont<0>(L"ColumnHeaderFont"),
      kpStyleTexture<2>(L"ColumnHeaderSortingArrow"),
      kpStyleColor<8>(L"GroupHeaderColor"),
      kpStyleColor<9>(L"GroupHeaderColorBorder"),
      kpStyleMargins<0>(L"GroupHeaderContentOffsets"),
      kpStyleTexture<3>(L"GroupHeaderExpandButton"),
      kpStyleFont<1>(L"GroupHeaderFont"),
      kpStyleColor<10>(L"RowColor1"),
      kpStyleColor<11>(L"RowColor2"),
      kpStyleColor<12>(L"RowColorFocused"),
      kpStyleColor<13>(L"RowColorFocusedText"),
      kpStyleColor<14>(L"RowColorHovered"),
      kpStyleColor<15>(L"RowColorHoveredText"),
      kpStyleColor<16>(L"RowColorSelected"),
      kpStyleColor<17>(L"RowColorSelectedInactive"),
      kpStyleColor<18>(L"RowColorSelectedText"),
      kpStyleColor<19>(L"RowColorSelectedTextInactive"),
      kpStyleColor<20>(L"RowColorDisabledText"),
      kpStyleColor<21>(L"RowColorText"),
      kpStyleMargins<1>(L"RowContentOffsets"),
      kpStyleInteger<0>(L"RowCornerRadius"),
      kpStyleTexture<4>(L"RowExpandButton"),
  };
  // Initialised before any code runs and shared by all callers, so the pointer handed out stays
  // valid.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// A resource added to the table above needs a line here to get a skin ID. The text colours and the
// two incremental-search colours are bound without coloration; borders, fills, the grid and the
// selection rectangle are bound with it.
void TKelpStyleTreeList::InitializeResources() {
  constexpr bool coloration = true;
  constexpr bool noColoration = false;
  // Check mark, border, content and plain text colours use the IDs of buttons and edit boxes, so a
  // skin that changes those changes the tree list as well.
  CheckMark()->InitializeDefaults(L"Buttons.Textures.CheckBox");
  BorderColor()->InitializeDefaults(L"EditBox.Colors.Border", coloration);
  BackgroundColor()->InitializeDefaults(L"EditBox.Colors.Content", coloration);
  FocusRectColor()->InitializeDefaultColor(L"", clDefault);
  GridColor()->InitializeDefaults(L"TreeList.Colors.Grid", coloration);
  IncSearchColor()->InitializeDefaults(L"TreeList.Colors.IncSearch", noColoration);
  IncSearchColorText()->InitializeDefaults(L"TreeList.Colors.IncSearchText", noColoration);
  SelectionRectColor()->InitializeDefaults(L"TreeList.Colors.SelectionRect", coloration);
  ColumnHeader()->InitializeDefaults(L"TreeList.Textures.ColumnHeader");
  ColumnHeaderFont()->InitializeDefaults(L"TreeList.Fonts.ColumnHeader");
  ColumnHeaderSortingArrow()->InitializeDefaults(L"TreeList.Textures.ColumnHeaderSortingArrow");
  GroupHeaderColor()->InitializeDefaults(L"TreeList.Colors.GroupHeader", coloration);
  GroupHeaderColorBorder()->InitializeDefaults(L"TreeList.Colors.GroupHeaderBorder", coloration);
  GroupHeaderContentOffsets()->InitializeDefaults(L"TreeList.Margins.GroupHeaderContentOffsets", RECT{4, 4, 4, 4});
  GroupHeaderExpandButton()->InitializeDefaults(L"TreeList.Textures.GroupHeaderExpandButton");
  GroupHeaderFont()->InitializeDefaults(L"TreeList.Fonts.GroupHeader");
  RowColor1()->InitializeDefaults(L"TreeList.Colors.Row1", coloration);
  RowColor2()->InitializeDefaults(L"TreeList.Colors.Row2", coloration);
  RowColorFocused()->InitializeDefaults(L"TreeList.Colors.RowFocused", coloration);
  RowColorFocusedText()->InitializeDefaults(L"TreeList.Colors.RowFocusedText", noColoration);
  RowColorHovered()->InitializeDefaults(L"TreeList.Colors.RowHovered", coloration);
  RowColorHoveredText()->InitializeDefaults(L"TreeList.Colors.RowHoveredText", noColoration);
  RowColorSelected()->InitializeDefaults(L"TreeList.Colors.RowSelected", coloration);
  RowColorSelectedInactive()->InitializeDefaults(L"TreeList.Colors.RowSelectedInactive", coloration);
  RowColorSelectedText()->InitializeDefaults(L"TreeList.Colors.RowSelectedText", noColoration);
  RowColorSelectedTextInactive()->InitializeDefaults(L"TreeList.Colors.RowSelectedTextInactive", noColoration);
  RowColorDisabledText()->InitializeDefaults(L"EditBox.Colors.TextDisabled", noColoration);
  RowColorText()->InitializeDefaults(L"EditBox.Colors.Text", noColoration);
  RowContentOffsets()->InitializeDefaults(L"TreeList.Margins.RowContentOffsets", RECT{4, 4, 4, 4});
  RowCornerRadius()->InitializeDefaults(L"TreeList.Margins.RowCornerRadius", 0);
  RowExpandButton()->InitializeDefaults(L"TreeList.Textures.RowExpandButton");
}

// The frame is drawn after the fill, since the fill covers the whole rectangle and would hide it.
void TKelpStyleTreeList::DrawBackground(TCanvas* canvas, const RECT& rect, TKelpBorders borders) {
  kpFillRectAlpha(canvas, rect, BackgroundColor()->GetValue(), 0);
  kpDrawFrameBordersAlpha(canvas, rect, BorderColor()->GetValue(), borders, 1);
}

void TKelpStyleTreeList::DrawCheckBox(TCanvas* canvas, const RECT& rect, TKelpVisualState visualState,
                                      TCheckBoxState checkState) {
  if (IsRectEmpty(&rect))
    return;
  // The frame joins both states: a checked box (1) in visual state 2 takes frame 1 x 5 + 2 = 7.
  CheckMark()->Draw(canvas, rect, kpTextureFrame(checkState, visualState));
}

void TKelpStyleTreeList::DrawGridline(TCanvas* canvas, const RECT& rect, TKelpBorder side) {
  const TColor color = GridColor()->GetAsColor();
  if (color == clNone)
    return;
  // A copy of the rectangle is narrowed to one pixel at the wanted side. The right and bottom
  // edges are exclusive: for a rectangle from 0 to 100, the right line covers 99 to 100 and so
  // stays inside.
  RECT line = rect;
  switch (side) {
    case mLeft:
      line.right = line.left + 1;
      break;
    case mTop:
      line.bottom = line.top + 1;
      break;
    case mRight:
      line.left = line.right - 1;
      break;
    case mBottom:
      line.top = line.bottom - 1;
      break;
  }
  kpFillRect(canvas, line, color);
}

// Frame 1 shows the expanded group, frame 0 the collapsed one; there is no selected look as for
// rows.
void TKelpStyleTreeList::DrawGroupExpandButton(TCanvas* canvas, const RECT& rect, bool expanded) {
  GroupHeaderExpandButton()->Draw(canvas, rect, expanded ? 1 : 0);
}

void TKelpStyleTreeList::DrawGroupHeader(TCanvas* canvas, const RECT& rect, TKelpBorders borders) {
  kpFillRectAlpha(canvas, rect, GroupHeaderColor()->GetValue(), 0);
  kpDrawFrameBordersAlpha(canvas, rect, GroupHeaderColorBorder()->GetValue(), borders, 1);
}

void TKelpStyleTreeList::DrawHeader(TCanvas* canvas, const RECT& rect, TKelpBorders borders) {
  ColumnHeader()->DrawWithBorders(canvas, rect, 0, borders);
}

// Direction weighs 2 and the enabled state 1, which gives four frames: 0 descending disabled, 1
// descending enabled, 2 ascending disabled, 3 ascending enabled.
void TKelpStyleTreeList::DrawHeaderSortingArrow(TCanvas* canvas, const RECT& rect, bool ascending, bool enabled) {
  ColumnHeaderSortingArrow()->Draw(canvas, rect, (ascending ? 2 : 0) + (enabled ? 1 : 0));
}

void TKelpStyleTreeList::DrawRowExpandButton(TCanvas* canvas, const RECT& rect, bool expanded, bool selected) {
  TKelpResourceTexture* texture = RowExpandButton();
  // A texture of two frames has no selected look: a selected row shows the plain glyph.
  const bool selectedFrames = texture->Image() != nullptr &&
                              texture->Image()->FrameCount() >= kFramesOfSelectedRowExpandButton;
  // An expanded and selected row takes frame 1 + 2 = 3 on a texture of four frames, but frame 1 on
  // one of two.
  texture->Draw(canvas, rect, (expanded ? 1 : 0) + (selected && selectedFrames ? 2 : 0));
}
