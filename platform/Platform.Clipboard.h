#pragma once
// The system clipboard as the class library's clipboard object.
//
// Open and Close nest; every operation opens and closes around itself, so a caller opens only to
// put several formats on the clipboard at once. The first store after the outermost Open empties
// the clipboard, which makes this object its owner. The object owns a hidden window for that and
// belongs to the thread that made it.
#include "Platform.Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

PLATFORM_DECLARE_EXCEPTION(EClipboardException, Exception)

// Locks a global memory block for the scope; Data() is null when the block cannot be locked.
class TGlobalMemoryLock {
public:
  explicit TGlobalMemoryLock(HGLOBAL block) noexcept : FBlock(block), FData(block != nullptr ? GlobalLock(block) : nullptr) {}
  ~TGlobalMemoryLock() {
    if (FData != nullptr)
      GlobalUnlock(FBlock);
  }
  TGlobalMemoryLock(const TGlobalMemoryLock&) = delete;
  TGlobalMemoryLock& operator=(const TGlobalMemoryLock&) = delete;

  void* Data() const noexcept { return FData; }

private:
  HGLOBAL FBlock;
  void* FData;
};

// The text in Block up to its first zero and never beyond the block's size (blocks that other
// processes made need not end in a zero) nor beyond Limit characters, of which no more are read;
// empty when Block is 0 or cannot be locked.
std::wstring kpGlobalMemoryText(HGLOBAL block, size_t limit = SIZE_MAX);

class TClipboard {
public:
  TClipboard() = default;
  // Closes what is still open and destroys the window.
  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  // EClipboardException "Cannot open clipboard: %s" (the system's text) when another window
  // holds it, or when the window cannot be made.
  void Open();
  // Gives up one Open; nothing when not open.
  void Close() noexcept;
  // Empties the clipboard. Raises as Open.
  void Clear();
  // Whether the clipboard offers Format now (needs no Open).
  bool HasFormat(UINT format) const noexcept;
  // The CF_UNICODETEXT text as kpGlobalMemoryText reads it, up to Limit characters; empty when
  // there is none. Raises as Open.
  std::wstring AsText(size_t limit = SIZE_MAX);
  // Stores Text as CF_UNICODETEXT with its terminating zero. Raises as SetBuffer.
  void SetAsText(const std::wstring& text);
  // Stores a copy of Size bytes under Format. Raises as Open; EOSError naming the call
  // (GlobalAlloc, GlobalLock, SetClipboardData) when the system refuses; nothing is stored then.
  void SetBuffer(UINT format, const void* buffer, size_t size);

private:
  HWND FWindow = nullptr;
  int FOpenCount = 0;
  bool FEmptied = false;

  void Adding();
};

// The clipboard's text as TClipboard::AsText reads it; false, with Text untouched, when the
// clipboard cannot be opened (another window holds it) or its text is longer than Limit
// characters: a reader that takes no more than that reads Limit + 1 of them at most, however large
// the text another program put there.
bool kpTryClipboardText(std::wstring& text, size_t limit = SIZE_MAX);

// Open for the scope, Close at its end.
class TClipboardScope {
public:
  explicit TClipboardScope(TClipboard& clipboard) : FClipboard(clipboard) { FClipboard.Open(); }
  ~TClipboardScope() { FClipboard.Close(); }
  TClipboardScope(const TClipboardScope&) = delete;
  TClipboardScope& operator=(const TClipboardScope&) = delete;

private:
  TClipboard& FClipboard;
};
