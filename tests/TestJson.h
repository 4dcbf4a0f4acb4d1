#pragma once
// A small JSON value: what the installer's test build answers a dump request with (its test
// hooks write it) and what the end-to-end driver reads. UTF-8 text outside, UTF-16 strings inside;
// numbers are doubles (exact for integers up to 2^53, so window handles and colours survive);
// an object keeps its members in the order they were set.
//
//   TJsonValue form = TJsonValue::Object();
//   form.Set(L"class", L"TWizardForm");
//   std::string text = form.Write();
//   TJsonValue read = TJsonValue::Parse(text);   read[L"class"].AsString()
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class TJsonValue {
public:
  enum class TKind : uint8_t { Null, Bool, Number, String, Array, Object };

  TJsonValue() = default;  // null
  TJsonValue(bool value) : FKind(TKind::Bool), FBool(value) {}
  template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TJsonValue(T value) : FKind(TKind::Number), FNumber(static_cast<double>(value)) {}
  TJsonValue(std::wstring value) : FKind(TKind::String), FString(std::move(value)) {}
  TJsonValue(const wchar_t* value) : TJsonValue(std::wstring(value)) {}
  static TJsonValue Array();
  static TJsonValue Object();

  TKind Kind() const noexcept { return FKind; }
  bool IsNull() const noexcept { return FKind == TKind::Null; }

  // The value of its kind; std::runtime_error "JSON value is not a <kind>" for another kind.
  bool AsBool() const;
  double AsNumber() const;
  // The number rounded to the nearest integer.
  int64_t AsInt() const;
  const std::wstring& AsString() const;

  // ---- Arrays (and the member values of an object, in order).
  // Appends to an array; std::runtime_error for another kind.
  void Push(TJsonValue value);
  // The elements of an array or the member values of an object; empty for anything else.
  const std::vector<TJsonValue>& Items() const noexcept { return FItems; }
  size_t Size() const noexcept { return FItems.size(); }
  // std::runtime_error "JSON index %u out of range" beyond the end.
  const TJsonValue& operator[](size_t index) const;

  // ---- Objects.
  // Sets Key (replacing a member of that name); std::runtime_error for another kind.
  void Set(const std::wstring& key, TJsonValue value);
  // The member's value; null when there is none or this value is no object.
  const TJsonValue* Find(const std::wstring& key) const noexcept;
  // The member's value; a null value when there is none.
  const TJsonValue& operator[](const std::wstring& key) const noexcept;
  const std::vector<std::wstring>& Keys() const noexcept { return FKeys; }

  // ---- Text.
  // Compact UTF-8 JSON. A number that is not finite is written as null.
  std::string Write() const;
  // Reads one value that fills Text but for white space; std::runtime_error naming what was wrong
  // and its byte offset for anything else (a depth beyond 256 included).
  static TJsonValue Parse(std::string_view text);

private:
  TKind FKind = TKind::Null;
  bool FBool = false;
  double FNumber = 0;
  std::wstring FString;
  std::vector<std::wstring> FKeys;  // an object's member names, beside their values in FItems
  std::vector<TJsonValue> FItems;

  void WriteTo(std::string& out) const;
};
