/*
 * Keeps one skin picture per screen DPI, picks the best one for a requested DPI and caches copies
 * tinted by a colour schema. Pictures are reference counted, so several sets and drawing code can
 * hold the same one. Adding to or removing from the list goes through ItemsNotify, which takes or
 * gives back the set's reference and its listener. A change inside a picture arrives at
 * ItemChanged, which drops the tinted copies before reporting it. Operations of several steps run
 * inside Updating.
 */
#include "Kelp.Graphics.SkinImageSet.h"

#include "Kelp.Utils.Stream.h"
#include "Platform.Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kChunkXdpi = kpSkinChunkId("XDPI");
constexpr char kNext[4] = {'N', 'E', 'X', 'T'};
constexpr int kBaseDpi = 96;

// Change inside one update of the set, released also when Change raises (what was done by then
// is reported).
template <class TChange>
void Updating(TKelpSkinImageSet& set, TChange&& change) {
  set.BeginUpdate();
  try {
    change();
  } catch (...) {
    set.EndUpdate();
    throw;
  }
  // Outside the try, so an exception raised by EndUpdate itself does not end the same update
  // twice.
  set.EndUpdate();
}

}  // namespace

// ---- TKelpSkinImageSetItem ----------------------------------------------------------------------

void TKelpSkinImageSetItem::BeforeDestruction() {
  // Set first, so a reference released during destruction cannot call Dormant on the dying
  // picture.
  FDetached = true;
  inherited::BeforeDestruction();
}

// Since a set holds one reference to each of its items, a drop to 1 usually means nobody draws
// with the picture any more, and its pixels can be compressed. A detached item skips this, because
// its last reference belongs to a user outside the set. At 0 the item frees itself, so the caller
// must not touch it afterwards.
void TKelpSkinImageSetItem::ReleaseReference() {
  --FRefCount;
  if (FRefCount == 1 && !FDetached)
    Dormant();
  else if (FRefCount == 0)
    kpFree(this);
}

bool TKelpSkinImageSetItem::SetReference(TKelpSkinImageSetItem*& ref, TKelpSkinImageSetItem* item) {
  if (ref == item)
    return false;
  // The new value is stored and referenced before the old item is released, because that release
  // may free the old item, and ref must not point to it then.
  TKelpSkinImageSetItem* old = ref;
  ref = item;
  if (item != nullptr)
    item->AddReference();
  if (old != nullptr)
    old->ReleaseReference();
  return true;
}

TKelpSkinImageSetItem* TKelpSkinImageSetItem::Clone() {
  TOwned<TKelpSkinImageSetItem> clone = MakeOwned<TKelpSkinImageSetItem>(FDpi);
  clone->Assign(this);
  return clone.release();
}

// The inherited comparison fails for another class, so the cast is reached only when other really
// is a set item.
bool TKelpSkinImageSetItem::Equals(TKelpSkinImage* other) {
  return inherited::Equals(other) && static_cast<TKelpSkinImageSetItem*>(other)->FDpi == FDpi;
}

// An item of 144 dpi gives "150% / 144 dpi", followed by its pixel size.
std::wstring TKelpSkinImageSetItem::ToString() const {
  return Format(L"%d%% / %d dpi - %dx%d", MulDiv(100, FDpi, 96), FDpi, Width(), Height());
}

// A source that is no set item, such as a bitmap, carries no DPI, so the item keeps its own.
void TKelpSkinImageSetItem::DoAssign(TPersistent* source) {
  inherited::DoAssign(source);
  if (auto* item = kpDynamicCast<TKelpSkinImageSetItem>(source))
    FDpi = item->FDpi;
}

void TKelpSkinImageSetItem::ReadChunk(TStream& payload, int32_t id, int32_t size) {
  if (id == kChunkXdpi) {
    // Add refuses such an item, so a stream may not make one either.
    const int dpi = TKelpStreamHelper::ReadWord(payload);
    TKelpSkinImageSet::CheckDpi(dpi);
    FDpi = dpi;
  } else
    inherited::ReadChunk(payload, id, size);
}

void TKelpSkinImageSetItem::WriteChunks(TStream& stream, int& count) {
  inherited::WriteChunks(stream, count);
  const int64_t chunk = TKelpStreamHelper::BeginWriteChunk(stream, kChunkXdpi);
  TKelpStreamHelper::WriteWord(stream, static_cast<uint16_t>(FDpi));
  TKelpStreamHelper::EndWriteChunk(stream, chunk);
  // Each chunk written must be counted once, on top of those the inherited method has added.
  ++count;
}

// ---- Tinted items -------------------------------------------------------------------------------

void TKelpSkinImageSetTintedItem::BeforeDestruction() {
  if (FOwnerList != nullptr)
    FOwnerList->Remove(this);
  inherited::BeforeDestruction();
}

TKelpSkinImageSetTintedItem* TKelpSkinImageSetTintedItemList::Find(int dpi, uint64_t key) const noexcept {
  for (TKelpSkinImageSetTintedItem* item : FItems)
    if (item->Dpi() == dpi && item->TintKey() == key)
      return item;
  return nullptr;
}

TKelpSkinImageSetTintedItem* TKelpSkinImageSetTintedItemList::Create(TKelpSkinImageSetItem* source,
                                                                     const TKelpColorSchema& schema) {
  TOwned<TKelpSkinImageSetTintedItem> item = MakeOwned<TKelpSkinImageSetTintedItem>(source->Dpi());
  item->Assign(source);
  item->SetPremultiplied(false);
  item->FTintKey = TKelpSkinImageSetTintedItem::KeyOf(schema);
  if (!item->IsEmpty())
    TKelpColors::ApplyColorSchema(item->Bits(), item->Count(), schema);
  // FOwnerList is set only after push_back has succeeded. If push_back raises, the item is freed
  // without trying to remove itself from a list it never entered.
  FItems.push_back(item.get());
  item->FOwnerList = this;
  return item.release();
}

void TKelpSkinImageSetTintedItemList::Flush() noexcept {
  std::vector<TKelpSkinImageSetTintedItem*> items;
  // The list is emptied before the walk, so a Remove triggered by freeing an item cannot alter the
  // vector being walked. Items still referenced survive and are freed by their last
  // ReleaseReference.
  items.swap(FItems);
  for (TKelpSkinImageSetTintedItem* item : items) {
    item->Detach();
    // Nobody took a reference: only the cache knew it.
    if (item->RefCount() == 0)
      kpFree(item);
  }
}

void TKelpSkinImageSetTintedItemList::Remove(TKelpSkinImageSetTintedItem* item) noexcept {
  if (auto it = std::find(FItems.begin(), FItems.end(), item); it != FItems.end())
    FItems.erase(it);
  item->Detach();
}

// ---- TKelpSkinImageSet --------------------------------------------------------------------------

TKelpSkinImageSet::TKelpSkinImageSet()
    : FItems(MakeOwned<TKelpListOf<TKelpSkinImageSetItem*>>()),
      FTintedItems(MakeOwned<TKelpSkinImageSetTintedItemList>()) {
  // Must be bound before Clear, which adds the first 96 dpi item: that item gets its reference and
  // listener through this event.
  FItems->SetOnNotify(TKelpListNotifyEvent<TKelpSkinImageSetItem*>::Bind<&TKelpSkinImageSet::ItemsNotify>(this));
  Clear();
}

void TKelpSkinImageSet::BeforeDestruction() {
  // The removals below still report changes; without a handler they cannot call out of a set being
  // destroyed.
  OnChanged = nullptr;
  FItems->Clear();
  FTintedItems->Flush();
  inherited::BeforeDestruction();
}

void TKelpSkinImageSet::ItemsNotify(TObject*, TKelpSkinImageSetItem* const& item, TCollectionNotification action) {
  if (action == cnAdded) {
    item->AddReference();
    item->ListenerAdd(TNotifyEvent::Bind<&TKelpSkinImageSet::ItemChanged>(this));
  } else {
    item->Detach();
    // The listener goes before the reference, since ReleaseReference may free the item.
    item->ListenerRemove(TNotifyEvent::Bind<&TKelpSkinImageSet::ItemChanged>(this));
    item->ReleaseReference();
  }
  Changed(kChanged);
}

void TKelpSkinImageSet::ItemChanged(TObject*) {
  FTintedItems->Flush();
  Changed(kChanged);
}

void TKelpSkinImageSet::DoChanged(TKelpChanges changes) {
  if (OnChanged)
    OnChanged(this, changes);
}

void TKelpSkinImageSet::SetItem(int index, TKelpSkinImageSetItem* item) {
  if (FItems->GetItem(index) == item)
    return;
  Updating(*this, [&] { FItems->SetItem(index, item); });
}

void TKelpSkinImageSet::Clear() {
  Updating(*this, [&] {
    FTintedItems->Flush();
    // Runs backwards so that Delete does not shift indexes still to be visited. From 96, 144 and
    // 192 only 96 stays and is emptied below; a set without 96 loses everything and gets a new
    // empty item.
    for (int i = Count() - 1; i >= 0; --i)
      if (Items(i)->Dpi() != kBaseDpi)
        FItems->Delete(i);
    if (Count() == 0) {
      Add(kBaseDpi);
    } else {
      // A picture that others still draw with is theirs: the set clears a copy of its own.
      MakeUnique();
      for (int i = 0; i < Count(); ++i)
        Items(i)->Clear();
      Changed(kChanged);
    }
  });
}

void TKelpSkinImageSet::ClearItems() {
  Updating(*this, [&] {
    FItems->Clear();
    FTintedItems->Flush();
  });
}

void TKelpSkinImageSet::CheckDpi(int dpi) {
  // Both limits are allowed: 48 is 50% and 480 is 500% of the base 96 dpi.
  if (dpi < 48 || dpi > 480)
    RaiseFmt<Exception>(L"The %d dpi is not valid.", dpi);
}

int TKelpSkinImageSet::IndexOfDpi(int dpi) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Dpi() == dpi)
      return i;
  return -1;
}

TKelpSkinImageSetItem* TKelpSkinImageSet::Add(int dpi) {
  CheckDpi(dpi);
  if (IndexOfDpi(dpi) >= 0)
    RaiseFmt<Exception>(L"Image for %d dpi is already exists.", dpi);
  TKelpSkinImageSetItem* item = New<TKelpSkinImageSetItem>(dpi);
  Insert(item);
  return item;
}

TKelpSkinImageSetItem* TKelpSkinImageSet::AddFromBitmap(TBitmap* bitmap, int dpi) {
  CheckDpi(dpi);
  TOwned<TKelpSkinImageSetItem> item = MakeOwned<TKelpSkinImageSetItem>(dpi);
  // Loaded before the set is touched, so a bitmap that cannot be read leaves the existing items in
  // place.
  item->LoadFromBitmap(bitmap);
  AddOrReplace(item.get());
  return item.release();
}

void TKelpSkinImageSet::AddOrReplace(TKelpSkinImageSetItem* item) {
  Updating(*this, [&] {
    if (const int index = IndexOfDpi(item->Dpi()); index >= 0)
      FItems->Delete(index);
    Insert(item);
  });
}

// Keeps ascending DPI order by searching from the end: 120 put into 96, 144, 192 moves from index
// 3 down to 1.
void TKelpSkinImageSet::Insert(TKelpSkinImageSetItem* item) {
  int index = Count();
  while (index > 0 && Items(index - 1)->Dpi() >= item->Dpi())
    --index;
  FItems->Insert(index, item);
}

TKelpSkinImageSetItem* TKelpSkinImageSet::Find(int dpi) const {
  const int index = IndexOfDpi(dpi);
  return index >= 0 ? Items(index) : nullptr;
}

// Prefers the largest DPI not above the target, so pictures are enlarged rather than reduced. With
// 96, 144 and 192, a target of 168 gives 144. When all are above the target, the first item is the
// answer; an empty set gives null.
TKelpSkinImageSetItem* TKelpSkinImageSet::GetImage(int targetDpi) const {
  TKelpSkinImageSetItem* choice = nullptr;
  for (int i = 0; i < Count(); ++i) {
    TKelpSkinImageSetItem* item = Items(i);
    if (choice == nullptr ||
        (item->Dpi() <= targetDpi && std::abs(item->Dpi() - targetDpi) < std::abs(choice->Dpi() - targetDpi)))
      choice = item;
  }
  return choice;
}

// The result carries no reference for the caller. Whoever keeps a tinted copy must take one,
// because the next Flush frees copies whose count is 0.
TKelpSkinImageSetItem* TKelpSkinImageSet::GetTintedImage(int targetDpi, const TKelpColorSchema& schema) {
  if (!schema.IsAssigned())
    return GetImage(targetDpi);
  const uint64_t key = TKelpSkinImageSetTintedItem::KeyOf(schema);
  if (TKelpSkinImageSetTintedItem* cached = FTintedItems->Find(targetDpi, key))
    return cached;
  TKelpSkinImageSetItem* source = GetImage(targetDpi);
  if (source == nullptr)
    return nullptr;
  // Copies are stored under their source's DPI, not the requested one. If 168 is asked for and 144
  // is the best source, the first lookup misses and this one finds the copy made earlier.
  if (source->Dpi() != targetDpi)
    if (TKelpSkinImageSetTintedItem* cached = FTintedItems->Find(source->Dpi(), key))
      return cached;
  return FTintedItems->Create(source, schema);
}

// Replaces each item that has other holders by a clone. They keep the old picture, and later
// changes here no longer reach them.
void TKelpSkinImageSet::MakeUnique() {
  Updating(*this, [&] {
    for (int i = 0; i < Count(); ++i)
      if (Items(i)->RefCount() > 1)
        FItems->SetItem(i, Items(i)->Clone());
  });
}

void TKelpSkinImageSet::LoadFromBitmap(TBitmap* bitmap, int dpi) {
  Updating(*this, [&] {
    ClearItems();
    AddFromBitmap(bitmap, dpi);
  });
}

void TKelpSkinImageSet::LoadFromStream(TStream& stream) {
  Updating(*this, [&] {
    Clear();
    for (;;) {
      Items(Count() - 1)->LoadFromStream(stream);
      char marker[4];
      const int32_t got = stream.Read(marker, 4);
      if (got != 4 || std::memcmp(marker, kNext, 4) != 0) {
        // Steps back over what was read, even fewer than 4 bytes at the end, so data following the
        // set is left for the next reader.
        stream.Seek(-got, soFromCurrent);
        break;
      }
      // Starts at 96 dpi; the XDPI chunk read in the next round replaces that, and a picture
      // without one stays at 96.
      FItems->Add(New<TKelpSkinImageSetItem>(kBaseDpi));
    }
    Changed(kChanged);
  });
}

void TKelpSkinImageSet::SaveToStream(TStream& stream) {
  for (int i = 0; i < Count(); ++i) {
    // The marker stands only between pictures, so its absence after the last one ends loading.
    if (i > 0)
      stream.WriteBuffer(kNext, 4);
    Items(i)->SaveToStream(stream);
  }
}

void TKelpSkinImageSet::DoAssign(TPersistent* source) {
  if (auto* set = kpDynamicCast<TKelpSkinImageSet>(source)) {
    ClearItems();
    for (int i = 0; i < set->Count(); ++i)
      FItems->Add(set->Items(i));
    return;
  }
  Clear();
  MakeUnique();
  Items(0)->Assign(source);
}

bool TKelpSkinImageSet::Equals(TKelpSkinImageSet* other) const {
  if (other == nullptr || other->ClassType() != ClassType() || other->Count() != Count())
    return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->Equals(other->Items(i)))
      return false;
  return true;
}
