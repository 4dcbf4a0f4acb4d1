// Package benchmarks, each figure beside a reference that does equal work in the same run:
//   open     TSetupPackageReader on a mixed payload against the SDK's one-shot decode that also
//            allocates its output, unscrambles its input and checks the CRC (target: at most 1.10);
//   extract  a whole `zorbpack extract` of that package against a bare decode of the same stream
//            (target: at most 1.15);
//   verify   opening a 40,000-entry package and reading every entry by name, against the same
//            work on 4,000 entries times ten: growth that is not linear shows as a ratio above 1.
// Exits non-zero only when it cannot run, never on a figure.
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Format.h"
#include "Setup.Core.Package.h"

#include <LzmaDec.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kLevel = 4;

void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }

[[noreturn]] void CannotRun(const std::wstring& why) {
  std::fprintf(stderr, "package_bench cannot run: %s\n", kpWideToUtf8(why).c_str());
  std::exit(1);
}

// The seconds Proc takes.
template <class TProc>
double Seconds(TProc&& proc) {
  auto start = std::chrono::steady_clock::now();
  proc();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of Runs timings of each of two measurements, taken in turns, so that a change in the
// load of the machine (shared with others) falls on both. Each measurement returns its seconds.
struct TBestPair {
  double First = 1e30;
  double Second = 1e30;
};

template <class TFirst, class TSecond>
TBestPair BestInTurns(int runs, TFirst&& first, TSecond&& second) {
  TBestPair best;
  for (int i = 0; i < runs; ++i) {
    best.First = std::min(best.First, first());
    best.Second = std::min(best.Second, second());
  }
  return best;
}

// ---- Payloads ---------------------------------------------------------------------------------

// Text that compresses well: words, line breaks and now and then a stray byte.
std::string TextFile(std::mt19937& random, size_t size) {
  static const char* const words[] = {"zorb ", "audio ", "sample ", "mixer ", "plug-in ", "\r\n", "0123", "\x01\x02\x03"};
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    if (random() % 8 == 0)
      text += static_cast<char>(random());
    else
      text += words[random() % 8];
  }
  text.resize(size);
  return text;
}

// 16-bit audio: a tone with noise, which compresses only a little.
std::string AudioFile(std::mt19937& random, size_t size) {
  std::string pcm(size, '\0');
  const double step = 0.01 + (random() % 100) / 2000.0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    int sample = static_cast<int>(12000 * std::sin(step * static_cast<double>(i / 2))) + static_cast<int>(random() % 64);
    pcm[i] = static_cast<char>(sample & 0xFF);
    pcm[i + 1] = static_cast<char>((sample >> 8) & 0xFF);
  }
  return pcm;
}

std::string RandomFile(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

struct TPackage {
  TMemoryStream Bytes;
  int Files = 0;
  int64_t PayloadSize = 0;
};

void Commit(TSetupPackageBuilder& builder, TPackage& package) {
  builder.Commit(package.Bytes, kLevel);
  package.Files = builder.FileTable()->Count();
  const auto* header = static_cast<const uint8_t*>(package.Bytes.Memory());
  package.PayloadSize = header[8] | header[9] << 8 | header[10] << 16 | int64_t(header[11]) << 24;
}

// Hundreds of files in folders, about 70 MiB: half of them text, a fifth audio and the rest
// incompressible, from 4 KiB to a third of a MiB.
void MixedPackage(TPackage& package) {
  std::mt19937 random(2026);
  TSetupPackageBuilder builder(kSetupPackageKey);
  for (int i = 0; i < 420; ++i) {
    const size_t size = 4096 + random() % (330 << 10);
    const int kind = i % 10;
    std::string bytes = kind < 5 ? TextFile(random, size) : kind < 7 ? AudioFile(random, size) : RandomFile(random, size);
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    source.SetPosition(0);
    builder.AddFile(source, Format(L"Folder%d\\Sub%d\\File%d.bin", i % 7, i % 5, i));
  }
  Commit(builder, package);
}

// Count small files with distinct names, as a hostile package of many entries would hold.
void ManyEntriesPackage(TPackage& package, int count) {
  TSetupPackageBuilder builder(kSetupPackageKey);
  for (int i = 0; i < count; ++i) {
    const std::string bytes = std::to_string(i);
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    source.SetPosition(0);
    builder.AddFile(source, Format(L"Data\\Entry%d.txt", i));
  }
  Commit(builder, package);
}

// ---- References -------------------------------------------------------------------------------

// The LZMA stream of a package, unscrambled.
std::vector<uint8_t> PlainStream(TPackage& package) {
  const auto* bytes = static_cast<const uint8_t*>(package.Bytes.Memory());
  std::vector<uint8_t> stream(bytes + 12, bytes + package.Bytes.Size());
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(stream.data(), stream.size());
  return stream;
}

// One-shot decode of an unscrambled stream into Output; False when the SDK fails.
bool BareDecode(const std::vector<uint8_t>& stream, uint8_t* output, size_t outputSize) {
  ISzAlloc alloc = {&Alloc, &Free};
  SizeT destLen = outputSize, srcLen = stream.size() - LZMA_PROPS_SIZE;
  ELzmaStatus status;
  SRes res = LzmaDecode(output, &destLen, stream.data() + LZMA_PROPS_SIZE, &srcLen, stream.data(), LZMA_PROPS_SIZE,
                        LZMA_FINISH_END, &status, &alloc);
  return res == SZ_OK && destLen == outputSize;
}

// What the reader does besides the decoder's own work: it reads the scrambled stream out of its
// source and unscrambles it, allocates the payload, and checks the CRC.
void FairReference(TPackage& package) {
  const auto* bytes = static_cast<const uint8_t*>(package.Bytes.Memory());
  std::vector<uint8_t> stream(bytes + 12, bytes + package.Bytes.Size());
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(stream.data(), stream.size());
  const size_t size = static_cast<size_t>(package.PayloadSize);
  std::unique_ptr<uint8_t[]> output(new uint8_t[size]);
  if (!BareDecode(stream, output.get(), size))
    CannotRun(L"the reference decode failed");
  TKelpHashState state;
  TKelpHashCRC32::Initialize(state);
  TKelpHashCRC32::Update(state, output.get(), static_cast<uint32_t>(size));
  if (TKelpHashCRC32::Finalize(state) != (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24))
    CannotRun(L"the reference decode gave a wrong CRC");
}

// ---- The tool ---------------------------------------------------------------------------------

// Runs CommandLine with its output sent to NUL and returns its exit code.
DWORD RunQuietly(std::wstring commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  startup.hStdInput = nul;
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(nul);
  if (!started)
    CannotRun(L"cannot start " + commandLine);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// ---- Report -----------------------------------------------------------------------------------

void PrintLine(const char* what, double seconds, const char* referenceName, double reference, const char* goal) {
  std::printf("  %-33s %7.3f s   %-36s %7.3f s   ratio %.3f (%s)\n", what, seconds, referenceName, reference,
              seconds / reference, goal);
}

}  // namespace

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  TPackage mixed;
  MixedPackage(mixed);
  const std::vector<uint8_t> plain = PlainStream(mixed);
  std::printf("mixed package: %d files, %.1f MiB payload, %.1f MiB packed (level %d)\n", mixed.Files,
              mixed.PayloadSize / 1048576.0, mixed.Bytes.Size() / 1048576.0, kLevel);

  const TBestPair open = BestInTurns(
      5,
      [&] {
        mixed.Bytes.SetPosition(0);
        return Seconds([&] { TSetupPackageReader opened(mixed.Bytes); });
      },
      [&] { return Seconds([&] { FairReference(mixed); }); });
  PrintLine("open (TSetupPackageReader)", open.First, "SDK decode, alloc, unscramble, CRC", open.Second,
            "target: at most 1.10");

  const std::wstring folder = kpIncludeTrailingPathDelimiter(kpGetTempPath() + Format(L"zorb-bench-%u", GetCurrentProcessId()));
  const std::wstring packageFile = folder + L"mixed.zrd";
  const std::wstring target = folder + L"out";
  const std::wstring zorbpack = kpGetExePath() + L"..\\tools\\zorbpack.exe";
  if (!kpFileExists(zorbpack))
    CannotRun(L"no " + zorbpack);
  if (!kpForceDirectories(folder))
    CannotRun(L"cannot create " + folder);
  mixed.Bytes.SaveToFile(packageFile);
  const std::wstring extractLine = Quoted(zorbpack) + L" extract " + Quoted(packageFile) + L" " + Quoted(target);
  std::unique_ptr<uint8_t[]> output(new uint8_t[static_cast<size_t>(mixed.PayloadSize)]);
  const TBestPair extract = BestInTurns(
      5,
      [&] {
        const double seconds = Seconds([&] {
          if (RunQuietly(extractLine) != 0)
            CannotRun(L"extract failed: " + extractLine);
        });
        kpDeleteDirectory(target, true);
        return seconds;
      },
      [&] {
        return Seconds([&] {
          if (!BareDecode(plain, output.get(), static_cast<size_t>(mixed.PayloadSize)))
            CannotRun(L"the bare decode failed");
        });
      });
  PrintLine("zorbpack extract (whole process)", extract.First, "bare SDK decode of the same stream", extract.Second,
            "target: at most 1.15");
  kpDeleteDirectory(folder, true);

  TPackage small, large;
  ManyEntriesPackage(small, 4000);
  ManyEntriesPackage(large, 40000);
  auto verify = [](TPackage& package) {
    return [&package] {
      package.Bytes.SetPosition(0);
      return Seconds([&] {
        TSetupPackageReader reader(package.Bytes);
        TSetupPackageFileTable* table = reader.FileTable();
        for (int i = 0; i < table->Count(); ++i)
          if (!reader.TryGetFile(table->Items(i)->Name))
            CannotRun(L"an entry went missing");
      });
    };
  };
  const TBestPair growth = BestInTurns(3, verify(large), verify(small));
  PrintLine("verify, 40,000 entries", growth.First, "verify, 4,000 entries, times ten", 10 * growth.Second,
            "linear growth: about 1");
  return 0;
}
