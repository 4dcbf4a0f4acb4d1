/*
 * Runs one set of tests over two base classes, the windowless graphic control and the windowed
 * custom control, to hold them to the same behaviour for size, margins, resources, interfaces and
 * hints. The helper templates derive from either base, and a small trait supplies the default
 * size, the one value in which the shared tests let the bases differ. Counting overrides show how
 * often a style or a control was refreshed, mostly as a difference from a value taken just before.
 * The last two tests look at the windowless control alone.
 */
#include "Kelp.UI.Controls.Graphic.h"

#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.HintWindow.h"
#include "Kelp.UI.Styles.h"
#include "Platform.TypInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// A style that counts how often it reads its resources again.
class TCountingStyle : public TKelpStyle {
  PLATFORM_CLASS(TCountingStyle, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  int Refreshes = 0;
  void DoResourceChanged(TObject* sender) override {
    // Counted before the inherited call, so the number stands for the notices that arrived.
    ++Refreshes;
    inherited::DoResourceChanged(sender);
  }
};

// A library control of either base that publishes two styles, and one that is given its size
// before AfterConstruction, as a descendant's constructor would.
template <class Base>
class TStyled : public Base {
  // The name is passed as text because the class is a template; it is the same for both bases.
  PLATFORM_CLASS_NAMED(TStyled, Base, L"TStyled")
public:
  explicit TStyled(TComponent* owner = nullptr) : Base(owner) {}
  static const TPublishedProperties* PublishedProperties() {
    // Each entry is built from a getter alone. The constexpr array and the constinit table are
    // laid down before any code runs, so the first caller does not wait for an initialization.
    static constexpr TPropInfo own[] = {
        kpProperty<&TStyled::StyleA>(L"StyleA"),
        kpProperty<&TStyled::StyleB>(L"StyleB"),
    };
    static constinit TPublishedProperties table(&TStyled::StaticClassType, own);
    return &table;
  }
  // Hands out a plain pointer; the control keeps ownership, so it is good only as long as the
  // control lives.
  TCountingStyle* StyleA() const noexcept { return FStyleA.get(); }
  TCountingStyle* StyleB() const noexcept { return FStyleB.get(); }
  int FullRefreshes = 0;
  void FullRefresh() override {
    ++FullRefreshes;
    Base::FullRefresh();
  }

private:
  // The members are made after Base has been constructed and freed before it is destroyed, so the
  // control they are given is there for their whole life.
  TOwned<TCountingStyle> FStyleA = MakeOwned<TCountingStyle>(this);
  TOwned<TCountingStyle> FStyleB = MakeOwned<TCountingStyle>(this);
};

template <class Base>
class TPresized : public Base {
  PLATFORM_CLASS_NAMED(TPresized, Base, L"TPresized")
public:
  // Sets a position, a width and a zero height while the object is still being constructed. The
  // zero is the gap that the control has to fill later without touching the other three values.
  explicit TPresized(TComponent* owner = nullptr) : Base(owner) { Base::SetBounds(7, 9, 50, 0); }
};

// Declared without a body, so a base added to the type list without its own default size fails to
// compile.
template <class Base>
struct TBaseTraits;
template <>
struct TBaseTraits<TKelpGraphicControl> {
  static constexpr SIZE Default{200, 30};
};
template <>
struct TBaseTraits<TKelpCustomControl> {
  static constexpr SIZE Default{200, 150};
};

template <class Base>
class KelpUIControlBases : public testing::Test {};
using TBases = testing::Types<TKelpGraphicControl, TKelpCustomControl>;
TYPED_TEST_SUITE(KelpUIControlBases, TBases);

}  // namespace

TYPED_TEST(KelpUIControlBases, AZeroWidthOrHeightTakesTheDefaultAtItsPosition) {
  const SIZE size = TBaseTraits<TypeParam>::Default;
  TOwned<TypeParam> plain = MakeOwned<TypeParam>();
  EXPECT_EQ((std::array<LONG, 4>{0, 0, size.cx, size.cy}), Edges(plain->BoundsRect()));
  TOwned<TPresized<TypeParam>> presized = MakeOwned<TPresized<TypeParam>>();
  // Width 50 from 7 ends at 57. The height is filled in from the base's default, which gives a
  // bottom edge of 39 for the graphic control and 159 for the windowed one.
  EXPECT_EQ((std::array<LONG, 4>{7, 9, 57, 9 + size.cy}), Edges(presized->BoundsRect())) << "only the zero height";
}

TYPED_TEST(KelpUIControlBases, AlignOrderIsNeverNegativeAndAlignWithMarginsIsThreeAllRound) {
  TOwned<TypeParam> control = MakeOwned<TypeParam>();
  // A negative order is raised to 0 and not refused, so the control always has a usable value
  // afterwards.
  control->SetAlignOrder(-5);
  EXPECT_EQ(0, control->AlignOrder());
  control->SetAlignOrder(4);
  EXPECT_EQ(4, control->AlignOrder());

  control->SetAlignWithMargins(true);
  // Switching the flag on fills the library's own margins with 3 on each side.
  EXPECT_EQ(3, control->Margins()->All());
  // The qualified call reaches the platform's margins, which the library's margins of the same
  // name hide. Both have to agree, since aligning works with the platform's.
  EXPECT_EQ((std::array<LONG, 4>{3, 3, 3, 3}), Edges(control->TControl::Margins()->AsRect()));
  EXPECT_TRUE(control->TControl::AlignWithMargins());
  const TPropInfo& prop = kpGetPropInfo(control->ClassType(), L"AlignWithMargins");
  // The flag follows from the margins, so only Margins is written to a form. Storing both would
  // let the two contradict each other on loading.
  EXPECT_FALSE(kpIsStoredProp(control.get(), prop)) << "the margins carry it";
  EXPECT_TRUE(kpIsStoredProp(control.get(), kpGetPropInfo(control->ClassType(), L"Margins")));

  control->SetAlignWithMargins(false);
  EXPECT_FALSE(control->TControl::AlignWithMargins()) << "null margins do not align with margins";
  // Margins back at zero are the default again and are not written either.
  EXPECT_FALSE(kpIsStoredProp(control.get(), kpGetPropInfo(control->ClassType(), L"Margins")));
}

TYPED_TEST(KelpUIControlBases, MarginsApplyAtTheCurrentDpiTruncated) {
  TOwned<TypeParam> control = MakeOwned<TypeParam>();
  control->ScaleForPPI(144);
  ASSERT_EQ(144, control->CurrentPPI());
  control->SetAlignWithMargins(true);
  // Rounding would give 5 here; the fraction has to be cut off.
  EXPECT_EQ((std::array<LONG, 4>{4, 4, 4, 4}), Edges(control->TControl::Margins()->AsRect())) << "3 x 1.5 = 4.5";
  // Set in units of 96 DPI: 5 x 1.5 = 7.5, which is cut to 7 in the platform's margins.
  control->Margins()->SetLeft(5);
  EXPECT_EQ(7, control->TControl::Margins()->Left());
}

TYPED_TEST(KelpUIControlBases, ANewCollectionRefreshesEveryPublishedStyleOnceAndItsFreeClearsIt) {
  TOwned<TStyled<TypeParam>> control = MakeOwned<TStyled<TypeParam>>();
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  // Construction has already refreshed the control, so the count starts again here.
  control->FullRefreshes = 0;
  control->SetResourceCollection(collection.get());
  EXPECT_EQ(1, control->StyleA()->Refreshes);
  EXPECT_EQ(1, control->StyleB()->Refreshes);
  // Only a lower bound: how many full refreshes the control makes on its own is left open, while
  // each style must be refreshed exactly once.
  EXPECT_LE(1, control->FullRefreshes);
  EXPECT_EQ(collection.get(), static_cast<IKelpResourceCollection*>(control.get())->GetCollection());

  control->SetResourceCollection(collection.get());
  EXPECT_EQ(1, control->StyleA()->Refreshes) << "the same collection again changes nothing";

  // The collection is freed while the control still points to it. The control has to drop its
  // pointer and let the styles read once more, which takes the count from 1 to 2.
  collection.reset();
  EXPECT_EQ(nullptr, control->ResourceCollection());
  EXPECT_EQ(2, control->StyleA()->Refreshes) << "the styles read their resources again without it";
}

TYPED_TEST(KelpUIControlBases, ACollectionsChangeReachesTheControlUntilItLetsGo) {
  TOwned<TStyled<TypeParam>> control = MakeOwned<TStyled<TypeParam>>();
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  control->SetResourceCollection(collection.get());
  // Setting the collection has refreshed the styles already, so the checks work with the
  // difference.
  const int before = control->StyleA()->Refreshes;
  collection->ResourceChanged(collection.get(), nullptr);
  EXPECT_EQ(before + 1, control->StyleA()->Refreshes);

  TOwned<TKelpCustomResourceCollection> other = MakeOwned<TKelpCustomResourceCollection>();
  control->SetResourceCollection(other.get());
  const int afterSwitch = control->StyleA()->Refreshes;
  // The switch to the other collection must have ended the link to this one; otherwise its notice
  // would raise the count again.
  collection->ResourceChanged(collection.get(), nullptr);
  EXPECT_EQ(afterSwitch, control->StyleA()->Refreshes) << "the old collection lost its listener";
  control.reset();
  // Nothing is compared here. The call itself is the test: a collection that still listed the
  // control would call into freed memory.
  other->ResourceChanged(other.get(), nullptr);  // a freed control is no listener any more
}

TYPED_TEST(KelpUIControlBases, TheBackgroundIsNeverErasedAndTheInterfacesAnswer) {
  TOwned<TypeParam> control = MakeOwned<TypeParam>();
  // A result other than 0 tells Windows that the background is done, so it is not filled before
  // the control paints, which would flicker.
  EXPECT_EQ(1, control->Perform(WM_ERASEBKGND, 0, 0));
  for (IID iid : {__uuidof(IKelpControl), __uuidof(IKelpCurrentDpi), __uuidof(IKelpMouseTracking),
                  __uuidof(IKelpResourceCollection), __uuidof(IKelpResourceChangeListener),
                  __uuidof(IKelpObjectLinksSupport), __uuidof(IKelpColorSchema)}) {
    void* obj = nullptr;
    EXPECT_TRUE(control->GetInterface(iid, &obj));
  }
  IKelpControl* host = kpSupports<IKelpControl>(static_cast<TObject*>(control.get()));
  EXPECT_EQ(96, host->GetCurrentDpi());
  EXPECT_EQ(control->Font(), host->GetFont());
  IKelpMouseTracking* tracking = kpSupports<IKelpMouseTracking>(static_cast<TObject*>(control.get()));
  // Two interfaces of one object may have different addresses, but by the COM rules both must lead
  // to the same IUnknown.
  EXPECT_EQ(kpCanonicalUnknown(host), kpCanonicalUnknown(tracking));
}

// Each row: the hint window class asked for, the one that must be asked for afterwards.
TYPED_TEST(KelpUIControlBases, AHintRequestGetsTheSkinnedWindowAndTheControlsText) {
  TOwned<TypeParam> control = MakeOwned<TypeParam>();
  struct THandler {
    // The text arrives already filled in and the handler only appends to it, so the result shows
    // that the hint text and the cursor position both got through.
    void GetHint(TObject*, int x, int y, std::wstring& hint) { hint += L" at " + std::to_wstring(x) + L"," + std::to_wstring(y); }
  } handler;
  control->OnGetHint = TKelpGetHintEvent::Bind<&THandler::GetHint>(&handler);
  struct TRow {
    THintWindowClass Asked;
    THintWindowClass Given;
  };
  // The platform's plain hint window is replaced by the skinned one, the skinned one stays, and a
  // null class stays null.
  for (const TRow& row : {TRow{THintWindow::StaticClassType(), TKelpHintWindow::StaticClassType()},
                          TRow{TKelpHintWindow::StaticClassType(), TKelpHintWindow::StaticClassType()},
                          TRow{nullptr, nullptr}}) {
    // A new record for each row; a kept one would collect the handler's addition once more each
    // time.
    THintInfo info;
    info.HintControl = control.get();
    info.HintWindowClass = row.Asked;
    info.CursorPos = POINT{3, 4};
    info.HintStr = L"Volume";
    control->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(row.Given, info.HintWindowClass);
    EXPECT_EQ(L"Volume at 3,4", info.HintStr);
  }
  EXPECT_EQ(0, control->Perform(CM_HINTSHOW, 0, 0)) << "no record, nothing to fill";
}

// ---- The windowless control alone

TEST(KelpUIControlsGraphic, EnterAndLeaveFireTheEventsAroundMouseInControl) {
  TOwned<TKelpGraphicControl> control = MakeOwned<TKelpGraphicControl>();
  std::vector<std::string> seen;
  struct TRecorder {
    std::vector<std::string>* Seen;
    TKelpGraphicControl* Control;
    // The text records whether the flag was already set when the event fired, so one comparison
    // covers both the event and its order against MouseInControl.
    void Enter(TObject*) { Seen->push_back(Control->MouseInControl() ? "enter inside" : "enter outside"); }
    void Leave(TObject*) { Seen->push_back(Control->MouseInControl() ? "leave inside" : "leave outside"); }
  } recorder{&seen, control.get()};
  control->OnMouseEnter = TNotifyEvent::Bind<&TRecorder::Enter>(&recorder);
  control->OnMouseLeave = TNotifyEvent::Bind<&TRecorder::Leave>(&recorder);
  control->MouseEnter();
  EXPECT_TRUE(control->MouseInControl());
  control->MouseLeave();
  EXPECT_FALSE(control->MouseInControl());
  // Both events see the control as inside: the flag is set before OnMouseEnter fires and is
  // cleared only after OnMouseLeave has.
  EXPECT_EQ((std::vector<std::string>{"enter inside", "leave inside"}), seen);
}

TEST(KelpUIControlsGraphic, ResizingAndTheFontLayTheControlOutAgain) {
  struct TCounting : TKelpGraphicControl {
    int Recalculations = 0;
    int BoundsChanges = 0;
    // Counts and does not call the base, so nothing beyond the count happens here.
    void DoRecalculate() override { ++Recalculations; }
    void BoundsChanged() override {
      ++BoundsChanges;
      TKelpGraphicControl::BoundsChanged();
    }
  };
  TOwned<TCounting> control = MakeOwned<TCounting>();
  EXPECT_EQ(1, control->Recalculations) << "after construction";
  control->BoundsChanges = 0;
  control->SetBounds(0, 0, 120, 40);
  // One SetBounds may report more than one change, so only a lower bound is asked.
  EXPECT_LE(1, control->BoundsChanges);
  control->Font()->SetHeight(-20);
  // The total includes the one from construction, so the resize and the font change together add a
  // single recalculation.
  EXPECT_EQ(2, control->Recalculations);
}
