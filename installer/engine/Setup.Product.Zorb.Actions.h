#pragma once
// The product's actions, in the order the product description runs them. Each class is declared
// here so that the product's action list is complete; an action whose work is not written yet
// derives from TSetupActionPending and raises when it runs.
#include "Setup.Core.Actions.h"

// Raises ENotImplemented "<class> is not available in this build" when run.
class TSetupActionPending : public TSetupAction {
  PLATFORM_CLASS(TSetupActionPending, TSetupAction)
protected:
  void Execute() override;
};

// Closes every running copy of the product and its tools; first in every run.
class TSetupActionCloseApplications : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionCloseApplications, TSetupActionPending)
};

// Profiles, update tasks, the backup archive and the deletion of what the new files replace.
class TSetupActionPrepare : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionPrepare, TSetupActionPending)
};

// Runs the add-on offer's installer with the user's choices (section Common: AddonsViewer,
// AddonsExtensions, AddonsShortcuts). Nothing is read, written or started when none is chosen.
// Otherwise the entry that addons.ini names in P4 is written, under its file name only, into a new
// folder that only administrators can change, held against writing and deletion until the shell
// has been asked to start it with the parameters of CL, and left there; the offer is not waited
// for and a failed start is ignored. Raises EInstallerInstallError 'Cannot locate "<name>" file in
// setup archive' for a missing addons.ini or entry, EConvertError for a CL whose placeholders do
// not take the one text, and EOSError or EFCreateError when the file cannot be written; nothing is
// written before these checks pass.
class TSetupActionAddonsInstall : public TSetupAction {
  PLATFORM_CLASS(TSetupActionAddonsInstall, TSetupAction)
public:
  // Section PageAddons: Title, then CB1 (viewer), CB2 (extensions), CB3 (shortcuts) when chosen.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;

protected:
  void Execute() override;
};

// Extracts the product's files, then writes the uninstaller, its package and its entry.
class TSetupActionExtract : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionExtract, TSetupActionPending)
};

// Writes the product's configuration file <D>Zorb.ini: its section Integration becomes the
// options' one, its section System holds exactly ID (a new GUID), DefaultLang, UserMode and
// Version; every other section stays as it was, in the encoding the file was read in. A file that
// cannot be read as text raises its decoding error; one that cannot be written raises
// EInstallerInstallError 'Cannot create file "<name>". <system text>'.
class TSetupActionConfig : public TSetupAction {
  PLATFORM_CLASS(TSetupActionConfig, TSetupAction)
protected:
  void Execute() override;
};

// Lets the product's executable register its shell integration: runs "<D>Zorb.exe" /SKIPUAC with
// the registration switches of the options chosen in section Integration and waits for it.
// Nothing runs without the executable or without a chosen option. Raises nothing: a failed start
// and the product's exit code are not looked at.
class TSetupActionIntegrate : public TSetupAction {
  PLATFORM_CLASS(TSetupActionIntegrate, TSetupAction)
public:
  // Section PageIntegration/LB2: CB4 (integration), CB5 (context menu), CB3 (associations) when on.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;

protected:
  void Execute() override;
};

// Creates the script's shortcuts in the locations chosen in section Integration ($DESKTOP,
// $STARTMENU); from Windows 8 on only those to programs. A link is written only when it is missing,
// unreadable or points elsewhere, so a link that is right keeps its file untouched. An entry whose
// name does not expand to an absolute path, or whose folder cannot be created, is skipped; nothing
// raises.
class TSetupActionShortcuts : public TSetupAction {
  PLATFORM_CLASS(TSetupActionShortcuts, TSetupAction)
public:
  TSetupActionShortcuts();

  // The path variables of the enabled locations, set when the action runs.
  TKelpStringList& Locations() const noexcept { return *FLocations; }

  // Section PageIntegration/LB1: CB1 (desktop), CB2 (Start menu) when on.
  void PopulateSummary(TSetupSummaryBuilder& builder) override;

protected:
  void Execute() override;

private:
  TOwned<TKelpStringList> FLocations;

  void CreateShortcut(const TSetupScriptFile& entry);
};

// Tells the shell that file associations changed, then gives it a second to settle. Raises nothing.
class TSetupActionUpdateShellCache : public TSetupAction {
  PLATFORM_CLASS(TSetupActionUpdateShellCache, TSetupAction)
protected:
  void Execute() override;
};

// Removes the product's ties to the system: shell menu, shortcuts, registrations, uninstall entry.
class TSetupActionUninstallIntegration : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionUninstallIntegration, TSetupActionPending)
};

// Deletes the installed files that the uninstall package lists.
class TSetupActionUninstallFiles : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionUninstallFiles, TSetupActionPending)
};
