#include "Platform.Objects.h"

bool TClassInfo::InheritsFrom(const TClassInfo* other) const noexcept {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
    if (c == other)
      return true;
  return false;
}

TObject* TClassInfo::Create() const {
  if (Factory == nullptr)
    throw EInvalidOperation(std::wstring(L"Cannot create an instance of ") + Name);
  return Factory();
}

TClass TObject::StaticClassType() {
  static const TClassInfo info{L"TObject", nullptr, nullptr, &TObject::PublishedProperties};
  return &info;
}

void kpFree(TObject* object) noexcept {
  if (object == nullptr)
    return;
  object->BeforeDestruction();
  delete object;
}
