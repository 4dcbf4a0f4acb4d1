/*
 * Exercises the object model: class records and their ancestry, creation through a record,
 * delegate comparison, casts decided by class record, and reference-counted interfaces. The animal
 * classes report their hooks and method calls by appending lines to the shared gEvents vector, and
 * tests compare that vector whole, so order and count matter as much as content. Since gEvents is
 * global and objects made elsewhere write to it too, a test must clear it just before the calls it
 * wants to observe. Rules about records and castable types are held by static_assert, so breaking
 * one stops the build instead of failing a test.
 */
#include "Platform.Delegates.h"
#include "Platform.Interfaces.h"
#include "TestSupport.h"

#include <type_traits>
#include <vector>

namespace {

std::vector<std::wstring> gEvents;

// The creatable mark here also serves TDog, which does not repeat it: the factory test creates a
// TDog through its record. TSquare has no such mark among its shown ancestors, and its Factory is
// null.
class TAnimal : public TObject {
  PLATFORM_CLASS(TAnimal, TObject)
  PLATFORM_CREATABLE_BY_CLASS
public:
  // ClassName() gives the object's actual class, so the same method called on a TListeningDog
  // through a TAnimal pointer writes "TListeningDog eats 1".
  void Eat(int times) { gEvents.push_back(std::wstring(ClassName()) + L" eats " + std::to_wstring(times)); }
  void AfterConstruction() override { gEvents.push_back(std::wstring(L"after ") + ClassName()); }
  void BeforeDestruction() override { gEvents.push_back(std::wstring(L"before ") + ClassName()); }
};

class TDog : public TAnimal {
  PLATFORM_CLASS(TDog, TAnimal)
public:
  void Bark(int times) { gEvents.push_back(L"bark " + std::to_wstring(times)); }
  // Has the same signature as Bark, so two delegates on one dog can differ in nothing but the
  // method.
  void Wag(int times) { gEvents.push_back(L"wag " + std::to_wstring(times)); }
};

class TObjectShape : public TObject {
  PLATFORM_CLASS(TObjectShape, TObject)
public:
  virtual int Sides() const = 0;
};

// Concrete, but of no family made from class records.
class TSquare : public TObjectShape {
  PLATFORM_CLASS(TSquare, TObjectShape)
public:
  int Sides() const override { return 4; }
};

TEST(PlatformObjects, ClassRecordsNameTheClassAndItsAncestors) {
  TOwned<TDog> dog = MakeOwned<TDog>();
  EXPECT_STREQ(L"TDog", dog->ClassName());
  EXPECT_TRUE(dog->InheritsFrom(TAnimal::StaticClassType()));
  EXPECT_TRUE(dog->InheritsFrom(TObject::StaticClassType()));
  // The reverse question must be false: ancestry runs from a class up to its parents, not down.
  EXPECT_FALSE(TAnimal::StaticClassType()->InheritsFrom(TDog::StaticClassType()));
  EXPECT_EQ(TAnimal::StaticClassType(), TDog::StaticClassType()->Parent);
  EXPECT_EQ(dog.get(), kpAs<TAnimal>(dog.get()));
  TOwned<TAnimal> animal = MakeOwned<TAnimal>();
  // The object's real class is TAnimal, so the checked cast raises. kpDynamicCast answers the same
  // mismatch with null instead.
  EXPECT_THROW_MSG(kpAs<TDog>(animal.get()), EInvalidCast, L"Invalid class typecast");
}

// Class records are constant data: no class needs a run-time initialisation of its record.
constexpr TClass kDogClass = TDog::StaticClassType();
// Walks the chain one link at a time: TDog to TAnimal, TAnimal to TObject, and TObject to null,
// which ends any walk up the ancestors.
static_assert(kDogClass->Parent == TAnimal::StaticClassType());
static_assert(kDogClass->Parent->Parent == TObject::StaticClassType());
static_assert(TObject::StaticClassType()->Parent == nullptr);
// Null for two different reasons: TObjectShape is abstract and cannot be instantiated, while
// TSquare is concrete but its family is not marked as creatable.
static_assert(TObjectShape::StaticClassType()->Factory == nullptr);
static_assert(TSquare::StaticClassType()->Factory == nullptr);

// Interfaces are views: nothing destroys an object through one, so they need no virtual destructor.
static_assert(!std::is_destructible_v<IPlatformUnknown>);
static_assert(!std::has_virtual_destructor_v<IPlatformUnknown>);

TEST(PlatformObjects, FactoriesCreateThroughTheClassRecord) {
  gEvents.clear();
  TClass cls = TDog::StaticClassType();
  // Create returns a bare pointer that the caller must free. kpFree also runs BeforeDestruction,
  // which gives the second event expected below.
  TObject* made = cls->Create();
  EXPECT_STREQ(L"TDog", made->ClassName());
  kpFree(made);
  EXPECT_EQ((std::vector<std::wstring>{L"after TDog", L"before TDog"}), gEvents);
  EXPECT_EQ(nullptr, TObjectShape::StaticClassType()->Factory);  // abstract classes have none
  // A record without a factory must raise here rather than call through its null Factory.
  EXPECT_THROW(TObjectShape::StaticClassType()->Create(), EInvalidOperation);
  EXPECT_THROW_MSG(TSquare::StaticClassType()->Create(), EInvalidOperation, L"Cannot create an instance of TSquare");
  // TAnimal can be created, but the result would not be a TDog, so the request is refused. The
  // opposite case below is allowed because a TDog is a TAnimal.
  EXPECT_THROW_MSG(kpCreateAs<TDog>(TAnimal::StaticClassType()), EInvalidCast, L"Invalid class typecast");
  TOwned<TAnimal> animal(kpCreateAs<TAnimal>(TDog::StaticClassType()));
  EXPECT_STREQ(L"TDog", animal->ClassName());
}

// Raises from AfterConstruction and notes its destruction, which New must not skip.
class TRefusingAnimal : public TAnimal {
  PLATFORM_CLASS(TRefusingAnimal, TAnimal)
public:
  ~TRefusingAnimal() override { gEvents.push_back(L"destroyed"); }
  // Replaces the inherited hook without calling it, so no "after" line is written before the
  // error.
  void AfterConstruction() override { throw EInvalidOperation(L"refused"); }
};

TEST(PlatformObjects, AnObjectWhoseAfterConstructionRaisesIsDestroyedAndTheErrorGoesOn) {
  gEvents.clear();
  // New and the record's Create are separate entry points, and both must clean up. One "destroyed"
  // for each gives the two expected entries; a leak would leave fewer and a double destruction
  // more.
  EXPECT_THROW_MSG(New<TRefusingAnimal>(), EInvalidOperation, L"refused");
  EXPECT_THROW_MSG(TRefusingAnimal::StaticClassType()->Create(), EInvalidOperation, L"refused");
  EXPECT_EQ((std::vector<std::wstring>{L"destroyed", L"destroyed"}), gEvents);  // no BeforeDestruction
}

TEST(PlatformObjects, DelegatesCompareByObjectAndMethod) {
  // Two dogs of the same class let the comparisons vary the object while the method stays the
  // same, and the other way round.
  TOwned<TDog> a = MakeOwned<TDog>(), b = MakeOwned<TDog>();
  using TEvent = TDelegate<void(int)>;
  TEvent barkA = TEvent::Bind<&TDog::Bark>(a.get());
  EXPECT_TRUE(barkA == TEvent::Bind<&TDog::Bark>(a.get()));
  EXPECT_FALSE(barkA == TEvent::Bind<&TDog::Wag>(a.get()));
  EXPECT_FALSE(barkA == TEvent::Bind<&TDog::Bark>(b.get()));
  // A delegate bound to nothing tests as false.
  EXPECT_FALSE(TEvent());
  gEvents.clear();
  barkA(3);
  EXPECT_EQ(std::vector<std::wstring>{L"bark 3"}, gEvents);
}

// A listener part behind another base, so its subobject does not start where the object does.
class TListening {
public:
  virtual ~TListening() = default;
  void Heard(int times) { gEvents.push_back(L"heard " + std::to_wstring(times) + L" by " + FName); }

protected:
  std::wstring FName = L"listener";
};

class TListeningDog : public TDog, public TListening {
  PLATFORM_CLASS(TListeningDog, TDog)
};

// Removing a listener must find it however it was bound: through the object's own class or a base.
TEST(PlatformObjects, DelegatesOfOneObjectAndMethodAreEqualThroughBaseAndDerivedPointers) {
  TOwned<TListeningDog> dog = MakeOwned<TListeningDog>();
  using TEvent = TDelegate<void(int)>;
  TAnimal* asAnimal = dog.get();
  // The conversion moves the address to the TListening part, so this pointer and dog.get() hold
  // different addresses for one object. The delegates below can be equal only if Bind brings both
  // to the same target.
  TListening* asListening = dog.get();
  EXPECT_TRUE(TEvent::Bind<&TAnimal::Eat>(dog.get()) == TEvent::Bind<&TAnimal::Eat>(asAnimal));
  EXPECT_TRUE(TEvent::Bind<&TListening::Heard>(dog.get()) == TEvent::Bind<&TListening::Heard>(asListening));
  // Naming the method through the derived class names the same method.
  EXPECT_TRUE(TEvent::Bind<&TListeningDog::Heard>(dog.get()) == TEvent::Bind<&TListening::Heard>(asListening));
  EXPECT_FALSE(TEvent::Bind<&TAnimal::Eat>(dog.get()) == TEvent::Bind<&TDog::Bark>(dog.get()));
  gEvents.clear();
  // Heard reads FName through its this pointer, so the text "listener" comes out only if the call
  // arrives with the address of the TListening part and not that of the whole object.
  TEvent::Bind<&TListening::Heard>(dog.get())(2);
  TEvent::Bind<&TAnimal::Eat>(asAnimal)(1);
  EXPECT_EQ((std::vector<std::wstring>{L"heard 2 by listener", L"TListeningDog eats 1"}), gEvents);
}

// No PLATFORM_CLASS of its own: its class record would be TDog's, so no cast may target it.
class TPuppy : public TDog {};

// Turns "does this cast compile" into a constant. It yields false only when kpDynamicCast rejects
// the type in its declaration; an assertion inside the function body would break the build here
// instead.
template <class T>
constexpr bool kCastableTo = requires(TObject* object) { kpDynamicCast<T>(object); };
static_assert(kCastableTo<TDog> && kCastableTo<TObject>);
static_assert(!kCastableTo<TPuppy> && !kCastableTo<const TDog>);

// Gives casts to different classes one common signature, so the table below can hold them as plain
// function pointers.
template <class T>
TObject* CastTo(TObject* object) {
  return kpDynamicCast<T>(object);
}
template <class T>
const TObject* ConstCastTo(const TObject* object) {
  return kpDynamicCast<T>(object);
}

TEST(PlatformObjects, DynamicCastsAnswerByClassRecord) {
  TOwned<TDog> dog = MakeOwned<TDog>();
  TOwned<TAnimal> animal = MakeOwned<TAnimal>();
  TOwned<TListeningDog> listening = MakeOwned<TListeningDog>();
  struct TCase {
    const char* Name;
    TObject* Object;
    TObject* (*Cast)(TObject*);
    const TObject* (*ConstCast)(const TObject*);
    // Serves both casts: the const and the non-const form must give the same address, or null
    // where the object's class is neither the target nor derived from it.
    TObject* Expected;
  };
  const TCase cases[] = {
      {"same class", dog.get(), CastTo<TDog>, ConstCastTo<TDog>, dog.get()},
      {"base to derived", static_cast<TAnimal*>(dog.get()), CastTo<TDog>, ConstCastTo<TDog>, dog.get()},
      {"to a base", dog.get(), CastTo<TAnimal>, ConstCastTo<TAnimal>, dog.get()},
      {"to the root", dog.get(), CastTo<TObject>, ConstCastTo<TObject>, dog.get()},
      {"a base that is no derived", animal.get(), CastTo<TDog>, ConstCastTo<TDog>, nullptr},
      {"a class further down", dog.get(), CastTo<TListeningDog>, ConstCastTo<TListeningDog>, nullptr},
      {"with a second base", listening.get(), CastTo<TListeningDog>, ConstCastTo<TListeningDog>, listening.get()},
      {"unrelated", dog.get(), CastTo<TObjectShape>, ConstCastTo<TObjectShape>, nullptr},
      {"null", nullptr, CastTo<TDog>, ConstCastTo<TDog>, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, c.Cast(c.Object));
    EXPECT_EQ(c.Expected, c.ConstCast(c.Object));
  }
  const TObject* constDog = dog.get();
  // ConstCastTo returns a const pointer whatever the cast yields, so it would hide a cast that
  // dropped const. The exact result type is therefore checked here.
  static_assert(std::is_same_v<decltype(kpDynamicCast<TDog>(constDog)), const TDog*>);
  EXPECT_EQ(dog.get(), kpDynamicCast<TDog>(constDog));
}

class TCounted : public TInterfacedObject {
  PLATFORM_CLASS(TCounted, TInterfacedObject)
public:
  // The flag belongs to the caller and must outlive the object, because the destructor writes
  // through this pointer.
  explicit TCounted(bool* freed) : FFreed(freed) {}
  ~TCounted() override { *FFreed = true; }

private:
  bool* FFreed;
};

TEST(PlatformObjects, CountedObjectsFreeThemselvesWithTheLastReference) {
  bool freed = false;
  {
    TInterfacePtr<IUnknown> first(New<TCounted>(&freed));
    TInterfacePtr<IUnknown> second = first;
    // COM identity: two references to one object must lead to the same IUnknown pointer, even if
    // they were obtained through different interfaces.
    EXPECT_EQ(first.Get(), kpCanonicalUnknown(second.Get()));
    // Drops one of two references, so the object must survive. The end of the block releases the
    // second and frees it.
    first.Reset();
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

}  // namespace
