#pragma once
// Comparers of the generic containers.
//
// IComparer<T> orders two values: negative, 0 or positive. Comparers are counted objects (they
// derive from TInterfacedObject) and are held through TInterfacePtr<IComparer<T>>; the default
// comparer of a type is one shared instance that lives as long as the process.
//
// The default order (kpDefaultCompare):
//   numbers and enumerations   by value
//   std::wstring               ordinal, code unit by code unit
//   pointers and interfaces    by address
//   other plain records        byte by byte
//   other class types          by their operator<=> (or == and <)
// A type that fits none of these specialises TDefaultComparison<T>.
//
// IEqualityComparer<T> says whether two values are equal and gives a 32-bit hash code that equal
// values share; TEqualityComparer<T>::Default() is the shared default of a type (TDefaultEquality:
// numbers, enumerations and pointers by value, std::wstring by code units, plain records by their
// bytes, other class types by operator==; the hash follows the same rule).
//
// TPair, the ownership bits and the duplicates rule are the vocabulary of the hash containers.
#include "Platform.Interfaces.h"

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

template <class T>
struct IComparer : public IPlatformUnknown {
  virtual int Compare(const T& left, const T& right) = 0;
protected:
  ~IComparer() = default;
};

template <class T>
struct TDefaultComparison {
  static int Compare(const T& left, const T& right) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      return left < right ? -1 : (right < left ? 1 : 0);
    } else if constexpr (std::is_pointer_v<T>) {
      auto l = reinterpret_cast<uintptr_t>(left);
      auto r = reinterpret_cast<uintptr_t>(right);
      return l < r ? -1 : (l > r ? 1 : 0);
    } else if constexpr (std::three_way_comparable<T>) {
      auto order = left <=> right;
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    } else if constexpr (std::is_trivially_copyable_v<T>) {
      return BytesCompare(left, right);
    } else {
      static_assert(std::is_trivially_copyable_v<T>, "no default order for T: specialise TDefaultComparison<T>");
      return 0;
    }
  }

private:
  static int BytesCompare(const T& left, const T& right) {
    int result = std::memcmp(&left, &right, sizeof(T));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  }
};

// Ordinal: UTF-16 code units as unsigned numbers, then the shorter text first.
template <>
struct TDefaultComparison<std::wstring> {
  static int Compare(const std::wstring& left, const std::wstring& right) {
    int result = left.compare(right);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  }
};

template <class T>
int kpDefaultCompare(const T& left, const T& right) {
  return TDefaultComparison<T>::Compare(left, right);
}

// Base of every comparer object: counted, freed with its last reference.
template <class T>
class TComparer : public TInterfacedObject, public IComparer<T> {
  PLATFORM_CLASS_NAMED(TComparer, TInterfacedObject, L"TComparer<T>")
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  // The shared comparer with the default order of T. Never fails after the first call.
  static TInterfacePtr<IComparer<T>> Default();
};

template <class T>
class TDefaultComparer final : public TComparer<T> {
  PLATFORM_CLASS_NAMED(TDefaultComparer, TComparer<T>, L"TDefaultComparer<T>")
public:
  int Compare(const T& left, const T& right) override { return kpDefaultCompare(left, right); }
};

template <class T>
TInterfacePtr<IComparer<T>> TComparer<T>::Default() {
  // Holds one reference for the whole process, so the shared instance is never freed; there is
  // nothing for a static destructor to do at exit.
  static IComparer<T>* const instance = [] {
    IComparer<T>* comparer = New<TDefaultComparer<T>>();
    comparer->AddRef();
    return comparer;
  }();
  return TInterfacePtr<IComparer<T>>(instance);
}

// --- Equality and hashing ----------------------------------------------------------------------

template <class T>
struct IEqualityComparer : public IPlatformUnknown {
  virtual bool Equals(const T& left, const T& right) = 0;
  virtual int32_t GetHashCode(const T& value) = 0;
protected:
  ~IEqualityComparer() = default;
};

namespace PlatformDetail {
// FNV-1a over raw bytes: the fallback hash of strings and plain records.
inline int32_t HashBytes(const void* data, size_t size) noexcept {
  uint32_t hash = 2166136261u;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ bytes[i]) * 16777619u;
  return static_cast<int32_t>(hash);
}
// The two halves of a 64-bit value folded into one.
inline int32_t HashUInt64(uint64_t value) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(value ^ (value >> 32))); }
}  // namespace PlatformDetail

template <class T>
struct TDefaultEquality {
  static bool Equals(const T& left, const T& right) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> || std::equality_comparable<T>)
      return left == right;
    else if constexpr (std::is_trivially_copyable_v<T>)
      return std::memcmp(&left, &right, sizeof(T)) == 0;
    else
      static_assert(std::is_trivially_copyable_v<T>, "no default equality for T: specialise TDefaultEquality<T>");
  }

  static int32_t GetHashCode(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      // Objects are aligned: the low bits carry nothing.
      auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
      return static_cast<int32_t>(static_cast<uint32_t>((address >> 4) ^ (address >> 32)));
    } else if constexpr ((std::is_integral_v<T> || std::is_enum_v<T>) && sizeof(T) <= 4) {
      return static_cast<int32_t>(value);
    } else if constexpr ((std::is_integral_v<T> || std::is_enum_v<T>) && sizeof(T) == 8) {
      return PlatformDetail::HashUInt64(static_cast<uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      // 0.0 and -0.0 are equal and must hash alike.
      T normal = value == T{} ? T{} : value;
      return PlatformDetail::HashBytes(&normal, sizeof(T));
    } else if constexpr (std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>) {
      return PlatformDetail::HashBytes(&value, sizeof(T));
    } else {
      static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                    "no default hash for T: specialise TDefaultEquality<T>");
      return 0;
    }
  }
};

template <>
struct TDefaultEquality<std::wstring> {
  static bool Equals(const std::wstring& left, const std::wstring& right) { return left == right; }
  static int32_t GetHashCode(const std::wstring& value) {
    return PlatformDetail::HashBytes(value.data(), value.size() * sizeof(wchar_t));
  }
};

// Base of every equality comparer object: counted, freed with its last reference.
template <class T>
class TEqualityComparer : public TInterfacedObject, public IEqualityComparer<T> {
  PLATFORM_CLASS_NAMED(TEqualityComparer, TInterfacedObject, L"TEqualityComparer<T>")
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return TInterfacedObject::QueryInterface(iid, obj);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TInterfacedObject::Release(); }

  // The shared comparer with the default equality and hash of T. Never fails after the first call.
  static TInterfacePtr<IEqualityComparer<T>> Default();
};

template <class T>
class TDefaultEqualityComparer final : public TEqualityComparer<T> {
  PLATFORM_CLASS_NAMED(TDefaultEqualityComparer, TEqualityComparer<T>, L"TDefaultEqualityComparer<T>")
public:
  bool Equals(const T& left, const T& right) override { return TDefaultEquality<T>::Equals(left, right); }
  int32_t GetHashCode(const T& value) override { return TDefaultEquality<T>::GetHashCode(value); }
};

template <class T>
TInterfacePtr<IEqualityComparer<T>> TEqualityComparer<T>::Default() {
  // One reference held for the whole process, as with TComparer<T>::Default().
  static IEqualityComparer<T>* const instance = [] {
    IEqualityComparer<T>* comparer = New<TDefaultEqualityComparer<T>>();
    comparer->AddRef();
    return comparer;
  }();
  return TInterfacePtr<IEqualityComparer<T>>(instance);
}

// --- Vocabulary of the hash containers ---------------------------------------------------------

template <class K, class V>
struct TPair {
  K Key{};
  V Value{};
};

// Which parts of its entries a container frees when they are removed (never when extracted): a set
// of doOwnsKeys and doOwnsValues. A type of its own, so it never passes for a capacity.
enum class TDictionaryOwnerships : uint8_t {};
inline constexpr TDictionaryOwnerships doOwnsKeys = static_cast<TDictionaryOwnerships>(1);
inline constexpr TDictionaryOwnerships doOwnsValues = static_cast<TDictionaryOwnerships>(2);
constexpr TDictionaryOwnerships operator|(TDictionaryOwnerships a, TDictionaryOwnerships b) noexcept {
  return static_cast<TDictionaryOwnerships>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// Whether Set holds every ownership of Part.
constexpr bool kpHasOwnership(TDictionaryOwnerships set, TDictionaryOwnerships part) noexcept {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(part)) == static_cast<uint8_t>(part);
}

// What adding a key already present does: nothing, replace the value, or raise.
enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };
