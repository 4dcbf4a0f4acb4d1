/*
 * Runs text through the importer and compares the resulting blocks with what each input should
 * produce. Most tests are tables: Import fills a list from a string and a set of switches, and
 * CheckImports compares the compact description of that list with the expected one. The blocks
 * point into the source string instead of holding copies, so the later tests check addresses,
 * lengths and gapless coverage directly on the list. The last test calls the e-mail check on its
 * own, without an import.
 */
#include "Kelp.Graphics.TextLayout.Importer.h"

#include "TestSupport.h"
#include "TextLayoutTestSupport.h"

namespace {

// The switches are positional, so a lone `true` in fifth place means escaped line breaks.
// Settings(false) turns all five off.
TKelpTextImporterSettings Settings(bool tags, bool emails = false, bool urls = false, bool timeCodes = false,
                                   bool escapedLineBreaks = false) {
  TKelpTextImporterSettings settings;
  settings.ParseTags = tags;
  settings.DetectEmails = emails;
  settings.DetectURLs = urls;
  settings.DetectTimeCodes = timeCodes;
  settings.EscapedLineBreaks = escapedLineBreaks;
  return settings;
}

// Imports Text into a fresh owning list; the text must outlive the list.
TOwned<TKelpTextLayoutBlockList> Import(const std::wstring& text, const TKelpTextImporterSettings& settings) {
  TOwned<TKelpTextLayoutBlockList> blocks(New<TKelpTextLayoutBlockList>(true));
  TOwned<TKelpTextImporter::TContext> context(TKelpTextImporter::CreateContext(settings, blocks.get()));
  // The length is passed explicitly, so a NUL inside the text is imported like any other character
  // instead of ending it.
  context->Run(text.data(), static_cast<int>(text.size()));
  return blocks;
}

// In Expected, "T:" is text, "_" a space, "LB:n" a line break covering n characters, and "+X" and
// "-X" open and close a format. Braces enclose adjoining blocks that form one unit.
struct TImportCase {
  std::wstring Text;
  TKelpTextImporterSettings Settings;
  std::string Expected;
};

void CheckImports(const std::vector<TImportCase>& cases) {
  for (const TImportCase& row : cases) {
    SCOPED_TRACE(Narrow(row.Text));
    // The blocks refer to the characters of row.Text, which stays alive in the table while they
    // are described. A temporary string here would leave them dangling.
    TOwned<TKelpTextLayoutBlockList> blocks = Import(row.Text, row.Settings);
    EXPECT_EQ(row.Expected, DescribeBlocks(blocks.get()));
  }
}

TEST(KelpGraphicsTextLayoutImporter, SettingsPresets) {
  EXPECT_EQ(TKelpTextImporterSettings(), TKelpTextImporterSettings::Default());
  EXPECT_EQ(Settings(true), TKelpTextImporterSettings::Formatted());
  EXPECT_NE(TKelpTextImporterSettings::Default(), TKelpTextImporterSettings::Formatted());
  // Both sides have exactly one switch on, so this fails if the comparison does not tell the
  // switches apart.
  EXPECT_NE(Settings(false, true), Settings(false, false, true));
}

TEST(KelpGraphicsTextLayoutImporter, MarkupTags) {
  const auto tags = Settings(true);
  // Tags inside a word do not split it: "a[b]b[/b]c" stays one unit in braces. An unknown or
  // unclosed tag falls back to text, with its bracket as a block of its own. A size that is no
  // number and one that overflows give the same result, "xc1".
  CheckImports({
      {L"a[b]b[/b]c d", tags, "{T:a +B T:b -B T:c} _ T:d"},
      {L"[color=red]x[/color]", tags, "+C:0000FF T:x -C"},
      {L"[COLOR=red]x", tags, "+C:0000FF T:x"},
      {L"[backcolor=00FF00]x[/BackColor]", tags, "+F:00FF00 T:x -F"},
      {L"[i][u][s]x[/s][/u][/i]", tags, "+I +U +S T:x -S -U -I"},
      {L"[other]x", tags, "T:[ T:other T:] T:x"},
      {L"[b", tags, "T:[ T:b"},
      // The name of a closing tag is its whole body.
      {L"[/b=1]", tags, "T:[ T:/b=1 T:]"},
      // Names match in full length only.
      {L"[bb]x", tags, "T:[ T:bb T:] T:x"},
      // A line break ends the tag body.
      {L"[b\n]", tags, "T:[ T:b LB:1 T:]"},
      {L"[size=12]", tags, "+Z:12pt"},
      {L"[size=1.5]", tags, "+Z:x1.5"},
      {L"[size=abc]", tags, "+Z:xc1"},
      {L"[size=1e999]", tags, "+Z:xc1"},
      {L"[big]a[/big][small]b[/small]", tags, "{+Z:xc1.1 T:a -Z +Z:xc0.9 T:b -Z}"},
      {L"[url=http://x]link[/url]", tags, "+L:http://x T:link -L"},
      // Without tag parsing the brackets are delimiters like any other.
      {L"a[b]c", Settings(false), "T:a T:[ T:b T:] T:c"},
  });
}

TEST(KelpGraphicsTextLayoutImporter, Links) {
  const auto emails = Settings(false, true);
  const auto urls = Settings(true, false, true);
  // Tag parsing is on as well, so "[1:02:03]" shows that a bracketed time is not lost to the tag
  // parser. The link target is in seconds: 1:23 is 60 + 23 = 83, and 1:02:03 is 3600 + 120 + 3 =
  // 3723.
  const auto times = Settings(true, false, false, true);
  CheckImports({
      {L"a.b@c.de", emails, "+L:mailto:a.b@c.de T:a.b@c.de -L"},
      {L"mail a.b@c.de now", emails, "T:mail _ +L:mailto:a.b@c.de T:a.b@c.de -L _ T:now"},
      {L"a..b@c.de", emails, "T:a..b@c.de"},
      {L".a@c.de", emails, "T:.a@c.de"},
      {L"a.@c.de", emails, "T:a.@c.de"},
      {L"a@-c.de", emails, "T:a@-c.de"},
      {L"a@c.de-", emails, "T:a@c.de-"},
      {L"a@b@c.de", emails, "T:a@b@c.de"},
      {L"a'b@c.de", emails, "T:a'b@c.de"},
      {L"a.b@c.de", Settings(false), "T:a.b@c.de"},
      {L"www.abc.de", urls, "+L:https://www.abc.de T:www.abc.de -L"},
      {L"http://x.y", urls, "+L:http://x.y T:http://x.y -L"},
      {L"www.abcde", urls, "T:www.abcde"},
      {L"wwx.abc.de", urls, "T:wwx.abc.de"},
      // The run is not empty, so the word is no link and the three stay one unit.
      {L"abc[b]www.abc.de", urls, "{T:abc +B T:www.abc.de}"},
      // Inside an explicit link no word is offered to the detectors.
      {L"[url=x]www.abc.de[/url] www.a.b", urls, "+L:x T:www.abc.de -L _ +L:https://www.a.b T:www.a.b -L"},
      // An unmatched closing link does not switch detection off for what follows.
      {L"[/url][url=x]y[/url] www.a.b", urls, "-L +L:x T:y -L _ +L:https://www.a.b T:www.a.b -L"},
      {L"1:23", times, "+L:time:83 T:1:23 -L"},
      {L"[1:02:03]", times, "+L:time:3723 T:[1:02:03] -L"},
      {L"12:5", times, "T:12:5"},
      {L"[b]1:23", times, "+B +L:time:83 T:1:23 -L"},
  });
}

TEST(KelpGraphicsTextLayoutImporter, BreaksSpacesAndDelimiters) {
  const auto plain = Settings(false);
  // "\r\n" is one break of two characters, while "\n\r" is two breaks. A tab and a NUL both come
  // out as spaces; the explicit count of 6 keeps the NUL in the test string.
  CheckImports({
      {L"a\\nb", Settings(false, false, false, false, true), "T:a LB:2 T:b"},
      {L"a\\nb", plain, "T:a T:\\ T:nb"},
      {L"a\r\nb", plain, "T:a LB:2 T:b"},
      {L"a\n\rb", plain, "T:a LB:1 LB:1 T:b"},
      {L"a\rb", plain, "T:a LB:1 T:b"},
      {std::wstring(L"a\tb \0c", 6), plain, "T:a _ T:b _ _ T:c"},
      {L"(x)", plain, "T:( T:x T:)"},
      {L"\u4F60\u597D\uFF0C\u4E16", plain, "T:\xE4\xBD\xA0\xE5\xA5\xBD T:\xEF\xBC\x8C T:\xE4\xB8\x96"},
      {L"", plain, ""},
  });
}

TEST(KelpGraphicsTextLayoutImporter, LongWordsAndTagsStayWithinBlockLengths) {
  const std::wstring word(100000, L'a');
  TOwned<TKelpTextLayoutBlockList> blocks = Import(word, Settings(true, true, true));
  ASSERT_EQ(1, blocks->Count());
  auto* span = kpDynamicCast<TKelpTextLayoutBlockSpan>(blocks->Item(0));
  ASSERT_NE(nullptr, span);
  // A block covers at most 0xFFFF = 65535 characters, so 100000 become 65535 + 34465. The span
  // around both pieces keeps the word a single entry in the list.
  ASSERT_EQ(2u, span->Blocks().size());
  EXPECT_EQ(word.data(), span->Blocks()[0]->Text);
  EXPECT_EQ(0xFFFF, span->Blocks()[0]->Length);
  EXPECT_EQ(100000 - 0xFFFF, span->Blocks()[1]->Length);
  EXPECT_EQ(word.data() + word.size(), span->TextEnd());
  // Character 99999 lies in the second piece, yet the search returns the enclosing span, not the
  // piece.
  EXPECT_EQ(span, blocks->FindBlock(word.data() + 99999));

  // A web address longer than a block is still one link over one unit.
  const std::wstring url = L"http://" + std::wstring(70000, L'x');
  // Assigning the new list releases the old one with its blocks, so `span` must not be used from
  // here on.
  blocks = Import(url, Settings(false, false, true));
  // Link start, span, link end: the 70007 characters need two pieces, which sit together in the
  // middle entry.
  EXPECT_EQ(3, blocks->Count());
  EXPECT_NE(nullptr, kpDynamicCast<TKelpTextLayoutBlockSpan>(blocks->Item(1)));

  // A tag longer than a block can cover stays text.
  const std::wstring tag = L"[url=" + std::wstring(70000, L'x') + L"]";
  blocks = Import(tag, Settings(true));
  ASSERT_LT(0, blocks->Count());
  EXPECT_EQ("T:[", DescribeBlock(blocks->Item(0)));
  EXPECT_EQ(0, blocks->CountOfClass(TKelpTextLayoutBlockHyperlink::StaticClassType()));
}

TEST(KelpGraphicsTextLayoutImporter, BlocksCoverTheTextInOrder) {
  const std::wstring text = L"x [b]a[/b]b 1:23 www.a.b c@d.e (\u05D0) [u]\\n[/u]\r\n";
  TOwned<TKelpTextLayoutBlockList> blocks = Import(text, Settings(true, true, true, true, true));
  // Each block must start where the previous one ended, which rules out gaps and overlaps.
  // Detected links add opening and closing blocks that have no characters of their own, so these
  // must be empty and sit at the word's edges.
  const wchar_t* expected = text.data();
  for (int i = 0; i < blocks->Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected, blocks->Item(i)->Text);
    expected = blocks->Item(i)->TextEnd();
  }
  // Catches a tail that was dropped, which the loop alone would not notice.
  EXPECT_EQ(text.data() + text.size(), expected);
}

TEST(KelpGraphicsTextLayoutImporter, ValidEmails) {
  struct TCase {
    std::wstring Text;
    bool Valid;
  };
  const std::wstring local63(63, L'a');
  // Holds 60 characters; the rows append "cd" or "cde", which makes 63 or 64 together with the
  // "@".
  const std::wstring domain62(60, L'b');
  // A domain needs no dot, but an empty part, a doubled dot or a letter outside ASCII makes the
  // address invalid.
  const TCase cases[] = {
      {L"a@b", true},
      {L"!#$%&*+-/=?^_`{|}~@b.c", true},
      {L"a@b-c.d", true},
      {L"\u00E9@b.c", false},
      {L"a@\u00E9", false},
      {L"a\u0100@b.c", false},
      {L"@b.c", false},
      {L"a@", false},
      {L"a", false},
      {L"a@b_c", false},
      {L"a@b..c", false},
      {local63 + L"@b", true},
      // 64 characters before the "@".
      {local63 + L"a@b", false},
      // The "@" counts with the domain: 63 with it passes, 64 does not.
      {L"a@" + domain62 + L"cd", true},
      {L"a@" + domain62 + L"cde", false},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(Narrow(row.Text));
    EXPECT_EQ(row.Valid, kpIsValidEmail(row.Text.data(), static_cast<int>(row.Text.size())));
  }
}

}  // namespace
