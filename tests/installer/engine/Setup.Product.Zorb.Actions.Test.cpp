#include "Setup.Product.Zorb.Actions.h"

#include "Kelp.FileFormats.INI.h"
#include "Kelp.Utils.FileSystem.h"
#include "Kelp.Utils.Registry.h"
#include "Platform.Format.h"
#include "Setup.Core.Utils.h"
#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <string>
#include <vector>

// ---- TSetupActionExtract ----------------------------------------------------------------------

namespace {

// Zorb with the extraction as its only action.
class TExtractOnlyZorb : public TProductInfoZorb {
  PLATFORM_CLASS(TExtractOnlyZorb, TProductInfoZorb)
public:
  void PopulateActions(const TClassProc& add) override { add(TSetupActionExtract::StaticClassType()); }
};

const char kExtractLanguage[] = "[Common]\r\nA4=Copying files...\r\nA7=Creating the uninstaller...\r\n";

std::string Component(const std::string& name, const std::string& source, const std::string& family = "") {
  const std::string familyAttribute = family.empty() ? "" : " lang-family=\"" + family + "\"";
  return "<File name=\"$DEST" + name + "\"" + familyAttribute + ">" + source + "</File>\n";
}

TTestFiles ExtractSetupFiles(const std::string& components) {
  return TestSetupFiles({{L"Install.xml", TestScript("<Components>\n" + components + "</Components>\n")},
                         {L"english.lng", TestLanguage("English", 1033, "EN", kExtractLanguage)}});
}

TOwned<TKelpIniFile> UninstallIniOf(const std::wstring& dat) {
  TKelpFileStream file(dat, fmOpenRead | fmShareDenyNone);
  TSetupPackageReader package(file);
  TOwned<TMemoryStream> text = package.TryGetFile(L"Uninstall.ini");
  EXPECT_EQ(1, package.FileTable()->Count());
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  if (text) {
    const auto* bytes = static_cast<const uint8_t*>(text->Memory());
    EXPECT_TRUE(text->Size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) << "UTF-16 LE with its mark";
    ini->LoadFromStream(*text);
  }
  return ini;
}

class SetupProductZorbActions : public testing::Test {
protected:
  void SetUp() override { TSetupAppRepo::Unregister(L"Zorb"); }
  void TearDown() override { TSetupAppRepo::Unregister(L"Zorb"); }

  std::wstring Dest() const { return FDir.Path() + L"Zorb\\"; }

  // A context over Components and Product that installs into Dest with Switches after AUTO.
  TTestSetup& Open(const std::string& components, const TTestFiles& product, const std::wstring& switches = L"") {
    FSetup = std::make_unique<TTestSetup>(L"/AUTO=\"" + Dest() + L"\" /SILENT" + switches,
                                          TExtractOnlyZorb::StaticClassType(), ExtractSetupFiles(components), product);
    (*FSetup)->Resources().InitializeLanguages();
    return *FSetup;
  }

  TTempDir FDir;
  std::unique_ptr<TTestSetup> FSetup;
  TProductEntryLock FEntryLock;  // held from before SetUp until after TearDown
};

}  // namespace

TEST_F(SetupProductZorbActions, ExtractionReportsProgressBeforeEachFileAndItsTwoSteps) {
  TTestSetup& setup = Open(Component("a.txt", "a.txt") + Component("b.txt", "b.txt") + Component("c.txt", "c.txt"),
                           {{L"a.txt", "a"}, {L"b.txt", "b"}, {L"c.txt", "c"}});
  TTestListener listener;
  std::vector<int32_t> progress;  // the action's progress when each file is there
  listener.OnNotify = [&](int32_t event, intptr_t param) {
    if (event == SETUP_NOTIFY_PROGRESS)
      progress.push_back(static_cast<int32_t>(param & 0xFFFF));
  };
  setup->AddListener(&listener);
  setup->Start(true);
  setup->RemoveListener(&listener);
  EXPECT_TRUE(setup->Errors().Count() == 0) << Narrow(setup->Errors().GetString(0));
  // 0 when the action becomes current, then before each of the three files.
  EXPECT_EQ((std::vector<int32_t>{0, 33, 66, 100}), progress);
  std::vector<std::wstring> statuses;
  for (const TTestListener::TRecord& record : listener.Of(SETUP_NOTIFY_STATUS))
    statuses.push_back(record.Text);
  EXPECT_EQ((std::vector<std::wstring>{L"Copying files...", L"Creating the uninstaller..."}), statuses);
  EXPECT_EQ("c", FDir.ReadFile(L"Zorb\\c.txt"));
}

TEST_F(SetupProductZorbActions, TheUninstallPackageListsWhatWasExtractedBesideTheUsersChoices) {
  TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe") + Component("License.txt", "License.txt", "EN") +
                               Component("License.txt", "License.ru.txt", "RU") +
                               Component("Plugins\\Echo\\Echo.ini", "Echo.ini", "en"),
                           {{L"Zorb.exe", "exe"}, {L"License.txt", "en"}, {L"License.ru.txt", "ru"}, {L"Echo.ini", "e"}});
  setup->Settings().WriteString(L"Integration", L"ContextMenu", L"1");
  setup->Settings().WriteString(L"Uninstall", L"0", L"C:\\Windows\\notepad.exe");  // never carried over
  setup->Start(true);
  ASSERT_EQ(0, setup->Errors().Count()) << Narrow(setup->Errors().GetString(0));

  EXPECT_EQ("en", FDir.ReadFile(L"Zorb\\License.txt"));  // the Russian one is not the family's
  EXPECT_TRUE(kpFileExists(Dest() + L"Uninstall.exe"));
  TOwned<TKelpIniFile> ini = UninstallIniOf(Dest() + L"Uninstall.dat");
  EXPECT_EQ(L"1", ini->ReadString(L"Integration", L"ContextMenu", L""));
  const std::vector<std::wstring> expected = {L"Zorb.exe", L"License.txt", L"Plugins\\Echo\\Echo.ini",
                                              L"Uninstall.dat", L"Uninstall.exe"};
  EXPECT_EQ(static_cast<int32_t>(expected.size()), ini->ReadInteger(L"Uninstall", L"Count", 0));
  TKelpStringList keys;
  ini->ReadKeys(L"Uninstall", keys);
  EXPECT_EQ(static_cast<int32_t>(expected.size()) + 1, keys.Count());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i], ini->ReadString(L"Uninstall", IntToStr(static_cast<int64_t>(i)), L""));
}

TEST_F(SetupProductZorbActions, UninstallEntriesAreRelativeToTheDestinationWhenInsideIt) {
  Open("", {});
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  struct TRow {
    std::wstring Name;
    std::wstring Entry;
  } rows[] = {
      {L"$DESTSkins\\Default.skin", L"Skins\\Default.skin"},
      {kpUpperCase(Dest()) + L"Zorb.exe", L"Zorb.exe"},  // the destination in another case
      {L"C:\\Other\\Zorb.exe", L"C:\\Other\\Zorb.exe"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(Narrow(rows[i].Name));
    TSetupActionExtract::AddUninstallEntry(*ini, rows[i].Name);
    EXPECT_EQ(rows[i].Entry, ini->ReadString(L"Uninstall", IntToStr(static_cast<int64_t>(i)), L""));
    EXPECT_EQ(static_cast<int32_t>(i + 1), ini->ReadInteger(L"Uninstall", L"Count", 0));
  }
}

TEST_F(SetupProductZorbActions, OnlyANormalInstallationGetsAnAddRemoveProgramsEntry) {
  const std::wstring key = TSetupAppRepo::GetKeyPath(false) + L"Zorb";
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable);
    TSetupAppRepo::Unregister(L"Zorb");
    TTestSetup& setup = Open(Component("Zorb.exe", "Zorb.exe"), {{L"Zorb.exe", "exe"}}, portable ? L" /PORTABLE" : L"");
    ASSERT_EQ(portable, setup->HasOption(soPortable));
    setup->Start(true);
    ASSERT_EQ(0, setup->Errors().Count());
    EXPECT_TRUE(kpFileExists(Dest() + L"Uninstall.dat"));
    EXPECT_EQ(portable ? L"" : L"\"" + Dest() + L"Uninstall.exe\"",
              kpRegReadStrByPath(HKEY_LOCAL_MACHINE, key, L"UninstallString"));
    FSetup.reset();
  }
}
