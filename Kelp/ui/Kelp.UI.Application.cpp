/*
 * Keeps the process-wide colour settings (accent colour, dark mode of applications and system,
 * colour schema) and tells registered listeners which of them changed. A utility window receives
 * the system's broadcasts and restarts a short timer; its tick reads the registry again, compares
 * the result with the shared state, stores the differences and sends them out as one bit mask.
 * Starting the service does the first reading directly, without the timer. The remaining functions
 * answer questions about DPI, font and window handle, and bracket modal dialogs, working from the
 * application object where there is one.
 */
#include "Kelp.UI.Application.h"

#include "Kelp.Timers.h"
#include "Kelp.Utils.DPIAware.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"

#include <cwchar>

namespace {

const wchar_t* const HighContrastKey = L"Control Panel\\Accessibility\\HighContrast";
const wchar_t* const PersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* const DwmKey = L"Software\\Microsoft\\Windows\\DWM\\";

constexpr uint32_t UpdateDelay = 100;  // ms after the last notification of a burst
constexpr int ListenerCapacity = 4096;

TColor SystemWindowColor() { return ColorToRGB(clWindow); }

// The class state. Trivially destructible apart from the owners, which are empty once the stop
// routine ran.
struct TApplicationState {
  TAlphaColor AccentColor = TAlphaColor::None;
  bool DarkMode = false;
  bool DarkModeForSystem = false;
  // 1 forces light and 2 forces dark for applications; any other value follows the system. The
  // system's own flag is not affected.
  uint8_t ThemeOverride = 0;
  bool ColorSchemaUseAccentColor = false;
  TKelpColorSchema ColorSchema = TKelpColorSchema::Default();
  // 0 means no override: GetTargetDPI then asks for the form's DPI.
  int TargetDPIOverride = 0;
  TOwned<TKelpListenerList> Listeners;
  // Broadcasts running now: the list outlives them even when its last listener leaves inside one.
  int Broadcasts = 0;
};
TApplicationState GState;

// The timer and the watcher of a started process. The watcher is a top-level window, which a
// process without a display cannot make: it arises with the first listener, since nothing needs
// the system's broadcasts before something is shown.
class TApplicationSettingsService : public TObject {
  PLATFORM_CLASS(TApplicationSettingsService, TObject)
public:
  TApplicationSettingsService()
      : FUpdateTimer(TKelpTimer::CreateEx(TNotifyEvent::Bind<&TApplicationSettingsService::UpdateTimerTick>(this),
                                          UpdateDelay)) {}

  // Called for each added listener but makes the window once. Its callback only restarts the
  // timer, so notifications at 0, 40 and 90 ms lead to a single update at about 190 ms.
  void WatchSystem() {
    if (FSettings == nullptr)
      FSettings.reset(New<TGlobalSettings>(TDelegate<void()>::Bind<&TKelpTimer::Restart>(FUpdateTimer.get())));
  }

private:
  TOwned<TKelpTimer> FUpdateTimer;
  TOwned<TGlobalSettings> FSettings;  // freed before the timer it restarts

  void UpdateTimerTick(TObject* /*sender*/) {
    // Stopped first, which makes the timer one-shot. Stopping it after the update would cancel a
    // restart caused by a notification that arrives while listeners are working.
    FUpdateTimer->Stop();
    TKelpApplication::UpdateColorSettings();
  }
};
TApplicationSettingsService* GService = nullptr;

// Called after a removal and at the end of a broadcast, so a list emptied by its own listeners
// goes only when the outermost broadcast is over.
void FreeListenersWhenEmpty() {
  if (GState.Listeners != nullptr && GState.Broadcasts == 0 && GState.Listeners->GetCount() == 0)
    GState.Listeners.reset();
}

void NotifyListeners(uint8_t changes) {
  if (GState.Listeners == nullptr)
    return;
  ++GState.Broadcasts;
  // A destructor does the counting down, so the count stays right when a listener raises an
  // exception.
  struct TEnd {
    ~TEnd() {
      --GState.Broadcasts;
      FreeListenersWhenEmpty();
    }
  } end;
  GState.Listeners->ForEach<IKelpApplicationListener>(
      [changes](IKelpApplicationListener* listener) { listener->Changed(changes); });
}

// A DWORD value of an open key; Missing when it is not there.
uint32_t ReadDword(const TRegKey& key, const wchar_t* name, uint32_t missing) {
  // The casts keep all 32 bits: 0xFFD47800 passes through as a negative integer and comes back
  // unchanged.
  return static_cast<uint32_t>(kpRegReadInt(key.Get(), name, static_cast<int32_t>(missing)));
}

bool IsHighContrastOn() {
  TRegKey key(kpRegOpenKeyRead(HKEY_CURRENT_USER, HighContrastKey));
  if (!key)
    return false;
  // The value is text holding a number whose lowest bit says that high contrast is on: "127" means
  // on, "126" off. Text that is not a number counts as off.
  int32_t flags = 0;
  if (!kpTryStrToInt(kpRegReadStr(key.Get(), L"Flags"), flags))
    flags = 0;
  return (flags & 1) != 0;
}

}  // namespace

// ReadTheme calls through this pointer, so replacing it changes which colour decides dark mode
// under high contrast or without the theme key.
TKelpWindowColorFunc kpWindowColor = &SystemWindowColor;

// ---- TKelpApplication --------------------------------------------------------------------------

TAlphaColor TKelpApplication::AccentColor() noexcept { return GState.AccentColor; }
bool TKelpApplication::IsDarkMode() noexcept { return GState.DarkMode; }
bool TKelpApplication::DarkModeForSystem() noexcept { return GState.DarkModeForSystem; }
TKelpColorSchema TKelpApplication::ColorSchema() noexcept { return GState.ColorSchema; }
uint8_t TKelpApplication::ThemeOverride() noexcept { return GState.ThemeOverride; }
// Only stores the value; it takes effect at the next UpdateColorSettings. The same holds for
// SetColorSchemaUseAccentColor, while a DPI override counts from the next GetTargetDPI.
void TKelpApplication::SetThemeOverride(uint8_t value) noexcept { GState.ThemeOverride = value; }
bool TKelpApplication::ColorSchemaUseAccentColor() noexcept { return GState.ColorSchemaUseAccentColor; }
void TKelpApplication::SetColorSchemaUseAccentColor(bool value) noexcept { GState.ColorSchemaUseAccentColor = value; }
int TKelpApplication::TargetDPIOverride() noexcept { return GState.TargetDPIOverride; }
void TKelpApplication::SetTargetDPIOverride(int value) noexcept { GState.TargetDPIOverride = value; }

void TKelpApplication::ListenerAdd(IKelpApplicationListener* listener) {
  // Before the service starts, a listener is registered without a watcher window; the window then
  // comes with the first listener added after the start.
  if (GService != nullptr)
    GService->WatchSystem();
  if (GState.Listeners == nullptr)
    GState.Listeners.reset(New<TKelpListenerList>(ListenerCapacity));
  GState.Listeners->Add(listener);
}

void TKelpApplication::ListenerRemove(IKelpApplicationListener* listener) {
  if (GState.Listeners == nullptr)
    return;
  GState.Listeners->Remove(listener);
  FreeListenersWhenEmpty();
}

void TKelpApplication::UpdateColorSettings() {
  uint8_t changes = 0;

  bool appsDark = false;
  bool systemDark = false;
  TGlobalSettings::ReadTheme(appsDark, systemDark);
  if (GState.ThemeOverride == 1)
    appsDark = false;
  else if (GState.ThemeOverride == 2)
    appsDark = true;

  const TAlphaColor accentColor = TGlobalSettings::ReadAccentColor();
  if (accentColor != GState.AccentColor) {
    GState.AccentColor = accentColor;
    changes |= kpAppChangedAccentColor;
  }
  if (GState.ColorSchemaUseAccentColor) {
    // Built from the stored accent colour, so the block above must run first. With the option off,
    // the last schema stays as it is.
    const TKelpColorSchema schema = TKelpColorSchema::CreateFromColor(GState.AccentColor);
    if (!(schema == GState.ColorSchema)) {
      GState.ColorSchema = schema;
      changes |= kpAppChangedColorSchema;
    }
  }
  if (systemDark != GState.DarkModeForSystem) {
    GState.DarkModeForSystem = systemDark;
    changes |= kpAppChangedSystemDarkMode;
  }
  if (appsDark != GState.DarkMode) {
    GState.DarkMode = appsDark;
    changes |= kpAppChangedDarkMode;
    // The newly loaded skin must be recoloured.
    if (GState.ColorSchema.IsAssigned())
      changes |= kpAppChangedColorSchema;
  }

  // Listeners are told once, after all fields are stored, so they can read any setting and find
  // its new value. Switching to dark with a schema assigned sends both the dark-mode and the
  // schema bit in one call.
  if (changes != 0)
    NotifyListeners(changes);
}

int TKelpApplication::GetTargetDPI(TCustomForm* form) {
  return GState.TargetDPIOverride != 0 ? GState.TargetDPIOverride : kpDpiForForm(form);
}

TFont* TKelpApplication::GetDefaultFont() noexcept {
  TApplication* application = Application();
  return application != nullptr ? application->DefaultFont() : nullptr;
}

HWND TKelpApplication::GetHandle() {
  TApplication* application = Application();
  if (application == nullptr)
    return nullptr;
  // The main form counts only once its window exists; until then the application's own handle is
  // returned.
  if (TCustomForm* mainForm = application->MainForm(); mainForm != nullptr && mainForm->HandleAllocated())
    return mainForm->Handle();
  return application->Handle();
}

void TKelpApplication::ModalStarted(TTaskWindowList& windowList) {
  if (TApplication* application = Application())
    application->ModalStarted();
  // The list records what was disabled here, so the same one must be passed to ModalFinished.
  windowList = DisableTaskWindows(nullptr);
}

void TKelpApplication::ModalFinished(TTaskWindowList& windowList) {
  EnableTaskWindows(windowList);
  if (TApplication* application = Application())
    application->ModalFinished();
  // Emptied so that a repeated call has no windows left to enable.
  windowList.clear();
}

// ---- TGlobalSettings ---------------------------------------------------------------------------

TGlobalSettings::TGlobalSettings(TDelegate<void()> onChange) : FOnChange(onChange) {
  // The window procedure is bound to this object, so the window must not outlive it; the
  // destructor destroys it.
  FHandle = kpCreateUtilWindow(TKelpWndMethod::Bind<&TGlobalSettings::WndProc>(this), L"TGlobalSettings", false);
}

TGlobalSettings::~TGlobalSettings() { kpDestroyUtilWindow(FHandle); }

void TGlobalSettings::NotifyChange() noexcept {
  // Caught here: the utility window's own catch would hand it to the application's handler.
  try {
    if (FOnChange)
      FOnChange();
  } catch (...) {
  }
}

void TGlobalSettings::WndProc(TMessage& message) {
  if (message.Msg == WM_SYSCOLORCHANGE) {
    NotifyChange();
  } else if (message.Msg == WM_SETTINGCHANGE) {
    // Done for every settings change, before the text is examined, so that the screen's DPI is
    // read anew whatever the change was about.
    TScreen::ResetPixelsPerInch();
    // LParam may be null or name the changed area. Only "ImmersiveColorSet" concerns colours here;
    // "Environment", for example, causes no update.
    const auto* text = reinterpret_cast<const wchar_t*>(message.LParam);
    if (text != nullptr && std::wcscmp(text, L"ImmersiveColorSet") == 0)
      NotifyChange();
  }
  kpDefWindowProc(FHandle, message);
}

void TGlobalSettings::ReadTheme(bool& appsDark, bool& systemDark) {
  // Both results are set before the early returns. Under high contrast the brightness of the
  // window colour decides and the theme values are ignored.
  appsDark = TKelpColors::IsDark(kpWindowColor());
  systemDark = appsDark;
  if (IsHighContrastOn())
    return;
  TRegKey key(kpRegOpenKeyRead(HKEY_CURRENT_USER, PersonalizeKey));
  if (!key)
    return;
  // A missing value reads as 1, that is light; the window colour is the fallback only when the key
  // itself cannot be opened.
  appsDark = ReadDword(key, L"AppsUseLightTheme", 1) == 0;
  systemDark = ReadDword(key, L"SystemUsesLightTheme", 1) == 0;
}

TAlphaColor TGlobalSettings::ReadAccentColor() {
  TRegKey key(kpRegOpenKeyRead(HKEY_CURRENT_USER, DwmKey));
  if (!key)
    return TAlphaColor::Default;
  const uint32_t value = ReadDword(key, L"AccentColor", 0);
  // Default is the answer for a key that cannot be opened; a stored value equal to it is returned
  // as an opaque 03 02 01 instead.
  if (value == TAlphaColor::Default)
    return TAlphaColor::FromARGB(255, 0x03, 0x02, 0x01);
  // The registry holds alpha, blue, green, red from the highest byte down, so red and blue change
  // places: 0xFFD47800 becomes alpha FF, red 00, green 78, blue D4.
  return TAlphaColor::FromARGB(uint8_t(value >> 24), uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16));
}

// ---- Start and stop ----------------------------------------------------------------------------

void kpStartApplicationSettings() {
  if (GService != nullptr)
    return;
  GService = New<TApplicationSettingsService>();
  // Fills the state before the start returns; listeners registered earlier hear of the changes
  // from here.
  TKelpApplication::UpdateColorSettings();
}

void kpStopApplicationSettings() noexcept {
  // Takes the watcher and any pending update with it. The state keeps its last values, and
  // listeners can still be removed afterwards.
  kpFreeAndNil(GService);
}
