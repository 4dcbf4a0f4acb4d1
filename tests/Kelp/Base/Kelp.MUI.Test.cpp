#include "Kelp.MUI.h"

#include "Platform.Forms.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Strings.h"
#include "TestSupport.h"

#include <string>

namespace {

void LoadLang(const std::wstring& text) {
  TMemoryStream stream;
  stream.WriteBuffer("\xFF\xFE", 2);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size() * 2));
  stream.SetPosition(0);
  LangFile()->LoadFromStream(stream);
}

// Points the languages folder at a fresh folder and restores the process state afterwards.
class KelpMUI : public ::testing::Test {
protected:
  TTempDir Dir;
  std::wstring SavedFolder = LangsFolder();
  int32_t SavedCodePage = TKelpEncodings::FallbackCodePage();

  void SetUp() override { SetLangsFolder(Dir.Path()); }
  void TearDown() override {
    SetLangsFolder(SavedFolder);
    TKelpEncodings::SetFallbackCodePage(SavedCodePage);
    LangFile()->Clear();
    LangFile()->SetFileName(L"");
  }
};

TEST_F(KelpMUI, LanguageFallsBackToEnglishPerKey) {
  Dir.WriteFile(L"english.lng", "[Common]\r\nA1=Backup\r\nA2=Shortcuts\r\n[Only]\r\nx=1\r\n");
  Dir.WriteFile(L"german.lng", "\xEF\xBB\xBF[Common]\r\nA1=Sicherung\r\n");
  LangFile()->LoadFromFile(L"german.lng");
  EXPECT_EQ(Dir.File(L"german.lng"), LangFile()->FileName());
  EXPECT_EQ(L"german.lng", LangFile()->GetShortFileName());
  EXPECT_EQ(L"Sicherung", LangGet(L"Common", L"A1", L"-"));
  EXPECT_EQ(L"Shortcuts", LangGet(L"Common", L"A2", L"-"));
  EXPECT_EQ(L"1", LangGet(L"Only", L"x", L"-"));
  EXPECT_EQ(L"-", LangGet(L"Common", L"A9", L"-"));
  EXPECT_FALSE(LangFile()->Modified());
}

TEST_F(KelpMUI, EnglishAndRussianMergeNothing) {
  Dir.WriteFile(L"english.lng", "[Common]\r\nA1=Backup\r\n");
  Dir.WriteFile(L"RUSSIAN.LNG", "[Common]\r\nA2=x\r\n");
  LangFile()->LoadFromFile(L"RUSSIAN.LNG");
  EXPECT_EQ(L"-", LangGet(L"Common", L"A1", L"-"));
  LangFile()->LoadFromFile(L"english.lng");
  EXPECT_EQ(L"-", LangGet(L"Common", L"A2", L"-"));
  EXPECT_EQ(L"Backup", LangGet(L"Common", L"A1", L"-"));
}

TEST_F(KelpMUI, EscapedLineBreaksReadAsCrLf) {
  LoadLang(L"[S]\r\nt=First\\nSecond\r\nn=5\r\n");
  EXPECT_EQ(L"First\r\nSecond", LangGet(L"S", L"t", L""));
  EXPECT_EQ(L"First\r\nSecond", LangFile()->ReadString(L"S", L"t", L""));
  EXPECT_EQ(5, LangFile()->ReadInteger(L"S", L"n", 0));
}

TEST_F(KelpMUI, CodePageIsTakenOnlyWhenValid) {
  struct TCase {
    const wchar_t* Value;
    int32_t Expected;
  } cases[] = {{L"1251", 1251}, {L"0", 0}, {L"12345", 0}, {L"-5", 0}, {L"cp1251", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Value));
    TKelpEncodings::SetFallbackCodePage(1250);
    LoadLang(L"[File]\r\nANSICP=" + std::wstring(c.Value) + L"\r\n");
    EXPECT_EQ(c.Expected, TKelpEncodings::FallbackCodePage());
  }
}

TEST_F(KelpMUI, CodePageAppliesToTheEnglishMerge) {
  Dir.WriteFile(L"english.lng", "[S]\r\nk=\xC6\r\n");
  Dir.WriteFile(L"x.lng", "[File]\r\nANSICP=1251\r\n");
  LangFile()->LoadFromFile(L"x.lng");
  EXPECT_EQ(1251, TKelpEncodings::FallbackCodePage());
  if (GetACP() == 1251)
    GTEST_SKIP() << "the ANSI code page is already 1251";
  // Without a mark english.lng is read in the ANSI code page, which decodes C6 on its own.
  EXPECT_EQ(1u, LangGet(L"S", L"k", L"").size());
}

TEST_F(KelpMUI, SubSectionsItemsAndInfo) {
  EXPECT_EQ(L"Dialog", LangSubSection(L"Dialog", L""));
  EXPECT_EQ(L"Dialog.Buttons", LangSubSection(L"Dialog", L"Buttons"));

  LoadLang(L"[List]\r\ni[1]=Zwei\\nzeilig\r\n");
  TOwned<TKelpStringList> items(New<TKelpStringList>());
  items->Add(L"one");
  items->Add(L"two");
  items->Add(L"three");
  LangApplyToItems(L"List", *items);
  EXPECT_EQ(L"one\r\nZwei\r\nzeilig\r\nthree\r\n", items->GetText());

  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  ini->LoadFromString(L"[File]\r\nAuthor=A\r\nName=Deutsch\r\nLangId=1031\r\nVersionId=x\r\n");
  TKelpLocalizationInfo info;
  EXPECT_TRUE(LangGetInfo(*ini, info));
  EXPECT_EQ(L"A", info.Author);
  EXPECT_EQ(L"Deutsch", info.Name);
  EXPECT_EQ(1031, info.LangId);
  EXPECT_EQ(0, info.VersionId);
  ini->Clear();
  TKelpLocalizationInfo empty;
  EXPECT_TRUE(LangGetInfo(*ini, empty));
  EXPECT_EQ(L"", empty.Name);
  EXPECT_EQ(0, empty.LangId);
}

TEST_F(KelpMUI, NeverWritesTheFileBack) {
  std::wstring name = Dir.WriteFile(L"english.lng", "[S]\r\nk=v\r\n");
  {
    TOwned<TKelpLocalization> lang(New<TKelpLocalization>(std::wstring(), true));
    EXPECT_FALSE(lang->AutoSave());
    lang->LoadFromFile(L"english.lng");
    lang->WriteString(L"S", L"k", L"changed");
  }
  EXPECT_EQ("[S]\r\nk=v\r\n", Dir.ReadFile(L"english.lng"));
}

class TListener : public TKelpUnknownObject, public IKelpLocalizationListener2, public IKelpLocalizationListener3 {
  PLATFORM_CLASS(TListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  std::wstring Calls;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    if (iid == __uuidof(IKelpLocalizationListener) || iid == __uuidof(IKelpLocalizationListener2)) {
      *obj = static_cast<IKelpLocalizationListener2*>(this);
      return S_OK;
    }
    if (iid == __uuidof(IKelpLocalizationListener3)) {
      *obj = static_cast<IKelpLocalizationListener3*>(this);
      return S_OK;
    }
    return inherited::QueryInterface(iid, obj);
  }
  void STDMETHODCALLTYPE LangChanged() override { Calls += L"C"; }
  void STDMETHODCALLTYPE LangLoaded() override { Calls += L"L"; }
  void STDMETHODCALLTYPE LangApplying() override { Calls += L"A"; }
};

// A form that notes the language change.
class TLangForm : public TCustomForm {
  PLATFORM_CLASS(TLangForm, TCustomForm)
public:
  TLangForm(std::wstring* calls, const wchar_t* mark) : FCalls(calls), FMark(mark) {}

protected:
  void WndProc(TMessage& message) override {
    if (message.Msg == WM_KELP_LANG_CHANGED && message.WParam == 0 && message.LParam == 0)
      *FCalls += FMark;
    inherited::WndProc(message);
  }

private:
  std::wstring* FCalls;
  const wchar_t* FMark;
};

TEST_F(KelpMUI, ListenersAndEveryFormHearEveryLoadInOrder) {
  TOwned<TListener> listener(New<TListener>());
  TOwned<TLangForm> first = MakeOwned<TLangForm>(&listener->Calls, L"F");
  TOwned<TLangForm> second = MakeOwned<TLangForm>(&listener->Calls, L"G");
  LangFile()->Listeners()->Add(static_cast<IKelpLocalizationListener2*>(listener.get()));
  LangFile()->LoadFromFile(L"missing.lng");
  EXPECT_TRUE(LangFile()->IsEmpty());
  LangFile()->Listeners()->Remove(static_cast<IKelpLocalizationListener2*>(listener.get()));
  second.reset();
  LoadLang(L"[S]\r\n");
  EXPECT_EQ(L"LAFGCF", listener->Calls);
}

}  // namespace
