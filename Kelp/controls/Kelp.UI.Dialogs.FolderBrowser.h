#pragma once
// The library's folder selection dialog. TKelpFolderBrowser is its entry point; one dialog is
// open at a time, and every Execute answers False at once while one is. Main thread only.
#include "Platform.Config.h"

#include <cstdint>
#include <string>

enum TKelpFolderBrowserOption : uint8_t {
  fboRecursiveBox = 1,  // an "Include sub-folders" box above the tree
  fboCheckBoxes = 2,    // check boxes on the tree's nodes (several folders)
  fboPathEdit = 4,      // an edit below the tree that shows and accepts a path
  fboLibraryPaths = 8,  // the tree may show library paths
};
using TKelpFolderBrowserOptions = uint8_t;

// Stands in for the single-folder dialog: answers as Execute (Path, Key, OwnerWnd, Caption) does.
using TKelpFolderBrowserSingleFolderFunc = bool (*)(std::wstring& path, const std::wstring& key, HWND ownerWnd,
                                                    const std::wstring& caption);

class TKelpFolderBrowser {
public:
  TKelpFolderBrowser() = delete;

  // One folder, with the path edit. True when the user confirmed a folder: Path then holds it
  // with its trailing delimiter; otherwise Path is unchanged. An empty Caption keeps the default.
  static bool Execute(std::wstring& path, HWND ownerWnd, const std::wstring& caption);
  // The same, opening at the folder chosen last under Key when Path is empty.
  static bool Execute(std::wstring& path, const std::wstring& key, HWND ownerWnd, const std::wstring& caption);

  // Replaces the single-folder dialog with Func (tests; null restores the dialog); returns the
  // one before.
  static TKelpFolderBrowserSingleFolderFunc SetSingleFolderFunc(TKelpFolderBrowserSingleFolderFunc func) noexcept;
};
