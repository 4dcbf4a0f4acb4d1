#include "Platform.Controls.h"

#include "Platform.TypInfo.h"
#include "TestPictures.h"
#include "TestSupport.h"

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
    if (message.Msg == CM_HITTEST)
      HitAt = TCMHitTest(message).Pos();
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
    TBox::Paint();
    Canvas()->Font()->Assign(Font());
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
  bool IsWindowRoot() const override { return true; }
};

// A window on top of everything else, so that what runs beside never covers it.
class TTopmostWindow : public TTestWindow {
  PLATFORM_CLASS(TTopmostWindow, TTestWindow)
protected:
  void CreateParams(TCreateParams& params) override {
    inherited::CreateParams(params);
    params.ExStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  }
};

// Notes what reaches a control through its WindowProc, the way a library control replaces it.
class TMessageLog {
public:
  explicit TMessageLog(TControl* control) : FControl(control), FPrevious(control->WindowProc()) {
    control->SetWindowProc(Method());
  }
  ~TMessageLog() { FControl->SetWindowProc(FPrevious); }
  TMessageLog(const TMessageLog&) = delete;
  TMessageLog& operator=(const TMessageLog&) = delete;

  TKelpWndMethod Method() { return TKelpWndMethod::Bind<&TMessageLog::WndProc>(this); }
  int Count(UINT msg) const {
    int count = 0;
    for (const TMessage& message : FSeen)
      count += message.Msg == msg;
    return count;
  }
  std::vector<WPARAM> WParams(UINT msg) const {
    std::vector<WPARAM> values;
    for (const TMessage& message : FSeen)
      if (message.Msg == msg)
        values.push_back(message.WParam);
    return values;
  }
  // Where every log of the test notes its name when it sees a message.
  static inline std::vector<const TMessageLog*> Order;

private:
  TControl* FControl;
  TKelpWndMethod FPrevious;
  std::vector<TMessage> FSeen;

  void WndProc(TMessage& message) {
    FSeen.push_back(message);
    Order.push_back(this);
    FPrevious(message);
  }
};

template <class T>
T* Child(TWinControl* parent, const RECT& bounds, TColor color = clWhite) {
  T* control = New<T>(parent);
  control->SetParent(parent);
  control->SetBoundsRect(bounds);
  control->SetColor(color);
  return control;
}

RECT Bounds(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

TOwned<TTestWindow> MakeWindow(const RECT& bounds, TColor color = clWhite) {
  TOwned<TTestWindow> window = MakeOwned<TTestWindow>();
  window->SetBoundsRect(bounds);
  window->SetColor(color);
  return window;
}

RECT WindowBoundsInParent(HWND window) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

std::wstring WindowText(HWND window) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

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
  window->HandleNeeded();
  for (TControl* control : std::vector<TControl*>{window.get(), box}) {
    SCOPED_TRACE(Narrow(control->ClassName()));
    TMessageLog log(control);
    control->SetCaption(L"Next");
    control->SetCaption(L"Next");
    EXPECT_EQ(1, log.Count(CM_TEXTCHANGED));
    EXPECT_EQ(L"Next", control->Text());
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
  EXPECT_EQ(0, ownChildLog.Count(CM_FONTCHANGED));

  // Following again takes the parent's font at once, and passes it on.
  own->SetParentFont(true);
  EXPECT_EQ(-20, own->Font()->Height());
  EXPECT_EQ(root->Font()->Name(), ownChild->Font()->Name());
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
    EXPECT_EQ((std::vector<WPARAM>{0, 1}), log.WParams(CM_VISIBLECHANGED));
    control->SetEnabled(false);
    control->SetEnabled(false);
    EXPECT_EQ((std::vector<WPARAM>{0}), log.WParams(CM_ENABLEDCHANGED));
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
  EXPECT_FALSE(panel->HandleAllocated());

  TMessageLog panelLog(panel);
  window->SetVisible(true);
  EXPECT_TRUE(window->Showing());
  EXPECT_TRUE(panel->Showing());
  EXPECT_TRUE(box->Showing());
  EXPECT_TRUE(IsWindowVisible(panel->Handle()));
  EXPECT_EQ(1, panelLog.Count(CM_SHOWINGCHANGED));

  panel->SetVisible(false);
  EXPECT_FALSE(panel->Showing());
  EXPECT_FALSE(box->Showing());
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
  EXPECT_EQ(0, window->Resizes);
  window->EndLoading();
  EXPECT_FALSE(window->IsLoading());
  EXPECT_TRUE(window->Showing());
  EXPECT_TRUE(window->HandleAllocated());
}

TEST(PlatformControls, AFreedPopupMenuLeavesTheControl) {
  TOwned<TComponent> owner = MakeOwned<TComponent>();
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
      {TGraphicControl::StaticClassType(), L"Enabled,Visible,Hint"},
      {TCustomControl::StaticClassType(),
       L"Enabled,Visible,DoubleBuffered,Font,ParentColor,ParentFont,ParentShowHint,PopupMenu,ShowHint"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Class->Name));
    std::wstring names;
    for (const TPropInfo* prop : kpGetPublishedProperties(row.Class)->Properties())
      names += (names.empty() ? L"" : L",") + prop->Name();
    EXPECT_EQ(row.Names, names);
  }
  // Written by name, a property goes through its setter.
  TOwned<TPanel> panel = MakeOwned<TPanel>();
  TMessageLog log(panel.get());
  kpSetOrdProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Visible"), 0);
  EXPECT_EQ(1, log.Count(CM_VISIBLECHANGED));
  EXPECT_EQ(panel->Font(), kpGetObjectProp(panel.get(), kpGetPropInfo(panel->ClassType(), L"Font")));
}

// ---- The tree and its lifetimes

TEST(PlatformControls, FreeingAParentFreesTheChildrenOthersOwnOnce) {
  ASSERT_EQ(0, GLive);
  {
    TOwned<TComponent> owner = MakeOwned<TComponent>();
    TTestWindow* parent = New<TTestWindow>();
    parent->SetBoundsRect(Bounds(0, 0, 50, 50));
    TPanel* panel = New<TPanel>(owner.get());
    panel->SetParent(parent);
    New<TBox>(owner.get())->SetParent(parent);
    New<TBox>(owner.get())->SetParent(panel);
    HWND panelWindow = panel->Handle();
    EXPECT_EQ(4, GLive);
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
  EXPECT_EQ(1, GLive);
}

TEST(PlatformControls, SetParentMovesTheControlToTheTopAndRefusesLoops) {
  TOwned<TTestWindow> root = MakeWindow(Bounds(0, 0, 100, 100));
  TPanel* middle = Child<TPanel>(root.get(), Bounds(0, 0, 50, 50));
  TPanel* inner = Child<TPanel>(middle, Bounds(0, 0, 20, 20));
  EXPECT_THROW_MSG(root->SetParent(inner), EInvalidOperation, L"A control cannot be a child of itself");
  EXPECT_THROW_MSG(middle->SetParent(middle), EInvalidOperation, L"A control cannot be a child of itself");

  root->SetVisible(true);
  HWND innerWindow = inner->Handle();
  inner->SetParent(root.get());
  EXPECT_FALSE(IsWindow(innerWindow));
  EXPECT_EQ(root->Handle(), GetParent(inner->Handle()));
  EXPECT_EQ(0, middle->ControlCount());
  ASSERT_EQ(2, root->ControlCount());
  EXPECT_EQ(inner, root->Controls(1));
  // The windows keep the list's order: the last child is the top window.
  EXPECT_EQ(inner->Handle(), GetWindow(root->Handle(), GW_CHILD));
  inner->SendToBack();
  EXPECT_EQ(inner, root->Controls(0));
  EXPECT_EQ(middle->Handle(), GetWindow(root->Handle(), GW_CHILD));
}

TEST(PlatformControls, ControlAtPosTakesTheTopmostChildThatIsHit) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 100, 100));
  TBox* lower = Child<TBox>(window.get(), Bounds(0, 0, 60, 60));
  TBox* upper = Child<TBox>(window.get(), Bounds(40, 40, 60, 60));
  TBox* hitThrough = Child<TBox>(window.get(), Bounds(20, 0, 20, 20));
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
  upper->SetVisible(false);
  EXPECT_EQ(lower, window->ControlAtPos({50, 50}, false));
}

TEST(PlatformControls, AWindowProcReplacerKeepsAndCallsThePreviousOne) {
  TOwned<TBox> box = MakeOwned<TBox>();
  TMessageLog first(box.get());
  TMessageLog::Order.clear();
  {
    TMessageLog second(box.get());
    EXPECT_TRUE(box->WindowProc() == second.Method());
    EXPECT_EQ(HTCLIENT, box->Perform(CM_HITTEST));
    EXPECT_EQ((std::vector<const TMessageLog*>{&second, &first}), TMessageLog::Order);
  }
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

// ---- Windows

TEST(PlatformControls, TheWindowClassIsTheClassName) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 50, 50));
  TPanel* panel = Child<TPanel>(window.get(), Bounds(0, 0, 20, 20));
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
  window->RecreateWnd();
  ASSERT_TRUE(window->HandleAllocated());
  ASSERT_TRUE(panel->HandleAllocated());
  EXPECT_FALSE(IsWindow(oldWindow));
  EXPECT_FALSE(IsWindow(oldPanel));
  EXPECT_EQ(window->Handle(), GetParent(panel->Handle()));
  EXPECT_TRUE(IsWindowVisible(panel->Handle()));
  EXPECT_EQ(L"Recreated", WindowText(window->Handle()));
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
  EXPECT_EQ(1, boxLog.Count(WM_WINDOWPOSCHANGED));
  EXPECT_EQ(resizes, box->Resizes);
  box->SetWidth(12);
  EXPECT_EQ(resizes + 1, box->Resizes);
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
  TReportedErrors reported;
  TOwned<TThrowingPanel> panel(New<TThrowingPanel>());
  panel->SetBoundsRect(Bounds(0, 0, 10, 10));
  HWND window = panel->Handle();
  EXPECT_EQ(0, SendMessageW(window, WM_APP, 0, 0));
  EXPECT_EQ(std::vector<std::wstring>{L"handler failed"}, reported.Messages());
  EXPECT_EQ(42, SendMessageW(window, WM_APP + 1, 0, 0));
  PostMessageW(window, WM_APP, 0, 0);
  PostMessageW(window, WM_APP + 1, 0, 0);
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
  std::atomic<bool> done{false};
  std::thread sender([&] {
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

// ---- Painting

TEST(PlatformControls, PaintsTheParentThenItsChildrenInZOrder) {
  TOwned<TTestWindow> window = MakeWindow(Bounds(0, 0, 120, 80), clBlue);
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
  opaque->SetControlStyle(opaque->ControlStyle() | csOpaque);
  Child<TBox>(window.get(), Bounds(50, 10, 20, 20), clYellow);
  window->Probes = {{20, 20}, {60, 20}, {5, 5}};
  std::unique_ptr<TTestDib> dib = PaintControl(window.get());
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
  UpdateWindow(handle);
  TTestDib dib(50, 50);
  InvalidateRect(handle, nullptr, FALSE);
  const int paints = window->Paints;
  SendMessageW(handle, WM_PAINT, reinterpret_cast<WPARAM>(dib.DC()), 0);
  EXPECT_EQ(paints + 1, window->Paints);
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
  ASSERT_TRUE(PumpMessagesUntil([&] {
    return window->Paints > 0 && panel->Paints > 0 && !GetUpdateRect(window->Handle(), nullptr, FALSE) &&
           !GetUpdateRect(panel->Handle(), nullptr, FALSE);
  }));
  std::unique_ptr<TTestDib> shot = CaptureScreen(Bounds(60, 60, 160, 100));
  WriteSamplePicture(*shot, L"PlatformControlsOnDisplay.Screenshot.png");
  EXPECT_EQ(DibColor(clBlue), shot->Pixel(5, 5));
  EXPECT_EQ(DibColor(clLime), shot->Pixel(20, 20));
  EXPECT_EQ(DibColor(clYellow), shot->Pixel(50, 50));
  EXPECT_EQ(DibColor(clRed), shot->Pixel(130, 20));
}

}  // namespace
