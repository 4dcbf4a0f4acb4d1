/*
 * Answers the setup engine's questions about one product: where a copy may already be, what the
 * destination holds, and which actions and pages a run consists of. Load reads the destination
 * into FConfig and FInstalled, and the version, update and portable answers come from that state,
 * so they are as old as the last Load. The search for a copy elsewhere keeps no state and runs
 * afresh on each call. Both lists follow the options and the removal mode at the moment they are
 * populated.
 */
#include "Setup.Product.Zorb.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Strings.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.Actions.h"

TProductInfoZorb::TPageClasses TProductInfoZorb::PageClasses;

namespace {

enum class TFoundBy : uint8_t { Nothing, UninstallEntry, RunningProgram };

// The result tells how the path was found because GetDefaultPath accepts a running program's
// folder on stricter terms than an uninstall entry.
TFoundBy FindInstallation(std::wstring& path) {
  path.clear();
  if (TSetupAppRepo::FindInstallPath(L"Zorb", path) || TSetupAppRepo::FindInstallPath(L"Zorb3", path))
    return TFoundBy::UninstallEntry;
  std::wstring program;
  if (kpGetWindowProcessFileName(kpFindWindow(L"TZorbMainForm"), program) && !program.empty()) {
    path = kpExtractFilePath(program);
    return TFoundBy::RunningProgram;
  }
  return TFoundBy::Nothing;
}

bool InProgramFiles(const std::wstring& path) {
  const TSetupResources& resources = SetupContext().Resources();
  // An empty folder is a prefix of every path, so it is ruled out before the comparison.
  auto under = [&](const std::wstring& folder) { return !folder.empty() && kpStartsWith(path, folder, true); };
  return under(resources.ProgramFilesDir()) || under(resources.ProgramFilesX86Dir());
}

void AddIfSet(const TSetupProductInfo::TClassProc& add, TClass cls) {
  if (cls != nullptr)
    add(cls);
}

}  // namespace

TProductInfoZorb::TProductInfoZorb() : FConfig(TKelpIniFile::CreateInMemory()) {}

bool TProductInfoZorb::FindInstalledPath(std::wstring& path) { return FindInstallation(path) != TFoundBy::Nothing; }

bool TProductInfoZorb::IsOfferAllowed() {
  const TSetup& setup = SetupContext();
  return !setup.HasOption(soAuto) && !setup.HasOption(soSilent) &&
         kpSameText(setup.Resources().LanguageName(), L"Russian");
}

bool TProductInfoZorb::AnotherInstallationDetected() {
  const TSetup& setup = SetupContext();
  if (setup.HasOption(soUpdate))
    return false;
  // Tested before the portable option, so a portable run still reports an installation at its own
  // destination.
  if (setup.ProductInfo().GetInstalledVersion() >= 1)
    return true;
  if (setup.HasOption(soPortable))
    return false;
  std::wstring path;
  return FindInstalledPath(path);
}

// Any process can own a window of the main form's class, and a portable copy runs from wherever
// its user put it: a running program may name the default folder only inside Program Files.
std::wstring TProductInfoZorb::GetDefaultPath() {
  std::wstring path;
  const TFoundBy found = FindInstallation(path);
  if (found == TFoundBy::UninstallEntry || (found == TFoundBy::RunningProgram && InProgramFiles(path)))
    return path;
  return inherited::GetDefaultPath();
}

bool TProductInfoZorb::CanUpdate() {
  const int32_t version = GetInstalledVersion();
  // 3000 and 6099 pass, 2999 and 6100 do not; the 0 of a destination without an installation fails
  // too.
  return version > 2999 && version < 6100;
}

// A missing key reads as true, so an empty configuration counts as not portable.
bool TProductInfoZorb::IsPortable() { return !FConfig->ReadBool(L"System", L"UserMode", true); }

int32_t TProductInfoZorb::GetInstalledVersion() {
  return FInstalled ? FConfig->ReadInteger(L"System", L"Version", 0) : 0;
}

// A configuration alone is no installation: the removal keeps it, and a folder the user copied
// it into has none either. An installation has its uninstaller and the uninstaller's package.
void TProductInfoZorb::Load() {
  TSetup& setup = SetupContext();
  const std::wstring& dest = setup.DestPath();
  // The names are appended without a separator, so the destination must end in a backslash; an
  // empty one would test the current directory.
  FInstalled = !dest.empty() && kpFileExists(dest + L"Uninstall.exe") && kpFileExists(dest + L"Uninstall.dat");
  std::wstring fileName;
  if (!dest.empty() && kpFileExists(dest + L"Zorb.ini"))
    fileName = dest + L"Zorb.ini";
  else if (!dest.empty() && kpFileExists(dest + L"Zorb3.ini"))
    fileName = dest + L"Zorb3.ini";
  // Without the Clear, values from a previously loaded folder would remain.
  if (fileName.empty())
    FConfig->Clear();
  else
    FConfig->LoadFromFile(fileName);
  // The integration page reads its boxes from this section, so choices stored at the destination
  // come up ticked as before.
  setup.Settings().WriteSectionText(L"Integration", FConfig->ReadSectionText(L"Integration"));
}

void TProductInfoZorb::PopulateActions(const TClassProc& add) {
  const TSetup& setup = SetupContext();
  add(TSetupActionCloseApplications::StaticClassType());
  if (setup.UninstallMode()) {
    add(TSetupActionUninstallIntegration::StaticClassType());
    add(TSetupActionUninstallFiles::StaticClassType());
    return;
  }
  add(TSetupActionPrepare::StaticClassType());
  if (IsOfferAllowed())
    add(TSetupActionAddonsInstall::StaticClassType());
  add(TSetupActionExtract::StaticClassType());
  add(TSetupActionConfig::StaticClassType());
  if (!setup.HasOption(soUpdate)) {
    if (!setup.HasOption(soPortable))
      add(TSetupActionIntegrate::StaticClassType());
    add(TSetupActionShortcuts::StaticClassType());
  }
  if (kpIsWindowsVersionOrLater(10, 0))
    add(TSetupActionUpdateShellCache::StaticClassType());
}

void TProductInfoZorb::PopulatePages(const TClassProc& add) {
  if (SetupContext().UninstallMode()) {
    AddIfSet(add, PageClasses.UninstallParams);
    return;
  }
  AddIfSet(add, PageClasses.Welcome);
  AddIfSet(add, PageClasses.License);
  AddIfSet(add, PageClasses.Setup);
  if (IsOfferAllowed())
    AddIfSet(add, PageClasses.Addons);
  // Listed even for a portable run or an update: the setup page can still change those options,
  // and the page's IsAvailable tests them itself.
  AddIfSet(add, PageClasses.Integration);
  AddIfSet(add, PageClasses.ReadyToInstall);
}

void RegisterProductZorb() { ProductInfoClass = TProductInfoZorb::StaticClassType(); }
