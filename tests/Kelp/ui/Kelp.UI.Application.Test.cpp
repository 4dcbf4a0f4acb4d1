#include "Kelp.UI.Application.h"

#include "Kelp.Classes.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Registry.h"
#include "Platform.Forms.h"
#include "Platform.Handles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const wchar_t* const PersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* const HighContrastKey = L"Control Panel\\Accessibility\\HighContrast";
const wchar_t* const DwmKey = L"Software\\Microsoft\\Windows\\DWM";

// Records every Changed with the time it came.
class TTestListener : public TKelpUnknownObject, public IKelpApplicationListener {
  PLATFORM_CLASS(TTestListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  std::vector<uint8_t> Changes;
  std::vector<ULONGLONG> Times;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpApplicationListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE Changed(uint8_t changes) override {
    Changes.push_back(changes);
    Times.push_back(GetTickCount64());
  }
};

TColor GWindowColor = clWhite;
TColor TestWindowColor() { return GWindowColor; }

// The process's HKEY_CURRENT_USER moved onto an empty key of its own for one test, so the values a
// test writes reach neither the prefix's user nor the other test processes running beside it;
// the window colour comes from GWindowColor (white); the application's state is read afresh
// from that empty user, with no listener, and the three settings go back to their defaults.
class KelpUIApplication : public testing::Test {
protected:
  void SetUp() override {
    FKeyPath = L"Software\\ZorbTests\\ApplicationSettings\\" + std::to_wstring(GetCurrentProcessId());
    kpRegDeleteKeyRecursive(HKEY_CURRENT_USER, FKeyPath);
    FUser.Reset(kpRegCreateKey(HKEY_CURRENT_USER, FKeyPath));
    ASSERT_TRUE(FUser);
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, FUser.Get()));
    FSavedWindowColor = kpWindowColor;
    GWindowColor = clWhite;
    kpWindowColor = &TestWindowColor;
    ResetSettings();
  }
  void TearDown() override {
    TKelpApplication::ListenerRemove(&Listener);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    FUser.Reset();
    kpRegDeleteKeyRecursive(HKEY_CURRENT_USER, FKeyPath);
    kpWindowColor = FSavedWindowColor;
    ResetSettings();
  }

  static void ResetSettings() {
    TKelpApplication::SetThemeOverride(0);
    TKelpApplication::SetColorSchemaUseAccentColor(false);
    TKelpApplication::SetTargetDPIOverride(0);
    TKelpApplication::UpdateColorSettings();
  }

  // Writes a DWORD value under the test's user (the key made when missing).
  static void WriteDword(const wchar_t* keyPath, const wchar_t* name, uint32_t value) {
    TRegKey key(kpRegCreateKey(HKEY_CURRENT_USER, keyPath));
    ASSERT_TRUE(kpRegWriteInt(key.Get(), name, static_cast<int32_t>(value)));
  }
  static void WriteText(const wchar_t* keyPath, const wchar_t* name, const wchar_t* value) {
    TRegKey key(kpRegCreateKey(HKEY_CURRENT_USER, keyPath));
    ASSERT_TRUE(kpRegWriteStr(key.Get(), name, value));
  }

  // Starts listening and returns the flags of the next UpdateColorSettings (0: nobody was told).
  uint8_t UpdateAndListen() {
    TKelpApplication::ListenerAdd(&Listener);
    Listener.Changes.clear();
    TKelpApplication::UpdateColorSettings();
    TKelpApplication::ListenerRemove(&Listener);
    EXPECT_LE(Listener.Changes.size(), 1u);
    return Listener.Changes.empty() ? 0 : Listener.Changes.front();
  }

  TTestListener Listener;

private:
  std::wstring FKeyPath;
  TRegKey FUser;
  TKelpWindowColorFunc FSavedWindowColor = nullptr;
};

// The watcher window of this thread (other test processes have theirs on the same desktop).
HWND FindWatcher() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) != L"TGlobalSettings")
          return TRUE;
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Dispatches this thread's messages for Milliseconds, or until Done answers true.
template <class TDone>
void PumpFor(DWORD milliseconds, TDone done) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (!done() && GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

void SendSettingChange(HWND watcher, const wchar_t* text) {
  SendMessageW(watcher, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(text));
}

TEST_F(KelpUIApplication, ABurstOfThemeNotificationsIsToldOnceAfterTheDelay) {
  THangGuard guard;
  TKelpApplication::ListenerAdd(&Listener);  // the first listener starts the watcher
  HWND watcher = FindWatcher();
  ASSERT_NE(nullptr, watcher);
  ASSERT_FALSE(TKelpApplication::IsDarkMode());

  for (uint32_t lightTheme : {0u, 1u}) {
    SCOPED_TRACE(lightTheme);
    WriteDword(PersonalizeKey, L"AppsUseLightTheme", lightTheme);
    Listener.Changes.clear();
    Listener.Times.clear();
    for (int i = 0; i < 5; ++i) {
      SendSettingChange(watcher, L"ImmersiveColorSet");
      Sleep(8);
    }
    const ULONGLONG lastSent = GetTickCount64();
    PumpFor(3000, [&] { return !Listener.Changes.empty(); });
    PumpFor(300, [] { return false; });  // and no second one follows
    ASSERT_EQ(std::vector<uint8_t>{kpAppChangedDarkMode}, Listener.Changes);
    // A timer's tick comes no earlier than its interval (window timers round to 10 ms).
    EXPECT_GE(Listener.Times.front() - lastSent, 80u);
    EXPECT_EQ(lightTheme == 0, TKelpApplication::IsDarkMode());
  }
}

TEST_F(KelpUIApplication, OtherSettingChangesStartNothingButTheDpiIsReadAgain) {
  THangGuard guard;
  TKelpApplication::ListenerAdd(&Listener);
  HWND watcher = FindWatcher();
  ASSERT_NE(nullptr, watcher);
  WriteDword(PersonalizeKey, L"AppsUseLightTheme", 0);
  SendSettingChange(watcher, L"immersivecolorset");  // the comparison is exact
  SendSettingChange(watcher, nullptr);
  EXPECT_EQ(0, DefWindowProcW(watcher, WM_NULL, 0, 0));
  PumpFor(400, [] { return false; });
  EXPECT_TRUE(Listener.Changes.empty());
  EXPECT_FALSE(TKelpApplication::IsDarkMode());

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(dpi, kpDpiForScreen());

  // A system colour change starts the same delayed read.
  SendMessageW(watcher, WM_SYSCOLORCHANGE, 0, 0);
  PumpFor(3000, [&] { return !Listener.Changes.empty(); });
  EXPECT_EQ(std::vector<uint8_t>{kpAppChangedDarkMode}, Listener.Changes);
}

TEST_F(KelpUIApplication, NothingChangedTellsNobody) {
  EXPECT_EQ(0, UpdateAndListen());
  EXPECT_EQ(0, UpdateAndListen());
}

struct TThemeRow {
  const char* Name;
  TColor WindowColor;
  const wchar_t* HighContrastFlags;  // null: no high contrast key
  int AppsLight;                     // -1: value missing; -2: no Personalize key
  int SystemLight;
  uint8_t ThemeOverride;
  bool AppsDark;
  bool SystemDark;
};

TEST_F(KelpUIApplication, ThemeTable) {
  const TThemeRow rows[] = {
      {"no keys: the window colour decides", clWhite, nullptr, -2, -2, 0, false, false},
      {"a dark window colour without keys", clBlack, nullptr, -2, -2, 0, true, true},
      {"apps dark, the system light", clWhite, nullptr, 0, 1, 0, true, false},
      {"the system dark, apps light", clWhite, nullptr, 1, 0, 0, false, true},
      {"missing values mean light", clBlack, nullptr, -1, -1, 0, false, false},
      // High contrast keeps the window colour's answer: the Personalize values are not read.
      {"high contrast on", clBlack, L"1", 1, 1, 0, true, true},
      {"high contrast on, light window", clWhite, L"127", 0, 0, 0, false, false},
      {"high contrast off", clBlack, L"126", 1, 1, 0, false, false},
      {"high contrast flags not a number", clWhite, L"on", 0, 0, 0, true, true},
      {"override light", clWhite, nullptr, 0, 0, 1, false, true},
      {"override dark", clWhite, nullptr, 1, 1, 2, true, false},
  };
  for (const TThemeRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TearDown();
    SetUp();
    GWindowColor = row.WindowColor;
    if (row.HighContrastFlags != nullptr)
      WriteText(HighContrastKey, L"Flags", row.HighContrastFlags);
    if (row.AppsLight != -2) {
      TRegKey key(kpRegCreateKey(HKEY_CURRENT_USER, PersonalizeKey));
      if (row.AppsLight >= 0)
        WriteDword(PersonalizeKey, L"AppsUseLightTheme", row.AppsLight);
      if (row.SystemLight >= 0)
        WriteDword(PersonalizeKey, L"SystemUsesLightTheme", row.SystemLight);
    }
    bool appsDark = !row.AppsDark;
    bool systemDark = !row.SystemDark;
    TGlobalSettings::ReadTheme(appsDark, systemDark);
    if (row.ThemeOverride == 0) {
      EXPECT_EQ(row.AppsDark, appsDark);
      EXPECT_EQ(row.SystemDark, systemDark);
    }

    TKelpApplication::SetThemeOverride(row.ThemeOverride);
    const uint8_t expected = (row.AppsDark ? kpAppChangedDarkMode : 0) | (row.SystemDark ? kpAppChangedSystemDarkMode : 0);
    EXPECT_EQ(expected, UpdateAndListen());
    EXPECT_EQ(row.AppsDark, TKelpApplication::IsDarkMode());
    EXPECT_EQ(row.SystemDark, TKelpApplication::DarkModeForSystem());
  }
}

TEST_F(KelpUIApplication, AccentColor) {
  struct TRow {
    const char* Name;
    int64_t Value;  // -1: no DWM key; -2: the key without the value
    uint32_t Expected;
  };
  const TRow rows[] = {
      {"bytes red, green, blue, alpha from the lowest", 0xFF1C67AC, 0xFFAC671C},
      {"the default value is opaque", 0x00010203, 0xFF030201},
      {"a transparent colour", 0x00332211, 0x00112233},
      {"no key gives Default", -1, TAlphaColor::Default},
      {"a missing value reads 0", -2, TAlphaColor::None},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TearDown();
    SetUp();
    const TAlphaColor before = TKelpApplication::AccentColor();
    if (row.Value >= 0)
      WriteDword(DwmKey, L"AccentColor", static_cast<uint32_t>(row.Value));
    else if (row.Value == -2)
      TRegKey(kpRegCreateKey(HKEY_CURRENT_USER, DwmKey));
    EXPECT_EQ(row.Expected, TGlobalSettings::ReadAccentColor().Value);
    EXPECT_EQ(TAlphaColor(row.Expected) == before ? 0 : kpAppChangedAccentColor, UpdateAndListen());
    EXPECT_EQ(row.Expected, TKelpApplication::AccentColor().Value);
  }
}

// A listener that leaves while it is told: the list it was told from outlives the broadcast.
class TLeavingListener : public TTestListener {
  PLATFORM_CLASS(TLeavingListener, TTestListener)
public:
  void STDMETHODCALLTYPE Changed(uint8_t changes) override {
    TTestListener::Changed(changes);
    TKelpApplication::ListenerRemove(this);
  }
};

TEST_F(KelpUIApplication, TheLastListenerMayLeaveWhileItIsTold) {
  TLeavingListener first;
  TLeavingListener second;
  TKelpApplication::ListenerAdd(&first);
  TKelpApplication::ListenerAdd(&second);
  WriteDword(PersonalizeKey, L"AppsUseLightTheme", 0);
  TKelpApplication::UpdateColorSettings();
  EXPECT_EQ(std::vector<uint8_t>{kpAppChangedDarkMode}, first.Changes);
  EXPECT_EQ(std::vector<uint8_t>{kpAppChangedDarkMode}, second.Changes);
  // Both left; a new listener makes a new list.
  TKelpApplication::ListenerAdd(&Listener);
  WriteDword(PersonalizeKey, L"AppsUseLightTheme", 1);
  TKelpApplication::UpdateColorSettings();
  EXPECT_EQ(std::vector<uint8_t>{kpAppChangedDarkMode}, Listener.Changes);
  EXPECT_EQ(1u, first.Changes.size());
}

TEST_F(KelpUIApplication, AnAccentSchemaAddsItsFlagToADarkModeChange) {
  WriteDword(DwmKey, L"AccentColor", 0xFF1C67AC);
  EXPECT_EQ(kpAppChangedAccentColor, UpdateAndListen());
  EXPECT_FALSE(TKelpApplication::ColorSchema().IsAssigned());

  TKelpApplication::SetColorSchemaUseAccentColor(true);
  EXPECT_EQ(kpAppChangedColorSchema, UpdateAndListen());
  const TKelpColorSchema schema = TKelpColorSchema::CreateFromColor(0xFFAC671C);
  EXPECT_TRUE(schema == TKelpApplication::ColorSchema());

  // The dark skin must be recoloured too.
  WriteDword(PersonalizeKey, L"AppsUseLightTheme", 0);
  EXPECT_EQ(kpAppChangedDarkMode | kpAppChangedColorSchema, UpdateAndListen());

  // Without an accent colour the schema is unassigned again.
  kpRegDeleteKeyRecursive(HKEY_CURRENT_USER, DwmKey);
  EXPECT_EQ(kpAppChangedAccentColor | kpAppChangedColorSchema, UpdateAndListen());
  EXPECT_FALSE(TKelpApplication::ColorSchema().IsAssigned());
}

TEST(KelpUIApplicationPlatform, TargetDpiFontAndOwnerWindow) {
  TOwned<TForm> form(New<TForm>(nullptr));
  EXPECT_EQ(kpDpiForForm(form.get()), TKelpApplication::GetTargetDPI(form.get()));
  TKelpApplication::SetTargetDPIOverride(144);
  EXPECT_EQ(144, TKelpApplication::GetTargetDPI(form.get()));
  TKelpApplication::SetTargetDPIOverride(0);

  ASSERT_NE(nullptr, Application());
  EXPECT_EQ(Application()->DefaultFont(), TKelpApplication::GetDefaultFont());
  EXPECT_EQ(Application()->Handle(), TKelpApplication::GetHandle());  // no main form
  Application()->SetMainForm(form.get());
  const HWND formWindow = form->Handle();
  EXPECT_EQ(formWindow, TKelpApplication::GetHandle());
  Application()->SetMainForm(nullptr);
  EXPECT_EQ(Application()->Handle(), TKelpApplication::GetHandle());
}

TEST(KelpUIApplicationPlatform, AModalStateDisablesTheTaskWindowsUntilItEnds) {
  {
    TOwned<TForm> form(New<TForm>(nullptr));
    // Without a caption and never active: Wine waits for a window manager to take such a
    // window away.
    form->SetBorderStyle(bsNone);
    form->SetBounds(500, 300, 200, 120);
    ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
    ASSERT_TRUE(IsWindowEnabled(form->Handle()));
    TTaskWindowList windows;
    TKelpApplication::ModalStarted(windows);
    EXPECT_EQ(1, Application()->ModalLevel());
    EXPECT_FALSE(IsWindowEnabled(form->Handle()));
    EXPECT_NE(windows.end(), std::find(windows.begin(), windows.end(), form->Handle()));
    TKelpApplication::ModalFinished(windows);
    EXPECT_EQ(0, Application()->ModalLevel());
    EXPECT_TRUE(IsWindowEnabled(form->Handle()));
    EXPECT_TRUE(windows.empty());
    ShowWindow(form->Handle(), SW_HIDE);
  }
  // The system lets go of the window's drawing surface while it handles the messages that follow.
  Application()->ProcessMessages();
}

}  // namespace
