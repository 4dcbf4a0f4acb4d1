/*
 * Tests how a collection of skin resources finds its items by ID, resolves one resource through
 * another, tells its listeners and loads from a stream. Streams are put together field by field
 * with a writer, so that whole and damaged ones go through the same loading path, and a damaged
 * one must leave the old items in place. The last group works on the root collection, which the
 * whole process shares: the first lookup makes it, and it follows the dark mode and the colour
 * schema of the application. Once stopped it does not come back, so the test that stops it has to
 * run last.
 */
#include "Kelp.UI.Resources.Collections.h"

#include "Kelp.Utils.Registry.h"
#include "Platform.Graphics.Bitmap.h"
#include "Platform.Handles.h"
#include "ResourceTestSupport.h"
#include "SkinStreamWriter.h"
#include "ThemeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Null when the object is no colour resource or there is no object at all, so a failed lookup can
// be passed straight in.
TKelpResourceColor* ColorOf(TObject* object) { return kpDynamicCast<TKelpResourceColor>(object); }

// Two IDs are in play: the item's ID is the name it is found under, the ID of its resource names
// the master it takes its value from.
TKelpResourceCollectionItem* AddFollower(TKelpCustomResourceCollection* collection, const std::wstring& id,
                                         const std::wstring& masterID) {
  TKelpResourceCollectionItem* item = collection->Items()->Add();
  item->SetID(id);
  // The class name makes the resource, so it has to be set before Resource is used.
  item->SetResourceClassName(L"TKelpResourceColor");
  item->Resource()->SetID(masterID);
  return item;
}

// GetValue goes through the master, so a follower answers with its master's colour. A result of 0
// means not found, which is why the tests give their colours other values.
uint32_t ResourceValueOf(TKelpCustomResourceCollection* collection, const std::wstring& id) {
  TKelpResourceColor* color = ColorOf(collection->GetResource(id, TKelpResourceColor::StaticClassType(), nullptr));
  return color != nullptr ? color->GetValue().Value : 0;
}

// Listens the way a style does: changes that come inside an update are delivered once when the
// last update ends.
class TStyleLikeListener : public TKelpUnknownObject, public IKelpUpdateLock, public IKelpResourceChangeListener {
  // Reference counts do not decide how long it lives: tests keep it on the stack and take it off
  // its collection before it goes.
  PLATFORM_CLASS(TStyleLikeListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  int Begins = 0;
  int Ends = 0;
  // Begin, Begin, two changes, End, End count as one delivery; a change outside an update counts
  // at once.
  int Delivered = 0;

  // The collection can ask here for the update lock of something that was added as a listener.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpUpdateLock, IKelpResourceChangeListener>(this, iid, obj)
               ? S_OK
               : inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE BeginUpdate() override {
    ++Begins;
    ++FLock;
  }
  void STDMETHODCALLTYPE EndUpdate() override {
    ++Ends;
    // Just the outermost end delivers, and it does so only if a change came in the meantime.
    if (--FLock == 0 && FPending) {
      FPending = false;
      ++Delivered;
    }
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject* /*sender*/, TKelpResource* /*resource*/) override {
    if (FLock > 0)
      FPending = true;
    else
      ++Delivered;
  }

private:
  int FLock = 0;
  // A flag and not a count, so several changes inside one update become one.
  bool FPending = false;
};

TEST(KelpUIResourcesCollections, TheItemNamedLastIsFoundAndTheOtherTakesItsPlace) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  // Two items may share an ID. The one that was given it last is found, whatever its place in the
  // list.
  TKelpResourceCollectionItem* first = AddColor(collection.get(), L"X", 0xFF0000FF);
  TKelpResourceCollectionItem* second = AddColor(collection.get(), L"X", 0xFF00FF00);
  EXPECT_EQ(0xFF00FF00u, ResourceValueOf(collection.get(), L"X"));

  second->SetID(L"Y");  // renamed: the other item with the ID is found again
  EXPECT_EQ(0xFF0000FFu, ResourceValueOf(collection.get(), L"X"));
  EXPECT_EQ(0xFF00FF00u, ResourceValueOf(collection.get(), L"Y"));
  // Taking the ID again makes this item the last one named, so it comes before the first item once
  // more.
  second->SetID(L"X");
  EXPECT_EQ(0xFF00FF00u, ResourceValueOf(collection.get(), L"X"));

  kpFree(second);  // freed: the index never names it again
  EXPECT_EQ(0xFF0000FFu, ResourceValueOf(collection.get(), L"X"));
  EXPECT_EQ(0u, ResourceValueOf(collection.get(), L"Y"));
  first->SetID(L"");
  EXPECT_EQ(nullptr, collection->GetResource(L"X", TKelpResource::StaticClassType(), nullptr));
  EXPECT_EQ(0u, ResourceValueOf(collection.get(), L"x"));  // IDs are case-sensitive
  // A lookup for a class the item's resource does not inherit finds nothing.
  AddColor(collection.get(), L"Z", 0xFF000000);
  // The item exists, but a colour is not handed out where a font is asked for.
  EXPECT_EQ(nullptr, collection->GetResource(L"Z", TKelpResourceFont::StaticClassType(), nullptr));
}

TEST(KelpUIResourcesCollections, RenamingAnIDResolvesEveryResourceAndTellsEveryListener) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  TKelpResourceCollectionItem* base = AddColor(collection.get(), L"Base", 0xFF112233);
  TKelpResourceCollectionItem* follower = AddFollower(collection.get(), L"Follower", L"Base");
  EXPECT_EQ(base->Resource(), follower->Resource()->Master());

  TStyleLikeListener listeners[2];
  for (TStyleLikeListener& listener : listeners)
    collection->ListenerAdd(&listener);
  // No item is called Base any more, so the follower loses its master at once and not at the next
  // lookup.
  base->SetID(L"Other");
  EXPECT_EQ(nullptr, follower->Resource()->Master());
  base->SetID(L"Base");
  EXPECT_EQ(base->Resource(), follower->Resource()->Master());
  EXPECT_EQ(0xFF112233u, ResourceValueOf(collection.get(), L"Follower"));
  for (TStyleLikeListener& listener : listeners) {
    // Two renamings, each delivered once, however many resources were resolved anew.
    EXPECT_EQ(2, listener.Delivered);
    // An update left open would keep the listener locked, and it would deliver nothing more.
    EXPECT_EQ(listener.Begins, listener.Ends);
    // The collection outlives the array of listeners, so it must not keep pointers to them.
    collection->ListenerRemove(&listener);
  }
}

// The third argument of a lookup is the resource that asks. It is not given itself, or it would
// become its own master and resolving its value would go round in circles.
TEST(KelpUIResourcesCollections, AResourceAskingForItsOwnIDGetsNothing) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  TKelpResourceCollectionItem* item = AddFollower(collection.get(), L"Self", L"Self");
  EXPECT_EQ(nullptr, item->Resource()->Master());
  EXPECT_EQ(nullptr,
            collection->GetResource(L"Self", TKelpResourceColor::StaticClassType(), item->Resource()));
  // Without an asking resource the same item is found as usual.
  EXPECT_EQ(item->Resource(), collection->GetResource(L"Self", TKelpResourceColor::StaticClassType(), nullptr));
}

// Registered for one test: a class streams may name that is no resource.
class TNotAResource : public TPersistent {
  PLATFORM_CLASS(TNotAResource, TPersistent)
};

TEST(KelpUIResourcesCollections, ResourceClassNames) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  TKelpResourceCollectionItem* item = collection->Items()->Add();
  EXPECT_EQ(L"<empty>", item->GetDisplayName());
  item->SetID(L"Common.Colors.Text");
  // The short name and the full class name both work; the item reports the full one either way.
  for (const wchar_t* name : {L"Color", L"TKelpResourceColor"}) {
    item->SetResourceClassName(name);
    ASSERT_NE(nullptr, ColorOf(item->Resource())) << name;
    EXPECT_EQ(L"TKelpResourceColor", item->ResourceClassName());
  }
  // With no description the ID is shown; a description, once set, goes before it.
  EXPECT_EQ(L"Common.Colors.Text", item->GetDisplayName());
  item->SetDescription(L"Popup.Colors.ItemSelected ($FFDE8C33)");
  EXPECT_EQ(L"Popup.Colors.ItemSelected ($FFDE8C33)", item->GetDisplayName());
  // Another class replaces the resource: the item changes from a colour to a font.
  item->SetResourceClassName(L"Font");
  EXPECT_EQ(L"TKelpResourceFont", item->ResourceClassName());

  EXPECT_THROW_MSG(item->SetResourceClassName(L"Foo"), EInvalidCast, L"The Foo is not valid resource");
  // Registered, so the name does lead to a class and the refusal comes from that class being no
  // resource. The message is the same as for a name nobody knows.
  kpRegisterClass(TNotAResource::StaticClassType());
  EXPECT_THROW_MSG(item->SetResourceClassName(L"TNotAResource"), EInvalidCast,
                   L"The TNotAResource is not valid resource");
  // The registration holds for the whole process, so it is taken back for the tests that follow.
  kpUnregisterClass(TNotAResource::StaticClassType());
  EXPECT_EQ(L"TKelpResourceFont", item->ResourceClassName());  // a refused name changes nothing

  item->SetResourceClassName(L"");
  EXPECT_EQ(nullptr, item->Resource());
  EXPECT_EQ(L"", item->ResourceClassName());
}

TEST(KelpUIResourcesCollections, AssignCopiesClassResourceDescriptionAndID) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  TKelpResourceCollectionItem* source = AddColor(collection.get(), L"A", 0xFF445566);
  source->SetDescription(L"text");
  TKelpResourceCollectionItem* copy = collection->Items()->Add();
  // The copy goes into the same collection, which leaves two items with the ID A.
  copy->Assign(source);
  EXPECT_EQ(L"A", copy->ID());
  EXPECT_EQ(L"text", copy->Description());
  ASSERT_NE(nullptr, ColorOf(copy->Resource()));
  // The copy has a resource of its own, so a later change to one item does not reach the other.
  EXPECT_NE(source->Resource(), copy->Resource());
  // Value reads what the copy itself holds, without a lookup through a master.
  EXPECT_EQ(0xFF445566u, ColorOf(copy->Resource())->Value().Value);
  EXPECT_EQ(0xFF445566u, ResourceValueOf(collection.get(), L"A"));  // the copy, named last
}

// The texture data of one 4 x 4 picture at 96 DPI, as a texture writes it.
std::vector<uint8_t> TextureData() {
  TOwned<TBitmap> bitmap(New<TBitmap>());
  // What the picture shows does not matter here, just that there is one image to load.
  bitmap->SetSize(4, 4);
  TOwned<TKelpResourceTexture> texture(New<TKelpResourceTexture>());
  texture->LoadFromBitmap(bitmap.get(), 96);
  TOwned<TMemoryStream> stream(New<TMemoryStream>());
  texture->WriteData(*stream);
  const auto* bytes = static_cast<const uint8_t*>(stream->Memory());
  // The bytes are copied out because the stream frees its memory on return.
  return std::vector<uint8_t>(bytes, bytes + stream->Size());
}

// Three items of three kinds, each field of a known length.
TSkinStreamWriter ThreeItemStream() {
  TSkinStreamWriter w;
  // The numbers have to agree with what follows: 3 items here, and for each item the count of its
  // properties as the last argument, 1, 2 and 2.
  w.Header(3);
  w.Item(L"Common.Colors.Text", L"", L"TKelpResourceColor", 1).Color(L"Value", 0xFF000000);
  // The ID among the properties belongs to the font and names its master, unlike the ID of the
  // item in the first argument.
  w.Item(L"Common.Fonts.Bold", L"bold", L"TKelpResourceFont", 2).Text(L"ID", L"Common.Fonts.Default").Set(L"Style", 1);
  // The ordinal 1 is read back as TKelpBoolean::False.
  w.Item(L"Form.Textures.Glyphs", L"", L"TKelpResourceTexture", 2).Ordinal(L"Scalable", 1).Binary(L"Data", TextureData());
  return w;
}

void Load(TKelpCustomResourceCollection* collection, const std::vector<uint8_t>& bytes) {
  TOwned<TMemoryStream> stream(New<TMemoryStream>());
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, where there would be nothing to read.
  stream->SetPosition(0);
  collection->LoadFromStream(*stream);
}

TEST(KelpUIResourcesCollections, AStreamLoadsAsOneChangeForEachListener) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  // Shows that loading replaces the items and does not add to them.
  AddColor(collection.get(), L"Old", 0xFF010203);
  TStyleLikeListener listeners[2];
  for (TStyleLikeListener& listener : listeners)
    collection->ListenerAdd(&listener);

  Load(collection.get(), ThreeItemStream().Bytes);

  for (TStyleLikeListener& listener : listeners) {
    // Clearing the old items and adding three new ones is wrapped in a single update, so a style
    // would redraw once.
    EXPECT_EQ(1, listener.Begins);
    EXPECT_EQ(1, listener.Ends);
    EXPECT_EQ(1, listener.Delivered);
    collection->ListenerRemove(&listener);
  }
  ASSERT_EQ(3, collection->Items()->Count());
  EXPECT_EQ(0u, ResourceValueOf(collection.get(), L"Old"));
  EXPECT_EQ(0xFF000000u, ResourceValueOf(collection.get(), L"Common.Colors.Text"));
  // The items keep the order of the stream, which is why they can be fetched by index.
  TKelpResourceCollectionItem* font = collection->Items()->Items(1);
  EXPECT_EQ(L"bold", font->Description());
  EXPECT_EQ(L"Common.Fonts.Default", font->Resource()->ID());
  EXPECT_EQ(TFontStyles(1), static_cast<TKelpResourceFont*>(font->Resource())->Style());
  auto* texture = static_cast<TKelpResourceTexture*>(collection->Items()->Items(2)->Resource());
  EXPECT_EQ(TKelpBoolean::False, texture->Scalable());
  EXPECT_EQ(1, texture->ImageSet()->Count());
}

// Every damaged stream raises the read error with its reason and leaves the items as they were.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::wstring& reason) {
  // A new collection for each stream, so that one refusal cannot hide what another left behind.
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  AddColor(collection.get(), L"Kept", 0xFF010203);
  try {
    Load(collection.get(), bytes);
    // Does not leave the function, so the checks below still show what the stream did to the
    // items.
    ADD_FAILURE() << "no error";
  } catch (const EReadError& error) {
    // The text is compared when the caller gives one; otherwise the type of the error is enough.
    // An error of another type is not caught here and fails the test.
    if (!reason.empty()) {
      EXPECT_EQ(L"Damaged skin stream: " + reason, error.Message());
    }
  }
  // For this to hold, the stream has to be read and checked in full before the old items go.
  EXPECT_EQ(1, collection->Items()->Count());
  EXPECT_EQ(0xFF010203u, ResourceValueOf(collection.get(), L"Kept"));
}

TEST(KelpUIResourcesCollections, DamagedStreamsAreRefused) {
  const TSkinStreamWriter whole = ThreeItemStream();
  // Cuts the stream after each field in turn. The full length is left out, since that stream is
  // whole and loads.
  for (size_t boundary : whole.Boundaries) {
    if (boundary == whole.Bytes.size())
      continue;
    SCOPED_TRACE(boundary);
    // Keeps the first boundary bytes. No reason is given because it depends on the field that the
    // cut falls in.
    ExpectRefused(std::vector<uint8_t>(whole.Bytes.begin(), whole.Bytes.begin() + boundary), L"");
  }

  struct TRow {
    const char* Name;
    TSkinStreamWriter Stream;
    std::wstring Reason;
  };
  std::vector<TRow> rows;
  rows.push_back({"another signature", TSkinStreamWriter().I32(0x4B534C4B).I32(0).I32(1).I32(0), L"not a skin stream"});
  rows.push_back({"another version", TSkinStreamWriter().Header(0, 2), L"version 2"});
  rows.push_back({"negative item count", TSkinStreamWriter().Header(-1), L"negative item count"});
  // The count is held against what is left of the stream, so a huge number is refused as such.
  rows.push_back({"item count beyond the end", TSkinStreamWriter().Header(1000000), L"item count beyond the end"});
  // The string claims a length of 40, but just three integers, 12 bytes, come after it.
  rows.push_back({"string length beyond the end", TSkinStreamWriter().Header(1).I32(40).I32(0).I32(0).I32(0),
                  L"string length beyond the end"});
  // One above the limit. The same 12 bytes follow as before, yet the reason names the length: the
  // limit is checked before the end of the stream.
  rows.push_back({"string length above 65535", TSkinStreamWriter().Header(1).I32(65536).I32(0).I32(0).I32(0),
                  L"string length 65536"});
  rows.push_back({"negative string length", TSkinStreamWriter().Header(1).I32(-2).I32(0).I32(0).I32(0),
                  L"string length -2"});
  {
    TSkinStreamWriter w;
    w.Header(1).Item(L"A", L"", L"Color", -1);
    rows.push_back({"negative property count", w, L"negative property count"});
  }
  {
    TSkinStreamWriter w;
    // The stream says Color, the error names the full class.
    w.Header(1).Item(L"A", L"", L"Color", 1).Color(L"Foo", 0);
    rows.push_back({"unknown property", w, L"unknown property Foo of TKelpResourceColor"});
  }
  {
    TSkinStreamWriter w;
    // The colour field is written with type byte 3, which an integer property does not take.
    w.Header(1).Item(L"A", L"", L"Integer", 1).Color(L"Value", 5);
    rows.push_back({"wrong type byte", w, L"type 3 for an integer property"});
  }
  {
    TSkinStreamWriter w;
    w.Header(1).Item(L"A", L"", L"Texture", 1).Text(L"Data", L"x");
    rows.push_back({"data that is no binary", w, L"type 2 for a data property"});
  }
  {
    TSkinStreamWriter w;
    // The name is followed by a bare type byte and no value: the type is refused before a value is
    // read.
    w.Header(1).Item(L"A", L"", L"Color", 1).String(L"Value").U8(9);
    rows.push_back({"unknown type byte", w, L"unknown type 9 of property Value"});
  }
  {
    TSkinStreamWriter w;
    // The whole stream above uses 1 for the same property and loads, so it is the value that is
    // refused here and not the field.
    w.Header(1).Item(L"A", L"", L"Texture", 1).Ordinal(L"Scalable", 3);
    rows.push_back({"ordinal beyond its names", w, L"value 3 beyond the range of Scalable"});
  }
  {
    TSkinStreamWriter w;
    // Claims 1000 bytes of data where 4 follow.
    w.Header(1).Item(L"A", L"", L"Texture", 1).String(L"Data").U8(6).I32(1000).I32(0);
    rows.push_back({"data length beyond the end", w, L"data length beyond the end"});
  }
  {
    TSkinStreamWriter w;
    // With no class the item has no resource, so there is nothing that could take the property.
    w.Header(1).Item(L"A", L"", L"", 1).Integer(L"Value", 1);
    rows.push_back({"a property without a resource", w, L"unknown property Value of no resource"});
  }
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ExpectRefused(row.Stream.Bytes, row.Reason);
  }

  // A class that is no resource is refused before anything goes, with the class error.
  TSkinStreamWriter w;
  // No properties, so the class name is the one thing wrong. The error is EInvalidCast and not the
  // read error, so ExpectRefused cannot be used.
  w.Header(1).Item(L"A", L"", L"Foo", 0);
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  AddColor(collection.get(), L"Kept", 0xFF010203);
  EXPECT_THROW_MSG(Load(collection.get(), w.Bytes), EInvalidCast, L"The Foo is not valid resource");
  EXPECT_EQ(1, collection->Items()->Count());
}

TEST(KelpUIResourcesCollections, MissingResourceAndCollectionFields) {
  TOwned<TKelpCustomResourceCollection> collection(New<TKelpCustomResourceCollection>());
  EXPECT_THROW(collection->LoadFromResource(GetModuleHandleW(nullptr), L"NO_SUCH_SKIN"), EResNotFound);

  TOwned<TKelpCustomResourceCollection> other(New<TKelpCustomResourceCollection>());
  TOwned<TComponent> owner(New<TComponent>());
  TStyleLikeListener listener;
  // The call sets this pointer and moves the listener along with it. It answers whether anything
  // changed, so a caller knows when to refresh.
  TKelpCustomResourceCollection* field = nullptr;
  EXPECT_TRUE(kpSetResourceCollection(field, owner.get(), &listener, collection.get()));
  // The same collection again changes nothing, and the listener is not added a second time: the
  // count stays at 1.
  EXPECT_FALSE(kpSetResourceCollection(field, owner.get(), &listener, collection.get()));
  EXPECT_EQ(1, collection->Listeners()->GetCount());
  // Leaves the old collection before joining the new one would be forgotten: the counts go from 1
  // and 0 to 0 and 1.
  EXPECT_TRUE(kpSetResourceCollection(field, owner.get(), &listener, other.get()));
  EXPECT_EQ(0, collection->Listeners()->GetCount());
  EXPECT_EQ(1, other->Listeners()->GetCount());
  EXPECT_EQ(other.get(), field);
  // Setting null takes the listener off, which has to happen before it goes out of scope.
  EXPECT_TRUE(kpSetResourceCollection(field, owner.get(), &listener, nullptr));
  EXPECT_EQ(0, other->Listeners()->GetCount());
}

// ---- The root ------------------------------------------------------------------------------

// The application's theme forced light or dark for one test, then followed again.
class KelpUIRootResourceCollection : public TForcedThemeTest {};

TEST_F(KelpUIRootResourceCollection, TheFirstLookupMakesTheRootAndItsCursors) {
  // The colours checked below depend on the skin, so it is fixed before the first lookup.
  SetDark(false);
  const TClass color = TKelpResourceColor::StaticClassType();
  TObject* text = TKelpRootResourceCollection::GetResource(L"Common.Colors.Text", color, nullptr);
  ASSERT_NE(nullptr, ColorOf(text));
  EXPECT_EQ(0xFF000000u, ColorOf(text)->GetValue().Value);
  HMODULE executable = GetModuleHandleW(nullptr);
  // LoadCursorW gives the same shared handle each time for the same resource, so handles can be
  // compared.
  EXPECT_EQ(LoadCursorW(executable, L"CR_DRAGREMOVE"), TScreen::Cursors(crDragRemove));
  EXPECT_EQ(LoadCursorW(executable, L"CR_DRAGLINK"), TScreen::Cursors(crDragLink));
  // Rules out that the screen merely answers with the arrow.
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), TScreen::Cursors(crDragLink));
  EXPECT_EQ(TKelpRootResourceCollection::Instance(), TKelpRootResourceCollection::Instance());
}

TEST_F(KelpUIRootResourceCollection, ADarkModeChangeReloadsTheOtherSkin) {
  SetDark(false);
  TKelpRootResourceCollectionImpl* root = TKelpRootResourceCollection::Instance();
  ASSERT_NE(nullptr, root);
  const TClass color = TKelpResourceColor::StaticClassType();
  // This ID is in the dark skin alone, so it tells which of the two is loaded.
  EXPECT_EQ(nullptr, root->GetResource(L"Common.Colors.Hatch1", color, nullptr));  // dark only
  const int lightCount = root->Items()->Count();
  TStyleLikeListener listener;
  root->ListenerAdd(&listener);
  SetDark(true);  // the application tells the root: Changed(1)
  // The root lives on after this test, so the listener on the stack has to be taken off.
  root->ListenerRemove(&listener);
  EXPECT_EQ(1, listener.Begins);
  EXPECT_EQ(1, listener.Delivered);
  // Looked up anew, because a reload replaces the items and a resource fetched before it must not
  // be used again.
  EXPECT_NE(nullptr, root->GetResource(L"Common.Colors.Hatch1", color, nullptr));
  EXPECT_EQ(0xFFFFFFFFu, ResourceValueOf(root, L"Labels.Colors.Text"));  // follows the dark text colour
  // The light items are gone: every ID is there once.
  EXPECT_GT(root->Items()->Count(), lightCount);
  // An insert that reports false has met the ID before. Light items left behind would show up
  // here, as many IDs are in both skins.
  std::set<std::wstring> ids;
  for (int i = 0; i < root->Items()->Count(); ++i)
    EXPECT_TRUE(ids.insert(root->Items()->Items(i)->ID()).second) << root->Items()->Items(i)->ID();

  // Goes back to light and so shows that the change works in both directions.
  SetDark(false);
  EXPECT_EQ(nullptr, root->GetResource(L"Common.Colors.Hatch1", color, nullptr));
  EXPECT_EQ(0xFF000000u, ResourceValueOf(root, L"Labels.Colors.Text"));
}

TEST_F(KelpUIRootResourceCollection, ASchemaChangeAloneRecoloursWithoutAReload) {
  // The accent colour comes from a user of this process's own (see the application's tests).
  const std::wstring userPath =
      L"Software\\ZorbTests\\RootResourceCollection\\" + std::to_wstring(GetCurrentProcessId());
  // The process number in the path keeps test runs that go on side by side out of each other's
  // keys.
  TRegKey user(kpRegCreateKey(HKEY_CURRENT_USER, userPath));
  ASSERT_TRUE(user);
  // From here on HKEY_CURRENT_USER leads to the test's key, for this process alone. The real
  // accent colour of the user is neither read nor changed.
  ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, user.Get()));
  {
    TRegKey dwm(kpRegCreateKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\DWM"));
    kpRegWriteInt(dwm.Get(), L"AccentColor", static_cast<int32_t>(0xFF1C67AC));
  }
  SetDark(false);
  TKelpRootResourceCollectionImpl* root = TKelpRootResourceCollection::Instance();
  ASSERT_NE(nullptr, root);
  // Kept across the colour change on purpose: the pointer stays valid just because nothing is
  // reloaded.
  TKelpResourceColor* text = ColorOf(root->GetResource(L"Common.Colors.Text", TKelpResourceColor::StaticClassType(),
                                                      nullptr));
  ASSERT_NE(nullptr, text);

  TKelpApplication::SetColorSchemaUseAccentColor(true);
  TKelpApplication::UpdateColorSettings();  // flags 4 and 8: no reload
  const TKelpColorSchema schema = TKelpApplication::ColorSchema();
  EXPECT_TRUE(schema.IsAssigned());
  // The same object as before. A reload would have made a new one.
  EXPECT_EQ(text, root->GetResource(L"Common.Colors.Text", TKelpResourceColor::StaticClassType(), nullptr));
  EXPECT_TRUE(schema == text->ColorSchema());

  // Without an accent colour the schema is unassigned again.
  kpRegDeleteKeyRecursive(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\DWM");
  // The setting is still on, but the value it reads is gone.
  TKelpApplication::UpdateColorSettings();
  EXPECT_FALSE(TKelpApplication::ColorSchema().IsAssigned());
  TKelpApplication::SetColorSchemaUseAccentColor(false);
  // The redirection has to end before the key is deleted; until then the path below would be
  // looked up inside the test's own key.
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  user.Reset();
  kpRegDeleteKeyRecursive(HKEY_CURRENT_USER, L"Software\\ZorbTests\\RootResourceCollection");
}

// Last in the file: once stopped, the root is gone for the rest of the process.
TEST_F(KelpUIRootResourceCollection, AfterTheStopLookupsAnswerNothing) {
  ASSERT_NE(nullptr, TKelpRootResourceCollection::Instance());
  kpStopRootResourceCollection();
  // Asking for the instance does not make it anew after the stop.
  EXPECT_EQ(nullptr, TKelpRootResourceCollection::Instance());
  EXPECT_EQ(nullptr, TKelpRootResourceCollection::GetResource(L"Common.Colors.Text",
                                                              TKelpResourceColor::StaticClassType(), nullptr));
  TStyleLikeListener listener;
  // A style that is still alive at shutdown may call this, so it must neither fail nor bring the
  // root back.
  TKelpRootResourceCollection::ListenerAdd(&listener);  // makes nothing
  EXPECT_EQ(nullptr, TKelpRootResourceCollection::Instance());
  TKelpRootResourceCollection::ListenerRemove(&listener);
}

}  // namespace
