#include "Kelp.Utils.DPIAware.h"

#include "Platform.Forms.h"

#include "Kelp.Classes.h"
#include "Kelp.Host.h"
#include "Platform.Controls.h"
#include "TestSupport.h"

namespace {

TEST(KelpUtilsDPIAware, ScalingArithmetic) {
  struct TCase {
    int Value;
    int Dpi;
    int Scaled;
    int Unscaled;
  };
  const TCase cases[] = {
      {7, 96, 7, 7},
      {7, 144, 11, 5},  // 10.5 rounds away from zero; 4.67 to 5
      {11, 144, 17, 7},
      {-7, 144, -11, -5},
      {0, 192, 0, 0},
      {10, 120, 13, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " at " + std::to_string(c.Dpi));
    EXPECT_EQ(c.Scaled, kpDpiScale(c.Value, c.Dpi));
    EXPECT_EQ(c.Unscaled, kpDpiUnscale(c.Value, c.Dpi));
  }
  // Edges scale one by one: width 4, not the 5 of a scaled width of 3.
  const RECT scaled = kpDpiScaleRect({1, 1, 4, 4}, 144);
  EXPECT_EQ(2, scaled.left);
  EXPECT_EQ(2, scaled.top);
  EXPECT_EQ(6, scaled.right);
  EXPECT_EQ(6, scaled.bottom);
  const SIZE size = kpDpiScaleSize({3, 7}, 144);
  EXPECT_EQ(5, size.cx);
  EXPECT_EQ(11, size.cy);
  EXPECT_EQ(-12, kpDpiFontSizeToHeight(9, 96));
  EXPECT_EQ(-18, kpDpiFontSizeToHeight(9, 144));
}

// An owner that tells its DPI, as forms and controls do.
class TDpiOwner : public TKelpComponent, public IKelpCurrentDpi {
  PLATFORM_CLASS(TDpiOwner, TKelpComponent)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpCurrentDpi>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return 144; }
};

TEST(KelpUtilsDPIAware, DpiForObjectAsksTheObjectThenItsOwners) {
  TOwned<TDpiOwner> owner = MakeOwned<TDpiOwner>();
  TComponent* child = New<TComponent>(owner.get());
  TComponent* grandChild = New<TComponent>(child);
  EXPECT_EQ(144, kpDpiForObject(owner.get()));
  EXPECT_EQ(144, kpDpiForObject(child));
  EXPECT_EQ(144, kpDpiForObject(grandChild));
  TOwned<TComponent> alone = MakeOwned<TComponent>();
  EXPECT_EQ(0, kpDpiForObject(alone.get()));
  EXPECT_EQ(0, kpDpiForObject(MakeOwned<TObject>().get()));
  EXPECT_EQ(0, kpDpiForObject(nullptr));
}

TEST(KelpUtilsDPIAware, AControlAnswersItsCurrentPixelsPerInch) {
  // The owner's DPI is not the control's: a control built at one DPI keeps it until it is scaled.
  TOwned<TDpiOwner> owner = MakeOwned<TDpiOwner>();
  TControl* control = New<TControl>(owner.get());
  TComponent* part = New<TComponent>(control);
  EXPECT_EQ(TScreen::PixelsPerInch(), kpDpiForObject(control));
  control->ScaleForPPI(192);
  EXPECT_EQ(192, kpDpiForObject(control));
  EXPECT_EQ(192, kpDpiForObject(part));
}

// Answers of the monitor, swapped in for a test and restored.
HRESULT GMonitorAnswer = S_OK;
UINT GMonitorDpi = 0;
int GMonitorCalls = 0;

HRESULT FakeDpiForMonitor(HMONITOR, UINT& dpiX, UINT& dpiY) {
  ++GMonitorCalls;
  dpiX = dpiY = GMonitorDpi;
  return GMonitorAnswer;
}

TKelpWindowsVersion Windows7() { return {6, 1, 7601}; }
TKelpWindowsVersion Windows10() { return {10, 0, 19045}; }

// Monitors are asked from Windows 8.1 on; a prefix left at Wine's default reports Windows 7, so
// the version is faked too.
class KelpUtilsDPIAwareMonitor : public testing::Test {
protected:
  void SetUp() override {
    GMonitorCalls = 0;
    kpHostWindowsVersion = &Windows10;
  }
  void TearDown() override {
    kpGetDpiForMonitor = &kpSystemGetDpiForMonitor;
    kpHostWindowsVersion = &kpSystemWindowsVersion;
  }
};

TEST_F(KelpUtilsDPIAwareMonitor, WineHasTheSystemDpiOnly) {
  EXPECT_EQ(96, kpDpiForScreen());  // the project's prefix keeps the default 96
  EXPECT_EQ(96, kpDpiForPoint({10, 10}));
}

TEST_F(KelpUtilsDPIAwareMonitor, PointAsksTheMonitorAndFallsBackToTheScreen) {
  kpGetDpiForMonitor = &FakeDpiForMonitor;
  GMonitorAnswer = S_OK;
  GMonitorDpi = 144;
  EXPECT_EQ(144, kpDpiForPoint({10, 10}));
  EXPECT_EQ(144, kpDpiForPoint({-100000, 5}));  // on no monitor: the primary one

  GMonitorAnswer = E_INVALIDARG;
  EXPECT_EQ(kpDpiForScreen(), kpDpiForPoint({10, 10}));

  // Before Windows 8.1 monitors are not asked.
  GMonitorAnswer = S_OK;
  GMonitorCalls = 0;
  kpHostWindowsVersion = &Windows7;
  EXPECT_EQ(kpDpiForScreen(), kpDpiForPoint({10, 10}));
  EXPECT_EQ(0, GMonitorCalls);
}

TEST_F(KelpUtilsDPIAwareMonitor, FormAsksTheMonitorOfItsPlace) {
  kpGetDpiForMonitor = &FakeDpiForMonitor;
  GMonitorAnswer = S_OK;
  GMonitorDpi = 120;
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 20, 20, 50, 40, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(120, kpDpiForForm(window));
  EXPECT_EQ(1, GMonitorCalls);
  DestroyWindow(window);

  // A form asks through its window, or by its bounds before it has one.
  TOwned<TForm> form = MakeOwned<TForm>();
  form->SetBounds(20, 20, 50, 40);
  EXPECT_EQ(120, kpDpiForForm(form.get()));
  form->Handle();
  GMonitorDpi = 144;
  EXPECT_EQ(144, kpDpiForForm(form.get()));
  EXPECT_EQ(3, GMonitorCalls);
  EXPECT_EQ(0, kpDpiForForm(static_cast<TCustomForm*>(nullptr)));
}

}  // namespace
