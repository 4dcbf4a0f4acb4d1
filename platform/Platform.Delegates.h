#pragma once
// A comparable method pointer: an object and one of its member functions. Events that are stored,
// compared and removed (listener lists, OnTimer, OnChange) use it; closures that are only called
// use std::function.
//   TNotifyEvent e = TNotifyEvent::Bind<&TFoo::Changed>(foo);
//   if (e) e(sender);
#include "Platform.Config.h"

#include <utility>

template <class TSignature>
class TDelegate;

template <class R, class... TArgs>
class TDelegate<R(TArgs...)> {
public:
  TDelegate() = default;
  TDelegate(std::nullptr_t) {}

  template <auto Method, class C>
  static TDelegate Bind(C* object) {
    TDelegate result;
    result.FObject = const_cast<void*>(static_cast<const void*>(object));
    result.FThunk = &Thunk<Method, C>;
    return result;
  }

  explicit operator bool() const noexcept { return FThunk != nullptr; }
  R operator()(TArgs... args) const { return FThunk(FObject, std::forward<TArgs>(args)...); }
  bool operator==(const TDelegate&) const = default;
  void* Object() const noexcept { return FObject; }

private:
  void* FObject = nullptr;
  R (*FThunk)(void*, TArgs...) = nullptr;

  // One function per bound method, so two delegates of the same method compare equal.
  template <auto Method, class C>
  static R Thunk(void* object, TArgs... args) {
    return (static_cast<C*>(object)->*Method)(std::forward<TArgs>(args)...);
  }
};

class TObject;
using TNotifyEvent = TDelegate<void(TObject* sender)>;
