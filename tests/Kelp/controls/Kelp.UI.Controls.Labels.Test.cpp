/*
 * Checks the label controls and their styles in three ways: by comparing text rectangles with
 * sizes measured in the label's own font, by painting into a bitmap and looking at its pixels, and
 * by sending hit tests, clicks and mouse moves. Measuring at run time keeps the expected positions
 * free of any fixed font size. Tests of plain layout use a label without a parent, while those
 * that need a screen position, painting or a click put it on a shown window. Opened links are read
 * from a static list, and since opening is queued, the link tests run the queue before they look
 * at it.
 */
#include "Kelp.UI.Controls.Labels.h"

#include "Kelp.Graphics.Text.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Logger.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp/ui/ShellTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.HintWindow.h"
#include "Platform.Screen.h"
#include "Platform.Threads.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// A top-level window that hosts labels, away from the other cases' windows.
class TLabelHost : public TTopmostWindowOf<TCustomControl> {
  PLATFORM_CLASS(TLabelHost, TTopmostWindowOf<TCustomControl>)
public:
  using inherited::inherited;
};

// A label on a shown host at (1000, 600).
struct TLabelOnHost {
  TOwned<TLabelHost> Host = MakeOwned<TLabelHost>();
  // The host is passed as the label's owner, so the tests keep a plain pointer and never delete
  // it.
  TKelpLabel* Label = nullptr;

  TLabelOnHost(const std::wstring& caption, int width, int height) {
    Host->SetBoundsRect(Bounds(1000, 600, 300, 80));
    Label = New<TKelpLabel>(Host.get());
    Label->SetParent(Host.get());
    // In host coordinates: with the host at 1000 across, the label's left edge is at 1010 on the
    // screen, a number the hint test uses.
    Label->SetBoundsRect(Bounds(10, 20, width, height));
    Label->SetCaption(caption);
    Host->SetVisible(true);
  }
};

// Counts the changes its style reports.
class TStyleOwner : public TKelpUnknownPersistent, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TStyleOwner, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  int Changes = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    // Answers for the listener interface first and leaves every other one to the base class.
    return kpFindInterface<IKelpResourceChangeListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject* /*sender*/, TKelpResource* /*resource*/) override { ++Changes; }
};

TEST(KelpLabelStyles, ColoursAreBoundToTheLabelSkinIDs) {
  TOwned<TKelpStyleValidationLabel> style = MakeOwned<TKelpStyleValidationLabel>();
  // The last column says whether the colour takes part in coloration by default: the background
  // and both line colours do, the text colours do not.
  const struct {
    TKelpResourceColor* Color;
    const wchar_t* ID;
    bool Coloration;
  } rows[] = {
      {style->ColorContent(), L"Labels.Colors.Background", true},
      {style->ColorLine1(), L"Labels.Colors.Line1", true},
      {style->ColorLine2(), L"Labels.Colors.Line2", true},
      {style->ColorText(), L"Labels.Colors.Text", false},
      {style->ColorTextDisabled(), L"Labels.Colors.TextDisabled", false},
      {style->ColorTextHyperlink(), L"Labels.Colors.TextHyperlink", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.ID)));
    EXPECT_EQ(row.ID, row.Color->ID());
    EXPECT_EQ(row.Coloration, row.Color->DefaultAllowColoration());
  }
  EXPECT_EQ(L"Labels.Textures.Icons", style->Icons()->ID());
  EXPECT_EQ(style->ColorText()->GetAsColor(), style->GetTextColor(true));
  EXPECT_EQ(style->ColorTextDisabled()->GetAsColor(), style->GetTextColor(false));
  // Without this, the two checks above could pass even if GetTextColor ignored its argument.
  EXPECT_NE(style->GetTextColor(true), style->GetTextColor(false));
}

TEST(KelpLabelStyles, ShowLineAndWordWrapExcludeEachOther) {
  // Declared before the style, so it is still alive when the style that reports to it is
  // destroyed.
  TStyleOwner owner;
  TOwned<TKelpStyleLabel> style = MakeOwned<TKelpStyleLabel>(&owner);
  // The rows build on each other: each starts from the state the one before left, and Changes is
  // the running total. Turning WordWrap on in the third row also turns ShowLine off, yet the total
  // goes from 1 to 2, so both switches change in one report.
  const struct {
    std::function<void()> Set;
    bool ShowLine, WordWrap;
    int Changes;
  } steps[] = {
      {[&] { style->SetShowLine(true); }, true, false, 1},
      {[&] { style->SetShowLine(true); }, true, false, 1},  // no change, nothing reported
      {[&] { style->SetWordWrap(true); }, false, true, 2},
      {[&] { style->SetShowLine(false); }, false, true, 2},
      {[&] { style->SetShowLine(true); }, true, false, 3},
      {[&] { style->SetShowLine(false); }, false, false, 4},
  };
  int step = 0;
  for (const auto& row : steps) {
    SCOPED_TRACE(step++);
    row.Set();
    EXPECT_EQ(row.ShowLine, style->ShowLine());
    EXPECT_EQ(row.WordWrap, style->WordWrap());
    EXPECT_EQ(row.Changes, owner.Changes);
  }
}

TEST(KelpLabelStyles, AssignCopiesTheSwitchesInOneChange) {
  TOwned<TKelpStyleLabel> source = MakeOwned<TKelpStyleLabel>();
  source->SetWordWrap(true);
  TStyleOwner owner;
  TOwned<TKelpStyleLabel> target = MakeOwned<TKelpStyleLabel>(&owner);
  target->SetShowLine(true);
  // Drops the report from SetShowLine, so that the count below belongs to Assign alone.
  owner.Changes = 0;
  target->Assign(source.get());
  EXPECT_TRUE(target->WordWrap());
  EXPECT_FALSE(target->ShowLine());
  // Assign turns one switch on and the other off, and the owner hears of it once.
  EXPECT_EQ(1, owner.Changes);
}

TEST(KelpLabelStyles, TheSwitchesArePublishedAndStoredWhenOn) {
  TOwned<TKelpStyleLabel> style = MakeOwned<TKelpStyleLabel>();
  const TPropInfo* showLine = kpFindPropInfo(style->ClassType(), L"ShowLine");
  // Asserted, not merely expected, because the pointer is dereferenced from here on.
  ASSERT_NE(nullptr, showLine);
  EXPECT_FALSE(kpIsStoredProp(style.get(), *showLine));
  // Sets the switch through its published property, as a form reader would, and the getter below
  // confirms that the value arrived.
  kpSetOrdProp(style.get(), *showLine, 1);
  EXPECT_TRUE(style->ShowLine());
  EXPECT_TRUE(kpIsStoredProp(style.get(), *showLine));
  for (const wchar_t* name : {L"ColorContent", L"ColorTextHyperlink", L"WordWrap"})
    EXPECT_NE(nullptr, kpFindPropInfo(style->ClassType(), name)) << testing::PrintToString(std::wstring(name));
}

// ---- The label base, through the plain label

TEST(KelpLabels, ANewLabelHasItsDefaults) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  EXPECT_EQ(75, label->Width());
  EXPECT_EQ(15, label->Height());
  EXPECT_EQ(taLeftJustify, label->Alignment());
  EXPECT_EQ(taVerticalCenter, label->AlignmentVert());
  EXPECT_TRUE(label->Transparent());
  EXPECT_FALSE(label->EndEllipsis());
  EXPECT_FALSE(label->AutoSize());
}

TEST(KelpLabels, TheTextIsPlacedByBothAlignments) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  label->SetCaption(L"Volume");
  label->SetBounds(0, 0, 200, 40);
  const SIZE size = kpFontTextSize(label->Font(), L"Volume");
  // The division drops the half pixel, so an odd remainder puts the text nearer the left or the
  // top: a text 15 high in 40 starts at 12, with 13 rows left below it.
  const LONG left = 0, centreX = (200 - size.cx) / 2, right = 200 - size.cx;
  const LONG top = 0, centreY = (40 - size.cy) / 2, bottom = 40 - size.cy;
  const struct {
    TAlignment Horz;
    TVerticalAlignment Vert;
    LONG X, Y;
  } rows[] = {
      {taLeftJustify, taAlignTop, left, top},         {taCenter, taAlignTop, centreX, top},
      {taRightJustify, taAlignTop, right, top},       {taLeftJustify, taVerticalCenter, left, centreY},
      {taCenter, taVerticalCenter, centreX, centreY}, {taRightJustify, taVerticalCenter, right, centreY},
      {taLeftJustify, taAlignBottom, left, bottom},   {taCenter, taAlignBottom, centreX, bottom},
      {taRightJustify, taAlignBottom, right, bottom},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.Horz) << "/" << int(row.Vert));
    label->SetAlignment(row.Horz);
    label->SetAlignmentVert(row.Vert);
    // The rectangle's right and bottom edges are exclusive, so its width and height equal the
    // measured size exactly.
    EXPECT_EQ((std::array<LONG, 4>{row.X, row.Y, row.X + size.cx, row.Y + size.cy}), Edges(label->TextRect()));
    EXPECT_FALSE(label->Truncated());
  }
}

TEST(KelpLabels, AnEmptyCaptionIsOneLineHighAndAutoSizeFollowsTheText) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  label->SetAlignmentVert(taAlignTop);
  // An empty caption keeps the height of a line but has no width, so a label sized to its text
  // does not collapse to nothing.
  EXPECT_EQ(kpFontTextHeight(label->Font()), label->TextRect().bottom - label->TextRect().top);
  EXPECT_EQ(0, label->TextRect().right - label->TextRect().left);
  // Switched on before the caption is set, so it is the caption change that resizes the label.
  label->SetAutoSize(true);
  label->SetCaption(L"Master volume");
  const SIZE size = kpFontTextSize(label->Font(), L"Master volume");
  EXPECT_EQ(size.cx, label->Width());
  EXPECT_EQ(size.cy, label->Height());
  // The line fills the space beside the text, so with it on the width is left to the caller and
  // auto size governs just the height.
  label->Style()->SetShowLine(true);
  label->SetWidth(300);
  EXPECT_EQ(300, label->Width()) << "with the line, the width stays";
  EXPECT_EQ(size.cy, label->Height());
}

TEST(KelpLabels, WhileLoadingTheSizeWaitsAndLoadedLaysTheTextOut) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  // Stands for the time when properties are being read in: the label may have its caption but not
  // yet its final font or bounds.
  label->BeginLoading();
  label->SetAutoSize(true);
  label->SetCaption(L"Destination folder");
  // 75 is the default width of a new label, so neither AutoSize nor the caption has resized it
  // yet.
  EXPECT_EQ(75, label->Width()) << "no auto size while loading";
  // Does the postponed work in one go; both the bounds and the text rectangle are up to date
  // afterwards.
  label->EndLoading();
  const SIZE size = kpFontTextSize(label->Font(), L"Destination folder");
  EXPECT_EQ(size.cx, label->Width());
  EXPECT_EQ(size.cy, label->Height());
  EXPECT_EQ(size.cx, label->TextRect().right - label->TextRect().left);
}

TEST(KelpLabels, ADockedControlTakesItsStripBesideTheText) {
  TLabelOnHost on(L"Volume", 200, 24);
  TKelpLabel* label = on.Label;
  // With right alignment the text's right edge shows directly how much room the docked control has
  // taken.
  label->SetAlignment(taRightJustify);
  TCustomControl* companion = New<TCustomControl>(on.Host.get());
  companion->SetParent(on.Host.get());
  companion->SetBoundsRect(Bounds(0, 0, 50, 20));
  label->SubControl()->SetControl(companion);
  // In host coordinates: the label starts at 10 and is 200 wide, and the companion, 50 wide,
  // stands at its right end, at 160.
  EXPECT_EQ(10 + 200 - 50, companion->Left());
  // In label coordinates: 200 less the companion's 50 and the indent of 5 leaves 145.
  EXPECT_EQ(200 - 50 - 5, label->TextRect().right) << "the default indent is 5 beside";
  label->SetVisible(false);
  EXPECT_FALSE(companion->Visible()) << "the docked control follows the label's visibility";
}

TEST(KelpLabels, ACutTextIsTruncatedAndItsHintShowsTheWholeTextOverIt) {
  const std::wstring caption = L"The volume of every channel";
  TLabelOnHost on(caption, 50, 20);
  TKelpLabel* label = on.Label;
  // Guards the premise: if the caption fitted into 50 pixels, there would be nothing to cut and
  // the checks below would mean nothing.
  ASSERT_GT(kpFontTextSize(label->Font(), caption).cx, 50);
  EXPECT_TRUE(label->Truncated());
  EXPECT_EQ(0, label->TextRect().left);
  EXPECT_EQ(50, label->TextRect().right);

  THintInfo info;
  info.HintControl = label;
  // Starts with the platform's hint window class, so the check below can tell that the label
  // replaced it.
  info.HintWindowClass = THintWindow::StaticClassType();
  // Perform returns after the message has been handled, so the label can fill in a structure that
  // lives on this stack.
  label->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(caption, info.HintStr);
  EXPECT_EQ(TKelpHintWindow::StaticClassType(), info.HintWindowClass);
  // The hint is placed at the text's own corner and not at the mouse, so that the whole text
  // appears exactly over the cut one.
  const POINT topLeft = label->ClientToScreen(POINT{label->TextRect().left, label->TextRect().top});
  EXPECT_EQ(topLeft.x, info.HintPos.x);
  EXPECT_EQ(topLeft.y, info.HintPos.y);
  EXPECT_EQ(1010 + label->TextRect().left, info.HintPos.x);
  // The label passes the address of the structure that kpLabelHintData returns, so its contents
  // are those of the label that asked last.
  ASSERT_EQ(&kpLabelHintData(), info.HintData);
  const TKelpHintData& data = kpLabelHintData();
  EXPECT_EQ(caption, data.Text);
  EXPECT_EQ(kpFontToString(label->Font()), data.FontText);
  EXPECT_EQ(Edges(label->ClientRect()), Edges(data.Area));
  EXPECT_EQ(Edges(label->TextRect()), Edges(data.TextRect));

  // A text that fits, or a hint of the label's own, keeps the platform's hint.
  for (const auto& [text, hint] : {std::pair{L"Vol", L""}, std::pair{caption.c_str(), L"Own hint"}}) {
    label->SetCaption(text);
    label->SetHint(hint);
    THintInfo plain;
    plain.HintControl = label;
    plain.HintStr = hint;
    label->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&plain));
    // The data pointer stays null, which shows that the label did not step in.
    EXPECT_EQ(nullptr, plain.HintData);
    EXPECT_EQ(std::wstring(hint), plain.HintStr);
  }
}

TEST(KelpLabels, WithEndEllipsisTheCutTextStaysInsideTextRect) {
  TLabelOnHost on(L"The volume of every channel of the mixer", 60, 20);
  TKelpLabel* label = on.Label;
  label->Style()->ColorText()->SetAsColor(clBlack);
  // Both ways of cutting must keep to the rectangle: plain clipping and the ellipsis.
  for (bool ellipsis : {false, true}) {
    SCOPED_TRACE(ellipsis);
    label->SetEndEllipsis(ellipsis);
    // The bitmap starts out white and the label is transparent by default, so any pixel that is
    // not white belongs to the text.
    std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
    int inked = 0;
    for (int y = 0; y < dib->Height(); ++y)
      for (int x = 0; x < dib->Width(); ++x)
        if (dib->Pixel(x, y) != 0xFFFFFF) {
          ++inked;
          EXPECT_LT(x, label->TextRect().right);
        }
    // Without this the test would pass on a label that painted nothing at all.
    EXPECT_GT(inked, 0);
  }
}

// The longest run of inked pixels in any row of the DIB that was filled with white.
int LongestInkedRun(const TTestDib& dib) {
  int longest = 0;
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0, run = 0; x < dib.Width(); ++x) {
      // A white pixel sets the run back to zero, and each row starts with a new one, so ink at the
      // end of one row is not joined to ink at the start of the next.
      run = dib.Pixel(x, y) != 0xFFFFFF ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  return longest;
}

TEST(KelpLabels, ALinkIsUnderlinedAlongItsText) {
  TLabelOnHost on(L"Our web site", 150, 20);
  TKelpLabel* label = on.Label;
  label->Style()->ColorText()->SetAsColor(clBlack);
  const int textWidth = label->TextRect().right - label->TextRect().left;
  // Sets the baseline: the longest stroke of the bare letters stays under half the text width, so
  // the long run found below can come from nothing but the underline.
  EXPECT_LT(LongestInkedRun(*PaintWindowless(label, clWhite)), textWidth / 2) << "no letter is half the text wide";
  label->SetURL(L"https://example.com");
  std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
  // The picture is written for a person to look at; no check reads it back.
  WriteSamplePicture(*dib, L"KelpLabels.Link.png");
  EXPECT_GT(LongestInkedRun(*dib), textWidth * 3 / 4);
}

// A plain and a formatted label 90 x 80 on one host, with one caption.
struct TBothLabels {
  // Must stay the first member: the two below are initialised from it, and members are initialised
  // in the order they are declared.
  TLabelOnHost On{L"", 90, 80};
  TKelpFormattedLabel* Formatted = New<TKelpFormattedLabel>(On.Host.get());
  // Pointers to the common base class let one loop run the same checks on both kinds of label.
  std::array<TKelpCustomLabel*, 2> Labels{On.Label, Formatted};

  explicit TBothLabels(const std::wstring& caption) {
    Formatted->SetParent(On.Host.get());
    Formatted->SetBoundsRect(Bounds(150, 0, 90, 80));
    for (TKelpCustomLabel* label : Labels) {
      // With the text at the top, rows can be counted from the label's upper edge.
      label->SetAlignmentVert(taAlignTop);
      label->SetCaption(caption);
      label->Style()->ColorText()->SetAsColor(clBlack);
    }
  }
};

TEST(KelpLabels, WordWrapBreaksTheTextIntoRowsWithinTheWidth) {
  const std::wstring caption = L"Choose the folder to install into";
  TBothLabels both(caption);
  for (TKelpCustomLabel* label : both.Labels) {
    SCOPED_TRACE(Narrow(label->ClassName()));
    const int lineHeight = kpFontTextHeight(label->Font());
    EXPECT_TRUE(label->Truncated()) << "one row is wider than 90";
    // Until wrapping is on, the rectangle of the cut text ends at the label's width of 90.
    EXPECT_EQ(90, label->TextRect().right);
    label->Style()->SetWordWrap(true);
    const RECT text = label->TextRect();
    EXPECT_FALSE(label->Truncated());
    EXPECT_LE(text.right, 90);
    // At least two rows, since the exact number depends on the font.
    EXPECT_GE(text.bottom - text.top, 2 * lineHeight);
    std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
    bool inkedBelowTheFirstRow = false;
    // Starts just below the first row, so ink found here shows that the second row was really
    // painted and not just measured.
    for (int y = lineHeight + 1; y < text.bottom; ++y)
      for (int x = 0; x < dib->Width(); ++x)
        inkedBelowTheFirstRow = inkedBelowTheFirstRow || dib->Pixel(x, y) != 0xFFFFFF;
    EXPECT_TRUE(inkedBelowTheFirstRow);
  }
  TKelpMeasureCanvas* canvas = kpMeasureCanvas();
  // The canvas measures in whatever font it was last given, so the label's font has to be assigned
  // first.
  canvas->AssignFont(both.On.Label->Font());
  const SIZE wrapped = kpTextSizeMultiline(canvas, caption, 90);
  // The text rectangle starts at 0,0 with these alignments, so its right and bottom edges are the
  // wrapped width and height.
  EXPECT_EQ(wrapped.cx, both.On.Label->TextRect().right);
  EXPECT_EQ(wrapped.cy, both.On.Label->TextRect().bottom);
}

TEST(KelpLabels, ANewFontMeasuresTheTextAgain) {
  TBothLabels both(L"Get it");
  for (TKelpCustomLabel* label : both.Labels) {
    SCOPED_TRACE(Narrow(label->ClassName()));
    // Copied before the font changes, so the two rectangles can be compared.
    const RECT before = label->TextRect();
    label->Font()->SetSize(label->Font()->Size() * 2);
    const RECT after = label->TextRect();
    // The size is doubled but the check asks for more than one and a half times, as glyph widths
    // and heights are rounded to whole pixels and need not double exactly.
    EXPECT_GT(after.right - after.left, 3 * (before.right - before.left) / 2);
    EXPECT_GT(after.bottom - after.top, 3 * (before.bottom - before.top) / 2);
  }
}

TEST(KelpLabels, AFormattedLabelSizesItsSizeTagsAtItsDpi) {
  TBothLabels both(L"Get [SIZE=20]it[/SIZE]");
  TKelpFormattedLabel* label = both.Formatted;
  // A larger area than the 90 pixels given at first, so the row with the big text has room.
  label->SetBoundsRect(Bounds(0, 0, 200, 80));
  // A point is 1/72 inch, so 20 points are about 26.7 pixels at 96 DPI and 40 at 144. That is a
  // factor of 1.5, and the check below asks for more than 4/3.
  const LONG at96 = label->TextRect().bottom - label->TextRect().top;
  label->SetTargetDPI(144);
  EXPECT_EQ(144, label->FormattedText()->TargetDpi());
  EXPECT_GT(label->TextRect().bottom - label->TextRect().top, at96 * 4 / 3) << "20 points at 144 DPI are 40 pixels";
}

TEST(KelpLabels, OnlyAnOpaqueColourOnANonTransparentLabelMakesItOpaque) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  // Two conditions must both hold: the label is not transparent and its background colour has full
  // alpha. An alpha of 128 is not enough, while the Default value counts as opaque.
  const struct {
    bool Transparent;
    std::optional<TAlphaColor> Content;  // none: the Default value
    bool Opaque;
  } rows[] = {
      {true, TAlphaColor::FromARGB(255, 1, 2, 3), false}, {true, TAlphaColor::FromARGB(128, 1, 2, 3), false},
      {true, std::nullopt, false},                        {false, TAlphaColor::FromARGB(255, 1, 2, 3), true},
      {false, TAlphaColor::FromARGB(128, 1, 2, 3), false}, {false, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Transparent << " " << (row.Content ? row.Content->Value : 0u));
    label->Style()->ColorContent()->SetValue(row.Content.value_or(TAlphaColor(TAlphaColor::Default)));
    label->SetTransparent(row.Transparent);
    // Recalculates explicitly, so the check does not depend on either setter doing it.
    label->DoRecalculate();
    EXPECT_EQ(row.Opaque, (label->ControlStyle() & csOpaque) != 0);
  }
}

TEST(KelpLabels, ATransparentLabelLeavesItsBackgroundAndAnOpaqueOneFillsIt) {
  TLabelOnHost on(L"Volume", 120, 30);
  TKelpLabel* label = on.Label;
  // The label's own background is yellow and the bitmap is filled with fuchsia beforehand, so each
  // pixel tells which of the two was there last.
  label->Style()->ColorContent()->SetAsColor(clYellow);
  for (bool transparent : {true, false}) {
    SCOPED_TRACE(transparent);
    label->SetTransparent(transparent);
    std::unique_ptr<TTestDib> dib = PaintWindowless(label, clFuchsia);
    const RECT text = label->TextRect();
    // Pixels inside the text rectangle are skipped, as the glyphs there mix in a third colour.
    for (int y = 0; y < dib->Height(); ++y)
      for (int x = 0; x < dib->Width(); ++x)
        if (x < text.left || x >= text.right || y < text.top || y >= text.bottom) {
          // Asserted so that the test stops at the first wrong pixel; otherwise a wrong background
          // could report thousands of them.
          ASSERT_EQ(DibColor(transparent ? clFuchsia : clYellow), dib->Pixel(x, y)) << x << "," << y;
        }
  }
}

TEST(KelpLabels, TheLineRunsBesideTheTextFourPixelsAway) {
  TLabelOnHost on(L"Volume", 200, 30);
  TKelpLabel* label = on.Label;
  label->SetAlignment(taCenter);
  label->Style()->SetShowLine(true);
  label->Style()->ColorLine1()->SetAsColor(clRed);
  label->Style()->ColorLine2()->SetAsColor(clBlue);
  // One font whose text is an even number of pixels high and one whose text is odd.
  std::vector<int> heights;
  // A negative height asks for a character height in pixels, so this tries 10 to 20 until it has
  // two fonts.
  for (int fontHeight = -10; fontHeight >= -20 && heights.size() < 2; --fontHeight) {
    label->Font()->SetHeight(fontHeight);
    const int textHeight = kpFontTextHeight(label->Font());
    // The first font is always taken and a second one just when its text height has the other
    // parity, since the line's position depends on that.
    if (heights.empty() || textHeight % 2 != heights.front() % 2)
      heights.push_back(fontHeight);
  }
  ASSERT_EQ(2u, heights.size());
  for (int fontHeight : heights) {
    label->Font()->SetHeight(fontHeight);
    const RECT text = label->TextRect();
    SCOPED_TRACE(testing::Message() << "text height " << text.bottom - text.top);
    // The band is two rows high and is centred in the label's 30, which gives row 14. A text with
    // an odd height moves it down by one, to 15.
    const int y = (30 - 2) / 2 + ((text.bottom - text.top) % 2);
    std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
    WriteSamplePicture(*dib, L"KelpLabels.Line.png");
    const auto row = [&](int x, int atY) { return dib->Pixel(x, atY); };
    for (int x = 0; x < 200; ++x) {
      // The right edge is exclusive, so the gap is four columns on both sides: for a text from 80
      // to 120 the line covers columns up to 75 and from 124 on, leaving 76 to 79 and 120 to 123
      // white.
      const bool onLine = x >= text.right + 4 || x < text.left - 4;
      SCOPED_TRACE(x);
      if (onLine) {
        ASSERT_EQ(DibColor(clRed), row(x, y));
        ASSERT_EQ(DibColor(clBlue), row(x, y + 1));
      } else if (x < text.left || x >= text.right) {
        ASSERT_EQ(0xFFFFFFu, row(x, y));
        ASSERT_EQ(0xFFFFFFu, row(x, y + 1));
      }
      // Columns under the text are left out, because glyphs may have ink in any of these rows.
      if (x < text.left || x >= text.right) {
        ASSERT_EQ(0xFFFFFFu, row(x, y - 1)) << "the band is two rows";
        ASSERT_EQ(0xFFFFFFu, row(x, y + 2)) << "the band is two rows";
      }
    }
  }
}

TEST(KelpLabels, TheWizardSetsTheCaptionByItsPropertyName) {
  TOwned<TKelpLabel> label = MakeOwned<TKelpLabel>();
  const TPropInfo* caption = kpFindPropInfo(label->ClassType(), L"Caption");
  ASSERT_NE(nullptr, caption);
  // Sets the caption through its published property, which must run the setter: storing the string
  // alone would leave the text rectangle empty.
  kpSetStrProp(label.get(), *caption, L"Ready to install");
  EXPECT_EQ(L"Ready to install", label->Caption());
  EXPECT_GT(label->TextRect().right, 0) << "the new text is laid out";
  const TPropInfo* vert = kpFindPropInfo(label->ClassType(), L"AlignmentVert");
  ASSERT_NE(nullptr, vert);
  // The property is read as a number and turned into the name that a form file would hold.
  EXPECT_EQ(L"taVerticalCenter", kpGetEnumName(*vert, kpGetOrdProp(label.get(), *vert)));
  for (const wchar_t* name : {L"Align", L"AlignOrder", L"Alignment", L"AutoSize", L"Cursor", L"EndEllipsis", L"Font",
                              L"Style", L"SubControl", L"Transparent", L"URL", L"Visible", L"Width"})
    EXPECT_NE(nullptr, kpFindPropInfo(label->ClassType(), name)) << testing::PrintToString(std::wstring(name));
}

// ---- The formatted label

TEST(KelpLabels, AFormattedLabelFindsItsLinkUnderThePoint) {
  // Just the host matters here; its own small, empty label ends at row 30, above the formatted one
  // that starts at 40.
  TLabelOnHost on(L"", 10, 10);
  TKelpFormattedLabel* label = New<TKelpFormattedLabel>(on.Host.get());
  label->SetParent(on.Host.get());
  label->SetBoundsRect(Bounds(10, 40, 200, 24));
  label->SetCaption(L"Get [URL=https://example.com/x]it[/URL]");
  const RECT text = label->TextRect();
  // Shows that the text after "Get" was laid out too; otherwise the point taken near the right
  // edge would lie on the wrong word.
  ASSERT_GT(text.right - text.left, kpFontTextSize(label->Font(), L"Get").cx);
  // "it" ends the text: its last pixels are on the link, the first of "Get" are not.
  const int middleY = (text.top + text.bottom) / 2;
  std::wstring url;
  // The right edge is exclusive, so two pixels inside it lies on the last letter of the link.
  ASSERT_TRUE(label->GetHyperlinkAt(POINT{text.right - 2, middleY}, url));
  EXPECT_EQ(L"https://example.com/x", url);
  EXPECT_EQ(crHandPoint, label->GetCursor(POINT{text.right - 2, middleY}));
  EXPECT_FALSE(label->GetHyperlinkAt(POINT{text.left + 1, middleY}, url));
  // Away from the link the label answers with its ordinary cursor.
  EXPECT_EQ(label->Cursor(), label->GetCursor(POINT{text.left + 1, middleY}));
  label->Style()->ColorText()->SetAsColor(clBlack);
  label->Style()->ColorTextHyperlink()->SetAsColor(clBlue);
  std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
  WriteSamplePicture(*dib, L"KelpLabels.Formatted.png");
}

// ---- The validation label

TEST(KelpLabels, AnEmptyValidationLabelIsOneIconFrameHighAtEachDpi) {
  TOwned<TKelpValidationLabel> label = MakeOwned<TKelpValidationLabel>();
  // On from the start here, unlike in the plain label, so the sizes below come from the icon
  // without any setter being called.
  EXPECT_TRUE(label->AutoSize());
  EXPECT_EQ(vliWarning, label->Icon());
  TKelpResourceTexture* icons = label->ValidationStyle()->Icons();
  const SIZE at96 = icons->GetFrameSize();
  ASSERT_GT(at96.cy, 0);
  EXPECT_EQ(at96.cy, label->Height());
  // With no text, what remains is the icon frame and the gap of 5 that separates it from a text.
  EXPECT_EQ(at96.cx + 5, label->Width());
  label->ScaleForPPI(144);
  const SIZE at144 = icons->GetFrameSize();
  EXPECT_GT(at144.cy, at96.cy);
  EXPECT_EQ(at144.cy, label->Height());
  // The gap grows with the DPI just as the frame does, so a fixed 5 would be wrong here.
  EXPECT_EQ(at144.cx + kpDpiScale(5, 144), label->GetIconWidth());
}

TEST(KelpLabels, AValidationLabelsTextStandsRightOfItsIcon) {
  TLabelOnHost on(L"", 10, 10);
  TKelpValidationLabel* label = New<TKelpValidationLabel>(on.Host.get());
  label->SetParent(on.Host.get());
  // Setting the left edge is enough, since the label takes its size from the icon and the text.
  label->SetLeft(10);
  label->SetCaption(L"The folder is not empty");
  const SIZE text = kpFontTextSize(label->Font(), L"The folder is not empty");
  EXPECT_EQ(label->GetIconWidth() + text.cx, label->Width());
  // The text begins where the icon and its gap end and runs to the label's right edge.
  EXPECT_EQ(label->GetIconWidth(), label->TextRect().left);
  EXPECT_EQ(label->Width(), label->TextRect().right);
  label->Style()->ColorText()->SetAsColor(clBlack);
  std::unique_ptr<TTestDib> dib = PaintWindowless(label, clWhite);
  WriteSamplePicture(*dib, L"KelpLabels.Validation.png");
  bool iconInked = false;
  for (int y = 0; y < dib->Height(); ++y)
    for (int x = 0; x < label->GetIconWidth() - 5; ++x)
      iconInked = iconInked || dib->Pixel(x, y) != 0xFFFFFF;
  EXPECT_TRUE(iconInked);
}

TEST(KelpLabelsOnDisplay, AClickWithoutALinkFocusesTheDockedControl) {
  // A form is needed here, and not the plain host, because ActiveControl belongs to the form.
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(1000, 600, 300, 80);
  TKelpLabel* label = New<TKelpLabel>(form.get());
  label->SetParent(form.get());
  label->SetBoundsRect(Bounds(10, 20, 200, 24));
  label->SetCaption(L"Volume");
  TCustomControl* companion = New<TCustomControl>(form.get());
  companion->SetParent(form.get());
  label->SubControl()->SetControl(companion);
  form->SetVisible(true);
  label->Click();
  EXPECT_EQ(companion, form->ActiveControl());
  // The focus itself may arrive with later messages, so the test pumps until the companion has it.
  EXPECT_TRUE(PumpMessagesUntil([&] { return companion->Focused(); }));
}

// ---- The link

using KelpLabelLinks = TRecordedShellTest;

TEST_F(KelpLabelLinks, AClickOpensTheURLUnlessOnClickIsAssigned) {
  TLabelOnHost on(L"Our web site", 150, 20);
  TKelpLabel* label = on.Label;
  label->SetURL(L"https://example.com/x");
  label->Click();
  // A click just queues the opening; until the queue has run, the list stays empty.
  RunQueued();
  EXPECT_EQ(std::vector<std::wstring>{Web(L"https://example.com/x")}, TShellRecorder::Opened);

  struct THandler {
    int Clicks = 0;
    void Click(TObject*) { ++Clicks; }
  } handler;
  label->OnClick = TNotifyEvent::Bind<&THandler::Click>(&handler);
  // Removes the address opened by the first click, so the check below speaks for the second one
  // alone.
  TShellRecorder::Opened.clear();
  label->Click();
  RunQueued();
  EXPECT_EQ(1, handler.Clicks);
  EXPECT_TRUE(TShellRecorder::Opened.empty());
}

TEST_F(KelpLabelLinks, AnActionRunsInsteadOfTheURL) {
  TLabelOnHost on(L"Our web site", 150, 20);
  TKelpLabel* label = on.Label;
  // The address is set although it must not be opened: the action has to win over it.
  label->SetURL(L"https://example.com/x");
  struct THandler {
    int Runs = 0;
    void Run(TObject*) { ++Runs; }
  } handler;
  TOwned<TCustomAction> action = MakeOwned<TCustomAction>();
  action->SetOnExecute(TNotifyEvent::Bind<&THandler::Run>(&handler));
  label->SetAction(action.get());
  label->Click();
  RunQueued();
  EXPECT_EQ(1, handler.Runs);
  EXPECT_TRUE(TShellRecorder::Opened.empty());
  // The action was created after the label and is destroyed before it, so the label is detached
  // from it first.
  label->SetAction(nullptr);
}

TEST_F(KelpLabelLinks, ALinkIsHitOnlyOnItsTextAndShowsTheHand) {
  TLabelOnHost on(L"Web", 150, 20);
  TKelpLabel* label = on.Label;
  const RECT text = label->TextRect();
  const POINT onText{text.left + 1, text.top + 1}, beside{text.right + 10, text.top + 1};
  // Asks with a message, as the parent window would; any result but zero means that the label
  // claims the point.
  const auto hit = [&](POINT p) { return label->Perform(CM_HITTEST, 0, TCMHitTest::Pack(p)) != 0; };
  EXPECT_TRUE(hit(beside)) << "without a URL the whole label is hit";
  EXPECT_EQ(label->Cursor(), label->GetCursor(onText));
  label->SetURL(L"https://example.com");
  EXPECT_TRUE(hit(onText));
  // Points beside the text no longer count as the label, so a click there cannot open the link.
  EXPECT_FALSE(hit(beside));
  // GetCursor does not look at the point when a URL is set. It is the hit test above that keeps
  // the hand to the text.
  EXPECT_EQ(crHandPoint, label->GetCursor(beside)) << "the URL answers anywhere";
}

// The real cursor over the labels: one case at a time.
class KelpLabelLinksOnDisplay : public KelpLabelLinks {
protected:
  void SetUp() override {
    KelpLabelLinks::SetUp();
    // Parks the cursor in the screen's corner, far from the host at 1000,600, so no label starts
    // out with the mouse over it.
    TMouse::SetCursorPos(POINT{5, 5});
  }
  void TearDown() override {
    // Leaves the cursor parked for the next test, before the base class takes its own setup down.
    TMouse::SetCursorPos(POINT{5, 5});
    KelpLabelLinks::TearDown();
  }
  // The real cursor at Point of Label, and the host told of the move; true once the label sees the mouse.
  static bool MoveOnto(TCustomControl* host, TKelpCustomLabel* label, POINT point) {
    TMouse::SetCursorPos(label->ClientToScreen(point));
    // The move is posted to the host, so the point has to be in its coordinates: for a label at
    // 10,20 the point 3,8 becomes 13,28.
    const POINT inHost{point.x + label->Left(), point.y + label->Top()};
    PostMessageW(host->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(inHost.x, inHost.y));
    return PumpMessagesUntil([&] { return label->MouseInControl(); });
  }
};

TEST_F(KelpLabelLinksOnDisplay, OverItsTextALinkTakesTheHyperlinkColourAndAClickOpensIt) {
  TLabelOnHost on(L"Our web site", 150, 20);
  TKelpLabel* label = on.Label;
  label->SetURL(L"https://example.com/x");
  label->Style()->ColorText()->SetAsColor(clBlack);
  label->Style()->ColorTextHyperlink()->SetAsColor(clBlue);
  // Handles what showing the window has left in the queue, so that no late message changes the
  // colour during the check.
  PumpPendingMessages();
  EXPECT_EQ(clBlack, label->GetTextColor());
  const RECT text = label->TextRect();
  ASSERT_TRUE(MoveOnto(on.Host.get(), label, POINT{text.left + 2, (text.top + text.bottom) / 2}));
  EXPECT_EQ(clBlue, label->GetTextColor());
  label->Click();
  RunQueued();
  EXPECT_EQ(std::vector<std::wstring>{Web(L"https://example.com/x")}, TShellRecorder::Opened);

  TMouse::SetCursorPos(POINT{5, 5});
  // No move is posted this time; the test waits until the label notices by itself that the cursor
  // has gone.
  ASSERT_TRUE(PumpMessagesUntil([&] { return !label->MouseInControl(); }));
  EXPECT_EQ(clBlack, label->GetTextColor()) << "the hover colour goes with the mouse";
}

TEST_F(KelpLabelLinksOnDisplay, AFormattedLinkOpensOnlyWhenTheLinkRuleAllowsIt) {
  TLabelOnHost on(L"", 10, 10);
  TKelpFormattedLabel* label = New<TKelpFormattedLabel>(on.Host.get());
  label->SetParent(on.Host.get());
  label->SetBoundsRect(Bounds(10, 40, 250, 24));
  TTempDir dir;
  // Sends the log into the temporary directory, where the last check looks for the line about the
  // refused link.
  kpSetLogFileName(dir.WriteFile(L"links.log", ""));
  const struct {
    const wchar_t* Caption;
    bool Opens;
  } rows[] = {
      {L"Get [URL=https://example.com/x]it[/URL]", true},
      {L"Get [URL=file:///C:/windows/notepad.exe]it[/URL]", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.Caption)));
    // Emptied for each row, so the count below covers this row's click alone.
    TShellRecorder::Opened.clear();
    label->SetCaption(row.Caption);
    // Read again for each row, because the new caption has laid the text out anew.
    const RECT text = label->TextRect();
    // The click acts on the link under the mouse, so the cursor must be on "it" first.
    ASSERT_TRUE(MoveOnto(on.Host.get(), label, POINT{text.right - 2, (text.top + text.bottom) / 2}));
    label->Click();
    RunQueued();
    EXPECT_EQ(row.Opens ? 1u : 0u, TShellRecorder::Opened.size());
  }
  // Turns the log away from the temporary file before reading it, so later tests do not write into
  // a directory that is gone.
  kpSetLogFileName(L"");
  EXPECT_NE(std::string::npos, dir.ReadFile(L"links.log").find("Link not opened: file:///C:/windows/notepad.exe"));
}

}  // namespace
