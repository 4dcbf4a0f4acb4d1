#include "Kelp.FileFormats.XML.Reader.h"

#include "TestSupport.h"

#include <vector>

namespace {

std::wstring Str(wchar_t a, wchar_t b) { return std::wstring{a, b}; }

struct TDecoded {
  std::wstring Text;
  int BytesUsed;
  TKelpXMLDecodeStatus Status;
};

TDecoded DecodeAll(const TKelpXMLDecoder& decoder, const std::string& bytes, int maxChars = 64, bool final = true) {
  std::vector<wchar_t> out(static_cast<size_t>(maxChars) + 1);
  auto r = decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                          out.data(), maxChars, final);
  return {std::wstring(out.data(), static_cast<size_t>(r.CharsMade)), r.BytesUsed, r.Status};
}

}  // namespace

// ---- Name table ----

TEST(KelpFileFormatsXMLReader, NameTableGivesOneAtomPerText) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  TKelpXMLAtom a = names->Intern(L"item");
  EXPECT_TRUE(a == names->Intern(std::wstring(L"item")));
  EXPECT_EQ(&a.Text(), &names->Intern(L"item").Text());
  EXPECT_TRUE(a == names->Find(L"item"));
  EXPECT_FALSE(a == names->Intern(L"Item"));  // exact, case-sensitive

  const wchar_t buf[] = L"<item attr>";
  EXPECT_TRUE(a == names->Intern(buf, 1, 4));

  TKelpXMLAtom never = names->Find(L"never");
  EXPECT_TRUE(never.IsEmpty());
  EXPECT_TRUE(never == TKelpXMLAtom());
  EXPECT_TRUE(names->Intern(L"") == TKelpXMLAtom());
  EXPECT_TRUE(names->Find(L"never").IsEmpty());  // Find does not insert
}

TEST(KelpFileFormatsXMLReader, NamesDifferingAboveTheLowByteShareAChainButStayApart) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  TKelpXMLAtom latin = names->Intern(L"A");
  TKelpXMLAtom polish = names->Intern(std::wstring(1, wchar_t(0x0141)));
  EXPECT_FALSE(latin == polish);
  EXPECT_EQ(L"A", latin.Text());
  EXPECT_EQ(std::wstring(1, wchar_t(0x0141)), polish.Text());
  EXPECT_TRUE(polish == names->Find(std::wstring(1, wchar_t(0x0141))));
}

TEST(KelpFileFormatsXMLReader, ManyNamesKeepTheirAtoms) {
  TOwned<TKelpXMLNameTable> names = MakeOwned<TKelpXMLNameTable>();
  std::vector<TKelpXMLAtom> atoms;
  for (int i = 0; i < 2000; ++i)
    atoms.push_back(names->Intern(L"n" + std::to_wstring(i)));
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(atoms[i] == names->Find(L"n" + std::to_wstring(i))) << i;
}

// ---- Namespace manager ----

class KelpFileFormatsXMLReaderNs : public testing::Test {
protected:
  TOwned<TKelpXMLNameTable> Names = MakeOwned<TKelpXMLNameTable>();
  TOwned<TKelpXMLNamespaceManager> Ns = MakeOwned<TKelpXMLNamespaceManager>(*Names);
  std::wstring Resolve(const std::wstring& prefix) { return Ns->Resolve(prefix).Text(); }
};

TEST_F(KelpFileFormatsXMLReaderNs, ReservedPrefixesResolveFromTheStart) {
  EXPECT_EQ(L"http://www.w3.org/XML/1998/namespace", Resolve(L"xml"));
  EXPECT_EQ(L"http://www.w3.org/2000/xmlns/", Resolve(L"xmlns"));
  EXPECT_EQ(L"", Resolve(L"p"));
  EXPECT_EQ(L"", Resolve(L""));
  EXPECT_EQ(2, Ns->Top());
  EXPECT_EQ(1, Ns->Scope());
  EXPECT_TRUE(Ns->Resolve(Names->Intern(L"xml")) == Names->Find(NsXml));
}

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
  EXPECT_EQ(3, Ns->Top());
  EXPECT_EQ(L"urn:two", Resolve(L"p"));
  Ns->Declare(L"", L"urn:default");
  EXPECT_EQ(L"urn:default", Resolve(L""));
}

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
  for (int depth = 13; depth >= 0; --depth) {
    EXPECT_TRUE(Ns->CloseScope());
    expect(depth);
  }
  EXPECT_TRUE(Ns->Mapped());  // for good
  EXPECT_EQ(2, Ns->Top());
}

TEST_F(KelpFileFormatsXMLReaderNs, MapTurnsOnAtIndexSixteen) {
  Ns->OpenScope();
  for (int i = 0; i < 13; ++i)
    Ns->Declare(L"a" + std::to_wstring(i), L"urn:a");
  EXPECT_EQ(15, Ns->Top());
  EXPECT_FALSE(Ns->Mapped());
  Ns->Declare(L"b", L"urn:b");
  EXPECT_EQ(16, Ns->Top());
  EXPECT_TRUE(Ns->Mapped());
  EXPECT_EQ(L"urn:a", Resolve(L"a0"));
  EXPECT_EQ(L"urn:b", Resolve(L"b"));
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
  TXmlContext* inner = New<TXmlContext>(root);
  EXPECT_EQ(xsPreserve, inner->Space);
  EXPECT_EQ(L"de", inner->Lang);
  EXPECT_TRUE(inner->DefaultNs == names->Find(L"urn:d"));
  EXPECT_EQ(root, inner->Outer);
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
    TDecoded d = DecodeAll(*utf8, c.Bytes);
    EXPECT_EQ(Narrow(c.Text), Narrow(d.Text));
    EXPECT_EQ(c.Used, d.BytesUsed);
    EXPECT_EQ(c.Status, d.Status);
  }
}

TEST(KelpFileFormatsXMLReader, Utf8StopsBeforeACutOffSequenceAndAtMaxChars) {
  auto utf8 = kpXMLCreateDecoder(65001);
  TDecoded cut = DecodeAll(*utf8, "ab\xF0\x90\x90", 64, false);
  EXPECT_EQ(L"ab", cut.Text);
  EXPECT_EQ(2, cut.BytesUsed);
  EXPECT_EQ(dsIncomplete, cut.Status);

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

TEST(KelpFileFormatsXMLReader, Utf16DecodesBothByteOrders) {
  auto le = kpXMLCreateDecoder(1200);
  auto be = kpXMLCreateDecoder(1201);
  EXPECT_EQ("\xFF\xFE", std::string(le->Preamble()));
  EXPECT_EQ("\xFE\xFF", std::string(be->Preamble()));
  EXPECT_EQ(L"<a\u00E9", DecodeAll(*le, std::string("<\0a\0\xE9\0", 6)).Text);
  EXPECT_EQ(L"<a\u00E9", DecodeAll(*be, std::string("\0<\0a\0\xE9", 6)).Text);

  TDecoded odd = DecodeAll(*le, std::string("a\0b", 3));
  EXPECT_EQ(L"a", odd.Text);
  EXPECT_EQ(2, odd.BytesUsed);
  EXPECT_EQ(dsInvalid, odd.Status);
  EXPECT_EQ(dsIncomplete, DecodeAll(*le, std::string("a\0b", 3), 64, false).Status);

  const std::string pair("x\0\x01\xD8\x37\xDC", 6);
  EXPECT_EQ(L"x" + Str(0xD801, 0xDC37), DecodeAll(*le, pair).Text);
  TDecoded split = DecodeAll(*le, pair, 2);  // the pair is not split at MaxChars
  EXPECT_EQ(L"x", split.Text);
  EXPECT_EQ(2, split.BytesUsed);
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
  TDecoded d = DecodeAll(*cp1252, "<r>\xE9\x80</r>");
  EXPECT_EQ(L"<r>\u00E9\u20AC</r>", d.Text);
  EXPECT_EQ(9, d.BytesUsed);
  TDecoded limited = DecodeAll(*cp1252, "abcdef", 4);
  EXPECT_EQ(L"abcd", limited.Text);
  EXPECT_EQ(4, limited.BytesUsed);
}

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
  EXPECT_THROW_MSG(kpXMLCreateDecoder(0), ENotSupportedException, L"Code page 0 is not supported");
}

TEST(KelpFileFormatsXMLReader, ProvisionalDecoderMapsOneByteToOneUnit) {
  auto provisional = kpXMLCreateProvisionalDecoder();
  TDecoded d = DecodeAll(*provisional, "<?xml \xC3\xA9?>");
  EXPECT_EQ(L"<?xml \uFFFD\uFFFD?>", d.Text);
  EXPECT_EQ(10, d.BytesUsed);
  EXPECT_EQ(dsDone, d.Status);
  EXPECT_EQ(3, DecodeAll(*provisional, "abcdef", 3).BytesUsed);
}
