#pragma once
// Building skin resource collections in a test.
#include "Kelp.UI.Resources.Collections.h"

#include <cstdint>
#include <string>

// Adds a colour resource with the ID and the ARGB value.
inline TKelpResourceCollectionItem* AddColor(TKelpCustomResourceCollection* collection, const std::wstring& id,
                                             uint32_t value) {
  TKelpResourceCollectionItem* item = collection->Items()->Add();
  item->SetResourceClassName(L"Color");
  static_cast<TKelpResourceColor*>(item->Resource())->SetValue(value);
  item->SetID(id);
  return item;
}
