/*
 * Finds published properties by the object's class; with no object or no record of them
 * GetPropList returns false and an empty list, while GetType throws.
 */
#include "Kelp.Utils.RTTI.h"

#include "Platform.Format.h"

bool TRTTI::GetPropList(TObject* object, std::vector<const TPropInfo*>& propList) {
  // Clearing first keeps entries of an earlier call out of a false result.
  propList.clear();
  if (object == nullptr)
    return false;
  if (const TPublishedProperties* properties = kpGetPublishedProperties(object->ClassType()))
    propList = properties->Properties();
  return !propList.empty();
}

TRttiType TRTTI::GetType(TObject* object) {
  if (object == nullptr)
    throw EArgumentNilException(L"Object");
  const TPublishedProperties* properties = kpGetPublishedProperties(object->ClassType());
  if (properties == nullptr)
    RaiseFmt<EInvalidOperation>(L"The %s has no RTTI info", object->ClassName());
  return TRttiType(object->ClassType(), *properties);
}
