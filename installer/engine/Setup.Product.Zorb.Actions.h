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

// Runs the add-on offer's installer with the user's choices.
class TSetupActionAddonsInstall : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionAddonsInstall, TSetupActionPending)
};

// Extracts the product's files, then writes the uninstaller, its package and its entry.
// Progress runs with the files: before file i of n it is (i + 1) * 100 / n, rounded down.
class TSetupActionExtract : public TSetupAction {
  PLATFORM_CLASS(TSetupActionExtract, TSetupAction)
public:
  using TScriptFiles = std::vector<const TSetupScriptFile*>;

  // Copies this executable to Folder + "Uninstall.exe" (replacing one there) and writes beside
  // it "Uninstall.dat", the uninstall package (LZMA level 4) with the one entry "Uninstall.ini":
  // Settings without their section "Uninstall", then that section listing Files (their expanded
  // names, in order), the package and the executable, each relative to the destination when it
  // lies there, with "Count". Then, unless portable, the Add/Remove Programs entry. The copy
  // raises EOSError "<system text> (<exe> -> <copy>)"; the package raises what its file raises.
  static void CreateUninstaller(const std::wstring& folder, const TScriptFiles& files);
  // Appends the expanded FileName as the next numbered key of Ini's section "Uninstall" (relative
  // to the destination when it lies there) and counts it in "Count". Each entry costs the same:
  // the section is started with "Count" as its first line, so it holds only what this routine
  // wrote.
  static void AddUninstallEntry(TKelpIniFile& ini, const std::wstring& fileName);

protected:
  // The Components entries of the language's family, each extracted in order (any failure ends
  // the run with the entry's error), then CreateUninstaller in the destination.
  void Execute() override;
};

// Writes the product's configuration file.
class TSetupActionConfig : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionConfig, TSetupActionPending)
};

// Lets the product's executable register its shell integration.
class TSetupActionIntegrate : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionIntegrate, TSetupActionPending)
};

// Creates the desktop and Start-menu shortcuts.
class TSetupActionShortcuts : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionShortcuts, TSetupActionPending)
};

// Tells the shell that file associations changed.
class TSetupActionUpdateShellCache : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionUpdateShellCache, TSetupActionPending)
};

// Removes the product's ties to the system: shell menu, shortcuts, registrations, uninstall entry.
class TSetupActionUninstallIntegration : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionUninstallIntegration, TSetupActionPending)
};

// Deletes the installed files that the uninstall package lists.
class TSetupActionUninstallFiles : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionUninstallFiles, TSetupActionPending)
};
