/*
 * Checks the XML character classes, the surrogate helpers, the character error arguments and the
 * exception texts that the types header provides. The range lists are expanded into a reference
 * table with one byte per UTF-16 code unit, and the lookups are compared with it over all 65,536
 * units. Counts and runs worked out separately are then held against the lookups alone, so a slip
 * in the range lists does not hide behind an equal slip in the lookups. The remaining tests are
 * tables of single units, messages and buffer positions, mostly chosen at the edges of a rule.
 */
#include "Kelp.FileFormats.XML.Types.h"

#include "TestSupport.h"

#include <vector>

namespace {

// The table as it was once stored whole, one byte of class bits per unit, built from its own copy
// of the productions: the compact form must give every unit exactly these classes.
struct TAppendixRange {
  // Both ends belong to the range, so a single unit is written with First equal to Last. With
  // First above Last the marking loop would not run and the entry would be dropped without notice.
  uint16_t First;
  uint16_t Last;
};

// The productions of Appendix B of XML 1.0 (editions up to the fourth), as inclusive ranges.
constexpr TAppendixRange BaseCharRanges[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x00FF},
    {0x0100, 0x0131}, {0x0134, 0x013E}, {0x0141, 0x0148}, {0x014A, 0x017E}, {0x0180, 0x01C3},
    {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217}, {0x0250, 0x02A8}, {0x02BB, 0x02C1},
    {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE},
    {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE}, {0x03E0, 0x03E0},
    {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481},
    {0x0490, 0x04C4}, {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB}, {0x04EE, 0x04F5},
    {0x04F8, 0x04F9}, {0x0531, 0x0556}, {0x0559, 0x0559}, {0x0561, 0x0586}, {0x05D0, 0x05EA},
    {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A}, {0x0671, 0x06B7}, {0x06BA, 0x06BE},
    {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6}, {0x0905, 0x0939},
    {0x093D, 0x093D}, {0x0958, 0x0961}, {0x0985, 0x098C}, {0x098F, 0x0990}, {0x0993, 0x09A8},
    {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD}, {0x09DF, 0x09E1},
    {0x09F0, 0x09F1}, {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30},
    {0x0A32, 0x0A33}, {0x0A35, 0x0A36}, {0x0A38, 0x0A39}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E},
    {0x0A72, 0x0A74}, {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D}, {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8},
    {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABD, 0x0ABD}, {0x0AE0, 0x0AE0},
    {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33},
    {0x0B36, 0x0B39}, {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61}, {0x0B85, 0x0B8A},
    {0x0B8E, 0x0B90}, {0x0B92, 0x0B95}, {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F},
    {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB5}, {0x0BB7, 0x0BB9}, {0x0C05, 0x0C0C},
    {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33}, {0x0C35, 0x0C39}, {0x0C60, 0x0C61},
    {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9},
    {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10}, {0x0D12, 0x0D28},
    {0x0D2A, 0x0D39}, {0x0D60, 0x0D61}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E30}, {0x0E32, 0x0E33},
    {0x0E40, 0x0E45}, {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E87, 0x0E88}, {0x0E8A, 0x0E8A},
    {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97}, {0x0E99, 0x0E9F}, {0x0EA1, 0x0EA3}, {0x0EA5, 0x0EA5},
    {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE}, {0x0EB0, 0x0EB0}, {0x0EB2, 0x0EB3},
    {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0F40, 0x0F47}, {0x0F49, 0x0F69}, {0x10A0, 0x10C5},
    {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107}, {0x1109, 0x1109},
    {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E}, {0x1140, 0x1140},
    {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155}, {0x1159, 0x1159},
    {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165}, {0x1167, 0x1167}, {0x1169, 0x1169},
    {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175}, {0x119E, 0x119E}, {0x11A8, 0x11A8},
    {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA}, {0x11BC, 0x11C2},
    {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9},
    {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2126, 0x2126},
    {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3041, 0x3094}, {0x30A1, 0x30FA},
    {0x3105, 0x312C}, {0xAC00, 0xD7A3},
};

// Adds up to 20,902 + 1 + 9 = 20,912 units. The lists need not be in ascending order, because
// marking goes by unit and not by position in the list.
constexpr TAppendixRange IdeographicRanges[] = {
    {0x4E00, 0x9FA5}, {0x3007, 0x3007}, {0x3021, 0x3029},
};

// Some neighbours touch, such as 06D6-06DC and 06DD-06DF. They end up as one run in the table, so
// the number of entries here says nothing about the number of runs.
constexpr TAppendixRange CombiningCharRanges[] = {
    {0x0300, 0x0345}, {0x0360, 0x0361}, {0x0483, 0x0486}, {0x0591, 0x05A1}, {0x05A3, 0x05B9},
    {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x064B, 0x0652},
    {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DD, 0x06DF}, {0x06E0, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094C}, {0x094D, 0x094D},
    {0x0951, 0x0954}, {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09BE},
    {0x09BF, 0x09BF}, {0x09C0, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7},
    {0x09E2, 0x09E3}, {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A3E}, {0x0A3F, 0x0A3F},
    {0x0A40, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71}, {0x0A81, 0x0A83},
    {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0B01, 0x0B03},
    {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57},
    {0x0B82, 0x0B83}, {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7},
    {0x0C01, 0x0C03}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56},
    {0x0C82, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6},
    {0x0D02, 0x0D03}, {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9},
    {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37},
    {0x0F39, 0x0F39}, {0x0F3E, 0x0F3E}, {0x0F3F, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F8B},
    {0x0F90, 0x0F95}, {0x0F97, 0x0F97}, {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9},
    {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x302A, 0x302F}, {0x3099, 0x3099}, {0x309A, 0x309A},
};

// Fourteen runs of ten digits and one of nine, 0BE7-0BEF, make the 149 digits that the count test
// expects.
constexpr TAppendixRange DigitRanges[] = {
    {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF},
    {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BEF}, {0x0C66, 0x0C6F},
    {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F29},
};

// Eighteen units in all: eight single ones, then five, two and three from the last ranges. They
// may continue a name but not begin one.
constexpr TAppendixRange ExtenderRanges[] = {
    {0x00B7, 0x00B7}, {0x02D0, 0x02D0}, {0x02D1, 0x02D1}, {0x0387, 0x0387}, {0x0640, 0x0640},
    {0x0E46, 0x0E46}, {0x0EC6, 0x0EC6}, {0x3005, 0x3005}, {0x3031, 0x3035}, {0x309D, 0x309E},
    {0x30FC, 0x30FE},
};

// Four units in three runs, since tab and line feed are neighbours while carriage return and space
// stand alone.
constexpr TAppendixRange WhitespaceRanges[] = {{0x0009, 0x000A}, {0x000D, 0x000D}, {0x0020, 0x0020}};
constexpr TAppendixRange NamePunctuationRanges[] = {{0x002D, 0x002E}, {0x005F, 0x005F}};  // "-", "." and "_"
// The underscore is also in the punctuation list above: that list makes it a name character, this
// one makes it a name start as well. "-" and "." are missing here because no name may begin with
// them.
constexpr TAppendixRange UnderscoreRanges[] = {{0x005F, 0x005F}};
// The gaps leave out the other control characters, the surrogates D800-DFFF and the two units FFFE
// and FFFF. A surrogate half therefore has no class of its own, even when it is part of a valid
// pair.
constexpr TAppendixRange CharDataRanges[] = {{0x0009, 0x000A}, {0x000D, 0x000D}, {0x0020, 0xD7FF}, {0xE000, 0xFFFD}};
// Character data without tab, line feed, carriage return, "&", "<" and "]".
constexpr TAppendixRange TextRanges[] = {
    {0x0020, 0x0025}, {0x0027, 0x003B}, {0x003D, 0x005C}, {0x005E, 0xD7FF}, {0xE000, 0xFFFD}};
// Character data without tab, line feed, carriage return, the quotes, "&", "<" and ">".
constexpr TAppendixRange AttrValueRanges[] = {{0x0020, 0x0021}, {0x0023, 0x0025}, {0x0028, 0x003B},
                                      {0x003D, 0x003D}, {0x003F, 0xD7FF}, {0xE000, 0xFFFD}};

// Adds the bits to each unit of the ranges and keeps those already there, so the lists may overlap
// and the order of the calls does not matter. The table must hold 65,536 entries, as the units
// index it directly.
template <size_t N>
void MarkReference(std::vector<uint8_t>& table, const TAppendixRange (&ranges)[N], uint8_t bits) {
  // The inner index is wider than the 16-bit fields on purpose: a 16-bit index would wrap from
  // FFFF to 0 and never pass a Last of FFFF.
  for (const TAppendixRange& range : ranges)
    for (uint32_t ch = range.First; ch <= range.Last; ++ch)
      table[ch] |= bits;
}

// Builds the table from zeroes by adding one production after another. The unit 0041 ("A") first
// gets the four letter bits from the BaseChar list, then the character data, text and attribute
// value bits from the last three lists, and so ends with all classes but whitespace.
std::vector<uint8_t> ReferenceCharClasses() {
  std::vector<uint8_t> table(65536);
  // A letter may begin a name and continue it, so it takes both name classes besides its own.
  // Digits, combining characters and extenders take only the two bits of nameChar below.
  constexpr uint8_t letter = xccLetter | xccNCNameStart | xccNCNameChar | xccNCNameCharCompat;
  constexpr uint8_t nameChar = xccNCNameChar | xccNCNameCharCompat;
  MarkReference(table, WhitespaceRanges, xccWhitespace);
  MarkReference(table, BaseCharRanges, letter);
  MarkReference(table, IdeographicRanges, letter);
  MarkReference(table, UnderscoreRanges, xccNCNameStart);
  MarkReference(table, NamePunctuationRanges, nameChar);
  MarkReference(table, DigitRanges, nameChar);
  MarkReference(table, CombiningCharRanges, nameChar);
  MarkReference(table, ExtenderRanges, nameChar);
  MarkReference(table, CharDataRanges, xccCharData);
  MarkReference(table, TextRanges, xccText);
  MarkReference(table, AttrValueRanges, xccAttrValue);
  return table;
}

uint8_t ClassesOf(wchar_t ch) { return kpXMLCharClasses(ch); }

// Goes through the lookup and not through the reference table, so the totals check the header's
// own answers. Each unit that carries the bit adds 1.
int CountWith(uint8_t bit) {
  int count = 0;
  for (uint32_t ch = 0; ch < 65536; ++ch)
    count += (ClassesOf(static_cast<wchar_t>(ch)) & bit) != 0;
  return count;
}

// Number of maximal runs of consecutive code units that carry Bit.
int RunsWith(uint8_t bit) {
  int runs = 0;
  bool inRun = false;
  for (uint32_t ch = 0; ch < 65536; ++ch) {
    bool has = (ClassesOf(static_cast<wchar_t>(ch)) & bit) != 0;
    // Only the step from a unit without the bit to one with it counts. For whitespace, 0009 opens
    // a run, 000A continues it, 000B ends it, and 000D and 0020 open one each, which gives 3.
    runs += has && !inRun;
    inRun = has;
  }
  return runs;
}

}  // namespace

// Expected counts worked out by hand from the productions of XML 1.0 Appendix B:
// BaseChar 13,602 + Ideographic 20,912 = Letter 34,514; Digit 149 (the Tamil run starts at
// 0BE7), CombiningChar 437, Extender 18.
TEST(KelpFileFormatsXMLTypes, ClassCountsAgreeWithTheAppendix) {
  constexpr int letters = 13602 + 20912;
  constexpr int digits = 149, combining = 437, extenders = 18;
  // 3 + 55,264 + 8,190 = 63,457 units. Text loses six of them (tab, line feed, carriage return,
  // "&", "<" and "]"), attribute values lose eight (the same three controls, both quotes, "&", "<"
  // and ">").
  constexpr int charData = 3 + (0xD7FF - 0x20 + 1) + (0xFFFD - 0xE000 + 1);
  // Runs is not the length of a range list, since touching ranges merge: 00F8-00FF and 0100-0131
  // are one run of letters. The underscore stands apart from A-Z and a-z and so adds one run to
  // the 204 of the letters. For name characters the Thai letters 0E40-0E45, the extender 0E46 and
  // the marks 0E47-0E4E join into a single run.
  struct TCase {
    uint8_t Bit;
    int Count;
    int Runs;
  } cases[] = {
      {xccWhitespace, 4, 3},
      {xccLetter, letters, 204},
      {xccNCNameStart, letters + 1, 205},
      {xccNCNameChar, letters + digits + combining + extenders + 3, 287},
      {xccNCNameCharCompat, letters + digits + combining + extenders + 3, 287},
      {xccCharData, charData, 4},
      {xccText, charData - 6, 5},
      {xccAttrValue, charData - 8, 6},
  };
  for (const TCase& c : cases) {
    // Without the cast the byte would be printed as a character and not as a number.
    SCOPED_TRACE(testing::Message() << "bit " << int(c.Bit));
    EXPECT_EQ(c.Count, CountWith(c.Bit));
    EXPECT_EQ(c.Runs, RunsWith(c.Bit));
  }
  // The same total written out as a number: 34,514 + 149 + 437 + 18 + 3, the last three being "-",
  // "." and "_". It still holds the count in place if one of the constants above is changed
  // together with the table.
  EXPECT_EQ(35121, CountWith(xccNCNameChar));
}

// Every unit, every combination of class bits: the lookups answer as the whole table did.
TEST(KelpFileFormatsXMLTypes, EveryCodeUnitKeepsTheClassesOfTheWholeTable) {
  const std::vector<uint8_t> reference = ReferenceCharClasses();
  for (uint32_t ch = 0; ch < 65536; ++ch) {
    const wchar_t unit = static_cast<wchar_t>(ch);
    // Stops at the first wrong unit, because an error in one range would otherwise report
    // thousands of lines.
    ASSERT_EQ(int(reference[ch]), int(kpXMLCharClasses(unit))) << "U+" << std::hex << ch;
    // A mask of several bits asks whether the unit has at least one of them, which is how the
    // reference side is computed. Mask 0 is left out, as it can match nothing.
    for (uint32_t bits = 1; bits < 256; ++bits)
      ASSERT_EQ((reference[ch] & bits) != 0, kpXMLHasClass(unit, static_cast<uint8_t>(bits)))
          << "U+" << std::hex << ch << " bits " << bits;
  }
}

TEST(KelpFileFormatsXMLTypes, NameCharAndCompatAreTheSameSet) {
  for (uint32_t ch = 0; ch < 65536; ++ch) {
    bool nameChar = (ClassesOf(static_cast<wchar_t>(ch)) & xccNCNameChar) != 0;
    bool compat = (ClassesOf(static_cast<wchar_t>(ch)) & xccNCNameCharCompat) != 0;
    ASSERT_EQ(nameChar, compat) << std::hex << ch;
  }
}

TEST(KelpFileFormatsXMLTypes, SingleCodeUnitsCarryTheirClasses) {
  // The three sets build on each other: data is what an ordinary character without a name role
  // carries, nameOnly adds the two name character bits, and letter adds name start and letter to
  // those. The colon gets only data, since the names meant here are the parts before and after a
  // colon.
  constexpr uint8_t letter = xccLetter | xccNCNameStart | xccNCNameChar | xccNCNameCharCompat | xccCharData |
                             xccText | xccAttrValue;
  constexpr uint8_t nameOnly = xccNCNameChar | xccNCNameCharCompat | xccCharData | xccText | xccAttrValue;
  constexpr uint8_t data = xccCharData | xccText | xccAttrValue;
  // Most rows sit on an edge: the first and last unit of a range, the unit just behind it, or a
  // character that one class excludes and a neighbouring class keeps. "]" is refused as text but
  // allowed in attribute values, and ">" is the other way round.
  struct TCase {
    wchar_t Ch;
    uint8_t Bits;
  } cases[] = {
      {L':', data},
      {L'_', letter & ~xccLetter},
      {0x00B7, nameOnly},  // an Extender, so a name character but no start
      {L'-', nameOnly},
      {L'.', nameOnly},
      {L'7', nameOnly},
      {0x0660, nameOnly},  // Arabic-Indic digit
      {0x0E46, nameOnly},  // Thai extender right after the BaseChar run 0E40-0E45
      {0x3099, nameOnly},  // CombiningChar
      {L'\t', xccWhitespace | xccCharData},
      {L'\n', xccWhitespace | xccCharData},
      {L'\r', xccWhitespace | xccCharData},
      {L' ', xccWhitespace | data},
      {L']', xccCharData | xccAttrValue},
      {L'>', xccCharData | xccText},
      {L'\'', xccCharData | xccText},
      {L'"', xccCharData | xccText},
      {L'&', xccCharData},
      {L'<', xccCharData},
      {L'A', letter},
      {0x0132, data},  // the IJ ligature is left out of BaseChar
      {0x00D7, data},  // multiplication sign between two letter runs
      {0x3007, letter},
      {0x4E00, letter},
      {0x9FA5, letter},
      {0x3400, data},  // a later ideograph block is not a letter here
      {0xAC00, letter},
      {0xD7A3, letter},
      {0xD7A4, data},
      {0xFFFD, data},
      {0x0000, 0},
      {0x001F, 0},
      {0xD800, 0},
      {0xDBFF, 0},
      {0xDC00, 0},
      {0xDFFF, 0},
      {0xFFFE, 0},
      {0xFFFF, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(c.Ch));
    EXPECT_EQ(int(c.Bits), int(ClassesOf(c.Ch)));
  }
}

TEST(KelpFileFormatsXMLTypes, ControlCharactersOtherThanLineEndsAndTabHaveNoClass) {
  // Covers the 29 units below the space that are not character data in XML 1.0.
  for (wchar_t ch = 0; ch < 0x20; ++ch) {
    if (ch == L'\t' || ch == L'\n' || ch == L'\r')
      continue;
    EXPECT_EQ(0, int(ClassesOf(ch))) << int(ch);
  }
}

TEST(KelpFileFormatsXMLTypes, MessageComposition) {
  // A line above 0 adds the suffix even when the position is 0, while a position alone is stored
  // but not shown. An empty message is replaced by the default sentence before any suffix is
  // added.
  struct TCase {
    const wchar_t* Message;
    int Line, Position;
    const wchar_t* Text;
    int StoredLine, StoredPosition;
  } cases[] = {
      {L"", 3, 7, L"An XML error has occurred. Line 3, position 7", 3, 7},
      {L"Bad.", 0, 5, L"Bad.", 0, 5},  // a position without a line adds no suffix
      {L"Bad.", 0, 0, L"Bad.", 0, 0},
      {L"", 0, 0, L"An XML error has occurred.", 0, 0},
      {L"Bad.", 2, 0, L"Bad. Line 2, position 0", 2, 0},
      {L"Bad.", -1, 0, L"Bad.", 0, 0},  // neither value above 0: nothing is stored
      {L"100%", 1, 1, L"100% Line 1, position 1", 1, 1},  // the message is never a format
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Message) + " " + std::to_string(c.Line) + "," + std::to_string(c.Position));
    EKelpXMLException e(c.Message, c.Line, c.Position);
    EXPECT_EQ(Narrow(c.Text), Narrow(e.Message()));
    EXPECT_EQ(c.StoredLine, e.LineNumber());
    EXPECT_EQ(c.StoredPosition, e.LinePosition());
  }
}

TEST(KelpFileFormatsXMLTypes, FormattedMessageComposition) {
  // The arguments are filled in first and the position suffix is added to the finished text, so
  // both constructors end in the same form.
  EKelpXMLException e(L"'%s' is an unexpected token.", {L"x"}, 4, 9);
  EXPECT_EQ("'x' is an unexpected token. Line 4, position 9", Narrow(e.Message()));
  EXPECT_EQ(4, e.LineNumber());
  EXPECT_EQ(9, e.LinePosition());

  EKelpXMLException noLine(L"Limit %s.", {L"M"}, 0, 0);
  EXPECT_EQ("Limit M.", Narrow(noLine.Message()));

  // A format without its argument gives an empty text rather than a second error.
  EKelpXMLException mismatch(L"%s and %s", {L"one"}, 1, 2);
  // The position suffix is missing as well, yet line and position are still stored, so a caller
  // can find the place even when the text is lost.
  EXPECT_EQ("", Narrow(mismatch.Message()));
  EXPECT_EQ(1, mismatch.LineNumber());
  EXPECT_EQ(2, mismatch.LinePosition());

  // Without an argument list the text is taken as it is, so a "%s" inside it stays.
  EKelpXMLException plain(L"plain %s");
  EXPECT_EQ("plain %s", Narrow(plain.Message()));
  EXPECT_EQ(0, plain.LineNumber());
  EXPECT_STREQ(L"EKelpXMLException", plain.ClassName());
}

TEST(KelpFileFormatsXMLTypes, ArgumentExceptionsAreXMLExceptions) {
  // The argument name alone is the message, and a handler for the common base class must catch the
  // narrower type.
  EXPECT_THROW_MSG(throw EKelpXMLArgumentNullException(L"input"), EKelpXMLException, L"input");
  EXPECT_STREQ(L"EKelpXMLArgumentException", EKelpXMLArgumentException(L"x").ClassName());
  EXPECT_STREQ(L"EKelpXMLArgumentOutOfRangeException", EKelpXMLArgumentOutOfRangeException(L"x").ClassName());
}

TEST(KelpFileFormatsXMLTypes, SurrogateHelpers) {
  // Tests the units on both sides of each end of the high range D800-DBFF. DC00 is a surrogate
  // too, but a low one, and must be refused.
  EXPECT_FALSE(kpXMLIsHighSurrogate(0xD7FF));
  EXPECT_TRUE(kpXMLIsHighSurrogate(0xD800));
  EXPECT_TRUE(kpXMLIsHighSurrogate(0xDBFF));
  EXPECT_FALSE(kpXMLIsHighSurrogate(0xDC00));
  // The low surrogate comes first in the argument list. Here 0x10000 + 1 * 0x400 + 0x37 = 0x10437;
  // the next two lines are the smallest and the largest code point that a pair can express.
  EXPECT_EQ(0x10437u, kpXMLCombineSurrogates(0xDC37, 0xD801));
  EXPECT_EQ(0x10000u, kpXMLCombineSurrogates(0xDC00, 0xD800));
  EXPECT_EQ(0x10FFFFu, kpXMLCombineSurrogates(0xDFFF, 0xDBFF));
}

TEST(KelpFileFormatsXMLTypes, CharErrorArguments) {
  // The first result is the character as text, with "." in place of unit 0, and the second its
  // code in hexadecimal, padded with a space to two digits: 9 gives "0x 9" and 3C gives "0x3C".
  // Next matters only when it completes a pair; "a" after a tab changes nothing.
  struct TCase {
    wchar_t Ch, Next;
    std::wstring Text, Code;
  } cases[] = {
      {0x0000, 0, L".", L"0x 0"},
      {L'<', 0, L"<", L"0x3C"},
      {L'\t', L'a', L"\t", L"0x 9"},
      {0xD801, 0xDC37, std::wstring{wchar_t(0xD801), wchar_t(0xDC37)}, L"0x10437"},
      {0xD801, 0, std::wstring(1, wchar_t(0xD801)), L"0xD801"},
      // A high surrogate before a unit that is no low surrogate is no pair: its own code.
      {0xD800, L'<', std::wstring(1, wchar_t(0xD800)), L"0xD800"},
      {0xDBFF, 0xD800, std::wstring(1, wchar_t(0xDBFF)), L"0xDBFF"},
      {0xFFFE, 0, std::wstring(1, wchar_t(0xFFFE)), L"0xFFFE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Ch));
    auto args = kpXMLBuildCharErrorArgs(c.Ch, c.Next);
    EXPECT_EQ(Narrow(c.Text), Narrow(args[0]));
    EXPECT_EQ(Narrow(c.Code), Narrow(args[1]));
  }
}

TEST(KelpFileFormatsXMLTypes, CharErrorArgumentsFromABuffer) {
  // The third unit from the end starts a good pair with its neighbour, and the last two units form
  // another one that the shorter length below cuts in half.
  const wchar_t buf[] = {L'a', 0xD801, 0xDC37, 0xD801, 0xDC00};
  // The arguments are the buffer, the number of units in use and the index of the bad character.
  // Index 1 with 3 units in use still has its low surrogate at index 2.
  auto pair = kpXMLBuildCharErrorArgs(buf, 3, 1);
  EXPECT_EQ(L"0x10437", pair[1]);
  // The unit after the last one in use is not looked at, even though the buffer holds more.
  auto lone = kpXMLBuildCharErrorArgs(buf, 4, 3);
  // Had DC00 at index 4 been read, the code would be 0x10400 and the text two units long.
  EXPECT_EQ(std::wstring(1, wchar_t(0xD801)), lone[0]);
  EXPECT_EQ(L"0xD801", lone[1]);
  // An index equal to the length is already outside, just like a negative one.
  EXPECT_THROW(kpXMLBuildCharErrorArgs(buf, 4, 4), EInvalidOperation);
  EXPECT_THROW(kpXMLBuildCharErrorArgs(buf, 4, -1), EInvalidOperation);
}
