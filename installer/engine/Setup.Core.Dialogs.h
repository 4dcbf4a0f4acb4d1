#pragma once
// The two dialogs the engine needs of the user interface, each reached through one pointer that
// the user interface replaces at start-up with its own dialog; until then the defaults below
// answer. Both run on the main thread.
#include "Platform.Config.h"

#include <cstdint>
#include <string>
#include <vector>

class TSetupResources;

// ---- Message dialog ---------------------------------------------------------------------------
// Shows Text modally with MessageBox-style Flags: buttons in the low four bits (0 OK .. 5 retry
// and cancel), the icon (tested in the order information, warning, question, error), 0x100 makes
// the second button the default. Owner 0 stands for the active window. An empty Caption gives
// the icon's title (SetupDialogTitle). Returns the pressed button: 1 OK, 2 cancel (or Escape),
// 3 abort, 4 retry, 5 ignore, 6 yes, 7 no; 0 when no dialog could be shown.
using TSetupMessageDialogProc = int (*)(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
extern TSetupMessageDialogProc SetupMessageDialog;
// The default: the system's message box with the same flags and the title made explicit.
int SetupSystemMessageDialog(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
// "Information", "Warning", "Confirm" or "Error" for the icon of Flags; empty without an icon.
std::wstring SetupDialogTitle(UINT flags);

// ---- Language choice --------------------------------------------------------------------------
// Returns the chosen entry of Resources' Languages, or "english.lng" when nothing is chosen. Show
// is false in an unattended run: no window, the preselected language counts.
using TSetupLanguageDialogProc = std::wstring (*)(TSetupResources& resources, bool show);
extern TSetupLanguageDialogProc SetupLanguageDialog;
// The default, which never shows a window: the preselected language (SetupPreselectLanguage over
// the File sections of the language files and the user's interface language, kpHostUILanguage).
// A language file that the setup package does not hold is not listed, as in the chooser.
std::wstring SetupPreselectedLanguage(TSetupResources& resources, bool show);

// One language as a chooser lists it: its display name and identifier (File/Name, File/LangId).
struct TSetupLanguageEntry {
  std::wstring Name;
  int32_t LangId = 0;
};
// The index of the entry a chooser preselects: of the entries sorted by name (ignoring case),
// the first whose identifier is UILanguage, else the first with 1033, else the first; -1 for no
// entries.
int SetupPreselectLanguage(const std::vector<TSetupLanguageEntry>& entries, int32_t uiLanguage);
