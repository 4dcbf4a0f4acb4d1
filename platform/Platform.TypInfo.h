#pragma once
// Published properties: the run-time type information through which the user interface sets
// properties by name, walks object properties and reads texts such as Caption and Hint.
//
// A class publishes by declaring in its body
//   static const TPublishedProperties* PublishedProperties();
// and defining it next to the class, with one table in declaration order:
//   const TPublishedProperties* TShape::PublishedProperties() {
//     static const TPublishedProperties table(StaticClassType(), {
//         kpProperty<&TShape::Width, &TShape::SetWidth>(L"Width"),
//         kpProperty<&TShape::Caption>(L"Caption"),  // no setter: read-only
//         kpEnumProperty<&TShape::Kind, &TShape::SetKind>(L"Kind", ShapeKindNames),
//         kpSetProperty<&TShape::Borders, &TShape::SetBorders>(L"Borders", BorderNames),
//         kpProperty<&TShape::Font, &TShape::SetFont>(L"Font"),  // an object
//         kpStored<&TShape::IsColorStored>(kpProperty<&TShape::Color, &TShape::SetColor>(L"Color")),
//         // one getter, setter and stored test for many properties, each handed its index:
//         kpIndexedStored<2, &TShape::IsSideStored>(
//             kpIndexedProperty<2, &TShape::Side, &TShape::SetSide>(L"Right")),
//     });
//     return &table;
//   }
// A getter returns the value (an integer, bool, float or double, std::wstring, a pointer to a
// TObject descendant, an alpha colour, an enumeration, or an integer or enumeration carrying a
// set's bits); a setter
// takes it (an indexed getter and setter take the index first). A class that declares no table
// shares its nearest ancestor's. A property is stored (written by whatever streams the object)
// unless it was declared with kpStored, whose predicate decides per object, or with kpNotStored.
#include "Platform.Objects.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

PLATFORM_DECLARE_EXCEPTION(EPropertyError, Exception)
PLATFORM_DECLARE_EXCEPTION(EPropertyConvertError, Exception)

enum class TTypeKind : uint8_t { Integer, String, Boolean, Enumeration, Set, Class, AlphaColor, Float };

// A 32-bit ARGB type published as an alpha colour specialises this with std::true_type; it is
// made from a uint32_t and keeps the value in its member Value. Its ordinal is that value
// (0..0xFFFFFFFF); IdentToAlphaColor and AlphaColorToIdent (Platform.Colors.h) give its text.
template <class T>
struct TIsPublishedAlphaColor : std::false_type {};

// The names of an enumeration's values, or of a set's elements, in ordinal order.
using TValueNames = std::vector<std::wstring>;

// One published property. Read and write it through the kp...Prop routines below.
class TPropInfo {
public:
  const std::wstring& Name() const noexcept { return FName; }
  TTypeKind Kind() const noexcept { return FKind; }
  // Boolean: "False", "True"; Enumeration: its values; Set: its elements; otherwise empty.
  const TValueNames& ValueNames() const noexcept { return *FValueNames; }
  // The class of the values of a Class property; null for the other kinds.
  TClass PropClass() const noexcept { return FPropClass; }
  bool IsWritable() const noexcept {
    return FSetOrd != nullptr || FSetStr != nullptr || FSetObject != nullptr || FSetFloat != nullptr;
  }

  // Whether an object's value of the property is stored; null: always.
  using TIsStored = bool (*)(TObject* object);
  // A copy whose stored test is IsStored (null: always stored).
  TPropInfo WithStoredTest(TIsStored isStored) const;

  // The accessors behind the routines; each kind fills its pair, the setter may be null.
  using TGetOrd = int64_t (*)(TObject* object);
  using TSetOrd = void (*)(TObject* object, int64_t value);  // raises ERangeError outside the type
  using TGetStr = std::wstring (*)(TObject* object);
  using TSetStr = void (*)(TObject* object, const std::wstring& value);
  using TGetObject = TObject* (*)(TObject* object);
  using TSetObject = void (*)(TObject* object, TObject* value);
  using TGetFloat = double (*)(TObject* object);
  using TSetFloat = void (*)(TObject* object, double value);  // raises ERangeError outside the type

  struct TAccess {
    TGetOrd GetOrd = nullptr;
    TSetOrd SetOrd = nullptr;
    TGetStr GetStr = nullptr;
    TSetStr SetStr = nullptr;
    TGetObject GetObject = nullptr;
    TSetObject SetObject = nullptr;
    TGetFloat GetFloat = nullptr;
    TSetFloat SetFloat = nullptr;
  };
  TPropInfo(std::wstring name, TTypeKind kind, const TValueNames* valueNames, TClass propClass, const TAccess& access);

private:
  friend int64_t kpGetOrdProp(TObject* object, const TPropInfo& prop);
  friend void kpSetOrdProp(TObject* object, const TPropInfo& prop, int64_t value);
  friend std::wstring kpGetStrProp(TObject* object, const TPropInfo& prop);
  friend void kpSetStrProp(TObject* object, const TPropInfo& prop, const std::wstring& value);
  friend TObject* kpGetObjectProp(TObject* object, const TPropInfo& prop);
  friend void kpSetObjectProp(TObject* object, const TPropInfo& prop, TObject* value);
  friend double kpGetFloatProp(TObject* object, const TPropInfo& prop);
  friend void kpSetFloatProp(TObject* object, const TPropInfo& prop, double value);
  friend bool kpIsStoredProp(TObject* object, const TPropInfo& prop);

  std::wstring FName;
  TTypeKind FKind;
  const TValueNames* FValueNames;
  TClass FPropClass;
  TGetOrd FGetOrd;
  TSetOrd FSetOrd;
  TGetStr FGetStr;
  TSetStr FSetStr;
  TGetObject FGetObject;
  TSetObject FSetObject;
  TGetFloat FGetFloat;
  TSetFloat FSetFloat;
  TIsStored FIsStored = nullptr;
};

// The published properties of one class: its ancestors' first, then its own in declaration
// order; a property that a descendant declares again under an ancestor's name takes the
// ancestor's place. Lookup by name ignores the case of ASCII letters.
class TPublishedProperties {
public:
  // Owner is the class that declares Properties; its ancestors' tables are read here.
  TPublishedProperties(TClass owner, std::initializer_list<TPropInfo> properties);
  TPublishedProperties(const TPublishedProperties&) = delete;
  TPublishedProperties& operator=(const TPublishedProperties&) = delete;

  TClass Owner() const noexcept { return FOwner; }
  const std::vector<const TPropInfo*>& Properties() const noexcept { return FAll; }
  const TPropInfo* Find(std::wstring_view name) const;  // null when there is none

private:
  TClass FOwner;
  std::vector<TPropInfo> FOwn;
  std::vector<const TPropInfo*> FAll;
  std::unordered_map<std::wstring, size_t> FIndex;  // folded name to its place in FAll
};

// The published properties of Class; null for a class (and ancestors) that publish none.
const TPublishedProperties* kpGetPublishedProperties(TClass cls);
// The property Name of Class; null when there is none.
const TPropInfo* kpFindPropInfo(TClass cls, std::wstring_view name);
// The same; EPropertyError "Property %s does not exist" when there is none.
const TPropInfo& kpGetPropInfo(TClass cls, std::wstring_view name);

// Reading and writing. A property of another kind raises EPropertyConvertError "Invalid property
// type: %s" (the property's name); writing a read-only one raises EPropertyError "Property %s is
// read-only". Ordinal values are integers, Booleans (0 or 1), enumeration ordinals, the bits of
// sets and alpha colours; one outside its type (or beyond the names) raises ERangeError "Range
// check error". Floating-point values travel as double; a finite one beyond the range of a float
// property raises the same ERangeError (infinities and NaN pass as they are). An object of another class than the property's raises EInvalidCast "Invalid
// class typecast". A null Object raises EArgumentNilException.
int64_t kpGetOrdProp(TObject* object, const TPropInfo& prop);
void kpSetOrdProp(TObject* object, const TPropInfo& prop, int64_t value);
std::wstring kpGetStrProp(TObject* object, const TPropInfo& prop);
void kpSetStrProp(TObject* object, const TPropInfo& prop, const std::wstring& value);
TObject* kpGetObjectProp(TObject* object, const TPropInfo& prop);
void kpSetObjectProp(TObject* object, const TPropInfo& prop, TObject* value);
double kpGetFloatProp(TObject* object, const TPropInfo& prop);
void kpSetFloatProp(TObject* object, const TPropInfo& prop, double value);

// Whether Object's value of the property is stored: its stored test's answer, true without one.
// A null Object raises EArgumentNilException.
bool kpIsStoredProp(TObject* object, const TPropInfo& prop);

// The ordinal of a value or element name of a Boolean, Enumeration or Set property, ignoring the
// case of ASCII letters; -1 when it has none of that name.
int kpGetEnumValue(const TPropInfo& prop, std::wstring_view name);
// The name of an ordinal of such a property; empty outside its names.
std::wstring kpGetEnumName(const TPropInfo& prop, int64_t value);

// ---- Declaring properties ---------------------------------------------------------------------


// The names of TAlignment's values, in its order, for its published properties.
const TValueNames& AlignmentNames();

namespace PlatformDetail {

// Getters answer the value, with no argument or (indexed) with the index; setters take the value,
// after the index when indexed.
template <class>
struct TGetterTraits;
template <class C, class R>
struct TGetterTraits<R (C::*)()> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
};
template <class C, class R>
struct TGetterTraits<R (C::*)() const> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)() noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)() const noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int)> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) const> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) const noexcept> : TGetterTraits<R (C::*)()> {};

template <class>
struct TSetterTraits;
template <>
struct TSetterTraits<std::nullptr_t> {
  using Value = void;
};
template <class C, class A>
struct TSetterTraits<void (C::*)(A)> {
  using Class = C;
  using Value = std::remove_cvref_t<A>;
};
template <class C, class A>
struct TSetterTraits<void (C::*)(A) noexcept> : TSetterTraits<void (C::*)(A)> {};
template <class C, class A>
struct TSetterTraits<void (C::*)(int, A)> : TSetterTraits<void (C::*)(A)> {};
template <class C, class A>
struct TSetterTraits<void (C::*)(int, A) noexcept> : TSetterTraits<void (C::*)(A)> {};

template <auto Setter>
constexpr bool HasSetter = !std::is_same_v<decltype(Setter), std::nullptr_t>;

const TValueNames& BooleanNames();
const TValueNames& NoNames();
[[noreturn]] void RangeError();

// How a property reaches its getter and setter: plainly, or handing them its index first.
template <auto Getter, auto Setter>
struct TPlainCalls {
  using C = typename TGetterTraits<decltype(Getter)>::Class;
  using V = typename TGetterTraits<decltype(Getter)>::Value;
  using A = typename TSetterTraits<decltype(Setter)>::Value;
  static constexpr bool Writable = HasSetter<Setter>;

  static decltype(auto) Get(TObject* object) { return (static_cast<C*>(object)->*Getter)(); }
  template <class TValue>
  static void Set(TObject* object, TValue&& value) {
    (static_cast<C*>(object)->*Setter)(std::forward<TValue>(value));
  }
};

template <int Index, auto Getter, auto Setter>
struct TIndexedCalls {
  using C = typename TGetterTraits<decltype(Getter)>::Class;
  using V = typename TGetterTraits<decltype(Getter)>::Value;
  using A = typename TSetterTraits<decltype(Setter)>::Value;
  static constexpr bool Writable = HasSetter<Setter>;

  static decltype(auto) Get(TObject* object) { return (static_cast<C*>(object)->*Getter)(Index); }
  template <class TValue>
  static void Set(TObject* object, TValue&& value) {
    (static_cast<C*>(object)->*Setter)(Index, std::forward<TValue>(value));
  }
};

// Accessor functions over one pair of calls; the object is of the declaring class.
template <class TCalls>
struct TAccessors {
  using V = typename TCalls::V;
  using A = typename TCalls::A;

  static int64_t GetOrd(TObject* object) { return static_cast<int64_t>(TCalls::Get(object)); }
  static void SetOrd(TObject* object, int64_t value) {
    if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>) {
      if (!std::in_range<A>(value))
        RangeError();
    }
    TCalls::Set(object, static_cast<A>(value));
  }
  static std::wstring GetStr(TObject* object) { return TCalls::Get(object); }
  static void SetStr(TObject* object, const std::wstring& value) { TCalls::Set(object, value); }
  static int64_t GetAlphaColor(TObject* object) { return static_cast<int64_t>(TCalls::Get(object).Value); }
  static void SetAlphaColor(TObject* object, int64_t value) {
    if (!std::in_range<uint32_t>(value))
      RangeError();
    TCalls::Set(object, A(static_cast<uint32_t>(value)));
  }
  static double GetFloat(TObject* object) { return static_cast<double>(TCalls::Get(object)); }
  static void SetFloat(TObject* object, double value) {
    // Narrowing a finite value beyond the type's range is undefined; infinities and NaN convert.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<A>::max()))
      RangeError();
    TCalls::Set(object, static_cast<A>(value));
  }
  static TObject* GetObject(TObject* object) { return TCalls::Get(object); }
  static void SetObject(TObject* object, TObject* value) { TCalls::Set(object, static_cast<A>(value)); }

  static TPropInfo::TAccess Ordinal() {
    TPropInfo::TAccess access;
    access.GetOrd = &GetOrd;
    if constexpr (TCalls::Writable)
      access.SetOrd = &SetOrd;
    return access;
  }
};

// An integer, Boolean, floating-point, string, alpha-colour or object property, its kind taken
// from the getter's type.
template <class TCalls>
TPropInfo MakeProperty(std::wstring name) {
  using Accessors = TAccessors<TCalls>;
  using V = typename TCalls::V;
  if constexpr (std::is_same_v<V, bool>) {
    return TPropInfo(std::move(name), TTypeKind::Boolean, &BooleanNames(), nullptr, Accessors::Ordinal());
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(sizeof(V) <= 4 || std::is_signed_v<V>, "an integer property holds at most 63 bits");
    return TPropInfo(std::move(name), TTypeKind::Integer, &NoNames(), nullptr, Accessors::Ordinal());
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(sizeof(V) <= sizeof(double), "a floating-point property travels as a double");
    TPropInfo::TAccess access;
    access.GetFloat = &Accessors::GetFloat;
    if constexpr (TCalls::Writable)
      access.SetFloat = &Accessors::SetFloat;
    return TPropInfo(std::move(name), TTypeKind::Float, &NoNames(), nullptr, access);
  } else if constexpr (TIsPublishedAlphaColor<V>::value) {
    TPropInfo::TAccess access;
    access.GetOrd = &Accessors::GetAlphaColor;
    if constexpr (TCalls::Writable)
      access.SetOrd = &Accessors::SetAlphaColor;
    return TPropInfo(std::move(name), TTypeKind::AlphaColor, &NoNames(), nullptr, access);
  } else if constexpr (std::is_same_v<V, std::wstring>) {
    TPropInfo::TAccess access;
    access.GetStr = &Accessors::GetStr;
    if constexpr (TCalls::Writable)
      access.SetStr = &Accessors::SetStr;
    return TPropInfo(std::move(name), TTypeKind::String, &NoNames(), nullptr, access);
  } else {
    static_assert(std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>,
                  "enumerations and sets are declared with kpEnumProperty and kpSetProperty");
    TPropInfo::TAccess access;
    access.GetObject = &Accessors::GetObject;
    if constexpr (TCalls::Writable)
      access.SetObject = &Accessors::SetObject;
    return TPropInfo(std::move(name), TTypeKind::Class, &NoNames(), std::remove_pointer_t<V>::StaticClassType(),
                     access);
  }
}

}  // namespace PlatformDetail

// An integer, Boolean, floating-point, string, alpha-colour or object property, its kind taken
// from the getter's type.
template <auto Getter, auto Setter = nullptr>
TPropInfo kpProperty(std::wstring name) {
  return PlatformDetail::MakeProperty<PlatformDetail::TPlainCalls<Getter, Setter>>(std::move(name));
}

// The same for a getter and setter that serve many properties: each gets Index first, so one
// declaration reads Getter(Index) and writes Setter(Index, Value).
template <int Index, auto Getter, auto Setter = nullptr>
TPropInfo kpIndexedProperty(std::wstring name) {
  return PlatformDetail::MakeProperty<PlatformDetail::TIndexedCalls<Index, Getter, Setter>>(std::move(name));
}

// An enumeration property whose ordinals are named by Names (which must outlive the table).
template <auto Getter, auto Setter = nullptr>
TPropInfo kpEnumProperty(std::wstring name, const TValueNames& names) {
  using TAccessors = PlatformDetail::TAccessors<PlatformDetail::TPlainCalls<Getter, Setter>>;
  static_assert(std::is_enum_v<typename TAccessors::V> || std::is_integral_v<typename TAccessors::V>);
  return TPropInfo(std::move(name), TTypeKind::Enumeration, &names, nullptr, TAccessors::Ordinal());
}

// A set property: bit N of its value is the element named ElementNames[N] (at most 32 elements;
// ElementNames must outlive the table).
template <auto Getter, auto Setter = nullptr>
TPropInfo kpSetProperty(std::wstring name, const TValueNames& elementNames) {
  using TAccessors = PlatformDetail::TAccessors<PlatformDetail::TPlainCalls<Getter, Setter>>;
  static_assert(std::is_enum_v<typename TAccessors::V> || std::is_integral_v<typename TAccessors::V>);
  return TPropInfo(std::move(name), TTypeKind::Set, &elementNames, nullptr, TAccessors::Ordinal());
}

// Prop, stored only when Predicate (a const member function of the declaring class or an
// ancestor, answering bool) holds for the object.
template <auto Predicate>
TPropInfo kpStored(const TPropInfo& prop) {
  using C = typename PlatformDetail::TGetterTraits<decltype(Predicate)>::Class;
  static_assert(std::is_same_v<typename PlatformDetail::TGetterTraits<decltype(Predicate)>::Value, bool>);
  return prop.WithStoredTest([](TObject* object) { return (static_cast<C*>(object)->*Predicate)(); });
}

// The same for a predicate that serves many properties: it is asked Predicate(Index).
template <int Index, auto Predicate>
TPropInfo kpIndexedStored(const TPropInfo& prop) {
  using C = typename PlatformDetail::TGetterTraits<decltype(Predicate)>::Class;
  static_assert(std::is_same_v<typename PlatformDetail::TGetterTraits<decltype(Predicate)>::Value, bool>);
  return prop.WithStoredTest([](TObject* object) { return (static_cast<C*>(object)->*Predicate)(Index); });
}

// Prop, never stored: its value is carried by other properties.
TPropInfo kpNotStored(const TPropInfo& prop);
