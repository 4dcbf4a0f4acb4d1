/*
 * Checks how TKelpStringList splits and joins text, looks up names, guards its indexes, grows,
 * drops duplicates, streams, sorts and copies. A typical test fills a list, changes it and
 * compares the strings that Lines reads back with a literal vector. Sorting, copying and removing
 * duplicates are also checked against the object pointers attached to the lines, because a string
 * and its object must move together. Whether a sort goes to the thread pool is seen through a
 * TPoolSpy that is alive while the list sorts.
 */
#include "Kelp.Classes.StringList.h"
#include "Kelp.Threading.Sorting.h"
#include "Kelp.Utils.Strings.h"

#include "Kelp/Base/ThreadPoolTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the strings without the breaks that GetText adds, so a stray CR left at the end of a line
// shows up in the comparison.
std::vector<std::wstring> Lines(const TKelpStringList& list) {
  std::vector<std::wstring> lines;
  for (int32_t i = 0; i < list.Count(); ++i)
    lines.push_back(list.GetString(i));
  return lines;
}

using TLines = std::vector<std::wstring>;

TEST(KelpClassesStringList, TextSplitsAtEveryKindOfBreak) {
  struct TRow {
    const char* Name;
    std::wstring Text;
    TLines Expected;
  };
  // A break ends a line and does not start another one. So "a\r\nb\r\n" and "a\r\nb" both give two
  // lines, and a lone CR LF gives one empty line while empty text gives none.
  const TRow rows[] = {
      {"CR LF between and after", L"a\r\nb\r\n", {L"a", L"b"}},
      {"CR LF between", L"a\r\nb", {L"a", L"b"}},
      {"one line ending with CR LF", L"a\r\n", {L"a"}},
      {"a lone CR LF is one empty line", L"\r\n", {L""}},
      {"empty text", L"", {}},
      {"lone CR and lone LF", L"a\rb\nc", {L"a", L"b", L"c"}},
      {"line separator", L"x\u2028y", {L"x", L"y"}},
      // U+2028 followed by CR LF is still one break.
      {"line separator then CR LF", L"x\u2028\r\ny", {L"x", L"y"}},
      // LF then CR is two breaks with an empty line between.
      {"LF CR", L"a\n\rb", {L"a", L"", L"b"}},
  };
  // One list serves all rows, so SetText must replace the former lines; the empty text row would
  // fail if anything were left over.
  TKelpStringList list;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    list.SetText(row.Text);
    EXPECT_EQ(row.Expected, Lines(list));
  }
  list.SetText(L"a\r\nb\r\n");
  EXPECT_EQ(L"a\r\nb\r\n", list.GetText());
  // The delimiter stands only between lines, whereas GetText also ends the last line with CR LF.
  EXPECT_EQ(L"a;b", list.GetDelimitedText(L";", false));
}

TEST(KelpClassesStringList, ValuesByNameTheLastLineWins) {
  TKelpStringList list;
  list.Add(L"A=1");
  list.Add(L"a=2");
  // Names match without regard to case by default and the search runs from the end, so "A" finds
  // a=2 at index 1 before A=1 at index 0.
  EXPECT_EQ(L"2", list.GetValue(L"A"));
  EXPECT_EQ(1, list.IndexOf(L"a=2"));
  EXPECT_EQ(1, list.IndexOfName(L"A"));
  EXPECT_EQ(L"", list.GetValue(L"missing"));

  // Rewrites the same line that GetValue reads, including the spelling of its name: a=2 becomes
  // A=3 and the first line stays.
  list.SetValue(L"A", L"3");
  EXPECT_EQ((TLines{L"A=1", L"A=3"}), Lines(list));
  list.SetValue(L"K", L"v");
  EXPECT_EQ(L"K=v", list.GetString(2));
  // An empty value is still stored as a line; it neither removes nor skips the name.
  list.SetValue(L"E", L"");
  EXPECT_EQ(L"E=", list.GetString(3));

  list.Add(L"no separator");
  EXPECT_EQ(L"", list.GetName(4));
  EXPECT_EQ(L"no separator", list.GetValueFromIndex(4));
  EXPECT_EQ(L"A", list.GetName(0));
  EXPECT_EQ(L"1", list.GetValueFromIndex(0));

  // With case respected a=2 no longer matches "A", so the search goes on to index 0 and yields 1.
  TKelpStringList exact;
  exact.SetIgnoreCase(false);
  exact.Add(L"A=1");
  exact.Add(L"a=2");
  EXPECT_EQ(L"1", exact.GetValue(L"A"));
}

TEST(KelpClassesStringList, OutOfRangeIndexesChangeNothing) {
  TKelpStringList list;
  list.Add(L"a");
  // Valid insert positions run from 0 to Count, where Count appends. With one line, position 2 is
  // already outside and is ignored.
  list.Insert(list.Count() + 1, L"x");
  list.Insert(-1, L"x");
  EXPECT_EQ(1, list.Count());
  EXPECT_FALSE(list.Delete(list.Count()));
  // A range that reaches past the end is refused whole, not cut to fit, and an empty range reports
  // false as well.
  EXPECT_FALSE(list.DeleteRange(0, 2));
  EXPECT_FALSE(list.DeleteRange(0, 0));
  EXPECT_EQ(L"", list.GetString(5));
  EXPECT_EQ(nullptr, list.GetObject(-1));
  list.SetString(3, L"x");
  EXPECT_EQ((TLines{L"a"}), Lines(list));

  list.Insert(0, L"first");
  list.Insert(2, L"last");
  EXPECT_EQ((TLines{L"first", L"a", L"last"}), Lines(list));
  EXPECT_TRUE(list.DeleteRange(0, 2));
  EXPECT_EQ((TLines{L"last"}), Lines(list));
}

TEST(KelpClassesStringList, GrowsByTheStepsOfItsSize) {
  TKelpStringList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 100; ++i) {
    int32_t before = list.Capacity();
    list.Add(L"x");
    if (list.Capacity() != before)
      capacities.push_back(list.Capacity());
  }
  // The steps are 4 up to a capacity of 12, then 16 up to 76, then a quarter of the current
  // capacity rounded down: 76 + 19 = 95 and 95 + 23 = 118.
  EXPECT_EQ((std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}), capacities);
  list.Clear();
  EXPECT_EQ(0, list.Capacity());
}

TEST(KelpClassesStringList, RemoveDuplicatesKeepsTheLastOccurrence) {
  TKelpStringList list;
  TObject marks[5];
  int index = 0;
  for (const wchar_t* s : {L"b", L"a", L"B", L"c", L"a"})
    list.Add(s, &marks[index++]);
  // Case is ignored here: "b" at 0 gives way to "B" at 2, and "a" at 1 to "a" at 4, which leaves
  // indexes 2, 3 and 4 in their old order.
  list.RemoveDuplicates();
  EXPECT_EQ((TLines{L"B", L"c", L"a"}), Lines(list));
  // Each survivor keeps its own object.
  EXPECT_EQ(&marks[2], list.GetObject(0));
  EXPECT_EQ(&marks[3], list.GetObject(1));
  EXPECT_EQ(&marks[4], list.GetObject(2));
}

TEST(KelpClassesStringList, SaveWritesTheMarkThenTheText) {
  TKelpStringList list;
  list.Add(L"a");
  list.Add(L"b");
  TMemoryStream stream;
  list.SaveToStream(stream);
  // The length is explicit because the bytes contain zeros: 2 for the mark and 6 for each line
  // make 14. The literal is split after \xFE because the following "a" would otherwise be read as
  // another hex digit.
  EXPECT_EQ(std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0", 14),
            std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())));

  TMemoryStream utf8;
  list.SetText(L"\u00E9");
  list.SaveToStream(utf8, TEncoding::UTF8());
  EXPECT_EQ("\xEF\xBB\xBF\xC3\xA9\r\n",
            std::string(static_cast<const char*>(utf8.Memory()), static_cast<size_t>(utf8.Size())));

  utf8.SetPosition(0);
  TKelpStringList loaded;
  // No encoding is passed, so the mark at the start must tell the loader that the two bytes C3 A9
  // are one character.
  loaded.LoadFromStream(utf8);
  EXPECT_EQ((TLines{L"\u00E9"}), Lines(loaded));
}

TEST(KelpClassesStringList, SortsByLocaleAndNaturalOrder) {
  TKelpStringList list;
  list.SetText(L"file10\nfile9\nFile1\n");
  list.SortLogical();
  EXPECT_EQ((TLines{L"File1", L"file9", L"file10"}), Lines(list));
  // Here digits compare one by one instead of as a number, so "file10" comes before "file9" and
  // moves to index 1.
  list.Sort();
  EXPECT_EQ(L"file10", list.GetString(1));

  // Objects travel with their lines.
  TKelpStringList big;
  std::mt19937 random(20240611);
  SCOPED_TRACE("seed 20240611");
  std::vector<int> keys;
  for (int i = 0; i < 1500; ++i) {
    int key = static_cast<int>(random() % 100000);
    keys.push_back(key);
    // The object is only a number in pointer form and must not be dereferenced. Adding 1 keeps key
    // 0 from becoming a null object.
    big.Add(L"n" + std::to_wstring(key), reinterpret_cast<TObject*>(static_cast<intptr_t>(key + 1)));
  }
  big.SortLogical();
  // All lines share the prefix "n", so natural order equals numeric order. Equal keys carry equal
  // objects, so the order among duplicates cannot matter.
  std::sort(keys.begin(), keys.end());
  for (int32_t i = 0; i < big.Count(); ++i) {
    ASSERT_EQ(L"n" + std::to_wstring(keys[i]), big.GetString(i));
    ASSERT_EQ(keys[i] + 1, static_cast<int>(reinterpret_cast<intptr_t>(big.GetObject(i))));
  }
}

TEST(KelpClassesStringList, OnlyLargeListsSortOnThePool) {
  struct TRow {
    const char* Name;
    int Lines;
    bool Logical;
    bool Pooled;
  };
  const TRow rows[] = {
      {"50 lines", 50, false, false},
      {"1000 lines in natural order", 1000, true, false},
      {"1001 lines in natural order", 1001, true, true},
      {"1001 lines in locale order", 1001, false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPoolSpy spy;
    TKelpStringList list;
    // Adding in descending order gives the sort real work, and the stored number lets the last
    // loop prove that each object stayed with its line.
    for (int i = row.Lines; i > 0; --i)
      list.Add(L"n" + std::to_wstring(i), reinterpret_cast<TObject*>(static_cast<intptr_t>(i)));
    if (row.Logical)
      list.SortLogical();
    else
      list.Sort();
    EXPECT_EQ(row.Pooled, spy.Calls() > 0);
    for (int32_t i = 1; i < list.Count(); ++i) {
      const std::wstring left = list.GetString(i - 1);
      const std::wstring right = list.GetString(i);
      ASSERT_LE(row.Logical ? kpLogicalCompare(left, right, true) : kpCompareStrings(left, right, false), 0) << i;
    }
    for (int32_t i = 0; i < list.Count(); ++i)
      ASSERT_EQ(L"n" + std::to_wstring(reinterpret_cast<intptr_t>(list.GetObject(i))), list.GetString(i));
  }
}

TEST(KelpClassesStringList, AssignCopiesLinesWithTheirObjects) {
  TKelpStringList source;
  TObject marker;
  source.Add(L"x", &marker);
  TKelpStringList target;
  target.Add(L"old");
  // Assign replaces the lines, so "old" must be gone, and it copies the object pointer, not the
  // object.
  target.Assign(&source);
  EXPECT_EQ((TLines{L"x"}), Lines(target));
  EXPECT_EQ(&marker, target.GetObject(0));
  // Any other source leaves the list as it is; copying into a foreign class is refused.
  target.Assign(nullptr);
  EXPECT_EQ((TLines{L"x"}), Lines(target));
  TOwned<TPersistent> foreign = MakeOwned<TPersistent>();
  EXPECT_THROW(foreign->Assign(&source), EConvertError);
}

}  // namespace
