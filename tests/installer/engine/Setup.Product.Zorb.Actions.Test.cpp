#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.Host.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Setup.Core.Exceptions.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

TClass Zorb() { return TProductInfoZorb::StaticClassType(); }
TKelpWindowsVersion Windows7() { return {6, 1, 7601}; }
TKelpWindowsVersion Windows10() { return {10, 0, 19045}; }

std::wstring Widen(const std::string& text) { return kpUtf8ToWide(text); }
std::wstring AutoSwitch(const TTempDir& dest) { return L"/AUTO=\"" + dest.Path() + L"\""; }

// The stand-ins are built beside the suite, in its folder "standins".
std::wstring StandinPath(const std::wstring& name) { return kpGetExePath() + L"standins\\" + name; }

template <class T>
void RunAction() {
  TOwned<T> action = MakeOwned<T>();
  action->Run();
  EXPECT_EQ(100, action->Progress());
}

// The lines that the stand-ins log while the scope lasts (ZORB_STANDIN_LOG names a fresh file).
class TStandinLog {
public:
  TStandinLog() : FFileName(FDir.File(L"standin.log")) { SetEnvironmentVariableW(L"ZORB_STANDIN_LOG", FFileName.c_str()); }
  ~TStandinLog() { SetEnvironmentVariableW(L"ZORB_STANDIN_LOG", nullptr); }
  TStandinLog(const TStandinLog&) = delete;
  TStandinLog& operator=(const TStandinLog&) = delete;

  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> lines;
    if (kpFileExists(FFileName))
      kpSplitString(Widen(FDir.ReadFile(L"standin.log")), L"\r\n", lines);
    std::erase(lines, std::wstring());
    return lines;
  }

private:
  TTempDir FDir;
  std::wstring FFileName;
};

class SetupProductZorbActions : public testing::Test {
protected:
  void SetUp() override {
    FSavedVersion = kpHostWindowsVersion;
    FSavedShell = kpShellExecuteProc;
    kpHostWindowsVersion = Windows10;
  }
  void TearDown() override {
    kpHostWindowsVersion = FSavedVersion;
    kpShellExecuteProc = FSavedShell;
  }

private:
  TKelpHostWindowsVersion FSavedVersion = nullptr;
  TKelpShellExecuteProc FSavedShell = nullptr;
};

}  // namespace

// ---- Configuration --------------------------------------------------------------------------

namespace {

std::wstring GuidPattern() { return L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; }

bool LooksLikeGuid(const std::wstring& text) {
  const std::wstring pattern = GuidPattern();
  if (text.size() != pattern.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == L'X' ? !iswxdigit(text[i]) : text[i] != pattern[i])
      return false;
  return true;
}

// The keys of section System in line order.
std::vector<std::wstring> SystemKeys(TKelpIniFile& config) {
  TOwned<TKelpStringList> keys = MakeOwned<TKelpStringList>();
  config.ReadKeys(L"System", *keys);
  std::vector<std::wstring> result;
  for (int i = 0; i < keys->Count(); ++i)
    result.push_back(keys->GetString(i));
  return result;
}

}  // namespace

TEST_F(SetupProductZorbActions, ConfigurationWritesTheFourSystemKeysAndTheChosenIntegration) {
  struct TRow {
    const char* Description;
    const wchar_t* Switches;
    const wchar_t* UserMode;
  };
  const TRow rows[] = {
      {"normal", L"", L"1"},
      {"portable", L" /PORTABLE", L"0"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest) + row.Switches, Zorb());
    setup->Resources().InitializeLanguages();
    setup->Settings().WriteSectionText(L"Integration", L"IntegrateToWindows=0\r\nShortcutDesktop=1\r\n");
    RunAction<TSetupActionConfig>();

    const std::string bytes = dest.ReadFile(L"Zorb.ini");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2)) << "a new file is UTF-16 LE with its mark";
    TOwned<TKelpIniFile> config(New<TKelpIniFile>(dest.File(L"Zorb.ini"), false));
    EXPECT_EQ((std::vector<std::wstring>{L"ID", L"DefaultLang", L"UserMode", L"Version"}), SystemKeys(*config));
    EXPECT_TRUE(LooksLikeGuid(config->ReadString(L"System", L"ID", L""))) << Narrow(config->ReadString(L"System", L"ID", L""));
    EXPECT_EQ(L"english.lng", config->ReadString(L"System", L"DefaultLang", L""));
    EXPECT_EQ(row.UserMode, config->ReadString(L"System", L"UserMode", L""));
    EXPECT_EQ(L"6020", config->ReadString(L"System", L"Version", L""));
    EXPECT_EQ(L"IntegrateToWindows=0\r\nShortcutDesktop=1\r\n", config->ReadSectionText(L"Integration"));
  }
}

// The product's own sections are its users' settings: a reinstallation must not touch a byte of
// them, nor the encoding the file was written in.
TEST_F(SetupProductZorbActions, ConfigurationKeepsTheOtherSectionsByteForByte) {
  TTempDir dest;
  const std::string player = "[Player]\r\nVolume=80\r\nDevice=Динамики  \r\n";
  const std::string skins = "[Skins]\r\nName=Midnight\r\n=no key\r\n";
  dest.WriteFile(L"Zorb.ini", "\xEF\xBB\xBF" + player +
                                  "[System]\r\nID={00000000-0000-0000-0000-000000000000}\r\nStale=1\r\nVersion=5400\r\n"
                                  "[Integration]\r\nOld=1\r\n" +
                                  skins);
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  setup->Settings().DeleteSection(L"Integration");
  RunAction<TSetupActionConfig>();

  const std::string bytes = dest.ReadFile(L"Zorb.ini");
  EXPECT_EQ(0u, bytes.find("\xEF\xBB\xBF" + player)) << "read as UTF-8, written as UTF-8";
  EXPECT_NE(std::string::npos, bytes.find(skins));
  EXPECT_EQ(std::string::npos, bytes.find("Old=1")) << "no Integration in the options empties the file's";
  TOwned<TKelpIniFile> config(New<TKelpIniFile>(dest.File(L"Zorb.ini"), false));
  EXPECT_EQ((std::vector<std::wstring>{L"ID", L"DefaultLang", L"UserMode", L"Version"}), SystemKeys(*config));
  EXPECT_NE(L"{00000000-0000-0000-0000-000000000000}", config->ReadString(L"System", L"ID", L""));
  EXPECT_EQ(L"6020", config->ReadString(L"System", L"Version", L""));
}

TEST_F(SetupProductZorbActions, AConfigurationThatCannotBeSavedFailsTheInstallation) {
  TTempDir dest;
  const std::wstring fileName = dest.WriteFile(L"Zorb.ini", "[Player]\r\nVolume=80\r\n");
  TTestSetup setup(AutoSwitch(dest), Zorb());
  setup->Resources().InitializeLanguages();
  HANDLE held = CreateFileW(fileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_THROW_MSG(RunAction<TSetupActionConfig>(), EInstallerInstallError,
                   Format(L"Cannot create file \"%s\". %s", fileName, SysErrorMessage(ERROR_SHARING_VIOLATION)));
  CloseHandle(held);
  EXPECT_EQ("[Player]\r\nVolume=80\r\n", dest.ReadFile(L"Zorb.ini"));
}

// ---- Shell integration ----------------------------------------------------------------------

TEST_F(SetupProductZorbActions, IntegrationRunsTheProductOnceWithTheChosenSwitches) {
  struct TRow {
    const char* Description;
    bool Auto;
    TKelpHostWindowsVersion Version;
    const wchar_t* Integration;  // section text of the options
    const wchar_t* Switches;     // empty: the product is not started
  };
  const TRow rows[] = {
      {"all, interactive", false, Windows10, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI"},
      {"all, automatic", true, Windows10, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"all, before Windows 8", false, Windows7, L"", L"/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"context menu only", false, Windows10, L"IntegrateToWindows=0\r\nAssociateWithFiles=0\r\n", L"/REG=M1"},
      {"associations only", false, Windows10, L"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\n", L"/REG=R2 /REG_UI"},
      {"none", true, Windows10, L"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\nAssociateWithFiles=0\r\n", L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    CopyFileChecked(StandinPath(L"Zorb.exe"), dest.File(L"Zorb.exe"));
    TStandinLog log;
    TTestSetup setup(row.Auto ? AutoSwitch(dest) : L"", Zorb());
    setup->SetDestPath(dest.Path());
    setup->Settings().WriteSectionText(L"Integration", row.Integration);
    kpHostWindowsVersion = row.Version;
    RunAction<TSetupActionIntegrate>();
    const std::wstring expected = L"\"" + dest.File(L"Zorb.exe") + L"\" /SKIPUAC  " + row.Switches;
    EXPECT_EQ(*row.Switches == 0 ? std::vector<std::wstring>{} : std::vector<std::wstring>{expected}, log.Lines());
  }
}

TEST_F(SetupProductZorbActions, IntegrationWithoutTheProductsExecutableDoesNothing) {
  TTempDir dest;
  TStandinLog log;
  TTestSetup setup(AutoSwitch(dest), Zorb());
  RunAction<TSetupActionIntegrate>();
  EXPECT_TRUE(log.Lines().empty());
}

// ---- Shortcuts ------------------------------------------------------------------------------

namespace {

// A folder of this process in the common desktop and one in the common programs menu, removed
// with their links at scope end, so the links of parallel runs never meet.
class TLinkFolders {
public:
  TLinkFolders()
      : FName(Format(L"Zorb Test %u", GetCurrentProcessId())),
        FDesktop(ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + FName + L"\\"),
        FStartMenu(ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + FName + L"\\") {
    Remove();
  }
  ~TLinkFolders() { Remove(); }
  TLinkFolders(const TLinkFolders&) = delete;
  TLinkFolders& operator=(const TLinkFolders&) = delete;

  const std::wstring& Desktop() const { return FDesktop; }
  const std::wstring& StartMenu() const { return FStartMenu; }

  // The script's Shortcuts group: a program link in each folder, a link to a text file, and a
  // name that names a location but does not expand to an absolute path.
  std::string Shortcuts() const {
    const std::string name = kpWideToUtf8(FName);
    return "<Shortcuts>\n"
           "<File name=\"$DESKTOP" + name + "\\Zorb.lnk\">$DESTZorb.exe</File>\n"
           "<File name=\"$STARTMENU" + name + "\\Zorb.lnk\">$DESTZorb.exe</File>\n"
           "<File name=\"$STARTMENU" + name + "\\Readme.lnk\">$DESTReadme.txt</File>\n"
           "<File name=\"Links $DESKTOP.lnk\">$DESTZorb.exe</File>\n"
           "</Shortcuts>\n";
  }

private:
  std::wstring FName;
  std::wstring FDesktop;
  std::wstring FStartMenu;

  void Remove() const {
    kpDeleteDirectory(FDesktop, true);
    kpDeleteDirectory(FStartMenu, true);
  }
};

std::wstring LinkTarget(const std::wstring& linkName) {
  std::wstring target;
  return ShellParseLink(linkName, target) ? target : L"(no link)";
}

FILETIME LastWriteTime(const std::wstring& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(fileName.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A context whose script lists the shortcuts of Links, over a destination with the targets.
class TShortcutSetup {
public:
  TShortcutSetup(const TLinkFolders& links, const std::wstring& switches = L"")
      : FSetup(AutoSwitch(FDest) + switches, Zorb(), TestSetupFiles({{L"Install.xml", TestScript(links.Shortcuts())}})) {
    FDest.WriteFile(L"Zorb.exe", "program");
    FDest.WriteFile(L"Readme.txt", "text");
    FSetup->Resources().InitializeLanguages();
  }

  const TTempDir& Dest() const { return FDest; }
  TSetup& operator*() const { return *FSetup; }

private:
  TTempDir FDest;
  TTestSetup FSetup;
};

}  // namespace

TEST_F(SetupProductZorbActions, ShortcutsGoToTheChosenLocationsAndPointAtTheProduct) {
  struct TRow {
    const char* Description;
    const wchar_t* Switches;
    TKelpHostWindowsVersion Version;
    const wchar_t* Integration;
    bool Desktop, StartMenu, Readme;
  };
  const TRow rows[] = {
      {"both locations", L"", Windows10, L"", true, true, false},
      {"desktop only", L"", Windows10, L"ShortcutStartMenu=0\r\n", true, false, false},
      {"Start menu only", L"", Windows10, L"ShortcutDesktop=0\r\n", false, true, false},
      {"portable: none by default", L" /PORTABLE", Windows10, L"", false, false, false},
      {"portable, chosen", L" /PORTABLE", Windows10, L"ShortcutDesktop=1\r\n", true, false, false},
      // Before Windows 8 links to documents are made as well.
      {"Windows 7", L"", Windows7, L"", true, true, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TLinkFolders links;
    TShortcutSetup setup(links, row.Switches);
    (*setup).Settings().WriteSectionText(L"Integration", row.Integration);
    kpHostWindowsVersion = row.Version;
    TTempDir current;
    const std::wstring savedCurrent = kpExcludeTrailingPathDelimiter(kpExpandFileName(L".\\"));
    kpSetCurrentDir(current.Path());
    RunAction<TSetupActionShortcuts>();
    kpSetCurrentDir(savedCurrent);

    const std::wstring program = setup.Dest().File(L"Zorb.exe");
    EXPECT_EQ(row.Desktop ? program : L"(no link)", LinkTarget(links.Desktop() + L"Zorb.lnk"));
    EXPECT_EQ(row.StartMenu ? program : L"(no link)", LinkTarget(links.StartMenu() + L"Zorb.lnk"));
    EXPECT_EQ(row.Readme ? setup.Dest().File(L"Readme.txt") : L"(no link)", LinkTarget(links.StartMenu() + L"Readme.lnk"));
    EXPECT_FALSE(kpDirectoryExists(current.Path() + L"Links C")) << "a relative link name lands nowhere";
  }
}

TEST_F(SetupProductZorbActions, ShortcutsRewriteOnlyLinksThatAreMissingUnreadableOrPointElsewhere) {
  TLinkFolders links;
  TShortcutSetup setup(links);
  RunAction<TSetupActionShortcuts>();
  const std::wstring desktopLink = links.Desktop() + L"Zorb.lnk";
  const std::wstring startLink = links.StartMenu() + L"Zorb.lnk";
  const FILETIME desktopTime = LastWriteTime(desktopLink);
  const FILETIME startTime = LastWriteTime(startLink);
  Sleep(20);  // lets a rewrite show in the file times
  RunAction<TSetupActionShortcuts>();
  EXPECT_TRUE(desktopTime == LastWriteTime(desktopLink)) << "a right link is left untouched";
  EXPECT_TRUE(startTime == LastWriteTime(startLink));

  ASSERT_TRUE(ShellCreateLink(desktopLink, setup.Dest().File(L"Readme.txt")));
  TTempDir scratch;
  scratch.WriteFile(L"broken.lnk", "not a link");
  CopyFileChecked(scratch.File(L"broken.lnk"), startLink);
  RunAction<TSetupActionShortcuts>();
  EXPECT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(desktopLink));
  EXPECT_EQ(setup.Dest().File(L"Zorb.exe"), LinkTarget(startLink));
}

// ---- Add-on offer ---------------------------------------------------------------------------

namespace {

const char kOfferBytes[] = "MZ offer installer";

// What the fake shell was asked to start, and what it found at that moment.
struct TShellCall {
  std::wstring FileName;
  std::wstring Parameters;
  std::string Bytes;
  bool Writable = true;
  bool Deletable = true;
};
std::vector<TShellCall> ShellCalls;

bool CanOpen(const std::wstring& fileName, DWORD access) {
  HANDLE handle = CreateFileW(fileName.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(handle);
  return true;
}

bool RecordShellCall(TKelpShellExecuteInfo& info) {
  TShellCall call;
  call.FileName = info.FileName;
  call.Parameters = info.Parameters;
  TMemoryStream bytes;
  bytes.LoadFromFile(info.FileName);
  call.Bytes.assign(static_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
  call.Writable = CanOpen(info.FileName, GENERIC_WRITE);
  call.Deletable = CanOpen(info.FileName, DELETE);
  ShellCalls.push_back(call);
  return true;
}

// The setup package with addons.ini (CL as given) and the offer installer under an entry name
// that tries to leave its folder.
TTestFiles AddonFiles(const std::string& commandLine = "/SILENT %s/FROM=Zorb") {
  return TestSetupFiles({{L"addons.ini", "\xEF\xBB\xBFP1=/NOASSOC\r\nP2=/VIEWER\r\nP3=/SHORTCUTS\r\nP4=..\\..\\Offer.exe\r\nCL=" +
                                             commandLine + "\r\n"},
                         {L"..\\..\\Offer.exe", kOfferBytes}});
}

void WriteAddonChoices(TSetup& setup, bool viewer, bool extensions, bool shortcuts) {
  setup.Settings().WriteBool(L"Common", L"AddonsViewer", viewer);
  setup.Settings().WriteBool(L"Common", L"AddonsExtensions", extensions);
  setup.Settings().WriteBool(L"Common", L"AddonsShortcuts", shortcuts);
}

void RemoveOffer(const std::wstring& fileName) {
  PumpMessagesUntil([&] { return !kpFileExists(fileName) || kpDeleteFile(fileName); });
  kpRemoveDir(kpExtractFilePath(fileName));
}

}  // namespace

TEST_F(SetupProductZorbActions, TheOfferStartsFromAFolderOfItsOwnWithTheChoicesSwitches) {
  struct TRow {
    const char* Description;
    bool Viewer, Extensions, Shortcuts;
    const wchar_t* Parameters;
  };
  const TRow rows[] = {
      {"viewer", true, false, false, L"/SILENT /NOASSOC /VIEWER /FROM=Zorb"},
      // Choosing the extensions drops the one switch that declines them: CL gets an empty text.
      {"extensions", false, true, false, L"/SILENT /FROM=Zorb"},
      {"shortcuts", false, false, true, L"/SILENT /NOASSOC /SHORTCUTS /FROM=Zorb"},
      {"all", true, true, true, L"/SILENT /VIEWER /SHORTCUTS /FROM=Zorb"},
  };
  kpShellExecuteProc = RecordShellCall;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    ShellCalls.clear();
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest), Zorb(), AddonFiles());
    WriteAddonChoices(*setup, row.Viewer, row.Extensions, row.Shortcuts);
    RunAction<TSetupActionAddonsInstall>();
    ASSERT_EQ(1u, ShellCalls.size());
    const TShellCall& call = ShellCalls.front();
    EXPECT_EQ(row.Parameters, call.Parameters);
    EXPECT_EQ(L"Offer.exe", kpExtractFileName(call.FileName));
    EXPECT_TRUE(IsSetupTempFolder(kpExtractFilePath(call.FileName))) << Narrow(call.FileName);
    EXPECT_EQ(kOfferBytes, call.Bytes);
    EXPECT_FALSE(call.Writable) << "held against writing while it starts";
    EXPECT_FALSE(call.Deletable) << "held against deletion while it starts";
    EXPECT_TRUE(kpFileExists(call.FileName)) << "left for the offer, which runs on its own";
    RemoveOffer(call.FileName);
  }
}

TEST_F(SetupProductZorbActions, TheOfferReadsAndStartsNothingWhenNothingIsChosen) {
  kpShellExecuteProc = RecordShellCall;
  ShellCalls.clear();
  TTempDir dest;
  // No addons.ini at all: reading it would fail the action.
  TTestSetup setup(AutoSwitch(dest), Zorb());
  WriteAddonChoices(*setup, false, false, false);
  RunAction<TSetupActionAddonsInstall>();
  EXPECT_TRUE(ShellCalls.empty());
}

TEST_F(SetupProductZorbActions, AnOfferThatCannotBePreparedFailsBeforeAnythingIsWritten) {
  kpShellExecuteProc = RecordShellCall;
  ShellCalls.clear();
  struct TRow {
    const char* Description;
    TTestFiles Files;
    const wchar_t* Message;  // empty: the formatter's EConvertError
  };
  const TRow rows[] = {
      {"no addons.ini", TestSetupFiles(), L"Cannot locate \"addons.ini\" file in setup archive"},
      {"no offer installer", TestSetupFiles({{L"addons.ini", "P4=Offer.exe\r\nCL=%s\r\n"}}),
       L"Cannot locate \"Offer.exe\" file in setup archive"},
      {"a number placeholder", AddonFiles("/SILENT %s %d"), L""},
      {"two texts", AddonFiles("%s%s"), L""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Description);
    TTempDir dest;
    TTestSetup setup(AutoSwitch(dest), Zorb(), row.Files);
    WriteAddonChoices(*setup, true, false, false);
    if (*row.Message != 0)
      EXPECT_THROW_MSG(RunAction<TSetupActionAddonsInstall>(), EInstallerInstallError, row.Message);
    else
      EXPECT_THROW(RunAction<TSetupActionAddonsInstall>(), EConvertError);
  }
  EXPECT_TRUE(ShellCalls.empty());
}

TEST_F(SetupProductZorbActions, TheOfferRunsThroughTheShell) {
  TMemoryStream standin;
  standin.LoadFromFile(StandinPath(L"Zorb.exe"));
  const std::string program(static_cast<const char*>(standin.Memory()), static_cast<size_t>(standin.Size()));
  TStandinLog log;
  TTempDir dest;
  TTestSetup setup(AutoSwitch(dest), Zorb(),
                   TestSetupFiles({{L"addons.ini", "P2=/VIEWER\r\nP4=Offer.exe\r\nCL=/SILENT %s/FROM=Zorb\r\n"},
                                   {L"Offer.exe", program}}));
  WriteAddonChoices(*setup, true, true, false);
  RunAction<TSetupActionAddonsInstall>();
  ASSERT_TRUE(PumpMessagesUntil([&] { return !log.Lines().empty(); }));
  const std::wstring line = log.Lines().front();
  EXPECT_TRUE(kpEndsWith(line, L" /SILENT /VIEWER /FROM=Zorb", false)) << Narrow(line);
  const size_t exe = line.find(L"Offer.exe");
  ASSERT_NE(std::wstring::npos, exe);
  RemoveOffer(kpStringReplace(line.substr(0, exe), L"\"", L"", false, false) + L"Offer.exe");
}

// ---- Summaries ------------------------------------------------------------------------------

TEST_F(SetupProductZorbActions, SummariesListTheChosenShortcutsIntegrationAndOffer) {
  const std::string texts =
      "[PageIntegration]\r\nLB1=Shortcuts\r\nLB2=Integration\r\nCB1=On the desktop\r\nCB2=In the Start menu\r\n"
      "CB3=Open audio files\r\nCB4=Integrate\r\nCB5=Context menu\r\n"
      "[PageAddons]\r\nTitle=Tidepool Viewer\r\nCB1=Viewer\r\nCB2=Extensions\r\nCB3=Offer shortcuts\r\n";
  TTestFiles files = TestSetupFiles();
  files[1].second += texts;  // english.lng
  TTempDir dest;
  TTestSetup setup(AutoSwitch(dest), Zorb(), files);
  setup->Resources().InitializeLanguages();
  auto summary = [](TSetupAction& action) {
    TSetupSummaryBuilder builder;
    action.PopulateSummary(builder);
    return builder.ToString();
  };
  TOwned<TSetupActionShortcuts> shortcuts = MakeOwned<TSetupActionShortcuts>();
  TOwned<TSetupActionIntegrate> integrate = MakeOwned<TSetupActionIntegrate>();
  TOwned<TSetupActionAddonsInstall> addons = MakeOwned<TSetupActionAddonsInstall>();

  EXPECT_EQ(L"Shortcuts:\r\n * On the desktop\r\n * In the Start menu\r\n", summary(*shortcuts));
  EXPECT_EQ(L"Integration:\r\n * Integrate\r\n * Context menu\r\n * Open audio files\r\n", summary(*integrate));
  EXPECT_EQ(L"", summary(*addons)) << "an offer nobody took has no section";

  setup->Settings().WriteSectionText(L"Integration", L"ShortcutDesktop=0\r\nIntegrateToWindows=0\r\nAssociateWithFiles=0\r\n");
  WriteAddonChoices(*setup, true, false, true);
  EXPECT_EQ(L"Shortcuts:\r\n * In the Start menu\r\n", summary(*shortcuts));
  EXPECT_EQ(L"Integration:\r\n * Context menu\r\n", summary(*integrate));
  EXPECT_EQ(L"Tidepool Viewer:\r\n * Viewer\r\n * Offer shortcuts\r\n", summary(*addons));
}
