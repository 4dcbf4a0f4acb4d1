#pragma once
// The root of the object model.
//
// Lifecycle of every TObject descendant:
//   T* p = New<T>(args...);   constructs, then AfterConstruction() with full virtual dispatch
//   kpFree(p);                BeforeDestruction() with full virtual dispatch, then delete
// Work that must reach an override at the end of an object's life belongs in BeforeDestruction,
// never in a base destructor. TOwned<T> is a unique_ptr that frees through kpFree.
//
// Every class carries a class record (name, parent, factory) declared by PLATFORM_CLASS, so class
// references, ClassName() and InheritsFrom() work as the library expects. Only the families that
// are created from class records (PLATFORM_CREATABLE_BY_CLASS) have a factory in them.
//
// Any object can take messages (controls and their windowless elements do): Dispatch hands a
// message to the handler its class has for it, and what no class of the object handles reaches
// DefaultHandler. A class that handles messages overrides Dispatch with a message table
// (kpDispatchMessage, Platform.Messages.h) and passes the rest to inherited::Dispatch.
#include "Platform.Exceptions.h"
#include "Platform.Messages.h"

#include <memory>
#include <type_traits>
#include <utility>

class TObject;
class TPublishedProperties;

// A literal type: every class record is constant data, made when the program is loaded, so
// reading one is the load of an address and needs no guarded initialisation.
struct TClassInfo {
  const wchar_t* Name;
  const TClassInfo* Parent;
  // Creates a default-constructed instance (with AfterConstruction); null for abstract classes
  // and for those not declared PLATFORM_CREATABLE_BY_CLASS (nor derived from one that is).
  TObject* (*Factory)();
  // The published properties of the class (Platform.TypInfo.h): the table of the class or of its
  // nearest ancestor that declares one; null when none does.
  const TPublishedProperties* (*Published)();

  bool InheritsFrom(const TClassInfo* other) const noexcept;
  TObject* Create() const;  // raises EInvalidOperation for a class without factory
};
using TClass = const TClassInfo*;

namespace PlatformDetail {
// Runs Object's AfterConstruction; when it raises, deletes Object and raises on. One function for
// every class, so that New<T> needs no handler of its own.
void RunAfterConstruction(TObject* object);
}  // namespace PlatformDetail

template <class T, class... TArgs>
T* New(TArgs&&... args) {
  T* object = new T(std::forward<TArgs>(args)...);
  PlatformDetail::RunAfterConstruction(object);
  return object;
}

namespace PlatformDetail {
template <class T>
TObject* DefaultFactory() {
  if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>)
    return nullptr;
  else
    return New<T>();
}
template <class T>
concept CreatableByClass = T::PlatformCreatableByClass;
template <class T>
constexpr TObject* (*FactoryOf())() {
  if constexpr (!CreatableByClass<T> || std::is_abstract_v<T> || !std::is_default_constructible_v<T>)
    return nullptr;
  else
    return &DefaultFactory<T>;
}
// The class record of T, constant-initialised from what PLATFORM_CLASS declares in T.
template <class T>
inline constexpr TClassInfo ClassInfo = T::PlatformClassInfo();
}  // namespace PlatformDetail

// Declares the class record of Class (named DisplayName, e.g. L"TKelpListOf<T>") and its access.
// PlatformClassInfo is only for PlatformDetail::ClassInfo: its body sees Class complete, so the
// factory can ask whether Class is abstract.
#define PLATFORM_CLASS_NAMED(Class, Base, DisplayName)                                           \
public:                                                                                          \
  using inherited = Base;                                                                        \
  using TThisClass = Class;                                                                      \
  static constexpr TClassInfo PlatformClassInfo() {                                              \
    return {DisplayName, Base::StaticClassType(), ::PlatformDetail::FactoryOf<Class>(),          \
            &Class::PublishedProperties};                                                        \
  }                                                                                              \
  static constexpr TClass StaticClassType() { return &::PlatformDetail::ClassInfo<Class>; }      \
  TClass ClassType() const override { return StaticClassType(); }                                \
                                                                                                 \
private:

#define PLATFORM_CLASS(Class, Base) PLATFORM_CLASS_NAMED(Class, Base, L## #Class)

// Declares, after PLATFORM_CLASS in the root of a family that is created from class records
// (TClassInfo::Create: a class the caller chose, one found by name in the class registry), that the
// root and every class derived from it have a factory. The records of other classes have none: a
// factory is the one reference to a class's constructor that holds the class's code in every
// program, whether or not the program makes one.
#define PLATFORM_CREATABLE_BY_CLASS                 \
public:                                             \
  static constexpr bool PlatformCreatableByClass = true; \
                                                    \
private:

class TObject {
public:
  using TThisClass = TObject;

  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static constexpr TClassInfo PlatformClassInfo() {
    return {L"TObject", nullptr, nullptr, &TObject::PublishedProperties};
  }
  static constexpr TClass StaticClassType() { return &PlatformDetail::ClassInfo<TObject>; }
  virtual TClass ClassType() const { return StaticClassType(); }
  // A class that publishes properties declares its own (Platform.TypInfo.h); TObject has none.
  static const TPublishedProperties* PublishedProperties() { return nullptr; }
  const wchar_t* ClassName() const { return ClassType()->Name; }
  bool InheritsFrom(TClass cls) const { return ClassType()->InheritsFrom(cls); }

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}
  // Asked by kpFree before anything is destroyed: raising refuses the free. An object that owns
  // others asks them too, since the free would destroy them. Nothing here.
  virtual void CheckFree() const {}

  // The handler of the message's class, else DefaultHandler.
  virtual void Dispatch(TMessage& message) { DefaultHandler(message); }
  // What a message no class handles gets; nothing here (Result stays as it is).
  virtual void DefaultHandler(TMessage& message) {}

  // Interface lookup for objects that implement COM-style interfaces: true and the interface in
  // Obj when the object answers Iid. Classes that implement IUnknown answer from QueryInterface.
  virtual bool GetInterface(REFIID iid, void** obj) {
    *obj = nullptr;
    return false;
  }
};

// Frees an object: CheckFree, BeforeDestruction, then delete. Null is ignored. What CheckFree
// raises goes to ApplicationHandleException and leaves the object untouched (still held by its
// owner). Only the outermost free asks: what it destroys on the way was asked with it.
void kpFree(TObject* object) noexcept;

// Frees the object in Field and sets the field to null first, so nothing sees a dangling value.
template <class T>
void kpFreeAndNil(T*& field) noexcept {
  T* object = field;
  field = nullptr;
  kpFree(object);
}

struct TObjectDeleter {
  void operator()(TObject* object) const noexcept { kpFree(object); }
};
template <class T>
using TOwned = std::unique_ptr<T, TObjectDeleter>;

template <class T, class... TArgs>
TOwned<T> MakeOwned(TArgs&&... args) {
  return TOwned<T>(New<T>(std::forward<TArgs>(args)...));
}

// A new instance of Cls (TClassInfo::Create) as a T: EInvalidCast "Invalid class typecast" when Cls
// is not T nor derived from it, before anything is made.
template <class T>
T* kpCreateAs(TClass cls) {
  if (!cls->InheritsFrom(T::StaticClassType()))
    throw EInvalidCast(L"Invalid class typecast");
  return static_cast<T*>(cls->Create());
}

// Checked down-cast by class record: EInvalidCast "Invalid class typecast" when Object is not a T.
template <class T>
T* kpAs(TObject* object) {
  if (object == nullptr)
    return nullptr;
  if (!object->InheritsFrom(T::StaticClassType()))
    throw EInvalidCast(L"Invalid class typecast");
  return static_cast<T*>(object);
}

// Checked down-cast by class record, the build's dynamic_cast (it has no C++ run-time type
// information): Object as a T, or null when Object is null or no T. T must declare its own
// PLATFORM_CLASS, since a class without one would answer with its base's record.
template <class T>
concept kpDeclaresPlatformClass = std::is_same_v<typename T::TThisClass, T>;

namespace PlatformDetail {
TObject* ObjectOfClass(TObject* object, TClass cls) noexcept;
}
template <kpDeclaresPlatformClass T>
T* kpDynamicCast(TObject* object) noexcept {
  return static_cast<T*>(PlatformDetail::ObjectOfClass(object, T::StaticClassType()));
}
template <kpDeclaresPlatformClass T>
const T* kpDynamicCast(const TObject* object) noexcept {
  return kpDynamicCast<T>(const_cast<TObject*>(object));
}
