/*
 * Checks forms by sending them messages or calling their methods and then reading the result from
 * the system: window rectangles, placements, styles and painted pixels. The first part rescales a
 * plain form and follows the order of messages through a log that the noting classes fill while a
 * fixture has it set. The title bar part swaps an entry of the window manager table and the
 * reported Windows build, and puts both back afterwards. The last parts cover the skinned form:
 * theme, padding, dialog keys, its saved place, modal loops, staying on top and the mouse wheel
 * hook. Keyboard state, the popup loop count and the DPI override are shared across tests, so
 * whoever changes one has to reset it.
 */
#include "Kelp.UI.FormBase.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.Threading.MainThread.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.SystemApi.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Points at the log of the running KelpUIFormBase test and is null otherwise. The noting form is
// also used by the title bar tests, where its notes are simply dropped.
std::vector<std::string>* GLog = nullptr;
void Note(const std::string& text) {
  if (GLog != nullptr)
    GLog->push_back(text);
}

// A control that notes the scaling bracket and the window's redraw switch under its name.
class TNotingControl : public TKelpCustomControl {
  PLATFORM_CLASS(TNotingControl, TKelpCustomControl)
public:
  explicit TNotingControl(TComponent* owner = nullptr) : TKelpCustomControl(owner) {}
  std::string Label;
  // Noted before the inherited call, so whatever that call sets off is logged after this entry.
  void Dispatch(TMessage& message) override {
    if (message.Msg == CM_SCALECHANGING)
      Note(Label + " begin");
    else if (message.Msg == CM_SCALECHANGED)
      Note(Label + " end");
    inherited::Dispatch(message);
  }
};

class TNotingForm : public TKelpBasicForm {
  PLATFORM_CLASS(TNotingForm, TKelpBasicForm)
public:
  explicit TNotingForm(TComponent* owner = nullptr) : TKelpBasicForm(owner) {}
  using TKelpBasicForm::ChangeScale;
  std::vector<int> PositionWidths;
  // The low four bits of a system command are used by the system, so they are masked off before
  // comparing. A position message without a WINDOWPOS is skipped because its width could not be
  // read.
  void Dispatch(TMessage& message) override {
    if (message.Msg == CM_SCALECHANGING)
      Note("form begin");
    else if (message.Msg == CM_SCALECHANGED)
      Note("form end");
    else if (message.Msg == WM_SETREDRAW)
      Note("redraw " + std::to_string(message.WParam));
    else if (message.Msg == WM_SYSCOMMAND && (message.WParam & 0xFFF0) == SC_KEYMENU)
      Note("key menu");
    else if (message.Msg == WM_WINDOWPOSCHANGED && message.LParam != 0)
      PositionWidths.push_back(reinterpret_cast<const WINDOWPOS*>(message.LParam)->cx);
    inherited::Dispatch(message);
  }
};

// Left, top, right, bottom, so that a failure prints them.
std::vector<LONG> Sides(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Asks the system, in screen coordinates, so that a control whose own fields disagree with its
// real window is caught.
RECT WindowRect(TWinControl* control) {
  RECT rect{};
  GetWindowRect(control->Handle(), &rect);
  return rect;
}

class KelpUIFormBase : public testing::Test {
protected:
  void SetUp() override { GLog = &FLog; }
  void TearDown() override { GLog = nullptr; }
  std::vector<std::string> FLog;

  // A hidden 400 x 300 client at 96 DPI at (50, 40), with a control holding another and a third
  // beside them.
  TOwned<TNotingForm> MakeForm() {
    TOwned<TNotingForm> form = MakeOwned<TNotingForm>();
    // The sizes expected in the tests are worked out from 96 DPI; on any other start value they
    // would not hold.
    EXPECT_EQ(96, form->CurrentPPI());
    // This fixes the corner. The client sizes that follow replace the 300 x 200, and the frame
    // comes on top of them.
    form->SetBounds(50, 40, 300, 200);
    form->SetClientWidth(400);
    form->SetClientHeight(300);
    auto* outer = New<TNotingControl>(form.get());
    outer->Label = "outer";
    outer->SetParent(form.get());
    auto* inner = New<TNotingControl>(form.get());
    inner->Label = "inner";
    inner->SetParent(outer);
    auto* beside = New<TNotingControl>(form.get());
    beside->Label = "beside";
    beside->SetParent(form.get());
    form->HandleNeeded();
    return form;
  }
  // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
  static SIZE ClientSize(TWinControl* control) {
    RECT rect{};
    GetClientRect(control->Handle(), &rect);
    return SIZE{rect.right, rect.bottom};
  }
};

TEST_F(KelpUIFormBase, ARescaleScalesTheClientAreaAndKeepsTheFrameAndTheCorner) {
  TOwned<TNotingForm> form = MakeForm();
  const RECT before = WindowRect(form.get());
  // Drops what creating the form and its window has noted, so that the first entry belongs to the
  // rescale.
  FLog.clear();

  form->DoScaleForPPI(144, nullptr);

  EXPECT_EQ(144, form->CurrentPPI());
  EXPECT_EQ(144, form->PixelsPerInch());
  const SIZE client = ClientSize(form.get());
  EXPECT_EQ(600, client.cx);
  EXPECT_EQ(450, client.cy);
  const RECT after = WindowRect(form.get());
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  // 144 over 96 is 1.5, so the client grows from 400 x 300 to 600 x 450. The window grows by
  // exactly that difference, 200 and 150; a frame scaled along with it would add more.
  EXPECT_EQ(before.right - before.left + 200, after.right - after.left);
  EXPECT_EQ(before.bottom - before.top + 150, after.bottom - after.top);
  // Each control's own rescale brackets itself again inside the form's bracket.
  ASSERT_GE(FLog.size(), 8u);
  // "inner" comes before "beside" because a control's children are told before its next sibling.
  // The size check above keeps these iterators inside the log.
  EXPECT_EQ((std::vector<std::string>{"form begin", "outer begin", "inner begin", "beside begin"}),
            std::vector<std::string>(FLog.begin(), FLog.begin() + 4))
      << "depth first";
  EXPECT_EQ((std::vector<std::string>{"beside end", "inner end", "outer end", "form end"}),
            std::vector<std::string>(FLog.end() - 4, FLog.end()))
      << "in reverse";
  for (const std::string& entry : FLog)
    EXPECT_EQ(std::string::npos, entry.find("redraw")) << "a hidden window's redraw is left alone";
}

TEST_F(KelpUIFormBase, AScaleChangeFromOutsideRescalesTheWholeForm) {
  TOwned<TNotingForm> form = MakeForm();
  const RECT before = WindowRect(form.get());
  // Three halves of 96 is 144, so this has to end like the direct rescale, with the window 200
  // wider.
  form->ChangeScale(3, 2, false);
  EXPECT_EQ(144, form->CurrentPPI());
  EXPECT_EQ(600, ClientSize(form.get()).cx);
  EXPECT_EQ(before.right - before.left + 200, WindowRect(form.get()).right - WindowRect(form.get()).left);
}

TEST_F(KelpUIFormBase, TheSystemsSuggestedRectangleIsTaken) {
  TOwned<TNotingForm> form = MakeForm();
  RECT suggested{100, 80, 100 + 700, 80 + 500};
  // The DPI travels in both halves of the first parameter and the suggested window rectangle in
  // the second. The whole window takes that rectangle, 700 x 500, instead of a size worked out
  // from the client area.
  form->Perform(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(144, form->CurrentPPI());
  const RECT after = WindowRect(form.get());
  EXPECT_EQ((std::vector<LONG>{100, 80, 800, 580}), (std::vector<LONG>{after.left, after.top, after.right, after.bottom}));
}

// Each row: what keeps the form at 96 DPI.
TEST_F(KelpUIFormBase, UnusableOrUnwantedRescalesAreIgnored) {
  enum TCase { TooLow, ZeroDpi, Reentrant, Override };
  for (TCase which : {TooLow, ZeroDpi, Reentrant, Override}) {
    SCOPED_TRACE(which);
    TOwned<TNotingForm> form = MakeForm();
    const RECT before = WindowRect(form.get());
    // Differs from the form's corner and size, so a form that took it would fail the checks below
    // the switch.
    RECT suggested{0, 0, 640, 480};
    switch (which) {
      case TooLow:
        form->DoScaleForPPI(40, nullptr);
        break;
      case ZeroDpi:
        form->Perform(WM_DPICHANGED, 0, reinterpret_cast<LPARAM>(&suggested));
        break;
      case Reentrant: {
        // Marks the form as already scaling for the length of this block, so the rescale inside it
        // has to be dropped.
        TControlStateScope scaling(*form, csScaling);
        form->DoScaleForPPI(144, nullptr);
        break;
      }
      case Override:
        // With an override in force the system's 144 is not followed. The override belongs to the
        // application and not to the form, so it is cleared before the next case.
        TKelpApplication::SetTargetDPIOverride(120);
        form->Perform(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        TKelpApplication::SetTargetDPIOverride(0);
        break;
    }
    EXPECT_EQ(96, form->CurrentPPI());
    const RECT after = WindowRect(form.get());
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_EQ(before.left, after.left);
  }
}

TEST_F(KelpUIFormBase, ReleasingAltOpensNoWindowMenu) {
  TOwned<TNotingForm> form = MakeForm();
  FLog.clear();
  // The flags describe Alt going down and coming up with no other key between. The default window
  // procedure answers that with a key menu command, which the form would note; an empty log means
  // it never came.
  SendMessageW(form->Handle(), WM_SYSKEYDOWN, VK_MENU, 0x20000001);
  SendMessageW(form->Handle(), WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xE0000001u));
  EXPECT_EQ(std::vector<std::string>{}, FLog);
}

// A form that answers the application commands it is told to before its ancestors see them.
class TAnsweringForm : public TKelpBasicForm {
  PLATFORM_CLASS(TAnsweringForm, TKelpBasicForm)
public:
  explicit TAnsweringForm(TComponent* owner = nullptr) : TKelpBasicForm(owner) {}
  // Zero means that the form did not answer, and the command may go on.
  LRESULT Answer = 0;
  void Dispatch(TMessage& message) override {
    // The result is set before the inherited call, so the ancestors find the command already
    // answered.
    if (message.Msg == WM_APPCOMMAND)
      message.Result = Answer;
    inherited::Dispatch(message);
  }
};

// The application commands that reach the application's window while it lives, each answered 7.
std::vector<WPARAM> GAppCommands;
// The procedure that was in place before the swap; everything except application commands is still
// passed to it.
WNDPROC GApplicationProc = nullptr;
LRESULT CALLBACK NoteAppCommand(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APPCOMMAND) {
    GAppCommands.push_back(wParam);
    return 7;
  }
  return CallWindowProcW(GApplicationProc, window, msg, wParam, lParam);
}

TEST_F(KelpUIFormBase, AnApplicationCommandNoHandlerAnsweredGoesOnToTheApplicationsWindow) {
  TOwned<TAnsweringForm> form = MakeOwned<TAnsweringForm>();
  const HWND application = Application()->Handle();
  GAppCommands.clear();
  // The call returns the procedure it replaces, which NoteAppCommand needs for all other messages.
  GApplicationProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(application, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoteAppCommand)));
  // The first parameter, 1 here and 2 below, just tells the two commands apart in the list.
  const LRESULT passed = SendMessageW(form->Handle(), WM_APPCOMMAND, 1, MAKELPARAM(0, APPCOMMAND_VOLUME_UP));
  form->Answer = 1;
  const LRESULT answered = SendMessageW(form->Handle(), WM_APPCOMMAND, 2, MAKELPARAM(0, APPCOMMAND_VOLUME_UP));
  // Put back before anything is checked, so the application's window is its own again whatever the
  // checks find.
  SetWindowLongPtrW(application, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GApplicationProc));
  EXPECT_EQ(7, passed) << "the application's answer";
  EXPECT_EQ(1, answered) << "the form's own answer";
  EXPECT_EQ(std::vector<WPARAM>{1}, GAppCommands) << "only what nothing answered goes on";
}

// The window manager's attribute calls, noted while a test swaps the table's entry.
struct TDwmCall {
  DWORD Attribute;
  DWORD Value;
};
std::vector<TDwmCall> GDwmCalls;
HRESULT WINAPI NoteDwmAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  // The value is read only when it is four bytes long. Any other size is noted as 0xBAD, which no
  // test expects.
  GDwmCalls.push_back({attribute, size == sizeof(DWORD) ? *static_cast<const DWORD*>(value) : 0xBAD});
  return S_OK;
}

class KelpUIFormBaseDwm : public TForcedThemeTest {
protected:
  void SetUp() override {
    // The whole table and the version function are kept, because both are global and TearDown has
    // to hand them back to later tests.
    FSavedDwm = kpDwmApi();
    FSavedVersion = kpHostWindowsVersion;
    kpDwmApi().DwmSetWindowAttribute = &NoteDwmAttribute;
    GDwmCalls.clear();
  }
  void TearDown() override {
    kpDwmApi() = FSavedDwm;
    kpHostWindowsVersion = FSavedVersion;
    TForcedThemeTest::TearDown();
  }
  TKelpDwmApi FSavedDwm{};
  TKelpHostWindowsVersion FSavedVersion = nullptr;
};

// 18362 lies below the build from which the title bar is set and 18985 does not; 22000 is used
// where the corner preference is expected to work.
TKelpWindowsVersion Build18362() { return {10, 0, 18362}; }
TKelpWindowsVersion Build18985() { return {10, 0, 18985}; }
TKelpWindowsVersion Build22000() { return {10, 0, 22000}; }

// Each row: the system, the theme, the attribute value set (none below the build).
TEST_F(KelpUIFormBaseDwm, TheTitleBarFollowsTheThemeFromItsBuildOn) {
  struct TRow {
    TKelpHostWindowsVersion Version;
    bool Dark;
    bool Called;
    DWORD Value;
  };
  // Dark is passed as all bits set, not as 1, and light as 0. The last row is dark as well, so the
  // missing call can only come from its build.
  for (const TRow& row : {TRow{&Build18985, true, true, 0xFFFFFFFF}, TRow{&Build18985, false, true, 0},
                          TRow{&Build22000, true, true, 0xFFFFFFFF}, TRow{&Build18362, true, false, 0}}) {
    SCOPED_TRACE(testing::Message() << row.Version().Build << (row.Dark ? " dark" : " light"));
    SetDark(row.Dark);
    kpHostWindowsVersion = row.Version;
    GDwmCalls.clear();
    TOwned<TNotingForm> form = MakeOwned<TNotingForm>();
    form->SetBounds(10, 10, 320, 200);
    form->HandleNeeded();
    const int width = WindowRect(form.get()).right - WindowRect(form.get()).left;
    // Creating the window has already noted widths; they are dropped so that only the update's own
    // changes remain.
    form->PositionWidths.clear();

    kpUpdateDarkTitleBar(form->Handle());

    if (!row.Called) {
      // Below the build the update does nothing at all: no attribute call and no change of size.
      EXPECT_TRUE(GDwmCalls.empty());
      EXPECT_TRUE(form->PositionWidths.empty());
      continue;
    }
    ASSERT_EQ(1u, GDwmCalls.size());
    EXPECT_EQ(20u, GDwmCalls[0].Attribute);
    EXPECT_EQ(row.Value, GDwmCalls[0].Value);
    // The update makes the window one pixel wider and then sets it back, so for a width of 320 the
    // list reads 321, 320 and the form ends at its old size.
    EXPECT_EQ((std::vector<int>{width + 1, width}), form->PositionWidths);
  }
}

TEST_F(KelpUIFormBaseDwm, ASkinnedFormsTitleBarIsSetWithItsWindowAndOnEachThemeChange) {
  SetDark(false);
  kpHostWindowsVersion = &Build22000;
  TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
  EXPECT_TRUE(GDwmCalls.empty()) << "no window yet";
  form->HandleNeeded();
  SetDark(true);
  form->Changed(kpAppChangedDarkMode);
  // More calls than two are allowed. What counts is that the first was made under the light theme
  // and the last under the dark one.
  ASSERT_GE(GDwmCalls.size(), 2u);
  EXPECT_EQ(20u, GDwmCalls.front().Attribute);
  EXPECT_EQ(0u, GDwmCalls.front().Value) << "light when the window was made";
  EXPECT_EQ(20u, GDwmCalls.back().Attribute);
  EXPECT_EQ(0xFFFFFFFFu, GDwmCalls.back().Value);
}

TEST_F(KelpUIFormBaseDwm, TheCornerPreferenceIsSetFromBuild22000On) {
  TOwned<TNotingForm> form = MakeOwned<TNotingForm>();
  kpHostWindowsVersion = &Build22000;
  EXPECT_TRUE(kpSetWindowCornerPreference(form->Handle(), 2));
  // Exactly one call, so making this plain form's window has not added a title bar call of its
  // own.
  ASSERT_EQ(1u, GDwmCalls.size());
  EXPECT_EQ(33u, GDwmCalls[0].Attribute);
  EXPECT_EQ(2u, GDwmCalls[0].Value);
  EXPECT_FALSE(kpSetWindowCornerPreference(form->Handle(), 4)) << "no such preference";

  GDwmCalls.clear();
  kpHostWindowsVersion = &Build18985;
  EXPECT_FALSE(kpSetWindowCornerPreference(form->Handle(), 2));
  EXPECT_TRUE(GDwmCalls.empty());
}


// ---- The skinned form

// A form whose window lets Esc close it when asked, and notes every close.
class TEscapeForm : public TKelpCustomForm {
  PLATFORM_CLASS(TEscapeForm, TKelpCustomForm)
public:
  using TKelpCustomForm::TKelpCustomForm;
  bool CloseByEscape = false;
  int Closes = 0;
  bool CanCloseByEscape() override { return CloseByEscape; }
  // The form listens to its own close event, so a close is counted however it was started.
  void AfterConstruction() override {
    inherited::AfterConstruction();
    OnClose = TCloseEvent::Bind<&TEscapeForm::NoteClose>(this);
  }
  void NoteClose(TObject*, TCloseAction&) { ++Closes; }
  // Runs when the form's window takes WM_APP (posted, so inside the modal loop).
  std::function<void()> Posted;
  // With a function set, the message is used up here; without one it takes the normal way.
  void Dispatch(TMessage& message) override {
    if (message.Msg == WM_APP && Posted)
      Posted();
    else
      inherited::Dispatch(message);
  }
};

// Presses exactly the keys given (VK_ codes) in this thread's keyboard state; none when empty.
void PressKeys(std::initializer_list<BYTE> keys) {
  // All keys start as released, so a key left down by an earlier call is lifted. The high bit
  // marks a key as down.
  BYTE state[256]{};
  for (BYTE key : keys)
    state[key] = 0x80;
  SetKeyboardState(state);
}

class KelpUICustomForm : public TForcedThemeTest {};

TEST_F(KelpUICustomForm, TheFormTakesItsStylesBackgroundInEitherTheme) {
  SetDark(false);
  TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
  EXPECT_EQ(1, form->ConstructionState());
  EXPECT_TRUE(form->DoubleBuffered());
  EXPECT_EQ(pmAuto, form->PopupMode());
  // Both colours are greys with three equal bytes, so the different byte orders of TColor and of
  // the picture's pixels make no difference here.
  EXPECT_EQ(TColor(0x00FAFAFA), form->Color());
  form->SetBounds(0, 0, 320, 200);
  form->HandleNeeded();
  HWND window = form->Handle();
  SetDark(true);
  EXPECT_EQ(TColor(0x00191919), form->Color());
  // A change of theme must not recreate the window, or a handle taken earlier would go stale.
  EXPECT_EQ(window, form->Handle()) << "the same window";
  std::unique_ptr<TTestDib> picture = PaintControl(form.get());
  WriteSamplePicture(*picture, L"KelpUICustomForm.Dark.png");
  // The middle of the 320 x 200 form, well away from its frame.
  EXPECT_EQ(DibColor(0x191919), picture->Pixel(160, 100));
}

TEST_F(KelpUICustomForm, ThePaddingKeepsTheClientEdgeFreeAtTheCurrentDpi) {
  TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
  form->SetClientWidth(400);
  form->SetClientHeight(300);
  auto* child = New<TKelpCustomControl>(form.get());
  child->SetParent(form.get());
  child->SetAlign(alClient);
  form->Padding()->SetAll(10);
  // The child fills the 400 x 300 client less 10 on each side. At 144 DPI the client is 600 x 450
  // and the padding 15, which gives 15, 15, 585, 435.
  EXPECT_EQ(Sides(RECT{10, 10, 390, 290}), Sides(child->BoundsRect()));
  form->DoScaleForPPI(144, nullptr);
  EXPECT_EQ(Sides(RECT{15, 15, 585, 435}), Sides(child->BoundsRect()));
}

TEST_F(KelpUICustomForm, ACallQueuedForTheFormNeverRunsOnceItIsFreed) {
  bool ran = false;
  TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
  // The form is passed along as the one the call belongs to. Freeing it has to take the call out
  // of the queue, so processing the queue finds nothing to run.
  TKelpMainThread::QueueProc([&ran] { ran = true; }, form.get());
  form.reset();
  TKelpMainThread::ProcessQueue();
  EXPECT_FALSE(ran);
}

TEST_F(KelpUICustomForm, EscClosesAModelessFormOnlyWhenItMay) {
  for (bool mayClose : {false, true}) {
    TOwned<TEscapeForm> form = MakeOwned<TEscapeForm>();
    form->CloseByEscape = mayClose;
    // The previous round leaves Ctrl and Enter down, and Esc counts only without modifiers, so the
    // keys are cleared first.
    PressKeys({});
    // A result of 1 means that the key was consumed. When the form may not close, Esc is left for
    // others and no close is noted.
    EXPECT_EQ(mayClose ? 1 : 0, form->Perform(CM_DIALOGKEY, VK_ESCAPE, 0));
    EXPECT_EQ(mayClose ? 1 : 0, form->Closes);
    PressKeys({VK_CONTROL, VK_RETURN});
    EXPECT_EQ(0, form->Perform(CM_DIALOGKEY, VK_RETURN, 0)) << "Ctrl+Enter is for modal forms";
    EXPECT_EQ(mrNone, form->ModalResult());
  }
  // The keyboard state belongs to the thread and would otherwise be carried into the next test.
  PressKeys({});
}

// ---- The window's place

TKelpIniFile* MakeConfig(const std::wstring& text) {
  TKelpIniFile* config = TKelpIniFile::CreateInMemory();
  config->LoadFromString(text);
  // The caller owns the result; the tests put it into an owner at once.
  return config;
}

TOwned<TKelpCustomForm> MakePlacedForm(TFormBorderStyle border, int left, int top, int width, int height) {
  TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
  // The name is also the section under which the form's place is saved and looked up, hence
  // "[Main]" in the texts below.
  form->SetName(L"Main");
  form->SetBorderStyle(border);
  form->SetBounds(left, top, width, height);
  form->HandleNeeded();
  return form;
}

TEST_F(KelpUICustomForm, TheWindowsPlaceIsSavedWithItsSizeAt96Dpi) {
  TOwned<TKelpCustomForm> form = MakePlacedForm(bsSizeable, 100, 120, 100, 100);
  form->DoScaleForPPI(144, nullptr);
  form->SetBounds(100, 120, 900, 600);
  TOwned<TKelpIniFile> config(MakeConfig(L""));
  form->ConfigSave(*config);
  // At 144 DPI the size 900 x 600 becomes 600 x 400 at 96. The corner is kept as it is, so right
  // is 100 + 600 and bottom 120 + 400.
  EXPECT_EQ(L"100,120,700,520", config->ReadString(L"Main", L"WindowRect", L""));
  EXPECT_EQ(L"0", config->ReadString(L"Main", L"WindowMaximized", L""));

  TOwned<TKelpCustomForm> restored = MakePlacedForm(bsSizeable, 50, 40, 300, 200);
  restored->ConfigLoad(*config);
  EXPECT_EQ(Sides(RECT{100, 120, 700, 520}), Sides(restored->BoundsRect()));
  // Checked on the window as well as on the control, since the two could differ after a restore.
  EXPECT_EQ(Sides(RECT{100, 120, 700, 520}), Sides(WindowRect(restored.get())));
  EXPECT_EQ(poDesigned, restored->Position());
  EXPECT_EQ(dmDesktop, restored->DefaultMonitor());
  EXPECT_EQ(0, restored->ConfigLoadLock());
}

// Each row: the saved text, the border, the bounds ConfigLoad leaves (designed: 50, 40, 300 x 200).
TEST_F(KelpUICustomForm, ConfigLoadTakesWhatFitsTheForm) {
  struct TRow {
    const wchar_t* Text;
    TFormBorderStyle Border;
    RECT Bounds;
    TWindowState State;
  };
  // A dialog takes only the saved corner and keeps its own size: 10 + 300 and 20 + 200. It is not
  // maximized either. An empty or unreadable rectangle, or one from another section, leaves the
  // designed bounds.
  for (const TRow& row : {
           TRow{L"[Main]\nWindowRect=10,20,610,420\nWindowMaximized=1", bsSizeable, {10, 20, 610, 420}, wsMaximized},
           TRow{L"[Main]\nWindowRect=10,20,610,420\nWindowMaximized=1", bsDialog, {10, 20, 310, 220}, wsNormal},
           TRow{L"[Main]\nWindowRect=0,0,0,0", bsSizeable, {50, 40, 350, 240}, wsNormal},
           TRow{L"[Main]\nWindowRect=junk", bsSizeable, {50, 40, 350, 240}, wsNormal},
           TRow{L"[Other]\nWindowRect=10,20,610,420", bsSizeable, {50, 40, 350, 240}, wsNormal},
           // Maximized stands on its own: without a saved place the designed one is restored to.
           TRow{L"[Main]\nWindowMaximized=1", bsSizeable, {50, 40, 350, 240}, wsMaximized},
           TRow{L"[Main]\nWindowMaximized=1", bsDialog, {50, 40, 350, 240}, wsNormal},
       }) {
    SCOPED_TRACE(Narrow(row.Text) + (row.Border == bsDialog ? " dialog" : ""));
    TOwned<TKelpCustomForm> form = MakePlacedForm(row.Border, 50, 40, 300, 200);
    TOwned<TKelpIniFile> config(MakeConfig(row.Text));
    form->ConfigLoad(*config);
    EXPECT_EQ(row.State, form->WindowState());
    // A maximized form's bounds are those of the maximized window, so its place is checked only
    // through the placement below.
    if (row.State == wsNormal) {
      EXPECT_EQ(Sides(row.Bounds), Sides(form->BoundsRect()));
    }
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement requires the length to be filled in before the call.
    placement.length = sizeof(placement);
    GetWindowPlacement(form->Handle(), &placement);
    EXPECT_EQ(Sides(row.Bounds), Sides(placement.rcNormalPosition));
  }
}

// ---- Cases that show windows

class KelpUICustomFormOnDisplay : public TForcedThemeTest {
protected:
  void TearDown() override {
    // Reset here too, because a failed ASSERT leaves the test before its own reset and the count
    // is shared by all forms.
    TKelpStayOnTopHelper::PopupMenuLoopCount = 0;
    PressKeys({});
    TForcedThemeTest::TearDown();
  }
  static bool IsTopmost(TWinControl* control) {
    return (GetWindowLongW(control->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  }
  static TOwned<TKelpCustomForm> ShowQuietly(int left, int top) {
    TOwned<TKelpCustomForm> form = MakeOwned<TKelpCustomForm>();
    form->SetBorderStyle(bsNone);
    form->SetBounds(left, top, 200, 120);
    // Shown without being activated, so the test does not take the focus.
    ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
    return form;
  }
};

TEST_F(KelpUICustomFormOnDisplay, ConfigLoadMovesAShownFormAndLeavesItShown) {
  TOwned<TKelpCustomForm> form = ShowQuietly(700, 500);
  form->SetName(L"Main");
  ASSERT_TRUE(IsWindowVisible(form->Handle()));
  // The same 200 x 120 size moved by 50 each way, so only the position changes.
  TOwned<TKelpIniFile> config(MakeConfig(L"[Main]\nWindowRect=650,450,850,570"));
  form->ConfigLoad(*config);
  EXPECT_TRUE(IsWindowVisible(form->Handle())) << "the placement must not hide it";
  EXPECT_EQ(Sides(RECT{650, 450, 850, 570}), Sides(form->BoundsRect()));
  EXPECT_NE(form->Handle(), GetActiveWindow()) << "nor activate it";
}

// Each row: the keys held, the key, whether it is consumed, the modal result it leaves.
TEST_F(KelpUICustomFormOnDisplay, CtrlEnterAndEscEndAModalForm) {
  struct TRow {
    std::vector<BYTE> Held;
    WPARAM Key;
    LRESULT Consumed;
    TModalResult Result;
  };
  // Ctrl+Enter and Esc work only when no further modifier is held: Shift or Alt in addition leaves
  // the key unconsumed and the result at none.
  const std::vector<TRow> rows = {
      {{VK_CONTROL}, VK_RETURN, 1, mrOk},          {{VK_CONTROL, VK_SHIFT}, VK_RETURN, 0, mrNone},
      {{}, VK_ESCAPE, 1, mrCancel},                {{VK_SHIFT}, VK_ESCAPE, 0, mrNone},
      {{VK_CONTROL, VK_MENU}, VK_RETURN, 0, mrNone},
  };
  TOwned<TEscapeForm> form = MakeOwned<TEscapeForm>();
  form->SetBorderStyle(bsNone);
  form->SetBounds(300, 300, 200, 120);
  std::vector<std::pair<LRESULT, TModalResult>> seen;
  // Runs inside the modal loop, in a single message. The loop sees no result until this returns,
  // so each row can set one and clear it again.
  form->Posted = [&] {
      for (const TRow& row : rows) {
      BYTE state[256]{};
      for (BYTE key : row.Held)
        state[key] = 0x80;
      SetKeyboardState(state);
      const LRESULT consumed = form->Perform(CM_DIALOGKEY, row.Key, 0);
      seen.emplace_back(consumed, form->ModalResult());
      form->SetModalResult(mrNone);
    }
    // Ends the modal loop. No row expects this value, so it also shows that ShowModal returned for
    // this reason and not because of a row.
    form->SetModalResult(mrAbort);
  };
  // A window that takes no activation: an activated one leaves drawing objects of the system's
  // behind for the rest of the process.
  form->HandleNeeded();
  SetWindowLongW(form->Handle(), GWL_EXSTYLE, GetWindowLongW(form->Handle(), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  // Posted and not sent: it waits in the queue until ShowModal's loop fetches it. A sent message
  // would run the rows before the form is modal.
  PostMessageW(form->Handle(), WM_APP, 0, 0);
  EXPECT_EQ(mrAbort, form->ShowModal());
  // Shows that the posted function ran through all rows, and keeps the indexing below within
  // bounds.
  ASSERT_EQ(rows.size(), seen.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Consumed, seen[i].first);
    EXPECT_EQ(rows[i].Result, seen[i].second);
  }
}

TEST_F(KelpUICustomFormOnDisplay, AStayOnTopFormStepsBelowAModalWindow) {
  TOwned<TKelpCustomForm> form = ShowQuietly(500, 300);
  form->SetStayOnTop(true);
  EXPECT_TRUE(IsTopmost(form.get()));
  // ModalStarted and ModalFinished have to be given the same list.
  TTaskWindowList windows;
  TKelpApplication::ModalStarted(windows);
  EXPECT_FALSE(IsTopmost(form.get())) << "below the modal window";
  TKelpApplication::ModalFinished(windows);
  EXPECT_TRUE(IsTopmost(form.get())) << "back after it";

  // Stands in for an open popup menu. While the count is above zero, neither the start of a modal
  // window nor SetStayOnTop(false) changes the window.
  TKelpStayOnTopHelper::PopupMenuLoopCount = 1;
  TKelpApplication::ModalStarted(windows);
  EXPECT_TRUE(IsTopmost(form.get())) << "nothing changes inside a popup menu loop";
  TKelpApplication::ModalFinished(windows);
  form->SetStayOnTop(false);
  EXPECT_TRUE(IsTopmost(form.get()));
  TKelpStayOnTopHelper::PopupMenuLoopCount = 0;
  // The change held back during the menu is made up for here, once the count is zero again.
  TKelpStayOnTopHelper::Refresh();
  EXPECT_FALSE(IsTopmost(form.get()));
}

// A control that notes the wheel message the hook hands it, and answers it.
class TWheelTarget : public TKelpCustomControl {
  PLATFORM_CLASS(TWheelTarget, TKelpCustomControl)
public:
  using TKelpCustomControl::TKelpCustomControl;
  std::vector<std::pair<WPARAM, LPARAM>> Wheels;
  bool Raises = false;
  // A wheel message ends here and is not passed on; the result of 1 tells the sender that it was
  // handled.
  void Dispatch(TMessage& message) override {
    if (message.Msg != CM_MOUSEWHEEL) {
      inherited::Dispatch(message);
      return;
    }
    // Thrown before anything is noted, so a raising turn does not appear in the list.
    if (Raises)
      throw EInvalidOperation(L"wheel");
    Wheels.emplace_back(message.WParam, message.LParam);
    message.Result = 1;
  }
};

TEST_F(KelpUICustomFormOnDisplay, TheWheelHookHandsTheTurnToTheControlUnderTheMouse) {
  if (GetSystemMetrics(SM_MOUSEWHEELPRESENT) == 0)
    GTEST_SKIP() << "no wheel on this display";
  TOwned<TKelpCustomForm> form = ShowQuietly(400, 200);
  auto* target = New<TWheelTarget>(form.get());
  target->SetBounds(100, 20, 80, 60);
  target->SetParent(form.get());
  target->HandleNeeded();
  ShowWindow(target->Handle(), SW_SHOWNA);
  PumpPendingMessages();
  // The point (10, 10) of the target is (110, 30) in the form, so the target is under the mouse
  // although the message is addressed to the form.
  const POINT inside = target->ClientToScreen(POINT{10, 10});
  PressKeys({VK_SHIFT, VK_CONTROL});

  MOUSEHOOKSTRUCTEX hook{};
  hook.hwnd = form->Handle();
  hook.pt = inside;
  // The wheel distance sits in the high half, as the system hands it to a mouse hook; -120 is one
  // notch towards the user.
  hook.mouseData = static_cast<DWORD>(MAKELONG(0, -120));
  // A result of 1 swallows the original message, so the form does not get the same turn a second
  // time.
  EXPECT_EQ(1, TKelpFormMouseWheelHelper::HookProc(HC_ACTION, WM_MOUSEWHEEL, reinterpret_cast<LPARAM>(&hook)));
  ASSERT_EQ(1u, target->Wheels.size());
  // The hook data has no key flags, so Shift and Ctrl come from the keyboard state. They fill the
  // low half and the distance the high half, as in a real wheel message.
  EXPECT_EQ(static_cast<WPARAM>(MAKEWPARAM(MK_SHIFT | MK_CONTROL, -120)), target->Wheels[0].first);
  EXPECT_EQ(MAKELPARAM(inside.x, inside.y), target->Wheels[0].second);

  hook.hwnd = target->Handle();
  EXPECT_EQ(0, TKelpFormMouseWheelHelper::HookProc(HC_ACTION, WM_MOUSEWHEEL, reinterpret_cast<LPARAM>(&hook)))
      << "the control under the mouse has the turn already";
  // The target starts at x = 100, so (20, 20) lies on the form itself and there is nobody to hand
  // the turn to.
  hook.pt = form->ClientToScreen(POINT{20, 20});
  hook.hwnd = form->Handle();
  EXPECT_EQ(0, TKelpFormMouseWheelHelper::HookProc(HC_ACTION, WM_MOUSEWHEEL, reinterpret_cast<LPARAM>(&hook)))
      << "the form itself is under the mouse";
  EXPECT_EQ(1u, target->Wheels.size());

  // What the control raises goes to the application's handler, not through the system's hook chain.
  TReportedErrors reported;
  target->Raises = true;
  hook.pt = inside;
  // A turn that raised counts as not handled, so the result is 0 and the message goes its normal
  // way.
  EXPECT_EQ(0, TKelpFormMouseWheelHelper::HookProc(HC_ACTION, WM_MOUSEWHEEL, reinterpret_cast<LPARAM>(&hook)));
  EXPECT_EQ((std::vector<std::wstring>{L"wheel"}), TReportedErrors::Messages());
}

}  // namespace
