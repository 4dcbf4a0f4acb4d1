/*
 * Reads a variant's value as an integer, a float or text. The numeric readers accept only the
 * types they can take and raise EVariantTypeCastError otherwise, while ToString has an answer for
 * every type.
 */
#include "Platform.Variants.h"

#include "Platform.Format.h"

namespace {

const wchar_t* TypeName(TVariantType type) {
  switch (type) {
    case TVariantType::Empty:
      return L"Empty";
    case TVariantType::Integer:
      return L"Int64";
    case TVariantType::Float:
      return L"Double";
    case TVariantType::String:
      return L"String";
  }
  return L"Unknown";
}

[[noreturn]] void CastError(TVariantType from, TVariantType to) {
  RaiseFmt<EVariantTypeCastError>(L"Could not convert variant of type (%s) into type (%s)", TypeName(from),
                                  TypeName(to));
}

}  // namespace

int64_t TVariant::AsInteger() const {
  if (const auto* value = std::get_if<int64_t>(&FValue))
    return *value;
  // No conversion is tried: a float or numeric text raises too. CastError does not return, so no
  // value is needed after it.
  CastError(Type(), TVariantType::Integer);
}

double TVariant::AsFloat() const {
  if (const auto* value = std::get_if<double>(&FValue))
    return *value;
  // Integers widen to double; beyond 2^53 in magnitude the result may be rounded.
  if (const auto* value = std::get_if<int64_t>(&FValue))
    return static_cast<double>(*value);
  CastError(Type(), TVariantType::Float);
}

std::wstring TVariant::ToString() const {
  switch (Type()) {
    case TVariantType::Empty:
      return std::wstring();
    case TVariantType::Integer:
      return IntToStr(std::get<int64_t>(FValue));
    case TVariantType::Float: {
      std::wstring text = Format(L"%g", std::get<double>(FValue));
      // The point becomes the current decimal separator, so with a comma 1.5 reads 1,5.
      const wchar_t separator = kpDecimalSeparator();
      for (wchar_t& c : text)
        if (c == L'.')
          c = separator;
      return text;
    }
    case TVariantType::String:
      return std::get<std::wstring>(FValue);
  }
  return std::wstring();
}
