/*
 * Checks the builder that walks a tree of controls and collects searchable candidates, the lookup
 * of the adapters for a class, and the reading of published string properties. The trees are made
 * of a small panel and label that publish their captions, put together with Add. Seen turns the
 * candidates of a builder into plain values, so a test can compare the whole result, order
 * included, in one step.
 */
#include "Kelp.UI.Insight.h"

#include "Kelp.UI.Controls.Custom.h"
#include "Platform.TypInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A panel and a label of the library that publish their caption (the label its hint through the
// platform's table).
class TCaptionPanel : public TKelpCustomControl {
  PLATFORM_CLASS(TCaptionPanel, TKelpCustomControl)
public:
  explicit TCaptionPanel(TComponent* owner = nullptr) : TKelpCustomControl(owner) {}
  // The pointer is handed out, so the table is static; reading a property by name depends on
  // Caption being listed here.
  static const TPublishedProperties* PublishedProperties() {
    static constexpr TPropInfo own[] = {
        kpProperty<&TCaptionPanel::Caption, &TCaptionPanel::SetCaption>(L"Caption"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }
};

class TCaptionLabel : public TKelpGraphicControl {
  PLATFORM_CLASS(TCaptionLabel, TKelpGraphicControl)
public:
  explicit TCaptionLabel(TComponent* owner = nullptr) : TKelpGraphicControl(owner) {}
  static const TPublishedProperties* PublishedProperties() {
    static constexpr TPropInfo own[] = {
        kpProperty<&TCaptionLabel::Caption, &TCaptionLabel::SetCaption>(L"Caption"),
    };
    static constinit TPublishedProperties table(&StaticClassType, own);
    return &table;
  }
};

// The parent is also the owner, so freeing the root of a tree frees all that was added below it.
template <class T>
T* Add(TWinControl* parent, const std::wstring& caption) {
  T* control = New<T>(parent);
  control->SetParent(parent);
  control->SetCaption(caption);
  return control;
}

// Holds copies of the texts; the objects are compared by address, so equal captions on different
// controls do not match.
struct TSeen {
  std::wstring Keywords;
  std::wstring DisplayPath;
  std::vector<TObject*> ObjectPath;
  bool operator==(const TSeen&) const = default;
};

std::vector<TSeen> Seen(const TKelpUIInsightBuilder& builder) {
  std::vector<TSeen> seen;
  for (int i = 0; i < builder.Candidates.Count(); ++i) {
    const TKelpUIInsightCandidate* c = builder.Candidates.GetItem(i);
    seen.push_back(TSeen{c->Keywords, c->DisplayPath, c->ObjectPath});
  }
  return seen;
}

// Found by the test library through the namespace of TSeen, so it has to stay in that namespace.
void PrintTo(const TSeen& seen, std::ostream* os) {
  *os << "{" << testing::PrintToString(seen.Keywords) << ", " << testing::PrintToString(seen.DisplayPath) << ", "
      << seen.ObjectPath.size() << " objects}";
}

}  // namespace

TEST(KelpUIInsight, CaptionsAndHintsBecomeCandidatesWithTheirPaths) {
  TOwned<TCaptionPanel> general = MakeOwned<TCaptionPanel>();
  general->SetCaption(L"General");
  TCaptionPanel* sound = Add<TCaptionPanel>(general.get(), L"Sound");
  TCaptionLabel* mute = Add<TCaptionLabel>(sound, L"Mute");
  mute->SetHint(L"No sound");
  TCaptionPanel* hidden = Add<TCaptionPanel>(general.get(), L"Hidden");
  Add<TCaptionLabel>(hidden, L"Never seen");
  hidden->SetVisible(false);
  TCaptionPanel* bare = Add<TCaptionPanel>(general.get(), L"");
  TCaptionLabel* volume = Add<TCaptionLabel>(bare, L"Volume");

  TKelpUIInsightBuilder builder;
  builder.Add(general.get());
  const std::wstring path = L"General \u00BB Sound";
  // A parent comes before its children, and a caption before the hint of the same control. The
  // display path leaves out the control itself, while the object path ends with it. The hidden
  // panel takes its label with it.
  EXPECT_EQ((std::vector<TSeen>{
                TSeen{L"General", L"", {general.get()}},
                TSeen{L"Sound", L"General", {general.get(), sound}},
                TSeen{L"Mute", path, {general.get(), sound, mute}},
                TSeen{L"No sound", path, {general.get(), sound, mute}},
                TSeen{L"Volume", L"General", {general.get(), bare, volume}},  // a bare panel adds no path entry
            }),
            Seen(builder));
  // Both paths grow and shrink during the walk and must be empty again, or a later Add would start
  // from leftovers.
  EXPECT_TRUE(builder.CaptionPath.empty());
  EXPECT_TRUE(builder.ObjectPath.empty());
}

TEST(KelpUIInsight, ObjectsWithoutAnAdapterAreSkippedAndAdapterChildrenAddNoCandidate) {
  TKelpUIInsightBuilder builder;
  TOwned<TKelpUIInsightCandidate> plain = MakeOwned<TKelpUIInsightCandidate>();
  builder.Add(plain.get());
  builder.Add(nullptr);
  EXPECT_EQ(0, builder.Candidates.Count());

  TOwned<TCaptionPanel> panel = MakeOwned<TCaptionPanel>();
  panel->SetCaption(L"Outer");
  Add<TCaptionLabel>(panel.get(), L"Inner");
  // The walk starts below the panel, so Outer is neither a candidate nor part of the path.
  builder.AddChildren(panel.get());
  ASSERT_EQ(1, builder.Candidates.Count());
  EXPECT_EQ(L"Inner", builder.Candidates.GetItem(0)->Keywords);
  EXPECT_EQ(L"", builder.Candidates.GetItem(0)->DisplayPath);

  const TKelpUIInsightAdapter* adapter = nullptr;
  ASSERT_TRUE(TKelpUIInsight::GetAdapter(panel.get(), adapter));
  EXPECT_TRUE(adapter->InheritsFrom(TKelpUIInsightAdapterWinControl::StaticClassType()));
  EXPECT_TRUE(adapter->IsSupported());
  RECT bounds{};
  TWinControl* parent = nullptr;
  EXPECT_FALSE(adapter->IsAvailable(panel.get(), bounds, parent)) << "no parent";
  // The variable still points to the adapter found before, which shows that a failed lookup sets
  // it to null.
  EXPECT_FALSE(TKelpUIInsight::GetAdapter(plain.get(), adapter));
  EXPECT_EQ(nullptr, adapter);
  // A class that is not an adapter cannot be registered as one.
  EXPECT_THROW(TKelpUIInsight::Register(TKelpUIInsightCandidate::StaticClassType(),
                                        TKelpUIInsightCandidate::StaticClassType()),
               EInvalidCast);
}

TEST(KelpUIInsight, PublishedStringProperties) {
  TOwned<TCaptionLabel> label = MakeOwned<TCaptionLabel>();
  label->SetCaption(L"Mute");
  // The old text shows that the value is overwritten. The name is matched without regard to case.
  std::wstring value = L"left over";
  EXPECT_TRUE(kpGetPublishedStringProperty(label.get(), L"caption", value));
  EXPECT_EQ(L"Mute", value);
  EXPECT_FALSE(kpGetPublishedStringProperty(label.get(), L"Hint", value)) << "empty";
  EXPECT_FALSE(kpGetPublishedStringProperty(label.get(), L"Visible", value)) << "not a string";
  EXPECT_FALSE(kpGetPublishedStringProperty(label.get(), L"Nothing", value));
  EXPECT_FALSE(kpGetPublishedStringProperty(nullptr, L"Caption", value));
  // A failed read clears the value, so the earlier Mute must be gone.
  EXPECT_EQ(L"", value);
}
