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
class TSetupActionExtract : public TSetupActionPending {
  PLATFORM_CLASS(TSetupActionExtract, TSetupActionPending)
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
