#pragma once
// The fuzzers' guard over each input: a time bound kept by a watchdog thread, a bound on the heap
// bytes in use (every malloc, calloc, realloc and free of the process is counted; the executable
// is linked with --wrap for them), and handlers that still report the input when the reader
// crashes, aborts or leaves a C++ exception unhandled.
//
// Lifecycle: kpFuzzGuardStart once; kpFuzzGuardBegin and kpFuzzGuardEnd around every input;
// kpFuzzGuardStop before the program ends. A crash or a hang writes the report (and keeps the
// input when a folder is given) and ends the process with exit code 3.
#include <cstdint>
#include <string>

// The input being run: everything a report needs. Lives until kpFuzzGuardEnd.
struct TFuzzCase {
  std::string Target;
  uint64_t Seed = 0;      // the input's own seed: --input-seed makes the same input again
  std::string Mutations;  // how the input was made, for the report
  std::string Input;
};

struct TFuzzGuardSettings {
  uint32_t TimeoutMs = 10000;
  std::wstring KeepFolder;  // where failing inputs are kept; empty: nowhere
};

// What an input did to the heap: the most bytes in use at once beyond the level at its start,
// the bytes still in use at its end beyond that level, and the largest request refused because
// it would have crossed the bound (0: none).
struct TFuzzMemoryUse {
  int64_t Peak = 0;
  int64_t Kept = 0;
  int64_t Refused = 0;
};

// Installs the handlers and starts the watchdog. Raises nothing; a failure to start the watchdog
// ends the process with a message.
void kpFuzzGuardStart(const TFuzzGuardSettings& settings);
void kpFuzzGuardStop() noexcept;

// Starts the clock and the heap count of Case, which must stay unchanged until the end. Requests
// that would take the heap more than MemoryBound bytes above its level now are refused (the
// allocation returns null) and reported by kpFuzzGuardEnd.
void kpFuzzGuardBegin(const TFuzzCase& fuzzCase, int64_t memoryBound) noexcept;
TFuzzMemoryUse kpFuzzGuardEnd() noexcept;

// Writes the report of a failure of Case: the reason, the seeds, how to run it again and the input
// in hexadecimal; keeps the input in the keep folder. Safe in a crash handler (no allocation).
void kpFuzzReportFailure(const TFuzzCase& fuzzCase, const char* reason) noexcept;
// Writes Text to standard output at once.
void kpFuzzWrite(std::string_view text) noexcept;
