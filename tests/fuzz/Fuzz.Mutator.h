#pragma once
// The fuzzers' inputs: a seeded random source that gives the same numbers on every machine, and
// the mutations that turn seeds into damaged inputs: bit flips, byte insertion and deletion,
// truncation, splicing of two seeds, and size fields set to 0, -1, 0x7FFFFFFF or the input's size.
#include <cstdint>
#include <string>
#include <vector>

// SplitMix64.
class TFuzzRandom {
public:
  explicit TFuzzRandom(uint64_t seed) noexcept : FState(seed) {}

  uint64_t Next() noexcept;
  // 0 .. Bound-1; 0 when Bound is 0.
  size_t Below(size_t bound) noexcept { return bound == 0 ? 0 : static_cast<size_t>(Next() % bound); }

private:
  uint64_t FState;
};

// The seed of input Index of a run: each input can be made again from its own seed alone.
uint64_t kpFuzzInputSeed(uint64_t runSeed, uint64_t index) noexcept;

// How a size field is written in an input: binary integers (1, 2, 4 or 8 bytes little-endian,
// or an SXML varint), or decimal digits in text of 8-bit or UTF-16 LE units.
enum class TFuzzFieldStyle { Binary, Text8, Text16 };

inline constexpr size_t kFuzzMaxInputSize = 64 * 1024;

// Picks a base from Pool, applies one to four mutations (splices take their second part from Pool
// too) and returns the result, at most kFuzzMaxInputSize bytes. Note gets one word per mutation.
std::string kpFuzzMutate(const std::vector<std::string>& pool, TFuzzFieldStyle style, TFuzzRandom& random,
                         std::string& note);
// The same on a given base.
std::string kpFuzzMutateBase(std::string base, const std::vector<std::string>& pool, TFuzzFieldStyle style,
                             TFuzzRandom& random, std::string& note);
