/*
 * Turns a format text and typed arguments into a finished string, and converts numbers and
 * encodings on the side. TFormatter walks the text once, copies plain characters and hands each
 * placeholder to Placeholder, which reads its parts and lets Convert check the argument's kind
 * before a digit or floating-point helper runs. The position in the argument list is the state
 * that carries over between placeholders. Errors in a format leave as EConvertError and quote the
 * whole format text. Parsing a float is separate and takes its decimal separator as a parameter.
 */
#include "Platform.Format.h"

#include <cmath>
#include <cwchar>
#include <vector>

// The union travels as its 64 bits through FUnsigned, whichever kind it holds.
TFormatArg::TFormatArg(const TFormatArg& other)
    : FKind(other.FKind), FSize(other.FSize), FUnsigned(other.FUnsigned), FChar(other.FChar), FString(other.FString) {
  // A one-character argument points at its own storage; the copy must point at its own.
  if (FKind == TKind::String && other.FString.data() == &other.FChar)
    FString = std::wstring_view(&FChar, 1);
}

uint64_t TFormatArg::AsUnsigned() const noexcept {
  // A signed value is stored sign-extended to 64 bits, so an int of -1 must be cut back to its
  // four bytes: 0xFFFFFFFF, not sixteen F digits. Eight-byte values return early because a shift
  // by 64 is undefined.
  if (FKind != TKind::Signed || FSize >= 8)
    return FUnsigned;
  return FUnsigned & ((uint64_t(1) << (FSize * 8)) - 1);
}

namespace {

// Does not return, which is why Convert can end its default case with this call and no value.
[[noreturn]] void InvalidFormat(std::wstring_view format) {
  std::wstring message = L"Format '";
  message.append(format);
  message += L"' invalid or incompatible with argument";
  throw EConvertError(message);
}

[[noreturn]] void ArgumentMissing(std::wstring_view format) {
  std::wstring message = L"No argument for format '";
  message.append(format);
  message += L"'";
  throw EConvertError(message);
}

// Fills the buffer from its end, so the digits need no reversing: 255 in base 16 writes F, then F.
// The do loop gives "0" for zero. The 24 places hold the 20 decimal digits of the largest value; a
// base far below 10 would need more.
std::wstring UnsignedDigits(uint64_t value, unsigned base) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  wchar_t buffer[24];
  int i = 24;
  do {
    buffer[--i] = digits[value % base];
    value /= base;
  } while (value != 0);
  return std::wstring(buffer + i, buffer + 24);
}

// Precision is a minimum: "7" with 3 becomes "007", and longer digits are not cut. The -1 of an
// unset precision adds nothing.
std::wstring PadDigits(std::wstring digits, int precision) {
  if (precision > 0 && static_cast<int>(digits.size()) < precision)
    digits.insert(0, precision - digits.size(), L'0');
  return digits;
}

// Inserts thousands separators into the integral part of a fixed-point text.
std::wstring GroupThousands(const std::wstring& fixed) {
  size_t start = (!fixed.empty() && fixed[0] == L'-') ? 1 : 0;
  size_t point = fixed.find(L'.');
  if (point == std::wstring::npos)
    point = fixed.size();
  std::wstring result = fixed.substr(0, start);
  // A comma follows a digit when the count of integral digits left is a multiple of three and not
  // zero: "-1234567.50" gets one with 6 and with 3 left, giving "-1,234,567.50".
  for (size_t i = start; i < point; ++i) {
    result += fixed[i];
    size_t remaining = point - i - 1;
    if (remaining > 0 && remaining % 3 == 0)
      result += L',';
  }
  result.append(fixed, point, std::wstring::npos);
  return result;
}

std::wstring FixedText(double value, int precision) {
  // The largest double has 309 integral digits; with a sign, a point and the 18 decimals Float
  // allows, that is 329 characters.
  wchar_t buffer[400];
  swprintf(buffer, 400, L"%.*f", precision, value);
  return buffer;
}

// Scientific form with at least three exponent digits: -d.dddE+ddd.
std::wstring ScientificText(double value, int precision) {
  // Precision counts significant digits, one of which stands before the point: 1234.5 with 3
  // prints as 1.23E+03 and is then widened to 1.23E+003.
  if (precision < 1)
    precision = 1;
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%.*E", precision - 1, value);
  std::wstring text = buffer;
  size_t e = text.find(L'E');
  if (e == std::wstring::npos)
    return text;
  std::wstring mantissa = text.substr(0, e + 2);
  std::wstring exponent = text.substr(e + 2);
  while (exponent.size() < 3)
    exponent.insert(0, 1, L'0');
  return mantissa + exponent;
}

// Shortest general form with up to Precision significant digits.
std::wstring GeneralText(double value, int precision) {
  if (precision <= 0 || precision > 15)
    precision = 15;
  // Zero has no logarithm, so it must leave before the exponent is taken.
  if (value == 0)
    return L"0";
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // The exponent is the decimal place of the first digit, 3 for 1234.5. Numbers with more integral
  // digits than the precision, or below about 0.00001, go to scientific form: 0.00002 stays fixed,
  // 0.000002 becomes 2E-6.
  if (exponent >= precision || exponent < -5) {
    std::wstring text = ScientificText(value, precision);
    size_t e = text.find(L'E');
    std::wstring mantissa = text.substr(0, e);
    if (mantissa.find(L'.') != std::wstring::npos) {
      while (mantissa.back() == L'0')
        mantissa.pop_back();
      if (mantissa.back() == L'.')
        mantissa.pop_back();
    }
    std::wstring exp = text.substr(e + 1);
    wchar_t sign = exp[0];
    exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == L'0')
      exp.erase(0, 1);
    // The general form writes only a minus sign in the exponent: 1E20, 1E-7.
    return sign == L'-' ? mantissa + L"E-" + exp : mantissa + L'E' + exp;
  }
  // Leaves exactly the wanted significant digits: 1234.5 with 15 gets 15 - 1 - 3 = 11 decimals,
  // whose zeros are then trimmed. Without the test for a point, "100" would lose its zeros too.
  std::wstring text = FixedText(value, std::max(0, precision - 1 - exponent));
  if (text.find(L'.') != std::wstring::npos) {
    while (text.back() == L'0')
      text.pop_back();
    if (text.back() == L'.')
      text.pop_back();
  }
  return text;
}

// Widths and precisions come from format texts, which may come from outside (a language file):
// without a bound, "%1000000000d" alone would ask for gigabytes.
constexpr int MaxWidthOrPrecision = 4096;

// A width or precision of -1 means that the placeholder gave none.
struct TPlaceholder {
  bool leftAlign = false;
  int width = -1;
  int precision = -1;
  wchar_t type = 0;
};

// Holds views of the format and the arguments, so both must outlive Run. FNext is not reset, so
// one object serves one run.
class TFormatter {
public:
  TFormatter(std::wstring_view format, std::span<const TFormatArg> args)
      : FFormat(format), FArgs(args.data()), FCount(args.size()) {}

  std::wstring Run() {
    std::wstring result;
    result.reserve(FFormat.size() + 16);
    size_t i = 0;
    while (i < FFormat.size()) {
      wchar_t c = FFormat[i];
      if (c != L'%') {
        result += c;
        ++i;
        continue;
      }
      if (i + 1 < FFormat.size() && FFormat[i + 1] == L'%') {
        result += L'%';
        i += 2;
        continue;
      }
      i = Placeholder(i + 1, result);
    }
    return result;
  }

private:
  std::wstring_view FFormat;
  const TFormatArg* FArgs;
  size_t FCount;
  // The argument that the next value or "*" takes. An "index:" prefix sets it, so "%1:s %s" reads
  // arguments 1 and 2, and "%0:s %0:s" reads the first one twice.
  size_t FNext = 0;

  const TFormatArg& NextArg() {
    if (FNext >= FCount)
      ArgumentMissing(FFormat);
    return FArgs[FNext++];
  }

  // Digits or "*" at Pos; -1 when neither is there.
  int ReadNumber(size_t& pos) {
    if (pos < FFormat.size() && FFormat[pos] == L'*') {
      ++pos;
      const TFormatArg& arg = NextArg();
      if (!arg.IsInteger())
        InvalidFormat(FFormat);
      return static_cast<int>(arg.AsSigned());
    }
    if (pos >= FFormat.size() || FFormat[pos] < L'0' || FFormat[pos] > L'9')
      return -1;
    int64_t value = 0;
    while (pos < FFormat.size() && FFormat[pos] >= L'0' && FFormat[pos] <= L'9') {
      value = value * 10 + (FFormat[pos] - L'0');
      // Tested after each digit, so a long run of digits cannot overflow the 64-bit sum.
      if (value > 0x7FFFFFFF)
        InvalidFormat(FFormat);
      ++pos;
    }
    return static_cast<int>(value);
  }

  // Negative numbers pass: a negative width pads nothing, and a negative precision becomes 0 in
  // Placeholder.
  int Bounded(int widthOrPrecision) {
    if (widthOrPrecision > MaxWidthOrPrecision)
      InvalidFormat(FFormat);
    return widthOrPrecision;
  }

  size_t Placeholder(size_t pos, std::wstring& out) {
    TPlaceholder placeholder;
    if (pos < FFormat.size() && FFormat[pos] == L'-') {
      placeholder.leftAlign = true;
      ++pos;
    }
    // What this number means is known only from the next character: in "%2:d" it is an argument
    // index, in "%2d" a width.
    int number = ReadNumber(pos);
    if (pos < FFormat.size() && FFormat[pos] == L':') {
      // An explicit argument index; the next placeholders continue after it.
      if (number < 0)
        number = 0;
      FNext = static_cast<size_t>(number);
      ++pos;
      if (pos < FFormat.size() && FFormat[pos] == L'-') {
        placeholder.leftAlign = true;
        ++pos;
      }
      number = ReadNumber(pos);
    }
    placeholder.width = Bounded(number);
    if (pos < FFormat.size() && FFormat[pos] == L'.') {
      ++pos;
      placeholder.precision = Bounded(ReadNumber(pos));
      if (placeholder.precision < 0)
        placeholder.precision = 0;
    }
    if (pos >= FFormat.size())
      InvalidFormat(FFormat);
    // Either case of the type letter is accepted, so "%X" and "%x" both give upper-case digits.
    placeholder.type = static_cast<wchar_t>(towlower(FFormat[pos]));
    // Taken after any "*", so a width argument stands before its value: "%*d" with 5 and 42 gives
    // three blanks and 42.
    const TFormatArg& arg = NextArg();
    std::wstring text = Convert(placeholder, arg);
    if (placeholder.width > 0 && static_cast<int>(text.size()) < placeholder.width) {
      size_t pad = placeholder.width - text.size();
      if (placeholder.leftAlign)
        text.append(pad, L' ');
      else
        text.insert(0, pad, L' ');
    }
    out += text;
    return pos + 1;
  }

  std::wstring Convert(const TPlaceholder& placeholder, const TFormatArg& arg) {
    switch (placeholder.type) {
      case L'd':
        return Decimal(placeholder, arg);
      case L'u':
        if (!arg.IsInteger())
          InvalidFormat(FFormat);
        return PadDigits(UnsignedDigits(arg.AsUnsigned(), 10), placeholder.precision);
      case L'x':
        if (!arg.IsInteger())
          InvalidFormat(FFormat);
        return PadDigits(UnsignedDigits(arg.AsUnsigned(), 16), placeholder.precision);
      case L's': {
        if (arg.Kind() != TFormatArg::TKind::String)
          InvalidFormat(FFormat);
        std::wstring_view s = arg.AsString();
        // For text the precision is a maximum: "%.3s" cuts "abcdef" to "abc".
        if (placeholder.precision >= 0 && static_cast<size_t>(placeholder.precision) < s.size())
          s = s.substr(0, placeholder.precision);
        return std::wstring(s);
      }
      case L'p':
        if (arg.Kind() != TFormatArg::TKind::Pointer)
          InvalidFormat(FFormat);
        return PadDigits(UnsignedDigits(reinterpret_cast<uintptr_t>(arg.AsPointer()), 16), 16);
      case L'f':
      case L'e':
      case L'g':
      case L'n':
        return Float(placeholder, arg);
      default:
        InvalidFormat(FFormat);
    }
  }

  std::wstring Decimal(const TPlaceholder& placeholder, const TFormatArg& arg) {
    if (arg.Kind() == TFormatArg::TKind::Unsigned)
      return PadDigits(UnsignedDigits(arg.AsUnsigned(), 10), placeholder.precision);
    if (arg.Kind() != TFormatArg::TKind::Signed)
      InvalidFormat(FFormat);
    int64_t value = arg.AsSigned();
    // Negated as unsigned, because the positive form of the smallest int64_t does not fit that
    // type. The zeros go in before the sign: -42 with "%.4d" gives "-0042".
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::wstring digits = PadDigits(UnsignedDigits(magnitude, 10), placeholder.precision);
    return value < 0 ? L"-" + digits : digits;
  }

  std::wstring Float(const TPlaceholder& placeholder, const TFormatArg& arg) {
    // Integers are refused here and not converted, so "%f" needs a double argument.
    if (arg.Kind() != TFormatArg::TKind::Float)
      InvalidFormat(FFormat);
    double value = arg.AsFloat();
    if (std::isnan(value))
      return L"NAN";
    if (std::isinf(value))
      return value > 0 ? L"INF" : L"-INF";
    int precision = placeholder.precision;
    switch (placeholder.type) {
      case L'f':
        return FixedText(value, precision < 0 ? 2 : std::min(precision, 18));
      case L'e':
        return ScientificText(value, precision < 0 ? 15 : std::min(precision, 18));
      case L'g':
        return GeneralText(value, precision);
      default:
        return GroupThousands(FixedText(value, precision < 0 ? 2 : std::min(precision, 18)));
    }
  }
};

}  // namespace

std::wstring FormatList(std::wstring_view format, std::initializer_list<TFormatArg> args) {
  return TFormatter(format, std::span<const TFormatArg>(args.begin(), args.size())).Run();
}

std::wstring FormatList(std::wstring_view format, std::span<const TFormatArg> args) {
  return TFormatter(format, args).Run();
}

std::wstring IntToStr(int64_t value) { return Format(L"%d", value); }

std::wstring UIntToStr(uint64_t value) { return Format(L"%u", value); }

std::wstring IntToHex(uint64_t value, int digits) { return PadDigits(UnsignedDigits(value, 16), digits); }

namespace {

wchar_t LocaleDecimalSeparator() noexcept {
  wchar_t separator[4] = {};
  // The count includes the closing null: 0 is a failure and 1 an empty text.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 4) < 2)
    return L'.';
  return separator[0];
}

// Not null at any time, since the setter turns null into the locale's function; kpDecimalSeparator
// relies on that.
TDecimalSeparatorFunc gDecimalSeparator = &LocaleDecimalSeparator;

bool IsAsciiDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

}  // namespace

wchar_t kpDecimalSeparator() noexcept { return gDecimalSeparator(); }

TDecimalSeparatorFunc kpSetDecimalSeparatorFunc(TDecimalSeparatorFunc func) noexcept {
  const TDecimalSeparatorFunc previous = gDecimalSeparator;
  gDecimalSeparator = func != nullptr ? func : &LocaleDecimalSeparator;
  return previous;
}

// Checked here in full and handed over with a full stop, so the C run-time reads only what it
// was shown and no locale of its own takes part.
bool kpTryTextToFloat(std::wstring_view text, wchar_t decimalSeparator, double& value) {
  const size_t start = text.find_first_not_of(L' ');
  if (start == std::wstring_view::npos)
    return false;
  const size_t end = text.find_last_not_of(L' ');
  std::wstring plain;
  plain.reserve(end - start + 1);
  size_t i = start;
  if (text[i] == L'+' || text[i] == L'-')
    plain += text[i++];
  int digits = 0;
  while (i <= end && IsAsciiDigit(text[i])) {
    plain += text[i++];
    ++digits;
  }
  // Another separator stops the reading: with a comma expected, "1.5" ends at the full stop and is
  // refused below as left-over text.
  if (i <= end && text[i] == decimalSeparator) {
    plain += L'.';
    ++i;
    while (i <= end && IsAsciiDigit(text[i])) {
      plain += text[i++];
      ++digits;
    }
  }
  if (digits == 0)
    return false;
  if (i <= end && (text[i] == L'e' || text[i] == L'E')) {
    plain += L'e';
    ++i;
    if (i <= end && (text[i] == L'+' || text[i] == L'-'))
      plain += text[i++];
    int exponentDigits = 0;
    while (i <= end && IsAsciiDigit(text[i])) {
      plain += text[i++];
      ++exponentDigits;
    }
    if (exponentDigits == 0)
      return false;
  }
  if (i <= end)
    return false;
  const double parsed = std::wcstod(plain.c_str(), nullptr);
  // A number such as 1e999 parses to infinity and is refused here, before Value is written.
  if (!std::isfinite(parsed))
    return false;
  value = parsed;
  return true;
}

std::string kpWideToUtf8(std::wstring_view text) {
  if (text.empty())
    return {};
  // The first call measures and the second fills. With an explicit length neither counts a closing
  // null, and the early return is needed because the function fails for length 0.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring kpUtf8ToWide(std::string_view text) {
  if (text.empty())
    return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}
