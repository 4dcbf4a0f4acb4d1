#pragma once
// The library's dialogs: their default strings, which an application may translate, and the
// icons of the message kinds. Main thread only.
#include "Platform.Config.h"
#include "Platform.Dialogs.h"
#include "Platform.Objects.h"

#include <string>

class TKelpDib;

// The texts the dialogs are built with, read whenever a dialog is made. The controls' services
// set the defaults when they start and clear them when they stop.
class TKelpDialogsStrs {
public:
  TKelpDialogsStrs() = delete;

  static std::wstring ApplyCaption;
  static std::wstring FolderBrowserCaption;
  static std::wstring FolderBrowserNewFolder;
  static std::wstring FolderBrowserRecursive;
  static std::wstring ButtonCaptions[mbClose + 1];     // by TMsgDlgBtn
  static std::wstring MessageCaptions[mtCustom + 1];   // by TMsgDlgType; the custom kind has none
  static std::wstring SearchTextHint;
  static std::wstring SearchNoResults;

  // The English texts, the size units' "B", "KB", "MB", "GB" and the edit actions' captions.
  static void ResetDefaults();
  // Every text above emptied.
  static void Clear() noexcept;
};

// The captions of the edit actions Copy, Cut, Paste, Undo, Select All and Delete, in that order,
// which the edit controls' menu shows.
extern std::wstring EditActionCaptions[6];

// The picture of a message kind at the system's large icon size: the shell's stock icon on
// Windows 8 and later, else (or when the shell gives none) the classic system icon; null for the
// custom kind or when neither can be had.
TOwned<TKelpDib> LoadMessageKindIcon(TMsgDlgType kind);
// A DIB as large as Icon with Icon drawn at (0, 0), its transparency kept. Icon stays the
// caller's.
TOwned<TKelpDib> IconToDib(HICON icon);
