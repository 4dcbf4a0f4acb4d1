#include "Platform.TypInfo.h"

#include "Platform.Format.h"

namespace {

// Property and value names are identifiers: their ASCII letters fold, nothing else does, so the
// lookup does not depend on the user's locale.
wchar_t FoldAscii(wchar_t ch) {
  return ch >= L'a' && ch <= L'z' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

std::wstring FoldedName(std::wstring_view name) {
  std::wstring result(name);
  for (wchar_t& ch : result)
    ch = FoldAscii(ch);
  return result;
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
  size_t names = prop.ValueNames().size();
  if (prop.Kind() == TTypeKind::Boolean || prop.Kind() == TTypeKind::Enumeration) {
    if (value < 0 || static_cast<uint64_t>(value) >= names)
      PlatformDetail::RangeError();
  } else if (prop.Kind() == TTypeKind::Set) {
    uint64_t allowed = names >= 32 ? 0xFFFFFFFFull : (1ull << names) - 1;
    if (value < 0 || (static_cast<uint64_t>(value) & ~allowed) != 0)
      PlatformDetail::RangeError();
  }
}

}  // namespace

const TValueNames& AlignmentNames() {
  static const TValueNames names{L"taLeftJustify", L"taRightJustify", L"taCenter"};
  return names;
}

namespace PlatformDetail {

const TValueNames& BooleanNames() {
  static const TValueNames names{L"False", L"True"};
  return names;
}

const TValueNames& NoNames() {
  static const TValueNames names;
  return names;
}

void RangeError() {
  throw ERangeError(L"Range check error");
}

}  // namespace PlatformDetail

// ---- TPropInfo ----

TPropInfo::TPropInfo(std::wstring name, TTypeKind kind, const TValueNames* valueNames, TClass propClass,
                     const TAccess& access)
    : FName(std::move(name)),
      FKind(kind),
      FValueNames(valueNames != nullptr ? valueNames : &PlatformDetail::NoNames()),
      FPropClass(propClass),
      FGetOrd(access.GetOrd),
      FSetOrd(access.SetOrd),
      FGetStr(access.GetStr),
      FSetStr(access.SetStr),
      FGetObject(access.GetObject),
      FSetObject(access.SetObject),
      FGetFloat(access.GetFloat),
      FSetFloat(access.SetFloat) {}

TPropInfo TPropInfo::WithStoredTest(TIsStored isStored) const {
  TPropInfo copy(*this);
  copy.FIsStored = isStored;
  return copy;
}

TPropInfo kpNotStored(const TPropInfo& prop) {
  return prop.WithStoredTest([](TObject*) { return false; });
}

// ---- TPublishedProperties ----

TPublishedProperties::TPublishedProperties(TClass owner, std::initializer_list<TPropInfo> properties)
    : FOwner(owner), FOwn(properties) {
  TClass parent = owner != nullptr ? owner->Parent : nullptr;
  if (const TPublishedProperties* inherited = kpGetPublishedProperties(parent)) {
    FAll = inherited->FAll;
    FIndex = inherited->FIndex;
  }
  FAll.reserve(FAll.size() + FOwn.size());
  for (const TPropInfo& prop : FOwn) {
    auto [it, added] = FIndex.try_emplace(FoldedName(prop.Name()), FAll.size());
    if (added)
      FAll.push_back(&prop);
    else
      FAll[it->second] = &prop;  // declared again: takes the ancestor's place
  }
}

const TPropInfo* TPublishedProperties::Find(std::wstring_view name) const {
  auto it = FIndex.find(FoldedName(name));
  return it != FIndex.end() ? FAll[it->second] : nullptr;
}

// ---- Routines ----

const TPublishedProperties* kpGetPublishedProperties(TClass cls) {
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
  CheckKind(prop, IsOrdinal(prop.Kind()));
  return prop.FGetOrd(object);
}

void kpSetOrdProp(TObject* object, const TPropInfo& prop, int64_t value) {
  CheckObject(object);
  CheckKind(prop, IsOrdinal(prop.Kind()));
  CheckWritable(prop, prop.FSetOrd != nullptr);
  CheckOrdinalRange(prop, value);
  prop.FSetOrd(object, value);
}

std::wstring kpGetStrProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::String);
  return prop.FGetStr(object);
}

void kpSetStrProp(TObject* object, const TPropInfo& prop, const std::wstring& value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::String);
  CheckWritable(prop, prop.FSetStr != nullptr);
  prop.FSetStr(object, value);
}

TObject* kpGetObjectProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Class);
  return prop.FGetObject(object);
}

void kpSetObjectProp(TObject* object, const TPropInfo& prop, TObject* value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Class);
  CheckWritable(prop, prop.FSetObject != nullptr);
  // The setter takes the property's own class: anything else must not get through the cast.
  if (value != nullptr && !value->InheritsFrom(prop.PropClass()))
    throw EInvalidCast(L"Invalid class typecast");
  prop.FSetObject(object, value);
}

double kpGetFloatProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Float);
  return prop.FGetFloat(object);
}

void kpSetFloatProp(TObject* object, const TPropInfo& prop, double value) {
  CheckObject(object);
  CheckKind(prop, prop.Kind() == TTypeKind::Float);
  CheckWritable(prop, prop.FSetFloat != nullptr);
  prop.FSetFloat(object, value);
}

bool kpIsStoredProp(TObject* object, const TPropInfo& prop) {
  CheckObject(object);
  return prop.FIsStored == nullptr || prop.FIsStored(object);
}

int kpGetEnumValue(const TPropInfo& prop, std::wstring_view name) {
  if (!HasNames(prop.Kind()))
    return -1;
  const TValueNames& names = prop.ValueNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (SameName(names[i], name))
      return static_cast<int>(i);
  return -1;
}

std::wstring kpGetEnumName(const TPropInfo& prop, int64_t value) {
  const TValueNames& names = prop.ValueNames();
  if (!HasNames(prop.Kind()) || value < 0 || static_cast<uint64_t>(value) >= names.size())
    return {};
  return names[static_cast<size_t>(value)];
}
