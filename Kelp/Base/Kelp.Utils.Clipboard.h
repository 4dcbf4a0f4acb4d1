#pragma once
// Exchange with the system clipboard and with OLE drag and drop: format descriptors and storage
// media over movable global memory, the program's own format for configuration data, and text.
//
// Lifecycle: kpStartClipboard() initialises OLE for the main thread (inside
// kpStartLibraryServices), kpStopClipboard() uninitialises it; both on the main thread.
#include "Platform.Clipboard.h"

#include <objidl.h>

#include <cstddef>
#include <string>

// The name of the configuration format. Its data is a configuration in the INI text format,
// saved as UTF-16 LE with the byte-order mark FF FE, in one movable global memory block.
extern const wchar_t kpConfigClipboardFormatName[];  // "text/zorb-config"

// cfFormat = Format, no target device, DVASPECT_CONTENT, lindex -1, TYMED_HGLOBAL.
FORMATETC kpMakeFormatEtc(CLIPFORMAT format);
// Medium.tymed := TYMED_HGLOBAL and Medium.hGlobal := TKelpGlobalMemory::Alloc(Data, Size); the
// release pointer stays as the caller prepared it. False (hGlobal 0) for Size 0 or when no block
// was obtained. The receiver of the medium owns the block.
bool kpMakeMedium(const void* data, size_t size, STGMEDIUM& medium);

struct TKelpGlobalMemory {
  TKelpGlobalMemory() = delete;
  // A movable block holding a copy of the Size bytes at Data, owned by the receiver; 0 for Size 0
  // or when the block cannot be allocated or locked (a block that cannot be locked is freed).
  static HGLOBAL Alloc(const void* data, size_t size);
};

// The id of "text/zorb-config"; the system gives the same id for the same name every time. 0
// when the system refuses to register it.
UINT kpGetConfigClipboardFormat();

// Whether the clipboard offers CF_TEXT or CF_UNICODETEXT.
bool kpClipboardHasText(const TClipboard& clipboard);
// The clipboard's text; empty when there is none or reading it fails (never raises).
std::wstring kpClipboardGetText(TClipboard& clipboard);
// Empties the clipboard and stores Text as CF_UNICODETEXT (2 * length + 2 bytes, the zero
// included), closing it again also on failure. Raises the clipboard object's errors.
void kpClipboardSetText(TClipboard& clipboard, const std::wstring& text);
// Stores Size bytes under Format. Raises the clipboard object's errors.
void kpClipboardSetBuffer(TClipboard& clipboard, UINT format, const void* buffer, size_t size);

// OleInitialize for the calling (main) thread; EOSError when it fails. Twice does nothing.
void kpStartClipboard();
// OleUninitialize, when kpStartClipboard initialised OLE. The system then releases a data
// object that this process left on the clipboard (a rich edit's copy), calling into the library
// that made it: whoever frees such a library flushes the clipboard first.
void kpStopClipboard() noexcept;
// Renders every format of a data object that this thread put on the clipboard through OLE and
// releases the object (OleFlushClipboard), so the copy stays on the clipboard as plain data and
// no code of its library is called later. Nothing when OLE is not started or the clipboard holds
// no such object. Main thread only.
void kpFlushClipboard() noexcept;
