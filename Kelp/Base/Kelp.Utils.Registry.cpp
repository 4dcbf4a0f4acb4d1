#include "Kelp.Utils.Registry.h"

#include "Platform.Handles.h"

#include <array>
#include <vector>

namespace {

// The longest key name the registry allows, with its terminator.
constexpr DWORD kMaxKeyNameChars = 256;
// What sub-key enumeration reads names into.
constexpr DWORD kEnumNameChars = 260;

// The registry reports its codes as results; the routines leave them where callers look for a
// system error.
bool Succeeded(LONG result) {
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

bool QuerySubKeyCount(HKEY key, DWORD& count) {
  count = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The sub-key name at Index into a buffer of Chars characters; False when it cannot be read.
bool ReadSubKeyName(HKEY key, DWORD index, DWORD chars, std::wstring& name) {
  std::vector<wchar_t> buffer(chars, L'\0');
  DWORD length = chars;
  if (RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  name.assign(buffer.data(), length < chars ? length : chars);
  return true;
}

}  // namespace

HKEY kpRegOpenKey(HKEY root, const std::wstring& keyPath, REGSAM access) {
  HKEY key = nullptr;
  if (!Succeeded(RegOpenKeyExW(root, keyPath.c_str(), 0, access, &key)))
    return nullptr;
  return key;
}

HKEY kpRegOpenKeyRead(HKEY root, const std::wstring& keyPath) {
  return kpRegOpenKey(root, keyPath, KEY_READ);
}

bool kpRegTryOpenKeyRead(HKEY root, const std::wstring& keyPath, HKEY& key) {
  key = kpRegOpenKeyRead(root, keyPath);
  return key != nullptr;
}

HKEY kpRegCreateKey(HKEY root, const std::wstring& keyPath) {
  HKEY key = nullptr;
  if (!Succeeded(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr)))
    return nullptr;
  return key;
}

HKEY kpRegOpenKeyWrite(HKEY root, const std::wstring& keyPath, bool canCreate) {
  HKEY key = kpRegOpenKey(root, keyPath, kpRegReadWriteAccess);
  if (key == nullptr && canCreate)
    key = kpRegCreateKey(root, keyPath);
  return key;
}

void kpRegCloseKey(HKEY key) {
  if (key != nullptr)
    RegCloseKey(key);
}

int32_t kpRegReadInt(HKEY key, const std::wstring& name, int32_t aDefault) {
  if (key == nullptr)
    return aDefault;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return aDefault;
  return static_cast<int32_t>(value);
}

bool kpRegWriteInt(HKEY key, const std::wstring& name, int32_t value) {
  if (key == nullptr)
    return false;
  DWORD data = static_cast<DWORD>(value);
  return Succeeded(
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)));
}

std::wstring kpRegReadStr(HKEY key, const std::wstring& name) {
  if (key == nullptr)
    return {};
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
    return {};
  // One spare character, so data without a terminating zero (or of odd size) still ends in one.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD read = size;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  size_t chars = read / sizeof(wchar_t);
  size_t length = 0;
  while (length < chars && buffer[length] != L'\0')
    ++length;
  return std::wstring(buffer.data(), length);
}

std::wstring kpRegReadStrByPath(HKEY root, const std::wstring& keyPath, const std::wstring& name) {
  HKEY key = kpRegOpenKeyRead(root, keyPath);
  if (key == nullptr)
    return {};
  TRegKey closer(key);
  return kpRegReadStr(key, name);
}

bool kpRegWriteStr(HKEY key, const std::wstring& name, const std::wstring& value) {
  if (key == nullptr)
    return false;
  DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return Succeeded(
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size));
}

bool kpRegEnumKeys(HKEY root, const std::wstring& keyPath, const TKelpRegKeyProc& proc) {
  HKEY key = kpRegOpenKeyRead(root, keyPath);
  if (key == nullptr)
    return false;
  TRegKey closer(key);
  DWORD count = 0;
  if (!QuerySubKeyCount(key, count))
    return true;
  for (DWORD index = 0; index < count; ++index) {
    std::wstring name;
    if (!ReadSubKeyName(key, index, kEnumNameChars, name))
      name.clear();
    if (proc)
      proc(name);
  }
  return true;
}

bool kpRegDeleteKeyRecursive(HKEY root, const std::wstring& keyPath) {
  if (root == nullptr || keyPath.empty())
    return false;
  HKEY key = kpRegOpenKeyRead(root, keyPath);
  if (key == nullptr)
    return true;
  {
    TRegKey closer(key);
    DWORD count = 0;
    if (QuerySubKeyCount(key, count)) {
      // From the last index down, so deleting a sub-key never shifts the ones still to come.
      for (DWORD index = count; index-- > 0;) {
        std::wstring name;
        // A name that cannot be read is skipped: an empty name would address the key itself.
        if (ReadSubKeyName(key, index, kMaxKeyNameChars, name) && !name.empty())
          kpRegDeleteKeyRecursive(key, name);
      }
    }
  }
  return RegDeleteKeyW(root, keyPath.c_str()) == ERROR_SUCCESS;
}
