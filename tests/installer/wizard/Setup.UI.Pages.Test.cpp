#include "Setup.UI.Pages.h"

#include "Kelp.UI.Application.h"
#include "Kelp.UI.Controls.Buttons.h"
#include "Kelp.UI.Controls.Labels.h"
#include "Kelp.UI.Controls.ProgressBar.h"
#include "Platform.TypInfo.h"
#include "WizardTestSupport.h"
#include "Kelp/ui/ThemeTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A page with a control that publishes no Caption (a progress bar) owning a label, and a check
// box whose key the language file lacks.
class TSetupPageOwners : public TSetupPage {
  PLATFORM_CLASS(TSetupPageOwners, TSetupPage)
public:
  TKelpProgressBar* Bar = nullptr;
  TKelpLabel* Owned = nullptr;
  TKelpCheckBox* Missing = nullptr;
  TKelpCheckBox* Top = nullptr;
  int ControlsMade = 0;

  void CreateControls() override {
    ++ControlsMade;
    Bar = AddControl<TKelpProgressBar>(RECT{10, 10, 110, 30}, L"barNoCaption");
    Owned = New<TKelpLabel>(Bar);
    Owned->SetName(L"lbOwned");
    Missing = AddCheckBox(RECT{10, 40, 110, 56}, L"cbMissing", {});
    Top = AddCheckBox(RECT{10, 60, 110, 76}, L"cbTop", {});
  }
};

// Named PageA, so it reads the texts of that section.
class TSetupPageA : public TSetupPageOwners {
  PLATFORM_CLASS(TSetupPageA, TSetupPageOwners)
};

class TSetupPageUninstallParams : public TSetupPage {
  PLATFORM_CLASS(TSetupPageUninstallParams, TSetupPage)
};

class TNoPage : public TObject {
  PLATFORM_CLASS(TNoPage, TObject)
};

class SetupUIPages : public testing::Test {
protected:
  void SetUp() override { ResetTestPages(); }
  TWizardTestSetup Setup_{L""};
};

TEST_F(SetupUIPages, PagesAreNamedAfterTheirClassWithoutTheirPrefixAndStartHidden) {
  TSetupPageList list;
  EXPECT_EQ(L"PageUninstallParams", list.Add(TSetupPageUninstallParams::StaticClassType())->Name());
  EXPECT_EQ(L"PageInstall", list.Add(TSetupPageInstall::StaticClassType())->Name());
  EXPECT_EQ(L"PageUninstallFinish", list.Add(TSetupPageUninstallFinish::StaticClassType())->Name());
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_FALSE(list.GetItem(i)->Visible());
    EXPECT_EQ(nullptr, list.GetItem(i)->Owner());
    EXPECT_EQ(nullptr, list.GetItem(i)->Parent());
  }
}

TEST_F(SetupUIPages, AClassThatIsNoPageIsRefused) {
  TSetupPageList list;
  EXPECT_THROW(list.Add(TNoPage::StaticClassType()), EInvalidCast);
  EXPECT_EQ(0, list.Count());
}

TEST_F(SetupUIPages, NavigationSkipsUnavailablePagesAndAsksAfresh) {
  TSetupPageList list;
  TSetupCustomPage* a = list.Add(TPageA::StaticClassType());
  TSetupCustomPage* b = list.Add(TPageB::StaticClassType());
  TSetupCustomPage* c = list.Add(TPageC::StaticClassType());
  TPageB::Available = false;
  struct TRow {
    const char* Name;
    TSetupCustomPage* Got;
    TSetupCustomPage* Expected;
  };
  for (const TRow& row : {TRow{"Next(A)", list.Next(a), c}, TRow{"Prev(C)", list.Prev(c), a},
                          TRow{"Next(C)", list.Next(c), nullptr}, TRow{"Prev(A)", list.Prev(a), nullptr},
                          TRow{"Next(nil)", list.Next(nullptr), a}, TRow{"Prev(nil)", list.Prev(nullptr), nullptr}}) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Expected, row.Got);
  }
  EXPECT_TRUE(list.HasNext(a));
  EXPECT_TRUE(list.HasPrev(c));
  TPageA::GoNext = false;
  TPageC::GoBack = false;
  EXPECT_FALSE(list.HasNext(a));
  EXPECT_FALSE(list.HasPrev(c));
  EXPECT_FALSE(list.HasNext(nullptr));
  EXPECT_FALSE(list.HasPrev(nullptr));
  EXPECT_FALSE(list.HasNext(c));
  // Asked again: B takes part once it is available.
  TPageB::Available = true;
  EXPECT_EQ(b, list.Next(a));
  EXPECT_EQ(b, list.Prev(c));
  EXPECT_EQ(a, list.First());
  EXPECT_EQ(c, list.Last());
}

TEST_F(SetupUIPages, LocalizeCaptionsEveryOwnedControlDepthFirstAndMissingKeysGiveEmptyTexts) {
  ASSERT_EQ(nullptr, kpFindPropInfo(TKelpProgressBar::StaticClassType(), L"Caption"));
  TSetupPageList list;
  auto* page = static_cast<TSetupPageA*>(list.Add(TSetupPageA::StaticClassType()));
  EXPECT_EQ(1, page->ControlsMade);
  EXPECT_EQ(L"First step", page->Title());
  EXPECT_EQ(L"What comes first", page->Description());
  EXPECT_EQ(L"Owned text", page->Owned->Caption());  // owned by a control without a Caption
  EXPECT_EQ(L"Top box", page->Top->Caption());
  EXPECT_EQ(L"", page->Missing->Caption());
  // A page whose section lacks Title.
  TSetupCustomPage* c = list.Add(TPageC::StaticClassType());
  EXPECT_EQ(L"", c->Title());
  EXPECT_EQ(L"Only a description", c->Description());
}

TEST_F(SetupUIPages, FactoriesPlaceAtTheDesignRectangleScaledToThePageDpi) {
  TSetupPageList list;
  auto* page = static_cast<TSetupPageA*>(list.Add(TSetupPageA::StaticClassType()));
  EXPECT_EQ(page, page->Top->Owner());
  EXPECT_EQ(page, page->Top->Parent());
  EXPECT_EQ(10, page->Bar->Left());
  EXPECT_EQ(10, page->Bar->Top());
  EXPECT_EQ(100, page->Bar->Width());
  auto* header = page->AddHeader(RECT{20, 20, 220, 50}, L"lbHeader");
  EXPECT_EQ(L"Segoe UI", header->Font()->Name());
  EXPECT_EQ(11, header->Font()->Size());
  EXPECT_TRUE(header->Transparent());
  EXPECT_FALSE(header->Style()->WordWrap());
  auto* multi = page->AddLabel(RECT{0, 0, 100, 100}, L"lbMulti", true);
  EXPECT_TRUE(multi->Style()->WordWrap());
  EXPECT_EQ(taAlignTop, multi->AlignmentVert());
  page->ScaleForPPI(144);
  auto* bar = page->AddControl<TKelpProgressBar>(RECT{10, 60, 110, 76}, L"bar");
  EXPECT_EQ(15, bar->Left());
  EXPECT_EQ(90, bar->Top());
  EXPECT_EQ(150, bar->Width());
  auto* radio = page->AddRadioButton(RECT{10, 60, 110, 76}, L"rbScaled", {});
  EXPECT_EQ(15, radio->Left());  // a radio button sizes itself to its text
  EXPECT_EQ(90, radio->Top());
  EXPECT_EQ(L"rbScaled", radio->Name());
}

TEST_F(SetupUIPages, ChangedTellsTheListenersThatTheStateChanged) {
  TTestListener listener;
  Setup_->AddListener(&listener);
  TSetupPageList list;
  list.Add(TPageA::StaticClassType())->Changed();
  Setup_->RemoveListener(&listener);
  ASSERT_EQ(1u, listener.Records.size());
  EXPECT_EQ(SETUP_NOTIFY_STATE_CHANGED, listener.Records[0].Event);
  EXPECT_EQ(0, listener.Records[0].Param);
}

class SetupUIPagesColors : public TForcedThemeTest {
protected:
  void TearDown() override {
    TForcedThemeTest::TearDown();
    UpdateWizardColors();
  }
};

TEST_F(SetupUIPagesColors, AllTenColoursFollowTheAppearance) {
  struct TRow {
    bool Dark;
    TColor Accent, Background, Content, HeaderText;
  };
  for (const TRow& row : {TRow{false, 0x338CDE, 0xFFFFFF, 0xFFFFFF, 0x000000},
                          TRow{true, 0x1C67AC, 0x2A2A2A, 0x262626, 0xFFFFFF}}) {
    SCOPED_TRACE(row.Dark);
    SetDark(row.Dark);
    UpdateWizardColors();
    EXPECT_EQ(row.Accent, WizardColorAccent);
    EXPECT_EQ(row.Background, WizardColorBackground);
    EXPECT_EQ(row.Content, WizardColorContent);
    EXPECT_EQ(row.Content, WizardColorContent2);
    EXPECT_EQ(row.HeaderText, WizardColorHeaderText);
    EXPECT_EQ(TColor(0xF0F0F0), WizardColorVersionText);
    EXPECT_EQ(row.Accent, WizardColorBottomBar);
    EXPECT_EQ(row.Accent, WizardColorStepFill);
    EXPECT_EQ(row.Background, WizardColorStepBackground);
    EXPECT_EQ(row.Accent, WizardColorStepDots);
  }
}

}  // namespace
