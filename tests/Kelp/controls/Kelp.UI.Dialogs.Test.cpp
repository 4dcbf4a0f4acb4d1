#include "Kelp.UI.Dialogs.h"

#include "Kelp.Graphics.h"
#include "Kelp.UI.Controls.Services.h"
#include "Kelp.Utils.Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KelpUIDialogsStrs, TheDefaultsComeBackAfterAChangeAndGoWithTheServices) {
  TKelpDialogsStrs::ButtonCaptions[mbOK] = L"Ok!";
  kpSizeUnitTexts[1] = L"KiB";
  EditActionCaptions[4] = L"SelectAll";
  TKelpDialogsStrs::ResetDefaults();
  EXPECT_EQ(L"Apply", TKelpDialogsStrs::ApplyCaption);
  EXPECT_EQ(L"Browse Folder", TKelpDialogsStrs::FolderBrowserCaption);
  EXPECT_EQ(L"New folder", TKelpDialogsStrs::FolderBrowserNewFolder);
  EXPECT_EQ(L"Include sub-folders", TKelpDialogsStrs::FolderBrowserRecursive);
  EXPECT_EQ((std::vector<std::wstring>{L"&Yes", L"&No", L"OK", L"Cancel", L"&Abort", L"&Retry", L"&Ignore", L"&All",
                                       L"N&o to All", L"Yes to &All", L"&Help", L"&Close"}),
            std::vector<std::wstring>(std::begin(TKelpDialogsStrs::ButtonCaptions),
                                      std::end(TKelpDialogsStrs::ButtonCaptions)));
  EXPECT_EQ((std::vector<std::wstring>{L"Warning", L"Error", L"Information", L"Confirm", L""}),
            std::vector<std::wstring>(std::begin(TKelpDialogsStrs::MessageCaptions),
                                      std::end(TKelpDialogsStrs::MessageCaptions)));
  EXPECT_EQ(L"Type here to search", TKelpDialogsStrs::SearchTextHint);
  EXPECT_EQ(L"No results matching your search query", TKelpDialogsStrs::SearchNoResults);
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"KB", L"MB", L"GB"}),
            std::vector<std::wstring>(std::begin(kpSizeUnitTexts), std::end(kpSizeUnitTexts)));
  EXPECT_EQ((std::vector<std::wstring>{L"Copy", L"Cut", L"Paste", L"Undo", L"Select All", L"Delete"}),
            std::vector<std::wstring>(std::begin(EditActionCaptions), std::end(EditActionCaptions)));

  kpStopControlsServices();
  EXPECT_TRUE(TKelpDialogsStrs::ApplyCaption.empty());
  EXPECT_TRUE(TKelpDialogsStrs::ButtonCaptions[mbClose].empty());
  EXPECT_TRUE(TKelpDialogsStrs::MessageCaptions[mtWarning].empty());
  EXPECT_TRUE(EditActionCaptions[0].empty());
  kpStartControlsServices();
  EXPECT_EQ(L"OK", TKelpDialogsStrs::ButtonCaptions[mbOK]);
}

// Pixels of Dib that are not fully transparent, and a rough signature of their colours.
struct TInk {
  int Count = 0;
  uint64_t Signature = 0;
};

TInk InkOf(const TKelpDib& dib) {
  TInk ink;
  for (int i = 0; i < dib.Count(); ++i) {
    const TKelpPixel32& pixel = dib.Pixels()[i];
    if (pixel.A == 0)
      continue;
    ++ink.Count;
    ink.Signature = ink.Signature * 31 + pixel.Rgb();
  }
  return ink;
}

TEST(KelpUIDialogsIcons, EveryMessageKindButTheCustomOneHasAnIconOfItsOwn) {
  const int large = GetSystemMetrics(SM_CXICON);
  std::vector<uint64_t> signatures;
  for (TMsgDlgType kind : {mtWarning, mtError, mtInformation, mtConfirmation}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TOwned<TKelpDib> icon = LoadMessageKindIcon(kind);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(large, icon->Width());
    EXPECT_EQ(large, icon->Height());
    const TInk ink = InkOf(*icon);
    EXPECT_GT(ink.Count, icon->Count() / 10);
    EXPECT_LT(ink.Count, icon->Count()) << "an icon keeps its transparent corners";
    signatures.push_back(ink.Signature);
  }
  EXPECT_NE(signatures[mtWarning], signatures[mtError]);
  EXPECT_EQ(nullptr, LoadMessageKindIcon(mtCustom));
}

TEST(KelpUIDialogsIcons, AnIconDrawnIntoADibStaysItsOwners) {
  HICON shared = LoadIconW(nullptr, IDI_HAND);
  ASSERT_NE(nullptr, shared);
  TOwned<TKelpDib> dib = IconToDib(shared);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), dib->Width());
  EXPECT_GT(InkOf(*dib).Count, 0);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(shared, &info)) << "the handle was destroyed";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

}  // namespace
