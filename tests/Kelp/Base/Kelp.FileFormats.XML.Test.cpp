/*
 * Checks loading, saving, comparing and editing of TKelpXMLDocument trees in a text form and two
 * binary forms marked SXML and BXML. Trees built by hand are saved to a memory stream and compared
 * with expected bytes, and streams spelled out through TXmlBytes, whole or damaged, are loaded and
 * compared with Equals or inspected node by node. BXML is only loaded here, not saved. Broken text
 * ends a load quietly and keeps the nodes read so far, while a damaged binary stream raises
 * EReadError. The tests share just two constant byte strings, so they do not depend on the order
 * they run in.
 */
#include "Kelp.FileFormats.XML.h"

#include "TestStreams.h"
#include "TestSupport.h"

#include <functional>
#include <vector>

namespace {

// Little-endian bytes of a hand-made binary stream.
struct TXmlBytes {
  std::string Data;

  // Returns the object itself, as the other writers do, so a whole stream can be one expression;
  // Data is copied out before the temporary dies. A plain literal passed here ends at its first
  // zero byte, so zeros go through the number writers.
  TXmlBytes& Raw(std::string_view bytes) {
    Data += bytes;
    return *this;
  }
  // Keeps the low 8 bits. It also serves for the SXML varints, which are a single byte only up to
  // 127; larger ones are spelled out through Raw.
  TXmlBytes& U8(int value) {
    Data += static_cast<char>(value);
    return *this;
  }
  TXmlBytes& U16(int value) { return U8(value & 0xFF).U8((value >> 8) & 0xFF); }
  // Negative values come out in two's complement, so -1 becomes FF FF FF FF; the damage tests use
  // this for negative counts.
  TXmlBytes& I32(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return U16(static_cast<int>(v & 0xFFFF)).U16(static_cast<int>(v >> 16));
  }
  TXmlBytes& I64(int64_t value) {
    return I32(static_cast<int32_t>(value & 0xFFFFFFFF)).I32(static_cast<int32_t>(value >> 32));
  }
  // Writes two bytes per character and no length. The caller puts the count in front, and it
  // counts characters, not bytes: "hi" has count 2 and takes 4 bytes.
  TXmlBytes& Wide(std::wstring_view text) {
    for (wchar_t c : text)
      U16(c);
    return *this;
  }
};

// Copies the whole stream from its start, wherever the position stands, so it works straight after
// a save without rewinding.
std::string Bytes(TCustomMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Writing leaves the position at the end, so it is set back to 0; otherwise the load that follows
// would find nothing to read.
void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

std::string Save(const TKelpXMLDocument& document, uint8_t format, bool indent = false) {
  TMemoryStream stream;
  TKelpXMLSaveSettings settings;
  settings.Format = format;
  settings.Indent = indent;
  // The cast lets callers pass a const tree; the save is expected to leave the tree as it was,
  // since tests go on comparing it afterwards.
  const_cast<TKelpXMLDocument&>(document).SaveToStream(&stream, settings);
  return Bytes(stream);
}

// The stream dies on return, so the document must not depend on it later. If the load raises, the
// document is lost with it; tests that look at what survived an error call LoadFromStream on a
// document of their own.
TOwned<TKelpXMLDocument> Load(const std::string& bytes, bool allowMultipleRoots = false) {
  TMemoryStream stream;
  Fill(stream, bytes);
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  document->SetAllowMultipleRoots(allowMultipleRoots);
  document->LoadFromStream(&stream);
  return document;
}

// <a x="1">hi</a>
TOwned<TKelpXMLDocument> SmallTree() {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* a = document->Add(L"a");
  a->Attributes().AddValue(L"x", L"1");
  a->SetNodeValue(L"hi");
  return document;
}

// The 13 is the byte size of the node section: 1 for the element count, 2 for name index and
// flags, 5 for the text, 5 for the attribute. Text precedes attributes. Names are indexes into the
// table that follows the nodes, which holds a count and then each name with its length.
const std::string kSmallSXML = TXmlBytes()
                                   .Raw("SXML")
                                   .I64(13)
                                   .U8(1)              // one top-level element
                                   .U8(0).U8(5)        // name a, flags text | attributes
                                   .U8(2).Wide(L"hi")  // text
                                   .U8(1).U8(1).U8(1).Wide(L"1")  // x="1"
                                   .U8(2).U8(1).Raw("a").U8(1).Raw("x")
                                   .Data;

// Same tree and same flag values, but names stand in place instead of in a table. Element, text
// and attribute counts take 32 bits, name and attribute value lengths 16 bits.
const std::string kSmallBXML = TXmlBytes()
                                   .Raw("BXML")
                                   .I32(1)
                                   .U16(1).Raw("a").U8(5)
                                   .I32(2).Wide(L"hi")
                                   .I32(1).U16(1).Raw("x").U16(1).Wide(L"1")
                                   .Data;

// A tree with the cases the forms must keep: names differing in case, an empty attribute value,
// a node without anything, text beside children, nesting.
TOwned<TKelpXMLDocument> RichTree() {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* root = document->Add(L"root");
  root->Attributes().AddValue(L"version", L"2");
  root->Attributes().AddValue(L"empty", L"");
  // The ampersand and angle brackets have to be escaped in the text form, as do quote characters
  // that clash with the attribute delimiter below.
  root->SetNodeValue(L"text & <more>");
  root->Add(L"item")->SetNodeValue(L"one");
  TKelpXMLNode* item = root->Add(L"Item");
  item->Attributes().AddValue(L"name", L"q\"uote'");
  item->Add(L"leaf");
  // Builds a second "item" with a chain of two nested nodes. The two characters take two and three
  // bytes in UTF-8 but one 16-bit unit each in the binary form.
  root->Add(L"item")->Add(L"deep")->Add(L"deeper")->SetNodeValue(L"\u00e4\u4e2d");
  return document;
}

}  // namespace

// Each value is written, compared with its bytes and read back. Seven bits go into each byte,
// lowest first, with the top bit set while more follow: 300 is 2 * 128 + 44, so 0x2C with the top
// bit gives AC, then 02.
TEST(KelpFileFormatsXML, VarintRows) {
  struct TCase {
    uint32_t Value;
    std::string Bytes;
  } cases[] = {
      {0, "\x00"},
      {127, "\x7F"},            // the largest one-byte value
      {128, "\x80\x01"},        // the first value that needs a second byte
      {300, "\xAC\x02"},
      {16383, "\xFF\x7F"},      // the largest two-byte value
      {16384, "\x80\x80\x01"},
      {0xFFFFFFFF, "\xFF\xFF\xFF\xFF\x0F"},  // five bytes at most
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // The literal "\x00" becomes an empty string, since construction stops at the zero byte, so
    // the one-byte result for 0 is built here.
    std::string expected = c.Value == 0 ? std::string(1, '\0') : c.Bytes;
    TMemoryStream stream;
    kpXMLWriteVarint(stream, c.Value);
    EXPECT_EQ(expected, Bytes(stream));
    stream.SetPosition(0);
    EXPECT_EQ(c.Value, kpXMLReadVarint(stream));
    // The reader must take exactly the bytes written, or whatever follows a varint would be read
    // from the wrong place.
    EXPECT_EQ(stream.Size(), stream.Position());
  }
}

// Four bytes carry 28 bits, which leaves 4 for the fifth, so 0F is its largest value. 1F would set
// bit 33 and 80 asks for a sixth byte; both must raise instead of wrapping.
TEST(KelpFileFormatsXML, DamagedVarintsRaise) {
  const std::string cases[] = {
      "",                          // nothing at all
      "\x80",                      // ends while asking for more
      "\xFF\xFF\xFF\xFF\x80\x01",  // a sixth byte
      "\xFF\xFF\xFF\xFF\x1F",      // bits beyond 32
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    TMemoryStream stream;
    Fill(stream, bytes);
    EXPECT_THROW_MSG(kpXMLReadVarint(stream), EReadError, L"Stream read error");
  }
}

TEST(KelpFileFormatsXML, EmptyDocumentAsSXML) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  // Signature, a node section size of 1, an element count of 0 and a name count of 0: 4 + 8 + 1 +
  // 1 bytes. The length is given because the literal contains zero bytes.
  const std::string expected("SXML\x01\0\0\0\0\0\0\0\0\0", 14);
  EXPECT_EQ(expected, Save(*document, kpXMLSaveFormatSXML));
  EXPECT_EQ(0, Load(expected)->GetCount());
}

TEST(KelpFileFormatsXML, SmallTreeInEveryForm) {
  TOwned<TKelpXMLDocument> tree = SmallTree();
  // 4 bytes of signature, 8 of section size, 13 of nodes and 5 of name table. The size checks
  // catch a slip in the hand-made constants before they are used for comparison.
  EXPECT_EQ(30u, kSmallSXML.size());
  EXPECT_EQ(kSmallSXML, Save(*tree, kpXMLSaveFormatSXML));
  EXPECT_EQ(31u, kSmallBXML.size());
  EXPECT_TRUE(tree->Equals(Load(kSmallSXML).get()));
  EXPECT_TRUE(tree->Equals(Load(kSmallBXML).get()));
  EXPECT_TRUE(tree->Equals(Load("<a x=\"1\">hi</a>").get()));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a x=\"1\">hi</a>", Save(*tree, kpXMLSaveFormatText));
}

TEST(KelpFileFormatsXML, SXMLReadingStopsAtTheNameTable) {
  TMemoryStream stream;
  Fill(stream, kSmallSXML);
  TOwned<TKelpXMLDocument> document = TKelpXMLDocument::CreateFromStream(&stream);
  // 25 is 4 + 8 + 13, the end of the node section. The names lie behind that point, yet the
  // position is left there and not at the end of the stream.
  EXPECT_EQ(25, stream.Position());
}

TEST(KelpFileFormatsXML, TextSaveBytes) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  // Without a root only the declaration is written, and the line break after it appears only once
  // an element follows.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>", Save(*document, kpXMLSaveFormatText));
  TKelpXMLNode* a = document->Add(L"a");
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>", Save(*document, kpXMLSaveFormatText));
  // The text of a node comes before its children even when it was loaded after them.
  a->Add(L"b");
  a->SetNodeValue(L"t");
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>t<b/></a>", Save(*document, kpXMLSaveFormatText));
}

// Saving the loaded tree again must give the same bytes. With indent on, the loaded tree must
// still equal the original, so white space added for layout may not turn up as node text.
TEST(KelpFileFormatsXML, RoundTrips) {
  TOwned<TKelpXMLDocument> tree = RichTree();
  for (uint8_t format : {kpXMLSaveFormatSXML, kpXMLSaveFormatText}) {
    for (bool indent : {false, true}) {
      // The format is widened to int because a uint8_t would print as a character.
      SCOPED_TRACE(testing::Message() << "format " << int{format} << " indent " << indent);
      const std::string saved = Save(*tree, format, indent);
      TOwned<TKelpXMLDocument> loaded = Load(saved);
      EXPECT_TRUE(tree->Equals(loaded.get()));
      EXPECT_EQ(saved, Save(*loaded, format, indent));
    }
  }
}

// Names get their index in order of first use and are told apart by case: "item" is 0, "Item" is
// 1, and the child "item" reuses 0. Elements and attributes draw on the same table.
TEST(KelpFileFormatsXML, NameIndexesByFirstUseAndCase) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* item = document->Add(L"item");
  item->Attributes().AddValue(L"Item", L"");
  item->Add(L"item");
  const std::string saved = Save(*document, kpXMLSaveFormatSXML);
  const std::string nodes = TXmlBytes()
                                .U8(1)
                                .U8(0).U8(3)                  // item: attributes | children
                                .U8(1).U8(1).U8(0)            // Item="" : index 1, no characters
                                .U8(1).U8(0).U8(0)            // child item shares index 0
                                .U8(2).U8(4).Raw("item").U8(4).Raw("Item")
                                .Data;
  // Skips the 4-byte signature and the 8-byte section size.
  EXPECT_EQ(nodes, saved.substr(12));
  TOwned<TKelpXMLDocument> loaded = Load(saved);
  EXPECT_TRUE(document->Equals(loaded.get()));
  // The lookup ignores case, and an attribute that is present but empty gives its empty value, not
  // the default.
  EXPECT_EQ(L"", loaded->GetNode(0)->Attributes().GetValue(L"ITEM", L"default"));
}

// SXML stores names as single-byte text, so such a character does not survive. The load itself
// still succeeds with one node; only the name differs.
TEST(KelpFileFormatsXML, NameOutsideTheAnsiCodePageIsAltered) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  document->Add(L"n\u4e2d");
  TOwned<TKelpXMLDocument> loaded = Load(Save(*document, kpXMLSaveFormatSXML));
  ASSERT_EQ(1, loaded->GetCount());
  EXPECT_NE(L"n\u4e2d", loaded->GetNode(0)->NodeName());
}

// Input too short to hold a signature or a finished element is not an error and gives an empty
// document. So "SXM" passes quietly, while a complete signature with nothing behind it raises.
TEST(KelpFileFormatsXML, ShortStreamsLoadNothing) {
  for (const char* bytes : {"", "<a", "<a/", "SXM"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(0, Load(bytes)->GetCount());
  }
  EXPECT_EQ(0, Load(TXmlBytes().Raw("BXML").I32(0).Data)->GetCount());
}

// Element text is trimmed and each later piece replaces the earlier one, while attribute values
// keep their spaces. A prefix stays part of the name, and a namespace declaration is kept as an
// ordinary attribute.
TEST(KelpFileFormatsXML, TextLoadingRules) {
  TOwned<TKelpXMLDocument> document = Load(
      "<?xml version=\"1.0\"?><r a=\" spaced \"> before <!-- c --> after "
      "<e x=\"1\" y=\"2\"/><f>  first  <g/> last </f><ns:h xmlns:ns=\"u\"/></r>");
  TKelpXMLNode* r = document->GetNode(0);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(L"after", r->NodeValue());  // only the text after the comment
  EXPECT_EQ(L" spaced ", r->Attributes().GetValue(L"a", L""));
  ASSERT_EQ(3, r->GetCount());
  TKelpXMLNode* e = r->GetNode(0);
  EXPECT_EQ(L"e", e->NodeName());
  EXPECT_EQ(2, e->Attributes().Count());
  // A self-closing element must end at once; otherwise the following f would become its child and
  // r would not have three nodes.
  EXPECT_EQ(0, e->GetCount());
  EXPECT_EQ(L"last", r->GetNode(1)->NodeValue());  // text after the child replaces the text before
  EXPECT_EQ(L"ns:h", r->GetNode(2)->NodeName());
  EXPECT_EQ(L"u", r->GetNode(2)->Attributes().GetValue(L"xmlns:ns", L""));
}

// The closing tag c does not match b, but the text of b was complete by then, so both nodes and
// their values stay.
TEST(KelpFileFormatsXML, BrokenTextKeepsWhatWasRead) {
  TOwned<TKelpXMLDocument> document = Load("<r><a>1</a><b>2</c></r>");
  TKelpXMLNode* r = document->GetNode(0);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(2, r->GetCount());
  EXPECT_EQ(L"1", r->GetNode(0)->NodeValue());
  EXPECT_EQ(L"2", r->GetNode(1)->NodeValue());
}

// Whether the reader meets the error while it reads a node or while it completes the text of one
// that reaches past its buffer, the load ends the same way: quietly, keeping what came before.
TEST(KelpFileFormatsXML, EveryReaderErrorEndsTheLoadQuietly) {
  // This prefix is 14 bytes long, so with a run of 8170 characters the text of b ends at offset
  // 8184. Node a must come through whole in each case.
  const std::string start = "<r><a>1</a><b>";
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  std::vector<TCase> cases;
  // The text of b ends just before, at and just after the point where the reader's first buffer
  // ends, and far after it.
  for (size_t length : {8170u, 8180u, 8186u, 8187u, 8188u, 8189u, 8190u, 8191u, 8192u, 8200u, 20000u}) {
    cases.push_back({"]]> in text", start + std::string(length, 'y') + "]]></b></r>"});
    cases.push_back({"control character in text", start + std::string(length, 'y') + "\x01</b></r>"});
    cases.push_back({"cut off after long text", start + std::string(length, 'y')});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Name << ", " << c.Bytes.size() << " bytes");
    TOwned<TKelpXMLDocument> document;
    ASSERT_NO_THROW(document = Load(c.Bytes));
    TKelpXMLNode* r = document->GetNode(0);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(2, r->GetCount());
    EXPECT_EQ(L"1", r->GetNode(0)->NodeValue());
    // Only the name of b is checked; how much of its long text remains after the error is left
    // open.
    EXPECT_EQ(L"b", r->GetNode(1)->NodeName());
  }
  // Errors the reader finds while it is made: an encoding it refuses, bytes that do not decode.
  for (const std::string& bytes : {std::string("\xFE\xFF\0<\0r\0/\0>", 10), std::string("\0\0\0<\0\0\0r", 8),
                                   std::string("\xEF\xBB\xBF\xFF<r/>"), std::string("\x4C\x6F\xA7\x94<r/>")}) {
    SCOPED_TRACE(bytes.size());
    TOwned<TKelpXMLDocument> document;
    ASSERT_NO_THROW(document = Load(bytes));
    // These errors come before the first node is read, so unlike the cases above nothing is kept.
    EXPECT_EQ(0, document->GetCount());
  }
}

// A binary form holds any text as a name; saved as text, a name that is no XML name would
// become markup of its own.
TEST(KelpFileFormatsXML, TextSaveRefusesNamesThatAreNoXMLNames) {
  // Builds a stream with one element and one empty attribute whose names are free text, which the
  // tree loads without checking. The names must stay below 128 bytes, since their lengths are
  // written as one-byte varints.
  auto sxml = [](const std::string& element, const std::string& attribute) {
    const std::string nodes = TXmlBytes().U8(1).U8(0).U8(1).U8(1).U8(1).U8(0).Data;  // <element attribute=""/>
    const std::string table = TXmlBytes().U8(2).U8(static_cast<int>(element.size())).Raw(element)
                                  .U8(static_cast<int>(attribute.size())).Raw(attribute).Data;
    return TXmlBytes().Raw("SXML").I64(static_cast<int64_t>(nodes.size())).Raw(nodes).Raw(table).Data;
  };
  struct TCase {
    const char* Name;
    std::string Element, Attribute;
    std::wstring Message;  // empty: saved
    // Text that must not occur in the output even though the save failed halfway, so a bad name
    // has to be refused before any part of it is written. The positions in the messages count from
    // 0: in "a><evil" character 1 is the first ">", 003e.
    const char* Unwritten = "";
  } cases[] = {
      {"markup in an element name", "a><evil x=\"1\"/><b", "v",
       L"Invalid name character in \"a><evil x=\"1\"/><b\". The 1 character, hexadecimal value 003e, cannot be "
       L"included in a name.", "<a"},
      {"markup in an attribute name", "a", "x=\"1\" onload",
       L"Invalid name character in \"x=\"1\" onload\". The 1 character, hexadecimal value 003d, cannot be included "
       L"in a name.", "x="},
      {"a digit first", "1a", "v",
       L"Invalid name character in \"1a\". The 0 character, hexadecimal value 0031, cannot be included in a name.",
       "<1"},
      {"an empty element name", "", "v", L"The empty string is not a valid local name.", "< "},
      // The text loader keeps prefixed names as one name, so they must save again.
      {"prefixed names", "ns:a", "xmlns:ns", L""},
      {"a colon first", ":a", ":v", L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TKelpXMLDocument> document = Load(sxml(c.Element, c.Attribute));
    ASSERT_EQ(1, document->GetCount());
    // Declared outside the try block so that the partial output can be examined after the
    // exception.
    TMemoryStream stream;
    TKelpXMLSaveSettings settings{0, false, false, kpXMLSaveFormatText};
    if (c.Message.empty()) {
      document->SaveToStream(&stream, settings);
      EXPECT_TRUE(document->Equals(Load(Bytes(stream)).get()));
      continue;
    }
    try {
      document->SaveToStream(&stream, settings);
      // Reached only when the save did not raise.
      ADD_FAILURE() << "saved";
    } catch (const EKelpXMLException& e) {
      EXPECT_EQ(Narrow(c.Message), Narrow(e.Message()));
    }
    EXPECT_EQ(std::string::npos, Bytes(stream).find(c.Unwritten)) << Bytes(stream);
  }
}

// Elements and attributes of one name share one stored name, whichever form they come from.
TEST(KelpFileFormatsXML, LoadedNodesShareTheirNames) {
  TOwned<TKelpXMLDocument> tree = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* root = tree->Add(L"configuration");
  for (int i = 0; i < 2; ++i)
    root->Add(L"component")->Attributes().AddValue(L"identifier", L"x");
  for (const std::string& bytes : {Save(*tree, kpXMLSaveFormatSXML), Save(*tree, kpXMLSaveFormatText),
                                   TXmlBytes().Raw("BXML").I32(1).U16(13).Raw("configuration").U8(2).I32(2)
                                       .U16(9).Raw("component").U8(1).I32(1).U16(10).Raw("identifier").U16(1).Wide(L"x")
                                       .U16(9).Raw("component").U8(1).I32(1).U16(10).Raw("identifier").U16(1).Wide(L"x")
                                       .Data}) {
    SCOPED_TRACE(bytes.substr(0, 4));
    TOwned<TKelpXMLDocument> loaded = Load(bytes);
    ASSERT_TRUE(tree->Equals(loaded.get()));
    const TKelpXMLNode* first = loaded->GetNode(0)->GetNode(0);
    const TKelpXMLNode* second = loaded->GetNode(0)->GetNode(1);
    // Compares addresses, not text: both nodes must return a reference to the same string object.
    // Equal names held in separate copies would fail here.
    EXPECT_EQ(&first->NodeName(), &second->NodeName());
    EXPECT_EQ(&first->Attributes().GetItem(0)->Name(), &second->Attributes().GetItem(0)->Name());
  }
}

TEST(KelpFileFormatsXML, SeveralRoots) {
  // In text the second root counts as a reader error, so the load ends quietly with the first. The
  // SXML load below raises instead, but also keeps the first root.
  EXPECT_EQ(1, Load("<a/><b/>")->GetCount());
  EXPECT_EQ(2, Load("<a/><b/>", true)->GetCount());

  TOwned<TKelpXMLDocument> two = MakeOwned<TKelpXMLDocument>();
  two->SetAllowMultipleRoots(true);
  two->Add(L"a");
  two->Add(L"b");
  const std::string sxml = Save(*two, kpXMLSaveFormatSXML);
  EXPECT_TRUE(two->Equals(Load(sxml, true).get()));
  {
    TMemoryStream stream;
    Fill(stream, sxml);
    TOwned<TKelpXMLDocument> single = MakeOwned<TKelpXMLDocument>();
    EXPECT_THROW_MSG(single->LoadFromStream(&stream), EKelpXMLDocument, L"Only one Root available");
    EXPECT_EQ(1, single->GetCount());
  }
  TMemoryStream stream;
  // A text file can hold only one root element, so two roots can be saved in the binary form but
  // not in this one.
  EXPECT_THROW(two->SaveToStream(&stream, {0, false, false, kpXMLSaveFormatText}), Exception);

  TOwned<TKelpXMLDocument> one = MakeOwned<TKelpXMLDocument>();
  one->Add(L"a");
  EXPECT_THROW_MSG(one->Add(L"b"), EKelpXMLDocument, L"Only one Root available");
}

// A character XML does not allow is written as _x0001_ and is not turned back on loading, so this
// text changes in a round trip. Tab, line feed and carriage return in an attribute do survive,
// which raw characters would not, because XML parsers normalise them to spaces.
TEST(KelpFileFormatsXML, ControlCharactersInText) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* a = document->Add(L"a");
  a->SetNodeValue(L"x\x01y");
  a->Attributes().AddValue(L"v", L"1\t2\n3\r4");
  const std::string text = Save(*document, kpXMLSaveFormatText);
  EXPECT_NE(std::string::npos, text.find("x_x0001_y"));
  TOwned<TKelpXMLDocument> loaded = Load(text);
  EXPECT_EQ(L"x_x0001_y", loaded->GetNode(0)->NodeValue());
  EXPECT_EQ(L"1\t2\n3\r4", loaded->GetNode(0)->Attributes().GetValue(L"v", L""));
}

TEST(KelpFileFormatsXML, Lookups) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* root = document->Add(L"root");
  TKelpXMLNode* item = root->Add(L"item");
  root->Add(L"\u00e4");
  TKelpXMLNode* found;
  // A failed search also sets the out parameter to null, so callers never see the result of an
  // earlier search. Indexes outside the list, negative ones included, give null and do not raise.
  EXPECT_TRUE(root->FindNode(L"ITEM", found));
  EXPECT_EQ(item, found);
  EXPECT_FALSE(root->FindNode(L"\u00c4", found));  // only a-z ignore case
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(nullptr, root->NodeByName(L"ite"));
  EXPECT_EQ(nullptr, root->GetNode(2));
  EXPECT_EQ(nullptr, root->GetNode(-1));
  EXPECT_EQ(nullptr, root->Attributes().GetItem(0));
  EXPECT_EQ(L"d", root->Attributes().GetValue(L"x", L"d"));

  const std::wstring missing[] = {L"root", L"a", L"b"};
  // A path starts with the name of the root itself. The last argument decides whether missing
  // steps are created; an empty path fails even then.
  EXPECT_FALSE(document->FindNodeByPath(missing, found, false));
  EXPECT_EQ(nullptr, found);
  const std::wstring missingFirst[] = {L"none"};
  EXPECT_FALSE(document->FindNodeByPath(missingFirst, found, false));
  EXPECT_FALSE(document->FindNodeByPath({}, found, true));
  EXPECT_EQ(nullptr, found);
  EXPECT_TRUE(document->FindNodeByPath(missing, found, true));
  EXPECT_EQ(L"b", found->NodeName());
  EXPECT_EQ(L"a", found->Parent()->NodeName());
  // The existing root was reused and only "a" was added to it, beside "item" and the non-ASCII
  // node; "b" went below "a".
  EXPECT_EQ(3, root->GetCount());
  TKelpXMLNode* again;
  const std::wstring existing[] = {L"ROOT", L"A", L"B"};
  EXPECT_TRUE(document->FindNodeByPath(existing, again, false));
  EXPECT_EQ(found, again);
}

TEST(KelpFileFormatsXML, AttributesEqualInAnyOrder) {
  TKelpXMLAttributes a, b;
  a.AddValue(L"x", L"1");
  a.AddValue(L"y", L"2");
  b.AddValue(L"Y", L"2");
  b.AddValue(L"x", L"1");
  // Neither the order of the attributes nor the case of their names matters, but values must
  // match.
  EXPECT_TRUE(a.Equals(&b));
  b.GetItem(0)->SetValue(L"3");
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));

  // Names that differ only in case: the lookup ignores case, so each must still meet its own twin.
  TKelpXMLAttributes c;
  c.AddValue(L"a", L"1");
  c.AddValue(L"A", L"2");
  // A plain lookup of "A" would find "a" first and compare 2 with 1, making the list unequal to
  // itself.
  EXPECT_TRUE(c.Equals(&c));
  EXPECT_TRUE(Load("<r a=\"1\" A=\"2\"/>")->Equals(Load("<r a=\"1\" A=\"2\"/>").get()));
}

TEST(KelpFileFormatsXML, MovingNodes) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* root = document->Add(L"root");
  TKelpXMLNode* a = root->Add(L"a");
  TKelpXMLNode* b = root->Add(L"b");
  TKelpXMLNode* child = a->Add(L"child");

  // All three calls must change nothing. Moving a node below itself would cut the loop off from
  // the root, and moving it to its current parent must not put it behind b.
  a->SetParent(child);  // a descendant
  a->SetParent(a);
  a->SetParent(root);   // the current parent: stays where it is
  EXPECT_EQ(a, root->GetNode(0));
  EXPECT_EQ(root, a->Parent());

  // A move takes the node out of its old parent's list as well, so root is left with b alone.
  a->SetParent(b);
  EXPECT_EQ(1, root->GetCount());
  EXPECT_EQ(a, b->GetNode(0));
  EXPECT_EQ(b, a->Parent());

  // A node without a parent belongs to the caller, who has to free it.
  child->SetParent(nullptr);
  EXPECT_EQ(0, a->GetCount());
  EXPECT_EQ(nullptr, child->Parent());
  kpFree(child);

  kpFree(a);  // leaves b's children when freed
  EXPECT_EQ(0, b->GetCount());
  // Clear also frees b, so that pointer must not be used from here on. The root itself stays in
  // the document.
  root->Clear();
  EXPECT_EQ(0, root->GetCount());
  EXPECT_EQ(1, document->GetCount());
}

// Builds a chain of 200001 nodes, each the only child of the one before. Saving, loading and
// Equals must cope with that depth, and so must freeing both documents at the end; one call per
// level could exhaust the stack.
TEST(KelpFileFormatsXML, DeepTreesNeedNoRecursion) {
  TOwned<TKelpXMLDocument> document = MakeOwned<TKelpXMLDocument>();
  TKelpXMLNode* node = document->Add(L"n");
  for (int i = 0; i < 200000; ++i)
    node = node->Add(L"n");
  const std::string saved = Save(*document, kpXMLSaveFormatSXML);
  TOwned<TKelpXMLDocument> loaded = Load(saved);
  EXPECT_TRUE(document->Equals(loaded.get()));
}

// Cuts both samples at every length from the bare signature to one byte short. For SXML, cuts from
// 25 on leave the nodes whole and damage only the name table, which must raise too.
TEST(KelpFileFormatsXML, TruncatedBinaryStreamsRaise) {
  for (const std::string* full : {&kSmallSXML, &kSmallBXML}) {
    for (size_t length = 4; length < full->size(); ++length) {
      SCOPED_TRACE(testing::Message() << full->substr(0, 4) << " cut at " << length);
      TMemoryStream stream;
      Fill(stream, full->substr(0, length));
      TKelpXMLDocument document;
      EXPECT_THROW_MSG(document.LoadFromStream(&stream), EReadError, L"Stream read error");
    }
  }
}

TEST(KelpFileFormatsXML, DamagedBinaryStreamsRaiseAndKeepNodes) {
  const std::string nameTable = TXmlBytes().U8(2).U8(1).Raw("a").U8(1).Raw("x").Data;
  // Takes the section size from the actual node bytes, so the header is right and only the damage
  // inside the nodes or the table is tested.
  auto sxml = [&](const std::string& nodes, const std::string& table) {
    return TXmlBytes().Raw("SXML").I64(static_cast<int64_t>(nodes.size())).Raw(nodes).Raw(table).Data;
  };
  // Every case starts with element a, which must survive the damage after it.
  struct TCase {
    const char* Name;
    std::string Bytes;
    // An attribute joins its element before its name index is resolved or its value is read, so
    // those two cases keep 1. Where the attribute count itself is bad, or the damage lies in the
    // text or the children, there is none.
    int KeptAttributes;
  } cases[] = {
      {"sxml attribute count past the end", sxml(TXmlBytes().U8(1).U8(0).U8(1).Raw("\xFF\xFF\xFF\xFF\x07").Data, nameTable), 0},
      {"sxml name index past the table", sxml(TXmlBytes().U8(1).U8(0).U8(1).U8(1).U8(2).U8(0).Data, nameTable), 1},
      {"sxml text length past the end", sxml(TXmlBytes().U8(1).U8(0).U8(4).U8(100).Data, nameTable), 0},
      {"sxml child count past the end", sxml(TXmlBytes().U8(1).U8(0).U8(2).Raw("\xFF\xFF\x03").Data, nameTable), 0},
      {"sxml count beyond 31 bits", sxml(TXmlBytes().U8(1).U8(0).U8(2).Raw("\xFF\xFF\xFF\xFF\x0F").Data, nameTable), 0},
      {"bxml attribute count negative", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(1).I32(-1).Data, 0},
      {"bxml attribute count past the end", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(1).I32(1000).Data, 0},
      {"bxml text count past the end", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(4).I32(0x7FFFFFFF).Data, 0},
      {"bxml child count past the end", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(2).I32(0x7FFFFFFF).Data, 0},
      {"bxml child name past the end", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(2).I32(1).U16(500).Raw("b").U8(0).Data, 0},
      {"bxml value past the end", TXmlBytes().Raw("BXML").I32(1).U16(1).Raw("a").U8(1).I32(1).U16(1).Raw("x").U16(9).Wide(L"1").Data, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream stream;
    Fill(stream, c.Bytes);
    // A local document, not Load, because its contents are examined after the exception.
    TKelpXMLDocument document;
    EXPECT_THROW_MSG(document.LoadFromStream(&stream), EReadError, L"Stream read error");
    ASSERT_EQ(1, document.GetCount());
    EXPECT_EQ(L"a", document.GetNode(0)->NodeName());
    EXPECT_EQ(c.KeptAttributes, document.GetNode(0)->Attributes().Count());
  }

  const std::string wholeDamage[] = {
      TXmlBytes().Raw("SXML").I64(-1).U8(0).U8(0).Data,   // negative node section
      TXmlBytes().Raw("SXML").I64(50).U8(0).U8(0).Data,   // node section past the end
      TXmlBytes().Raw("SXML").I64(1).U8(0).U8(9).Data,    // more names than bytes
      TXmlBytes().Raw("BXML").I32(1000).U16(1).Raw("a").U8(0).Data,  // more elements than bytes
  };
  for (const std::string& bytes : wholeDamage) {
    SCOPED_TRACE(bytes.size());
    TMemoryStream stream;
    Fill(stream, bytes);
    TKelpXMLDocument document;
    EXPECT_THROW_MSG(document.LoadFromStream(&stream), EReadError, L"Stream read error");
    // Here the damage shows before the first element is created. In the BXML row element "a" is
    // complete, but the count of 1000 is refused first, so it is not kept.
    EXPECT_EQ(0, document.GetCount());
  }
}

TEST(KelpFileFormatsXML, SaveFailures) {
  TOwned<TKelpXMLDocument> tree = SmallTree();
  TRefusingStream refusing;
  for (uint8_t format : {kpXMLSaveFormatSXML, kpXMLSaveFormatText}) {
    SCOPED_TRACE(int{format});
    // A failure of the target stream must reach the caller in both forms and not end the save
    // quietly.
    EXPECT_THROW_MSG(tree->SaveToStream(&refusing, {0, false, false, format}), EWriteError, L"Stream write error");
  }
  TMemoryStream stream;
  EXPECT_THROW_MSG(tree->SaveToStream(&stream, {0, false, false, 2}), EArgumentOutOfRangeException,
                   L"Invalid XML save format 2");
  // An unknown format is refused before the first byte, so the target stream stays untouched.
  EXPECT_EQ(0, stream.Size());
}
