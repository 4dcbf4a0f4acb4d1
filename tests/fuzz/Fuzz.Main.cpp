// zorb_fuzz: deterministic mutation fuzzers of the installer's readers.
//   zorb_fuzz --list                       the targets, one a line
//   zorb_fuzz TARGET [--iterations N | --seconds S] [--seed X | --random-seed] [--keep] [--continue]
//                    [--timeout MS] [--memory-bound BYTES]
//                                          a run: N inputs (default 1000) or S seconds of them
//   zorb_fuzz TARGET --input-seed X        the one input of that seed again
//   zorb_fuzz TARGET [--memory-bound BYTES] --replay FILE...
//                                          kept inputs
// --memory-bound holds each input to fewer heap bytes than the target allows (a kept input that
// must stay small proves it so).
//   zorb_fuzz --self-test KIND             a target that fails on purpose (crash, overflow, abort,
//                                          terminate, hang, memory, leak), to prove the reports
// --keep writes failing inputs to tests/fuzz/found/; --continue goes on after a failure that is
// no crash or hang and reports each kind of failure once. Exit code 0 when nothing failed, 1 after
// a failure, 2 on bad usage, 3 after a crash or a hang.
#include "Fuzz.Guard.h"
#include "Fuzz.Mutator.h"
#include "Fuzz.Targets.h"

#include "Kelp.Services.h"
#include "Platform.Format.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct TOptions {
  std::string Target;
  uint64_t Iterations = 1000;
  uint64_t Seconds = 0;  // 0: count iterations
  uint64_t Seed = 0x5A4F524246555A5Aull;
  bool HasInputSeed = false;
  uint64_t InputSeed = 0;
  std::vector<std::wstring> Replays;
  bool Continue = false;
  int64_t MemoryBound = 0;  // 0: the target's own
  TFuzzGuardSettings Guard;
};

struct TStats {
  uint64_t Inputs = 0;
  uint64_t Rejected = 0;  // answered with a documented error
  uint64_t Failures = 0;
  std::map<std::string, uint64_t> Kinds;  // failure signature -> count
};

constexpr int64_t kLeakBound = 1 << 20;

void Print(const std::string& text) { kpFuzzWrite(text + "\n"); }

std::string Utf8Of(std::wstring_view text) { return kpWideToUtf8(text); }

// Digits vary from one input to the next (positions, sizes); the rest names the kind of failure.
std::string Signature(const std::string& reason) {
  std::string signature;
  for (char ch : reason)
    if (!std::isdigit(static_cast<unsigned char>(ch)) || signature.empty() || signature.back() != '#')
      signature += std::isdigit(static_cast<unsigned char>(ch)) ? '#' : ch;
  return signature;
}

std::string MemoryFailure(const TFuzzMemoryUse& use, int64_t bound) {
  if (use.Refused > 0)
    return "memory: a request of " + std::to_string(use.Refused) + " bytes would pass the bound of " +
           std::to_string(bound) + " bytes";
  if (use.Kept > kLeakBound)
    return "memory: " + std::to_string(use.Kept) + " bytes still in use after the input";
  return {};
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The reason the input failed, or empty.
std::string RunOne(TFuzzTarget& target, int64_t memoryBound, const TFuzzCase& fuzzCase, TStats& stats) {
  std::string failure;
  kpFuzzGuardBegin(fuzzCase, memoryBound);
  try {
    target.Run(fuzzCase.Input);
  } catch (const EFuzzCheck& e) {
    failure = "check: " + Utf8Of(e.Message());
  } catch (const Exception& e) {
    if (target.Documented(e))
      ++stats.Rejected;
    else
      failure = "undocumented exception [" + Utf8Of(e.ClassName()) + "] " + Utf8Of(e.Message());
  } catch (const std::exception& e) {
    // No run-time type information in the build, but what is thrown keeps its type.
    failure = std::string("undocumented exception ") + abi::__cxa_current_exception_type()->name() + ": " + e.what();
  } catch (...) {
    failure = "undocumented exception of no known class";
  }
  const TFuzzMemoryUse use = kpFuzzGuardEnd();
  const std::string memory = MemoryFailure(use, memoryBound);
  ++stats.Inputs;
  if (!memory.empty())
    return failure.empty() ? memory : memory + "; then " + failure;
  return failure;
}

// Reports a failure; False when the run should stop.
bool Record(const TFuzzCase& fuzzCase, const std::string& failure, TStats& stats, bool goOn) {
  ++stats.Failures;
  if (stats.Kinds[Signature(failure)]++ == 0)
    kpFuzzReportFailure(fuzzCase, failure.c_str());
  return goOn;
}

int Summary(const TFuzzTarget& target, const TStats& stats, ULONGLONG startTick) {
  std::string line = std::string("fuzz ") + target.Name() + ": " + std::to_string(stats.Inputs) + " inputs, " +
                     std::to_string(stats.Rejected) + " rejected with documented errors, " +
                     std::to_string(stats.Failures) + " failed, " +
                     std::to_string((GetTickCount64() - startTick) / 1000) + " s";
  Print(line);
  for (const auto& [kind, count] : stats.Kinds)
    Print("  " + std::to_string(count) + " x " + kind);
  return stats.Failures == 0 ? 0 : 1;
}

std::string ReadKeptFile(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw EInvalidOperation(L"Cannot open " + name);
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// Every seed runs once as it is, under the same guard as the inputs made from it. Seeds that the
// reader rejects help less: the count shows when one has gone stale.
uint64_t RunSeeds(TFuzzTarget& target, int64_t memoryBound, TStats& stats) {
  TStats seedStats;
  TFuzzCase fuzzCase;
  fuzzCase.Target = target.Name();
  for (size_t i = 0; i < target.Seeds().size(); ++i) {
    fuzzCase.Mutations = "seed" + std::to_string(i) + " as it is";
    fuzzCase.Input = target.Seeds()[i];
    const std::string failure = RunOne(target, memoryBound, fuzzCase, seedStats);
    if (!failure.empty())
      Record(fuzzCase, failure, stats, true);
  }
  return seedStats.Rejected;
}

int Fuzz(TFuzzTarget& target, const TOptions& options) {
  target.LoadSeeds();
  TStats stats;
  TFuzzCase fuzzCase;
  fuzzCase.Target = target.Name();
  const ULONGLONG start = GetTickCount64();
  const int64_t memoryBound = options.MemoryBound > 0 ? options.MemoryBound : target.MemoryBound();

  if (!options.Replays.empty()) {
    for (const std::wstring& name : options.Replays) {
      fuzzCase.Mutations = "kept file " + Utf8Of(name);
      fuzzCase.Input = ReadKeptFile(name);
      const std::string failure = RunOne(target, memoryBound, fuzzCase, stats);
      if (!failure.empty())
        Record(fuzzCase, failure, stats, true);
    }
    return Summary(target, stats, start);
  }

  const uint64_t rejectedSeeds = RunSeeds(target, memoryBound, stats);
  Print(std::string("fuzz ") + target.Name() + ": seed " + Hex(options.Seed) + ", " +
        std::to_string(target.Seeds().size()) + " seeds (" + std::to_string(rejectedSeeds) +
        " rejected as they are), at most " + std::to_string(memoryBound) + " bytes of heap per input");
  if (stats.Failures > 0 && !options.Continue)
    return Summary(target, stats, start);
  auto done = [&](uint64_t i) {
    if (options.HasInputSeed)
      return i == 1;
    if (options.Seconds > 0)
      return GetTickCount64() - start >= options.Seconds * 1000;
    return i == options.Iterations;
  };
  for (uint64_t i = 0; !done(i); ++i) {
    fuzzCase.Seed = options.HasInputSeed ? options.InputSeed : kpFuzzInputSeed(options.Seed, i);
    TFuzzRandom random(fuzzCase.Seed);
    fuzzCase.Mutations.clear();
    fuzzCase.Input = target.Generate(random, fuzzCase.Mutations);
    const std::string failure = RunOne(target, memoryBound, fuzzCase, stats);
    if (!failure.empty() && !Record(fuzzCase, failure, stats, options.Continue))
      break;
  }
  return Summary(target, stats, start);
}

// ---- Self-tests of the guard --------------------------------------------------------------------

volatile int* volatile gNowhere = nullptr;

// The write goes through unchecked even in the checked build, which would otherwise stop it with
// an illegal instruction first: the case is there to show how an access violation is reported.
__attribute__((no_sanitize("undefined"))) void WriteNowhere() { *gNowhere = 1; }

// Deep enough for any stack; the depth comes through a volatile so the compiler cannot see it.
volatile int gOverflowDepth = 1 << 30;

int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth >= gOverflowDepth ? 0 : Recurse(depth + 1) + frame[0];
}

void Throw() { throw EInvalidOperation(L"escaped"); }
void ThrowFromNoexcept() noexcept { Throw(); }

class TSelfTestTarget : public TFuzzTarget {
public:
  explicit TSelfTestTarget(std::string kind) : FKind(std::move(kind)) {}
  const char* Name() const override { return "self-test"; }
  void LoadSeeds() override { FSeeds = {"\xDE\xAD\xBE\xEF"}; }
  std::string Generate(TFuzzRandom&, std::string& note) override {
    note = FKind;
    return FSeeds.front();
  }
  void Run(const std::string&) override {
    if (FKind == "crash")
      WriteNowhere();
    else if (FKind == "overflow")
      Recurse(0);
    else if (FKind == "abort")
      std::abort();
    else if (FKind == "terminate")
      ThrowFromNoexcept();
    else if (FKind == "hang")
      Sleep(INFINITE);
    else if (FKind == "memory")
      FBlock.reset(new char[size_t(1) << 30]);
    else if (FKind == "leak")
      FBlock.reset(new char[4 << 20]);
    else
      throw EInvalidOperation(L"Unknown self-test");
  }
  bool Documented(const Exception&) const override { return false; }

private:
  std::string FKind;
  std::unique_ptr<char[]> FBlock;
};

// ---- Arguments ----------------------------------------------------------------------------------

uint64_t ParseNumber(const std::wstring& text) {
  wchar_t* end = nullptr;
  const uint64_t value = std::wcstoull(text.c_str(), &end, 0);
  if (text.empty() || *end != L'\0')
    throw EConvertError(L"Not a number: " + text);
  return value;
}

uint64_t RandomSeed() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  TFuzzRandom random(static_cast<uint64_t>(counter.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32));
  return random.Next();
}

bool ParseOptions(int argc, wchar_t** argv, TOptions& options) {
  if (argc < 2)
    return false;
  options.Target = Utf8Of(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    auto value = [&]() -> std::wstring {
      if (i + 1 >= argc)
        throw EConvertError(L"Missing value after " + arg);
      return argv[++i];
    };
    if (arg == L"--iterations")
      options.Iterations = ParseNumber(value());
    else if (arg == L"--seconds")
      options.Seconds = ParseNumber(value());
    else if (arg == L"--seed")
      options.Seed = ParseNumber(value());
    else if (arg == L"--random-seed")
      options.Seed = RandomSeed();
    else if (arg == L"--input-seed")
      options.HasInputSeed = true, options.InputSeed = ParseNumber(value());
    else if (arg == L"--timeout")
      options.Guard.TimeoutMs = static_cast<uint32_t>(ParseNumber(value()));
    else if (arg == L"--memory-bound")
      options.MemoryBound = static_cast<int64_t>(ParseNumber(value()));
    else if (arg == L"--keep")
      options.Guard.KeepFolder = kpFuzzSourcePath(L"tests/fuzz/found/");
    else if (arg == L"--continue")
      options.Continue = true;
    else if (arg == L"--replay")
      while (i + 1 < argc)
        options.Replays.push_back(argv[++i]);
    else
      return false;
  }
  return true;
}

int Usage() {
  Print(
      "usage: zorb_fuzz --list\n"
      "       zorb_fuzz TARGET [--iterations N | --seconds S] [--seed X | --random-seed] [--keep] [--continue]"
      " [--timeout MS] [--memory-bound BYTES]\n"
      "       zorb_fuzz TARGET --input-seed X\n"
      "       zorb_fuzz TARGET [--memory-bound BYTES] --replay FILE...\n"
      "       zorb_fuzz --self-test crash|overflow|abort|terminate|hang|memory|leak");
  return 2;
}

int Main(int argc, wchar_t** argv) {
  std::vector<std::unique_ptr<TFuzzTarget>> targets = kpFuzzTargets();
  if (argc == 2 && std::wstring(argv[1]) == L"--list") {
    for (const auto& target : targets)
      Print(target->Name());
    return 0;
  }
  TOptions options;
  if (argc == 3 && std::wstring(argv[1]) == L"--self-test") {
    targets.clear();
    targets.push_back(std::make_unique<TSelfTestTarget>(Utf8Of(argv[2])));
    options.Target = "self-test";
    options.Iterations = 1;
    options.Guard.TimeoutMs = 1000;
  } else if (!ParseOptions(argc, argv, options)) {
    return Usage();
  }
  for (const auto& target : targets) {
    if (options.Target != target->Name())
      continue;
    kpFuzzGuardStart(options.Guard);
    const int result = Fuzz(*target, options);
    kpFuzzGuardStop();
    return result;
  }
  return Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  kpStartLibraryServices();
  int result = 2;
  try {
    result = Main(argc, argv);
  } catch (const Exception& e) {
    Print("error: [" + Utf8Of(e.ClassName()) + "] " + Utf8Of(e.Message()));
  }
  kpStopLibraryServices();
  return result;
}
