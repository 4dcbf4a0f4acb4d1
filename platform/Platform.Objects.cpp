/*
 * Walks class records for type tests and creation, and runs both ends of an object's life, where a
 * per-thread depth counter tells nested frees from the outermost one.
 */
#include "Platform.Objects.h"

#include "Platform.Threads.h"

bool TClassInfo::InheritsFrom(const TClassInfo* other) const noexcept {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
    if (c == other)
      return true;
  return false;
}

void PlatformDetail::RunAfterConstruction(TObject* object) {
  try {
    object->AfterConstruction();
  } catch (...) {
    // The constructor has finished, so unwinding would not destroy the object; plain delete does,
    // without BeforeDestruction.
    delete object;
    throw;
  }
}

TObject* TClassInfo::Create() const {
  if (Factory == nullptr)
    throw EInvalidOperation(std::wstring(L"Cannot create an instance of ") + Name);
  return Factory();
}

namespace {

thread_local int GFreeDepth = 0;

}  // namespace

void kpFree(TObject* object) noexcept {
  if (object == nullptr)
    return;
  if (GFreeDepth == 0) {
    try {
      object->CheckFree();
    } catch (...) {
      kpReportException(std::current_exception());
      return;
    }
  }
  // Raised before BeforeDestruction, so that frees made there or in destructors skip CheckFree.
  ++GFreeDepth;
  object->BeforeDestruction();
  delete object;
  --GFreeDepth;
}

TObject* PlatformDetail::ObjectOfClass(TObject* object, TClass cls) noexcept {
  return object != nullptr && object->InheritsFrom(cls) ? object : nullptr;
}
