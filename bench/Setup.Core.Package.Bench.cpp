// Package benchmarks, each figure beside a reference that does equal work in the same run:
//   open     TSetupPackageReader on a mixed payload against the SDK's one-shot decode that also
//            allocates its output, unscrambles its input and checks the CRC (target: at most 1.10);
//   extract  a whole `zorbpack extract` of that package against a bare decode of the same stream
//            (target: at most 1.15);
//   verify   opening a 40,000-entry package and reading every entry by name, against the same
//            work on 4,000 entries times ten: growth that is not linear shows as a ratio above 1;
//   claim    the peak memory of a process that opens a package claiming 1 GiB, whose stream
//            decodes that far before its CRC fails, against a process that decodes the same stream
//            bare into one block of that size (target: at most 1.3 GB).
// Exits non-zero only when it cannot run, never on a figure.
#include "Kelp.Hashes.h"
#include "Kelp.Utils.FileSystem.h"
#include "Platform.Format.h"
#include "Lzma.h"
#include "Setup.Core.Package.h"

#include <LzmaDec.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs CommandLine, waits for it and returns its exit code; its standard output and error go to
// Output, or to NUL without one.
DWORD RunChild(std::wstring commandLine, std::string* output = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (output != nullptr) {
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
      CannotRun(L"cannot make a pipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  } else {
    writeEnd = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started)
    CannotRun(L"cannot start " + commandLine);
  if (output != nullptr) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
      output->append(buffer, got);
    CloseHandle(readEnd);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// ---- A damaged claim -----------------------------------------------------------------------------

constexpr uint32_t kClaim = 1u << 30;

// Zeros of a given size, made as they are read.
class TZeroStream : public TStream {
public:
  explicit TZeroStream(int64_t size) : FSize(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t part = std::clamp<int64_t>(FSize - FPosition, 0, count);
    std::memset(buffer, 0, static_cast<size_t>(part));
    FPosition += part;
    return static_cast<int32_t>(part);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPosition = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FSize + offset;
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }

private:
  int64_t FSize;
  int64_t FPosition = 0;
};

// A package whose header claims 1 GiB, whose stream really holds that many bytes, and whose CRC
// is wrong: a reader decodes it all before it can tell.
void WriteDamagedClaim(const std::wstring& fileName) {
  TKelpFileStream file(fileName, fmCreate);
  const char magic[4] = {'Z', 'R', 'D', '5'};
  file.WriteBuffer(magic, 4);
  const uint32_t header[2] = {0xDEADBEEF, kClaim};
  file.WriteBuffer(header, sizeof(header));
  TSetupKey key;
  key.Init(kSetupPackageKey);
  TZeroStream zeros(kClaim);
  LzmaCompress(&zeros, &file, 1, [&key](void* data, size_t size) { key.Apply(data, size); });
}

// The process's peak private bytes (the page-file usage) and peak working set, as the child's
// answer.
int PrintPeaks() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  std::printf("%llu %llu\n", static_cast<unsigned long long>(counters.PeakPagefileUsage),
              static_cast<unsigned long long>(counters.PeakWorkingSetSize));
  return 0;
}

// In the child: opens the package, which fails its CRC.
int OpenDamagedClaim(const std::wstring& fileName) {
  try {
    TKelpFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    TSetupPackageReader reader(file);
    std::printf("opened\n");
  } catch (const ESetupPackageReadError&) {
  }
  return PrintPeaks();
}

// In the child: the least a decode of the claim can hold, its stream read and unscrambled, then
// decoded in one call into one block of the claimed size.
int DecodeDamagedClaimBare(const std::wstring& fileName) {
  TMemoryStream file;
  file.LoadFromFile(fileName);
  TPackage package;
  package.Bytes.WriteBuffer(file.Memory(), file.Size());
  const std::vector<uint8_t> stream = PlainStream(package);
  file.Clear();
  package.Bytes.Clear();
  std::unique_ptr<uint8_t[]> output(new uint8_t[kClaim]);
  if (!BareDecode(stream, output.get(), kClaim))
    CannotRun(L"the bare decode of the claim failed");
  return PrintPeaks();
}

struct TPeaks {
  double PrivateBytes = 0;
  double WorkingSet = 0;
};

TPeaks ChildPeaks(const std::wstring& mode, const std::wstring& packageFile) {
  std::string output;
  RunChild(Quoted(kpGetExePath() + L"package_bench.exe") + L" " + mode + L" " + Quoted(packageFile), &output);
  unsigned long long privateBytes = 0, workingSet = 0;
  const size_t figures = output.find_last_of('\n', output.size() - 2);
  if (std::sscanf(output.c_str() + (figures == std::string::npos ? 0 : figures + 1), "%llu %llu", &privateBytes,
                  &workingSet) != 2)
    CannotRun(L"the child gave no figures: " + mode);
  return {privateBytes / 1e9, workingSet / 1e9};
}

// Wine leaves memory of VirtualAlloc out of the private bytes; the working set holds it.
void PrintClaimPeak(const std::wstring& folder) {
  const std::wstring packageFile = folder + L"claim.zrd";
  WriteDamagedClaim(packageFile);
  const TPeaks reader = ChildPeaks(L"--open", packageFile);
  const TPeaks bare = ChildPeaks(L"--bare", packageFile);
  std::printf("  %-33s %5.2f GB   %-36s %5.2f GB   ratio %.3f (target: at most 1.3 GB)\n",
              "open a 1 GiB claim that fails CRC", reader.WorkingSet, "bare decode into one 1 GiB block",
              bare.WorkingSet, reader.WorkingSet / bare.WorkingSet);
  std::printf("  %-33s %5.2f GB   %-36s %5.2f GB   (private bytes)\n", "", reader.PrivateBytes, "",
              bare.PrivateBytes);
}

// ---- Report -----------------------------------------------------------------------------------

void PrintLine(const char* what, double seconds, const char* referenceName, double reference, const char* goal) {
  std::printf("  %-33s %7.3f s   %-36s %7.3f s   ratio %.3f (%s)\n", what, seconds, referenceName, reference,
              seconds / reference, goal);
}

}  // namespace

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc == 3 && (std::string(argv[1]) == "--open" || std::string(argv[1]) == "--bare")) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    return std::string(argv[1]) == "--open" ? OpenDamagedClaim(wide[2]) : DecodeDamagedClaimBare(wide[2]);
  }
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
          if (RunChild(extractLine) != 0)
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
  PrintClaimPeak(folder);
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
