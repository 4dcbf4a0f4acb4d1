/*
 * Checks the base routines for controls by running them on small test controls and comparing exact
 * rectangles, counts, pixels and recorded calls. The first groups (padding, sub-controls, ordered
 * alignment, tracker, scrolling and key helpers) mostly need no window; the later ones make real
 * windows and read back pixels, cursors and update regions. Layout tests set bounds, start an
 * alignment and read the bounds again, while work that is put off is counted after the main
 * thread's queue has been run. Several tests change state of the whole process, such as the cursor
 * position, the scroll line default or the system function tables, and put it back before they
 * end.
 */
#include "Kelp.UI.Controls.Base.h"

#include "Kelp.Host.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.SystemApi.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Shell.h"
#include "Platform.Exceptions.h"
#include "Platform.Forms.h"
#include "Platform.Graphics.h"
#include "Platform.Threads.h"
#include "ShellTestSupport.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// ---- Test controls

// A windowless control of the library's kind: it publishes its margins as TKelpMargins and its
// place in the ordered alignment.
class TLibraryBox : public TGraphicControl {
  PLATFORM_CLASS(TLibraryBox, TGraphicControl)
public:
  explicit TLibraryBox(TComponent* owner = nullptr) : TGraphicControl(owner) {}
  // Both the property array and the table are function statics, so each call returns the same
  // table. The name "Margins" is bound to LibraryMargins, which leaves the platform's own
  // Margins() reachable under its usual name. That entry has a getter alone, while AlignOrder can
  // also be written.
  static const TPublishedProperties* PublishedProperties() {
    static constexpr TPropInfo own[] = {
        kpProperty<&TLibraryBox::LibraryMargins>(L"Margins"),
        kpProperty<&TLibraryBox::AlignOrder, &TLibraryBox::SetAlignOrder>(L"AlignOrder"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }
  TKelpMargins* LibraryMargins() const noexcept { return FMargins.get(); }
  int AlignOrder() const noexcept { return FAlignOrder; }
  void SetAlignOrder(int value) { FAlignOrder = value; }

private:
  // Starts at 3 rather than 0, so that the sub-control test can tell margins that were cleared
  // from margins that were never touched.
  TOwned<TKelpMargins> FMargins = MakeOwned<TKelpMargins>(3);
  int FAlignOrder = 0;
};

// Sub-control options that count their Changed calls (also those of freed options).
class TCountingOptions : public TKelpSubControlOptions {
public:
  using TKelpSubControlOptions::TKelpSubControlOptions;
  // Static because the count must still be readable after the options are gone; one test frees
  // them and then looks here. It is shared by the tests, so the fixture sets it to 0 before each
  // one.
  static inline int Changes = 0;
  void Changed() override {
    ++Changes;
    TKelpSubControlOptions::Changed();
  }
};

// An owner that tells its options of removed components, as the library's controls do.
class TOwnerBox : public TGraphicControl {
  PLATFORM_CLASS(TOwnerBox, TGraphicControl)
public:
  explicit TOwnerBox(TComponent* owner = nullptr) : TGraphicControl(owner) {}
  TOwned<TCountingOptions> Options = MakeOwned<TCountingOptions>(this);

protected:
  void Notification(TComponent* component, TOperation operation) override {
    inherited::Notification(component, operation);
    // Options is null once a test has reset it while the owner lives on, and removals can still be
    // reported after that.
    if (Options)
      Options->Notification(component, operation);
  }
};

// A companion that measures itself at 30 x 12.
class TAutoBox : public TGraphicControl {
  PLATFORM_CLASS(TAutoBox, TGraphicControl)
public:
  explicit TAutoBox(TComponent* owner = nullptr) : TGraphicControl(owner) {}
  // Ignores the size passed in and answers 30 x 12, so the result differs from the 40 x 16 the box
  // is given and shows that the measure was used.
  bool CanAutoSize(int& width, int& height) override {
    width = 30;
    height = 12;
    return true;
  }
};

// Replaces the platform's alignment of children with the ordered one; rect is handed on by
// reference. The fixture and many other tests use it as a plain parent as well.
class TOrderedPanel : public TCustomControl {
  PLATFORM_CLASS(TOrderedPanel, TCustomControl)
public:
  explicit TOrderedPanel(TComponent* owner = nullptr) : TCustomControl(owner) {}

protected:
  void AlignControls(TControl*, RECT& rect) override { TKelpOrderedAlign::AlignControls(this, rect); }
};

// A windowed control that paints its colour.
class TColorPanel : public TCustomControl {
  PLATFORM_CLASS(TColorPanel, TCustomControl)
public:
  explicit TColorPanel(TComponent* owner = nullptr) : TCustomControl(owner) {}

protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(Color());
    RECT client = ClientRect();
    Canvas()->FillRect(client);
  }
};

// Serves both as a window of its own and, through Child, as a coloured child inside another
// window.
class TTopWindow : public TTopmostWindowOf<TColorPanel> {
  PLATFORM_CLASS(TTopWindow, TTopmostWindowOf<TColorPanel>)
public:
  using inherited::inherited;
};

// Notes the text of every padding it is told of.
struct TPaddingRecorder {
  // The text is taken at the moment of the signal, so the entries show the intermediate states and
  // thereby the order in which the sides were set. The cast is unchecked: bind this to nothing but
  // a TKelpPadding or a class derived from it.
  std::vector<std::wstring> Seen;
  void Changed(TObject* sender) { Seen.push_back(static_cast<TKelpPadding*>(sender)->ToString()); }
};

struct THyperlinkHandler {
  std::wstring Seen;
  // The answer given back through handled; a test sets it to false to let the link go on to the
  // shell. Seen keeps the url exactly as the event received it.
  bool Handle = true;
  void Hyperlink(TObject*, const std::wstring& url, bool& handled) {
    Seen = url;
    handled = Handle;
  }
};

// ---- Padding and margins

TEST(KelpUIControlsBase, PaddingStoresAllOnlyWhenTheFourAgree) {
  struct TRow {
    const char* Name;
    RECT Values;  // left, top, right, bottom
    bool Scalable;
    bool All;
    bool Sides;
    int AllValue;
  } rows[] = {
      {"all 5", {5, 5, 5, 5}, true, true, false, 5},
      {"one differs", {5, 5, 5, 6}, true, false, true, 0},
      {"defaults", {0, 0, 0, 0}, true, false, false, 0},
      {"defaults, not scalable", {0, 0, 0, 0}, false, false, false, 0},
  };
  // With a default of 0, {5,5,5,5} is stored as All alone. With {5,5,5,6} all four sides are
  // stored, the three equal ones too, and All() reads 0. Scalable is stored when it is false,
  // which is enough to make IsStored true even if every side is at its default.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TKelpPadding> padding = MakeOwned<TKelpPadding>(0);
    padding->SetFromRect(row.Values);
    padding->SetScalable(row.Scalable);
    const TPublishedProperties* props = kpGetPublishedProperties(padding->ClassType());
    ASSERT_NE(nullptr, props);
    EXPECT_EQ(row.All, kpIsStoredProp(padding.get(), *props->Find(L"All")));
    for (const wchar_t* side : {L"Left", L"Top", L"Right", L"Bottom"})
      EXPECT_EQ(row.Sides, kpIsStoredProp(padding.get(), *props->Find(side))) << Narrow(side);
    EXPECT_EQ(!row.Scalable, kpIsStoredProp(padding.get(), *props->Find(L"Scalable")));
    EXPECT_EQ(row.All || row.Sides || !row.Scalable, padding->IsStored());
    EXPECT_EQ(row.AllValue, padding->All());
  }
  // Against a default of 5, a side equal to it is not stored.
  TOwned<TKelpMargins> margins = MakeOwned<TKelpMargins>(5);
  // The sides are judged against the value given to the constructor: the left is still 5 and is
  // left out, the bottom is 6 and is stored.
  margins->SetBottom(6);
  EXPECT_FALSE(margins->IsSideStored(TKelpPadding::LeftIndex));
  EXPECT_TRUE(margins->IsSideStored(TKelpPadding::BottomIndex));
}

// At 144 DPI a side of 5 becomes 7.5 and is cut to 7, and -5 becomes -7.5 and is cut to -7,
// towards zero; rounding down would give -8. At 192 DPI the factor is exactly 2. A padding that is
// not scalable returns its values as they are.
TEST(KelpUIControlsBase, PaddingScalesByTruncation) {
  TOwned<TKelpPadding> padding = MakeOwned<TKelpPadding>(5);
  padding->SetLeft(-5);
  EXPECT_EQ(Edges(RECT{-7, 7, 7, 7}), Edges(padding->GetScaledMargins(144)));
  EXPECT_EQ(Edges(RECT{-5, 5, 5, 5}), Edges(padding->GetScaledMargins(96)));
  EXPECT_EQ(Edges(RECT{-10, 10, 10, 10}), Edges(padding->GetScaledMargins(192)));
  padding->SetScalable(false);
  EXPECT_EQ(Edges(RECT{-5, 5, 5, 5}), Edges(padding->GetScaledMargins(144)));
  EXPECT_EQ(L"(-5,5,5,5)", padding->ToString());
}

TEST(KelpUIControlsBase, PaddingSignalsEachChangeOnce) {
  TOwned<TKelpPadding> padding = MakeOwned<TKelpPadding>(0);
  TPaddingRecorder recorder;
  std::vector<std::wstring>& seen = recorder.Seen;
  padding->OnChanged = TNotifyEvent::Bind<&TPaddingRecorder::Changed>(&recorder);

  // One by one in the order Bottom, Left, Right, Top.
  padding->SetFromRect(RECT{1, 2, 3, 4});
  // Top comes last, so the first three texts still show it as 0. A handler therefore sees half-set
  // states while SetFromRect is running.
  EXPECT_EQ((std::vector<std::wstring>{L"(0,0,0,4)", L"(1,0,0,4)", L"(1,0,3,4)", L"(1,2,3,4)"}), seen);

  seen.clear();
  padding->SetTop(2);  // unchanged
  padding->SetAll(7);
  padding->SetAll(7);
  padding->SetScalable(true);
  // Four calls leave one signal. Top already was 2, the first SetAll(7) changes four sides but
  // signals once, the second finds nothing to change, and Scalable already was true.
  EXPECT_EQ((std::vector<std::wstring>{L"(7,7,7,7)"}), seen);

  // From a padding: one signal even when equal; Scalable stays.
  seen.clear();
  TOwned<TKelpMargins> other = MakeOwned<TKelpMargins>(7);
  other->SetScalable(false);
  padding->Assign(other.get());
  EXPECT_EQ(1u, seen.size());
  EXPECT_TRUE(padding->Scalable());

  // From the platform's margins: one signal per side that changes, Left first.
  seen.clear();
  TOwned<TMargins> platformMargins = MakeOwned<TMargins>();
  // Top is given the 7 it already has, so three signals are expected rather than four.
  platformMargins->SetBounds(1, 7, 3, 4);
  padding->Assign(platformMargins.get());
  EXPECT_EQ((std::vector<std::wstring>{L"(1,7,7,7)", L"(1,7,3,7)", L"(1,7,3,4)"}), seen);
  EXPECT_EQ(Edges(RECT{1, 7, 3, 4}), Edges(padding->GetMargins()));

  // An index outside the four sides raises instead of reading some other side.
  EXPECT_THROW(padding->Value(4), EArgumentOutOfRangeException);
  EXPECT_EQ(3, padding->Value(TKelpPadding::RightIndex));
}

// ---- Sub-controls

class KelpUIControlsBaseSubControl : public testing::Test {
protected:
  // Owner and Companion are siblings in a 300 x 200 panel, because a companion is placed in the
  // coordinates of the owner's parent. The counter is cleared last, so nothing done during the
  // setup is counted.
  void SetUp() override {
    Parent = MakeOwned<TOrderedPanel>();
    Parent->SetBoundsRect(Bounds(0, 0, 300, 200));
    Owner = Child<TOwnerBox>(Parent.get(), Bounds(10, 10, 100, 20));
    Companion = Child<TGraphicControl>(Parent.get(), Bounds(0, 100, 40, 16));
    TCountingOptions::Changes = 0;
  }
  // Runs whatever the test left in the queue while Parent and its children still exist; the
  // fixture's members are destroyed after TearDown. Otherwise the work could reach the next test.
  void TearDown() override { TKelpMainThread::ProcessQueue(); }

  // Must not be called after a test has reset Owner->Options, as it dereferences the pointer.
  TCountingOptions& Options() { return *Owner->Options; }

  // The one owning pointer here; Owner and Companion are plain pointers to children of this panel
  // and are of no use once it is gone.
  TOwned<TOrderedPanel> Parent;
  TOwnerBox* Owner = nullptr;
  TGraphicControl* Companion = nullptr;
};

// An Indent of -1 stands for the default, which is 5 beside the owner and 2 above it. GetIndent
// scales it to the owner's DPI and rounds: at 144, 2 gives 3 and 5 gives 7.5, so 8, where a
// padding would be cut to 7. Setting -3 is held at 0, and a set value scales too, 4 giving 6.
TEST_F(KelpUIControlsBaseSubControl, TheIndentDefaultsByPositionAndScalesToTheOwner) {
  EXPECT_EQ(-1, Options().Indent());
  EXPECT_EQ(5, Options().GetIndent());
  Options().SetPosition(mTop);
  EXPECT_EQ(2, Options().GetIndent());
  Owner->ScaleForPPI(144);
  EXPECT_EQ(3, Options().GetIndent());
  Options().SetPosition(mLeft);
  EXPECT_EQ(8, Options().GetIndent());
  Options().SetIndent(-3);
  EXPECT_EQ(0, Options().Indent());
  EXPECT_EQ(0, Options().GetIndent());
  Options().SetIndent(4);
  EXPECT_EQ(6, Options().GetIndent());
}

// A control placed by its own child, or by itself, could not be laid out, so both raise. Control()
// stays null, which shows that the refused control was not kept.
TEST_F(KelpUIControlsBaseSubControl, TheOwnerAndItsParentsCannotBeAttached) {
  EXPECT_THROW_MSG(Options().SetControl(Owner), EInvalidArgument, L"The control cannot be set as sub-control");
  EXPECT_THROW_MSG(Options().SetControl(Parent.get()), EInvalidArgument, L"The control cannot be set as sub-control");
  EXPECT_EQ(nullptr, Options().Control());
}

TEST_F(KelpUIControlsBaseSubControl, AttachingMakesTheCompanionFitAndDetachingGivesItsWindowProcBack) {
  // Kept for comparison: attaching puts another window procedure in place of the companion's own,
  // and detaching must give back exactly this one.
  const TKelpWndMethod own = Companion->WindowProc();
  TOwned<TOrderedPanel> elsewhere = MakeOwned<TOrderedPanel>();
  // These lines give the companion what attaching has to undo: a different parent, an alignment,
  // margins in use, and visibility that differs from the hidden owner's.
  Companion->SetParent(elsewhere.get());
  Companion->SetAlign(alTop);
  Companion->SetAlignWithMargins(true);
  Owner->SetVisible(false);
  Options().SetControl(Companion);
  // One Changed for the whole attachment, although parent, alignment, margins and visibility were
  // all altered on the way.
  EXPECT_EQ(1, TCountingOptions::Changes);
  EXPECT_EQ(Parent.get(), Companion->Parent());
  EXPECT_EQ(alNone, Companion->Align());
  EXPECT_FALSE(Companion->AlignWithMargins());
  EXPECT_EQ(Edges(RECT{}), Edges(Companion->Margins()->AsRect()));
  EXPECT_FALSE(Companion->Visible());
  EXPECT_EQ(Companion, Parent->Controls(Parent->ControlCount() - 1)) << "brought to the front";
  EXPECT_FALSE(Companion->WindowProc() == own);

  Options().SetControl(nullptr);
  EXPECT_TRUE(Companion->WindowProc() == own);
  EXPECT_EQ(2, TCountingOptions::Changes);

  // A library control's own margins are cleared instead.
  TLibraryBox* library = Child<TLibraryBox>(Parent.get(), Bounds(0, 0, 10, 10));
  Options().SetControl(library);
  EXPECT_EQ(0, library->LibraryMargins()->All());
}

TEST_F(KelpUIControlsBaseSubControl, PlacementByPositionAndAlign) {
  // Owner 100 x 20 at (10, 10), companion 40 x 16; indent 5 beside, 2 above or below.
  struct TRow {
    // Default is not the same on every edge: beside the owner it behaves like False and centres
    // the companion, above or below it behaves like True and stretches it to the owner's width.
    TKelpBorder Position;
    TKelpBoolean Align;
    RECT Companion;  // on the owner's parent
    RECT Remaining;  // the owner's content
  } rows[] = {
      {mLeft, TKelpBoolean::Default, {10, 12, 50, 28}, {45, 0, 100, 20}},
      {mLeft, TKelpBoolean::False, {10, 12, 50, 28}, {45, 0, 100, 20}},
      {mLeft, TKelpBoolean::True, {10, 10, 50, 30}, {45, 0, 100, 20}},
      {mRight, TKelpBoolean::Default, {70, 12, 110, 28}, {0, 0, 55, 20}},
      {mRight, TKelpBoolean::False, {70, 12, 110, 28}, {0, 0, 55, 20}},
      {mRight, TKelpBoolean::True, {70, 10, 110, 30}, {0, 0, 55, 20}},
      {mTop, TKelpBoolean::Default, {10, 10, 110, 26}, {0, 18, 100, 20}},
      {mTop, TKelpBoolean::False, {10, 10, 50, 26}, {0, 18, 100, 20}},
      {mTop, TKelpBoolean::True, {10, 10, 110, 26}, {0, 18, 100, 20}},
      {mBottom, TKelpBoolean::Default, {10, 14, 110, 30}, {0, 0, 100, 2}},
      {mBottom, TKelpBoolean::False, {10, 14, 50, 30}, {0, 0, 100, 2}},
      {mBottom, TKelpBoolean::True, {10, 14, 110, 30}, {0, 0, 100, 2}},
  };
  // Worked for mLeft: the companion takes x 10 to 50, is centred at 10 + (20 - 16) / 2 = 12, and
  // the owner's content begins at 40 + 5 = 45. For mBottom its top is 30 - 16 = 14 and the content
  // ends at 20 - 16 - 2 = 2. The companion lies within the owner's own rectangle, in the parent's
  // coordinates.
  Options().SetControl(Companion);
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "position " << int(row.Position) << ", align " << int(row.Align));
    Options().SetPosition(row.Position);
    Options().SetAlign(row.Align);
    // Put back for every row, because a stretched companion keeps its new size and the next row
    // would start from that instead of 40 x 16.
    Companion->SetBoundsRect(Bounds(0, 100, 40, 16));
    // Goes in as the owner's full client area and comes back as the part left for its content.
    RECT r = Owner->ClientRect();
    EXPECT_TRUE(Options().AlignControl(r));
    EXPECT_EQ(Edges(row.Companion), Edges(Companion->BoundsRect()));
    EXPECT_EQ(Edges(row.Remaining), Edges(r));
  }
}

TEST_F(KelpUIControlsBaseSubControl, AMoveFromOutsideQueuesOneChangedAndTheAlignmentNone) {
  Options().SetControl(Companion);
  // Empties the queue of anything the attachment may have put there, so the counts below belong to
  // the moves alone.
  TKelpMainThread::ProcessQueue();
  TCountingOptions::Changes = 0;

  RECT r = Owner->ClientRect();
  // This moves the companion too, from (0, 100) into the owner, yet no Changed may follow. If the
  // alignment's own moves were reported, each layout could ask for another.
  Options().AlignControl(r);
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(0, TCountingOptions::Changes);

  Companion->SetLeft(Companion->Left() + 3);
  EXPECT_EQ(0, TCountingOptions::Changes) << "queued, not run at once";
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(1, TCountingOptions::Changes);

  // Freed options leave nothing queued behind.
  Companion->SetLeft(Companion->Left() + 3);
  // The move above has queued a Changed for these options. Freeing them has to withdraw it, or the
  // queue would call into a destroyed object; the count staying at 1 shows that it did not run.
  Owner->Options.reset();
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(1, TCountingOptions::Changes);
}

TEST_F(KelpUIControlsBaseSubControl, ACompanionThatMovedAwayOrWasFreedIsForgotten) {
  Options().SetControl(Companion);
  TOwned<TOrderedPanel> elsewhere = MakeOwned<TOrderedPanel>();
  Companion->SetParent(elsewhere.get());
  RECT r = Owner->ClientRect();
  // The alignment finds the companion under another parent, drops it, answers false and leaves the
  // rectangle whole, so no room is kept for a control that is no longer there.
  EXPECT_FALSE(Options().AlignControl(r));
  EXPECT_EQ(nullptr, Options().Control());
  EXPECT_EQ(Edges(Owner->ClientRect()), Edges(r));

  TGraphicControl* second = Child<TGraphicControl>(Parent.get(), Bounds(0, 0, 10, 10));
  Options().SetControl(second);
  // After this the local pointer is invalid, and the options must not hold on to it either.
  kpFree(second);
  EXPECT_EQ(nullptr, Options().Control());
}

TEST_F(KelpUIControlsBaseSubControl, AnAutoSizedCompanionTakesItsMeasureAndQueuesOneChange) {
  TAutoBox* box = Child<TAutoBox>(Parent.get(), Bounds(0, 0, 40, 16));
  box->SetAutoSize(true);
  Options().SetControl(box);
  TKelpMainThread::ProcessQueue();
  TCountingOptions::Changes = 0;
  // The second pass must settle: the measure is the same as in the first, and both together leave
  // a single Changed in the queue.
  for (int pass = 0; pass < 2; ++pass) {
    RECT r = Owner->ClientRect();
    Options().AlignControl(r);
  }
  // The position here is the right edge, so the left is 110 - 30 = 80 and the top 10 + (20 - 12) /
  // 2 = 14; the box's former 40 x 16 plays no part.
  EXPECT_EQ(Edges(Bounds(80, 14, 30, 12)), Edges(box->BoundsRect()));
  EXPECT_EQ(Edges(RECT{0, 0, 30, 12}), Edges(Options().LastAutoSize()));
  TKelpMainThread::ProcessQueue();
  EXPECT_EQ(1, TCountingOptions::Changes);
}

TEST_F(KelpUIControlsBaseSubControl, AutoSizeMakesRoomForTheCompanion) {
  Options().SetControl(Companion);
  struct TRow {
    TKelpBorder Position;
    int Width, Height;    // after BeforeAutoSize of 100 x 20
    int AfterW, AfterH;   // after AfterAutoSize of 50 x 10
  } rows[] = {
      {mRight, 55, 20, 95, 16},
      {mTop, 100, 2, 50, 28},
  };
  // BeforeAutoSize takes the companion's room away and AfterAutoSize gives it back. At the right
  // 40 + 5 go off the width, 100 to 55, and 50 grows to 95, while the height rises from 10 to the
  // companion's 16. At the top 16 + 2 go off the height, 20 to 2, and 10 grows to 28, while the
  // width stays 50 because the companion needs just 40.
  for (const TRow& row : rows) {
    Options().SetPosition(row.Position);
    int w = 100, h = 20;
    Options().BeforeAutoSize(w, h);
    EXPECT_EQ(row.Width, w);
    EXPECT_EQ(row.Height, h);
    w = 50;
    h = 10;
    Options().AfterAutoSize(w, h);
    EXPECT_EQ(row.AfterW, w);
    EXPECT_EQ(row.AfterH, h);
  }
}

// ---- Ordered alignment

TEST(KelpUIControlsBase, OrderedAlignmentGoesByKindThenAlignOrderThenPosition) {
  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  parent->SetBoundsRect(Bounds(0, 0, 200, 100));
  struct TChildRow {
    const char* Name;
    TAlign Align;
    RECT Bounds;
    int Order;  // -1: a platform control without the property
    RECT Expected;
  } rows[] = {
      // Listed in a scrambled order; each strip 10 wide or high.
      {"client", alClient, Bounds(0, 0, 10, 10), 0, {40, 40, 160, 80}},
      {"top order 2", alTop, Bounds(0, 0, 10, 10), 2, {0, 30, 200, 40}},
      {"right at 0", alRight, Bounds(0, 0, 20, 10), 0, {160, 40, 180, 80}},
      {"bottom at 0", alBottom, Bounds(0, 0, 10, 10), 0, {0, 80, 200, 90}},
      {"top at 50, no property", alTop, Bounds(0, 50, 10, 10), -1, {0, 10, 200, 20}},
      {"left at 0", alLeft, Bounds(0, 0, 20, 10), 0, {0, 40, 20, 80}},
      {"top order 1", alTop, Bounds(0, 0, 10, 10), 1, {0, 20, 200, 30}},
      {"bottom at 80", alBottom, Bounds(0, 80, 10, 10), 0, {0, 90, 200, 100}},
      {"right at 150", alRight, Bounds(150, 0, 20, 10), 0, {180, 40, 200, 80}},
      {"top at 5", alTop, Bounds(0, 5, 10, 10), 0, {0, 0, 200, 10}},
      {"left at 100", alLeft, Bounds(100, 0, 20, 10), 0, {20, 40, 40, 80}},
  };
  // Tops and bottoms take the full width of 200 before left and right share what is between them,
  // and the client gets the rest. The nearest to an edge wins it: the bottom at 80 gets 90 to 100
  // and the bottom at 0 gets 80 to 90. A top without the property counts as order 0, so it goes by
  // position after the top at 5 and before order 1.
  std::vector<TControl*> children;
  // The starting positions are part of the sort key. Without this, aligning while the children are
  // still being added would overwrite them.
  parent->DisableAlign();
  for (const TChildRow& row : rows) {
    TControl* child;
    if (row.Order < 0) {
      child = Child<TGraphicControl>(parent.get(), row.Bounds);
    } else {
      TLibraryBox* box = Child<TLibraryBox>(parent.get(), row.Bounds);
      box->SetAlignOrder(row.Order);
      child = box;
    }
    child->SetAlign(row.Align);
    children.push_back(child);
  }
  // Alignment is released once every child has its order and alignment, and the Realign after it
  // runs over the complete set.
  parent->EnableAlign();
  parent->Realign();
  for (size_t i = 0; i < children.size(); ++i)
    EXPECT_EQ(Edges(rows[i].Expected), Edges(children[i]->BoundsRect())) << rows[i].Name;
}

TEST(KelpUIControlsBase, OrderedAlignmentTakesThePaddingOnceAndTheClientMargins) {
  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  parent->SetBoundsRect(Bounds(0, 0, 200, 100));
  // The padding of 5 puts the top strip at 5,5 to 195,15 and leaves 5,15 to 195,95. The client's
  // margins of 1, 2, 3 and 4 then give 6,17 to 192,91. Taking the padding a second time would move
  // the client in by 5 more.
  parent->Padding()->SetBounds(5, 5, 5, 5);
  TGraphicControl* top = Child<TGraphicControl>(parent.get(), Bounds(0, 0, 10, 10));
  top->SetAlign(alTop);
  TGraphicControl* client = Child<TGraphicControl>(parent.get(), Bounds(0, 0, 10, 10));
  client->SetAlignWithMargins(true);
  client->Margins()->SetBounds(1, 2, 3, 4);
  client->SetAlign(alClient);
  // Aligned left but hidden: it must take no room, or the client would start 10 further to the
  // right.
  TGraphicControl* hidden = Child<TGraphicControl>(parent.get(), Bounds(0, 0, 10, 10));
  hidden->SetVisible(false);
  hidden->SetAlign(alLeft);
  parent->Realign();
  EXPECT_EQ(Edges(RECT{5, 5, 195, 15}), Edges(top->BoundsRect()));
  EXPECT_EQ(Edges(RECT{6, 17, 192, 91}), Edges(client->BoundsRect()));
  EXPECT_EQ(Edges(Bounds(0, 0, 10, 10)), Edges(hidden->BoundsRect())) << "a hidden aligned child stays";
}

// ---- Mouse tracker and wheel

struct TFakeTracking final : public IKelpMouseTracking {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpMouseTracking>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  // The fakes live on the test's stack, so references are not counted and Release never frees.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  bool At = true;
  int Enters = 0;
  int Leaves = 0;
  bool ListedAtLeave = false;
  // Has to be set before the fake is added, as MouseLeave reads it without a check.
  const TKelpListOf<IKelpMouseTracking*>* List = nullptr;
  bool STDMETHODCALLTYPE IsMouseAtControl() override { return At; }
  void STDMETHODCALLTYPE MouseEnter() override { ++Enters; }
  void STDMETHODCALLTYPE MouseLeave() override {
    ++Leaves;
    // Looks at the list during the call itself; afterwards it could not be told whether the item
    // had been removed before or after the leave.
    ListedAtLeave = List->IndexOf(this, FromBeginning) >= 0;
  }
};

// Makes the timer's handler callable, so the test makes the ticks itself instead of waiting for
// the 50 ms interval.
class TTickedTracker : public TKelpMouseTracker {
public:
  using TKelpMouseTracker::DoTimer;
};

TEST(KelpUIControlsBase, TheTrackerListsOnlyWhatHasTheMouseAndLetsGoBeforeTheLeave) {
  TOwned<TTickedTracker> tracker = MakeOwned<TTickedTracker>();
  EXPECT_EQ(50u, tracker->Interval());
  EXPECT_FALSE(tracker->Enabled());
  TFakeTracking a, b, away;
  a.List = b.List = away.List = &tracker->Items();
  away.At = false;
  // Something that does not have the mouse is refused altogether: no enter, no entry and no timer.
  tracker->Add(&away);
  EXPECT_EQ(0, away.Enters);
  EXPECT_EQ(0, tracker->Items().Count());
  EXPECT_FALSE(tracker->Enabled());

  // Adding an item twice neither lists it twice nor enters it again, so the controls may call Add
  // on every mouse move.
  tracker->Add(&a);
  tracker->Add(&a);
  tracker->Add(&b);
  EXPECT_EQ(1, a.Enters);
  EXPECT_EQ(2, tracker->Items().Count());
  EXPECT_TRUE(tracker->Enabled());

  // The first tick drops b and leaves a alone; the second drops a, and the empty list stops the
  // timer.
  b.At = false;
  tracker->DoTimer();
  EXPECT_EQ(1, b.Leaves);
  EXPECT_FALSE(b.ListedAtLeave);
  EXPECT_EQ(0, a.Leaves);
  a.At = false;
  tracker->DoTimer();
  EXPECT_EQ(1, a.Leaves);
  EXPECT_EQ(0, tracker->Items().Count());
  EXPECT_FALSE(tracker->Enabled()) << "the timer stops with an empty list";
}

TEST(KelpUIControlsBase, WheelHelpers) {
  // The low word of WParam holds the keys and the high word the distance. A tilt of 120 becomes a
  // wheel turn of -120 with Shift added to the keys, and the position in LParam stays as it is.
  TMessage message{WM_MOUSEHWHEEL, MAKEWPARAM(MK_LBUTTON, 120), MAKELPARAM(10, 20), 0};
  TKelpMouseWheel::HWheelToWheel(message);
  EXPECT_EQ(UINT(WM_MOUSEWHEEL), message.Msg);
  EXPECT_EQ(MK_LBUTTON | MK_SHIFT, LOWORD(message.WParam));
  EXPECT_EQ(-120, static_cast<short>(HIWORD(message.WParam)));
  EXPECT_EQ(MAKELPARAM(10, 20), message.LParam);

  EXPECT_EQ(1, TKelpMouseWheel::GetScrollLines(0));
  EXPECT_EQ(2, TKelpMouseWheel::GetScrollLines(ssAlt));
  EXPECT_EQ(4, TKelpMouseWheel::GetScrollLines(ssAlt | ssCtrl));
  // The default applies to the whole process, so it is saved and put back. At 0 the system's own
  // number of lines is used instead, and Shift does not alter it.
  const int saved = TKelpMouseWheel::ScrollLinesDefault;
  TKelpMouseWheel::ScrollLinesDefault = 0;
  EXPECT_EQ(TMouse::WheelScrollLines(), TKelpMouseWheel::GetScrollLines(ssShift));
  TKelpMouseWheel::ScrollLinesDefault = saved;
}

// ---- Free routines

TEST(KelpUIControlsBase, PageJumpsAndScrollOffsets) {
  // With 5 and 20 as the ends of the page, a jump from inside goes to the end in its direction, 10
  // to 20 or to 5. From an end it goes on by the page's length of 15, 20 to 35 and 5 to -10, so
  // the result is not limited and the caller must do that. A start of -1 leaves the position
  // unchanged.
  EXPECT_EQ(20, kpCalculatePageJump(10, 5, 20, true));
  EXPECT_EQ(35, kpCalculatePageJump(20, 5, 20, true));
  EXPECT_EQ(-10, kpCalculatePageJump(5, 5, 20, false));
  EXPECT_EQ(5, kpCalculatePageJump(10, 5, 20, false));
  EXPECT_EQ(10, kpCalculatePageJump(10, -1, 20, true));

  struct TRow {
    int ItemStart, ItemFinish, AreaStart, AreaFinish, Mode, Expected;
  } rows[] = {
      {10, 20, 30, 100, 0, -20},   // above the area: its start to the area's start
      {40, 50, 30, 100, 0, 0},     // inside: nothing
      {90, 120, 30, 100, 0, 20},   // below: just enough to show its end
      {90, 300, 30, 100, 0, 60},   // longer than the area: its start wins
      {90, 120, 30, 100, 1, 60},   // at the start
      {90, 110, 30, 100, 2, 35},   // in the middle: 100 - 65
      {0, 200, 30, 100, 2, -30},   // too long for the middle: as mode 1
  };
  // The offset is what must be added to the area's position. For the item longer than the area,
  // showing its end would take 200 and hide its start, so 90 - 30 = 60 is used instead.
  for (const TRow& row : rows)
    EXPECT_EQ(row.Expected, kpCalculateScrollOffset(row.ItemStart, row.ItemFinish, row.AreaStart, row.AreaFinish, row.Mode))
        << row.ItemStart << ".." << row.ItemFinish << " mode " << row.Mode;
  // The two axes are worked out separately: across, the end at 120 is 20 past 100; down, the start
  // at 10 is 20 before 30.
  const POINT delta = kpCalculateScrollToDelta(RECT{90, 10, 120, 20}, RECT{30, 30, 100, 100}, 0);
  EXPECT_EQ(20, delta.x);
  EXPECT_EQ(-20, delta.y);
}

TEST(KelpUIControlsBase, AutoScrollDirectionsAndIntervals) {
  const RECT area{0, 0, 200, 200};
  struct TRow {
    const char* Name;
    POINT P;
    int Dpi;
    bool Horz, Vert;
    int Direction, Interval;
  } rows[] = {
      {"top edge", {100, 0}, 96, true, true, kpAutoScrollUp, 10},
      {"above the area", {100, -10}, 96, true, true, kpAutoScrollUp, 10},
      {"just inside the zone", {100, 31}, 96, true, true, kpAutoScrollUp, 291},
      {"inner border", {100, 32}, 96, true, true, kpAutoScrollNone, 300},
      {"bottom", {100, 199}, 96, true, true, kpAutoScrollDown, 19},
      {"left edge", {0, 100}, 96, true, true, kpAutoScrollLeft, 10},
      {"right", {199, 100}, 96, true, true, kpAutoScrollRight, 19},
      {"middle", {100, 100}, 96, true, true, kpAutoScrollNone, 300},
      {"zone of 48 at 144 DPI", {100, 40}, 144, true, true, kpAutoScrollUp, 252},
      {"outside the zone at 96 DPI", {100, 40}, 96, true, true, kpAutoScrollNone, 300},
      {"corner, nearer the top", {10, 0}, 96, true, true, kpAutoScrollUp, 10},
      {"corner, vertical off", {10, 0}, 96, true, false, kpAutoScrollLeft, 101},
      {"top, vertical off", {100, 0}, 96, true, false, kpAutoScrollNone, 300},
      {"left, horizontal off", {0, 100}, 96, false, true, kpAutoScrollNone, 300},
  };
  // The zone is 32 wide at 96 DPI and 48 at 144. The interval grows from 10 at the edge to 300 at
  // the inner border and is rounded: 31 inside gives 10 + 290 * 31 / 32 = 291, and 40 inside at
  // 144 gives 10 + 290 * 40 / 48 = 252. In a corner the nearer edge decides, unless its direction
  // is switched off.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Begins at a value the routine never gives in these rows, so an interval left unset would be
    // noticed; with no direction it is still set, to 300.
    int interval = -1;
    EXPECT_EQ(row.Direction, kpCalculateAutoScroll(row.P, area, row.Dpi, interval, row.Horz, row.Vert));
    EXPECT_EQ(row.Interval, interval);
  }
}

TEST(KelpUIControlsBase, KeysAndModifiers) {
  // Shift, Ctrl and Alt must match exactly, not merely be included: an extra Ctrl fails the test,
  // and an empty Test is met when none of them is down.
  struct TRow {
    TShiftState Test, Shift;
    bool Expected;
  } shifts[] = {
      {ssShift, ssShift, true},
      {ssShift, ssShift | ssLeft, true},  // buttons do not count
      {ssShift, ssShift | ssCtrl, false},
      {ssShift | ssCtrl, ssShift | ssCtrl, true},
      {ssShift | ssCtrl, ssCtrl, false},
      {0, 0, true},
      {0, ssAlt, false},
  };
  for (const TRow& row : shifts)
    EXPECT_EQ(row.Expected, kpIsShiftPressed(row.Test, row.Shift)) << row.Test << " in " << row.Shift;

  // F4 opens without modifiers and Down with Alt alone; a held mouse button does not get in the
  // way.
  EXPECT_TRUE(kpIsDropDownKey(VK_F4, 0));
  EXPECT_TRUE(kpIsDropDownKey(VK_F4, ssLeft));
  EXPECT_FALSE(kpIsDropDownKey(VK_F4, ssShift));
  EXPECT_TRUE(kpIsDropDownKey(VK_DOWN, ssAlt));
  EXPECT_FALSE(kpIsDropDownKey(VK_DOWN, ssAlt | ssCtrl));
  EXPECT_FALSE(kpIsDropDownKey(VK_DOWN, 0));
  EXPECT_FALSE(kpIsDropDownKey(VK_UP, ssAlt));
}

TEST(KelpUIControlsBase, SmallRoutines) {
  // Read from the system instead of assumed. It scales with the DPI, so at 192 the plain distance
  // is too short and twice the distance is needed. The direction does not matter, and two short
  // distances are not added together.
  const int threshold = TMouse::DragThreshold();
  EXPECT_TRUE(kpIsDragThresholdReached(threshold, 0, 96));
  EXPECT_TRUE(kpIsDragThresholdReached(0, -threshold, 96));
  EXPECT_FALSE(kpIsDragThresholdReached(threshold - 1, threshold - 1, 96));
  EXPECT_FALSE(kpIsDragThresholdReached(threshold, 0, 192));
  EXPECT_TRUE(kpCanStartDragging(POINT{10, 10}, POINT{10 + 2 * threshold, 10}, 192));

  // The indent of 5 is scaled and rounded: at 144 DPI it is 7.5, so 8, and 10 becomes 2. A
  // rectangle without width is returned unchanged rather than blown up into a visible one.
  EXPECT_EQ(Edges(RECT{5, 5, 25, 25}), Edges(kpInflateByIndent(RECT{10, 10, 20, 20}, 96)));
  EXPECT_EQ(Edges(RECT{2, 2, 28, 28}), Edges(kpInflateByIndent(RECT{10, 10, 20, 20}, 144)));
  EXPECT_EQ(Edges(RECT{10, 10, 10, 20}), Edges(kpInflateByIndent(RECT{10, 10, 10, 20}, 96)));

  // The second argument counts only when the first is true, so false with grayed is still
  // unchecked. On the way back, grayed reads as true.
  EXPECT_EQ(cbGrayed, kpMakeCheckBoxState(true, true));
  EXPECT_EQ(cbChecked, kpMakeCheckBoxState(true, false));
  EXPECT_EQ(cbUnchecked, kpMakeCheckBoxState(false, true));
  EXPECT_FALSE(kpCheckBoxStateToBoolean(cbUnchecked));
  EXPECT_TRUE(kpCheckBoxStateToBoolean(cbGrayed));

  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  TOrderedPanel* panel = Child<TOrderedPanel>(parent.get(), Bounds(0, 0, 50, 50));
  TGraphicControl* box = Child<TGraphicControl>(panel, Bounds(0, 0, 5, 5));
  // The search goes up through any depth of parents and starts at the control itself, which
  // therefore counts as its own child.
  EXPECT_TRUE(kpIsChild(parent.get(), box));
  EXPECT_TRUE(kpIsChild(box, box));
  EXPECT_FALSE(kpIsChild(box, parent.get()));

  // Anchors only without alignment.
  TGraphicControl* anchored = kpCreateControl<TGraphicControl>(parent.get(), Bounds(1, 2, 3, 4), alNone, akRight);
  EXPECT_EQ(parent.get(), anchored->Owner());
  EXPECT_EQ(parent.get(), anchored->Parent());
  EXPECT_EQ(akRight, anchored->Anchors());
  TGraphicControl* aligned = kpCreateControl<TGraphicControl>(parent.get(), Bounds(1, 2, 3, 4), alTop, akRight);
  // The akRight passed in is ignored here, since the alignment decides the place; the anchors are
  // the defaults.
  EXPECT_EQ(alTop, aligned->Align());
  EXPECT_EQ(DefaultAnchors, aligned->Anchors());

  // Without a window nothing is visible and nothing takes the focus; nothing raises.
  EXPECT_FALSE(TKelpControls::IsControlVisible(nullptr));
  EXPECT_FALSE(TKelpControls::IsControlVisible(panel));
  EXPECT_FALSE(TKelpControls::IsControlVisible(box));
  EXPECT_FALSE(kpSafeSetFocus(panel));
  EXPECT_FALSE(TKelpControls::IsMouseAtControl(box, nullptr));
  EXPECT_FALSE(TKelpControls::IsMouseAtControl(box, panel));
}

TEST(KelpUIControlsBase, MarginsOfLibraryAndPlatformControls) {
  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  TLibraryBox* library = Child<TLibraryBox>(parent.get(), Bounds(0, 0, 5, 5));
  TGraphicControl* platformBox = Child<TGraphicControl>(parent.get(), Bounds(0, 0, 5, 5));
  TKelpMargins* margins = nullptr;
  EXPECT_TRUE(TKelpControls::GetMargins(library, margins));
  EXPECT_EQ(library->LibraryMargins(), margins);
  // The library's margins are found by their published property, which a plain platform control
  // lacks. The pointer still holds the first control's margins at this point and must be set to
  // null, not left as it was.
  EXPECT_FALSE(TKelpControls::GetMargins(platformBox, margins));
  EXPECT_EQ(nullptr, margins);

  TKelpControls::ApplyMargins(platformBox, RECT{1, 2, 3, 4});
  EXPECT_EQ(Edges(RECT{1, 2, 3, 4}), Edges(platformBox->Margins()->AsRect()));
  EXPECT_TRUE(platformBox->AlignWithMargins());
  // Zero margins also switch AlignWithMargins off, while any set ones switch it on.
  TKelpControls::ApplyMargins(platformBox, RECT{});
  EXPECT_FALSE(platformBox->AlignWithMargins());
}

TEST(KelpUIControlsBase, AScaleChangeHoldsAlignmentAndAutoSize) {
  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  parent->SetBoundsRect(Bounds(0, 0, 100, 100));
  parent->SetAutoSize(true);
  bool savedAutoSize = false;
  // Saves AutoSize in the caller's variable, switches it off and disables alignment. ScaleChanged
  // has to follow with the same variable, or the control would stay without both.
  TKelpControls::ScaleChanging(parent.get(), savedAutoSize);
  EXPECT_TRUE(savedAutoSize);
  EXPECT_FALSE(parent->AutoSize());
  EXPECT_TRUE(parent->AlignDisabled());
  TKelpControls::ScaleChanged(parent.get(), savedAutoSize);
  EXPECT_TRUE(parent->AutoSize());
  EXPECT_FALSE(parent->AlignDisabled());
}

TEST(KelpUIControlsBase, AfterAScaleChangeTheAnchorsCountFromTheNewBounds) {
  TOwned<TOrderedPanel> parent = MakeOwned<TOrderedPanel>();
  parent->SetBoundsRect(Bounds(0, 0, 100, 100));
  TGraphicControl* child = Child<TGraphicControl>(parent.get(), Bounds(10, 10, 20, 20));
  child->SetAnchors(akRight | akBottom);
  // Starts as true so that the false expected below proves the variable was written.
  bool savedAutoSize = true;
  TKelpControls::ScaleChanging(parent.get(), savedAutoSize);
  EXPECT_FALSE(savedAutoSize);
  // The flag is held on the child between the two calls, so the new bounds set in between are
  // taken as they are.
  EXPECT_NE(0u, child->ControlState() & csAnchorMove);
  child->SetBoundsRect(Bounds(20, 20, 30, 30));
  TKelpControls::ScaleChanged(parent.get(), savedAutoSize);
  EXPECT_EQ(0u, child->ControlState() & csAnchorMove);
  parent->SetBoundsRect(Bounds(0, 0, 110, 110));
  // The parent grew by 10 each way, so a child anchored right and bottom moves from 20,20 to
  // 30,30. It is measured from the bounds set during the scale change, not from the old 10,10.
  EXPECT_EQ(Edges(Bounds(30, 30, 30, 30)), Edges(child->BoundsRect()));
}

TEST(KelpUIControlsBase, MessageBeepsAndTheSystemLibraries) {
  kpMessageBeep(mtCustom);  // nothing to see; it must not fail
  if (kpIsWine()) {
    EXPECT_FALSE(kpIsCompositionEnabled());
    // The table's entry can be called under Wine too and answers with an error code.
    EXPECT_EQ(E_NOTIMPL, kpUxThemeApi().BufferedPaintSetAlpha(nullptr, nullptr, 255));
  }
  EXPECT_NE(nullptr, kpDwmApi().DwmIsCompositionEnabled);
}

// ---- Links

class KelpUIControlsBaseLinks : public TRecordedShellTest {
protected:
  // Returns what one link brought to the shell. The recorder is cleared first so earlier links do
  // not show, and the queue is run before reading so that an open put off to it is included.
  static std::vector<std::wstring> Open(const std::wstring& url, const TKelpHyperlinkEvent& event = {}) {
    TShellRecorder::Opened.clear();
    kpOpenHyperlink(nullptr, event, url);
    RunQueued();
    return TShellRecorder::Opened;
  }
};

TEST_F(KelpUIControlsBaseLinks, WebAndMailLinksAndFoldersOpenNothingElse) {
  TTempDir dir;
  EXPECT_EQ(std::vector<std::wstring>{Web(L"https://example.com")}, Open(L"https://example.com"));
  // Blanks around the link are cut off, and the scheme is matched in any case but passed on as
  // written.
  EXPECT_EQ(std::vector<std::wstring>{Web(L"HTTP://x")}, Open(L" HTTP://x "));
  EXPECT_EQ(std::vector<std::wstring>{Web(L"mailto:a@b")}, Open(L"mailto:a@b"));
  EXPECT_EQ(std::vector<std::wstring>{dir.Path() + L"|"}, Open(dir.Path()));
  EXPECT_TRUE(Open(L"_").empty());
  // None of these is a web or mail link or an existing folder: a file by URL or by path, a network
  // share, a script and another scheme. Each must leave the shell uncalled.
  for (const wchar_t* forbidden : {L"file:///C:/windows/notepad.exe", L"C:\\windows\\notepad.exe",
                                   L"\\\\server\\share", L"javascript:x", L"ms-settings:"})
    EXPECT_TRUE(Open(forbidden).empty()) << Narrow(forbidden);
}

TEST_F(KelpUIControlsBaseLinks, AnEventThatHandlesTheLinkKeepsItFromTheShell) {
  THyperlinkHandler handler;
  const auto event = TKelpHyperlinkEvent::Bind<&THyperlinkHandler::Hyperlink>(&handler);
  EXPECT_TRUE(Open(L" https://example.com ", event).empty());
  // The event gets the link before the blanks are cut off. It is asked before the shell, and its
  // answer decides whether the shell is called at all.
  EXPECT_EQ(L" https://example.com ", handler.Seen);
  handler.Handle = false;
  EXPECT_EQ(std::vector<std::wstring>{Web(L"https://example.com")}, Open(L"https://example.com", event));
}

// ---- Parent background

// A windowed control that shows what lies behind it.
class TTransparentPanel : public TCustomControl {
  PLATFORM_CLASS(TTransparentPanel, TCustomControl)
public:
  explicit TTransparentPanel(TComponent* owner = nullptr) : TCustomControl(owner) {}
  bool DrawSiblings = false;

protected:
  // Draws nothing of its own, so each pixel a test reads comes from the parent or from a sibling.
  void PaintWindow(HDC dc) override { kpDrawParentBackground(this, dc, ClientRect(), DrawSiblings); }
};

// Red on the left half, blue on the right, in its own coordinates.
class TSplitWindow : public TTopWindow {
  PLATFORM_CLASS(TSplitWindow, TTopWindow)
public:
  using TTopWindow::TTopWindow;

protected:
  void Paint() override {
    // The colours meet at half the width, so a background drawn with the wrong horizontal offset
    // shows up as the wrong colour.
    Canvas()->Brush()->SetColor(clRed);
    RECT left{0, 0, Width() / 2, Height()};
    Canvas()->FillRect(left);
    Canvas()->Brush()->SetColor(clBlue);
    RECT right{Width() / 2, 0, Width(), Height()};
    Canvas()->FillRect(right);
  }
};

TEST(KelpUIControlsBase, ATransparentChildShowsItsParentAndTheSiblingsBelow) {
  TOwned<TSplitWindow> window = MakeOwned<TSplitWindow>();
  window->SetBoundsRect(Bounds(900, 600, 100, 60));
  TTopWindow* below = Child<TTopWindow>(window.get(), Bounds(20, 0, 30, 20), clLime);
  // Lies at 30,10 in the window, between the lime sibling made before it and the yellow one made
  // after it. The order of creation is what puts one below and one above.
  TTransparentPanel* panel = Child<TTransparentPanel>(window.get(), Bounds(30, 10, 40, 30));
  Child<TTopWindow>(window.get(), Bounds(60, 30, 20, 20), clYellow);  // above the panel
  below->SetVisible(true);
  window->SetVisible(true);
  for (bool siblings : {false, true}) {
    SCOPED_TRACE(siblings ? "with siblings" : "parent only");
    panel->DrawSiblings = siblings;
    TTestDib dib(40, 30);
    // The DC in WParam sends the painting into the bitmap, so nothing has to be read from the
    // screen.
    panel->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dib.DC()), 0);
    if (siblings)
      WriteSamplePicture(dib, L"KelpUIControlsBase.ParentBackground.png");
    EXPECT_EQ(DibColor(siblings ? clLime : clRed), dib.Pixel(5, 5));  // parent (35, 15), under the lime sibling
    EXPECT_EQ(DibColor(clRed), dib.Pixel(15, 20));                    // parent (45, 30)
    EXPECT_EQ(DibColor(clBlue), dib.Pixel(30, 5));                    // parent (60, 15)
    // Parent point (65, 35), which the yellow sibling covers; seeing blue there means it was left
    // out.
    EXPECT_EQ(DibColor(clBlue), dib.Pixel(35, 25)) << "a sibling above the panel is not drawn";
  }
}

// ---- On the display: the real cursor, the screen and the update regions

// A control of class Base that answers the one interface I, without counting.
template <class Base, class I>
class TInterfacedControl : public Base, public I {
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TInterfacedControl(TComponent* owner = nullptr) : Base(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<I>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
};
using TTrackingControl = TInterfacedControl<TCustomControl, IKelpMouseTracking>;
using TCursorProviderControl = TInterfacedControl<TGraphicControl, IKelpCursorProvider>;

// A panel that joins the tracker on a mouse move, as the library's controls do.
class TTrackedPanel : public TTrackingControl {
  PLATFORM_CLASS(TTrackedPanel, TTrackingControl)
public:
  using TTrackingControl::TTrackingControl;
  // The tracker's list holds plain pointers and its timer calls them, so the panel must leave it
  // before it is destroyed.
  void BeforeDestruction() override {
    TKelpMouseTracker::RemoveControl(this);
    inherited::BeforeDestruction();
  }
  int Enters = 0;
  int Leaves = 0;
  bool STDMETHODCALLTYPE IsMouseAtControl() override { return TKelpControls::IsMouseAtControl(this, this); }
  void STDMETHODCALLTYPE MouseEnter() override { ++Enters; }
  void STDMETHODCALLTYPE MouseLeave() override { ++Leaves; }

protected:
  void MouseMove(TShiftState shift, int x, int y) override {
    TKelpMouseTracker::Instance()->Add(this);
    inherited::MouseMove(shift, x, y);
  }
};

TEST(KelpUIControlsBaseOnDisplay, TheTrackerSeesTheRealCursorEnterAndTheHiddenControlLeave) {
  // Parks the cursor away from the window, so that the enter is caused by the move below and not
  // by where the cursor happened to be.
  TMouse::SetCursorPos(POINT{5, 5});
  TOwned<TTopWindow> window = MakeOwned<TTopWindow>();
  window->SetBoundsRect(Bounds(900, 500, 120, 80));
  TTrackedPanel* panel = Child<TTrackedPanel>(window.get(), Bounds(20, 20, 60, 40), clLime);
  window->SetVisible(true);
  PumpPendingMessages();
  const POINT inside = panel->ClientToScreen(POINT{30, 20});
  TMouse::SetCursorPos(inside);
  // Posted so that the test does not depend on the system sending a move for the new position.
  // Should both arrive, the panel is still entered just once.
  PostMessageW(panel->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(30, 20));
  ASSERT_TRUE(PumpMessagesUntil([&] { return panel->Enters > 0; }));
  EXPECT_EQ(1, panel->Enters);
  EXPECT_TRUE(TKelpMouseTracker::Instance()->Enabled());

  // The cursor stays where it is; IsMouseAtControl turns false because the panel is hidden, and a
  // timer tick then sends the leave.
  panel->SetVisible(false);
  ASSERT_TRUE(PumpMessagesUntil([&] { return panel->Leaves > 0; }));
  EXPECT_EQ(1, panel->Leaves);
  EXPECT_EQ(0, TKelpMouseTracker::Instance()->Items().Count());
  EXPECT_FALSE(TKelpMouseTracker::Instance()->Enabled());
  TMouse::SetCursorPos(POINT{5, 5});
}

// A window whose WM_PAINT takes the buffered road while it is double buffered, the way the
// library's windowed controls do; it answers the system's own erase (WParam is not LParam) with 1.
class TBufferedWindow : public TTopWindow {
  PLATFORM_CLASS(TBufferedWindow, TTopWindow)
public:
  using TTopWindow::TTopWindow;
  int BufferedPaints = 0;
  int Prints = 0;
  // The kind of DC each passed-on erase was meant for: OBJ_MEMDC for a memory buffer, OBJ_DC for
  // the window itself.
  std::vector<DWORD> ErasedDCKinds;

protected:
  void WndProc(TMessage& message) override {
    // A paint that brings its own DC in WParam goes to the inherited handler, so painting into a
    // buffer does not start another buffered paint.
    if (message.Msg == WM_PAINT && message.WParam == 0 && DoubleBuffered()) {
      ++BufferedPaints;
      TKelpControls::BufferedPaint(this);
      return;
    }
    // An erase that carries the DC in both parameters is let through and recorded below; any other
    // is answered at once, so the window is not erased on screen ahead of the finished picture.
    if (message.Msg == WM_ERASEBKGND && DoubleBuffered() && message.WParam != static_cast<WPARAM>(message.LParam)) {
      message.Result = 1;
      return;
    }
    if (message.Msg == WM_ERASEBKGND)
      ErasedDCKinds.push_back(GetObjectType(reinterpret_cast<HDC>(message.WParam)));
    if (message.Msg == WM_PRINTCLIENT)
      ++Prints;
    inherited::WndProc(message);
  }
  void Paint() override {
    TTopWindow::Paint();
    Canvas()->Brush()->SetColor(clYellow);
    RECT r{10, 10, 70, 40};
    Canvas()->FillRect(r);
    Canvas()->Brush()->SetStyle(bsClear);
    Canvas()->TextOut(12, 44, L"Buffered");
    // The clear style above lets the background show between the letters; it is set back so that
    // later fills on this canvas are solid again.
    Canvas()->Brush()->SetStyle(bsSolid);
  }
};

// The window painted (all of it, or Area) and then read from the screen once the display shows
// Probe's pixel in Colour.
std::unique_ptr<TTestDib> PaintAndCapture(TBufferedWindow* window, const RECT* area, POINT probe, TColor colour) {
  // Asks for the background to be erased as well, and UpdateWindow then paints at once instead of
  // waiting for the message loop.
  InvalidateRect(window->Handle(), area, TRUE);
  UpdateWindow(window->Handle());
  std::unique_ptr<TTestDib> shot;
  // The display may lag behind the painting, so the screen is read again until the probe has its
  // colour. The pump's answer is not used: after a timeout the last picture is returned, and the
  // caller has to check it.
  PumpMessagesUntil([&] {
    shot = CaptureScreen(window->BoundsRect());
    return shot->Pixel(probe.x, probe.y) == DibColor(colour);
  });
  return shot;
}

TEST(KelpUIControlsBaseOnDisplay, BufferedPaintGivesThePixelsOfADirectPaint) {
  TOwned<TBufferedWindow> window = MakeOwned<TBufferedWindow>();
  window->SetBoundsRect(Bounds(900, 300, 120, 70));
  window->SetColor(clNavy);
  window->SetVisible(true);
  UpdateWindow(window->Handle());
  const std::unique_ptr<TTestDib> direct = PaintAndCapture(window.get(), nullptr, POINT{20, 20}, clYellow);
  EXPECT_EQ(0, window->BufferedPaints);

  // Black over the window, then only a part painted through the buffer.
  {
    // The braces release the DC before the window is painted again.
    TWindowDC dc(window->Handle());
    RECT all{0, 0, 120, 70};
    FillRect(dc.Get(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  // The probe point was yellow already from the direct paint. Without waiting for black, the next
  // capture could accept the old picture.
  ASSERT_TRUE(PumpMessagesUntil([&] { return CaptureScreen(window->BoundsRect())->Pixel(20, 20) == 0; }));
  window->SetDoubleBuffered(true);
  window->ErasedDCKinds.clear();
  const RECT part{5, 5, 80, 60};
  const std::unique_ptr<TTestDib> buffered = PaintAndCapture(window.get(), &part, POINT{20, 20}, clYellow);
  WriteSamplePicture(*buffered, L"KelpUIControlsBaseOnDisplay.BufferedPaint.png");
  EXPECT_EQ(1, window->BufferedPaints);
  EXPECT_EQ(0, window->Prints) << "no glass under Wine";
  EXPECT_EQ(std::vector<DWORD>{OBJ_MEMDC}, window->ErasedDCKinds) << "no erase reaches the window's DC";
  // Compares the painted part alone; outside it the second picture is still black on purpose.
  int differences = 0;
  for (int y = part.top; y < part.bottom; ++y)
    for (int x = part.left; x < part.right; ++x)
      differences += direct->Pixel(x, y) != buffered->Pixel(x, y);
  EXPECT_EQ(0, differences);
  EXPECT_EQ(DibColor(clYellow), buffered->Pixel(20, 20));
  EXPECT_EQ(0u, buffered->Pixel(100, 65)) << "outside the paint rectangle nothing was painted";
}

// Composition and the theme library's buffer, as a system with glass would answer.
struct TGlassSeam {
  // Static, as are the calls, because the function tables take plain function pointers without an
  // object. It must point to a live bitmap before a paint begins.
  static inline TTestDib* Buffer = nullptr;
  static inline std::vector<std::string> Calls;
  static HRESULT WINAPI CompositionOn(BOOL* enabled) {
    *enabled = TRUE;
    return S_OK;
  }
  static HPAINTBUFFER WINAPI Begin(HDC, const RECT*, BP_BUFFERFORMAT format, BP_PAINTPARAMS*, HDC* dc) {
    Calls.push_back(format == BPBF_TOPDOWNDIB ? "begin top-down" : "begin other");
    *dc = Buffer->DC();
    // The bitmap's address serves as the handle; End and SetAlpha do not look at it, so it only
    // has to be something other than null.
    return reinterpret_cast<HPAINTBUFFER>(Buffer);
  }
  static HRESULT WINAPI End(HPAINTBUFFER, BOOL update) {
    Calls.push_back(update ? "end with update" : "end");
    return S_OK;
  }
  static HRESULT WINAPI SetAlpha(HPAINTBUFFER, const RECT*, BYTE alpha) {
    Calls.push_back("alpha " + std::to_string(alpha));
    return S_OK;
  }
};

TEST(KelpUIControlsBaseOnDisplay, OnGlassTheThemeBufferIsPrintedIntoAndMadeOpaque) {
  if (!kpIsWindowsVersionOrLater(6, 0))
    GTEST_SKIP() << "composition needs Windows 6.0";
  TOwned<TBufferedWindow> window = MakeOwned<TBufferedWindow>();
  window->SetBoundsRect(Bounds(900, 400, 80, 60));
  window->SetColor(clNavy);
  window->SetVisible(true);
  UpdateWindow(window->Handle());
  window->SetDoubleBuffered(true);
  window->SetControlState(window->ControlState() | csGlassPaint);
  // Copies by value, so the entries replaced below can be put back in one assignment after the
  // loop.
  const TKelpDwmApi savedDwm = kpDwmApi();
  const TKelpUxThemeApi savedTheme = kpUxThemeApi();
  // The host must also answer that it is not Wine for the test to take the road with composition.
  kpHostIsWine = [] { return false; };
  kpDwmApi().DwmIsCompositionEnabled = &TGlassSeam::CompositionOn;
  kpUxThemeApi().BeginBufferedPaint = &TGlassSeam::Begin;
  kpUxThemeApi().EndBufferedPaint = &TGlassSeam::End;
  kpUxThemeApi().BufferedPaintSetAlpha = &TGlassSeam::SetAlpha;
  for (bool blackOpaque : {false, true}) {
    SCOPED_TRACE(blackOpaque ? "black is opaque" : "plain");
    TTestDib buffer(80, 60);
    TGlassSeam::Buffer = &buffer;
    TGlassSeam::Calls.clear();
    window->SetControlStyle(blackOpaque ? window->ControlStyle() | csPaintBlackOpaqueOnGlass
                                        : window->ControlStyle() & ~csPaintBlackOpaqueOnGlass);
    window->Prints = 0;
    InvalidateRect(window->Handle(), nullptr, TRUE);
    UpdateWindow(window->Handle());
    // The theme's buffer is made opaque before it is shown, except when the control's style says
    // that its black is opaque already; then the alpha step is left out.
    const std::vector<std::string> expected =
        blackOpaque ? std::vector<std::string>{"begin top-down", "end with update"}
                    : std::vector<std::string>{"begin top-down", "alpha 255", "end with update"};
    EXPECT_EQ(expected, TGlassSeam::Calls);
    // On this road the content comes through WM_PRINTCLIENT, which the test without glass expects
    // not to happen.
    EXPECT_EQ(1, window->Prints);
    EXPECT_EQ(DibColor(clYellow), buffer.Pixel(20, 20));
  }
  kpHostIsWine = kpSystemIsWine;
  kpDwmApi() = savedDwm;
  kpUxThemeApi() = savedTheme;
}

// A windowless child with a cursor of its own at the point.
class TCursorBox : public TCursorProviderControl {
  PLATFORM_CLASS(TCursorBox, TCursorProviderControl)
public:
  using TCursorProviderControl::TCursorProviderControl;
  // Starts at -1,-1, a point the test does not ask for, so a provider that was never asked can be
  // told apart.
  POINT Asked{-1, -1};
  TCursor STDMETHODCALLTYPE GetCursor(const POINT& point) override {
    Asked = point;
    return crHandPoint;
  }
};

TEST(KelpUIControlsBaseOnDisplay, TheCursorComesFromTheScreenThenTheChildsProviderThenTheControl) {
  TOwned<TTopWindow> window = MakeOwned<TTopWindow>();
  window->SetBoundsRect(Bounds(900, 200, 100, 60));
  window->SetCursor(crIBeam);
  TCursorBox* box = Child<TCursorBox>(window.get(), Bounds(10, 10, 30, 30));
  window->SetVisible(true);
  PumpPendingMessages();
  // Sends the message straight to the shared handler and returns whether it was handled. Each call
  // also checks that Result agrees with that answer.
  auto setCursor = [&](WORD hitTest) {
    TMessage message{WM_SETCURSOR, reinterpret_cast<WPARAM>(window->Handle()), MAKELPARAM(hitTest, WM_MOUSEMOVE), 0};
    const bool set = TKelpControls::WndProc(window.get(), message);
    EXPECT_EQ(set ? 1 : 0, message.Result);
    return set;
  };

  // The child starts at 10,10, so the window point 15,17 must reach its provider as 5,7, in the
  // child's own coordinates.
  TMouse::SetCursorPos(window->ClientToScreen(POINT{15, 17}));
  EXPECT_TRUE(setCursor(HTCLIENT));
  EXPECT_EQ(TScreen::Cursors(crHandPoint), ::GetCursor());
  EXPECT_EQ(5, box->Asked.x);
  EXPECT_EQ(7, box->Asked.y);

  // A cursor set for the whole screen wins even though the mouse is still over the child with its
  // own; it is reset before the next step.
  TScreen::SetCursor(crHourGlass);
  EXPECT_TRUE(setCursor(HTCLIENT));
  EXPECT_EQ(TScreen::Cursors(crHourGlass), ::GetCursor());
  TScreen::SetCursor(crDefault);

  // Outside the child, which ends at 40, so the window's own cursor is used.
  TMouse::SetCursorPos(window->ClientToScreen(POINT{70, 40}));
  EXPECT_TRUE(setCursor(HTCLIENT));
  EXPECT_EQ(TScreen::Cursors(crIBeam), ::GetCursor());
  EXPECT_EQ(crIBeam, TKelpControls::GetCursor(window.get()));

  // Beyond the client area the message is left alone, so the system can choose the cursor for the
  // caption.
  EXPECT_FALSE(setCursor(HTCAPTION));
  TMessage other{WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), 0};
  EXPECT_FALSE(TKelpControls::WndProc(window.get(), other)) << "another window's message";
  TMouse::SetCursorPos(POINT{5, 5});
}

TEST(KelpUIControlsBaseOnDisplay, BordersAloneAreInvalidated) {
  TOwned<TTopWindow> window = MakeOwned<TTopWindow>();
  window->SetBoundsRect(Bounds(900, 100, 60, 40));
  window->SetVisible(true);
  HWND handle = window->Handle();
  const RECT client = window->ClientRect();
  struct TRow {
    const char* Name;
    RECT Borders;
    bool Edge, Middle;
  } rows[] = {
      {"frame", {2, 2, 2, 2}, true, false},
      {"borders that meet", {30, 2, 30, 2}, true, true},
      {"no borders", {0, 0, 0, 0}, false, false},
  };
  // The window is 60 x 40 and the points looked at are 1,1 and 30,20. Borders of 30 from both
  // sides meet in the middle and cover everything, a frame of 2 leaves the middle out, and borders
  // of 0 invalidate nothing.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    UpdateWindow(handle);
    // Clears what earlier rows or the system have marked, so the region read below comes from this
    // one call.
    ValidateRect(handle, nullptr);
    kpInvalidateBorders(window.get(), client, row.Borders, false);
    // GetUpdateRgn copies into a region that must exist already, hence the empty one made here.
    TGdiObject<HRGN> region(CreateRectRgn(0, 0, 0, 0));
    GetUpdateRgn(handle, region.Get(), FALSE);
    EXPECT_EQ(row.Edge, PtInRegion(region.Get(), 1, 1) != FALSE);
    EXPECT_EQ(row.Middle, PtInRegion(region.Get(), 30, 20) != FALSE);
  }
  ValidateRect(handle, nullptr);
  kpInvalidateRect(window.get(), RECT{0, 0, 10, 10}, false);
  EXPECT_TRUE(GetUpdateRect(handle, nullptr, FALSE));
}

}  // namespace
