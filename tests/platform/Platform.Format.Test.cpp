#include "Platform.Format.h"
#include "TestSupport.h"

namespace {

struct TFormatCase {
  std::wstring expected;
  std::wstring actual;
};

TEST(PlatformFormat, PlaceholdersFollowTheClassLibraryRules) {
  const TFormatCase cases[] = {
      {L"List index out of bounds (5)", Format(L"List index out of bounds (%d)", 5)},
      {L"Argument out of range [-1-1] in 0", Format(L"Argument out of range [%d-%d] in %d", -1, 1, 0)},
      {L"100%", Format(L"%d%%", 100)},
      {L"  42|42  |0042", Format(L"%4d|%-4d|%.4d", 42, 42, 42)},
      {L"-007", Format(L"%.3d", -7)},
      {L"FF|00FF", Format(L"%x|%.4x", 255, 255)},
      {L"FFFFFFFF", Format(L"%x", -1)},            // a negative 32-bit value in its own width
      {L"4294967295", Format(L"%u", -1)},
      {L"abc|ab|  abc", Format(L"%s|%.2s|%5s", L"abc", std::wstring(L"abc"), L"abc")},
      {L"x", Format(L"%s", L'x')},
      {L"b a", Format(L"%1:s %0:s", L"a", L"b")},  // explicit indexes
      {L"[  7]", Format(L"[%*d]", 3, 7)},          // width from the arguments
      {L"3.14|1,234.50", Format(L"%.2f|%n", 3.14159, 1234.5)},
      {L"1.50000000000000E+003", Format(L"%e", 1500.0)},
      {L"0.5|1E20", Format(L"%g|%g", 0.5, 1e20)},
      {L"1E-7|1.5E100", Format(L"%g|%g", 1e-7, 1.5e100)},  // the exponent without leading zeros
  };
  for (const auto& c : cases)
    EXPECT_EQ(Narrow(c.expected), Narrow(c.actual));
}

TEST(PlatformFormat, MismatchAndMissingArgumentsRaise) {
  EXPECT_THROW_MSG(Format(L"%d", L"text"), EConvertError, L"Format '%d' invalid or incompatible with argument");
  EXPECT_THROW_MSG(Format(L"%s", 5), EConvertError, L"Format '%s' invalid or incompatible with argument");
  EXPECT_THROW_MSG(Format(L"%f", 5), EConvertError, L"Format '%f' invalid or incompatible with argument");
  EXPECT_THROW_MSG(Format(L"%d %d", 5), EConvertError, L"No argument for format '%d %d'");
  EXPECT_THROW_MSG(Format(L"%q", 5), EConvertError, L"Format '%q' invalid or incompatible with argument");
  EXPECT_THROW_MSG(Format(L"50%"), EConvertError, L"Format '50%' invalid or incompatible with argument");
}

TEST(PlatformFormat, OutsideTextIsNeverInterpreted) {
  // A language text with printf directives is data: only our own placeholder rules apply.
  EXPECT_EQ("%n%n%s", Narrow(Format(L"%s", L"%n%n%s")));
}

// The format text itself is the hostile part here: a language file may ask for any width.
TEST(PlatformFormat, HugeWidthsAndPrecisionsInTheFormatRaise) {
  struct THostileFormat {
    const wchar_t* Text;
    TFormatArg Arg;
  };
  const THostileFormat cases[] = {
      {L"%1000000000d", 1}, {L"%.1000000000d", 1}, {L"%-4097s", L"x"},
      {L"%.4097x", 1},      {L"%0:4097u", 1},      {L"%.99999999f", 1.5},
  };
  for (const THostileFormat& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    EXPECT_THROW_MSG(FormatList(c.Text, {c.Arg}), EConvertError,
                     std::wstring(L"Format '") + c.Text + L"' invalid or incompatible with argument");
  }
  EXPECT_THROW_MSG(Format(L"%*d", 1000000000, 1), EConvertError, L"Format '%*d' invalid or incompatible with argument");
  // The bound itself is still served.
  EXPECT_EQ(4096u, Format(L"%4096d", 1).size());
  EXPECT_EQ(4096u, Format(L"%.4096d", 1).size());
}

}  // namespace
