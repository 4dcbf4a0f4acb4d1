/*
 * Makes fuzz inputs by changing a seed input in one to four random steps: bit flips, insertions,
 * deletions, truncations, splices with another seed, and size fields set to extreme values. Each
 * step edits the bytes in place and adds a word to the note, which ends up in the failure report.
 * All choices are drawn from the TFuzzRandom passed in, so the same seed and pool give the same
 * input again. Changing the number or order of the draws therefore changes what an already
 * reported seed produces.
 */
#include "Fuzz.Mutator.h"

#include <algorithm>

namespace {

void AddNote(std::string& note, const std::string& word) {
  if (!note.empty())
    note += ' ';
  note += word;
}

void FlipBit(std::string& bytes, TFuzzRandom& random, std::string& note) {
  if (bytes.empty())
    return;
  const size_t at = random.Below(bytes.size());
  const int bit = static_cast<int>(random.Below(8));
  bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
  AddNote(note, "flip@" + std::to_string(at) + "." + std::to_string(bit));
}

void InsertBytes(std::string& bytes, TFuzzRandom& random, std::string& note) {
  // The position may equal the size, which appends.
  const size_t at = random.Below(bytes.size() + 1);
  const size_t count = 1 + random.Below(8);
  std::string inserted;
  for (size_t i = 0; i < count; ++i)
    inserted += static_cast<char>(random.Next());
  bytes.insert(at, inserted);
  AddNote(note, "insert@" + std::to_string(at) + "+" + std::to_string(count));
}

void DeleteBytes(std::string& bytes, TFuzzRandom& random, std::string& note) {
  if (bytes.empty())
    return;
  const size_t at = random.Below(bytes.size());
  // Stays inside the input: at position 7 of 10 bytes, at most 3 are deleted.
  const size_t count = 1 + random.Below(std::min<size_t>(16, bytes.size() - at));
  bytes.erase(at, count);
  AddNote(note, "delete@" + std::to_string(at) + "-" + std::to_string(count));
}

void Truncate(std::string& bytes, TFuzzRandom& random, std::string& note) {
  bytes.resize(random.Below(bytes.size()));
  AddNote(note, "truncate@" + std::to_string(bytes.size()));
}

// Joins the head of the input to the tail of a pool entry: "abcdef" cut at 2 and "12345" taken
// from 3 give "ab45". Either part may be empty or whole. The pool must not be empty.
void Splice(std::string& bytes, const std::vector<std::string>& pool, TFuzzRandom& random, std::string& note) {
  const size_t other = random.Below(pool.size());
  const std::string& second = pool[other];
  const size_t cut = random.Below(bytes.size() + 1);
  const size_t from = random.Below(second.size() + 1);
  bytes = bytes.substr(0, cut) + second.substr(from);
  AddNote(note, "splice@" + std::to_string(cut) + "+seed" + std::to_string(other) + "@" + std::to_string(from));
}

// The four values a size field is set to, as 64 bits: 0, -1, 0x7FFFFFFF and the input's size.
uint64_t SizeValue(size_t choice, size_t inputSize) {
  switch (choice) {
    case 0: return 0;
    case 1: return ~uint64_t(0);
    case 2: return 0x7FFFFFFF;
    default: return inputSize;
  }
}

// Indexed by the same choice as SizeValue, so both must keep the same order.
const char* const kSizeNames[] = {"0", "-1", "0x7FFFFFFF", "size"};

void WriteVarint(std::string& bytes, size_t at, uint32_t value) {
  size_t old = 0;
  // Measures the varint already there by its continuation bits, so that it is replaced as a whole:
  // 80 80 01 counts two here and one more for the last byte below.
  while (at + old < bytes.size() && old < 5 && (static_cast<unsigned char>(bytes[at + old]) & 0x80) != 0)
    ++old;
  old = std::min(old + 1, bytes.size() - at);
  std::string encoded;
  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
  // The new encoding may differ in length from the old, which shifts the bytes after it.
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    encoded += static_cast<char>(value != 0 ? group | 0x80 : group);
  } while (value != 0);
  bytes.replace(at, old, encoded);
}

void SetBinaryField(std::string& bytes, size_t choice, TFuzzRandom& random, std::string& note) {
  static const int kWidths[] = {1, 2, 4, 8, 0};  // 0: a varint
  const int width = kWidths[random.Below(5)];
  // An input too short for the chosen width is left as it is, and the step adds no note.
  if (bytes.size() < static_cast<size_t>(std::max(width, 1)))
    return;
  uint64_t value = SizeValue(choice, bytes.size());
  const size_t at = random.Below(bytes.size() - std::max(width, 1) + 1);
  if (width == 0) {
    WriteVarint(bytes, at, static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)));
  } else {
    // The largest positive value of a narrow field stands for 0x7FFFFFFF.
    if (choice == 2 && width < 4)
      value = (uint64_t(1) << (8 * width - 1)) - 1;
    // Lowest byte first; what does not fit is cut off, so an input size of 300 becomes 2C in a
    // one-byte field.
    for (int i = 0; i < width; ++i)
      bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
  // The note names the choice, not the stored value: a one-byte field set to 127 still reads
  // "=0x7FFFFFFF".
  AddNote(note, std::string(width == 0 ? "varint" : "int" + std::to_string(8 * width)) + "@" + std::to_string(at) +
                    "=" + kSizeNames[choice]);
}

// Numbers in text are runs of decimal digits; the run around a random digit is replaced, or the
// number is inserted at a random place when the text holds no digit.
void SetTextField(std::string& bytes, size_t choice, size_t unit, TFuzzRandom& random, std::string& note) {
  // Positions count characters of one or two bytes; an odd last byte of two-byte text belongs to
  // none.
  const size_t units = bytes.size() / unit;
  auto isDigit = [&](size_t i) {
    return bytes[i * unit] >= '0' && bytes[i * unit] <= '9' && (unit == 1 || bytes[i * unit + 1] == 0);
  };
  std::vector<size_t> digits;
  for (size_t i = 0; i < units; ++i)
    if (isDigit(i))
      digits.push_back(i);
  size_t first = random.Below(units + 1), last = first;
  if (!digits.empty()) {
    // Widens the digit to its whole run, with last just past the end. In "a=120;b=7" the digit 2
    // gives positions 2 to 5, and choosing the size, 9, makes it "a=9;b=7".
    first = last = digits[random.Below(digits.size())];
    while (first > 0 && isDigit(first - 1))
      --first;
    while (last < units && isDigit(last))
      ++last;
  }
  const uint64_t value = SizeValue(choice, bytes.size());
  // The value is unsigned, so to_string would print -1 as 18446744073709551615.
  const std::string text = choice == 1 ? "-1" : std::to_string(value);
  std::string encoded;
  for (char ch : text) {
    encoded += ch;
    if (unit == 2)
      encoded += '\0';
  }
  bytes.replace(first * unit, (last - first) * unit, encoded);
  AddNote(note, "number@" + std::to_string(first * unit) + "=" + kSizeNames[choice]);
}

void SetSizeField(std::string& bytes, TFuzzFieldStyle style, TFuzzRandom& random, std::string& note) {
  const size_t choice = random.Below(4);
  if (style == TFuzzFieldStyle::Binary)
    SetBinaryField(bytes, choice, random, note);
  else
    SetTextField(bytes, choice, style == TFuzzFieldStyle::Text16 ? 2 : 1, random, note);
}

}  // namespace

// The state moves on by an odd constant, so it passes through all 2^64 values before repeating.
// The mixing works on a copy and never feeds back into the state.
uint64_t TFuzzRandom::Next() noexcept {
  uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Derives the seed of an input from its index alone, so any one can be made again without those
// before it.
uint64_t kpFuzzInputSeed(uint64_t runSeed, uint64_t index) noexcept {
  TFuzzRandom random(runSeed ^ (index * 0xD1B54A32D192ED03ull));
  return random.Next();
}

std::string kpFuzzMutate(const std::vector<std::string>& pool, TFuzzFieldStyle style, TFuzzRandom& random,
                         std::string& note) {
  // The pool must hold at least one seed.
  const size_t base = random.Below(pool.size());
  AddNote(note, "seed" + std::to_string(base));
  return kpFuzzMutateBase(pool[base], pool, style, random, note);
}

std::string kpFuzzMutateBase(std::string bytes, const std::vector<std::string>& pool, TFuzzFieldStyle style,
                             TFuzzRandom& random, std::string& note) {
  // The steps build on each other, so an offset in the note refers to the bytes as that step found
  // them.
  const size_t count = 1 + random.Below(4);
  for (size_t i = 0; i < count; ++i) {
    switch (random.Below(6)) {
      case 0: FlipBit(bytes, random, note); break;
      case 1: InsertBytes(bytes, random, note); break;
      case 2: DeleteBytes(bytes, random, note); break;
      case 3: Truncate(bytes, random, note); break;
      case 4: Splice(bytes, pool, random, note); break;
      default: SetSizeField(bytes, style, random, note); break;
    }
  }
  // Insertions and splices can make the input grow; this final cut is not recorded in the note.
  if (bytes.size() > kFuzzMaxInputSize)
    bytes.resize(kFuzzMaxInputSize);
  return bytes;
}
