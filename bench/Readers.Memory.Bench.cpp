// Memory of the readers that take text from outside, each as the most heap bytes in use at once
// while it reads, beside the size of what it read (target: about ten times):
// - the installation script reader (TSetupScript) on 3 MB of unclosed tags;
// - the command-line parser on a 1 MB line of 100,000 switches.
// Every heap call of the process is counted (tests/HeapCount.h). Exits non-zero only when it
// cannot run, never on a figure.
#include "HeapCount.h"
#include "Kelp.Utils.CommandLine.h"
#include "Platform.Format.h"
#include "Setup.Core.h"

#include <cstdio>
#include <string>

namespace {

TOwned<TMemoryStream> BenchStreamOf(const std::string& bytes) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// The peak of Proc's heap use above the level before it.
template <class TProc>
int64_t PeakOf(TProc&& proc) {
  const int64_t level = kpHeapInUse();
  kpHeapStart();
  proc();
  kpHeapStop();
  return kpHeapPeak() - level;
}

void PrintPeak(const char* label, int64_t inputBytes, int64_t peak) {
  std::printf("  %-44s %6.1f MB read   peak %7.1f MB   %5.1f x (target: about 10)\n", label,
              inputBytes / 1e6, peak / 1e6, static_cast<double>(peak) / static_cast<double>(inputBytes));
}

void ScriptOfUnclosedTags() {
  std::string text = "<setup><product><Components>";
  while (text.size() < (3u << 20))
    text += "<a>";
  TOwned<TMemoryStream> stream = BenchStreamOf(text);
  const int64_t peak = PeakOf([&] {
    TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
    try {
      script->LoadFromStream(*stream);
    } catch (const Exception&) {
      // The unclosed elements are refused; what the refusal cost is the figure.
    }
  });
  PrintPeak("installation script, 3 MB of unclosed tags", static_cast<int64_t>(text.size()), peak);
}

// 100,000 switches of ten characters: a line of a million characters, each a byte as typed.
void CommandLineOfSwitches() {
  std::wstring line;
  line.reserve(1000000);
  for (int i = 0; i < 100000; ++i)
    line += Format(L"/S%.5d=v ", i);
  const int64_t peak = PeakOf([&] {
    TOwned<TKelpCommandLineProcessor::TCommands> commands = MakeOwned<TKelpCommandLineProcessor::TCommands>();
    TKelpCommandLineProcessor::Parse(*commands, line);
  });
  PrintPeak("command line, 100,000 switches", static_cast<int64_t>(line.size()), peak);
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::printf("peak heap of the readers beside what they read\n");
  ScriptOfUnclosedTags();
  CommandLineOfSwitches();
  return 0;
}
