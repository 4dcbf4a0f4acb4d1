/*
 * Keeps named resources in collections, fills them from a binary skin stream and reports their
 * changes. A load parses the bytes into plain records, resolves these against classes and
 * published properties, and only then rebuilds the items inside one update. Lookups by ID go
 * through an index that the items keep current as their IDs change. A change in an item passes
 * through its items list to the owning collection, which refreshes its resources and then tells
 * its listeners. One shared root collection is made on first use, loads the executable's default
 * skin and follows dark mode and colour schema changes until it is stopped.
 */
#include "Kelp.UI.Resources.Collections.h"

#include "Kelp.UI.Core.Impl.Win32.h"
#include "Platform.Format.h"
#include "Platform.Records.h"
#include "Platform.Screen.h"
#include "Platform.Streams.h"

#include <iterator>
#include <utility>

namespace {

// ---- Resource classes by name ------------------------------------------------------------------

// The class of a resource class name: the registered class of that name, else of "TKelpResource"
// + Name. EInvalidCast "The %s is not valid resource" for a name that finds no resource class.
TClass ResourceClassByName(const std::wstring& name) {
  // The plain name goes first, so a full class name and its short form both work: with
  // TKelpResourceTexture registered, "Texture" fails here and is found by the second lookup.
  TClass cls = kpGetClass(name);
  if (cls == nullptr)
    cls = kpGetClass(L"TKelpResource" + name);
  if (cls == nullptr || !cls->InheritsFrom(TKelpResource::StaticClassType()))
    RaiseFmt<EInvalidCast>(L"The %s is not valid resource", name);
  return cls;
}

// ---- The skin stream ---------------------------------------------------------------------------

constexpr char SkinSignature[8] = {'K', 'L', 'P', 'S', 'K', 'I', 'N', '1'};
constexpr int32_t SkinVersion = 1;
// Counted in 16-bit units, not bytes: the longest string takes 131070 bytes after its length
// field.
constexpr int32_t MaxStringLength = 65535;
// The fewest bytes an item and a property take: three empty strings and a count; an empty name,
// a type and a one-byte value.
constexpr size_t MinItemSize = 4 * 4;
constexpr size_t MinPropertySize = 4 + 1 + 1;

// These numbers are the type bytes in the stream, so changing one makes existing skins unreadable.
// Zero stays unused, because KindTypes gives it to kinds that the stream cannot carry.
enum TSkinValueType : uint8_t {
  svInteger = 1,
  svString = 2,
  svAlphaColor = 3,
  svOrdinal = 4,
  svSet = 5,
  svBinary = 6,
};

const wchar_t* const DataPropertyName = L"Data";

// One parsed property. Type decides which fields count: Text for a string, Data and DataSize for
// binary, Ordinal for the rest. Prop is filled in later by ResolveItem.
struct TSkinValue {
  std::wstring Name;
  uint8_t Type = 0;
  int64_t Ordinal = 0;
  std::wstring Text;
  // Borrowed from the buffer being parsed, so that buffer must outlive the value.
  const uint8_t* Data = nullptr;
  size_t DataSize = 0;
  const TPropInfo* Prop = nullptr;  // null for Data
};

// One parsed record, still without effect on any collection. Class stays null until ResolveItem
// looks up ClassName.
struct TSkinItem {
  std::wstring ID;
  std::wstring Description;
  std::wstring ClassName;
  TClass Class = nullptr;  // null: no resource
  std::vector<TSkinValue> Values;
};

[[noreturn]] void Damaged(const std::wstring& reason) { RaiseFmt<EReadError>(L"Damaged skin stream: %s", reason); }

// Reads the stream's fields; every count and length is checked against what remains before
// anything is made of it.
class TSkinStreamReader {
public:
  // The start of the data is kept beside the reader so that ReadValue can turn a reader position
  // into a pointer.
  TSkinStreamReader(const uint8_t* data, size_t size) : FData(data), FReader(data, size) {}

  std::vector<TSkinItem> ReadItems() {
    ReadHeader();
    const int32_t count = Count(L"item", MinItemSize);
    std::vector<TSkinItem> items;
    for (int32_t i = 0; i < count; ++i)
      items.push_back(ReadItem());
    return items;
  }

private:
  const uint8_t* FData;
  TRecordReader FReader;

  void ReadHeader() {
    // Tested before reading, so that a stream shorter than the signature gets its own message.
    if (FReader.Remaining() < sizeof(SkinSignature))
      Damaged(L"no signature");
    for (char expected : SkinSignature)
      if (FReader.U8() != static_cast<uint8_t>(expected))
        Damaged(L"not a skin stream");
    if (const int32_t version = FReader.I32(); version != SkinVersion)
      Damaged(Format(L"version %d", version));
  }

  // A count of records that take at least MinSize bytes each.
  int32_t Count(const wchar_t* what, size_t minSize) {
    const int32_t count = FReader.I32();
    if (count < 0)
      Damaged(Format(L"negative %s count", what));
    // Dividing what remains avoids an overflow in count * minSize. With 100 bytes left and 16 per
    // item, 6 items pass and 7 are refused before the loop starts.
    if (static_cast<size_t>(count) > FReader.Remaining() / minSize)
      Damaged(Format(L"%s count beyond the end", what));
    return count;
  }

  // A string is a 32-bit length in UTF-16 units and then the units, with no terminator: three
  // characters take 4 + 6 = 10 bytes.
  std::wstring ReadString() {
    const int32_t length = FReader.I32();
    if (length < 0 || length > MaxStringLength)
      Damaged(Format(L"string length %d", length));
    // The length is at most 65535 here, so doubling it cannot overflow. The test comes before the
    // allocation.
    if (static_cast<size_t>(length) * 2 > FReader.Remaining())
      Damaged(L"string length beyond the end");
    std::wstring text(static_cast<size_t>(length), L'\0');
    for (wchar_t& c : text)
      c = static_cast<wchar_t>(FReader.U16());
    return text;
  }

  // The order of these reads is the stream's layout. MinItemSize must follow if a field is added
  // or dropped.
  TSkinItem ReadItem() {
    TSkinItem item;
    item.ID = ReadString();
    item.Description = ReadString();
    item.ClassName = ReadString();
    const int32_t count = Count(L"property", MinPropertySize);
    for (int32_t i = 0; i < count; ++i)
      item.Values.push_back(ReadValue());
    return item;
  }

  TSkinValue ReadValue() {
    TSkinValue value;
    value.Name = ReadString();
    value.Type = FReader.U8();
    switch (value.Type) {
      case svInteger:
        value.Ordinal = FReader.I32();
        break;
      case svString:
        value.Text = ReadString();
        break;
      case svAlphaColor:
        // Read unsigned so that a high alpha byte does not make the value negative: 0xFF000000
        // stays 4278190080 in the 64-bit field.
        value.Ordinal = FReader.U32();
        break;
      case svOrdinal:
      case svSet:
        // Both kinds take one byte, so a set in the stream has at most eight elements.
        value.Ordinal = FReader.U8();
        break;
      case svBinary: {
        const int32_t size = FReader.I32();
        if (size < 0)
          Damaged(L"negative data length");
        if (static_cast<size_t>(size) > FReader.Remaining())
          Damaged(L"data length beyond the end");
        // The bytes are not copied. The reader only steps over them, and LoadValue later reads
        // them in place.
        value.Data = FData + FReader.Position();
        value.DataSize = static_cast<size_t>(size);
        FReader.Skip(value.DataSize);
        break;
      }
      default:
        Damaged(Format(L"unknown type %d of property %s", int(value.Type), value.Name));
    }
    return value;
  }
};

// The type byte that carries a property of Kind, with the kind's name for the error.
struct TKindType {
  TTypeKind Kind;
  uint8_t Type;
  const wchar_t* Name;  // with its article
};
// The last row doubles as the answer for a kind not listed, so it must stay last. Its type 0
// matches no byte that ReadValue lets through, so such properties are always refused.
constexpr TKindType KindTypes[] = {
    {TTypeKind::Integer, svInteger, L"an integer"},       {TTypeKind::String, svString, L"a string"},
    {TTypeKind::AlphaColor, svAlphaColor, L"an alpha colour"}, {TTypeKind::Boolean, svOrdinal, L"a Boolean"},
    {TTypeKind::Enumeration, svOrdinal, L"an enumeration"}, {TTypeKind::Set, svSet, L"a set"},
    {TTypeKind::Class, 0, L"an object"},
};

const TKindType& KindTypeOf(TTypeKind kind) {
  for (const TKindType& entry : KindTypes)
    if (entry.Kind == kind)
      return entry;
  return KindTypes[std::size(KindTypes) - 1];
}

// Finds each item's class and each value's property, and checks that the value fits it.
void ResolveItem(TSkinItem& item) {
  // Runs for every item before the collection is touched, so an unknown class or property leaves
  // the old contents in place.
  if (!item.ClassName.empty())
    item.Class = ResourceClassByName(item.ClassName);
  const std::wstring className = item.Class != nullptr ? std::wstring(item.Class->Name) : L"no resource";
  for (TSkinValue& value : item.Values) {
    // A texture's data is not looked up as a published property. Its Prop stays null and LoadValue
    // passes the bytes to ReadData instead.
    if (item.Class != nullptr && value.Name == DataPropertyName &&
        item.Class->InheritsFrom(TKelpResourceTexture::StaticClassType())) {
      if (value.Type != svBinary)
        Damaged(Format(L"type %d for a data property", int(value.Type)));
      continue;
    }
    // An item without a class finds no property, so one that carries values is refused here.
    // LoadValue therefore gets no values for an item that has no resource.
    value.Prop = item.Class != nullptr ? kpFindPropInfo(item.Class, value.Name) : nullptr;
    if (value.Prop == nullptr || !value.Prop->IsWritable())
      Damaged(Format(L"unknown property %s of %s", value.Name, className));
    const TKindType& kind = KindTypeOf(value.Prop->Kind());
    // No row of KindTypes holds svBinary, so binary values get past ResolveItem only as the Data
    // of a texture. The cast in LoadValue depends on this.
    if (value.Type != kind.Type)
      Damaged(Format(L"type %d for %s property", int(value.Type), kind.Name));
    // With three names an enumeration takes 0 to 2 and a set takes 0 to 7, since 8 >> 3 leaves a
    // bit over. From eight names on, a byte always fits a set, and skipping the shift also keeps
    // its count below the width of the type.
    const size_t names = value.Prop->ValueNames().size();
    if ((value.Type == svOrdinal && static_cast<size_t>(value.Ordinal) >= names) ||
        (value.Type == svSet && names < 8 && (value.Ordinal >> names) != 0))
      Damaged(Format(L"value %d beyond the range of %s", int(value.Ordinal), value.Name));
  }
}

// A read-only stream over bytes that another owner keeps.
class TBytesStream : public TCustomMemoryStream {
  PLATFORM_CLASS(TBytesStream, TCustomMemoryStream)
public:
  // SetPointer wants a pointer to mutable bytes, hence the cast. The Write override stores nothing
  // and returns 0, which keeps the borrowed bytes unchanged.
  TBytesStream(const uint8_t* data, size_t size) { SetPointer(const_cast<uint8_t*>(data), int64_t(size)); }
  int32_t Write(const void* /*buffer*/, int32_t /*count*/) override { return 0; }
};

// Makes no checks of its own: the value must have passed ResolveItem for the class of this
// resource.
void LoadValue(TKelpResource* resource, const TSkinValue& value) {
  switch (value.Type) {
    case svString:
      kpSetStrProp(resource, *value.Prop, value.Text);
      break;
    case svBinary: {
      TBytesStream data(value.Data, value.DataSize);
      static_cast<TKelpResourceTexture*>(resource)->ReadData(data);
      break;
    }
    default:
      // Integers, colours, ordinals and sets were all read into Ordinal and share this path.
      kpSetOrdProp(resource, *value.Prop, value.Ordinal);
  }
}

// ---- The root ----------------------------------------------------------------------------------

TKelpRootResourceCollectionImpl* GRoot = nullptr;
// Tells a root that is not made yet from one that is gone for good; GRoot is null in both cases.
bool GRootStopped = false;

void LoadDragCursors() {
  // A null name gives the module of the process's executable, even when this code runs in a DLL,
  // so the executable must carry the cursors.
  HMODULE executable = GetModuleHandleW(nullptr);
  TScreen::SetCursors(crDragRemove, LoadCursorW(executable, L"CR_DRAGREMOVE"));
  TScreen::SetCursors(crDragLink, LoadCursorW(executable, L"CR_DRAGLINK"));
}

}  // namespace

// ---- TKelpResourceCollectionItem ---------------------------------------------------------------

TKelpResourceCollectionItem::TKelpResourceCollectionItem(TCollection* collection) : TKelpCollectionItem(collection) {}

TKelpResourceCollectionItem::~TKelpResourceCollectionItem() = default;

void TKelpResourceCollectionItem::BeforeDestruction() {
  // Takes the item out of the index while it still has its collection. Once SetCollection(nullptr)
  // has run, SetID could no longer reach the index, which would keep a pointer to a freed item.
  SetID(L"");
  FResource.reset();
  inherited::BeforeDestruction();
  // Leaves while it is whole: leaving reports a change, and the change walks the items.
  SetCollection(nullptr);
}

const TPublishedProperties* TKelpResourceCollectionItem::PublishedProperties() {
  using C = TKelpResourceCollectionItem;
  // ResourceClassName stands before Resource because SetResource has no effect until a class name
  // has made the resource it copies into.
  static constexpr TPropInfo own[] = {
      kpProperty<&C::ID, &C::SetID>(L"ID"),
      kpProperty<&C::Description, &C::SetDescription>(L"Description"),
      kpProperty<&C::ResourceClassName, &C::SetResourceClassName>(L"ResourceClassName"),
      kpProperty<&C::Resource, &C::SetResource>(L"Resource"),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

HRESULT STDMETHODCALLTYPE TKelpResourceCollectionItem::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpResourceChangeListener, IKelpResourceCollection, IKelpResourceProvider>(this, iid, obj)
             ? S_OK
             : inherited::QueryInterface(iid, obj);
}

void TKelpResourceCollectionItem::SetID(const std::wstring& value) {
  if (value == FID)
    return;
  auto* items = static_cast<TKelpResourceCollectionItems*>(Collection());
  // IndexRemove looks the item up by its current ID, so it must run before FID changes and
  // IndexAdd after. Items with an empty ID are kept out of the index.
  if (items != nullptr && !FID.empty())
    items->IndexRemove(this);
  FID = value;
  if (items != nullptr && !FID.empty())
    items->IndexAdd(this);
  Changed(true);
}

// Copies the value into the item's own resource and does not keep the pointer. Without a resource
// the call does nothing, so the class name must be set first.
void TKelpResourceCollectionItem::SetResource(TKelpResource* value) {
  if (FResource != nullptr)
    FResource->Assign(value);
}

std::wstring TKelpResourceCollectionItem::ResourceClassName() const {
  return FResource != nullptr ? FResource->ClassName() : std::wstring();
}

void TKelpResourceCollectionItem::SetResourceClassName(const std::wstring& value) {
  // Resolved before the old resource is dropped, so a bad name raises and leaves the item as it
  // was. An empty name leaves the item with no resource.
  TClass cls = value.empty() ? nullptr : ResourceClassByName(value);
  FResource.reset();
  if (cls != nullptr)
    FResource.reset(TKelpResource::Create(cls, this));
  Changed(false);
}

void TKelpResourceCollectionItem::Assign(TPersistent* source) {
  auto* item = kpDynamicCast<TKelpResourceCollectionItem>(source);
  if (item == nullptr) {
    inherited::Assign(source);
    return;
  }
  // The class name makes a fresh resource for SetResource to fill. The ID comes last, so the item
  // is indexed under its new name only when its contents are complete.
  SetResourceClassName(item->ResourceClassName());
  if (item->Resource() != nullptr)
    SetResource(item->Resource());
  SetDescription(item->Description());
  SetID(item->ID());
}

std::wstring TKelpResourceCollectionItem::GetDisplayName() const {
  if (FResource == nullptr)
    return L"<empty>";
  return FDescription.empty() ? FID : FDescription;
}

void STDMETHODCALLTYPE TKelpResourceCollectionItem::ResourceChanged(TObject* /*sender*/, TKelpResource* /*resource*/) {
  Changed(false);
}

TKelpCustomResourceCollection* STDMETHODCALLTYPE TKelpResourceCollectionItem::GetCollection() {
  auto* items = static_cast<TKelpResourceCollectionItems*>(Collection());
  return items != nullptr ? items->Owner() : nullptr;
}

// Lets a resource that knows only its item search the whole collection. The requester is passed on
// so that the collection can avoid handing a resource back to itself.
TObject* STDMETHODCALLTYPE TKelpResourceCollectionItem::GetResource(const std::wstring& id, TClass resourceClass,
                                                                    TObject* requester) {
  TKelpCustomResourceCollection* collection = GetCollection();
  return collection != nullptr ? collection->GetResource(id, resourceClass, requester) : nullptr;
}

// ---- TKelpResourceCollectionItems --------------------------------------------------------------

// An item joins the collection only once it is whole: joining reports a change, and the change
// walks every item's resource.
TKelpResourceCollectionItems::TKelpResourceCollectionItems(TKelpCustomResourceCollection* owner)
    : TKelpCollection([](TCollection* collection) -> TCollectionItem* {
        auto* item = New<TKelpResourceCollectionItem>(nullptr);
        item->SetCollection(collection);
        return item;
      }),
      FOwner(owner) {}

TKelpResourceCollectionItems::~TKelpResourceCollectionItems() {
  // The items leave the index while it still exists; nobody hears of it any more.
  BeginUpdate();
  // Each freed item takes itself out of the collection in BeforeDestruction, and that is what
  // lowers Count and ends the loop.
  while (Count() > 0)
    kpFree(TCollection::Items(Count() - 1));
}

TKelpResource* TKelpResourceCollectionItems::Find(const std::wstring& id, TClass resourceClass) const {
  auto it = FIndex.find(id);
  if (it == FIndex.end())
    return nullptr;
  // Of several items with one ID, the one indexed last wins. Only that one is tried: if its class
  // does not fit, the result is null even when an earlier item would match. IndexRemove drops
  // empty lists, so back() has an element.
  TKelpResource* resource = it->second.back()->Resource();
  return resource != nullptr && resource->InheritsFrom(resourceClass) ? resource : nullptr;
}

void TKelpResourceCollectionItems::UpdateCore(TCollectionItem* item) {
  // An owner that is being destroyed must not start refreshing resources or calling listeners.
  if ((FOwner->ComponentState() & csDestroying) != 0)
    return;
  FOwner->ResourceChanged(item != nullptr ? static_cast<TKelpResourceCollectionItem*>(item)->Resource() : nullptr);
}

void TKelpResourceCollectionItems::IndexAdd(TKelpResourceCollectionItem* item) { FIndex[item->ID()].push_back(item); }

void TKelpResourceCollectionItems::IndexRemove(TKelpResourceCollectionItem* item) {
  auto it = FIndex.find(item->ID());
  if (it == FIndex.end())
    return;
  std::vector<TKelpResourceCollectionItem*>& named = it->second;
  for (auto entry = named.rbegin(); entry != named.rend(); ++entry)
    if (*entry == item) {
      // A reverse iterator's base lies one element further on, so it has to step once before
      // conversion. In A, B, C with entry at B, entry.base() is C and std::next(entry).base() is
      // B.
      named.erase(std::next(entry).base());
      break;
    }
  if (named.empty())
    FIndex.erase(it);
}

// ---- TKelpCustomResourceCollection -------------------------------------------------------------

TKelpCustomResourceCollection::TKelpCustomResourceCollection(TComponent* owner)
    : TKelpComponent(owner), FItems(New<TKelpResourceCollectionItems>(this)),
      FListeners(New<TKelpResourceListenerList>()) {}

TKelpCustomResourceCollection::~TKelpCustomResourceCollection() = default;

void TKelpCustomResourceCollection::BeforeDestruction() {
  // Listeners hear of the removal while the items still exist. The list is then emptied, so
  // clearing the items at the end reaches no listener.
  FListeners->Removed(this);
  FListeners->Clear();
  inherited::BeforeDestruction();
  FItems->Clear();
}


HRESULT STDMETHODCALLTYPE TKelpCustomResourceCollection::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpUpdateLock, IKelpResourceProvider, IKelpResourceChangeNotifier,
                         IKelpResourceChangeListener, IKelpColorSchema>(this, iid, obj)
             ? S_OK
             : inherited::QueryInterface(iid, obj);
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::BeginUpdate() {
  // Only the outermost call locks the listeners, while the items count every call. Each
  // BeginUpdate needs one EndUpdate or AbandonUpdate.
  if (FUpdateCount++ == 0)
    FListeners->BeginUpdate();
  FItems->BeginUpdate();
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::EndUpdate() {
  // The listeners stay locked until the items' own change (which may nest updates) is delivered.
  try {
    FItems->EndUpdate();
  } catch (...) {
    EndListenersUpdate();
    throw;
  }
  EndListenersUpdate();
}

// Ends an update without letting an error out. The two halves have separate handlers, so the
// listeners are released even when the items' change fails.
void TKelpCustomResourceCollection::AbandonUpdate() noexcept {
  try {
    FItems->EndUpdate();
  } catch (...) {
  }
  try {
    EndListenersUpdate();
  } catch (...) {
  }
}

void TKelpCustomResourceCollection::EndListenersUpdate() {
  // The count drops before the listeners are called, so it stays right even if one of them raises.
  if (--FUpdateCount == 0)
    FListeners->EndUpdate();
}

TObject* STDMETHODCALLTYPE TKelpCustomResourceCollection::GetResource(const std::wstring& id, TClass resourceClass,
                                                                      TObject* requester) {
  TKelpResource* resource = FItems->Find(id, resourceClass);
  // A resource that looks up its own ID would find itself, so that case counts as not found and
  // goes on to DoGetResource.
  if (resource == nullptr || static_cast<TObject*>(resource) == requester)
    return DoGetResource(id, resourceClass, requester);
  return resource;
}

TObject* TKelpCustomResourceCollection::DoGetResource(const std::wstring& /*id*/, TClass /*resourceClass*/,
                                                      TObject* /*requester*/) {
  return nullptr;
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::ListenerAdd(IKelpResourceChangeListener* listener) {
  FListeners->Add(listener);
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::ListenerRemove(IKelpResourceChangeListener* listener) {
  FListeners->Remove(listener);
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::ResourceChanged(TObject* /*sender*/, TKelpResource* resource) {
  ResourceChanged(resource);
}

void TKelpCustomResourceCollection::ResourceChanged(TKelpResource* resource) {
  // The resources are refreshed first, so listeners that read them see the new state. Listeners
  // get this collection as the sender, whichever object reported the change.
  kpUpdating(*this, [&] {
    Enum([](TKelpResource* item) { item->Refresh(); });
    FListeners->ResourceChanged(this, resource);
  });
}

void STDMETHODCALLTYPE TKelpCustomResourceCollection::ApplyColorSchema(const TKelpColorSchema& schema) {
  kpUpdating(*this, [&] {
    Enum([&](TKelpResource* resource) {
      // Resources that do not support the interface are passed over and keep their colours.
      if (auto* target = kpSupports<IKelpColorSchema>(static_cast<TObject*>(resource)))
        target->ApplyColorSchema(schema);
    });
  });
}

void TKelpCustomResourceCollection::LoadFromResource(HMODULE instance, const std::wstring& name) {
  TResourceStream stream(instance, name);
  LoadFromStream(stream);
}

void TKelpCustomResourceCollection::LoadFromStream(TStream& stream) {
  // The bytes from the position on: a memory stream's own, any other stream's read once.
  std::vector<uint8_t> copy;
  // The parsed values point into these bytes, so copy, or the memory stream's own block, must stay
  // unchanged until the items are filled.
  const uint8_t* data = nullptr;
  const int64_t position = stream.Position();
  const int64_t size = stream.Size() - position;
  if (size < 0)
    Damaged(L"position beyond the end");
  if (auto* memory = kpDynamicCast<TCustomMemoryStream>(&stream)) {
    data = static_cast<const uint8_t*>(memory->Memory()) + position;
  } else {
    copy.resize(static_cast<size_t>(size));
    stream.ReadBuffer(copy.data(), size);
    data = copy.data();
  }

  std::vector<TSkinItem> items = TSkinStreamReader(data, static_cast<size_t>(size)).ReadItems();
  for (TSkinItem& item : items)
    ResolveItem(item);

  // Parsing and resolving are done by now, so a damaged stream has raised before Clear. The
  // listeners stay locked until the new items are filled.
  kpUpdating(*this, [&] {
    FItems->Clear();
    for (const TSkinItem& skinItem : items) {
      TKelpResourceCollectionItem* item = FItems->Add();
      item->SetID(skinItem.ID);
      item->SetDescription(skinItem.Description);
      item->SetResourceClassName(skinItem.ClassName);
      // SetResourceClassName has just made the resource that these values go into. Items without a
      // class have no values, so the resource is not null inside the loop.
      for (const TSkinValue& value : skinItem.Values)
        LoadValue(item->Resource(), value);
    }
  });
  // Parsing works on memory and does not move the stream, so both paths finish here at the end.
  // From position 10 in 50 bytes, size is 40 and the stream is left at 50.
  stream.SetPosition(position + size);
}

void TKelpCustomResourceCollection::Enum(const std::function<void(TKelpResource* resource)>& proc) {
  for (int i = 0; i < FItems->Count(); ++i)
    if (TKelpResource* resource = FItems->Items(i)->Resource())
      proc(resource);
}

// Points a user's field at another collection and moves its listener and free notification along.
// Returns false if nothing changed, so callers can skip their own update. Either collection may be
// null, and without an owner only the listener is moved.
bool kpSetResourceCollection(TKelpCustomResourceCollection*& field, TComponent* owner,
                             IKelpResourceChangeListener* listener, TKelpCustomResourceCollection* newCollection) {
  if (field == newCollection)
    return false;
  if (field != nullptr) {
    if (owner != nullptr)
      field->RemoveFreeNotification(owner);
    field->ListenerRemove(listener);
  }
  field = newCollection;
  if (field != nullptr) {
    field->ListenerAdd(listener);
    if (owner != nullptr)
      field->FreeNotification(owner);
  }
  return true;
}

// ---- The root ----------------------------------------------------------------------------------

TKelpRootResourceCollectionImpl::TKelpRootResourceCollectionImpl() : TKelpCustomResourceCollection(nullptr) {}

void TKelpRootResourceCollectionImpl::AfterConstruction() {
  inherited::AfterConstruction();
  TKelpApplication::ListenerAdd(this);
  try {
    Reload();
  } catch (...) {
    // If the first load fails, the application must not keep a pointer to an object whose
    // construction did not finish.
    TKelpApplication::ListenerRemove(this);
    throw;
  }
}

void TKelpRootResourceCollectionImpl::BeforeDestruction() {
  // Leaves the application's list first, so that no change can start a reload during destruction.
  TKelpApplication::ListenerRemove(this);
  inherited::BeforeDestruction();
}

HRESULT STDMETHODCALLTYPE TKelpRootResourceCollectionImpl::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpApplicationListener>(this, iid, obj) ? S_OK : inherited::QueryInterface(iid, obj);
}

void TKelpRootResourceCollectionImpl::Reload() {
  // The outer update covers both steps, so listeners do not see the skin in its unadjusted
  // colours. Loading must come first, because it replaces the resources that the schema is applied
  // to.
  kpUpdating(*this, [&] {
    LoadFromResource(GetModuleHandleW(nullptr),
                     TKelpApplication::IsDarkMode() ? L"KELPDEFAULTSKIN_DARK" : L"KELPDEFAULTSKIN");
    if (const TKelpColorSchema schema = TKelpApplication::ColorSchema(); schema.IsAssigned())
      ApplyColorSchema(schema);
  });
}

void STDMETHODCALLTYPE TKelpRootResourceCollectionImpl::Changed(uint8_t changes) {
  // Reload applies the colour schema as well, so when both bits are set this branch covers both.
  if ((changes & kpAppChangedDarkMode) != 0)
    Reload();
  else if ((changes & kpAppChangedColorSchema) != 0)
    ApplyColorSchema(TKelpApplication::ColorSchema());
}

TKelpRootResourceCollectionImpl* TKelpRootResourceCollection::Instance() {
  // GRoot is set only when construction succeeds, so after a failed load the next call tries
  // again. After the stop the result is null, and callers must allow for that.
  if (GRoot == nullptr && !GRootStopped) {
    GRoot = New<TKelpRootResourceCollectionImpl>();
    LoadDragCursors();
    kpLoadSystemCursors();
  }
  return GRoot;
}

TObject* TKelpRootResourceCollection::GetResource(const std::wstring& id, TClass resourceClass, TObject* requester) {
  TKelpRootResourceCollectionImpl* root = Instance();
  return root != nullptr ? root->GetResource(id, resourceClass, requester) : nullptr;
}

void TKelpRootResourceCollection::ListenerAdd(IKelpResourceChangeListener* listener) {
  if (TKelpRootResourceCollectionImpl* root = Instance())
    root->ListenerAdd(listener);
}

void TKelpRootResourceCollection::ListenerRemove(IKelpResourceChangeListener* listener) {
  // Uses GRoot directly, because going through Instance would build and load a root just to remove
  // a listener from it. After the stop this does nothing.
  if (GRoot != nullptr)
    GRoot->ListenerRemove(listener);
}

void kpStopRootResourceCollection() noexcept {
  // Set before the root is freed, so that a lookup made during or after its destruction does not
  // build a second one.
  GRootStopped = true;
  kpFreeAndNil(GRoot);
}
