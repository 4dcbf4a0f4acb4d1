#include "Platform.Clipboard.h"

#include "TestSupport.h"

#include <cstring>

namespace {

HGLOBAL Block(const void* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  TGlobalMemoryLock lock(block);
  std::memcpy(lock.Data(), data, size);
  return block;
}

TEST(PlatformClipboard, GlobalMemoryTextStopsAtTheZeroOrTheBlocksEnd) {
  struct TCase {
    const wchar_t* Text;
    size_t Bytes;
    const wchar_t* Expected;
  };
  const TCase cases[] = {
      {L"abc", 8, L"abc"},        // with its zero
      {L"abc\0def", 16, L"abc"},  // the first zero ends it
      {L"abcd", 6, L"abc"},       // no zero inside the block: its size ends it
      {L"abcd", 7, L"abc"},       // an odd last byte is no character
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bytes);
    HGLOBAL block = Block(c.Text, c.Bytes);
    EXPECT_EQ(c.Expected, kpGlobalMemoryText(block));
    GlobalFree(block);
  }
  EXPECT_EQ(L"", kpGlobalMemoryText(nullptr));
}

}  // namespace
