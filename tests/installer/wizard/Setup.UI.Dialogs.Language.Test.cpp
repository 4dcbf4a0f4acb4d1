/*
 * Checks which language file the setup's language question chooses and what its dialog lists and
 * shows. The plain cases build a test setup, ask for the choice or construct the dialog unshown,
 * and compare file names and entries. The display cases first queue a callback and then ask the
 * question, so the callback runs inside the dialog's modal loop, where it inspects the dialog and
 * presses keys. The setup's list of language files links the parts: each test may edit it, and the
 * checked entries point back into it by index.
 */
#include "Setup.UI.Dialogs.Language.h"

#include "Kelp.UI.Controls.ComboBox.h"
#include "Kelp/controls/FocusTestSupport.h"
#include "Platform.Threads.h"
#include "Setup.Core.Dialogs.h"
#include "Setup.UI.Dialogs.Main.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "WizardTestSupport.h"
#include "platform/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A language file of the sample product (Folder: ZORB_SAMPLE_SETUP or ZORB_SAMPLE_TESTING).
std::string SampleLanguage(const wchar_t* folder, const std::wstring& name) {
  std::wstring path = std::wstring(folder) + name;
  // The folder may be written with forward slashes, so the whole path is converted, subfolders
  // included.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  TMemoryStream stream;
  stream.LoadFromFile(path);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// The sample's three languages, with the wizard's own English.
TTestFiles SampleLanguageFiles(const TTestFiles& extra = {}) {
  TTestFiles files{{L"german.lng", SampleLanguage(ZORB_SAMPLE_SETUP, L"german.lng")},
                   {L"russian.lng", SampleLanguage(ZORB_SAMPLE_SETUP, L"russian.lng")}};
  files.insert(files.end(), extra.begin(), extra.end());
  return WizardTestSetupFiles(files);
}

// The texts of the dialog's entries in their order.
std::vector<std::wstring> EntryTexts(TKelpCustomLanguageDialog& dialog) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < dialog.Combo()->Items()->Count(); ++i)
    texts.push_back(dialog.Combo()->Items()->Items(i)->Text());
  return texts;
}

// The engine's language question as the wizard's registration sets it, put back afterwards.
class SetupUIDialogsLanguage : public testing::Test {
protected:
  void SetUp() override { SetupLanguageDialog = TSetupLanguageDialog::Execute; }
  void TearDown() override { SetupLanguageDialog = FSaved; }

private:
  // Initialized when the fixture is constructed, before SetUp replaces the pointer, so it holds
  // the earlier procedure. Saving it in SetUp after the assignment would restore the wrong one.
  TSetupLanguageDialogProc FSaved = SetupLanguageDialog;
};

TEST_F(SetupUIDialogsLanguage, ThePreselectionFollowsTheUsersInterfaceLanguage) {
  struct TRow {
    LANGID UILanguage;
    std::wstring Without;  // a file the package lacks
    std::wstring Expected;
  } rows[] = {
      {1031, L"", L"german.lng"},
      {1033, L"", L"english.lng"},
      {1049, L"", L"russian.lng"},
      {1036, L"", L"english.lng"},  // no French file: English by 1033
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.UILanguage);
    // Declared before the setup, so the language holds while the setup is built and asked, and is
    // released after the setup is gone.
    TUILanguageScope ui(row.UILanguage);
    TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(), SampleLanguageFiles());
    EXPECT_EQ(row.Expected, TSetupLanguageDialog::Execute(setup->Resources(), false));
  }
  // Neither the user's language nor 1033 listed: the first by name.
  TUILanguageScope ui(1036);
  TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(), SampleLanguageFiles());
  // This leaves german.lng and russian.lng. 1036 matches neither and the 1033 fallback is gone, so
  // the first entry decides.
  setup->Resources().Languages().Delete(setup->Resources().Languages().IndexOf(L"english.lng"));
  EXPECT_EQ(L"german.lng", TSetupLanguageDialog::Execute(setup->Resources(), false));
}

TEST_F(SetupUIDialogsLanguage, EntriesAreSortedByNameIgnoringCaseAndEqualNamesKeepTheirOrder) {
  // The file order differs from the expected order on purpose: a.lng comes first here but sorts
  // last. It also starts with a UTF-8 byte order mark, which must not become part of the name or
  // upset the sorting.
  TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(),
                   WizardTestSetupFiles({{L"a.lng", "\xEF\xBB\xBF" + TestLanguage("Русский", 1049)},
                                         {L"b.lng", TestLanguage("deutsch", 1031)},
                                         {L"c.lng", TestLanguage("Zweite", 2055)},
                                         {L"d.lng", TestLanguage("Zweite", 3079)}}));
  TOwned<TSetupLanguageDialog> dialog(New<TSetupLanguageDialog>(setup->Resources()));
  // By plain character codes "English" would precede "deutsch", as E is 0x45 and d is 0x64. Only a
  // comparison that ignores case gives this order.
  EXPECT_EQ((std::vector<std::wstring>{L"deutsch", L"English", L"Zweite", L"Zweite", L"Русский"}), EntryTexts(*dialog));
  const TKelpStringList& languages = setup->Resources().Languages();
  // The two "Zweite" entries look alike, so the tag, an index into the language list, tells them
  // apart: entry 2 leads to c.lng and entry 3 to d.lng.
  EXPECT_EQ(L"c.lng", languages.GetString(static_cast<int32_t>(dialog->Combo()->Items()->Items(2)->Tag())));
  EXPECT_EQ(L"d.lng", languages.GetString(static_cast<int32_t>(dialog->Combo()->Items()->Items(3)->Tag())));
  EXPECT_EQ(2055, dialog->LanguageIdOf(2));
  EXPECT_EQ(L"English", dialog->Combo()->Text());
  EXPECT_FALSE(dialog->HandleAllocated()) << "nothing of the dialog shows before ShowModal";
}

// A listed name the package does not hold is left out, and nothing at all gives English.
TEST_F(SetupUIDialogsLanguage, OnlyTheFilesThePackageHoldsAreListed) {
  TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(), SampleLanguageFiles());
  // Added to the list only, not to the package, so the two disagree about this one name.
  setup->Resources().Languages().Add(L"french.lng");
  TOwned<TSetupLanguageDialog> dialog(New<TSetupLanguageDialog>(setup->Resources()));
  EXPECT_EQ((std::vector<std::wstring>{L"Deutsch", L"English", L"Русский"}), EntryTexts(*dialog));
  // Released before the list is cleared, because the entries' tags are indexes into that list.
  dialog.reset();

  setup->Resources().Languages().Clear();
  setup->Resources().Languages().Add(L"french.lng");
  // No entry remains to be preselected, yet the answer is english.lng, which the list no longer
  // names.
  EXPECT_EQ(L"english.lng", TSetupLanguageDialog::Execute(setup->Resources(), false));
  // The chosen English still loads through the engine.
  setup->Resources().InitializeLanguages();
  EXPECT_EQ(L"english", setup->Resources().LanguageName());
}

TEST_F(SetupUIDialogsLanguage, EveryFlagIsSixteenPixelsAndADamagedOneIsLeftOut) {
  TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(),
                   SampleLanguageFiles({{L"english.lng", SampleLanguage(ZORB_SAMPLE_SETUP, L"english.lng")},
                                        {L"broken-flag.lng", SampleLanguage(ZORB_SAMPLE_TESTING, L"broken-flag.lng")}}));
  TOwned<TSetupLanguageDialog> dialog(New<TSetupLanguageDialog>(setup->Resources()));
  EXPECT_EQ((std::vector<std::wstring>{L"Deutsch", L"English", L"English (damaged flag)", L"Русский"}),
            EntryTexts(*dialog));
  TKelpImageComboBoxItems* items = dialog->Combo()->Items();
  // An index of -1 means no picture. The damaged flag adds nothing to the image list either, so
  // four entries share three images.
  EXPECT_EQ(-1, items->Items(2)->ImageIndex());
  EXPECT_EQ(3, dialog->Images()->Count());
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_GE(items->Items(i)->ImageIndex(), 0);
  }
  EXPECT_EQ(16, dialog->Images()->Width());
  EXPECT_EQ(16, dialog->Images()->Height());
}

// With /AUTO the question is never asked: no window is made, and the preselection counts.
TEST_F(SetupUIDialogsLanguage, AnAutomaticRunMakesNoWindow) {
  // Russian rather than English, so that the result cannot be mistaken for the fallback.
  TUILanguageScope ui(1049);
  TTestSetup setup(L"/AUTO", TWizardTestProduct::StaticClassType(), SampleLanguageFiles());
  // Static because a hook procedure must be a lambda without captures, which can still reach
  // static variables. It outlives the test, hence the clear before use.
  static std::vector<std::wstring> made;
  made.clear();
  // Installed after the setup is built and limited to this thread, so only windows made during
  // InitializeLanguages are noted.
  HHOOK hook = SetWindowsHookExW(
      WH_CBT,
      [](int code, WPARAM window, LPARAM info) -> LRESULT {
        if (code == HCBT_CREATEWND) {
          wchar_t name[64]{};
          GetClassNameW(reinterpret_cast<HWND>(window), name, 64);
          made.emplace_back(name);
        }
        // The result is passed on unchanged, since a nonzero answer to HCBT_CREATEWND would
        // prevent the window from being created.
        return CallNextHookEx(nullptr, code, window, info);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, hook);
  setup->Resources().InitializeLanguages();
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(L"russian", setup->Resources().LanguageName());
  EXPECT_EQ(std::vector<std::wstring>{}, made);
}

// ---- On the display: the dialog shown ----------------------------------------------------------

class SetupUIDialogsLanguageOnDisplay : public SetupUIDialogsLanguage {};

// Runs Inside from the modal loop of the language dialog that the context's language choice shows.
void WithShownDialog(std::function<void(TSetupLanguageDialog&)> inside) {
  // The callback is captured by value because this function returns before it runs. What the
  // callback itself captures by reference must live until the dialog has closed.
  TThread::ForceQueue([inside] {
    auto* dialog = kpDynamicCast<TSetupLanguageDialog>(kpGetActiveForm());
    ASSERT_NE(nullptr, dialog);
    inside(*dialog);
    // Ends the modal loop if the callback has not done so, also after a failed ASSERT, which
    // leaves only the callback. A result already set by Enter or Escape is kept.
    if (dialog->Modal() && dialog->ModalResult() == mrNone)
      dialog->SetModalResult(mrOk);
  });
}

TEST_F(SetupUIDialogsLanguageOnDisplay, GermanChosenByTheArrowsAndEscapeReachesTheWizard) {
  THangGuard guard;
  TUILanguageScope ui(1033);
  // Made before the question is queued: making a context runs the calls queued so far.
  TTestSetup setup(L"", TWizardTestProduct::StaticClassType(), SampleLanguageFiles());
  // Without this flag the test could not tell that the question was never asked and the checks
  // inside never ran.
  bool shown = false;
  WithShownDialog([&](TSetupLanguageDialog& d) {
    shown = true;
    EXPECT_EQ(L"Select Language", d.Caption());
    EXPECT_EQ(bsDialog, d.BorderStyle());
    EXPECT_EQ(fsStayOnTop, d.FormStyle());
    EXPECT_EQ(220, d.ClientWidth());
    // Equal minimum and maximum fix the width. The constraints count the whole window, so they are
    // compared with Width and not with the client width of 220.
    EXPECT_EQ(d.Width(), d.Constraints()->MinWidth());
    EXPECT_EQ(d.Width(), d.Constraints()->MaxWidth());
    EXPECT_GE(d.ClientHeight(), 75);
    // The list at the top with 8 all round, OK at the bottom 60 from each side.
    const RECT combo = d.Combo()->BoundsRect();
    EXPECT_EQ(8, combo.left);
    EXPECT_EQ(8, combo.top);
    EXPECT_EQ(220 - 8, combo.right);
    const RECT ok = d.OkButton()->BoundsRect();
    EXPECT_EQ(60, ok.left);
    EXPECT_EQ(220 - 60, ok.right);
    EXPECT_EQ(d.ClientHeight() - 8, ok.bottom);
    EXPECT_EQ(L"OK", d.OkButton()->Caption());
    EXPECT_EQ(L"English", d.Combo()->Text());
    ASSERT_TRUE(FocusToStay(&d, d.Combo()));
    // The entries are Deutsch, English, Русский, so one step up from the preselected English
    // reaches Deutsch.
    PressKey(VK_UP);
    EXPECT_EQ(L"Deutsch", d.Combo()->Text());
    // Escape closes the dialog but does not undo the arrow's choice: the engine must report German
    // below.
    PressKey(VK_ESCAPE);
  });
  // Shows the dialog and returns only after it has closed, so the callback must be queued before
  // this call.
  setup->Resources().InitializeLanguages();
  EXPECT_TRUE(shown);
  EXPECT_EQ(L"german", setup->Resources().LanguageName());
  EXPECT_EQ(L"DE", setup->Resources().GetLanguageFamily());
  TOwned<TWizardForm> wizard(New<TWizardForm>());
  EXPECT_EQ(L"Installation von Zorb", wizard->Caption());
}

// For a person to look at: the dialog with its list dropped down, the damaged flag's entry
// among the others without a picture.
TEST_F(SetupUIDialogsLanguageOnDisplay, APictureOfTheOpenList) {
  THangGuard guard;
  TUILanguageScope ui(1049);
  TTestSetup setup(L"", TWizardTestProduct::StaticClassType(),
                   SampleLanguageFiles({{L"english.lng", SampleLanguage(ZORB_SAMPLE_SETUP, L"english.lng")},
                                        {L"broken-flag.lng", SampleLanguage(ZORB_SAMPLE_TESTING, L"broken-flag.lng")}}));
  WithShownDialog([](TSetupLanguageDialog& d) {
    EXPECT_EQ(L"Русский", d.Combo()->Text());
    EXPECT_EQ(4, d.Combo()->Items()->Count());
    d.Combo()->SetDroppedDown(true);
    ASSERT_TRUE(PumpMessagesUntil([&] { return d.Combo()->DroppedDown(); }));
    // Lets the opened list finish painting before the screen is captured.
    PumpPendingMessages();
    RECT window{};
    GetWindowRect(d.Handle(), &window);
    RECT list{};
    GetWindowRect(d.Combo()->DropDownWindow()->Handle(), &list);
    // The list is a window of its own and can reach beyond the dialog, so the picture covers the
    // rectangle around both.
    UnionRect(&window, &window, &list);
    std::unique_ptr<TTestDib> shot = CaptureScreen(window);
    WriteSamplePicture(*shot, L"SetupUIDialogsLanguage.OpenList.png");
    // The list is closed and the focus put back on the combo box first, so that Enter is tested as
    // the dialog's confirmation.
    d.Combo()->SetDroppedDown(false);
    ASSERT_TRUE(FocusToStay(&d, d.Combo()));
    PressKey(VK_RETURN);
    EXPECT_EQ(mrOk, d.ModalResult()) << "Enter confirms the choice";
  });
  // Russian was only preselected, so Enter without any change must return the preselection.
  EXPECT_EQ(L"russian.lng", TSetupLanguageDialog::Execute(setup->Resources(), true));
}

}  // namespace
