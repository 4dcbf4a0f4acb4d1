#pragma once
// Checked text formatting with the class library's placeholder rules:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with type one of d u x e f g n p s, width and precision as digits or "*", and "%%" for "%".
// A placeholder that has no argument, or whose argument does not fit its type, raises
// EConvertError, and so does a width or precision above 4096 (written or taken from "*"). The
// format text is never handed to the printf family and its output stays near the size of its
// arguments, so a format that came from outside (a language file) can do no harm.
#include "Platform.Exceptions.h"

#include <concepts>
#include <initializer_list>
#include <span>

class TFormatArg {
public:
  enum class TKind { Signed, Unsigned, Float, String, Pointer };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t> && !std::same_as<T, char>)
  TFormatArg(T value) : FSize(sizeof(T)) {
    if constexpr (std::is_signed_v<T>) {
      FKind = TKind::Signed;
      FSigned = value;
    } else {
      FKind = TKind::Unsigned;
      FUnsigned = value;
    }
  }
  TFormatArg(double value) : FKind(TKind::Float), FFloat(value) {}
  TFormatArg(wchar_t value) : FKind(TKind::String), FChar(value), FString(&FChar, 1) {}
  TFormatArg(const wchar_t* value) : FKind(TKind::String), FString(value ? value : L"") {}
  TFormatArg(const std::wstring& value) : FKind(TKind::String), FString(value) {}
  TFormatArg(std::wstring_view value) : FKind(TKind::String), FString(value) {}
  template <class T>
  TFormatArg(T* value) : FKind(TKind::Pointer), FPointer(value) {}

  TFormatArg(const TFormatArg& other);
  TFormatArg& operator=(const TFormatArg&) = delete;

  TKind Kind() const noexcept { return FKind; }
  int64_t AsSigned() const noexcept { return FSigned; }
  uint64_t AsUnsigned() const noexcept;  // a signed value as its unsigned form of the same width
  double AsFloat() const noexcept { return FFloat; }
  std::wstring_view AsString() const noexcept { return FString; }
  const void* AsPointer() const noexcept { return FPointer; }
  bool IsInteger() const noexcept { return FKind == TKind::Signed || FKind == TKind::Unsigned; }

private:
  TKind FKind;
  size_t FSize = 0;
  union {
    int64_t FSigned;
    uint64_t FUnsigned;
    double FFloat;
    const void* FPointer;
  };
  wchar_t FChar = 0;
  std::wstring_view FString;
};

// Formats with a list of arguments (see the rules above).
std::wstring FormatList(std::wstring_view format, std::initializer_list<TFormatArg> args);
std::wstring FormatList(std::wstring_view format, std::span<const TFormatArg> args);

template <class... TArgs>
std::wstring Format(std::wstring_view format, const TArgs&... args) {
  return FormatList(format, {TFormatArg(args)...});
}

// Raises an exception of class E whose message is formatted.
template <class E, class... TArgs>
[[noreturn]] void RaiseFmt(std::wstring_view format, const TArgs&... args) {
  throw E(Format(format, args...));
}

// Small conversions used throughout.
std::wstring IntToStr(int64_t value);
std::wstring UIntToStr(uint64_t value);
std::wstring IntToHex(uint64_t value, int digits);

// The user's decimal separator, from the locale ('.' when it gives none), read through one
// replaceable function: Wine takes the locale from LANG, which every test run fixes, so tests
// answer another separator here. Only tests replace it.
using TDecimalSeparatorFunc = wchar_t (*)() noexcept;
wchar_t kpDecimalSeparator() noexcept;
// Makes Func the source (null puts the locale's back); answers the one it replaced.
TDecimalSeparatorFunc kpSetDecimalSeparatorFunc(TDecimalSeparatorFunc func) noexcept;
// A floating-point number in Text: blanks around, an optional sign, ASCII digits with at most one
// DecimalSeparator (digits on at least one side of it), an optional exponent ("e" or "E", a sign,
// digits). False, Value untouched, for anything else and for a value beyond a double.
bool kpTryTextToFloat(std::wstring_view text, wchar_t decimalSeparator, double& value);
// UTF-16 to UTF-8 and back, for logs and narrow interfaces; invalid input is replaced.
std::string kpWideToUtf8(std::wstring_view text);
std::wstring kpUtf8ToWide(std::string_view text);
