#include "Platform.Clipboard.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstring>

namespace {

HGLOBAL Block(const void* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  TGlobalMemoryLock lock(block);
  std::memcpy(lock.Data(), data, size);
  return block;
}

TEST(PlatformClipboard, GlobalMemoryTextStopsAtTheZeroTheBlocksEndOrTheLimit) {
  struct TCase {
    const wchar_t* Text;
    size_t Bytes;
    size_t Limit;
    const wchar_t* Expected;
  };
  const TCase cases[] = {
      {L"abc", 8, SIZE_MAX, L"abc"},        // with its zero
      {L"abc\0def", 16, SIZE_MAX, L"abc"},  // the first zero ends it
      {L"abcd", 6, SIZE_MAX, L"abc"},       // no zero inside the block: its size ends it
      {L"abcd", 7, SIZE_MAX, L"abc"},       // an odd last byte is no character
      {L"abcdef", 14, 4, L"abcd"},          // a reader's limit ends it
      {L"ab", 6, 4, L"ab"},                 // a shorter text is whole
      {L"abc", 8, 0, L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bytes);
    SCOPED_TRACE(c.Limit);
    HGLOBAL block = Block(c.Text, c.Bytes);
    EXPECT_EQ(c.Expected, kpGlobalMemoryText(block, c.Limit));
    GlobalFree(block);
  }
  EXPECT_EQ(L"", kpGlobalMemoryText(nullptr));
}

}  // namespace
