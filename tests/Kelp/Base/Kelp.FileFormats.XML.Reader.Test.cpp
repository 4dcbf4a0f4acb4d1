/*
 * Checks an XML pull reader and the parts under it, from the bottom up: interned names, scoped
 * namespace prefixes, inherited contexts, byte decoders and then whole documents. The document
 * tests put bytes in a stream, let a reader pull nodes from it, flatten each node with its
 * attributes into text lines and compare these with a shared table. That table runs twice, from a
 * memory stream and from a stream giving one byte per read, so results must not depend on where a
 * buffer ends. The last tests drive a reader by hand, where the order of calls counts: Read picks
 * a node, NextAttribute moves on to its attributes, and BackToElement returns.
 */
#include "Kelp.FileFormats.XML.Reader.h"

#include "TestSupport.h"

#include <vector>

namespace {

// Builds a string from two raw code units, so a surrogate pair can be written as numbers.
// Str(0xD801, 0xDC37) stands for U+10437: 0x10000 + (1 << 10) + 0x37.
std::wstring Str(wchar_t a, wchar_t b) { return std::wstring{a, b}; }

// Outcome of a single Decode call. BytesUsed is where a following call would have to resume, which
// may lie before the end of the input even when Status is dsDone.
struct TDecoded {
  std::wstring Text;
  int BytesUsed;
  TKelpXMLDecodeStatus Status;
};

// Makes one Decode call and does not loop, so a BytesUsed below the input size shows exactly where
// the decoder stopped. The final flag tells the decoder that no bytes will follow; it decides
// whether a sequence cut off at the end counts as dsInvalid or as dsIncomplete.
TDecoded DecodeAll(const TKelpXMLDecoder& decoder, const std::string& bytes, int maxChars = 64, bool final = true) {
  // The spare unit keeps the buffer non-empty even for maxChars 0; the decoder is told maxChars,
  // not the real size.
  std::vector<wchar_t> out(static_cast<size_t>(maxChars) + 1);
  auto r = decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                          out.data(), maxChars, final);
  // The length comes from CharsMade and not from a terminator, so decoded zero units would stay in
  // the text.
  return {std::wstring(out.data(), static_cast<size_t>(r.CharsMade)), r.BytesUsed, r.Status};
}

}  // namespace

// ---- Name table ----

TEST(KelpFileFormatsXMLReader, NameTableGivesOneAtomPerText) {
  // Atoms are compared with ==, so the table must give back the same atom for equal text whichever
  // overload it came through.
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  TKelpXMLAtom a = names->Intern(L"item");
  EXPECT_TRUE(a == names->Intern(std::wstring(L"item")));
  // Comparing addresses proves that the text is stored once and shared, which equal contents alone
  // would not show.
  EXPECT_EQ(&a.Text(), &names->Intern(L"item").Text());
  EXPECT_TRUE(a == names->Find(L"item"));
  EXPECT_FALSE(a == names->Intern(L"Item"));  // exact, case-sensitive

  const wchar_t buf[] = L"<item attr>";
  // Start 1 and length 4 pick "item" out of the larger buffer: a name can be interned in place,
  // without a terminator behind it.
  EXPECT_TRUE(a == names->Intern(buf, 1, 4));

  // An unknown name gives the empty atom, the same value as a default-constructed one and as the
  // atom for "". A caller therefore can't tell "not found" from "empty name" by the atom alone.
  TKelpXMLAtom never = names->Find(L"never");
  EXPECT_TRUE(never.IsEmpty());
  EXPECT_TRUE(never == TKelpXMLAtom());
  EXPECT_TRUE(names->Intern(L"") == TKelpXMLAtom());
  EXPECT_TRUE(names->Find(L"never").IsEmpty());  // Find does not insert
}

// U+0141 has the low byte 0x41, which is also the code of 'A'. A comparison or hash that narrowed
// units to bytes would take the two names for one.
TEST(KelpFileFormatsXMLReader, NamesDifferingAboveTheLowByteStayApart) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  TKelpXMLAtom latin = names->Intern(L"A");
  TKelpXMLAtom polish = names->Intern(std::wstring(1, wchar_t(0x0141)));
  EXPECT_FALSE(latin == polish);
  EXPECT_EQ(L"A", latin.Text());
  EXPECT_EQ(std::wstring(1, wchar_t(0x0141)), polish.Text());
  EXPECT_TRUE(polish == names->Find(std::wstring(1, wchar_t(0x0141))));
  EXPECT_NE(kpXMLNameHash(L"A", 1), kpXMLNameHash(L"\u0141", 1));
}

// Ideographs whose units all share their low byte: a hash of low bytes alone gives every one of
// them the same value, and a table of fixed size makes every lookup walk a long chain.
TEST(KelpFileFormatsXMLReader, NameTableGrowsAndSpreadsNamesThatShareLowBytes) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  const int count = 100000;
  // Writes i as three base-81 digits, lowest first, and turns digit d into the unit 0x4E00 + 0x100
  // * d, so the low byte stays 00. For i = 100 the digits are 19, 1, 0 and the units 0x6100,
  // 0x4F00, 0x4E00. Three digits give 81 * 81 * 81 = 531441 names, more than count, so no name
  // repeats.
  auto name = [](int i) {
    std::wstring text;
    for (int k = 0; k < 3; ++k, i /= 81)
      text += static_cast<wchar_t>(0x4E00 + 0x100 * (i % 81));
    return text;
  };
  std::vector<TKelpXMLAtom> atoms;
  for (int i = 0; i < count; ++i)
    atoms.push_back(names->Intern(name(i)));
  // An exact match shows that no two names were merged and that the table started without entries.
  EXPECT_EQ(count, names->Count());
  // The table must be at most half full after growing; the spread check below leans on this.
  EXPECT_GE(names->Capacity(), 2 * names->Count());
  // Looks up a sample, 101 names from 0 to 99700, to show that atoms handed out before the table
  // grew are still the ones it finds.
  for (int i = 0; i < count; i += 997)
    ASSERT_TRUE(atoms[i] == names->Find(name(i))) << i;

  // The slots they start their search at are as many as a random spread would give.
  std::vector<bool> used(static_cast<size_t>(names->Capacity()));
  int distinct = 0;
  for (int i = 0; i < count; ++i) {
    const std::wstring text = name(i);
    // Masking with size - 1 picks a slot evenly only if the capacity is a power of two. Another
    // growth scheme in the table would need another formula here.
    size_t slot = kpXMLNameHash(text.data(), text.size()) & (used.size() - 1);
    if (!used[slot]) {
      used[slot] = true;
      ++distinct;
    }
  }
  // With the table at most half full, a random spread puts n names in at least 2 * (1 - e^-0.5) *
  // n slots, about 78.7 percent of n. Three quarters leaves a small margin below that, while a
  // hash of low bytes alone would reach a single slot.
  EXPECT_GT(distinct, count * 3 / 4);
}

// ---- Namespace manager ----

class KelpFileFormatsXMLReaderNs : public testing::Test {
protected:
  // Names must be declared before Ns: members are initialised in this order and Ns is built on
  // *Names. Destruction runs in reverse, so the manager goes before the table it refers to.
  TOwned<TKelpXMLNameTable> Names = MakeOwned<TKelpXMLNameTable>();
  TOwned<TKelpXMLNamespaceManager> Ns = MakeOwned<TKelpXMLNamespaceManager>(*Names);
  // Gives the bound namespace name as text; an unbound prefix comes out as an empty string, not as
  // an error.
  std::wstring Resolve(const std::wstring& prefix) { return Ns->Resolve(prefix).Text(); }
};

TEST_F(KelpFileFormatsXMLReaderNs, ReservedPrefixesResolveFromTheStart) {
  EXPECT_EQ(L"http://www.w3.org/XML/1998/namespace", Resolve(L"xml"));
  EXPECT_EQ(L"http://www.w3.org/2000/xmlns/", Resolve(L"xmlns"));
  EXPECT_EQ(L"", Resolve(L"p"));
  EXPECT_EQ(L"", Resolve(L""));
  // Top is the index of the last declaration, not a count: 2 means that three fixed entries are
  // present before anything is declared.
  EXPECT_EQ(2, Ns->Top());
  EXPECT_EQ(1, Ns->Scope());
  // Resolve hands out atoms of the shared table, so namespaces can be compared as atoms instead of
  // by their text.
  EXPECT_TRUE(Ns->Resolve(Names->Intern(L"xml")) == Names->Find(NsXml));
}

// Closing a scope must bring back the binding it hid and not just drop the prefix. Top falls back
// to 2 once both declarations are gone.
TEST_F(KelpFileFormatsXMLReaderNs, InnerDeclarationHidesOuterUntilItsScopeCloses) {
  Ns->OpenScope();
  Ns->Declare(L"p", L"urn:outer");
  Ns->OpenScope();
  Ns->Declare(L"p", L"urn:inner");
  EXPECT_EQ(L"urn:inner", Resolve(L"p"));
  EXPECT_TRUE(Ns->CloseScope());
  EXPECT_EQ(L"urn:outer", Resolve(L"p"));
  EXPECT_TRUE(Ns->CloseScope());
  EXPECT_EQ(L"", Resolve(L"p"));
  EXPECT_EQ(2, Ns->Top());
  // The outermost scope stays.
  EXPECT_FALSE(Ns->CloseScope());
  EXPECT_EQ(1, Ns->Scope());
  EXPECT_EQ(2, Ns->Top());
}

TEST_F(KelpFileFormatsXMLReaderNs, SecondDeclarationInOneScopeReplacesTheFirst) {
  Ns->OpenScope();
  Ns->Declare(L"p", L"urn:one");
  Ns->Declare(L"p", L"urn:two");
  // One fixed step above 2: the second Declare overwrote the entry at index 3 instead of adding
  // another at 4.
  EXPECT_EQ(3, Ns->Top());
  EXPECT_EQ(L"urn:two", Resolve(L"p"));
  // The default namespace is declared as the empty prefix and goes through the same lookup as the
  // others.
  Ns->Declare(L"", L"urn:default");
  EXPECT_EQ(L"urn:default", Resolve(L""));
}

// The two reserved prefixes differ: xml may be declared again with its own namespace name, while
// xmlns is refused even with its own.
TEST_F(KelpFileFormatsXMLReaderNs, ReservedPrefixErrors) {
  Ns->OpenScope();
  Ns->Declare(L"xml", NsXml);  // the one name xml may be bound to
  EXPECT_THROW_MSG(Ns->Declare(L"xml", L"urn:x"), EKelpXMLArgumentException,
                   L"Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name "
                   L"'http://www.w3.org/XML/1998/namespace'.");
  EXPECT_THROW_MSG(Ns->Declare(L"xmlns", NsXmlNs), EKelpXMLArgumentException,
                   L"Prefix 'xmlns' is reserved for use by XML.");
  EXPECT_THROW_MSG(Ns->Declare(L"xmlns", L"urn:x"), EKelpXMLArgumentException,
                   L"Prefix 'xmlns' is reserved for use by XML.");
}

// The manager starts to use a map once Top reaches 16, and answers must be the same before and
// after. Scope d leaves Top at 2d + 1 after its first declaration and 2d + 2 after its second, so
// the switch comes halfway through scope 7, when Top goes from 15 to 16. At that moment "p"
// already has six outer bindings, which the map must take over in the right order.
TEST_F(KelpFileFormatsXMLReaderNs, TheSeventeenthDeclarationTurnsTheMapOnWithTheSameAnswers) {
  // 14 scopes, each declaring its own prefix and rebinding "p": 3 fixed + 28 declarations.
  auto expect = [&](int depth) {
    SCOPED_TRACE(depth);
    for (int i = 1; i <= 14; ++i)
      EXPECT_EQ(i <= depth ? L"urn:" + std::to_wstring(i) : L"", Resolve(L"q" + std::to_wstring(i)));
    EXPECT_EQ(depth ? L"urn:p" + std::to_wstring(depth) : L"", Resolve(L"p"));
    EXPECT_EQ(L"http://www.w3.org/XML/1998/namespace", Resolve(L"xml"));
  };
  for (int depth = 1; depth <= 14; ++depth) {
    Ns->OpenScope();
    Ns->Declare(L"q" + std::to_wstring(depth), L"urn:" + std::to_wstring(depth));
    EXPECT_EQ(Ns->Top() >= 16, Ns->Mapped());
    Ns->Declare(L"p", L"urn:p" + std::to_wstring(depth));
    EXPECT_EQ(Ns->Top() >= 16, Ns->Mapped());
    expect(depth);
  }
  EXPECT_TRUE(Ns->Mapped());
  // Closing scopes is the harder half for a map: it must put back the hidden "p" of the scope
  // outside, down to depth 0 where nothing is left but the fixed entries.
  for (int depth = 13; depth >= 0; --depth) {
    EXPECT_TRUE(Ns->CloseScope());
    expect(depth);
  }
  // The map stays on although Top is far below 16 again, so Mapped can't be worked out from Top
  // alone.
  EXPECT_TRUE(Ns->Mapped());  // for good
  EXPECT_EQ(2, Ns->Top());
}

TEST_F(KelpFileFormatsXMLReaderNs, MapTurnsOnAtIndexSixteen) {
  Ns->OpenScope();
  // With the fixed entries at 0 to 2, these thirteen take indexes 3 to 15, the last place before
  // the switch.
  for (int i = 0; i < 13; ++i)
    Ns->Declare(L"a" + std::to_wstring(i), L"urn:a");
  EXPECT_EQ(15, Ns->Top());
  EXPECT_FALSE(Ns->Mapped());
  Ns->Declare(L"b", L"urn:b");
  EXPECT_EQ(16, Ns->Top());
  EXPECT_TRUE(Ns->Mapped());
  // "a0" was declared before the map came on, "b" was the declaration that turned it on; both must
  // be found through it.
  EXPECT_EQ(L"urn:a", Resolve(L"a0"));
  EXPECT_EQ(L"urn:b", Resolve(L"b"));
  // A miss gives -1, since 0 is a usable index.
  EXPECT_EQ(-1, Ns->FindDeclaration(std::wstring_view(L"zz")));
}

// ---- Context chain ----

TEST(KelpFileFormatsXMLReader, ContextCopiesItsOuterScope) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  TXmlContext* root = New<TXmlContext>();
  EXPECT_EQ(xsNone, root->Space);
  EXPECT_TRUE(root->DefaultNs.IsEmpty());
  EXPECT_EQ(nullptr, root->Outer);
  root->Space = xsPreserve;
  root->Lang = L"de";
  root->DefaultNs = names->Intern(L"urn:d");
  // A new context starts with the values of its outer one and then holds its own copy, so that an
  // inner element can change space, language or default namespace without touching the outer
  // scope.
  TXmlContext* inner = New<TXmlContext>(root);
  EXPECT_EQ(xsPreserve, inner->Space);
  EXPECT_EQ(L"de", inner->Lang);
  EXPECT_TRUE(inner->DefaultNs == names->Find(L"urn:d"));
  EXPECT_EQ(root, inner->Outer);
  // The innermost context goes in; Outer leads from there to root, which gets no call of its own.
  TXmlContext::FreeChain(inner);
}

// ---- Settings ----

TEST(KelpFileFormatsXMLReader, SettingsDefaults) {
  TKelpXMLReaderSettings s = TKelpXMLReaderSettings::Default();
  EXPECT_TRUE(s.CheckChars);
  EXPECT_EQ(xcDocument, s.Conformance);
  EXPECT_EQ(0u, s.Encoding);
  EXPECT_FALSE(s.SkipComments);
  EXPECT_FALSE(s.SkipInstructions);
  EXPECT_FALSE(s.SkipBlankText);
  EXPECT_EQ(0, s.LineOffset);
  EXPECT_EQ(0, s.PositionOffset);
  EXPECT_EQ(0, s.MaxCharactersInDocument);
  EXPECT_EQ(nullptr, s.Names);
  EXPECT_TRUE(s.Namespaces);
}

// ---- Decoders ----

TEST(KelpFileFormatsXMLReader, Utf8DecodesStrictly) {
  auto utf8 = kpXMLCreateDecoder(65001);
  EXPECT_EQ(65001u, utf8->CodePage());
  EXPECT_EQ("\xEF\xBB\xBF", std::string(utf8->Preamble()));
  // Used is the offset of the first byte not consumed, so for an invalid sequence it points at the
  // lead byte, not at the bad byte within. The overlong rows spell a character with more bytes
  // than it needs: C0 AF and E0 80 AF both come to 0x2F, a slash, and F0 8F BF BF comes to U+FFFF.
  // F4 90 80 80 would be 0x110000, one past the last code point. The four-byte row gives 0x10000 +
  // 0x400 + 0x37 = U+10437, which takes two units.
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::wstring Text;
    int Used;
    TKelpXMLDecodeStatus Status;
  } cases[] = {
      {"ascii and e acute", "a\xC3\xA9z", L"a\u00E9z", 4, dsDone},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC", 3, dsDone},
      {"largest BMP", "\xEF\xBF\xBF", std::wstring(1, wchar_t(0xFFFF)), 3, dsDone},
      {"four bytes", "\xF0\x90\x90\xB7", Str(0xD801, 0xDC37), 4, dsDone},
      {"10FFFF", "\xF4\x8F\xBF\xBF", Str(0xDBFF, 0xDFFF), 4, dsDone},
      {"overlong 2", "a\xC0\xAF", L"a", 1, dsInvalid},
      {"overlong C1", "\xC1\xBF", L"", 0, dsInvalid},
      {"overlong 3", "\xE0\x80\xAF", L"", 0, dsInvalid},
      {"overlong 4", "\xF0\x8F\xBF\xBF", L"", 0, dsInvalid},
      {"surrogate D800", "x\xED\xA0\x80", L"x", 1, dsInvalid},
      {"surrogate DFFF", "\xED\xBF\xBF", L"", 0, dsInvalid},
      {"just below surrogates", "\xED\x9F\xBF", std::wstring(1, wchar_t(0xD7FF)), 3, dsDone},
      {"110000", "\xF4\x90\x80\x80", L"", 0, dsInvalid},
      {"F5 lead", "\xF5\x80\x80\x80", L"", 0, dsInvalid},
      {"FF", "ab\xFF", L"ab", 2, dsInvalid},
      {"lone continuation", "\x80", L"", 0, dsInvalid},
      {"lead then ascii", "\xC3(", L"", 0, dsInvalid},
      {"truncated at the end", "ab\xE2\x82", L"ab", 2, dsInvalid},
      {"bad byte inside a cut-off sequence", "\xE0\x80", L"", 0, dsInvalid},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Text decoded ahead of a bad sequence is still delivered, so the caller can place the error
    // right after it.
    TDecoded d = DecodeAll(*utf8, c.Bytes);
    EXPECT_EQ(Narrow(c.Text), Narrow(d.Text));
    EXPECT_EQ(c.Used, d.BytesUsed);
    EXPECT_EQ(c.Status, d.Status);
  }
}

TEST(KelpFileFormatsXMLReader, Utf8StopsBeforeACutOffSequenceAndAtMaxChars) {
  auto utf8 = kpXMLCreateDecoder(65001);
  // Three of four bytes have arrived and more may follow. The decoder leaves them unused, with
  // BytesUsed at 2, so the caller must offer them again together with the next bytes.
  TDecoded cut = DecodeAll(*utf8, "ab\xF0\x90\x90", 64, false);
  EXPECT_EQ(L"ab", cut.Text);
  EXPECT_EQ(2, cut.BytesUsed);
  EXPECT_EQ(dsIncomplete, cut.Status);

  // Six bytes hold three characters, but room for two means that four are used. The status is
  // dsDone all the same: it says nothing went wrong, not that the input is used up.
  TDecoded limited = DecodeAll(*utf8, "\xC3\xA9\xC3\xA9\xC3\xA9", 2);
  EXPECT_EQ(L"\u00E9\u00E9", limited.Text);
  EXPECT_EQ(4, limited.BytesUsed);
  EXPECT_EQ(dsDone, limited.Status);

  // A pair needs two units: with one unit left it waits for the next call.
  TDecoded pair = DecodeAll(*utf8, "a\xF0\x90\x90\xB7", 2);
  EXPECT_EQ(L"a", pair.Text);
  EXPECT_EQ(1, pair.BytesUsed);
  EXPECT_EQ(dsDone, pair.Status);
}

// The inputs contain zero bytes, so each string is given with its length; without it, construction
// would stop at the first zero.
TEST(KelpFileFormatsXMLReader, Utf16DecodesBothByteOrders) {
  auto le = kpXMLCreateDecoder(1200);
  auto be = kpXMLCreateDecoder(1201);
  EXPECT_EQ("\xFF\xFE", std::string(le->Preamble()));
  EXPECT_EQ("\xFE\xFF", std::string(be->Preamble()));
  EXPECT_EQ(L"<a\u00E9", DecodeAll(*le, std::string("<\0a\0\xE9\0", 6)).Text);
  EXPECT_EQ(L"<a\u00E9", DecodeAll(*be, std::string("\0<\0a\0\xE9", 6)).Text);

  // Half a unit is left at the end. If these are the last bytes it is an error; if more may come,
  // it is merely incomplete.
  TDecoded odd = DecodeAll(*le, std::string("a\0b", 3));
  EXPECT_EQ(L"a", odd.Text);
  EXPECT_EQ(2, odd.BytesUsed);
  EXPECT_EQ(dsInvalid, odd.Status);
  EXPECT_EQ(dsIncomplete, DecodeAll(*le, std::string("a\0b", 3), 64, false).Status);

  // Little-endian bytes of 'x', 0xD801 and 0xDC37. The tests below cut this input in different
  // places to see that the two halves stay together.
  const std::string pair("x\0\x01\xD8\x37\xDC", 6);
  EXPECT_EQ(L"x" + Str(0xD801, 0xDC37), DecodeAll(*le, pair).Text);
  TDecoded split = DecodeAll(*le, pair, 2);  // the pair is not split at MaxChars
  EXPECT_EQ(L"x", split.Text);
  EXPECT_EQ(2, split.BytesUsed);
  // A high surrogate at the end is held back while more bytes may come, since its partner could be
  // next. With final set, as in the last check, there is no partner to wait for.
  TDecoded waiting = DecodeAll(*le, std::string("x\0\x01\xD8", 4), 64, false);
  EXPECT_EQ(L"x", waiting.Text);
  EXPECT_EQ(dsIncomplete, waiting.Status);
  // A lone surrogate is passed on for the parser to report.
  EXPECT_EQ(std::wstring(1, wchar_t(0xD801)), DecodeAll(*le, std::string("\x01\xD8", 2)).Text);
}

TEST(KelpFileFormatsXMLReader, SingleByteCodePageGoesThroughTheSystem) {
  auto cp1252 = kpXMLCreateDecoder(1252);
  EXPECT_EQ(1252u, cp1252->CodePage());
  EXPECT_EQ("", std::string(cp1252->Preamble()));
  // Byte 0x80 is the telling one: code page 1252 maps it to the euro sign, whereas copying the
  // byte value would give a control character. Nine bytes become nine units.
  TDecoded d = DecodeAll(*cp1252, "<r>\xE9\x80</r>");
  EXPECT_EQ(L"<r>\u00E9\u20AC</r>", d.Text);
  EXPECT_EQ(9, d.BytesUsed);
  TDecoded limited = DecodeAll(*cp1252, "abcdef", 4);
  EXPECT_EQ(L"abcd", limited.Text);
  EXPECT_EQ(4, limited.BytesUsed);
}

// 0x82 is a lead byte that means nothing without its trail byte. At the end of a non-final block
// it must stay unused, or the character would be torn between two calls; in a final block it is an
// error.
TEST(KelpFileFormatsXMLReader, DoubleByteCodePageKeepsLeadAndTrailTogether) {
  auto cp932 = kpXMLCreateDecoder(932);
  TDecoded d = DecodeAll(*cp932, "a\x82\xA0");
  EXPECT_EQ(L"a\u3042", d.Text);
  EXPECT_EQ(3, d.BytesUsed);
  TDecoded cut = DecodeAll(*cp932, "a\x82", 64, false);
  EXPECT_EQ(L"a", cut.Text);
  EXPECT_EQ(1, cut.BytesUsed);
  EXPECT_EQ(dsIncomplete, cut.Status);
  EXPECT_EQ(dsInvalid, DecodeAll(*cp932, "a\x82", 64, true).Status);
}

TEST(KelpFileFormatsXMLReader, UnsupportedCodePagesAreRefused) {
  EXPECT_THROW_MSG(kpXMLCreateDecoder(12345), ENotSupportedException, L"Code page 12345 is not supported");
  // On Windows, 0 means the system's default code page. It is refused, so that the same file can't
  // decode differently from one machine to another.
  EXPECT_THROW_MSG(kpXMLCreateDecoder(0), ENotSupportedException, L"Code page 0 is not supported");
}

// Bytes above ASCII become U+FFFD one by one, even when two of them form one UTF-8 character. Unit
// index and byte index therefore stay equal: ten bytes in, ten units out.
TEST(KelpFileFormatsXMLReader, ProvisionalDecoderMapsOneByteToOneUnit) {
  auto provisional = kpXMLCreateProvisionalDecoder();
  TDecoded d = DecodeAll(*provisional, "<?xml \xC3\xA9?>");
  EXPECT_EQ(L"<?xml \uFFFD\uFFFD?>", d.Text);
  EXPECT_EQ(10, d.BytesUsed);
  EXPECT_EQ(dsDone, d.Status);
  EXPECT_EQ(3, DecodeAll(*provisional, "abcdef", 3).BytesUsed);
}

// ---- The pull reader ----

namespace {

// Hands out at most one byte per Read, so every buffer boundary falls between two bytes.
class TOneByteStream : public TStream {
public:
  explicit TOneByteStream(std::string bytes) : FBytes(std::move(bytes)) {}
  int32_t Read(void* buffer, int32_t count) override {
    // A return of 0 tells the reader that the stream has ended, and repeated calls after the end
    // go on giving 0.
    if (count <= 0 || FPos >= FBytes.size())
      return 0;
    *static_cast<char*>(buffer) = FBytes[FPos++];
    return 1;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  // Ignores its arguments and reports the current place, so reading through this stream has to
  // work in the forward direction alone.
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPos); }

private:
  std::string FBytes;
  // Index of the next byte to hand out; it stops at the size of FBytes.
  size_t FPos = 0;
};

// Writes the units as bytes in the chosen order, with no byte order mark in front. Units are not
// checked for pairs, so a lone surrogate gets through to the reader, which UTF-8 input could not
// do.
std::string Utf16(const std::wstring& text, bool bigEndian) {
  std::string bytes;
  for (wchar_t c : text) {
    char low = static_cast<char>(c & 0xFF), high = static_cast<char>((c >> 8) & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Kinds without a name here, nkNone among them, come out as "none" and would show up in a failed
// comparison.
const wchar_t* KindName(TKelpXMLNodeKind kind) {
  switch (kind) {
    case nkElement: return L"element";
    case nkAttribute: return L"attribute";
    case nkText: return L"text";
    case nkCData: return L"cdata";
    case nkInstruction: return L"pi";
    case nkComment: return L"comment";
    case nkBlank: return L"blank";
    case nkSignificantBlank: return L"sblank";
    case nkEndElement: return L"end";
    case nkDeclaration: return L"decl";
    default: return L"none";
  }
}

// Turns the current node into one line: kind, qualified name if there is one, value, a slash for a
// self-closed element, line:position and depth. "<a/>" gives "element a / 1:2 d0", since both
// counts start at 1 and the place is that of the name, after the '<'. Elements and end tags get no
// value.
std::wstring Describe(TKelpXMLReader& reader, TKelpXMLNodeData& node) {
  std::wstring line = KindName(node.Kind);
  if (!node.LocalName.IsEmpty())
    line += L" " + node.GetQualifiedName(reader.Names()).Text();
  if (node.Kind != nkElement && node.Kind != nkEndElement)
    line += L" \"" + node.GetValue() + L"\"";
  if (node.IsSelfClosedElement())
    line += L" /";
  line += Format(L" %d:%d d%d", node.Line, node.Position, node.Depth);
  return line;
}

// Every node (with attributes, one line each) and a final "error: <message>" line, if any.
std::vector<std::wstring> ReadAll(TStream& stream, const TKelpXMLReaderSettings& settings) {
  std::vector<std::wstring> lines;
  try {
    TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(settings, &stream);
    try {
      while (reader->Read()) {
        TKelpXMLNodeData& node = reader->CurrentNode();
        if (node.Kind == nkText || node.Kind == nkBlank || node.Kind == nkSignificantBlank)
          reader->GetValue();  // completes text longer than the buffer
        // Asks for the current node again instead of using the reference above, so the line shows
        // what the reader holds after GetValue.
        lines.push_back(Describe(*reader, reader->CurrentNode()));
        // NextAttribute makes the attribute the current node. BackToElement ends that before the
        // next Read and does no harm on nodes without attributes.
        while (reader->NextAttribute())
          lines.push_back(L"  " + Describe(*reader, reader->CurrentNode()));
        reader->BackToElement();
      }
    } catch (const Exception& e) {
      lines.push_back(L"error: " + e.Message());
      EXPECT_EQ(rsError, reader->Status());
      // A failed reader must answer false, not throw a second time or carry on behind the error.
      EXPECT_FALSE(reader->Read());
    }
  } catch (const Exception& e) {
    lines.push_back(L"error: " + e.Message());
  }
  return lines;
}

// Reads the same bytes from either kind of stream, so that a caller can compare the two results.
std::vector<std::wstring> ReadBytes(const std::string& bytes, const TKelpXMLReaderSettings& settings,
                                    bool oneByte = false) {
  if (oneByte) {
    TOneByteStream stream(bytes);
    return ReadAll(stream, settings);
  }
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; without going back, the reader would see an empty
  // document.
  stream.SetPosition(0);
  return ReadAll(stream, settings);
}

// Puts a line break after each line, the last included, which is why full expectations end in one
// and an empty result gives an empty string.
std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring all;
  for (const std::wstring& line : lines)
    all += line + L"\n";
  return all;
}

std::wstring LastLine(const std::vector<std::wstring>& lines) { return lines.empty() ? L"" : lines.back(); }

TKelpXMLReaderSettings Defaults() { return TKelpXMLReaderSettings::Default(); }
TKelpXMLReaderSettings Fragment() {
  TKelpXMLReaderSettings s = TKelpXMLReaderSettings::Default();
  s.Conformance = xcFragment;
  return s;
}
TKelpXMLReaderSettings NoNamespaces() {
  TKelpXMLReaderSettings s = TKelpXMLReaderSettings::Default();
  s.Namespaces = false;
  return s;
}

// One document with what reading it must give. The last two fields have defaults, so most rows
// leave them out. Beside the two forms named at Expected there is a third: node lines followed by
// an error line, compared as a whole from the start.
struct TDocCase {
  const char* Name;
  std::string Bytes;
  std::wstring Expected;  // all lines, or only the last line when it starts with "error:"
  TKelpXMLReaderSettings Settings = TKelpXMLReaderSettings::Default();
  // The refill that crosses a size limit depends on how many bytes each stream read gives.
  bool SameErrorOnlyWhenOneByte = false;
};

// The table shared by the plain and the one-byte run, so a new row is tested in both. Rows with
// zero bytes must give the string length, or the input ends at the first zero. Document types
// produce no node of their own, and references the reader does not know, such as "&e;", stay in
// the text as written.
std::vector<TDocCase> DocumentCases() {
  // Drops blank text between tags, yet the "preserved blank" row shows that blanks under
  // xml:space='preserve' are still reported, as "sblank".
  TKelpXMLReaderSettings skipBlank = Defaults();
  skipBlank.SkipBlankText = true;
  // Lets "&#0;" through as a real zero unit. The expected text for it is put together from parts,
  // since a literal would end there.
  TKelpXMLReaderSettings noCheck = Defaults();
  noCheck.CheckChars = false;
  // LineOffset applies to all lines, PositionOffset to the first line alone: an error at 1:1 is
  // reported as 11:6, but one at 2:1 as 12:1.
  TKelpXMLReaderSettings offsets = Defaults();
  offsets.LineOffset = 10;
  offsets.PositionOffset = 5;
  TKelpXMLReaderSettings limit = Defaults();
  // The document of that row has 13 characters, three over the limit.
  limit.MaxCharactersInDocument = 10;
  TKelpXMLReaderSettings autoConf = Defaults();
  // With automatic conformance, a second root and text at the top level are accepted, as for a
  // fragment.
  autoConf.Conformance = xcAuto;
  // Positions count source characters, not decoded ones: "hi &amp; bye" starts at 6 and is 12
  // long, so the name in "</x>" is at 6 + 12 + 2 = 20. A numeric reference fails at the digit that
  // takes it past 32 bits: 99999999999 starts at 6 and its tenth digit, at 15, exceeds 4294967295.
  // For &#x110000; the high half is 0xD800 + (0x100000 >> 10) = 0xDC00, no high surrogate, hence
  // that value in the message. In "a b b a" the reported duplicate is the last a, not the earlier
  // b.
  return {
      {"empty element", "<a/>", L"element a / 1:2 d0\n"},
      {"start and end", "<a></a>", L"element a 1:2 d0\nend a 1:6 d0\n"},
      {"attributes", "<a b='1' c=\"2\"/>",
       L"element a / 1:2 d0\n  attribute b \"1\" 1:4 d1\n  attribute c \"2\" 1:10 d1\n"},
      {"text and children", "<r>\n  <x>hi &amp; bye</x>\r\n</r>",
       L"element r 1:2 d0\nblank \"\n  \" 1:4 d1\nelement x 2:4 d1\ntext \"hi & bye\" 2:6 d2\nend x 2:20 d1\n"
       L"blank \"\n\" 2:22 d1\nend r 3:3 d0\n"},
      {"declaration", "<?xml version='1.0' ?><r/>",
       L"decl xml \"version='1.0'\" 1:3 d0\n  attribute version \"1.0\" 1:7 d1\nelement r / 1:24 d0\n"},
      {"declaration order", "<?xml encoding='UTF-8' version='1.0'?><r/>",
       L"error: Syntax for an XML declaration is invalid. Line 1, position 7"},
      {"declaration any version", "<?xml version='2.7' standalone='maybe'?><r/>",
       L"decl xml \"version='2.7' standalone='maybe'\" 1:3 d0\n  attribute version \"2.7\" 1:7 d1\n"
       L"  attribute standalone \"maybe\" 1:21 d1\nelement r / 1:42 d0\n"},
      {"blank before declaration", " <?xml version='1.0'?><r/>",
       L"error: Unexpected XML declaration. The XML declaration must be the first node in the document, and no "
       L"white space characters are allowed to appear before it. Line 1, position 4"},
      {"comment cdata pi", "<r><!--c--><![CDATA[<&]]><?p  v ?></r>",
       L"element r 1:2 d0\ncomment \"c\" 1:8 d1\ncdata \"<&\" 1:21 d1\npi p \"v \" 1:28 d1\nend r 1:37 d0\n"},
      {"mismatch", "<a><b></a>",
       L"error: The 'b' start tag on line '1' position '5' does not match the end tag of 'a'. Line 1, position 9"},
      {"unclosed", "<a><b>", L"error: Unexpected end of file has occurred. The following elements are not closed: b, a. "
                             L"Line 1, position 7"},
      {"unclosed end tag", "<a></a", L"error: UnclosedElements Line 1, position 6"},
      {"multiple roots", "<a/><b/>", L"error: There are multiple root elements. Line 1, position 6"},
      {"fragment roots", "<a/><b/>", L"element a / 1:2 d0\nelement b / 1:6 d0\n", Fragment()},
      {"auto roots", "<a/>t<b/>", L"element a / 1:2 d0\ntext \"t\" 1:5 d0\nelement b / 1:7 d0\n", autoConf},
      {"empty stream", "", L"error: Root element is missing."},
      {"empty fragment", "", L"", Fragment()},
      {"text before root", "x<a/>", L"error: Data at the root level is invalid. Line 1, position 1"},
      {"no space between attributes", "<a b='1'c='2'/>",
       L"error: 'c' is an unexpected token. Expecting white space. Line 1, position 9"},
      {"duplicate attribute", "<a b='1' b='2'/>", L"error: b is a duplicate attribute name Line 1, position 10"},
      {"duplicate by namespace", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>",
       L"error: q:x is a duplicate attribute name Line 1, position 36"},
      {"duplicates a b b a", "<e a='' b='' b='' a=''/>", L"error: a is a duplicate attribute name Line 1, position 19"},
      {"cdata end in text", "<r>a]]>b</r>", L"error: ']]&gt;' is not allowed in character data. Line 1, position 5"},
      {"brackets in text", "<r>a]]b a]></r>", L"element r 1:2 d0\ntext \"a]]b a]>\" 1:4 d1\nend r 1:14 d0\n"},
      {"lt in attribute", "<a b='<'/>",
       L"error: '<', hexadecimal value 0x3C, is an invalid attribute character. Line 1, position 7"},
      {"attribute normalisation", "<a b='x\ty&#10;z' c='&lt;&amp;&gt;&quot;&apos;' d='&nbsp;'/>",
       L"element a / 1:2 d0\n  attribute b \"x y\nz\" 1:4 d1\n  attribute c \"<&>\"'\" 1:18 d1\n"
       L"  attribute d \"&nbsp;\" 1:48 d1\n"},
      {"references in text", "<r>&#65;&#x42;&lt;b&gt;&#10;&#x10437;&e;</r>",
       L"element r 1:2 d0\ntext \"AB<b>\n\xD801\xDC37&e;\" 1:4 d1\nend r 1:43 d0\n"},
      {"hex syntax", "<r>&#x;</r>", L"error: Invalid syntax for a hexadecimal numeric entity reference. Line 1, position 7"},
      {"decimal syntax", "<r>&#1a;</r>", L"error: Invalid syntax for a decimal numeric entity reference. Line 1, position 7"},
      {"reference at end", "<r>&#65", L"error: Unexpected end of file while parsing  has occurred. Line 1, position 4"},
      {"reference too big", "<r>&#99999999999;</r>",
       L"error: Invalid value of a character entity reference. Line 1, position 15"},
      {"reference too big hex", "<r>&#x100000000;</r>",
       L"error: Invalid value of a character entity reference. Line 1, position 15"},
      {"reference above 10FFFF", "<r>&#x110000;</r>",
       L"error: '\xDC00', hexadecimal value 0xDC00, is an invalid character. Line 1, position 7"},
      // Its low halves alone would pass for a valid pair.
      {"reference far above 10FFFF", "<r>&#x4010037;</r>",
       L"error: '\xD800\xDC37', hexadecimal value 0x10037, is an invalid character. Line 1, position 7"},
      {"reference to 0", "<r>&#0;</r>", L"error: '.', hexadecimal value 0x 0, is an invalid character. Line 1, position 6"},
      {"reference to 0 unchecked", "<r>&#0;</r>", std::wstring(L"element r 1:2 d0\ntext \"") + L'\0' +
                                                     L"\" 1:4 d1\nend r 1:10 d0\n", noCheck},
      {"doctype internal subset", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
       L"element r 1:32 d0\ntext \"&e;\" 1:34 d1\nend r 1:39 d0\n"},
      {"doctype comment apostrophe", "<!DOCTYPE r [<!-- it's -->]><r/>", L"element r / 1:30 d0\n"},
      {"doctype system and public", "<!DOCTYPE r SYSTEM 'r.dtd'><!DOCTYPE r PUBLIC 'p' \"s\"><r/>",
       L"element r / 1:56 d0\n"},
      {"doctype public needs two", "<!DOCTYPE r PUBLIC 'p'><r/>",
       L"error: '>' is an unexpected token. Expecting white space. Line 1, position 23"},
      {"doctype after root", "<r/><!DOCTYPE r>", L"error: Unexpected DTD declaration. Line 1, position 5"},
      {"bad comment", "<r><!--a--b--></r>",
       L"error: An XML comment cannot contain '--', and '-' cannot be the last character. Line 1, position 9"},
      {"comment ending in hyphen", "<r><!--a---></r>",
       L"error: An XML comment cannot contain '--', and '-' cannot be the last character. Line 1, position 9"},
      {"comment at end", "<r><!--abc", L"error: Unexpected end of file while parsing Comment has occurred. Line 1, position 11"},
      {"end tag at top", "</a>", L"error: Unexpected end tag. Line 1, position 3"},
      {"second colon", "<a:b:c/>", L"error: The ':' character, hexadecimal value 0x3A, cannot be included in a name. Line 1, position 5"},
      {"colon names without namespaces", "<A:._-0 :x='1'/>",
       L"element A:._-0 / 1:2 d0\n  attribute :x \"1\" 1:9 d1\n", NoNamespaces()},
      {"bad name start", "<r><1/></r>",
       L"error: Name cannot begin with the '1' character, hexadecimal value 0x31. Line 1, position 5"},
      {"blank text skipped", "<r> <x/> </r>", L"element r 1:2 d0\nelement x / 1:6 d1\nend r 1:12 d0\n", skipBlank},
      {"preserved blank", "<r xml:space='preserve'> <x/></r>",
       L"element r 1:2 d0\n  attribute xml:space \"preserve\" 1:4 d1\nsblank \" \" 1:25 d1\nelement x / 1:27 d1\n"
       L"end r 1:32 d0\n", skipBlank},
      {"invalid xml:space", "<a xml:space='keep'/>", L"error: 'keep' is an invalid xml:space value. Line 1, position 4"},
      {"empty prefix declaration", "<a xmlns:p=''/>", L"error: Invalid namespace declaration. Line 1, position 12"},
      {"xml prefix rebound", "<a xmlns:xml='u'/>",
       L"error: Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name "
       L"'http://www.w3.org/XML/1998/namespace'. Line 1, position 4"},
      {"prefix bound to xml namespace", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
       L"error: Prefix 'p' cannot be mapped to namespace name reserved for 'xml' or 'xmlns'. Line 1, position 13"},
      {"offsets", "x", L"error: Data at the root level is invalid. Line 11, position 6", offsets},
      {"offsets second line", "<r/>\n&", L"element r / 11:7 d0\nerror: Data at the root level is invalid. Line 12, position 1", offsets},
      {"size limit", "<r>123456</r>",
       L"error: The input document has exceeded a limit set by MaxCharactersInDocument.", limit, true},
      {"utf8 bom", "\xEF\xBB\xBF<r>\xC3\xA9</r>", L"element r 1:2 d0\ntext \"\xE9\" 1:4 d1\nend r 1:7 d0\n"},
      {"utf8 without declaration", "<r>\xC3\xA9</r>", L"element r 1:2 d0\ntext \"\xE9\" 1:4 d1\nend r 1:7 d0\n"},
      {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r>\xE9</r>",
       L"decl xml \"version='1.0' encoding='windows-1252'\" 1:3 d0\n  attribute version \"1.0\" 1:7 d1\n"
       L"  attribute encoding \"windows-1252\" 1:21 d1\nelement r 1:47 d0\ntext \"\xE9\" 1:49 d1\nend r 1:52 d0\n"},
      {"invalid utf8", "<r>a\xFF</r>", L"error: Invalid character in the given encoding. Line 1, position 5"},
      {"utf16le bom", std::string("\xFF\xFE<\0r\0/\0>\0", 10), L"element r / 1:2 d0\n"},
      {"utf16le without bom", std::string("<\0r\0/\0>\0", 8), L"element r / 1:2 d0\n"},
      {"utf16le starting with blank", std::string(" \0<\0r\0/\0>\0", 10),
       L"error: '.', hexadecimal value 0x 0, is an invalid character. Line 1, position 2"},
      {"utf16be without bom", Utf16(L"<?xml version='1.0'?><r>\xE9</r>", true),
       L"decl xml \"version='1.0'\" 1:3 d0\n  attribute version \"1.0\" 1:7 d1\nelement r 1:23 d0\n"
       L"text \"\xE9\" 1:25 d1\nend r 1:28 d0\n"},
      {"utf16be named", Utf16(L"<?xml version='1.0' encoding='UTF-16BE'?><r/>", true),
       L"decl xml \"version='1.0' encoding='UTF-16BE'\" 1:3 d0\n  attribute version \"1.0\" 1:7 d1\n"
       L"  attribute encoding \"UTF-16BE\" 1:21 d1\nelement r / 1:43 d0\n"},
      {"utf16be bom", "\xFE\xFF\0<", L"error: Not implemented"},
      {"ucs4", std::string("\0\0\0<", 4), L"error: Not implemented"},
      {"ebcdic", "\x4C\x6F\xA7\x94", L"error: UnknownEncoding: ebcdic Line 1, position 1"},
      // The unit after the surrogate is no low surrogate, so the two are no pair to report.
      {"lone high surrogate before lt", Utf16(L"<r>\xD800</r>", false),
       L"error: '\xD800', hexadecimal value 0xD800, is an invalid character. Line 1, position 4"},
      // The message names the unpaired half, not the unit that follows it.
      {"lone high surrogate in an attribute", Utf16(L"<a b='\xD800o'/>", false),
       L"error: '\xD800', hexadecimal value 0xD800, is an invalid character. Line 1, position 7"},
      {"lone high surrogate in a comment", Utf16(L"<r><!--\xD800o--></r>", false),
       L"error: '\xD800', hexadecimal value 0xD800, is an invalid character. Line 1, position 8"},
      {"lone high surrogate in an instruction", Utf16(L"<r><?p \xD800o?></r>", false),
       L"error: '\xD800', hexadecimal value 0xD800, is an invalid character. Line 1, position 8"},
      {"lone carriage return", "<r>a\rb\r\nc</r>", L"element r 1:2 d0\ntext \"a\nb\nc\" 1:4 d1\nend r 3:4 d0\n"},
  };
}

}  // namespace

TEST(KelpFileFormatsXMLReader, DocumentsReadAsExpected) {
  for (const TDocCase& c : DocumentCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<std::wstring> lines = ReadBytes(c.Bytes, c.Settings);
    // Picks the comparison from the shape of Expected. Starting with "error:", it is checked
    // against the last line alone, with all lines shown on failure. With an error line further
    // down, just as much of the result is compared as Expected is long, because it lacks the final
    // line break. Otherwise everything must match.
    if (c.Expected.rfind(L"error:", 0) == 0)
      EXPECT_EQ(Narrow(c.Expected), Narrow(LastLine(lines))) << Narrow(Joined(lines));
    else if (c.Expected.find(L"\nerror:") != std::wstring::npos)
      EXPECT_EQ(Narrow(c.Expected), Narrow(Joined(lines)).substr(0, Narrow(c.Expected).size()));
    else
      EXPECT_EQ(Narrow(c.Expected), Narrow(Joined(lines)));
  }
}

// The message of the error that ends a read of Bytes; empty when none.
std::wstring ErrorOf(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TOwned<TKelpXMLReader> reader = TKelpXMLReader::CreateReader(Defaults(), &stream);
  try {
    while (reader->Read()) {
    }
  } catch (const EKelpXMLException& e) {
    return e.Message();
  }
  return std::wstring();
}

std::string Repeated(const std::string& piece, size_t count) {
  std::string text;
  // Reserves the full length at once; a caller asks for a million pieces.
  text.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i)
    text += piece;
  return text;
}

// An error text goes into the installer's error box: it stays small whatever the document.
TEST(KelpFileFormatsXMLReader, ErrorTextsStaySmallWhateverTheDocument) {
  const std::string longName(100000, 'n');
  // A million open elements take 3,000,000 characters, so the end is at position 3000001. Five
  // names are listed, innermost first, and the other 999995 are given as a number.
  EXPECT_EQ(L"Unexpected end of file has occurred. The following elements are not closed: a, a, a, a, a and "
            L"999995 more. Line 1, position 3000001",
            ErrorOf(Repeated("<a>", 1000000)));
  // Here the length of one name is the problem. It is cut to 37 letters and "...", 40 characters
  // together; the fourth dot ends the sentence.
  const std::string nested = "<" + longName + "><b><c>";
  EXPECT_EQ(L"Unexpected end of file has occurred. The following elements are not closed: c, b, " +
                std::wstring(37, L'n') + L".... Line 1, position " + std::to_wstring(nested.size() + 1),
            ErrorOf(nested));
  const struct {
    const char* Name;
    std::string Bytes;
  } rows[] = {
      {"a long token where a blank belongs", "<a b='1'" + longName + "='2'/>"},
      {"a long end tag that does not match", "<" + longName + "></" + longName + "x>"},
      {"a long duplicate attribute", "<a " + longName + "='1' " + longName + "='2'/>"},
      {"a long invalid xml:space value", "<a xml:space='" + longName + "'/>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::wstring error = ErrorOf(row.Bytes);
    EXPECT_FALSE(error.empty());
    // On failure just the first 200 characters are printed, so that an overlong message does not
    // flood the test output.
    EXPECT_LT(error.size(), 1024u) << Narrow(error.substr(0, 200));
    // 253 letters and three dots make 256 characters, the length to which the quoted text is cut.
    // Finding them shows that the message was shortened and not emptied.
    EXPECT_NE(std::wstring::npos, error.find(std::wstring(253, L'n') + L"..."));
  }
}

// Compares the two runs with each other rather than with the table, so the nodes before an error,
// which the table leaves out for most error rows, are covered as well.
TEST(KelpFileFormatsXMLReader, OneByteReadsGiveTheSameNodesAsAMemoryStream) {
  for (const TDocCase& c : DocumentCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<std::wstring> memory = ReadBytes(c.Bytes, c.Settings);
    std::vector<std::wstring> oneByte = ReadBytes(c.Bytes, c.Settings, true);
    if (c.SameErrorOnlyWhenOneByte)
      EXPECT_EQ(Narrow(LastLine(memory)), Narrow(LastLine(oneByte)));
    else
      EXPECT_EQ(Narrow(Joined(memory)), Narrow(Joined(oneByte)));
  }
}

namespace {

// Keeps a stream and its reader together for tests that make the calls themselves. Stream must be
// declared first: the reader holds a pointer to it and, as the later member, is destroyed before
// it.
struct TOpenReader {
  TMemoryStream Stream;
  TOwned<TKelpXMLReader> Reader;
  TOpenReader(const std::string& bytes, const TKelpXMLReaderSettings& settings = TKelpXMLReaderSettings::Default()) {
    Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Stream.SetPosition(0);
    // Comes last in the body, because the stream has to be filled and set back to its start before
    // a reader is put on it.
    Reader = TKelpXMLReader::CreateReader(settings, &Stream);
  }
  TKelpXMLReader* operator->() { return Reader.get(); }
};

}  // namespace

TEST(KelpFileFormatsXMLReader, CreateReaderNeedsAStream) {
  EXPECT_THROW_MSG(TKelpXMLReader::CreateReader(TKelpXMLReaderSettings::Default(), nullptr),
                   EKelpXMLArgumentNullException, L"input");
}

TEST(KelpFileFormatsXMLReader, ErrorAndEndStatesAreFinal) {
  TOpenReader bad("<a><b></a>");
  EXPECT_EQ(rsInitial, bad->Status());
  ASSERT_TRUE(bad->Read());
  ASSERT_TRUE(bad->Read());
  // The first two reads give a and b; the third meets "</a>" while b is open.
  EXPECT_THROW(bad->Read(), EKelpXMLException);
  EXPECT_EQ(rsError, bad->Status());
  // After the error the current node holds the place of the error, here the name in "</a>": two
  // start tags of three characters, then "</", then position 9.
  EXPECT_EQ(1, bad->CurrentNode().Line);
  EXPECT_EQ(9, bad->CurrentNode().Position);
  EXPECT_FALSE(bad->Read());

  TOpenReader good("<a/>");
  ASSERT_TRUE(good->Read());
  EXPECT_FALSE(good->Read());
  // Reading past the end may be repeated; it gives false and leaves the state at rsEnd.
  EXPECT_FALSE(good->Read());
  EXPECT_EQ(rsEnd, good->Status());
  EXPECT_EQ(nkNone, good->CurrentNode().Kind);
}

TEST(KelpFileFormatsXMLReader, NamespacesResolve) {
  TOpenReader r("<a xmlns='u' xmlns:p='v' p:x='1' y='2'><p:b/><c xmlns=''/><q:d/></a>");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(L"u", r->CurrentNode().NamespaceURI.Text());
  EXPECT_EQ(L"v", r->ResolvePrefix(L"p"));
  EXPECT_EQ(L"1", r->GetAttr(L"x", L"v"));
  // Asking for x in no namespace finds nothing, as the x in the document belongs to "v". GetAttr
  // reports that as an empty string, so telling a missing attribute from an empty one takes
  // FindAttr.
  EXPECT_EQ(L"", r->GetAttr(L"x", L""));
  std::wstring value;
  EXPECT_TRUE(r->FindAttr(L"p:x", value));
  EXPECT_EQ(L"1", value);
  EXPECT_TRUE(r->FindAttr(L"y", value));
  EXPECT_EQ(L"2", value);
  // The one-name form compares the qualified name, and "x" is written "p:x" in the document.
  EXPECT_FALSE(r->FindAttr(L"x", value));
  // The longer form takes prefix, local name and namespace, and an empty argument does not
  // restrict the search: the first call finds x by its prefix alone, the next by its namespace
  // alone.
  EXPECT_TRUE(r->FindAttr(L"p", L"x", L"", value));
  EXPECT_TRUE(r->FindAttr(L"", L"x", L"v", value));
  // The first attribute is the declaration xmlns='u' itself. Declarations are listed among the
  // attributes and belong to the reserved xmlns namespace, not to "u".
  ASSERT_TRUE(r->NextAttribute());
  EXPECT_EQ(L"http://www.w3.org/2000/xmlns/", r->CurrentNode().NamespaceURI.Text());
  // Returns true when it moved back from an attribute and false when the element was already
  // current.
  EXPECT_TRUE(r->BackToElement());
  EXPECT_FALSE(r->BackToElement());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(L"v", r->CurrentNode().NamespaceURI.Text());
  EXPECT_EQ(L"p:b", r->CurrentNode().GetQualifiedName(r->Names()).Text());
  // xmlns='' takes the inherited default namespace "u" away for this element.
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(L"", r->CurrentNode().NamespaceURI.Text());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(L"q", r->CurrentNode().NamespaceURI.Text());  // undeclared: the prefix itself
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(nkEndElement, r->CurrentNode().Kind);
  EXPECT_FALSE(r->Read());
}

TEST(KelpFileFormatsXMLReader, ValuesAreTrimmedOutsidePreserve) {
  // Blanks go at both ends of the text but not in the middle: " a b " becomes "a b", and stays
  // whole under xml:space='preserve'.
  TOpenReader r("<r><a> a b </a><b xml:space='preserve'> a b </b></r>");
  std::vector<std::wstring> values;
  while (r->Read())
    if (r->CurrentNode().Kind == nkText)
      values.push_back(r->GetValue());
  // The extra parentheses keep the macro from taking the comma in the braces as the end of its
  // first argument.
  EXPECT_EQ((std::vector<std::wstring>{L"a b", L" a b "}), values);

  // Without namespace support xml:space has no effect, so the same attribute does not stop the
  // trimming.
  TOpenReader off("<a xml:space='preserve'> x </a>", NoNamespaces());
  ASSERT_TRUE(off->Read());
  ASSERT_TRUE(off->Read());
  EXPECT_EQ(L"x", off->GetValue());
}

TEST(KelpFileFormatsXMLReader, LongTextIsReadInPieces) {
  struct TCase {
    const char* Name;
    std::string Inner;
    TKelpXMLNodeKind Kind;
    size_t TrimmedLength;
    size_t PreservedLength;
  };
  const std::string blanks(10000, ' ');
  const TCase cases[] = {
      {"blanks then x", blanks + "x", nkText, 1, 10001},
      // Blank text that reaches past the buffer and is longer than 4,095 characters is text.
      {"blanks between elements", "<c/>" + blanks + "<c/>", nkText, 0, 10000},
      {"long text", std::string(20000, 'y'), nkText, 20000, 20000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool preserve : {false, true}) {
      TKelpXMLReaderSettings settings = Defaults();
      // Blank skipping is on to show that it leaves such long blanks alone: they arrive as nkText,
      // with a trimmed length of 0 or the full 10000 when preserved.
      settings.SkipBlankText = true;
      TOpenReader r(std::string(preserve ? "<r xml:space='preserve'>" : "<r>") + c.Inner + "</r>", settings);
      bool found = false;
      while (r->Read())
        if (r->CurrentNode().Kind != nkElement && r->CurrentNode().Kind != nkEndElement) {
          EXPECT_EQ(c.Kind, r->CurrentNode().Kind);
          EXPECT_EQ(preserve ? c.PreservedLength : c.TrimmedLength, r->GetValue().size());
          found = true;
        }
      // Without this the test would pass if the reader dropped the text, as the checks in the loop
      // would not run.
      EXPECT_TRUE(found);
    }
  }
}

// The buffer moves many times under one start tag; every value, whether a range of the buffer or
// gathered with references, must come out as written.
TEST(KelpFileFormatsXMLReader, ManyAttributesKeepTheirValuesAcrossRefills) {
  std::string text = "<r";
  // Every seventh value starts with a reference and so can't be a plain range of the buffer: a7 is
  // written '&lt;7' and must read "<7", while a8 is simply "v8".
  for (int i = 0; i < 5000; ++i)
    text += " a" + std::to_string(i) + (i % 7 == 0 ? "='&lt;" : "='v") + std::to_string(i) + "'";
  text += "/>";
  for (bool oneByte : {false, true}) {
    SCOPED_TRACE(oneByte ? "one byte per read" : "memory stream");
    std::vector<std::wstring> lines = ReadBytes(text, Defaults(), oneByte);
    // One line for the element and 5000 for its attributes, so attribute i is at lines[i + 1].
    ASSERT_EQ(5001u, lines.size());
    for (int i = 0; i < 5000; i += 1) {
      const std::wstring value = (i % 7 == 0 ? L"<" : L"v") + std::to_wstring(i);
      // A result of 0 means that the line starts with this text; the place and depth after it are
      // not compared.
      ASSERT_EQ(0u, lines[i + 1].find(L"  attribute a" + std::to_wstring(i) + L" \"" + value + L"\" ")) << i;
    }
  }
}

// GetValue is not called, so the next Read must itself pass over the text that did not fit the
// buffer and keep counting: 3 for "<r>", 20000 letters and a "<" put the x at 20005.
TEST(KelpFileFormatsXMLReader, UnreadLongTextIsSkipped) {
  TOpenReader r("<r>" + std::string(20000, 'y') + "<x/></r>");
  ASSERT_TRUE(r->Read());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(nkText, r->CurrentNode().Kind);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(L"x", r->CurrentNode().LocalName.Text());
  EXPECT_EQ(20005, r->CurrentNode().Position);
}

TEST(KelpFileFormatsXMLReader, SkipMovesPastAnElement) {
  TOpenReader r("<r><a><b/>t</a><c/>u</r>");
  ASSERT_TRUE(r->Read());
  ASSERT_TRUE(r->Read());
  // On an element with content, Skip goes past its end tag to the node that follows, so b and "t"
  // are not seen. On the empty element c and on the text it moves on by one node, as Read would.
  r->Skip();
  EXPECT_EQ(L"c", r->CurrentNode().LocalName.Text());
  r->Skip();
  EXPECT_EQ(nkText, r->CurrentNode().Kind);
  r->Skip();
  EXPECT_EQ(nkEndElement, r->CurrentNode().Kind);
}

TEST(KelpFileFormatsXMLReader, SkippedCommentsAndInstructions) {
  TKelpXMLReaderSettings settings = Defaults();
  settings.SkipComments = true;
  settings.SkipInstructions = true;
  // The two texts stay separate nodes although nothing is reported between them, and positions
  // still count what was skipped: 3 + 8 + 7 characters come before "a", which puts it at 19.
  EXPECT_EQ("element r 1:2 d0\ntext \"a\" 1:19 d1\ntext \"b\" 1:28 d1\nend r 1:31 d0\n",
            Narrow(Joined(ReadBytes("<r><!--x--><?p q?>a<!--y-->b</r>", settings))));
}
