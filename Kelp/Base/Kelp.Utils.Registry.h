#pragma once
// The registry routines of the whole system. None of them raises: a failure is the result (0 for
// no key, False, an empty string or the caller's default), so calls can be chained. A key opened
// by a routine is closed by that routine on every path. Opening, creating and writing leave the
// registry's code of a failure in GetLastError. They keep no state and run on any thread.
// The registry view is chosen by the caller: add KEY_WOW64_64KEY or KEY_WOW64_32KEY to the access
// of kpRegOpenKey; routines that take a key handle as Root stay in that key's view.
#include "Platform.Config.h"

#include <functional>
#include <string>

// KEY_READ | KEY_WRITE: what the writing routines open with.
constexpr REGSAM kpRegReadWriteAccess = KEY_READ | KEY_WRITE;

// RegOpenKeyEx with Access; 0 on failure.
HKEY kpRegOpenKey(HKEY root, const std::wstring& keyPath, REGSAM access);
HKEY kpRegOpenKeyRead(HKEY root, const std::wstring& keyPath);  // KEY_READ; 0 on failure
bool kpRegTryOpenKeyRead(HKEY root, const std::wstring& keyPath, HKEY& key);  // True when opened
// RegCreateKeyEx (non-volatile, no class, default security) with KEY_ALL_ACCESS; 0 on failure.
HKEY kpRegCreateKey(HKEY root, const std::wstring& keyPath);
// Opens for reading and writing; when that fails and CanCreate is set, creates. 0 on failure.
HKEY kpRegOpenKeyWrite(HKEY root, const std::wstring& keyPath, bool canCreate);
void kpRegCloseKey(HKEY key);  // nothing for 0

// The REG_DWORD value Name; Default for key 0, a missing or unreadable value or another type.
int32_t kpRegReadInt(HKEY key, const std::wstring& name, int32_t aDefault);
bool kpRegWriteInt(HKEY key, const std::wstring& name, int32_t value);  // False for key 0 or a failure
// The text of a REG_SZ or REG_EXPAND_SZ value (environment variables left as they are), up to
// its first zero; empty for key 0, a missing value or another type.
std::wstring kpRegReadStr(HKEY key, const std::wstring& name);
// Opens KeyPath for reading, reads Name, closes; empty when the key cannot be opened.
std::wstring kpRegReadStrByPath(HKEY root, const std::wstring& keyPath, const std::wstring& name);
// A REG_SZ of the text and its terminating zero; False for key 0 or a failure.
bool kpRegWriteStr(HKEY key, const std::wstring& name, const std::wstring& value);

// Calls Proc with the name of every sub-key of KeyPath (a name that cannot be read arrives
// empty). False when the key cannot be opened. Whatever Proc raises leaves the walk (the key
// is closed).
using TKelpRegKeyProc = std::function<void(const std::wstring& subKeyName)>;
bool kpRegEnumKeys(HKEY root, const std::wstring& keyPath, const TKelpRegKeyProc& proc);
// Deletes KeyPath with its whole sub-tree. False for root 0 or an empty path; True for a key
// that does not exist; otherwise whether the key itself could be deleted at the end, so a
// sub-key that could not be removed makes it False.
bool kpRegDeleteKeyRecursive(HKEY root, const std::wstring& keyPath);
