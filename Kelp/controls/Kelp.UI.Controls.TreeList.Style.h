#pragma once
// The look of a tree list: one style whose resources are bound to skin IDs beginning with
// TreeList, EditBox and Buttons, and the drawing operations the tree list's view infos call.
//
// Texture frames the tree list relies on:
// - CheckMark: five visual-state frames per check state (unchecked, checked, grayed);
// - ColumnHeaderSortingArrow: 2 x Ascending + Enabled (1 descending, 3 ascending when enabled);
// - GroupHeaderExpandButton: 0 collapsed, 1 expanded;
// - RowExpandButton: 1 when expanded, plus 2 when selected on a texture of at least 4 frames;
// - ColumnHeader: frame 0, drawn with the borders of the set only.
//
// Every drawing operation raises what the texture's or the shape's drawing raises. Main thread
// only.
#include "Kelp.Geometry.h"
#include "Kelp.UI.Styles.h"
#include "Platform.Controls.h"

class TKelpStyleTreeList : public TKelpStyle {
  PLATFORM_CLASS(TKelpStyleTreeList, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  static const TPublishedProperties* PublishedProperties();

  // --- Resources, by kind and index ---
  TKelpResourceTexture* CheckMark() const { return GetTexture(0); }
  TKelpResourceColor* BorderColor() const { return GetColor(0); }
  TKelpResourceColor* BackgroundColor() const { return GetColor(1); }
  // Not bound to a skin ID.
  TKelpResourceColor* BackgroundColorDisabled() const { return GetColor(2); }
  // Not bound; Default unless a value is set.
  TKelpResourceColor* FocusRectColor() const { return GetColor(3); }
  TKelpResourceColor* GridColor() const { return GetColor(4); }
  TKelpResourceColor* IncSearchColor() const { return GetColor(5); }
  TKelpResourceColor* IncSearchColorText() const { return GetColor(6); }
  TKelpResourceColor* SelectionRectColor() const { return GetColor(7); }
  TKelpResourceTexture* ColumnHeader() const { return GetTexture(1); }
  TKelpResourceFont* ColumnHeaderFont() const { return GetFont(0); }
  TKelpResourceTexture* ColumnHeaderSortingArrow() const { return GetTexture(2); }
  TKelpResourceColor* GroupHeaderColor() const { return GetColor(8); }
  TKelpResourceColor* GroupHeaderColorBorder() const { return GetColor(9); }
  TKelpResourceMargins* GroupHeaderContentOffsets() const { return GetMargins(0); }
  TKelpResourceTexture* GroupHeaderExpandButton() const { return GetTexture(3); }
  TKelpResourceFont* GroupHeaderFont() const { return GetFont(1); }
  TKelpResourceColor* RowColor1() const { return GetColor(10); }
  TKelpResourceColor* RowColor2() const { return GetColor(11); }
  TKelpResourceColor* RowColorFocused() const { return GetColor(12); }
  TKelpResourceColor* RowColorFocusedText() const { return GetColor(13); }
  TKelpResourceColor* RowColorHovered() const { return GetColor(14); }
  TKelpResourceColor* RowColorHoveredText() const { return GetColor(15); }
  TKelpResourceColor* RowColorSelected() const { return GetColor(16); }
  TKelpResourceColor* RowColorSelectedInactive() const { return GetColor(17); }
  TKelpResourceColor* RowColorSelectedText() const { return GetColor(18); }
  TKelpResourceColor* RowColorSelectedTextInactive() const { return GetColor(19); }
  TKelpResourceColor* RowColorDisabledText() const { return GetColor(20); }
  TKelpResourceColor* RowColorText() const { return GetColor(21); }
  TKelpResourceMargins* RowContentOffsets() const { return GetMargins(1); }
  TKelpResourceInteger* RowCornerRadius() const { return GetInteger(0); }
  TKelpResourceTexture* RowExpandButton() const { return GetTexture(4); }

  // --- Drawing ---
  // R filled with BackgroundColor (square corners), then the sides in Borders framed with
  // BorderColor, 1 pixel.
  void DrawBackground(TCanvas* canvas, const RECT& rect, TKelpBorders borders);
  // Nothing for an empty R; else CheckMark frame CheckState x 5 + VisualState.
  void DrawCheckBox(TCanvas* canvas, const RECT& rect, TKelpVisualState visualState, TCheckBoxState checkState);
  // A 1-pixel line of GridColor inside R along Side; nothing when GridColor is none.
  void DrawGridline(TCanvas* canvas, const RECT& rect, TKelpBorder side);
  void DrawGroupExpandButton(TCanvas* canvas, const RECT& rect, bool expanded);
  // R filled with GroupHeaderColor, the sides in Borders framed with GroupHeaderColorBorder.
  void DrawGroupHeader(TCanvas* canvas, const RECT& rect, TKelpBorders borders);
  // ColumnHeader frame 0; the picture's border on every side not in Borders falls outside R.
  void DrawHeader(TCanvas* canvas, const RECT& rect, TKelpBorders borders);
  void DrawHeaderSortingArrow(TCanvas* canvas, const RECT& rect, bool ascending, bool enabled);
  void DrawRowExpandButton(TCanvas* canvas, const RECT& rect, bool expanded, bool selected);

protected:
  void InitializeResources() override;
};
