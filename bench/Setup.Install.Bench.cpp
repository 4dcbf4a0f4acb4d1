// The Windows side of the installation benchmark (bench/install-bench.sh drives it):
//   install_bench describe [MIB]      names the payload that "payload" writes, for the driver's cache
//   install_bench payload DIR [MIB]   writes the generated product payload under DIR: 200 MiB, or
//                                     MIB mebibytes of the same mix
//   install_bench decode PKG RUNS  prints the best time in seconds, of RUNS, of a bare LZMA decode
//                                  of the package's stream: the floor of any installation of it
// Exit code 0 on success, 1 on failure (with "error: <message>"), 2 on bad usage.
#include "Lzma.h"
#include "Platform.Format.h"
#include "Setup.Core.Package.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The payload: 200 MiB in some 850 files from 0 bytes to 4 MiB, two in five incompressible
// (the product's compressed audio, images and signed binaries), the others text and code-like
// data that LZMA packs well. The seed fixes every byte, so every run installs the same payload;
// a larger one starts with the same files.
constexpr int kGeneratorVersion = 1;  // raise with every change to what the generator writes
constexpr uint32_t kSeed = 2026;
constexpr int64_t kDefaultPayloadMiB = 200;
constexpr double kLargestFile = 4 << 20;

const wchar_t* const kFolders[] = {L"", L"Plugins\\Input\\", L"Plugins\\Output\\", L"Plugins\\DSP\\", L"Skins\\",
                                   L"System\\Data\\", L"System\\Encoders\\", L"Languages\\", L"Help\\"};

void FillCompressible(std::mt19937& random, std::string& bytes) {
  static const char* const kWords[] = {"zorb ", "audio ", "sample ", "mixer ", "plug-in ", "\r\n", "0123", "\x01\x02\x03",
                                       "playlist ", "volume=", "\x00\x00\x00\x00", "<track id=\"", "\"/>", "skin "};
  size_t at = 0;
  while (at < bytes.size()) {
    if (random() % 8 == 0) {
      bytes[at++] = static_cast<char>(random());
      continue;
    }
    const std::string_view word = kWords[random() % std::size(kWords)];
    const size_t part = std::min(word.size(), bytes.size() - at);
    std::copy_n(word.data(), part, bytes.data() + at);
    at += part;
  }
}

void FillRandom(std::mt19937& random, std::string& bytes) {
  for (char& byte : bytes)
    byte = static_cast<char>(random());
}

void WriteFileBytes(const std::wstring& fileName, const std::string& bytes) {
  HANDLE file = CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    RaiseFileCreateError(fileName, GetLastError());
  THandleStream stream(file, true);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int WritePayload(const std::wstring& folder, int64_t payloadSize) {
  for (const wchar_t* sub : kFolders) {
    std::wstring path = folder;
    for (const wchar_t* part = sub; *part != 0; ++part) {
      path += *part;
      if (*part == L'\\')
        CreateDirectoryW(path.c_str(), nullptr);
    }
  }
  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> logSize(0.0, std::log2(kLargestFile));
  std::string bytes;
  int64_t total = 0;
  int count = 0;
  for (; total < payloadSize; ++count) {
    const size_t size = count == 0 ? 0 : static_cast<size_t>(std::min<double>(std::exp2(logSize(random)), double(payloadSize - total)));
    bytes.resize(size);
    const bool incompressible = count % 5 < 2;
    if (incompressible)
      FillRandom(random, bytes);
    else
      FillCompressible(random, bytes);
    const std::wstring name = Format(L"%s%s%d.%s", folder, kFolders[count % std::size(kFolders)], count,
                                     incompressible ? L"bin" : L"dat");
    WriteFileBytes(name, bytes);
    total += static_cast<int64_t>(size);
  }
  std::printf("%d files, %s bytes\n", count, std::to_string(total).c_str());
  return 0;
}

int TimeDecode(const std::wstring& packageName, int runs) {
  TMemoryStream package;
  package.LoadFromFile(packageName);
  if (package.Size() < 17)
    throw ESetupPackageReadError();
  // Unscrambled before the timing: what is measured is the LZMA decode alone.
  auto* bytes = static_cast<uint8_t*>(package.Memory());
  const uint32_t unpackedSize = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint32_t(bytes[11]) << 24;
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(bytes + 12, static_cast<size_t>(package.Size() - 12));
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    package.SetPosition(12);
    TMemoryStream payload;
    payload.Reserve(unpackedSize);
    LzmaDecompress(&package, &payload, unpackedSize);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (payload.Size() != unpackedSize)
      throw ESetupPackageReadError();
  }
  std::printf("%.3f\n", best);
  return 0;
}

int Describe(int64_t payloadSize) {
  std::printf("generator %d, seed %u, %s bytes\n", kGeneratorVersion, static_cast<unsigned>(kSeed),
              std::to_string(payloadSize).c_str());
  return 0;
}

// The payload's size from its optional argument in MiB; 0 for a wrong one.
int64_t PayloadSize(int argc, wchar_t** argv, int at) {
  if (argc <= at)
    return kDefaultPayloadMiB << 20;
  const int mib = _wtoi(argv[at]);
  return mib > 0 && mib < 4000 ? int64_t(mib) << 20 : 0;
}

int Usage() {
  std::fputs("usage: install_bench describe [MIB]\n"
             "       install_bench payload DIR [MIB]\n"
             "       install_bench decode PKG RUNS\n",
             stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  try {
    if (command == L"describe" && (argc == 2 || argc == 3) && PayloadSize(argc, argv, 2) > 0)
      return Describe(PayloadSize(argc, argv, 2));
    if (command == L"payload" && (argc == 3 || argc == 4) && PayloadSize(argc, argv, 3) > 0)
      return WritePayload(std::wstring(argv[2]) + L"\\", PayloadSize(argc, argv, 3));
    if (command == L"decode" && argc == 4)
      return TimeDecode(argv[2], std::max(1, _wtoi(argv[3])));
    return Usage();
  } catch (const Exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
