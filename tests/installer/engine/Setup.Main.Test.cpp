// The program end to end: the installer's test build runs as a real process under Wine
// (SetupRunner.h), with the sample product the build packed.
#include "Setup.Main.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Host.h"
#include "Kelp.Utils.CommandLine.h"
#include "Kelp.Utils.Common.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Kelp.Utils.Shell.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Platform.Handles.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Utils.h"
#include "Setup.Core.h"
#include "SetupRunner.h"
#include "SetupTestSupport.h"
#include "Standin.Support.h"
#include "TestSupport.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kEntryKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorb";
constexpr wchar_t kHostRefusal[] =
    L"This version is designed for \"Windows 11 on Arm\".\r\nSetup cannot run on this device.";

std::string Bytes(const std::wstring& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

void WriteBytes(const std::wstring& fileName, const std::string& bytes) {
  kpForceFileDirectory(fileName);
  TKelpFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Every file under Folder, relative to it, sorted.
std::vector<std::wstring> FilesUnder(const std::wstring& folder) {
  TKelpStringList list;
  FindFiles(folder, L"", list);
  std::vector<std::wstring> names;
  for (int32_t i = 0; i < list.Count(); ++i)
    names.push_back(list.GetString(i).substr(folder.size()));
  std::sort(names.begin(), names.end());
  return names;
}

// The sample product's files relative to its folder ("System\Data\Genres.txt").
std::vector<std::wstring> SampleFiles() { return FilesUnder(SampleProductFile(L"")); }

// A process that holds FileName open with Sharing ("read", "read+delete") until its end.
class TLocker {
public:
  TLocker(const std::wstring& fileName, const std::wstring& sharing)
      : FProcess(Format(L"\"%s\" \"%s\" %s", StandinPath(L"locker.exe"), fileName, sharing), true) {
    EXPECT_EQ("locked", FProcess.ReadLine());
  }

private:
  TChildProcess FProcess;
};

void RemoveFolder(const std::wstring& folder) {
  kpDeleteDirectory(folder, true);
}

class SetupMainHeadless : public testing::Test {
protected:
  void SetUp() override { TSetupAppRepo::Unregister(L"Zorb"); }
  void TearDown() override { TSetupAppRepo::Unregister(L"Zorb"); }

  std::wstring Dest() const { return FDir.Path() + L"Zorb\\"; }
  std::wstring Auto() const { return L"/AUTO=" + kpExcludeTrailingPathDelimiter(Dest()); }
  // What the installer finds of an installation of 5.40: its configuration, its uninstaller and
  // the uninstaller's package.
  void WriteInstallationOf540() const {
    WriteBytes(Dest() + L"Zorb.ini", "[System]\r\nVersion=5400\r\n");
    WriteUninstallerMarks(Dest());
  }

  void ExpectProductInstalled() const {
    for (const std::wstring& name : SampleFiles()) {
      SCOPED_TRACE(Narrow(name));
      ASSERT_TRUE(kpFileExists(Dest() + name));
      EXPECT_TRUE(Bytes(SampleProductFile(name)) == Bytes(Dest() + name));
    }
  }

  TTempDir FDir;
  TProductStateLock FLock;  // the uninstall entry "Zorb"; held from before SetUp until after TearDown
};

}  // namespace

// The cases of this suite run where no window can be made, as on a build server: an unattended
// run must not need one. This proves they run there.
TEST_F(SetupMainHeadless, ThisProcessCanMakeNoTopLevelWindow) {
  TWindowHandle window(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(window) << "the suite runs with a display: its cases prove nothing about runs without one";
}

// A run that must show a window and cannot ends at once with its error where a script reads it.
TEST_F(SetupMainHeadless, ARunThatMustShowAWindowEndsWithItsErrorOnItsOutput) {
  for (const std::wstring& arguments : {std::wstring(), Auto()}) {
    SCOPED_TRACE(Narrow(arguments));
    TSetupRunner setup;
    setup.Options.LogDialogs = false;  // the library's dialogs and then the system's box try to show
    EXPECT_EQ(1u, setup.Run(arguments));
    const std::vector<std::wstring> lines = setup.OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::wstring::npos, lines.back().find(L"CreateWindowEx")) << Narrow(lines.back());
    EXPECT_FALSE(kpFileExists(Dest() + L"Zorb.exe"));
  }
}

TEST_F(SetupMainHeadless, AFreshUnattendedInstallPutsTheProductAndItsUninstallerInPlace) {
  TSetupRunner setup;
  ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(setup.Dialogs().empty());
  // A status line per step, not a line per file: the extraction has two.
  const std::vector<std::wstring> lines = setup.OutputLines();
  const auto copying = std::find(lines.begin(), lines.end(), L"Copying files...");
  ASSERT_NE(lines.end(), copying) << Narrow(setup.Output());
  ASSERT_NE(lines.end(), copying + 1);
  EXPECT_EQ(L"Creating the uninstaller...", *(copying + 1));
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), L"Copying files..."));

  ExpectProductInstalled();
  EXPECT_TRUE(Bytes(SetupTestExecutable()) == Bytes(Dest() + L"Uninstall.exe"));

  // The files in the order of the script's components, then the package and the uninstaller.
  const std::vector<std::wstring> components = {
      L"Zorb.exe", L"ZorbTour.exe", L"Readme.txt", L"Changes.txt", L"License.txt", L"Langs\\english.lng",
      L"Langs\\russian.lng", L"Icons\\Track.ico", L"Icons\\Playlist.ico", L"Plugins\\Echo\\Echo.ini",
      L"Plugins\\Normalizer\\normalizer.ini", L"Plugins\\Analyzer\\Analyzer.ini", L"Plugins\\Analyzer\\Analyzer.cfg",
      L"Presets\\Flat.eq", L"Presets\\Концертный зал.eq", L"Skins\\Default.skin", L"Skins\\Midnight.skin",
      L"System\\zorb_menu64.dll", L"System\\Encoders\\Encoders.ini", L"System\\Data\\Genres.txt",
      L"System\\Data\\Fingerprints.db", L"Uninstall.dat", L"Uninstall.exe"};
  TOwned<TKelpIniFile> ini = UninstallIni(Dest());
  EXPECT_EQ(static_cast<int32_t>(components.size()), ini->ReadInteger(L"Uninstall", L"Count", 0));
  for (size_t i = 0; i < components.size(); ++i)
    EXPECT_EQ(components[i], ini->ReadString(L"Uninstall", IntToStr(static_cast<int64_t>(i)), L""));

  HKEY key = kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kEntryKey);
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(L"Zorb", kpRegReadStr(key, L"DisplayName"));
  EXPECT_EQ(L"6.0.1.2", kpRegReadStr(key, L"DisplayVersion"));
  EXPECT_EQ(L"Quorvane Audio", kpRegReadStr(key, L"Publisher"));
  EXPECT_EQ(L"https://zorb.example/", kpRegReadStr(key, L"URLInfoAbout"));
  EXPECT_EQ(L"\"" + Dest() + L"Uninstall.exe\"", kpRegReadStr(key, L"UninstallString"));
  EXPECT_EQ(Dest() + L"Uninstall.exe", kpRegReadStr(key, L"DisplayIcon"));
  EXPECT_EQ(Dest(), kpRegReadStr(key, L"InstallPath"));
  EXPECT_EQ(1, kpRegReadInt(key, L"NoModify", 0));
  EXPECT_EQ(1, kpRegReadInt(key, L"NoRepair", 0));
  kpRegCloseKey(key);
}

// The test build answers the user's interface language from ZORB_TEST_UI_LANGUAGE: Russian
// preselects the sample's Russian texts, which the run's last line shows.
TEST_F(SetupMainHeadless, TheTestBuildTakesTheUsersInterfaceLanguageFromItsEnvironment) {
  const std::pair<std::wstring, std::wstring> rows[] = {{L"1049", L"Zorb установлен."}, {L"", L"Zorb is installed."}};
  for (const auto& [language, finished] : rows) {
    SCOPED_TRACE(Narrow(language));
    TSetupRunner setup;
    setup.Options.Actions = L"TSetupActionConfig";
    setup.Options.UILanguage = language;
    ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT"));
    const std::vector<std::wstring> lines = setup.OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(finished, lines.back());
  }
}

// Every target that can be created is written again; only one that a program holds and that
// already has the package's bytes is left as it is.
TEST_F(SetupMainHeadless, AnInstallOverAnInstallationLeavesTheSameProduct) {
  TSetupRunner setup;
  setup.Options.Actions = L"TSetupActionExtract";
  ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT"));
  TLocker locker(Dest() + L"Readme.txt", L"read");
  ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(setup.Dialogs().empty());
  EXPECT_FALSE(kpFileExists(Dest() + L"Readme.txt.bak"));
  ExpectProductInstalled();
  EXPECT_EQ(23, UninstallIni(Dest())->ReadInteger(L"Uninstall", L"Count", 0));
}

// Nobody is there to answer in an unattended run: a held target that cannot be moved aside is
// tried again for a few seconds, then the run stops with the abort's message, asking nothing.
TEST_F(SetupMainHeadless, ALockedTargetWithOtherBytesIsMovedAsideOrWaitedFor) {
  const std::wstring target = Dest() + L"Readme.txt";
  const std::wstring stopped = L"Setup was stopped because \"" + target + L"\" could not be replaced.";
  struct TRow {
    const wchar_t* Sharing;  // what the holder lets others do; without "delete" it cannot be moved
    uint32_t ExitCode;
    const char* Bak;         // the .bak file afterwards; null: none
    bool Replaced;           // the target holds the new bytes
  } rows[] = {
      {L"read+delete", 0, nullptr, true},  // moved aside, and gone once the run is done
      {L"read", 1, nullptr, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Sharing));
    RemoveFolder(Dest());
    WriteBytes(target, "old");
    TSetupRunner setup;
    setup.Options.Actions = L"TSetupActionExtract";
    {
      TLocker locker(target, row.Sharing);
      EXPECT_EQ(row.ExitCode, setup.Run(Auto() + L" /SILENT"));
    }
    const std::vector<TSetupDialog> dialogs = setup.Dialogs();
    ASSERT_EQ(row.ExitCode != 0 ? 1u : 0u, dialogs.size()) << "no question, only the error box";
    if (row.ExitCode != 0) {
      EXPECT_EQ(UINT(MB_ICONERROR), dialogs[0].Flags);
      EXPECT_EQ(L"Setup", dialogs[0].Caption);
      EXPECT_EQ(target + L"\r\n" + stopped + L"\r\n", dialogs[0].Text);
      const std::vector<std::wstring> lines = setup.OutputLines();
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), stopped)) << Narrow(setup.Output());
    }
    EXPECT_EQ(row.Bak != nullptr, kpFileExists(target + L".bak"));
    if (row.Bak != nullptr) {
      EXPECT_EQ(row.Bak, Bytes(target + L".bak"));
    }
    EXPECT_EQ(row.Replaced, Bytes(target) == Bytes(SampleProductFile(L"Readme.txt")));
    EXPECT_EQ(row.ExitCode == 0, kpFileExists(Dest() + L"Uninstall.exe"));
  }
}

TEST_F(SetupMainHeadless, APackageWithoutAComponentStopsWithOneErrorAndNoUninstaller) {
  TOwned<TMemoryStream> package = SamplePackageWithout(L"Readme.txt");
  TSetupRunner setup;
  setup.Options.Executable = CopySetupWithProduct(FDir.Path(), *package);
  EXPECT_EQ(1u, setup.Run(Auto() + L" /SILENT"));

  const std::wstring error = Dest() + L"Readme.txt\r\nCannot locate \"Readme.txt\" file in setup archive";
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(L"Setup", dialogs[0].Caption);
  EXPECT_EQ(UINT(MB_ICONERROR), dialogs[0].Flags);
  EXPECT_EQ(error + L"\r\n", dialogs[0].Text);
  EXPECT_NE(std::wstring::npos, setup.Log().find(L"[EInstallerInstallError] " + error));
  // A fresh installation that stops takes back what it wrote: no half installation stays.
  EXPECT_FALSE(kpDirectoryExists(Dest())) << FilesUnder(Dest()).size() << " files left";
  HKEY key = nullptr;
  EXPECT_FALSE(kpRegTryOpenKeyRead(HKEY_LOCAL_MACHINE, kEntryKey, key));
  kpRegCloseKey(key);
}

// The user sees why the installation stopped, and the product keeps its settings file as it was.
TEST_F(SetupMainHeadless, AConfigurationThatCannotBeReadAsItStandsStopsTheRunAndStays) {
  const std::string damaged = "\xEF\xBB\xBF[Player]\r\nName=\xD0\x96\xD1\x83\xD0\xBA\xFF\r\n[System]\r\nVersion=5400\r\n";
  WriteBytes(Dest() + L"Zorb.ini", damaged);
  TSetupRunner setup;
  setup.Options.Actions = L"TSetupActionConfig";
  EXPECT_EQ(1u, setup.Run(Auto() + L" /SILENT"));
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(UINT(MB_ICONERROR), dialogs[0].Flags);
  EXPECT_NE(std::wstring::npos, dialogs[0].Text.find(L"Cannot read file \"" + Dest() + L"Zorb.ini\". No mapping"))
      << Narrow(dialogs[0].Text);
  EXPECT_TRUE(damaged == Bytes(Dest() + L"Zorb.ini"));
}

TEST_F(SetupMainHeadless, AHostOfAnotherMachineIsRefusedBeforeAnyElevation) {
  TSetupRunner setup;
  setup.Options.HostMachine = kpAcceptedHostMachine == IMAGE_FILE_MACHINE_ARM64 ? L"8664" : L"AA64";
  setup.Options.Unelevated = true;
  EXPECT_EQ(1u, setup.Run(Auto() + L" /SILENT"));
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(kHostRefusal, dialogs[0].Text);
  EXPECT_EQ(L"Setup", dialogs[0].Caption);
  EXPECT_EQ(UINT(MB_ICONERROR), dialogs[0].Flags);
  EXPECT_FALSE(TKelpCommandLineProcessor::HasCommand(dialogs[0].Arguments, L"skipuac")) << "refused by the child";
  EXPECT_FALSE(kpDirectoryExists(Dest()));
}

TEST_F(SetupMainHeadless, TheUnelevatedParentEndsWithItsElevatedChildsCode) {
  TOwned<TMemoryStream> broken = SamplePackageWithout(L"Readme.txt");
  struct TRow {
    bool Broken;
    uint32_t ExitCode;
  } rows[] = {{false, 0}, {true, 1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Broken);
    RemoveFolder(Dest());
    TSetupRunner setup;
    setup.Options.Unelevated = true;
    if (row.Broken)
      setup.Options.Executable = CopySetupWithProduct(FDir.Path(), *broken);
    EXPECT_EQ(row.ExitCode, setup.Run(Auto() + L" /SILENT"));
    EXPECT_EQ(!row.Broken, kpFileExists(Dest() + L"Zorb.exe")) << "a failed fresh installation leaves nothing";
    for (const TSetupDialog& dialog : setup.Dialogs())
      EXPECT_TRUE(TKelpCommandLineProcessor::HasCommand(dialog.Arguments, L"skipuac")) << "the parent showed a box";
    EXPECT_EQ(row.Broken ? 1u : 0u, setup.Dialogs().size());
  }
}

TEST_F(SetupMainHeadless, TheUninstallerRunsOnlyFromBesideItsOwnPackage) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  const std::wstring uninstaller = Dest() + L"Uninstall.exe";

  // A temporary copy, started by its short name: the folder is the temporary one all the same.
  const std::wstring temp = CreateSetupTempFolder();
  CopyFileChecked(uninstaller, temp + L"Uninstall.exe");
  CopyFileChecked(Dest() + L"Uninstall.dat", temp + L"Uninstall.dat");
  TKelpPathBuffer shortName{};
  GetShortPathNameW((temp + L"Uninstall.exe").c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  // Another installation's folder, whose package differs from the copy's.
  const std::wstring other = FDir.Path() + L"Other\\";
  WriteBytes(other + L"Uninstall.dat", Bytes(Dest() + L"Uninstall.dat") + "x");

  struct TRow {
    std::wstring Executable;
    std::wstring Arguments;
    bool Refused;
  } rows[] = {
      {shortName.data(), L"/AUTO /SILENT", true},
      {temp + L"Uninstall.exe", L"/PATH=" + kpQuoteArgument(other) + L" /AUTO /SILENT", true},
      {temp + L"Uninstall.exe", L"/PATH=" + kpQuoteArgument(FDir.Path() + L"Missing\\") + L" /AUTO /SILENT", true},
      {temp + L"Uninstall.exe", L"/PATH=" + kpQuoteArgument(Dest()) + L" /AUTO /SILENT", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Executable + L" " + row.Arguments));
    TSetupRunner setup;
    setup.Options.Executable = row.Executable;
    EXPECT_EQ(row.Refused ? 1u : 0u, setup.Run(row.Arguments));
    const std::vector<TSetupDialog> dialogs = setup.Dialogs();
    ASSERT_EQ(row.Refused ? 1u : 0u, dialogs.size());
    if (row.Refused) {
      EXPECT_EQ(L"Cannot start the Uninstaller", dialogs[0].Text);
    }
  }
  RemoveFolder(temp);
}

// A package beside an uninstaller is read for its uninstall list alone: a product package put
// there in its place installs nothing and starts nothing.
TEST_F(SetupMainHeadless, AnUninstallerWhosePackageHoldsNoListChangesNothing) {
  const std::wstring folder = FDir.Path() + L"Installed\\";
  ASSERT_TRUE(kpForceDirectories(folder));
  CopyFileChecked(SetupTestExecutable(), folder + L"Uninstall.exe");
  SampleProductPackage()->SaveToFile(folder + L"Uninstall.dat");
  TSetupRunner setup;
  setup.Options.Executable = folder + L"Uninstall.exe";
  EXPECT_EQ(1u, setup.Run(Auto() + L" /SILENT"));
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(L"Cannot start the Uninstaller", dialogs[0].Text);
  EXPECT_FALSE(kpDirectoryExists(Dest()));
  EXPECT_TRUE(setup.StandinLog().empty());
}

// The Windows folder given in its long form is the Windows folder all the same.
TEST_F(SetupMainHeadless, ADestinationInTheWindowsFolderInAnyFormCreatesNothing) {
  const std::wstring target = ShellGetSpecialFolderPath(CSIDL_WINDOWS) + L"Zorb";
  TSetupRunner setup;
  EXPECT_EQ(1u, setup.Run(L"/AUTO=\\\\?\\" + target + L" /SILENT"));
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(L"\"\\\\?\\" + target + L"\\\" cannot be used as the installation folder", dialogs[0].Text);
  EXPECT_FALSE(kpDirectoryExists(target));
  EXPECT_TRUE(setup.StandinLog().empty());
  RemoveFolder(target + L"\\");
}

// From a destination that its users can change, the product's program is started as the user,
// by the unelevated parent; from one that only administrators can change, by the elevated child.
TEST_F(SetupMainHeadless, TheProductIsStartedElevatedOnlyFromADestinationThatOnlyAdministratorsChange) {
  const std::wstring integration = L"\"" + Dest() + L"Zorb.exe\" /SKIPUAC  /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2";
  struct TRow {
    bool UserWritable;
    std::wstring Started;
  } rows[] = {{false, L"elevated: " + integration}, {true, integration}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.UserWritable);
    RemoveFolder(Dest());
    TSetupRunner setup;
    setup.Options.Unelevated = true;
    setup.Options.UserWritable = row.UserWritable;
    setup.Options.Actions = L"TSetupActionExtract;TSetupActionIntegrate";
    ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT"));
    EXPECT_EQ(std::vector<std::wstring>{row.Started}, setup.WaitForStandinLog(1));
  }
}

// Both post-install programs of the script, each without arguments; they run side by side, so
// their lines come in either order.
TEST_F(SetupMainHeadless, AnUnattendedUpdateWithRunStartsThePostInstallProgramsAfterwards) {
  WriteInstallationOf540();
  TSetupRunner setup;
  setup.Options.Actions = L"TSetupActionExtract";
  ASSERT_EQ(0u, setup.Run(Auto() + L" /SILENT /RUN"));
  const std::vector<std::wstring> started = setup.WaitForStandinLog(2);
  ASSERT_EQ(2u, started.size());
  std::vector<std::wstring> programs;
  for (const std::wstring& line : started) {
    std::wstring program = kpTrim(line.substr(0, line.size() - GetCommandLineArgs(line).size()));
    kpUnquote(program);
    programs.push_back(kpUpperCase(program));
    EXPECT_EQ(L"", GetCommandLineArgs(line)) << Narrow(line);
  }
  std::sort(programs.begin(), programs.end());
  EXPECT_EQ((std::vector<std::wstring>{kpUpperCase(Dest() + L"Zorb.exe"), kpUpperCase(Dest() + L"ZorbTour.exe")}),
            programs);
}

namespace {

// The runs that show the wizard's window, which needs a display.
class SetupMainWizard : public SetupMainHeadless {};

}  // namespace

TEST_F(SetupMainWizard, WithoutSilentTheWizardRunsTheAutomaticRoadToItsEnd) {
  for (const std::wstring& arguments : {Auto(), Auto() + L" /UPDATE /SILENT"}) {
    SCOPED_TRACE(Narrow(arguments));
    DeleteFileW((Dest() + L"Zorb.exe").c_str());
    TSetupRunner setup;
    if (arguments.find(L"UPDATE") != std::wstring::npos)
      WriteInstallationOf540();  // UPDATE does not read SILENT
    EXPECT_EQ(0u, setup.Run(arguments));
    EXPECT_TRUE(setup.Dialogs().empty());
    ExpectProductInstalled();
  }
}

TEST_F(SetupMainHeadless, ASetupPackageWithoutTheHeaderPictureEndsInTheErrorBoxBeforeAnyWindow) {
  TTestFiles files;
  WIN32_FIND_DATAW found{};
  TFindHandle find(FindFirstFileW(SampleSetupFile(L"*").c_str(), &found));
  ASSERT_TRUE(find);
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !kpSameText(name, L"header.png"))
      files.emplace_back(name, Bytes(SampleSetupFile(name)));
  } while (FindNextFileW(find.Get(), &found));
  TSetupRunner setup;
  setup.Options.Executable = CopySetupWithSetupPackage(FDir.Path(), *BuildTestPackage(files));
  EXPECT_EQ(1u, setup.Run(Auto()));
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(L"Cannot locate \"header.png\" file in setup archive", dialogs[0].Text);
  EXPECT_FALSE(kpFileExists(Dest() + L"Zorb.exe"));
}

namespace {

// The sample's links, desktop and Start menu, where the installation script puts them.
std::vector<std::wstring> SampleLinks() {
  return {ShellGetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zorb.lnk",
          ShellGetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"Zorb\\Zorb.lnk"};
}

uint64_t LastWriteTime(const std::wstring& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(fileName.c_str(), GetFileExInfoStandard, &data))
    return 0;
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

// The road a user takes: the previous release installed fresh, the current one over it, then the
// installed uninstaller, each through the real program.
TEST_F(SetupMainHeadless, InstallUpdateAndUninstallEndToEnd) {
  for (const std::wstring& link : SampleLinks())
    DeleteFileW(link.c_str());
  const std::wstring exe = Dest() + L"Zorb.exe";

  TSetupRunner install;
  install.Options.Executable =
      CopySetupWithProduct(FDir.Path(), *SampleProductPackage(TSampleRelease::Previous), L"ZorbSetup540.exe");
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(install.Dialogs().empty());
  EXPECT_EQ(std::vector<std::wstring>{L"\"" + exe + L"\" /SKIPUAC  /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
            install.StandinLog());
  std::vector<uint64_t> linkTimes;
  for (const std::wstring& link : SampleLinks()) {
    SCOPED_TRACE(Narrow(link));
    std::wstring target;
    ASSERT_TRUE(ShellParseLink(link, target));
    EXPECT_TRUE(kpSameText(exe, target)) << Narrow(target);
    linkTimes.push_back(LastWriteTime(link));
  }
  TOwned<TKelpIniFile> config(New<TKelpIniFile>(Dest() + L"Zorb.ini"));
  TKelpStringList keys;
  config->ReadKeys(L"System", keys);
  EXPECT_EQ(L"ID\r\nDefaultLang\r\nUserMode\r\nVersion\r\n", keys.GetText());
  EXPECT_EQ(5400, config->ReadInteger(L"System", L"Version", 0));
  EXPECT_TRUE(kpFileExists(Dest() + L"libVorbis.dll"));

  TSetupRunner update;
  ASSERT_EQ(0u, update.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(update.Dialogs().empty());
  EXPECT_TRUE(update.StandinLog().empty()) << "an update keeps the integration it finds";
  ExpectProductInstalled();
  EXPECT_FALSE(kpFileExists(Dest() + L"libVorbis.dll")) << "obsolete since 5.40";
  EXPECT_FALSE(kpFileExists(Dest() + L"System\\libsoxr.dll")) << "dropped after 5.40";
  EXPECT_TRUE(kpFileExists(Dest() + L"Skins\\Classic.skin")) << "the skins folder is kept";
  config.reset(New<TKelpIniFile>(Dest() + L"Zorb.ini"));
  EXPECT_EQ(6012, config->ReadInteger(L"System", L"Version", 0));
  for (size_t i = 0; i < linkTimes.size(); ++i)
    EXPECT_EQ(linkTimes[i], LastWriteTime(SampleLinks()[i])) << "a link that is right is left untouched";

  TSetupRunner uninstall;
  uninstall.Options.Executable = Dest() + L"Uninstall.exe";
  ASSERT_EQ(0u, uninstall.Run(L"/AUTO /SILENT"));
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"!Backup")) << "unattended, the backups go too";
  EXPECT_TRUE(uninstall.Dialogs().empty());
  const std::vector<std::wstring> log = uninstall.StandinLog();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), L"\"" + exe + L"\" /SKIPUAC /REG=U")) << "the product unregistered";
  EXPECT_EQ(nullptr, kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kEntryKey));
  for (const std::wstring& link : SampleLinks())
    EXPECT_FALSE(kpFileExists(link)) << Narrow(link);
  // What the installer never listed stays: the configuration and the skin of the old release.
  EXPECT_EQ((std::vector<std::wstring>{L"Skins\\Classic.skin", L"Zorb.ini"}), FilesUnder(Dest()));
}

// ---- The ordinary road: files in use, old profiles, reinstalls, quoting, results --------------

namespace {

// Every file under Folder (outside its backup folder) with its bytes.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& name : FilesUnder(folder))
    if (!kpStartsWith(name, L"!Backup\\", true))
      files[name] = Bytes(folder + name);
  return files;
}

std::vector<std::wstring> ScheduledUnder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const std::wstring& name : TPendingDeletes::Deletions())
    if (kpStartsWith(name, folder, true))
      names.push_back(name);
  return names;
}

bool HasLine(const TSetupRunner& setup, const std::wstring& line) {
  const std::vector<std::wstring> lines = setup.OutputLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the installed uninstaller unattended and returns once its product's own folders are gone:
// a case about what the removal removes holds on its own also where the uninstaller would not
// wait for its copy (TheUninstallerEndsWhenTheRemovalIsDoneWithItsResult covers that it does).
void RemoveWithTheInstalledUninstaller(const std::wstring& dest) {
  TSetupRunner uninstall;
  uninstall.Options.Executable = dest + L"Uninstall.exe";
  EXPECT_EQ(0u, uninstall.Run(L"/AUTO /SILENT"));
  for (int i = 0; i < 300 && kpDirectoryExists(dest + L"System"); ++i)
    Sleep(100);
}

// A folder of this user's application data, removed at scope end.
class TAppDataFolder {
public:
  explicit TAppDataFolder(const std::wstring& name) : FPath(ShellGetAppDataPath() + name + L"\\") {}
  ~TAppDataFolder() { kpDeleteDirectory(FPath, true); }
  TAppDataFolder(const TAppDataFolder&) = delete;
  TAppDataFolder& operator=(const TAppDataFolder&) = delete;
  const std::wstring& Path() const { return FPath; }

private:
  std::wstring FPath;
};

}  // namespace

// The program stays in place with the same bytes: nothing may delete it at the next restart.
TEST_F(SetupMainHeadless, AnUpdateOverAProgramHeldOpenSchedulesNothing) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  TPendingDeletes pending;
  pending.Watch(Dest());
  TLocker locker(Dest() + L"Zorb.exe", L"read");
  TSetupRunner update;
  EXPECT_EQ(0u, update.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(update.Dialogs().empty());
  EXPECT_EQ(std::vector<std::wstring>{}, ScheduledUnder(Dest()));
  ExpectProductInstalled();
}

// The run could not replace the file, so it stops before it deletes anything: the old
// installation stays whole, with the uninstaller its entry names.
TEST_F(SetupMainHeadless, AFileHeldAgainstReplacingStopsAnUpdateBeforeAnythingIsDeleted) {
  TSetupRunner install;
  install.Options.Executable =
      CopySetupWithProduct(FDir.Path(), *SampleProductPackage(TSampleRelease::Previous), L"ZorbSetup540.exe");
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  const std::map<std::wstring, std::string> before = Snapshot(Dest());
  const std::wstring target = Dest() + L"Readme.txt";
  const std::wstring stopped = L"Setup was stopped because \"" + target + L"\" could not be replaced.";

  TSetupRunner update;
  {
    TLocker locker(target, L"read");
    EXPECT_EQ(1u, update.Run(Auto() + L" /SILENT"));
  }
  const std::vector<TSetupDialog> dialogs = update.Dialogs();
  ASSERT_EQ(1u, dialogs.size()) << "no question, only the error box";
  EXPECT_EQ(UINT(MB_ICONERROR), dialogs[0].Flags);
  EXPECT_EQ(target + L"\r\n" + stopped + L"\r\n", dialogs[0].Text);
  EXPECT_TRUE(HasLine(update, stopped)) << Narrow(update.Output());
  EXPECT_TRUE(before == Snapshot(Dest())) << "the installation of 5.40 is complete";
  std::wstring uninstaller = kpRegReadStrByPath(HKEY_LOCAL_MACHINE, kEntryKey, L"UninstallString");
  kpUnquote(uninstaller);
  EXPECT_TRUE(kpSameText(Dest() + L"Uninstall.exe", uninstaller)) << Narrow(uninstaller);
}

// An update that stops leaves an installation that its uninstaller removes whole: the old
// release's files that are left and the new ones it wrote are all on the uninstaller's list.
TEST_F(SetupMainHeadless, AFailedUpdateLeavesAnInstallationItsUninstallerRemoves) {
  TSetupRunner install;
  install.Options.Executable =
      CopySetupWithProduct(FDir.Path(), *SampleProductPackage(TSampleRelease::Previous), L"ZorbSetup540.exe");
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));

  TOwned<TMemoryStream> package = SamplePackageWithout(L"System\\Data\\Fingerprints.db");
  TSetupRunner update;
  update.Options.Executable = CopySetupWithProduct(FDir.Path(), *package);
  EXPECT_EQ(1u, update.Run(Auto() + L" /SILENT /NOBACKUP"));
  ASSERT_EQ(1u, update.Dialogs().size());
  EXPECT_NE(std::wstring::npos, update.Dialogs()[0].Text.find(L"Fingerprints.db")) << Narrow(update.Dialogs()[0].Text);
  ASSERT_TRUE(kpFileExists(Dest() + L"Skins\\Midnight.skin")) << "a file of the new release";
  std::wstring uninstaller = kpRegReadStrByPath(HKEY_LOCAL_MACHINE, kEntryKey, L"UninstallString");
  kpUnquote(uninstaller);
  EXPECT_TRUE(kpSameText(Dest() + L"Uninstall.exe", uninstaller)) << Narrow(uninstaller);

  RemoveWithTheInstalledUninstaller(Dest());
  EXPECT_EQ(std::vector<std::wstring>{L"Zorb.ini"}, FilesUnder(Dest())) << "only what the installer never listed";
  EXPECT_EQ(nullptr, kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kEntryKey));
}

// A profile of an older major version belongs to an installation; there is none here.
TEST_F(SetupMainHeadless, AnOldProfileSurvivesAFreshInstallAndItsRemoval) {
  TAppDataFolder profile(L"Zorb3");
  if (kpDirectoryExists(profile.Path()))
    GTEST_SKIP() << "this user has a profile of that version already";
  const std::wstring playlist = profile.Path() + L"Playlists\\Favourites.zpl";
  WriteBytes(playlist, "the user's playlist");
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  ASSERT_TRUE(kpFileExists(playlist));
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"!Backup")) << "nothing to back up";
  RemoveWithTheInstalledUninstaller(Dest());
  ASSERT_TRUE(kpFileExists(playlist));
  EXPECT_EQ("the user's playlist", Bytes(playlist));
}

// The configuration action rewrites its own sections; the product's are the user's settings.
TEST_F(SetupMainHeadless, AnUpdateWithBackupKeepsTheProductsOwnSettings) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  TOwned<TKelpIniFile> config(New<TKelpIniFile>(Dest() + L"Zorb.ini"));
  config->WriteString(L"Library", L"Folders", L"D:\\Music;E:\\Podcasts");
  ASSERT_TRUE(config->UpdateFile());
  TSetupRunner update;
  ASSERT_EQ(0u, update.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(kpDirectoryExists(Dest() + L"!Backup")) << "an update with backup";
  config.reset(New<TKelpIniFile>(Dest() + L"Zorb.ini"));
  EXPECT_EQ(L"Folders=D:\\Music;E:\\Podcasts\r\n", config->ReadSectionText(L"Library"));
  EXPECT_EQ(6012, config->ReadInteger(L"System", L"Version", 0));
}

// The removal keeps the configuration; the folder it leaves is no installation to update.
TEST_F(SetupMainHeadless, AReinstallAfterARemovalMakesTheShortcutsAgain) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  RemoveWithTheInstalledUninstaller(Dest());
  ASSERT_TRUE(kpFileExists(Dest() + L"Zorb.ini"));
  for (const std::wstring& link : SampleLinks())
    ASSERT_FALSE(kpFileExists(link)) << Narrow(link);

  TSetupRunner reinstall;
  ASSERT_EQ(0u, reinstall.Run(Auto() + L" /SILENT"));
  for (const std::wstring& link : SampleLinks())
    EXPECT_TRUE(kpFileExists(link)) << Narrow(link);
  EXPECT_EQ(1u, reinstall.StandinLog().size()) << "the shell integration ran";
}

// In a folder the installation shares, another program's folders stay, empty or not.
TEST_F(SetupMainHeadless, TheRemovalLeavesFoldersItNeverMade) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));
  for (const wchar_t* folder : {L"cache\\", L"logs\\", L"Plugins\\Echo\\cache\\"})
    ASSERT_TRUE(kpForceDirectories(Dest() + folder));
  RemoveWithTheInstalledUninstaller(Dest());
  for (const wchar_t* folder : {L"cache\\", L"logs\\", L"Plugins\\Echo\\cache\\"})
    EXPECT_TRUE(kpDirectoryExists(Dest() + folder)) << Narrow(folder);
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"Plugins\\Analyzer\\")) << "the installation's own, emptied";
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"System\\"));
}

// The destination is checked as one path before any action runs: a refused one creates nothing.
TEST_F(SetupMainHeadless, ADestinationThatIsNotOnePlainFolderCreatesNothing) {
  const std::wstring rows[] = {
      FDir.Path() + L"A;" + FDir.Path() + L"B",
      FDir.Path() + L"Zorb:x",
  };
  for (const std::wstring& destination : rows) {
    SCOPED_TRACE(Narrow(destination));
    TSetupRunner setup;
    EXPECT_EQ(1u, setup.Run(L"/AUTO=" + destination + L" /SILENT"));
    const std::wstring refused = L"\"" + destination + L"\\\" cannot be used as the installation folder";
    const std::vector<TSetupDialog> dialogs = setup.Dialogs();
    ASSERT_EQ(1u, dialogs.size());
    EXPECT_EQ(refused, dialogs[0].Text);
    EXPECT_TRUE(HasLine(setup, refused)) << Narrow(setup.Output());
    EXPECT_EQ(std::vector<std::wstring>{}, FilesUnder(FDir.Path()));
    std::vector<std::wstring> folders;
    kpEnumFileEntries(FDir.Path(), kpFindFolders, [&](TKelpFindFileInfo& info) { folders.push_back(info.FullFileName()); },
                      true);
    EXPECT_EQ(std::vector<std::wstring>{}, folders);
  }
}

// How PowerShell, Python and most launchers pass a value with spaces: the whole argument quoted.
TEST_F(SetupMainHeadless, AQuotedSwitchInstallsIntoAFolderWithSpaces) {
  const std::wstring dest = FDir.Path() + L"My Apps\\Zorb\\";
  const std::wstring rows[] = {
      L"\"/AUTO=" + kpExcludeTrailingPathDelimiter(dest) + L"\" /SILENT",
      L"/AUTO=\"" + kpExcludeTrailingPathDelimiter(dest) + L"\" /SILENT",
  };
  for (const std::wstring& arguments : rows) {
    SCOPED_TRACE(Narrow(arguments));
    RemoveFolder(FDir.Path() + L"My Apps\\");
    TSetupRunner setup;
    ASSERT_EQ(0u, setup.Run(arguments));
    EXPECT_TRUE(setup.Dialogs().empty());
    EXPECT_TRUE(Bytes(SampleProductFile(L"Zorb.exe")) == Bytes(dest + L"Zorb.exe"));
    EXPECT_EQ(dest, kpRegReadStrByPath(HKEY_LOCAL_MACHINE, kEntryKey, L"InstallPath"));
  }
}

// The installation is complete; only the program could not start. The message carries the error
// the shell gave, no box of the shell's own holds the run, and the exit code is a success's.
TEST_F(SetupMainHeadless, APostInstallProgramThatCannotStartIsReportedAfterACompleteInstallation) {
  const std::string notAProgram = "not a program";
  TOwned<TMemoryStream> package = SamplePackageChanged(L"Zorb.exe", &notAProgram);
  WriteInstallationOf540();
  TSetupRunner setup;
  setup.Options.Executable = CopySetupWithProduct(FDir.Path(), *package);
  setup.Options.Actions = L"TSetupActionExtract";
  THangGuard guard(120000);  // a box of the shell would wait for a user
  EXPECT_EQ(0u, setup.Run(Auto() + L" /SILENT /RUN"));

  const std::wstring exe = Dest() + L"Zorb.exe";
  ASSERT_EQ(notAProgram, Bytes(exe));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpFile = exe.c_str();
  info.nShow = SW_HIDE;
  ASSERT_FALSE(ShellExecuteExW(&info));
  const DWORD error = GetLastError();
  ASSERT_NE(DWORD(ERROR_SUCCESS), error);
  const std::wstring message = L"Cannot open \"" + exe + L"\". " + SysErrorMessage(error);
  const std::vector<TSetupDialog> dialogs = setup.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(message, dialogs[0].Text);
  EXPECT_TRUE(HasLine(setup, L"Zorb is installed.")) << Narrow(setup.Output());
  EXPECT_TRUE(HasLine(setup, message)) << Narrow(setup.Output());
}

// The installed uninstaller waits for its temporary copy and ends with the copy's exit code.
TEST_F(SetupMainHeadless, TheUninstallerEndsWhenTheRemovalIsDoneWithItsResult) {
  TSetupRunner install;
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));

  // A copy in a folder its copy refuses to work in: the removal fails.
  const std::wstring refused = FDir.Path() + L"a;b\\";
  ASSERT_TRUE(kpForceDirectories(refused));
  for (const wchar_t* name : {L"Uninstall.exe", L"Uninstall.dat"})
    CopyFileChecked(Dest() + name, refused + name);
  TSetupRunner failing;
  failing.Options.Executable = refused + L"Uninstall.exe";
  EXPECT_EQ(1u, failing.Run(L"/AUTO /SILENT"));
  const std::vector<TSetupDialog> dialogs = failing.Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(L"\"" + refused + L"\" cannot be used as the installation folder", dialogs[0].Text);
  EXPECT_TRUE(TKelpCommandLineProcessor::HasCommand(dialogs[0].Arguments, L"PATH")) << "the copy's box";
  EXPECT_TRUE(HasLine(failing, dialogs[0].Text)) << "the copy writes to the uninstaller's output";

  TSetupRunner uninstall;
  uninstall.Options.Executable = Dest() + L"Uninstall.exe";
  ASSERT_EQ(0u, uninstall.Run(L"/AUTO /SILENT"));
  EXPECT_TRUE(uninstall.Dialogs().empty());
  EXPECT_TRUE(HasLine(uninstall, L"Zorb is removed.")) << Narrow(uninstall.Output());
  EXPECT_EQ(std::vector<std::wstring>{L"Zorb.ini"}, FilesUnder(Dest())) << "everything else is gone already";
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"Plugins"));
  EXPECT_EQ(nullptr, kpRegOpenKeyRead(HKEY_LOCAL_MACHINE, kEntryKey));
}

// A user who makes their profile folder a link into someone else's gets none of that folder into
// the backup, which lies where every user may read it, and neither the update nor the removal
// takes anything of it.
TEST_F(SetupMainHeadless, AProfileFolderThatIsALinkSurvivesAnUpdateAndAnUnattendedRemoval) {
  const std::wstring profile = kpIncludeTrailingPathDelimiter(ShellGetAppDataPath()) + L"Zorb";
  ASSERT_FALSE(kpDirectoryExists(profile)) << "left behind by another run";
  TTempDir outside;
  outside.WriteFile(L"secret.txt", "someone else's");
  TFolderLink link(profile, kpExcludeTrailingPathDelimiter(outside.Path()));
  if (!link.Made())
    GTEST_SKIP() << "no link to a folder can be made here";
  TSetupRunner install;
  install.Options.Executable =
      CopySetupWithProduct(FDir.Path(), *SampleProductPackage(TSampleRelease::Previous), L"ZorbSetup540.exe");
  ASSERT_EQ(0u, install.Run(Auto() + L" /SILENT"));

  TSetupRunner update;
  ASSERT_EQ(0u, update.Run(Auto() + L" /SILENT"));
  EXPECT_TRUE(update.Dialogs().empty());
  const std::vector<std::wstring> archives = FilesUnder(Dest() + L"!Backup\\");
  ASSERT_EQ(1u, archives.size());
  EXPECT_EQ(std::string::npos, Bytes(Dest() + L"!Backup\\" + archives[0]).find("secret.txt"));
  EXPECT_EQ("someone else's", outside.ReadFile(L"secret.txt"));

  RemoveWithTheInstalledUninstaller(Dest());
  EXPECT_FALSE(kpDirectoryExists(Dest() + L"!Backup")) << "the unattended removal takes the backups";
  EXPECT_EQ(std::vector<std::wstring>{L"secret.txt"}, FilesUnder(outside.Path()));
  EXPECT_EQ("someone else's", outside.ReadFile(L"secret.txt"));
}

namespace {

// Waits on its own thread for the system's message box titled Caption, keeps its text and
// presses OK on it.
class TSystemBoxCloser {
public:
  explicit TSystemBoxCloser(const wchar_t* caption)
      : FThread([this, caption] {
          PumpMessagesUntil([&] {
            HWND box = FindWindowW(L"#32770", caption);
            if (box == nullptr || !IsWindowVisible(box))
              return false;
            wchar_t text[512] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            FText = text;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
          });
        }) {}
  ~TSystemBoxCloser() {
    if (FThread.joinable())
      FThread.join();
  }
  std::wstring Text() {
    FThread.join();
    return FText;
  }

private:
  std::wstring FText;
  std::thread FThread;
};

class SetupMainErrorBoxOnDisplay : public testing::Test {
protected:
  void TearDown() override { SetupMessageDialog = SetupSystemMessageDialog; }
  THangGuard FGuard{60000};  // a box nobody closes would wait for a user
};

}  // namespace

TEST_F(SetupMainErrorBoxOnDisplay, AnErrorTheDialogCouldNotShowReachesTheSystemBox) {
  static int calls;
  struct TRow {
    const char* Name;
    TSetupMessageDialogProc Dialog;
  } rows[] = {
      {"the dialog raises",
       [](HWND, const std::wstring&, const std::wstring&, UINT) -> int {
         ++calls;
         throw Exception(L"no dialog");
       }},
      {"the dialog answers 0",
       [](HWND, const std::wstring&, const std::wstring&, UINT) {
         ++calls;
         return 0;
       }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    calls = 0;
    SetupMessageDialog = row.Dialog;
    TSystemBoxCloser closer(L"Setup");
    SetupShowErrorBox(L"Disk full");
    EXPECT_EQ(L"Disk full", closer.Text());
    EXPECT_EQ(1, calls);
  }
}

TEST_F(SetupMainErrorBoxOnDisplay, AnErrorTheDialogShowedIsShownOnce) {
  static std::vector<std::wstring> shown;
  shown.clear();
  SetupMessageDialog = [](HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
    shown.push_back(caption + L"|" + text + L"|" + std::to_wstring(flags));
    return IDOK;
  };
  SetupShowErrorBox(L"Disk full");  // a system box here would wait for the guard
  EXPECT_EQ(std::vector<std::wstring>{L"Setup|Disk full|16"}, shown);
}
