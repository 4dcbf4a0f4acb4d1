/*
 * Keeps a control's visual resources in five maps by kind (colours, margins, textures, integers,
 * fonts), each resource created on demand with the style as its owner. Name lookups go out through
 * the style to a resource collection, while change notices come in from that collection, the root
 * or the style's own resources and are passed on to the style's owner. Work that touches many
 * resources runs inside one update, so the owner hears once. The style must leave its listener
 * lists before it is freed.
 */
#include "Kelp.UI.Styles.h"

#include <utility>

// ---- TKelpCustomStyleMap ---------------------------------------------------------------------

TKelpCustomStyleMap::TKelpCustomStyleMap(TKelpStyle* owner) : TKelpStyleResourceTable(doOwnsValues), FOwner(owner) {}

// The new resource stays in the local owner until Add has succeeded, so an exception there frees
// it. After that the map owns it, and callers get a borrowed pointer.
TKelpResource* TKelpCustomStyleMap::GetOrCreateResource(int index) {
  TKelpResource* resource = nullptr;
  if (TryGetValue(index, resource))
    return resource;
  TOwned<TKelpResource> created(NewResource(FOwner));
  Add(index, created.get());
  return created.release();
}

// Makes the index set equal to the source's: with 1 and 2 here and 2 and 5 there, the result is
// fresh resources at 2 and 5, each filled by its own Assign. The source keeps its objects.
void TKelpCustomStyleMap::Assign(TKelpCustomStyleMap* source) {
  std::vector<std::pair<int, TKelpResource*>> entries;
  source->Enumerate([&](const int& index, TKelpResource* const& resource) { entries.emplace_back(index, resource); });
  Clear();
  for (const auto& [index, resource] : entries)
    GetOrCreateResource(index)->Assign(resource);
}

// Copies the pointers so that a callback may add entries without disturbing a running enumeration.
// The map still owns the resources, so callbacks must not remove any.
std::vector<TKelpResource*> TKelpCustomStyleMap::Snapshot() {
  std::vector<TKelpResource*> resources;
  resources.reserve(Count());
  Enumerate([&](const int&, TKelpResource* const& resource) { resources.push_back(resource); });
  return resources;
}

void TKelpCustomStyleMap::Enum(const std::function<void(TKelpResource* resource)>& proc) {
  for (TKelpResource* resource : Snapshot())
    proc(resource);
}

void TKelpCustomStyleMap::Refresh(TObject* sender) {
  for (TKelpResource* resource : Snapshot())
    resource->ResourceChanged(sender, nullptr);
}

void TKelpCustomStyleMap::SetTargetDPI(int value) {
  for (TKelpResource* resource : Snapshot())
    resource->SetTargetDPI(value);
}

// ---- TKelpStyle ------------------------------------------------------------------------------

TKelpStyle::TKelpStyle(TPersistent* owner) : FOwner(owner) {
  FColors = MakeOwned<TKelpStyleColorsMap>(this);
  FMargins = MakeOwned<TKelpStyleMarginsMap>(this);
  FTextures = MakeOwned<TKelpStyleTexturesMap>(this);
  FIntegers = MakeOwned<TKelpStyleIntegersMap>(this);
  FFonts = MakeOwned<TKelpStyleFontsMap>(this);
  TKelpRootResourceCollection::ListenerAdd(this);
}

TKelpStyle::~TKelpStyle() {
  FIntegers.reset();
  FTextures.reset();
  FMargins.reset();
  FColors.reset();
  FFonts.reset();
}

void TKelpStyle::AfterConstruction() {
  inherited::AfterConstruction();
  try {
    kpUpdatingQuietly(*this, [&] { InitializeResources(); });
  } catch (...) {
    // The style is deleted without BeforeDestruction: the root must not keep it.
    TKelpRootResourceCollection::ListenerRemove(this);
    throw;
  }
}

// The update is opened before SetCollection, because dropping the collection refreshes the
// resources and would otherwise reach the owner during destruction.
void TKelpStyle::BeforeDestruction() {
  inherited::BeforeDestruction();
  BeginUpdate();  // never ended: nothing is reported any more
  TKelpRootResourceCollection::ListenerRemove(this);
  SetCollection(nullptr);
}

const TPublishedProperties* TKelpStyle::PublishedProperties() {
  static constexpr TPropInfo own[] = {
      kpProperty<&TKelpStyle::Collection, &TKelpStyle::SetCollection>(L"Collection"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpStyle::QueryInterface(REFIID iid, void** obj) {
  if (kpFindInterface<IKelpResourceProvider, IKelpResourceCollectionSetter, IKelpResourceCollection,
                      IKelpResourceChangeListener, IKelpColorSchema, IKelpObjectRemoveNotify>(this, iid, obj))
    return S_OK;
  return inherited::QueryInterface(iid, obj);
}

void STDMETHODCALLTYPE TKelpStyle::SetCollection(TKelpCustomResourceCollection* value) {
  if (value == FCollection)
    return;
  if (FCollection != nullptr)
    FCollection->ListenerRemove(this);
  FCollection = value;
  if (FCollection != nullptr)
    FCollection->ListenerAdd(this);
  // The null resource selects the full refresh in ResourceChanged, since every name may now
  // resolve differently.
  ResourceChanged(this, nullptr);
}

void TKelpStyle::Refresh() {
  kpUpdating(*this, [&] { DoResourceChanged(nullptr); });
}

// Finds styles through the published properties of the control's class, derived style classes
// included. A null control, a class without such a table and a null property value are passed
// over.
void TKelpStyle::Refresh(TObject* control) {
  const TPublishedProperties* properties = control != nullptr ? kpGetPublishedProperties(control->ClassType()) : nullptr;
  if (properties == nullptr)
    return;
  for (const TPropInfo* prop : properties->Properties()) {
    if (prop->Kind() != TTypeKind::Class)
      continue;
    TObject* value = kpGetObjectProp(control, *prop);
    if (value != nullptr && value->InheritsFrom(StaticClassType()))
      static_cast<TKelpStyle*>(value)->Refresh();
  }
}

// The style's own collection wins, then the one its owner supplies, then the root. The first
// collection found gives the final answer: a null result from it does not lead on to the root
// here.
TObject* STDMETHODCALLTYPE TKelpStyle::GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) {
  TKelpCustomResourceCollection* collection = FCollection;
  if (collection == nullptr) {
    if (auto* ownerCollection = kpSupports<IKelpResourceCollection>(FOwner))
      collection = ownerCollection->GetCollection();
  }
  if (collection != nullptr)
    return collection->GetResource(id, resourceClass, requester);
  return TKelpRootResourceCollection::GetResource(id, resourceClass, requester);
}

void STDMETHODCALLTYPE TKelpStyle::ResourceChanged(TObject* /*sender*/, TKelpResource* resource) {
  // A resource of this style has already changed itself, so only the report is due. Anything else
  // may affect what the resources resolve to, and all five maps are refreshed.
  if (resource != nullptr && resource->Owner() == this) {
    Changed(kResourcesChanged);
    return;
  }
  kpUpdating(*this, [&] { DoResourceChanged(resource); });
}

void STDMETHODCALLTYPE TKelpStyle::ApplyColorSchema(const TKelpColorSchema& schema) {
  kpUpdating(*this, [&] {
    EnumResources([&](TKelpResource* resource) {
      if (auto* receiver = kpSupports<IKelpColorSchema>(static_cast<TObject*>(resource)))
        receiver->ApplyColorSchema(schema);
    });
  });
}

// SetCollection still calls ListenerRemove on the departing collection, so this notice must come
// while that object can take the call.
void STDMETHODCALLTYPE TKelpStyle::Removed(TObject* object) {
  if (object != nullptr && object == FCollection)
    SetCollection(nullptr);
}

void TKelpStyle::AssignResources(TKelpStyle* source) {
  FColors->Assign(source->FColors.get());
  FMargins->Assign(source->FMargins.get());
  FTextures->Assign(source->FTextures.get());
  FFonts->Assign(source->FFonts.get());
  FIntegers->Assign(source->FIntegers.get());
}

// One update, so that the owner hears of the new resources once.
void TKelpStyle::Reset() {
  kpUpdating(*this, [&] {
    FColors->Clear();
    FFonts->Clear();
    FIntegers->Clear();
    FMargins->Clear();
    FTextures->Clear();
    InitializeResources();
  });
}

void TKelpStyle::DoResourceChanged(TObject* sender) {
  FColors->Refresh(sender);
  FMargins->Refresh(sender);
  FTextures->Refresh(sender);
  FFonts->Refresh(sender);
  FIntegers->Refresh(sender);
}

void TKelpStyle::DoSetTargetDPI(int value) {
  FColors->SetTargetDPI(value);
  FFonts->SetTargetDPI(value);
  FIntegers->SetTargetDPI(value);
  FMargins->SetTargetDPI(value);
  FTextures->SetTargetDPI(value);
}

void TKelpStyle::SetTargetDPI(int value) {
  // With 96 stored, a call with 144 updates all five maps and marks the change; a second call with
  // 144 ends here.
  if (value == FTargetDPI)
    return;
  kpUpdating(*this, [&] {
    FTargetDPI = value;
    DoSetTargetDPI(value);
    Changed(kTargetDPIChanged);
  });
}

void TKelpStyle::EnumResources(const std::function<void(TKelpResource* resource)>& proc) {
  FColors->Enum(proc);
  FFonts->Enum(proc);
  FIntegers->Enum(proc);
  FMargins->Enum(proc);
  FTextures->Enum(proc);
}

void TKelpStyle::DoAssign(TPersistent* source) {
  if (source == nullptr || !source->InheritsFrom(StaticClassType())) {
    inherited::DoAssign(source);
    return;
  }
  auto* style = static_cast<TKelpStyle*>(source);
  // The collection comes first, so lookups that the copied resources make through this style
  // already reach the source's collection.
  SetCollection(style->Collection());
  AssignResources(style);
  // The maps were rebuilt with new resources, which need this style's own DPI; the source's value
  // is not taken over.
  DoSetTargetDPI(FTargetDPI);
  Changed(kResourcesChanged);
}

// Whatever the kind of change, the owner gets the same call, with the style as sender and no
// resource. An owner without the listener interface is not told.
void TKelpStyle::DoChanged(TKelpChanges /*changes*/) {
  kpUpdatingQuietly(*this, [&] {
    if (auto* listener = kpSupports<IKelpResourceChangeListener>(FOwner))
      listener->ResourceChanged(this, nullptr);
  });
}
