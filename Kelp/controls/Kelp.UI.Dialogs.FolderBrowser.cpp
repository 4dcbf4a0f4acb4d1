#include "Kelp.UI.Dialogs.FolderBrowser.h"

namespace {

TKelpFolderBrowserSingleFolderFunc GSingleFolderFunc = nullptr;

}  // namespace

bool TKelpFolderBrowser::Execute(std::wstring& path, HWND ownerWnd, const std::wstring& caption) {
  return Execute(path, std::wstring(), ownerWnd, caption);
}

bool TKelpFolderBrowser::Execute(std::wstring& path, const std::wstring& key, HWND ownerWnd,
                                 const std::wstring& caption) {
  if (GSingleFolderFunc != nullptr)
    return GSingleFolderFunc(path, key, ownerWnd, caption);
  // The dialog itself is not built yet.
  return false;
}

TKelpFolderBrowserSingleFolderFunc TKelpFolderBrowser::SetSingleFolderFunc(TKelpFolderBrowserSingleFolderFunc func) noexcept {
  TKelpFolderBrowserSingleFolderFunc previous = GSingleFolderFunc;
  GSingleFolderFunc = func;
  return previous;
}
