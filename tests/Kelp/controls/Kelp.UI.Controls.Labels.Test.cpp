#include "Kelp.UI.Controls.Labels.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the changes its style reports.
class TStyleOwner : public TKelpUnknownPersistent, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TStyleOwner, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  int Changes = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpResourceChangeListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject* /*sender*/, TKelpResource* /*resource*/) override { ++Changes; }
};

TEST(KelpLabelStyles, ColoursAreBoundToTheLabelSkinIDs) {
  TOwned<TKelpStyleValidationLabel> style = MakeOwned<TKelpStyleValidationLabel>();
  const struct {
    TKelpResourceColor* Color;
    const wchar_t* ID;
    bool Coloration;
  } rows[] = {
      {style->ColorContent(), L"Labels.Colors.Background", true},
      {style->ColorLine1(), L"Labels.Colors.Line1", true},
      {style->ColorLine2(), L"Labels.Colors.Line2", true},
      {style->ColorText(), L"Labels.Colors.Text", false},
      {style->ColorTextDisabled(), L"Labels.Colors.TextDisabled", false},
      {style->ColorTextHyperlink(), L"Labels.Colors.TextHyperlink", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.ID)));
    EXPECT_EQ(row.ID, row.Color->ID());
    EXPECT_EQ(row.Coloration, row.Color->DefaultAllowColoration());
  }
  EXPECT_EQ(L"Labels.Textures.Icons", style->Icons()->ID());
  EXPECT_EQ(style->ColorText()->GetAsColor(), style->GetTextColor(true));
  EXPECT_EQ(style->ColorTextDisabled()->GetAsColor(), style->GetTextColor(false));
  EXPECT_NE(style->GetTextColor(true), style->GetTextColor(false));
}

TEST(KelpLabelStyles, ShowLineAndWordWrapExcludeEachOther) {
  TStyleOwner owner;
  TOwned<TKelpStyleLabel> style = MakeOwned<TKelpStyleLabel>(&owner);
  const struct {
    std::function<void()> Set;
    bool ShowLine, WordWrap;
    int Changes;
  } steps[] = {
      {[&] { style->SetShowLine(true); }, true, false, 1},
      {[&] { style->SetShowLine(true); }, true, false, 1},  // no change, nothing reported
      {[&] { style->SetWordWrap(true); }, false, true, 2},
      {[&] { style->SetShowLine(false); }, false, true, 2},
      {[&] { style->SetShowLine(true); }, true, false, 3},
      {[&] { style->SetShowLine(false); }, false, false, 4},
  };
  int step = 0;
  for (const auto& row : steps) {
    SCOPED_TRACE(step++);
    row.Set();
    EXPECT_EQ(row.ShowLine, style->ShowLine());
    EXPECT_EQ(row.WordWrap, style->WordWrap());
    EXPECT_EQ(row.Changes, owner.Changes);
  }
}

TEST(KelpLabelStyles, AssignCopiesTheSwitchesInOneChange) {
  TOwned<TKelpStyleLabel> source = MakeOwned<TKelpStyleLabel>();
  source->SetWordWrap(true);
  TStyleOwner owner;
  TOwned<TKelpStyleLabel> target = MakeOwned<TKelpStyleLabel>(&owner);
  target->SetShowLine(true);
  owner.Changes = 0;
  target->Assign(source.get());
  EXPECT_TRUE(target->WordWrap());
  EXPECT_FALSE(target->ShowLine());
  EXPECT_EQ(1, owner.Changes);
}

TEST(KelpLabelStyles, TheSwitchesArePublishedAndStoredWhenOn) {
  TOwned<TKelpStyleLabel> style = MakeOwned<TKelpStyleLabel>();
  const TPropInfo* showLine = kpFindPropInfo(style->ClassType(), L"ShowLine");
  ASSERT_NE(nullptr, showLine);
  EXPECT_FALSE(kpIsStoredProp(style.get(), *showLine));
  kpSetOrdProp(style.get(), *showLine, 1);
  EXPECT_TRUE(style->ShowLine());
  EXPECT_TRUE(kpIsStoredProp(style.get(), *showLine));
  for (const wchar_t* name : {L"ColorContent", L"ColorTextHyperlink", L"WordWrap"})
    EXPECT_NE(nullptr, kpFindPropInfo(style->ClassType(), name)) << testing::PrintToString(std::wstring(name));
}

}  // namespace
