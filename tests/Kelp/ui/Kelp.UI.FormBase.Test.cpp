#include "Kelp.UI.FormBase.h"

#include "Kelp.Host.h"
#include "Kelp.UI.Controls.Custom.h"
#include "Kelp.UI.SystemApi.h"
#include "TestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
  std::vector<int> PositionWidths;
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
    EXPECT_EQ(96, form->CurrentPPI());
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
  static SIZE ClientSize(TWinControl* control) {
    RECT rect{};
    GetClientRect(control->Handle(), &rect);
    return SIZE{rect.right, rect.bottom};
  }
};

TEST_F(KelpUIFormBase, ARescaleScalesTheClientAreaAndKeepsTheFrameAndTheCorner) {
  TOwned<TNotingForm> form = MakeForm();
  const RECT before = WindowRect(form.get());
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
  EXPECT_EQ(before.right - before.left + 200, after.right - after.left);
  EXPECT_EQ(before.bottom - before.top + 150, after.bottom - after.top);
  // Each control's own rescale brackets itself again inside the form's bracket.
  ASSERT_GE(FLog.size(), 8u);
  EXPECT_EQ((std::vector<std::string>{"form begin", "outer begin", "inner begin", "beside begin"}),
            std::vector<std::string>(FLog.begin(), FLog.begin() + 4))
      << "depth first";
  EXPECT_EQ((std::vector<std::string>{"beside end", "inner end", "outer end", "form end"}),
            std::vector<std::string>(FLog.end() - 4, FLog.end()))
      << "in reverse";
  for (const std::string& entry : FLog)
    EXPECT_EQ(std::string::npos, entry.find("redraw")) << "a hidden window's redraw is left alone";
}

TEST_F(KelpUIFormBase, TheSystemsSuggestedRectangleIsTaken) {
  TOwned<TNotingForm> form = MakeForm();
  RECT suggested{100, 80, 100 + 700, 80 + 500};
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
    RECT suggested{0, 0, 640, 480};
    switch (which) {
      case TooLow:
        form->DoScaleForPPI(40, nullptr);
        break;
      case ZeroDpi:
        form->Perform(WM_DPICHANGED, 0, reinterpret_cast<LPARAM>(&suggested));
        break;
      case Reentrant: {
        TControlStateScope scaling(*form, csScaling);
        form->DoScaleForPPI(144, nullptr);
        break;
      }
      case Override:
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
  SendMessageW(form->Handle(), WM_SYSKEYDOWN, VK_MENU, 0x20000001);
  SendMessageW(form->Handle(), WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xE0000001u));
  EXPECT_EQ(std::vector<std::string>{}, FLog);
}

// The window manager's attribute calls, noted while a test swaps the table's entry.
struct TDwmCall {
  DWORD Attribute;
  DWORD Value;
};
std::vector<TDwmCall> GDwmCalls;
HRESULT WINAPI NoteDwmAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  GDwmCalls.push_back({attribute, size == sizeof(DWORD) ? *static_cast<const DWORD*>(value) : 0xBAD});
  return S_OK;
}

class KelpUIFormBaseDwm : public TForcedThemeTest {
protected:
  void SetUp() override {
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
    form->PositionWidths.clear();

    kpUpdateDarkTitleBar(form->Handle());

    if (!row.Called) {
      EXPECT_TRUE(GDwmCalls.empty());
      EXPECT_TRUE(form->PositionWidths.empty());
      continue;
    }
    ASSERT_EQ(1u, GDwmCalls.size());
    EXPECT_EQ(20u, GDwmCalls[0].Attribute);
    EXPECT_EQ(row.Value, GDwmCalls[0].Value);
    EXPECT_EQ((std::vector<int>{width + 1, width}), form->PositionWidths);
  }
}

TEST_F(KelpUIFormBaseDwm, TheCornerPreferenceIsSetFromBuild22000On) {
  TOwned<TNotingForm> form = MakeOwned<TNotingForm>();
  kpHostWindowsVersion = &Build22000;
  EXPECT_TRUE(kpSetWindowCornerPreference(form->Handle(), 2));
  ASSERT_EQ(1u, GDwmCalls.size());
  EXPECT_EQ(33u, GDwmCalls[0].Attribute);
  EXPECT_EQ(2u, GDwmCalls[0].Value);
  EXPECT_FALSE(kpSetWindowCornerPreference(form->Handle(), 4)) << "no such preference";

  GDwmCalls.clear();
  kpHostWindowsVersion = &Build18985;
  EXPECT_FALSE(kpSetWindowCornerPreference(form->Handle(), 2));
  EXPECT_TRUE(GDwmCalls.empty());
}


}  // namespace
