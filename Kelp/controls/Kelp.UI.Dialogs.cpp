#include "Kelp.UI.Dialogs.h"

#include "Kelp.Graphics.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Graphics.Icon.h"
#include "Platform.Handles.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>

std::wstring TKelpDialogsStrs::ApplyCaption;
std::wstring TKelpDialogsStrs::FolderBrowserCaption;
std::wstring TKelpDialogsStrs::FolderBrowserNewFolder;
std::wstring TKelpDialogsStrs::FolderBrowserRecursive;
std::wstring TKelpDialogsStrs::ButtonCaptions[mbClose + 1];
std::wstring TKelpDialogsStrs::MessageCaptions[mtCustom + 1];
std::wstring TKelpDialogsStrs::SearchTextHint;
std::wstring TKelpDialogsStrs::SearchNoResults;
std::wstring EditActionCaptions[6];

void TKelpDialogsStrs::ResetDefaults() {
  ApplyCaption = L"Apply";
  FolderBrowserCaption = L"Browse Folder";
  FolderBrowserNewFolder = L"New folder";
  FolderBrowserRecursive = L"Include sub-folders";
  const wchar_t* const buttons[] = {L"&Yes",   L"&No",        L"OK",          L"Cancel",
                                    L"&Abort", L"&Retry",     L"&Ignore",     L"&All",
                                    L"N&o to All", L"Yes to &All", L"&Help", L"&Close"};
  std::copy(std::begin(buttons), std::end(buttons), std::begin(ButtonCaptions));
  const wchar_t* const messages[] = {L"Warning", L"Error", L"Information", L"Confirm", L""};
  std::copy(std::begin(messages), std::end(messages), std::begin(MessageCaptions));
  SearchTextHint = L"Type here to search";
  SearchNoResults = L"No results matching your search query";
  const wchar_t* const units[] = {L"B", L"KB", L"MB", L"GB"};
  std::copy(std::begin(units), std::end(units), std::begin(kpSizeUnitTexts));
  const wchar_t* const actions[] = {L"Copy", L"Cut", L"Paste", L"Undo", L"Select All", L"Delete"};
  std::copy(std::begin(actions), std::end(actions), std::begin(EditActionCaptions));
}

void TKelpDialogsStrs::Clear() noexcept {
  for (std::wstring* text : {&ApplyCaption, &FolderBrowserCaption, &FolderBrowserNewFolder, &FolderBrowserRecursive,
                             &SearchTextHint, &SearchNoResults})
    text->clear();
  for (std::wstring& text : ButtonCaptions)
    text.clear();
  for (std::wstring& text : MessageCaptions)
    text.clear();
  for (std::wstring& text : EditActionCaptions)
    text.clear();
}

namespace {

struct TMessageKindIcons {
  SHSTOCKICONID StockIcon;
  WORD ClassicIcon;  // a system icon's resource number
};

// By TMsgDlgType; the custom kind has neither.
constexpr TMessageKindIcons kMessageKindIcons[] = {
    {SIID_WARNING, 32515},  // exclamation
    {SIID_ERROR, 32513},    // hand
    {SIID_INFO, 32516},     // asterisk
    {SIID_INFO, 32514},     // question
};
static_assert(std::size(kMessageKindIcons) == mtCustom, "one entry for every kind but the custom one");

// The shell's large stock icon, which the caller destroys; null when the shell gives none. A
// shell may answer success without an icon: that counts as none.
TIconHandle StockIcon(SHSTOCKICONID id) {
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof(info);
  if (FAILED(SHGetStockIconInfo(id, SHGSI_ICON, &info)))
    return TIconHandle();
  return TIconHandle(info.hIcon);
}

// A platform icon around a handle that stays its owner's.
struct TBorrowedIcon {
  TIcon Icon;
  explicit TBorrowedIcon(HICON handle) { Icon.SetHandle(handle); }
  ~TBorrowedIcon() { static_cast<void>(Icon.ReleaseHandle()); }
  TBorrowedIcon(const TBorrowedIcon&) = delete;
  TBorrowedIcon& operator=(const TBorrowedIcon&) = delete;
};

}  // namespace

TOwned<TKelpDib> LoadMessageKindIcon(TMsgDlgType kind) {
  if (kind >= mtCustom)
    return nullptr;
  const TMessageKindIcons& icons = kMessageKindIcons[kind];
  if (kpIsWindowsVersionOrLater(6, 2)) {
    const TIconHandle stock = StockIcon(icons.StockIcon);
    if (stock)
      return IconToDib(stock.Get());
  }
  // The classic icons are the system's shared ones: never destroyed.
  HICON classic = LoadIconW(nullptr, MAKEINTRESOURCEW(icons.ClassicIcon));
  return classic != nullptr ? IconToDib(classic) : nullptr;
}

TOwned<TKelpDib> IconToDib(HICON icon) {
  TBorrowedIcon borrowed(icon);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(borrowed.Icon.Width(), borrowed.Icon.Height());
  dib->AssignIcon(&borrowed.Icon);
  return dib;
}
