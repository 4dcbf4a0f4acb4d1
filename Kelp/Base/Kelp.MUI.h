#pragma once
// The process-wide language file: an INI file (".lng") loaded from the "Langs" folder beside the
// executable, filled up with the English file's keys, with "\n" in values read as CR LF. A load
// sets the fallback code page of text decoding from File/ANSICP and tells the listeners and every
// form of the screen (message WM_KELP_LANG_CHANGED). Loading and notifying run on the main thread.
#include "Kelp.Classes.ListenerList.h"
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Classes.StringList.h"
#include "Platform.Graphics.Icon.h"

#include <cstdint>
#include <string>

// Sent (Perform), with both parameters 0, to every form of TScreen's list after a language file
// was loaded.
constexpr UINT WM_KELP_LANG_CHANGED = WM_USER + 101;

struct IKelpLocalizableComponent : public IPlatformUnknown {
  // Re-reads the component's texts from the language file under Section.
  virtual void STDMETHODCALLTYPE Localize(const std::wstring& section) = 0;
protected:
  ~IKelpLocalizableComponent() = default;
};
PLATFORM_INTERFACE_GUID(IKelpLocalizableComponent, 0x4B656C70, 0x4D55, 0x4943, 0x6F, 0x6D, 0x70, 0x6F, 0x6E, 0x65,
                        0x6E, 0x74)

struct IKelpLocalizationListener : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE LangChanged() = 0;
protected:
  ~IKelpLocalizationListener() = default;
};
PLATFORM_INTERFACE_GUID(IKelpLocalizationListener, 0x5A92CDBE, 0xDBF8, 0x42EE, 0x96, 0x61, 0x2D, 0x63, 0x92, 0x61,
                        0x8D, 0x64)

struct IKelpLocalizationListener2 : public IKelpLocalizationListener {
  virtual void STDMETHODCALLTYPE LangLoaded() = 0;
protected:
  ~IKelpLocalizationListener2() = default;
};
PLATFORM_INTERFACE_GUID(IKelpLocalizationListener2, 0xAB6E20E3, 0x32B9, 0x49F6, 0x93, 0x09, 0xB1, 0xB3, 0xBF, 0xFA,
                        0x06, 0x33)

struct IKelpLocalizationListener3 : public IKelpLocalizationListener {
  virtual void STDMETHODCALLTYPE LangApplying() = 0;
protected:
  ~IKelpLocalizationListener3() = default;
};
PLATFORM_INTERFACE_GUID(IKelpLocalizationListener3, 0xEED7CE81, 0x1E91, 0x4382, 0xA3, 0xEF, 0x46, 0xBA, 0x99, 0x5E,
                        0x3C, 0xF5)

struct TKelpLocalizationInfo {
  std::wstring Author;
  int32_t LangId = 0;
  std::wstring Name;
  int32_t VersionId = 0;
};

class TKelpLocalization : public TKelpIniFile {
  PLATFORM_CLASS(TKelpLocalization, TKelpIniFile)
public:
  // Never auto-saves, whatever AutoSave says: a language file is not written back.
  explicit TKelpLocalization(const std::wstring& fileName = L"", bool autoSave = false);
  ~TKelpLocalization() override;

  TKelpListenerList* Listeners() const noexcept { return FListeners.get(); }

  // Name is a file inside the languages folder; FileName becomes the full name. A file that does
  // not open leaves the object empty and notifies without the English merge.
  void LoadFromFile(const std::wstring& name) override;
  // Decodes and parses, applies File/ANSICP when it is a valid code page (otherwise, and when
  // absent, the platform default), then NotifyChanged. Listener and form errors propagate.
  void LoadFromStream(TStream& stream) override;
  // "\n" in a found value becomes CR LF.
  bool TryReadString(const std::wstring& section, const std::wstring& key, std::wstring& value) override;

  // Merges english.lng (not for english.lng or russian.lng themselves), then tells the listeners
  // (LangLoaded, LangApplying), the registered forms, and the listeners again (LangChanged).
  void NotifyChanged();
  std::wstring GetShortFileName() const;

private:
  TOwned<TKelpListenerList> FListeners;
  bool FStreamLoaded = false;

  void NotifyListeners();
};

// Makes the object that LangFile holds; TKelpLocalization in memory unless replaced.
using TKelpLocalizationClass = TKelpLocalization* (*)();
extern TKelpLocalizationClass LangFileClass;

// The process-wide language file, made on first use, freed by kpFreeLangFile at shutdown.
TKelpLocalization* LangFile();
void kpFreeLangFile() noexcept;
// LangFile's ReadString, "\n" decoded.
std::wstring LangGet(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue);
// Section + "." + Name; Section alone for an empty Name.
std::wstring LangSubSection(const std::wstring& section, const std::wstring& name);
// Strings[i] := the value of "i[<i>]" in Section, for every item that has one.
void LangApplyToItems(const std::wstring& section, TKelpStringList& strings);
// Author, LangId, Name and VersionId of section "File" (empty and 0 when absent); always True.
bool LangGetInfo(TKelpIniFile& ini, TKelpLocalizationInfo& info);
// The same, and the language's flag: the key "Icon" of section "File" (the .ico file's bytes in
// hexadecimal) loaded into Icon, at the size Icon was set to look for (TIcon::SetSize). Without
// the key, or with data that is no icon, Icon is left empty, never with an earlier file's flag.
bool LangGetInfo(TKelpIniFile& ini, TKelpLocalizationInfo& info, TIcon& icon);

// The executable's folder + "Langs\". SetLangsFolder replaces it (a trailing delimiter is kept
// as given).
const std::wstring& LangsFolder();
void SetLangsFolder(const std::wstring& folder);
