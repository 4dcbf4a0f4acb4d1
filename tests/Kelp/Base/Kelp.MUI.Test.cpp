/*
 * Checks how language files are loaded, how texts are looked up in them and who is told about a
 * load. Most tests write .lng files into a fresh folder or pass text through LoadLang, then read
 * the result back with LangGet or from the object LangFile() returns. That object, the languages
 * folder and the fallback code page are shared by the whole process, so the KelpMUI fixture puts
 * them back after each test. The icon tests build their own .ico data in memory, and the last test
 * logs listener calls and form messages into one string to compare their order.
 */
#include "Kelp.MUI.h"

#include "Platform.Forms.h"
#include "Kelp.Utils.Encodings.h"
#include "Kelp.Utils.Strings.h"
#include "TestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

// Feeds the text as UTF-16 with its byte order mark, so what a test reads back does not depend on
// the ANSI code page.
void LoadLang(const std::wstring& text) {
  TMemoryStream stream;
  stream.WriteBuffer("\xFF\xFE", 2);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size() * 2));
  // Writing leaves the position at the end of the stream; without the rewind the load would find
  // nothing to read.
  stream.SetPosition(0);
  LangFile()->LoadFromStream(stream);
}

// Points the languages folder at a fresh folder and restores the process state afterwards.
class KelpMUI : public ::testing::Test {
protected:
  TTempDir Dir;
  // The member initialisers run before SetUp, so they hold the values from before the folder is
  // replaced.
  std::wstring SavedFolder = LangsFolder();
  int32_t SavedCodePage = TKelpEncodings::FallbackCodePage();

  void SetUp() override { SetLangsFolder(Dir.Path()); }
  void TearDown() override {
    SetLangsFolder(SavedFolder);
    TKelpEncodings::SetFallbackCodePage(SavedCodePage);
    // The language object outlives the test, so its texts and file name would otherwise show up in
    // the next one.
    LangFile()->Clear();
    LangFile()->SetFileName(L"");
  }
};

// german.lng has only A1, so A2 and the whole section Only must come from english.lng. A9 is in
// neither file and yields the caller's default. Filling the gaps must not mark the object as
// modified.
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

// A1 exists only in english.lng, so the default shows that nothing was merged into the Russian
// file, even with its name in capitals. The second load must also drop A2 from the first.
TEST_F(KelpMUI, EnglishAndRussianMergeNothing) {
  Dir.WriteFile(L"english.lng", "[Common]\r\nA1=Backup\r\n");
  Dir.WriteFile(L"RUSSIAN.LNG", "[Common]\r\nA2=x\r\n");
  LangFile()->LoadFromFile(L"RUSSIAN.LNG");
  EXPECT_EQ(L"-", LangGet(L"Common", L"A1", L"-"));
  LangFile()->LoadFromFile(L"english.lng");
  EXPECT_EQ(L"-", LangGet(L"Common", L"A2", L"-"));
  EXPECT_EQ(L"Backup", LangGet(L"Common", L"A1", L"-"));
}

// The doubled backslash in the literal puts a backslash and an n into the file. Both ways of
// reading must turn these into CR LF.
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
    // Starts each case from a value that no row expects, so a rejected entry must actively reset
    // the page to 0 instead of leaving the old one.
    TKelpEncodings::SetFallbackCodePage(1250);
    LoadLang(L"[File]\r\nANSICP=" + std::wstring(c.Value) + L"\r\n");
    EXPECT_EQ(c.Expected, TKelpEncodings::FallbackCodePage());
  }
}

// x.lng has no section S, so k can only come from english.lng. Its single byte C6 must give one
// character; a missing key would give the empty default.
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

  // Item indexes count from zero, so i[1] replaces "two" and the neighbours stay. The line break
  // inside the new text makes three items read as four lines.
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
  // A value that is no number reads as 0.
  EXPECT_EQ(0, info.VersionId);
  ini->Clear();
  TKelpLocalizationInfo empty;
  // Even an emptied file counts as success; the fields just stay empty or zero.
  EXPECT_TRUE(LangGetInfo(*ini, empty));
  EXPECT_EQ(L"", empty.Name);
  EXPECT_EQ(0, empty.LangId);
}

// An .ico file of 32-bit bitmap entries, one of each size, every pixel opaque Bgra, as the
// hexadecimal text that a language file's File/Icon holds.
std::wstring IconHex(std::initializer_list<int> sizes, uint32_t bgra) {
  std::string bytes;
  // Appends the lowest count bytes of the value, low byte first, as the icon format stores its
  // numbers.
  const auto put = [&bytes](uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
      bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // A 40-byte header, four bytes per pixel and a one-bit mask whose rows are padded to 32 bits.
  // Size 16 gives 40 + 1024 + 64 = 1128 bytes, size 32 gives 4264.
  const auto imageSize = [](int size) { return 40 + size * size * 4 + size * ((size + 31) / 32 * 4); };
  put(0, 2);
  put(1, 2);
  put(static_cast<uint32_t>(sizes.size()), 2);
  // Images follow the 6-byte header and a 16-byte entry for each size. With sizes 32 and 16 the
  // first starts at 38 and the second at 38 + 4264 = 4302.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (int size : sizes) {
    put(static_cast<uint32_t>(size), 1);
    put(static_cast<uint32_t>(size), 1);
    put(0, 2);
    put(1, 2);
    put(32, 2);
    put(static_cast<uint32_t>(imageSize(size)), 4);
    put(offset, 4);
    offset += static_cast<uint32_t>(imageSize(size));
  }
  for (int size : sizes) {
    // The height is doubled because the bitmap in an icon counts the colour rows and the mask rows
    // together.
    for (uint32_t value : {40u, static_cast<uint32_t>(size), static_cast<uint32_t>(2 * size)})
      put(value, 4);
    put(1, 2);
    put(32, 2);
    for (int i = 0; i < 6; ++i)
      put(0, 4);
    for (int i = 0; i < size * size; ++i)
      put(bgra, 4);
    // A mask of zero bits hides no pixel.
    bytes.append(static_cast<size_t>(size * ((size + 31) / 32 * 4)), '\0');
  }
  static const char digits[] = "0123456789abcdef";
  std::wstring hex;
  for (unsigned char c : bytes) {
    hex.push_back(static_cast<wchar_t>(digits[c >> 4]));
    hex.push_back(static_cast<wchar_t>(digits[c & 15]));
  }
  return hex;
}

// One icon object serves file after file: each file's flag is its own, at the size asked for, and
// a file without a usable flag leaves it empty rather than showing the one before.
TEST_F(KelpMUI, TheInfoBringsTheFlagAtTheSizeAskedFor) {
  // The larger size comes first, so getting 16 shows a choice by size and not simply the first
  // entry.
  const std::wstring flag = IconHex({32, 16}, 0xFF0000CC);
  TIcon icon;
  icon.SetSize(16, 16);
  // The damaged row keeps 120 digits, that is 60 bytes: the full 38-byte directory but only 22
  // bytes of the first image.
  struct TRow {
    const char* Why;
    std::wstring Icon;  // the File/Icon line, none when empty
    int Size;           // 0: no icon
  } rows[] = {
      {"two sizes, the one asked for taken", L"Icon=" + flag, 16},
      {"damaged data after a good flag", L"Icon=" + flag.substr(0, 120), 0},
      {"a good flag again", L"Icon=" + flag, 16},
      {"no key", L"", 0},
      {"no hexadecimal text", L"Icon=zz", 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
    ini->LoadFromString(L"[File]\r\nName=Deutsch\r\nLangId=1031\r\n" + row.Icon + L"\r\n");
    TKelpLocalizationInfo info;
    EXPECT_TRUE(LangGetInfo(*ini, info, icon));
    EXPECT_EQ(L"Deutsch", info.Name);
    EXPECT_EQ(1031, info.LangId);
    EXPECT_EQ(row.Size == 0, icon.Empty());
    if (row.Size != 0) {
      EXPECT_EQ(row.Size, icon.Width());
      EXPECT_EQ(row.Size, icon.Height());
    }
  }
  TIcon largest;
  TOwned<TKelpIniFile> ini(TKelpIniFile::CreateInMemory());
  ini->LoadFromString(L"[File]\r\nIcon=" + flag + L"\r\n");
  TKelpLocalizationInfo info;
  LangGetInfo(*ini, info, largest);
  EXPECT_EQ(32, largest.Width()) << "without a size the largest entry";
}

TEST_F(KelpMUI, NeverWritesTheFileBack) {
  std::wstring name = Dir.WriteFile(L"english.lng", "[S]\r\nk=v\r\n");
  {
    // The inner block destroys the object before the file is compared, so a save on destruction
    // would be noticed as well.
    TOwned<TKelpLocalization> lang(New<TKelpLocalization>(std::wstring(), true));
    EXPECT_FALSE(lang->AutoSave());
    lang->LoadFromFile(L"english.lng");
    lang->WriteString(L"S", L"k", L"changed");
  }
  EXPECT_EQ("[S]\r\nk=v\r\n", Dir.ReadFile(L"english.lng"));
}

// Logs one letter per call: L for loaded, A for applying, C for changed.
class TLocalizationListener : public TKelpUnknownObject, public IKelpLocalizationListener2, public IKelpLocalizationListener3 {
  PLATFORM_CLASS(TLocalizationListener, TKelpUnknownObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  std::wstring Calls;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    // Both ids are answered with the IKelpLocalizationListener2 base; IKelpLocalizationListener3
    // is a separate base and needs its own pointer.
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
  // Not owned: the string belongs to the listener, which must outlive the form.
  std::wstring* FCalls;
  const wchar_t* FMark;
};

TEST_F(KelpMUI, ListenersAndEveryFormHearEveryLoadInOrder) {
  TOwned<TLocalizationListener> listener(New<TLocalizationListener>());
  TOwned<TLangForm> first = MakeOwned<TLangForm>(&listener->Calls, L"F");
  TOwned<TLangForm> second = MakeOwned<TLangForm>(&listener->Calls, L"G");
  LangFile()->Listeners()->Add(static_cast<IKelpLocalizationListener2*>(listener.get()));
  // Neither this file nor english.lng exists in the fresh folder, yet a load that leaves the
  // object empty must still be announced.
  LangFile()->LoadFromFile(L"missing.lng");
  EXPECT_TRUE(LangFile()->IsEmpty());
  LangFile()->Listeners()->Remove(static_cast<IKelpLocalizationListener2*>(listener.get()));
  second.reset();
  LoadLang(L"[S]\r\n");
  // The first load gives LAFGC: loaded, applying, both forms in order of creation, changed. By the
  // second load the listener is removed and the second form destroyed, so only F is added.
  EXPECT_EQ(L"LAFGCF", listener->Calls);
}

}  // namespace
