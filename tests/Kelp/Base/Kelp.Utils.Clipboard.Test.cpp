/*
 * Exercises the clipboard helpers on two levels: descriptors and media built over bare global
 * memory, and round trips through the real system clipboard. The round trips store through the
 * kpClipboard functions, then read back as text or, through ClipboardBytes, as the raw block.
 * Clipboard content is shared with other programs, so each test that reads content first stores
 * its own.
 */
#include "Kelp.Utils.Clipboard.h"

#include "TestSupport.h"

#include <cstring>
#include <string>

namespace {

// The raw bytes the clipboard holds under Format.
std::string ClipboardBytes(TClipboard& clipboard, UINT format) {
  TClipboardScope open(clipboard);
  HGLOBAL block = GetClipboardData(format);
  if (block == nullptr)
    return {};
  TGlobalMemoryLock lock(block);
  // The explicit size keeps zeros inside the data and at its end, which the tests compare too.
  return std::string(static_cast<const char*>(lock.Data()), GlobalSize(block));
}

TEST(KelpUtilsClipboard, FormatEtcAndMediumOverGlobalMemory) {
  FORMATETC format = kpMakeFormatEtc(CF_UNICODETEXT);
  EXPECT_EQ(CF_UNICODETEXT, format.cfFormat);
  EXPECT_EQ(nullptr, format.ptd);
  EXPECT_EQ(static_cast<DWORD>(DVASPECT_CONTENT), format.dwAspect);
  EXPECT_EQ(-1, format.lindex);
  EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), format.tymed);

  STGMEDIUM medium{};
  // An empty buffer is refused: no block is allocated, yet tymed is still filled in.
  EXPECT_FALSE(kpMakeMedium("x", 0, medium));
  EXPECT_EQ(nullptr, medium.hGlobal);
  EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), medium.tymed);

  const char data[] = "config";
  // sizeof counts the closing zero, so the block holds 7 bytes for the 6 letters.
  ASSERT_TRUE(kpMakeMedium(data, sizeof data, medium));
  EXPECT_EQ(sizeof data, GlobalSize(medium.hGlobal));
  {
    TGlobalMemoryLock lock(medium.hGlobal);
    EXPECT_EQ(0, std::memcmp(data, lock.Data(), sizeof data));
  }
  // The block stays with the caller, who frees it once the lock's scope has ended.
  GlobalFree(medium.hGlobal);
}

TEST(KelpUtilsClipboard, ConfigFormatIsRegisteredOnce) {
  UINT format = kpGetConfigClipboardFormat();
  EXPECT_NE(0u, format);
  EXPECT_EQ(format, kpGetConfigClipboardFormat());
  wchar_t name[64] = {};
  // The system picks the number at registration, so the format is identified by its name.
  GetClipboardFormatNameW(format, name, 64);
  EXPECT_EQ(std::wstring(L"text/zorb-config"), name);
}

TEST(KelpUtilsClipboardOnDisplay, TextRoundTrip) {
  TClipboard clipboard;
  const std::wstring text = L"Zorb \u00E9t\u00E9\r\nline two";
  kpClipboardSetText(clipboard, text);
  EXPECT_TRUE(kpClipboardHasText(clipboard));
  EXPECT_EQ(text, kpClipboardGetText(clipboard));

  kpClipboardSetText(clipboard, L"");
  EXPECT_EQ(std::string(2, '\0'), ClipboardBytes(clipboard, CF_UNICODETEXT));  // the zero alone
  EXPECT_EQ(L"", kpClipboardGetText(clipboard));
}

TEST(KelpUtilsClipboardOnDisplay, ForeignTextWithoutATerminatorIsReadWithinItsBlock) {
  TClipboard clipboard;
  clipboard.Clear();
  // What another process may leave: three characters and no zero after them.
  const wchar_t letters[3] = {L'a', L'b', L'c'};
  kpClipboardSetBuffer(clipboard, CF_UNICODETEXT, letters, sizeof letters);
  std::string bytes = ClipboardBytes(clipboard, CF_UNICODETEXT);
  ASSERT_EQ(sizeof letters, bytes.size());
  // The block is 6 bytes, and 'c' is stored as 0x63 0x00 in bytes 4 and 5. Byte 4 is therefore
  // zero only if the last character was overwritten by a terminator.
  if (bytes[4] == 0 && bytes[5] == 0)
    GTEST_SKIP() << "Wine ends clipboard text with a zero itself (kpGlobalMemoryText is tested on a bare block)";
  EXPECT_EQ(L"abc", kpClipboardGetText(clipboard));
}

TEST(KelpUtilsClipboardOnDisplay, ConfigBufferAndFormatsStoredTogether) {
  TClipboard clipboard;
  UINT format = kpGetConfigClipboardFormat();
  // Without the length 8 the string would end at the first zero, after 3 bytes.
  const std::string config("\xFF\xFE[\0S\0]\0", 8);
  {
    TClipboardScope open(clipboard);
    kpClipboardSetBuffer(clipboard, format, config.data(), config.size());
    clipboard.SetAsText(L"side by side");  // the same opening: the first store emptied it
  }
  EXPECT_TRUE(clipboard.HasFormat(format));
  EXPECT_EQ(config, ClipboardBytes(clipboard, format));
  EXPECT_EQ(L"side by side", kpClipboardGetText(clipboard));

  // Outside an enclosing scope a store starts a fresh opening and empties the clipboard, so the
  // config format goes too.
  kpClipboardSetText(clipboard, L"alone");
  EXPECT_FALSE(clipboard.HasFormat(format));
}

TEST(KelpUtilsClipboardOnDisplay, AClipboardHeldByAnotherWindowCannotBeOpened) {
  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // An open clipboard belongs to a window, so a second window in this same thread is enough to
  // block the others.
  ASSERT_TRUE(OpenClipboard(other));
  TClipboard clipboard;
  EXPECT_THROW(clipboard.Open(), EClipboardException);
  EXPECT_THROW(kpClipboardSetText(clipboard, L"x"), EClipboardException);
  EXPECT_EQ(L"", kpClipboardGetText(clipboard));  // reading never raises
  CloseClipboard();
  DestroyWindow(other);
}

}  // namespace
