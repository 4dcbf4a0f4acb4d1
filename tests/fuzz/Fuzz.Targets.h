#pragma once
// One fuzz target per reader: its seeds, how an input is made from them, how the input is fed to
// the reader, and which exceptions the reader documents for damaged input. Anything else that
// leaves Run (including EFuzzCheck, raised when a result breaks what the reader promises) is a
// failure.
#include "Fuzz.Mutator.h"
#include "Platform.Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A broken promise of a reader found by a target's own checks.
PLATFORM_DECLARE_EXCEPTION(EFuzzCheck, Exception)

class TFuzzTarget {
public:
  virtual ~TFuzzTarget() = default;

  virtual const char* Name() const = 0;
  // Heap bytes an input may have in use at once; a correct reader stays far below.
  virtual int64_t MemoryBound() const { return 32 << 20; }
  // Reads or makes the seeds; called once before the first input. Raises when a seed is missing.
  virtual void LoadSeeds() = 0;
  // A new input made from the seeds with Random.
  virtual std::string Generate(TFuzzRandom& random, std::string& note);
  // Feeds Input to the reader and checks what it gives back.
  virtual void Run(const std::string& input) = 0;
  // The reader's documented answer to damaged input. Called while E is being handled.
  virtual bool Documented(const Exception& e) const = 0;

  const std::vector<std::string>& Seeds() const noexcept { return FSeeds; }

protected:
  std::vector<std::string> FSeeds;
  TFuzzFieldStyle FFieldStyle = TFuzzFieldStyle::Binary;
};

// Every target, in the order the runs list them.
std::vector<std::unique_ptr<TFuzzTarget>> kpFuzzTargets();

// The full name of a file or folder of the source tree (Relative uses "/" or "\\").
std::wstring kpFuzzSourcePath(const std::wstring& relative);
// A file of the source tree (Relative uses "/" or "\"); raises EFOpenError when it is missing.
std::string kpFuzzSourceFile(const std::wstring& relative);
// Every file of a source folder whose name matches Mask, in name order.
std::vector<std::string> kpFuzzSourceFiles(const std::wstring& folder, const std::wstring& mask);
