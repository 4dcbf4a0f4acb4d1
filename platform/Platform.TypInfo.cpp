/*
 * Looks up published properties by name and reads or writes them on live objects through
 * type-erased accessor functions. A class leads to its table, the table to a merged list of its
 * ancestors' and its own entries, and an entry to the accessor that the get and set routines call.
 * Those routines check the object and the kind first, and the setters then check writability,
 * because the kind decides which member of the accessor unions may be read. The merged list is the
 * one piece of state changed here, and it is published atomically on first use.
 */
#include "Platform.TypInfo.h"

#include "Platform.Format.h"

#include <algorithm>
#include <memory>

namespace {

// Property and value names are identifiers: their ASCII letters fold, nothing else does, so the
// lookup does not depend on the user's locale.
wchar_t FoldAscii(wchar_t ch) {
  return ch >= L'a' && ch <= L'z' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i]))
      return false;
  return true;
}

bool IsOrdinal(TTypeKind kind) {
  return kind == TTypeKind::Integer || kind == TTypeKind::Boolean || kind == TTypeKind::Enumeration ||
         kind == TTypeKind::Set || kind == TTypeKind::AlphaColor;
}

bool HasNames(TTypeKind kind) {
  return kind == TTypeKind::Boolean || kind == TTypeKind::Enumeration || kind == TTypeKind::Set;
}

void CheckObject(TObject* object) {
  if (object == nullptr)
    throw EArgumentNilException(L"Object");
}

// The caller works out the fit, so one check serves both a group of kinds (the ordinals) and a
// single kind.
void CheckKind(const TPropInfo& prop, bool fits) {
  if (!fits)
    RaiseFmt<EPropertyConvertError>(L"Invalid property type: %s", prop.Name());
}

void CheckWritable(const TPropInfo& prop, bool writable) {
  if (!writable)
    RaiseFmt<EPropertyError>(L"Property %s is read-only", prop.Name());
}

// Enumerations take the ordinals of their names, sets the bits of their elements.
void CheckOrdinalRange(const TPropInfo& prop, int64_t value) {
  // Integer and AlphaColor values pass through unchecked here; their setter accessors do the range
  // check against the actual C++ type.
  size_t names = prop.ValueNames().size();
  if (prop.Kind() == TTypeKind::Boolean || prop.Kind() == TTypeKind::Enumeration) {
    if (value < 0 || static_cast<uint64_t>(value) >= names)
      PlatformDetail::RangeError();
  } else if (prop.Kind() == TTypeKind::Set) {
    // Three element names give the mask 7, so 5 (first and third element) passes and 8 raises.
    // From 32 names on the mask is written out as all 32 bits.
    uint64_t allowed = names >= 32 ? 0xFFFFFFFFull : (1ull << names) - 1;
    if (value < 0 || (static_cast<uint64_t>(value) & ~allowed) != 0)
      PlatformDetail::RangeError();
  }
}

}  // namespace

namespace PlatformDetail {

void RangeError() {
  throw ERangeError(L"Range check error");
}

bool NeverStored(TObject*, int) noexcept {
  return false;
}

}  // namespace PlatformDetail

// ---- TPropInfo ----

TValueNames TPropInfo::ValueNames() const noexcept {
  // FType is a union: its Names member is read only for kinds that have names, since a Class
  // property keeps a function pointer there.
  return HasNames(FKind) ? TValueNames(FType.Names, FValueCount) : TValueNames();
}

// Picks the setter union's member by kind, as the constructor's caller filled it; the default
// covers all the ordinal kinds.
bool TPropInfo::IsWritable() const noexcept {
  switch (FKind) {
    case TTypeKind::String:
      return FSet.Str != nullptr;
    case TTypeKind::Class:
      return FSet.Object != nullptr;
    case TTypeKind::Float:
      return FSet.Float != nullptr;
    default:
      return FSet.Ord != nullptr;
  }
}

// ---- TPublishedProperties ----

const std::vector<const TPropInfo*>& TPublishedProperties::Properties() const {
  // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
  // the finished vector behind it.
  if (const std::vector<const TPropInfo*>* all = FAll.load(std::memory_order_acquire))
    return *all;
  auto merged = std::make_unique<std::vector<const TPropInfo*>>();
  TClass owner = Owner();
  // The search starts at the parent of the declaring class, not at the class asked about, so a
  // table never finds itself. The call recurses, merging and caching each ancestor table on the
  // way; the copy leaves the ancestor's list untouched.
  if (const TPublishedProperties* inherited = kpGetPublishedProperties(owner != nullptr ? owner->Parent : nullptr))
    *merged = inherited->Properties();
  merged->reserve(merged->size() + FOwnCount);
  for (const TPropInfo& prop : std::span(FOwn, FOwnCount)) {
    // With [Width, Color] inherited and [color, Hint] declared, the result is [Width, color,
    // Hint]: the redeclared entry keeps the ancestor's position.
    auto same = std::find_if(merged->begin(), merged->end(),
                             [&](const TPropInfo* known) { return SameName(known->Name(), prop.Name()); });
    if (same != merged->end())
      *same = &prop;  // declared again: takes the ancestor's place
    else
      merged->push_back(&prop);
  }
  // Another thread may have merged it meanwhile: its list stays, this one goes.
  const std::vector<const TPropInfo*>* expected = nullptr;
  // On failure the exchange puts the winner's list into expected, and merged frees this thread's
  // copy on return.
  if (!FAll.compare_exchange_strong(expected, merged.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *expected;
  // Ownership passes to FAll and the list is not freed afterwards, so references handed out stay
  // valid.
  return *merged.release();
}

const TPropInfo* TPublishedProperties::Find(std::wstring_view name) const {
  for (const TPropInfo* prop : Properties())
    if (SameName(prop->Name(), name))
      return prop;
  return nullptr;
}

// ---- Routines ----

const TPublishedProperties* kpGetPublishedProperties(TClass cls) {
  // Published is a function pointer and may be null; calling it yields the table.
  return cls != nullptr && cls->Published != nullptr ? cls->Published() : nullptr;
}

const TPropInfo* kpFindPropInfo(TClass cls, std::wstring_view name) {
  const TPublishedProperties* properties = kpGetPublishedProperties(cls);
  return properties != nullptr ? properties->Find(name) : nullptr;
}

const TPropInfo& kpGetPropInfo(TClass cls, std::wstring_view name) {
  const TPropInfo* prop = kpFindPropInfo(cls, name);
  if (prop == nullptr)
    RaiseFmt<EPropertyError>(L"Property %s does not exist", name);
  return *prop;
}

int64_t kpGetOrdProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  // Must come before the accessor call: FGet is a union, and Ord is its valid member only for
  // ordinal kinds. The object itself must be of the declaring class, because the accessor casts it
  // without a test.
  CheckKind(prop, IsOrdinal(prop.Kind()));
  return prop.FGet.Ord(object, prop.FIndex);
}

void kpSetOrdProp(TObject* object, const TPropInfo& prop, int64_t value) {
  CheckObject(object);
  CheckKind(prop, IsOrdinal(prop.Kind()));
  CheckWritable(prop, prop.FSet.Ord != nullptr);
  // Runs before the setter, so a value beyond the names leaves the object unchanged.
  CheckOrdinalRange(prop, value);
  prop.FSet.Ord(object, prop.FIndex, value);
}

std::wstring kpGetStrProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::String);
  return prop.FGet.Str(object, prop.FIndex);
}

void kpSetStrProp(TObject* object, const TPropInfo& prop, const std::wstring& value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::String);
  CheckWritable(prop, prop.FSet.Str != nullptr);
  prop.FSet.Str(object, prop.FIndex, value);
}

TObject* kpGetObjectProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Class);
  return prop.FGet.Object(object, prop.FIndex);
}

void kpSetObjectProp(TObject* object, const TPropInfo& prop, TObject* value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Class);
  CheckWritable(prop, prop.FSet.Object != nullptr);
  // The setter takes the property's own class: anything else must not get through the cast.
  if (value != nullptr && !value->InheritsFrom(prop.PropClass()))
    throw EInvalidCast(L"Invalid class typecast");
  prop.FSet.Object(object, prop.FIndex, value);
}

double kpGetFloatProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Float);
  return prop.FGet.Float(object, prop.FIndex);
}

void kpSetFloatProp(TObject* object, const TPropInfo& prop, double value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Float);
  CheckWritable(prop, prop.FSet.Float != nullptr);
  // Narrowing to a float property is range-checked inside the accessor, which knows the setter's
  // type.
  prop.FSet.Float(object, prop.FIndex, value);
}

bool kpIsStoredProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  return prop.FIsStored == nullptr || prop.FIsStored(object, prop.FIndex);
}

// For a set this is the element's bit position, not its mask: the third element answers 2, and its
// bit is 1 << 2 = 4.
int kpGetEnumValue(const TPropInfo& prop, std::wstring_view name) {
  if (!HasNames(prop.Kind()))
    return -1;
  const TValueNames names = prop.ValueNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (SameName(names[i], name))
      return static_cast<int>(i);
  return -1;
}

std::wstring kpGetEnumName(const TPropInfo& prop, int64_t value) {
  const TValueNames names = prop.ValueNames();
  // The sign is tested before the unsigned comparison, where a negative value would turn into a
  // huge one.
  if (!HasNames(prop.Kind()) || value < 0 || static_cast<uint64_t>(value) >= names.size())
    return {};
  return std::wstring(names[static_cast<size_t>(value)]);
}
