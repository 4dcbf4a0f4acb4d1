/*
 * Drives the XML writer through short sequences of calls and compares the bytes that reach a
 * stream, the write state after each step and the exact error messages. Most cases are closures in
 * a table: a fresh writer is created over a memory stream, the closure makes its calls, and
 * closing the writer sends out what is still buffered. The errors fall into two groups, those of
 * the plain writer's state table, reached with CheckWellFormed off, and those of the
 * well-formedness checks placed around it. The other tests follow one writer step by step to fix
 * when output appears, what a failed or closed writer still does, and what happens when the stream
 * refuses.
 */
#include "Kelp.FileFormats.XML.Writer.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <functional>

namespace {

using TBody = std::function<void(TKelpXMLWriter&)>;

// Takes the length from the stream, as its memory holds no closing zero and may contain any byte.
std::string WriterBytes(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Everything the writer produced for Body, after Close.
std::string Render(const TKelpXMLWriterSettings& settings, const TBody& body) {
  // Declared before the writer so that it is destroyed after it: freeing a writer can still write
  // out its buffer, and the stream must exist then.
  TMemoryStream stream;
  TOwned<TKelpXMLWriter> writer = TKelpXMLWriter::Create(&stream, settings);
  body(*writer);
  // The bytes may only be read after this call, since short output stays in the writer's buffer
  // until a flush or a close.
  writer->Close();
  return WriterBytes(stream);
}

// Keeps the expected texts of most cases down to the element itself; the other settings stay at
// their defaults.
TKelpXMLWriterSettings NoDeclaration() {
  TKelpXMLWriterSettings settings;
  settings.OmitXmlDeclaration = true;
  return settings;
}

// With the check off, a forbidden character no longer raises an error. It is written as _x000b_,
// or as a character reference when EncodeInvalidChars is off as well.
TKelpXMLWriterSettings Unchecked() {
  TKelpXMLWriterSettings settings = NoDeclaration();
  settings.CheckCharacters = false;
  return settings;
}

// The text is captured by value because the closure runs later, when the caller's temporary string
// is gone. An empty text still makes the WriteString call, which turns <a/> into <a></a>.
TBody TextIn(const std::wstring& text) {
  return [text](TKelpXMLWriter& w) {
    w.WriteStartElement(L"a");
    w.WriteString(text);
    w.WriteEndElement();
  };
}

TBody AttributeWith(const std::wstring& value) {
  return [value](TKelpXMLWriter& w) {
    w.WriteStartElement(L"a");
    w.WriteAttributeString(L"x", value);
    w.WriteEndElement();
  };
}

// Puts the calls under test inside an open start tag, so the content may begin with attributes as
// well as with text. An exception in the content leaves the element open.
TBody InElement(const std::function<void(TKelpXMLWriter&)>& content) {
  return [content](TKelpXMLWriter& w) {
    w.WriteStartElement(L"a");
    content(w);
    w.WriteEndElement();
  };
}

}  // namespace

TEST(KelpFileFormatsXMLWriter, OutputTable) {
  TKelpXMLWriterSettings defaults;
  TKelpXMLWriterSettings indented = NoDeclaration();
  indented.Indent = true;
  TKelpXMLWriterSettings attrLines = NoDeclaration();
  attrLines.NewLineOnAttributes = true;
  // A visible mark in place of the line break shows which line ends the writer replaces and which
  // it leaves alone. Replacing is the default and applies to comments and raw text too, not just
  // to element text.
  TKelpXMLWriterSettings bar = NoDeclaration();
  bar.NewLineChars = L"|";
  // Under this setting only the carriage return becomes a reference; a line feed is written
  // unchanged, so the "|" taken over from the copied settings does not appear in the expected
  // text.
  TKelpXMLWriterSettings entitize = bar;
  entitize.NewLineHandling = xnlEntitize;
  TKelpXMLWriterSettings none = bar;
  none.NewLineHandling = xnlNone;
  // Same input as the Unchecked cases, but a forbidden character now comes out as &#x000b; and a
  // lone surrogate as &#xde00;.
  TKelpXMLWriterSettings references = Unchecked();
  references.EncodeInvalidChars = false;

  // The first row makes no WriteStartDocument call and still expects a declaration, so the writer
  // adds it before the root element. With the call, 1 gives standalone "yes" and 7 gives "no"; 0,
  // used in the state tests, leaves the attribute out.
  struct TCase {
    const char* Name;
    TKelpXMLWriterSettings Settings;
    TBody Body;
    // The expected bytes are UTF-8, so 20AC becomes E2 82 AC and the pair D83D DE00 becomes the
    // single sequence F0 9F 98 80. Comments and CDATA sections are altered just enough to stay
    // readable as such: "--" gets a space between the dashes, and "]]>" is divided so that "]]"
    // ends one section and ">" begins the next.
    std::string Expected;
  } cases[] = {
      {"one empty element", defaults, [](TKelpXMLWriter& w) { w.WriteStartElement(L"a"); w.WriteEndElement(); },
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>"},
      {"standalone yes", defaults,
       [](TKelpXMLWriter& w) { w.WriteStartDocument(1); w.WriteStartElement(L"a"); w.WriteEndElement(); },
       "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<a/>"},
      {"standalone no", defaults,
       [](TKelpXMLWriter& w) { w.WriteStartDocument(7); w.WriteStartElement(L"a"); w.WriteEndElement(); },
       "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n<a/>"},
      {"declaration omitted", NoDeclaration(),
       [](TKelpXMLWriter& w) { w.WriteStartDocument(1); w.WriteStartElement(L"a"); w.WriteEndElement(); }, "<a/>"},
      {"attribute value", NoDeclaration(), AttributeWith(L"&<>\"'\t\n\r]"),
       "<a x=\"&amp;&lt;&gt;&quot;'&#x9;&#xA;&#xD;]\"/>"},
      {"attribute value, None", none, AttributeWith(L"\"\t\n\r"), "<a x=\"&quot;\t\n\r\"/>"},
      {"element text", NoDeclaration(), TextIn(L"&<>\"']\t"), "<a>&amp;&lt;&gt;\"']\t</a>"},
      // A CR directly followed by LF gives one new line; a lone CR or LF gives one each.
      {"text, Replace", bar, TextIn(L"1\r2\r\n3\n4\n\r5"), "<a>1|2|3|4||5</a>"},
      {"text, Entitize", entitize, TextIn(L"1\r2\r\n3\n4"), "<a>1&#xD;2&#xD;\n3\n4</a>"},
      {"text, None", none, TextIn(L"1\r2\n3"), "<a>1\r2\n3</a>"},
      {"comment dashes", NoDeclaration(), InElement([](TKelpXMLWriter& w) { w.WriteComment(L"a--b"); }),
       "<a><!--a- -b--></a>"},
      {"comment ending in a dash", NoDeclaration(), InElement([](TKelpXMLWriter& w) { w.WriteComment(L"a-"); }),
       "<a><!--a- --></a>"},
      {"comment keeps markup", bar, InElement([](TKelpXMLWriter& w) { w.WriteComment(L"<&]>\r\n"); }),
       "<a><!--<&]>|--></a>"},
      {"CDATA split", NoDeclaration(), InElement([](TKelpXMLWriter& w) { w.WriteCData(L"a]]>b"); }),
       "<a><![CDATA[a]]]]><![CDATA[>b]]></a>"},
      {"CDATA keeps markup", NoDeclaration(), InElement([](TKelpXMLWriter& w) { w.WriteCData(L"<&\"]>]x]>"); }),
       "<a><![CDATA[<&\"]>]x]>]]></a>"},
      {"raw text", bar, InElement([](TKelpXMLWriter& w) { w.WriteRaw(L"<b>&amp;\n</b>"); }), "<a><b>&amp;|</b></a>"},
      {"raw buffer slice", NoDeclaration(),
       InElement([](TKelpXMLWriter& w) {
         static const wchar_t chars[] = {L'x', L'<', L'y', L'z'};
         // Starts at index 1 and takes 2 units, "<" and "y". Raw output does not escape the "<".
         w.WriteRaw(std::span<const wchar_t>(chars), 1, 2);
       }),
       "<a><y</a>"},
      {"entities", NoDeclaration(),
       InElement([](TKelpXMLWriter& w) {
         // Written with at least four hexadecimal digits, unlike the short &#x9; that the writer
         // itself uses for a tab in an attribute value.
         w.WriteCharEntity(L'A');
         w.WriteEntityRef(L"amp");
         // The low surrogate is passed first. The pair stands for 0x10000 + 0x3D * 0x400 + 0x200 =
         // 0x1F600, written with six digits.
         w.WriteSurrogateCharEntity(wchar_t(0xDE00), wchar_t(0xD83D));
       }),
       "<a>&#x0041;&amp;&#x01f600;</a>"},
      {"empty text closes the start tag", NoDeclaration(), TextIn(L""), "<a></a>"},
      {"indented children", indented,
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"r");
         w.WriteStartElement(L"a");
         w.WriteEndElement();
         w.WriteStartElement(L"b");
         // Text keeps the end tag on the same line: an end tag starts a new line only when the
         // character before it is ">". After "t" it stays, while the closing tag of "r" follows
         // "</b>" and moves to its own line.
         w.WriteString(L"t");
         w.WriteEndElement();
         w.WriteEndElement();
       },
       "<r>\r\n\t<a/>\r\n\t<b>t</b>\r\n</r>"},
      {"indented, text only", indented, TextIn(L"t"), "<a>t</a>"},
      {"attributes on new lines", attrLines,
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"a");
         w.WriteAttributeString(L"x", L"1");
         w.WriteAttributeString(L"y", L"2");
         w.WriteEndElement();
       },
       "<a\r\n\t x=\"1\"\r\n\t y=\"2\"/>"},  // the space follows the indentation
      {"invalid char, encoded", Unchecked(), TextIn(L"1\x0b"), "<a>1_x000b_</a>"},
      {"invalid char, reference", references, AttributeWith(L"\x0b"), "<a x=\"&#x000b;\"/>"},
      {"invalid char in a comment", Unchecked(), InElement([](TKelpXMLWriter& w) { w.WriteComment(L"\x0b"); }),
       "<a><!--\x0b--></a>"},
      {"surrogate pair", NoDeclaration(), TextIn(L"\xD83D\xDE00"), "<a>\xF0\x9F\x98\x80</a>"},
      {"two- and three-byte UTF-8", NoDeclaration(), TextIn(L"\x00E9\x20AC"), "<a>\xC3\xA9\xE2\x82\xAC</a>"},
      {"lone high surrogate, unchecked", Unchecked(), TextIn(L"\xD83Dx"), "<a>_xd83d_x</a>"},
      {"lone low surrogate, unchecked", references, TextIn(L"\xDE00"), "<a>&#xde00;</a>"},
      {"prefixed names", NoDeclaration(),
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"p", L"a");
         // A namespace declaration is written like any other attribute, with "xmlns" as the prefix
         // and the declared prefix as the local name. It comes after the element name that already
         // uses the prefix.
         w.WriteStartAttribute(L"xmlns", L"p");
         w.WriteString(L"urn:p");
         w.WriteEndAttribute();
         w.WriteString(L"t");
         w.WriteEndElement();
       },
       "<p:a xmlns:p=\"urn:p\">t</p:a>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, Render(c.Settings, c.Body));
  }
}

TEST(KelpFileFormatsXMLWriter, CharacterErrors) {
  // The codes in the messages are four-digit hexadecimal values of single units. A high surrogate
  // followed by another character names both units, while one at the very end of the text has no
  // second unit to name and gets a different message.
  struct TCase {
    const char* Name;
    std::wstring Text;
    std::wstring Message;
  } cases[] = {
      {"control character", L"\x0b", L"The 000b is an invalid character."},
      {"U+FFFE", L"\xFFFE", L"The fffe is an invalid character."},
      {"low surrogate first", L"\xDC00",
       L"Invalid high surrogate character (dc00). A high surrogate character must have a value from range "
       L"(0xD800 - 0xDBFF)."},
      {"high surrogate at the end", L"x\xD800", L"The surrogate pair is invalid. Missing a low surrogate character."},
      {"high surrogate without a low one", L"\xD83Dx",
       L"The surrogate pair (d83d, 0078) is invalid. A high surrogate character (0xD800 - 0xDBFF) must always be "
       L"paired with a low surrogate character (0xDC00 - 0xDFFF)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Text and attribute values must refuse the same characters with the same words, so each row
    // runs through both.
    EXPECT_THROW_MSG(Render(NoDeclaration(), TextIn(c.Text)), EKelpXMLArgumentException, c.Message);
    EXPECT_THROW_MSG(Render(NoDeclaration(), AttributeWith(c.Text)), EKelpXMLArgumentException, c.Message);
  }
  // The row above with the same text asks for the general argument exception only; this one makes
  // sure that a broken pair raises the narrower class derived from it.
  EXPECT_THROW_MSG(Render(NoDeclaration(), TextIn(L"\xD83Dx")), EKelpXMLInvalidSurrogatePairException,
                   L"The surrogate pair (d83d, 0078) is invalid. A high surrogate character (0xD800 - 0xDBFF) must "
                   L"always be paired with a low surrogate character (0xDC00 - 0xDFFF).");
  // A character reference is no way around the check: XML 1.0 forbids this character in that form
  // too.
  EXPECT_THROW_MSG(Render(NoDeclaration(), InElement([](TKelpXMLWriter& w) { w.WriteCharEntity(L'\x01'); })),
                   EKelpXMLArgumentException, L"The 0001 is an invalid character.");
}

TEST(KelpFileFormatsXMLWriter, StateErrors) {
  // With the well-formedness checks off, the errors come straight from the plain writer's state
  // table. The message holds the state before the call and the kind of call as numbers, so
  // renumbering either one changes these texts.
  TKelpXMLWriterSettings raw;
  raw.CheckWellFormed = false;
  struct TCase {
    const char* Name;
    TBody Body;
    std::wstring Message;
  } cases[] = {
      {"second root",
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"a");
         w.WriteEndElement();
         w.WriteStartElement(L"b");
       },
       L"Invalid state (FState = 1, AToken = 2)"},
      {"comment before the root", [](TKelpXMLWriter& w) { w.WriteComment(L"c"); },
       L"Invalid state (FState = 0, AToken = 6)"},
      {"comment after the declaration",
       [](TKelpXMLWriter& w) {
         w.WriteStartDocument(0);
         w.WriteComment(L"c");
       },
       L"Invalid state (FState = 2, AToken = 6)"},
      {"attribute after content",
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"a");
         w.WriteString(L"t");
         w.WriteStartAttribute({}, L"x");
       },
       L"Invalid state (FState = 4, AToken = 4)"},
      {"two declarations",
       [](TKelpXMLWriter& w) {
         w.WriteStartDocument(0);
         w.WriteStartDocument(0);
       },
       L"Invalid state (FState = 2, AToken = 0)"},
      {"end tag with nothing open", [](TKelpXMLWriter& w) { w.WriteEndElement(); },
       L"Invalid state (FState = 0, AToken = 3)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new stream and writer for each row, because one error ends the use of a writer.
    TMemoryStream stream;
    TOwned<TKelpXMLWriter> writer = TKelpXMLWriter::Create(&stream, raw);
    EXPECT_THROW_MSG(c.Body(*writer), Exception, c.Message);
    EXPECT_EQ(xwsError, writer->GetWriteState());
    writer->Close();  // nothing more is written after a state error
    EXPECT_EQ(xwsError, writer->GetWriteState());
    // Rows such as the second root had already produced "<a/>", which was still in the buffer when
    // the error came. Close must not send it, so the stream stays empty.
    EXPECT_EQ(0, stream.Size());
  }
}

// Steps through one document and checks the state that callers can see after each kind of call,
// with the bytes compared at the end.
TEST(KelpFileFormatsXMLWriter, WriteStatesFollowTheCalls) {
  TMemoryStream stream;
  TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, TKelpXMLWriterSettings::Default());
  EXPECT_EQ(xwsStart, w->GetWriteState());
  w->WriteStartDocument(0);
  EXPECT_EQ(xwsProlog, w->GetWriteState());
  w->WriteStartElement(L"a");
  EXPECT_EQ(xwsElement, w->GetWriteState());
  w->WriteStartAttribute({}, L"x");
  EXPECT_EQ(xwsAttribute, w->GetWriteState());
  // The attribute is ended without a value, which is allowed and gives x="" in the final text.
  w->WriteEndAttribute();
  w->WriteString(L"t");
  EXPECT_EQ(xwsContent, w->GetWriteState());
  w->WriteEndElement();
  // Ending the root does not lead to a state of its own for the caller; it still reads as content
  // until the writer is closed.
  EXPECT_EQ(xwsContent, w->GetWriteState());
  w->Close();
  EXPECT_EQ(xwsClosed, w->GetWriteState());
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a x=\"\">t</a>", WriterBytes(stream));
}

TEST(KelpFileFormatsXMLWriter, OutputWaitsForAFlushAndSurvivesBufferBoundaries) {
  TKelpXMLWriterSettings settings = NoDeclaration();
  settings.Indent = true;
  TMemoryStream stream;
  TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, settings);
  w->WriteStartElement(L"r");
  w->WriteStartElement(L"a");
  w->WriteEndElement();
  // Three calls have succeeded and nothing has arrived, so callers must flush or close before they
  // look at the stream.
  EXPECT_EQ(0, stream.Size());
  w->Flush();
  EXPECT_EQ("<r>\r\n\t<a/>", WriterBytes(stream));
  w->WriteStartElement(L"b");
  // The characters of two and four UTF-8 bytes follow a long run of single-byte ones, so that a
  // long text must be carried through the buffer without losing or splitting them.
  w->WriteString(std::wstring(100000, L'x') + L"\x00E9\xD83D\xDE00");
  // Only the last two of the 70,000 brackets form "]]>" with the ">", so the section is divided
  // once, just before the ">". The writer has to remember the brackets however far back they lie
  // in its output.
  w->WriteCData(std::wstring(70000, L']') + L">");
  // The CDATA section ends in ">", so this end tag moves to a line of its own although the element
  // holds only character content.
  w->WriteEndElement();
  w->Flush();
  // Right after a flush the end tag still sees the ">" before it and starts a new line.
  w->WriteEndElement();
  w->Close();
  std::string expected = "<r>\r\n\t<a/>\r\n\t<b>" + std::string(100000, 'x') + "\xC3\xA9\xF0\x9F\x98\x80" +
                         "<![CDATA[" + std::string(70000, ']') + "]]><![CDATA[>]]>\r\n\t</b>\r\n</r>";
  EXPECT_EQ(expected, WriterBytes(stream));
}

TEST(KelpFileFormatsXMLWriter, CloseRaisesWhenTheStreamRefuses) {
  // Both forms of the writer must report the failure and then read as failed, since the checking
  // one passes the work on to the plain one.
  for (bool wellFormed : {false, true}) {
    SCOPED_TRACE(wellFormed ? "well-formed" : "raw");
    TKelpXMLWriterSettings settings;
    settings.CheckWellFormed = wellFormed;
    TRefusingStream stream;
    TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, settings);
    w->WriteStartElement(L"a");
    w->WriteEndElement();
    // The two element calls succeed because their few bytes stay in the buffer; the stream is
    // first asked to write here.
    EXPECT_THROW_MSG(w->Close(), EWriteError, L"Stream write error");
    EXPECT_EQ(xwsError, w->GetWriteState());
    w->Close();  // once failed, nothing more is tried
  }  // freeing the failed writer raises nothing
}

TEST(KelpFileFormatsXMLWriter, AFullBufferThatCannotBeWrittenFailsTheWriteCall) {
  TKelpXMLWriterSettings settings = NoDeclaration();
  settings.CheckWellFormed = false;
  TRefusingStream stream;
  TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, settings);
  w->WriteStartElement(L"a");
  // Ten characters more than the buffer holds force a write inside this call, without a flush or
  // close. The error must reach the caller at once and not wait for Close.
  EXPECT_THROW(w->WriteString(std::wstring(TKelpXMLRawWriter::BufferSize + 10, L'x')), EWriteError);
  EXPECT_EQ(xwsError, w->GetWriteState());
  // State 8 is the one a failed write leaves behind. The next call is refused by the state table
  // and does not turn to the stream again.
  EXPECT_THROW_MSG(w->WriteEndElement(), Exception, L"Invalid state (FState = 8, AToken = 3)");
}

TEST(KelpFileFormatsXMLWriter, ClosedWriterRefusesMore) {
  TMemoryStream stream;
  TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, NoDeclaration());
  w->WriteStartElement(L"a");
  // Closing writes out what is there but completes nothing: the start tag stays open and the
  // result is just "<a".
  w->Close();
  EXPECT_THROW_MSG(w->WriteString(L"x"), Exception, L"Invalid state (FState = 7, AToken = 6)");
  // The refused text added nothing to what Close had written.
  EXPECT_EQ("<a", WriterBytes(stream));
}

TEST(KelpFileFormatsXMLWriter, WellFormedErrors) {
  using TBodyCase = struct {
    const char* Name;
    TBody Body;
    // Name errors count characters from 0 and give the code of the refused one: "a:b" fails at 1
    // with 003a, and "1a" at 0 with 0031, since a digit may continue a name but not begin it. The
    // WriteRaw rows expect only the name of the bad argument, "count" for instance when index 1
    // plus count 2 goes past the 2 units of the buffer.
    std::wstring Message;
  };
  TBodyCase cases[] = {
      {"name starts with a digit", [](TKelpXMLWriter& w) { w.WriteStartElement(L"1a"); },
       L"Invalid name character in \"1a\". The 0 character, hexadecimal value 0031, cannot be included in a name."},
      {"colon in a local name", [](TKelpXMLWriter& w) { w.WriteStartElement(L"a:b"); },
       L"Invalid name character in \"a:b\". The 1 character, hexadecimal value 003a, cannot be included in a name."},
      {"bad prefix", [](TKelpXMLWriter& w) { w.WriteStartElement(L"p q", L"a"); },
       L"Invalid name character in \"p q\". The 1 character, hexadecimal value 0020, cannot be included in a name."},
      {"bad attribute name", InElement([](TKelpXMLWriter& w) { w.WriteStartAttribute({}, L"x-\x00A0"); }),
       L"Invalid name character in \"x-\x00A0\". The 2 character, hexadecimal value 00a0, cannot be included in a "
       L"name."},
      {"empty element name", [](TKelpXMLWriter& w) { w.WriteStartElement(L""); },
       L"The empty string is not a valid local name."},
      {"empty attribute name", InElement([](TKelpXMLWriter& w) { w.WriteStartAttribute({}, L""); }),
       L"The empty string is not a valid local name."},
      {"xmlns:xml", InElement([](TKelpXMLWriter& w) { w.WriteStartAttribute(L"xmlns", L"xml"); }),
       L"The xml is invalid for local name"},
      {"xmlns:xmlns", InElement([](TKelpXMLWriter& w) { w.WriteStartAttribute(L"xmlns", L"xmlns"); }),
       L"The xmlns is invalid for local name"},
      {"duplicate attribute",
       InElement([](TKelpXMLWriter& w) {
         w.WriteAttributeString(L"x", L"1");
         w.WriteAttributeString(L"x", L"2");
       }),
       L"\"x\" is a duplicate attribute name."},
      {"two prefixes bound to one namespace",
       InElement([](TKelpXMLWriter& w) {
         // Both prefixes stand for the same namespace, so p:a and q:a are one and the same
         // attribute name. Comparing the written names alone would miss this duplicate.
         for (const wchar_t* prefix : {L"p", L"q"}) {
           w.WriteStartAttribute(L"xmlns", prefix);
           w.WriteString(L"urn:x");
           w.WriteEndAttribute();
         }
         for (const wchar_t* prefix : {L"p", L"q"}) {
           w.WriteStartAttribute(prefix, L"a");
           w.WriteEndAttribute();
         }
       }),
       L"\"q:a\" is a duplicate attribute name."},
      {"undeclared element prefix",
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"p", L"a");
         // The missing declaration is reported here and not by WriteStartElement, because an xmlns
         // attribute could still follow in the same start tag.
         w.WriteEndElement();
       },
       L"Unable to find namespace for the \"p\" prefix"},
      {"undeclared attribute prefix",
       InElement([](TKelpXMLWriter& w) {
         // Accepted at first for the same reason; the error comes when the element is ended by the
         // surrounding helper.
         w.WriteStartAttribute(L"p", L"x");
         w.WriteEndAttribute();
       }),
       L"Unable to find namespace for the \"p\" prefix"},
      {"declaration ends with its element",
       [](TKelpXMLWriter& w) {
         w.WriteStartElement(L"r");
         w.WriteStartElement(L"p", L"a");
         // Makes the prefix known for this element and its content. The next element with the
         // prefix is a sibling and not a child, so the declaration no longer reaches it and ending
         // it fails.
         w.WriteStartAttribute(L"xmlns", L"p");
         w.WriteString(L"urn:p");
         w.WriteEndAttribute();
         w.WriteEndElement();
         w.WriteStartElement(L"p", L"b");
         w.WriteEndElement();
       },
       L"Unable to find namespace for the \"p\" prefix"},
      {"end tag at the document level", [](TKelpXMLWriter& w) { w.WriteEndElement(); },
       L"There was no XML start tag open."},
      {"empty entity name", InElement([](TKelpXMLWriter& w) { w.WriteEntityRef(L""); }),
       L"The empty string is not a valid name."},
      {"entity inside a namespace declaration",
       InElement([](TKelpXMLWriter& w) {
         // Without a prefix, "xmlns" declares the default namespace, and its value falls under the
         // same rule as that of xmlns:p: entity references, character references and raw text are
         // refused in it.
         w.WriteStartAttribute({}, L"xmlns");
         w.WriteEntityRef(L"amp");
       }),
       L"The Namespace expected, but EntityRef specified."},
      {"char entity inside a namespace declaration",
       InElement([](TKelpXMLWriter& w) {
         w.WriteStartAttribute(L"xmlns", L"p");
         w.WriteCharEntity(L'a');
       }),
       L"The Namespace expected, but CharEntity specified."},
      {"raw inside a namespace declaration",
       InElement([](TKelpXMLWriter& w) {
         w.WriteStartAttribute(L"xmlns", L"p");
         w.WriteRaw(L"u");
       }),
       L"The Namespace expected, but Raw specified."},
      {"surrogate char entity", InElement([](TKelpXMLWriter& w) { w.WriteCharEntity(wchar_t(0xD800)); }),
       L"The surrogate pair is invalid. Missing a low surrogate character."},
      {"surrogate pair entity out of range",
       InElement([](TKelpXMLWriter& w) { w.WriteSurrogateCharEntity(wchar_t(0xD800), wchar_t(0xDC00)); }),
       L"The surrogate pair (dc00, d800) is invalid. A high surrogate character (0xD800 - 0xDBFF) must always be "
       L"paired with a low surrogate character (0xDC00 - 0xDFFF)."},
      {"raw without a buffer", InElement([](TKelpXMLWriter& w) { w.WriteRaw(std::span<const wchar_t>(), 0, 0); }),
       L"buffer"},
      {"raw with a negative index",
       InElement([](TKelpXMLWriter& w) { w.WriteRaw(std::span<const wchar_t>(L"ab", 2), -1, 1); }), L"index"},
      {"raw past the end",
       InElement([](TKelpXMLWriter& w) { w.WriteRaw(std::span<const wchar_t>(L"ab", 2), 1, 2); }), L"count"},
  };
  for (const TBodyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream stream;
    TOwned<TKelpXMLWriter> writer = TKelpXMLWriter::Create(&stream, NoDeclaration());
    EXPECT_THROW_MSG(c.Body(*writer), EKelpXMLException, c.Message);
    // Even a plain argument mistake, such as a negative index for WriteRaw, leaves the writer
    // failed, so it cannot be caught and the document continued.
    EXPECT_EQ(xwsError, writer->GetWriteState());
  }
}

TEST(KelpFileFormatsXMLWriter, TextBeforeTheEndOfTheStartTagSkipsThePrefixCheck) {
  // Text ends the start tag here, and on that path the prefix is not looked up, so an undeclared
  // "p" passes. The same element ended directly by WriteEndElement is refused in the table above.
  EXPECT_EQ("<p:a>t</p:a>", Render(NoDeclaration(), [](TKelpXMLWriter& w) {
              w.WriteStartElement(L"p", L"a");
              w.WriteString(L"t");
              w.WriteEndElement();
            }));
  // Three rules in one tag: "xml" needs no declaration, "x" and "p:x" are different names because
  // only one has a namespace, and "p" may be used before the xmlns:p that follows later in the
  // same tag.
  EXPECT_EQ("<a xml:lang=\"en\" x=\"1\" p:x=\"2\" xmlns:p=\"u\"/>", Render(NoDeclaration(), [](TKelpXMLWriter& w) {
              w.WriteStartElement(L"a");
              w.WriteStartAttribute(L"xml", L"lang");
              w.WriteString(L"en");
              w.WriteEndAttribute();
              w.WriteAttributeString(L"x", L"1");
              w.WriteStartAttribute(L"p", L"x");
              w.WriteString(L"2");
              w.WriteEndAttribute();
              w.WriteStartAttribute(L"xmlns", L"p");
              w.WriteString(L"u");
              w.WriteEndAttribute();
              w.WriteEndElement();
            }));
}

TEST(KelpFileFormatsXMLWriter, RefusedDuplicateLeavesTheOutputUnchanged) {
  // Lives outside the inner block because its content is checked once more after the writer has
  // been freed.
  TMemoryStream stream;
  {
    TOwned<TKelpXMLWriter> w = TKelpXMLWriter::Create(&stream, NoDeclaration());
    w->WriteStartElement(L"a");
    w->WriteAttributeString(L"x", L"1");
    // The duplicate is found before any part of it is passed on, so the buffer still ends after
    // the first attribute.
    EXPECT_THROW_MSG(w->WriteStartAttribute({}, L"x"), EKelpXMLException, L"\"x\" is a duplicate attribute name.");
    w->Close();  // does nothing after the error
    EXPECT_EQ(0, stream.Size());
  }  // freeing the wrapper frees the raw writer, which writes out its buffer
  // Neither a second attribute nor a closing of the tag was added: the buffer comes out just as it
  // stood before the refused call.
  EXPECT_EQ("<a x=\"1\"", WriterBytes(stream));
}
