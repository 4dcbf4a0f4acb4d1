#pragma once
// Access to the published properties of objects (Platform.TypInfo.h), for the code that copies,
// persists or searches settings generically. Nothing here keeps state.
#include "Platform.TypInfo.h"

#include <string_view>
#include <vector>

// The reflection type of a class: its record and its published properties.
class TRttiType {
public:
  TRttiType(TClass metaclass, const TPublishedProperties& properties) noexcept
      : FMetaclass(metaclass), FProperties(&properties) {}

  TClass MetaclassType() const noexcept { return FMetaclass; }
  const wchar_t* Name() const noexcept { return FMetaclass->Name; }
  // Ancestors' first, then the class's own in declaration order.
  const std::vector<const TPropInfo*>& GetProperties() const { return FProperties->Properties(); }
  // By name, ignoring the case of ASCII letters; null when there is none.
  const TPropInfo* GetProperty(std::wstring_view name) const { return FProperties->Find(name); }

private:
  TClass FMetaclass;
  const TPublishedProperties* FProperties;
};

class TRTTI {
public:
  TRTTI() = delete;

  // False for a null Object. Otherwise PropList := the published properties of its class (empty
  // when it publishes none) and the result is whether there are any.
  static bool GetPropList(TObject* object, std::vector<const TPropInfo*>& propList);
  // The reflection type of Object's class. EInvalidOperation "The %s has no RTTI info" (the class
  // name) when neither the class nor an ancestor publishes properties; EArgumentNilException for
  // a null Object.
  static TRttiType GetType(TObject* object);
};
