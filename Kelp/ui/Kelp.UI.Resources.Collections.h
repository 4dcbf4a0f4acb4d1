#pragma once
// Resource collections: components that hold skin resources by ID and answer the lookups of
// styles and resources, and the root collection, which every process has once, loaded from the
// default skin built into the executable (light or dark, as the application's theme says).
//
// Lifecycle of the root, on the main thread:
//   TKelpRootResourceCollection::Instance()  the first use makes it: the drag cursors, the system
//                                           cursors, the application listener, the light or dark
//                                           default skin
//   ...                                     a theme change reloads it, a schema change recolours it
//   kpStopRootResourceCollection()          inside kpStopUIServices: freed, never made again
//                                           (lookups answer null from then on)
//
// The default skins are streams of the library's own skin format ("KLPSKIN1", little-endian):
//   header   the 8 bytes "KLPSKIN1", Version Int32 1, ItemCount Int32
//   string   Int32 length in UTF-16 code units (0 to 65,535), then the code units
//   item     ID, Description, ResourceClassName (strings), PropertyCount Int32, the properties
//   property Name (string), Type (byte) and its value: 1 Int32; 2 string; 3 UInt32 alpha colour;
//            4 byte ordinal (Booleans, TKelpBoolean, other enumerations); 5 byte set; 6 binary
//            (Int32 length, the bytes)
// Names are the resource's published properties (Value, ID, Color, ColorID, Style, Left, Top,
// Right, Bottom, Scalable) and Data (type 6: a texture's skin image set stream).
//
// Main thread only.
#include "Kelp.Classes.h"
#include "Kelp.UI.Application.h"
#include "Kelp.UI.Resources.h"
#include "Platform.Screen.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TKelpCustomResourceCollection;

// What a style, a control or a collection item answers with the collection it takes its
// resources from; null when it has none.
struct IKelpResourceCollection : public IPlatformUnknown {
  virtual TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() = 0;
protected:
  ~IKelpResourceCollection() = default;
};
PLATFORM_INTERFACE_GUID(IKelpResourceCollection, 0x4B6C7052, 0x6573, 0x436F, 0x6C, 0x6C, 0x65, 0x63, 0x74, 0x69, 0x6F,
                        0x6E)

// What takes another collection to take its resources from (a style); null lets go of it.
struct IKelpResourceCollectionSetter : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE SetCollection(TKelpCustomResourceCollection* collection) = 0;
protected:
  ~IKelpResourceCollectionSetter() = default;
};
PLATFORM_INTERFACE_GUID(IKelpResourceCollectionSetter, 0x4B6C7052, 0x6573, 0x436F, 0x6C, 0x6C, 0x53, 0x65, 0x74, 0x74,
                        0x65, 0x72)

// ---- Items -----------------------------------------------------------------------------------

class TKelpResourceCollectionItem : public TKelpCollectionItem,
                                    public IKelpResourceChangeListener,
                                    public IKelpResourceCollection,
                                    public IKelpResourceProvider {
  PLATFORM_CLASS(TKelpResourceCollectionItem, TKelpCollectionItem)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpResourceCollectionItem(TCollection* collection);
  ~TKelpResourceCollectionItem() override;
  // The ID leaves the index first, then the resource is freed.
  void BeforeDestruction() override;
  static const TPublishedProperties* PublishedProperties();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  const std::wstring& Description() const noexcept { return FDescription; }
  void SetDescription(const std::wstring& value) { FDescription = value; }
  // Case-sensitive. A new ID leaves the old one's index entry and takes the entry of the new one
  // (over an earlier item with the same ID); then a change of all items.
  const std::wstring& ID() const noexcept { return FID; }
  void SetID(const std::wstring& value);
  // Owned; null without one.
  TKelpResource* Resource() const noexcept { return FResource.get(); }
  // The item's resource takes Value (Assign); the resource object itself stays.
  void SetResource(TKelpResource* value);
  // The class name of Resource; empty without one.
  std::wstring ResourceClassName() const;
  // A new resource of the class registered under Value, else under "TKelpResource" + Value
  // ("Color" makes a TKelpResourceColor), replacing the old one; empty frees it. EInvalidCast
  // "The %s is not valid resource" when no class or a class that is no resource is found.
  void SetResourceClassName(const std::wstring& value);

  // --- Operations ---
  // From another item: ResourceClassName, Resource, Description and ID.
  void Assign(TPersistent* source) override;
  // "<empty>" without a resource, else Description, else ID.
  std::wstring GetDisplayName() const;

  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  TKelpCustomResourceCollection* STDMETHODCALLTYPE GetCollection() override;
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;

private:
  std::wstring FDescription;
  std::wstring FID;
  TOwned<TKelpResource> FResource;
};

// The items of a collection, with the index of their IDs.
class TKelpResourceCollectionItems : public TKelpCollection {
  PLATFORM_CLASS(TKelpResourceCollectionItems, TKelpCollection)
public:
  explicit TKelpResourceCollectionItems(TKelpCustomResourceCollection* owner);
  ~TKelpResourceCollectionItems() override;

  TKelpCustomResourceCollection* Owner() const noexcept { return FOwner; }
  TKelpResourceCollectionItem* Add() { return static_cast<TKelpResourceCollectionItem*>(TCollection::Add()); }
  TKelpResourceCollectionItem* Items(int index) const {
    return static_cast<TKelpResourceCollectionItem*>(TCollection::Items(index));
  }
  // The resource of the item the index holds for ID when it inherits ResourceClass; else null.
  TKelpResource* Find(const std::wstring& id, TClass resourceClass) const;

protected:
  // The owner's ResourceChanged with the item's resource, null for all items.
  void UpdateCore(TCollectionItem* item) override;

private:
  friend class TKelpResourceCollectionItem;
  TKelpCustomResourceCollection* FOwner;
  // Every ID with the items that carry it, in the order they were named: the last one is found.
  std::unordered_map<std::wstring, std::vector<TKelpResourceCollectionItem*>> FIndex;

  void IndexAdd(TKelpResourceCollectionItem* item);
  void IndexRemove(TKelpResourceCollectionItem* item);
};

// ---- Collections -----------------------------------------------------------------------------

class TKelpCustomResourceCollection : public TKelpComponent,
                                      public IKelpUpdateLock,
                                      public IKelpResourceProvider,
                                      public IKelpResourceChangeNotifier,
                                      public IKelpResourceChangeListener,
                                      public IKelpColorSchema {
  PLATFORM_CLASS(TKelpCustomResourceCollection, TKelpComponent)
  KELP_NONCOUNTED_UNKNOWN
public:
  explicit TKelpCustomResourceCollection(TComponent* owner = nullptr);
  ~TKelpCustomResourceCollection() override;
  // Tells the listeners the collection goes (Removed), forgets them, then frees the items.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  TKelpResourceCollectionItems* Items() const noexcept { return FItems.get(); }
  TKelpResourceListenerList* Listeners() const noexcept { return FListeners.get(); }

  // --- Operations ---
  // BeginUpdate tells the listeners BeginUpdate, then locks the items; EndUpdate unlocks the
  // items (delivering their change), then tells the listeners EndUpdate. A batch therefore
  // reaches each listener as one change. What a listener raises reaches the caller.
  void STDMETHODCALLTYPE BeginUpdate() override;
  void STDMETHODCALLTYPE EndUpdate() override;
  // Ends an update that failed part-way as EndUpdate does, so nobody stays locked; what the
  // listeners raise meanwhile is dropped (the failure goes on).
  void AbandonUpdate() noexcept;

  // The resource of ID inheriting ResourceClass, never Requester itself (then DoGetResource).
  TObject* STDMETHODCALLTYPE GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) override;
  void STDMETHODCALLTYPE ListenerAdd(IKelpResourceChangeListener* listener) override;
  void STDMETHODCALLTYPE ListenerRemove(IKelpResourceChangeListener* listener) override;
  // ResourceChanged(Resource).
  void STDMETHODCALLTYPE ResourceChanged(TObject* sender, TKelpResource* resource) override;
  // Every item's resource that can be recoloured takes Schema, inside one update.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;

  // The RCDATA resource Name of Instance through LoadFromStream. EResNotFound "Resource %s not
  // found" when there is none.
  void LoadFromResource(HMODULE instance, const std::wstring& name);
  // Replaces the items by those of a skin stream (from its position to its end), inside one
  // update. The whole stream is checked before any item goes: a damaged one raises EReadError
  // "Damaged skin stream: <reason>" and EInvalidCast for a class that is no resource, and leaves
  // the items as they were. A texture whose image data its reader refuses raises what the reader
  // raises, after the items before it were loaded.
  void LoadFromStream(TStream& stream);
  // Proc for every item's resource, in item order (items without one are skipped).
  void Enum(const std::function<void(TKelpResource* resource)>& proc);

protected:
  // --- Overridables ---
  // The answer for an ID the items do not hold: null here.
  virtual TObject* DoGetResource(const std::wstring& id, TClass resourceClass, TObject* requester);
  // Inside one update: every item's resource refreshes (FlushCache, ResolveMaster), then the
  // listeners hear of Resource (null: of all).
  virtual void ResourceChanged(TKelpResource* resource);

private:
  friend class TKelpResourceCollectionItems;
  TOwned<TKelpResourceCollectionItems> FItems;
  TOwned<TKelpResourceListenerList> FListeners;
  // Nested updates: only the outermost one reaches the listeners.
  int FUpdateCount = 0;

  void EndListenersUpdate();
};

// A control's ResourceCollection property: False when NewCollection is Field already. Otherwise
// the old collection stops notifying Owner of its freeing and loses Listener, Field takes
// NewCollection, which gains Listener and notifies Owner when it is freed; True.
bool kpSetResourceCollection(TKelpCustomResourceCollection*& field, TComponent* owner,
                             IKelpResourceChangeListener* listener, TKelpCustomResourceCollection* newCollection);

// ---- The root --------------------------------------------------------------------------------

// The default skin of the executable, following the application's theme.
class TKelpRootResourceCollectionImpl : public TKelpCustomResourceCollection, public IKelpApplicationListener {
  PLATFORM_CLASS(TKelpRootResourceCollectionImpl, TKelpCustomResourceCollection)
  KELP_NONCOUNTED_UNKNOWN
public:
  TKelpRootResourceCollectionImpl();
  // Joins the application's listeners, then Reload.
  void AfterConstruction() override;
  // Leaves the application's listeners.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // Inside one update: the executable's "KELPDEFAULTSKIN" ("KELPDEFAULTSKIN_DARK" in dark mode),
  // then the application's colour schema when it is assigned. Raises what LoadFromResource does.
  void Reload();
  // The dark-mode flag reloads; the schema flag alone applies the application's schema.
  void STDMETHODCALLTYPE Changed(uint8_t changes) override;
};

// Class operations over the one root collection.
class TKelpRootResourceCollection {
public:
  TKelpRootResourceCollection() = delete;

  // Made on first use: the cursors "CR_DRAGREMOVE" (crDragRemove) and "CR_DRAGLINK" (crDragLink)
  // of the executable join the screen's cursor table, the system's cursors replace the standard
  // ones (kpLoadSystemCursors), then the root is made. Null after kpStopRootResourceCollection.
  // Raises what the root's first Reload raises (and makes it again on the next use).
  static TKelpRootResourceCollectionImpl* Instance();
  // The root's answer; null once it is gone.
  static TObject* GetResource(const std::wstring& id, TClass resourceClass, TObject* requester);
  // Makes the root when needed.
  static void ListenerAdd(IKelpResourceChangeListener* listener);
  // Only while the root exists.
  static void ListenerRemove(IKelpResourceChangeListener* listener);
};

// The screen cursors of the drag images that the root loads.
constexpr TCursor crDragRemove = -31;
constexpr TCursor crDragLink = -32;

// Frees the root; it is never made again. Never raises.
void kpStopRootResourceCollection() noexcept;
