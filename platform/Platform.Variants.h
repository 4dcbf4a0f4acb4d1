#pragma once
// A small variant: empty, a 64-bit integer, a double or a text. It carries a value whose kind the
// receiver asks for (an edit's number or text, a dialog's answer). A plain value: copies copy.
#include "Platform.Exceptions.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>

PLATFORM_DECLARE_EXCEPTION(EVariantTypeCastError, Exception)

enum class TVariantType : uint8_t { Empty, Integer, Float, String };

class TVariant {
public:
  TVariant() noexcept = default;
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t> && !std::same_as<T, char> &&
             (std::is_signed_v<T> || sizeof(T) < sizeof(int64_t)))
  TVariant(T value) noexcept : FValue(static_cast<int64_t>(value)) {}
  TVariant(double value) noexcept : FValue(value) {}
  TVariant(std::wstring value) noexcept : FValue(std::move(value)) {}
  TVariant(const wchar_t* value) : FValue(std::wstring(value != nullptr ? value : L"")) {}

  TVariantType Type() const noexcept { return static_cast<TVariantType>(FValue.index()); }
  bool IsEmpty() const noexcept { return Type() == TVariantType::Empty; }
  // "Holds a float": a double.
  bool IsFloat() const noexcept { return Type() == TVariantType::Float; }
  // "Holds an ordinal": an integer.
  bool IsOrdinal() const noexcept { return Type() == TVariantType::Integer; }
  bool IsString() const noexcept { return Type() == TVariantType::String; }

  // The integer held; EVariantTypeCastError for any other kind.
  int64_t AsInteger() const;
  // The double held, or the integer held as a double; EVariantTypeCastError for empty and text.
  double AsFloat() const;
  // The value as text: empty for empty, an integer in decimal, a double in the general format
  // with 15 significant digits and the user's decimal separator (kpDecimalSeparator, "NAN",
  // "INF", "-INF" for the values that are no numbers), a text as it is. Never raises but for memory.
  std::wstring ToString() const;

  // The same kind and the same value (a NaN equals nothing).
  bool operator==(const TVariant& other) const = default;

private:
  std::variant<std::monostate, int64_t, double, std::wstring> FValue;
};
