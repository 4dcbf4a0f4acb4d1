#pragma once
// The product description of Zorb. The program's start-up calls RegisterProductZorb before it
// creates the context; the wizard fills TProductInfoZorb::PageClasses with its page classes.
#include "Kelp.FileFormats.INI.h"
#include "Setup.Core.h"

#include <string>

class TProductInfoZorb : public TSetupProductInfo {
  PLATFORM_CLASS(TProductInfoZorb, TSetupProductInfo)
public:
  TProductInfoZorb();

  // The wizard's page classes in the order of their pages; an empty entry is not listed.
  struct TPageClasses {
    TClass Welcome = nullptr;
    TClass License = nullptr;
    TClass Setup = nullptr;
    TClass Addons = nullptr;
    TClass Integration = nullptr;
    TClass ReadyToInstall = nullptr;
    TClass UninstallParams = nullptr;
  };
  static TPageClasses PageClasses;

  // The configuration at the destination ("Zorb.ini", else "Zorb3.ini"); empty when there is
  // none.
  TKelpIniFile& Config() const noexcept { return *FConfig; }

  // An installed copy elsewhere: the uninstall entry "Zorb", else "Zorb3", else the folder of a
  // running main window's program. Path has a trailing "\"; False (Path empty) when none is
  // found. Raises nothing.
  static bool FindInstalledPath(std::wstring& path);
  // The wizard may offer the add-on: an interactive run in Russian.
  static bool IsOfferAllowed();
  // Another installation of the product exists: not on an update; an installation at the
  // destination, or (unless portable) one that FindInstalledPath finds. No side effects.
  static bool AnotherInstallationDetected();

  // The installed copy's folder when FindInstalledPath finds one (a running program's folder only
  // inside Program Files), else Program Files + the product name.
  std::wstring GetDefaultPath() override;
  // Versions 3000 to 6099 can be updated.
  bool CanUpdate() override;
  // System/UserMode is 0.
  bool IsPortable() override;
  // System/Version; 0 when absent, and when the destination holds no installation: no
  // "Uninstall.exe" with its "Uninstall.dat" beside the configuration.
  int32_t GetInstalledVersion() override;
  // Reads the configuration at Setup's destination (none for an empty destination) and copies its
  // section Integration into Setup's settings (also when the destination holds no installation).
  void Load() override;
  // Close applications; then for an installation: prepare, the add-on (when offered), extract,
  // configuration, integration (neither update nor portable) and shortcuts (no update), the
  // shell cache on Windows 10 and later; for a removal: uninstall integration and files.
  void PopulateActions(const TClassProc& add) override;
  // The installation's pages (the add-on page only when offered), or the removal's options page.
  void PopulatePages(const TClassProc& add) override;

private:
  TOwned<TKelpIniFile> FConfig;
  bool FInstalled = false;  // the destination holds the uninstaller and its package
};

// Makes TProductInfoZorb the product description that TSetup creates.
void RegisterProductZorb();
