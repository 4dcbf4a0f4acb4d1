#include "Kelp.Classes.HashContainers.h"

#include "Kelp.Hashes.h"
#include "Kelp.Utils.Strings.h"

#include <cwchar>

void kpDuplicatesNotAllowed() { throw EListError(L"Duplicates not allowed"); }

void kpItemNotFound() { throw EListError(L"Item not found"); }

void kpInvalidClassTypecast() { throw EInvalidCast(L"Invalid class typecast"); }

int TKelpStringComparer::Compare(const std::wstring& s1, const std::wstring& s2) {
  return kpCompareStrings(s1, s2, FIgnoreCase);
}

bool TKelpStringComparer::Equals(const std::wstring& s1, const std::wstring& s2) {
  if (s1.size() != s2.size())
    return false;
  if (FIgnoreCase)
    return kpCompareStrings(s1, s2, true) == 0;
  return std::wmemcmp(s1.data(), s2.data(), s1.size()) == 0;
}

int32_t TKelpStringComparer::GetHashCode(const std::wstring& s) {
  if (s.empty())
    return 0;
  return TKelpHashBobJenkins::Calculate(FIgnoreCase ? kpUpperCase(s) : s);
}

int32_t TKelpObjectOrdinalComparer::GetHashCode(TObject* const& value) {
  auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  return static_cast<int32_t>(static_cast<uint32_t>((address >> 4) ^ (address >> 32)));
}

template class TKelpDictionary<TObject*, TObject*>;
template class TKelpDictionary<std::wstring, int32_t>;
template class TKelpHashSet<std::wstring>;
