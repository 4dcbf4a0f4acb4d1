#pragma once
// The process-wide hub of the settings that the system changes under a running program: whether
// apps are dark, whether the shell is dark, the accent colour and the colour schema made from it.
// A hidden window watches the system; a burst of notifications is debounced into one re-read
// 100 ms after the last of them, and every IKelpApplicationListener is told once which values
// changed.
//
// Lifecycle, all on the main thread:
//   kpStartApplicationSettings();  inside kpStartUIServices: the timer and one read (no listener
//                                  is registered yet, so nobody is told)
//   TKelpApplication::ListenerAdd(listener) ... ListenerRemove(listener)
//                                  the first listener makes the watcher window, which a process
//                                  that shows nothing (and may have no display) never makes
//   kpStopApplicationSettings();   inside kpStopUIServices: the watcher and the timer are freed
#include "Kelp.Classes.ListenerList.h"
#include "Kelp.Graphics.h"
#include "Platform.Delegates.h"
#include "Platform.Forms.h"

#include <cstdint>

// What UpdateColorSettings tells the listeners; the flags of one change are combined.
constexpr uint8_t kpAppChangedDarkMode = 1;        // DarkMode (with 8 while a schema is assigned)
constexpr uint8_t kpAppChangedSystemDarkMode = 2;  // DarkModeForSystem
constexpr uint8_t kpAppChangedAccentColor = 4;     // AccentColor
constexpr uint8_t kpAppChangedColorSchema = 8;     // ColorSchema changed or must be applied again
constexpr uint8_t kpAppChangedTargetDpi = 16;      // rescale to the target DPI (never sent here)

// Forms and the root skin collection: told on the main thread, with the flags above.
struct IKelpApplicationListener : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE Changed(uint8_t changes) = 0;
protected:
  ~IKelpApplicationListener() = default;
};
PLATFORM_INTERFACE_GUID(IKelpApplicationListener, 0x87E7C980, 0x20D9, 0x4F0E, 0xBB, 0xCF, 0xA5, 0x66, 0x06, 0x15, 0xC8,
                        0x06)

// Class state and operations only; main thread only.
class TKelpApplication {
public:
  TKelpApplication() = delete;

  // --- Properties ---
  // 0 until the first read.
  static TAlphaColor AccentColor() noexcept;
  // The theme the application uses, and the theme of the system shell.
  static bool IsDarkMode() noexcept;
  static bool DarkModeForSystem() noexcept;
  // Unassigned unless ColorSchemaUseAccentColor.
  static TKelpColorSchema ColorSchema() noexcept;
  // 0 follows the system, 1 is always light, 2 always dark; taken by the next
  // UpdateColorSettings. Nothing in the installer changes it.
  static uint8_t ThemeOverride() noexcept;
  static void SetThemeOverride(uint8_t value) noexcept;
  // When set, the next UpdateColorSettings makes ColorSchema from the accent colour. False;
  // nothing in the installer sets it.
  static bool ColorSchemaUseAccentColor() noexcept;
  static void SetColorSchemaUseAccentColor(bool value) noexcept;
  // 0 is none. Nothing in the installer sets it.
  static int TargetDPIOverride() noexcept;
  static void SetTargetDPIOverride(int value) noexcept;

  // --- Operations ---
  // The list is made on the first addition (capacity 4096) and freed when the last listener
  // leaves. A listener registers before it can be told and leaves before it is freed.
  static void ListenerAdd(IKelpApplicationListener* listener);
  static void ListenerRemove(IKelpApplicationListener* listener);
  // Reads the theme, the accent colour and (when asked for) the schema, stores what differs and
  // tells every listener once with the collected flags, none when nothing changed. What a
  // listener raises ends the broadcast and reaches the caller.
  static void UpdateColorSettings();
  // TargetDPIOverride when not 0, else the DPI of the monitor of the form's normal position.
  static int GetTargetDPI(TCustomForm* form);
  // The platform application's default font; null without the application.
  static TFont* GetDefaultFont() noexcept;
  // The owner of top-level popups and dialogs: the main form's window (the main form has the
  // taskbar button), else the application's window; 0 without the application.
  static HWND GetHandle();
  // Around a system dialog: ModalStarted tells the application that a modal state began and
  // disables the thread's task windows, which it returns in WindowList; ModalFinished enables
  // those again, tells the application that the state ended and clears the list.
  static void ModalStarted(TTaskWindowList& windowList);
  static void ModalFinished(TTaskWindowList& windowList);
};

// The system watcher: a hidden top-level window of the class "TGlobalSettings" that receives the
// system's broadcasts. WM_SYSCOLORCHANGE calls OnChange; WM_SETTINGCHANGE resets the screen's DPI
// (TScreen::ResetPixelsPerInch) and calls OnChange when its text is exactly "ImmersiveColorSet".
// What OnChange raises is swallowed; every message then reaches the default procedure.
class TGlobalSettings : public TObject {
  PLATFORM_CLASS(TGlobalSettings, TObject)
public:
  // Makes the window (EInvalidOperation off the main thread; a window the system refuses leaves
  // Handle 0 and raises nothing).
  explicit TGlobalSettings(TDelegate<void()> onChange);
  ~TGlobalSettings() override;
  TGlobalSettings(const TGlobalSettings&) = delete;
  TGlobalSettings& operator=(const TGlobalSettings&) = delete;

  HWND Handle() const noexcept { return FHandle; }

  // AppsDark and SystemDark: both dark when the window colour is (lightness below 0.45); a high
  // contrast theme keeps that answer, otherwise the Personalize values decide (missing is light).
  static void ReadTheme(bool& appsDark, bool& systemDark);
  // The DWM accent colour (bytes red, green, blue, alpha from the lowest; 0x00010203 taken as
  // opaque); Default when the key does not open.
  static TAlphaColor ReadAccentColor();

private:
  HWND FHandle = nullptr;
  TDelegate<void()> FOnChange;

  void WndProc(TMessage& message);
  void NotifyChange() noexcept;
};

// Where ReadTheme takes the window background's colour (RGB); a test replaces it and restores it.
// The default is ColorToRGB(clWindow).
using TKelpWindowColorFunc = TColor (*)();
extern TKelpWindowColorFunc kpWindowColor;

// Makes the timer and reads the settings once; the watcher comes with the first listener. Main
// thread; raises what the timer raises. Twice does nothing.
void kpStartApplicationSettings();
// Frees the watcher and the timer. Never raises; nothing when not started.
void kpStopApplicationSettings() noexcept;
