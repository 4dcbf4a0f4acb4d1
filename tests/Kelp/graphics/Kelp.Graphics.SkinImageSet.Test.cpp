/*
 * Checks a set of skin images keyed by DPI: how an item is picked for a target DPI, and how items
 * are added, cleared, streamed, tinted and shared. SetOf fills a set with painted items, and
 * TChanges counts the set's notifications. Items are reference counted and can belong to two sets
 * at once, so a test that keeps one beyond its set's changes takes it with SetReference and gives
 * it back by setting the same variable to null.
 */
#include "Kelp.Graphics.SkinImageSet.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace {

// Fills the item with Width x Height opaque pixels of one varied pattern.
void Paint(TKelpSkinImage* image, int width, int height, uint8_t seed) {
  // The size comes first, because Count and Bits below depend on it.
  image->SetSize(width, height);
  for (int i = 0; i < image->Count(); ++i)
    image->Bits()[i] = {uint8_t(i * 3 + seed), uint8_t(i * 5), uint8_t(seed), 255};
}

// A new set already holds a 96 dpi item, so ClearItems runs first; otherwise Add(96) would throw
// as a duplicate. The DPI is also the paint seed, which makes the items differ in their pixels.
TOwned<TKelpSkinImageSet> SetOf(std::initializer_list<int> dpis) {
  TOwned<TKelpSkinImageSet> set = MakeOwned<TKelpSkinImageSet>();
  set->ClearItems();
  for (int dpi : dpis)
    Paint(set->Add(dpi), 20, 20, uint8_t(dpi));
  return set;
}

class TChanges {
public:
  void Changed(TObject*, TKelpChanges) { ++Calls; }
  int Calls = 0;
};

TEST(KelpGraphicsSkinImageSet, PicksTheBestItemForADpi) {
  TOwned<TKelpSkinImageSet> set = SetOf({144, 96, 192});
  ASSERT_EQ(3, set->Count());
  EXPECT_EQ(96, set->Items(0)->Dpi());  // kept in ascending order
  EXPECT_EQ(192, set->Items(2)->Dpi());
  // An exact match wins, then the nearest item below the target: 191 gives 144 although 192 is
  // closer. Only a target below the smallest item, such as 72, gets a larger one.
  const std::pair<int, int> cases[] = {{120, 96}, {144, 144}, {480, 192}, {72, 96}, {191, 144}};
  for (auto [target, expected] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(expected, set->GetImage(target)->Dpi());
  }
  EXPECT_EQ(144, SetOf({144})->GetImage(96)->Dpi());
  EXPECT_EQ(nullptr, SetOf({})->GetImage(96));
  // Find takes exact matches only: 120 gives null here, where GetImage falls back to 96.
  EXPECT_EQ(144, set->Find(144)->Dpi());
  EXPECT_EQ(nullptr, set->Find(120));
}

TEST(KelpGraphicsSkinImageSet, AddAndClear) {
  TKelpSkinImageSet set;
  ASSERT_EQ(1, set.Count());
  EXPECT_EQ(96, set.Items(0)->Dpi());
  EXPECT_THROW_MSG(set.Add(96), Exception, L"Image for 96 dpi is already exists.");
  EXPECT_THROW_MSG(set.Add(47), Exception, L"The 47 dpi is not valid.");
  EXPECT_THROW_MSG(set.Add(481), Exception, L"The 481 dpi is not valid.");
  // 48 is the lowest DPI accepted. It sorts in front of 96, so Items(1) is the 96 dpi item from
  // here on, also after 144 is added.
  set.Add(48);
  Paint(set.Items(1), 4, 4, 1);
  set.Add(144);
  set.Items(1)->SetMargins({1, 1, 1, 1});
  // Clear keeps the 96 dpi item and drops its pixels, whereas ClearItems leaves no item at all.
  set.Clear();
  ASSERT_EQ(1, set.Count());
  EXPECT_EQ(96, set.Items(0)->Dpi());
  EXPECT_TRUE(set.Items(0)->IsEmpty());
  EXPECT_EQ(1, set.Items(0)->Margins().left);  // the properties stay

  TOwned<TKelpBitmap> bitmap = TKelpBitmap::CreateEx(3, 2, pf32bit, true);
  set.LoadFromBitmap(bitmap.get(), 192);
  ASSERT_EQ(1, set.Count());
  EXPECT_EQ(192, set.Items(0)->Dpi());
  EXPECT_EQ(3, set.Items(0)->Width());
  // The percentage is relative to 96 dpi: 192 * 100 / 96 = 200.
  EXPECT_EQ(std::wstring(L"200% / 192 dpi - 3x2"), set.Items(0)->ToString());
}

TEST(KelpGraphicsSkinImageSet, ItemText) {
  TKelpSkinImageSetItem item(144);
  item.SetSize(30, 450);
  EXPECT_EQ(std::wstring(L"150% / 144 dpi - 30x450"), item.ToString());
}

TEST(KelpGraphicsSkinImageSet, StreamsWithMarkersBetweenItems) {
  TOwned<TKelpSkinImageSet> set = SetOf({96, 144, 192});
  set->Items(1)->SetFrameData(5);
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  set->SaveToStream(*stream);
  const std::string bytes = BytesOf(*stream);
  int markers = 0;
  // The search resumes four bytes on, past the marker just found. Three items give two markers, as
  // none follows the last item.
  for (size_t at = bytes.find("NEXT"); at != std::string::npos; at = bytes.find("NEXT", at + 4))
    ++markers;
  EXPECT_EQ(2, markers);

  // The tail is as long as a marker. A reader that looks for another marker after the last item
  // has to step back when it finds something else, or the position checked below would be four
  // bytes too far.
  TOwned<TMemoryStream> withTail = StreamOf(bytes + "TAIL");
  TKelpSkinImageSet back;
  TChanges changes;
  back.OnChanged = TDelegate<void(TObject*, TKelpChanges)>::Bind<&TChanges::Changed>(&changes);
  back.LoadFromStream(*withTail);
  // Three items are read, but the load reports a single change.
  EXPECT_EQ(1, changes.Calls);
  ASSERT_EQ(3, back.Count());
  EXPECT_EQ(96, back.Items(0)->Dpi());
  EXPECT_EQ(144, back.Items(1)->Dpi());
  EXPECT_EQ(192, back.Items(2)->Dpi());
  EXPECT_TRUE(back.Equals(set.get()));
  EXPECT_EQ(int64_t(bytes.size()), withTail->Position());

  // A set stream cut inside its second item raises the reader's error and releases the lock.
  EXPECT_THROW(back.LoadFromStream(*StreamOf(bytes.substr(0, bytes.find("NEXT") + 20))), EReadError);
  EXPECT_EQ(0, back.UpdateCount());
}

// A stream may not make an item that Add would refuse.
TEST(KelpGraphicsSkinImageSet, AStreamedDpiOutsideTheRangeIsRefused) {
  TOwned<TKelpSkinImageSet> set = SetOf({96, 144});
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  set->SaveToStream(*stream);
  const std::string bytes = BytesOf(*stream);
  // Starting at the marker skips the first item's tag. The 8 covers the four letters of the tag
  // and the four bytes that follow it.
  const size_t second = bytes.find("XDPI", bytes.find("NEXT")) + 8;  // the second item's DPI word
  ASSERT_NE(std::string::npos, bytes.find("NEXT"));
  const struct {
    int Dpi;
    const wchar_t* Error;  // null: read
  } cases[] = {{0, L"The 0 dpi is not valid."},   {47, L"The 47 dpi is not valid."},
               {48, nullptr},                     {480, nullptr},
               {481, L"The 481 dpi is not valid."}, {65535, L"The 65535 dpi is not valid."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dpi);
    std::string patched = bytes;
    // The word is stored low byte first: 481 is 0x01E1, written as E1 and 01.
    patched[second] = char(c.Dpi & 0xFF);
    patched[second + 1] = char(c.Dpi >> 8);
    TKelpSkinImageSet back;
    if (c.Error == nullptr) {
      back.LoadFromStream(*StreamOf(patched));
      // The patched 48 stays at index 1, behind the 96 dpi item, so loading keeps the stream's
      // order where Add would sort.
      EXPECT_EQ(c.Dpi, back.Items(1)->Dpi());
    } else {
      EXPECT_THROW_MSG(back.LoadFromStream(*StreamOf(patched)), Exception, c.Error);
      EXPECT_EQ(0, back.UpdateCount());
    }
  }
}

TEST(KelpGraphicsSkinImageSet, TintedCopiesAreCachedUntilAnItemChanges) {
  TOwned<TKelpSkinImageSet> set = SetOf({96, 144});
  TChanges changes;
  set->OnChanged = TDelegate<void(TObject*, TKelpChanges)>::Bind<&TChanges::Changed>(&changes);
  const TKelpColorSchema blue = TKelpColorSchema::Create(170, 255, 100);
  const TKelpColorSchema green = TKelpColorSchema::Create(85, 255, 100);

  TKelpSkinImageSetItem* held = nullptr;
  // The reference keeps this copy alive when the set drops its cache further down.
  TKelpSkinImageSetItem::SetReference(held, set->GetTintedImage(120, blue));
  EXPECT_EQ(96, held->Dpi());
  EXPECT_EQ(held, set->GetTintedImage(120, blue));
  EXPECT_EQ(held, set->GetTintedImage(96, blue));  // found by its source's DPI
  EXPECT_FALSE(held->Equals(set->Items(0)));       // tinted
  EXPECT_NE(held, set->GetTintedImage(120, green));
  // The default schema is unassigned, so the source item itself comes back and nothing is cached.
  // The count of 2 is the blue and the green copy of the 96 dpi item.
  EXPECT_EQ(set->Items(1), set->GetTintedImage(144, TKelpColorSchema::Default()));
  EXPECT_EQ(2, set->TintedCount());
  EXPECT_EQ(0, changes.Calls);

  // Both edits fall inside one update, so they end in one notification, and the cached copies are
  // dropped.
  set->BeginUpdate();
  set->Items(0)->SetFrameData(1);
  set->Items(1)->SetFrameData(1);
  set->EndUpdate();
  EXPECT_EQ(1, changes.Calls);
  EXPECT_EQ(0, set->TintedCount());
  EXPECT_EQ(nullptr, static_cast<TKelpSkinImageSetTintedItem*>(held)->OwnerList());
  EXPECT_EQ(96, held->Dpi());  // still alive for its holder
  TKelpSkinImageSetItem* fresh = set->GetTintedImage(120, blue);
  // The old copy is still alive, so its address cannot have been reused and unequal pointers do
  // prove a new copy.
  EXPECT_NE(held, fresh);
  TKelpSkinImageSetItem::SetReference(held, nullptr);
}

TEST(KelpGraphicsSkinImageSet, ItemsSleepWhenOnlyTheSetHoldsThem) {
  TOwned<TKelpSkinImageSet> set = SetOf({96});
  TKelpSkinImageSetItem* item = set->Items(0);
  EXPECT_EQ(1, item->RefCount());
  TKelpSkinImageSetItem* holder = nullptr;
  EXPECT_TRUE(TKelpSkinImageSetItem::SetReference(holder, item));
  // Setting the same item again returns false and adds no reference, so the count stays at 2.
  EXPECT_FALSE(TKelpSkinImageSetItem::SetReference(holder, item));
  EXPECT_EQ(2, item->RefCount());
  EXPECT_FALSE(item->IsDormant());

  TKelpSkinImageSetItem::SetReference(holder, nullptr);
  EXPECT_EQ(1, item->RefCount());
  EXPECT_TRUE(item->IsDormant());
  EXPECT_EQ(20, item->Width());
  EXPECT_NE(nullptr, item->Bits());  // wakes on its next use

  {
    SCOPED_TRACE("MakeUnique clones what is held outside");
    TKelpSkinImageSet other;
    other.Assign(set.get());
    EXPECT_EQ(item, other.Items(0));  // shared
    EXPECT_EQ(2, item->RefCount());
    // The clone takes over in the other set, which gives up its share of the original: the count
    // falls from 2 to 1.
    other.MakeUnique();
    EXPECT_NE(item, other.Items(0));
    EXPECT_TRUE(other.Items(0)->Equals(item));
    EXPECT_EQ(1, item->RefCount());
  }

  // An item that leaves its set but is still held never sleeps again.
  TKelpSkinImageSetItem::SetReference(holder, item);
  set->ClearItems();
  EXPECT_TRUE(holder->Detached());
  // The set's reference is gone; the one left is the holder's.
  EXPECT_EQ(1, holder->RefCount());
  TKelpSkinImageSetItem::SetReference(holder, nullptr);
}

TEST(KelpGraphicsSkinImageSet, AssignFromAPictureGoesToThePrivateFirstItem) {
  TOwned<TKelpSkinImageSet> set = SetOf({96, 144});
  TKelpSkinImageSetItem* holder = nullptr;
  // The outside reference makes the first item shared, so Assign has to replace it instead of
  // painting over it.
  TKelpSkinImageSetItem::SetReference(holder, set->Items(0));
  TKelpSkinImage picture;
  Paint(&picture, 5, 5, 9);
  set->Assign(&picture);
  ASSERT_EQ(1, set->Count());
  EXPECT_NE(holder, set->Items(0));
  EXPECT_EQ(5, set->Items(0)->Width());
  EXPECT_EQ(20, holder->Width());  // the outside holder's picture is untouched
  TKelpSkinImageSetItem::SetReference(holder, nullptr);
  EXPECT_EQ(1, set->GetHashCode());
}

}  // namespace
