/*
 * Checks TKelpIniFile and its sections in memory and on disk, from parsing and typed values to
 * lookup, change reports, merging and saving. Files are mostly built with NewIni or IniOf,
 * changed, and then compared through ReadString, ReadSectionText or the saved bytes, which covers
 * both the model and its written form. The lookup tests matter most when lines are edited, because
 * the key index and section names must follow each change. Tests on disk declare the TTempDir
 * first, so the folder outlives a file object that may still write when it is destroyed.
 */
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Utils.Strings.h"
#include "TestSupport.h"

#include <functional>
#include <string>

namespace {

using TIni = TOwned<TKelpIniFile>;

// TIni takes ownership of the raw pointer. The object has no file name, so UpdateFile has nowhere
// to write.
TIni NewIni() { return TIni(TKelpIniFile::CreateInMemory()); }

TIni IniOf(const std::wstring& text) {
  TIni ini = NewIni();
  ini->LoadFromString(text);
  return ini;
}

// Gives the low byte first, as UTF-16 little endian needs: "k" becomes 6B 00. The mark is not
// included; callers put "\xFF\xFE" in front themselves.
std::string Utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t ch : text) {
    bytes += static_cast<char>(ch & 0xFF);
    bytes += static_cast<char>(ch >> 8);
  }
  return bytes;
}

// Passes no encoding, so the file's own one is used. The size is handed to the string because
// UTF-16 text is full of zero bytes.
std::string Saved(TKelpIniFile& ini) {
  TMemoryStream stream;
  ini.SaveToStream(stream);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Saving -----------------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, NewObjectSavesAsUtf16WithMarkByteForByte) {
  TTempDir dir;
  TIni ini = NewIni();
  ini->WriteString(L"Main", L"Path", L"C:\\x");
  ini->WriteBool(L"Main", L"On", true);
  ASSERT_TRUE(ini->SaveToFile(dir.File(L"a.ini"), ini->Encoding()));
  std::string bytes = dir.ReadFile(L"a.ini");
  // The text has 27 characters of two bytes each, and the mark adds two: 54 + 2 = 56. The blank
  // line that closes the section is part of the count.
  EXPECT_EQ(56u, bytes.size());
  EXPECT_EQ("\xFF\xFE" + Utf16Bytes(L"[Main]\r\nPath=C:\\x\r\nOn=1\r\n\r\n"), bytes);
}

TEST(KelpFileFormatsINI, EmptySectionsAreNotWritten) {
  TIni ini = NewIni();
  TMemoryStream empty;
  // Writing an empty stream creates the section but leaves no line in it. Such a section exists
  // and makes the file non-empty, yet it is not saved.
  ini->WriteStream(L"Blob", L"Data", empty);
  EXPECT_TRUE(ini->ExistsSection(L"Blob"));
  EXPECT_FALSE(ini->IsEmpty());
  ini->WriteString(L"B", L"k", L"v");
  ini->DeleteKey(L"B", L"k");
  // DeleteKey leaves B behind without lines, so both sections are skipped and only the mark is
  // written.
  EXPECT_EQ("\xFF\xFE", Saved(*ini));
}

// Parsing ----------------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, SameNameSectionsMergeUnderTheFirstName) {
  // Section names match without regard to case. The second header adds its lines to the first
  // section, whose spelling "A" is kept.
  TIni ini = IniOf(L"[A]\r\nx=1\r\n[a]\r\ny=2\r\n");
  ASSERT_EQ(1, ini->GetSectionCount());
  EXPECT_EQ(L"A", ini->GetSectionName(0));
  EXPECT_EQ(L"x=1\r\ny=2\r\n", ini->ReadSectionText(L"a"));
  EXPECT_EQ("\xFF\xFE" + Utf16Bytes(L"[A]\r\nx=1\r\ny=2\r\n\r\n"), Saved(*ini));
}

TEST(KelpFileFormatsINI, SectionNameDropsOnlyFirstAndLastCharacter) {
  // A line that starts with a bracket is a header whatever follows. Cutting the first and last
  // character turns "[Main] ; note" into "Main] ; not", while "[" and "[]" both give an empty name
  // and so merge into one section.
  TIni ini = IniOf(L"[Main] ; note\r\nk=v\r\n[\r\na=1\r\n[]\r\nb=2");
  ASSERT_EQ(2, ini->GetSectionCount());
  EXPECT_EQ(L"Main] ; not", ini->GetSectionName(0));
  EXPECT_EQ(L"", ini->GetSectionName(1));
  EXPECT_EQ(L"a=1\r\nb=2\r\n", ini->ReadSectionText(L""));
}

TEST(KelpFileFormatsINI, LineBreaksAndRawLines) {
  // Mixes a lone CR, a lone LF, CR LF and U+2028 followed by CR LF, which counts as one break.
  // Truly empty lines are dropped, but the line of three blanks is kept.
  std::wstring text = L"lost=1\r\n[S]\n a = b \rk=a=b\x2028\r\nsemi;=1\n\r\n   \r\n#x=2";
  TIni ini = IniOf(text);
  EXPECT_EQ(L" a = b \r\nk=a=b\r\nsemi;=1\r\n   \r\n#x=2\r\n", ini->ReadSectionText(L"S"));
  // Blanks around the separator belong to the key and the value, so the key must be asked for as "
  // a ".
  EXPECT_EQ(L" b ", ini->ReadString(L"S", L" a ", L"-"));
  // Only the first "=" separates, so the rest of the line, "a=b", is the value.
  EXPECT_EQ(L"a=b", ini->ReadString(L"S", L"K", L"-"));
  EXPECT_EQ(L"2", ini->ReadString(L"S", L"#x", L"-"));
  // Lines in front of the first header belong to no section and are lost on loading.
  EXPECT_FALSE(ini->ExistsKey(L"S", L"lost"));
}

TEST(KelpFileFormatsINI, ValueWithLineBreakBecomesItsOwnLineAfterReload) {
  TIni ini = NewIni();
  ini->WriteString(L"S", L"k", L"one\r\ntwo");
  EXPECT_EQ(L"one\r\ntwo", ini->ReadString(L"S", L"k", L""));
  TIni copy = NewIni();
  // In memory the value is one line with a break inside. The copy splits the text anew, so "two"
  // becomes a line of its own and k keeps only "one".
  copy->Assign(ini.get());
  EXPECT_EQ(L"one", copy->ReadString(L"S", L"k", L""));
  EXPECT_EQ(L"k=one\r\ntwo\r\n", copy->ReadSectionText(L"S"));
}

// Typed values -----------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, IntegerParsingFollowsThePlatformRules) {
  // An expected -1 is the default passed below and means that the text was refused. A leading
  // blank is accepted and a trailing one is not. Hex may start with $, 0x or x, and 2147483648 is
  // refused because it is one more than an int32_t can hold.
  struct TCase {
    const wchar_t* Text;
    int32_t Expected;
  } cases[] = {
      {L" 5", 5},      {L"5 ", -1},        {L"$1F", 31},           {L"0x1f", 31},   {L"0X1F", 31},
      {L"x1f", 31},    {L"-12", -12},      {L"+7", 7},             {L"", -1},       {L"2147483647", 2147483647},
      {L"2147483648", -1}, {L"-2147483648", INT32_MIN}, {L"12a", -1}, {L"yes", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    TIni ini = NewIni();
    ini->WriteString(L"S", L"k", c.Text);
    EXPECT_EQ(c.Expected, ini->ReadInteger(L"S", L"k", -1));
  }
}

TEST(KelpFileFormatsINI, BooleansRectanglesAndDefaults) {
  TIni ini = IniOf(L"[S]\r\nyes=yes\r\ntwo=2\r\nzero=0\r\nr=1,2\r\nk=3");
  // Text that is no number yields the default, which is why both defaults are tried on the same
  // key.
  EXPECT_TRUE(ini->ReadBool(L"S", L"yes", true));
  EXPECT_FALSE(ini->ReadBool(L"S", L"yes", false));
  EXPECT_TRUE(ini->ReadBool(L"S", L"two", false));
  EXPECT_FALSE(ini->ReadBool(L"S", L"zero", true));
  EXPECT_TRUE(ini->ReadBool(L"S", L"none", true));
  // The key exists, so the missing third and fourth numbers become 0; the default rectangle is
  // used only when the key is absent.
  RECT r = ini->ReadRectDef(L"S", L"r", RECT{9, 9, 9, 9});
  EXPECT_EQ(1, r.left);
  EXPECT_EQ(2, r.top);
  EXPECT_EQ(0, r.right);
  EXPECT_EQ(0, r.bottom);
  EXPECT_EQ(9, ini->ReadRectDef(L"S", L"none", RECT{9, 9, 9, 9}).left);
  ini->WriteRect(L"S", L"r", RECT{1, -2, 3, 4});
  EXPECT_EQ(L"1,-2,3,4", ini->ReadString(L"S", L"r", L""));
  // A value equal to its default is not stored, and an existing line goes as well: k=3 is removed.
  ini->WriteIntegerDef(L"S", L"k", 5, 5);
  EXPECT_FALSE(ini->ExistsKey(L"S", L"k"));
  ini->WriteBoolDef(L"S", L"b", true, false);
  EXPECT_EQ(L"1", ini->ReadString(L"S", L"b", L""));
}

TEST(KelpFileFormatsINI, StreamsRoundTripAsLowercaseHex) {
  TIni ini = NewIni();
  TMemoryStream source;
  const uint8_t bytes[] = {0xAB, 0x01, 0xFF};
  source.WriteBuffer(bytes, 3);
  ini->WriteStream(L"S", L"data", source);
  // Each byte becomes two lowercase digits, with a leading zero where needed: 01 stays "01".
  EXPECT_EQ(L"ab01ff", ini->ReadString(L"S", L"data", L""));
  TMemoryStream target;
  ASSERT_TRUE(ini->ReadStream(L"S", L"data", target));
  // The target is rewound, so a caller can read from it right away.
  EXPECT_EQ(0, target.Position());
  ASSERT_EQ(3, target.Size());
  EXPECT_EQ(0xFF, static_cast<const uint8_t*>(target.Memory())[2]);
  // Three digits do not make whole bytes, so reading them as a stream fails.
  ini->WriteString(L"S", L"odd", L"abc");
  EXPECT_FALSE(ini->ReadStream(L"S", L"odd", target));
  // The EStreamError raised by the callback does not leave the call; it turns into a false result.
  EXPECT_FALSE(ini->ReadStreamProc(L"S", L"data", [](TStream&) { throw EStreamError(L"x"); }));
  int size = 0;
  EXPECT_TRUE(ini->ReadStreamProc(L"S", L"data", [&](TStream& s) { size = static_cast<int>(s.Size()); }));
  EXPECT_EQ(3, size);
}

// Lookup -----------------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, FirstDuplicateKeyWinsAndWritesKeepHashesCurrent) {
  TIni ini = IniOf(L"[S]\r\nKey=1\r\nkey=2\r\n");
  EXPECT_EQ(L"1", ini->ReadString(L"s", L"KEY", L""));
  // Rewrites the first matching line with the spelling of the call, so Key=1 becomes KEY=3 and the
  // later duplicate stays.
  ini->WriteString(L"S", L"KEY", L"3");
  EXPECT_EQ(L"KEY=3\r\nkey=2\r\n", ini->ReadSectionText(L"S"));
  // A line rewritten from outside gets a new key; the old key's hash must not linger.
  TKelpIniFileSection* section = ini->GetSection(0);
  section->SetString(0, L"other=4");
  EXPECT_EQ(L"4", ini->ReadString(L"S", L"other", L""));
  EXPECT_EQ(L"2", ini->ReadString(L"S", L"key", L""));
  // key=2 was the only line left with this name, so nothing may answer after this.
  EXPECT_TRUE(ini->DeleteKey(L"S", L"KEY"));
  EXPECT_FALSE(ini->ExistsKey(L"S", L"key"));
}

TEST(KelpFileFormatsINI, DeleteSectionAndClearForgetTheLastSection) {
  TIni ini = IniOf(L"[A]\r\nx=1\r\n[B]\r\ny=2");
  // Read first, so that a section remembered from the last lookup would be A, the one deleted
  // next.
  EXPECT_EQ(L"1", ini->ReadString(L"A", L"x", L""));
  EXPECT_TRUE(ini->DeleteSection(L"a"));
  // The first call matched "a" to A, so there is nothing left to delete.
  EXPECT_FALSE(ini->DeleteSection(L"A"));
  EXPECT_EQ(L"-", ini->ReadString(L"A", L"x", L"-"));
  ini->Clear();
  EXPECT_TRUE(ini->IsEmpty());
  EXPECT_EQ(L"-", ini->ReadString(L"B", L"y", L"-"));
}

TEST(KelpFileFormatsINI, SectionsAreFoundByNameAfterRenamesAndRemovals) {
  // Each section holds its own number as the value of k, so a value read later tells which section
  // answered.
  std::wstring text;
  for (int i = 0; i < 5000; ++i)
    text += L"[S" + std::to_wstring(i) + L"]\r\nk=" + std::to_wstring(i) + L"\r\n";
  TIni ini = IniOf(text);
  ASSERT_EQ(5000, ini->GetSectionCount());
  EXPECT_EQ(L"4321", ini->ReadString(L"s4321", L"k", L""));

  ini->GetSection(10)->SetName(L"Renamed");
  // The new name must be found without regard to case, and the old one must stop answering.
  EXPECT_EQ(L"10", ini->ReadString(L"RENAMED", L"k", L""));
  EXPECT_FALSE(ini->ExistsSection(L"S10"));

  // A rename onto a taken name: the first of the two in order answers, the other after it goes.
  ini->GetSection(20)->SetName(L"S30");
  // Two sections are now called S30: the renamed one at index 20 and the original at index 30. The
  // lower index answers, so the value is 20.
  EXPECT_EQ(L"20", ini->ReadString(L"S30", L"k", L""));
  // Deletes only the section that answers; the other one must then be found under the same name.
  EXPECT_TRUE(ini->DeleteSection(L"S30"));
  EXPECT_EQ(L"30", ini->ReadString(L"S30", L"k", L""));
  EXPECT_EQ(4999, ini->GetSectionCount());
}

// The first line of Key as a walk from the top finds it; -1 when there is none.
int32_t FirstLineOf(TKelpIniFileSection& section, const std::wstring& key) {
  for (int32_t i = 0; i < section.Count(); ++i)
    if (kpSameText(section.GetName(i), key))
      return i;
  return -1;
}

// The section's key index must answer as that walk does after every kind of change to the lines.
TEST(KelpFileFormatsINI, KeyLookupFollowsEveryChangeOfTheLines) {
  std::wstring text = L"[S]\r\n";
  for (int i = 0; i < 3000; ++i)
    text += L"k" + std::to_wstring(i % 1000) + L"=" + std::to_wstring(i) + L"\r\n";
  TIni ini = IniOf(text);
  TKelpIniFileSection& section = *ini->GetSection(0);
  // K1 tests a different case, and "new" is absent until a change adds it. The empty key matches a
  // line without a separator, because such a line has an empty name, while "plain" itself is never
  // a name.
  const std::wstring keys[] = {L"k0", L"K1", L"k999", L"k500", L"new", L"plain", L""};
  struct TChange {
    const char* Name;
    std::function<void()> Apply;
  };
  const TChange changes[] = {
      {"nothing", [] {}},
      {"append a second line of a key", [&] { section.Add(L"k0=again"); }},
      {"append a new key", [&] { section.Add(L"new=1"); }},
      {"insert in front", [&] { section.Insert(0, L"k999=front"); }},
      {"delete the first line of a key", [&] { section.Delete(0); }},
      {"rewrite a line with another key", [&] { section.SetString(1, L"k500=moved"); }},
      {"rewrite a line keeping its key", [&] { section.SetString(2, L"K2=same"); }},
      {"a line without a key", [&] { section.Add(L"plain"); }},
      {"sort", [&] { section.Sort(); }},
      {"remove duplicates", [&] { section.RemoveDuplicates(); }},
      {"delete a range", [&] { section.DeleteRange(5, 100); }},
      {"write through the file", [&] { ini->WriteString(L"S", L"k1", L"written"); }},
      {"delete through the file", [&] { ini->DeleteKey(L"S", L"k999"); }},
      {"replace the text", [&] { section.SetText(L"k1=a\r\nK1=b\r\nnew=c\r\n"); }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    change.Apply();
    // All keys are looked up after each change, so an index exists before the next change and has
    // to follow it.
    for (const std::wstring& key : keys) {
      SCOPED_TRACE(key);
      int32_t index = -1;
      const bool found = section.FindKey(key, index);
      const int32_t expected = FirstLineOf(section, key);
      EXPECT_EQ(expected >= 0, found);
      // The index is compared only for a key that was found.
      if (found) {
        EXPECT_EQ(expected, index);
      }
    }
  }
}

// A listener told of an added line already finds it by its key.
TEST(KelpFileFormatsINI, AChangeListenerFindsTheLineJustAdded) {
  TIni ini = IniOf(L"[S]\r\na=1\r\n");
  EXPECT_EQ(L"1", ini->ReadString(L"S", L"a", L""));  // the index exists from here on
  struct TReader {
    TKelpIniFile* Ini;
    std::wstring Seen;
    // Reads from inside the notification, so the line must already be in the index when OnChanged
    // fires.
    void Changed(TObject*) { Seen = Ini->ReadString(L"S", L"b", L"-"); }
  } reader{ini.get(), L""};
  ini->OnChanged = TNotifyEvent::Bind<&TReader::Changed>(&reader);
  ini->GetSection(0)->Add(L"b=2");
  EXPECT_EQ(L"2", reader.Seen);
  ini->GetSection(0)->SetString(1, L"B=3");
  EXPECT_EQ(L"3", reader.Seen);
}

TEST(KelpFileFormatsINI, ReadKeysAppendsOnlyNamedLines) {
  TIni ini = IniOf(L"[S]\r\na=1\r\nplain\r\n=x\r\nb=2");
  TOwned<TKelpStringList> keys(New<TKelpStringList>());
  keys->Add(L"kept");
  // Appends to the list without clearing it, so "kept" stays. "plain" and "=x" have no name and
  // are passed over.
  ini->ReadKeys(L"S", *keys);
  EXPECT_EQ(L"kept\r\na\r\nb\r\n", keys->GetText());
}

// Change reporting -------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, ChangesFireOnceOutsideUpdates) {
  struct TCounter {
    int Count = 0;
    void Changed(TObject*) { ++Count; }
  } counter;
  TIni ini = NewIni();
  ini->OnChanged = TNotifyEvent::Bind<&TCounter::Changed>(&counter);
  ini->WriteString(L"S", L"k", L"v");
  EXPECT_EQ(1, counter.Count);
  // Loading replaces the whole document but counts as one change.
  ini->LoadFromString(L"[A]\r\na=1\r\nb=2");
  EXPECT_EQ(2, counter.Count);
  ini->BeginUpdate();
  // The load dropped section S, so this creates it again. Together with the deletion below it is
  // reported once, at EndUpdate.
  ini->WriteString(L"S", L"k", L"v");
  ini->DeleteKey(L"A", L"a");
  EXPECT_EQ(2, counter.Count);
  ini->EndUpdate();
  EXPECT_EQ(3, counter.Count);
  EXPECT_TRUE(ini->Modified());
  // The freed section tells nobody; the deletion itself is the one change.
  EXPECT_TRUE(ini->DeleteSection(L"A"));
  EXPECT_EQ(4, counter.Count);
}

// A change handler that counts its calls and raises EAbort with Text.
struct TRaisingHandler {
  std::wstring Text;
  int Count = 0;
  void Changed(TObject*) {
    // Counts before raising, so calls that end in an exception are included.
    ++Count;
    throw EAbort(Text);
  }
};

// A handler that raises reaches the caller of the change, and the update it ended is closed: the
// next change is reported again.
TEST(KelpFileFormatsINI, ARaisingChangeHandlerReachesTheCaller) {
  TRaisingHandler raiser{L"handler"};
  TIni ini = NewIni();
  ini->OnChanged = TNotifyEvent::Bind<&TRaisingHandler::Changed>(&raiser);
  EXPECT_THROW_MSG(ini->WriteString(L"S", L"k", L"v"), EAbort, L"handler");
  // The value is stored before the handler runs, and an exception from the handler does not undo
  // it.
  EXPECT_EQ(L"v", ini->ReadString(L"S", L"k", L""));
  EXPECT_THROW_MSG(ini->LoadFromString(L"[A]\r\na=1"), EAbort, L"handler");
  EXPECT_THROW_MSG(ini->Clear(), EAbort, L"handler");
  // One call each for the write, the load and the clear. Had an exception left an update open, the
  // later changes would not have been reported.
  EXPECT_EQ(3, raiser.Count);
  EXPECT_THROW_MSG(ini->WriteSectionText(L"B", L"x=1"), EAbort, L"handler");
  ini.reset();  // freeing the sections reports nothing, so nothing raises where it cannot
  EXPECT_EQ(4, raiser.Count);
}

TEST(KelpFileFormatsINI, ARaisingSectionHandlerReachesTheCallerOnce) {
  TRaisingHandler raiser{L"section"};
  TOwned<TKelpIniFileSection> section(New<TKelpIniFileSection>());
  // The section belongs to no file here, so its own OnChange is the only handler involved.
  section->OnChange = TNotifyEvent::Bind<&TRaisingHandler::Changed>(&raiser);
  EXPECT_THROW_MSG(section->Add(L"a=1"), EAbort, L"section");
  EXPECT_THROW_MSG(section->SetText(L"b=2\r\nc=3"), EAbort, L"section");
  // Replacing the text with two lines reports once, not once for each line.
  EXPECT_EQ(2, raiser.Count);
  EXPECT_EQ(L"2", section->ReadString(L"b", L""));
}

// Whole documents --------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, MergeAddsWhatIsMissingAndOverwritesOnlyWhenAsked) {
  TIni source = IniOf(L"[S]\r\nk=src\r\nnew=1\r\nraw\r\n[T]\r\nline\r\nt=2");
  TIni kept = IniOf(L"[S]\r\nk=mine");
  // In a section that both files have, only lines with a key are taken over, so "raw" is left out.
  // T is missing in the target and is copied whole, including its keyless "line".
  kept->Merge(*source, false);
  EXPECT_EQ(L"k=mine\r\nnew=1\r\n", kept->ReadSectionText(L"S"));
  EXPECT_EQ(L"line\r\nt=2\r\n", kept->ReadSectionText(L"T"));
  TIni taken = IniOf(L"[S]\r\nk=mine");
  // With true the source wins for a key that both files have.
  taken->Merge(*source, true);
  EXPECT_EQ(L"src", taken->ReadString(L"S", L"k", L""));
}

TEST(KelpFileFormatsINI, AssignCopiesAndAssignOfItselfKeepsEverything) {
  TIni ini = IniOf(L"[S]\r\na=1\r\nb=2");
  // Must not empty the file before reading from it, since source and target are the same object.
  ini->Assign(ini.get());
  EXPECT_EQ(L"a=1\r\nb=2\r\n", ini->ReadSectionText(L"S"));
  TIni copy = NewIni();
  copy->Assign(ini.get());
  EXPECT_TRUE(copy->Equals(ini.get()));
  // A file created in memory uses UTF-16, and so does its copy.
  EXPECT_EQ(TEncoding::Unicode(), copy->Encoding());
  // Equality depends on the order of the lines, not only on the keys and values.
  TIni reordered = IniOf(L"[S]\r\nb=2\r\na=1");
  EXPECT_FALSE(reordered->Equals(ini.get()));
  TOwned<TKelpStringList> other(New<TKelpStringList>());
  EXPECT_FALSE(ini->Equals(other.get()));
  // Null empties the file, unlike TKelpStringList, which keeps its lines when assigned null.
  copy->Assign(nullptr);
  EXPECT_TRUE(copy->IsEmpty());
}

// Files ------------------------------------------------------------------------------------------

TEST(KelpFileFormatsINI, BoundFileKeepsItsEncoding) {
  TTempDir dir;
  std::wstring utf8 = dir.WriteFile(L"u.ini", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\n");
  {
    // With true the file is written back when the object is destroyed. The inner block ends before
    // the bytes are read, so the change must be on disk by then.
    TOwned<TKelpIniFile> ini(New<TKelpIniFile>(utf8, true));
    EXPECT_FALSE(ini->Modified());
    EXPECT_EQ(L"\u00E9", ini->ReadString(L"S", L"k", L""));
    ini->WriteString(L"S", L"n", L"1");
  }
  // The UTF-8 mark is kept, and saving adds the blank line that closes the section.
  EXPECT_EQ("\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\nn=1\r\n\r\n", dir.ReadFile(L"u.ini"));

  // A file without a mark is read as ANSI and must be written back without one.
  std::wstring ansi = dir.WriteFile(L"a.ini", "[S]\r\nk=v\r\n");
  // This object does not save on destruction, so the test calls UpdateFile itself.
  TOwned<TKelpIniFile> ini(New<TKelpIniFile>(ansi, false));
  ini->WriteString(L"S", L"n", L"1");
  ASSERT_TRUE(ini->UpdateFile());
  EXPECT_FALSE(ini->Modified());
  EXPECT_EQ("[S]\r\nk=v\r\nn=1\r\n\r\n", dir.ReadFile(L"a.ini"));
}

TEST(KelpFileFormatsINI, AnsiFileThatCannotHoldTheTextIsSavedAsUtf8) {
  TTempDir dir;
  std::wstring name = dir.WriteFile(L"a.ini", "[S]\r\nk=v\r\n");
  TOwned<TKelpIniFile> ini(New<TKelpIniFile>(name, false));
  // A multi-byte code page such as UTF-8 could hold the text, and the fallback would then not be
  // reached.
  if (!TEncoding::ANSI()->IsSingleByte())
    GTEST_SKIP() << "the ANSI code page here holds every character";
  // One Cyrillic and one Chinese character, which no single-byte code page holds together.
  ini->WriteString(L"S", L"n", L"\u0416\u4E2D");
  ASSERT_TRUE(ini->UpdateFile());
  // The whole file changes to UTF-8 and gains the mark, without which a later load would take it
  // for ANSI.
  EXPECT_EQ("\xEF\xBB\xBF[S]\r\nk=v\r\nn=\xD0\x96\xE4\xB8\xAD\r\n\r\n", dir.ReadFile(L"a.ini"));
}

TEST(KelpFileFormatsINI, UpdateFileWritesOnlyWhatIsModifiedAndBound) {
  TTempDir dir;
  TIni memory = NewIni();
  memory->WriteString(L"S", L"k", L"v");
  // The object is modified but has no file name, so there is nothing to write to and the result is
  // false.
  EXPECT_FALSE(memory->UpdateFile());

  std::wstring name = dir.WriteFile(L"b.ini", "[S]\r\nk=v\r\n");
  TOwned<TKelpIniFile> ini(New<TKelpIniFile>(name, false));
  // Changes the file behind the object's back, so a needless write would show up as lost text.
  dir.WriteFile(L"b.ini", "changed");
  // Nothing is modified, so the call succeeds without touching the disk and "changed" survives.
  EXPECT_TRUE(ini->UpdateFile());
  EXPECT_EQ("changed", dir.ReadFile(L"b.ini"));
}

TEST(KelpFileFormatsINI, FailingSaveKeepsModified) {
  TTempDir dir;
  std::wstring name = dir.WriteFile(L"c.ini", "[S]\r\nk=v\r\n");
  TOwned<TKelpIniFile> ini(New<TKelpIniFile>(name, false));
  ini->WriteString(L"S", L"k", L"w");
  // A folder of that name cannot be created as a file.
  ini->SetFileName(dir.File(L"missing\\c.ini"));
  // The folder "missing" does not exist, so no file can be created in it. Modified has to stay
  // set, or the unsaved change would be forgotten.
  EXPECT_FALSE(ini->UpdateFile());
  EXPECT_TRUE(ini->Modified());
  // The name now points to the temporary folder itself, which a file cannot replace.
  ini->SetFileName(dir.Path());
  EXPECT_FALSE(ini->UpdateFile());
  EXPECT_TRUE(ini->Modified());
}

TEST(KelpFileFormatsINI, MissingFileLoadsEmptyAndUnmodified) {
  TTempDir dir;
  // A missing file is no error: the object starts empty and unmodified and keeps the name it was
  // given.
  TOwned<TKelpIniFile> ini(New<TKelpIniFile>(dir.File(L"none.ini"), false));
  EXPECT_TRUE(ini->IsEmpty());
  EXPECT_FALSE(ini->Modified());
  EXPECT_EQ(dir.File(L"none.ini"), ini->FileName());
}

// Windows refuses to replace a read-only or hidden file (Wine does not), so saving clears the
// attributes first: the saved file has none of them left.
TEST(KelpFileFormatsINI, ReadOnlyAndHiddenFilesAreReplacedWithTheirAttributesCleared) {
  TTempDir dir;
  for (DWORD attributes : {DWORD(FILE_ATTRIBUTE_READONLY), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)}) {
    SCOPED_TRACE(attributes);
    std::wstring name = dir.WriteFile(L"r.ini", "old");
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), attributes));
    // Confirms that the attributes really took hold; otherwise the save below would prove nothing.
    ASSERT_EQ(attributes, GetFileAttributesW(name.c_str()) & attributes);
    TIni ini = NewIni();
    ini->WriteString(L"S", L"k", L"v");
    // The encoding passed here overrides the object's own UTF-16, so the UTF-8 mark is expected in
    // the bytes. The second pass writes the same file name again, which relies on this save having
    // cleared the read-only attribute.
    EXPECT_TRUE(ini->SaveToFile(name, TEncoding::UTF8()));
    EXPECT_EQ("\xEF\xBB\xBF[S]\r\nk=v\r\n\r\n", dir.ReadFile(L"r.ini"));
    EXPECT_EQ(0u, GetFileAttributesW(name.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  }
}

}  // namespace
