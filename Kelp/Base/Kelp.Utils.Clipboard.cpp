/*
 * Copies bytes into movable global memory for OLE media, reads and writes clipboard text, and
 * brackets OLE's lifetime on the thread. One flag records a successful start; flush and stop test
 * it, so a flush has an effect only between the two.
 */
#include "Kelp.Utils.Clipboard.h"

#include <ole2.h>

#include <cstring>

const wchar_t kpConfigClipboardFormatName[] = L"text/zorb-config";

namespace {

bool GOleInitialized = false;

}  // namespace

FORMATETC kpMakeFormatEtc(CLIPFORMAT format) {
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

bool kpMakeMedium(const void* data, size_t size, STGMEDIUM& medium) {
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = TKelpGlobalMemory::Alloc(data, size);
  return medium.hGlobal != nullptr;
}

HGLOBAL TKelpGlobalMemory::Alloc(const void* data, size_t size) {
  if (size == 0)
    return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr)
    return nullptr;
  {
    // The lock has its own scope so that it has ended before GlobalFree runs on the failure path.
    TGlobalMemoryLock lock(block);
    if (lock.Data() != nullptr) {
      std::memcpy(lock.Data(), data, size);
      return block;
    }
  }
  // A block without the data must not be handed out as if it held it.
  GlobalFree(block);
  return nullptr;
}

UINT kpGetConfigClipboardFormat() {
  return RegisterClipboardFormatW(kpConfigClipboardFormatName);
}

bool kpClipboardHasText(const TClipboard& clipboard) {
  return clipboard.HasFormat(CF_TEXT) || clipboard.HasFormat(CF_UNICODETEXT);
}

std::wstring kpClipboardGetText(TClipboard& clipboard) {
  try {
    return clipboard.AsText();
  } catch (...) {
    return {};
  }
}

void kpClipboardSetText(TClipboard& clipboard, const std::wstring& text) {
  // Keeps the clipboard open across both calls, so emptying and storing form one session.
  TClipboardScope open(clipboard);
  clipboard.Clear();
  clipboard.SetAsText(text);
}

void kpClipboardSetBuffer(TClipboard& clipboard, UINT format, const void* buffer, size_t size) {
  clipboard.SetBuffer(format, buffer, size);
}

void kpStartClipboard() {
  if (GOleInitialized)
    return;
  HRESULT result = OleInitialize(nullptr);
  // S_FALSE, meaning COM was already initialised on this thread, passes as success and still needs
  // its matching OleUninitialize.
  if (FAILED(result))
    RaiseOSError(L"OleInitialize", static_cast<DWORD>(result));
  GOleInitialized = true;
}

void kpFlushClipboard() noexcept {
  if (GOleInitialized)
    OleFlushClipboard();
}

void kpStopClipboard() noexcept {
  if (!GOleInitialized)
    return;
  // Cleared first because OleUninitialize may release objects and run their code; a nested stop or
  // flush then does nothing.
  GOleInitialized = false;
  OleUninitialize();
}
