/*
 * Runs the registry helpers against the real registry, under a key of its own in HKCU\Software.
 * TTestKeyScope opens the base in a given view, and the tests create, read, list and delete keys
 * by paths relative to it. Helpers report failure by a default, a null handle or false, and raw
 * API calls are used where a test needs data the helpers would not write. Keys opened by a test
 * are closed by it, while the scope removes the tree.
 */
#include "Kelp.Utils.Registry.h"

#include "Platform.Format.h"
#include "TestSupport.h"

#include <vector>

namespace {

// The process id keeps test runs that go on at the same time out of each other's keys.
std::wstring TestKeyName() { return Format(L"ZorbTest-%u", GetCurrentProcessId()); }

// HKCU\Software opened in one registry view; the test key under it is removed at scope end.
class TTestKeyScope {
public:
  // Also removes a key left by an earlier run that ended before its cleanup and had the same
  // process id. A view of 0 means the default view of the process.
  explicit TTestKeyScope(REGSAM view) : FBase(kpRegOpenKey(HKEY_CURRENT_USER, L"Software", kpRegReadWriteAccess | view)) {
    kpRegDeleteKeyRecursive(FBase, TestKeyName());
  }
  // The tree is deleted through FBase, so the handle is closed last.
  ~TTestKeyScope() {
    kpRegDeleteKeyRecursive(FBase, TestKeyName());
    kpRegCloseKey(FBase);
  }
  // A copy would delete the key and close the handle a second time.
  TTestKeyScope(const TTestKeyScope&) = delete;
  TTestKeyScope& operator=(const TTestKeyScope&) = delete;

  HKEY Base() const { return FBase; }
  std::wstring Path(const std::wstring& sub = {}) const { return sub.empty() ? TestKeyName() : TestKeyName() + L"\\" + sub; }

private:
  HKEY FBase;
};

bool KeyExists(HKEY root, const std::wstring& path) {
  // Starts as null because the close below also runs after a failed open.
  HKEY key = nullptr;
  bool exists = kpRegTryOpenKeyRead(root, path, key);
  kpRegCloseKey(key);
  return exists;
}

// The result of the enumeration is ignored, so a missing key and a key without subkeys both give
// an empty list.
std::vector<std::wstring> SubKeys(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names;
  kpRegEnumKeys(root, path, [&](const std::wstring& name) { names.push_back(name); });
  return names;
}

// The size is in bytes. A failed ASSERT leaves only this helper, and the calling test goes on.
void SetRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
}

}  // namespace

TEST(KelpUtilsRegistry, ThreeLevelTreeInBothViews) {
  for (REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
    SCOPED_TRACE(view == KEY_WOW64_64KEY ? "64-bit view" : "32-bit view");
    TTestKeyScope scope(view);
    ASSERT_NE(nullptr, scope.Base());
    const std::wstring levels[] = {L"A", L"A\\B", L"A\\B\\C"};
    for (const std::wstring& level : levels) {
      HKEY key = kpRegOpenKeyWrite(scope.Base(), scope.Path(level), true);
      ASSERT_NE(nullptr, key);
      // The stored number is the length of the path: 1, 3 and 5 for the three levels, so each key
      // has a value of its own to be recognized by.
      EXPECT_TRUE(kpRegWriteInt(key, L"Depth", static_cast<int32_t>(level.size())));
      EXPECT_TRUE(kpRegWriteStr(key, L"Name", level));
      kpRegCloseKey(key);
    }
    // A second child of A, so that listing and removal have to go on after B and its subtree.
    HKEY side = kpRegCreateKey(scope.Base(), scope.Path(L"A\\Side"));
    ASSERT_NE(nullptr, side);
    kpRegCloseKey(side);

    for (const std::wstring& level : levels) {
      SCOPED_TRACE(Narrow(level));
      HKEY key = kpRegOpenKeyRead(scope.Base(), scope.Path(level));
      ASSERT_NE(nullptr, key);
      EXPECT_EQ(static_cast<int32_t>(level.size()), kpRegReadInt(key, L"Depth", -1));
      EXPECT_EQ(level, kpRegReadStr(key, L"Name"));
      kpRegCloseKey(key);
      EXPECT_EQ(level, kpRegReadStrByPath(scope.Base(), scope.Path(level), L"Name"));
    }
    EXPECT_EQ(std::vector<std::wstring>{L"A"}, SubKeys(scope.Base(), scope.Path()));
    EXPECT_EQ((std::vector<std::wstring>{L"B", L"Side"}), SubKeys(scope.Base(), scope.Path(L"A")));

    EXPECT_TRUE(kpRegDeleteKeyRecursive(scope.Base(), scope.Path()));
    EXPECT_FALSE(KeyExists(scope.Base(), scope.Path()));
    // Nothing left to delete counts as deleted.
    EXPECT_TRUE(kpRegDeleteKeyRecursive(scope.Base(), scope.Path()));
  }
}

TEST(KelpUtilsRegistry, FailuresGiveDefaults) {
  TTestKeyScope scope(0);
  HKEY key = kpRegCreateKey(scope.Base(), scope.Path());
  ASSERT_NE(nullptr, key);
  // Two characters and the terminator, at two bytes each, make 6.
  SetRaw(key, L"Text", REG_SZ, L"12", 6);
  DWORD number = 5;
  SetRaw(key, L"Number", REG_DWORD, &number, sizeof(number));

  EXPECT_EQ(7, kpRegReadInt(nullptr, L"Number", 7));
  EXPECT_EQ(7, kpRegReadInt(key, L"Missing", 7));
  // Text is not converted to a number: "12" gives the default. In the same way a number read as a
  // string gives an empty one.
  EXPECT_EQ(7, kpRegReadInt(key, L"Text", 7));
  EXPECT_EQ(5, kpRegReadInt(key, L"Number", 7));
  EXPECT_EQ(L"", kpRegReadStr(nullptr, L"Text"));
  EXPECT_EQ(L"", kpRegReadStr(key, L"Missing"));
  EXPECT_EQ(L"", kpRegReadStr(key, L"Number"));
  EXPECT_FALSE(kpRegWriteInt(nullptr, L"X", 1));
  EXPECT_FALSE(kpRegWriteStr(nullptr, L"X", L"x"));
  EXPECT_EQ(L"", kpRegReadStrByPath(scope.Base(), scope.Path(L"Missing"), L"Text"));
  EXPECT_FALSE(kpRegEnumKeys(scope.Base(), scope.Path(L"Missing"), [](const std::wstring&) {}));
  EXPECT_EQ(nullptr, kpRegOpenKeyRead(scope.Base(), scope.Path(L"Missing")));

  // With false as the last argument the key is not created, which the next check confirms.
  EXPECT_EQ(nullptr, kpRegOpenKeyWrite(scope.Base(), scope.Path(L"Missing"), false));
  EXPECT_FALSE(KeyExists(scope.Base(), scope.Path(L"Missing")));

  EXPECT_FALSE(kpRegDeleteKeyRecursive(nullptr, scope.Path()));
  // An empty path would mean the base itself, here the whole of HKCU\Software, so it must be
  // refused. A missing key, by contrast, counts as deleted.
  EXPECT_FALSE(kpRegDeleteKeyRecursive(scope.Base(), L""));
  EXPECT_TRUE(kpRegDeleteKeyRecursive(scope.Base(), scope.Path(L"Missing")));
  kpRegCloseKey(key);
}

TEST(KelpUtilsRegistry, StringValues) {
  TTestKeyScope scope(0);
  HKEY key = kpRegCreateKey(scope.Base(), scope.Path());
  ASSERT_NE(nullptr, key);

  ASSERT_TRUE(kpRegWriteStr(key, L"Empty", L""));
  DWORD type = 0, size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Empty", nullptr, &type, nullptr, &size));
  EXPECT_EQ(DWORD(REG_SZ), type);
  // An empty string is stored as its terminator alone, one character of 2 bytes, and not as a
  // value without data.
  EXPECT_EQ(2u, size);
  EXPECT_EQ(L"", kpRegReadStr(key, L"Empty"));

  const wchar_t expand[] = L"%TEMP%\\x";
  SetRaw(key, L"Expand", REG_EXPAND_SZ, expand, sizeof(expand));
  // The variable reference is returned as it is stored, not expanded.
  EXPECT_EQ(L"%TEMP%\\x", kpRegReadStr(key, L"Expand"));

  // Data without its terminating zero still reads whole; data with an inner zero ends there.
  SetRaw(key, L"Unterminated", REG_SZ, L"abc", 6);
  EXPECT_EQ(L"abc", kpRegReadStr(key, L"Unterminated"));
  // Five characters, the inner zero among them, and the terminator make 12 bytes.
  SetRaw(key, L"Inner", REG_SZ, L"ab\0cd", 12);
  EXPECT_EQ(L"ab", kpRegReadStr(key, L"Inner"));
  // An odd byte count leaves half a character that is not read.
  SetRaw(key, L"Odd", REG_SZ, L"xyz", 5);
  EXPECT_EQ(L"xy", kpRegReadStr(key, L"Odd"));

  kpRegCloseKey(key);
}

TEST(KelpUtilsRegistry, RecursiveDeleteReadsLongSubKeyNames) {
  TTestKeyScope scope(0);
  // 64 characters stopped the removal before; 255 is the longest name the registry takes.
  const size_t lengths[] = {63, 64, 200, 255};
  for (size_t length : lengths) {
    std::wstring name(length, static_cast<wchar_t>(L'a' + length % 26));
    // The name is nested in itself, so that the removal has to read a long name on both levels.
    HKEY key = kpRegCreateKey(scope.Base(), scope.Path(name + L"\\" + name));
    ASSERT_NE(nullptr, key) << length;
    kpRegCloseKey(key);
  }
  EXPECT_EQ(4u, SubKeys(scope.Base(), scope.Path()).size());
  EXPECT_TRUE(kpRegDeleteKeyRecursive(scope.Base(), scope.Path()));
  EXPECT_FALSE(KeyExists(scope.Base(), scope.Path()));
}
