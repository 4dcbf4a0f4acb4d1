#pragma once
// A comparable method pointer: an object and one of its member functions. Events that are stored,
// compared and removed (listener lists, OnTimer, OnChange) use it; closures that are only called
// use std::function.
//   TNotifyEvent e = TNotifyEvent::Bind<&TFoo::Changed>(foo);
//   if (e) e(sender);
#include "Platform.Config.h"

#include <utility>

namespace PlatformDetail {

// The class that declares a member function: the one whose subobject the delegate stores.
template <class TMethod>
struct TMethodClass;
template <class C, class R, class... TArgs>
struct TMethodClass<R (C::*)(TArgs...)> {
  using Type = C;
};
template <class C, class R, class... TArgs>
struct TMethodClass<R (C::*)(TArgs...) const> {
  using Type = const C;
};
template <class C, class R, class... TArgs>
struct TMethodClass<R (C::*)(TArgs...) noexcept> {
  using Type = C;
};
template <class C, class R, class... TArgs>
struct TMethodClass<R (C::*)(TArgs...) const noexcept> {
  using Type = const C;
};

}  // namespace PlatformDetail

template <class TSignature>
class TDelegate;

// Two delegates are equal when they call the same method on the same object, whether they were
// bound through a pointer to the object's own class or to a base class: the object is kept as the
// subobject of the class that declares the method, and the call goes through one function per
// method.
template <class R, class... TArgs>
class TDelegate<R(TArgs...)> {
public:
  TDelegate() = default;
  TDelegate(std::nullptr_t) {}

  template <auto Method, class C>
  static TDelegate Bind(C* object) {
    using TOwner = typename PlatformDetail::TMethodClass<decltype(Method)>::Type;
    TDelegate result;
    result.FObject = const_cast<void*>(static_cast<const void*>(static_cast<TOwner*>(object)));
    result.FThunk = &Thunk<Method, TOwner>;
    return result;
  }

  explicit operator bool() const noexcept { return FThunk != nullptr; }
  R operator()(TArgs... args) const { return FThunk(FObject, std::forward<TArgs>(args)...); }
  bool operator==(const TDelegate&) const = default;
  void* Object() const noexcept { return FObject; }

private:
  void* FObject = nullptr;
  R (*FThunk)(void*, TArgs...) = nullptr;

  template <auto Method, class C>
  static R Thunk(void* object, TArgs... args) {
    return (static_cast<C*>(object)->*Method)(std::forward<TArgs>(args)...);
  }
};

class TObject;
using TNotifyEvent = TDelegate<void(TObject* sender)>;
