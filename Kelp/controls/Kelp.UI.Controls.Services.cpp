#include "Kelp.UI.Controls.Services.h"

#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp.UI.Controls.DropDown.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Dialogs.FolderBrowser.h"
#include "Kelp.UI.Dialogs.h"
#include "Kelp.Utils.Clipboard.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Logger.h"
#include "Platform.Handles.h"

#include <string>

namespace {

// Empty outside the services' run, so that no library is freed by a static destructor.
TModuleHandle GRichEditModule;

void LoadRichEdit() {
  if (GRichEditModule)
    return;
  std::wstring error;
  GRichEditModule.Reset(kpLoadLibrary(L"MSFTEDIT.DLL", &error));
  if (!GRichEditModule)
    kpLogFmt(kpLogFileName(), L"Controls", L"MSFTEDIT.DLL not loaded: %s", {error});
}

}  // namespace

void kpStartControlsServices() {
  // The dialog strings' defaults overwrite what the edit menu starts with.
  kpStartEditContextMenu();
  TKelpDialogsStrs::ResetDefaults();
  kpStartDialogsPathHistory();
  kpStartFolderBrowser();
  LoadRichEdit();
  kpRegisterDropDownInsightAdapter();
  kpRegisterComboBoxInsightAdapters();
}

void kpStopControlsServices() noexcept {
  kpUnregisterComboBoxInsightAdapters();
  kpUnregisterDropDownInsightAdapter();
  kpStopFolderBrowser();
  kpStopDialogsPathHistory();
  TKelpDialogsStrs::Clear();
  kpStopEditContextMenu();
  kpClearLabelHintData();
  // A copy from a rich edit leaves its data object on the clipboard; it must not outlive its code.
  kpFlushClipboard();
  GRichEditModule.Reset();
}

HMODULE kpRichEditModule() noexcept { return GRichEditModule.Get(); }
