#pragma once
// The installer's language question, asked before any other window of the installer shows: the
// language files of the setup package by name and flag, the user's language preselected by the
// engine's rule (SetupPreselectLanguage). Main thread only.
#include "Kelp.UI.Dialogs.h"

#include <string>

class TSetupResources;

class TSetupLanguageDialog : public TKelpCustomLanguageDialog {
  PLATFORM_CLASS(TSetupLanguageDialog, TKelpCustomLanguageDialog)
public:
  // Lists the language files of Resources, which must outlive the dialog.
  explicit TSetupLanguageDialog(TSetupResources& resources);

  // The chosen entry of Resources' Languages: the dialog (no owner) shown modally when Show, else
  // its preselection alone, without a window; "english.lng" when no entry is selected. Whatever
  // closes the dialog, Escape and the close box too, the selection counts. Raises what
  // ShowModal raises. The signature of SetupLanguageDialog.
  static std::wstring Execute(TSetupResources& resources, bool show);

  // Each name of Resources' Languages that the setup package holds, loaded into one in-memory
  // INI file, with its index in that list as the tag; names it does not hold are skipped.
  void EnumerateLanguages(const TKelpLanguageEnumProc& proc) override;
  // The entry SetupPreselectLanguage picks for the user's interface language (kpHostUILanguage).
  void SelectDefaultLanguage() override;

private:
  TSetupResources& FResources;
};
