#include "Kelp.UI.Resources.h"

#include "Kelp.Graphics.Text.h"
#include "Kelp.Utils.DPIAware.h"
#include "Platform.Format.h"
#include "Kelp/graphics/SamplePicture.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using TLog = std::vector<std::wstring>;

// An owner that finds resources by ID in its table, as a collection does (without the class test,
// so a test can make it answer anything), and writes its name to Log when a resource reports.
class TTestOwner : public TKelpUnknownPersistent, public IKelpResourceProvider, public IKelpResourceChangeListener {
  PLATFORM_CLASS(TTestOwner, TKelpUnknownPersistent)
  KELP_NONCOUNTED_UNKNOWN
public:
  // Plain pointers: the table owns nothing and isn't told when a resource dies. A test that frees
  // an entered resource early has to erase the entry, or leave it there on purpose to see what a
  // lookup during destruction does.
  std::map<std::wstring, TObject*> Table;
  // While false, a lookup that would return the requester itself returns null, as if the ID were
  // unknown. Setting it lets a test offer a resource to itself as its own master.
  bool AnswersRequester = false;
  std::wstring Name = L"owner";
  // Null means that notices are received but not recorded. The log belongs to the test.
  TLog* Log = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpResourceProvider, IKelpResourceChangeListener>(this, iid, obj)
               ? S_OK
               : inherited::QueryInterface(iid, obj);
  }
  // The class argument is ignored, so the table can return an object of the wrong kind and the
  // resource's own type check has to deal with it.
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass, TObject* requester) override {
    auto it = Table.find(id);
    if (it == Table.end() || (it->second == requester && !AnswersRequester))
      return nullptr;
    return it->second;
  }
  void STDMETHODCALLTYPE ResourceChanged(TObject*, TKelpResource*) override {
    if (Log != nullptr)
      Log->push_back(Name);
  }
};

// A colour that writes its name to Log whenever a change notice reaches it.
class TProbeColor : public TKelpResourceColor {
  PLATFORM_CLASS(TProbeColor, TKelpResourceColor)
public:
  using TKelpResourceColor::TKelpResourceColor;
  std::wstring Name;
  TLog* Log = nullptr;

  void DoResourceChanged(TObject* sender, TKelpResource* resource) override {
    // The name is written before the base class passes the notice on, so the log shows the order
    // of arrival: a resource stands ahead of those that follow it.
    if (Log != nullptr)
      Log->push_back(Name);
    TKelpResourceColor::DoResourceChanged(sender, resource);
  }
};

// A resource of Owner entered in Owner's table under Name.
template <class T>
TOwned<T> Entered(TTestOwner& owner, const std::wstring& name) {
  // The caller gets ownership and the table only a pointer. An earlier entry under the same name
  // is replaced, and dependents that already resolved it keep their old link until they resolve
  // again.
  TOwned<T> resource = MakeOwned<T>(&owner);
  owner.Table[name] = resource.get();
  return resource;
}

constexpr TAlphaColor kBlack = 0xFF000000;
// Opaque, with three different channel values, so a swapped channel or a tint shows up in a
// comparison.
constexpr TAlphaColor kRedish = 0xFF102030;
// Expected tints are computed with kpApplyColorSchema from this same schema, so the tests hold no
// tinted colour as a fixed number.
const TKelpColorSchema kSchema = TKelpColorSchema::Create(120, 255, 100);

// The skin image item painted Width x Height in one opaque colour, FrameCount frames across.
void Paint(TKelpSkinImage* image, int width, int height, TKelpPixel32 pixel, int frameCount = 1) {
  // The size is set first because the loop below fills as many pixels as the image then counts.
  image->SetSize(width, height);
  for (int i = 0; i < image->Count(); ++i)
    image->Bits()[i] = pixel;
  // The width given is that of the whole strip: 40 pixels with 4 frames make frames 10 pixels
  // wide.
  image->SetFrameCount(frameCount);
}

// A texture whose own set holds one painted item for each DPI.
TOwned<TKelpResourceTexture> TextureWithItems(TTestOwner* owner, std::initializer_list<std::pair<int, SIZE>> items) {
  TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>(owner);
  // A new texture starts with one empty item. It is removed so that the set holds exactly the DPIs
  // asked for.
  texture->ImageSet()->ClearItems();
  for (auto [dpi, size] : items)
    Paint(texture->ImageSet()->Add(dpi), size.cx, size.cy, {0, 0, uint8_t(dpi), 255});
  return texture;
}

TKelpPixel32 DibPixel(TKelpDib& dib, int x, int y) {
  // GDI may batch drawing calls, so they are flushed before the bitmap's memory is read directly;
  // otherwise the pixel could be from before the last draw.
  GdiFlush();
  // Rows are indexed from the top without padding, so in a bitmap 40 wide the pixel (10, 8) is at
  // index 330.
  return dib.Pixels()[y * dib.Width() + x];
}

// GDI+ fills may round a channel by one.
bool Near(const TKelpPixel32& a, const TKelpPixel32& b) {
  return std::abs(a.B - b.B) <= 1 && std::abs(a.G - b.G) <= 1 && std::abs(a.R - b.R) <= 1 && std::abs(a.A - b.A) <= 1;
}

std::wstring Text(bool value) { return value ? L"yes" : L"no"; }

// ---- The edge cases ------------------------------------------------------------------------------

struct TEdgeCase {
  const char* Name;
  // Builds its own objects and returns all it saw as one string, so the rows share no state and
  // one comparison covers several facts.
  std::function<std::wstring()> Observe;
  std::wstring Expected;
};

TEST(KelpUIResources, EdgeCases) {
  const TEdgeCase cases[] = {
      {"a colour following an ID shows the master's finished colour; a value clears the ID",
       [] {
         TTestOwner owner;
         TOwned<TKelpResourceColor> master = Entered<TKelpResourceColor>(owner, L"Common.Colors.Text");
         master->SetValue(kRedish);
         // Opacity 128 turns the alpha FF into 80, so the master's finished colour is 80102030.
         // The follower has full opacity of its own and shows just that.
         master->SetOpacity(128);
         TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>(&owner);
         color->SetID(L"Common.Colors.Text");
         std::wstring seen = color->GetValue().ToString();
         // Giving an own value is how a resource leaves its master: the ID is emptied, and with it
         // the link goes.
         color->SetValue(kBlack);
         return seen + L" then " + color->GetValue().ToString() + L" ID '" + color->ID() + L"' master " +
                Text(color->Master() != nullptr);
       },
       L"80102030 then FF000000 ID '' master no"},
      {"opacity 128 over an own black and over nothing",
       [] {
         TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>();
         // With no value and no master the colour still yields a number: RGB 010203, with the
         // alpha taken from the opacity, here 80. The circle test relies on the same result with
         // opacity 10.
         color->SetOpacity(128);
         std::wstring nothing = color->GetValue().ToString();
         color->SetValue(kBlack);
         return color->GetValue().ToString() + L" " + nothing;
       },
       L"80000000 80010203"},
      {"a colour with a master is not tinted by its own schema",
       [] {
         TTestOwner owner;
         TOwned<TKelpResourceColor> master = Entered<TKelpResourceColor>(owner, L"M");
         master->SetValue(kRedish);
         TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>(&owner);
         color->SetID(L"M");
         // The follower holds the schema but doesn't apply it to a master's colour. If both did, a
         // follower in a tinted skin would be tinted twice.
         color->ApplyColorSchema(kSchema);
         std::wstring followed = color->GetValue().ToString();
         master->ApplyColorSchema(kSchema);  // the master's own value is tinted, and followed
         return followed + L" " + Text(color->GetValue() == kpApplyColorSchema(kRedish, kSchema)) + L" " +
                Text(color->GetValue() != kRedish);
       },
       L"FF102030 yes yes"},
      {"the target DPI is clamped",
       [] {
         TOwned<TKelpResourceInteger> value = MakeOwned<TKelpResourceInteger>();
         // The accepted range is 48 to 480, and values outside it are moved to the nearer end
         // instead of being refused.
         value->SetTargetDPI(20);
         const int low = value->TargetDPI();
         value->SetTargetDPI(1000);
         return Format(L"%d %d", low, value->TargetDPI());
       },
       L"48 480"},
      {"a font with nothing assigned and no master takes the platform default at 96 DPI",
       [] {
         TOwned<TFont> platform = MakeOwned<TFont>();
         TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>();
         // Resource fonts keep their height at 96 DPI, so the platform height is converted first:
         // -15 at 120 pixels per inch would become MulDiv(-15, 96, 120) = -12.
         return Text(font->Name() == platform->Name() && font->Style() == platform->Style() &&
                     font->Quality() == platform->Quality() &&
                     font->Height() == MulDiv(platform->Height(), 96, platform->PixelsPerInch()));
       },
       L"yes"},
      {"removing rfavColor clears the colour's ID and value",
       [] {
         TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>();
         font->SetColorID(L"Common.Colors.Text");
         const std::wstring before = font->ColorID();
         // The mask isn't just a record of what is set: taking a flag out also resets the part it
         // stands for, here the font's nested colour resource.
         font->SetAssignedValues(font->AssignedValues() & ~rfavColor);
         return before + L" '" + font->ColorID() + L"' '" + font->ColorResource()->ID() + L"' " +
                font->ColorResource()->Value().ToString();
       },
       L"Common.Colors.Text '' '' Default"},
      {"margins: All of unequal sides, a negative side",
       [] {
         TOwned<TKelpResourceMargins> margins = MakeOwned<TKelpResourceMargins>();
         // All has a single answer only when the four sides agree; with 1, 2, 1, 1 it gives 0.
         margins->SetValue(RECT{1, 2, 1, 1});
         const int all = margins->All();
         // A negative side is stored as 0, not refused.
         margins->SetLeft(-5);
         return Format(L"%d %d", all, margins->Left());
       },
       L"0 0"},
      {"a texture with a master frees its set; Overriden clears the ID and makes an empty set",
       [] {
         TTestOwner owner;
         TOwned<TKelpResourceTexture> master = Entered<TKelpResourceTexture>(owner, L"T");
         TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>(&owner);
         // The texture first gets a set of its own, so that setting the ID has something to free.
         texture->LoadFromBitmap(TKelpBitmap::CreateEx(4, 4, pf32bit, true).get(), 96);
         texture->SetID(L"T");
         std::wstring seen = Text(texture->ImageSet() == nullptr) + L" " + Text(texture->Overriden());
         // ImageSet is null while a master supplies the pictures. Turning Overriden on drops the
         // master and gives the texture a set with one empty item, so the set can be used again.
         texture->SetOverriden(true);
         return seen + L" / '" + texture->ID() + L"' " + Text(texture->ImageSet() != nullptr) + L" " +
                Text(texture->ImageSet()->Count() == 1 && texture->ImageSet()->Items(0)->IsEmpty());
       },
       L"yes no / '' yes yes"},
      {"a glyph of four frames clamps its frame index",
       [] {
         TOwned<TKelpGlyph> glyph = MakeOwned<TKelpGlyph>();
         // Four frames allow the indices 0 to 3, so 9 becomes 3 and -1 becomes 0. The picture has
         // to be there before the index is set, because a glyph without one has no range to clamp
         // to.
         Paint(glyph->ImageSet()->Items(0), 40, 10, {0, 0, 255, 255}, 4);
         glyph->SetFrameIndex(9);
         const int high = glyph->FrameIndex();
         glyph->SetFrameIndex(-1);
         return Format(L"%d %d", high, glyph->FrameIndex());
       },
       L"3 0"},
      {"type names",
       [] {
         // The class name loses the TKelpResource prefix where it has one, giving Color and
         // Margins; TKelpGlyph doesn't start with it and comes back whole.
         return MakeOwned<TKelpResourceColor>()->GetTypeName() + L" " + MakeOwned<TKelpGlyph>()->GetTypeName() + L" " +
                MakeOwned<TKelpResourceMargins>()->GetTypeName();
       },
       L"Color TKelpGlyph Margins"},
  };
  for (const TEdgeCase& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(Narrow(row.Expected), Narrow(row.Observe()));
  }
}

// ---- Changes -------------------------------------------------------------------------------------

TEST(KelpUIResources, AChangeFlowsToEveryDependentOnceThenToTheOwner) {
  TLog log;
  TTestOwner skin;  // holds A and B, hears nothing
  TTestOwner control;
  control.Log = &log;
  TOwned<TProbeColor> a = Entered<TProbeColor>(skin, L"A");
  TOwned<TProbeColor> b = Entered<TProbeColor>(skin, L"B");
  // B is owned by skin but also entered here, because C looks its ID up through its own owner,
  // control. The chain A to B to C thus crosses from one owner to the other.
  control.Table[L"B"] = b.get();
  TOwned<TProbeColor> c = MakeOwned<TProbeColor>(&control);
  b->SetID(L"A");
  c->SetID(L"B");
  a->Name = L"A";
  b->Name = L"B";
  c->Name = L"C";
  for (TProbeColor* probe : {a.get(), b.get(), c.get()})
    probe->Log = &log;
  // Setting the IDs above may already have sent notices to control, whose log was connected from
  // the start, so the log is emptied before the change under test.
  log.clear();

  a->SetValue(kRedish);
  // A isn't in the list although it has the log: its own change goes out to its followers and not
  // to its own DoResourceChanged. The single owner entry comes from control, as skin has no log.
  EXPECT_EQ((TLog{L"B", L"C", L"owner"}), log);
  EXPECT_EQ(kRedish, c->GetValue());

  log.clear();
  // Two changes inside the update bracket are held back and leave as one notice at EndUpdate, so
  // the chain below runs once and not twice.
  a->BeginUpdate();
  a->SetValue(kBlack);
  a->SetOpacity(128);
  EXPECT_TRUE(log.empty());
  a->EndUpdate();
  EXPECT_EQ((TLog{L"B", L"C", L"owner"}), log);
  EXPECT_EQ(TAlphaColor(0x80000000), c->GetValue());  // the caches were flushed on the way
}

class TRaisingOwner : public TTestOwner {
  PLATFORM_CLASS(TRaisingOwner, TTestOwner)
public:
  // Stands for an owner that fails while reacting to a change, so that the exception starts deep
  // inside SetValue.
  void STDMETHODCALLTYPE ResourceChanged(TObject*, TKelpResource*) override { throw EInvalidOperation(L"repaint failed"); }
};

TEST(KelpUIResources, WhatTheOwnerRaisesReachesTheCaller) {
  TRaisingOwner owner;
  TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>(&owner);
  EXPECT_THROW_MSG(color->SetValue(kBlack), EInvalidOperation, L"repaint failed");
  // The update count has to come back to 0 on the way out of the exception; a count left above it
  // would hold back later notices. The value was stored before the owner was told, so it stays.
  EXPECT_EQ(0, color->UpdateCount());
  EXPECT_EQ(kBlack, color->GetValue());
}

TEST(KelpUIResources, IDsInACircleLeaveEveryResourceOfItWithoutAMaster) {
  THangGuard guard;
  TTestOwner owner;
  TOwned<TKelpResourceColor> a = Entered<TKelpResourceColor>(owner, L"A");
  TOwned<TKelpResourceColor> b = Entered<TKelpResourceColor>(owner, L"B");
  // B has no ID yet, so this is an ordinary link. It matters for the next step, where closing the
  // circle has to take away a master that A already has.
  a->SetID(L"B");
  EXPECT_EQ(b.get(), a->Master());
  b->SetID(L"A");
  EXPECT_EQ(nullptr, a->Master());
  EXPECT_EQ(nullptr, b->Master());
  // Resolving again, in either order, as a collection does, keeps it so.
  for (TKelpResourceColor* first : {a.get(), b.get()}) {
    first->Refresh();
    (first == a.get() ? b : a)->Refresh();
    EXPECT_EQ(nullptr, a->Master());
    EXPECT_EQ(nullptr, b->Master());
  }
  a->SetOpacity(10);
  // The opacity 10 is 0A, and with neither value nor master the RGB is 010203. Reading the value
  // ends at once because there is no master to follow.
  EXPECT_EQ(TAlphaColor(0x0A010203), a->GetValue());

  // Three in a circle, and one outside that follows into it.
  TOwned<TKelpResourceColor> c = Entered<TKelpResourceColor>(owner, L"C");
  TOwned<TKelpResourceColor> d = MakeOwned<TKelpResourceColor>(&owner);
  // B still has the ID A from above, so the circle A to C to B to A closes as soon as C gets the
  // ID B.
  a->SetID(L"C");
  c->SetID(L"B");
  b->SetID(L"A");
  // D points into the circle but nothing in it points back to D, so D may keep A as its master.
  // Only the members of the circle lose theirs.
  d->SetID(L"A");
  for (TKelpResourceColor* member : {a.get(), b.get(), c.get()})
    EXPECT_EQ(nullptr, member->Master());
  EXPECT_EQ(a.get(), d->Master());
  // An own value clears A's ID and so opens the circle. A keeps the opacity 10 set earlier, which
  // is why D sees 0A000000 and not FF000000.
  a->SetValue(kBlack);
  EXPECT_EQ(TAlphaColor(0x0A000000), d->GetValue());  // A's finished colour, with its opacity

  // A link that the table no longer explains never closes a circle of masters either.
  TOwned<TKelpResourceColor> x = Entered<TKelpResourceColor>(owner, L"X");
  TOwned<TKelpResourceColor> y = Entered<TKelpResourceColor>(owner, L"Y");
  TOwned<TKelpResourceColor> z = MakeOwned<TKelpResourceColor>(&owner);
  // X now has Y as its master, and the changed table entry below doesn't touch that link.
  x->SetID(L"Y");
  owner.Table[L"Y"] = z.get();  // X has not resolved again since
  // By the table, X would lead to Z and there is no circle. By the links that exist, X still
  // follows Y, so taking X would make the two follow each other. The check therefore has to look
  // at actual masters as well as IDs.
  y->SetID(L"X");
  EXPECT_EQ(nullptr, y->Master());
  // X goes first: once it has moved to Z, nothing leads back to Y and Y can take X. While X still
  // followed Y, Y would be refused again.
  x->Refresh();
  y->Refresh();
  EXPECT_EQ(z.get(), x->Master());
  EXPECT_EQ(x.get(), y->Master());
}

TEST(KelpUIResources, TheMasterIsFoundThroughTheOwnersProvider) {
  TTestOwner owner;
  TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>(&owner);
  TOwned<TObject> stranger = MakeOwned<TObject>();
  // An object that isn't a resource at all. The table returns it without looking at its class, so
  // the exception comes from the resource's own cast.
  owner.Table[L"Stranger"] = stranger.get();
  EXPECT_THROW_MSG(color->SetID(L"Stranger"), EInvalidCast, L"Invalid class typecast");
  TOwned<TKelpResourceMargins> margins = Entered<TKelpResourceMargins>(owner, L"Margins");
  EXPECT_THROW(color->SetID(L"Margins"), EInvalidCast);  // a resource of another kind

  // From here on the owner does return the requester, so the refusal below is the resource's own
  // and not the owner's.
  owner.AnswersRequester = true;
  owner.Table[L"Self"] = color.get();
  color->SetID(L"Self");
  EXPECT_EQ(nullptr, color->Master());

  TOwned<TKelpResourceColor> master = Entered<TKelpResourceColor>(owner, L"Master");
  master->SetValue(kRedish);
  color->SetID(L"Master");
  ASSERT_EQ(master.get(), color->Master());
  // A follower registers once with its master, so one change doesn't reach it twice.
  EXPECT_EQ(1, master->Listeners()->GetCount());
  // The pointer is released from its holder first, so the object is freed once. Its table entry is
  // left on purpose: the dying master can still be found by ID while it tells its followers.
  kpFree(master.release());  // still in the table while it dies: never taken again
  EXPECT_EQ(nullptr, color->Master());
  EXPECT_EQ(TAlphaColor(TAlphaColor::Default), color->GetValue());
  // The ID outlives the master, so the colour can find a new one under the same name when it
  // resolves again.
  EXPECT_EQ(L"Master", color->ID());
  // The entry now holds the address of a freed object, so it is removed before a later lookup
  // could return it.
  owner.Table.erase(L"Master");
}

TEST(KelpUIResources, DefaultIDsAndWhatIsStored) {
  TTestOwner owner;
  TOwned<TKelpResourceColor> master = Entered<TKelpResourceColor>(owner, L"Common.Colors.Text");
  TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>(&owner);
  color->InitializeDefaults(L"Common.Colors.Text", true);
  EXPECT_EQ(L"Common.Colors.Text", color->ID());  // the ID follows the default
  EXPECT_EQ(master.get(), color->Master());
  EXPECT_TRUE(color->DefaultAllowColoration());
  EXPECT_TRUE(color->IsDefault());
  // From here the ID differs from the default, which decides two things: a new default no longer
  // moves it, and it has to be stored. Reset returns it to the default of that moment, Next, not
  // to the first one.
  color->SetID(L"Other");
  color->SetDefaultID(L"Next");
  EXPECT_EQ(L"Other", color->ID());  // not the default any more: stays
  EXPECT_TRUE(color->IsIDStored());
  color->Reset();
  EXPECT_EQ(L"Next", color->ID());

  TOwned<TKelpResourceInteger> integer = MakeOwned<TKelpResourceInteger>();
  // An empty default ID leaves the resource on its own value, here with 7 as the default. Whether
  // the value is stored depends on comparing it with that default and not on whether it was ever
  // set, as the second 7 shows.
  integer->InitializeDefaults(L"", 7);
  EXPECT_EQ(7, integer->GetValue());
  EXPECT_FALSE(integer->IsValueStored());
  integer->SetValue(7);
  EXPECT_FALSE(integer->IsValueStored());  // equal to the default
  integer->SetValue(8);
  EXPECT_TRUE(integer->IsValueStored());
  EXPECT_FALSE(integer->IsDefault());
  EXPECT_EQ(L"8", integer->ToString());
  // No owner means no master, so the ID finds nothing. The integer keeps its value 8 under the new
  // ID, and the text shows both, the ID first.
  integer->SetID(L"Missing");
  EXPECT_EQ(L"Missing - 8", integer->ToString());

  TOwned<TKelpResourceMargins> margins = MakeOwned<TKelpResourceMargins>();
  margins->InitializeDefaults(L"", RECT{4, 4, 4, 4});
  EXPECT_EQ(4, margins->All());  // an unset value follows the new default
  EXPECT_FALSE(margins->IsValueStored());
  // Changing one side makes the whole value an own one: the other three keep the 4 they had from
  // the default.
  margins->SetTop(5);
  EXPECT_TRUE(margins->IsValueStored());
  EXPECT_EQ(L"4,5,4,4", margins->ValueToString());
}

TEST(KelpUIResources, AssignCopiesTheIDOrTheResolvedValue) {
  TTestOwner owner;
  TOwned<TKelpResourceColor> master = Entered<TKelpResourceColor>(owner, L"M");
  master->SetValue(kRedish);
  TOwned<TKelpResourceColor> follower = MakeOwned<TKelpResourceColor>(&owner);
  follower->SetID(L"M");
  follower->SetOpacity(128);

  TOwned<TKelpResourceColor> copy = MakeOwned<TKelpResourceColor>(&owner);
  // A follower is copied by its ID, not by its colour. The copy then finds the master through its
  // own owner, which is why it is created with one.
  copy->Assign(follower.get());
  EXPECT_EQ(master.get(), copy->Master());
  EXPECT_TRUE(copy->Equals(follower.get()));

  TOwned<TKelpResourceColor> detached = MakeOwned<TKelpResourceColor>();
  // The doubled opacity in numbers: the master's finished colour is 80102030 and becomes the
  // copy's own value. The copy also takes the opacity 128, and 128 * 128 / 255 is about 64, so the
  // alpha it shows is 40.
  master->SetOpacity(128);
  detached->Assign(master.get());  // the finished value, and the opacity again
  EXPECT_EQ(TAlphaColor(0x80102030), detached->Value());
  EXPECT_EQ(TAlphaColor(0x40102030), detached->GetValue());
  EXPECT_FALSE(detached->Equals(master.get()));

  TOwned<TKelpResource> clone = master->Clone();
  EXPECT_EQ(TKelpResourceColor::StaticClassType(), clone->ClassType());
  // A clone has the class of its source but no owner, so it takes no part in the source's lookups
  // or notices.
  EXPECT_EQ(nullptr, clone->Owner());

  TOwned<TKelpResourceInteger> integer = MakeOwned<TKelpResourceInteger>();
  integer->SetValue(3);
  // A resource of another kind is passed over silently, while a persistent object that isn't a
  // resource raises EConvertError. Callers can thus assign between mixed resources without
  // checking the kind first.
  integer->Assign(master.get());  // another kind: ignored
  EXPECT_EQ(3, integer->Value());
  EXPECT_FALSE(integer->Equals(master.get()));
  TOwned<TPersistent> plain = MakeOwned<TPersistent>();
  EXPECT_THROW(integer->Assign(plain.get()), EConvertError);
}

// ---- Fonts ---------------------------------------------------------------------------------------

TEST(KelpUIResources, AFontTakesWhatItDoesNotHoldFromItsMaster) {
  TTestOwner owner;
  TOwned<TKelpResourceColor> text = Entered<TKelpResourceColor>(owner, L"Common.Colors.Text");
  text->SetValue(kRedish);
  TOwned<TKelpResourceFont> master = Entered<TKelpResourceFont>(owner, L"Common.Fonts.Default");
  master->SetName(L"Tahoma");
  master->SetHeight(-12);
  master->SetColorID(L"Common.Colors.Text");
  EXPECT_EQ(kRedish, master->Color());  // the colour asks through the font's owner

  TOwned<TKelpResourceFont> bold = MakeOwned<TKelpResourceFont>(&owner);
  bold->SetID(L"Common.Fonts.Default");
  // Only the style is held here. Each part of a font is resolved separately, so name, height and
  // colour below still come from the master.
  bold->SetStyle(fsBold);
  EXPECT_EQ(L"Tahoma", bold->Name());
  EXPECT_EQ(-12, bold->Height());
  EXPECT_EQ(fsBold, bold->Style());
  EXPECT_EQ(kRedish, bold->Color());
  EXPECT_EQ(L"Common.Colors.Text", bold->ColorID());
  EXPECT_EQ(rfavStyle, bold->AssignedValues());
  // Derived from the height: 12 pixels at 96 DPI are 12 * 72 / 96 = 9 points.
  EXPECT_EQ(9, bold->Size());

  // The notice takes two steps: the colour tells the master font that uses it by ID, and that font
  // tells its follower.
  text->SetValue(kBlack);  // the colour's change reaches the dependent font
  EXPECT_EQ(kBlack, bold->Color());

  // The target DPI affects the platform font that GetFont builds, -12 * 144 / 96 = -18. AssignTo
  // and MeasureSize work with that scaled font, so measured text fits what is drawn.
  bold->SetTargetDPI(144);
  EXPECT_EQ(-18, bold->GetFont()->Height());
  EXPECT_EQ(L"Tahoma", bold->GetFont()->Name());
  EXPECT_EQ(fsBold, bold->GetFont()->Style());
  TOwned<TFont> platform = MakeOwned<TFont>();
  bold->AssignTo(platform.get());
  EXPECT_EQ(-18, platform->Height());
  EXPECT_EQ(kBlack.ToColor(), platform->Color());
  EXPECT_EQ(kpFontTextSize(bold->GetFont(), L"Measure me").cx, bold->MeasureSize(L"Measure me").cx);

  // A colour of its own that loses its value gives up rfavColor.
  bold->SetColor(kRedish);
  EXPECT_TRUE((bold->AssignedValues() & rfavColor) != 0);
  EXPECT_EQ(kRedish, bold->Color());
  // The change is made on the nested colour, past the font's own setters. The font still has to
  // notice it and drop its flag, or it would go on hiding the master's colour behind an unset one.
  bold->ColorResource()->SetValue(TAlphaColor::Default);
  EXPECT_EQ(rfavStyle, bold->AssignedValues());
  EXPECT_EQ(kBlack, bold->Color());
}

TEST(KelpUIResources, AFontCopiesAPlatformFont) {
  TOwned<TFont> platform = MakeOwned<TFont>();
  platform->SetName(L"Courier New");
  platform->SetHeight(-15);
  platform->SetStyle(fsItalic | fsUnderline);
  platform->SetQuality(fqClearType);
  platform->SetColor(clRed);
  TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>();
  font->Assign(platform.get());
  // A platform font has all five parts, so the copy counts as holding each of them and would take
  // none from a master.
  EXPECT_EQ(rfavName | rfavColor | rfavHeight | rfavQuality | rfavStyle, font->AssignedValues());
  EXPECT_EQ(L"Courier New", font->Name());
  EXPECT_EQ(-15, font->Height());
  EXPECT_EQ(fsItalic | fsUnderline, font->Style());
  EXPECT_EQ(fqClearType, font->Quality());
  // The platform colour has no alpha and keeps red in its lowest byte; the alpha colour is opaque
  // and has red above green and blue.
  EXPECT_EQ(TAlphaColor(0xFFFF0000), font->Color());

  TOwned<TKelpResourceFont> copy = MakeOwned<TKelpResourceFont>();
  copy->Assign(font.get());
  EXPECT_TRUE(copy->Equals(font.get()));
  copy->SetSize(12);
  // Points to pixels at 96 DPI: 12 * 96 / 72 = 16, negative because it is a character height.
  EXPECT_EQ(-16, copy->Height());
  EXPECT_FALSE(copy->Equals(font.get()));
  copy->Reset();
  EXPECT_EQ(0, copy->AssignedValues());
  EXPECT_FALSE(copy->IsValueStored());
}

// ---- Textures ------------------------------------------------------------------------------------

TEST(KelpUIResources, ATexturePicksTheItemForItsDPIAndScalesItsLayout) {
  TOwned<TKelpResourceTexture> texture =
      TextureWithItems(nullptr, {{96, SIZE{20, 10}}, {144, SIZE{30, 15}}, {192, SIZE{40, 20}}});
  // Only the 96-DPI item gets margins and offsets, so the scaled numbers below can come from no
  // other item.
  texture->ImageSet()->Items(0)->SetMargins(RECT{2, 2, 2, 2});
  texture->ImageSet()->Items(0)->SetContentOffsets(RECT{4, 0, 4, 0});
  // The set has no item for 120, so the 96-DPI one is chosen and enlarged by 120 / 96 = 1.25. That
  // makes 20 x 10 into 25 x 12.5, rounded to 25 x 13; the margin 2 becomes 2.5 and then 3, the
  // offset 4 becomes 5.
  texture->SetTargetDPI(120);
  ASSERT_NE(nullptr, texture->Image());
  EXPECT_EQ(96, texture->Image()->Dpi());
  EXPECT_EQ(120, texture->ScaleDPI());
  EXPECT_EQ(25, texture->GetFrameSize().cx);
  EXPECT_EQ(13, texture->GetFrameSize().cy);
  EXPECT_EQ(3, texture->GetImageMargins().left);  // 2 at 125 %
  EXPECT_EQ(5, texture->GetContentOffsets().left);
  EXPECT_EQ(L"25x13", texture->ValueToString());

  texture->SetTargetDPI(144);
  EXPECT_EQ(144, texture->Image()->Dpi());
  // A ScaleDPI of 96 means a factor of one, so it doesn't tell which item is in use; the item's
  // own Dpi does.
  EXPECT_EQ(96, texture->ScaleDPI());  // drawn for this DPI: nothing to scale
  EXPECT_EQ(30, texture->GetFrameSize().cx);

  texture->SetTargetDPI(120);
  // Without scaling the same 96-DPI item is still picked for 120, but its sizes are used as they
  // are.
  texture->SetScalable(TKelpBoolean::False);
  EXPECT_EQ(96, texture->ScaleDPI());
  EXPECT_EQ(20, texture->GetFrameSize().cx);
  EXPECT_TRUE(texture->IsValueStored());
}

TEST(KelpUIResources, ATextureWithAMasterDrawsFromTheMastersSet) {
  TTestOwner owner;
  TOwned<TKelpResourceTexture> master = Entered<TKelpResourceTexture>(owner, L"Buttons.Textures.Button");
  Paint(master->ImageSet()->Items(0), 20, 21, {0, 200, 0, 255});
  TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>(&owner);
  texture->InitializeDefaults(L"Buttons.Textures.Button");
  // The same object, not an equal one: a follower reads the master's item directly and holds no
  // pixels itself.
  EXPECT_EQ(master->Image(), texture->Image());
  EXPECT_EQ(L"Buttons.Textures.Button - 20x21", texture->ToString());
  EXPECT_TRUE(texture->Equals(master.get()));
  EXPECT_TRUE(texture->IsDefault());

  // The master's change reaches the texture's image; its own schema tints the master's set.
  Paint(master->ImageSet()->Items(0), 8, 8, {0, 200, 0, 255});
  EXPECT_EQ(L"8x8", texture->ValueToString());
  texture->ApplyColorSchema(kSchema);
  EXPECT_EQ(master->Image(), texture->Image());  // a follower is tinted by its master's schema only
  master->ApplyColorSchema(kSchema);
  // The pointers differ because tinting works on a copy. The item in the set keeps its original
  // pixels, so colouring can be switched off again.
  EXPECT_NE(master->ImageSet()->Items(0), master->Image());  // a tinted copy
  EXPECT_EQ(master->Image(), texture->Image());
  // The follower decides for itself whether to use the tinted copy. Refusing it takes the master's
  // untouched item and leaves the master tinted.
  texture->SetAllowColoration(TKelpBoolean::False);
  EXPECT_EQ(master->ImageSet()->Items(0), texture->Image());

  // Assigned, the own copy shares the master's items.
  TOwned<TKelpResourceTexture> copy = MakeOwned<TKelpResourceTexture>();
  master->SetScalable(TKelpBoolean::True);
  // Unlike a follower, which is copied by ID, the master here has none, so the copy gets a set of
  // its own. The set is new but its items are the same objects, so no pixels are duplicated.
  copy->Assign(master.get());
  EXPECT_TRUE(copy->Overriden());
  EXPECT_EQ(master->ImageSet()->Items(0), copy->ImageSet()->Items(0));
  EXPECT_TRUE(copy->Equals(master.get()));
  EXPECT_EQ(TKelpBoolean::True, copy->Scalable());

  // The master dies: the texture finds none for its ID and has an empty set of its own.
  owner.Table.erase(L"Buttons.Textures.Button");
  kpFree(master.release());
  EXPECT_TRUE(texture->Overriden());
  EXPECT_EQ(L"No Image", texture->ValueToString());
}

TEST(KelpUIResources, ATextureStreamsItsOwnSet) {
  TOwned<TKelpResourceTexture> texture = TextureWithItems(nullptr, {{96, SIZE{6, 4}}, {192, SIZE{12, 8}}});
  EXPECT_TRUE(texture->IsDataStored());
  TOwned<TMemoryStream> data = MakeOwned<TMemoryStream>();
  texture->WriteData(*data);

  TTestOwner owner;
  TOwned<TKelpResourceTexture> master = Entered<TKelpResourceTexture>(owner, L"T");
  TOwned<TKelpResourceTexture> loaded = MakeOwned<TKelpResourceTexture>(&owner);
  // The texture starts as a follower, which has no picture data to store. Reading data therefore
  // has to undo this state as well as fill the set.
  loaded->SetID(L"T");
  EXPECT_FALSE(loaded->IsDataStored());
  // Writing left the position at the end of the stream, so it goes back to the start before
  // reading.
  data->SetPosition(0);
  loaded->ReadData(*data);
  EXPECT_TRUE(loaded->Overriden());
  EXPECT_EQ(L"", loaded->ID());
  EXPECT_TRUE(loaded->Equals(texture.get()));
  EXPECT_EQ(2, loaded->ImageSet()->Count());
  // Reading stops exactly where writing did. A difference would put whatever comes after the
  // picture in a larger stream out of step.
  EXPECT_EQ(data->Size(), data->Position());
}

// The channel order is blue, green, red, alpha, so the 255 in third place makes red. The last one
// is what a bitmap holds where nothing was drawn.
constexpr TKelpPixel32 kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255}, kNothing{0, 0, 0, 0};

// A 12 x 12 picture: a 3-pixel red border around blue, cut in nine parts by 3-pixel margins.
TOwned<TKelpResourceTexture> BorderedTexture() {
  TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>();
  TKelpSkinImageSetItem* item = texture->ImageSet()->Items(0);
  item->SetSize(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // Columns and rows 0 to 2 and 9 to 11 are border, which leaves a blue centre of 6 x 6 from 3
      // to 8. The margins set below match these limits, so no stretched part mixes the two
      // colours.
      const bool border = x < 3 || y < 3 || x >= 9 || y >= 9;
      item->Bits()[y * 12 + x] = border ? kRed : kBlue;
    }
  item->SetMargins(RECT{3, 3, 3, 3});
  return texture;
}

struct TPixelProbe {
  int X, Y;
  TKelpPixel32 Expected;
  const char* Why;
};

void ExpectPixels(TKelpDib& dib, std::initializer_list<TPixelProbe> probes) {
  for (const TPixelProbe& probe : probes) {
    SCOPED_TRACE(probe.Why);
    const TKelpPixel32 pixel = DibPixel(dib, probe.X, probe.Y);
    // The channels are printed as int, because byte-sized values would come out as characters.
    EXPECT_EQ(probe.Expected, pixel) << int(pixel.B) << "," << int(pixel.G) << "," << int(pixel.R) << ","
                                     << int(pixel.A);
  }
}

TEST(KelpUIResources, DrawWithBordersLeavesTheOtherBordersOutsideTheRectangle) {
  TOwned<TKelpResourceTexture> texture = BorderedTexture();
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(40, 30);
  const RECT r{10, 8, 30, 22};
  // R keeps only its left border. The picture is therefore placed 3 pixels further out on the
  // other sides, from (10, 5) to (33, 25), and cut off at R: columns 10 to 12 are red and the rest
  // of R is blue.
  texture->DrawWithBorders(dib->GetCanvas(), r, 0, kpBorders({mLeft}));
  WriteSamplePicture(dib.get(), L"KelpUIResources.DrawWithBorders.png");
  ExpectPixels(*dib, {
                         {10, 15, kRed, "the left border is drawn inside"},
                         {12, 15, kRed, "all three pixels of it"},
                         {13, 15, kBlue, "the centre follows it"},
                         {20, 8, kBlue, "the top border lies above R"},
                         {29, 15, kBlue, "the right border lies beyond R"},
                         {20, 21, kBlue, "the bottom border lies below R"},
                         {20, 7, kNothing, "nothing is drawn above R"},
                         {30, 15, kNothing, "nor beyond it"},
                         {9, 15, kNothing, "nor left of it"},
                     });

  // All four borders: a plain draw into R.
  dib->Reset();
  texture->DrawWithBorders(dib->GetCanvas(), r, 0, kpAllBorders);
  EXPECT_EQ(kRed, DibPixel(*dib, 20, 8));
  EXPECT_EQ(kNothing, DibPixel(*dib, 20, 7));
}

// A 96-DPI picture drawn for 144 DPI: the borders are as wide as the scaled margins that place
// the picture, so the borders moved outside R meet R's edge exactly and the one kept inside is whole.
TEST(KelpUIResources, AScaledTextureDrawsItsBordersAsWideAsItsMargins) {
  TOwned<TKelpResourceTexture> texture = BorderedTexture();
  texture->SetTargetDPI(144);
  ASSERT_EQ(144, texture->ScaleDPI());
  // The margin is read back because 3 at 150 % is 4.5 and has to be rounded. With a margin of 5,
  // the left border covers columns 10 to 14 and the centre starts at 15.
  const int margin = texture->GetImageMargins().left;
  // Makes sure that scaling took place; with 3 the checks below would pass for an unscaled picture
  // too.
  ASSERT_GT(margin, 3);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(40, 30);
  const RECT r{10, 8, 30, 22};
  texture->DrawWithBorders(dib->GetCanvas(), r, 0, kpBorders({mLeft}));
  WriteSamplePicture(dib.get(), L"KelpUIResources.DrawWithBorders144.png");
  ExpectPixels(*dib, {
                         {10 + margin - 1, 15, kRed, "the left border is as wide as the scaled margin"},
                         {10 + margin, 15, kBlue, "the centre follows it"},
                         {20, 8, kBlue, "the top border lies wholly above R"},
                         {29, 15, kBlue, "the right border wholly beyond R"},
                         {20, 21, kBlue, "the bottom border wholly below R"},
                     });

  dib->Reset();
  // A plain draw keeps all borders inside R, so the top one now fills the scaled margin from row 8
  // down, and the centre starts directly below it.
  texture->Draw(dib->GetCanvas(), r, 0);
  EXPECT_EQ(kRed, DibPixel(*dib, 20, 8 + margin - 1));
  EXPECT_EQ(kBlue, DibPixel(*dib, 20, 8 + margin));
}

TEST(KelpUIResources, AGlyphDrawsItsFrameStretchedSmoothly) {
  TOwned<TKelpGlyph> glyph = MakeOwned<TKelpGlyph>();
  TKelpSkinImageSetItem* item = glyph->ImageSet()->Items(0);
  item->SetSize(8, 4);
  // Two frames of 4 x 4 side by side, red then blue, so the colour drawn tells which frame was
  // used.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      item->Bits()[y * 8 + x] = x < 4 ? TKelpPixel32{0, 0, 255, 255} : TKelpPixel32{255, 0, 0, 255};
  item->SetFrameCount(2);
  item->SetMargins(RECT{1, 1, 1, 1});  // ignored: the frame is drawn at its own size first
  glyph->SetFrameIndex(1);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(16, 16);
  glyph->Draw(dib->GetCanvas(), dib->GetClientRect(), true, 255);
  EXPECT_PRED2(Near, (TKelpPixel32{255, 0, 0, 255}), DibPixel(*dib, 8, 8));
  // The 4-pixel frame is stretched to 16, so column 3 comes from the frame's first column, which
  // borders on the red frame. Red here would mean that the smoothing reached across the frame's
  // edge.
  EXPECT_PRED2(Near, (TKelpPixel32{255, 0, 0, 255}), DibPixel(*dib, 3, 12));
  // A glyph gives the texture class and not its own; as the registration test shows, TKelpGlyph
  // isn't a registered class.
  EXPECT_EQ(TKelpResourceTexture::StaticClassType(), glyph->GetResourceClass());
}

// ---- Text forms, previews and published properties ----------------------------------------------

TEST(KelpUIResources, TextForms) {
  TOwned<TKelpResourceColor> none = MakeOwned<TKelpResourceColor>();
  none->SetValue(TAlphaColor::None);
  TOwned<TKelpResourceColor> half = MakeOwned<TKelpResourceColor>();
  half->SetValue(kBlack);
  // The text shows the own value before opacity, and the opacity as a share: 128 / 255 is 50 %.
  half->SetOpacity(128);
  TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>();
  font->SetName(L"Tahoma");
  font->SetHeight(-12);
  TOwned<TKelpResourceMargins> margins = MakeOwned<TKelpResourceMargins>();
  margins->SetValue(RECT{1, 2, 3, 4});
  TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>();
  TOwned<TKelpResourceTexture> drawn = MakeOwned<TKelpResourceTexture>();
  Paint(drawn->ImageSet()->Items(0), 20, 21, {1, 2, 3, 255});
  TOwned<TKelpResourceColor> fresh = MakeOwned<TKelpResourceColor>();
  // The list holds plain pointers, so the resources are kept in the variables above until the loop
  // ends.
  const std::pair<TKelpResource*, const wchar_t*> cases[] = {
      {fresh.get(), L"Default"},
      {none.get(), L"None"},
      {half.get(), L"FF000000 (50%)"},
      {font.get(), L"Tahoma, 9pt"},
      {margins.get(), L"1,2,3,4"},
      {drawn.get(), L"20x21"},
      {texture.get(), L"No Image"},
  };
  for (auto [resource, expected] : cases) {
    SCOPED_TRACE(Narrow(expected));
    EXPECT_EQ(Narrow(expected), Narrow(resource->ToString()));
  }
}

TEST(KelpUIResources, PreviewsDrawASwatchAndTheText) {
  TTestOwner owner;
  TOwned<TKelpResourceColor> color = Entered<TKelpResourceColor>(owner, L"Common.Colors.Text");
  color->SetValue(0xFFC57721);
  TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>(&owner);
  font->SetName(L"Tahoma");
  font->SetColorID(L"Common.Colors.Text");
  TOwned<TKelpResourceMargins> margins = MakeOwned<TKelpResourceMargins>();
  margins->SetAll(4);
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(200, 60);
  // A white ground makes it possible to tell drawn pixels from untouched ones when the margins'
  // text is looked for.
  dib->GetCanvas()->Brush()->SetColor(clWhite);
  dib->GetCanvas()->FillRect(dib->GetClientRect());
  color->DrawPreview(dib->GetCanvas(), RECT{0, 0, 200, 20});
  font->DrawPreview(dib->GetCanvas(), RECT{0, 20, 200, 40});
  margins->DrawPreview(dib->GetCanvas(), RECT{0, 40, 200, 60});
  // Near compares the alpha as well, so it is made full before pixels are compared with opaque
  // colours.
  dib->MakeOpaque();
  WriteSamplePicture(dib.get(), L"KelpUIResources.Previews.png");
  // The swatch shows the colour in its middle; the margins' text starts 2 pixels in.
  EXPECT_PRED2(Near, (TKelpPixel32{0x21, 0x77, 0xC5, 255}), DibPixel(*dib, 10, 10));
  // Row 30 lies in the font's preview. The font has no colour value of its own here, so the swatch
  // shows that its colour was found by ID through the owner.
  EXPECT_PRED2(Near, (TKelpPixel32{0x21, 0x77, 0xC5, 255}), DibPixel(*dib, 10, 30));
  // Looks at columns 0 and 1 of the margins' row; anything but white there would be text that
  // starts too far left.
  bool textDrawn = false;
  for (int x = 0; x < 2 && !textDrawn; ++x)
    for (int y = 40; y < 60; ++y)
      textDrawn = textDrawn || DibPixel(*dib, x, y).Rgb() != 0xFFFFFF;
  EXPECT_FALSE(textDrawn);
}

std::vector<std::wstring> StoredProperties(TKelpResource* resource) {
  std::vector<std::wstring> names;
  // The names come in the order of the published property table, and the comparisons below depend
  // on that order as well as on the names.
  for (const TPropInfo* prop : kpGetPublishedProperties(resource->ClassType())->Properties())
    if (kpIsStoredProp(resource, *prop))
      names.emplace_back(prop->Name());
  return names;
}

using TNames = std::vector<std::wstring>;

TEST(KelpUIResources, PublishedPropertiesAreStoredOnlyWhereTheyHoldSomething) {
  TOwned<TKelpResourceColor> color = MakeOwned<TKelpResourceColor>();
  EXPECT_EQ(TNames{}, StoredProperties(color.get()));
  // Each value below differs from its default, so each is stored. The ID counts as different
  // because it is Mine and not Default.ID.
  color->InitializeDefaults(L"Default.ID", true);
  color->SetID(L"Mine");
  color->SetOpacity(200);
  color->SetAllowColoration(TKelpBoolean::False);
  EXPECT_EQ((TNames{L"AllowColoration", L"Opacity", L"ID"}), StoredProperties(color.get()));
  // An own value, set through its published property by its identifier, detaches from the ID;
  // the empty ID then differs from the default one and is stored, so a reload stays detached.
  uint32_t navy = 0;
  ASSERT_TRUE(IdentToAlphaColor(L"claNavy", navy));
  const TPropInfo& value = kpGetPropInfo(color->ClassType(), L"Value");
  EXPECT_EQ(TTypeKind::AlphaColor, value.Kind());
  // The property access goes through the same setter as code does, so the ID is cleared here too.
  kpSetOrdProp(color.get(), value, navy);
  EXPECT_EQ(L"", color->ID());
  EXPECT_EQ((TNames{L"AllowColoration", L"Opacity", L"Value", L"ID"}), StoredProperties(color.get()));
  EXPECT_EQ(L"claNavy", AlphaColorToIdent(uint32_t(kpGetOrdProp(color.get(), value))));

  TOwned<TKelpResourceMargins> margins = MakeOwned<TKelpResourceMargins>();
  kpSetOrdProp(margins.get(), kpGetPropInfo(margins->ClassType(), L"Left"), -5);
  kpSetOrdProp(margins.get(), kpGetPropInfo(margins->ClassType(), L"Top"), 2);
  EXPECT_EQ(L"0,2,0,0", margins->ValueToString());
  // Left was cut from -5 to 0 and is stored nevertheless: once the margins hold an own value, all
  // four sides are stored together, the zeros included.
  EXPECT_EQ((TNames{L"Bottom", L"Left", L"Right", L"Top"}), StoredProperties(margins.get()));
  kpSetOrdProp(margins.get(), kpGetPropInfo(margins->ClassType(), L"All"), 3);
  EXPECT_EQ(3, kpGetOrdProp(margins.get(), kpGetPropInfo(margins->ClassType(), L"Bottom")));

  TOwned<TKelpResourceFont> font = MakeOwned<TKelpResourceFont>();
  const TPropInfo& style = kpGetPropInfo(font->ClassType(), L"Style");
  // The name lookup gives the element's position in the set, which is 0 for fsBold. The property
  // itself takes the mask, as the next line passes it.
  EXPECT_EQ(0, kpGetEnumValue(style, L"fsBold"));
  kpSetOrdProp(font.get(), style, fsBold);
  kpSetStrProp(font.get(), kpGetPropInfo(font->ClassType(), L"ColorID"), L"Common.Colors.Text");
  font->SetAllowColoration(false);
  EXPECT_EQ((TNames{L"AllowColoration", L"ColorID", L"Style"}), StoredProperties(font.get()));
  EXPECT_EQ(fsBold, font->Style());
  // A colour value and a colour ID exclude each other, so ColorID leaves the stored list as Color
  // enters it.
  kpSetOrdProp(font.get(), kpGetPropInfo(font->ClassType(), L"Color"), 0x80FF0000);
  EXPECT_EQ((TNames{L"AllowColoration", L"Color", L"Style"}), StoredProperties(font.get()));
  EXPECT_EQ(TAlphaColor(0x80FF0000), font->Color());

  TOwned<TKelpResourceTexture> texture = MakeOwned<TKelpResourceTexture>();
  EXPECT_EQ(TNames{}, StoredProperties(texture.get()));
  // Properties take the ordinal, and 1 is False for TKelpBoolean, unlike in a plain bool.
  kpSetOrdProp(texture.get(), kpGetPropInfo(texture->ClassType(), L"Scalable"), 1);
  EXPECT_EQ(TKelpBoolean::False, texture->Scalable());
  EXPECT_EQ((TNames{L"Scalable"}), StoredProperties(texture.get()));

  TOwned<TKelpGlyph> glyph = MakeOwned<TKelpGlyph>();
  glyph->SetFrameIndex(2);  // no picture yet: nothing to clamp to
  EXPECT_EQ((TNames{L"FrameIndex"}), StoredProperties(glyph.get()));

  TOwned<TKelpResourceInteger> integer = MakeOwned<TKelpResourceInteger>();
  kpSetOrdProp(integer.get(), kpGetPropInfo(integer->ClassType(), L"Value"), 2);
  EXPECT_EQ((TNames{L"Value"}), StoredProperties(integer.get()));
}

// ---- Colour schemas through published properties -------------------------------------------------

class TSchemeHolder : public TPersistent {
  PLATFORM_CLASS(TSchemeHolder, TPersistent)
public:
  // The colour gets a value at once, because without one there would be no known colour to compare
  // with its tint.
  TSchemeHolder() : FColor(MakeOwned<TKelpResourceColor>()) { FColor->SetValue(kRedish); }
  static const TPublishedProperties* PublishedProperties();
  TKelpResourceColor* Color() const { return FColor.get(); }

private:
  TOwned<TKelpResourceColor> FColor;
};

// The same nested colour, behind a component.
class TSchemeComponent : public TComponent {
  PLATFORM_CLASS(TSchemeComponent, TComponent)
public:
  TSchemeComponent() : FHolder(MakeOwned<TSchemeHolder>()) {}
  static const TPublishedProperties* PublishedProperties();
  TSchemeHolder* Holder() const { return FHolder.get(); }

private:
  TOwned<TSchemeHolder> FHolder;
};

// Offers the same kind of nested colour by two ways, through a plain persistent object and through
// a component, plus a property that is null.
class TSchemeControl : public TPersistent {
  PLATFORM_CLASS(TSchemeControl, TPersistent)
public:
  TSchemeControl() : FHolder(MakeOwned<TSchemeHolder>()), FComponent(MakeOwned<TSchemeComponent>()) {}
  static const TPublishedProperties* PublishedProperties();
  TSchemeHolder* Holder() const { return FHolder.get(); }
  TSchemeComponent* Component() const { return FComponent.get(); }
  // A published object property may be empty, and the walk over the properties has to pass over
  // it.
  TSchemeHolder* Missing() const { return nullptr; }

private:
  TOwned<TSchemeHolder> FHolder;
  TOwned<TSchemeComponent> FComponent;
};

const TPublishedProperties* TSchemeHolder::PublishedProperties() {
  // Both the array and the table are static because the table refers to the array and callers keep
  // the returned pointer. constinit has the table initialised at compile time, so it doesn't
  // depend on the order in which other statics are set up.
  static constexpr TPropInfo own[] = {
      kpProperty<&TSchemeHolder::Color>(L"Color"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

const TPublishedProperties* TSchemeComponent::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TSchemeComponent::Holder>(L"Holder"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

const TPublishedProperties* TSchemeControl::PublishedProperties() {
  // The null property and the component come before Holder, so a walk that stopped at either of
  // them would leave Holder's colour untinted and fail the test.
  static constexpr TPropInfo own[] = {
      kpProperty<&TSchemeControl::Missing>(L"Missing"),
      kpProperty<&TSchemeControl::Component>(L"Component"),
      kpProperty<&TSchemeControl::Holder>(L"Holder"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

TEST(KelpUIResources, ASchemeReachesColoursInsideNestedObjectsButNotBehindComponents) {
  TOwned<TSchemeControl> control = MakeOwned<TSchemeControl>();
  kpApplyColorSchemaToPublished(control.get(), kSchema);
  EXPECT_EQ(kSchema, control->Holder()->Color()->ColorSchema());
  EXPECT_EQ(kpApplyColorSchema(kRedish, kSchema), control->Holder()->Color()->GetValue());
  // A component ends the descent: the colour behind it isn't even given the schema, so its value
  // stays as it was.
  EXPECT_FALSE(control->Component()->Holder()->Color()->ColorSchema().IsAssigned());
  EXPECT_EQ(kRedish, control->Component()->Holder()->Color()->GetValue());
  // A null object is accepted and does nothing; getting past this call is the whole check.
  kpApplyColorSchemaToPublished(nullptr, kSchema);
}

// ---- Registration --------------------------------------------------------------------------------

TEST(KelpUIResources, TheUIServicesRegisterTheResourceClasses) {
  // The order matters: the repository is compared with this list index by index.
  const TClass expected[] = {TKelpResourceColor::StaticClassType(), TKelpResourceFont::StaticClassType(),
                             TKelpResourceMargins::StaticClassType(), TKelpResourceTexture::StaticClassType(),
                             TKelpResourceInteger::StaticClassType()};
  // An assertion that stops the test, since the loop below would otherwise ask for indices that
  // may not exist.
  ASSERT_EQ(5, TKelpResourceClassRepository::Count());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i], TKelpResourceClassRepository::Items(i));
    EXPECT_EQ(expected[i], kpGetClass(expected[i]->Name));
  }
  EXPECT_EQ(nullptr, kpGetClass(L"TKelpGlyph"));
  // With five classes the last index is 4, so 5 is the first one out of range and has to raise an
  // exception.
  EXPECT_THROW(TKelpResourceClassRepository::Items(5), EArgumentOutOfRangeException);

  // A class found by name makes a resource that joins its owner.
  TTestOwner owner;
  TOwned<TKelpResourceColor> text = Entered<TKelpResourceColor>(owner, L"Common.Colors.Text");
  text->SetValue(kRedish);
  // Create returns a plain pointer typed as the base class. The holder takes ownership of it, and
  // the casts below are valid because the class asked for was the font's.
  TOwned<TKelpResource> font(TKelpResource::Create(kpGetClass(L"TKelpResourceFont"), &owner));
  EXPECT_EQ(&owner, font->Owner());
  static_cast<TKelpResourceFont*>(font.get())->SetColorID(L"Common.Colors.Text");
  // The font finds the colour by ID, which works only if the owner given to Create also serves the
  // font's nested colour.
  EXPECT_EQ(kRedish, static_cast<TKelpResourceFont*>(font.get())->Color());
  // TFont is a valid class but not a resource, so Create refuses it by type.
  EXPECT_THROW(TKelpResource::Create(TFont::StaticClassType(), &owner), EInvalidCast);
}

}  // namespace
