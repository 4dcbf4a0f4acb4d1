/*
 * Supplies the answers the engine uses for its message and language dialogs while the two pointers
 * still hold their initial values. The message path turns the icon flags into a title where the
 * caption is empty, then calls the system's message box. The language path reads name and
 * identifier from each language file in the package, lets the preselection pick an index, and maps
 * that back to a file name.
 */
#include "Setup.Core.Dialogs.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.MUI.h"
#include "Kelp.Utils.Strings.h"
#include "Setup.Core.h"

TSetupMessageDialogProc SetupMessageDialog = SetupSystemMessageDialog;
TSetupLanguageDialogProc SetupLanguageDialog = SetupPreselectedLanguage;

namespace {

constexpr int32_t kEnglishUS = 1033;

// True when Entry sorts before Best by name; a failed locale comparison keeps Best.
bool SortsBefore(const TSetupLanguageEntry& entry, const TSetupLanguageEntry& best) {
  return kpCompareStrings(entry.Name, best.Name, true) < 0;
}

// The entry with the smallest name among those with LangId (any identifier for 0); -1 for none.
int FirstByName(const std::vector<TSetupLanguageEntry>& entries, int32_t langId) {
  int found = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (langId != 0 && entries[i].LangId != langId)
      continue;
    // The strict comparison keeps the earlier entry when names are equal. Scanning instead of
    // sorting leaves the indices valid for the caller's vector.
    if (found < 0 || SortsBefore(entries[i], entries[static_cast<size_t>(found)]))
      found = static_cast<int>(i);
  }
  return found;
}

}  // namespace

int SetupSystemMessageDialog(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  const std::wstring title = caption.empty() ? SetupDialogTitle(flags) : caption;
  return MessageBoxW(owner != nullptr ? owner : GetActiveWindow(), text.c_str(), title.c_str(), flags);
}

std::wstring SetupDialogTitle(UINT flags) {
  if ((flags & MB_ICONINFORMATION) == MB_ICONINFORMATION)
    return L"Information";
  // Must come before the question and error tests, because the warning value 0x30 contains both
  // their bits: flags 0x31 would otherwise match the question's 0x20 and give "Confirm".
  if ((flags & MB_ICONWARNING) == MB_ICONWARNING)
    return L"Warning";
  if ((flags & MB_ICONQUESTION) == MB_ICONQUESTION)
    return L"Confirm";
  if ((flags & MB_ICONERROR) == MB_ICONERROR)
    return L"Error";
  return {};
}

std::wstring SetupPreselectedLanguage(TSetupResources& resources, bool /*show*/) {
  const TKelpStringList& languages = resources.Languages();
  std::vector<TSetupLanguageEntry> entries;
  std::vector<int32_t> listed;  // the index in Languages of each entry
  entries.reserve(static_cast<size_t>(languages.Count()));
  listed.reserve(static_cast<size_t>(languages.Count()));
  TOwned<TKelpIniFile> file(TKelpIniFile::CreateInMemory());
  for (int32_t i = 0; i < languages.Count(); ++i) {
    TOwned<TMemoryStream> data = resources.SetupPackage().TryGetFile(languages.GetString(i));
    if (!data)
      continue;
    file->LoadFromStream(*data);
    TKelpLocalizationInfo info;
    LangGetInfo(*file, info);
    entries.push_back({info.Name, info.LangId});
    // Skipped files shift the positions: if only language 0 is missing, entry 0 stands for
    // language 1.
    listed.push_back(i);
  }
  const int chosen = SetupPreselectLanguage(entries, static_cast<int32_t>(kpHostUILanguage()));
  return chosen < 0 ? std::wstring(L"english.lng") : languages.GetString(listed[static_cast<size_t>(chosen)]);
}

int SetupPreselectLanguage(const std::vector<TSetupLanguageEntry>& entries, int32_t uiLanguage) {
  // Zero means any identifier to FirstByName, so an unknown interface language must bypass it, or
  // English would lose its precedence.
  int found = uiLanguage != 0 ? FirstByName(entries, uiLanguage) : -1;
  if (found < 0)
    found = FirstByName(entries, kEnglishUS);
  return found >= 0 ? found : FirstByName(entries, 0);
}
