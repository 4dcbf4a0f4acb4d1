#pragma once
// One skin texture at several DPIs: a skin image per DPI (always at least the one for 96 DPI
// after Create, Clear and LoadFromStream), the pick of the best one for a target DPI, and a cache
// of copies tinted by a colour schema.
//
// Items are counted by hand (plain counters, main thread only) so that whoever draws with an
// item can hold it while the set changes: the set's list holds one reference, every holder one
// more, and the item is freed with its last reference. An item that only its set still holds
// goes to sleep (its pixels compressed) until it is used again.
//
// The stream of a set is its items' skin image streams, each with an "XDPI" chunk, with the four
// bytes "NEXT" between two items.
#include "Kelp.Graphics.SkinImage.h"

#include <string>
#include <vector>

class TKelpSkinImageSetTintedItemList;

class TKelpSkinImageSetItem : public TKelpSkinImage {
  PLATFORM_CLASS(TKelpSkinImageSetItem, TKelpSkinImage)
public:
  // An empty image for Dpi, with no reference yet.
  explicit TKelpSkinImageSetItem(int dpi = 96) : FDpi(dpi) {}
  void BeforeDestruction() override;

  int Dpi() const noexcept { return FDpi; }
  void SetDpi(int value) noexcept { FDpi = value; }
  int RefCount() const noexcept { return FRefCount; }
  bool Detached() const noexcept { return FDetached; }

  // One more holder.
  void AddReference() noexcept { ++FRefCount; }
  // One holder less: at 1 an item still in its set goes to sleep; at 0 it is freed.
  void ReleaseReference();
  // Ref := Item, releasing the old item and holding the new one; False when Ref already is Item.
  static bool SetReference(TKelpSkinImageSetItem*& ref, TKelpSkinImageSetItem* item);
  // A new item (no reference) with this Dpi, assigned from this one.
  TKelpSkinImageSetItem* Clone();
  // The skin image equality and the same Dpi.
  bool Equals(TKelpSkinImage* other) override;
  // "150% / 144 dpi - 30x450".
  std::wstring ToString() const;
  // The item has left its set; it never sleeps afterwards.
  virtual void Detach() { FDetached = true; }

protected:
  // Also takes Dpi from another item.
  void DoAssign(TPersistent* source) override;
  // "XDPI": the Dpi as an unsigned 16-bit value; outside 48..480 the set's CheckDpi error.
  void ReadChunk(TStream& payload, int32_t id, int32_t size) override;
  void WriteChunks(TStream& stream, int& count) override;

private:
  int FDpi;
  int FRefCount = 0;
  bool FDetached = false;
};

// A copy tinted by a schema, cached by the set while it is valid; it never sleeps.
class TKelpSkinImageSetTintedItem : public TKelpSkinImageSetItem {
  PLATFORM_CLASS(TKelpSkinImageSetTintedItem, TKelpSkinImageSetItem)
public:
  using TKelpSkinImageSetItem::TKelpSkinImageSetItem;
  // Leaves the cache that still lists it.
  void BeforeDestruction() override;

  TKelpSkinImageSetTintedItemList* OwnerList() const noexcept { return FOwnerList; }
  uint64_t TintKey() const noexcept { return FTintKey; }
  // The schema's integer in the low 32 bits, all ones in the high 32 bits.
  static uint64_t KeyOf(const TKelpColorSchema& schema) noexcept {
    return 0xFFFFFFFF00000000ull | static_cast<uint32_t>(schema.ToInteger());
  }

  void Dormant() override {}
  // Only forgets the cache.
  void Detach() override { FOwnerList = nullptr; }

private:
  friend class TKelpSkinImageSetTintedItemList;
  TKelpSkinImageSetTintedItemList* FOwnerList = nullptr;
  uint64_t FTintKey = 0;
};

// The set's cache of tinted items. It does not own them: they live by their references.
class TKelpSkinImageSetTintedItemList : public TObject {
  PLATFORM_CLASS(TKelpSkinImageSetTintedItemList, TObject)
public:
  ~TKelpSkinImageSetTintedItemList() override { Flush(); }

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // The cached item of Dpi and Key, or null.
  TKelpSkinImageSetTintedItem* Find(int dpi, uint64_t key) const noexcept;
  // A new item of Source's Dpi, listed here, assigned from Source, unpremultiplied and tinted.
  TKelpSkinImageSetTintedItem* Create(TKelpSkinImageSetItem* source, const TKelpColorSchema& schema);
  // Every item forgets this list, which is emptied; items nobody holds are freed.
  void Flush() noexcept;
  void Remove(TKelpSkinImageSetTintedItem* item) noexcept;

private:
  std::vector<TKelpSkinImageSetTintedItem*> FItems;
};

class TKelpSkinImageSet : public TKelpLockablePersistent {
  PLATFORM_CLASS(TKelpSkinImageSet, TKelpLockablePersistent)
public:
  // The change flag of every change of the set.
  static constexpr TKelpChanges kChanged = 1;

  // --- Construction ---
  // One empty item of 96 DPI.
  TKelpSkinImageSet();
  void BeforeDestruction() override;

  // --- Properties ---
  TDelegate<void(TObject* sender, TKelpChanges changes)> OnChanged;
  int Count() const noexcept { return FItems->Count(); }
  TKelpSkinImageSetItem* Items(int index) const { return FItems->GetItem(index); }
  // Replaces the entry (the old one released, the new one held). EArgumentOutOfRangeException.
  void SetItem(int index, TKelpSkinImageSetItem* item);
  int TintedCount() const noexcept { return FTintedItems->Count(); }

  // --- Operations ---
  // Flushes the tint cache and keeps only the 96-DPI item with an empty picture (made when missing).
  void Clear();
  // Removes every item; the set may then have none.
  void ClearItems();
  // Exception "The %d dpi is not valid." outside 48..480.
  static void CheckDpi(int dpi);
  // A new empty item in order; Exception "Image for %d dpi is already exists." when present.
  TKelpSkinImageSetItem* Add(int dpi);
  // A new item for Dpi from the bitmap, replacing one of that Dpi.
  TKelpSkinImageSetItem* AddFromBitmap(TBitmap* bitmap, int dpi);
  // Removes an item of Item's Dpi, then inserts Item in order.
  void AddOrReplace(TKelpSkinImageSetItem* item);
  // After the last item of a lower Dpi.
  void Insert(TKelpSkinImageSetItem* item);
  // The item of exactly Dpi, or null.
  TKelpSkinImageSetItem* Find(int dpi) const;
  // The highest Dpi not above Target, else the lowest item; null for an empty set.
  TKelpSkinImageSetItem* GetImage(int targetDpi) const;
  // GetImage for an unassigned schema; else a cached or new copy tinted by Schema. The caller
  // takes its own reference with SetReference.
  TKelpSkinImageSetItem* GetTintedImage(int targetDpi, const TKelpColorSchema& schema);
  // Every item that someone else holds too is replaced by its clone.
  void MakeUnique();
  // ClearItems, then AddFromBitmap.
  void LoadFromBitmap(TBitmap* bitmap, int dpi);
  // The items' streams as written by SaveToStream; the stream is left right after the last
  // image. Raises what the skin image reader raises and CheckDpi's error for an item's DPI
  // outside 48..480 (the update lock is released).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

  // Same class, same count, items equal in order.
  bool Equals(TKelpSkinImageSet* other) const;
  int GetHashCode() const noexcept { return Count(); }

protected:
  // Another set: its items are shared (held once more); anything else goes to the first item
  // after Clear and MakeUnique.
  void DoAssign(TPersistent* source) override;
  void DoChanged(TKelpChanges changes) override;

private:
  TOwned<TKelpListOf<TKelpSkinImageSetItem*>> FItems;
  TOwned<TKelpSkinImageSetTintedItemList> FTintedItems;

  void ItemsNotify(TObject* sender, TKelpSkinImageSetItem* const& item, TCollectionNotification action);
  void ItemChanged(TObject* sender);
  int IndexOfDpi(int dpi) const;
};
