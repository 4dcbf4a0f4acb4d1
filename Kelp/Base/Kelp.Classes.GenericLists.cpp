#include "Kelp.Classes.GenericLists.h"

#include "Platform.Format.h"

void kpListArgumentOutOfRange() { throw EArgumentOutOfRangeException(L"Argument out of range"); }

void kpListRangeOutOfRange(int index, int count, int listCount) {
  RaiseFmt<EArgumentOutOfRangeException>(L"Argument out of range [%d-%d] in %d", index, count, listCount);
}

template class TKelpEnumerable<IUnknown*>;
template class TKelpEnumerable<int32_t>;
template class TKelpEnumerable<std::wstring>;
template class TKelpListOf<IUnknown*>;
template class TKelpListOf<int32_t>;
template class TKelpListOf<std::wstring>;
