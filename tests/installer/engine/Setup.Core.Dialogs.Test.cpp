/*
 * Checks what message and language dialogs fall back on: the title for an empty caption and the
 * language chosen when no dialog asks. SetupPreselectLanguage is tried alone on plain lists, then
 * through a setup context whose InitializeLanguages applies the choice. The interface language
 * comes from a replaceable host function, so the last test can set it instead of depending on the
 * machine.
 */
#include "Setup.Core.Dialogs.h"

#include "Setup.Product.Zorb.h"
#include "SetupTestSupport.h"
#include "TestSupport.h"

#include <string>
#include <vector>

TEST(SetupCoreDialogs, AnEmptyCaptionTakesTheTitleOfTheIcon) {
  // Only the icon bits decide. In 0x132 they are 0x30, the warning icon; the button set 0x02 and
  // the default button 0x100 play no part. Without an icon the title stays empty.
  const std::pair<UINT, std::wstring> rows[] = {
      {MB_ICONERROR, L"Error"},
      {MB_ICONQUESTION, L"Confirm"},
      {MB_ICONWARNING, L"Warning"},
      {MB_ICONINFORMATION, L"Information"},
      {0x132, L"Warning"},  // the locked-file question: abort, retry, ignore, retry the default
      {0x121, L"Confirm"},  // the wizard's closing question
      {MB_OK, L""},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, L""},
  };
  for (const auto& [flags, title] : rows) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(title, SetupDialogTitle(flags));
  }
  // Other tests replace this function pointer and must restore it, or this check fails.
  EXPECT_EQ(SetupSystemMessageDialog, SetupMessageDialog);
}

TEST(SetupCoreDialogs, ThePreselectedLanguageFollowsTheUsersInterfaceLanguage) {
  const std::vector<TSetupLanguageEntry> languages{
      {L"Russian", 1049}, {L"english (UK)", 2057}, {L"English", 1033}, {L"Deutsch", 1031}, {L"Amerikanisch", 1033}};
  struct TRow {
    std::vector<TSetupLanguageEntry> Entries;
    int32_t UILanguage;
    int Expected;
  };
  // Expected is an index into the list as given, not into a sorted one. Language 1041 has no
  // entry, so the choice falls back to 1033, where "Amerikanisch" at index 4 sorts before
  // "English" at index 2. An empty list gives -1.
  const TRow rows[] = {
      {languages, 1049, 0},
      {languages, 1031, 3},
      // The first by name among those of 1033.
      {languages, 1033, 4},
      {languages, 1041, 4},
      {{{L"Russian", 1049}, {L"Deutsch", 1031}}, 1041, 1},  // nothing of 1033: the first by name
      {{}, 1033, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.UILanguage);
    EXPECT_EQ(row.Expected, SetupPreselectLanguage(row.Entries, row.UILanguage));
  }
}

TEST(SetupCoreDialogs, WithoutADialogTheContextTakesThePreselectedLanguage) {
  ASSERT_EQ(SetupPreselectedLanguage, SetupLanguageDialog);
  // The machine's real language is used, so the first case holds wherever the test runs.
  const LANGID ui = GetUserDefaultUILanguage();
  {
    // The second file gets 1049, or 1031 if the user's language is already 1049, so just one of
    // these two files can match.
    TTestSetup setup(L"/AUTO=D:\\Apps", TProductInfoZorb::StaticClassType(),
                     TestSetupFiles({{L"mine.lng", TestLanguage("Aa mine", ui, "ZZ")},
                                     {L"other.lng", TestLanguage("Ab other", ui == 1049 ? 1031 : 1049)}}));
    setup->Resources().InitializeLanguages();
    EXPECT_EQ(L"mine", setup->Resources().LanguageName());
    EXPECT_EQ(L"ZZ", setup->Resources().GetLanguageFamily());
  }
  {
    TTestSetup setup(L"/AUTO=D:\\Apps", TProductInfoZorb::StaticClassType(),
                     {{L"Install.xml", TestScript()}, {L"english.lng", TestLanguage("English", 1033)}});
    EXPECT_EQ(L"english.lng", SetupPreselectedLanguage(setup->Resources(), true));
  }
  TTestSetup setup(L"/AUTO=D:\\Apps", TProductInfoZorb::StaticClassType(),
                   {{L"Install.xml", TestScript()}, {L"english.lng", TestLanguage("English", 1033)}, {L"x.txt", ""}});
  // With the list empty there is nothing to choose from, and the fixed name english.lng is
  // returned.
  setup->Resources().Languages().Clear();  // no language file at all
  EXPECT_EQ(L"english.lng", SetupPreselectedLanguage(setup->Resources(), false));
}

// The user's interface language reaches the preselection through the host seam only, so a test
// (and the installer's test build) can answer one that LANG=C.UTF-8 never gives.
TEST(SetupCoreDialogs, ThePreselectionAsksTheHostForTheInterfaceLanguage) {
  const TTestFiles files = TestSetupFiles(
      {{L"russian.lng", TestLanguage("Russian", 1049, "RU")}, {L"deutsch.lng", TestLanguage("Deutsch", 1031, "DE")}});
  const std::pair<LANGID, std::wstring> rows[] = {
      {1049, L"russian"},
      {1031, L"deutsch"},
      {1041, L"english"},  // no file of its own: English
  };
  for (const auto& [language, expected] : rows) {
    SCOPED_TRACE(language);
    // Has to come before the setup, which reads the language while it initialises; leaving the
    // loop body puts the host function back, as the check after the loop confirms.
    TUILanguageScope ui(language);
    TTestSetup setup(L"", TProductInfoZorb::StaticClassType(), files);
    setup->Resources().InitializeLanguages();
    EXPECT_EQ(expected, setup->Resources().LanguageName());
  }
  EXPECT_EQ(&kpSystemUILanguage, kpHostUILanguage);
  EXPECT_EQ(GetUserDefaultUILanguage(), kpSystemUILanguage());
}
