#pragma once
// Published properties: the run-time type information through which the user interface sets
// properties by name, walks object properties and reads texts such as Caption and Hint.
//
// A class publishes by declaring in its body
//   static const TPublishedProperties* PublishedProperties();
// and defining it next to the class: its own properties, in declaration order, are a constant
// array, and the table hands it on (both are data, made by the compiler):
//   const TPublishedProperties* TShape::PublishedProperties() {
//     static constexpr TPropInfo own[] = {
//         kpProperty<&TShape::Width, &TShape::SetWidth>(L"Width"),
//         kpProperty<&TShape::Caption>(L"Caption"),  // no setter: read-only
//         kpEnumProperty<&TShape::Kind, &TShape::SetKind>(L"Kind", ShapeKindNames),
//         kpSetProperty<&TShape::Borders, &TShape::SetBorders>(L"Borders", BorderNames),
//         kpProperty<&TShape::Font, &TShape::SetFont>(L"Font"),  // an object
//         kpStored<&TShape::IsColorStored>(kpProperty<&TShape::Color, &TShape::SetColor>(L"Color")),
//         // one getter, setter and stored test for many properties, each handed its index:
//         kpIndexedStored<&TShape::IsSideStored>(kpIndexedProperty<2, &TShape::Side, &TShape::SetSide>(L"Right")),
//     };
//     static constinit TPublishedProperties table(&StaticClassType, own);
//     return &table;
//   }
// where ShapeKindNames and BorderNames are constant arrays of std::wstring_view, e.g.
//   constexpr std::wstring_view ShapeKindNames[] = {L"skRectangle", L"skEllipse", L"skStar"};
// A getter returns the value (an integer, bool, float or double, std::wstring, a pointer to a
// TObject descendant, an alpha colour, an enumeration, or an integer or enumeration carrying a
// set's bits); a setter takes it (an indexed getter and setter take the index first). Getters,
// setters and stored tests are member functions of the declaring class or an ancestor. A class
// that declares no table shares its nearest ancestor's. A property is stored (written by
// whatever streams the object) unless it was declared with kpStored, whose predicate decides per
// object, or with kpNotStored.
//
// Each getter, setter and stored test gets one small accessor function, shared by every
// property that names it (an indexed one reads the property's index from its TPropInfo). A
// table's merged list (its ancestors' properties and its own) is made on its first use (threads
// that race to it agree on one) and lives as long as the process.
#include "Platform.Objects.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// The names of an enumeration's values, or of a set's elements, in ordinal order: a view of a
// constant array that outlives every table naming it.
using TValueNames = std::span<const std::wstring_view>;

// One published property: constant data, made by the kp...Property routines below at compile
// time. Read and write it through the kp...Prop routines.
class TPropInfo {
public:
  std::wstring_view Name() const noexcept { return {FName, FNameLength}; }
  TTypeKind Kind() const noexcept { return FKind; }
  // Boolean: "False", "True"; Enumeration: its values; Set: its elements; otherwise empty.
  TValueNames ValueNames() const noexcept;
  // The class of the values of a Class property; null for the other kinds.
  TClass PropClass() const { return FKind == TTypeKind::Class ? FType.PropClass() : nullptr; }
  bool IsWritable() const noexcept;

  // The accessors behind the routines: each is handed the object (of the declaring class) and
  // the property's index (-1 for a property that is not indexed).
  using TGetOrd = int64_t (*)(TObject* object, int index);
  using TSetOrd = void (*)(TObject* object, int index, int64_t value);  // ERangeError outside the type
  using TGetStr = std::wstring (*)(TObject* object, int index);
  using TSetStr = void (*)(TObject* object, int index, const std::wstring& value);
  using TGetObject = TObject* (*)(TObject* object, int index);
  using TSetObject = void (*)(TObject* object, int index, TObject* value);
  using TGetFloat = double (*)(TObject* object, int index);
  using TSetFloat = void (*)(TObject* object, int index, double value);  // ERangeError outside the type
  using TIsStored = bool (*)(TObject* object, int index);               // null: always stored

  // The getter and setter of the property's kind: Ord for the ordinal kinds, Str, Object or Float
  // for the others; a setter of null (of that kind) makes the property read-only.
  union TGetter {
    TGetOrd Ord;
    TGetStr Str;
    TGetObject Object;
    TGetFloat Float;
  };
  union TSetter {
    TSetOrd Ord;
    TSetStr Str;
    TSetObject Object;
    TSetFloat Float;
  };
  // A Class property's StaticClassType, or a Boolean, Enumeration or Set property's names.
  union TTypeData {
    TClass (*PropClass)();
    const std::wstring_view* Names;
  };

  // Name must be a literal (or live as long); ValueCount counts Type.Names.
  constexpr TPropInfo(const wchar_t* name, TTypeKind kind, int index, TTypeData type, size_t valueCount,
                      TGetter get, TSetter set) noexcept
      : FName(name),
        FIndex(index),
        FNameLength(static_cast<uint16_t>(std::char_traits<wchar_t>::length(name))),
        FKind(kind),
        FValueCount(static_cast<uint8_t>(valueCount)),
        FType(type),
        FGet(get),
        FSet(set) {}

  // A copy whose stored test is IsStored (null: always stored).
  constexpr TPropInfo WithStoredTest(TIsStored isStored) const noexcept {
    TPropInfo copy(*this);
    copy.FIsStored = isStored;
    return copy;
  }
  // The index handed to the accessors; -1 for a property that is not indexed.
  constexpr int Index() const noexcept { return FIndex; }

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

  const wchar_t* FName;
  int32_t FIndex;
  uint16_t FNameLength;
  TTypeKind FKind;
  uint8_t FValueCount;
  TTypeData FType;
  TGetter FGet;
  TSetter FSet;
  TIsStored FIsStored = nullptr;
};

// The published properties of one class: its ancestors' first, then its own in declaration
// order; a property that a descendant declares again under an ancestor's name takes the
// ancestor's place. Lookup by name ignores the case of ASCII letters.
class TPublishedProperties {
public:
  // Owner is the StaticClassType of the class that declares Own, which must outlive the table;
  // its ancestors' tables are read on the first use.
  template <size_t N>
  constexpr TPublishedProperties(TClass (*owner)(), const TPropInfo (&own)[N]) noexcept
      : FOwner(owner), FOwn(own), FOwnCount(N) {}
  TPublishedProperties(const TPublishedProperties&) = delete;
  TPublishedProperties& operator=(const TPublishedProperties&) = delete;

  TClass Owner() const { return FOwner(); }
  // The first call merges the list (raising only for want of memory).
  const std::vector<const TPropInfo*>& Properties() const;
  const TPropInfo* Find(std::wstring_view name) const;  // null when there is none

private:
  TClass (*FOwner)();
  const TPropInfo* FOwn;
  size_t FOwnCount;
  mutable std::atomic<const std::vector<const TPropInfo*>*> FAll{nullptr};  // made on first use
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
// property raises the same ERangeError (infinities and NaN pass as they are). An object of
// another class than the property's raises EInvalidCast "Invalid class typecast". A null Object
// raises EArgumentNilException.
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
// Every routine here runs at compile time: a table's entries are constants.

// The names of TAlignment's values, in its order, for its published properties.
inline constexpr std::wstring_view AlignmentNames[] = {L"taLeftJustify", L"taRightJustify", L"taCenter"};

namespace PlatformDetail {

inline constexpr std::wstring_view BooleanNames[] = {L"False", L"True"};

// Getters answer the value, with no argument or (indexed) with the index; setters take the value,
// after the index when indexed.
template <class>
struct TGetterTraits;
template <class C, class R>
struct TGetterTraits<R (C::*)()> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
  static constexpr bool Indexed = false;
};
template <class C, class R>
struct TGetterTraits<R (C::*)() const> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)() noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)() const noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int)> : TGetterTraits<R (C::*)()> {
  static constexpr bool Indexed = true;
};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) const> : TGetterTraits<R (C::*)(int)> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) noexcept> : TGetterTraits<R (C::*)(int)> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int) const noexcept> : TGetterTraits<R (C::*)(int)> {};

template <class>
struct TSetterTraits;
template <class C, class A>
struct TSetterTraits<void (C::*)(A)> {
  using Class = C;
  using Value = std::remove_cvref_t<A>;
  static constexpr bool Indexed = false;
};
template <class C, class A>
struct TSetterTraits<void (C::*)(A) noexcept> : TSetterTraits<void (C::*)(A)> {};
template <class C, class A>
struct TSetterTraits<void (C::*)(int, A)> : TSetterTraits<void (C::*)(A)> {
  static constexpr bool Indexed = true;
};
template <class C, class A>
struct TSetterTraits<void (C::*)(int, A) noexcept> : TSetterTraits<void (C::*)(int, A)> {};

template <auto Setter>
constexpr bool HasSetter = !std::is_same_v<decltype(Setter), std::nullptr_t>;

[[noreturn]] void RangeError();
bool NeverStored(TObject* object, int index) noexcept;

// The accessor functions of one getter (or stored test): one set per member function, whatever
// the properties that name it.
template <auto Getter>
struct TGetterCalls {
  using Traits = TGetterTraits<decltype(Getter)>;
  using C = typename Traits::Class;

  [[gnu::always_inline]] static decltype(auto) Call(TObject* object, [[maybe_unused]] int index) {
    if constexpr (Traits::Indexed)
      return (static_cast<C*>(object)->*Getter)(index);
    else
      return (static_cast<C*>(object)->*Getter)();
  }
  static int64_t Ord(TObject* object, int index) { return static_cast<int64_t>(Call(object, index)); }
  static int64_t AlphaColor(TObject* object, int index) { return static_cast<int64_t>(Call(object, index).Value); }
  static std::wstring Str(TObject* object, int index) { return Call(object, index); }
  static TObject* Object(TObject* object, int index) { return Call(object, index); }
  static double Float(TObject* object, int index) { return static_cast<double>(Call(object, index)); }
  static bool Stored(TObject* object, int index) { return Call(object, index); }
};

// The accessor functions of one setter.
template <auto Setter>
struct TSetterCalls {
  using Traits = TSetterTraits<decltype(Setter)>;
  using C = typename Traits::Class;
  using A = typename Traits::Value;

  template <class TValue>
  [[gnu::always_inline]] static void Call(TObject* object, [[maybe_unused]] int index, TValue&& value) {
    if constexpr (Traits::Indexed)
      (static_cast<C*>(object)->*Setter)(index, std::forward<TValue>(value));
    else
      (static_cast<C*>(object)->*Setter)(std::forward<TValue>(value));
  }
  static void Ord(TObject* object, int index, int64_t value) {
    if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>) {
      if (!std::in_range<A>(value))
        RangeError();
    }
    Call(object, index, static_cast<A>(value));
  }
  static void AlphaColor(TObject* object, int index, int64_t value) {
    if (!std::in_range<uint32_t>(value))
      RangeError();
    Call(object, index, A(static_cast<uint32_t>(value)));
  }
  static void Str(TObject* object, int index, const std::wstring& value) { Call(object, index, value); }
  static void Object(TObject* object, int index, TObject* value) { Call(object, index, static_cast<A>(value)); }
  static void Float(TObject* object, int index, double value) {
    // Narrowing a finite value beyond the type's range is undefined; infinities and NaN convert.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<A>::max()))
      RangeError();
    Call(object, index, static_cast<A>(value));
  }
};

template <auto Getter, auto Setter>
consteval void CheckAccessors(bool indexed) {
  if (TGetterTraits<decltype(Getter)>::Indexed != indexed)
    throw "kpIndexedProperty takes an indexed getter, kpProperty a plain one";
  if constexpr (HasSetter<Setter>) {
    if (TSetterTraits<decltype(Setter)>::Indexed != indexed)
      throw "kpIndexedProperty takes an indexed setter, kpProperty a plain one";
  }
}

template <auto Getter, auto Setter>
consteval TPropInfo OrdinalProperty(const wchar_t* name, TTypeKind kind, int index, TValueNames names) {
  if (names.size() > (kind == TTypeKind::Set ? 32u : 255u))
    throw "a set has at most 32 elements, an enumeration at most 255 values";
  TPropInfo::TSetter set{.Ord = nullptr};
  if constexpr (HasSetter<Setter>)
    set.Ord = &TSetterCalls<Setter>::Ord;
  return TPropInfo(name, kind, index, {.Names = names.data()}, names.size(), {.Ord = &TGetterCalls<Getter>::Ord}, set);
}

// An integer, Boolean, floating-point, string, alpha-colour or object property, its kind taken
// from the getter's type.
template <auto Getter, auto Setter>
consteval TPropInfo MakeProperty(const wchar_t* name, int index) {
  CheckAccessors<Getter, Setter>(index >= 0);
  using V = typename TGetterTraits<decltype(Getter)>::Value;
  using G = TGetterCalls<Getter>;
  constexpr bool writable = HasSetter<Setter>;
  if constexpr (std::is_same_v<V, bool>) {
    return OrdinalProperty<Getter, Setter>(name, TTypeKind::Boolean, index, BooleanNames);
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(sizeof(V) <= 4 || std::is_signed_v<V>, "an integer property holds at most 63 bits");
    return OrdinalProperty<Getter, Setter>(name, TTypeKind::Integer, index, {});
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(sizeof(V) <= sizeof(double), "a floating-point property travels as a double");
    TPropInfo::TSetter set{.Float = nullptr};
    if constexpr (writable)
      set.Float = &TSetterCalls<Setter>::Float;
    return TPropInfo(name, TTypeKind::Float, index, {.Names = nullptr}, 0, {.Float = &G::Float}, set);
  } else if constexpr (TIsPublishedAlphaColor<V>::value) {
    TPropInfo::TSetter set{.Ord = nullptr};
    if constexpr (writable)
      set.Ord = &TSetterCalls<Setter>::AlphaColor;
    return TPropInfo(name, TTypeKind::AlphaColor, index, {.Names = nullptr}, 0, {.Ord = &G::AlphaColor}, set);
  } else if constexpr (std::is_same_v<V, std::wstring>) {
    TPropInfo::TSetter set{.Str = nullptr};
    if constexpr (writable)
      set.Str = &TSetterCalls<Setter>::Str;
    return TPropInfo(name, TTypeKind::String, index, {.Names = nullptr}, 0, {.Str = &G::Str}, set);
  } else {
    static_assert(std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>,
                  "enumerations and sets are declared with kpEnumProperty and kpSetProperty");
    TPropInfo::TSetter set{.Object = nullptr};
    if constexpr (writable)
      set.Object = &TSetterCalls<Setter>::Object;
    return TPropInfo(name, TTypeKind::Class, index, {.PropClass = &std::remove_pointer_t<V>::StaticClassType}, 0,
                     {.Object = &G::Object}, set);
  }
}

template <auto Getter, auto Setter>
consteval TPropInfo NamedProperty(const wchar_t* name, TTypeKind kind, TValueNames names) {
  CheckAccessors<Getter, Setter>(false);
  using V = typename TGetterTraits<decltype(Getter)>::Value;
  static_assert(std::is_enum_v<V> || std::is_integral_v<V>);
  return OrdinalProperty<Getter, Setter>(name, kind, -1, names);
}

}  // namespace PlatformDetail

// An integer, Boolean, floating-point, string, alpha-colour or object property, its kind taken
// from the getter's type.
template <auto Getter, auto Setter = nullptr>
consteval TPropInfo kpProperty(const wchar_t* name) {
  return PlatformDetail::MakeProperty<Getter, Setter>(name, -1);
}

// The same for a getter and setter that serve many properties: each gets Index first, so one
// declaration reads Getter(Index) and writes Setter(Index, Value).
template <int Index, auto Getter, auto Setter = nullptr>
consteval TPropInfo kpIndexedProperty(const wchar_t* name) {
  static_assert(Index >= 0);
  return PlatformDetail::MakeProperty<Getter, Setter>(name, Index);
}

// An enumeration property whose ordinals are named by Names.
template <auto Getter, auto Setter = nullptr>
consteval TPropInfo kpEnumProperty(const wchar_t* name, TValueNames names) {
  return PlatformDetail::NamedProperty<Getter, Setter>(name, TTypeKind::Enumeration, names);
}

// A set property: bit N of its value is the element named ElementNames[N] (at most 32 elements).
template <auto Getter, auto Setter = nullptr>
consteval TPropInfo kpSetProperty(const wchar_t* name, TValueNames elementNames) {
  return PlatformDetail::NamedProperty<Getter, Setter>(name, TTypeKind::Set, elementNames);
}

// Prop, stored only when Predicate (a const member function of the declaring class or an
// ancestor, answering bool) holds for the object.
template <auto Predicate>
consteval TPropInfo kpStored(const TPropInfo& prop) {
  using Traits = PlatformDetail::TGetterTraits<decltype(Predicate)>;
  static_assert(std::is_same_v<typename Traits::Value, bool> && !Traits::Indexed);
  return prop.WithStoredTest(&PlatformDetail::TGetterCalls<Predicate>::Stored);
}

// The same for a predicate that serves many indexed properties: it is asked Predicate(Index)
// with the property's own index.
template <auto Predicate>
consteval TPropInfo kpIndexedStored(const TPropInfo& prop) {
  using Traits = PlatformDetail::TGetterTraits<decltype(Predicate)>;
  static_assert(std::is_same_v<typename Traits::Value, bool> && Traits::Indexed);
  if (prop.Index() < 0)
    throw "kpIndexedStored needs an indexed property";
  return prop.WithStoredTest(&PlatformDetail::TGetterCalls<Predicate>::Stored);
}

// Prop, never stored: its value is carried by other properties.
consteval TPropInfo kpNotStored(const TPropInfo& prop) {
  return prop.WithStoredTest(&PlatformDetail::NeverStored);
}
