/*
 * Asks for the installer's language, or picks it without a window, and returns a language file's
 * name; an index into the resources' Languages list serves as the tag that leads from the chosen
 * entry back to that name.
 */
#include "Setup.UI.Dialogs.Language.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.UI.Controls.ComboBox.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.h"

#include <vector>

TSetupLanguageDialog::TSetupLanguageDialog(TSetupResources& resources) : FResources(resources) {}

std::wstring TSetupLanguageDialog::Execute(TSetupResources& resources, bool show) {
  // An unattended run builds no form: a form starts the library's watcher of system settings, a
  // hidden top-level window.
  if (!show)
    return SetupPreselectedLanguage(resources, false);
  TOwned<TSetupLanguageDialog> dialog(New<TSetupLanguageDialog>(resources));
  dialog->ShowModal();
  const int64_t tag = dialog->GetSelectedTag();
  const TKelpStringList& languages = resources.Languages();
  // Checked at 64 bits, before the tag is narrowed for GetString.
  if (tag < 0 || tag >= languages.Count())
    return L"english.lng";
  return languages.GetString(static_cast<int32_t>(tag));
}

void TSetupLanguageDialog::EnumerateLanguages(const TKelpLanguageEnumProc& proc) {
  const TKelpStringList& languages = FResources.Languages();
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  for (int32_t i = 0; i < languages.Count(); ++i) {
    TOwned<TMemoryStream> file = FResources.SetupPackage().TryGetFile(languages.GetString(i));
    // A skipped name still uses up its index: with three names and the second not held, the tags
    // are 0 and 2, so a tag is no combo box position.
    if (!file)
      continue;
    ini->LoadFromStream(*file);
    proc(*ini, i);
  }
}

void TSetupLanguageDialog::SelectDefaultLanguage() {
  TKelpImageComboBoxItems* items = Combo()->Items();
  std::vector<TSetupLanguageEntry> entries;
  entries.reserve(static_cast<size_t>(items->Count()));
  // Built in combo box order, because the picked index is set as the item index.
  for (int i = 0; i < items->Count(); ++i)
    entries.push_back({items->Items(i)->Text(), LanguageIdOf(i)});
  Combo()->SetItemIndexProperty(SetupPreselectLanguage(entries, static_cast<int32_t>(kpHostUILanguage())));
}
