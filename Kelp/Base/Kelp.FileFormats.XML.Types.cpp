/*
 * Sorts UTF-16 units into the character classes of XML 1.0 and builds the message texts of
 * EKelpXMLException. During compilation the range lists are marked into one byte per unit, a
 * static_assert proves that this table fits a smaller form, and the smaller form is derived from
 * it: a byte for each unit below 0x80, and shared bit maps of 256 units for the name classes
 * above. kpXMLNameClassesAbove7F turns those bits back into class bits. On the message side,
 * format arguments are clipped, then formatted, then followed by the position; a failed conversion
 * gives an empty text, so the XML error itself still gets raised.
 */
#include "Kelp.FileFormats.XML.Types.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Both ends belong to the range, so a single unit is written with First equal to Last. Sixteen
// bits suffice because the classes are given per UTF-16 unit; characters above FFFF have no entry
// of their own.
struct TRange {
  uint16_t First;
  uint16_t Last;
};

// The productions of Appendix B of XML 1.0 (editions up to the fourth), as inclusive ranges.
constexpr TRange BaseCharRanges[] = {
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

// Not in ascending order, which does no harm: the ranges are only ever marked into a table, never
// searched.
constexpr TRange IdeographicRanges[] = {
    {0x4E00, 0x9FA5}, {0x3007, 0x3007}, {0x3021, 0x3029},
};

// These units may continue a name but not begin one, so they get the name-character bits without
// the letter or name-start bit. Neighbouring ranges that touch, such as 09BE, 09BF and 09C0, give
// the same table as one joined range would.
constexpr TRange CombiningCharRanges[] = {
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

constexpr TRange DigitRanges[] = {
    {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF},
    {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BEF}, {0x0C66, 0x0C6F},
    {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F29},
};

constexpr TRange ExtenderRanges[] = {
    {0x00B7, 0x00B7}, {0x02D0, 0x02D0}, {0x02D1, 0x02D1}, {0x0387, 0x0387}, {0x0640, 0x0640},
    {0x0E46, 0x0E46}, {0x0EC6, 0x0EC6}, {0x3005, 0x3005}, {0x3031, 0x3035}, {0x309D, 0x309E},
    {0x30FC, 0x30FE},
};

constexpr TRange WhitespaceRanges[] = {{0x0009, 0x000A}, {0x000D, 0x000D}, {0x0020, 0x0020}};
// The colon is left out on purpose of the NCName classes: it separates prefix and local name and
// is part of neither.
constexpr TRange NamePunctuationRanges[] = {{0x002D, 0x002E}, {0x005F, 0x005F}};  // "-", "." and "_"
constexpr TRange UnderscoreRanges[] = {{0x005F, 0x005F}};
// Surrogates (D800 to DFFF), FFFE and FFFF are in no list here, so a surrogate unit gets no class
// at all; whether it is half of a valid pair can't be told from one unit.
constexpr TRange CharDataRanges[] = {{0x0009, 0x000A}, {0x000D, 0x000D}, {0x0020, 0xD7FF}, {0xE000, 0xFFFD}};
// Character data without tab, line feed, carriage return, "&", "<" and "]".
constexpr TRange TextRanges[] = {
    {0x0020, 0x0025}, {0x0027, 0x003B}, {0x003D, 0x005C}, {0x005E, 0xD7FF}, {0xE000, 0xFFFD}};
// Character data without tab, line feed, carriage return, the quotes, "&", "<" and ">".
constexpr TRange AttrValueRanges[] = {{0x0020, 0x0021}, {0x0023, 0x0025}, {0x0028, 0x003B},
                                      {0x003D, 0x003D}, {0x003F, 0xD7FF}, {0xE000, 0xFFFD}};

using TCharClassTable = std::array<uint8_t, 65536>;

// Sets Bits for the units of all Ranges and keeps the bits already there, so lists may overlap and
// the order of the calls does not matter.
template <size_t N>
constexpr void Mark(TCharClassTable& table, const TRange (&ranges)[N], uint8_t bits) {
  // The counter is wider than the 16-bit ends: with a uint16_t, a range ending at FFFF would wrap
  // to 0 and never finish.
  for (const TRange& range : ranges)
    for (uint32_t ch = range.First; ch <= range.Last; ++ch)
      table[ch] |= bits;
}

// One byte of class bits per unit, from the productions; only the compiler ever holds it whole.
constexpr TCharClassTable BuildCharClasses() {
  // Must start zeroed, since Mark only adds bits.
  TCharClassTable table{};
  // The two name-character classes are set together everywhere in this table. The compact form
  // relies on that: it stores one bit for both.
  constexpr uint8_t letter = xccLetter | xccNCNameStart | xccNCNameChar | xccNCNameCharCompat;
  constexpr uint8_t nameChar = xccNCNameChar | xccNCNameCharCompat;
  Mark(table, WhitespaceRanges, xccWhitespace);
  Mark(table, BaseCharRanges, letter);
  Mark(table, IdeographicRanges, letter);
  // Adds only the name-start class. The underscore is no letter, and its name-character bits come
  // from NamePunctuationRanges in the next call.
  Mark(table, UnderscoreRanges, xccNCNameStart);
  Mark(table, NamePunctuationRanges, nameChar);
  Mark(table, DigitRanges, nameChar);
  Mark(table, CombiningCharRanges, nameChar);
  Mark(table, ExtenderRanges, nameChar);
  Mark(table, CharDataRanges, xccCharData);
  Mark(table, TextRanges, xccText);
  Mark(table, AttrValueRanges, xccAttrValue);
  return table;
}

constexpr TCharClassTable AllCharClasses = BuildCharClasses();

// Whether the compact form can say what the productions give every unit from 0x80 up: the data
// classes exactly where Char is, no white space, and of the name classes none, the name
// characters' or the letters' (which include the name-start class).
constexpr bool CompactFormHolds(const TCharClassTable& table) {
  // Units below 0x80 are skipped because they keep their full byte in XMLAsciiCharClasses and need
  // not fit the compact form.
  for (uint32_t unit = 0x80; unit < table.size(); ++unit) {
    const uint8_t classes = table[unit];
    const uint8_t data = kpXMLIsCharDataAbove7F(static_cast<uint16_t>(unit)) ? kXMLDataClasses : 0;
    const uint8_t names = classes & kXMLNameClasses;
    // Names is cut from the byte itself, so this compares the remaining bits: white space above
    // 0x7F, or data classes that disagree with kpXMLIsCharDataAbove7F, end the check here.
    if (classes != (data | names))
      return false;
    // Two bit maps can express just these cases. A name-start unit that is no letter, as the
    // underscore is below 0x80, could not be stored up there and has to stop the build.
    if (names != 0 && names != (xccNCNameChar | xccNCNameCharCompat) && names != kXMLNameClasses)
      return false;
  }
  return true;
}
static_assert(CompactFormHolds(AllCharClasses), "a class of the productions has no place in the compact form");

// The name classes from 0x80 up: blocks of 256 units, each a bit map of the letters (which are the
// name-start characters there) and one of the name characters, reached by the unit's high byte;
// equal blocks are stored once.
struct TNameBlock {
  // Four words of 64 bits hold the 256 units of a block; the unit's offset selects the word with
  // its upper two bits and the bit with its lower six.
  uint64_t Letters[4];
  uint64_t NameChars[4];
};

constexpr size_t kUnitsPerBlock = 256;

// The name bits of the 256 units from First; the units below 0x80 stay clear, their byte says it.
constexpr TNameBlock NameBlockAt(const TCharClassTable& table, uint32_t first) {
  TNameBlock block{};
  for (uint32_t i = 0; i < kUnitsPerBlock; ++i) {
    const uint32_t unit = first + i;
    // Clearing the ASCII half means that a lookup below 0x80 in the bit maps finds no classes, not
    // even for "A".
    const uint8_t classes = unit < 0x80 ? 0 : table[unit];
    // The one is made 64 bits wide before the shift, as the shift count runs up to 63.
    const uint64_t bit = uint64_t{1} << (i & 63);
    if (classes & xccLetter)
      block.Letters[i >> 6] |= bit;
    if (classes & xccNCNameChar)
      block.NameChars[i >> 6] |= bit;
  }
  return block;
}

// Both maps must agree: blocks with the same name characters may still differ in which of them are
// letters.
constexpr bool SameBlock(const TNameBlock& a, const TNameBlock& b) {
  for (size_t i = 0; i < 4; ++i)
    if (a.Letters[i] != b.Letters[i] || a.NameChars[i] != b.NameChars[i])
      return false;
  return true;
}

// Working form for the compiler, with room for the worst case of 256 different blocks. Only the
// first Count entries of Blocks are filled; Index gives the block of each high byte.
struct TNameBlocks {
  std::array<uint8_t, 256> Index{};
  std::array<TNameBlock, 256> Blocks{};
  size_t Count = 0;
};

// Each block once, in the order of its first unit.
constexpr TNameBlocks BuildNameBlocks(const TCharClassTable& table) {
  TNameBlocks result;
  for (uint32_t high = 0; high < 256; ++high) {
    // For example, the high bytes 4E to 9E and AC to D6 cover letters only, so their blocks are
    // equal and all of them get the same index.
    const TNameBlock block = NameBlockAt(table, high * kUnitsPerBlock);
    size_t found = 0;
    while (found < result.Count && !SameBlock(result.Blocks[found], block))
      ++found;
    if (found == result.Count)
      result.Blocks[result.Count++] = block;
    // Found is at most 255, because no more than 256 blocks can be stored, so the narrowing loses
    // nothing.
    result.Index[high] = static_cast<uint8_t>(found);
  }
  return result;
}

constexpr TNameBlocks AllNameBlocks = BuildNameBlocks(AllCharClasses);

// Copies the filled entries into an array of exactly that size, which leaves the unused room of
// TNameBlocks out of the table read at run time.
constexpr std::array<TNameBlock, AllNameBlocks.Count> DistinctNameBlocks() {
  std::array<TNameBlock, AllNameBlocks.Count> result{};
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = AllNameBlocks.Blocks[i];
  return result;
}

constexpr std::array<uint8_t, 256> NameBlockIndex = AllNameBlocks.Index;
constexpr std::array<TNameBlock, AllNameBlocks.Count> NameBlocks = DistinctNameBlocks();

constexpr std::array<uint8_t, 128> AsciiCharClasses() {
  std::array<uint8_t, 128> result{};
  for (size_t unit = 0; unit < result.size(); ++unit)
    result[unit] = AllCharClasses[unit];
  return result;
}

const wchar_t* const DefaultXMLMessage = L"An XML error has occurred.";

std::wstring AppendPosition(const std::wstring& text, int lineNumber, int linePosition) {
  if (lineNumber == 0)
    return text;
  return Format(L"%s Line %d, position %d", text, lineNumber, linePosition);
}

// Names, tokens and values come from the input and may be of any length; a message shows at most
// this much of each, so that its text stays small whatever the document.
constexpr size_t kMaxArgumentChars = 256;

// Text must be longer than kMaxArgumentChars; the code reads the unit at index 252 without a
// check.
std::wstring Clipped(std::wstring_view text) {
  // Room for the three dots is taken off first: 253 units plus "..." make 256, or 252 plus "..."
  // make 255 when the cut would split a surrogate pair.
  size_t cut = kMaxArgumentChars - 3;
  if (kpXMLIsHighSurrogate(text[cut - 1]))
    --cut;  // a pair stays whole
  return std::wstring(text.substr(0, cut)) + L"...";
}

// Formats with shortened copies of the long string arguments. The copies live in Texts until
// FormatList has returned, since the arguments refer to them.
std::wstring FormatClipped(std::wstring_view format, std::initializer_list<TFormatArg> args) {
  std::vector<std::wstring> texts;
  texts.reserve(args.size());  // never moved: the arguments below view them
  std::vector<TFormatArg> clipped;
  clipped.reserve(args.size());
  for (const TFormatArg& arg : args) {
    // A string of exactly 256 units is passed on whole; numbers and other kinds are never touched.
    if (arg.Kind() == TFormatArg::TKind::String && arg.AsString().size() > kMaxArgumentChars) {
      texts.push_back(Clipped(arg.AsString()));
      clipped.emplace_back(texts.back());
    } else {
      clipped.push_back(arg);
    }
  }
  return FormatList(format, clipped);
}

// Runs while an exception object is being built, so a format that does not match its arguments
// must not raise EConvertError in place of the XML error. The result is then empty; other
// exceptions pass through.
std::wstring ComposeMessage(std::wstring_view format, std::initializer_list<TFormatArg> args, int lineNumber,
                            int linePosition) {
  try {
    return AppendPosition(FormatClipped(format, args), lineNumber, linePosition);
  } catch (const EConvertError&) {
    return std::wstring();
  }
}

// For a finished message: it is neither formatted again nor clipped, only the position is added.
std::wstring ComposeMessage(const std::wstring& message, int lineNumber, int linePosition) {
  try {
    return AppendPosition(message, lineNumber, linePosition);
  } catch (const EConvertError&) {
    return std::wstring();
  }
}

}  // namespace

// Computed by the compiler, so the tables are constant data that no start-up code fills.
extern constexpr std::array<uint8_t, 128> XMLAsciiCharClasses = AsciiCharClasses();

// Meant for units from 0x80 up; smaller ones give 0 and belong to XMLAsciiCharClasses. Data
// classes are not reported here.
uint8_t kpXMLNameClassesAbove7F(uint16_t unit) noexcept {
  const TNameBlock& block = NameBlocks[NameBlockIndex[unit >> 8]];
  // For 0x0386 the high byte 3 selects the block, then word 2 and bit 6: a letter, so all four
  // name classes come back. Its neighbour 0x0387, bit 7, is an extender and gives only the two
  // name-character classes.
  const unsigned word = (unit >> 6) & 3, bit = unit & 63;
  uint8_t classes = 0;
  if ((block.Letters[word] >> bit) & 1)
    classes |= xccLetter | xccNCNameStart;
  if ((block.NameChars[word] >> bit) & 1)
    classes |= xccNCNameChar | xccNCNameCharCompat;
  return classes;
}

EKelpXMLException::EKelpXMLException(std::wstring message) : Exception(std::move(message)) {}

// An empty message is replaced by the default text before the position is added.
EKelpXMLException::EKelpXMLException(std::wstring message, int lineNumber, int linePosition) {
  if (message.empty())
    message = DefaultXMLMessage;
  if (lineNumber > 0 || linePosition > 0) {
    SetMessage(ComposeMessage(message, lineNumber, linePosition));
    FLineNumber = lineNumber;
    FLinePosition = linePosition;
  } else {
    SetMessage(std::move(message));
  }
}

// Unlike the constructor above, this one stores line and position whatever their values, and does
// not put the default text in place of an empty result.
EKelpXMLException::EKelpXMLException(std::wstring_view format, std::initializer_list<TFormatArg> args,
                                     int lineNumber, int linePosition)
    : Exception(ComposeMessage(format, args, lineNumber, linePosition)),
      FLineNumber(lineNumber),
      FLinePosition(linePosition) {}

// Gives the two arguments of a message about a bad character: the character as text and its number
// in hexadecimal. NextCh matters only when Ch is a high surrogate.
std::array<std::wstring, 2> kpXMLBuildCharErrorArgs(wchar_t ch, wchar_t nextCh) {
  // Only a real pair names a code point above FFFF; a high surrogate before any other unit is
  // reported alone, or the arithmetic would make up a code point from the two.
  if (kpXMLIsHighSurrogate(ch) && nextCh >= 0xDC00 && nextCh <= 0xDFFF) {
    // The text keeps the order high, low, while kpXMLCombineSurrogates is given the low unit
    // first; swapping its arguments would report a wrong code point.
    std::wstring pair{ch, nextCh};
    return {pair, Format(L"0x%2x", kpXMLCombineSurrogates(nextCh, ch))};
  }
  // A null unit is shown as a dot, so that no null character gets into the message; the second
  // text still carries the real number.
  std::wstring text = ch == 0 ? std::wstring(L".") : std::wstring(1, ch);
  return {text, Format(L"0x%2x", static_cast<uint32_t>(static_cast<uint16_t>(ch)))};
}

// Length counts the characters in use, not the room of the buffer, so that stale units behind them
// are neither reported nor taken for the second half of a pair.
std::array<std::wstring, 2> kpXMLBuildCharErrorArgs(const wchar_t* chars, int length, int index) {
  if (chars == nullptr || index < 0 || index >= length)
    throw EInvalidOperation(L"kpXMLBuildCharErrorArgs: index outside the characters in use");
  // At the last character a null stands in for the next one. It is no low surrogate, so a high
  // surrogate at the end is reported alone.
  wchar_t next = index + 1 < length ? chars[index + 1] : L'\0';
  return kpXMLBuildCharErrorArgs(chars[index], next);
}
