/*
 * Checks the layout arithmetic on plain rectangles, without a window, and the small objects that
 * hold margins, padding and size limits. Aligning is a running process: each call places one
 * control and cuts its strip from the space that the next one gets. Anchoring instead works from a
 * remembered reference and the parent's sizes then and now. The setting objects report a change
 * once per call and stay silent when nothing differs.
 */
#include "Platform.Layout.h"

#include "TestSupport.h"

#include <string>

namespace {

// Edge by edge, so that a failure names the edge that is off.
void ExpectRect(const RECT& expected, const RECT& actual) {
  EXPECT_EQ(expected.left, actual.left);
  EXPECT_EQ(expected.top, actual.top);
  EXPECT_EQ(expected.right, actual.right);
  EXPECT_EQ(expected.bottom, actual.bottom);
}

struct TLayoutChangeCounter {
  int Count = 0;
  void Changed(TObject*) { ++Count; }
};

TEST(PlatformLayout, AnAlignedControlTakesItsStripOfWhatIsLeft) {
  const RECT space{0, 0, 300, 200};
  const RECT none{};
  const RECT margins{1, 2, 3, 4};
  struct TCase {
    const char* Name;
    TAlign Align;
    RECT Bounds;
    RECT Margins;
    RECT Placed;
    RECT Left;
  };
  // Margins belong to the strip, not to the control. For the bottom case with margins 1, 2, 3, 4
  // the control ends at 200 - 4 = 196 and starts at 166; its top margin of 2 then ends the
  // remaining space at 164. Across it gets 300 - 1 - 3 = 296.
  const TCase cases[] = {
      {"top", alTop, Bounds(50, 60, 20, 30), none, Bounds(0, 0, 300, 30), RECT{0, 30, 300, 200}},
      {"bottom", alBottom, Bounds(50, 60, 20, 30), none, Bounds(0, 170, 300, 30), RECT{0, 0, 300, 170}},
      {"left", alLeft, Bounds(50, 60, 20, 30), none, Bounds(0, 0, 20, 200), RECT{20, 0, 300, 200}},
      {"right", alRight, Bounds(50, 60, 20, 30), none, Bounds(280, 0, 20, 200), RECT{0, 0, 280, 200}},
      {"client", alClient, Bounds(50, 60, 20, 30), none, Bounds(0, 0, 300, 200), space},
      {"top with margins", alTop, Bounds(0, 0, 20, 30), margins, Bounds(1, 2, 296, 30), RECT{0, 36, 300, 200}},
      {"bottom with margins", alBottom, Bounds(0, 0, 20, 30), margins, Bounds(1, 166, 296, 30),
       RECT{0, 0, 300, 164}},
      {"left with margins", alLeft, Bounds(0, 0, 20, 30), margins, Bounds(1, 2, 20, 194), RECT{24, 0, 300, 200}},
      {"right with margins", alRight, Bounds(0, 0, 20, 30), margins, Bounds(277, 2, 20, 194), RECT{0, 0, 276, 200}},
      {"client with margins", alClient, Bounds(0, 0, 20, 30), margins, Bounds(1, 2, 296, 194), space},
      {"custom stays", alCustom, Bounds(5, 6, 7, 8), margins, Bounds(5, 6, 7, 8), space},
      {"none stays", alNone, Bounds(5, 6, 7, 8), none, Bounds(5, 6, 7, 8), space},
      // Wider margins than the space: the control gets no width rather than a negative one.
      {"no room across", alTop, Bounds(0, 0, 20, 30), RECT{200, 0, 200, 0}, Bounds(200, 0, 0, 30),
       RECT{0, 30, 300, 200}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh copy for each case, because kpAlignRect shrinks the rectangle it is given.
    RECT remaining = space;
    ExpectRect(c.Placed, kpAlignRect(c.Align, c.Bounds, c.Margins, remaining));
    ExpectRect(c.Left, remaining);
  }
}

TEST(PlatformLayout, AnchorsKeepTheirDistancesAsTheParentGrows) {
  const SIZE before{300, 200};
  const SIZE after{400, 260};
  const RECT reference = Bounds(60, 80, 30, 20);
  struct TCase {
    const char* Name;
    TAnchors Anchors;
    SIZE Parent;
    RECT Expected;
  };
  // The parent grows by 100 across and 60 down. An edge anchored to the right or bottom moves by
  // that amount, so with both sides anchored the width becomes 30 + 100 = 130. In a parent of 100
  // x 100 the same sum gives 30 - 200, which is held at 0.
  const TCase cases[] = {
      {"left and top stay", akLeft | akTop, after, reference},
      {"right moves", akTop | akRight, after, Bounds(160, 80, 30, 20)},
      {"left and right stretch", akLeft | akTop | akRight, after, Bounds(60, 80, 130, 20)},
      {"bottom moves", akLeft | akBottom, after, Bounds(60, 140, 30, 20)},
      {"top and bottom stretch", akLeft | akTop | akBottom, after, Bounds(60, 80, 30, 80)},
      // The centre (75, 90) stays at a quarter across and nine twentieths down: (100, 117).
      {"neither keeps the proportion", 0, after, Bounds(85, 107, 30, 20)},
      {"stretched below nothing", akLeft | akTop | akRight | akBottom, SIZE{100, 100}, Bounds(60, 80, 0, 0)},
      {"right as the parent shrinks", akTop | akRight, SIZE{250, 200}, Bounds(10, 80, 30, 20)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectRect(c.Expected, kpAnchorRect(c.Anchors, reference, before, c.Parent));
  }
  // Without a reference size on an axis that axis stays.
  ExpectRect(Bounds(60, 140, 30, 20), kpAnchorRect(akRight | akBottom, reference, SIZE{0, 200}, after));
}

TEST(PlatformLayout, MarginsAndPaddingChangeAsAWhole) {
  TOwned<TMargins> margins = MakeOwned<TMargins>();
  TOwned<TPadding> padding = MakeOwned<TPadding>();
  // Margins start at 3 on each side, padding at 0.
  ExpectRect(RECT{3, 3, 3, 3}, margins->AsRect());
  ExpectRect(RECT{}, padding->AsRect());

  TLayoutChangeCounter changes;
  margins->OnChange = TNotifyEvent::Bind<&TLayoutChangeCounter::Changed>(&changes);
  margins->SetBounds(1, 2, 3, 4);
  // The same values again, and a right edge that is already 3, are no change.
  margins->SetBounds(1, 2, 3, 4);
  margins->SetRight(3);
  EXPECT_EQ(1, changes.Count);
  padding->SetLeft(9);
  // Margins accept a padding. Four edges differ here, yet the listener hears of it once.
  margins->Assign(padding.get());
  EXPECT_EQ(2, changes.Count);
  ExpectRect(RECT{9, 0, 0, 0}, margins->AsRect());
  TOwned<TSizeConstraints> other = MakeOwned<TSizeConstraints>();
  EXPECT_THROW_MSG(margins->Assign(other.get()), EConvertError, L"Cannot assign a TSizeConstraints to a TMargins");
}

TEST(PlatformLayout, SizeConstraintsNeverContradictThemselves) {
  TOwned<TSizeConstraints> limits = MakeOwned<TSizeConstraints>();
  int width = 500;
  int height = 0;
  limits->Constrain(width, height);
  EXPECT_EQ(500, width);  // 0 is no limit
  EXPECT_EQ(0, height);

  TLayoutChangeCounter changes;
  limits->OnChange = TNotifyEvent::Bind<&TLayoutChangeCounter::Changed>(&changes);
  // The order is minimum width and height, then maximum width and height.
  limits->SetLimits(50, 20, 100, 60);
  limits->SetLimits(50, 20, 100, 60);
  EXPECT_EQ(1, changes.Count);
  struct TCase {
    int Width;
    int Height;
    int ExpectedWidth;
    int ExpectedHeight;
  };
  // One size below both limits, one above both and one between them, which passes untouched.
  for (const TCase& c : {TCase{10, 10, 50, 20}, TCase{200, 200, 100, 60}, TCase{70, 30, 70, 30}}) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    width = c.Width;
    height = c.Height;
    limits->Constrain(width, height);
    EXPECT_EQ(c.ExpectedWidth, width);
    EXPECT_EQ(c.ExpectedHeight, height);
  }

  // The value set last holds; its partner follows it.
  limits->SetMaxWidth(40);
  // The new maximum of 40 lies below the old minimum of 50, so the minimum comes down with it.
  EXPECT_EQ(40, limits->MinWidth());
  // The other way round: a minimum of 80 pushes the maximum of 60 up.
  limits->SetMinHeight(80);
  EXPECT_EQ(80, limits->MaxHeight());
  // A maximum of 0 lifts the limit, so it must not drag the minimum down to 0.
  limits->SetMaxWidth(0);
  EXPECT_EQ(40, limits->MinWidth());
  limits->SetMinWidth(-5);
  EXPECT_EQ(0, limits->MinWidth());
  // Set together, the minimum wins: the maximum of 10 is raised to 30, while a maximum height of 0
  // still means no limit beside a minimum of 30.
  limits->SetLimits(30, 30, 10, 0);
  EXPECT_EQ(30, limits->MaxWidth());
  EXPECT_EQ(0, limits->MaxHeight());
}

}  // namespace
