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
#include "Platform.Interfaces.h"

#include <compare>
#include <cstring>
#include <string>
#include <type_traits>

template <class T>
struct IComparer : public IUnknown {
  virtual int Compare(const T& left, const T& right) = 0;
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
