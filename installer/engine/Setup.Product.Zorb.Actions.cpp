#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.Math.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"

#include <initializer_list>

void TSetupActionPending::Execute() { RaiseFmt<ENotImplemented>(L"%s is not available in this build", ClassName()); }

// ---- Configuration, shell integration, shortcuts and the add-on offer -------------------------

namespace {

// The user's integration choices, section Integration of the options.
struct TIntegrationChoices {
  bool IntegrateToWindows;
  bool RegisterContextMenu;
  bool AssociateWithFiles;
  bool ShortcutDesktop;
  bool ShortcutStartMenu;
};

TIntegrationChoices ReadIntegrationChoices() {
  TKelpIniFile& settings = TSetupAction::Settings();
  const bool portable = SetupContext().HasOption(soPortable);
  auto read = [&settings](const wchar_t* key, bool defaultValue) {
    return settings.ReadBool(L"Integration", key, defaultValue);
  };
  return {read(L"IntegrateToWindows", true), read(L"RegisterContextMenu", true), read(L"AssociateWithFiles", true),
          read(L"ShortcutDesktop", !portable), read(L"ShortcutStartMenu", !portable)};
}

// The add-on offer's choices, section Common of the options.
struct TAddonChoices {
  bool Viewer;
  bool Extensions;
  bool Shortcuts;

  bool Any() const noexcept { return Viewer || Extensions || Shortcuts; }
};

TAddonChoices ReadAddonChoices() {
  TKelpIniFile& settings = TSetupAction::Settings();
  return {settings.ReadBool(L"Common", L"AddonsViewer", false), settings.ReadBool(L"Common", L"AddonsExtensions", false),
          settings.ReadBool(L"Common", L"AddonsShortcuts", false)};
}

std::wstring ProductExecutable() { return SetupContext().DestPath() + L"Zorb.exe"; }

// "C:\..." or a UNC name: a link name that is anything else would land relative to whatever
// folder the worker happens to have as its current one.
bool IsAbsolutePath(const std::wstring& path) {
  if (kpIsUNCPath(path))
    return path.size() > 2;
  return path.size() > 2 && path[1] == L':' && path[2] == L'\\';
}

// Every switch is preceded by one space.
std::wstring IntegrationSwitches(const TIntegrationChoices& choices) {
  std::wstring switches;
  if (choices.IntegrateToWindows)
    switches += L" /REG=L1 /REG=D1 /REG=R1";
  if (choices.RegisterContextMenu)
    switches += L" /REG=M1";
  if (choices.AssociateWithFiles) {
    switches += L" /REG=R2";
    if (kpIsWindowsVersionOrLater(6, 2) && !SetupContext().HasOption(soAuto))
      switches += L" /REG_UI";
  }
  return switches;
}

// The switch texts of addons.ini, each followed by one space, for the choices made.
std::wstring AddonSwitches(const TKelpStringList& addons, const TAddonChoices& choices) {
  std::wstring switches;
  if (!choices.Extensions)
    switches += addons.GetValue(L"P1") + L" ";
  if (choices.Viewer)
    switches += addons.GetValue(L"P2") + L" ";
  if (choices.Shortcuts)
    switches += addons.GetValue(L"P3") + L" ";
  return switches;
}

// A summary section of Page (its title under SectionKey) with the items whose choice is on.
struct TChosenItem {
  bool Chosen;
  const wchar_t* Key;
};
void AddChosenItems(TSetupSummaryBuilder& builder, const wchar_t* page, const wchar_t* sectionKey,
                    std::initializer_list<TChosenItem> items) {
  builder.AddLocalizedSection(page, sectionKey);
  for (const TChosenItem& item : items)
    if (item.Chosen)
      builder.AddLocalizedItem(page, item.Key);
}

}  // namespace

void TSetupActionConfig::Execute() {
  SetStatus(GetCommonString(L"A6"));
  const std::wstring fileName = SetupContext().DestPath() + L"Zorb.ini";
  TOwned<TKelpIniFile> config(New<TKelpIniFile>(fileName, false));
  config->WriteSectionText(L"Integration", Settings().ReadSectionText(L"Integration"));
  config->DeleteSection(L"System");
  config->WriteString(L"System", L"ID", kpCreateGUIDString());
  config->WriteString(L"System", L"DefaultLang", Resources().LanguageName() + L".lng");
  config->WriteString(L"System", L"UserMode", SetupContext().HasOption(soPortable) ? L"0" : L"1");
  config->WriteInteger(L"System", L"Version", ProductInfo().GetProductVersionId());
  // The product and the next installer read this file: a configuration that did not reach the
  // disk is a failed installation, not a quiet one.
  if (!config->UpdateFile()) {
    const DWORD error = GetLastError();
    RaiseFmt<EInstallerInstallError>(L"Cannot create file \"%s\". %s", fileName, SysErrorMessage(error));
  }
}

void TSetupActionIntegrate::Execute() {
  const std::wstring exe = ProductExecutable();
  if (!kpFileExists(exe))
    return;
  const std::wstring switches = IntegrationSwitches(ReadIntegrationChoices());
  if (switches.empty())
    return;
  TKelpProcess::Execute(L"\"" + exe + L"\" /SKIPUAC " + switches, kpExecuteWait | kpExecuteShowWindow);
}

void TSetupActionIntegrate::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TIntegrationChoices choices = ReadIntegrationChoices();
  AddChosenItems(builder, L"PageIntegration", L"LB2",
                 {{choices.IntegrateToWindows, L"CB4"}, {choices.RegisterContextMenu, L"CB5"},
                  {choices.AssociateWithFiles, L"CB3"}});
}

TSetupActionShortcuts::TSetupActionShortcuts() : FLocations(MakeOwned<TKelpStringList>()) {}

void TSetupActionShortcuts::Execute() {
  SetStatus(GetCommonString(L"A2"));
  const TIntegrationChoices choices = ReadIntegrationChoices();
  FLocations->Clear();
  if (choices.ShortcutDesktop)
    FLocations->Add(L"$DESKTOP");
  if (choices.ShortcutStartMenu)
    FLocations->Add(L"$STARTMENU");
  const TSetupScriptGroup& shortcuts = Script().Shortcuts();
  const int count = shortcuts.GetCount();
  for (int i = 0; i < count; ++i) {
    CreateShortcut(*shortcuts.GetItem(i));
    SetProgress(kpMulDiv(i + 1, 100, count));
  }
}

void TSetupActionShortcuts::CreateShortcut(const TSetupScriptFile& entry) {
  const std::wstring name = kpUpperCase(entry.Name);
  bool located = false;
  for (int i = 0; i < FLocations->Count() && !located; ++i)
    located = name.find(FLocations->GetString(i)) != std::wstring::npos;
  if (!located)
    return;
  const std::wstring source = entry.GetSourceName();
  // From Windows 8 on the Start screen and the taskbar take only links to programs.
  if (kpIsWindowsVersionOrLater(6, 2) && !kpIsFileExtInMask(L"*.exe;", kpExtractFileExt(source)))
    return;
  const std::wstring linkName = Resources().ExpandPath(entry.Name);
  if (!IsAbsolutePath(linkName) || !kpForceDirectories(kpExtractFilePath(linkName)))
    return;
  const std::wstring target = Resources().ExpandPath(source);
  std::wstring stored;
  if (kpFileExists(linkName) && ShellParseLink(linkName, stored) && kpSameText(stored, target))
    return;
  ShellCreateLink(linkName, target);
}

void TSetupActionShortcuts::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TIntegrationChoices choices = ReadIntegrationChoices();
  AddChosenItems(builder, L"PageIntegration", L"LB1", {{choices.ShortcutDesktop, L"CB1"}, {choices.ShortcutStartMenu, L"CB2"}});
}

void TSetupActionUpdateShellCache::Execute() { ShellNotifyAssocChanged(); }

// The offer runs elevated, so its file goes where no user can swap it (a folder of its own that
// only administrators can change) and is held against writing and deletion while it starts. The
// write handle is closed first because the loader's own open shares reading only.
void TSetupActionAddonsInstall::Execute() {
  const TAddonChoices choices = ReadAddonChoices();
  if (!choices.Any())
    return;
  TOwned<TKelpStringList> addons = Resources().LoadStrings(L"addons.ini");
  const std::wstring entry = addons->GetValue(L"P4");
  TOwned<TMemoryStream> installer = Resources().GetFile(entry);
  const std::wstring parameters = Format(addons->GetValue(L"CL"), AddonSwitches(*addons, choices));
  const std::wstring target = CreateSetupTempFolder() + kpExtractFileName(entry);
  installer->SaveToFile(target);
  const TFileHandle held(kpFileCreate(target, fmOpenRead | fmShareDenyWrite));
  if (!held)
    RaiseFileOpenError(target, GetLastError());
  ShellExecuteNow(target, parameters);
}

void TSetupActionAddonsInstall::PopulateSummary(TSetupSummaryBuilder& builder) {
  const TAddonChoices choices = ReadAddonChoices();
  AddChosenItems(builder, L"PageAddons", L"Title",
                 {{choices.Viewer, L"CB1"}, {choices.Extensions, L"CB2"}, {choices.Shortcuts, L"CB3"}});
}
