#include "Setup.Core.h"

#include "Kelp.FileFormats.XML.Types.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Messaging.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "TestStreams.h"
#include "TestSupport.h"

#include <aclapi.h>

#include <algorithm>
#include <vector>

namespace {

// ---- Seams and helpers ------------------------------------------------------------------------

// Stands in for ShellExecuteEx: records every request and answers as told. With StartChild a
// "runas" start runs the child helper beside this executable with the parameters it was given,
// as the elevated copy of the installer would run, and an open waits (at most 10 s) for that
// child's end: the child must not be held in its request while the parent's shell works.
struct TShellSeam {
  static inline std::vector<TKelpShellExecuteInfo> Calls;
  static inline bool Result = true;
  static inline DWORD Error = 0;
  static inline bool StartChild = false;
  static inline HANDLE Child = nullptr;  // a second handle of the started child, for its exit code
  static inline bool ChildEndedDuringOpen = false;

  static bool Execute(TKelpShellExecuteInfo& info) {
    Calls.push_back(info);
    if (!Result) {
      SetLastError(Error);
      return false;
    }
    if (StartChild && info.Verb == L"runas")
      info.Process = StartHelper(info.Parameters);
    else if (StartChild && Child != nullptr)
      ChildEndedDuringOpen = WaitForSingleObject(Child, 10000) == WAIT_OBJECT_0;
    return true;
  }

  static HANDLE StartHelper(const std::wstring& parameters) {
    std::wstring commandLine = L"\"" + kpGetExePath() + L"setup_spawn_child.exe\" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return nullptr;
    CloseHandle(process.hThread);
    DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &Child, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return process.hProcess;
  }
};

class SetupCore : public testing::Test {
protected:
  void SetUp() override {
    TShellSeam::Calls.clear();
    TShellSeam::Result = true;
    TShellSeam::Error = 0;
    TShellSeam::StartChild = false;
    TShellSeam::Child = nullptr;
    TShellSeam::ChildEndedDuringOpen = false;
    kpShellExecuteProc = TShellSeam::Execute;
  }
  void TearDown() override {
    kpShellExecuteProc = kpSystemShellExecute;
    TSetupSpawnService::Finalize();
    if (TShellSeam::Child != nullptr)
      CloseHandle(TShellSeam::Child);
  }
};

TOwned<TSetupScript> LoadScript(const std::string& xml) {
  TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
  script->LoadFromStream(*StreamOf(xml));
  return script;
}

std::vector<std::wstring> Names(const TSetupScriptGroup& group) {
  std::vector<std::wstring> names;
  for (int i = 0; i < group.GetCount(); ++i)
    names.push_back(group.GetItem(i)->Name);
  return names;
}

// A spawn request as the elevated child sends it, from Sender.
LRESULT SendSpawnRequest(HWND sender, ULONG_PTR tag, const std::wstring& commandLine) {
  COPYDATASTRUCT data{};
  data.dwData = tag;
  data.cbData = static_cast<DWORD>(commandLine.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(commandLine.data());
  return SendMessageW(TSetupSpawnService::SpawnWindow(), WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                      reinterpret_cast<LPARAM>(&data));
}

// The system's list of files to delete at the next restart, with the entries a test adds under
// its folders removed again at scope end. A named mutex keeps tests in parallel processes from
// writing back each other's lists.
class TPendingDeletes {
public:
  TPendingDeletes() : FMutex(CreateMutexW(nullptr, FALSE, L"ZorbTestPendingFileRenames")) {
    WaitForSingleObject(FMutex, INFINITE);
  }
  ~TPendingDeletes() {
    std::vector<std::wstring> kept;
    std::vector<std::wstring> entries = Read();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      if (!IsWatched(entries[i])) {
        kept.push_back(entries[i]);
        kept.push_back(entries[i + 1]);
      }
    }
    Write(kept);
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
  }
  TPendingDeletes(const TPendingDeletes&) = delete;
  TPendingDeletes& operator=(const TPendingDeletes&) = delete;

  void Watch(const std::wstring& folder) { FFolders.push_back(kpExcludeTrailingPathDelimiter(folder)); }

  // The files scheduled for deletion (no new name), in order, without the "\??\" prefix.
  static std::vector<std::wstring> Deletions() {
    std::vector<std::wstring> names;
    std::vector<std::wstring> entries = Read();
    for (size_t i = 0; i + 1 < entries.size(); i += 2)
      if (entries[i + 1].empty())
        names.push_back(kpStartsWith(entries[i], L"\\??\\", false) ? entries[i].substr(4) : entries[i]);
    return names;
  }

private:
  static constexpr const wchar_t* kKey = L"System\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const wchar_t* kValue = L"PendingFileRenameOperations";

  HANDLE FMutex;
  std::vector<std::wstring> FFolders;

  bool IsWatched(const std::wstring& entry) const {
    for (const std::wstring& folder : FFolders)
      if (kpStartsWith(entry, L"\\??\\" + folder, true))
        return true;
    return false;
  }

  static std::vector<std::wstring> Read() {
    std::vector<std::wstring> entries;
    HKEY key = kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kKey);
    DWORD size = 0;
    if (key != nullptr && RegQueryValueExW(key, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      RegQueryValueExW(key, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
      data.resize(size / sizeof(wchar_t));
      // A pair with an empty second string makes the multi-string look as if it ended there, so
      // every string up to the data's end counts.
      for (size_t start = 0; start < data.size();) {
        size_t end = data.find(L'\0', start);
        if (end == std::wstring::npos)
          end = data.size();
        entries.push_back(data.substr(start, end - start));
        start = end + 1;
      }
    }
    kpRegCloseKey(key);
    if (!entries.empty() && entries.size() % 2 == 1 && entries.back().empty())
      entries.pop_back();  // the multi-string's final terminator
    return entries;
  }

  static void Write(const std::vector<std::wstring>& entries) {
    HKEY key = kpRegOpenKey(HKEY_LOCAL_MACHINE, kKey, kpRegReadWriteAccess);
    if (entries.empty()) {
      RegDeleteValueW(key, kValue);
    } else {
      std::wstring data;
      for (const std::wstring& entry : entries)
        data += entry + L'\0';
      data += L'\0';
      RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    kpRegCloseKey(key);
  }
};

// Removes a folder made by CreateSetupTempFolder with the files in it.
void RemoveTempFolder(const std::wstring& folder) {
  kpEnumFiles(folder, L"", [](const std::wstring& file) { kpFileSetAttr(file, FILE_ATTRIBUTE_NORMAL); });
  kpDeleteDirectory(folder, false);
}

bool IsWellKnownAce(const ACL* acl, DWORD index, WELL_KNOWN_SID_TYPE sid) {
  void* ace = nullptr;
  if (!GetAce(const_cast<ACL*>(acl), index, &ace))
    return false;
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  return allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask == FILE_ALL_ACCESS &&
         IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), sid);
}

}  // namespace

// ---- Installation script ----------------------------------------------------------------------

TEST_F(SetupCore, ScriptGroupsAndSettings) {
  TOwned<TSetupScript> script = LoadScript(R"(<?xml version="1.0" encoding="UTF-8"?>
<Installer>
  <setup>
    <license><File name="license-de.rtf" lang-family="DE"/><File name="license.rtf"/></license>
    <license><File name="second-license-element.rtf"/></license>
  </setup>
  <product>
    <Components>
      <File name="$DEST\Zorb.exe">bin\Zorb.exe</File>
      <Folder name="$DEST\Skins\"/>
      <file name="$DEST\Readme.txt" lang-family="EN"/>
    </Components>
    <ACTIONS>$DEST\Zorb.exe</ACTIONS>
    <Settings>
      <Item name="ProductName" value="Zorb"/>
      <Other name="Publisher" value="First"/>
      <Item name="Publisher" value="Second"/>
      <Item Name="Caps" value="not read: the attribute is 'name'"/>
    </Settings>
    <Shortcuts><File name="$DESKTOP\Zorb.lnk" lang-family="RU">Zorb.exe</File></Shortcuts>
    <Components><File name="$DEST\Plugins\a.dll"/></Components>
    <Unknown><File name="not a group"/></Unknown>
  </product>
</Installer>)");

  EXPECT_EQ((std::vector<std::wstring>{L"license-de.rtf", L"license.rtf"}), Names(script->License()));
  EXPECT_EQ(L"DE", script->License().GetItem(0)->LangFamily);
  // The Folder child is no entry; a lower-case "file" is; a second Components element adds.
  EXPECT_EQ((std::vector<std::wstring>{L"$DEST\\Zorb.exe", L"$DEST\\Readme.txt", L"$DEST\\Plugins\\a.dll"}),
            Names(script->Components()));
  EXPECT_EQ(L"bin\\Zorb.exe", script->Components().GetItem(0)->Value);
  // An element with text only is one entry named after the text.
  ASSERT_EQ(1, script->Actions().GetCount());
  EXPECT_EQ(L"$DEST\\Zorb.exe", script->Actions().GetItem(0)->Name);
  EXPECT_EQ(L"Zorb.exe", script->Actions().GetItem(0)->GetSourceName());
  EXPECT_EQ((std::vector<std::wstring>{L"$DESKTOP\\Zorb.lnk"}), Names(script->Shortcuts()));

  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
  EXPECT_EQ(L"Zorb", script->GetSetting(L"productname"));
  EXPECT_EQ(L"Second", script->GetSetting(L"Publisher"));
  EXPECT_EQ(L"", script->GetSetting(L"Caps"));
  EXPECT_EQ(L"", script->GetSetting(L"HomePage"));
  EXPECT_EQ(4, script->Settings().Count());
}

TEST_F(SetupCore, ScriptEntriesByFamilyAndSourceName) {
  TOwned<TSetupScript> script = LoadScript(R"(<r><product><Components>
      <File name="C:\Apps\de.txt" lang-family="de"/>
      <File name="http://example.org/get/all.zip"/>
      <File name="x:name">given.bin</File>
    </Components></product></r>)");
  const TSetupScriptGroup& group = script->Components();
  ASSERT_EQ(3, group.GetCount());

  struct TRow {
    const wchar_t* Family;
    int Expected;
  } rows[] = {{L"DE", 0}, {L"de", 0}, {L"EN", 1}, {L"", 1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Family));
    TSetupScriptFile* found = nullptr;
    ASSERT_TRUE(group.Find(row.Family, found));
    EXPECT_EQ(group.GetItem(row.Expected), found);
  }
  EXPECT_FALSE(group.GetItem(0)->MatchesFamily(L"EN"));
  EXPECT_TRUE(group.GetItem(1)->MatchesFamily(L"EN"));

  EXPECT_EQ(L"de.txt", group.GetItem(0)->GetSourceName());
  EXPECT_EQ(L"all.zip", group.GetItem(1)->GetSourceName());
  EXPECT_EQ(L"given.bin", group.GetItem(2)->GetSourceName());

  TSetupScriptGroup empty;
  TSetupScriptFile* untouched = group.GetItem(2);
  EXPECT_FALSE(empty.Find(L"EN", untouched));
  EXPECT_EQ(group.GetItem(2), untouched);
}

TEST_F(SetupCore, ScriptRootOfAnyNameAndNothingAfterIt) {
  // What follows the first top-level element, damaged or not, is not read.
  TOwned<TSetupScript> script = LoadScript(
      R"(<anything><product><Settings><s name="ProductName" value="Zorb"/></Settings></product></anything>)"
      R"(<product><Settings><s name="ProductName" value="Second"/></Settings></product><unclosed)");
  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
  EXPECT_EQ(1, script->Settings().Count());
}

TEST_F(SetupCore, DamagedScriptTextIsAnErrorNotAShorterScript) {
  struct TRow {
    const char* Why;
    const char* Text;
    const wchar_t* Error;
  } rows[] = {
      {"cut off inside the root", R"(<r><product><Settings><s name="ProductName" value="Zorb"/></Settings>)",
       L"EKelpXMLException"},
      {"end tag of another element", R"(<r><product><Components><File name="a"/></product></r>)",
       L"EKelpXMLException"},
      {"attribute value without quotes", R"(<r><product><Settings><s name=ProductName/></Settings></product></r>)",
       L"EKelpXMLException"},
      {"no root element at all", "  <!-- a comment only -->  ", L"EKelpXMLException"},
      {"an encoding the reader cannot decode", "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>",
       L"ENotSupportedException"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
    try {
      script->LoadFromStream(*StreamOf(row.Text));
      ADD_FAILURE() << "a damaged script must raise";
    } catch (const Exception& e) {
      EXPECT_EQ(Narrow(row.Error), Narrow(e.ClassName())) << Narrow(e.Message());
    }
    EXPECT_EQ(0, script->Settings().Count());
    EXPECT_EQ(0, script->Components().GetCount());
  }
}

TEST_F(SetupCore, ScriptFromEmptyStreamsAndFromBinaryXML) {
  EXPECT_EQ(0, LoadScript("")->Settings().Count());
  EXPECT_EQ(0, LoadScript("<r>")->Settings().Count());  // three bytes are no document

  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* setting = document->Add(L"root")->Add(L"product")->Add(L"Settings")->Add(L"s");
  setting->Attributes().AddValue(L"name", L"ProductName");
  setting->Attributes().AddValue(L"value", L"Zorb");
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  document->SaveToStream(stream.get(), TKelpXMLSaveSettings{});
  stream->SetPosition(0);
  TOwned<TSetupScript> script = MakeOwned<TSetupScript>();
  script->LoadFromStream(*stream);
  EXPECT_EQ(L"Zorb", script->GetSetting(L"ProductName"));
}

// ---- Spawn service ----------------------------------------------------------------------------

TEST_F(SetupCore, SpawnServiceInitializesOncePerProcess) {
  TSetupSpawnService::Initialize(nullptr);
  HWND own = TSetupSpawnService::SpawnWindow();
  EXPECT_TRUE(TSetupSpawnService::OwnWindow());
  EXPECT_TRUE(IsWindow(own));
  EXPECT_EQ(L"TSetupSpawnService", kpGetWindowClassName(own));
  EXPECT_EQ(RegisterWindowMessageW(L"SpawnToken"), TSetupSpawnService::SpawnToken());
  EXPECT_THROW_MSG(TSetupSpawnService::Initialize(nullptr), Exception, L"SpawnService is already initialized");

  TSetupSpawnService::Finalize();
  EXPECT_EQ(nullptr, TSetupSpawnService::SpawnWindow());
  EXPECT_FALSE(IsWindow(own));

  // The child binds to its parent's window, which is left alone at the end.
  HWND parent = kpCreateUtilWindow({}, L"TSetupSpawnTestParent", true);
  TSetupSpawnService::Initialize(parent);
  EXPECT_EQ(parent, TSetupSpawnService::SpawnWindow());
  EXPECT_FALSE(TSetupSpawnService::OwnWindow());
  TSetupSpawnService::Finalize();
  EXPECT_TRUE(IsWindow(parent));
  kpDestroyUtilWindow(parent);
}

TEST_F(SetupCore, WithoutAParentWindowSpawnOpensHere) {
  // Not initialized, then as an elevated child started with skipuac=0.
  for (bool initialized : {false, true}) {
    SCOPED_TRACE(initialized);
    TShellSeam::Calls.clear();
    if (initialized)
      TSetupSpawnService::Initialize(nullptr);
    TSetupSpawnService::Spawn(L"C:\\Program Files\\Zorb\\Zorb.exe");
    TSetupSpawnService::Spawn(L"");  // nothing to open
    ASSERT_EQ(1u, TShellSeam::Calls.size());
    EXPECT_EQ(L"", TShellSeam::Calls[0].Verb);
    EXPECT_EQ(L"C:\\Program Files\\Zorb\\Zorb.exe", TShellSeam::Calls[0].FileName);
    EXPECT_EQ(L"", TShellSeam::Calls[0].Parameters);
  }

  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  try {
    TSetupSpawnService::Spawn(L"C:\\Missing\\Zorb.exe");
    ADD_FAILURE() << "a failed start must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
    EXPECT_EQ(Narrow(L"Cannot open \"C:\\Missing\\Zorb.exe\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND)),
              Narrow(e.Message()));
  }
}

TEST_F(SetupCore, RunElevatedAsksForRunasWithItsSpawnWindow) {
  EXPECT_TRUE(RunElevated(L"/AUTO=C:\\Apps /SILENT"));
  ASSERT_EQ(1u, TShellSeam::Calls.size());
  const TKelpShellExecuteInfo& call = TShellSeam::Calls[0];
  EXPECT_EQ(L"runas", call.Verb);
  EXPECT_EQ(kpGetExeFileName(), call.FileName);
  EXPECT_EQ(Format(L"/skipuac=%d /AUTO=C:\\Apps /SILENT", reinterpret_cast<intptr_t>(TSetupSpawnService::SpawnWindow())),
            call.Parameters);
  EXPECT_EQ(kpGetExePath(), call.Directory);
  EXPECT_TRUE(TSetupSpawnService::OwnWindow());

  TSetupSpawnService::Finalize();
  TShellSeam::Result = false;
  TShellSeam::Error = ERROR_CANCELLED;
  EXPECT_FALSE(RunElevated(L""));  // the user declined: quietly

  TSetupSpawnService::Finalize();
  TShellSeam::Error = ERROR_FILE_NOT_FOUND;
  try {
    RunElevated(L"");
    ADD_FAILURE() << "a failed start must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
  }
}

TEST_F(SetupCore, TheWaitingParentOpensWhatItsElevatedChildAsksForAndNothingElse) {
  TShellSeam::StartChild = true;
  ASSERT_TRUE(RunElevated(LR"(/OPEN="C:\Program Files\Zorb\Zorb.exe" /STRANGER="C:\Stranger\evil.exe")"));
  ASSERT_NE(nullptr, TShellSeam::Child) << "the child helper did not start";
  DWORD exitCode = 1;
  GetExitCodeProcess(TShellSeam::Child, &exitCode);
  EXPECT_EQ(0u, exitCode) << "the child or the stranger it ran failed";

  // The stranger, a process the parent did not start, asked first and was not heard.
  ASSERT_EQ(2u, TShellSeam::Calls.size());
  EXPECT_EQ(L"runas", TShellSeam::Calls[0].Verb);
  EXPECT_EQ(L"", TShellSeam::Calls[1].Verb);
  EXPECT_EQ(L"C:\\Program Files\\Zorb\\Zorb.exe", TShellSeam::Calls[1].FileName);
  EXPECT_EQ(L"", TShellSeam::Calls[1].Parameters);
  EXPECT_TRUE(TShellSeam::ChildEndedDuringOpen) << "the child waited for the parent's shell";

  // Once the child has ended, nothing is served: neither a request of this process nor a record
  // with another tag.
  HWND sender = kpCreateUtilWindow({}, L"TSetupSpawnTestSender", true);
  SendSpawnRequest(sender, TSetupSpawnService::SpawnToken(), L"C:\\Late\\late.exe");
  SendSpawnRequest(sender, TSetupSpawnService::SpawnToken() + 1, L"C:\\Other\\other.exe");
  kpDestroyUtilWindow(sender);
  EXPECT_EQ(2u, TShellSeam::Calls.size());
}

// ---- Temporary copies and the relaunch --------------------------------------------------------

TEST_F(SetupCore, TemporaryFoldersLieUnderTheSystemTemporaryFolder) {
  TKelpPathBuffer windows{};
  GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  const std::wstring root = GetSetupTempRoot();
  EXPECT_EQ(kpIncludeTrailingPathDelimiter(windows.data()) + L"Temp\\", root);

  const std::wstring folder = CreateSetupTempFolder();
  const std::wstring second = CreateSetupTempFolder();
  EXPECT_TRUE(kpDirectoryExists(folder));
  EXPECT_NE(folder, second);
  EXPECT_EQ(root, kpExtractFilePath(kpExcludeTrailingPathDelimiter(folder)));
  EXPECT_EQ(L"Setup-", kpExtractFileName(kpExcludeTrailingPathDelimiter(folder)).substr(0, 6));

  struct TRow {
    std::wstring Folder;
    bool Expected;
  } rows[] = {
      {folder, true},
      {kpExcludeTrailingPathDelimiter(folder), true},
      {kpUpperCase(folder), true},
      {root, false},
      {root + L"Other-1\\", false},
      {folder + L"Setup-1\\", false},  // a folder inside one of them
      {TTempDir().Path(), false},
      {L"", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Folder));
    EXPECT_EQ(row.Expected, IsSetupTempFolder(row.Folder));
  }

  RemoveTempFolder(folder);
  RemoveTempFolder(second);
}

TEST_F(SetupCore, TemporaryFoldersAreForAdministratorsOnly) {
  const std::wstring folder = CreateSetupTempFolder();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor));
  const bool ownedByAdministrators = IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const bool protectedDacl = (control & SE_DACL_PROTECTED) != 0 && dacl != nullptr && dacl->AceCount == 2 &&
                             IsWellKnownAce(dacl, 0, WinBuiltinAdministratorsSid) &&
                             IsWellKnownAce(dacl, 1, WinLocalSystemSid);
  LocalFree(descriptor);
  RemoveTempFolder(folder);
  if (kpIsWine() && !ownedByAdministrators)
    GTEST_SKIP() << "Wine keeps no access lists on files: the folder gets the default owner and list";
  EXPECT_TRUE(ownedByAdministrators);
  EXPECT_TRUE(protectedDacl);
}

TEST_F(SetupCore, CopyToTempFolderReplacesAReadOnlyCopyAndSchedulesIt) {
  TTempDir dir;
  TPendingDeletes pending;
  const std::wstring folder = CreateSetupTempFolder();
  pending.Watch(folder);
  const std::wstring source = dir.WriteFile(L"Uninstall.exe", "first");

  const std::wstring copy = CopyToTempFolder(source, folder);
  EXPECT_EQ(folder + L"Uninstall.exe", copy);
  kpFileSetAttr(copy, FILE_ATTRIBUTE_READONLY);
  dir.WriteFile(L"Uninstall.exe", "second");
  EXPECT_EQ(copy, CopyToTempFolder(source, folder));
  EXPECT_EQ("second", dir.ReadFile(copy));
  EXPECT_EQ(0u, kpFileGetAttr(copy) & FILE_ATTRIBUTE_READONLY);

  std::vector<std::wstring> deletions = TPendingDeletes::Deletions();
  EXPECT_NE(deletions.end(), std::find(deletions.begin(), deletions.end(), copy));
  RemoveTempFolder(folder);
}

TEST_F(SetupCore, CopyFileCheckedNamesBothFilesBesideTheSystemText) {
  TTempDir dir;
  const std::wstring source = dir.WriteFile(L"a.bin", "bytes");
  const std::wstring target = dir.WriteFile(L"locked.bin", "old");
  HANDLE lock = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);

  struct TRow {
    std::wstring Source;
    DWORD Error;
  } rows[] = {{source, ERROR_SHARING_VIOLATION}, {dir.File(L"missing.bin"), ERROR_FILE_NOT_FOUND}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Source));
    try {
      CopyFileChecked(row.Source, target);
      ADD_FAILURE() << "the copy must fail";
    } catch (const EOSError& e) {
      EXPECT_EQ(row.Error, e.ErrorCode());
      EXPECT_EQ(Narrow(SysErrorMessage(row.Error) + L" (" + row.Source + L" -> " + target + L")"), Narrow(e.Message()));
    }
  }
  CloseHandle(lock);
  EXPECT_EQ("old", dir.ReadFile(L"locked.bin"));
}

TEST_F(SetupCore, RelaunchFromTempStartsTheCopyWithTheInstallationFolder) {
  TTempDir dir;
  TPendingDeletes pending;
  const std::wstring exe = dir.WriteFile(L"Uninstall.exe", "the uninstaller");
  dir.WriteFile(L"Uninstall.dat", "its package");
  TKelpPathBuffer current{};
  GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());

  RelaunchFromTemp(exe, L"/skipuac=123 /AUTO");
  TKelpPathBuffer relaunchedIn{};
  GetCurrentDirectoryW(static_cast<DWORD>(relaunchedIn.size()), relaunchedIn.data());
  SetCurrentDirectoryW(current.data());

  ASSERT_EQ(1u, TShellSeam::Calls.size());
  const TKelpShellExecuteInfo& call = TShellSeam::Calls[0];
  const std::wstring folder = kpExtractFilePath(call.FileName);
  pending.Watch(folder);
  EXPECT_TRUE(IsSetupTempFolder(folder));
  EXPECT_EQ(folder + L"Uninstall.exe", call.FileName);
  EXPECT_EQ(L"", call.Verb);
  // The quote closes right after the folder's trailing delimiter.
  EXPECT_EQ(L"/PATH=\"" + dir.Path() + L"\" /skipuac=123 /AUTO", call.Parameters);
  EXPECT_EQ(folder, kpIncludeTrailingPathDelimiter(relaunchedIn.data()));
  EXPECT_EQ("the uninstaller", dir.ReadFile(folder + L"Uninstall.exe"));
  EXPECT_EQ("its package", dir.ReadFile(folder + L"Uninstall.dat"));

  // Both copies, then their folder, once it is empty.
  std::vector<std::wstring> ours;
  for (const std::wstring& name : TPendingDeletes::Deletions())
    if (kpStartsWith(name, kpExcludeTrailingPathDelimiter(folder), true))
      ours.push_back(name);
  EXPECT_EQ((std::vector<std::wstring>{folder + L"Uninstall.exe", folder + L"Uninstall.dat",
                                       kpExcludeTrailingPathDelimiter(folder)}),
            ours);
  RemoveTempFolder(folder);
}

TEST_F(SetupCore, RelaunchStartsNothingWhenACopyFails) {
  TTempDir dir;
  TPendingDeletes pending;
  const std::wstring prefix = GetSetupTempRoot() + L"Setup-";
  pending.Watch(prefix);
  const std::vector<std::wstring> before = TPendingDeletes::Deletions();
  const std::wstring exe = dir.WriteFile(L"Uninstall.exe", "the uninstaller");  // no package beside it
  try {
    RelaunchFromTemp(exe, L"");
    ADD_FAILURE() << "a missing package must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), e.ErrorCode());
    EXPECT_NE(std::wstring::npos, e.Message().find(L"(" + dir.File(L"Uninstall.dat") + L" -> "));
  }
  EXPECT_TRUE(TShellSeam::Calls.empty());

  // The copy made before the failure and its folder are still scheduled, in that order.
  std::vector<std::wstring> added;
  for (const std::wstring& name : TPendingDeletes::Deletions())
    if (kpStartsWith(name, prefix, true) && std::find(before.begin(), before.end(), name) == before.end())
      added.push_back(name);
  ASSERT_EQ(2u, added.size());
  EXPECT_EQ(added[1] + L"\\Uninstall.exe", added[0]);
  RemoveTempFolder(kpIncludeTrailingPathDelimiter(added[1]));
}
