/*
 * Checks controls from their properties down to the real windows, painting and input. Test
 * controls count paints, resizes, scalings and layout passes, while message logs hooked into a
 * control's window procedure show which messages came by. Most cases build a small tree under a
 * hidden window root, change one thing and compare bounds, counts or pixels. A window handle comes
 * into being when it is asked for or when the tree is shown, so cases that need one ask first.
 * Cases with a second thread must pump messages while they wait, since a sent message blocks its
 * sender until this thread handles it.
 */
#include "Platform.Controls.h"

#include "ControlsTestSupport.h"
#include "Platform.TypInfo.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

namespace {

// Live instances of the test controls, so a test sees what was freed.
int GLive = 0;

// A control of TBase that fills itself with its colour, counts its paints and resizes, and counts
// in GLive while it lives; while painting it notes which of Probes lie inside the DC's clip.
template <class TBase>
class TTestControl : public TBase {
public:
  // Counting in the constructor and the destructor ties GLive to the real lifetime, so a double
  // free or a leak shows as a wrong total.
  explicit TTestControl(TComponent* owner = nullptr) : TBase(owner) { ++GLive; }
  ~TTestControl() override { --GLive; }

  int Paints = 0;
  int Resizes = 0;
  std::vector<POINT> Probes;
  std::vector<bool> ProbesVisible;

protected:
  void Paint() override {
    TCanvas* canvas = this->Canvas();
    ++Paints;
    // Cleared at each paint, so the answers belong to the latest paint and match Probes index by
    // index.
    ProbesVisible.clear();
    for (POINT probe : Probes)
      ProbesVisible.push_back(PtVisible(canvas->Handle(), probe.x, probe.y) != FALSE);
    canvas->Brush()->SetColor(this->Color());
    canvas->FillRect(this->ClientRect());
  }
  void Resize() override {
    ++Resizes;
    TBase::Resize();
  }
};

// A windowless one that answers CM_HITTEST as told.
class TBox : public TTestControl<TGraphicControl> {
  PLATFORM_CLASS(TBox, TTestControl<TGraphicControl>)
public:
  using inherited::inherited;

  bool Hit = true;
  POINT HitAt{-1, -1};  // where it was asked last

protected:
  void WndProc(TMessage& message) override {
    // The point is noted before the control decides how to answer, so a control that declines
    // still shows which coordinates it was asked with.
    if (message.Msg == CM_HITTEST)
      HitAt = TCMHitTest(message).Pos();
    // Returning here leaves the result as the sender set it, which counts as not hit.
    if (message.Msg == CM_HITTEST && !Hit)
      return;
    inherited::WndProc(message);
  }
};

// A windowless one that writes its caption in its font.
class TLabelBox : public TBox {
  PLATFORM_CLASS(TLabelBox, TBox)
public:
  using TBox::TBox;

protected:
  void Paint() override {
    // The background must come first, because it fills the whole client area and would cover the
    // text.
    TBox::Paint();
    Canvas()->Font()->Assign(Font());
    // With a clear brush the text is drawn without a box of its own behind it. The style goes back
    // to solid afterwards, so the canvas is left able to fill.
    Canvas()->Brush()->SetStyle(bsClear);
    Canvas()->TextOut(4, 2, Caption());
    Canvas()->Brush()->SetStyle(bsSolid);
  }
};

class TPanel : public TTestControl<TCustomControl> {
  PLATFORM_CLASS(TPanel, TTestControl<TCustomControl>)
public:
  using inherited::inherited;
};

// A window root (a top-level window, as a form is), hidden until it is made visible.
class TTestWindow : public TPanel {
  PLATFORM_CLASS(TTestWindow, TPanel)
public:
  explicit TTestWindow(TComponent* owner = nullptr) : TPanel(owner) { SetVisible(false); }

protected:
  // Being a root lets the control show without a parent. A plain TPanel without a parent stays
  // hidden even when it is visible.
  bool IsWindowRoot() const override { return true; }
};

class TTopmostWindow : public TTopmostWindowOf<TPanel> {
  PLATFORM_CLASS(TTopmostWindow, TTopmostWindowOf<TPanel>)
public:
  using inherited::inherited;
};

TOwned<TTestWindow> MakeWindow(const RECT& bounds, TColor color = clWhite) {
  TOwned<TTestWindow> window = MakeOwned<TTestWindow>();
  window->SetBoundsRect(bounds);
  window->SetColor(color);
  return window;
}

RECT WindowBoundsInParent(HWND window) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  // The rectangle is passed as two points. For a window without a parent both sides are the
  // desktop, so the screen coordinates stay as they are.
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

std::wstring WindowText(HWND window) {
  // The buffer holds 63 characters and the closing zero; a longer text would come back cut.
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

// Comparing edge by edge makes a failure name the side that is off.
void ExpectBounds(const RECT& expected, const RECT& actual) {
  EXPECT_EQ(expected.left, actual.left);
  EXPECT_EQ(expected.top, actual.top);
  EXPECT_EQ(expected.right, actual.right);
  EXPECT_EQ(expected.bottom, actual.bottom);
}

// ---- Properties and their messages

TEST(PlatformControls, TheSameCaptionTwiceChangesTheTextOnce) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 50, 50));
  TBox* box = Child<TBox>(window.get(), Bounds(0, 0, 10, 10));
  // The window now keeps its text in a real window while the box has none, so the loop covers both
  // ways of storing a caption.
  window->HandleNeeded();
  for (TControl* control : std::vector<TControl*>{window.get(), box}) {
    SCOPED_TRACE(Narrow(control->ClassName()));
    // The log lives for one round of the loop, so its counts start at zero for each control.
    TMessageLog log(control);
    control->SetCaption(L"Next");
    control->SetCaption(L"Next");
    EXPECT_EQ(1, log.Count(CM_TEXTCHANGED));
    EXPECT_EQ(L"Next", control->Text());
    // Text and Caption are one value: setting either sends the same message.
    control->SetText(L"Last");
    EXPECT_EQ(2, log.Count(CM_TEXTCHANGED));
  }
  EXPECT_EQ(L"Last", WindowText(window->Handle()));
  // A text set on the window by someone else reaches the control.
  TMessageLog log(window.get());
  SetWindowTextW(window->Handle(), L"Outside");
  EXPECT_EQ(L"Outside", window->Caption());
  EXPECT_EQ(1, log.Count(CM_TEXTCHANGED));
}

TEST(PlatformControls, AParentFontChangeReachesFollowersAndStopsAtAnOwnFont) {
  TOwned<TTestWindow> root = MakeWindow(Bounds(0, 0, 100, 100));
  TPanel* follower = Child<TPanel>(root.get(), Bounds(0, 0, 50, 50));
  TBox* followerChild = Child<TBox>(follower, Bounds(0, 0, 10, 10));
  TPanel* own = Child<TPanel>(root.get(), Bounds(50, 0, 50, 50));
  // Changing the font of a control makes it the control's own, so ParentFont turns off without
  // being set.
  own->Font()->SetName(L"Courier New");
  TBox* ownChild = Child<TBox>(own, Bounds(0, 0, 10, 10));
  EXPECT_FALSE(own->ParentFont());
  EXPECT_EQ(L"Courier New", ownChild->Font()->Name());

  TMessageLog ownChildLog(ownChild);
  root->Font()->SetHeight(-20);
  for (TControl* control : std::vector<TControl*>{follower, followerChild}) {
    EXPECT_EQ(-20, control->Font()->Height());
    EXPECT_TRUE(control->ParentFont());
  }
  EXPECT_NE(-20, own->Font()->Height());
  EXPECT_NE(-20, ownChild->Font()->Height());
  // The change stops at the panel with its own font, so the child beneath it is not even told.
  EXPECT_EQ(0, ownChildLog.Count(CM_FONTCHANGED));

  // Following again takes the parent's font at once, and passes it on.
  own->SetParentFont(true);
  EXPECT_EQ(-20, own->Font()->Height());
  EXPECT_EQ(root->Font()->Name(), ownChild->Font()->Name());
  // The new font arrives in one step, although both the name and the height changed.
  EXPECT_EQ(1, ownChildLog.Count(CM_FONTCHANGED));
}

TEST(PlatformControls, ColourAndShowHintFollowTheParentUntilSetOnTheChild) {
  TOwned<TTestWindow> root = MakeWindow(Bounds(0, 0, 100, 100));
  TBox* follower = Child<TBox>(root.get(), Bounds(0, 0, 10, 10));
  follower->SetParentColor(true);
  TBox* own = Child<TBox>(root.get(), Bounds(20, 0, 10, 10), clRed);
  // The value it already has changes nothing, not even the following.
  own->SetShowHint(false);
  EXPECT_TRUE(own->ParentShowHint());
  own->SetParentShowHint(false);
  EXPECT_FALSE(own->ParentColor());
  EXPECT_FALSE(own->ParentShowHint());

  root->SetColor(clLime);
  root->SetShowHint(true);
  EXPECT_EQ(clLime, follower->Color());
  EXPECT_TRUE(follower->ParentColor());
  EXPECT_TRUE(follower->ShowHint());
  EXPECT_EQ(clRed, own->Color());
  EXPECT_FALSE(own->ShowHint());

  // Following again takes the parent's present value at once and does not wait for its next
  // change.
  own->SetParentColor(true);
  own->SetParentShowHint(true);
  EXPECT_EQ(clLime, own->Color());
  EXPECT_TRUE(own->ShowHint());
}

TEST(PlatformControls, VisibleAndEnabledAnnounceEachChange) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 50, 50));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(0, 0, 20, 20));
  TBox* box = Child<TBox>(window.get(), Bounds(20, 20, 10, 10));
  panel->HandleNeeded();
  for (TControl* control : std::vector<TControl*>{panel, box}) {
    SCOPED_TRACE(Narrow(control->ClassName()));
    TMessageLog log(control);
    control->SetVisible(false);
    control->SetVisible(false);
    control->SetVisible(true);
    // The parameter carries the new state. The second hide changes nothing and therefore sends
    // nothing, which leaves 0 and 1.
    EXPECT_EQ((std::vector<WPARAM>{0, 1}), log.WParams(CM_VISIBLECHANGED));
    control->SetEnabled(false);
    control->SetEnabled(false);
    EXPECT_EQ((std::vector<WPARAM>{0}), log.WParams(CM_ENABLEDCHANGED));
    // The box has no window, so the state of a real window can be checked for the panel alone.
    if (control == panel) {
      EXPECT_FALSE(IsWindowEnabled(panel->Handle()));
    }
    control->SetEnabled(true);
    EXPECT_EQ((std::vector<WPARAM>{0, 1}), log.WParams(CM_ENABLEDCHANGED));
  }
  EXPECT_TRUE(IsWindowEnabled(panel->Handle()));
}

TEST(PlatformControls, ShowingFollowsVisibleUpToTheWindowRoot) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(10, 10, 60, 60));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(0, 0, 40, 40));
  TBox* box = Child<TBox>(panel, Bounds(0, 0, 10, 10));
  EXPECT_FALSE(window->Showing());
  EXPECT_FALSE(panel->Showing());
  EXPECT_FALSE(box->Showing());
  // Building a hidden tree makes no windows; they come when the root is shown.
  EXPECT_FALSE(panel->HandleAllocated());

  TMessageLog panelLog(panel);
  window->SetVisible(true);
  EXPECT_TRUE(window->Showing());
  EXPECT_TRUE(panel->Showing());
  EXPECT_TRUE(box->Showing());
  EXPECT_TRUE(IsWindowVisible(panel->Handle()));
  // The panel becomes showing through its root, and hears of it once even though its window is
  // made in the same step.
  EXPECT_EQ(1, panelLog.Count(CM_SHOWINGCHANGED));

  panel->SetVisible(false);
  EXPECT_FALSE(panel->Showing());
  EXPECT_FALSE(box->Showing());
  // Visible is the control's own setting and stays true. Showing also depends on every control
  // above it.
  EXPECT_TRUE(box->Visible());
  EXPECT_FALSE(IsWindowVisible(panel->Handle()));

  panel->SetVisible(true);
  window->SetVisible(false);
  EXPECT_FALSE(panel->Showing());
  EXPECT_FALSE(box->Showing());
  EXPECT_TRUE(panel->Visible());
  EXPECT_FALSE(IsWindowVisible(window->Handle()));

  // A parentless control that is no window root never shows, and makes no window for it.
  TOwned<TPanel> loose = MakeOwned<TPanel>();
  // Hiding it first makes the next call a real change, so the control does try to show.
  loose->SetVisible(false);
  loose->SetVisible(true);
  EXPECT_FALSE(loose->Showing());
  EXPECT_FALSE(loose->HandleAllocated());
}

TEST(PlatformControls, AControlBuiltInsideALoadingBracketShowsWhenItEnds) {
  TOwned<TTestWindow> window = MakeOwned<TTestWindow>();
  window->BeginLoading();
  window->SetBoundsRect(Bounds(0, 0, 30, 30));
  window->SetVisible(true);
  EXPECT_FALSE(window->Showing());
  // While the bracket is open the new bounds are taken without a call of Resize.
  EXPECT_EQ(0, window->Resizes);
  window->EndLoading();
  EXPECT_FALSE(window->IsLoading());
  EXPECT_TRUE(window->Showing());
  EXPECT_TRUE(window->HandleAllocated());
}

TEST(PlatformControls, AFreedPopupMenuLeavesTheControl) {
  TOwned<TComponent> owner = MakeOwned<TComponent>();
  // The menu's end can reach the control in two ways, by a notification asked for or through the
  // owner they share, so both are tried.
  for (TComponent* menuOwner : std::vector<TComponent*>{nullptr, owner.get()}) {
    SCOPED_TRACE(menuOwner == nullptr ? "menu without owner" : "menu of the control's owner");
    TBox* box = New<TBox>(owner.get());
    TPopupMenu* menu = New<TPopupMenu>(menuOwner);
    box->SetPopupMenu(menu);
    kpFree(menu);
    EXPECT_EQ(nullptr, box->PopupMenu());
    // A replaced menu's end no longer touches the control.
    TPopupMenu* replaced = New<TPopupMenu>(menuOwner);
    TPopupMenu* kept = New<TPopupMenu>(menuOwner);
    box->SetPopupMenu(replaced);
    // Putting in another menu must also end the interest in the old one. Otherwise freeing the old
    // one would clear the property that now holds the new one.
    box->SetPopupMenu(kept);
    kpFree(replaced);
    EXPECT_EQ(kept, box->PopupMenu());
    kpFree(kept);
    kpFree(box);
  }
}

TEST(PlatformControls, ControlsPublishTheirProperties) {
  struct TRow {
    TClass Class;
    const wchar_t* Names;
  };
  const TRow rows[] = {
      {TControl::StaticClassType(), L"Enabled,Visible"},
      {TWinControl::StaticClassType(), L"Enabled,Visible"},
      {TGraphicControl::StaticClassType(), L"Enabled,Visible,Align,Anchors,Hint"},
      {TCustomControl::StaticClassType(), L"Enabled,Visible,Align,Anchors,Constraints,DoubleBuffered,Font,"
                                          L"ParentColor,ParentFont,ParentShowHint,PopupMenu,ShowHint,TabOrder"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Class->Name));
    std::wstring names;
    // The names are joined in the order of the list, so the case fixes the order of the properties
    // as well as their presence.
    for (const TPropInfo* prop : kpGetPublishedProperties(row.Class)->Properties())
      names.append(names.empty() ? L"" : L",").append(prop->Name());
    EXPECT_EQ(row.Names, names);
  }
  // Written by name, a property goes through its setter.
  TOwned<TPanel> panel = MakeOwned<TPanel>();
  TMessageLog log(panel.get());
  kpSetOrdProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Visible"), 0);
  EXPECT_EQ(1, log.Count(CM_VISIBLECHANGED));
  EXPECT_EQ(panel->Font(), kpGetObjectProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Font")));
  // Enumerations and sets go through the same ordinal setter as booleans; the anchors are passed
  // as their combined bits.
  kpSetOrdProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Align"), alClient);
  EXPECT_EQ(alClient, panel->Align());
  kpSetOrdProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Anchors"), akRight | akBottom);
  EXPECT_EQ(akRight | akBottom, panel->Anchors());
}

// ---- The tree and its lifetimes

TEST(PlatformControls, FreeingAParentFreesTheChildrenOthersOwnOnce) {
  // The counter is shared by all cases, so a control leaked by an earlier one would show here and
  // not be blamed on this case.
  ASSERT_EQ(0, GLive);
  {
    TOwned<TComponent> owner = MakeOwned<TComponent>();
    TTestWindow* parent = New<TTestWindow>();
    parent->SetBoundsRect(Bounds(0, 0, 50, 50));
    TPanel* panel = New<TPanel>(owner.get());
    panel->SetParent(parent);
    New<TBox>(owner.get())->SetParent(parent);
    New<TBox>(owner.get())->SetParent(panel);
    // Asking for the handle makes the windows, which lets the case check that freeing the parent
    // destroys them too.
    HWND panelWindow = panel->Handle();
    EXPECT_EQ(4, GLive);
    // The parent frees children that belong to another owner. Each has to leave that owner as it
    // goes, or the owner would free it a second time at the end of the block.
    kpFree(parent);
    EXPECT_EQ(0, GLive);
    EXPECT_EQ(0, owner->ComponentCount());
    EXPECT_FALSE(IsWindow(panelWindow));
  }  // the owner has nothing left to free
  // The other way round: the owner frees its controls, and they leave the parent.
  TOwned<TTestWindow> parent = MakeOwned<TTestWindow>();
  {
    TOwned<TComponent> owner = MakeOwned<TComponent>();
    New<TBox>(owner.get())->SetParent(parent.get());
    New<TPanel>(owner.get())->SetParent(parent.get());
  }
  EXPECT_EQ(0, parent->ControlCount());
  // The one left is the parent itself.
  EXPECT_EQ(1, GLive);
}

TEST(PlatformControls, SetParentMovesTheControlToTheTopAndRefusesLoops) {
  TOwned<TTestWindow> root = MakeWindow(Bounds(0, 0, 100, 100));
  TPanel* middle = Child<TPanel>(root.get(), Bounds(0, 0, 50, 50));
  TPanel* inner = Child<TPanel>(middle, Bounds(0, 0, 20, 20));
  // The inner panel sits below the root by way of the middle one, so the check has to climb the
  // whole chain and not just compare the two controls.
  EXPECT_THROW_MSG(root->SetParent(inner), EInvalidOperation, L"A control cannot be a child of itself");
  EXPECT_THROW_MSG(middle->SetParent(middle), EInvalidOperation, L"A control cannot be a child of itself");

  root->SetVisible(true);
  HWND innerWindow = inner->Handle();
  inner->SetParent(root.get());
  // A new parent means a new window, so a handle kept from before the move is no longer valid.
  EXPECT_FALSE(IsWindow(innerWindow));
  EXPECT_EQ(root->Handle(), GetParent(inner->Handle()));
  EXPECT_EQ(0, middle->ControlCount());
  ASSERT_EQ(2, root->ControlCount());
  EXPECT_EQ(inner, root->Controls(1));
  // The windows keep the list's order: the last child is the top window.
  EXPECT_EQ(inner->Handle(), GetWindow(root->Handle(), GW_CHILD));
  // Index 0 is the bottom of the order. The middle panel is last in the list again and its window
  // comes to the top.
  inner->SendToBack();
  EXPECT_EQ(inner, root->Controls(0));
  EXPECT_EQ(middle->Handle(), GetWindow(root->Handle(), GW_CHILD));
}

TEST(PlatformControls, ControlAtPosTakesTheTopmostChildThatIsHit) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 100));
  TBox* lower = Child<TBox>(window.get(), Bounds(0, 0, 60, 60));
  TBox* upper = Child<TBox>(window.get(), Bounds(40, 40, 60, 60));
  TBox* hitThrough = Child<TBox>(window.get(), Bounds(20, 0, 20, 20));
  // It lies over part of the lower box but declines the hit test, so the search has to go on to
  // what is beneath.
  hitThrough->Hit = false;
  TBox* disabled = Child<TBox>(window.get(), Bounds(0, 70, 30, 30));
  disabled->SetEnabled(false);
  Child<TPanel>(window.get(), Bounds(70, 0, 30, 30));
  struct TRow {
    POINT At;
    bool AllowDisabled;
    TControl* Expected;
    const char* Why;
  };
  const TRow rows[] = {
      {{10, 10}, false, lower, "lower alone"},
      {{50, 50}, false, upper, "the overlap: the later child is on top"},
      {{99, 99}, false, upper, "the last pixel of upper"},
      {{100, 100}, false, nullptr, "just outside upper"},
      {{25, 5}, false, lower, "the child on top answers CM_HITTEST with 0"},
      {{10, 80}, false, nullptr, "only a disabled child there"},
      {{10, 80}, true, disabled, "disabled children allowed"},
      {{80, 10}, false, nullptr, "windowed children are not searched"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(row.Expected, window->ControlAtPos(row.At, row.AllowDisabled));
  }
  // The hit test is asked in the child's own coordinates.
  EXPECT_EQ(5, hitThrough->HitAt.x);
  EXPECT_EQ(5, hitThrough->HitAt.y);
  // A hidden child takes no part in the search, so the same point now finds the box beneath.
  upper->SetVisible(false);
  EXPECT_EQ(lower, window->ControlAtPos({50, 50}, false));
}

TEST(PlatformControls, AWindowProcReplacerKeepsAndCallsThePreviousOne) {
  TOwned<TBox> box = MakeOwned<TBox>();
  TMessageLog first(box.get());
  // The order list is static and shared by all logs, so it is emptied before each stretch to be
  // measured.
  TMessageLog::Order.clear();
  {
    TMessageLog second(box.get());
    EXPECT_TRUE(box->WindowProc() == second.Method());
    EXPECT_EQ(HTCLIENT, box->Perform(CM_HITTEST));
    // The log hooked in last runs first and passes the message to the one before it.
    EXPECT_EQ((std::vector<const TMessageLog*>{&second, &first}), TMessageLog::Order);
  }
  // Ending the inner log puts back the procedure it found, so nested replacers have to go in the
  // reverse order of their arrival.
  EXPECT_TRUE(box->WindowProc() == first.Method());
  TMessageLog::Order.clear();
  box->Perform(CM_HITTEST);
  EXPECT_EQ((std::vector<const TMessageLog*>{&first}), TMessageLog::Order);
  // Null brings the control's own road back.
  box->SetWindowProc(nullptr);
  TMessageLog::Order.clear();
  EXPECT_EQ(HTCLIENT, box->Perform(CM_HITTEST));
  EXPECT_TRUE(TMessageLog::Order.empty());
}

// ---- Layout and scaling

// A parent that counts how often it arranges its children.
class TAligningPanel : public TPanel {
  PLATFORM_CLASS(TAligningPanel, TPanel)
public:
  using inherited::inherited;

  int Alignments = 0;
  int Scalings = 0;
  bool ScalingFlagSeen = false;
  bool Reenter = false;  // asks for another scale from inside its own

protected:
  void AlignControls(TControl* control, RECT& rect) override {
    ++Alignments;
    inherited::AlignControls(control, rect);
  }
  void ChangeScale(int m, int d, bool isDpiChange) override {
    ++Scalings;
    ScalingFlagSeen = (ControlState() & csScaling) != 0;
    if (Reenter)
      ScaleForPPI(m * 2);
    inherited::ChangeScale(m, d, isDpiChange);
  }
};

// A windowless control that wants Wanted when it is auto-sized; with AdjustInside it asks for its
// size again from inside CanAutoSize, as a control that measures through its own layout does.
class TSizedBox : public TBox {
  PLATFORM_CLASS(TSizedBox, TBox)
public:
  using inherited::inherited;

  SIZE Wanted{80, 25};
  bool Wraps = false;  // a text that wraps: the height goes with the width it is given
  bool AdjustInside = false;
  int Asked = 0;
  int Depth = 0;
  int DeepestDepth = 0;
  int Scalings = 0;

protected:
  bool CanAutoSize(int& width, int& height) override {
    ++Asked;
    // The depth is raised before the nested request, so a second entry would show as 2 in
    // DeepestDepth.
    DeepestDepth = std::max(DeepestDepth, ++Depth);
    if (AdjustInside)
      AdjustSize();
    --Depth;
    // The height is worked out from the width passed in, before the next line overwrites that
    // width. At a width of 80 it is 6000 / 80 = 75, at 300 it is 20; the lower bound of 1 avoids a
    // division by zero.
    height = Wraps ? 6000 / std::max(width, 1) : Wanted.cy;
    width = Wanted.cx;
    return true;
  }
  void ChangeScale(int m, int d, bool isDpiChange) override {
    ++Scalings;
    inherited::ChangeScale(m, d, isDpiChange);
  }
};

TOwned<TAligningPanel> MakeParent(int width, int height) {
  TOwned<TAligningPanel> parent = MakeOwned<TAligningPanel>();
  parent->SetBounds(0, 0, width, height);
  return parent;
}

template <class T = TBox>
T* AlignedChild(TWinControl* parent, TAlign align, const RECT& bounds, bool withMargins = false) {
  T* control = Child<T>(parent, bounds);
  // The margins are switched on before the alignment, so the first arrangement already counts
  // them.
  control->SetAlignWithMargins(withMargins);
  control->SetAlign(align);
  return control;
}

TEST(PlatformControls, AlignedChildrenShareTheParentInStrips) {
  struct TChildRow {
    TAlign Align;
    RECT Bounds;  // given before the alignment
    RECT Expected;
  };
  struct TCase {
    const char* Name;
    bool WithMargins;
    int Padding;
    std::vector<TChildRow> Children;  // in insertion order
  };
  // Custom alignment takes no strip and leaves the child where it was, so the expected bounds
  // equal the given ones.
  const RECT custom = Bounds(5, 5, 10, 10);
  // Top and bottom take their strips over the full width, then left and right share the height
  // that remains, and the client gets the rest. In the first case 200 - 30 - 20 leaves a height of
  // 150, and 300 - 40 - 50 a width of 210. A margin of 3 makes a strip 6 larger than its child:
  // the top strip is 36 high, so the left child starts at 36 + 3 = 39.
  const TCase cases[] = {
      {"each kind once",
       false,
       0,
       {{alTop, Bounds(0, 0, 10, 30), Bounds(0, 0, 300, 30)},
        {alBottom, Bounds(0, 0, 10, 20), Bounds(0, 180, 300, 20)},
        {alLeft, Bounds(0, 0, 40, 10), Bounds(0, 30, 40, 150)},
        {alRight, Bounds(0, 0, 50, 10), Bounds(250, 30, 50, 150)},
        {alClient, Bounds(0, 0, 10, 10), Bounds(40, 30, 210, 150)},
        {alCustom, custom, custom}}},
      // The kinds take their strips in their own order, whatever the order of insertion.
      {"each kind once, inserted backwards",
       false,
       0,
       {{alCustom, custom, custom},
        {alClient, Bounds(0, 0, 10, 10), Bounds(40, 30, 210, 150)},
        {alRight, Bounds(0, 0, 50, 10), Bounds(250, 30, 50, 150)},
        {alLeft, Bounds(0, 0, 40, 10), Bounds(0, 30, 40, 150)},
        {alBottom, Bounds(0, 0, 10, 20), Bounds(0, 180, 300, 20)},
        {alTop, Bounds(0, 0, 10, 30), Bounds(0, 0, 300, 30)}}},
      // Two of a kind keep the order in which they were inserted, from their edge inwards.
      {"two of a kind",
       false,
       0,
       {{alLeft, Bounds(0, 0, 40, 10), Bounds(0, 70, 40, 100)},
        {alTop, Bounds(0, 0, 10, 30), Bounds(0, 0, 300, 30)},
        {alBottom, Bounds(0, 0, 10, 20), Bounds(0, 180, 300, 20)},
        {alTop, Bounds(0, 0, 10, 40), Bounds(0, 30, 300, 40)},
        {alLeft, Bounds(0, 0, 30, 10), Bounds(40, 70, 30, 100)},
        {alBottom, Bounds(0, 0, 10, 10), Bounds(0, 170, 300, 10)},
        {alRight, Bounds(0, 0, 50, 10), Bounds(250, 70, 50, 100)},
        {alRight, Bounds(0, 0, 20, 10), Bounds(230, 70, 20, 100)},
        {alClient, Bounds(0, 0, 10, 10), Bounds(70, 70, 160, 100)}}},
      {"with margins of 3",
       true,
       0,
       {{alClient, Bounds(0, 0, 10, 10), Bounds(49, 39, 192, 132)},
        {alTop, Bounds(0, 0, 10, 30), Bounds(3, 3, 294, 30)},
        {alBottom, Bounds(0, 0, 10, 20), Bounds(3, 177, 294, 20)},
        {alLeft, Bounds(0, 0, 40, 10), Bounds(3, 39, 40, 132)},
        {alRight, Bounds(0, 0, 50, 10), Bounds(247, 39, 50, 132)},
        {alCustom, custom, custom}}},
      {"in a padding of 10",
       false,
       10,
       {{alTop, Bounds(0, 0, 10, 30), Bounds(10, 10, 280, 30)},
        {alBottom, Bounds(0, 0, 10, 20), Bounds(10, 170, 280, 20)},
        {alLeft, Bounds(0, 0, 40, 10), Bounds(10, 40, 40, 130)},
        {alRight, Bounds(0, 0, 50, 10), Bounds(240, 40, 50, 130)},
        {alClient, Bounds(0, 0, 10, 10), Bounds(50, 40, 190, 130)},
        {alCustom, custom, custom}}},
      {"with margins in a padding",
       true,
       10,
       {{alTop, Bounds(0, 0, 10, 30), Bounds(13, 13, 274, 30)},
        {alClient, Bounds(0, 0, 10, 10), Bounds(13, 49, 274, 138)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TAligningPanel> parent = MakeParent(300, 200);
    parent->Padding()->SetBounds(c.Padding, c.Padding, c.Padding, c.Padding);
    std::vector<TBox*> children;
    // The children come in one at a time and each one rearranges those before it. The result is
    // therefore compared after the last has arrived.
    for (const TChildRow& row : c.Children)
      children.push_back(AlignedChild(parent.get(), row.Align, row.Bounds, c.WithMargins));
    for (size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE("child " + std::to_string(i));
      ExpectBounds(c.Children[i].Expected, children[i]->BoundsRect());
    }
  }
}

TEST(PlatformControls, TheStripsFollowTheParentAndTheChildren) {
  TOwned<TAligningPanel> parent = MakeParent(300, 200);
  TBox* top = AlignedChild(parent.get(), alTop, Bounds(0, 0, 10, 30));
  TBox* bottom = AlignedChild(parent.get(), alBottom, Bounds(0, 0, 10, 20));
  TBox* client = AlignedChild(parent.get(), alClient, Bounds(0, 0, 10, 10));
  ExpectBounds(Bounds(0, 30, 300, 150), client->BoundsRect());

  parent->SetBounds(0, 0, 200, 100);
  // The height is now 100, and the strips of 30 and 20 leave 50 for the client.
  ExpectBounds(Bounds(0, 30, 200, 50), client->BoundsRect());
  ExpectBounds(Bounds(0, 80, 200, 20), bottom->BoundsRect());
  // A hidden child gives its strip back; a new height takes a new strip.
  top->SetVisible(false);
  ExpectBounds(Bounds(0, 0, 200, 80), client->BoundsRect());
  top->SetVisible(true);
  top->SetHeight(50);
  ExpectBounds(Bounds(0, 50, 200, 30), client->BoundsRect());
  // So do a child that leaves, and one that gives up its alignment where it was put.
  kpFree(bottom);
  ExpectBounds(Bounds(0, 50, 200, 50), client->BoundsRect());
  // Without an alignment the child keeps its last bounds but no longer takes a strip, so the
  // client spreads over the full area beneath it.
  top->SetAlign(alNone);
  ExpectBounds(Bounds(0, 0, 200, 50), top->BoundsRect());
  ExpectBounds(Bounds(0, 0, 200, 100), client->BoundsRect());
  parent->SetBounds(0, 0, 250, 100);
  // The parent grew by 50 and the top child did not follow, so it really is out of the layout.
  ExpectBounds(Bounds(0, 0, 200, 50), top->BoundsRect());

  // A window's children follow its window.
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 120, 90));
  TPanel* panel = AlignedChild<TPanel>(window.get(), alClient, Bounds(0, 0, 10, 10));
  TBox* box = AlignedChild(panel, alRight, Bounds(0, 0, 20, 10));
  window->HandleNeeded();
  window->SetBounds(0, 0, 160, 70);
  ExpectBounds(Bounds(0, 0, 160, 70), WindowBoundsInParent(panel->Handle()));
  ExpectBounds(Bounds(140, 0, 20, 70), box->BoundsRect());
  // The size is changed on the window behind the control's back, and the layout has to follow
  // through the message the system sends.
  SetWindowPos(window->Handle(), nullptr, 0, 0, 100, 50, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  ExpectBounds(Bounds(80, 0, 20, 50), box->BoundsRect());
}

TEST(PlatformControls, AnAlignedLayoutPaintsAsItsStrips) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 300, 200), clNavy);
  window->Padding()->SetBounds(4, 4, 4, 4);
  TBox* top = AlignedChild(window.get(), alTop, Bounds(0, 0, 10, 30), true);
  TPanel* bottom = AlignedChild<TPanel>(window.get(), alBottom, Bounds(0, 0, 10, 20), true);
  TBox* left = AlignedChild(window.get(), alLeft, Bounds(0, 0, 40, 10), true);
  TBox* right = AlignedChild(window.get(), alRight, Bounds(0, 0, 50, 10), true);
  TPanel* client = AlignedChild<TPanel>(window.get(), alClient, Bounds(0, 0, 10, 10), true);
  const std::pair<TControl*, TColor> colours[] = {
      {top, clRed}, {bottom, clYellow}, {left, clLime}, {right, clFuchsia}, {client, clWhite}};
  for (const auto& [control, colour] : colours)
    control->SetColor(colour);
  window->HandleNeeded();
  std::unique_ptr<TTestDib> dib = PaintControl(window.get());
  WriteSamplePicture(*dib, L"PlatformControls.Alignment.png");
  struct TRow {
    POINT At;
    TColor Color;
    const char* What;
  };
  // Padding 4 and margin 3 put the top strip at 7 to 37, so y = 38 lies in its lower margin. The
  // left strip spans 7 to 47 and the client starts at 53, so x = 52 lies in the margins between
  // them.
  const TRow rows[] = {
      {{150, 20}, clRed, "the top strip"},        {{150, 185}, clYellow, "the bottom strip"},
      {{20, 100}, clLime, "the left strip"},      {{270, 100}, clFuchsia, "the right strip"},
      {{150, 100}, clWhite, "the client area"},   {{2, 100}, clNavy, "the padding"},
      {{150, 38}, clNavy, "the margins between"}, {{52, 100}, clNavy, "the margins beside"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    EXPECT_EQ(DibColor(row.Color), dib->Pixel(row.At.x, row.At.y));
  }
}

TEST(PlatformControls, AnchorsKeepTheirDistancesToTheReferenceTakenOutsideLayout) {
  TOwned<TAligningPanel> parent = MakeParent(300, 200);
  TBox* right = Child<TBox>(parent.get(), Bounds(200, 10, 50, 20));
  right->SetAnchors(akTop | akRight);
  TBox* stretched = Child<TBox>(parent.get(), Bounds(10, 40, 280, 20));
  stretched->SetAnchors(akLeft | akTop | akRight);
  TBox* floating = Child<TBox>(parent.get(), Bounds(60, 80, 30, 20));
  // Without anchors neither edge is held; the child floats with its centre.
  floating->SetAnchors(0);
  TBox* plain = Child<TBox>(parent.get(), Bounds(5, 150, 10, 10));

  // The parent grows by 100 and 60. The right-anchored child moves from 200 to 300, and the one
  // anchored on both sides widens from 280 to 380. The floating one has its centre at 75 of 300, a
  // quarter, which becomes 100 of 400 and gives a left edge of 85.
  parent->SetBounds(0, 0, 400, 260);
  ExpectBounds(Bounds(300, 10, 50, 20), right->BoundsRect());
  ExpectBounds(Bounds(10, 40, 380, 20), stretched->BoundsRect());
  ExpectBounds(Bounds(85, 107, 30, 20), floating->BoundsRect());  // centre at the same fractions
  ExpectBounds(Bounds(5, 150, 10, 10), plain->BoundsRect());

  // An explicit SetBounds takes a new reference.
  right->SetBounds(250, 10, 50, 20);
  parent->SetBounds(0, 0, 500, 260);
  ExpectBounds(Bounds(350, 10, 50, 20), right->BoundsRect());

  // The bounds anchors give keep the reference: squeezed to nothing, the child comes back whole.
  parent->SetBounds(0, 0, 10, 260);
  EXPECT_EQ(0, stretched->Width());
  parent->Realign();
  parent->SetBounds(0, 0, 300, 200);
  ExpectBounds(Bounds(10, 40, 280, 20), stretched->BoundsRect());

  // So do the bounds a scale gives: the reference is scaled along.
  parent->SetBounds(0, 0, 10, 200);
  const int target = parent->CurrentPPI() * 3 / 2;
  parent->ScaleForPPI(target);
  EXPECT_EQ(0, stretched->Width());
  parent->SetBounds(0, 0, 450, 300);
  ExpectBounds(Bounds(15, 60, 420, 30), stretched->BoundsRect());

  // UpdateBoundsRect takes the bounds as they are.
  parent->SetBounds(0, 0, 10, 300);
  // The parent is 10 wide and the child sits at 15 with no width, so the distance taken to the
  // right edge is 10 - 15 = -5. At a width of 450 that gives 450 - 15 + 5 = 440, where the old
  // reference gave 420.
  stretched->UpdateBoundsRect(stretched->BoundsRect());
  parent->SetBounds(0, 0, 450, 300);
  ExpectBounds(Bounds(15, 60, 440, 30), stretched->BoundsRect());
}

TEST(PlatformControls, ConstraintsHoldOnEveryRoadToTheBounds) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 300, 200));
  TBox* box = Child<TBox>(window.get(), Bounds(0, 0, 70, 30));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(0, 0, 70, 30));
  // The panel gets a real window and the box has none, so the limits are checked both on the
  // windowed and on the windowless road.
  panel->HandleNeeded();
  struct TCase {
    int Width;
    int Height;
    int ExpectedWidth;
    int ExpectedHeight;
  };
  for (TControl* control : std::vector<TControl*>{box, panel}) {
    SCOPED_TRACE(Narrow(control->ClassName()));
    // The order is minimum width, minimum height, maximum width, maximum height.
    control->Constraints()->SetLimits(50, 20, 100, 60);
    for (const TCase& c : {TCase{10, 10, 50, 20}, TCase{200, 200, 100, 60}, TCase{70, 30, 70, 30}}) {
      SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
      control->SetBounds(0, 0, c.Width, c.Height);
      EXPECT_EQ(c.ExpectedWidth, control->Width());
      EXPECT_EQ(c.ExpectedHeight, control->Height());
    }
    // A new limit applies at once.
    control->Constraints()->SetMaxWidth(60);
    EXPECT_EQ(60, control->Width());
  }
  ExpectBounds(Bounds(0, 0, 60, 30), WindowBoundsInParent(panel->Handle()));

  // An aligned child within its limits.
  TOwned<TAligningPanel> parent = MakeParent(300, 200);
  TBox* limited = Child<TBox>(parent.get(), Bounds(0, 0, 10, 30));
  // Zero means no limit, so this sets a minimum height of 40 and a maximum width of 100.
  limited->Constraints()->SetLimits(0, 40, 100, 0);
  limited->SetAlign(alTop);
  TBox* next = AlignedChild(parent.get(), alTop, Bounds(0, 0, 10, 30));
  // The strip is 300 wide but the child stops at 100. Its height is raised from 30 to 40, and the
  // next child starts below the height it really has.
  ExpectBounds(Bounds(0, 0, 100, 40), limited->BoundsRect());
  ExpectBounds(Bounds(0, 40, 300, 30), next->BoundsRect());
}

TEST(PlatformControls, AutoSizeAsksTheControlAndAlignmentKeepsItsDimension) {
  TOwned<TAligningPanel> parent = MakeParent(300, 200);
  TSizedBox* box = Child<TSizedBox>(parent.get(), Bounds(10, 10, 5, 5));
  // The control is not asked for its size until auto size is on.
  EXPECT_EQ(0, box->Asked);
  box->SetAutoSize(true);
  ExpectBounds(Bounds(10, 10, 80, 25), box->BoundsRect());
  struct TCase {
    TAlign Align;
    RECT Expected;
  };
  // The alignment decides the side it stretches and the control decides the other. At the bottom
  // the wanted height of 25 puts the child at 200 - 25 = 175, at the right the width of 80 puts it
  // at 220, and as client neither wish counts.
  const TCase cases[] = {
      {alTop, Bounds(0, 0, 300, 25)},  // a check box at the top keeps its parent's width
      {alBottom, Bounds(0, 175, 300, 25)},
      {alLeft, Bounds(0, 0, 80, 200)},
      {alRight, Bounds(220, 0, 80, 200)},
      {alClient, Bounds(0, 0, 300, 200)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Align));
    box->SetAlign(c.Align);
    ExpectBounds(c.Expected, box->BoundsRect());
  }
  // The strip an aligned child uses is the height it ends with at the strip's width.
  TSizedBox* wrapped = Child<TSizedBox>(parent.get(), Bounds(0, 0, 80, 75));
  wrapped->Wraps = true;
  wrapped->SetAutoSize(true);
  ExpectBounds(Bounds(0, 0, 80, 75), wrapped->BoundsRect());
  box->SetAlign(alTop);
  // The strip is 300 wide, where the text needs a height of 20 instead of 75. It starts at 25
  // below the first box, so the next child has to start at 45 and not at 100.
  wrapped->SetAlign(alTop);
  ExpectBounds(Bounds(0, 25, 300, 20), wrapped->BoundsRect());
  TBox* below = AlignedChild(parent.get(), alTop, Bounds(0, 100, 10, 10));
  ExpectBounds(Bounds(0, 45, 300, 10), below->BoundsRect());
  kpFree(wrapped);
  kpFree(below);
  // One kept at the bottom ends at the bottom of its strip with the height of the strip's width.
  TSizedBox* bottom = Child<TSizedBox>(parent.get(), Bounds(0, 0, 80, 75));
  bottom->Wraps = true;
  bottom->SetAutoSize(true);
  bottom->SetAlign(alBottom);
  // The height for the full width is 20, so the top edge is 200 - 20 = 180. Placing the child with
  // its old height of 75 would leave it too high.
  ExpectBounds(Bounds(0, 180, 300, 20), bottom->BoundsRect());
  kpFree(bottom);

  box->SetAlign(alNone);
  box->Constraints()->SetMaxHeight(20);
  // The control asks for 80 by 25 again, and the limit then cuts the height to 20.
  ExpectBounds(Bounds(0, 0, 80, 20), box->BoundsRect());

  // Asked again from inside CanAutoSize, AdjustSize sets the bounds without asking once more.
  box->AdjustInside = true;
  box->Asked = 0;
  box->Wanted = SIZE{90, 15};
  box->AdjustSize();
  // The nested request does not ask the control again. Without that guard the two methods would
  // call each other without end.
  EXPECT_EQ(1, box->Asked);
  EXPECT_EQ(1, box->DeepestDepth);
  ExpectBounds(Bounds(0, 0, 90, 15), box->BoundsRect());

  // A windowed control's auto size is the extent of its visible children and its padding.
  TPanel* panel = Child<TPanel>(parent.get(), Bounds(0, 0, 10, 10));
  panel->Padding()->SetBounds(5, 5, 5, 5);
  Child<TBox>(panel, Bounds(10, 10, 50, 20));
  Child<TBox>(panel, Bounds(30, 40, 40, 30));
  // It is larger than the other two but hidden, so it must not count.
  Child<TBox>(panel, Bounds(0, 0, 200, 200))->SetVisible(false);
  panel->SetAutoSize(true);
  // The furthest right edge is 30 + 40 = 70 and the furthest bottom edge 40 + 30 = 70; the padding
  // of 5 makes both 75.
  EXPECT_EQ(75, panel->Width());
  EXPECT_EQ(75, panel->Height());
}

TEST(PlatformControls, RealignRequestsWaitForTheLastEnableAlign) {
  TOwned<TAligningPanel> parent = MakeParent(300, 200);
  TBox* first = AlignedChild(parent.get(), alTop, Bounds(0, 0, 10, 30));
  TBox* second = AlignedChild(parent.get(), alTop, Bounds(0, 0, 10, 30));
  TBox* third = AlignedChild(parent.get(), alTop, Bounds(0, 0, 10, 30));
  // Adding the children has already arranged the parent several times, so the counter is set back
  // before each measurement.
  parent->Alignments = 0;
  third->SetHeight(20);
  EXPECT_EQ(1, parent->Alignments);

  parent->Alignments = 0;
  parent->DisableAlign();
  parent->DisableAlign();
  first->SetHeight(40);
  second->SetVisible(false);
  third->SetAlign(alLeft);
  third->RequestAlign();
  third->SetWidth(60);
  parent->EnableAlign();
  // The calls nest: the first EnableAlign closes the inner bracket alone, and the five requests go
  // on waiting.
  EXPECT_EQ(0, parent->Alignments);
  parent->EnableAlign();
  EXPECT_EQ(1, parent->Alignments);
  ExpectBounds(Bounds(0, 0, 300, 40), first->BoundsRect());
  // The second child is hidden, so the left strip starts right below the first, at 40, and has 160
  // left.
  ExpectBounds(Bounds(0, 40, 60, 160), third->BoundsRect());

  // A bracket without requests costs no alignment; an EnableAlign too many changes nothing.
  parent->Alignments = 0;
  parent->DisableAlign();
  parent->EnableAlign();
  // The surplus call must not push the count below zero, or the next DisableAlign would fail to
  // hold the layout back.
  parent->EnableAlign();
  EXPECT_EQ(0, parent->Alignments);
  parent->DisableAlign();
  first->SetHeight(30);
  EXPECT_EQ(0, parent->Alignments);
  parent->EnableAlign();
  EXPECT_EQ(1, parent->Alignments);

  // While loading a request waits for the end.
  parent->Alignments = 0;
  parent->BeginLoading();
  first->SetHeight(35);
  EXPECT_EQ(0, parent->Alignments);
  parent->EndLoading();
  EXPECT_EQ(1, parent->Alignments);
  // The left strip starts below the first child, so its top edge shows that the height set during
  // loading was taken up.
  EXPECT_EQ(35, third->Top());
}

TEST(PlatformControls, ScalingCarriesTheWholeTreeToTheNewDpi) {
  TOwned<TAligningPanel> root = MakeParent(300, 200);
  const int base = root->CurrentPPI();
  EXPECT_EQ(TScreen::PixelsPerInch(), base);
  // One and a half times turns odd sizes into halves, so the sevens below show how rounding goes.
  const int target = base * 3 / 2;
  root->SetBounds(7, -7, 300, 200);
  // With its own font the root has something to scale itself; the controls beneath it then follow
  // that font.
  root->SetParentFont(false);
  root->Font()->SetHeight(-12);
  root->Constraints()->SetLimits(7, 0, 0, 250);
  TBox* bar = AlignedChild(root.get(), alTop, Bounds(0, 0, 10, 10), true);
  TAligningPanel* middle = Child<TAligningPanel>(root.get(), Bounds(7, 7, 100, 50));
  TSizedBox* leaf = Child<TSizedBox>(middle, Bounds(7, 7, 21, 13));
  EXPECT_TRUE(middle->ParentFont());
  EXPECT_EQ(-12, leaf->Font()->Height());

  root->Alignments = 0;
  middle->Alignments = 0;
  root->Reenter = true;
  root->ScaleForPPI(target);
  // 7 is 10.5 at one and a half times, -7 is -10.5: both round away from zero.
  ExpectBounds(Bounds(11, -11, 450, 300), root->BoundsRect());
  ExpectBounds(Bounds(11, 11, 150, 75), middle->BoundsRect());
  ExpectBounds(Bounds(11, 11, 32, 20), leaf->BoundsRect());
  // The width is 450 less a margin of 5 on either side. Margins left at 3 would give 444.
  ExpectBounds(Bounds(5, 5, 440, 15), bar->BoundsRect());  // margins 3 became 5
  EXPECT_EQ(11, root->Constraints()->MinWidth());
  EXPECT_EQ(375, root->Constraints()->MaxHeight());
  for (TControl* control : std::vector<TControl*>{root.get(), bar, middle, leaf}) {
    SCOPED_TRACE(Narrow(control->ClassName()));
    EXPECT_EQ(target, control->CurrentPPI());
    // A follower takes the scaled font from its parent. Scaling that once more would turn -18 into
    // -27.
    EXPECT_EQ(-18, control->Font()->Height());  // the followers are not scaled twice
    EXPECT_EQ(target, control->Font()->PixelsPerInch());
    // The mark must be cleared again on every control once the scale is over.
    EXPECT_EQ(0u, control->ControlState() & csScaling);
  }
  EXPECT_TRUE(leaf->ParentFont());
  EXPECT_EQ(1, root->Scalings);
  EXPECT_EQ(1, middle->Scalings);
  EXPECT_EQ(1, leaf->Scalings);
  EXPECT_TRUE(root->ScalingFlagSeen);
  // Each parent arranged its children once, after its children were scaled.
  EXPECT_EQ(1, root->Alignments);
  EXPECT_EQ(1, middle->Alignments);

  // A control built at the old DPI takes its new parent's once, and follows its font.
  TSizedBox* late = New<TSizedBox>(nullptr);
  late->SetBoundsRect(Bounds(7, 7, 20, 20));
  // The new parent is already at the target, so 7 becomes 11 and 20 becomes 30 on the way in.
  late->SetParent(middle);
  ExpectBounds(Bounds(11, 11, 30, 30), late->BoundsRect());
  EXPECT_EQ(target, late->CurrentPPI());
  EXPECT_EQ(-18, late->Font()->Height());
  late->SetParent(root.get());
  // The second move is between parents of the same resolution, so there is nothing left to scale.
  EXPECT_EQ(1, late->Scalings);
  // The scale of a parentless control with its own font: the height follows the DPI too.
  TOwned<TSizedBox> alone = MakeOwned<TSizedBox>();
  alone->SetParentFont(false);
  alone->Font()->SetHeight(-12);
  alone->ScaleForPPI(target);
  // Zero is no resolution and is ignored, and the repeated target is the one already reached. One
  // scaling remains.
  alone->ScaleForPPI(0);
  alone->ScaleForPPI(target);
  EXPECT_EQ(1, alone->Scalings);
  EXPECT_EQ(-18, alone->Font()->Height());
}

// ---- Windows

TEST(PlatformControls, TheWindowClassIsTheClassName) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 50, 50));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(0, 0, 20, 20));
  // A second control of the same class must find the window class that the first one registered.
  TOwned<TTestWindow> second = MakeWindow(Bounds(0, 0, 50, 50));
  wchar_t name[64] = {};
  GetClassNameW(window->Handle(), name, 64);
  EXPECT_STREQ(L"TTestWindow", name);
  GetClassNameW(panel->Handle(), name, 64);
  EXPECT_STREQ(L"TPanel", name);
  GetClassNameW(second->Handle(), name, 64);
  EXPECT_STREQ(L"TTestWindow", name);

  EXPECT_EQ(window.get(), FindControl(window->Handle()));
  EXPECT_EQ(panel, FindControl(panel->Handle()));
  EXPECT_EQ(nullptr, FindControl(nullptr));
  EXPECT_EQ(nullptr, FindControl(GetDesktopWindow()));
  // A window that no control made has to give null: its handle is real, but there is no control
  // behind it.
  HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(nullptr, FindControl(plain));
  DestroyWindow(plain);
}

TEST(PlatformControls, RecreateWndMakesTheWindowsAnewWithTheirState) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(10, 10, 80, 60));
  window->SetCaption(L"Recreated");
  TPanel* panel = Child<TPanel>(window.get(), Bounds(5, 5, 20, 20));
  window->SetVisible(true);
  HWND oldWindow = window->Handle();
  HWND oldPanel = panel->Handle();
  // Handles are not kept: the old ones die for the parent and the child alike, so code that stored
  // one has to ask again.
  window->RecreateWnd();
  ASSERT_TRUE(window->HandleAllocated());
  ASSERT_TRUE(panel->HandleAllocated());
  EXPECT_FALSE(IsWindow(oldWindow));
  EXPECT_FALSE(IsWindow(oldPanel));
  EXPECT_EQ(window->Handle(), GetParent(panel->Handle()));
  EXPECT_TRUE(IsWindowVisible(panel->Handle()));
  EXPECT_EQ(L"Recreated", WindowText(window->Handle()));
  // Caption, bounds and visibility are held by the control and given to the new window.
  ExpectBounds(Bounds(5, 5, 20, 20), WindowBoundsInParent(panel->Handle()));
  EXPECT_EQ(window.get(), FindControl(window->Handle()));
}

TEST(PlatformControls, BoundsGoThroughSetBoundsAndFollowTheWindow) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(30, 40, 100, 80));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(10, 10, 40, 30));
  TBox* box = Child<TBox>(panel, Bounds(5, 6, 10, 10));
  window->SetVisible(true);

  TMessageLog boxLog(box);
  const int resizes = box->Resizes;
  box->SetBounds(7, 6, 10, 10);
  // The box has no window, yet a move sends it the same message that a real window would get.
  EXPECT_EQ(1, boxLog.Count(WM_WINDOWPOSCHANGED));
  // A move alone is no resize; the width change that follows is.
  EXPECT_EQ(resizes, box->Resizes);
  box->SetWidth(12);
  EXPECT_EQ(resizes + 1, box->Resizes);
  // A negative size is cut to zero instead of being stored.
  box->SetHeight(-5);
  EXPECT_EQ(0, box->Height());
  box->SetHeight(10);

  panel->SetBounds(12, 10, 40, 30);
  ExpectBounds(Bounds(12, 10, 40, 30), WindowBoundsInParent(panel->Handle()));
  // A move made on the window itself reaches the control.
  const int panelResizes = panel->Resizes;
  SetWindowPos(panel->Handle(), nullptr, 20, 15, 50, 35, SWP_NOZORDER | SWP_NOACTIVATE);
  ExpectBounds(Bounds(20, 15, 50, 35), panel->BoundsRect());
  EXPECT_EQ(panelResizes + 1, panel->Resizes);

  const POINT screen = box->ClientToScreen({1, 2});
  // The origins add up along the chain: the window at 30, the panel at the 20 it was just moved
  // to, the box at 7 and the point at 1.
  EXPECT_EQ(30 + 20 + 7 + 1, screen.x);
  EXPECT_EQ(40 + 15 + 6 + 2, screen.y);
  const POINT client = box->ScreenToClient(screen);
  EXPECT_EQ(1, client.x);
  EXPECT_EQ(2, client.y);
  TOwned<TBox> loose = MakeOwned<TBox>();
  EXPECT_THROW_MSG(loose->ClientOrigin(), EInvalidOperation, L"Control '' has no parent window");
}

TEST(PlatformControls, AnExceptionInAHandlerIsReportedAndTheWindowGoesOn) {
  class TThrowingPanel : public TPanel {
  protected:
    void WndProc(TMessage& message) override {
      if (message.Msg == WM_APP)
        throw EInvalidOperation(L"handler failed");
      if (message.Msg == WM_APP + 1) {
        message.Result = 42;
        return;
      }
      TPanel::WndProc(message);
    }
  };
  // While it lives it collects the reported errors, so the case can compare them.
  TReportedErrors reported;
  TOwned<TThrowingPanel> panel(New<TThrowingPanel>());
  panel->SetBoundsRect(Bounds(0, 0, 10, 10));
  HWND window = panel->Handle();
  // An exception must not pass through the system's code that called the window procedure. It is
  // caught there, and the sender gets 0 as its answer.
  EXPECT_EQ(0, SendMessageW(window, WM_APP, 0, 0));
  EXPECT_EQ(std::vector<std::wstring>{L"handler failed"}, reported.Messages());
  EXPECT_EQ(42, SendMessageW(window, WM_APP + 1, 0, 0));
  PostMessageW(window, WM_APP, 0, 0);
  PostMessageW(window, WM_APP + 1, 0, 0);
  // Both posted messages are taken from the queue, so the exception in the first does not stop the
  // second.
  EXPECT_EQ(2, DispatchWaitingMessages(window));
  EXPECT_EQ(2u, reported.Messages().size());
  // Inside the process the exception reaches whoever performed the message.
  EXPECT_THROW(panel->Perform(WM_APP), EInvalidOperation);
}

TEST(PlatformControls, PrivateMessagesFromOutsideThePerformRoadAreDropped) {
  // Reads the record CM_HINTSHOW points at, as a hint handler does.
  class THintPanel : public TPanel {
  public:
    int HintShows = 0;
    void Dispatch(TMessage& message) override {
      if (message.Msg == CM_HINTSHOW) {
        ++HintShows;
        // The message number alone makes this treat LParam as an address. A message sent from
        // elsewhere would therefore have it read any address it names.
        message.Result = *reinterpret_cast<const int*>(message.LParam);
        return;
      }
      TPanel::Dispatch(message);
    }
  };
  THangGuard guard;
  TOwned<THintPanel> panel(New<THintPanel>());
  HWND window = panel->Handle();
  TMessageLog log(panel.get());
  const UINT privateMessages[] = {CM_HINTSHOW, CM_TEXTCHANGED, CN_NOTIFY, 0xBF00, PrivateMessageLast};
  std::vector<LRESULT> results;
  // The flag ends the pumping. The results are read after the join, which makes the other thread's
  // writes visible here.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // The value sent along is not the address of a record, so reading it in the handler would fail
    // loudly.
    for (UINT msg : privateMessages)
      results.push_back(SendMessageW(window, msg, 0, 0x5EED0000));
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(std::vector<LRESULT>(std::size(privateMessages), 0), results);
  EXPECT_EQ(0, panel->HintShows);
  for (UINT msg : privateMessages)
    EXPECT_EQ(0, log.Count(msg));
  // CM_RELEASE carries nothing to trust and may be posted.
  PostMessageW(window, CM_RELEASE, 0, 0);
  DispatchWaitingMessages(window);
  EXPECT_EQ(1, log.Count(CM_RELEASE));
  // Perform carries a real record to the handler.
  const int record = 7;
  EXPECT_EQ(7, panel->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&record)));
  EXPECT_EQ(1, panel->HintShows);
}


TEST(PlatformControls, WhatOnlyTheWindowsOwnThreadSendsIsDroppedFromAnother) {
  // The system sends these on the window's thread: from another they come from someone else, who
  // would rename the control behind its back or have it forget its window.
  THangGuard guard;
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 50));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(5, 5, 40, 40));
  panel->SetText(L"mine");
  HWND handle = panel->Handle();
  TMessageLog log(panel);
  // The first would rename the control, and the others belong to the making and the end of a
  // window; acting on one of them would upset the tie between the control and its handle.
  const UINT messages[] = {WM_SETTEXT, WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (UINT msg : messages)
      SendMessageW(handle, msg, 0, msg == WM_SETTEXT ? reinterpret_cast<LPARAM>(L"theirs") : 0);
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  for (UINT msg : messages)
    EXPECT_EQ(0, log.Count(msg)) << msg;
  EXPECT_EQ(L"mine", WindowText(handle));
  EXPECT_EQ(L"mine", panel->Text());
  EXPECT_TRUE(panel->HandleAllocated());
  EXPECT_EQ(handle, panel->Handle());
  EXPECT_EQ(panel, FindControl(handle));
  // Other messages from another thread still arrive; the control's own thread renames it.
  std::thread([handle] { SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr); }).detach();
  EXPECT_TRUE(PumpMessagesUntil([&] { return log.Count(WM_NULL) == 1; }));
  SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
  EXPECT_EQ(L"renamed", panel->Text());
}

// A message from another thread often has the thread make windows and name them (a worker's
// event that moves the wizard on): what the thread sends inside it is its own.
TEST(PlatformControls, WhatTheThreadSendsWhileHandlingAnotherThreadsMessageIsItsOwn) {
  class TMakingPanel : public TPanel {
  public:
    using TPanel::TPanel;
    TPanel* Made = nullptr;
    void Dispatch(TMessage& message) override {
      // The handler runs while the thread is still answering another thread's sent message. Making
      // a window sends creation messages inside it, so a test that asks just whether a foreign
      // message is being handled would wrongly drop them.
      if (message.Msg == WM_APP + 7) {
        Made = New<TPanel>(this);
        Made->SetParent(this);
        Made->SetBounds(0, 0, 10, 10);
        Made->HandleNeeded();
        SendMessageW(Made->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"named"));
        message.Result = 1;
        return;
      }
      TPanel::Dispatch(message);
    }
  };
  THangGuard guard;
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 50));
  auto* panel = Child<TMakingPanel>(window.get(), Bounds(5, 5, 40, 40));
  HWND handle = panel->Handle();
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessageW(handle, WM_APP + 7, 0, 0);
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(1, result);
  ASSERT_NE(nullptr, panel->Made);
  // If the creation messages had been dropped, the new panel would have no window tied to it.
  ASSERT_TRUE(panel->Made->HandleAllocated());
  EXPECT_EQ(L"named", panel->Made->Text());
  EXPECT_EQ(L"named", WindowText(panel->Made->Handle()));
}

TEST(PlatformControls, AControlNeitherClosesNorTakesWindowCommandsAsAChildOrHidden) {
  THangGuard guard;
  TOwned<TTestWindow> window = MakeWindow(Bounds(1200, 10, 100, 80));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(5, 5, 40, 40));
  window->SetVisible(true);
  HWND child = panel->Handle();
  // Taken before the commands, so a child that was moved or maximized shows as a difference.
  const RECT before = WindowBoundsInParent(child);
  // The default procedure would destroy the window under the control, or maximize the child over
  // its parent, or show a hidden window.
  SendMessageW(child, WM_CLOSE, 0, 0);
  SendMessageW(child, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  SendMessageW(child, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(child));
  EXPECT_EQ(child, panel->Handle());
  EXPECT_FALSE(IsZoomed(child));
  ExpectBounds(before, WindowBoundsInParent(child));
  HWND top = window->Handle();
  // Even the root does not close by itself on this message: the window belongs to the control and
  // goes when the control does.
  SendMessageW(top, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(top));
  window->SetVisible(false);
  SendMessageW(top, WM_SYSCOMMAND, SC_RESTORE, 0);
  SendMessageW(top, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsWindowVisible(top));
  EXPECT_FALSE(IsZoomed(top));
}

// A superclass of the system's edit control.
class TSystemEdit : public TWinControl {
  PLATFORM_CLASS(TSystemEdit, TWinControl)
public:
  using inherited::inherited;
  // A case can put another name here, but it has to do so before the handle is first asked for.
  const wchar_t* SystemClass = L"EDIT";

protected:
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    // The inherited parameters are filled first, and the system class is then put behind them.
    CreateSubClass(params, SystemClass);
  }
};

TEST(PlatformControls, ASuperclassRunsTheSystemClassBehindTheControlsOwnClass) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 50));
  TSystemEdit* edit = Child<TSystemEdit>(window.get(), Bounds(5, 5, 80, 20));
  HWND handle = edit->Handle();
  wchar_t name[64] = {};
  GetClassNameW(handle, name, 64);
  EXPECT_STREQ(L"TSystemEdit", name);
  EXPECT_EQ(edit, FindControl(handle));
  WNDCLASSW system{};
  ASSERT_TRUE(GetClassInfoW(nullptr, L"EDIT", &system));
  // The edit's own procedure counts on the extra bytes its class reserves for each window, so the
  // superclass has to keep their number.
  EXPECT_EQ(static_cast<ULONG_PTR>(system.cbWndExtra), GetClassLongPtrW(handle, GCL_CBWNDEXTRA));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(system.hCursor), GetClassLongPtrW(handle, GCLP_HCURSOR));
  // The redraw styles have to be on, while the styles for private or shared device contexts and
  // for global classes must not carry over.
  const ULONG_PTR style = GetClassLongPtrW(handle, GCL_STYLE);
  EXPECT_EQ(static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW), style & (CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(0u, style & (CS_OWNDC | CS_CLASSDC | CS_PARENTDC | CS_GLOBALCLASS));

  // The edit's own handling answers on the control's road.
  edit->SetText(L"typed");
  EXPECT_EQ(L"typed", WindowText(handle));
  // The control does not count this itself: the message runs on to the edit's procedure, which
  // answers 5 for the text just set.
  EXPECT_EQ(5, edit->Perform(WM_GETTEXTLENGTH));
  edit->Perform(EM_SETSEL, 1, 3);
  DWORD start = 0, end = 0;
  edit->Perform(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(1u, start);
  EXPECT_EQ(3u, end);
  // Made anew, the window finds the class registered under the control's name.
  edit->RecreateWnd();
  EXPECT_NE(handle, edit->Handle());
  EXPECT_EQ(edit, FindControl(edit->Handle()));
}

TEST(PlatformControls, ASuperclassOfAClassNobodyRegisteredRaises) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 50));
  TSystemEdit* edit = Child<TSystemEdit>(window.get(), Bounds(5, 5, 80, 20));
  edit->SystemClass = L"NoSuchSystemClass";
  EXPECT_THROW_MSG(edit->Handle(), EInvalidOperation, L"Window class NoSuchSystemClass is not registered");
  // The failed attempt leaves no half-made window behind.
  EXPECT_FALSE(edit->HandleAllocated());
}

// Notes the code of every CN_NOTIFY it gets and answers 100 + the code.
class TNotifiedPanel : public TPanel {
  PLATFORM_CLASS(TNotifiedPanel, TPanel)
public:
  using inherited::inherited;
  std::vector<UINT> Codes;
  void Dispatch(TMessage& message) override {
    if (message.Msg == CN_NOTIFY) {
      const UINT code = reinterpret_cast<const NMHDR*>(message.LParam)->code;
      Codes.push_back(code);
      // The answer depends on the code, so the sender can tell that it came from this handler:
      // code 5 gives 105.
      message.Result = 100 + code;
      return;
    }
    inherited::Dispatch(message);
  }
};

TEST(PlatformControls, AChildsNotificationReachesItAsCNNotifyWhenSentOnItsThread) {
  THangGuard guard;
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 80));
  TNotifiedPanel* child = Child<TNotifiedPanel>(window.get(), Bounds(5, 5, 40, 40));
  TNotifiedPanel* grandchild = Child<TNotifiedPanel>(child, Bounds(5, 5, 10, 10));
  const auto notify = [&](HWND from, UINT code) {
    NMHDR header{from, 7, code};
    // The header lives on the stack. That is enough, because SendMessageW returns only after the
    // message has been handled.
    return SendMessageW(window->Handle(), WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&header));
  };
  EXPECT_EQ(105, notify(child->Handle(), 5));
  EXPECT_EQ(std::vector<UINT>{5}, child->Codes);
  // The message goes to the top window, whose direct child is not the sender, so it is not passed
  // on and the answer stays 0.
  EXPECT_EQ(0, notify(grandchild->Handle(), 6)) << "only the window's own children";
  EXPECT_TRUE(grandchild->Codes.empty());
  HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, window->Handle(), nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(0, notify(plain, 7)) << "a window that no control made";
  DestroyWindow(plain);

  // Another thread may speak for another process, whose pointer means nothing here.
  std::atomic<bool> done{false};
  // It starts at -1, so the 0 expected later is a real answer and not the initial value.
  LRESULT result = -1;
  std::thread sender([&] {
    result = notify(child->Handle(), 8);
    done = true;
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(std::vector<UINT>{5}, child->Codes);
  // Posted, even with a header that points into the process, it is never read.
  NMHDR posted{child->Handle(), 7, 9};
  // The join comes before the dispatch, so the message is in the queue by then. The header
  // outlives both, and the case is about its not being read.
  std::thread([&] { PostMessageW(window->Handle(), WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&posted)); }).join();
  DispatchWaitingMessages(window->Handle());
  EXPECT_EQ(std::vector<UINT>{5}, child->Codes);
}

// A panel with a one-pixel border.
class TFramedPanel : public TPanel {
  PLATFORM_CLASS(TFramedPanel, TPanel)
public:
  using inherited::inherited;

protected:
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    // The border gives the window a frame outside its client area, which is what WM_NCPAINT is
    // for.
    params.Style |= WS_BORDER;
  }
};

TEST(PlatformControls, AControlThatPaintsItsFrameHasTheFrameRepaintedWithItsClientArea) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(1200, 10, 60, 60));
  TFramedPanel* panel = Child<TFramedPanel>(window.get(), Bounds(5, 5, 40, 40));
  window->SetVisible(true);
  // The first paint is done before the log starts, so the counts below belong to the invalidations
  // made here.
  window->Update();
  TMessageLog log(panel);
  panel->Invalidate();
  panel->Update();
  EXPECT_EQ(1, log.Count(WM_PAINT));
  EXPECT_EQ(0, log.Count(WM_NCPAINT));
  // With this style an invalidated client area brings a repaint of the frame as well. The counts
  // go from one paint without a frame to a second one with it.
  panel->SetControlStyle(panel->ControlStyle() | csNeedsBorderPaint);
  panel->Invalidate();
  panel->Update();
  EXPECT_EQ(2, log.Count(WM_PAINT));
  EXPECT_EQ(1, log.Count(WM_NCPAINT));
}

// ---- Painting

TEST(PlatformControls, PaintsTheParentThenItsChildrenInZOrder) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 120, 80), clBlue);
  // The windowed child is added first and lies apart from the boxes, so its place in the order
  // does not affect the overlap.
  Child<TPanel>(window.get(), Bounds(85, 10, 30, 30), clRed);
  TBox* lower = Child<TBox>(window.get(), Bounds(10, 10, 40, 40), clLime);
  TBox* upper = Child<TBox>(window.get(), Bounds(30, 30, 40, 40), clYellow);
  window->HandleNeeded();
  std::unique_ptr<TTestDib> dib = PaintControl(window.get());
  WriteSamplePicture(*dib, L"PlatformControls.ZOrder.png");
  struct TRow {
    POINT At;
    TColor Color;
    const char* What;
  };
  const TRow rows[] = {
      {{5, 5}, clBlue, "the parent"},
      {{15, 15}, clLime, "lower alone"},
      {{40, 40}, clYellow, "the overlap: upper is on top"},
      {{65, 65}, clYellow, "upper alone"},
      {{100, 25}, clRed, "the windowed child"},
      {{100, 60}, clBlue, "the parent below the windowed child"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    EXPECT_EQ(DibColor(row.Color), dib->Pixel(row.At.x, row.At.y));
  }
  lower->BringToFront();
  dib = PaintControl(window.get());
  // The boxes overlap from 30 to 50 in both directions, so the pixel at (40, 40) tells which of
  // them was painted last.
  EXPECT_EQ(DibColor(clLime), dib->Pixel(40, 40));
  lower->SendToBack();
  dib = PaintControl(window.get());
  EXPECT_EQ(DibColor(clYellow), dib->Pixel(40, 40));
  upper->SetVisible(false);
  dib = PaintControl(window.get());
  EXPECT_EQ(DibColor(clBlue), dib->Pixel(65, 65));
}

TEST(PlatformControls, AnOpaqueWindowlessChildIsOutsideTheParentsClipInPaint) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 60), clBlue);
  TBox* opaque = Child<TBox>(window.get(), Bounds(10, 10, 20, 20), clLime);
  // An opaque child covers its whole area, so the parent can leave that area out of its own paint.
  opaque->SetControlStyle(opaque->ControlStyle() | csOpaque);
  Child<TBox>(window.get(), Bounds(50, 10, 20, 20), clYellow);
  window->Probes = {{20, 20}, {60, 20}, {5, 5}};
  std::unique_ptr<TTestDib> dib = PaintControl(window.get());
  // The first probe lies in the opaque box and is clipped away. The second lies in a box without
  // the style, which the parent has to paint beneath, and the third on the bare parent.
  EXPECT_EQ((std::vector<bool>{false, true, true}), window->ProbesVisible);
  // The canvases draw inside painting only.
  EXPECT_THROW_MSG(opaque->Canvas()->Handle(), EInvalidOperation, L"Canvas does not allow drawing");
  EXPECT_THROW_MSG(window->Canvas()->Handle(), EInvalidOperation, L"Canvas does not allow drawing");
  EXPECT_EQ(DibColor(clLime), dib->Pixel(20, 20));
  EXPECT_EQ(DibColor(clYellow), dib->Pixel(60, 20));
}

TEST(PlatformControls, PaintingIntoAGivenDcLeavesTheUpdateRegionAlone) {
  // Away from the other cases' windows: a window covered by another has no update region.
  TOwned<TTopmostWindow> window = MakeOwned<TTopmostWindow>();
  window->SetBoundsRect(Bounds(400, 20, 50, 50));
  window->SetVisible(true);
  HWND handle = window->Handle();
  // Showing the window left an area to paint. It is cleared here, so that the invalidation below
  // is the one being watched.
  UpdateWindow(handle);
  TTestDib dib(50, 50);
  InvalidateRect(handle, nullptr, FALSE);
  const int paints = window->Paints;
  SendMessageW(handle, WM_PAINT, reinterpret_cast<WPARAM>(dib.DC()), 0);
  EXPECT_EQ(paints + 1, window->Paints);
  // Painting into the caller's context is a copy for someone else; the screen still needs its own
  // paint, so the area must stay marked.
  EXPECT_TRUE(GetUpdateRect(handle, nullptr, FALSE));
  SendMessageW(handle, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dib.DC()), PRF_CLIENT);
  EXPECT_EQ(paints + 2, window->Paints);
  EXPECT_TRUE(GetUpdateRect(handle, nullptr, FALSE));
  // WM_PAINT without a DC paints the update region and validates it.
  UpdateWindow(handle);
  EXPECT_EQ(paints + 3, window->Paints);
  EXPECT_FALSE(GetUpdateRect(handle, nullptr, FALSE));
}

// ---- On the real display

TEST(PlatformControlsOnDisplay, TheShownWindowIsOnTheScreenAsPainted) {
  TOwned<TTopmostWindow> window = MakeOwned<TTopmostWindow>();
  window->SetBoundsRect(Bounds(60, 60, 160, 100));
  window->SetColor(clBlue);
  TPanel* panel = Child<TPanel>(window.get(), Bounds(115, 10, 35, 35), clRed);
  Child<TBox>(window.get(), Bounds(10, 10, 50, 50), clLime);
  Child<TBox>(window.get(), Bounds(35, 35, 50, 50), clYellow);
  TLabelBox* label = Child<TLabelBox>(window.get(), Bounds(10, 70, 140, 22), clWhite);
  label->SetCaption(L"Platform controls");
  window->SetVisible(true);
  // Painting on the display comes through the message loop, so the case waits until both windows
  // have painted and have nothing left to update.
  ASSERT_TRUE(PumpMessagesUntil([&] {
    return window->Paints > 0 && panel->Paints > 0 && !GetUpdateRect(window->Handle(), nullptr, FALSE) &&
           !GetUpdateRect(panel->Handle(), nullptr, FALSE);
  }));
  std::unique_ptr<TTestDib> shot = CaptureScreen(Bounds(60, 60, 160, 100));
  WriteSamplePicture(*shot, L"PlatformControlsOnDisplay.Screenshot.png");
  // The picture starts at the window's corner, so these points are in the window's coordinates:
  // (50, 50) is the overlap of the two boxes and (130, 20) lies in the panel.
  EXPECT_EQ(DibColor(clBlue), shot->Pixel(5, 5));
  EXPECT_EQ(DibColor(clLime), shot->Pixel(20, 20));
  EXPECT_EQ(DibColor(clYellow), shot->Pixel(50, 50));
  EXPECT_EQ(DibColor(clRed), shot->Pixel(130, 20));
}

// ---- Mouse input

// A windowless control that notes its mouse input.
class TMouseBox : public TBox {
  PLATFORM_CLASS(TMouseBox, TBox)
public:
  using TBox::TBox;

  struct TEvent {
    UINT Kind;  // WM_LBUTTONDOWN for a press, WM_MOUSEMOVE, WM_LBUTTONUP for a release
    TMouseButton Button;
    TShiftState Shift;
    POINT At;
  };
  std::vector<TEvent> Events;
  int Clicks = 0;
  int DblClicks = 0;
  int CaptureChanges = 0;

protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    // Every button is recorded under the left button's message number. The button itself stands in
    // its own field.
    Events.push_back({WM_LBUTTONDOWN, button, shift, {x, y}});
  }
  void MouseMove(TShiftState shift, int x, int y) override { Events.push_back({WM_MOUSEMOVE, mbLeft, shift, {x, y}}); }
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override {
    Events.push_back({WM_LBUTTONUP, button, shift, {x, y}});
  }
  // The inherited call is left out, so a click is counted here and does not run OnClick.
  void Click() override { ++Clicks; }
  void DblClick() override { ++DblClicks; }
  void WndProc(TMessage& message) override {
    // The comparison gives 0 or 1, so this adds one for each lost capture before the inherited
    // handling goes on.
    CaptureChanges += message.Msg == WM_CAPTURECHANGED;
    inherited::WndProc(message);
  }
};

LPARAM PointParam(int x, int y) { return TCMHitTest::Pack(POINT{x, y}); }

// Posts a mouse message to Window and handles it as the loop does.
void PostMouse(HWND window, UINT msg, WPARAM keys, int x, int y) {
  // The point is in the client coordinates of the window that receives the message, not in those
  // of the child.
  PostMessageW(window, msg, keys, PointParam(x, y));
  ProcessInput();
}

void ExpectEvent(const TMouseBox::TEvent& event, UINT kind, POINT at, TShiftState shift) {
  EXPECT_EQ(kind, event.Kind);
  EXPECT_EQ(at.x, event.At.x);
  EXPECT_EQ(at.y, event.At.y);
  EXPECT_EQ(shift, event.Shift);
}

struct TMouseScene {
  TOwned<TTopmostWindow> Window = MakeOwned<TTopmostWindow>();
  TMouseBox* Box;
  HWND Handle;

  TMouseScene() {
    // Wine tells a window that appears under the cursor with a mouse move of its own; a case
    // before this one may have left the cursor right here.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    // The box starts at (20, 10) in the window, so the press at (25, 15) used below is (5, 5) to
    // the box.
    Window->SetBoundsRect(Bounds(500, 300, 120, 80));
    Box = Child<TMouseBox>(Window.get(), Bounds(20, 10, 40, 30));
    Window->SetVisible(true);
    Handle = Window->Handle();
  }
};

TEST(PlatformControlsOnDisplay, AWindowlessChildCapturesThroughItsParentAndClicksOnlyInside) {
  TMouseScene scene;
  TMouseBox* box = scene.Box;
  PostMouse(scene.Handle, WM_LBUTTONDOWN, MK_LBUTTON, 25, 15);
  EXPECT_TRUE(box->MouseCapture());
  EXPECT_EQ(box, GetCaptureControl());
  // The box has no window, so the system's capture is held by its parent, which passes the
  // messages on to it.
  EXPECT_EQ(scene.Handle, GetCapture());
  // Outside the parent too: the capture keeps the messages on the child, in its coordinates.
  PostMouse(scene.Handle, WM_MOUSEMOVE, MK_LBUTTON, -30, 150);
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, -30, 150);
  ASSERT_EQ(3u, box->Events.size());
  ExpectEvent(box->Events[0], WM_LBUTTONDOWN, {5, 5}, ssLeft);
  // The point (-30, 150) less the box's corner (20, 10) gives (-50, 140). Negative coordinates
  // have to survive the packing into the message.
  ExpectEvent(box->Events[1], WM_MOUSEMOVE, {-50, 140}, ssLeft);
  ExpectEvent(box->Events[2], WM_LBUTTONUP, {-50, 140}, 0);
  // The release came outside the box, so press and release do not make a click. The release still
  // ends the capture.
  EXPECT_EQ(0, box->Clicks);
  EXPECT_FALSE(box->MouseCapture());
  EXPECT_EQ(nullptr, GetCapture());

  PostMouse(scene.Handle, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 25, 15);
  // The box spans 20 to 60 and 10 to 40, so (59, 39) is its last pixel and still counts as inside.
  PostMouse(scene.Handle, WM_LBUTTONUP, MK_SHIFT, 59, 39);
  EXPECT_EQ(1, box->Clicks);
  ExpectEvent(box->Events[3], WM_LBUTTONDOWN, {5, 5}, ssLeft | ssShift);
  // The window's own area, beside the child, is not the child's.
  PostMouse(scene.Handle, WM_LBUTTONDOWN, MK_LBUTTON, 100, 70);
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, 100, 70);
  // Three events from the first round and two from the second; the press beside the box added
  // none.
  EXPECT_EQ(5u, box->Events.size());
  EXPECT_EQ(1, box->Clicks);
}

TEST(PlatformControlsOnDisplay, ADoubleClickAndALostCapture) {
  TMouseScene scene;
  TMouseBox* box = scene.Box;
  PostMouse(scene.Handle, WM_LBUTTONDOWN, MK_LBUTTON, 25, 15);
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, 25, 15);
  PostMouse(scene.Handle, WM_LBUTTONDBLCLK, MK_LBUTTON, 25, 15);
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, 25, 15);
  EXPECT_EQ(1, box->DblClicks);
  EXPECT_EQ(1, box->Clicks);  // the second press starts no click of its own
  ASSERT_EQ(4u, box->Events.size());
  // The double click arrives as an ordinary press with ssDouble added.
  ExpectEvent(box->Events[2], WM_LBUTTONDOWN, {5, 5}, ssLeft | ssDouble);

  // Without csDoubleClicks the second press is a press.
  box->SetControlStyle(box->ControlStyle() & ~csDoubleClicks);
  PostMouse(scene.Handle, WM_LBUTTONDBLCLK, MK_LBUTTON, 25, 15);
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, 25, 15);
  EXPECT_EQ(1, box->DblClicks);
  EXPECT_EQ(2, box->Clicks);
  ExpectEvent(box->Events[4], WM_LBUTTONDOWN, {5, 5}, ssLeft);

  // Another window takes the capture while the button is down: the child hears of it, and the
  // release that follows makes no click.
  PostMouse(scene.Handle, WM_LBUTTONDOWN, MK_LBUTTON, 25, 15);
  const int changes = box->CaptureChanges;
  TOwned<TTopmostWindow> other = MakeOwned<TTopmostWindow>();
  other->SetBoundsRect(Bounds(500, 400, 20, 20));
  // The system tells the window that loses the capture, and the parent has to hand that on to the
  // windowless child.
  SetCapture(other->Handle());
  EXPECT_EQ(changes + 1, box->CaptureChanges);
  EXPECT_FALSE(box->MouseCapture());
  EXPECT_EQ(other.get(), GetCaptureControl());
  ReleaseCapture();
  PostMouse(scene.Handle, WM_LBUTTONUP, 0, 25, 15);
  // The press was forgotten together with the capture. A control that still remembered it would
  // count a click for a release that is no longer its own.
  EXPECT_EQ(2, box->Clicks);
}

TEST(PlatformControlsOnDisplay, FindDragTargetTakesTheDeepestControl) {
  TOwned<TTopmostWindow> window = MakeOwned<TTopmostWindow>();
  window->SetBoundsRect(Bounds(700, 300, 200, 100));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(100, 0, 100, 100));
  TBox* inPanel = Child<TBox>(panel, Bounds(10, 10, 20, 20));
  TBox* disabledBox = Child<TBox>(window.get(), Bounds(10, 10, 20, 20));
  disabledBox->SetEnabled(false);
  TPanel* disabledPanel = Child<TPanel>(window.get(), Bounds(10, 50, 40, 40));
  disabledPanel->SetEnabled(false);
  window->SetVisible(true);
  struct TRow {
    POINT At;  // in the window
    bool AllowDisabled;
    TControl* Expected;
    const char* Why;
  };
  const TRow rows[] = {
      {{115, 15}, false, inPanel, "a windowless child of a windowed child"},
      {{150, 50}, false, panel, "the windowed child beside it"},
      {{5, 5}, false, window.get(), "the window itself"},
      {{15, 15}, false, window.get(), "a disabled windowless child"},
      {{15, 15}, true, disabledBox, "a disabled windowless child, allowed"},
      {{20, 60}, true, disabledPanel, "a disabled windowed child, allowed"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(row.Expected, FindDragTarget(window->ClientToScreen(row.At), row.AllowDisabled));
  }
  // A disabled window is no drop target of its own.
  EXPECT_NE(disabledPanel, FindDragTarget(window->ClientToScreen({20, 60}), false));
}

TEST(PlatformControlsOnDisplay, TheCursorIsTheChildsAtTheCursorElseTheControls) {
  TMouseScene scene;
  scene.Box->SetCursor(crHandPoint);
  scene.Window->SetCursor(crIBeam);
  auto cursorAt = [&](POINT at) {
    const POINT screen = scene.Window->ClientToScreen(at);
    // WM_SETCURSOR carries no position, so the control has to look up where the mouse is. The real
    // cursor must therefore be moved first.
    SetCursorPos(screen.x, screen.y);
    SendMessageW(scene.Handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(scene.Handle), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  EXPECT_EQ(TScreen::Cursors(crHandPoint), cursorAt({30, 20}));
  EXPECT_EQ(TScreen::Cursors(crIBeam), cursorAt({100, 70}));
  // With crDefault everywhere the window's class cursor shows.
  scene.Window->SetCursor(crDefault);
  // Another cursor is set beforehand, so the arrow that comes out must have been set by the
  // message.
  SetCursor(TScreen::Cursors(crCross));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), cursorAt({100, 70}));
}

// A menu that notes where it was asked to pop up.
class TFakeMenu : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  std::vector<POINT> Popups;
  // Nothing is opened. A real menu would wait for the user and hold up the test.
  void Popup(int x, int y) override { Popups.push_back({x, y}); }
};

// Notes the context popups that reach a control, and answers them as told.
struct TContextPopupLog {
  std::vector<POINT> Seen;
  bool Handle = false;
  void OnContextPopup(TObject*, POINT mousePos, bool& handled) {
    Seen.push_back(mousePos);
    // The answer is read at each call, so a case can change it between two popups.
    handled = Handle;
  }
  TContextPopupEvent Event() { return TContextPopupEvent::Bind<&TContextPopupLog::OnContextPopup>(this); }
};

TEST(PlatformControls, TheContextMenuPopsUpAtTheControlOrGoesToTheParent) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(40, 40, 200, 120));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(20, 20, 100, 60));
  TBox* box = Child<TBox>(window.get(), Bounds(150, 20, 40, 40));
  window->HandleNeeded();
  TFakeMenu* menu = New<TFakeMenu>(window.get());
  panel->SetPopupMenu(menu);
  TContextPopupLog panelLog, windowLog, boxLog;
  panel->OnContextPopup = panelLog.Event();
  window->OnContextPopup = windowLog.Event();
  box->OnContextPopup = boxLog.Event();
  auto contextMenu = [](TWinControl* control, POINT screen) {
    // The message goes to the control's own window and also names it as the source, as the system
    // does for a click on it.
    return SendMessageW(control->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control->Handle()),
                        TCMHitTest::Pack(screen));
  };

  // The menu key: DoContextPopup hears (-1, -1), the menu pops up at the centre.
  EXPECT_EQ(1, contextMenu(panel, {-1, -1}));
  ASSERT_EQ(1u, menu->Popups.size());
  // The panel is 100 by 60, so its centre is (50, 30). The event still hears (-1, -1), which tells
  // a handler that the keyboard asked.
  const POINT centre = panel->ClientToScreen({50, 30});
  EXPECT_EQ(centre.x, menu->Popups[0].x);
  EXPECT_EQ(centre.y, menu->Popups[0].y);
  EXPECT_EQ(panel, menu->PopupComponent());
  ASSERT_EQ(1u, panelLog.Seen.size());
  EXPECT_EQ(-1, panelLog.Seen[0].x);
  // A click: the point in the control's coordinates, the menu where the mouse is.
  EXPECT_EQ(1, contextMenu(panel, panel->ClientToScreen({7, 8})));
  EXPECT_EQ(7, panelLog.Seen[1].x);
  EXPECT_EQ(8, panelLog.Seen[1].y);
  EXPECT_EQ(panel->ClientToScreen({7, 8}).x, menu->Popups[1].x);
  // Handled by the event: nothing pops up, and the parent hears nothing.
  panelLog.Handle = true;
  EXPECT_EQ(1, contextMenu(panel, {-1, -1}));
  EXPECT_EQ(2u, menu->Popups.size());
  // A menu that does not pop up by itself, or none: the parent gets it.
  panelLog.Handle = false;
  menu->SetAutoPopup(false);
  // The event leaves it and the menu does not open by itself, so the request climbs to the window.
  // That makes one entry in the window's log.
  contextMenu(panel, {-1, -1});
  EXPECT_EQ(2u, menu->Popups.size());
  EXPECT_EQ(1u, windowLog.Seen.size());
  // A windowless child at the point gets it first, in its coordinates; unhandled, its window.
  contextMenu(window.get(), window->ClientToScreen({155, 25}));
  ASSERT_EQ(1u, boxLog.Seen.size());
  // The point (155, 25) less the box's corner (150, 20) gives (5, 5).
  EXPECT_EQ(5, boxLog.Seen[0].x);
  EXPECT_EQ(2u, windowLog.Seen.size());
  // A point outside the control is not its own.
  contextMenu(panel, panel->ClientToScreen({-5, 10}));
  // The panel's log still holds the four requests from before, so it was not asked about a point
  // outside itself; the window was.
  EXPECT_EQ(4u, panelLog.Seen.size());
  EXPECT_EQ(3u, windowLog.Seen.size());
  // The menu forgets a control that goes.
  kpFree(panel);
  EXPECT_EQ(nullptr, menu->PopupComponent());
}

// Notes the wheel notches that reach a control, and answers them as told.
struct TWheelLog {
  std::vector<TShiftState> Down;
  int Up = 0;
  bool Handle = true;
  void OnDown(TObject*, TShiftState shift, POINT, bool& handled) {
    Down.push_back(shift);
    handled = Handle;
  }
  void OnUp(TObject*, TShiftState, POINT, bool& handled) {
    ++Up;
    handled = Handle;
  }
  // Both events hold this log's address, so the log must live as long as turns can reach the
  // control.
  void Attach(TControl* control) {
    control->OnMouseWheelDown = TMouseWheelUpDownEvent::Bind<&TWheelLog::OnDown>(this);
    control->OnMouseWheelUp = TMouseWheelUpDownEvent::Bind<&TWheelLog::OnUp>(this);
  }
};

TEST(PlatformControls, WheelTurnsReachTheControlThenItsParents) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 100));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(10, 10, 50, 50));
  TWheelLog panelLog, windowLog;
  panelLog.Attach(panel);
  windowLog.Attach(window.get());
  auto wheel = [&](int delta, WORD keys) {
    // The cast keeps the bits of a negative turn, which the receiver reads as a signed number
    // again.
    return SendMessageW(panel->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(delta)), PointParam(30, 30));
  };
  EXPECT_EQ(1, wheel(-120, MK_SHIFT | MK_CONTROL));
  EXPECT_EQ((std::vector<TShiftState>{ssShift | ssCtrl}), panelLog.Down);
  // Unhandled, the parent gets the turn.
  panelLog.Handle = false;
  // A turn of 240 is two notches. The panel is asked twice, which makes three with the one before,
  // and leaves both, so the window gets two.
  EXPECT_EQ(1, wheel(-240, MK_LBUTTON));
  EXPECT_EQ(3u, panelLog.Down.size());
  EXPECT_EQ((std::vector<TShiftState>{ssLeft, ssLeft}), windowLog.Down);
  windowLog.Handle = false;
  // Neither of the two handles it, so the answer is 0.
  EXPECT_EQ(0, wheel(-120, 0));
  // Finer steps add up to a notch.
  panelLog.Handle = true;
  // Half a notch fires no event and is kept. The second 60 completes 120 and gives one event.
  wheel(60, 0);
  EXPECT_EQ(0, panelLog.Up);
  EXPECT_EQ(1, wheel(60, 0));
  EXPECT_EQ(1, panelLog.Up);
}

// A window class of the system's kind: its procedure counts the wheel turns it gets and, like
// the system's classes, scrolls with them (answers 0).
int GSystemWheelTurns = 0;

LRESULT CALLBACK SystemWheelProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEWHEEL) {
    ++GSystemWheelTurns;
    // The procedure answers 0 although it has dealt with the turn, so the answer alone does not
    // tell a sender whether anyone acted on it.
    return 0;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

class TSystemWheelWindow : public TWinControl {
  PLATFORM_CLASS(TSystemWheelWindow, TWinControl)
public:
  using inherited::inherited;

protected:
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    WNDCLASSW system{};
    // A window class can be registered once under a name, so later windows have to find it instead
    // of registering it again.
    if (!GetClassInfoW(GetModuleHandleW(nullptr), L"PlatformTestsWheelClass", &system)) {
      system.lpfnWndProc = &SystemWheelProcedure;
      system.hInstance = GetModuleHandleW(nullptr);
      system.lpszClassName = L"PlatformTestsWheelClass";
      RegisterClassW(&system);
    }
    CreateSubClass(params, L"PlatformTestsWheelClass");
  }
};

TEST(PlatformControls, AWindowOverASystemClassScrollsWithTheWheelItself) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 100));
  TSystemWheelWindow* system = Child<TSystemWheelWindow>(window.get(), Bounds(10, 10, 50, 50));
  TWheelLog systemLog, windowLog;
  systemLog.Attach(system);
  windowLog.Attach(window.get());
  // The counter is global, so it is set back before this case starts counting.
  GSystemWheelTurns = 0;
  auto wheel = [&](int delta) {
    return SendMessageW(system->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), PointParam(30, 30));
  };
  // The control's events have the turn first.
  EXPECT_EQ(0, wheel(-120));
  EXPECT_EQ(1u, systemLog.Down.size());
  // The answer 0 looks the same on either road. The counters show that the event took the turn and
  // the class's procedure did not see it.
  EXPECT_EQ(0, GSystemWheelTurns);
  // A turn they leave goes to the class's procedure, not up the parent chain.
  systemLog.Handle = false;
  EXPECT_EQ(0, wheel(-120));
  EXPECT_EQ(2u, systemLog.Down.size());
  EXPECT_EQ(1, GSystemWheelTurns);
  // The parent has handlers too and they stay silent: the class counts as having used the turn, so
  // it does not scroll twice.
  EXPECT_TRUE(windowLog.Down.empty());
}

}  // namespace
