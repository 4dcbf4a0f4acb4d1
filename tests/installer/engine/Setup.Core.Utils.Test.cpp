#include "Setup.Core.Utils.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "TestSupport.h"

#include <map>
#include <string>
#include <utility>

namespace {

// A product name of this process, with spaces, so that parallel test runs never share an entry.
std::wstring ProductName() { return Format(L"Zorb Test %u", GetCurrentProcessId()); }
std::wstring KeyPath(bool wow6432Node = false) {
  return TSetupAppRepo::GetKeyPath(wow6432Node) + TSetupAppRepo::GetKeyName(ProductName());
}

bool KeyExists(REGSAM view, const std::wstring& path = KeyPath()) {
  HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ | view);
  kpRegCloseKey(key);
  return key != nullptr;
}

// Removes this process's entries from both views before and after each test.
class SetupCoreUtils : public testing::Test {
protected:
  void SetUp() override { TSetupAppRepo::Unregister(ProductName()); }
  void TearDown() override { TSetupAppRepo::Unregister(ProductName()); }

  // An entry written directly into one registry view, as an older installer may have left it.
  static void WriteEntry(REGSAM view, const std::map<std::wstring, std::wstring>& values) {
    // A fresh prefix may lack the Uninstall key of a view, so the whole chain is created.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
    for (const auto& [name, value] : values)
      kpRegWriteStr(key, name, value);
    kpRegCloseKey(key);
  }
};

// The values of a key as the system's own reg.exe lists them: name to (type, data).
std::map<std::wstring, std::pair<std::wstring, std::wstring>> RegQuery(const std::wstring& keyPath) {
  std::string output;
  uint32_t exitCode = 1;
  TKelpProcess::ExecuteCapture(
      Format(L"reg.exe query \"HKLM\\%s\" /reg:64", keyPath), kpExecuteWait,
      [&output](const void* data, size_t size) { output.append(static_cast<const char*>(data), size); }, nullptr,
      &exitCode);
  EXPECT_EQ(0u, exitCode) << output;
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> values;
  std::vector<std::wstring> lines;
  kpSplitString(kpUtf8ToWide(output), L"\r\n", lines);
  const std::wstring gap = L"    ";
  for (const std::wstring& line : lines) {
    if (!kpStartsWith(line, gap, false))
      continue;
    const size_t typeAt = line.find(gap, gap.size());
    const size_t dataAt = typeAt == std::wstring::npos ? typeAt : line.find(gap, typeAt + gap.size());
    if (dataAt == std::wstring::npos)
      continue;
    values[line.substr(gap.size(), typeAt - gap.size())] = {line.substr(typeAt + gap.size(), dataAt - typeAt - gap.size()),
                                                            line.substr(dataAt + gap.size())};
  }
  return values;
}

std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return Format(L"%.4d%.2d%.2d", now.wYear, now.wMonth, now.wDay);
}

}  // namespace

TEST_F(SetupCoreUtils, RegisterWritesTheEntryThatTheSystemLists) {
  const std::wstring before = Today();
  TSetupAppRepo::Register(ProductName(), L"C:\\Program Files\\Zorb\\Uninstall.exe", L"6.1.2", L"Zorb Audio",
                          L"https://zorb.example/");
  const std::wstring after = Today();

  // The key name has no spaces; DisplayName keeps them.
  EXPECT_EQ(Format(L"ZorbTest%u", GetCurrentProcessId()), TSetupAppRepo::GetKeyName(ProductName()));
  auto values = RegQuery(KeyPath());
  const std::wstring installDate = values[L"InstallDate"].second;
  EXPECT_TRUE(installDate == before || installDate == after) << Narrow(installDate);
  values.erase(L"InstallDate");
  const std::map<std::wstring, std::pair<std::wstring, std::wstring>> expected = {
      {L"NoModify", {L"REG_DWORD", L"0x1"}},
      {L"NoRepair", {L"REG_DWORD", L"0x1"}},
      {L"DisplayIcon", {L"REG_SZ", L"C:\\Program Files\\Zorb\\Uninstall.exe"}},
      {L"DisplayName", {L"REG_SZ", ProductName()}},
      {L"DisplayVersion", {L"REG_SZ", L"6.1.2"}},
      {L"InstallPath", {L"REG_SZ", L"C:\\Program Files\\Zorb\\"}},
      {L"Publisher", {L"REG_SZ", L"Zorb Audio"}},
      {L"UninstallString", {L"REG_SZ", L"\"C:\\Program Files\\Zorb\\Uninstall.exe\""}},
      {L"URLInfoAbout", {L"REG_SZ", L"https://zorb.example/"}},
  };
  EXPECT_EQ(expected, values);
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
}

TEST_F(SetupCoreUtils, RegisteringAgainLeavesOneFreshEntry) {
  TSetupAppRepo::Register(ProductName(), L"C:\\Old\\Uninstall.exe", L"5.0", L"Old", L"https://old.example/");
  HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, KeyPath(), kpRegReadWriteAccess);
  kpRegWriteStr(key, L"Stale", L"left by someone");
  kpRegCloseKey(key);
  WriteEntry(KEY_WOW64_32KEY, {{L"InstallPath", L"C:\\Older\\"}});

  TSetupAppRepo::Register(ProductName(), L"C:\\New\\Uninstall.exe", L"6.0", L"New", L"https://new.example/");
  auto values = RegQuery(KeyPath());
  EXPECT_EQ(10u, values.size());
  EXPECT_EQ(0u, values.count(L"Stale"));
  EXPECT_EQ(L"C:\\New\\", values[L"InstallPath"].second);
  EXPECT_EQ(L"6.0", values[L"DisplayVersion"].second);
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
}

TEST_F(SetupCoreUtils, AKeyNameNeverHoldsABackslash) {
  struct TRow {
    const wchar_t* Name;
    const wchar_t* KeyName;
  } rows[] = {{L"Zorb", L"Zorb"}, {L" Zorb Player 3 ", L"ZorbPlayer3"}, {L"..\\Zorb\\x", L"..Zorbx"}, {L" \\ ", L""}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Name));
    EXPECT_EQ(row.KeyName, TSetupAppRepo::GetKeyName(row.Name));
  }

  // A name with a backslash still makes one key beside the others, not a key under another one.
  const std::wstring name = Format(L"Zorb\\Test %u", GetCurrentProcessId());
  TSetupAppRepo::Register(name, L"C:\\Zorb\\Uninstall.exe", L"1", L"P", L"U");
  EXPECT_TRUE(KeyExists(KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY, TSetupAppRepo::GetKeyPath(false) + L"Zorb"));
  TSetupAppRepo::Unregister(name);
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));

  // Nothing is written for a name that has no key name.
  TSetupAppRepo::Register(L" ", L"C:\\Zorb\\Uninstall.exe", L"1", L"P", L"U");
  EXPECT_EQ(L"", kpRegReadStrByPath(HKEY_LOCAL_MACHINE, TSetupAppRepo::GetKeyPath(false), L"DisplayName"));
}

TEST_F(SetupCoreUtils, FindInstallPathFallsBackOnTheUninstallerAndTheIcon) {
  TTempDir dir;
  const std::wstring installed = dir.Path();
  const std::wstring uninstaller = installed + L"Uninstall.exe";
  const std::wstring deleted = installed + L"deleted\\";
  struct TRow {
    const char* Why;
    std::map<std::wstring, std::wstring> Values;
    bool Found;
  } rows[] = {
      {"InstallPath without its delimiter", {{L"InstallPath", kpExcludeTrailingPathDelimiter(installed)}}, true},
      {"uninstaller in quotes", {{L"InstallPath", deleted}, {L"UninstallString", L"\"" + uninstaller + L"\""}}, true},
      {"uninstaller without quotes", {{L"InstallPath", deleted}, {L"UninstallString", uninstaller}}, true},
      {"uninstaller in quotes with a switch", {{L"UninstallString", L"\"" + uninstaller + L"\" /S"}}, true},
      {"icon with an index", {{L"UninstallString", deleted + L"u.exe"}, {L"DisplayIcon", uninstaller + L",0"}}, true},
      {"nothing that exists", {{L"InstallPath", deleted}, {L"DisplayIcon", deleted + L"u.exe"}}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TSetupAppRepo::Unregister(ProductName());
    WriteEntry(KEY_WOW64_64KEY, row.Values);
    std::wstring path = L"untouched";
    EXPECT_EQ(row.Found, TSetupAppRepo::FindInstallPath(ProductName(), path));
    EXPECT_EQ(row.Found ? installed : L"untouched", path);
  }
  std::wstring path;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"", path));
}

TEST_F(SetupCoreUtils, AnEntryOfThe32BitViewIsFoundAndRemoved) {
  TTempDir dir;
  WriteEntry(KEY_WOW64_32KEY, {{L"InstallPath", dir.Path()}});
  ASSERT_TRUE(KeyExists(KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
  // The 32-bit view is the 64-bit view's Wow6432Node.
  EXPECT_TRUE(KeyExists(KEY_WOW64_64KEY, KeyPath(true)));

  std::wstring path;
  EXPECT_TRUE(TSetupAppRepo::FindInstallPath(ProductName(), path));
  EXPECT_EQ(dir.Path(), path);

  // The 64-bit view's entry wins over its twin.
  TTempDir other;
  WriteEntry(KEY_WOW64_64KEY, {{L"InstallPath", other.Path()}});
  EXPECT_TRUE(TSetupAppRepo::FindInstallPath(ProductName(), path));
  EXPECT_EQ(other.Path(), path);

  TSetupAppRepo::Unregister(ProductName());
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(ProductName(), path));
  TSetupAppRepo::Unregister(ProductName());  // a missing entry is no failure
}
