/*
 * Checks how a style binds its resources to masters in a collection and reports changes to its
 * owner. A style made here takes an owner that records each notification; a test then changes a
 * collection, the skin, the DPI or a resource and compares both the resolved values and the number
 * of notifications. Lookup goes to the style's own collection, else the owner's, else the root.
 * Several tests reset the owner's counter after their setup, so the expected count covers only the
 * step being checked. Published properties are read and written through the property tables that
 * the helper classes declare, and the last test checks the frame arithmetic by itself.
 */
#include "Kelp.UI.Styles.h"

#include "TestSupport.h"
#include "ResourceTestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What a control is to its style: it counts the changes it hears and may have a collection.
class TStyleOwner : public TKelpUnknownPersistent, public IKelpResourceChangeListener, public IKelpResourceCollection {
  PLATFORM_CLASS(TStyleOwner, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  int Changes = 0;
  // Not owned. Null sends the style on to the root. The test that uses it sets it before the style
  // is made, so the style finds it at its first lookup.
  TKelpCustomResourceCollection* OwnCollection = nullptr;
  // Runs inside the notification, so it can touch the style again or throw while the style is
  // still reporting.
  std::function<void()> OnChange;

  // The two interfaces implemented here are tried first; any other ID goes to the base class,
  // whose result is returned unchanged.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpResourceChangeListener, IKelpResourceCollection>(this, iid, obj)
               ? S_OK
               : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject* /*sender*/, TKelpResource* resource) override {
    // Counted before OnChange runs, so a notification whose reaction throws is still included in
    // the total.
    ++Changes;
    // The style reports that it changed as a whole and does not name the resource, even when a
    // single one was set.
    EXPECT_EQ(nullptr, resource);
    if (OnChange)
      OnChange();
  }
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override { return OwnCollection; }
};

// A button-like style over the real skin IDs; colour 2 is left unpublished, and it counts how
// often its resources are resolved again.
class TTestStyle : public TKelpStyle {
  PLATFORM_CLASS(TTestStyle, TKelpStyle)
public:
  using TKelpStyle::TKelpStyle;
  // Declares the property table that the kpGetPropInfo and kpIsStoredProp calls in the tests work
  // on for this class.
  static const TPublishedProperties* PublishedProperties();

  int Refreshes = 0;

  // These indices must agree with InitializeResources and the property table. Texture index 1 is
  // unused, so the edit button's texture is number 2.
  TKelpResourceColor* ColorText() const { return GetColor(0); }
  TKelpResourceTexture* Texture() const { return GetTexture(0); }
  TKelpResourceTexture* TextureEditButton() const { return GetTexture(2); }

  // Refresh ends up here, which is why counting calls shows which styles a refresh has reached.
  // Without the inherited call the resources would not be resolved again.
  void DoResourceChanged(TObject* sender) override {
    ++Refreshes;
    inherited::DoResourceChanged(sender);
  }

protected:
  // Gives each used index its default ID. Three colours, two textures, a font, margins and an
  // integer make the eight resources that the DPI test counts, and the three colours are what
  // Reset must leave. Adding a default here changes both numbers.
  void InitializeResources() override {
    GetColor(0)->InitializeDefaults(L"Buttons.Colors.Text", true);
    GetColor(1)->InitializeDefaults(L"Buttons.Colors.TextHover", true);
    GetColor(3)->InitializeDefaults(L"Buttons.Colors.TextDisabled", true);
    GetTexture(0)->InitializeDefaults(L"Buttons.Textures.Button");
    GetTexture(2)->InitializeDefaults(L"EditBox.Textures.Button");
    GetFont(0)->InitializeDefaults(L"Common.Fonts.Default");
    GetMargins(0)->InitializeDefaults(L"Popup.Margins.Borders");
    GetInteger(0)->InitializeDefaults(L"Popup.Margins.CornerRadius");
  }
};

const TPublishedProperties* TTestStyle::PublishedProperties() {
  // The template argument is the resource index, not the position in the list: ColorTextDisabled
  // stands second but reads colour 3. The order of the entries is the order in which the names
  // test expects them.
  static constexpr TPropInfo own[] = {
      kpStyleColor<0>(L"ColorText"), kpStyleColor<3>(L"ColorTextDisabled"),   kpStyleColor<1>(L"ColorTextHover"),
      kpStyleTexture<0>(L"Texture"), kpStyleTexture<2>(L"TextureEditButton"), kpStyleFont<0>(L"Font"),
      kpStyleMargins<0>(L"Borders"), kpStyleInteger<0>(L"CornerRadius"),
  };
  // Static because its address is returned. With constinit the compiler rejects the table if it
  // would need initialising at run time, so it is usable before any dynamic initialiser has run.
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// Unwraps the colour to its plain 32-bit number, with alpha in the top byte, so that it compares
// directly with literals such as 0xFFFF0000 for opaque red.
uint32_t ValueOf(TKelpResourceColor* color) { return color->GetValue().Value; }

// Every case starts with the light skin.
class KelpUIStyles : public TForcedThemeTest {
protected:
  void SetUp() override { SetDark(false); }

  // A fixture member outlives the locals of a test body, so a style made there can still reach its
  // owner while it is being destroyed.
  TStyleOwner Owner;
};

TEST_F(KelpUIStyles, WithoutCollectionsEveryResourceComesFromTheRootAndFollowsItsReloads) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  EXPECT_EQ(0, Owner.Changes);  // nothing is reported while the style is made
  TKelpRootResourceCollectionImpl* root = TKelpRootResourceCollection::Instance();
  const TClass texture = TKelpResourceTexture::StaticClassType();
  // Compares pointers, not values: the master has to be the very object the root holds for this ID
  // and class.
  EXPECT_EQ(root->GetResource(L"Buttons.Colors.Text", TKelpResourceColor::StaticClassType(), nullptr),
            style->ColorText()->Master());
  EXPECT_EQ(root->GetResource(L"Buttons.Textures.Button", texture, nullptr), style->Texture()->Master());
  EXPECT_EQ(0xFF000000u, ValueOf(style->ColorText()));
  EXPECT_NE(nullptr, style->Texture()->Image());
  EXPECT_EQ(4, style->GetMargins(0)->Left());
  EXPECT_EQ(2, style->GetInteger(0)->GetValue());

  // Each reload reaches the owner exactly once.
  SetDark(true);
  EXPECT_EQ(1, Owner.Changes);
  EXPECT_EQ(0xFFFFFFFFu, ValueOf(style->ColorText()));
  // Looked up again after the reload instead of comparing with the earlier pointer, so the check
  // also holds if the root has replaced its resource.
  EXPECT_EQ(root->GetResource(L"Buttons.Textures.Button", texture, nullptr), style->Texture()->Master());
  EXPECT_NE(nullptr, style->Texture()->Image());
  SetDark(false);
  EXPECT_EQ(2, Owner.Changes);
  EXPECT_EQ(0xFF000000u, ValueOf(style->ColorText()));
  // Zero means that each update begun during the reloads was also ended; a style left inside an
  // update would hold back later notifications.
  EXPECT_EQ(0, style->UpdateCount());
}

TEST_F(KelpUIStyles, TheOwnersCollectionComesBeforeTheRootAndTheStylesOwnBeforeBoth) {
  // Declared before the style, and so destroyed after it, because locals go in reverse order.
  TOwned<TKelpCustomResourceCollection> ownerCollection = MakeOwned<TKelpCustomResourceCollection>();
  AddColor(ownerCollection.get(), L"Buttons.Colors.Text", 0xFF112233);
  Owner.OwnCollection = ownerCollection.get();
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  EXPECT_EQ(0xFF112233u, ValueOf(style->ColorText()));
  // A collection is not looked through: what it lacks stays without master.
  EXPECT_EQ(nullptr, style->Texture()->Master());

  TOwned<TKelpCustomResourceCollection> own = MakeOwned<TKelpCustomResourceCollection>();
  AddColor(own.get(), L"Buttons.Colors.Text", 0xFF445566);
  style->SetCollection(own.get());
  EXPECT_EQ(0xFF445566u, ValueOf(style->ColorText()));
  EXPECT_EQ(own.get(), style->GetCollection());
  // The published Collection property has to give the same pointer as the getter.
  EXPECT_EQ(own.get(), kpGetObjectProp(style.get(), kpGetPropInfo(style->ClassType(), L"Collection")));
}

TEST_F(KelpUIStyles, AnotherCollectionResolvesEveryResourceAgainAndTellsTheOwnerOnce) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  AddColor(collection.get(), L"Buttons.Colors.Text", 0xFF112233);
  AddColor(collection.get(), L"Buttons.Colors.TextDisabled", 0xFF445566);

  // Two colours find a new master and the textures lose theirs, yet the owner hears of it once,
  // because the whole switch is one update.
  style->SetCollection(collection.get());
  EXPECT_EQ(1, Owner.Changes);
  EXPECT_EQ(0xFF112233u, ValueOf(style->ColorText()));
  EXPECT_EQ(0xFF445566u, ValueOf(style->GetColor(3)));
  EXPECT_EQ(nullptr, style->Texture()->Master());

  style->SetCollection(collection.get());  // the same again: nothing
  EXPECT_EQ(1, Owner.Changes);

  // A change in the collection reaches the style's resources and the owner once.
  static_cast<TKelpResourceColor*>(collection->Items()->Items(0)->Resource())->SetValue(0xFF778899);
  EXPECT_EQ(2, Owner.Changes);
  EXPECT_EQ(0xFF778899u, ValueOf(style->ColorText()));

  // The owner has no collection in this test, so clearing the style's own one leads back to the
  // root: the text colour is black again and the texture regains its master.
  style->SetCollection(nullptr);
  EXPECT_EQ(3, Owner.Changes);
  EXPECT_EQ(0xFF000000u, ValueOf(style->ColorText()));
  EXPECT_NE(nullptr, style->Texture()->Master());
  // The style must have taken itself off the listeners when it let go, or the collection would go
  // on notifying a style that no longer uses it.
  EXPECT_EQ(0, collection->Listeners()->GetCount());
}

TEST_F(KelpUIStyles, DestroyingTheCollectionLeavesTheStyleWithoutIt) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  AddColor(collection.get(), L"Buttons.Colors.Text", 0xFF112233);
  style->SetCollection(collection.get());
  ASSERT_EQ(0xFF112233u, ValueOf(style->ColorText()));

  // Reverses the usual order: the collection goes while the style still refers to it. The style
  // has to drop its pointer and resolve again without being asked.
  collection.reset();
  EXPECT_EQ(nullptr, style->Collection());
  EXPECT_EQ(0xFF000000u, ValueOf(style->ColorText()));  // from the root again
}

TEST_F(KelpUIStyles, AStyleThatGoesLeavesItsCollectionAndTheRoot) {
  TKelpRootResourceCollectionImpl* root = TKelpRootResourceCollection::Instance();
  // The root is shared, so other listeners may be registered already. The test therefore compares
  // with this number and not with zero.
  const int rootListeners = root->Listeners()->GetCount();
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  style->SetCollection(collection.get());
  // One more listener, although the style holds eight resources: the style registers itself, not
  // each resource. It also stays registered with the root while it uses a collection of its own.
  EXPECT_EQ(rootListeners + 1, root->Listeners()->GetCount());
  EXPECT_EQ(1, collection->Listeners()->GetCount());
  const int changes = Owner.Changes;

  style.reset();
  EXPECT_EQ(changes, Owner.Changes);  // nothing is reported while it goes
  EXPECT_EQ(rootListeners, root->Listeners()->GetCount());
  EXPECT_EQ(0, collection->Listeners()->GetCount());
  SetDark(true);  // a reload reaches no freed style
}

TEST_F(KelpUIStyles, AssigningCopiesTheResourcesAndKeepsTheReceiversTargetDPI) {
  TOwned<TKelpCustomResourceCollection> collection = MakeOwned<TKelpCustomResourceCollection>();
  TOwned<TTestStyle> source = MakeOwned<TTestStyle>();
  source->SetCollection(collection.get());
  source->ColorText()->SetValue(0xFF00FF00);
  // Asking for an index that does not exist yet makes the resource, so the source now has four
  // colours: 0, 1, 3 and 7.
  source->GetColor(7)->SetValue(0xFF0000FF);  // an index the receiver does not have yet
  TStyleOwner receiverOwner;
  TOwned<TTestStyle> receiver = MakeOwned<TTestStyle>(&receiverOwner);
  receiver->SetTargetDPI(144);
  // Setting the target DPI was itself reported, so the count starts again here.
  receiverOwner.Changes = 0;

  receiver->Assign(source.get());
  EXPECT_EQ(1, receiverOwner.Changes);
  EXPECT_EQ(collection.get(), receiver->Collection());
  EXPECT_EQ(0xFF00FF00u, ValueOf(receiver->ColorText()));
  // Setting a value directly removed the ID in the source, and the copy keeps that state. Colour 3
  // was not touched and below still has its default ID.
  EXPECT_EQ(L"", receiver->ColorText()->ID());
  // GetColor would make a missing index 7 by itself, so only the value shows that the resource was
  // really copied.
  EXPECT_EQ(0xFF0000FFu, ValueOf(receiver->GetColor(7)));
  EXPECT_EQ(source->Colors()->Count(), receiver->Colors()->Count());
  EXPECT_EQ(source->Textures()->Count(), receiver->Textures()->Count());
  EXPECT_EQ(L"Buttons.Colors.TextDisabled", receiver->GetColor(3)->ID());
  EXPECT_EQ(144, receiver->TargetDPI());
  receiver->EnumResources([](TKelpResource* resource) { EXPECT_EQ(144, resource->TargetDPI()); });

  // Only a style can be assigned to a style.
  TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>();
  EXPECT_ANY_THROW(receiver->Assign(color.get()));
  // The refused assignment must not leave an update open either.
  EXPECT_EQ(0, receiver->UpdateCount());
}

TEST_F(KelpUIStyles, PublishedResourcesAreMadeWhenReadAssignedWhenWrittenAndStoredWhenNotDefault) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  TClass cls = style->ClassType();
  std::vector<std::wstring> names;
  for (const TPropInfo* prop : kpGetPublishedProperties(cls)->Properties())
    names.emplace_back(prop->Name());
  // Collection comes first because it is inherited from the base style; the names after it follow
  // the order of this class's own table.
  EXPECT_EQ((std::vector<std::wstring>{L"Collection", L"ColorText", L"ColorTextDisabled", L"ColorTextHover",
                                       L"Texture", L"TextureEditButton", L"Font", L"Borders", L"CornerRadius"}),
            names);

  const TPropInfo& colorText = kpGetPropInfo(cls, L"ColorText");
  EXPECT_EQ(TKelpResourceColor::StaticClassType(), colorText.PropClass());
  EXPECT_EQ(style->ColorText(), kpGetObjectProp(style.get(), colorText));
  EXPECT_EQ(style->GetColor(3), kpGetObjectProp(style.get(), kpGetPropInfo(cls, L"ColorTextDisabled")));
  EXPECT_EQ(style->GetMargins(0), kpGetObjectProp(style.get(), kpGetPropInfo(cls, L"Borders")));
  EXPECT_FALSE(kpIsStoredProp(style.get(), colorText));

  // Writing copies the value into the style's own resource.
  TOwned<TKelpResourceColor> red = MakeOwned<TKelpResourceColor>();
  red->SetValue(0xFFFF0000);
  TKelpResourceColor* before = style->ColorText();
  // The setter assigns to the existing resource. The style does not keep the pointer it is given,
  // so red remains the test's own, and the pointer taken before must still be valid afterwards.
  kpSetObjectProp(style.get(), colorText, red.get());
  EXPECT_EQ(before, style->ColorText());
  EXPECT_EQ(0xFFFF0000u, ValueOf(style->ColorText()));
  EXPECT_TRUE(kpIsStoredProp(style.get(), colorText));
  EXPECT_FALSE(kpIsStoredProp(style.get(), kpGetPropInfo(cls, L"ColorTextDisabled")));
  // Reading the properties above, one of them for the first time, reported nothing; only the write
  // counts.
  EXPECT_EQ(1, Owner.Changes);

  // An index no property publishes: a resource without ID and with the default value.
  TKelpResourceColor* unpublished = style->GetColor(2);
  EXPECT_EQ(L"", unpublished->ID());
  EXPECT_EQ(nullptr, unpublished->Master());
  EXPECT_EQ(TAlphaColor::Default, unpublished->GetValue());
  EXPECT_EQ(unpublished, style->GetColor(2));
}

TEST_F(KelpUIStyles, ANewTargetDPIReachesEveryResourceAndReportsOneChange) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  // An assertion that stops the test, since the next lines dereference the image.
  ASSERT_NE(nullptr, style->TextureEditButton()->Image());
  EXPECT_EQ(96, style->TextureEditButton()->Image()->Dpi());
  const SIZE frame96 = style->TextureEditButton()->GetFrameSize();

  style->SetTargetDPI(144);
  EXPECT_EQ(1, Owner.Changes);
  EXPECT_EQ(144, style->TargetDPI());
  int resources = 0;
  style->EnumResources([&](TKelpResource* resource) {
    ++resources;
    EXPECT_EQ(144, resource->TargetDPI()) << Narrow(resource->ID());
  });
  // Three colours, two textures, one font, one margins and one integer: 3 + 2 + 1 + 1 + 1 = 8.
  EXPECT_EQ(8, resources);  // every kind's map
  EXPECT_EQ(144, style->TextureEditButton()->Image()->Dpi());
  EXPECT_EQ(96, style->TextureEditButton()->ScaleDPI());  // the item is drawn for 144 already
  EXPECT_GT(style->TextureEditButton()->GetFrameSize().cx, frame96.cx);
  EXPECT_EQ(144, style->GetFont(0)->TargetDPI());

  style->SetTargetDPI(144);  // the same again: nothing
  EXPECT_EQ(1, Owner.Changes);
}

TEST_F(KelpUIStyles, ChangesInsideAnUpdateReachTheOwnerOnceAndTheOwnersReactionIsNotReportedBack) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  kpUpdating(*style, [&] {
    style->ColorText()->SetValue(0xFF010101);
    style->GetColor(3)->SetValue(0xFF020202);
    style->GetMargins(0)->SetAll(3);
  });
  // Three resources changed, but their notifications were held until the update ended and then
  // merged into one.
  EXPECT_EQ(1, Owner.Changes);

  // The owner recalculates and touches the style while told: that is not reported again.
  Owner.OnChange = [&] { style->GetInteger(0)->SetValue(9); };
  // The colour raises the count from 1 to 2. If the integer set by the reaction were reported as
  // well, the owner would be called again from within its own notification.
  style->ColorText()->SetValue(0xFF030303);
  EXPECT_EQ(2, Owner.Changes);
  EXPECT_EQ(9, style->GetInteger(0)->GetValue());

  // What the owner raises reaches the one who changed the resource; the style is not left locked.
  Owner.OnChange = [] { throw EInvalidOperation(L"repaint failed"); };
  EXPECT_THROW(style->ColorText()->SetValue(0xFF040404), EInvalidOperation);
  // The update has to be closed even when the exception passes through it, otherwise the next
  // change would stay unreported.
  EXPECT_EQ(0, style->UpdateCount());
  Owner.OnChange = nullptr;
  style->ColorText()->SetValue(0xFF050505);
  // The throwing notification was the third, counted before its exception, and this one is the
  // fourth.
  EXPECT_EQ(4, Owner.Changes);
}

TEST_F(KelpUIStyles, ResetBindsTheDefaultsAgainAsOneChange) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  style->ColorText()->SetValue(0xFF010101);
  // Makes a colour that InitializeResources does not know, to show that Reset removes extra
  // entries as well as restoring the defaults.
  style->GetColor(9)->SetValue(0xFF020202);
  Owner.Changes = 0;

  style->Reset();
  EXPECT_EQ(1, Owner.Changes);
  EXPECT_EQ(L"Buttons.Colors.Text", style->ColorText()->ID());
  EXPECT_EQ(0xFF000000u, ValueOf(style->ColorText()));
  // Only the indices 0, 1 and 3 from InitializeResources remain.
  EXPECT_EQ(3, style->Colors()->Count());  // index 9 is gone
}

TEST_F(KelpUIStyles, AColorSchemaReachesEveryResourceThatTakesOne) {
  TOwned<TTestStyle> style = MakeOwned<TTestStyle>(&Owner);
  style->ColorText()->SetValue(0xFF808080);
  Owner.Changes = 0;
  const TKelpColorSchema schema = TKelpColorSchema::Create(200, 80, 100);

  style->ApplyColorSchema(schema);
  EXPECT_EQ(1, Owner.Changes);
  EXPECT_TRUE(schema == style->ColorText()->ColorSchema());
  EXPECT_TRUE(schema == style->GetColor(3)->ColorSchema());
  EXPECT_TRUE(schema == style->Texture()->ColorSchema());
  // A font takes the schema through the colour resource it contains, so that is where it is
  // checked.
  EXPECT_TRUE(schema == style->GetFont(0)->ColorResource()->ColorSchema());
}

// A control with a style, a partner control (a component) and a plain object, each holding a
// style of its own.
class TStyleHolder : public TPersistent {
  PLATFORM_CLASS(TStyleHolder, TPersistent)
public:
  static const TPublishedProperties* PublishedProperties();
  // Made without an owner, so the tests look at its Refreshes counter instead of at notifications.
  TOwned<TTestStyle> Style = MakeOwned<TTestStyle>();
  TTestStyle* GetStyle() const { return Style.get(); }
};

const TPublishedProperties* TStyleHolder::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TStyleHolder::GetStyle>(L"Style"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

class TStyledControl : public TComponent {
  PLATFORM_CLASS(TStyledControl, TComponent)
public:
  static const TPublishedProperties* PublishedProperties();
  TOwned<TTestStyle> Style = MakeOwned<TTestStyle>();
  TOwned<TStyleHolder> Extras = MakeOwned<TStyleHolder>();
  // Not owned; the test sets it to a second control that it holds itself.
  TStyledControl* Partner = nullptr;
  TTestStyle* GetStyle() const { return Style.get(); }
  TStyleHolder* GetExtras() const { return Extras.get(); }
  TStyledControl* GetPartner() const { return Partner; }
};

const TPublishedProperties* TStyledControl::PublishedProperties() {
  // Three object properties of different kinds: a component, a style and a plain persistent
  // object. Refresh has to tell them apart, and only the style is to be refreshed.
  static constexpr TPropInfo own[] = {
      kpProperty<&TStyledControl::GetPartner>(L"Partner"),
      kpProperty<&TStyledControl::GetStyle>(L"Style"),
      kpProperty<&TStyledControl::GetExtras>(L"Extras"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST_F(KelpUIStyles, RefreshingAControlRefreshesOnlyTheStylesOfItsOwnProperties) {
  TOwned<TStyledControl> control = MakeOwned<TStyledControl>();
  TOwned<TStyledControl> partner = MakeOwned<TStyledControl>();
  control->Partner = partner.get();

  // The static form goes through the control's published properties and refreshes the styles it
  // finds there directly. It does not go on into the objects behind other properties, so partner
  // and Extras keep a count of 0.
  TKelpStyle::Refresh(control.get());
  EXPECT_EQ(1, control->Style->Refreshes);
  EXPECT_EQ(0, partner->Style->Refreshes);  // behind a component
  EXPECT_EQ(0, control->Extras->Style->Refreshes);  // behind another object
  EXPECT_NE(nullptr, control->Style->ColorText()->Master());
  TKelpStyle::Refresh(nullptr);  // nothing
}

// Runs alone in its process (ctest), as every case does: the root is gone for the rest of it.
TEST_F(KelpUIStyles, AfterTheRootsStopStylesResolveNothingAndStillGoCleanly) {
  // Made while the root exists, so it holds masters from the root and is registered with it. The
  // style made after the stop never had either, and both cases must work.
  TOwned<TTestStyle> before = MakeOwned<TTestStyle>(&Owner);
  kpStopRootResourceCollection();
  TOwned<TTestStyle> after = MakeOwned<TTestStyle>(&Owner);
  // The default ID is still assigned without a root; only the lookup of its master finds nothing.
  EXPECT_EQ(L"Buttons.Colors.Text", after->ColorText()->ID());
  EXPECT_EQ(nullptr, after->ColorText()->Master());
  EXPECT_EQ(TAlphaColor::Default, after->ColorText()->GetValue());
  // Resolving again must give up the masters bound before the stop instead of keeping pointers to
  // them.
  before->Refresh();
  EXPECT_EQ(nullptr, before->Texture()->Master());
  // Destroyed explicitly, while the root is gone, because a style normally takes itself off the
  // root's listeners at this point.
  before.reset();
  after.reset();
}

TEST(KelpUIStylesFrames, RowsOfFiveStates) {
  struct TCase {
    int Row;
    TKelpVisualState State;
    int Frame;
  };
  // A row holds five frames, so the frame is row * 5 plus the state's place: hover in row 1 gives
  // 5 + 1 = 6, disabled in row 2 gives 10 + 3 = 13.
  for (const TCase& c : {TCase{0, vsNormal, 0}, TCase{0, vsActive, 4}, TCase{1, vsHover, 6}, TCase{2, vsPressed, 12},
                         TCase{2, vsDisabled, 13}})
    EXPECT_EQ(c.Frame, kpTextureFrame(c.Row, c.State)) << c.Row << "," << int(c.State);
  // Only full rows count: four frames make none, five make one and fifteen make three.
  EXPECT_EQ(0, kpTextureFrameRows(4));
  EXPECT_EQ(1, kpTextureFrameRows(5));
  EXPECT_EQ(3, kpTextureFrameRows(15));
}

}  // namespace
