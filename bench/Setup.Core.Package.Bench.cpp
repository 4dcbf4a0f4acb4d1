// Decode throughput of a package (scrambler, LZMA, size and CRC checks, table) against a bare
// LZMA SDK decode of the same stream in the same process. Target: the reader within 10 %.
#include "Lzma.h"
#include "Platform.Format.h"
#include "Setup.Core.Package.h"

#include <LzmaDec.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }

std::string SampleFile(size_t size) {
  std::mt19937 random(2026);
  const char* words[] = {"zorb ", "audio ", "sample ", "mixer ", "plug-in ", "\r\n", "0123", "\x01\x02\x03"};
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    if (random() % 8 == 0)
      text += static_cast<char>(random());
    else
      text += words[random() % 8];
  }
  text.resize(size);
  return text;
}

template <class TProc>
double BestSeconds(int runs, TProc&& proc) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    proc();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string file = SampleFile(24 << 20);
  TMemoryStream package;
  {
    TSetupPackageBuilder builder(kSetupPackageKey);
    TMemoryStream source;
    source.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    source.SetPosition(0);
    builder.AddFile(source, L"Zorb.bin");
    builder.Commit(package, 4);
  }

  // The bare decode gets the stream already unscrambled, outside the timing.
  const auto* bytes = static_cast<const uint8_t*>(package.Memory());
  uint32_t unpackedSize = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint32_t(bytes[11]) << 24;
  std::vector<uint8_t> stream(bytes + 12, bytes + package.Size());
  TSetupKey key;
  key.Init(kSetupPackageKey);
  key.Apply(stream.data(), stream.size());
  std::vector<uint8_t> output(unpackedSize);

  double reader = BestSeconds(5, [&] {
    package.SetPosition(0);
    TSetupPackageReader opened(package);
  });
  // The SDK's own streaming loop over the same 64 KiB buffers the reader uses.
  double streaming = BestSeconds(5, [&] {
    ISzAlloc alloc = {&Alloc, &Free};
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    LzmaDec_Allocate(&decoder, stream.data(), 5, &alloc);
    LzmaDec_Init(&decoder);
    std::vector<uint8_t> chunk(65536);
    size_t inPos = 5, outPos = 0;
    while (outPos < output.size()) {
      SizeT inSize = std::min<size_t>(65536, stream.size() - inPos), outSize = std::min<size_t>(65536, output.size() - outPos);
      ELzmaStatus status;
      if (LzmaDec_DecodeToBuf(&decoder, chunk.data(), &outSize, stream.data() + inPos, &inSize, LZMA_FINISH_ANY, &status) != SZ_OK ||
          (inSize == 0 && outSize == 0))
        break;
      std::copy(chunk.begin(), chunk.begin() + outSize, output.begin() + outPos);
      inPos += inSize;
      outPos += outSize;
    }
    LzmaDec_Free(&decoder, &alloc);
  });
  double bare = BestSeconds(5, [&] {
    ISzAlloc alloc = {&Alloc, &Free};
    SizeT destLen = output.size(), srcLen = stream.size() - 5;
    ELzmaStatus status;
    LzmaDecode(output.data(), &destLen, stream.data() + 5, &srcLen, stream.data(), 5, LZMA_FINISH_END, &status, &alloc);
  });

  const double megabytes = unpackedSize / 1048576.0;
  std::printf("package decode (%.0f MiB payload, %.1f MiB packed)\n", megabytes, package.Size() / 1048576.0);
  std::printf("  %-28s %8.1f MiB/s\n", "TSetupPackageReader", megabytes / reader);
  std::printf("  %-28s %8.1f MiB/s   (reference)\n", "bare SDK streaming decode", megabytes / streaming);
  std::printf("  %-28s %8.1f MiB/s   (one-shot, for scale)\n", "bare SDK LzmaDecode", megabytes / bare);
  std::printf("  reader time: %.1f %% of the reference (target: at most 110 %%)\n", 100.0 * reader / streaming);
  return 0;
}
