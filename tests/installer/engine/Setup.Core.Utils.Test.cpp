/*
 * Checks the installer's utility code against the real registry, file system and shell instead of
 * mocks. The registry cases share one uninstall entry, named after the process ID; the fixture
 * clears it around each test, one helper plants values in a chosen view, and another reads the
 * result back through reg.exe, so that writing and checking do not rest on the same code. The
 * later cases build small trees in temporary folders and compare whole ordered lists, so order,
 * duplicates and extra items count as failures. The last ones cover delayed deletion, user
 * profiles, DLL exports and the summary text.
 */
#include "Setup.Core.Utils.h"

#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "Standin.Support.h"
#include "TestSupport.h"

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A product name of this process, with spaces, so that parallel test runs never share an entry.
std::wstring ProductName() { return Format(L"Zorb Test %u", GetCurrentProcessId()); }
// With false this is the entry's plain path, and the view flag given on opening decides which
// registry view it means. With true the path itself leads through Wow6432Node, so a 64-bit view
// handle reaches the 32-bit entry.
std::wstring KeyPath(bool wow6432Node = false) {
  return TSetupAppRepo::GetKeyPath(wow6432Node) + TSetupAppRepo::GetKeyName(ProductName());
}

// The default path is worked out anew at each call. The handle is closed before the return; after
// that it is only compared with null, never used.
bool KeyExists(REGSAM view, const std::wstring& path = KeyPath()) {
  HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ | view);
  kpRegCloseKey(key);
  return key != nullptr;
}

// Removes this process's entries from both views before and after each test.
class SetupCoreUtils : public testing::Test {
protected:
  // Process IDs are used again by the system, so an aborted run may have left an entry with the
  // very name this process gets.
  void SetUp() override { TSetupAppRepo::Unregister(ProductName()); }
  void TearDown() override { TSetupAppRepo::Unregister(ProductName()); }

  // An entry written directly into one registry view, as an older installer may have left it.
  static void WriteEntry(REGSAM view, const std::map<std::wstring, std::wstring>& values) {
    // A fresh prefix may lack the Uninstall key of a view, so the whole chain is created.
    HKEY key = nullptr;
    // The call opens a key that exists already, so the values are added to what is there; a test
    // that wants a clean entry must unregister first. A failed assertion leaves only this helper,
    // and the calling test runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
    for (const auto& [name, value] : values)
      kpRegWriteStr(key, name, value);
    kpRegCloseKey(key);
  }

  TProductStateLock FLock;  // the uninstall entry "Zorb"; held from before SetUp until after TearDown
};

// The values of a key as the system's own reg.exe lists them: name to (type, data).
std::map<std::wstring, std::pair<std::wstring, std::wstring>> RegQuery(const std::wstring& keyPath) {
  std::string output;
  // Starts as a failure, so a process that never delivers an exit code cannot pass the check
  // below.
  uint32_t exitCode = 1;
  // /reg:64 fixes the view whatever the bitness of reg.exe. The output arrives in pieces that may
  // end inside a line or a multi-byte character, so the bytes are gathered first and decoded once
  // as a whole.
  TKelpProcess::ExecuteCapture(
      Format(L"reg.exe query \"HKLM\\%s\" /reg:64", keyPath), kpExecuteWait,
      [&output](const void* data, size_t size) { output.append(static_cast<const char*>(data), size); }, nullptr,
      &exitCode);
  EXPECT_EQ(0u, exitCode) << output;
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> values;
  std::vector<std::wstring> lines;
  kpSplitString(kpUtf8ToWide(output), L"\r\n", lines);
  // reg.exe indents each value line by four spaces and puts four more between name, type and data.
  const std::wstring gap = L"    ";
  for (const std::wstring& line : lines) {
    // The line that repeats the key's path is not indented and drops out here.
    if (!kpStartsWith(line, gap, false))
      continue;
    // For "    NoModify    REG_DWORD    0x1" the name starts at 4, typeAt is 12 and dataAt is 25.
    // That gives a name of 8 characters, a type of 25 - 12 - 4 = 9 characters from 16, and the
    // data from 29. Only the first two gaps after the indent are searched, so data may hold four
    // spaces in a row, but a value name may not.
    const size_t typeAt = line.find(gap, gap.size());
    // A missing type gap is passed on as npos, so the one test below covers both a missing type
    // and missing data.
    const size_t dataAt = typeAt == std::wstring::npos ? typeAt : line.find(gap, typeAt + gap.size());
    if (dataAt == std::wstring::npos)
      continue;
    values[line.substr(gap.size(), typeAt - gap.size())] = {line.substr(typeAt + gap.size(), dataAt - typeAt - gap.size()),
                                                            line.substr(dataAt + gap.size())};
  }
  return values;
}

// Local time, padded with zeros to eight digits: month 3 and day 5 end in "0305". The comparison
// with InstallDate is by text, so the padding matters.
std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return Format(L"%.4d%.2d%.2d", now.wYear, now.wMonth, now.wDay);
}

}  // namespace

TEST_F(SetupCoreUtils, RegisterWritesTheEntryThatTheSystemLists) {
  // The date is taken on both sides of the call, because a run that crosses midnight may store
  // either day.
  const std::wstring before = Today();
  TSetupAppRepo::Register(ProductName(), L"C:\\Program Files\\Zorb\\Uninstall.exe", L"6.1.2", L"Zorb Audio",
                          L"https://zorb.example/");
  const std::wstring after = Today();

  // The key name has no spaces; DisplayName keeps them.
  EXPECT_EQ(Format(L"ZorbTest%u", GetCurrentProcessId()), TSetupAppRepo::GetKeyName(ProductName()));
  auto values = RegQuery(KeyPath());
  // A missing InstallDate gives an empty string here, which matches neither day and so fails the
  // check.
  const std::wstring installDate = values[L"InstallDate"].second;
  EXPECT_TRUE(installDate == before || installDate == after) << Narrow(installDate);
  // With the one changing value gone, the rest is compared as a whole map: a missing, extra or
  // wrongly typed value fails.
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
  // Register writes to the 64-bit view alone; a second entry would list the product twice.
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
}

// Registering over an entry must replace it, not merge into it. The test plants a foreign value in
// the 64-bit entry and a twin in the 32-bit view, and both must be gone afterwards.
TEST_F(SetupCoreUtils, RegisteringAgainLeavesOneFreshEntry) {
  TSetupAppRepo::Register(ProductName(), L"C:\\Old\\Uninstall.exe", L"5.0", L"Old", L"https://old.example/");
  HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, KeyPath(), kpRegReadWriteAccess);
  kpRegWriteStr(key, L"Stale", L"left by someone");
  kpRegCloseKey(key);
  WriteEntry(KEY_WOW64_32KEY, {{L"InstallPath", L"C:\\Older\\"}});

  TSetupAppRepo::Register(ProductName(), L"C:\\New\\Uninstall.exe", L"6.0", L"New", L"https://new.example/");
  auto values = RegQuery(KeyPath());
  // The nine values of the full comparison in the test above, plus InstallDate.
  EXPECT_EQ(10u, values.size());
  EXPECT_EQ(0u, values.count(L"Stale"));
  EXPECT_EQ(L"C:\\New\\", values[L"InstallPath"].second);
  EXPECT_EQ(L"6.0", values[L"DisplayVersion"].second);
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
}

// The registry reads a backslash as a step into a subkey, so the key name drops it along with the
// spaces. Dots stay: "..\Zorb\x" becomes "..Zorbx".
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
  // For process 123 the name "Zorb\Test 123" gives the key name ZorbTest123, the same as "Zorb
  // Test 123". That is why KeyExists finds it by its default path, and why TearDown clears it even
  // if a check fails.
  TSetupAppRepo::Register(name, L"C:\\Zorb\\Uninstall.exe", L"1", L"P", L"U");
  EXPECT_TRUE(KeyExists(KEY_WOW64_64KEY));
  // Had the backslash been kept, creating the nested key would also have created this parent.
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY, TSetupAppRepo::GetKeyPath(false) + L"Zorb"));
  TSetupAppRepo::Unregister(name);
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));

  // Nothing is written for a name that has no key name.
  TSetupAppRepo::Register(L" ", L"C:\\Zorb\\Uninstall.exe", L"1", L"P", L"U");
  // An empty key name would make the path end at the Uninstall key itself, so a stray write would
  // show up there as a DisplayName.
  EXPECT_EQ(L"", kpRegReadStrByPath(HKEY_LOCAL_MACHINE, TSetupAppRepo::GetKeyPath(false), L"DisplayName"));
}

// An entry the system would not list is a failed step, not a quiet one: a key name longer than the
// registry takes cannot be made.
TEST_F(SetupCoreUtils, AnEntryThatCannotBeWrittenIsAnError) {
  // Registry key names end at 255 characters, so 300 make the creation fail without any change to
  // access rights.
  const std::wstring name(300, L'Z');
  EXPECT_THROW(TSetupAppRepo::Register(name, L"C:\\Zorb\\Uninstall.exe", L"1", L"P", L"U"), EInstallerInstallError);
  std::wstring path;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(name, path));
}

// Each row leaves the lookup one usable source or none. The uninstaller file is never created;
// only its folder exists, so a row passes by the folder taken from the value, not by the file.
TEST_F(SetupCoreUtils, FindInstallPathFallsBackOnTheUninstallerAndTheIcon) {
  TTempDir dir;
  const std::wstring installed = dir.Path();
  const std::wstring uninstaller = installed + L"Uninstall.exe";
  // Never created, so a value that points here must be passed over in favour of the next source.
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
    // WriteEntry adds to an existing key, so without this a value from the row before could answer
    // for this one.
    TSetupAppRepo::Unregister(ProductName());
    WriteEntry(KEY_WOW64_64KEY, row.Values);
    // A marker shows that a failed lookup leaves the caller's string alone.
    std::wstring path = L"untouched";
    EXPECT_EQ(row.Found, TSetupAppRepo::FindInstallPath(ProductName(), path));
    // A found path ends with a delimiter even when the stored InstallPath had none, as in the
    // first row.
    EXPECT_EQ(row.Found ? installed : L"untouched", path);
  }
  std::wstring path;
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(L"", path));
}

// Entries of both views are looked up and removed, though Register writes only to one.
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
  // Both views now hold an entry. The path variable still has the 32-bit answer, so the check
  // below also proves that it is overwritten.
  WriteEntry(KEY_WOW64_64KEY, {{L"InstallPath", other.Path()}});
  EXPECT_TRUE(TSetupAppRepo::FindInstallPath(ProductName(), path));
  EXPECT_EQ(other.Path(), path);

  // One call has to clear both views; if the 32-bit twin stayed, the lookup below would still find
  // it.
  TSetupAppRepo::Unregister(ProductName());
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
  EXPECT_FALSE(TSetupAppRepo::FindInstallPath(ProductName(), path));
  TSetupAppRepo::Unregister(ProductName());  // a missing entry is no failure
}

// ---- File lists and search --------------------------------------------------------------------

namespace {

// The parent folders are made first, so a nested name such as "!Backup\deep\d.txt" needs no
// separate step.
void MakeTree(const TTempDir& dir, const std::vector<std::wstring>& files) {
  for (const std::wstring& file : files) {
    kpForceFileDirectory(dir.File(file));
    dir.WriteFile(file, "x");
  }
}

std::vector<std::wstring> Lines(const TKelpStringList& list) {
  std::vector<std::wstring> lines;
  for (int32_t i = 0; i < list.Count(); ++i)
    lines.push_back(list.GetString(i));
  return lines;
}

std::vector<std::pair<std::wstring, std::wstring>> Items(const TSetupFileList& list) {
  std::vector<std::pair<std::wstring, std::wstring>> items;
  for (int i = 0; i < list.Count(); ++i)
    items.emplace_back(list.GetItem(i)->Source, list.GetItem(i)->Target);
  return items;
}

}  // namespace

// The exclusion must match a whole folder name: "!Backup" leaves out its own tree but not
// "!BackupOld", which begins with the same letters. Case is ignored.
TEST_F(SetupCoreUtils, FindFilesSkipsTheExcludedFolderByWholeName) {
  TTempDir dir;
  MakeTree(dir, {L"a.txt", L"Sub\\b.txt", L"!Backup\\old.zip", L"!Backup\\deep\\d.txt", L"!BackupOld\\c.txt"});
  // The order is part of the check: a folder's own files come first, then its subfolders by name.
  const std::vector<std::wstring> all{dir.File(L"a.txt"), dir.File(L"!Backup\\old.zip"), dir.File(L"!Backup\\deep\\d.txt"),
                                      dir.File(L"!BackupOld\\c.txt"), dir.File(L"Sub\\b.txt")};
  const std::vector<std::wstring> kept{dir.File(L"a.txt"), dir.File(L"!BackupOld\\c.txt"), dir.File(L"Sub\\b.txt")};
  const std::pair<std::wstring, std::vector<std::wstring>> rows[] = {
      {L"", all},
      {dir.File(L"!Backup\\"), kept},
      {dir.File(L"!BACKUP\\"), kept},
      {dir.File(L"!Backup"), kept},  // without its delimiter the prefix still names one whole folder
      {dir.File(L"!Backup\\deep\\"), {all[0], all[1], all[3], all[4]}},
  };
  for (const auto& [prefix, expected] : rows) {
    SCOPED_TRACE(Narrow(prefix));
    TKelpStringList list;
    FindFiles(dir.Path(), prefix, list);
    EXPECT_EQ(expected, Lines(list));
  }
}

TEST_F(SetupCoreUtils, FileListsNameFilesRelativeToTheirFolder) {
  TTempDir dir;
  MakeTree(dir, {L"Zorb.exe", L"Skins\\AlbumArts.cache", L"!Backup\\z.zip", L"Profile\\albumarts.CACHE"});
  TSetupFileList list;
  list.Add(L"C:\\other\\x.ini", L"x.ini");
  // The folder is passed without its delimiter, yet the targets must come out as
  // "Program\Zorb.exe", with neither a lost first letter nor a doubled backslash.
  list.AddFolder(kpExcludeTrailingPathDelimiter(dir.Path()), dir.File(L"!Backup\\"), L"Program\\");
  EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{
                {L"C:\\other\\x.ini", L"x.ini"},
                {dir.File(L"Zorb.exe"), L"Program\\Zorb.exe"},
                {dir.File(L"Profile\\albumarts.CACHE"), L"Program\\Profile\\albumarts.CACHE"},
                {dir.File(L"Skins\\AlbumArts.cache"), L"Program\\Skins\\AlbumArts.cache"}}),
            Items(list));
  // The match is on the bare file name, without case or folder, so one call removes both the Skins
  // and the Profile copy.
  list.RemoveByName(L"AlbumArts.cache");
  // A name that is not in the list changes nothing.
  list.RemoveByName(L"Missing.txt");
  EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{{L"C:\\other\\x.ini", L"x.ini"},
                                                                {dir.File(L"Zorb.exe"), L"Program\\Zorb.exe"}}),
            Items(list));
}

// ---- Deletion ---------------------------------------------------------------------------------

TEST_F(SetupCoreUtils, DeleteFileOrScheduleDeletesWhatItCanAndSchedulesTheRest) {
  TTempDir dir;
  TTempDir elsewhere;
  TPendingDeletes pending;
  pending.Watch(dir.Path());
  pending.Watch(elsewhere.Path());
  // A file that is already gone counts as deleted and raises nothing.
  DeleteFileOrSchedule(dir.File(L"missing.txt"));

  const std::wstring readOnly = dir.WriteFile(L"read-only.txt", "r");
  // Windows refuses to delete a read-only file, so the attribute has to be cleared on the way.
  kpFileSetAttr(readOnly, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  DeleteFileOrSchedule(readOnly);
  EXPECT_FALSE(kpFileExists(readOnly));

  // Held open without sharing: it can be neither deleted nor renamed. It stays, and its name is
  // never scheduled: the same run may write that name again.
  const std::wstring locked = dir.WriteFile(L"locked.txt", "l");
  HANDLE handle = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  DeleteFileOrSchedule(locked);
  CloseHandle(handle);
  EXPECT_TRUE(kpFileExists(locked));

  // Held with delete sharing: its name is free at once for a new file, which a deleted file that
  // is still held would not leave.
  const std::wstring shared = dir.WriteFile(L"shared.txt", "s");
  handle = CreateFileW(shared.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  DeleteFileOrSchedule(shared);
  // Written while the old handle is still open. A file that is merely marked for deletion keeps
  // its name until the last handle closes, and this write would then fail.
  EXPECT_EQ("new", dir.ReadFile(dir.WriteFile(L"shared.txt", "new")));
  CloseHandle(handle);

  // A loaded library cannot be deleted but can be renamed: it moves aside, in its own folder or in
  // the one given, and only that new name is scheduled (the given folder again after it).
  const std::wstring library = dir.File(L"Menu.dll");
  const std::wstring otherLibrary = dir.File(L"Other.dll");
  // Any real library would do; a system one is copied so that the loader accepts it and the
  // original is not touched.
  for (const std::wstring& name : {library, otherLibrary})
    ASSERT_TRUE(kpCopyFile(ShellGetSpecialFolderPath(CSIDL_SYSTEM) + L"hhctrl.ocx", name, false));
  // Maps the library without running its entry point or loading its imports; the mapping alone is
  // enough to hold the file.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  HMODULE otherModule = LoadLibraryExW(otherLibrary.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(nullptr, module);
  ASSERT_NE(nullptr, otherModule);
  DeleteFileOrSchedule(library);
  DeleteFileOrSchedule(otherLibrary, elsewhere.Path());
  const bool renamed = !kpFileExists(library);
  EXPECT_EQ(renamed, !kpFileExists(otherLibrary));
  // Released only after both calls and the name checks, since the loaded state is what is being
  // tested.
  FreeLibrary(module);
  FreeLibrary(otherModule);

  std::vector<std::wstring> deletions = TPendingDeletes::Deletions();
  // Returns a count and not a yes or no, so a name scheduled twice fails the checks that expect
  // exactly one.
  auto scheduled = [&](const std::wstring& name) {
    return std::count_if(deletions.begin(), deletions.end(), [&](const std::wstring& d) { return kpSameText(d, name); });
  };
  for (const std::wstring& name : {locked, readOnly, shared, library, otherLibrary}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(0, scheduled(name));
  }
  if (!renamed)
    GTEST_SKIP() << "this system deletes a loaded library at once";
  auto asideIn = [](const std::wstring& folder) {
    std::vector<std::wstring> aside;
    kpEnumFiles(folder, L"", [&](const std::wstring& name) {
      if (kpStartsWith(kpExtractFileName(name), L"~delete", true))
        aside.push_back(name);
    });
    return aside;
  };
  const std::vector<std::wstring> here = asideIn(dir.Path());
  ASSERT_EQ(1u, here.size());
  EXPECT_EQ(1, scheduled(here[0]));
  const std::vector<std::wstring> there = asideIn(elsewhere.Path());
  ASSERT_EQ(1u, there.size());
  const auto file = std::find(deletions.begin(), deletions.end(), there[0]);
  ASSERT_NE(deletions.end(), file);
  // The search starts at the file's own position, so the folder must come later in the list.
  // Pending operations run in order at the restart, and a folder can only be removed once it is
  // empty.
  EXPECT_NE(deletions.end(), std::find(file, deletions.end(), kpExcludeTrailingPathDelimiter(elsewhere.Path())));
}

// ---- User profiles ----------------------------------------------------------------------------

TEST_F(SetupCoreUtils, UsersComeFromTheShellThenFromTheProfileList) {
  TTempDir dir;
  kpForceDirectories(dir.File(L"bob"));
  // The process ID inside the SID keeps the fake profile apart from those of parallel runs.
  const std::wstring sid = Format(L"S-1-5-21-7-7-%u-1001", GetCurrentProcessId());
  TFakeProfiles profiles;
  // Through an environment variable, as the system writes it.
  SetEnvironmentVariableW(L"ZORB_TEST_PROFILES", kpExcludeTrailingPathDelimiter(dir.Path()).c_str());
  profiles.Add(sid, L"%ZORB_TEST_PROFILES%\\bob");
  profiles.Add(sid + L".bak", dir.File(L"bob"));           // a damaged profile's copy
  profiles.Add(sid + L"-gone", dir.File(L"nobody-here"));  // no such folder

  std::vector<std::pair<std::wstring, std::wstring>> users;
  TSetupUsers::Populate([&](const std::wstring& name, const std::wstring& appData) { users.emplace_back(name, appData); });
  // Cleared only after Populate, which needs the variable to expand bob's profile path.
  SetEnvironmentVariableW(L"ZORB_TEST_PROFILES", nullptr);
  ASSERT_FALSE(users.empty());
  // The current user comes first, named after the last part of the profile folder.
  EXPECT_EQ(kpExtractFileName(kpExcludeTrailingPathDelimiter(ShellGetSpecialFolderPath(CSIDL_PROFILE))), users[0].first);
  EXPECT_EQ(ShellGetAppDataPath(), users[0].second);
  // This user's hive is not loaded, so the default user's folders answer, with its profile folder.
  const std::pair<std::wstring, std::wstring> bob{L"bob", dir.File(L"bob\\AppData\\Roaming\\")};
  // Exactly one: the ".bak" entry points to the same folder and must not list bob a second time.
  EXPECT_EQ(1, std::count(users.begin(), users.end(), bob));
  for (const auto& [name, appData] : users)
    EXPECT_FALSE(kpStartsWith(appData, dir.File(L"nobody-here"), true)) << Narrow(appData);
}

// ---- COM servers ------------------------------------------------------------------------------

// The shell-menu stand-in logs every registration entry it runs.
TEST_F(SetupCoreUtils, CallExportRunsTheExportAndFreesTheLibraryOrDoesNothing) {
  TStandinLog log;
  TTempDir dir;
  const std::wstring server = dir.File(L"zorb_menu64.dll");
  ASSERT_TRUE(kpCopyFile(StandinPath(L"zorb_menu64.dll"), server, false));
  // Three calls that must pass quietly: a missing file, a library without the named export, and a
  // system library that is loaded already. The empty log shows that no registration ran.
  TSetupActiveX::Unregister(dir.File(L"missing.dll"));
  TSetupActiveX::CallExport(server, L"NoSuchExport");
  TSetupActiveX::Unregister(L"kernel32.dll");  // loaded, without the export
  EXPECT_TRUE(log.Lines().empty());

  TSetupActiveX::Unregister(server);
  TSetupActiveX::CallExport(server, L"DllRegisterServer");
  // The log holds the full path of the copy, which proves that this file was loaded and not
  // another of the same name.
  EXPECT_EQ((std::vector<std::wstring>{L"DllUnregisterServer " + server, L"DllRegisterServer " + server}), log.Lines());
  EXPECT_EQ(nullptr, GetModuleHandleW(server.c_str()));  // freed after each call
}

// ---- Summary ----------------------------------------------------------------------------------

TEST_F(SetupCoreUtils, TheSummaryWritesSectionsOnlyBeforeTheirFirstItem) {
  // A section is only remembered until an item follows, so one without items leaves no trace.
  TSetupSummaryBuilder empty;
  empty.AddSection(L"Nothing");
  EXPECT_EQ(L"", empty.ToString());

  TSetupSummaryBuilder summary;
  summary.AddItem(L"loose");
  summary.AddSection(L"Ignored");
  summary.AddSection(L"Destination");  // replaces the pending one
  summary.AddItem(L"C:\\Program Files\\Zorb\\");
  summary.AddSection(L"Options:");
  summary.AddItem(L"Portable");
  summary.AddItem(L"No backup");
  // "loose" has no heading and no blank line before it. A section that follows earlier text is set
  // off by a blank line, and its colon is added only if missing: "Destination" gains one,
  // "Options:" keeps its own.
  EXPECT_EQ(L" * loose\r\n\r\nDestination:\r\n * C:\\Program Files\\Zorb\\\r\n\r\nOptions:\r\n * Portable\r\n"
            L" * No backup\r\n",
            summary.ToString());

  // As the very first text, a section gets no blank line before it.
  TSetupSummaryBuilder first;
  first.AddSection(L"Destination");
  first.AddItem(L"D:\\");
  EXPECT_EQ(L"Destination:\r\n * D:\\\r\n", first.ToString());
}

TEST_F(SetupCoreUtils, TheSummaryReadsLocalizedTextsWithVariables) {
  TTestSetup setup(L"/AUTO=D:\\Apps", TProductInfoZorb::StaticClassType(),
                   TestSetupFiles({{L"english.lng", "[PageSetup]\r\nLB1=Install $NAME to\r\nCB2=Normal\r\n"}}));
  // The language file has to be loaded before the builder looks up LB1 and CB2.
  setup->Resources().InitializeLanguages();
  TSetupSummaryBuilder summary;
  summary.AddLocalizedSection(L"PageSetup", L"LB1");
  summary.AddItem(setup->DestPath());
  summary.AddLocalizedItem(L"PageSetup", L"CB2");
  // "Install $NAME to" becomes "Install Zorb to:", with the product's name filled in and the
  // section's colon added. The destination given as D:\Apps comes back with its trailing
  // delimiter.
  EXPECT_EQ(L"Install Zorb to:\r\n * D:\\Apps\\\r\n * Normal\r\n", summary.ToString());
}
