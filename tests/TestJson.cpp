/*
 * Implements the JSON value, its writer and its reader. Parse runs a TJsonReader over the text,
 * which builds the tree by recursion through ReadValue; Write walks the tree the same way through
 * WriteTo, appending to one string. Text changes between UTF-8 and UTF-16 only in Utf8 and Wide.
 * An object keeps names in FKeys and values in FItems at equal indexes, and an array uses FItems
 * alone. Bad text and access to the wrong kind are reported as std::runtime_error.
 */
#include "TestJson.h"

#include "Platform.Config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

const char* KindName(TJsonValue::TKind kind) {
  switch (kind) {
    case TJsonValue::TKind::Null: return "null";
    case TJsonValue::TKind::Bool: return "boolean";
    case TJsonValue::TKind::Number: return "number";
    case TJsonValue::TKind::String: return "string";
    case TJsonValue::TKind::Array: return "array";
    case TJsonValue::TKind::Object: return "object";
  }
  return "value";
}

void Expect(TJsonValue::TKind actual, TJsonValue::TKind wanted) {
  if (actual != wanted)
    throw std::runtime_error(std::string("JSON value is not a ") + KindName(wanted) + " but a " + KindName(actual));
}

std::string Utf8(const std::wstring& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text has to be answered here.
  // The first call below only measures; the second fills the buffer. Passing the length keeps
  // embedded nulls and leaves out a terminator.
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring Wide(std::string_view text) {
  if (text.empty())
    return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

void WriteString(std::string& out, const std::wstring& text) {
  out += '"';
  for (const char c : Utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes of multi-byte UTF-8 characters are 0x80 and above, which a signed char holds as
        // negative numbers. Without the cast they would count as control characters and be
        // escaped; with it they are copied as they are.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void WriteNumber(std::string& out, double value) {
  // JSON has no notation for infinity or NaN. Such a number reads back as null, on which AsNumber
  // throws.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  // Whole numbers below 2^53 are written without exponent or fraction, 3 as "3". The rest get 17
  // significant digits, enough to read back the same double: 0.1 becomes 0.10000000000000001. The
  // longest result has 24 characters and fits the buffer.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.17g", value);
  out += text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive descent reader with a single position, FPos, which the read methods leave just past
// what they consumed. It holds only a view, so the text must outlive the reader.
class TJsonReader {
public:
  explicit TJsonReader(std::string_view text) : FText(text) {}

  TJsonValue ReadDocument() {
    TJsonValue value = ReadValue(0);
    SkipSpace();
    if (FPos != FText.size())
      Fail("text after the value");
    return value;
  }

private:
  // Bounds the recursion, and with it the stack used by hostile or broken nesting. The outermost
  // value has depth 0.
  static constexpr int kMaxDepth = 256;
  std::string_view FText;
  size_t FPos = 0;

  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(FPos));
  }

  void SkipSpace() {
    while (FPos < FText.size() && IsSpace(FText[FPos]))
      ++FPos;
  }

  // Skips white space first and fails at the end of the text, so the callers get a real character
  // and FPos stands on it.
  char Peek() {
    SkipSpace();
    if (FPos == FText.size())
      Fail("unexpected end");
    return FText[FPos];
  }

  void ExpectChar(char c) {
    if (Peek() != c)
      Fail((std::string("expected '") + c + "'").c_str());
    ++FPos;
  }

  bool TakeWord(std::string_view word) {
    // substr cuts off at the end of the text, so a remainder shorter than the word compares
    // unequal. What follows the word is not looked at here: in "truex" the x is refused by whoever
    // reads next.
    if (FText.substr(FPos, word.size()) != word)
      return false;
    FPos += word.size();
    return true;
  }

  TJsonValue ReadValue(int depth) {
    if (depth > kMaxDepth)
      Fail("nesting too deep");
    const char c = Peek();
    if (c == '{')
      return ReadObject(depth);
    if (c == '[')
      return ReadArray(depth);
    if (c == '"')
      return TJsonValue(ReadString());
    if (TakeWord("true"))
      return TJsonValue(true);
    if (TakeWord("false"))
      return TJsonValue(false);
    if (TakeWord("null"))
      return TJsonValue();
    // Whatever matched nothing above ends up here, so "tru" is reported as "expected a value".
    return TJsonValue(ReadNumber());
  }

  TJsonValue ReadObject(int depth) {
    TJsonValue object = TJsonValue::Object();
    ExpectChar('{');
    if (Peek() == '}') {
      ++FPos;
      return object;
    }
    for (;;) {
      // Checked again after a comma, so a trailing comma as in {"a":1,} is refused.
      if (Peek() != '"')
        Fail("expected a member name");
      std::wstring key = ReadString();
      ExpectChar(':');
      // Set replaces an equal name: {"a":1,"b":2,"a":3} yields a = 3, still before b.
      object.Set(key, ReadValue(depth + 1));
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      ExpectChar('}');
      return object;
    }
  }

  TJsonValue ReadArray(int depth) {
    TJsonValue array = TJsonValue::Array();
    ExpectChar('[');
    if (Peek() == ']') {
      ++FPos;
      return array;
    }
    for (;;) {
      array.Push(ReadValue(depth + 1));
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      ExpectChar(']');
      return array;
    }
  }

  int HexDigit(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    Fail("bad \\u escape");
  }

  // The raw bytes between escapes are UTF-8; an escape \uXXXX is one UTF-16 unit, so a surrogate
  // pair written as two escapes becomes the pair again.
  std::wstring ReadString() {
    ++FPos;  // the opening quote
    std::wstring result;
    // Start of the plain bytes not yet converted. They are converted as a whole run, since a
    // multi-byte character cut apart would not decode. In ab\ncd, "ab" is converted at the
    // backslash, the line feed is appended, and "cd" follows at the closing quote.
    size_t run = FPos;
    for (;;) {
      if (FPos >= FText.size())
        Fail("unterminated string");
      const char c = FText[FPos];
      if (c == '"')
        break;
      if (static_cast<unsigned char>(c) < 0x20)
        Fail("control character in a string");
      if (c != '\\') {
        ++FPos;
        continue;
      }
      result += Wide(FText.substr(run, FPos - run));
      if (++FPos >= FText.size())
        Fail("unterminated string");
      const char escape = FText[FPos++];
      switch (escape) {
        case '"': result += L'"'; break;
        case '\\': result += L'\\'; break;
        case '/': result += L'/'; break;
        case 'b': result += L'\b'; break;
        case 'f': result += L'\f'; break;
        case 'n': result += L'\n'; break;
        case 'r': result += L'\r'; break;
        case 't': result += L'\t'; break;
        case 'u': {
          if (FPos + 4 > FText.size())
            Fail("bad \\u escape");
          unsigned unit = 0;
          // For 0041 the unit goes 0, 0, 4, 65, which is the letter A.
          for (int i = 0; i < 4; ++i)
            unit = unit * 16 + static_cast<unsigned>(HexDigit(FText[FPos++]));
          result += static_cast<wchar_t>(unit);
          break;
        }
        default: Fail("bad escape");
      }
      run = FPos;
    }
    result += Wide(FText.substr(run, FPos - run));
    ++FPos;  // the closing quote
    return result;
  }

  double ReadNumber() {
    const size_t start = FPos;
    if (FPos < FText.size() && FText[FPos] == '-')
      ++FPos;
    // Takes a run of digits and tells whether there was at least one, which is what refuses "-",
    // "1." and "1e".
    const auto digits = [&] {
      const size_t first = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9')
        ++FPos;
      return FPos > first;
    };
    if (!digits())
      Fail("expected a value");
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      if (!digits())
        Fail("bad number");
    }
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-'))
        ++FPos;
      if (!digits())
        Fail("bad number");
    }
    // strtod needs a terminating null, which the view does not promise, so the number is copied
    // out first.
    return std::strtod(std::string(FText.substr(start, FPos - start)).c_str(), nullptr);
  }
};

}  // namespace

TJsonValue TJsonValue::Array() {
  TJsonValue value;
  value.FKind = TKind::Array;
  return value;
}

TJsonValue TJsonValue::Object() {
  TJsonValue value;
  value.FKind = TKind::Object;
  return value;
}

bool TJsonValue::AsBool() const {
  Expect(FKind, TKind::Bool);
  return FBool;
}

double TJsonValue::AsNumber() const {
  Expect(FKind, TKind::Number);
  return FNumber;
}

// llround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t TJsonValue::AsInt() const { return static_cast<int64_t>(std::llround(AsNumber())); }

const std::wstring& TJsonValue::AsString() const {
  Expect(FKind, TKind::String);
  return FString;
}

void TJsonValue::Push(TJsonValue value) {
  Expect(FKind, TKind::Array);
  FItems.push_back(std::move(value));
}

const TJsonValue& TJsonValue::operator[](size_t index) const {
  // No check of the kind is needed: values other than arrays and objects have no items, so any
  // index throws.
  if (index >= FItems.size())
    throw std::runtime_error("JSON index " + std::to_string(index) + " out of range");
  return FItems[index];
}

void TJsonValue::Set(const std::wstring& key, TJsonValue value) {
  Expect(FKind, TKind::Object);
  // A linear search, which keeps the members in the order they were set. Names and values are
  // appended together below; adding to one vector alone would pair names with the wrong values.
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (FKeys[i] == key) {
      FItems[i] = std::move(value);
      return;
    }
  FKeys.push_back(key);
  FItems.push_back(std::move(value));
}

const TJsonValue* TJsonValue::Find(const std::wstring& key) const noexcept {
  if (FKind != TKind::Object)
    return nullptr;
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (FKeys[i] == key)
      return &FItems[i];
  return nullptr;
}

const TJsonValue& TJsonValue::operator[](const std::wstring& key) const noexcept {
  // One shared null that lives as long as the program, so the returned reference stays valid.
  // Since Find answers nullptr on a value that is no object, lookups can be chained:
  // value[L"a"][L"b"] is null when a is missing.
  static const TJsonValue null;
  const TJsonValue* value = Find(key);
  return value != nullptr ? *value : null;
}

std::string TJsonValue::Write() const {
  std::string out;
  WriteTo(out);
  return out;
}

void TJsonValue::WriteTo(std::string& out) const {
  switch (FKind) {
    case TKind::Null: out += "null"; break;
    case TKind::Bool: out += FBool ? "true" : "false"; break;
    case TKind::Number: WriteNumber(out, FNumber); break;
    case TKind::String: WriteString(out, FString); break;
    case TKind::Array:
      out += '[';
      for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0)
          out += ',';
        FItems[i].WriteTo(out);
      }
      out += ']';
      break;
    case TKind::Object:
      out += '{';
      for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0)
          out += ',';
        WriteString(out, FKeys[i]);
        out += ':';
        FItems[i].WriteTo(out);
      }
      out += '}';
      break;
  }
}

// The result owns its strings, so the text may go away after the call.
TJsonValue TJsonValue::Parse(std::string_view text) { return TJsonReader(text).ReadDocument(); }
