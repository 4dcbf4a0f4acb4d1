/*
 * Reads and writes the system clipboard through a nesting open count, and copies text out of
 * global memory blocks. Each operation opens through TClipboardScope, so only the outermost level
 * reaches OpenClipboard and CloseClipboard. FEmptied lasts for one such session and lets several
 * formats be stored after a single emptying.
 */
#include "Platform.Clipboard.h"

#include "Platform.Format.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

[[noreturn]] void RaiseCannotOpen(DWORD error) {
  RaiseFmt<EClipboardException>(L"Cannot open clipboard: %s", SysErrorMessage(error));
}

}  // namespace

std::wstring kpGlobalMemoryText(HGLOBAL block, size_t limit) {
  TGlobalMemoryLock lock(block);
  if (lock.Data() == nullptr)
    return {};
  // Whole characters only: an 11-byte block holds 5, and a limit of 3 lowers that to 3.
  const size_t capacity = std::min(GlobalSize(block) / sizeof(wchar_t), limit);
  const auto* text = static_cast<const wchar_t*>(lock.Data());
  return std::wstring(text, wcsnlen(text, capacity));
}

TClipboard::~TClipboard() {
  if (FOpenCount > 0) {
    // Collapses nested opens, so the single Close reaches CloseClipboard.
    FOpenCount = 1;
    Close();
  }
  if (FWindow != nullptr)
    DestroyWindow(FWindow);
}

void TClipboard::Open() {
  if (FOpenCount > 0) {
    ++FOpenCount;
    return;
  }
  // A clipboard opened without a window cannot take data after it was emptied.
  if (FWindow == nullptr)
    FWindow = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (FWindow == nullptr)
    RaiseCannotOpen(GetLastError());
  if (!OpenClipboard(FWindow))
    RaiseCannotOpen(GetLastError());
  // Set only after success, so a failed Open leaves the count at 0 and needs no Close.
  FOpenCount = 1;
  FEmptied = false;
}

void TClipboard::Close() noexcept {
  if (FOpenCount == 0)
    return;
  if (--FOpenCount == 0)
    CloseClipboard();
}

void TClipboard::Clear() {
  TClipboardScope open(*this);
  EmptyClipboard();
  FEmptied = true;
}

bool TClipboard::HasFormat(UINT format) const noexcept {
  return IsClipboardFormatAvailable(format) != FALSE;
}

std::wstring TClipboard::AsText(size_t limit) {
  TClipboardScope open(*this);
  // The handle belongs to the clipboard, so its text is copied before the scope closes.
  return kpGlobalMemoryText(GetClipboardData(CF_UNICODETEXT), limit);
}

bool kpTryClipboardText(std::wstring& text, size_t limit) {
  std::wstring read;
  try {
    TClipboard clipboard;
    // One extra character reveals text that is too long: with a limit of 100, reading 101 means
    // refusal. SIZE_MAX is passed as it is because adding 1 would wrap to 0.
    read = clipboard.AsText(limit == SIZE_MAX ? limit : limit + 1);
  } catch (const EClipboardException&) {
    return false;
  }
  if (read.size() > limit)
    return false;
  text = std::move(read);
  return true;
}

void TClipboard::SetAsText(const std::wstring& text) {
  SetBuffer(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

void TClipboard::Adding() {
  if (!FEmptied) {
    EmptyClipboard();
    FEmptied = true;
  }
}

void TClipboard::SetBuffer(UINT format, const void* buffer, size_t size) {
  TClipboardScope open(*this);
  Adding();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr)
    RaiseOSError(L"GlobalAlloc", GetLastError());
  {
    // The inner scope unlocks the block before SetClipboardData takes it. After success the system
    // owns the block, so it is not freed here.
    TGlobalMemoryLock lock(block);
    if (lock.Data() == nullptr) {
      // Saved first, since GlobalFree may change the last error.
      DWORD error = GetLastError();
      GlobalFree(block);
      RaiseOSError(L"GlobalLock", error);
    }
    if (size > 0)
      std::memcpy(lock.Data(), buffer, size);
  }
  if (SetClipboardData(format, block) == nullptr) {
    DWORD error = GetLastError();
    GlobalFree(block);  // still ours: the system did not take it
    RaiseOSError(L"SetClipboardData", error);
  }
}
