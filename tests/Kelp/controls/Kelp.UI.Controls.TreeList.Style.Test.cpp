/*
 * The tests draw with a tree list style onto a small white picture and read single pixels back to
 * prove which texture frame, border or fill was used. Two of them draw nothing and instead check
 * the table of resources the style publishes and the defaults those resources start with. The
 * drawing tests share one path: make a style, load textures or set colours on it, draw into a
 * fresh white DIB, then compare pixels inside and just outside the expected area. Textures are
 * filled with one flat colour per frame, so the colour of a pixel identifies the frame.
 */
#include "Kelp.UI.Controls.TreeList.Style.h"

#include "Kelp.Graphics.h"
#include "Kelp/ui/TextureTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr TColor kWhite = RGB(255, 255, 255);
// RGB keeps the low byte of each channel, so high frames wrap round but stay distinct for the 15
// frames used here. Frame 6 gives red 250 and green 20. Frame 12 gives red 490 - 256 = 234 and
// green -160 + 256 = 96.
TColor FrameColour(int frame) { return RGB(10 + 40 * frame, 200 - 30 * frame, 60); }

// A white 40 x 40 DIB to draw on.
TOwned<TKelpDib> WhiteDib() {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(40, 40);
  // Every pixel is written, with full alpha, so a pixel that is still white later proves that
  // nothing was drawn there.
  for (int i = 0; i < 40 * 40; ++i)
    dib->Pixels()[i] = TKelpPixel32::Create(kWhite, 255);
  return dib;
}

}  // namespace

TEST(KelpUIControlsTreeListStyle, PublishesItsResourcesBoundToTheirSkinIDs) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  const struct {
    const wchar_t* Name;
    const wchar_t* SkinID;
  } resources[] = {
      {L"CheckMark", L"Buttons.Textures.CheckBox"},
      {L"BorderColor", L"EditBox.Colors.Border"},
      {L"BackgroundColor", L"EditBox.Colors.Content"},
      {L"BackgroundColorDisabled", L""},
      {L"FocusRectColor", L""},
      {L"GridColor", L"TreeList.Colors.Grid"},
      {L"IncSearchColor", L"TreeList.Colors.IncSearch"},
      {L"IncSearchColorText", L"TreeList.Colors.IncSearchText"},
      {L"SelectionRectColor", L"TreeList.Colors.SelectionRect"},
      {L"ColumnHeader", L"TreeList.Textures.ColumnHeader"},
      {L"ColumnHeaderFont", L"TreeList.Fonts.ColumnHeader"},
      {L"ColumnHeaderSortingArrow", L"TreeList.Textures.ColumnHeaderSortingArrow"},
      {L"GroupHeaderColor", L"TreeList.Colors.GroupHeader"},
      {L"GroupHeaderColorBorder", L"TreeList.Colors.GroupHeaderBorder"},
      {L"GroupHeaderContentOffsets", L"TreeList.Margins.GroupHeaderContentOffsets"},
      {L"GroupHeaderExpandButton", L"TreeList.Textures.GroupHeaderExpandButton"},
      {L"GroupHeaderFont", L"TreeList.Fonts.GroupHeader"},
      {L"RowColor1", L"TreeList.Colors.Row1"},
      {L"RowColor2", L"TreeList.Colors.Row2"},
      {L"RowColorFocused", L"TreeList.Colors.RowFocused"},
      {L"RowColorFocusedText", L"TreeList.Colors.RowFocusedText"},
      {L"RowColorHovered", L"TreeList.Colors.RowHovered"},
      {L"RowColorHoveredText", L"TreeList.Colors.RowHoveredText"},
      {L"RowColorSelected", L"TreeList.Colors.RowSelected"},
      {L"RowColorSelectedInactive", L"TreeList.Colors.RowSelectedInactive"},
      {L"RowColorSelectedText", L"TreeList.Colors.RowSelectedText"},
      {L"RowColorSelectedTextInactive", L"TreeList.Colors.RowSelectedTextInactive"},
      {L"RowColorDisabledText", L"EditBox.Colors.TextDisabled"},
      {L"RowColorText", L"EditBox.Colors.Text"},
      {L"RowContentOffsets", L"TreeList.Margins.RowContentOffsets"},
      {L"RowCornerRadius", L"TreeList.Margins.RowCornerRadius"},
      {L"RowExpandButton", L"TreeList.Textures.RowExpandButton"},
  };
  // The published properties are counted first, so a resource added to the style without a row in
  // the table fails the test. The lookup by name further down catches the opposite case, a row
  // whose property is gone.
  const auto& published = kpGetPublishedProperties(style->ClassType())->Properties();
  size_t own = 0;
  for (const TPropInfo* prop : published)
    if (kpDynamicCast<TKelpResource>(kpGetObjectProp(style.get(), *prop)) != nullptr)
      ++own;
  EXPECT_EQ(std::size(resources), own);
  for (const auto& r : resources) {
    SCOPED_TRACE(r.Name);
    // The lookup goes through the published name rather than an accessor, so renaming a property
    // fails here. The assertion stops the test on null because the next lines dereference the
    // resource.
    auto* resource = kpDynamicCast<TKelpResource>(kpGetObjectProp(style.get(), kpGetPropInfo(style->ClassType(), r.Name)));
    ASSERT_NE(nullptr, resource);
    // On a style nobody has changed, the current ID must still equal the default one.
    EXPECT_EQ(r.SkinID, resource->DefaultID());
    EXPECT_EQ(r.SkinID, resource->ID());
  }
}

TEST(KelpUIControlsTreeListStyle, ColorationDefaultsAndTheUnboundDefaults) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  // The text colours and the incremental search colour refuse coloration; the other colours in the
  // table allow it. FocusRectColor and BackgroundColorDisabled are left out and have their values
  // checked after the loop.
  const struct {
    TKelpResourceColor* Color;
    bool Coloration;
  } colours[] = {
      {style->BorderColor(), true},         {style->BackgroundColor(), true},
      {style->GridColor(), true},           {style->IncSearchColor(), false},
      {style->IncSearchColorText(), false}, {style->SelectionRectColor(), true},
      {style->GroupHeaderColor(), true},    {style->GroupHeaderColorBorder(), true},
      {style->RowColor1(), true},           {style->RowColor2(), true},
      {style->RowColorFocused(), true},     {style->RowColorFocusedText(), false},
      {style->RowColorHovered(), true},     {style->RowColorHoveredText(), false},
      {style->RowColorSelected(), true},    {style->RowColorSelectedInactive(), true},
      {style->RowColorSelectedText(), false}, {style->RowColorSelectedTextInactive(), false},
      {style->RowColorDisabledText(), false}, {style->RowColorText(), false},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(c.Color->DefaultID());
    EXPECT_EQ(c.Coloration, c.Color->DefaultAllowColoration());
  }
  // These two must report the default marker, not a concrete colour, until someone sets one.
  EXPECT_TRUE(style->FocusRectColor()->GetValue().IsDefault());
  EXPECT_TRUE(style->BackgroundColorDisabled()->GetValue().IsDefault());
  const RECT four{4, 4, 4, 4};
  EXPECT_TRUE(EqualRect(&four, &style->GroupHeaderContentOffsets()->DefaultValue()));
  EXPECT_TRUE(EqualRect(&four, &style->RowContentOffsets()->DefaultValue()));
  // The default skins carry no corner radius for rows: the style's own 0 holds.
  EXPECT_EQ(0, style->RowCornerRadius()->GetValue());
}

// The frame index is the check state times 5 plus the visual state. Pressed and grayed gives 2 * 5
// + 2 = 12, and disabled and checked gives 1 * 5 + 3 = 8. Reordering either enumeration would pick
// wrong frames.
TEST(KelpUIControlsTreeListStyle, CheckBoxFramesAreCheckStateTimesFivePlusVisualState) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  // Three check states with five visual states each need 15 frames.
  LoadFlatFrames(style->CheckMark(), SIZE{8, 8}, 15, FrameColour);
  const struct {
    TKelpVisualState Visual;
    TCheckBoxState Check;
    int Frame;
  } cases[] = {{vsNormal, cbUnchecked, 0}, {vsHover, cbChecked, 6}, {vsPressed, cbGrayed, 12}, {vsDisabled, cbChecked, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    // Each case draws on a new picture, so a call that draws nothing cannot pass on the pixels of
    // the case before it.
    TOwned<TKelpDib> dib = WhiteDib();
    style->DrawCheckBox(dib->GetCanvas(), RECT{10, 10, 18, 18}, c.Visual, c.Check);
    // The point (14, 14) is the middle of the 8 x 8 target, well away from its edges.
    EXPECT_EQ(FrameColour(c.Frame), PixelAt(dib.get(), 14, 14));
  }
  TOwned<TKelpDib> dib = WhiteDib();
  // Left and right are both 10, so the rectangle has no width although its height is 8.
  style->DrawCheckBox(dib->GetCanvas(), RECT{10, 10, 10, 18}, vsNormal, cbChecked);
  EXPECT_EQ(kWhite, PixelAt(dib.get(), 10, 14)) << "an empty rectangle draws nothing";
}

TEST(KelpUIControlsTreeListStyle, GridlinesAreOnePixelInsideTheChosenSide) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  constexpr TColor grid = RGB(0, 0, 200);
  style->GridColor()->SetAsColor(grid);
  // The right and bottom edges are exclusive, so the last column and row inside are 29. That is
  // why the right line is expected at x = 29 and the bottom line at y = 29.
  const RECT r{10, 10, 30, 30};
  const struct {
    TKelpBorder Side;
    POINT Inside;   // on the line
    POINT Beside;   // one pixel further in
  } cases[] = {{mLeft, {10, 20}, {11, 20}}, {mTop, {20, 10}, {20, 11}}, {mRight, {29, 20}, {28, 20}},
               {mBottom, {20, 29}, {20, 28}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Side));
    TOwned<TKelpDib> dib = WhiteDib();
    style->DrawGridline(dib->GetCanvas(), r, c.Side);
    EXPECT_EQ(grid, PixelAt(dib.get(), c.Inside.x, c.Inside.y));
    // The neighbouring pixel must stay white, which limits the line to one pixel in width.
    EXPECT_EQ(kWhite, PixelAt(dib.get(), c.Beside.x, c.Beside.y));
  }
  // The same style is reused, so this replaces the blue set above; a leftover colour would show at
  // (10, 20).
  style->GridColor()->SetAsColor(clNone);
  TOwned<TKelpDib> dib = WhiteDib();
  style->DrawGridline(dib->GetCanvas(), r, mLeft);
  EXPECT_EQ(kWhite, PixelAt(dib.get(), 10, 20)) << "the none colour draws no line";
}

TEST(KelpUIControlsTreeListStyle, BackgroundAndGroupHeaderFrameOnlyTheirBorders) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  constexpr TColor fill = RGB(240, 230, 10);
  constexpr TColor border = RGB(90, 0, 90);
  style->BackgroundColor()->SetAsColor(fill);
  style->BorderColor()->SetAsColor(border);
  style->GroupHeaderColor()->SetAsColor(fill);
  style->GroupHeaderColorBorder()->SetAsColor(border);
  const RECT r{10, 10, 30, 30};
  // Both methods follow the same rule for fill and borders, so one set of checks serves for the
  // two of them.
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "group header" : "background");
    TOwned<TKelpDib> dib = WhiteDib();
    if (group)
      style->DrawGroupHeader(dib->GetCanvas(), r, kpBorders({mTop, mBottom}));
    else
      style->DrawBackground(dib->GetCanvas(), r, kpBorders({mTop, mBottom}));
    EXPECT_EQ(border, PixelAt(dib.get(), 20, 10));
    EXPECT_EQ(border, PixelAt(dib.get(), 20, 29));
    EXPECT_EQ(fill, PixelAt(dib.get(), 10, 20)) << "no left border";
    EXPECT_EQ(fill, PixelAt(dib.get(), 29, 20)) << "no right border";
    // Row 11 lies directly below the top border and already has the fill colour, so the border is
    // one pixel thick.
    EXPECT_EQ(fill, PixelAt(dib.get(), 20, 11));
    // x = 30 is the exclusive right edge, so the fill must stop before it.
    EXPECT_EQ(kWhite, PixelAt(dib.get(), 30, 20));
  }
}

TEST(KelpUIControlsTreeListStyle, SortingArrowAndGroupButtonFrames) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  LoadFlatFrames(style->ColumnHeaderSortingArrow(), SIZE{8, 8}, 4, FrameColour);
  LoadFlatFrames(style->GroupHeaderExpandButton(), SIZE{8, 8}, 2, FrameColour);
  const RECT r{10, 10, 18, 18};
  // The frame is twice the direction plus the enabled flag: ascending and enabled gives 2 + 1 = 3,
  // descending and disabled gives 0.
  const struct {
    bool Ascending;
    bool Enabled;
    int Frame;
  } arrows[] = {{false, false, 0}, {false, true, 1}, {true, false, 2}, {true, true, 3}};
  for (const auto& c : arrows) {
    SCOPED_TRACE(c.Frame);
    TOwned<TKelpDib> dib = WhiteDib();
    style->DrawHeaderSortingArrow(dib->GetCanvas(), r, c.Ascending, c.Enabled);
    EXPECT_EQ(FrameColour(c.Frame), PixelAt(dib.get(), 14, 14));
  }
  for (bool expanded : {false, true}) {
    TOwned<TKelpDib> dib = WhiteDib();
    style->DrawGroupExpandButton(dib->GetCanvas(), r, expanded);
    EXPECT_EQ(FrameColour(expanded ? 1 : 0), PixelAt(dib.get(), 14, 14));
  }
}

TEST(KelpUIControlsTreeListStyle, RowExpandButtonShowsSelectionOnlyWithFourFrames) {
  // With four frames the index is the expanded flag plus 2 for a selected row, so expanded and
  // selected gives 1 + 2 = 3. With two frames only the expanded flag counts, which keeps the index
  // inside the texture.
  const struct {
    int FrameCount;
    bool Expanded;
    bool Selected;
    int Frame;
  } cases[] = {
      // A 2-frame texture ignores the selection.
      {2, false, false, 0}, {2, false, true, 0}, {2, true, false, 1}, {2, true, true, 1},
      {4, false, false, 0}, {4, false, true, 2}, {4, true, false, 1}, {4, true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.FrameCount) + (c.Expanded ? " expanded" : "") + (c.Selected ? " selected" : ""));
    // A new style for each case keeps the frame count of one texture from carrying over into the
    // next.
    TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
    LoadFlatFrames(style->RowExpandButton(), SIZE{8, 8}, c.FrameCount, FrameColour);
    TOwned<TKelpDib> dib = WhiteDib();
    style->DrawRowExpandButton(dib->GetCanvas(), RECT{10, 10, 18, 18}, c.Expanded, c.Selected);
    EXPECT_EQ(FrameColour(c.Frame), PixelAt(dib.get(), 14, 14));
  }
}

TEST(KelpUIControlsTreeListStyle, HeaderPushesTheBordersOutsideTheSidesNotInTheSet) {
  TOwned<TKelpStyleTreeList> style = MakeOwned<TKelpStyleTreeList>();
  // A 12 x 12 picture with a 3-pixel frame: its border is dark, its middle light.
  constexpr TColor edge = RGB(20, 20, 20);
  constexpr TColor middle = RGB(220, 220, 100);
  // Pixels 0 to 2 and 9 to 11 are dark on both axes, which leaves a light middle of 6 x 6.
  TOwned<TBitmap> picture = OpaquePicture(12, 12, [&](int x, int y) {
    return x < 3 || y < 3 || x >= 9 || y >= 9 ? edge : middle;
  });
  style->ColumnHeader()->LoadFromBitmap(picture.get(), 96);
  // The margins match the painted frame, so the dark edge counts as border and the light part as
  // the stretched middle.
  style->ColumnHeader()->Image()->SetMargins(RECT{3, 3, 3, 3});
  const RECT r{10, 10, 30, 30};
  TOwned<TKelpDib> dib = WhiteDib();
  // Left and top are missing from the set, so the picture is extended beyond the rectangle there
  // by its 3-pixel margins. Its dark left edge would fall on x = 7 to 9, and x = 10 already shows
  // the middle.
  style->DrawHeader(dib->GetCanvas(), r, kpBorders({mRight, mBottom}));
  EXPECT_EQ(middle, PixelAt(dib.get(), 10, 20)) << "the left border lies outside";
  EXPECT_EQ(middle, PixelAt(dib.get(), 20, 10)) << "the top border lies outside";
  EXPECT_EQ(edge, PixelAt(dib.get(), 29, 20));
  EXPECT_EQ(edge, PixelAt(dib.get(), 20, 29));
  // The extended picture would put its dark left border on x = 9, so white here shows that drawing
  // is clipped to the rectangle.
  EXPECT_EQ(kWhite, PixelAt(dib.get(), 9, 20)) << "nothing outside the rectangle";
}
